/*
 * Runs short script texts that build, resize, read, write, join and interpolate arrays, and
 * compares the outcome of each text exactly. An outcome is one string: the type name and printed
 * value of the last expression, or the error class and its message, so wording and number
 * formatting are part of what is checked. Rows either stand alone or run in order over one set of
 * variables, where later rows depend on what earlier ones assigned or left untouched. One test
 * also changes the shared content limits and has to put them back before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "OstrelScriptTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "script/OstrelScriptArrays.h"

using namespace ostrel;
using namespace ostrel::script_tests;

namespace {

// Runs each row without a shared variable set, so a row that uses a variable assigns it first in
// its own text, as "la := array(0); ..." does.
void ExpectResults(std::initializer_list<TExpected> cases) {
  for (const TExpected& c : cases) EXPECT_EQ(RunScriptText(c.Text), c.Result) << c.Text;
}

// The same rows run one after the other over one set of variables.
void ExpectSequence(std::initializer_list<TExpected> cases) {
  // The set lives for one call, so a second ExpectSequence in the same test starts afresh. Within
  // a call a row that ends in an error can be followed by a row that prints the variable, to show
  // that the refused operation left it alone.
  TScriptVariables variables;
  for (const TExpected& c : cases) EXPECT_EQ(RunScriptText(c.Text, variables), c.Result) << c.Text;
}

}  // namespace

// The item type comes from the arguments, so an empty call has nothing to choose by and finds no
// handler. When no handler fits, the call is tried again with integers turned into floats:
// array(1, 2.5) then succeeds, while array(1, 'a') still fails and its message lists the types
// after the retry, with TQivScriptFloat in place of the integer.
TEST(OstrelScriptArrays, ConstructionPicksTheItemType) {
  ExpectResults({
      {"array()", "EQivScriptFunctionNoHandler: Function \"array\" is not defined for this combination of arguments: ()"},
      {"array(1, 2, 3)", "TQivScriptLongIntArray [1 2 3]"},
      // Floats, or integers mixed with floats, through the retry.
      {"array(1.5, 2.5)", "TQivScriptSingleArray [1.5 2.5]"},
      {"array(1, 2.5)", "TQivScriptSingleArray [1 2.5]"},
      {"array(0.1)", "TQivScriptSingleArray [0.10000000149011612]"},
      {"array_d(1, 2)", "TQivScriptDoubleArray [1 2]"},
      {"array_d(0.1)", "TQivScriptDoubleArray [0.1]"},
      {"array(TRUE, FALSE)", "TQivScriptBooleanArray [TRUE FALSE]"},
      {"array('a', 'bc')", "TQivScriptStringArray ['a' 'bc']"},
      {"array(vector(1, 2), vector(3, 4))", "TQivScriptVec2fArray [(1 2) (3 4)]"},
      {"array(vector_d(1, 2, 3))", "TQivScriptVec3dArray [(1 2 3)]"},
      {"array(matrix(vector(1, 0, 0), vector(0, 1, 0), vector(0, 0, 1)))",
       "TQivScriptMatrix3fArray [((1 0 0) (0 1 0) (0 0 1))]"},
      {"array(1, 'a')", "EQivScriptFunctionNoHandler: Function \"array\" is not defined for this combination of arguments: "
                        "(TQivScriptFloat, TQivScriptString)"},
      {"array(vector(1, 2), vector(1, 2, 3))",
       "EQivScriptFunctionNoHandler: Function \"array\" is not defined for this combination of arguments: "
       "(TQivScriptVec2f, TQivScriptVec3f)"},
  });
}

// Storing may lose precision or high bits, and reading widens what is left. 4294967297 is 2^32 +
// 1, so its low 32 bits are 1; 2147483648 is 2^31, which sets the sign bit and reads back as
// -2147483648. Likewise 0.1 comes back as the nearest single from array, but unchanged from
// array_d.
TEST(OstrelScriptArrays, ItemsConvertWhenStored) {
  ExpectResults({
      // 32-bit items: the low 32 bits, sign-extended when read back.
      {"array_get(array(4294967297), 0)", "TQivScriptInteger 1"},
      {"array_get(array(2147483648), 0)", "TQivScriptInteger -2147483648"},
      {"la := array(0); array_set(la, 0, 4294967297); array_get(la, 0)", "TQivScriptInteger 1"},
      {"array_get(array(0.1), 0)", "TQivScriptFloat 0.10000000149011612"},
      {"array_get(array_d(0.1), 0)", "TQivScriptFloat 0.1"},
      {"array_get(array('a', 'bc'), 1)", "TQivScriptString 'bc'"},
      {"array_get(array(vector(1, 2), vector(3, 4)), 1)", "TQivScriptVec2f (3 4)"},
      {"array_get(array(TRUE, FALSE), 1)", "TQivScriptBoolean FALSE"},
  });
}

// Resizing works in place, so its first argument has to be a variable; a temporary is refused by
// the parser. The position in that message is one past the end of the text (the array_set row has
// 29 characters and reports 30), so editing such a row moves the number. Row order matters: fa is
// still [1.5] after the refused count of -1.
TEST(OstrelScriptArrays, CountAndResize) {
  ExpectSequence({
      {"fa := array(1.5, 2.5); array_get_count(fa)", "TQivScriptInteger 2"},
      // Growing appends zero items; shrinking keeps the first ones.
      {"array_set_count(fa, 5)", "TQivScriptSingleArray [1.5 2.5 0 0 0]"},
      {"array_set_count(fa, 1)", "TQivScriptSingleArray [1.5]"},
      {"array_set_count(fa, -1)", "EQivScriptError: Invalid count -1 for array_set_count (should be non-negative)"},
      {"fa", "TQivScriptSingleArray [1.5]"},
      {"array_set_count(fa, 0)", "TQivScriptSingleArray []"},
      {"sa := array('x'); array_set_count(sa, 3)", "TQivScriptStringArray ['x' '' '']"},
      {"v2 := vector(1, 1); array_set_count(array(v2), 1)",
       "EQivScriptParserError at 50: Argument 0 of function array_set_count must be a writeable operand (but is not)"},
      {"array_set(array(1.0), 0, 2.0)",
       "EQivScriptParserError at 30: Argument 0 of function array_set must be a writeable operand (but is not)"},
  });
}

TEST(OstrelScriptArrays, SizesPastTheLimitsAreRefused) {
  // 4294967297 would become 1 if cut to 32 bits and pass as a valid count, so this row shows that
  // the check sees the full value. Printing fa and t afterwards shows that a refused resize keeps
  // the old contents.
  ExpectSequence({
      // The count is checked as a whole 64-bit integer before anything is allocated.
      {"fa := array(1.0); array_set_count(fa, 1000000000000)",
       "EQivScriptError: Invalid count 1000000000000 for array_set_count (too large)"},
      {"array_set_count(fa, 4294967297)", "EQivScriptError: Invalid count 4294967297 for array_set_count (too large)"},
      {"fa", "TQivScriptSingleArray [1]"},
      {"t := 'abc'; array_set_count(t, 1000000000000)",
       "EQivScriptError: Invalid count 1000000000000 for array_set_count (too large)"},
      {"t", "TQivScriptString 'abc'"},
  });
  // The limits in force decide: 100 bytes hold 25 singles or 12 doubles.
  ContentLimits().ScriptArrayByteSize = 100;
  // Strings are measured against their own limit in characters, not the array byte limit: 11 is
  // refused although 100 bytes are allowed for arrays, and 10 is still accepted.
  ContentLimits().ScriptStringLength = 10;
  // The limits are inclusive. 25 singles take exactly 100 bytes and pass, 26 take 104; 13 doubles
  // also take 104. The sum row relies on fa still having 25 items after the refused resize, so one
  // more item from fb makes 26.
  ExpectSequence({
      {"fa := array(1.0); array_set_count(fa, 25); array_get_count(fa)", "TQivScriptInteger 25"},
      {"array_set_count(fa, 26)", "EQivScriptError: Invalid count 26 for array_set_count (too large)"},
      {"da := array_d(1.0); array_set_count(da, 13)", "EQivScriptError: Invalid count 13 for array_set_count (too large)"},
      // Concatenation, too.
      {"fb := array(1.0); array_get_count(fa + fb)", "EQivScriptError: OstrelScript array too long: 26 items, the limit is 25"},
      {"t := 'abc'; array_set_count(t, 11)", "EQivScriptError: Invalid count 11 for array_set_count (too large)"},
      {"array_set_count(t, 10); array_get_count(t)", "TQivScriptInteger 10"},
  });
  // The limits are shared state that outlives this test, so leaving the small values in place
  // would affect later tests. EXPECT_EQ does not leave the function on a mismatch, so a failed row
  // still gets here.
  ResetContentLimits();
}

// Unlike a count, an index is reduced to its low 32 bits: 4294967298 is 2^32 + 2 and reads item 2,
// which is 3. Assignment needs the same array type on both sides, and it copies the items: fb
// keeps [1 7 3] after item 0 of fa is changed to 9.
TEST(OstrelScriptArrays, GetAndSet) {
  ExpectSequence({
      {"fa := array(1.0, 2.0, 3.0); array_get(fa, 3)", "EQivScriptError: Invalid index 3 for array_get, array count is 3"},
      {"array_get(fa, -1)", "EQivScriptError: Invalid index -1 for array_get, array count is 3"},
      {"array_get(fa, 4294967298)", "TQivScriptFloat 3"},
      // The retry turns the index into a float too: an integer item finds no handler.
      {"array_set(fa, 1, 7)",
       "EQivScriptFunctionNoHandler: Function \"array_set\" is not defined for this combination of arguments: "
       "(TQivScriptSingleArray, TQivScriptFloat, TQivScriptFloat)"},
      {"array_set(fa, 1, 7.0)", "TQivScriptSingleArray [1 7 3]"},
      {"array_set(fa, 3, 7.0)", "EQivScriptError: Invalid index 3 for array_set, array count is 3"},
      {"array_set(fa, 0, 'x')",
       "EQivScriptFunctionNoHandler: Function \"array_set\" is not defined for this combination of arguments: "
       "(TQivScriptSingleArray, TQivScriptFloat, TQivScriptString)"},
      {"sa := array('a', 'b'); array_set(sa, 1, 'long'); sa", "TQivScriptStringArray ['a' 'long']"},
      {"fa := da", "EQivScriptAssignError: Assignment from TQivScriptDoubleArray to TQivScriptSingleArray not possible"},
      {"fb := fa; array_set(fa, 0, 9.0); fb", "TQivScriptSingleArray [1 7 3]"},
  });
}

// Both operands must have the same array type; singles are not widened to doubles. The last row
// also shows that adding leaves its operands alone: if fa + fa grew fa itself to two items, the
// second addition would end with four items instead of three.
TEST(OstrelScriptArrays, Concatenation) {
  ExpectResults({
      {"array(1.0, 2.0) + array(3.0, 4.0, 5.0)", "TQivScriptSingleArray [1 2 3 4 5]"},
      {"array('a') + array('b') + array('c')", "TQivScriptStringArray ['a' 'b' 'c']"},
      {"array(1.0) + array_d(1.0)",
       "EQivScriptFunctionNoHandler: Function \"add (+)\" is not defined for this combination of arguments: "
       "(TQivScriptSingleArray, TQivScriptDoubleArray)"},
      {"fa := array(1.0); fa + fa + fa", "TQivScriptSingleArray [1 1 1]"},
  });
}

// A string's items are strings of length 1, both when read and when written, so 'xy' and '' are
// refused and t stays 'abc'. The rows then carry t from 'abc' to 'Xbc' to 'Xb' and on to length 4,
// where only the count is checked, not the added characters.
TEST(OstrelScriptArrays, StringsAsArraysOfCharacters) {
  ExpectSequence({
      {"t := 'abc'; array_get_count(t)", "TQivScriptInteger 3"},
      {"array_get(t, 1)", "TQivScriptString 'b'"},
      {"array_get(t, 3)", "EQivScriptError: Invalid index 3 for array_get, array count is 3"},
      {"array_set(t, 0, 'xy')",
       "EQivScriptError: Invalid value as the last array_set argument: given array is a string, so value is expected to be "
       "a character (that is, a string of length exactly 1). But given value is \"xy\" (length 2)"},
      {"array_set(t, 0, '')",
       "EQivScriptError: Invalid value as the last array_set argument: given array is a string, so value is expected to be "
       "a character (that is, a string of length exactly 1). But given value is \"\" (length 0)"},
      {"t", "TQivScriptString 'abc'"},
      {"array_set(t, 0, 'X')", "TQivScriptString 'Xbc'"},
      {"array_set(t, 5, 'X')", "EQivScriptError: Invalid index 5 for array_set, array count is 3"},
      {"array_set_count(t, 2)", "TQivScriptString 'Xb'"},
      {"array_set_count(t, -1)", "EQivScriptError: Invalid count -1 for array_set_count (should be non-negative)"},
      {"array_get_count(array_set_count(t, 4))", "TQivScriptInteger 4"},
      {"array_set_count('abc', 2)",
       "EQivScriptParserError at 26: Argument 0 of function array_set_count must be a writeable operand (but is not)"},
  });
}

// An in-place change has to set WasAssigned just as := would, although these texts contain no
// assignment.
TEST(OstrelScriptArrays, InPlaceFunctionsMarkTheVariableAssigned) {
  TScriptVariables variables;
  // The rows depend on their order: fa gets two items before index 1 is written, and t gets one
  // character before index 0 is.
  for (const auto& [text, name] : {std::pair{"array_set_count(fa, 2)", "fa"}, std::pair{"array_set(fa, 1, 0.5)", "fa"},
                                   std::pair{"array_set_count(t, 1)", "t"}, std::pair{"array_set(t, 0, 'q')", "t"}}) {
    // Clears the flag on all variables before each row; otherwise the mark left by the resize
    // would let the following array_set row pass without setting it.
    for (TQivScriptValue* v : variables.List) v->WasAssigned = false;
    const std::string result = RunScriptText(text, variables);
    // Searching backwards from position 0 can match only at the start, so this tests for a leading
    // "E", as in the error class names; values start with "T".
    EXPECT_EQ(result.rfind("E", 0), std::string::npos) << text << ": " << result;
    EXPECT_TRUE(variables.Find(name)->WasAssigned) << text;
  }
}

// With fa and fb equal, the Catmull-Rom curve is a straight line, so 1.5 gives 1.5. Halfway
// between the values 0 and 10 with zero tangents, hermite_spline gives 5, and hermite_tense_spline
// gives the same without a tangent list. An argument before the first one, such as -5, yields the
// first value. Integer arguments reach the handler through the float retry, and the list counts
// are also checked when the flag is TRUE.
TEST(OstrelScriptArrays, SplinesRunThroughArrays) {
  ExpectSequence({
      {"fa := array(0.0, 1.0, 2.0, 3.0); fb := array(0.0, 1.0, 2.0, 3.0); catmull_rom_spline(1.5, FALSE, fa, fb)",
       "TQivScriptFloat 1.5"},
      {"fb := array(0.0, 10.0, 0.0, 10.0); hermite_tense_spline(0.5, FALSE, fa, fb)", "TQivScriptFloat 5"},
      {"hermite_spline(0.5, FALSE, fa, fb, array(0.0, 0.0, 0.0, 0.0))", "TQivScriptFloat 5"},
      {"catmull_rom_spline(-5, FALSE, fa, fb)", "TQivScriptFloat 0"},
      {"catmull_rom_spline(1, FALSE, fa, array_d(1.0))",
       "EQivScriptFunctionNoHandler: Function \"catmull_rom_spline\" is not defined for this combination of arguments: "
       "(TQivScriptFloat, TQivScriptBoolean, TQivScriptSingleArray, TQivScriptDoubleArray)"},
      // The curve's refusal of its lists is a script error.
      {"catmull_rom_spline(1, FALSE, fa, array(1.0))",
       "EQivScriptError: CatmullRomSpline: Arguments and Values lists must have equal count"},
      {"hermite_spline(1, FALSE, fa, fb, array(1.0))",
       "EQivScriptError: HermiteSpline: Arguments and Values and Tangents lists must have equal count"},
      {"hermite_tense_spline(1, TRUE, array(1.0), fb)",
       "EQivScriptError: HermiteTenseSpline: Arguments and Values lists must have equal count"},
  });
}
