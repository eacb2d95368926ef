// The default user-interface font drawn on screen through OpenGL.
#include <gtest/gtest.h>
#include <epoxy/gl.h>

#include <memory>
#include <string>

#include "../glutils/OstrelGLTestContext.h"
#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelEmbeddedTextureFonts.h"
#include "ui/OstrelFonts.h"

using namespace ostrel;
using ostrel::testing_gl::TGLTestContext;

TEST(OstrelFontsScreen, DefaultUIFontPrintsHelloOnScreen) {
  auto context = std::make_unique<TGLTestContext>(96, 48);
  OSTREL_REQUIRE_GL(*context);
  ApplicationProperties()->_GLContextOpen();
  InitializeOstrelGLImages();
  TRenderContext render;
  RenderContext = &render;
  render.SetViewport(Rectangle(0, 0, 96, 48));
  render.SetProjectionMatrix(OrthoProjection(FloatRectangle(0, 0, 96, 48), -1, 1));
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  TOstrelAbstractFont* font = UIFont();
  ASSERT_NE(font, nullptr);
  font->Print(20, 20, TOstrelColor{1, 1, 1, 1}, "Hello");
  glFinish();

  // The pen at (20, 20) puts the glyph boxes at columns H 21..33, e 36..46, l 48..50,
  // l 54..56, o 60..70 and the capitals and "l" on rows 21..35 (rows counted upwards).
  const std::vector<uint8_t> pixels = context->ReadPixels();
  auto ink = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * 96 + x) * 4] > 40; };
  const std::pair<int, int> boxes[] = {{21, 33}, {36, 46}, {48, 50}, {54, 56}, {60, 70}};
  for (auto [a, b] : boxes) {
    int inked = 0;
    for (int y = 21; y <= 35; ++y)
      for (int x = a; x <= b; ++x) inked += ink(x, y);
    EXPECT_GT(inked, (b - a + 1) * 2) << "glyph box " << a << ".." << b;
  }
  // The gaps between the glyphs stay dark.
  for (int x = 21; x <= 70; ++x) {
    bool inBox = false;
    for (auto [a, b] : boxes) inBox = inBox || (x >= a && x <= b);
    if (inBox) continue;
    for (int y = 0; y < 48; ++y) EXPECT_FALSE(ink(x, y)) << "gap pixel (" << x << ", " << y << ")";
  }
  // Nothing more than a pixel of filtering outside the boxes' hull.
  int outside = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 96; ++x)
      if (ink(x, y) && (x < 20 || x > 71 || y < 20 || y > 36)) ++outside;
  EXPECT_EQ(outside, 0);

  FinalizeOstrelControls();  // frees the default font's textures while the context lives
  FinalizeOstrelEmbeddedTextureFonts();
  RenderContext = nullptr;
  context.reset();
  FinalizeOstrelGLImages();
}
