/*
 * Tests the textures that a scene renders by itself: rendered textures, cube maps, shadow maps and
 * mirrors. The fixture loads textured shapes, draws a frame so that the renderers of the texture
 * nodes are prepared, and looks a renderer up by the node's DEF name to check its size, buffers
 * and GL name. Where a texture has to be rendered, UpdateFrame() comes before Frame(). Warnings
 * are read from a log capture made before the scene is loaded.
 */
#include <epoxy/gl.h>

#include "scene/OstrelGeneratedTextureRenderers.h"

#include <gtest/gtest.h>

#include <string>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "glutils/OstrelGLImages.h"
#include "scene/OstrelRenderer.h"
#include "scene/OstrelShaderPrograms.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;
using testing_scene::QuadGeometry;
using testing_scene::TRenderTest;
using testing_scene::UnlitShape;

TEST(GeneratedTextureSize, TheTextureSizeRule) {
  // Without a context: no maximum, and no non-power-of-two support assumed (so GUI textures
  // too take powers of two).
  struct TCase {
    // Sizes are rounded up to a power of two, 100 to 128 and 60 to 64; 0 and -5 become 1, the
    // smallest texture, and 128 x 64 stays as it is.
    int32_t Width, Height;
    bool GUI;
    int32_t ExpectedWidth, ExpectedHeight;
  } cases[] = {
      {128, 64, false, 128, 64}, {100, 60, false, 128, 64}, {0, -5, false, 1, 1}, {100, 60, true, 128, 64},
      {1, 1, false, 1, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << (c.GUI ? " GUI" : ""));
    int32_t w = c.Width, h = c.Height;
    CorrectGeneratedTextureSize(w, h, c.GUI);
    EXPECT_EQ(w, c.ExpectedWidth);
    EXPECT_EQ(h, c.ExpectedHeight);
  }
}

// A scene of generated textures on quads under the test viewport.
class GeneratedTextures : public TRenderTest {
protected:
  // The texture renderer of the named texture node, after a frame prepared it.
  template <class TRenderer>
  TRenderer* RendererOf(const std::string& name) {
    TX3DNode* node = Scene->RootNode()->TryFindNodeByName(TX3DNode::StaticClass(), name, false);
    EXPECT_NE(node, nullptr) << name;
    // The cast gives null when no renderer is found or when it is of another class, so callers
    // check with ASSERT_NE before using it.
    return dynamic_cast<TRenderer*>(Scene->Renderer()->TextureNodes->FindTexture(node));
  }
  // A textured quad of that texture node text at depth z.
  static std::string TexturedQuad(const std::string& texture, float z = 0) {
    return "Shape { appearance Appearance { texture " + texture + " } geometry " + QuadGeometry(1, z) + " }\n";
  }
  // The GLFeatures values a test masks, restored at its end.
  struct TFeatureMask {
    // The initializers save the values when the mask is made, so it has to exist before a test
    // changes them. The destructor puts them back even when an ASSERT leaves the test early;
    // GLFeatures is shared by the tests.
    int32_t MaxTextureSize = GLFeatures->MaxTextureSize;
    bool FloatTextures = GLFeatures->FloatTextures;
    ~TFeatureMask() {
      GLFeatures->MaxTextureSize = MaxTextureSize;
      GLFeatures->FloatTextures = FloatTextures;
    }
  };
};

TEST_F(GeneratedTextures, RenderedTextureSizeAndTarget) {
  TLogCapture log;
  Load(TexturedQuad("DEF Plain RenderedTexture { dimensions [] update \"NONE\" }") +
       TexturedQuad("DEF Odd RenderedTexture { dimensions [100 60] }") +
       TexturedQuad("DEF Depth RenderedTexture { dimensions [32 32] depthMap TRUE }") +
       TexturedQuad("DEF Map GeneratedShadowMap { size 64 }"));
  Frame();
  auto* plain = RendererOf<TGLRenderedTextureNode>("Plain");
  ASSERT_NE(plain, nullptr);
  // With an empty dimensions field the size falls back to 128 x 128. The texture is created even
  // though update is NONE.
  EXPECT_EQ(plain->Width, 128);
  EXPECT_EQ(plain->Height, 128);
  EXPECT_NE(plain->GLName(), 0u);
  // Colour: a colour texture, depth and stencil in renderbuffers.
  EXPECT_EQ(plain->RenderToTexture->Buffer, TRenderToTextureBuffer::rbColor);
  EXPECT_TRUE(plain->RenderToTexture->Stencil);

  auto* odd = RendererOf<TGLRenderedTextureNode>("Odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->Width, 128);
  EXPECT_EQ(odd->Height, 64);
  EXPECT_EQ(log.WarningCount(Format("VRML/X3D: Rendered texture size 100 x 60 is incorrect (texture size must be a "
                                    "power of two, > 0 and <= GL_MAX_TEXTURE_SIZE = %d), corrected to 128 x 64",
                                    GLFeatures->MaxTextureSize)),
            1);

  // Depth only: no colour buffer, no stencil.
  auto* depth = RendererOf<TGLRenderedTextureNode>("Depth");
  ASSERT_NE(depth, nullptr);
  EXPECT_TRUE(depth->DepthMap);
  EXPECT_EQ(depth->RenderToTexture->Buffer, TRenderToTextureBuffer::rbDepth);
  EXPECT_FALSE(depth->RenderToTexture->Stencil);
  // A shadow map never has a stencil buffer.
  auto* map = RendererOf<TGLGeneratedShadowMap>("Map");
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(map->RenderToTexture->Stencil);
  // Just Odd was corrected: the sizes 128, 32 and 64 of the others are powers of two already.
  EXPECT_EQ(log.WarningCount("incorrect"), 1);
}

TEST_F(GeneratedTextures, SizesCorrectedWithTheirLines) {
  TFeatureMask mask;
  // A small maximum: a size beyond it is corrected to it (not a texture of gigabytes).
  GLFeatures->MaxTextureSize = 256;
  TLogCapture log;
  Load(TexturedQuad("DEF C100 GeneratedCubeMapTexture { size 100 }") +
       TexturedQuad("DEF C0 GeneratedCubeMapTexture { size 0 }") +
       TexturedQuad("DEF S0 GeneratedShadowMap { size 0 }") + TexturedQuad("DEF SN GeneratedShadowMap { size -5 }") +
       TexturedQuad("DEF SB GeneratedShadowMap { size 100000 }") +
       TexturedQuad("DEF S64 GeneratedShadowMap { size 64 }"));
  Frame();
  // The mask does not change the cube map limit, so the expected lines carry the value of the
  // running context.
  const int32_t cubeMax = GLFeatures->MaxCubeMapTextureSize;
  struct TCase {
    const char* Name;
    int32_t Size;
    std::string Line;
  } cases[] = {
      {"C100", 128,
       Format("Cube map texture size 100 is incorrect (cube map texture size must be a power of two, > 0 and <= "
              "GL_MAX_CUBE_MAP_TEXTURE_SIZE_ARB = %d), corrected to 128",
              cubeMax)},
      {"C0", 1,
       Format("Cube map texture size 0 is incorrect (cube map texture size must be a power of two, > 0 and <= "
              "GL_MAX_CUBE_MAP_TEXTURE_SIZE_ARB = %d), corrected to 1",
              cubeMax)},
      {"S0", 1,
       "Shadow map texture size 0 is incorrect (texture size must be a power of two, > 0 and <= GL_MAX_TEXTURE_SIZE "
       "= 256), corrected to 1"},
      // The field keeps sizes non-negative: -5 arrives as 5.
      {"SN", 8,
       "Shadow map texture size 5 is incorrect (texture size must be a power of two, > 0 and <= GL_MAX_TEXTURE_SIZE "
       "= 256), corrected to 8"},
      {"SB", 256,
       "Shadow map texture size 100000 is incorrect (texture size must be a power of two, > 0 and <= "
       "GL_MAX_TEXTURE_SIZE = 256), corrected to 256"},
      {"S64", 64, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t size = -1;
    // The first letter of the name picks the renderer class: C for cube maps, S for shadow maps.
    // The branches stay apart because GLName is a field in one class and a method in the other.
    if (c.Name[0] == 'C') {
      auto* cube = RendererOf<TGLGeneratedCubeMapTextureNode>(c.Name);
      ASSERT_NE(cube, nullptr);
      EXPECT_NE(cube->GLName, 0u);
      size = cube->Size;
    } else {
      auto* map = RendererOf<TGLGeneratedShadowMap>(c.Name);
      ASSERT_NE(map, nullptr);
      EXPECT_NE(map->GLName(), 0u);
      size = map->Size;
    }
    EXPECT_EQ(size, c.Size);
    // An empty Line stands for a size that needs no correction, as for S64; the total of 5 below
    // proves that it gave no warning.
    if (!c.Line.empty()) {
      EXPECT_EQ(log.WarningCount("VRML/X3D: " + c.Line), 1);
    }
  }
  EXPECT_EQ(log.WarningCount("incorrect"), 5);
}

TEST_F(GeneratedTextures, VarianceWithoutFloatTexturesFallsBack) {
  TFeatureMask mask;
  // Set before the first frame, because the renderer picks its kind of buffer when it is prepared
  // there.
  GLFeatures->FloatTextures = false;
  TLogCapture log;
  TOstrelScene& scene = Load(TexturedQuad("DEF Map GeneratedShadowMap { size 64 update \"ALWAYS\" }"));
  scene.RenderOptions()->SetShadowSampling(TShadowSampling::ssVarianceShadowMaps);
  Frame();
  // Without a light the map is not rendered, with a warning.
  Container->UpdateFrame();
  // The update mode is ALWAYS, so the second round finds the light missing again; the warning must
  // still come once.
  Container->UpdateFrame();
  EXPECT_EQ(log.WarningCount("VRML/X3D: GeneratedShadowMap(Map) needs updating, but light = NULL or incorrect"), 1);
  auto* map = RendererOf<TGLGeneratedShadowMap>("Map");
  ASSERT_NE(map, nullptr);
  // Variance shadow maps were asked for but need float textures, so the map falls back to a plain
  // depth buffer, and the log names the reason.
  EXPECT_FALSE(map->VarianceShadowMaps);
  EXPECT_EQ(map->RenderToTexture->Buffer, TRenderToTextureBuffer::rbDepth) << "a depth texture";
  EXPECT_EQ(log.Count("Shadows: Variance Shadow Maps used: False (Reasons: RenderOptions.Shadow sampling = Variance "
                      "Shadow Maps (Experimental), GLSL support = Standard, texture_float support = False)"),
            1);
}

TEST_F(GeneratedTextures, UpdateModesCountTheRenders) {
  // Each texture looks at the red quad from the viewport's camera.
  TOstrelScene& scene = Load(UnlitShape("1 0 0", 0, QuadGeometry(0.5f, -1)) +
                             "Transform { translation 3 0 0 children [\n" +
                             TexturedQuad("DEF Once RenderedTexture { update \"NEXT_FRAME_ONLY\" dimensions [16 16] }") +
                             "] }\nTransform { translation -3 0 0 children [\n" +
                             TexturedQuad("DEF Always RenderedTexture { update \"ALWAYS\" dimensions [16 16] }") +
                             "] }\nTransform { translation 0 3 0 children [\n" +
                             TexturedQuad("DEF Never RenderedTexture { update \"NONE\" dimensions [16 16] }") + "] }\n");
  int renders = 0;
  // Counts one per rendered texture: the transparent pass of the same render is left out, and so
  // is drawing for other targets, such as the screen.
  Viewport->OnRender3D = TRender3DEvent::Make([&](TOstrelViewport*, TRenderParams& params) {
    if (!params.Transparent && params.RenderingCamera->Target == TRenderTarget::rtRenderedTexture) ++renders;
  });
  auto* once = Node<TRenderedTextureNode>("Once");
  auto* always = Node<TRenderedTextureNode>("Always");
  auto* never = Node<TRenderedTextureNode>("Never");
  // The first frame prepares the textures' renderers.
  Frame();
  std::vector<int> perFrame;
  for (int frame = 0; frame < 3; ++frame) {
    // Something in the world changes every frame.
    scene.NotifyVisibleChange({TVisibleChange::vcVisibleNonGeometry});
    renders = 0;
    Container->UpdateFrame();
    Frame();
    perFrame.push_back(renders);
  }
  // The one-time texture and the "ALWAYS" one, then only the latter.
  EXPECT_EQ(perFrame, (std::vector<int>{2, 1, 1}));
  // The field itself is written back after the render, which is why this texture is not rendered
  // in the second and third frames. The value 0 is NONE and 2 is ALWAYS.
  EXPECT_EQ(once->FdUpdate->Value(), 0) << "NEXT_FRAME_ONLY becomes NONE";
  EXPECT_EQ(always->FdUpdate->Value(), 2);
  EXPECT_EQ(never->FdUpdate->Value(), 0);
}

// The light at (2, 0, 4) points along (-1, 0, -2) and meets the plane at (0, 0, 0), passing the
// box at (1, 0, 2) half way. From the camera the box lies to the right of the centre, so it does
// not cover the pixel that is read.
TEST_F(GeneratedTextures, ShadowMapDarkensWhatTheBoxHides) {
  // A spot light right above, a small box between it and a large plane: the plane's centre
  // (behind the box from the light, beside it from the camera) is darker than its side.
  Load("NavigationInfo { headlight FALSE }\n"
       "SpotLight { location 2 0 4 direction -1 0 -2 cutOffAngle 1 beamWidth 1 shadows TRUE }\n"
       "Transform { translation 1 0 2 children Shape { appearance Appearance { material Material { } } "
       "geometry Box { size 0.4 0.4 0.4 } } }\n"
       "Shape { appearance Appearance { material Material { diffuseColor 1 1 1 } } geometry " +
       QuadGeometry(3, 0) + " }\n");
  Container->UpdateFrame();
  Frame();
  // The first round prepares the renderers; the picture is read after a second one, which draws
  // with the rendered shadow map.
  Container->UpdateFrame();
  Frame();
  const TVector4Byte shadowed = CenterPixel(), lit = Pixel(Size / 2 - 15, Size / 2);
  // The margin of 40 levels keeps small differences in shading from passing as a shadow.
  EXPECT_LT(int(shadowed.Data[0]) + 40, int(lit.Data[0]))
      << "shadowed " << int(shadowed.Data[0]) << ", lit " << int(lit.Data[0]);
}

TEST_F(GeneratedTextures, IncompleteFramebufferLeavesTheTextureOutAndTheFrameGoesOn) {
  TLogCapture log;
  Load(TexturedQuad("DEF Broken RenderedTexture { update \"ALWAYS\" dimensions [16 16] }") +
       UnlitShape("0 1 0", 0, QuadGeometry(0.25f, 1)));
  {
    testing_gl::TGLSpy<epoxy_glCheckFramebufferStatus> status;
    // Framebuffer checks fail inside this block, so the target for the texture cannot be built.
    // The real function is back once status goes out of scope.
    status.SetReplace([](GLenum) -> GLenum { return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT; });
    Container->UpdateFrame();
    Frame();
  }
  TakeErrors();
  EXPECT_EQ(log.WarningCount("VRML/X3D: Framebuffer error, generated texture not possible: Framebuffer check failed: "),
            1);
  auto* broken = RendererOf<TGLRenderedTextureNode>("Broken");
  ASSERT_NE(broken, nullptr);
  // The failed renderer can still be found, but with GL name 0 and no render target; later frames
  // have to cope with that.
  EXPECT_EQ(broken->GLName(), 0u);
  EXPECT_EQ(broken->RenderToTexture, nullptr);
  Container->UpdateFrame();
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0)) << "the frame goes on";
}


TEST_F(GeneratedTextures, MirrorNeedsThePlaneOfItsCoordinates) {
  TLogCapture log;
  const std::string mirror = "RenderedTexture { viewpoint ViewpointMirror { } update \"ALWAYS\" dimensions [16 16] }";
  // Three uses of one texture text: a Sphere has no coordinates, the three points on the x axis
  // lie on one line and give no plane, and the quad works.
  Load("Shape { appearance Appearance { texture " + mirror + " } geometry Sphere { radius 0.2 } }\n" +
       "Shape { appearance Appearance { texture " + mirror +
       " } geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 2 0 0] } coordIndex [0 1 2] } }\n" +
       "DEF Mirror Shape { appearance Appearance { texture " + mirror + " } geometry " + QuadGeometry(1, -1) + " }\n");
  Frame();
  Container->UpdateFrame();
  Frame();
  EXPECT_EQ(log.WarningCount("VRML/X3D: ViewpointMirror can only be used on node with coordinates"), 1);
  EXPECT_EQ(log.WarningCount("VRML/X3D: ViewpointMirror plane cannot be determined, the shape does not define a plane"),
            1);
  // The quad's plane z = -1 faces the camera at (0, 0, 5): the camera's foot is on the plane
  // and the window spans the quad.
  TGLShape* quad = nullptr;
  Scene->Shapes()->Traverse(
      [&](TShape* shape) {
        if (shape->Node() == Node<TShapeNode>("Mirror")) quad = static_cast<TGLShape*>(shape);
      },
      false);
  ASSERT_NE(quad, nullptr);
  ASSERT_NE(quad->MirrorPlaneUniforms, nullptr);
  const TMirrorPlaneUniforms& plane = *quad->MirrorPlaneUniforms;
  // The plane is stored as (a, b, c, d) with ax + by + cz + d = 0: for z = -1 that is (0, 0, 1,
  // 1). The camera's foot keeps x = 0 and y = 0 and takes z = -1.
  EXPECT_TRUE(TVector4::Equals(plane.NormalizedPlane, TVector4(0, 0, 1, 1), 1e-5f));
  EXPECT_TRUE(TVector3::Equals(plane.CameraPositionOnPlane, TVector3(0, 0, -1), 1e-5f));
  // The quad runs from -1 to 1 on both axes, so the window is 2 by 2.
  EXPECT_NEAR(plane.FrustumDimensions.Width, 2, 1e-4f);
  EXPECT_NEAR(plane.FrustumDimensions.Height, 2, 1e-4f);
}

}  // namespace
}  // namespace ostrel
