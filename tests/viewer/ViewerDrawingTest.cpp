#include "ViewerDrawing.h"

#include "../images/OstrelS3TCTestFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

#include "OstrelInitialization.h"
#include "ViewerEmbeddedImages.h"
#include "ViewerImageState.h"
#include "ViewerMain.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "glutils/OstrelGLImages.h"
#include "images/OstrelImages.h"
#include "window/OstrelWindowMenu.h"
#include "window/OstrelWindowRecentFiles.h"

// Last: Xlib's macros must not meet the engine's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace ostrel;

namespace {

TViewState ViewAt(float moveX, float moveY, float scale = 1) {
  TViewState v;
  v.MoveX = moveX;
  v.MoveY = moveY;
  v.ScaleX = v.ScaleY = scale;
  return v;
}

TEST(ViewerPlan, ArrowsScrollingAndClip) {
  struct TCase {
    uint32_t W, H;
    TViewState View;
    TEdgeArrow Arrow;
    bool Draw, ScrollX, ScrollY;
    TRectangle Clip;
  };
  const TCase cases[] = {
      {100, 100, ViewAt(0, 0), TEdgeArrow::eaNone, true, false, false, {0, 0, 800, 600}},
      {1000, 100, ViewAt(0, 0), TEdgeArrow::eaNone, true, true, false, {0, 11, 800, 589}},
      {100, 1000, ViewAt(0, 0), TEdgeArrow::eaNone, true, false, true, {11, 0, 789, 600}},
      {1000, 1000, ViewAt(-10, -10), TEdgeArrow::eaNone, true, true, true, {11, 11, 789, 589}},
      {100, 100, ViewAt(-150, 0), TEdgeArrow::eaLeft, false, false, false, {}},
      {100, 100, ViewAt(900, 0), TEdgeArrow::eaRight, false, false, false, {}},
      {100, 100, ViewAt(0, -150), TEdgeArrow::eaDown, false, false, false, {}},
      {100, 100, ViewAt(0, 700), TEdgeArrow::eaUp, false, false, false, {}},
      // Left wins over down when both hold.
      {100, 100, ViewAt(-150, -150), TEdgeArrow::eaLeft, false, false, false, {}},
      // No pixels: nothing at all, and no division by the size.
      {0, 100, ViewAt(0, 0), TEdgeArrow::eaNone, false, false, false, {}},
      {100, 0, ViewAt(0, 0), TEdgeArrow::eaNone, false, false, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " move " << c.View.MoveX << "," << c.View.MoveY);
    const TRenderPlan p = PlanRender(c.W, c.H, 800, 600, c.View);
    EXPECT_EQ(p.Arrow, c.Arrow);
    EXPECT_EQ(p.DrawImage, c.Draw);
    EXPECT_EQ(p.ScrollX, c.ScrollX);
    EXPECT_EQ(p.ScrollY, c.ScrollY);
    if (c.ScrollX || c.ScrollY) {
      EXPECT_EQ(p.Clip.Left, c.Clip.Left);
      EXPECT_EQ(p.Clip.Bottom, c.Clip.Bottom);
      EXPECT_EQ(p.Clip.Width, c.Clip.Width);
      EXPECT_EQ(p.Clip.Height, c.Clip.Height);
    }
  }
  const TRenderPlan wide = PlanRender(1000, 100, 800, 600, ViewAt(-100, 0));
  EXPECT_FLOAT_EQ(wide.XStart, 100);
  EXPECT_FLOAT_EQ(wide.XEnd, 900);
}

TEST(ViewerPlan, TilingIsOneRectangleReducedIntoTheFirstTile) {
  // MoveX 30 with a 64-wide image: the window's left edge shows image column 34.
  const TFloatRectangle r = TilingImageRect(64, 64, 200, 100, ViewAt(30, -70));
  EXPECT_FLOAT_EQ(r.Left, 34);
  EXPECT_FLOAT_EQ(r.Bottom, 6);
  EXPECT_FLOAT_EQ(r.Width, 200);
  EXPECT_FLOAT_EQ(r.Height, 100);
  // A 1x1 image at the smallest zoom: one rectangle of 128000 texels, whatever the tiles.
  const TFloatRectangle tiny = TilingImageRect(1, 1, 1280, 1024, ViewAt(0.5f, 1e9f, 0.01f));
  EXPECT_FLOAT_EQ(tiny.Left, 0.5f);
  EXPECT_NEAR(tiny.Width, 128000, 1);
  EXPECT_TRUE(TilingImageRect(0, 64, 200, 100, ViewAt(0, 0)).IsEmpty());
}

TEST(ViewerZoomPan, KeysWheelAndDrag) {
  TKeysPressed keys;
  TViewState v = ViewAt(0, 0, 2);
  keys.KeyDown(TKey::keyArrowRight, "");
  EXPECT_TRUE(UpdateViewFromKeys(v, keys, 0.5));
  EXPECT_FLOAT_EQ(v.MoveX, -100);  // 200 window pixels at scale 2
  keys.KeyDown(TKey::keyCtrl, "");
  UpdateViewFromKeys(v, keys, 0.5);
  EXPECT_FLOAT_EQ(v.MoveX, -1100);
  keys.Clear();
  EXPECT_FALSE(UpdateViewFromKeys(v, keys, 0.5));

  keys.KeyDown(TKey::keyPlus, "+");
  for (int i = 0; i < 20; ++i) UpdateViewFromKeys(v, keys, 1);
  EXPECT_FLOAT_EQ(v.ScaleX, 300);
  EXPECT_FLOAT_EQ(v.ScaleY, 300);
  keys.Clear();
  keys.KeyDown(TKey::keyMinus, "-");
  for (int i = 0; i < 20; ++i) UpdateViewFromKeys(v, keys, 1);
  EXPECT_FLOAT_EQ(v.ScaleX, 0.01f);
  keys.Clear();

  v = ViewAt(0, 0, 1);
  keys.KeyDown(TKey::keyX, "x");
  UpdateViewFromKeys(v, keys, 1);
  EXPECT_FLOAT_EQ(v.ScaleX, 0.2f);
  EXPECT_FLOAT_EQ(v.ScaleY, 1);
  keys.KeyDown(TKey::keyShift, "");
  UpdateViewFromKeys(v, keys, 1);
  EXPECT_FLOAT_EQ(v.ScaleX, 1);
  EXPECT_FLOAT_EQ(v.MoveX, 0);  // zoom keeps the offset

  // The wheel and dragging act on the program's view.
  TViewState& g = View();
  g = ViewAt(0, 0, 1);
  WindowPress(nullptr, InputMouseWheel(Vector2(5, 5), 1, true));
  EXPECT_FLOAT_EQ(g.ScaleX, 1.1f);
  WindowPress(nullptr, InputMouseWheel(Vector2(5, 5), -1, true));
  EXPECT_NEAR(g.ScaleY, 1, 1e-6);
  g = ViewAt(0, 0, 2);
  TInputMotion drag = InputMotion(Vector2(10, 10), Vector2(30, 4), {TOstrelMouseButton::buttonLeft}, 0);
  WindowMotion(nullptr, drag);
  EXPECT_FLOAT_EQ(g.MoveX, 10);
  EXPECT_FLOAT_EQ(g.MoveY, -3);
  drag.Pressed = {};
  WindowMotion(nullptr, drag);
  EXPECT_FLOAT_EQ(g.MoveX, 10);
  g = TViewState();
}

TVector3Byte At(const TRGBImage& s, uint32_t x, uint32_t y) { return *s.PixelPtr(x, y); }

bool Near(const TVector3Byte& got, uint8_t r, uint8_t g, uint8_t b) {
  return std::abs(got.Data[0] - r) <= 2 && std::abs(got.Data[1] - g) <= 2 && std::abs(got.Data[2] - b) <= 2;
}

// Under a display: the viewer's window renders, and pixels are read back.
class ViewerPixels : public testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') GTEST_SKIP() << "no DISPLAY";
    InitializeOstrelEngine();
    Window = new TOstrelWindowBase(Application());
    Window->SetWidth(800);
    Window->SetHeight(600);
    // Frames only when asked for, so a test sees who asks.
    Window->SetAutoRedisplay(false);
    AttachViewerCallbacks(Window);
    Window->Open();
    CreateArrows(Window);
  }
  void TearDown() override {
    FreeViewedImage();
    View() = TViewState();
    if (OstrelEngineInitialized()) FinalizeOstrelEngine();
  }
  // Shows the image and returns the rendered window.
  std::unique_ptr<TRGBImage> Render(std::unique_ptr<TOstrelImage> image) {
    LoadViewedImageFromMemory(Window, std::move(image), "test");
    Window->DoRender();
    return Window->SaveScreen();
  }
  // Renders, and counts the screen points (the scroll indicators' bands left out) that do
  // not show `image` moved by (-dx, -dy).
  int WrongPixelsShown(const TOstrelImage& image, uint32_t dx, uint32_t dy) {
    Window->DoRender();
    auto screen = Window->SaveScreen();
    int wrong = 0;
    for (uint32_t y = 12; y < 600; y += 13)
      for (uint32_t x = 12; x < 800; x += 11) {
        const auto* want = reinterpret_cast<const uint8_t*>(image.PixelPtr(x + dx, y + dy));
        wrong += !Near(At(*screen, x, y), want[0], want[1], want[2]);
      }
    return wrong;
  }
  TOstrelWindowBase* Window = nullptr;
};

// Red bottom-left, green bottom-right, magenta top-left, white top-right.
std::unique_ptr<TOstrelImage> Quadrants(uint32_t w, uint32_t h) {
  auto image = std::make_unique<TRGBImage>(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool r = x >= w / 2, t = y >= h / 2;
      *image->PixelPtr(x, y) = TVector3Byte(!r || t ? 255 : 0, r ? 255 : 0, t ? 255 : 0);
    }
  return image;
}

void ExpectColor(const TVector3Byte& got, uint8_t r, uint8_t g, uint8_t b, const char* what) {
  EXPECT_NEAR(got.Data[0], r, 2) << what;
  EXPECT_NEAR(got.Data[1], g, 2) << what;
  EXPECT_NEAR(got.Data[2], b, 2) << what;
}

// Pixels of the 800 x 600 window that differ from `picture` drawn yellow at the window's
// centre over the background: where the picture and its neighbours are opaque the window
// must be yellow, where they are all transparent the background shows (anti-aliased edges
// are skipped).
int ArrowMismatches(const TRGBImage& screen, const TRGBAlphaImage& picture) {
  const uint32_t left = (800 - picture.Width()) / 2, bottom = (600 - picture.Height()) / 2;
  auto alpha = [&](uint32_t x, uint32_t y) { return picture.PixelPtr(x, y)->Data[3]; };
  int mismatches = 0;
  for (uint32_t y = 1; y + 1 < picture.Height(); y += 3)
    for (uint32_t x = 1; x + 1 < picture.Width(); x += 3) {
      int opaque = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) opaque += alpha(x + dx, y + dy) == 255;
      if (opaque != 0 && opaque != 9) continue;
      const TVector3Byte got = *screen.PixelPtr(left + x, bottom + y);
      if (opaque == 9 ? !Near(got, 255, 255, 0) : !Near(got, 26, 26, 26)) ++mismatches;
    }
  return mismatches;
}

// The first frame of an opaque image compiles the one program it draws with; another kind of
// drawing builds its own program when it first comes (the pixels are the same either way).
TEST_F(ViewerPixels, FirstFrameBuildsOnlyTheProgramItDraws) {
  DrawableImagesReleaseSharedResources();
  EXPECT_EQ(DrawableImageProgramsBuilt(), 0u);
  auto s = Render(Quadrants(100, 100));
  ExpectColor(At(*s, 10, 10), 255, 0, 0, "bottom-left");
  ExpectColor(At(*s, 90, 90), 255, 255, 255, "top-right");
  EXPECT_EQ(DrawableImageProgramsBuilt(), 1u);
  // Wider than the window: the clipped variant comes with the scroll indicator.
  s = Render(Quadrants(1000, 100));
  ExpectColor(At(*s, 400, 50), 255, 0, 255, "top-left half, clipped");
  EXPECT_LE(DrawableImageProgramsBuilt(), 2u);
}

TEST_F(ViewerPixels, QuadrantsScrollIndicatorTilingAndAlpha) {
  auto s = Render(Quadrants(100, 100));
  ExpectColor(At(*s, 10, 10), 255, 0, 0, "bottom-left");
  ExpectColor(At(*s, 90, 10), 0, 255, 0, "bottom-right");
  ExpectColor(At(*s, 10, 90), 255, 0, 255, "top-left");
  ExpectColor(At(*s, 90, 90), 255, 255, 255, "top-right");
  ExpectColor(At(*s, 400, 300), 26, 26, 26, "background");

  // Wider than the window: the bottom band holds the yellow line and the grey bar.
  s = Render(Quadrants(1000, 100));
  // The line at y = 10 lies on a pixel edge: it lands in row 9 or 10.
  const TVector3Byte line = At(*s, 400, 9).Data[0] > 128 ? At(*s, 400, 9) : At(*s, 400, 10);
  ExpectColor(line, 255, 255, 0, "yellow line");
  ExpectColor(At(*s, 100, 5), 128, 128, 128, "grey bar");
  ExpectColor(At(*s, 100, 30), 255, 0, 0, "image above the band");
  ExpectColor(At(*s, 700, 5), 26, 26, 26, "hidden part of the width");
  // Taller than the window: the same in the left band.
  s = Render(Quadrants(100, 1000));
  const TVector3Byte column = At(*s, 9, 300).Data[0] > 128 ? At(*s, 9, 300) : At(*s, 10, 300);
  ExpectColor(column, 255, 255, 0, "yellow column");
  ExpectColor(At(*s, 5, 100), 128, 128, 128, "vertical grey bar");
  ExpectColor(At(*s, 5, 500), 26, 26, 26, "hidden part of the height");
  ExpectColor(At(*s, 30, 100), 255, 0, 0, "image right of the band");

  // Wholly outside on one side: the image is not drawn and only that side's arrow shows,
  // yellow at the window centre (the arrow controls appear from the next frame on).
  const struct {
    float MoveX, MoveY;
    TEdgeArrow Arrow;
    TRGBAlphaImage* Picture;
  } outside[] = {
      {-150, 0, TEdgeArrow::eaLeft, ArrowLeftCircleImage()},
      {900, 0, TEdgeArrow::eaRight, ArrowRightCircleImage()},
      {0, -150, TEdgeArrow::eaDown, ArrowDownCircleImage()},
      {0, 700, TEdgeArrow::eaUp, ArrowUpCircleImage()},
  };
  for (const auto& c : outside) {
    SCOPED_TRACE(testing::Message() << "move " << c.MoveX << "," << c.MoveY);
    View().MoveX = c.MoveX;
    View().MoveY = c.MoveY;
    Render(Quadrants(100, 100));
    EXPECT_TRUE(Window->Invalidated()) << "the shown arrow asks for a frame";
    s = Render(Quadrants(100, 100));
    EXPECT_EQ(ShownEdgeArrow(), c.Arrow);
    ExpectColor(At(*s, 10, 10), 26, 26, 26, "image not drawn");
    EXPECT_EQ(ArrowMismatches(*s, *c.Picture), 0);
    // A steady view asks for no further frame.
    Window->DoRender();
    EXPECT_FALSE(Window->Invalidated());
  }
  View().MoveY = 0;

  // Tiling covers the window with the same picture.
  View().MoveX = 0;
  View().TilingMode = true;
  s = Render(Quadrants(64, 64));
  ExpectColor(At(*s, 10, 10), 255, 0, 0, "first tile");
  ExpectColor(At(*s, 650, 522), 255, 0, 0, "bottom-left part of a far tile");
  ExpectColor(At(*s, 690, 522), 0, 255, 0, "bottom-right part of a far tile");
  ExpectColor(At(*s, 799, 599), 255, 0, 0, "the last tile");
  View().TilingMode = false;

  // A transparent RGBA pixel: blended away with alpha, its colour shows without.
  auto rgba = std::make_unique<TRGBAlphaImage>(4, 4);
  rgba->Clear(TVector4Byte(0, 0, 255, 0));
  s = Render(std::move(rgba));
  ExpectColor(At(*s, 1, 1), 26, 26, 26, "blended");
  View().UseImageAlpha = false;
  rgba = std::make_unique<TRGBAlphaImage>(4, 4);
  rgba->Clear(TVector4Byte(0, 0, 255, 0));
  s = Render(std::move(rgba));
  ExpectColor(At(*s, 1, 1), 0, 0, 255, "opaque");

  // The Invalid picture is drawn; the caption names the error.
  ShowInvalidImage(Window, "missing.png");
  EXPECT_EQ(Window->Caption().substr(0, 8), "<error: ");
}

// S3TC files whose height is not a multiple of 4 (a plain DXT1 and DXT3 texture, a DXT5 cube
// map, whose first side is shown) are drawn upright: the file's top row at the top.
TEST_F(ViewerPixels, S3TCFilesOfAnyHeightDrawUpright) {
  const std::string dir = std::filesystem::temp_directory_path() / ("viewer-s3tc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    const char* FourCC;
    uint32_t Width, Height;
    bool Cube;
  } cases[] = {{"DXT1", 5, 5, false}, {"DXT3", 63, 27, false}, {"DXT5", 27, 27, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.FourCC << " " << c.Width << " x " << c.Height);
    const std::string path = dir + "/" + c.FourCC + ".dds";
    std::ofstream(path, std::ios::binary) << testing_images::S3TCBandsDds(c.FourCC, c.Width, c.Height, c.Cube);
    LoadViewedImage(Window, path);
    ASSERT_TRUE(ViewedImage().ImageValid);
    Window->DoRender();
    auto screen = Window->SaveScreen();
    int wrong = 0;
    for (uint32_t y = 0; y < c.Height; ++y)
      for (uint32_t x = 0; x < c.Width; ++x) {
        const uint8_t* want = testing_images::BandColorsRGB[testing_images::BandOf(c.Height - 1 - y, 0)];
        wrong += !Near(At(*screen, x, y), want[0], want[1], want[2]);
      }
    EXPECT_EQ(wrong, 0);
  }
  std::filesystem::remove_all(dir);
}

// An image of `imageClass` whose bytes all differ from their neighbours.
std::unique_ptr<TOstrelImage> Noise(const TClassInfo& imageClass, uint32_t w, uint32_t h) {
  std::unique_ptr<TOstrelImage> image(static_cast<TOstrelImage*>(imageClass.Create(nullptr)));
  image->SetSize(w, h, 1);
  auto* bytes = static_cast<uint8_t*>(image->RawPixels());
  for (size_t i = 0; i < image->Size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
  return image;
}

bool SamePixels(const TOstrelImage& a, const TOstrelImage& b) {
  return &a.ClassInfo() == &b.ClassInfo() && a.Width() == b.Width() && a.Height() == b.Height() &&
         std::memcmp(a.RawPixels(), b.RawPixels(), a.Size()) == 0;
}

// Once shown, an image's pixels live only in its texture; whoever needs them (edits, Save)
// reads them back exactly, for every class the viewer shows and rows of any length, also
// after an edit and after the OpenGL context was replaced (as full screen does).
TEST_F(ViewerPixels, ShownPixelsLiveInTheTextureAndComeBackExactly) {
  const struct {
    const TClassInfo& Class;
    uint32_t W, H;
  } cases[] = {{TRGBImage::StaticClass(), 5, 3},
               {TRGBAlphaImage::StaticClass(), 7, 5},
               {TGrayscaleImage::StaticClass(), 9, 4},
               {TGrayscaleAlphaImage::StaticClass(), 3, 3}};
  const TViewedImageState& s = ViewedImage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Class.Name);
    std::unique_ptr<TOstrelImage> original = Noise(c.Class, c.W, c.H);
    original->SetURL("noise.png");
    LoadViewedImageFromMemory(Window, original->MakeCopy(), "noise");
    EXPECT_EQ(s.Image, nullptr) << "the decoded image is let go after the upload";
    EXPECT_EQ(s.ImageClass, &c.Class);
    EXPECT_EQ(s.ImageWidth, c.W);
    EXPECT_EQ(s.ImageHeight, c.H);
    TOstrelImage* back = ViewedImagePixels();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(SamePixels(*back, *original));
    EXPECT_EQ(back->URL(), "noise.png");

    // An edit of the pixels read back is uploaded, then they go again.
    back->FlipVertical();
    original->FlipVertical();
    ImageChanged();
    EXPECT_EQ(s.Image, nullptr);
    ASSERT_NE(ViewedImagePixels(), nullptr);
    EXPECT_TRUE(SamePixels(*ViewedImagePixels(), *original));
    ReleaseViewedImagePixels();
    EXPECT_EQ(s.Image, nullptr);
  }

  // A new context (the window closed and opened again) gets the same pixels.
  std::unique_ptr<TOstrelImage> original = Noise(TRGBImage::StaticClass(), 64, 32);
  LoadViewedImageFromMemory(Window, original->MakeCopy(), "reopened");
  Window->Close(false);
  Window->Open();
  Window->DoRender();
  EXPECT_EQ(s.Image, nullptr);
  ASSERT_NE(ViewedImagePixels(), nullptr);
  EXPECT_TRUE(SamePixels(*ViewedImagePixels(), *original));
  auto screen = Window->SaveScreen();
  for (uint32_t y = 0; y < 32; y += 7)
    for (uint32_t x = 0; x < 64; x += 9) {
      const auto* want = reinterpret_cast<const uint8_t*>(original->PixelPtr(x, y));
      ExpectColor(At(*screen, x, y), want[0], want[1], want[2], "after the new context");
    }
}

// A large image of which the window shows a small part: that part is uploaded and drawn
// first, the whole image follows from the next update step (after that frame), and both
// frames show the same pixels. A view that shows most of the image uploads it whole.
TEST_F(ViewerPixels, LargeImageShowsItsVisiblePartFirstThenTheWhole) {
  const uint32_t w = 2000, h = 1600;
  std::unique_ptr<TOstrelImage> original = Noise(TRGBImage::StaticClass(), w, h);
  const TViewedImageState& s = ViewedImage();
  const TRectangle whole = Rectangle(0, 0, w, h);
  View().MoveX = -300;
  View().MoveY = -200;
  LoadViewedImageFromMemory(Window, original->MakeCopy(), "big");
  EXPECT_NE(s.DrawablePart, whole);
  EXPECT_LE(s.DrawableImage->Width(), 800u + 4);
  EXPECT_LE(s.DrawableImage->Height(), 600u + 4);
  // Not before the part was drawn.
  ApplicationProperties()->_Update();
  EXPECT_NE(s.DrawablePart, whole);
  // Nor while a caller holds the image's pixels (an edit's progress runs update steps).
  TOstrelImage* const held = ViewedImagePixels();
  Window->DoRender();
  ApplicationProperties()->_Update();
  EXPECT_NE(s.DrawablePart, whole);
  EXPECT_EQ(s.Image, held);
  ReleaseViewedImagePixels();

  EXPECT_EQ(WrongPixelsShown(*original, 300, 200), 0) << "the part";
  ApplicationProperties()->_Update();
  EXPECT_EQ(s.DrawablePart, whole);
  EXPECT_EQ(s.DrawableImage->Width(), w);
  EXPECT_EQ(s.Image, nullptr);
  EXPECT_EQ(WrongPixelsShown(*original, 300, 200), 0) << "the whole image";

  View().MoveX = View().MoveY = 0;
  View().ScaleX = View().ScaleY = 0.25f;
  LoadViewedImageFromMemory(Window, original->MakeCopy(), "big");
  EXPECT_EQ(s.DrawablePart, whole);
}

// The first image from a large JPEG file: the part that the window shows is decoded on its
// own beside the whole image and drawn first, with the whole decode's pixels; the whole
// image follows from the next update step, or at once when its pixels are asked for, and a
// next image drops the decode still running.
TEST_F(ViewerPixels, FirstJpegFrameDecodesOnlyTheVisiblePart) {
  const uint32_t w = 2000, h = 1600;
  const std::string url = testing::TempDir() + "/first-frame.jpg";
  SaveImage(*Noise(TRGBImage::StaticClass(), w, h), url);
  const std::unique_ptr<TOstrelImage> decoded = LoadImage(url, ImageClasses<TRGBImage>());
  const TViewedImageState& s = ViewedImage();
  const TRectangle whole = Rectangle(0, 0, w, h);
  // The top rows (the first in the file): the part's decode ends long before the whole's.
  View().MoveX = -300;
  View().MoveY = -1000;
  // When the whole decode has ended before the part is taken (a busy machine may hold the
  // part's thread back), the whole image rightly shows at once: the start is tried again.
  const auto showPart = [&] {
    for (int attempt = 0; attempt < 5; ++attempt) {
      PreloadViewedImage(url);
      PreloadViewedImagePart(*Window, url);
      LoadViewedImage(Window, url);
      if (!s.Image) break;
      EXPECT_TRUE(SamePixels(*s.Image, *decoded)) << "the whole image at once";
    }
    ASSERT_EQ(s.Image, nullptr);
    ASSERT_NE(s.DrawablePart, whole);
    EXPECT_LE(s.DrawableImage->Width(), 800u + 4);
    EXPECT_LE(s.DrawableImage->Height(), 600u + 4);
    EXPECT_EQ(s.ImageWidth, w);
    EXPECT_EQ(s.ImageHeight, h);
    EXPECT_EQ(s.ImageClass, &TRGBImage::StaticClass());
    EXPECT_TRUE(s.ImageValid);
  };
  showPart();
  EXPECT_EQ(WrongPixelsShown(*decoded, 300, 1000), 0) << "the part";
  ApplicationProperties()->_Update();
  EXPECT_EQ(s.DrawablePart, whole);
  EXPECT_EQ(s.DrawableImage->Width(), w);
  EXPECT_EQ(WrongPixelsShown(*decoded, 300, 1000), 0) << "the whole image";

  // An edit or Save asks for the pixels before the next update step: the whole image.
  showPart();
  TOstrelImage* pixels = ViewedImagePixels();
  ASSERT_NE(pixels, nullptr);
  EXPECT_TRUE(SamePixels(*pixels, *decoded));
  ReleaseViewedImagePixels();
  EXPECT_EQ(s.DrawablePart, whole);

  // The next image while the whole decode still runs.
  showPart();
  LoadViewedImageFromMemory(Window, Noise(TRGBImage::StaticClass(), 64, 32), "next");
  EXPECT_EQ(s.ImageWidth, 64u);
  EXPECT_EQ(s.DrawablePart, Rectangle(0, 0, 64, 32));
  std::filesystem::remove(url);
}

// Menu changes inside MenuUpdateBegin / MenuUpdateEnd reach the native menu once, at the
// outermost end; the recent-files list changes its entries so.
TEST_F(ViewerPixels, MenuChangesInsideAnUpdateBracketRebuildOnce) {
  TOstrelWindowBase window(Application());
  window.SetWidth(200);
  window.SetHeight(150);
  auto* menu = new TMenu("Main menu");
  auto* file = new TMenu("_File");
  auto* exit = new TMenuItem("_Exit", 140);
  file->Append(exit);
  menu->Append(file);
  window.SetMainMenu(menu);
  TWindowRecentFiles recent(nullptr);
  recent.SetNextMenuItem(exit);
  window.Open();
  window.MenuUpdateBegin();
  window.MenuUpdateBegin();
  auto* added = new TMenuItem("_Added", 141);
  file->Append(added);
  window.MenuUpdateEnd();
  EXPECT_EQ(added->Handle, nullptr);
  window.MenuUpdateEnd();
  EXPECT_NE(added->Handle, nullptr);
  // Outside a bracket at once; the recent files' new entries are built.
  recent.Add("file:///tmp/one.png");
  recent.Add("file:///tmp/two.png");
  ASSERT_EQ(file->Count(), 5);
  EXPECT_NE(file->Entries(1)->Handle, nullptr);
  EXPECT_EQ(static_cast<TMenuItem*>(file->Entries(1))->Caption, "_1. two.png");
  recent.SetNextMenuItem(nullptr);
  window.Close(false);
}

// Counts the textures loaded to the GPU while it lives (every upload is logged).
class TUploadCounter {
public:
  TUploadCounter() {
    static TMemoryStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    LogTextureLoading = true;
    ApplicationProperties()->OnLog.Add(MakeMethod(this, &TUploadCounter::Logged));
  }
  ~TUploadCounter() {
    ApplicationProperties()->OnLog.Remove(MakeMethod(this, &TUploadCounter::Logged));
    LogTextureLoading = false;
  }
  int Count = 0;

private:
  void Logged(const std::string& text) {
    if (text.find("Loaded to GPU texture") != std::string::npos) ++Count;
  }
};

TEST_F(ViewerPixels, SteadyRedrawsNeverUpload) {
  TUploadCounter uploads;
  LoadViewedImageFromMemory(Window, Quadrants(300, 200), "steady");
  EXPECT_EQ(uploads.Count, 1);
  // Moving, zooming, scrolling, tiling and alpha changes only draw.
  const struct {
    float MoveX, Scale;
    bool Tiling, Alpha;
  } frames[] = {{0, 1, false, true}, {-50, 4, false, true}, {-400, 1, false, true},
                {30, 0.5f, true, true}, {0, 1, false, false}, {0, 1, false, true}};
  for (const auto& f : frames) {
    View().MoveX = f.MoveX;
    View().ScaleX = View().ScaleY = f.Scale;
    View().TilingMode = f.Tiling;
    View().UseImageAlpha = f.Alpha;
    Window->DoRender();
  }
  EXPECT_EQ(uploads.Count, 1);
  // An edit in place (of the pixels read back) is uploaded once.
  ViewedImagePixels()->FlipVertical();
  ImageChanged();
  Window->DoRender();
  EXPECT_EQ(uploads.Count, 2);
}

// The running program, captured from the screen: its whole toplevel window (the menu bar
// above the drawing area) is saved as "viewer-screenshot.png" in the build folder.
class ViewerScreenshot : public testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') GTEST_SKIP() << "no DISPLAY";
    InitializeOstrelEngine();
    Display = XOpenDisplay(nullptr);
    ASSERT_NE(Display, nullptr);
    Dir = std::filesystem::temp_directory_path() / ("viewer-shot-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir / "config");
  }
  void TearDown() override {
    if (Child > 0) {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
    if (Display) XCloseDisplay(Display);
    std::filesystem::remove_all(Dir);
    if (OstrelEngineInitialized()) FinalizeOstrelEngine();
  }
  // Starts the viewer with `args`, its configuration in a folder of its own.
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + (Dir / "config").string());
    std::vector<std::string> argv{OSTREL_VIEWER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    for (auto& s : env) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&Child, a[0], nullptr, nullptr, a.data(), e.data()), 0);
  }
  // The child's mapped toplevel window (0 while there is none).
  Window FindToplevel() {
    const Atom pidAtom = XInternAtom(Display, "_NET_WM_PID", False);
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (!XQueryTree(Display, DefaultRootWindow(Display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(Display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success && data && items == 1 &&
          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == Child) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(Display, children[i], &attributes) && attributes.map_state == IsViewable)
          found = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }
  // What the screen shows of the window, bottom row first (rows outside the screen black).
  std::unique_ptr<TRGBImage> Capture(::Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(Display, window, &a)) return nullptr;
    int x, y;
    ::Window ignored;
    XTranslateCoordinates(Display, window, DefaultRootWindow(Display), 0, 0, &x, &y, &ignored);
    const int sw = DisplayWidth(Display, DefaultScreen(Display)), sh = DisplayHeight(Display, DefaultScreen(Display));
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + a.width, sw), bottom = std::min(y + a.height, sh);
    if (right <= left || bottom <= top) return nullptr;
    XImage* shot = XGetImage(Display, DefaultRootWindow(Display), left, top, right - left, bottom - top, AllPlanes,
                             ZPixmap);
    if (!shot) return nullptr;
    auto image = std::make_unique<TRGBImage>(a.width, a.height);
    image->Clear(TVector4Byte(0, 0, 0, 255));
    for (int row = top; row < bottom; ++row)
      for (int col = left; col < right; ++col) {
        const unsigned long p = XGetPixel(shot, col - left, row - top);
        *image->PixelPtr(col - x, a.height - 1 - (row - y)) =
            TVector3Byte((p & shot->red_mask) >> 16, (p & shot->green_mask) >> 8, p & shot->blue_mask);
      }
    XDestroyImage(shot);
    return image;
  }
  // Asks the window to close, as the window manager's close button does.
  void Close(::Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(Display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(Display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(Display, window, False, NoEventMask, &e);
    XFlush(Display);
  }
  // The child's exit code once it ended within `seconds`, else -1.
  int WaitExit(double seconds) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
         std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (waitpid(Child, &status, WNOHANG) == Child) {
        Child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  ::Display* Display = nullptr;
  std::filesystem::path Dir;
  pid_t Child = 0;
};

// The number of colours in the left part of the band above an 800 x 600 drawing area (0
// without a band): one for a plain band, many with captions.
size_t MenuBarColours(const TRGBImage& shot) {
  std::set<uint32_t> colours;
  for (uint32_t y = 600; y < shot.Height(); ++y)
    for (uint32_t x = 0; x < std::min(300u, shot.Width()); ++x) {
      const TVector3Byte p = At(shot, x, y);
      colours.insert(p.Data[0] << 16 | p.Data[1] << 8 | p.Data[2]);
    }
  return colours.size();
}

TEST_F(ViewerScreenshot, MenuBarAndImage) {
  const std::string png = (Dir / "quadrants.png").string();
  SaveImage(*Quadrants(200, 150), png);
  Start({"--geometry", "800x600", png});
  // Wait for the window, then for its first frame (the image's bottom-left quadrant) and its
  // menu bar. Other tests may open windows on the same display: this one is raised above
  // them before each look.
  std::unique_ptr<TRGBImage> shot;
  ::Window window = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    if (!window) window = FindToplevel();
    if (!window) continue;
    XRaiseWindow(Display, window);
    XSync(Display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shot = Capture(window);
    if (shot && Near(At(*shot, 20, 20), 255, 0, 0) && MenuBarColours(*shot) > 4) break;
  }
  ASSERT_NE(window, 0u) << "the viewer opened no window";
  ASSERT_NE(shot, nullptr);
  // The build folder (three levels above the program) keeps the picture.
  const std::filesystem::path artifact =
      std::filesystem::path(OSTREL_VIEWER_EXE).parent_path().parent_path().parent_path() / "viewer-screenshot.png";
  SaveImage(*shot, artifact.string());
  std::cout << "screenshot: " << artifact.string() << " (" << shot->Width() << " x " << shot->Height() << ")\n";

  // The drawing area, 800 x 600 at the bottom, shows the image from its bottom-left corner.
  EXPECT_EQ(shot->Width(), 800u);
  ExpectColor(At(*shot, 20, 20), 255, 0, 0, "bottom-left quadrant");
  ExpectColor(At(*shot, 180, 20), 0, 255, 0, "bottom-right quadrant");
  ExpectColor(At(*shot, 20, 130), 255, 0, 255, "top-left quadrant");
  ExpectColor(At(*shot, 180, 130), 255, 255, 255, "top-right quadrant");
  ExpectColor(At(*shot, 500, 300), 26, 26, 26, "background");
  // Above it, the menu bar: a band of its own with the menus' captions on it.
  EXPECT_GE(shot->Height(), 615u) << "no menu bar above the drawing area";
  EXPECT_GT(MenuBarColours(*shot), 4u) << "the menu bar shows no captions";

  Close(window);
  EXPECT_EQ(WaitExit(30), 0) << "the viewer did not end normally after its window closed";
}

}  // namespace
