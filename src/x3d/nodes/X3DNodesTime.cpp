// The Time component's behaviour: the time-dependent functionality shared by every node that
// runs in time (start, stop, pause, resume, cycles) and the TimeSensor, which turns its
// elapsed time into fractions.
#include <cmath>

#include "base/OstrelPairedScope.h"
#include "base/OstrelUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TTimeDependentFunctionality

// The working values of one AdvanceTime step.
struct TTimeDependentFunctionality::TStep {
  double Time;
  double CycleInterval;
  bool Loop;
  // The new state is gathered here while the functionality still holds the old one. The setters at
  // the end of AdvanceTime compare the two and send what changed.
  bool NewActive;
  bool NewPaused;
  double NewElapsed;
  bool CycleTimeSend = false;
  double CycleTime = 0;
  // Makes SetElapsedTime send even when the value is the same as before, as it is when a run
  // begins at elapsed time 0.
  bool Activated = false;
};

TX3DTime TTimeDependentFunctionality::EventTime(double time) const {
  // Without a scene there is nobody to number the events, so the plain time with a zero counter is
  // used.
  TX3DEventsEngine* scene = Parent()->Scene();
  return scene ? scene->NextEventTime() : TX3DTime{time, 0};
}

// Stored first, then sent (only when it differs; a NaN always differs).
void TTimeDependentFunctionality::SetIsActive(bool value, double time) {
  if (value == FIsActive) return;
  FIsActive = value;
  if (IsActiveEvent) IsActiveEvent->Send(value, EventTime(time), PartialSend);
}

void TTimeDependentFunctionality::SetIsPaused(bool value, double time) {
  if (value == FIsPaused) return;
  FIsPaused = value;
  if (IsPausedEvent) IsPausedEvent->Send(value, EventTime(time), PartialSend);
}

void TTimeDependentFunctionality::SetElapsedTime(double value, double time, bool activated) {
  // A run starting exactly at its start time has elapsed 0, which may equal the stored value.
  // Without the `activated` exception a TimeSensor would then miss its first fraction.
  if (value == FElapsedTime && !activated) return;
  FElapsedTime = value;
  if (!ElapsedTimeEvent) return;
  // Taken once, so that the callback's events carry the same time stamp as the elapsed time event.
  const TX3DTime eventTime = EventTime(time);
  ElapsedTimeEvent->Send(value, eventTime, PartialSend);
  if (OnElapsedTimeSent) OnElapsedTimeSent(eventTime, PartialSend);
}

void TTimeDependentFunctionality::Increase(TStep& step, double x, bool canDeactivate) {
  // A stop or pause that lies further back than this step gives a negative amount: a step of 0.1
  // with the stop 0.5 ago gives -0.4. It counts as 0, so elapsed time does not run backwards.
  x = std::max(x, 0.0);
  step.NewElapsed += x;
  FElapsedTimeInCycle += x;
  // Reaching the interval exactly does not yet end the cycle; it has to be exceeded.
  if (!(FElapsedTimeInCycle > step.CycleInterval)) return;
  if (step.CycleInterval == 0) {
    FElapsedTimeInCycle = 0;
  } else if (step.Loop) {
    // With interval 4, 3.5 s in the cycle and x = 1, the sum 4.5 wraps to 0.5. The cycle time sent
    // is then Time - 0.5, the moment the new cycle began and not the moment of this step.
    FElapsedTimeInCycle = FloatModulo(FElapsedTimeInCycle, step.CycleInterval);
    step.CycleTimeSend = true;
    step.CycleTime = step.Time - FElapsedTimeInCycle;
  }
  if (!step.Loop && canDeactivate) {
    step.NewActive = false;
    // Records which start time has run out, so that AdvanceTime does not start the same run again
    // while startTime stays unchanged.
    FFinishedStartTime = FActiveStartTime;
  }
}

bool TTimeDependentFunctionality::AdvanceTime(double time, double timeIncrease, bool resetTime) {
  // These five fields are required. EnabledField, the events and the interval function may be
  // missing, and are tested where they are used.
  if (!StartTimeField || !StopTimeField || !PauseTimeField || !ResumeTimeField || !LoopField) return false;
  // Disabling sends isActive FALSE and leaves the elapsed time as it is. TTimeSensorNode::Start
  // relies on this to end a running sensor.
  if (EnabledField && !EnabledField->Value()) {
    SetIsActive(false, time);
    return false;
  }

  TStep step;
  step.Time = time;
  // A negative interval acts as 0 (never wraps): a modulo by it would give negative times
  // in the cycle and a wrap at every step.
  step.CycleInterval = CycleIntervalFunction ? CycleIntervalFunction() : 0;
  if (step.CycleInterval < 0) step.CycleInterval = 0;
  step.Loop = LoopField->Value();
  if (resetTime) {
    // FIsActive itself stays untouched, so the setters at the end still see the change if the run
    // does not start again in this step.
    step.NewActive = false;
    step.NewPaused = false;
    step.NewElapsed = 0;
    FElapsedTimeInCycle = 0;
  } else {
    step.NewActive = FIsActive;
    step.NewPaused = FIsPaused;
    step.NewElapsed = FElapsedTime;
  }
  bool result = false;
  const double startTime = StartTimeField->Value();
  const double stopTime = StopTimeField->Value();
  const double pauseTime = PauseTimeField->Value();
  const double resumeTime = ResumeTimeField->Value();

  if (!step.NewActive) {
    // A stop time not after the start time is ignored: start 10 with stop 0 runs without an end.
    // With start 10 and stop 15, the run can begin at 12 but not at 16.
    if (time >= startTime && (stopTime > time || stopTime <= startTime)) {
      // With start 10 and interval 4, a first look at time 15 finds the run already over, so it is
      // skipped unless it loops.
      const bool finished = (time - startTime) > step.CycleInterval ||
                            (FFinishedStartTime != 0 && FFinishedStartTime == startTime);
      if (!(finished && !step.Loop)) {
        FActiveStartTime = startTime;
        step.Activated = true;
        step.NewActive = true;
        step.NewPaused = false;
        step.NewElapsed = 0;
        FElapsedTimeInCycle = 0;
        // The run counts from startTime and not from this step: noticed at 10.3 with start 10, it
        // begins with 0.3 s elapsed.
        Increase(step, time - startTime, true);
        // A loop noticed late may have wrapped inside Increase: start 10, interval 4 and time 19
        // give cycle time 18, which must be kept. Otherwise the first cycle began at startTime.
        if (!step.CycleTimeSend) {
          step.CycleTimeSend = true;
          step.CycleTime = startTime;
        }
        result = true;
      }
    }
  } else if (step.NewPaused) {
    if (resumeTime <= time && resumeTime > pauseTime) {
      step.NewPaused = false;
      Increase(step, time - resumeTime, true);
      result = true;
    }
  } else {
    result = true;
    if (stopTime <= time && stopTime > startTime) {
      step.NewActive = false;
      // Counts just the part of the step before the stop: at time 20, with a step of 0.5 and stop
      // 19.8, that is 0.3. The last argument is false because a stopped run must not be recorded
      // as finished.
      if (timeIncrease != 0) Increase(step, timeIncrease - (time - stopTime), false);
    } else if (pauseTime <= time && pauseTime > resumeTime) {
      step.NewPaused = true;
      if (timeIncrease != 0) Increase(step, timeIncrease - (time - pauseTime), false);
    } else if (resetTime) {
      step.NewElapsed = 0;
      FElapsedTimeInCycle = 0;
    } else {
      Increase(step, timeIncrease, true);
    }
  }

  // Elapsed time is sent while the node is not paused: resuming is announced before it and pausing
  // after it.
  const auto sendPausePair = [&] {
    if (!step.NewPaused) {
      SetIsPaused(false, time);
      SetElapsedTime(step.NewElapsed, time, step.Activated);
    } else {
      SetElapsedTime(step.NewElapsed, time, step.Activated);
      SetIsPaused(true, time);
    }
  };
  // Activation is sent before the other events and deactivation after them, so receivers see the
  // elapsed time between isActive TRUE and FALSE.
  if (step.NewActive) {
    SetIsActive(true, time);
    sendPausePair();
    if (step.CycleTimeSend && CycleTimeEvent) CycleTimeEvent->Send(step.CycleTime, EventTime(time), PartialSend);
  } else {
    sendPausePair();
    SetIsActive(false, time);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TAbstractTimeDependentNode

void TAbstractTimeDependentNode::AfterCreate() {
  TInherited::AfterCreate();
  // Both filters below use TimeFunctionality(), so it has to exist before an event reaches them.
  AddFunctionality(x3dnodes::LinkedTimeFunctionality(*this));
  FdStartTime->SetInputFilter(MakeMethod(this, &TAbstractTimeDependentNode::IgnoreWhileActive));
  FdStopTime->SetInputFilter(MakeMethod(this, &TAbstractTimeDependentNode::IgnoreStopTime));
}

bool TAbstractTimeDependentNode::IgnoreWhileActive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  // True drops the event. IgnoreInputDisabled is a counter that lifts the filter while
  // TTimeSensorNode::Start sets its times.
  return IgnoreInputDisabled == 0 && TimeFunctionality()->IsActive();
}

bool TAbstractTimeDependentNode::IgnoreStopTime(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  // While active with start 10, a stop time of 5 is dropped and one of 12 is let through. The cast
  // needs this filter to be installed on SFTime inputs, as on FdStopTime.
  return IgnoreInputDisabled == 0 && TimeFunctionality()->IsActive() &&
         static_cast<const TSFTime&>(value).Value() <= FdStartTime->Value();
}

// ---------------------------------------------------------------------------------------------
// TTimeSensorNode

void TTimeSensorNode::AfterCreate() {
  TInherited::AfterCreate();
  TTimeDependentFunctionality* functionality = TimeFunctionality();
  functionality->EnabledField = FdEnabled;
  functionality->CycleTimeEvent = EventCycleTime;
  functionality->CycleIntervalFunction = MakeMethod(this, &TTimeSensorNode::CycleIntervalValue);
  functionality->OnElapsedTimeSent = MakeMethod(this, &TTimeSensorNode::ElapsedTimeSent);
  FdCycleInterval->SetInputFilter(MakeMethod(this, &TTimeSensorNode::IgnoreWhileActive));
  EventCycleTime->AddAlternativeName("cycleTime_changed", 0);
}

double TTimeSensorNode::FractionCycleInterval() const {
  const double interval = FdCycleInterval->Value();
  // Used as a divisor, so an interval of 0 or less is replaced by 1.
  return interval > 0 ? interval : 1;
}

void TTimeSensorNode::ElapsedTimeSent(const TX3DTime& time, TPartialSend* partial) {
  // While FakeTime runs, the real time must not send its own fraction in between.
  if (FakingTime != 0 || !FdEnabled->Value()) return;
  float fraction = static_cast<float>(TimeFunctionality()->ElapsedTimeInCycle() / FractionCycleInterval());
  // A wrap that lands exactly on the cycle's end leaves 0 in the cycle: elapsed 8 with interval 4.
  // After the start this means the end of a cycle, so 1 is sent. It must come before the reversal
  // below, which turns it into 0.
  if (fraction == 0 && FdStartTime->Value() < time.Seconds) fraction = 1;
  if (!FdFractionIncreasing->Value()) fraction = 1 - fraction;
  EventFraction_changed->Send(fraction, time, partial);
  EventTime->Send(time.Seconds, time, partial);
}

void TTimeSensorNode::FakeTime(double time, bool loop, bool forwardDirection, const TX3DTime& eventTime,
                               TPartialSend* partialSend) {
  const TPairedScope<uint32_t> faking(FakingTime);
  EventIsActive->Send(true, eventTime, partialSend);
  const double ratio = time / FractionCycleInterval();
  // A ratio of 2.25 gives 0.25 when looping and 1 otherwise.
  double fraction = loop ? ratio - std::trunc(ratio) : std::clamp(ratio, 0.0, 1.0);
  if (!forwardDirection) fraction = 1 - fraction;
  EventFraction_changed->Send(static_cast<float>(fraction), eventTime, partialSend);
  EventElapsedTime->Send(time, eventTime, partialSend);
  EventTime->Send(time, eventTime, partialSend);
}

void TTimeSensorNode::Start(bool loop, bool forwardDirection, double initialTime) {
  Check(Scene() != nullptr, "TTimeSensorNode.Start can only be called when node is part of scene");
  SetLoop(loop);
  SetFractionIncreasing(forwardDirection);
  // The scene evaluates the sensor again when its start or stop time changes: disabled
  // meanwhile, a running sensor becomes inactive instead of going on with (or starting again
  // from) its old start time, so that the next AdvanceTime begins the new run.
  SetEnabled(false);
  {
    // While this counter is raised, the input filters let both times through even if the sensor
    // still counts as active.
    const TPairedScope<uint32_t> unfiltered(IgnoreInputDisabled);
    SetStopTime(0);
    // At scene time 100 an initial time of 2 gives start 98, so the first step already has 2 s
    // elapsed. Together with the stop time of 0 above, the run has no stop ahead of it once the
    // start time is positive.
    SetStartTime(Scene()->CurrentTime() - initialTime);
  }
  SetEnabled(true);
}

// The start time is kept, so enabling the sensor by hand may pick up that old run again. Start
// sets a new one.
void TTimeSensorNode::Stop() { SetEnabled(false); }

}  // namespace ostrel
