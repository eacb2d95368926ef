/*
 * Checks the built-in script functions by running short script texts and comparing a description
 * of the outcome with an expected string. An outcome is either the class and value of the result
 * or the class and message of the error, so a table row also fixes the result type. Pure
 * expressions go through ExpectResults as tables. The later tests depend on state shared by the
 * whole process, namely the content limits, the log and the input shortcuts. They change it, run a
 * script and put back or detach what would disturb other tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OstrelScriptTestSupport.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "script/OstrelScriptCoreFunctions.h"
#include "ui/OstrelInputs.h"

using namespace ostrel;
using namespace ostrel::script_tests;

namespace {

// All rows of a table share one EXPECT line, so the script text is added to the failure message to
// tell which row broke.
void ExpectResults(std::initializer_list<TExpected> cases) {
  for (const TExpected& c : cases) EXPECT_EQ(RunScriptText(c.Text), c.Result) << c.Text;
}

const char* const DivByZero = "EQivScriptAnyMathError: Integer error EDivByZero: Division by zero";

}  // namespace

// Integer division truncates toward zero and the remainder takes the sign of the left operand: -7
// / 2 is -3, -7 % 2 is -1, and 7 % -2 is 1. One float operand is enough to make the result a
// float, as in 7 / 2.0. For wrapping, 3 ^ 40 is 12157665459056928801, and subtracting 2 ^ 64 gives
// the expected -6289078614652622815.
TEST(OstrelScriptCoreFunctions, IntegerArithmetic) {
  ExpectResults({
      {"7 / 2", "TQivScriptInteger 3"},
      {"7 / 2.0", "TQivScriptFloat 3.5"},
      {"-7 / 2", "TQivScriptInteger -3"},
      {"-7 % 2", "TQivScriptInteger -1"},
      {"7 % -2", "TQivScriptInteger 1"},
      {"2 ^ 10", "TQivScriptInteger 1024"},
      // 64-bit powers, wrapping like the other operations.
      {"2 ^ 32", "TQivScriptInteger 4294967296"},
      {"2 ^ 63", "TQivScriptInteger -9223372036854775808"},
      {"2 ^ 64", "TQivScriptInteger 0"},
      {"0 ^ 0", "TQivScriptInteger 1"},
      {"3 ^ 40", "TQivScriptInteger -6289078614652622815"},
      {"2 ^ -1", "EQivScriptError: Power function on integer operands expects both arguments to be >= 0"},
      {"2.0 ^ -1", "TQivScriptFloat 0.5"},
      {"max(3, 1, 2)", "TQivScriptInteger 3"},
      {"min(3, 1, 2)", "TQivScriptInteger 1"},
      {"sqr(-4)", "TQivScriptInteger 16"},
      {"sgn(-4) * 10 + sgn(0)", "TQivScriptInteger -10"},
      {"abs(-4)", "TQivScriptInteger 4"},
      {"1 + 2 + 3 * 4 - 5", "TQivScriptInteger 10"},
  });
}

// Overflow wraps modulo 2 ^ 64 without an error, while a zero divisor raises one. The smallest
// integer is spelled -9223372036854775807 - 1 because its magnitude is out of range as a literal.
// Dividing it by -1 overflows, which is undefined behavior for plain C++ integers, so both "/" and
// "%" need a defined answer here. In 10 / 2 / 0 the zero is the third operand, so the check must
// hold for each division of a chain.
TEST(OstrelScriptCoreFunctions, IntegerFaultsWrapOrRaise) {
  ExpectResults({
      {"9223372036854775807 + 1", "TQivScriptInteger -9223372036854775808"},
      {"(-9223372036854775807 - 1) - 1", "TQivScriptInteger 9223372036854775807"},
      {"9223372036854775807 * 2", "TQivScriptInteger -2"},
      {"sqr(4294967296)", "TQivScriptInteger 0"},
      {"(-9223372036854775807 - 1) / -1", "TQivScriptInteger -9223372036854775808"},
      {"(-9223372036854775807 - 1) % -1", "TQivScriptInteger 0"},
      {"-(-9223372036854775807 - 1)", "TQivScriptInteger -9223372036854775808"},
      {"abs(-9223372036854775807 - 1)", "TQivScriptInteger -9223372036854775808"},
      {"1 / 0", DivByZero},
      {"7 % 0", DivByZero},
      {"10 / 2 / 0", DivByZero},
  });
}

TEST(OstrelScriptCoreFunctions, FloatArithmetic) {
  ExpectResults({
      {"7.5 % 2", "TQivScriptFloat 1.5"},
      {"-1.5 % 2", "TQivScriptFloat 0.5"},
      {"1.5 % -2", "TQivScriptFloat -0.5"},
      // The floor is taken in double precision.
      {"10000000000.0 % 3", "TQivScriptFloat 1"},
      {"1.0 % 0.0", "EQivScriptAnyMathError: Floating point error"},
      {"sin(0)", "TQivScriptFloat 0"},
      {"cos(0) + tan(0)", "TQivScriptFloat 1"},
      {"arccotan(1) * 4 = pi", "TQivScriptBoolean TRUE"},
      {"cotan(pi / 4) > 0.9999", "TQivScriptBoolean TRUE"},
      {"arcsin(1) * 2 = pi", "TQivScriptBoolean TRUE"},
      {"arccos(1) + arctan(0)", "TQivScriptFloat 0"},
      {"sinh(0) + cosh(0) + tanh(0)", "TQivScriptFloat 1"},
      {"cotanh(1) > 1.31", "TQivScriptBoolean TRUE"},
      {"log2(8)", "TQivScriptFloat 3"},
      {"ln(enat) > 0.99999", "TQivScriptBoolean TRUE"},
      {"log(2, 8)", "TQivScriptFloat 3"},
      {"power2(3) + exp(0)", "TQivScriptFloat 9"},
      {"power(2, 0.5) = sqrt(2)", "TQivScriptBoolean TRUE"},
      {"sqr(1.5)", "TQivScriptFloat 2.25"},
      {"sqrt(-1.0)", "EQivScriptAnyMathError: Floating point error"},
      {"max(1, 2.5)", "TQivScriptFloat 2.5"},
      {"min(1, 2.5, -0.5)", "TQivScriptFloat -0.5"},
      {"sgn(-2.5)", "TQivScriptInteger -1"},
      {"abs(-2.5)", "TQivScriptFloat 2.5"},
      {"lerp(0.5, 2, 4)", "TQivScriptFloat 3"},
      {"lerp(0, 2, 4)", "TQivScriptFloat 2"},
      {"0.1 + 0.2 = 0.3", "TQivScriptBoolean FALSE"},
      {"1.5 >= 1.5", "TQivScriptBoolean TRUE"},
  });
}

// int cuts toward zero, and round sends halves to the even neighbor: 2.5 gives 2, but 3.5 gives 4.
// Infinities and Nan come out of float division without an error and are refused only when
// converted to an integer. 9223372036854775808.0 is 2 ^ 63, one above the largest integer, so it
// must be refused as well. Text conversion accepts a sign but no leading space, and a dot but no
// comma as the decimal separator.
TEST(OstrelScriptCoreFunctions, Conversions) {
  ExpectResults({
      {"int(-2.7)", "TQivScriptInteger -2"},
      {"int(2.7)", "TQivScriptInteger 2"},
      {"int(3000000000.5)", "TQivScriptInteger 3000000000"},
      {"round(2.5)", "TQivScriptInteger 2"},
      {"round(3.5)", "TQivScriptInteger 4"},
      {"round(-2.5)", "TQivScriptInteger -2"},
      {"floor(-0.5)", "TQivScriptInteger -1"},
      {"ceil(0.1)", "TQivScriptInteger 1"},
      {"int(10.0 ^ 300)",
       "EQivScriptAnyMathError: Math error EInvalidOp: Cannot convert 1E300 to a 64-bit integer: out of range"},
      {"int(0.0 / 0.0)", "EQivScriptAnyMathError: Math error EInvalidOp: Cannot convert Nan to an integer"},
      {"ceil(1.0 / 0.0)", "EQivScriptAnyMathError: Math error EInvalidOp: Cannot convert +Inf to an integer"},
      {"floor(-1.0 / 0.0)", "EQivScriptAnyMathError: Math error EInvalidOp: Cannot convert -Inf to an integer"},
      {"round(9223372036854775808.0)",
       "EQivScriptAnyMathError: Math error EInvalidOp: Cannot convert 9.22337203685478E18 to a 64-bit integer: out of range"},
      {"int(TRUE) + int(FALSE) + int(5)", "TQivScriptInteger 6"},
      {"int('12')", "TQivScriptInteger 12"},
      {"int('-12') + int('+3')", "TQivScriptInteger -9"},
      {"int('x')", "EQivScriptError: Error when converting string \"x\" to integer: \"x\" is an invalid integer"},
      {"int(' 1')", "EQivScriptError: Error when converting string \" 1\" to integer: \" 1\" is an invalid integer"},
      {"int('9223372036854775808')",
       "EQivScriptError: Error when converting string \"9223372036854775808\" to integer: \"9223372036854775808\" is an invalid integer"},
      {"float(2) + float(TRUE) + float(0.5)", "TQivScriptFloat 3.5"},
      {"float('2.5')", "TQivScriptFloat 2.5"},
      {"float('2,5')", "EQivScriptError: Error when converting string \"2,5\" to float: \"2,5\" is an invalid float"},
      {"bool('TRUE')", "TQivScriptBoolean TRUE"},
      {"bool('False')", "TQivScriptBoolean FALSE"},
      {"bool('yes')",
       "EQivScriptError: Error when converting string \"yes\" to boolean: invalid value, must be \"false\" or \"true\""},
      {"and(bool(2), bool(0.5), bool(TRUE), not(bool(0)))", "TQivScriptBoolean TRUE"},
      {"string(TRUE) + string(FALSE)", "TQivScriptString 'truefalse'"},
      {"string(12) + string(-3)", "TQivScriptString '12-3'"},
      {"string(2.5) + ' ' + string(0.1)", "TQivScriptString '2.5 0.1'"},
      {"string('s')", "TQivScriptString 's'"},
      {"character_from_code(65)", "TQivScriptString 'A'"},
      {"character_from_code(300) + character_from_code(-1)", "TQivScriptString ''"},
  });
}

// Strings compare byte by byte with case significant, so 'B' (66) sorts before 'a' (97), and a
// prefix sorts before the longer string. Code 200 would be negative as a signed char and sort
// below 'z'. In the errors about missing handlers the integer 1 is listed as TQivScriptFloat, so
// the message shows the arguments after promotion, not as written.
TEST(OstrelScriptCoreFunctions, BooleansAndStrings) {
  ExpectResults({
      // No short-circuit: the division runs.
      {"or(FALSE, 1/0 = 0)", DivByZero},
      {"or(FALSE, FALSE, TRUE)", "TQivScriptBoolean TRUE"},
      {"and(TRUE, FALSE)", "TQivScriptBoolean FALSE"},
      {"not(1)",
       "EQivScriptFunctionNoHandler: Function \"not (logical negation)\" is not defined for this combination of "
       "arguments: (TQivScriptFloat)"},
      {"FALSE < TRUE", "TQivScriptBoolean TRUE"},
      {"TRUE <> TRUE", "TQivScriptBoolean FALSE"},
      {"'ab' < 'b'", "TQivScriptBoolean TRUE"},
      {"'B' < 'a'", "TQivScriptBoolean TRUE"},
      {"'a' < 'ab'", "TQivScriptBoolean TRUE"},
      {"'ab' >= 'ab'", "TQivScriptBoolean TRUE"},
      {"'a' = 'A'", "TQivScriptBoolean FALSE"},
      // Bytes compare unsigned.
      {"character_from_code(200) > 'z'", "TQivScriptBoolean TRUE"},
      {"'a' + 'b' + 'c'", "TQivScriptString 'abc'"},
      {"'a' < 1",
       "EQivScriptFunctionNoHandler: Function \"lesser (<)\" is not defined for this combination of arguments: "
       "(TQivScriptString, TQivScriptFloat)"},
      {"'a' + 'b' + 1",
       "EQivScriptFunctionNoHandler: Function \"add (+)\" is not defined for this combination of arguments: "
       "(TQivScriptString, TQivScriptFloat)"},
      {"random(0)", "TQivScriptInteger 0"},
  });
}

// Each pass doubles `t`, so its length after n passes is 2 ^ n. Nine passes give 512 bytes, which
// fits in 1000; the tenth would give 1024 and raises the error long before the loop reaches 100.
TEST(OstrelScriptCoreFunctions, DoublingStringsMeetTheLengthLimit) {
  // The limits are shared by the whole process, so the old value must return at the end. The
  // checks in between are EXPECT, not ASSERT, so a failed comparison does not skip that.
  const int64_t saved = ContentLimits().ScriptStringLength;
  ContentLimits().ScriptStringLength = 1000;
  EXPECT_EQ(RunScriptText("t := 'x'; for(i, 1, 100, t := t + t)"),
            "EQivScriptError: OstrelScript string too long: 1024 bytes, the limit is 1000");
  // Comparing `t` with itself keeps the expected text short instead of spelling out 512
  // characters.
  EXPECT_EQ(RunScriptText("t := 'x'; for(i, 1, 9, t := t + t); string(t = t)"), "TQivScriptString 'true'");
  ContentLimits().ScriptStringLength = saved;
}

// The results are random, so the test samples ranges instead of values: [0, 5) for both 5 and -5,
// and [0, 1) without an argument.
TEST(OstrelScriptCoreFunctions, Random) {
  TScriptVariables variables;
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function f() i := random(5); j := random(-5); x := random()", variables.List);
  // The casts are unchecked, so each name must belong to a variable of that class. The pointers
  // are taken once and read after each run, because the script writes into these same objects.
  auto* i = static_cast<TQivScriptInteger*>(variables.Find("i"));
  auto* j = static_cast<TQivScriptInteger*>(variables.Find("j"));
  auto* x = static_cast<TQivScriptFloat*>(variables.Find("x"));
  for (int round = 0; round < 200; ++round) {
    program->RunFunction("f", {}, false);
    EXPECT_TRUE(i->Value() >= 0 && i->Value() < 5);
    EXPECT_TRUE(j->Value() >= 0 && j->Value() < 5);
    EXPECT_TRUE(x->Value() >= 0 && x->Value() < 1);
  }
}

TEST(OstrelScriptCoreFunctions, WritelnLogsAndReturnsItsString) {
  // The log is handed the address of this stream and is not closed here, so the stream is static
  // to outlive the test.
  static TStringStream sink;
  if (!LogInitialized()) InitializeLog(&sink);
  std::vector<std::string> lines;
  // The handler refers to the local `lines`, so it must be detached before that vector is
  // destroyed.
  const TLogEvent handler = TLogEvent::Make([&lines](const std::string& text) { lines.push_back(text); });
  ApplicationProperties()->OnLog.Add(handler);
  const std::string result = RunScriptText("writeln('x')");
  // Detached before the checks, since a failing ASSERT_EQ returns at once and would leave the
  // handler registered.
  ApplicationProperties()->OnLog.Remove(handler);
  EXPECT_EQ(result, "TQivScriptString 'x'");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "OstrelScript: Writeln: x\r\n");
}

TEST(OstrelScriptCoreFunctions, ShortcutDescriptions) {
  {
    // The block ends the shortcut's life before the inputs are finalized below.
    TInputShortcut jump(nullptr, "Jump", "script_test_jump", TInputShortcutGroup::sgGroup1);
    jump.AssignDefault(TKey::keyJ);
    EXPECT_EQ(RunScriptText("shortcut('script_test_jump')"), "TQivScriptString '" + jump.Description() + "'");
    // Case matters.
    EXPECT_EQ(RunScriptText("shortcut('Script_Test_Jump')"),
              "TQivScriptString '(shortcut name \"Script_Test_Jump\" undefined)'");
  }
  // After finalization a lookup yields an explanatory string, not a script error.
  FinalizeOstrelInputs();
  EXPECT_EQ(RunScriptText("shortcut('x')"),
            "TQivScriptString 'input names not available (finalization of OstrelInputs unit is already done)'");
  // Later tests in the same process need the input names again.
  InitializeOstrelInputs();
}
