// Design files: loading a 46 KB design, instantiating a small template 100 times under one
// owner (each copy renamed), and writing a tree of 5,000 components.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelUIControls.h"

using namespace ostrel;

namespace {

// Every benchmark here calls this first, and the flag keeps the start-up steps to one run per
// program.
void Register() {
  static bool done = false;
  if (done) return;
  done = true;
  InitializeOstrelComponentSerialize();
  InitializeOstrelUIControls();
}

// A row: an element with a border and anchors holding `children` sized children.
TOstrelUserInterface* MakeRow(TComponent& owner, int index, int children) {
  // The row and its cells all get the same owner, so freeing that owner frees the whole tree.
  auto* row = new TOstrelUserInterface(&owner);
  row->SetNameProperty("Row" + std::to_string(index));
  row->Border().SetBottom(2);
  row->SetWidthFraction(1);
  row->SetHeight(30);
  row->Anchor(THorizontalPosition::hpMiddle);
  for (int j = 0; j < children; ++j) {
    auto* cell = new TOstrelUserInterface(&owner);
    // The row index keeps cell names distinct between rows under one owner: row 2 has Cell2_0,
    // Cell2_1 and so on.
    cell->SetNameProperty("Cell" + std::to_string(index) + "_" + std::to_string(j));
    cell->SetLeft(static_cast<float>(j * 50));
    cell->SetWidth(48);
    cell->SetCulling(true);
    row->InsertFront(cell);
  }
  return row;
}

// A design of rows until the text reaches `bytes`.
std::string DesignOfSize(size_t bytes) {
  // The tree dies with this local owner on return; only the text outlives the call.
  TComponent owner(nullptr);
  auto* root = new TOstrelUserInterface(&owner);
  root->SetNameProperty("Root");
  root->SetFullSize(true);
  for (int i = 0;; ++i) {
    root->InsertFront(MakeRow(owner, i, 3));
    // Each check writes out the whole tree, so it is made only after 8, 16, 24... rows. The text
    // can therefore pass `bytes` by up to eight rows.
    if (i % 8 == 7) {
      std::string text = ComponentToJsonString(*root);
      if (text.size() >= bytes) return text;
    }
  }
}

void BM_OstrelComponentSerialize_Load46KB(benchmark::State& state) {
  Register();
  const std::string text = DesignOfSize(46 * 1024);
  for (auto _ : state) {
    auto owner = std::make_unique<TComponent>(nullptr);
    benchmark::DoNotOptimize(ComponentFromJsonString(text, owner.get()));
    // Freeing the loaded components is left out of the time; creating their empty owner is not.
    state.PauseTiming();
    owner.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // Takes three '$' characters per component, so 300 of them count as 100.
  state.counters["components"] = static_cast<double>(std::count(text.begin(), text.end(), '$')) / 3;
}
BENCHMARK(BM_OstrelComponentSerialize_Load46KB)->Unit(benchmark::kMillisecond);

void BM_OstrelComponentSerialize_Template100(benchmark::State& state) {
  Register();
  std::string text;
  {
    TComponent owner(nullptr);
    text = ComponentToJsonString(*MakeRow(owner, 0, 4));
  }
  // Built once before the loop, so the timed part holds only the owner's creation and the 100
  // ComponentLoad calls.
  TSerializedComponent design(text);
  for (auto _ : state) {
    auto owner = std::make_unique<TComponent>(nullptr);
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(design.ComponentLoad(owner.get()));
    state.PauseTiming();
    owner.reset();
    state.ResumeTiming();
  }
  // An item is one copy of the template, a row with four cells, so an iteration makes 500
  // components but counts 100 items.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_OstrelComponentSerialize_Template100)->Unit(benchmark::kMillisecond);

void BM_OstrelComponentSerialize_Write5000(benchmark::State& state) {
  Register();
  TComponent owner(nullptr);
  auto* root = new TOstrelUserInterface(&owner);
  for (int i = 0; i < 1000; ++i) root->InsertFront(MakeRow(owner, i, 4));  // 1 + 1000 * 5
  size_t bytes = 0;
  for (auto _ : state) {
    // The string is local to the iteration, so the time includes allocating and freeing it as well
    // as the writing.
    std::string text = ComponentToJsonString(*root);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 5001);
}
BENCHMARK(BM_OstrelComponentSerialize_Write5000)->Unit(benchmark::kMillisecond);

}  // namespace
