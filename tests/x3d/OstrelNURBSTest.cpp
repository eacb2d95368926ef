#include "x3d/OstrelNURBS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/OstrelUtils.h"

using namespace ostrel;

namespace {

void ExpectNear(const TVector3& actual, const TVector3& expected, const std::string& what, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual.Data[i], expected.Data[i], tolerance) << what << " component " << i;
}

std::vector<double> Items(const TDoubleList& list) { return std::vector<double>(list.L(), list.L() + list.Count()); }

bool Finite(const TVector3& v) {
  return std::isfinite(v.Data[0]) && std::isfinite(v.Data[1]) && std::isfinite(v.Data[2]);
}

}  // namespace

TEST(OstrelNURBS, ActualTessellation) {
  struct TCase {
    int32_t Tessellation;
    uint32_t Dimension;
    int64_t Expected;
  };
  const TCase cases[] = {
      {0, 5, 11}, {10, 5, 11}, {-2, 5, 11}, {1, 5, 2}, {0, 0, 1},
      // No overflow at the ends of the 32-bit range.
      {INT32_MAX, 5, int64_t(INT32_MAX) + 1},
      {INT32_MIN, 5, -int64_t(INT32_MIN) * 5 + 1},
      {-3, UINT32_MAX, 3 * int64_t(UINT32_MAX) + 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ActualTessellation(c.Tessellation, c.Dimension), c.Expected) << c.Tessellation << " " << c.Dimension;
}

TEST(OstrelNURBS, KnotIfNeeded) {
  struct TCase {
    std::vector<double> Given;
    uint32_t Dimension, Order;
    TNurbsKnotKind Kind;
    std::vector<double> Expected;
  };
  const TCase cases[] = {
      {{}, 4, 3, TNurbsKnotKind::nkClampedUniform, {0, 0, 0, 0.5, 1, 1, 1}},
      {{}, 3, 3, TNurbsKnotKind::nkClampedUniform, {0, 0, 0, 1, 1, 1}},
      {{}, 7, 4, TNurbsKnotKind::nkPiecewiseBezier, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}},
      {{}, 3, 2, TNurbsKnotKind::nkUniform, {0, 1, 2, 3, 4}},
      // A wrong length is replaced whatever its values; the right length is kept as it is,
      // even decreasing.
      {{5, 5}, 2, 2, TNurbsKnotKind::nkClampedUniform, {0, 0, 1, 1}},
      {{3, 2, 1, 0}, 2, 2, TNurbsKnotKind::nkClampedUniform, {3, 2, 1, 0}},
  };
  for (const TCase& c : cases) {
    TDoubleList knot;
    knot.Assign(std::span<const double>(c.Given));
    NurbsKnotIfNeeded(knot, c.Dimension, c.Order, c.Kind);
    EXPECT_EQ(Items(knot), c.Expected) << c.Dimension << " points, order " << c.Order;
  }

  TDoubleList knot;
  try {
    NurbsKnotIfNeeded(knot, 6, 4, TNurbsKnotKind::nkPiecewiseBezier);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidPiecewiseBezierCount& e) {
    EXPECT_EQ(e.Message(), "Invalid NURBS curve control points count (6) for a piecewise Bezier curve with order 4");
  }
  EXPECT_EQ(knot.Count(), 10);
  EXPECT_THROW(NurbsKnotIfNeeded(knot, 0, 3, TNurbsKnotKind::nkPiecewiseBezier), EInvalidPiecewiseBezierCount);
  EXPECT_THROW(NurbsKnotIfNeeded(knot, 3, 2, static_cast<TNurbsKnotKind>(7)), EInternalError);
}

TEST(OstrelNURBS, KnotsValid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    std::vector<double> Knot;
    bool Valid;
  };
  const TCase cases[] = {{{}, true},         {{0, 0, 1, 1}, true},  {{0, 0.5, 0.5, 1}, true}, {{0, 1, 0.5, 1}, false},
                         {{0, nan, 1}, false}, {{0, 1, inf}, false}, {{-inf, 0, 1}, false}};
  for (const TCase& c : cases) {
    TDoubleList knot;
    knot.Assign(std::span<const double>(c.Knot));
    EXPECT_EQ(NurbsKnotsValid(knot), c.Valid) << testing::PrintToString(c.Knot);
  }
}

TEST(OstrelNURBS, BasisSpans) {
  // Five points of order 3 over uniform (unclamped) knots 0 .. 7.
  TDoubleList knot;
  NurbsKnotIfNeeded(knot, 5, 3, TNurbsKnotKind::nkUniform);
  TNurbsBasisCalculator basis(5, 3, knot);
  struct TCase {
    double U;
    int64_t Span;
  };
  // Below the first relevant knot: Order - 1; from the last knot on, and between the knots
  // past the last point's span: Dimension - 1.
  const TCase cases[] = {{-10, 2}, {0, 2}, {2.5, 2}, {3.5, 3}, {4.2, 4}, {5.5, 4}, {6.5, 4}, {7, 4}, {99, 4}};
  for (const TCase& c : cases) {
    EXPECT_EQ(basis.FindSpan(c.U), c.Span) << c.U;
    // Fresh, without the span found before.
    TNurbsBasisCalculator fresh(5, 3, knot);
    EXPECT_EQ(fresh.FindSpan(c.U), c.Span) << c.U;
  }
  // A NaN finds some span among those of the points.
  const int64_t nanSpan = basis.FindSpan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(nanSpan >= 2 && nanSpan <= 4) << nanSpan;
  // The basis sums to 1 inside the knot range.
  int64_t span;
  const double* n = basis.BasisFunctions(3.25, span);
  EXPECT_EQ(span, 3);
  EXPECT_NEAR(n[0] + n[1] + n[2], 1.0, 1e-12);

  // Counts that do not fit are refused before any evaluation.
  EXPECT_THROW(TNurbsBasisCalculator(2, 3, knot), EInternalError);
  EXPECT_THROW(TNurbsBasisCalculator(5, 0, knot), EInternalError);
  EXPECT_THROW(TNurbsBasisCalculator(5, 4, knot), EInternalError);
}

TEST(OstrelNURBS, RepeatedKnotsGiveFiniteBasis) {
  // Zero-length intervals inside and a vector of equal knots: the terms over them count 0.
  const std::vector<std::vector<double>> knots = {{0, 0, 0, 0.5, 0.5, 1, 1, 1}, {0, 0, 0, 0, 0, 0}};
  const std::vector<double> parameters = {0, 0.5, 1, -1, 2};
  for (const auto& k : knots) {
    TDoubleList knot;
    knot.Assign(std::span<const double>(k));
    TVector3List points;
    for (int64_t i = 0; i < knot.Count() - 3; ++i) points.Add(TVector3(float(i), 1, 0));
    for (double u : parameters) {
      TVector3 tangent;
      const TVector3 p = NurbsCurvePoint(points, u, 3, knot, TDoubleList(), &tangent);
      EXPECT_TRUE(Finite(p) && Finite(tangent)) << u;
    }
  }
}

TEST(OstrelNURBS, CurvePoints) {
  TVector3List points = {TVector3(0, 0, 0), TVector3(1, 2, 0), TVector3(3, 2, 0), TVector3(4, 0, 0)};
  TDoubleList knot;
  NurbsKnotIfNeeded(knot, 4, 3, TNurbsKnotKind::nkClampedUniform);
  const TDoubleList none;
  // The ends of a clamped curve are its end points.
  ExpectNear(NurbsCurvePoint(points, 0, 3, knot, none), points[0], "first knot");
  ExpectNear(NurbsCurvePoint(points, 1, 3, knot, none), points[3], "last knot");
  // Past the knots the last span's polynomial goes on.
  EXPECT_TRUE(Finite(NurbsCurvePoint(points, 5, 3, knot, none)));

  // All weights 1 are the non-rational curve; a weight list one short is ignored.
  const TDoubleList ones = {1, 1, 1, 1}, short3 = {9, 9, 9};
  TNurbsCurveCalculator plain(points, 3, knot, none), rational(points, 3, knot, ones), shorter(points, 3, knot, short3);
  for (double u : {0.0, 0.2, 0.5, 0.77, 1.0}) {
    const TVector3 expected = plain.GetPoint(u);
    ExpectNear(rational.GetPoint(u), expected, "weights 1");
    ExpectNear(shorter.GetPoint(u), expected, "short weights");
  }

  // A stored point (2, 0, 0) of weight 2 is the Cartesian point (1, 0, 0): in evaluation
  // and in the box.
  const TVector3List line = {TVector3(0, 0, 0), TVector3(2, 0, 0)};
  const TDoubleList weights = {1, 2};
  TDoubleList lineKnot;
  NurbsKnotIfNeeded(lineKnot, 2, 2, TNurbsKnotKind::nkClampedUniform);
  ExpectNear(NurbsCurvePoint(line, 1, 2, lineKnot, weights), TVector3(1, 0, 0), "weighted end point");
  const TBox3D box = NurbsBoundingBox(line, weights);
  ExpectNear(box.Max(), TVector3(1, 0, 0), "box max");
  ExpectNear(box.Min(), TVector3(0, 0, 0), "box min");
  const TSingleList singleWeights = {1, 2};
  ExpectNear(NurbsBoundingBox(line, singleWeights).Max(), TVector3(1, 0, 0), "box max, single weights");
  // Weight 0 counts as 1; a weight list of another length leaves the points as they are.
  EXPECT_FLOAT_EQ(NurbsBoundingBox(line, TDoubleList{1, 0}).Max().Data[0], 2);
  EXPECT_FLOAT_EQ(NurbsBoundingBox(line, TDoubleList{1}).Max().Data[0], 2);
  EXPECT_TRUE(NurbsBoundingBox(TVector3List(), TDoubleList()).IsEmpty());
  const TBox3D moved = NurbsBoundingBox(line, weights, MakeTranslationMatrix(TVector3(0, 5, 0)));
  ExpectNear(moved.Max(), TVector3(1, 5, 0), "transformed box");
}

TEST(OstrelNURBS, CurveTangentsAtBothEnds) {
  const TVector3List line = {TVector3(0, 0, 0), TVector3(2, 0, 0), TVector3(4, 0, 0)};
  TDoubleList knot;
  NurbsKnotIfNeeded(knot, 3, 2, TNurbsKnotKind::nkClampedUniform);
  for (double u : {0.0, 0.3, 0.5, 1.0}) {
    TVector3 tangent;
    NurbsCurvePoint(line, u, 2, knot, TDoubleList(), &tangent);
    ExpectNear(tangent, TVector3(1, 0, 0), "tangent at " + std::to_string(u));
  }
  // A curve that does not move has a zero tangent.
  const TVector3List still = {TVector3(1, 1, 1), TVector3(1, 1, 1)};
  TDoubleList stillKnot;
  NurbsKnotIfNeeded(stillKnot, 2, 2, TNurbsKnotKind::nkClampedUniform);
  TVector3 tangent(9, 9, 9);
  NurbsCurvePoint(still, 0, 2, stillKnot, TDoubleList(), &tangent);
  ExpectNear(tangent, TVector3(0, 0, 0), "zero tangent");
}

TEST(OstrelNURBS, SurfacePointsAndNormals) {
  // A 3 x 2 grid in the z = 0 plane, u fastest, bilinear in v.
  const TVector3List points = {TVector3(0, 0, 0), TVector3(1, 0, 0), TVector3(2, 0, 0),
                               TVector3(0, 1, 0), TVector3(1, 1, 0), TVector3(2, 1, 0)};
  TDoubleList uKnot, vKnot;
  NurbsKnotIfNeeded(uKnot, 3, 2, TNurbsKnotKind::nkClampedUniform);
  NurbsKnotIfNeeded(vKnot, 2, 2, TNurbsKnotKind::nkClampedUniform);
  const TDoubleList none;
  TNurbsSurfaceCalculator surface(points, 3, 2, 2, 2, uKnot, vKnot, none);
  struct TCase {
    double U, V;
    TVector3 Expected;
  };
  const TCase cases[] = {{0, 0, {0, 0, 0}}, {1, 1, {2, 1, 0}}, {0.5, 0.5, {1, 0.5f, 0}}, {0.25, 1, {0.5f, 1, 0}}};
  for (const TCase& c : cases) {
    TVector3 normal;
    ExpectNear(surface.GetPoint(c.U, c.V, &normal), c.Expected, "point");
    ExpectNear(normal, TVector3(0, 0, 1), "normal");
  }
  // One-shot evaluation agrees; a weight-2 corner stored doubled is its Cartesian half.
  ExpectNear(NurbsSurfacePoint(points, 3, 2, 0.5, 0.5, 2, 2, uKnot, vKnot, none), TVector3(1, 0.5f, 0), "one-shot");
  TVector3List weighted;
  weighted.Assign(points);
  weighted[5] = TVector3(4, 2, 0);
  const TDoubleList weights = {1, 1, 1, 1, 1, 2};
  ExpectNear(NurbsSurfacePoint(weighted, 3, 2, 1, 1, 2, 2, uKnot, vKnot, weights), TVector3(2, 1, 0), "weighted");
  EXPECT_THROW(TNurbsSurfaceCalculator(points, 3, 3, 2, 2, uKnot, vKnot, none), EInternalError);
}
