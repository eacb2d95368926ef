// Pointer motion (with the focus and cursor rebuild it triggers) and the per-frame update of
// a container holding 1,000 elements nested 10 deep.
#include <benchmark/benchmark.h>

#include <memory>

#include "ui/OstrelUIContainer.h"

using namespace ostrel;

namespace {

class TBenchContainer : public TOstrelContainer {
public:
  TBenchContainer() : TOstrelContainer(nullptr) {}
  TVector2 Mouse{50, 50};
  int32_t Width() const override { return 1000; }
  int32_t Height() const override { return 1000; }
  TVector2 MousePosition() const override { return Mouse; }
};

// 100 chains of 10 nested elements on a 10 x 10 grid of 100 x 100 cells; with fullSize every
// element covers the container, so all 1,000 are under the pointer.
struct TTree {
  TBenchContainer Container;
  TComponent Owner{nullptr};
  explicit TTree(bool fullSize) {
    for (int chain = 0; chain < 100; ++chain) {
      TOstrelUserInterface* parent = nullptr;
      for (int depth = 0; depth < 10; ++depth) {
        auto* e = new TOstrelUserInterface(&Owner);
        if (fullSize) {
          e->SetFullSize(true);
        } else if (depth == 0) {
          e->SetLeft(static_cast<float>(chain % 10 * 100));
          e->SetBottom(static_cast<float>(chain / 10 * 100));
        } else {
          e->SetLeft(1);
          e->SetBottom(1);
          e->SetWidth(98 - 2.0f * depth);
          e->SetHeight(98 - 2.0f * depth);
        }
        if (parent) parent->InsertFront(e);
        else Container.InsertFront(e);
        parent = e;
      }
    }
  }
};

void BM_OstrelUIContainer_Motion(benchmark::State& state) {
  TTree tree(state.range(0) != 0);
  const TVector2 a(50, 50), b(550, 450);
  bool flip = false;
  for (auto _ : state) {
    const TVector2 from = flip ? b : a, to = flip ? a : b;
    flip = !flip;
    tree.Container.Mouse = to;
    tree.Container.EventMotion(InputMotion(from, to, {}, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelUIContainer_Motion)->ArgName("fullSize")->Arg(0)->Arg(1);

void BM_OstrelUIContainer_Update(benchmark::State& state) {
  TTree tree(state.range(0) != 0);
  for (auto _ : state) tree.Container.EventUpdate();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelUIContainer_Update)->ArgName("fullSize")->Arg(0)->Arg(1);

}  // namespace
