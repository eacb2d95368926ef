// Screen rectangles of the deepest element of a chain: one pass over the ancestors, so the
// time grows linearly with the depth.
#include <benchmark/benchmark.h>

#include "ui/OstrelUIContainer.h"
#include "ui/OstrelUIControls.h"

using namespace ostrel;

namespace {

class TBenchContainer : public TOstrelContainer {
public:
  TBenchContainer() : TOstrelContainer(nullptr) {}
  int32_t Width() const override { return 1920; }
  int32_t Height() const override { return 1080; }
};

// A chain of `depth` elements, each with a border and anchors; every second one sized by
// fractions of its parent, so each level needs the rectangle of the one above.
void BM_OstrelUIControls_RenderRectChain(benchmark::State& state) {
  TBenchContainer container;
  TComponent owner(nullptr);
  TOstrelUserInterface* parent = nullptr;
  TOstrelUserInterface* deepest = nullptr;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto* e = new TOstrelUserInterface(&owner);
    e->Border().SetAllSides(1);
    if (i % 2 == 0) {
      e->SetWidthFraction(0.99f);
      e->SetHeightFraction(0.99f);
    } else {
      e->SetFullSize(true);
    }
    e->Anchor(THorizontalPosition::hpMiddle, 1);
    if (parent) parent->InsertFront(e);
    else container.InsertFront(e);
    parent = deepest = e;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(deepest->RenderRect());
    benchmark::DoNotOptimize(deepest->LeftBottomInContainer());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelUIControls_RenderRectChain)->ArgName("depth")->Arg(10)->Arg(20)->Arg(40);

}  // namespace
