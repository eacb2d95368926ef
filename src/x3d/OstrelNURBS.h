// NURBS curves and surfaces: the B-spline basis of one parameter direction, calculators of
// curve and surface points (with tangents and normals), one-shot evaluation, the sample count
// that a `tessellation` value asks for, the generator of missing knot vectors, and the box of
// the control points. It knows no nodes: callers hand it plain lists.
//
// Control points are homogeneous: each stored point is its Cartesian point multiplied by its
// weight. A weight list counts only when it has exactly one weight per control point; any
// other length (empty included) makes the curve or surface non-rational. Evaluation is in
// double precision with 64-bit indexes, and allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "base/OstrelBoxes.h"
#include "base/OstrelStructList.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelVectorLists.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// How NurbsKnotIfNeeded makes a knot vector.
enum class TNurbsKnotKind { nkUniform, nkClampedUniform, nkPiecewiseBezier };

// A piecewise Bezier knot vector asked for a point count that is no whole number of segments.
OSTREL_DECLARE_EXCEPTION(EInvalidPiecewiseBezierCount, Exception);

// The B-spline basis of one parameter direction over Dimension control points of Order
// (degree + 1), with the caller's knot vector (Dimension + Order values, not decreasing; read
// only, it must outlive the calculator). Its work arrays are allocated once, here; the span
// found last is kept, so sweeps with increasing parameters skip the search.
class TNurbsBasisCalculator {
public:
  // Raises EInternalError when Order is 0, Dimension is below Order or the knot vector does
  // not hold Dimension + Order values (the callers check these first).
  TNurbsBasisCalculator(uint32_t Dimension, uint32_t Order, const TDoubleList& Knot);

  uint32_t Dimension() const { return FDimension; }
  uint32_t Order() const { return FOrder; }
  const TDoubleList& Knot() const { return *FKnot; }

  // The span of U: the index s (Order - 1 <= s <= Dimension - 1) with Knot[s] <= U <=
  // Knot[s + 1] found by binary search; Dimension - 1 from the last knot on, Order - 1 below
  // the first relevant knot.
  int64_t FindSpan(double U);
  // The Order basis values at U (the calculator's own array, overwritten by the next call)
  // and their span in `Span`: value k weighs control point Span - (Order - 1) + k. A term
  // whose knot interval has length 0 counts 0.
  const double* BasisFunctions(double U, int64_t& Span);

private:
  uint32_t FDimension;
  uint32_t FOrder;
  const TDoubleList* FKnot;
  std::vector<double> FBasis, FLeft, FRight;
  int64_t FCachedSpan = -1;
};

// Points of one NURBS curve. The lists are the caller's and must outlive the calculator:
// Points (at least Order of them), Knot (Points.Count() + Order values, not decreasing) and
// Weight.
class TNurbsCurveCalculator {
public:
  TNurbsCurveCalculator(const TVector3List& Points, uint32_t Order, const TDoubleList& Knot, const TDoubleList& Weight);
  // The curve point at U; with Tangent, also the unit tangent there (a finite difference over
  // 1 % of the knot range: forward in the first half of the range, backward from its middle
  // on; a zero tangent stays zero).
  TVector3 GetPoint(double U, TVector3* Tangent = nullptr);

private:
  TVector3Double Evaluate(double U);
  const TVector3List& FPoints;
  const TDoubleList& FKnot;
  const TDoubleList& FWeight;
  bool FRational;
  TNurbsBasisCalculator FBasis;
};

// Points of one NURBS surface: a grid of UDimension x VDimension control points, u fastest
// (column i, row j at index j * UDimension + i). The lists are the caller's and must outlive
// the calculator; each knot vector holds Dimension + Order values of its direction.
class TNurbsSurfaceCalculator {
public:
  TNurbsSurfaceCalculator(const TVector3List& Points, uint32_t UDimension, uint32_t VDimension, uint32_t UOrder,
                          uint32_t VOrder, const TDoubleList& UKnot, const TDoubleList& VKnot,
                          const TDoubleList& Weight);
  // The surface point at (U, V); with Normal, also the unit normal there: the cross product
  // of the finite differences along u and v (each as a curve's tangent, not normalised); a
  // zero cross product stays as it is.
  TVector3 GetPoint(double U, double V, TVector3* Normal = nullptr);

private:
  TVector3Double Evaluate(double U, double V);
  const TVector3List& FPoints;
  const TDoubleList& FUKnot;
  const TDoubleList& FVKnot;
  const TDoubleList& FWeight;
  uint32_t FUDimension;
  bool FRational;
  TNurbsBasisCalculator FUBasis, FVBasis;
};

// One-shot forms: a calculator made for one GetPoint.
TVector3 NurbsCurvePoint(const TVector3List& Points, double U, uint32_t Order, const TDoubleList& Knot,
                         const TDoubleList& Weight, TVector3* Tangent = nullptr);
TVector3 NurbsSurfacePoint(const TVector3List& Points, uint32_t UDimension, uint32_t VDimension, double U, double V,
                           uint32_t UOrder, uint32_t VOrder, const TDoubleList& UKnot, const TDoubleList& VKnot,
                           const TDoubleList& Weight, TVector3* Normal = nullptr);

// The sample points along one direction of Dimension control points for a node's
// `tessellation` value T: T + 1 when T > 0, 2 * Dimension + 1 when T = 0, -T * Dimension + 1
// when T < 0 (in 64 bits, so no value overflows).
int64_t ActualTessellation(int32_t Tessellation, uint32_t Dimension);

// Makes Knot a knot vector of Dimension + Order values. One of that length is kept as it is,
// whatever its values; any other is replaced: nkUniform 0, 1, 2 ...; nkClampedUniform from 0
// to 1 with Order equal knots at each end (Order <= Dimension); nkPiecewiseBezier the integer
// knots of Bezier segments, each inner value Order - 1 times, raising
// EInvalidPiecewiseBezierCount "Invalid NURBS curve control points count (D) for a piecewise
// Bezier curve with order O" (the list already resized) when (Dimension - 1) is no multiple
// of (Order - 1). Order >= 2.
void NurbsKnotIfNeeded(TDoubleList& Knot, uint32_t Dimension, uint32_t Order, TNurbsKnotKind Kind);

// Whether every knot is finite and none is below the one before it (what the calculators
// need besides the counts).
bool NurbsKnotsValid(const TDoubleList& Knot);

// The box of the Cartesian control points (each point divided by its weight, a weight of
// exactly 0 counting as 1), each transformed by Transform first in the second form; the plain
// box of the points when the weight count is not the point count.
TBox3D NurbsBoundingBox(const TVector3List& Points, const TDoubleList& Weight);
TBox3D NurbsBoundingBox(const TVector3List& Points, const TDoubleList& Weight, const TMatrix4& Transform);
TBox3D NurbsBoundingBox(const TVector3List& Points, const TSingleList& Weight);
TBox3D NurbsBoundingBox(const TVector3List& Points, const TSingleList& Weight, const TMatrix4& Transform);

}  // namespace ostrel
