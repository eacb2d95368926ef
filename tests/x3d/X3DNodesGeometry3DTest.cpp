// The Geometry3D component's answers: effective subdivisions and their limits, ElevationGrid's
// valid data, Extrusion's cross-section and closedness, the geometry questions, input events,
// active children and file versions.
#include <gtest/gtest.h>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Tests here write the subdivision defaults and the content limits directly. TearDown also runs
// after a failed ASSERT has ended a test early, so the globals are put back in that case too.
class X3DNodesGeometry3D : public xt::TNodeClassesTest {
protected:
  void TearDown() override {
    ResetTriangulationDefaults();
    ResetContentLimits();
    TNodeClassesTest::TearDown();
  }
};

}  // namespace

using xt::ActiveChildren;

TEST_F(X3DNodesGeometry3D, EffectiveSubdivisionsUseTheFieldOrTheDefault) {
  // Each kind has its own smallest accepted value: 3 slices, 1 stack, 0 divisions. The row {2, 0,
  // -1} lies just below all three and gets the defaults 30, 20 and 2, while {3, 1, 0} is kept as
  // it is.
  struct TCase {
    int32_t Slices, Stacks, Divisions;
    int32_t WantSlices, WantStacks, WantDivisions;
  } cases[] = {
      {-1, -1, -1, 30, 20, 2}, {2, 0, -1, 30, 20, 2},  {3, 1, 0, 3, 1, 0},
      {64, 7, 5, 64, 7, 5},    {-100, -5, -2, 30, 20, 2},
  };
  // The same four nodes serve all the cases, so an answer remembered from an earlier row would
  // show up as a failure.
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  for (const TCase& c : cases) {
    sphere->FdSlices->SetValue(c.Slices);
    sphere->FdStacks->SetValue(c.Stacks);
    cone->FdSlices->SetValue(c.Slices);
    cone->FdStacks->SetValue(c.Stacks);
    cylinder->FdSlices->SetValue(c.Slices);
    cylinder->FdStacks->SetValue(c.Stacks);
    box->FdDivisions->SetValue(c.Divisions);
    EXPECT_EQ(sphere->CalculateSlices(), c.WantSlices) << c.Slices;
    EXPECT_EQ(sphere->CalculateStacks(), c.WantStacks) << c.Stacks;
    EXPECT_EQ(cone->CalculateSlices(), c.WantSlices) << c.Slices;
    EXPECT_EQ(cone->CalculateStacks(), c.WantStacks) << c.Stacks;
    EXPECT_EQ(cylinder->CalculateSlices(), c.WantSlices) << c.Slices;
    EXPECT_EQ(cylinder->CalculateStacks(), c.WantStacks) << c.Stacks;
    EXPECT_EQ(box->CalculateDivisions(), c.WantDivisions) << c.Divisions;
  }

  // The defaults are writable, and the reset puts back 30, 20, 2.
  DefaultSliceCount = 8;
  DefaultStackCount = 4;
  DefaultDivisionCount = 0;
  sphere->FdSlices->SetValue(-1);
  sphere->FdStacks->SetValue(-1);
  box->FdDivisions->SetValue(-1);
  EXPECT_EQ(sphere->CalculateSlices(), 8);
  EXPECT_EQ(sphere->CalculateStacks(), 4);
  // Zero divisions is a valid default, just as it is a valid field value, and isn't taken for "not
  // set".
  EXPECT_EQ(box->CalculateDivisions(), 0);
  ResetTriangulationDefaults();
  EXPECT_EQ(DefaultSliceCount, 30);
  EXPECT_EQ(DefaultStackCount, 20);
  EXPECT_EQ(DefaultDivisionCount, 2);
}

TEST_F(X3DNodesGeometry3D, SubdivisionsFromContentAreClampedWithOneWarning) {
  files_tests::TWarningCatcher warnings;
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>("Ball");
  sphere->FdSlices->SetValue(100000000);
  sphere->FdStacks->SetValue(100000000);
  // 10000 slices; (10000 + 1) x (stacks + 1) within the primitives' 4M vertex budget.
  EXPECT_EQ(sphere->CalculateSlices(), 10000);
  // Integer division gives 4000000 / 10001 = 399 rows of points, hence 398 stacks. 10001 x 399 =
  // 3990399 fits the budget; one more row would make 4000400. The stack limit thus depends on the
  // slices after they are clamped, not on the number in the field.
  EXPECT_EQ(sphere->CalculateStacks(), 4000000 / 10001 - 1);
  // Asked again to show that the clamped answers stay the same and that no further warning is
  // given.
  EXPECT_EQ(sphere->CalculateSlices(), 10000);
  EXPECT_EQ(sphere->CalculateStacks(), 4000000 / 10001 - 1);
  // Four clamped calls, but one warning for the slices and one for the stacks. A renderer may ask
  // for these numbers often, and a warning on each call would flood the log.
  ASSERT_EQ(warnings.Warnings.size(), 2u) << "once per node and field";
  EXPECT_EQ(warnings.Warnings[0].Message, "Sphere(Ball): slices 100000000 is too large, using 10000");
  EXPECT_EQ(warnings.Warnings[1].Message, "Sphere(Ball): stacks 100000000 is too large, using 398");

  // Without a name, the node is reported by its type alone: "Box:" where the sphere gave
  // "Sphere(Ball):".
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  box->FdDivisions->SetValue(100000000);
  EXPECT_EQ(box->CalculateDivisions(), 814);
  ASSERT_EQ(warnings.Warnings.size(), 3u);
  EXPECT_EQ(warnings.Warnings[2].Message, "Box: divisions 100000000 is too large, using 814");

  // The limits follow the content-limits record; a default set too large is clamped too.
  ContentLimits().PrimitiveSubdivisions = 50;
  ContentLimits().VertexBudget = 1000;
  // The cone's own fields aren't set, so it takes the defaults: 400 slices, lowered to 50, and 20
  // stacks.
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  DefaultSliceCount = 400;
  EXPECT_EQ(cone->CalculateSlices(), 50);
  // 1000 / 51 is 19 rows, so 18 stacks: 51 x 19 = 969 fits and 51 x 20 = 1020 doesn't. Even the
  // ordinary default of 20 stacks is too many under this budget.
  EXPECT_EQ(cone->CalculateStacks(), 1000 / 51 - 1);
  // The box still holds 100000000 and was given 814 under the former limits. Now it gets 5, so the
  // limits are read on each call and not kept by the node.
  EXPECT_EQ(box->CalculateDivisions(), 5);
}

TEST_F(X3DNodesGeometry3D, ElevationGridValidData) {
  // A grid is valid with at least 2 points in each direction, spacings above zero, and at least X
  // x Z heights. In most of the invalid rows one condition fails: 8 heights are one short of 3 x
  // 3, and {1, 5} has all its heights but no width. For {-3, -3} the product is 9, which matches
  // the heights, so the sign of the dimensions has to be checked apart from their product.
  struct TCase {
    int32_t X, Z;
    float XSpacing, ZSpacing;
    int Heights;
    bool Valid;
  } cases[] = {
      {2, 2, 1, 1, 4, true},         {3, 3, 1, 1, 9, true},   {3, 3, 1, 1, 8, false},
      {1, 5, 1, 1, 5, false},        {5, 1, 1, 1, 5, false},  {3, 3, 0, 1, 9, false},
      {3, 3, 1, -1, 9, false},       {-3, -3, 1, 1, 9, false},
      // 65536 x 65536 wraps to 0 in 32 bits; taken in 64 bits it asks for 2^32 heights.
      {65536, 65536, 1, 1, 4, false}, {2000000000, 2, 1, 1, 4, false},
  };
  // One grid takes every row in turn, so the answer has to follow the current fields.
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  for (const TCase& c : cases) {
    grid->FdXDimension->SetValue(c.X);
    grid->FdZDimension->SetValue(c.Z);
    grid->FdXSpacing->SetValue(c.XSpacing);
    grid->FdZSpacing->SetValue(c.ZSpacing);
    // The values of the heights don't matter here; HasValidData is tested against their number.
    grid->FdHeight->Items().SetCount(c.Heights);
    EXPECT_EQ(grid->HasValidData(), c.Valid) << c.X << " x " << c.Z << ", " << c.Heights << " heights";
  }
}

TEST_F(X3DNodesGeometry3D, ElevationGridAboveTheVertexBudgetIsInvalidWithAWarning) {
  files_tests::TWarningCatcher warnings;
  // One less than the 4 x 4 = 16 points of the grid, whose other data is valid. The budget is thus
  // the sole reason for turning it down.
  ContentLimits().VertexBudget = 15;
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>("Land");
  grid->FdXDimension->SetValue(4);
  grid->FdZDimension->SetValue(4);
  grid->FdHeight->Items().SetCount(16);
  EXPECT_FALSE(grid->HasValidData());
  // The second call gives the same answer without a second warning.
  EXPECT_FALSE(grid->HasValidData());
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message, "ElevationGrid(Land): 4 x 4 points are more than the vertex budget 15, "
                                          "the grid is ignored");
  // The budget is inclusive: 16 points fit a budget of 16. The earlier refusal isn't remembered
  // either, so the grid becomes valid as soon as the limit allows it.
  ContentLimits().VertexBudget = 16;
  EXPECT_TRUE(grid->HasValidData());

  // Dimensions whose product overflows 32 bits are over the budget, whatever the heights.
  ResetContentLimits();
  NodeOwner<TElevationGridNode> huge = TX3DNode::Create<TElevationGridNode>("Huge");
  huge->FdXDimension->SetValue(65536);
  huge->FdZDimension->SetValue(65536);
  // 65536 x 65536 is 4294967296 points. Four heights are far too few in any case, and the warning
  // shows that the budget is still reported as the reason.
  huge->FdHeight->Items().SetCount(4);
  EXPECT_FALSE(huge->HasValidData());
  // The catcher still holds the warning for Land, so the one for Huge is the second.
  ASSERT_EQ(warnings.Warnings.size(), 2u);
  EXPECT_EQ(warnings.Warnings[1].Message, "ElevationGrid(Huge): 65536 x 65536 points are more than the vertex "
                                          "budget 100000000, the grid is ignored");
}

TEST_F(X3DNodesGeometry3D, ExtrusionCrossSectionAndClosedness) {
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  // The default square is closed; the default spine (0 0 0, 0 1 0) is not.
  EXPECT_TRUE(extrusion->CrossSectionClosed());
  EXPECT_FALSE(extrusion->SpineClosed());
  // The 2D cross-section lies in the y = 0 plane: its x stays x and its y becomes z. Point 1 of
  // the default square, (1, -1), therefore turns into (1, 0, -1).
  EXPECT_TRUE(TVector3::PerfectlyEquals(extrusion->CrossSection3D(1), TVector3(1, 0, -1)));
  extrusion->FdCrossSection->Items().Clear();
  extrusion->FdCrossSection->Items().Add(TVector2(0.5f, 2));
  EXPECT_TRUE(TVector3::PerfectlyEquals(extrusion->CrossSection3D(0), TVector3(0.5f, 0, 2)));
  EXPECT_TRUE(extrusion->CrossSectionClosed()) << "a single point is its own first and last";
  extrusion->FdCrossSection->Items().Clear();
  // With no points there is no first and last to compare, so an empty list is not closed. The
  // spine follows the same rule below.
  EXPECT_FALSE(extrusion->CrossSectionClosed());
  // A reference to the field's own list, so the edits below are seen by SpineClosed without
  // setting the field again.
  TVector3List& spine = extrusion->FdSpine->Items();
  spine.Clear();
  EXPECT_FALSE(extrusion->SpineClosed());
  spine.Add(TVector3(1, 2, 3));
  spine.Add(TVector3(0, 1, 0));
  // Near 3 the floats lie about 2.4e-7 apart, so this z is a different number from 3. A comparison
  // with a tolerance could take the two ends as equal and close the spine.
  spine.Add(TVector3(1, 2, 3.0000005f));
  EXPECT_FALSE(extrusion->SpineClosed()) << "closed means exactly equal";
  spine[2] = TVector3(1, 2, 3);
  EXPECT_TRUE(extrusion->SpineClosed());
}

TEST_F(X3DNodesGeometry3D, GeometryQuestions) {
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  NodeOwner<TTextureCoordinateGeneratorNode> generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  NodeOwner<TTextureCoordinateNode> plain = TX3DNode::Create<TTextureCoordinateNode>();

  // What each node is expected to answer. A null Convex means that the node offers no convex
  // field, which in this table holds for all but the extrusion.
  struct TRow {
    TAbstractGeometryNode* Node;
    TSFNode* TexCoord;
    TSFBool* Solid;
    TSFBool* Convex;
  } rows[] = {
      {box.get(), box->FdTexCoord, box->FdSolid, nullptr},
      {cone.get(), cone->FdTexCoord, cone->FdSolid, nullptr},
      {cylinder.get(), cylinder->FdTexCoord, cylinder->FdSolid, nullptr},
      {sphere.get(), sphere->FdTexCoord, sphere->FdSolid, nullptr},
      {extrusion.get(), extrusion->FdTexCoord, extrusion->FdSolid, extrusion->FdConvex},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Node->X3DType());
    EXPECT_EQ(r.Node->TexCoordNodeField(), r.TexCoord);
    EXPECT_EQ(r.Node->SolidField(), r.Solid);
    EXPECT_EQ(r.Node->ConvexField(), r.Convex);
    EXPECT_EQ(r.Node->CoordIndex(), nullptr);
    EXPECT_EQ(r.Node->ColorNodeField(), nullptr);
    EXPECT_TRUE(r.Node->AutoGeneratesTexCoords());
    // The generator and the plain node are shared by the rows. With a generator in the field, the
    // node has no coordinates to make by itself.
    r.TexCoord->SetValue(generator.get());
    EXPECT_FALSE(r.Node->AutoGeneratesTexCoords()) << "an allowed node gives the coordinates";
    // The field does hold a node here, but one that this geometry can't use.
    // AutoGeneratesTexCoords must therefore look at the class of the node and not just at whether
    // the field is filled.
    r.TexCoord->SetValue(plain.get());
    EXPECT_TRUE(r.Node->AutoGeneratesTexCoords()) << "a node of a class not allowed here";
    // Empties the field again, so the shared node isn't left in a geometry whose row is done.
    r.TexCoord->SetValue(nullptr);
  }
  EXPECT_FALSE(extrusion->ProxyDependsOnOverTriangulate());
  EXPECT_TRUE(sphere->ProxyDependsOnOverTriangulate());

  // The grid differs from the rows above: it reports no texture coordinate field and also says
  // that it doesn't generate the coordinates itself. Code that asks one question can't infer the
  // answer to the other.
  EXPECT_EQ(grid->TexCoordNodeField(), nullptr);
  EXPECT_FALSE(grid->AutoGeneratesTexCoords());
  EXPECT_EQ(grid->SolidField(), grid->FdSolid);
  EXPECT_EQ(grid->ConvexField(), nullptr);
  EXPECT_EQ(grid->ColorNodeField(), grid->FdColor);
  EXPECT_EQ(grid->AttribNodesField(), grid->FdAttrib);
  EXPECT_FALSE(grid->ProxyDependsOnOverTriangulate());
  EXPECT_EQ(grid->FogCoordDepths(), nullptr);
  NodeOwner<TFogCoordinateNode> fog = TX3DNode::Create<TFogCoordinateNode>();
  fog->FdDepth->Items().Add(0.5f);
  grid->FdFogCoord->SetValue(fog.get());
  // The addresses are compared: the grid hands out the fog node's own list, not a copy, so the
  // pointer depends on that node staying alive.
  EXPECT_EQ(grid->FogCoordDepths(), &fog->FdDepth->Items());

  EXPECT_EQ(faces->CoordIndex(), faces->FdCoordIndex);
  EXPECT_EQ(faces->ConvexField(), faces->FdConvex);
  EXPECT_EQ(faces->SolidField(), faces->FdSolid);
  EXPECT_EQ(faces->TexCoordNodeField(), faces->FdTexCoord);
  faces->FdConvex->SetValue(false);
  EXPECT_FALSE(faces->IsConvex());
}

TEST_F(X3DNodesGeometry3D, InputEvents) {
  // Declared before the nodes, so it is destroyed after them. The nodes hold a pointer to it until
  // SetScene(nullptr) at the end of the test.
  xt::TRecordingEventsEngine engine;
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  grid->SetScene(&engine);
  extrusion->SetScene(&engine);
  faces->SetScene(&engine);

  auto heights = TMFFloat::Create(nullptr, false, "v", {1, 2, 3, 4});
  grid->EventSet_height->Send(*heights, engine.NextEventTime());
  EXPECT_EQ(grid->FdHeight->Items().Count(), 4);
  // One event must be reported as exactly one change of the field behind it.
  EXPECT_EQ(engine.ChangesOf(grid->FdHeight), 1);
  EXPECT_EQ(grid->FieldByEventIn(grid->EventSet_height), grid->FdHeight);
  // FieldByEventIn has two cases: a separate set_ event, as above, and the input event that
  // belongs to the field itself, as with the colour.
  EXPECT_EQ(grid->FieldByEventIn(grid->FdColor->EventIn()), grid->FdColor);

  // Sent to both the cross-section and the scale, which are lists of 2D vectors. The spine gets 3D
  // points and the orientation two rotations, so its count of 2 tells it apart from the others.
  auto points2 = TMFVec2f::Create(nullptr, false, "v", {TVector2(0, 0), TVector2(1, 0), TVector2(1, 1)});
  auto points3 = TMFVec3f::Create(nullptr, false, "v", {TVector3(0, 0, 0), TVector3(0, 2, 0), TVector3(0, 4, 0)});
  auto rotations = TMFRotation::Create(nullptr, false, "v", {TVector4(0, 1, 0, 1), TVector4(0, 1, 0, 2)});
  extrusion->EventSet_crossSection->Send(*points2, engine.NextEventTime());
  extrusion->EventSet_scale->Send(*points2, engine.NextEventTime());
  extrusion->EventSet_spine->Send(*points3, engine.NextEventTime());
  extrusion->EventSet_orientation->Send(*rotations, engine.NextEventTime());
  EXPECT_EQ(extrusion->FdCrossSection->Items().Count(), 3);
  EXPECT_EQ(extrusion->FdScale->Items().Count(), 3);
  EXPECT_EQ(extrusion->FdSpine->Items().Count(), 3);
  EXPECT_EQ(extrusion->FdOrientation->Items().Count(), 2);
  // The list type is spelled out because the four pointers have different classes, and a plain
  // braced list couldn't deduce their common base.
  for (TX3DField* field : std::initializer_list<TX3DField*>{extrusion->FdCrossSection, extrusion->FdScale,
                                                              extrusion->FdSpine, extrusion->FdOrientation})
    EXPECT_EQ(engine.ChangesOf(field), 1) << field->NiceName();

  // Two triangles, each ended by -1, which makes 8 entries. The end markers are stored along with
  // the indexes.
  auto indexes = TMFInt32::Create(nullptr, false, "v", {0, 1, 2, -1, 2, 1, 3, -1});
  faces->EventSet_colorIndex->Send(*indexes, engine.NextEventTime());
  faces->EventSet_coordIndex->Send(*indexes, engine.NextEventTime());
  faces->EventSet_normalIndex->Send(*indexes, engine.NextEventTime());
  faces->EventSet_texCoordIndex->Send(*indexes, engine.NextEventTime());
  for (TMFInt32* field : {faces->FdColorIndex, faces->FdCoordIndex, faces->FdNormalIndex, faces->FdTexCoordIndex}) {
    EXPECT_EQ(field->Items().Count(), 8) << field->NiceName();
    EXPECT_EQ(engine.ChangesOf(field), 1) << field->NiceName();
    EXPECT_TRUE(field->BreakLineAfterNegative()) << "one face per written line";
  }
  // The engine is a local of this test, so the nodes are detached before it goes away.
  grid->SetScene(nullptr);
  extrusion->SetScene(nullptr);
  faces->SetScene(nullptr);
}

TEST_F(X3DNodesGeometry3D, ActiveChildrenAndVersions) {
  NodeOwner<TTextureCoordinateGeneratorNode> generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  for (TSFNode* field : {box->FdTexCoord, cone->FdTexCoord, cylinder->FdTexCoord, sphere->FdTexCoord,
                         extrusion->FdTexCoord})
    field->SetValue(generator.get());
  // The same generator is put in all five nodes, yet the cone, the cylinder and the extrusion list
  // it as an active child while the box and the sphere don't. A traversal of active children
  // therefore doesn't reach every node that a field holds.
  const std::vector<TX3DNode*> texCoordOnly{generator.get()};
  EXPECT_EQ(ActiveChildren(*cone), texCoordOnly);
  EXPECT_EQ(ActiveChildren(*cylinder), texCoordOnly);
  EXPECT_EQ(ActiveChildren(*extrusion), texCoordOnly);
  EXPECT_TRUE(ActiveChildren(*box).empty());
  EXPECT_TRUE(ActiveChildren(*sphere).empty());

  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  NodeOwner<TColorNode> color = TX3DNode::Create<TColorNode>();
  grid->FdColor->SetValue(color.get());
  // The grid leaves its colour node out, while the face set below reports the very same node.
  EXPECT_TRUE(ActiveChildren(*grid).empty());
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  faces->FdColor->SetValue(color.get());
  EXPECT_EQ(ActiveChildren(*faces), std::vector<TX3DNode*>{color.get()});

  // Major and minor version numbers. These nodes refuse 1.0 and accept 2.0 and 3.2.
  const TX3DVersion vrml1{1, 0}, vrml2{2, 0}, x3d{3, 2};
  EXPECT_FALSE(TConeNode::ForVersion(vrml1));
  EXPECT_FALSE(TCylinderNode::ForVersion(vrml1));
  EXPECT_FALSE(TSphereNode::ForVersion(vrml1));
  EXPECT_FALSE(TIndexedFaceSetNode::ForVersion(vrml1));
  for (const TX3DVersion& v : {vrml2, x3d}) {
    EXPECT_TRUE(TConeNode::ForVersion(v));
    EXPECT_TRUE(TCylinderNode::ForVersion(v));
    EXPECT_TRUE(TSphereNode::ForVersion(v));
    EXPECT_TRUE(TIndexedFaceSetNode::ForVersion(v));
  }
}
