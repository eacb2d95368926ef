/*
 * Reads wall-clock and process CPU time, and builds three measuring tools on those readings: a
 * frame-rate counter, a tree of nested named measurements, and a per-frame breakdown kept in a
 * ring of records. The tools read time through Timer and ProcessTimer, so a clock installed in
 * their place drives them too. The nested profiler pairs Start with Stop through a stack of open
 * measurements; the frame profiler adds spans to the current record until FinishFrame closes it
 * and moves on. Both profilers are process-wide objects made on first use and freed by the
 * finalizer.
 */
#include "base/OstrelTimeUtils.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/OstrelLog.h"

namespace ostrel {

namespace {

constexpr uint64_t NanosecondsPerSecond = 1000000000;

// Gives 0 when the system refuses the clock, so callers get a number in any case. 2 s and 500 ns
// become 2000000500.
uint64_t ClockNanoseconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * NanosecondsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// Never destroyed: code running at process exit may still read the clocks.
TClockFunction& TimerClock() {
  // An empty function means "use the system clock"; Timer tests for that at each reading.
  static TClockFunction* clock = new TClockFunction();
  return *clock;
}

TClockFunction& ProcessTimerClock() {
  static TClockFunction* clock = new TClockFunction();
  return *clock;
}

// Percent share rounded to nearest (ties to even); 0 when there is no frame time to share.
int RoundPercent(double part, double whole) {
  // Written as a negated comparison so that a NaN total is turned away along with zero and
  // negative ones.
  if (!(whole > 0)) return 0;
  double p = std::nearbyint(100.0 * part / whole);
  if (!std::isfinite(p)) return 0;
  // Converting a double outside the range of int is undefined, hence the clamp before the cast. In
  // the normal case 1 part of 8 is 12.5, which rounds to the even 12, and 3 of 8 is 37.5, which
  // gives 38.
  return static_cast<int>(std::clamp(p, -2147483648.0, 2147483647.0));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clocks

double TTimerResult::ElapsedTime() const { return TimerSeconds(Timer(), *this); }

double TProcessTimerResult::ElapsedTime() const {
  return ProcessTimerSeconds(ProcessTimer(), *this);
}

// A clock installed with SetTimerClock must count nanoseconds as well, because TimerFrequency
// stays fixed whatever the source.
TTimerResult Timer() {
  const TClockFunction& clock = TimerClock();
  return TTimerResult{clock ? clock() : ClockNanoseconds(CLOCK_MONOTONIC)};
}

uint64_t TimerFrequency() { return NanosecondsPerSecond; }

// `a` is the later reading. The integers are subtracted before the conversion to double: readings
// above 2^53 would lose their last nanoseconds if converted first.
double TimerSeconds(const TTimerResult& a, const TTimerResult& b) {
  return static_cast<double>(a.Value - b.Value) / static_cast<double>(TimerFrequency());
}

// CPU time is cut to whole milliseconds, so 1999999 ns reads as 1, and an installed clock must
// deliver milliseconds too.
TProcessTimerResult ProcessTimer() {
  const TClockFunction& clock = ProcessTimerClock();
  return TProcessTimerResult{clock ? clock() : ClockNanoseconds(CLOCK_PROCESS_CPUTIME_ID) / 1000000};
}

double ProcessTimerSeconds(const TProcessTimerResult& a, const TProcessTimerResult& b) {
  return static_cast<double>(a.Value - b.Value) / 1000.0;
}

// Goes straight to the system clock: a function set by SetTimerClock has no effect here.
uint64_t GetTickCount64Safe() { return ClockNanoseconds(CLOCK_MONOTONIC) / 1000000; }

// Passing an empty function brings the system clock back. The assignment takes no lock, so it
// belongs where no other thread is reading the timer.
void SetTimerClock(TClockFunction clock) { TimerClock() = std::move(clock); }
void SetProcessTimerClock(TClockFunction clock) { ProcessTimerClock() = std::move(clock); }

TDateTime CurrentDateTime() { return Now(); }

std::string DateTimeToAtStr(TDateTime value) {
  return FormatDateTime("yyyy-mm-dd", value) + " at " + FormatDateTime("hh:nn:ss", value);
}

// ---------------------------------------------------------------------------------------------
// TFramesPerSecond

TFramesPerSecond::TFramesPerSecond() {
  // One reading serves all three stamps, so the first UpdateFrame measures from construction.
  FLastUpdate = Timer();
  FMeasureStart = FLastUpdate;
  FRenderStart = FLastUpdate;
}

void TFramesPerSecond::RenderBegin() { FRenderStart = Timer(); }

// Needs a RenderBegin before it, since the span runs from the stamp set there. Time and frame
// count pile up until UpdateFrame closes the measuring window.
void TFramesPerSecond::RenderEnd() {
  ++FFramesRendered;
  FRenderTime += Timer().Value - FRenderStart.Value;
}

// Holds for the whole current window; ToString then shows a text instead of the real frame rate
// once that window has closed.
void TFramesPerSecond::MarkNoRenderNeeded() { FWaitingThisInterval = true; }

void TFramesPerSecond::UpdateFrame() {
  TTimerResult now = Timer();
  // The skip works once: this frame reports zero seconds, and the next is measured normally from
  // the stamp taken below.
  if (FSkipNextFrameTime) {
    FSecondsPassed = 0;
    FSkipNextFrameTime = false;
  } else {
    FSecondsPassed = TimerSeconds(now, FLastUpdate);
    // The cap changes only the reported frame time. With a cap of 0.5, a 3 second stall is
    // reported as 0.5, while the window below still counts the full 3 seconds.
    if (FMaxSensibleSecondsPassed > 0) FSecondsPassed = std::min(FSecondsPassed, FMaxSensibleSecondsPassed);
  }
  FLastUpdate = now;
  ++FFrameId;

  double interval = TimerSeconds(now, FMeasureStart);
  // A window closes at the first update that finds it at least one second old, so the real length
  // is the divisor: 90 frames in 1.5 s give 60 FPS.
  if (interval >= 1) {
    FRealFps = static_cast<double>(FFramesRendered) / interval;
    FWaitedLastInterval = FWaitingThisInterval;
    // Render time is in timer ticks, hence the frequency: 90 frames in 450000000 ns give 200. Zero
    // is kept apart to avoid dividing by it.
    FOnlyRenderFps = FRenderTime == 0 ? 0.0
                                      : static_cast<double>(FFramesRendered) *
                                            static_cast<double>(TimerFrequency()) /
                                            static_cast<double>(FRenderTime);
    FMeasureStart = now;
    FFramesRendered = 0;
    FRenderTime = 0;
    FWaitingThisInterval = false;
  }
}

std::string TFramesPerSecond::ToString() const {
  if (FRealFps == 0 && FOnlyRenderFps == 0) return "no frames rendered";
  std::string result = FWaitedLastInterval ? std::string("no need to render all frames")
                                           : Format("%f", FRealFps);
  return result + Format(" (only render: %f)", FOnlyRenderFps);
}

// ---------------------------------------------------------------------------------------------
// TOstrelProfiler

TOstrelProfilerMeasurement::TOstrelProfilerMeasurement(std::string description)
    : Description(std::move(description)) {}

TOstrelProfilerMeasurement::~TOstrelProfilerMeasurement() = default;

// The measurement's own line comes first, then its children with "> " added to the indent, so
// depth shows as repeated marks. Not const, because listing the children sorts them.
std::string TOstrelProfilerMeasurement::Summary(std::string_view indent) {
  std::string result(indent);
  if (Finished)
    result += Format("%f [%f] - %s", Time, ProcessTime, Description);
  else
    result += Format("UNFINISHED - %s", Description);
  result += "\r\n";
  if (Children) result += Children->Summary(std::string(indent) + "> ");
  return result;
}

// Sorts the stored list itself, longest time first; equal times keep their present order. Only
// pointers move, so handles and stack entries stay valid.
std::string TOstrelProfilerMeasurements::Summary(std::string_view indent) {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const TOstrelProfilerMeasurement* a, const TOstrelProfilerMeasurement* b) {
                     return a->Time > b->Time;
                   });
  std::string result;
  for (TOstrelProfilerMeasurement* t : FItems) result += t->Summary(indent);
  return result;
}

TOstrelProfilerTime TOstrelProfiler::Start(std::string description) {
  TOstrelProfilerTime result;
  if (!Enabled) return result;
  auto* time = new TTime(std::move(description));
  // The innermost open measurement becomes the parent; with nothing open the new one goes to the
  // top level.
  if (CurrentStack.Count() > 0) {
    TTime* parent = CurrentStack.Last();
    if (!parent->Children) parent->Children = std::make_unique<TTimes>();
    parent->Children->Add(time);
  } else {
    Times.Add(time);
  }
  CurrentStack.Add(time);
  result.FTime = time;
  // The clocks are read last, so the allocation and list work above is not charged to the
  // measurement.
  result.FTimeStart = Timer();
  result.FProcessTimeStart = ProcessTimer();
  return result;
}

void TOstrelProfiler::Stop(const TOstrelProfilerTime& timeStart, bool logSummary) {
  TTime* time = timeStart.FTime;
  // A handle without a measurement, as Start returns while disabled, is ignored.
  if (!time) return;
  if (time->Finished)
    LogWarningFmt("Called Stop on the same TOstrelProfilerTime instance (%s) multiple times",
                  {time->Description});
  // Must be set before the summary is logged, or Summary would print this entry as unfinished.
  time->Finished = true;
  time->Time = timeStart.FTimeStart.ElapsedTime();
  time->ProcessTime = timeStart.FProcessTimeStart.ElapsedTime();

  if (logSummary) LogMultiline(time->Description, time->Summary(""));

  if (CurrentStack.Count() > 0 && CurrentStack.Last() == time) {
    CurrentStack.Delete(CurrentStack.Count() - 1);
    return;
  }
  // With nothing open there is no "last measurement" to name: only the missing start is
  // reported below.
  if (CurrentStack.Count() > 0)
    LogWarningFmt(
        "Mismatched Profiler.Start/Stop calls, the currently stopped time measurement (%s) is "
        "not the last measurement started (%s). Use try...finally to always run "
        "\"Profiler.Stop\" for each \"Profiler.Start\".",
        {time->Description, CurrentStack.Last()->Description});
  // Stopping out of order also closes whatever was opened later. With A, B, C open, stopping B has
  // index 1 and removes two entries, leaving A; a later Stop of C is then reported as not found.
  int64_t index = CurrentStack.IndexOf(time);
  if (index < 0)
    LogWarningFmt(
        "Cannot find in stack the start of \"%s\", profiler information is corrupt, possible "
        "Access Violations errors later",
        {time->Description});
  else
    CurrentStack.DeleteRange(index, CurrentStack.Count() - index);
}

std::string TOstrelProfiler::Summary() { return Times.Summary(""); }

// ---------------------------------------------------------------------------------------------
// TOstrelFrameProfiler

// Only the records from the oldest to the current one are read, and each is cleared as it
// becomes current: the ring is not cleared ahead (its pages stay untouched until used).
TOstrelFrameProfiler::TOstrelFrameProfiler() : FRecords(new TRecord[RecordCount]) { FRecords[0] = TRecord{}; }

TOstrelFrameProfiler::~TOstrelFrameProfiler() = default;

// Disabling drops the recorded frames but keeps the user metric names. Enabling starts no frame:
// the first FinishFrame does that.
void TOstrelFrameProfiler::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  if (!value) {
    FCurrent = 0;
    FOldest = 0;
    FRecords[0] = TRecord{};
    std::fill(std::begin(FRunning), std::end(FRunning), false);
  }
}

const std::string& TOstrelFrameProfiler::UserMetricName(TFrameMetric metric) const {
  if (metric < fmUserRenderFirst || metric > fmUserOtherLast)
    throw EInvalidArgument(Format("Frame metric %d is not a user metric", static_cast<int>(metric)));
  return FUserNames[metric - fmUserRenderFirst];
}

void TOstrelFrameProfiler::SetUserMetricName(TFrameMetric metric, std::string name) {
  if (metric < fmUserRenderFirst || metric > fmUserOtherLast)
    throw EInvalidArgument(Format("Frame metric %d is not a user metric", static_cast<int>(metric)));
  FUserNames[metric - fmUserRenderFirst] = std::move(name);
}

// Slot 0 times the whole frame, and metric m lives in slot m + 1.
void TOstrelFrameProfiler::StartSlot(int slot) {
  FRunning[slot] = true;
  FStartStamp[slot] = Timer();
}

void TOstrelFrameProfiler::Start(TFrameMetric metric) {
  if (!FEnabled || metric < 0 || metric >= FrameMetricCount) return;
  // While generated textures are being updated, other metrics are ignored, so that work inside
  // counts only under that one. Stop makes the same test, so a pair lying wholly inside is dropped
  // whole.
  if (FRunning[fmUpdateGeneratedTextures + 1] && metric != fmUpdateGeneratedTextures) return;
  int slot = metric + 1;
  if (FRunning[slot])
    LogWarningFmt("Frame metric %d not stopped yet (but started again). Possible causes: "
                  "mismatched Start/Stop calls, or broken by exception",
                  {slot});
  else
    StartSlot(slot);
}

void TOstrelFrameProfiler::Stop(TFrameMetric metric) {
  if (!FEnabled || metric < 0 || metric >= FrameMetricCount) return;
  if (FRunning[fmUpdateGeneratedTextures + 1] && metric != fmUpdateGeneratedTextures) return;
  int slot = metric + 1;
  // A metric that is not running has no start stamp to measure from.
  if (!FRunning[slot]) return;
  // Added rather than assigned: a metric may be started and stopped several times in one frame.
  FRecords[FCurrent].Slots[slot] += FStartStamp[slot].ElapsedTime();
  FRunning[slot] = false;
}

void TOstrelFrameProfiler::FinishFrame() {
  if (!FEnabled) return;
  // Slot 0 is not running at the first call after enabling, as no frame has been opened yet.
  if (FRunning[0]) {
    TRecord& record = FRecords[FCurrent];
    record.Slots[0] = FStartStamp[0].ElapsedTime();
    for (int slot = 1; slot < SlotCount; ++slot)
      if (FRunning[slot]) {
        LogWarningFmt("Frame metric %d not stopped within this frame. Possible causes: "
                      "mismatched Start/Stop calls, or broken by exception",
                      {slot});
        record.Slots[slot] += FStartStamp[slot].ElapsedTime();
      }
  }
  // Tests the position in the ring, not a total count of frames, and position 0 never reports.
  // Reporting has to precede the advance, because Summary and the averages read the current
  // record.
  if (FCurrent > 0 && SummaryInterval > 0 && FCurrent % SummaryInterval == 0) {
    if (OnSummaryAvailable) OnSummaryAvailable(this);
    if (LogSummary) LogMultiline("FrameProfiler", Summary());
  }
  FCurrent = (FCurrent + 1) % RecordCount;
  FRecords[FCurrent] = TRecord{};
  std::fill(std::begin(FRunning), std::end(FRunning), false);
  // Once the ring is full the new record has overwritten the oldest one, so the oldest mark moves
  // on.
  if (FCurrent == FOldest) FOldest = (FOldest + 1) % RecordCount;
  // Started last, so the time spent on logging and callbacks falls outside both frames.
  StartSlot(0);
}

// Slot 0 is filled in by FinishFrame just before it reports, so OnSummaryAvailable is the place to
// read this; afterwards a freshly cleared record is current.
double TOstrelFrameProfiler::FrameTime() const { return FRecords[FCurrent].Slots[0]; }

double TOstrelFrameProfiler::MetricTime(TFrameMetric metric) const {
  if (metric < 0 || metric >= FrameMetricCount) return 0;
  return FRecords[FCurrent].Slots[metric + 1];
}

double TOstrelFrameProfiler::AverageSlot(int slot) const {
  // Counts records across the wrap: in a ring of 8 with oldest 5 and current 2, (2 - 5 + 8) % 8 +
  // 1 gives 6. It is at least 1, which keeps the clamp's bounds in order and the division valid.
  const int held = (FCurrent - FOldest + RecordCount) % RecordCount + 1;
  const int count = std::clamp(SummaryInterval, 1, held);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += FRecords[(FCurrent - i + RecordCount) % RecordCount].Slots[slot];
  return sum / count;
}

double TOstrelFrameProfiler::AverageFrameTime() const { return AverageSlot(0); }

double TOstrelFrameProfiler::AverageMetricTime(TFrameMetric metric) const {
  if (metric < 0 || metric >= FrameMetricCount) return 0;
  return AverageSlot(metric + 1);
}

int TOstrelFrameProfiler::Percent(int slot) const {
  return RoundPercent(FRecords[FCurrent].Slots[slot], FRecords[FCurrent].Slots[0]);
}

// Covers 16 consecutive metrics from `first`; those without a name are left out.
std::string TOstrelFrameProfiler::UserGroupLines(int first) const {
  std::string result;
  for (int m = first; m < first + 16; ++m) {
    const std::string& name = FUserNames[m - fmUserRenderFirst];
    if (!name.empty()) result += Format("  - %s: %d%%", name, Percent(m + 1)) + "\r\n";
  }
  return result;
}

std::string TOstrelFrameProfiler::Summary() const {
  const double* s = FRecords[FCurrent].Slots;
  double frame = s[0];
  double render = s[fmRender + 1];
  auto pct = [this](TFrameMetric m) { return Percent(m + 1); };
  // The user group texts bring their own line ends, so no break follows their %s. Format keeps
  // views of these temporary strings, which live until the whole return expression is done.
  return Format(
      "Frame time: %f secs (we should have %f FPS based on this):\r\n"
      "- BeforeRender: %d%%\r\n"
      "- Render: %d%% (%f secs, we should have %f \"only render FPS\" based on this)\r\n"
      "  - TOstrelScene.Render: %d%%\r\n"
      "  - Swap / flush buffers (includes waiting for v-sync): %d%%\r\n"
      "%s- Update: %d%%\r\n"
      "  - TOstrelScene.UpdateGeneratedTextures: %d%%\r\n"
      "  - TOstrelSceneCore.Update: %d%%\r\n"
      "  - Update Physics: %d%% (%.5f secs)\r\n"
      "%s- Other:\r\n"
      "%s",
      frame, 1.0 / frame, pct(fmBeforeRender), pct(fmRender), render, 1.0 / render,
      pct(fmRenderScene), pct(fmRenderSwapFlush), UserGroupLines(fmUserRenderFirst),
      pct(fmUpdate), pct(fmUpdateGeneratedTextures), pct(fmUpdateSceneCore),
      pct(fmUpdatePhysics), s[fmUpdatePhysics + 1], UserGroupLines(fmUserUpdateFirst),
      UserGroupLines(fmUserOtherFirst));
}

// ---------------------------------------------------------------------------------------------
// Module state

namespace {
// Plain pointers without static destructors: code running at process exit may still use them.
// Atomic: decodes on their own threads make the profiler on first use as the main thread may.
std::atomic<TOstrelProfiler*> GlobalProfiler{nullptr};
std::atomic<TOstrelFrameProfiler*> GlobalFrameProfiler{nullptr};

// The object in `global`, made on first use; of two threads making it at once, one's stays.
template <class T>
T& MadeOnce(std::atomic<T*>& global) {
  T* existing = global.load(std::memory_order_acquire);
  if (existing) return *existing;
  auto made = std::make_unique<T>();
  // On failure the exchange stores the winner's pointer in `existing`, and the losing object is
  // destroyed on return. T's constructor can therefore run more than once.
  if (global.compare_exchange_strong(existing, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *existing;
}
}  // namespace

TOstrelProfiler& Profiler() { return MadeOnce(GlobalProfiler); }

TOstrelFrameProfiler& FrameProfiler() { return MadeOnce(GlobalFrameProfiler); }

void InitializeOstrelTimeUtils() {}

// Each pointer is nulled before its object is deleted, so a second call does nothing and a later
// Profiler() makes a new object. References obtained earlier must not be used after this.
void FinalizeOstrelTimeUtils() {
  delete GlobalFrameProfiler.exchange(nullptr);
  delete GlobalProfiler.exchange(nullptr);
}

}  // namespace ostrel
