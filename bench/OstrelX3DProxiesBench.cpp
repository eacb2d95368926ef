// The proxies of Sphere (30 x 20 and 1000 x 1000), ElevationGrid (1000 x 1000) and Extrusion
// (10,000 spine points x 100 cross-section points), each against a plain loop in the same run
// that computes the same vertex positions into a std::vector (the "ratio" counter is ours over
// the reference; target: at most 2). The proxies also make normals, texture coordinates and the
// face indexes, which the reference does not; freeing a proxy is not timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "OstrelBenchReference.h"
#include "x3d/X3DNodes.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// The node modules started for one benchmark.
struct TNodeModules {
  TNodeModules() {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
  }
  ~TNodeModules() {
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }
};

// The points of a proxy face set.
int64_t ProxyPoints(const TAbstractGeometryNode* proxy) {
  const auto* ifs = dynamic_cast<const TIndexedFaceSetNode*>(proxy);
  const TMFVec3f* points = ifs ? x3dnodes::CoordinatePoints(ifs->FdCoord) : nullptr;
  return points ? points->Count() : 0;
}

// Times `node`'s proxy against `reference`, which returns its vertex positions; fails when the
// two make different numbers of vertices.
template <class Reference>
void CompareProxy(benchmark::State& state, TAbstractGeometryNode& node, Reference&& reference) {
  TX3DGraphTraverseState traverseState;
  std::unique_ptr<TX3DGraphTraverseState> proxyState;
  NodeOwner<TAbstractGeometryNode> proxy;
  std::vector<TVector3> positions;
  int64_t proxyPoints = 0;
  CompareWithReference(
      state,
      [&] {
        proxy = node.Proxy(traverseState, false, proxyState);
        proxyPoints = ProxyPoints(proxy.get());
      },
      [&] { proxy = nullptr; },
      [&] {
        positions = reference();
        benchmark::DoNotOptimize(positions.data());
      });
  state.counters["vertices"] = static_cast<double>(proxyPoints);
  if (proxyPoints != static_cast<int64_t>(positions.size())) state.SkipWithError("other numbers of vertices");
}

// The reference of a sphere: (Slices + 1) x (Stacks + 1) points, ring by ring.
std::vector<TVector3> PlainSpherePoints(float r, int slices, int stacks) {
  std::vector<float> sine(static_cast<size_t>(slices) + 1), cosine(static_cast<size_t>(slices) + 1);
  for (int i = 0; i <= slices; ++i) {
    const double a = 2 * std::numbers::pi * (i % slices) / slices;
    sine[static_cast<size_t>(i)] = static_cast<float>(std::sin(a));
    cosine[static_cast<size_t>(i)] = static_cast<float>(std::cos(a));
  }
  std::vector<TVector3> points;
  points.reserve(static_cast<size_t>(slices + 1) * static_cast<size_t>(stacks + 1));
  for (int j = 0; j <= stacks; ++j) {
    const double phi = std::numbers::pi * j / stacks;
    const float ring = r * static_cast<float>(std::sin(phi)), y = -r * static_cast<float>(std::cos(phi));
    for (int i = 0; i <= slices; ++i)
      points.push_back(TVector3(-ring * sine[static_cast<size_t>(i)], y, -ring * cosine[static_cast<size_t>(i)]));
  }
  return points;
}

void BM_X3DSphereProxy(benchmark::State& state) {
  TNodeModules modules;
  const int slices = static_cast<int>(state.range(0)), stacks = static_cast<int>(state.range(1));
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  sphere->FdSlices->SetValue(slices);
  sphere->FdStacks->SetValue(stacks);
  CompareProxy(state, *sphere, [&] { return PlainSpherePoints(1, slices, stacks); });
}
BENCHMARK(BM_X3DSphereProxy)->Args({30, 20})->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_X3DSphereProxy)->Args({1000, 1000})->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_X3DElevationGridProxy1000x1000(benchmark::State& state) {
  TNodeModules modules;
  constexpr int Size = 1000;
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  grid->FdXDimension->SetValue(Size);
  grid->FdZDimension->SetValue(Size);
  grid->FdXSpacing->SetValue(0.5f);
  grid->FdZSpacing->SetValue(0.25f);
  TSingleList& heights = grid->FdHeight->Items();
  heights.SetCount(Size * Size);
  for (int i = 0; i < Size * Size; ++i) heights[i] = std::sin(static_cast<float>(i) * 0.01f);
  CompareProxy(state, *grid, [&] {
    std::vector<TVector3> points;
    points.reserve(Size * Size);
    const float* h = heights.L();
    for (int z = 0; z < Size; ++z)
      for (int x = 0; x < Size; ++x)
        points.push_back(TVector3(static_cast<float>(x) * 0.5f, h[z * Size + x], static_cast<float>(z) * 0.25f));
    return points;
  });
}
BENCHMARK(BM_X3DElevationGridProxy1000x1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_X3DExtrusionProxy10kx100(benchmark::State& state) {
  TNodeModules modules;
  constexpr int SpinePoints = 10000, CrossSectionPoints = 100;
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  // A helix (every spine point turns), and a closed circle as cross-section.
  TVector3List& spine = extrusion->FdSpine->Items();
  spine.SetCount(SpinePoints);
  for (int i = 0; i < SpinePoints; ++i) {
    const float a = static_cast<float>(i) * 0.01f;
    spine[i] = TVector3(10 * std::cos(a), static_cast<float>(i) * 0.01f, 10 * std::sin(a));
  }
  TVector2List& section = extrusion->FdCrossSection->Items();
  section.SetCount(CrossSectionPoints);
  for (int j = 0; j < CrossSectionPoints; ++j) {
    const double a = 2 * std::numbers::pi * (j % (CrossSectionPoints - 1)) / (CrossSectionPoints - 1);
    section[j] = TVector2(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
  }
  // The reference: the frame of each spine point from its neighbours (Y along the spine, Z the
  // turn's normal kept from flipping), the cross-section placed in it.
  CompareProxy(state, *extrusion, [&] {
    std::vector<TVector3> points;
    points.reserve(static_cast<size_t>(SpinePoints) * CrossSectionPoints);
    const TVector3* s = spine.L();
    const TVector2* c = section.L();
    TVector3 lastZ;
    for (int i = 0; i < SpinePoints; ++i) {
      const int before = i == 0 ? 0 : i - 1, after = i == SpinePoints - 1 ? i : i + 1;
      const TVector3 y = (s[after] - s[before]).Normalize();
      const int k = i == 0 ? 1 : (i == SpinePoints - 1 ? i - 1 : i);
      TVector3 z = TVector3::CrossProduct(s[k + 1] - s[k], s[k - 1] - s[k]).Normalize();
      if (i > 0 && TVector3::DotProduct(z, lastZ) < 0) z = -z;
      lastZ = z;
      const TVector3 x = TVector3::CrossProduct(y, z);
      for (int j = 0; j < CrossSectionPoints; ++j) points.push_back(s[i] + x * c[j].Data[0] + z * c[j].Data[1]);
    }
    return points;
  });
}
BENCHMARK(BM_X3DExtrusionProxy10kx100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
