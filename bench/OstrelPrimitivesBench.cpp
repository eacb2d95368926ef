// Primitives in the world: a frame of 1,000 primitive boxes (each a transform with an internal
// scene of one Box), against a frame of one scene holding the same 1,000 boxes (Transforms of
// Box shapes with the same unlit material), in two viewports over one test context (llvmpipe
// here), timed alternately.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "OstrelGLBenchSupport.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelPrimitives.h"
#include "scene/OstrelViewport.h"
#include "window/OstrelOffscreenContext.h"

using namespace ostrel;

namespace {

// The thousand in the benchmark's name is 10 x 10 x 10 from this constant and Layers, so changing
// either one makes the name wrong.
constexpr int BoxesPerSide = 10;
constexpr int Layers = 10;
constexpr int Size = 256;

// Both worlds take their positions from here, which the pixel comparison relies on. Index 0 gives
// -15 and index 9 gives 12 in x and y, so the grid sits slightly off centre; z runs from 0 back to
// -27, in front of the camera at z = 40.
TVector3 BoxPosition(int x, int y, int z) {
  return TVector3(float(x - BoxesPerSide / 2) * 3, float(y - BoxesPerSide / 2) * 3, float(-z) * 3);
}

std::string BoxesScene() {
  std::string text = "#X3D V3.2 utf8\nPROFILE Interchange\n";
  for (int z = 0; z < Layers; ++z)
    for (int y = 0; y < BoxesPerSide; ++y)
      for (int x = 0; x < BoxesPerSide; ++x) {
        const TVector3 p = BoxPosition(x, y, z);
        // The colour has to stay equal to the SetColor call on the primitive boxes, or the
        // checksums differ and the benchmark is skipped.
        text += "Transform { translation " + std::to_string(p.X()) + " " + std::to_string(p.Y()) + " " +
                std::to_string(p.Z()) + " children Shape { appearance Appearance { material UnlitMaterial { " +
                "emissiveColor 1 0.5 0 } } geometry Box { } } }\n";
      }
  return text;
}

// A viewport alone in a headless container over the test context.
struct TView {
  explicit TView(testing_gl::TGLTestContext& context) : Container(context.Offscreen()), Viewport(nullptr) {
    Container.SetBackgroundEnable(false);
    Viewport.SetFullSize(true);
    Viewport.Camera()->SetView(TVector3(0, 0, 40), TVector3(0, 0, -1), TVector3(0, 1, 0));
    // The container is given the address of a member, so a view has to stay where it was built.
    Container.InsertFront(&Viewport);
  }
  void Frame() {
    Container.RenderFrame();
    // Waits until the drawing is done, so that a timed frame covers the rendering and not just the
    // issuing of commands.
    glFinish();
  }
  TOstrelOffscreenContainer Container;
  TOstrelViewport Viewport;
};

void BM_Primitives_ThousandBoxesVersusOneScene(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!context.Valid()) {
    state.SkipWithError(("no OpenGL context: " + context.Failure()).c_str());
    return;
  }
  {
    // The inner block ends before the context's scope does, so the views, boxes and scene are
    // destroyed while the context still exists.
    TView primitives(context);
    std::vector<std::unique_ptr<TOstrelBox>> boxes;
    for (int z = 0; z < Layers; ++z)
      for (int y = 0; y < BoxesPerSide; ++y)
        for (int x = 0; x < BoxesPerSide; ++x) {
          auto box = std::make_unique<TOstrelBox>(nullptr);
          box->SetMaterial(TPrimitiveMaterial::pmUnlit);
          box->SetColor(TOstrelColor(1, 0.5f, 0, 1));
          box->SetTranslation(BoxPosition(x, y, z));
          primitives.Viewport.Items()->Add(box.get());
          // Moving the unique_ptr leaves the box at the same address, so the pointer added to the
          // viewport stays valid.
          boxes.push_back(std::move(box));
        }
    TView single(context);
    TOstrelScene scene(nullptr);
    scene.Load(bench::LoadClassicText(BoxesScene(), "file:///bench/boxes.x3dv").release(), true);
    single.Viewport.Items()->Add(&scene);
    single.Viewport.Items()->SetMainScene(&scene);
    primitives.Frame();
    // Has to be read before the other view draws, since both render into the same context.
    const uint64_t primitivesSum = bench_gl::FrameChecksum(context);
    single.Frame();
    if (bench_gl::FrameChecksum(context) != primitivesSum) {
      state.SkipWithError("the two worlds draw different pixels");
      return;
    }
    bench::CompareWithReference(state, [&] { primitives.Frame(); }, [&] { single.Frame(); });
    state.SetItemsProcessed(state.iterations() * BoxesPerSide * BoxesPerSide * Layers);
    // OpenGL resources are released here, while the context is alive.
    for (auto& box : boxes) box->InternalScene()->GLContextClose();
    scene.GLContextClose();
  }
}
BENCHMARK(BM_Primitives_ThousandBoxesVersusOneScene)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
