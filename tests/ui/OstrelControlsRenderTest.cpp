// Draws a design with every stock control through OpenGL and checks pixels of the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../glutils/OstrelGLTestContext.h"
#include "OstrelControlsTestFont.h"
#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelInternalUIRendering.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {
namespace {

using testing_gl::TGLTestContext;

// Root of the UI tree with a fixed size equal to the 400 x 600 context made in the test, so a
// control's position and the pixel read back for it share one scale. Change both sizes together,
// and the sampled ranges with them.
class TSurface : public TOstrelContainer {
public:
  TSurface() : TOstrelContainer(nullptr) {}
  int32_t Width() const override { return 400; }
  int32_t Height() const override { return 600; }
};

TEST(ControlsRender, StockControlsDesign) {
  auto context = std::make_unique<TGLTestContext>(400, 600);
  // Skipping returns before any global set-up has run, so nothing has to be undone.
  if (!context->Valid()) GTEST_SKIP() << "No OpenGL context: " << context->Failure();
  ApplicationProperties()->_GLContextOpen();
  InitializeOstrelGLImages();
  InstallUIRenderHooks();
  InitializeOstrelComponentSerialize();
  InitializeOstrelUIControls();
  InitializeOstrelControls();
  testing_ui::TFakeFont font;
  SetUIFont(&font);
  {
    TSurface surface;
    // Black differs from the colour expected at the corner, so a design that draws nothing fails
    // there.
    surface.SetBackgroundColor(Vector4(0, 0, 0, 1));
    TOstrelDesign design(nullptr);
    design.SetFullSize(true);
    design.SetURL(std::string(OSTREL_TEST_DATA) + "/ui/stock_controls.ostrel-ui.json");
    // Checked before rendering, so a design that did not load ends the test here and not at some
    // pixel comparison.
    ASSERT_NE(design.DesignRoot(), nullptr);
    surface.Controls().InsertFront(&design);
    surface.EventRender();
    surface.EventRender();  // the second frame has every size settled
    // The background rectangle fills the corner the controls leave free.
    const TVector4Byte corner = context->Pixel(390, 5);
    EXPECT_NEAR(corner.Data[0], 51, 2);
    EXPECT_NEAR(corner.Data[1], 102, 2);
    EXPECT_NEAR(corner.Data[2], 153, 2);
    // The column of controls at the bottom left draws something else than the background;
    // the top half shows only the background.
    int differing = 0, differingAbove = 0;
    for (int y = 400; y < 590; y += 4)
      for (int x = 10; x < 200; x += 4) {
        const TVector4Byte p = context->Pixel(x, y);
        // The three channel differences are summed: 10 off in each gives 30 and still counts as
        // background.
        if (std::abs(p.Data[0] - 51) + std::abs(p.Data[1] - 102) + std::abs(p.Data[2] - 153) > 30) ++differingAbove;
      }
    EXPECT_EQ(differingAbove, 0);
    for (int y = 0; y < 380; y += 4)
      for (int x = 10; x < 200; x += 4) {
        const TVector4Byte p = context->Pixel(x, y);
        if (std::abs(p.Data[0] - 51) + std::abs(p.Data[1] - 102) + std::abs(p.Data[2] - 153) > 30) ++differing;
      }
    // The loops take 95 rows of 48 samples, 4560 in all, so about 11 percent must differ.
    EXPECT_GT(differing, 500);
    if (std::getenv("DUMP")) {
      for (int y = 595; y >= 0; y -= 10) {
        std::string line;
        for (int x = 0; x < 400; x += 5) {
          const TVector4Byte p = context->Pixel(x, y);
          const int v = (p.Data[0] + p.Data[1] + p.Data[2]) / 3;
          // The background averages (51 + 102 + 153) / 3 = 102 and prints as a dot.
          line += v > 200 ? '#' : v > 120 ? '+' : v > 90 ? '.' : v > 40 ? ' ' : '_';
        }
        std::printf("%s\n", line.c_str());
      }
    }
    // The container was given the address of a local, so the design is taken out before the block
    // destroys it.
    surface.Controls().Remove(&design);
  }
  // The font is a local too; the global pointer to it is cleared before it goes out of scope.
  SetUIFont(nullptr);
  FinalizeOstrelComponentSerialize();
  FreeThemes();
  context.reset();
  FinalizeOstrelGLImages();
}

}  // namespace
}  // namespace ostrel
