/*
 * Evaluates points on NURBS curves and surfaces and prepares their knots, sample counts and boxes.
 * A curve or surface calculator asks a basis calculator for the span of a parameter and the values
 * that weigh the control points there, sums those points, and divides by the summed weight when
 * rational. Tangents and normals come from extra evaluations a small step away. Evaluating changes
 * the basis calculator's arrays and cached span, so one calculator must not serve two threads at
 * once. Missing knots have to be generated before a calculator is made, since construction raises
 * on a wrong count.
 */
#include "x3d/OstrelNURBS.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Basis

TNurbsBasisCalculator::TNurbsBasisCalculator(uint32_t Dimension, uint32_t Order, const TDoubleList& Knot)
    : FDimension(Dimension), FOrder(Order), FKnot(&Knot) {
  // These counts keep later indexing in bounds: the highest knot BasisFunctions reads is Span +
  // Order - 1, at most Dimension + Order - 2.
  if (Order == 0 || Dimension < Order || Knot.Count() != int64_t(Dimension) + Order)
    throw EInternalError(Format("TNurbsBasisCalculator: order %d, %d control points and %d knots do not fit",
                                int64_t(Order), int64_t(Dimension), Knot.Count()));
  FBasis.resize(Order);
  FLeft.resize(Order);
  FRight.resize(Order);
}

int64_t TNurbsBasisCalculator::FindSpan(double U) {
  const double* k = FKnot->L();
  const int64_t first = int64_t(FOrder) - 1;
  const int64_t last = int64_t(FDimension) - 1;
  // Both ends count as inside, so a parameter exactly on a knot stays in the span found last.
  if (FCachedSpan >= 0 && k[FCachedSpan] <= U && U <= k[FCachedSpan + 1]) return FCachedSpan;
  int64_t span;
  if (U >= k[FKnot->Count() - 1]) {
    span = last;
  } else {
    // As mid stays below high, k[mid + 1] exists. With Order 3, Dimension 5 and knots 0 0 0 1/3
    // 2/3 1 1 1, U = 0.5 starts at low 2, high 5, mid 3 and stops at once, since 1/3 <= 0.5 <=
    // 2/3.
    int64_t low = first, high = int64_t(FDimension);
    int64_t mid = (low + high) / 2;
    span = mid;
    while (!(k[mid] <= U && U <= k[mid + 1])) {
      if (k[mid] > U) high = mid;
      else low = mid;
      // With adjacent bounds mid would round down to low again and the search could not advance,
      // so the side is picked here.
      if (high - low <= 1) {
        mid = k[high] < U ? high : low;
        break;
      }
      mid = (low + high) / 2;
    }
    // Between the knots past the last control point's span (knots that are not clamped)
    // the last span holds: a higher one would reach past the control points.
    span = std::clamp(mid, first, last);
  }
  FCachedSpan = span;
  return span;
}

const double* TNurbsBasisCalculator::BasisFunctions(double U, int64_t& Span) {
  Span = FindSpan(U);
  const double* k = FKnot->L();
  double* n = FBasis.data();
  double* left = FLeft.data();
  double* right = FRight.data();
  n[0] = 1;
  // Each pass raises the degree by one in place; saved carries the share of the old n[r] that
  // belongs to the next entry. For Order 3, knots 0 0 0 1/3 2/3 1 1 1 and U = 0.5 the values go 1,
  // then 0.5 0.5, then 0.125 0.75 0.125, summing to 1.
  for (uint32_t j = 1; j < FOrder; ++j) {
    left[j] = U - k[Span + 1 - j];
    right[j] = k[Span + j] - U;
    double saved = 0;
    for (uint32_t r = 0; r < j; ++r) {
      const double denominator = right[r + 1] + left[j - r];
      const double temp = denominator != 0 ? n[r] / denominator : 0;
      n[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    n[j] = saved;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Curve

namespace {

TVector3Double ToDouble(const TVector3& v) { return TVector3Double(v.Data[0], v.Data[1], v.Data[2]); }
TVector3 ToSingle(const TVector3Double& v) {
  return TVector3(float(v.Data[0]), float(v.Data[1]), float(v.Data[2]));
}

// The finite difference of `evaluate` at `u` over 1 % of the knot range: forward in the
// first half of the range, backward from its middle on.
template <class TEvaluate>
TVector3Double Difference(const TDoubleList& knot, double u, TEvaluate evaluate) {
  const double first = knot[0];
  const double last = knot[knot.Count() - 1];
  // The result is not divided by the step, so only its direction is meaningful. For knots from 0
  // to 4 the step is 0.04: u = 1 compares 1.04 with 1, u = 2 compares 2 with 1.96, and both
  // samples stay inside the range.
  const double step = (last - first) * 0.01;
  if (u < (first + last) / 2) return evaluate(u + step) - evaluate(u);
  return evaluate(u) - evaluate(u - step);
}

}  // namespace

TNurbsCurveCalculator::TNurbsCurveCalculator(const TVector3List& Points, uint32_t Order, const TDoubleList& Knot,
                                             const TDoubleList& Weight)
    : FPoints(Points),
      FKnot(Knot),
      FWeight(Weight),
      FRational(Weight.Count() == Points.Count()),
      FBasis(static_cast<uint32_t>(Points.Count()), Order, Knot) {}

TVector3Double TNurbsCurveCalculator::Evaluate(double U) {
  int64_t span;
  const double* n = FBasis.BasisFunctions(U, span);
  // The span lies between Order - 1 and the last point's index, so base is never negative and base
  // + Order - 1 is still a point.
  const int64_t base = span - (int64_t(FBasis.Order()) - 1);
  const TVector3* p = FPoints.L() + base;
  TVector3Double sum;
  if (!FRational) {
    for (uint32_t k = 0; k < FBasis.Order(); ++k) sum += ToDouble(p[k]) * n[k];
    return sum;
  }
  const double* w = FWeight.L() + base;
  double weight = 0;
  for (uint32_t k = 0; k < FBasis.Order(); ++k) {
    // The stored point already contains its weight, so w enters only the divisor. A point at x = 2
    // with weight 3 is stored as 6, and 6 / 3 gives 2 back.
    sum += ToDouble(p[k]) * n[k];
    weight += n[k] * w[k];
  }
  return sum / weight;
}

TVector3 TNurbsCurveCalculator::GetPoint(double U, TVector3* Tangent) {
  const TVector3Double point = Evaluate(U);
  if (Tangent) *Tangent = ToSingle(Difference(FKnot, U, [this](double u) { return Evaluate(u); }).Normalize());
  return ToSingle(point);
}

// ---------------------------------------------------------------------------------------------
// Surface

TNurbsSurfaceCalculator::TNurbsSurfaceCalculator(const TVector3List& Points, uint32_t UDimension,
                                                 uint32_t VDimension, uint32_t UOrder, uint32_t VOrder,
                                                 const TDoubleList& UKnot, const TDoubleList& VKnot,
                                                 const TDoubleList& Weight)
    : FPoints(Points),
      FUKnot(UKnot),
      FVKnot(VKnot),
      FWeight(Weight),
      FUDimension(UDimension),
      FRational(Weight.Count() == int64_t(UDimension) * int64_t(VDimension)),
      FUBasis(UDimension, UOrder, UKnot),
      FVBasis(VDimension, VOrder, VKnot) {
  // Surplus points are accepted and ignored; weights are matched against the grid size, not
  // against the length of the point list.
  if (Points.Count() < int64_t(UDimension) * int64_t(VDimension))
    throw EInternalError(Format("TNurbsSurfaceCalculator: %d control points for %d x %d", Points.Count(),
                                int64_t(UDimension), int64_t(VDimension)));
}

TVector3Double TNurbsSurfaceCalculator::Evaluate(double U, double V) {
  int64_t uSpan, vSpan;
  const double* nu = FUBasis.BasisFunctions(U, uSpan);
  const double* nv = FVBasis.BasisFunctions(V, vSpan);
  const uint32_t uOrder = FUBasis.Order();
  const uint32_t vOrder = FVBasis.Order();
  const int64_t uBase = uSpan - (int64_t(uOrder) - 1);
  const int64_t vBase = vSpan - (int64_t(vOrder) - 1);
  const int64_t stride = FUDimension;
  TVector3Double sum;
  double weight = 0;
  for (uint32_t j = 0; j < vOrder; ++j) {
    // With UDimension 4, grid row 2 and column 1 is index 2 * 4 + 1 = 9. Each row is summed along
    // u first, then weighed by its v value.
    const int64_t row = (vBase + j) * stride + uBase;
    const TVector3* p = FPoints.L() + row;
    TVector3Double rowSum;
    for (uint32_t i = 0; i < uOrder; ++i) rowSum += ToDouble(p[i]) * nu[i];
    sum += rowSum * nv[j];
    if (FRational) {
      const double* w = FWeight.L() + row;
      double rowWeight = 0;
      for (uint32_t i = 0; i < uOrder; ++i) rowWeight += nu[i] * w[i];
      weight += rowWeight * nv[j];
    }
  }
  return FRational ? sum / weight : sum;
}

TVector3 TNurbsSurfaceCalculator::GetPoint(double U, double V, TVector3* Normal) {
  const TVector3Double point = Evaluate(U, V);
  if (Normal) {
    // One parameter is held fixed while the other moves. The order du, dv decides which side the
    // normal points to; swapping them would flip it.
    const TVector3Double du = Difference(FUKnot, U, [this, V](double u) { return Evaluate(u, V); });
    const TVector3Double dv = Difference(FVKnot, V, [this, U](double v) { return Evaluate(U, v); });
    *Normal = ToSingle(TVector3Double::CrossProduct(du, dv).Normalize());
  }
  return ToSingle(point);
}

// ---------------------------------------------------------------------------------------------
// One-shot forms, tessellation, knots, boxes

TVector3 NurbsCurvePoint(const TVector3List& Points, double U, uint32_t Order, const TDoubleList& Knot,
                         const TDoubleList& Weight, TVector3* Tangent) {
  // Each call allocates the work arrays anew and starts without a cached span, so loops over many
  // parameters do better with one calculator kept.
  TNurbsCurveCalculator calculator(Points, Order, Knot, Weight);
  return calculator.GetPoint(U, Tangent);
}

TVector3 NurbsSurfacePoint(const TVector3List& Points, uint32_t UDimension, uint32_t VDimension, double U, double V,
                           uint32_t UOrder, uint32_t VOrder, const TDoubleList& UKnot, const TDoubleList& VKnot,
                           const TDoubleList& Weight, TVector3* Normal) {
  TNurbsSurfaceCalculator calculator(Points, UDimension, VDimension, UOrder, VOrder, UKnot, VKnot, Weight);
  return calculator.GetPoint(U, V, Normal);
}

int64_t ActualTessellation(int32_t Tessellation, uint32_t Dimension) {
  if (Tessellation > 0) return int64_t(Tessellation) + 1;
  if (Tessellation == 0) return 2 * int64_t(Dimension) + 1;
  // Widening comes before the negation, which the lowest 32-bit value needs. Tessellation -3 with
  // Dimension 5 gives 16 samples, that is 15 segments plus the closing point.
  return -int64_t(Tessellation) * int64_t(Dimension) + 1;
}

void NurbsKnotIfNeeded(TDoubleList& Knot, uint32_t Dimension, uint32_t Order, TNurbsKnotKind Kind) {
  const int64_t d = Dimension;
  const int64_t o = Order;
  if (Knot.Count() == d + o) return;
  Knot.SetCount(d + o);
  double* k = Knot.L();
  switch (Kind) {
    case TNurbsKnotKind::nkUniform:
      for (int64_t i = 0; i < d + o; ++i) k[i] = double(i);
      break;
    case TNurbsKnotKind::nkClampedUniform: {
      // This is the number of spans between the clamped ends. Dimension 5 and Order 3 give 3,
      // hence the knots 0 0 0 1/3 2/3 1 1 1.
      const double range = double(d - o + 1);
      for (int64_t i = 0; i < o; ++i) {
        k[i] = 0;
        k[d + i] = 1;
      }
      for (int64_t i = o; i < d; ++i) k[i] = double(i - o + 1) / range;
      break;
    }
    case TNurbsKnotKind::nkPiecewiseBezier: {
      // The order test must come first, as Order 1 would make the remainder divide by zero.
      // Dimension 0 needs its own test because -1 % 1 is 0 for Order 2.
      if (o < 2 || (d - 1) % (o - 1) != 0 || d < 1)
        throw EInvalidPiecewiseBezierCount(
            Format("Invalid NURBS curve control points count (%d) for a piecewise Bezier curve with order %d", d, o));
      for (int64_t i = 0; i < o; ++i) {
        k[i] = 0;
        k[d + i] = double((d - 1) / (o - 1));
      }
      // Integer division makes the steps: Dimension 7 and Order 4 give 0 0 0 0 1 1 1 2 2 2 2, two
      // cubic segments.
      for (int64_t i = o; i < d; ++i) k[i] = double((i - o) / (o - 1) + 1);
      break;
    }
    default:
      throw EInternalError("NurbsKnotIfNeeded 594");
  }
}

bool NurbsKnotsValid(const TDoubleList& Knot) {
  const double* k = Knot.L();
  for (int64_t i = 0; i < Knot.Count(); ++i) {
    // NaN compares false with everything, so the order test alone would let it through. An empty
    // list passes.
    if (!std::isfinite(k[i])) return false;
    if (i > 0 && k[i] < k[i - 1]) return false;
  }
  return true;
}

namespace {

template <class TWeights>
TBox3D WeightedBox(const TVector3List& Points, const TWeights& Weight, const TMatrix4* Transform) {
  if (Weight.Count() != Points.Count())
    return Transform ? CalculateBoundingBox(Points, *Transform) : CalculateBoundingBox(Points);
  TBox3D box = TBox3D::Empty();
  for (int64_t i = 0; i < Points.Count(); ++i) {
    const double weight = Weight[i] == 0 ? 1.0 : double(Weight[i]);
    TVector3 p = ToSingle(ToDouble(Points[i]) / weight);
    // The division by the weight has to come first, otherwise the matrix's translation would be
    // scaled by it too.
    if (Transform) p = Transform->MultPoint(p);
    box.IncludePoint(p);
  }
  return box;
}

}  // namespace

TBox3D NurbsBoundingBox(const TVector3List& Points, const TDoubleList& Weight) {
  return WeightedBox(Points, Weight, nullptr);
}
TBox3D NurbsBoundingBox(const TVector3List& Points, const TDoubleList& Weight, const TMatrix4& Transform) {
  return WeightedBox(Points, Weight, &Transform);
}
TBox3D NurbsBoundingBox(const TVector3List& Points, const TSingleList& Weight) {
  return WeightedBox(Points, Weight, nullptr);
}
TBox3D NurbsBoundingBox(const TVector3List& Points, const TSingleList& Weight, const TMatrix4& Transform) {
  return WeightedBox(Points, Weight, &Transform);
}

}  // namespace ostrel
