// Reading a 4096 x 4096 RGB PNG file of a photo-like picture (gradients with noise in the low
// bits, rows unfiltered, zlib level 6; about 35 MB): the engine's LoadImage from the file's URL,
// as the image viewer loads it, against a plain libpng decode of the same file (stdio, one
// buffer for the whole picture) in the same run. The gap between the two is what the engine
// adds on top of libpng and zlib.
#include <benchmark/benchmark.h>
#include <png.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/OstrelDynLib.h"
#include "images/OstrelImages.h"
#include "images/OstrelInternalPng.h"

using namespace ostrel;

namespace {

constexpr uint32_t Side = 4096;

// The libpng entry points the plain decode and the file writer use, bound by hand.
struct TPlainPng {
  std::unique_ptr<TDynLib> Lib = TDynLib::Load("libpng16.so.16", false);
#define OSTREL_BENCH_PNG(name) decltype(&::name) name = Lib ? Lib->SymbolAs<decltype(&::name)>(#name) : nullptr;
  OSTREL_BENCH_PNG(png_create_read_struct)
  OSTREL_BENCH_PNG(png_create_write_struct)
  OSTREL_BENCH_PNG(png_create_info_struct)
  OSTREL_BENCH_PNG(png_destroy_read_struct)
  OSTREL_BENCH_PNG(png_destroy_write_struct)
  OSTREL_BENCH_PNG(png_init_io)
  OSTREL_BENCH_PNG(png_read_info)
  OSTREL_BENCH_PNG(png_get_rowbytes)
  OSTREL_BENCH_PNG(png_get_image_height)
  OSTREL_BENCH_PNG(png_read_image)
  OSTREL_BENCH_PNG(png_read_end)
  OSTREL_BENCH_PNG(png_set_IHDR)
  OSTREL_BENCH_PNG(png_set_filter)
  OSTREL_BENCH_PNG(png_set_compression_level)
  OSTREL_BENCH_PNG(png_write_info)
  OSTREL_BENCH_PNG(png_write_image)
  OSTREL_BENCH_PNG(png_write_end)
  OSTREL_BENCH_PNG(png_set_longjmp_fn)
#undef OSTREL_BENCH_PNG
  // libpng's png_jmpbuf, through the bound entry point.
  jmp_buf& Jump(png_structp png) { return *png_set_longjmp_fn(png, &longjmp, sizeof(jmp_buf)); }
  static TPlainPng& Get() {
    static TPlainPng png;
    return png;
  }
};

std::string FileName() {
  return std::filesystem::temp_directory_path().string() + "/ostrel-pngbench-" + std::to_string(getpid()) + ".png";
}

// Written once on first use, removed at exit. Empty when libpng is missing.
const std::string& BigPng() {
  static const std::string name = []() -> std::string {
    TPlainPng& p = TPlainPng::Get();
    if (!p.Lib) return {};
    std::vector<uint8_t> pixels(size_t(Side) * Side * 3);
    std::mt19937 random(5);
    uint8_t* q = pixels.data();
    for (uint32_t y = 0; y < Side; ++y)
      for (uint32_t x = 0; x < Side; ++x) {
        const uint32_t noise = random();
        *q++ = uint8_t((((x >> 4) / 8 + 160) & 0xF8) | (noise & 7));
        *q++ = uint8_t(((y >> 7) & 0xF8) | ((noise >> 3) & 7));
        *q++ = uint8_t((((x + y) >> 5) & 0xF8) | ((noise >> 6) & 7));
      }
    std::vector<png_bytep> rows(Side);
    for (uint32_t y = 0; y < Side; ++y) rows[y] = pixels.data() + size_t(y) * Side * 3;
    const std::string file = FileName();
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return {};
    png_structp png = p.png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p.png_create_info_struct(png);
    if (setjmp(p.Jump(png))) {
      p.png_destroy_write_struct(&png, &info);
      std::fclose(f);
      return {};
    }
    p.png_init_io(png, f);
    p.png_set_IHDR(png, info, Side, Side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
    p.png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    p.png_set_compression_level(png, 6);
    p.png_write_info(png, info);
    p.png_write_image(png, rows.data());
    p.png_write_end(png, nullptr);
    p.png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return file;
  }();
  return name;
}

struct TBigPngRemover {
  ~TBigPngRemover() {
    std::error_code ignored;
    std::filesystem::remove(FileName(), ignored);
  }
} BigPngRemover;

bool Ready(benchmark::State& state) {
  if (!BigPng().empty() && LibPngLoaded()) return true;
  state.SkipWithError("libpng not available");
  return false;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 3);
  state.counters["file_MB"] = double(std::filesystem::file_size(BigPng())) / 1e6;
}

// The viewer's road: the URL, the classes it accepts.
void BM_PngLoadImageFile4096(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    std::unique_ptr<TOstrelImage> image =
        LoadImage(BigPng(), ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>());
    benchmark::DoNotOptimize(image->RawPixels());
  }
  Report(state);
}
BENCHMARK(BM_PngLoadImageFile4096)->Unit(benchmark::kMillisecond);

// libpng alone: the file through stdio, the rows into one block.
void BM_PngPlainLibPngFile4096(benchmark::State& state) {
  if (!Ready(state)) return;
  TPlainPng& p = TPlainPng::Get();
  for (auto _ : state) {
    FILE* f = std::fopen(BigPng().c_str(), "rb");
    if (!f) return state.SkipWithError("cannot open the file");
    png_structp png = p.png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p.png_create_info_struct(png);
    std::unique_ptr<uint8_t[]> pixels;
    if (setjmp(p.Jump(png))) {
      p.png_destroy_read_struct(&png, &info, nullptr);
      std::fclose(f);
      return state.SkipWithError("libpng failed");
    }
    p.png_init_io(png, f);
    p.png_read_info(png, info);
    const size_t rowBytes = p.png_get_rowbytes(png, info);
    const uint32_t height = p.png_get_image_height(png, info);
    pixels = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.get() + rowBytes * y;
    p.png_read_image(png, rows.data());
    p.png_read_end(png, nullptr);
    p.png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels.get());
  }
  Report(state);
}
BENCHMARK(BM_PngPlainLibPngFile4096)->Unit(benchmark::kMillisecond);

}  // namespace
