// The VRML 97 NURBS nodes: the classes files of each version get, the curve and surface
// proxies and counts over single-precision knots and weights, the position interpolator, and
// the nodes that render nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;
using files_tests::TWarningCatcher;

namespace {

using X3DNodesVRML97NURBS = xt::TGeometryNodeTest;

// The control points of Surface run along u first: three rows of four, with y as the row number.
// The two inner points of the middle row have z 1, the others 0. The tests find nodes by these DEF
// names.
const char* const Vrml97 = R"(#VRML V2.0 utf8
DEF Curve Shape { geometry NurbsCurve { order 2 controlPoint [ 0 0 0, 4 0 0, 0 2 0 ] weight [ 1, 2, 1 ] tessellation 4 } }
DEF Surface Shape { geometry NurbsSurface { uDimension 4 vDimension 3
  controlPoint [ 0 0 0, 1 0 0, 2 0 0, 3 0 0, 0 1 0, 1 1 1, 2 1 1, 3 1 0, 0 2 0, 1 2 0, 2 2 0, 3 2 0 ] } }
DEF P NurbsPositionInterpolator { keyValue [ 0 0 0, 1 1 0, 2 1 0, 3 0 0 ] }
DEF C Contour2D { children Polyline2D { } }
DEF T Shape { geometry TrimmedSurface { surface NurbsSurface { } } }
DEF G NurbsGroup { children Shape { } }
DEF D CoordinateDeformer { children [ Shape { } Group { } ] }
)";

// A shape that is not found records a failure without stopping the test and gives null; a shape
// with no geometry gives null and no failure. The pointer does not own the node, so callers keep
// root alive while they use it.
TAbstractGeometryNode* GeometryOf(TX3DRootNode& root, const char* shape) {
  auto* node = xt::FindNamed<TShapeNode>(&root, shape);
  EXPECT_NE(node, nullptr) << shape;
  return node ? node->GetGeometry() : nullptr;
}

// Whatever state Proxy puts in proxyState is destroyed on return; the tests look at the returned
// node alone. The result is null for a node that has no proxy.
NodeOwner<TAbstractGeometryNode> ProxyOf(TAbstractGeometryNode& node, TX3DGraphTraverseState& state) {
  std::unique_ptr<TX3DGraphTraverseState> proxyState;
  return node.Proxy(state, false, proxyState);
}

}  // namespace

TEST_F(X3DNodesVRML97NURBS, ClassesByVersion) {
  const char* const x3d = R"(#X3D V3.3 utf8
PROFILE Full
Shape { geometry NurbsCurve { } }
NurbsPositionInterpolator { }
Contour2D { }
Shape { geometry NurbsSurface { } }
)";
  NodeOwner<TX3DRootNode> vrml = xt::LoadClassicText(Vrml97, "file:///t/a.wrl");
  // The header decides the class: NurbsCurve is TNurbsCurveNode_2 under V2.0 and TNurbsCurveNode
  // under V3.3.
  NodeOwner<TX3DRootNode> modern = xt::LoadClassicText(x3d);
  EXPECT_TRUE(GeometryOf(*vrml, "Curve")->Is<TNurbsCurveNode_2>());
  EXPECT_TRUE(xt::FindNamed<TNurbsPositionInterpolatorNode_2>(vrml.get(), "P"));
  EXPECT_TRUE(xt::FindNamed<TContour2DNode_2>(vrml.get(), "C"));
  const TMFNode& children = *modern->FdChildren;
  // The casts below are unchecked and go by the order of the statements in the text, so the count
  // is asserted before an index is used.
  ASSERT_EQ(children.Count(), 4);
  EXPECT_TRUE(static_cast<TShapeNode*>(children.Items(0))->GetGeometry()->Is<TNurbsCurveNode>());
  EXPECT_TRUE(children.Items(1)->Is<TNurbsPositionInterpolatorNode>());
  EXPECT_TRUE(children.Items(2)->Is<TContour2DNode>());
  EXPECT_TRUE(static_cast<TShapeNode*>(children.Items(3))->GetGeometry()->Is<TNurbsSurfaceNode>());
}

TEST_F(X3DNodesVRML97NURBS, CurveAndSurface) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Vrml97, "file:///t/a.wrl");
  TAbstractGeometryNode* curve = GeometryOf(*root, "Curve");
  NodeOwner<TAbstractGeometryNode> curveProxy = ProxyOf(*curve, State());
  const TMFVec3f* curvePoints = x3dnodes::CoordinatePoints(static_cast<TLineSetNode*>(curveProxy.get())->FdCoord);
  ASSERT_NE(curvePoints, nullptr);
  // Tessellation 4 makes 4 segments, hence 5 points, and the last one lies on the last control
  // point.
  ASSERT_EQ(curvePoints->Count(), 5);
  xt::ExpectVector(curvePoints->Items()[4], TVector3(0, 2, 0));
  // The weight 2 halves the middle point, in the box too.
  xt::ExpectVector(curve->LocalBoundingBox(State(), nullptr, nullptr).Max(), TVector3(2, 2, 0));
  EXPECT_FLOAT_EQ(curve->LocalBoundingBox(State(), nullptr, nullptr).Min().Data[0], 0);
  EXPECT_EQ(curve->TrianglesCount(State(), false, nullptr, nullptr), 0u);

  auto* surface = static_cast<TNurbsSurfaceNode*>(GeometryOf(*root, "Surface"));
  // With no tessellation given, the grid has twice as many steps as control points in each
  // direction: 8 by 6 steps make 48 quads, or 96 triangles.
  EXPECT_EQ(surface->TrianglesCount(State(), false, nullptr, nullptr), 96u);
  EXPECT_EQ(surface->SolidField(), surface->FdSolid);
  // The z of 1 comes from the two inner control points, which the surface bends toward without
  // reaching, so the box spans the control points.
  xt::ExpectVector(surface->LocalBoundingBox(State(), nullptr, nullptr).Max(), TVector3(3, 2, 1));
  {
    // Both directions are flagged closed; neither seam closes.
    TStringStream log;
    // The log is restarted into a local stream so that the text holds the messages of this one
    // proxy. It is finalized again before the text is taken and before the stream goes out of
    // scope.
    FinalizeOstrelLog();
    InitializeLog(&log);
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*surface, State());
    FinalizeOstrelLog();
    const std::string text = log.DataString();
    size_t lines = 0;
    for (size_t at = text.find("really closed (because"); at != std::string::npos;
         at = text.find("really closed (because", at + 1))
      ++lines;
    EXPECT_EQ(lines, 2u);
    auto* quads = static_cast<TIndexedQuadSetNode*>(proxy.get());
    // 8 by 6 steps need 9 by 7 points, and the 48 quads take 4 indexes each, 192 in all.
    EXPECT_EQ(x3dnodes::CoordinatePoints(quads->FdCoord)->Count(), 9 * 7);
    EXPECT_EQ(quads->FdIndex->Count(), 4 * 96 / 2);
  }
  surface->FdUDimension->SetValue(0);
  EXPECT_EQ(surface->TrianglesCount(State(), false, nullptr, nullptr), 0u);
}

TEST_F(X3DNodesVRML97NURBS, PositionInterpolator) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Vrml97, "file:///t/a.wrl");
  auto* interpolator = xt::FindNamed<TNurbsPositionInterpolatorNode_2>(root.get(), "P");
  ASSERT_NE(interpolator, nullptr);
  std::vector<TVector3> sent;
  interpolator->EventValue_changed->AddNotification(
      TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
        sent.push_back(static_cast<const TSFVec3f&>(value).Value());
      }));
  // Fractions 0 and 1 give the first and last keyValue. Both sends carry the same time stamp, and
  // both are still delivered.
  interpolator->EventSet_fraction->Send(0.0f, TX3DTime{1, 0});
  interpolator->EventSet_fraction->Send(1.0f, TX3DTime{1, 0});
  ASSERT_EQ(sent.size(), 2u);
  xt::ExpectVector(sent[0], TVector3(0, 0, 0));
  xt::ExpectVector(sent[1], TVector3(3, 0, 0));

  interpolator->FdOrder->SetValue(1);
  TWarningCatcher warnings;
  // With order 1 the curve is not evaluated: each send warns anew and nothing goes out, so sent
  // keeps its 2 earlier values.
  interpolator->EventSet_fraction->Send(0.5f, TX3DTime{1, 0});
  interpolator->EventSet_fraction->Send(0.6f, TX3DTime{2, 0});
  EXPECT_EQ(warnings.Warnings.size(), 2u);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(X3DNodesVRML97NURBS, NodesThatRenderNothingAndGroups) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Vrml97, "file:///t/a.wrl");
  auto* contour = xt::FindNamed<TContour2DNode_2>(root.get(), "C");
  TAbstractGeometryNode* trimmed = GeometryOf(*root, "T");
  ASSERT_TRUE(contour && trimmed);
  // The casts give both elements one type, which the braced list needs for its type to be deduced.
  for (TAbstractGeometryNode* node : {static_cast<TAbstractGeometryNode*>(contour), trimmed}) {
    EXPECT_FALSE(ProxyOf(*node, State()));
    EXPECT_TRUE(node->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
    EXPECT_EQ(node->VerticesCount(State(), false, nullptr, nullptr), 0u);
    EXPECT_EQ(node->TrianglesCount(State(), false, nullptr, nullptr), 0u);
  }
  EXPECT_EQ(xt::ActiveChildren(*contour).size(), 1u);
  EXPECT_EQ(xt::ActiveChildren(*xt::FindNamed<TNurbsGroupNode>(root.get(), "G")).size(), 1u);
  EXPECT_EQ(xt::ActiveChildren(*xt::FindNamed<TCoordinateDeformerNode>(root.get(), "D")).size(), 2u);
}
