// Rotation quaternions: conversion from and to axis-angle rotations (a TVector4 holding the
// axis in X, Y, Z and the angle in radians in W, the form X3D uses) and rotation matrices,
// products, rotation of vectors, normalisation, spherical interpolation and the
// decomposition of a transformation matrix into translation, rotation and scale.
#pragma once

#include <cmath>
#include <numbers>

#include "base/OstrelVectors.h"

namespace ostrel {

// (X, Y, Z, W): the vector part X, Y, Z and the real part W, laid out as a TVector4. A unit
// quaternion is a rotation.
struct TQuaternion {
  TVector4 Data;

  constexpr TQuaternion() = default;
  constexpr TQuaternion(float X, float Y, float Z, float W) : Data(X, Y, Z, W) {}
  constexpr TQuaternion(const TVector3& Vector, float Real) : Data(Vector, Real) {}

  constexpr TVector3 Vector() const { return Data.XYZ(); }
  constexpr float Real() const { return Data.Data[3]; }

  // The axis (unit for a unit quaternion; (0, 0, 1) for a rotation by ~0) and the angle.
  void ToAxisAngle(TVector3& Axis, float& Angle) const;
  // The same as a TVector4 (axis, angle).
  TVector4 ToAxisAngle() const;
  TMatrix4 ToRotationMatrix() const;
  // (-X, -Y, -Z, W).
  constexpr TQuaternion Conjugate() const {
    return TQuaternion(-Data.Data[0], -Data.Data[1], -Data.Data[2], Data.Data[3]);
  }
  // The vector part of q (V, 0) conjugate(q): V rotated (and scaled, for a non-unit q).
  TVector3 Rotate(const TVector3& Point) const;
  // Divides by the length when it is not exactly 0.
  void Normalize();
  // Normalises only when the squared length exceeds 1 by more than 0.001.
  void NormalizeIfGrown();
};

inline constexpr TQuaternion QuatIdentity() { return TQuaternion(0, 0, 0, 1); }

// The Hamilton product Q1 Q2 (applying it rotates by Q2 first).
constexpr TQuaternion QuatMultiply(const TQuaternion& Q1, const TQuaternion& Q2) {
  const TVector3 v1 = Q1.Vector(), v2 = Q2.Vector();
  const float w1 = Q1.Real(), w2 = Q2.Real();
  return TQuaternion(TVector3::CrossProduct(v1, v2) + v1 * w2 + v2 * w1, w1 * w2 - TVector3::DotProduct(v1, v2));
}
constexpr TQuaternion operator*(const TQuaternion& Q1, const TQuaternion& Q2) { return QuatMultiply(Q1, Q2); }

// (Axis sin(Angle / 2), cos(Angle / 2)). With NormalizeAxis the axis is made unit length
// first, and a zero axis (within 1E-4) gives the identity.
TQuaternion QuatFromAxisAngle(const TVector3& Axis, float Angle, bool NormalizeAxis = false);
TQuaternion QuatFromAxisAngle(const TVector4& AxisAngle, bool NormalizeAxis = false);
// From a rotation matrix; the result is normalised.
TQuaternion QuatFromRotationMatrix(const TMatrix3& M);

// Spherical interpolation, A = 0 gives Q1, 1 gives Q2 (the shorter way; linear when the two
// are nearly equal). Not normalised. The weights are computed in double precision.
inline TQuaternion SLerp(float A, const TQuaternion& Q1, const TQuaternion& Q2) {
  float c = TVector4::DotProduct(Q1.Data, Q2.Data);
  float sign = 1;
  if (c < 0) {
    sign = -1;
    c = -c;
  }
  if (c > 1) c = 1;
  // sin(theta) = sqrt(1 - c^2) (exact in double for a Single c), and
  // sin((1 - a) theta) = sin(theta) cos(a theta) - cos(theta) sin(a theta): one arc cosine
  // and one sine instead of four calls (the cosine of an angle in 0 .. pi/2 from the sine).
  const double cd = c;
  const double sinTheta = std::sqrt(1 - cd * cd);
  const float s = static_cast<float>(sinTheta);
  double w1, w2;
  if (s > 0.001f) {
    const double theta = std::acos(cd);
    const double angle = double(A) * theta;
    double sinA, cosA;
    if (angle >= 0 && angle <= std::numbers::pi / 2) {
      sinA = std::sin(angle);
      cosA = std::sqrt(1 - sinA * sinA);
    } else {
      sinA = std::sin(angle);
      cosA = std::cos(angle);
    }
    const double inverse = 1 / double(s);
    w1 = (sinTheta * cosA - cd * sinA) * sign * inverse;
    w2 = sinA * inverse;
  } else {
    w1 = 1 - double(A);
    w2 = A;
  }
  TQuaternion r;
  for (int i = 0; i < 4; ++i)
    r.Data.Data[i] = static_cast<float>(Q1.Data.Data[i] * w1 + Q2.Data.Data[i] * w2);
  return r;
}

// Between two axis-angle rotations: about a shared axis the angles are interpolated
// directly, otherwise through quaternions.
TVector4 SLerpAxisAngle(float A, const TVector4& Rot1, const TVector4& Rot2);

// Splits M into translation (the last column), rotation (axis-angle) and scale (the
// lengths of the first three columns). Mirroring is not detected; a zero column gives a
// non-finite rotation.
void MatrixDecompose(const TMatrix4& Matrix, TVector3& Translation, TVector4& Rotation, TVector3& Scale);

}  // namespace ostrel
