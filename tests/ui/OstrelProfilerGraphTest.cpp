#include "ui/OstrelProfilerGraph.h"

#include <gtest/gtest.h>

#include "OstrelUITestSupport.h"

namespace ostrel {
namespace {

using G = TOstrelProfilerGraph;

G::TSample Fps(float fps) {
  G::TSample s;
  s.FramesPerSecond = fps;
  return s;
}

TEST(ProfilerGraphTest, SampleFractions) {
  const G::TSample s = G::MakeSample(0.1, 0.05, 0.02, 0.04, 0.04, 59.5);
  EXPECT_FLOAT_EQ(s.UpdateFraction, 0);  // update time equal to physics time: zero thickness
  EXPECT_FLOAT_EQ(s.PhysicsFraction, 0.4f);
  EXPECT_FLOAT_EQ(s.RenderFraction, 0.3f);
  EXPECT_FLOAT_EQ(s.SwapFraction, 0.2f);
  EXPECT_FLOAT_EQ(s.FramesPerSecond, 59.5f);
  // An empty frame time gives no fractions rather than NaN or infinity.
  const G::TSample z = G::MakeSample(0, 0.05, 0.02, 0.04, 0.01, 60);
  EXPECT_EQ(z.UpdateFraction + z.PhysicsFraction + z.RenderFraction + z.SwapFraction, 0);
}

TEST(ProfilerGraphTest, RingAndGeometry) {
  G g;
  const TFloatRectangle r{10, 20, 99, 200};
  std::array<std::vector<TVector2>, 4> bands;
  std::vector<TVector2> line;
  g.BuildGeometry(r, bands, line);
  EXPECT_TRUE(line.empty());

  g.AddSample(Fps(30));
  g.BuildGeometry(r, bands, line);
  EXPECT_TRUE(bands[0].empty());  // one sample: no pair, one FPS point
  ASSERT_EQ(line.size(), 1u);
  EXPECT_FLOAT_EQ(line[0].Data[1], 20 + 50);  // 30 fps at a quarter of the height

  for (int i = 1; i < 150; ++i) g.AddSample(Fps(i == 149 ? 200.0f : float(i)));
  EXPECT_EQ(g.Count(), 100);
  EXPECT_FLOAT_EQ(g.Sample(0).FramesPerSecond, 50);  // newest 100 of 150
  g.BuildGeometry(r, bands, line);
  ASSERT_EQ(line.size(), 100u);
  EXPECT_FLOAT_EQ(line.front().Data[0], 10);
  EXPECT_FLOAT_EQ(line.back().Data[0], 109);
  EXPECT_FLOAT_EQ(line.back().Data[1], 220);  // 200 fps clamped to the top
  for (const auto& b : bands) EXPECT_EQ(b.size(), 6u * 99);
}

TEST(ProfilerGraphTest, BandsStack) {
  G g;
  g.AddSample(G::MakeSample(1, 0.5, 0.25, 0.5, 0.125, 60));
  g.AddSample(G::MakeSample(1, 0.5, 0.25, 0.5, 0.125, 60));
  std::array<std::vector<TVector2>, 4> bands;
  std::vector<TVector2> line;
  g.BuildGeometry(TFloatRectangle{0, 0, 99, 100}, bands, line);
  // Top vertex of each band: swap 0.25, +render 0.25, +physics 0.125, +update 0.375.
  const float tops[4] = {100, 62.5f, 50, 25};
  for (int j = 0; j < 4; ++j) {
    ASSERT_EQ(bands[j].size(), 6u);
    EXPECT_FLOAT_EQ(bands[j][2].Data[1], tops[j]) << j;
    EXPECT_FLOAT_EQ(bands[j][0].Data[1], 0);
    EXPECT_FLOAT_EQ(bands[j][1].Data[0], 1);
  }
  EXPECT_FLOAT_EQ(line[0].Data[1], 50);  // 60 fps mid-height
}

TEST(ProfilerGraphTest, HandlerNeedsContainerAndDetaches) {
  TOstrelFrameProfiler profiler;
  {
    G g;
    g.Attach(profiler, nullptr, true);
    EXPECT_TRUE(profiler.Enabled());
    profiler.OnSummaryAvailable(&profiler);
    EXPECT_EQ(g.Count(), 0);
    testing_ui::TTestContainer container;
    g.SetContainer(&container);
    profiler.OnSummaryAvailable(&profiler);
    EXPECT_EQ(g.Count(), 1);
    g.SetContainer(nullptr);
  }
  EXPECT_FALSE(profiler.Enabled());
  EXPECT_FALSE(bool(profiler.OnSummaryAvailable));
}

}  // namespace
}  // namespace ostrel
