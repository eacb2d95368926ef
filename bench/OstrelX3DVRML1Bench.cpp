// VRML 1.0 traversal against X3D in the same run (the "ratio" counter is ours over the
// reference): Separators nested 1,000 deep, each holding a Material, a Translation and a Cube
// before the next Separator (the state pushed and popped per Separator, the state nodes and
// the transformation taken at their places), against X3D Groups nested the same way, each
// holding a Transform-free Shape with a Box before the next Group (the state pushed and
// popped per Group). Target: at most 2 times.
#include <benchmark/benchmark.h>

#include "OstrelBenchReference.h"
#include "x3d/X3DNodes.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int Depth = 1000;

NodeOwner<TSeparatorNode_1> BuildVRML1() {
  NodeOwner<TSeparatorNode_1> root = TX3DNode::Create<TSeparatorNode_1>();
  TX3DNode* level = root.get();
  for (int i = 0; i < Depth; ++i) {
    level->VRML1ChildAdd(TX3DNode::Create<TMaterialNode_1>().release());
    auto* translation = TX3DNode::Create<TTranslationNode_1>().release();
    translation->FdTranslation->SetValue(TVector3(1, 0, 0));
    level->VRML1ChildAdd(translation);
    level->VRML1ChildAdd(TX3DNode::Create<TCubeNode_1>().release());
    if (i + 1 < Depth) {
      TX3DNode* next = TX3DNode::Create<TSeparatorNode_1>().release();
      level->VRML1ChildAdd(next);
      level = next;
    }
  }
  return root;
}

NodeOwner<TGroupNode> BuildX3D() {
  NodeOwner<TGroupNode> root = TX3DNode::Create<TGroupNode>();
  TGroupNode* level = root.get();
  for (int i = 0; i < Depth; ++i) {
    auto* shape = TX3DNode::Create<TShapeNode>().release();
    shape->FdGeometry->SetValue(TX3DNode::Create<TBoxNode>().release());
    level->FdChildren->Add(shape);
    if (i + 1 < Depth) {
      auto* next = TX3DNode::Create<TGroupNode>().release();
      level->FdChildren->Add(next);
      level = next;
    }
  }
  return root;
}

struct TGeometryCounter {
  int64_t Count = 0;
  float LastX = 0;
  void* Visit(TX3DNode*, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*, bool&) {
    ++Count;
    LastX = stack->Top()->ModelTransform.Transform.Data[3][0];
    return nullptr;
  }
};

void BM_VRML1SeparatorsAgainstX3DGroups(benchmark::State& state) {
  InitializeX3DNodes();
  InitializeX3DNodeClasses();
  {
    NodeOwner<TSeparatorNode_1> vrml1 = BuildVRML1();
    NodeOwner<TGroupNode> x3d = BuildX3D();
    TGeometryCounter ours, reference;
    const TTraversingFunc oursVisit = MakeMethod(&ours, &TGeometryCounter::Visit);
    const TTraversingFunc referenceVisit = MakeMethod(&reference, &TGeometryCounter::Visit);
    // The state stack and the enumerators are made by a first traversal.
    vrml1->Traverse(TAbstractGeometryNode::StaticClass(), oursVisit);
    x3d->Traverse(TAbstractGeometryNode::StaticClass(), referenceVisit);
    CompareWithReference(
        state,
        [&] {
          ours.Count = 0;
          vrml1->Traverse(TAbstractGeometryNode::StaticClass(), oursVisit);
        },
        [&] {
          reference.Count = 0;
          x3d->Traverse(TAbstractGeometryNode::StaticClass(), referenceVisit);
        });
    if (ours.Count != Depth || reference.Count != Depth || ours.LastX != Depth)
      state.SkipWithError("the walks met other numbers of geometry nodes");
  }
  FinalizeX3DNodeClasses();
  FinalizeX3DNodes();
}
BENCHMARK(BM_VRML1SeparatorsAgainstX3DGroups)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
