// The Geometry2D nodes: their proxies in the z = 0 plane, the solidity they pass on, the
// subdivisions they use, and the nodes that render nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../files/OstrelFilesTestSupport.h"
#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// The subdivision defaults and the content limits are globals shared by the whole test program. A
// value written by one test would reach the next, so both are put back here before the base class
// cleans up.
class X3DNodesGeometry2D : public xt::TGeometryNodeTest {
protected:
  void TearDown() override {
    ResetTriangulationDefaults();
    ResetContentLimits();
    TGeometryNodeTest::TearDown();
  }
  // Starts with a null proxy state and expects the node to leave it null, so these proxies are
  // made without a state of their own. The result may be null, which is what the arc nodes give.
  // The caller must keep the owner alive while it uses pointers taken from it.
  NodeOwner<TAbstractGeometryNode> ProxyOf(TAbstractGeometryNode& node) {
    std::unique_ptr<TX3DGraphTraverseState> proxyState;
    NodeOwner<TAbstractGeometryNode> proxy = node.Proxy(State(), false, proxyState);
    EXPECT_EQ(proxyState, nullptr);
    return proxy;
  }
};

// Gives a borrowed pointer into the proxy, null when the proxy is missing or of another class.
// EXPECT records the failure but doesn't stop the test, so each caller follows with ASSERT_NE
// before using the pointer.
template <class T>
T* As(const NodeOwner<TAbstractGeometryNode>& proxy) {
  auto* result = dynamic_cast<T*>(proxy.get());
  EXPECT_NE(result, nullptr) << (proxy ? proxy->NiceName() : "no proxy");
  return result;
}

// ASSERT can't be used in a function that returns a value, so a coordinate node without points is
// recorded as a failure and the static empty list is returned. That keeps the reference valid;
// otherwise it refers to the list inside the node, so the proxy must outlive it.
const TVector3List& PointsOf(const TSFNode* coord) {
  static const TVector3List none;
  const TMFVec3f* points = x3dnodes::CoordinatePoints(coord);
  EXPECT_NE(points, nullptr);
  return points ? points->Items() : none;
}

// Copies the list into a std::vector, which gtest can compare with a literal and print when they
// differ.
std::vector<int32_t> Items(const TLongIntList& list) { return std::vector<int32_t>(list.L(), list.L() + list.Count()); }

}  // namespace

TEST_F(X3DNodesGeometry2D, Circle2DOutline) {
  NodeOwner<TCircle2DNode> circle = TX3DNode::Create<TCircle2DNode>("C", "file:///base/");
  circle->FdSlices->SetValue(4);
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*circle);
  auto* lines = As<TLineSetNode>(proxy);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->Name(), "C");
  EXPECT_EQ(lines->BaseUrl(), "file:///base/");
  const TVector3List& points = PointsOf(lines->FdCoord);
  // Four slices give five points: a start at the top, quarter turns clockwise as seen from +z,
  // then the start again. The repeat is needed because a line set doesn't join its last vertex to
  // its first. All five belong to one line, hence the single vertex count of 5.
  const TVector3 expected[] = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}};
  ASSERT_EQ(points.Count(), 5);
  for (int i = 0; i < 5; ++i) xt::ExpectVector(points[i], expected[i]);
  EXPECT_EQ(Items(lines->FdVertexCount->Items()), std::vector<int32_t>{5});
  EXPECT_EQ(lines->FdCoord->Value()->Name(), "");
  EXPECT_FALSE(circle->ProxyDependsOnOverTriangulate());

  // Fewer than 3 slices take the default; too many are lowered with a warning naming the node.
  struct TCase {
    int32_t Slices;
    int32_t Expected;
    bool Warns;
  };
  // 2 and 3 stand on either side of the smallest accepted count.
  const TCase cases[] = {{2, 30, false}, {-1, 30, false}, {3, 3, false}, {1000000000, 10000, true}};
  for (const TCase& c : cases) {
    NodeOwner<TCircle2DNode> node = TX3DNode::Create<TCircle2DNode>("Big");
    node->FdSlices->SetValue(c.Slices);
    // Made anew for each case, so the count below covers this node's warnings alone.
    files_tests::TWarningCatcher warnings;
    EXPECT_EQ(node->CalculateSlices(), c.Expected) << c.Slices;
    EXPECT_EQ(warnings.Warnings.size(), c.Warns ? 1u : 0u) << c.Slices;
    // The size check above doesn't stop the test, so the list is tested again before its first
    // element is read.
    if (c.Warns && !warnings.Warnings.empty())
      EXPECT_NE(warnings.Warnings[0].Message.find("Big"), std::string::npos) << warnings.Warnings[0].Message;
  }
}

TEST_F(X3DNodesGeometry2D, Disk2DFanAndRing) {
  NodeOwner<TDisk2DNode> disk = TX3DNode::Create<TDisk2DNode>();
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*disk);
  auto* fan = As<TTriangleFanSetNode>(proxy);
  ASSERT_NE(fan, nullptr);
  const TVector3List& points = PointsOf(fan->FdCoord);
  // The default 30 slices give 32 points: the centre, 30 points on the rim, and the first rim
  // point once more to close the fan. That is why point 31 equals point 1 and the one fan counts
  // 32 vertices.
  ASSERT_EQ(points.Count(), 32);
  xt::ExpectVector(points[0], TVector3(0, 0, 0));
  xt::ExpectVector(points[1], TVector3(1, 0, 0));
  xt::ExpectVector(points[31], points[1]);
  EXPECT_EQ(Items(fan->FdFanCount->Items()), std::vector<int32_t>{32});
  // solid FALSE (the default) is passed on, so back faces are drawn.
  EXPECT_FALSE(fan->IsSolid());
  disk->FdSolid->SetValue(true);
  // A new proxy is asked for after the field changes. Its temporary owner lives to the end of the
  // statement, which is long enough for the call.
  EXPECT_TRUE(ProxyOf(*disk)->IsSolid());

  // An inner radius makes a ring of quads between the rims, facing +z.
  disk->FdInnerRadius->SetValue(0.5f);
  disk->FdSolid->SetValue(false);
  NodeOwner<TAbstractGeometryNode> ringProxy = ProxyOf(*disk);
  auto* ring = As<TIndexedQuadSetNode>(ringProxy);
  ASSERT_NE(ring, nullptr);
  EXPECT_FALSE(ring->IsSolid());
  const TVector3List& ringPoints = PointsOf(ring->FdCoord);
  // 62 is 2 x 31: outer and inner points alternate, even indexes at radius 1 and odd ones at 0.5,
  // for 30 slices plus the repeated start.
  ASSERT_EQ(ringPoints.Count(), 62);
  for (int64_t i = 0; i < ringPoints.Count(); ++i) {
    EXPECT_NEAR(ringPoints[i].Length(), i % 2 == 0 ? 1.0f : 0.5f, 1e-5f) << i;
    EXPECT_EQ(ringPoints[i].Data[2], 0.0f);
  }
  const TLongIntList& index = ring->FdIndex->Items();
  // 30 quads with 4 indexes each.
  ASSERT_EQ(index.Count(), 120);
  for (int64_t q = 0; q < 30; ++q) {
    const TVector3 a = ringPoints[index[4 * q]], b = ringPoints[index[4 * q + 1]], c = ringPoints[index[4 * q + 2]];
    // The cross product of two successive edges points along +z when the corners run
    // counterclockwise as seen from +z. A zero would mean a quad whose first three corners are in
    // line, so the test is strictly greater.
    EXPECT_GT(TVector3::CrossProduct(b - a, c - b).Data[2], 0) << "quad " << q;
  }
  // Each of the 30 quads counts as two triangles.
  EXPECT_EQ(ring->TrianglesCount(State(), false, nullptr, nullptr), 60u);
}

TEST_F(X3DNodesGeometry2D, PolylinePolypointTriangleSetAndRectangle) {
  NodeOwner<TPolyline2DNode> polyline = TX3DNode::Create<TPolyline2DNode>();
  // A single point can't make a line, yet the proxy is still built with a vertex count of 1. The
  // short line is turned down later, when the coordinate ranges are made.
  polyline->FdLineSegments->Items().Assign({TVector2(1, 2)});
  NodeOwner<TAbstractGeometryNode> lineProxy = ProxyOf(*polyline);
  auto* lines = As<TLineSetNode>(lineProxy);
  ASSERT_NE(lines, nullptr);
  xt::ExpectVector(PointsOf(lines->FdCoord)[0], TVector3(1, 2, 0));
  EXPECT_EQ(Items(lines->FdVertexCount->Items()), std::vector<int32_t>{1});
  {
    // Its only range is too short to draw.
    files_tests::TWarningCatcher warnings;
    int ranges = 0;
    // The handler merely counts its calls, so zero shows that the short line was left out and not
    // handed over as a range of one vertex.
    lines->InternalMakeCoordRanges(State(), TAbstractGeometryNode::TCoordRangeHandler::Make(
                                                [&](int32_t, int64_t, int64_t) { ++ranges; }));
    EXPECT_EQ(ranges, 0);
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Message, "Vertex count is less than 2 in LineSet");
  }

  NodeOwner<TPolypoint2DNode> polypoint = TX3DNode::Create<TPolypoint2DNode>();
  polypoint->FdPoint->Items().Assign({TVector2(1, 2), TVector2(-3, 4)});
  NodeOwner<TAbstractGeometryNode> pointProxy = ProxyOf(*polypoint);
  auto* pointSet = As<TPointSetNode>(pointProxy);
  ASSERT_NE(pointSet, nullptr);
  ASSERT_EQ(PointsOf(pointSet->FdCoord).Count(), 2);
  // The second point is checked, so both the order of the points and the added z = 0 are covered.
  xt::ExpectVector(PointsOf(pointSet->FdCoord)[1], TVector3(-3, 4, 0));

  NodeOwner<TTriangleSet2DNode> triangles = TX3DNode::Create<TTriangleSet2DNode>();
  triangles->FdVertices->Items().Assign({TVector2(0, 0), TVector2(1, 0), TVector2(0, 1)});
  // Both values are tried, since one alone could match a fixed answer in the proxy.
  for (bool solid : {false, true}) {
    triangles->FdSolid->SetValue(solid);
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*triangles);
    auto* set = As<TTriangleSetNode>(proxy);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->IsSolid(), solid);
    xt::ExpectVector(PointsOf(set->FdCoord)[2], TVector3(0, 1, 0));
    EXPECT_EQ(set->TrianglesCount(State(), false, nullptr, nullptr), 1u);
  }

  NodeOwner<TRectangle2DNode> rectangle = TX3DNode::Create<TRectangle2DNode>("R");
  // The rectangle is centred on the origin, so a size of 4 x 2 runs from (-2, -1) to (2, 1).
  // Corners 0 and 2 are opposite each other, and checking these two fixes the whole extent.
  rectangle->FdSize->SetValue(TVector2(4, 2));
  rectangle->FdSolid->SetValue(true);
  NodeOwner<TAbstractGeometryNode> quadProxy = ProxyOf(*rectangle);
  auto* quads = As<TQuadSetNode>(quadProxy);
  ASSERT_NE(quads, nullptr);
  EXPECT_TRUE(quads->IsSolid());
  EXPECT_TRUE(rectangle->IsSolid());
  const TVector3List& corners = PointsOf(quads->FdCoord);
  ASSERT_EQ(corners.Count(), 4);
  xt::ExpectVector(corners[0], TVector3(-2, -1, 0));
  xt::ExpectVector(corners[2], TVector3(2, 1, 0));
  auto* texCoord = dynamic_cast<TTextureCoordinateNode*>(quads->FdTexCoord->Value());
  ASSERT_NE(texCoord, nullptr);
  EXPECT_EQ(texCoord->FdPoint->Items().Count(), 4);
  // Corner 2 lies at the largest x, so its first texture coordinate is 1.
  EXPECT_EQ(texCoord->FdPoint->Items()[2].Data[0], 1.0f);
  // Through the proxy, the box is the rectangle's.
  const TBox3D box = rectangle->LocalBoundingBox(State(), quads, nullptr);
  xt::ExpectVector(box.Max(), TVector3(2, 1, 0));
}

TEST_F(X3DNodesGeometry2D, ArcsRenderNothing) {
  NodeOwner<TArc2DNode> arc = TX3DNode::Create<TArc2DNode>();
  NodeOwner<TArcClose2DNode> arcClose = TX3DNode::Create<TArcClose2DNode>();
  // The casts give both elements the same pointer type, without which the braced list has no type
  // to deduce.
  for (TAbstractGeometryNode* node : {static_cast<TAbstractGeometryNode*>(arc.get()),
                                      static_cast<TAbstractGeometryNode*>(arcClose.get())}) {
    EXPECT_FALSE(ProxyOf(*node));
    // The node must answer these questions itself, since there is no proxy to ask: an empty box
    // and zero counts.
    EXPECT_TRUE(node->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
    EXPECT_TRUE(node->BoundingBox(State(), nullptr, nullptr).IsEmpty());
    EXPECT_EQ(node->VerticesCount(State(), false, nullptr, nullptr), 0u);
    EXPECT_EQ(node->TrianglesCount(State(), false, nullptr, nullptr), 0u);
  }
  // The solid field is still reported, although the node draws nothing.
  EXPECT_EQ(arcClose->SolidField(), arcClose->FdSolid);
}

TEST_F(X3DNodesGeometry2D, FieldsChangeGeometry) {
  // Owners of different node classes are held here through their common base, so a single loop can
  // walk the fields of all eight.
  NodeOwner<TX3DNode> nodes[] = {
      TX3DNode::Create<TArc2DNode>(),      TX3DNode::Create<TArcClose2DNode>(), TX3DNode::Create<TCircle2DNode>(),
      TX3DNode::Create<TDisk2DNode>(),     TX3DNode::Create<TPolyline2DNode>(), TX3DNode::Create<TPolypoint2DNode>(),
      TX3DNode::Create<TRectangle2DNode>(), TX3DNode::Create<TTriangleSet2DNode>()};
  for (const auto& node : nodes)
    for (int32_t i = 0; i < node->FieldsCount(); ++i) {
      TX3DField* field = node->Fields(i);
      // The metadata field doesn't describe the shape, so it isn't held to the rule that a change
      // of a field is a change of geometry.
      if (field->Name() == "metadata") continue;
      EXPECT_EQ(field->ChangeKind(), TX3DChangeKind::chGeometry) << node->X3DType() << "." << field->Name();
    }
}

TEST_F(X3DNodesGeometry2D, FilesGiveAnglesInTheirUnitAndTheOldPointName) {
  // Stays alive through both loads, so neither the unit statement nor the old field name may cause
  // a warning.
  files_tests::TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
PROFILE Full
UNIT angle degree 0.017453292519943295
Shape { geometry DEF A Arc2D { startAngle 90 endAngle 180 } }
Shape { geometry DEF C ArcClose2D { startAngle 45 } }
)");
  auto* arc = xt::FindNamed<TArc2DNode>(root.get(), "A");
  auto* arcClose = xt::FindNamed<TArcClose2DNode>(root.get(), "C");
  ASSERT_TRUE(arc && arcClose);
  // The UNIT factor is pi / 180, so the 90 in the file is held as 90 x 0.0174533 = 1.5708 radians.
  // The tolerance allows for rounding.
  EXPECT_NEAR(arc->FdStartAngle->Value(), std::numbers::pi / 2, 1e-6);
  EXPECT_NEAR(arc->FdEndAngle->Value(), std::numbers::pi, 1e-6);
  EXPECT_NEAR(arcClose->FdStartAngle->Value(), std::numbers::pi / 4, 1e-6);

  NodeOwner<TX3DRootNode> vrml = xt::LoadClassicText(R"(#VRML V2.0 utf8
Shape { geometry DEF P Polyline2D { point [ 0 0, 1 1, 2 0 ] } }
)", "file:///t/a.wrl");
  auto* polyline = xt::FindNamed<TPolyline2DNode>(vrml.get(), "P");
  ASSERT_NE(polyline, nullptr);
  // The file names the field `point`, yet its three pairs arrive in FdLineSegments.
  EXPECT_EQ(polyline->FdLineSegments->Items().Count(), 3);
  // The streamed message is evaluated only if the check fails, and then the list has a first
  // element to read.
  EXPECT_TRUE(warnings.Warnings.empty()) << warnings.Warnings[0].Message;
}
