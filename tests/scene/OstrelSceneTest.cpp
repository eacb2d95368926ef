#include <epoxy/gl.h>

#include "scene/OstrelScene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"

namespace ostrel {
namespace {

using testing_scene::ClassicX3D;
using testing_scene::QuadGeometry;
using testing_scene::TRenderTest;
using testing_scene::UnlitShape;

TEST(SceneBlendingSort, NavigationInfoOverridesTheOptions) {
  scene_tests::TSceneModules modules;
  struct TCase {
    const char* NavigationInfo;
    TBlendingSort Options;
    TBlendingSort Effective;
  };
  const TCase cases[] = {
      {"", TBlendingSort::bs3D, TBlendingSort::bs3D},
      {"", TBlendingSort::bs2D, TBlendingSort::bs2D},
      {"NavigationInfo { }", TBlendingSort::bsNone, TBlendingSort::bsNone},
      {"NavigationInfo { blendingSort \"DEFAULT\" }", TBlendingSort::bs2D, TBlendingSort::bs2D},
      {"NavigationInfo { blendingSort \"NONE\" }", TBlendingSort::bs3D, TBlendingSort::bsNone},
      {"NavigationInfo { blendingSort \"2D\" }", TBlendingSort::bs3D, TBlendingSort::bs2D},
      {"NavigationInfo { blendingSort \"3D\" }", TBlendingSort::bsNone, TBlendingSort::bs3D},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.NavigationInfo);
    TOstrelScene scene(nullptr);
    scene.Load(ClassicX3D(c.NavigationInfo).release(), true);
    scene.RenderOptions()->SetBlendingSort(c.Options);
    EXPECT_EQ(scene.EffectiveBlendingSort(), c.Effective);
  }
}

TEST(SceneBlendingSort, RenderOptionsAreASubComponent) {
  scene_tests::TSceneModules modules;
  TOstrelScene scene(nullptr);
  ASSERT_NE(scene.RenderOptions(), nullptr);
  EXPECT_EQ(scene.RenderOptions()->Name(), "RenderOptions");
  EXPECT_TRUE(scene.RenderOptions()->ComponentStyle().Contains(TComponentStyleFlag::csSubComponent));
  EXPECT_NE(dynamic_cast<TOstrelScene::TSceneRenderOptions*>(scene.RenderOptions()), nullptr);
}

// Two half-transparent quads over the centre: a red one in front (z 0, first in the file)
// and a blue one behind (z -1).
std::string TwoQuads(bool solid) {
  return UnlitShape("1 0 0", 0.5f, QuadGeometry(1, 0, solid)) + UnlitShape("0 0 1", 0.5f, QuadGeometry(1, -1, solid));
}

class SceneBlending : public TRenderTest {};

TEST_F(SceneBlending, SortOrderDecidesTheColour) {
  // One-sided quads draw with the fixed-function pipeline where it is on, two-sided ones
  // always through a program.
  for (const bool solid : {true, false}) {
    SCOPED_TRACE(solid ? "one-sided" : "two-sided");
    TOstrelScene& scene = Load(TwoQuads(solid));
    Viewport->BackgroundColor = TOstrelColor(0, 0, 0, 1);
    testing_scene::WithEachPipeline([&](bool) {
      // Farthest first: blue, then red over it.
      scene.RenderOptions()->SetBlending(true);
      scene.RenderOptions()->SetBlendingSort(TBlendingSort::bs3D);
      Frame();
      EXPECT_TRUE(Near(CenterPixel(), 128, 0, 64));
      // Tree order: red first, blue over it (depth writes are off in the transparent pass).
      scene.RenderOptions()->SetBlendingSort(TBlendingSort::bsNone);
      Frame();
      EXPECT_TRUE(Near(CenterPixel(), 64, 0, 128));
      // By depth: the smaller minimum z (blue) first.
      scene.RenderOptions()->SetBlendingSort(TBlendingSort::bs2D);
      Frame();
      EXPECT_TRUE(Near(CenterPixel(), 128, 0, 64));
      // Blending off: both in the opaque pass, the depth test keeps the red one.
      scene.RenderOptions()->SetBlending(false);
      Frame();
      EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
    });
  }
}

TEST_F(SceneBlending, PassesDrawTheirOwnShapes) {
  TOstrelScene& scene = Load(UnlitShape("1 0 0", 0, QuadGeometry(1, 0)) + UnlitShape("0 0 1", 0.5f, QuadGeometry(0.5f, 1)));
  std::vector<std::pair<bool, uint32_t>> passes;
  Viewport->OnRender3D = TRender3DEvent::Make([&](TOstrelViewport*, TRenderParams& params) {
    passes.emplace_back(params.Transparent, params.Statistics.ShapesRendered);
  });
  Frame();
  // The opaque pass counts its one shape; the transparent pass is not counted.
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0], std::make_pair(false, 1u));
  EXPECT_EQ(passes[1], std::make_pair(true, 1u));
  EXPECT_TRUE(Near(CenterPixel(), 128, 0, 128));
  EXPECT_TRUE(Near(Pixel(20, Size / 2), 255, 0, 0));

  // The plain passes render the scenes of both receiver kinds.
  scene.ReceiveShadowVolumes = false;
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 128, 0, 128));
  scene.ReceiveShadowVolumes = true;
  // A shape whose Shape node says render FALSE is skipped.
  scene.Shapes()->TraverseList(true, true)[0]->Node()->SetRender(false);
  Frame();
  EXPECT_TRUE(Near(Pixel(20, Size / 2), 0, 0, 51));
}

TEST_F(SceneBlending, ShapesOutsideTheFrustumAreNotDrawn) {
  TOstrelScene& scene = Load("Transform { translation 100 0 0 children " + UnlitShape("1 0 0", 0, QuadGeometry(1, 0)) +
                             "}" + UnlitShape("0 1 0", 0, QuadGeometry(1, 0)));
  Frame();
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesRendered, 1u);
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesVisible, 2u);
  scene.ShapeFrustumCulling = false;
  Frame();
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesRendered, 2u);
  // Distance culling with the frustum test off: the far shape is beyond 10 + its radius.
  scene.DistanceCulling = 10;
  Frame();
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesRendered, 1u);
  EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
}

}  // namespace
}  // namespace ostrel
