// Loading a 4096 x 4096 DXT5 DDS file with its full mipmap chain, against reading the same
// bytes into new memory: from a file (a file stream) and from memory (a copy out of an already
// downloaded stream).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "images/OstrelCompositeImage.h"

using namespace ostrel;

namespace {

constexpr uint32_t Side = 4096;

// The file, written once per run into the temporary directory and removed at exit.
struct TDdsFile {
  std::string FileName;
  TMemoryStream Bytes;
  TDdsFile() {
    TCompositeImage composite;
    composite.SetWidth(Side);
    composite.SetHeight(Side);
    composite.SetMipmaps(true);
    composite.SetMipmapsCount(13);
    uint32_t seed = 12345;
    for (uint32_t s = Side; s >= 1; s /= 2) {
      auto* level = new TGPUCompressedImage(s, s, 1, TTextureCompression::tcDxt5);
      for (uint32_t i = 0; i < level->Size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        level->RawPixels()[i] = uint8_t(seed >> 16);
      }
      composite.Images().Add(level);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX.dds").string();
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) throw EFCreateError("Cannot create the benchmark's DDS file");
    close(fd);
    FileName = pattern;
    composite.SaveToStream(Bytes, "image/x-dds");
    Bytes.SaveToFile(FileName);
  }
  ~TDdsFile() { std::filesystem::remove(FileName); }
};

const TDdsFile& File() {
  static const TDdsFile file;
  return file;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * const_cast<TDdsFile&>(File()).Bytes.Size());
}

void BM_DdsReadFileBytes(benchmark::State& state) {
  const std::string& name = File().FileName;
  for (auto _ : state) {
    // Into new memory, as the images of a load are.
    TFileStream stream(name, fmOpenRead);
    const int64_t size = stream.Size();
    TPixelMemory buffer = AllocatePixelMemory(size_t(size));
    stream.ReadBuffer(buffer.get(), size);
    benchmark::DoNotOptimize(buffer.get());
  }
  SetBytes(state);
}
BENCHMARK(BM_DdsReadFileBytes)->Unit(benchmark::kMillisecond);

void BM_DdsLoadFileStream(benchmark::State& state) {
  const std::string& name = File().FileName;
  for (auto _ : state) {
    TFileStream stream(name, fmOpenRead);
    TCompositeImage composite;
    composite.LoadFromStream(stream, name, "image/x-dds");
    benchmark::DoNotOptimize(composite.Images()[0]->RawPixels());
  }
  SetBytes(state);
}
BENCHMARK(BM_DdsLoadFileStream)->Unit(benchmark::kMillisecond);

// The whole URL road: download into memory, then read out of it.
void BM_DdsLoadFromFile(benchmark::State& state) {
  const std::string& name = File().FileName;
  for (auto _ : state) {
    TCompositeImage composite;
    composite.LoadFromFile(name);
    benchmark::DoNotOptimize(composite.Images()[0]->RawPixels());
  }
  SetBytes(state);
}
BENCHMARK(BM_DdsLoadFromFile)->Unit(benchmark::kMillisecond);

void BM_DdsCopyMemoryBytes(benchmark::State& state) {
  TMemoryStream& bytes = const_cast<TDdsFile&>(File()).Bytes;
  for (auto _ : state) {
    TPixelMemory block = AllocatePixelMemory(size_t(bytes.Size()));
    std::memcpy(block.get(), bytes.Memory(), size_t(bytes.Size()));
    benchmark::DoNotOptimize(block.get());
  }
  SetBytes(state);
}
BENCHMARK(BM_DdsCopyMemoryBytes)->Unit(benchmark::kMillisecond);

void BM_DdsLoadMemoryStream(benchmark::State& state) {
  TMemoryStream& bytes = const_cast<TDdsFile&>(File()).Bytes;
  for (auto _ : state) {
    bytes.SetPosition(0);
    TCompositeImage composite;
    composite.LoadFromStream(bytes, "", "image/x-dds");
    benchmark::DoNotOptimize(composite.Images()[0]->RawPixels());
  }
  SetBytes(state);
}
BENCHMARK(BM_DdsLoadMemoryStream)->Unit(benchmark::kMillisecond);

}  // namespace
