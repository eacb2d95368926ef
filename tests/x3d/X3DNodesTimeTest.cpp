// Time-dependent nodes and TimeSensor: activation, cycles, pause and resume, the fraction,
// Start, FakeTime and the input that is ignored while active. Time comes from the test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesTime = xt::TNodeClassesTest;
using TTexts = std::vector<std::string>;

// Every event of a TimeSensor, as "name=value", in the order the listeners see them.
class TTimeLog {
public:
  explicit TTimeLog(TTimeSensorNode* node) {
    for (TX3DEvent* e : {static_cast<TX3DEvent*>(node->EventIsActive), static_cast<TX3DEvent*>(node->EventIsPaused),
                         static_cast<TX3DEvent*>(node->EventElapsedTime), static_cast<TX3DEvent*>(node->EventCycleTime),
                         static_cast<TX3DEvent*>(node->EventFraction_changed), static_cast<TX3DEvent*>(node->EventTime)})
      e->AddNotification(TX3DEventReceive::Make([this](TX3DEvent* event, const TX3DField& value, const TX3DTime&) {
        Texts.push_back(event->Name() + "=" + xt::ValueText(value));
      }));
  }
  TTexts Take() {
    TTexts result = std::move(Texts);
    Texts.clear();
    return result;
  }
  TTexts Texts;
};

// A TimeSensor in a recording scene whose clock the test moves.
struct TSensorInScene {
  xt::TRecordingEventsEngine Scene;
  NodeOwner<TTimeSensorNode> Node = TX3DNode::Create<TTimeSensorNode>("T");
  double Now = 0;
  TSensorInScene() { Node->SetScene(&Scene); }
  ~TSensorInScene() { Node->SetScene(nullptr); }
  bool Advance(double time) {
    const double increase = time - Now;
    Now = time;
    Scene.SetTime(time);
    return Node->TimeFunctionality()->AdvanceTime(time, increase, false);
  }
};

TEST_F(X3DNodesTime, RunsThroughActivationCyclesAndFinish) {
  struct TStep {
    double Time;
    bool Result;
    TTexts Sent;
  };
  struct TCase {
    const char* Name;
    double StartTime, CycleInterval;
    bool Loop, FractionIncreasing;
    std::vector<TStep> Steps;
  };
  // Listeners see elapsedTime first, then the sensor's fraction_changed and time derived
  // from it (in the order isActive, elapsedTime, fraction_changed, time, cycleTime).
  const std::vector<TCase> cases = {
      {"activation at 0.5, non-loop finish at 1.2 (fraction not clamped)", 0, 1, false, true,
       {{0.5, true, {"isActive=TRUE", "elapsedTime=0.5", "fraction_changed=0.5", "time=0.5", "cycleTime=0"}},
        {1.2, true, {"elapsedTime=1.2", "fraction_changed=1.20000004768372", "time=1.2", "isActive=FALSE"}},
        {1.5, false, {}}}},
      {"a jump past the cycle does not start a non-looping sensor", 10, 1, false, true,
       {{9, false, {}}, {12, false, {}}}},
      {"a looping one starts and wraps: cycleTime 12, fraction 1", 10, 1, true, true,
       {{9, false, {}},
        {12, true, {"isActive=TRUE", "elapsedTime=2", "fraction_changed=1", "time=12", "cycleTime=12"}},
        {12.25, true, {"elapsedTime=2.25", "fraction_changed=0.25", "time=12.25"}}}},
      {"fractionIncreasing FALSE reverses the fraction", 0, 2, true, false,
       {{0.5, true, {"isActive=TRUE", "elapsedTime=0.5", "fraction_changed=0.75", "time=0.5", "cycleTime=0"}},
        {1.5, true, {"elapsedTime=1.5", "fraction_changed=0.25", "time=1.5"}}}},
      // cycleInterval <= 0: no wrap, the fraction divides by 1, a non-looping run starts only
      // exactly at startTime and ends at its next step. The activation sends its elapsed
      // time 0 (a new run), although the last elapsedTime sent was 0 too.
      {"cycleInterval 0", 0.5, 0, false, true,
       {{0.5, true, {"isActive=TRUE", "elapsedTime=0", "fraction_changed=0", "time=0.5", "cycleTime=0.5"}},
        {0.75, true, {"elapsedTime=0.25", "fraction_changed=1", "time=0.75", "isActive=FALSE"}}}},
      {"cycleInterval -2 acts as 0", 0.5, -2, false, true,
       {{0.5, true, {"isActive=TRUE", "elapsedTime=0", "fraction_changed=0", "time=0.5", "cycleTime=0.5"}},
        {0.75, true, {"elapsedTime=0.25", "fraction_changed=1", "time=0.75", "isActive=FALSE"}}}},
      {"cycleInterval -2 looping never wraps", 0, -2, true, true,
       {{0.25, true, {"isActive=TRUE", "elapsedTime=0.25", "fraction_changed=1", "time=0.25", "cycleTime=0"}},
        {0.5, true, {"elapsedTime=0.5", "fraction_changed=1", "time=0.5"}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSensorInScene s;
    s.Node->FdStartTime->SetValue(c.StartTime);
    s.Node->FdCycleInterval->SetValue(c.CycleInterval);
    s.Node->FdLoop->SetValue(c.Loop);
    s.Node->FdFractionIncreasing->SetValue(c.FractionIncreasing);
    TTimeLog log(s.Node.get());
    for (const TStep& step : c.Steps) {
      SCOPED_TRACE(step.Time);
      EXPECT_EQ(s.Advance(step.Time), step.Result);
      EXPECT_EQ(log.Take(), step.Sent);
    }
  }
}

TEST_F(X3DNodesTime, ActiveAndFinishedStartTimes) {
  TSensorInScene s;
  TTimeDependentFunctionality* time = s.Node->TimeFunctionality();
  s.Node->FdStartTime->SetValue(2);
  s.Node->FdCycleInterval->SetValue(1);
  EXPECT_EQ(time->ActiveStartTime(), 0);
  s.Advance(2.5);
  EXPECT_EQ(time->ActiveStartTime(), 2);
  EXPECT_EQ(time->FinishedStartTime(), 0);
  s.Advance(3.5);  // the non-looping run ends: its start is kept as the finished one
  EXPECT_FALSE(time->IsActive());
  EXPECT_EQ(time->FinishedStartTime(), 2);
  EXPECT_EQ(time->ActiveStartTime(), 2);
}

TEST_F(X3DNodesTime, PausesAndResumesWithTheirIncrements) {
  TSensorInScene s;
  s.Node->FdLoop->SetValue(true);
  s.Node->FdCycleInterval->SetValue(64);
  s.Advance(4.5);
  TTimeLog log(s.Node.get());
  s.Node->FdPauseTime->SetValue(5);
  // The part of the step before the pause counts: 4.5 + (1 - 0.5).
  EXPECT_TRUE(s.Advance(5.5));
  EXPECT_EQ(log.Take(), (TTexts{"elapsedTime=5", "fraction_changed=0.078125", "time=5.5", "isPaused=TRUE"}));
  EXPECT_FALSE(s.Advance(6.5)) << "paused, not resumed";
  EXPECT_TRUE(log.Take().empty());
  s.Node->FdResumeTime->SetValue(7);
  EXPECT_TRUE(s.Advance(7.25));
  EXPECT_EQ(log.Take(), (TTexts{"isPaused=FALSE", "elapsedTime=5.25", "fraction_changed=0.08203125", "time=7.25"}));
  // stopTime <= startTime never stops; a later one does, with the part of the step before it.
  s.Node->FdStopTime->SetValue(-1);
  s.Advance(8);
  EXPECT_TRUE(s.Node->TimeFunctionality()->IsActive());
  s.Node->FdStopTime->SetValue(8.5);
  EXPECT_TRUE(s.Advance(9));
  EXPECT_EQ(s.Node->TimeFunctionality()->ElapsedTime(), 6.5);
  EXPECT_FALSE(s.Node->TimeFunctionality()->IsActive());
  // Disabled: inactive at once, without isPaused or elapsedTime.
  s.Node->FdStopTime->SetValue(0);
  s.Node->FdStartTime->SetValue(9);
  s.Advance(9.5);
  log.Take();
  s.Node->FdEnabled->SetValue(false);
  EXPECT_FALSE(s.Advance(10));
  EXPECT_EQ(log.Take(), (TTexts{"isActive=FALSE"}));
}

TEST_F(X3DNodesTime, StartNeedsASceneAndOpensTheStartTimeFilter) {
  auto lone = TX3DNode::Create<TTimeSensorNode>("Lone");
  try {
    lone->Start(true, true, 0);
    FAIL() << "no exception";
  } catch (const ECheckFailed& e) {
    EXPECT_STREQ(e.what(), "TTimeSensorNode.Start can only be called when node is part of scene");
  }

  TSensorInScene s;
  s.Node->FdCycleInterval->SetValue(10);
  s.Advance(0.5);
  ASSERT_TRUE(s.Node->TimeFunctionality()->IsActive());
  // While active a new startTime, a stopTime <= startTime and a cycleInterval are ignored.
  s.Node->SetStartTime(3);
  s.Node->SetStopTime(-5);
  s.Node->SetCycleInterval(4);
  EXPECT_EQ(s.Node->FdStartTime->Value(), 0);
  EXPECT_EQ(s.Node->FdStopTime->Value(), 0);
  EXPECT_EQ(s.Node->FdCycleInterval->Value(), 10);
  s.Node->SetStopTime(2);
  EXPECT_EQ(s.Node->FdStopTime->Value(), 2) << "a stopTime after startTime passes";

  s.Scene.SetTime(3);
  s.Node->Start(false, false, 1);
  EXPECT_EQ(s.Node->FdStartTime->Value(), 2) << "Start passes the filter";
  EXPECT_EQ(s.Node->FdStopTime->Value(), 0);
  EXPECT_FALSE(s.Node->FdLoop->Value());
  EXPECT_FALSE(s.Node->FdFractionIncreasing->Value());
  EXPECT_EQ(s.Node->IgnoreInputDisabled, 0u);
  s.Node->Stop();
  EXPECT_FALSE(s.Node->FdEnabled->Value());
}

TEST_F(X3DNodesTime, FakeTimeSendsWithoutTouchingTheState) {
  TSensorInScene s;
  s.Node->FdCycleInterval->SetValue(2);
  TTimeLog log(s.Node.get());
  struct TCase {
    double Time;
    bool Loop, Forward;
    TTexts Sent;
  };
  const std::vector<TCase> cases = {
      {3, true, true, {"isActive=TRUE", "fraction_changed=0.5", "elapsedTime=3", "time=3"}},
      {3, false, true, {"isActive=TRUE", "fraction_changed=1", "elapsedTime=3", "time=3"}},
      {1, false, false, {"isActive=TRUE", "fraction_changed=0.5", "elapsedTime=1", "time=1"}},
      {-1, true, true, {"isActive=TRUE", "fraction_changed=-0.5", "elapsedTime=-1", "time=-1"}},
  };
  for (const TCase& c : cases) {
    s.Node->FakeTime(c.Time, c.Loop, c.Forward, TX3DTime{7, 0});
    EXPECT_EQ(log.Take(), c.Sent) << c.Time;
  }
  EXPECT_EQ(s.Node->FakingTime, 0u);
  EXPECT_FALSE(s.Node->TimeFunctionality()->IsActive());
  EXPECT_EQ(s.Node->TimeFunctionality()->ElapsedTime(), 0);
}

TEST_F(X3DNodesTime, ReadsTheOldCycleTimeName) {
  auto node = TX3DNode::Create<TTimeSensorNode>("T");
  EXPECT_EQ(node->EventCycleTime->AlternativeName(0), "cycleTime_changed");
  EXPECT_EQ(node->TimeFunctionality()->CycleTimeEvent, node->EventCycleTime);
}

}  // namespace
