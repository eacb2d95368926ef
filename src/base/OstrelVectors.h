// Vector and matrix math: the single- and double-precision records (TVector2 ... TMatrix4,
// TVector2Double ... TMatrix4Double), integer and byte vectors, matrix builders and
// transformations, vector geometry, planes, 2D lines and intersections.
//
// Conventions: angles in radians; a rotation is a TVector4 (axis x, y, z; angle w),
// right-handed; a plane is a TVector4 (a, b, c, d) meaning a*x + b*y + c*z + d = 0; a 2D line
// is a TVector3 (a, b, c) meaning a*x + b*y + c = 0; a line is (point, direction), a ray the
// same with t >= 0, a segment (origin, direction) has 0 <= t <= 1. Axis indexes 0, 1, 2 are
// X, Y, Z. The zero test is |x| <= 1E-4 (Single) or 1E-12 (Double).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectorsInternalDouble.h"
#include "base/OstrelVectorsInternalSingle.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Exceptions of plane and line intersections

// Two 2D lines are parallel (Lines2DIntersection).
OSTREL_DECLARE_EXCEPTION(ELinesParallel, Exception);
// Two planes are parallel (IntersectTwoPlanes).
OSTREL_DECLARE_EXCEPTION(EPlanesParallel, Exception);

// ---------------------------------------------------------------------------------------------
// Integer and byte vectors (plain values; comparisons are exact; arithmetic wraps)

namespace detail {
constexpr int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
}  // namespace detail

struct TVector2Integer {
  int32_t Data[2];
  constexpr TVector2Integer() : Data{0, 0} {}
  constexpr TVector2Integer(int32_t x, int32_t y) : Data{x, y} {}
  constexpr int32_t& X() { return Data[0]; }
  constexpr int32_t& Y() { return Data[1]; }
  constexpr int32_t X() const { return Data[0]; }
  constexpr int32_t Y() const { return Data[1]; }
  constexpr int32_t& operator[](int i) { return Data[i]; }
  constexpr int32_t operator[](int i) const { return Data[i]; }
  static constexpr TVector2Integer Zero() { return {}; }
  constexpr TVector2Integer operator+(const TVector2Integer& b) const {
    return {detail::WrapAdd(Data[0], b.Data[0]), detail::WrapAdd(Data[1], b.Data[1])};
  }
  constexpr TVector2Integer operator-(const TVector2Integer& b) const {
    return {detail::WrapSub(Data[0], b.Data[0]), detail::WrapSub(Data[1], b.Data[1])};
  }
  constexpr TVector2Integer operator-() const { return Zero() - *this; }
  constexpr bool IsZero() const { return Data[0] == 0 && Data[1] == 0; }
  static constexpr bool Equals(const TVector2Integer& a, const TVector2Integer& b) {
    return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1];
  }
  // "%d %d".
  std::string ToString() const { return Format("%d %d", Data[0], Data[1]); }
};

struct TVector4Integer {
  int32_t Data[4];
  constexpr TVector4Integer() : Data{0, 0, 0, 0} {}
  constexpr TVector4Integer(int32_t x, int32_t y, int32_t z, int32_t w) : Data{x, y, z, w} {}
  constexpr int32_t& X() { return Data[0]; }
  constexpr int32_t& Y() { return Data[1]; }
  constexpr int32_t& Z() { return Data[2]; }
  constexpr int32_t& W() { return Data[3]; }
  constexpr int32_t X() const { return Data[0]; }
  constexpr int32_t Y() const { return Data[1]; }
  constexpr int32_t Z() const { return Data[2]; }
  constexpr int32_t W() const { return Data[3]; }
  constexpr int32_t& operator[](int i) { return Data[i]; }
  constexpr int32_t operator[](int i) const { return Data[i]; }
  static constexpr TVector4Integer Zero() { return {}; }
  constexpr TVector4Integer operator+(const TVector4Integer& b) const {
    return {detail::WrapAdd(Data[0], b.Data[0]), detail::WrapAdd(Data[1], b.Data[1]),
            detail::WrapAdd(Data[2], b.Data[2]), detail::WrapAdd(Data[3], b.Data[3])};
  }
  constexpr TVector4Integer operator-(const TVector4Integer& b) const {
    return {detail::WrapSub(Data[0], b.Data[0]), detail::WrapSub(Data[1], b.Data[1]),
            detail::WrapSub(Data[2], b.Data[2]), detail::WrapSub(Data[3], b.Data[3])};
  }
  constexpr TVector4Integer operator-() const { return Zero() - *this; }
  constexpr bool IsZero() const { return Data[0] == 0 && Data[1] == 0 && Data[2] == 0 && Data[3] == 0; }
  static constexpr bool Equals(const TVector4Integer& a, const TVector4Integer& b) {
    return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2] &&
           a.Data[3] == b.Data[3];
  }
  // "%d %d %d %d".
  std::string ToString() const { return Format("%d %d %d %d", Data[0], Data[1], Data[2], Data[3]); }
};

struct TVector3Cardinal {
  uint32_t Data[3];
  constexpr TVector3Cardinal() : Data{0, 0, 0} {}
  constexpr TVector3Cardinal(uint32_t x, uint32_t y, uint32_t z) : Data{x, y, z} {}
  constexpr uint32_t& X() { return Data[0]; }
  constexpr uint32_t& Y() { return Data[1]; }
  constexpr uint32_t& Z() { return Data[2]; }
  constexpr uint32_t X() const { return Data[0]; }
  constexpr uint32_t Y() const { return Data[1]; }
  constexpr uint32_t Z() const { return Data[2]; }
  constexpr uint32_t& operator[](int i) { return Data[i]; }
  constexpr uint32_t operator[](int i) const { return Data[i]; }
  static constexpr TVector3Cardinal Zero() { return {}; }
  constexpr TVector3Cardinal operator+(const TVector3Cardinal& b) const {
    return {Data[0] + b.Data[0], Data[1] + b.Data[1], Data[2] + b.Data[2]};
  }
  constexpr TVector3Cardinal operator-(const TVector3Cardinal& b) const {
    return {Data[0] - b.Data[0], Data[1] - b.Data[1], Data[2] - b.Data[2]};
  }
  constexpr TVector3Cardinal operator-() const { return Zero() - *this; }
  constexpr bool IsZero() const { return Data[0] == 0 && Data[1] == 0 && Data[2] == 0; }
  static constexpr bool Equals(const TVector3Cardinal& a, const TVector3Cardinal& b) {
    return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2];
  }
  // "%d %d %d".
  std::string ToString() const { return Format("%d %d %d", Data[0], Data[1], Data[2]); }
};

// 8-bit vectors (8-bit colours).
struct TVector2Byte {
  uint8_t Data[2];
  constexpr TVector2Byte() : Data{0, 0} {}
  constexpr TVector2Byte(uint8_t x, uint8_t y) : Data{x, y} {}
  constexpr uint8_t& operator[](int i) { return Data[i]; }
  constexpr uint8_t operator[](int i) const { return Data[i]; }
  constexpr uint8_t X() const { return Data[0]; }
  constexpr uint8_t Y() const { return Data[1]; }
};
struct TVector3Byte {
  uint8_t Data[3];
  constexpr TVector3Byte() : Data{0, 0, 0} {}
  constexpr TVector3Byte(uint8_t x, uint8_t y, uint8_t z) : Data{x, y, z} {}
  constexpr uint8_t& operator[](int i) { return Data[i]; }
  constexpr uint8_t operator[](int i) const { return Data[i]; }
  constexpr uint8_t X() const { return Data[0]; }
  constexpr uint8_t Y() const { return Data[1]; }
  constexpr uint8_t Z() const { return Data[2]; }
};
struct TVector4Byte {
  uint8_t Data[4];
  constexpr TVector4Byte() : Data{0, 0, 0, 0} {}
  constexpr TVector4Byte(uint8_t x, uint8_t y, uint8_t z, uint8_t w) : Data{x, y, z, w} {}
  constexpr uint8_t& operator[](int i) { return Data[i]; }
  constexpr uint8_t operator[](int i) const { return Data[i]; }
  constexpr uint8_t X() const { return Data[0]; }
  constexpr uint8_t Y() const { return Data[1]; }
  constexpr uint8_t Z() const { return Data[2]; }
  constexpr uint8_t W() const { return Data[3]; }
};

static_assert(sizeof(TVector2Integer) == 8 && sizeof(TVector4Integer) == 16);
static_assert(sizeof(TVector3Cardinal) == 12);
static_assert(sizeof(TVector2Byte) == 2 && sizeof(TVector3Byte) == 3 && sizeof(TVector4Byte) == 4);

// ---------------------------------------------------------------------------------------------
// Constructors and conversions

constexpr TVector2 Vector2(float x, float y) { return {x, y}; }
constexpr TVector3 Vector3(float x, float y, float z) { return {x, y, z}; }
constexpr TVector4 Vector4(float x, float y, float z, float w) { return {x, y, z, w}; }
constexpr TVector4 Vector4(const TVector3& v, float w) { return {v, w}; }

// Element-wise precision conversion (Double to Single rounds to nearest).
TMatrix3 Matrix3FromDouble(const TMatrix3Double& m);
TMatrix4 Matrix4FromDouble(const TMatrix4Double& m);
TMatrix4Double Matrix4ToDouble(const TMatrix4& m);

// Each component * 255, rounded to nearest with halves to even, clamped to 0..255.
// Raises EConvertError for a NaN component (RoundClampByte).
inline TVector3Byte Vector3ToByte(const TVector3& v) {
  return {RoundClampByte(v.Data[0] * 255.0f), RoundClampByte(v.Data[1] * 255.0f),
          RoundClampByte(v.Data[2] * 255.0f)};
}
inline TVector4Byte Vector4ToByte(const TVector4& v) {
  return {RoundClampByte(v.Data[0] * 255.0f), RoundClampByte(v.Data[1] * 255.0f),
          RoundClampByte(v.Data[2] * 255.0f), RoundClampByte(v.Data[3] * 255.0f)};
}
// Each byte / 255, computed in double precision.
constexpr TVector3 Vector3FromByte(const TVector3Byte& v) {
  return {static_cast<float>(v.Data[0] / 255.0), static_cast<float>(v.Data[1] / 255.0),
          static_cast<float>(v.Data[2] / 255.0)};
}

inline void SwapVector2(TVector2& a, TVector2& b) { std::swap(a, b); }
inline void SwapVector3(TVector3& a, TVector3& b) { std::swap(a, b); }

// Each component converted from little-endian to the machine's byte order (the identity
// on little-endian machines).
inline TVector2 LittleEndianToNative(const TVector2& v) {
  return {LittleEndianToNativeSingle(v.Data[0]), LittleEndianToNativeSingle(v.Data[1])};
}
inline TVector3 LittleEndianToNative(const TVector3& v) {
  return {LittleEndianToNativeSingle(v.Data[0]), LittleEndianToNativeSingle(v.Data[1]),
          LittleEndianToNativeSingle(v.Data[2])};
}

// ---------------------------------------------------------------------------------------------
// Matrices

// Inverts in Single (zero test 1E-4); when that refuses, retries in Double (1E-12) and
// converts back. False, MInverse untouched, when both refuse.
inline bool TryMatrixInverseViaDouble(const TMatrix4& M, TMatrix4& MInverse) {
  if (M.TryInverse(MInverse)) return true;
  TMatrix4Double inverseDouble;
  if (!Matrix4ToDouble(M).TryInverse(inverseDouble)) return false;
  MInverse = Matrix4FromDouble(inverseDouble);
  return true;
}

// Identity with V as the translation.
constexpr TMatrix4 MakeTranslationMatrix(const TVector3& V) {
  TMatrix4 m = TMatrix4::Identity();
  m.Data[3][0] = V.Data[0];
  m.Data[3][1] = V.Data[1];
  m.Data[3][2] = V.Data[2];
  return m;
}

// In place: M := M * Translation(V), MInverse := Translation(-V) * MInverse (the pair stays
// mutually inverse).
constexpr void MultMatricesTranslation(TMatrix4& M, TMatrix4& MInverse, const TVector3& V) {
  for (int r = 0; r < 4; ++r)
    M.Data[3][r] += V.Data[0] * M.Data[0][r] + V.Data[1] * M.Data[1][r] + V.Data[2] * M.Data[2][r];
  for (int c = 0; c < 4; ++c) {
    const float bottom = MInverse.Data[c][3];
    MInverse.Data[c][0] -= V.Data[0] * bottom;
    MInverse.Data[c][1] -= V.Data[1] * bottom;
    MInverse.Data[c][2] -= V.Data[2] * bottom;
  }
}

// Identity with S on the diagonal.
constexpr TMatrix4 MakeScalingMatrix(const TVector3& S) {
  TMatrix4 m = TMatrix4::Identity();
  m.Data[0][0] = S.Data[0];
  m.Data[1][1] = S.Data[1];
  m.Data[2][2] = S.Data[2];
  return m;
}

// M = MakeScalingMatrix(S); MInverse has 1 / S on its diagonal, except that with AllowZero
// and some component of S passing the zero test MInverse is the identity.
constexpr void MakeScalingMatrixPair(const TVector3& S, bool AllowZero, TMatrix4& M, TMatrix4& MInverse) {
  M = MakeScalingMatrix(S);
  MInverse = TMatrix4::Identity();
  if (!AllowZero || !(FloatIsZero(S.Data[0]) || FloatIsZero(S.Data[1]) || FloatIsZero(S.Data[2]))) {
    MInverse.Data[0][0] = 1 / S.Data[0];
    MInverse.Data[1][1] = 1 / S.Data[1];
    MInverse.Data[2][2] = 1 / S.Data[2];
  }
}

// The right-handed rotation by Angle around Axis (normalised unless of length exactly 0; a
// zero axis gives cos(Angle) * identity in the upper-left 3x3).
TMatrix4 MakeRotationMatrix(float Angle, const TVector3& Axis);
TMatrix4 MakeRotationMatrix(float Angle, float AxisX, float AxisY, float AxisZ);
// M as MakeRotationMatrix, MInverse its transpose. The TVector4 overload takes the axis from
// x, y, z and the angle from w.
void MakeRotationMatrixPair(float Angle, const TVector3& Axis, TMatrix4& M, TMatrix4& MInverse);
void MakeRotationMatrixPair(const TVector4& AxisAngle, TMatrix4& M, TMatrix4& MInverse);

// Zero except the upper-left 3x3 = V * V^T and the bottom-right 1.
constexpr TMatrix4 OuterProductMatrix(const TVector3& V) {
  TMatrix4 m;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m.Data[c][r] = V.Data[r] * V.Data[c];
  m.Data[3][3] = 1;
  return m;
}

// V.x * X + V.y * Y + V.z * Z.
constexpr TVector3 ToCoordinateSystem(const TVector3& V, const TVector3& X, const TVector3& Y,
                                      const TVector3& Z) {
  return X * V.Data[0] + Y * V.Data[1] + Z * V.Data[2];
}
// Columns X, Y, Z and Origin (0 without it), bottom row 0 0 0 1.
TMatrix4 ToCoordinateSystemMatrix(const TVector3& Origin, const TVector3& X, const TVector3& Y,
                                  const TVector3& Z);
TMatrix4 ToCoordinateSystemMatrix(const TVector3& X, const TVector3& Y, const TVector3& Z);
// Rows X, Y, Z, translation (-Origin.X, -Origin.Y, -Origin.Z) as dot products (0 without
// Origin); the inverse of ToCoordinateSystemMatrix for orthonormal axes.
TMatrix4 FromCoordinateSystemMatrix(const TVector3& Origin, const TVector3& X, const TVector3& Y,
                                    const TVector3& Z);
TMatrix4 FromCoordinateSystemMatrix(const TVector3& X, const TVector3& Y, const TVector3& Z);
// Both of the above without origin.
void CoordinateSystemMatrices(const TVector3& X, const TVector3& Y, const TVector3& Z,
                              TMatrix4& ToMatrix, TMatrix4& FromMatrix);

// View matrix of a camera at Eye looking at Center (along -Z of its own space), Up roughly up.
TMatrix4 MakeLookAtMatrix(const TVector3& Eye, const TVector3& Center, const TVector3& Up);
// The same from a direction; Dir and Up need not be normalised nor perpendicular.
TMatrix4 MakeLookDirMatrix(const TVector3& Eye, const TVector3& Dir, const TVector3& Up);
// FromCoordinateSystemMatrix(Eye, Side, Up, -Dir).
TMatrix4 ViewMatrixFromAxes(const TVector3& Eye, const TVector3& Dir, const TVector3& Side,
                            const TVector3& Up);
// For Dir and Up already normalised and perpendicular: rows Dir x Up, Up, -Dir; no translation.
TMatrix4 MakeLookDirMatrixFast(const TVector3& Dir, const TVector3& Up);

// The transpose of the inverse of M's upper-left 3x3; that 3x3 unchanged when its
// determinant is exactly 0.
TMatrix3 NormalTransformMatrix3(const TMatrix4& M);

// One scale factor for a possibly non-uniform scaling: the mean of the factors, or the
// mean of their absolute values when two factors have opposite signs.
constexpr float Approximate3DScale(float X, float Y, float Z) {
  if (X * Y < 0 || X * Z < 0 || Y * Z < 0)
    return (detail::AbsValue(X) + detail::AbsValue(Y) + detail::AbsValue(Z)) / 3;
  return (X + Y + Z) / 3;
}
constexpr float Approximate3DScale(const TVector3& V) { return Approximate3DScale(V.Data[0], V.Data[1], V.Data[2]); }
// From the diagonal elements (flat 0, 5, 10); ignores rotation.
constexpr float Approximate3DScale(const TMatrix4& M) {
  return Approximate3DScale(M.Data[0][0], M.Data[1][1], M.Data[2][2]);
}
constexpr float Approximate2DScale(float X, float Y) {
  if (X * Y < 0) return (detail::AbsValue(X) + detail::AbsValue(Y)) / 2;
  return (X + Y) / 2;
}
constexpr float Approximate2DScale(const TVector2& V) { return Approximate2DScale(V.Data[0], V.Data[1]); }

// ---------------------------------------------------------------------------------------------
// Angles and rotation

// Cosine of the angle between two vectors, clamped to [-1, 1]. Raises EVectorInvalidOp
// "Cannot calculate angle between vectors, at least one of the vectors is zero" when
// LengthSqr(V1) * LengthSqr(V2) passes the Double zero test.
float CosAngleOfVectors(const TVector3& V1, const TVector3& V2);
// Arc cosine of CosAngleOfVectors (0..pi); raises as it does.
float AngleBetweenVectors(const TVector3& V1, const TVector3& V2);
// For unit vectors: the dot product clamped to [-1, 1]; no length test.
float CosAngleOfNormals(const TVector3& V1, const TVector3& V2);
float AngleBetweenNormals(const TVector3& V1, const TVector3& V2);
// AngleBetweenVectors with a sign: negative when rotating V1 by the negative angle around
// Axis brings it closer to V2 (ties positive). Without Axis, V1 x V2 is the axis.
float SignedAngleBetweenVectors(const TVector3& V1, const TVector3& V2, const TVector3& Axis);
float SignedAngleBetweenVectors(const TVector3& V1, const TVector3& V2);
// Point rotated right-handedly by Angle around Axis (through the origin), computed in double
// precision. A zero Axis returns Point unchanged (logging a warning when Angle is not 0).
TVector3 RotatePointAroundAxisRad(float Angle, const TVector3& Point, const TVector3& Axis);
// RotatePointAroundAxisRad(AxisAngle.w, Point, AxisAngle.xyz).
TVector3 RotatePointAroundAxis(const TVector4& AxisAngle, const TVector3& Point);
// Point turned a quarter in the negative sense (-90 degrees by the right-hand rule) around
// Axis; a zero Axis logs a warning and returns Point.
TVector3 RotatePointAroundAxis90(const TVector3& Point, const TVector3& Axis);
// (x cos - y sin, y cos + x sin).
TVector2 RotatePoint2D(const TVector2& P, float Angle);

// ---------------------------------------------------------------------------------------------
// Components and directions

// Index (0..2) of the largest / smallest component; ties keep the lower index.
constexpr int LargestComponent(const TVector3& V) {
  int r = 0;
  if (V.Data[0] < V.Data[1]) r = 1;
  if (V.Data[r] < V.Data[2]) r = 2;
  return r;
}
constexpr int SmallestComponent(const TVector3& V) {
  int r = 0;
  if (V.Data[0] > V.Data[1]) r = 1;
  if (V.Data[r] > V.Data[2]) r = 2;
  return r;
}
// The same on absolute values; the 2D overload gives 1 only when |y| > |x|.
constexpr int LargestAbsComponent(const TVector3& V) {
  return LargestComponent(TVector3(detail::AbsValue(V.Data[0]), detail::AbsValue(V.Data[1]),
                                   detail::AbsValue(V.Data[2])));
}
constexpr int LargestAbsComponent(const TVector2& V) {
  return detail::AbsValue(V.Data[1]) > detail::AbsValue(V.Data[0]) ? 1 : 0;
}
constexpr int LargestAbsComponentDouble(const TVector3Double& V) {
  const double a0 = detail::AbsValue(V.Data[0]), a1 = detail::AbsValue(V.Data[1]),
               a2 = detail::AbsValue(V.Data[2]);
  int r = 0;
  double best = a0;
  if (a0 < a1) { r = 1; best = a1; }
  if (best < a2) r = 2;
  return r;
}

// True when V2 is a multiple of V1 within the tolerance test; a zero V1 is parallel to
// everything.
bool VectorsParallel(const TVector3& V1, const TVector3& V2);
// For vectors known to be parallel: true when they point the same way.
constexpr bool ParallelVectorsSameDirection(const TVector3& V1, const TVector3& V2) {
  const int i = LargestAbsComponent(V1);
  return (V1.Data[i] > 0) == (V2.Data[i] > 0);
}
// A vector orthogonal to V: (0, V.z, -V.y) when V.x and V.y pass the zero test, else
// (V.y, -V.x, 0).
constexpr TVector3 SomeOrthogonalVector(const TVector3& V) {
  if (FloatIsZero(V.Data[0]) && FloatIsZero(V.Data[1])) return {0, V.Data[2], -V.Data[1]};
  return {V.Data[1], -V.Data[0], 0};
}
// Turns V1 within the plane of V1 and V2 so that it is orthogonal to V2 on V1's side,
// keeping its length. When V1 and V2 are parallel (V1 x V2 passes the vector zero test),
// V1 becomes Fallback (SomeOrthogonalVector(V2) without it).
void MakeVectorOrthogonalInPlane(TVector3& V1, const TVector3& V2, const TVector3& Fallback);
void MakeVectorOrthogonalInPlane(TVector3& V1, const TVector3& V2);
// The same, returning the result and leaving V1 alone.
TVector3 VectorOrthogonalInPlane(const TVector3& V1, const TVector3& V2);
// |V[Axis] - Value|.
inline float AbsCoordDifference(const TVector3& V, int Axis, float Value) {
  return std::fabs(V.Data[Axis] - Value);
}

// ---------------------------------------------------------------------------------------------
// Distances

inline float DistanceBetweenPoints(const TVector3& A, const TVector3& B) { return (A - B).Length(); }
inline float DistanceBetweenPoints(const TVector2& A, const TVector2& B) { return (A - B).Length(); }
constexpr float SqrDistanceBetweenPoints(const TVector3& A, const TVector3& B) { return (A - B).LengthSqr(); }
constexpr float SqrDistanceBetweenPoints(const TVector2& A, const TVector2& B) { return (A - B).LengthSqr(); }
// LinePoint + LineDir * t, t = ((Point - LinePoint) . LineDir) / |LineDir|^2 (a zero LineDir
// gives NaNs).
constexpr TVector3 ClosestPointOnLine(const TVector3& LinePoint, const TVector3& LineDir, const TVector3& Point) {
  const float t = TVector3::DotProduct(Point - LinePoint, LineDir) / LineDir.LengthSqr();
  return LinePoint + LineDir * t;
}
constexpr TVector2 ClosestPointOnLine(const TVector2& LinePoint, const TVector2& LineDir, const TVector2& Point) {
  const float t = TVector2::DotProduct(Point - LinePoint, LineDir) / LineDir.LengthSqr();
  return LinePoint + LineDir * t;
}
constexpr float SqrDistancePointToLine(const TVector3& Point, const TVector3& LinePoint, const TVector3& LineDir) {
  return SqrDistanceBetweenPoints(Point, ClosestPointOnLine(LinePoint, LineDir, Point));
}
constexpr float SqrDistancePointToLine(const TVector2& Point, const TVector2& LinePoint, const TVector2& LineDir) {
  return SqrDistanceBetweenPoints(Point, ClosestPointOnLine(LinePoint, LineDir, Point));
}

// ---------------------------------------------------------------------------------------------
// Text

// Three (four) whitespace-separated numbers with '.' as the decimal separator. A bad or
// missing number raises the float parser's EConvertError; text after the last number raises
// EConvertError "Expected end of data when reading vector from string".
TVector3 ParseVector3(std::string_view S);
TVector4 ParseVector4(std::string_view S);

// ---------------------------------------------------------------------------------------------
// Planes and 2D lines

// The point of the plane closest to Point.
constexpr TVector3 PointOnPlaneClosestToPoint(const TVector4& Plane, const TVector3& Point) {
  const TVector3 n = Plane.XYZ();
  const float t = -(TVector3::DotProduct(n, Point) + Plane.Data[3]) / n.LengthSqr();
  return Point + n * t;
}
// All four components divided by the normal's length (no zero test).
inline void NormalizePlane(TVector4& Plane) {
  const float l = Plane.XYZ().Length();
  Plane.Data[0] /= l;
  Plane.Data[1] /= l;
  Plane.Data[2] /= l;
  Plane.Data[3] /= l;
}
// The plane moved by V.
constexpr void MovePlane(TVector4& Plane, const TVector3& V) {
  Plane.Data[3] -= TVector3::DotProduct(Plane.XYZ(), V);
}
// The plane transformed by M (a point and the normal through MultPoint / MultDirection;
// raises as they do).
TVector4 TransformPlane(const TVector4& Plane, const TMatrix4& M);
// For a point already on the line through P1, P2: whether it lies between them (inclusive),
// judged on the largest axis of P1 - P2.
constexpr bool IsPointOnSegmentLineWithinSegment(const TVector3& Point, const TVector3& P1, const TVector3& P2) {
  const int i = LargestAbsComponent(P1 - P2);
  return (P1.Data[i] <= Point.Data[i] && Point.Data[i] <= P2.Data[i]) ||
         (P1.Data[i] >= Point.Data[i] && Point.Data[i] >= P2.Data[i]);
}
constexpr bool IsPointOnSegmentLineWithinSegment(const TVector2& Point, const TVector2& P1, const TVector2& P2) {
  const int i = LargestAbsComponent(P1 - P2);
  return (P1.Data[i] <= Point.Data[i] && Point.Data[i] <= P2.Data[i]) ||
         (P1.Data[i] >= Point.Data[i] && Point.Data[i] >= P2.Data[i]);
}
// The 2D line through P with direction Dir.
constexpr TVector3 LineOfPointAndDirection2D(const TVector2& P, const TVector2& Dir) {
  const int i = LargestAbsComponent(Dir), j = 1 - i;
  TVector3 line;
  line.Data[j] = -1;
  line.Data[i] = Dir.Data[j] / Dir.Data[i];
  line.Data[2] = -(line.Data[0] * P.Data[0] + line.Data[1] * P.Data[1]);
  return line;
}
// The 2D line through P1 and P2.
constexpr TVector3 LineOfTwoDifferentPoints2D(const TVector2& P1, const TVector2& P2) {
  return LineOfPointAndDirection2D(P1, P2 - P1);
}
// The point of two 2D lines. Raises ELinesParallel "Lines are parallel, Lines2DIntersection
// not possible".
TVector2 Lines2DIntersection(const TVector3& L1, const TVector3& L2);
// True when the two directions lie on the same side of the plane (or either lies in it
// within the zero test).
constexpr bool DirectionsOnSamePlaneSide(const TVector3& V1, const TVector3& V2, const TVector4& Plane) {
  const float d1 = TVector3::DotProduct(V1, Plane.XYZ());
  const float d2 = TVector3::DotProduct(V2, Plane.XYZ());
  return FloatIsZero(d1) || FloatIsZero(d2) || ((d1 > 0) == (d2 > 0));
}

// ---------------------------------------------------------------------------------------------
// Intersections. A Try function returns false and leaves its point output unwritten when
// there is no intersection.

// t of the line's point on the plane; false when the line is parallel to it.
constexpr bool TryPlaneLineIntersectionParam(float& T, const TVector4& Plane, const TVector3& LinePoint,
                                             const TVector3& LineDir) {
  const TVector3 n = Plane.XYZ();
  const float x = TVector3::DotProduct(n, LineDir);
  if (FloatIsZero(x)) return false;
  T = -(TVector3::DotProduct(n, LinePoint) + Plane.Data[3]) / x;
  return true;
}
constexpr bool TryPlaneLineIntersection(TVector3& Intersection, const TVector4& Plane,
                                        const TVector3& LinePoint, const TVector3& LineDir) {
  float t = 0;
  if (!TryPlaneLineIntersectionParam(t, Plane, LinePoint, LineDir)) return false;
  Intersection = LinePoint + LineDir * t;
  return true;
}
// Only for t >= 0; the second overload also gives t.
constexpr bool TryPlaneRayIntersection(TVector3& Intersection, float& T, const TVector4& Plane,
                                       const TVector3& RayOrigin, const TVector3& RayDirection) {
  float t = 0;
  if (!TryPlaneLineIntersectionParam(t, Plane, RayOrigin, RayDirection) || !(t >= 0)) return false;
  Intersection = RayOrigin + RayDirection * t;
  T = t;
  return true;
}
constexpr bool TryPlaneRayIntersection(TVector3& Intersection, const TVector4& Plane,
                                       const TVector3& RayOrigin, const TVector3& RayDirection) {
  float t = 0;
  return TryPlaneRayIntersection(Intersection, t, Plane, RayOrigin, RayDirection);
}
// Only for 0 <= t <= 1.
constexpr bool TryPlaneSegmentDirIntersection(TVector3& Intersection, float& T, const TVector4& Plane,
                                              const TVector3& Segment0, const TVector3& SegmentVector) {
  float t = 0;
  if (!TryPlaneLineIntersectionParam(t, Plane, Segment0, SegmentVector) || !(t >= 0 && t <= 1))
    return false;
  Intersection = Segment0 + SegmentVector * t;
  T = t;
  return true;
}
// The plane where coordinate Axis equals Value: false when RayDirection[Axis] passes the
// zero test or t < 0. The t-only overload writes t also when it is negative.
constexpr bool TrySimplePlaneRayIntersection(TVector3& Intersection, float& T, int Axis, float Value,
                                             const TVector3& RayOrigin, const TVector3& RayDirection) {
  if (FloatIsZero(RayDirection.Data[Axis])) return false;
  const float t = (Value - RayOrigin.Data[Axis]) / RayDirection.Data[Axis];
  if (!(t >= 0)) return false;
  T = t;
  Intersection = RayOrigin + RayDirection * t;
  return true;
}
constexpr bool TrySimplePlaneRayIntersection(TVector3& Intersection, int Axis, float Value,
                                             const TVector3& RayOrigin, const TVector3& RayDirection) {
  float t = 0;
  return TrySimplePlaneRayIntersection(Intersection, t, Axis, Value, RayOrigin, RayDirection);
}
constexpr bool TrySimplePlaneRayIntersection(float& T, int Axis, float Value, const TVector3& RayOrigin,
                                             const TVector3& RayDirection) {
  if (FloatIsZero(RayDirection.Data[Axis])) return false;
  T = (Value - RayOrigin.Data[Axis]) / RayDirection.Data[Axis];
  return T >= 0;
}
// The segment P1..P2 with the plane where coordinate Axis equals Value: false when the
// segment is parallel to it or 0 <= t <= 1 does not hold (t is written in either case).
constexpr bool TrySimplePlaneSegmentIntersection(float& T, int Axis, float Value, const TVector3& Pos1,
                                                 const TVector3& Pos2) {
  const float dir = Pos2.Data[Axis] - Pos1.Data[Axis];
  if (FloatIsZero(dir)) return false;
  T = (Value - Pos1.Data[Axis]) / dir;
  return T >= 0 && T <= 1;
}
constexpr bool TrySimplePlaneSegmentIntersection(TVector3& Intersection, float& T, int Axis, float Value,
                                                 const TVector3& Pos1, const TVector3& Pos2) {
  if (!TrySimplePlaneSegmentIntersection(T, Axis, Value, Pos1, Pos2)) return false;
  Intersection = Pos1 + (Pos2 - Pos1) * T;
  return true;
}
constexpr bool TrySimplePlaneSegmentIntersection(TVector3& Intersection, int Axis, float Value,
                                                 const TVector3& Pos1, const TVector3& Pos2) {
  float t = 0;
  return TrySimplePlaneSegmentIntersection(Intersection, t, Axis, Value, Pos1, Pos2);
}

// The smallest non-negative root of A t^2 + B t + C = 0. With a double root t is written
// even when it is negative (and false returned).
bool TrySmallestNonNegativeQuadraticRoot(float& T, float A, float B, float C);
// The first point at t >= 0 of the ray on the sphere (the exit point from inside).
bool TrySphereRayIntersection(TVector3& Intersection, const TVector3& SphereCenter, float SphereRadius,
                              const TVector3& RayOrigin, const TVector3& RayDirection);
// The first point at t >= 0 of the ray on the infinite cylinder of radius CylinderRadius
// around the line (CylinderAxisOrigin, CylinderAxis).
bool TryCylinderRayIntersection(TVector3& Intersection, const TVector3& CylinderAxisOrigin,
                                const TVector3& CylinderAxis, float CylinderRadius,
                                const TVector3& RayOrigin, const TVector3& RayDirection);

// Double twins of TryPlaneLineIntersectionParam / TryPlaneLineIntersection (zero test 1E-12).
constexpr bool TryPlaneLineIntersectionParamDouble(double& T, const TVector4Double& Plane,
                                                   const TVector3Double& LinePoint,
                                                   const TVector3Double& LineDir) {
  const TVector3Double n = Plane.XYZ();
  const double x = TVector3Double::DotProduct(n, LineDir);
  if (FloatIsZero(x)) return false;
  T = -(TVector3Double::DotProduct(n, LinePoint) + Plane.Data[3]) / x;
  return true;
}
constexpr bool TryPlaneLineIntersectionDouble(TVector3Double& Intersection, const TVector4Double& Plane,
                                              const TVector3Double& LinePoint,
                                              const TVector3Double& LineDir) {
  double t = 0;
  if (!TryPlaneLineIntersectionParamDouble(t, Plane, LinePoint, LineDir)) return false;
  Intersection = LinePoint + LineDir * t;
  return true;
}
// The line of two planes. Raises EPlanesParallel (naming both planes) when they are
// parallel, Exception "Cannot calculate intersection line of two planes" when no axis allows
// the back-substitution.
void IntersectTwoPlanes(const TVector4Double& Plane0, const TVector4Double& Plane1,
                        TVector3Double& LinePoint, TVector3Double& LineDir);
// The point of three planes; raises as IntersectTwoPlanes, and Exception "Cannot calculate
// intersection point of three planes :intersection line of first two planes is parallel to
// the 3rd plane" when the third plane is parallel to the line of the first two.
TVector3Double IntersectThreePlanes(const TVector4Double& Plane0, const TVector4Double& Plane1,
                                    const TVector4Double& Plane2);

}  // namespace ostrel

#include "base/OstrelVectorLists.h"
