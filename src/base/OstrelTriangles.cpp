/*
 * Answers geometric questions about triangles: barycentric weights, overlap with points and
 * spheres, polygon normals, ray and segment hits, and the 3D direction in which a texture
 * coordinate grows. TTriangle tests collisions against its Local geometry but interpolates texture
 * coordinates and normals through World, so callers must pass points in the matching space. Its
 * segment and ray queries share one mailbox that holds the latest result. TriangleTangent wraps
 * TriangleTexCoordDirection, which reorders the arrays it is given.
 */
#include "base/OstrelTriangles.h"

#include <cstring>
#include <utility>

namespace ostrel {

// Solves for the weights in a 2D projection, so the coordinate of Point along the dropped axis has
// no effect. Component i of the result is the weight of vertex i.
TVector3 TTriangle3::Barycentric(const TVector3& Point) const {
  // Drop the axis along which the triangle is smallest (ties keep the lower axis).
  float extent[3];
  for (int a = 0; a < 3; ++a) {
    float lo = Data[0].Data[a], hi = lo;
    for (int v = 1; v < 3; ++v) {
      lo = std::fmin(lo, Data[v].Data[a]);
      hi = std::fmax(hi, Data[v].Data[a]);
    }
    extent[a] = hi - lo;
  }
  int dropped = 0;
  if (extent[1] < extent[dropped]) dropped = 1;
  if (extent[2] < extent[dropped]) dropped = 2;
  // The kept axes stay in rising order: dropping x leaves (y, z), dropping y leaves (x, z),
  // dropping z leaves (x, y).
  const int ax = dropped == 0 ? 1 : 0;
  const int ay = dropped == 2 ? 1 : 2;

  const float x0 = Data[0].Data[ax], y0 = Data[0].Data[ay];
  const float x1 = Data[1].Data[ax], y1 = Data[1].Data[ay];
  const float x2 = Data[2].Data[ax], y2 = Data[2].Data[ay];
  const float px = Point.Data[ax], py = Point.Data[ay];
  const float det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
  TVector3 r;
  r.Data[0] = ((y1 - y2) * (px - x2) + (x2 - x1) * (py - y2)) / det;
  r.Data[1] = ((y2 - y0) * (px - x2) + (x0 - x2) * (py - y2)) / det;
  r.Data[2] = 1 - r.Data[0] - r.Data[1];
  return r;
}

bool PointWithinTriangle2D(const TVector2& Point, const TTriangle2& Tri) {
  const double x0 = Tri.Data[0].Data[0], y0 = Tri.Data[0].Data[1];
  const double x1 = Tri.Data[1].Data[0], y1 = Tri.Data[1].Data[1];
  const double x2 = Tri.Data[2].Data[0], y2 = Tri.Data[2].Data[1];
  const double px = Point.Data[0], py = Point.Data[1];
  const double area = 0.5 * (-y1 * x2 + y0 * (x2 - x1) + x0 * (y1 - y2) + x1 * y2);
  // The area is signed. Reversing the winding flips its sign and that of both sums below, so s and
  // t come out the same for either winding.
  const double k = 1 / (2 * area);
  // s is the weight of vertex 1 and t that of vertex 2. For (0,0), (2,0), (0,2) and the point
  // (0.5, 0.5), area is 2, k is 0.25, and both weights are 0.25.
  const double s = k * (y0 * x2 - x0 * y2 + (y2 - y0) * px + (x0 - x2) * py);
  const double t = k * (x0 * y1 - y0 * x1 + (y0 - y1) * px + (x1 - x0) * py);
  return detail::WithinTriangleBounds(s, t);
}

bool PointWithinTriangle2D(const TVector2& Point, const TTriangle3& Tri) {
  return PointWithinTriangle2D(Point, TTriangle2{{Tri.Data[0].XY(), Tri.Data[1].XY(), Tri.Data[2].XY()}});
}

// Tries the vertices, then the face, then the edges, and stops at the first hit. Touching counts
// as a collision. TriPlane must be the plane of Tri, as its normal is also used for the inside
// test.
bool TriangleSphereCollision(const TTriangle3& Tri, const TVector4& TriPlane,
                             const TVector3& SphereCenter, float SphereRadius) {
  const float r2 = SphereRadius * SphereRadius;
  for (const TVector3& v : Tri.Data)
    if (SqrDistanceBetweenPoints(v, SphereCenter) <= r2) return true;

  const TVector3 onPlane = PointOnPlaneClosestToPoint(TriPlane, SphereCenter);
  if (SqrDistanceBetweenPoints(onPlane, SphereCenter) <= r2 &&
      PointOnPlaneWithinTriangle(onPlane, Tri, TriPlane.XYZ()))
    return true;

  // Catches a sphere that reaches over the middle of an edge while its centre projects outside the
  // triangle and every vertex is out of range.
  for (int i = 0; i < 3; ++i) {
    const TVector3& a = Tri.Data[i];
    const TVector3& b = Tri.Data[(i + 1) % 3];
    const TVector3 closest = ClosestPointOnLine(a, b - a, SphereCenter);
    // The closest point is taken on the endless line, so it may lie beyond a or b and has to be
    // checked against the segment.
    if (IsPointOnSegmentLineWithinSegment(closest, a, b) &&
        SqrDistanceBetweenPoints(closest, SphereCenter) <= r2)
      return true;
  }
  return false;
}

bool TriangleSphereCollision2D(const TTriangle2& Tri, const TVector2& SphereCenter, float SphereRadius) {
  const float r2 = SphereRadius * SphereRadius;
  for (const TVector2& v : Tri.Data)
    if (SqrDistanceBetweenPoints(v, SphereCenter) <= r2) return true;
  // In 2D the centre lies in the triangle's plane already.
  if (PointWithinTriangle2D(SphereCenter, Tri)) return true;
  for (int i = 0; i < 3; ++i) {
    const TVector2& a = Tri.Data[i];
    const TVector2& b = Tri.Data[(i + 1) % 3];
    const TVector2 closest = ClosestPointOnLine(a, b - a, SphereCenter);
    if (IsPointOnSegmentLineWithinSegment(closest, a, b) &&
        SqrDistanceBetweenPoints(closest, SphereCenter) <= r2)
      return true;
  }
  return false;
}

bool TriangleSphereCollision2D(const TTriangle3& Tri, const TVector2& SphereCenter, float SphereRadius) {
  return TriangleSphereCollision2D(TTriangle2{{Tri.Data[0].XY(), Tri.Data[1].XY(), Tri.Data[2].XY()}},
                                   SphereCenter, SphereRadius);
}

// Sums the normals of a triangle fan around the first usable vertex, then scales the sum to length
// 1. The order of the indexes decides which way the normal points.
TVector3 PolygonNormalFromIndexes(const int32_t* Indexes, int64_t IndexesCount, const void* Vertices,
                                  int64_t VerticesCount, int64_t VerticesStride,
                                  const TVector3& ResultForIncorrectPoly) {
  const auto* bytes = static_cast<const unsigned char*>(Vertices);
  auto vertex = [&](int32_t index) {
    TVector3 v;
    // Copied bytewise because VerticesStride may place vertices inside larger records, at any
    // alignment.
    std::memcpy(&v, bytes + index * VerticesStride, sizeof(v));
    return v;
  };
  TVector3 p0, p1, sum;
  int valid = 0;
  for (int64_t i = 0; i < IndexesCount; ++i) {
    const int32_t index = Indexes[i];
    // Unusable indexes are dropped and their neighbours joined: with 10 vertices, the indexes 5,
    // -1, 7, 9 give the triangle 5, 7, 9.
    if (index < 0 || index >= VerticesCount) continue;
    const TVector3 p = vertex(index);
    if (valid == 0) {
      p0 = p;
    } else if (valid == 1) {
      p1 = p;
    } else {
      const TTriangle3 fan(p0, p1, p);
      // A degenerate fan triangle adds nothing, but p1 still advances, so the next triangle starts
      // from the newest vertex.
      if (fan.IsValid()) sum += fan.Normal();
      p1 = p;
    }
    ++valid;
  }
  // The sum can also be zero when fan triangles facing opposite ways cancel out; dividing by its
  // length would then fail.
  if (valid < 3 || sum.IsZero()) return ResultForIncorrectPoly;
  return sum / sum.Length();
}

TVector3 PolygonNormalFromIndexes(const int32_t* Indexes, int64_t IndexesCount, const TVector3* Vertices,
                                  int64_t VerticesCount, const TVector3& ResultForIncorrectPoly) {
  return PolygonNormalFromIndexes(Indexes, IndexesCount, Vertices, VerticesCount, sizeof(TVector3),
                                  ResultForIncorrectPoly);
}

void TTriangle::Init(TObject* AShape, const TTriangle3& ATriangle, const TTriangle3& ANormal,
                     const TTriangle4& ATexCoord, const TFaceIndex& AFace) {
  Local.Triangle = ATriangle;
  Local.Plane = ATriangle.NormalizedPlane();
  Local.Area = ATriangle.Area();
  // World starts as a copy of Local, so both agree until World is given other values.
  World = Local;
  Shape = AShape;
  Normal = ANormal;
  TexCoord = ATexCoord;
  Face = AFace;
  // Tag -1 marks the empty mailbox. A query must not use it, as it would be answered with a miss
  // without any test.
  MailboxTag = -1;
  MailboxHit = false;
}

bool TTriangle::TrySegmentCollision(TVector3& Intersection, float& IntersectionDistance, const TVector3& Pos1,
                                    const TVector3& Vector, int64_t Tag) {
  // The same tag means the same query, so the stored answer is returned without looking at Pos1 or
  // Vector. A tag must therefore not be reused for another segment, nor for a ray, since
  // TryRayCollision reads the same mailbox. On a miss the output parameters stay untouched.
  if (Tag == MailboxTag) {
    if (MailboxHit) {
      Intersection = MailboxIntersection;
      IntersectionDistance = MailboxDistance;
    }
    return MailboxHit;
  }
  MailboxTag = Tag;
  MailboxHit = TryTriangleSegmentCollision(MailboxIntersection, MailboxDistance, Local.Triangle, Local.Plane,
                                           Pos1, Vector);
  if (MailboxHit) {
    Intersection = MailboxIntersection;
    IntersectionDistance = MailboxDistance;
  }
  return MailboxHit;
}

bool TTriangle::TryRayCollision(TVector3& Intersection, float& IntersectionDistance, const TVector3& RayOrigin,
                                const TVector3& RayDirection, int64_t Tag) {
  if (Tag == MailboxTag) {
    if (MailboxHit) {
      Intersection = MailboxIntersection;
      IntersectionDistance = MailboxDistance;
    }
    return MailboxHit;
  }
  MailboxTag = Tag;
  // Tested against Local, so the ray and the distance found are in the triangle's local space.
  MailboxHit = TryTriangleRayCollision(MailboxIntersection, MailboxDistance, Local.Triangle, Local.Plane,
                                       RayOrigin, RayDirection);
  if (MailboxHit) {
    Intersection = MailboxIntersection;
    IntersectionDistance = MailboxDistance;
  }
  return MailboxHit;
}

TVector4 TTriangle::TexCoordAt(const TVector3& Point) const {
  const TVector3 b = World.Triangle.Barycentric(Point);
  return TexCoord.Data[0] * b.Data[0] + TexCoord.Data[1] * b.Data[1] + TexCoord.Data[2] * b.Data[2];
}

TVector3 TTriangle::NormalAt(const TVector3& Point) const {
  const TVector3 b = World.Triangle.Barycentric(Point);
  // A blend of unit vectors is usually shorter than 1: equal parts of two perpendicular normals
  // give about 0.71, hence the normalization.
  return (Normal.Data[0] * b.Data[0] + Normal.Data[1] * b.Data[1] + Normal.Data[2] * b.Data[2]).Normalize();
}

// Finds the 3D direction along which one texture coordinate grows while the other stays constant.
// May swap entries of TexCoords and Positions, so callers that need their order must pass copies.
bool TriangleTexCoordDirection(bool ConstantY, TVector2 (&TexCoords)[3], TVector3 (&Positions)[3],
                               TVector3& Direction) {
  // c: the constant axis, g: the growing one.
  const int c = ConstantY ? 1 : 0;
  const int g = 1 - c;

  // 1. The pair of vertices whose constant-axis coordinates differ most.
  static constexpr int Pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  int best = 0;
  float bestDiff = std::fabs(TexCoords[0].Data[c] - TexCoords[1].Data[c]);
  for (int p = 1; p < 3; ++p) {
    const float diff = std::fabs(TexCoords[Pairs[p][0]].Data[c] - TexCoords[Pairs[p][1]].Data[c]);
    if (diff > bestDiff) {
      bestDiff = diff;
      best = p;
    }
  }
  // Also refuses NaN coordinates, for which no line intersection exists.
  if (!(bestDiff > 1e-4f)) return false;

  // 2. The vertex outside that pair goes to position 0.
  const int other = 3 - Pairs[best][0] - Pairs[best][1];
  // The swap keeps each position with its texture coordinate. Vertex 0 now lies between the other
  // two on the constant axis, so the line through it meets the edge between them.
  if (other != 0) {
    std::swap(TexCoords[0], TexCoords[other]);
    std::swap(Positions[0], Positions[other]);
  }

  // 3. The line "constant axis = its value at vertex 0" against the line through 1 and 2.
  TVector2 onConstant = TexCoords[0];
  onConstant.Data[g] += 1;
  const TVector3 constantLine = LineOfTwoDifferentPoints2D(TexCoords[0], onConstant);
  const TVector3 edgeLine = LineOfTwoDifferentPoints2D(TexCoords[1], TexCoords[2]);
  const TVector2 cross = Lines2DIntersection(constantLine, edgeLine);
  // Measures along the axis on which the edge varies more, which keeps the divisor below away from
  // zero.
  const int m = std::fabs(edgeLine.Data[1]) > std::fabs(edgeLine.Data[0]) ? 0 : 1;
  // j is 0 at vertex 1 and 1 at vertex 2. With ConstantY and coordinates (0,0), (1,0), (0,1), the
  // lines cross at (1,0), so j is 0 and the direction runs from vertex 0 to vertex 1.
  const float j = (cross.Data[m] - TexCoords[1].Data[m]) / (TexCoords[2].Data[m] - TexCoords[1].Data[m]);

  // 4. The 3D point at that parameter along vertex 1 -> vertex 2.
  const TVector3 e = Positions[1] * (1 - j) + Positions[2] * j;

  // 5. Oriented so that the growing coordinate increases.
  TVector3 d = cross.Data[g] > TexCoords[0].Data[g] ? e - Positions[0] : Positions[0] - e;
  Direction = d.Normalize();
  return true;
}

bool TriangleTangent(bool ComputeTangent, TVector3& Tangent, const TVector3 (&Positions)[3],
                     const TVector2 (&TexCoords)[3]) {
  // Working copies, because the call below may reorder its arrays and the inputs are const.
  TVector2 coords[3] = {TexCoords[0], TexCoords[1], TexCoords[2]};
  TVector3 points[3] = {Positions[0], Positions[1], Positions[2]};
  TVector3 direction;
  if (!TriangleTexCoordDirection(ComputeTangent, coords, points, direction)) return false;
  // One test of the sum covers all components: a NaN or infinity carries through, and opposite
  // infinities add up to NaN. Tangent is written only after this check.
  if (direction.IsZero() || !std::isfinite(direction.Data[0] + direction.Data[1] + direction.Data[2]))
    return false;
  Tangent = direction;
  return true;
}

}  // namespace ostrel
