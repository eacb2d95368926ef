// The scene-level octree whose items are the shapes of a scene, placed by their scene-space
// bounding boxes. It serves frustum culling and front-to-back walks (every inner node lists
// all the shapes of its subtree) and the scene's collision queries: the walk finds the
// candidate shapes, and each leaf moves the query into each candidate's local coordinates
// and passes it to that shape's own triangle octree. A triangle returned by a query has its
// world part refreshed from its shape's current transformation.
//
// Shapes are placed by their boxes only, and each keeps its triangles in local space, so a
// moved shape never rebuilds a triangle octree, only (when the scene decides) this tree.
// Every shape of the tree is expected to have its triangle octree turned on; a shape whose
// octree is off answers nothing. Main thread only (shapes and triangles remember the last
// ray tag they answered).
#pragma once

#include <cstdint>
#include <string>

#include "scene/OstrelShapes.h"
#include "scene/X3DTriangles.h"

namespace ostrel {

// A node of the shape octree: the leaf tests pass the query to the leaf's shapes.
class TShapeOctreeNode : public TBaseTrianglesOctreeNode {
  OSTREL_CLASS(TShapeOctreeNode, TBaseTrianglesOctreeNode)
public:
  using TBaseTrianglesOctreeNode::TBaseTrianglesOctreeNode;

  // The shape of the node's I-th item.
  TShape* Shape(int64_t I) const;

  // The marks of hierarchical occlusion culling: the node was found visible in the walk of
  // frame LastVisitedFrameId.
  bool Visible = false;
  uint32_t LastVisitedFrameId = 0;

  // The shape's scene-space box enlarged by 1e-4 on every side.
  TBox3D ItemBox(int32_t ItemIndex) const override;
  // Every child in the children range of the item's box receives it (no exact test).
  void PutItemIntoChildren(int32_t ItemIndex) override;

  // The leaf tests walk the leaf's shapes in list order and end at the first shape that
  // answers a triangle (segment and ray with Closest: the nearest over all of them). The
  // query is moved into each shape's local space through the inverse of its transformation
  // (State(true)):
  // - sphere: the sphere of Radius / |Scale| when the transformation's scale is uniform
  //   (a mirroring scale is negative; a collapsed shape, of scale 0, answers nothing),
  //   otherwise the box bounding the transformed box of the sphere (so a triangle near a
  //   corner of that box may count although it is outside the sphere);
  // - circle: the centre's (x, y) through the inverse and Radius / |Scale|;
  // - point: its (x, y) through the inverse;
  // - box: the box bounding the box through the inverse.
  TTriangle* LeafSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                        const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                          const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                         const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                     const TTriangleIgnoreFunc& IgnoreFunc) override;
  // Segment and ray: both points (the origin and the direction, as a direction) through the
  // inverse, asked of each shape with its ray-tag memory (TShape::SegmentCollision,
  // TShape::RayCollision). The parameter Distance is the same in local and scene space; the
  // Intersection returned is in scene space. With Closest a later shape's hit replaces the
  // kept one only when strictly nearer.
  TTriangle* LeafSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1, const TVector3& Pos2,
                         int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                         const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                     const TVector3& RayDirection, int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle,
                     bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) override;

  // The walkers' answers with the triangle's world part refreshed (TriangleUpdateWorld); the
  // Is... forms are the base class's (no refresh).
  TTriangle* SphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                             const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* SphereCollision2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                               const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* PointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                              const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* BoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                          const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* SegmentCollision(TVector3& Intersection, float& Distance, const TVector3& Pos1, const TVector3& Pos2,
                              int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                              const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* RayCollision(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                          const TVector3& RayDirection, int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle,
                          bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) override;

private:
  TShapeList& Shapes() const;
  // LeafSegment (Ray false: Second is Pos2) and LeafRay (Ray true: Second is the direction).
  template <bool Ray>
  TTriangle* LeafPath(TVector3& Intersection, float& Distance, const TVector3& Start, const TVector3& Second,
                      int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                      const TTriangleIgnoreFunc& IgnoreFunc);
};

// The octree of a scene's shapes (items kept in inner nodes too). Item index I is
// ShapesList()[I]. The creator adds the shapes through Root()->AddItem(I), usually every
// index whose shape has a non-empty BoundingBox.
class TShapeOctree : public TBaseTrianglesOctree {
  OSTREL_CLASS(TShapeOctree, TBaseTrianglesOctree)
public:
  // ShapesList is not copied: it must stay unchanged (and alive, unless owned) for the
  // tree's life, so a list that may be refilled (a shapes tree's cached TraverseList) is
  // given as an owned copy. With AOwnsShapesList the tree frees the list (never the shapes).
  // The shapes are placed by their boxes when added: a shape whose scene-space box changes
  // needs a new tree. Limits pass through ClampOctreeLimits.
  TShapeOctree(const TOctreeLimits& Limits, const TBox3D& RootBox, TShapeList* AShapesList, bool AOwnsShapesList);
  ~TShapeOctree() override;

  TShapeList& ShapesList() const { return *FShapesList; }
  bool OwnsShapesList() const { return FOwnsShapesList; }

  // ShapesList().Count().
  int64_t ItemsCount() const override;
  // The sum, in list order, of the triangle counts of the shapes' triangle octrees (building
  // them on first use; a shape with its octree off counts 0).
  int64_t TrianglesCount() const override;
  // For each shape in list order, EnumerateTrianglesUpdateWorld of its triangle octree: every
  // triangle is given with its world part current.
  void EnumerateTriangles(const TEnumerateTriangleFunc& Callback) override;

  // "\r\n" then, without shapes, "\r\n\r\n  Empty octree - scene has no Shapes, i.e. no
  // visible nodes.\r\n"; otherwise "  %d items (=Shapes) defined for octree, %d items in
  // octree's leafs\r\n  - so each shape is present in tree about %f times.\r\n  (Not counting
  // shapes duplicated in internal nodes.)\r\n".
  std::string Statistics() const override;

private:
  TShapeList* FShapesList;
  bool FOwnsShapesList;
};

}  // namespace ostrel
