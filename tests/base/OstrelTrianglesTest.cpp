/*
 * Checks the triangle geometry: planes and areas, point containment, ray, segment and sphere
 * collisions, interpolation over a surface, polygon normals and texture directions. Most inputs
 * are chosen so that the result can be worked out by hand, often on the shared triangle Unit, and
 * table rows sit on both sides of a limit. TTriangle is tested apart from the free functions
 * because it keeps state between calls: it remembers the last collision answer under a tag.
 * Functions that can fail return a bool, so tests look at it before they use the output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/OstrelTriangles.h"

using namespace ostrel;

namespace {

::testing::AssertionResult Near(const TVector3& a, const TVector3& b, float eps = 1e-5f) {
  // The negated <= makes a NaN component fail as well.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(a.Data[i] - b.Data[i]) <= eps))
      return ::testing::AssertionFailure() << a.ToRawString() << " != " << b.ToRawString();
  return ::testing::AssertionSuccess();
}

// A right triangle in the plane Z = 0 with legs of length 1. Its vertices run counterclockwise
// seen from +Z, so its normal points to +Z; reversing the order would flip every plane expected
// below.
const TTriangle3 Unit(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0));

}  // namespace

TEST(OstrelTriangles, NormalPlaneAreaBarycentric) {
  EXPECT_TRUE(TVector3::PerfectlyEquals(Unit.Direction(), Vector3(0, 0, 1)));
  EXPECT_FLOAT_EQ(Unit.Area(), 0.5f);
  EXPECT_TRUE(TVector4::PerfectlyEquals(Unit.Plane(), Vector4(0, 0, 1, 0)));
  EXPECT_TRUE(Unit.IsValid());

  const TTriangle3 scaled(Vector3(0, 0, 2), Vector3(2, 0, 2), Vector3(0, 2, 2));
  // Plane() is not normalized: the edges (2, 0, 0) and (0, 2, 0) have the cross product (0, 0, 4),
  // and passing through Z = 2 makes the last part -8. Dividing by the length 4 gives the
  // normalized (0, 0, 1, -2).
  EXPECT_TRUE(TVector4::PerfectlyEquals(scaled.Plane(), Vector4(0, 0, 4, -8)));
  EXPECT_TRUE(TVector4::PerfectlyEquals(scaled.NormalizedPlane(), Vector4(0, 0, 1, -2)));
  EXPECT_TRUE(TVector4::PerfectlyEquals(TrianglePlane(scaled.Data[0], scaled.Data[1], scaled.Data[2]),
                                        scaled.Plane()));

  // Three points on one line have a zero cross product, so there is no direction to normalize, and
  // Normal returns zero instead of dividing by the length.
  const TTriangle3 degenerate(Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(2, 2, 2));
  EXPECT_FALSE(degenerate.IsValid());
  EXPECT_TRUE(degenerate.Normal().IsPerfectlyZero());

  // Weights on the two largest axes; a triangle in the YZ plane drops X.
  EXPECT_TRUE(Near(Unit.Barycentric(Vector3(0.25f, 0.5f, 0)), Vector3(0.25f, 0.25f, 0.5f)));
  // The point lies midway between the second and third vertices, so the first weight is 0. Since X
  // is 5 everywhere, using that axis would give no information.
  const TTriangle3 yz(Vector3(5, 0, 0), Vector3(5, 2, 0), Vector3(5, 0, 2));
  EXPECT_TRUE(Near(yz.Barycentric(Vector3(5, 1, 1)), Vector3(0, 0.5f, 0.5f)));

  // Valid indexes are 0 to 2.
  EXPECT_THROW(Unit.Vertex(3), ERangeError);
  TTriangle3 t = Unit;
  t.SetVertex(2, Vector3(0, 0, 1));
  EXPECT_TRUE(TVector3::PerfectlyEquals(t.Vertex(2), Vector3(0, 0, 1)));
  const TTriangle3 moved = Unit.Transform(MakeTranslationMatrix(Vector3(1, 2, 3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(moved.Data[1], Vector3(2, 2, 3)));
}

TEST(OstrelTriangles, PointWithinTolerances) {
  struct Case { TVector3 P; bool Inside; };
  // One table serves three functions, which have to agree on edges and tolerances. In the row with
  // Y = 0.50005 the sum is 1.00005 and still accepted, while 0.501 gives 1.001. NaN is rejected
  // because comparisons with it are false.
  const Case cases[] = {
      {Vector3(0.25f, 0.25f, 0), true},
      {Vector3(0.5f, 0, 0), true},            // on an edge (t = 0)
      {Vector3(0.5f, -0.00005f, 0), true},    // outside by less than the tolerance
      {Vector3(0.5f, -0.001f, 0), false},
      {Vector3(0, 1, 0), true},               // a vertex
      {Vector3(0.5f, 0.50005f, 0), true},     // s + t <= 1.0001
      {Vector3(0.5f, 0.501f, 0), false},
      {Vector3(std::nanf(""), 0.2f, 0), false},
  };
  const TTriangle2 tri2{{Vector2(0, 0), Vector2(1, 0), Vector2(0, 1)}};
  for (const auto& c : cases) {
    EXPECT_EQ(PointOnPlaneWithinTriangle(c.P, Unit, Vector3(0, 0, 1)), c.Inside) << c.P.ToRawString();
    EXPECT_EQ(PointWithinTriangle2D(c.P.XY(), tri2), c.Inside) << c.P.ToRawString();
    EXPECT_EQ(PointWithinTriangle2D(c.P.XY(), Unit), c.Inside) << c.P.ToRawString();
  }
  // A degenerate triangle contains nothing (the quotients are not finite).
  const TTriangle3 line(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0));
  EXPECT_FALSE(PointOnPlaneWithinTriangle(Vector3(0.5f, 0, 0), line, Vector3(0, 0, 1)));
}

TEST(OstrelTriangles, RayAndSegmentCollisions) {
  const TVector4 plane = Unit.Plane();
  // T counts in lengths of Dir, not in world units: from height 1, a Dir of -2 reaches the plane
  // at 0.5 and a Dir of -0.5 at 2. A segment runs from Origin to Origin + Dir, so it hits only
  // while T does not exceed 1.
  struct Case { TVector3 Origin, Dir; bool Ray, Segment; float T; };
  const Case cases[] = {
      {Vector3(0.2f, 0.2f, 1), Vector3(0, 0, -1), true, true, 1},
      {Vector3(0.2f, 0.2f, 1), Vector3(0, 0, -2), true, true, 0.5f},
      {Vector3(0.2f, 0.2f, 1), Vector3(0, 0, -0.5f), true, false, 2},  // beyond the segment's end
      {Vector3(0.2f, 0.2f, 1), Vector3(0, 0, 1), false, false, 0},     // pointing away
      {Vector3(0.8f, 0.8f, 1), Vector3(0, 0, -1), false, false, 0},    // misses the triangle
      {Vector3(0.2f, 0.2f, 1), Vector3(1, 0, 0), false, false, 0},     // parallel to the plane
  };
  for (const auto& c : cases) {
    // Values no row can produce, so that a write on a miss would be noticed.
    TVector3 p = Vector3(9, 9, 9);
    float t = -7;
    EXPECT_EQ(TryTriangleRayCollision(p, t, Unit, plane, c.Origin, c.Dir), c.Ray);
    if (c.Ray) {
      EXPECT_FLOAT_EQ(t, c.T);
      // The rows that hit have a vertical Dir, so the hit point lies straight below Origin at Z =
      // 0.
      EXPECT_TRUE(Near(p, Vector3(c.Origin.Data[0], c.Origin.Data[1], 0)));
    } else {
      EXPECT_FLOAT_EQ(t, -7);  // outputs untouched on a miss
    }
    EXPECT_EQ(TryTriangleSegmentCollision(p, t, Unit, plane, c.Origin, c.Dir), c.Segment);
  }
}

TEST(OstrelTriangles, MailboxAnswersRepeatedTagsWithoutComputing) {
  TTriangle tri;
  // Init works out the plane and area from the triangle it is given. The tag starts at -1, which
  // no query below uses, so the first query has to compute.
  tri.Init(nullptr, Unit, Triangle3(Vector3(0, 0, 1), Vector3(0, 0, 1), Vector3(0, 0, 1)), TTriangle4{},
           TFaceIndex{3, 7});
  EXPECT_EQ(tri.MailboxTag, -1);
  EXPECT_TRUE(TVector4::PerfectlyEquals(tri.World.Plane, Vector4(0, 0, 1, 0)));
  EXPECT_FLOAT_EQ(tri.World.Area, 0.5f);
  EXPECT_EQ(tri.Face.IndexEnd, 7);

  TVector3 p;
  float d = 0;
  ASSERT_TRUE(tri.TryRayCollision(p, d, Vector3(0.2f, 0.2f, 2), Vector3(0, 0, -1), 0));
  EXPECT_FLOAT_EQ(d, 2);
  EXPECT_EQ(tri.MailboxTag, 0);

  // Moving the local triangle away shows whether the second call computed.
  tri.Local.Triangle = tri.Local.Triangle.Transform(MakeTranslationMatrix(Vector3(100, 0, 0)));
  TVector3 p2;
  float d2 = 0;
  // The triangle is now 100 away, so a hit can only be the remembered answer for tag 0. Callers
  // must therefore take a new tag whenever the ray or the triangle changes.
  EXPECT_TRUE(tri.TryRayCollision(p2, d2, Vector3(0.2f, 0.2f, 2), Vector3(0, 0, -1), 0));
  EXPECT_TRUE(TVector3::PerfectlyEquals(p2, p));
  EXPECT_FLOAT_EQ(d2, 2);
  // A new tag forces a computation, which misses the moved triangle and replaces the remembered
  // hit.
  EXPECT_FALSE(tri.TryRayCollision(p2, d2, Vector3(0.2f, 0.2f, 2), Vector3(0, 0, -1), 1));
  EXPECT_FALSE(tri.TrySegmentCollision(p2, d2, Vector3(0.2f, 0.2f, 2), Vector3(0, 0, -1), 1));
  // Another new tag, with a segment above the moved triangle: height 2 over a Dir of -4 gives 0.5.
  EXPECT_TRUE(tri.TrySegmentCollision(p2, d2, Vector3(100.2f, 0.2f, 2), Vector3(0, 0, -4), 2));
  EXPECT_FLOAT_EQ(d2, 0.5f);
}

TEST(OstrelTriangles, InterpolationAtPoint) {
  TTriangle tri;
  TTriangle4 tex;
  // Each texture coordinate equals its vertex's X and Y, so the interpolated value must repeat the
  // position of the queried point.
  tex.Data[0] = Vector4(0, 0, 0, 1);
  tex.Data[1] = Vector4(1, 0, 0, 1);
  tex.Data[2] = Vector4(0, 1, 0, 1);
  tri.Init(nullptr, Unit, Triangle3(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 1, 0)), tex, UnknownFaceIndex);
  const TVector4 t = tri.TexCoordAt(Vector3(0.25f, 0.5f, 0));
  EXPECT_NEAR(t.Data[0], 0.25f, 1e-6);
  EXPECT_NEAR(t.Data[1], 0.5f, 1e-6);
  EXPECT_NEAR(tri.TexCoord2DAt(Vector3(0.25f, 0.5f, 0)).Data[1], 0.5f, 1e-6);
  EXPECT_TRUE(Near(tri.NormalAt(Vector3(0, 0, 0)), Vector3(1, 0, 0)));
  // Halfway along the edge the normals (1, 0, 0) and (0, 1, 0) blend to (0.5, 0.5, 0), which has
  // to be brought back to length 1; hence the square roots.
  EXPECT_TRUE(Near(tri.NormalAt(Vector3(0.5f, 0, 0)), Vector3(std::sqrt(0.5f), std::sqrt(0.5f), 0)));
}

TEST(OstrelTriangles, SphereCollisions) {
  const TVector4 plane = Unit.Plane();
  struct Case { TVector3 Center; float Radius; bool Hit; };
  // Touching counts as a hit. The second row misses because the vertex is about 1.414 away, just
  // over 1.4; in the last row the nearest vertex is 1 away.
  const Case cases[] = {
      {Vector3(-1, 0, 0), 1, true},          // touches vertex 0 only
      {Vector3(-1, -1, 0), 1.4f, false},
      {Vector3(0.5f, -0.5f, 0), 0.5f, true},  // touches the middle of an edge only
      {Vector3(0.2f, 0.2f, 0.5f), 0.5f, true},  // reaches the inside from above
      {Vector3(0.2f, 0.2f, 0.5f), 0.4f, false},
      {Vector3(2, 0, 0), 0.5f, false},        // beyond the edge's end on its line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TriangleSphereCollision(Unit, plane, c.Center, c.Radius), c.Hit) << c.Center.ToRawString();
    // The flat version ignores height, so it is comparable only when the center lies in the
    // triangle's plane.
    if (c.Center.Data[2] == 0) {
      EXPECT_EQ(TriangleSphereCollision2D(Unit, c.Center.XY(), c.Radius), c.Hit) << c.Center.ToRawString();
    }
  }
  // A circle wholly inside reaches no edge or vertex, so testing the outline alone would miss it.
  EXPECT_TRUE(TriangleSphereCollision2D(Unit, Vector2(0.2f, 0.2f), 0.01f));
}

TEST(OstrelTriangles, PolygonNormalFromIndexes) {
  const TVector3 verts[] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)};
  // Not of unit length, so it cannot be mistaken for a computed normal.
  const TVector3 fallback = Vector3(7, 7, 7);
  struct Case { std::vector<int32_t> Indexes; TVector3 Expected; };
  // The polygon is split into a fan around its first valid index, and the sum of the usable
  // triangles gives the direction. For 0, 1, 1, 2 the triangle 0, 1, 1 has no area and only 0, 1,
  // 2 counts. With four vertices, -1 and 99 are out of range.
  const Case cases[] = {
      {{0, 1, 2, 3}, Vector3(0, 0, 1)},
      {{0, 1, 1, 2}, Vector3(0, 0, 1)},        // the repeated vertex's fan triangle is skipped
      {{3, 2, 1, 0}, Vector3(0, 0, -1)},
      {{0, -1, 1, 99, 2}, Vector3(0, 0, 1)},    // bad indexes skipped
      {{0, 1}, fallback},                       // two valid indexes
      {{0, 1, 1, 1}, fallback},                 // only degenerate fans
      {{}, fallback},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Near(PolygonNormalFromIndexes(c.Indexes.data(), int64_t(c.Indexes.size()), verts, 4, fallback),
                     c.Expected));
  }
  // Interleaved vertices, read with a stride.
  struct TVertex { TVector3 Position; float Extra; };
  const TVertex interleaved[] = {{verts[0], 1}, {verts[1], 2}, {verts[2], 3}};
  const int32_t idx[] = {0, 1, 2};
  // The stride is in bytes and covers Extra too; Position comes first in TVertex, so the array's
  // address is also that of the first position.
  EXPECT_TRUE(Near(PolygonNormalFromIndexes(idx, 3, interleaved, 3, sizeof(TVertex), fallback), Vector3(0, 0, 1)));
}

TEST(OstrelTriangles, TexCoordDirection) {
  // Texture X grows along world X, texture Y along world Z.
  TVector2 tex[3] = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1)};
  TVector3 pos[3] = {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 0, 3)};
  TVector3 dir;
  // The result has length 1 although texture X spans 2 world units; the first argument picks
  // texture X (true) or Y (false).
  ASSERT_TRUE(TriangleTexCoordDirection(true, tex, pos, dir));
  EXPECT_TRUE(Near(dir, Vector3(1, 0, 0)));

  // The arrays are built anew for each call, so the outcome does not depend on what an earlier
  // call left in them.
  TVector2 tex2[3] = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1)};
  TVector3 pos2[3] = {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 0, 3)};
  ASSERT_TRUE(TriangleTexCoordDirection(false, tex2, pos2, dir));
  EXPECT_TRUE(Near(dir, Vector3(0, 0, 1)));

  // Mirrored texture: X decreases along world X.
  TVector2 tex3[3] = {Vector2(1, 0.2f), Vector2(0, 0.2f), Vector2(0.5f, 1)};
  // Here texture X is 1 minus world X at all three vertices, so the direction of growth is -X.
  TVector3 pos3[3] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0.5f, 1, 0)};
  ASSERT_TRUE(TriangleTexCoordDirection(true, tex3, pos3, dir));
  EXPECT_TRUE(Near(dir, Vector3(-1, 0, 0)));

  // The texture points lie almost on one line, with Y differing by only 0.00001. Dividing by such
  // a span would blow up rounding errors, so the function reports failure.
  TVector2 flat[3] = {Vector2(0, 0.5f), Vector2(1, 0.5f), Vector2(2, 0.50001f)};
  TVector3 flatPos[3] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)};
  EXPECT_FALSE(TriangleTexCoordDirection(true, flat, flatPos, dir));
}

TEST(OstrelTriangles, TangentAndBitangentLeaveTheirInputsAlone) {
  const TVector2 tex[3] = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1)};
  const TVector3 pos[3] = {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 0, 3)};
  TVector3 tangent, bitangent;
  // Both calls get the same const arrays, so the second result also shows that the first call left
  // them usable.
  ASSERT_TRUE(TriangleTangent(true, tangent, pos, tex));
  ASSERT_TRUE(TriangleTangent(false, bitangent, pos, tex));
  EXPECT_TRUE(Near(tangent, Vector3(1, 0, 0)));
  EXPECT_TRUE(Near(bitangent, Vector3(0, 0, 1)));
  EXPECT_TRUE(Near(pos[1], Vector3(2, 0, 0)));  // not reordered

  // Degenerate texture coordinates, and positions that collapse to one point.
  const TVector2 flat[3] = {Vector2(0, 0.5f), Vector2(1, 0.5f), Vector2(2, 0.5f)};
  EXPECT_FALSE(TriangleTangent(true, tangent, pos, flat));
  const TVector3 point[3] = {Vector3(1, 1, 1), Vector3(1, 1, 1), Vector3(1, 1, 1)};
  // The texture coordinates are fine here, but all positions coincide, so the direction would have
  // zero length and cannot be normalized.
  EXPECT_FALSE(TriangleTangent(true, tangent, point, tex));
}
