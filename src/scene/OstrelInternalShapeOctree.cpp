/*
 * Answers collision queries about a whole scene by handing them down to the triangle octrees of
 * its shapes. A public query such as RayCollision runs the base class's walk; the leaf tests turn
 * the query into each shape's local coordinates and send a triangle back up, where its world part
 * is refreshed once. Nodes hold indices into the tree's shape list. Sphere, circle, point and box
 * queries share one leaf loop, while segments and rays have their own because they may need the
 * nearest hit.
 */
#include "scene/OstrelInternalShapeOctree.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The state is read without a null test, so each shape asked here must have one.
const TTransformation& ShapeTransformation(TShape& Shape) { return Shape.State(true)->ModelTransform; }

// The radius of a sphere (or circle) in the shape's local space under a uniform scale s:
// Radius / |s| (a mirroring scale is negative, and a negative radius would turn the query's
// box inside out); false for a collapsed (zero) or non-finite scale, where the shape has no
// surface left to touch.
bool LocalRadius(const TTransformation& T, float Radius, float& Result) {
  // For example, Radius 2 under a scale of -4 gives 2 / 4 = 0.5.
  const float s = std::fabs(T.Scale);
  // Written as !(s > 0) so that a NaN scale fails here as well as zero. On false Result stays
  // unset, so callers must return before reading it.
  if (!(s > 0) || !std::isfinite(s)) return false;
  Result = Radius / s;
  return true;
}

// The triangle with its world part refreshed (null stays null).
inline TTriangle* UpdatedWorld(TTriangle* Triangle) {
  // Done for the one triangle that leaves a query, not for each candidate. The world part is a
  // snapshot: it goes stale if the shape moves afterwards.
  if (Triangle) TriangleUpdateWorld(*Triangle);
  return Triangle;
}

// Whether a query within Min .. Max (local coordinates; the first Axes axes compared) may
// touch a triangle of the octree: it meets the box of the octree's triangles enlarged by 1%
// of its largest size plus 1e-4, a margin far above the tolerances of the exact tests. A
// shape passed over this way would have answered nothing: the test only spares the walk
// down to a leaf that the box-like walks take even for a query far off the shape.
bool MayTouch(const TTriangleOctree& Octree, const TVector3& Min, const TVector3& Max, int Axes = 3) {
  const TBox3D& box = Octree.TrianglesBox();
  if (box.IsEmpty()) return false;
  const TVector3 size = box.Max() - box.Min();
  // A box of size 10 x 2 x 1 gets a margin of 0.1 + 0.0001 = 0.1001. The constant part keeps the
  // margin above zero even when the box has no size.
  const float margin = 0.01f * std::max(size.Data[0], std::max(size.Data[1], size.Data[2])) + 1e-4f;
  // One separated axis is enough to rule the shape out. The 2D queries pass Axes = 2, so the Z
  // they fill with 0 is not compared.
  for (int a = 0; a < Axes; ++a)
    if (Max.Data[a] < box.Min().Data[a] - margin || Min.Data[a] > box.Max().Data[a] + margin) return false;
  return true;
}

// The first answer of Test(shape, its triangle octree) over the leaf's shapes in list order.
template <class F>
TTriangle* LeafFirst(const TShapeList& Shapes, const TLongIntList& Items, F&& Test) {
  // The answer is the first in list order, not the nearest one. A null from Test only moves on to
  // the next shape.
  const int32_t* items = Items.L();
  const int64_t n = Items.Count();
  for (int64_t i = 0; i < n; ++i) {
    TShape& shape = *Shapes[items[i]];
    TTriangleOctree* octree = shape.OctreeTriangles();
    if (!octree) continue;
    if (TTriangle* result = Test(shape, *octree)) return result;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TShapeOctreeNode

TShapeList& TShapeOctreeNode::Shapes() const { return static_cast<TShapeOctree*>(Tree())->ShapesList(); }

TShape* TShapeOctreeNode::Shape(int64_t I) const { return Shapes()[(*Items())[I]]; }

// The enlargement gives a flat shape some thickness: one lying at z = 0 gets a box from -0.0001 to
// 0.0001 in Z.
TBox3D TShapeOctreeNode::ItemBox(int32_t ItemIndex) const {
  const TBox3D box = Shapes()[ItemIndex]->BoundingBox();
  return box.IsEmpty() ? box : box.Grow(1e-4f);
}

// A shape whose box crosses a dividing plane lands in several children, so a walk can meet it more
// than once. Returning false keeps the loop going to the next child.
void TShapeOctreeNode::PutItemIntoChildren(int32_t ItemIndex) {
  ForEachChildInRange(ChildrenWithBox(ItemBox(ItemIndex)), [&](int Index) {
    Child(Index)->AddItem(ItemIndex);
    return false;
  });
}

TTriangle* TShapeOctreeNode::LeafSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                        const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Shapes(), *Items(), [&](TShape& shape, TTriangleOctree& octree) -> TTriangle* {
    const TTransformation& t = ShapeTransformation(shape);
    float localRadius;
    // A uniform scale keeps a sphere a sphere. An uneven one turns it into an ellipsoid, which is
    // searched through a bounding box below instead.
    if (t.UniformScale) {
      if (!LocalRadius(t, Radius, localRadius)) return nullptr;
      const TVector3 center = t.InverseTransform.MultPoint(Pos), r(localRadius, localRadius, localRadius);
      if (!MayTouch(octree, center - r, center + r)) return nullptr;
      return octree.SphereCollision(center, localRadius, IgnoreTriangle, IgnoreFunc);
    }
    const TVector3 r(Radius, Radius, Radius);
    // For axis scales of 2, 1 and 1 and a Radius of 1, the local box has half sizes 0.5, 1 and 1.
    const TBox3D box = TBox3D(Pos - r, Pos + r).Transform(t.InverseTransform);
    if (!MayTouch(octree, box.Min(), box.Max())) return nullptr;
    return octree.BoxCollision(box, IgnoreTriangle, IgnoreFunc);
  });
}

TTriangle* TShapeOctreeNode::LeafSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                          const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Shapes(), *Items(), [&](TShape& shape, TTriangleOctree& octree) -> TTriangle* {
    const TTransformation& t = ShapeTransformation(shape);
    float localRadius;
    // Unlike LeafSphere, there is no box path here: the radius is divided by |Scale| whatever
    // UniformScale says.
    if (!LocalRadius(t, Radius, localRadius)) return nullptr;
    const TVector2 center = t.InverseTransform.MultPoint(Pos2D);
    const TVector3 c3(center.Data[0], center.Data[1], 0), r(localRadius, localRadius, 0);
    if (!MayTouch(octree, c3 - r, c3 + r, 2)) return nullptr;
    return octree.SphereCollision2D(center, localRadius, IgnoreTriangle, IgnoreFunc);
  });
}

TTriangle* TShapeOctreeNode::LeafPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                         const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Shapes(), *Items(), [&](TShape& shape, TTriangleOctree& octree) -> TTriangle* {
    const TVector2 p = ShapeTransformation(shape).InverseTransform.MultPoint(Point2D);
    const TVector3 p3(p.Data[0], p.Data[1], 0);
    if (!MayTouch(octree, p3, p3, 2)) return nullptr;
    return octree.PointCollision2D(p, IgnoreTriangle, IgnoreFunc);
  });
}

TTriangle* TShapeOctreeNode::LeafBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                     const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Shapes(), *Items(), [&](TShape& shape, TTriangleOctree& octree) -> TTriangle* {
    // The local box is axis-aligned, so it can be larger than the query: a unit cube turned by 45
    // degrees about Z becomes about 1.414 wide in X and Y. Triangles in the added corners count as
    // hits.
    const TBox3D box = ABox.Transform(ShapeTransformation(shape).InverseTransform);
    if (box.IsEmpty() || !MayTouch(octree, box.Min(), box.Max())) return nullptr;
    return octree.BoxCollision(box, IgnoreTriangle, IgnoreFunc);
  });
}

template <bool Ray>
TTriangle* TShapeOctreeNode::LeafPath(TVector3& Intersection, float& Distance, const TVector3& Start,
                                      const TVector3& Second, int64_t Tag, bool Closest,
                                      const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                      const TTriangleIgnoreFunc& IgnoreFunc) {
  const TShapeList& shapes = Shapes();
  const int32_t* items = Items()->L();
  const int64_t n = Items()->Count();
  TTriangle* result = nullptr;
  TVector3 resultLocal;
  float resultDistance = 0;
  for (int64_t i = 0; i < n; ++i) {
    TShape& shape = *shapes[items[i]];
    const TMatrix4& inverse = ShapeTransformation(shape).InverseTransform;
    const TVector3 localStart = inverse.MultPoint(Start);
    TVector3 localHit;
    float distance = 0;
    // A segment's end is a point and moves with the translation, but a ray's direction must not,
    // hence MultPoint for one and MultDirection for the other.
    TTriangle* hit =
        Ray ? shape.RayCollision(Tag, localHit, distance, localStart, inverse.MultDirection(Second), Closest,
                                 IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc)
            : shape.SegmentCollision(Tag, localHit, distance, localStart, inverse.MultPoint(Second), Closest,
                                     IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
    if (!hit) continue;
    // Hits of different shapes can be compared because distance is the parameter along the path,
    // which the transformation keeps. With a scale of 2, a ray from 0 along (1, 0, 0) hitting x =
    // 6 becomes one along (0.5, 0, 0) hitting x = 3, and both give 6.
    if (!result || resultDistance > distance) {
      result = hit;
      resultLocal = localHit;
      resultDistance = distance;
    }
    // Without Closest the first hit in list order ends the loop, even if a later shape is nearer.
    if (!Closest) break;
  }
  // With no hit, Intersection and Distance keep whatever the caller had in them.
  if (result) {
    // The local point of the kept hit, through the transform of the triangle's own shape.
    TX3DGraphTraverseState* state = TriangleState(*result);
    // Converting once at the end spares a transform for each hit that is later beaten. A triangle
    // without a state gives its local point unchanged.
    Intersection = state ? state->ModelTransform.Transform.MultPoint(resultLocal) : resultLocal;
    Distance = resultDistance;
  }
  return result;
}

TTriangle* TShapeOctreeNode::LeafSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                         const TVector3& Pos2, int64_t Tag, bool Closest,
                                         const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                         const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafPath<false>(Intersection, Distance, Pos1, Pos2, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart,
                         IgnoreFunc);
}

TTriangle* TShapeOctreeNode::LeafRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                     const TVector3& RayDirection, int64_t Tag, bool Closest,
                                     const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                     const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafPath<true>(Intersection, Distance, RayOrigin, RayDirection, Tag, Closest, IgnoreTriangle,
                        IgnoreHitAtStart, IgnoreFunc);
}

TTriangle* TShapeOctreeNode::SphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                             const TTriangleIgnoreFunc& IgnoreFunc) {
  return UpdatedWorld(WalkSphere(Pos, Radius, IgnoreTriangle, IgnoreFunc));
}

TTriangle* TShapeOctreeNode::SphereCollision2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                               const TTriangleIgnoreFunc& IgnoreFunc) {
  return UpdatedWorld(WalkSphere2D(Pos2D, Radius, IgnoreTriangle, IgnoreFunc));
}

TTriangle* TShapeOctreeNode::PointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  return UpdatedWorld(WalkPoint2D(Point2D, IgnoreTriangle, IgnoreFunc));
}

TTriangle* TShapeOctreeNode::BoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                          const TTriangleIgnoreFunc& IgnoreFunc) {
  return UpdatedWorld(WalkBox(ABox, IgnoreTriangle, IgnoreFunc));
}

TTriangle* TShapeOctreeNode::SegmentCollision(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                              const TVector3& Pos2, int64_t Tag, bool Closest,
                                              const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  return UpdatedWorld(
      WalkSegment(Intersection, Distance, Pos1, Pos2, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc));
}

TTriangle* TShapeOctreeNode::RayCollision(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                          const TVector3& RayDirection, int64_t Tag, bool Closest,
                                          const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                          const TTriangleIgnoreFunc& IgnoreFunc) {
  return UpdatedWorld(WalkRay(Intersection, Distance, RayOrigin, RayDirection, Tag, Closest, IgnoreTriangle,
                              IgnoreHitAtStart, IgnoreFunc));
}

// ---------------------------------------------------------------------------------------------
// TShapeOctree

TShapeOctree::TShapeOctree(const TOctreeLimits& Limits, const TBox3D& RootBox, TShapeList* AShapesList,
                           bool AOwnsShapesList)
    : TBaseTrianglesOctree(Limits, RootBox, OctreeNodeClass<TShapeOctreeNode>(), true),
      FShapesList(AShapesList),
      FOwnsShapesList(AOwnsShapesList) {}

TShapeOctree::~TShapeOctree() {
  // This runs before the base class's destructor, so nothing called from there may ask a node for
  // its shapes once an owned list is gone.
  if (FOwnsShapesList) delete FShapesList;
}

// Counts the list, so a shape that was never added to a node, such as one with an empty box, is
// included.
int64_t TShapeOctree::ItemsCount() const { return FShapesList->Count(); }

int64_t TShapeOctree::TrianglesCount() const {
  int64_t result = 0;
  // Goes over the list and not the leaves, so a shape present in several leaves is not counted
  // again for each.
  for (TShape* shape : *FShapesList)
    if (TTriangleOctree* octree = shape->OctreeTriangles()) result += octree->TrianglesCount();
  return result;
}

void TShapeOctree::EnumerateTriangles(const TEnumerateTriangleFunc& Callback) {
  for (TShape* shape : *FShapesList)
    if (TTriangleOctree* octree = shape->OctreeTriangles()) octree->EnumerateTrianglesUpdateWorld(Callback);
}

std::string TShapeOctree::Statistics() const {
  std::string result = "\r\n";
  const int64_t count = FShapesList->Count();
  // The early return also keeps a count of 0 out of the division below. With 4 shapes and 10 leaf
  // items that division gives 2.5 leaves per shape.
  if (count == 0) return result + "\r\n\r\n  Empty octree - scene has no Shapes, i.e. no visible nodes.\r\n";
  return result + Format("  %d items (=Shapes) defined for octree, %d items in octree's leafs\r\n"
                         "  - so each shape is present in tree about %f times.\r\n"
                         "  (Not counting shapes duplicated in internal nodes.)\r\n",
                         count, ItemsInLeavesCount, double(ItemsInLeavesCount) / double(count));
}

}  // namespace ostrel
