/*
 * Checks how the shadow caster triangles of a shape and the manifold and border edges between them
 * are built, kept and dropped. A stub shape hands over fixed triangles and counts how often it is
 * asked, so a test can tell a kept list from a rebuilt one. Small meshes are compared with edge
 * counts and orders worked out by hand; larger and tangled ones with a plain linear search that
 * sets the expected result down to the order of the lists. The order matters throughout, because
 * edges refer to triangles by their position in the input.
 */
#include "scene/OstrelShapeInternalShadowVolumes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "../ui/OstrelUITestSupport.h"
#include "../x3d/X3DLoadTestSupport.h"
#include "OstrelGeometryTestSupport.h"

namespace ostrel {
namespace {

using testing_geometry::TSequence;
using testing_ui::TLogCapture;

// A shape whose triangles are given, under an optional Shape node.
class TTrianglesShape : public TShapeGeometry {
public:
  // The node is not owned: it has to outlive the shape. It reaches the code under test only
  // through the traverse state, which is how the shadowCaster field of its appearance can have an
  // effect.
  explicit TTrianglesShape(std::vector<TTriangle3> triangles, TAbstractShapeNode* node = nullptr)
      : Triangles(std::move(triangles)) {
    FState.CurrentShape = node;
  }
  TAbstractGeometryNode* Geometry(bool) override { return nullptr; }
  TX3DGraphTraverseState* State(bool) override { return &FState; }
  TAbstractGeometryNode* OriginalGeometry() override { return nullptr; }
  TVector3List* NormalsSmooth(bool, bool) override { return nullptr; }
  TVector3List* NormalsFlat(bool, bool) override { return nullptr; }
  TVector3List* NormalsCreaseAngle(bool, bool, float) override { return nullptr; }
  TBox3D LocalBoundingBox() override { return TBox3D::Empty(); }
  std::string DescriptiveName() override { return "test"; }
  int32_t TrianglesCount(bool) override { return static_cast<int32_t>(Triangles.size()); }
  // Triangles go out in list order, which is what makes the triangle indices expected in the edge
  // tests predictable. Normals, texture coordinates and face are passed as default values, since
  // only positions matter here.
  void LocalTriangulate(bool overTriangulate, const TShapeTriangleEvent& callback) override {
    EXPECT_FALSE(overTriangulate);
    ++Triangulations;
    for (const TTriangle3& t : Triangles) callback(this, t, TTriangle3(), TTriangle4(), TFaceIndex());
  }
  // Shadow volumes have to be built in the shape's local coordinates, so a request for world
  // triangles fails the test.
  void Triangulate(bool, const TShapeTriangleEvent&) override { ADD_FAILURE() << "world triangles asked"; }
  std::vector<TTriangle3> Triangles;
  int Triangulations = 0;

private:
  TX3DGraphTraverseState FState;
};

// The 12 triangles of the cube [0, 1]^3, every face counter-clockwise seen from outside.
std::vector<TTriangle3> Cube() {
  const TVector3 p[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Neighbouring faces walk their common edge in opposite directions, which is what lets it pair
  // up: the first face runs 1 to 0, the third 0 to 1.
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  std::vector<TTriangle3> result;
  // Each face is split along the diagonal from its first to its third corner. The 12 triangles
  // have 36 sides, which pair into 18 edges: 12 of the cube and 6 diagonals.
  for (const auto& f : faces) {
    result.emplace_back(p[f[0]], p[f[1]], p[f[2]]);
    result.emplace_back(p[f[0]], p[f[2]], p[f[3]]);
  }
  return result;
}

const TVector3 A(0, 0, 0), B(1, 0, 0), C(1, 1, 0), D(0, 1, 0);

// A grid of n x n unit quads, two counter-clockwise triangles each.
std::vector<TTriangle3> Grid(int n) {
  std::vector<TTriangle3> result;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Corners shared by neighbouring quads come from the same integers, so they are exactly
      // equal as floats and their edges match without a tolerance.
      const TVector3 a(float(x), float(y), 0), b(float(x + 1), float(y), 0), c(float(x + 1), float(y + 1), 0),
          d(float(x), float(y + 1), 0);
      result.emplace_back(a, b, c);
      result.emplace_back(a, c, d);
    }
  return result;
}

// The counts are tied together: a manifold edge uses up two triangle sides and a border edge one,
// so 3 * Casters = 2 * Manifold + Border. For the quad, 6 = 2 * 1 + 4.
struct TCase {
  const char* Name;
  std::vector<TTriangle3> Triangles;
  int64_t Casters, Manifold, Border;
};

// An edge pairs only with one running the other way. With the same winding both triangles run C to
// A, so nothing pairs and all 6 sides are border. With three on one edge, the second triangle
// closes AB and removes it from the open edges, so the third finds no partner and its 3 sides join
// the 4 left over.
TEST(ShapeShadowVolumes, CountsOfEdgesAndCasterTriangles) {
  const std::vector<TCase> cases = {
      {"closed cube", Cube(), 12, 18, 0},
      {"quad", {{A, B, C}, {A, C, D}}, 2, 1, 4},
      {"same winding", {{A, B, C}, {C, A, D}}, 2, 0, 6},
      {"degenerate dropped", {{A, B, C}, {A, C, D}, {A, B, B}, {A, B, TVector3(2, 0, 0)}}, 2, 1, 4},
      {"NaN triangle dropped", {{A, B, TVector3(std::nanf(""), 0, 0)}}, 0, 0, 0},
      {"three on one edge", {{A, B, C}, {B, A, D}, {B, A, TVector3(0, 0, 1)}}, 3, 1, 7},
      {"empty", {}, 0, 0, 0},
      // Diagonals, then the inner horizontal and vertical edges; the outline is the border.
      {"grid of 100 x 100 quads", Grid(100), 20000, 10000 + 2 * 100 * 99, 400},
  };
  for (const TCase& c : cases) {
    TTrianglesShape shape(c.Triangles);
    TShapeShadowVolumes volumes(&shape);
    EXPECT_EQ(volumes.CasterTriangles().Count(), c.Casters) << c.Name;
    EXPECT_EQ(volumes.ManifoldEdges().Count(), c.Manifold) << c.Name;
    EXPECT_EQ(volumes.BorderEdges().Count(), c.Border) << c.Name;
    // Reading all three lists costs one triangulation.
    EXPECT_EQ(shape.Triangulations, 1) << c.Name;
  }
}

TEST(ShapeShadowVolumes, QuadEdgesInTheirOrder) {
  TTrianglesShape shape({{A, B, C}, {A, C, D}});
  TShapeShadowVolumes volumes(&shape);
  // The diagonal: opened by triangle 0 as its edge 2 (C -> A), closed by triangle 1.
  const TManifoldEdge& m = volumes.ManifoldEdges()[0];
  EXPECT_EQ(m.VertexIndex, 2);
  EXPECT_EQ(m.Triangles[0], 0);
  EXPECT_EQ(m.Triangles[1], 1);
  EXPECT_TRUE(TVector3::PerfectlyEquals(m.V0, C));
  EXPECT_TRUE(TVector3::PerfectlyEquals(m.V1, A));
  // Pairs of vertex index and triangle index. Triangle 0 leaves AB and BC open; its CA was last in
  // the list, so closing it moves nothing, and CD and DA of triangle 1 follow.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 0}, {1, 0}, {1, 1}, {2, 1}};
  ASSERT_EQ(volumes.BorderEdges().Count(), 4);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(volumes.BorderEdges()[int64_t(i)].VertexIndex, expected[i].first) << i;
    EXPECT_EQ(volumes.BorderEdges()[int64_t(i)].TriangleIndex, expected[i].second) << i;
  }

  // A closed edge in the middle of the open list is replaced by the last open edge.
  // Triangle 0 opens AB, BC, CA; triangle 1 (B, A, D) closes AB at position 0, so CA moves
  // there, then opens AD and DB.
  TTrianglesShape moved({{A, B, C}, {B, A, D}});
  TShapeShadowVolumes movedVolumes(&moved);
  const std::vector<std::pair<int32_t, int32_t>> movedExpected = {{2, 0}, {1, 0}, {1, 1}, {2, 1}};
  ASSERT_EQ(movedVolumes.BorderEdges().Count(), 4);
  for (size_t i = 0; i < movedExpected.size(); ++i) {
    EXPECT_EQ(movedVolumes.BorderEdges()[int64_t(i)].VertexIndex, movedExpected[i].first) << i;
    EXPECT_EQ(movedVolumes.BorderEdges()[int64_t(i)].TriangleIndex, movedExpected[i].second) << i;
  }
}

// The search as a plain scan of the open edges from the first.
void LinearEdges(const std::vector<TTriangle3>& triangles, std::vector<TManifoldEdge>& manifold,
                 std::vector<TBorderEdge>& border) {
  std::vector<TManifoldEdge> open;
  for (size_t t = 0; t < triangles.size(); ++t)
    for (int32_t vi = 0; vi < 3; ++vi) {
      const TVector3& s = triangles[t].Data[vi];
      const TVector3& e = triangles[t].Data[(vi + 1) % 3];
      // Looks for an open edge running from e to s. Comparing with == makes -0 match 0 and NaN
      // match nothing, so an edge with a NaN corner stays on the border. When several open edges
      // fit, the first one wins.
      size_t i = 0;
      for (; i < open.size(); ++i)
        if (open[i].V0.Data[0] == e.Data[0] && open[i].V0.Data[1] == e.Data[1] && open[i].V0.Data[2] == e.Data[2] &&
            open[i].V1.Data[0] == s.Data[0] && open[i].V1.Data[1] == s.Data[1] && open[i].V1.Data[2] == s.Data[2])
          break;
      if (i < open.size()) {
        open[i].Triangles[1] = int32_t(t);
        // Copied out before the slot is overwritten. The last open edge then fills the gap, and
        // this reordering shows in the final border list.
        manifold.push_back(open[i]);
        open[i] = open.back();
        open.pop_back();
      } else {
        // The second triangle is a placeholder 0 until the edge is closed. The corners are those
        // of the opening triangle.
        open.push_back(TManifoldEdge{vi, {int32_t(t), 0}, s, e});
      }
    }
  for (const TManifoldEdge& e : open) border.push_back(TBorderEdge{e.VertexIndex, e.Triangles[0]});
}

// Stricter than the == of the search: 0 and -0 differ here, so a result that stored the closing
// triangle's corners instead of the opener's would be noticed.
bool SameBits(const TVector3& a, const TVector3& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

void ExpectSameAsPlainSearch(const std::vector<TTriangle3>& triangles, const std::string& label) {
  std::vector<TManifoldEdge> expectedManifold;
  std::vector<TBorderEdge> expectedBorder;
  LinearEdges(triangles, expectedManifold, expectedBorder);
  TManifoldEdgeList manifold;
  TBorderEdgeList border;
  CalculateShadowVolumeEdges(triangles, manifold, border);
  ASSERT_EQ(manifold.Count(), int64_t(expectedManifold.size())) << label;
  ASSERT_EQ(border.Count(), int64_t(expectedBorder.size())) << label;
  // Keeps the comparison from passing on a mesh where hardly anything pairs.
  EXPECT_GT(manifold.Count(), 100) << label;
  for (size_t i = 0; i < expectedManifold.size(); ++i) {
    const TManifoldEdge& got = manifold[int64_t(i)];
    const TManifoldEdge& want = expectedManifold[i];
    ASSERT_TRUE(got.VertexIndex == want.VertexIndex && got.Triangles == want.Triangles && SameBits(got.V0, want.V0) &&
                SameBits(got.V1, want.V1))
        << label << " manifold " << i;
  }
  for (size_t i = 0; i < expectedBorder.size(); ++i)
    ASSERT_TRUE(border[int64_t(i)].VertexIndex == expectedBorder[i].VertexIndex &&
                border[int64_t(i)].TriangleIndex == expectedBorder[i].TriangleIndex)
        << label << " border " << i;
}

TEST(ShapeShadowVolumes, EdgesEqualThePlainSearchOnTangledMeshes) {
  // Triangles over a small grid of points with random windings, so that edges are shared by
  // one, two or more triangles of either direction; some points appear as -0 or NaN.
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    TSequence random(seed);
    std::vector<TVector3> points;
    for (int i = 0; i < 12; ++i) points.emplace_back(float(i % 4), float(i / 4), 0);
    points.emplace_back(-0.0f, 0.0f, 0.0f);  // equal to points[0] as numbers
    points.emplace_back(std::nanf(""), 1, 0);
    std::vector<TTriangle3> triangles;
    for (int i = 0; i < 1000; ++i) {
      // The modulo keeps the index in range should the scaled number reach the size. The same
      // point may be picked twice, so triangles with zero-length edges take part too.
      const auto pick = [&] { return points[size_t(random.Next() * float(points.size())) % points.size()]; };
      triangles.emplace_back(pick(), pick(), pick());
    }
    ExpectSameAsPlainSearch(triangles, "seed " + std::to_string(seed));
  }
  // Enough open edges for the search to tidy its table on the way (a grid in order) and to
  // grow it (the same triangles shuffled).
  ExpectSameAsPlainSearch(Grid(60), "grid");
  std::vector<TTriangle3> shuffled = Grid(40);
  TSequence random(7);
  // Swaps each position with a random one at or below it. Neighbouring triangles end up far apart,
  // so many more edges are open at once than in the ordered grid.
  for (size_t i = shuffled.size() - 1; i > 0; --i)
    std::swap(shuffled[i], shuffled[size_t(random.Next() * float(i + 1)) % (i + 1)]);
  ExpectSameAsPlainSearch(shuffled, "shuffled grid");
}

TEST(ShapeShadowVolumes, ShadowCasterFalseGivesNothingAndDropsRebuild) {
  x3d_tests::EnsureNodeClasses();
  NodeOwner<TShapeNode> node = TX3DNode::Create<TShapeNode>();
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>();
  node->FdAppearance->SetValue(appearance.get());
  TTrianglesShape shape(Cube(), node.get());
  TShapeShadowVolumes volumes(&shape);
  EXPECT_EQ(volumes.CasterTriangles().Count(), 12);

  // Kept until dropped; each drop rebuilds only its own part.
  appearance->FdShadowCaster->SetValue(false);
  // Changing the field does not touch lists already built; the caller has to drop them.
  EXPECT_EQ(volumes.CasterTriangles().Count(), 12);
  EXPECT_EQ(volumes.ManifoldEdges().Count(), 18);
  volumes.DropCasterTriangles();
  // The edges survive the loss of the triangles they came from, until they are dropped themselves.
  EXPECT_EQ(volumes.ManifoldEdges().Count(), 18);
  EXPECT_EQ(volumes.CasterTriangles().Count(), 0);
  // Still 1: with shadowCaster off, the rebuild gives an empty list without triangulating the
  // shape.
  EXPECT_EQ(shape.Triangulations, 1);
  volumes.DropEdges();
  EXPECT_EQ(volumes.ManifoldEdges().Count(), 0);
  EXPECT_EQ(volumes.BorderEdges().Count(), 0);

  appearance->FdShadowCaster->SetValue(true);
  volumes.FreeData();
  volumes.PrepareData();
  // Checked before any list is read, so it is PrepareData itself that triangulates, once for both
  // triangles and edges.
  EXPECT_EQ(shape.Triangulations, 2);
  EXPECT_EQ(volumes.ManifoldEdges().Count(), 18);
}

TEST(ShapeShadowVolumes, DiagnosticsLogTheSizes) {
  TTrianglesShape shape({{A, B, C}, {A, C, D}});
  TShapeShadowVolumes volumes(&shape);
  TLogCapture log;
  ShadowVolumeDiagnostics = true;
  volumes.PrepareData();
  // The switch is global, so it is turned off again before other tests run.
  ShadowVolumeDiagnostics = false;
  EXPECT_EQ(log.Count("Shadows casters triangles: 2"), 1);
  EXPECT_EQ(log.Count("Edges: 1 manifold, 4 border"), 1);
  EXPECT_EQ(log.Count("Shadow volumes"), 2);
  volumes.FreeData();
  volumes.PrepareData();
  // The rebuild with the switch off adds no line, so the count stays at the one from the first
  // build.
  EXPECT_EQ(log.Count("Edges:"), 1);
}

}  // namespace
}  // namespace ostrel
