// The graph traversal state with the node classes that write it: the transformation parts,
// lights, clip planes, sensors, effects, the humanoid, and the stack's reuse of its states.
#include <gtest/gtest.h>

#include <cstring>

#include "x3d/X3DNodes.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;

namespace {

// Checks how the state carried through a graph traversal is cleared, copied, compared and queried,
// alone and on the stack that reuses its state objects. Tests fill a state with raw pointers to
// nodes that local owners keep alive, then compare it with a copy, a reused slot or an expected
// value. Matrices are compared exactly, so a copy that was recomputed with rounding would fail.
// The fixture initializes the node modules before each test and finalizes them afterwards.
class X3DTraverseStateFull : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
  }
  // The test body's locals are already destroyed when gtest calls this, so the nodes held by
  // owners are gone before the modules are finalized.
  void TearDown() override {
    FinalizeX3DNodes();
    FinalizeX3DNodeClasses();
  }
};

// A matrix differing from `m` in the lowest bit of one element.
TMatrix4 OneBitOff(TMatrix4 m) {
  // Treats the matrix as consecutive floats, so element 12 is the thirteenth of them.
  float* data = reinterpret_cast<float*>(&m);
  uint32_t bits;
  std::memcpy(&bits, &data[12], sizeof(bits));
  // Flipping the bit always yields another bit pattern, while adding a tiny number could be lost
  // in rounding. For example 1.0f, 0x3F800000, becomes 0x3F800001, about 1.00000012. A comparison
  // with a tolerance would take the two as equal, which is what the callers want to rule out.
  bits ^= 1;
  std::memcpy(&data[12], &bits, sizeof(bits));
  return m;
}

}  // namespace

// Walks one stack through fill, Push, two Pops, PushClear and another Push. The pointers first and
// second are kept across the Pops, because the stack holds on to its popped states and hands the
// same objects out again.
TEST_F(X3DTraverseStateFull, ClearAssignAndReuseAfterAHumanoid) {
  auto humanoid = TX3DNode::Create<THAnimHumanoidNode>("H");
  auto light = TX3DNode::Create<TPointLightNode>("L");
  auto effect = TX3DNode::Create<TEffectNode>("E");
  auto fog = TX3DNode::Create<TLocalFogNode>("F");
  TX3DGraphTraverseStateStack stack;
  stack.PushClear();
  TX3DGraphTraverseState* first = stack.Top();
  first->CurrentHumanoid = humanoid.get();
  first->HumanoidRelativeTransform.Translate({1, 2, 3});
  first->ModelTransform.Translate({4, 5, 6});
  first->CurrentLocalFog = fog.get();
  first->InlineDepth = 2;
  first->VRML1TextureMatrix = MakeTranslationMatrix({1, 0, 0});
  TLightInstance instance;
  instance.Node = light.get();
  first->AddLight(instance);
  first->NewClipPlane()->PlaneTransform = TMatrix4::Identity();
  first->AddEffect(effect.get());
  first->GroupSensors().Add(light.get());

  // Push copies everything, into lists of its own.
  stack.Push();
  TX3DGraphTraverseState* second = stack.Top();
  EXPECT_EQ(second->CurrentHumanoid, humanoid.get());
  EXPECT_EQ(second->CurrentLocalFog, fog.get());
  EXPECT_EQ(second->InlineDepth, 2u);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(second->ModelTransform.Transform, first->ModelTransform.Transform));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(second->HumanoidRelativeTransform.InverseTransform,
                                        first->HumanoidRelativeTransform.InverseTransform));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(second->VRML1TextureMatrix, first->VRML1TextureMatrix));
  ASSERT_NE(second->ActiveLights(), nullptr);
  // Different list objects with equal contents: with a shared list, a light added at a deeper
  // level would also appear in the parent state.
  EXPECT_NE(second->ActiveLights(), first->ActiveLights());
  EXPECT_TRUE(second->ActiveLights()->Equals(first->ActiveLights()));
  ASSERT_NE(second->ActiveClipPlanes(), nullptr);
  EXPECT_TRUE(second->ActiveClipPlanes()->Equals(first->ActiveClipPlanes()));
  ASSERT_NE(second->ActiveEffects(), nullptr);
  EXPECT_EQ(second->ActiveEffects()->Count(), 1);
  EXPECT_EQ(second->GroupSensors().Count(), 1);

  // The state reused by PushClear starts over: no humanoid, lists freed, identity.
  stack.Pop();
  // The second Pop empties the stack, so the PushClear below has to take the bottom slot, which is
  // still full of the values set above.
  stack.Pop();
  stack.PushClear();
  // Fatal on purpose: the checks below read first and say nothing about reuse unless it is the
  // current top.
  ASSERT_EQ(stack.Top(), first);
  EXPECT_EQ(first->CurrentHumanoid, nullptr);
  EXPECT_EQ(first->CurrentLocalFog, nullptr);
  EXPECT_EQ(first->InlineDepth, 0u);
  EXPECT_EQ(first->ActiveLights(), nullptr);
  EXPECT_EQ(first->ActiveClipPlanes(), nullptr);
  EXPECT_EQ(first->ActiveEffects(), nullptr);
  EXPECT_EQ(first->GroupSensors().Count(), 0);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(first->ModelTransform.Transform, TMatrix4::Identity()));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(first->HumanoidRelativeTransform.Transform, TMatrix4::Identity()));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(first->VRML1TextureMatrix, TMatrix4::Identity()));
  // Pushing a copy of a state without lists frees the reused slot's lists.
  stack.Push();
  // The slot last held a light, a clip plane and an effect, so the null lists below show that
  // copying replaces old contents instead of merging with them.
  EXPECT_EQ(stack.Top(), second);
  EXPECT_EQ(second->ActiveLights(), nullptr);
  EXPECT_EQ(second->ActiveClipPlanes(), nullptr);
  EXPECT_EQ(second->ActiveEffects(), nullptr);
  EXPECT_EQ(second->CurrentHumanoid, nullptr);
}

// Builds two states that differ just in what SameAs skips, then changes one compared part at a
// time and expects the difference to be noticed.
TEST_F(X3DTraverseStateFull, SameAsComparesTransformShapeFogAndVRML1NodesOnly) {
  auto light = TX3DNode::Create<TDirectionalLightNode>("L");
  auto shape = TX3DNode::Create<TShapeNode>("S");
  auto material = TX3DNode::Create<TMaterialNode_1>("M");
  TX3DGraphTraverseState a, b;
  a.ModelTransform.Translate({1, 2, 3});
  // Copies the whole transformation instead of repeating Translate, so both matrices are bit for
  // bit the same.
  b.ModelTransform = a.ModelTransform;
  TLightInstance instance;
  instance.Node = light.get();
  a.AddLight(instance);
  b.NewClipPlane();
  b.InlineDepth = 5;
  b.GroupSensors().Add(light.get());
  EXPECT_TRUE(a.SameAs(b, false));  // lights, clip planes, counters, sensors: not compared

  struct TCase {
    const char* What;
    // A plain function pointer is enough because the lambdas capture nothing; the nodes they need
    // come in as parameters.
    void (*Change)(TX3DGraphTraverseState& s, TX3DNode* shape, TX3DNode* material);
    // The expected answer when the second argument of SameAs is true. With false, every row
    // expects a difference.
    bool SameIgnoringTransform;
  };
  const TCase cases[] = {
      {"transform one bit off",
       [](TX3DGraphTraverseState& s, TX3DNode*, TX3DNode*) {
         s.ModelTransform.Transform = OneBitOff(s.ModelTransform.Transform);
       },
       true},
      {"texture matrix",
       [](TX3DGraphTraverseState& s, TX3DNode*, TX3DNode*) {
         // The texture matrix is not covered by the ignore flag: one changed bit makes the states
         // differ either way.
         s.VRML1TextureMatrix = OneBitOff(s.VRML1TextureMatrix);
       },
       false},
      {"shape",
       [](TX3DGraphTraverseState& s, TX3DNode* shape, TX3DNode*) {
         s.CurrentShape = static_cast<TAbstractShapeNode*>(shape);
       },
       false},
      {"VRML 1.0 material",
       [](TX3DGraphTraverseState& s, TX3DNode*, TX3DNode* material) {
         s.VRML1Nodes().PutNode(TVRML1StateNode::vsMaterial, material);
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TX3DGraphTraverseState changed;
    // Starts from b, which was just shown to equal a, so any difference found below comes from
    // Change alone. A new state in each round keeps the cases independent.
    changed.Assign(b);
    c.Change(changed, shape.get(), material.get());
    EXPECT_FALSE(changed.SameAs(a, false));
    EXPECT_EQ(changed.SameAs(a, true), c.SameIgnoringTransform);
  }
}

// Covers the partial copy that takes transformations and clip planes but leaves sensors and
// counters of the target as they are.
TEST_F(X3DTraverseStateFull, AssignTransformParts) {
  auto sensor = TX3DNode::Create<TTouchSensorNode>("T");
  auto plane = TX3DNode::Create<TClipPlaneNode>("C");
  TX3DGraphTraverseState source;
  source.ModelTransform.Translate({1, 0, 0});
  source.HumanoidRelativeTransform.Translate({0, 1, 0});
  source.GroupSensors().Add(sensor.get());
  // The sensor list has a transformation of its own, set to 7 along z here so that it can't be
  // mistaken for the model transformation.
  source.GroupSensors().Transformation.Translate({0, 0, 7});
  TClipPlane* clip = source.NewClipPlane();
  clip->Node = plane.get();
  clip->PlaneTransform = source.ModelTransform.Transform;
  source.CurrentHumanoid = nullptr;
  source.InlineDepth = 4;

  // Into an empty sensor list: its transformation stays.
  TX3DGraphTraverseState empty;
  empty.AssignTransformParts(source);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(empty.GroupSensors().Transformation.Transform, TMatrix4::Identity()));
  EXPECT_EQ(empty.GroupSensors().Count(), 0);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(empty.ModelTransform.Transform, source.ModelTransform.Transform));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(empty.HumanoidRelativeTransform.Transform,
                                        source.HumanoidRelativeTransform.Transform));
  ASSERT_NE(empty.ActiveClipPlanes(), nullptr);
  EXPECT_TRUE(empty.ActiveClipPlanes()->Equals(source.ActiveClipPlanes()));
  EXPECT_EQ(empty.InlineDepth, 0u);  // not a transform part

  // Into a state with sensors: only the transformation of the list is taken.
  TX3DGraphTraverseState withSensors;
  withSensors.GroupSensors().Add(sensor.get());
  // Two sensors against one in the source: a replaced list would count 1 and an appended one 3, so
  // the 2 below proves the list was left alone.
  withSensors.GroupSensors().Add(sensor.get());
  withSensors.AssignTransformParts(source);
  EXPECT_EQ(withSensors.GroupSensors().Count(), 2);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(withSensors.GroupSensors().Transformation.Transform,
                                        source.GroupSensors().Transformation.Transform));
  // A source without clip planes frees them.
  TX3DGraphTraverseState none;
  // withSensors received a clip plane from the previous assignment, so the null below means that
  // list was dropped, not that it never existed.
  withSensors.AssignTransformParts(none);
  EXPECT_EQ(withSensors.ActiveClipPlanes(), nullptr);
}

TEST_F(X3DTraverseStateFull, LightInstances) {
  auto point = TX3DNode::Create<TPointLightNode>("P");
  auto directional = TX3DNode::Create<TDirectionalLightNode>("D");
  TLightInstance p;
  p.Node = point.get();
  p.WorldLocation = {1, 2, 3};
  p.WorldDirection = {0, 0, -1};
  TLightInstance d;
  d.Node = directional.get();
  d.WorldLocation = {1, 2, 3};
  d.WorldDirection = {0, 0, -1};
  // A point light gives its location with w = 1. The directional light gives its reversed
  // direction with w = 0, so (0, 0, -1) turns into (0, 0, 1, 0) and its location plays no part.
  EXPECT_TRUE(TVector4::PerfectlyEquals(p.HomogeneousPosition(), TVector4(1, 2, 3, 1)));
  EXPECT_TRUE(TVector4::PerfectlyEquals(d.HomogeneousPosition(), TVector4(0, 0, 1, 0)));

  TLightInstancesList lights;
  lights.Add(p);
  TLightInstancesList world;
  world.Add(d);
  // The flag is set on the appended copies: world[0], added directly, and the source list both
  // keep InWorldSpace false.
  world.AppendAsWorldLights(lights);
  ASSERT_EQ(world.Count(), 2);
  EXPECT_FALSE(world[0].InWorldSpace);
  EXPECT_TRUE(world[1].InWorldSpace);
  EXPECT_FALSE(lights[0].InWorldSpace);

  TLightInstancesList same;
  same.Add(p);
  EXPECT_TRUE(same.Equals(&lights));
  // Ptr gives access to the stored element, so the change reaches the list and not a copy of the
  // light.
  same.Ptr(0)->LightTransform = OneBitOff(same[0].LightTransform);
  EXPECT_FALSE(same.Equals(&lights));
  TClipPlaneList planes;
  EXPECT_FALSE(lights.Equals(&planes));  // another class
  EXPECT_FALSE(lights.Equals(nullptr));
}

TEST_F(X3DTraverseStateFull, ShapeTextureAndBlendMode) {
  TX3DGraphTraverseState state;
  auto texture2 = TX3DNode::Create<TTexture2Node_1>("T2");
  state.VRML1Nodes().PutNode(TVRML1StateNode::vsTexture2, texture2.get());
  // Starts at a value that is not the expected one, so the -1 below must have been written by the
  // call.
  int32_t index = 5;
  EXPECT_EQ(state.MainTexture(), texture2.get());
  EXPECT_EQ(state.MainTextureWithMapping(nullptr, index), texture2.get());
  EXPECT_EQ(index, -1);
  EXPECT_EQ(state.ShapeBlendMode(), nullptr);

  auto shape = TX3DNode::Create<TShapeNode>("S");
  state.CurrentShape = shape.get();
  // Once a shape is current it decides alone: the VRML 1.0 texture is still in its slot but is no
  // longer used as a fallback.
  EXPECT_EQ(state.MainTexture(), nullptr);  // no appearance
  // The owner gives the node up because the field takes it over in the next line; the same goes
  // for the texture and the blend mode.
  auto* appearance = TX3DNode::Create<TAppearanceNode>("A").release();
  shape->FdAppearance->SetValue(appearance);
  auto* image = TX3DNode::Create<TImageTextureNode>("I").release();
  appearance->FdTexture->SetValue(image);
  auto* blend = TX3DNode::Create<TBlendModeNode>("B").release();
  appearance->FdBlendMode->SetValue(blend);
  EXPECT_EQ(state.MainTexture(), image);
  EXPECT_EQ(state.ShapeBlendMode(), blend);
  // texture2 was declared after state and is destroyed before it, so the slot is emptied while the
  // node still exists.
  state.VRML1Nodes().PutNode(TVRML1StateNode::vsTexture2, nullptr);
}
