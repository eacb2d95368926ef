// Scaling 4096 x 4096 images to 1024 x 1024 and 1024 x 1024 to 4096 x 4096, RGB and RGBA,
// with bilinear and every filter, against stb_image_resize2 in the same run (ratio printed):
// the filters against stb_image_resize2 with the same kernel and support, bilinear against
// its triangle filter (bilinear when enlarging). Also DrawFrom blending of 4096 x 4096 images.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "OstrelBenchReference.h"
#include "StbImageResize2Reference.h"
#include "base/OstrelCPUFeatures.h"
#include "images/OstrelImages.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

using RI = TResizeInterpolation;

template <class T>
std::unique_ptr<T> Pattern(uint32_t side) {
  auto img = std::make_unique<T>(side, side);
  uint8_t* p = img->RawPixels();
  // Unsigned arithmetic and the cast to a byte keep just the low 8 bits, so wrapping would do no
  // harm. The largest image here, 4096 x 4096 RGBA, has 67108864 bytes, which a 32-bit index
  // holds.
  for (uint32_t i = 0; i < img->Size(); ++i) p[i] = static_cast<uint8_t>(i * 31 + (i >> 12) * 7);
  return img;
}

// The filters' kernels in stb_image_resize2's callback form (x in source pixels of the
// unscaled kernel; the library stretches it when shrinking).
constexpr float Pi = std::numbers::pi_v<float>;
// The quotient would be 0 / 0 at x = 0, and the NaN would spread into the weights; 1 is the limit
// there.
float Sinc(float x) { return x == 0 ? 1.0f : std::sin(Pi * x) / (Pi * x); }
// A window that is 1 at x = 0 and falls to 0.42 - 0.5 + 0.08 = 0 at x = r, so a kernel multiplied
// by it ends without a step.
float Blackman(float x, float r) { return 0.42f + 0.5f * std::cos(Pi * x / r) + 0.08f * std::cos(2 * Pi * x / r); }
// Expects x >= 0: a negative x would take the first branch with the wrong sign on its cubic term.
// Kernel ensures this by passing the absolute value.
float BC(float x, float b, float c) {
  if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  // Meets the first piece at x = 1 and reaches 0 at x = 2. With b = 1, c = 0 both pieces give 1/6
  // at 1.
  if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0;
}
// Adapts a one-argument kernel to the callback's signature. K is a template argument, so each
// kernel gets a plain function of its own and needs no user data; the scale is ignored.
template <float (*K)(float)>
float Kernel(float x, float, void*) {
  return K(std::fabs(x));
}
// The radius is given in thousandths as an integer template argument: 3238 stands for 3.238.
template <int Support1000>
float Support(float, void*) {
  return Support1000 / 1000.0f;
}
float KMitchell(float x) { return BC(x, 1.0f / 3, 1.0f / 3); }
float KBlackman(float x) { return x < 1 ? Blackman(x, 1) : 0; }
float KBlackmanSinc(float x) { return x < 4 ? Sinc(x) * Blackman(x, 4) : 0; }
float KBlackmanBessel(float x) {
  // J1(z) is close to z / 2 for small z, so the quotient tends to Pi / 4 at x = 0, where the
  // division itself would be 0 / 0.
  const float j = x == 0 ? Pi / 4 : float(std::cyl_bessel_j(1.0, double(Pi * x)) / (2 * x));
  // The window falls to 0 at this radius, so the slightly smaller support of 3.238 in FilterOf
  // cuts off only values next to zero.
  return x < 3.2383f ? j * Blackman(x, 3.2383f) : 0;
}
// Not windowed: just inside the cutoff it is still exp(-4.5), about 0.011.
float KGaussian(float x) { return x < 1.5f ? std::exp(-2 * x * x) : 0; }
float KHermite(float x) { return x < 1 ? (2 * x - 3) * x * x + 1 : 0; }
float KLanczos(float x) { return x < 3 ? Sinc(x) * Sinc(x / 3) : 0; }
// The two pieces meet at x = 0.5, where both give 0.5, and the second reaches 0 at 1.5.
float KQuadratic(float x) { return x < 0.5f ? 0.75f - x * x : (x < 1.5f ? 0.5f * (x - 1.5f) * (x - 1.5f) : 0); }
float KCubic(float x) { return BC(x, 1, 0); }
float KCatrom(float x) { return BC(x, 0, 0.5f); }
float KHanning(float x) { return x < 1 ? 0.5f + 0.5f * std::cos(Pi * x) : 0; }
// Unlike KHanning, which falls to 0 at x = 1, this ends at 0.54 - 0.46 = 0.08 and then drops to 0.
float KHamming(float x) { return x < 1 ? 0.54f + 0.46f * std::cos(Pi * x) : 0; }

// Either Builtin is 0 and both callbacks are set, or Builtin names a library filter and both are
// null.
struct TFilter {
  RI Interpolation;
  int Builtin;  // stbir_filter: 2 triangle, else 0 for the callbacks
  TStbKernel Kernel;
  TStbSupport Support;
};

// Each support has to match the x at which its kernel is cut off. A smaller one would drop
// weights, a larger one would make the library evaluate zeros.
TFilter FilterOf(RI i) {
  switch (i) {
    case RI::riMitchel: return {i, 0, Kernel<KMitchell>, Support<2000>};
    case RI::riBlackman: return {i, 0, Kernel<KBlackman>, Support<1000>};
    case RI::riBlackmanSinc: return {i, 0, Kernel<KBlackmanSinc>, Support<4000>};
    case RI::riBlackmanBessel: return {i, 0, Kernel<KBlackmanBessel>, Support<3238>};
    case RI::riGaussian: return {i, 0, Kernel<KGaussian>, Support<1500>};
    case RI::riHermite: return {i, 0, Kernel<KHermite>, Support<1000>};
    case RI::riLanczos: return {i, 0, Kernel<KLanczos>, Support<3000>};
    case RI::riQuadratic: return {i, 0, Kernel<KQuadratic>, Support<1500>};
    case RI::riCubic: return {i, 0, Kernel<KCubic>, Support<2000>};
    case RI::riCatrom: return {i, 0, Kernel<KCatrom>, Support<2000>};
    case RI::riHanning: return {i, 0, Kernel<KHanning>, Support<1000>};
    case RI::riHamming: return {i, 0, Kernel<KHamming>, Support<1000>};
    // Bilinear arrives here, and so would any interpolation without a case above, which would then
    // be compared with the triangle filter.
    default: return {i, 2, nullptr, nullptr};
  }
}

// Ours at the processor's level against stb_image_resize2's AVX2 build where we run AVX2,
// else its baseline build; `baseline` lowers ours to the baseline against stb's SSE2 build.
// `shrunkTo` (when not 0) is the size a shrink makes instead of 1024.
template <class T>
void BM_Resize(benchmark::State& state, RI interpolation, bool enlarge, bool baseline, uint32_t shrunkTo = 0) {
  // shrunkTo matters only when shrinking: 1000 gives 4096 to 1000, while an enlargement ignores
  // it.
  const uint32_t from = enlarge ? 1024 : 4096, to = enlarge ? 4096 : (shrunkTo ? shrunkTo : 1024);
  const int channels = int(T::ClassPixelSize);
  auto img = Pattern<T>(from);
  const TFilter f = FilterOf(interpolation);
  // Has to precede UseAvx2Kernels, so that the choice of the stb build follows the lowered level.
  if (baseline) SetCPUDispatchLevel(TCPUDispatchLevel::cdlBaseline);
  // Kept in a variable because the label is written after the level is restored, when asking again
  // could give another answer.
  const bool avx2 = UseAvx2Kernels();
  CompareWithReference(
      state,
      [&] {
        auto r = img->MakeResized(to, to, interpolation);
        benchmark::DoNotOptimize(r->RawPixels());
      },
      [&] {
        // Allocated inside the timed part, as MakeResized also makes a new image for each call,
        // and left uninitialised so that no extra fill is charged to the reference.
        auto dst = std::make_unique_for_overwrite<uint8_t[]>(size_t(to) * to * channels);
        (avx2 ? StbResize2Avx2 : StbResize2Sse2)(img->RawPixels(), int(from), int(from), dst.get(), int(to), int(to),
                                                 channels, f.Builtin, f.Kernel, f.Support);
        benchmark::DoNotOptimize(dst.get());
      });
  // Runs in every case; without it, a baseline run would leave later benchmarks on the baseline
  // kernels.
  SetCPUDispatchLevel(DetectedCPUDispatchLevel());
  state.SetLabel(avx2 ? "vs stb_image_resize2 AVX2" : "vs stb_image_resize2 SSE2");
}

// Gives the capture macro a plain function name for the report. The macro calls it by name, so the
// default shrunkTo applies where a capture leaves it out.
void BM_ResizeRGBA(benchmark::State& state, RI interpolation, bool enlarge, bool baseline, uint32_t shrunkTo = 0) {
  BM_Resize<TRGBAlphaImage>(state, interpolation, enlarge, baseline, shrunkTo);
}
void BM_ResizeRGB(benchmark::State& state, RI interpolation, bool enlarge, bool baseline, uint32_t shrunkTo = 0) {
  BM_Resize<TRGBImage>(state, interpolation, enlarge, baseline, shrunkTo);
}

// One use registers four benchmarks, shrinking and enlarging for RGBA and RGB, all at the
// processor's own level.
#define OSTREL_RESIZE_BENCH(Name, I)                                                                  \
  BENCHMARK_CAPTURE(BM_ResizeRGBA, RGBA_Shrink_##Name, I, false, false)->UseManualTime() \
      ->Unit(benchmark::kMillisecond);                                                                \
  BENCHMARK_CAPTURE(BM_ResizeRGBA, RGBA_Enlarge_##Name, I, true, false)->UseManualTime() \
      ->Unit(benchmark::kMillisecond);                                                                \
  BENCHMARK_CAPTURE(BM_ResizeRGB, RGB_Shrink_##Name, I, false, false)->UseManualTime()       \
      ->Unit(benchmark::kMillisecond);                                                                \
  BENCHMARK_CAPTURE(BM_ResizeRGB, RGB_Enlarge_##Name, I, true, false)->UseManualTime()       \
      ->Unit(benchmark::kMillisecond)

OSTREL_RESIZE_BENCH(Bilinear, RI::riBilinear);
OSTREL_RESIZE_BENCH(Mitchell, RI::riMitchel);
OSTREL_RESIZE_BENCH(Blackman, RI::riBlackman);
OSTREL_RESIZE_BENCH(BlackmanSinc, RI::riBlackmanSinc);
OSTREL_RESIZE_BENCH(BlackmanBessel, RI::riBlackmanBessel);
OSTREL_RESIZE_BENCH(Gaussian, RI::riGaussian);
OSTREL_RESIZE_BENCH(Hermite, RI::riHermite);
OSTREL_RESIZE_BENCH(Lanczos, RI::riLanczos);
OSTREL_RESIZE_BENCH(Quadratic, RI::riQuadratic);
OSTREL_RESIZE_BENCH(Cubic, RI::riCubic);
OSTREL_RESIZE_BENCH(Catrom, RI::riCatrom);
OSTREL_RESIZE_BENCH(Hanning, RI::riHanning);
OSTREL_RESIZE_BENCH(Hamming, RI::riHamming);

// The baseline forms against stb_image_resize2's SSE2 build.
BENCHMARK_CAPTURE(BM_ResizeRGBA, Baseline_RGBA_Shrink_Mitchell, RI::riMitchel, false, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGBA, Baseline_RGBA_Enlarge_Mitchell, RI::riMitchel, true, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGB, Baseline_RGB_Shrink_Lanczos, RI::riLanczos, false, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGB, Baseline_RGB_Enlarge_Bilinear, RI::riBilinear, true, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
// Shrinks by a factor that is not whole (4096 to 1000), where no row has a period.
BENCHMARK_CAPTURE(BM_ResizeRGB, Baseline_RGB_Shrink1000_Lanczos, RI::riLanczos, false, true, 1000u)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGBA, Baseline_RGBA_Shrink1000_Mitchell, RI::riMitchel, false, true, 1000u)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
// The same shrink as Baseline_RGB_Shrink1000_Lanczos without lowering the level, so the pair shows
// what the faster kernels gain.
BENCHMARK_CAPTURE(BM_ResizeRGB, RGB_Shrink1000_Lanczos, RI::riLanczos, false, false, 1000u)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// How far our filters' bytes lie from stb_image_resize2's built-in cubic, Catmull-Rom and
// Mitchell filters (levels of 255; the counter "max_diff"), shrinking and enlarging.
void BM_ResizeAgreementWithStb(benchmark::State& state) {
  const std::pair<RI, int> filters[] = {{RI::riCubic, 3}, {RI::riCatrom, 4}, {RI::riMitchel, 5}};
  int worst = 0;
  for (auto _ : state) {
    // Covers nine cases: three filters, each shrinking by 4, enlarging by 4 and shrinking by 300 /
    // 77, which is not whole.
    for (const auto& [interpolation, builtin] : filters)
      for (const auto& [from, to] : {std::pair{512u, 128u}, std::pair{128u, 512u}, std::pair{300u, 77u}}) {
        auto img = Pattern<TRGBAlphaImage>(from);
        auto ours = img->MakeResized(to, to, interpolation);
        std::vector<uint8_t> ref(size_t(to) * to * 4);
        StbResize2Sse2(img->RawPixels(), int(from), int(from), ref.data(), int(to), int(to), 4, builtin, nullptr,
                       nullptr);
        // The difference is taken as int, so 3 against 250 counts as 247 and doesn't wrap. The
        // maximum runs over all cases, so it doesn't tell which filter or size caused it.
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(ours->RawPixels()[i]) - ref[i]));
      }
  }
  state.counters["max_diff"] = worst;
}
// The inputs are fixed, so one pass already finds the maximum; the counter is the result here, not
// the time.
BENCHMARK(BM_ResizeAgreementWithStb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
