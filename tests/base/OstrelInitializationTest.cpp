#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "OstrelInitialization.h"
#include "audio/OstrelInternalSoundFile.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelBaseModules.h"
#include "base/OstrelMessaging.h"
#include "base/OstrelModuleSteps.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelDataInformation.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesModules.h"
#include "files/OstrelUriMime.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelGLUtilsModules.h"
#include "images/OstrelImagesModules.h"
#include "scene/OstrelShapes.h"
#include "script/OstrelScript.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DFields.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelUIModules.h"
#include "window/OstrelWindowModules.h"

using namespace ostrel;

// The engine's start-up sits above the folders, never in the ground floor.
#if __has_include("base/OstrelInitialization.h")
#error "the engine's start-up belongs above the folders"
#endif

TEST(OstrelInitialization, StartsAndStopsEveryModuleRepeatably) {
  for (int round = 0; round < 2; ++round) {
    {
      TOstrelEngineScope engine;
      EXPECT_TRUE(OstrelEngineInitialized());
      InitializeOstrelEngine();  // a second start does nothing
      // The protocol registry is connected to the URL utilities once started.
      EXPECT_EQ(UrlMimeType("file:///tmp/scene.wrl"), "model/vrml");
      // The sound folder's list runs too: the Ogg Vorbis format follows WAV.
      ASSERT_EQ(RegisteredSoundFormats().Count(), 2);
      EXPECT_EQ(RegisteredSoundFormats()[1]->MimeType, "audio/ogg");
      // And the transform folder's: transforms can be read from design files.
      bool transformRegistered = false;
      for (const TRegisteredComponent* entry : SerializableClassRegistry())
        if (entry->ComponentClass == &TOstrelTransform::StaticClass())
          transformRegistered = entry->Caption == "Transform";
      EXPECT_TRUE(transformRegistered);
      // And the X3D folder's: field classes are found by their X3D type names.
      EXPECT_NE(X3DFieldsManager().X3DTypeToClass("MFVec3f"), nullptr);
      // And the scene folder's: shape placeholder names are known.
      EXPECT_EQ(PlaceholderNames().count("x3dshape"), 1u);
      // And the script folder's: the functions are registered for the lexer.
      EXPECT_NE(ScriptHandlers().FindByIdentifier("sin"), nullptr);
    }
    EXPECT_FALSE(OstrelEngineInitialized());
    FinalizeOstrelEngine();  // a second stop does nothing
  }
}

namespace {

bool TransformSerializable() {
  for (const TRegisteredComponent* entry : SerializableClassRegistry())
    if (entry->ComponentClass == &TOstrelTransform::StaticClass()) return true;
  return false;
}

}  // namespace

// The window part starts the folders up to the window and none above them; the engine then
// finalises what it started, and starts whole afterwards.
TEST(OstrelInitialization, WindowPartStartsNoFolderAboveTheWindow) {
  {
    TOstrelEngineScope engine(TOstrelEngineParts::epWindow);
    EXPECT_TRUE(OstrelEngineInitialized());
    InitializeOstrelEngine();  // started already: the whole engine does not start now
    EXPECT_EQ(UrlMimeType("file:///tmp/scene.wrl"), "model/vrml");
    EXPECT_TRUE(ApplicationProperties()->OnGLContextClose.Contains(MakeMethod(&FreeGLInformation)));
    // The sound, transform and script folders' lists have not run.
    EXPECT_EQ(RegisteredSoundFormats().Count(), 1);
    EXPECT_FALSE(TransformSerializable());
    EXPECT_EQ(ScriptHandlers().FindByIdentifier("sin"), nullptr);
  }
  EXPECT_FALSE(OstrelEngineInitialized());
  EXPECT_FALSE(ApplicationProperties()->OnGLContextClose.Contains(MakeMethod(&FreeGLInformation)));
  TOstrelEngineScope engine;
  EXPECT_EQ(RegisteredSoundFormats().Count(), 2);
  EXPECT_TRUE(TransformSerializable());
  EXPECT_NE(ScriptHandlers().FindByIdentifier("sin"), nullptr);
}

namespace {

std::vector<std::string> Steps;

}  // namespace

TEST(OstrelInitialization, ListStartsWholeOrNotAtAll) {
  const TModuleSteps list[] = {
      {[] { Steps.push_back("init A"); }, [] { Steps.push_back("fin A"); }},
      {nullptr, [] { Steps.push_back("fin B"); }},
      {[] { Steps.push_back("init C"); }, nullptr},
      {[] { throw std::runtime_error("D cannot start"); }, [] { Steps.push_back("fin D"); }},
      {[] { Steps.push_back("init E"); }, [] { Steps.push_back("fin E"); }},
  };
  Steps.clear();
  EXPECT_THROW(InitializeModuleSteps(list), std::runtime_error);
  // What started before the failing step is finalised in reverse; the rest never starts.
  EXPECT_EQ(Steps, (std::vector<std::string>{"init A", "init C", "fin B", "fin A"}));

  Steps.clear();
  const std::span<const TModuleSteps> whole(list);
  const std::vector<TModuleSteps> joined = JoinModuleSteps({whole.subspan(4), whole.first(3)});
  InitializeModuleSteps(joined);
  FinalizeModuleSteps(joined);
  EXPECT_EQ(Steps, (std::vector<std::string>{"init E", "init A", "init C", "fin B", "fin A", "fin E"}));
}

namespace {

// A module of each folder whose state shows whether it is started (null where no module of
// the folder shows it without starting itself); `StopShows` when finalising shows too.
struct TFolder {
  const char* Name;
  std::span<const TModuleSteps> (*Steps)();
  bool (*Started)();
  bool StopShows;
};

bool DataListingInstalled() {
  const TDataListingExistence installed = SetDataListingExistence(nullptr);
  SetDataListingExistence(installed);
  return installed != nullptr;
}

bool ButtonSerializable() {
  for (const TRegisteredComponent* c : SerializableClassRegistry())
    if (c->Caption == "Button") return true;
  return false;
}

const TFolder Folders[] = {
    {"base", BaseModuleSteps, [] { return Messaging() != nullptr; }, true},
    {"files", FilesModuleSteps, DataListingInstalled, true},
    {"images", ImagesModuleSteps, [] { return UriMimeExtensions().ContainsKey(".dds"); }, false},
    {"ui", UIModuleSteps, ButtonSerializable, true},
    {"glutils", GLUtilsModuleSteps,
     [] { return ApplicationProperties()->OnGLContextClose.Contains(MakeMethod(&FreeGLInformation)); }, true},
    {"window", WindowModuleSteps, nullptr, false},
};
constexpr int FolderCount = static_cast<int>(std::size(Folders));

}  // namespace

// Each folder's list runs over the lists of the folders below it alone, starts none of the
// folders above it, and finalises in reverse: stopping a folder leaves the ones below started.
TEST(OstrelInitialization, EachFolderListRunsOverTheFoldersBelow) {
  for (int top = 0; top < FolderCount; ++top) {
    SCOPED_TRACE(std::string("up to ") + Folders[top].Name);
    for (int i = 0; i <= top; ++i) InitializeModuleSteps(Folders[i].Steps());
    for (int i = 0; i < FolderCount; ++i) {
      if (Folders[i].Started) {
        EXPECT_EQ(Folders[i].Started(), i <= top) << Folders[i].Name;
      }
    }

    for (int stop = top; stop >= 0; --stop) {
      FinalizeModuleSteps(Folders[stop].Steps());
      if (Folders[stop].Started && Folders[stop].StopShows) {
        EXPECT_FALSE(Folders[stop].Started()) << Folders[stop].Name << " is still started";
      }
      if (stop == 0) break;  // the probes below need the foundation
      for (int below = 0; below < stop; ++below) {
        if (Folders[below].Started) {
          EXPECT_TRUE(Folders[below].Started())
              << Folders[below].Name << " stopped with " << Folders[stop].Name;
        }
      }
    }
  }
}
