// Triangle geometry: the triangle records, normals and planes, areas and barycentric
// coordinates, point-in-triangle tests with their tolerances, ray, segment and sphere
// collisions, the per-triangle record of the octrees with its cache of the last ray or
// segment test, the normal of an indexed polygon and the direction of a texture axis
// across a triangle.
//
// Normals follow the counter-clockwise rule: the normal of (p0, p1, p2) is
// (p1 - p0) x (p2 - p0). Degenerate triangles give zero normals, never an error.
#pragma once

#include <cstdint>

#include "base/OstrelClasses.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// The unnormalised normal (p2 - p1) x (p0 - p1).
constexpr TVector3 TriangleDirection(const TVector3& P0, const TVector3& P1, const TVector3& P2) {
  return TVector3::CrossProduct(P2 - P1, P0 - P1);
}
// The unit normal; the zero vector for a degenerate triangle.
inline TVector3 TriangleNormal(const TVector3& P0, const TVector3& P1, const TVector3& P2) {
  return TriangleDirection(P0, P1, P2).Normalize();
}
// The plane (normal, -dot(normal, P0)) with the unnormalised normal.
constexpr TVector4 TrianglePlane(const TVector3& P0, const TVector3& P1, const TVector3& P2) {
  const TVector3 n = TriangleDirection(P0, P1, P2);
  return TVector4(n, -TVector3::DotProduct(n, P0));
}

// Three points, vertex 0, 1, 2 (36 bytes).
struct TTriangle3 {
  TVector3 Data[3];

  constexpr TTriangle3() = default;
  constexpr TTriangle3(const TVector3& P0, const TVector3& P1, const TVector3& P2) : Data{P0, P1, P2} {}

  // Vertex 0..2; raises ERangeError "Range check error" for another index.
  const TVector3& Vertex(int Index) const {
    if (Index < 0 || Index > 2) RaiseRangeError();
    return Data[Index];
  }
  void SetVertex(int Index, const TVector3& Value) {
    if (Index < 0 || Index > 2) RaiseRangeError();
    Data[Index] = Value;
  }

  constexpr TVector3 Direction() const { return TriangleDirection(Data[0], Data[1], Data[2]); }
  TVector3 Normal() const { return Direction().Normalize(); }
  // Non-zero area: the squared length of Direction is > 0.
  constexpr bool IsValid() const { return Direction().LengthSqr() > 0; }
  constexpr TVector4 Plane() const { return TrianglePlane(Data[0], Data[1], Data[2]); }
  // The plane with the unit normal.
  TVector4 NormalizedPlane() const {
    const TVector3 n = Normal();
    return TVector4(n, -TVector3::DotProduct(n, Data[0]));
  }
  // Half the length of (p1 - p0) x (p2 - p0).
  float Area() const { return TVector3::CrossProduct(Data[1] - Data[0], Data[2] - Data[0]).Length() / 2; }
  // Every vertex through M.MultPoint (raises ETransformedResultInvalid as it does).
  TTriangle3 Transform(const TMatrix4& M) const {
    return TTriangle3(M.MultPoint(Data[0]), M.MultPoint(Data[1]), M.MultPoint(Data[2]));
  }
  // The weights of vertices 0, 1, 2 for a point in the triangle's plane, computed on the
  // two axes along which the triangle is largest. Not finite for a degenerate triangle.
  TVector3 Barycentric(const TVector3& Point) const;
};

constexpr TTriangle3 Triangle3(const TVector3& P0, const TVector3& P1, const TVector3& P2) {
  return TTriangle3(P0, P1, P2);
}

// Three TVector4 (per-vertex texture coordinates; 48 bytes).
struct TTriangle4 {
  TVector4 Data[3];
};

// A 2D triangle.
struct TTriangle2 {
  TVector2 Data[3];
};

// The face a triangle came from in its source geometry: its first and end index positions.
struct TFaceIndex {
  int32_t IndexBegin = -1;
  int32_t IndexEnd = -1;
};
inline constexpr TFaceIndex UnknownFaceIndex{-1, -1};

// Whether Point, already in the triangle's plane, lies inside the triangle (with the
// tolerance 1E-4 on the edges, so points on an edge and vertices are inside). TriNormal is
// the plane normal (any length). A degenerate triangle contains nothing.
inline bool PointOnPlaneWithinTriangle(const TVector3& Point, const TTriangle3& Tri, const TVector3& TriNormal);
// The same in 2D; the TTriangle3 form ignores Z.
bool PointWithinTriangle2D(const TVector2& Point, const TTriangle2& Tri);
bool PointWithinTriangle2D(const TVector2& Point, const TTriangle3& Tri);

// The segment Origin + t * Vector, 0 <= t <= 1 (or the ray, t >= 0) against the triangle
// with its plane TriPlane. On a hit writes the point and t and returns true; otherwise
// writes nothing.
inline bool TryTriangleSegmentCollision(TVector3& Intersection, float& T, const TTriangle3& Tri,
                                        const TVector4& TriPlane, const TVector3& Origin, const TVector3& Vector);
inline bool TryTriangleRayCollision(TVector3& Intersection, float& T, const TTriangle3& Tri,
                                    const TVector4& TriPlane, const TVector3& RayOrigin,
                                    const TVector3& RayDirection);

// Whether the sphere reaches the triangle (a vertex, the inside, or an edge within Radius).
bool TriangleSphereCollision(const TTriangle3& Tri, const TVector4& TriPlane,
                             const TVector3& SphereCenter, float SphereRadius);
// The same in 2D; the TTriangle3 form ignores Z.
bool TriangleSphereCollision2D(const TTriangle2& Tri, const TVector2& SphereCenter, float SphereRadius);
bool TriangleSphereCollision2D(const TTriangle3& Tri, const TVector2& SphereCenter, float SphereRadius);

// The normal of a convex polygon given by vertex indexes: the normalised sum of the unit
// normals of its fan triangles. Indexes outside 0 .. VerticesCount - 1 are skipped, as are
// degenerate fan triangles; fewer than three valid indexes or a zero sum give
// ResultForIncorrectPoly. Vertices are read VerticesStride bytes apart (the form without
// stride: packed TVector3).
TVector3 PolygonNormalFromIndexes(const int32_t* Indexes, int64_t IndexesCount, const void* Vertices,
                                  int64_t VerticesCount, int64_t VerticesStride,
                                  const TVector3& ResultForIncorrectPoly);
TVector3 PolygonNormalFromIndexes(const int32_t* Indexes, int64_t IndexesCount, const TVector3* Vertices,
                                  int64_t VerticesCount, const TVector3& ResultForIncorrectPoly);

// Triangle, area and unit-normal plane in one space.
struct TTriangleGeometry {
  TTriangle3 Triangle;
  float Area = 0;
  TVector4 Plane;
};

static_assert(sizeof(TTriangle3) == 36 && sizeof(TTriangle4) == 48 && sizeof(TTriangleGeometry) == 56);

// The triangle record of the octrees and shapes. Local is in the shape's coordinates (ray
// and segment tests use it); World is in world coordinates (interpolation uses it), a copy
// of Local until the owner recomputes it. The mailbox remembers the last tested ray or
// segment by its tag, so one ray against a triangle shared by several octree leaves is
// computed once.
struct TTriangle {
  TTriangleGeometry Local;
  TTriangleGeometry World;
  // The object the triangle belongs to; not owned.
  TObject* Shape = nullptr;
  // Tag of the last ray or segment tested (-1: none), its result, point and distance.
  int64_t MailboxTag = -1;
  bool MailboxHit = false;
  TVector3 MailboxIntersection;
  float MailboxDistance = 0;
  // Per-vertex normals and texture coordinates.
  TTriangle3 Normal;
  TTriangle4 TexCoord;
  TFaceIndex Face;

  // Local from ATriangle (normalised plane, area), World a copy of Local, MailboxTag -1.
  void Init(TObject* AShape, const TTriangle3& ATriangle, const TTriangle3& ANormal,
            const TTriangle4& ATexCoord, const TFaceIndex& AFace);

  // The segment Pos1 + t * Vector (0 <= t <= 1) or the ray against Local. When Tag equals
  // MailboxTag the remembered answer is returned (with its point and distance on a hit)
  // without computing; otherwise the test runs and is remembered under Tag.
  bool TrySegmentCollision(TVector3& Intersection, float& IntersectionDistance, const TVector3& Pos1,
                           const TVector3& Vector, int64_t Tag);
  bool TryRayCollision(TVector3& Intersection, float& IntersectionDistance, const TVector3& RayOrigin,
                       const TVector3& RayDirection, int64_t Tag);

  // The texture coordinate at a world point, by its barycentric weights in World.Triangle.
  TVector4 TexCoordAt(const TVector3& Point) const;
  TVector2 TexCoord2DAt(const TVector3& Point) const { return TexCoordAt(Point).XYZ().XY(); }
  // The interpolated unit normal at a world point (unnormalised only when zero).
  TVector3 NormalAt(const TVector3& Point) const;
};

// The 3D direction in which a texture coordinate grows across a triangle. ConstantY true:
// the direction along which Y stays constant and X grows; false: X constant and Y grows.
// TexCoords and Positions (the triangle's 2D texture coordinates and 3D vertices) may be
// reordered. Returns false when the coordinates on the constant axis all agree within
// 1E-4 (no such direction).
bool TriangleTexCoordDirection(bool ConstantY, TVector2 (&TexCoords)[3], TVector3 (&Positions)[3],
                               TVector3& Direction);

// The tangent (ComputeTangent true: the direction in which the texture's s grows) or the
// bitangent (false: t grows) of a triangle, from its positions and 2D texture coordinates, as
// a unit vector. Returns false when the texture coordinates are degenerate or the positions
// give no finite direction.
bool TriangleTangent(bool ComputeTangent, TVector3& Tangent, const TVector3 (&Positions)[3],
                     const TVector2 (&TexCoords)[3]);

// ---------------------------------------------------------------------------------------------
// Inline definitions of the hot tests

namespace detail {
// The bounds of the point-in-triangle tests: the lower ones compared in double precision,
// the upper ones as a Single.
constexpr double TriangleLowerBound = -1e-4;
constexpr float TriangleUpperBound = 1.0001f;
template <class F>
constexpr bool WithinTriangleBounds(F s, F t) {
  return double(s) >= TriangleLowerBound && s <= F(TriangleUpperBound) && double(t) >= TriangleLowerBound &&
         s + t <= F(TriangleUpperBound);
}
}  // namespace detail

inline bool PointOnPlaneWithinTriangle(const TVector3& Point, const TTriangle3& Tri, const TVector3& TriNormal) {
  const TVector3 v = Tri.Data[1] - Tri.Data[0];
  const TVector3 w = Tri.Data[2] - Tri.Data[0];
  const TVector3 d = Point - Tri.Data[0];
  const TVector3 wn = TVector3::CrossProduct(w, TriNormal);
  const TVector3 vn = TVector3::CrossProduct(v, TriNormal);
  // A degenerate triangle divides by zero: the NaN or infinite quotients fail the bounds.
  // (Both quotients are formed before testing: an early exit on s costs more in branch
  // mispredictions than it saves.)
  const float s = TVector3::DotProduct(d, wn) / TVector3::DotProduct(v, wn);
  const float t = TVector3::DotProduct(d, vn) / TVector3::DotProduct(w, vn);
  return detail::WithinTriangleBounds(s, t);
}

inline bool TryTriangleSegmentCollision(TVector3& Intersection, float& T, const TTriangle3& Tri,
                                        const TVector4& TriPlane, const TVector3& Origin, const TVector3& Vector) {
  TVector3 p;
  float t;
  if (!TryPlaneSegmentDirIntersection(p, t, TriPlane, Origin, Vector) ||
      !PointOnPlaneWithinTriangle(p, Tri, TriPlane.XYZ()))
    return false;
  Intersection = p;
  T = t;
  return true;
}

inline bool TryTriangleRayCollision(TVector3& Intersection, float& T, const TTriangle3& Tri,
                                    const TVector4& TriPlane, const TVector3& RayOrigin,
                                    const TVector3& RayDirection) {
  TVector3 p;
  float t;
  if (!TryPlaneRayIntersection(p, t, TriPlane, RayOrigin, RayDirection) ||
      !PointOnPlaneWithinTriangle(p, Tri, TriPlane.XYZ()))
    return false;
  Intersection = p;
  T = t;
  return true;
}

}  // namespace ostrel
