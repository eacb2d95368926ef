// The collision queries of octrees that hold triangles: sphere, circle and point in the XY
// plane, box, segment and ray, the move test with wall sliding and the height above ground.
// The walk over inner nodes is written once here; what happens in a leaf is virtual, supplied
// by the concrete trees (the triangle octree tests its triangles, the shape octree passes the
// query into each shape's own triangle octree).
//
// Every query answers the triangle record hit (null for none); the Is... forms a boolean. A
// query with a NaN coordinate or radius hits nothing. Queries run on the main thread only:
// the ray tags and the triangles' remembered results are plain fields.
#pragma once

#include <cstdint>

#include "base/OstrelTriangles.h"
#include "base/OstrelInternalOctree.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

// A process-wide 64-bit counter: returns the current value, then increases it. Segment and
// ray queries take a fresh tag, and a triangle (or shape) remembers the tag of its last test
// with the result, so an item held by several leaves is tested once per query.
int64_t NewRayTag();
// Tests only: sets the next value NewRayTag returns (must not be below the tags already
// remembered by triangles still in use, or their remembered answers would be reused).
void SetNextRayTagForTests(int64_t Value);

// Diagnostics: the number of exact triangle tests made by the leaves (a remembered answer of
// a segment or ray test is not counted).
extern int64_t TriangleCollisionTestsCounter;

class TBaseTrianglesOctree;

// Called for every triangle of a tree.
using TEnumerateTriangleFunc = TMethod<void(TTriangle* Triangle)>;

// A node of a triangle-holding octree: the six leaf tests of the concrete trees, the twelve
// node queries built on the walkers below.
class TBaseTrianglesOctreeNode : public TOctreeNode {
  OSTREL_CLASS(TBaseTrianglesOctreeNode, TOctreeNode)
public:
  using TOctreeNode::TOctreeNode;

  TBaseTrianglesOctree* TrianglesTree() const;

  // Leaf tests over the leaf's items in list order.
  virtual TTriangle* LeafSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                const TTriangleIgnoreFunc& IgnoreFunc) = 0;
  virtual TTriangle* LeafSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                  const TTriangleIgnoreFunc& IgnoreFunc) = 0;
  virtual TTriangle* LeafPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                 const TTriangleIgnoreFunc& IgnoreFunc) = 0;
  virtual TTriangle* LeafBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                             const TTriangleIgnoreFunc& IgnoreFunc) = 0;
  // Intersection and Distance: the hit point and the parameter t along Pos2 - Pos1 (the
  // ray's direction); meaningful only when a triangle is returned.
  virtual TTriangle* LeafSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                 const TVector3& Pos2, int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle,
                                 bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) = 0;
  virtual TTriangle* LeafRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                             const TVector3& RayDirection, int64_t Tag, bool Closest,
                             const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                             const TTriangleIgnoreFunc& IgnoreFunc) = 0;

  // The node queries: the walkers below (the triangle octree's answers). A concrete node may
  // refine the forms that return a triangle (the shape octree refreshes its world part); the
  // Is... forms answer whether the walker finds a triangle (segment and ray without Closest,
  // with scratch outputs).
  virtual TTriangle* SphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                     const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkSphere(Pos, Radius, IgnoreTriangle, IgnoreFunc);
  }
  virtual bool IsSphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                 const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkSphere(Pos, Radius, IgnoreTriangle, IgnoreFunc) != nullptr;
  }
  virtual TTriangle* SphereCollision2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                       const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkSphere2D(Pos2D, Radius, IgnoreTriangle, IgnoreFunc);
  }
  virtual bool IsSphereCollision2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                   const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkSphere2D(Pos2D, Radius, IgnoreTriangle, IgnoreFunc) != nullptr;
  }
  virtual TTriangle* PointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                      const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkPoint2D(Point2D, IgnoreTriangle, IgnoreFunc);
  }
  virtual bool IsPointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                  const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkPoint2D(Point2D, IgnoreTriangle, IgnoreFunc) != nullptr;
  }
  virtual TTriangle* BoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                  const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkBox(ABox, IgnoreTriangle, IgnoreFunc);
  }
  virtual bool IsBoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                              const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkBox(ABox, IgnoreTriangle, IgnoreFunc) != nullptr;
  }
  virtual TTriangle* SegmentCollision(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                      const TVector3& Pos2, int64_t Tag, bool Closest,
                                      const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                      const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkSegment(Intersection, Distance, Pos1, Pos2, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart,
                       IgnoreFunc);
  }
  virtual bool IsSegmentCollision(const TVector3& Pos1, const TVector3& Pos2, int64_t Tag,
                                  const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                  const TTriangleIgnoreFunc& IgnoreFunc) {
    TVector3 intersection;
    float distance;
    return WalkSegment(intersection, distance, Pos1, Pos2, Tag, false, IgnoreTriangle, IgnoreHitAtStart,
                       IgnoreFunc) != nullptr;
  }
  virtual TTriangle* RayCollision(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                  const TVector3& RayDirection, int64_t Tag, bool Closest,
                                  const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                  const TTriangleIgnoreFunc& IgnoreFunc) {
    return WalkRay(Intersection, Distance, RayOrigin, RayDirection, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart,
                   IgnoreFunc);
  }
  virtual bool IsRayCollision(const TVector3& RayOrigin, const TVector3& RayDirection, int64_t Tag,
                              const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                              const TTriangleIgnoreFunc& IgnoreFunc) {
    TVector3 intersection;
    float distance;
    return WalkRay(intersection, distance, RayOrigin, RayDirection, Tag, false, IgnoreTriangle, IgnoreHitAtStart,
                   IgnoreFunc) != nullptr;
  }

  // The walkers: a leaf answers with its leaf test. An inner node visits the children that
  // the query's box meets (x outermost, then y, then z, lower half first) and ends at the
  // first that answers a triangle; sphere, circle and point recurse through the child's
  // walker, the box walk through the child's BoxCollision.
  TTriangle* WalkSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                        const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* WalkSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                          const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* WalkPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                         const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* WalkBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc);
  // Segment and ray: an inner node visits only the children the path passes through (at
  // most four), in path order, and stops at the first hit (with Closest: the first hit
  // inside the visited child's box, enlarged by 0.001).
  TTriangle* WalkSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1, const TVector3& Pos2,
                         int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                         const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* WalkRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                     const TVector3& RayDirection, int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle,
                     bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc);

  TBaseTrianglesOctreeNode* TriangleChild(int Index) const {
    return static_cast<TBaseTrianglesOctreeNode*>(Child(Index));
  }
};

// A triangle-holding octree: the tree-level queries, each passing to the root.
class TBaseTrianglesOctree : public TOctree {
  OSTREL_CLASS(TBaseTrianglesOctree, TOctree)
public:
  using TOctree::TOctree;

  // Calls Callback for every triangle.
  virtual void EnumerateTriangles(const TEnumerateTriangleFunc& Callback) = 0;
  virtual int64_t TrianglesCount() const = 0;

  TBaseTrianglesOctreeNode* TrianglesRoot() const { return static_cast<TBaseTrianglesOctreeNode*>(Root()); }

  TTriangle* SphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                             const TTriangleIgnoreFunc& IgnoreFunc);
  bool IsSphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                         const TTriangleIgnoreFunc& IgnoreFunc);
  // The circle against the triangles projected on the XY plane.
  TTriangle* SphereCollision2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                               const TTriangleIgnoreFunc& IgnoreFunc);
  bool IsSphereCollision2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                           const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* PointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                              const TTriangleIgnoreFunc& IgnoreFunc);
  bool IsPointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                          const TTriangleIgnoreFunc& IgnoreFunc);
  // An empty box hits nothing.
  TTriangle* BoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc);
  bool IsBoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc);

  // Each takes a fresh tag from NewRayTag. Intersection = Pos1 + Distance * (Pos2 - Pos1).
  TTriangle* SegmentCollision(TVector3& Intersection, float& Distance, const TVector3& Pos1, const TVector3& Pos2,
                              bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                              const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* SegmentCollision(TVector3& Intersection, const TVector3& Pos1, const TVector3& Pos2, bool Closest,
                              const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                              const TTriangleIgnoreFunc& IgnoreFunc);
  bool IsSegmentCollision(const TVector3& Pos1, const TVector3& Pos2, const TTriangle* IgnoreTriangle,
                          bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc);
  // Intersection = RayOrigin + Distance * RayDirection.
  TTriangle* RayCollision(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                          const TVector3& RayDirection, bool Closest, const TTriangle* IgnoreTriangle,
                          bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* RayCollision(TVector3& Intersection, const TVector3& RayOrigin, const TVector3& RayDirection,
                          bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                          const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* RayCollision(const TVector3& RayOrigin, const TVector3& RayDirection, bool Closest,
                          const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                          const TTriangleIgnoreFunc& IgnoreFunc);
  bool IsRayCollision(const TVector3& RayOrigin, const TVector3& RayDirection, const TTriangle* IgnoreTriangle,
                      bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc);

  // Whether the move is allowed: no segment from OldPos to ProposedNewPos hits, and then no
  // hit of the sphere (IsRadius) or of NewBox (otherwise) at the new place. OldBox is not
  // consulted.
  bool MoveCollision(const TVector3& OldPos, const TVector3& ProposedNewPos, bool IsRadius, float Radius,
                     const TBox3D& OldBox, const TBox3D& NewBox, const TTriangle* IgnoreTriangle,
                     const TTriangleIgnoreFunc& IgnoreFunc);
  // The sliding form: with IsRadius a blocked move slides along the blocking triangle's plane
  // keeping its length (or is pushed 1.01 * Radius away from the plane), and NewPos is the
  // place tried last; without IsRadius the simple test with NewPos = ProposedNewPos.
  bool MoveCollision(const TVector3& OldPos, const TVector3& ProposedNewPos, TVector3& NewPos, bool IsRadius,
                     float Radius, const TBox3D& OldBox, const TBox3D& NewBox, const TTriangle* IgnoreTriangle,
                     const TTriangleIgnoreFunc& IgnoreFunc);
  // The closest hit of the ray from Position along -GravityUp: AboveGround the triangle,
  // AboveHeight its distance in units of GravityUp's length. Without a hit false, a null
  // ground and AboveHeight = the largest Single (3.4028235e38).
  bool HeightCollision(const TVector3& Position, const TVector3& GravityUp, float& AboveHeight,
                       TTriangle*& AboveGround, const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc);

private:
  bool SimpleMoveSphere(const TVector3& OldPos, const TVector3& NewPos, float Radius,
                        const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc);
  bool MoveAlongTheBlocker(const TVector3& OldPos, const TVector3& ProposedNewPos, TVector3& NewPos, float Radius,
                           const TVector3& Hit, bool FromSegment, const TTriangle* Blocker,
                           const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc);
  bool PushAway(const TVector3& OldPos, const TVector3& ProposedNewPos, TVector3& NewPos, float Radius,
                const TTriangle* Blocker, const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc);
};

}  // namespace ostrel
