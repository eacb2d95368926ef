// The Geospatial nodes: kept and counted, not computed in geographic coordinates.
#include <gtest/gtest.h>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesGeospatial = xt::TGeometryNodeTest;

// The orientation turns V a quarter turn about the Y axis, which takes a viewpoint's default
// direction (0, 0, -1) to (-1, 0, 0). Both tests load this text, so a changed number here has to
// be followed in their expectations.
const char* const Scene = R"(#X3D V3.3 utf8
PROFILE Full
DEF T Transform { translation 1 2 0 children DEF V GeoViewpoint { position 5 6 7 orientation 0 1 0 1.5707963 } }
Shape { geometry DEF G GeoElevationGrid { xDimension 2 zDimension 2 height [ 0 1 2 3 ] } }
DEF C GeoCoordinate { point [ 1 2 3, 4 5 6, 7 8 9 ] }
)";

}  // namespace

TEST_F(X3DNodesGeospatial, ViewpointStandsAtItsFixedPoint) {
  // The owner keeps the loaded graph alive; the pointers that FindNamed returns are unowned and
  // must not outlive it.
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Scene);
  auto* viewpoint = xt::FindNamed<TGeoViewpointNode>(root.get(), "V");
  ASSERT_NE(viewpoint, nullptr);
  // The file's position is kept for saving, but the camera stands at the node's own point.
  EXPECT_EQ(viewpoint->FdPosition->Value().Data[2], 7);
  ASSERT_NE(viewpoint->GetPositionField(), nullptr);
  xt::ExpectVector(viewpoint->GetPosition(), TVector3(0, 0, 100000));
  EXPECT_LT(viewpoint->IndexOfField("position"), viewpoint->FieldsCount());
  // Lookup by name has to lead to the field holding 5 6 7, or saving would write the fixed point
  // in its place.
  EXPECT_EQ(viewpoint->Fields(viewpoint->IndexOfField("position")), viewpoint->FdPosition);
  EXPECT_EQ(viewpoint->GetPositionField()->ChangeKind(), TX3DChangeKind::chViewpointVectors);

  // The callback returns null so that the walk goes on to the end.
  root->Traverse(TX3DNode::StaticClass(), TTraversingFunc::Make([](TX3DNode*, TX3DGraphTraverseStateStack*,
                                                                   const TTraversingInfo*, bool&) -> void* {
                   return nullptr;
                 }));
  TVector3 position, direction, up, gravityUp;
  viewpoint->GetView(position, direction, up, gravityUp);
  // The Transform's translation (1, 2, 0) is added to the fixed point (0, 0, 100000).
  xt::ExpectVector(position, TVector3(1, 2, 100000));
  xt::ExpectVector(direction, TVector3(-1, 0, 0), 1e-5f);

  // A copy has a fixed point of its own.
  NodeOwner<TX3DNode> copy = viewpoint->DeepCopy();
  auto* copied = static_cast<TGeoViewpointNode*>(copy.get());
  ASSERT_NE(copied->GetPositionField(), viewpoint->GetPositionField());
  xt::ExpectVector(copied->GetPosition(), TVector3(0, 0, 100000));
}

TEST_F(X3DNodesGeospatial, ElevationGridRendersNothingAndCoordinatesCount) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Scene);
  auto* grid = xt::FindNamed<TGeoElevationGridNode>(root.get(), "G");
  ASSERT_NE(grid, nullptr);
  std::unique_ptr<TX3DGraphTraverseState> proxyState;
  // With no proxy to stand in for the grid, the boxes and counts below must come out empty as
  // well, although the four heights were read.
  EXPECT_FALSE(grid->Proxy(State(), false, proxyState));
  EXPECT_TRUE(grid->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
  EXPECT_TRUE(grid->BoundingBox(State(), nullptr, nullptr).IsEmpty());
  EXPECT_EQ(grid->VerticesCount(State(), false, nullptr, nullptr), 0u);
  EXPECT_EQ(grid->TrianglesCount(State(), false, nullptr, nullptr), 0u);
  // The nine numbers of the point field make three coordinates.
  EXPECT_EQ(xt::FindNamed<TGeoCoordinateNode>(root.get(), "C")->CoordCount(), 3);
}
