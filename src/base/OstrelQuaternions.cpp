/*
 * Converts rotations between quaternions, axis-angle form and matrices, and builds interpolation
 * and matrix decomposition on those conversions. Axis-angle input becomes a quaternion through the
 * half angle, and ToAxisAngle is the way back that SLerpAxisAngle and MatrixDecompose both end
 * with. The formulas expect unit quaternions, so the normalising methods matter to callers that
 * accumulate products.
 */
#include "base/OstrelQuaternions.h"

#include <cmath>
#include <numbers>

#include "base/OstrelUtils.h"

namespace ostrel {

void TQuaternion::ToAxisAngle(TVector3& Axis, float& Angle) const {
  // Rounding can push W slightly outside -1 .. 1, where acos gives NaN. The resulting Angle lies
  // in 0 .. 2 pi.
  const float w = Data.Data[3] > 1 ? 1 : (Data.Data[3] < -1 ? -1 : Data.Data[3]);
  const float half = std::acos(w);
  Angle = 2 * half;
  const float s = std::sin(half);
  // The sine vanishes near a full turn as well as near 0; the axis cannot be recovered from
  // either, so a fixed one is used.
  if (FloatIsZero(s)) {
    Axis = TVector3(0, 0, 1);
  } else {
    Axis = Vector() / s;
  }
}

TVector4 TQuaternion::ToAxisAngle() const {
  TVector3 axis;
  float angle;
  ToAxisAngle(axis, angle);
  return TVector4(axis, angle);
}

TMatrix4 TQuaternion::ToRotationMatrix() const {
  const float x = Data.Data[0], y = Data.Data[1], z = Data.Data[2], w = Data.Data[3];
  TMatrix4 m = TMatrix4::Identity();
  // The first index of Data is the column, the second the row. A quarter turn about Z has z = w =
  // 0.7071, so Data[0][1] = 2 * w * z = 1: the X axis goes to Y.
  m.Data[0][0] = 1 - 2 * (y * y + z * z);
  m.Data[1][0] = 2 * (x * y - w * z);
  m.Data[2][0] = 2 * (x * z + w * y);
  m.Data[0][1] = 2 * (x * y + w * z);
  m.Data[1][1] = 1 - 2 * (x * x + z * z);
  m.Data[2][1] = 2 * (y * z - w * x);
  m.Data[0][2] = 2 * (x * z - w * y);
  m.Data[1][2] = 2 * (y * z + w * x);
  m.Data[2][2] = 1 - 2 * (x * x + y * y);
  return m;
}

TVector3 TQuaternion::Rotate(const TVector3& Point) const {
  return QuatMultiply(QuatMultiply(*this, TQuaternion(Point, 0)), Conjugate()).Vector();
}

void TQuaternion::Normalize() {
  const float l = Data.Length();
  if (l != 0) Data = Data / l;
}

void TQuaternion::NormalizeIfGrown() {
  const float lengthSqr = Data.LengthSqr();
  if (double(lengthSqr) - 1 > 0.001) {
    const float l = std::sqrt(lengthSqr);
    if (l != 0) Data = Data / l;
  }
}

TQuaternion QuatFromAxisAngle(const TVector3& Axis, float Angle, bool NormalizeAxis) {
  const double half = double(Angle) / 2;
  float s = static_cast<float>(std::sin(half));
  const float c = static_cast<float>(std::cos(half));
  if (NormalizeAxis) {
    if (Axis.IsZero()) return QuatIdentity();
    // Dividing the sine has the same effect as normalising the axis: (0, 0, 2) with angle pi gives
    // s = 1 / 2 and the vector part (0, 0, 1). The zero test above prevents a division by zero.
    s /= Axis.Length();
  }
  return TQuaternion(Axis * s, c);
}

TQuaternion QuatFromAxisAngle(const TVector4& AxisAngle, bool NormalizeAxis) {
  return QuatFromAxisAngle(AxisAngle.XYZ(), AxisAngle.Data[3], NormalizeAxis);
}

TQuaternion QuatFromRotationMatrix(const TMatrix3& M) {
  // m(r, c): row r, column c.
  auto m = [&](int r, int c) { return M.Data[c][r]; };
  const float trace = m(0, 0) + m(1, 1) + m(2, 2);
  TQuaternion q;
  float* d = q.Data.Data;
  // Each branch takes the root for a component that is not near zero, so that s, four times that
  // component, is a usable divisor. A half turn about X has the diagonal 1, -1, -1 and trace -1:
  // the next branch gives s = 4, X = 1 and W = 0, where this one would divide by 0.
  if (trace > 0) {
    const float s = 2 * std::sqrt(trace + 1);
    d[3] = s / 4;
    d[0] = (m(2, 1) - m(1, 2)) / s;
    d[1] = (m(0, 2) - m(2, 0)) / s;
    d[2] = (m(1, 0) - m(0, 1)) / s;
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    const float s = 2 * std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2));
    d[3] = (m(2, 1) - m(1, 2)) / s;
    d[0] = s / 4;
    d[1] = (m(0, 1) + m(1, 0)) / s;
    d[2] = (m(0, 2) + m(2, 0)) / s;
  } else if (m(1, 1) > m(2, 2)) {
    const float s = 2 * std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2));
    d[3] = (m(0, 2) - m(2, 0)) / s;
    d[0] = (m(0, 1) + m(1, 0)) / s;
    d[1] = s / 4;
    d[2] = (m(1, 2) + m(2, 1)) / s;
  } else {
    const float s = 2 * std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1));
    d[3] = (m(1, 0) - m(0, 1)) / s;
    d[0] = (m(0, 2) + m(2, 0)) / s;
    d[1] = (m(1, 2) + m(2, 1)) / s;
    d[2] = s / 4;
  }
  q.Normalize();
  return q;
}

TVector4 SLerpAxisAngle(float A, const TVector4& Rot1, const TVector4& Rot2) {
  if (TVector3::PerfectlyEquals(Rot1.XYZ(), Rot2.XYZ()))
    return TVector4(Rot1.XYZ(), AngleLerp(A, Rot1.Data[3], Rot2.Data[3]));
  return SLerp(A, QuatFromAxisAngle(Rot1, true), QuatFromAxisAngle(Rot2, true)).ToAxisAngle();
}

void MatrixDecompose(const TMatrix4& Matrix, TVector3& Translation, TVector4& Rotation, TVector3& Scale) {
  Translation = Matrix.Column(3).XYZ();
  TMatrix3 rotation;
  for (int i = 0; i < 3; ++i) {
    const TVector3 column = Matrix.Column(i).XYZ();
    Scale.Data[i] = column.Length();
    // Removing the length leaves the pure rotation that the conversion below needs: columns (2, 0,
    // 0), (0, 3, 0), (0, 0, 1) give scale (2, 3, 1) and angle 0.
    rotation.SetColumn(i, column / Scale.Data[i]);
  }
  Rotation = QuatFromRotationMatrix(rotation).ToAxisAngle();
}

}  // namespace ostrel
