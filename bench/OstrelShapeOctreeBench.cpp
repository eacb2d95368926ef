// The scene's collision queries through the shape octree: 1000 shapes of 1000 triangles each
// (bumpy spheres under their own rotations, uniform scales and translations), 100,000
// closest-hit rays and 100,000 sphere moves with sliding. References over the same meshes
// and queries in the same run: one triangle octree of every triangle in scene space (what
// a static scene uses), and for rays Bullet's btCollisionWorld::rayTest over one
// btBvhTriangleMeshShape per shape (scaled through btScaledBvhTriangleMeshShape). The
// octree benchmarks report the heap allocations per query. The same queries also go through
// a scene (TOstrelSceneCore with ssDynamicCollisions) showing the same shapes as an X3D graph
// of Transform nodes: RayCollision and MoveCollision with sliding, as the world asks them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <btBulletCollisionCommon.h>

#include "OstrelBenchAllocations.h"
#include "scene/OstrelInternalShapeOctree.h"
#include "scene/OstrelInternalTriangleOctree.h"
#include "scene/OstrelSceneCore.h"

namespace ostrel {
namespace {

// Builds one scene of 1000 shapes in several collision structures and times the same rays and
// moves against each. A single fixture, created on the first call of Fixture(), owns the meshes,
// the trees, the graph scene, the Bullet world and the prepared queries, and the benchmarks share
// it. RayLoop and MoveLoop hold the timed loops and take the query as a callable, so the trees and
// the graph scene differ only in the call they pass in. The Bullet reference runs a loop of its
// own over the same rays. This class is the minimal owner that the directly built shapes need.
class TBenchScene : public TShapeTreeScene {
public:
  // The shapes stay as built, so the counter keeps one value and advancing it does nothing.
  uint64_t ShapesStateCounter() const override { return 1; }
  void AdvanceShapesStateCounter() override {}
  void ShapeGeometryChanged(TGeometryChangeReason, TShape*) override {}
};

constexpr int ShapesCount = 1000;
constexpr int QueriesCount = 100000;
constexpr float Spacing = 4;  // the shapes' grid, 10 x 10 x 10

// A bumpy unit sphere of 25 slices and 21 stacks: 1000 triangles of area (the two at each
// pole cell that collapse are not counted). Triangles as vertex triples.
std::vector<TVector3> BumpySphere(std::mt19937& Rng) {
  // 25 x 21 cells of two triangles give 1050; leaving out 25 at each pole makes 1000, so the
  // result holds 3000 vertices.
  constexpr int slices = 25, stacks = 21;
  std::uniform_real_distribution<float> phase(0, 6.2f);
  const float p1 = phase(Rng), p2 = phase(Rng);
  // The modulo makes column 25 the very same points as column 0, so the seam closes without a
  // rounding gap. The radius stays between 0.85 and 1.15.
  auto vertex = [&](int i, int j) {
    const float theta = 6.2831853f * float(i % slices) / slices, phi = 3.1415927f * float(j) / stacks;
    const float r = 1 + 0.15f * std::sin(3 * theta + p1) * std::sin(4 * phi + p2);
    return TVector3(r * std::sin(phi) * std::cos(theta), r * std::cos(phi), r * std::sin(phi) * std::sin(theta));
  };
  std::vector<TVector3> result;
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      const TVector3 a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i, j + 1), d = vertex(i + 1, j + 1);
      // In the first row a and b both lie on the Y axis, and in the last row c and d do, so each
      // of those rows adds one triangle per cell instead of two.
      if (j != 0) result.insert(result.end(), {a, c, b});
      if (j != stacks - 1) result.insert(result.end(), {b, c, d});
    }
  return result;
}

// Kept for each shape because the Bullet objects are built in a later loop and must get the same
// values. Rotation is a unit axis in the first three components and an angle in radians in the
// fourth.
struct TPlacement {
  TVector3 Translation;
  TVector4 Rotation;
  float Scale;
};

// The scene three ways: shapes with their own triangle octrees in a shape octree, one
// triangle octree of the scene-space triangles, and a Bullet collision world.
struct TSceneFixture {
  // Members are destroyed in reverse order, so the octrees go before the shapes they refer to, and
  // the shapes before their nodes and this scene.
  TBenchScene Scene;
  std::vector<NodeOwner<TX3DNode>> Nodes;
  std::vector<std::unique_ptr<TShape>> Shapes;
  std::unique_ptr<TShapeOctree> ShapeOctree;
  std::unique_ptr<TTriangleOctree> Merged;
  // The same shapes as a scene graph, answering through the scene's shape octree.
  std::unique_ptr<TOstrelSceneCore> GraphScene;

  std::vector<std::vector<TVector3>> Meshes;
  // Bullet stores plain pointers from object to scaled shape to BVH shape to mesh and owns none of
  // them, so all four lists must live as long as the world uses the objects.
  std::vector<std::unique_ptr<btTriangleMesh>> BulletMeshes;
  std::vector<std::unique_ptr<btBvhTriangleMeshShape>> BulletShapes;
  std::vector<std::unique_ptr<btScaledBvhTriangleMeshShape>> BulletScaled;
  std::vector<std::unique_ptr<btCollisionObject>> BulletObjects;
  btDefaultCollisionConfiguration BulletConfiguration;
  btCollisionDispatcher BulletDispatcher{&BulletConfiguration};
  btDbvtBroadphase BulletBroadphase;
  btCollisionWorld BulletWorld{&BulletDispatcher, &BulletBroadphase, &BulletConfiguration};

  // Parallel arrays: Origins[i] goes with Directions[i], and MoveFrom[i] with MoveTo[i].
  // Directions have unit length, so distances along a ray are in scene units.
  std::vector<TVector3> Origins, Directions, MoveFrom, MoveTo;

  TSceneFixture() {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    InitializeShapes();
    InitializeSceneCore();
    // The fixed seed repeats the same scene and queries from run to run; adding or reordering
    // draws changes everything generated after them.
    std::mt19937 rng(1);
    NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
    std::uniform_real_distribution<float> unit(-1, 1), angle(0, 6.2f), scale(0.6f, 1.6f), jitter(-0.4f, 0.4f);
    auto list = std::make_unique<TShapeList>();
    TBox3D sceneBox = TBox3D::Empty();
    std::vector<TPlacement> placements;
    for (int i = 0; i < ShapesCount; ++i) {
      Meshes.push_back(BumpySphere(rng));
      const TVector3 axis = TVector3(unit(rng), unit(rng), unit(rng)).Normalize();
      // Shape 347 lands in cell (7, 4, 3), at (28, 16, 12) before a jitter of up to 0.4 per axis.
      // With a scale of up to 1.6, its surface reaches at most 1.84 from its centre.
      const TPlacement p{TVector3(float(i % 10) * Spacing + jitter(rng), float(i / 10 % 10) * Spacing + jitter(rng),
                                  float(i / 100) * Spacing + jitter(rng)),
                         TVector4(axis.Data[0], axis.Data[1], axis.Data[2], angle(rng)), scale(rng)};
      placements.push_back(p);

      auto* geometry = Add(TX3DNode::Create<TTriangleSetNode>());
      auto* coordinate = Add(TX3DNode::Create<TCoordinateNode>());
      for (const TVector3& v : Meshes.back()) coordinate->FdPoint->Items().Add(v);
      geometry->FdCoord->SetValue(coordinate);
      auto* shapeNode = Add(TX3DNode::Create<TShapeNode>());
      shapeNode->FdGeometry->SetValue(geometry);
      auto state = std::make_unique<TX3DGraphTraverseState>();
      state->CurrentShape = shapeNode;
      state->ModelTransform.Init();
      // Zero centre and zero scale orientation leave only scale, then rotation, then translation,
      // which is what the Transform nodes and the Bullet objects below apply too.
      state->ModelTransform.Multiply(TVector3(), p.Rotation, TVector3(p.Scale, p.Scale, p.Scale), TVector4(0, 0, 1, 0),
                                     p.Translation);
      Shapes.push_back(std::make_unique<TShape>(&Scene, geometry, std::move(state)));
      TShape* shape = Shapes.back().get();
      shape->SetInternalSpatial(1u << uint32_t(TShapeSpatialStructure::ssTriangles));
      // The result is unused: the call is there so that the shape's triangle octree exists before
      // any query is timed.
      shape->OctreeTriangles();
      // The position in this list is the index that AddItem receives below, so the list must keep
      // the order of i.
      list->Add(shape);
      sceneBox.Include(shape->BoundingBox());

      // The graph scene gets nodes of its own with copied coordinates, so it shares none with the
      // shapes above.
      NodeOwner<TTriangleSetNode> graphGeometry = TX3DNode::Create<TTriangleSetNode>();
      NodeOwner<TCoordinateNode> graphCoordinate = TX3DNode::Create<TCoordinateNode>();
      graphCoordinate->FdPoint->Items().Assign(coordinate->FdPoint->Items());
      graphGeometry->FdCoord->SetValue(graphCoordinate.release());
      NodeOwner<TShapeNode> graphShape = TX3DNode::Create<TShapeNode>();
      graphShape->FdGeometry->SetValue(graphGeometry.release());
      NodeOwner<TTransformNode> transform = TX3DNode::Create<TTransformNode>();
      transform->FdTranslation->SetValue(p.Translation);
      transform->FdRotation->SetValue(p.Rotation);
      transform->FdScale->SetValue(TVector3(p.Scale, p.Scale, p.Scale));
      transform->FdChildren->Add(graphShape.release());
      root->FdChildren->Add(transform.release());
    }
    GraphScene = std::make_unique<TOstrelSceneCore>(nullptr);
    GraphScene->SetSpatial({TSceneSpatialStructure::ssDynamicCollisions});
    GraphScene->Load(root.release(), true);
    // The structures and every shape's own triangle octree, before the timing.
    GraphScene->PrepareResources({TPrepareResourcesOption::prSpatial}, false, nullptr);
    // The scene's default limits: shape octrees (5, 10), triangle octrees (10, 20).
    ShapeOctree = std::make_unique<TShapeOctree>(TOctreeLimits{5, 10}, sceneBox, list.release(), true);
    for (int32_t i = 0; i < ShapesCount; ++i) ShapeOctree->Root()->AddItem(i);

    Merged = std::make_unique<TTriangleOctree>(TOctreeLimits{10, 20}, sceneBox);
    // The shape octree must be filled by now: its triangle count sizes the storage and its
    // enumeration supplies the triangles.
    Merged->ReserveTriangles(ShapeOctree->TrianglesCount());
    ShapeOctree->EnumerateTriangles(TEnumerateTriangleFunc::Make([&](TTriangle* t) {
      Merged->AddItemTriangle(t->Shape, t->World.Triangle, t->Normal, t->TexCoord, t->Face);
    }));

    for (int i = 0; i < ShapesCount; ++i) {
      const std::vector<TVector3>& m = Meshes[size_t(i)];
      auto mesh = std::make_unique<btTriangleMesh>();
      for (size_t k = 0; k + 2 < m.size(); k += 3)
        mesh->addTriangle(Bt(m[k]), Bt(m[k + 1]), Bt(m[k + 2]));
      auto bvh = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true, true);
      const TPlacement& p = placements[size_t(i)];
      // A btTransform is meant for rotation and translation only, so the scale has to go into the
      // shape.
      auto scaled = std::make_unique<btScaledBvhTriangleMeshShape>(bvh.get(), btVector3(p.Scale, p.Scale, p.Scale));
      auto object = std::make_unique<btCollisionObject>();
      object->setCollisionShape(scaled.get());
      btTransform transform;
      transform.setIdentity();
      transform.setOrigin(Bt(p.Translation));
      transform.setRotation(btQuaternion(btVector3(p.Rotation.Data[0], p.Rotation.Data[1], p.Rotation.Data[2]),
                                         p.Rotation.Data[3]));
      object->setWorldTransform(transform);
      object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
      // Shape and transform are set first because Bullet computes the object's bounding box from
      // them when it is added.
      BulletWorld.addCollisionObject(object.get());
      BulletMeshes.push_back(std::move(mesh));
      BulletShapes.push_back(std::move(bvh));
      BulletScaled.push_back(std::move(scaled));
      BulletObjects.push_back(std::move(object));
    }
    BulletWorld.updateAabbs();

    // Rays from anywhere around the grid, in every direction; moves of up to half a unit
    // among the shapes.
    std::uniform_real_distribution<float> around(-4, 10 * Spacing), step(-0.5f, 0.5f);
    for (int i = 0; i < 4096; ++i) {
      Origins.emplace_back(around(rng), around(rng), around(rng));
      Directions.push_back(TVector3(unit(rng), unit(rng), unit(rng)).Normalize());
      const TVector3 from(around(rng), around(rng), around(rng));
      MoveFrom.push_back(from);
      // Each axis moves by up to 0.5, so the longest move is about 0.87.
      MoveTo.push_back(from + TVector3(step(rng), step(rng), step(rng)));
    }
  }
  // The world holds plain pointers to the objects, so they are taken out while both still exist.
  ~TSceneFixture() {
    for (auto& o : BulletObjects) BulletWorld.removeCollisionObject(o.get());
    GraphScene.reset();
  }

  // Moves ownership into Nodes and returns the typed pointer, which stays valid for the fixture's
  // lifetime.
  template <class T>
  T* Add(NodeOwner<T> Node) {
    T* result = Node.get();
    Nodes.push_back(NodeOwner<TX3DNode>(Node.release()));
    return result;
  }
  static btVector3 Bt(const TVector3& V) { return btVector3(V.Data[0], V.Data[1], V.Data[2]); }
};

// Built once, on the first call. The benchmarks make that call before their timed loop, so the
// construction is not measured.
TSceneFixture& Fixture() {
  static TSceneFixture f;
  return f;
}

void ReportAllocations(benchmark::State& state, uint64_t Before) {
  // 300,000 allocations over 100,000 iterations give 3. The maximum with 1 avoids a division by
  // zero.
  state.counters["allocs_per_query"] =
      double(bench::HeapAllocationsCount() - Before) / double(std::max<int64_t>(state.iterations(), 1));
}

// Query(Origin, Direction, Distance) answers whether the ray hit, and where.
template <class TQuery>
void RayLoop(benchmark::State& state, TQuery&& Query) {
  TSceneFixture& f = Fixture();
  size_t i = 0;
  int64_t hits = 0;
  double distances = 0;
  // Read after Fixture() has returned, since building the scene allocates heavily.
  const uint64_t before = bench::HeapAllocationsCount();
  for (auto _ : state) {
    // Left unset on a miss; a query must write it whenever it answers true.
    float distance;
    if (Query(f.Origins[i], f.Directions[i], distance)) {
      ++hits;
      distances += distance;
    }
    // 100,000 iterations make 24 full rounds of the 4096 rays and 1696 more, the same rays for
    // every benchmark.
    i = (i + 1) % f.Origins.size();
  }
  ReportAllocations(state, before);
  // With equal rays, this ratio and the mean distance show whether two structures find the same
  // hits.
  state.counters["hit_ratio"] = double(hits) / double(state.iterations());
  state.counters["mean_distance"] = hits ? distances / double(hits) : 0;
}

template <class Tree>
void RayQueries(benchmark::State& state, Tree& tree) {
  RayLoop(state, [&](const TVector3& origin, const TVector3& direction, float& distance) {
    TVector3 hit;
    return tree.RayCollision(hit, distance, origin, direction, true, nullptr, false, nullptr) != nullptr;
  });
}

void BM_ShapeOctreeRayClosest1kx1k(benchmark::State& state) { RayQueries(state, *Fixture().ShapeOctree); }
BENCHMARK(BM_ShapeOctreeRayClosest1kx1k)->Iterations(QueriesCount);

void BM_MergedTriangleOctreeRayClosest1kx1k_Reference(benchmark::State& state) {
  RayQueries(state, *Fixture().Merged);
}
BENCHMARK(BM_MergedTriangleOctreeRayClosest1kx1k_Reference)->Iterations(QueriesCount);

void BM_BulletWorldRayTest1kx1k_Reference(benchmark::State& state) {
  TSceneFixture& f = Fixture();
  size_t i = 0;
  int64_t hits = 0;
  double distances = 0;
  for (auto _ : state) {
    const TVector3& o = f.Origins[i];
    // Bullet tests a segment, not an endless ray. Origins and shapes fit in a cube of side 44 with
    // a diagonal of about 76, so 200 units pass every shape.
    const btVector3 from = TSceneFixture::Bt(o), to = TSceneFixture::Bt(o + f.Directions[i] * 200.0f);
    btCollisionWorld::ClosestRayResultCallback callback(from, to);
    f.BulletWorld.rayTest(from, to, callback);
    if (callback.hasHit()) {
      ++hits;
      // The fraction is relative to the segment: 0.04 means 8 units.
      distances += callback.m_closestHitFraction * 200.0;
    }
    i = (i + 1) % f.Origins.size();
  }
  state.counters["hit_ratio"] = double(hits) / double(state.iterations());
  state.counters["mean_distance"] = hits ? distances / double(hits) : 0;
}
BENCHMARK(BM_BulletWorldRayTest1kx1k_Reference)->Iterations(QueriesCount);

void BM_SceneRayCollision1kx1k(benchmark::State& state) {
  TOstrelSceneCore& scene = *Fixture().GraphScene;
  RayLoop(state, [&](const TVector3& origin, const TVector3& direction, float& distance) {
    // A miss returns null. The result object is created and freed inside the timed loop, so its
    // cost counts.
    const std::unique_ptr<TRayCollision> hit = scene.RayCollision(origin, direction, nullptr);
    if (hit) distance = hit->Distance;
    return hit != nullptr;
  });
}
BENCHMARK(BM_SceneRayCollision1kx1k)->Iterations(QueriesCount);

// Query(From, To, NewPos) answers whether the sphere of radius 0.25 may move.
template <class TQuery>
void MoveLoop(benchmark::State& state, TQuery&& Query) {
  TSceneFixture& f = Fixture();
  size_t i = 0;
  int64_t allowed = 0;
  const uint64_t before = bench::HeapAllocationsCount();
  for (auto _ : state) {
    TVector3 newPos;
    // The boolean answer adds 0 or 1.
    allowed += Query(f.MoveFrom[i], f.MoveTo[i], newPos);
    benchmark::DoNotOptimize(newPos);
    i = (i + 1) % f.MoveFrom.size();
  }
  ReportAllocations(state, before);
  state.counters["allowed_ratio"] = double(allowed) / double(state.iterations());
}

template <class Tree>
void MoveQueries(benchmark::State& state, Tree& tree) {
  const TBox3D none = TBox3D::Empty();
  MoveLoop(state, [&](const TVector3& from, const TVector3& to, TVector3& newPos) {
    return tree.MoveCollision(from, to, newPos, true, 0.25f, none, none, nullptr, nullptr);
  });
}

void BM_ShapeOctreeMoveSlide1kx1k(benchmark::State& state) { MoveQueries(state, *Fixture().ShapeOctree); }
BENCHMARK(BM_ShapeOctreeMoveSlide1kx1k)->Iterations(QueriesCount);

void BM_MergedTriangleOctreeMoveSlide1kx1k_Reference(benchmark::State& state) {
  MoveQueries(state, *Fixture().Merged);
}
BENCHMARK(BM_MergedTriangleOctreeMoveSlide1kx1k_Reference)->Iterations(QueriesCount);

// Passes the same radius and empty boxes as MoveQueries, but the scene's method takes one argument
// fewer, so it needs its own lambda.
void BM_SceneMoveSlideCollision1kx1k(benchmark::State& state) {
  TOstrelSceneCore& scene = *Fixture().GraphScene;
  const TBox3D none = TBox3D::Empty();
  MoveLoop(state, [&](const TVector3& from, const TVector3& to, TVector3& newPos) {
    return scene.MoveCollision(from, to, newPos, true, 0.25f, none, none, nullptr);
  });
}
BENCHMARK(BM_SceneMoveSlideCollision1kx1k)->Iterations(QueriesCount);

}  // namespace
}  // namespace ostrel
