// Routes between the generated node classes: endings, their checks and warnings, passing
// events with the timestamp rule, destroyed endings, deep copy.
#include "x3d/X3DNodesRoutes.h"

#include <gtest/gtest.h>

#include "X3DTestSupport.h"
#include "x3d/X3DNodesPrototypes.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Checks how a route takes its two endings, refuses an unsuitable one with a warning, passes
// events on under the timestamp rule and lets go of nodes that are destroyed. Each test creates
// nodes in code, joins their fields or events through a route that is either added to a node or a
// local variable, then sends a value or inspects the endings. The fixture initializes the X3D
// nodes before the node classes and finalizes them in reverse order around each test; nodes held
// by locals of the test body are gone before TearDown runs.
class X3DRoutes : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
  }
  void TearDown() override {
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }
};

// Builds a field without a parent to carry the value of one event. In `Send(*Vec3(...), time)` the
// temporary lives until the whole expression ends, so the reference stays valid while the routes
// pass the value on.
std::unique_ptr<TSFVec3f> Vec3(const TVector3& v) { return TSFVec3f::Create(nullptr, false, "v", v); }

}  // namespace

TEST_F(X3DRoutes, ExposedEndingsPassValuesWithTheirTimestamp) {
  auto a = TX3DNode::Create<TTransformNode>("A");
  auto b = TX3DNode::Create<TTransformNode>("B");
  auto root = TX3DNode::Create<TGroupNode>();
  xt::TWarningCatcher warnings;
  // Both endings are given as exposed fields, not events. The route picks the event that suits
  // each side: the output `translation_changed` for the source and the input `set_translation` for
  // the destination.
  TX3DRoute* route = root->AddRouteBetween(a->FdTranslation, b->FdTranslation);
  EXPECT_TRUE(warnings.Warnings.empty());
  EXPECT_EQ(route->SourceNode(), a.get());
  EXPECT_EQ(route->SourceEvent(), a->FdTranslation->EventOut());
  EXPECT_EQ(route->SourceEvent()->Name(), "translation_changed");
  EXPECT_EQ(route->DestinationNode(), b.get());
  EXPECT_EQ(route->DestinationEvent()->Name(), "set_translation");
  EXPECT_EQ(root->RoutesCount(), 1);

  // Sending to the input event of A sets A's field, which answers with its output event; the route
  // hands that on to B within the same call. The time {10, 1} must arrive unchanged, so both parts
  // are checked.
  a->FdTranslation->EventIn()->Send(*Vec3({1, 2, 3}), {10, 1});
  EXPECT_TRUE(TVector3::PerfectlyEquals(b->FdTranslation->Value(), {1, 2, 3}));
  EXPECT_EQ(route->LastEventTime().Seconds, 10);
  EXPECT_EQ(route->LastEventTime().Ticks, 1u);
  route->ResetLastEventTime();
  EXPECT_EQ(route->LastEventTime().Seconds, TX3DTime::Oldest().Seconds);
}

TEST_F(X3DRoutes, EndingErrorsLeaveTheEndingEmptyWithAWarning) {
  auto time = TX3DNode::Create<TTimeSensorNode>("T");
  auto transform = TX3DNode::Create<TTransformNode>("X");
  auto interpolator = TX3DNode::Create<TScalarInterpolatorNode>("I");
  // An event taking values of any type.
  auto* any = transform->AddEvent(std::make_unique<TXFAnyEvent>(transform.get(), "anything", true));
  // SourceEmpty is read only for a case with a warning, where it tells which of the two endings
  // must have been refused.
  struct TCase {
    const char* What;
    TX3DFieldOrEvent* Source;
    TX3DFieldOrEvent* Destination;
    bool Internal;
    std::string Warning;  // empty: both endings set
    bool SourceEmpty;
  };
  // A refused source leaves nothing to compare types with. In "source is an input" the destination
  // is then set without complaint, so that case still gives exactly one warning.
  const TCase cases[] = {
      {"time to fraction", time->EventFraction_changed, interpolator->EventSet_fraction, false, "", false},
      {"not exposed destination", time->EventFraction_changed, transform->FdBboxCenter, false,
       "Route destination specifies field \"bboxCenter\" (for node \"X\"), but this is not an exposed field "
       "(cannot generate/receive events)",
       false},
      {"destination is an output", time->EventFraction_changed, interpolator->EventValue_changed, false,
       "Route uses wrong event: destination of the route (value_changed, type SFFloat) can only be input "
       "event",
       false},
      {"source is an input", interpolator->EventSet_fraction, interpolator->EventSet_fraction, false,
       "Route uses wrong event: source of the route (set_fraction, type SFFloat) can only be output event",
       true},
      {"internal routes skip the direction", interpolator->EventSet_fraction, interpolator->EventSet_fraction, true, "",
       false},
      {"types differ", time->EventFraction_changed, transform->FdTranslation, false,
       "Route has different event types for source (fraction_changed, type SFFloat) and destination "
       "(set_translation, type SFVec3f)",
       false},
      {"any type accepted", time->EventFraction_changed, any, false, "", false},
      {"vector into any", transform->FdTranslation, any, false, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    xt::TWarningCatcher warnings;
    // A new route for each case: its destructor detaches it from the nodes, which all the cases
    // share.
    TX3DRoute route;
    // The flag has to be set before the endings, because the direction is checked while each
    // ending is being set. Set later, it could not save the input event used as a source in the
    // internal case.
    route.SetInternal(c.Internal);
    route.SetSourceDirectly(c.Source);
    route.SetDestinationDirectly(c.Destination);
    if (c.Warning.empty()) {
      EXPECT_TRUE(warnings.Warnings.empty());
      EXPECT_NE(route.SourceEvent(), nullptr);
      EXPECT_NE(route.DestinationEvent(), nullptr);
      continue;
    }
    // Comparing the whole list checks the text and also that no second warning was given.
    EXPECT_EQ(xt::MessagesOf(warnings), std::vector<std::string>{c.Warning});
    EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
    if (c.SourceEmpty) {
      EXPECT_EQ(route.SourceNode(), nullptr);
      EXPECT_EQ(route.SourceEvent(), nullptr);
    } else {
      EXPECT_EQ(route.DestinationNode(), nullptr);
      EXPECT_EQ(route.DestinationEvent(), nullptr);
    }
  }
  // The type check runs for the ending set second, in either order.
  xt::TWarningCatcher warnings;
  TX3DRoute route;
  // With no source yet, the destination is accepted as it is. The SFFloat source set next clashes
  // with its SFVec3f, so here the source is the ending left empty.
  route.SetDestinationDirectly(transform->FdTranslation);
  route.SetSourceDirectly(time->EventFraction_changed);
  EXPECT_EQ(route.SourceEvent(), nullptr);
  EXPECT_NE(route.DestinationEvent(), nullptr);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_NE(warnings.Warnings[0].Message.find("Route has different event types"), std::string::npos);
  // A failed source sends nothing afterwards: the receiver is gone.
  EXPECT_FALSE(time->EventFraction_changed->SendNeeded());
}

TEST_F(X3DRoutes, EndingsByName) {
  auto transform = TX3DNode::Create<TTransformNode>("X");
  auto expansion = TX3DNode::Create<TTransformNode>("P");
  TX3DPrototype prototype;
  auto* instance = TX3DPrototypeNode::CreatePrototypeNode("P", "", &prototype).release();
  expansion->SetPrototypeInstance(true);
  expansion->SetPrototypeInstanceSourceNode(instance);
  // Only the instance gets `set_t`; a Transform has no such event. Finding "P.set_t" through the
  // expansion therefore shows that the lookup moved over to the instance.
  instance->AddEvent(std::make_unique<TSFVec3fEvent>(instance, "set_t", true));
  struct TCase {
    TX3DNode* Node;
    std::string NodeName, FieldName;
    std::string Warning;
  };
  // The field name and its `set_` event name are both accepted for the same exposed field.
  const TCase cases[] = {
      {nullptr, "Missing", "translation", "Route destination node name \"Missing\" not found"},
      {transform.get(), "X", "nothing",
       "Route destination field/event name \"nothing\" (for node \"X\", type \"Transform\") not found"},
      {transform.get(), "X", "translation", ""},
      {transform.get(), "X", "set_translation", ""},
      // The expansion of an instance stands for the instance node, which has the interface.
      {expansion.get(), "P", "set_t", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.NodeName + "." + c.FieldName);
    xt::TWarningCatcher warnings;
    TX3DRoute route;
    route.SetDestinationByName(c.Node, c.NodeName, c.FieldName);
    if (c.Warning.empty()) {
      EXPECT_TRUE(warnings.Warnings.empty());
      EXPECT_NE(route.DestinationEvent(), nullptr);
      // The expansion is the one node given that must not come back as the ending: the route has
      // to hold the instance in its place.
      EXPECT_EQ(route.DestinationNode(), c.Node == expansion.get() ? instance : c.Node);
    } else {
      ASSERT_EQ(warnings.Warnings.size(), 1u);
      EXPECT_EQ(warnings.Warnings[0].Message, c.Warning);
      EXPECT_EQ(route.DestinationNode(), nullptr);
    }
  }
  xt::TWarningCatcher warnings;
  TX3DRoute route;
  // With a null node the name is used only for the message, which must also say which side of the
  // route failed.
  route.SetSourceByName(nullptr, "Q", "x");
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message, "Route source node name \"Q\" not found");
}

TEST_F(X3DRoutes, ALoopIsCutAtTheSameTimestamp) {
  auto a = TX3DNode::Create<TTransformNode>("A");
  auto b = TX3DNode::Create<TTransformNode>("B");
  a->AddRouteBetween(a->FdTranslation, b->FdTranslation);
  a->AddRouteBetween(b->FdTranslation, a->FdTranslation);
  xt::TLogCatcher log;
  a->FdTranslation->EventIn()->Send(*Vec3({1, 1, 1}), {5, 0});
  // A -> B -> A: the second arrival at the first route has the same timestamp.
  EXPECT_TRUE(TVector3::PerfectlyEquals(b->FdTranslation->Value(), {1, 1, 1}));
  // Only the first route meets the event twice: it passes it to B at 5/0, the second route brings
  // it back to A, and A's new output event reaches the first route at 5/0 again. The second route
  // sees it once, hence one message.
  EXPECT_EQ(log.Count("Route A.translation_changed -> B.set_translation ignored another event at <= timestamp "
                      "(5.00.0, while last event was on 5.00.0). Potential routes loop avoided"),
            1);
  // A later timestamp goes round once more.
  a->FdTranslation->EventIn()->Send(*Vec3({2, 2, 2}), {5, 1});
  EXPECT_TRUE(TVector3::PerfectlyEquals(b->FdTranslation->Value(), {2, 2, 2}));
  // The catcher still holds the message of the first round, so one more cut makes two. Tick 1 at
  // the same second is enough to count as later.
  EXPECT_EQ(log.Count("Potential routes loop avoided"), 2);
}

TEST_F(X3DRoutes, ADestroyedEndingIsEmptied) {
  auto a = TX3DNode::Create<TTransformNode>("A");
  auto b = TX3DNode::Create<TTransformNode>("B");
  auto root = TX3DNode::Create<TGroupNode>();
  // The route is added to a third node, so it outlives both of its endings and can still be
  // inspected after each is destroyed.
  TX3DRoute* route = root->AddRouteBetween(a->FdTranslation, b->FdTranslation);
  b.reset();
  EXPECT_EQ(route->DestinationNode(), nullptr);
  EXPECT_EQ(route->DestinationEvent(), nullptr);
  EXPECT_EQ(route->SourceNode(), a.get());
  // Later events are received and passed to nothing.
  a->FdTranslation->EventIn()->Send(*Vec3({1, 2, 3}), {1, 0});
  // The time is recorded although there is no destination left to receive the value.
  EXPECT_EQ(route->LastEventTime().Seconds, 1);
  a.reset();
  EXPECT_EQ(route->SourceNode(), nullptr);
  EXPECT_EQ(route->SourceEvent(), nullptr);
  // A route freed before its nodes leaves no receiver or callback behind.
  auto c = TX3DNode::Create<TTransformNode>("C");
  {
    TX3DRoute r;
    r.SetSourceDirectly(c->FdTranslation);
    r.SetDestinationDirectly(c->FdRotation);
  }
  EXPECT_FALSE(c->FdTranslation->EventOut()->SendNeeded());
}

TEST_F(X3DRoutes, DeepCopyRefersToTheCopies) {
  auto root = TX3DNode::Create<TGroupNode>("R");
  auto* a = TX3DNode::Create<TTransformNode>("A").release();
  auto* t = TX3DNode::Create<TTimeSensorNode>("T").release();
  auto* i = TX3DNode::Create<TScalarInterpolatorNode>("I").release();
  root->FdChildren->Add(a);
  root->FdChildren->Add(t);
  root->FdChildren->Add(i);
  root->AddRouteBetween(t->EventFraction_changed, i->EventSet_fraction);
  TX3DRoute* internal = root->AddRouteBetween(a->FdTranslation, a->FdTranslation);
  // Marked after both endings are set, as this route needs no relaxed check; it is here to show
  // that the copy keeps the flag.
  internal->SetInternal(true);
  NodeOwner<TX3DNode> copy = root->DeepCopy();
  ASSERT_EQ(copy->RoutesCount(), 2);
  auto* group = static_cast<TGroupNode*>(copy.get());
  TX3DRoute* route = copy->Routes(0);
  EXPECT_EQ(route->SourceNode(), group->FdChildren->Items(1));
  EXPECT_EQ(route->DestinationNode(), group->FdChildren->Items(2));
  EXPECT_EQ(route->DestinationEvent()->Name(), "set_fraction");
  EXPECT_TRUE(copy->Routes(1)->Internal());

  // An ending whose event belongs to another node is refused: the route could not watch it.
  auto source = TX3DNode::Create<TGroupNode>("S");
  auto other = TX3DNode::Create<TGroupNode>("O");
  auto* extra = other->AddEvent(std::make_unique<TSFBoolEvent>(other.get(), "extra", false));
  TX3DRoute mismatched;
  // This form takes the node and the event separately, so the two can disagree; the form with one
  // argument finds the node from the field or event itself.
  EXPECT_THROW(mismatched.SetSourceDirectly(source.get(), extra), EInternalError);
  // The refusal must come before anything is recorded: the route keeps no node, and `extra` gains
  // no receiver.
  EXPECT_EQ(mismatched.SourceNode(), nullptr);
  EXPECT_FALSE(extra->SendNeeded());
}
