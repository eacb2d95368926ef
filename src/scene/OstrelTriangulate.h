// Polygon triangulation: ear cutting of one planar (or nearly planar) 3D polygon given as a
// list of vertex indexes, and the normal of a possibly concave polygon. Pure computation on
// the caller's thread; nothing is kept between calls but the diagnostic switch.
//
// Normals follow the counter-clockwise rule of TriangleDirection: a polygon whose vertices
// run counter-clockwise seen from +Z has the normal +Z.
#pragma once

#include <cstdint>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// When true the triangulation logs its steps under the category "Triangulation". False at
// start; nothing in the engine sets it.
extern bool TriangulationDiagnostics;

// Receives one triangle: three entry numbers of the polygon, each plus AddToIndices.
using TTriangulatorProc = TMethod<void(int32_t I0, int32_t I1, int32_t I2)>;
// The vertex of a vertex index: TGetVertexFromIndexFunc of the boxes module.

// Cuts the polygon of Count entries into at most Count - 2 triangles, passed to OnTriangle in
// cutting order. Entry i is vertex FaceIndices[i], or vertex i when FaceIndices is null; an
// index outside 0 .. VerticesCount - 1 reads as the zero vector. A polygon whose vertices
// are all equal, or all collinear, gives no triangle and one log line under "Triangulator";
// a polygon without a valid ear (self-intersecting or wrongly oriented) loses one entry per
// failed search without a triangle, with one warning per polygon. Never raises by itself
// (OnTriangle may).
void TriangulateFace(const int32_t* FaceIndices, int32_t Count, const TVector3* Vertices,
                     int64_t VerticesCount, const TTriangulatorProc& OnTriangle,
                     int32_t AddToIndices);
// The same with every vertex taken from GetVertex (called once per entry).
void TriangulateFace(const int32_t* FaceIndices, int32_t Count,
                     const TGetVertexFromIndexFunc& GetVertex, const TTriangulatorProc& OnTriangle,
                     int32_t AddToIndices);

// The unit normal of the polygon of Count vertex numbers Indices into Vertices. Convex: the
// convex-polygon normal (PolygonNormalFromIndexes, which skips indexes outside the vertices).
// Otherwise the normal at the corner farthest from the polygon's centre, made with the
// nearest earlier vertex not equal to it and the first later vertex that forms a non-zero
// normal with both; an index outside 0 .. VerticesCount - 1 reads as the zero vector. A
// polygon of fewer than 3 vertices, or one without such a corner, gives
// ResultForIncorrectPolygon.
void NormalOfIndexedPolygon(TVector3& Normal, const int32_t* Indices, int32_t Count,
                            const TVector3* Vertices, int64_t VerticesCount,
                            const TVector3& ResultForIncorrectPolygon, bool Convex);

}  // namespace ostrel
