// A screen of 500 labels and buttons: one frame of update + render, and the size queries a
// layout pass makes each frame (answered from the controls' caches).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelInternalUIRendering.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {
namespace {

// Times two workloads over the same screen of 500 controls: asking each control for its preferred
// size, and one update pass followed by one render pass. Both build a TScreen, whose surface
// reports a fixed 1600 x 900, the size of the test context that the rendering case opens. That
// case needs an order: open the context, set up images and render hooks, build the screen, and
// finalize the images once the screen is gone.
class TBenchSurface : public TOstrelContainer {
public:
  TBenchSurface() : TOstrelContainer(nullptr) {}
  int32_t Width() const override { return 1600; }
  int32_t Height() const override { return 900; }
};

// Members are destroyed in reverse order, so Owner goes while Surface still exists.
struct TScreen {
  TBenchSurface Surface;
  TComponent Owner{nullptr};
  std::vector<TOstrelUserInterface*> Controls;
  TScreen() {
    for (int i = 0; i < 500; ++i) {
      TOstrelUserInterface* c;
      if (i % 2) {
        auto* b = new TOstrelButton(&Owner);
        b->SetCaption("Button " + std::to_string(i));
        c = b;
      } else {
        auto* l = new TOstrelLabel(&Owner);
        l->SetCaption("Label " + std::to_string(i));
        c = l;
      }
      // Twenty columns of 80 by 25 rows of 36 fill the surface exactly; control 47 lands at left
      // 560, bottom 72.
      c->SetLeft(static_cast<float>((i % 20) * 80));
      c->SetBottom(static_cast<float>((i / 20) * 36));
      Surface.Controls().InsertFront(c);
      Controls.push_back(c);
    }
  }
};

void BM_ControlsPreferredSizePerFrame(benchmark::State& state) {
  TScreen screen;
  for (auto _ : state)
    for (TOstrelUserInterface* c : screen.Controls) {
      float w = 0, h = 0;
      c->PreferredSize(w, h);
      benchmark::DoNotOptimize(w + h);
    }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_ControlsPreferredSizePerFrame);

void BM_ControlsUpdateAndRender(benchmark::State& state) {
  testing_gl::TGLTestContext context(1600, 900);
  if (!context.Valid()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  ApplicationProperties()->_GLContextOpen();
  InitializeOstrelGLImages();
  InstallUIRenderHooks();
  {
    // The inner scope destroys the controls before FinalizeOstrelGLImages runs.
    TScreen screen;
    for (auto _ : state) {
      screen.Surface.EventUpdate();
      screen.Surface.EventRender();
    }
  }
  FinalizeOstrelGLImages();
}
BENCHMARK(BM_ControlsUpdateAndRender)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
