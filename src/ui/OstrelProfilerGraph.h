// The inspector's frame-time graph: a ring of the last 100 frame-profiler summaries, split
// into update, physics, render and swap fractions of the frame, with the frames per second,
// and the geometry that draws them as four stacked areas and a line.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

class TOstrelContainer;

class TOstrelProfilerGraph {
public:
  static constexpr int32_t SampleCount = 100;

  struct TSample {
    float UpdateFraction = 0;   // (update - physics) / frame
    float PhysicsFraction = 0;  // physics / frame
    float RenderFraction = 0;   // (render - swap) / frame
    float SwapFraction = 0;     // swap and flush / frame
    float FramesPerSecond = 0;  // the container's real frames per second
  };

  // Band colours, band 0 (update) drawn first, band 3 (swap) last; and the FPS line.
  static const TOstrelColor BandColors[4];
  static const TOstrelColor FpsColor;

  TOstrelProfilerGraph() = default;
  // Removes its own handler (not a later one) from the profiler it was attached to and
  // disables that profiler.
  ~TOstrelProfilerGraph();
  TOstrelProfilerGraph(const TOstrelProfilerGraph&) = delete;
  TOstrelProfilerGraph& operator=(const TOstrelProfilerGraph&) = delete;

  // Installs the summary handler on `profiler` and sets its enabled flag to `enable`.
  // `container` (not owned, may be null) gives the frames per second; with none, summaries
  // are ignored.
  void Attach(TOstrelFrameProfiler& profiler, TOstrelContainer* container, bool enable);
  void SetContainer(TOstrelContainer* container) { FContainer = container; }

  // Stores the sample made from the profiler's last summary (nothing without a container).
  void SummaryAvailable(TOstrelFrameProfiler* profiler);
  // The sample of the given times in seconds. A frame time that is not positive gives zero
  // fractions.
  static TSample MakeSample(double frameTime, double renderTime, double swapTime, double updateTime,
                            double physicsTime, double framesPerSecond);
  // Appends a sample, dropping the oldest when the ring is full.
  void AddSample(const TSample& sample);

  // Number of samples held (0..100); the k-th from the oldest.
  int32_t Count() const;
  const TSample& Sample(int32_t k) const { return FSamples[(FOldest + k) % SampleCount]; }

  // Geometry for the graph rectangle `r`: per band 6 x (Count - 1) triangle vertices, and the
  // Count points of the FPS line (60 at mid-height, 120 and more at the top).
  void BuildGeometry(const TFloatRectangle& r, std::array<std::vector<TVector2>, 4>& bands,
                     std::vector<TVector2>& fpsLine) const;
  // Draws the geometry with the 2D primitives; nothing without samples. Needs an OpenGL context.
  void Draw(const TFloatRectangle& r) const;

private:
  std::array<TSample, SampleCount> FSamples{};
  int32_t FOldest = 0;
  int32_t FNext = 0;
  bool FHasSamples = false;
  TOstrelContainer* FContainer = nullptr;
  TOstrelFrameProfiler* FProfiler = nullptr;
};

}  // namespace ostrel
