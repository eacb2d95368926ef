// The OstrelScript lexer: turns a program text into tokens, one token ahead, and classifies
// identifiers itself (the keyword "function", the names of registered functions, named
// constants). Also the syntax errors, which carry the text position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/OstrelScript.h"

namespace ostrel {

class TQivScriptLexer;

// A lexer or parser error: the message and where it happened (ErrorPosition, the lexer's
// 1-based Position then; SourceText, the whole text). The message holds no position.
class EQivScriptSyntaxError : public EQivScriptError {
public:
  EQivScriptSyntaxError(const TQivScriptLexer& lexer, std::string message);
  const char* ClassName() const noexcept override { return "EQivScriptSyntaxError"; }
  int64_t ErrorPosition;
  std::string SourceText;
};

// An error while reading characters.
class EQivScriptLexerError : public EQivScriptSyntaxError {
public:
  using EQivScriptSyntaxError::EQivScriptSyntaxError;
  template <class... A>
  EQivScriptLexerError(const TQivScriptLexer& lexer, std::string_view format, const A&... args)
      : EQivScriptSyntaxError(lexer, Format(format, args...)) {}
  const char* ClassName() const noexcept override { return "EQivScriptLexerError"; }
};

// An error in the token sequence.
class EQivScriptParserError : public EQivScriptSyntaxError {
public:
  using EQivScriptSyntaxError::EQivScriptSyntaxError;
  template <class... A>
  EQivScriptParserError(const TQivScriptLexer& lexer, std::string_view format, const A&... args)
      : EQivScriptSyntaxError(lexer, Format(format, args...)) {}
  const char* ClassName() const noexcept override { return "EQivScriptParserError"; }
};

enum class TQivScriptTokenKind : uint8_t {
  tkEnd, tkInteger, tkFloat, tkBoolean, tkString, tkIdentifier, tkFunctionName, tkFunctionKeyword,
  tkMinus, tkPlus, tkMultiply, tkDivide, tkPower, tkModulo,
  tkGreater, tkLesser, tkGreaterEqual, tkLesserEqual, tkEqual, tkNotEqual,
  tkLParen, tkRParen, tkLBracket, tkRBracket, tkComma, tkSemicolon, tkAssign,
};

// The name of a token kind in messages ("end of stream", "integer", "built-in function",
// "(" ...).
std::string_view TokenKindName(TQivScriptTokenKind kind);

class TQivScriptLexer {
public:
  // Reads the first token at once: an error in it is raised here.
  explicit TQivScriptLexer(std::string_view text);

  // The current token.
  TQivScriptTokenKind Kind = TQivScriptTokenKind::tkEnd;
  int64_t IntegerValue = 0;
  double FloatValue = 0;
  bool BooleanValue = false;
  // The identifier's characters (also for keywords, function names and constants) or the
  // string literal's contents.
  std::string TokenText;
  // The function class of a tkFunctionName token.
  TQivScriptFunctionClass FunctionClass = nullptr;
  // The 1-based index into Text of the next character to read.
  int64_t Position = 1;
  const std::string Text;

  // Reads the next token. Errors (EQivScriptLexerError): "Unfinished comment", "Unfinished
  // string", "Digit expected", "Integer literal out of range" (beyond the signed 64-bit
  // range), "Invalid character "C" not allowed in OstrelScript".
  void Advance();
  // Raises EQivScriptParserError "Expected "K", but got "Describe"" unless the current token
  // is of `kind`. Does not advance.
  void Expect(TQivScriptTokenKind kind) const;
  // The current token's kind name, with its value for literals, identifiers and function
  // names ("integer 12", "float 0.5", "boolean True", "string 'x'", "identifier a",
  // "built-in function sinus").
  std::string Describe() const;

private:
  void ReadString();
  void ReadNumber();
  bool ReadSymbol();
  void ReadIdentifier();
};

}  // namespace ostrel
