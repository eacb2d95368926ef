// GIF decoding: the first frame of a 2048 x 2048 animated GIF (three frames) through our giflib
// road against stb_image's GIF reader in the same process.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "images/OstrelImages.h"
#include "images/OstrelImagesGeneralCodecs.h"

using namespace ostrel;

namespace {

constexpr int Side = 2048;

int AppendBytes(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// Three full frames of smooth bands with some noise (so that LZW has work to do), written by
// giflib's own encoder with a 256-entry global colour map.
const std::vector<uint8_t>& AnimatedGif() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &AppendBytes, &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) map->Colors[i] = GifColorType{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, Side, Side, 8, 0, map);
    std::vector<GifPixelType> line(Side);
    uint32_t seed = 12345;
    for (int frame = 0; frame < 3; ++frame) {
      GraphicsControlBlock control{DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
      EGifPutImageDesc(gif, 0, 0, Side, Side, false, nullptr);
      for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
          seed = seed * 1664525u + 1013904223u;
          line[size_t(x)] = GifPixelType(((x / 8 + y / 16 + frame * 5) & 0xF8) + ((seed >> 29) & 3));
        }
        EGifPutLine(gif, line.data(), Side);
      }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
  }();
  return file;
}

// The registry road: giflib into the codec image, then the class choice and TRGBImage.
void BM_GifFirstFrame_Ostrel(benchmark::State& state) {
  const std::vector<uint8_t>& file = AnimatedGif();
  for (auto _ : state) {
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), int64_t(file.size()));
    stream.SetPosition(0);
    std::unique_ptr<TEncodedImage> image = LoadEncodedImage(stream, "image/gif");
    benchmark::DoNotOptimize(image->RawPixels());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(BM_GifFirstFrame_Ostrel)->Unit(benchmark::kMillisecond);

// The reader alone: giflib into the 8-bit RGBA codec image, what stb_image gives.
void BM_GifFirstFrame_OstrelReader(benchmark::State& state) {
  const std::vector<uint8_t>& file = AnimatedGif();
  for (auto _ : state) {
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), int64_t(file.size()));
    stream.SetPosition(0);
    TInternalOstrelCodecImage image;
    CreateCodecReader(TCodecFormat::cfGIF)->Read(stream, image);
    benchmark::DoNotOptimize(image.Pixels());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(BM_GifFirstFrame_OstrelReader)->Unit(benchmark::kMillisecond);

// The reference: stb_image's first frame as RGBA from memory.
void BM_GifFirstFrame_StbImage(benchmark::State& state) {
  const std::vector<uint8_t>& file = AnimatedGif();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
    if (!pixels) state.SkipWithError(stbi_failure_reason());
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(BM_GifFirstFrame_StbImage)->Unit(benchmark::kMillisecond);

}  // namespace
