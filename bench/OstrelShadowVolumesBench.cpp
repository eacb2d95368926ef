// Shadow-volume edges of 1M triangles against the same search written plainly over a
// std::unordered_map (endpoint bits -> positions of the open edges), in the same run: a grid
// of quads in row order (open edges stay few) and the same triangles shuffled (open edges
// pile up).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "../tests/scene/OstrelGeometryTestSupport.h"
#include "OstrelBenchReference.h"
#include "scene/OstrelShapeInternalShadowVolumes.h"

using namespace ostrel;

namespace {

// 1000 x 500 unit quads, two triangles each.
std::vector<TTriangle3> GridTriangles(bool shuffle) {
  std::vector<TTriangle3> result;
  result.reserve(1000000);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 1000; ++x) {
      // The corners run a, b, c, d around the quad, and both triangles keep that direction. Two
      // triangles that share an edge therefore walk it opposite ways: the diagonal is c to a in
      // the first and a to c in the second.
      const TVector3 a(float(x), float(y), 0), b(float(x + 1), float(y), 0), c(float(x + 1), float(y + 1), 0),
          d(float(x), float(y + 1), 0);
      result.emplace_back(a, b, c);
      result.emplace_back(a, c, d);
    }
  if (shuffle) {
    testing_geometry::TSequence random(11);
    for (size_t i = result.size() - 1; i > 0; --i) {
      // The remainder keeps j within 0 to i, so the swap stays inside the part not yet settled.
      const size_t j = size_t(double(random.Next()) * double(i + 1)) % (i + 1);
      std::swap(result[i], result[j]);
    }
  }
  return result;
}

using TKey = std::array<uint32_t, 6>;
// Mixes the six words in order, so an edge and its reverse normally get different hashes.
struct TKeyHash {
  size_t operator()(const TKey& k) const {
    size_t h = 0;
    for (uint32_t w : k) h = h * 1000003u ^ std::hash<uint32_t>()(w);
    return h;
  }
};
// Words 0 to 2 hold the bits of the start point and words 3 to 5 those of the end point, so the
// key is directed: KeyOf(e, s) finds only edges that run from e to s.
TKey KeyOf(const TVector3& v0, const TVector3& v1) {
  TKey k;
  for (int i = 0; i < 3; ++i) {
    // +0 for -0, as the two compare equal.
    const float a = v0.Data[i] == 0 ? 0.0f : v0.Data[i], b = v1.Data[i] == 0 ? 0.0f : v1.Data[i];
    std::memcpy(&k[size_t(i)], &a, 4);
    std::memcpy(&k[size_t(i) + 3], &b, 4);
  }
  return k;
}

// The plain form: the same open-edge list with its swap removal, the first match found as the
// smallest position among the map's entries of the reversed key.
size_t ReferenceEdges(const std::vector<TTriangle3>& triangles, std::vector<TManifoldEdge>& manifold,
                      std::vector<TBorderEdge>& border) {
  struct TOpen {
    int32_t VertexIndex, Triangle;
    TVector3 V0, V1;
  };
  // The map's lists hold indices into this vector, so each removal here must be mirrored there.
  std::vector<TOpen> open;
  std::unordered_map<TKey, std::vector<int32_t>, TKeyHash> map;
  manifold.clear();
  border.clear();
  for (size_t t = 0; t < triangles.size(); ++t)
    for (int32_t vi = 0; vi < 3; ++vi) {
      const TVector3& s = triangles[t].Data[vi];
      const TVector3& e = triangles[t].Data[(vi + 1) % 3];
      auto found = map.find(KeyOf(e, s));
      // A key stays in the map after its last position is erased, so an empty list also means no
      // match.
      if (found != map.end() && !found->second.empty()) {
        auto& positions = found->second;
        // The positions are not sorted, since the swap removal below can rewrite a late one to a
        // smaller number.
        auto first = std::min_element(positions.begin(), positions.end());
        const int32_t at = *first;
        positions.erase(first);
        // A copy, because the slot is overwritten or popped below.
        const TOpen edge = open[size_t(at)];
        manifold.push_back(TManifoldEdge{edge.VertexIndex, {edge.Triangle, int32_t(t)}, edge.V0, edge.V1});
        const int32_t last = int32_t(open.size()) - 1;
        if (at != last) {
          // The last open edge fills the gap, and its map entry must follow. With 5 open edges and
          // a match at 1, edge 4 moves to 1 and its entry changes from 4 to 1; a stale 4 would
          // later index past the end.
          auto& moved = map[KeyOf(open.back().V0, open.back().V1)];
          *std::find(moved.begin(), moved.end(), last) = at;
          open[size_t(at)] = open.back();
        }
        open.pop_back();
      } else {
        map[KeyOf(s, e)].push_back(int32_t(open.size()));
        open.push_back(TOpen{vi, int32_t(t), s, e});
      }
    }
  // Edges still open have no neighbour. The grid leaves its outline, 2 * (1000 + 500) = 3000
  // edges, and the other 2,997,000 pair into 1,498,500 manifold edges, in either triangle order.
  for (const TOpen& e : open) border.push_back(TBorderEdge{e.VertexIndex, e.Triangle});
  return manifold.size() + border.size();
}

void EdgesOf1M(benchmark::State& state, bool shuffle) {
  // Both lists are built once, on the first call and outside the timed functions, then shared by
  // the two benchmarks.
  static const std::vector<TTriangle3> ordered = GridTriangles(false), shuffled = GridTriangles(true);
  const std::vector<TTriangle3>& triangles = shuffle ? shuffled : ordered;
  std::vector<TManifoldEdge> referenceManifold;
  std::vector<TBorderEdge> referenceBorder;
  TManifoldEdgeList manifold;
  TBorderEdgeList border;
  bench::CompareWithReference(
      state,
      [&] {
        manifold.Clear();
        border.Clear();
        CalculateShadowVolumeEdges(triangles, manifold, border);
        benchmark::DoNotOptimize(manifold.List());
      },
      [&] { benchmark::DoNotOptimize(ReferenceEdges(triangles, referenceManifold, referenceBorder)); });
  state.counters["manifold"] = double(manifold.Count());
  state.counters["border"] = double(border.Count());
  if (size_t(manifold.Count()) != referenceManifold.size() || size_t(border.Count()) != referenceBorder.size())
    state.SkipWithError("the two searches disagree");
}

void BM_ShadowVolumeEdges1MOrdered(benchmark::State& state) { EdgesOf1M(state, false); }
void BM_ShadowVolumeEdges1MShuffled(benchmark::State& state) { EdgesOf1M(state, true); }
BENCHMARK(BM_ShadowVolumeEdges1MOrdered)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadowVolumeEdges1MShuffled)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
