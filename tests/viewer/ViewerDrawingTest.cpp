#include "ViewerDrawing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ViewerEmbeddedImages.h"
#include "ViewerImageState.h"
#include "ViewerMain.h"
#include "base/OstrelInitialization.h"
#include "images/OstrelImages.h"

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

// Under a display: the viewer's window renders, and pixels are read back.
class ViewerPixels : public testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') GTEST_SKIP() << "no DISPLAY";
    InitializeOstrelEngine();
    Window = new TOstrelWindowBase(Application());
    Window->SetWidth(800);
    Window->SetHeight(600);
    AttachViewerCallbacks(Window);
    Window->Open();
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
  static TVector3Byte At(const TRGBImage& s, uint32_t x, uint32_t y) { return *s.PixelPtr(x, y); }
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

TEST_F(ViewerPixels, QuadrantsScrollIndicatorTilingAndAlpha) {
  auto s = Render(Quadrants(100, 100));
  ExpectColor(At(*s, 10, 10), 255, 0, 0, "bottom-left");
  ExpectColor(At(*s, 90, 10), 0, 255, 0, "bottom-right");
  ExpectColor(At(*s, 10, 90), 255, 0, 255, "top-left");
  ExpectColor(At(*s, 90, 90), 255, 255, 255, "top-right");
  ExpectColor(At(*s, 400, 300), 26, 26, 26, "background");
  const std::string artifacts = std::filesystem::temp_directory_path() / "ostrel-viewer-screenshot.png";
  SaveImage(*s, artifacts);

  // Wider than the window: the bottom band holds the yellow line and the grey bar.
  s = Render(Quadrants(1000, 100));
  // The line at y = 10 lies on a pixel edge: it lands in row 9 or 10.
  const TVector3Byte line = At(*s, 400, 9).Data[0] > 128 ? At(*s, 400, 9) : At(*s, 400, 10);
  ExpectColor(line, 255, 255, 0, "yellow line");
  ExpectColor(At(*s, 100, 5), 128, 128, 128, "grey bar");
  ExpectColor(At(*s, 100, 30), 255, 0, 0, "image above the band");

  // Outside on the left: nothing drawn.
  View().MoveX = -150;
  s = Render(Quadrants(100, 100));
  ExpectColor(At(*s, 10, 10), 26, 26, 26, "not drawn");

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

}  // namespace
