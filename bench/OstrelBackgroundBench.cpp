// The background under the context of the tests (llvmpipe here): drawing a sky-and-ground
// Background (its sphere of 24-vertex rings through the private scene) into a 256 x 256 view,
// against the plain colour clear that a view without background costs.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <string>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "OstrelBenchViewportWorld.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelBackground.h"
#include "scene/OstrelViewport.h"

using namespace ostrel;

namespace {

constexpr int Size = 256;

void BM_Background_SkyAndGroundVersusClear(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!context.Valid()) {
    state.SkipWithError(("no OpenGL context: " + context.Failure()).c_str());
    return;
  }
  {
    bench::TViewportWorld world(
        context,
        "#X3D V3.2 utf8\nPROFILE Interchange\n"
        "Background { skyColor [0 0 0.5, 0 0.5 1, 1 1 1] skyAngle [1.2, 1.57]\n"
        "  groundColor [0.2 0.1 0, 0.4 0.3 0.2, 0.6 0.6 0.6] groundAngle [1.2, 1.57] }\n",
        "file:///bench/background.x3dv");
    TOstrelViewport& viewport = world.Viewport;
    world.Container.RenderFrame();
    TBackground* background = viewport.Background();
    if (!background) {
      state.SkipWithError("no background renderer");
      return;
    }
    TRenderingCamera& camera = *RenderingCamera;
    const TFloatRectangle rect = viewport.RenderRect();
    bench::CompareWithReference(
        state,
        [&] {
          camera.InsideBackground = camera.RotationOnly = true;
          background->Render(camera, false, rect, viewport.Projection());
          camera.InsideBackground = camera.RotationOnly = false;
          glFinish();
        },
        [&] {
          RenderContext->Clear({TClearBuffer::cbColor}, TOstrelColor(0, 0, 0.5f, 1));
          glFinish();
        });
  }
}
BENCHMARK(BM_Background_SkyAndGroundVersusClear)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace
