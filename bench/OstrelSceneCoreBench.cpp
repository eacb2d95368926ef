// The scene core on generated classic scenes, against references in the same run (the "ratio"
// counter is ours over the reference):
// - ChangedAll of a graph of 50,000 shapes (1,000 Transforms of 50 Shapes over 5 shared
//   geometries, with Switches and lights), against a bare traversal of the same graph that
//   only counts the geometry nodes (target: at most 5 times);
// - loading a classic file of about 10 MB end to end into a scene (reading, the rebuild,
//   binding), against reading the same file into a graph alone: "reader_share" is the
//   reader's part of the whole load.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "files/OstrelUriUtils.h"
#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/load/X3DLoad.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// `transforms` Transforms of `perTransform` Shapes each, every tenth Transform under a
// Switch, a DirectionalLight in each Transform and a few Viewpoints.
std::string GeneratedScene(int transforms, int perTransform) {
  std::string text =
      "#X3D V3.3 utf8\nPROFILE Interchange\n"
      "DEF V1 Viewpoint { position 0 0 50 } NavigationInfo { }\n"
      "DEF G0 IndexedFaceSet { coord DEF C Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } coordIndex [ 0 1 2 3 -1 ] }\n"
      "Shape { geometry DEF G1 Box { } } Shape { geometry DEF G2 Sphere { } }\n"
      "Shape { geometry DEF G3 Cone { } } Shape { geometry DEF G4 IndexedLineSet { coord USE C coordIndex [ 0 1 2 ] } }\n"
      "DEF A Appearance { material Material { } }\n";
  for (int t = 0; t < transforms; ++t) {
    const bool switched = t % 10 == 0;
    if (switched) text += "Switch { whichChoice 0 children [\n";
    text += "Transform { translation " + std::to_string(t % 40) + " " + std::to_string(t / 40) + " 0 children [\n";
    text += " DirectionalLight { }\n";
    for (int s = 0; s < perTransform; ++s)
      text += " Transform { translation " + std::to_string(s) + " 0 0 children Shape { appearance USE A geometry USE G" +
              std::to_string((t + s) % 5) + " } }\n";
    text += "] }\n";
    if (switched) text += "] }\n";
  }
  return text;
}

void BM_SceneChangedAll50kShapes(benchmark::State& state) {
  TSceneModules modules;
  {
    NodeOwner<TX3DRootNode> root = LoadClassicText(GeneratedScene(1000, 50), "file:///bench/shapes.x3dv");
    TOstrelSceneCore scene(nullptr);
    scene.Load(root.get(), false);
    struct TCount {
      int64_t Geometries = 0;
      void* Visit(TX3DNode* node, TX3DGraphTraverseStateStack*, const TTraversingInfo*, bool&) {
        Geometries += node->Is<TAbstractGeometryNode>();
        return nullptr;
      }
    } count;
    CompareWithReference(
        state, [&] { scene.ChangedAll(false); },
        [&] {
          count.Geometries = 0;
          root->Traverse(TX3DNode::StaticClass(), TTraversingFunc::Make(&count, &TCount::Visit));
        });
    state.counters["shapes"] = scene.Shapes()->ShapesCount(false);
    state.counters["traversed_geometries"] = static_cast<double>(count.Geometries);
    scene.Load(nullptr, true);
  }
}
BENCHMARK(BM_SceneChangedAll50kShapes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_SceneLoadClassic10MB(benchmark::State& state) {
  TSceneModules modules;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "ostrel-scene-bench.x3dv";
  std::string text = GeneratedScene(1000, 50);
  const std::string more = GeneratedScene(100, 50);
  const std::string body = more.substr(more.find("DEF A Appearance"));
  while (text.size() < (10u << 20)) text += body;
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  const std::string url = FileNameToUrl(file.string());
  {
    TOstrelSceneCore scene(nullptr);
    NodeOwner<TX3DRootNode> read;
    CompareWithReference(
        state, [&] { scene.Load(url); },
        [&] {
          scene.Load(nullptr, true);
          read = nullptr;
        },
        [&] { read = LoadModelFromUrl(url); });
    read = nullptr;
    state.counters["text_mb"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["reader_share"] = 1 / state.counters["ratio"];
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_SceneLoadClassic10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A hostile shape: a tiny triangle in a corner and 100 copies of one large triangle (the tiny
// one keeps the split test saying "worthwhile", so the copies split every cell they cross until
// the budget), drawn 51 times through USE. The time to build the collision octrees and answer
// one ray, from a loaded graph; "references" is what the first drawing's octree holds.
void BM_SceneOctreesOfCopiesOfALargeTriangle(benchmark::State& state) {
  TSceneModules modules;
  std::string text = "#X3D V3.3 utf8\nPROFILE Interchange\nDEF S Shape { geometry IndexedFaceSet { coord Coordinate {"
                     " point [ 4 4 4, 4.01 4 4, 4 4.01 4, -4 -4 0, 4 -4 0, 0 4 0 ] } coordIndex [ 0 1 2 -1";
  for (int i = 0; i < 100; ++i) text += " 3 4 5 -1";
  text += " ] } }\n";
  for (int i = 1; i <= 50; ++i) text += "Transform { translation " + std::to_string(i * 10) + " 0 0 children USE S }\n";
  NodeOwner<TX3DRootNode> root = LoadClassicText(text, "file:///bench/copies.x3dv");
  double references = 0;
  for (auto _ : state) {
    TOstrelSceneCore scene(nullptr);
    scene.Load(root.get(), false);
    scene.SetSpatial({TSceneSpatialStructure::ssRendering, TSceneSpatialStructure::ssDynamicCollisions});
    const std::unique_ptr<TRayCollision> hit = scene.RayCollision(TVector3(0, 0, 5), TVector3(0, 0, -1), nullptr);
    benchmark::DoNotOptimize(hit.get());
    state.PauseTiming();
    TShapeList& shapes = scene.Shapes()->TraverseList(false);
    if (shapes.Count() > 0)
      if (TTriangleOctree* octree = shapes[0]->OctreeTriangles())
        references = static_cast<double>(octree->ItemsInLeavesCount);
    scene.Load(nullptr, false);
    state.ResumeTiming();
  }
  state.counters["references"] = references;
}
BENCHMARK(BM_SceneOctreesOfCopiesOfALargeTriangle)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
