// OstrelScript vector arithmetic against the same arithmetic in plain C++, in the same run
// (the "ratio" counter is ours over the reference): the loop
// for(i, 1, 1000000, v := v + w * 0.5) over single-precision 3D vectors against the loop of
// TVector3 records; "allocations" counts the heap allocations of one script run after the
// first (none are expected: every node reuses its result value).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchScriptModules.h"
#include "script/OstrelScript.h"
#include "script/OstrelScriptParser.h"
#include "script/OstrelScriptVectors.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int64_t LoopRounds = 1000000;

void BM_ScriptVec3ArithmeticAgainstCpp(benchmark::State& state) {
  EnsureScriptModules();
  TQivScriptInteger i(true);
  TQivScriptVec3f v(true), w(true);
  i.Name = "i";
  v.Name = "v";
  w.Name = "w";
  TQivScriptValue* variables[] = {&i, &v, &w};
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function main() for(i, 1, " + std::to_string(LoopRounds) + ", v := v + w * 0.5)", variables);
  const TVector3 start(1, 2, 3), step(0.25f, -0.5f, 0.125f);
  w.SetValue(step);
  auto ours = [&] {
    v.SetValue(start);
    program->RunFunction("main", {}, false);
  };

  TVector3 plain;
  auto reference = [&] {
    TVector3 r = start;
    for (int64_t k = 1; k <= LoopRounds; ++k) {
      r = r + step * 0.5f;
      benchmark::DoNotOptimize(r);
    }
    plain = r;
  };

  ours();
  const uint64_t before = HeapAllocationsCount();
  ours();
  const uint64_t allocations = HeapAllocationsCount() - before;

  CompareWithReference(state, ours, reference);
  if (!TVector3::PerfectlyEquals(v.Value(), plain)) state.SkipWithError("the two loops disagree");
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ScriptVec3ArithmeticAgainstCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
