#include "scene/OstrelInternalTriangleOctree.h"

#include <cmath>

namespace ostrel {

namespace {

bool TriangleFinite(const TTriangle3& T) {
  for (const TVector3& v : T.Data)
    for (float c : v.Data)
      if (!std::isfinite(c)) return false;
  return true;
}

// Whether a hit passes the common filters of the leaf tests.
inline bool Accepted(const TTriangle* Triangle, const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc,
                     const TObject* Tree) {
  return Triangle != IgnoreTriangle && (!IgnoreFunc || !IgnoreFunc(Tree, Triangle));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TTriangleOctreeNode

std::vector<TTriangle>& TTriangleOctreeNode::Records() const {
  return static_cast<TTriangleOctree*>(Tree())->Triangles();
}

TTriangle* TTriangleOctreeNode::Triangle(int64_t I) const { return &Records()[(*Items())[I]]; }

TBox3D TTriangleOctreeNode::ItemBox(int32_t ItemIndex) const {
  return TriangleBoundingBox(Records()[ItemIndex].Local.Triangle);
}

void TTriangleOctreeNode::PutItemIntoChildren(int32_t ItemIndex) {
  const TTriangle3& triangle = Records()[ItemIndex].Local.Triangle;
  const TOctreeChildrenRange range = ChildrenWithBox(TriangleBoundingBox(triangle));
  bool added = false;
  ForEachChildInRange(range, [&](int Index) {
    TOctreeNode* child = Child(Index);
    if (child->Box().IsTriangleCollision(triangle)) {
      child->AddItem(ItemIndex);
      added = true;
    }
    return false;
  });
  if (!added)
    ForEachChildInRange(range, [&](int Index) {
      Child(Index)->AddItem(ItemIndex);
      return false;
    });
}

namespace {

// The first record of the leaf's items, in list order, that passes Test and the common
// filters; each record tested counts in TriangleCollisionTestsCounter.
template <class F>
TTriangle* LeafFirst(TTriangle* Records, const TLongIntList& Items, const TObject* Tree,
                     const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc, F&& Test) {
  const int32_t* items = Items.L();
  const int64_t n = Items.Count();
  for (int64_t i = 0; i < n; ++i) {
    TTriangle* t = Records + items[i];
    ++TriangleCollisionTestsCounter;
    if (Test(*t) && Accepted(t, IgnoreTriangle, IgnoreFunc, Tree)) return t;
  }
  return nullptr;
}

}  // namespace

TTriangle* TTriangleOctreeNode::LeafSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                           const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc, [&](const TTriangle& t) {
    return TriangleSphereCollision(t.Local.Triangle, t.Local.Plane, Pos, Radius);
  });
}

TTriangle* TTriangleOctreeNode::LeafSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                             const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc, [&](const TTriangle& t) {
    return TriangleSphereCollision2D(t.Local.Triangle, Pos2D, Radius);
  });
}

TTriangle* TTriangleOctreeNode::LeafPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                            const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc,
                   [&](const TTriangle& t) { return PointWithinTriangle2D(Point2D, t.Local.Triangle); });
}

TTriangle* TTriangleOctreeNode::LeafBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                        const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc,
                   [&](const TTriangle& t) { return ABox.IsTriangleCollision(t.Local.Triangle); });
}

namespace {

// The segment (Ray false: Second is Pos2) and ray (Ray true: Second is the direction) leaf
// tests, as one procedure.
template <bool Ray>
TTriangle* LeafPath(TTriangle* Records, const TLongIntList& Items, const TObject* Tree, TVector3& Intersection,
                    float& Distance, const TVector3& Start, const TVector3& Second, int64_t Tag, bool Closest,
                    const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) {
  Distance = 0;
  const TVector3 vector = Ray ? Second : Second - Start;
  const int32_t* items = Items.L();
  const int64_t n = Items.Count();
  TTriangle* result = nullptr;
  for (int64_t i = 0; i < n; ++i) {
    TTriangle* t = Records + items[i];
    if (t->MailboxTag != Tag) ++TriangleCollisionTestsCounter;
    TVector3 hit;
    float hitDistance;
    const bool collides = Ray ? t->TryRayCollision(hit, hitDistance, Start, vector, Tag)
                              : t->TrySegmentCollision(hit, hitDistance, Start, vector, Tag);
    if (!collides || t == IgnoreTriangle) continue;
    if (IgnoreHitAtStart && TVector3::Equals(hit, Start)) continue;
    if (IgnoreFunc && IgnoreFunc(Tree, t)) continue;
    if (!Closest) {
      Intersection = hit;
      Distance = hitDistance;
      return t;
    }
    if (!result || hitDistance < Distance) {
      result = t;
      Intersection = hit;
      Distance = hitDistance;
    }
  }
  return result;
}

}  // namespace

TTriangle* TTriangleOctreeNode::LeafSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                            const TVector3& Pos2, int64_t Tag, bool Closest,
                                            const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                            const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafPath<false>(Records().data(), *Items(), Tree(), Intersection, Distance, Pos1, Pos2, Tag, Closest,
                         IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
}

TTriangle* TTriangleOctreeNode::LeafRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                        const TVector3& RayDirection, int64_t Tag, bool Closest,
                                        const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                        const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafPath<true>(Records().data(), *Items(), Tree(), Intersection, Distance, RayOrigin, RayDirection, Tag,
                        Closest, IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
}

// ---------------------------------------------------------------------------------------------
// TTriangleOctree

TTriangleOctree::TTriangleOctree(const TOctreeLimits& Limits, const TBox3D& RootBox)
    : TBaseTrianglesOctree(Limits, RootBox, OctreeNodeClass<TTriangleOctreeNode>(), false) {}

TTriangleOctree::~TTriangleOctree() = default;

void TTriangleOctree::ReserveTriangles(int64_t Count) {
  if (Count > 0) FTriangles.reserve(static_cast<size_t>(Count));
}

void TTriangleOctree::AddItemTriangle(TObject* Shape, const TTriangle3& Triangle, const TTriangle3& Normal,
                                      const TTriangle4& TexCoord, const TFaceIndex& Face) {
  if (!Triangle.IsValid() || !TriangleFinite(Triangle)) return;
  FTriangles.emplace_back();
  FTriangles.back().Init(Shape, Triangle, Normal, TexCoord, Face);
  Root()->AddItem(static_cast<int32_t>(FTriangles.size() - 1));
}

void TTriangleOctree::EnumerateTriangles(const TEnumerateTriangleFunc& Callback) {
  for (TTriangle& t : FTriangles) Callback(&t);
}

std::string TTriangleOctree::Statistics() const {
  std::string result = "\r\n";
  if (FTriangles.empty()) return result + "  Empty octree - no triangles defined.\r\n";
  const int64_t count = static_cast<int64_t>(FTriangles.size());
  return result + Format("  %d items (=triangles) defined for octree, %d items in octree's leafs\r\n"
                         "  - so each triangle is present in tree about %f times.\r\n",
                         count, ItemsInLeavesCount, double(ItemsInLeavesCount) / double(count));
}

void TriangleUpdateWorld(TTriangle& Triangle, const TMatrix4& Transform) {
  Triangle.World.Triangle = Triangle.Local.Triangle.Transform(Transform);
  Triangle.World.Plane = Triangle.World.Triangle.NormalizedPlane();
  Triangle.World.Area = Triangle.World.Triangle.Area();
}

}  // namespace ostrel
