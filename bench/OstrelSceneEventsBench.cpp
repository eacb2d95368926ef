// The living scene on a generated classic scene of 1,000 Transforms, each holding 10 inner
// Transforms of one Shape (10,000 shapes), against references in the same run (the "ratio"
// counter is ours over the reference):
// - one frame's Update, in which 1,000 TimeSensors drive 1,000 PositionInterpolators into
//   the outer Transforms' translation, against the same 1,000 translations sent to the
//   fields directly inside one change schedule (the same change processing, no time, routes
//   or interpolation); the heap allocations of a steady frame are reported
//   ("allocs_per_frame"; none are expected);
// - the transform-change walk of 100 changed Transforms on a scene in its steady state,
//   against one full ChangedAll of a second scene of the same graph (target: at least 50
//   times cheaper, "times_cheaper"; the walk right after the rebuild finds its data out of
//   the caches, "times_cheaper_warm" is the walk repeated at once); "first_walk_ms" is the
//   walk on the rebuilt scene right after its rebuild. The argument "moved_shapes" chooses
//   the changed Transforms: 1000 for 100 outer ones (10 shapes each), 100 for 100 inner
//   ones (one shape each).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "base/OstrelTimeUtils.h"
#include "scene/OstrelSceneCore.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int Transforms = 1000;
constexpr int ShapesPerTransform = 10;
constexpr float FrameSeconds = 1.0f / 60;

// Sensor i has the cycle interval 1 + i / Transforms s and moves Transform i from
// (0, i, 0) to (4, i, 0).
float CycleInterval(int i) { return 1 + static_cast<float>(i) / Transforms; }

std::string AnimatedScene(bool animated) {
  std::string text =
      "#X3D V3.3 utf8\nPROFILE Interchange\n"
      "Shape { appearance DEF A Appearance { material Material { } } geometry DEF G Box { } }\n";
  for (int t = 0; t < Transforms; ++t) {
    const std::string n = std::to_string(t);
    text += "DEF T" + n + " Transform { translation 0 " + n + " 0 children [\n";
    for (int s = 0; s < ShapesPerTransform; ++s)
      text += " Transform { translation " + std::to_string(s) + " 0 0 children Shape { appearance USE A geometry USE G } }\n";
    text += "] }\n";
    if (!animated) continue;
    text += "DEF S" + n + " TimeSensor { loop TRUE cycleInterval " + std::to_string(CycleInterval(t)) + " }\n";
    text += "DEF P" + n + " PositionInterpolator { key [0 1] keyValue [0 " + n + " 0, 4 " + n + " 0] }\n";
    text += "ROUTE S" + n + ".fraction_changed TO P" + n + ".set_fraction\n";
    text += "ROUTE P" + n + ".value_changed TO T" + n + ".set_translation\n";
  }
  return text;
}

// The outer Transforms T0 ... T999, in order (the root's children of that class).
std::vector<TTransformNode*> OuterTransforms(TX3DRootNode* root) {
  std::vector<TTransformNode*> result;
  for (int64_t i = 0; i < root->FdChildren->Count(); ++i)
    if (TX3DNode* node = root->FdChildren->Items(i); node->Is<TTransformNode>() && !node->Name().empty())
      result.push_back(static_cast<TTransformNode*>(node));
  return result;
}

// The first inner Transform of each outer one (1,000 Transforms of one shape each), in order.
std::vector<TTransformNode*> FirstInnerTransforms(TX3DRootNode* root) {
  std::vector<TTransformNode*> result;
  for (TTransformNode* outer : OuterTransforms(root))
    result.push_back(static_cast<TTransformNode*>(outer->FdChildren->Items(0)));
  return result;
}

void BM_SceneUpdate1kTimeSensorsOver10kShapes(benchmark::State& state) {
  TSceneModules modules;
  {
    TOstrelSceneCore scene(nullptr);
    scene.Load(LoadClassicText(AnimatedScene(true), "file:///bench/animated.x3dv").release(), true);
    scene.SetProcessEvents(true);
    scene.ResetTime(0);
    const std::vector<TTransformNode*> transforms = OuterTransforms(scene.RootNode());
    TFramesPerSecond fps;
    auto frame = [&] {
      fps.UpdateFrame();
      TRemoveRequest remove = TRemoveRequest::rrNone;
      scene.Update(FrameSeconds, remove);
    };
    // The interpolators' output values and every list the road grows are made by the
    // first frames.
    for (int i = 0; i < 10; ++i) frame();
    double referenceTime = scene.Time();
    uint64_t allocations = 0, frames = 0;
    CompareWithReference(
        state,
        [&] {
          const uint64_t before = HeapAllocationsCount();
          frame();
          allocations += HeapAllocationsCount() - before;
          ++frames;
        },
        [&] {
          // Half a second away from the frame's own time, so that every value differs
          // from the one the frame left (an equal value changes nothing).
          referenceTime += FrameSeconds;
          scene.OpenChangeSchedule();
          for (int t = 0; t < Transforms; ++t) {
            const double cycle = CycleInterval(t);
            const auto fraction = static_cast<float>(std::fmod(referenceTime + 0.5, cycle) / cycle);
            transforms[size_t(t)]->FdTranslation->Send(TVector3(4 * fraction, static_cast<float>(t), 0));
          }
          scene.CloseChangeSchedule();
        });
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0;
    state.counters["shapes"] = scene.Shapes()->ShapesCount(false);
    scene.Load(nullptr, true);
  }
}
BENCHMARK(BM_SceneUpdate1kTimeSensorsOver10kShapes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SceneTransformChange100Of10kShapes(benchmark::State& state) {
  TSceneModules modules;
  {
    // Two scenes of the same graph: the walks run on one that is never rebuilt (the steady
    // state of an animated scene), the rebuilds on the other.
    TOstrelSceneCore walked(nullptr), rebuilt(nullptr);
    for (TOstrelSceneCore* scene : {&walked, &rebuilt}) {
      scene->Load(LoadClassicText(AnimatedScene(false), "file:///bench/animated.x3dv").release(), true);
      scene->SetProcessEvents(true);
    }
    float x = 0;
    // Through the fields' input events, as routes and interpolators send (a field's own
    // plain-value Send makes a temporary value field first).
    auto change100 = [&x](TOstrelSceneCore& scene, const std::vector<TTransformNode*>& transforms) {
      x = x > 100 ? 0 : x + 1;
      scene.OpenChangeSchedule();
      for (int t = 0; t < Transforms; t += Transforms / 100)
        static_cast<TSFVec3fEvent*>(transforms[size_t(t)]->FdTranslation->EventIn())
            ->Send(TVector3(x, static_cast<float>(t), 0), scene.NextEventTime());
      scene.CloseChangeSchedule();
    };
    const bool outer = state.range(0) == 100 * ShapesPerTransform;
    const auto changed = [outer](TOstrelSceneCore& scene) {
      return outer ? OuterTransforms(scene.RootNode()) : FirstInnerTransforms(scene.RootNode());
    };
    const std::vector<TTransformNode*> walkedTransforms = changed(walked);
    const std::vector<TTransformNode*> rebuiltTransforms = changed(rebuilt);
    for (int i = 0; i < 3; ++i) change100(walked, walkedTransforms);
    std::vector<double> own, warm, first, ref;
    uint64_t allocations = 0;
    for (auto _ : state) {
      ref.push_back(SecondsOf([&] { rebuilt.ChangedAll(false); }));
      first.push_back(SecondsOf([&] { change100(rebuilt, rebuiltTransforms); }));
      // Right after the other scene's rebuild, the walk finds its data out of the caches
      // (as after a frame's rendering); walked again at once, in them.
      const uint64_t before = HeapAllocationsCount();
      const double t = SecondsOf([&] { change100(walked, walkedTransforms); });
      allocations += HeapAllocationsCount() - before;
      change100(walked, walkedTransforms);
      warm.push_back(SecondsOf([&] { change100(walked, walkedTransforms); }));
      own.push_back(t);
      state.SetIterationTime(t);
    }
    ReportMedians(state, own, ref);
    const double o = Median(own), w = Median(warm), r = Median(ref);
    state.counters["times_cheaper"] = o > 0 ? r / o : 0;
    state.counters["warm_ms"] = w * 1e3;
    state.counters["times_cheaper_warm"] = w > 0 ? r / w : 0;
    state.counters["first_walk_ms"] = Median(first) * 1e3;
    state.counters["allocs_per_100_changes"] =
        own.empty() ? 0 : static_cast<double>(allocations) / static_cast<double>(own.size());
    state.counters["shapes"] = walked.Shapes()->ShapesCount(false);
    for (TOstrelSceneCore* scene : {&walked, &rebuilt}) scene->Load(nullptr, true);
  }
}
BENCHMARK(BM_SceneTransformChange100Of10kShapes)
    ->ArgName("moved_shapes")
    ->Arg(100 * ShapesPerTransform)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(25);

}  // namespace
