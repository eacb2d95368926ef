/*
 * Checks the list forms of the vector and matrix operations: interpolation between two lists,
 * approximate and exact equality, appending ranges, in-place edits and narrowing from double to
 * float. Results are mostly turned into one bracketed string, so a single comparison covers the
 * values, the item order and the item count. Where a call must fail, the target list is compared
 * again afterwards to show that nothing was written. Each test builds its own lists and shares no
 * state with the others.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/OstrelVectors.h"

using namespace ostrel;

namespace {

// Brackets mark where each item ends, so a list of (1, 1, 1) and (3, 4, 5) becomes "[1 1 1][3 4
// 5]" and a missing or extra item shows up in the comparison.
template <class List>
std::string Text(const List& list) {
  std::string s;
  for (const auto& item : list) s += "[" + item.ToRawString() + "]";
  return s;
}

}  // namespace

TEST(VectorLists, AssignLerp) {
  TVector3List a{{0, 0, 0}, {2, 4, 6}}, b{{2, 2, 2}, {4, 4, 4}}, r;
  struct TCase {
    float Fraction;
    const char* Expected;
  };
  // Fractions 0 and 1 must reproduce the end lists exactly. At 0.5 the second item is the mean of
  // (2, 4, 6) and (4, 4, 4), which is (3, 4, 5).
  const TCase cases[] = {{0, "[0 0 0][2 4 6]"}, {1, "[2 2 2][4 4 4]"}, {0.5f, "[1 1 1][3 4 5]"}};
  for (const TCase& c : cases) {
    r.AssignLerp(c.Fraction, a, b);
    EXPECT_EQ(Text(r), c.Expected) << c.Fraction;
  }
  // The integers are the start in a, the start in b and the count, so this blends a[1] = (2, 4, 6)
  // with b[0] = (2, 2, 2) into (2, 3, 4).
  r.AssignLerpRange(0.5f, a, b, 1, 0, 1);
  EXPECT_EQ(Text(r), "[2 3 4]");
  // A zero count still replaces the old contents, leaving the target empty rather than as it was.
  r.AssignLerpRange(0.5f, a, b, 0, 0, 0);
  EXPECT_EQ(r.Count(), 0);
  a.AssignLerp(0.5f, a, b);  // the target may be a source
  EXPECT_EQ(Text(a), "[1 1 1][3 4 5]");
  TVector3List shorter{{1, 1, 1}};
  try {
    r.AssignLerp(0.5f, a, shorter);
    FAIL() << "no exception";
  } catch (const EListsDifferentCount& e) {
    EXPECT_EQ(e.Message(), "Different lists length: 2 and 1, cannot do AssignLerp on the lists");
  }

  TVector2List a2{{0, 0}}, b2{{2, 4}}, r2;
  // A quarter of the way from 0 to 2 and from 0 to 4 gives 0.5 and 1.
  r2.AssignLerp(0.25f, a2, b2);
  EXPECT_EQ(Text(r2), "[0.5 1]");
  TVector4List a4{{0, 0, 0, 0}}, b4{{4, 4, 4, 8}}, r4;
  r4.AssignLerp(0.25f, a4, b4);
  EXPECT_EQ(Text(r4), "[1 1 1 2]");
  TMatrix4List m1{TMatrix4::Identity()}, m2{MakeScalingMatrix(TVector3(3, 3, 3))}, rm;
  // Matrices blend element by element: the scale goes from 1 and 3 to 2, and the corner element
  // stays 1 because both ends hold 1.
  rm.AssignLerp(0.5f, m1, m2);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(rm[0], MakeScalingMatrix(TVector3(2, 2, 2))));
  TMatrix3List n1{TMatrix3::Zero()}, n2{TMatrix3::Identity()}, rn;
  rn.AssignLerp(0.5f, n1, n2);
  EXPECT_EQ(rn[0].Data[1][1], 0.5f);
  EXPECT_EQ(rn[0].Data[1][0], 0);
}

TEST(VectorLists, LerpNormalizedAndInHsv) {
  TVector3List a{{1, 0, 0}, {1, 0, 0}}, b{{0, 1, 0}, {-1, 0, 0}}, r;
  // The first midpoint (0.5, 0.5, 0) is scaled up to length 1. The second pair is opposite, so its
  // midpoint is zero and has no direction to normalize.
  r.AssignLerpNormalized(0.5f, a, b, 0, 0, 2);
  EXPECT_TRUE(TVector3::Equals(r[0], TVector3(0.7071f, 0.7071f, 0)));
  EXPECT_TRUE(r[1].IsPerfectlyZero());  // left unnormalised

  // Red to blue through HSV passes magenta, not the dark midpoint of RGB.
  TVector3List red{{1, 0, 0}}, blue{{0, 0, 1}};
  r.AssignLerpRgbInHsv(0.5f, red, blue, 0, 0, 1);
  EXPECT_TRUE(TVector3::Equals(r[0], TVector3(1, 0, 1))) << r[0].ToRawString();
}

TEST(VectorLists, EqualsAndPerfectlyEquals) {
  // The differences of 0.00005 and 0.001 lie on either side of the float tolerance of 0.0001.
  const TVector2List a{{1, 2}}, close{{1.00005f, 2}}, far{{1.001f, 2}}, longer{{1, 2}, {3, 4}};
  const TVector3List other{{1, 2, 0}};
  EXPECT_TRUE(a.Equals(&close));
  EXPECT_FALSE(a.Equals(&far));
  EXPECT_FALSE(a.Equals(&longer));
  // The argument is a general list pointer, so a list with another item type has to compare as
  // unequal, as does null.
  EXPECT_FALSE(a.Equals(&other));
  EXPECT_FALSE(a.Equals(nullptr));
  EXPECT_FALSE(a.PerfectlyEquals(close));

  const TVector4IntegerList i1{{1, 2, 3, 4}}, i2{{1, 2, 3, 4}}, i3{{1, 2, 3, 5}};
  EXPECT_TRUE(i1.Equals(&i2));
  EXPECT_FALSE(i1.Equals(&i3));

  const TVector2DoubleList d1{{0.0, 1}}, d2{{-0.0, 1}}, d3{{1e-13, 1}};
  // The pointer and reference overloads differ. The pointer form treats 0.0 and -0.0 as equal,
  // while the reference form sees their different sign bits.
  EXPECT_TRUE(d1.PerfectlyEquals(&d2));         // components compare as floats
  EXPECT_FALSE(d1.PerfectlyEquals(d2));         // the record list's byte comparison
  EXPECT_FALSE(d1.PerfectlyEquals(&d3));
  EXPECT_TRUE(d1.Equals(&d3));                  // within 1E-12
  EXPECT_FALSE(d1.Equals(&a));

  TMatrix4Double negativeZero = TMatrix4Double::Identity();
  negativeZero.Data[3][0] = -0.0;
  const TMatrix4DoubleList m1{TMatrix4Double::Identity()}, m2{negativeZero};
  EXPECT_FALSE(m1.PerfectlyEquals(&m2));  // matrices compare bytes
  EXPECT_TRUE(m1.Equals(&m2));
  const TMatrix4List s1{TMatrix4::Identity()}, s2{MakeTranslationMatrix(TVector3(0, 0, 0.00001f))};
  EXPECT_TRUE(s1.Equals(&s2));
}

TEST(VectorLists, RangesAndWholeListOperations) {
  TVector2List points{{1, 5}, {3, 2}, {-1, 4}};
  TVector2List empty;
  // The 9s are sentinels: after the call on the empty list they show that MinMax leaves its
  // outputs alone when it returns false.
  TVector2 mn(9, 9), mx(9, 9);
  EXPECT_FALSE(empty.MinMax(mn, mx));
  EXPECT_TRUE(TVector2::PerfectlyEquals(mn, TVector2(9, 9)));
  ASSERT_TRUE(points.MinMax(mn, mx));
  // Minimum and maximum are taken per component, so (-1, 2) combines the third and second points
  // and is not itself an item.
  EXPECT_TRUE(TVector2::PerfectlyEquals(mn, TVector2(-1, 2)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(mx, TVector2(3, 5)));

  TVector2List target{{0, 0}};
  target.AddSubRange(points, 2, 0);
  EXPECT_EQ(target.Count(), 1);
  target.AddSubRange(points, 1, 2);
  target.AddRange(points);
  EXPECT_EQ(Text(target), "[0 0][3 2][-1 4][1 5][3 2][-1 4]");
  // Start 2 plus count 2 reaches index 4 in a list of three, so the range is rejected.
  EXPECT_THROW(target.AddSubRange(points, 2, 2), EListError);

  TVector3List moved{{9, 9, 9}};
  const TVector3List source{{0, 0, 0}, {1, 2, 3}};
  moved.AddRangeTransformed(source, MakeTranslationMatrix(TVector3(1, 0, 0)));
  EXPECT_EQ(Text(moved), "[9 9 9][1 0 0][2 2 3]");
  // The three items present at the start are transformed and appended. The appended ones must not
  // be picked up as further input, or the loop would chase its own output.
  moved.AddRangeTransformed(moved, MakeTranslationMatrix(TVector3(0, 0, 1)));  // source is the list
  EXPECT_EQ(Text(moved), "[9 9 9][1 0 0][2 2 3][9 9 10][1 0 1][2 2 4]");
  // A projective matrix sending the second point to infinity: the list stays as it was.
  TMatrix4 projective = TMatrix4::Identity();
  projective.SetRow(3, TVector4(1, 0, 0, 0));
  TVector3List kept{{5, 5, 5}};
  // With this bottom row the divisor equals x. The first point has x = 1 and passes, the second
  // has x = 0 and throws, so even the already transformed first point must not stay in the list.
  EXPECT_THROW(kept.AddRangeTransformed(TVector3List{{1, 1, 1}, {0, 1, 1}}, projective), ETransformedResultInvalid);
  EXPECT_EQ(Text(kept), "[5 5 5]");

  TVector3List v{{0, 1, -2}, {3, 0, 4}, {0, 0, 0}};
  v.Negate();
  EXPECT_EQ(Text(v), "[0 -1 2][-3 0 -4][0 0 0]");
  // The text form prints -0 as 0, so the sign has to be read directly.
  EXPECT_TRUE(std::signbit(v[0][0]) && std::signbit(v[1][1]) && std::signbit(v[2][2]));  // zeros become -0
  v.Normalize();
  EXPECT_TRUE(TVector3::Equals(v[0], TVector3(0, -1, 2) / std::sqrt(5.0f)));
  // The item is (-3, -0, -4) with length 5, and the component-wise float comparison accepts its -0
  // as 0.
  EXPECT_TRUE(TVector3::PerfectlyEquals(v[1], TVector3(-0.6f, 0, -0.8f)));
  EXPECT_TRUE(v[2].IsZero());  // zero items stay
  v.MultiplyComponents(TVector3(0, 2, 0));
  EXPECT_TRUE(TVector3::Equals(v[1], TVector3(0, 0, 0)));
}

TEST(VectorLists, DoubleLists) {
  const TVector3DoubleList a{{0, 0, 0}, {1, 2, 3}}, b{{1, 1, 1}, {3, 2, 1}};
  TVector3DoubleList r;
  r.AssignLerp(0.5, a, b);
  EXPECT_EQ(Text(r), "[0.5 0.5 0.5][2 2 2]");
  const TVector3DoubleList shorter{{1, 1, 1}};
  try {
    r.AssignLerp(0.5, a, shorter);
    FAIL() << "no exception";
  } catch (const EListsDifferentCount& e) {
    EXPECT_EQ(e.Message(), "Different lists length: 2 and 1, cannot do AssignLerp on the lists");
  }
  // The length check has to come before any write, so the earlier result survives the exception.
  EXPECT_EQ(Text(r), "[0.5 0.5 0.5][2 2 2]");  // unchanged

  const TVector2DoubleList precise{{0.1, 1e300}};
  std::unique_ptr<TVector2List> single = precise.ToSingleList();
  // 0.1 narrows to the nearest float, while 1e300 exceeds the float range and becomes infinity
  // instead of raising an error.
  EXPECT_EQ((*single)[0][0], 0.1f);
  EXPECT_TRUE(std::isinf((*single)[0][1]));
  EXPECT_STREQ(single->ClassName(), "TVector2List");
  const TMatrix4DoubleList matrices{Matrix4ToDouble(MakeTranslationMatrix(TVector3(1, 2, 3)))};
  std::unique_ptr<TMatrix4List> matricesSingle = matrices.ToSingleList();
  EXPECT_TRUE(TMatrix4::PerfectlyEquals((*matricesSingle)[0], MakeTranslationMatrix(TVector3(1, 2, 3))));
  TMatrix3DoubleList m3{TMatrix3Double::Identity()};
  EXPECT_TRUE(TMatrix3::PerfectlyEquals((*m3.ToSingleList())[0], TMatrix3::Identity()));
  TVector4DoubleList v4{{1, 2, 3, 4}};
  EXPECT_EQ(Text(*v4.ToSingleList()), "[1 2 3 4]");
  TMatrix4DoubleList l1{TMatrix4Double::Zero()}, l2{TMatrix4Double::Identity()}, lr;
  lr.AssignLerp(0.25, l1, l2);
  EXPECT_EQ(lr[0].Data[2][2], 0.25);
}
