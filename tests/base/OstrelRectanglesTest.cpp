/*
 * Pins down the edge rules of integer and float rectangles: emptiness, intersection, clamping,
 * alignment, resizing, rounding and text output. The two kinds differ on purpose in the expected
 * values: an integer rectangle with a zero side is empty and touching integer rectangles do not
 * intersect, whereas a float rectangle of zero size is still a point or a line, and its borders
 * belong to it. Many inputs sit at the limits of 32-bit integers or are NaN, to check that sums do
 * not wrap and sizes do not turn negative. The ExpectRect overloads compare the four fields one by
 * one, so a failure shows which one is off.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "base/OstrelRectangles.h"
#include "base/OstrelVectorLists.h"

using namespace ostrel;

namespace {

void ExpectRect(const TRectangle& r, int32_t l, int32_t b, uint32_t w, uint32_t h) {
  EXPECT_EQ(r.Left, l);
  EXPECT_EQ(r.Bottom, b);
  EXPECT_EQ(r.Width, w);
  EXPECT_EQ(r.Height, h);
}

// EXPECT_FLOAT_EQ allows a few units in the last place, and a NaN field fails.
void ExpectRect(const TFloatRectangle& r, float l, float b, float w, float h) {
  EXPECT_FLOAT_EQ(r.Left, l);
  EXPECT_FLOAT_EQ(r.Bottom, b);
  EXPECT_FLOAT_EQ(r.Width, w);
  EXPECT_FLOAT_EQ(r.Height, h);
}

}  // namespace

TEST(OstrelRectangles, EmptinessAndEquality) {
  EXPECT_TRUE(Rectangle(5, 5, 0, 10).IsEmpty());
  // Empty rectangles are equal whatever their position and remaining side.
  EXPECT_TRUE(Rectangle(5, 5, 0, 10).Equals(Rectangle(0, 0, 3, 0)));
  EXPECT_FALSE(Rectangle(1, 2, 3, 4).Equals(Rectangle(1, 2, 3, 5)));
  EXPECT_FALSE(Rectangle(1, 2, 3, 4).Equals(Rectangle(1, 2, 0, 4)));
  // Right and Top never overflow.
  EXPECT_EQ(Rectangle(INT32_MAX, 0, UINT32_MAX, 1).Right(), int64_t(INT32_MAX) + UINT32_MAX);
}

TEST(OstrelRectangles, Intersection) {
  struct Case { TRectangle A, B, Expected; };
  // Edges are half-open, so a shared border is no overlap. In the third case X spans -5..5 and
  // -10..-2, leaving -5..-2 (width 3), and Y leaves 0..5. In the last case the right edge is
  // 2147483642 + 10 = 2147483652, beyond int32_t, and the width is 2147483652 - 2147483646 = 6.
  const Case cases[] = {
      {Rectangle(0, 0, 10, 10), Rectangle(10, 0, 5, 5), Rectangle(0, 0, 0, 0)},  // touching only
      {Rectangle(0, 0, 10, 10), Rectangle(5, 5, 10, 10), Rectangle(5, 5, 5, 5)},
      {Rectangle(-5, -5, 10, 10), Rectangle(-10, 0, 8, 100), Rectangle(-5, 0, 3, 5)},
      {Rectangle(0, 0, 10, 10), Rectangle(2, 2, 0, 5), Rectangle(0, 0, 0, 0)},  // empty operand
      {Rectangle(INT32_MAX - 1, 0, UINT32_MAX, 5), Rectangle(INT32_MAX - 5, 1, 10, 10),
       Rectangle(INT32_MAX - 1, 1, 6, 4)},  // sums beyond 32 bits
  };
  for (const auto& c : cases) {
    const TRectangle r = c.A * c.B;
    // Fields are compared instead of using Equals, which would accept any empty rectangle where
    // the zero one is expected.
    ExpectRect(r, c.Expected.Left, c.Expected.Bottom, c.Expected.Width, c.Expected.Height);
  }
}

TEST(OstrelRectangles, ClampRemoveScale) {
  // Left 2 and width 3 cover the columns 2, 3 and 4, so the largest clamped value is Right - 1 =
  // 4.
  const TRectangle r = Rectangle(2, 0, 3, 1);
  const int32_t inputs[] = {0, 2, 4, 5, 100, INT32_MIN, INT32_MAX};
  const int32_t expected[] = {2, 2, 4, 4, 4, 2, 4};
  for (size_t i = 0; i < std::size(inputs); ++i) EXPECT_EQ(r.ClampX(inputs[i]), expected[i]) << inputs[i];
  EXPECT_EQ(Rectangle(0, -3, 1, 2).ClampY(10), -2);

  // Only the 10 available columns can be removed: Left stops at 7 + 10 = 17 with width 0.
  ExpectRect(Rectangle(7, 1, 10, 4).RemoveLeft(20), 17, 1, 0, 4);
  ExpectRect(Rectangle(7, 1, 10, 4).RemoveBottom(3), 7, 4, 10, 1);
  // Left is already at its maximum and stays there instead of wrapping, while the width still
  // shrinks from 10 to 5.
  ExpectRect(Rectangle(INT32_MAX, 0, 10, 1).RemoveLeft(5), INT32_MAX, 0, 5, 1);

  // 11 * 0.5 = 5.5 rounds to 6, and the left edge becomes 10 + (11 - 6) div 2 = 12.
  ExpectRect(Rectangle(10, 10, 11, 4).ScaleAroundCenter(0.5f), 12, 11, 6, 2);
  ExpectRect(Rectangle(10, 10, 4, 0).ScaleAroundCenter(2), 8, 10, 8, 0);
  // A negative factor counts as zero size, leaving an empty rectangle at the centre, 10 + 4 / 2 =
  // 12.
  ExpectRect(Rectangle(10, 10, 4, 4).ScaleAroundCenter(-1), 12, 12, 0, 0);
  // NaN, or a size too large for the integer fields, raises an error since no integer could
  // represent it.
  EXPECT_THROW(Rectangle(0, 0, 4, 4).ScaleAroundCenter(std::nanf("")), EConvertError);
  EXPECT_THROW(Rectangle(0, 0, 4, 4).ScaleAroundCenter(1e30f), EConvertError);
}

TEST(OstrelRectangles, Alignment) {
  using H = THorizontalPosition;
  using V = TVerticalPosition;
  const TRectangle other = Rectangle(0, 0, 10, 10);
  struct Case { H This, Other; int32_t X, Expected; };
  // The result is the new left edge: the anchor on the other rectangle plus X, minus the offset of
  // this rectangle's own anchor. Right to left gives 0 + 0 - 5 = -5. The position 100 of the
  // aligned rectangle plays no part.
  const Case cases[] = {
      {H::hpMiddle, H::hpMiddle, 0, 3},  // 5 - 5 div 2
      {H::hpLeft, H::hpLeft, 4, 4},
      {H::hpRight, H::hpRight, 0, 5},
      {H::hpLeft, H::hpRight, -1, 9},
      {H::hpRight, H::hpLeft, 0, -5},
  };
  const TRectangle me = Rectangle(100, 100, 5, 7);
  for (const auto& c : cases) EXPECT_EQ(me.AlignCore(c.This, other, c.Other, c.X), c.Expected);
  EXPECT_EQ(me.AlignCore(V::vpMiddle, other, V::vpTop, 0), 7);  // 10 - 7 div 2
  // Align moves one axis only: Bottom becomes 10 - 7 = 3 and Left stays 100.
  ExpectRect(me.Align(V::vpTop, other, V::vpTop, 0), 100, 3, 5, 7);
  ExpectRect(me.Align(H::hpMiddle, other, H::hpMiddle, 0), 3, 100, 5, 7);

  const TFloatRectangle fme = FloatRectangle(0, 0, 5, 7);
  const TFloatRectangle fother = FloatRectangle(0, 0, 10, 10);
  // Floats keep the half that integer division drops: 5 - 2.5 = 2.5.
  EXPECT_FLOAT_EQ(fme.AlignCore(H::hpMiddle, fother, H::hpMiddle, 0), 2.5f);
  EXPECT_FLOAT_EQ(fme.AlignCore(V::vpMiddle, fother, V::vpBottom, 1), -2.5f);
}

TEST(OstrelRectangles, ToStringUsesDot) {
  // A locale with ',' (when one is installed) must not change the texts.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The text is copied because a later setlocale call may overwrite the buffer behind the returned
  // pointer.
  const std::string saved = old ? old : "C";
  // When this locale is missing the call changes nothing, and the checks still run under the
  // current one.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(Rectangle(1, 2, 30, 40).ToString(), "TRectangle: 1x2 30x40");
  EXPECT_EQ(Rectangle(-1, 2, 0, 40).ToString(), "TRectangle: Empty");
  EXPECT_EQ(FloatRectangle(1.5f, -2, 3.25f, 0).ToString(), "TFloatRectangle: 1.50x-2.00 3.25x0.00");
  EXPECT_EQ(TFloatRectangle::Empty().ToString(), "TFloatRectangle: Empty");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(OstrelFloatRectangles, EmptinessContainsConversions) {
  EXPECT_TRUE(TFloatRectangle::Empty().IsEmpty());
  EXPECT_FALSE(FloatRectangle(0, 0, 0, 0).IsEmpty());
  EXPECT_TRUE(FloatRectangle(0, 0, std::nanf(""), 1).IsEmpty());
  EXPECT_TRUE(FloatRectangle(0, 0, 0, 0).Contains(Vector2(0, 0)));
  EXPECT_TRUE(FloatRectangle(0, 0, 2, 2).Contains(Vector2(2, 2)));
  EXPECT_FALSE(FloatRectangle(0, 0, 2, 2).Contains(Vector2(std::nanf(""), 1)));

  // The conversion has to map an empty integer rectangle to the empty float one; copying width 0
  // would give a non-empty line.
  EXPECT_TRUE(FloatRectangle(Rectangle(3, 4, 0, 2)).IsEmpty());
  ExpectRect(FloatRectangle(Rectangle(3, -4, 5, 2)), 3, -4, 5, 2);
  ExpectRect(FloatRectangle(Rectangle(3, 4, 0, 2)).Round(), 0, 0, 0, 0);
  // The four fields are rounded separately: 0.5 to 0, 1.5 to 2, 2.5 to 2 and 3.49 to 3.
  ExpectRect(FloatRectangle(0.5f, 1.5f, 2.5f, 3.49f).Round(), 0, 2, 2, 3);  // ties to even
  EXPECT_THROW(FloatRectangle(std::numeric_limits<float>::infinity(), 0, 1, 1).Round(), EConvertError);
  ExpectRect(FloatRectangle(Vector2(1, 2), 3, 4), 1, 2, 3, 4);

  const TVector4 v = FloatRectangle(1, 2, 3, 4).ToVector4();
  // The vector holds two corners, not a size: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_TRUE(TVector4::PerfectlyEquals(v, Vector4(1, 2, 4, 6)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(FloatRectangle(1, 2, 3, 4).Center(), Vector2(2.5f, 4)));
}

TEST(OstrelFloatRectangles, GrowIncludeScaleCollide) {
  // Shrinking by 3 per side would make the size 4 - 6 = -2, so the rectangle collapses to its
  // centre (2, 2).
  ExpectRect(FloatRectangle(0, 0, 4, 4).Grow(-3), 2, 2, 0, 0);
  ExpectRect(FloatRectangle(0, 0, 4, 4).Grow(1, -1), -1, 1, 6, 2);
  ExpectRect(FloatRectangle(0, 0, 2, 2).Include(Vector2(5, -1)), 0, -1, 5, 3);
  // Including a point in an empty rectangle yields just that point, with size 0 and not empty.
  ExpectRect(TFloatRectangle::Empty().Include(Vector2(5, -1)), 5, -1, 0, 0);
  ExpectRect(FloatRectangle(1, 2, 2, 2).Include(Vector2(0, 3)), 0, 2, 3, 2);
  ExpectRect(FloatRectangle(1, -1, 2, 2).ScaleAround0(2), 2, -2, 4, 4);
  // The axis with the negative width is left as it is, while the other one is scaled.
  ExpectRect(FloatRectangle(1, 1, -1, 2).ScaleAround0(2), 1, 2, -1, 4);
  ExpectRect(FloatRectangle(1, 2, 3, 4).Translate(Vector2(1, -1)), 2, 1, 3, 4);

  // Sharing one corner point is enough to collide, unlike the integer intersection.
  EXPECT_TRUE(FloatRectangle(0, 0, 1, 1).Collides(FloatRectangle(1, 1, 1, 1)));
  EXPECT_FALSE(FloatRectangle(0, 0, 1, 1).Collides(FloatRectangle(1.01f, 0, 1, 1)));
  EXPECT_FALSE(FloatRectangle(0, 0, 1, 1).Collides(TFloatRectangle::Empty()));
  EXPECT_TRUE(FloatRectangle(0, 0, 1, 1).Overlaps(FloatRectangle(1, 1, 1, 1)));
  EXPECT_FALSE(TFloatRectangle::Empty().Overlaps(FloatRectangle(0, 0, 1, 1)));
}

TEST(OstrelFloatRectangles, PartsNeverMakeSizesNegative) {
  const TFloatRectangle r = FloatRectangle(10, 20, 4, 6);
  ExpectRect(r.RemoveLeft(1), 11, 20, 3, 6);
  // The request is limited to the width, so Left stops at the right edge, 10 + 4 = 14.
  ExpectRect(r.RemoveLeft(9), 14, 20, 0, 6);
  ExpectRect(r.RemoveBottom(2), 10, 22, 4, 4);
  ExpectRect(r.RemoveRight(1), 10, 20, 3, 6);
  ExpectRect(r.RemoveTop(100), 10, 20, 4, 0);
  ExpectRect(r.LeftPart(1), 10, 20, 1, 6);
  ExpectRect(r.BottomPart(10), 10, 20, 4, 6);
  ExpectRect(r.RightPart(1), 13, 20, 1, 6);
  ExpectRect(r.TopPart(2), 10, 24, 4, 2);
  // Negative or NaN requests take nothing.
  ExpectRect(r.LeftPart(-3), 10, 20, 0, 6);
  ExpectRect(r.RemoveLeft(-3), 10, 20, 4, 6);
  ExpectRect(r.RightPart(std::nanf("")), 14, 20, 0, 6);
  // An empty rectangle stays empty.
  EXPECT_TRUE(TFloatRectangle::Empty().RemoveLeft(5).IsEmpty());
  // Clamping the width -1 to 0 would turn an empty rectangle into a non-empty line, so emptiness
  // has to survive these calls.
  EXPECT_TRUE(FloatRectangle(0, 0, -1, 5).RemoveRight(5).IsEmpty());
  EXPECT_TRUE(FloatRectangle(0, 0, -1, 5).LeftPart(5).IsEmpty());
}

TEST(OstrelFloatRectangles, CornersAndList) {
  TVector2List corners;
  // The item already in the list shows that AddCorners appends and does not clear.
  corners.Add(Vector2(9, 9));
  FloatRectangle(1, 2, 3, 4).AddCorners(corners);
  ASSERT_EQ(corners.Count(), 5);
  // The corners run counter-clockwise from the left bottom one, with Y pointing up.
  const TVector2 expected[] = {Vector2(1, 2), Vector2(4, 2), Vector2(4, 6), Vector2(1, 6)};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(TVector2::PerfectlyEquals(corners[i + 1], expected[i]));

  TVector3List corners3;
  FloatRectangle(1, 2, 3, 4).AddCorners(corners3, 7);
  ASSERT_EQ(corners3.Count(), 4);
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners3[2], Vector3(4, 6, 7)));

  TFloatRectangleList a, b, target;
  a.Add(FloatRectangle(0, 0, 1, 1));
  b.Add(FloatRectangle(1, 1, 1, 1));
  try {
    target.AssignLerp(0.5f, a, b);
    // Reached only when AssignLerp raises nothing, which would otherwise pass unnoticed.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "AssignLerpRange not implemented for TFloatRectangleList");
  }
}
