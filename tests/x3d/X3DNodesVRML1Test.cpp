// VRML 1.0 and Inventor nodes in traversal: how far property and transformation nodes reach
// (Group leaks, Separator keeps, TransformSeparator keeps only the transformation), Switch and
// LOD children, lights after shapes, transformations in order, Texture2Transform, the Inventor
// "hints", WWWInline's VRML 1.0 field name and the VRML 97 H-Anim names.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesVRML1 = xt::TNodeClassesTest;

// What a geometry node was traversed with.
struct TSeen {
  // The name is copied rather than the node pointer, so an entry stays readable after the
  // traversal that filled it has ended.
  std::string Material;  // name of the state's Material node ("" for the default one)
  TVector3 Origin;       // the geometry's local origin in world space
  std::vector<std::string> Lights;
  int Count = 0;
};

// Entries are keyed by node name, so geometries that share a name, or have none, share one entry
// and the last visit decides its values. A name that is absent means that no geometry of that name
// was reached. The map iterates in alphabetical order, and the Switch and LOD test relies on this
// when it compares lists of names.
std::map<std::string, TSeen> Traversed(TX3DNode* root) {
  std::map<std::string, TSeen> result;
  root->Traverse(TAbstractGeometryNode::StaticClass(),
                 TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                           const TTraversingInfo*, bool&) -> void* {
                   // The top of the stack describes the node being visited at this moment, so all
                   // that a test needs is copied out of it here.
                   const TX3DGraphTraverseState& state = *stack->Top();
                   TSeen& seen = result[node->Name()];
                   seen.Material = state.VRML1Nodes().Node(TVRML1StateNode::vsMaterial)->Name();
                   seen.Origin = state.ModelTransform.Transform.MultPoint({0, 0, 0});
                   // Without this, a second visit under the same name would append its lights to
                   // those of the first.
                   seen.Lights.clear();
                   // A null list counts as no lights and leaves the vector empty.
                   if (const TLightInstancesList* lights = state.ActiveLights())
                     for (int64_t i = 0; i < lights->Count(); ++i) seen.Lights.push_back((*lights)[i].Node->Name());
                   ++seen.Count;
                   // A null result lets the traversal go on to the next geometry; the tests that
                   // expect several names from one call need this.
                   return nullptr;
                 }));
  return result;
}

// The header has to be the first line of the text, since it selects the VRML 1.0 reading of the
// body. The returned owner must outlive the raw pointers that tests look up in the graph.
NodeOwner<TX3DRootNode> LoadVRML1(const std::string& body) { return xt::LoadClassicText("#VRML V1.0 ascii\n" + body); }

// A matrix of the state each geometry node was traversed with, by node name.
std::map<std::string, TMatrix4> MatricesAt(TX3DNode* root, TMatrix4 (*of)(const TX3DGraphTraverseState& state)) {
  std::map<std::string, TMatrix4> matrices;
  root->Traverse(TAbstractGeometryNode::StaticClass(),
                 TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                           const TTraversingInfo*, bool&) -> void* {
                   matrices[node->Name()] = of(*stack->Top());
                   return nullptr;
                 }));
  return matrices;
}

}  // namespace

TEST_F(X3DNodesVRML1, PropertiesAndTransformationsReachAsTheirGroupsSay) {
  struct TCase {
    const char* Name;
    const char* File;
    // Per geometry: the material it sees and its origin's x.
    std::map<std::string, std::pair<std::string, float>> Expected;
  };
  // Each file puts one geometry inside the group and one after it, and the pair of material name
  // and x shows which part of the state got out. In the nested case A lies under both
  // translations, 1 + 1 = 2, B comes after the inner Separator has closed and keeps 1, and C is
  // outside both at 0.
  const TCase cases[] = {
      {"a Group leaks", "Group { DEF Red Material { } Translation { translation 1 0 0 } DEF A Cube { } } DEF B Cube { }",
       {{"A", {"Red", 1}}, {"B", {"Red", 1}}}},
      {"a Separator keeps", "Separator { DEF Red Material { } Translation { translation 1 0 0 } DEF A Cube { } } DEF B Cube { }",
       {{"A", {"Red", 1}}, {"B", {"", 0}}}},
      {"a TransformSeparator keeps only the transformation",
       "TransformSeparator { DEF Red Material { } Translation { translation 1 0 0 } DEF A Cube { } } DEF B Cube { }",
       {{"A", {"Red", 1}}, {"B", {"Red", 0}}}},
      {"properties act on what follows them", "DEF A Cube { } DEF Red Material { } Translation { translation 2 0 0 } DEF B Cube { }",
       {{"A", {"", 0}}, {"B", {"Red", 2}}}},
      {"nested Separators restore level by level",
       "Separator { Translation { translation 1 0 0 } Separator { Translation { translation 1 0 0 } DEF A Cube { } } "
       "DEF B Cube { } } DEF C Cube { }",
       {{"A", {"", 2}}, {"B", {"", 1}}, {"C", {"", 0}}}},
  };
  for (const TCase& c : cases) {
    NodeOwner<TX3DRootNode> root = LoadVRML1(c.File);
    const auto seen = Traversed(root.get());
    for (const auto& [name, expected] : c.Expected) {
      // Checked first because at() throws for a missing name. The assertion ends the whole test,
      // so the later cases don't run after it fails.
      ASSERT_TRUE(seen.contains(name)) << c.Name << ": " << name;
      EXPECT_EQ(seen.at(name).Material, expected.first) << c.Name << ": " << name;
      EXPECT_FLOAT_EQ(seen.at(name).Origin.Data[0], expected.second) << c.Name << ": " << name;
    }
  }
}

TEST_F(X3DNodesVRML1, SwitchAndLODChooseTheirChildren) {
  struct TCase {
    const char* File;
    std::vector<std::string> Shown;
    int Warnings;
  };
  // A Switch without whichChild shows nothing, -3 shows all children, and an index counts from 0,
  // so 1 gives B. The values 5, past the last child, and -2 select nothing and give no warning.
  const TCase cases[] = {
      {"Switch { DEF A Cube { } DEF B Sphere { } DEF C Cone { } }", {}, 0},
      {"Switch { whichChild -3 DEF A Cube { } DEF B Sphere { } DEF C Cone { } }", {"A", "B", "C"}, 0},
      {"Switch { whichChild 1 DEF A Cube { } DEF B Sphere { } DEF C Cone { } }", {"B"}, 0},
      {"Switch { whichChild 5 DEF A Cube { } DEF B Sphere { } DEF C Cone { } }", {}, 0},
      {"Switch { whichChild -2 DEF A Cube { } }", {}, 0},
      {"LOD { range [ 1 ] DEF A Cube { } DEF B Sphere { } }", {"A"}, 0},
      // Without children: a warning, no active child, and the rest of the scene still traverses.
      {"LOD { range [ 1 ] } DEF After Cube { }", {"After"}, 1},
  };
  for (const TCase& c : cases) {
    NodeOwner<TX3DRootNode> root = LoadVRML1(c.File);
    // Set up after the file is loaded, so that the count covers the traversals and not the
    // parsing.
    xt::TWarningCatcher catcher;
    std::vector<std::string> shown;
    // Two rounds tell a warning given once per node from one given per traversal, which would
    // count 2. The list is cleared each time, so the names compared are those of the second round.
    for (int round = 0; round < 2; ++round) {
      shown.clear();
      for (const auto& [name, seen] : Traversed(root.get())) shown.push_back(name);
    }
    EXPECT_EQ(shown, c.Shown) << c.File;
    EXPECT_EQ(static_cast<int>(catcher.Warnings.size()), c.Warnings) << c.File << ": once per node, not per traversal";
    if (c.Warnings) {
      EXPECT_EQ(catcher.Warnings[0].Message, "LOD node must have at least one child");
    }
  }
}

// C comes before the light and After comes once the Separator has closed, so neither sees D. Only
// S, which follows the light within the same Separator, has it in its list.
TEST_F(X3DNodesVRML1, ALightLightsOnlyWhatFollowsItInsideItsSeparator) {
  NodeOwner<TX3DRootNode> root =
      LoadVRML1("Separator { DEF C Cube { } DEF D DirectionalLight { } DEF S Sphere { } } DEF After Cone { }");
  const auto seen = Traversed(root.get());
  EXPECT_TRUE(seen.at("C").Lights.empty());
  EXPECT_EQ(seen.at("S").Lights, std::vector<std::string>{"D"});
  EXPECT_TRUE(seen.at("After").Lights.empty());
}

TEST_F(X3DNodesVRML1, TransformationsApplyInOrder) {
  // The later node acts first on the geometry: the cube turns about its own centre, then moves.
  NodeOwner<TX3DRootNode> root = LoadVRML1(
      "Translation { translation 1 0 0 } Rotation { rotation 0 1 0 1.5707963 } DEF A Cube { }\n"
      "Separator { RotationXYZ { axis Z angle 1.5707963 } DEF XYZ Cube { } }\n"
      "Separator { Rotation { rotation 0 0 1 1.5707963 } DEF R Cube { } }\n"
      "Separator { Transform { translation 0 2 0 scaleFactor 2 2 2 } MatrixTransform { matrix 1 0 0 0 0 1 0 0 0 0 1 0 3 0 0 1 } "
      "Scale { scaleFactor 1 1 1 } DEF T Cube { } }");
  std::map<std::string, TMatrix4> matrices =
      MatricesAt(root.get(), [](const TX3DGraphTraverseState& state) { return state.ModelTransform.Transform; });
  // The quarter turn about y takes (1, 0, 0) to (0, 0, -1), and the translation then gives (1, 0,
  // -1). In the opposite order the point would move to (2, 0, 0) first and end at (0, 0, -2).
  xt::ExpectVector(matrices["A"].MultPoint({1, 0, 0}), {1, 0, -1});
  xt::ExpectVector(matrices["A"].MultPoint({0, 0, 0}), {1, 0, 0});
  // RotationXYZ Z pi/2 is Rotation 0 0 1 pi/2 (both inside the first Translation and Rotation).
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row)
      EXPECT_NEAR(matrices["XYZ"].Data[col][row], matrices["R"].Data[col][row], 1e-6) << col << " " << row;
  // The MatrixTransform's translation is scaled by the Transform before it.
  const TMatrix4 base = matrices["A"];
  // The matrix moves the origin to x = 3, the scale of 2 makes that 6, and the Transform's own
  // translation adds 2 in y, giving (6, 2, 0). The base is applied on top because the first
  // Translation and Rotation stand at the top level and reach into the later Separators.
  xt::ExpectVector(matrices["T"].MultPoint({0, 0, 0}), base.MultPoint({6, 2, 0}));
}

TEST_F(X3DNodesVRML1, Texture2TransformsAccumulate) {
  NodeOwner<TX3DRootNode> root = LoadVRML1(
      "Texture2Transform { rotation 1.5707963 center 0.5 0.5 } DEF One Cube { }\n"
      "Texture2Transform { translation 1 0 } DEF Two Cube { }");
  std::map<std::string, TMatrix4> matrices =
      MatricesAt(root.get(), [](const TX3DGraphTraverseState& state) { return state.VRML1TextureMatrix; });
  // Relative to the centre the point is (0.5, 0); a quarter turn makes it (0, 0.5), and adding the
  // centre back gives (0.5, 1).
  xt::ExpectVector(matrices["One"].MultPoint({1, 0.5f, 0}), {0.5f, 1, 0});
  // The later translation acts first and takes (0, 0.5) to (1, 0.5), after which the earlier
  // rotation applies. If the second node replaced the first, the result would stay at (1, 0.5) and
  // not reach (0.5, 1).
  xt::ExpectVector(matrices["Two"].MultPoint({0, 0.5f, 0}), matrices["One"].MultPoint({1, 0.5f, 0}));
}

TEST_F(X3DNodesVRML1, InventorHintsSetTheShapeHints) {
  struct TCase {
    const char* Header;
    const char* Hints;
    bool Accepted;  // false: the element is not read as hints (the reader stops there)
    int32_t ShapeType, VertexOrdering, FaceType;
  };
  // Each hint word sets its own field and leaves the others at 0: ORDERED alone gives 0, 2, 0,
  // while the three words joined give 1, 2, 1. The last case has a VRML 1.0 header, under which
  // the same element isn't read as hints.
  const TCase cases[] = {
      {"#Inventor V1.0 ascii", "(SOLID | ORDERED | CONVEX)", true, 1, 2, 1},
      {"#Inventor V1.0 ascii", "ORDERED", true, 0, 2, 0},
      {"#Inventor V1.0 ascii", "NONE", true, 0, 0, 0},
      {"#VRML V1.0 ascii", "SOLID", false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    const std::string text = std::string(c.Header) + "\nSeparator { DEF H ShapeHints { hints " + c.Hints + " } }\n";
    NodeOwner<TX3DRootNode> root;
    // A refusal may show in two ways, as a parser exception or as a graph in which H can't be
    // found. Both are accepted for a case that expects refusal, and both fail one that expects the
    // hints to be read.
    try {
      root = xt::LoadClassicText(text);
    } catch (const EX3DParserError&) {
      EXPECT_FALSE(c.Accepted) << c.Header;
      // The load threw before assigning root, so there is no graph to search for this case.
      continue;
    }
    auto* hints = xt::FindNamed<TShapeHintsNode_1>(root.get(), "H");
    if (!c.Accepted) {
      EXPECT_FALSE(hints) << "the reader stops at the element it cannot place";
      continue;
    }
    ASSERT_TRUE(hints) << c.Hints;
    EXPECT_EQ(hints->FdShapeType->Value(), c.ShapeType) << c.Hints;
    EXPECT_EQ(hints->FdVertexOrdering->Value(), c.VertexOrdering) << c.Hints;
    EXPECT_EQ(hints->FdFaceType->Value(), c.FaceType) << c.Hints;
  }
}

TEST_F(X3DNodesVRML1, WWWInlineNameFillsUrlAndVRML97HAnimNames) {
  NodeOwner<TX3DRootNode> v1 = LoadVRML1("DEF I WWWInline { name \"missing-file-never-read.wrl\" separate FALSE }");
  auto* inlined = xt::FindNamed<TWWWInlineNode_1>(v1.get(), "I");
  ASSERT_TRUE(inlined);
  // The name field of the file arrives in the url list as its single item, so code that reads the
  // url needs no separate path for VRML 1.0.
  ASSERT_EQ(inlined->FdUrl->Count(), 1);
  EXPECT_EQ(inlined->FdUrl->Items()[0], "missing-file-never-read.wrl");
  EXPECT_FALSE(inlined->PushesStateForChildren());
  // A node made without a file shows the defaults: the url list already has one item, and state is
  // pushed for the children. The FALSE given to separate in the file above is what turned the
  // latter off.
  NodeOwner<TWWWInlineNode_1> fresh = TX3DNode::Create<TWWWInlineNode_1>();
  ASSERT_EQ(fresh->FdUrl->Count(), 1);
  EXPECT_EQ(fresh->FdUrl->Items()[0], "");
  EXPECT_TRUE(fresh->PushesStateForChildren());

  NodeOwner<TX3DRootNode> v2 = xt::LoadClassicText("#VRML V2.0 utf8\nDEF J Joint { center 1 2 3 }\n");
  TX3DNode* joint = xt::FindNamed<TX3DNode>(v2.get(), "J");
  ASSERT_TRUE(joint);
  // Comparing the addresses of the class records demands exactly this class, while the Is check
  // below also passes for a class derived from the one it names.
  EXPECT_EQ(&joint->ClassInfo(), &TJointNode::StaticClass());
  EXPECT_TRUE(joint->Is<THAnimJointNode>());
  xt::ExpectVector(static_cast<TJointNode*>(joint)->FdCenter->Value(), {1, 2, 3});
}

TEST_F(X3DNodesVRML1, PointSetSelectsItsPointsWithoutRunningPastThem) {
  NodeOwner<TX3DRootNode> root = LoadVRML1(
      "DEF C Coordinate3 { point [ 0 0 0, 1 0 0, 2 0 0, 3 0 0, 4 0 0 ] } DEF P PointSet { }");
  auto* coordinate = xt::FindNamed<TCoordinate3Node_1>(root.get(), "C");
  auto* points = xt::FindNamed<TPointSetNode_1>(root.get(), "P");
  ASSERT_TRUE(coordinate && points);
  // The state is built by hand because the selection needs just the Coordinate3 node from it, so
  // no traversal is required. The graph is declared earlier and therefore outlives the state that
  // refers to its node.
  TX3DGraphTraverseState state;
  state.VRML1Nodes().PutNode(TVRML1StateNode::vsCoordinate3, coordinate);
  struct TCase {
    int32_t Start, Count;
    std::vector<float> Selected;  // x of each selected point
    bool Whole;                   // the Coordinate3 field itself
  };
  // A negative start uses up part of the count: -1 with 3 leaves two points, 0 and 1. A count that
  // is negative, or becomes so this way, means all points up to the end, as with INT32_MIN and 3.
  // Counts past the end are cut, so 3 with 10 gives 3 and 4. The INT32_MAX cases have a start plus
  // count that doesn't fit in 32 bits.
  const TCase cases[] = {
      {0, -1, {0, 1, 2, 3, 4}, true},  {2, -1, {2, 3, 4}, false},   {-1, 3, {0, 1}, false},
      {7, 2, {}, false},               {1, 2, {1, 2}, false},       {3, 10, {3, 4}, false},
      {1, INT32_MAX, {1, 2, 3, 4}, false}, {INT32_MAX, INT32_MAX, {}, false},
      {INT32_MIN, 3, {0, 1, 2, 3, 4}, true}, {-2, -5, {0, 1, 2, 3, 4}, true},
  };
  for (const TCase& c : cases) {
    // The same node serves all cases, so each lookup has to follow the current field values and
    // not an earlier selection.
    points->FdStartIndex->SetValue(c.Start);
    points->FdNumPoints->SetValue(c.Count);
    TMFVec3f* selected = nullptr;
    ASSERT_TRUE(points->FindCoordPoints(state, selected));
    // An empty selection is still a list, with no items, and not a null pointer.
    ASSERT_TRUE(selected) << c.Start << " " << c.Count;
    // Pointer identity tells the original field from a separate list with equal points. It is
    // expected just where the selection covers all five points.
    EXPECT_EQ(selected == coordinate->FdPoint, c.Whole) << c.Start << " " << c.Count;
    std::vector<float> xs;
    for (int64_t i = 0; i < selected->Count(); ++i) xs.push_back(selected->Items()[i].Data[0]);
    EXPECT_EQ(xs, c.Selected) << c.Start << " " << c.Count;
  }
}

// Unlike a light, the fog doesn't depend on order within the Separator: A comes before both fogs
// and still gets F2, the later one. C is outside and gets none.
TEST_F(X3DNodesVRML1, ASeparatorsLastLocalFogAppliesToAllItsShapes) {
  NodeOwner<TX3DRootNode> root =
      LoadVRML1("Separator { DEF A Cube { } DEF F1 LocalFog { } DEF F2 LocalFog { } DEF B Sphere { } } DEF C Cone { }");
  std::map<std::string, std::string> fogs;
  root->Traverse(TAbstractGeometryNode::StaticClass(),
                 TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                           const TTraversingInfo*, bool&) -> void* {
                   const TLocalFogNode* fog = stack->Top()->CurrentLocalFog;
                   fogs[node->Name()] = fog ? fog->Name() : "";
                   return nullptr;
                 }));
  // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(fogs, (std::map<std::string, std::string>{{"A", "F2"}, {"B", "F2"}, {"C", ""}}));
}

TEST_F(X3DNodesVRML1, IndexedLineSetIsLitByNormalsItCanIndex) {
  struct TCase {
    const char* File;
    bool Lit;
  };
  // A normal alone isn't enough under the default binding or PER_VERTEX_INDEXED; both also need a
  // normalIndex that isn't empty. PER_VERTEX needs no index, so it is lit without one. With no
  // vectors the lines are unlit, even with OVERALL and an index given.
  const TCase cases[] = {
      {"DEF L IndexedLineSet { }", false},
      {"Normal { vector [ 0 0 1 ] } DEF L IndexedLineSet { }", false},
      {"Normal { vector [ 0 0 1 ] } DEF L IndexedLineSet { normalIndex [ 0 ] }", true},
      {"Normal { vector [ 0 0 1 ] } DEF L IndexedLineSet { normalIndex [ ] }", false},
      {"Normal { vector [ 0 0 1 ] } NormalBinding { value PER_VERTEX_INDEXED } DEF L IndexedLineSet { }", false},
      {"Normal { vector [ 0 0 1 ] } NormalBinding { value PER_VERTEX } DEF L IndexedLineSet { }", true},
      {"Normal { vector [ ] } NormalBinding { value OVERALL } DEF L IndexedLineSet { normalIndex [ 0 ] }", false},
  };
  for (const TCase& c : cases) {
    NodeOwner<TX3DRootNode> root = LoadVRML1(c.File);
    // The optional tells a node that was never visited from one that reported false.
    std::optional<bool> lit;
    root->Traverse(TIndexedLineSetNode_1::StaticClass(),
                   TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                             const TTraversingInfo*, bool&) -> void* {
                     // The cast holds because the traversal is limited to this class. The call has
                     // to be made here, as the answer depends on the Normal and NormalBinding
                     // nodes in effect at this place in the graph.
                     lit = static_cast<TIndexedLineSetNode_1*>(node)->Lit(*stack->Top());
                     return nullptr;
                   }));
    ASSERT_TRUE(lit.has_value()) << c.File;
    EXPECT_EQ(*lit, c.Lit) << c.File;
  }
}

TEST_F(X3DNodesVRML1, AsciiTextProxyIsOneQuadPerGlyph) {
  // FontStyle is a sibling placed before the text and reaches it through the traversal state, so
  // the proxy has to be built with a state taken from a traversal.
  NodeOwner<TX3DRootNode> root = LoadVRML1("FontStyle { size 4 } DEF T AsciiText { string \"AB\" justification CENTER }");
  auto* text = xt::FindNamed<TAsciiTextNode_1>(root.get(), "T");
  ASSERT_TRUE(text);
  TX3DGraphTraverseState* state = nullptr;
  std::unique_ptr<TX3DGraphTraverseState> copy;
  root->Traverse(TAsciiTextNode_1::StaticClass(), TTraversingFunc::Make([&](TX3DNode*, TX3DGraphTraverseStateStack* stack,
                                                                             const TTraversingInfo*, bool&) -> void* {
                   // A copy is needed because the state on the stack is only that of the text
                   // during this callback, while the proxy is built after the traversal has ended.
                   copy = TX3DGraphTraverseState::CreateCopy(*stack->Top());
                   return nullptr;
                 }));
  ASSERT_TRUE(copy);
  state = copy.get();
  // Null at this point and set after the Proxy call, as the end of the test checks, so the font
  // texture comes into being while the proxy is built.
  EXPECT_EQ(text->FontTexture(), nullptr);
  std::unique_ptr<TX3DGraphTraverseState> proxyState;
  // Proxy hands back two results, the geometry and, through the last argument, the state to use it
  // with. Both owners must stay alive while the raw pointers taken from them below are in use.
  NodeOwner<TAbstractGeometryNode> proxy = text->Proxy(*state, false, proxyState);
  auto* faces = dynamic_cast<TIndexedFaceSetNode_1*>(proxy.get());
  ASSERT_TRUE(faces && proxyState);
  EXPECT_EQ(faces->Name(), "T");
  auto* points = dynamic_cast<TCoordinate3Node_1*>(proxyState->VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3));
  ASSERT_TRUE(points);
  // The generated coordinates belong to the proxy's state and not to the graph, so they go away
  // with that state.
  EXPECT_TRUE(proxyState->VRML1Nodes().Owned(TVRML1StateNode::vsCoordinate3));
  EXPECT_NE(points, state->VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3)) << "the caller's state is not changed";
  ASSERT_EQ(points->FdPoint->Count(), 8);
  // Two glyphs with four corners each make the 8 points: 0 to 3 for A and 4 to 7 for B, with -1
  // closing each face. Texture coordinates use the same indices, so point i and texture coordinate
  // i describe the same corner.
  const std::vector<int32_t> expected{0, 1, 2, 3, -1, 4, 5, 6, 7, -1};
  std::vector<int32_t> coordIndex, texIndex;
  for (int64_t i = 0; i < faces->FdCoordIndex->Count(); ++i) coordIndex.push_back(faces->FdCoordIndex->Items()[i]);
  for (int64_t i = 0; i < faces->FdTextureCoordIndex->Count(); ++i)
    texIndex.push_back(faces->FdTextureCoordIndex->Items()[i]);
  EXPECT_EQ(coordIndex, expected);
  EXPECT_EQ(texIndex, expected);
  auto* texCoords =
      dynamic_cast<TTextureCoordinate2Node_1*>(proxyState->VRML1Nodes().Node(TVRML1StateNode::vsTextureCoordinate2));
  ASSERT_TRUE(texCoords);
  EXPECT_EQ(texCoords->FdPoint->Count(), 8);
  // Centred: the quads straddle x = 0.
  float low = 1e9f, high = -1e9f;
  for (int64_t i = 0; i < 8; ++i) {
    low = std::min(low, points->FdPoint->Items()[i].Data[0]);
    high = std::max(high, points->FdPoint->Items()[i].Data[0]);
  }
  EXPECT_LT(low, 0);
  EXPECT_GT(high, 0);
  EXPECT_NE(text->FontTexture(), nullptr);
  EXPECT_FALSE(text->ProxyDependsOnOverTriangulate());
}
