// Triangulation and normals against plain reference loops on the same data in the same run:
// ear cutting of a 10k-vertex concave polygon against a textbook 2D ear clipper; many small
// convex faces against a plain fan; smooth and crease normals of a 1M-triangle mesh against a
// bare accumulate-and-normalise loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/scene/OstrelGeometryTestSupport.h"
#include "OstrelBenchReference.h"
#include "base/OstrelTriangles.h"
#include "scene/OstrelInternalNormals.h"
#include "scene/OstrelTriangulate.h"

using namespace ostrel;

namespace {

// Textbook ear clipping in the XY plane: a ring of the remaining vertices, an ear is a convex
// corner with no other remaining vertex inside; emits n - 2 triangles for a simple polygon.
size_t ReferenceEarClip(const std::vector<TVector3>& v, std::vector<int32_t>& out) {
  const int32_t n = int32_t(v.size());
  std::vector<int32_t> next(n), prev(n);
  for (int32_t i = 0; i < n; ++i) {
    next[i] = (i + 1) % n;
    prev[i] = (i + n - 1) % n;
  }
  auto cross = [&](int32_t a, int32_t b, int32_t c) {
    return (v[b].Data[0] - v[a].Data[0]) * (v[c].Data[1] - v[a].Data[1]) -
           (v[b].Data[1] - v[a].Data[1]) * (v[c].Data[0] - v[a].Data[0]);
  };
  int32_t remaining = n, e = 0, guard = 0;
  out.clear();
  while (remaining > 3 && guard < 2 * remaining) {
    const int32_t a = prev[e], c = next[e];
    bool ear = cross(a, e, c) > 0;
    for (int32_t p = next[c]; ear && p != a; p = next[p])
      ear = !(cross(a, e, p) >= 0 && cross(e, c, p) >= 0 && cross(c, a, p) >= 0);
    if (ear) {
      out.insert(out.end(), {a, e, c});
      next[a] = c;
      prev[c] = a;
      --remaining;
      guard = 0;
      e = c;
    } else {
      e = next[e];
      ++guard;
    }
  }
  out.insert(out.end(), {prev[e], e, next[e]});
  return out.size();
}

struct TCounter {
  size_t Triangles = 0;
  void Add(int32_t, int32_t, int32_t) { ++Triangles; }
};

void BM_TriangulateConcave10k(benchmark::State& state) {
  const std::vector<TVector3> polygon = testing_geometry::SteppedComb(3333);  // 10002 vertices
  std::vector<int32_t> reference;
  TCounter counter;
  const auto proc = MakeMethod(&counter, &TCounter::Add);
  bench::CompareWithReference(
      state,
      [&] {
        counter.Triangles = 0;
        TriangulateFace(nullptr, int32_t(polygon.size()), polygon.data(), int64_t(polygon.size()), proc, 0);
        benchmark::DoNotOptimize(counter.Triangles);
      },
      [&] { benchmark::DoNotOptimize(ReferenceEarClip(polygon, reference)); });
  state.counters["triangles"] = double(counter.Triangles);
}
BENCHMARK(BM_TriangulateConcave10k)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100k faces of 4 to 7 corners: regular convex polygons, as a face set's coordinate index.
struct TSmallFaces {
  std::vector<TVector3> Coord;
  std::vector<int32_t> Index;
  TSmallFaces() {
    for (int f = 0; f < 100000; ++f) {
      const int corners = 4 + f % 4;
      const float cx = float(f % 300), cy = float(f / 300);
      for (int k = 0; k < corners; ++k) {
        const float a = 6.2831853f * float(k) / float(corners);
        Index.push_back(int32_t(Coord.size()));
        Coord.emplace_back(cx + 0.4f * std::cos(a), cy + 0.4f * std::sin(a), 0);
      }
      Index.push_back(-1);
    }
  }
};

template <class FaceFn>
void ForEachFace(const std::vector<int32_t>& index, FaceFn fn) {
  size_t begin = 0;
  for (size_t i = 0; i <= index.size(); ++i)
    if (i == index.size() || index[i] < 0) {
      if (i > begin) fn(int32_t(begin), int32_t(i - begin));
      begin = i + 1;
    }
}

void BM_TriangulateSmallFaces(benchmark::State& state) {
  static const TSmallFaces faces;
  std::vector<int32_t> out;
  out.reserve(faces.Index.size() * 3);
  auto emit = TTriangulatorProc::Make([&](int32_t a, int32_t b, int32_t c) { out.insert(out.end(), {a, b, c}); });
  bench::CompareWithReference(
      state,
      [&] {
        out.clear();
        ForEachFace(faces.Index, [&](int32_t first, int32_t count) {
          TriangulateFace(faces.Index.data() + first, count, faces.Coord.data(), int64_t(faces.Coord.size()), emit, first);
        });
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        out.clear();
        ForEachFace(faces.Index, [&](int32_t first, int32_t count) {
          for (int32_t k = 1; k + 1 < count; ++k) out.insert(out.end(), {first, first + k, first + k + 1});
        });
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(BM_TriangulateSmallFaces)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 708 x 708 grid of quads cut into 1M triangles (each a face of the coordinate index), on a
// gently curved surface.
struct TGridMesh {
  std::vector<TVector3> Coord;
  std::vector<int32_t> Index;
  TGridMesh() {
    const int n = 708;
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x)
        Coord.emplace_back(float(x), float(y), 0.01f * float((x * x + y * y) % 97));
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        Index.insert(Index.end(), {a, b, d, -1, a, d, c, -1});
      }
  }
};

// The bare loop: accumulate every triangle's unit normal at its corners, then normalise.
void BareSmoothNormals(const TGridMesh& mesh, std::vector<TVector3>& normals) {
  normals.assign(mesh.Coord.size(), TVector3());
  const int32_t* idx = mesh.Index.data();
  for (size_t i = 0; i + 2 < mesh.Index.size(); i += 4) {
    const TVector3 n = TriangleNormal(mesh.Coord[idx[i]], mesh.Coord[idx[i + 1]], mesh.Coord[idx[i + 2]]);
    normals[idx[i]] += n;
    normals[idx[i + 1]] += n;
    normals[idx[i + 2]] += n;
  }
  for (TVector3& n : normals) n = n.Normalize();
}

void BM_SmoothNormals1M(benchmark::State& state) {
  static const TGridMesh mesh;
  std::vector<TVector3> bare;
  bench::CompareWithReference(
      state, [&] { benchmark::DoNotOptimize(ComputeSmoothNormals(mesh.Index, mesh.Coord, true, true)); },
      [&] {
        BareSmoothNormals(mesh, bare);
        benchmark::DoNotOptimize(bare.data());
      });
}
BENCHMARK(BM_SmoothNormals1M)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CreaseNormals1M(benchmark::State& state) {
  static const TGridMesh mesh;
  std::vector<TVector3> bare;
  bench::CompareWithReference(
      state, [&] { benchmark::DoNotOptimize(ComputeCreaseNormals(mesh.Index, mesh.Coord, 0.5f, true, true)); },
      [&] {
        BareSmoothNormals(mesh, bare);
        benchmark::DoNotOptimize(bare.data());
      });
}
BENCHMARK(BM_CreaseNormals1M)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
