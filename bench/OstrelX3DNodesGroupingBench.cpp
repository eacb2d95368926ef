// Traversal of grouping nodes, against a plain reference in the same run (the "ratio" counter
// is ours over the reference): a generated graph of 100,000 Groups, Transforms and Shapes
// traversed with the grouping nodes' hooks (state pushed per group, the transformation
// applied, GroupBeforeTraverse of every child through the cached enumerator), against a bare
// recursive walk over the same child vectors (target: at most 3 times). The allocations of one
// traversal per node are reported ("allocs_per_node"; none are expected).
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int TraversedNodes = 100000;

// Groups and Transforms in turn, eight children each in breadth-first order; the last
// seven eighths of the nodes are Shapes.
NodeOwner<TGroupNode> BuildScene() {
  NodeOwner<TGroupNode> root = TX3DNode::Create<TGroupNode>();
  std::vector<TAbstractX3DGroupingNode*> groups{root.get()};
  const int groupCount = TraversedNodes / 8;
  for (int i = 1; i < TraversedNodes; ++i) {
    TX3DNode* node;
    if (i < groupCount) {
      TAbstractX3DGroupingNode* group;
      if (i % 2) {
        auto* transform = TX3DNode::Create<TTransformNode>().release();
        transform->FdTranslation->SetValue(TVector3(static_cast<float>(i), 0, 0));
        transform->FdRotation->SetValue(TVector4(0, 1, 0, 0.25f));
        group = transform;
      } else {
        group = TX3DNode::Create<TGroupNode>().release();
      }
      groups.push_back(group);
      node = group;
    } else {
      node = TX3DNode::Create<TShapeNode>().release();
    }
    groups[static_cast<size_t>((i - 1) / 8)]->FdChildren->Add(node);
  }
  return root;
}

// The reference: every node once, through the same child vectors (a group's only MFNode
// field is its children; a Shape has none).
int64_t PlainWalk(const TX3DNode* node, int64_t& shapes) {
  const std::span<TMFNode* const> lists = node->MFNodeFields();
  if (lists.empty()) {
    ++shapes;
    return 1;
  }
  int64_t count = 1;
  for (const TMFNode* list : lists)
    for (const TX3DNode* child : list->ItemsList().Vector()) count += PlainWalk(child, shapes);
  return count;
}

struct TShapeCounter {
  int64_t Shapes = 0;
  void* Visit(TX3DNode*, TX3DGraphTraverseStateStack*, const TTraversingInfo*, bool&) {
    ++Shapes;
    return nullptr;
  }
};

void BM_X3DGroupingTraverse100k(benchmark::State& state) {
  InitializeX3DNodes();
  InitializeX3DNodeClasses();
  {
    NodeOwner<TGroupNode> root = BuildScene();
    TShapeCounter counter;
    const TTraversingFunc visit = MakeMethod(&counter, &TShapeCounter::Visit);
    // The state stack and the enumerators are made by a first traversal.
    root->Traverse(TShapeNode::StaticClass(), visit);
    int64_t referenceNodes = 0, referenceShapes = 0;
    uint64_t allocations = 0;
    CompareWithReference(
        state,
        [&] {
          counter.Shapes = 0;
          const uint64_t before = HeapAllocationsCount();
          root->Traverse(TShapeNode::StaticClass(), visit);
          allocations = HeapAllocationsCount() - before;
        },
        [&] {
          referenceShapes = 0;
          referenceNodes = PlainWalk(root.get(), referenceShapes);
        });
    state.counters["allocs_per_node"] = static_cast<double>(allocations) / TraversedNodes;
    if (referenceNodes != TraversedNodes || counter.Shapes != referenceShapes)
      state.SkipWithError("the walks met other numbers of nodes");
  }
  FinalizeX3DNodeClasses();
  FinalizeX3DNodes();
}
BENCHMARK(BM_X3DGroupingTraverse100k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
