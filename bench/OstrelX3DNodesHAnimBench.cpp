// Skinning a humanoid, against a plain matrix-blend loop in the same run (the "ratio" counter
// is ours over the reference; target: at most 1.5): one frame of THAnimHumanoidNode::UpdateSkin
// over 10,000 skin points, each moved by the 4 joints of the humanoid with its own weights,
// against a loop that blends the same 4 matrices over the same loaded points, indexes and
// weights into an array of its own. The heap allocations of our frames are reported
// ("allocs_per_frame", 0 for steady frames).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "base/OstrelStringUtils.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int Points = 10000;
constexpr int Joints = 4;

// Each joint names every point, with a weight that depends on the point and the joint.
float WeightOf(int point, int joint) { return 0.05f + 0.05f * float((point + joint) % 4); }

std::string HumanoidText() {
  std::string joints, points;
  for (int i = 0; i < Points; ++i) points += Format("%d %d %d, ", i % 100, i / 100, i % 7);
  for (int j = 0; j < Joints; ++j) {
    std::string indexes, weights;
    for (int i = 0; i < Points; ++i) {
      indexes += Format("%d ", i);
      weights += Format("%g ", WeightOf(i, j));
    }
    joints += Format("DEF J%d HAnimJoint { translation %d 0 0 rotation 0 1 0 %g scale 1 %g 1 skinCoordIndex [ %s ] "
                     "skinCoordWeight [ %s ] }\n",
                     j, j + 1, 0.3 * (j + 1), 1 + 0.1 * j, indexes.c_str(), weights.c_str());
  }
  return Format("#X3D V3.3 utf8\nPROFILE Full\nDEF H HAnimHumanoid {\n skeleton [\n%s ]\n skinCoord Coordinate { point "
                "[ %s ] }\n}\n",
                joints.c_str(), points.c_str());
}

void BM_HAnimSkinning(benchmark::State& state) {
  const TSceneModules modules;
  NodeOwner<TX3DRootNode> root = LoadClassicText(HumanoidText(), "humanoid.x3dv");
  auto* humanoid = dynamic_cast<THAnimHumanoidNode*>(root->TryFindNodeByName(THAnimHumanoidNode::StaticClass(), "H", false));
  if (!humanoid) {
    state.SkipWithError("no humanoid");
    return;
  }
  // One traversal stores the joints' humanoid transforms (and skins once).
  root->Traverse(TX3DNode::StaticClass(),
                 TTraversingFunc::Make(
                     [](TX3DNode*, TX3DGraphTraverseStateStack*, const TTraversingInfo*, bool&) -> void* { return nullptr; }));

  // The reference's arrays: the same loaded points, per point its 4 joints and weights.
  std::vector<TVector3> loaded, out(Points);
  for (const auto& vertex : *humanoid->VertexJoints()) loaded.push_back(vertex.Point);
  std::vector<TMatrix4> matrices(Joints);
  std::vector<uint32_t> jointOf(size_t(Points) * Joints);
  std::vector<float> weightOf(jointOf.size());
  for (int i = 0; i < Points; ++i)
    for (int j = 0; j < Joints; ++j) {
      jointOf[size_t(i) * Joints + j] = uint32_t(j);
      weightOf[size_t(i) * Joints + j] = WeightOf(i, j);
    }
  std::vector<THAnimJointNode*> joints;
  for (int j = 0; j < Joints; ++j)
    joints.push_back(static_cast<THAnimJointNode*>(humanoid->FdJoints->Items(j)));

  uint64_t allocations = 0;
  int64_t frames = 0;
  CompareWithReference(
      state,
      [&] {
        const uint64_t before = HeapAllocationsCount();
        benchmark::DoNotOptimize(humanoid->UpdateSkin());
        allocations += HeapAllocationsCount() - before;
        ++frames;
      },
      [&] {
        for (int j = 0; j < Joints; ++j) matrices[size_t(j)] = joints[size_t(j)]->HumanoidTransform();
        for (size_t i = 0; i < loaded.size(); ++i) {
          const TVector3 p = loaded[i];
          TVector3 moved;
          float kept = 1;
          for (size_t k = i * Joints; k < (i + 1) * Joints; ++k) {
            kept -= weightOf[k];
            moved = moved + matrices[jointOf[k]].MultPoint(p) * weightOf[k];
          }
          out[i] = p * kept + moved;
        }
        benchmark::DoNotOptimize(out.data());
      });
  state.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0;
  const TVector3List& skin = static_cast<TCoordinateNode*>(humanoid->FdSkinCoord->Value())->FdPoint->Items();
  for (int i = 0; i < Points; ++i)
    if (!TVector3::Equals(skin[i], out[size_t(i)], 1e-3f)) {
      state.SkipWithError("the skin and the reference disagree");
      break;
    }
}
BENCHMARK(BM_HAnimSkinning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
