/*
 * Checks the flat, crease and smooth normals computed for indexed faces, first against vectors
 * worked out by hand and then against stored hashes. Flat results hold one normal per face, crease
 * results one per index entry and smooth results one per coordinate. The larger grid mesh comes
 * from a seeded sequence and offers the same faces both as an index and through an enumerator, so
 * the two ways of asking for smooth normals can be held to the same bits.
 */
#include "scene/OstrelInternalNormals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "OstrelGeometryTestSupport.h"

using namespace ostrel;
using namespace ostrel::testing_geometry;

namespace {

bool Near(const TVector3& a, const TVector3& b) { return TVector3::Equals(a, b, 1e-5f); }

// A unit cube of 8 coordinates and 6 counter-clockwise quads (outward normals).
const std::vector<TVector3> CubeCoord = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Five entries per face, four corners and a -1, which lets a test find the face of entry i as i /
// 5.
const std::vector<int32_t> CubeIndex = {0, 3, 2, 1, -1, 4, 5, 6, 7, -1, 0, 1, 5, 4, -1,
                                        2, 3, 7, 6, -1, 1, 2, 6, 5, -1, 0, 4, 7, 3, -1};
// Same order as the faces in CubeIndex: the first face 0, 3, 2, 1 runs clockwise seen from above,
// so its normal is (0, 0, -1).
const TVector3 CubeFaceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};

// The outward diagonal of a cube corner.
TVector3 CornerDiagonal(const TVector3& c) {
  // Maps 0 to -1 and 1 to 1, which is the sum of the three face normals meeting there: corner (1,
  // 0, 1) gives (1, -1, 1) before normalizing.
  return TVector3(c.Data[0] * 2 - 1, c.Data[1] * 2 - 1, c.Data[2] * 2 - 1).Normalize();
}

}  // namespace

TEST(OstrelInternalNormals, FlatNormals) {
  const std::vector<TVector3> coord = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}};
  // The second -1 in a row closes a face without corners, and the last run is closed by the end of
  // the array, so three separators make four faces.
  const std::vector<int32_t> index = {0, 1, 2, 3, -1, -1, 0, 4, 5, -1, 3, 2, 1};
  for (bool convex : {true, false}) {
    auto n = ComputeFlatNormals(index, coord, true, convex);
    ASSERT_EQ(n->Count(), 4);  // the quad, an empty face, collinear points, the reversed triangle
    EXPECT_TRUE(Near((*n)[0], {0, 0, 1}));
    // A face without an area has no direction, and is expected to give exactly zero rather than a
    // NaN from dividing by a zero length.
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
      // Entry 12 is coordinate 5 in face 12 / 5 = 2: flat it expects (0, -1, 0), smoothed the
      // diagonal (1, -1, 1) of that corner.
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
  // h is the tangent of 0.2, so each roof quad leans 0.2 from the horizontal, and the wall's
  // normal is pi / 2 - 0.2, about 1.37, from the left quad's.
  const std::vector<TVector3> coord = {{0, 0, 0}, {1, 0, h}, {2, 0, 0}, {0, 1, 0}, {1, 1, h}, {2, 1, 0}, {0, 0, -1}, {0, 1, -1}};
  const std::vector<int32_t> index = {0, 1, 4, 3, -1, 1, 2, 5, 4, -1, 0, 3, 7, 6};
  const TVector3 left = TVector3(-h, 0, 1).Normalize(), right = TVector3(h, 0, 1).Normalize();
  const TVector3 wall(-1, 0, 0);
  struct TCase {
    float Crease;
    TVector3 LeftAtRidge, LeftAtOuter;
  };
  // 0.5 lies between 0.4 and 1.37, so the ridge is averaged while vertex 0 stays flat; 3.2 is over
  // pi, so every angle passes. The expected sums add unit normals with equal weight, although the
  // left quad's area is about 1.02 and the wall's is 1.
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
    // With an empty index these numbers are taken directly as coordinates, so coordinate 3 is in
    // no triangle and 4, 5, 6 lie on one line.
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
    // Positions 0, 1, 2 become coordinates 2, 1, 0, which reverses the triangle and explains the
    // -Z below; position 9 is past the three entries and must not disturb that.
    const int32_t p[] = {0, 1, 2, 9};
    handler(p, 4);
  });
  auto m = ComputeSmoothNormals(coord, index, polygon, true, false);
  EXPECT_TRUE(Near((*m)[1], {0, 0, -1}));
}

TEST(OstrelInternalNormals, BadIndexesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<TVector3> coord = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}};
  // Three faces: one with index 1000, one using the NaN coordinate, one without a closing -1.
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

namespace {

// FNV-1a over the bits of the normals.
uint64_t HashOf(const TVector3List& normals) {
  THash h;
  for (int64_t i = 0; i < normals.Count(); ++i)
    for (float c : normals[i].Data) h.Add(c);
  return h.Value;
}

// A bumpy N x N grid cut into triangles, quads, concave pentagons (a corner pushed in), faces
// using a coordinate twice, collinear faces and an index past the coordinates.
struct TBumpyMesh {
  std::vector<TVector3> Coord;
  std::vector<int32_t> Index;
  explicit TBumpyMesh(int n) {
    // The points depend on the number of draws, one for a height of 0 and two otherwise, so an
    // added or dropped draw shifts every later point and with it the stored hashes.
    TSequence r(7);
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x)
        Coord.emplace_back(float(x), float(y), r.Next() < 0.3f ? 0 : 0.8f * r.Next() + 0.01f * float((x * x + y * y) % 97));
    const int32_t centre = int32_t(Coord.size());
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) Coord.emplace_back(float(x) + 0.5f, float(y) + 0.35f, 0.3f * r.Next());
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // The corners of cell (x, y): with n = 40, cell (2, 1) has a = 43, b = 44, c = 84, d = 85
        // and m = 1681 + 42 = 1723.
        const int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        const int32_t m = centre + y * n + x;
        switch ((x * 7 + y * 3) % 9) {
          case 0: Index.insert(Index.end(), {a, b, d, c, -1}); break;
          case 1: Index.insert(Index.end(), {a, b, m, d, c, -1}); break;  // concave at m
          case 2: Index.insert(Index.end(), {a, b, d, a, c, -1}); break;  // a twice
          case 3: Index.insert(Index.end(), {a, b, c, -1, b, d, c, -1}); break;
          default: Index.insert(Index.end(), {a, b, d, -1, a, d, c, -1}); break;
        }
      }
    // The last run has two corners and no closing -1.
    Index.insert(Index.end(), {0, 1, 2, -1, 5, int32_t(Coord.size()) + 3, 6, -1, 1, 2});
  }
  // The face runs of Index as polygons of positions into it.
  TCoordPolygonsEnumerator Polygons() const {
    // The enumerator keeps a pointer to this mesh, which must outlive it.
    return TCoordPolygonsEnumerator::Make([this](const TIndexedPolygonHandler& handler) {
      std::vector<int32_t> positions;
      // Goes one past the end so that the last run is also handed over; runs without corners are
      // skipped.
      for (size_t i = 0; i <= Index.size(); ++i)
        if (i == Index.size() || Index[i] < 0) {
          if (!positions.empty()) handler(positions.data(), int32_t(positions.size()));
          positions.clear();
        } else {
          positions.push_back(int32_t(i));
        }
    });
  }
};

}  // namespace

// The bits of the normals of fixed meshes: any change of the sums' order shows here.
TEST(OstrelInternalNormals, FixedMeshesKeepTheirNormalsBitForBit) {
  const TBumpyMesh mesh(40);
  uint64_t crease[2][2][6], smooth[2][2], smoothByPolygons[2][2], flat[2][2];
  const float angles[6] = {0, 0.3f, 0.5f, 1.0f, 1.6f, 3.2f};
  for (int convex = 0; convex < 2; ++convex)
    for (int ccw = 0; ccw < 2; ++ccw) {
      for (int a = 0; a < 6; ++a)
        crease[convex][ccw][a] = HashOf(*ComputeCreaseNormals(mesh.Index, mesh.Coord, angles[a], ccw, convex));
      smooth[convex][ccw] = HashOf(*ComputeSmoothNormals(mesh.Index, mesh.Coord, ccw, convex));
      smoothByPolygons[convex][ccw] =
          HashOf(*ComputeSmoothNormals(mesh.Coord, mesh.Index, mesh.Polygons(), ccw, convex));
      flat[convex][ccw] = HashOf(*ComputeFlatNormals(mesh.Index, mesh.Coord, ccw, convex));
    }
  // Nested as convex, ccw, angle, in the order of the loops above.
  const uint64_t expectedCrease[2][2][6] = {{{10376538924596012361u, 17994378044583547550u, 7069304795690118684u, 13465358688811505259u, 3921794638180246369u, 12631904311288704940u}, {9216219697292981193u, 1406491402856151582u, 11391948359333985436u, 5917865365029045483u, 7605699977101851105u, 9792663482935910956u}}, {{913091789635176179u, 2399751684032048780u, 4909392336283256289u, 3234936998898089141u, 11500445226240601030u, 272581207655819306u}, {15145541282571095411u, 1544502550977124876u, 6444065483694658401u, 4464259352168920117u, 12275281950899296582u, 17508197572257740458u}}};
  const uint64_t expectedSmooth[2][2] = {{1220896907633709242u, 9264202493635872314u}, {2918918278973046288u, 8561785435905282704u}};
  const uint64_t expectedFlat[2][2] = {{6508968481186038101u, 14151633569551438933u}, {2436861175340764463u, 16487049070384116527u}};
  for (int convex = 0; convex < 2; ++convex)
    for (int ccw = 0; ccw < 2; ++ccw) {
      const std::string at = " convex " + std::to_string(convex) + " ccw " + std::to_string(ccw);
      for (int a = 0; a < 6; ++a)
        EXPECT_EQ(crease[convex][ccw][a], expectedCrease[convex][ccw][a]) << "crease " << angles[a] << at;
      EXPECT_EQ(smooth[convex][ccw], expectedSmooth[convex][ccw]) << "smooth" << at;
      // Compared with the same table as the face set's own walk, so both ways must add in the same
      // order.
      EXPECT_EQ(smoothByPolygons[convex][ccw], expectedSmooth[convex][ccw]) << "smooth by polygons" << at;
      EXPECT_EQ(flat[convex][ccw], expectedFlat[convex][ccw]) << "flat" << at;
    }
}

// Triangles of extreme sizes (overflowing, denormal, infinite, NaN, degenerate) give the same
// smooth-normal bits from the face set's own walk as from the generic polygon walk.
TEST(OstrelInternalNormals, ExtremeTrianglesGiveTheSameBitsEitherWay) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // A cross product of edges grows with the square of the scale: 1e20 gives about 1e40, over the
  // float limit of 3.4e38, 1e-20 gives a denormal near 1e-40, and 1e-23 drops to zero.
  const float scales[] = {1, 1e20f, 3e19f, 1e-20f, 1e-23f, 1e-30f, 0, inf, nan, -2e-19f, 7};
  TBumpyMesh mesh(1);
  mesh.Coord.clear();
  mesh.Index.clear();
  TSequence r(3);
  for (int t = 0; t < 75; ++t) {
    const float s = scales[t % 11];
    for (int k = 0; k < 3; ++k) {
      mesh.Index.push_back(int32_t(mesh.Coord.size()));
      // Every fifth triangle lies in z = 0; as 5 and 11 share no factor, the 75 triangles pair
      // each scale with both kinds.
      mesh.Coord.emplace_back(s * r.Next(), s * r.Next(), t % 5 == 0 ? 0 : s * r.Next());
    }
    mesh.Index.push_back(-1);
  }
  for (bool ccw : {true, false}) {
    const auto own = ComputeSmoothNormals(mesh.Index, mesh.Coord, ccw, true);
    const auto generic = ComputeSmoothNormals(mesh.Coord, mesh.Index, mesh.Polygons(), ccw, true);
    ASSERT_EQ(own->Count(), generic->Count());
    // Bytes are compared because a NaN does not equal itself.
    for (int64_t i = 0; i < own->Count(); ++i)
      EXPECT_EQ(std::memcmp(&(*own)[i], &(*generic)[i], sizeof(TVector3)), 0)
          << i << ": " << (*own)[i].ToString() << " " << (*generic)[i].ToString();
  }
}
