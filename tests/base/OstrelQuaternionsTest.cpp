/*
 * Exercises quaternions through conversions to and from axis-angle and matrix form, products,
 * normalisation and interpolation. Expected values are mostly simple turns that can be checked by
 * hand, compared within a small tolerance by the Near helpers, which print both operands on
 * failure. Exact comparison is kept for results that must carry no rounding error, such as the
 * axis and angle of the identity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/OstrelQuaternions.h"

using namespace ostrel;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

::testing::AssertionResult Near(const TVector4& a, const TVector4& b, float eps = 1e-5f) {
  // The negated <= makes a NaN component fail; a plain > test would let it pass.
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(a.Data[i] - b.Data[i]) <= eps))
      return ::testing::AssertionFailure() << a.ToRawString() << " != " << b.ToRawString();
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult Near(const TVector3& a, const TVector3& b, float eps = 1e-5f) {
  return Near(TVector4(a, 0), TVector4(b, 0), eps);
}

}  // namespace

TEST(OstrelQuaternions, AxisAngleRoundTrips) {
  EXPECT_TRUE(Near(QuatFromAxisAngle(Vector3(0, 0, 0), 1, true).Data, QuatIdentity().Data));
  TVector3 axis;
  float angle;
  // The identity has no axis of its own, so Z with angle 0 is the fixed answer, compared exactly.
  QuatIdentity().ToAxisAngle(axis, angle);
  EXPECT_TRUE(TVector3::PerfectlyEquals(axis, Vector3(0, 0, 1)));
  EXPECT_EQ(angle, 0);

  // The axes have unit length (0.6² + 0.8² = 1) and the angles lie between 0 and Pi, so the same
  // axis and angle can come back instead of the negated pair.
  const TVector4 rotations[] = {
      Vector4(0, 0, 1, Pi / 2), Vector4(1, 0, 0, 0.3f), Vector4(0, 1, 0, 3), Vector4(0.6f, 0, 0.8f, 1.25f),
  };
  for (const TVector4& r : rotations) {
    EXPECT_TRUE(Near(QuatFromAxisAngle(r).ToAxisAngle(), r));
    // The matrix and back.
    const TMatrix4 m = QuatFromAxisAngle(r).ToRotationMatrix();
    EXPECT_TRUE(TMatrix4::Equals(m, MakeRotationMatrix(r.Data[3], r.XYZ()))) << r.ToRawString();
    TMatrix3 m3;
    for (int c = 0; c < 3; ++c) m3.SetColumn(c, m.Column(c).XYZ());
    EXPECT_TRUE(Near(QuatFromRotationMatrix(m3).ToAxisAngle(), r, 1e-4f)) << r.ToRawString();
  }
  // A long axis is normalised when asked.
  EXPECT_TRUE(Near(QuatFromAxisAngle(Vector3(0, 0, 5), Pi, true).Data, Vector4(0, 0, 1, 0)));
  // Without normalising, the axis length reaches the result: 5 * sin(Pi/2) = 5, and cos(Pi/2) = 0.
  EXPECT_TRUE(Near(QuatFromAxisAngle(Vector4(0, 0, 5, Pi), false).Data, Vector4(0, 0, 5, 0)));
}

TEST(OstrelQuaternions, RotateMultiplyMatrix) {
  const TQuaternion q = QuatFromAxisAngle(Vector3(0, 0, 1), Pi / 2);
  EXPECT_TRUE(Near(q.Rotate(Vector3(1, 0, 0)), Vector3(0, 1, 0)));
  EXPECT_TRUE(Near(q.ToRotationMatrix().Row(0), Vector4(0, -1, 0, 0)));
  EXPECT_TRUE(Near((q * q).Rotate(Vector3(1, 0, 0)), Vector3(-1, 0, 0)));
  // The product applies its right factor first.
  const TQuaternion x = QuatFromAxisAngle(Vector3(1, 0, 0), Pi / 2);
  // x turns Y into Z, which q leaves alone; the opposite order would give (-1, 0, 0).
  EXPECT_TRUE(Near((q * x).Rotate(Vector3(0, 1, 0)), q.Rotate(x.Rotate(Vector3(0, 1, 0)))));
  EXPECT_TRUE(Near(QuatMultiply(q, q.Conjugate()).Data, QuatIdentity().Data));
  // A non-unit quaternion also scales.
  TQuaternion big = q;
  big.Data = big.Data * 2;
  // Doubling the components scales the rotated vector by the squared length, 2 * 2 = 4.
  EXPECT_TRUE(Near(big.Rotate(Vector3(1, 0, 0)), Vector3(0, 4, 0)));
}

TEST(OstrelQuaternions, Normalization) {
  TQuaternion q(0, 0, 0, std::sqrt(1.0005f));
  q.NormalizeIfGrown();
  // A squared length of 1.0005 is within the tolerated drift and stays, while 1.01 below is
  // brought back to 1.
  EXPECT_FLOAT_EQ(q.Data.LengthSqr(), 1.0005f);
  q = TQuaternion(0, 0, 0, std::sqrt(1.01f));
  q.NormalizeIfGrown();
  EXPECT_NEAR(q.Data.LengthSqr(), 1, 1e-6);
  q = TQuaternion(0, 0, 0, 0.5f);
  q.NormalizeIfGrown();
  EXPECT_EQ(q.Data.Data[3], 0.5f);
  q.Normalize();
  EXPECT_EQ(q.Data.Data[3], 1);
  // A zero quaternion has no direction to keep, so it must stay zero and not turn into NaN.
  q = TQuaternion(0, 0, 0, 0);
  q.Normalize();
  EXPECT_TRUE(q.Data.IsPerfectlyZero());
}

TEST(OstrelQuaternions, SLerp) {
  const TQuaternion a = QuatFromAxisAngle(Vector3(0, 0, 1), 0.2f);
  const TQuaternion b = QuatFromAxisAngle(Vector3(0, 0, 1), 1.4f);
  EXPECT_TRUE(Near(SLerp(0, a, b).Data, a.Data));
  EXPECT_TRUE(Near(SLerp(1, a, b).Data, b.Data));
  EXPECT_TRUE(Near(SLerp(0.5f, a, b).Data, QuatFromAxisAngle(Vector3(0, 0, 1), 0.8f).Data));
  EXPECT_TRUE(Near(SLerp(0.3f, a, a).Data, a.Data));  // equal: the linear path
  TQuaternion minusA = a;
  minusA.Data = -a.Data;
  // Opposite inputs cancel out, 0.5 * a - 0.5 * a = 0, so the result is not a unit quaternion for
  // every pair.
  EXPECT_TRUE(Near(SLerp(0.5f, a, minusA).Data, Vector4(0, 0, 0, 0)));
  // The shorter way round: -b is the same rotation as b.
  TQuaternion minusB = b;
  minusB.Data = -b.Data;
  const TQuaternion half = SLerp(0.5f, a, minusB);
  // Compared through a rotated vector, because half and its negation are the same rotation with
  // different components.
  EXPECT_TRUE(Near(half.Rotate(Vector3(1, 0, 0)), QuatFromAxisAngle(Vector3(0, 0, 1), 0.8f).Rotate(Vector3(1, 0, 0))));

  EXPECT_TRUE(Near(SLerpAxisAngle(0.5f, Vector4(0, 1, 0, 0.5f), Vector4(0, 1, 0, 1.5f)), Vector4(0, 1, 0, 1)));
  // The second axis has length 2 but the same direction; the result has a unit axis and the mean
  // angle, (0.2 + 1.4) / 2 = 0.8.
  const TVector4 mixed = SLerpAxisAngle(0.5f, Vector4(0, 0, 1, 0.2f), Vector4(0, 0, 2, 1.4f));
  EXPECT_TRUE(Near(mixed, Vector4(0, 0, 1, 0.8f)));
}

TEST(OstrelQuaternions, MatrixDecompose) {
  const TVector4 rotation = Vector4(0.6f, 0, 0.8f, 1.1f);
  // Scaling applies first and translation last, the order MatrixDecompose has to undo.
  const TMatrix4 m = MakeTranslationMatrix(Vector3(1, 2, 3)) * MakeRotationMatrix(rotation.Data[3], rotation.XYZ()) *
                     MakeScalingMatrix(Vector3(2, 2, 2));
  TVector3 t, s;
  TVector4 r;
  MatrixDecompose(m, t, r, s);
  EXPECT_TRUE(Near(t, Vector3(1, 2, 3)));
  EXPECT_TRUE(Near(s, Vector3(2, 2, 2)));
  EXPECT_TRUE(Near(r, rotation, 1e-4f));

  MatrixDecompose(MakeScalingMatrix(Vector3(1, 3, 0.5f)), t, r, s);
  EXPECT_TRUE(Near(s, Vector3(1, 3, 0.5f)));
  // Unequal scaling must not be mistaken for a turn; the axis is left unchecked since angle 0 fits
  // any axis.
  EXPECT_EQ(r.Data[3], 0);
}
