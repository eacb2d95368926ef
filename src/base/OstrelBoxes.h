// Axis-aligned bounding boxes (TBox3D) with their collision tests against points, rays,
// segments, planes, spheres, triangles and other boxes, the transformation by a matrix and
// the bounding-box calculators; and the viewing frustum (TFrustum) with its conservative
// visibility tests against spheres and boxes.
//
// A box is two corners, minimum then maximum. It is empty exactly when Min.X > Max.X (Y and
// Z are not looked at); the canonical empty box is (0, 0, 0)-(-1, -1, -1) and every
// operation that makes an empty box writes exactly that. A box with Min = Max is a point,
// not empty. Tests answer false for the empty box; the measures that need a non-empty box
// raise EBox3DEmpty. A NaN coordinate never counts as contained.
#pragma once

#include <array>
#include <cstdint>

#include "base/OstrelRectangles.h"
#include "base/OstrelTriangles.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// An operation needs a non-empty box.
OSTREL_DECLARE_EXCEPTION(EBox3DEmpty, Exception);

// Where a box lies relative to a plane.
enum class TBoxPlaneSide { bpsCrossing = 0, bpsPositive = 1, bpsNegative = 2, bpsEmptyBox = 3 };

// The eight corners; index bit 2 selects X, bit 1 Y, bit 0 Z, a set bit meaning the maximum.
using TBoxCorners = std::array<TVector3, 8>;

struct TBox3D {
  // Data[0] the minimum corner, Data[1] the maximum corner.
  TVector3 Data[2];

  constexpr TBox3D() = default;
  constexpr TBox3D(const TVector3& AMin, const TVector3& AMax) : Data{AMin, AMax} {}

  // (0, 0, 0)-(-1, -1, -1).
  static constexpr TBox3D Empty() { return TBox3D(TVector3(0, 0, 0), TVector3(-1, -1, -1)); }

  constexpr const TVector3& Min() const { return Data[0]; }
  constexpr const TVector3& Max() const { return Data[1]; }
  constexpr TVector3& Min() { return Data[0]; }
  constexpr TVector3& Max() { return Data[1]; }

  constexpr bool IsEmpty() const { return Data[0].Data[0] > Data[1].Data[0]; }
  // Empty, or Min exactly equals Max on all three axes.
  constexpr bool IsEmptyOrZero() const {
    return IsEmpty() || (Data[0].Data[0] == Data[1].Data[0] && Data[0].Data[1] == Data[1].Data[1] &&
                         Data[0].Data[2] == Data[1].Data[2]);
  }
  // Raises EBox3DEmpty "Empty box 3d: no middle point, no sizes etc." when empty.
  void CheckNonEmpty() const {
    if (IsEmpty()) RaiseEmpty();
  }

  // Measures; these raise EBox3DEmpty for the empty box.
  TVector3 Center() const {
    CheckNonEmpty();
    return (Data[0] + Data[1]) / 2;
  }
  TVector3 Size() const {
    CheckNonEmpty();
    return Data[1] - Data[0];
  }
  // (sizeX + sizeY + sizeZ) / 3.
  float AverageSize() const;
  // EmptyBoxSize for the empty box; else the average size, except that an average of
  // exactly 0 gives EmptyBoxSize unless AllowZero.
  float AverageSize(bool AllowZero, float EmptyBoxSize) const;
  // Centre and size; for the empty box (0, 0, 0) and (-1, -1, -1), without raising.
  void CenterAndSize(TVector3& ACenter, TVector3& ASize) const;
  // The eight corners (see TBoxCorners); no emptiness test.
  TBoxCorners Corners() const;
  // Centre and squared radius (to the minimum corner). For the empty box RadiusSqr is 0
  // and ACenter is not written.
  void BoundingSphere(TVector3& ACenter, float& RadiusSqr) const;
  // Distance from Point to the box, 0 inside. Raises for the empty box.
  float PointDistance(const TVector3& Point) const;
  // Distance from Point to the farthest corner; EmptyBoxDistance for the empty box.
  float PointMaxDistance(const TVector3& Point, float EmptyBoxDistance) const;
  // Per axis the squared distances to the two bounds, the smaller summed into MinDistance
  // (0 when the box contains Point) and the larger into MaxDistance. Raises.
  void PointCornerDistancesSqr(const TVector3& Point, float& MinDistanceSqr, float& MaxDistanceSqr) const;
  // Signed distances along Dir from Point to the nearest and farthest corners' projections
  // (negative behind Point). Raises.
  void DistancesAlongDirection(const TVector3& Point, const TVector3& Dir, float& MinDistance,
                               float& MaxDistance) const;
  // Per axis the maximum when Dir's component is >= 0, else the minimum. Raises.
  TVector3 MaximumCorner(const TVector3& Dir) const;
  // Per axis the maximum when Dir's component is < 0, else the minimum. Raises.
  TVector3 MinimumCorner(const TVector3& Dir) const;

  // Changes in place: grows to hold Box2 (an empty argument changes nothing; an empty box
  // becomes a copy of it).
  void Include(const TBox3D& Box2) {
    if (Box2.IsEmpty()) return;
    if (IsEmpty()) {
      *this = Box2;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      if (Box2.Data[0].Data[i] < Data[0].Data[i]) Data[0].Data[i] = Box2.Data[0].Data[i];
      if (Box2.Data[1].Data[i] > Data[1].Data[i]) Data[1].Data[i] = Box2.Data[1].Data[i];
    }
  }
  // Grows to hold Point (an empty box becomes the point).
  void IncludePoint(const TVector3& Point) {
    if (IsEmpty()) {
      Data[0] = Point;
      Data[1] = Point;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      if (Point.Data[i] < Data[0].Data[i]) Data[0].Data[i] = Point.Data[i];
      if (Point.Data[i] > Data[1].Data[i]) Data[1].Data[i] = Point.Data[i];
    }
  }
  // Both corners plus (minus) Translation; the empty box stays empty.
  TBox3D Translate(const TVector3& Translation) const {
    return IsEmpty() ? Empty() : TBox3D(Data[0] + Translation, Data[1] + Translation);
  }
  TBox3D AntiTranslate(const TVector3& Translation) const {
    return IsEmpty() ? Empty() : TBox3D(Data[0] - Translation, Data[1] - Translation);
  }
  // Min lowered and Max raised by Delta on all axes, in place; no emptiness test.
  void Expand(float Delta) {
    for (int i = 0; i < 3; ++i) {
      Data[0].Data[i] -= Delta;
      Data[1].Data[i] += Delta;
    }
  }
  // The same as a new box.
  TBox3D Grow(float Delta) const {
    TBox3D r = *this;
    r.Expand(Delta);
    return r;
  }
  // The bounding box of this box transformed by M; the empty box stays empty. An affine M
  // (bottom row exactly 0 0 0 1) takes the fast path; any other transforms the eight
  // corners with MultPoint (raising ETransformedResultInvalid as it does).
  TBox3D Transform(const TMatrix4& M) const;
  // The 2D bounding rectangle of the corners projected from Origin onto AxisX and AxisY
  // (dot products); no emptiness test.
  TFloatRectangle OrthoProject(const TVector3& Origin, const TVector3& AxisX, const TVector3& AxisY) const;

  // Tests; all false for the empty box.
  // Min <= Point <= Max on all three axes (inclusive).
  constexpr bool Contains(const TVector3& Point) const {
    // An empty box fails the X test, whatever its Y and Z.
    return Data[0].Data[0] <= Point.Data[0] && Point.Data[0] <= Data[1].Data[0] &&
           Data[0].Data[1] <= Point.Data[1] && Point.Data[1] <= Data[1].Data[1] &&
           Data[0].Data[2] <= Point.Data[2] && Point.Data[2] <= Data[1].Data[2];
  }
  // The same on X and Y only.
  constexpr bool Contains2D(const TVector2& Point) const {
    return Data[0].Data[0] <= Point.Data[0] && Point.Data[0] <= Data[1].Data[0] &&
           Data[0].Data[1] <= Point.Data[1] && Point.Data[1] <= Data[1].Data[1];
  }
  // Both non-empty and overlapping on every axis; touching bounds overlap.
  constexpr bool Collision(const TBox3D& Box2) const {
    return !IsEmpty() && !Box2.IsEmpty() &&
           Data[1].Data[0] >= Box2.Data[0].Data[0] && Box2.Data[1].Data[0] >= Data[0].Data[0] &&
           Data[1].Data[1] >= Box2.Data[0].Data[1] && Box2.Data[1].Data[1] >= Data[0].Data[1] &&
           Data[1].Data[2] >= Box2.Data[0].Data[2] && Box2.Data[1].Data[2] >= Data[0].Data[2];
  }
  // The squared distance from Center to the box is <= Radius^2.
  bool SphereCollision(const TVector3& SphereCenter, float SphereRadius) const {
    if (IsEmpty()) return false;
    float d = 0;
    for (int i = 0; i < 3; ++i) d += AxisGapSqr(i, SphereCenter.Data[i]);
    return d <= SphereRadius * SphereRadius;
  }
  bool SphereCollision2D(const TVector2& SphereCenter, float SphereRadius) const {
    if (IsEmpty()) return false;
    const float d = AxisGapSqr(0, SphereCenter.Data[0]) + AxisGapSqr(1, SphereCenter.Data[1]);
    return d <= SphereRadius * SphereRadius;
  }
  // The box lies wholly on the negative side of Plane: dot(normal, p) + d < 0 for the
  // corner p that maximises it.
  constexpr bool PlaneCollisionOutside(const TVector4& Plane) const {
    return !IsEmpty() && OutsidePlane(Plane);
  }
  // PlaneCollisionOutside for a box known to be non-empty.
  constexpr bool OutsidePlane(const TVector4& Plane) const {
    const float* p = Plane.Data;
    return p[0] * (p[0] >= 0 ? Data[1].Data[0] : Data[0].Data[0]) +
               p[1] * (p[1] >= 0 ? Data[1].Data[1] : Data[0].Data[1]) +
               p[2] * (p[2] >= 0 ? Data[1].Data[2] : Data[0].Data[2]) + p[3] <
           0;
  }
  // Where the box lies relative to Plane (bpsEmptyBox for the empty box).
  constexpr TBoxPlaneSide PlaneCollision(const TVector4& Plane) const {
    if (IsEmpty()) return TBoxPlaneSide::bpsEmptyBox;
    float nearSum = Plane.Data[3], farSum = Plane.Data[3];
    for (int i = 0; i < 3; ++i) {
      const bool positive = Plane.Data[i] >= 0;
      nearSum += Plane.Data[i] * (positive ? Data[0].Data[i] : Data[1].Data[i]);
      farSum += Plane.Data[i] * (positive ? Data[1].Data[i] : Data[0].Data[i]);
    }
    if (nearSum > 0) return TBoxPlaneSide::bpsPositive;
    if (farSum < 0) return TBoxPlaneSide::bpsNegative;
    return TBoxPlaneSide::bpsCrossing;
  }
  // Whether the segment Segment1..Segment2 crosses a face of the box (a segment wholly
  // inside without reaching a face does not).
  bool SegmentCollision(const TVector3& Segment1, const TVector3& Segment2) const;
  // Whether the box and the triangle overlap (separating axes, tolerance 1E-5).
  bool IsTriangleCollision(const TTriangle3& Triangle) const;

  // The closest point where the ray hits a face, with its ray parameter; an origin inside
  // gives the exit point. Equal distances keep the face found first (axes X, Y, Z; minimum
  // face before maximum face). Nothing is written on a miss.
  bool TryRayClosestIntersection(TVector3& Intersection, float& IntersectionDistance,
                                 const TVector3& RayOrigin, const TVector3& RayDirection) const;
  bool TryRayClosestIntersection(TVector3& Intersection, const TVector3& RayOrigin,
                                 const TVector3& RayDirection) const {
    float distance;
    return TryRayClosestIntersection(Intersection, distance, RayOrigin, RayDirection);
  }
  // As TryRayClosestIntersection, but an origin inside the box is itself the answer
  // (distance 0).
  bool TryRayEntrance(TVector3& Entrance, float& EntranceDistance, const TVector3& RayOrigin,
                      const TVector3& RayDirection) const {
    if (Contains(RayOrigin)) {
      Entrance = RayOrigin;
      EntranceDistance = 0;
      return true;
    }
    return TryRayClosestIntersection(Entrance, EntranceDistance, RayOrigin, RayDirection);
  }
  bool TryRayEntrance(TVector3& Entrance, const TVector3& RayOrigin, const TVector3& RayDirection) const {
    float distance;
    return TryRayEntrance(Entrance, distance, RayOrigin, RayDirection);
  }

private:
  [[noreturn]] static void RaiseEmpty();
  // The squared gap from v to the bounds of axis i (0 inside).
  constexpr float AxisGapSqr(int i, float v) const {
    if (v < Data[0].Data[i]) return (Data[0].Data[i] - v) * (Data[0].Data[i] - v);
    if (v > Data[1].Data[i]) return (v - Data[1].Data[i]) * (v - Data[1].Data[i]);
    return 0;
  }
};

static_assert(sizeof(TBox3D) == 24);

// The corners copied unchanged (no ordering, no test).
constexpr TBox3D Box3D(const TVector3& Min, const TVector3& Max) { return TBox3D(Min, Max); }
// Center -+ Size / 2 when every Size component is >= 0 (a NaN counts as >= 0); otherwise
// the empty box.
TBox3D Box3DAroundPoint(const TVector3& Center, const TVector3& Size);
// The same with one edge length for all axes.
TBox3D Box3DAroundPointUniform(const TVector3& Center, float Size);

// The box of a triangle's three vertices.
TBox3D TriangleBoundingBox(const TTriangle3& T);

// The vertex-by-index callback of CalculateBoundingBoxFromCallback.
using TGetVertexFromIndexFunc = TMethod<TVector3(int64_t Index)>;

// The box of the points of a list (each through M.MultPoint in the second form); the
// empty box for no points.
TBox3D CalculateBoundingBox(const TStructList<TVector3>& Points);
TBox3D CalculateBoundingBox(const TStructList<TVector3>& Points, const TMatrix4& M);
// The box of Count points read from raw memory VerticesStride bytes apart (0: packed
// TVector3), optionally through M.MultPoint.
TBox3D CalculateBoundingBox(const void* Vertices, int64_t Count, int64_t VerticesStride);
TBox3D CalculateBoundingBox(const void* Vertices, int64_t Count, int64_t VerticesStride, const TMatrix4& M);
// Vertex 0 starts the box and 1 .. Count - 1 are included in order; Count 0 gives the empty box.
TBox3D CalculateBoundingBoxFromCallback(const TGetVertexFromIndexFunc& GetVertexFromIndex, int64_t VertsCount);

// Reads vertices from raw memory for the calculators above; lives only within one call.
class TBBox_Calculator {
public:
  TBBox_Calculator(const void* Vertices, int64_t VerticesStride, const TMatrix4* M = nullptr);
  TVector3 GetVertex(int64_t Index);
  TVector3 GetVertexTransform(int64_t Index);

private:
  const unsigned char* FVertices;
  int64_t FStride;
  const TMatrix4* FMatrix;
};

// Sorting comparisons that draw farther boxes first and empty boxes last: negative when
// Box1 goes first. 3D: by the squared distance of the centres from Position (farther
// first); 2D: by the minimum Z (smaller first).
int CompareBoxesBackToFront3D(const TBox3D& Box1, const TBox3D& Box2, const TVector3& Position);
int CompareBoxesBackToFront2D(const TBox3D& Box1, const TBox3D& Box2);

// ---------------------------------------------------------------------------------------------
// Frustum

// The box containment test's answer.
enum class TFrustumContainment { fcOutside = 0, fcPartial = 1, fcInside = 2 };

// Homogeneous points: 0 .. 3 on the near plane (left-top, right-top, right-bottom,
// left-bottom), 4 .. 7 the same on the far plane (directions with w = 0 when it is at
// infinity).
using TFrustumPoints = std::array<TVector4, 8>;

// The viewing frustum as six planes (0 left, 1 right, 2 bottom, 3 top, 4 near, 5 far), each
// holding the points with a x + b y + c z + d >= 0 on its inner side and, after Init, a unit
// normal. FarInfinite: the projection has no far plane; its normal is then zero, it is skipped
// by every test and only five planes are used.
struct TFrustum {
  TVector4 Planes[6];
  bool FarInfinite = false;

  // Planes 0 .. 4, or 0 .. 5 when the far plane exists.
  constexpr int UsedPlanes() const { return FarInfinite ? 5 : 6; }

  // From the combined matrix (projection x model-view).
  void Init(const TMatrix4& Matrix);
  void Init(const TMatrix4& ProjectionMatrix, const TMatrix4& ModelviewMatrix) {
    Init(ProjectionMatrix * ModelviewMatrix);
  }
  // Divides every used plane by the length of its normal.
  void NormalizePlanes();
  // The eight corner points. Raises the exception of IntersectThreePlanes when planes are
  // parallel (a degenerate matrix).
  void CalculatePoints(TFrustumPoints& FrustumPoints) const;
  // Moves every plane by V, then normalises.
  void Move(const TVector3& V);
  // The frustum in the space that M maps into this frustum's space (a point p lies in the
  // result exactly when M p lies in this one); the planes are not normalised again.
  TFrustum ToLocalSpace(const TMatrix4& M) const;
};

// False only when the sphere lies wholly outside one used plane (conservative: a sphere
// near an edge outside may pass). SphereRadiusSqr is the squared radius.
inline bool FrustumSphereCollisionPossible(const TFrustum& Frustum, const TVector3& SphereCenter,
                                           float SphereRadiusSqr) {
  const int n = Frustum.UsedPlanes();
  for (int i = 0; i < n; ++i) {
    const TVector4& p = Frustum.Planes[i];
    const float s = p.Data[0] * SphereCenter.Data[0] + p.Data[1] * SphereCenter.Data[1] +
                    p.Data[2] * SphereCenter.Data[2] + p.Data[3];
    if (s < 0 && s * s > SphereRadiusSqr) return false;
  }
  return true;
}

// False for the empty box and when the box lies wholly outside one used plane.
inline bool FrustumBox3DCollisionPossible(const TFrustum& Frustum, const TBox3D& Box) {
  // The plane tests are pure arithmetic, so the emptiness test may come last (an empty
  // box gives false either way).
  for (int i = 0; i < 5; ++i)
    if (Box.OutsidePlane(Frustum.Planes[i])) return false;
  return (Frustum.FarInfinite || !Box.OutsidePlane(Frustum.Planes[5])) && !Box.IsEmpty();
}

// fcOutside for the empty box or a box wholly outside one used plane; fcInside when it is
// wholly inside every plane (an absent far plane counts as passed); else fcPartial.
inline TFrustumContainment FrustumBox3DContainment(const TFrustum& Frustum, const TBox3D& Box) {
  if (Box.IsEmpty()) return TFrustumContainment::fcOutside;
  int inside = Frustum.FarInfinite ? 1 : 0;
  const int n = Frustum.UsedPlanes();
  for (int i = 0; i < n; ++i) {
    switch (Box.PlaneCollision(Frustum.Planes[i])) {
      case TBoxPlaneSide::bpsPositive: ++inside; break;
      case TBoxPlaneSide::bpsNegative: return TFrustumContainment::fcOutside;
      default: break;
    }
  }
  return inside == 6 ? TFrustumContainment::fcInside : TFrustumContainment::fcPartial;
}

}  // namespace ostrel
