// The Spine reader on generated skeletons, from memory streams.
// - "LoadSpine/Skeleton": 200 bones (a tree 8 deep), 200 slots with region attachments, 20
//   weighted meshes of 120 vertices on 3 bones each, 50 animations of 2 s (bone timelines of
//   5 keys, a third with curves, on 60 bones each; attachment and colour timelines; a
//   deformation of one weighted mesh): the whole load (LoadSpine) against nlohmann's parse of
//   the same text alone (the reference), timed alternately. Counters: "ms" ours, "ref_ms"
//   the parse, "ratio" ours / parse, "own_share" the part of our time that is not the parse.
// - "LoadSpine/WeightedMeshBaking": one weighted mesh of 2,000 vertices on 4 bones each,
//   turned by a rotate timeline of 30 s (123 samples: the single-precision steps of 0.15 s
//   fall now and then just short of 0.15 after the last sample and skip one), loaded with and
//   without that animation alternately; "ns_per_sample_vertex_bone" is the difference per
//   sample x vertex x bone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OstrelBenchReference.h"
#include "OstrelBenchX3DClasses.h"
#include "base/OstrelClassUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoadInternalSpine.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesManager.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

struct TRandom {
  uint32_t Seed = 11;
  uint32_t Next() { return Seed = Seed * 1664525u + 1013904223u; }
  float Unit() { return static_cast<float>(Next() >> 8) / 16777216.0f; }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

using TJson = nlohmann::ordered_json;

// `prefix` followed by the number `i`.
std::string Named(const char* prefix, int i) {
  std::string name(prefix);
  name.append(std::to_string(i));
  return name;
}

std::string BoneName(int i) { return Named("bone", i); }

// Bones: a root, then each bone below one of the 8 levels above it.
TJson Bones(int count, TRandom& random) {
  TJson bones = TJson::array();
  std::vector<int> depth(size_t(count), 0);
  for (int i = 0; i < count; ++i) {
    TJson bone = {{"name", BoneName(i)}, {"length", 20}};
    if (i > 0) {
      int parent = random.Below(i);
      while (depth[size_t(parent)] >= 7) parent = random.Below(i);
      depth[size_t(i)] = depth[size_t(parent)] + 1;
      bone["parent"] = BoneName(parent);
      bone["x"] = random.Unit() * 40;
      bone["y"] = random.Unit() * 40;
      bone["rotation"] = random.Unit() * 90;
    }
    bones.push_back(bone);
  }
  return bones;
}

// A mesh of `vertices` vertices, each on `bonesPerVertex` of the first `boneCount` bones.
TJson WeightedMesh(int vertices, int bonesPerVertex, int boneCount, TRandom& random) {
  TJson uvs = TJson::array(), weights = TJson::array(), triangles = TJson::array();
  for (int v = 0; v < vertices; ++v) {
    uvs.push_back(random.Unit());
    uvs.push_back(random.Unit());
    weights.push_back(bonesPerVertex);
    for (int b = 0; b < bonesPerVertex; ++b) {
      weights.push_back(random.Below(boneCount));
      weights.push_back(random.Unit() * 50);
      weights.push_back(random.Unit() * 50);
      weights.push_back(1.0 / bonesPerVertex);
    }
  }
  for (int v = 0; v + 2 < vertices; ++v) {
    triangles.push_back(v);
    triangles.push_back(v + 1);
    triangles.push_back(v + 2);
  }
  return {{"type", "mesh"}, {"uvs", uvs}, {"vertices", weights}, {"triangles", triangles}, {"hull", 4}};
}

TJson BoneKeys(const char* kind, bool curves, TRandom& random) {
  TJson keys = TJson::array();
  for (int k = 0; k < 5; ++k) {
    TJson key = {{"time", k * 0.5}};
    if (std::string(kind) == "rotate") {
      key["angle"] = random.Unit() * 60;
    } else {
      key["x"] = random.Unit() * 10;
      key["y"] = random.Unit() * 10;
    }
    if (curves && k < 4) key["curve"] = {0.25, random.Unit(), 0.75, random.Unit()};
    keys.push_back(key);
  }
  return keys;
}

std::string LargeSkeleton() {
  TRandom random;
  constexpr int BoneCount = 200, SlotCount = 200, Meshes = 20, Animations = 50;
  TJson slots = TJson::array(), attachments = TJson::object();
  for (int s = 0; s < SlotCount; ++s) {
    const std::string name = Named("slot", s);
    const bool mesh = s < Meshes;
    slots.push_back({{"name", name}, {"bone", BoneName(random.Below(BoneCount))}, {"attachment", Named("a", s)}});
    TJson entries = TJson::object();
    entries[Named("a", s)] = mesh ? WeightedMesh(120, 3, BoneCount, random)
                                            : TJson{{"x", random.Unit() * 10}, {"width", 64}, {"height", 32}};
    entries[Named("b", s)] = TJson{{"width", 32}, {"height", 32}};
    attachments[name] = entries;
  }
  TJson animations = TJson::object();
  for (int a = 0; a < Animations; ++a) {
    TJson bones = TJson::object();
    for (int i = 0; i < 60; ++i) {
      const bool curves = i % 3 == 0;
      bones[BoneName(random.Below(BoneCount))] = {{"rotate", BoneKeys("rotate", curves, random)},
                                                  {"translate", BoneKeys("translate", curves, random)}};
    }
    TJson slotTimelines = TJson::object();
    for (int i = 0; i < 10; ++i) {
      const int s = Meshes + random.Below(SlotCount - Meshes);
      slotTimelines[Named("slot", s)] = {
          {"attachment", {{{"time", 0}, {"name", Named("b", s)}}, {{"time", 1}, {"name", Named("a", s)}}}},
          {"color", {{{"time", 0}, {"color", "ff8080ff"}}, {{"time", 2}, {"color", "ffffff80"}}}}};
    }
    const int deformed = random.Below(Meshes);
    TJson deformKeys = TJson::array();
    for (int k = 0; k < 3; ++k) {
      TJson offsets = TJson::array();
      for (int j = 0; j < 60; ++j) offsets.push_back(random.Unit());
      deformKeys.push_back({{"time", k}, {"offset", 10}, {"vertices", offsets}});
    }
    TJson deform = {{"default", {{Named("slot", deformed), {{Named("a", deformed), deformKeys}}}}}};
    animations[Named("animation", a)] = {{"bones", bones}, {"slots", slotTimelines}, {"deform", deform}};
  }
  const TJson skeleton = {{"skeleton", {{"spine", "3.8.99"}}},
                          {"bones", Bones(BoneCount, random)},
                          {"slots", slots},
                          {"skins", {{"default", attachments}}},
                          {"animations", animations}};
  return skeleton.dump();
}

// One weighted mesh of 2,000 vertices on 4 bones each, with or without an animation that
// turns a bone over 30 s.
std::string BakingSkeleton(bool animated) {
  TRandom random;
  TJson skeleton = {{"skeleton", {{"spine", "3.8.99"}}},
                    {"bones", Bones(8, random)},
                    {"slots", {{{"name", "s"}, {"bone", BoneName(3)}, {"attachment", "m"}}}},
                    {"skins", {{"default", {{"s", {{"m", WeightedMesh(2000, 4, 8, random)}}}}}}}};
  if (animated)
    skeleton["animations"] = {{"turn", {{"bones", {{BoneName(2), {{"rotate", {{{"time", 0}}, {{"time", 30}, {"angle", 90}}}}}}}}}}};
  return skeleton.dump();
}

NodeOwner<TX3DRootNode> Load(const std::string& text) {
  auto stream = MemoryStreamFromString(text);
  // No atlas beside it: the images of the simple loader, which nothing loads.
  return LoadSpine(*stream, "file:///nonexistent-spine-bench/model.json");
}

void BM_LoadSkeleton(benchmark::State& state) {
  EnsureNodeClasses();
  static const std::string text = LargeSkeleton();
  NodeOwner<TX3DRootNode> made;
  CompareWithReference(
      state, [&] { made = Load(text); }, [&] { made = nullptr; },
      [&] {
        const TJson json = TJson::parse(text.begin(), text.end(), nullptr, true, true);
        benchmark::DoNotOptimize(&json);
      });
  const double o = state.counters["ms"], r = state.counters["ref_ms"];
  state.counters["own_share"] = o > 0 ? (o - r) / o : 0;
  state.counters["json_mb"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_LoadSkeleton)->Name("LoadSpine/Skeleton")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_WeightedMeshBaking(benchmark::State& state) {
  EnsureNodeClasses();
  static const std::string animated = BakingSkeleton(true), still = BakingSkeleton(false);
  std::vector<double> with, without;
  int64_t samples = 0;
  for (auto _ : state) {
    NodeOwner<TX3DRootNode> made;
    const double t = SecondsOf([&] { made = Load(animated); });
    auto* baked = dynamic_cast<TCoordinateInterpolatorNode*>(
        made->TryFindNodeByName(TCoordinateInterpolatorNode::StaticClass(), "turn_WeightedMeshTimeline_0", false));
    if (!baked) state.SkipWithError("no weighted mesh timeline");
    else samples = baked->FdKey->Items().Count();
    made = nullptr;
    without.push_back(SecondsOf([&] { made = Load(still); }));
    made = nullptr;
    with.push_back(t);
    state.SetIterationTime(t);
  }
  constexpr double Vertices = 2000, BonesPerVertex = 4;
  const double bake = Median(with) - Median(without);
  state.counters["samples"] = double(samples);
  state.counters["ms"] = Median(with) * 1e3;
  state.counters["still_ms"] = Median(without) * 1e3;
  state.counters["ns_per_sample_vertex_bone"] = bake / (double(samples) * Vertices * BonesPerVertex) * 1e9;
}
BENCHMARK(BM_WeightedMeshBaking)
    ->Name("LoadSpine/WeightedMeshBaking")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace
