// Reading 4096 x 4096 DDS data out of memory, every uncompressed layout that is copied and
// fixed (byte orders), the layouts of the mask reader, and DXT1/3/5 with their full mipmap
// chains and the flip into the engine's row order, against a memcpy into a new block of the
// larger of the file's data and the image's pixels (a reader must at least write the image) in
// the same run (ratio printed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "OstrelBenchReference.h"
#include "images/OstrelCompositeImage.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr uint32_t Side = 4096;

struct TLayout {
  uint32_t Flags, Bits, R, G, B, A;
  const char* FourCC;  // compressed when not null
  uint32_t ImagePixelSize;  // bytes per pixel of the image read (uncompressed)
};

uint32_t DataBytes(const TLayout& l, uint32_t side, bool mipmaps) {
  uint32_t total = 0;
  for (uint32_t s = side;; s /= 2) {
    total += l.FourCC ? ((s + 3) / 4) * ((s + 3) / 4) * (std::string_view(l.FourCC) == "DXT1" ? 8 : 16)
                      : s * s * (l.Bits / 8);
    if (!mipmaps || s == 1) break;
  }
  return total;
}

// The file in memory: header, then pattern bytes.
TMemoryStream* DdsFile(const TLayout& l, bool mipmaps) {
  auto* stream = new TMemoryStream();
  uint32_t header[32] = {};
  std::memcpy(header, "DDS ", 4);
  header[1] = 124;
  header[2] = 0x1007 | (mipmaps ? 0x20000 : 0);
  header[3] = header[4] = Side;
  header[7] = mipmaps ? 13 : 0;
  header[19] = 32;
  header[20] = l.FourCC ? 0x4 : l.Flags;
  if (l.FourCC) std::memcpy(&header[21], l.FourCC, 4);
  header[22] = l.Bits;
  header[23] = l.R;
  header[24] = l.G;
  header[25] = l.B;
  header[26] = l.A;
  header[27] = 0x1000 | (mipmaps ? 0x400008 : 0);
  stream->WriteBuffer(header, 128);
  const uint32_t bytes = DataBytes(l, Side, mipmaps);
  std::string data(bytes, '\0');
  uint32_t seed = 12345;
  for (char& c : data) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  stream->WriteBuffer(data.data(), bytes);
  return stream;
}

void BM_DdsLoad(benchmark::State& state, TLayout layout, bool mipmaps) {
  std::unique_ptr<TMemoryStream> file(DdsFile(layout, mipmaps));
  const size_t fileBytes = DataBytes(layout, Side, mipmaps);
  const size_t bytes =
      layout.FourCC ? fileBytes : std::max(fileBytes, fileBytes / (layout.Bits / 8) * layout.ImagePixelSize);
  CompareWithReference(
      state,
      [&] {
        file->SetPosition(0);
        TCompositeImage composite;
        composite.LoadFromStream(*file, "", "image/x-dds");
        benchmark::DoNotOptimize(composite.Images()[0]->RawPixels());
      },
      [&] {
        TPixelMemory block = AllocatePixelMemory(bytes);
        // The file's data, then (where the image is larger) its start again.
        std::memcpy(block.get(), file->Memory() + 128, fileBytes);
        if (bytes > fileBytes) std::memcpy(block.get() + fileBytes, file->Memory() + 128, bytes - fileBytes);
        benchmark::DoNotOptimize(block.get());
      });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.SetLabel(bytes > fileBytes ? "vs memcpy of the image's bytes into a new block"
                                   : "vs memcpy into a new block");
}

constexpr uint32_t RGBFlag = 0x40, Alpha = 0x1, Luminance = 0x20000;
#define OSTREL_DDS_BENCH(Name, Mipmaps, ...) \
  BENCHMARK_CAPTURE(BM_DdsLoad, Name, TLayout{__VA_ARGS__}, Mipmaps)->UseManualTime()->Unit(benchmark::kMillisecond)

OSTREL_DDS_BENCH(BGR8_R8G8B8, false, RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, nullptr, 3);
OSTREL_DDS_BENCH(RGB8_B8G8R8, false, RGBFlag, 24, 0xFF, 0xFF00, 0xFF0000, 0, nullptr, 3);
OSTREL_DDS_BENCH(BGRA8_A8R8G8B8, false, RGBFlag | Alpha, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, nullptr, 4);
OSTREL_DDS_BENCH(RGBA8_A8B8G8R8, false, RGBFlag | Alpha, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, nullptr, 4);
OSTREL_DDS_BENCH(L8, false, Luminance, 8, 0xFF, 0, 0, 0, nullptr, 1);
OSTREL_DDS_BENCH(A8L8, false, Luminance | Alpha, 16, 0xFF, 0, 0, 0xFF00, nullptr, 2);
// The mask reader.
OSTREL_DDS_BENCH(Masked_R5G6B5, false, RGBFlag, 16, 0xF800, 0x7E0, 0x1F, 0, nullptr, 3);
OSTREL_DDS_BENCH(Masked_A4R4G4B4, false, RGBFlag | Alpha, 16, 0xF00, 0xF0, 0xF, 0xF000, nullptr, 4);
OSTREL_DDS_BENCH(Masked_A1R5G5B5, false, RGBFlag | Alpha, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, nullptr, 4);
OSTREL_DDS_BENCH(Masked_X8R8G8B8, false, RGBFlag, 32, 0xFF0000, 0xFF00, 0xFF, 0, nullptr, 3);
OSTREL_DDS_BENCH(Masked_A2B10G10R10, false, RGBFlag | Alpha, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, nullptr, 4);
OSTREL_DDS_BENCH(Masked_L16, false, Luminance, 16, 0xFFFF, 0, 0, 0, nullptr, 1);
OSTREL_DDS_BENCH(Masked_A4L4, false, Luminance | Alpha, 8, 0xF, 0, 0, 0xF0, nullptr, 2);
OSTREL_DDS_BENCH(Masked_A8, false, Alpha, 8, 0, 0, 0, 0xFF, nullptr, 2);
OSTREL_DDS_BENCH(BGRA8_Mipmaps, true, RGBFlag | Alpha, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, nullptr, 4);
OSTREL_DDS_BENCH(DXT1_Mipmaps, true, 0, 0, 0, 0, 0, 0, "DXT1", 0);
OSTREL_DDS_BENCH(DXT3_Mipmaps, true, 0, 0, 0, 0, 0, 0, "DXT3", 0);
OSTREL_DDS_BENCH(DXT5_Mipmaps, true, 0, 0, 0, 0, 0, 0, "DXT5", 0);
OSTREL_DDS_BENCH(DXT5, false, 0, 0, 0, 0, 0, 0, "DXT5", 0);

}  // namespace
