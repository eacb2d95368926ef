// The Texturing component: ImageTexture, MovieTexture and PixelTexture loading their data
// (through the texture and video cache), the texture transforms' matrices, the mapping
// fields' change kinds and the filters of TextureProperties.
#include "x3d/nodes/X3DNodesTexturing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// The log lines written while it lives (information lines and warnings alike).
struct TLogLines {
  std::vector<std::string> Lines;
  // Kept as a field because Remove needs the same handler that Add was given.
  TLogEvent Handler;
  TLogLines() {
    // The log may go on writing to the sink after this object is gone, so the sink is static. A
    // log that is already set up is left as it is.
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    // The handler captures this, so the object has to stay in place while it is registered; the
    // tests keep it as a local variable and never copy or move it.
    Handler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(s); });
    ApplicationProperties()->OnLog.Add(Handler);
  }
  ~TLogLines() { ApplicationProperties()->OnLog.Remove(Handler); }
  // Counts the lines that contain the text, not its occurrences: a line with the text twice adds
  // 1. A message with line breaks inside is still a single entry.
  int Count(std::string_view text) const {
    int n = 0;
    for (const std::string& line : Lines) n += line.find(text) != std::string::npos;
    return n;
  }
};

// Counts the images loaded by URL (every load runs the load-image listeners).
struct TImageLoads {
  int Count = 0;
  TLoadImageEvent Listener;
  TImageLoads() {
    // The listener could change the URL through its reference, but it only counts, so the loads
    // run as they would without it.
    Listener = TLoadImageEvent::Make([this](std::string&) { ++Count; });
    LoadImageEvents().Add(Listener);
  }
  // Must be unregistered here, as the listener points at this object's Count.
  ~TImageLoads() { LoadImageEvents().Remove(Listener); }
};

class X3DTexturing : public xt::TNodeClassesTest {
protected:
  void SetUp() override {
    xt::TNodeClassesTest::SetUp();
    // The URL protocols, which answer the MIME types of the files saved here.
    InitializeOstrelDownload();
    // A model file beside the textures, the base URL of the nodes.
    Base = FileNameToUrl(Dir.Name + "scene.x3dv");
  }
  // The switch is global and AbsoluteFilenamesWarnWhenTheyLoad leaves it off after its last pass.
  // Turning it on again here, and not at the end of that test, also covers a test that an
  // assertion ended early.
  void TearDown() override {
    WarnAboutAbsoluteFilenames = true;
    xt::TNodeClassesTest::TearDown();
  }
  // A 2 x 2 image saved as `name` (its folders made), with one alpha value for every pixel
  // (none: an RGB image); returns the file name.
  std::string WriteImage(const std::string& name, int alpha = -1) {
    const std::string file = Dir.Name + name;
    // Needed for names with a folder in them, such as "C:/good.png", whose folder doesn't exist
    // yet in the temporary one.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    if (alpha < 0) {
      TRGBImage image(2, 2);
      image.Clear(TVector4Byte(10, 20, 30, 255));
      SaveImage(image, file);
    } else {
      TRGBAlphaImage image(2, 2);
      image.Clear(TVector4Byte(10, 20, 30, uint8_t(alpha)));
      SaveImage(image, file);
    }
    return file;
  }
  // Works for every node class with a url field; the tests use it for images and movies. Nothing
  // is loaded here, since the nodes read their files on the first request for data.
  template <class T>
  NodeOwner<T> Texture(std::initializer_list<std::string> urls) {
    NodeOwner<T> node = TX3DNode::Create<T>({}, Base);
    for (const std::string& url : urls) node->FdUrl->Items().Add(url);
    return node;
  }
  xt::TTempDir Dir;
  std::string Base;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// ImageTexture

TEST_F(X3DTexturing, ImageTextureTakesTheFirstUrlThatLoadsAndListsTheFailuresInOneLine) {
  WriteImage("good.png");
  auto texture = Texture<TImageTextureNode>({"", "missing.png", "good.png"});
  // Adding urls loads nothing: until GetTextureImage is called there is no description and no
  // loaded state.
  EXPECT_EQ(texture->TextureDescription(), "none");
  EXPECT_FALSE(texture->TextureLoaded());
  // The log lines and the warnings are caught side by side, to show that the failures were noted
  // as information and not as a warning.
  TLogLines log;
  xt::TWarningCatcher warnings;
  TEncodedImage* image = texture->GetTextureImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 2u);
  EXPECT_TRUE(texture->HasTextureImage());
  EXPECT_TRUE(texture->TextureLoaded());
  EXPECT_EQ(texture->TextureDescription(), "image from file \"" + UrlForDisplay(CombineUrl(Base, "good.png")) + "\"");
  // One information line, no warning: the empty item and the missing file, each on a line.
  EXPECT_TRUE(warnings.Warnings.empty());
  ASSERT_EQ(log.Count("Some of the texture URLs failed to load, although we found one URL that succeeded:"), 1);
  std::string line;
  for (const std::string& l : log.Lines)
    if (l.find("Some of the texture URLs") != std::string::npos) line = l;
  // The match ends after "Error " because the words that follow depend on the kind of failure; the
  // rest of the line is checked in pieces. The empty item comes first, as in the url field.
  EXPECT_NE(line.find("\r\n  Empty URL ignored\r\n  Error "), std::string::npos) << line;
  EXPECT_NE(line.find(" when loading texture from URL \""), std::string::npos) << line;
  EXPECT_NE(line.find("missing.png"), std::string::npos) << line;
  // Asked again, the loaded image is answered.
  EXPECT_EQ(texture->GetTextureImage(), image);
  EXPECT_EQ(log.Count("Some of the texture URLs"), 1);
}

TEST_F(X3DTexturing, ImageTextureWhoseUrlsAllFailWarnsOnceUntilItsDataIsFreed) {
  auto texture = Texture<TImageTextureNode>({"", "a.png", "b.png"});
  xt::TWarningCatcher warnings;
  EXPECT_EQ(texture->GetTextureImage(), nullptr);
  EXPECT_FALSE(texture->HasTextureImage());
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  // This refers into the list of caught warnings, and another warning could move its elements, so
  // it is used only before the next request.
  const std::string& message = warnings.Warnings[0].Message;
  EXPECT_TRUE(message.starts_with("Cannot load the texture:\r\n  Empty URL ignored\r\n  Error ")) << message;
  EXPECT_EQ(warnings.Warnings[0].Category, "Texture");
  int lines = 0;
  // Each failed url starts a new indented line, so three urls give three separators. The search
  // resumes at + 1 to get past the one just found.
  for (size_t at = message.find("\r\n  "); at != std::string::npos; at = message.find("\r\n  ", at + 1)) ++lines;
  EXPECT_EQ(lines, 3) << message;
  // No retry while the (empty) data is kept; freeing it makes the next request load again.
  WriteImage("a.png");
  EXPECT_EQ(texture->GetTextureImage(), nullptr);
  EXPECT_EQ(warnings.Warnings.size(), 1u);
  // Freeing also forgets a failed load. Without this call the node would go on answering null
  // although a.png exists now.
  texture->SetTextureLoaded(false);
  EXPECT_NE(texture->GetTextureImage(), nullptr);
}

TEST_F(X3DTexturing, AbsoluteFilenamesWarnWhenTheyLoad) {
  WriteImage("good.png");
  // A drive-letter name resolves (on this system) to a folder "C:" beside the model.
  WriteImage("C:/good.png");
  // Each Url must really load, because the warning belongs to data that was loaded. All five lead
  // to an image written above.
  const struct {
    std::string Url;
    bool Warns;
  } cases[] = {
      {Dir.Name + "good.png", true},   // a path from the root
      {"C:/good.png", true},           // a drive letter
      {"//good.png", false},           // "//" is dropped, leaving a relative name
      {"good.png", false},
      {FileNameToUrl(Dir.Name + "good.png"), false},  // a URL with a protocol
  };
  for (const auto& c : cases) {
    for (bool enabled : {true, false}) {
      WarnAboutAbsoluteFilenames = enabled;
      // A new node for each pass, so the file is loaded, and the warning decided, under the
      // current value of the switch.
      auto texture = Texture<TImageTextureNode>({c.Url});
      xt::TWarningCatcher warnings;
      EXPECT_NE(texture->GetTextureImage(), nullptr) << c.Url;
      // Only warnings about this very url are counted, so others can't upset the result. The path
      // from the root gives 1 with the switch on and 0 with it off; "//good.png" gives 0 both
      // times.
      int absolute = 0;
      for (const xt::TWarning& w : warnings.Warnings)
        absolute += w.Message.starts_with("Loaded data from an absolute filename \"" + c.Url + "\"");
      EXPECT_EQ(absolute, c.Warns && enabled ? 1 : 0) << c.Url << (enabled ? "" : " (switched off)");
    }
  }
}

TEST_F(X3DTexturing, OneUrlInManyNodesIsDecodedOnceAndReleasedWithTheLastNode) {
  WriteImage("shared.png");
  TImageLoads loads;
  std::vector<NodeOwner<TImageTextureNode>> textures;
  for (int i = 0; i < 10000; ++i) textures.push_back(Texture<TImageTextureNode>({"shared.png"}));
  TEncodedImage* first = textures[0]->GetTextureImage();
  ASSERT_NE(first, nullptr);
  // How often the listeners run for one load isn't fixed, so the count after the first node is the
  // reference, and it must not grow.
  const int decoded = loads.Count;
  EXPECT_GT(decoded, 0);
  // ASSERT ends the test at the first wrong node; EXPECT could print thousands of failures.
  for (auto& texture : textures) ASSERT_EQ(texture->GetTextureImage(), first);
  EXPECT_EQ(loads.Count, decoded) << "the other nodes read nothing";
  ASSERT_EQ(X3DCache().CachedTextures().Count(), 1);
  // There is one reference per node, not per request: the first node has been asked twice by now
  // and still counts once.
  EXPECT_EQ(X3DCache().CachedTextures()[0]->References, 10000u);
  // Freed data and destroyed nodes give their references back.
  textures[0]->SetTextureLoaded(false);
  EXPECT_EQ(X3DCache().CachedTextures()[0]->References, 9999u);
  // Destroying the owners destroys the nodes, and the remaining 9999 references go with them. The
  // entry must leave the cache at the last one.
  textures.clear();
  EXPECT_EQ(X3DCache().CachedTextures().Count(), 0);
  EXPECT_TRUE(X3DCache().Empty());
}

TEST_F(X3DTexturing, FlipVerticallyLoadsAnotherEntryOfTheCache) {
  WriteImage("image.png");
  auto plain = Texture<TImageTextureNode>({"image.png"});
  auto flipped = Texture<TImageTextureNode>({"image.png"});
  // Set before the first request, as the flip is applied while loading. Both nodes name the same
  // URL, so the two entries below show that the flip is part of what identifies a cached texture.
  flipped->FdFlipVertically->SetValue(true);
  EXPECT_NE(plain->GetTextureImage(), flipped->GetTextureImage());
  EXPECT_EQ(X3DCache().CachedTextures().Count(), 2);
}

TEST_F(X3DTexturing, LoadFromImageKeepsTheImageGivenAndTellsTheScene) {
  // No file old.png exists. The name is there only to be replaced by the URL passed with the
  // image.
  auto texture = Texture<TImageTextureNode>({"old.png"});
  xt::TRecordingEventsEngine scene;
  texture->SetScene(&scene);

  auto owned = std::make_unique<TRGBAlphaImage>(3, 1);
  // Every alpha is 0, an extreme value, so the texture reports acTest below and not acBlending.
  owned->Clear(TVector4Byte(1, 2, 3, 0));
  // The plain pointer is taken before the ownership goes to the node, so that the test can check
  // that the very same image comes back.
  TRGBAlphaImage* given = owned.get();
  // With true the node takes the image over without copying it. The URL is just a label here:
  // nothing is read from it, but it replaces the contents of url and the scene hears of that
  // change once.
  texture->LoadFromImage(owned.release(), true, "file:///made/in/memory.png");
  EXPECT_TRUE(texture->TextureLoaded());
  EXPECT_EQ(texture->GetTextureImage(), given);
  EXPECT_EQ(texture->AlphaChannelData(), TAlphaChannel::acTest);
  EXPECT_EQ(texture->TextureUsedFullUrl(), "file:///made/in/memory.png");
  ASSERT_EQ(texture->FdUrl->Count(), 1);
  EXPECT_EQ(texture->FdUrl->Items()[0], "file:///made/in/memory.png");
  EXPECT_EQ(scene.ChangesOf(texture->FdUrl), 1);

  // A copy, and no URL: url stays as it is.
  TRGBImage kept(1, 1);
  kept.Clear(TVector4Byte(9, 9, 9, 255));
  // With false the image stays the caller's. It lives on the stack here, so the node must make its
  // own copy, and another pointer has to come back.
  texture->LoadFromImage(&kept, false, "");
  TEncodedImage* copy = texture->GetTextureImage();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &kept);
  EXPECT_EQ(copy->Width(), 1u);
  EXPECT_EQ(texture->AlphaChannelData(), TAlphaChannel::acNone);
  EXPECT_EQ(texture->FdUrl->Items()[0], "file:///made/in/memory.png");
  // Images given directly never pass through the cache, so there is nothing in it to release.
  EXPECT_TRUE(X3DCache().Empty());
  // The scene was declared after the texture and is destroyed before it, so the node has to let go
  // of it first. The other tests that set a scene end the same way.
  texture->SetScene(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Texture2 (VRML 1.0)

TEST_F(X3DTexturing, Texture2TakesItsFileBeforeItsImageAndDescribesBoth) {
  WriteImage("t2.png");
  auto texture = TX3DNode::Create<TTexture2Node_1>({}, Base);
  EXPECT_EQ(texture->TextureDescription(), "none");
  EXPECT_EQ(texture->GetTextureImage(), nullptr);
  auto inlined = std::make_unique<TRGBImage>(4, 2);
  inlined->Clear(TVector4Byte(0, 0, 0, 255));
  texture->FdImage->SetValue(std::move(inlined));
  // The request above has already settled on having no image, and setting the field doesn't undo
  // that. Freeing the data makes the next request look at the fields again.
  texture->SetTextureLoaded(false);
  EXPECT_EQ(texture->TextureDescription(), "inlined (width = 4; height = 2; with alpha = False)");
  ASSERT_NE(texture->GetTextureImage(), nullptr);
  EXPECT_EQ(texture->GetTextureImage()->Width(), 4);

  texture->FdFilename->SetValue("t2.png");
  texture->SetTextureLoaded(false);
  const std::string url = UrlForDisplay(FileNameToUrl(Dir.Name + "t2.png"));
  EXPECT_EQ(texture->TextureDescription(),
            "file \"" + url + "\" (and inlined (width = 4; height = 2; with alpha = False))");
  ASSERT_NE(texture->GetTextureImage(), nullptr);
  // The sizes tell the sources apart: the file is 2 pixels wide, the inlined image 4.
  EXPECT_EQ(texture->GetTextureImage()->Width(), 2) << "the file wins";
  EXPECT_EQ(texture->TextureUsedFullUrl(), url);

  EXPECT_TRUE(texture->RepeatS());
  texture->SetRepeatS(false);
  // The value 1 stands for not repeating. Only S was changed, so T must still repeat.
  EXPECT_EQ(texture->FdWrapS->Value(), 1);
  EXPECT_FALSE(texture->RepeatS());
  EXPECT_TRUE(texture->RepeatT());
}

// ---------------------------------------------------------------------------------------------
// PixelTexture, MultiTexture

TEST_F(X3DTexturing, PixelTextureDescribesAndCopiesItsImage) {
  auto texture = TX3DNode::Create<TPixelTextureNode>();
  EXPECT_EQ(texture->TextureDescription(), "none");
  EXPECT_EQ(texture->GetTextureImage(), nullptr);
  EXPECT_FALSE(texture->HasTextureImage());

  const struct {
    std::unique_ptr<TOstrelImage> Image;
    std::string Description;
    TAlphaChannel Alpha;
  } cases[] = {
      {std::make_unique<TRGBImage>(4, 2), "inlined image (width = 4; height = 2; with alpha = False)",
       TAlphaChannel::acNone},
      {std::make_unique<TGrayscaleAlphaImage>(1, 3), "inlined image (width = 1; height = 3; with alpha = True)",
       TAlphaChannel::acBlending},
  };
  for (const auto& c : cases) {
    // The fourth component is the alpha: 128 lies between the extremes and leads to acBlending. An
    // RGB image has nowhere to keep it and reports acNone.
    if (auto* alpha = dynamic_cast<TGrayscaleAlphaImage*>(c.Image.get())) alpha->Clear(TVector4Byte(0, 0, 0, 128));
    else c.Image->Clear(TVector4Byte(0, 0, 0, 255));
    // The field takes ownership of what it is given, while the table keeps its own image; hence
    // the copy.
    texture->FdImage->SetValue(c.Image->MakeCopy());
    texture->SetTextureLoaded(false);
    EXPECT_EQ(texture->TextureDescription(), c.Description);
    TEncodedImage* image = texture->GetTextureImage();
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image, texture->FdImage->Value()) << "a copy";
    EXPECT_EQ(texture->AlphaChannelData(), c.Alpha) << c.Description;
  }
}

TEST_F(X3DTexturing, MultiTextureShowsTheHighestAlphaOfItsLoadedTextures) {
  WriteImage("opaque.png");
  WriteImage("tested.png", 0);
  auto multi = TX3DNode::Create<TMultiTextureNode>();
  auto opaque = Texture<TImageTextureNode>({"opaque.png"});
  auto tested = Texture<TImageTextureNode>({"tested.png"});
  // Added through get(), so the owners here still hold the nodes and the test can go on using them
  // next to the MultiTexture.
  multi->FdTexture->Add(opaque.get());
  multi->FdTexture->Add(tested.get());
  // Both must be loaded before the alpha is asked for, as the MultiTexture looks at what its
  // textures have loaded.
  opaque->GetTextureImage();
  tested->GetTextureImage();
  EXPECT_EQ(opaque->AlphaChannelData(), TAlphaChannel::acNone);
  EXPECT_EQ(tested->AlphaChannelData(), TAlphaChannel::acTest);
  // acTest ranks above acNone, so one alpha-tested texture is enough to decide for the whole node,
  // even though it isn't the first in the list.
  EXPECT_EQ(multi->AlphaChannelData(), TAlphaChannel::acTest);
  EXPECT_EQ(multi->TextureDescription(), "MultiTexture");
}

// ---------------------------------------------------------------------------------------------
// MovieTexture

TEST_F(X3DTexturing, MovieTextureCycleIntervalIsTheDurationOverTheSpeed) {
  // 250 frames at the 25 frames per second of an image sequence: 10 seconds.
  TRGBImage frame(1, 1);
  frame.Clear(TVector4Byte(1, 2, 3, 255));
  // The names run from frame0.ppm to frame249.ppm without padding, and the @counter(1) pattern in
  // the url has to find them all.
  for (int i = 0; i < 250; ++i) SaveImage(frame, Dir.File("frame" + std::to_string(i) + ".ppm"));
  auto movie = Texture<TMovieTextureNode>({"frame@counter(1).ppm"});
  TTimeDependentFunctionality* time = movie->TimeFunctionality();
  ASSERT_NE(time, nullptr);
  // Before the video is loaded its duration is unknown, which reads as -1.
  EXPECT_EQ(movie->Duration(), -1);
  xt::TRecordingEventsEngine scene;
  movie->SetScene(&scene);
  std::vector<std::string> sent;
  // Recording has to start before the video is requested, because duration_changed is sent by the
  // load itself.
  xt::RecordSent({movie->EventDuration_changed}, sent);
  ASSERT_NE(movie->GetTextureVideo(), nullptr);
  EXPECT_TRUE(movie->HasTextureVideo());
  EXPECT_DOUBLE_EQ(movie->Duration(), 10);
  EXPECT_EQ(sent, std::vector<std::string>{"duration_changed=10"});
  EXPECT_EQ(movie->TextureDescription(),
            "video from file \"" + CombineUrl(Base, "frame@counter(1).ppm") + "\"");
  const struct {
    float Speed;
    double Interval;
  } cases[] = {{1, 10}, {-2, 5}, {0.5f, 20}, {0, 0}};
  // The interval is the duration divided by the size of the speed: 10 / 2 = 5 for -2 (played
  // backwards) and 10 / 0.5 = 20. A speed of 0 would divide by zero and gives 0 instead. The
  // function reads the field at each call, so no reload is needed.
  for (const auto& c : cases) {
    movie->FdSpeed->SetValue(c.Speed);
    EXPECT_DOUBLE_EQ(time->CycleIntervalFunction(), c.Interval) << "speed " << c.Speed;
  }
  movie->SetScene(nullptr);
}

TEST_F(X3DTexturing, MovieTextureSkipsEmptyItemsAndWarnsForEachFailure) {
  WriteImage("still.png");
  auto movie = Texture<TMovieTextureNode>({"", "missing.png", "still.png"});
  xt::TWarningCatcher warnings;
  TVideo* video = movie->GetTextureVideo();
  ASSERT_NE(video, nullptr);
  // A still image makes a video of one frame, so a movie may name an ordinary picture.
  EXPECT_EQ(video->Count(), 1);
  ASSERT_EQ(warnings.Warnings.size(), 2u) << testing::PrintToString(xt::MessagesOf(warnings));
  // Unlike ImageTexture, which gathers its failures into one message, a movie warns for each of
  // them on its own, even though a later url succeeds.
  EXPECT_EQ(warnings.Warnings[0].Message, "Empty URL ignored");
  EXPECT_EQ(warnings.Warnings[0].Category, "Video");
  EXPECT_TRUE(warnings.Warnings[1].Message.starts_with("Error ")) << warnings.Warnings[1].Message;
  EXPECT_NE(warnings.Warnings[1].Message.find(" when loading video from URL \""), std::string::npos);
  // Only the named files were asked for: the model file itself never became a video.
  ASSERT_EQ(X3DCache().CachedVideos().Count(), 1);
  // An empty item resolved against Base would give the URL of the scene; the only entry must be
  // the url that loaded.
  EXPECT_EQ(X3DCache().CachedVideos()[0]->URL, CombineUrl(Base, "still.png"));

  // Nothing but empty items: no video and no load at all.
  auto empty = Texture<TMovieTextureNode>({"", ""});
  EXPECT_EQ(empty->GetTextureVideo(), nullptr);
  EXPECT_FALSE(empty->HasTextureVideo());
  // The one entry is still.png, held by the first movie; the empty items added nothing.
  EXPECT_EQ(X3DCache().CachedVideos().Count(), 1);
}

TEST_F(X3DTexturing, MovieTextureIgnoresNewStartTimesWhileActive) {
  auto movie = TX3DNode::Create<TMovieTextureNode>();
  xt::TRecordingEventsEngine scene;
  movie->SetScene(&scene);
  // Looping keeps the movie active although startTime and stopTime are both 0; time 1 is already
  // past the start.
  movie->FdLoop->SetValue(true);
  movie->TimeFunctionality()->AdvanceTime(1, 1, false);
  ASSERT_TRUE(movie->TimeFunctionality()->IsActive());
  // The event is dropped while the node is active, so the old value 0 stays.
  movie->FdStartTime->Send(5.0);
  EXPECT_EQ(movie->FdStartTime->Value(), 0);
  movie->FdStopTime->Send(0.0);
  EXPECT_EQ(movie->FdStopTime->Value(), 0) << "not after startTime";
  // 3 is after the startTime of 0, so this one is accepted even while the movie plays.
  movie->FdStopTime->Send(3.0);
  EXPECT_EQ(movie->FdStopTime->Value(), 3);
  movie->SetScene(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Texture coordinates and transforms

TEST_F(X3DTexturing, MappingFieldsReportTheirChangeKinds) {
  auto coordinate = TX3DNode::Create<TTextureCoordinateNode>();
  auto generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  auto transform = TX3DNode::Create<TTextureTransformNode>();
  // The given and the generated coordinates share one change kind, while the mapping of a
  // transform has its own, so a change to it is not reported as a change of coordinates.
  EXPECT_EQ(coordinate->FdMapping->ChangeKind(), TX3DChangeKind::chTextureCoordinate);
  EXPECT_EQ(generator->FdMapping->ChangeKind(), TX3DChangeKind::chTextureCoordinate);
  EXPECT_EQ(transform->FdMapping->ChangeKind(), TX3DChangeKind::chTextureTransform);
}

TEST_F(X3DTexturing, TextureTransformMatrixMovesRotatesScalesAndMovesBack) {
  // The centre is added before the rotation and subtracted after it: (0, 0) becomes (0.5, 0.5),
  // half a turn makes it (-0.5, -0.5), and taking the centre off gives (-1, -1). In the row that
  // translates and scales, (0 + 1) * 2 = 2; scaling first would give 1.
  const struct {
    TVector2 Center, Translation, Scale;
    float Rotation;
    TVector2 Point, Expected;
  } cases[] = {
      {{0.5f, 0.5f}, {0, 0}, {1, 1}, float(M_PI), {0, 0}, {-1, -1}},
      {{0, 0}, {0.25f, 0}, {1, 1}, 0, {0, 0}, {0.25f, 0}},
      {{0, 0}, {0, 0}, {2, 3}, 0, {1, 1}, {2, 3}},
      {{0, 0}, {1, 0}, {2, 1}, 0, {0, 0}, {2, 0}},  // translated first, then scaled
      {{0, 0}, {0, 0}, {1, 1}, float(M_PI / 2), {1, 0}, {0, 1}},
  };
  auto transform = TX3DNode::Create<TTextureTransformNode>();
  // One node serves all rows, so each pass sets all four fields and nothing is left over from the
  // row before.
  for (const auto& c : cases) {
    transform->FdCenter->SetValue(c.Center);
    transform->FdTranslation->SetValue(c.Translation);
    transform->FdScale->SetValue(c.Scale);
    transform->FdRotation->SetValue(c.Rotation);
    const TVector2 result = transform->TransformMatrix().MultPoint(c.Point);
    EXPECT_NEAR(result[0], c.Expected[0], 1e-5) << c.Point.ToString();
    EXPECT_NEAR(result[1], c.Expected[1], 1e-5) << c.Point.ToString();
  }
  auto multi = TX3DNode::Create<TMultiTextureTransformNode>();
  // Several transforms have no single matrix, so the call throws. Only the end of the message is
  // compared, which allows for a prefix.
  EXPECT_TRUE(xt::ErrorMessageOf<EInternalError>([&] { multi->TransformMatrix(); })
                  .ends_with("You cannot get single TransformMatrix from MultiTextureTransform node"));
}

// ---------------------------------------------------------------------------------------------
// TextureProperties

TEST_F(X3DTexturing, TexturePropertiesFilterNames) {
  using Min = TAutoMinificationFilter;
  using Mag = TAutoMagnificationFilter;
  auto properties = TX3DNode::Create<TTexturePropertiesNode>();
  // A new node asks for the fastest filters, not the default ones; names it can't read fall back
  // to default instead.
  EXPECT_EQ(properties->GetMinificationFilter(), Min::minFastest);
  EXPECT_EQ(properties->GetMagnificationFilter(), Mag::magFastest);

  // Letter case doesn't matter, and the warnings quote the name in capitals. The mipmap names are
  // valid only for minification, so as a magnification filter they warn and give magDefault.
  // LINEAR and NEAREST are understood but still warn.
  const struct {
    std::string Name;
    Min Minification;
    Mag Magnification;
    std::string MinificationWarning, MagnificationWarning;
  } cases[] = {
      {"avg_pixel_avg_mipmap", Min::minLinearMipmapLinear, Mag::magDefault, "",
       "Unknown texture magnification filter \"AVG_PIXEL_AVG_MIPMAP\""},
      {"NEAREST_PIXEL_NEAREST_MIPMAP", Min::minNearestMipmapNearest, Mag::magDefault, "",
       "Unknown texture magnification filter \"NEAREST_PIXEL_NEAREST_MIPMAP\""},
      {"Avg_Pixel", Min::minLinear, Mag::magLinear, "", ""},
      {"nicest", Min::minNicest, Mag::magNicest, "", ""},
      {"DEFAULT", Min::minDefault, Mag::magDefault, "", ""},
      {"LINEAR", Min::minLinear, Mag::magLinear,
       "\"LINEAR\" is not allowed texture minification, this is an InstantReality extension, please fix to "
       "\"AVG_PIXEL\"",
       "\"LINEAR\" is not allowed texture magnification, this is an InstantReality extension, please fix to "
       "\"AVG_PIXEL\""},
      {"nearest", Min::minNearest, Mag::magNearest,
       "\"NEAREST\" is not allowed texture minification, this is an InstantReality extension, please fix to "
       "\"NEAREST_PIXEL\"",
       "\"NEAREST\" is not allowed texture magnification, this is an InstantReality extension, please fix to "
       "\"NEAREST_PIXEL\""},
      {"bilinear", Min::minDefault, Mag::magDefault, "Unknown texture minification filter \"BILINEAR\"",
       "Unknown texture magnification filter \"BILINEAR\""},
      {"", Min::minDefault, Mag::magDefault, "Unknown texture minification filter \"\"",
       "Unknown texture magnification filter \"\""},
  };
  for (const auto& c : cases) {
    properties->FdMinificationFilter->SetValue(c.Name);
    properties->FdMagnificationFilter->SetValue(c.Name);
    for (int call = 0; call < 2; ++call) {
      // A new catcher for each call, so the second call has to produce the warnings again by
      // itself.
      xt::TWarningCatcher warnings;
      EXPECT_EQ(properties->GetMinificationFilter(), c.Minification) << c.Name;
      EXPECT_EQ(properties->GetMagnificationFilter(), c.Magnification) << c.Name;
      // The minification warning comes first because that filter is asked for first above. Empty
      // texts are left out, so a name valid for both expects an empty list.
      std::vector<std::string> expected;
      for (const std::string& w : {c.MinificationWarning, c.MagnificationWarning})
        if (!w.empty()) expected.push_back(w);
      // Every call warns again: nothing is remembered.
      EXPECT_EQ(xt::MessagesOf(warnings), expected) << c.Name;
      for (const xt::TWarning& w : warnings.Warnings) EXPECT_EQ(w.Category, "VRML/X3D");
    }
  }
}

TEST_F(X3DTexturing, TexturePropertiesSettersSendTheNames) {
  auto properties = TX3DNode::Create<TTexturePropertiesNode>();
  xt::TRecordingEventsEngine scene;
  properties->SetScene(&scene);
  properties->SetMinificationFilter(TAutoMinificationFilter::minNearestMipmapLinear);
  properties->SetMagnificationFilter(TAutoMagnificationFilter::magNicest);
  EXPECT_EQ(properties->FdMinificationFilter->Value(), "NEAREST_PIXEL_AVG_MIPMAP");
  EXPECT_EQ(properties->FdMagnificationFilter->Value(), "NICEST");
  // Each setter reports its field to the scene exactly once.
  EXPECT_EQ(scene.ChangesOf(properties->FdMinificationFilter), 1);
  EXPECT_EQ(scene.ChangesOf(properties->FdMagnificationFilter), 1);
  // Every value comes back through its name.
  for (int i = 0; i <= int(TAutoMinificationFilter::minNicest); ++i) {
    properties->SetMinificationFilter(TAutoMinificationFilter(i));
    // The setter stores a name and the getter parses it, so a name missing or misspelt on either
    // side shows up as a different value here.
    EXPECT_EQ(properties->GetMinificationFilter(), TAutoMinificationFilter(i));
  }
  for (int i = 0; i <= int(TAutoMagnificationFilter::magNicest); ++i) {
    properties->SetMagnificationFilter(TAutoMagnificationFilter(i));
    EXPECT_EQ(properties->GetMagnificationFilter(), TAutoMagnificationFilter(i));
  }
  properties->SetScene(nullptr);
}
