#include "scene/OstrelInternalShapeOctree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../ui/OstrelUITestSupport.h"
#include "scene/OstrelInternalTriangleOctree.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_ui::TLogCapture;

class TTestScene : public TShapeTreeScene {
public:
  uint64_t ShapesStateCounter() const override { return 1; }
  void AdvanceShapesStateCounter() override {}
  void ShapeGeometryChanged(TGeometryChangeReason, TShape*) override {}
};

float PointsDistance(const TVector3& A, const TVector3& B) { return (A - B).Length(); }

const uint32_t TrianglesOn = 1u << uint32_t(TShapeSpatialStructure::ssTriangles);

// A shape's transformation from a rotation (axis-angle), a scale and a translation.
TTransformation MakeTransformation(const TVector3& Translation, const TVector4& Rotation = TVector4(0, 0, 1, 0),
                                   const TVector3& Scale = TVector3(1, 1, 1)) {
  TTransformation t;
  t.Init();
  t.Multiply(TVector3(), Rotation, Scale, TVector4(0, 0, 1, 0), Translation);
  return t;
}

class ShapeOctreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    InitializeShapes();
    SetNextRayTagForTests(5000);
  }
  void TearDown() override {
    Octree.reset();
    Shapes.clear();
    Nodes.clear();
    FinalizeShapes();
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }

  template <class T>
  T* Node() {
    NodeOwner<T> node = TX3DNode::Create<T>();
    T* result = node.get();
    Nodes.push_back(NodeOwner<TX3DNode>(result));
    return result;
  }

  // A shape of these triangles (a TriangleSet) under a Shape node, with its triangle octree
  // turned on.
  TShape* AddShape(const std::vector<TTriangle3>& triangles, const TTransformation& transformation) {
    auto* geometry = Node<TTriangleSetNode>();
    auto* coordinate = Node<TCoordinateNode>();
    for (const TTriangle3& t : triangles)
      for (const TVector3& p : t.Data) coordinate->FdPoint->Items().Add(p);
    geometry->FdCoord->SetValue(coordinate);
    auto* shapeNode = Node<TShapeNode>();
    shapeNode->FdGeometry->SetValue(geometry);
    auto state = std::make_unique<TX3DGraphTraverseState>();
    state->CurrentShape = shapeNode;
    state->ModelTransform = transformation;
    Shapes.push_back(std::make_unique<TShape>(&Scene, geometry, std::move(state)));
    TShape* shape = Shapes.back().get();
    shape->SetInternalSpatial(TrianglesOn);
    Locals.push_back(triangles);
    return shape;
  }

  // The shape octree over every shape made so far, over the union of their boxes.
  TShapeOctree& Build(const TOctreeLimits& limits = {5, 3}) {
    auto list = std::make_unique<TShapeList>();
    TBox3D box = TBox3D::Empty();
    for (auto& s : Shapes) {
      list->Add(s.get());
      box.Include(s->BoundingBox());
    }
    Octree = std::make_unique<TShapeOctree>(limits, box, list.release(), true);
    for (int32_t i = 0; i < int32_t(Shapes.size()); ++i)
      if (!Shapes[size_t(i)]->BoundingBox().IsEmpty()) Octree->Root()->AddItem(i);
    return *Octree;
  }

  // One world triangle of the brute force, with the shape and local triangle it comes from.
  struct TWorldTriangle {
    TShape* Shape;
    TTriangle3 Local;
    TTriangle3 World;
    TVector4 Plane;
  };
  std::vector<TWorldTriangle> WorldTriangles() {
    std::vector<TWorldTriangle> result;
    for (size_t s = 0; s < Shapes.size(); ++s)
      for (const TTriangle3& t : Locals[s]) {
        const TTriangle3 w = t.Transform(Shapes[s]->State(true)->ModelTransform.Transform);
        result.push_back({Shapes[s].get(), t, w, w.NormalizedPlane()});
      }
    return result;
  }

  // Whether T is the record of that world triangle (same shape and local triangle).
  static bool SameTriangle(const TTriangle* T, const TWorldTriangle& W) {
    return T && TriangleShape(*T) == W.Shape && TVector3::PerfectlyEquals(T->Local.Triangle.Data[0], W.Local.Data[0]) &&
           TVector3::PerfectlyEquals(T->Local.Triangle.Data[1], W.Local.Data[1]) &&
           TVector3::PerfectlyEquals(T->Local.Triangle.Data[2], W.Local.Data[2]);
  }

  TTestScene Scene;
  std::vector<NodeOwner<TX3DNode>> Nodes;
  std::vector<std::unique_ptr<TShape>> Shapes;
  std::vector<std::vector<TTriangle3>> Locals;
  std::unique_ptr<TShapeOctree> Octree;
};

// Random triangles in [-1, 1]^3 (a few larger ones), each of some area.
std::vector<TTriangle3> RandomTriangles(std::mt19937& rng, int count) {
  std::uniform_real_distribution<float> pos(-1, 1), off(-0.6f, 0.6f);
  std::vector<TTriangle3> result;
  for (int i = 0; i < count; ++i) {
    const TVector3 c(pos(rng), pos(rng), pos(rng));
    const float k = i % 9 == 0 ? 2.5f : 1.0f;
    const TVector3 a = TVector3(off(rng), off(rng), off(rng)) * k;
    const TVector3 b = TVector3(off(rng), off(rng), off(rng)) * k;
    result.emplace_back(c, c + a, c + b);
  }
  return result;
}

class ShapeOctreeSceneTest : public ShapeOctreeTest {
protected:
  // Shapes of random triangles spread over [-12, 12]^3 under random rotations and the scales
  // of the table: uniform ones of several sizes, and (when asked) non-uniform ones.
  void MakeRandomScene(uint32_t seed, bool nonUniform, bool aroundZOnly = false) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-12, 12), axis(-1, 1), angle(0, 6.2f);
    const TVector3 scales[] = {{1, 1, 1}, {0.2f, 0.2f, 0.2f}, {3, 3, 3}, {0.7f, 0.7f, 0.7f}, {2, 0.5f, 1.5f}};
    for (int i = 0; i < 30; ++i) {
      TVector3 scale = scales[i % (nonUniform ? 5 : 4)];
      const TVector3 a = aroundZOnly ? TVector3(0, 0, 1) : TVector3(axis(rng), axis(rng), axis(rng)).Normalize();
      const TVector4 rotation(a.Data[0], a.Data[1], a.Data[2], angle(rng));
      const TVector3 translation(pos(rng), pos(rng), pos(rng));
      AddShape(RandomTriangles(rng, 25), MakeTransformation(translation, rotation, scale));
    }
    Build();
  }
};

struct TPathCase {
  const char* Name;
  bool Ray;
  bool Closest;
  bool NonUniform;
};

TEST_F(ShapeOctreeSceneTest, SegmentsAndRaysAgreeWithBruteForce) {
  const TPathCase cases[] = {{"ray closest", true, true, false},       {"ray any", true, false, false},
                             {"segment closest", false, true, false},  {"segment any", false, false, false},
                             {"ray closest, non-uniform", true, true, true},
                             {"segment closest, non-uniform", false, true, true}};
  for (const TPathCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    Locals.clear();
    MakeRandomScene(7, c.NonUniform);
    ASSERT_GT(Octree->InnerNodesCount, 0);
    const std::vector<TWorldTriangle> world = WorldTriangles();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-15, 15), dir(-1, 1);
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
      const TVector3 start(pos(rng), pos(rng), pos(rng));
      // A ray towards a random point, scaled by a random length (not normalised).
      const TVector3 target(pos(rng), pos(rng), pos(rng));
      const TVector3 second = c.Ray ? (target - start) * (0.1f + std::fabs(dir(rng))) : target;
      const TVector3 vector = c.Ray ? second : second - start;
      const TWorldTriangle* nearest = nullptr;
      float nearestT = 0;
      for (const TWorldTriangle& w : world) {
        TVector3 p;
        float t;
        const bool hit = c.Ray ? TryTriangleRayCollision(p, t, w.World, w.Plane, start, vector)
                               : TryTriangleSegmentCollision(p, t, w.World, w.Plane, start, vector);
        if (hit && (!nearest || t < nearestT)) {
          nearest = &w;
          nearestT = t;
        }
      }
      TVector3 intersection;
      float distance = -1;
      TTriangle* found = c.Ray ? Octree->RayCollision(intersection, distance, start, second, c.Closest, nullptr,
                                                      false, nullptr)
                               : Octree->SegmentCollision(intersection, distance, start, second, c.Closest, nullptr,
                                                          false, nullptr);
      SCOPED_TRACE(i);
      ASSERT_EQ(found != nullptr, nearest != nullptr);
      if (!found) continue;
      ++hits;
      // The point is in scene space, at the parameter returned, on the returned triangle's
      // world part (refreshed by the query).
      const TVector3 expectedPoint = start + vector * distance;
      EXPECT_LT(PointsDistance(intersection, expectedPoint), 1e-3f * (1 + vector.Length() * distance));
      TVector3 p;
      float t;
      EXPECT_TRUE(c.Ray ? TryTriangleRayCollision(p, t, found->World.Triangle, found->World.Plane, start, vector)
                        : TryTriangleSegmentCollision(p, t, found->World.Triangle, found->World.Plane, start,
                                                      vector));
      if (c.Closest) {
        EXPECT_NEAR(distance, nearestT, 1e-4f * (1 + nearestT));
        if (std::fabs(distance - nearestT) > 1e-6f * (1 + nearestT)) continue;
        EXPECT_TRUE(SameTriangle(found, *nearest) || std::fabs(distance - nearestT) < 1e-5f);
      }
    }
    EXPECT_GT(hits, 30);
  }
}

TEST_F(ShapeOctreeSceneTest, SphereAndBoxAgreeWithBruteForce) {
  // Uniform scales: the sphere answers exactly as the scene-space test; a box (moved into a
  // rotated shape's space as its bounding box) finds at least every true hit, and only
  // triangles that touch that bounding box.
  struct TCase {
    const char* Name;
    bool NonUniform;
  };
  for (const TCase& c : {TCase{"uniform", false}, TCase{"non-uniform", true}}) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    Locals.clear();
    MakeRandomScene(21, c.NonUniform);
    const std::vector<TWorldTriangle> world = WorldTriangles();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-15, 15), radius(0.05f, 2.5f);
    int sphereHits = 0, boxHits = 0;
    for (int i = 0; i < 400; ++i) {
      SCOPED_TRACE(i);
      const TVector3 center(pos(rng), pos(rng), pos(rng));
      const float r = radius(rng);
      bool bruteSphere = false, bruteBox = false;
      const TBox3D box(center - TVector3(r, r, r), center + TVector3(r, r, r));
      for (const TWorldTriangle& w : world) {
        if (TriangleSphereCollision(w.World, w.Plane, center, r)) bruteSphere = true;
        if (box.IsTriangleCollision(w.World)) bruteBox = true;
      }
      TTriangle* sphere = Octree->SphereCollision(center, r, nullptr, nullptr);
      EXPECT_EQ(Octree->IsSphereCollision(center, r, nullptr, nullptr), sphere != nullptr);
      if (!c.NonUniform) {
        ASSERT_EQ(sphere != nullptr, bruteSphere);
      } else if (bruteSphere) {
        // The box of a non-uniform shape finds at least what the sphere touches.
        ASSERT_NE(sphere, nullptr);
      }
      if (bruteSphere) ++sphereHits;
      if (sphere && TriangleShape(*sphere)->State(true)->ModelTransform.UniformScale) {
        EXPECT_TRUE(TriangleSphereCollision(sphere->World.Triangle, sphere->World.Plane, center, r * 1.001f));
      }

      TTriangle* boxHit = Octree->BoxCollision(box, nullptr, nullptr);
      EXPECT_EQ(Octree->IsBoxCollision(box, nullptr, nullptr), boxHit != nullptr);
      if (bruteBox) {
        ++boxHits;
        ASSERT_NE(boxHit, nullptr);
      }
      if (boxHit) {
        const TTransformation& t = TriangleShape(*boxHit)->State(true)->ModelTransform;
        EXPECT_TRUE(box.Transform(t.InverseTransform).Grow(1e-4f).IsTriangleCollision(boxHit->Local.Triangle));
      }
    }
    EXPECT_GT(sphereHits, 20);
    EXPECT_GT(boxHits, 20);
  }
}

TEST_F(ShapeOctreeSceneTest, CircleAndPointIn2DAgreeWithBruteForce) {
  // Shapes turned about Z only, as a 2D world has them.
  MakeRandomScene(3, false, true);
  const std::vector<TWorldTriangle> world = WorldTriangles();
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> pos(-15, 15), radius(0.05f, 1.5f);
  int circleHits = 0, pointHits = 0;
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    const TVector2 center(pos(rng), pos(rng));
    const float r = radius(rng);
    bool bruteCircle = false, brutePoint = false;
    for (const TWorldTriangle& w : world) {
      bruteCircle = bruteCircle || TriangleSphereCollision2D(w.World, center, r);
      brutePoint = brutePoint || PointWithinTriangle2D(center, w.World);
    }
    TTriangle* circle = Octree->SphereCollision2D(center, r, nullptr, nullptr);
    ASSERT_EQ(circle != nullptr, bruteCircle);
    EXPECT_EQ(Octree->IsSphereCollision2D(center, r, nullptr, nullptr), bruteCircle);
    TTriangle* point = Octree->PointCollision2D(center, nullptr, nullptr);
    ASSERT_EQ(point != nullptr, brutePoint);
    EXPECT_EQ(Octree->IsPointCollision2D(center, nullptr, nullptr), brutePoint);
    if (point) {
      EXPECT_TRUE(PointWithinTriangle2D(center, point->World.Triangle));
    }
    circleHits += bruteCircle;
    pointHits += brutePoint;
  }
  EXPECT_GT(circleHits, 20);
  EXPECT_GT(pointHits, 5);
}

TEST_F(ShapeOctreeSceneTest, MovesAndHeightAsOneTriangleOctreeOfTheSceneTriangles) {
  // The same scene as one triangle octree in scene space: the sphere moves and the heights
  // answer alike.
  MakeRandomScene(13, false);
  const std::vector<TWorldTriangle> world = WorldTriangles();
  TBox3D box = TBox3D::Empty();
  for (const TWorldTriangle& w : world) box.Include(TriangleBoundingBox(w.World));
  TTriangleOctree merged(TOctreeLimits{10, 20}, box);
  merged.ReserveTriangles(int64_t(world.size()));
  for (const TWorldTriangle& w : world)
    merged.AddItemTriangle(nullptr, w.World, TTriangle3(), TTriangle4{}, TFaceIndex());
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> pos(-14, 14), step(-1.5f, 1.5f), radius(0.1f, 0.6f);
  int blocked = 0, slid = 0;
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    const TVector3 oldPos(pos(rng), pos(rng), pos(rng));
    const TVector3 proposed = oldPos + TVector3(step(rng), step(rng), step(rng));
    const float r = radius(rng);
    const TBox3D newBox(proposed - TVector3(r, r, r), proposed + TVector3(r, r, r));
    const bool simple = Octree->MoveCollision(oldPos, proposed, true, r, newBox, newBox, nullptr, nullptr);
    ASSERT_EQ(simple, merged.MoveCollision(oldPos, proposed, true, r, newBox, newBox, nullptr, nullptr));
    // A box is moved into a turned shape's space as the box bounding it: it may block where
    // the scene-space box does not, never the other way.
    if (!merged.MoveCollision(oldPos, proposed, false, r, newBox, newBox, nullptr, nullptr)) {
      EXPECT_FALSE(Octree->MoveCollision(oldPos, proposed, false, r, newBox, newBox, nullptr, nullptr));
    }
    // Sliding may pick another first blocker than the scene-space tree (the sphere test
    // answers any triangle), so it is checked by what it promises: an allowed place is free.
    TVector3 newPos;
    const bool allowed = Octree->MoveCollision(oldPos, proposed, newPos, true, r, newBox, newBox, nullptr, nullptr);
    if (simple) {
      EXPECT_TRUE(allowed);
      EXPECT_TRUE(TVector3::PerfectlyEquals(newPos, proposed));
    } else {
      ++blocked;
      if (allowed) {
        ++slid;
        EXPECT_TRUE(merged.MoveCollision(oldPos, newPos, true, r * 0.999f, newBox, newBox, nullptr, nullptr));
      }
    }
    float height, mergedHeight;
    TTriangle *ground, *mergedGround;
    const TVector3 up(0, 0, 1);
    ASSERT_EQ(Octree->HeightCollision(oldPos, up, height, ground, nullptr, nullptr),
              merged.HeightCollision(oldPos, up, mergedHeight, mergedGround, nullptr, nullptr));
    EXPECT_NEAR(height, mergedHeight, 1e-3f * (1 + std::fabs(mergedHeight)));
  }
  EXPECT_GT(blocked, 10);
  EXPECT_GT(slid, 3);
}

TEST_F(ShapeOctreeTest, SlidingAlongATurnedScaledWallKeepsTheSpeed) {
  // A square of side 2 scaled by 2 and turned about Y onto the plane x = 3.
  const std::vector<TTriangle3> square = {TTriangle3({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}),
                                          TTriangle3({-1, -1, 0}, {1, 1, 0}, {-1, 1, 0})};
  AddShape(square, MakeTransformation({3, 0, 0}, TVector4(0, 1, 0, 1.5707964f), {2, 2, 2}));
  Build();
  struct TCase {
    TVector3 Old, Proposed;
    bool Allowed;
    TVector3 Expected;
  };
  const TCase cases[] = {
      // Through the wall at an angle: slides along it as far as proposed.
      {{2, 0, 0}, {3.2f, 0.5f, 0}, true, {2, 1.3f, 0}},
      // Into the wall's reach without crossing it: slides along it.
      {{2.5f, 0, 0}, {2.9f, 0.3f, 0}, true, {2.5f, 0.5f, 0}},
      // Along the wall, free.
      {{2, 0, 0}, {2, 1, 0}, true, {2, 1, 0}},
  };
  for (const TCase& c : cases) {
    TVector3 newPos;
    const TBox3D none = TBox3D::Empty();
    EXPECT_EQ(Octree->MoveCollision(c.Old, c.Proposed, newPos, true, 0.2f, none, none, nullptr, nullptr), c.Allowed);
    EXPECT_LT(PointsDistance(newPos, c.Expected), 1e-4f);
    EXPECT_NEAR(PointsDistance(c.Old, newPos), PointsDistance(c.Old, c.Proposed), 1e-4f);
  }
}

TEST_F(ShapeOctreeTest, ClosestAcrossScalesIsNearestInSceneSpace) {
  // Two unit squares on one line of sight: a small one (scale 0.1) at z = 2 and a large one
  // (scale 10) at z = 4, both in one leaf. The nearer in scene terms wins from either side.
  const std::vector<TTriangle3> square = {TTriangle3({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}),
                                          TTriangle3({-1, -1, 0}, {1, 1, 0}, {-1, 1, 0})};
  TShape* small = AddShape(square, MakeTransformation({0, 0, 2}, TVector4(0, 0, 1, 0), {0.1f, 0.1f, 0.1f}));
  TShape* large = AddShape(square, MakeTransformation({0, 0, 4}, TVector4(0, 0, 1, 0), {10, 10, 10}));
  Build();
  ASSERT_TRUE(Octree->Root()->IsLeaf());
  struct TCase {
    TVector3 Origin, Direction;
    TShape* Expected;
    float Distance;
    float HitZ;
  };
  const TCase cases[] = {{{0, 0, 10}, {0, 0, -1}, large, 6, 4},
                         {{0, 0, -10}, {0, 0, 1}, small, 12, 2},
                         {{0, 0, -10}, {0, 0, 0.5f}, small, 24, 2},
                         {{0.5f, 0.5f, 3}, {0, 0, -1}, nullptr, 0, 0}};  // beside the small square
  for (const TCase& c : cases) {
    TVector3 hit;
    float distance = 0;
    TTriangle* t = Octree->RayCollision(hit, distance, c.Origin, c.Direction, true, nullptr, false, nullptr);
    if (!c.Expected) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TriangleShape(*t), c.Expected);
    EXPECT_FLOAT_EQ(distance, c.Distance);
    EXPECT_FLOAT_EQ(hit.Data[2], c.HitZ);
    EXPECT_FLOAT_EQ(t->World.Triangle.Data[0].Data[2], c.HitZ);
  }
}

TEST_F(ShapeOctreeTest, IgnoreArgumentsAndTheShapesTagMemory) {
  const std::vector<TTriangle3> square = {TTriangle3({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}),
                                          TTriangle3({-1, -1, 0}, {1, 1, 0}, {-1, 1, 0})};
  TShape* front = AddShape(square, MakeTransformation({0, 0, 1}));
  TShape* back = AddShape(square, MakeTransformation({0, 0, -1}));
  // Small shapes far off the line of sight, so that the tree splits and the two squares sit
  // in several leaves.
  std::mt19937 rng(3);
  for (int i = 0; i < 12; ++i)
    AddShape(RandomTriangles(rng, 4), MakeTransformation({i % 2 ? 9.f : -9.f, i % 3 ? 9.f : -9.f, float(i) - 6},
                                                          TVector4(0, 0, 1, 0), {0.2f, 0.2f, 0.2f}));
  Build({5, 2});
  ASSERT_GT(Octree->InnerNodesCount, 0);
  ASSERT_GT(Octree->ItemsInLeavesCount, int64_t(Shapes.size()));

  const TVector3 origin(0.3f, 0.2f, 5), direction(0, 0, -1);
  TVector3 hit;
  float distance;
  TTriangle* first = Octree->RayCollision(hit, distance, origin, direction, true, nullptr, false, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TriangleShape(*first), front);

  // IgnoreTriangle: the square's other triangle is elsewhere, so the back square is next.
  TTriangle* second = Octree->RayCollision(hit, distance, origin, direction, true, first, false, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(TriangleShape(*second), back);
  EXPECT_FLOAT_EQ(distance, 6);

  // IgnoreFunc is given the triangle octree holding the triangle.
  std::vector<const TObject*> trees;
  const TTriangleIgnoreFunc ignoreFront = TTriangleIgnoreFunc::Make([&](const TObject* tree, const TTriangle* t) {
    trees.push_back(tree);
    return TriangleShape(*t) == front;
  });
  second = Octree->RayCollision(hit, distance, origin, direction, true, nullptr, false, ignoreFront);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(TriangleShape(*second), back);
  ASSERT_FALSE(trees.empty());
  for (const TObject* tree : trees)
    EXPECT_TRUE(tree == front->OctreeTriangles() || tree == back->OctreeTriangles());
  EXPECT_EQ(Octree->SphereCollision(TVector3(0, 0, 1), 0.5f, nullptr, ignoreFront), nullptr);
  EXPECT_NE(Octree->SphereCollision(TVector3(0, 0, 1), 0.5f, first, nullptr), nullptr);

  // IgnoreHitAtStart: a segment from a point on the front square.
  TTriangle* fromStart =
      Octree->SegmentCollision(hit, distance, TVector3(0.3f, 0.2f, 1), TVector3(0.3f, 0.2f, -3), true, nullptr, true,
                               nullptr);
  ASSERT_NE(fromStart, nullptr);
  EXPECT_EQ(TriangleShape(*fromStart), back);

  // The shapes answer through their ray-tag memory: after a query of tag T, the front
  // square answers T from memory whatever the ray.
  SetNextRayTagForTests(90000);
  ASSERT_EQ(Octree->RayCollision(hit, distance, origin, direction, true, nullptr, false, nullptr), first);
  EXPECT_EQ(front->RayCollision(90000, hit, distance, TVector3(50, 50, 50), TVector3(1, 0, 0), true, nullptr, false,
                                nullptr),
            first);
  EXPECT_EQ(front->RayCollision(NewRayTag(), hit, distance, TVector3(50, 50, 50), TVector3(1, 0, 0), true, nullptr,
                                false, nullptr),
            nullptr);
}

TEST_F(ShapeOctreeTest, ShapeWithCollisionBoxAnswersWithItsBox) {
  // collision "BOX" with a bboxSize box: the shape answers against the box's twelve
  // triangles, moved and scaled with the shape; the triangle inside it is never met.
  TShape* shape = AddShape({TTriangle3({-0.1f, -0.1f, 0}, {0.1f, -0.1f, 0}, {0, 0.1f, 0})},
                           MakeTransformation({5, 0, 0}, TVector4(0, 0, 1, 0), {2, 2, 2}));
  TShapeNode* node = static_cast<TShapeNode*>(shape->Node());
  ASSERT_NE(node, nullptr);
  node->SetCollision(1);
  node->SetBBox(TBox3D(TVector3(-1, -1, -1), TVector3(1, 1, 1)));
  Build();
  TVector3 hit;
  float distance;
  TTriangle* t = Octree->RayCollision(hit, distance, TVector3(5, 0, 10), TVector3(0, 0, -1), true, nullptr, false,
                                      nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_FLOAT_EQ(hit.Data[2], 2);
  EXPECT_FLOAT_EQ(distance, 8);
  EXPECT_EQ(shape->OctreeTriangles()->TrianglesCount(), 12);
  EXPECT_NE(Octree->SphereCollision(TVector3(7.5f, 0, 0), 0.6f, nullptr, nullptr), nullptr);
  EXPECT_EQ(Octree->SphereCollision(TVector3(5, 0, 0), 0.5f, nullptr, nullptr), nullptr);
}

TEST_F(ShapeOctreeTest, MirroredAndCollapsedShapesAnswerSpheresAsTheSceneDoes) {
  // A uniformly mirrored shape (scale -1.5: a negative scale estimate) answers spheres and
  // circles as the scene-space triangles do; a collapsed one (scale 0) has no surface left,
  // as a scene-space triangle octree drops its zero-area triangles.
  std::mt19937 rng(23);
  AddShape(RandomTriangles(rng, 80), MakeTransformation({1, 2, 0}, TVector4(0, 0, 1, 0.7f), {-1.5f, -1.5f, -1.5f}));
  TShape* collapsed =
      AddShape(RandomTriangles(rng, 5), MakeTransformation({20, 0, 0}, TVector4(0, 0, 1, 0), {0, 0, 0}));
  Build();
  ASSERT_FALSE(Shapes[0]->OctreeTriangles()->Root()->IsLeaf());
  std::vector<TWorldTriangle> world = WorldTriangles();
  std::uniform_real_distribution<float> pos(-2.5f, 4.5f), radius(0.05f, 1);
  int hits = 0;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const TVector3 center(pos(rng), pos(rng), pos(rng) - 1);
    const float r = radius(rng);
    bool brute = false, brute2D = false;
    for (const TWorldTriangle& w : world)
      if (w.Shape != collapsed) {
        brute = brute || TriangleSphereCollision(w.World, w.Plane, center, r);
        brute2D = brute2D || TriangleSphereCollision2D(w.World, center.XY(), r);
      }
    ASSERT_EQ(Octree->IsSphereCollision(center, r, nullptr, nullptr), brute);
    ASSERT_EQ(Octree->IsSphereCollision2D(center.XY(), r, nullptr, nullptr), brute2D);
    hits += brute;
  }
  EXPECT_GT(hits, 30);
  EXPECT_EQ(Octree->SphereCollision(TVector3(20, 0, 0), 0.5f, nullptr, nullptr), nullptr);
  EXPECT_EQ(Octree->SphereCollision2D(TVector2(20, 0), 0.5f, nullptr, nullptr), nullptr);
}

TEST_F(ShapeOctreeTest, NonUniformScaleTestsTheSpheresBox) {
  // A triangle near the corner of a sphere's box: outside the sphere, inside its box.
  const std::vector<TTriangle3> corner = {TTriangle3({0.8f, 0.8f, -1}, {1.2f, 0.8f, 1}, {0.8f, 1.2f, 1})};
  struct TCase {
    TVector3 Scale;
    bool Found;
  };
  for (const TCase& c : {TCase{{1, 1, 1}, false}, TCase{{1, 1, 1.0001f}, true}}) {
    TearDown();
    SetUp();
    Locals.clear();
    AddShape(corner, MakeTransformation({}, TVector4(0, 0, 1, 0), c.Scale));
    Build();
    SCOPED_TRACE(c.Found);
    EXPECT_EQ(Octree->IsSphereCollision(TVector3(), 1, nullptr, nullptr), c.Found);
  }
}

TEST_F(ShapeOctreeTest, PlacementByWorldBoxes) {
  // Root box [0, 2]^3 with middle 1; capacity 1 splits at the second shape.
  const std::vector<TTriangle3> unit = {TTriangle3({0, 0, 0}, {1, 0, 0}, {0, 1, 1})};
  TShape* low = AddShape(unit, MakeTransformation({0, 0, 0}, TVector4(0, 0, 1, 0), {0.5f, 0.5f, 0.5f}));
  TShape* touching = AddShape(unit, MakeTransformation({0.5f, 1.5f, 1.5f}, TVector4(0, 0, 1, 0), {0.5f, 0.5f, 0.5f}));
  TShape* high = AddShape(unit, MakeTransformation({1.5f, 1.5f, 1.5f}, TVector4(0, 0, 1, 0), {0.5f, 0.5f, 0.5f}));
  // A point box at the corner.
  TShape* point = AddShape(unit, MakeTransformation({2, 2, 2}, TVector4(0, 0, 1, 0), {0, 0, 0}));
  EXPECT_FLOAT_EQ(touching->BoundingBox().Max().Data[0], 1);  // touches x = 1 from below
  TShapeOctree& tree = Build({1, 1});
  ASSERT_FALSE(tree.Root()->IsLeaf());
  EXPECT_TRUE(TVector3::PerfectlyEquals(tree.Root()->Middle(), TVector3(1, 1, 1)));
  // Inner nodes keep every shape of their subtree.
  ASSERT_NE(tree.Root()->Items(), nullptr);
  EXPECT_EQ(tree.Root()->ItemsCount(), 4);
  auto holds = [&](int child, TShape* s) {
    const TOctreeNode* node = tree.Root()->Child(child);
    for (int64_t i = 0; i < node->ItemsCount(); ++i)
      if (static_cast<const TShapeOctreeNode*>(node)->Shape(i) == s) return true;
    return false;
  };
  EXPECT_TRUE(holds(0, low));
  EXPECT_FALSE(holds(7, low));
  // Enlarged by 1e-4, the touching shape reaches both x halves; the high one only the upper.
  EXPECT_TRUE(holds(3, touching));
  EXPECT_TRUE(holds(7, touching));
  EXPECT_TRUE(holds(7, high));
  EXPECT_FALSE(holds(3, high));
  EXPECT_EQ(tree.ItemsCount(), 4);
  // A frustum holding an inner node wholly reports that node's own list, each shape once; one
  // holding child 7 wholly (and the others partly) reports child 7's shapes for sure.
  auto boxFrustum = [](float min, float max) {
    TFrustum f;
    for (int a = 0; a < 3; ++a) {
      TVector4 low, high;
      low.Data[a] = 1;
      low.Data[3] = -min;
      high.Data[a] = -1;
      high.Data[3] = max;
      f.Planes[2 * a] = low;
      f.Planes[2 * a + 1] = high;
    }
    return f;
  };
  struct TFrustumCase {
    float Min, Max;
    std::vector<int32_t> ForSure;
  };
  for (const TFrustumCase& c : {TFrustumCase{-1, 3, {0, 1, 2, 3}}, TFrustumCase{0.99f, 2.01f, {1, 2, 3}}}) {
    std::vector<int32_t> forSure;
    tree.EnumerateFrustumItems(boxFrustum(c.Min, c.Max), TEnumerateOctreeItemsFunc::Make([&](int32_t i, bool sure) {
                                 if (sure) forSure.push_back(i);
                               }));
    EXPECT_EQ(forSure, c.ForSure);
  }
  // The point shape's triangle has an area in its own space.
  EXPECT_EQ(tree.TrianglesCount(), 4);

  std::vector<TShape*> enumerated;
  tree.EnumerateTriangles(TEnumerateTriangleFunc::Make([&](TTriangle* t) {
    enumerated.push_back(TriangleShape(*t));
    // The world part is current.
    const TTriangle3 expected = t->Local.Triangle.Transform(TriangleState(*t)->ModelTransform.Transform);
    EXPECT_TRUE(TVector3::PerfectlyEquals(t->World.Triangle.Data[1], expected.Data[1]));
  }));
  EXPECT_EQ(enumerated, (std::vector<TShape*>{low, touching, high, point}));
  EXPECT_EQ(tree.Statistics(),
            Format("\r\n  4 items (=Shapes) defined for octree, %d items in octree's leafs\r\n"
                   "  - so each shape is present in tree about %f times.\r\n"
                   "  (Not counting shapes duplicated in internal nodes.)\r\n",
                   tree.ItemsInLeavesCount, double(tree.ItemsInLeavesCount) / 4));
}

TEST_F(ShapeOctreeTest, EmptyOctreeAndBadInput) {
  TLogCapture log;
  TShapeOctree tree(TOctreeLimits{100, 10}, TBox3D::Empty(), new TShapeList(), true);
  EXPECT_EQ(tree.MaxDepth(), 32);
  EXPECT_EQ(log.Count("Octree maximum depth 100 is too large, using 32"), 1);
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_EQ(tree.ItemsCount(), 0);
  EXPECT_EQ(tree.TrianglesCount(), 0);
  EXPECT_EQ(tree.Statistics(), "\r\n\r\n\r\n  Empty octree - scene has no Shapes, i.e. no visible nodes.\r\n");
  TVector3 hit, newPos;
  float distance, height;
  TTriangle* ground = reinterpret_cast<TTriangle*>(1);
  const TVector3 p(1, 2, 3);
  EXPECT_EQ(tree.RayCollision(hit, distance, p, TVector3(0, 0, -1), true, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(tree.SegmentCollision(hit, distance, p, -p, true, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(tree.SphereCollision(p, 10, nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.BoxCollision(TBox3D(-p, p), nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.SphereCollision2D(TVector2(1, 2), 10, nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.PointCollision2D(TVector2(1, 2), nullptr, nullptr), nullptr);
  EXPECT_TRUE(tree.MoveCollision(p, -p, newPos, true, 1, TBox3D::Empty(), TBox3D::Empty(), nullptr, nullptr));
  EXPECT_TRUE(TVector3::PerfectlyEquals(newPos, -p));
  EXPECT_FALSE(tree.HeightCollision(p, TVector3(0, 0, 1), height, ground, nullptr, nullptr));
  EXPECT_EQ(height, 3.4028235e38f);
  EXPECT_EQ(ground, nullptr);

  // A shape whose triangle octree is off answers nothing; NaN queries hit nothing.
  TShape* shape = AddShape({TTriangle3({-1, -1, 0}, {1, -1, 0}, {0, 1, 0})}, MakeTransformation({}));
  Build();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Octree->RayCollision(hit, distance, TVector3(0, 0, nan), TVector3(0, 0, -1), true, nullptr, false, nullptr),
            nullptr);
  EXPECT_EQ(Octree->SphereCollision(TVector3(), nan, nullptr, nullptr), nullptr);
  EXPECT_NE(Octree->RayCollision(hit, distance, TVector3(0, 0, 5), TVector3(0, 0, -1), true, nullptr, false, nullptr),
            nullptr);
  shape->SetInternalSpatial(0);
  EXPECT_EQ(Octree->RayCollision(hit, distance, TVector3(0, 0, 5), TVector3(0, 0, -1), true, nullptr, false, nullptr),
            nullptr);
  EXPECT_FALSE(Octree->IsSphereCollision(TVector3(), 1, nullptr, nullptr));
  EXPECT_EQ(Octree->TrianglesCount(), 0);
}

}  // namespace
}  // namespace ostrel
