// The transform tree against plain references over the same objects: world matrices after a
// change of the root (against a recursive matrix multiply), a ray over 10k leaf children
// (against a brute-force loop over the same spheres) and the per-frame update (against an
// empty loop over the same transforms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/OstrelTimeUtils.h"
#include "transform/OstrelTransform.h"

namespace ostrel {
namespace {

// A world of 1 + 46 + 46^2 + 46^3 (99,499) transforms in three levels below the root, each
// moved a little and the first level also turned.
struct TTree {
  TComponent Owner{nullptr};
  TOstrelAbstractRootTransform* Root;
  std::vector<TOstrelTransform*> All;

  TTree() {
    Root = new TOstrelAbstractRootTransform(&Owner);
    All.push_back(Root);
    constexpr int Branching = 46;
    std::vector<TOstrelTransform*> level{Root};
    for (int depth = 1; depth <= 3; ++depth) {
      std::vector<TOstrelTransform*> next;
      for (TOstrelTransform* parent : level)
        for (int i = 0; i < Branching; ++i) {
          auto* t = new TOstrelTransform(&Owner);
          t->SetTranslation(TVector3(float(i), float(depth), 0.5f));
          if (depth == 1) t->SetRotation(TVector4(0, 1, 0, 0.01f * float(i)));
          parent->Add(t);
          next.push_back(t);
          All.push_back(t);
        }
      level.swap(next);
    }
  }
};

TTree& SharedTree() {
  static TTree tree;
  return tree;
}

void BM_TransformWorldMatricesAfterRootChange(benchmark::State& state) {
  TTree& tree = SharedTree();
  float x = 0;
  for (auto _ : state) {
    tree.Root->SetTranslation(TVector3(x += 1, 0, 0));
    for (const TOstrelTransform* t : tree.All) benchmark::DoNotOptimize(t->WorldTransform().Data[3][0]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(tree.All.size()));
}
BENCHMARK(BM_TransformWorldMatricesAfterRootChange)->Unit(benchmark::kMillisecond);

// The reference: every world matrix recomputed by a plain recursive multiply over the tree.
void MultiplyDown(const TOstrelTransform* t, const TMatrix4& parent, TMatrix4*& out) {
  const TMatrix4 world = parent * t->Transform();
  *out++ = world;
  for (const TOstrelTransform* child : *t) MultiplyDown(child, world, out);
}

void BM_TransformWorldMatricesReferenceRecursiveMultiply(benchmark::State& state) {
  TTree& tree = SharedTree();
  std::vector<TMatrix4> out(tree.All.size());
  float x = 0;
  for (auto _ : state) {
    tree.Root->SetTranslation(TVector3(x += 1, 0, 0));
    TMatrix4* p = out.data();
    MultiplyDown(tree.Root, TMatrix4::Identity(), p);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(tree.All.size()));
}
BENCHMARK(BM_TransformWorldMatricesReferenceRecursiveMultiply)->Unit(benchmark::kMillisecond);

void BM_TransformUpdateWithoutBehaviors(benchmark::State& state) {
  TTree& tree = SharedTree();
  // The root updates once per application frame.
  TFramesPerSecond frames;
  for (auto _ : state) {
    frames.UpdateFrame();
    TRemoveRequest request = TRemoveRequest::rrNone;
    tree.Root->Update(0.016f, request);
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(tree.All.size()));
}
BENCHMARK(BM_TransformUpdateWithoutBehaviors)->Unit(benchmark::kMillisecond);

void BM_TransformUpdateReferenceEmptyLoop(benchmark::State& state) {
  TTree& tree = SharedTree();
  for (auto _ : state)
    for (TOstrelTransform* t : tree.All) benchmark::DoNotOptimize(t);
  state.SetItemsProcessed(state.iterations() * int64_t(tree.All.size()));
}
BENCHMARK(BM_TransformUpdateReferenceEmptyLoop)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Rays

// A sphere of Radius around its local origin: like a scene, it keeps its geometry in its own
// members.
class TBenchSphere : public TOstrelTransform {
public:
  TBenchSphere(TComponent* owner, float radius) : TOstrelTransform(owner), Radius(radius) {}
  float Radius;

  // The distance along the unit direction to the sphere's surface, from outside.
  static bool Hit(const TVector3& origin, const TVector3& unitDirection, float radius, float& t) {
    const float b = TVector3::DotProduct(origin, unitDirection);
    const float disc = b * b - (origin.LengthSqr() - radius * radius);
    if (disc < 0) return false;
    t = -b - std::sqrt(disc);
    return t >= 0;
  }

  std::unique_ptr<TRayCollision> LocalRayCollision(const TVector3& origin, const TVector3& direction,
                                                   const TTriangleIgnoreFunc&) override {
    float t;
    if (!GetPickable() || !Hit(origin, direction, Radius, t)) return nullptr;
    auto result = std::make_unique<TRayCollision>();
    result->SetCapacity(4);
    result->Distance = t;
    TRayCollisionNode node;
    node.Item = this;
    node.Point = origin + direction * t;
    node.RayOrigin = origin;
    node.RayDirection = direction;
    result->Add(node);
    return result;
  }
};

// 10,000 spheres of radius 0.4 on a 100 x 100 grid in the plane z = 0, children of the root.
struct TSpheres {
  TComponent Owner{nullptr};
  TOstrelAbstractRootTransform* Root;
  std::vector<TBenchSphere*> Leaves;

  TSpheres() {
    Root = new TOstrelAbstractRootTransform(&Owner);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        auto* s = new TBenchSphere(&Owner, 0.4f);
        s->SetTranslation(TVector3(float(x), float(y), 0));
        Root->Add(s);
        Leaves.push_back(s);
      }
  }
};

TSpheres& SharedSpheres() {
  static TSpheres spheres;
  return spheres;
}

// state.range(0): 0 = a ray down onto one sphere, 1 = a ray along a row through 100 spheres.
TVector3 RayOrigin(int kind) { return kind == 0 ? TVector3(42.1f, 57.2f, 10) : TVector3(-5, 42, 0); }
TVector3 RayDirection(int kind) { return kind == 0 ? TVector3(0, 0, -1) : TVector3(1, 0, 0); }

void BM_TransformRayCollision10k(benchmark::State& state) {
  TSpheres& spheres = SharedSpheres();
  const TVector3 origin = RayOrigin(int(state.range(0))), direction = RayDirection(int(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<TRayCollision> hit = spheres.Root->WorldRay(origin, direction);
    benchmark::DoNotOptimize(hit.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(spheres.Leaves.size()));
}
BENCHMARK(BM_TransformRayCollision10k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The reference: the nearest hit by a brute-force loop over the same sphere objects.
void BM_TransformRayReferenceBruteForce10k(benchmark::State& state) {
  TSpheres& spheres = SharedSpheres();
  const TVector3 origin = RayOrigin(int(state.range(0))), direction = RayDirection(int(state.range(0)));
  for (auto _ : state) {
    const TBenchSphere* nearest = nullptr;
    float nearestDistance = 0;
    for (const TBenchSphere* s : spheres.Leaves) {
      float t;
      if (TBenchSphere::Hit(origin - s->Translation(), direction, s->Radius, t) && (!nearest || t < nearestDistance)) {
        nearest = s;
        nearestDistance = t;
      }
    }
    benchmark::DoNotOptimize(nearest);
    benchmark::DoNotOptimize(nearestDistance);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(spheres.Leaves.size()));
}
BENCHMARK(BM_TransformRayReferenceBruteForce10k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel
