/*
 * Checks the built-in theme pictures, the theme objects that refer to them and the pixels they
 * draw. Pictures are created on first request and shared, while a theme keeps its own borders and
 * colours around them, so several themes can point at one picture. The plain tests compare
 * pointers, sizes and creation counts and set up no graphics context. The drawing tests add an
 * OpenGL context, draw with a theme and read pixels back.
 */
#include "ui/OstrelTheme.h"

#include <gtest/gtest.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../glutils/OstrelGLTestContext.h"
#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelThemeImages.h"

using namespace ostrel;
using ostrel::testing_gl::TGLTestContext;

namespace {

// Starts every test from no themes and no embedded pictures.
class ThemeFixture : public ::testing::Test {
protected:
  // Themes are freed before the pictures because they refer to shared pictures they do not own;
  // the other order would leave a theme pointing at freed ones.
  void SetUp() override {
    FreeThemes();
    FreeThemeImages();
  }
  void TearDown() override {
    FreeThemes();
    FreeThemeImages();
  }
};

}  // namespace

using ThemeImages = ThemeFixture;

TEST_F(ThemeImages, LazyAndShared) {
  EXPECT_EQ(ThemeImagesCreatedCount(), 0);
  TRGBAlphaImage* panel = Panel();
  EXPECT_EQ(ThemeImagesCreatedCount(), 1);
  EXPECT_EQ(Panel(), panel);
  EXPECT_EQ(panel->URL(), "embedded-image:/Panel");
  EXPECT_EQ(panel->Width(), 4u);
  EXPECT_EQ(panel->Height(), 256u);
  EXPECT_EQ(panel->Depth(), 1u);
  EXPECT_EQ(Edit()->URL(), "embedded-image:/Edit");
  EXPECT_EQ(Edit()->Width() * Edit()->Height() * Edit()->PixelSize(), 75u);
  // Width times height times bytes per pixel gives the size of the raw data: 237 x 50 x 2 = 23700.
  EXPECT_EQ(Loading()->Width() * Loading()->Height() * Loading()->PixelSize(), 23700u);
  EXPECT_EQ(PanelSeparator()->PixelSize(), 1u);
  FreeThemeImages();
  EXPECT_EQ(ThemeImagesCreatedCount(), 0);
  FreeThemeImages();  // nothing left: still fine
}

using Themes = ThemeFixture;

TEST_F(Themes, HoldersCornersAndSharing) {
  TOstrelTheme theme(nullptr);
  // A theme asks for every picture except the two of the light dialogs.
  EXPECT_EQ(ThemeImagesCreatedCount(), 29);
  const TBorder& slider = theme.ImagePersistent(TThemeImage::tiSlider).ProtectedSides();
  EXPECT_EQ(slider.TotalLeft(), 7);
  EXPECT_EQ(slider.TotalRight(), 7);
  EXPECT_EQ(slider.TotalTop(), 4);
  EXPECT_EQ(slider.TotalBottom(), 4);
  EXPECT_EQ(theme.ImagePersistent(TThemeImage::tiScrollbarSlider).ProtectedSides().AllSides(), 3);
  EXPECT_FALSE(theme.ImagePersistent(TThemeImage::tiLoading).ProtectedSides().Exists());
  EXPECT_EQ(theme.ImagePersistent(TThemeImage::tiSwitchControl).Image(),
            theme.ImagePersistent(TThemeImage::tiProgressBar).Image());
  EXPECT_EQ(theme.ImagePersistent(TThemeImage::tiGroup).Image(), FrameWhiteBlack());
  EXPECT_FALSE(theme.ImagePersistent(TThemeImage::tiWindow).OwnsImage());
  EXPECT_EQ(theme.ImagePersistent(TThemeImage::tiLoading).Width(), 237u);
  EXPECT_EQ(theme.LoadingUIReferenceWidth, 1600);
  EXPECT_TRUE(TOstrelColor::PerfectlyEquals(theme.DisabledTextColor, TOstrelColor{0.33f, 0.33f, 0.33f, 1}));
}

TEST_F(Themes, DialogsLightLeavesFallbackDarkAndPicturesSurvive) {
  // Theme() and FallbackTheme() are separate objects. Switching the first to light dialogs
  // replaces its window and label pictures and its message colour, and must leave the second as it
  // was.
  Theme()->DialogsLight();
  EXPECT_EQ(Theme()->ImagePersistent(TThemeImage::tiWindow).Image(), WindowGray());
  EXPECT_EQ(Theme()->ImagePersistent(TThemeImage::tiLabel).Image(), FrameYellowBlack());
  EXPECT_EQ(Theme()->ImagePersistent(TThemeImage::tiWindow).ProtectedSides().AllSides(), 2);
  EXPECT_TRUE(TOstrelColor::PerfectlyEquals(Theme()->MessageTextColor, TOstrelColor{0, 0, 0, 1}));
  EXPECT_EQ(FallbackTheme()->ImagePersistent(TThemeImage::tiWindow).Image(), WindowDark());
  EXPECT_TRUE(TOstrelColor::PerfectlyEquals(FallbackTheme()->MessageTextColor, TOstrelColor{1, 1, 1, 1}));
  // A freed theme leaves the shared pictures alone.
  auto* other = new TOstrelTheme(nullptr);
  delete other;
  EXPECT_EQ(FallbackTheme()->ImagePersistent(TThemeImage::tiWindow).Image()->URL(),
            "embedded-image:/WindowDark");
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

class ThemeDrawing : public ThemeFixture {
protected:
  void SetUp() override {
    ThemeFixture::SetUp();
    Context = std::make_unique<TGLTestContext>(300, 100);
    // GTEST_SKIP returns from SetUp at this point, but GoogleTest still runs TearDown, so the
    // teardown has to cope with a context that did not become valid and with setup steps that did
    // not run.
    if (!Context->Valid()) GTEST_SKIP() << "No OpenGL context: " << Context->Failure();
    ApplicationProperties()->_GLContextOpen();
    InitializeOstrelGLImages();
    RenderContext = &Render;
    Render.SetViewport(Rectangle(0, 0, 300, 100));
    // Viewport and projection cover the same 300 x 100 area, so one unit is one pixel and the
    // rectangles passed to Draw can be compared directly with the coordinates given to Near.
    Render.SetProjectionMatrix(OrthoProjection(FloatRectangle(0, 0, 300, 100), -1, 1));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    FreeThemes();  // drawable images release their textures while the context lives
    // The global points at a member of this fixture, so it must be cleared before the fixture is
    // destroyed.
    RenderContext = nullptr;
    Context.reset();
    FinalizeOstrelGLImages();
    ThemeFixture::TearDown();
  }
  ::testing::AssertionResult Near(int x, int y, int r, int g, int b, int tolerance = 3) {
    const TVector4Byte p = Context->Pixel(x, y);
    if (std::abs(p.Data[0] - r) <= tolerance && std::abs(p.Data[1] - g) <= tolerance &&
        std::abs(p.Data[2] - b) <= tolerance)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p.Data[0])
                                         << " " << int(p.Data[1]) << " " << int(p.Data[2]);
  }
  std::unique_ptr<TGLTestContext> Context;
  TRenderContext Render;
};

}  // namespace

TEST_F(ThemeDrawing, NinePartWindowWithScaledCorners) {
  // WindowDark: 2-pixel frame of grey 153 around grey 26; corners scaled by 2 give 4 pixels.
  Theme()->Draw(FloatRectangle(8, 8, 48, 48), TThemeImage::tiWindow, 2);
  // The window covers 8 to 56 on both axes. With 4-pixel corners the frame ends at 12, so x = 10
  // is still frame and x = 14 is inside; unscaled, the frame would already end at 10.
  EXPECT_TRUE(Near(2, 2, 0, 0, 0));
  EXPECT_TRUE(Near(9, 32, 153, 153, 153));
  EXPECT_TRUE(Near(10, 32, 153, 153, 153));  // border only when the corners scale
  EXPECT_TRUE(Near(32, 54, 153, 153, 153));
  EXPECT_TRUE(Near(14, 32, 26, 26, 26));
  EXPECT_TRUE(Near(32, 32, 26, 26, 26));
  EXPECT_EQ(Theme()->ImagePersistent(TThemeImage::tiWindow).ScaleCorners, 2);

  // The light dialogs of Theme against the untouched fallback, drawn side by side.
  Theme()->DialogsLight();
  Theme()->DrawColored(Rectangle(100, 8, 48, 48), TThemeImage::tiWindow, 1, TOstrelColor{1, 1, 1, 1});
  FallbackTheme()->Draw(FloatRectangle(200, 8, 48, 48), TThemeImage::tiWindow, 1);
  EXPECT_TRUE(Near(124, 32, 204, 204, 204));
  EXPECT_TRUE(Near(224, 32, 26, 26, 26));
}

TEST_F(ThemeDrawing, LoadingPicture) {
  TOstrelTheme& theme = *Theme();
  theme.LoadingBackgroundColor = TOstrelColor{1, 0, 0, 1};
  theme.LoadingColor = TOstrelColor{0, 1, 0, 1};
  // Without scaling a picture pixel covers one screen pixel, which the coordinates below depend
  // on.
  theme.LoadingUIScaling = TUIScalingMode::usNone;
  RenderThemeLoadingBackground(Rectangle(0, 0, 300, 100), 96);
  // 237 x 50 centred in 300 x 100: left edge at 31.5, bottom at 25; its frame is white.
  EXPECT_TRUE(Near(5, 5, 255, 0, 0));
  // The white frame is multiplied by LoadingColor and so turns pure green; x = 32 lies just inside
  // the left edge at 31.5.
  EXPECT_TRUE(Near(32, 50, 0, 255, 0));
  EXPECT_TRUE(Near(150, 26, 0, 255, 0));
  // Still inside the picture, whose top is at 25 + 50 = 75, but past its frame, so the background
  // colour shows through.
  EXPECT_TRUE(Near(150, 72, 255, 0, 0));
}
