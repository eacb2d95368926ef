/*
 * Checks how script text is split into tokens and where errors are reported. Tokens turns a whole
 * text into one line of token descriptions, which lets a table cover values, operators, comments
 * and errors alike. The second test reads the fields of the lexer directly, since the descriptions
 * do not show the position or the function class.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OstrelScriptTestSupport.h"
#include "script/OstrelScriptCoreFunctions.h"

using namespace ostrel;

namespace {

// The descriptions of every token of `text`, "end of stream" last; or the error as
// "EClass at P: message".
std::string Tokens(std::string_view text) {
  std::string result;
  // The constructor already reads the first token, so it has to be inside the try: a text such as
  // "#" fails there.
  try {
    TQivScriptLexer lexer(text);
    for (;;) {
      result += lexer.Describe();
      // Leaving before the separator is added keeps "end of stream" last with nothing after it.
      if (lexer.Kind == TQivScriptTokenKind::tkEnd) break;
      result += " | ";
      lexer.Advance();
    }
  } catch (const EQivScriptSyntaxError& e) {
    // The error is appended to the tokens read so far, as in "integer 1 | EQivScriptLexerError at
    // 3: ...".
    result += std::string(e.ClassName()) + " at " + std::to_string(e.ErrorPosition) + ": " + e.Message();
  }
  return result;
}

}  // namespace

TEST(OstrelScriptLexer, Tokens) {
  struct TCase {
    const char* Text;
    const char* Tokens;
  };
  // Operators take the longest match, so "<=>=<>=:=" splits into five tokens. Words are read whole
  // before they are looked up without regard to case: SIN is a function, but sin_x is an
  // identifier. Named constants arrive as plain numbers. A minus is a token of its own, so -5 is
  // two tokens. An unfinished string is reported at its unmatched quote, an unfinished comment at
  // the end of the text.
  const TCase cases[] = {
      {"", "end of stream"},
      {" \t\r\n{ a comment } { another }", "end of stream"},
      {"{c}12{d}", "integer 12 | end of stream"},
      // A brace inside a comment is text: comments do not nest.
      {"{ { }7", "integer 7 | end of stream"},
      {"'a''b'", "string 'a'b' | end of stream"},
      {"'it''s' 'x'", "string 'it's' | string 'x' | end of stream"},
      {"'line\nbreak'", "string 'line\nbreak' | end of stream"},
      {"''", "string '' | end of stream"},
      {"3.25", "float 3.25 | end of stream"},
      {"0.5", "float 0.5 | end of stream"},
      {"a<>b", "identifier a | <> | identifier b | end of stream"},
      {"<=>=<>=:=", "<= | >= | <> | = | := | end of stream"},
      {"+-*/^%,;()[]", "+ | - | * | / | ^ | % | , | ; | ( | ) | [ | ] | end of stream"},
      {"PI Pi pi enat", "float 3.14159265358979 | float 3.14159265358979 | float 3.14159265358979 | float 2.71828182845905 | end of stream"},
      {"TRUE false", "boolean True | boolean False | end of stream"},
      {"Action_Key_Up ACTION_KEY_F12 action_key_pgdn", "integer 17 | integer 12 | integer 16 | end of stream"},
      {"FUNCTION Function", "function | function | end of stream"},
      {"SIN sin_x _a1", "built-in function sinus | identifier sin_x | identifier _a1 | end of stream"},
      {"character_from_code", "built-in function character_from_code | end of stream"},
      {"-5", "- | integer 5 | end of stream"},
      {"9223372036854775807", "integer 9223372036854775807 | end of stream"},
      // Long fractions are read correctly rounded.
      {"0.1000000000000000000000000000001", "float 0.1 | end of stream"},
      {"123456789012345678901234567890.5", "float 1.23456789012346E29 | end of stream"},
      // Errors, with the position of the next character to read.
      {"{ no end", "EQivScriptLexerError at 9: Unfinished comment"},
      {"1 'abc", "integer 1 | EQivScriptLexerError at 3: Unfinished string"},
      {"'a''b", "EQivScriptLexerError at 4: Unfinished string"},
      {"3.", "EQivScriptLexerError at 3: Digit expected"},
      {"3.x", "EQivScriptLexerError at 3: Digit expected"},
      {".5", "EQivScriptLexerError at 1: Invalid character \".\" not allowed in OstrelScript"},
      {"a:b", "identifier a | EQivScriptLexerError at 2: Invalid character \":\" not allowed in OstrelScript"},
      {"#", "EQivScriptLexerError at 1: Invalid character \"#\" not allowed in OstrelScript"},
      {"123456789012345678901234567890", "EQivScriptLexerError at 31: Integer literal out of range"},
      {"9223372036854775808", "EQivScriptLexerError at 20: Integer literal out of range"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Tokens(c.Text), c.Tokens) << c.Text;
}

TEST(OstrelScriptLexer, FieldsOfTheCurrentToken) {
  TQivScriptLexer lexer("  sin 'q'");
  EXPECT_EQ(lexer.Kind, TQivScriptTokenKind::tkFunctionName);
  EXPECT_EQ(lexer.FunctionClass, &TQivScriptSin::ClassReference());
  EXPECT_EQ(lexer.TokenText, "sin");
  // Position is 1-based and points past the token: after two spaces, "sin" fills 3 to 5, which
  // leaves 6. The string takes 7 to 9, quotes included, which leaves 10, although TokenText drops
  // the quotes.
  EXPECT_EQ(lexer.Position, 6);
  lexer.Advance();
  EXPECT_EQ(lexer.Kind, TQivScriptTokenKind::tkString);
  EXPECT_EQ(lexer.TokenText, "q");
  EXPECT_EQ(lexer.Position, 10);
  try {
    // Expect on the wrong kind throws, and the error carries the position and the whole source
    // text.
    lexer.Expect(TQivScriptTokenKind::tkInteger);
    FAIL();
  } catch (const EQivScriptParserError& e) {
    EXPECT_EQ(e.Message(), "Expected \"integer\", but got \"string 'q'\"");
    EXPECT_EQ(e.ErrorPosition, 10);
    EXPECT_EQ(e.SourceText, "  sin 'q'");
  }
  EXPECT_EQ(TokenKindName(TQivScriptTokenKind::tkAssign), ":=");
  EXPECT_EQ(TokenKindName(TQivScriptTokenKind::tkFunctionKeyword), "function");
}
