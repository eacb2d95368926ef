// The geometry questions every geometry node answers: bounding boxes in scene and local
// coordinates, vertex and triangle counts, and the polygons of coordinate-based nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"
#include "ui/OstrelTextureFontData.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Builds small geometry nodes in memory, sets their fields and compares the boxes, counts and
// polygons they report with values worked out by hand. The questions are asked against the
// fixture's State(), so a transform or VRML 1.0 node changed early in a test also shapes the
// expectations after it. The helpers below fill coordinate and index fields and collect polygons,
// while a font of three glyphs makes text sizes predictable. Teardown clears the font hook and
// restores defaults, because these outlive a test body. The last test asks the same questions of
// nodes loaded from shared sample scenes.
class X3DNodesGeometryBoxes : public xt::TGeometryNodeTest {
protected:
  // Runs after the test body, when locals captured by a font hook are already gone, so the hook
  // has to be dropped here before another font style can call it. The base teardown comes last.
  void TearDown() override {
    FontStyleFontDataHook = nullptr;
    ResetTriangulationDefaults();
    ResetContentLimits();
    TGeometryNodeTest::TearDown();
  }
};

// Corners go in minimum first. Equal coordinates on an axis describe a flat box, such as y from 1
// to 1 for a lone cylinder top; a missing box is written TBox3D::Empty() instead.
TBox3D Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return TBox3D(TVector3(x0, y0, z0), TVector3(x1, y1, z1));
}

// Used in failure messages. %g keeps six significant digits, so two large coordinates that differ
// by a little more than the tolerance can print the same text.
std::string BoxText(const TBox3D& b) {
  if (b.IsEmpty()) return "empty";
  // Six floats of at most 12 characters, such as -1.23457e+38, plus 9 separators need 81
  // characters, so the text is not cut off.
  char text[200];
  std::snprintf(text, sizeof(text), "(%g %g %g)-(%g %g %g)", b.Data[0].Data[0], b.Data[0].Data[1], b.Data[0].Data[2],
                b.Data[1].Data[0], b.Data[1].Data[1], b.Data[1].Data[2]);
  return text;
}

// Both empty, or equal corners within 1e-4.
::testing::AssertionResult SameBox(const TBox3D& actual, const TBox3D& expected) {
  // Emptiness has to agree first: an empty box does not match a flat one, whatever its corners
  // hold.
  bool same = actual.IsEmpty() == expected.IsEmpty();
  // Corners are compared when both boxes have content. A NaN coordinate makes the < test false, so
  // it fails the comparison instead of slipping through.
  if (same && !actual.IsEmpty())
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 3; ++i)
        same = same && std::fabs(actual.Data[c].Data[i] - expected.Data[c].Data[i]) < 1e-4f;
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << BoxText(actual) << " instead of " << BoxText(expected);
}

// The local owner lets go on return, so the returned pointer relies on the field to keep the node
// alive. Setting the field to another node can end that.
TCoordinateNode* PutPoints(TSFNode* field, std::initializer_list<TVector3> points) {
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  for (const TVector3& p : points) coordinate->FdPoint->Items().Add(p);
  field->SetValue(coordinate.get());
  return coordinate.get();
}

// For tests where the number of points matters and their positions do not: counts and polygons are
// derived from list lengths and indices.
TCoordinateNode* PutCount(TSFNode* field, int count) {
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  coordinate->FdPoint->Items().SetCount(count);
  field->SetValue(coordinate.get());
  return coordinate.get();
}

// Clears before adding, so the same field can be given one list after another in a test and a
// default entry does not stay in front.
void SetItems(TMFInt32* field, std::initializer_list<int32_t> items) {
  field->Items().Clear();
  for (int32_t i : items) field->Items().Add(i);
}

using TPolygons = std::vector<std::vector<uint32_t>>;

// Gathers the polygons in the order the node reports them. Without a usable coordinate node the
// result is an empty list, which differs from a list that holds an empty polygon.
TPolygons PolygonsOf(TAbstractGeometryNode& node, const TX3DGraphTraverseState& state) {
  TPolygons result;
  node.InternalCoordPolygons(state,
                             TAbstractGeometryNode::TIndexedPolygonHandler::Make([&](std::span<const uint32_t> p) {
                               // The span only refers to the numbers, so they are copied into a
                               // vector that can be compared after the call.
                               result.emplace_back(p.begin(), p.end());
                             }));
  return result;
}

// A font of three glyphs: "W" (advance 12, 10 high on the baseline), "y" (advance 8, 10 high,
// 3 below the baseline) and "a" (advance 6, 6 high): row height 13, descend 4.
std::unique_ptr<TTextureFontData> ThreeGlyphFont() {
  auto glyphs = std::make_unique<TTextureFontData::TGlyphDictionary>();
  // In these initialisers the second number is the reach below the baseline, the third the
  // advance, and the fifth and sixth the width and height. "y" with 3 and 10 therefore spans -3 to
  // 7 around the baseline.
  TTextureFontData::AddGlyph(*glyphs, 'W', new TTextureFontData::TGlyph{0, 0, 12, 0, 10, 10, 0, 0});
  TTextureFontData::AddGlyph(*glyphs, 'y', new TTextureFontData::TGlyph{0, 3, 8, 0, 7, 10, 0, 0});
  TTextureFontData::AddGlyph(*glyphs, 'a', new TTextureFontData::TGlyph{0, 0, 6, 0, 5, 6, 0, 0});
  // The 16 x 16 image is what the atlas coordinates are divided by in the text geometry test.
  auto font = TTextureFontData::CreateFromGlyphs(std::move(glyphs), std::make_unique<TGrayscaleImage>(16, 16), 20, true);
  // The row height is 10 above the baseline plus 3 below. The text expectations are built on 13
  // and 4, so a change here shows up first. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  EXPECT_EQ(font->RowHeight(), 13);
  EXPECT_EQ(font->Descend(), 4);
  return font;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Boxes

TEST_F(X3DNodesGeometryBoxes, ShapeDeclaredBoxWinsForEveryGeometry) {
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  // Centre 1 and size 2 give x from 0 to 2, with y and z from -1 to 1.
  shape->FdBboxCenter->SetValue(TVector3(1, 0, 0));
  shape->FdBboxSize->SetValue(TVector3(2, 2, 2));
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  // A point far outside the declared box, so an answer taken from the coordinates would be
  // noticed.
  PutPoints(faces->FdCoord, {TVector3(50, 50, 50)});
  NodeOwner<TTextNode> text = TX3DNode::Create<TTextNode>();
  const std::initializer_list<TAbstractGeometryNode*> nodes{box.get(),  sphere.get(), cone.get(), cylinder.get(),
                                                            grid.get(), faces.get(),  text.get()};
  State().CurrentShape = shape.get();
  // The declared box is in local coordinates: the translation moves x from 0..2 to 10..12 in the
  // scene box and leaves the local box alone.
  State().ModelTransform.Transform = MakeTranslationMatrix(TVector3(10, 0, 0));
  for (TAbstractGeometryNode* node : nodes) {
    SCOPED_TRACE(node->X3DType());
    EXPECT_TRUE(SameBox(node->LocalBoundingBox(State(), nullptr, nullptr), Box(0, -1, -1, 2, 1, 1)));
    EXPECT_TRUE(SameBox(node->BoundingBox(State(), nullptr, nullptr), Box(10, -1, -1, 12, 1, 1)));
  }
  // The default size (-1 -1 -1) declares nothing: the geometry decides.
  shape->FdBboxSize->SetValue(TVector3(-1, -1, -1));
  // The default box spans -1 to 1, and the translation by 10 is still in force, which gives 9 to
  // 11 rather than the declared 10 to 12.
  EXPECT_TRUE(SameBox(box->BoundingBox(State(), nullptr, nullptr), Box(9, -1, -1, 11, 1, 1)));
  // The single point (50, 50, 50) moved by 10 along x is both corners of the box.
  EXPECT_TRUE(SameBox(faces->BoundingBox(State(), nullptr, nullptr), Box(60, 50, 50, 60, 50, 50)));
}

TEST_F(X3DNodesGeometryBoxes, PrimitiveLocalBoxes) {
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  // Half of each size lies on either side of the origin: 2, 4 and 6 give 1, 2 and 3.
  box->FdSize->SetValue(TVector3(2, 4, 6));
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  sphere->FdRadius->SetValue(2);
  NodeOwner<TCubeNode_1> cube = TX3DNode::Create<TCubeNode_1>();
  // Only the width is changed, so x reaches 2 while y and z stay at 1 from the default height and
  // depth.
  cube->FdWidth->SetValue(4);
  NodeOwner<TSphereNode_1> sphere1 = TX3DNode::Create<TSphereNode_1>();
  EXPECT_TRUE(SameBox(box->LocalBoundingBox(State(), nullptr, nullptr), Box(-1, -2, -3, 1, 2, 3)));
  EXPECT_TRUE(SameBox(sphere->LocalBoundingBox(State(), nullptr, nullptr), Box(-2, -2, -2, 2, 2, 2)));
  EXPECT_TRUE(SameBox(cube->LocalBoundingBox(State(), nullptr, nullptr), Box(-2, -1, -1, 2, 1, 1)));
  EXPECT_TRUE(SameBox(sphere1->LocalBoundingBox(State(), nullptr, nullptr), Box(-1, -1, -1, 1, 1, 1)));

  // Cylinder radius 1, height 2; parts side, top, bottom (VRML 1.0 flags 0, 1, 2).
  struct TCylinderCase {
    // Either cap alone is flat, at y = 1 for the top and y = -1 for the bottom. The two caps
    // together already span the full height, so dropping the side changes nothing, and with no
    // part left the box is empty.
    bool Side, Top, Bottom;
    TBox3D Want;
  } cylinders[] = {
      {true, true, true, Box(-1, -1, -1, 1, 1, 1)},     {true, false, false, Box(-1, -1, -1, 1, 1, 1)},
      {false, true, true, Box(-1, -1, -1, 1, 1, 1)},    {false, true, false, Box(-1, 1, -1, 1, 1, 1)},
      {false, false, true, Box(-1, -1, -1, 1, -1, 1)}, {false, false, false, TBox3D::Empty()},
  };
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  NodeOwner<TCylinderNode_1> cylinder1 = TX3DNode::Create<TCylinderNode_1>();
  for (const TCylinderCase& c : cylinders) {
    SCOPED_TRACE(testing::Message() << c.Side << c.Top << c.Bottom);
    cylinder->FdSide->SetValue(c.Side);
    cylinder->FdTop->SetValue(c.Top);
    cylinder->FdBottom->SetValue(c.Bottom);
    // The VRML 1.0 node keeps its parts as flags in one field and has to give the same answers as
    // the three separate booleans above.
    cylinder1->FdParts->SetFlags(0, c.Side);
    cylinder1->FdParts->SetFlags(1, c.Top);
    cylinder1->FdParts->SetFlags(2, c.Bottom);
    EXPECT_TRUE(SameBox(cylinder->LocalBoundingBox(State(), nullptr, nullptr), c.Want));
    EXPECT_TRUE(SameBox(cylinder1->LocalBoundingBox(State(), nullptr, nullptr), c.Want));
    // This test leaves the state's transform alone, so scene and local boxes are expected to be
    // equal.
    EXPECT_TRUE(SameBox(cylinder->BoundingBox(State(), nullptr, nullptr), c.Want));
  }

  // Cone bottomRadius 1, height 2: the apex only with the side; flat with the bottom alone.
  struct TConeCase {
    bool Side, Bottom;
    TBox3D Want;
  } cones[] = {
      {true, true, Box(-1, -1, -1, 1, 1, 1)},
      {true, false, Box(-1, -1, -1, 1, 1, 1)},
      {false, true, Box(-1, -1, -1, 1, -1, 1)},
      {false, false, TBox3D::Empty()},
  };
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  NodeOwner<TConeNode_1> cone1 = TX3DNode::Create<TConeNode_1>();
  for (const TConeCase& c : cones) {
    SCOPED_TRACE(testing::Message() << c.Side << c.Bottom);
    cone->FdSide->SetValue(c.Side);
    cone->FdBottom->SetValue(c.Bottom);
    cone1->FdParts->SetFlags(0, c.Side);
    // A cone has no top, so its bottom is flag 1, the number that means top on the cylinder.
    cone1->FdParts->SetFlags(1, c.Bottom);
    EXPECT_TRUE(SameBox(cone->LocalBoundingBox(State(), nullptr, nullptr), c.Want));
    EXPECT_TRUE(SameBox(cone1->LocalBoundingBox(State(), nullptr, nullptr), c.Want));
    EXPECT_TRUE(SameBox(cone1->BoundingBox(State(), nullptr, nullptr), c.Want));
  }
}

// A rotation tells two methods apart: transforming the shape's own points gives a tighter box than
// transforming the corners of its local box. A pure translation would give the same result for
// both.
TEST_F(X3DNodesGeometryBoxes, ConeTransformsItsPointsOneByOne) {
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  State().ModelTransform.Transform = MakeRotationMatrix(std::numbers::pi_v<float> / 4, 0, 0, 1);
  // Sine and cosine of 45 degrees, about 0.707. The cone's x range is then about -0.707 to 1.414,
  // whereas the transformed local box reaches 1.414 on both sides, as the cylinder's does.
  const float s = std::sqrt(0.5f);
  // The apex (0 1 0) goes to (-s, s); the bottom corners (+-1, -1) to (2s, 0) and (0, -2s).
  EXPECT_TRUE(SameBox(cone->BoundingBox(State(), nullptr, nullptr), Box(-s, -2 * s, -1, 2 * s, s, 1)));
  // The cylinder's box is its local box transformed.
  EXPECT_TRUE(SameBox(cylinder->BoundingBox(State(), nullptr, nullptr), Box(-2 * s, -2 * s, -1, 2 * s, 2 * s, 1)));
}

TEST_F(X3DNodesGeometryBoxes, ElevationGridBox) {
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  grid->FdXDimension->SetValue(3);
  grid->FdZDimension->SetValue(2);
  // Spacing counts gaps, not points: x runs to (3 - 1) * 0.5 = 1 and z to (2 - 1) * 2 = 2. The y
  // range comes from the lowest and highest of the six used heights, -2 and 5.
  grid->FdXSpacing->SetValue(0.5f);
  grid->FdZSpacing->SetValue(2);
  for (float h : {1.0f, -2.0f, 3.0f, 0.0f, 5.0f, 4.0f, 100.0f}) grid->FdHeight->Items().Add(h);
  // The seventh height is beyond 3 x 2 and does not count.
  EXPECT_TRUE(SameBox(grid->LocalBoundingBox(State(), nullptr, nullptr), Box(0, -2, 0, 1, 5, 2)));
  // Heights -2 and 5 move up by 10 to 8 and 15.
  State().ModelTransform.Transform = MakeTranslationMatrix(TVector3(0, 10, 0));
  EXPECT_TRUE(SameBox(grid->BoundingBox(State(), nullptr, nullptr), Box(0, 8, 0, 1, 15, 2)));
  // Cuts the list to one less than the 3 x 2 = 6 heights needed, and the whole grid then has no
  // box rather than a partial one.
  grid->FdHeight->Items().SetCount(5);
  EXPECT_TRUE(grid->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty()) << "too few heights";
  EXPECT_TRUE(grid->BoundingBox(State(), nullptr, nullptr).IsEmpty());
}

TEST_F(X3DNodesGeometryBoxes, CoordinateBasedAndProxyBoxes) {
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  // An index list or a node without coordinates gives an empty box; it is not an error.
  EXPECT_TRUE(faces->BoundingBox(State(), nullptr, nullptr).IsEmpty()) << "no coordinate node";
  EXPECT_TRUE(faces->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
  // The last point lies outside the only face and sets most of the expected limits, so a box built
  // from the indexed points alone would be too small.
  PutPoints(faces->FdCoord, {TVector3(0, 0, 0), TVector3(1, 0, 0), TVector3(0, 1, 0), TVector3(-5, 3, 7)});
  SetItems(faces->FdCoordIndex, {0, 1, 2, -1});
  // Every point counts, also one no index refers to.
  EXPECT_TRUE(SameBox(faces->LocalBoundingBox(State(), nullptr, nullptr), Box(-5, 0, 0, 1, 3, 7)));
  State().ModelTransform.Transform = MakeTranslationMatrix(TVector3(1, 1, 1));
  EXPECT_TRUE(SameBox(faces->BoundingBox(State(), nullptr, nullptr), Box(-4, 1, 1, 2, 4, 8)));

  // A node that is neither coordinate-based nor overriding the boxes answers through its
  // proxy, in the proxy's state.
  NodeOwner<TTeapotNode> teapot = TX3DNode::Create<TTeapotNode>();
  // The copy starts with the translation by (1, 1, 1) and then loses it, so the two states lead to
  // different boxes for the same proxy.
  auto proxyState = TX3DGraphTraverseState::CreateCopy(State());
  proxyState->ModelTransform.Init();
  // No translation appears in the result, which shows that the proxy was asked with its own state
  // and not with the first argument.
  EXPECT_TRUE(SameBox(teapot->BoundingBox(State(), faces.get(), proxyState.get()), Box(-5, 0, 0, 1, 3, 7)));
  // With no proxy state given, the caller's state is used and the translation is back: -5 becomes
  // -4.
  EXPECT_TRUE(SameBox(teapot->BoundingBox(State(), faces.get(), nullptr), Box(-4, 1, 1, 2, 4, 8)));
  EXPECT_TRUE(SameBox(teapot->LocalBoundingBox(State(), faces.get(), nullptr), Box(-5, 0, 0, 1, 3, 7)));
  // All four points count as vertices, also the one no face uses, while the run 0, 1, 2 gives the
  // one triangle.
  EXPECT_EQ(teapot->VerticesCount(State(), false, faces.get(), nullptr), 4u);
  EXPECT_EQ(teapot->TrianglesCount(State(), false, faces.get(), nullptr), 1u);

  // Without a proxy, the questions it cannot answer raise instead of recursing.
  EXPECT_THAT(xt::ErrorMessageOf<EInternalError>([&] { teapot->BoundingBox(State(), nullptr, nullptr); }),
            testing::EndsWith("TTeapotNode: TAbstractGeometryNode bounding box not overridden, and node not coordinate-based and "
            "without a Proxy"));
  EXPECT_THAT(xt::ErrorMessageOf<EInternalError>([&] { teapot->LocalBoundingBox(State(), nullptr, nullptr); }),
            testing::EndsWith("TTeapotNode: TAbstractGeometryNode bounding box not overridden, and node not coordinate-based and "
            "without a Proxy"));
  EXPECT_THAT(xt::ErrorMessageOf<EInternalError>([&] { teapot->VerticesCount(State(), false, nullptr, nullptr); }),
            testing::EndsWith("TTeapotNode: TAbstractGeometryNode.VerticesCount not overridden, and node not coordinate-based and "
            "without a Proxy"));
  // The wording differs from the three messages above: for triangles it does not mention
  // coordinates.
  EXPECT_THAT(xt::ErrorMessageOf<EInternalError>([&] { teapot->TrianglesCount(State(), false, nullptr, nullptr); }),
            testing::EndsWith("TTeapotNode: TAbstractGeometryNode.TrianglesCount not overridden, and node without a Proxy"));
  // And the fallback stays usable afterwards.
  EXPECT_TRUE(SameBox(teapot->BoundingBox(State(), faces.get(), nullptr), Box(-4, 1, 1, 2, 4, 8)));
}

TEST_F(X3DNodesGeometryBoxes, TextBoxesWithAThreeGlyphFont) {
  std::unique_ptr<TTextureFontData> font = ThreeGlyphFont();
  TOstrelStringList lines;
  lines.Add("Wa");   // 18
  lines.Add("yy");   // 16
  lines.Add("aWy");  // 26: with size 2 (scale 2 / 13) the widest line is 4 wide.
  using J = TX3DFontJustify;
  // The font's descend of 4 pixels, scaled by size over row height and then by the line spacing: 4
  // * 2 / 13 * 1.5, about 0.92.
  const float descend = 4 * 2.0f / 13 * 1.5f;
  // Each line takes 2 * 1.5 = 3 units, so three lines are 9 high. MIDDLE splits that into 4.5
  // either way, BEGIN hangs it below 0 and END stacks it above 0. FIRST puts the first line's
  // baseline at 0, hence -6 to 3, lowered by the descend. As the main justification, FIRST acts
  // like BEGIN.
  struct TCase {
    J Justify, Minor;
    TBox3D Want;
  } cases[] = {
      {J::fjMiddle, J::fjMiddle, Box(-2, -4.5f, 0, 2, 4.5f, 0)},
      {J::fjBegin, J::fjFirst, Box(0, -6 - descend, 0, 4, 3 - descend, 0)},
      {J::fjFirst, J::fjBegin, Box(0, -9, 0, 4, 0, 0)},
      {J::fjEnd, J::fjEnd, Box(-4, 0, 0, 0, 9, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Justify) << " " << int(c.Minor));
    EXPECT_TRUE(SameBox(TextBox(2, 1.5f, c.Justify, c.Minor, font.get(), lines), c.Want));
  }
  EXPECT_TRUE(SameBox(TextBox(2, 1, J::fjBegin, J::fjBegin, font.get(), TOstrelStringList()), Box(0, 0, 0, 0, 0, 0)))
      << "no lines: zero width";
  // A missing font gives an empty box, unlike missing lines, which give a box of zero size at the
  // origin.
  EXPECT_TRUE(TextBox(2, 1, J::fjBegin, J::fjBegin, nullptr, lines).IsEmpty());

  // A Text node: three lines, MIDDLE-justified both ways, spans 1.5 size x spacing above and
  // below the baseline.
  TTextureFontData* given = font.get();
  // Replaces the font data a font style would use, which makes the expected sizes independent of
  // the built-in fonts.
  FontStyleFontDataHook = TFontStyleFontDataEvent::Make([&](TFontStyleNode*, TTextureFontData*& data) { data = given; });
  NodeOwner<TTextNode> text = TX3DNode::Create<TTextNode>();
  NodeOwner<TFontStyleNode> style = TX3DNode::Create<TFontStyleNode>();
  style->FdSize->SetValue(2);
  style->FdSpacing->SetValue(1.5f);
  // The first entry is the main justification and the second the minor one, so old entries have to
  // go before the two are added.
  style->FdJustify->Items().Clear();
  style->FdJustify->Items().Add("MIDDLE");
  style->FdJustify->Items().Add("MIDDLE");
  text->FdFontStyle->SetValue(style.get());
  text->FdString->Items().Assign(lines);
  EXPECT_EQ(text->Font(), font.get());
  EXPECT_TRUE(SameBox(text->LocalBoundingBox(State(), nullptr, nullptr), Box(-2, -4.5f, 0, 2, 4.5f, 0)));
  State().ModelTransform.Transform = MakeTranslationMatrix(TVector3(0, 0, 5));
  // Text is flat in z, so the translation by 5 puts both corners at z = 5.
  EXPECT_TRUE(SameBox(text->BoundingBox(State(), nullptr, nullptr), Box(-2, -4.5f, 5, 2, 4.5f, 5)));
  // Without a FontStyle: size 1, spacing 1, BEGIN, FIRST.
  text->FdFontStyle->SetValue(nullptr);
  // The same formula with size 1 and spacing 1. The widest line is now 26 / 13 = 2, so the font of
  // three glyphs is still in use although the node has no FontStyle.
  const float descend1 = 4.0f / 13;
  EXPECT_TRUE(SameBox(text->LocalBoundingBox(State(), nullptr, nullptr), Box(0, -2 - descend1, 0, 2, 1 - descend1, 0)));

  // VRML 1.0 AsciiText: the state's FontStyle size, its own spacing, "CENTER".
  NodeOwner<TAsciiTextNode_1> ascii = TX3DNode::Create<TAsciiTextNode_1>();
  ascii->FdString->Items().Assign(lines);
  ascii->FdJustification->SetValue(1);
  // The size comes from the font style held in the traversal state, not from the AsciiText node,
  // so the test changes that shared node.
  auto* style1 = dynamic_cast<TFontStyleNode_1*>(State().VRML1Nodes().Node(TVRML1StateNode::vsFontStyle));
  ASSERT_NE(style1, nullptr);
  style1->FdSize->SetValue(2);
  ascii->FdSpacing->SetValue(1.5f);
  // Horizontally centred, from -2 to 2, but vertically placed like FIRST: there is no minor
  // justification to set on this node.
  EXPECT_TRUE(SameBox(ascii->LocalBoundingBox(State(), nullptr, nullptr),
                      Box(-2, -6 - descend, 0, 2, 3 - descend, 0)));
}

TEST_F(X3DNodesGeometryBoxes, TextGeometryHasOneQuadPerGlyph) {
  std::unique_ptr<TTextureFontData> font = ThreeGlyphFont();
  NodeOwner<TTextNode> text = TX3DNode::Create<TTextNode>("T");
  TOstrelStringList lines;
  lines.Add("Wa");
  lines.Add("y");
  // The events are sent while the text node has a scene. This engine stands in for one and is
  // destroyed before the node, so the node must be detached from it in time.
  xt::TRecordingEventsEngine scene;
  text->SetScene(&scene);
  std::vector<std::string> sent;
  xt::RecordSent({text->EventOrigin, text->EventLineBounds, text->EventTextBounds}, sent);
  using J = TX3DFontJustify;
  // Size 13 over a row height of 13: font pixels.
  const auto build = [&](int32_t maxDisplayChars, TVector3List& points, TVector2List& atlas, TVector2List* generated) {
    // At this size one font pixel is one unit, so the quads can be checked directly against the
    // glyph sizes.
    BuildTextGeometry(text.get(), 13, 1, J::fjBegin, J::fjFirst, lines, maxDisplayChars, font.get(),
                      text->EventLineBounds, text->EventOrigin, text->EventTextBounds, points, atlas, generated);
  };
  TVector3List points;
  TVector2List atlas, generated;
  // -1 sets no limit on the characters; a limit of 0 means none at all, as the cases further down
  // show.
  build(-1, points, atlas, &generated);
  // Detaching here also keeps the later builds from adding to the recorded events.
  text->SetScene(nullptr);
  // W and a on the first row from the pen at 0 0, y one row (13) lower and 3 below it; each
  // quad grown by half a pixel.
  ASSERT_EQ(points.Count(), 12);
  // For "y": the second row is at -13 and the glyph starts 3 lower, at -16. It is 10 high, so it
  // ends at -6, and the half pixel makes that -16.5 to -5.5. The "a" starts at the advance of "W",
  // 12, less the half pixel.
  const TVector3 want[] = {{-0.5f, -0.5f, 0}, {10.5f, -0.5f, 0}, {10.5f, 10.5f, 0}, {-0.5f, 10.5f, 0},
                           {11.5f, -0.5f, 0}, {17.5f, -0.5f, 0}, {17.5f, 6.5f, 0},  {11.5f, 6.5f, 0},
                           {-0.5f, -16.5f, 0}, {7.5f, -16.5f, 0}, {7.5f, -5.5f, 0}, {-0.5f, -5.5f, 0}};
  // Exact comparison works because these halves are represented without rounding in a float.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(TVector3::PerfectlyEquals(points[i], want[i])) << i;
  ASSERT_EQ(atlas.Count(), 12);
  // The atlas rectangle grows by the same half pixel as the quad, so the image is not stretched.
  // It may therefore begin just below 0.
  EXPECT_FLOAT_EQ(atlas[0].X(), -0.5f / 16);
  EXPECT_FLOAT_EQ(atlas[2].X(), 10.5f / 16);
  EXPECT_FLOAT_EQ(atlas[2].Y(), 10.5f / 16);
  // The generated coordinates run 0..1 over one row from the first line's start.
  ASSERT_EQ(generated.Count(), 12);
  // Each point is divided by the row height: the third point has x = 10.5, and the ninth, on the
  // second row, has y = -16.5. Lower rows thus give values below 0.
  EXPECT_FLOAT_EQ(generated[2].X(), 10.5f / 13);
  EXPECT_FLOAT_EQ(generated[8].Y(), -16.5f / 13);
  // The output events: origin one row below the start for FIRST, the bounds of the lines and
  // of the text.
  EXPECT_EQ(sent, (std::vector<std::string>{"origin=0 -13 0", "lineBounds=[\r\n\t18 13,\r\n\t8 13,\r\n]",
                                            "textBounds=18 26"}));

  // maxDisplayChars counts code points over all lines; outside a scene nothing is sent.
  struct TCase {
    // The limit runs on across lines: 2 stops after "Wa", while 3 reaches the "y" on the second
    // line. Every glyph shown adds four points.
    int32_t MaxDisplayChars;
    int64_t Points;
  } cases[] = {{2, 8}, {1, 4}, {0, 0}, {3, 12}};
  for (const TCase& c : cases) {
    TVector3List limited;
    TVector2List limitedAtlas;
    build(c.MaxDisplayChars, limited, limitedAtlas, nullptr);
    EXPECT_EQ(limited.Count(), c.Points) << c.MaxDisplayChars;
    EXPECT_EQ(limitedAtlas.Count(), c.Points) << c.MaxDisplayChars;
  }
  // Still the three events of the first build, as the node had no scene during the limited ones.
  EXPECT_EQ(sent.size(), 3u);

  // MIDDLE both ways: the lines centred, the middle of the text on the baseline (plus the
  // descend).
  TVector3List middle;
  TVector2List middleAtlas;
  BuildTextGeometry(text.get(), 13, 1, J::fjMiddle, J::fjMiddle, lines, -1, font.get(), nullptr, nullptr, nullptr,
                    middle, middleAtlas, nullptr);
  ASSERT_EQ(middle.Count(), 12);
  // Half the line's width to the left, -9, less the half pixel. Each line is centred by its own
  // width, so "y" starts at -4 less the half pixel.
  EXPECT_FLOAT_EQ(middle[0].X(), -9.5f);                 // "Wa" is 18 wide
  EXPECT_FLOAT_EQ(middle[0].Y(), 13 * 0.0f + 4 - 0.5f);  // K = 2 / 2 - 1 = 0, plus descend 4
  EXPECT_FLOAT_EQ(middle[8].X(), -4.5f);                 // "y" is 8 wide
  // No font: nothing.
  TVector3List none;
  BuildTextGeometry(text.get(), 13, 1, J::fjBegin, J::fjFirst, lines, -1, nullptr, nullptr, nullptr, nullptr, none,
                    middleAtlas, nullptr);
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(X3DNodesGeometryBoxes, TextWithoutAFontWarnsAndHasAnEmptyBox) {
  files_tests::TWarningCatcher warnings;
  // The hook takes the font away, so neither box has anything to measure.
  FontStyleFontDataHook = TFontStyleFontDataEvent::Make([](TFontStyleNode*, TTextureFontData*& data) { data = nullptr; });
  NodeOwner<TTextNode> text = TX3DNode::Create<TTextNode>("Label");
  text->FdString->Items().Add("Hello");
  EXPECT_TRUE(text->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
  EXPECT_TRUE(text->BoundingBox(State(), nullptr, nullptr).IsEmpty());
  // Both box questions find the font missing, yet the second one does not warn again.
  ASSERT_EQ(warnings.Warnings.size(), 1u) << "once per node";
  EXPECT_EQ(warnings.Warnings[0].Message, "Text(Label): no font to lay out the text, its bounding box is empty");
}

TEST_F(X3DNodesGeometryBoxes, FontStyleJustificationAndFont) {
  files_tests::TWarningCatcher warnings;
  NodeOwner<TFontStyleNode> style = TX3DNode::Create<TFontStyleNode>();
  using J = TX3DFontJustify;
  struct TCase {
    // A missing main entry reads as BEGIN, and a missing or empty minor one as FIRST. Lower case
    // and the names CENTER and RIGHT are still understood, while an unknown name falls back to
    // BEGIN. The same node is used throughout, so its warnings add up over the cases.
    std::vector<std::string> Justify;
    J Major, Minor;
  } cases[] = {
      {{}, J::fjBegin, J::fjFirst},           {{"END"}, J::fjEnd, J::fjFirst},
      {{"MIDDLE", "END"}, J::fjMiddle, J::fjEnd}, {{"middle", ""}, J::fjMiddle, J::fjFirst},
      {{"CENTER", "RIGHT"}, J::fjMiddle, J::fjEnd}, {{"SIDEWAYS", "BEGIN"}, J::fjBegin, J::fjBegin},
  };
  for (const TCase& c : cases) {
    style->FdJustify->Items().Clear();
    for (const std::string& j : c.Justify) style->FdJustify->Items().Add(j);
    EXPECT_EQ(style->Justify(), c.Major) << testing::PrintToString(c.Justify);
    EXPECT_EQ(style->JustifyMinor(), c.Minor) << testing::PrintToString(c.Justify);
  }
  // One warning of each kind for the node.
  ASSERT_EQ(warnings.Warnings.size(), 3u);
  EXPECT_EQ(warnings.Warnings[0].Message, "Font justify value \"middle\" should be specified in uppercase");
  EXPECT_EQ(warnings.Warnings[1].Message, "Font justify \"CENTER\" should not be used in VRML >= 2.0, use \"MIDDLE\" instead");
  EXPECT_EQ(warnings.Warnings[2].Message, "Font justify \"SIDEWAYS\" not supported");

  style->FdFamily->Items().Clear();
  style->FdFamily->Items().Add("Fancy");
  style->FdFamily->Items().Add("TYPEWRITER");
  // Unknown names are passed over with a warning, and the first known one decides.
  EXPECT_EQ(style->Family(), TX3DFontFamily::ffTypewriter);
  EXPECT_EQ(warnings.Warnings.back().Message, "Font family \"Fancy\" not supported");
  // Value 3 sets both style properties at once.
  style->FdStyle->SetEnumValue(3);
  EXPECT_TRUE(style->Bold());
  EXPECT_TRUE(style->Italic());
  TTextureFontData* font = style->Font();
  ASSERT_NE(font, nullptr);
  EXPECT_GT(font->RowHeight(), 0);
  NodeOwner<TFontStyleNode_1> style1 = TX3DNode::Create<TFontStyleNode_1>();
  // Family 2 with both flags set describes the same choice as the X3D node above, which is why the
  // pointers can be compared.
  style1->FdFamily->SetValue(2);
  style1->FdStyle->SetFlags(0, true);
  style1->FdStyle->SetFlags(1, true);
  EXPECT_EQ(style1->Font(), font) << "the same built-in font";
}

TEST_F(X3DNodesGeometryBoxes, FontStyleSettersSendThroughTheFields) {
  NodeOwner<TFontStyleNode> style = TX3DNode::Create<TFontStyleNode>();
  xt::TRecordingEventsEngine scene;
  style->SetScene(&scene);
  style->SetFamily(TX3DFontFamily::ffSans);
  EXPECT_EQ(style->Family(), TX3DFontFamily::ffSans);
  // The setter replaces the list, so the new family is not appended behind an earlier entry.
  ASSERT_EQ(style->FdFamily->Items().Count(), 1);
  EXPECT_EQ(style->FdFamily->Items()[0], "SANS");
  // Each flag keeps the other one.
  style->SetItalic(true);
  EXPECT_EQ(style->FdStyle->Value(), "ITALIC");
  style->SetBold(true);
  EXPECT_EQ(style->FdStyle->Value(), "BOLDITALIC");
  style->SetItalic(false);
  EXPECT_EQ(style->FdStyle->Value(), "BOLD");
  EXPECT_TRUE(style->Bold());
  EXPECT_FALSE(style->Italic());
  // Each justification keeps the other one; both names are written.
  style->SetJustifyMinor(TX3DFontJustify::fjEnd);
  style->SetJustify(TX3DFontJustify::fjMiddle);
  ASSERT_EQ(style->FdJustify->Items().Count(), 2);
  EXPECT_EQ(style->FdJustify->Items()[0], "MIDDLE");
  EXPECT_EQ(style->FdJustify->Items()[1], "END");
  // The engine is destroyed before the node. Its records are read afterwards and do not need the
  // connection.
  style->SetScene(nullptr);
  // Lower bounds, one change for each setter call above; a setter may report more than one.
  EXPECT_GE(scene.ChangesOf(style->FdFamily), 1);
  EXPECT_GE(scene.ChangesOf(style->FdStyle), 3);
  EXPECT_GE(scene.ChangesOf(style->FdJustify), 2);
}

// ---------------------------------------------------------------------------------------------
// Counts

TEST_F(X3DNodesGeometryBoxes, TrianglesOfIndexedAndCountedSets) {
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  SetItems(faces->FdCoordIndex, {0, 1, 2, 3, -1, 4, 5, -1});
  EXPECT_EQ(faces->TrianglesCount(State(), false, nullptr, nullptr), 0u) << "no coordinate node";
  EXPECT_EQ(faces->VerticesCount(State(), false, nullptr, nullptr), 0u);
  // Six points are enough for both runs: four points give 2 triangles and two give 0. The vertex
  // count is the number of points, not the number of indices.
  PutCount(faces->FdCoord, 6);
  EXPECT_EQ(faces->TrianglesCount(State(), false, nullptr, nullptr), 2u) << "the two-point run counts 0";
  EXPECT_EQ(faces->VerticesCount(State(), false, nullptr, nullptr), 6u);
  SetItems(faces->FdCoordIndex, {0, 1, 2, 3, 4});
  EXPECT_EQ(faces->TrianglesCount(State(), false, nullptr, nullptr), 3u) << "a run ended by the list's end";

  NodeOwner<TTriangleFanSetNode> fans = TX3DNode::Create<TTriangleFanSetNode>();
  PutCount(fans->FdCoord, 8);
  // (5 - 2) + (3 - 2) = 4 triangles from the 8 points.
  SetItems(fans->FdFanCount, {5, 3});
  EXPECT_EQ(fans->TrianglesCount(State(), false, nullptr, nullptr), 4u);
  // A plain n - 2 would give -1 and -6 for the last two entries and lower the total, so short and
  // negative counts have to be left out.
  SetItems(fans->FdFanCount, {5, 1, -4});
  EXPECT_EQ(fans->TrianglesCount(State(), false, nullptr, nullptr), 3u) << "counts below 3 add no triangles";
  NodeOwner<TTriangleStripSetNode> strips = TX3DNode::Create<TTriangleStripSetNode>();
  PutCount(strips->FdCoord, 8);
  SetItems(strips->FdStripCount, {4, 4});
  EXPECT_EQ(strips->TrianglesCount(State(), false, nullptr, nullptr), 4u);

  NodeOwner<TIndexedTriangleSetNode> triangles = TX3DNode::Create<TIndexedTriangleSetNode>();
  PutCount(triangles->FdCoord, 3);
  // Seven indices hold two whole triangles and one index left over.
  SetItems(triangles->FdIndex, {0, 1, 2, 0, 1, 2, 0});
  EXPECT_EQ(triangles->TrianglesCount(State(), false, nullptr, nullptr), 2u);
  NodeOwner<TIndexedTriangleFanSetNode> indexedFans = TX3DNode::Create<TIndexedTriangleFanSetNode>();
  PutCount(indexedFans->FdCoord, 5);
  // Runs of 4, 2 and 3 give 2 + 0 + 1; the last run has no closing -1.
  SetItems(indexedFans->FdIndex, {0, 1, 2, 3, -1, 0, 1, -1, 4, 3, 2});
  EXPECT_EQ(indexedFans->TrianglesCount(State(), false, nullptr, nullptr), 3u);
  NodeOwner<TIndexedTriangleStripSetNode> indexedStrips = TX3DNode::Create<TIndexedTriangleStripSetNode>();
  PutCount(indexedStrips->FdCoord, 5);
  SetItems(indexedStrips->FdIndex, {0, 1, 2, 3, 4});
  EXPECT_EQ(indexedStrips->TrianglesCount(State(), false, nullptr, nullptr), 3u);
  NodeOwner<TTriangleSetNode> soup = TX3DNode::Create<TTriangleSetNode>();
  PutCount(soup->FdCoord, 10);
  EXPECT_EQ(soup->TrianglesCount(State(), false, nullptr, nullptr), 3u);
  NodeOwner<TQuadSetNode> quads = TX3DNode::Create<TQuadSetNode>();
  // Eleven points hold two whole quads of two triangles each; the other three points are ignored.
  PutCount(quads->FdCoord, 11);
  EXPECT_EQ(quads->TrianglesCount(State(), false, nullptr, nullptr), 4u);
  NodeOwner<TIndexedQuadSetNode> indexedQuads = TX3DNode::Create<TIndexedQuadSetNode>();
  PutCount(indexedQuads->FdCoord, 4);
  SetItems(indexedQuads->FdIndex, {0, 1, 2, 3, 0, 1, 2, 3, 0});
  EXPECT_EQ(indexedQuads->TrianglesCount(State(), false, nullptr, nullptr), 4u);

  NodeOwner<TIndexedLineSetNode> lines = TX3DNode::Create<TIndexedLineSetNode>();
  NodeOwner<TLineSetNode> lineSet = TX3DNode::Create<TLineSetNode>();
  NodeOwner<TPointSetNode> points = TX3DNode::Create<TPointSetNode>();
  NodeOwner<TIndexedLineSetNode_1> lines1 = TX3DNode::Create<TIndexedLineSetNode_1>();
  NodeOwner<TPointSetNode_1> points1 = TX3DNode::Create<TPointSetNode_1>();
  PutCount(points->FdCoord, 7);
  for (TAbstractGeometryNode* node : std::initializer_list<TAbstractGeometryNode*>{
           lines.get(), lineSet.get(), points.get(), lines1.get(), points1.get()})
    EXPECT_EQ(node->TrianglesCount(State(), true, nullptr, nullptr), 0u) << node->ClassName();
  EXPECT_EQ(points->VerticesCount(State(), false, nullptr, nullptr), 7u);

  // VRML 1.0 indexed sets count their coordIndex over the state's Coordinate3.
  NodeOwner<TIndexedFaceSetNode_1> faces1 = TX3DNode::Create<TIndexedFaceSetNode_1>();
  faces1->FdCoordIndex->Items().Clear();
  // The faces have 4 and 3 corners, which makes 2 + 1 triangles; the second one ends with the
  // list.
  for (int32_t i : {0, 1, 2, 3, -1, 0, 1, 2}) faces1->FdCoordIndex->Items().Add(i);
  auto* coordinate3 = dynamic_cast<TCoordinate3Node_1*>(State().VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3));
  ASSERT_NE(coordinate3, nullptr);
  coordinate3->FdPoint->Items().SetCount(4);
  EXPECT_EQ(faces1->TrianglesCount(State(), false, nullptr, nullptr), 3u);
  EXPECT_EQ(faces1->VerticesCount(State(), false, nullptr, nullptr), 4u);
}

TEST_F(X3DNodesGeometryBoxes, TrianglesOfPrimitivesAndGrids) {
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  NodeOwner<TConeNode_1> cone1 = TX3DNode::Create<TConeNode_1>();
  NodeOwner<TCylinderNode_1> cylinder1 = TX3DNode::Create<TCylinderNode_1>();
  NodeOwner<TSphereNode_1> sphere1 = TX3DNode::Create<TSphereNode_1>();
  NodeOwner<TCubeNode_1> cube = TX3DNode::Create<TCubeNode_1>();
  struct TCase {
    TAbstractGeometryNode* Node;
    // With 30 slices and 20 stacks, a subdivided cone side has one triangle per slice at the apex
    // and two in the other 19 stacks: 30 * 39. A sphere has single triangles at both poles, 30 *
    // 38. A cylinder side has 30 * 20 * 2 = 1200. A box face becomes 3 x 3 quads, nine times the
    // plain 12 triangles.
    uint32_t Plain, OverTriangulated;
  } cases[] = {
      {cone.get(), 30 + 30, 30 + 30 * 39},    {cone1.get(), 30 + 30, 30 + 30 * 39},
      {cylinder.get(), 60 + 60, 60 + 1200},   {cylinder1.get(), 60 + 60, 60 + 1200},
      {sphere.get(), 30 * 38, 30 * 38},       {sphere1.get(), 30 * 38, 30 * 38},
      {box.get(), 12, 12 * 9},                {cube.get(), 12, 12 * 9},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Node->TrianglesCount(State(), false, nullptr, nullptr), c.Plain) << c.Node->ClassName();
    EXPECT_EQ(c.Node->TrianglesCount(State(), true, nullptr, nullptr), c.OverTriangulated) << c.Node->ClassName();
  }
  // Parts and effective subdivisions.
  cone->FdSide->SetValue(false);
  // The bottom stays a plain fan of 30 triangles, as over-triangulation divides the side only.
  EXPECT_EQ(cone->TrianglesCount(State(), true, nullptr, nullptr), 30u) << "the bottom alone";
  cylinder->FdTop->SetValue(false);
  cylinder->FdSlices->SetValue(8);
  cylinder->FdStacks->SetValue(2);
  // The side has 8 * 2 quads of two triangles, and the remaining bottom has one triangle per
  // slice: 32 + 8 = 40.
  EXPECT_EQ(cylinder->TrianglesCount(State(), true, nullptr, nullptr), 8u * 2 * 2 + 8);
  cylinder1->FdParts->SetFlags(0, false);
  cylinder1->FdParts->SetFlags(2, false);
  EXPECT_EQ(cylinder1->TrianglesCount(State(), true, nullptr, nullptr), 30u) << "the top alone";
  box->FdDivisions->SetValue(0);
  EXPECT_EQ(box->TrianglesCount(State(), true, nullptr, nullptr), 12u) << "one quad per face";
  // Values too small to form a sphere are replaced by the defaults, so the count is again 30 * 38.
  sphere->FdSlices->SetValue(2);
  sphere->FdStacks->SetValue(0);
  EXPECT_EQ(sphere->TrianglesCount(State(), false, nullptr, nullptr), 30u * 38);
  // Subdivisions of 10^8 are clamped to the primitives' vertex budget: 10,000 slices leave
  // 398 stacks, and a box keeps 814 divisions.
  sphere->FdSlices->SetValue(100000000);
  sphere->FdStacks->SetValue(100000000);
  box->FdDivisions->SetValue(100000000);
  // The count has to follow the clamped subdivision and not the field values. With 398 stacks that
  // is 10,000 * 794 = 7,940,000 triangles.
  EXPECT_EQ(sphere->TrianglesCount(State(), false, nullptr, nullptr), 10000u * (2 * 398 - 2));
  // 814 divisions cut each edge into 815 parts, and each of the six faces has two triangles per
  // cell.
  EXPECT_EQ(box->TrianglesCount(State(), true, nullptr, nullptr), 12u * 815 * 815);

  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  grid->FdXDimension->SetValue(2);
  grid->FdZDimension->SetValue(2);
  grid->FdHeight->Items().SetCount(4);
  EXPECT_EQ(grid->TrianglesCount(State(), false, nullptr, nullptr), 2u);
  EXPECT_EQ(grid->VerticesCount(State(), false, nullptr, nullptr), 4u);
  // 4 x 3 points form 3 x 2 cells of two triangles, which happens to equal the number of points.
  grid->FdXDimension->SetValue(4);
  grid->FdZDimension->SetValue(3);
  grid->FdHeight->Items().SetCount(12);
  EXPECT_EQ(grid->TrianglesCount(State(), false, nullptr, nullptr), 12u);
  EXPECT_EQ(grid->VerticesCount(State(), false, nullptr, nullptr), 12u);
  // 65536 x 65536 does not wrap to 0 in 32 bits: 2^32 heights are wanted, 12 given.
  grid->FdXDimension->SetValue(65536);
  grid->FdZDimension->SetValue(65536);
  EXPECT_EQ(grid->TrianglesCount(State(), false, nullptr, nullptr), 0u);
  EXPECT_EQ(grid->VerticesCount(State(), false, nullptr, nullptr), 0u);
  EXPECT_TRUE(grid->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());

  // Cutting 2^40 down to 32 bits would give 0; the result stays at the largest value instead.
  EXPECT_EQ(x3dnodes::SaturatedCount(uint64_t(1) << 40), UINT32_MAX);
  EXPECT_EQ(x3dnodes::SaturatedCount(UINT32_MAX), UINT32_MAX);
  EXPECT_EQ(x3dnodes::SaturatedCount(7), 7u);
}

// ---------------------------------------------------------------------------------------------
// Polygons

TEST_F(X3DNodesGeometryBoxes, Polygonizers) {
  TPolygons got;
  const auto handler = TAbstractGeometryNode::TIndexedPolygonHandler::Make(
      [&](std::span<const uint32_t> p) { got.emplace_back(p.begin(), p.end()); });
  TTriangleStripSetPolygonizer strip(handler);
  // The arguments are the number of the run, its first position and the position after its last
  // one. The middle triangle is {2, 1, 3} and not {1, 2, 3}, because a strip flips direction at
  // each step and the swap keeps all faces turned the same way.
  strip.Range(0, 0, 5);
  EXPECT_EQ(got, (TPolygons{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}));
  got.clear();
  TTriangleFanSetPolygonizer fan(handler);
  // Every fan triangle starts with the first position of its own run, so a run from 4 gives {4, 5,
  // 6} and does not go back to 0.
  fan.Range(0, 4, 7);
  fan.Range(1, 7, 9);
  EXPECT_EQ(got, (TPolygons{{4, 5, 6}})) << "3 positions one triangle, 2 none";
  got.clear();
  fan.Range(0, 0, 5);
  EXPECT_EQ(got, (TPolygons{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
  got.clear();
  TIndexedFaceSetPolygonizer face(handler);
  face.Range(0, 2, 6);
  // An empty range still reports a polygon without corners, unlike strips and fans, which report
  // nothing for short runs.
  face.Range(1, 6, 6);
  EXPECT_EQ(got, (TPolygons{{2, 3, 4, 5}, {}}));
}

TEST_F(X3DNodesGeometryBoxes, CoordinatePolygonsOfTheSets) {
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  // The two neighbouring -1 entries enclose an empty run, which comes out as an empty polygon in
  // the middle of the result.
  SetItems(faces->FdCoordIndex, {0, 1, 2, -1, -1, 3, 4, 5});
  EXPECT_TRUE(PolygonsOf(*faces, State()).empty()) << "no coordinate node";
  PutCount(faces->FdCoord, 6);
  EXPECT_EQ(PolygonsOf(*faces, State()), (TPolygons{{0, 1, 2}, {}, {5, 6, 7}})) << "positions in coordIndex";

  NodeOwner<TTriangleStripSetNode> strips = TX3DNode::Create<TTriangleStripSetNode>();
  PutCount(strips->FdCoord, 7);
  SetItems(strips->FdStripCount, {4, 3});
  // For a set without indices the numbers are positions among the points. The second strip begins
  // at 4 with its own unswapped first triangle.
  EXPECT_EQ(PolygonsOf(*strips, State()), (TPolygons{{0, 1, 2}, {2, 1, 3}, {4, 5, 6}}));
  NodeOwner<TTriangleFanSetNode> fans = TX3DNode::Create<TTriangleFanSetNode>();
  PutCount(fans->FdCoord, 7);
  SetItems(fans->FdFanCount, {4, 3});
  EXPECT_EQ(PolygonsOf(*fans, State()), (TPolygons{{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}));
  NodeOwner<TIndexedTriangleStripSetNode> indexedStrips = TX3DNode::Create<TIndexedTriangleStripSetNode>();
  PutCount(indexedStrips->FdCoord, 4);
  // The descending indices show the difference between value and position: the result still reads
  // 0, 1, 2. The last run has two entries and yields no triangle.
  SetItems(indexedStrips->FdIndex, {3, 2, 1, 0, -1, 0, 1});
  EXPECT_EQ(PolygonsOf(*indexedStrips, State()), (TPolygons{{0, 1, 2}, {2, 1, 3}}));

  NodeOwner<TIndexedTriangleSetNode> triangles = TX3DNode::Create<TIndexedTriangleSetNode>();
  SetItems(triangles->FdIndex, {0, 1, 2, 2, 1, 0, 1});
  EXPECT_TRUE(PolygonsOf(*triangles, State()).empty());
  PutCount(triangles->FdCoord, 3);
  EXPECT_EQ(PolygonsOf(*triangles, State()), (TPolygons{{0, 1, 2}, {3, 4, 5}})) << "the seventh index is ignored";
  NodeOwner<TTriangleSetNode> soup = TX3DNode::Create<TTriangleSetNode>();
  PutCount(soup->FdCoord, 5);
  // Two of the five points are left over and form no face.
  EXPECT_EQ(PolygonsOf(*soup, State()), (TPolygons{{0, 1, 2}}));
  NodeOwner<TQuadSetNode> quads = TX3DNode::Create<TQuadSetNode>();
  PutCount(quads->FdCoord, 9);
  EXPECT_EQ(PolygonsOf(*quads, State()), (TPolygons{{0, 1, 2, 3}, {4, 5, 6, 7}}));
  NodeOwner<TIndexedQuadSetNode> indexedQuads = TX3DNode::Create<TIndexedQuadSetNode>();
  PutCount(indexedQuads->FdCoord, 4);
  SetItems(indexedQuads->FdIndex, {0, 1, 2, 3, 3, 2});
  EXPECT_EQ(PolygonsOf(*indexedQuads, State()), (TPolygons{{0, 1, 2, 3}}));

  // VRML 1.0: IndexedFaceSet faces and IndexedTriangleMesh strips over coordIndex.
  auto* coordinate3 = dynamic_cast<TCoordinate3Node_1*>(State().VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3));
  ASSERT_NE(coordinate3, nullptr);
  coordinate3->FdPoint->Items().SetCount(5);
  NodeOwner<TIndexedFaceSetNode_1> faces1 = TX3DNode::Create<TIndexedFaceSetNode_1>();
  NodeOwner<TIndexedTriangleMeshNode_1> mesh1 = TX3DNode::Create<TIndexedTriangleMeshNode_1>();
  // Both nodes get the same list, so the results differ only in how a run is read: as one face or
  // as a strip. The -1 takes position 4, so the second run begins at 5.
  for (TMFLong* field : {faces1->FdCoordIndex, mesh1->FdCoordIndex}) {
    field->Items().Clear();
    for (int32_t i : {0, 1, 2, 3, -1, 4, 3, 2}) field->Items().Add(i);
  }
  EXPECT_EQ(PolygonsOf(*faces1, State()), (TPolygons{{0, 1, 2, 3}, {5, 6, 7}}));
  EXPECT_EQ(PolygonsOf(*mesh1, State()), (TPolygons{{0, 1, 2}, {2, 1, 3}, {5, 6, 7}}));

  // The primitives and grids are not coordinate-based: no polygons.
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  EXPECT_TRUE(PolygonsOf(*box, State()).empty());
}

// ---------------------------------------------------------------------------------------------
// Extrusion

TEST_F(X3DNodesGeometryBoxes, ExtrusionBoxesAndTriangles) {
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  // The default: the closed square of 5 points at y = 0 and y = 1.
  EXPECT_TRUE(SameBox(extrusion->LocalBoundingBox(State(), nullptr, nullptr), Box(-1, 0, -1, 1, 1, 1)));
  // One spine step times four edges of the square gives 8 side triangles. Each cap has 2, since
  // the fifth point closes the square and adds no corner.
  EXPECT_EQ(extrusion->TrianglesCount(State(), false, nullptr, nullptr), 2u * 1 * 4 + 2 + 2);
  extrusion->FdBeginCap->SetValue(false);
  EXPECT_EQ(extrusion->TrianglesCount(State(), true, nullptr, nullptr), 8u + 2);
  State().ModelTransform.Transform = MakeRotationMatrix(std::numbers::pi_v<float> / 2, 1, 0, 0);
  // Rotated a quarter about X: y becomes z and z becomes -y.
  EXPECT_TRUE(SameBox(extrusion->BoundingBox(State(), nullptr, nullptr), Box(-1, -1, 0, 1, 1, 1)));

  // An open cross-section of 3 points along a 3-point spine: 2 * 2 * 2 side triangles, 1 per cap.
  extrusion->FdBeginCap->SetValue(true);
  extrusion->FdCrossSection->Items().Clear();
  for (const TVector2& p : {TVector2(0, 0), TVector2(1, 0), TVector2(0, 1)}) extrusion->FdCrossSection->Items().Add(p);
  // Added to the two default spine points, which gives the two spine steps counted here.
  extrusion->FdSpine->Items().Add(TVector3(0, 2, 0));
  EXPECT_EQ(extrusion->TrianglesCount(State(), false, nullptr, nullptr), 8u + 1 + 1);

  // Without a usable spine: no geometry, no triangles; NaN points give no crash.
  files_tests::TWarningCatcher warnings;
  // Without a scale the spine counts as unusable although its points are still there.
  extrusion->FdScale->Items().Clear();
  EXPECT_TRUE(extrusion->LocalBoundingBox(State(), nullptr, nullptr).IsEmpty());
  EXPECT_EQ(extrusion->TrianglesCount(State(), false, nullptr, nullptr), 0u) << "no caps without a spine";
  EXPECT_FALSE(warnings.Warnings.empty());
  // The scale is put back so that the empty spine is the only reason for the next empty box.
  extrusion->FdScale->Items().Add(TVector2(1, 1));
  extrusion->FdSpine->Items().Clear();
  EXPECT_TRUE(extrusion->BoundingBox(State(), nullptr, nullptr).IsEmpty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  extrusion->FdSpine->Items().Add(TVector3(0, 0, 0));
  extrusion->FdSpine->Items().Add(TVector3(nan, nan, nan));
  extrusion->FdCrossSection->Items().Add(TVector2(nan, 1));
  (void)extrusion->BoundingBox(State(), nullptr, nullptr);
  // The count depends on how many points there are, not on where they lie. The fourth
  // cross-section point makes three edges, and its open outline of four corners gives 2 triangles
  // per cap.
  EXPECT_EQ(extrusion->TrianglesCount(State(), false, nullptr, nullptr), 2u * 1 * 3 + 2 + 2);
}

// ---------------------------------------------------------------------------------------------
// Real data

TEST_F(X3DNodesGeometryBoxes, SourcebookGridsAndExtrusionsHaveFiniteBoxesAndAgreeingCounts) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int checked = 0;
  for (const auto& chapter : std::filesystem::directory_iterator(dir)) {
    if (!chapter.is_directory()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(chapter.path())) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".x3dv" && extension != ".wrl" && extension != ".x3d") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      // The extra parentheses around the first iterator keep this from being read as a function
      // declaration.
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // A cheap search in the raw text, so files without either node name are not loaded at all.
      if (text.find("ElevationGrid") == std::string::npos && text.find("Extrusion") == std::string::npos) continue;
      SCOPED_TRACE(entry.path().string());
      NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(entry.path().string()));
      // Created after loading, so the check below covers warnings raised by the geometry questions
      // and not those of the loader.
      xt::TWarningCatcher warnings;
      root->EnumerateNodes(
          [&](TX3DNode* node) {
            auto* grid = dynamic_cast<TElevationGridNode*>(node);
            auto* extrusion = dynamic_cast<TExtrusionNode*>(node);
            if (!grid && !extrusion) return;
            // A grid that leaves out a dimension has no valid data.
            if (grid && !grid->HasValidData()) return;
            auto* geometry = static_cast<TAbstractGeometryNode*>(node);
            std::unique_ptr<TX3DGraphTraverseState> proxyState;
            // The proxy and its state are held by the two owners for the length of this callback,
            // as the box calls take plain pointers. The state may stay null, in which case State()
            // is used.
            NodeOwner<TAbstractGeometryNode> proxy = geometry->Proxy(State(), false, proxyState);
            // ASSERT leaves just this callback, so a failure here ends the checks for one node and
            // the enumeration goes on.
            ASSERT_NE(proxy.get(), nullptr);
            const TBox3D local = geometry->LocalBoundingBox(State(), proxy.get(), proxyState.get());
            const TBox3D scene = geometry->BoundingBox(State(), proxy.get(), proxyState.get());
            ASSERT_FALSE(local.IsEmpty()) << node->NiceName();
            for (int c = 0; c < 2; ++c)
              for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::isfinite(local.Data[c].Data[i])) << node->NiceName();
            // The fixture's transform is untouched in this test, so both boxes have to agree.
            EXPECT_TRUE(SameBox(scene, local)) << node->NiceName();
            // The node's own box holds every point of its proxy.
            const TBox3D proxyBox = proxy->LocalBoundingBox(State(), nullptr, nullptr);
            // Adding the proxy's box must not enlarge a copy of the node's box beyond the
            // tolerance, which shows that it lies inside.
            TBox3D grown = local;
            grown.Include(proxyBox);
            EXPECT_TRUE(SameBox(grown, local)) << node->NiceName();
            // An ElevationGrid's counts are those of its proxy.
            if (grid) {
              EXPECT_EQ(grid->TrianglesCount(State(), false, nullptr, nullptr),
                        proxy->TrianglesCount(State(), false, nullptr, nullptr))
                  << node->NiceName();
              EXPECT_EQ(grid->VerticesCount(State(), false, nullptr, nullptr),
                        proxy->VerticesCount(State(), false, nullptr, nullptr))
                  << node->NiceName();
            } else {
              // An extrusion's count is not compared with its proxy here; it only has to be above
              // 0.
              EXPECT_GT(extrusion->TrianglesCount(State(), false, nullptr, nullptr), 0u) << node->NiceName();
            }
            ++checked;
          },
          false);
      // The message is evaluated when the check fails, so the first entry is not read from an
      // empty list.
      EXPECT_TRUE(warnings.Warnings.empty()) << xt::MessagesOf(warnings)[0];
    }
  }
  // Without a minimum, the test would pass even if the folder or the filters yielded no nodes.
  EXPECT_GT(checked, 25);
}
