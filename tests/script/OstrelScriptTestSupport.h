// Helpers shared by the script tests and the script runner (tests/script/tool): the script
// modules started for a scope, a fixed set of variables, and running a text to a one-line
// description of its result or error.
#pragma once

#include <cctype>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "script/OstrelScript.h"
#include "script/OstrelScriptLexer.h"
#include "script/OstrelScriptModules.h"
#include "script/OstrelScriptParser.h"

namespace ostrel::script_tests {

// The script folder's start-up list, run for the scope's life.
class TScriptModules {
public:
  TScriptModules() { InitializeModuleSteps(ScriptModuleSteps()); }
  ~TScriptModules() { FinalizeModuleSteps(ScriptModuleSteps()); }
  TScriptModules(const TScriptModules&) = delete;
  TScriptModules& operator=(const TScriptModules&) = delete;
};

// The variables a test program may use, all mutable: the integers i, j, k, n and s (0), the
// floats x and y (0.0), the boolean b (FALSE) and the string t ('').
class TScriptVariables {
public:
  TScriptVariables() {
    for (const char* name : {"i", "j", "k", "n", "s"}) Add(new TQivScriptInteger(true), name);
    for (const char* name : {"x", "y"}) Add(new TQivScriptFloat(true), name);
    Add(new TQivScriptBoolean(true), "b");
    Add(new TQivScriptString(true), "t");
  }
  TQivScriptValue* Find(std::string_view name) const {
    for (TQivScriptValue* v : List)
      if (v->Name == name) return v;
    return nullptr;
  }
  TQivScriptValueList List{true};

private:
  void Add(TQivScriptValue* v, const char* name) {
    v->Name = name;
    List.Add(v);
  }
};

// "TQivScriptInteger 3", "TQivScriptFloat 3.5" (shortest exact form), "TQivScriptBoolean
// TRUE", "TQivScriptString 'b'"; other classes by their name alone.
inline std::string DescribeValue(const TQivScriptValue* v) {
  if (!v) return "nothing";
  std::string name = v->ClassName();
  if (v->Is<TQivScriptInteger>()) return name + " " + std::to_string(static_cast<const TQivScriptInteger*>(v)->Value());
  if (v->Is<TQivScriptFloat>()) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<const TQivScriptFloat*>(v)->Value());
    (void)error;
    return name + " " + std::string(buffer, end);
  }
  if (v->Is<TQivScriptBoolean>()) return name + (static_cast<const TQivScriptBoolean*>(v)->Value() ? " TRUE" : " FALSE");
  if (v->Is<TQivScriptString>()) return name + " '" + static_cast<const TQivScriptString*>(v)->Value() + "'";
  return name;
}

// A program text, or the body of a function "main" when the text does not start with the
// keyword "function".
struct TScriptText {
  explicit TScriptText(std::string_view text) {
    size_t p = text.find_first_not_of(" \t\r\n");
    const bool isProgram = p != std::string_view::npos && text.size() - p >= 8 && SameText(text.substr(p, 8), "function") &&
                           (text.size() - p == 8 || !(std::isalnum(static_cast<unsigned char>(text[p + 8])) || text[p + 8] == '_'));
    Prefix = isProgram ? "" : "function main() ";
    Program = std::string(Prefix) + std::string(text);
  }
  std::string_view Prefix;
  std::string Program;
};

// Parses `text` (see TScriptText) over `variables` and evaluates, through Evaluate, the body
// of its function "main" (else of its first function). The result's description, or the
// error as "EClass: message" ("EClass at P: message" for syntax errors, P counted in `text`).
inline std::string RunScriptText(std::string_view text, TScriptVariables& variables) {
  const TScriptText script(text);
  try {
    std::unique_ptr<TQivScriptProgram> program = ParseProgram(script.Program, variables.List);
    if (program->UserFunctions.Count() == 0) return "no function";
    int64_t index = program->UserFunctions.IndexOfFunction("main");
    if (index < 0) index = 0;
    return DescribeValue(program->UserFunctions[index]->BodyExpression->Evaluate());
  } catch (const EQivScriptSyntaxError& e) {
    return std::string(e.ClassName()) + " at " + std::to_string(e.ErrorPosition - static_cast<int64_t>(script.Prefix.size())) +
           ": " + e.Message();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

inline std::string RunScriptText(std::string_view text) {
  TScriptVariables variables;
  return RunScriptText(text, variables);
}

// A table row: a text and what RunScriptText (or another runner) gives for it.
struct TExpected {
  const char* Text;
  const char* Result;
};

}  // namespace ostrel::script_tests
