// The triangle octree against references over the same meshes in the same run: building the
// octree of 1M triangles (against Bullet's btBvhTriangleMeshShape and a plain sort of the
// triangles' Morton codes); closest ray, closest segment, sphere and box queries on a 100k
// triangle mesh (against a brute-force loop over the same records, and rays also against
// Bullet's BVH ray test). The query benchmarks report the heap allocations per query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include "OstrelBenchAllocations.h"
#include "scene/OstrelInternalTriangleOctree.h"

namespace ostrel {
namespace {

// A height field of Cells x Cells squares (two triangles each) over [0, 100]^2 in x and z.
struct TMesh {
  std::vector<TVector3> Vertices;
  std::vector<int32_t> Indices;
  int64_t TrianglesCount() const { return static_cast<int64_t>(Indices.size() / 3); }
  TTriangle3 Triangle(int64_t I) const {
    return TTriangle3(Vertices[Indices[I * 3]], Vertices[Indices[I * 3 + 1]], Vertices[Indices[I * 3 + 2]]);
  }
};

// Cells must be positive, since the coordinates are divided by it. There is one more vertex than
// cells along each side: 2 cells give 9 vertices and 8 triangles.
TMesh HeightField(int Cells) {
  TMesh m;
  const int n = Cells + 1;
  m.Vertices.reserve(size_t(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // The multiplication comes first and is done in float, so there is no integer division and
      // the last vertex of a row lands on 100.
      const float x = 100.0f * i / Cells, z = 100.0f * j / Cells;
      // The height stays within -4 and 4; the y range of the query origins is chosen against this.
      m.Vertices.emplace_back(x, 3 * std::sin(x * 0.3f) * std::cos(z * 0.2f) + std::sin(x * z * 0.01f), z);
    }
  m.Indices.reserve(size_t(Cells) * Cells * 6);
  for (int j = 0; j < Cells; ++j)
    for (int i = 0; i < Cells; ++i) {
      // With Cells = 2 (n = 3), the cell i = 1, j = 0 has corners 1, 2, 4, 5 and gives the
      // triangles (1, 4, 2) and (2, 4, 5). Both share the diagonal b-c and wind the same way.
      const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      m.Indices.insert(m.Indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

const TOctreeLimits ShapeLimits{10, 32};  // the shape's triangle octree limits

// The octree takes its bounds at construction, so the box must cover every vertex before the first
// triangle goes in. The build benchmark times this whole function, the bounds pass included.
std::unique_ptr<TTriangleOctree> BuildOctree(const TMesh& Mesh) {
  TBox3D box = TBox3D::Empty();
  for (const TVector3& v : Mesh.Vertices) box.IncludePoint(v);
  auto tree = std::make_unique<TTriangleOctree>(ShapeLimits, box);
  tree->ReserveTriangles(Mesh.TrianglesCount());
  const TTriangle3 normals;
  const TTriangle4 texCoords{};
  // The face index is the half-open range of the triangle's entries in Indices: triangle 2 gets 6
  // to 9.
  for (int64_t i = 0; i < Mesh.TrianglesCount(); ++i)
    tree->AddItemTriangle(nullptr, Mesh.Triangle(i), normals, texCoords, TFaceIndex{int32_t(i * 3), int32_t(i * 3 + 3)});
  return tree;
}

// Bullet's shape keeps a plain pointer to the array and does not own it. Members are destroyed in
// reverse order, so Array must stay declared before Shape.
struct TBulletMesh {
  std::unique_ptr<btTriangleIndexVertexArray> Array;
  std::unique_ptr<btBvhTriangleMeshShape> Shape;
};

// Nothing is copied from the mesh: the array refers to its vectors, so the mesh must outlive the
// result and must not be empty.
TBulletMesh BuildBullet(const TMesh& Mesh) {
  TBulletMesh b;
  b.Array = std::make_unique<btTriangleIndexVertexArray>(
      int(Mesh.TrianglesCount()), const_cast<int*>(Mesh.Indices.data()), int(3 * sizeof(int32_t)),
      int(Mesh.Vertices.size()), const_cast<btScalar*>(&Mesh.Vertices[0].Data[0]), int(sizeof(TVector3)));
  // The second true makes the constructor build the BVH at once, which is the work the build
  // benchmark times.
  b.Shape = std::make_unique<btBvhTriangleMeshShape>(b.Array.get(), true, true);
  return b;
}

// Made on the first call and kept until exit. Callers fetch it before their timing loop, so
// generating the mesh is not timed.
const TMesh& Mesh1M() {
  static const TMesh m = HeightField(708);  // 1,002,528 triangles
  return m;
}
const TMesh& Mesh100k() {
  static const TMesh m = HeightField(224);  // 100,352 triangles
  return m;
}

void BM_TriangleOctreeBuild1M(benchmark::State& state) {
  const TMesh& mesh = Mesh1M();
  int64_t leaves = 0, itemsInLeaves = 0;
  for (auto _ : state) {
    // The tree is local to the pass, so its destruction is timed too, as it is for the Bullet
    // shape. The counts are copied out because the tree is gone after the loop.
    auto tree = BuildOctree(mesh);
    benchmark::DoNotOptimize(tree->Root());
    leaves = tree->LeafNodesCount;
    itemsInLeaves = tree->ItemsInLeavesCount;
  }
  state.counters["triangles"] = double(mesh.TrianglesCount());
  state.counters["leaves"] = double(leaves);
  state.counters["items_in_leaves"] = double(itemsInLeaves);
}
BENCHMARK(BM_TriangleOctreeBuild1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BulletBvhBuild1M_Reference(benchmark::State& state) {
  const TMesh& mesh = Mesh1M();
  for (auto _ : state) {
    TBulletMesh b = BuildBullet(mesh);
    benchmark::DoNotOptimize(b.Shape.get());
  }
}
BENCHMARK(BM_BulletBvhBuild1M_Reference)->Unit(benchmark::kMillisecond)->Iterations(3);

// Spreads the low 21 bits of V over every third bit.
uint64_t SpreadBits(uint64_t V) {
  // Three coordinates of 21 bits interleave into 63 bits, which fit the 64-bit code. Each step
  // below copies the value upwards and masks it, halving the groups of adjacent bits: 7 becomes
  // 0x43 after the shift by 4 and 0x49 (bits 0, 3 and 6) after the shift by 2.
  V &= 0x1fffff;
  V = (V | V << 32) & 0x1f00000000ffffULL;
  V = (V | V << 16) & 0x1f0000ff0000ffULL;
  V = (V | V << 8) & 0x100f00f00f00f00fULL;
  V = (V | V << 4) & 0x10c30c30c30c30c3ULL;
  V = (V | V << 2) & 0x1249249249249249ULL;
  return V;
}

// A plain sort-based spatial build: the Morton code of each triangle's centre, sorted with
// its index (what a linear BVH build starts from).
void BM_MortonSortBuild1M_Reference(benchmark::State& state) {
  const TMesh& mesh = Mesh1M();
  // The bounds are found once, outside the timed loop, whereas BuildOctree finds them in every
  // pass.
  TBox3D box = TBox3D::Empty();
  for (const TVector3& v : mesh.Vertices) box.IncludePoint(v);
  const TVector3 size = box.Size();
  for (auto _ : state) {
    std::vector<std::pair<uint64_t, int32_t>> keys(size_t(mesh.TrianglesCount()));
    for (int64_t i = 0; i < mesh.TrianglesCount(); ++i) {
      const TTriangle3 t = mesh.Triangle(i);
      const TVector3 c = (t.Data[0] + t.Data[1] + t.Data[2]) / 3;
      uint64_t code = 0;
      for (int a = 0; a < 3; ++a) {
        // An axis without extent gets 0 instead of a division by zero.
        const float f = size.Data[a] > 0 ? (c.Data[a] - box.Min().Data[a]) / size.Data[a] : 0;
        // Scales to 0..2^21 - 1 (0.5 gives 1048575). The clamp keeps rounding from producing a
        // negative value, whose conversion to unsigned would be undefined. The shift puts x in
        // bits 0, 3, 6..., y one higher and z two higher.
        code |= SpreadBits(uint64_t(std::clamp(f, 0.0f, 1.0f) * 2097151.0f)) << a;
      }
      keys[size_t(i)] = {code, int32_t(i)};
    }
    // Pairs compare by code first, then by index, so triangles with equal codes still get a fixed
    // order.
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_MortonSortBuild1M_Reference)->Unit(benchmark::kMillisecond)->Iterations(3);

// The query mesh, its octree and Bullet shape, and random queries over it.
struct TQueryFixture {
  // Must stay the first member: the initializers of Tree and Bullet read it. The mesh is a static
  // finished before the fixture, so it is destroyed after it and Bullet's pointers stay valid.
  const TMesh& Mesh = Mesh100k();
  std::unique_ptr<TTriangleOctree> Tree = BuildOctree(Mesh);
  TBulletMesh Bullet = BuildBullet(Mesh);
  std::vector<TVector3> Origins, Directions;
  std::vector<float> Radii;
  TQueryFixture() {
    // The fixed seed gives every run of the program the same queries.
    std::mt19937 rng(1);
    // Origins reach 10 units beyond the mesh on each side and lie both above and below its
    // heights, so the queries mix hits and misses.
    std::uniform_real_distribution<float> xz(-10, 110), y(-6, 20), d(-1, 1), r(0.05f, 2.0f);
    for (int i = 0; i < 4096; ++i) {
      Origins.emplace_back(xz(rng), y(rng), xz(rng));
      Directions.push_back(TVector3(d(rng), d(rng), d(rng)).Normalize());
      Radii.push_back(r(rng));
    }
  }
};
// The first call builds the octree and the Bullet shape. Benchmarks must call it before they read
// the allocation counter, or that build would be charged to their queries.
TQueryFixture& Queries() {
  static TQueryFixture f;
  return f;
}

// Sets the allocations-per-query counter from the count before the loop.
void ReportAllocations(benchmark::State& state, int64_t Before) {
  // The right side is evaluated before the map entry is made, so the entry's own allocation is not
  // counted. For the same reason this runs before other counters are set. The max avoids a
  // division by zero when no iteration ran.
  state.counters["allocs_per_query"] =
      double(int64_t(bench::HeapAllocationsCount()) - Before) / double(std::max<int64_t>(state.iterations(), 1));
}

// Sets the exact triangle tests per query from the counter before the loop.
void ReportTriangleTests(benchmark::State& state, int64_t Before) {
  // The global counter is not reset here, so just the difference from the caller's earlier reading
  // has meaning.
  state.counters["tests_per_query"] =
      double(TriangleCollisionTestsCounter - Before) / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_OctreeRayClosest100k(benchmark::State& state) {
  TQueryFixture& q = Queries();
  size_t i = 0;
  int64_t hits = 0;
  const int64_t testsBefore = TriangleCollisionTestsCounter;
  const int64_t before = int64_t(bench::HeapAllocationsCount());
  for (auto _ : state) {
    TVector3 hit;
    float distance;
    hits += q.Tree->RayCollision(hit, distance, q.Origins[i], q.Directions[i], true, nullptr, false, nullptr) != nullptr;
    // Wraps after 4096 queries. A run with fewer iterations covers just the first ones, so
    // averages of benchmarks with very different iteration counts come from different query sets.
    i = (i + 1) % q.Origins.size();
  }
  ReportAllocations(state, before);
  ReportTriangleTests(state, testsBefore);
  state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_OctreeRayClosest100k);

void BM_BruteForceRayClosest100k_Reference(benchmark::State& state) {
  TQueryFixture& q = Queries();
  // The loop reads the octree's own records, with their stored planes, so both sides test the same
  // data and differ in how they find candidates.
  const std::vector<TTriangle>& records = q.Tree->Triangles();
  size_t i = 0;
  for (auto _ : state) {
    float best = std::numeric_limits<float>::max();
    const TTriangle* found = nullptr;
    for (const TTriangle& r : records) {
      TVector3 p;
      float t;
      // t is read only after a reported hit. The strict comparison keeps the first of several
      // equally near triangles.
      if (TryTriangleRayCollision(p, t, r.Local.Triangle, r.Local.Plane, q.Origins[i], q.Directions[i]) && t < best) {
        best = t;
        found = &r;
      }
    }
    benchmark::DoNotOptimize(found);
    i = (i + 1) % q.Origins.size();
  }
}
BENCHMARK(BM_BruteForceRayClosest100k_Reference)->Unit(benchmark::kMicrosecond);

// Bullet's closest-hit ray callback (the fraction shrinks with every nearer hit).
struct TBulletClosest : btTriangleRaycastCallback {
  TBulletClosest(const btVector3& From, const btVector3& To) : btTriangleRaycastCallback(From, To) {}
  bool Hit = false;
  btScalar reportHit(const btVector3&, btScalar HitFraction, int, int) override {
    Hit = true;
    // Bullet takes the returned value as its new limit, so farther triangles are rejected from
    // then on.
    return HitFraction;
  }
};

void BM_BulletBvhRayClosest100k_Reference(benchmark::State& state) {
  TQueryFixture& q = Queries();
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const TVector3& o = q.Origins[i];
    // Bullet tests a segment, not an endless ray. No mesh point is more than about 158 units from
    // an origin, so 1000 along a unit direction is enough.
    const TVector3 e = o + q.Directions[i] * 1000.0f;  // past the whole mesh
    const btVector3 from(o.Data[0], o.Data[1], o.Data[2]), to(e.Data[0], e.Data[1], e.Data[2]);
    // Made anew for each query, because Hit and the shrunken fraction would otherwise carry over.
    TBulletClosest callback(from, to);
    q.Bullet.Shape->performRaycast(&callback, from, to);
    hits += callback.Hit;
    i = (i + 1) % q.Origins.size();
  }
  state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_BulletBvhRayClosest100k_Reference);

void BM_OctreeSegmentClosest100k(benchmark::State& state) {
  TQueryFixture& q = Queries();
  size_t i = 0;
  const int64_t before = int64_t(bench::HeapAllocationsCount());
  const int64_t testsBefore = TriangleCollisionTestsCounter;
  for (auto _ : state) {
    TVector3 hit;
    float distance;
    // Directions have unit length, so each segment is 20 units long: from y = 20 straight down it
    // ends at y = 0.
    benchmark::DoNotOptimize(q.Tree->SegmentCollision(hit, distance, q.Origins[i], q.Origins[i] + q.Directions[i] * 20.0f,
                                                      true, nullptr, false, nullptr));
    i = (i + 1) % q.Origins.size();
  }
  ReportAllocations(state, before);
  ReportTriangleTests(state, testsBefore);
}
BENCHMARK(BM_OctreeSegmentClosest100k);

void BM_BruteForceSegmentClosest100k_Reference(benchmark::State& state) {
  TQueryFixture& q = Queries();
  const std::vector<TTriangle>& records = q.Tree->Triangles();
  size_t i = 0;
  for (auto _ : state) {
    // This test takes the segment as a vector from the origin, where the octree's method takes the
    // end point; both describe the same segment.
    const TVector3 v = q.Directions[i] * 20.0f;
    float best = std::numeric_limits<float>::max();
    const TTriangle* found = nullptr;
    for (const TTriangle& r : records) {
      TVector3 p;
      float t;
      if (TryTriangleSegmentCollision(p, t, r.Local.Triangle, r.Local.Plane, q.Origins[i], v) && t < best) {
        best = t;
        found = &r;
      }
    }
    benchmark::DoNotOptimize(found);
    i = (i + 1) % q.Origins.size();
  }
}
BENCHMARK(BM_BruteForceSegmentClosest100k_Reference)->Unit(benchmark::kMicrosecond);

void BM_OctreeSphere100k(benchmark::State& state) {
  TQueryFixture& q = Queries();
  size_t i = 0;
  const int64_t before = int64_t(bench::HeapAllocationsCount());
  for (auto _ : state) {
    // Asks whether there is a collision at all, not for the nearest one, so the reference loop may
    // stop at its first hit. A miss costs that loop all 100,352 tests.
    benchmark::DoNotOptimize(q.Tree->IsSphereCollision(q.Origins[i], q.Radii[i], nullptr, nullptr));
    i = (i + 1) % q.Origins.size();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OctreeSphere100k);

void BM_BruteForceSphere100k_Reference(benchmark::State& state) {
  TQueryFixture& q = Queries();
  const std::vector<TTriangle>& records = q.Tree->Triangles();
  size_t i = 0;
  for (auto _ : state) {
    bool found = false;
    for (const TTriangle& r : records)
      if (TriangleSphereCollision(r.Local.Triangle, r.Local.Plane, q.Origins[i], q.Radii[i])) {
        found = true;
        break;
      }
    benchmark::DoNotOptimize(found);
    i = (i + 1) % q.Origins.size();
  }
}
BENCHMARK(BM_BruteForceSphere100k_Reference)->Unit(benchmark::kMicrosecond);

void BM_OctreeBox100k(benchmark::State& state) {
  TQueryFixture& q = Queries();
  size_t i = 0;
  const int64_t before = int64_t(bench::HeapAllocationsCount());
  for (auto _ : state) {
    // The radius serves as half the side of a cube around the origin: 0.5 gives a cube of side 1.
    // The brute-force version builds the same cube.
    const TVector3 r(q.Radii[i], q.Radii[i], q.Radii[i]);
    benchmark::DoNotOptimize(q.Tree->IsBoxCollision(TBox3D(q.Origins[i] - r, q.Origins[i] + r), nullptr, nullptr));
    i = (i + 1) % q.Origins.size();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OctreeBox100k);

void BM_BruteForceBox100k_Reference(benchmark::State& state) {
  TQueryFixture& q = Queries();
  const std::vector<TTriangle>& records = q.Tree->Triangles();
  size_t i = 0;
  for (auto _ : state) {
    const TVector3 r(q.Radii[i], q.Radii[i], q.Radii[i]);
    const TBox3D box(q.Origins[i] - r, q.Origins[i] + r);
    bool found = false;
    for (const TTriangle& rec : records)
      if (box.IsTriangleCollision(rec.Local.Triangle)) {
        found = true;
        break;
      }
    benchmark::DoNotOptimize(found);
    i = (i + 1) % q.Origins.size();
  }
}
// Reported in microseconds, while the octree query benchmarks use the default nanoseconds; convert
// before comparing the two.
BENCHMARK(BM_BruteForceBox100k_Reference)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel
