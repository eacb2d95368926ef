// Sound files and streaming.
// - Loading a 100 MB WAV whole (TSoundFile from its file name, as a sound buffer loads it)
//   against reading the same file into memory (POSIX read into one buffer), in the same run.
// - Decoding 60 seconds of stereo Ogg Vorbis held in memory through TOggVorbisStream, in the
//   32,768-byte blocks that streaming asks for, against a raw ov_read loop of the same
//   library over the same bytes.
// - The CPU time that 16 idle streaming feeders take: 16 sources streaming a looping file on
//   a loopback device that is never rendered, so the feeders wake every 10 ms and find
//   nothing to refill (reported as CPU seconds per second over 10 s).
// - One AL call (alSourcef) through the binding, which reads the error of every call under
//   its lock so that errors are each thread's own, against the library's function called
//   directly, in the same run.
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/audio/OstrelOggTestEncoder.h"
#include "audio/OstrelAudioModules.h"
#include "audio/OstrelInternalSoundFile.h"
#include "audio/OstrelInternalVorbisDecoder.h"
#include "audio/OstrelOpenALSoundBackend.h"
#include "files/OstrelDownload.h"

namespace ostrel {
namespace {

void StartSound() {
  static bool started = [] {
    InitializeOstrelDownload();
    InitializeModuleSteps(AudioModuleSteps());
    return true;
  }();
  (void)started;
}

std::string TempName(const std::string& name) {
  return std::filesystem::temp_directory_path().string() + "/ostrel-soundbench-" + std::to_string(getpid()) + "-" + name;
}

// Removes the file when the program ends.
struct TTempFile {
  std::string Name;
  ~TTempFile() {
    if (!Name.empty()) std::filesystem::remove(Name);
  }
};

void PutLE32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}

// A WAV file of `dataSize` bytes of 16-bit stereo at 44.1 kHz.
std::string WriteWav(const std::string& name, uint32_t dataSize) {
  std::vector<uint8_t> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  PutLE32(h, 36 + dataSize);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE32(h, 16);
  h.insert(h.end(), {1, 0, 2, 0});
  PutLE32(h, 44100);
  PutLE32(h, 44100 * 4);
  h.insert(h.end(), {4, 0, 16, 0, 'd', 'a', 't', 'a'});
  PutLE32(h, dataSize);
  std::vector<uint8_t> data(dataSize);
  for (uint32_t i = 0; i < dataSize; ++i) data[i] = uint8_t(i * 2654435761u >> 24);
  const std::string file = TempName(name);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return file;
}

const std::string& BigWav() {
  static TTempFile file{WriteWav("100mb.wav", 100000000)};
  return file.Name;
}

void BM_LoadWav100MB_TSoundFile(benchmark::State& state) {
  StartSound();
  const std::string& file = BigWav();
  for (auto _ : state) {
    TSoundFile sound(file);
    benchmark::DoNotOptimize(sound.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(file)));
}
BENCHMARK(BM_LoadWav100MB_TSoundFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadWav100MB_ReadIntoMemory(benchmark::State& state) {
  const std::string& file = BigWav();
  const size_t size = std::filesystem::file_size(file);
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_RDONLY);
    auto* buffer = static_cast<uint8_t*>(malloc(size));
    size_t done = 0;
    while (done < size) {
      const ssize_t n = read(fd, buffer + done, size - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
    benchmark::DoNotOptimize(buffer);
    free(buffer);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_LoadWav100MB_ReadIntoMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------

const std::vector<uint8_t>& Ogg60s() {
  static const std::vector<uint8_t> ogg = audio_tests::EncodeOgg(2, 44100, audio_tests::SineFrames(2, 44100, 60 * 44100), 0.4f);
  return ogg;
}

void BM_OggDecode60s_TOggVorbisStream(benchmark::State& state) {
  StartSound();
  const std::vector<uint8_t>& ogg = Ogg60s();
  std::vector<uint8_t> block(32768);
  int64_t total = 0;
  for (auto _ : state) {
    TMemoryStream source;
    source.WriteBuffer(ogg.data(), int64_t(ogg.size()));
    source.SetPosition(0);
    TOggVorbisStream stream(&source);
    for (int64_t n; (n = stream.Read(block.data(), 32768)) > 0;) total += n;
  }
  benchmark::DoNotOptimize(total);
  state.counters["decoded_MB"] = double(total) / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_OggDecode60s_TOggVorbisStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: libvorbisfile's ov_read straight into the block, over plain memory callbacks.
struct TMemory {
  const uint8_t* Data;
  size_t Size, Position;
};

void BM_OggDecode60s_RawOvRead(benchmark::State& state) {
  StartSound();
  const std::vector<uint8_t>& ogg = Ogg60s();
  const ov_callbacks callbacks{
      [](void* p, size_t size, size_t n, void* d) -> size_t {
        auto* m = static_cast<TMemory*>(d);
        const size_t bytes = std::min(size * n, m->Size - m->Position);
        std::memcpy(p, m->Data + m->Position, bytes);
        m->Position += bytes;
        return bytes / size;
      },
      [](void* d, ogg_int64_t offset, int whence) -> int {
        auto* m = static_cast<TMemory*>(d);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->Position) : int64_t(m->Size);
        m->Position = size_t(std::clamp<int64_t>(base + offset, 0, int64_t(m->Size)));
        return 0;
      },
      nullptr, [](void* d) -> long { return long(static_cast<TMemory*>(d)->Position); }};
  std::vector<char> block(32768);
  int64_t total = 0;
  for (auto _ : state) {
    TMemory memory{ogg.data(), ogg.size(), 0};
    OggVorbis_File file;
    if (VorbisFile.ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) != 0) {
      state.SkipWithError("ov_open_callbacks failed");
      return;
    }
    int bitstream = 0;
    for (long n; (n = VorbisFile.ov_read(&file, block.data(), 32768, 0, 2, 1, &bitstream)) > 0;) total += n;
    VorbisFile.ov_clear(&file);
  }
  benchmark::DoNotOptimize(total);
  state.counters["decoded_MB"] = double(total) / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_OggDecode60s_RawOvRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------

// A loopback device that nobody renders: queued buffers are never processed.
class TSilentBackend : public TOpenALSoundEngineBackend {
protected:
  ALCdevice* OpenDevice(const std::string&) override {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    return open ? open(nullptr) : nullptr;
  }
  const ALCint* ContextAttributes() override {
    static const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                        ALC_FREQUENCY, 44100, 0};
    return attributes;
  }
};

double ProcessSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_IdleStreamingFeeders16(benchmark::State& state) {
  StartSound();
  static TTempFile file{WriteWav("stream.wav", 4 * 44100 * 5)};
  TSilentBackend engine;
  std::string information;
  engine.ContextOpen("", information);
  auto buffer = engine.CreateBuffer(TSoundLoading::slStreaming);
  buffer->ContextOpen(file.Name);
  std::vector<std::unique_ptr<TSoundSourceBackend>> sources;
  for (int i = 0; i < 16; ++i) {
    sources.push_back(engine.CreateSource());
    sources.back()->ContextOpen();
    sources.back()->SetLoop(true);
    sources.back()->SetBuffer(buffer.get());
    sources.back()->Play(true);
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = ProcessSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    cpu += ProcessSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["cpu_seconds_per_second"] = cpu / wall;
  state.counters["cpu_percent_of_one_core"] = 100 * cpu / wall;
  for (auto& s : sources) s->ContextClose();
  buffer->ContextClose();
  engine.ContextClose();
}
BENCHMARK(BM_IdleStreamingFeeders16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A source on the silent device for the per-call benchmarks.
struct TCallBenchSource {
  TSilentBackend Engine;
  std::unique_ptr<TSoundSourceBackend> Source;
  TCallBenchSource() {
    StartSound();
    std::string information;
    Engine.ContextOpen("", information);
    Source = Engine.CreateSource();
    Source->ContextOpen();
  }
  ~TCallBenchSource() {
    Source->ContextClose();
    Engine.ContextClose();
  }
  ALuint Name() const { return static_cast<TOpenALSoundSourceBackend*>(Source.get())->ALSource(); }
};

// Sets the gain of the bench source again and again through `sourcef`.
template <class F>
void RunSourcefCalls(benchmark::State& state, const F& sourcef) {
  TCallBenchSource bench;
  const ALuint source = bench.Name();
  float gain = 0;
  for (auto _ : state) {
    sourcef(source, AL_GAIN, gain);
    gain = gain < 1 ? gain + 0.001f : 0;
  }
  if (alGetError() != AL_NO_ERROR) state.SkipWithError("OpenAL error");
}

void BM_ALSourcefThroughTheBinding(benchmark::State& state) { RunSourcefCalls(state, alSourcef); }
BENCHMARK(BM_ALSourcefThroughTheBinding);

void BM_ALSourcefLibraryDirect(benchmark::State& state) {
  // Read once the library is loaded.
  RunSourcefCalls(state, [](ALuint s, ALenum p, ALfloat v) { alSourcef.Proc(s, p, v); });
}
BENCHMARK(BM_ALSourcefLibraryDirect);

}  // namespace
}  // namespace ostrel
