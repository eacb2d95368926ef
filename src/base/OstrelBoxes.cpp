/*
 * Implements the heavier geometry behind the boxes and the frustum: measures, transforms, ray,
 * segment and triangle tests, bounding-box building, draw-order comparisons and plane extraction.
 * Ray and segment tests share one scheme: intersect the plane of a face, then check the hit
 * against the other two axes. The CalculateBoundingBox overloads and the callback form all end in
 * BoundingBoxOf, which seeds a box with the first vertex and grows it with IncludePoint. For the
 * frustum, Init must run first, because it fills the planes and sets FarInfinite, which decides
 * how many planes the other methods use. Apart from that, nothing is kept between calls.
 */
#include "base/OstrelBoxes.h"

#include <cmath>
#include <cstring>

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TBox3D

void TBox3D::RaiseEmpty() { throw EBox3DEmpty("Empty box 3d: no middle point, no sizes etc."); }

float TBox3D::AverageSize() const {
  const TVector3 s = Size();
  return (s.Data[0] + s.Data[1] + s.Data[2]) / 3;
}

float TBox3D::AverageSize(bool AllowZero, float EmptyBoxSize) const {
  // Must come before the AverageSize() call, which raises for an empty box through Size().
  if (IsEmpty()) return EmptyBoxSize;
  const float average = AverageSize();
  return (!AllowZero && average == 0) ? EmptyBoxSize : average;
}

void TBox3D::CenterAndSize(TVector3& ACenter, TVector3& ASize) const {
  if (IsEmpty()) {
    // The formulas below would put the centre of the canonical empty box at -0.5 on each axis, so
    // the values are written out. Passing this pair to Box3DAroundPoint yields the empty box
    // again, because that function turns a negative size into Empty().
    ACenter = TVector3(0, 0, 0);
    ASize = TVector3(-1, -1, -1);
    return;
  }
  ACenter = (Data[0] + Data[1]) / 2;
  ASize = Data[1] - Data[0];
}

TBoxCorners TBox3D::Corners() const {
  TBoxCorners r;
  // For example i = 5 is binary 101: maximum X, minimum Y, maximum Z.
  for (int i = 0; i < 8; ++i)
    r[i] = TVector3(Data[(i >> 2) & 1].Data[0], Data[(i >> 1) & 1].Data[1], Data[i & 1].Data[2]);
  return r;
}

void TBox3D::BoundingSphere(TVector3& ACenter, float& RadiusSqr) const {
  if (IsEmpty()) {
    RadiusSqr = 0;
    return;
  }
  ACenter = (Data[0] + Data[1]) / 2;
  // All eight corners are equally far from the centre, so one is enough. The box (0, 0, 0)-(2, 4,
  // 4) has centre (1, 2, 2) and squared radius 1 + 4 + 4 = 9.
  RadiusSqr = SqrDistanceBetweenPoints(ACenter, Data[0]);
}

float TBox3D::PointDistance(const TVector3& Point) const {
  CheckNonEmpty();
  float d = 0;
  // Each axis adds its own squared gap, so faces, edges and corners need no separate cases. For
  // the box 0..1 on all axes and the point (4, 5, 0.5) the gaps are 3, 4 and 0, which gives 5.
  for (int i = 0; i < 3; ++i) d += AxisGapSqr(i, Point.Data[i]);
  return std::sqrt(d);
}

float TBox3D::PointMaxDistance(const TVector3& Point, float EmptyBoxDistance) const {
  if (IsEmpty()) return EmptyBoxDistance;
  float d = 0;
  for (int i = 0; i < 3; ++i) {
    const float mid = (Data[0].Data[i] + Data[1].Data[i]) / 2;
    // The farther bound lies on the other side of the middle from Point. With bounds 0..10 and a
    // coordinate of 3 the middle is 5, so 10 is taken and the axis contributes 7 squared.
    const float farBound = Point.Data[i] < mid ? Data[1].Data[i] : Data[0].Data[i];
    d += (farBound - Point.Data[i]) * (farBound - Point.Data[i]);
  }
  return std::sqrt(d);
}

// Outside the box the minimum is measured to the nearest corner, not to the nearest face as in
// PointDistance. For bounds 0..2 on all axes and the point (3, 1, 1) it gives 1 + 1 + 1 = 3, where
// the squared distance to the face is 1; the maximum is 9 + 1 + 1 = 11.
void TBox3D::PointCornerDistancesSqr(const TVector3& Point, float& MinDistanceSqr, float& MaxDistanceSqr) const {
  CheckNonEmpty();
  MinDistanceSqr = 0;
  MaxDistanceSqr = 0;
  for (int i = 0; i < 3; ++i) {
    const float toMin = (Data[0].Data[i] - Point.Data[i]) * (Data[0].Data[i] - Point.Data[i]);
    const float toMax = (Data[1].Data[i] - Point.Data[i]) * (Data[1].Data[i] - Point.Data[i]);
    if (toMin < toMax) {
      MinDistanceSqr += toMin;
      MaxDistanceSqr += toMax;
    } else {
      MinDistanceSqr += toMax;
      MaxDistanceSqr += toMin;
    }
  }
  // The sum above is the distance to a corner even for an inside point, so containment has to
  // override it afterwards.
  if (Contains(Point)) MinDistanceSqr = 0;
}

void TBox3D::DistancesAlongDirection(const TVector3& Point, const TVector3& Dir, float& MinDistance,
                                     float& MaxDistance) const {
  CheckNonEmpty();
  TVector3 nearCorner, farCorner;
  for (int i = 0; i < 3; ++i) {
    // Picks the two opposite corners that come first and last along Dir; the other six project
    // between them.
    const bool negative = Dir.Data[i] < 0;
    nearCorner.Data[i] = negative ? Data[1].Data[i] : Data[0].Data[i];
    farCorner.Data[i] = negative ? Data[0].Data[i] : Data[1].Data[i];
  }
  const TVector3 nearProjected = ClosestPointOnLine(Point, Dir, nearCorner);
  const TVector3 farProjected = ClosestPointOnLine(Point, Dir, farCorner);
  MinDistance = DistanceBetweenPoints(Point, nearProjected);
  MaxDistance = DistanceBetweenPoints(Point, farProjected);
  // Signed along Dir: negative for a projection behind Point.
  const int k = LargestAbsComponent(Dir);
  // DistanceBetweenPoints has no sign, so the side is read from one coordinate, the one where Dir
  // is largest and the projections move most. With Point X = 5, Dir = (1, 0, 0) and box X 0..3 the
  // projections fall at 0 and 3, giving -5 and -2.
  if (Dir.Data[k] > 0) {
    if (nearProjected.Data[k] < Point.Data[k]) MinDistance = -MinDistance;
    if (farProjected.Data[k] < Point.Data[k]) MaxDistance = -MaxDistance;
  } else {
    if (nearProjected.Data[k] > Point.Data[k]) MinDistance = -MinDistance;
    if (farProjected.Data[k] > Point.Data[k]) MaxDistance = -MaxDistance;
  }
}

TVector3 TBox3D::MaximumCorner(const TVector3& Dir) const {
  CheckNonEmpty();
  TVector3 r;
  // A zero component takes the maximum here and the minimum in MinimumCorner, so for the same Dir
  // the two methods return opposite corners.
  for (int i = 0; i < 3; ++i) r.Data[i] = Dir.Data[i] >= 0 ? Data[1].Data[i] : Data[0].Data[i];
  return r;
}

TVector3 TBox3D::MinimumCorner(const TVector3& Dir) const {
  CheckNonEmpty();
  TVector3 r;
  for (int i = 0; i < 3; ++i) r.Data[i] = Dir.Data[i] < 0 ? Data[1].Data[i] : Data[0].Data[i];
  return r;
}

TBox3D TBox3D::Transform(const TMatrix4& M) const {
  if (IsEmpty()) return Empty();
  if (M.Data[0][3] == 0 && M.Data[1][3] == 0 && M.Data[2][3] == 0 && M.Data[3][3] == 1) {
    // Affine: each output axis gathers, per input axis, the smaller and the larger of the
    // two scaled bounds.
    TBox3D r(M.Column(3).XYZ(), M.Column(3).XYZ());
    // Both corners start at the translation, then each matrix term adds its smaller product to the
    // minimum and its larger to the maximum. The swap handles negative factors: a factor of -2
    // with translation 1 on X 0..3 gives products 0 and -6, hence the range -5..1. This bounds all
    // eight corners without transforming them.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float a = M.Data[j][i] * Data[0].Data[j];
        float b = M.Data[j][i] * Data[1].Data[j];
        if (!(b > a)) std::swap(a, b);
        r.Data[0].Data[i] += a;
        r.Data[1].Data[i] += b;
      }
    return r;
  }
  // With a projective matrix the divisor differs from corner to corner, so the bounds cannot be
  // summed per axis and each corner is mapped on its own.
  const TBoxCorners corners = Corners();
  const TVector3 first = M.MultPoint(corners[0]);
  TBox3D r(first, first);
  for (int i = 1; i < 8; ++i) r.IncludePoint(M.MultPoint(corners[i]));
  return r;
}

TFloatRectangle TBox3D::OrthoProject(const TVector3& Origin, const TVector3& AxisX, const TVector3& AxisY) const {
  const TBoxCorners corners = Corners();
  // The axes are not normalised here: the result is in the units of Origin's space only if AxisX
  // and AxisY have unit length, and longer axes scale the rectangle.
  auto project = [&](const TVector3& c) {
    const TVector3 d = c - Origin;
    return Vector2(TVector3::DotProduct(d, AxisX), TVector3::DotProduct(d, AxisY));
  };
  const TVector2 first = project(corners[0]);
  TFloatRectangle r = FloatRectangle(first, 0, 0);
  for (int i = 1; i < 8; ++i) r = r.Include(project(corners[i]));
  return r;
}

namespace {
// Whether the coordinates of P other than `axis` lie within the box's bounds (inclusive).
inline bool WithinOtherAxes(const TBox3D& box, const TVector3& p, int axis) {
  // Selects the two remaining axes: 0 gives 1 and 2, 1 gives 0 and 2, 2 gives 0 and 1. The tested
  // axis is left out because the point was already computed on that face's plane.
  const int a = axis == 0 ? 1 : 0;
  const int b = axis == 2 ? 1 : 2;
  return box.Data[0].Data[a] <= p.Data[a] && p.Data[a] <= box.Data[1].Data[a] &&
         box.Data[0].Data[b] <= p.Data[b] && p.Data[b] <= box.Data[1].Data[b];
}
}  // namespace

bool TBox3D::TryRayClosestIntersection(TVector3& Intersection, float& IntersectionDistance,
                                       const TVector3& RayOrigin, const TVector3& RayDirection) const {
  // A box with Min.X > Max.X but ordinary Y and Z would otherwise accept hits on its X faces.
  if (IsEmpty()) return false;
  // Tracks whether IntersectionDistance holds a value yet; until the first hit it is the caller's
  // own content and must not be compared.
  bool found = false;
  auto propose = [&](int axis, float value) {
    TVector3 p;
    float t;
    if (TrySimplePlaneRayIntersection(p, t, axis, value, RayOrigin, RayDirection) &&
        WithinOtherAxes(*this, p, axis) && (!found || t < IntersectionDistance)) {
      Intersection = p;
      IntersectionDistance = t;
      found = true;
    }
  };
  for (int i = 0; i < 3; ++i) {
    const float o = RayOrigin.Data[i];
    // From outside the slab of an axis, only the face turned towards the origin can be the entry
    // on that axis. From within the slab the ray may leave through either face, so both are
    // proposed.
    if (o < Data[0].Data[i]) {
      propose(i, Data[0].Data[i]);
    } else if (o > Data[1].Data[i]) {
      propose(i, Data[1].Data[i]);
    } else {
      propose(i, Data[0].Data[i]);
      propose(i, Data[1].Data[i]);
    }
  }
  return found;
}

bool TBox3D::SegmentCollision(const TVector3& Segment1, const TVector3& Segment2) const {
  if (IsEmpty()) return false;
  auto crosses = [&](int axis, float value) {
    TVector3 p;
    return TrySimplePlaneSegmentIntersection(p, axis, value, Segment1, Segment2) &&
           WithinOtherAxes(*this, p, axis);
  };
  for (int i = 0; i < 3; ++i) {
    // The side of Segment1 alone decides which faces to try: a segment entering from outside
    // crosses a face turned towards its start, and one starting inside has both faces of each axis
    // tested.
    const float o = Segment1.Data[i];
    if (o < Data[0].Data[i]) {
      if (crosses(i, Data[0].Data[i])) return true;
    } else if (o > Data[1].Data[i]) {
      if (crosses(i, Data[1].Data[i])) return true;
    } else {
      if (crosses(i, Data[0].Data[i]) || crosses(i, Data[1].Data[i])) return true;
    }
  }
  return false;
}

bool TBox3D::IsTriangleCollision(const TTriangle3& Triangle) const {
  // Separating axes (Akenine-Moeller), in double precision with tolerance Eps per axis.
  constexpr double Eps = 1e-5;
  if (IsEmpty()) return false;

  // Moving the box centre to the origin makes the box symmetric, so its projection on any axis is
  // just -r..r.
  const TVector3 centerSingle = (Data[0] + Data[1]) / 2;
  const TVector3 halfSingle = (Data[1] - Data[0]) / 2;
  const double cx = centerSingle.Data[0], cy = centerSingle.Data[1], cz = centerSingle.Data[2];
  const double hx = halfSingle.Data[0], hy = halfSingle.Data[1], hz = halfSingle.Data[2];

  const TVector3* t = Triangle.Data;
  const double v0x = t[0].Data[0] - cx, v0y = t[0].Data[1] - cy, v0z = t[0].Data[2] - cz;
  const double v1x = t[1].Data[0] - cx, v1y = t[1].Data[1] - cy, v1z = t[1].Data[2] - cz;
  const double v2x = t[2].Data[0] - cx, v2y = t[2].Data[1] - cy, v2z = t[2].Data[2] - cz;

  const double e0x = v1x - v0x, e0y = v1y - v0y, e0z = v1z - v0z;
  const double e1x = v2x - v1x, e1y = v2y - v1y, e1z = v2z - v1z;
  const double e2x = v0x - v2x, e2y = v0y - v2y, e2z = v0z - v2z;

  // One edge-axis test: the two projections pa, pb against the box radius r.
  auto separated = [](double pa, double pb, double r) {
    // The triangle covers lo..hi and the box -r..r. With r = 2, projections 3 and 5 are separated
    // while 1 and 5 are not; touching counts as overlap.
    const double lo = pa < pb ? pa : pb;
    const double hi = pa < pb ? pb : pa;
    return lo > r + Eps || hi < -r - Eps;
  };

  // Edge 0 with X, Y, Z (vertex 1 projects as vertex 0).
  {
    // Each axis is the cross product of the edge with a box axis, so only two half sizes enter the
    // radius. An edge parallel to that box axis gives a zero axis, where everything is 0 and the
    // test never separates, leaving the decision to the others.
    const double fx = std::fabs(e0x), fy = std::fabs(e0y), fz = std::fabs(e0z);
    if (separated(e0z * v0y - e0y * v0z, e0z * v2y - e0y * v2z, fz * hy + fy * hz)) return false;
    if (separated(-e0z * v0x + e0x * v0z, -e0z * v2x + e0x * v2z, fz * hx + fx * hz)) return false;
    if (separated(e0y * v1x - e0x * v1y, e0y * v2x - e0x * v2y, fy * hx + fx * hy)) return false;
  }
  // Edge 1 (vertex 2 projects as vertex 1).
  {
    const double fx = std::fabs(e1x), fy = std::fabs(e1y), fz = std::fabs(e1z);
    if (separated(e1z * v0y - e1y * v0z, e1z * v2y - e1y * v2z, fz * hy + fy * hz)) return false;
    if (separated(-e1z * v0x + e1x * v0z, -e1z * v2x + e1x * v2z, fz * hx + fx * hz)) return false;
    if (separated(e1y * v0x - e1x * v0y, e1y * v1x - e1x * v1y, fy * hx + fx * hy)) return false;
  }
  // Edge 2 (vertex 0 projects as vertex 2).
  {
    const double fx = std::fabs(e2x), fy = std::fabs(e2y), fz = std::fabs(e2z);
    if (separated(e2z * v0y - e2y * v0z, e2z * v1y - e2y * v1z, fz * hy + fy * hz)) return false;
    if (separated(-e2z * v0x + e2x * v0z, -e2z * v1x + e2x * v1z, fz * hx + fx * hz)) return false;
    if (separated(e2y * v1x - e2x * v1y, e2y * v2x - e2x * v2y, fy * hx + fx * hy)) return false;
  }

  // The three box axes.
  auto outside = [](double a, double b, double c, double h) {
    // Comparing the vertex range with the half size on each axis amounts to testing the triangle's
    // bounding box against this box.
    const double lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
    const double hi = a > b ? (a > c ? a : c) : (b > c ? b : c);
    return lo > h + Eps || hi < -h - Eps;
  };
  if (outside(v0x, v1x, v2x, hx) || outside(v0y, v1y, v2y, hy) || outside(v0z, v1z, v2z, hz)) return false;

  // The triangle's plane.
  const double nx = e0y * e1z - e0z * e1y;
  const double ny = e0z * e1x - e0x * e1z;
  const double nz = e0x * e1y - e0y * e1x;
  const double d = -(nx * v0x + ny * v0y + nz * v0z);
  // The box corner lowest along the normal; negating it gives the highest. The box misses the
  // plane if the lowest is in front of it or the highest behind it. A degenerate triangle has a
  // zero normal and passes here, so the earlier tests decide.
  const double minX = nx > 0 ? -hx : hx, minY = ny > 0 ? -hy : hy, minZ = nz > 0 ? -hz : hz;
  if (nx * minX + ny * minY + nz * minZ + d > Eps) return false;
  return nx * -minX + ny * -minY + nz * -minZ + d >= -Eps;
}

TBox3D Box3DAroundPoint(const TVector3& Center, const TVector3& Size) {
  // One negative component makes the whole box empty, including Y or Z, which IsEmpty would not
  // notice. Zero is allowed and gives a flat box.
  if (Size.Data[0] < 0 || Size.Data[1] < 0 || Size.Data[2] < 0) return TBox3D::Empty();
  const TVector3 half = Size * 0.5f;
  return TBox3D(Center - half, Center + half);
}

TBox3D Box3DAroundPointUniform(const TVector3& Center, float Size) {
  if (Size < 0) return TBox3D::Empty();
  const float half = Size / 2;
  const TVector3 h(half, half, half);
  return TBox3D(Center - h, Center + h);
}

TBox3D TriangleBoundingBox(const TTriangle3& T) {
  TBox3D r(T.Data[0], T.Data[0]);
  for (int i = 0; i < 3; ++i) {
    // std::fmin and std::fmax return the other operand when one is NaN, so a NaN coordinate is
    // ignored unless all three vertices have it on that axis.
    r.Data[0].Data[i] = std::fmin(T.Data[0].Data[i], std::fmin(T.Data[1].Data[i], T.Data[2].Data[i]));
    r.Data[1].Data[i] = std::fmax(T.Data[0].Data[i], std::fmax(T.Data[1].Data[i], T.Data[2].Data[i]));
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Calculators

TBBox_Calculator::TBBox_Calculator(const void* Vertices, int64_t VerticesStride, const TMatrix4* M)
    : FVertices(static_cast<const unsigned char*>(Vertices)),
      FStride(VerticesStride == 0 ? int64_t(sizeof(TVector3)) : VerticesStride),
      FMatrix(M) {}

TVector3 TBBox_Calculator::GetVertex(int64_t Index) {
  TVector3 v;
  // Copied bytewise because an arbitrary stride may leave the vertex unaligned for float access.
  // With stride 32, index 3 starts at byte 96.
  std::memcpy(&v, FVertices + Index * FStride, sizeof(v));
  return v;
}

// Needs a calculator constructed with a matrix; FMatrix is null by default and is not tested here.
// The calculator keeps only the pointer, so the matrix must outlive it.
TVector3 TBBox_Calculator::GetVertexTransform(int64_t Index) { return FMatrix->MultPoint(GetVertex(Index)); }


namespace {
// The same walk as CalculateBoundingBoxFromCallback, calling the calculator directly.
template <class F>
TBox3D BoundingBoxOf(int64_t count, F vertex) {
  // A zero or negative count returns before any vertex is fetched.
  if (count <= 0) return TBox3D::Empty();
  const TVector3 first = vertex(0);
  TBox3D r(first, first);
  for (int64_t i = 1; i < count; ++i) r.IncludePoint(vertex(i));
  return r;
}
}  // namespace

TBox3D CalculateBoundingBox(const void* Vertices, int64_t Count, int64_t VerticesStride) {
  TBBox_Calculator calculator(Vertices, VerticesStride);
  return BoundingBoxOf(Count, [&](int64_t i) { return calculator.GetVertex(i); });
}

TBox3D CalculateBoundingBox(const void* Vertices, int64_t Count, int64_t VerticesStride, const TMatrix4& M) {
  TBBox_Calculator calculator(Vertices, VerticesStride, &M);
  return BoundingBoxOf(Count, [&](int64_t i) { return calculator.GetVertexTransform(i); });
}

TBox3D CalculateBoundingBoxFromCallback(const TGetVertexFromIndexFunc& GetVertexFromIndex, int64_t VertsCount) {
  return BoundingBoxOf(VertsCount, [&](int64_t i) { return GetVertexFromIndex(i); });
}

TBox3D CalculateBoundingBox(const TStructList<TVector3>& Points) {
  return CalculateBoundingBox(Points.L(), Points.Count(), 0);
}

TBox3D CalculateBoundingBox(const TStructList<TVector3>& Points, const TMatrix4& M) {
  return CalculateBoundingBox(Points.L(), Points.Count(), 0, M);
}

// ---------------------------------------------------------------------------------------------
// Sorting

namespace {
// The order of empty boxes: after every non-empty one. Returns true when decided.
bool CompareEmptiness(const TBox3D& box1, const TBox3D& box2, int& result) {
  // Two empty boxes compare as equal, which keeps the ordering consistent for a sort; if only box1
  // is empty the result is 1 and it goes later.
  const bool e1 = box1.IsEmpty(), e2 = box2.IsEmpty();
  if (!e1 && !e2) return false;
  result = e1 == e2 ? 0 : (e1 ? 1 : -1);
  return true;
}
}  // namespace

int CompareBoxesBackToFront3D(const TBox3D& Box1, const TBox3D& Box2, const TVector3& Position) {
  int result;
  // Emptiness must be settled first, because Center() raises for an empty box.
  if (CompareEmptiness(Box1, Box2, result)) return result;
  const float d1 = SqrDistanceBetweenPoints(Box1.Center(), Position);
  const float d2 = SqrDistanceBetweenPoints(Box2.Center(), Position);
  return d1 > d2 ? -1 : (d1 < d2 ? 1 : 0);
}

int CompareBoxesBackToFront2D(const TBox3D& Box1, const TBox3D& Box2) {
  int result;
  if (CompareEmptiness(Box1, Box2, result)) return result;
  const float z1 = Box1.Data[0].Data[2], z2 = Box2.Data[0].Data[2];
  return z1 < z2 ? -1 : (z1 > z2 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// TFrustum

void TFrustum::Init(const TMatrix4& Matrix) {
  // A point is inside the clip volume when -w <= x, y, z <= w, and each row dotted with the point
  // gives one clip coordinate. So x >= -w becomes (row3 + row0) . p >= 0, the left plane. For the
  // identity matrix that is (1, 0, 0, 1), meaning x >= -1.
  const TVector4 row0 = Matrix.Row(0), row1 = Matrix.Row(1), row2 = Matrix.Row(2), row3 = Matrix.Row(3);
  Planes[0] = row3 + row0;
  Planes[1] = row3 - row0;
  Planes[2] = row3 + row1;
  Planes[3] = row3 - row1;
  Planes[4] = row3 + row2;
  Planes[5] = row3 - row2;
  // Has to be set before NormalizePlanes, which uses it to skip plane 5; a zero normal has no
  // length to divide by.
  FarInfinite = Planes[5].Data[0] == 0 && Planes[5].Data[1] == 0 && Planes[5].Data[2] == 0;
  NormalizePlanes();
}

void TFrustum::NormalizePlanes() {
  const int n = UsedPlanes();
  for (int i = 0; i < n; ++i) NormalizePlane(Planes[i]);
}

namespace {
TVector4Double ToDouble(const TVector4& v) { return TVector4Double(v.Data[0], v.Data[1], v.Data[2], v.Data[3]); }
TVector4 PointToSingle(const TVector3Double& p, float w) {
  return TVector4(static_cast<float>(p.Data[0]), static_cast<float>(p.Data[1]), static_cast<float>(p.Data[2]), w);
}
}  // namespace

void TFrustum::CalculatePoints(TFrustumPoints& FrustumPoints) const {
  const TVector4Double left = ToDouble(Planes[0]), right = ToDouble(Planes[1]);
  const TVector4Double bottom = ToDouble(Planes[2]), top = ToDouble(Planes[3]);
  const TVector4Double nearPlane = ToDouble(Planes[4]);
  const TVector3Double nearPoints[4] = {
      IntersectThreePlanes(top, left, nearPlane), IntersectThreePlanes(top, right, nearPlane),
      IntersectThreePlanes(bottom, right, nearPlane), IntersectThreePlanes(bottom, left, nearPlane)};
  for (int i = 0; i < 4; ++i) FrustumPoints[i] = PointToSingle(nearPoints[i], 1);

  if (FarInfinite) {
    // In a perspective projection the side planes meet at the eye, so the vector from the eye to a
    // near corner is the direction of that frustum edge. An eye at the origin and a near corner
    // (-1, 1, -1) give (-1, 1, -1, 0).
    const TVector3Double eye = IntersectThreePlanes(right, left, top);
    for (int i = 0; i < 4; ++i) FrustumPoints[4 + i] = PointToSingle(nearPoints[i] - eye, 0);
  } else {
    const TVector4Double farPlane = ToDouble(Planes[5]);
    FrustumPoints[4] = PointToSingle(IntersectThreePlanes(top, left, farPlane), 1);
    FrustumPoints[5] = PointToSingle(IntersectThreePlanes(top, right, farPlane), 1);
    FrustumPoints[6] = PointToSingle(IntersectThreePlanes(bottom, right, farPlane), 1);
    FrustumPoints[7] = PointToSingle(IntersectThreePlanes(bottom, left, farPlane), 1);
  }
}

void TFrustum::Move(const TVector3& V) {
  for (TVector4& plane : Planes) MovePlane(plane, V);
  NormalizePlanes();
}

TFrustum TFrustum::ToLocalSpace(const TMatrix4& M) const {
  TFrustum r;
  r.FarInfinite = FarInfinite;
  const int n = UsedPlanes();
  // For a plane P, P . (M p) equals (M transposed P) . p, so each component is a column of M
  // dotted with the plane and no inverse is needed. If M scales by 2, (1, 0, 0, 1) becomes (2, 0,
  // 0, 1), that is x >= -0.5. The box tests read only signs and accept such planes, but
  // FrustumSphereCollisionPossible compares real distances and needs NormalizePlanes first when M
  // scales.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) r.Planes[i].Data[k] = TVector4::DotProduct(M.Column(k), Planes[i]);
  if (FarInfinite) r.Planes[5] = TVector4(0, 0, 0, 0);
  return r;
}

}  // namespace ostrel
