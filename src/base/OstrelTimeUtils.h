// Clocks, frame-rate counting and the two profilers: nested named measurements
// (TOstrelProfiler) and per-frame shares of fixed and user-named activities
// (TOstrelFrameProfiler). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Clocks

// A stamp of the high-resolution monotonic clock (TimerFrequency stamps per second).
struct TTimerResult {
  uint64_t Value = 0;
  // Seconds from this stamp to now.
  double ElapsedTime() const;
};

// A stamp of the process-time clock (CPU time used by this process, in milliseconds).
struct TProcessTimerResult {
  uint64_t Value = 0;
  // Seconds of process time from this stamp to now.
  double ElapsedTime() const;
};

// The current high-resolution stamp.
TTimerResult Timer();
// Stamps per second of Timer.
uint64_t TimerFrequency();
// Seconds from b to a: (a - b) as an unsigned 64-bit difference divided by TimerFrequency.
double TimerSeconds(const TTimerResult& a, const TTimerResult& b);

// The current process-time stamp (milliseconds of CPU time).
TProcessTimerResult ProcessTimer();
// Seconds from b to a: (a - b) unsigned, divided by 1000.
double ProcessTimerSeconds(const TProcessTimerResult& a, const TProcessTimerResult& b);

// Milliseconds of the monotonic system clock (never wraps).
uint64_t GetTickCount64Safe();

// Test hooks: replace the source of Timer (stamps at TimerFrequency per second) or of
// ProcessTimer (milliseconds). An empty function restores the system clock.
using TClockFunction = std::function<uint64_t()>;
void SetTimerClock(TClockFunction clock);
void SetProcessTimerClock(TClockFunction clock);

// The current local date and time.
TDateTime CurrentDateTime();
// "yyyy-mm-dd at hh:nn:ss" (the date joined by hyphens, " at ", the long time form).
std::string DateTimeToAtStr(TDateTime value);

// ---------------------------------------------------------------------------------------------
// Frames per second

// Frame-rate counter of one window: the window calls RenderBegin/RenderEnd around each
// render and UpdateFrame once per update.
class TFramesPerSecond {
public:
  TFramesPerSecond();

  // Frames per second counting only the time spent rendering (60 at start).
  double OnlyRenderFps() const { return FOnlyRenderFps; }
  // Frames per second of wall time over the last finished one-second interval (60 at start).
  double RealFps() const { return FRealFps; }
  // Seconds between the last two updates, 0 right after creation or SkipNextFrameTime,
  // at most MaxSensibleSecondsPassed when that is positive.
  double SecondsPassed() const { return FSecondsPassed; }
  // Upper bound of SecondsPassed (default 0.5); 0 or less means no bound.
  double MaxSensibleSecondsPassed() const { return FMaxSensibleSecondsPassed; }
  void SetMaxSensibleSecondsPassed(double v) { FMaxSensibleSecondsPassed = v; }
  // True when some frame of the last finished interval was skipped because nothing
  // needed a redraw (MarkNoRenderNeeded).
  bool WaitedLastInterval() const { return FWaitedLastInterval; }

  void RenderBegin();
  void RenderEnd();
  // Called when the application skips a frame because nothing needs redrawing.
  void MarkNoRenderNeeded();
  // The same three under the names the window code gives them.
  void NoteRenderBegin() { RenderBegin(); }
  void NoteRenderEnd() { RenderEnd(); }
  void NoteSleeping() { MarkNoRenderNeeded(); }
  // The next UpdateFrame reports 0 seconds passed.
  void SkipNextFrameTime() { FSkipNextFrameTime = true; }
  // Once per update of a window: computes SecondsPassed, counts FrameId, and every second
  // recomputes the rates.
  void UpdateFrame();
  // "no frames rendered" when both rates are 0; else the real rate (or "no need to render
  // all frames") followed by " (only render: N)".
  std::string ToString() const;

  // Updates of all windows so far.
  static uint64_t FrameId() { return FFrameId; }

private:
  double FOnlyRenderFps = 60;
  double FRealFps = 60;
  double FSecondsPassed = static_cast<double>(1.0f / 60.0f);
  bool FSkipNextFrameTime = true;
  TTimerResult FLastUpdate, FMeasureStart, FRenderStart;
  uint64_t FFramesRendered = 0;
  uint64_t FRenderTime = 0;
  double FMaxSensibleSecondsPassed = 0.5;
  bool FWaitedLastInterval = false;
  bool FWaitingThisInterval = false;
  static inline uint64_t FFrameId = 0;
};

// ---------------------------------------------------------------------------------------------
// Profiler of nested named measurements

class TOstrelProfilerMeasurement;
class TOstrelProfilerMeasurements;

// What TOstrelProfiler::Start returns and TOstrelProfiler::Stop takes.
struct TOstrelProfilerTime {
  TTimerResult FTimeStart;
  TProcessTimerResult FProcessTimeStart;
  // The measurement; null when profiling was disabled at Start.
  TOstrelProfilerMeasurement* FTime = nullptr;
};

// One measurement: its description, wall and process seconds, and nested measurements.
class TOstrelProfilerMeasurement {
public:
  explicit TOstrelProfilerMeasurement(std::string description);
  ~TOstrelProfilerMeasurement();
  TOstrelProfilerMeasurement(const TOstrelProfilerMeasurement&) = delete;
  TOstrelProfilerMeasurement& operator=(const TOstrelProfilerMeasurement&) = delete;

  std::string Description;
  double Time = 0;         // seconds of wall time
  double ProcessTime = 0;  // seconds of process time
  bool Finished = false;
  // Nested measurements (owned), created on first need; null before.
  std::unique_ptr<TOstrelProfilerMeasurements> Children;

  // indent + "T [P] - Description" (or "UNFINISHED - Description") + CR LF, then the
  // children's summary with indent + "> ".
  std::string Summary(std::string_view indent);
};

// An owning list of measurements.
class TOstrelProfilerMeasurements : public TObjectList<TOstrelProfilerMeasurement> {
public:
  // Sorts the list by Time, longest first, and joins the summaries of its items.
  std::string Summary(std::string_view indent);
};

// Nested, named time measurements; measures only while Enabled.
class TOstrelProfiler {
public:
  using TTime = TOstrelProfilerMeasurement;
  using TTimes = TOstrelProfilerMeasurements;

  bool Enabled = false;
  // The top-level measurements (owned).
  TTimes Times;
  // The measurements now open, innermost last (not owned).
  TList<TTime*> CurrentStack;

  // Opens a measurement inside the innermost open one (or at the top level). When not
  // Enabled, nothing is measured and the result's FTime is null.
  TOstrelProfilerTime Start(std::string description);
  // Finishes the measurement of `timeStart` and closes it; optionally logs its summary as
  // a multi-line block. Misuse (repeated or mismatched stops) is warned about in the log.
  void Stop(const TOstrelProfilerTime& timeStart, bool logSummary = false);
  // Summary of all top-level measurements.
  std::string Summary();
};

// The global profiler, created on first use.
TOstrelProfiler& Profiler();

// A measurement of the global profiler that opens with the scope and stops however the
// scope is left (also by an exception).
class TProfilerScope {
public:
  explicit TProfilerScope(std::string description) : FTime(Profiler().Start(std::move(description))) {}
  ~TProfilerScope() { Profiler().Stop(FTime); }
  TProfilerScope(const TProfilerScope&) = delete;
  TProfilerScope& operator=(const TProfilerScope&) = delete;

private:
  TOstrelProfilerTime FTime;
};

// ---------------------------------------------------------------------------------------------
// Frame profiler

// The measured activities of a frame. 8..23 are the first user group (shown inside the
// render part), 24..39 the second (inside the update part), 40..55 the third ("Other").
enum TFrameMetric : int {
  fmBeforeRender,
  fmRender,
  fmRenderScene,
  fmRenderSwapFlush,
  fmUpdate,
  fmUpdateGeneratedTextures,
  fmUpdateSceneCore,
  fmUpdatePhysics,
  fmUserRenderFirst = 8,
  fmUserRenderLast = 23,
  fmUserUpdateFirst = 24,
  fmUserUpdateLast = 39,
  fmUserOtherFirst = 40,
  fmUserOtherLast = 55,
};
inline constexpr int FrameMetricCount = 56;

// Per-frame shares of activities over a ring of the last 1000 frames. Every operation does
// nothing while not Enabled.
class TOstrelFrameProfiler {
public:
  static constexpr int RecordCount = 1000;
  static constexpr int SlotCount = FrameMetricCount + 1;  // slot 0: the whole frame
  using TSummaryEvent = TMethod<void(TOstrelFrameProfiler* profiler)>;

  TOstrelFrameProfiler();
  ~TOstrelFrameProfiler();
  TOstrelFrameProfiler(const TOstrelFrameProfiler&) = delete;
  TOstrelFrameProfiler& operator=(const TOstrelFrameProfiler&) = delete;

  bool Enabled() const { return FEnabled; }
  // Turning it off clears the profiler (indexes, the first record and the running flags).
  void SetEnabled(bool value);

  // A summary is made when the current frame index is a positive multiple of this (60).
  int32_t SummaryInterval = 60;
  // Called with the profiler when a summary is available.
  TSummaryEvent OnSummaryAvailable;
  // Log the summary (category "FrameProfiler", a multi-line block) when available.
  bool LogSummary = false;

  // Name of a user metric (fmUserRenderFirst..fmUserOtherLast); a metric with an empty
  // name is left out of the summary. Raises EInvalidArgument for the fixed metrics.
  const std::string& UserMetricName(TFrameMetric metric) const;
  void SetUserMetricName(TFrameMetric metric, std::string name);

  // Starts and stops measuring a metric in the current frame. While
  // fmUpdateGeneratedTextures runs, other metrics are ignored.
  void Start(TFrameMetric metric);
  void Stop(TFrameMetric metric);
  // Ends the current frame (once per frame) and starts the next one; makes the summary
  // at every SummaryInterval-th frame.
  void FinishFrame();
  // FinishFrame under the name the window code gives it: begins the metrics of a new frame.
  void BeginFrameMetrics() { FinishFrame(); }
  // Seconds of the current frame record: the whole frame, and one metric.
  double FrameTime() const;
  double MetricTime(TFrameMetric metric) const;
  // The mean seconds of the whole frame, and of one metric, over the last SummaryInterval
  // frame records ending at the current one (at most the records held since the profiler
  // was enabled; one record when SummaryInterval is not positive). Read while a summary is
  // made, they describe the frames since the previous summary.
  double AverageFrameTime() const;
  double AverageMetricTime(TFrameMetric metric) const;
  // The multi-line summary of the current frame record.
  std::string Summary() const;

  // Index of the current frame record in the ring (0..999).
  int CurrentFrameIndex() const { return FCurrent; }

private:
  struct TRecord { double Slots[SlotCount]; };
  void StartSlot(int slot);
  int Percent(int slot) const;
  double AverageSlot(int slot) const;
  std::string UserGroupLines(int first) const;

  bool FEnabled = false;
  std::unique_ptr<TRecord[]> FRecords;
  int FCurrent = 0;
  int FOldest = 0;
  bool FRunning[SlotCount] = {};
  TTimerResult FStartStamp[SlotCount] = {};
  std::string FUserNames[3 * 16];
};

// The global frame profiler, created on first use.
TOstrelFrameProfiler& FrameProfiler();

// Module state: the profilers. Finalization frees them (the next use creates new ones,
// which tests use to start clean).
void InitializeOstrelTimeUtils();
void FinalizeOstrelTimeUtils();

}  // namespace ostrel
