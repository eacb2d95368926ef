// Prototypes, routes, the node cache and graph traversal, against references in the same run
// (the "ratio" counter is ours over the reference):
// - expanding 1,000 instances of a PROTO whose body has 1,000 nodes, against 100 instances
//   (the ratio stays near 10 when expansion is linear);
// - one event through a chain of 1,000 routes, against the same 1,000 sends made directly
//   (events per second of both are reported);
// - a LoadNode cache hit, against a find in a bare std::unordered_map of the same URLs
//   (target: at most 2 times);
// - traversing a graph of 100,000 nodes whose groups push and pop the traverse state,
//   against a plain recursive walk that copies a transformation per group (target: at most
//   3 times).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "OstrelBenchReference.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesPrototypes.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// The node module's start-up, once.
void EnsureNodes() {
  static bool started = false;
  if (started) return;
  InitializeX3DNodes();
  started = true;
}

void BM_X3DPrototypeInstances1000Against100(benchmark::State& state) {
  EnsureNodes();
  // PROTO P [ initializeOnly SFVec3f s 1 1 1 ] { Group { children [ 999 x Box { size IS s } ] } }
  TX3DPrototype proto;
  proto.SetName("P");
  {
    auto declaration = std::make_unique<TX3DInterfaceDeclaration>();
    auto field = TSFVec3f::Create(nullptr, false, "s", {1, 1, 1});
    field->SetParentInterfaceDeclaration(declaration.get());
    declaration->SetFieldOrEvent(field.release());
    proto.InterfaceDeclarations().Add(declaration.release());
    auto body = TX3DNode::Create<TX3DRootNode>();
    auto* group = TX3DNode::Create<TGroupNode>().release();
    for (int i = 0; i < 999; ++i) {
      auto* box = TX3DNode::Create<TBoxNode>().release();
      box->FdSize->AddIsClauseName("s");
      group->FdChildren->Add(box);
    }
    body->FdChildren->Add(group);
    proto.SetNode(std::move(body));
  }
  // The expansions are freed outside the timed parts (the reference's at the next turn).
  std::vector<NodeOwner<TX3DNode>> made, madeByReference;
  const auto instantiate = [&](std::vector<NodeOwner<TX3DNode>>& into, int count) {
    for (int i = 0; i < count; ++i) {
      auto instance = TX3DPrototypeNode::CreatePrototypeNode("", "", &proto);
      into.push_back(instance->Instantiate());
      instance.release();
    }
  };
  CompareWithReference(
      state, [&] { instantiate(made, 1000); },
      [&] {
        made.clear();
        madeByReference.clear();
      },
      [&] { instantiate(madeByReference, 100); });
  madeByReference.clear();
}
BENCHMARK(BM_X3DPrototypeInstances1000Against100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_X3DRouteChain1k(benchmark::State& state) {
  EnsureNodes();
  constexpr int Routes = 1000;
  auto root = TX3DNode::Create<TGroupNode>();
  std::vector<TTransformNode*> nodes;
  for (int i = 0; i <= Routes; ++i) {
    nodes.push_back(TX3DNode::Create<TTransformNode>("T" + std::to_string(i)).release());
    root->FdChildren->Add(nodes.back());
  }
  for (int i = 0; i < Routes; ++i) root->AddRouteBetween(nodes[i]->FdTranslation, nodes[i + 1]->FdTranslation);
  // The reference: the same nodes without routes, each sent its value directly.
  auto plainRoot = TX3DNode::Create<TGroupNode>();
  std::vector<TTransformNode*> plain;
  for (int i = 0; i <= Routes; ++i) {
    plain.push_back(TX3DNode::Create<TTransformNode>().release());
    plainRoot->FdChildren->Add(plain.back());
  }
  auto value = TSFVec3f::Create(nullptr, false, "v", {1, 2, 3});
  double seconds = 1;
  CompareWithReference(
      state,
      [&] {
        seconds += 1;
        value->SetValue({static_cast<float>(seconds), 0, 0});
        nodes[0]->FdTranslation->EventIn()->Send(*value, {seconds, 0});
      },
      [&] {
        for (int i = 1; i <= Routes; ++i) plain[i]->FdTranslation->EventIn()->Send(*value, {seconds, 0});
      });
  benchmark::DoNotOptimize(nodes[Routes]->FdTranslation->Value());
  state.counters["events_per_s"] = Routes / (state.counters["ms"] / 1e3);
  state.counters["ref_events_per_s"] = Routes / (state.counters["ref_ms"] / 1e3);
}
BENCHMARK(BM_X3DRouteChain1k)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

void BM_X3DCacheHit(benchmark::State& state) {
  EnsureNodes();
  constexpr int Urls = 64, Lookups = 10000;
  TX3DNodesCache cache;
  cache.SetModelLoader([](const std::string& url) { return TX3DNode::Create<TX3DRootNode>("", url); });
  std::vector<std::string> urls;
  std::unordered_map<std::string, TX3DRootNode*> reference;
  std::vector<TX3DRootNode*> held;
  for (int i = 0; i < Urls; ++i) {
    urls.push_back("file:///models/scene-" + std::to_string(i) + ".x3d");
    held.push_back(cache.LoadNode(urls.back()));
    reference[urls.back()] = held.back();
  }
  std::vector<TX3DRootNode*> got;
  got.reserve(Lookups);
  CompareWithReference(
      state,
      [&] {
        for (int i = 0; i < Lookups; ++i) got.push_back(cache.LoadNode(urls[i % Urls]));
      },
      [&] {
        // Each hit is given back (FreeNode scans the entries; it is not what is measured).
        for (TX3DRootNode*& node : got) cache.FreeNode(node);
        got.clear();
      },
      [&] {
        for (int i = 0; i < Lookups; ++i) got.push_back(reference.find(urls[i % Urls])->second);
        got.clear();
      });
  for (TX3DRootNode*& node : held) cache.FreeNode(node);
}
BENCHMARK(BM_X3DCacheHit)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

// A group that keeps its content's state apart, as grouping nodes do: it pushes a copy of the
// top state before its children (moving it by its translation) and pops after them.
class TBenchPushGroupNode : public TGroupNode {
  OSTREL_CLASS(TBenchPushGroupNode, TGroupNode)
public:
  void* DirectEnumerateActive(const TEnumerateChildrenFunction& func) override { return FdChildren->Enumerate(func); }
  void BeforeTraverse(TX3DGraphTraverseStateStack* stack) override {
    TGroupNode::BeforeTraverse(stack);
    stack->Push();
    stack->Top()->ModelTransform.Translate({1, 0, 0});
  }
  void AfterTraverse(TX3DGraphTraverseStateStack* stack) override {
    stack->Pop();
    TGroupNode::AfterTraverse(stack);
  }
};

// Builds a tree of `count` nodes: groups of 10 (the leaves are boxes).
TX3DNode* BuildTree(int& count, int depth) {
  if (depth == 0 || count <= 1) {
    --count;
    return TX3DNode::Create<TBoxNode>().release();
  }
  auto* group = TX3DNode::Create<TBenchPushGroupNode>().release();
  --count;
  for (int i = 0; i < 10 && count > 0; ++i) group->FdChildren->Add(BuildTree(count, depth - 1));
  return group;
}

// The reference: the same tree walked recursively, a transformation copied per group.
void PlainWalk(TX3DNode* node, const TTransformation& parent, int64_t& visited) {
  ++visited;
  auto* group = dynamic_cast<TBenchPushGroupNode*>(node);
  if (!group) return;
  TTransformation own = parent;
  own.Translate({1, 0, 0});
  const TX3DNodeList& children = group->FdChildren->ItemsList();
  for (int64_t i = 0; i < children.Count(); ++i) PlainWalk(children[i], own, visited);
}

void BM_X3DTraverse100k(benchmark::State& state) {
  EnsureNodes();
  int count = 100000;
  NodeOwner<TX3DNode> root(BuildTree(count, 6));
  int64_t visited = 0, plainVisited = 0;
  CompareWithReference(
      state,
      [&] {
        root->Traverse(TX3DNode::StaticClass(),
                       TTraversingFunc::Make([&visited](TX3DNode*, TX3DGraphTraverseStateStack*,
                                                        const TTraversingInfo*, bool&) -> void* {
                         ++visited;
                         return nullptr;
                       }));
      },
      [&] {
        TTransformation start;
        start.Init();
        PlainWalk(root.get(), start, plainVisited);
      });
  benchmark::DoNotOptimize(visited + plainVisited);
}
BENCHMARK(BM_X3DTraverse100k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace
