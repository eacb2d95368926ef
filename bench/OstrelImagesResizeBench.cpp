// Scaling 4096 x 4096 images to 1024 x 1024 against stb_image_resize in the same run, and
// DrawFrom blending of 4096 x 4096 images (compare with BM_Memcpy of the same bytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include "images/OstrelImages.h"

using namespace ostrel;

namespace {

constexpr uint32_t Source = 4096, Dest = 1024;

template <class T>
std::unique_ptr<T> Pattern(uint32_t side) {
  auto img = std::make_unique<T>(side, side);
  uint8_t* p = img->RawPixels();
  for (uint32_t i = 0; i < img->Size(); ++i) p[i] = static_cast<uint8_t>(i * 31 + (i >> 12) * 7);
  return img;
}

template <class T>
void BM_MakeResized(benchmark::State& state, TResizeInterpolation interpolation) {
  auto img = Pattern<T>(Source);
  for (auto _ : state) {
    auto r = img->MakeResized(Dest, Dest, interpolation);
    benchmark::DoNotOptimize(r->RawPixels());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Source * Source);
}
void BM_ResizeRGBA(benchmark::State& state, TResizeInterpolation i) { BM_MakeResized<TRGBAlphaImage>(state, i); }
void BM_ResizeRGB(benchmark::State& state, TResizeInterpolation i) { BM_MakeResized<TRGBImage>(state, i); }
BENCHMARK_CAPTURE(BM_ResizeRGBA, Bilinear, TResizeInterpolation::riBilinear)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGBA, Mitchell, TResizeInterpolation::riMitchel)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGBA, Lanczos, TResizeInterpolation::riLanczos)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGB, Bilinear, TResizeInterpolation::riBilinear)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeRGB, Lanczos, TResizeInterpolation::riLanczos)
    ->Unit(benchmark::kMillisecond);

// stb_image_resize with the same sizes, channels kept independent (no alpha weighting),
// linear colour space, clamped edges, into a buffer allocated per call as MakeResized does.
void BM_StbResize(benchmark::State& state, int channels, stbir_filter filter) {
  std::vector<uint8_t> src(size_t(Source) * Source * channels);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + (i >> 12) * 7);
  for (auto _ : state) {
    auto dst = std::make_unique_for_overwrite<uint8_t[]>(size_t(Dest) * Dest * channels);
    stbir_resize_uint8_generic(src.data(), Source, Source, 0, dst.get(), Dest, Dest, 0, channels,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, filter, STBIR_COLORSPACE_LINEAR,
                               nullptr);
    benchmark::DoNotOptimize(dst.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Source * Source);
}
BENCHMARK_CAPTURE(BM_StbResize, RGBA_Triangle, 4, STBIR_FILTER_TRIANGLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbResize, RGBA_Mitchell, 4, STBIR_FILTER_MITCHELL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbResize, RGB_Triangle, 3, STBIR_FILTER_TRIANGLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbResize, RGB_Mitchell, 3, STBIR_FILTER_MITCHELL)->Unit(benchmark::kMillisecond);

// dmBlend of a 4096 x 4096 RGBA image onto another: reads both, writes one (BM_Memcpy/
// 67108864 of the image-library benchmarks reads one and writes one of the same size).
void BM_DrawFromBlend(benchmark::State& state) {
  auto src = Pattern<TRGBAlphaImage>(Source);
  auto dst = Pattern<TRGBAlphaImage>(Source);
  for (auto _ : state) {
    dst->DrawFrom(*src, 0, 0, 0, 0, Source, Source, TDrawMode::dmBlend);
    benchmark::DoNotOptimize(dst->RawPixels());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * src->Size());
}
BENCHMARK(BM_DrawFromBlend)->Unit(benchmark::kMillisecond);

// Other modes and pairs, for scale.
void BM_DrawFrom(benchmark::State& state, TDrawMode mode, bool rgbDest) {
  auto src = Pattern<TRGBAlphaImage>(Source);
  std::unique_ptr<TOstrelImage> dst;
  if (rgbDest)
    dst = Pattern<TRGBImage>(Source);
  else
    dst = Pattern<TRGBAlphaImage>(Source);
  for (auto _ : state) {
    dst->DrawFrom(*src, 0, 0, 0, 0, Source, Source, mode);
    benchmark::DoNotOptimize(dst->RawPixels());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * src->Size());
}
BENCHMARK_CAPTURE(BM_DrawFrom, RGBA_Add, TDrawMode::dmAdd, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawFrom, RGBA_onto_RGB_Blend, TDrawMode::dmBlend, true)->Unit(benchmark::kMillisecond);

}  // namespace
