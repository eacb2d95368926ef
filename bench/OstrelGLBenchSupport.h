// Shared by the OpenGL benchmarks: the checksum of a frame and the measurement of an engine
// frame against the same frame drawn with bare OpenGL calls.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel::bench_gl {

// FNV-1a of the frame's pixels.
inline uint64_t FrameChecksum(const testing_gl::TGLTestContext& context) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : context.ReadPixels()) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Times `engineFrame` and `bareFrame` alternately, so that both see the same machine load and
// allocator state; the bare frame sets state behind the render context, which is reset after
// it (untimed). Counters: engine_ms and bare_gl_ms per frame, ratio = engine / bare OpenGL.
// Both frames must draw the same pixels, else the benchmark ends with an error.
template <class TEngineFrame, class TBareFrame>
void MeasureVersusBareGL(benchmark::State& state, const testing_gl::TGLTestContext& context,
                         TRenderContext& render, int64_t itemsPerFrame, TEngineFrame&& engineFrame,
                         TBareFrame&& bareFrame) {
  using TClock = std::chrono::steady_clock;
  double engine = 0, bare = 0;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    engineFrame();
    const auto t1 = TClock::now();
    bareFrame();
    const auto t2 = TClock::now();
    render.ResetDrawState();
    engine += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  render.Clear({TClearBuffer::cbColor}, Vector4(0, 0, 0, 1));
  engineFrame();
  const uint64_t engineSum = FrameChecksum(context);
  render.Clear({TClearBuffer::cbColor}, Vector4(0, 0, 0, 1));
  bareFrame();
  render.ResetDrawState();
  if (FrameChecksum(context) != engineSum) state.SkipWithError("the engine and bare OpenGL frames differ");
  const auto n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = engine / n * 1e3;
  state.counters["bare_gl_ms"] = bare / n * 1e3;
  state.counters["ratio"] = bare > 0 ? engine / bare : 0;
  state.SetItemsProcessed(state.iterations() * itemsPerFrame * 2);
}

}  // namespace ostrel::bench_gl
