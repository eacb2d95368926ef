// The proxies of the primitives, ElevationGrid, Extrusion and the VRML 1.0 primitives: their
// faces, points, normals and texture coordinates, the fields they take over, the limits on what
// content may ask for, and the sourcebook's elevation grids and extrusions.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Fixture for the proxy tests: FState is the state a node is asked to build its proxy for, and
// FProxyState is where a VRML 1.0 proxy leaves the state that belongs with it. A test builds a
// node, calls ProxyOf and then reads the returned face set or line set through the helpers below.
// Several tests change process-wide limits and triangulation defaults, which TearDown puts back.
class X3DNodesProxies : public xt::TNodeClassesTest {
protected:
  void SetUp() override {
    TNodeClassesTest::SetUp();
    FState = std::make_unique<TX3DGraphTraverseState>();
  }
  // GoogleTest runs this after a failed ASSERT as well, so lowered content limits or changed
  // slice, stack and division defaults do not leak into the next test.
  void TearDown() override {
    FState.reset();
    ResetTriangulationDefaults();
    ResetContentLimits();
    TNodeClassesTest::TearDown();
  }

  // The proxy of `node` for the fixture's state (which a VRML 1.0 proxy replaces in
  // FProxyState).
  NodeOwner<TAbstractGeometryNode> ProxyOf(TAbstractGeometryNode& node, bool overTriangulate = false) {
    // Cleared first, so that after the call a non-null FProxyState can only come from this proxy.
    // The price is that references into the previous proxy's state end with the next ProxyOf; read
    // what you need from it before asking for another proxy.
    FProxyState.reset();
    return node.Proxy(*FState, overTriangulate, FProxyState);
  }
  // Made afresh for each test, so a shape or material binding put into it by one test is not seen
  // by another.
  std::unique_ptr<TX3DGraphTraverseState> FState;
  // Null unless the last proxy brought its own state; TriangleCountsAreThoseOfTheProxies uses this
  // to choose which state to count with.
  std::unique_ptr<TX3DGraphTraverseState> FProxyState;
};

// The face set `proxy` is (the test fails when it is another node).
TIndexedFaceSetNode* FaceSet(const NodeOwner<TAbstractGeometryNode>& proxy) {
  // The check is not fatal: a wrong type is recorded with the node's name, and null still goes
  // back to the caller.
  auto* result = dynamic_cast<TIndexedFaceSetNode*>(proxy.get());
  EXPECT_NE(result, nullptr) << (proxy ? proxy->NiceName() : "no proxy");
  return result;
}

// A face set without a coordinate node gives a shared empty list, so tests of invalid input can
// simply expect a count of 0. The list otherwise belongs to the face set's coordinate node, so the
// reference is good only while the proxy is alive.
const TVector3List& Points(const TIndexedFaceSetNode& ifs) {
  static const TVector3List none;
  const TMFVec3f* points = x3dnodes::CoordinatePoints(ifs.FdCoord);
  return points ? points->Items() : none;
}
// Needs a TNormalNode in the normal field. The cast to a reference throws std::bad_cast for
// another node type, so a wrong node fails the test and is not mistaken for an empty list.
const TVector3List& Normals(const TIndexedFaceSetNode& ifs) {
  return dynamic_cast<TNormalNode&>(*ifs.FdNormal->Value()).FdVector->Items();
}
// Needs generated or given TTextureCoordinateNode points. Where a generator node is shared, the
// tests compare the field's node pointer instead, because a generator has no point list to return
// here.
const TVector2List& TexCoords(const TIndexedFaceSetNode& ifs) {
  return dynamic_cast<TTextureCoordinateNode&>(*ifs.FdTexCoord->Value()).FdPoint->Items();
}

// The sizes of the faces of an index list (the runs between -1 separators).
std::vector<int> FaceSizes(const TLongIntList& index) {
  // For example, the list 0 1 2 -1 3 4 5 6 gives the sizes 3 and 4. Two separators in a row would
  // give a face of size 0, which shows up in comparisons of the whole vector.
  std::vector<int> sizes;
  int run = 0;
  for (int64_t i = 0; i < index.Count(); ++i) {
    if (index[i] < 0) {
      sizes.push_back(run);
      run = 0;
    } else {
      ++run;
    }
  }
  // The separator after the last face is optional, so a run still open at the end of the list is
  // counted too.
  if (run > 0) sizes.push_back(run);
  return sizes;
}

// The triangles of the faces (a face of n points counts n - 2).
int64_t Triangles(const TLongIntList& index) {
  // Sizes 3 and 4 give 1 + 2 = 3 triangles. The floor at 0 keeps a run of one or two points from
  // being subtracted from the total.
  int64_t n = 0;
  for (int size : FaceSizes(index)) n += std::max(0, size - 2);
  return n;
}

// Every index is -1 or a valid position among `count` items.
void ExpectIndexesBelow(const TLongIntList& index, int64_t count) {
  // An ASSERT inside a helper leaves only the helper: the first bad index is reported once, and
  // the calling test goes on.
  for (int64_t i = 0; i < index.Count(); ++i) {
    ASSERT_GE(index[i], -1) << "at " << i;
    ASSERT_LT(index[i], count) << "at " << i;
  }
}

// Checks what every generated face set shares: one normal and one texture coordinate per
// point, indexes within the points, finite values.
void ExpectConsistentMesh(const TIndexedFaceSetNode& ifs) {
  // Meant for primitives, where one index list serves points, normals and texture coordinates
  // alike. An extrusion does not fit: the default one has 10 points but 15 texture coordinates.
  const TVector3List& points = Points(ifs);
  EXPECT_EQ(Normals(ifs).Count(), points.Count());
  EXPECT_EQ(TexCoords(ifs).Count(), points.Count());
  EXPECT_TRUE(ifs.FdNormalPerVertex->Value());
  ExpectIndexesBelow(ifs.FdCoordIndex->Items(), points.Count());
  for (int64_t i = 0; i < points.Count(); ++i)
    for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(points[i].Data[c])) << "point " << i;
}

// The face normal of the first three points of each face (counter-clockwise seen from outside)
// agrees with the generated normal of its first point.
void ExpectFacesOutward(const TIndexedFaceSetNode& ifs) {
  // Walks the index list face by face and compares the winding of the first three corners with the
  // stored normal. Opposite signs would mean that the face is lit from one side and culled from
  // the other. It assumes a counter-clockwise proxy, so it is not used on the box with ccw FALSE.
  const TLongIntList& index = ifs.FdCoordIndex->Items();
  const TVector3List& points = Points(ifs);
  const TVector3List& normals = Normals(ifs);
  for (int64_t start = 0; start < index.Count();) {
    int64_t end = start;
    while (end < index.Count() && index[end] >= 0) ++end;
    if (end - start >= 3) {
      const TVector3 a = points[index[start]], b = points[index[start + 1]], c = points[index[start + 2]];
      const TVector3 face = TVector3::CrossProduct(b - a, c - a);
      // When two of the three corners coincide, the cross product is zero and has no direction to
      // compare, so such a face is passed over.
      if (!face.IsZero()) {
        EXPECT_GT(TVector3::DotProduct(face, normals[index[start]]), 0) << "face at " << start;
      }
    }
    // Steps over the separator. At the end of the list this goes one past the count, which the
    // loop condition also accepts as finished.
    start = end + 1;
  }
}

// Copies the list into a standard vector, so that EXPECT_EQ can compare it with a literal and
// print both sides when they differ.
std::vector<int32_t> ListOf(const TLongIntList& list) {
  return std::vector<int32_t>(list.L(), list.L() + list.Count());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cone, Cylinder, Sphere, Box

TEST_F(X3DNodesProxies, ConeAndCylinderFaces) {
  // The expected numbers follow from 30 slices and 20 stacks. A ring on the side has 31 points, as
  // the seam is doubled. Without over-triangulation the side is one band; with it there are 20
  // bands between 21 rings. A cone's band at the apex has one triangle per slice and the other 19
  // have two, giving 2 * 19 + 1 = 39 per slice; a cylinder has 2 * 20 = 40.
  struct TCase {
    const char* Name;
    bool Cylinder;
    bool Bottom, Side, Top;
    bool OverTriangulate;
    int64_t Triangles;
    int64_t Points;
  } cases[] = {
      // Bottom fan (30 + centre), side band (31 + 31 for a cone's duplicated apex).
      {"cone", false, true, true, true, false, 30 + 30, 31 + 62},
      {"cone, over-triangulated", false, true, true, true, true, 30 + 30 * 39, 31 + 21 * 31},
      {"cone, no bottom", false, false, true, true, false, 30, 62},
      {"cylinder", true, true, true, true, false, 30 + 30 + 60, 31 + 31 + 62},
      {"cylinder, over-triangulated", true, true, true, true, true, 30 + 30 + 2 * 30 * 20, 31 + 31 + 21 * 31},
      {"cylinder, no top", true, true, true, false, false, 30 + 60, 31 + 62},
      {"cylinder, caps only", true, true, false, true, false, 60, 62},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TAbstractGeometryNode> node;
    if (c.Cylinder) {
      NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
      cylinder->FdBottom->SetValue(c.Bottom);
      cylinder->FdSide->SetValue(c.Side);
      cylinder->FdTop->SetValue(c.Top);
      node = std::move(cylinder);
    } else {
      // A cone has no top, so the Top column is not used for it.
      NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
      cone->FdBottom->SetValue(c.Bottom);
      cone->FdSide->SetValue(c.Side);
      node = std::move(cone);
    }
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*node, c.OverTriangulate);
    TIndexedFaceSetNode* ifs = FaceSet(proxy);
    ASSERT_NE(ifs, nullptr);
    ExpectConsistentMesh(*ifs);
    ExpectFacesOutward(*ifs);
    EXPECT_EQ(Triangles(ifs->FdCoordIndex->Items()), c.Triangles);
    EXPECT_EQ(Points(*ifs).Count(), c.Points);
    // An angle of 4 radians is above pi, the widest angle two normals can enclose, so no edge of a
    // round primitive counts as a crease.
    EXPECT_EQ(ifs->FdCreaseAngle->Value(), 4);
    // A cylinder's top centre exists exactly when the top is made.
    if (c.Cylinder) {
      // The default height of 2 puts the top at y = 1. The side's points there are a radius away
      // from the axis, so only the cap's centre can equal (0, 1, 0) exactly.
      bool topCentre = false;
      for (const TVector3& p : Points(*ifs)) topCentre |= TVector3::PerfectlyEquals(p, TVector3(0, 1, 0));
      EXPECT_EQ(topCentre, c.Top);
    }
  }
}

TEST_F(X3DNodesProxies, ConeSideNormalsLeanAndTexCoordsSpanTheSide) {
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  // With four slices the layout can be counted by hand: points 0 to 3 are the bottom ring, 4 its
  // centre, 5 to 9 the lower side row with its seam copy, and 10 to 14 the apex row.
  cone->FdSlices->SetValue(4);
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*cone);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  // 4 + 1 bottom points, then the side's 5 bottom and 5 apex points.
  const TVector3List& normals = Normals(*ifs);
  const TVector2List& tex = TexCoords(*ifs);
  ASSERT_EQ(normals.Count(), 15);
  // The side leans by radius over height, 1 / 2 = 0.5, so the unnormalized normal (0, 0.5, -1) has
  // the length sqrt(0.25 + 1) and is scaled by about 0.894.
  const float n = static_cast<float>(1 / std::sqrt(1.25));
  // Side point 0 is at (0, -1, -1): its normal (0, 0.5, -1) normalized.
  EXPECT_NEAR(normals[5].Data[1], 0.5f * n, 1e-6);
  EXPECT_NEAR(normals[5].Data[2], -n, 1e-6);
  EXPECT_TRUE(TVector3::PerfectlyEquals(normals[9], normals[5]));   // the seam copy
  EXPECT_TRUE(TVector3::PerfectlyEquals(normals[10], normals[5]));  // copied up to the apex row
  // Points 5 and 9 share a position but need different texture coordinates: u runs from 0 at the
  // start of the row to 1 at the seam. This is why the seam is doubled and not wrapped to the
  // first point.
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[5], TVector2(0, 0)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[9], TVector2(1, 0)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[14], TVector2(1, 1)));
  // Bottom cap: point 0 at (0, -1, -1) with texture (0.5, 0), the centre (0.5, 0.5).
  EXPECT_TRUE(TVector3::PerfectlyEquals(Points(*ifs)[0], TVector3(0, -1, -1)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[0], TVector2(0.5f, 0)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[4], TVector2(0.5f, 0.5f)));

  // A flat cone faces straight up (no division by its zero height).
  cone->FdHeight->SetValue(0);
  // The slope radius / height has no value at height 0, so the normals are first checked to be
  // finite and then to point along +Y.
  NodeOwner<TAbstractGeometryNode> flat = ProxyOf(*cone);
  for (const TVector3& v : Normals(*FaceSet(flat)))
    for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(v.Data[c]));
  EXPECT_TRUE(TVector3::PerfectlyEquals(Normals(*FaceSet(flat))[5], TVector3(0, 1, 0)));
}

TEST_F(X3DNodesProxies, SphereRingsPolesAndSubdivisions) {
  // A count below the smallest usable one falls back to the default: -1 and 2 slices give 30, and
  // -1 and 0 stacks give 20. The smallest counts taken as given are 3 slices and 1 stack.
  struct TCase {
    int32_t Slices, Stacks;
    int64_t WantSlices, WantStacks;
  } cases[] = {{-1, -1, 30, 20}, {2, 0, 30, 20}, {3, 2, 3, 2}, {8, 5, 8, 5}, {6, 1, 6, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "slices " << c.Slices << ", stacks " << c.Stacks);
    NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
    sphere->FdRadius->SetValue(2);
    sphere->FdSlices->SetValue(c.Slices);
    sphere->FdStacks->SetValue(c.Stacks);
    // A sphere is expected to give the same mesh either way, so both values share one set of
    // expectations.
    for (bool overTriangulate : {false, true}) {
      NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*sphere, overTriangulate);
      TIndexedFaceSetNode* ifs = FaceSet(proxy);
      ASSERT_NE(ifs, nullptr);
      ExpectConsistentMesh(*ifs);
      ExpectFacesOutward(*ifs);
      // Each row repeats its seam point, and a pole is a full row of coinciding points, each with
      // its own texture coordinate. With 3 slices and 2 stacks this is 4 * 3 = 12 points.
      EXPECT_EQ(Points(*ifs).Count(), (c.WantSlices + 1) * (c.WantStacks + 1));
      // The bands at the two poles have one triangle per slice and those between have two, so 8
      // slices and 5 stacks give 8 * (1 + 3 * 2 + 1) = 64. With one stack both rows lie on the
      // poles and the formula gives 0 triangles.
      EXPECT_EQ(Triangles(ifs->FdCoordIndex->Items()), c.WantSlices * (2 * c.WantStacks - 2));
      const TVector3List& points = Points(*ifs);
      const TVector3List& normals = Normals(*ifs);
      for (int64_t i = 0; i < points.Count(); ++i) {
        // The radius of 2 is used so that a point and its unit normal differ; with radius 1 a
        // missing scale would go unnoticed.
        EXPECT_NEAR(points[i].Length(), 2, 1e-5) << i;
        EXPECT_NEAR(normals[i].Length(), 1, 1e-5) << i;
      }
      // The poles are compared exactly: sine and cosine rounding must not leave them slightly off
      // the axis. The rows run from the south pole up, so the north pole comes last.
      EXPECT_TRUE(TVector3::PerfectlyEquals(points[0], TVector3(0, -2, 0)));
      EXPECT_TRUE(TVector3::PerfectlyEquals(points[points.Count() - 1], TVector3(0, 2, 0)));
      EXPECT_TRUE(TVector2::PerfectlyEquals(TexCoords(*ifs)[points.Count() - 1], TVector2(1, 1)));
    }
  }
}

TEST_F(X3DNodesProxies, WireframeShadingGivesLineSets) {
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  shape->FdShading->SetValue("WIREFRAME");
  // The shading is read through the state, not from the geometry. The state gets a plain pointer,
  // so shape must live through the ProxyOf calls below.
  FState->CurrentShape = shape.get();

  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  sphere->FdSlices->SetValue(6);
  sphere->FdStacks->SetValue(3);
  NodeOwner<TAbstractGeometryNode> lines = ProxyOf(*sphere);
  auto* ils = dynamic_cast<TIndexedLineSetNode*>(lines.get());
  ASSERT_NE(ils, nullptr);
  const TVector3List& points = x3dnodes::CoordinatePoints(ils->FdCoord)->Items();
  // Lines need no texture seam, so each pole is a single point and each of the two rings has 6
  // points: 14 in all, where the face set of the same sphere has 7 * 4 = 28.
  EXPECT_EQ(points.Count(), 1 + 2 * 6 + 1);
  ExpectIndexesBelow(ils->FdCoordIndex->Items(), points.Count());
  // South runs, one band of runs between the two rings, north runs.
  std::vector<int> runs(6, 3);
  runs.insert(runs.end(), 6, 4);
  runs.insert(runs.end(), 6, 3);
  EXPECT_EQ(FaceSizes(ils->FdCoordIndex->Items()), runs);

  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  box->FdSize->SetValue(TVector3(2, 4, 6));
  NodeOwner<TAbstractGeometryNode> edges = ProxyOf(*box);
  auto* boxLines = dynamic_cast<TIndexedLineSetNode*>(edges.get());
  ASSERT_NE(boxLines, nullptr);
  // The first two runs are closed loops of four corners, each repeating its first index to draw
  // the fourth edge. The four short runs join corner i to corner i + 4, which makes 4 + 4 + 4 = 12
  // edges.
  EXPECT_EQ(ListOf(boxLines->FdCoordIndex->Items()),
            (std::vector<int32_t>{0, 1, 2, 3, 0, -1, 4, 5, 6, 7, 4, -1, 0, 4, -1, 1, 5, -1, 2, 6, -1, 3, 7, -1}));
  const TVector3List& corners = x3dnodes::CoordinatePoints(boxLines->FdCoord)->Items();
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners[0], TVector3(-1, -2, -3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(corners[6], TVector3(1, 2, 3)));

  // Other shading: face sets.
  shape->FdShading->SetValue("PHONG");
  // The state still points at the same shape, so changing its shading field is enough for the next
  // proxy to be made of faces.
  EXPECT_NE(dynamic_cast<TIndexedFaceSetNode*>(ProxyOf(*box).get()), nullptr);
}

// A primitive counts the triangles its proxy has, for every part, subdivision and size
// (a cylinder of radius 0 is made as a cone), and none where its proxy is a line set.
TEST_F(X3DNodesProxies, TriangleCountsAreThoseOfTheProxies) {
  // Make builds a new node for each combination of shading and over-triangulation, so that nothing
  // kept in a node by one run can influence the next.
  struct TCase {
    const char* Name;
    std::function<NodeOwner<TAbstractGeometryNode>()> Make;
  };
  // The outer call fixes the parameters and the returned closure builds the node later. It must
  // capture by value, because the parameters are gone by the time it runs. Slices and stacks of -1
  // leave the node's own defaults untouched.
  auto cylinder = [](float radius, bool bottom, bool side, bool top, int32_t slices = -1, int32_t stacks = -1) {
    return [=] {
      NodeOwner<TCylinderNode> node = TX3DNode::Create<TCylinderNode>();
      node->FdRadius->SetValue(radius);
      node->FdBottom->SetValue(bottom);
      node->FdSide->SetValue(side);
      node->FdTop->SetValue(top);
      if (slices >= 0) node->FdSlices->SetValue(slices);
      if (stacks >= 0) node->FdStacks->SetValue(stacks);
      return NodeOwner<TAbstractGeometryNode>(std::move(node));
    };
  };
  auto cone = [](float radius, bool bottom, bool side) {
    return [=] {
      NodeOwner<TConeNode> node = TX3DNode::Create<TConeNode>();
      node->FdBottomRadius->SetValue(radius);
      node->FdBottom->SetValue(bottom);
      node->FdSide->SetValue(side);
      return NodeOwner<TAbstractGeometryNode>(std::move(node));
    };
  };
  auto sphere = [](int32_t slices, int32_t stacks) {
    return [=] {
      NodeOwner<TSphereNode> node = TX3DNode::Create<TSphereNode>();
      node->FdSlices->SetValue(slices);
      node->FdStacks->SetValue(stacks);
      return NodeOwner<TAbstractGeometryNode>(std::move(node));
    };
  };
  auto box = [](int32_t divisions) {
    return [=] {
      NodeOwner<TBoxNode> node = TX3DNode::Create<TBoxNode>();
      node->FdDivisions->SetValue(divisions);
      return NodeOwner<TAbstractGeometryNode>(std::move(node));
    };
  };
  auto cylinder1 = [](float radius) {
    return [=] {
      NodeOwner<TCylinderNode_1> node = TX3DNode::Create<TCylinderNode_1>();
      node->FdRadius->SetValue(radius);
      return NodeOwner<TAbstractGeometryNode>(std::move(node));
    };
  };
  // The radius 0 rows cover the switch from a cylinder to a cone, with caps, without them and with
  // explicit subdivisions, since the two shapes count triangles differently. -0.0f compares equal
  // to 0 and has to take the same way.
  const TCase cases[] = {
      {"cylinder", cylinder(1, true, true, true)},
      {"cylinder of radius 0", cylinder(0, true, true, true)},
      {"cylinder of radius -0", cylinder(-0.0f, true, true, true)},
      {"cylinder of radius 0 without caps", cylinder(0, false, true, false)},
      {"cylinder of radius 0, caps only", cylinder(0, true, false, true)},
      {"cylinder of radius 0 in 5 x 3", cylinder(0, true, true, true, 5, 3)},
      {"cylinder top only", cylinder(2, false, false, true, 7, 2)},
      {"cone", cone(1, true, true)},
      {"cone of radius 0", cone(0, true, true)},
      {"cone side only", cone(1, false, true)},
      {"sphere", sphere(-1, -1)},
      {"sphere of one stack", sphere(3, 1)},
      {"box", box(-1)},
      {"box of 3 divisions", box(3)},
      {"VRML 1.0 cylinder", cylinder1(1)},
      {"VRML 1.0 cylinder of radius 0", cylinder1(0)},
      {"VRML 1.0 cone", [] { return NodeOwner<TAbstractGeometryNode>(TX3DNode::Create<TConeNode_1>()); }},
      {"VRML 1.0 sphere", [] { return NodeOwner<TAbstractGeometryNode>(TX3DNode::Create<TSphereNode_1>()); }},
      {"VRML 1.0 cube", [] { return NodeOwner<TAbstractGeometryNode>(TX3DNode::Create<TCubeNode_1>()); }},
  };
  // Declared outside the loops because the state keeps pointing at it while both shadings are
  // tried.
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  for (const char* shading : {"DEFAULT", "WIREFRAME"}) {
    shape->FdShading->SetValue(shading);
    FState->CurrentShape = shape.get();
    for (const TCase& c : cases)
      for (bool overTriangulate : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.Name << ", " << shading << (overTriangulate ? ", over-triangulated" : ""));
        NodeOwner<TAbstractGeometryNode> node = c.Make();
        NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*node, overTriangulate);
        ASSERT_TRUE(proxy);
        // A VRML 1.0 proxy finds its coordinates in the state returned with it, so its triangles
        // must be counted with that state. Other proxies leave FProxyState null and are counted
        // with the original state.
        const TX3DGraphTraverseState& proxyState = FProxyState ? *FProxyState : *FState;
        // The node is given its proxy and the proxy's state here, while the proxy is asked to
        // count itself. ProxiesAgreeWithTheTriangleCountsAndBoxes covers the other way of asking,
        // without a proxy.
        EXPECT_EQ(node->TrianglesCount(*FState, overTriangulate, proxy.get(), &proxyState),
                  proxy->TrianglesCount(proxyState, overTriangulate, nullptr, nullptr));
      }
  }
}

TEST_F(X3DNodesProxies, BoxFacesDivisionsAndOrientation) {
  // D divisions cut each edge into D + 1 parts and a face into (D + 1) squared quads: 3 gives 16,
  // 0 gives 1, and -1 takes the default of 2, which gives 9. Without over-triangulation the
  // divisions are ignored, so 5 still gives a single quad.
  struct TCase {
    int32_t Divisions;
    bool OverTriangulate;
    int64_t QuadsPerFace;
  } cases[] = {{-1, true, 9}, {0, true, 1}, {3, true, 16}, {-1, false, 1}, {5, false, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "divisions " << c.Divisions << ", over-triangulate " << c.OverTriangulate);
    NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
    box->FdSize->SetValue(TVector3(2, 4, 6));
    box->FdDivisions->SetValue(c.Divisions);
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*box, c.OverTriangulate);
    TIndexedFaceSetNode* ifs = FaceSet(proxy);
    ASSERT_NE(ifs, nullptr);
    ExpectConsistentMesh(*ifs);
    ExpectFacesOutward(*ifs);
    // Comparing the whole vector checks the number of faces and that each has four corners; the
    // default case expects 54 entries of 4.
    EXPECT_EQ(FaceSizes(ifs->FdCoordIndex->Items()), std::vector<int>(static_cast<size_t>(6 * c.QuadsPerFace), 4));
    // Angle 0 keeps the edges of the box sharp, in contrast to the 4 of the round primitives.
    EXPECT_EQ(ifs->FdCreaseAngle->Value(), 0);
    // Every point lies on the box surface; texture coordinates within [0, 1].
    for (const TVector3& p : Points(*ifs)) {
      // The half sizes 1, 2 and 3 are exact in floating point, and points on a face are expected
      // to hit them without rounding. One matching coordinate is enough, as inner points of a face
      // vary in the other two.
      const bool onFace = std::fabs(p.Data[0]) == 1 || std::fabs(p.Data[1]) == 2 || std::fabs(p.Data[2]) == 3;
      EXPECT_TRUE(onFace) << p.ToString();
    }
    for (const TVector2& t : TexCoords(*ifs))
      for (int a = 0; a < 2; ++a) EXPECT_TRUE(t.Data[a] >= 0 && t.Data[a] <= 1) << t.ToString();
  }

  // ccw FALSE: the same points and faces, negated normals, ccw FALSE on the proxy.
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  // This proxy is made before the fields change. That it still has ccw and solid TRUE at the end
  // shows that a proxy holds the values of the moment it was built and does not follow its node.
  NodeOwner<TAbstractGeometryNode> ccw = ProxyOf(*box, true);
  box->FdCcw->SetValue(false);
  box->FdSolid->SetValue(false);
  NodeOwner<TAbstractGeometryNode> cw = ProxyOf(*box, true);
  TIndexedFaceSetNode *a = FaceSet(ccw), *b = FaceSet(cw);
  EXPECT_TRUE(Points(*a).PerfectlyEquals(Points(*b)));
  EXPECT_EQ(ListOf(a->FdCoordIndex->Items()), ListOf(b->FdCoordIndex->Items()));
  // Fatal on purpose, since the loop below indexes both lists by the count of the first.
  ASSERT_EQ(Normals(*a).Count(), Normals(*b).Count());
  for (int64_t i = 0; i < Normals(*a).Count(); ++i)
    EXPECT_TRUE(TVector3::PerfectlyEquals(Normals(*b)[i], -Normals(*a)[i])) << i;
  EXPECT_TRUE(a->FdCcw->Value());
  EXPECT_FALSE(b->FdCcw->Value());
  EXPECT_TRUE(a->FdSolid->Value());
  EXPECT_FALSE(b->FdSolid->Value());
}

TEST_F(X3DNodesProxies, ProxyNamesTexCoordAndFields) {
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>("Ball", "file:///models/");
  sphere->FdSolid->SetValue(false);
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*sphere);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  EXPECT_EQ(ifs->Name(), "Ball");
  EXPECT_EQ(ifs->BaseUrl(), "file:///models/");
  // The generated child nodes take over the base URL but not the name, so the name Ball is given
  // to the face set alone and not repeated below it.
  for (TSFNode* field : {ifs->FdCoord, ifs->FdNormal, ifs->FdTexCoord}) {
    EXPECT_EQ(field->Value()->Name(), "");
    EXPECT_EQ(field->Value()->BaseUrl(), "file:///models/");
  }
  EXPECT_FALSE(ifs->FdSolid->Value());
  // The texCoord field is empty at this point, so the sphere reports that it makes its own
  // coordinates.
  EXPECT_TRUE(sphere->AutoGeneratesTexCoords());

  // A texture-coordinate generator in texCoord is shared, and nothing is generated.
  NodeOwner<TTextureCoordinateGeneratorNode> generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  NodeOwner<TAbstractGeometryNode> nodes[] = {TX3DNode::Create<TSphereNode>(), TX3DNode::Create<TBoxNode>(),
                                              TX3DNode::Create<TConeNode>(), TX3DNode::Create<TCylinderNode>()};
  for (NodeOwner<TAbstractGeometryNode>& node : nodes) {
    SCOPED_TRACE(node->X3DType());
    // Reached through the base class, so the four primitives can share one loop whatever their own
    // field is called.
    node->TexCoordNodeField()->SetValue(generator.get());
    NodeOwner<TAbstractGeometryNode> shared = ProxyOf(*node);
    // Pointer identity is the point here: the proxy must refer to the very node that was given,
    // not to an equal copy.
    EXPECT_EQ(FaceSet(shared)->FdTexCoord->Value(), generator.get());
    node->TexCoordNodeField()->SetValue(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// ElevationGrid

TEST_F(X3DNodesProxies, ElevationGridTrianglesAlongTheShorterDiagonal) {
  // The smallest grid, a single quad. Points are stored row by row along x, so index 1 is at x =
  // 2, z = 0 and index 2 at x = 0, z = 3. The unequal spacings make a mix-up of the two axes
  // visible.
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>("Hills", "file:///h/");
  grid->FdXDimension->SetValue(2);
  grid->FdZDimension->SetValue(2);
  grid->FdXSpacing->SetValue(2);
  grid->FdZSpacing->SetValue(3);
  // Point a = (2, 0) of the quad is high: the a-c diagonal is longer, the quad splits along b-d.
  grid->FdHeight->Items().Assign({0.0f, 10.0f, 0.0f, 0.0f});
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*grid);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  ASSERT_NE(ifs, nullptr);
  EXPECT_EQ(ifs->Name(), "Hills");
  const TVector3List& points = Points(*ifs);
  ASSERT_EQ(points.Count(), 4);
  EXPECT_TRUE(TVector3::PerfectlyEquals(points[1], TVector3(2, 10, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(points[2], TVector3(0, 0, 3)));
  // The squared length from point 1 to point 2 is 4 + 100 + 9 = 113, and from point 0 to point 3
  // it is 4 + 9 = 13. The shorter one is used, so both triangles contain 0 and 3.
  EXPECT_EQ(ListOf(ifs->FdCoordIndex->Items()), (std::vector<int32_t>{1, 0, 3, -1, 0, 2, 3, -1}));
  EXPECT_TRUE(TVector2::PerfectlyEquals(TexCoords(*ifs)[3], TVector2(1, 1)));
  // Point b high: now a-c is shorter, split along it.
  grid->FdHeight->Items().Assign({10.0f, 0.0f, 0.0f, 0.0f});
  NodeOwner<TAbstractGeometryNode> other = ProxyOf(*grid);
  // Raising point 0 turns the numbers round: 113 from 0 to 3, and 13 from 1 to 2, so both
  // triangles contain 1 and 2.
  EXPECT_EQ(ListOf(FaceSet(other)->FdCoordIndex->Items()), (std::vector<int32_t>{1, 0, 2, -1, 2, 3, 1, -1}));
  // Flat: a tie splits along b-d.
  grid->FdHeight->Items().Assign({0.0f, 0.0f, 0.0f, 0.0f});
  grid->FdXSpacing->SetValue(1);
  grid->FdZSpacing->SetValue(1);
  NodeOwner<TAbstractGeometryNode> flat = ProxyOf(*grid);
  // With equal heights both diagonals measure sqrt(2). The fixed choice on a tie keeps the index
  // list of a flat grid predictable.
  EXPECT_EQ(ListOf(FaceSet(flat)->FdCoordIndex->Items()), (std::vector<int32_t>{1, 0, 3, -1, 0, 2, 3, -1}));
  // A grid takes its subdivision from its dimensions, so one proxy can serve for both values of
  // the over-triangulate flag.
  EXPECT_FALSE(grid->ProxyDependsOnOverTriangulate());
}

TEST_F(X3DNodesProxies, ElevationGridTakesItsFieldsAndTexCoords) {
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  grid->FdXDimension->SetValue(3);
  grid->FdZDimension->SetValue(2);
  grid->FdHeight->Items().SetCount(6);
  // The flags and the crease angle are moved away from their X3D defaults, so a field that was not
  // carried over to the proxy shows up as its default below.
  grid->FdSolid->SetValue(false);
  grid->FdCcw->SetValue(false);
  grid->FdNormalPerVertex->SetValue(false);
  grid->FdColorPerVertex->SetValue(false);
  grid->FdCreaseAngle->SetValue(1.5f);
  NodeOwner<TColorNode> color = TX3DNode::Create<TColorNode>();
  NodeOwner<TNormalNode> normal = TX3DNode::Create<TNormalNode>();
  NodeOwner<TFogCoordinateNode> fog = TX3DNode::Create<TFogCoordinateNode>();
  NodeOwner<TFloatVertexAttributeNode> attrib = TX3DNode::Create<TFloatVertexAttributeNode>();
  grid->FdColor->SetValue(color.get());
  grid->FdNormal->SetValue(normal.get());
  grid->FdFogCoord->SetValue(fog.get());
  grid->FdAttrib->Add(attrib.get());

  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*grid);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  EXPECT_FALSE(ifs->FdSolid->Value());
  EXPECT_FALSE(ifs->FdCcw->Value());
  EXPECT_FALSE(ifs->FdNormalPerVertex->Value());
  EXPECT_FALSE(ifs->FdColorPerVertex->Value());
  EXPECT_EQ(ifs->FdCreaseAngle->Value(), 1.5f);
  // Colour, normal, fog and attribute nodes are compared by pointer: the proxy shares them with
  // the grid, even though they are empty here.
  EXPECT_EQ(ifs->FdColor->Value(), color.get());
  EXPECT_EQ(ifs->FdNormal->Value(), normal.get());
  EXPECT_EQ(ifs->FdFogCoord->Value(), fog.get());
  ASSERT_EQ(ifs->FdAttrib->Count(), 1);
  EXPECT_EQ(ifs->FdAttrib->Items(0), attrib.get());
  // Generated texture coordinates run from 0 to 1 along both dimensions.
  const TVector2List& tex = TexCoords(*ifs);
  ASSERT_EQ(tex.Count(), 6);
  // Three columns put the middle one at u = 1 / 2; the last of the six points is the far corner on
  // both axes.
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[1], TVector2(0.5f, 0)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[5], TVector2(1, 1)));

  // A TextureCoordinate node serves with a point for every vertex, not with fewer.
  NodeOwner<TTextureCoordinateNode> given = TX3DNode::Create<TTextureCoordinateNode>();
  // The 3 x 2 grid has six vertices, so a list of five would leave the last vertex without a
  // coordinate.
  given->FdPoint->Items().SetCount(5);
  grid->FdTexCoord->SetValue(given.get());
  NodeOwner<TAbstractGeometryNode> tooFew = ProxyOf(*grid);
  // A list that is too short is replaced as a whole by generated coordinates, not padded, hence
  // the full count of 6.
  EXPECT_NE(FaceSet(tooFew)->FdTexCoord->Value(), given.get());
  EXPECT_EQ(TexCoords(*FaceSet(tooFew)).Count(), 6);
  given->FdPoint->Items().SetCount(6);
  // The given node grew in place, and a new proxy is needed to see it; the exact count of 6 is
  // already enough.
  NodeOwner<TAbstractGeometryNode> enough = ProxyOf(*grid);
  EXPECT_EQ(FaceSet(enough)->FdTexCoord->Value(), given.get());
  // A generator serves as it is.
  NodeOwner<TTextureCoordinateGeneratorNode> generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  grid->FdTexCoord->SetValue(generator.get());
  NodeOwner<TAbstractGeometryNode> generated = ProxyOf(*grid);
  EXPECT_EQ(FaceSet(generated)->FdTexCoord->Value(), generator.get());
}

TEST_F(X3DNodesProxies, ElevationGridWithoutValidDataHasNoCoordinates) {
  // Each row breaks one condition: 3 x 3 needs nine heights, a single column spans no quad, and -2
  // is no size. The last rows guard the multiplication: a 32-bit product of 65536 x 65536 would be
  // 0, and four heights would seem plenty. The square of INT32_MAX still fits in 64 bits.
  struct TCase {
    const char* Name;
    int32_t X, Z;
    int64_t Heights;
  } cases[] = {
      {"too few heights", 3, 3, 8},
      {"one column", 1, 5, 5},
      {"negative", -2, 4, 8},
      // 65536 x 65536 wraps to 0 in 32 bits; in 64 bits it asks for 2^32 heights.
      {"product overflowing 32 bits", 65536, 65536, 4},
      {"largest dimensions", INT32_MAX, INT32_MAX, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
    grid->FdXDimension->SetValue(c.X);
    grid->FdZDimension->SetValue(c.Z);
    grid->FdHeight->Items().SetCount(c.Heights);
    grid->FdSolid->SetValue(false);
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*grid);
    TIndexedFaceSetNode* ifs = FaceSet(proxy);
    ASSERT_NE(ifs, nullptr);
    // The result is a real face set with a null coordinate field rather than no proxy, so callers
    // have a node to work with.
    EXPECT_EQ(ifs->FdCoord->Value(), nullptr);
    EXPECT_EQ(ifs->FdCoordIndex->Count(), 0);
    // The plain fields are taken over even when there is nothing to draw.
    EXPECT_FALSE(ifs->FdSolid->Value());
  }
}

TEST_F(X3DNodesProxies, ElevationGridAboveTheVertexBudgetIsIgnoredWithAWarning) {
  // The grid below is valid, with 100 heights for 10 x 10 vertices; only the limit of 50 rules it
  // out. TearDown restores the limit.
  ContentLimits().VertexBudget = 50;
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>("Big");
  grid->FdXDimension->SetValue(10);
  grid->FdZDimension->SetValue(10);
  grid->FdHeight->Items().SetCount(100);
  // Must exist before the proxy is asked for, as the warning is given while the proxy is built.
  xt::TWarningCatcher warnings;
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*grid);
  EXPECT_EQ(FaceSet(proxy)->FdCoord->Value(), nullptr);
  // Fatal, because the next line reads the first warning.
  ASSERT_FALSE(warnings.Warnings.empty());
  EXPECT_NE(warnings.Warnings[0].Message.find("Big"), std::string::npos) << warnings.Warnings[0].Message;
}

// ---------------------------------------------------------------------------------------------
// Extrusion

TEST_F(X3DNodesProxies, DefaultExtrusion) {
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>("Bar", "file:///e/");
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*extrusion);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  ASSERT_NE(ifs, nullptr);
  EXPECT_EQ(ifs->Name(), "Bar");
  EXPECT_EQ(ifs->FdCoord->Value()->BaseUrl(), "file:///e/");
  // The default cross-section is a closed square listed with five points, and the spine has two,
  // which gives 2 * 5 = 10 points. Texture coordinates need five more for the caps, hence 15.
  EXPECT_EQ(Points(*ifs).Count(), 10);
  EXPECT_EQ(TexCoords(*ifs).Count(), 15);
  const std::vector<int32_t> coordIndex = ListOf(ifs->FdCoordIndex->Items());
  // Four side quads and two caps, each with four indexes and a separator: 6 * 5 = 30. Fatal
  // because the slices below use fixed offsets.
  ASSERT_EQ(coordIndex.size(), 30u);
  // Four side quads, the last one closing the square on point 0 (and 5).
  EXPECT_EQ(std::vector<int32_t>(coordIndex.begin(), coordIndex.begin() + 20),
            (std::vector<int32_t>{0, 1, 6, 5, -1, 1, 2, 7, 6, -1, 2, 3, 8, 7, -1, 3, 0, 5, 8, -1}));
  // The two caps are listed in opposite directions, so that each faces away from the body. The
  // repeated closing point is left out, leaving four corners.
  EXPECT_EQ(std::vector<int32_t>(coordIndex.begin() + 20, coordIndex.end()),
            (std::vector<int32_t>{0, 3, 2, 1, -1, 6, 7, 8, 5, -1}));
  // Texture coordinates keep their own seam; the caps use theirs after the side's.
  const std::vector<int32_t> texIndex = ListOf(ifs->FdTexCoordIndex->Items());
  ASSERT_EQ(texIndex.size(), 30u);
  // The fourth side quad uses texture columns 3 and 4 where the coordinates go back to point 0;
  // otherwise the image would run backwards from 0.75 to 0 across this quad.
  EXPECT_EQ(std::vector<int32_t>(texIndex.begin() + 15, texIndex.begin() + 20), (std::vector<int32_t>{3, 4, 9, 8, -1}));
  // The caps use entries 10 to 14, one for each cross-section point. Entries 10 and 14 describe
  // the same corner, so the use of 14 for point 0 is no mismatch.
  EXPECT_EQ(std::vector<int32_t>(texIndex.begin() + 20, texIndex.end()),
            (std::vector<int32_t>{14, 13, 12, 11, -1, 11, 12, 13, 14, -1}));
  // The square lies in horizontal planes at heights 0 and 1.
  EXPECT_TRUE(TVector3::PerfectlyEquals(Points(*ifs)[0], TVector3(1, 0, 1)));
  // Index 7 is the second row, third cross-section point: (-1, -1) in the cross-section becomes x
  // and z, with y from the spine.
  EXPECT_TRUE(TVector3::PerfectlyEquals(Points(*ifs)[7], TVector3(-1, 1, -1)));
  const TVector2List& tex = TexCoords(*ifs);
  // Entry 4 ends the first row at u = 1, and entry 5 starts the second row at u = 0, v = 1.
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[4], TVector2(1, 0)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[5], TVector2(0, 1)));
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[10], TVector2(1, 1)));  // cap point (1, 1)
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[12], TVector2(0, 0)));  // cap point (-1, -1)
  EXPECT_TRUE(ifs->FdSolid->Value());
  EXPECT_TRUE(ifs->FdConvex->Value());
}

TEST_F(X3DNodesProxies, ExtrusionCapTexCoordsShiftBothCoordinatesAlike) {
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  // An open rectangle away from the origin, wider in x than in y. Its place and shape tell a
  // shared shift and scale apart from one worked out for each axis, which would have given v from
  // 0 to 1.
  extrusion->FdCrossSection->Items().Assign({TVector2(0, 5), TVector2(2, 5), TVector2(2, 6), TVector2(0, 6)});
  extrusion->FdCcw->SetValue(false);
  extrusion->FdConvex->SetValue(false);
  extrusion->FdCreaseAngle->SetValue(0.7f);
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*extrusion);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  const TVector2List& tex = TexCoords(*ifs);
  // Two rows of four along the spine, then one entry for each of the four cross-section points.
  // Both caps share these.
  ASSERT_EQ(tex.Count(), 8 + 4);
  // Width 2 decides: shift -0 and factor 1/2 for both coordinates.
  const TVector2 expected[] = {{0, 2.5f}, {1, 2.5f}, {1, 3}, {0, 3}};
  for (int j = 0; j < 4; ++j) EXPECT_TRUE(TVector2::PerfectlyEquals(tex[8 + j], expected[j])) << j;
  // An open cross-section: every point in each cap.
  EXPECT_EQ(FaceSizes(ifs->FdCoordIndex->Items()), (std::vector<int>{4, 4, 4, 4, 4}));
  EXPECT_FALSE(ifs->FdCcw->Value());
  EXPECT_FALSE(ifs->FdConvex->Value());
  EXPECT_EQ(ifs->FdCreaseAngle->Value(), 0.7f);
}

TEST_F(X3DNodesProxies, ExtrusionWithAGivenTexCoordSharesIt) {
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  NodeOwner<TTextureCoordinateGeneratorNode> generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  extrusion->FdTexCoord->SetValue(generator.get());
  EXPECT_FALSE(extrusion->AutoGeneratesTexCoords());
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*extrusion);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  // The extrusion's proxy refers to the given node itself, as the proxies of the other primitives
  // do.
  EXPECT_EQ(ifs->FdTexCoord->Value(), generator.get());
  // A generator has no points to index, so the separate texture index list is left empty, while
  // the coordinate list keeps its 30 entries.
  EXPECT_EQ(ifs->FdTexCoordIndex->Count(), 0);
  EXPECT_EQ(ifs->FdCoordIndex->Count(), 30);
}

TEST_F(X3DNodesProxies, ClosedExtrusionSpineReusesTheFirstRow) {
  // A closed square spine in the XZ plane with one scale and orientation: the ends match.
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  // The last spine point equals the first, so four points make three bands, and the fourth row of
  // points lies on the first.
  extrusion->FdSpine->Items().Assign({TVector3(0, 0, 0), TVector3(4, 0, 0), TVector3(4, 0, 4), TVector3(0, 0, 0)});
  // Without caps the index list holds the side bands alone, so a band can be found by its offset.
  extrusion->FdBeginCap->SetValue(false);
  extrusion->FdEndCap->SetValue(false);
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*extrusion);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  const TLongIntList& index = ifs->FdCoordIndex->Items();
  // Three bands of four quads with five entries each make 60, so the last band takes entries 40 to
  // 59.
  EXPECT_EQ(index.Count(), 3 * 4 * 5);
  // The last band's upper row is row 0 (coordinates 0 ... 3), never row 3.
  for (int64_t i = 0; i < index.Count(); ++i) EXPECT_LT(index[i], 15) << i;
  // Rows have five points, so row 2 starts at 10 and row 3 would start at 15. The closing band
  // must join 10 to 0, which makes the two ends share their edge instead of only touching.
  std::set<int32_t> lastBand;
  for (int64_t i = 40; i < 60; ++i) lastBand.insert(index[i]);
  EXPECT_TRUE(lastBand.count(0) && lastBand.count(10) && !lastBand.count(15));
  // Texture coordinates are not wrapped.
  EXPECT_EQ(ifs->FdTexCoordIndex->Items()[42], 3 * 5 + 1);
}

TEST_F(X3DNodesProxies, ExtrusionWithoutUsableSpineIsEmpty) {
  // Empty scale and orientation lists are reported with one warning each, while an empty spine or
  // cross-section counts as nothing to draw and gives none.
  struct TCase {
    const char* Name;
    bool EmptySpine, EmptyScale, EmptyOrientation, EmptyCrossSection;
    size_t Warnings;
  } cases[] = {
      {"empty spine", true, false, false, false, 0},
      {"empty scale", false, true, false, false, 1},
      {"empty orientation", false, false, true, false, 1},
      {"empty cross-section", false, false, false, true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
    if (c.EmptySpine) extrusion->FdSpine->Items().Clear();
    if (c.EmptyScale) extrusion->FdScale->Items().Clear();
    if (c.EmptyOrientation) extrusion->FdOrientation->Items().Clear();
    if (c.EmptyCrossSection) extrusion->FdCrossSection->Items().Clear();
    // Made anew for each case, so the count below belongs to that case alone.
    xt::TWarningCatcher warnings;
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*extrusion);
    TIndexedFaceSetNode* ifs = FaceSet(proxy);
    // As with the grid, unusable input still gives a face set, only one without points or indexes.
    ASSERT_NE(ifs, nullptr);
    EXPECT_EQ(Points(*ifs).Count(), 0);
    EXPECT_EQ(ifs->FdCoordIndex->Count(), 0);
    EXPECT_EQ(ifs->FdTexCoordIndex->Count(), 0);
    EXPECT_EQ(warnings.Warnings.size(), c.Warnings);
  }
}

TEST_F(X3DNodesProxies, ExtrusionBadInput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Not-a-number points anywhere: a defined proxy with the usual structure.
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  // Not-a-number values go into the spine, the cross-section, the scale and the rotation at once.
  // Comparisons with them are false, so code that searches for a direction or a largest size must
  // still come to an end.
  extrusion->FdSpine->Items().Assign({TVector3(0, 0, 0), TVector3(nan, 1, 0), TVector3(0, 2, nan)});
  extrusion->FdCrossSection->Items().Assign({TVector2(nan, 0), TVector2(1, 0), TVector2(1, nan)});
  extrusion->FdScale->Items().Assign({TVector2(nan, 1)});
  extrusion->FdOrientation->Items().Assign({TVector4(0, nan, 1, nan)});
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*extrusion);
  TIndexedFaceSetNode* ifs = FaceSet(proxy);
  // Only the structure is checked: 3 spine points by 3 cross-section points make 9 points, and the
  // caps add 3 texture coordinates to make 12. The values themselves may be not-a-number.
  EXPECT_EQ(Points(*ifs).Count(), 9);
  EXPECT_EQ(TexCoords(*ifs).Count(), 12);
  ExpectIndexesBelow(ifs->FdCoordIndex->Items(), 9);
  ExpectIndexesBelow(ifs->FdTexCoordIndex->Items(), 12);

  // More points than the vertex budget: an empty proxy, with a warning naming the node.
  ContentLimits().VertexBudget = 1000;
  // A valid straight spine of 200 points with 10 cross-section points asks for 2000 points, twice
  // the budget.
  NodeOwner<TExtrusionNode> big = TX3DNode::Create<TExtrusionNode>("Long");
  big->FdSpine->Items().SetCount(200);
  for (int64_t i = 0; i < 200; ++i) big->FdSpine->Items()[i] = TVector3(0, static_cast<float>(i), 0);
  big->FdCrossSection->Items().SetCount(10);
  // Started after the not-a-number part, so the exact count of one concerns only the large
  // extrusion.
  xt::TWarningCatcher warnings;
  NodeOwner<TAbstractGeometryNode> ignored = ProxyOf(*big);
  EXPECT_EQ(Points(*FaceSet(ignored)).Count(), 0);
  EXPECT_EQ(FaceSet(ignored)->FdCoordIndex->Count(), 0);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_NE(warnings.Warnings[0].Message.find("Long"), std::string::npos) << warnings.Warnings[0].Message;
}

// ---------------------------------------------------------------------------------------------
// Limits on subdivisions

TEST_F(X3DNodesProxies, HugeSubdivisionsAreClampedWithAWarning) {
  // With the default limits: slices of 10^8 become 10,000.
  {
    // Two stacks keep the mesh small although the slices hit their limit.
    NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>("Wide");
    sphere->FdSlices->SetValue(100000000);
    sphere->FdStacks->SetValue(2);
    xt::TWarningCatcher warnings;
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*sphere);
    // 10,000 slices plus the seam copy, in three rows: 30,003 points.
    EXPECT_EQ(Points(*FaceSet(proxy)).Count(), 10001 * 3);
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_NE(warnings.Warnings[0].Message.find("Wide"), std::string::npos) << warnings.Warnings[0].Message;
  }
  // Small limits keep the test quick; the defaults behave alike at 10,000 and 10^8.
  ContentLimits().PrimitiveSubdivisions = 50;
  // Both limits matter: a sphere clamped to 50 x 50 would still have 51 * 51 = 2601 points, so the
  // vertex budget has to lower it further.
  ContentLimits().VertexBudget = 1000;
  // A value of -1 leaves the default in place, so the first two rows strain one direction at a
  // time.
  struct TCase {
    const char* Name;
    int32_t Slices, Stacks, Divisions;
  } cases[] = {{"slices", 100000000, -1, -1}, {"stacks", -1, 100000000, -1}, {"both", 100000000, 100000000, 100000000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>("Huge");
    NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>("Huge");
    NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>("Huge");
    NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>("Huge");
    sphere->FdSlices->SetValue(c.Slices);
    sphere->FdStacks->SetValue(c.Stacks);
    cone->FdSlices->SetValue(c.Slices);
    cone->FdStacks->SetValue(c.Stacks);
    cylinder->FdSlices->SetValue(c.Slices);
    cylinder->FdStacks->SetValue(c.Stacks);
    box->FdDivisions->SetValue(c.Divisions);
    xt::TWarningCatcher warnings;
    TAbstractGeometryNode* const nodes[] = {sphere.get(), cone.get(), cylinder.get(), box.get()};
    for (TAbstractGeometryNode* node : nodes) {
      // Over-triangulation is switched on because stacks of a cone or cylinder and divisions of a
      // box have no effect without it.
      NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*node, true);
      TIndexedFaceSetNode* ifs = FaceSet(proxy);
      // A lowered subdivision must still give a complete mesh, with matching counts and indexes in
      // range, not a truncated one.
      ExpectConsistentMesh(*ifs);
      // Within the budget (the caps of a cone or cylinder add two rings).
      EXPECT_LE(Points(*ifs).Count(), 1000 + 2 * 51) << node->X3DType();
    }
    // Collected over the four primitives, as not each of them is over a limit in every row; the
    // box keeps its default divisions in the first two.
    EXPECT_FALSE(warnings.Warnings.empty());
    for (const xt::TWarning& w : warnings.Warnings) EXPECT_NE(w.Message.find("Huge"), std::string::npos) << w.Message;
  }
}

// ---------------------------------------------------------------------------------------------
// VRML 1.0 primitives

TEST_F(X3DNodesProxies, VRML1ProxiesReplaceTheState) {
  NodeOwner<TCylinderNode_1> cylinder = TX3DNode::Create<TCylinderNode_1>("Can", "file:///v1/");
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*cylinder);
  auto* ifs = dynamic_cast<TIndexedFaceSetNode_1*>(proxy.get());
  ASSERT_NE(ifs, nullptr);
  EXPECT_EQ(ifs->Name(), "Can");
  ASSERT_NE(FProxyState, nullptr);
  // This reference goes into FProxyState, so it and the node pointers taken from it are good only
  // until the cube's ProxyOf call below.
  const TVRML1State& nodes = FProxyState->VRML1Nodes();
  // The caller's state keeps its nodes; the copy has the proxy's own.
  EXPECT_NE(FState->VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3), nodes.Node(TVRML1StateNode::vsCoordinate3));
  // These six kinds hold the nodes that describe the generated faces. The proxy's state must own
  // them, since the caller's state knows nothing of them. The material is not replaced, so it
  // stays unowned.
  for (TVRML1StateNode kind :
       {TVRML1StateNode::vsCoordinate3, TVRML1StateNode::vsNormal, TVRML1StateNode::vsNormalBinding,
        TVRML1StateNode::vsTextureCoordinate2, TVRML1StateNode::vsShapeHints, TVRML1StateNode::vsMaterialBinding}) {
    EXPECT_TRUE(nodes.Owned(kind));
    EXPECT_EQ(nodes.Node(kind)->BaseUrl(), "file:///v1/");
  }
  EXPECT_FALSE(nodes.Owned(TVRML1StateNode::vsMaterial));
  auto* coord = dynamic_cast<TCoordinate3Node_1*>(nodes.Node(TVRML1StateNode::vsCoordinate3));
  auto* normal = dynamic_cast<TNormalNode*>(nodes.Node(TVRML1StateNode::vsNormal));
  auto* tex = dynamic_cast<TTextureCoordinate2Node_1*>(nodes.Node(TVRML1StateNode::vsTextureCoordinate2));
  auto* hints = dynamic_cast<TShapeHintsNode_1*>(nodes.Node(TVRML1StateNode::vsShapeHints));
  auto* normalBinding = dynamic_cast<TNormalBindingNode_1*>(nodes.Node(TVRML1StateNode::vsNormalBinding));
  // All five casts are checked together before any of the pointers is used.
  ASSERT_TRUE(coord && normal && tex && hints && normalBinding);
  const int64_t points = coord->FdPoint->Count();
  // The same mesh as the VRML 2.0 cylinder: two caps of 31 points and a side of two rows of 31.
  EXPECT_EQ(points, 31 + 31 + 62);
  EXPECT_EQ(normal->FdVector->Count(), points);
  EXPECT_EQ(tex->FdPoint->Count(), points);
  ExpectIndexesBelow(ifs->FdCoordIndex->Items(), points);
  EXPECT_EQ(Triangles(ifs->FdCoordIndex->Items()), 120);
  EXPECT_EQ(ListOf(ifs->FdTextureCoordIndex->Items()), ListOf(ifs->FdCoordIndex->Items()));
  // With the binding PER_VERTEX and one normal for each point no separate normal index list is
  // needed.
  EXPECT_EQ(ifs->FdNormalIndex->Count(), 0);
  // The enumeration field stores a position in its list of names. Comparing the name keeps the
  // test independent of their order.
  EXPECT_EQ(normalBinding->FdValue->EnumNames()[normalBinding->FdValue->Value()], "PER_VERTEX");
  EXPECT_EQ(hints->FdVertexOrdering->EnumNames()[hints->FdVertexOrdering->Value()], "COUNTERCLOCKWISE");
  EXPECT_EQ(hints->FdShapeType->EnumNames()[hints->FdShapeType->Value()], "UNKNOWN_SHAPE_TYPE");
  EXPECT_EQ(hints->FdCreaseAngle->Value(), 4);

  // The cube's shape hints have crease angle 0; the sphere's face set its 30 x 20 triangles.
  NodeOwner<TCubeNode_1> cube = TX3DNode::Create<TCubeNode_1>();
  NodeOwner<TAbstractGeometryNode> cubeProxy = ProxyOf(*cube);
  // Reads the state of the cube's proxy, as ProxyOf has just replaced the cylinder's.
  EXPECT_EQ(dynamic_cast<TShapeHintsNode_1*>(FProxyState->VRML1Nodes().Node(TVRML1StateNode::vsShapeHints))
                ->FdCreaseAngle->Value(),
            0);
  NodeOwner<TSphereNode_1> sphere = TX3DNode::Create<TSphereNode_1>();
  NodeOwner<TAbstractGeometryNode> sphereProxy = ProxyOf(*sphere);
  // The default 20 stacks give 2 * 20 - 2 = 38 triangles per slice, so 1140 in all.
  EXPECT_EQ(Triangles(dynamic_cast<TIndexedFaceSetNode_1&>(*sphereProxy).FdCoordIndex->Items()), 30 * 38);
}

TEST_F(X3DNodesProxies, VRML1MaterialBindingPerPart) {
  // The material binding the fixture's state holds.
  NodeOwner<TMaterialBindingNode_1> binding = TX3DNode::Create<TMaterialBindingNode_1>();
  // Put into the state once; setBinding later changes the value of this same node, which the next
  // proxy then reads.
  FState->VRML1Nodes().PutNode(TVRML1StateNode::vsMaterialBinding, binding.get());
  // Looks at the state of the latest proxy, so it has to be called before ProxyOf is used again.
  const auto bindingOfProxy = [&] {
    auto* b = dynamic_cast<TMaterialBindingNode_1*>(FProxyState->VRML1Nodes().Node(TVRML1StateNode::vsMaterialBinding));
    return b->FdValue->EnumNames()[b->FdValue->Value()];
  };
  const auto setBinding = [&](std::string_view name) {
    binding->FdValue->SetValue(static_cast<int32_t>(binding->FdValue->EnumNames().IndexOf(std::string(name))));
  };
  // The distinct material indexes, which tell which parts were made without depending on the
  // number of faces.
  const auto materials = [](const TAbstractGeometryNode& proxy) {
    const TLongIntList& list = dynamic_cast<const TIndexedFaceSetNode_1&>(proxy).FdMaterialIndex->Items();
    return std::set<int32_t>(list.L(), list.L() + list.Count());
  };

  NodeOwner<TCylinderNode_1> cylinder = TX3DNode::Create<TCylinderNode_1>();
  NodeOwner<TConeNode_1> cone = TX3DNode::Create<TConeNode_1>();
  NodeOwner<TCubeNode_1> cube = TX3DNode::Create<TCubeNode_1>();
  for (const char* perPart : {"PER_PART", "PER_PART_INDEXED"}) {
    SCOPED_TRACE(perPart);
    setBinding(perPart);
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*cylinder);
    EXPECT_EQ(bindingOfProxy(), "PER_FACE_INDEXED");
    // One material index per face: sides 0, top 1, bottom 2.
    const TLongIntList& indexes = dynamic_cast<TIndexedFaceSetNode_1&>(*proxy).FdMaterialIndex->Items();
    // The side counts as 30 quads here, not 60 triangles, because materials go by face: 30 + 30 +
    // 30 = 90.
    EXPECT_EQ(indexes.Count(), 90);
    // The faces are stored as bottom, top, side, while the parts are numbered side, top, bottom.
    // Entries 0, 30 and 60 are the first faces of the three groups.
    EXPECT_EQ(indexes[0], 2);
    EXPECT_EQ(indexes[30], 1);
    EXPECT_EQ(indexes[60], 0);
    NodeOwner<TAbstractGeometryNode> coneProxy = ProxyOf(*cone);
    EXPECT_EQ(materials(*coneProxy), (std::set<int32_t>{0, 1}));
    NodeOwner<TAbstractGeometryNode> cubeProxy = ProxyOf(*cube);
    // VRML 1.0 numbers the parts of a cube front, back, left, right, top, bottom. By these numbers
    // the proxy's faces come in the order left, right, bottom, top, back, front.
    EXPECT_EQ(ListOf(dynamic_cast<TIndexedFaceSetNode_1&>(*cubeProxy).FdMaterialIndex->Items()),
              (std::vector<int32_t>{2, 3, 5, 4, 1, 0}));
  }
  // Per face: the cube is coloured per face, the round primitives overall.
  setBinding("PER_FACE");
  NodeOwner<TAbstractGeometryNode> cubeProxy = ProxyOf(*cube);
  // Each face of a cube is also a part, so a per-face binding gives the same result as a per-part
  // one.
  EXPECT_EQ(bindingOfProxy(), "PER_FACE_INDEXED");
  NodeOwner<TAbstractGeometryNode> cylinderProxy = ProxyOf(*cylinder);
  // A curved side has no faces in the VRML 1.0 sense, only those of the approximation. One
  // material is therefore used, and no index list is written.
  EXPECT_EQ(bindingOfProxy(), "OVERALL");
  EXPECT_EQ(dynamic_cast<TIndexedFaceSetNode_1&>(*cylinderProxy).FdMaterialIndex->Count(), 0);

  // Parts: a cone of sides only.
  setBinding("PER_PART");
  // Flag 1 is the cone's bottom, so only material 0 and the 30 triangles of the side are left.
  cone->FdParts->SetFlags(1, false);
  NodeOwner<TAbstractGeometryNode> sides = ProxyOf(*cone);
  EXPECT_EQ(materials(*sides), (std::set<int32_t>{0}));
  EXPECT_EQ(Triangles(dynamic_cast<TIndexedFaceSetNode_1&>(*sides).FdCoordIndex->Items()), 30);
}

// ---------------------------------------------------------------------------------------------
// Agreement with the counts and boxes

TEST_F(X3DNodesProxies, ProxiesAgreeWithTheTriangleCountsAndBoxes) {
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  sphere->FdSlices->SetValue(7);
  sphere->FdStacks->SetValue(4);
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  box->FdSize->SetValue(TVector3(1, 2, 3));
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  cone->FdStacks->SetValue(3);
  NodeOwner<TConeNode> coneNoBottom = TX3DNode::Create<TConeNode>();
  coneNoBottom->FdBottom->SetValue(false);
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  cylinder->FdRadius->SetValue(0.5f);
  NodeOwner<TCylinderNode> topOnly = TX3DNode::Create<TCylinderNode>();
  topOnly->FdSide->SetValue(false);
  topOnly->FdBottom->SetValue(false);
  // Twelve uneven heights for 4 x 3 points, some of them negative, so the box must reach below y =
  // 0 and the diagonals of the quads differ.
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  grid->FdXDimension->SetValue(4);
  grid->FdZDimension->SetValue(3);
  grid->FdHeight->Items().Assign({0.0f, 1.0f, 2.0f, 3.0f, -1.0f, 0.5f, 0.0f, 0.0f, 4.0f, 2.0f, 1.0f, 0.0f});
  NodeOwner<TConeNode_1> cone1 = TX3DNode::Create<TConeNode_1>();
  NodeOwner<TCylinderNode_1> cylinder1 = TX3DNode::Create<TCylinderNode_1>();
  NodeOwner<TCubeNode_1> cube1 = TX3DNode::Create<TCubeNode_1>();
  NodeOwner<TSphereNode_1> sphere1 = TX3DNode::Create<TSphereNode_1>();
  TAbstractGeometryNode* const nodes[] = {sphere.get(), box.get(),  cone.get(),      coneNoBottom.get(),
                                          cylinder.get(), topOnly.get(), grid.get(), cone1.get(),
                                          cylinder1.get(), cube1.get(),   sphere1.get()};
  for (TAbstractGeometryNode* node : nodes)
    for (bool overTriangulate : {false, true}) {
      SCOPED_TRACE(testing::Message() << node->X3DType() << ", over-triangulate " << overTriangulate);
      NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*node, overTriangulate);
      // Tells the two kinds of proxy apart: a VRML 1.0 face set has its indexes in the node but
      // its points in FProxyState, while the other has both.
      const auto* indexed1 = dynamic_cast<const TIndexedFaceSetNode_1*>(proxy.get());
      const TLongIntList& index =
          indexed1 ? indexed1->FdCoordIndex->Items() : FaceSet(proxy)->FdCoordIndex->Items();
      // With null for the proxy the node has to work out its count by itself, and it must match
      // the faces that are really built.
      EXPECT_EQ(node->TrianglesCount(*FState, overTriangulate, nullptr, nullptr), Triangles(index));
      // Every proxy point lies in the node's own box.
      const TVector3List* points = nullptr;
      if (indexed1) {
        points = &dynamic_cast<TCoordinate3Node_1&>(*FProxyState->VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3))
                      .FdPoint->Items();
      } else {
        points = &Points(*FaceSet(proxy));
      }
      // Also asked without a proxy, so the box comes from the node's own fields. The check is
      // one-sided, since the points of a subdivided round shape need not touch the box; 1e-5
      // allows for rounding in sine and cosine.
      const TBox3D nodeBox = node->LocalBoundingBox(*FState, nullptr, nullptr);
      for (int64_t i = 0; i < points->Count(); ++i)
        for (int c = 0; c < 3; ++c) {
          ASSERT_GE((*points)[i].Data[c], nodeBox.Data[0].Data[c] - 1e-5f) << i;
          ASSERT_LE((*points)[i].Data[c], nodeBox.Data[1].Data[c] + 1e-5f) << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Real data

TEST_F(X3DNodesProxies, SourcebookElevationGridsAndExtrusions) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  // The data is optional: without the directory the test is reported as skipped, not as passed or
  // failed.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int grids = 0, extrusions = 0;
  for (const auto& chapter : std::filesystem::directory_iterator(dir)) {
    if (!chapter.is_directory()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(chapter.path())) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".x3dv" && extension != ".wrl" && extension != ".x3d") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // A plain text search spares loading files that cannot contain either node.
      if (text.find("ElevationGrid") == std::string::npos && text.find("Extrusion") == std::string::npos) continue;
      SCOPED_TRACE(entry.path().string());
      NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(entry.path().string()));
      // Starts only after the file has loaded, so the expectation below is about warnings from
      // building proxies, not from reading the file.
      xt::TWarningCatcher warnings;
      // Every grid and extrusion of the file (shapes are not traversed into yet).
      root->EnumerateNodes(
          [&](TX3DNode* node) {
            if (!dynamic_cast<TElevationGridNode*>(node) && !dynamic_cast<TExtrusionNode*>(node)) return;
            // The static cast relies on the check just before it: the node is one of the two
            // geometry types.
            NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(static_cast<TAbstractGeometryNode&>(*node));
            auto* ifs = dynamic_cast<TIndexedFaceSetNode*>(proxy.get());
            // Inside the lambda a failed ASSERT leaves only this call, and the enumeration goes on
            // with the next node.
            ASSERT_NE(ifs, nullptr);
            const TVector3List& points = Points(*ifs);
            // A grid that leaves out a dimension (the ribbon of figure 14.3 gives only
            // zDimension) has no valid data and so no points.
            auto* grid = dynamic_cast<TElevationGridNode*>(node);
            if (grid && !grid->HasValidData()) {
              EXPECT_EQ(points.Count(), 0);
              return;
            }
            (grid ? grids : extrusions)++;
            EXPECT_GT(points.Count(), 0) << node->NiceName();
            EXPECT_GT(Triangles(ifs->FdCoordIndex->Items()), 0) << node->NiceName();
            ExpectIndexesBelow(ifs->FdCoordIndex->Items(), points.Count());
            for (int64_t i = 0; i < points.Count(); ++i)
              for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(points[i].Data[c])) << node->NiceName() << " " << i;
          },
          false);
      // The message is evaluated only when the expectation fails, so reading the first entry needs
      // no check of its own.
      EXPECT_TRUE(warnings.Warnings.empty()) << xt::MessagesOf(warnings)[0];
    }
  }
  // Lower bounds on what was really examined. Without them the test would pass even if no file had
  // been read or no node found.
  EXPECT_GT(grids, 5);
  EXPECT_GT(extrusions, 20);
}

// The primitives' vertex budget lowers subdivisions from a file (10,000 x 10,000 and 10^8),
// with the warning naming the node, so that a tiny file cannot ask for gigabytes.
TEST_F(X3DNodesProxies, PrimitiveVertexBudgetLowersSubdivisions) {
  // The default budget (4M vertices) against the subdivisions the other limits allow.
  {
    NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>("Ball");
    sphere->FdSlices->SetValue(10000);
    sphere->FdStacks->SetValue(10000);
    NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>("Crate");
    box->FdDivisions->SetValue(100000000);
    xt::TWarningCatcher warnings;
    // The slices stay as asked; it is the stacks that give way to the budget.
    EXPECT_EQ(sphere->CalculateSlices(), 10000);
    const int64_t stacks = sphere->CalculateStacks();
    // The pair of checks pins the largest count that fits. With a budget of 4,000,000, for
    // instance, 399 rows of 10001 points need 3,990,399, and a 400th row would exceed it.
    EXPECT_LE(10001 * (stacks + 1), ContentLimits().PrimitiveVertexBudget);
    EXPECT_GT(10001 * (stacks + 2), ContentLimits().PrimitiveVertexBudget);
    // D divisions put D + 2 points along an edge, and the six faces do not share points. For a
    // budget of 4,000,000 the longest side would be 816, as 6 * 816 * 816 = 3,995,136.
    const int64_t side = box->CalculateDivisions() + 2;
    EXPECT_LE(6 * side * side, ContentLimits().PrimitiveVertexBudget);
    EXPECT_GT(6 * (side + 1) * (side + 1), ContentLimits().PrimitiveVertexBudget);
    // One warning for each node and in the order of the calls: the sphere's stacks first, then the
    // box's divisions.
    ASSERT_EQ(warnings.Warnings.size(), 2u);
    EXPECT_NE(warnings.Warnings[0].Message.find("Ball"), std::string::npos) << warnings.Warnings[0].Message;
    EXPECT_NE(warnings.Warnings[1].Message.find("Crate"), std::string::npos) << warnings.Warnings[1].Message;
  }
  // A small budget keeps the built proxies quick; the vertex budget still holds when lower.
  for (const auto& [primitiveBudget, vertexBudget] : {std::pair<int64_t, int64_t>{5000, 100000000}, {100000000, 5000}}) {
    SCOPED_TRACE(testing::Message() << "budgets " << primitiveBudget << ", " << vertexBudget);
    ContentLimits().PrimitiveVertexBudget = primitiveBudget;
    ContentLimits().VertexBudget = vertexBudget;
    // The pairs of the loop put the small number in one limit and then in the other, so each of
    // them is shown to bind when it is the lower.
    const int64_t budget = std::min(primitiveBudget, vertexBudget);
    NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>("Huge");
    NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>("Huge");
    NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>("Huge");
    NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>("Huge");
    for (int32_t value : {10000, 100000000}) {
      // Slices are held at 1000 so that a few rows still fit: 5000 allows four rows of 1001
      // points, which is three stacks for the sphere.
      sphere->FdSlices->SetValue(std::min(value, 1000));
      sphere->FdStacks->SetValue(value);
      cone->FdSlices->SetValue(std::min(value, 1000));
      cone->FdStacks->SetValue(value);
      cylinder->FdSlices->SetValue(std::min(value, 1000));
      cylinder->FdStacks->SetValue(value);
      box->FdDivisions->SetValue(value);
      xt::TWarningCatcher warnings;
      TAbstractGeometryNode* const nodes[] = {sphere.get(), cone.get(), cylinder.get(), box.get()};
      for (TAbstractGeometryNode* node : nodes) {
        NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*node, true);
        TIndexedFaceSetNode* ifs = FaceSet(proxy);
        ExpectConsistentMesh(*ifs);
        // The caps of a cone or cylinder add two rings of 1001 points.
        EXPECT_LE(Points(*ifs).Count(), budget + 2 * 1001) << node->X3DType();
        // The count without a proxy must use the lowered subdivisions too, or it would announce
        // far more triangles than are built.
        EXPECT_EQ(node->TrianglesCount(*FState, true, nullptr, nullptr), Triangles(ifs->FdCoordIndex->Items()));
      }
      for (const xt::TWarning& w : warnings.Warnings) EXPECT_NE(w.Message.find("Huge"), std::string::npos) << w.Message;
    }
    // The VRML 1.0 primitives take the default subdivisions, within the same budget.
    DefaultSliceCount = 1000;
    // The VRML 1.0 tests steer subdivision through these global defaults, so a huge default stands
    // in the place of a huge field value.
    DefaultStackCount = 100000000;
    DefaultDivisionCount = 100000000;
    NodeOwner<TSphereNode_1> sphere1 = TX3DNode::Create<TSphereNode_1>();
    NodeOwner<TCylinderNode_1> cylinder1 = TX3DNode::Create<TCylinderNode_1>();
    NodeOwner<TCubeNode_1> cube1 = TX3DNode::Create<TCubeNode_1>();
    TAbstractGeometryNode* const nodes1[] = {sphere1.get(), cylinder1.get(), cube1.get()};
    for (TAbstractGeometryNode* node : nodes1) {
      // The call also renews FProxyState, from which the points are read next; the VRML 1.0 face
      // set does not hold them itself.
      NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*node, true);
      const TVector3List& points =
          dynamic_cast<TCoordinate3Node_1&>(*FProxyState->VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3))
              .FdPoint->Items();
      EXPECT_LE(points.Count(), budget + 2 * 1001) << node->X3DType();
    }
    // Put back within the loop and not left to TearDown alone, so the second pair of budgets
    // starts from the ordinary defaults.
    ResetTriangulationDefaults();
  }
}
