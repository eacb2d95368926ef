// Reading 4096 x 4096 RGB PNG files from disk, against libpng's simplified API
// (png_image_begin_read_from_file, png_image_finish_read) in the same run:
// - BM_PngFile4096: the engine's LoadImage from the file's URL, as the image viewer loads it,
//   and the libpng read of the same file, alternating; the time is the engine's, the counters
//   give libpng's time and the ratio.
// - BM_PngPeakMemory4096: the peak memory (getrusage's maximum resident size, its high-water
//   mark reset first) and the page faults of one load of each, each in a process forked for
//   it. The engine's peak is given against the image plus the compressed file (the file is
//   mapped, not copied), libpng's against the image alone (it reads through a small buffer).
// - BM_PngWholeProcess4096: one program run per load (bench/probe), timed from its start to
//   its exit: what a user sees.
// Two pictures: "photo", smooth shading with noise that libpng's writer filters row by row as
// it sees fit (Average and Paeth, as in photographs), and "flat", the same kind of noise on
// flat steps with every row unfiltered.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OstrelBenchTiming.h"
#include "base/OstrelDynLib.h"
#include "images/OstrelImages.h"
#include "images/OstrelInternalPng.h"

extern char** environ;

using namespace ostrel;

namespace {

constexpr uint32_t Side = 4096;
constexpr double MB = 1024.0 * 1024.0;
const double ImageMB = double(Side) * Side * 3 / MB;

using bench::Seconds;

// libpng's simplified reading API, opened as the engine opens the library.
struct TSimplifiedPng {
  std::unique_ptr<TDynLib> Lib = TDynLib::Load("libpng16.so.16", false);
#define OSTREL_BENCH_PNG(name) decltype(&::name) name = Lib ? Lib->SymbolAs<decltype(&::name)>(#name) : nullptr;
  OSTREL_BENCH_PNG(png_image_begin_read_from_file)
  OSTREL_BENCH_PNG(png_image_finish_read)
  OSTREL_BENCH_PNG(png_image_free)
#undef OSTREL_BENCH_PNG
  static TSimplifiedPng& Get() {
    static TSimplifiedPng png;
    return png;
  }
  // The file as 8-bit RGB; false when libpng fails.
  bool Read(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::unique_ptr<uint8_t[]> pixels = std::make_unique_for_overwrite<uint8_t[]>(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr) != 0;
    png_image_free(&image);
    benchmark::DoNotOptimize(pixels.get());
    return ok;
  }
};

// A photograph-like picture: value noise of a few octaves per channel, plus grain.
void PhotoPixels(TRGBImage& image) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0, 1);
  struct TOctave {
    uint32_t Cells;
    float Weight;
    std::vector<float> Lattice;
  };
  std::vector<TOctave> octaves[3];
  for (auto& channel : octaves)
    for (uint32_t cells : {3u, 11u, 37u, 131u}) {
      TOctave o{cells, 110.0f / std::sqrt(float(cells)), std::vector<float>(size_t(cells + 1) * (cells + 1))};
      for (float& v : o.Lattice) v = unit(random);
      channel.push_back(std::move(o));
    }
  uint32_t seed = 1;
  for (uint32_t y = 0; y < Side; ++y) {
    auto* row = reinterpret_cast<uint8_t*>(image.RowPtr(y));
    for (uint32_t x = 0; x < Side; ++x)
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (const TOctave& o : octaves[c]) {
          const float fx = float(x) * o.Cells / Side, fy = float(y) * o.Cells / Side;
          const uint32_t ix = uint32_t(fx), iy = uint32_t(fy);
          const float tx = fx - ix, ty = fy - iy;
          const float* l = o.Lattice.data() + size_t(iy) * (o.Cells + 1) + ix;
          const float top = l[0] + (l[1] - l[0]) * tx, bottom = l[o.Cells + 1] + (l[o.Cells + 2] - l[o.Cells + 1]) * tx;
          v += o.Weight * (top + (bottom - top) * ty);
        }
        seed = seed * 1664525u + 1013904223u;
        const float grain = float(seed >> 29) - 3.5f;
        row[size_t(x) * 3 + c] = uint8_t(std::fmin(255.0f, std::fmax(0.0f, v + grain)));
      }
  }
}

// Flat steps of colour with noise in the low bits.
void FlatPixels(TRGBImage& image) {
  std::mt19937 random(5);
  for (uint32_t y = 0; y < Side; ++y) {
    auto* q = reinterpret_cast<uint8_t*>(image.RowPtr(Side - 1 - y));
    for (uint32_t x = 0; x < Side; ++x) {
      const uint32_t noise = random();
      *q++ = uint8_t((((x >> 4) / 8 + 160) & 0xF8) | (noise & 7));
      *q++ = uint8_t(((y >> 7) & 0xF8) | ((noise >> 3) & 7));
      *q++ = uint8_t((((x + y) >> 5) & 0xF8) | ((noise >> 6) & 7));
    }
  }
}

// libpng's own writer, zlib level 6: adaptive filters, or none.
void WritePng(const TRGBImage& image, const std::string& file, bool filtered) {
  std::unique_ptr<TDynLib> lib = TDynLib::Load("libpng16.so.16", false);
  if (!lib) return;
#define OSTREL_BENCH_PNG(name) auto name = lib->SymbolAs<decltype(&::name)>(#name);
  OSTREL_BENCH_PNG(png_create_write_struct)
  OSTREL_BENCH_PNG(png_create_info_struct)
  OSTREL_BENCH_PNG(png_destroy_write_struct)
  OSTREL_BENCH_PNG(png_init_io)
  OSTREL_BENCH_PNG(png_set_IHDR)
  OSTREL_BENCH_PNG(png_set_filter)
  OSTREL_BENCH_PNG(png_set_compression_level)
  OSTREL_BENCH_PNG(png_write_info)
  OSTREL_BENCH_PNG(png_write_row)
  OSTREL_BENCH_PNG(png_write_end)
#undef OSTREL_BENCH_PNG
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The default error handler ends the program on failure: acceptable for a benchmark.
  png_init_io(png, f);
  png_set_IHDR(png, info, Side, Side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!filtered) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (uint32_t y = 0; y < Side; ++y) png_write_row(png, reinterpret_cast<const uint8_t*>(image.RowPtr(Side - 1 - y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

std::string FileName(const char* picture) {
  return std::filesystem::temp_directory_path().string() + "/ostrel-pngbench-" + std::to_string(getpid()) + "-" +
         picture + ".png";
}

// Each picture's file, written on first use; empty when libpng is missing.
const std::string& PictureFile(int picture) {
  static std::string files[2];
  std::string& name = files[picture];
  if (name.empty() && TSimplifiedPng::Get().Lib) {
    TRGBImage image(Side, Side);
    if (picture == 0) PhotoPixels(image);
    else FlatPixels(image);
    name = FileName(picture == 0 ? "photo" : "flat");
    WritePng(image, name, picture == 0);
    if (!std::filesystem::exists(name)) name.clear();
  }
  return name;
}

struct TPictureRemover {
  ~TPictureRemover() {
    std::error_code ignored;
    for (const char* picture : {"photo", "flat"}) std::filesystem::remove(FileName(picture), ignored);
  }
} PictureRemover;

const char* PictureName(int picture) { return picture == 0 ? "photo" : "flat"; }

bool Ready(benchmark::State& state, const std::string& file) {
  if (!file.empty() && LibPngLoaded() && TSimplifiedPng::Get().png_image_finish_read) return true;
  state.SkipWithError("libpng not available");
  return false;
}

double FileMB(const std::string& file) { return double(std::filesystem::file_size(file)) / MB; }

std::unique_ptr<TOstrelImage> EngineLoad(const std::string& file) {
  return LoadImage(file, ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>());
}

void BM_PngFile4096(benchmark::State& state) {
  const std::string& file = PictureFile(int(state.range(0)));
  if (!Ready(state, file)) return;
  state.SetLabel(PictureName(int(state.range(0))));
  double engine = 0, libpng = 0;
  for (auto _ : state) {
    const double e = Seconds([&] {
      std::unique_ptr<TOstrelImage> image = EngineLoad(file);
      benchmark::DoNotOptimize(image->RawPixels());
    });
    bool read = false;
    libpng += Seconds([&] { read = TSimplifiedPng::Get().Read(file); });
    if (!read) return state.SkipWithError("libpng failed");
    engine += e;
    state.SetIterationTime(e);
  }
  state.counters["libpng_ms"] = libpng * 1000 / double(state.iterations());
  state.counters["ratio"] = engine / libpng;
  state.counters["file_MB"] = FileMB(file);
}
BENCHMARK(BM_PngFile4096)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What one load adds to the resident memory at its peak, in MB, and its page faults, measured
// in a child process: the high-water mark is reset before the load, so the maximum resident
// size that getrusage gives afterwards is the load's peak (a forked process starts with a
// maximum of its own). Negative when the reset is not possible here.
struct TLoadFootprint {
  double PeakMB = -1, Faults = 0;
};

template <class F>
TLoadFootprint FootprintInChild(F&& load) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    TLoadFootprint result;
    const int reset = open("/proc/self/clear_refs", O_WRONLY);
    if (reset >= 0 && write(reset, "5", 1) == 1) {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      load();
      getrusage(RUSAGE_SELF, &after);
      result.PeakMB = double(after.ru_maxrss - before.ru_maxrss) / 1024.0;
      result.Faults = double(after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt);
    }
    if (write(pipeEnds[1], &result, sizeof(result)) != sizeof(result)) _exit(1);
    _exit(0);
  }
  close(pipeEnds[1]);
  TLoadFootprint result;
  if (pid < 0 || read(pipeEnds[0], &result, sizeof(result)) != sizeof(result)) result = {};
  close(pipeEnds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return result;
}

void BM_PngPeakMemory4096(benchmark::State& state) {
  const std::string& file = PictureFile(int(state.range(0)));
  if (!Ready(state, file)) return;
  state.SetLabel(PictureName(int(state.range(0))));
  // Libraries loaded and first-use state made before measuring.
  EngineLoad(file);
  TSimplifiedPng::Get().Read(file);
  TLoadFootprint engine, libpng;
  for (auto _ : state) {
    engine = FootprintInChild([&] {
      std::unique_ptr<TOstrelImage> image = EngineLoad(file);
      benchmark::DoNotOptimize(image->RawPixels());
    });
    libpng = FootprintInChild([&] { TSimplifiedPng::Get().Read(file); });
  }
  if (engine.PeakMB < 0 || libpng.PeakMB < 0)
    return state.SkipWithError("the high-water mark cannot be reset (/proc/self/clear_refs)");
  const double fileMB = FileMB(file);
  state.counters["image_MB"] = ImageMB;
  state.counters["file_MB"] = fileMB;
  state.counters["engine_peak_MB"] = engine.PeakMB;
  state.counters["libpng_peak_MB"] = libpng.PeakMB;
  state.counters["engine_x_image_file"] = engine.PeakMB / (ImageMB + fileMB);
  state.counters["engine_x_image"] = engine.PeakMB / ImageMB;
  state.counters["libpng_x_image"] = libpng.PeakMB / ImageMB;
  state.counters["faults_ratio"] = engine.Faults / libpng.Faults;
}
BENCHMARK(BM_PngPeakMemory4096)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Seconds from the start of `program` with the argument `file` to its exit; negative when it
// cannot start or fails. Its output goes to /dev/null.
double RunProgram(const std::string& program, const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
  int spawned = -1, status = 0;
  const double seconds = Seconds([&] {
    pid_t pid;
    spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    if (spawned == 0) waitpid(pid, &status, 0);
  });
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_PngWholeProcess4096(benchmark::State& state) {
  const std::string& file = PictureFile(int(state.range(0)));
  if (!Ready(state, file)) return;
  state.SetLabel(PictureName(int(state.range(0))));
  const std::string engineProgram = std::string(OSTREL_PNG_PROBE_DIR) + "/ostrel_png_probe";
  const std::string libpngProgram = std::string(OSTREL_PNG_PROBE_DIR) + "/ostrel_png_probe_libpng";
  double engine = 0, libpng = 0;
  for (auto _ : state) {
    const double e = RunProgram(engineProgram, file), l = RunProgram(libpngProgram, file);
    if (e < 0 || l < 0) return state.SkipWithError("a probe program failed (bench/probe)");
    engine += e;
    libpng += l;
    state.SetIterationTime(e);
  }
  state.counters["libpng_ms"] = libpng * 1000 / double(state.iterations());
  state.counters["ratio"] = engine / libpng;
}
BENCHMARK(BM_PngWholeProcess4096)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
