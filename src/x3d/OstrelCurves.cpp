/*
 * Evaluates a 2D cubic Bezier point and three kinds of one-dimensional spline. The splines share
 * EvaluateSpline, which clamps or wraps X, finds the segment and turns X into a local t; each
 * spline supplies only the blending formula as a callback. Count checks come first, because the
 * callbacks index the lists unchecked.
 */
#include "x3d/OstrelCurves.h"

#include <cmath>

#include "base/OstrelSysUtils.h"

namespace ostrel {

TVector2 CubicBezier2DPoint(float T, const TCubicBezier2DPoints& Points) {
  // Written as a negation because comparisons with NaN are false: T < 0 would let a NaN through.
  if (!(T >= 0)) T = 0;
  if (T > 1) T = 1;
  const float s = 1 - T;
  // The weights add up to 1; at T = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
  const float w0 = s * s * s, w1 = 3 * s * s * T, w2 = 3 * s * T * T, w3 = T * T * T;
  TVector2 result;
  for (int i = 0; i < 2; ++i)
    result.Data[i] = w0 * Points[0].Data[i] + w1 * Points[1].Data[i] + w2 * Points[2].Data[i] +
                     w3 * Points[3].Data[i];
  return result;
}

namespace {

// Finds the segment of X and returns Segment(I, T) for the segment from knot I - 1 to knot I.
template <class SegmentFn>
float EvaluateSpline(float X, bool Loop, const TSingleList& Arguments, const TSingleList& Values,
                     SegmentFn segment) {
  const int64_t n = Arguments.Count();
  if (n == 0) return 0;
  const float* a = Arguments.List();
  if (n == 1) return Values.List()[0];
  const float first = a[0], last = a[n - 1], range = last - first;
  // A range of 0 (or a broken one) cannot be wrapped into.
  const bool wrap = Loop && range > 0 && std::isfinite(range);
  if (X < first) {
    if (!wrap) return Values.List()[0];
    // Moves X by whole ranges. With knots from 0 to 2, -0.5 becomes 1.5, and in the branch below 5
    // becomes 5 - 2 * 2 = 1.
    X = X + range * std::ceil((first - X) / range);
  } else if (X > last) {
    if (!wrap) return Values.List()[n - 1];
    X = X - range * std::ceil((X - last) / range);
  }
  // At least two knots remain here, so i - 1 and i are valid. An X equal to a knot ends the
  // earlier segment (t = 1), except at the first knot. For knots 0, 1, 3 and X = 2, i is 2 and t
  // is 0.5.
  int64_t i = 1;
  while (i + 1 < n && X > a[i]) ++i;
  const float length = a[i] - a[i - 1];
  const float t = length == 0 ? 0.0f : (X - a[i - 1]) / length;
  return segment(i, t);
}

}  // namespace

float CatmullRomSpline(float X, bool Loop, const TSingleList& Arguments, const TSingleList& Values) {
  if (Arguments.Count() != Values.Count())
    throw Exception("CatmullRomSpline: Arguments and Values lists must have equal count");
  const int64_t n = Values.Count();
  const float* v = Values.List();
  return EvaluateSpline(X, Loop, Arguments, Values, [&](int64_t i, float t) {
    const float p1 = v[i - 1], p2 = v[i];
    // The end segments lack an outer neighbour. Without Loop the end value is repeated; with it
    // the neighbour comes from the other end, skipping the last knot because it stands for the
    // first.
    const float p0 = i == 1 ? (Loop ? v[n - 2] : v[0]) : v[i - 2];
    const float p3 = i == n - 1 ? (Loop ? v[1] : v[n - 1]) : v[i + 1];
    return 0.5f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                   (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
  });
}

float HermiteSpline(float X, bool Loop, const TSingleList& Arguments, const TSingleList& Values,
                    const TSingleList& Tangents) {
  if (Arguments.Count() != Values.Count() || Arguments.Count() != Tangents.Count())
    throw Exception(
        "HermiteSpline: Arguments and Values and Tangents lists must have equal count");
  const float* v = Values.List();
  const float* m = Tangents.List();
  return EvaluateSpline(X, Loop, Arguments, Values, [&](int64_t i, float t) {
    const float t2 = t * t, t3 = t2 * t;
    // At t = 0.5 the two values weigh 0.5 each and the tangents 0.125 and -0.125.
    return (2 * t3 - 3 * t2 + 1) * v[i - 1] + (t3 - 2 * t2 + t) * m[i - 1] +
           (-2 * t3 + 3 * t2) * v[i] + (t3 - t2) * m[i];
  });
}

float HermiteTenseSpline(float X, bool Loop, const TSingleList& Arguments,
                         const TSingleList& Values) {
  if (Arguments.Count() != Values.Count())
    throw Exception("HermiteTenseSpline: Arguments and Values lists must have equal count");
  const float* v = Values.List();
  return EvaluateSpline(X, Loop, Arguments, Values, [&](int64_t i, float t) {
    const float t2 = t * t, t3 = t2 * t;
    // The two weights add up to 1, so the result stays between the neighbouring values: from 10 to
    // 20, t = 0.25 gives 11.5625.
    return (2 * t3 - 3 * t2 + 1) * v[i - 1] + (-2 * t3 + 3 * t2) * v[i];
  });
}

}  // namespace ostrel
