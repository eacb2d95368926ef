#include "x3d/X3DNodes.h"

#include <gtest/gtest.h>

#include "X3DTestSupport.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

// A small class tree standing in for the node classes: geometry, a box, a sphere.
class TAbstractGeometryNode : public TTestNode {
  OSTREL_CLASS(TAbstractGeometryNode, TTestNode)
};
class TBoxNode : public TAbstractGeometryNode {
  OSTREL_CLASS(TBoxNode, TAbstractGeometryNode)
public:
  std::string X3DType() const override { return "Box"; }
};
class TSphereNode : public TAbstractGeometryNode {
  OSTREL_CLASS(TSphereNode, TAbstractGeometryNode)
};

}  // namespace

TEST(X3DEventsEngine, TimestampsAndChanges) {
  TRecordingEventsEngine engine;
  engine.SetTime(5);
  const TX3DTime a = engine.NextEventTime(), b = engine.NextEventTime();
  EXPECT_EQ(a.Seconds, b.Seconds);
  EXPECT_EQ(b.Ticks, a.Ticks + 1);
  EXPECT_TRUE(TX3DTime::GreaterThan(b, a));
  EXPECT_EQ(engine.CurrentTime(), 5.0);

  TTransformNode node;
  auto field = TTestFloatField::Create(&node, false, "f", 0);
  field->SetChangeKind(TX3DChangeKind::chVisibleNonGeometry);
  field->Changed();  // outside a scene: nothing is called
  EXPECT_TRUE(engine.FieldChanges.empty());
  node.SetScene(&engine);
  field->Changed();
  ASSERT_EQ(engine.FieldChanges.size(), 1u);
  EXPECT_EQ(engine.FieldChanges[0].Change, TX3DChangeKind::chVisibleNonGeometry);
  engine.ChangedField(field.get());
  EXPECT_EQ(engine.ChangesOf(field.get()), 2);
  EXPECT_TRUE(engine.ChangedAllCalls.empty());
}

TEST(X3DEventsEngine, IsATransformOfTheWorldTree) {
  TOstrelTransform parent(nullptr);
  auto* engine = new TRecordingEventsEngine(&parent);  // owned by the parent component
  EXPECT_TRUE(engine->Is<TOstrelTransform>());
  parent.Add(engine);
  EXPECT_EQ(parent.Count(), 1);
  EXPECT_EQ(engine->Parent(), &parent);
  engine->Landed(2.5f);  // do nothing
  engine->GLContextClose();
}

TEST(X3DEventsEngine, ChangeKindNames) {
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chNone), "None");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chVisibleNonGeometry), "Visible Non-Geometry");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chTransform), "Transform");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chVRML1State),
               "VRML 1.0 State (but not affecting geometry or Coordinate)");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chTimeStopStartPauseResume), "Time stop/start/pause/resume");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chDragSensorEnabled), "X3DDragSensorNode.enabled");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chEverything), "Everything");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chBBox), "BBox");
  EXPECT_EQ(static_cast<int>(TX3DChangeKind::chBBox), X3DChangeKindCount - 1);
}

TEST(X3DNodeClasses, IndexOfAnyAncestor) {
  TBoxNode box;
  TSphereNode sphere;
  TTransformNode transform;
  struct TCase {
    TX3DNodeClassesList Classes;
    const TObject* Node;
    int32_t Index;
  };
  const TCase cases[] = {
      {{&TAbstractGeometryNode::StaticClass()}, &box, 0},
      {{&TAbstractGeometryNode::StaticClass()}, &sphere, 0},
      {{&TAbstractGeometryNode::StaticClass()}, &transform, -1},
      {{&TAbstractGeometryNode::StaticClass(), &TBoxNode::StaticClass()}, &box, 0},
      {{&TBoxNode::StaticClass(), &TAbstractGeometryNode::StaticClass()}, &sphere, 1},
      {{&TSphereNode::StaticClass(), &TSphereNode::StaticClass()}, &sphere, 0},
      {{}, &box, -1},
      {{&TX3DNode::StaticClass()}, nullptr, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].Classes.IndexOfAnyAncestor(cases[i].Node), cases[i].Index);
  }
  TX3DNodeClassesList list;
  list.AssignArray({&TBoxNode::StaticClass(), &TSphereNode::StaticClass()});
  list.AssignArray({&TSphereNode::StaticClass()});
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], &TSphereNode::StaticClass());
  list.SetItem(0, &TBoxNode::StaticClass());
  EXPECT_EQ(list.IndexOfAnyAncestor(&box), 0);
}

TEST(X3DNodeClasses, DestructionNotifications) {
  TNodeDestructionNotificationList list;
  std::vector<std::string> calls;
  TNodeDestructionNotification second;
  auto first = TNodeDestructionNotification::Make([&](TX3DNode* node) {
    calls.push_back("first " + node->X3DType());
    list.Remove(second);  // a callback may change the list
  });
  second = TNodeDestructionNotification::Make([&](TX3DNode*) { calls.push_back("second"); });
  auto third = TNodeDestructionNotification::Make([&](TX3DNode*) { calls.push_back("third"); });
  list.Add(first);
  list.Add(second);
  list.Add(third);
  TBoxNode box;
  list.ExecuteAll(&box);
  EXPECT_EQ(calls, (std::vector<std::string>{"first Box", "third"}));
}

TEST(X3DNodes, NiceName) {
  TTransformNode transform;
  transform.SetName("A");
  EXPECT_EQ(transform.NiceName(), "Transform(A)");
  TTestNode unknown("Foo");
  EXPECT_EQ(unknown.NiceName(), "Foo:TTestNode");
  TTestNode untyped("");
  untyped.SetName("B");
  EXPECT_EQ(untyped.NiceName(), "TTestNode(B)");
  TBoxNode box;
  EXPECT_EQ(box.NiceName(), "Box");
}
