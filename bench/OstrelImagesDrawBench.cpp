// DrawFrom of a whole 4096 x 4096 image onto another, every mode for every pair of byte
// classes, against a memcpy of the larger image's bytes between two existing blocks in the
// same run (ratio printed).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "OstrelBenchReference.h"
#include "base/OstrelCPUFeatures.h"
#include "images/OstrelImages.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// Measures whole-image DrawFrom calls, with CompareWithReference running each draw beside a memcpy
// so that both see the same machine conditions. Make turns a TKind into a patterned image, the
// benchmark bodies build both images and the memcpy buffers once before timing, and the macros at
// the end register the combinations. BM_DrawFrom lets draws pile up on one destination, while
// BM_DrawFromTranslucent passes an extra step that puts the destination back. The Avx2 variants
// reuse these bodies between two changes of the shared CPU dispatch level, so the level has to be
// put back before the next benchmark starts.
constexpr uint32_t Side = 4096;

// Some kinds share an image class and differ by a flag: RGBA with RGBAPremultiplied, Gray with
// GrayAsAlpha. The macros below paste these names into the benchmark names, so renaming one also
// renames its results.
enum class TKind { RGB, RGBA, RGBAPremultiplied, Gray, GrayAsAlpha, GrayAlpha };

std::unique_ptr<TOstrelImage> Make(TKind kind) {
  std::unique_ptr<TOstrelImage> img;
  switch (kind) {
    case TKind::RGB: img = std::make_unique<TRGBImage>(Side, Side); break;
    case TKind::RGBA:
    case TKind::RGBAPremultiplied: {
      auto rgba = std::make_unique<TRGBAlphaImage>(Side, Side);
      // The flag changes how the image is labelled, not its bytes: the pattern is not scaled by
      // alpha. The third pixel is 248, 23, 54 with alpha 85, a red above its alpha.
      rgba->PremultipliedAlpha = kind == TKind::RGBAPremultiplied;
      img = std::move(rgba);
      break;
    }
    case TKind::Gray:
    case TKind::GrayAsAlpha: {
      auto g = std::make_unique<TGrayscaleImage>(Side, Side);
      g->TreatAsAlpha = kind == TKind::GrayAsAlpha;
      g->ColorWhenTreatedAsAlpha = TVector3Byte(200, 100, 50);
      img = std::move(g);
      break;
    }
    case TKind::GrayAlpha: img = std::make_unique<TGrayscaleAlphaImage>(Side, Side); break;
  }
  uint8_t* p = img->RawPixels();
  // 31 is odd, so 256 consecutive bytes take 256 different values, and the second term shifts the
  // pattern by 7 after each 4096 bytes. RGBA alphas therefore vary, starting 93, 217, 85.
  for (size_t i = 0; i < img->Size(); ++i) p[i] = static_cast<uint8_t>(i * 31 + (i >> 12) * 7);
  return img;
}

void BM_DrawFrom(benchmark::State& state, TKind destKind, TKind sourceKind, TDrawMode mode) {
  auto dest = Make(destKind);
  auto source = Make(sourceKind);
  // Size() counts bytes, so Gray drawn onto RGB is set against 4096 * 4096 * 3 = 50331648 copied
  // bytes.
  const size_t bytes = std::max(dest->Size(), source->Size());
  // Filling both vectors writes to their pages before timing, so the memcpy doesn't pay for first
  // touches.
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  CompareWithReference(
      state,
      [&] {
        dest->DrawFrom(*source, 0, 0, 0, 0, Side, Side, mode);
        benchmark::DoNotOptimize(dest->RawPixels());
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
      });
  state.SetLabel("vs memcpy");
}

// dmBlendSmart onto a destination whose alphas stay those of the pattern (restored, untimed,
// after each draw): repeated draws above make almost every destination pixel opaque.
void BM_DrawFromTranslucent(benchmark::State& state, TKind destKind, TKind sourceKind) {
  auto dest = Make(destKind);
  auto source = Make(sourceKind);
  // Copied before the first draw. The untimed step writes it back over the whole destination, so
  // every timed draw meets the same alphas.
  const std::vector<uint8_t> original(dest->RawPixels(), dest->RawPixels() + dest->Size());
  const size_t bytes = std::max(dest->Size(), source->Size());
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  CompareWithReference(
      state,
      [&] {
        dest->DrawFrom(*source, 0, 0, 0, 0, Side, Side, TDrawMode::dmBlendSmart);
        benchmark::DoNotOptimize(dest->RawPixels());
        benchmark::ClobberMemory();
      },
      [&] { std::memcpy(dest->RawPixels(), original.data(), original.size()); },
      [&] {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
      });
  state.SetLabel("vs memcpy");
}

// The draws that have AVX-512 kernels, run at the AVX2 level (where the processor has AVX-512,
// the two levels compare in one run).
template <class Draw, class... A>
void AtAvx2(benchmark::State& state, Draw draw, A... args) {
  // Must come before the draw, since the level is shared state and not an argument of DrawFrom.
  SetCPUDispatchLevel(TCPUDispatchLevel::cdlAvx2);
  draw(state, args...);
  // Returns to the detected level, not to whatever was set on entry. Without it, benchmarks run
  // later would stay on the AVX2 kernels.
  SetCPUDispatchLevel(DetectedCPUDispatchLevel());
  // Has to follow the draw, which sets its own label: the last SetLabel is the one reported.
  state.SetLabel("vs memcpy, AVX2 kernels");
}
void BM_DrawFromAvx2(benchmark::State& state, TKind destKind, TKind sourceKind, TDrawMode mode) {
  AtAvx2(state, BM_DrawFrom, destKind, sourceKind, mode);
}
void BM_DrawFromTranslucentAvx2(benchmark::State& state, TKind destKind, TKind sourceKind) {
  AtAvx2(state, BM_DrawFromTranslucent, destKind, sourceKind);
}

// Manual time is needed because the loop's wall time would also include the memcpy and the
// restoring copy.
BENCHMARK_CAPTURE(BM_DrawFromTranslucent, RGBA_onto_RGBA, TKind::RGBA, TKind::RGBA)
    ->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawFromTranslucent, GrayAlpha_onto_GrayAlpha, TKind::GrayAlpha, TKind::GrayAlpha)
    ->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMillisecond);

// The destination comes first in the arguments but second in the name: (RGBA, Gray, Add) registers
// Gray_onto_RGBA_Add. The mode is given without its dm prefix, which the macro adds.
#define OSTREL_DRAW_BENCH(D, S, M) \
  BENCHMARK_CAPTURE(BM_DrawFrom, S##_onto_##D##_##M, TKind::D, TKind::S, TDrawMode::dm##M) \
      ->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMillisecond)
// Every mode of a source with alpha; a source without alpha has no dmBlendSmart.
#define OSTREL_DRAW_BENCH_ALPHA(D, S)                                                            \
  OSTREL_DRAW_BENCH(D, S, Blend); OSTREL_DRAW_BENCH(D, S, BlendSmart); OSTREL_DRAW_BENCH(D, S, Multiply); \
  OSTREL_DRAW_BENCH(D, S, Overwrite); OSTREL_DRAW_BENCH(D, S, Add)
#define OSTREL_DRAW_BENCH_OPAQUE(D, S)                                                              \
  OSTREL_DRAW_BENCH(D, S, Blend); OSTREL_DRAW_BENCH(D, S, Multiply); OSTREL_DRAW_BENCH(D, S, Overwrite); \
  OSTREL_DRAW_BENCH(D, S, Add)
// Registers 4 + 5 + 1 + 4 + 5 + 5 = 24 benchmarks for one destination. GrayAsAlpha counts as a
// source with alpha although it stores one byte per pixel, and the premultiplied source is drawn
// with dmAdd alone.
#define OSTREL_DRAW_BENCH_ALL_SOURCES(D)                                                        \
  OSTREL_DRAW_BENCH_OPAQUE(D, RGB); OSTREL_DRAW_BENCH_ALPHA(D, RGBA); OSTREL_DRAW_BENCH(D, RGBAPremultiplied, Add); \
  OSTREL_DRAW_BENCH_OPAQUE(D, Gray); OSTREL_DRAW_BENCH_ALPHA(D, GrayAsAlpha); OSTREL_DRAW_BENCH_ALPHA(D, GrayAlpha)

OSTREL_DRAW_BENCH_ALL_SOURCES(RGBA);
OSTREL_DRAW_BENCH_ALL_SOURCES(RGB);
OSTREL_DRAW_BENCH_ALL_SOURCES(Gray);
OSTREL_DRAW_BENCH_ALL_SOURCES(GrayAlpha);

BENCHMARK_CAPTURE(BM_DrawFromTranslucentAvx2, RGBA_onto_RGBA, TKind::RGBA, TKind::RGBA)
    ->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawFromTranslucentAvx2, GrayAlpha_onto_GrayAlpha, TKind::GrayAlpha, TKind::GrayAlpha)
    ->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMillisecond);
// Uses the same capture name as the BlendSmart entry of OSTREL_DRAW_BENCH, so the two results
// differ only in the function name before the slash and are easy to pair.
#define OSTREL_DRAW_BENCH_AVX2(D, S) \
  BENCHMARK_CAPTURE(BM_DrawFromAvx2, S##_onto_##D##_BlendSmart, TKind::D, TKind::S, TDrawMode::dmBlendSmart) \
      ->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMillisecond)
OSTREL_DRAW_BENCH_AVX2(RGBA, RGBA); OSTREL_DRAW_BENCH_AVX2(RGBA, GrayAsAlpha); OSTREL_DRAW_BENCH_AVX2(RGBA, GrayAlpha);
OSTREL_DRAW_BENCH_AVX2(GrayAlpha, RGBA); OSTREL_DRAW_BENCH_AVX2(GrayAlpha, GrayAsAlpha);
OSTREL_DRAW_BENCH_AVX2(GrayAlpha, GrayAlpha);

}  // namespace
