/*
 * Checks how the parser builds programs: operator precedence, syntax errors, the nesting limit,
 * and the binding of names to variables and parameters. Precedence is seen through the results of
 * running expressions, errors through ParseError, which parses complete program texts. The last
 * two tests inspect the parsed program and run its functions by name. They also fix the ownership
 * rule that variables belong to the caller and must survive the program that uses them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OstrelScriptTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "script/OstrelScriptCoreFunctions.h"

using namespace ostrel;
using namespace ostrel::script_tests;

namespace {

// The error of parsing a whole program text, as "EClass at P: message", or "parsed".
std::string ParseError(std::string_view text) {
  TScriptVariables variables;
  try {
    // The returned program is destroyed at once, as only the outcome of parsing matters here.
    ParseProgram(text, variables.List);
    return "parsed";
  } catch (const EQivScriptSyntaxError& e) {
    return std::string(e.ClassName()) + " at " + std::to_string(e.ErrorPosition) + ": " + e.Message();
  }
}

}  // namespace

TEST(OstrelScriptParser, Precedence) {
  // Operators of equal rank group from the left, including "^": 2^3^2 is (2^3)^2 = 64, where
  // grouping from the right would give 512. Likewise 12/2/3 is 6/3 = 2. By the same rule 3 > 2 > 1
  // compares a boolean with a number and fails when run, not when parsed.
  const TExpected cases[] = {
      {"2*3^2", "TQivScriptInteger 36"},
      {"2^3^2", "TQivScriptInteger 64"},
      {"10-2-3", "TQivScriptInteger 5"},
      {"2+3*4", "TQivScriptInteger 14"},
      {"(2+3)*4", "TQivScriptInteger 20"},
      {"12/2/3", "TQivScriptInteger 2"},
      // Prefix "-" binds tighter than "^": (-2) ^ 2, while -(2 ^ 2) would be -4.
      {"-2^2", "TQivScriptInteger 4"},
      {"-2^3", "TQivScriptInteger -8"},
      {"-2.0^2", "TQivScriptFloat 4"},
      {"- - 3", "TQivScriptInteger 3"},
      // Comparisons chain on their boolean results.
      {"1 < 2 = TRUE", "TQivScriptBoolean TRUE"},
      {"3 > 2 > 1", "EQivScriptFunctionNoHandler: Function \"greater (>)\" is not defined for this combination of "
                    "arguments: (TQivScriptBoolean, TQivScriptFloat)"},
      {"1 + 2 = 3", "TQivScriptBoolean TRUE"},
      // Sequences and assignments inside arguments.
      {"when(TRUE, s := 1; i := 2); s + i", "TQivScriptInteger 3"},
  };
  for (const TExpected& c : cases) EXPECT_EQ(RunScriptText(c.Text), c.Result) << c.Text;
}

TEST(OstrelScriptParser, Errors) {
  // Positions are those of the lexer when the error is found (1-based, in the whole text).
  const TExpected cases[] = {
      {"function f() 1 := 2",
       "EQivScriptParserError at 20: Argument 0 of function assignment (:=) must be a writeable operand (but is not)"},
      {"function f() (s + 1) := 2",
       "EQivScriptParserError at 26: Argument 0 of function assignment (:=) must be a writeable operand (but is not)"},
      {"function f() u + 1", "EQivScriptParserError at 15: Undefined identifier \"u\""},
      {"function f() sin(1,)",
       "EQivScriptParserError at 21: wrong factor (expected identifier, constant, \"-\", \"(\" or function name), but got \")\""},
      {"function f() sin(1;)",
       "EQivScriptParserError at 21: wrong factor (expected identifier, constant, \"-\", \"(\" or function name), but got \")\""},
      {"function f() s := 1;",
       "EQivScriptParserError at 21: wrong factor (expected identifier, constant, \"-\", \"(\" or function name), but got \"end of stream\""},
      {"function f() 1 2", "EQivScriptParserError at 17: Expected \"end of stream\", but got \"integer 2\""},
      {"1", "EQivScriptParserError at 2: Expected \"end of stream\", but got \"integer 1\""},
      {"function sin(x) 1", "EQivScriptParserError at 13: Expected \"identifier\", but got \"built-in function sinus\""},
      {"function f(pi) 1", "EQivScriptParserError at 14: Expected \"identifier\", but got \"float 3.14159265358979\""},
      {"function f(a b) 1", "EQivScriptParserError at 15: Expected \",\", but got \"identifier b\""},
      {"function f() (1", "EQivScriptParserError at 16: Expected \")\", but got \"end of stream\""},
      {"function f() sin 1", "EQivScriptParserError at 19: Expected \"(\", but got \"integer 1\""},
      {"function f() [1]",
       "EQivScriptParserError at 15: wrong factor (expected identifier, constant, \"-\", \"(\" or function name), but got \"[\""},
      // A user function is no function name: calling one from another is an undefined identifier.
      {"function f() 1 function g() f()", "EQivScriptParserError at 30: Undefined identifier \"f\""},
      {"function f() 'open", "EQivScriptLexerError at 14: Unfinished string"},
      {"function f() 1 { open", "EQivScriptLexerError at 22: Unfinished comment"},
      {"function f() 123456789012345678901234567890", "EQivScriptLexerError at 44: Integer literal out of range"},
  };
  for (const TExpected& c : cases) EXPECT_EQ(ParseError(c.Text), c.Result) << c.Text;
}

// Five shapes reach 10000 levels in different ways: parentheses, prefix minuses, a sum, nested
// calls and chained assignments. The sum looks flat, but grouping from the left makes each "+1"
// the parent of all that stands before it, so its tree is just as deep and must be refused too.
TEST(OstrelScriptParser, DeepNestingIsRefused) {
  const std::string tooDeep = "Expression nested too deeply";
  const std::string parens = "function f() " + std::string(10000, '(') + "1" + std::string(10000, ')');
  std::string minuses = "function f() ";
  for (int i = 0; i < 10000; ++i) minuses += "- ";
  minuses += "1";
  std::string sum = "function f() 1";
  for (int i = 0; i < 10000; ++i) sum += "+1";
  std::string calls = "function f() " ;
  for (int i = 0; i < 10000; ++i) calls += "sin(";
  calls += "1" + std::string(10000, ')');
  std::string assignments = "function f() ";
  for (int i = 0; i < 10000; ++i) assignments += "s := ";
  assignments += "1";
  for (const std::string* text : std::initializer_list<const std::string*>{&parens, &minuses, &sum, &calls, &assignments}) {
    const std::string error = ParseError(*text);
    // Only the start and the end of the message are compared, because the position differs between
    // the shapes.
    EXPECT_TRUE(error.starts_with("EQivScriptParserError at ") && error.ends_with(tooDeep)) << error;
  }
  // Within the limit, nesting works.
  const int depth = ContentLimits().ScriptNestingDepth - 10;
  // The depth is derived from the limit in force and stays ten levels below it, so the exact
  // boundary is not tested.
  EXPECT_EQ(RunScriptText(std::string(depth, '(') + "1" + std::string(depth, ')')), "TQivScriptInteger 1");
}

TEST(OstrelScriptParser, ProgramsAndVariables) {
  TScriptVariables variables;
  // An empty text gives a program without functions.
  EXPECT_EQ(ParseProgram("", variables.List)->UserFunctions.Count(), 0);
  EXPECT_EQ(ParseProgram(" { only a comment } ", variables.List)->UserFunctions.Count(), 0);

  // The parser clears OwnedByParent of the variables: no tree destroys them.
  for (TQivScriptValue* v : variables.List) v->OwnedByParent = true;
  // Nothing separates the two functions: the keyword, in either case, ends the body before it. `S`
  // in the second body names the same variable as `s`.
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function First(s) s := 10 FUNCTION second() s := 20; S", variables.List);
  for (TQivScriptValue* v : variables.List) EXPECT_FALSE(v->OwnedByParent);
  // The lines below index both functions, so a wrong count has to stop the test here.
  ASSERT_EQ(program->UserFunctions.Count(), 2);
  EXPECT_EQ(program->UserFunctions[0]->FunctionName, "First");
  EXPECT_EQ(program->UserFunctions[0]->Params.Count(), 1);
  // Function names keep their spelling but are found without regard to case, which also lets
  // "first" run First below.
  EXPECT_EQ(program->UserFunctions.IndexOfFunction("SECOND"), 1);

  // A parameter hides the program variable of its name; elsewhere the name is the variable.
  auto* s = static_cast<TQivScriptInteger*>(variables.Find("s"));
  TQivScriptInteger argument(true, 0);
  TQivScriptValue* arguments[] = {&argument};
  program->RunFunction("first", arguments, false);
  // The function writes through its parameter into the caller's object, so `argument` becomes 10
  // while the variable `s` keeps its 0.
  EXPECT_EQ(argument.Value(), 10);
  EXPECT_EQ(s->Value(), 0);
  program->RunFunction("second", {}, false);
  EXPECT_EQ(s->Value(), 20);
  // The second body is the sequence, whose last part is the variable itself.
  auto* body = static_cast<TQivScriptFunction*>(program->UserFunctions[1]->BodyExpression);
  EXPECT_EQ(body->FunctionClass().Class, &TQivScriptSequence::StaticClass());
  // The tree holds the variable object itself, not a copy, so the pointers are equal. This is why
  // destroying a tree must not destroy its variables.
  EXPECT_EQ(body->Arguments()[1], s);
  // Every node refers to the program's environment.
  EXPECT_EQ(body->Env, &program->Environment);
  EXPECT_EQ(body->Arguments()[0]->Env, &program->Environment);
  EXPECT_EQ(program->UserFunctions[0]->Params[0]->Env, &program->Environment);

  // The variables outlive the program that refers to them.
  program.reset();
  // Reading `s` here is valid only because the destroyed tree did not own it.
  EXPECT_EQ(s->Value(), 20);
}

TEST(OstrelScriptParser, ArrayFormOfVariables) {
  // The variable lives on the stack and is declared before the program, so it outlives the tree
  // that points to it.
  TQivScriptFloat speed(true, 2);
  speed.Name = "Speed";
  TQivScriptValue* variables[] = {&speed};
  // Passes a plain array instead of a list object. The name "Speed" matches both `speed` and
  // `SPEED`, so the script reads 2, multiplies by 3 and stores 6 in the same object.
  std::unique_ptr<TQivScriptProgram> program = ParseProgram("function f() speed := SPEED * 3", variables);
  program->RunFunction("f", {}, false);
  EXPECT_EQ(speed.Value(), 6.0);
  // The assignment inside the script sets this flag, so a caller can tell that the variable was
  // written.
  EXPECT_TRUE(speed.WasAssigned);
}
