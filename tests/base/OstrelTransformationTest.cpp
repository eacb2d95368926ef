/*
 * Checks how TTransformation gathers translation, rotation and scaling into a matrix, its inverse,
 * an average scale and a uniform-scale flag. Tests start from Identity(), apply one or more
 * multiplications, and then map points or compare matrices; Consistent confirms that the two
 * matrices still belong together. The cases that cannot be inverted are checked separately,
 * because there the inverse deliberately does not match. The log tests need their own fixture, as
 * a failed inversion is reported through the application log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelTransformation.h"

using namespace ostrel;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

::testing::AssertionResult Near(const TVector3& actual, const TVector3& expected) {
  // The condition is a negated <=, so a NaN component fails the check instead of slipping through.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(actual[i] - expected[i]) <= 1e-5f))
      return ::testing::AssertionFailure() << actual.ToRawString() << " is not " << expected.ToRawString();
  return ::testing::AssertionSuccess();
}

// Transform and InverseTransform are mutually inverse.
::testing::AssertionResult Consistent(const TTransformation& t) {
  // The bound is wider than in Near, since each element of the product sums up the rounding of
  // four multiplications.
  const TMatrix4 product = t.Transform * t.InverseTransform;
  for (int i = 0; i < 16; ++i)
    if (!(std::fabs(product.Flat(i) - TMatrix4::Identity().Flat(i)) <= 1e-4f))
      return ::testing::AssertionFailure() << "\n" << product.ToRawString();
  return ::testing::AssertionSuccess();
}

// The Multiply methods build on the current values, so Init has to run first to give them a
// neutral start.
TTransformation Identity() {
  TTransformation t;
  t.Init();
  return t;
}

const TVector3 NoCenter(0, 0, 0), NoTranslation(0, 0, 0), NoScale(1, 1, 1);
const TVector4 NoRotation(0, 0, 1, 0);

}  // namespace

TEST(Transformation, TranslationOnly) {
  TTransformation t = Identity();
  // The arguments are center, rotation, scale, scale orientation and translation. The
  // orientation's angle of 2 must have no effect when nothing is scaled, and the exact comparisons
  // below leave no room for rounding from turning there and back.
  t.Multiply(NoCenter, TVector4(0, 1, 0, 0), NoScale, TVector4(1, 0, 0, 2), TVector3(1, 2, 3));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.Transform, MakeTranslationMatrix(TVector3(1, 2, 3))));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.InverseTransform, MakeTranslationMatrix(TVector3(-1, -2, -3))));
  EXPECT_EQ(t.Scale, 1);
  EXPECT_TRUE(t.UniformScale);
}

TEST(Transformation, RotationAroundCenter) {
  TTransformation t = Identity();
  // Relative to the center, (2, 0, 0) is (1, 0, 0); a quarter turn makes it (0, 1, 0), and adding
  // the center back gives (1, 1, 0).
  t.Multiply(TVector3(1, 0, 0), TVector4(0, 0, 1, Pi / 2), NoScale, NoRotation, NoTranslation);
  EXPECT_TRUE(Near(t.Transform.MultPoint(TVector3(2, 0, 0)), TVector3(1, 1, 0)));
  EXPECT_TRUE(Near(t.InverseTransform.MultPoint(TVector3(1, 1, 0)), TVector3(2, 0, 0)));
  EXPECT_TRUE(Consistent(t));
}

// Scale is the mean of the absolute factors: (1 + 2 + 1) / 3 = 4/3, and (-1, 1, 1) gives 1. The
// latter is still not uniform, because the signed factors differ.
TEST(Transformation, ScaleAccumulation) {
  struct TCase {
    TVector3 Factor;
    float Scale;
    bool Uniform;
  };
  const TCase cases[] = {
      {{2, 2, 2}, 2, true}, {{1, 2, 1}, 4.0f / 3, false}, {{-1, 1, 1}, 1, false}, {{0.5f, 0.5f, 0.5f}, 0.5f, true}};
  for (const TCase& c : cases) {
    TTransformation t = Identity();
    t.Multiply(NoCenter, NoRotation, c.Factor, NoRotation, NoTranslation);
    EXPECT_FLOAT_EQ(t.Scale, c.Scale) << c.Factor.ToRawString();
    EXPECT_EQ(t.UniformScale, c.Uniform) << c.Factor.ToRawString();
    EXPECT_TRUE(Consistent(t));
    // A second scaling multiplies; non-uniformity sticks.
    t.MultiplySimple(NoRotation, TVector3(3, 3, 3), NoTranslation);
    EXPECT_FLOAT_EQ(t.Scale, c.Scale * 3);
    EXPECT_EQ(t.UniformScale, c.Uniform);
  }
}

TEST(Transformation, ScaleOrientationAndZeroScale) {
  TTransformation t = Identity();
  // The orientation turns the scaling axis by 45 degrees, so lengths double along (1, 1, 0) and
  // stay as they are along the perpendicular (1, -1, 0).
  t.Multiply(NoCenter, NoRotation, TVector3(2, 1, 1), TVector4(0, 0, 1, Pi / 4), NoTranslation);
  EXPECT_TRUE(Near(t.Transform.MultPoint(TVector3(1, 1, 0)), TVector3(2, 2, 0)));
  EXPECT_TRUE(Near(t.Transform.MultPoint(TVector3(1, -1, 0)), TVector3(1, -1, 0)));
  EXPECT_TRUE(Consistent(t));

  TTransformation flat = Identity();
  // A zero factor flattens X: 7 becomes 0 and the translation moves it to 5. No inverse exists for
  // that, so Consistent is not asked here.
  flat.Multiply(NoCenter, NoRotation, TVector3(0, 1, 1), NoRotation, TVector3(5, 0, 0));
  EXPECT_TRUE(Near(flat.Transform.MultPoint(TVector3(7, 2, 3)), TVector3(5, 2, 3)));
  // Only the translation is inverted: the scaling's inverse stays the identity.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(flat.InverseTransform, MakeTranslationMatrix(TVector3(-5, 0, 0))));
  EXPECT_FALSE(flat.UniformScale);
}

TEST(Transformation, MultiplySimpleOrder) {
  TTransformation t = Identity();
  // Traced for (1, 0, 0): scaled to (2, 0, 0), turned to (0, 2, 0), moved to (10, 2, 0).
  t.MultiplySimple(TVector4(0, 0, 1, Pi / 2), TVector3(2, 2, 2), TVector3(10, 0, 0));
  // Scaling first, then rotation, then translation.
  EXPECT_TRUE(Near(t.Transform.MultPoint(TVector3(1, 0, 0)), TVector3(10, 2, 0)));
  EXPECT_TRUE(Consistent(t));
  EXPECT_EQ(t.Scale, 2);
}

// Sends the log to a string the test can search. The log is finalized in TearDown while Out still
// exists, since it writes there.
class TransformationLog : public testing::Test {
protected:
  void SetUp() override {
    FinalizeOstrelLog();
    FinalizeOstrelApplicationProperties();
    InitializeLog(&Out);
  }
  void TearDown() override {
    FinalizeOstrelLog();
    FinalizeOstrelApplicationProperties();
  }
  TStringStream Out;
};

TEST_F(TransformationLog, MultiplyMatrix) {
  TTransformation t = Identity();
  t.Translate(TVector3(1, 0, 0));
  const TMatrix4 before = t.InverseTransform;
  // The zero on Y makes the matrix impossible to invert. Transform is multiplied all the same, the
  // inverse keeps its former value, and the failure is logged. Scale becomes (2 + 0 + 4) / 3 = 2.
  const TMatrix4 singular = MakeScalingMatrix(TVector3(2, 0, 4));
  t.MultiplyMatrix(singular);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.Transform, MakeTranslationMatrix(TVector3(1, 0, 0)) * singular));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.InverseTransform, before));
  EXPECT_EQ(t.Scale, 2);
  EXPECT_FALSE(t.UniformScale);
  EXPECT_NE(Out.DataString().find("Cannot invert matrix:\r\n  2 0 0 0\r\n  0 0 0 0\r\n  0 0 4 0\r\n  0 0 0 1"),
            std::string::npos)
      << Out.DataString();
  EXPECT_NE(Out.DataString().find("Matrix"), std::string::npos);

  TTransformation moved = Identity();
  moved.MultiplyMatrix(MakeTranslationMatrix(TVector3(1, 2, 3)));
  // MultiplyMatrix clears the uniform flag even for a matrix that scales nothing, while Scale is
  // still worked out from the matrix.
  EXPECT_FALSE(moved.UniformScale);
  EXPECT_EQ(moved.Scale, 1);
  EXPECT_TRUE(Consistent(moved));

  // A uniform scale by 0.01 inverts only through the double-precision retry.
  TTransformation small = Identity();
  small.MultiplyMatrix(MakeScalingMatrix(TVector3(0.01f, 0.01f, 0.01f)));
  // The determinant is only 0.01 * 0.01 * 0.01 = 0.000001, yet the inverse is an ordinary matrix
  // with 100 on its diagonal.
  EXPECT_TRUE(Consistent(small));
  EXPECT_FLOAT_EQ(small.InverseTransform.Data[0][0], 100);
  EXPECT_FLOAT_EQ(small.Scale, 0.01f);
}

TEST(Transformation, ListDoesNotInterpolate) {
  TTransformationList a, b;
  a.Add(Identity());
  b.Add(Identity());
  // Two matrices of 16 floats take 128 bytes, and the float with the padded flag adds 8. Another
  // size means the layout of the list items has changed.
  EXPECT_EQ(TTransformationList::ItemSize(), 136);
  try {
    // Both lists hold one item, so the exception comes from the missing interpolation and not from
    // differing lengths.
    a.AssignLerp(0.5f, a, b);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "AssignLerpRange not implemented for TTransformationList");
  }
}
