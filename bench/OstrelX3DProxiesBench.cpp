// The proxies of Sphere (30 x 20 and 1000 x 1000), ElevationGrid (1000 x 1000) and Extrusion
// (10,000 spine points x 100 cross-section points), each against a plain loop in the same run
// that computes the same vertex positions into a std::vector (the "ratio" counter is ours over
// the reference; target: at most 2). The proxies also make normals, texture coordinates and the
// face indexes (4 to 5 times the bytes of the positions), which that reference does not; a
// fuller reference, plain loops writing the same arrays into std::vectors, gives "fair_ratio".
// Freeing a proxy or the fuller reference's arrays is not timed.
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

// The arrays of a face set as plain vectors: what the fuller references write.
struct TPlainMesh {
  std::vector<TVector3> Points, Normals;
  std::vector<TVector2> TexCoords;
  std::vector<int32_t> CoordIndex, TexCoordIndex;
  // Room for every array's items at once.
  void Reserve(size_t points, bool normals, size_t texCoords, size_t coordIndex, size_t texCoordIndex) {
    Points.reserve(points);
    if (normals) Normals.reserve(points);
    TexCoords.reserve(texCoords);
    CoordIndex.reserve(coordIndex);
    TexCoordIndex.reserve(texCoordIndex);
  }
};

void AddQuad(std::vector<int32_t>& index, int32_t a, int32_t b, int32_t c, int32_t d) {
  index.push_back(a);
  index.push_back(b);
  index.push_back(c);
  index.push_back(d);
  index.push_back(-1);
}
void AddTriangle(std::vector<int32_t>& index, int32_t a, int32_t b, int32_t c) {
  index.push_back(a);
  index.push_back(b);
  index.push_back(c);
  index.push_back(-1);
}

// Times `node`'s proxy against `reference`, which returns its vertex positions, and against
// `fair`, which returns a TPlainMesh of the arrays the proxy makes; fails when they make
// different numbers of vertices or index entries.
template <class Reference, class Fair>
void CompareProxy(benchmark::State& state, TAbstractGeometryNode& node, Reference&& reference, Fair&& fair) {
  TX3DGraphTraverseState traverseState;
  std::unique_ptr<TX3DGraphTraverseState> proxyState;
  NodeOwner<TAbstractGeometryNode> proxy;
  std::vector<TVector3> positions;
  TPlainMesh mesh;
  int64_t proxyPoints = 0, proxyIndexes = 0, meshPoints = 0, meshIndexes = 0;
  CompareWithReferences(
      state,
      [&] {
        proxy = node.Proxy(traverseState, false, proxyState);
        proxyPoints = ProxyPoints(proxy.get());
        proxyIndexes = dynamic_cast<const TIndexedFaceSetNode&>(*proxy).FdCoordIndex->Count();
      },
      [&] { proxy = nullptr; },
      [&] {
        positions = reference();
        benchmark::DoNotOptimize(positions.data());
      },
      [&] {
        mesh = fair();
        benchmark::DoNotOptimize(mesh.Points.data());
      },
      [&] {
        meshPoints = static_cast<int64_t>(mesh.Points.size());
        meshIndexes = static_cast<int64_t>(mesh.CoordIndex.size());
        mesh = TPlainMesh();
      });
  state.counters["vertices"] = static_cast<double>(proxyPoints);
  if (proxyPoints != static_cast<int64_t>(positions.size()) || proxyPoints != meshPoints)
    state.SkipWithError("other numbers of vertices");
  else if (proxyIndexes != meshIndexes)
    state.SkipWithError("other numbers of index entries");
}

// The sines and cosines of 2π·i / slices for i = 0 ... slices (the last repeats the first).
void PlainSliceAngles(int slices, std::vector<float>& sine, std::vector<float>& cosine) {
  sine.resize(static_cast<size_t>(slices) + 1);
  cosine.resize(static_cast<size_t>(slices) + 1);
  for (int i = 0; i <= slices; ++i) {
    const double a = 2 * std::numbers::pi * (i % slices) / slices;
    sine[static_cast<size_t>(i)] = static_cast<float>(std::sin(a));
    cosine[static_cast<size_t>(i)] = static_cast<float>(std::cos(a));
  }
}

// The reference of a sphere: (Slices + 1) x (Stacks + 1) points, ring by ring.
std::vector<TVector3> PlainSpherePoints(float r, int slices, int stacks) {
  std::vector<float> sine, cosine;
  PlainSliceAngles(slices, sine, cosine);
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

// The fuller reference of a sphere: its points, their normals, texture coordinates
// (i / slices, j / stacks) and the faces (triangles at the poles, quads between the rings).
TPlainMesh PlainSphereMesh(float r, int slices, int stacks) {
  std::vector<float> sine, cosine;
  PlainSliceAngles(slices, sine, cosine);
  TPlainMesh mesh;
  const size_t points = static_cast<size_t>(slices + 1) * static_cast<size_t>(stacks + 1);
  mesh.Reserve(points, true, points, static_cast<size_t>(slices) * static_cast<size_t>(5 * stacks - 2), 0);
  for (int j = 0; j <= stacks; ++j) {
    const double phi = std::numbers::pi * j / stacks;
    const float ring = r * static_cast<float>(std::sin(phi)), y = -r * static_cast<float>(std::cos(phi));
    const float t = static_cast<float>(j) / static_cast<float>(stacks);
    for (int i = 0; i <= slices; ++i) {
      const TVector3 p(-ring * sine[static_cast<size_t>(i)], y, -ring * cosine[static_cast<size_t>(i)]);
      mesh.Points.push_back(p);
      mesh.Normals.push_back(p.Normalize());
      mesh.TexCoords.push_back(TVector2(static_cast<float>(i) / static_cast<float>(slices), t));
    }
  }
  const int row = slices + 1;
  for (int i = 0; i < slices; ++i) AddTriangle(mesh.CoordIndex, row + i + 1, row + i, i);
  for (int j = 2; j < stacks; ++j)
    for (int i = 0; i < slices; ++i)
      AddQuad(mesh.CoordIndex, (j - 1) * row + i, (j - 1) * row + i + 1, j * row + i + 1, j * row + i);
  for (int i = 0; i < slices; ++i)
    AddTriangle(mesh.CoordIndex, (stacks - 1) * row + i, (stacks - 1) * row + i + 1, stacks * row + i);
  return mesh;
}

void BM_X3DSphereProxy(benchmark::State& state) {
  TNodeModules modules;
  const int slices = static_cast<int>(state.range(0)), stacks = static_cast<int>(state.range(1));
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  sphere->FdSlices->SetValue(slices);
  sphere->FdStacks->SetValue(stacks);
  CompareProxy(
      state, *sphere, [&] { return PlainSpherePoints(1, slices, stacks); },
      [&] { return PlainSphereMesh(1, slices, stacks); });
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
  const float* h = heights.L();
  CompareProxy(
      state, *grid,
      [&] {
        std::vector<TVector3> points;
        points.reserve(Size * Size);
        for (int z = 0; z < Size; ++z)
          for (int x = 0; x < Size; ++x)
            points.push_back(TVector3(static_cast<float>(x) * 0.5f, h[z * Size + x], static_cast<float>(z) * 0.25f));
        return points;
      },
      // The fuller reference: the points, texture coordinates spanning the grid and two
      // triangles per quad along its shorter diagonal.
      [&] {
        TPlainMesh mesh;
        mesh.Reserve(Size * Size, false, Size * Size, (Size - 1) * (Size - 1) * 8, 0);
        for (int z = 0; z < Size; ++z)
          for (int x = 0; x < Size; ++x) {
            mesh.Points.push_back(
                TVector3(static_cast<float>(x) * 0.5f, h[z * Size + x], static_cast<float>(z) * 0.25f));
            mesh.TexCoords.push_back(TVector2(static_cast<float>(x) / (Size - 1), static_cast<float>(z) / (Size - 1)));
          }
        const TVector3* p = mesh.Points.data();
        for (int z = 1; z < Size; ++z)
          for (int x = 1; x < Size; ++x) {
            const int a = x + (z - 1) * Size, b = a - 1, c = b + Size, d = a + Size;
            if ((p[b] - p[d]).LengthSqr() > (p[a] - p[c]).LengthSqr()) {
              AddTriangle(mesh.CoordIndex, a, b, c);
              AddTriangle(mesh.CoordIndex, c, d, a);
            } else {
              AddTriangle(mesh.CoordIndex, a, b, d);
              AddTriangle(mesh.CoordIndex, b, c, d);
            }
          }
        return mesh;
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
  const auto placePoints = [&](std::vector<TVector3>& points) {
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
  };
  CompareProxy(
      state, *extrusion,
      [&] {
        std::vector<TVector3> points;
        points.reserve(static_cast<size_t>(SpinePoints) * CrossSectionPoints);
        placePoints(points);
        return points;
      },
      // The fuller reference: the points, the side's texture coordinates and the caps' ones,
      // a quad per band and cross-section segment for the coordinates (the closed
      // cross-section wraps) and for the texture coordinates, and the two caps.
      [&] {
        constexpr int C = CrossSectionPoints;
        TPlainMesh mesh;
        const size_t entries = static_cast<size_t>(SpinePoints - 1) * (C - 1) * 5 + 2 * C;
        mesh.Reserve(static_cast<size_t>(SpinePoints) * C, false, static_cast<size_t>(SpinePoints + 1) * C, entries,
                     entries);
        placePoints(mesh.Points);
        for (int i = 0; i < SpinePoints; ++i)
          for (int j = 0; j < C; ++j)
            mesh.TexCoords.push_back(
                TVector2(static_cast<float>(j) / (C - 1), static_cast<float>(i) / (SpinePoints - 1)));
        for (int j = 0; j < C; ++j) mesh.TexCoords.push_back(section[j] * 0.5f);
        for (int i = 1; i < SpinePoints; ++i)
          for (int j = 1; j < C; ++j) {
            const int wrapped = j == C - 1 ? 0 : j;
            AddQuad(mesh.CoordIndex, (i - 1) * C + j - 1, (i - 1) * C + wrapped, i * C + wrapped, i * C + j - 1);
            AddQuad(mesh.TexCoordIndex, (i - 1) * C + j - 1, (i - 1) * C + j, i * C + j, i * C + j - 1);
          }
        for (int cap = 0; cap < 2; ++cap) {
          const int row = cap == 0 ? 0 : (SpinePoints - 1) * C;
          for (int k = 0; k < C - 1; ++k) {
            const int j = cap == 0 ? C - 1 - k : 1 + k;
            mesh.CoordIndex.push_back(row + (j == C - 1 ? 0 : j));
            mesh.TexCoordIndex.push_back(SpinePoints * C + j);
          }
          mesh.CoordIndex.push_back(-1);
          mesh.TexCoordIndex.push_back(-1);
        }
        return mesh;
      });
}
BENCHMARK(BM_X3DExtrusionProxy10kx100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
