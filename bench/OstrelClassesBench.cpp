// Tearing down an owner of many components against deleting the same number of plain objects.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/OstrelClasses.h"

using namespace ostrel;

namespace {

constexpr int ComponentCount = 100000;

void BM_FreeOwnerOfManyComponents(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto owner = std::make_unique<TComponent>(nullptr);
    for (int i = 0; i < ComponentCount; ++i) new TComponent(owner.get());
    state.ResumeTiming();
    owner.reset();
  }
}
BENCHMARK(BM_FreeOwnerOfManyComponents)->Unit(benchmark::kMillisecond);

// Each of many components owned by one parent asks to hear of the parent's free (as transforms,
// sounds and controls watch their parents): linking and freeing stay linear in the count.
void BM_LinkManyComponentsToTheirOwner(benchmark::State& state) {
  for (auto _ : state) {
    auto owner = std::make_unique<TComponent>(nullptr);
    for (int i = 0; i < ComponentCount; ++i) (new TComponent(owner.get()))->FreeNotification(owner.get());
    owner.reset();
  }
}
BENCHMARK(BM_LinkManyComponentsToTheirOwner)->Unit(benchmark::kMillisecond);

struct TPlainObject {
  virtual ~TPlainObject() = default;
  void* Owner = nullptr;
  std::vector<void*> Links;
};

void BM_FreePlainObjectsBaseline(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<TPlainObject>> objects;
    for (int i = 0; i < ComponentCount; ++i) objects.push_back(std::make_unique<TPlainObject>());
    state.ResumeTiming();
    while (!objects.empty()) objects.pop_back();
  }
}
BENCHMARK(BM_FreePlainObjectsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
