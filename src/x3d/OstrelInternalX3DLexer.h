// The lexer of the classic (text) encoding of X3D, VRML 2.0, VRML 1.0 and Inventor 1.0: the
// header line that fixes a file's version, the keywords and name characters of each version,
// numbers, strings and punctuation as tokens, and the "expected this token" checks with which
// every parser of the classic encoding reports syntax errors at their line and column. Also
// the base of the X3D errors and the escaping of strings written back in either encoding.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"

namespace ostrel {

// The version of a file: major 0 is Inventor 1.0, 1 VRML 1.0, 2 VRML 2.0 (VRML 97), 3 and
// above X3D (minor tells X3D 3.0 ... 4.x apart). What depends on the version tests Major.
struct TX3DVersion {
  int32_t Major = 0;
  int32_t Minor = 0;
  bool operator==(const TX3DVersion&) const = default;
};

// Token kinds, in this order.
enum class TX3DToken : uint8_t {
  tkKeyword, tkName, tkOpenCurly, tkCloseCurly, tkOpenSquare, tkCloseSquare, tkOpenParen,
  tkCloseParen, tkBar, tkComma, tkPeriod, tkColon, tkFloat, tkInteger, tkString, tkEnd
};
using TX3DTokens = TEnumSet<TX3DToken>;

// What messages say of each kind: "keyword", "name", "\"{\"" (with the double quotes) ...
// "float", "integer", "string", "end of stream".
const char* X3DTokenDescription(TX3DToken token);

// The keywords, spelled and matched (case-sensitively) as in the files.
enum class TX3DKeyword : uint8_t {
  kwDEF, kwEXTERNPROTO, kwFALSE, kwIS, kwNULL, kwPROTO, kwROUTE, kwTO, kwTRUE, kwUSE,
  kwEventIn, kwEventOut, kwExposedField, kwField, kwAS, kwEXPORT, kwIMPORT, kwCOMPONENT,
  kwMETA, kwPROFILE, kwUNIT, kwInputOnly, kwOutputOnly, kwInputOutput, kwInitializeOnly
};
using TX3DKeywords = TEnumSet<TX3DKeyword>;

// The keyword's spelling ("DEF", "eventIn" ...).
const char* X3DKeywordName(TX3DKeyword keyword);
// The keywords of a version: DEF, FALSE, TRUE, USE for major 0 and 1; DEF ... field, AS,
// EXPORT, IMPORT, META for major 2; DEF ... USE and AS ... initializeOnly for 3 and above.
TX3DKeywords X3DVersionKeywords(const TX3DVersion& version);

// `value` rounded to the nearest single (values between FLT_MAX and the midpoint to 2^128
// give FLT_MAX with their sign); false, `result` unchanged, for a value that rounds beyond
// the single range (from that midpoint on) or is no number. The rule of every number that a
// reader takes as a single.
inline bool X3DDoubleToSingle(double value, float& result) {
  constexpr double SingleOverflow = 0x1.ffffffp127;
  if (!(std::fabs(value) < SingleOverflow)) return false;
  result = static_cast<float>(std::clamp(value, -double(FLT_MAX), double(FLT_MAX)));
  return true;
}

// Base of the errors of the whole scene-graph code.
OSTREL_DECLARE_EXCEPTION(EX3DError, Exception);
// The stream starts with the gzip magic bytes ("Stream is compressed by gzip"): the caller
// may read it again through a decompressing stream.
OSTREL_DECLARE_EXCEPTION(EGzipCompressed, Exception);

class TX3DLexer;

// An error at a position of a classic-encoding file: its message is "Error at line L column
// C: " followed by the given message, with the lexer's position at the moment of the error.
class EX3DClassicReadError : public EX3DError {
public:
  using EX3DError::EX3DError;
  EX3DClassicReadError(const TX3DLexer& lexer, std::string_view message);
  const char* ClassName() const noexcept override { return "EX3DClassicReadError"; }
  // The error of this class for `lexer`'s position.
  static EX3DClassicReadError CreateAtPosition(const TX3DLexer& lexer, std::string_view message) {
    return EX3DClassicReadError(lexer, message);
  }
};
// Lexical errors.
OSTREL_DECLARE_EXCEPTION(EX3DLexerError, EX3DClassicReadError);
// Syntax errors found by the parsers (the checks of TX3DLexer raise these).
OSTREL_DECLARE_EXCEPTION(EX3DParserError, EX3DClassicReadError);

// When true, every token read is logged with its description under the category
// "X3D lexer". Off by default.
extern bool X3DLexerDebug;

// Splits classic-encoding text into tokens. The current token is in Token and the Token...
// values; NextToken and its variants read the next one. Every lexical error raises
// EX3DLexerError and leaves the lexer unusable (callers abandon the file); the only
// non-fatal problem, an unknown escape in a string, is a warning.
//
// Input is read from the stream in blocks; Line and Column count the bytes the lexer has
// consumed (from 1; LF starts a new line, CR resets the column), as the stream itself would.
class TX3DLexer : public TObject {
  OSTREL_CLASS(TX3DLexer, TObject)
public:
  // A whole file: reads and checks the header line (Version comes from it), then reads the
  // first token. Raises EGzipCompressed when the stream starts with the gzip magic bytes,
  // EX3DLexerError for a missing or unknown header. The header line is read up to 64 KiB; a
  // longer one counts only with its start. When `ownsStream`, the lexer frees the stream (also
  // when the constructor raises).
  TX3DLexer(TStream* stream, bool ownsStream);
  // Text without a header line (XML attribute values, strings to parse) in the given version.
  TX3DLexer(TStream* stream, bool ownsStream, const TX3DVersion& version);
  // A copy of `text`, in the given version: no stream and no buffer beyond the copy.
  TX3DLexer(std::string_view text, const TX3DVersion& version);
  ~TX3DLexer() override;

  static std::unique_ptr<TX3DLexer> Create(TStream* stream, bool ownsStream) {
    return std::make_unique<TX3DLexer>(stream, ownsStream);
  }
  static std::unique_ptr<TX3DLexer> CreateForVersion(TStream* stream, bool ownsStream,
                                                     const TX3DVersion& version) {
    return std::make_unique<TX3DLexer>(stream, ownsStream, version);
  }
  static std::unique_ptr<TX3DLexer> CreateFromString(std::string_view text,
                                                     const TX3DVersion& version) {
    return std::make_unique<TX3DLexer>(text, version);
  }

  const TX3DVersion& Version() const { return FVersion; }
  // The stream read (null for a lexer over a text).
  TStream* Stream() const { return FStream; }
  // Position of the next unconsumed byte: line and column from 1.
  int64_t Line() const { return FLine; }
  int64_t Column() const { return Offset(FPos) - FLineStart + 1; }

  TX3DToken Token() const { return FToken; }
  // Meaningful when Token is tkKeyword.
  TX3DKeyword TokenKeyword() const { return FTokenKeyword; }
  // Meaningful for tkName; also the spelling of the last word read, keyword or not.
  const std::string& TokenName() const { return FTokenName; }
  // Meaningful for tkFloat, and for tkInteger (the integer as a double).
  double TokenFloat() const { return FTokenFloat; }
  // Meaningful for tkInteger.
  int64_t TokenInteger() const { return FTokenInteger; }
  // TokenFloat as a single (meaningful for tkFloat and tkInteger), rounded to nearest. A value
  // that rounds beyond the single range raises EX3DLexerError ""TEXT" is an invalid float" as
  // the other numbers beyond range do.
  float TokenSingle() const;
  // Meaningful for tkFloat and tkInteger: the number's text as written, valid until the next
  // token is read (for messages that name it).
  std::string_view TokenNumberText() const { return FNumberText; }
  // Meaningful for tkString: the bytes between the quotes with the escapes resolved.
  const std::string& TokenString() const { return FTokenString; }
  // TokenName decoded by DecodeX3DName.
  std::string TokenX3DName() const;

  // Reads the next token and returns its kind.
  TX3DToken NextToken();
  // Reads the next token as a name whatever its characters: the first character and all up
  // to whitespace or one of [ ] { }. At the end of the stream raises as CheckTokenIs(tkName).
  void NextTokenForceName();
  // Reads the next token as a string: a quoted string as NextToken reads it, or a bare one
  // made of the first character and all up to whitespace. At the end of the stream raises as
  // CheckTokenIs(tkString).
  void NextTokenForceString();

  bool TokenIsKeyword(TX3DKeyword keyword) const {
    return FToken == TX3DToken::tkKeyword && FTokenKeyword == keyword;
  }
  bool TokenIsKeyword(TX3DKeywords keywords) const {
    return FToken == TX3DToken::tkKeyword && keywords.Contains(FTokenKeyword);
  }
  // For messages: the kind's description, followed for a keyword by the keyword in double
  // quotes, for a float by its value, for an integer by its value, for a string by the
  // string in double quotes. A name is the name alone in double quotes.
  std::string DescribeToken() const;

  // Each raises EX3DParserError "Expected <what>, got <DescribeToken>" unless the token fits.
  void CheckTokenIs(TX3DToken token) const {
    if (FToken != token) RaiseExpected(X3DTokenDescription(token));
  }
  void CheckTokenIsWithDescription(TX3DToken token, std::string_view description) const {
    if (FToken != token) RaiseExpected(description);
  }
  void CheckTokenIsOneOf(TX3DTokens tokens, std::string_view description) const {
    if (!tokens.Contains(FToken)) RaiseExpected(description);
  }
  // Raises EX3DParserError "Expected keyword \"K\", got <DescribeToken>".
  void CheckTokenIsKeyword(TX3DKeyword keyword) const;

private:
  void Start(TStream* stream, bool ownsStream);
  void SetVersion(const TX3DVersion& version);
  void ReadHeader();
  [[noreturn]] void RaiseExpected(std::string_view description) const;
  [[noreturn]] void RaiseLexer(std::string_view message) const;

  // Input window [FPos, FEnd) inside the storage starting at FBase, whose first byte is at
  // FBaseOffset in the input. Refill reads the next block, keeping the bytes from FMark on
  // (when set); false at the end of the input.
  int64_t Offset(const char* p) const { return FBaseOffset + (p - FBase); }
  bool Refill();
  int PeekByte() {
    if (FPos < FEnd || Refill()) return static_cast<unsigned char>(*FPos);
    return -1;
  }
  void ConsumedLineEnd(char c) {
    if (c == '\n') ++FLine;
    FLineStart = Offset(FPos);
  }
  // Accounts the line ends among the consumed bytes [p, stop).
  void ConsumedRun(const char* p, const char* stop);
  void SkipWhitespaceAndComments();
  void ReadString();
  void ReadNumber();
  // The common numbers without refills, hexadecimal or exponent; false (nothing consumed)
  // for any other, which ReadNumber then reads in full.
  bool ReadSimpleNumber();
  void ReadName();
  void ReadHexadecimal(bool negative);
  void ConvertInteger(std::string_view text);
  // Consume the bytes while (until) the class table marks them with one of `flags`; the
  // token start at FMark stays in the window across refills.
  void SkipWhile(uint16_t flags);
  void SkipUntil(uint16_t flags);
  void LogToken() const;

  TX3DVersion FVersion;
  TX3DToken FToken = TX3DToken::tkEnd;
  TX3DKeyword FTokenKeyword = TX3DKeyword::kwDEF;
  std::string FTokenName;
  double FTokenFloat = 0;
  int64_t FTokenInteger = 0;
  std::string_view FNumberText;
  std::string FTokenString;
  TX3DKeywords FKeywords;
  // The class flags of each character (whitespace, name, name start, digit ...) for the
  // version, in a table shared by all lexers.
  const uint16_t* FClass = nullptr;

  TStream* FStream = nullptr;
  std::unique_ptr<TStream> FOwnedStream;
  std::string FText;
  std::unique_ptr<char[]> FBuffer;
  size_t FBufferSize = 0;
  const char* FBase = nullptr;
  const char* FPos = nullptr;
  const char* FEnd = nullptr;
  const char* FMark = nullptr;
  int64_t FBaseOffset = 0;
  bool FInputEnded = false;
  int64_t FLine = 1;
  int64_t FLineStart = 0;
};

// `text` with each backslash doubled and each double quote preceded by a backslash, in
// double quotes when `addQuotes`: a string value of the classic encoding.
std::string StringToX3DClassic(std::string_view text, bool addQuotes = true);
// `text` with & " ' < > LF CR TAB as "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&#xA;",
// "&#xD;", "&#x9;", always in double quotes: a complete XML attribute value. What XML 1.0
// cannot hold (NUL and the other control characters, U+FFFE, U+FFFF) and every byte that
// starts no well-formed UTF-8 character is written as U+FFFD, so the result is always
// well-formed; then one warning (category "X3D") "Text written to X3D XML holds characters
// that XML cannot hold, written as U+FFFD: "TEXT"" (with the text as written) is logged.
std::string StringToX3DXml(std::string_view text);
// The same without the warning: `replaced` tells whether anything was replaced (the field
// writers warn once per value, naming the field).
std::string StringToX3DXml(std::string_view text, bool& replaced);
// Whether `text` is an XML 1.0 name (an element or attribute name), as XML writers must check
// the names they write.
bool IsXmlName(std::string_view text);

}  // namespace ostrel
