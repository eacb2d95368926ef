#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../transform/OstrelTransformTestSupport.h"
#include "OstrelRenderTestSupport.h"
#include "glutils/OstrelProjection.h"
#include "scene/OstrelShadowVolumeRenderer.h"

namespace ostrel {
namespace {

using testing_scene::TRenderTest;

// ---------------------------------------------------------------------------------------------
// The caster decisions, without a context

// A camera at the origin looking down -Z: 60 degrees, square, near 1, far at infinity.
TFrustum CameraFrustum() {
  TFrustum frustum;
  frustum.Init(MakePerspectiveMatrixDeg(60, 1, 1, 0), TMatrix4::Identity());
  return frustum;
}

TBox3D BoxAround(const TVector3& center, float half) {
  return TBox3D(center - TVector3(half, half, half), center + TVector3(half, half, half));
}

struct TCasterCase {
  const char* Name;
  TVector4 Light;
  TVector3 Center;
  float Half;
  bool Visible, ZFail, LightCap;
};

TEST(ShadowVolumeCaster, InitCasterChoosesTheMethodByTheNearPlane) {
  const TCasterCase cases[] = {
      // Light behind the camera: its rays cross the near plane towards the view.
      {"in front of the near plane", {0, 0, 5, 1}, {0, 0, -10}, 1, true, false, false},
      {"around the near plane", {0, 0, 5, 1}, {0, 0, -1}, 0.2f, true, true, true},
      {"between the camera and the light", {0, 0, 5, 1}, {0, 0, 2}, 0.25f, true, true, false},
      {"beside the light's pyramid", {0, 0, 5, 1}, {10, 0, 2}, 0.25f, true, false, false},
      // Light far in front: a box behind the camera throws its shadow away from the view.
      {"behind the camera, light in front", {0, 0, -20, 1}, {0, 0, 10}, 1, false, false, false},
      {"between the near plane and a light in front", {0, 0, -20, 1}, {0, 0, -10}, 1, true, true, true},
      {"beyond a light in front", {0, 0, -20, 1}, {0, 0, -30}, 0.1f, true, false, false},
      // Through the light, a large box meets the pyramid's planes on both sides: z-fail, to
      // be safe.
      {"a large box beyond a light in front", {0, 0, -20, 1}, {0, 0, -30}, 1, true, true, true},
      // Directional lights, given by the direction of their rays. Rays along -Z carry the
      // shadow of a box behind the camera into the view; rays along +Z carry it away.
      {"behind the camera, rays into the view", {0, 0, -1, 0}, {0, 0, 2}, 0.25f, true, true, false},
      {"behind the camera, rays towards it", {0, 0, 1, 0}, {0, 0, 2}, 0.25f, false, false, false},
      {"in view, rays towards the camera", {0, 0, 1, 0}, {0, 0, -10}, 1, true, true, true},
  };
  TGLShadowVolumeRenderer renderer;
  for (const TCasterCase& c : cases) {
    SCOPED_TRACE(c.Name);
    renderer.PrepareFrame(CameraFrustum(), c.Light);
    renderer.InitCaster(BoxAround(c.Center, c.Half));
    EXPECT_EQ(renderer.CasterShadowPossiblyVisible, c.Visible);
    EXPECT_EQ(renderer.ZFail, c.ZFail);
    EXPECT_EQ(renderer.ZFailAndLightCap, c.LightCap);
    EXPECT_EQ(renderer.CountCasters, 1u) << "PrepareFrame resets the statistics";
    const uint32_t kind = !c.Visible ? renderer.CountShadowsNotVisible
                          : !c.ZFail ? renderer.CountZPass
                          : !c.LightCap ? renderer.CountZFailNoLightCap
                                        : renderer.CountZFailAndLightCap;
    EXPECT_EQ(kind, 1u);
  }
  // Count off: nothing counted.
  renderer.PrepareFrame(CameraFrustum(), TVector4(0, 0, 5, 1));
  renderer.Count = false;
  renderer.InitCaster(BoxAround(TVector3(0, 0, -10), 1));
  EXPECT_EQ(renderer.CountCasters, 0u);
  EXPECT_EQ(renderer.CountZPass, 0u);
  // An empty box casts nothing.
  renderer.InitCaster(TBox3D::Empty());
  EXPECT_FALSE(renderer.CasterShadowPossiblyVisible);
}

// ---------------------------------------------------------------------------------------------
// Rendered: a point light, a plane behind a caster

// The plane receives; the light at (1, 0, 3) throws the shadow of a caster at the origin to
// about x = -1 on the plane at z = -3 (pixel 22 of 64 seen from (0, 0, 5)).
std::string ShadowWorld(const std::string& caster) {
  return "NavigationInfo { headlight FALSE }\n"
         "PointLight { location 1 0 3 shadowVolumes TRUE shadowVolumesMain TRUE }\n"
         "Shape { appearance Appearance { material Material { diffuseColor 1 1 1 } } geometry " +
         testing_scene::QuadGeometry(6, -3) + " }\n" + caster;
}

const char* const ClosedCube =
    "Shape { appearance Appearance { material Material { diffuseColor 1 0 0 } } geometry Box { size 0.6 0.6 0.6 } }\n";
const char* const OpenQuad =
    "Shape { appearance Appearance { material Material { diffuseColor 1 0 0 } } geometry IndexedFaceSet { "
    "solid FALSE coordIndex [0 1 2 3 -1] coord Coordinate { point [-0.3 -0.3 0, 0.3 -0.3 0, 0.3 0.3 0, -0.3 0.3 0] } "
    "} }\n";

int Brightness(const TVector4Byte& p) { return int(p.Data[0]) + int(p.Data[1]) + int(p.Data[2]); }

class ShadowVolumes : public TRenderTest {};

TEST_F(ShadowVolumes, ClosedCasterDarkensThePlaneOpenCasterDoesNot) {
  TGLShadowVolumeRenderer* renderer = Viewport->ShadowVolumeRenderer();
  ASSERT_NE(renderer, nullptr) << "made when the viewport met the open context";
  ASSERT_TRUE(GLFeatures->EnoughStencilBits);
  const TVector4Byte litReference = [&] {
    Load(ShadowWorld(""));
    Frame();
    return Pixel(22, 32);
  }();
  ASSERT_GT(Brightness(litReference), 60) << "the light reaches the plane";

  Load(ShadowWorld(ClosedCube));
  Frame();
  const TVector4Byte shadowed = Pixel(22, 32), lit = Pixel(50, 32);
  EXPECT_LT(Brightness(shadowed) + 60, Brightness(lit));
  EXPECT_LT(Brightness(shadowed) + 60, Brightness(litReference));
  // The cube itself, lit on the side facing the light.
  EXPECT_GT(int(CenterPixel().Data[0]), 40);
  // The scene, the plane and the cube; the cube is seen the z-pass way, the scene's box and
  // the plane reach beyond the light, where the test answers z-fail to be safe.
  EXPECT_EQ(renderer->CountCasters, 3u);
  EXPECT_EQ(renderer->CountZPass, 1u);
  EXPECT_EQ(renderer->CountZFailAndLightCap, 2u);

  // The fixed-function pipeline's lights go off the same way in the shadowed pass.
  {
    const bool saved = GLFeatures->EnableFixedFunction;
    GLFeatures->EnableFixedFunction = true;
    Frame();
    GLFeatures->EnableFixedFunction = saved;
    EXPECT_LT(Brightness(Pixel(22, 32)) + 60, Brightness(Pixel(50, 32)));
  }

  // Both fallbacks: clamping stencil operations and one face at a time (drawn twice,
  // counted once).
  renderer->MaskWrap = renderer->MaskSeparateStencil = true;
  renderer->InitGLContext();
  EXPECT_FALSE(renderer->WrapAvailable());
  EXPECT_FALSE(renderer->StencilTwoSided());
  Frame();
  EXPECT_TRUE(Near(Pixel(22, 32), shadowed.Data[0], shadowed.Data[1], shadowed.Data[2]));
  EXPECT_TRUE(Near(Pixel(50, 32), lit.Data[0], lit.Data[1], lit.Data[2]));
  EXPECT_EQ(renderer->CountCasters, 3u);
  renderer->MaskWrap = renderer->MaskSeparateStencil = false;
  renderer->InitGLContext();

  // A caster that is not closed gives no shadow (and no error).
  Load(ShadowWorld(OpenQuad));
  Frame();
  EXPECT_TRUE(Near(Pixel(22, 32), litReference.Data[0], litReference.Data[1], litReference.Data[2]));

  // The camera inside the cube's shadow, looking along the light onto the plane: the near
  // plane is in the volume, so the z-fail road draws the same shadow.
  Load(ShadowWorld(ClosedCube));
  const TVector3 along = TVector3(-1, 0, -3).Normalize();
  Viewport->Camera()->SetView(TVector3(1, 0, 3) + TVector3(-1, 0, -3) * 1.2f, along, TVector3(0, 1, 0));
  Frame();
  EXPECT_GE(renderer->CountZFailNoLightCap + renderer->CountZFailAndLightCap, 1u);
  EXPECT_TRUE(Near(CenterPixel(), shadowed.Data[0], shadowed.Data[1], shadowed.Data[2], 6));
  EXPECT_LT(Brightness(CenterPixel()) + 60, Brightness(Pixel(32, 62)));
}

TEST_F(ShadowVolumes, WithoutStencilBitsThePlainPassesRun) {
  Load(ShadowWorld(ClosedCube));
  const bool saved = GLFeatures->EnoughStencilBits;
  GLFeatures->EnoughStencilBits = false;
  std::vector<bool> passes;
  Viewport->OnRender3D = TRender3DEvent::Make(
      [&](TOstrelViewport*, TRenderParams& params) { passes.push_back(params.Transparent); });
  testing_transform::TLogCapture log;
  Frame();
  GLFeatures->EnoughStencilBits = saved;
  EXPECT_EQ(passes, (std::vector<bool>{false, true}));
  EXPECT_TRUE(log.Warnings.empty());
  for (const std::string& line : log.Lines) EXPECT_EQ(line.find("hadow"), std::string::npos) << line;
  EXPECT_EQ(Viewport->ShadowVolumeRenderer()->CountCasters, 0u);
  // The plane where the shadow would be is lit.
  EXPECT_GT(Brightness(Pixel(22, 32)), 60);
}

// Objects of the test data, each a caster, lit by one shadow light over a floor.
TEST_F(ShadowVolumes, SceneOfTestDataObjects) {
  const std::filesystem::path folder = "/work/shared/testdata/x3d/vrml2sourcebook";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no test data";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".wrl") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  if (files.empty()) GTEST_SKIP() << "no VRML files";
  if (files.size() > 4) files.resize(4);
  std::string body = "NavigationInfo { headlight FALSE }\n"
                     "PointLight { location 0 5 5 shadowVolumes TRUE shadowVolumesMain TRUE }\n"
                     "Shape { appearance Appearance { material Material { } } geometry " +
                     testing_scene::QuadGeometry(20, -6) + " }\n";
  for (size_t i = 0; i < files.size(); ++i)
    body += "Transform { translation " + std::to_string(int(i) * 2 - 3) + " 0 -2 children Inline { url \"file://" +
            files[i] + "\" } }\n";
  Load(body);
  Viewport->Camera()->SetView(TVector3(0, 0, 12), TVector3(0, 0, -1), TVector3(0, 1, 0));
  Frame();
  Frame();
  TGLShadowVolumeRenderer* renderer = Viewport->ShadowVolumeRenderer();
  EXPECT_GT(renderer->CountCasters, 1u + files.size());
  EXPECT_EQ(renderer->CountCasters, renderer->CountShadowsNotVisible + renderer->CountZPass +
                                        renderer->CountZFailNoLightCap + renderer->CountZFailAndLightCap);
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
