// The EnvironmentalEffects component: a background's side textures and orientation, the fog
// values a Fog or a LocalFog gives the renderer, and the local fog a group's shapes get.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numbers>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

class X3DEnvironmentalEffects : public xt::TNodeClassesTest {
protected:
  // The URL the scene texts are loaded under. The texture test expects to find it again as the
  // base of the textures it gets.
  static constexpr const char* Base = "file:///models/sky/scene.x3dv";

  // A traversal of the whole graph; `onShape` sees each shape with the state it is drawn with.
  static void Traverse(TX3DNode& root, std::function<void(TX3DNode*, const TX3DGraphTraverseState&)> onShape = {}) {
    // The class argument limits the callback to shape nodes. Returning null lets the traversal go
    // on, which the local fog test needs in order to see three shapes. The state is the stack's
    // top during the call, so a callback copies out what it wants to keep.
    root.Traverse(TAbstractShapeNode::StaticClass(),
                  TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*,
                                            bool&) -> void* {
                    // Calling an empty std::function throws, and the tests that traverse only to
                    // update the nodes pass no callback.
                    if (onShape) onShape(node, *stack->Top());
                    return nullptr;
                  }));
  }
};

}  // namespace

// Asks for each side twice and compares the two answers with each other and with the url the scene
// gives for that side.
TEST_F(X3DEnvironmentalEffects, BackgroundSideTexturesAreNewImageTexturesOfTheSideUrls) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\n"
      "DEF B Background { frontUrl \"front.png\" topUrl [ \"missing.png\" \"http://example.com/top.jpg\" ] }\n",
      Base);
  auto* background = xt::FindNamed<TBackgroundNode>(root.get(), "B");
  ASSERT_NE(background, nullptr);
  struct TCase {
    int32_t Side;
    std::vector<std::string> Url;  // empty: no texture
  };
  // Two sides have a url and four have none. The last two rows, -1 and 6, are numbers of no side
  // and have to give null just like a side without a url.
  const TCase cases[] = {
      {TBackgroundNode::bsBack, {}},
      {TBackgroundNode::bsBottom, {}},
      {TBackgroundNode::bsFront, {"front.png"}},
      {TBackgroundNode::bsLeft, {}},
      {TBackgroundNode::bsRight, {}},
      {TBackgroundNode::bsTop, {"missing.png", "http://example.com/top.jpg"}},
      {-1, {}},
      {6, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Side);
    // The owner keeps the node for the length of one pass, so nothing from one side is left for
    // the next.
    NodeOwner<TAbstractTextureNode> first = background->SideTexture(c.Side);
    if (c.Url.empty()) {
      EXPECT_EQ(first.get(), nullptr);
      continue;
    }
    auto* image = dynamic_cast<TImageTextureNode*>(first.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->FdUrl->Items().ToVector(), c.Url);
    EXPECT_EQ(image->BaseUrl(), Base) << "relative names resolve beside the background's file";
    // Each call makes a node of its own; the background's field is a copy's source only.
    NodeOwner<TAbstractTextureNode> second = background->SideTexture(c.Side);
    EXPECT_NE(second.get(), first.get());
    // Emptying the first node's list shows that the lists are separate: the second node, made
    // earlier from the same field, must still hold the whole url.
    image->FdUrl->Items().Clear();
    EXPECT_EQ(dynamic_cast<TImageTextureNode*>(second.get())->FdUrl->Items().ToVector(), c.Url);
  }
}

// Unlike Background, this node hands out the very node that stands in its field, so the answer is
// compared by address and its owner must share the node with the field.
TEST_F(X3DEnvironmentalEffects, TextureBackgroundSidesAreItsTextureFields) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\n"
      "DEF B TextureBackground { frontTexture DEF F PixelTexture { } topTexture DEF T ImageTexture { } }\n", Base);
  auto* background = xt::FindNamed<TTextureBackgroundNode>(root.get(), "B");
  ASSERT_NE(background, nullptr);
  auto* front = xt::FindNamed<TPixelTextureNode>(root.get(), "F");
  {
    // The inner block ends the owner's life before the field is looked at again, so a release that
    // destroyed the node would show up in the check after it.
    NodeOwner<TAbstractTextureNode> side = background->SideTexture(TTextureBackgroundNode::bsFront);
    EXPECT_EQ(side.get(), front);
  }
  // Letting go of the answer leaves the node in its field.
  EXPECT_EQ(background->FdFrontTexture->Value(), front);
  EXPECT_EQ(background->SideTexture(TTextureBackgroundNode::bsBack).get(), nullptr);
  // A node that is no texture gives nothing.
  background->FdTopTexture->SetValue(TX3DNode::Create<TGroupNode>().release());
  // The field accepts the Group that was just put in it, so it is SideTexture that has to look at
  // the class and answer null.
  EXPECT_EQ(background->SideTexture(TTextureBackgroundNode::bsTop).get(), nullptr);
  // As with Background, a number that stands for no side gives null.
  EXPECT_EQ(background->SideTexture(7).get(), nullptr);
}

TEST_F(X3DEnvironmentalEffects, BackgroundActiveChildrenAndOrientation) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\n"
      "Transform { rotation 0 1 0 1.5707963 scale 3 3 3 translation 5 6 7 children\n"
      "  DEF B Background { shaders DEF S ComposedShader { } }\n"
      "}\n",
      Base);
  auto* background = xt::FindNamed<TBackgroundNode>(root.get(), "B");
  ASSERT_NE(background, nullptr);
  std::vector<TX3DNode*> active;
  // Collects the direct active children. The callback returns null so that the enumeration runs to
  // its end and a child too many would be noticed.
  background->DirectEnumerateActive(TEnumerateChildrenFunction::Make([&](TX3DNode*, TX3DNode* child) -> void* {
    active.push_back(child);
    return nullptr;
  }));
  EXPECT_EQ(active, std::vector<TX3DNode*>{xt::FindNamed<TX3DNode>(root.get(), "S")});

  // Before any traversal: no rotation.
  TQuaternion rotation(1, 2, 3, 4);
  // The quaternion starts as 1 2 3 4, so a call that left its argument alone would fail. A W of 1
  // is the rotation by zero.
  background->RotationFromTransform(rotation);
  EXPECT_NEAR(rotation.Data.W(), 1, 1e-6f);
  // Under the transform: its rotation alone, whatever the scale and translation.
  Traverse(*root);
  // The traversal in between is what tells the node its transform; without it this call would give
  // the same answer as the one before.
  background->RotationFromTransform(rotation);
  const TQuaternion expected = QuatFromAxisAngle(TVector3(0, 1, 0), std::numbers::pi_v<float> / 2);
  // A quaternion and its negative are the same rotation, so the signs are dropped. A quarter turn
  // about Y has about 0.7071 in Y and W and 0 in X and Z.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(rotation.Data.Data[i]), std::abs(expected.Data.Data[i]), 1e-5f) << i;
}

// Reads both kinds of fog through the same functionality interface, first as loaded and then after
// a traversal has passed the transform above them.
TEST_F(X3DEnvironmentalEffects, FogValuesAndTheScaleTheyStandUnder) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\n"
      "Transform { scale 2 2 2 children [\n"
      "  DEF F Fog { color 0.5 0.25 0 fogType \"EXPONENTIAL\" visibilityRange 40 volumetric TRUE\n"
      "              volumetricDirection 1 0 0 volumetricVisibilityStart 3 }\n"
      "  DEF L LocalFog { color 0 0 1 visibilityRange 7 }\n"
      "] }\n",
      Base);
  struct TCase {
    const char* Name;
    TVector3 Color;
    int32_t FogType;
    float VisibilityRange;
    bool Volumetric;
    TVector3 Direction;
    float Start;
  };
  // F sets every value listed, with "EXPONENTIAL" read as type 1. L sets only its color and range,
  // so its row also checks the defaults: type 0, not volumetric, direction 0 -1 0 and start 0.
  const TCase cases[] = {
      {"F", {0.5f, 0.25f, 0}, 1, 40, true, {1, 0, 0}, 3},
      {"L", {0, 0, 1}, 0, 7, false, {0, -1, 0}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* node = xt::FindNamed<TX3DNode>(root.get(), c.Name);
    ASSERT_NE(node, nullptr);
    auto* fog = node->Functionality<TFogFunctionality>();
    ASSERT_NE(fog, nullptr);
    // The functionality has to lead back to the node it was asked from.
    EXPECT_EQ(fog->Parent(), node);
    EXPECT_TRUE(TVector3::PerfectlyEquals(fog->Color(), c.Color)) << fog->Color().ToString();
    EXPECT_EQ(fog->FogType(), c.FogType);
    EXPECT_FLOAT_EQ(fog->VisibilityRange(), c.VisibilityRange);
    EXPECT_EQ(fog->Volumetric(), c.Volumetric);
    EXPECT_TRUE(TVector3::PerfectlyEquals(fog->VolumetricDirection(), c.Direction));
    EXPECT_FLOAT_EQ(fog->VolumetricVisibilityStart(), c.Start);
    EXPECT_FLOAT_EQ(fog->VisibilityScale(), 1) << "before any traversal";
  }
  Traverse(*root);
  // The scale is not worked out at load time: it stays 1 until a traversal and then becomes 2,
  // from the transform's scale 2 2 2. The color and range above are read unscaled.
  for (const TCase& c : cases)
    EXPECT_FLOAT_EQ(xt::FindNamed<TX3DNode>(root.get(), c.Name)->Functionality<TFogFunctionality>()->VisibilityScale(), 2)
        << c.Name;
}

// Records the fog in the state of each shape during one traversal, with the shapes' DEF names as
// keys, so each shape needs a name of its own.
TEST_F(X3DEnvironmentalEffects, LocalFogReachesTheShapesOfItsGroupOnly) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\n"
      "Group { children [\n"
      "  DEF Before Shape { geometry Box { } }\n"
      "  DEF L LocalFog { }\n"
      "  Transform { children DEF Nested Shape { geometry Box { } } }\n"
      "] }\n"
      "DEF Outside Shape { geometry Box { } }\n",
      Base);
  auto* fog = xt::FindNamed<TLocalFogNode>(root.get(), "L");
  std::map<std::string, TLocalFogNode*> seen;
  Traverse(*root, [&](TX3DNode* shape, const TX3DGraphTraverseState& state) { seen[shape->Name()] = state.CurrentLocalFog; });
  // Before comes ahead of the fog among the children and still gets it, and Nested gets it through
  // a further Transform. Outside is listed with null, so the test also fails if that shape is not
  // visited at all.
  const std::map<std::string, TLocalFogNode*> expected = {{"Before", fog}, {"Nested", fog}, {"Outside", nullptr}};
  EXPECT_EQ(seen, expected);
}
