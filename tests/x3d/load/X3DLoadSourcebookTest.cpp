// Real scenes nobody here wrote: the examples of the VRML 2.0 sourcebook, each in VRML 97
// (.wrl), X3D classic (.x3dv) and X3D XML (.x3d). Every scene must read without an error,
// the three encodings of one scene must give equal graphs, and every graph must come back
// equal through both writers, except for what tests/data/x3d/sourcebook-expectations.txt
// lists with its reason. An entry that no longer fails fails the test, so the list stays
// true. The media the scenes name must load. Skipped when the shared test data is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "../../audio/OstrelFakeSoundBackend.h"
#include "../X3DLoadTestSupport.h"
#include "audio/OstrelSoundEngine.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "transform/OstrelBehaviors.h"

namespace ostrel::x3d_tests {
namespace {

const std::filesystem::path SourcebookDir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";

// Scene (path below the sourcebook without extension) and check ("read .x3dv", "wrl = x3dv",
// "x3dv = x3d", "round trip .wrl" ...) -> reason.
std::map<std::pair<std::string, std::string>, std::string> Expectations() {
  std::map<std::pair<std::string, std::string>, std::string> result;
  std::ifstream file(std::string(OSTREL_TEST_DATA) + "/x3d/sourcebook-expectations.txt");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(" | "), b = line.find(" | ", a + 3);
    if (a == std::string::npos || b == std::string::npos) continue;
    result[{line.substr(0, a), line.substr(a + 3, b - a - 3)}] = line.substr(b + 3);
  }
  return result;
}

class TSceneRun {
public:
  std::map<std::pair<std::string, std::string>, std::string> Failures;

  // The root of one file; null (and a failure) when it does not read.
  NodeOwner<TX3DRootNode> Read(const std::string& scene, const std::filesystem::path& path) {
    const std::string check = "read " + path.extension().string();
    TWarningCatcher catcher;
    NodeOwner<TX3DRootNode> root;
    try {
      root = LoadModelFromUrl(FileNameToUrl(path.string()));
    } catch (const std::exception& e) {
      Failures[{scene, check}] = e.what();
      return nullptr;
    }
    for (const TWarning& w : catcher.Warnings)
      if (w.Message.find("Error when reading") != std::string::npos) {
        Failures[{scene, check}] = w.Message;
        return nullptr;
      }
    return root;
  }

  void Compare(const std::string& scene, const std::string& check, TX3DRootNode* a, TX3DRootNode* b) {
    if (!a || !b) return;
    TGraphComparer comparer;
    if (!comparer.Equal(a, b)) Failures[{scene, check}] = comparer.Difference();
  }

  // Writes the graph in both encodings and reads it back.
  void RoundTrip(const std::string& scene, const std::string& extension, TX3DRootNode* root) {
    if (!root) return;
    for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
      const std::string check =
          std::string("round trip ") + extension + (encoding == TX3DFileEncoding::feXml ? " as XML" : " as classic");
      try {
        const std::string text = SaveText(*root, encoding);
        TWarningCatcher catcher;
        NodeOwner<TX3DRootNode> back = encoding == TX3DFileEncoding::feXml ? LoadXmlText(text, root->BaseUrl())
                                                                          : LoadClassicText(text, root->BaseUrl());
        TGraphComparer comparer;
        if (!comparer.Equal(root, back.get())) Failures[{scene, check}] = comparer.Difference();
      } catch (const std::exception& e) {
        Failures[{scene, check}] = e.what();
      }
    }
  }
};

// The translations to .wrl and .x3dv put a NavigationInfo ("Default X3D NavigationInfo")
// before the scene; the .x3d does not have it.
void DropTranslatorNavigationInfo(TX3DRootNode* x3dv, const TX3DRootNode* other) {
  if (!x3dv || !other || x3dv->FdChildren->Count() != other->FdChildren->Count() + 1) return;
  if (x3dv->FdChildren->Items(0)->X3DType() == "NavigationInfo") x3dv->FdChildren->Delete(0);
}

// The chapters (folders) of the sourcebook; one test each, so that they run in parallel.
std::vector<std::string> Chapters() {
  std::vector<std::string> chapters;
  std::error_code error;
  if (std::filesystem::is_directory(SourcebookDir, error))
    for (const auto& entry : std::filesystem::directory_iterator(SourcebookDir, error))
      if (entry.is_directory()) chapters.push_back(entry.path().filename().string());
  std::sort(chapters.begin(), chapters.end());
  if (chapters.empty()) chapters.push_back("none");
  return chapters;
}

class X3DLoadSourcebook : public ::testing::TestWithParam<std::string> {};

TEST_P(X3DLoadSourcebook, ScenesReadCompareAndRoundTrip) {
  EnsureNodeClasses();
  const std::filesystem::path chapter = SourcebookDir / GetParam();
  std::vector<std::filesystem::path> scenes;
  if (std::filesystem::is_directory(chapter))
    for (const auto& entry : std::filesystem::directory_iterator(chapter))
      if (entry.path().extension() == ".wrl") scenes.push_back(entry.path());
  if (scenes.empty()) GTEST_SKIP() << "no sourcebook scenes in " << chapter;
  std::sort(scenes.begin(), scenes.end());

  TSceneRun run;
  for (const std::filesystem::path& wrl : scenes) {
    std::filesystem::path base = wrl;
    base.replace_extension();
    const std::string scene = std::filesystem::relative(base, SourcebookDir).string();
    NodeOwner<TX3DRootNode> a = run.Read(scene, wrl);
    NodeOwner<TX3DRootNode> b, c;
    if (std::filesystem::exists(base.string() + ".x3dv")) b = run.Read(scene, base.string() + ".x3dv");
    if (std::filesystem::exists(base.string() + ".x3d")) c = run.Read(scene, base.string() + ".x3d");
    run.RoundTrip(scene, ".wrl", a.get());
    run.RoundTrip(scene, ".x3dv", b.get());
    run.RoundTrip(scene, ".x3d", c.get());
    run.Compare(scene, "wrl = x3dv", a.get(), b.get());
    DropTranslatorNavigationInfo(b.get(), c.get());
    run.Compare(scene, "x3dv = x3d", b.get(), c.get());
  }

  const auto expected = Expectations();
  for (const auto& [key, message] : run.Failures)
    if (!expected.count(key)) ADD_FAILURE() << key.first << " | " << key.second << " | " << message;
  for (const auto& [key, reason] : expected)
    if (key.first.rfind(GetParam() + "/", 0) == 0 && !run.Failures.count(key))
      ADD_FAILURE() << "no longer fails (remove it from the expectations): " << key.first << " | " << key.second;
}

INSTANTIATE_TEST_SUITE_P(Chapters, X3DLoadSourcebook, ::testing::ValuesIn(Chapters()));

// The media of the scenes: every texture, movie, sound and text font whose file the data set
// holds loads, without a "Cannot load" warning. Sounds play over a backend that reads the
// files and plays nothing; movies need the ffmpeg program.
class X3DLoadSourcebookMedia : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    EnsureNodeClasses();
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
    SoundEngine()->SetBackend(std::make_unique<audio_tests::TFakeSoundEngineBackend>(
        std::make_shared<audio_tests::TFakeSoundLog>()));
  }
  void TearDown() override {
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
  }
};

// Whether the first item of `urls` names a file beside `node`'s base URL in the data set.
bool FirstFileExists(const TX3DNode& node, const TMFString& urls) {
  if (urls.Count() == 0 || urls.Items()[0].empty()) return false;
  return UrlFileExists(node.PathFromBaseUrl(urls.Items()[0]));
}

TEST_P(X3DLoadSourcebookMedia, MediaOfTheScenesLoad) {
  const std::filesystem::path chapter = SourcebookDir / GetParam();
  std::vector<std::filesystem::path> scenes;
  if (std::filesystem::is_directory(chapter))
    for (const auto& entry : std::filesystem::directory_iterator(chapter))
      if (entry.path().extension() == ".x3dv") scenes.push_back(entry.path());
  if (scenes.empty()) GTEST_SKIP() << "no sourcebook scenes in " << chapter;
  std::sort(scenes.begin(), scenes.end());
  const bool ffmpeg = !FindExe("ffmpeg").empty();

  int loaded = 0;
  for (const std::filesystem::path& path : scenes) {
    SCOPED_TRACE(path.filename().string());
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(path.string()));
    root->EnumerateNodes(
        [&](TX3DNode* node) {
          SCOPED_TRACE(node->NiceName());
          if (auto* image = dynamic_cast<TImageTextureNode*>(node)) {
            if (!FirstFileExists(*node, *image->FdUrl)) return;
            EXPECT_TRUE(image->GetTextureImage() && image->HasTextureImage());
            ++loaded;
          } else if (auto* movie = dynamic_cast<TMovieTextureNode*>(node)) {
            if (!ffmpeg || !FirstFileExists(*node, *movie->FdUrl)) return;
            EXPECT_TRUE(movie->GetTextureVideo() && movie->HasTextureVideo());
            EXPECT_GT(movie->Duration(), 0);
            ++loaded;
          } else if (auto* pixels = dynamic_cast<TPixelTextureNode*>(node)) {
            EXPECT_TRUE(pixels->GetTextureImage() && pixels->HasTextureImage());
            ++loaded;
          } else if (auto* clip = dynamic_cast<TAudioClipNode*>(node)) {
            if (!FirstFileExists(*node, *clip->FdUrl)) return;
            EXPECT_TRUE(clip->SoundLoaded());
            EXPECT_GT(clip->PlayingSound()->Sound()->Duration(), 0);
            ++loaded;
          } else if (auto* text = dynamic_cast<TTextNode*>(node)) {
            EXPECT_NE(text->FontTexture(), nullptr);
            TX3DGraphTraverseState state;
            std::unique_ptr<TX3DGraphTraverseState> proxyState;
            NodeOwner<ostrel::TAbstractGeometryNode> proxy = text->Proxy(state, false, proxyState);
            auto* quads = dynamic_cast<TQuadSetNode*>(proxy.get());
            ASSERT_NE(quads, nullptr);
            auto* coordinate = dynamic_cast<TCoordinateNode*>(quads->FdCoord->Value());
            ASSERT_NE(coordinate, nullptr);
            EXPECT_GT(coordinate->FdPoint->Count(), 0);
            ++loaded;
          }
        },
        false);
    for (const TWarning& w : warnings.Warnings)
      EXPECT_EQ(w.Message.find("Cannot load"), std::string::npos) << w.Message;
  }
  EXPECT_GT(loaded, 0) << "the chapter has media";
}

// The chapters whose scenes use textures, movies, sounds and text.
std::vector<std::string> MediaChapters() {
  std::vector<std::string> chapters;
  for (const char* chapter : {"Chapter04Text", "Chapter17Textures", "Chapter18TextureMapping", "Chapter24Sound",
                              "Chapter27SensingVisibilityProximityCollision"})
    if (std::filesystem::is_directory(SourcebookDir / chapter)) chapters.push_back(chapter);
  if (chapters.empty()) chapters.push_back("none");
  return chapters;
}

INSTANTIATE_TEST_SUITE_P(Chapters, X3DLoadSourcebookMedia, ::testing::ValuesIn(MediaChapters()));

}  // namespace
}  // namespace ostrel::x3d_tests
