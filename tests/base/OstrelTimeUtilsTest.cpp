/*
 * Checks timer arithmetic, frame rates, the nested profiler and the per-frame profiler without
 * waiting in real time. The TimeUtils fixture installs two clocks moved by hand, so a test creates
 * a duration by calling Advance between a start and a stop, and can then compare printed times
 * exactly. The fixture also gathers warnings, which lets a test demand either silence or an exact
 * list of messages. Profiler() and FrameProfiler() are shared between tests, so the module is
 * finalized before and after each test that uses the fixture, and each test enables what it needs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelTimeUtils.h"

using namespace ostrel;

namespace {

// A clock the test moves by hand: nanoseconds for Timer, milliseconds for ProcessTimer.
uint64_t FakeNanoseconds = 0;
uint64_t FakeProcessMilliseconds = 0;

// Moves both clocks by the same span, so durations taken from either one agree. Adding 0.5 rounds
// to the nearest unit, because the cast cuts the fraction off and a product just under a whole
// number would lose one unit. The span must not be negative, as the counters are unsigned.
void Advance(double seconds) {
  FakeNanoseconds += static_cast<uint64_t>(seconds * 1e9 + 0.5);
  FakeProcessMilliseconds += static_cast<uint64_t>(seconds * 1e3 + 0.5);
}

// Keeps the texts in the order they came and drops the first argument, so a test can compare the
// whole list at once.
struct TWarnings {
  std::vector<std::string> Messages;
  void OnWarning(const std::string&, const std::string& message) { Messages.push_back(message); }
};

class TimeUtils : public testing::Test {
protected:
  void SetUp() override {
    FakeNanoseconds = 1000000000000;
    FakeProcessMilliseconds = 5000;
    // The clocks go in before the module is finalized, so whatever a test creates afterwards reads
    // fake time from its start.
    SetTimerClock([] { return FakeNanoseconds; });
    SetProcessTimerClock([] { return FakeProcessMilliseconds; });
    FinalizeOstrelTimeUtils();
    ApplicationProperties()->OnWarning.Add(MakeMethod(&Warnings, &TWarnings::OnWarning));
  }
  void TearDown() override {
    // The handler points at the Warnings member, so it has to go before the fixture is destroyed.
    // It is built again from the same object and function to match the one that was added.
    ApplicationProperties()->OnWarning.Remove(MakeMethod(&Warnings, &TWarnings::OnWarning));
    FinalizeOstrelTimeUtils();
    SetTimerClock(nullptr);
    SetProcessTimerClock(nullptr);
  }
  TWarnings Warnings;
};

}  // namespace

// Uses no fixture, so Timer and GetTickCount64Safe are only checked for not going backwards; exact
// values are checked on results built by hand.
TEST(TimeUtilsClocks, SystemClocksAndArithmetic) {
  TTimerResult a = Timer();
  TTimerResult b = Timer();
  EXPECT_GE(b.Value, a.Value);
  EXPECT_EQ(TimerFrequency(), 1000000000u);
  EXPECT_GE(a.ElapsedTime(), 0.0);
  // The later reading comes first: 3500000000 - 1000000000 nanoseconds is 2.5 seconds. Process
  // results count milliseconds, so 1750 - 500 gives 1.25.
  EXPECT_DOUBLE_EQ(TimerSeconds(TTimerResult{3500000000}, TTimerResult{1000000000}), 2.5);
  EXPECT_DOUBLE_EQ(ProcessTimerSeconds(TProcessTimerResult{1750}, TProcessTimerResult{500}), 1.25);
  uint64_t t1 = GetTickCount64Safe();
  EXPECT_GE(GetTickCount64Safe(), t1);
  // 2024-03-05 14:07:09
  EXPECT_EQ(DateTimeToAtStr(45356 + (14 * 3600 + 7 * 60 + 9) / 86400.0), "2024-03-05 at 14:07:09");
}

TEST_F(TimeUtils, SecondsPassed) {
  TFramesPerSecond fps;
  // Before any update there is nothing measured, and both rates read 60.
  EXPECT_EQ(fps.ToString(), "60.00 (only render: 60.00)");
  // Frame ids are shared by all counters, so the test compares the growth over its five updates,
  // not an absolute number.
  uint64_t frameId = TFramesPerSecond::FrameId();

  // The steps run on one counter and build on each other: each pause is measured from the update
  // of the step before, so their order matters.
  struct Step { double Pause; bool Skip; double MaxSensible; double Expected; };
  const Step steps[] = {
      {0.2, false, 0.5, 0.0},   // the first update after creation
      {0.1, false, 0.5, 0.1},
      {3.0, false, 0.5, 0.5},   // bounded
      {0.1, true, 0.5, 0.0},    // SkipNextFrameTime
      {3.0, false, 0.0, 3.0},   // no bound
  };
  for (const Step& s : steps) {
    Advance(s.Pause);
    // Both settings must be in place before UpdateFrame, which works out the time passed. With a
    // bound of 0.5 a pause of 3.0 counts as 0.5, while a bound of 0 turns the limit off.
    fps.SetMaxSensibleSecondsPassed(s.MaxSensible);
    if (s.Skip) fps.SkipNextFrameTime();
    fps.UpdateFrame();
    EXPECT_NEAR(fps.SecondsPassed(), s.Expected, 1e-9) << "pause " << s.Pause;
  }
  EXPECT_EQ(TFramesPerSecond::FrameId(), frameId + 5);
}

// Each of the three parts adds up to one second of fake time (20 * 0.05, 2 * 0.5, 1.0), which
// completes a measuring interval and starts the next one empty.
TEST_F(TimeUtils, FrameRates) {
  TFramesPerSecond fps;
  // 20 frames, 50 ms apart, each rendering 10 ms: 20 FPS real, 100 FPS counting render time.
  for (int i = 0; i < 20; ++i) {
    fps.RenderBegin();
    Advance(0.01);
    fps.RenderEnd();
    Advance(0.04);
    fps.UpdateFrame();
  }
  EXPECT_EQ(fps.ToString(), "20.00 (only render: 100.00)");

  // An interval in which a frame was skipped as not needed (the window code's names).
  fps.NoteSleeping();
  // Rendering fills the whole second, so the render rate is 2 / 1.0 = 2.00. The noted sleep
  // replaces the real rate with a text, since that rate would say nothing about speed.
  for (int i = 0; i < 2; ++i) {
    fps.NoteRenderBegin();
    Advance(0.5);
    fps.NoteRenderEnd();
    fps.UpdateFrame();
  }
  EXPECT_TRUE(fps.WaitedLastInterval());
  EXPECT_EQ(fps.ToString(), "no need to render all frames (only render: 2.00)");

  // An interval with nothing rendered.
  Advance(1.0);
  // An update alone does not count as a rendered frame, so both rates drop to 0 and no division by
  // a zero render time shows up.
  fps.UpdateFrame();
  EXPECT_EQ(fps.RealFps(), 0);
  EXPECT_EQ(fps.OnlyRenderFps(), 0);
  EXPECT_EQ(fps.ToString(), "no frames rendered");
}

TEST_F(TimeUtils, ProfilerNestingAndSummary) {
  TOstrelProfiler& p = Profiler();
  // While the profiler is disabled, Start hands out an empty result, and Stop must accept it
  // without recording or warning.
  TOstrelProfilerTime off = p.Start("off");
  EXPECT_EQ(off.FTime, nullptr);
  p.Stop(off);
  EXPECT_EQ(p.Times.Count(), 0);

  p.Enabled = true;
  TOstrelProfilerTime shortOne = p.Start("short");
  Advance(0.5);
  p.Stop(shortOne);
  // B starts and stops inside A, so it becomes a child of A, and A's 3.00 seconds include B's
  // 1.00. Only A and "short" are top-level entries, and the summary puts the longer A first
  // although it started later.
  TOstrelProfilerTime a = p.Start("A");
  Advance(1.0);
  TOstrelProfilerTime b = p.Start("B");
  Advance(1.0);
  p.Stop(b);
  Advance(1.0);
  p.Stop(a);

  EXPECT_EQ(p.CurrentStack.Count(), 0);
  ASSERT_EQ(p.Times.Count(), 2);
  EXPECT_EQ(p.Summary(),
            "3.00 [3.00] - A\r\n"
            "> 1.00 [1.00] - B\r\n"
            "0.50 [0.50] - short\r\n");
  EXPECT_TRUE(Warnings.Messages.empty());
  // A measurement that was never stopped has no duration to print; the caller's indent is still
  // put in front.
  EXPECT_EQ(TOstrelProfiler::TTime("open").Summary("> "), "> UNFINISHED - open\r\n");
}

TEST_F(TimeUtils, ProfilerScopeStopsWhenLeftByAnException) {
  TOstrelProfiler& p = Profiler();
  p.Enabled = true;
  try {
    // The scope's destructor runs during unwinding, before the handler is entered, so the
    // measurement is stopped with its 1.00 second and the stack is left empty.
    TProfilerScope outer("outer");
    Advance(1.0);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(p.CurrentStack.Count(), 0);
  ASSERT_EQ(p.Times.Count(), 1);
  EXPECT_TRUE(p.Times[0]->Finished);
  EXPECT_EQ(p.Summary(), "1.00 [1.00] - outer\r\n");
  EXPECT_TRUE(Warnings.Messages.empty());
}

TEST_F(TimeUtils, ProfilerMisuseIsWarned) {
  TOstrelProfiler& p = Profiler();
  p.Enabled = true;
  TOstrelProfilerTime a = p.Start("A");
  TOstrelProfilerTime b = p.Start("B");
  // Stopping A while B is on top removes both from the stack. The first Stop(b) therefore no
  // longer finds B, and the second one also reports the repeated stop: 1 + 1 + 2 = 4 warnings.
  p.Stop(a);
  EXPECT_EQ(p.CurrentStack.Count(), 0);
  p.Stop(b);
  p.Stop(b);
  EXPECT_EQ(Warnings.Messages,
            (std::vector<std::string>{
                "Mismatched Profiler.Start/Stop calls, the currently stopped time measurement (A) "
                "is not the last measurement started (B). Use try...finally to always run "
                "\"Profiler.Stop\" for each \"Profiler.Start\".",
                "Cannot find in stack the start of \"B\", profiler information is corrupt, "
                "possible Access Violations errors later",
                "Called Stop on the same TOstrelProfilerTime instance (B) multiple times",
                "Cannot find in stack the start of \"B\", profiler information is corrupt, "
                "possible Access Violations errors later",
            }));
}

TEST_F(TimeUtils, ProfilerLogsSummaryBlock) {
  std::vector<std::string> lines;
  TLogEvent listener = TLogEvent::Make([&](const std::string& text) { lines.push_back(text); });
  TStringStream out;
  FinalizeOstrelLog();
  InitializeLog(&out);
  // Added only after the log is initialized, so `lines` holds just what is logged from here on.
  ApplicationProperties()->OnLog.Add(listener);
  Profiler().Enabled = true;
  TOstrelProfilerTime t = Profiler().Start("Loading");
  Advance(0.25);
  // The true argument asks for the summary to be logged on stopping; the whole block arrives as
  // one event, not line by line.
  Profiler().Stop(t, true);
  // The listener refers to `lines` and the log writes to `out`, both locals, so they are
  // disconnected before the test returns.
  ApplicationProperties()->OnLog.Remove(listener);
  FinalizeOstrelLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "-------------------- Loading begin\r\n0.25 [0.25] - Loading\r\n"
            "-------------------- Loading end\r\n");
}

TEST_F(TimeUtils, FrameProfilerSummary) {
  TOstrelFrameProfiler& fp = FrameProfiler();
  fp.Start(fmRender);
  fp.FinishFrame();
  EXPECT_EQ(fp.CurrentFrameIndex(), 0);  // disabled: nothing happens

  std::vector<std::string> summaries;
  fp.OnSummaryAvailable = TOstrelFrameProfiler::TSummaryEvent::Make(
      [&](TOstrelFrameProfiler* profiler) { summaries.push_back(profiler->Summary()); });
  fp.SummaryInterval = 1;
  fp.SetUserMetricName(static_cast<TFrameMetric>(fmUserOtherFirst), "AI");
  // Only user metrics can be named; a built-in one is refused.
  EXPECT_THROW(fp.SetUserMetricName(fmRender, "x"), EInvalidArgument);
  fp.SetEnabled(true);

  fp.BeginFrameMetrics();  // FinishFrame: frame 0 never makes a summary; starts frame 1
  fp.Start(fmRender);
  Advance(0.25);
  fp.Stop(fmRender);
  fp.Start(fmUpdatePhysics);
  Advance(0.125);
  fp.Stop(fmUpdatePhysics);
  fp.Start(static_cast<TFrameMetric>(fmUserOtherFirst));
  Advance(0.5);
  fp.Stop(static_cast<TFrameMetric>(fmUserOtherFirst));
  // This time belongs to no metric and completes the frame: 0.25 + 0.125 + 0.5 + 0.125 = 1.00
  // second, so the shares come out as 25%, 12.5% and 50%.
  Advance(0.125);
  EXPECT_DOUBLE_EQ(fp.MetricTime(fmRender), 0.25);
  fp.FinishFrame();

  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0],
            "Frame time: 1.00 secs (we should have 1.00 FPS based on this):\r\n"
            "- BeforeRender: 0%\r\n"
            "- Render: 25% (0.25 secs, we should have 4.00 \"only render FPS\" based on this)\r\n"
            "  - TOstrelScene.Render: 0%\r\n"
            "  - Swap / flush buffers (includes waiting for v-sync): 0%\r\n"
            "- Update: 0%\r\n"
            "  - TOstrelScene.UpdateGeneratedTextures: 0%\r\n"
            "  - TOstrelSceneCore.Update: 0%\r\n"
            "  - Update Physics: 12% (0.12500 secs)\r\n"  // 12.5 rounds to even
            "- Other:\r\n"
            "  - AI: 50%\r\n");
  EXPECT_EQ(fp.CurrentFrameIndex(), 2);
  EXPECT_EQ(fp.MetricTime(fmRender), 0);  // the new frame starts empty
  EXPECT_TRUE(Warnings.Messages.empty());

  // Disabling also takes the frame index back to 0.
  fp.SetEnabled(false);
  EXPECT_EQ(fp.CurrentFrameIndex(), 0);
}

TEST_F(TimeUtils, FrameProfilerSummaryInterval) {
  TOstrelFrameProfiler& fp = FrameProfiler();
  std::vector<int> at;
  fp.OnSummaryAvailable = TOstrelFrameProfiler::TSummaryEvent::Make(
      [&](TOstrelFrameProfiler* profiler) { at.push_back(profiler->CurrentFrameIndex()); });
  fp.SetEnabled(true);
  // The interval keeps its default here. Frames count from 0, so call n ends frame n - 1, and 121
  // calls end frames 0 to 120.
  for (int i = 0; i < 121; ++i) {
    Advance(0.01);
    fp.FinishFrame();
  }
  EXPECT_EQ(at, (std::vector<int>{60, 120}));
}

TEST_F(TimeUtils, FrameProfilerGeneratedTexturesAndMisuse) {
  TOstrelFrameProfiler& fp = FrameProfiler();
  fp.SetEnabled(true);
  fp.FinishFrame();

  // Generated textures render scenes; those renders are not frame rendering.
  fp.Start(fmUpdateGeneratedTextures);
  fp.Start(fmRender);
  Advance(0.1);
  fp.Stop(fmRender);
  fp.Stop(fmUpdateGeneratedTextures);
  EXPECT_EQ(fp.MetricTime(fmRender), 0);
  EXPECT_NEAR(fp.MetricTime(fmUpdateGeneratedTextures), 0.1, 1e-9);
  fp.Stop(fmRender);  // not running: nothing to add
  EXPECT_EQ(fp.MetricTime(fmRender), 0);
  EXPECT_TRUE(Warnings.Messages.empty());

  fp.Start(fmRender);
  // The repeated Start gives the first warning. The metric is then still running when the frame
  // ends, which gives the second one.
  fp.Start(fmRender);
  Advance(0.1);
  fp.FinishFrame();
  EXPECT_EQ(Warnings.Messages,
            (std::vector<std::string>{
                "Frame metric 2 not stopped yet (but started again). Possible causes: "
                "mismatched Start/Stop calls, or broken by exception",
                "Frame metric 2 not stopped within this frame. Possible causes: mismatched "
                "Start/Stop calls, or broken by exception",
            }));
}
