// The shapes tree's cached filtered lists: a repeated TraverseList call on an unchanged scene
// costs the same for 100 and for 10,000 shapes, against walking the tree to collect the same
// list (the work the cache saves), over the same trees in the same run. Reports the heap
// allocations per call.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "OstrelBenchAllocations.h"
#include "scene/OstrelShapes.h"

namespace ostrel {
namespace {

class TBenchScene : public TShapeTreeScene {
public:
  uint64_t Counter = 1;
  uint64_t ShapesStateCounter() const override { return Counter; }
  void AdvanceShapesStateCounter() override { ++Counter; }
  void ShapeGeometryChanged(TGeometryChangeReason, TShape*) override {}
};

// Shapes in groups of 10 under Switch items (all visible and collidable), every shape over
// one shared triangle set.
struct TTree {
  TBenchScene Scene;
  NodeOwner<TTriangleSetNode> Geometry;
  NodeOwner<TSwitchNode> Switch;
  std::unique_ptr<TShapeTreeGroup> Root;

  explicit TTree(int Shapes) {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    Geometry = TX3DNode::Create<TTriangleSetNode>();
    Switch = TX3DNode::Create<TSwitchNode>();
    Switch->FdWhichChoice->SetValue(0);
    Root = std::make_unique<TShapeTreeGroup>(&Scene);
    TShapeTreeSwitch* group = nullptr;
    for (int i = 0; i < Shapes; ++i) {
      if (i % 10 == 0) {
        group = new TShapeTreeSwitch(&Scene);
        group->SwitchNode = Switch.get();
        Root->Children().Add(group);
      }
      group->Children().Add(new TShape(&Scene, Geometry.get(), std::make_unique<TX3DGraphTraverseState>()));
    }
  }
  ~TTree() {
    Root.reset();
    Geometry = nullptr;
    Switch = nullptr;
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }
};

void BM_ShapesTraverseListCached(benchmark::State& state) {
  TTree tree(static_cast<int>(state.range(0)));
  int64_t count = tree.Root->TraverseList(false, true, true).Count();
  const uint64_t allocations = bench::HeapAllocationsCount();
  for (auto _ : state) {
    TShapeList& list = tree.Root->TraverseList(false, true, true);
    benchmark::DoNotOptimize(&list);
  }
  state.counters["allocs/call"] =
      benchmark::Counter(double(bench::HeapAllocationsCount() - allocations) / double(state.iterations()));
  state.counters["shapes"] = double(count);
}
BENCHMARK(BM_ShapesTraverseListCached)->Arg(100)->Arg(10000);

// Reference: the same list collected by walking the tree each time (the scene state moves
// before every call).
void BM_ShapesTraverseListRebuilt(benchmark::State& state) {
  TTree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tree.Scene.AdvanceShapesStateCounter();
    TShapeList& list = tree.Root->TraverseList(false, true, true);
    benchmark::DoNotOptimize(&list);
  }
}
BENCHMARK(BM_ShapesTraverseListRebuilt)->Arg(100)->Arg(10000);

}  // namespace
}  // namespace ostrel
