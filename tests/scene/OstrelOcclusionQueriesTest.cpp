#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include "OstrelRenderTestSupport.h"
#include "scene/OstrelOcclusionQueries.h"

namespace ostrel {
namespace {

using testing_scene::TRenderTest;

// A white wall at z = 0 hides a red box at z = -2 from the camera at (0, 0, 5).
const char* const WallAndBox =
    "NavigationInfo { headlight FALSE }\n"
    "DEF Wall Shape { appearance Appearance { material UnlitMaterial { emissiveColor 1 1 1 } } geometry "
    "IndexedFaceSet { solid FALSE coordIndex [0 1 2 3 -1] coord Coordinate { point [-3 -3 0, 3 -3 0, 3 3 0, -3 3 0] } "
    "} }\n"
    "Transform { translation 0 0 -2 children Shape { appearance Appearance { material UnlitMaterial { emissiveColor "
    "1 0 0 } } geometry Box { size 0.5 0.5 0.5 } } }\n";

class OcclusionQueries : public TRenderTest {};

TEST_F(OcclusionQueries, HiddenShapeIsDrawnAsItsBoxAndComesBackAFrameLater) {
  if (!GLFeatures->ARB_occlusion_query) GTEST_SKIP() << "no occlusion queries";
  TOstrelScene& scene = Load(WallAndBox);
  scene.RenderOptions()->SetOcclusionQuery(true);
  ASSERT_TRUE(scene.ReallyOcclusionQuery());
  auto* wall = Node<TShapeNode>("Wall");
  const TRenderStatistics& statistics = Viewport->RenderParams().Statistics;

  struct TStep {
    const char* Name;
    bool WallShown;
    uint32_t Boxes;
    bool Red;
  };
  const TStep steps[] = {
      // Not asked yet: drawn (behind the wall), and asked.
      {"first frame", true, 0, false},
      // The query saw nothing: only the box is drawn.
      {"hidden", true, 1, false},
      {"still hidden", true, 1, false},
      // The wall goes: the box is drawn once more, and its query sees it.
      {"uncovered", false, 1, false},
      {"back", false, 0, true},
      {"stays", false, 0, true},
  };
  testing_scene::WithEachPipeline([&](bool) {
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      wall->SetRender(step.WallShown);
      Frame();
      EXPECT_EQ(statistics.BoxesOcclusionQueriedCount, step.Boxes);
      const TVector4Byte centre = CenterPixel();
      if (step.Red) EXPECT_TRUE(Near(centre, 255, 0, 0));
      else if (step.WallShown) EXPECT_TRUE(Near(centre, 255, 255, 255));
      else EXPECT_TRUE(Near(centre, 0, 0, 51)) << "the box draws no colour";
    }
    scene.ViewChangedSuddenly();
  });
  // A sudden change of view forgets the queries: everything is drawn in the next frame.
  wall->SetRender(true);
  Frame();
  Frame();
  EXPECT_EQ(statistics.BoxesOcclusionQueriedCount, 1u);
  scene.ViewChangedSuddenly();
  Frame();
  EXPECT_EQ(statistics.BoxesOcclusionQueriedCount, 0u);
  EXPECT_TRUE(TakeErrors().empty());
}

// In a shadowed frame the stencil-tested pass asks no queries: only the pass in shadow does.
TEST_F(OcclusionQueries, NoQueriesInTheStencilTestedPass) {
  if (!GLFeatures->ARB_occlusion_query) GTEST_SKIP() << "no occlusion queries";
  TOstrelScene& scene = Load(
      "NavigationInfo { headlight FALSE }\n"
      "PointLight { location 1 0 3 shadowVolumes TRUE shadowVolumesMain TRUE }\n"
      "Shape { appearance Appearance { material Material { } } geometry " +
      testing_scene::QuadGeometry(6, -3) +
      " }\n"
      "Shape { appearance Appearance { material Material { } } geometry Box { size 0.6 0.6 0.6 } }\n");
  scene.RenderOptions()->SetOcclusionQuery(true);
  Frame();
  testing_gl::TGLSpy<epoxy_glBeginQuery> queries;
  Frame();
  EXPECT_EQ(queries.Count(), 2u) << "one per shape, in the pass in shadow";
  EXPECT_EQ(Viewport->ShadowVolumeRenderer()->CountCasters, 3u) << "the frame took the shadowed road";
  EXPECT_TRUE(TakeErrors().empty());
}

// The hierarchical walk over the rendering octree: pictures as without culling, shapes
// hidden behind the wall not drawn once their boxes fail.
TEST_F(OcclusionQueries, HierarchicalWalkDrawsWhatIsSeen) {
  if (!GLFeatures->ARB_occlusion_query) GTEST_SKIP() << "no occlusion queries";
  // Many boxes behind the wall so that the octree splits; one box in front of it.
  std::string body = WallAndBox;
  for (int x = -4; x <= 4; ++x)
    for (int y = -4; y <= 4; ++y)
      body += "Transform { translation " + std::to_string(x * 0.5f) + " " + std::to_string(y * 0.5f) +
              " -3 children Shape { appearance Appearance { material UnlitMaterial { emissiveColor 0 1 0 } } "
              "geometry Box { size 0.4 0.4 0.4 } } }\n";
  body += "Transform { translation 1 1 1 children Shape { appearance Appearance { material UnlitMaterial { "
          "emissiveColor 0 0 1 } } geometry Box { size 0.4 0.4 0.4 } } }\n";
  TOstrelScene& scene = Load(body);
  scene.SetSpatial({TSceneSpatialStructure::ssRendering});
  scene.RenderOptions()->SetOcclusionQuery(true);
  scene.RenderOptions()->HierarchicalOcclusionQuery = true;
  ASSERT_TRUE(scene.ReallyHierarchicalOcclusionQuery());
  ASSERT_NE(scene.OctreeRendering(), nullptr);
  const TRenderStatistics& statistics = Viewport->RenderParams().Statistics;
  // The blue box in front, 4 from the camera: 19 pixels up and right of the centre.
  const int blueX = 32 + 19, blueY = 32 + 19;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 255, 255, 255));
    EXPECT_TRUE(Near(Pixel(blueX, blueY), 0, 0, 255));
  }
  // Only the wall and the box in front are drawn; the 82 behind the wall are not.
  EXPECT_EQ(statistics.ShapesRendered, 2u);
  EXPECT_GT(statistics.BoxesOcclusionQueriedCount, 0u);
  EXPECT_EQ(scene.HierarchicalOcclusionQueryRenderer()->FrameId, 3u);
  // Without the wall the boxes come back within two frames.
  Node<TShapeNode>("Wall")->SetRender(false);
  Frame();
  Frame();
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
  // The green box at (1, 1, -3), 8 from the camera.
  EXPECT_TRUE(Near(Pixel(32 + 10, 32 + 10), 0, 255, 0));
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
