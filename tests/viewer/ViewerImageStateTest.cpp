#include "ViewerImageState.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include "../base/OstrelFifoWatchdog.h"
#include "ViewerDrawing.h"
#include "ViewerEmbeddedImages.h"
#include "ViewerImageList.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"

using namespace ostrel;

namespace {

class ViewedImageTest : public testing::Test {
protected:
  void SetUp() override {
    // Saving by URL needs the MIME types of the protocol registry and the image formats.
    InitializeOstrelDownload();
    InitializeOstrelImages();
    Previous = SetMessageBoxHook([this](TMessageBoxKind, const std::string& text, const std::string&) {
      Messages.push_back(text);
    });
    ViewedImage().RecentMenu = &Recent;
  }
  void TearDown() override {
    FreeViewedImage();
    ViewedImage().RecentMenu = nullptr;
    SetMessageBoxHook(Previous);
  }
  static std::string Sample(const char* name) { return std::string(OSTREL_VIEWER_SAMPLES) + "/" + name; }
  TMessageBoxHook Previous;
  std::vector<std::string> Messages;
  TWindowRecentFiles Recent{nullptr};
};

TEST_F(ViewedImageTest, FilesCompositesAndFailures) {
  TViewedImageState& s = ViewedImage();
  LoadViewedImage(nullptr, Sample("quadrants.png"));
  EXPECT_TRUE(s.ImageValid);
  EXPECT_STREQ(s.Image->ClassName(), "TRGBAlphaImage");
  EXPECT_EQ(s.CurrentSubImage, -1);
  EXPECT_EQ(ViewedImageCaption(), "quadrants.png - ostrel-view-image");
  ASSERT_TRUE(s.DrawableImage);
  EXPECT_EQ(s.DrawableImage->Width(), 100u);

  LoadViewedImage(nullptr, Sample("mipmaps.dds"));
  ASSERT_TRUE(s.CompositeImage);
  EXPECT_EQ(s.Image, s.CompositeImage->Images()[0]);
  EXPECT_EQ(s.Image->Width(), 64u);
  EXPECT_EQ(ViewedImageCaption(), "mipmaps.dds (Composite subimage: 0) - ostrel-view-image");
  ChangeCompositeSubImage(nullptr, 2);
  EXPECT_EQ(s.Image->Width(), 16u);
  EXPECT_EQ(s.DrawableImage->Width(), 16u);
  EXPECT_EQ(ViewedImageCaption(), "mipmaps.dds (Composite subimage: 2) - ostrel-view-image");

  // Loading again moves the file to the front of the recent files, once.
  LoadViewedImage(nullptr, Sample("quadrants.png"));
  ASSERT_EQ(Recent.URLs().Count(), 2);
  EXPECT_EQ(Recent.URLs()[0], FileNameToUrl(Sample("quadrants.png")));
  EXPECT_TRUE(Messages.empty());

  // A missing file, corrupt ones and a FIFO (refused at once, never waited for): the Invalid
  // picture, the error caption, one message each, not added to the recent files.
  const std::string corrupt = std::filesystem::temp_directory_path() / ("viewer-corrupt-" + std::to_string(getpid()));
  for (const char* ext : {".dds", ".png"}) std::ofstream(corrupt + ext) << "not an image at all";
  const test_support::TFifoWatchdog fifo(corrupt + "-fifo.png");
  uint32_t width, height;
  EXPECT_FALSE(PeekImageFileSize(fifo.Name, width, height));
  for (const std::string& bad :
       {std::string("/no/such/missing.png"), corrupt + ".dds", corrupt + ".png", fifo.Name}) {
    LoadViewedImage(nullptr, bad);
    EXPECT_FALSE(s.ImageValid) << bad;
    EXPECT_FALSE(s.CompositeImage) << bad;
    EXPECT_EQ(s.Image->Width(), 60u);
    EXPECT_EQ(ViewedImageCaption().rfind("<error: ", 0), 0u) << ViewedImageCaption();
  }
  for (const char* ext : {".dds", ".png"}) std::filesystem::remove(corrupt + ext);
  ASSERT_EQ(Messages.size(), 4u);
  EXPECT_NE(Messages[0].find("missing.png"), std::string::npos) << Messages[0];
  EXPECT_NE(Messages[3].find("Not a regular file: it is a FIFO"), std::string::npos) << Messages[3];
  EXPECT_EQ(Recent.URLs().Count(), 2);

  // The welcome entry is shown from memory.
  LoadViewedImageFromMemory(nullptr, WelcomeImage()->MakeCopy(), WelcomeImageEntry);
  EXPECT_TRUE(s.ImageValid);
  EXPECT_EQ(ViewedImageCaption(), UrlCaption(WelcomeImageEntry) + " - ostrel-view-image");
  EXPECT_EQ(Recent.URLs().Count(), 2);
}

TEST_F(ViewedImageTest, CompressedCompositeShowsInvalidAndStaysConsistent) {
  const std::string file = std::filesystem::temp_directory_path() / ("viewer-dxt1-" + std::to_string(getpid()) + ".dds");
  {
    TCompositeImage composite;
    composite.SetWidth(8);
    composite.SetHeight(8);
    composite.SetDepth(1);
    composite.SetMipmapsCount(1);
    auto* layer = new TGPUCompressedImage(8, 8, 1, TTextureCompression::tcDxt1_RGB);
    std::memset(layer->RawPixels(), 0, layer->Size());
    composite.Images().Add(layer);
    composite.SaveToFile(file);
  }
  const TDecompressTextureFunction hook = DecompressTextureHook;
  DecompressTextureHook = nullptr;
  LoadViewedImage(nullptr, file);
  DecompressTextureHook = hook;
  std::filesystem::remove(file);
  const TViewedImageState& s = ViewedImage();
  EXPECT_FALSE(s.ImageValid);
  EXPECT_FALSE(s.CompositeImage);
  EXPECT_EQ(s.CurrentSubImage, -1);
  EXPECT_EQ(s.Image->Width(), 60u);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("ostrel-view-image cannot display compressed textures from composite (DDS, KTX..) image"),
            std::string::npos)
      << Messages[0];
}

// Real images nobody here wrote: every valid PngSuite file shows; the broken ones ("x*")
// show the Invalid picture with the loader's message naming the file.
TEST_F(ViewedImageTest, PngSuite) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "pngsuite" / "png";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no PngSuite in " << dir;
  int valid = 0, broken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    Messages.clear();
    LoadViewedImage(nullptr, entry.path().string());
    const bool bad = name[0] == 'x';
    (bad ? broken : valid)++;
    EXPECT_EQ(ViewedImage().ImageValid, !bad) << name;
    ASSERT_EQ(Messages.size(), bad ? 1u : 0u) << name << (Messages.empty() ? "" : ": " + Messages[0]);
    if (bad) {
      EXPECT_NE(Messages[0].find(name), std::string::npos) << Messages[0];
    }
    ASSERT_TRUE(ViewedImage().DrawableImage) << name;
  }
  EXPECT_GT(valid, 100);
  EXPECT_GT(broken, 10);
}

// Whether the decode started ahead of the window has ended (start-up shows the loading frame
// only while it has not): only for the URL it was started for, and not once dropped.
TEST_F(ViewedImageTest, PreloadReadiness) {
  const std::string url = testing::TempDir() + "/preload-ready.png", other = testing::TempDir() + "/other.png";
  TRGBImage image(24, 16);
  image.Clear(TVector4Byte(10, 20, 30, 255));
  SaveImage(image, url);
  DiscardPreloadedImage();
  EXPECT_FALSE(PreloadedImageReady(url)) << "nothing started";
  PreloadViewedImage(url);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(PreloadedImageSize(url, width, height));  // waits for the decode
  EXPECT_EQ(width, 24u);
  EXPECT_EQ(height, 16u);
  EXPECT_TRUE(PreloadedImageReady(url));
  EXPECT_FALSE(PreloadedImageReady(other));
  DiscardPreloadedImage();
  EXPECT_FALSE(PreloadedImageReady(url)) << "dropped";
  // A failed decode has ended too (its error comes with the load).
  PreloadViewedImage(other);
  EXPECT_FALSE(PreloadedImageSize(other, width, height));
  EXPECT_TRUE(PreloadedImageReady(other));
  DiscardPreloadedImage();
  // Composite images are not decoded ahead.
  PreloadViewedImage(Sample("mipmaps.dds"));
  EXPECT_FALSE(PreloadedImageReady(Sample("mipmaps.dds")));
  std::filesystem::remove(url);
}

// The picture a window shows before its OpenGL frame: the decoded image itself, only when
// the view draws it whole and unscaled (where it lies, over the view's background); every
// other view, image kind or URL leaves the first frame to OpenGL. Asked while the decode
// still runs, a small decode is waited for a moment, and no picture is given that the view
// would not show whole.
TEST_F(ViewedImageTest, FirstPictureOnlyForAWholeUnscaledImage) {
  const std::string dir = testing::TempDir();
  const std::string rgb = dir + "/first-rgb.png", gray = dir + "/first-gray.png", alpha = dir + "/first-alpha.png";
  {
    TRGBImage image(30, 20);
    image.Clear(TVector4Byte(10, 20, 30, 255));
    SaveImage(image, rgb);
    TGrayscaleImage grayImage(30, 20);
    grayImage.Clear(TVector4Byte(90, 90, 90, 255));
    SaveImage(grayImage, gray);
    TRGBAlphaImage alphaImage(30, 20);
    alphaImage.Clear(TVector4Byte(10, 20, 30, 128));
    SaveImage(alphaImage, alpha);
  }
  const TViewState saved = View();
  struct TCase {
    const char* Name;
    std::string Url;
    int32_t WindowWidth, WindowHeight;
    std::function<void(TViewState&)> View;
    bool Shown;
    int32_t Left, Bottom;
  };
  const auto none = [](TViewState&) {};
  const TCase cases[] = {
      {"in the window's corner", rgb, 100, 80, none, true, 0, 0},
      {"the window's size", rgb, 30, 20, none, true, 0, 0},
      {"moved by whole pixels", rgb, 100, 80, [](TViewState& v) { v.MoveX = 7; v.MoveY = 3; }, true, 7, 3},
      {"grayscale", gray, 100, 80, none, true, 0, 0},
      {"alpha blends with the background", alpha, 100, 80, none, false, 0, 0},
      {"larger than the window", rgb, 29, 20, none, false, 0, 0},
      {"scaled", rgb, 100, 80, [](TViewState& v) { v.ScaleX = v.ScaleY = 2; }, false, 0, 0},
      {"one scale", rgb, 100, 80, [](TViewState& v) { v.ScaleY = 0.5f; }, false, 0, 0},
      {"between pixels", rgb, 100, 80, [](TViewState& v) { v.MoveX = 0.5f; }, false, 0, 0},
      {"out of the window", rgb, 100, 80, [](TViewState& v) { v.MoveX = -40; }, false, 0, 0},
      {"tiles", rgb, 100, 80, [](TViewState& v) { v.TilingMode = true; }, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    View() = saved;
    c.View(View());
    View().BackgroundColor = Vector4(0.25f, 0.5f, 0.75f, 1);
    PreloadViewedImage(c.Url);
    TOstrelWindowBase::TFirstPicture picture;
    // A decode slower than the short wait (a loaded machine) leaves the frame to OpenGL: the
    // answer may then be false, but never a picture the view would not show whole.
    const bool whileDecoding = PreloadedFirstPicture(c.Url, c.WindowWidth, c.WindowHeight, picture);
    EXPECT_TRUE(!whileDecoding || c.Shown) << "while decoding";
    picture = TOstrelWindowBase::TFirstPicture();
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(PreloadedImageSize(c.Url, width, height));  // the decode has ended
    EXPECT_FALSE(PreloadedFirstPicture(c.Url + ".other", c.WindowWidth, c.WindowHeight, picture)) << "another URL";
    ASSERT_EQ(PreloadedFirstPicture(c.Url, c.WindowWidth, c.WindowHeight, picture), c.Shown);
    if (c.Shown) {
      ASSERT_NE(picture.Image, nullptr);
      EXPECT_EQ(picture.Image->Width(), 30u);
      EXPECT_EQ(picture.Left, c.Left);
      EXPECT_EQ(picture.Bottom, c.Bottom);
      EXPECT_TRUE(TVector4::PerfectlyEquals(picture.Background, View().BackgroundColor));
    }
    DiscardPreloadedImage();
    EXPECT_FALSE(PreloadedFirstPicture(c.Url, c.WindowWidth, c.WindowHeight, picture)) << "no decode";
  }
  View() = saved;
  for (const std::string& f : {rgb, gray, alpha}) std::filesystem::remove(f);
}

TEST(ViewerEmbeddedImages, ClassesSizesAndUrls) {
  EXPECT_EQ(InvalidImage()->Width(), 60u);
  EXPECT_EQ(InvalidImage()->Size(), 10800u);
  EXPECT_EQ(InvalidImage()->URL(), "embedded-image:/Invalid");
  for (TRGBAlphaImage* image : {WelcomeImage(), ArrowLeftCircleImage(), ArrowRightCircleImage(),
                                ArrowDownCircleImage(), ArrowUpCircleImage()})
    EXPECT_EQ(image->Size(), 262144u) << image->URL();
  EXPECT_EQ(ArrowUpCircleImage()->URL(), "embedded-image:/Arrow_up_circle");
  // The right arrow points right: its point is lit, the mirrored place is not.
  EXPECT_EQ(static_cast<const uint8_t*>(static_cast<TOstrelImage*>(ArrowRightCircleImage())->PixelPtr(190, 128))[3], 255);
  EXPECT_EQ(static_cast<const uint8_t*>(static_cast<TOstrelImage*>(ArrowRightCircleImage())->PixelPtr(66, 128 + 40))[3], 0);
  FinalizeViewerEmbeddedImages();
}

}  // namespace
