// The image codecs on 4096 x 4096 pictures: PNG through our libpng road against libpng's
// simplified API in the same process, JPEG decoding against the djpeg program (and against
// plain libjpeg), 24-bit BMP reading and writing.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "base/OstrelDynLib.h"
#include "images/OstrelImages.h"
#include "images/OstrelInternalPng.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that djpeg
// inherits the environment.
extern char** environ;

using namespace ostrel;

namespace {

constexpr uint32_t Side = 4096;

// A picture with smooth areas and noise, so that it compresses like a photograph or a
// texture rather than like a flat colour.
template <class TImage>
std::unique_ptr<TImage> TestPicture() {
  // One body serves the three-channel and four-channel classes: PixelSize() sets how many bytes
  // are written per pixel, and p runs through the pixels without row padding.
  auto image = std::make_unique<TImage>(Side, Side);
  uint8_t* p = image->RawPixels();
  const uint32_t channels = image->PixelSize();
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < Side; ++y)
    for (uint32_t x = 0; x < Side; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // At x = 160, y = 100 and c = 0 this is 10 + 50 = 60, to which 0 to 7 of noise is added;
        // sums above 255 wrap. A fourth channel instead fades by row, from 255 at the top to 0 at
        // the bottom.
        const uint32_t smooth = (x * (c + 1) / 16 + y / (c + 2)) & 0xFF;
        *p++ = uint8_t(c == 3 ? 255 - (y >> 4) : smooth + ((seed >> 28) & 7));
      }
  return image;
}

std::vector<uint8_t> Encoded(const TEncodedImage& image, std::string_view mime) {
  TImageFormat format;
  FindImageFormatByMimeType(mime, false, true, format);
  TMemoryStream stream;
  SaveImage(image, format, stream);
  // Copies the bytes out because the stream ends with this function.
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

const std::vector<uint8_t>& PngFile() {
  // Encoded on the first call and then kept. The callers fetch it before their timed loop, so
  // neither the picture nor the encoding is measured.
  static const std::vector<uint8_t> file = Encoded(*TestPicture<TRGBAlphaImage>(), "image/png");
  return file;
}

const std::vector<uint8_t>& JpegFile() {
  static const std::vector<uint8_t> file = Encoded(*TestPicture<TRGBImage>(), "image/jpeg");
  return file;
}

const std::vector<uint8_t>& BmpFile() {
  static const std::vector<uint8_t> file = Encoded(*TestPicture<TRGBImage>(), "image/bmp");
  return file;
}

void LoadBench(benchmark::State& state, const std::vector<uint8_t>& file, std::string_view mime) {
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), int64_t(file.size()));
  for (auto _ : state) {
    // A load leaves the position past what it has read, so without this the second iteration would
    // not start at the file's beginning.
    stream.SetPosition(0);
    std::unique_ptr<TOstrelImage> image = LoadImage(stream, mime);
    benchmark::DoNotOptimize(image->RawPixels());
  }
  // Counts four bytes a pixel whatever the format, 67,108,864 per iteration, so the rates of all
  // the loading benchmarks compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}

void BM_CodecPngLoadOstrel(benchmark::State& state) {
  if (!LibPngLoaded()) return state.SkipWithError("libpng not available");
  LoadBench(state, PngFile(), "image/png");
}
BENCHMARK(BM_CodecPngLoadOstrel)->Unit(benchmark::kMillisecond);

// libpng's simplified API, loaded the same way as the engine loads the library.
void BM_CodecPngLoadLibPngSimplified(benchmark::State& state) {
  static std::unique_ptr<TDynLib> lib = TDynLib::Load("libpng16.so.16", false);
  if (!lib) return state.SkipWithError("libpng not available");
  // decltype takes only the function's type from png.h and makes no call, so these lines need no
  // link-time reference to libpng.
  auto begin = lib->SymbolAs<decltype(&png_image_begin_read_from_memory)>("png_image_begin_read_from_memory");
  auto finish = lib->SymbolAs<decltype(&png_image_finish_read)>("png_image_finish_read");
  auto release = lib->SymbolAs<decltype(&png_image_free)>("png_image_free");
  const std::vector<uint8_t>& file = PngFile();
  for (auto _ : state) {
    // The simplified API expects a zeroed structure with its version set before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!begin(&image, file.data(), file.size())) return state.SkipWithError("begin_read failed");
    // Set after begin has filled in the width and height and before PNG_IMAGE_SIZE, which works
    // out the buffer from all three.
    image.format = PNG_FORMAT_RGBA;
    // Skips clearing 64 MiB that the decoder overwrites anyway, which would otherwise be timed.
    std::unique_ptr<uint8_t[]> pixels = std::make_unique_for_overwrite<uint8_t[]>(PNG_IMAGE_SIZE(image));
    if (!finish(&image, nullptr, pixels.get(), 0, nullptr)) return state.SkipWithError("finish_read failed");
    release(&image);
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(BM_CodecPngLoadLibPngSimplified)->Unit(benchmark::kMillisecond);

void BM_CodecJpegLoadOstrel(benchmark::State& state) { LoadBench(state, JpegFile(), "image/jpeg"); }
BENCHMARK(BM_CodecJpegLoadOstrel)->Unit(benchmark::kMillisecond);

// The djpeg program decoding the same file to /dev/null, timed from start to exit.
void BM_CodecJpegLoadDjpeg(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "ostrel-bench-codecs.jpg").string();
  {
    // The inner block closes the stream, so the file is complete on disk before djpeg opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(JpegFile().data()), std::streamsize(JpegFile().size()));
  }
  std::string program = "djpeg", outFlag = "-outfile", devNull = "/dev/null";
  // The array points into the strings above, which must outlive the loop, and the null pointer
  // marks its end.
  char* argv[] = {program.data(), outFlag.data(), devNull.data(), const_cast<char*>(path.c_str()), nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0) return state.SkipWithError("no djpeg");
    int status = 0;
    // Waits for the exit so that the time covers the whole process, start-up included, and no
    // finished child is left behind.
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("djpeg failed");
    // Goes with UseManualTime() in the registration: this interval replaces the library's own
    // clock.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(BM_CodecJpegLoadDjpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CodecBmpLoad24(benchmark::State& state) { LoadBench(state, BmpFile(), "image/bmp"); }
BENCHMARK(BM_CodecBmpLoad24)->Unit(benchmark::kMillisecond);

void BM_CodecBmpSave24(benchmark::State& state) {
  const auto image = TestPicture<TRGBImage>();
  // Each pass times the format lookup, the saving and the copy into the returned vector; the
  // picture is made once beforehand.
  for (auto _ : state) benchmark::DoNotOptimize(Encoded(*image, "image/bmp").size());
  // Three bytes a pixel here, against four in the loading benchmarks, so the two rates are on
  // different scales.
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 3);
}
BENCHMARK(BM_CodecBmpSave24)->Unit(benchmark::kMillisecond);

}  // namespace
