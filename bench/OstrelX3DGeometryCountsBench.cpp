// Geometry counts against plain references in the same run (the "ratio" counter is ours over
// the reference):
// - TrianglesCount of an IndexedFaceSet with 1,000,000 coordIndex items (quads and
//   separators), against a loop counting the -1 separators of the same indexes (target: at
//   most 1.5 times).
#include <benchmark/benchmark.h>

#include <vector>

#include "OstrelBenchReference.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int IndexCount = 1000000;

void BM_X3DIndexedFaceSetTrianglesCount1M(benchmark::State& state) {
  if (NodesManager().RegisteredCount() == 0) InitializeX3DNodeClasses();
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  coordinate->FdPoint->Items().SetCount(1000);
  faces->FdCoord->SetValue(coordinate.get());
  TLongIntList& indexes = faces->FdCoordIndex->Items();
  std::vector<int32_t> plain(IndexCount);
  for (int i = 0; i < IndexCount; ++i) plain[i] = i % 5 == 4 ? -1 : (i * 7) % 1000;
  for (int32_t v : plain) indexes.Add(v);
  TX3DGraphTraverseState traverseState;
  uint32_t triangles = 0;
  int64_t separators = 0;
  CompareWithReference(
      state,
      [&] {
        triangles = faces->TrianglesCount(traverseState, false, nullptr, nullptr);
        benchmark::DoNotOptimize(triangles);
      },
      [&] {
        int64_t n = 0;
        for (int32_t v : plain) n += v < 0;
        separators = n;
        benchmark::DoNotOptimize(separators);
      });
  if (triangles != 2 * separators) state.SkipWithError("the counts disagree");
  state.counters["triangles"] = triangles;
}
BENCHMARK(BM_X3DIndexedFaceSetTrianglesCount1M)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace
