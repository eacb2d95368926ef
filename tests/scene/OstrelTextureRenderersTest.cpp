#include <epoxy/gl.h>

#include "scene/OstrelTextureRenderers.h"

#include <gtest/gtest.h>

#include <string>

#include "../files/OstrelFilesTestSupport.h"
#include "../glutils/OstrelGLTestContext.h"
#include "OstrelRenderTestSupport.h"
#include "files/OstrelFilesModules.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesModules.h"
#include "scene/OstrelRendererContextCache.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;
using testing_scene::QuadGeometry;
using testing_scene::TRenderTest;
using testing_scene::WithEachPipeline;
using Min = TMinificationFilter;
using Mag = TMagnificationFilter;
using AutoMin = TAutoMinificationFilter;
using AutoMag = TAutoMagnificationFilter;

// ---------------------------------------------------------------------------------------------
// Filters

TEST(TextureRenderers, FiltersFromThePropertiesAndTheOptions) {
  struct TCase {
    AutoMin OptionMin;
    AutoMag OptionMag;
    // Null: no TextureProperties node.
    const char *Minification, *Magnification;
    float Anisotropy;
    Min WantMin;
    Mag WantMag;
    float WantAnisotropy;
  };
  const TCase cases[] = {
      {AutoMin::minDefault, AutoMag::magDefault, nullptr, nullptr, 8, Min::minLinearMipmapLinear, Mag::magLinear, 1},
      {AutoMin::minFastest, AutoMag::magFastest, nullptr, nullptr, 8, Min::minNearest, Mag::magNearest, 1},
      {AutoMin::minNicest, AutoMag::magNicest, nullptr, nullptr, 8, Min::minLinearMipmapLinear, Mag::magLinear, 1},
      {AutoMin::minNearestMipmapLinear, AutoMag::magNearest, nullptr, nullptr, 8, Min::minNearestMipmapLinear,
       Mag::magNearest, 1},
      // The node's defaults fall back to the options, resolved themselves.
      {AutoMin::minFastest, AutoMag::magFastest, "DEFAULT", "DEFAULT", 4, Min::minNearest, Mag::magNearest, 4},
      {AutoMin::minLinear, AutoMag::magNearest, "NICEST", "NICEST", 2, Min::minLinearMipmapLinear, Mag::magLinear, 2},
      {AutoMin::minNicest, AutoMag::magNicest, "FASTEST", "FASTEST", 1, Min::minNearest, Mag::magNearest, 1},
      {AutoMin::minDefault, AutoMag::magDefault, "AVG_PIXEL_NEAREST_MIPMAP", "NEAREST_PIXEL", 16,
       Min::minLinearMipmapNearest, Mag::magNearest, 16},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Minification ? c.Minification : "(none)") + " " + std::to_string(int(c.OptionMin)));
    TOstrelRenderOptions options(nullptr);
    options.SetMinificationFilter(c.OptionMin);
    options.SetMagnificationFilter(c.OptionMag);
    NodeOwner<TTexturePropertiesNode> properties = TX3DNode::Create<TTexturePropertiesNode>();
    if (c.Minification) {
      properties->FdMinificationFilter->SetValue(c.Minification);
      properties->FdMagnificationFilter->SetValue(c.Magnification);
      properties->FdAnisotropicDegree->SetValue(c.Anisotropy);
    }
    const TTextureProperties result = TexturePropertiesOf(c.Minification ? properties.get() : nullptr, options);
    EXPECT_EQ(result.Filter.Minification, c.WantMin);
    EXPECT_EQ(result.Filter.Magnification, c.WantMag);
    EXPECT_EQ(result.Anisotropy, c.WantAnisotropy);
    EXPECT_FALSE(result.GUITexture);
  }
  const TTextureWrap2D wrap = TextureWrapOf(true, false);
  EXPECT_EQ(wrap.Data[0], uint32_t{GL_REPEAT});
  EXPECT_EQ(wrap.Data[1], uint32_t{GL_CLAMP_TO_EDGE});
  const TTextureWrap3D wrap3 = TextureWrapOf(false, true, false);
  EXPECT_EQ(wrap3.Data[1], uint32_t{GL_REPEAT});
  EXPECT_EQ(wrap3.Data[2], uint32_t{GL_CLAMP_TO_EDGE});
}

// ---------------------------------------------------------------------------------------------
// Under OpenGL

class TextureRenderersGL : public TRenderTest {
protected:
  // Image files: the MIME types of their names and the codecs.
  void SetUp() override {
    FileModules = JoinModuleSteps({FilesModuleSteps(), ImagesModuleSteps()});
    InitializeModuleSteps(FileModules);
    TRenderTest::SetUp();
  }
  void TearDown() override {
    TRenderTest::TearDown();
    FinalizeModuleSteps(FileModules);
  }
  std::vector<TModuleSteps> FileModules;

  // A textured quad filling the middle half of the view (16 .. 48 in both directions), unlit
  // white so that the texture shows as it is.
  static std::string TexturedQuad(const std::string& texture, const std::string& def = "") {
    return (def.empty() ? "" : "DEF " + def + " ") +
           "Shape { appearance Appearance { material UnlitMaterial { emissiveColor 1 1 1 } texture " + texture +
           " } geometry " + QuadGeometry(1.0f, 0) + " }\n";
  }
  // Nearest filters, so that each texel shows crisply.
  static std::string Nearest() {
    return "textureProperties TextureProperties { minificationFilter \"NEAREST_PIXEL\" "
           "magnificationFilter \"NEAREST_PIXEL\" }";
  }
  void PrepareAndFrame() {
    Scene->PrepareResources({}, false, nullptr);
    Frame();
  }
};

TEST_F(TextureRenderersGL, ImagesShowTheirQuadrants) {
  files_tests::TTempDir dir;
  // Row 0 is the bottom: red, green at the bottom; blue, white at the top.
  TRGBImage image(2, 2);
  const uint8_t pixels[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (uint32_t i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) image.PixelPtr(i % 2, i / 2)->Data[c] = pixels[i][c];
  SaveImage(image, dir.Name + "quadrants.png");
  const std::string sources[] = {
      "ImageTexture { url \"file://" + dir.Name + "quadrants.png\" " + Nearest() + " }",
      // The first pixel of a PixelTexture is its bottom-left one.
      "PixelTexture { image 2 2 3 0xFF0000 0x00FF00 0x0000FF 0xFFFFFF " + Nearest() + " }",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    WithEachPipeline([&](bool) {
      TLogCapture log;
      Load(TexturedQuad(source));
      PrepareAndFrame();
      EXPECT_TRUE(Near(Pixel(24, 24), 255, 0, 0));
      EXPECT_TRUE(Near(Pixel(40, 24), 0, 255, 0));
      EXPECT_TRUE(Near(Pixel(24, 40), 0, 0, 255));
      EXPECT_TRUE(Near(Pixel(40, 40), 255, 255, 255));
      EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0];
      EXPECT_TRUE(TakeErrors().empty());
    });
  }
}

TEST_F(TextureRenderersGL, TexturesOfOneUrlAreSharedUnlessTheirOptionsDiffer) {
  files_tests::TTempDir dir;
  TRGBImage image(1, 1);
  SaveImage(image, dir.Name + "one.png");
  const std::string url = "url \"file://" + dir.Name + "one.png\"";
  Load("Transform { translation -1 0 0 children " + TexturedQuad("ImageTexture { " + url + " }", "A") + " }" +
       "Transform { translation 1 0 0 children " + TexturedQuad("ImageTexture { " + url + " }", "B") + " }" +
       TexturedQuad("ImageTexture { " + url + " textureProperties TextureProperties { anisotropicDegree 4 } }", "C"));
  PrepareAndFrame();
  const TGLTextureNodes& nodes = *Scene->Renderer()->TextureNodes;
  ASSERT_EQ(nodes.Count(), 3);
  auto name = [&](const char* shape) {
    auto* texture = static_cast<TShapeNode*>(Scene->RootNode()->TryFindNodeByName(TShapeNode::StaticClass(), shape,
                                                                                 false))
                        ->GetAppearance()
                        ->GetTexture();
    return static_cast<TGLImageTextureNode*>(nodes.FindTexture(texture))->GLName();
  };
  EXPECT_NE(name("A"), 0u);
  EXPECT_EQ(name("A"), name("B"));
  EXPECT_NE(name("A"), name("C"));
  ASSERT_EQ(GLContextCache->TextureImageCaches().size(), 2u);
  // Preparing a node again makes no second renderer.
  EXPECT_EQ(Scene->Renderer()->TextureNodes->Prepare(nullptr, nodes.Items(0)->Node, Scene->Renderer()), nullptr);
  EXPECT_EQ(nodes.Count(), 3);
  Scene->GLContextClose();
  EXPECT_EQ(nodes.Count(), 0);
  EXPECT_TRUE(GLContextCache->TextureImageCaches().empty());
}

TEST_F(TextureRenderersGL, MultiTextureModesCombine) {
  struct TCase {
    const char* Modes;
    int R, G, B;
  };
  // Texture 1 (0.5, 0.25, 1) then texture 2 (0.5, 0.5, 0): modulated, added.
  const TCase cases[] = {
      {"\"MODULATE\" \"MODULATE\"", 64, 32, 0},
      {"\"MODULATE\" \"ADD\"", 255, 191, 255},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Modes);
    WithEachPipeline([&](bool) {
      TLogCapture log;
      Load(TexturedQuad("MultiTexture { mode [" + std::string(c.Modes) +
                        "] texture [ PixelTexture { image 1 1 3 0x8040FF } PixelTexture { image 1 1 3 0x808000 } "
                        "MultiTexture { } ] }"));
      PrepareAndFrame();
      EXPECT_TRUE(Near(CenterPixel(), c.R, c.G, c.B, 4));
      EXPECT_GE(log.WarningCount("Child of MultiTexture node cannot be another MultiTexture node"), 1);
      // Nothing else: the parser's note about the nested node, the renderer's reports.
      for (const std::string& w : log.Warnings)
        EXPECT_TRUE(w.find("MultiTexture") != std::string::npos) << w;
      EXPECT_TRUE(TakeErrors().empty());
    });
  }
}

TEST_F(TextureRenderersGL, BadTexturesLeaveTheirUnitOff) {
  // A volume whose sizes OpenGL refuses: the warning, no texture, the shape drawn untextured.
  TLogCapture log;
  Load(TexturedQuad("PixelTexture3D { image [3 3 1 1  0 0 0 0 0 0 0 0 0] }", "Volume"));
  PrepareAndFrame();
  EXPECT_EQ(log.WarningCount("Cannot load texture to OpenGL: Image is not properly sized for a 3D texture"), 1);
  auto* texture = static_cast<TShapeNode*>(Scene->RootNode()->TryFindNodeByName(TShapeNode::StaticClass(), "Volume",
                                                                                false))
                      ->GetAppearance()
                      ->GetTexture();
  const TGLTextureNodes& nodes = *Scene->Renderer()->TextureNodes;
  ASSERT_NE(nodes.FindTexture(texture), nullptr);
  EXPECT_FALSE(nodes.Bind(texture, 0));
  EXPECT_TRUE(Near(CenterPixel(), 255, 255, 255));
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
