/*
 * Implements the larger vector and matrix operations: building rotation and camera matrices,
 * measuring angles, rotating points, parsing text and intersecting lines, planes, spheres and
 * cylinders. Matrices are indexed Data[column][row] throughout and multiply column vectors. Small
 * routines feed larger ones: look-at goes through look-direction to the coordinate system
 * matrices, signed angles use the point rotation, and both ray tests share one quadratic solver.
 * Rotations compute sine and cosine in double and narrow the result to float. Ray tests report a
 * miss by returning false, while the angle, line and plane routines raise exceptions for input
 * that has no answer.
 */
#include "base/OstrelVectors.h"

#include <cmath>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"

namespace ostrel {

namespace detail {
void RaiseTransformedResultInvalid(const std::string& message) {
  throw ETransformedResultInvalid(message);
}
// A result with a homogeneous w of 0 is a direction, which cannot be divided by w to give a 3D
// point.
void RaisePointTransformedToDirection() {
  throw ETransformedResultInvalid("3D point transformed by 4x4 matrix to a direction");
}
}  // namespace detail

namespace {

// Shared by the general and the 90 degree rotation, which both return the point unchanged for a
// zero axis.
const char* const ZeroAxisWarning =
    "RotatePointAroundAxisRad called with rotation Axis = zero but non-zero rotation Angle, "
    "this is invalid";

// Whitespace between the numbers of a vector's text.
const TSetOfChars VectorTextDelimiters{'\t', '\n', '\r', ' '};

template <class Vector>
Vector ParseVectorText(std::string_view s) {
  Vector result;
  // The position is carried from one ReadNextToken call to the next, so each call continues where
  // the last stopped.
  int64_t seekPos = 1;
  for (int i = 0; i < Vector::Count; ++i)
    result.Data[i] = static_cast<float>(StrToFloatWithDot(ReadNextToken(s, seekPos, VectorTextDelimiters)));
  // Rejects surplus text: "1 2 3 4" read as a TVector3 takes three numbers, then finds "4" and
  // raises. Trailing whitespace is accepted because it yields an empty token.
  if (!ReadNextToken(s, seekPos, VectorTextDelimiters).empty())
    throw EConvertError("Expected end of data when reading vector from string");
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversions

TMatrix3 Matrix3FromDouble(const TMatrix3Double& m) {
  TMatrix3 r;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) r.Data[c][k] = static_cast<float>(m.Data[c][k]);
  return r;
}

TMatrix4 Matrix4FromDouble(const TMatrix4Double& m) {
  TMatrix4 r;
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) r.Data[c][k] = static_cast<float>(m.Data[c][k]);
  return r;
}

// Widening float to double is exact, so passing the result to Matrix4FromDouble gives back the
// same values.
TMatrix4Double Matrix4ToDouble(const TMatrix4& m) {
  TMatrix4Double r;
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) r.Data[c][k] = m.Data[c][k];
  return r;
}

// ---------------------------------------------------------------------------------------------
// Matrix builders

TMatrix4 MakeRotationMatrix(float Angle, const TVector3& Axis) {
  // Builds cos*I + (1 - cos)*a*aT plus sine terms for the unit axis a. The formula holds only for
  // length 1, hence the normalisation. A quarter turn about (0,0,1) takes (1,0,0) to (0,1,0),
  // within rounding.
  const TVector3 a = Axis.Normalize();
  const double s = std::sin(static_cast<double>(Angle));
  const double c = std::cos(static_cast<double>(Angle));
  TMatrix4 m = OuterProductMatrix(a);
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) {
      const double e = m.Data[col][row];
      // On the diagonal e is a squared component, and e + (1 - e)*c equals c + (1 - c)*e.
      // Elsewhere only the (1 - c) part applies, and the sine terms are added below.
      m.Data[col][row] = static_cast<float>(col == row ? e + (1 - e) * c : e * (1 - c));
    }
  // Data[column][row]: row 0 gets -s*az (column 1) and +s*ay (column 2), and so on.
  m.Data[1][0] = static_cast<float>(m.Data[1][0] - s * a.Data[2]);
  m.Data[2][0] = static_cast<float>(m.Data[2][0] + s * a.Data[1]);
  m.Data[0][1] = static_cast<float>(m.Data[0][1] + s * a.Data[2]);
  m.Data[2][1] = static_cast<float>(m.Data[2][1] - s * a.Data[0]);
  m.Data[0][2] = static_cast<float>(m.Data[0][2] - s * a.Data[1]);
  m.Data[1][2] = static_cast<float>(m.Data[1][2] + s * a.Data[0]);
  return m;
}

TMatrix4 MakeRotationMatrix(float Angle, float AxisX, float AxisY, float AxisZ) {
  return MakeRotationMatrix(Angle, TVector3(AxisX, AxisY, AxisZ));
}

void MakeRotationMatrixPair(float Angle, const TVector3& Axis, TMatrix4& M, TMatrix4& MInverse) {
  M = MakeRotationMatrix(Angle, Axis);
  // The inverse of a rotation is its transpose, which avoids a general inversion.
  MInverse = M.Transpose();
}

void MakeRotationMatrixPair(const TVector4& AxisAngle, TMatrix4& M, TMatrix4& MInverse) {
  // The fourth component is the angle in radians, the first three the axis.
  MakeRotationMatrixPair(AxisAngle.Data[3], AxisAngle.XYZ(), M, MInverse);
}

TMatrix4 ToCoordinateSystemMatrix(const TVector3& Origin, const TVector3& X, const TVector3& Y,
                                  const TVector3& Z) {
  // Axes get w = 0 and the origin w = 1, so translation affects points but not directions. Local
  // (1,0,0) maps to Origin + X.
  return TMatrix4::FromColumns(TVector4(X, 0), TVector4(Y, 0), TVector4(Z, 0), TVector4(Origin, 1));
}

TMatrix4 ToCoordinateSystemMatrix(const TVector3& X, const TVector3& Y, const TVector3& Z) {
  return ToCoordinateSystemMatrix(TVector3(), X, Y, Z);
}

TMatrix4 FromCoordinateSystemMatrix(const TVector3& Origin, const TVector3& X, const TVector3& Y,
                                    const TVector3& Z) {
  // Each row projects a point on one axis after subtracting Origin: with Origin (5,0,0) and X
  // (1,0,0), the point (7,0,0) gets x = 7 - 5 = 2. This inverts ToCoordinateSystemMatrix only when
  // the axes are orthonormal, which is not checked.
  return TMatrix4::FromRows(TVector4(X, -TVector3::DotProduct(Origin, X)),
                            TVector4(Y, -TVector3::DotProduct(Origin, Y)),
                            TVector4(Z, -TVector3::DotProduct(Origin, Z)), TVector4(0, 0, 0, 1));
}

TMatrix4 FromCoordinateSystemMatrix(const TVector3& X, const TVector3& Y, const TVector3& Z) {
  return TMatrix4::FromRows(TVector4(X, 0), TVector4(Y, 0), TVector4(Z, 0), TVector4(0, 0, 0, 1));
}

void CoordinateSystemMatrices(const TVector3& X, const TVector3& Y, const TVector3& Z,
                              TMatrix4& ToMatrix, TMatrix4& FromMatrix) {
  ToMatrix = ToCoordinateSystemMatrix(X, Y, Z);
  FromMatrix = FromCoordinateSystemMatrix(X, Y, Z);
}

TMatrix4 ViewMatrixFromAxes(const TVector3& Eye, const TVector3& Dir, const TVector3& Side,
                            const TVector3& Up) {
  // The camera looks along its negative Z, so -Dir becomes the Z axis and points ahead of Eye get
  // negative Z.
  return FromCoordinateSystemMatrix(Eye, Side, Up, -Dir);
}

TMatrix4 MakeLookDirMatrix(const TVector3& Eye, const TVector3& Dir, const TVector3& Up) {
  // Up need not be perpendicular to Dir, but must not be parallel to it, or this product is zero.
  // For Dir (0,0,-1) and Up (0,1,0) the side is (1,0,0).
  const TVector3 side = TVector3::CrossProduct(Dir, Up).Normalize();
  const TVector3 dir = Dir.Normalize();
  // Recomputed from two perpendicular unit vectors, so the axes are orthonormal even when the
  // given Up was tilted or not of unit length.
  const TVector3 newUp = TVector3::CrossProduct(side, dir);
  return ViewMatrixFromAxes(Eye, dir, side, newUp);
}

TMatrix4 MakeLookAtMatrix(const TVector3& Eye, const TVector3& Center, const TVector3& Up) {
  return MakeLookDirMatrix(Eye, Center - Eye, Up);
}

TMatrix4 MakeLookDirMatrixFast(const TVector3& Dir, const TVector3& Up) {
  // Skips normalisation and the eye position, so Dir and Up must already be unit length and
  // perpendicular.
  return FromCoordinateSystemMatrix(TVector3::CrossProduct(Dir, Up), Up, -Dir);
}

TMatrix3 NormalTransformMatrix3(const TMatrix4& M) {
  TMatrix3 m3;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m3.Data[c][k] = M.Data[c][k];
  // The inverse transpose keeps normals perpendicular to surfaces under uneven scaling: a scale of
  // (2,1,1) multiplies a normal's x by 0.5. A singular matrix has no inverse, so its plain 3x3
  // part is returned. Results may need normalising.
  const float det = m3.Determinant();
  if (det == 0) return m3;
  return m3.Inverse(det).Transpose();
}

// ---------------------------------------------------------------------------------------------
// Angles and rotation

float CosAngleOfVectors(const TVector3& V1, const TVector3& V2) {
  // Multiplying squared lengths needs a single square root later. The zero test may have a
  // tolerance, so extremely short vectors can raise too.
  const double p = V1.LengthSqr() * V2.LengthSqr();
  if (FloatIsZero(p))
    throw EVectorInvalidOp("Cannot calculate angle between vectors, at least one of the vectors is zero");
  const float result = static_cast<float>(TVector3::DotProduct(V1, V2) / std::sqrt(p));
  // Rounding can push the quotient slightly past 1, where acos would return NaN.
  return Clamped(result, -1.0f, 1.0f);
}

float AngleBetweenVectors(const TVector3& V1, const TVector3& V2) {
  return std::acos(CosAngleOfVectors(V1, V2));
}

// Nothing divides by the lengths here, so both vectors must be of unit length.
float CosAngleOfNormals(const TVector3& V1, const TVector3& V2) {
  return Clamped(TVector3::DotProduct(V1, V2), -1.0f, 1.0f);
}

float AngleBetweenNormals(const TVector3& V1, const TVector3& V2) {
  return std::acos(CosAngleOfNormals(V1, V2));
}

// Turns V1 about Axis both ways and keeps the sign that lands nearer V2; a tie gives the positive
// angle. For V1 (1,0,0), V2 (0,1,0) and Axis (0,0,-1), the squared distances are about 4 and 0, so
// the result is -pi/2.
float SignedAngleBetweenVectors(const TVector3& V1, const TVector3& V2, const TVector3& Axis) {
  const float a = AngleBetweenVectors(V1, V2);
  const float d1 = SqrDistanceBetweenPoints(RotatePointAroundAxisRad(a, V1, Axis), V2);
  const float d2 = SqrDistanceBetweenPoints(RotatePointAroundAxisRad(-a, V1, Axis), V2);
  return d2 < d1 ? -a : a;
}

float SignedAngleBetweenVectors(const TVector3& V1, const TVector3& V2) {
  return SignedAngleBetweenVectors(V1, V2, TVector3::CrossProduct(V1, V2));
}

TVector3 RotatePointAroundAxisRad(float Angle, const TVector3& Point, const TVector3& Axis) {
  const double s = std::sin(static_cast<double>(Angle));
  const double c = std::cos(static_cast<double>(Angle));
  const float l = Axis.Length();
  // Guards the division below. A zero angle needs no axis, so that case returns the point without
  // a warning.
  if (l == 0) {
    if (Angle != 0) LogWarning(ZeroAxisWarning);
    return Point;
  }
  const TVector3 a = Axis / l;
  const double ax = a.Data[0], ay = a.Data[1], az = a.Data[2];
  const double x = Point.Data[0], y = Point.Data[1], z = Point.Data[2];
  const double omc = 1 - c;
  // Applies the same rotation as MakeRotationMatrix straight to the point, without building a
  // matrix.
  return {static_cast<float>((c + omc * ax * ax) * x + (omc * ax * ay - s * az) * y +
                             (omc * ax * az + s * ay) * z),
          static_cast<float>((omc * ax * ay + s * az) * x + (c + omc * ay * ay) * y +
                             (omc * ay * az - s * ax) * z),
          static_cast<float>((omc * ax * az - s * ay) * x + (omc * ay * az + s * ax) * y +
                             (c + omc * az * az) * z)};
}

TVector3 RotatePointAroundAxis(const TVector4& AxisAngle, const TVector3& Point) {
  return RotatePointAroundAxisRad(AxisAngle.Data[3], Point, AxisAngle.XYZ());
}

TVector3 RotatePointAroundAxis90(const TVector3& Point, const TVector3& Axis) {
  const float l = Axis.Length();
  if (l == 0) {
    LogWarning(ZeroAxisWarning);
    return Point;
  }
  const TVector3 a = Axis / l;
  const float ax = a.Data[0], ay = a.Data[1], az = a.Data[2];
  const float x = Point.Data[0], y = Point.Data[1], z = Point.Data[2];
  // This is the general formula with cosine 0 and sine -1, so it turns opposite to
  // RotatePointAroundAxisRad with a positive angle: (1,0,0) about (0,0,1) becomes (0,-1,0).
  // MakeVectorOrthogonalInPlane depends on this direction.
  return {ax * ax * x + (ax * ay + az) * y + (ax * az - ay) * z,
          (ax * ay - az) * x + ay * ay * y + (ay * az + ax) * z,
          (ax * az + ay) * x + (ay * az - ax) * y + az * az * z};
}

TVector2 RotatePoint2D(const TVector2& P, float Angle) {
  const double s = std::sin(static_cast<double>(Angle));
  const double c = std::cos(static_cast<double>(Angle));
  // Turns X towards Y for a positive angle: (1,0) by pi/2 becomes (0,1), within rounding.
  return {static_cast<float>(P.Data[0] * c - P.Data[1] * s),
          static_cast<float>(P.Data[1] * c + P.Data[0] * s)};
}

// ---------------------------------------------------------------------------------------------
// Components and directions

bool VectorsParallel(const TVector3& V1, const TVector3& V2) {
  // The largest component gives the steadiest divisor. If even that is zero, V1 is zero and counts
  // as parallel to anything.
  const int i = LargestAbsComponent(V1);
  if (FloatIsZero(V1.Data[i])) return true;
  // Parallel vectors share one ratio: for (2,4,6) and (1,2,3), r = 0.5 and the other components
  // match as 1 and 2. A negative ratio passes too, so opposite vectors are parallel.
  const float r = V2.Data[i] / V1.Data[i];
  int j = 0, k = 0;
  OtherTwoAxes(i, j, k);
  return FloatsEqual(V1.Data[j] * r, V2.Data[j]) && FloatsEqual(V1.Data[k] * r, V2.Data[k]);
}

void MakeVectorOrthogonalInPlane(TVector3& V1, const TVector3& V2, const TVector3& Fallback) {
  // Parallel vectors span no plane, so their cross product is zero and Fallback is used as given,
  // without adjusting its length.
  const TVector3 a = TVector3::CrossProduct(V1, V2);
  if (a.IsZero()) {
    V1 = Fallback;
    return;
  }
  // Turning V2 by this quarter turn about V1 x V2 ends on the side where V1 lies. The scaling then
  // keeps V1's length: (3,4,0) against (1,0,0) becomes (0,5,0).
  const TVector3 r = RotatePointAroundAxis90(V2, a);
  V1 = r * (V1.Length() / r.Length());
}

void MakeVectorOrthogonalInPlane(TVector3& V1, const TVector3& V2) {
  MakeVectorOrthogonalInPlane(V1, V2, SomeOrthogonalVector(V2));
}

TVector3 VectorOrthogonalInPlane(const TVector3& V1, const TVector3& V2) {
  TVector3 result = V1;
  MakeVectorOrthogonalInPlane(result, V2);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Text

TVector3 ParseVector3(std::string_view S) { return ParseVectorText<TVector3>(S); }
TVector4 ParseVector4(std::string_view S) { return ParseVectorText<TVector4>(S); }

// ---------------------------------------------------------------------------------------------
// Planes and lines

TVector4 TransformPlane(const TVector4& Plane, const TMatrix4& M) {
  const TVector3 n = Plane.XYZ();
  const int i = LargestAbsComponent(n);
  TVector3 p;
  // Finds a point on the plane along the axis where the normal is largest, which keeps the divisor
  // away from zero for a valid plane. Plane (0,2,0,-6) gives (0,3,0); moved by (0,1,0), the point
  // is (0,4,0) and the result (0,2,0,-8).
  p.Data[i] = -Plane.Data[3] / n.Data[i];
  const TVector3 newPoint = M.MultPoint(p);
  const TVector3 newNormal = M.MultDirection(n);
  return TVector4(newNormal, -TVector3::DotProduct(newPoint, newNormal));
}

TVector2 Lines2DIntersection(const TVector3& L1, const TVector3& L2) {
  const float a1 = L1.Data[0], b1 = L1.Data[1], c1 = L1.Data[2];
  const float a2 = L2.Data[0], b2 = L2.Data[1], c2 = L2.Data[2];
  TVector2 r;
  // Lines are a*x + b*y + c = 0. Dividing by the larger of a1 and b1 avoids a zero divisor for a
  // valid L1. Here x is eliminated: (1,0,-2) and (0,1,-3) give den = -1, y = 3, then x = 2.
  if (std::fabs(b1) < std::fabs(a1)) {
    const float t = a2 / a1;
    const float den = b1 * t - b2;
    if (den == 0) throw ELinesParallel("Lines are parallel, Lines2DIntersection not possible");
    r.Data[1] = -(c1 * t - c2) / den;
    r.Data[0] = -(b1 * r.Data[1] + c1) / a1;
  } else {
    // The mirror case eliminates y and solves for x first.
    const float t = b2 / b1;
    const float den = a1 * t - a2;
    if (den == 0) throw ELinesParallel("Lines are parallel, Lines2DIntersection not possible");
    r.Data[0] = -(c1 * t - c2) / den;
    r.Data[1] = -(a1 * r.Data[0] + c1) / b1;
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Intersections

bool TrySmallestNonNegativeQuadraticRoot(float& T, float A, float B, float C) {
  if (A == 0) {
    // Not a quadratic: B t + C = 0 (no root when B is 0 too).
    if (B == 0) return false;
    const float t = -C / B;
    // Written as a negation so that NaN is rejected as well.
    if (!(t >= 0)) return false;
    T = t;
    return true;
  }
  const float delta = B * B - 4 * A * C;
  if (delta < 0) return false;
  if (delta == 0) {
    // T is assigned even if the root is negative, so callers may use it only after a true result.
    T = -B / (2 * A);
    return T >= 0;
  }
  const float root = std::sqrt(delta);
  float t1 = (-B - root) / (2 * A);
  float t2 = (root - B) / (2 * A);
  // A negative A reverses the order of the two roots, and the choice below needs the smaller
  // first. Roots 1 and 5 give 1, while -1 and 7 give 7.
  if (t1 > t2) std::swap(t1, t2);
  if (t1 >= 0) {
    T = t1;
  } else if (t2 >= 0) {
    T = t2;
  } else {
    return false;
  }
  return true;
}

bool TrySphereRayIntersection(TVector3& Intersection, const TVector3& SphereCenter, float SphereRadius,
                              const TVector3& RayOrigin, const TVector3& RayDirection) {
  const TVector3 q = RayOrigin - SphereCenter;
  // Substituting the ray into the sphere's equation gives a quadratic in t; the direction need not
  // be unit length. For a unit sphere at zero, origin (0,0,5) and direction (0,0,-1), the
  // coefficients are 1, -10, 24, t is 4 and the hit (0,0,1). From inside the sphere, the exit
  // point is found.
  const float a = RayDirection.LengthSqr();
  const float b = 2 * TVector3::DotProduct(RayDirection, q);
  const float c = q.LengthSqr() - SphereRadius * SphereRadius;
  float t = 0;
  if (!TrySmallestNonNegativeQuadraticRoot(t, a, b, c)) return false;
  Intersection = RayOrigin + RayDirection * t;
  return true;
}

bool TryCylinderRayIntersection(TVector3& Intersection, const TVector3& CylinderAxisOrigin,
                                const TVector3& CylinderAxis, float CylinderRadius,
                                const TVector3& RayOrigin, const TVector3& RayDirection) {
  const TVector3 u = CylinderAxis.Normalize();
  const float ux = u.Data[0], uy = u.Data[1], uz = u.Data[2];
  // Squared distance from the axis: the quadratic form below (|u| = 1), and its bilinear form.
  const float fx = uy * uy + uz * uz, fy = ux * ux + uz * uz, fz = ux * ux + uy * uy;
  const float gxy = ux * uy, gxz = ux * uz, gyz = uy * uz;
  // Equals |v|^2 - (v.u)^2, the squared length of the part of v perpendicular to the axis. For an
  // axis along Z it reduces to x*x + y*y.
  auto form = [&](const TVector3& v) {
    const float x = v.Data[0], y = v.Data[1], z = v.Data[2];
    return fx * x * x + fy * y * y + fz * z * z - 2 * gxy * x * y - 2 * gxz * x * z - 2 * gyz * y * z;
  };
  auto bilinear = [&](const TVector3& q, const TVector3& d) {
    return fx * q.Data[0] * d.Data[0] + fy * q.Data[1] * d.Data[1] + fz * q.Data[2] * d.Data[2] -
           gxy * (q.Data[0] * d.Data[1] + q.Data[1] * d.Data[0]) -
           gxz * (q.Data[0] * d.Data[2] + q.Data[2] * d.Data[0]) -
           gyz * (q.Data[1] * d.Data[2] + q.Data[2] * d.Data[1]);
  };
  const TVector3 q = RayOrigin - CylinderAxisOrigin;
  const float a = form(RayDirection);
  // The cylinder is unbounded along its axis, with no caps. For a ray parallel to the axis, a and
  // b vanish apart from rounding, and the solver finds no root when both are exactly 0.
  const float b = 2 * bilinear(q, RayDirection);
  const float c = form(q) - CylinderRadius * CylinderRadius;
  float t = 0;
  if (!TrySmallestNonNegativeQuadraticRoot(t, a, b, c)) return false;
  Intersection = RayOrigin + RayDirection * t;
  return true;
}

void IntersectTwoPlanes(const TVector4Double& Plane0, const TVector4Double& Plane1,
                        TVector3Double& LinePoint, TVector3Double& LineDir) {
  LineDir = TVector3Double::CrossProduct(Plane0.XYZ(), Plane1.XYZ());
  // The line certainly crosses the plane where its largest direction component's coordinate is 0,
  // so that coordinate is fixed at 0 and two equations remain for j and k.
  const int i = LargestAbsComponentDouble(LineDir);
  if (FloatIsZero(LineDir.Data[i]))
    throw EPlanesParallel("Unable to calculate intersection line of two planes " + Plane0.ToRawString() +
                          " and " + Plane1.ToRawString() + " because " + "planes are parallel");
  int j = 0, k = 0;
  OtherTwoAxes(i, j, k);
  const TVector4Double *pa = nullptr, *pb = nullptr;
  // pa must be the plane with a usable j coefficient, because the elimination divides by it.
  if (!FloatIsZero(Plane0.Data[j])) {
    pa = &Plane0;
    pb = &Plane1;
  } else if (!FloatIsZero(Plane1.Data[j])) {
    pa = &Plane1;
    pb = &Plane0;
  } else {
    throw Exception("Cannot calculate intersection line of two planes");
  }
  TVector3Double point;
  point.Data[i] = 0;
  // Adding s times pa to pb cancels j. The remaining e is, up to sign, LineDir.Data[i] /
  // pa->Data[j], so it is not zero. Planes (1,0,0,-2) and (0,1,0,-3) give the point (2,3,0) and
  // direction (0,0,1).
  const double s = -pb->Data[j] / pa->Data[j];
  const double e = pa->Data[k] * s + pb->Data[k];
  const double f = pa->Data[3] * s + pb->Data[3];
  point.Data[k] = -f / e;
  point.Data[j] = -(pa->Data[k] * point.Data[k] + pa->Data[3]) / pa->Data[j];
  LinePoint = point;
}

TVector3Double IntersectThreePlanes(const TVector4Double& Plane0, const TVector4Double& Plane1,
                                    const TVector4Double& Plane2) {
  TVector3Double linePoint, lineDir;
  IntersectTwoPlanes(Plane0, Plane1, linePoint, lineDir);
  TVector3Double result;
  // Fails when the line from the first two planes does not meet the third in one point. With the
  // line through (2,3,0) along Z and third plane (0,0,1,-4), the result is (2,3,4). Parallel first
  // planes raise earlier, in IntersectTwoPlanes.
  if (!TryPlaneLineIntersectionDouble(result, Plane2, linePoint, lineDir))
    throw Exception(
        "Cannot calculate intersection point of three planes :intersection line of first two "
        "planes is parallel to the 3rd plane");
  return result;
}

}  // namespace ostrel
