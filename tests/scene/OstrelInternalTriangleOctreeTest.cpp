#include "scene/OstrelInternalTriangleOctree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace ostrel {
namespace {

const TTriangle3 NoNormals;
const TTriangle4 NoTexCoords{};

std::unique_ptr<TTriangleOctree> MakeTree(const std::vector<TTriangle3>& Triangles, const TOctreeLimits& Limits) {
  TBox3D box = TBox3D::Empty();
  for (const TTriangle3& t : Triangles) box.Include(TriangleBoundingBox(t));
  auto tree = std::make_unique<TTriangleOctree>(Limits, box);
  tree->ReserveTriangles(static_cast<int64_t>(Triangles.size()));
  for (const TTriangle3& t : Triangles) tree->AddItemTriangle(nullptr, t, NoNormals, NoTexCoords, UnknownFaceIndex);
  return tree;
}

// Random small and some large triangles in [-10, 10]^3, and a flat part on z = -10.
std::vector<TTriangle3> RandomMesh(uint32_t Seed, int Count) {
  std::mt19937 rng(Seed);
  std::uniform_real_distribution<float> pos(-10, 10), off(-1.5f, 1.5f), big(-8, 8);
  std::vector<TTriangle3> result;
  for (int i = 0; i < Count; ++i) {
    const TVector3 c(pos(rng), pos(rng), pos(rng));
    if (i % 50 == 0)
      result.emplace_back(c, c + TVector3(big(rng), big(rng), big(rng)), c + TVector3(big(rng), big(rng), big(rng)));
    else if (i % 7 == 0)
      result.emplace_back(TVector3(c.Data[0], c.Data[1], -10), TVector3(c.Data[0] + 1, c.Data[1], -10),
                          TVector3(c.Data[0], c.Data[1] + 1, -10));
    else
      result.emplace_back(c, c + TVector3(off(rng), off(rng), off(rng)), c + TVector3(off(rng), off(rng), off(rng)));
  }
  return result;
}

// Brute force over the records: the nearest hit of a segment or ray (t along Vector).
struct TBruteHit {
  const TTriangle* Triangle = nullptr;
  float Distance = 0;
};
TBruteHit BruteClosest(const std::vector<TTriangle>& Records, const TVector3& Start, const TVector3& Vector, bool Ray) {
  TBruteHit best;
  for (const TTriangle& r : Records) {
    TVector3 p;
    float t;
    const bool hit = Ray ? TryTriangleRayCollision(p, t, r.Local.Triangle, r.Local.Plane, Start, Vector)
                         : TryTriangleSegmentCollision(p, t, r.Local.Triangle, r.Local.Plane, Start, Vector);
    if (hit && (!best.Triangle || t < best.Distance)) best = {&r, t};
  }
  return best;
}

TEST(OstrelInternalTriangleOctree, QueriesAgreeWithBruteForce) {
  const std::vector<TTriangle3> mesh = RandomMesh(41, 3000);
  const auto tree = MakeTree(mesh, {10, 8});
  ASSERT_FALSE(tree->Root()->IsLeaf());
  const std::vector<TTriangle>& records = tree->Triangles();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-12, 12), dir(-1, 1), radius(0.01f, 1.5f);
  int hits = 0;
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    const TVector3 a(pos(rng), pos(rng), pos(rng));
    // Some axis-aligned directions, which meet the middle planes head on.
    TVector3 d = i % 10 == 0 ? TVector3(0, 0, -1) : i % 10 == 1 ? TVector3(1, 0, 0) : TVector3(dir(rng), dir(rng), dir(rng));
    const TVector3 b = a + d * 6.0f;

    // Rays, closest.
    TVector3 hit;
    float distance = -1;
    const TTriangle* t = tree->RayCollision(hit, distance, a, d, true, nullptr, false, nullptr);
    const TBruteHit brute = BruteClosest(records, a, d, true);
    ASSERT_EQ(t != nullptr, brute.Triangle != nullptr);
    if (t) {
      ++hits;
      EXPECT_NEAR(distance, brute.Distance, 1e-4f * std::max(1.0f, brute.Distance));
      EXPECT_TRUE(TVector3::Equals(hit, a + d * distance));
    }
    EXPECT_EQ(tree->IsRayCollision(a, d, nullptr, false, nullptr), brute.Triangle != nullptr);
    // Segments, closest and any.
    const TTriangle* s = tree->SegmentCollision(hit, distance, a, b, true, nullptr, false, nullptr);
    const TBruteHit bruteSegment = BruteClosest(records, a, b - a, false);
    ASSERT_EQ(s != nullptr, bruteSegment.Triangle != nullptr);
    if (s) EXPECT_NEAR(distance, bruteSegment.Distance, 1e-4f);
    const TTriangle* any = tree->SegmentCollision(hit, distance, a, b, false, nullptr, false, nullptr);
    EXPECT_EQ(any != nullptr, bruteSegment.Triangle != nullptr);
    if (any) {
      TVector3 p;
      float pt;
      EXPECT_TRUE(TryTriangleSegmentCollision(p, pt, any->Local.Triangle, any->Local.Plane, a, b - a));
    }

    // Sphere, box, circle and point.
    const float r = radius(rng);
    bool bruteSphere = false, bruteBox = false, bruteCircle = false, brutePoint = false;
    const TBox3D box(a - TVector3(r, r, r), a + TVector3(r, r, r));
    for (const TTriangle& rec : records) {
      bruteSphere = bruteSphere || TriangleSphereCollision(rec.Local.Triangle, rec.Local.Plane, a, r);
      bruteBox = bruteBox || box.IsTriangleCollision(rec.Local.Triangle);
      bruteCircle = bruteCircle || TriangleSphereCollision2D(rec.Local.Triangle, a.XY(), r);
      brutePoint = brutePoint || PointWithinTriangle2D(a.XY(), rec.Local.Triangle);
    }
    const TTriangle* sphere = tree->SphereCollision(a, r, nullptr, nullptr);
    EXPECT_EQ(sphere != nullptr, bruteSphere);
    if (sphere) EXPECT_TRUE(TriangleSphereCollision(sphere->Local.Triangle, sphere->Local.Plane, a, r));
    EXPECT_EQ(tree->IsBoxCollision(box, nullptr, nullptr), bruteBox);
    EXPECT_EQ(tree->IsSphereCollision2D(a.XY(), r, nullptr, nullptr), bruteCircle);
    EXPECT_EQ(tree->IsPointCollision2D(a.XY(), nullptr, nullptr), brutePoint);
  }
  EXPECT_GT(hits, 40);
}

// One small triangle per octant of [0, 8]^3, away from the main diagonal.
std::vector<TTriangle3> OctantTriangles() {
  std::vector<TTriangle3> result;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) {
        const TVector3 c(x * 4 + 0.5f, y * 4 + 3.0f, z * 4 + 0.5f);
        result.emplace_back(c, c + TVector3(0.4f, 0, 0), c + TVector3(0, 0.4f, 0));
      }
  result.emplace_back(TVector3(0, 0, 0), TVector3(0.01f, 0, 0), TVector3(0, 0.01f, 0));
  result.emplace_back(TVector3(8, 8, 8), TVector3(7.99f, 8, 8), TVector3(8, 7.99f, 8));
  return result;
}

// FNV-1a over the bytes of values, to pin many exact results in one number.
struct TDigest {
  uint64_t Value = 1469598103934665603ULL;
  template <class T>
  void Add(const T& V) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&V);
    for (size_t i = 0; i < sizeof(T); ++i) Value = (Value ^ bytes[i]) * 1099511628211ULL;
  }
};

void DigestNodes(TDigest& D, const TOctreeNode* Node) {
  D.Add(Node->IsLeaf());
  D.Add(Node->ItemsCount());
  for (int64_t i = 0; i < Node->ItemsCount(); ++i) D.Add((*Node->Items())[i]);
  if (!Node->IsLeaf())
    for (int c = 0; c < 8; ++c) DigestNodes(D, Node->Child(c));
}

// The exact answers (record, point and parameter bits), the triangle tests counted and the
// tree's layout over a fixed mesh and fixed queries, pinned: the placement, the walks and
// the leaf tests must keep every result bit for bit.
TEST(OstrelInternalTriangleOctree, ExactResultsArePinned) {
  std::vector<TTriangle3> mesh = RandomMesh(43, 4000);
  // A thin height-field strip: boxes flat on one axis deep in the tree.
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 6; ++j) {
      const float x = -9 + i * 0.3f, y = -9 + j * 0.3f, h = 0.01f * float((i * 7 + j * 3) % 5);
      mesh.emplace_back(TVector3(x, y, 9 + h), TVector3(x + 0.3f, y, 9), TVector3(x, y + 0.3f, 9 + h));
    }
  const auto tree = MakeTree(mesh, {10, 8});
  TDigest layout;
  layout.Add(tree->LeafNodesCount);
  layout.Add(tree->InnerNodesCount);
  layout.Add(tree->ItemsInLeavesCount);
  DigestNodes(layout, tree->Root());

  const TTriangle* first = tree->Triangles().data();
  TDigest answers;
  const auto addHit = [&](const TTriangle* T, const TVector3& Hit, float Distance) {
    answers.Add(T ? int64_t(T - first) : int64_t(-1));
    if (T) {
      answers.Add(Hit);
      answers.Add(Distance);
    }
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-12, 12), dir(-1, 1), radius(0.01f, 1.5f);
  const int64_t testsBefore = TriangleCollisionTestsCounter;
  for (int i = 0; i < 1500; ++i) {
    const TVector3 a(pos(rng), pos(rng), pos(rng));
    const TVector3 d = i % 9 == 0 ? TVector3(0, 0, 1) : i % 9 == 1 ? TVector3(0, -1, 0)
                                                                   : TVector3(dir(rng), dir(rng), dir(rng));
    const TVector3 b = a + d * 7.0f;
    const bool atStart = i % 3 == 0;
    for (const bool closest : {true, false}) {
      TVector3 hit;
      float distance = 0;
      const TTriangle* t = tree->RayCollision(hit, distance, a, d, closest, nullptr, atStart, nullptr);
      addHit(t, hit, distance);
      t = tree->SegmentCollision(hit, distance, a, b, closest, nullptr, atStart, nullptr);
      addHit(t, hit, distance);
    }
    const float r = radius(rng);
    addHit(tree->SphereCollision(a, r, nullptr, nullptr), a, 0);
    addHit(tree->BoxCollision(TBox3D(a - TVector3(r, r, r), a + TVector3(r, r, r)), nullptr, nullptr), a, 0);
    addHit(tree->SphereCollision2D(a.XY(), r, nullptr, nullptr), a, 0);
    addHit(tree->PointCollision2D(a.XY(), nullptr, nullptr), a, 0);
  }
  const int64_t tests = TriangleCollisionTestsCounter - testsBefore;
  EXPECT_EQ(layout.Value, 784253978537654298u);
  EXPECT_EQ(answers.Value, 6982913524411983286u);
  EXPECT_EQ(tests, 98653);
}

TEST(OstrelInternalTriangleOctree, SegmentWalkVisitsChildrenOnItsPath) {
  const auto tree = MakeTree(OctantTriangles(), {1, 1});
  ASSERT_FALSE(tree->Root()->IsLeaf());
  struct TCase {
    TVector3 Pos1, Pos2;
    int64_t Tests;  // the triangles of the leaves visited
  };
  const TCase cases[] = {
      {TVector3(1, 1, 1), TVector3(2, 1.5f, 2), 2},      // inside child 0 (its triangle and the corner one)
      {TVector3(1, 1, 1), TVector3(7, 7, 7), 2 + 1 + 1 + 2},  // crosses three planes at once: four children
      {TVector3(4, 1, 1), TVector3(6, 1, 1), 1},         // starts on the x plane moving +x: upper x only
      {TVector3(4, 1, 1), TVector3(2, 1, 1), 2},         // the same moving -x: lower x only
      {TVector3(1, 1, 1), TVector3(6, 1, 1), 2 + 1},     // crosses x: two children
  };
  for (const TCase& c : cases) {
    const int64_t before = TriangleCollisionTestsCounter;
    EXPECT_FALSE(tree->IsSegmentCollision(c.Pos1, c.Pos2, nullptr, false, nullptr));
    EXPECT_EQ(TriangleCollisionTestsCounter - before, c.Tests)
        << c.Pos1.ToString() << " " << c.Pos2.ToString();
  }
}

TEST(OstrelInternalTriangleOctree, RayTagMemoryTestsASharedTriangleOnce) {
  std::vector<TTriangle3> mesh = OctantTriangles();
  // Through the middle point, so it lies in all eight leaves.
  mesh.emplace_back(TVector3(8, 4, 0), TVector3(0, 8, 4), TVector3(4, 0, 8));
  const auto tree = MakeTree(mesh, {1, 1});
  const TTriangle* big = &tree->Triangles().back();
  const int64_t before = TriangleCollisionTestsCounter;
  TVector3 hit;
  EXPECT_EQ(tree->SegmentCollision(hit, TVector3(1, 1, 1), TVector3(7, 7, 7), true, big, false, nullptr), nullptr);
  // Four leaves: 2 + 1 + 1 + 2 small triangles, the big one computed once.
  EXPECT_EQ(TriangleCollisionTestsCounter - before, 7);
  EXPECT_EQ(tree->SegmentCollision(hit, TVector3(1, 1, 1), TVector3(7, 7, 7), true, nullptr, false, nullptr), big);
  EXPECT_TRUE(TVector3::Equals(hit, TVector3(4, 4, 4)));
  // A new query takes a new tag.
  const int64_t tag = NewRayTag();
  EXPECT_EQ(NewRayTag(), tag + 1);
}

// A tag met again answers from the records' memory, whatever the ray, also after tags jump
// far ahead or back (the tree's packed copy of the memory follows the records' own).
TEST(OstrelInternalTriangleOctree, RepeatedTagsAnswerFromTheRecordsMemory) {
  const auto tree = MakeTree({TTriangle3(TVector3(-1, -1, 2), TVector3(1, -1, 2), TVector3(0, 1, 2)),
                              TTriangle3(TVector3(-1, -1, 4), TVector3(1, -1, 4), TVector3(0, 1, 4))},
                             {10, 32});
  const TTriangle* near = &tree->Triangles()[0];
  const TVector3 up(0, 0, 1), down(0, 0, -1);
  struct TCase {
    int64_t Tag;
    TVector3 Direction;
    const TTriangle* Expected;
    float Distance;
  };
  const int64_t far = int64_t(1) << 40;
  const TCase cases[] = {
      {100, up, near, 2},     // computed
      {100, down, near, 2},   // the same tag: remembered, though this ray misses
      {101, down, nullptr, 0},
      {far, up, near, 2},     // far ahead
      {far, down, near, 2},
      {100, down, nullptr, 0},  // back: the records remember the far tag only
      {100, down, nullptr, 0},
      {100, up, nullptr, 0},    // remembered as a miss
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    SetNextRayTagForTests(c.Tag);
    TVector3 hit;
    float distance = 0;
    EXPECT_EQ(tree->RayCollision(hit, distance, TVector3(0, 0, 0), c.Direction, true, nullptr, false, nullptr),
              c.Expected);
    if (c.Expected) EXPECT_EQ(distance, c.Distance);
    EXPECT_EQ(near->MailboxTag, c.Tag);
  }
  SetNextRayTagForTests(far * 2);
}

TEST(OstrelInternalTriangleOctree, ClosestIgnoreAndHitAtStart) {
  // Far one first in the list; the walls at z = 2 and z = 5; a twin of the near wall.
  const std::vector<TTriangle3> mesh = {
      TTriangle3(TVector3(-5, -5, 5), TVector3(5, -5, 5), TVector3(0, 5, 5)),
      TTriangle3(TVector3(-5, -5, 2), TVector3(5, -5, 2), TVector3(0, 5, 2)),
      TTriangle3(TVector3(-5, -5, 2), TVector3(5, -5, 2), TVector3(0, 5, 2)),
  };
  const auto tree = MakeTree(mesh, {10, 32});
  const TTriangle* far = &tree->Triangles()[0];
  const TTriangle* near = &tree->Triangles()[1];
  const TTriangle* twin = &tree->Triangles()[2];
  TVector3 hit;
  float distance;
  struct TCase {
    bool Closest;
    const TTriangle* Ignore;
    TVector3 Start;
    bool IgnoreHitAtStart;
    const TTriangle* Expected;
    float Distance;
  };
  const TCase cases[] = {
      {false, nullptr, TVector3(0, 0, 0), false, far, 5.0f / 6},
      {true, nullptr, TVector3(0, 0, 0), false, near, 2.0f / 6},  // equal parameters keep the first
      {true, near, TVector3(0, 0, 0), false, twin, 2.0f / 6},
      {true, nullptr, TVector3(0, 0, 2), false, near, 0},
      {true, nullptr, TVector3(0, 0, 2), true, far, 3.0f / 4},
  };
  for (const TCase& c : cases) {
    const TVector3 end(c.Start.Data[0], c.Start.Data[1], 6);
    EXPECT_EQ(tree->SegmentCollision(hit, distance, c.Start, end, c.Closest, c.Ignore, c.IgnoreHitAtStart, nullptr),
              c.Expected);
    EXPECT_FLOAT_EQ(distance, c.Distance);
  }
  // The ignore function sees the tree and skips what it answers true for.
  struct TSkipNear {
    const TTriangle* Near;
    const TObject* SeenTree = nullptr;
    bool Skip(const TObject* Tree, const TTriangle* Triangle) {
      SeenTree = Tree;
      return Triangle->Local.Triangle.Data[0].Data[2] == 2;
    }
  } skip{near};
  const TTriangleIgnoreFunc ignore = TTriangleIgnoreFunc::Make(&skip, &TSkipNear::Skip);
  EXPECT_EQ(tree->RayCollision(hit, distance, TVector3(0, 0, 0), TVector3(0, 0, 1), true, nullptr, false, ignore), far);
  EXPECT_FLOAT_EQ(distance, 5);
  EXPECT_EQ(skip.SeenTree, tree.get());
  EXPECT_EQ(tree->SphereCollision(TVector3(0, 0, 2.5f), 1, nullptr, ignore), nullptr);
  EXPECT_EQ(tree->SphereCollision(TVector3(0, 0, 2.5f), 1, nullptr, nullptr), near);
}

// A wall at x = 5 (normal towards -x) from y, z = -20 to 20.
std::vector<TTriangle3> Wall() {
  return {TTriangle3(TVector3(5, -20, -20), TVector3(5, 20, 20), TVector3(5, 20, -20)),
          TTriangle3(TVector3(5, -20, -20), TVector3(5, -20, 20), TVector3(5, 20, 20))};
}

TEST(OstrelInternalTriangleOctree, MoveCollisionSlidesKeepingTheSpeed) {
  const auto tree = MakeTree(Wall(), {10, 32});
  ASSERT_LT(tree->Triangles()[0].World.Plane.Data[0], 0);
  const TBox3D none = TBox3D::Empty();
  struct TCase {
    TVector3 Proposed;
    bool Allowed;
    TVector3 NewPos;
  };
  const float slideLength = TVector3(6, 3, 0).Length();
  const TCase cases[] = {
      {TVector3(2, 1, 0), true, TVector3(2, 1, 0)},                   // free
      {TVector3(6, 3, 0), true, TVector3(0, slideLength, 0)},         // the segment hits: slides
      {TVector3(4.8f, 1, 0), true, TVector3(0, TVector3(4.8f, 1, 0).Length(), 0)},  // the sphere hits
      {TVector3(5, 0, 0), true, TVector3(5 - 0.505f, 0, 0)},          // on the plane: pushed away
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Proposed.ToString());
    TVector3 newPos;
    EXPECT_EQ(tree->MoveCollision(TVector3(0, 0, 0), c.Proposed, newPos, true, 0.5f, none, none, nullptr, nullptr),
              c.Allowed);
    EXPECT_NEAR(newPos.Data[0], c.NewPos.Data[0], 1e-4f);
    EXPECT_NEAR(newPos.Data[1], c.NewPos.Data[1], 1e-4f);
    EXPECT_NEAR(newPos.Data[2], c.NewPos.Data[2], 1e-4f);
  }
  // The simple forms.
  EXPECT_FALSE(tree->MoveCollision(TVector3(0, 0, 0), TVector3(6, 0, 0), true, 0.5f, none, none, nullptr, nullptr));
  EXPECT_FALSE(tree->MoveCollision(TVector3(0, 0, 0), TVector3(4.8f, 0, 0), true, 0.5f, none, none, nullptr, nullptr));
  EXPECT_TRUE(tree->MoveCollision(TVector3(0, 0, 0), TVector3(4.4f, 0, 0), true, 0.5f, none, none, nullptr, nullptr));
  const TBox3D touching(TVector3(4.5f, -1, -1), TVector3(5.5f, 1, 1));
  EXPECT_FALSE(tree->MoveCollision(TVector3(0, 0, 0), TVector3(4.8f, 0, 0), false, 0, none, touching, nullptr, nullptr));
  TVector3 newPos;
  EXPECT_FALSE(tree->MoveCollision(TVector3(0, 0, 0), TVector3(4.8f, 0, 0), newPos, false, 0, none, touching, nullptr,
                                   nullptr));
  EXPECT_TRUE(TVector3::PerfectlyEquals(newPos, TVector3(4.8f, 0, 0)));
}

TEST(OstrelInternalTriangleOctree, HeightCollision) {
  const auto tree = MakeTree({TTriangle3(TVector3(-10, 0, -10), TVector3(0, 0, 10), TVector3(10, 0, -10))}, {10, 32});
  float height = 0;
  TTriangle* ground = nullptr;
  EXPECT_TRUE(tree->HeightCollision(TVector3(0, 3, 0), TVector3(0, 2, 0), height, ground, nullptr, nullptr));
  EXPECT_EQ(ground, &tree->Triangles()[0]);
  EXPECT_FLOAT_EQ(height, 1.5f);  // in units of the gravity vector's length
  EXPECT_FALSE(tree->HeightCollision(TVector3(50, 3, 0), TVector3(0, 1, 0), height, ground, nullptr, nullptr));
  EXPECT_EQ(ground, nullptr);
  EXPECT_EQ(height, 3.4028235e38f);
  EXPECT_FALSE(tree->HeightCollision(TVector3(0, -3, 0), TVector3(0, 1, 0), height, ground, nullptr, nullptr));
}

TEST(OstrelInternalTriangleOctree, StatisticsTexts) {
  TTriangleOctree empty({10, 32}, TBox3D::Empty());
  EXPECT_EQ(empty.Statistics(), "\r\n  Empty octree - no triangles defined.\r\n");
  const auto tree = MakeTree(OctantTriangles(), {1, 1});
  EXPECT_EQ(tree->Statistics(),
            "\r\n  10 items (=triangles) defined for octree, 10 items in octree's leafs\r\n"
            "  - so each triangle is present in tree about 1.00 times.\r\n");
  std::vector<TTriangle3> mesh = OctantTriangles();
  mesh.emplace_back(TVector3(8, 4, 0), TVector3(0, 8, 4), TVector3(4, 0, 8));
  EXPECT_EQ(MakeTree(mesh, {1, 1})->Statistics(),
            "\r\n  11 items (=triangles) defined for octree, 18 items in octree's leafs\r\n"
            "  - so each triangle is present in tree about 1.64 times.\r\n");
}

// Large triangles stacked over one another cross the same cells at every depth; without a
// budget every such cell splits down to MaxDepth (a flat triangle crosses 4^depth cells).
TEST(OstrelInternalTriangleOctree, OverlappingLargeTrianglesStopSplittingAtTheBudget) {
  std::vector<TTriangle3> mesh;
  constexpr int Count = 200;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> corner(-10, 0);
  const auto onPlane = [](float x, float y, float lift) { return TVector3(x, y, 0.3f * x + 0.2f * y + lift); };
  for (int i = 0; i < Count; ++i) {
    // A triangle over a random half-size square of the plane, lifted a little.
    const float x = corner(rng), y = corner(rng), lift = 0.001f * static_cast<float>(i);
    mesh.emplace_back(onPlane(x, y, lift), onPlane(x + 10, y, lift), onPlane(x, y + 10, lift));
  }
  const auto tree = MakeTree(mesh, {10, 20});
  // Past the budget no leaf splits; the items added after it still enter the leaves they cross.
  const int64_t budget = OctreeItemReferencesPerItem * Count + OctreeItemReferencesAllowance;
  EXPECT_LE(tree->ItemsInLeavesCount, budget + budget / 5);
  const std::vector<TTriangle>& records = tree->Triangles();
  for (const TVector3& start : {TVector3(3, -2, -9.5f), TVector3(-5, 5, 8), TVector3(0.5f, 0.5f, 0.5f)}) {
    const TVector3 dir(0.1f, 0.2f, 1);
    TVector3 hit;
    const TTriangle* found = tree->RayCollision(hit, start, dir, true, nullptr, false, nullptr);
    const TBruteHit brute = BruteClosest(records, start, dir, true);
    ASSERT_EQ(found != nullptr, brute.Triangle != nullptr);
    if (found) EXPECT_EQ(found, brute.Triangle);
  }
}

// A small triangle far in a corner keeps the split test saying "worthwhile", so the first
// copies of one large triangle split every cell it crosses until the budget; each later copy
// then enters all those cells (tens of thousands of references a copy, gigabytes for a file of
// a few hundred copies) unless the tree is built again shallower.
TEST(OstrelInternalTriangleOctree, ManyCopiesOfALargeTriangleKeepTheReferencesBounded) {
  std::vector<TTriangle3> mesh;
  mesh.emplace_back(TVector3(4, 4, 4), TVector3(4.01f, 4, 4), TVector3(4, 4.01f, 4));
  constexpr int Copies = 400;
  for (int i = 0; i < Copies; ++i) mesh.emplace_back(TVector3(-4, -4, 0), TVector3(4, -4, 0), TVector3(0, 4, 0));
  const auto tree = MakeTree(mesh, {10, 20});
  const int64_t count = Copies + 1;
  const int64_t budget = OctreeItemReferencesPerItem * count + OctreeItemReferencesAllowance;
  EXPECT_LE(tree->ItemsInLeavesCount, OctreeItemReferencesLimitFactor * budget);
  EXPECT_LT(tree->MaxDepth(), 10);
  ASSERT_EQ(tree->TrianglesCount(), count);
  const std::vector<TTriangle>& records = tree->Triangles();
  for (const TVector3& start : {TVector3(0, 0, 5), TVector3(4.002f, 4.002f, 9), TVector3(6, 6, 5)}) {
    const TVector3 dir(0, 0, -1);
    TVector3 hit;
    const TTriangle* found = tree->RayCollision(hit, start, dir, true, nullptr, false, nullptr);
    const TBruteHit brute = BruteClosest(records, start, dir, true);
    ASSERT_EQ(found != nullptr, brute.Triangle != nullptr);
    // Any copy of the large triangle is as near as the others.
    if (found) EXPECT_EQ(found == &records[0], brute.Triangle == &records[0]);
  }
}

TEST(OstrelInternalTriangleOctree, BadTrianglesAndQueries) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  TTriangleOctree tree({10, 1}, TBox3D(TVector3(0, 0, 0), TVector3(8, 8, 8)));
  const TTriangle3 bad[] = {
      TTriangle3(TVector3(1, 1, 1), TVector3(2, 2, 2), TVector3(3, 3, 3)),  // collinear
      TTriangle3(TVector3(1, 1, 1), TVector3(1, 1, 1), TVector3(2, 1, 1)),  // repeated vertex
      TTriangle3(TVector3(nan, 1, 1), TVector3(2, 1, 1), TVector3(1, 2, 1)),
      TTriangle3(TVector3(inf, 1, 1), TVector3(2, 1, 1), TVector3(1, 2, 1)),
  };
  for (const TTriangle3& t : bad) tree.AddItemTriangle(nullptr, t, NoNormals, NoTexCoords, UnknownFaceIndex);
  EXPECT_EQ(tree.TrianglesCount(), 0);
  EXPECT_EQ(tree.Root()->ItemsCount(), 0);
  EXPECT_TRUE(tree.Root()->IsLeaf());
  for (const TTriangle3& t : OctantTriangles())
    tree.AddItemTriangle(nullptr, t, NoNormals, NoTexCoords, UnknownFaceIndex);
  EXPECT_EQ(tree.TrianglesCount(), 10);
  // Queries with NaN find nothing.
  const TVector3 n(nan, 1, 1);
  TVector3 hit;
  EXPECT_EQ(tree.RayCollision(hit, n, TVector3(0, 0, 1), true, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(tree.RayCollision(hit, TVector3(1, 1, 1), TVector3(nan, 0, 1), true, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(tree.SegmentCollision(hit, TVector3(1, 1, 1), n, true, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(tree.SphereCollision(n, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.SphereCollision(TVector3(4, 4, 4), nan, nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.BoxCollision(TBox3D(TVector3(0, 0, 0), n), nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.BoxCollision(TBox3D::Empty(), nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.PointCollision2D(TVector2(nan, 0), nullptr, nullptr), nullptr);
  EXPECT_EQ(tree.SphereCollision2D(TVector2(nan, 0), 1, nullptr, nullptr), nullptr);
  // A zero ray direction hits nothing.
  EXPECT_EQ(tree.RayCollision(hit, TVector3(0.6f, 3.1f, 0), TVector3(0, 0, 0), true, nullptr, false, nullptr), nullptr);
}

TEST(OstrelInternalTriangleOctree, RecordsAndEnumeration) {
  TTriangleOctree tree({10, 32}, TBox3D(TVector3(0, 0, 0), TVector3(8, 8, 8)));
  TObject shape;
  const TTriangle3 normals(TVector3(0, 0, 1), TVector3(0, 0, 1), TVector3(0, 0, 1));
  const TTriangle4 texCoords{{TVector4(0, 0, 0, 1), TVector4(1, 0, 0, 1), TVector4(0, 1, 0, 1)}};
  tree.ReserveTriangles(2);
  tree.AddItemTriangle(&shape, TTriangle3(TVector3(1, 1, 1), TVector3(2, 1, 1), TVector3(1, 2, 1)), normals,
                       texCoords, TFaceIndex{3, 7});
  const TTriangle* first = &tree.Triangles()[0];
  tree.AddItemTriangle(&shape, TTriangle3(TVector3(1, 1, 3), TVector3(2, 1, 3), TVector3(1, 2, 3)), normals,
                       texCoords, TFaceIndex{7, 11});
  EXPECT_EQ(first, &tree.Triangles()[0]);  // reserved: no reallocation
  EXPECT_EQ(first->Shape, &shape);
  EXPECT_EQ(first->MailboxTag, -1);
  EXPECT_EQ(first->Face.IndexBegin, 3);
  EXPECT_FLOAT_EQ(first->Local.Area, 0.5f);
  EXPECT_EQ(static_cast<TTriangleOctreeNode*>(tree.Root())->Triangle(1), &tree.Triangles()[1]);
  struct TCount {
    std::vector<TTriangle*> Seen;
    void Add(TTriangle* T) { Seen.push_back(T); }
  } count;
  tree.EnumerateTriangles(TEnumerateTriangleFunc::Make(&count, &TCount::Add));
  ASSERT_EQ(count.Seen.size(), 2u);
  EXPECT_EQ(count.Seen[1], &tree.Triangles()[1]);
  TTriangle& second = tree.Triangles()[1];
  TriangleUpdateWorld(second, MakeTranslationMatrix(TVector3(10, 0, 0)));
  EXPECT_TRUE(TVector3::Equals(second.World.Triangle.Data[0], TVector3(11, 1, 3)));
  EXPECT_TRUE(TVector3::Equals(second.Local.Triangle.Data[0], TVector3(1, 1, 3)));
  EXPECT_FLOAT_EQ(second.World.Area, 0.5f);
  EXPECT_FLOAT_EQ(second.World.Plane.Data[3], -3);
}

}  // namespace
}  // namespace ostrel
