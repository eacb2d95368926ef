// The Core component: the registry's choice of classes, the metadata operations of every node
// and the base of the bindable nodes.
#include <gtest/gtest.h>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesCore = xt::TNodeClassesTest;

}  // namespace

// Each row pairs a type name and version with the class expected for it. Group, IndexedLineSet and
// PointSet have a separate class for version 1.0, while 2.0 and later versions share the other
// one.
TEST_F(X3DNodesCore, RegistryPicksTheClassByNameAndVersion) {
  struct TCase {
    const char* Type;
    TX3DVersion Version;
    const TClassInfo* Class;
  } cases[] = {
      {"Group", {3, 0}, &TGroupNode::StaticClass()},
      {"Group", {2, 0}, &TGroupNode::StaticClass()},
      {"Group", {1, 0}, &TGroupNode_1::StaticClass()},
      {"Transform", {3, 3}, &TTransformNode::StaticClass()},
      {"Switch", {3, 0}, &TSwitchNode::StaticClass()},
      {"StaticGroup", {3, 0}, &TStaticGroupNode::StaticClass()},
      {"MetadataSet", {3, 0}, &TMetadataSetNode::StaticClass()},
      {"IndexedLineSet", {3, 0}, &TIndexedLineSetNode::StaticClass()},
      {"IndexedLineSet", {1, 0}, &TIndexedLineSetNode_1::StaticClass()},
      {"PointSet", {2, 0}, &TPointSetNode::StaticClass()},
      {"PointSet", {1, 0}, &TPointSetNode_1::StaticClass()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + std::to_string(c.Version.Major));
    // The registry hands back the address of the class information, so equality here means the
    // very same class, not one with a matching name.
    EXPECT_EQ(NodesManager().X3DTypeToClass(c.Type, c.Version), c.Class);
  }
}

TEST_F(X3DNodesCore, MetadataUnderANewKeyWrapsTheOldOneInASet) {
  NodeOwner<TGroupNode> node = TX3DNode::Create<TGroupNode>();
  NodeOwner<TMetadataStringNode> a = TX3DNode::Create<TMetadataStringNode>();
  a->FdName->SetValue("a");
  // The string node is put straight into the metadata field, without a set around it, which is the
  // starting state the next call has to convert.
  node->FdMetadata->SetValue(a.get());

  node->SetMetadataBoolean("b", 0, true);
  auto* set = dynamic_cast<TMetadataSetNode*>(node->FdMetadata->Value());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->FdName->Value(), "ContainerForAllMetadataValues");
  ASSERT_EQ(set->FdValue->Count(), 2);
  // The old node must be moved into the set as it is and stay first. A copy would fail this
  // pointer comparison.
  EXPECT_EQ(set->FdValue->Items(0), a.get());
  auto* b = dynamic_cast<TMetadataBooleanNode*>(set->FdValue->Items(1));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->FdName->Value(), "b");
  ASSERT_EQ(b->FdValue->Count(), 1);
  EXPECT_TRUE(b->FdValue->Items()[0]);
  EXPECT_EQ(node->FindMetadata("a"), a.get());
  EXPECT_EQ(node->FindMetadata("b"), b);

  // A further key goes into the same set.
  node->SetMetadataString("c", 3, "x");
  // The set made for "b" is reused, so the field keeps its pointer and the count goes from 2 to 3
  // instead of a second set being nested.
  EXPECT_EQ(node->FdMetadata->Value(), set);
  ASSERT_EQ(set->FdValue->Count(), 3);
  auto* c = dynamic_cast<TMetadataStringNode*>(node->FindMetadata("c"));
  ASSERT_NE(c, nullptr);
  // Writing index 3 into a new node grows its list to four items, and the three before it are
  // filled with empty strings.
  ASSERT_EQ(c->FdValue->Count(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->FdValue->Items()[i], "");
  EXPECT_EQ(node->GetMetadataString("c", 3), "x");
  // A smaller index never shrinks the list.
  node->SetMetadataString("c", 1, "y");
  EXPECT_EQ(c->FdValue->Count(), 4);
  EXPECT_EQ(node->GetMetadataString("c", 1), "y");
  // Without an index the first item is read, which is still the empty filler, since just items 1
  // and 3 were written.
  EXPECT_EQ(node->GetMetadataString("c"), "");
}

TEST_F(X3DNodesCore, MetadataLookups) {
  NodeOwner<TTransformNode> node = TX3DNode::Create<TTransformNode>();
  EXPECT_EQ(node->FindMetadata("k"), nullptr);
  EXPECT_EQ(node->GetMetadataString("k"), "");
  // A set whose own name is the key is searched, not found itself; nested sets are searched.
  NodeOwner<TMetadataSetNode> outer = TX3DNode::Create<TMetadataSetNode>();
  outer->FdName->SetValue("k");
  NodeOwner<TMetadataSetNode> inner = TX3DNode::Create<TMetadataSetNode>();
  inner->FdName->SetValue("k");
  NodeOwner<TMetadataIntegerNode> number = TX3DNode::Create<TMetadataIntegerNode>();
  number->FdName->SetValue("k");
  NodeOwner<TMetadataStringNode> text = TX3DNode::Create<TMetadataStringNode>();
  text->FdName->SetValue("t");
  text->FdValue->Items().Add("first");
  inner->FdValue->Add(number.get());
  outer->FdValue->Add(inner.get());
  outer->FdValue->Add(text.get());
  node->FdMetadata->SetValue(outer.get());
  // Three nodes are named "k": the outer set, the inner set and the integer. The search passes
  // through both sets and returns the integer inside them.
  EXPECT_EQ(node->FindMetadata("k"), number.get());
  // Keys are case sensitive.
  EXPECT_EQ(node->FindMetadata("K"), nullptr);
  struct TCase {
    const char* Key;
    // The index is unsigned and may lie far past the end of the list. The row with UINT32_MAX
    // covers the largest value, where adding one before the bounds check would wrap to zero.
    uint32_t Index;
    const char* Expected;
  } cases[] = {{"t", 0, "first"}, {"t", 1, ""}, {"t", UINT32_MAX, ""}, {"k", 0, ""}, {"none", 0, ""}};
  // A missing item, a missing key and a key held by a node that is not a string node ("k" is an
  // integer) all read as an empty string, without an error.
  for (const TCase& c : cases) EXPECT_EQ(node->GetMetadataString(c.Key, c.Index), c.Expected) << c.Key;
}

TEST_F(X3DNodesCore, MetadataOfAnotherTypeIsRefused) {
  NodeOwner<TGroupNode> node = TX3DNode::Create<TGroupNode>();
  node->SetMetadataString("s", "text");
  node->SetMetadataBoolean("b", false);
  node->SetMetadataDouble("d", 2, 0.5);
  // Remembered so that the refused calls below can be shown to leave the same set in place. With
  // three keys stored the field holds a set, which the static_cast further down relies on.
  TX3DNode* before = node->FdMetadata->Value();
  // The message names the type asked for first and the type of the existing node last. The
  // existing value is neither converted nor replaced.
  EXPECT_EQ(xt::ErrorMessageOf([&] { node->SetMetadataBoolean("s", true); }),
            "Cannot add Boolean metadata with key \"s\", there is already metadata of type MetadataString");
  EXPECT_EQ(xt::ErrorMessageOf([&] { node->SetMetadataString("b", "x"); }),
            "Cannot add String metadata with key \"b\", there is already metadata of type MetadataBoolean");
  EXPECT_EQ(xt::ErrorMessageOf([&] { node->SetMetadataDouble("s", 1.0); }),
            "Cannot add Double metadata with key \"s\", there is already metadata of type MetadataString");
  EXPECT_EQ(node->FdMetadata->Value(), before);
  // Still one entry for each of "s", "b" and "d", so a refused call adds no second node under the
  // same key.
  EXPECT_EQ(static_cast<TMetadataSetNode*>(before)->FdValue->Count(), 3);
  EXPECT_EQ(node->GetMetadataString("s"), "text");
  auto* d = dynamic_cast<TMetadataDoubleNode*>(node->FindMetadata("d"));
  ASSERT_NE(d, nullptr);
  // The value was written at index 2, so the list was filled up to three items.
  ASSERT_EQ(d->FdValue->Count(), 3);
  EXPECT_EQ(d->FdValue->Items()[2], 0.5);
}

TEST_F(X3DNodesCore, DoubleMetadataIntoASingleFieldWarns) {
  NodeOwner<TGroupNode> node = TX3DNode::Create<TGroupNode>();
  NodeOwner<TMetadataFloatNode> single = TX3DNode::Create<TMetadataFloatNode>();
  single->FdName->SetValue("f");
  node->AddMetadata(single.get());
  // Even the first metadata node goes into a set.
  auto* set = dynamic_cast<TMetadataSetNode*>(node->FdMetadata->Value());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->FdValue->Count(), 1);
  // Created after the node was added, so the count below covers just the warnings of the double
  // write.
  xt::TWarningCatcher warnings;
  // The key exists as a float node, which accepts doubles with a warning, unlike the mismatched
  // types that raise an error. Index 1 of an empty list makes two items.
  node->SetMetadataDouble("f", 1, 0.1);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Storing double-precision metadata in single-precision MetadataFloat, some precision may be lost");
  ASSERT_EQ(single->FdValue->Count(), 2);
  // Compared with 0.1f because the double 0.1 is rounded on storing. Comparing with 0.1 would
  // fail, as the two values differ once the float is widened.
  EXPECT_EQ(single->FdValue->Items()[1], 0.1f);
}

TEST_F(X3DNodesCore, BindableNodeFollowsItsIsBoundAndSendsSetBindInAScene) {
  NodeOwner<TViewpointNode> viewpoint = TX3DNode::Create<TViewpointNode>();
  EXPECT_FALSE(viewpoint->IsBound());
  EXPECT_EQ(viewpoint->TransformScale(), 1);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(viewpoint->Transform(), TMatrix4::Identity()));

  int setBindCalls = 0;
  bool lastValue = false;
  // The receiver counts the set_bind events and keeps the last value. The cast holds because
  // set_bind carries a boolean field.
  auto receiver = TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
    ++setBindCalls;
    lastValue = static_cast<const TSFBool&>(value).Value();
  });
  viewpoint->EventSet_bind->AddNotification(receiver);
  viewpoint->SetBound(true);
  EXPECT_EQ(setBindCalls, 0) << "outside a scene nothing is sent";

  xt::TRecordingEventsEngine engine;
  engine.SetTime(5);
  viewpoint->SetScene(&engine);
  viewpoint->SetBound(true);
  EXPECT_EQ(setBindCalls, 1);
  EXPECT_TRUE(lastValue);
  // One SetBound call takes one event time from the engine. This is checked before the sends
  // below, which ask for further times themselves.
  EXPECT_EQ(engine.NextEventTimeCalls, 1);

  // IsBound follows the isBound output event, so the test plays the part of the scene here and
  // sends it directly.
  viewpoint->EventIsBound->Send(true, engine.NextEventTime());
  EXPECT_TRUE(viewpoint->IsBound());
  viewpoint->EventIsBound->Send(false, engine.NextEventTime());
  EXPECT_FALSE(viewpoint->IsBound());
  // The engine is declared after the viewpoint and so is destroyed first. Detaching here keeps the
  // viewpoint from holding a pointer to a dead engine during its own destruction.
  viewpoint->SetScene(nullptr);
}

TEST_F(X3DNodesCore, BindableNodeTakesItsTransformationFromTraversal) {
  NodeOwner<TTransformNode> transform = TX3DNode::Create<TTransformNode>();
  transform->FdTranslation->SetValue({1, 2, 3});
  transform->FdScale->SetValue({2, 2, 2});
  NodeOwner<TViewpointNode> viewpoint = TX3DNode::Create<TViewpointNode>();
  transform->FdChildren->Add(viewpoint.get());
  // The callback does nothing on purpose. Walking the graph is what hands the viewpoint its
  // transformation, so without this call it would keep the identity and a scale of 1.
  transform->Traverse(TX3DNode::StaticClass(),
                      TTraversingFunc::Make([](TX3DNode*, TX3DGraphTraverseStateStack*, const TTraversingInfo*,
                                               bool&) -> void* { return nullptr; }));
  EXPECT_EQ(viewpoint->TransformScale(), 2);
  // The point (1,0,0) is scaled to (2,0,0) and then moved by (1,2,3), giving (3,2,3). Translating
  // before scaling would give (4,4,6) instead.
  const TVector3 moved = viewpoint->Transform().MultPoint(TVector3(1, 0, 0));
  EXPECT_EQ(moved.Data[0], 3);
  EXPECT_EQ(moved.Data[1], 2);
  EXPECT_EQ(moved.Data[2], 3);
}

TEST_F(X3DNodesCore, TransformDependencyOfEachKindOfNode) {
  using D = TNodeTransformationChange;
  // Names are a poor guide to the expected value: the VRML 1.0 Transform and Switch report ntcNone
  // although their newer namesakes do not, and LocalFog and ImageBackground report ntcNone
  // although Fog and Background have values of their own.
  struct TCase {
    const TClassInfo* Class;
    D Dependency;
  } cases[] = {
      {&TGroupNode::StaticClass(), D::ntcNone},
      {&TCollisionNode::StaticClass(), D::ntcNone},
      {&TTransformSensorNode::StaticClass(), D::ntcNone},
      {&TLocalFogNode::StaticClass(), D::ntcNone},
      {&TImageBackgroundNode::StaticClass(), D::ntcNone},
      {&TTransformNode_1::StaticClass(), D::ntcNone},
      {&TSwitchNode_1::StaticClass(), D::ntcNone},
      {&TMaterialNode::StaticClass(), D::ntcNone},
      {&TSwitchNode::StaticClass(), D::ntcSwitch},
      {&TLODNode::StaticClass(), D::ntcLOD},
      {&TTransformNode::StaticClass(), D::ntcTransform},
      {&TX3DRootNode::StaticClass(), D::ntcTransform},
      {&TBillboardNode::StaticClass(), D::ntcTransform},
      {&THAnimHumanoidNode::StaticClass(), D::ntcTransform},
      {&THAnimJointNode::StaticClass(), D::ntcTransform},
      {&THAnimSegmentNode::StaticClass(), D::ntcTransform},
      {&THAnimSiteNode::StaticClass(), D::ntcTransform},
      {&TJointNode::StaticClass(), D::ntcTransform},
      {&TCADPartNode::StaticClass(), D::ntcTransform},
      {&TMatrixTransformNode::StaticClass(), D::ntcTransform},
      {&TBoxNode::StaticClass(), D::ntcGeometry},
      {&TIndexedFaceSetNode::StaticClass(), D::ntcGeometry},
      {&TTextNode::StaticClass(), D::ntcGeometry},
      {&TSphereNode_1::StaticClass(), D::ntcGeometry},
      {&TBackgroundNode::StaticClass(), D::ntcBackground},
      {&TTextureBackgroundNode::StaticClass(), D::ntcBackground},
      {&TFogNode::StaticClass(), D::ntcFog},
      {&TViewpointNode::StaticClass(), D::ntcViewpoint},
      {&TOrthoViewpointNode::StaticClass(), D::ntcViewpoint},
      {&TPointLightNode::StaticClass(), D::ntcLight},
      {&TSpotLightNode_1::StaticClass(), D::ntcLight},
      {&TProximitySensorNode::StaticClass(), D::ntcProximitySensor},
      {&TVisibilitySensorNode::StaticClass(), D::ntcVisibilitySensor},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class->Name);
    // Creating the node from its class information lets one loop cover types that have nothing but
    // the base class in common.
    NodeOwner<TX3DNode> node = TX3DNode::Create(*c.Class);
    EXPECT_EQ(node->TransformDependency(), c.Dependency);
    // The two accessors must agree for each class in the table, so a class that changes one has to
    // change the other.
    EXPECT_EQ(node->TransformationChange(), c.Dependency);
  }
  // Inline keeps its loaded content out of what it writes.
  EXPECT_TRUE(TX3DNode::Create<TGroupNode>()->SavesVRML1Children());
  EXPECT_FALSE(TX3DNode::Create<TInlineNode>()->SavesVRML1Children());
  // The values are the fixed numbers of the scene's transform-change processing.
  EXPECT_EQ(static_cast<int>(D::ntcVisibilitySensor), 10);
  EXPECT_EQ(static_cast<int>(D::ntcLight), 8);
}
