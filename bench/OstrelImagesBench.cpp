// Per-pixel image operations on 4096 x 4096 images against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "images/OstrelImages.h"

using namespace ostrel;

namespace {

constexpr uint32_t Side = 4096;

template <class T>
std::unique_ptr<T> Filled() {
  auto img = std::make_unique<T>(Side, Side);
  for (uint32_t i = 0; i < img->Size(); ++i) img->RawPixels()[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  return img;
}

// Reading and writing `bytes` once: the memory-bandwidth yardstick.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(Side * Side * 3)->Arg(Side * Side * 4)->Unit(benchmark::kMillisecond);

// The same into a block allocated for each copy, as a conversion writes a new image: the
// yardstick of the To... conversions (first touch of fresh pages included).
void BM_MemcpyIntoNewBlock(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> a(bytes, 1);
  for (auto _ : state) {
    auto b = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    std::memcpy(b.get(), a.data(), bytes);
    benchmark::DoNotOptimize(b.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyIntoNewBlock)->Arg(Side * Side * 3)->Arg(Side * Side * 4)->Unit(benchmark::kMillisecond);

template <class T>
void BM_Grayscale(benchmark::State& state) {
  auto img = Filled<T>();
  for (auto _ : state) {
    img->Grayscale();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * img->Size());
}
BENCHMARK(BM_Grayscale<TRGBImage>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grayscale<TRGBAlphaImage>)->Unit(benchmark::kMillisecond);

void BM_ToRGBAlphaImage(benchmark::State& state) {
  auto img = Filled<TRGBImage>();
  for (auto _ : state) {
    auto rgba = img->ToRGBAlphaImage();
    benchmark::DoNotOptimize(rgba->RawPixels());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * img->Size());
}
BENCHMARK(BM_ToRGBAlphaImage)->Unit(benchmark::kMillisecond);

void BM_RGBAlphaToRGBImage(benchmark::State& state) {
  auto img = Filled<TRGBAlphaImage>();
  for (auto _ : state) {
    auto rgb = img->ToRGBImage();
    benchmark::DoNotOptimize(rgb->RawPixels());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * img->Size());
}
BENCHMARK(BM_RGBAlphaToRGBImage)->Unit(benchmark::kMillisecond);

// Every pixel opaque: the whole image is scanned.
void BM_AlphaChannel(benchmark::State& state) {
  auto img = Filled<TRGBAlphaImage>();
  img->Clear(TVector4Byte(10, 20, 30, 255));
  for (auto _ : state) benchmark::DoNotOptimize(img->AlphaChannel(5));
  state.SetBytesProcessed(int64_t(state.iterations()) * img->Size());
}
BENCHMARK(BM_AlphaChannel)->Unit(benchmark::kMillisecond);

}  // namespace
