// The X3D NURBS nodes: curve and surface proxies with their checks of what content gives, the
// limits on tessellation, the seams of closed surfaces, boxes with weights, the interpolators,
// and the nodes that are only kept.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "x3d/OstrelNURBS.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;
using files_tests::TWarningCatcher;

namespace {

// Gives the tests the traversal state of the base fixture and a short way to a node's proxy, the
// simpler geometry that stands in for a NURBS node.
class X3DNodesNURBS : public xt::TGeometryNodeTest {
protected:
  // The content limits are shared by the whole process and one test lowers them. Restoring them
  // here works even when that test stops early at a failed assertion.
  void TearDown() override {
    ResetContentLimits();
    TGeometryNodeTest::TearDown();
  }
  // The state that Proxy may hand back is dropped on return; the tests look at the proxy node
  // only.
  NodeOwner<TAbstractGeometryNode> ProxyOf(TAbstractGeometryNode& node) {
    std::unique_ptr<TX3DGraphTraverseState> proxyState;
    return node.Proxy(State(), false, proxyState);
  }
};

// Sends the log into a string while it exists.
class TLogCapture {
public:
  TLogCapture() {
    // Ends a log that may already be running, so that the new one writes to Stream.
    FinalizeOstrelLog();
    InitializeLog(&Stream);
  }
  // The log holds a pointer to Stream. The destructor's body runs before the members are
  // destroyed, so the log is ended while the stream still exists.
  ~TLogCapture() { FinalizeOstrelLog(); }
  // A copy would have a stream of its own that the log does not write to, and its destructor would
  // end the log a second time.
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  int Count(std::string_view text) const {
    const std::string log = Stream.DataString();
    int n = 0;
    // The search resumes one character after each hit, so overlapping occurrences count too.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  TStringStream Stream;
};

// Keeps the texts alone, in the order given, so that a test can compare the whole list and notice
// an extra warning as well as a missing one.
std::vector<std::string> Messages(const TWarningCatcher& catcher) {
  std::vector<std::string> result;
  for (const auto& w : catcher.Warnings) result.push_back(w.Message);
  return result;
}

// A Coordinate node with `points`, put into `field`.
void GiveCoordinate(TSFNode& field, std::initializer_list<TVector3> points) {
  // The local owner goes at the end of the function; from then on the field keeps the node alive.
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  coordinate->FdPoint->Items().Assign(points);
  field.SetValue(coordinate.get());
}

// Null when the field gives no coordinate points. The result points into the node, so the proxy
// that owns it has to outlive its use.
const TVector3List* PointsOf(const TSFNode& coord) {
  const TMFVec3f* points = x3dnodes::CoordinatePoints(&coord);
  return points ? &points->Items() : nullptr;
}

// A grid of uDimension x vDimension points (x = i, y = j, z = (i + j) % 2), u fastest.
void GiveGrid(TSFNode& field, int uDimension, int vDimension) {
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  // Point (i, j) lands at index j * uDimension + i. In a 4 x 3 grid the last point is number 11,
  // at (3, 2) with z = 5 % 2 = 1.
  for (int j = 0; j < vDimension; ++j)
    for (int i = 0; i < uDimension; ++i) coordinate->FdPoint->Items().Add(TVector3(float(i), float(j), float((i + j) % 2)));
  field.SetValue(coordinate.get());
}

// Listens to `event` and keeps the vectors sent, in order, with the name of the event.
struct TVectorRecorder {
  std::vector<std::pair<std::string, TVector4>> Values;
  void Listen(TX3DEvent* event) {
    // The callback holds a pointer to this recorder, so the recorder must exist, at the same
    // address, for as long as the event may be sent.
    event->AddNotification(TX3DEventReceive::Make([this](TX3DEvent* e, const TX3DField& value, const TX3DTime&) {
      TVector4 v;
      // A vector is padded with a fourth component of 0, so both kinds of value fit one list; a
      // rotation fills all four.
      if (const auto* vec = dynamic_cast<const TSFVec3f*>(&value)) v = TVector4(vec->Value(), 0);
      if (const auto* rotation = dynamic_cast<const TSFRotation*>(&value)) v = rotation->Value();
      Values.push_back({e->Name(), v});
    }));
  }
};

}  // namespace

TEST_F(X3DNodesNURBS, CurveProxyIsTheTessellatedCurve) {
  NodeOwner<TNurbsCurveNode> curve = TX3DNode::Create<TNurbsCurveNode>("Curve", "file:///base/");
  GiveCoordinate(*curve->FdControlPoint, {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}});
  // A positive tessellation gives that number of steps, so 10 makes 11 points, both ends included.
  curve->FdTessellation->SetValue(10);
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*curve);
  auto* lines = dynamic_cast<TLineSetNode*>(proxy.get());
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->Name(), "Curve");
  EXPECT_EQ(lines->FdCoord->Value()->BaseUrl(), "file:///base/");
  const TVector3List* points = PointsOf(*lines->FdCoord);
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->Count(), 11);
  // The curve starts and ends on its first and last control points, although it only approaches
  // the ones between.
  xt::ExpectVector((*points)[0], TVector3(0, 0, 0));
  xt::ExpectVector((*points)[10], TVector3(4, 0, 0));
  // One polyline through all 11 points.
  EXPECT_EQ(lines->FdVertexCount->Items().Count(), 1);
  EXPECT_EQ(lines->FdVertexCount->Items()[0], 11);
  // The node's own knots are left as they were.
  EXPECT_EQ(curve->FdKnot->Count(), 0);
  EXPECT_FALSE(curve->ProxyDependsOnOverTriangulate());
  EXPECT_EQ(curve->TrianglesCount(State(), false, nullptr, nullptr), 0u);
  // The control points are the curve's only active child.
  EXPECT_EQ(xt::ActiveChildren(*curve), std::vector<TX3DNode*>{curve->FdControlPoint->Value()});

  // Without a Coordinate the LineSet stays empty.
  NodeOwner<TNurbsCurveNode> bare = TX3DNode::Create<TNurbsCurveNode>();
  NodeOwner<TAbstractGeometryNode> empty = ProxyOf(*bare);
  // The proxy is still a LineSet, with no coordinate node, so a caller need not expect null.
  EXPECT_EQ(static_cast<TLineSetNode*>(empty.get())->FdCoord->Value(), nullptr);
  EXPECT_TRUE(bare->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
}

// A curve that cannot be evaluated gives an empty LineSet and one warning. Having no points is
// ordinary and stays silent.
TEST_F(X3DNodesNURBS, CurvesThatDoNotFitBuildNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* Name;
    int Points;
    int32_t Order;
    std::vector<double> Knot;
    const char* Warning;  // null: none
  };
  // Four points of order 3 need 4 + 3 = 7 knots, so both knot lists have the right length and are
  // refused for their values. Order INT32_MAX must be compared with the point count before the two
  // are added, as the sum does not fit 32 bits. NaN makes every ordering comparison false, so it
  // needs the check for finite values.
  const TCase cases[] = {
      {"no points", 0, 3, {}, nullptr},
      {"order 1", 4, 1, {}, "NURBS order must be >= 2"},
      {"order above the points", 4, 5, {}, "NURBS order must be <= number of control points"},
      {"huge order", 4, INT32_MAX, {}, "NURBS order must be <= number of control points"},
      {"decreasing knots", 4, 3, {0, 0, 0, 1, 0.5, 1, 1}, "NURBS knots must be finite and must not decrease"},
      {"NaN knot", 4, 3, {0, 0, 0, nan, 1, 1, 1}, "NURBS knots must be finite and must not decrease"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TNurbsCurveNode> curve = TX3DNode::Create<TNurbsCurveNode>();
    NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
    for (int i = 0; i < c.Points; ++i) coordinate->FdPoint->Items().Add(TVector3(float(i), 0, 0));
    curve->FdControlPoint->SetValue(coordinate.get());
    curve->FdOrder->SetValue(c.Order);
    curve->FdKnot->Items().Assign(std::span<const double>(c.Knot));
    TWarningCatcher warnings;
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*curve);
    EXPECT_EQ(static_cast<TLineSetNode*>(proxy.get())->FdCoord->Value(), nullptr);
    EXPECT_EQ(Messages(warnings), c.Warning ? std::vector<std::string>{c.Warning} : std::vector<std::string>{});
  }
}

TEST_F(X3DNodesNURBS, HugeTessellationsAreLowered) {
  NodeOwner<TNurbsCurveNode> curve = TX3DNode::Create<TNurbsCurveNode>("Long");
  GiveCoordinate(*curve->FdControlPoint, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  // Asks for 10^9 + 1 samples; the limit for one direction lowers that to 10000.
  curve->FdTessellation->SetValue(1000000000);
  {
    TWarningCatcher warnings;
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*curve);
    EXPECT_EQ(PointsOf(*static_cast<TLineSetNode*>(proxy.get())->FdCoord)->Count(), 10000);
    EXPECT_EQ(Messages(warnings), std::vector<std::string>{
                                      "NurbsCurve(Long): NURBS tessellation 1000000001 is too large, using 10000"});
    // Once per node.
    ProxyOf(*curve);
    EXPECT_EQ(warnings.Warnings.size(), 1u);
  }

  // A surface asking for 10^9 samples in each direction counts the triangles of 2000 x 2000
  // samples, and builds nothing to count them.
  NodeOwner<TNurbsPatchSurfaceNode> surface = TX3DNode::Create<TNurbsPatchSurfaceNode>("Wide");
  GiveGrid(*surface->FdControlPoint, 3, 3);
  surface->FdUDimension->SetValue(3);
  surface->FdVDimension->SetValue(3);
  surface->FdUTessellation->SetValue(1000000000);
  // A negative tessellation is multiplied by the dimension: 10^9 * 3 + 1 = 3000000001 samples,
  // which is more than 32 bits hold and is printed in full by the warning below.
  surface->FdVTessellation->SetValue(-1000000000);
  // 2000 samples make 1999 quads in each direction, and each quad counts as two triangles.
  EXPECT_EQ(surface->TrianglesCount(State(), false, nullptr, nullptr), 2u * 1999 * 1999);

  // With lower limits the proxy is built as lowered.
  ContentLimits().NurbsTessellation = 300;
  ContentLimits().NurbsSamples = 10000;
  // The triangles were already counted on this node, yet its warning is still to come: counting
  // does not use up the one warning per node.
  TWarningCatcher warnings;
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*surface);
  auto* quads = static_cast<TIndexedQuadSetNode*>(proxy.get());
  EXPECT_EQ(PointsOf(*quads->FdCoord)->Count(), 100 * 100);
  EXPECT_EQ(quads->FdIndex->Count(), 4 * 99 * 99);
  EXPECT_EQ(Messages(warnings), std::vector<std::string>{"NurbsPatchSurface(Wide): NURBS tessellation 1000000001 x "
                                                         "3000000001 is too large, using 100 x 100"});
  EXPECT_EQ(surface->TrianglesCount(State(), false, nullptr, nullptr), 2u * 99 * 99);
}

// Follows a 4 x 3 grid of control points through to the quads: sample positions, index order,
// generated texture coordinates, and the flags copied from the surface.
TEST_F(X3DNodesNURBS, SurfaceProxy) {
  NodeOwner<TNurbsPatchSurfaceNode> surface = TX3DNode::Create<TNurbsPatchSurfaceNode>("S");
  GiveGrid(*surface->FdControlPoint, 4, 3);
  surface->FdUDimension->SetValue(4);
  surface->FdVDimension->SetValue(3);
  surface->FdSolid->SetValue(false);
  NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*surface);
  auto* quads = dynamic_cast<TIndexedQuadSetNode*>(proxy.get());
  ASSERT_NE(quads, nullptr);
  // Default tessellations: 2 * 4 + 1 by 2 * 3 + 1 samples.
  const TVector3List& points = *PointsOf(*quads->FdCoord);
  ASSERT_EQ(points.Count(), 9 * 7);
  xt::ExpectVector(points[0], TVector3(0, 0, 0));
  // Index 8 ends the first row of 9 samples, which is control point (3, 0) with z = 3 % 2 = 1.
  xt::ExpectVector(points[8], TVector3(3, 0, 1));
  xt::ExpectVector(points[9 * 7 - 1], TVector3(3, 2, 1));
  // 9 x 7 samples make 8 x 6 quads of four indices each.
  ASSERT_EQ(quads->FdIndex->Count(), 4 * 8 * 6);
  // The first quad: (1, 1), (0, 1), (0, 0), (1, 0).
  const TLongIntList& index = quads->FdIndex->Items();
  // Sample (u, v) has index v * 9 + u, so (1, 1) is 10 and (0, 1) is 9.
  EXPECT_EQ((std::vector<int32_t>{index[0], index[1], index[2], index[3]}), (std::vector<int32_t>{10, 9, 0, 1}));
  EXPECT_FALSE(quads->IsSolid());
  EXPECT_TRUE(quads->FdCcw->Value());
  // No Normal node is generated for this surface, while texture coordinates are.
  EXPECT_EQ(quads->FdNormal->Value(), nullptr);
  auto* texCoord = dynamic_cast<TTextureCoordinateNode*>(quads->FdTexCoord->Value());
  ASSERT_NE(texCoord, nullptr);
  ASSERT_EQ(texCoord->FdPoint->Count(), 63);
  // Texture coordinates run from 0 to 1 over the samples: the last one has u = 1, and sample 9,
  // the first of the second row, has v = 1/6.
  EXPECT_FLOAT_EQ(texCoord->FdPoint->Items()[62].Data[0], 1);
  EXPECT_FLOAT_EQ(texCoord->FdPoint->Items()[9].Data[1], 1.0f / 6);
  // 8 * 6 quads, two triangles each.
  EXPECT_EQ(surface->TrianglesCount(State(), false, nullptr, nullptr), 96u);
  EXPECT_EQ(surface->SolidField(), surface->FdSolid);

  // A given texture-coordinate node is used as it is.
  NodeOwner<TTextureCoordinateNode> given = TX3DNode::Create<TTextureCoordinateNode>();
  surface->FdTexCoord->SetValue(given.get());
  NodeOwner<TAbstractGeometryNode> withTexCoord = ProxyOf(*surface);
  EXPECT_EQ(static_cast<TIndexedQuadSetNode*>(withTexCoord.get())->FdTexCoord->Value(), given.get());
  EXPECT_EQ(xt::ActiveChildren(*surface),
            (std::vector<TX3DNode*>{surface->FdControlPoint->Value(), given.get()}));
}

// As with curves, a surface that does not fit gives an empty quad set and one warning, and no
// control points at all give no warning, even though 0 is not 4 * 3.
TEST_F(X3DNodesNURBS, SurfacesThatDoNotFitBuildNothing) {
  struct TCase {
    int Points;
    int32_t UDimension, VDimension, UOrder;
    const char* Warning;
  };
  // In the second row -2 * -3 is 6, exactly the number of points, so comparing the count alone
  // would accept it; the sign of the dimensions has to be checked as well. In the last order case
  // 7 exceeds the 4 points along u.
  const TCase cases[] = {
      {11, 4, 3, 3, "Number of coordinates in Nurbs[Patch]Surface.controlPoint (11) doesn't match uDimension * "
                    "vDimension (4 * 3 = 12)"},
      {6, -2, -3, 3, "Nurbs[Patch]Surface.u/vDimension must be >= 0"},
      {12, 4, 3, 1, "NURBS order must be >= 2"},
      {12, 4, 3, 7, "NURBS order must be <= number of control points"},
      {0, 4, 3, 3, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Points);
    NodeOwner<TNurbsPatchSurfaceNode> surface = TX3DNode::Create<TNurbsPatchSurfaceNode>();
    NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
    for (int i = 0; i < c.Points; ++i) coordinate->FdPoint->Items().Add(TVector3(float(i), 0, 0));
    surface->FdControlPoint->SetValue(coordinate.get());
    surface->FdUDimension->SetValue(c.UDimension);
    surface->FdVDimension->SetValue(c.VDimension);
    surface->FdUOrder->SetValue(c.UOrder);
    TWarningCatcher warnings;
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*surface);
    EXPECT_EQ(static_cast<TIndexedQuadSetNode*>(proxy.get())->FdCoord->Value(), nullptr);
    EXPECT_EQ(Messages(warnings), c.Warning ? std::vector<std::string>{c.Warning} : std::vector<std::string>{});
  }
}

// uClosed is a claim by the content that is checked against the geometry. If the edges meet, the
// last column of quads is joined to the first column of samples; if not, the claim is ignored and
// the surface stays open.
TEST_F(X3DNodesNURBS, ClosedSurfacesShareTheirSeamOnlyWhenItCloses) {
  for (bool seamCloses : {false, true}) {
    SCOPED_TRACE(seamCloses);
    NodeOwner<TNurbsPatchSurfaceNode> surface = TX3DNode::Create<TNurbsPatchSurfaceNode>();
    GiveGrid(*surface->FdControlPoint, 3, 3);
    TVector3List& grid = static_cast<TCoordinateNode*>(surface->FdControlPoint->Value())->FdPoint->Items();
    if (seamCloses)
      for (int j = 0; j < 3; ++j) grid[j * 3 + 2] = grid[j * 3];
    surface->FdUDimension->SetValue(3);
    surface->FdVDimension->SetValue(3);
    surface->FdUClosed->SetValue(true);
    // Must exist before the proxy is built, because the check writes its result to the log during
    // the build.
    TLogCapture log;
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*surface);
    EXPECT_EQ(log.Count("Checking if NURBS surface is really closed: yes"), seamCloses ? 1 : 0);
    EXPECT_EQ(log.Count("Checking if NURBS surface is really closed (because it's VRML 97 NurbsSurface or "
                        "NurbsPatchSurface with .xClosed is TRUE): no, ignoring (otherwise would cause invalid "
                        "geometry/normals)"),
              seamCloses ? 0 : 1);
    // 7 x 7 samples: the last column is used only by an open surface.
    const TLongIntList& index = static_cast<TIndexedQuadSetNode*>(proxy.get())->FdIndex->Items();
    bool lastColumnUsed = false;
    // Rows hold 7 samples, so an index with remainder 6 belongs to the last column.
    for (int64_t i = 0; i < index.Count(); ++i) lastColumnUsed = lastColumnUsed || index[i] % 7 == 6;
    EXPECT_EQ(lastColumnUsed, !seamCloses);
  }
}

// The trimming contours are kept but do not cut the surface. Unlike the tessellation warning,
// which comes once per node, this one is repeated at each build, hence two messages for two
// proxies.
TEST_F(X3DNodesNURBS, TrimmedSurfaceWarnsAtEachBuild) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
PROFILE Full
Shape { geometry DEF T NurbsTrimmedSurface {
  uDimension 2 vDimension 2 uOrder 2 vOrder 2
  controlPoint Coordinate { point [ 0 0 0, 1 0 0, 0 1 0, 1 1 0 ] }
  trimmingContour [ Contour2D { } Contour2D { } ]
} }
)");
  auto* trimmed = xt::FindNamed<TNurbsTrimmedSurfaceNode>(root.get(), "T");
  ASSERT_NE(trimmed, nullptr);
  TWarningCatcher warnings;
  for (int i = 0; i < 2; ++i) {
    NodeOwner<TAbstractGeometryNode> proxy = ProxyOf(*trimmed);
    // With default tessellation a dimension of 2 gives 2 * 2 + 1 = 5 samples, so 25 points.
    EXPECT_EQ(PointsOf(*static_cast<TIndexedQuadSetNode*>(proxy.get())->FdCoord)->Count(), 25);
  }
  EXPECT_EQ(Messages(warnings), std::vector<std::string>(2, "NurbsTrimmedSurface.trimmingContour is not implemented "
                                                            "yet (that is, NurbsTrimmedSurface is rendered just like "
                                                            "NurbsPatchSurface)"));
  // The control points and the two contours.
  EXPECT_EQ(xt::ActiveChildren(*trimmed).size(), 3u);
}

// The box is made from the control points divided by their weights, without tessellating: (2, 0,
// 0) with weight 2 counts as (1, 0, 0).
TEST_F(X3DNodesNURBS, BoxesOfWeightedControlPoints) {
  NodeOwner<TNurbsCurveNode> curve = TX3DNode::Create<TNurbsCurveNode>();
  GiveCoordinate(*curve->FdControlPoint, {{0, 0, 0}, {2, 0, 0}});
  curve->FdWeight->Items().Assign({1, 2});
  xt::ExpectVector(curve->LocalBoundingBox(State(), nullptr, nullptr).Max(), TVector3(1, 0, 0));
  // BoundingBox applies the state's transformation and LocalBoundingBox does not, so only the
  // former moves up by 3.
  State().ModelTransform.Transform = MakeTranslationMatrix(TVector3(0, 3, 0));
  xt::ExpectVector(curve->BoundingBox(State(), nullptr, nullptr).Max(), TVector3(1, 3, 0));

  NodeOwner<TNurbsPatchSurfaceNode> surface = TX3DNode::Create<TNurbsPatchSurfaceNode>();
  // The surface's dimensions are left unset; the box needs just the points and weights, and (4, 0,
  // 0) with weight 4 gives (1, 0, 0).
  GiveCoordinate(*surface->FdControlPoint, {{0, 0, 0}, {4, 0, 0}});
  surface->FdWeight->Items().Assign({1, 4});
  xt::ExpectVector(surface->LocalBoundingBox(State(), nullptr, nullptr).Max(), TVector3(1, 0, 0));
}

// Seven points of order 4 form (7 - 1) / 3 = 2 Bezier segments. The knots are 0 four times, 1
// three times and 2 four times, 7 + 4 = 11 in all, and they replace whatever the node had.
TEST_F(X3DNodesNURBS, PiecewiseBezierKnots) {
  NodeOwner<TNurbsCurveNode> curve = TX3DNode::Create<TNurbsCurveNode>();
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  coordinate->FdPoint->Items().SetCount(7);
  curve->FdControlPoint->SetValue(coordinate.get());
  curve->FdOrder->SetValue(4);
  curve->FdKnot->Items().Assign({9, 9});
  curve->SetPiecewiseBezier();
  const TDoubleList& knot = curve->FdKnot->Items();
  EXPECT_EQ(std::vector<double>(knot.L(), knot.L() + knot.Count()),
            (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
  // With 6 points, 5 is not a multiple of 3, so the last segment would be incomplete and the call
  // raises an error.
  coordinate->FdPoint->Items().SetCount(6);
  EXPECT_EQ(xt::ErrorMessageOf<EInvalidPiecewiseBezierCount>([&] { curve->SetPiecewiseBezier(); }),
            "Invalid NURBS curve control points count (6) for a piecewise Bezier curve with order 4");
}

TEST_F(X3DNodesNURBS, Interpolators) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
PROFILE Full
DEF P NurbsPositionInterpolator { order 2 controlPoint Coordinate { point [ 0 0 0, 2 0 0, 2 4 0 ] } }
DEF Bad NurbsPositionInterpolator { order 1 controlPoint Coordinate { point [ 0 0 0, 2 0 0 ] } }
DEF O NurbsOrientationInterpolator { order 2 controlPoint Coordinate { point [ 0 0 0, 5 0 0 ] } }
DEF S NurbsSurfaceInterpolator {
  uDimension 2 vDimension 2 uOrder 2 vOrder 2
  controlPoint Coordinate { point [ 0 0 0, 2 0 0, 0 2 0, 2 2 0 ] }
}
)");
  auto* position = xt::FindNamed<TNurbsPositionInterpolatorNode>(root.get(), "P");
  auto* bad = xt::FindNamed<TNurbsPositionInterpolatorNode>(root.get(), "Bad");
  auto* orientation = xt::FindNamed<TNurbsOrientationInterpolatorNode>(root.get(), "O");
  auto* surface = xt::FindNamed<TNurbsSurfaceInterpolatorNode>(root.get(), "S");
  ASSERT_TRUE(position && bad && orientation && surface);

  TWarningCatcher warnings;
  // Routed nowhere, the curve is not evaluated (the order is not even checked).
  bad->EventSet_fraction->Send(0.5f, TX3DTime{1, 0});
  EXPECT_TRUE(warnings.Warnings.empty());
  TVectorRecorder recorder;
  recorder.Listen(bad->EventValue_changed);
  bad->EventSet_fraction->Send(0.5f, TX3DTime{1, 0});
  EXPECT_EQ(Messages(warnings), std::vector<std::string>{"NURBS order must be >= 2"});
  EXPECT_TRUE(recorder.Values.empty());

  recorder.Listen(position->EventValue_changed);
  // Order 2 makes straight pieces between the control points, so the fractions 0, 0.5 and 1 fall
  // exactly on the three of them.
  for (float f : {0.0f, 0.5f, 1.0f}) position->EventSet_fraction->Send(f, TX3DTime{1, 0});
  ASSERT_EQ(recorder.Values.size(), 3u);
  xt::ExpectVector(recorder.Values[0].second, TVector4(0, 0, 0, 0));
  xt::ExpectVector(recorder.Values[1].second, TVector4(2, 0, 0, 0));
  xt::ExpectVector(recorder.Values[2].second, TVector4(2, 4, 0, 0));

  // Along +X: the rotation that turns (0, 0, -1) onto it.
  recorder.Values.clear();
  recorder.Listen(orientation->EventValue_changed);
  // The path is a straight line along +X, so the direction is the same at any fraction.
  orientation->EventSet_fraction->Send(0.25f, TX3DTime{1, 0});
  ASSERT_EQ(recorder.Values.size(), 1u);
  const TVector4 r = recorder.Values[0].second;
  // Checks what the rotation does instead of its axis and angle, since different rotations can
  // turn one vector onto the same other one.
  xt::ExpectVector(RotatePointAroundAxis(r, TVector3(0, 0, -1)), TVector3(1, 0, 0));

  // Position first, then the normal.
  recorder.Values.clear();
  // The normal is listened to first on purpose of the check: the recorded order then shows the
  // order of sending, not that of listening.
  recorder.Listen(surface->EventNormal_changed);
  recorder.Listen(surface->EventPosition_changed);
  surface->EventSet_fraction->Send(TVector2(0.5f, 0.25f), TX3DTime{1, 0});
  ASSERT_EQ(recorder.Values.size(), 2u);
  EXPECT_EQ(recorder.Values[0].first, "position_changed");
  // On the flat 2 x 2 square (0.5, 0.25) lies at (1, 0.5, 0), and the normal there is +Z.
  xt::ExpectVector(recorder.Values[0].second, TVector4(1, 0.5f, 0, 0));
  EXPECT_EQ(recorder.Values[1].first, "normal_changed");
  xt::ExpectVector(recorder.Values[1].second, TVector4(0, 0, 1, 0));
}

TEST_F(X3DNodesNURBS, KeptNodes) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
PROFILE Full
Shape { geometry DEF Swept NurbsSweptSurface { crossSectionCurve NurbsCurve2D { } trajectoryCurve NurbsCurve { } } }
Shape { geometry DEF Swung NurbsSwungSurface { profileCurve NurbsCurve2D { } trajectoryCurve ContourPolyline2D { } } }
DEF D CoordinateDouble { point [ 1 2 3, 4 5 6 ] }
DEF C Contour2D { children [ NurbsCurve2D { } ContourPolyline2D { } ] }
)");
  // Both surfaces are read and keep their two curves as active children, but they produce no
  // geometry: the box is empty and the counts are 0.
  for (const char* name : {"Swept", "Swung"}) {
    auto* node = xt::FindNamed<TAbstractGeometryNode>(root.get(), name);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_TRUE(node->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
    EXPECT_EQ(node->VerticesCount(State(), false, nullptr, nullptr), 0u);
    EXPECT_EQ(node->TrianglesCount(State(), false, nullptr, nullptr), 0u);
    EXPECT_EQ(xt::ActiveChildren(*node).size(), 2u) << name;
  }
  // Six numbers make two points.
  EXPECT_EQ(xt::FindNamed<TCoordinateDoubleNode>(root.get(), "D")->CoordCount(), 2);
  EXPECT_EQ(xt::ActiveChildren(*xt::FindNamed<TContour2DNode>(root.get(), "C")).size(), 2u);
}
