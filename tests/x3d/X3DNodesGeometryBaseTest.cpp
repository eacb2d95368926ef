// The geometry node base and the Rendering component's answers: coordinate ranges, the
// coordinate questions, texture-coordinate mapping and axes, solidity, colours and normals,
// the index events, active children and lighting of the point, line and triangle sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Adds nothing to the base fixture; it gives the tests a suite name of their own. State() comes
// from the base.
class X3DNodesGeometry : public xt::TGeometryNodeTest {};

// One reported run of coordinates: Begin is included and End isn't, so {0, 0, 3} covers positions
// 0, 1 and 2. Number is the place of the run among the faces or counts, and Begin == End means an
// empty run.
struct TRange {
  int32_t Number;
  int64_t Begin, End;
  bool operator==(const TRange&) const = default;
};
// Lets gtest print the ranges as numbers when two lists differ. It has to be in the same namespace
// as TRange to be found.
std::ostream& operator<<(std::ostream& out, const TRange& r) {
  return out << "(" << r.Number << ", " << r.Begin << ", " << r.End << ")";
}

// Keeps the ranges in the order in which the node reports them, so the tests can compare both
// content and order.
struct TRangeRecorder {
  std::vector<TRange> Ranges;
  void Range(int32_t number, int64_t begin, int64_t end) { Ranges.push_back({number, begin, end}); }
};

// A Coordinate node with `count` points, held by `field`.
TCoordinateNode* PutCoordinates(TSFNode* field, int count) {
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  // The points are strung along the x axis; the tests depend on how many there are, not on where
  // they lie.
  for (int i = 0; i < count; ++i) coordinate->FdPoint->Items().Add(TVector3(static_cast<float>(i), 0, 0));
  field->SetValue(coordinate.get());
  // The local owner ends here, so the pointer is good only while `field` goes on holding the node.
  return coordinate.get();
}

// The recorder is a local that the handler points to. That works because the node calls the
// handler before InternalMakeCoordRanges returns.
std::vector<TRange> RangesOf(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state) {
  TRangeRecorder recorder;
  node.InternalMakeCoordRanges(state, MakeMethod(&recorder, &TRangeRecorder::Range));
  return recorder.Ranges;
}

}  // namespace

using xt::ActiveChildren;

TEST_F(X3DNodesGeometry, CoordinateRangesFromIndexes) {
  // Begin and End are positions in the index list, not coordinate numbers, and the end marker
  // belongs to no range. In {0, 1, 2, -1, -1, 3, 4, 5} the first face is [0, 3), the second marker
  // gives the empty [4, 4), and the last face, [5, 8), ends with the list. A marker at the very
  // end adds no empty range, and any negative number serves as a marker, as -7 shows.
  struct TCase {
    std::vector<int32_t> Index;
    std::vector<TRange> Ranges;
  } cases[] = {
      {{0, 1, 2, -1, 3, 4, 5, -1}, {{0, 0, 3}, {1, 4, 7}}},
      {{0, 1, 2, -1, -1, 3, 4, 5}, {{0, 0, 3}, {1, 4, 4}, {2, 5, 8}}},
      {{-1, 0, 1}, {{0, 0, 0}, {1, 1, 3}}},
      {{0, 1}, {{0, 0, 2}}},
      {{}, {}},
      {{-7}, {{0, 0, 0}}},
  };
  NodeOwner<TIndexedLineSetNode> lines = TX3DNode::Create<TIndexedLineSetNode>();
  PutCoordinates(lines->FdCoord, 6);
  for (const TCase& c : cases) {
    // The node is shared by the cases and AddArray appends, so the old indexes have to go first.
    lines->FdCoordIndex->Items().Clear();
    lines->FdCoordIndex->Items().AddArray(std::span<const int32_t>(c.Index));
    EXPECT_EQ(RangesOf(*lines, State()), c.Ranges) << ::testing::PrintToString(c.Index);
  }
}

TEST_F(X3DNodesGeometry, CoordinateRangesFromCounts) {
  // Each count takes the next coordinates in turn. A line that is too short is skipped but still
  // uses up its coordinates: with 5 of them and counts {3, 1, 2}, the last line would need 3 + 1 +
  // 2 = 6, so it is refused, although 3 + 2 would fit. A count beyond the remaining coordinates
  // yields no range. A skipped count keeps its number, so after -5 the next range is number 1.
  struct TCase {
    const TClassInfo* Class;
    int Coordinates;
    std::vector<int32_t> Counts;
    std::vector<TRange> Ranges;
    std::vector<std::string> Warnings;
  } cases[] = {
      {&TLineSetNode::StaticClass(),
       4,
       {2, 1, 3},
       {{0, 0, 2}},
       {"Vertex count is less than 2 in LineSet", "Too much lines (not enough coordinates) in LineSet"}},
      {&TLineSetNode::StaticClass(), 5, {3, 2}, {{0, 0, 3}, {1, 3, 5}}, {}},
      {&TLineSetNode::StaticClass(), 5, {3, 1, 2}, {{0, 0, 3}},
       {"Vertex count is less than 2 in LineSet", "Too much lines (not enough coordinates) in LineSet"}},
      // A fan or strip too short for a triangle is passed on silently (the arrays generator
      // warns of it); only a negative count is skipped here.
      {&TTriangleFanSetNode::StaticClass(), 8, {2, 3}, {{0, 0, 2}, {1, 2, 5}}, {}},
      {&TTriangleFanSetNode::StaticClass(), 8, {-1, 3}, {{1, 0, 3}}, {"Fan count is less than 0 in TriangleFanSet"}},
      {&TTriangleStripSetNode::StaticClass(), 8, {1, 0, 4}, {{0, 0, 1}, {1, 1, 1}, {2, 1, 5}}, {}},
      {&TTriangleStripSetNode::StaticClass(), 8, {4, 4}, {{0, 0, 4}, {1, 4, 8}}, {}},
      {&TTriangleStripSetNode::StaticClass(), 3, {4}, {}, {"Too much strips (not enough coordinates) in TriangleStripSet"}},
      // A negative count is skipped and never takes a range before the first coordinate.
      {&TLineSetNode::StaticClass(), 4, {-5, 2}, {{1, 0, 2}}, {"Vertex count is less than 2 in LineSet"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Counts));
    NodeOwner<TX3DNode> node = TX3DNode::Create(*c.Class);
    // The cast needs no check at run time because every class in the table is a geometry class.
    auto* geometry = static_cast<TAbstractGeometryNode*>(node.get());
    TSFNode* coord = geometry->CoordNodeField();
    ASSERT_NE(coord, nullptr);
    PutCoordinates(coord, c.Coordinates);
    // The three classes name their count field differently, so it is looked up by the name that
    // belongs to the class.
    auto* counts = dynamic_cast<TMFInt32*>(node->Fields(node->IndexOfField(
        c.Class == &TLineSetNode::StaticClass() ? "vertexCount"
        : c.Class == &TTriangleFanSetNode::StaticClass() ? "fanCount" : "stripCount")));
    ASSERT_NE(counts, nullptr);
    counts->Items().Clear();
    counts->Items().AddArray(std::span<const int32_t>(c.Counts));
    // Created after the node is set up, so it collects the warnings of the range making alone.
    // Their order is compared as well.
    xt::TWarningCatcher warnings;
    EXPECT_EQ(RangesOf(*geometry, State()), c.Ranges);
    EXPECT_EQ(xt::MessagesOf(warnings), c.Warnings);
    for (const xt::TWarning& w : warnings.Warnings) EXPECT_EQ(w.Category, "VRML/X3D");
  }
}

TEST_F(X3DNodesGeometry, CoordinateQuestionsOnNodesWithoutCoordinates) {
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  // The message is checked as well as the type, so the exception is caught by hand where
  // EXPECT_THROW would have dropped it.
  try {
    box->RequireCoordPoints(State());
    FAIL() << "no exception";
  } catch (const ENotCoordinateBasedNode& e) {
    EXPECT_EQ(e.Message(), "Node Box is not a coordinate-based node");
  }
  EXPECT_THROW(RangesOf(*box, State()), ENotCoordinateBasedNode);

  // Coordinate-based without coordinates (or with a node of another kind): nothing.
  NodeOwner<TLineSetNode> lines = TX3DNode::Create<TLineSetNode>();
  // A count is set, so the empty result below comes from the missing coordinates and not from
  // having nothing to split.
  lines->FdVertexCount->Items().Add(2);
  EXPECT_EQ(lines->RequireCoordPoints(State()), nullptr);
  EXPECT_TRUE(RangesOf(*lines, State()).empty());
  NodeOwner<TCoordinateDoubleNode> doubles = TX3DNode::Create<TCoordinateDoubleNode>();
  // The field holds this node, but its points are of another type than the one RequireCoordPoints
  // returns. The answer is null and not an exception, because the geometry itself is
  // coordinate-based.
  lines->FdCoord->SetValue(doubles.get());
  EXPECT_EQ(lines->RequireCoordPoints(State()), nullptr);

  // Neither indexes nor counts.
  NodeOwner<TTriangleSetNode> triangles = TX3DNode::Create<TTriangleSetNode>();
  TCoordinateNode* coordinate = PutCoordinates(triangles->FdCoord, 3);
  EXPECT_EQ(triangles->RequireCoordPoints(State()), coordinate->FdPoint);
  EXPECT_EQ(coordinate->CoordCount(), 3);
  try {
    RangesOf(*triangles, State());
    FAIL() << "no exception";
  } catch (const EInternalError& e) {
    // Only the end of the message is compared, so whatever text may come before it is not fixed by
    // this test.
    EXPECT_THAT(e.Message(), ::testing::EndsWith("TTriangleSetNode.InternalMakeCoordRanges: either CoordIndex or "
                                                 "InternalCoordRangesCounts must be defined to split coordinates"));
  }
}

TEST_F(X3DNodesGeometry, TexCoordAxesKeepTheirFirstAnswer) {
  // S is the axis with the largest size and T the one with the second largest; on a tie the lower
  // axis goes first. {1, 5, 3} gives y and z, so 1 and 2, while {0, 0, 5} gives z and then x out
  // of the tied zeros, so 2 and 0.
  struct TCase {
    TVector3 Size;
    int S, T;
  } cases[] = {{{2, 2, 1}, 0, 1}, {{1, 3, 3}, 1, 2}, {{1, 1, 1}, 0, 1}, {{0, 0, 5}, 2, 0}, {{1, 5, 3}, 1, 2},
               {{4, 1, 2}, 0, 2}};
  for (const TCase& c : cases) {
    // A node keeps its first answer, so each case needs a node of its own.
    NodeOwner<TIndexedTriangleSetNode> node = TX3DNode::Create<TIndexedTriangleSetNode>();
    int s = -1, t = -1;
    node->TexCoordAxes(c.Size, s, t);
    EXPECT_EQ(s, c.S) << ::testing::PrintToString(c.Size.Data);
    EXPECT_EQ(t, c.T) << ::testing::PrintToString(c.Size.Data);
    // Asked first, this size would give 2 and 0. Getting the earlier axes again shows that the
    // first answer is kept, whatever size comes later.
    node->TexCoordAxes({0, 0, 100}, s, t);
    EXPECT_EQ(s, c.S);
    EXPECT_EQ(t, c.T);
  }
}

TEST_F(X3DNodesGeometry, TexCoordForMapping) {
  NodeOwner<TIndexedTriangleSetNode> node = TX3DNode::Create<TIndexedTriangleSetNode>();
  // Set to a value that no lookup here returns, so the -1 below proves that the call writes the
  // index even when it finds nothing.
  int32_t index = 5;
  EXPECT_EQ(node->FindTexCoordForMapping("", index, true), nullptr);
  EXPECT_EQ(index, -1);
  NodeOwner<TMultiTextureCoordinateNode> multi = TX3DNode::Create<TMultiTextureCoordinateNode>();
  NodeOwner<TTextureCoordinateGeneratorNode> generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  NodeOwner<TTextureCoordinateNode> plain = TX3DNode::Create<TTextureCoordinateNode>();
  plain->FdMapping->SetValue("uv");
  // The index returned by the lookups is the place in this list: 0 for the generator and 1 for the
  // node with the mapping "uv".
  multi->FdTexCoord->Add(generator.get());
  multi->FdTexCoord->Add(plain.get());
  node->FdTexCoord->SetValue(multi.get());
  EXPECT_EQ(node->FindTexCoordForMapping("", index, true), generator.get());
  EXPECT_EQ(index, 0);
  EXPECT_EQ(node->FindTexCoordForMapping("uv", index, true), plain.get());
  EXPECT_EQ(index, 1);
  {
    xt::TWarningCatcher warnings;
    EXPECT_EQ(node->FindTexCoordForMapping("other", index, true), nullptr);
    EXPECT_EQ(index, -1);
    // The same failed lookup again; the list of messages below must still hold a single one.
    EXPECT_EQ(node->FindTexCoordForMapping("other", index, true), nullptr);
    EXPECT_EQ(xt::MessagesOf(warnings),
              std::vector<std::string>{"Texture mapping \"other\" not found within MultiTextureCoordinate list"})
        << "a node warns once in its life";
  }
  // A new node, because the other has already given its one warning. Its coordinate node stands
  // alone and not in a list, which brings a different message.
  NodeOwner<TIndexedTriangleSetNode> single = TX3DNode::Create<TIndexedTriangleSetNode>();
  single->FdTexCoord->SetValue(plain.get());
  xt::TWarningCatcher warnings;
  EXPECT_EQ(single->FindTexCoordForMapping("uv", index, true), plain.get());
  EXPECT_EQ(index, 0);
  // With false as the last argument the miss is silent. It also doesn't use up the node's one
  // warning, since the same lookup with true still gives it afterwards.
  EXPECT_EQ(single->FindTexCoordForMapping("xy", index, false), nullptr);
  EXPECT_TRUE(warnings.Warnings.empty());
  EXPECT_EQ(single->FindTexCoordForMapping("xy", index, true), nullptr);
  EXPECT_EQ(xt::MessagesOf(warnings),
            std::vector<std::string>{"Texture mapping \"xy\" not matching the only texture coordinate node possible"});
  TX3DNode* texCoord = nullptr;
  EXPECT_TRUE(single->InternalTexCoord(State(), texCoord));
  EXPECT_EQ(texCoord, plain.get());
  NodeOwner<TPointSetNode> points = TX3DNode::Create<TPointSetNode>();
  // The result says whether the geometry can have texture coordinates at all. The pointer still
  // holds the node from the call above, so the null below shows that it is cleared on a false
  // answer.
  EXPECT_FALSE(points->InternalTexCoord(State(), texCoord));
  EXPECT_EQ(texCoord, nullptr);
}

TEST_F(X3DNodesGeometry, SolidityConvexityColoursAndNormals) {
  NodeOwner<TLineSetNode> lines = TX3DNode::Create<TLineSetNode>();
  EXPECT_TRUE(lines->IsSolid());
  // A line set has no solid field to write, so the value goes to the default that IsSolid falls
  // back on.
  lines->SetSolid(false);
  EXPECT_FALSE(lines->IsSolid()) << "without a solid field the default holds it";
  EXPECT_TRUE(lines->IsConvex());
  NodeOwner<TTriangleSetNode> triangles = TX3DNode::Create<TTriangleSetNode>();
  triangles->SetSolid(false);
  // Here the field takes the value and the default stays true, the opposite of the line set above.
  EXPECT_FALSE(triangles->FdSolid->Value());
  EXPECT_TRUE(triangles->DefaultSolid());

  EXPECT_EQ(triangles->GetColorNode(), nullptr);
  NodeOwner<TColorRGBANode> rgba = TX3DNode::Create<TColorRGBANode>();
  triangles->FdColor->SetValue(rgba.get());
  EXPECT_EQ(triangles->GetColorNode(), rgba.get());
  // The two colour lists exclude each other: with an RGBA node the plain list is null, so a caller
  // has to ask for both kinds.
  EXPECT_EQ(triangles->GetColorList(), nullptr);
  EXPECT_EQ(triangles->GetColorRGBAList(), rgba->FdColor);
  NodeOwner<TColorNode> rgb = TX3DNode::Create<TColorNode>();
  lines->FdColor->SetValue(rgb.get());
  EXPECT_EQ(lines->GetColorList(), rgb->FdColor);
  EXPECT_EQ(lines->GetNormalList(), nullptr);
  NodeOwner<TNormalNode> normal = TX3DNode::Create<TNormalNode>();
  triangles->FdNormal->SetValue(normal.get());
  // The addresses are compared, so the getter must hand out the node's own list and not a copy.
  EXPECT_EQ(triangles->GetNormalList(), &normal->FdVector->Items());
  NodeOwner<TTangentNode> tangent = TX3DNode::Create<TTangentNode>();
  triangles->FdTangent->SetValue(tangent.get());
  EXPECT_EQ(triangles->GetTangentList(), &tangent->FdVector->Items());
  TVector4List handed;
  // The fourth component carries the handedness, and the stored vector has three. The sign is
  // folded into the direction: x = 1 x -1 = -1 and z = 3 x -1 = -3. With a fourth component of 1,
  // as in the next entry, the vector is kept as it is.
  handed.Add(TVector4(1, 2, 3, -1));
  handed.Add(TVector4(0, 1, 0, 1));
  tangent->SetVector4(handed);
  ASSERT_EQ(tangent->FdVector->Count(), 2);
  EXPECT_EQ(tangent->FdVector->Items()[0].Data[0], -1);
  EXPECT_EQ(tangent->FdVector->Items()[0].Data[2], -3);
  EXPECT_EQ(tangent->FdVector->Items()[1].Data[1], 1);

  NodeOwner<TFogCoordinateNode> fog = TX3DNode::Create<TFogCoordinateNode>();
  fog->FdDepth->Items().Add(0.5f);
  EXPECT_EQ(lines->FogCoordDepths(), nullptr);
  lines->FdFogCoord->SetValue(fog.get());
  EXPECT_EQ(lines->FogCoordDepths(), &fog->FdDepth->Items());
}

TEST_F(X3DNodesGeometry, LightingAndActiveChildren) {
  NodeOwner<TIndexedLineSetNode> indexedLines = TX3DNode::Create<TIndexedLineSetNode>();
  NodeOwner<TLineSetNode> lines = TX3DNode::Create<TLineSetNode>();
  NodeOwner<TPointSetNode> points = TX3DNode::Create<TPointSetNode>();
  NodeOwner<TIndexedTriangleStripSetNode> strips = TX3DNode::Create<TIndexedTriangleStripSetNode>();
  // Lines and points answer that they are not lit, while the triangle strips are.
  EXPECT_FALSE(indexedLines->Lit(State()));
  EXPECT_FALSE(lines->Lit(State()));
  EXPECT_FALSE(points->Lit(State()));
  EXPECT_TRUE(strips->Lit(State()));
  for (TAbstractGeometryNode* g :
       std::initializer_list<TAbstractGeometryNode*>{indexedLines.get(), lines.get(), points.get(), strips.get()})
    EXPECT_EQ(g->TransformationChange(), TNodeTransformationChange::ntcGeometry);

  NodeOwner<TColorNode> color = TX3DNode::Create<TColorNode>();
  NodeOwner<TFloatVertexAttributeNode> attrib = TX3DNode::Create<TFloatVertexAttributeNode>();
  TCoordinateNode* c1 = PutCoordinates(indexedLines->FdCoord, 2);
  indexedLines->FdColor->SetValue(color.get());
  EXPECT_TRUE(xt::ActiveChildren(*indexedLines).empty()) << "neither its Coordinate nor its Color";
  TCoordinateNode* c2 = PutCoordinates(lines->FdCoord, 2);
  lines->FdColor->SetValue(color.get());
  lines->FdAttrib->Add(attrib.get());
  // The order comes from the node and not from the assignments above, which set the coordinates
  // first and the attribute last. Code that walks the active children sees this order.
  EXPECT_EQ(xt::ActiveChildren(*lines), (std::vector<TX3DNode*>{attrib.get(), color.get(), c2}));
  NodeOwner<TNormalNode> normal = TX3DNode::Create<TNormalNode>();
  NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>();
  strips->FdTexCoord->SetValue(texCoord.get());
  strips->FdNormal->SetValue(normal.get());
  strips->FdColor->SetValue(color.get());
  TCoordinateNode* c3 = PutCoordinates(strips->FdCoord, 2);
  // Again the node's own order, nearly the reverse of the assignments: texture coordinates were
  // set first and are listed last.
  EXPECT_EQ(xt::ActiveChildren(*strips), (std::vector<TX3DNode*>{color.get(), c3, normal.get(), texCoord.get()}));
  (void)c1;
}

TEST_F(X3DNodesGeometry, IndexEventsReachTheirFields) {
  xt::TRecordingEventsEngine engine;
  NodeOwner<TIndexedLineSetNode> lines = TX3DNode::Create<TIndexedLineSetNode>();
  NodeOwner<TIndexedTriangleSetNode> triangles = TX3DNode::Create<TIndexedTriangleSetNode>();
  NodeOwner<TIndexedTriangleFanSetNode> fans = TX3DNode::Create<TIndexedTriangleFanSetNode>();
  lines->SetScene(&engine);
  triangles->SetScene(&engine);
  fans->SetScene(&engine);
  // The same four numbers go to all the index fields. They are stored as sent and aren't checked
  // against coordinates, which these nodes don't have.
  auto value = TMFInt32::Create(nullptr, false, "v", {0, 1, -1, 2});
  lines->EventSet_coordIndex->Send(*value, engine.NextEventTime());
  lines->EventSet_colorIndex->Send(*value, engine.NextEventTime());
  triangles->EventSet_index->Send(*value, engine.NextEventTime());
  fans->EventSet_index->Send(*value, engine.NextEventTime());
  // Each field must hold the value and must have been reported as changed once.
  for (TMFInt32* field : {lines->FdCoordIndex, lines->FdColorIndex, triangles->FdIndex, fans->FdIndex}) {
    EXPECT_EQ(field->Items().Count(), 4) << field->NiceName();
    EXPECT_EQ(engine.ChangesOf(field), 1) << field->NiceName();
  }
  EXPECT_EQ(engine.FieldChanges[0].Change, TX3DChangeKind::chGeometry);
  EXPECT_EQ(triangles->CoordIndex(), triangles->FdIndex);
  EXPECT_EQ(triangles->FieldByEventIn(triangles->EventSet_index), triangles->FdIndex);
  // The coordinate field's own input event leads back to that field, just as the separate set_
  // event led to the index field above.
  EXPECT_EQ(fans->FieldByEventIn(fans->FdCoord->EventIn()), fans->FdCoord);
  EXPECT_EQ(lines->CoordIndex(), lines->FdCoordIndex);
  // The nodes let go of the engine before the locals are destroyed.
  lines->SetScene(nullptr);
  triangles->SetScene(nullptr);
  fans->SetScene(nullptr);
}
