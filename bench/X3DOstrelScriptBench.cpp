// A Script node's event round trip against sending the same values directly, in the same run
// (the "ratio" counter is ours over the reference): a Script with 50 declared inputOutput
// SFFloat fields whose function writes each of them from the received value; ours is the
// binding's whole round (BeforeExecute loads the 50 fields, RunFunction runs the function,
// AfterExecute sends the 50 written values through their set_ events with the call's time),
// the reference sends the same 50 values through the same set_ events. The time grows every
// iteration, so that every value goes out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "OstrelBenchReference.h"
#include "OstrelBenchScriptModules.h"
#include "script/OstrelScriptParser.h"
#include "script/X3DOstrelScript.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int FieldCount = 50;

void BM_ScriptEventRoundTripAgainstDirectSends(benchmark::State& state) {
  EnsureScriptModules();
  NodeOwner<TScriptNode> node = TX3DNode::Create<TScriptNode>("S");
  std::vector<TSFFloat*> fields;
  std::string body;
  for (int k = 0; k < FieldCount; ++k) {
    const std::string name = "f" + std::to_string(k);
    fields.push_back(static_cast<TSFFloat*>(node->AddCustomField(TSFFloat::Create(node.get(), true, name, 0))));
    body += (k ? "; " : "") + name + " := value + " + std::to_string(k) + ".0";
  }
  TQivScriptX3DValueList values(true);
  for (TSFFloat* field : fields) values.Add(*field);
  std::unique_ptr<TQivScriptProgram> program = ParseProgram("function go(value, time) " + body, values);

  TQivScriptFloat value(true), time(true);
  TQivScriptValue* arguments[] = {&value, &time};
  TX3DTime now{0, 0};
  auto ours = [&] {
    now.Seconds += 1;
    value.SetValue(now.Seconds);
    time.SetValue(now.Seconds);
    values.BeforeExecute();
    program->RunFunction("go", arguments, true);
    values.AfterExecute(now);
  };

  std::unique_ptr<TSFFloat> carrier = TSFFloat::Create(nullptr, false, "value", 0);
  auto reference = [&] {
    now.Seconds += 1;
    for (int k = 0; k < FieldCount; ++k) {
      carrier->SetValue(static_cast<float>(now.Seconds + k));
      fields[static_cast<size_t>(k)]->EventIn()->Send(*carrier, now);
    }
  };

  CompareWithReference(state, ours, reference);
  if (fields[FieldCount - 1]->Value() != static_cast<float>(now.Seconds + FieldCount - 1))
    state.SkipWithError("the last value did not arrive");
  state.counters["fields"] = FieldCount;
}
BENCHMARK(BM_ScriptEventRoundTripAgainstDirectSends)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2001);

}  // namespace
