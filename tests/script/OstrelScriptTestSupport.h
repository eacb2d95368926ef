// Helpers shared by the script tests and the script runner (tests/script/tool): the script
// modules started for a scope, a fixed set of variables, and running a text to a one-line
// description of its result or error.
#pragma once

#include <cctype>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "script/OstrelScript.h"
#include "script/OstrelScriptArrays.h"
#include "script/OstrelScriptImages.h"
#include "script/OstrelScriptLexer.h"
#include "script/OstrelScriptModules.h"
#include "script/OstrelScriptParser.h"
#include "script/OstrelScriptVectors.h"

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
// floats x and y (0.0), the boolean b (FALSE) and the string t (''); the zero vectors v2,
// v3, v4 (single) and w3 (double), the zero matrices m3, m4 (single) and md3 (double), the
// empty image img and img2, and the empty arrays la (long integers), fa and fb (singles), da
// (doubles) and sa (strings).
class TScriptVariables {
public:
  TScriptVariables() {
    for (const char* name : {"i", "j", "k", "n", "s"}) Add(new TQivScriptInteger(true), name);
    for (const char* name : {"x", "y"}) Add(new TQivScriptFloat(true), name);
    Add(new TQivScriptBoolean(true), "b");
    Add(new TQivScriptString(true), "t");
    Add(new TQivScriptVec2f(true), "v2");
    Add(new TQivScriptVec3f(true), "v3");
    Add(new TQivScriptVec4f(true), "v4");
    Add(new TQivScriptVec3d(true), "w3");
    Add(new TQivScriptMatrix3f(true), "m3");
    Add(new TQivScriptMatrix4f(true), "m4");
    Add(new TQivScriptMatrix3d(true), "md3");
    Add(new TQivScriptImage(true), "img");
    Add(new TQivScriptImage(true), "img2");
    Add(new TQivScriptLongIntArray(true), "la");
    Add(new TQivScriptSingleArray(true), "fa");
    Add(new TQivScriptSingleArray(true), "fb");
    Add(new TQivScriptDoubleArray(true), "da");
    Add(new TQivScriptStringArray(true), "sa");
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

// The shortest text that reads back as `x` (in its own precision).
template <class T>
std::string ShortestText(T x) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), x);
  (void)error;
  return std::string(buffer, end);
}

// The components of a vector record, "(1 2 3)".
template <class V>
std::string DescribeComponents(const V& v) {
  std::string r = "(";
  for (int i = 0; i < V::Count; ++i) r += (i ? " " : "") + ShortestText(v.Data[i]);
  return r + ")";
}
// The columns of a matrix record, "((1 0) (0 1))".
template <class M>
std::string DescribeColumns(const M& m) {
  std::string r = "(";
  for (int c = 0; c < M::TVector::Count; ++c) r += (c ? " " : "") + DescribeComponents(m.Column(c));
  return r + ")";
}

inline std::string DescribeValue(const TQivScriptValue* v);

// The items of an array value, "[1 2 3]".
template <class A>
std::string DescribeItems(const TQivScriptValue* v) {
  const auto& list = static_cast<const A*>(v)->Value();
  std::string r = "[";
  for (int64_t i = 0; i < list.Count(); ++i) {
    typename A::TItemValue item;
    if constexpr (std::is_same_v<typename A::TListType, TOstrelStringList>) {
      item.SetValue(list.L(i));
    } else if constexpr (std::is_same_v<typename A::TItemValue, TQivScriptInteger>) {
      item.SetValue(int64_t{list.L()[i]});
    } else if constexpr (std::is_same_v<typename A::TItemValue, TQivScriptFloat>) {
      item.SetValue(static_cast<double>(list.L()[i]));
    } else if constexpr (std::is_same_v<typename A::TItemValue, TQivScriptBoolean>) {
      item.SetValue(static_cast<bool>(list.L()[i]));
    } else {
      item.SetValue(list.L()[i]);
    }
    // The item's description without its class name.
    const std::string d = DescribeValue(&item);
    r += (i ? " " : "") + d.substr(d.find(' ') + 1);
  }
  return r + "]";
}

// "TQivScriptInteger 3", "TQivScriptFloat 3.5" (shortest exact form), "TQivScriptBoolean
// TRUE", "TQivScriptString 'b'", "TQivScriptVec3f (1 2 3)" (components in the value's
// precision), "TQivScriptMatrix3f ((1 0 0) (0 1 0) (0 0 1))" (columns), "TQivScriptSingleArray
// [1 2.5]", "TQivScriptImage 2 x 3 x 4" (width, height, components); other classes by their
// name alone.
inline std::string DescribeValue(const TQivScriptValue* v) {
  if (!v) return "nothing";
  std::string name = v->ClassName();
  if (v->Is<TQivScriptInteger>()) return name + " " + std::to_string(static_cast<const TQivScriptInteger*>(v)->Value());
  if (v->Is<TQivScriptFloat>()) return name + " " + ShortestText(static_cast<const TQivScriptFloat*>(v)->Value());
  if (v->Is<TQivScriptBoolean>()) return name + (static_cast<const TQivScriptBoolean*>(v)->Value() ? " TRUE" : " FALSE");
  if (v->Is<TQivScriptString>()) return name + " '" + static_cast<const TQivScriptString*>(v)->Value() + "'";
#define OSTREL_DESCRIBE(Class, How)                                                            \
  if (v->Is<Class>()) return name + " " + How(static_cast<const Class*>(v)->Value());
  OSTREL_DESCRIBE(TQivScriptVec2f, DescribeComponents)
  OSTREL_DESCRIBE(TQivScriptVec3f, DescribeComponents)
  OSTREL_DESCRIBE(TQivScriptVec4f, DescribeComponents)
  OSTREL_DESCRIBE(TQivScriptVec2d, DescribeComponents)
  OSTREL_DESCRIBE(TQivScriptVec3d, DescribeComponents)
  OSTREL_DESCRIBE(TQivScriptVec4d, DescribeComponents)
  OSTREL_DESCRIBE(TQivScriptMatrix3f, DescribeColumns)
  OSTREL_DESCRIBE(TQivScriptMatrix4f, DescribeColumns)
  OSTREL_DESCRIBE(TQivScriptMatrix3d, DescribeColumns)
  OSTREL_DESCRIBE(TQivScriptMatrix4d, DescribeColumns)
#undef OSTREL_DESCRIBE
#define OSTREL_DESCRIBE(Class) \
  if (v->Is<Class>()) return name + " " + DescribeItems<Class>(v);
  OSTREL_DESCRIBE(TQivScriptLongIntArray)
  OSTREL_DESCRIBE(TQivScriptSingleArray)
  OSTREL_DESCRIBE(TQivScriptDoubleArray)
  OSTREL_DESCRIBE(TQivScriptBooleanArray)
  OSTREL_DESCRIBE(TQivScriptStringArray)
  OSTREL_DESCRIBE(TQivScriptVec2fArray)
  OSTREL_DESCRIBE(TQivScriptVec3fArray)
  OSTREL_DESCRIBE(TQivScriptVec4fArray)
  OSTREL_DESCRIBE(TQivScriptVec2dArray)
  OSTREL_DESCRIBE(TQivScriptVec3dArray)
  OSTREL_DESCRIBE(TQivScriptVec4dArray)
  OSTREL_DESCRIBE(TQivScriptMatrix3fArray)
  OSTREL_DESCRIBE(TQivScriptMatrix4fArray)
  OSTREL_DESCRIBE(TQivScriptMatrix3dArray)
  OSTREL_DESCRIBE(TQivScriptMatrix4dArray)
#undef OSTREL_DESCRIBE
  if (v->Is<TQivScriptImage>()) {
    const TOstrelImage& image = static_cast<const TQivScriptImage*>(v)->Value();
    return name + " " + std::to_string(image.Width()) + " x " + std::to_string(image.Height()) + " x " +
           std::to_string(image.ColorComponentsCount());
  }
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
