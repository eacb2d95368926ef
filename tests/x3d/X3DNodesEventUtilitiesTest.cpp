// Event utilities: sequencer selection and stepping, the Boolean filter and toggle, the
// triggers and ValueTrigger's declared fields; every sent event carries the received time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesEventUtilities = xt::TNodeClassesTest;

// The events sent by the listened events, in order: the event's name, the value as the
// classic encoding writes it, and the time.
struct TSent {
  // The value is kept as text, so one log can hold events of different field types and still be
  // compared in one go.
  std::string Event, Value;
  double Seconds;
};
// The callbacks hold a pointer to the log, so it must stay where it is and outlive the last event
// sent to it. Tests clear Sent between steps rather than listen again, which would record each
// event twice.
class TSendLog {
public:
  void Listen(TX3DEvent* event) {
    event->AddNotification(TX3DEventReceive::Make([this](TX3DEvent* e, const TX3DField& value, const TX3DTime& time) {
      Sent.push_back({e->Name(), xt::ValueText(value), time.Seconds});
    }));
  }
  // Leaves the times out, so that names, values and order are compared together; tests look at
  // Seconds separately where it matters.
  std::vector<std::string> Texts() const {
    std::vector<std::string> result;
    for (const TSent& s : Sent) result.push_back(s.Event + "=" + s.Value);
    return result;
  }
  std::vector<TSent> Sent;
};

using TTexts = std::vector<std::string>;

// Keys 0, 0.5 and 1 go with the values 10, 20 and 30, so an event's value tells which index sent
// it.
TEST_F(X3DNodesEventUtilities, SequencerSelectsByFractionAndSteps) {
  auto node = TX3DNode::Create<TIntegerSequencerNode>("S");
  node->FdKey->Items().AssignArray({0, 0.5f, 1});
  node->FdKeyValue->Items().AssignArray({10, 20, 30});
  TSendLog log;
  log.Listen(node->EventValue_changed);
  struct TCase {
    float Fraction;
    int32_t Index;
  };
  // The index is that of the last key not above the fraction: 0.25 gives 0 and 0.5 gives 1.
  // Fractions outside the keys go to the nearer end, so 7 gives 2 and -3 gives 0.
  for (const TCase& c : {TCase{0.25f, 0}, TCase{0.5f, 1}, TCase{1.0f, 2}, TCase{7, 2}, TCase{-3, 0}}) {
    node->EventSet_fraction->Send(c.Fraction, TX3DTime{4, 0});
    EXPECT_EQ(node->CurrentIndex(), c.Index) << c.Fraction;
  }
  EXPECT_EQ(log.Texts(), (TTexts{"value_changed=10", "value_changed=20", "value_changed=30", "value_changed=10"}))
      << "1.0 then 7 stay on index 2: sent once";
  EXPECT_EQ(log.Sent[0].Seconds, 4);

  // Within one segment: once, unless forceContinuousValue_changed.
  log.Sent.clear();
  // The -3 above left the index at 0, and 0.1 lies in that same segment, so nothing changes and
  // nothing is sent.
  node->EventSet_fraction->Send(0.1f, TX3DTime{5, 0});
  EXPECT_TRUE(log.Sent.empty());
  node->FdForceContinuousValue_changed->SetValue(true);
  node->EventSet_fraction->Send(0.2f, TX3DTime{5, 1});
  EXPECT_EQ(log.Texts(), (TTexts{"value_changed=10"}));

  // next and previous wrap; FALSE is ignored.
  node->FdForceContinuousValue_changed->SetValue(false);
  // The index is 0 here, so one step back wraps to 2 and one step forward wraps from 2 to 0. The
  // two steps after it are ordinary ones.
  const std::vector<std::pair<bool, int32_t>> steps = {{false, 2}, {true, 0}, {true, 1}, {true, 2}};
  for (auto [next, index] : steps) {
    (next ? node->EventNext : node->EventPrevious)->Send(true, TX3DTime{6, 0});
    EXPECT_EQ(node->CurrentIndex(), index);
  }
  // A FALSE on next leaves the index where it is; otherwise it would wrap from 2 to 0.
  node->EventNext->Send(false, TX3DTime{6, 0});
  EXPECT_EQ(node->CurrentIndex(), 2);
}

// A new sequencer has the index -1, meaning that nothing is selected yet, and the first step has
// to enter the range at one of its ends.
TEST_F(X3DNodesEventUtilities, FreshSequencersStepToTheEnds) {
  for (bool next : {true, false}) {
    auto node = TX3DNode::Create<TBooleanSequencerNode>("B");
    node->FdKey->Items().AssignArray({0, 0.5f, 1});
    node->FdKeyValue->Items().AssignArray({true, false, true});
    EXPECT_EQ(node->CurrentIndex(), -1);
    TSendLog log;
    log.Listen(node->EventValue_changed);
    (next ? node->EventNext : node->EventPrevious)->Send(true, TX3DTime{1, 0});
    // From -1, next goes to the first key and previous to the last. Both ends hold TRUE, so the
    // same event is expected in both passes.
    EXPECT_EQ(node->CurrentIndex(), next ? 0 : 2);
    EXPECT_EQ(log.Texts(), (TTexts{"value_changed=TRUE"}));
  }
  // Without keys nothing happens.
  auto empty = TX3DNode::Create<TBooleanSequencerNode>("E");
  // With no keys there is no index to wrap to, so the index has to stay -1 for a step as well as
  // for a fraction.
  empty->EventNext->Send(true, TX3DTime{1, 0});
  empty->EventSet_fraction->Send(0.5f, TX3DTime{1, 0});
  EXPECT_EQ(empty->CurrentIndex(), -1);
}

// Three keys but two values: index 2 can be selected and has nothing to send.
TEST_F(X3DNodesEventUtilities, SequencerWithTooFewKeyValuesWarnsAndSendsNothingPastThem) {
  xt::TWarningCatcher warnings;
  auto node = TX3DNode::Create<TIntegerSequencerNode>("S");
  node->FdKey->Items().AssignArray({0, 0.5f, 1});
  node->FdKeyValue->Items().AssignArray({1, 2});
  TSendLog log;
  log.Listen(node->EventValue_changed);
  node->EventSet_fraction->Send(1.0f, TX3DTime{1, 0});
  // The fraction 1.0 selected index 2 without an event. Here 0.6 falls in the segment that starts
  // at 0.5, so index 1 sends its value 2.
  node->EventSet_fraction->Send(0.6f, TX3DTime{1, 1});
  EXPECT_EQ(log.Texts(), (TTexts{"value_changed=2"}));
  // Both fractions changed the index, so there is one warning for each, including the change that
  // did send a value.
  ASSERT_EQ(warnings.Warnings.size(), 2u) << "the size warning comes with every change";
  EXPECT_EQ(warnings.Warnings[0].Message, "IntegerSequencer node: key and keyValue fields should have the same size");
  EXPECT_EQ(warnings.Warnings[0].Category, "VRML/X3D");
}

TEST_F(X3DNodesEventUtilities, FilterToggleAndTriggers) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF F BooleanFilter { }
DEF T BooleanToggle { }
DEF BT BooleanTrigger { }
DEF IT IntegerTrigger { integerKey 42 }
DEF TT TimeTrigger { }
)");
  // Looks a node up by name only, without regard to its class, so the casts below are right only
  // while the names match the classes in the scene text.
  auto find = [&](const char* name) { return root->TryFindNodeByName(TX3DNode::StaticClass(), name, false); };
  auto* filter = static_cast<TBooleanFilterNode*>(find("F"));
  auto* toggle = static_cast<TBooleanToggleNode*>(find("T"));
  auto* booleanTrigger = static_cast<TBooleanTriggerNode*>(find("BT"));
  auto* integerTrigger = static_cast<TIntegerTriggerNode*>(find("IT"));
  auto* timeTrigger = static_cast<TTimeTriggerNode*>(find("TT"));
  TSendLog log;
  // One log takes the events of all five nodes, so the lists compared below show the order across
  // nodes and also any event that should not have come.
  for (TX3DEvent* e : std::initializer_list<TX3DEvent*>{
           filter->EventInputTrue, filter->EventInputFalse, filter->EventInputNegate, toggle->FdToggle->EventOut(),
           booleanTrigger->EventTriggerTrue, integerTrigger->EventTriggerValue, timeTrigger->EventTriggerTime})
    log.Listen(e);

  filter->EventSet_boolean->Send(false, TX3DTime{1, 0});
  filter->EventSet_boolean->Send(true, TX3DTime{2, 0});
  // Each input gives two events: the one for its own value first, then the negated value. The
  // first pair carries the time 1 and the second pair the time 2.
  EXPECT_EQ(log.Texts(), (TTexts{"inputFalse=FALSE", "inputNegate=TRUE", "inputTrue=TRUE", "inputNegate=FALSE"}));
  EXPECT_EQ(log.Sent[0].Seconds, 1);
  EXPECT_EQ(log.Sent[3].Seconds, 2);

  log.Sent.clear();
  // TRUE flips the stored value and FALSE does nothing: the first TRUE gives TRUE, the FALSE
  // leaves it, and the last TRUE gives FALSE. Three inputs thus make two events.
  toggle->EventSet_boolean->Send(true, TX3DTime{3, 0});
  toggle->EventSet_boolean->Send(false, TX3DTime{3, 1});
  EXPECT_TRUE(toggle->FdToggle->Value());
  toggle->EventSet_boolean->Send(true, TX3DTime{3, 2});
  EXPECT_FALSE(toggle->FdToggle->Value());
  EXPECT_EQ(log.Texts(), (TTexts{"toggle_changed=TRUE", "toggle_changed=FALSE"}));

  log.Sent.clear();
  // The sent value 8.0 does not show up in the result: this trigger answers a time with TRUE.
  booleanTrigger->EventSet_triggerTime->Send(8.0, TX3DTime{4, 0});
  integerTrigger->EventSet_boolean->Send(false, TX3DTime{5, 0});
  integerTrigger->EventSet_boolean->Send(true, TX3DTime{5, 1});
  // IntegerTrigger, above, answers FALSE as well as TRUE. TimeTrigger answers FALSE too, and the
  // value it sends is the time of the event, 6.5.
  timeTrigger->EventSet_boolean->Send(false, TX3DTime{6.5, 3});
  ASSERT_EQ(log.Texts(), (TTexts{"triggerTrue=TRUE", "triggerValue=42", "triggerValue=42", "triggerTime=6.5"}));
  EXPECT_EQ(log.Sent[3].Seconds, 6.5);
}

TEST_F(X3DNodesEventUtilities, ValueTriggerSendsItsDeclaredFields) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF V ValueTrigger {
  inputOutput SFInt32 count 5
  initializeOnly SFFloat hidden 1
  inputOutput SFString label "go"
  outputOnly SFBool done
}
)");
  auto* node = static_cast<TValueTriggerNode*>(root->TryFindNodeByName(TX3DNode::StaticClass(), "V", false));
  ASSERT_NE(node, nullptr);
  // The declared fields have no C++ members, so their events are found by name, and the lookup has
  // to succeed before anything can listen.
  ASSERT_NE(node->AnyEvent("count_changed"), nullptr);
  TSendLog log;
  log.Listen(node->AnyEvent("count_changed"));
  log.Listen(node->AnyEvent("label_changed"));
  // Listening to a field that the class itself has shows that a trigger sends the declared fields
  // only.
  log.Listen(node->FdEnabled->EventOut());
  node->EventTrigger->Send(false, TX3DTime{1, 0});
  EXPECT_TRUE(log.Sent.empty());
  node->EventTrigger->Send(true, TX3DTime{2, 0});
  // The fields are sent in the order they were declared. The string keeps its quotes because the
  // log writes values as the classic encoding does.
  EXPECT_EQ(log.Texts(), (TTexts{"count_changed=5", "label_changed=\"go\""}));
  EXPECT_EQ(log.Sent[1].Seconds, 2);
  log.Sent.clear();
  // Set directly, the field sends no event of its own; the log listens to it and has to be empty
  // after the trigger too.
  node->FdEnabled->SetValue(false);
  node->EventTrigger->Send(true, TX3DTime{3, 0});
  EXPECT_TRUE(log.Sent.empty());

  // The declarations are written back and read again.
  const std::string saved = xt::SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_NE(saved.find("SFString label"), std::string::npos) << saved;
  NodeOwner<TX3DNode> copy = node->DeepCopy();
  auto& copied = static_cast<TValueTriggerNode&>(*copy);
  TSendLog copyLog;
  // The copy has its own declared fields and events, so it needs a listener of its own. It was
  // made while the original was disabled, hence the change of enabled before the trigger.
  copyLog.Listen(copied.AnyEvent("count_changed"));
  copied.FdEnabled->SetValue(true);
  copied.EventTrigger->Send(true, TX3DTime{4, 0});
  EXPECT_EQ(copyLog.Texts(), (TTexts{"count_changed=5"}));
}

}  // namespace
