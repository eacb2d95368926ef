// What the stencil shadow volumes need of one shape: its shadow-casting triangles and, from
// them, the manifold edges (shared by two triangles of opposite winding) and the border edges
// (used by one triangle only). Built lazily on the main thread, kept until the shape drops
// them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/OstrelStructList.h"
#include "base/OstrelTriangles.h"
// The node classes first: the shape surface holds geometry nodes by owner.
#include "x3d/nodes/X3DNodeClasses.h"
#include "scene/OstrelShapeGeometry.h"

namespace ostrel {

// When true, building the lists logs their sizes under the category "Shadow volumes". False
// at start; nothing in the engine sets it.
extern bool ShadowVolumeDiagnostics;

// An edge shared by two triangles that run along it in opposite directions.
struct TManifoldEdge {
  // Which edge of the first triangle: 0 = corner 0 -> 1, 1 = corner 1 -> 2, 2 = corner 2 -> 0.
  int32_t VertexIndex;
  // The triangle that first contributed the edge, and the one that closed it.
  std::array<int32_t, 2> Triangles;
  // The endpoints, in the direction of the first triangle.
  TVector3 V0, V1;
};

// An edge used by one triangle only.
struct TBorderEdge {
  // Which edge of the triangle, as TManifoldEdge's.
  int32_t VertexIndex;
  int32_t TriangleIndex;
};

class TTriangle3List : public TStructList<TTriangle3> {
  OSTREL_CLASS(TTriangle3List, TStructList<TTriangle3>)
};
class TManifoldEdgeList : public TStructList<TManifoldEdge> {
  OSTREL_CLASS(TManifoldEdgeList, TStructList<TManifoldEdge>)
};
class TBorderEdgeList : public TStructList<TBorderEdge> {
  OSTREL_CLASS(TBorderEdgeList, TStructList<TBorderEdge>)
};

// The manifold and border edges of `triangles` (triangle numbers index it), appended to the
// two lists. Each triangle (A, B, C) adds its edges (A, B), (B, C), (C, A) in order; an edge
// closes the first open edge (the earliest in the list of open edges) that runs the other
// way between exactly equal endpoints (-0 equals +0, NaN equals nothing), and that open edge
// becomes manifold; when an open edge closes, the last open edge takes its place. The edges
// left open become border edges in the order of that list. An edge of three or more
// triangles, or of two with the same winding, is closed for the first opposite pair only;
// the rest stay open. Time linear in the number of triangles.
void CalculateShadowVolumeEdges(std::span<const TTriangle3> triangles, TManifoldEdgeList& manifoldEdges,
                                TBorderEdgeList& borderEdges);

// The shadow-volume data of one shape: created by the shape with itself, rebuilt on first
// use after the shape drops it.
class TShapeShadowVolumes : public TObject {
  OSTREL_CLASS(TShapeShadowVolumes, TObject)
public:
  // `shape` owns the object and must outlive it.
  explicit TShapeShadowVolumes(TShapeGeometry* shape);
  ~TShapeShadowVolumes() override;
  TShapeShadowVolumes(const TShapeShadowVolumes&) = delete;
  TShapeShadowVolumes& operator=(const TShapeShadowVolumes&) = delete;

  // The shape's triangles of non-zero area, in its local coordinates and triangulation order,
  // without over-triangulation; empty when its Shape node's Appearance has shadowCaster FALSE.
  // Built when not valid. Owned here; valid until DropCasterTriangles.
  TTriangle3List& CasterTriangles();
  // Forgets the triangles (the shape calls it when its geometry, coordinates or
  // transformation-dependent data change).
  void DropCasterTriangles();
  // The edges of CasterTriangles (CalculateShadowVolumeEdges), both lists built when not
  // valid. Owned here; valid until DropEdges.
  TManifoldEdgeList& ManifoldEdges();
  TBorderEdgeList& BorderEdges();
  // Forgets both edge lists.
  void DropEdges();
  // Builds the triangles and the edges now.
  void PrepareData();
  // Forgets everything.
  void FreeData();

  TShapeGeometry* Shape() const { return FShape; }

private:
  void CalculateEdges();

  enum : uint8_t { CasterTrianglesValid = 1, EdgesValid = 2 };
  uint8_t FValid = 0;
  std::unique_ptr<TTriangle3List> FCasterTriangles;
  std::unique_ptr<TManifoldEdgeList> FManifoldEdges;
  std::unique_ptr<TBorderEdgeList> FBorderEdges;
  TShapeGeometry* FShape;
};

}  // namespace ostrel
