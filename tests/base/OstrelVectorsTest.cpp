/*
 * Checks the vector and matrix records and the geometry functions built on them, from arithmetic,
 * tolerances and text forms to inverses, transform builders, angles, planes and intersections.
 * Expected values are small enough to work out by hand; they are compared exactly where the
 * arithmetic allows it and within a tolerance where trigonometry or roots enter. Many functions
 * return a bool and write their result through a reference, so several tests preset sentinel
 * values to tell a written result from an untouched one. Error cases compare the message text
 * through a helper that catches the expected exception type. The test that looks at warnings uses
 * a fixture which resets the global application properties before and after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelVectors.h"

using namespace ostrel;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// Component-wise closeness for checking computed geometry.
::testing::AssertionResult Near(const TVector3& actual, const TVector3& expected, float tolerance = 1e-5f) {
  // The comparison is written as a negated "within tolerance" so that a NaN, for which every
  // ordered comparison is false, fails instead of slipping through.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
      return ::testing::AssertionFailure() << actual.ToRawString() << " is not " << expected.ToRawString();
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult Near(const TMatrix4& actual, const TMatrix4& expected, float tolerance = 1e-5f) {
  // Walks the 16 elements in storage order with the same NaN-proof condition as the vector form.
  for (int i = 0; i < 16; ++i)
    if (!(std::fabs(actual.Flat(i) - expected.Flat(i)) <= tolerance))
      return ::testing::AssertionFailure() << "\n" << actual.ToRawString() << "\nis not\n" << expected.ToRawString();
  return ::testing::AssertionSuccess();
}

// An identity apart from its last row, which sets the divisor for a point to a*x + b*y + c*z + d.
// With (0, 0, 0, 2) each point is divided by 2.
TMatrix4 WithBottomRow(float a, float b, float c, float d) {
  TMatrix4 m = TMatrix4::Identity();
  m.SetRow(3, TVector4(a, b, c, d));
  return m;
}

// The determinant is s cubed, which lets a test choose how close to singular the matrix is.
TMatrix4 UniformScale(float s) { return MakeScalingMatrix(TVector3(s, s, s)); }

// Runs `f` and returns the message of the exception E it must raise.
template <class E, class F>
std::string MessageOf(F f) {
  // The catch is by reference, so classes derived from E are accepted too. An unrelated exception
  // passes through and fails the test in the framework.
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  // FAIL() contains a plain return and so does not compile in a function that returns a string;
  // ADD_FAILURE records the failure and lets execution go on.
  ADD_FAILURE() << "no exception raised";
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records: layout, arithmetic, tolerances

TEST(Vectors, LayoutIsContiguousAndColumnMajor) {
  TMatrix4 m = MakeTranslationMatrix(TVector3(7, 8, 9));
  // Reading the matrix through one pointer depends on the columns lying next to each other without
  // gaps. The translation is column 3 and therefore starts at index 3 * 4 = 12.
  const float* flat = &m.Data[0][0];
  EXPECT_EQ(flat[12], 7);
  EXPECT_EQ(flat[13], 8);
  EXPECT_EQ(flat[14], 9);
  EXPECT_EQ(flat[15], 1);
  m.Data[1][2] = 5;  // column 1, row 2
  // Column 1, row 2 is at 1 * 4 + 2 = 6. Row() takes the row number first, so the same element is
  // entry 1 of row 2.
  EXPECT_EQ(flat[6], 5);
  EXPECT_EQ(m.Row(2)[1], 5);
  // 16 and 3 doubles of 8 bytes each, so the records may carry no padding or extra fields.
  EXPECT_EQ(sizeof(TMatrix4Double), 128u);
  EXPECT_EQ(sizeof(TVector3Double), 24u);
}

TEST(Vectors, Arithmetic) {
  const TVector3 a(1, 2, 3), b(4, -5, 6);
  EXPECT_TRUE(TVector3::PerfectlyEquals(a + b, TVector3(5, -3, 9)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(a - b, TVector3(-3, 7, -3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(-a, TVector3(-1, -2, -3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(2.0f * a, a * 2.0f));
  EXPECT_TRUE(TVector3::PerfectlyEquals(a * b, TVector3(4, -10, 18)));
  // The comparison is exact, so division has to round just as multiplication by the float
  // reciprocal does.
  EXPECT_TRUE(TVector3::PerfectlyEquals(TVector3(3, 6, 9) / 3, TVector3(3, 6, 9) * (1.0f / 3)));
  EXPECT_EQ(TVector3::DotProduct(a, b), 12);
  EXPECT_TRUE(TVector3::PerfectlyEquals(TVector3::CrossProduct(TVector3(1, 0, 0), TVector3(0, 1, 0)),
                                        TVector3(0, 0, 1)));
  EXPECT_EQ(TVector3(-7, 2, 5).Min(), -7);
  EXPECT_EQ(TVector3(-7, 2, 5).Max(), 5);
  EXPECT_EQ(TVector3(3, 6, 9).Average(), 6);
  // Converting to a position divides by the fourth component, here 2.
  EXPECT_TRUE(TVector3::PerfectlyEquals(TVector4(2, 4, 6, 2).ToPosition(), TVector3(1, 2, 3)));
  // The input has length 5, so reaching 10 doubles each component.
  EXPECT_EQ(TVector3(3, 4, 0).AdjustToLength(10).Length(), 10);
  // Each component moves a quarter of its own way: 0 to 1, 4 to 5 and 8 down to 6.
  EXPECT_TRUE(TVector3::PerfectlyEquals(TVector3::Lerp(0.25f, TVector3(0, 4, 8), TVector3(4, 8, 0)),
                                        TVector3(1, 5, 6)));

  // M1 * M2 applies M2 first; M * V is the column-vector product.
  const TMatrix4 t = MakeTranslationMatrix(TVector3(1, 0, 0));
  const TMatrix4 s = UniformScale(2);
  // Scaling first gives (2, 2, 2) and then (3, 2, 2); translating first gives (2, 1, 1) and then
  // (4, 2, 2).
  EXPECT_TRUE(Near((t * s).MultPoint(TVector3(1, 1, 1)), TVector3(3, 2, 2)));
  EXPECT_TRUE(Near((s * t).MultPoint(TVector3(1, 1, 1)), TVector3(4, 2, 2)));
  const TVector4 p = (t * s) * TVector4(1, 1, 1, 1);
  EXPECT_TRUE(TVector4::PerfectlyEquals(p, TVector4(3, 2, 2, 1)));
  // FromRows takes rows although the storage is by column. This is a quarter turn about Z, and a
  // rotation times its transpose must give the identity.
  const TMatrix3 r = TMatrix3::FromRows(TVector3(0, -1, 0), TVector3(1, 0, 0), TVector3(0, 0, 1));
  EXPECT_TRUE(TVector3::PerfectlyEquals(r * TVector3(1, 0, 0), TVector3(0, 1, 0)));
  EXPECT_TRUE(TMatrix3::PerfectlyEquals(r * r.Transpose(), TMatrix3::Identity()));
  // 2 * (3*1 - 2*1) + 1 * (1*1 - 3*1) = 2 - 2 = 0, a singular matrix without any zero row.
  EXPECT_EQ(TMatrix3::FromRows(TVector3(2, 0, 1), TVector3(1, 3, 2), TVector3(1, 1, 1)).Determinant(), 0);
  // The matrix consists of two 2x2 blocks with determinants 4 - 6 = -2 and 40 - 42 = -2, and their
  // product is 4.
  EXPECT_EQ(TMatrix4::FromRows(TVector4(1, 2, 0, 0), TVector4(3, 4, 0, 0), TVector4(0, 0, 5, 6),
                               TVector4(0, 0, 7, 8)).Determinant(), 4);
}

TEST(Vectors, NormalizeTestsExactZero) {
  // A zero vector has no direction, so it is returned as zero instead of being divided by its
  // length.
  EXPECT_TRUE(TVector3(0, 0, 0).Normalize().IsPerfectlyZero());
  // Tiny but non-zero lengths divide (Single: the squared length must stay representable).
  EXPECT_TRUE(TVector3::PerfectlyEquals(TVector3(1e-15f, 0, 0).Normalize(), TVector3(1, 0, 0)));
  // The squared length 1e-60 is representable in a double. In a float it would underflow to 0 and
  // the vector would count as zero.
  EXPECT_TRUE(TVector3Double::PerfectlyEquals(TVector3Double(1e-30, 0, 0).Normalize(), TVector3Double(1, 0, 0)));
  TVector2 v(3, 4);
  v.NormalizeMe();
  EXPECT_TRUE(TVector2::Equals(v, TVector2(0.6f, 0.8f)));
}

TEST(Vectors, ToleranceComparisons) {
  struct TCase {
    TVector3 A, B;
    bool Equal;
  };
  const TCase cases[] = {
      {{1000, 0, 0}, {1000.05f, 0, 0}, true},  // relative: 0.1 at this magnitude
      {{1000, 0, 0}, {1000.2f, 0, 0}, false},
      {{0, 0, 0}, {0.0001f, 0, 0}, true},  // absolute near zero
      {{0, 0, 0}, {0.0002f, 0, 0}, false},
      {{1, 2, 3}, {1, 2, 3.00005f}, true},
      {{1, 2, 3}, {1, 2, std::numeric_limits<float>::quiet_NaN()}, false},
  };
  // Both argument orders are tried because a relative tolerance scaled by just one operand could
  // give different answers.
  for (const TCase& c : cases) {
    EXPECT_EQ(TVector3::Equals(c.A, c.B), c.Equal) << c.A.ToRawString() << " / " << c.B.ToRawString();
    EXPECT_EQ(TVector3::Equals(c.B, c.A), c.Equal);
  }
  // Double resolution is 1E-12.
  EXPECT_TRUE(TVector3Double::Equals(TVector3Double(1, 0, 0), TVector3Double(1 + 5e-13, 0, 0)));
  // The difference 1e-11 is ten times the double tolerance, while the 5e-13 above is half of it.
  EXPECT_FALSE(TVector3Double::Equals(TVector3Double(1, 0, 0), TVector3Double(1 + 1e-11, 0, 0)));
  // With an epsilon the test is strict; epsilon 0 means exact.
  EXPECT_FALSE(TVector3::Equals(TVector3(0, 0, 0), TVector3(0.5f, 0, 0), 0.5f));
  EXPECT_TRUE(TVector3::Equals(TVector3(0, 0, 0), TVector3(0.4f, 0, 0), 0.5f));
  EXPECT_TRUE(TVector3::Equals(TVector3(0, 1, 0), TVector3(-0.0f, 1, 0), 0));
  EXPECT_FALSE(TVector3::Equals(TVector3(0, 1, 0), TVector3(1e-30f, 1, 0), 0));

  // The default zero test includes its limit, so 0.0001 passes. The same number given as an
  // epsilon is tested strictly and refuses it.
  const TVector3 small(0.0001f, -0.0001f, 0);
  EXPECT_TRUE(small.IsZero());
  EXPECT_FALSE(small.IsZero(0.0001f));
  EXPECT_FALSE(TVector3(0.0002f, 0, 0).IsZero());
  EXPECT_FALSE(TVector3Double(1e-11, 0, 0).IsZero());
  EXPECT_TRUE(TVector3Double(1e-12, 0, 0).IsZero());

  // Exact notions: components compare as floats, records as bytes.
  EXPECT_FALSE(TVector2(-0.0f, 0).IsPerfectlyZero());
  EXPECT_TRUE(TVector2(0, 0).IsPerfectlyZero());
  EXPECT_TRUE(TVector2::PerfectlyEquals(TVector2(0.0f, 1), TVector2(-0.0f, 1)));
  TMatrix4 negativeZero = TMatrix4::Identity();
  // The value is numerically zero but has its sign bit set, which separates the byte comparison
  // from the tolerant one.
  negativeZero.Data[2][1] = -0.0f;
  EXPECT_FALSE(TMatrix4::PerfectlyEquals(TMatrix4::Identity(), negativeZero));
  EXPECT_TRUE(TMatrix4::Equals(TMatrix4::Identity(), negativeZero));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(negativeZero, negativeZero));
  TMatrix3 almost = TMatrix3::Identity();
  // Off by 0.00005, which is inside the default tolerance of 0.0001 but outside the explicit
  // 0.00001 below.
  almost.Data[2][2] = 1.00005f;
  EXPECT_TRUE(TMatrix3::Equals(TMatrix3::Identity(), almost));
  EXPECT_FALSE(TMatrix3::Equals(TMatrix3::Identity(), almost, 0.00001f));
}

TEST(Vectors, TextForms) {
  struct TCase {
    std::string Actual, Expected;
  };
  // ToString rounds to two decimals, so 0.004 becomes 0.00, while the raw form writes the digits a
  // value needs. Matrices are written row by row with a line break between rows but none after the
  // last, and the prefix is put before each row. The cardinal 4000000000 is above the signed
  // 32-bit range, so it has to be printed as unsigned.
  const TCase cases[] = {
      {TVector3(1, 2.5f, -3).ToString(), "1.00 2.50 -3.00"},
      {TVector3(1, 2.5f, -3).ToRawString(), "1 2.5 -3"},
      {TVector3(0.004f, 0, 1).ToString(), "0.00 0.00 1.00"},
      {TVector2(0.5f, -0.25f).ToString(), "0.50 -0.25"},
      {TVector4(1, 2, 3, 4.5f).ToRawString(), "1 2 3 4.5"},
      {TVector4Double(0.1, 0, 0, 1e20).ToRawString(), "0.1 0 0 1E20"},
      {TMatrix3::Identity().ToRawString("  "), "  1 0 0\r\n  0 1 0\r\n  0 0 1"},
      {MakeTranslationMatrix(TVector3(1, 2, 3)).ToString(),
       "1.00 0.00 0.00 1.00\r\n0.00 1.00 0.00 2.00\r\n0.00 0.00 1.00 3.00\r\n0.00 0.00 0.00 1.00"},
      {MakeTranslationMatrix(TVector3(1, 2, 3)).ToRawString("> "),
       "> 1 0 0 1\r\n> 0 1 0 2\r\n> 0 0 1 3\r\n> 0 0 0 1"},
      {TVector2Integer(-1, 2).ToString(), "-1 2"},
      {TVector4Integer(1, 2, 3, -4).ToString(), "1 2 3 -4"},
      {TVector3Cardinal(4000000000u, 0, 7).ToString(), "4000000000 0 7"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Actual, c.Expected);
}

TEST(Vectors, IntegerAndByteVectors) {
  const TVector2Integer a(2147483647, -5);
  const TVector2Integer sum = a + TVector2Integer(1, 5);  // wraps, no overflow trap
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  // Subtracting afterwards wraps back to the start value.
  EXPECT_EQ(sum.X(), -2147483647 - 1);
  EXPECT_TRUE(TVector2Integer::Equals(sum - TVector2Integer(1, 5), a));
  EXPECT_TRUE((TVector4Integer(1, 2, 3, 4) - TVector4Integer(1, 2, 3, 4)).IsZero());
  // Unsigned negation works modulo 2^32, so minus 1 is 4294967295.
  EXPECT_TRUE(TVector3Cardinal::Equals(-TVector3Cardinal(1, 0, 0), TVector3Cardinal(4294967295u, 0, 0)));

  // Components are scaled by 255 and clamped: 1.2 becomes 255 and -0.1 becomes 0.
  const TVector3Byte b = Vector3ToByte(TVector3(0.5f, 1.2f, -0.1f));
  EXPECT_EQ(b[0], 128);  // 127.5 rounds to even
  EXPECT_EQ(b[1], 255);
  EXPECT_EQ(b[2], 0);
  const TVector4Byte b4 = Vector4ToByte(TVector4(0, 0.2f, 1, 2));
  // 0.2 * 255 = 51.
  EXPECT_EQ(b4[1], 51);
  EXPECT_EQ(b4[2], 255);
  EXPECT_EQ(b4[3], 255);
  // Clamping cannot bring a NaN into range, so the conversion throws instead of producing some
  // byte.
  EXPECT_THROW(Vector3ToByte(TVector3(std::nanf(""), 0, 0)), EConvertError);
  // The expected value is divided in double and narrowed once, so that it matches bit for bit.
  EXPECT_TRUE(TVector3::PerfectlyEquals(Vector3FromByte(TVector3Byte(255, 0, 51)),
                                        TVector3(1, 0, static_cast<float>(51 / 255.0))));
  TVector3 x(1, 2, 3), y(4, 5, 6);
  SwapVector3(x, y);
  EXPECT_EQ(x[0], 4);
  // After the swap y holds the old x. LittleEndianToNative is expected to leave it unchanged, as
  // it does on a little-endian machine.
  EXPECT_TRUE(TVector3::PerfectlyEquals(LittleEndianToNative(y), TVector3(1, 2, 3)));
}

// ---------------------------------------------------------------------------------------------
// Inverses, points and directions

TEST(Vectors, InverseSingleVersusDouble) {
  struct TCase {
    float Scale;
    bool Single, Double;
  };
  // Determinants: 2.7E-5, 6.4E-5 and 1E-6 fail the Single zero test (1E-4); 1.25E-4 passes.
  const TCase cases[] = {{0.03f, false, true}, {0.04f, false, true}, {0.01f, false, true},
                         {0.05f, true, true}, {0, false, false}};
  for (const TCase& c : cases) {
    const TMatrix4 m = UniformScale(c.Scale);
    // A bottom row of 9s cannot come from inverting a scaling, so any write during a failed call
    // would be noticed.
    TMatrix4 inverse = WithBottomRow(9, 9, 9, 9);
    const TMatrix4 untouched = inverse;
    EXPECT_EQ(m.TryInverse(inverse), c.Single) << c.Scale;
    if (!c.Single) {
      EXPECT_TRUE(TMatrix4::PerfectlyEquals(inverse, untouched));
    }
    TMatrix4Double inverseDouble;
    // The same determinants are far above the double tolerance of 1E-12, so scale 0 is the one
    // case that fails here.
    EXPECT_EQ(Matrix4ToDouble(m).TryInverse(inverseDouble), c.Double) << c.Scale;
    // Computing in double and narrowing the result recovers the small scales that the float
    // version refuses.
    EXPECT_EQ(TryMatrixInverseViaDouble(m, inverse), c.Double) << c.Scale;
    if (c.Double) {
      EXPECT_TRUE(TMatrix4::Equals(inverse, UniformScale(1 / c.Scale)));
    } else {
      // Reached for scale 0, where the float attempt failed as well, so the matrix must still hold
      // its 9s.
      EXPECT_TRUE(TMatrix4::PerfectlyEquals(inverse, untouched));
    }
  }

  // A general matrix: M * M^-1 = identity, and the adjugate agrees with the determinant.
  const TMatrix4 m = TMatrix4::FromRows(TVector4(2, 0, 1, 3), TVector4(1, 3, 2, -1), TVector4(1, 1, 1, 2),
                                        TVector4(0.5f, 0, 0, 1));
  TMatrix4 inverse;
  ASSERT_TRUE(m.TryInverse(inverse));
  EXPECT_TRUE(Near(m * inverse, TMatrix4::Identity()));
  EXPECT_TRUE(Near(inverse * m, TMatrix4::Identity()));
  // The caller passes the determinant to Inverse. With the value Determinant() returns, the result
  // has to be identical to that of TryInverse.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(m.Inverse(m.Determinant()), inverse));
  TMatrix3 inverse3;
  const TMatrix3 m3 = TMatrix3::FromRows(TVector3(2, 0, 1), TVector3(1, 3, 2), TVector3(1, 1, 2));
  // 2 * (3*2 - 2*1) + 1 * (1*1 - 3*1) = 8 - 2 = 6.
  EXPECT_EQ(m3.Determinant(), 6);
  ASSERT_TRUE(m3.TryInverse(inverse3));
  EXPECT_TRUE(TMatrix3::Equals(m3 * inverse3, TMatrix3::Identity()));
  EXPECT_FALSE(TMatrix3::Zero().TryInverse(inverse3));
}

TEST(Vectors, MultPointAndDirection) {
  const std::string pointError = "3D point transformed by 4x4 matrix to a direction";
  EXPECT_TRUE(TVector3::PerfectlyEquals(MakeTranslationMatrix(TVector3(1, 2, 3)).MultPoint(TVector3(1, 1, 1)),
                                        TVector3(2, 3, 4)));
  // The divisor is 2, so the point is halved even though the rest of the matrix is the identity.
  EXPECT_TRUE(TVector3::PerfectlyEquals(WithBottomRow(0, 0, 0, 2).MultPoint(TVector3(2, 4, 6)), TVector3(1, 2, 3)));
  // A bottom row of -0 0 0 1 is affine too: no division, whatever the point.
  const float inf = std::numeric_limits<float>::infinity();
  const TVector3 far = WithBottomRow(-0.0f, 0, 0, 1).MultPoint(TVector3(inf, 1, 1));
  EXPECT_EQ(far[0], inf);  // a division by w = -0 * inf + 1 would give NaN
  TMatrix4Double projectiveDouble = Matrix4ToDouble(MakeTranslationMatrix(TVector3(1, 2, 3)));
  EXPECT_TRUE(TVector3Double::PerfectlyEquals(projectiveDouble.MultPoint(TVector3Double(1, 1, 1)),
                                              TVector3Double(2, 3, 4)));
  // The translated point is (2, 2, 4) and the divisor is now 2, which gives (1, 1, 2).
  projectiveDouble.Data[3][3] = 2;
  EXPECT_TRUE(TVector3Double::PerfectlyEquals(projectiveDouble.MultPoint(TVector3Double(1, 0, 1)),
                                              TVector3Double(1, 1, 2)));
  projectiveDouble.Data[3][3] = 1e-11;  // beyond the Double zero test (1E-12)
  EXPECT_NO_THROW(projectiveDouble.MultPoint(TVector3Double(0, 0, 0)));
  projectiveDouble.Data[3][3] = 1e-13;
  EXPECT_THROW(projectiveDouble.MultPoint(TVector3Double(0, 0, 0)), ETransformedResultInvalid);
  // The static_asserts make the builders, the product and MultPoint usable in constant
  // expressions. Losing constexpr on one of them would stop the build.
  static_assert(MakeTranslationMatrix(TVector3(1, 2, 3)).MultPoint(TVector3(1, 1, 1)).Z() == 4);
  static_assert((MakeTranslationMatrix(TVector3(1, 0, 0)) * MakeScalingMatrix(TVector3(2, 2, 2))).Data[3][0] == 1);
  // The divisor is -z = 2, as in a perspective projection, so (2, 4, -2) becomes (1, 2, -1).
  EXPECT_TRUE(Near(WithBottomRow(0, 0, -1, 0).MultPoint(TVector3(2, 4, -2)), TVector3(1, 2, -1)));
  // A 2D point gets the x and y part of the translation, and the z offset 3 does not show in the
  // result.
  EXPECT_TRUE(TVector2::PerfectlyEquals(MakeTranslationMatrix(TVector3(1, 2, 3)).MultPoint(TVector2(1, 1)),
                                        TVector2(2, 3)));
  // The divisor equals x here. Both 0 and 0.00005 are within the float zero tolerance, so both
  // count as a point at infinity.
  for (const TVector3& p : {TVector3(0, 5, 5), TVector3(0.00005f, 5, 5)}) {
    EXPECT_EQ(MessageOf<ETransformedResultInvalid>([&] { WithBottomRow(1, 0, 0, 0).MultPoint(p); }), pointError);
  }
  // The same failure is caught under a second type, so ETransformedResultInvalid must remain
  // derived from EVectorInvalidOp for handlers that catch the base.
  EXPECT_THROW(WithBottomRow(1, 0, 0, 0).MultPoint(TVector3(0, 1, 1)), EVectorInvalidOp);

  // A direction has fourth component 0, so its divisor is just z. Any z that does not count as
  // zero would turn the direction into a point.
  const TMatrix4 projective = WithBottomRow(0, 0, 1, 1);
  EXPECT_TRUE(TVector3::PerfectlyEquals(projective.MultDirection(TVector3(1, 0, 0)), TVector3(1, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(projective.MultDirection(TVector3(1, 0, 0.00005f)),
                                        TVector3(1, 0, 0.00005f)));  // divisor within 1E-4: accepted
  // The message gives the divisor twice, rounded and raw, followed by the matrix in its
  // two-decimal form.
  EXPECT_EQ(MessageOf<ETransformedResultInvalid>([&] { projective.MultDirection(TVector3(0, 0, 1)); }),
            "3D direction transformed by 4x4 matrix to a point, with divisor = 1.00 (1), with matrix:\r\n"
            "1.00 0.00 0.00 0.00\r\n0.00 1.00 0.00 0.00\r\n0.00 0.00 1.00 0.00\r\n0.00 0.00 1.00 1.00");
  // Translation does not move directions.
  EXPECT_TRUE(TVector3::PerfectlyEquals(MakeTranslationMatrix(TVector3(5, 5, 5)).MultDirection(TVector3(0, 1, 0)),
                                        TVector3(0, 1, 0)));
}

// ---------------------------------------------------------------------------------------------
// Builders

TEST(Vectors, RotationMatrices) {
  // A positive angle turns X towards Y when the axis is +Z.
  const TMatrix4 r = MakeRotationMatrix(Pi / 2, TVector3(0, 0, 1));
  EXPECT_TRUE(Near(r.MultPoint(TVector3(1, 0, 0)), TVector3(0, 1, 0)));
  // The axis (0, 0, 5) is not of unit length, so the builder has to normalize it for the result to
  // remain a pure rotation.
  EXPECT_TRUE(Near(MakeRotationMatrix(Pi / 2, 0, 0, 5).MultPoint(TVector3(1, 0, 0)), TVector3(0, 1, 0)));
  EXPECT_TRUE(Near(MakeRotationMatrix(Pi / 2, TVector3(1, 0, 0)).MultPoint(TVector3(0, 1, 0)), TVector3(0, 0, 1)));
  // Angle 0 gives the exact identity even with a zero axis, since the cosine is 1.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(MakeRotationMatrix(0, TVector3(0, 0, 0)), TMatrix4::Identity()));
  // A zero axis gives cos * I in the upper-left 3x3.
  EXPECT_TRUE(Near(MakeRotationMatrix(Pi, TVector3(0, 0, 0)), MakeScalingMatrix(TVector3(-1, -1, -1))));

  TMatrix4 m, mInverse;
  MakeRotationMatrixPair(TVector4(1, 2, 3, 0.7f), m, mInverse);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(m, MakeRotationMatrix(0.7f, TVector3(1, 2, 3))));
  // The inverse of a rotation is its transpose, so the pair needs no general inversion and the
  // match is exact.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(mInverse, m.Transpose()));
  EXPECT_TRUE(Near(m * mInverse, TMatrix4::Identity()));

  TMatrix4 s, sInverse;
  // With the flag set, a single zero factor makes the whole inverse the identity, including the X
  // axis that could have been inverted.
  MakeScalingMatrixPair(TVector3(2, 0, 1), true, s, sInverse);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(sInverse, TMatrix4::Identity()));
  // Without the flag each factor is inverted separately, so 2 becomes 0.5 and 0 becomes infinity.
  MakeScalingMatrixPair(TVector3(2, 0, 1), false, s, sInverse);
  EXPECT_EQ(sInverse.Data[0][0], 0.5f);
  EXPECT_EQ(sInverse.Data[1][1], std::numeric_limits<float>::infinity());
  EXPECT_EQ(sInverse.Data[2][2], 1);

  // Translations applied in place keep the pair inverse.
  TMatrix4 t = MakeRotationMatrix(0.3f, TVector3(0, 1, 0)), tInverse = t.Transpose();
  MultMatricesTranslation(t, tInverse, TVector3(1, 2, 3));
  // The translation is multiplied on the right of the matrix, so it is applied before the
  // rotation. The inverse has to undo the two in the opposite order.
  EXPECT_TRUE(Near(t, MakeRotationMatrix(0.3f, TVector3(0, 1, 0)) * MakeTranslationMatrix(TVector3(1, 2, 3))));
  EXPECT_TRUE(Near(t * tInverse, TMatrix4::Identity()));
}

TEST(Vectors, LookAtAndCoordinateSystems) {
  // The camera sits at z = 5 and looks down -Z, so its own position maps to the origin and the
  // target, 5 units ahead, to z = -5.
  const TMatrix4 view = MakeLookAtMatrix(TVector3(0, 0, 5), TVector3(0, 0, 0), TVector3(0, 1, 0));
  EXPECT_TRUE(Near(view.MultPoint(TVector3(0, 0, 5)), TVector3(0, 0, 0)));
  EXPECT_TRUE(Near(view.MultPoint(TVector3(0, 0, 0)), TVector3(0, 0, -5)));
  // Looking along +X from (1, 2, 3) with a slanted up: the target lies on the view's -Z axis,
  // the up vector is re-orthogonalised.
  const TMatrix4 side = MakeLookDirMatrix(TVector3(1, 2, 3), TVector3(2, 0, 0), TVector3(1, 1, 0));
  // The look direction has length 2, yet the target 3 units ahead lands at -3, so the length must
  // not scale the view.
  EXPECT_TRUE(Near(side.MultPoint(TVector3(4, 2, 3)), TVector3(0, 0, -3)));
  // One unit straight above the camera is one unit along the view's Y axis, although the given up
  // vector leaned towards X.
  EXPECT_TRUE(Near(side.MultPoint(TVector3(1, 3, 3)), TVector3(0, 1, 0)));
  // The fast form takes no position and is given unit vectors at right angles. Under those
  // conditions it must agree with the general one placed at the origin.
  EXPECT_TRUE(Near(MakeLookDirMatrixFast(TVector3(1, 0, 0), TVector3(0, 1, 0)),
                   MakeLookDirMatrix(TVector3(0, 0, 0), TVector3(1, 0, 0), TVector3(0, 1, 0))));

  // The axes are the standard ones in rotated order, so mixing up two of them or using the
  // transposed matrix would change the result.
  const TVector3 x(0, 1, 0), y(0, 0, 1), z(1, 0, 0), origin(5, 6, 7);
  const TMatrix4 to = ToCoordinateSystemMatrix(origin, x, y, z);
  const TMatrix4 from = FromCoordinateSystemMatrix(origin, x, y, z);
  EXPECT_TRUE(Near(to * from, TMatrix4::Identity()));
  // The matrix has to do the axis part first and then add the origin unrotated.
  EXPECT_TRUE(Near(to.MultPoint(TVector3(1, 2, 3)), ToCoordinateSystem(TVector3(1, 2, 3), x, y, z) + origin));
  TMatrix4 to0, from0;
  // This variant takes no origin, so its two matrices convert between axes without any
  // translation.
  CoordinateSystemMatrices(x, y, z, to0, from0);
  EXPECT_TRUE(Near(to0 * from0, TMatrix4::Identity()));

  // Normals under a non-uniform scale transform with the inverse transpose.
  const TMatrix3 normal = NormalTransformMatrix3(MakeScalingMatrix(TVector3(2, 4, 1)));
  EXPECT_TRUE(TMatrix3::Equals(normal, TMatrix3::FromRows(TVector3(0.5f, 0, 0), TVector3(0, 0.25f, 0),
                                                            TVector3(0, 0, 1))));
  // One zero factor makes the determinant 0, so there is no inverse to transpose.
  const TMatrix3 flat = NormalTransformMatrix3(MakeScalingMatrix(TVector3(2, 0, 1)));
  EXPECT_EQ(flat.Data[0][0], 2);  // singular: returned as it is
}

TEST(Vectors, ApproximateScale) {
  struct TCase {
    float X, Y, Z, Expected;
  };
  // With mixed signs the mean of the absolute values is used: 0, 2 and -2 give 4/3. When no factor
  // is positive the sign is kept, so -1, -2 and -3 give -2.
  const TCase cases[] = {{2, -2, 2, 2}, {0, 2, -2, 4.0f / 3}, {1, 2, 3, 2}, {-1, -2, -3, -2}};
  for (const TCase& c : cases) {
    EXPECT_FLOAT_EQ(Approximate3DScale(c.X, c.Y, c.Z), c.Expected);
    EXPECT_FLOAT_EQ(Approximate3DScale(MakeScalingMatrix(TVector3(c.X, c.Y, c.Z))), c.Expected);
  }
  // The signs differ, so this is (2 + 4) / 2 = 3.
  EXPECT_EQ(Approximate2DScale(2, -4), 3);
  EXPECT_EQ(Approximate2DScale(TVector2(2, 4)), 3);
}

// ---------------------------------------------------------------------------------------------
// Vector utilities

class VectorsWithLog : public testing::Test {
protected:
  // The properties are finalized before the handler is added, so the fixture starts without
  // handlers left over from elsewhere.
  void SetUp() override {
    FinalizeOstrelApplicationProperties();
    ApplicationProperties()->OnWarning.Add(TWarningEvent::Make(
        [this](const std::string&, const std::string& message) { Warnings.push_back(message); }));
  }
  // The handler captures this fixture by pointer, so it has to be gone before the fixture is
  // destroyed.
  void TearDown() override { FinalizeOstrelApplicationProperties(); }
  std::vector<std::string> Warnings;
};

TEST_F(VectorsWithLog, AnglesAndRotation) {
  EXPECT_EQ(MessageOf<EVectorInvalidOp>([] { AngleBetweenVectors(TVector3(1, 0, 0), TVector3(0, 0, 0)); }),
            "Cannot calculate angle between vectors, at least one of the vectors is zero");
  EXPECT_THROW(SignedAngleBetweenVectors(TVector3(0, 0, 0), TVector3(1, 0, 0)), EVectorInvalidOp);
  // Neither input needs unit length: the second vector is twice as long and exactly opposite,
  // which gives Pi.
  EXPECT_NEAR(AngleBetweenVectors(TVector3(1, 0, 0), TVector3(-2, 0, 0)), Pi, 1e-6f);
  EXPECT_NEAR(AngleBetweenVectors(TVector3(3, 0, 0), TVector3(1, 1, 0)), Pi / 4, 1e-6f);
  // Lengths of 0.001 and 1000 must cancel out, leaving the cosine of parallel vectors.
  EXPECT_FLOAT_EQ(CosAngleOfVectors(TVector3(1e-3f, 0, 0), TVector3(1e3f, 0, 0)), 1);
  EXPECT_NEAR(AngleBetweenNormals(TVector3(1, 0, 0), TVector3(0, 1, 0)), Pi / 2, 1e-6f);
  // The raw dot product is 6. Without the clamp an arc cosine of it would be NaN, and rounding
  // just above 1 on real unit vectors would do the same.
  EXPECT_EQ(CosAngleOfNormals(TVector3(2, 0, 0), TVector3(3, 0, 0)), 1);  // clamped

  struct TCase {
    TVector3 V1, V2, Axis;
    float Expected;
  };
  const TCase cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, -Pi / 2},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, Pi / 2},
      {{1, 0, 0}, {0, -3, 0}, {0, 0, 1}, -Pi / 2},
      {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0},
  };
  // The axis decides the sign: the quarter turn from X to Y is positive seen about +Z and negative
  // about -Z.
  for (const TCase& c : cases)
    EXPECT_NEAR(SignedAngleBetweenVectors(c.V1, c.V2, c.Axis), c.Expected, 1e-5f) << c.V2.ToRawString();
  // Without an axis the quarter turn from X to Y comes out positive.
  EXPECT_NEAR(SignedAngleBetweenVectors(TVector3(1, 0, 0), TVector3(0, 1, 0)), Pi / 2, 1e-5f);

  EXPECT_TRUE(Near(RotatePointAroundAxisRad(Pi / 2, TVector3(1, 0, 0), TVector3(0, 0, 2)), TVector3(0, 1, 0)));
  // The four-component form packs the axis into the first three values and the angle in radians
  // into the last.
  EXPECT_TRUE(Near(RotatePointAroundAxis(TVector4(0, 0, 2, Pi / 2), TVector3(1, 0, 0)), TVector3(0, 1, 0)));
  // The direct rotation and the matrix builder have to agree for a slanted, unnormalized axis.
  EXPECT_TRUE(Near(RotatePointAroundAxisRad(0.4f, TVector3(1, 2, 3), TVector3(1, 1, 0)),
                   MakeRotationMatrix(0.4f, TVector3(1, 1, 0)).MultPoint(TVector3(1, 2, 3))));
  // This shortcut turns the opposite way from RotatePointAroundAxisRad with a positive angle:
  // about +Z it takes X to -Y, so the two cannot be exchanged freely.
  EXPECT_TRUE(TVector3::PerfectlyEquals(RotatePointAroundAxis90(TVector3(1, 0, 0), TVector3(0, 0, 1)),
                                        TVector3(0, -1, 0)));
  EXPECT_TRUE(TVector2::Equals(RotatePoint2D(TVector2(1, 0), Pi / 2), TVector2(0, 1)));

  EXPECT_TRUE(TVector3::PerfectlyEquals(RotatePointAroundAxisRad(0, TVector3(1, 2, 3), TVector3(0, 0, 0)),
                                        TVector3(1, 2, 3)));
  // Angle 0 with a zero axis is harmless and must not warn. The check stands before the calls
  // below, which do add warnings.
  EXPECT_TRUE(Warnings.empty());
  EXPECT_TRUE(TVector3::PerfectlyEquals(RotatePointAroundAxisRad(1, TVector3(1, 2, 3), TVector3(0, 0, 0)),
                                        TVector3(1, 2, 3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(RotatePointAroundAxis90(TVector3(1, 2, 3), TVector3(0, 0, 0)),
                                        TVector3(1, 2, 3)));
  const std::string warning =
      "RotatePointAroundAxisRad called with rotation Axis = zero but non-zero rotation Angle, this is invalid";
  // Both rotation functions return the point unchanged and log the same text, so two identical
  // entries are expected.
  EXPECT_EQ(Warnings, std::vector<std::string>({warning, warning}));
}

TEST(Vectors, ComponentsAndDirections) {
  // On a tie the lower index wins: both 3s are the largest, and index 1 is returned. The other
  // component functions follow the same rule.
  EXPECT_EQ(LargestComponent(TVector3(1, 3, 3)), 1);
  EXPECT_EQ(LargestComponent(TVector3(1, 3, 4)), 2);
  EXPECT_EQ(SmallestComponent(TVector3(2, -1, -1)), 1);
  EXPECT_EQ(LargestAbsComponent(TVector3(-5, 3, 5)), 0);
  EXPECT_EQ(LargestAbsComponent(TVector3(1, -5, 3)), 1);
  EXPECT_EQ(LargestAbsComponent(TVector2(-2, 2)), 0);
  EXPECT_EQ(LargestAbsComponent(TVector2(1, -2)), 1);
  EXPECT_EQ(LargestAbsComponentDouble(TVector3Double(1, 2, -3)), 2);
  EXPECT_EQ(LargestAbsComponent(TVector3(std::nanf(""), 1, 0)), 0);  // NaN: still a valid axis

  struct TCase {
    TVector3 V1, V2;
    bool Parallel;
  };
  const TCase cases[] = {
      {{0, 0, 0}, {1, 2, 3}, true},       {{1, 2, 3}, {2, 4, 6.0001f}, true},
      {{1, 2, 3}, {-1, -2, -3}, true},    {{1, 2, 3}, {1, 2, 4}, false},
      {{1, 0, 0}, {0, 1, 0}, false},      {{0, 0, 2}, {0, 0, -7}, true},
  };
  // A zero vector counts as parallel to anything, opposite directions count as parallel, and small
  // deviations such as 6.0001 for 6 are tolerated.
  for (const TCase& c : cases) EXPECT_EQ(VectorsParallel(c.V1, c.V2), c.Parallel) << c.V2.ToRawString();
  EXPECT_TRUE(ParallelVectorsSameDirection(TVector3(1, 2, 3), TVector3(2, 4, 6)));
  // Being parallel is not enough here; the opposite direction has to be refused.
  EXPECT_FALSE(ParallelVectorsSameDirection(TVector3(1, 2, 3), TVector3(-2, -4, -6)));

  // Using x and y alone would give a zero vector for (0, 0, 2), so another pair of components is
  // used. For (1, 2, 3) the result (2, -1, 0) has dot product 2 - 2 = 0.
  EXPECT_TRUE(TVector3::PerfectlyEquals(SomeOrthogonalVector(TVector3(0, 0, 2)), TVector3(0, 2, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(SomeOrthogonalVector(TVector3(1, 2, 3)), TVector3(2, -1, 0)));

  TVector3 v(1, 1, 0);
  // Removing the X part of (1, 1, 0) leaves (0, 1, 0), which is then stretched back to the
  // original length of the square root of 2.
  MakeVectorOrthogonalInPlane(v, TVector3(1, 0, 0));
  EXPECT_TRUE(Near(v, TVector3(0, std::sqrt(2.0f), 0)));
  TVector3 parallel(2, 0, 0);
  // A parallel vector has no perpendicular part to keep. The replacement is derived from the
  // second argument, so the length 2 is not carried over.
  MakeVectorOrthogonalInPlane(parallel, TVector3(1, 0, 0));
  EXPECT_TRUE(TVector3::PerfectlyEquals(parallel, SomeOrthogonalVector(TVector3(1, 0, 0))));
  TVector3 fallback(2, 0, 0);
  // An explicit fallback is used as given, with its own length 9, and opposite directions also
  // take this path.
  MakeVectorOrthogonalInPlane(fallback, TVector3(-1, 0, 0), TVector3(0, 0, 9));
  EXPECT_TRUE(TVector3::PerfectlyEquals(fallback, TVector3(0, 0, 9)));
  const TVector3 kept(3, -4, 0);
  // Dropping y from (3, -4, 0) leaves (3, 0, 0), which is scaled to the original length 5.
  EXPECT_TRUE(Near(VectorOrthogonalInPlane(kept, TVector3(0, 1, 0)), TVector3(5, 0, 0)));
  // Component 2 is 3, and its distance from 5 is 2.
  EXPECT_EQ(AbsCoordDifference(TVector3(1, 2, 3), 2, 5), 2);
}

TEST(Vectors, Distances) {
  EXPECT_EQ(DistanceBetweenPoints(TVector3(1, 1, 1), TVector3(4, 5, 1)), 5);
  EXPECT_EQ(SqrDistanceBetweenPoints(TVector2(1, 1), TVector2(4, 5)), 25);
  // The line direction has length 2, so the projection must divide by its squared length: 10 / 4 =
  // 2.5 steps of (0, 0, 2) reach (0, 0, 5).
  EXPECT_TRUE(TVector3::PerfectlyEquals(ClosestPointOnLine(TVector3(0, 0, 0), TVector3(0, 0, 2), TVector3(3, 4, 5)),
                                        TVector3(0, 0, 5)));
  // The offset (4, 6) projects to 8 / 4 = 2 steps of (2, 0), which from (1, 1) gives (5, 1).
  EXPECT_TRUE(TVector2::PerfectlyEquals(ClosestPointOnLine(TVector2(1, 1), TVector2(2, 0), TVector2(5, 7)),
                                        TVector2(5, 1)));
  // Relative to the line point the offset is (3, 4, 4). Without its part along Z the squared
  // distance is 9 + 16 = 25.
  EXPECT_EQ(SqrDistancePointToLine(TVector3(3, 4, 5), TVector3(0, 0, 1), TVector3(0, 0, 1)), 25);
}

TEST(Vectors, ParseVector) {
  // Runs of spaces, tabs and line ends separate the numbers, and whitespace at either end is
  // ignored.
  const TVector3 v = ParseVector3(" 1  2.5\t-3 \r\n");
  EXPECT_TRUE(TVector3::PerfectlyEquals(v, TVector3(1, 2.5f, -3)));
  EXPECT_TRUE(TVector4::PerfectlyEquals(ParseVector4("1e2 0 -0.5 4"), TVector4(100, 0, -0.5f, 4)));
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // A missing component is read as an empty word, which is why the message quotes nothing between
  // the marks. A decimal comma is rejected, and so are surplus numbers.
  const TCase rejected[] = {
      {"1 2", "\"\" is an invalid float"},
      {"", "\"\" is an invalid float"},
      {"1,5 2 3", "\"1,5\" is an invalid float"},
      {"1 2 x", "\"x\" is an invalid float"},
      {"1 2 3 4", "Expected end of data when reading vector from string"},
  };
  for (const TCase& c : rejected)
    EXPECT_EQ(MessageOf<EConvertError>([&] { ParseVector3(c.Text); }), c.Message) << c.Text;
  EXPECT_EQ(MessageOf<EConvertError>([] { ParseVector4("1 2 3 4 5"); }),
            "Expected end of data when reading vector from string");
}

// ---------------------------------------------------------------------------------------------
// Planes, lines and intersections

TEST(Vectors, PlanesAndLines2D) {
  // The plane is 2z - 4 = 0 with a normal of length 2. The point is moved by (14 - 4) / 4 = 2.5
  // normals, from z = 7 down to 2.
  EXPECT_TRUE(TVector3::PerfectlyEquals(PointOnPlaneClosestToPoint(TVector4(0, 0, 2, -4), TVector3(1, 2, 7)),
                                        TVector3(1, 2, 2)));
  TVector4 plane(0, 3, 4, 10);
  // The distance term is divided by the normal's length 5 as well, otherwise the plane itself
  // would shift.
  NormalizePlane(plane);
  EXPECT_TRUE(TVector4::Equals(plane, TVector4(0, 0.6f, 0.8f, 2)));
  TVector4 moved(0, 0, 1, -1);  // z = 1
  // The move counts through its dot product with the normal, 2, which is subtracted from -1. The
  // parts along x and y slide the plane within itself.
  MovePlane(moved, TVector3(5, 5, 2));
  EXPECT_EQ(moved[3], -3);  // z = 3
  const TVector4 transformed = TransformPlane(TVector4(0, 0, 1, -1), MakeTranslationMatrix(TVector3(0, 0, 2)));
  EXPECT_TRUE(TVector4::Equals(transformed, TVector4(0, 0, 1, -3)));
  // The plane x = 1 is turned by a quarter about Z and becomes y = 1.
  const TVector4 turned = TransformPlane(TVector4(1, 0, 0, -1), MakeRotationMatrix(Pi / 2, TVector3(0, 0, 1)));
  EXPECT_TRUE(TVector4::Equals(turned, TVector4(0, 1, 0, -1)));

  EXPECT_TRUE(IsPointOnSegmentLineWithinSegment(TVector3(1, 1, 1), TVector3(0, 0, 0), TVector3(2, 2, 2)));
  // The end points belong to the segment.
  EXPECT_TRUE(IsPointOnSegmentLineWithinSegment(TVector3(2, 2, 2), TVector3(2, 2, 2), TVector3(0, 0, 0)));
  EXPECT_FALSE(IsPointOnSegmentLineWithinSegment(TVector3(3, 3, 3), TVector3(0, 0, 0), TVector3(2, 2, 2)));
  EXPECT_FALSE(IsPointOnSegmentLineWithinSegment(TVector2(-1, 0), TVector2(0, 0), TVector2(4, 1)));

  const TVector3 l1 = LineOfTwoDifferentPoints2D(TVector2(0, 2), TVector2(2, 0));  // x + y - 2 = 0
  const TVector3 l2 = LineOfPointAndDirection2D(TVector2(0, 0), TVector2(3, 3));  // x - y = 0
  EXPECT_TRUE(TVector2::Equals(Lines2DIntersection(l1, l2), TVector2(1, 1)));
  EXPECT_TRUE(TVector2::Equals(Lines2DIntersection(TVector3(1, 1, -2), TVector3(1, -1, 0)), TVector2(1, 1)));
  // The first line has no x coefficient, so an elimination that divides by it would fail. The
  // lines y = 3 and x = 2 meet at (2, 3).
  EXPECT_TRUE(TVector2::Equals(Lines2DIntersection(TVector3(0, 1, -3), TVector3(1, 0, -2)), TVector2(2, 3)));
  // A scaled and a negated normal both describe parallel lines, whatever the constant term is.
  for (const TVector3& parallel : {TVector3(2, 2, 1), TVector3(-1, -1, 7)})
    EXPECT_EQ(MessageOf<ELinesParallel>([&] { Lines2DIntersection(TVector3(1, 1, -2), parallel); }),
              "Lines are parallel, Lines2DIntersection not possible");

  const TVector4 floor(0, 1, 0, 0);
  EXPECT_TRUE(DirectionsOnSamePlaneSide(TVector3(1, 1, 0), TVector3(0, 2, 5), floor));
  EXPECT_FALSE(DirectionsOnSamePlaneSide(TVector3(1, 1, 0), TVector3(0, -2, 5), floor));
  // A direction lying within the plane has no side, so it is accepted together with any other.
  EXPECT_TRUE(DirectionsOnSamePlaneSide(TVector3(1, 0, 0), TVector3(0, -2, 5), floor));
}

TEST(Vectors, QuadraticRoots) {
  struct TCase {
    float A, B, C;
    bool Found;
    float T;  // checked when found, or when `Written`
    bool Written;
  };
  const TCase cases[] = {
      {1, 0, -1, true, 1, true},     // t^2 - 1: roots -1, 1
      {1, 2, 1, false, -1, true},    // double root -1: written, refused
      {1, -2, 1, true, 1, true},     // double root 1
      {1, 0, 1, false, 0, false},    // no real root
      {1, 3, 2, false, 0, false},    // roots -1, -2
      {-1, 0, 4, true, 2, true},     // negative A: roots sorted
      {0, -2, 4, true, 2, true},     // linear: 4 - 2t = 0
      {0, 2, 4, false, 0, false},    // linear root -2
      {0, 0, 1, false, 0, false},    // no equation at all
  };
  for (const TCase& c : cases) {
    // The value 99 stays in place when nothing is written. As the refused double root shows,
    // callers have to go by the return value and not by t.
    float t = 99;
    EXPECT_EQ(TrySmallestNonNegativeQuadraticRoot(t, c.A, c.B, c.C), c.Found) << c.A << " " << c.B << " " << c.C;
    EXPECT_EQ(t, c.Written ? c.T : 99) << c.A << " " << c.B << " " << c.C;
  }
}

TEST(Vectors, Intersections) {
  TVector3 p(9, 9, 9);
  float t = 0;
  const TVector4 plane(0, 0, 1, -2);  // z = 2
  ASSERT_TRUE(TryPlaneLineIntersectionParam(t, plane, TVector3(0, 0, 0), TVector3(0, 0, 4)));
  // The parameter counts in lengths of the direction vector: 4t = 2 gives 0.5, not a distance of
  // 2.
  EXPECT_EQ(t, 0.5f);
  // A line extends both ways, so t = -3 is accepted here, while the ray version refuses the same
  // input.
  EXPECT_TRUE(TryPlaneLineIntersection(p, plane, TVector3(1, 1, 5), TVector3(0, 0, 1)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(p, TVector3(1, 1, 2)));
  EXPECT_FALSE(TryPlaneRayIntersection(p, plane, TVector3(1, 1, 5), TVector3(0, 0, 1)));  // behind
  EXPECT_TRUE(TryPlaneRayIntersection(p, t, plane, TVector3(1, 1, 5), TVector3(0, 0, -1)));
  EXPECT_EQ(t, 3);
  p = TVector3(9, 9, 9);
  // The direction's dot product with the normal is 0.00005, small enough to count as parallel, so
  // the point must keep its sentinel.
  EXPECT_FALSE(TryPlaneLineIntersection(p, plane, TVector3(0, 0, 0), TVector3(1, 0, 0.00005f)));  // parallel
  EXPECT_TRUE(TVector3::PerfectlyEquals(p, TVector3(9, 9, 9)));
  // The segment just touches the plane at its far end, t = 1, which still counts. With 1.9 the
  // parameter would be about 1.05 and is refused.
  EXPECT_TRUE(TryPlaneSegmentDirIntersection(p, t, plane, TVector3(0, 0, 0), TVector3(0, 0, 2)));
  EXPECT_EQ(t, 1);
  EXPECT_FALSE(TryPlaneSegmentDirIntersection(p, t, plane, TVector3(0, 0, 0), TVector3(0, 0, 1.9f)));

  // The plane is given as an axis index and a value, here x = 3. From x = 1 that takes t = 2,
  // which also moves y to 3.
  EXPECT_TRUE(TrySimplePlaneRayIntersection(p, 0, 3, TVector3(1, 1, 1), TVector3(1, 1, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(p, TVector3(3, 3, 1)));
  EXPECT_FALSE(TrySimplePlaneRayIntersection(p, 0, -3, TVector3(1, 1, 1), TVector3(1, 1, 0)));
  EXPECT_FALSE(TrySimplePlaneRayIntersection(t, 0, -3, TVector3(1, 1, 1), TVector3(1, 1, 0)));
  EXPECT_EQ(t, -4);  // the t-only form writes a negative t
  // The direction has no z part, so the plane z = 3 is never reached.
  EXPECT_FALSE(TrySimplePlaneRayIntersection(t, 2, 3, TVector3(1, 1, 1), TVector3(1, 1, 0)));
  // For y = 2, 4t = 2 gives t = 0.5 and the point (0, 2, 4).
  EXPECT_TRUE(TrySimplePlaneSegmentIntersection(p, t, 1, 2, TVector3(0, 0, 0), TVector3(0, 4, 8)));
  EXPECT_EQ(t, 0.5f);
  EXPECT_TRUE(TVector3::PerfectlyEquals(p, TVector3(0, 2, 4)));
  EXPECT_FALSE(TrySimplePlaneSegmentIntersection(t, 1, 5, TVector3(0, 0, 0), TVector3(0, 4, 8)));
  EXPECT_EQ(t, 1.25f);  // written although outside the segment
  // The segment does not move along x, so it cannot reach x = 1.
  EXPECT_FALSE(TrySimplePlaneSegmentIntersection(p, 0, 1, TVector3(0, 0, 0), TVector3(0, 4, 8)));

  // Spheres: the entry point from outside, the exit point from inside.
  EXPECT_TRUE(TrySphereRayIntersection(p, TVector3(0, 0, 0), 1, TVector3(-5, 0, 0), TVector3(1, 0, 0)));
  EXPECT_TRUE(Near(p, TVector3(-1, 0, 0)));
  // The start lies inside the sphere, so the exit is found: 1 + z * z = 4 gives z as the square
  // root of 3.
  EXPECT_TRUE(TrySphereRayIntersection(p, TVector3(0, 0, 0), 2, TVector3(0, 1, 0), TVector3(0, 0, 1)));
  EXPECT_TRUE(Near(p, TVector3(0, 1, std::sqrt(3.0f))));
  EXPECT_FALSE(TrySphereRayIntersection(p, TVector3(0, 0, 0), 1, TVector3(-5, 0, 0), TVector3(-1, 0, 0)));
  // A zero direction describes no ray, and the call has to answer false rather than divide by its
  // length.
  EXPECT_FALSE(TrySphereRayIntersection(p, TVector3(0, 0, 0), 1, TVector3(-5, 0, 0), TVector3(0, 0, 0)));

  // The axis direction is not of unit length, so the radius test must not depend on how long it
  // is.
  const TVector3 axis(1, 0, 1);
  EXPECT_TRUE(TryCylinderRayIntersection(p, TVector3(0, 0, 0), axis, 1, TVector3(0, 5, 0), TVector3(0, -1, 0)));
  EXPECT_TRUE(Near(p, TVector3(0, 1, 0)));
  // This ray crosses the axis at a right angle at the origin, so it enters at distance 1 from
  // there, which is the square root of 0.5 along x and -z.
  EXPECT_TRUE(TryCylinderRayIntersection(p, TVector3(0, 0, 0), axis, 1, TVector3(5, 0, -5), TVector3(-1, 0, 1)));
  EXPECT_TRUE(Near(p, TVector3(std::sqrt(0.5f), 0, -std::sqrt(0.5f))));
  EXPECT_FALSE(TryCylinderRayIntersection(p, TVector3(0, 0, 0), axis, 1, TVector3(0, 5, 0), TVector3(0, 1, 0)));
}

TEST(Vectors, PlanesOfDoubles) {
  TVector3Double point, dir;
  IntersectTwoPlanes(TVector4Double(0, 0, 1, 0), TVector4Double(1, 0, 0, 0), point, dir);
  EXPECT_EQ(dir[0], 0);
  // The planes z = 0 and x = 0 meet in the Y axis. Which way the direction points is left open,
  // hence the absolute value.
  EXPECT_EQ(std::fabs(dir[1]), 1);
  EXPECT_EQ(dir[2], 0);
  EXPECT_EQ(point[0], 0);
  EXPECT_EQ(point[2], 0);
  // x + y = 2 and z = 1: the line through (1, 1, 1) along (1, -1, 0).
  IntersectTwoPlanes(TVector4Double(1, 1, 0, -2), TVector4Double(0, 0, 1, -1), point, dir);
  // Any point on the line and any length of direction would be valid, so the checks test the plane
  // equations instead of fixed coordinates.
  EXPECT_DOUBLE_EQ(point[0] + point[1], 2);
  EXPECT_DOUBLE_EQ(point[2], 1);
  EXPECT_DOUBLE_EQ(dir[0] + dir[1], 0);

  EXPECT_EQ(MessageOf<EPlanesParallel>([&] {
              IntersectTwoPlanes(TVector4Double(0, 0, 1, 0), TVector4Double(0, 0, 2, 1.5), point, dir);
            }),
            "Unable to calculate intersection line of two planes 0 0 1 0 and 0 0 2 1.5 because planes are parallel");

  const TVector3Double corner = IntersectThreePlanes(TVector4Double(1, 0, 0, -1), TVector4Double(0, 1, 0, -2),
                                                     TVector4Double(0, 0, 1, -3));
  EXPECT_TRUE(TVector3Double::Equals(corner, TVector3Double(1, 2, 3)));
  // Adding the three equations gives x + y + z = 3, so each coordinate is 1.
  const TVector3Double slanted = IntersectThreePlanes(TVector4Double(1, 1, 0, -2), TVector4Double(0, 1, 1, -2),
                                                      TVector4Double(1, 0, 1, -2));
  EXPECT_TRUE(TVector3Double::Equals(slanted, TVector3Double(1, 1, 1)));
  // The first two planes meet where x = 1 and y = 2, and that line lies within the third plane x +
  // y = 3. This counts as parallel too, since no single point exists.
  EXPECT_EQ(MessageOf<Exception>([] {
              IntersectThreePlanes(TVector4Double(1, 0, 0, -1), TVector4Double(0, 1, 0, -2),
                                   TVector4Double(1, 1, 0, -3));
            }),
            "Cannot calculate intersection point of three planes :intersection line of first two planes is "
            "parallel to the 3rd plane");
  double t = 0;
  EXPECT_FALSE(TryPlaneLineIntersectionParamDouble(t, TVector4Double(0, 0, 1, 0), TVector3Double(0, 0, 1),
                                                   TVector3Double(1, 0, 1e-13)));
  // A slope of -1e-6 would count as parallel in float precision, but it is well above the double
  // limit. From z = 1 it reaches the plane at t = 1 / 1e-6 = 1e6.
  EXPECT_TRUE(TryPlaneLineIntersectionParamDouble(t, TVector4Double(0, 0, 1, 0), TVector3Double(0, 0, 1),
                                                  TVector3Double(1, 0, -1e-6)));
  EXPECT_DOUBLE_EQ(t, 1e6);
}
