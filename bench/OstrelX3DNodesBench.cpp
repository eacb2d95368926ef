// The node graph, against plain references in the same run (the "ratio" counter is ours over
// the reference):
// - creating and freeing 100,000 nodes of 10 fields, against creating and freeing the same
//   field objects in a plain std::vector per node; the allocations per node of both are
//   reported ("allocs_per_node", "ref_allocs_per_node");
// - a deep copy of a graph of 100,000 nodes against one of 10,000 nodes of the same build
//   (the ratio stays near 10 when the copy is linear);
// - EnumerateNodes over 1,000,000 nodes, against a recursive walk over the same child
//   vectors (target: at most 2 times).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "x3d/X3DNodes.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// A grouping node: metadata, children and a translation (what the copies and walks meet).
class TBenchGroupNode : public TX3DNode {
  OSTREL_CLASS(TBenchGroupNode, TX3DNode)
public:
  static std::string ClassX3DType() { return "Group"; }
  std::string X3DType() const override { return ClassX3DType(); }
  TSFNode* FdMetadata = nullptr;
  TMFNode* FdChildren = nullptr;
  TSFVec3f* FdTranslation = nullptr;

protected:
  void CreateNode() override {
    TX3DNode::CreateNode();
    FdMetadata = AddField(TSFNode::Create(this, true, "metadata", {&TX3DNode::StaticClass()}));
    FdChildren = AddField(TMFNode::Create(this, true, "children", {&TX3DNode::StaticClass()}));
    FdTranslation = AddField(TSFVec3f::Create(this, true, "translation", {0, 0, 0}));
  }
};

// The ten fields of the creation benchmark, for a node or (parent null) for the reference.
template <class Add>
void CreateTenFields(TX3DNode* parent, Add&& add) {
  add(TSFVec3f::Create(parent, true, "translation", {0, 0, 0}));
  add(TSFRotation::Create(parent, true, "rotation", TVector4(0, 0, 1, 0)));
  add(TSFVec3f::Create(parent, true, "scale", {1, 1, 1}));
  add(TSFVec3f::Create(parent, false, "center", {0, 0, 0}));
  add(TSFString::Create(parent, true, "description", ""));
  add(TSFBool::Create(parent, true, "visible", true));
  add(TSFFloat::Create(parent, false, "size", 1));
  add(TSFNode::Create(parent, true, "metadata", {&TX3DNode::StaticClass()}));
  add(TMFNode::Create(parent, true, "children", {&TX3DNode::StaticClass()}));
  add(TMFVec3f::Create(parent, true, "points"));
}

class TTenFieldsNode : public TX3DNode {
  OSTREL_CLASS(TTenFieldsNode, TX3DNode)
protected:
  void CreateNode() override {
    TX3DNode::CreateNode();
    CreateTenFields(this, [this](auto field) { AddField(std::move(field)); });
  }
};

constexpr int CreatedNodes = 100000;

void BM_X3DNodeCreateAndFree(benchmark::State& state) {
  std::vector<TX3DNode*> nodes(CreatedNodes);
  std::vector<std::vector<std::unique_ptr<TX3DField>>> fieldSets(CreatedNodes);
  uint64_t ownAllocations = 0, referenceAllocations = 0;
  CompareWithReference(
      state,
      [&] {
        const uint64_t before = HeapAllocationsCount();
        for (TX3DNode*& node : nodes) node = TX3DNode::Create<TTenFieldsNode>().release();
        for (TX3DNode* node : nodes) node->FreeIfUnused();
        ownAllocations = HeapAllocationsCount() - before;
      },
      [&] {
        const uint64_t before = HeapAllocationsCount();
        for (auto& fields : fieldSets) {
          fields.reserve(10);
          CreateTenFields(nullptr, [&](auto field) { fields.push_back(std::move(field)); });
        }
        for (auto& fields : fieldSets) std::vector<std::unique_ptr<TX3DField>>().swap(fields);
        referenceAllocations = HeapAllocationsCount() - before;
      });
  state.counters["allocs_per_node"] = static_cast<double>(ownAllocations) / CreatedNodes;
  state.counters["ref_allocs_per_node"] = static_cast<double>(referenceAllocations) / CreatedNodes;
}
BENCHMARK(BM_X3DNodeCreateAndFree)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// A tree of `count` groups, eight children each in breadth-first order; every tenth group
// also takes the previous group as its metadata (a USE), so the copy meets shared nodes.
NodeOwner<TBenchGroupNode> BuildTree(int count) {
  NodeOwner<TBenchGroupNode> root = TX3DNode::Create<TBenchGroupNode>("Root");
  std::vector<TBenchGroupNode*> groups{root.get()};
  groups.reserve(static_cast<size_t>(count));
  for (int i = 1; i < count; ++i) {
    auto* node = TX3DNode::Create<TBenchGroupNode>().release();
    node->FdTranslation->SetValue(TVector3(static_cast<float>(i), 0, 0));
    groups[static_cast<size_t>((i - 1) / 8)]->FdChildren->Add(node);
    if (i % 10 == 0) node->FdMetadata->SetValue(groups.back());
    groups.push_back(node);
  }
  return root;
}

void BM_X3DNodeDeepCopy100kAgainst10k(benchmark::State& state) {
  NodeOwner<TBenchGroupNode> large = BuildTree(100000), small = BuildTree(10000);
  std::vector<double> own, reference;
  int64_t copied = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      TBenchGroupNode* source = pass == 0 ? large.get() : small.get();
      TX3DNodeDeepCopyState copyState;
      const double seconds = SecondsOf([&] { benchmark::DoNotOptimize(copyState.DeepCopy(source)); });
      if (pass == 0) copied = copyState.Count();
      (pass == 0 ? own : reference).push_back(seconds);
      copyState.CopyOf(source)->FreeIfUnused();
    }
    state.SetIterationTime(own.back());
  }
  const double o = Median(own), r = Median(reference);
  state.counters["ms"] = o * 1e3;
  state.counters["ref_ms"] = r * 1e3;
  state.counters["ratio"] = r > 0 ? o / r : 0;
  if (copied != 100000) state.SkipWithError("the copy has another number of nodes");
}
BENCHMARK(BM_X3DNodeDeepCopy100kAgainst10k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

int64_t PlainWalk(const TBenchGroupNode* node) {
  int64_t count = 1;
  for (const TX3DNode* child : node->FdChildren->ItemsList().Vector())
    count += PlainWalk(static_cast<const TBenchGroupNode*>(child));
  return count;
}

void BM_X3DNodeEnumerateNodes1M(benchmark::State& state) {
  // Without the shared metadata: both walks meet each node once.
  NodeOwner<TBenchGroupNode> root = TX3DNode::Create<TBenchGroupNode>("Root");
  {
    std::vector<TBenchGroupNode*> groups{root.get()};
    for (int i = 1; i < 1000000; ++i) {
      auto* node = TX3DNode::Create<TBenchGroupNode>().release();
      groups[static_cast<size_t>((i - 1) / 8)]->FdChildren->Add(node);
      groups.push_back(node);
    }
  }
  int64_t own = 0, reference = 0;
  CompareWithReference(
      state,
      [&] {
        own = 0;
        root->EnumerateNodes([&](TX3DNode*) { ++own; }, false);
      },
      [&] { reference = PlainWalk(root.get()); });
  if (own != 1000000 || reference != 1000000) state.SkipWithError("the walks counted other numbers");
}
BENCHMARK(BM_X3DNodeEnumerateNodes1M)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
