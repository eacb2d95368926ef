#include "scene/OstrelInternalNormals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ostrel;

namespace {

bool Near(const TVector3& a, const TVector3& b) { return TVector3::Equals(a, b, 1e-5f); }

// A unit cube of 8 coordinates and 6 counter-clockwise quads (outward normals).
const std::vector<TVector3> CubeCoord = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const std::vector<int32_t> CubeIndex = {0, 3, 2, 1, -1, 4, 5, 6, 7, -1, 0, 1, 5, 4, -1,
                                        2, 3, 7, 6, -1, 1, 2, 6, 5, -1, 0, 4, 7, 3, -1};
const TVector3 CubeFaceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};

// The outward diagonal of a cube corner.
TVector3 CornerDiagonal(const TVector3& c) {
  return TVector3(c.Data[0] * 2 - 1, c.Data[1] * 2 - 1, c.Data[2] * 2 - 1).Normalize();
}

}  // namespace

TEST(OstrelInternalNormals, FlatNormals) {
  const std::vector<TVector3> coord = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}};
  const std::vector<int32_t> index = {0, 1, 2, 3, -1, -1, 0, 4, 5, -1, 3, 2, 1};
  for (bool convex : {true, false}) {
    auto n = ComputeFlatNormals(index, coord, true, convex);
    ASSERT_EQ(n->Count(), 4);  // the quad, an empty face, collinear points, the reversed triangle
    EXPECT_TRUE(Near((*n)[0], {0, 0, 1}));
    EXPECT_TRUE((*n)[1].IsPerfectlyZero());
    EXPECT_TRUE((*n)[2].IsPerfectlyZero());
    EXPECT_TRUE(Near((*n)[3], {0, 0, -1}));
    auto cw = ComputeFlatNormals(index, coord, false, convex);
    EXPECT_TRUE(Near((*cw)[0], {0, 0, -1}));
  }
  EXPECT_EQ(ComputeFlatNormals({}, coord, true, true)->Count(), 0);
}

TEST(OstrelInternalNormals, CreaseNormalsOfACube) {
  // 0.5 keeps the faces flat; 1.6 (above pi / 2) averages the three faces at every corner.
  for (float crease : {0.0f, 0.5f, 1.6f}) {
    auto n = ComputeCreaseNormals(CubeIndex, CubeCoord, crease, true, true);
    ASSERT_EQ(n->Count(), int64_t(CubeIndex.size()));
    for (size_t i = 0; i < CubeIndex.size(); ++i) {
      if (CubeIndex[i] < 0) {
        EXPECT_TRUE((*n)[i].IsPerfectlyZero());
        continue;
      }
      const TVector3 expected = crease > 1.5f ? CornerDiagonal(CubeCoord[CubeIndex[i]]) : CubeFaceNormals[i / 5];
      EXPECT_TRUE(Near((*n)[i], expected)) << crease << " at " << i << ": " << (*n)[i].ToString();
    }
  }
  auto cw = ComputeCreaseNormals(CubeIndex, CubeCoord, 0.5f, false, false);
  EXPECT_TRUE(Near((*cw)[0], {0, 0, 1}));
}

TEST(OstrelInternalNormals, CreaseAngleChoosesFlatCreaseOrSmooth) {
  // A roof of two quads meeting at the ridge 1-4 with 0.4 radians between their normals, and
  // a wall at about 1.37 radians from the first quad sharing vertex 0.
  const float h = std::tan(0.2f);
  const std::vector<TVector3> coord = {{0, 0, 0}, {1, 0, h}, {2, 0, 0}, {0, 1, 0}, {1, 1, h}, {2, 1, 0}, {0, 0, -1}, {0, 1, -1}};
  const std::vector<int32_t> index = {0, 1, 4, 3, -1, 1, 2, 5, 4, -1, 0, 3, 7, 6};
  const TVector3 left = TVector3(-h, 0, 1).Normalize(), right = TVector3(h, 0, 1).Normalize();
  const TVector3 wall(-1, 0, 0);
  struct TCase {
    float Crease;
    TVector3 LeftAtRidge, LeftAtOuter;
  };
  const TCase cases[] = {
      {0.0f, left, left},
      {0.5f, (left + right).Normalize(), left},
      {3.2f, (left + right).Normalize(), (left + wall).Normalize()},
  };
  for (const TCase& c : cases) {
    auto n = ComputeCreaseNormals(index, coord, c.Crease, true, false);
    EXPECT_TRUE(Near((*n)[1], c.LeftAtRidge)) << c.Crease << ": " << (*n)[1].ToString();
    EXPECT_TRUE(Near((*n)[0], c.LeftAtOuter)) << c.Crease << ": " << (*n)[0].ToString();
  }
}

TEST(OstrelInternalNormals, SmoothNormals) {
  auto n = ComputeSmoothNormals(CubeIndex, CubeCoord, true, true);
  ASSERT_EQ(n->Count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Near((*n)[i], CornerDiagonal(CubeCoord[i]))) << i;

  // Through a polygon enumerator: a triangle list without a coordinate index (TriangleSet),
  // with an unused coordinate and a face of collinear corners.
  const std::vector<TVector3> coord = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  const auto triangles = TCoordPolygonsEnumerator::Make([](const TIndexedPolygonHandler& handler) {
    const int32_t t0[] = {0, 1, 2}, t1[] = {4, 5, 6};
    handler(t0, 3);
    handler(t1, 3);
  });
  auto s = ComputeSmoothNormals(coord, {}, triangles, false, true);
  ASSERT_EQ(s->Count(), 7);
  EXPECT_TRUE(Near((*s)[0], {0, 0, -1}));
  EXPECT_TRUE((*s)[3].IsZero());
  EXPECT_TRUE((*s)[5].IsZero());

  // Positions mapped through a coordinate index, one of them outside it.
  const std::vector<int32_t> index = {2, 1, 0};
  const auto polygon = TCoordPolygonsEnumerator::Make([](const TIndexedPolygonHandler& handler) {
    const int32_t p[] = {0, 1, 2, 9};
    handler(p, 4);
  });
  auto m = ComputeSmoothNormals(coord, index, polygon, true, false);
  EXPECT_TRUE(Near((*m)[1], {0, 0, -1}));
}

TEST(OstrelInternalNormals, BadIndexesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<TVector3> coord = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}};
  const std::vector<int32_t> index = {0, 1, 2, 1000, -1, 0, 3, 2, -1, 2, 1, 0};
  for (bool convex : {true, false}) {
    auto crease = ComputeCreaseNormals(index, coord, 0.5f, true, convex);
    ASSERT_EQ(crease->Count(), int64_t(index.size()));
    EXPECT_TRUE((*crease)[3].IsPerfectlyZero());  // index past the coordinates
    auto flat = ComputeFlatNormals(index, coord, true, convex);
    EXPECT_EQ(flat->Count(), 3);
    auto smooth = ComputeSmoothNormals(index, coord, true, convex);
    EXPECT_EQ(smooth->Count(), 4);
  }
}
