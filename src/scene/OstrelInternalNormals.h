// Normals of coordinate-based geometry that has none: smooth normals per coordinate, flat
// normals per face and crease-angle normals per face corner. Each routine returns a new list
// owned by the caller and uses nothing beyond its arguments.
//
// The routines take the geometry as plain arrays: the coordinates, the coordinate index (runs
// of coordinate numbers separated by negative entries) and, for smooth normals, the node's
// polygons. A face's normal is NormalOfIndexedPolygon of its coordinate numbers, the convex
// form when Convex is set (the node's convex flag), the robust one for concave polygons
// otherwise. All results are negated when FromCcw is false.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/OstrelClasses.h"
#include "base/OstrelStructList.h"
#include "base/OstrelVectorLists.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// One face of a coordinate index: its first entry, its number of entries and its normal.
struct TFace {
  int32_t FirstIndex;
  int32_t CornerCount;
  TVector3 Normal;
};
using TFaceList = TStructList<TFace>;

// Receives one polygon as Count positions (never negative): positions into the coordinate
// index of an indexed node, coordinate numbers of a node without one.
using TIndexedPolygonHandler = TMethod<void(const int32_t* Positions, int32_t Count)>;
// Passes every polygon of a geometry to the handler, in the geometry's order.
using TCoordPolygonsEnumerator = TMethod<void(const TIndexedPolygonHandler& PolygonHandler)>;

// One normal per coordinate: the normalised sum of the normals of the faces that use it (a
// face using a coordinate twice adds its normal twice; faces are not weighted by area); a
// coordinate of no face, or of faces of collinear corners, gets the zero vector. The polygons
// come from EnumeratePolygons; with a non-empty CoordIndex their positions are mapped through
// it (a position outside it, or a coordinate number outside Coord, adds nothing).
std::unique_ptr<TVector3List> ComputeSmoothNormals(std::span<const TVector3> Coord,
                                                   std::span<const int32_t> CoordIndex,
                                                   const TCoordPolygonsEnumerator& EnumeratePolygons,
                                                   bool FromCcw, bool Convex);
// The same for a face set whose polygons are the runs of CoordIndex (IndexedFaceSet).
std::unique_ptr<TVector3List> ComputeSmoothNormals(std::span<const int32_t> CoordIndex,
                                                   std::span<const TVector3> Coord, bool FromCcw,
                                                   bool Convex);

// One normal per face of CoordIndex: a face runs from the current entry to the next negative
// one (or the end) and the separator is skipped, so "0 1 2 -1 -1 3 4 5" has 3 faces, the
// second empty. An incorrect face (fewer than 3 corners, collinear) gets (0, 0, 0).
std::unique_ptr<TVector3List> ComputeFlatNormals(std::span<const int32_t> CoordIndex,
                                                 std::span<const TVector3> Coord, bool FromCcw,
                                                 bool Convex);

// One normal per entry of CoordIndex (the slots of the separators stay zero): at each corner
// the normalised sum of its face's normal and the normals of the other faces at that
// coordinate whose angle to it is below CreaseAngle (strictly: the cosine of the angle must
// exceed cos(CreaseAngle)). An incorrect face's normal is (0, 0, 1). A corner whose
// coordinate number is outside Coord gets the zero vector.
std::unique_ptr<TVector3List> ComputeCreaseNormals(std::span<const int32_t> CoordIndex,
                                                   std::span<const TVector3> Coord,
                                                   float CreaseAngle, bool FromCcw, bool Convex);

}  // namespace ostrel
