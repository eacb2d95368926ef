// The sound engine's bookkeeping, over a backend that does nothing (no audio library).
// - AllocateSound on a full pool of 16 playing sources, 1,000 requests of random priority
//   per frame (each taking the source of lowest priority when it may), against keeping the
//   16 priorities in a std::vector sorted by a plain insert, with the same requests.
// - Buffer-cache look-ups (LoadBuffer of a cached URL and its FreeBuffer) with 1,000
//   cached buffers, against a std::unordered_map find of the same URLs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/OstrelSoundEngine.h"

namespace ostrel {
namespace {

class TNullSource : public TSoundSourceBackend {
public:
  using TSoundSourceBackend::TSoundSourceBackend;
  void ContextOpen() override {}
  void ContextClose() override {}
  // Every playback goes on: requests compete for the sources by priority.
  bool PlayingOrPaused() override { return true; }
  void Play(bool) override {}
  void Stop() override {}
  void SetPosition(const TVector3&) override {}
  void SetVelocity(const TVector3&) override {}
  void SetLoop(bool) override {}
  void SetSpatial(bool) override {}
  void SetVolume(float) override {}
  void SetMinGain(float) override {}
  void SetMaxGain(float) override {}
  void SetBuffer(TSoundBufferBackend*) override {}
  void SetPitch(float) override {}
  void SetReferenceDistance(float) override {}
  void SetMaxDistance(float) override {}
  float Offset() override { return 0; }
  void SetOffset(float) override {}
};

class TNullBuffer : public TSoundBufferBackend {
public:
  using TSoundBufferBackend::TSoundBufferBackend;
  double Duration() override { return 1; }
  TSoundDataFormat DataFormat() override { return TSoundDataFormat::sfMono16; }
  uint32_t Frequency() override { return 44100; }
};

class TNullEngine : public TSoundEngineBackend {
public:
  bool ContextOpen(const std::string&, std::string& information) override {
    information = "null";
    return true;
  }
  void ContextClose() override {}
  std::unique_ptr<TSoundBufferBackend> CreateBuffer(TSoundLoading) override { return std::make_unique<TNullBuffer>(this); }
  std::unique_ptr<TSoundSourceBackend> CreateSource() override { return std::make_unique<TNullSource>(this); }
  void SetVolume(float) override {}
  void SetDistanceModel(TSoundDistanceModel) override {}
  void SetDopplerFactor(float) override {}
  void SetListener(const TVector3&, const TVector3&, const TVector3&) override {}
};

std::unique_ptr<TSoundEngine> NullEngine() {
  auto engine = std::make_unique<TSoundEngine>();
  engine->SetBackend(std::make_unique<TNullEngine>());
  engine->ContextOpenOnDemand();
  return engine;
}

constexpr int Requests = 1000;
constexpr int PoolSize = 16;

std::vector<float> RequestPriorities() {
  std::mt19937 random(42);
  std::uniform_real_distribution<float> priority(0, 1);
  std::vector<float> requests(Requests);
  for (float& p : requests) p = priority(random);
  return requests;
}

void BM_AllocateSound16Sources1000Requests(benchmark::State& state) {
  std::unique_ptr<TSoundEngine> engine = NullEngine();
  engine->SetMinAllocatedSources(PoolSize);
  engine->SetMaxAllocatedSources(PoolSize);
  const std::vector<float> requests = RequestPriorities();
  for (int i = 0; i < PoolSize; ++i) engine->AllocateSound(0);
  int64_t taken = 0;
  for (auto _ : state) {
    for (float p : requests) taken += engine->AllocateSound(p) != nullptr;
    // The next frame starts from the same pool.
    state.PauseTiming();
    for (TInternalSoundSource* s : *engine->AllocatedSources()) s->SetPriority(0);
    state.ResumeTiming();
  }
  state.counters["taken/frame"] = double(taken) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * Requests);
}
BENCHMARK(BM_AllocateSound16Sources1000Requests)->Unit(benchmark::kMicrosecond);

void BM_SortedVectorInsert16Of1000Requests(benchmark::State& state) {
  const std::vector<float> requests = RequestPriorities();
  std::vector<float> pool;
  int64_t taken = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pool.assign(PoolSize, 0.0f);
    state.ResumeTiming();
    for (float p : requests) {
      // Ascending: the lowest priority first; a request of at least it replaces it.
      if (p < pool.front()) continue;
      pool.erase(pool.begin());
      pool.insert(std::upper_bound(pool.begin(), pool.end(), p), p);
      ++taken;
    }
    benchmark::DoNotOptimize(pool.data());
  }
  state.counters["taken/frame"] = double(taken) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * Requests);
}
BENCHMARK(BM_SortedVectorInsert16Of1000Requests)->Unit(benchmark::kMicrosecond);

constexpr int CachedBuffers = 1000;

std::vector<std::string> BufferUrls() {
  std::vector<std::string> urls;
  for (int i = 0; i < CachedBuffers; ++i) urls.push_back("file:///game/data/sounds/effect-" + std::to_string(i) + ".wav");
  return urls;
}

void BM_BufferCacheLookup1000(benchmark::State& state) {
  std::unique_ptr<TSoundEngine> engine = NullEngine();
  const std::vector<std::string> urls = BufferUrls();
  for (const std::string& url : urls) engine->LoadBuffer(url);
  size_t i = 0;
  for (auto _ : state) {
    TInternalSoundBuffer* buffer = engine->LoadBuffer(urls[i]);
    engine->FreeBuffer(buffer);
    i = (i + 7) % urls.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BufferCacheLookup1000);

void BM_UnorderedMapFind1000(benchmark::State& state) {
  const std::vector<std::string> urls = BufferUrls();
  std::unordered_map<std::string, int> map;
  for (size_t u = 0; u < urls.size(); ++u) map.emplace(urls[u], int(u));
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(urls[i]);
    benchmark::DoNotOptimize(it);
    i = (i + 7) % urls.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_UnorderedMapFind1000);

}  // namespace
}  // namespace ostrel
