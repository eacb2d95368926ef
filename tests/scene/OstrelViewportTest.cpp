#include <epoxy/gl.h>

#include "scene/OstrelViewport.h"

#include <gtest/gtest.h>

#include <vector>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {
namespace {

using testing_scene::ClassicX3D;
using testing_scene::QuadGeometry;
using testing_scene::TRenderTest;
using testing_scene::UnlitShape;

// A container of a given size without OpenGL (GLInitialized as set).
class TSizedContainer : public TOstrelContainer {
public:
  TSizedContainer(int32_t width, int32_t height) : TOstrelContainer(nullptr), W(width), H(height) {}
  int32_t W, H;
  bool GL = true;
  int32_t Width() const override { return W; }
  int32_t Height() const override { return H; }
  bool GLInitialized() const override { return GL; }
};

// The projection of a viewport filling a container of the given size, without OpenGL.
class ViewportProjection : public ::testing::Test {
protected:
  void Place(int32_t width, int32_t height) {
    Container = std::make_unique<TSizedContainer>(width, height);
    Viewport = std::make_unique<TOstrelViewport>(nullptr);
    Viewport->SetFullSize(true);
    Container->InsertFront(Viewport.get());
  }
  void TearDown() override {
    Viewport.reset();
    Container.reset();
  }
  scene_tests::TSceneModules Modules;
  std::unique_ptr<TSizedContainer> Container;
  std::unique_ptr<TOstrelViewport> Viewport;
};

TEST_F(ViewportProjection, NearAndFarFromTheWorldAndTheCamera) {
  Place(200, 100);
  struct TCase {
    const char* Title;
    TProjectionType Type;
    bool ShadowVolumes;
    float DefaultVisibilityLimit, CameraNear, CameraFar;
    float Near, Far, FarFinite;
  };
  const TCase cases[] = {
      // An empty world counts as size 1: near 0.005 x 0.6, far 20.
      {"empty world", TProjectionType::ptPerspective, true, 0, 0, 0, 0.003f, 0, 20},
      {"no shadow volumes", TProjectionType::ptPerspective, false, 0, 0, 0, 0.003f, 20, 20},
      {"visibility limit", TProjectionType::ptPerspective, false, 7, 0, 0, 0.003f, 7, 7},
      {"camera planes", TProjectionType::ptPerspective, true, 7, 0.5f, 40, 0.5f, 0, 40},
      // An orthographic camera keeps its far plane and its own near value.
      {"orthographic", TProjectionType::ptOrthographic, true, 0, 0, 0, 0, 20, 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    Viewport->Camera()->SetProjectionType(c.Type);
    Viewport->ShadowVolumes = c.ShadowVolumes;
    Viewport->DefaultVisibilityLimit = c.DefaultVisibilityLimit;
    Viewport->Camera()->SetProjectionNear(c.CameraNear);
    Viewport->Camera()->SetProjectionFar(c.CameraFar);
    const TProjection p = Viewport->CalculateProjection();
    EXPECT_FLOAT_EQ(p.ProjectionNear, c.Near);
    EXPECT_FLOAT_EQ(p.ProjectionFar, c.Far);
    EXPECT_FLOAT_EQ(p.ProjectionFarFinite, c.FarFinite);
    EXPECT_FLOAT_EQ(Viewport->Camera()->EffectiveProjectionNear(), c.Near);
  }
}

TEST_F(ViewportProjection, OrthographicDimensions) {
  Place(200, 100);
  TOstrelOrthographic& ortho = *Viewport->Camera()->Orthographic();
  Viewport->Camera()->SetProjectionType(TProjectionType::ptOrthographic);
  struct TCase {
    float Width, Height, OriginX, OriginY, Scale;
    TFloatRectangle Dimensions;
  };
  const TCase cases[] = {
      {0, 0, 0, 0, 1, {0, 0, 200, 100}},
      {0, 10, 0, 0, 1, {0, 0, 20, 10}},
      {0, 10, 0.5f, 0.5f, 1, {-10, -5, 20, 10}},
      {40, 0, 1, 0, 1, {-40, 0, 40, 20}},
      {0, 10, 0.5f, 0.5f, 2, {-20, -10, 40, 20}},
      // Both given: widened to the viewport's aspect (unless stretched).
      {10, 10, 0, 0, 1, {0, 0, 20, 10}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height);
    ortho.SetWidth(c.Width);
    ortho.SetHeight(c.Height);
    ortho.SetOrigin(TVector2(c.OriginX, c.OriginY));
    ortho.SetScale(c.Scale);
    const TFloatRectangle d = Viewport->CalculateProjection().Dimensions;
    EXPECT_FLOAT_EQ(d.Left, c.Dimensions.Left);
    EXPECT_FLOAT_EQ(d.Bottom, c.Dimensions.Bottom);
    EXPECT_FLOAT_EQ(d.Width, c.Dimensions.Width);
    EXPECT_FLOAT_EQ(d.Height, c.Dimensions.Height);
    EXPECT_FLOAT_EQ(ortho.EffectiveWidth(), c.Dimensions.Width);
  }
  ortho.SetStretch(true);
  const TFloatRectangle stretched = Viewport->CalculateProjection().Dimensions;
  EXPECT_FLOAT_EQ(stretched.Width, 10);
  EXPECT_FLOAT_EQ(stretched.Height, 10);
}

TEST_F(ViewportProjection, NoSizeYetRaisesBeforeRendering) {
  Place(64, 64);
  Container->GL = false;
  try {
    Viewport->ApplyProjection();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "TOstrelViewport did not receive \"Resize\" event yet, cannnot apply projection. This usually means you "
              "try to call \"Render\" method with a container that does not yet have an open context.");
  }
  // A viewport outside any container has no size either.
  TOstrelViewport alone(nullptr);
  EXPECT_THROW(alone.ApplyProjection(), Exception);
}

TEST_F(ViewportProjection, BaseLightsOfMainAndOtherScenes) {
  TManagerRenderParams params;
  TOstrelScene mainScene(nullptr), other(nullptr), excluded(nullptr);
  excluded.SetExcludeFromGlobalLights(true);
  params.MainScene = &mainScene;
  EXPECT_EQ(params.BaseLights(&mainScene), &params.BaseLightsHeadlightOnly);
  EXPECT_EQ(params.BaseLights(&other), &params.BaseLightsWithGlobal);
  EXPECT_EQ(params.BaseLights(&excluded), &params.BaseLightsHeadlightOnly);
  params.MainScene = nullptr;
  EXPECT_EQ(params.BaseLights(&excluded), &params.BaseLightsHeadlightOnly);
  EXPECT_EQ(params.BaseLights(&mainScene), &params.BaseLightsWithGlobal);
}

// ---------------------------------------------------------------------------------------------
// Pixels

// A red unlit cube of size 2 (as an IndexedFaceSet) at the origin.
const char* const RedBox =
    "Shape { appearance Appearance { material UnlitMaterial { emissiveColor 1 0 0 } }\n"
    "  geometry IndexedFaceSet { coord Coordinate { point [-1 -1 -1, 1 -1 -1, 1 1 -1, -1 1 -1,\n"
    "    -1 -1 1, 1 -1 1, 1 1 1, -1 1 1] }\n"
    "    coordIndex [0 3 2 1 -1, 4 5 6 7 -1, 0 1 5 4 -1, 2 3 7 6 -1, 1 2 6 5 -1, 0 4 7 3 -1] } }\n";

class ViewportRender : public TRenderTest {};

TEST_F(ViewportRender, UnlitBoxOverTheBackground) {
  Load(RedBox);
  testing_scene::WithEachPipeline([&](bool) {
    Viewport->Transparent = false;
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
    EXPECT_TRUE(Near(Pixel(1, 1), 0, 0, 51));
    EXPECT_TRUE(Near(Pixel(Size - 2, Size - 2), 0, 0, 51));

    // Transparent: the colour in the target stays; depth is still cleared (the box draws
    // over a target whose depth was 0).
    ClearTarget(TVector4(0, 1, 0, 1), 0);
    Viewport->Transparent = true;
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
    EXPECT_TRUE(Near(Pixel(1, 1), 0, 255, 0));
    // Without depth clearing the box stays behind the old depth.
    ClearTarget(TVector4(0, 1, 0, 1), 0);
    Viewport->ClearDepth = false;
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
    Viewport->ClearDepth = true;
  });
}

TEST_F(ViewportRender, Render3DOncePerPass) {
  Load(RedBox);
  std::vector<bool> passes;
  Viewport->OnRender3D = TRender3DEvent::Make([&](TOstrelViewport* viewport, TRenderParams& params) {
    EXPECT_EQ(viewport, Viewport.get());
    EXPECT_NE(params.Frustum, nullptr);
    passes.push_back(params.Transparent);
  });
  Frame();
  EXPECT_EQ(passes, (std::vector<bool>{false, true}));
  Frame();
  EXPECT_EQ(passes.size(), 4u);
  // The statistics count the opaque pass.
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesRendered, 1u);
  EXPECT_EQ(Viewport->RenderParams().Statistics.ScenesRendered, 1u);
}

TEST_F(ViewportRender, ShadowMapRendersDrawDepthOnly) {
  TOstrelScene& scene = Load(RedBox);
  // Near 1 and far 9: the box's front face (4 away) at depth 0.84375.
  Viewport->ShadowVolumes = false;
  Viewport->Camera()->SetProjectionNear(1);
  Viewport->Camera()->SetProjectionFar(9);
  Frame();
  for (const TRenderTarget target : {TRenderTarget::rtShadowMap, TRenderTarget::rtVarianceShadowMap}) {
    SCOPED_TRACE(static_cast<int>(target));
    TRenderingCamera camera;
    camera.Assign(*RenderingCamera);
    camera.Target = target;
    // As a generated texture renders: its projection first, then the world from its camera.
    Viewport->ApplyProjection();
    Viewport->RenderFromView(camera);
    const TVector4Byte centre = CenterPixel(), corner = Pixel(1, 1);
    if (target == TRenderTarget::rtShadowMap) {
      EXPECT_TRUE(Near(centre, 255, 255, 255));
      EXPECT_TRUE(Near(corner, 0, 0, 51));
    } else {
      // (depth, depth squared, 0) over the variance clear colour (1, 1, 0).
      EXPECT_NEAR(centre.Data[0], 0.84375 * 255, 2);
      EXPECT_NEAR(centre.Data[1], 0.84375 * 0.84375 * 255, 2);
      EXPECT_EQ(centre.Data[2], 0);
      EXPECT_TRUE(Near(corner, 255, 255, 0));
    }
    // The scene's own settings are back.
    EXPECT_EQ(scene.RenderOptions()->Mode, 0);
    EXPECT_EQ(scene.RenderOptions()->CustomShader, nullptr);
  }
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
}

TEST_F(ViewportRender, HeadlightFromTheWorld) {
  Load(RedBox);
  TLightInstancesList lights;
  Viewport->InitializeLights(lights);
  ASSERT_EQ(lights.Count(), 1) << "the main scene's headlight is on without a NavigationInfo";
  const TLightInstance& light = lights.Items(0);
  EXPECT_TRUE(light.InWorldSpace);
  EXPECT_TRUE(TVector3::PerfectlyEquals(light.WorldLocation, TVector3(0, 0, 5)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(light.WorldDirection, TVector3(0, 0, -1)));
  auto* directional = dynamic_cast<TDirectionalLightNode*>(light.Node);
  ASSERT_NE(directional, nullptr);
  EXPECT_TRUE(TVector3::PerfectlyEquals(directional->FdDirection->Value(), TVector3(0, 0, -1)));

  Viewport->Items()->UseHeadlight = TUseHeadlight::hlOff;
  lights.Clear();
  Viewport->InitializeLights(lights);
  EXPECT_EQ(lights.Count(), 0);
  Viewport->Items()->UseHeadlight = TUseHeadlight::hlOn;
  Viewport->Items()->SetMainScene(nullptr);
  Viewport->InitializeLights(lights);
  EXPECT_EQ(lights.Count(), 1);
}

}  // namespace
}  // namespace ostrel
