// Cross-fading named animations: one frame (a time step of 1/60 s) of a model with 200 bones,
// each a Transform with a shape, driven by two animations (a TimeSensor with 200
// PositionInterpolators each). The engine's frame is in the middle of a long transition from
// walk to run (walk's sends with weight 1 - W, run's with W, every bone blended); the
// references, in the same run:
// - "ratio": the same 400 sends without fading (walk running by itself, run playing);
// - "single_ratio": run playing alone (200 sends), the frame outside a transition.
// "allocs_per_frame" counts the heap allocations of a steady cross-fading frame (and of the
// references' frames).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int Bones = 200;
constexpr int FramesPerIteration = 50;
constexpr double Frame = 1.0 / 60;

std::string AnimatedModel() {
  std::string text = "#X3D V3.2 utf8\nPROFILE Interchange\nDEF G Box { size 0.1 0.1 0.1 }\nGroup { children [\n";
  for (int i = 0; i < Bones; ++i)
    text += "DEF B" + std::to_string(i) + " Transform { children Shape { geometry USE G } }\n";
  text += "] }\nDEF walk TimeSensor { cycleInterval 1.3 }\nDEF run TimeSensor { cycleInterval 0.7 }\n";
  for (int i = 0; i < Bones; ++i) {
    const std::string n = std::to_string(i);
    text += "DEF W" + n + " PositionInterpolator { key [0 0.5 1] keyValue [" + n + " 0 0, " + n + " 1 0, " + n +
            " 0 0] }\n";
    text += "DEF R" + n + " PositionInterpolator { key [0 0.5 1] keyValue [" + n + " 0 0, " + n + " 0 2, " + n +
            " 0 0] }\n";
    text += "ROUTE walk.fraction_changed TO W" + n + ".set_fraction\nROUTE W" + n + ".value_changed TO B" + n +
            ".set_translation\n";
    text += "ROUTE run.fraction_changed TO R" + n + ".set_fraction\nROUTE R" + n + ".value_changed TO B" + n +
            ".set_translation\n";
  }
  return text;
}

enum class TMode { mFade, mPlainBoth, mSingle };

// A scene of the model in one of the three states, a few frames in.
std::unique_ptr<TOstrelSceneCore> AnimatedScene(const std::string& text, TMode mode) {
  auto scene = std::make_unique<TOstrelSceneCore>(nullptr);
  scene->Load(LoadClassicText(text, "file:///bench/animated.x3dv").release(), true);
  scene->SetProcessEvents(true);
  scene->ResetTime(1000);
  if (mode != TMode::mSingle) scene->PlayAnimation("walk", true);
  for (int i = 0; i < 10; ++i) scene->IncreaseTime(Frame);
  TPlayAnimationParameters run;
  run.Name = "run";
  run.Loop = true;
  run.TransitionDuration = mode == TMode::mFade ? 1e6 : 0;
  scene->PlayAnimation(run);
  scene->IncreaseTime(Frame);
  if (mode == TMode::mPlainBoth) {
    // walk goes on by itself, sending plain values next to run's.
    auto* walk = static_cast<TTimeSensorNode*>(
        scene->RootNode()->TryFindNodeByName(TTimeSensorNode::StaticClass(), "walk", false));
    walk->FdEnabled->Send(true);
    walk->FdLoop->Send(true);
    walk->FdStartTime->Send(scene->Time());
  }
  for (int i = 0; i < 10; ++i) scene->IncreaseTime(Frame);
  return scene;
}

void Frames(TOstrelSceneCore& scene) {
  for (int i = 0; i < FramesPerIteration; ++i) scene.IncreaseTime(Frame);
}

double AllocationsPerFrame(TOstrelSceneCore& scene) {
  const uint64_t before = HeapAllocationsCount();
  Frames(scene);
  return double(HeapAllocationsCount() - before) / FramesPerIteration;
}

void BM_SceneCrossFadeFrame200Fields(benchmark::State& state) {
  TSceneModules modules;
  const std::string text = AnimatedModel();
  {
    std::unique_ptr<TOstrelSceneCore> fade = AnimatedScene(text, TMode::mFade);
    std::unique_ptr<TOstrelSceneCore> plain = AnimatedScene(text, TMode::mPlainBoth);
    std::unique_ptr<TOstrelSceneCore> single = AnimatedScene(text, TMode::mSingle);
    std::vector<double> singleTimes;
    CompareWithReference(
        state, [&] { Frames(*fade); },
        [&] { singleTimes.push_back(SecondsOf([&] { Frames(*single); })); }, [&] { Frames(*plain); });
    const double singleMs = Median(singleTimes) * 1e3;
    state.counters["frame_us"] = state.counters["ms"] * 1e3 / FramesPerIteration;
    state.counters["single_ratio"] = singleMs > 0 ? state.counters["ms"] / singleMs : 0;
    state.counters["allocs_per_frame"] = AllocationsPerFrame(*fade);
    state.counters["plain_allocs_per_frame"] = AllocationsPerFrame(*plain);
    state.counters["single_allocs_per_frame"] = AllocationsPerFrame(*single);
    state.counters["blended_entries"] = static_cast<double>(fade->FieldsWithPartialValues().size());
  }
}
BENCHMARK(BM_SceneCrossFadeFrame200Fields)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
