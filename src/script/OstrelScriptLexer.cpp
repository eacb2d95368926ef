/*
 * Splits an OstrelScript text into tokens one at a time, keeping just the current token in the
 * lexer's public fields. The constructor reads the first token, and each Advance skips blanks and
 * comments, then picks a reader by the next character. The readers share Position: it stands on
 * the token's first character when they start and one past its last when they succeed, so Position
 * - 1 is the matching index into Text. Kind tells which value field is current; the others keep
 * what earlier tokens left. Errors copy Position when thrown, so where a reader moves it decides
 * the place reported.
 */
#include "script/OstrelScriptLexer.h"

#include <charconv>
#include <system_error>

namespace ostrel {

// Copies the position and the whole text, so the error stays usable after the lexer is destroyed.
EQivScriptSyntaxError::EQivScriptSyntaxError(const TQivScriptLexer& lexer, std::string message)
    : EQivScriptError(std::move(message)), ErrorPosition(lexer.Position), SourceText(lexer.Text) {}

namespace {

// Indexed by the enum's numeric value, so an entry must stand at the same place as its enumerator:
// tkMinus is 8 and entry 8 is "-".
constexpr std::string_view TokenNames[] = {
    "end of stream", "integer", "float", "boolean", "string", "identifier", "built-in function", "function",
    "-", "+", "*", "/", "^", "%", ">", "<", ">=", "<=", "=", "<>", "(", ")", "[", "]", ",", ";", ":=",
};
// Checks the count alone: 27 names against tkAssign = 26 plus one. tkAssign must remain the last
// enumerator, and two swapped names would still compile.
static_assert(std::size(TokenNames) == static_cast<size_t>(TQivScriptTokenKind::tkAssign) + 1);

bool IsWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }

struct TSymbol {
  std::string_view Text;
  TQivScriptTokenKind Kind;
};
// Tried in this order: the first that matches wins.
constexpr TSymbol Symbols[] = {
    {"<>", TQivScriptTokenKind::tkNotEqual}, {"<=", TQivScriptTokenKind::tkLesserEqual},
    {">=", TQivScriptTokenKind::tkGreaterEqual}, {"<", TQivScriptTokenKind::tkLesser},
    {">", TQivScriptTokenKind::tkGreater}, {"=", TQivScriptTokenKind::tkEqual},
    {"+", TQivScriptTokenKind::tkPlus}, {"-", TQivScriptTokenKind::tkMinus},
    {"*", TQivScriptTokenKind::tkMultiply}, {"/", TQivScriptTokenKind::tkDivide},
    {",", TQivScriptTokenKind::tkComma}, {"(", TQivScriptTokenKind::tkLParen},
    {")", TQivScriptTokenKind::tkRParen}, {"^", TQivScriptTokenKind::tkPower},
    {"[", TQivScriptTokenKind::tkLBracket}, {"]", TQivScriptTokenKind::tkRBracket},
    {"%", TQivScriptTokenKind::tkModulo}, {";", TQivScriptTokenKind::tkSemicolon},
    {":=", TQivScriptTokenKind::tkAssign},
};

struct TNamedConstant {
  std::string_view Name;
  TQivScriptTokenKind Kind;
  double Value;
};
constexpr TNamedConstant FloatConstants[] = {
    {"pi", TQivScriptTokenKind::tkFloat, 3.141592653589793},
    {"enat", TQivScriptTokenKind::tkFloat, 2.71828182845905},
};
constexpr TNamedConstant BooleanConstants[] = {
    {"false", TQivScriptTokenKind::tkBoolean, 0},
    {"true", TQivScriptTokenKind::tkBoolean, 1},
};
constexpr TNamedConstant IntegerConstants[] = {
    {"ACTION_KEY_F1", TQivScriptTokenKind::tkInteger, 1},     {"ACTION_KEY_F2", TQivScriptTokenKind::tkInteger, 2},
    {"ACTION_KEY_F3", TQivScriptTokenKind::tkInteger, 3},     {"ACTION_KEY_F4", TQivScriptTokenKind::tkInteger, 4},
    {"ACTION_KEY_F5", TQivScriptTokenKind::tkInteger, 5},     {"ACTION_KEY_F6", TQivScriptTokenKind::tkInteger, 6},
    {"ACTION_KEY_F7", TQivScriptTokenKind::tkInteger, 7},     {"ACTION_KEY_F8", TQivScriptTokenKind::tkInteger, 8},
    {"ACTION_KEY_F9", TQivScriptTokenKind::tkInteger, 9},     {"ACTION_KEY_F10", TQivScriptTokenKind::tkInteger, 10},
    {"ACTION_KEY_F11", TQivScriptTokenKind::tkInteger, 11},   {"ACTION_KEY_F12", TQivScriptTokenKind::tkInteger, 12},
    {"ACTION_KEY_HOME", TQivScriptTokenKind::tkInteger, 13},  {"ACTION_KEY_END", TQivScriptTokenKind::tkInteger, 14},
    {"ACTION_KEY_PGUP", TQivScriptTokenKind::tkInteger, 15},  {"ACTION_KEY_PGDN", TQivScriptTokenKind::tkInteger, 16},
    {"ACTION_KEY_UP", TQivScriptTokenKind::tkInteger, 17},    {"ACTION_KEY_DOWN", TQivScriptTokenKind::tkInteger, 18},
    {"ACTION_KEY_LEFT", TQivScriptTokenKind::tkInteger, 19},  {"ACTION_KEY_RIGHT", TQivScriptTokenKind::tkInteger, 20},
};

template <size_t N>
const TNamedConstant* FindConstant(const TNamedConstant (&table)[N], std::string_view name) {
  for (const TNamedConstant& c : table)
    if (SameText(c.Name, name)) return &c;
  return nullptr;
}

}  // namespace

std::string_view TokenKindName(TQivScriptTokenKind kind) { return TokenNames[static_cast<size_t>(kind)]; }

TQivScriptLexer::TQivScriptLexer(std::string_view text) : Text(text) { Advance(); }

void TQivScriptLexer::Advance() {
  const size_t size = Text.size();
  size_t p = static_cast<size_t>(Position - 1);
  // White space and comments ("{" to the next "}", not nested).
  for (;;) {
    while (p < size && IsWhiteSpace(Text[p])) ++p;
    if (p < size && Text[p] == '{') {
      const size_t close = Text.find('}', p + 1);
      if (close == std::string::npos) {
        // Reports the end of the text, not the opening brace: "{ab" gives Position 4.
        Position = static_cast<int64_t>(size) + 1;
        throw EQivScriptLexerError(*this, std::string("Unfinished comment"));
      }
      p = close + 1;
      continue;
    }
    break;
  }
  Position = static_cast<int64_t>(p) + 1;
  // Position stays one past the end, so further calls give tkEnd again.
  if (p >= size) {
    Kind = TQivScriptTokenKind::tkEnd;
    return;
  }
  const char c = Text[p];
  // ReadIdentifier comes last because it is the one that rejects characters no reader knows, such
  // as a lone ":" or the "." of ".5".
  if (c == '\'')
    ReadString();
  else if (IsDigit(c))
    ReadNumber();
  else if (!ReadSymbol())
    ReadIdentifier();
}

// Collects the pieces between apostrophes. For 'it''s' the first piece is it, the doubled
// apostrophe adds one and moves open to index 4, and the second piece is s, which gives it's. Line
// breaks are taken as they are.
void TQivScriptLexer::ReadString() {
  Kind = TQivScriptTokenKind::tkString;
  TokenText.clear();
  size_t open = static_cast<size_t>(Position - 1);
  for (;;) {
    const size_t close = Text.find('\'', open + 1);
    // Position is here that of the apostrophe at open: the opening one, or the second of the last
    // doubled pair.
    if (close == std::string::npos) throw EQivScriptLexerError(*this, std::string("Unfinished string"));
    TokenText.append(Text, open + 1, close - open - 1);
    Position = static_cast<int64_t>(close) + 2;
    // A doubled apostrophe stands for one, and opens the literal again.
    if (close + 1 < Text.size() && Text[close + 1] == '\'') {
      TokenText.push_back('\'');
      open = close + 1;
      continue;
    }
    return;
  }
}

// Reads digits, and a fraction if a "." follows. There is no sign and no exponent: "-2" is two
// tokens, and "1e5" is the integer 1 followed by the identifier e5.
void TQivScriptLexer::ReadNumber() {
  const size_t size = Text.size();
  const size_t start = static_cast<size_t>(Position - 1);
  size_t p = start;
  while (p < size && IsDigit(Text[p])) ++p;
  if (p < size && Text[p] == '.') {
    ++p;
    // Moved past the point first, so "12." reports the place where the digit is missing, Position
    // 4.
    Position = static_cast<int64_t>(p) + 1;
    if (p >= size || !IsDigit(Text[p])) throw EQivScriptLexerError(*this, std::string("Digit expected"));
    while (p < size && IsDigit(Text[p])) ++p;
    Position = static_cast<int64_t>(p) + 1;
    // Correctly rounded for any number of digits.
    Kind = TQivScriptTokenKind::tkFloat;
    std::from_chars(Text.data() + start, Text.data() + p, FloatValue, std::chars_format::fixed);
    return;
  }
  Position = static_cast<int64_t>(p) + 1;
  Kind = TQivScriptTokenKind::tkInteger;
  auto [end, error] = std::from_chars(Text.data() + start, Text.data() + p, IntegerValue, 10);
  (void)end;
  // The first character is a digit, so the conversion can fail only by range. As the sign is a
  // separate token, 9223372036854775807 passes and 9223372036854775808 fails even after a "-".
  if (error != std::errc()) throw EQivScriptLexerError(*this, std::string("Integer literal out of range"));
}

// Changes Kind and Position only on a match. With "<=" listed before "<", the text "<=1" gives
// tkLesserEqual and then 1; the other order would give "<" and "=".
bool TQivScriptLexer::ReadSymbol() {
  const std::string_view rest = std::string_view(Text).substr(static_cast<size_t>(Position - 1));
  for (const TSymbol& s : Symbols)
    if (rest.starts_with(s.Text)) {
      Kind = s.Kind;
      Position += static_cast<int64_t>(s.Text.size());
      return true;
    }
  return false;
}

// Tries the keyword, then the registered functions, then the constants, so a name taken by one of
// these does not reach the parser as tkIdentifier and cannot name a parameter.
void TQivScriptLexer::ReadIdentifier() {
  const size_t size = Text.size();
  const size_t start = static_cast<size_t>(Position - 1);
  if (!IsIdentifierStart(Text[start]))
    throw EQivScriptLexerError(*this, "Invalid character \"%s\" not allowed in OstrelScript", std::string_view(&Text[start], 1));
  size_t p = start + 1;
  while (p < size && IsIdentifierChar(Text[p])) ++p;
  Position = static_cast<int64_t>(p) + 1;
  TokenText.assign(Text, start, p - start);
  Kind = TQivScriptTokenKind::tkIdentifier;
  if (SameText(TokenText, "function")) {
    Kind = TQivScriptTokenKind::tkFunctionKeyword;
    return;
  }
  // The registry is asked while reading, so the handlers have to be registered before a text is
  // lexed.
  if (TQivScriptFunctionClass f = ScriptHandlers().FindByIdentifier(TokenText)) {
    Kind = TQivScriptTokenKind::tkFunctionName;
    FunctionClass = f;
    return;
  }
  if (const TNamedConstant* c = FindConstant(FloatConstants, TokenText)) {
    Kind = c->Kind;
    FloatValue = c->Value;
  } else if (const TNamedConstant* c = FindConstant(BooleanConstants, TokenText)) {
    Kind = c->Kind;
    BooleanValue = c->Value != 0;
  } else if (const TNamedConstant* c = FindConstant(IntegerConstants, TokenText)) {
    Kind = c->Kind;
    IntegerValue = static_cast<int64_t>(c->Value);
  }
}

void TQivScriptLexer::Expect(TQivScriptTokenKind kind) const {
  if (Kind != kind) throw EQivScriptParserError(*this, "Expected \"%s\", but got \"%s\"", TokenKindName(kind), Describe());
}

std::string TQivScriptLexer::Describe() const {
  const std::string_view name = TokenKindName(Kind);
  switch (Kind) {
    case TQivScriptTokenKind::tkInteger: return Format("%s %d", name, IntegerValue);
    case TQivScriptTokenKind::tkFloat: return Format("%s %g", name, FloatValue);
    case TQivScriptTokenKind::tkBoolean: return Format("%s %s", name, BooleanValue ? "True" : "False");
    case TQivScriptTokenKind::tkString: return Format("%s '%s'", name, TokenText);
    case TQivScriptTokenKind::tkIdentifier: return Format("%s %s", name, TokenText);
    case TQivScriptTokenKind::tkFunctionName: return Format("%s %s", name, FunctionClass->DisplayName);
    default: return std::string(name);
  }
}

}  // namespace ostrel
