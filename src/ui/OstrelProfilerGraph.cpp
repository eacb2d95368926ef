/*
 * Keeps the latest profiler summaries in a fixed ring and turns them into a stacked graph. Attach
 * installs SummaryAvailable as the profiler's handler; each summary then becomes a sample of frame
 * fractions and enters the ring through AddSample. Drawing only reads the ring: Draw asks
 * BuildGeometry for vertices, oldest sample at the left, and paints them.
 */
#include "ui/OstrelProfilerGraph.h"

#include <algorithm>

#include "glutils/OstrelGLUtils.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

const TOstrelColor TOstrelProfilerGraph::BandColors[4] = {
    TOstrelColor{1, 1, 0, 1}, TOstrelColor{0.48f, 0.48f, 0, 1}, TOstrelColor{0.4f, 0.4f, 1, 1},
    TOstrelColor{0.69f, 0.69f, 1, 1}};
const TOstrelColor TOstrelProfilerGraph::FpsColor{0, 0.7f, 0, 1};

TOstrelProfilerGraph::~TOstrelProfilerGraph() {
  if (FProfiler) {
    // Another handler installed since is left in place.
    if (FProfiler->OnSummaryAvailable ==
        TOstrelFrameProfiler::TSummaryEvent::Make(this, &TOstrelProfilerGraph::SummaryAvailable))
      FProfiler->OnSummaryAvailable = {};
    FProfiler->SetEnabled(false);
  }
}

void TOstrelProfilerGraph::Attach(TOstrelFrameProfiler& profiler, TOstrelContainer* container,
                                           bool enable) {
  FProfiler = &profiler;
  FContainer = container;
  profiler.SetEnabled(enable);
  profiler.OnSummaryAvailable = TOstrelFrameProfiler::TSummaryEvent::Make(this, &TOstrelProfilerGraph::SummaryAvailable);
}

TOstrelProfilerGraph::TSample TOstrelProfilerGraph::MakeSample(
    double frameTime, double renderTime, double swapTime, double updateTime, double physicsTime,
    double framesPerSecond) {
  TSample s;
  s.FramesPerSecond = static_cast<float>(framesPerSecond);
  // Written as a negation so that a NaN frame time also returns here, with the frame rate already
  // stored.
  if (!(frameTime > 0)) return s;
  // Physics time is part of update time and swap time part of render time, so each is subtracted
  // to count it once. With frame 0.020, update 0.006, physics 0.002, render 0.012 and swap 0.004
  // the fractions are 0.2, 0.1, 0.4 and 0.2.
  s.UpdateFraction = static_cast<float>((updateTime - physicsTime) / frameTime);
  s.PhysicsFraction = static_cast<float>(physicsTime / frameTime);
  s.RenderFraction = static_cast<float>((renderTime - swapTime) / frameTime);
  s.SwapFraction = static_cast<float>(swapTime / frameTime);
  return s;
}

void TOstrelProfilerGraph::SummaryAvailable(TOstrelFrameProfiler* profiler) {
  if (!FContainer || !profiler) return;
  AddSample(MakeSample(profiler->FrameTime(), profiler->MetricTime(fmRender),
                       profiler->MetricTime(fmRenderSwapFlush), profiler->MetricTime(fmUpdate),
                       profiler->MetricTime(fmUpdatePhysics), FContainer->Fps().RealFps()));
}

void TOstrelProfilerGraph::AddSample(const TSample& sample) {
  FSamples[FNext] = sample;
  // In a ring that has samples, equal indices mean the write has just replaced the oldest one. The
  // very first write also finds them equal, but FHasSamples is still false and FOldest stays at 0.
  if (FHasSamples && FNext == FOldest) FOldest = (FOldest + 1) % SampleCount;
  FNext = (FNext + 1) % SampleCount;
  FHasSamples = true;
}

int32_t TOstrelProfilerGraph::Count() const {
  if (!FHasSamples) return 0;
  // Equal indices mean a full ring here: after 101 samples both are 1 and the count is 1 - 1 +
  // 100.
  return FNext - FOldest + (FNext <= FOldest ? SampleCount : 0);
}

void TOstrelProfilerGraph::BuildGeometry(const TFloatRectangle& r,
                                                  std::array<std::vector<TVector2>, 4>& bands,
                                                  std::vector<TVector2>& fpsLine) const {
  for (auto& b : bands) b.clear();
  fpsLine.clear();
  const int32_t n = Count();
  if (n == 0) return;
  const auto x = [&](int32_t k) { return r.Left + r.Width * static_cast<float>(k) / (SampleCount - 1); };
  const auto y = [&](float v) { return r.Bottom + r.Height * v; };
  // The top of a band is its own fraction plus those of the later bands. Fractions of 0.2, 0.1,
  // 0.4 and 0.2 for update, physics, render and swap give tops at 0.9, 0.7, 0.6 and 0.2. Each area
  // starts at the bottom, so the lower ones must be drawn over the higher.
  const auto cumulative = [&](int32_t k, int band) {
    const TSample& s = Sample(k);
    float c = s.SwapFraction;
    if (band <= 2) c += s.RenderFraction;
    if (band <= 1) c += s.PhysicsFraction;
    if (band == 0) c += s.UpdateFraction;
    return c;
  };
  for (auto& b : bands) b.reserve(6 * static_cast<size_t>(n - 1));
  fpsLine.reserve(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const float fps = std::clamp(Sample(k).FramesPerSecond * 0.5f / 60.0f, 0.0f, 1.0f);
    fpsLine.push_back(TVector2{x(k), y(fps)});
    // An area needs two neighbouring samples, so a single sample leaves the bands empty.
    if (k == 0) continue;
    const float x0 = x(k - 1), x1 = x(k), bottom = r.Bottom;
    for (int j = 0; j < 4; ++j) {
      const float y0 = y(cumulative(k - 1, j)), y1 = y(cumulative(k, j));
      auto& b = bands[j];
      b.push_back(TVector2{x0, bottom});
      b.push_back(TVector2{x1, bottom});
      b.push_back(TVector2{x1, y1});
      b.push_back(TVector2{x0, bottom});
      b.push_back(TVector2{x1, y1});
      b.push_back(TVector2{x0, y0});
    }
  }
}

void TOstrelProfilerGraph::Draw(const TFloatRectangle& r) const {
  std::array<std::vector<TVector2>, 4> bands;
  std::vector<TVector2> fpsLine;
  BuildGeometry(r, bands, fpsLine);
  if (fpsLine.empty()) return;
  for (int j = 0; j < 4; ++j)
    if (!bands[j].empty())
      DrawPrimitive2D(TPrimitiveMode::pmTriangles, bands[j].data(), bands[j].size(), BandColors[j]);
  DrawPrimitive2D(TPrimitiveMode::pmLineStrip, fpsLine.data(), fpsLine.size(), FpsColor);
}

}  // namespace ostrel
