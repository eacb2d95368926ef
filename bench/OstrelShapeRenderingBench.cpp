// How shapes reach the screen, under the context of the tests (llvmpipe here), each against
// the same frame without the feature, alternately in one run:
// - 10,000 small boxes of one appearance with dynamic batching, against drawing them one by
//   one (the draw calls of both frames as counters);
// - a frame with a closed caster of 100,000 triangles casting stencil shadow volumes onto a
//   floor, against the same frame without shadow volumes;
// - 10,000 spheres of which 90 % hide behind a wall, with occlusion queries (one per shape, and
//   the hierarchical walk), against no occlusion culling.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelBatchShapes.h"
#include "scene/OstrelViewport.h"
#include "window/OstrelOffscreenContext.h"

using namespace ostrel;

namespace {

constexpr int Size = 256;

// A viewport over the test context showing one scene read from classic text.
struct TRenderedScene {
  TRenderedScene(testing_gl::TGLTestContext& context, const std::string& body, const TVector3& eye)
      : Container(context.Offscreen()), Viewport(nullptr), Scene(nullptr) {
    Container.SetBackgroundEnable(false);
    Viewport.SetFullSize(true);
    Viewport.Camera()->SetView(eye, TVector3(0, 0, -1), TVector3(0, 1, 0));
    Container.InsertFront(&Viewport);
    Scene.Load(bench::LoadClassicText("#X3D V3.2 utf8\nPROFILE Interchange\n" + body, "file:///bench/shapes.x3dv")
                   .release(),
               true);
    Viewport.Items()->Add(&Scene);
    Viewport.Items()->SetMainScene(&Scene);
  }
  ~TRenderedScene() { Scene.GLContextClose(); }
  void Frame() {
    Container.RenderFrame();
    glFinish();
  }
  TOstrelOffscreenContainer Container;
  TOstrelViewport Viewport;
  TOstrelScene Scene;
};

bool ContextReady(testing_gl::TGLTestContext& context, benchmark::State& state) {
  if (!context.Valid()) {
    state.SkipWithError(("no OpenGL context: " + context.Failure()).c_str());
    return false;
  }
  return true;
}

std::string CubeFaceSet(float s) {
  const std::string a = std::to_string(-s), b = std::to_string(s);
  return "IndexedFaceSet { coord Coordinate { point [" + a + " " + a + " " + a + ", " + b + " " + a + " " + a + ", " +
         b + " " + b + " " + a + ", " + a + " " + b + " " + a + ", " + a + " " + a + " " + b + ", " + b + " " + a +
         " " + b + ", " + b + " " + b + " " + b + ", " + a + " " + b + " " + b +
         "] } coordIndex [0 3 2 1 -1, 4 5 6 7 -1, 0 1 5 4 -1, 2 3 7 6 -1, 1 2 6 5 -1, 0 4 7 3 -1] }";
}

// ---- Batching

void BM_Batching_TenThousandBoxes(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!ContextReady(context, state)) return;
  std::string body;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      body += "Transform { translation " + std::to_string(x - 50) + " " + std::to_string(y - 50) +
              " 0 children Shape { appearance " +
              (x == 0 && y == 0 ? "DEF A Appearance { material UnlitMaterial { emissiveColor 1 0.5 0 } }"
                                : std::string("USE A")) +
              " geometry " + CubeFaceSet(0.3f) + " } }\n";
  {
    TRenderedScene world(context, body, TVector3(0, 0, 130));
    auto frame = [&](bool batching) {
      DynamicBatching = batching;
      world.Frame();
      DynamicBatching = false;
    };
    frame(false);
    frame(true);
    auto draws = [&](bool batching) {
      testing_gl::TGLSpy<epoxy_glDrawElements> elements;
      testing_gl::TGLSpy<epoxy_glDrawArrays> arrays;
      frame(batching);
      return static_cast<double>(elements.Count() + arrays.Count());
    };
    state.counters["draws_batched"] = draws(true);
    state.counters["draws_unbatched"] = draws(false);
    bench::CompareWithReference(
        state, [&] { frame(true); }, [&] { frame(false); });
  }
}
BENCHMARK(BM_Batching_TenThousandBoxes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- Shadow volumes

// A closed torus of rings x segments quads (2 triangles each), its vertices shared, winding
// outwards, around the Y axis at `center`.
std::string TorusFaceSet(int rings, int segments, float major, float minor) {
  std::string points, indexes;
  points.reserve(static_cast<size_t>(rings) * segments * 30);
  indexes.reserve(static_cast<size_t>(rings) * segments * 30);
  for (int i = 0; i < rings; ++i) {
    const float u = 2 * float(M_PI) * float(i) / float(rings);
    for (int j = 0; j < segments; ++j) {
      const float v = 2 * float(M_PI) * float(j) / float(segments);
      const float r = major + minor * std::cos(v);
      points += std::to_string(r * std::cos(u)) + " " + std::to_string(minor * std::sin(v)) + " " +
                std::to_string(r * std::sin(u)) + ",";
    }
  }
  auto at = [&](int i, int j) { return std::to_string((i % rings) * segments + (j % segments)); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j)
      indexes += at(i, j) + " " + at(i, j + 1) + " " + at(i + 1, j + 1) + " " + at(i + 1, j) + " -1 ";
  return "IndexedFaceSet { convex TRUE coord Coordinate { point [" + points + "] } coordIndex [" + indexes + "] }";
}

void BM_ShadowVolumes_HundredThousandTriangleCaster(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!ContextReady(context, state)) return;
  const std::string body =
      "NavigationInfo { headlight FALSE }\n"
      "PointLight { location 2 6 4 shadowVolumes TRUE shadowVolumesMain TRUE }\n"
      "Shape { appearance Appearance { material Material { } } geometry IndexedFaceSet { coordIndex [0 1 2 3 -1] "
      "coord Coordinate { point [-20 -3 20, 20 -3 20, 20 -3 -20, -20 -3 -20] } } }\n"
      "Shape { appearance Appearance { material Material { diffuseColor 1 0 0 } } geometry " +
      TorusFaceSet(250, 200, 2, 0.7f) + " }\n";
  {
    TRenderedScene world(context, body, TVector3(0, 2, 12));
    auto frame = [&](bool shadows) {
      world.Viewport.ShadowVolumes = shadows;
      world.Frame();
    };
    frame(true);
    frame(false);
    TGLShadowVolumeRenderer* renderer = world.Viewport.ShadowVolumeRenderer();
    frame(true);
    state.counters["casters"] = renderer ? renderer->CountCasters : 0;
    bench::CompareWithReference(
        state, [&] { frame(true); }, [&] { frame(false); });
  }
}
BENCHMARK(BM_ShadowVolumes_HundredThousandTriangleCaster)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// ---- Occlusion culling

// Argument 0: a query per shape; 1: the hierarchical walk of the rendering octree.
void BM_OcclusionCulling_TenThousandShapesNinetyPercentHidden(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!ContextReady(context, state)) return;
  // A wall at z = 0 hides the 90 x 100 spheres behind it; 10 x 100 stand in front.
  std::string body =
      "NavigationInfo { headlight TRUE }\n"
      "Shape { appearance Appearance { material Material { } } geometry IndexedFaceSet { solid FALSE "
      "coordIndex [0 1 2 3 -1] coord Coordinate { point [-200 -200 0, 200 -200 0, 200 200 0, -200 200 0] } } }\n";
  for (int i = 0; i < 10000; ++i) {
    const bool front = i < 1000;
    const int x = i % 100 - 50, y = front ? (i / 100) - 5 : (i / 100) % 30 - 15, z = front ? 5 : -2 - (i / 3000);
    body += "Transform { translation " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
            " children Shape { appearance " +
            (i == 0 ? "DEF A Appearance { material Material { diffuseColor 0 1 0 } }" : std::string("USE A")) +
            " geometry Sphere { radius 0.4 } } }\n";
  }
  {
    TRenderedScene world(context, body, TVector3(0, 0, 60));
    // The same world without culling beside it, one of the two existing at a time (switching
    // the queries on makes a scene prepare its resources again).
    TOstrelScene plain(nullptr);
    plain.Load(bench::LoadClassicText("#X3D V3.2 utf8\nPROFILE Interchange\n" + body, "file:///bench/plain.x3dv")
                   .release(),
               true);
    world.Viewport.Items()->Add(&plain);
    if (state.range(0) == 1) world.Scene.SetSpatial({TSceneSpatialStructure::ssRendering});
    TOstrelRenderOptions& options = *world.Scene.RenderOptions();
    options.HierarchicalOcclusionQuery = state.range(0) == 1;
    options.SetOcclusionQuery(true);
    auto frame = [&](bool culling) {
      world.Scene.SetExists(culling);
      plain.SetExists(!culling);
      world.Frame();
    };
    frame(false);
    frame(true);
    frame(true);
    frame(true);
    state.counters["shapes_drawn"] = world.Viewport.RenderParams().Statistics.ShapesRendered;
    state.counters["boxes"] = world.Viewport.RenderParams().Statistics.BoxesOcclusionQueriedCount;
    frame(false);
    state.counters["shapes_drawn_unculled"] = world.Viewport.RenderParams().Statistics.ShapesRendered;
    bench::CompareWithReference(
        state, [&] { frame(true); }, [&] { frame(false); });
    world.Viewport.Items()->Remove(&plain);
    plain.GLContextClose();
  }
}
BENCHMARK(BM_OcclusionCulling_TenThousandShapesNinetyPercentHidden)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("hierarchical")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
