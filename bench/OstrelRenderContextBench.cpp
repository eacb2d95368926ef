// Render-context setters that hit the cache (the value is unchanged, so no OpenGL call is
// made): the price every draw pays for asking for its state.
#include <benchmark/benchmark.h>

#include "glutils/OstrelRenderContext.h"

using namespace ostrel;

namespace {

void BM_OstrelRenderContext_SettersOnCacheHits(benchmark::State& state) {
  TRenderContext render;
  RenderContext = &render;
  const TRectangle viewport = Rectangle(0, 0, 1920, 1080);
  for (auto _ : state) {
    render.SetLineWidth(1.0f);
    render.SetPointSize(1.0f);
    render.SetDepthRange(TDepthRange::drFull);
    render.SetCullFace(false);
    render.SetFrontFaceCcw(true);
    render.SetColorMask(AllColorChannels);
    render.SetDepthBufferUpdate(true);
    render.SetViewport(TRectangle{});
    render.SetCurrentProgram(nullptr);
    benchmark::DoNotOptimize(viewport);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 9);
  RenderContext = nullptr;
}
BENCHMARK(BM_OstrelRenderContext_SettersOnCacheHits);

}  // namespace
