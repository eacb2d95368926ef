// Interpolators, against a plain reference in the same run (the "ratio" counter is ours over
// the reference): a CoordinateInterpolator of 10,000 points per key receiving fractions
// (key search, the pool's output value, the blend of the two runs and the send to one
// listener) against a plain lerp loop over the same two arrays into one output array
// (target: at most 1.5 times). The heap allocations of the steady state are reported
// ("allocs_per_fraction"; none are expected).
#include <benchmark/benchmark.h>

#include <vector>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int Points = 10000;
constexpr int FractionsPerSample = 20;

void BM_X3DCoordinateInterpolator10k(benchmark::State& state) {
  InitializeX3DNodes();
  InitializeX3DNodeClasses();
  {
    NodeOwner<TCoordinateInterpolatorNode> node = TX3DNode::Create<TCoordinateInterpolatorNode>();
    node->FdKey->Items().AssignArray({0, 1});
    TVector3List& keyValue = node->FdKeyValue->Items();
    keyValue.SetCount(2 * Points);
    for (int i = 0; i < 2 * Points; ++i)
      keyValue.L()[i] = TVector3(static_cast<float>(i), static_cast<float>(i % 7), static_cast<float>(-i));
    float checksum = 0;
    struct TListener {
      float* Sum;
      void Receive(TX3DEvent*, const TX3DField& value, const TX3DTime&) {
        const TVector3List& items = static_cast<const TMFVec3f&>(value).Items();
        *Sum += items.L()[items.Count() - 1].Data[0];
      }
    } listener{&checksum};
    node->EventValue_changed->AddNotification(MakeMethod(&listener, &TListener::Receive));

    const TVector3* from = keyValue.L();
    const TVector3* to = keyValue.L() + Points;
    std::vector<TVector3> output(Points);
    float referenceSum = 0;
    float fraction = 0.1f;
    // The pool's value is made by the first fraction.
    node->EventSet_fraction->Send(fraction, TX3DTime{0, 0});
    uint64_t allocations = 0;
    CompareWithReference(
        state,
        [&] {
          const uint64_t before = HeapAllocationsCount();
          for (int i = 0; i < FractionsPerSample; ++i) {
            fraction = fraction > 0.9f ? 0.1f : fraction + 0.01f;
            node->EventSet_fraction->Send(fraction, TX3DTime{fraction, 0});
          }
          allocations = HeapAllocationsCount() - before;
        },
        [&] {
          for (int i = 0; i < FractionsPerSample; ++i) {
            const float t = fraction;
            for (int j = 0; j < Points; ++j) output[j] = from[j] + (to[j] - from[j]) * t;
            benchmark::DoNotOptimize(output.data());
            referenceSum += output[Points - 1].Data[0];
          }
        });
    state.counters["allocs_per_fraction"] = static_cast<double>(allocations) / FractionsPerSample;
    benchmark::DoNotOptimize(checksum);
    benchmark::DoNotOptimize(referenceSum);
  }
  FinalizeX3DNodeClasses();
  FinalizeX3DNodes();
}
BENCHMARK(BM_X3DCoordinateInterpolator10k)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace
