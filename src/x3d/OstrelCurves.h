// Curve functions for animation: a point on a 2D cubic Bezier curve (the timing curves of the
// cubic Bezier interpolators) and three one-dimensional splines through (argument, value)
// knots, optionally looping. They keep no state and allocate nothing.
#pragma once

#include <array>

#include "base/OstrelStructList.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// The control points P0, P1, P2, P3, in that order.
using TCubicBezier2DPoints = std::array<TVector2, 4>;

// The point of the cubic Bezier curve at T, with T clamped to 0 .. 1 (T = 0 gives P0, T = 1
// gives P3; a NaN T gives P0).
TVector2 CubicBezier2DPoint(float T, const TCubicBezier2DPoints& Points);

// The splines take the knots' Arguments (ascending) and Values (one per argument). No knots
// give 0 and one knot its value. Outside the arguments the end values hold, unless Loop
// wraps X into the range of the arguments (the last knot standing for the first). Two equal
// neighbouring arguments make a segment of length 0, evaluated at its start (T = 0); a range
// of 0 never wraps.

// Catmull-Rom spline. Raises Exception "CatmullRomSpline: Arguments and Values lists must
// have equal count" when the counts differ.
float CatmullRomSpline(float X, bool Loop, const TSingleList& Arguments, const TSingleList& Values);
// Hermite spline with the given tangent at every knot (not scaled by the segment length).
// Raises Exception "HermiteSpline: Arguments and Values and Tangents lists must have equal
// count" when the three counts are not all equal.
float HermiteSpline(float X, bool Loop, const TSingleList& Arguments, const TSingleList& Values,
                    const TSingleList& Tangents);
// Hermite spline with zero tangents. Raises Exception "HermiteTenseSpline: Arguments and
// Values lists must have equal count" when the counts differ.
float HermiteTenseSpline(float X, bool Loop, const TSingleList& Arguments,
                         const TSingleList& Values);

}  // namespace ostrel
