/*
 * Checks the scalar spline functions and the 2D Bezier curve on small knot lists whose results can
 * be worked out by hand. Results are compared with fixed numbers or with a second spline function
 * that must agree on the same input. The later tests cover degenerate input: knots that share an
 * argument must still give finite results, and lists of unequal length must raise an exception
 * with a fixed message. The tests share no state.
 */
#include "x3d/OstrelCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace ostrel;

TEST(OstrelCurves, CubicBezier2DPoint) {
  // Doubling each end point makes both coordinates 3t²(1-t) + t³, so t = 0.5 gives 0.375 + 0.125 =
  // 0.5.
  const TCubicBezier2DPoints points = {TVector2(0, 0), TVector2(0, 0), TVector2(1, 1), TVector2(1, 1)};
  struct TCase {
    float T;
    TVector2 Expected;
  };
  // T is held to 0..1: -1 gives the first point and 2 the last. NaN has to give the first point
  // too.
  const TCase cases[] = {{0.5f, {0.5f, 0.5f}}, {-1, {0, 0}}, {2, {1, 1}}, {0, {0, 0}}, {1, {1, 1}},
                         {std::numeric_limits<float>::quiet_NaN(), {0, 0}}};
  for (const TCase& c : cases) {
    const TVector2 p = CubicBezier2DPoint(c.T, points);
    EXPECT_FLOAT_EQ(p.Data[0], c.Expected.Data[0]) << c.T;
    EXPECT_FLOAT_EQ(p.Data[1], c.Expected.Data[1]) << c.T;
  }
  // The identity easing (0,0)-(1,1) and an ease-in that stays below the diagonal.
  const TCubicBezier2DPoints easeIn = {TVector2(0, 0), TVector2(0.42f, 0), TVector2(1, 1), TVector2(1, 1)};
  // At t = 0.5 x is 0.375 * 0.42 + 0.375 + 0.125 = 0.6575 while y is 0.5.
  const TVector2 e = CubicBezier2DPoint(0.5f, easeIn);
  EXPECT_LT(e.Data[1], e.Data[0]);
}

TEST(OstrelCurves, Splines) {
  const TSingleList args = {0, 1, 2}, values = {0, 10, 0}, zeros = {0, 0, 0};
  auto catmull = [&](float x, bool loop) { return CatmullRomSpline(x, loop, args, values); };
  auto hermite = [&](float x, bool loop) { return HermiteSpline(x, loop, args, values, zeros); };
  auto tense = [&](float x, bool loop) { return HermiteTenseSpline(x, loop, args, values); };
  struct TCase {
    float X;
    bool Loop;
    float SameAs;  // the X without loop that gives the same value
  };
  // Without loop X is held to the end knots. With loop it wraps by the range of 2: 2.5 - 2 = 0.5,
  // -0.5 + 2 = 1.5 and 4.25 - 4 = 0.25.
  const TCase cases[] = {{-5, false, 0}, {7, false, 2}, {1, false, 1}, {2.5f, true, 0.5f},
                         {-0.5f, true, 1.5f}, {4.25f, true, 0.25f}};
  for (const TCase& c : cases) {
    EXPECT_FLOAT_EQ(tense(c.X, c.Loop), tense(c.SameAs, false)) << c.X;
    EXPECT_FLOAT_EQ(hermite(c.X, c.Loop), tense(c.X, c.Loop)) << c.X;  // zero tangents
  }
  EXPECT_FLOAT_EQ(catmull(-5, false), 0);
  EXPECT_FLOAT_EQ(catmull(7, false), 0);
  EXPECT_FLOAT_EQ(catmull(1, false), 10);
  EXPECT_FLOAT_EQ(hermite(1, false), 10);
  EXPECT_FLOAT_EQ(tense(0.5f, false), 5);  // the mean in the middle of a segment
  // Looping Catmull-Rom: 2.5 is evaluated as 0.5 with the looping neighbours.
  EXPECT_FLOAT_EQ(catmull(2.5f, true), catmull(0.5f, true));
  // The segment from 0 to 1 has no knot before it, so its missing neighbour depends on the loop
  // flag and the same X gives two values.
  EXPECT_NE(catmull(0.5f, true), catmull(0.5f, false));

  // Catmull-Rom through a straight line stays on it inside, and bends at the ends.
  const TSingleList line = {0, 1, 2, 3};
  EXPECT_FLOAT_EQ(CatmullRomSpline(1.5f, false, line, line), 1.5f);
  EXPECT_NE(CatmullRomSpline(0.5f, false, line, line), 0.5f);

  // Hermite tangents enter unscaled.
  const TSingleList two = {0, 2}, tangents = {1, 0}, flat = {0, 0};
  // Halfway through the segment the start tangent has the weight 0.125 - 0.5 + 0.5 = 0.125.
  // Scaling by the segment length of 2 would give 0.25.
  EXPECT_FLOAT_EQ(HermiteSpline(1, false, two, flat, tangents), 0.125f);

  // No knots give 0; one knot its value everywhere.
  const TSingleList empty, one = {3}, oneValue = {7};
  EXPECT_EQ(CatmullRomSpline(1, true, empty, empty), 0);
  EXPECT_EQ(HermiteSpline(1, false, empty, empty, empty), 0);
  for (float x : {-10.0f, 3.0f, 99.0f}) EXPECT_EQ(HermiteTenseSpline(x, true, one, oneValue), 7);
}

TEST(OstrelCurves, EqualArgumentsGiveNoNaN) {
  // Two knots at 1 form a zero-length segment inside the list; in the second set the whole range
  // is 0, so both the segment and the loop range could cause a division by zero.
  const TSingleList args = {0, 1, 1, 2}, values = {0, 4, 6, 0}, tangents = {1, 1, 1, 1};
  const TSingleList same = {1, 1, 1}, sameValues = {2, 3, 4}, sameTangents = {0, 0, 0};
  for (float x : {-3.0f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 5.0f}) {
    for (bool loop : {false, true}) {
      for (float r : {CatmullRomSpline(x, loop, args, values), HermiteSpline(x, loop, args, values, tangents),
                      HermiteTenseSpline(x, loop, args, values), CatmullRomSpline(x, loop, same, sameValues),
                      HermiteSpline(x, loop, same, sameValues, sameTangents),
                      HermiteTenseSpline(x, loop, same, sameValues)})
        EXPECT_TRUE(std::isfinite(r)) << x << " " << loop;
    }
  }
  // A range of 0 does not wrap: the end values hold.
  EXPECT_EQ(HermiteTenseSpline(5, true, same, sameValues), 4);
  EXPECT_EQ(HermiteTenseSpline(-5, true, same, sameValues), 2);
  EXPECT_EQ(HermiteTenseSpline(1, true, same, sameValues), 2);  // the zero-length segment's start
}

TEST(OstrelCurves, CountMismatchRaises) {
  const TSingleList a = {0, 1}, b = {0}, empty;
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  };
  // An empty argument list with one value still raises, so the count check comes before the result
  // of 0 for no knots. HermiteSpline gives one message whether the values or the tangents differ
  // in count.
  const TCase cases[] = {
      {[&] { CatmullRomSpline(0.5f, false, a, b); }, "CatmullRomSpline: Arguments and Values lists must have equal count"},
      {[&] { CatmullRomSpline(0.5f, false, empty, b); }, "CatmullRomSpline: Arguments and Values lists must have equal count"},
      {[&] { HermiteSpline(0.5f, true, a, a, b); }, "HermiteSpline: Arguments and Values and Tangents lists must have equal count"},
      {[&] { HermiteSpline(0.5f, true, a, b, a); }, "HermiteSpline: Arguments and Values and Tangents lists must have equal count"},
      {[&] { HermiteTenseSpline(0.5f, false, b, a); }, "HermiteTenseSpline: Arguments and Values lists must have equal count"},
  };
  for (const TCase& c : cases) {
    try {
      c.Call();
      // Reached only if the call returned without raising; the remaining cases still run.
      ADD_FAILURE() << c.Message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}
