/*
 * Checks boxes and frustums against results worked out by hand or by a slower method. The box
 * tests cover the empty box first, then measures, collisions, transformation, rays, triangles, and
 * the building and sorting of boxes. The frustum tests build planes from a small perspective
 * matrix and use them to classify boxes and spheres, once with the far plane at infinity and once
 * at 10. Many cases sit exactly on a boundary or just beyond it, because they fix whether touching
 * counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "base/OstrelBoxes.h"
#include "base/OstrelVectorLists.h"

using namespace ostrel;

namespace {

::testing::AssertionResult Near(const TVector3& a, const TVector3& b, float eps = 1e-5f) {
  // The negated comparison makes a NaN component fail, since NaN <= eps is false; testing for >
  // eps would let it pass.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(a.Data[i] - b.Data[i]) <= eps))
      return ::testing::AssertionFailure() << a.ToRawString() << " != " << b.ToRawString();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameBox(const TBox3D& a, const TBox3D& b, float eps = 1e-5f) {
  // Compares raw bounds and does not ask whether a box is empty, so two empty boxes with different
  // bounds count as different.
  auto r = Near(a.Min(), b.Min(), eps);
  if (!r) return r;
  return Near(a.Max(), b.Max(), eps);
}

const TBox3D UnitBox(Vector3(0, 0, 0), Vector3(1, 1, 1));

}  // namespace

TEST(OstrelBoxes, EmptyBoxRules) {
  const TBox3D e = TBox3D::Empty();
  EXPECT_TRUE(e.IsEmpty());
  // Emptiness is decided by X alone: here X runs from 1 down to 0, while the next box is reversed
  // only in Y and is not reported as empty.
  EXPECT_TRUE(Box3D(Vector3(1, 0, 0), Vector3(0, 5, 5)).IsEmpty());
  EXPECT_FALSE(Box3D(Vector3(0, 1, 0), Vector3(5, 0, 5)).IsEmpty());

  TBox3D b = TBox3D::Empty();
  // The first point replaces the empty bounds instead of being merged with them, giving a box of
  // zero size that is no longer empty.
  b.IncludePoint(Vector3(1, 2, 3));
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_TRUE(b.IsEmptyOrZero());
  EXPECT_TRUE(b.Contains(Vector3(1, 2, 3)));

  TBox3D u = UnitBox;
  u.Include(TBox3D::Empty());
  EXPECT_TRUE(SameBox(u, UnitBox));
  TBox3D fromEmpty = TBox3D::Empty();
  fromEmpty.Include(UnitBox);
  EXPECT_TRUE(SameBox(fromEmpty, UnitBox));

  TBox3D expanded = TBox3D::Empty();
  // Expand works on the raw bounds even when the box is empty. Empty() runs from 0 to -1 on each
  // axis, so growing by 1 gives -1 to 0, an ordinary box.
  expanded.Expand(1);
  EXPECT_FALSE(expanded.IsEmpty());
  EXPECT_TRUE(SameBox(expanded, Box3D(Vector3(-1, -1, -1), Vector3(0, 0, 0))));
  EXPECT_TRUE(SameBox(TBox3D::Empty().Grow(1), expanded));
  // Unlike Expand, Translate and Transform leave the empty box exactly as it was; shifted bounds
  // would fail this comparison.
  EXPECT_TRUE(SameBox(TBox3D::Empty().Translate(Vector3(5, 5, 5)), TBox3D::Empty()));
  EXPECT_TRUE(SameBox(TBox3D::Empty().Transform(TMatrix4::Identity()), TBox3D::Empty()));

  // Answers that are defined for the empty box.
  TVector3 c(9, 9, 9), s;
  // The outputs start at values that cannot be a result, which shows whether a call wrote to them.
  // CenterAndSize writes both, while BoundingSphere below sets only the radius and leaves the
  // center at 9.
  e.CenterAndSize(c, s);
  EXPECT_TRUE(TVector3::PerfectlyEquals(c, Vector3(0, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(s, Vector3(-1, -1, -1)));
  float radiusSqr = 5;
  c = Vector3(9, 9, 9);
  e.BoundingSphere(c, radiusSqr);
  EXPECT_EQ(radiusSqr, 0);
  EXPECT_TRUE(TVector3::PerfectlyEquals(c, Vector3(9, 9, 9)));
  // The last argument is the answer for an empty box. The overloads without it raise instead, as
  // the next test checks.
  EXPECT_EQ(e.AverageSize(false, 7), 7);
  EXPECT_EQ(e.PointMaxDistance(Vector3(0, 0, 0), 3), 3);
  EXPECT_FALSE(e.Contains(Vector3(0, 0, 0)));
  EXPECT_FALSE(e.Collision(UnitBox));
  EXPECT_FALSE(e.SphereCollision(Vector3(0, 0, 0), 100));
  // By its raw bounds the box would lie wholly on the negative side (x - 100 < 0), so the empty
  // case has to be decided before the plane is evaluated.
  EXPECT_FALSE(e.PlaneCollisionOutside(Vector4(1, 0, 0, -100)));
  EXPECT_EQ(e.PlaneCollision(Vector4(1, 0, 0, 0)), TBoxPlaneSide::bpsEmptyBox);
  EXPECT_FALSE(e.IsTriangleCollision(Triangle3(Vector3(-9, -9, 0), Vector3(9, -9, 0), Vector3(0, 9, 0))));
  TVector3 p;
  // The ray passes through the middle of the reversed range -1 to 0, so a method that merely
  // sorted the bounds would report a hit.
  EXPECT_FALSE(e.TryRayClosestIntersection(p, Vector3(-5, -0.5f, -0.5f), Vector3(1, 0, 0)));
  EXPECT_FALSE(e.SegmentCollision(Vector3(-5, -0.5f, -0.5f), Vector3(5, -0.5f, -0.5f)));
  // Empty only by its X bounds: the ray through its Y and Z range still misses.
  const TBox3D xEmpty = Box3D(Vector3(1, 0, 0), Vector3(0, 1, 1));
  EXPECT_FALSE(xEmpty.TryRayClosestIntersection(p, Vector3(-5, 0.5f, 0.5f), Vector3(1, 0, 0)));
  EXPECT_FALSE(xEmpty.SegmentCollision(Vector3(-5, 0.5f, 0.5f), Vector3(5, 0.5f, 0.5f)));
}

TEST(OstrelBoxes, OperationsOnEmptyBoxRaise) {
  const TBox3D e = TBox3D::Empty();
  float a, b;
  const std::function<void()> calls[] = {
      [&] { e.Center(); },
      [&] { e.Size(); },
      [&] { e.AverageSize(); },
      [&] { e.PointDistance(Vector3(0, 0, 0)); },
      [&] { e.PointCornerDistancesSqr(Vector3(0, 0, 0), a, b); },
      [&] { e.DistancesAlongDirection(Vector3(0, 0, 0), Vector3(0, 0, 1), a, b); },
      [&] { e.MaximumCorner(Vector3(0, 0, 1)); },
      [&] { e.MinimumCorner(Vector3(0, 0, 1)); },
      [&] { e.CheckNonEmpty(); },
  };
  for (const auto& call : calls) {
    try {
      call();
      // Reached only when the call did not raise. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE();
    } catch (const EBox3DEmpty& ex) {
      EXPECT_STREQ(ex.what(), "Empty box 3d: no middle point, no sizes etc.");
      EXPECT_STREQ(ex.ClassName(), "EBox3DEmpty");
    }
  }
}

TEST(OstrelBoxes, Measures) {
  const TBox3D b = Box3D(Vector3(0, 0, 0), Vector3(2, 4, 6));
  EXPECT_TRUE(Near(b.Center(), Vector3(1, 2, 3)));
  EXPECT_TRUE(Near(b.Size(), Vector3(2, 4, 6)));
  EXPECT_FLOAT_EQ(b.AverageSize(), 4);
  // (3 + 0 + 0) / 3 = 1: a single nonzero side is enough for a real average. The fallback 9 is
  // used only when all sides are zero and the first argument is false.
  EXPECT_FLOAT_EQ(Box3D(Vector3(0, 0, 0), Vector3(3, 0, 0)).AverageSize(false, 9), 1);
  EXPECT_FLOAT_EQ(Box3D(Vector3(1, 1, 1), Vector3(1, 1, 1)).AverageSize(false, 9), 9);
  EXPECT_FLOAT_EQ(Box3D(Vector3(1, 1, 1), Vector3(1, 1, 1)).AverageSize(true, 9), 0);

  // The index works as three bits, each choosing the maximum when set: 4 for X, 2 for Y, 1 for Z.
  // Corner 1 therefore differs from corner 0 only in Z.
  const TBoxCorners corners = b.Corners();
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners[0], Vector3(0, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners[1], Vector3(0, 0, 6)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners[2], Vector3(0, 4, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners[4], Vector3(2, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners[7], Vector3(2, 4, 6)));

  TVector3 c;
  float r2;
  b.BoundingSphere(c, r2);
  // The radius is squared: half sizes 1, 2 and 3 give 1 + 4 + 9 = 14.
  EXPECT_FLOAT_EQ(r2, 14);
  EXPECT_FLOAT_EQ(b.PointDistance(Vector3(1, 1, 1)), 0);
  // The point is 3 outside in X, 4 outside in Y and within the range in Z, so the distance is 5.
  EXPECT_FLOAT_EQ(b.PointDistance(Vector3(-3, 8, 3)), 5);
  EXPECT_FLOAT_EQ(b.PointMaxDistance(Vector3(0, 0, 0), 0), std::sqrt(56.0f));
  float nearSqr, farSqr;
  // These are distances to corners, not faces. Z lies midway, so the nearest corner is 1, 1 and 3
  // away and the farthest 3, 3 and 3.
  b.PointCornerDistancesSqr(Vector3(-1, 1, 3), nearSqr, farSqr);
  EXPECT_FLOAT_EQ(nearSqr, 1 + 1 + 9);
  EXPECT_FLOAT_EQ(farSqr, 9 + 9 + 9);
  b.PointCornerDistancesSqr(Vector3(1, 1, 1), nearSqr, farSqr);
  // A point inside gives 0, although its nearest corner is at a squared distance of 3.
  EXPECT_FLOAT_EQ(nearSqr, 0);

  float dMin, dMax;
  b.DistancesAlongDirection(Vector3(1, 2, 10), Vector3(0, 0, -1), dMin, dMax);
  EXPECT_FLOAT_EQ(dMin, 4);
  EXPECT_FLOAT_EQ(dMax, 10);
  // The direction has length 2 but the results are true distances, so it is normalized first;
  // otherwise they would be -6 and 6.
  b.DistancesAlongDirection(Vector3(1, 2, 3), Vector3(0, 0, 2), dMin, dMax);
  EXPECT_FLOAT_EQ(dMin, -3);  // behind the point
  EXPECT_FLOAT_EQ(dMax, 3);
  // The sign of each direction component picks the bound. A zero component, here Z, takes the
  // maximum for MaximumCorner and the minimum for MinimumCorner.
  EXPECT_TRUE(TVector3::PerfectlyEquals(b.MaximumCorner(Vector3(1, -1, 0)), Vector3(2, 0, 6)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(b.MinimumCorner(Vector3(1, -1, 0)), Vector3(0, 4, 0)));

  // The second argument is the full size, so 4 in Y reaches 2 to either side, from -1 to 3.
  EXPECT_TRUE(SameBox(Box3DAroundPoint(Vector3(1, 1, 1), Vector3(2, 4, 0)), Box3D(Vector3(0, -1, 1), Vector3(2, 3, 1))));
  // Only Y is negative, yet the result must be empty. As IsEmpty looks at X alone, the function
  // has to return the empty box rather than reversed Y bounds.
  EXPECT_TRUE(Box3DAroundPoint(Vector3(1, 1, 1), Vector3(2, -4, 0)).IsEmpty());
  EXPECT_FALSE(Box3DAroundPoint(Vector3(1, 1, 1), Vector3(std::nanf(""), 1, 1)).IsEmpty());
  EXPECT_TRUE(SameBox(Box3DAroundPointUniform(Vector3(1, 1, 1), 2), Box3D(Vector3(0, 0, 0), Vector3(2, 2, 2))));
  EXPECT_TRUE(Box3DAroundPointUniform(Vector3(1, 1, 1), -2).IsEmpty());

  // Corners are measured from the first point along the two axes given after it: X runs from 0 - 1
  // = -1 to 2 - 1 = 1, and Z from 0 to 6.
  const TFloatRectangle r = b.OrthoProject(Vector3(1, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1));
  EXPECT_FLOAT_EQ(r.Left, -1);
  EXPECT_FLOAT_EQ(r.Width, 2);
  EXPECT_FLOAT_EQ(r.Bottom, 0);
  EXPECT_FLOAT_EQ(r.Height, 6);
}

TEST(OstrelBoxes, ContainsCollisionsAndPlanes) {
  EXPECT_TRUE(UnitBox.Contains(Vector3(1, 0, 0.5f)));
  EXPECT_FALSE(UnitBox.Contains(Vector3(1.0001f, 0, 0.5f)));
  // Every comparison with NaN is false, so containment has to be written as conditions that must
  // hold, not as a search for a violated one.
  EXPECT_FALSE(UnitBox.Contains(Vector3(std::nanf(""), 0.5f, 0.5f)));
  EXPECT_FALSE(UnitBox.Contains(Vector3(0.5f, 0.5f, std::nanf(""))));
  EXPECT_TRUE(UnitBox.Contains2D(Vector2(0.5f, 1)));
  EXPECT_FALSE(UnitBox.Contains2D(Vector2(std::nanf(""), 1)));

  EXPECT_TRUE(UnitBox.Collision(UnitBox.Translate(Vector3(1, 0, 0))));   // shared face
  EXPECT_FALSE(UnitBox.Collision(UnitBox.Translate(Vector3(1.01f, 0, 0))));
  EXPECT_TRUE(UnitBox.SphereCollision(Vector3(2, 0.5f, 0.5f), 1));        // touching a face
  // The nearest point is an edge at a distance of sqrt(2), about 1.414: a radius of 1.4 falls
  // short, while 1.415 in the 2D check reaches it.
  EXPECT_FALSE(UnitBox.SphereCollision(Vector3(2, 2, 0.5f), 1.4f));
  EXPECT_TRUE(UnitBox.SphereCollision2D(Vector2(2, 2), 1.415f));

  struct Case { TVector4 Plane; TBoxPlaneSide Side; };
  // The side is the sign of ax + by + cz + d over the whole box. For (1, 1, 1, -3.01) the largest
  // value is 3 - 3.01 = -0.01, at corner (1, 1, 1), so the box is just negative.
  const Case cases[] = {
      {Vector4(1, 0, 0, 0.5f), TBoxPlaneSide::bpsPositive},
      {Vector4(1, 0, 0, 0), TBoxPlaneSide::bpsCrossing},    // touching counts as crossing
      {Vector4(-1, 0, 0, 1), TBoxPlaneSide::bpsCrossing},
      {Vector4(-1, 0, 0, -1.5f), TBoxPlaneSide::bpsNegative},
      {Vector4(1, 1, 1, -3.01f), TBoxPlaneSide::bpsNegative},
      {Vector4(1, 1, 1, -1.5f), TBoxPlaneSide::bpsCrossing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnitBox.PlaneCollision(c.Plane), c.Side) << c.Plane.ToRawString();
    EXPECT_EQ(UnitBox.PlaneCollisionOutside(c.Plane), c.Side == TBoxPlaneSide::bpsNegative);
  }
}

TEST(OstrelBoxes, TransformFastPathAgreesWithCorners) {
  const TBox3D b = Box3D(Vector3(-1, 2, 0.5f), Vector3(3, 2.5f, 4));
  // All of these are affine, so they qualify for the fast path. The negative scale swaps minimum
  // and maximum on an axis, and the zero scale flattens the box without making it empty.
  const TMatrix4 matrices[] = {
      TMatrix4::Identity(),
      MakeTranslationMatrix(Vector3(1, -2, 3)),
      MakeRotationMatrix(0.7f, Vector3(1, 2, 3)),
      MakeTranslationMatrix(Vector3(5, 0, 0)) * MakeRotationMatrix(2.5f, Vector3(0, 1, 0)) *
          MakeScalingMatrix(Vector3(2, -1, 0.5f)),
      MakeScalingMatrix(Vector3(0, 1, 1)),
  };
  for (const TMatrix4& m : matrices) {
    // The reference result: the box around all eight transformed corners.
    TBox3D expected = TBox3D::Empty();
    for (const TVector3& c : b.Corners()) expected.IncludePoint(m.MultPoint(c));
    EXPECT_TRUE(SameBox(b.Transform(m), expected, 1e-4f)) << m.ToRawString();
  }
  // A quarter turn about Z maps (x, y) to (-y, x), so X becomes -1 to 0 and Y stays 0 to 1.
  EXPECT_TRUE(SameBox(UnitBox.Transform(MakeRotationMatrix(std::numbers::pi_v<float> / 2, Vector3(0, 0, 1))),
                      Box3D(Vector3(-1, 0, 0), Vector3(0, 1, 1))));

  // A projective matrix takes the corner path (division by w) and passes on its error.
  TMatrix4 projective = TMatrix4::Identity();
  projective.Data[3][3] = 2;
  EXPECT_TRUE(SameBox(UnitBox.Transform(projective), Box3D(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f))));
  TMatrix4 toDirection = TMatrix4::Identity();
  toDirection.Data[3][3] = 0;
  // The first index is the column, so w now equals x. Corners with x = 0 get w = 0, cannot be
  // divided, and raise the error.
  toDirection.Data[0][3] = 1;
  EXPECT_THROW(UnitBox.Transform(toDirection), ETransformedResultInvalid);
}

TEST(OstrelBoxes, RayAndSegment) {
  struct Case { TVector3 Origin, Dir; bool Hit; TVector3 Point; float Distance; };
  const Case cases[] = {
      {Vector3(-1, 0.5f, 0.5f), Vector3(1, 0, 0), true, Vector3(0, 0.5f, 0.5f), 1},
      {Vector3(-1, 0.5f, 0.5f), Vector3(2, 0, 0), true, Vector3(0, 0.5f, 0.5f), 0.5f},  // ray parameter
      {Vector3(0.5f, 0.5f, 0.5f), Vector3(1, 0, 0), true, Vector3(1, 0.5f, 0.5f), 0.5f},  // exit from inside
      {Vector3(-1, -1, 0.5f), Vector3(1, 1, 0), true, Vector3(0, 0, 0.5f), 1},  // an edge: two faces tie
      {Vector3(0.5f, 3, 0.5f), Vector3(0, -1, 0), true, Vector3(0.5f, 1, 0.5f), 2},
      {Vector3(-1, 0.5f, 0.5f), Vector3(-1, 0, 0), false, {}, 0},
      {Vector3(-1, 1.5f, 0.5f), Vector3(1, 0, 0), false, {}, 0},
      {Vector3(-1, 0.5f, 0.5f), Vector3(0, 0, 0), false, {}, 0},
  };
  for (const auto& c : cases) {
    TVector3 p;
    float d = -1;
    // A zero direction must answer false, not divide by zero, and a ray pointing away must not
    // report the face behind it.
    ASSERT_EQ(UnitBox.TryRayClosestIntersection(p, d, c.Origin, c.Dir), c.Hit) << c.Origin.ToRawString();
    if (c.Hit) {
      EXPECT_TRUE(Near(p, c.Point));
      EXPECT_FLOAT_EQ(d, c.Distance);
    }
  }
  TVector3 p;
  float d = -1;
  // From inside, the entrance is the origin itself at distance 0, whereas
  // TryRayClosestIntersection returns the face through which the ray leaves. From outside both
  // agree.
  ASSERT_TRUE(UnitBox.TryRayEntrance(p, d, Vector3(0.5f, 0.5f, 0.5f), Vector3(1, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(p, Vector3(0.5f, 0.5f, 0.5f)));
  EXPECT_EQ(d, 0);
  ASSERT_TRUE(UnitBox.TryRayEntrance(p, d, Vector3(-1, 0.5f, 0.5f), Vector3(1, 0, 0)));
  EXPECT_FLOAT_EQ(d, 1);

  EXPECT_TRUE(UnitBox.SegmentCollision(Vector3(-1, 0.5f, 0.5f), Vector3(0.5f, 0.5f, 0.5f)));
  // Segments are tested against the faces, so this one counts because it leaves through the face y
  // = 1.
  EXPECT_TRUE(UnitBox.SegmentCollision(Vector3(0.5f, 0.5f, 0.5f), Vector3(0.5f, 3, 0.5f)));
  EXPECT_FALSE(UnitBox.SegmentCollision(Vector3(0.2f, 0.2f, 0.2f), Vector3(0.8f, 0.8f, 0.8f)));  // wholly inside
  EXPECT_FALSE(UnitBox.SegmentCollision(Vector3(-1, 0.5f, 0.5f), Vector3(-0.5f, 0.5f, 0.5f)));
}

TEST(OstrelBoxes, TriangleSeparatingAxes) {
  const TBox3D b = Box3D(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  struct Case { TTriangle3 T; bool Hit; const char* Why; };
  // Each miss is separable mainly by the axis it names. The edge case overlaps the box in X and Y
  // (both start at 0.8), but its long side lies on x + y = 2.8, beyond the box's largest sum of 2.
  // Moved to x + y = 1.9, it hits. The degenerate triangles have no normal, and such a zero axis
  // must not count as separating.
  const Case cases[] = {
      {Triangle3(Vector3(-0.5f, 0, 0), Vector3(0.5f, 0, 0), Vector3(0, 0.5f, 0)), true, "inside"},
      {Triangle3(Vector3(-5, -5, 0), Vector3(5, -5, 0), Vector3(0, 5, 0)), true, "larger, through the box"},
      {Triangle3(Vector3(3, 0, 0), Vector3(4, 0, 0), Vector3(3, 1, 0)), false, "box axis X"},
      {Triangle3(Vector3(-5, -5, 2), Vector3(5, -5, 2), Vector3(0, 5, 2)), false, "box axis Z"},
      {Triangle3(Vector3(2, 0.8f, 0), Vector3(0.8f, 2, 0), Vector3(2, 2, 0)), false, "edge axis only"},
      {Triangle3(Vector3(1.5f, 0.4f, 0), Vector3(0.4f, 1.5f, 0), Vector3(2, 2, 0)), true, "across the edge"},
      {Triangle3(Vector3(3, 0, -5), Vector3(0, 3, -5), Vector3(1.5f, 1.5f, 5)), false, "parallel to an edge of the box"},
      {Triangle3(Vector3(10, -3.45f, -3.45f), Vector3(-3.45f, 10, -3.45f), Vector3(-3.45f, -3.45f, 10)), false,
       "triangle plane only (x + y + z = 3.1)"},
      {Triangle3(Vector3(10, -3.55f, -3.55f), Vector3(-3.55f, 10, -3.55f), Vector3(-3.55f, -3.55f, 10)), true,
       "triangle plane through a corner region (x + y + z = 2.9)"},
      {Triangle3(Vector3(1.000002f, -1, -1), Vector3(1.000002f, 1, -1), Vector3(1.000002f, 0, 1)), true,
       "within the tolerance of a face"},
      {Triangle3(Vector3(1.001f, -1, -1), Vector3(1.001f, 1, -1), Vector3(1.001f, 0, 1)), false, "just beyond a face"},
      {Triangle3(Vector3(0, 0, 0), Vector3(0, 0, 0), Vector3(0, 0, 0)), true, "degenerate point inside"},
      {Triangle3(Vector3(5, 5, 5), Vector3(5, 5, 5), Vector3(6, 6, 6)), false, "degenerate outside"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.IsTriangleCollision(c.T), c.Hit) << c.Why;

  // Taken by position: index 4 is the "edge axis only" triangle, so inserting a case before it
  // changes this check.
  const TBox3D tb = TriangleBoundingBox(cases[4].T);
  EXPECT_TRUE(SameBox(tb, Box3D(Vector3(0.8f, 0.8f, 0), Vector3(2, 2, 0))));
}

TEST(OstrelBoxes, CalculatorsAndSorting) {
  TVector3List points;
  EXPECT_TRUE(CalculateBoundingBox(points).IsEmpty());
  points.Add(Vector3(1, 2, 3));
  points.Add(Vector3(-1, 5, 0));
  points.Add(Vector3(0, 0, 4));
  const TBox3D expected = Box3D(Vector3(-1, 0, 0), Vector3(1, 5, 4));
  EXPECT_TRUE(SameBox(CalculateBoundingBox(points), expected));
  // A stride of 0 means tightly packed points, so the raw pointer gives the same box as the list.
  EXPECT_TRUE(SameBox(CalculateBoundingBox(points.L(), points.Count(), 0), expected));
  EXPECT_TRUE(SameBox(CalculateBoundingBox(points, MakeTranslationMatrix(Vector3(1, 1, 1))),
                      expected.Translate(Vector3(1, 1, 1))));

  struct TVertex { float Pad; TVector3 Position; };  // unaligned stride of 16 bytes
  const TVertex verts[] = {{0, Vector3(1, 2, 3)}, {0, Vector3(-1, 5, 0)}, {0, Vector3(0, 0, 4)}};
  // The pointer starts at the first Position, past Pad, and the stride carries it from one
  // Position to the next.
  EXPECT_TRUE(SameBox(CalculateBoundingBox(&verts[0].Position, 3, sizeof(TVertex)), expected));
  EXPECT_TRUE(SameBox(CalculateBoundingBox(&verts[0].Position, 3, sizeof(TVertex), MakeScalingMatrix(Vector3(2, 2, 2))),
                      Box3D(Vector3(-2, 0, 0), Vector3(2, 10, 8))));
  int calls = 0;
  const TBox3D fromCallback = CalculateBoundingBoxFromCallback(
      TGetVertexFromIndexFunc::Make([&](int64_t i) {
        ++calls;
        return Vector3(float(i), 0, 0);
      }),
      4);
  // Indexes run from 0 to count - 1, one call each, which yields X from 0 to 3. With a count of 0
  // the result is empty, not a zero-size box at the origin.
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(SameBox(fromCallback, Box3D(Vector3(0, 0, 0), Vector3(3, 0, 0))));
  EXPECT_TRUE(CalculateBoundingBoxFromCallback(TGetVertexFromIndexFunc::Make([&](int64_t) { return Vector3(0, 0, 0); }), 0)
                  .IsEmpty());

  const TBox3D nearBox = UnitBox, farBox = UnitBox.Translate(Vector3(10, 0, 0)), e = TBox3D::Empty();
  const TVector3 eye(0, 0, 0);
  struct Case { TBox3D A, B; int Sign3D, Sign2D; };
  // A negative sign puts A first. In 3D the box farther from the eye comes first; in 2D only Z
  // matters, so boxes apart in X alone tie and the lower Z comes first. Empty boxes go last in
  // both orders.
  const Case cases[] = {
      {farBox, nearBox, -1, 0},
      {nearBox, farBox, 1, 0},
      {nearBox, nearBox, 0, 0},
      {nearBox, e, -1, -1},
      {e, nearBox, 1, 1},
      {e, e, 0, 0},
      {UnitBox.Translate(Vector3(0, 0, -2)), UnitBox, -1, -1},
  };
  // A comparator may return any magnitude, so only the sign is compared.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(CompareBoxesBackToFront3D(c.A, c.B, eye)), c.Sign3D);
    EXPECT_EQ(sign(CompareBoxesBackToFront2D(c.A, c.B)), c.Sign2D);
  }
}

namespace {

// A right-handed perspective projection (90 degrees, aspect 1) with near plane 1 and the
// far plane at `farDistance`, or at infinity when it is 0.
TMatrix4 Perspective(float farDistance) {
  // Only the nonzero entries are assigned below, so this relies on a new matrix being all zero.
  TMatrix4 m;
  m.Data[0][0] = 1;
  m.Data[1][1] = 1;
  // Makes w equal to -z, so that points in front of the eye, at negative z, get a positive w.
  m.Data[2][3] = -1;
  if (farDistance == 0) {
    m.Data[2][2] = -1;
    m.Data[3][2] = -2;
  } else {
    // At a distance of 10 the entries are -11/9 and -20/9, which map z = -1 to -1 and z = -10 to
    // 1. As the distance grows they approach the -1 and -2 used above. The distance must be
    // greater than 1, the near plane.
    m.Data[2][2] = -(farDistance + 1) / (farDistance - 1);
    m.Data[3][2] = -2 * farDistance / (farDistance - 1);
  }
  return m;
}

}  // namespace

TEST(OstrelFrustum, InfinitePerspective) {
  TFrustum f;
  f.Init(Perspective(0));
  EXPECT_TRUE(f.FarInfinite);
  // Only the first five planes have a normal; plane 5, the far one, is all zero in its normal and
  // must be kept out of the length check.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(f.Planes[i].XYZ().Length(), 1, 1e-6) << i;
  EXPECT_TRUE(f.Planes[5].XYZ().IsPerfectlyZero());
  // Normals point into the frustum: the near plane reads -z - 1 >= 0, true from z = -1 onward.
  EXPECT_TRUE(Near(f.Planes[4].XYZ(), Vector3(0, 0, -1)));
  EXPECT_NEAR(f.Planes[4].Data[3], -1, 1e-6);

  TFrustumPoints points;
  // Points 0 to 3 are the near corners and 4 to 7 the far ones in the same order. With no far
  // plane the latter are directions, marked by a fourth component of 0.
  f.CalculatePoints(points);
  EXPECT_TRUE(Near(points[0].XYZ(), Vector3(-1, 1, -1)));
  EXPECT_TRUE(Near(points[2].XYZ(), Vector3(1, -1, -1)));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(points[i].Data[3], 1);
    EXPECT_EQ(points[4 + i].Data[3], 0);
    EXPECT_TRUE(Near(points[4 + i].XYZ(), points[i].XYZ()));  // directions from the eye at 0
  }

  // Containment: the absent far plane counts as passed.
  EXPECT_EQ(FrustumBox3DContainment(f, Box3D(Vector3(-1, -1, -1000), Vector3(1, 1, -5))), TFrustumContainment::fcInside);
  // This box reaches z = 0 and so crosses the near plane at -1, which makes it partial; the next
  // one is wholly behind the eye.
  EXPECT_EQ(FrustumBox3DContainment(f, Box3D(Vector3(-1, -1, -10), Vector3(1, 1, 0))), TFrustumContainment::fcPartial);
  EXPECT_EQ(FrustumBox3DContainment(f, Box3D(Vector3(-1, -1, 1), Vector3(1, 1, 2))), TFrustumContainment::fcOutside);
  EXPECT_EQ(FrustumBox3DContainment(f, TBox3D::Empty()), TFrustumContainment::fcOutside);
  EXPECT_TRUE(FrustumBox3DCollisionPossible(f, Box3D(Vector3(-1, -1, -1e6f), Vector3(1, 1, -1e5f))));
  // Touching the near plane from outside is not wholly outside.
  EXPECT_TRUE(FrustumBox3DCollisionPossible(f, Box3D(Vector3(-0.1f, -0.1f, -1), Vector3(0.1f, 0.1f, 0))));
  EXPECT_FALSE(FrustumBox3DCollisionPossible(f, Box3D(Vector3(-0.1f, -0.1f, -0.99f), Vector3(0.1f, 0.1f, 0))));
  EXPECT_FALSE(FrustumBox3DCollisionPossible(f, TBox3D::Empty()));

  // The sphere at exactly its radius outside the near plane passes.
  EXPECT_TRUE(FrustumSphereCollisionPossible(f, Vector3(0, 0, 1), 4));
  // The last argument is the squared radius: the center is 2 away from the near plane, so 4 just
  // touches and 3.99 does not.
  EXPECT_FALSE(FrustumSphereCollisionPossible(f, Vector3(0, 0, 1), 3.99f));
  EXPECT_TRUE(FrustumSphereCollisionPossible(f, Vector3(0, 0, -1e6f), 1));
}

TEST(OstrelFrustum, FinitePerspectiveMoveAndLocalSpace) {
  const TMatrix4 projection = Perspective(10);
  TFrustum f;
  f.Init(projection);
  EXPECT_FALSE(f.FarInfinite);
  EXPECT_NEAR(f.Planes[5].XYZ().Length(), 1, 1e-6);
  TFrustumPoints points;
  f.CalculatePoints(points);
  // At 90 degrees the half width equals the distance, so the far corner lies at 10 in each
  // direction. Its fourth component is 1 because it is now a real point.
  EXPECT_TRUE(Near(points[4].XYZ(), Vector3(-10, 10, -10), 1e-3f));
  EXPECT_EQ(points[4].Data[3], 1);
  EXPECT_EQ(FrustumBox3DContainment(f, Box3D(Vector3(-1, -1, -9), Vector3(1, 1, -5))), TFrustumContainment::fcInside);
  EXPECT_EQ(FrustumBox3DContainment(f, Box3D(Vector3(-1, -1, -20), Vector3(1, 1, -5))), TFrustumContainment::fcPartial);
  EXPECT_FALSE(FrustumBox3DCollisionPossible(f, Box3D(Vector3(-1, -1, -30), Vector3(1, 1, -20))));

  // A camera moved to `eye`: its model-view is the translation by -eye.
  const TVector3 eye(3, -2, 7);
  TFrustum cameraFrustum;
  cameraFrustum.Init(projection, MakeTranslationMatrix(-eye));
  TFrustum moved = f;
  // Moving the planes must equal building them from the moved camera. The near plane (0, 0, -1,
  // -1) moved by z = 7 becomes (0, 0, -1, 6), which is z <= 6.
  moved.Move(eye);
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(TVector4::Equals(moved.Planes[i], cameraFrustum.Planes[i])) << i;

  // The matrix maps local coordinates to the frustum's space. Here it puts the local origin at the
  // eye, so the planes return to those of the unmoved frustum.
  const TFrustum local = cameraFrustum.ToLocalSpace(MakeTranslationMatrix(eye));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(TVector4::Equals(local.Planes[i], f.Planes[i])) << i;

  TFrustum infinite;
  infinite.Init(Perspective(0));
  // The zero far plane has no length to normalize by, so it has to stay exactly zero and the flag
  // has to be carried over.
  const TFrustum infiniteLocal = infinite.ToLocalSpace(MakeTranslationMatrix(eye));
  EXPECT_TRUE(infiniteLocal.FarInfinite);
  EXPECT_TRUE(infiniteLocal.Planes[5].IsPerfectlyZero());
}
