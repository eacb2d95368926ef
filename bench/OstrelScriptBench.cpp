// OstrelScript against references in the same run (the "ratio" counter is ours over the
// reference):
// - the loop for(i, 1, 10000000, s := s + i * 2), against the same loop in Lua 5.4 (a
//   reference figure, expected within 5 to 10 times); "ns_per_node" is our time per function
//   node evaluated (the loop's rounds counted too), "allocations" the heap allocations of one
//   run after the first (none are expected);
// - parsing a program text of about 1 MB, against the lexer alone reading every token of it
//   (target: at most 3 times); the program is freed outside the timing.
#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchScriptModules.h"
#include "base/OstrelContentLimits.h"
#include "script/OstrelScript.h"
#include "script/OstrelScriptLexer.h"
#include "script/OstrelScriptParser.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int64_t LoopRounds = 10000000;

void BM_ScriptLoopAgainstLua(benchmark::State& state) {
  EnsureScriptModules();
  // The loop takes 4 steps a round, past the default budget of one call.
  const int64_t savedSteps = ContentLimits().ScriptSteps;
  ContentLimits().ScriptSteps = 1000000000;

  TQivScriptInteger i(true), s(true);
  i.Name = "i";
  s.Name = "s";
  TQivScriptValue* variables[] = {&i, &s};
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function main() for(i, 1, " + std::to_string(LoopRounds) + ", s := s + i * 2)", variables);
  auto ours = [&] {
    s.SetValue(0);
    program->RunFunction("main", {}, false);
  };

  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  luaL_loadstring(lua, ("local s = 0 for i = 1, " + std::to_string(LoopRounds) + " do s = s + i * 2 end return s").c_str());
  const int chunk = luaL_ref(lua, LUA_REGISTRYINDEX);
  int64_t luaResult = 0;
  auto reference = [&] {
    lua_rawgeti(lua, LUA_REGISTRYINDEX, chunk);
    lua_call(lua, 0, 1);
    luaResult = lua_tointeger(lua, -1);
    lua_pop(lua, 1);
  };

  ours();
  const uint64_t before = HeapAllocationsCount();
  ours();
  const uint64_t allocations = HeapAllocationsCount() - before;

  CompareWithReference(state, ours, reference);
  if (s.Value() != luaResult) state.SkipWithError("the two loops disagree");
  // Per round: the loop's own step, the assignment, the sum and the product.
  state.counters["ns_per_node"] = state.counters["ms"] * 1e6 / (4.0 * LoopRounds);
  state.counters["allocations"] = static_cast<double>(allocations);

  luaL_unref(lua, LUA_REGISTRYINDEX, chunk);
  lua_close(lua);
  ContentLimits().ScriptSteps = savedSteps;
}
BENCHMARK(BM_ScriptLoopAgainstLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// A program of about 1 MB: many small functions over a few variables, with every kind of
// token.
std::string MegabyteProgram() {
  std::string text;
  for (int n = 0; text.size() < 1000000; ++n) {
    const std::string k = std::to_string(n);
    text += "function f" + k + "(a, b) { function " + k + " }\n"
            "  s := s + a * 2.5 - sin(b) / (x + 1.25);\n"
            "  t := 'item ''" + k + "''' + string(s % 7);\n"
            "  when(a >= b, x := max(x, a, -b) ^ 2);\n"
            "  if(and(s <> 0, not(a < b)), for(i, 1, " + k + ", y := y + i), coalesce(t, 'none'))\n";
  }
  return text;
}

void BM_ScriptParseAgainstLexer(benchmark::State& state) {
  EnsureScriptModules();
  const std::string text = MegabyteProgram();
  TQivScriptValueList variables(true);
  for (const char* name : {"s", "x", "y"}) {
    variables.Add(new TQivScriptFloat(true));
    variables.Last()->Name = name;
  }
  variables.Add(new TQivScriptString(true));
  variables.Last()->Name = "t";
  variables.Add(new TQivScriptInteger(true));
  variables.Last()->Name = "i";

  std::unique_ptr<TQivScriptProgram> program;
  int64_t tokens = 0;
  CompareWithReference(
      state, [&] { program = ParseProgram(text, variables); }, [&] { program.reset(); },
      [&] {
        TQivScriptLexer lexer(text);
        int64_t count = 1;
        while (lexer.Kind != TQivScriptTokenKind::tkEnd) {
          lexer.Advance();
          ++count;
        }
        tokens = count;
      });
  state.counters["text_mb"] = static_cast<double>(text.size()) / 1e6;
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_ScriptParseAgainstLexer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
