/*
 * Turns a stream or a text into tokens one at a time, and escapes strings for the way back to a
 * file. A constructor fixes the version, from the header line or from its argument; the version
 * picks the keyword set and the character class table, so it must be known before the first token
 * is read. NextToken skips blanks and comments, then hands over by the first byte to the string,
 * number or name reader, which fills the token fields. These share one input window that Refill
 * slides along the stream, so pointers into it must be taken afresh after a refill unless they are
 * FMark or FPos.
 */
#include "x3d/OstrelInternalX3DLexer.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUnicode.h"
#include "base/OstrelUtils.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

// A process-wide switch, tested at the end of each of the three token-reading methods; the first
// token is read inside the constructor, so set it before that to see the token logged.
bool X3DLexerDebug = false;

namespace {

// Indexed by the value of TX3DToken, so the order here must follow the enum.
const char* const TokenDescriptions[] = {
    "keyword", "name", "\"{\"", "\"}\"", "\"[\"", "\"]\"", "\"(\"", "\")\"", "\"|\"", "\",\"",
    "\".\"", "\":\"", "float", "integer", "string", "end of stream"};

// Indexed by the value of TX3DKeyword: LookupKeyword casts a position in this table to the enum.
// X3DVersionKeywords also relies on the order, as it includes whole ranges of it.
const char* const KeywordNames[] = {
    "DEF", "EXTERNPROTO", "FALSE", "IS", "NULL", "PROTO", "ROUTE", "TO", "TRUE", "USE",
    "eventIn", "eventOut", "exposedField", "field", "AS", "EXPORT", "IMPORT", "COMPONENT",
    "META", "PROFILE", "UNIT", "inputOnly", "outputOnly", "inputOutput", "initializeOnly"};
// Must equal the number of names above: it bounds the search in LookupKeyword and the last range
// of X3DVersionKeywords.
constexpr int KeywordCount = 25;

// Character classes of the lexer's table.
enum : uint16_t {
  cWhitespace = 1,
  cName = 2,
  // Set only together with cName; digits, '+' and '-' have cName alone.
  cNameStart = 4,
  cDigit = 8,
  cHexDigit = 16,
  // LF and CR, which also have cWhitespace, so skipping up to whitespace stops before a line end.
  cLineEnd = 32,
  cBracket = 64,  // [ ] { }
};

// The longest first line taken as the header; the rest of a longer line is skipped.
constexpr size_t MaxHeaderLine = 64 * 1024;
constexpr size_t InitialBufferSize = 128 * 1024;

// Knows nothing of versions: ReadName checks afterwards that the keyword belongs to the file's
// version. `keyword` is left untouched when the result is false.
bool LookupKeyword(std::string_view word, TX3DKeyword& keyword) {
  // The shortest keywords ("IS", "TO", "AS") have 2 letters and the longest ("initializeOnly") has
  // 14; a new keyword outside this range needs these bounds changed.
  if (word.size() < 2 || word.size() > 14) return false;
  for (int i = 0; i < KeywordCount; ++i) {
    const char* k = KeywordNames[i];
    // The first letter rejects most candidates cheaply. Lengths must match before memcmp, so that
    // "DEFx" or "DE" is not taken for "DEF" and no read goes past either text.
    if (k[0] == word[0] && std::strlen(k) == word.size() &&
        std::memcmp(k, word.data(), word.size()) == 0) {
      keyword = static_cast<TX3DKeyword>(i);
      return true;
    }
  }
  return false;
}

std::string IntegerErrorText(std::string_view text) {
  return std::string(1, '\'').append(text).append("' is not a valid integer value");
}
std::string FloatErrorText(std::string_view text) {
  return std::string(1, '"').append(text).append("\" is an invalid float");
}

// A number text of the lexer's grammar ([sign] digits [. digits] [e char digits]) as a
// double, locale-free. A value beyond the double range is invalid (false), as no infinity can
// be written back; one below its smallest magnitude reads as zero (with the sign).
bool TextToFloat(std::string_view text, double& value) {
  std::string_view t = text;
  // std::from_chars accepts a leading '-' but no '+'.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  const char* end = t.data() + t.size();
  auto [ptr, error] = std::from_chars(t.data(), end, value, std::chars_format::general);
  // Text left over means a malformed number: of "1e+" only the "1" is converted, so it is refused.
  if (ptr != end) return false;
  if (error == std::errc()) return true;
  // A lone "+" arrives here with empty text and invalid_argument, and is refused.
  if (error != std::errc::result_out_of_range) return false;
  // Out of range: the decimal exponent of the first non-zero digit tells huge from tiny.
  const bool negative = !t.empty() && t[0] == '-';
  // Works out the power of ten of the leading non-zero digit. "0.00012e-400" gives -4 from the
  // digits and -400 from the exponent, -404 in all, hence zero; "123e400" gives 2 + 400 = 402,
  // hence invalid.
  size_t i = negative ? 1 : 0;
  int64_t exponent10 = 0;
  bool seenNonZero = false, afterPoint = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      afterPoint = true;
      continue;
    }
    if (!seenNonZero) {
      if (t[i] != '0') {
        seenNonZero = true;
        if (afterPoint) --exponent10;
      } else if (afterPoint) {
        --exponent10;
      }
    } else if (!afterPoint) {
      ++exponent10;
    }
  }
  if (i < t.size()) {
    int64_t explicitExponent = 0;
    bool negativeExponent = false;
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) negativeExponent = t[j++] == '-';
    // The cap at 2^40 keeps the sum from overflowing however many exponent digits are written, and
    // leaves its sign clear.
    for (; j < t.size(); ++j) explicitExponent = std::min<int64_t>(explicitExponent * 10 + (t[j] - '0'), int64_t(1) << 40);
    exponent10 += negativeExponent ? -explicitExponent : explicitExponent;
  }
  // The value is already known to be out of range, so the sign of the exponent is enough to tell
  // too large from too small.
  if (exponent10 >= 0) return false;
  value = negative ? -0.0 : 0.0;
  return true;
}

}  // namespace

// The token indexes the table unchecked, so it must be one of the declared kinds.
const char* X3DTokenDescription(TX3DToken token) {
  return TokenDescriptions[static_cast<int>(token)];
}

const char* X3DKeywordName(TX3DKeyword keyword) { return KeywordNames[static_cast<int>(keyword)]; }

TX3DKeywords X3DVersionKeywords(const TX3DVersion& version) {
  using enum TX3DKeyword;
  TX3DKeywords result;
  if (version.Major <= 1) return TX3DKeywords{kwDEF, kwFALSE, kwTRUE, kwUSE};
  if (version.Major == 2) {
    // This range runs from DEF through field and on to IMPORT; COMPONENT lies between IMPORT and
    // META, so META is added by itself.
    for (int i = 0; i <= static_cast<int>(kwIMPORT); ++i) result.Include(static_cast<TX3DKeyword>(i));
    result.Include(kwMETA);
    return result;
  }
  // The two ranges leave out eventIn, eventOut, exposedField and field, so in X3D those words come
  // out of ReadName as plain names.
  for (int i = 0; i <= static_cast<int>(kwUSE); ++i) result.Include(static_cast<TX3DKeyword>(i));
  for (int i = static_cast<int>(kwAS); i < KeywordCount; ++i) result.Include(static_cast<TX3DKeyword>(i));
  return result;
}

// The position is read from the lexer while the message is built. A parser check runs after the
// current token was consumed, so the column reported is that of the byte just past the token.
EX3DClassicReadError::EX3DClassicReadError(const TX3DLexer& lexer, std::string_view message)
    : EX3DError(Format("Error at line %d column %d: ", lexer.Line(), lexer.Column()) +
                std::string(message)) {}

// ---------------------------------------------------------------------------------------------
// Construction

TX3DLexer::TX3DLexer(TStream* stream, bool ownsStream) {
  // The order matters: ReadHeader needs the window that Start sets up, and NextToken needs the
  // class table that ReadHeader installs through SetVersion.
  Start(stream, ownsStream);
  ReadHeader();
  NextToken();
}

TX3DLexer::TX3DLexer(TStream* stream, bool ownsStream, const TX3DVersion& version) {
  Start(stream, ownsStream);
  // FClass is null until this call, and NextToken looks up every byte in it.
  SetVersion(version);
  NextToken();
}

// The window spans the whole copy and the input counts as ended at once, so Refill returns false
// and the tokens are cut straight from FText.
TX3DLexer::TX3DLexer(std::string_view text, const TX3DVersion& version) : FText(text) {
  FBase = FPos = FText.data();
  FEnd = FBase + FText.size();
  FInputEnded = true;
  SetVersion(version);
  NextToken();
}

TX3DLexer::~TX3DLexer() = default;

void TX3DLexer::Start(TStream* stream, bool ownsStream) {
  // Ownership is taken before anything here can throw: if a constructor raises later, the already
  // built member FOwnedStream still deletes the stream.
  if (ownsStream) FOwnedStream.reset(stream);
  if (!stream) throw EInvalidArgument("TX3DLexer needs a stream");
  FStream = stream;
  FBufferSize = InitialBufferSize;
  FBuffer = std::make_unique_for_overwrite<char[]>(FBufferSize);
  // An empty window makes the first access go through Refill, which does the first read.
  FBase = FPos = FEnd = FBuffer.get();
}

namespace {

// The class table of the characters of each group of versions (major 0 and 1, 2, 3 and
// above), made once.
struct TClassTable {
  // Indexed by the byte as unsigned char; a plain char could be negative for bytes from 0x80 up.
  uint16_t Flags[256];
  explicit TClassTable(int32_t major) {
    for (int c = 0; c < 256; ++c) {
      uint16_t flags = 0;
      // From VRML 2.0 on a comma is mere whitespace, so "1,2" and "1 2" give the same tokens;
      // before that NextToken returns it as tkComma.
      const bool whitespace = c == 9 || c == 10 || c == 13 || c == 32 || (c == ',' && major >= 2);
      if (whitespace) flags |= cWhitespace;
      // Bytes from 0x80 up all count as name characters, so a UTF-8 name passes through whole
      // without being decoded.
      bool name = c >= 33 && !std::strchr("\"'\\#,.[]{}", c);
      // In these versions the three characters are tokens of their own; from VRML 2.0 on they may
      // be part of a name.
      if (major <= 1 && (c == '(' || c == ')' || c == '|')) name = false;
      // X3D has the colon as a token, so "a:b" gives a name, a colon and a name; in earlier
      // versions it is one name.
      if (major >= 3 && c == ':') name = false;
      if (name) flags |= cName;
      // A digit or a sign may continue a name but not begin one: "a-1" is one name, while "-1"
      // goes to ReadNumber.
      if (name && c != '+' && c != '-' && !(c >= '0' && c <= '9')) flags |= cNameStart;
      if (c >= '0' && c <= '9') flags |= cDigit | cHexDigit;
      if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) flags |= cHexDigit;
      if (c == '\n' || c == '\r') flags |= cLineEnd;
      if (c == '[' || c == ']' || c == '{' || c == '}') flags |= cBracket;
      Flags[c] = flags;
    }
  }
};

// The tables are static, so the pointer a lexer keeps in FClass stays valid however long the lexer
// lives.
const uint16_t* ClassTableFor(int32_t major) {
  static const TClassTable Old(1), VRML2(2), X3D(3);
  return major <= 1 ? Old.Flags : major == 2 ? VRML2.Flags : X3D.Flags;
}

}  // namespace

// Version, keyword set and class table must change together, as the token readers consult all
// three.
void TX3DLexer::SetVersion(const TX3DVersion& version) {
  FVersion = version;
  FKeywords = X3DVersionKeywords(version);
  FClass = ClassTableFor(version.Major);
}

// Drops the bytes before FMark (or before FPos without a mark), moves the rest to the front of the
// buffer and reads behind them. FMark, FPos, FBase and FEnd are adjusted; any other pointer or
// string_view into the window is stale afterwards.
bool TX3DLexer::Refill() {
  if (!FStream || FInputEnded) return false;
  const char* keep = FMark ? FMark : FPos;
  const size_t kept = static_cast<size_t>(FEnd - keep);
  const size_t posInKept = static_cast<size_t>(FPos - keep);
  // Growing at this point leaves at least half the buffer free for each read. With the first
  // buffer of 128 KiB, a token of 70000 bytes so far moves to one of 256 KiB.
  if (kept > FBufferSize / 2) {
    // A token longer than half the buffer (a huge name or number): grow, so that it stays in
    // one piece; doubling keeps the total work linear.
    size_t newSize = FBufferSize * 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(newSize);
    // Copied before FBuffer is replaced, since `keep` points into the old storage.
    std::memcpy(bigger.get(), keep, kept);
    FBuffer = std::move(bigger);
    FBufferSize = newSize;
  } else if (kept > 0) {
    // Source and target may overlap, hence memmove.
    std::memmove(FBuffer.get(), keep, kept);
  }
  // Counts the dropped bytes, so that Offset, and with it Column, stays correct after the move. It
  // has to run before FBase is set anew, because `keep` is measured from the old base.
  FBaseOffset += keep - FBase;
  FBase = FBuffer.get();
  if (FMark) FMark = FBase;
  FPos = FBase + posInKept;
  FEnd = FBase + kept;
  const int64_t n = FStream->Read(FBuffer.get() + kept, static_cast<int64_t>(FBufferSize - kept));
  // A failed or empty read ends the input for good: later calls return at the first test. The
  // result then says whether unread bytes remain.
  if (n <= 0) {
    FInputEnded = true;
    return FPos < FEnd;
  }
  FEnd += n;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Header

void TX3DLexer::ReadHeader() {
  // The line is gathered in a string of its own, so no mark is needed and refills may discard what
  // was read.
  std::string line;
  bool lineEnd = false, bounded = false;
  while (!lineEnd && !bounded) {
    while (FPos < FEnd) {
      const char c = *FPos;
      if (c == '\n' || c == '\r') {
        lineEnd = true;
        break;
      }
      line += c;
      ++FPos;
      if (line.size() >= MaxHeaderLine) {
        bounded = true;
        break;
      }
    }
    // When the input ends first, both flags stay false, which leads to the "Unexpected end of
    // file" error below.
    if (!lineEnd && !bounded && !Refill()) break;
  }

  // Tested before the line end is required: compressed data may hold no line end at all, and must
  // still be reported as gzip and not as a broken header.
  if (line.size() >= 2 && static_cast<unsigned char>(line[0]) == 0x1F &&
      static_cast<unsigned char>(line[1]) == 0x8B)
    throw EGzipCompressed("Stream is compressed by gzip");
  if (lineEnd) {
    // Of a CR LF pair just the CR is taken here. The LF is left for the first NextToken, which
    // skips it as whitespace and counts the line.
    const char c = *FPos++;
    ConsumedLineEnd(c);
  } else if (!bounded) {
    RaiseLexer("Unexpected end of file on the 1st line");
  }

  // A UTF-8 byte order mark is dropped only where the prefix follows it. `rest` is a view into
  // `line`, so `line` must not change while it is in use.
  auto matchPrefix = [&line](std::string_view prefix, std::string_view& rest) {
    std::string_view l = line;
    if (l.starts_with("\xEF\xBB\xBF") && StartsText(prefix, l.substr(3))) l.remove_prefix(3);
    if (!StartsText(prefix, l)) return false;
    rest = l.substr(prefix.size());
    return true;
  };
  // Compares the first blank-delimited word exactly: " utf8 some text" passes, "utf-8" does not.
  // Whatever follows that word is ignored.
  auto checkUtf8 = [this](std::string_view rest) {
    size_t b = 0;
    while (b < rest.size() && (rest[b] == ' ' || rest[b] == '\t')) ++b;
    size_t e = b;
    while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t') ++e;
    if (rest.substr(b, e - b) != "utf8")
      RaiseLexer("VRML 2.0 / X3D incorrect signature: only utf8 encoding supported");
  };
  const std::string_view incorrect = "Inventor / VRML / X3D Incorrect signature: ";

  std::string_view rest;
  TX3DVersion version;
  if (matchPrefix("#Inventor ", rest)) {
    version = {0, 0};
    if (!StartsText("V1.0 ascii", rest)) {
      // Trims trailing blanks and control characters, so that the version shown in the message
      // ends cleanly.
      size_t e = rest.size();
      while (e > 0 && static_cast<unsigned char>(rest[e - 1]) < 33) --e;
      RaiseLexer(Format("Inventor format detected, version \"%s\", but only Inventor 1.0 ascii "
                        "files are supported", rest.substr(0, e)));
    }
  } else if (matchPrefix("#VRML V1.0 ", rest)) {
    version = {1, 0};
    if (!StartsText("ascii", rest))
      RaiseLexer("Wrong VRML 1.0 signature: VRML 1.0 files must have \"ascii\" encoding");
  } else if (matchPrefix("#VRML Draft #2 V2.0 ", rest) || matchPrefix("#VRML V2.0 ", rest)) {
    version = {2, 0};
    checkUtf8(rest);
  } else if (matchPrefix("#X3D ", rest)) {
    // `i` walks through the rest of the line. For "V3.2 utf8" it passes 'V', reads major 3, the
    // period and minor 2, skips the blank and leaves "utf8" to checkUtf8.
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i >= rest.size() || rest[i] != 'V')
      RaiseLexer(std::string(incorrect) + "Expected \"V\" and version number");
    ++i;
    // Advances the shared `i` past the digits. No digits, or a number too large for 32 bits,
    // raises. The minor part is a whole number, not a decimal fraction: "3.10" gives minor 10.
    auto readNumber = [&](const char* what) {
      size_t b = i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
      const std::string_view digits = rest.substr(b, i - b);
      int32_t v = 0;
      auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size())
        RaiseLexer(std::string(incorrect) + "Incorrect " + what + " version number: " +
                   IntegerErrorText(digits));
      return v;
    };
    version.Major = readNumber("major");
    if (i >= rest.size() || rest[i] != '.')
      RaiseLexer(std::string(incorrect) + "Expected \".\" between major and minor version number");
    ++i;
    version.Minor = readNumber("minor");
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (version.Major < 3) RaiseLexer("Wrong X3D major version number, should be >= 3");
    checkUtf8(rest.substr(i));
  } else {
    RaiseLexer("VRML signature error : unrecognized signature");
  }

  if (bounded) {
    // A recognised header on an absurdly long first line: skip the rest of it.
    for (;;) {
      while (FPos < FEnd && *FPos != '\n' && *FPos != '\r') ++FPos;
      if (FPos < FEnd) break;
      // A cut-off line must still end somewhere: input that stops before a line end raises here,
      // as it does for a short header.
      if (!Refill()) RaiseLexer("Unexpected end of file on the 1st line");
    }
    const char c = *FPos++;
    ConsumedLineEnd(c);
  }
  SetVersion(version);
}

// ---------------------------------------------------------------------------------------------
// Tokens

template <bool Until>
inline void SkipRun(const char*& pos, const char* end, const uint16_t* classes, uint16_t flags) {
  // The cast to unsigned char keeps bytes from 0x80 up from indexing before the table. The
  // template argument picks one of the two loops at compile time.
  const char* p = pos;
  if constexpr (Until)
    while (p < end && !(classes[static_cast<unsigned char>(*p)] & flags)) ++p;
  else
    while (p < end && (classes[static_cast<unsigned char>(*p)] & flags)) ++p;
  pos = p;
}

namespace {

// The first byte `a` or `b` in [p, e), or e. The second search is bounded by the first hit,
// so a byte that is rare in the text costs no scan to the end of the window each time.
inline const char* FindFirstOf2(const char* p, const char* e, char a, char b) {
  // In ab\c" the quote is found at index 4, so the backslash is sought in the first 4 bytes and
  // found at 2, which is the result.
  auto first = static_cast<const char*>(std::memchr(p, a, static_cast<size_t>(e - p)));
  const char* bound = first ? first : e;
  auto second = static_cast<const char*>(std::memchr(p, b, static_cast<size_t>(bound - p)));
  return second ? second : bound;
}

}  // namespace

// Does for a whole run what ConsumedLineEnd does for one byte. Call it before the next Refill,
// while both pointers still lie in the window.
void TX3DLexer::ConsumedRun(const char* p, const char* stop) {
  const char* lastBreak = nullptr;
  for (const char* q = p;
       (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(stop - q))));) {
    ++FLine;
    lastBreak = q++;
  }
  // Only a CR after the last LF can move the line start further. In "a\nb\rc" the LF adds one line
  // and the CR makes 'c' column 1.
  const char* from = lastBreak ? lastBreak : p;
  if (auto cr = static_cast<const char*>(memrchr(from, '\r', static_cast<size_t>(stop - from))))
    lastBreak = cr;
  if (lastBreak) FLineStart = Offset(lastBreak + 1);
}

// On return FPos is at a byte without the flags, or at FEnd when the input has ended. Line ends
// are not counted, so the flags passed must not cover them; digits, hex digits and name characters
// do not.
void TX3DLexer::SkipWhile(uint16_t flags) {
  for (;;) {
    SkipRun<false>(FPos, FEnd, FClass, flags);
    if (FPos < FEnd || !Refill()) return;
  }
}

// Callers include cWhitespace in the flags, so the run stops before a line end and the line count
// stays right.
void TX3DLexer::SkipUntil(uint16_t flags) {
  for (;;) {
    SkipRun<true>(FPos, FEnd, FClass, flags);
    if (FPos < FEnd || !Refill()) return;
  }
}

void TX3DLexer::SkipWhitespaceAndComments() {
  for (;;) {
    while (FPos < FEnd) {
      const uint16_t flags = FClass[static_cast<unsigned char>(*FPos)];
      if (!(flags & cWhitespace)) break;
      const char c = *FPos++;
      // Comes after FPos has moved on, because ConsumedLineEnd takes FPos as the start of the new
      // line.
      if (flags & cLineEnd) ConsumedLineEnd(c);
    }
    if (FPos < FEnd) {
      if (*FPos != '#') return;
      ++FPos;
      // The comment runs up to the line end, which stays for the whitespace loop.
      for (;;) {
        FPos = FindFirstOf2(FPos, FEnd, '\n', '\r');
        if (FPos < FEnd || !Refill()) break;
      }
      // Back to the whitespace loop, since more blanks or another comment may follow; at the end
      // of the input the Refill below returns false and ends the loop.
      continue;
    }
    if (!Refill()) return;
  }
}

TX3DToken TX3DLexer::NextToken() {
  SkipWhitespaceAndComments();
  // At the end nothing is consumed, so further calls keep returning tkEnd.
  if (FPos == FEnd && !Refill()) {
    FToken = TX3DToken::tkEnd;
  } else {
    const unsigned char c = static_cast<unsigned char>(*FPos);
    bool done = true;
    // Punctuation that depends on the version is settled first; what is left undone is dispatched
    // by character class below. In these versions a period always goes to ReadNumber.
    if (FVersion.Major <= 1) {
      switch (c) {
        case '(': FToken = TX3DToken::tkOpenParen; break;
        case ')': FToken = TX3DToken::tkCloseParen; break;
        case '|': FToken = TX3DToken::tkBar; break;
        case ',': FToken = TX3DToken::tkComma; break;
        default: done = false;
      }
      if (done) ++FPos;
    } else if (c == '.') {
      // A period, unless a digit follows (then a number starts here).
      FMark = FPos++;
      const int next = PeekByte();
      const bool digit = next >= '0' && next <= '9';
      FPos = FMark;
      FMark = nullptr;
      done = !digit;
      if (done) {
        ++FPos;
        FToken = TX3DToken::tkPeriod;
      }
    } else if (c == ':' && FVersion.Major >= 3) {
      ++FPos;
      FToken = TX3DToken::tkColon;
    } else {
      done = false;
    }
    if (!done) {
      const uint16_t flags = FClass[c];
      if (c == '"') {
        ++FPos;
        ReadString();
      } else if (c == '+' || c == '-' || c == '.' || (flags & cDigit)) {
        ReadNumber();
      } else if (flags & cBracket) {
        ++FPos;
        FToken = c == '[' ? TX3DToken::tkOpenSquare
                 : c == ']' ? TX3DToken::tkCloseSquare
                 : c == '{' ? TX3DToken::tkOpenCurly
                            : TX3DToken::tkCloseCurly;
      } else if (flags & cNameStart) {
        ReadName();
      } else {
        // Characters that begin no token end up here, such as an apostrophe, a backslash outside a
        // string or a control character. The byte is consumed first, so the column is the one
        // after it.
        ++FPos;
        // Only printable characters go into the message as they are: a NUL or a control
        // character would cut or garble the text where it is shown.
        const std::string shown = (c >= 32 && c < 127) ? std::string(1, static_cast<char>(c)) : "?";
        RaiseLexer(Format("Illegal character in stream : %s (#%d)", shown, static_cast<int>(c)));
      }
    }
  }
  if (X3DLexerDebug) LogToken();
  return FToken;
}

// Entered just past the opening quote. The text is appended run by run to FTokenString, so a long
// string needs neither a mark nor a larger buffer. Line ends inside the quotes belong to the
// string.
void TX3DLexer::ReadString() {
  FTokenString.clear();
  for (;;) {
    const char* runStart = FPos;
    const char* stop = FindFirstOf2(FPos, FEnd, '"', '\\');
    FPos = stop;
    ConsumedRun(runStart, stop);
    FTokenString.append(runStart, stop);
    if (FPos == FEnd) {
      if (!Refill()) RaiseLexer("Unexpected end of file in the middle of string token");
      continue;
    }
    const char c = *FPos++;
    if (c == '"') break;
    // A backslash: the next character decides.
    if (FPos == FEnd && !Refill()) RaiseLexer("Unexpected end of file in the middle of string token");
    const char n = *FPos++;
    // This byte is in no run passed to ConsumedRun, so a line end after a backslash must be
    // counted separately.
    if (n == '\n' || n == '\r') ConsumedLineEnd(n);
    if (n == '\\' || n == '"') {
      FTokenString += n;
    } else {
      LogWarningFmt("X3D",
                    "Invalid X3D file: Invalid sequence in a string: \"\\%s\". Backslash must be "
                    "followed by another backslash or double quote, for SFString and MFString (in "
                    "X3D classic (VRML) encoding) and for MFString (in X3D XML encoding).",
                    {std::string_view(&n, 1)});
      // An unknown escape keeps both characters: \d stays \d, while \" becomes a plain quote.
      FTokenString += '\\';
      FTokenString += n;
    }
  }
  FToken = TX3DToken::tkString;
}

namespace {

// The float value of an integer token: its value, with "-0" (any count of zeros) as -0.0, so
// that a float field keeps the sign it was written with.
double IntegerTokenFloat(int64_t value, std::string_view text) {
  // An integer has no negative zero, so the sign is taken from the text, which must not be empty.
  return value == 0 && text[0] == '-' ? -0.0 : static_cast<double>(value);
}

}  // namespace

// Returns false before FPos moves, so ReadNumber can start again from the same byte; FTokenFloat
// may have been overwritten by then.
bool TX3DLexer::ReadSimpleNumber() {
  // [sign] digits [. digits], ended inside the window by a byte that continues no number.
  const char* const start = FPos;
  // Skips the first byte unchecked: NextToken has made sure that it is a sign, a digit or a
  // period.
  const char* p = start + 1;
  const char* const end = FEnd;
  while (p < end && (FClass[static_cast<unsigned char>(*p)] & cDigit)) ++p;
  // Digits up to the very end of the window may go on in the next block, so ReadNumber has to
  // decide. A number that ends the text takes this way too.
  if (p >= end) return false;
  bool fraction = false;
  if (*p == '.') {
    // A second period, as in ".5.6", is left to ReadNumber, which ends the first number before it.
    if (*start == '.') return false;
    fraction = true;
    ++p;
    while (p < end && (FClass[static_cast<unsigned char>(*p)] & cDigit)) ++p;
    if (p >= end) return false;
  } else if (*start == '.') {
    fraction = true;
  }
  // An exponent or a possible "0x" prefix needs the full reader.
  if (*p == 'e' || *p == 'E' || (*p == 'x' && !fraction)) return false;
  const std::string_view text(start, static_cast<size_t>(p - start));
  if (fraction) {
    if (!TextToFloat(text, FTokenFloat)) return false;
    FToken = TX3DToken::tkFloat;
  } else {
    std::string_view digits = text;
    if (digits[0] == '+') digits.remove_prefix(1);
    int64_t value;
    auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A lone sign or an integer beyond 64 bits is refused here; ReadNumber then raises the error
    // or turns the value into a float.
    if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size()) return false;
    FToken = TX3DToken::tkInteger;
    FTokenInteger = value;
    FTokenFloat = IntegerTokenFloat(value, text);
  }
  FNumberText = text;
  FPos = p;
  return true;
}

void TX3DLexer::ReadNumber() {
  // Most numbers are plain decimals lying whole in the window.
  if (ReadSimpleNumber()) return;
  // The number's text stays in one piece from FMark on, across refills.
  FMark = FPos;
  const char first = *FPos++;
  // Built anew at each use, since a refill moves the bytes and FMark with them.
  auto text = [this] { return std::string_view(FMark, static_cast<size_t>(FPos - FMark)); };
  // Takes the byte after 'e' whatever it is, a sign or the first digit, then the digits. Of "1ex"
  // the 'x' is taken as well, and finishFloat rejects the text.
  auto readExponent = [&] {
    FToken = TX3DToken::tkFloat;
    const int c = PeekByte();
    if (c < 0) RaiseLexer("Unexpected end of file in the middle of real constant");
    ++FPos;
    if (c == '\n' || c == '\r') ConsumedLineEnd(static_cast<char>(c));
    SkipWhile(cDigit);
  };
  auto finishFloat = [&] {
    FToken = TX3DToken::tkFloat;
    if (!TextToFloat(text(), FTokenFloat)) RaiseLexer(FloatErrorText(text()));
  };
  auto readFraction = [&] {
    SkipWhile(cDigit);
    const int c = PeekByte();
    if (c == 'e' || c == 'E') {
      ++FPos;
      readExponent();
    }
    finishFloat();
  };

  if (first == '.') {
    readFraction();
  } else {
    SkipWhile(cDigit);
    const int c = PeekByte();
    // Taken after PeekByte, which may refill; from here to ConvertInteger nothing moves the
    // window.
    const std::string_view t = text();
    // Just a single zero opens a hexadecimal number: "00x1" is the integer 00 followed by the name
    // x1.
    if (c == 'x' && (t == "0" || t == "-0" || t == "+0")) {
      ++FPos;
      ReadHexadecimal(first == '-');
    } else if (c == '.') {
      ++FPos;
      readFraction();
    } else if (c == 'e' || c == 'E') {
      ++FPos;
      readExponent();
      finishFloat();
    } else {
      ConvertInteger(t);
    }
  }
  // Set once all refills for this number are done. The view points into the window, which is why
  // it lasts only until the next token is read.
  FNumberText = text();
  FMark = nullptr;
}

void TX3DLexer::ReadHexadecimal(bool negative) {
  // Kept as a length and not as a pointer, because SkipWhile may move the window. For "-0x1F" it
  // is 3, the digits are "1F" and the token is -31.
  const size_t prefix = static_cast<size_t>(FPos - FMark);
  SkipWhile(cHexDigit);
  const char* digits = FMark + prefix;
  if (digits == FPos) RaiseLexer("StrHexToInt found unexpected end of string: no digits");
  uint64_t value = 0;
  auto [ptr, error] = std::from_chars(digits, FPos, value, 16);
  if (error != std::errc() || ptr != FPos)
    RaiseLexer(Format("Hexadecimal number \"%s\" does not fit in 64 bits",
                      std::string_view(FMark, static_cast<size_t>(FPos - FMark))));
  // Two's complement, as the 64 bits of the value: 0xFFFFFFFFFFFFFFFF is -1.
  FTokenInteger = static_cast<int64_t>(negative ? uint64_t(0) - value : value);
  // Converted from the signed value, so that TokenFloat and TokenInteger agree.
  FTokenFloat = static_cast<double>(FTokenInteger);
  FToken = TX3DToken::tkInteger;
}

// An integer beyond 64 bits becomes a float: 9223372036854775807 is still tkInteger,
// 9223372036854775808 is tkFloat. If the double range is exceeded too, or the text is a lone sign,
// it raises with both reasons.
void TX3DLexer::ConvertInteger(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t value = 0;
  auto [ptr, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (!t.empty() && error == std::errc() && ptr == t.data() + t.size()) {
    FToken = TX3DToken::tkInteger;
    FTokenInteger = value;
    FTokenFloat = IntegerTokenFloat(value, text);
    return;
  }
  if (TextToFloat(text, FTokenFloat)) {
    FToken = TX3DToken::tkFloat;
    return;
  }
  RaiseLexer(Format("Trying to treat \"%s\" as 64-bit integer failed (%s), trying to treat it as "
                    "a float also failed (%s)",
                    text, IntegerErrorText(text), FloatErrorText(text)));
}

void TX3DLexer::ReadName() {
  FMark = FPos++;
  SkipWhile(cName);
  const std::string_view word(FMark, static_cast<size_t>(FPos - FMark));
  FTokenName.assign(word);
  FMark = nullptr;
  TX3DKeyword keyword;
  // A keyword of another version is an ordinary name here, such as PROTO in a VRML 1.0 file.
  if (LookupKeyword(FTokenName, keyword) && FKeywords.Contains(keyword)) {
    FToken = TX3DToken::tkKeyword;
    FTokenKeyword = keyword;
  } else if (FVersion.Major >= 3 && FTokenName == "true") {
    // X3D files may also write the lower-case form. FTokenName keeps it as written, while the
    // keyword, and so DescribeToken, says TRUE.
    FToken = TX3DToken::tkKeyword;
    FTokenKeyword = TX3DKeyword::kwTRUE;
  } else if (FVersion.Major >= 3 && FTokenName == "false") {
    FToken = TX3DToken::tkKeyword;
    FTokenKeyword = TX3DKeyword::kwFALSE;
  } else {
    FToken = TX3DToken::tkName;
  }
}

void TX3DLexer::NextTokenForceName() {
  SkipWhitespaceAndComments();
  if (FPos == FEnd && !Refill()) {
    FToken = TX3DToken::tkEnd;
    // Raises without fail, as the token is tkEnd, so the code below has a byte to read.
    CheckTokenIs(TX3DToken::tkName);
  }
  // The first byte is taken even if it is a bracket: "{a" gives the name "{a". No keyword lookup
  // follows, so DEF comes out as tkName.
  FMark = FPos++;
  SkipUntil(cWhitespace | cBracket);
  FTokenName.assign(FMark, static_cast<size_t>(FPos - FMark));
  FMark = nullptr;
  FToken = TX3DToken::tkName;
  if (X3DLexerDebug) LogToken();
}

void TX3DLexer::NextTokenForceString() {
  SkipWhitespaceAndComments();
  if (FPos == FEnd && !Refill()) {
    FToken = TX3DToken::tkEnd;
    CheckTokenIs(TX3DToken::tkString);
  }
  if (*FPos == '"') {
    ++FPos;
    ReadString();
  } else {
    // A bare string keeps brackets, quotes and backslashes after its first byte as they are; no
    // escape is resolved.
    FMark = FPos++;
    SkipUntil(cWhitespace);
    FTokenString.assign(FMark, static_cast<size_t>(FPos - FMark));
    FMark = nullptr;
    FToken = TX3DToken::tkString;
  }
  if (X3DLexerDebug) LogToken();
}

std::string TX3DLexer::TokenX3DName() const { return DecodeX3DName(FTokenName); }

// Uses the text of the current number for the message. 3.4028235e38 still rounds to the largest
// single, 1e39 raises.
float TX3DLexer::TokenSingle() const {
  float result;
  if (!X3DDoubleToSingle(FTokenFloat, result)) RaiseLexer(FloatErrorText(FNumberText));
  return result;
}

// A keyword is shown in its table spelling, not as written. The kind is left out for a name, which
// returns early.
std::string TX3DLexer::DescribeToken() const {
  std::string result = X3DTokenDescription(FToken);
  switch (FToken) {
    case TX3DToken::tkKeyword:
      result += " \"";
      result += X3DKeywordName(FTokenKeyword);
      result += '"';
      break;
    case TX3DToken::tkName: return "\"" + FTokenName + "\"";
    case TX3DToken::tkFloat: result.append(1, ' ').append(FloatToStrWithDot(FTokenFloat)); break;
    case TX3DToken::tkInteger: result.append(1, ' ').append(IntToStr(FTokenInteger)); break;
    case TX3DToken::tkString: result += " \"" + FTokenString + "\""; break;
    default: break;
  }
  return result;
}

void TX3DLexer::RaiseExpected(std::string_view description) const {
  throw EX3DParserError(*this, "Expected " + std::string(description) + ", got " + DescribeToken());
}

void TX3DLexer::RaiseLexer(std::string_view message) const { throw EX3DLexerError(*this, message); }

void TX3DLexer::CheckTokenIsKeyword(TX3DKeyword keyword) const {
  if (!TokenIsKeyword(keyword))
    throw EX3DParserError(*this, Format("Expected keyword \"%s\", got %s", X3DKeywordName(keyword),
                                        DescribeToken()));
}

void TX3DLexer::LogToken() const { LogLine("X3D lexer", DescribeToken()); }

// ---------------------------------------------------------------------------------------------
// Escaping

std::string StringToX3DClassic(std::string_view text, bool addQuotes) {
  // Escapes just the two characters that ReadString resolves, so reading the result gives the text
  // back: a"b becomes "a\"b". Line ends are written as they are, which ReadString accepts.
  std::string result;
  result.reserve(text.size() + 2);
  if (addQuotes) result += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') result += '\\';
    result += c;
  }
  if (addQuotes) result += '"';
  return result;
}

std::string StringToX3DXml(std::string_view text, bool& replaced) {
  static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
  replaced = false;
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    switch (c) {
      case '&': result += "&amp;"; break;
      case '"': result += "&quot;"; break;
      case '\'': result += "&apos;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '\n': result += "&#xA;"; break;
      case '\r': result += "&#xD;"; break;
      // Attribute-value normalisation turns a literal TAB into a space when the file is read.
      case '\t': result += "&#x9;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          result += Replacement;
          replaced = true;
        } else if (static_cast<unsigned char>(c) < 0x80) {
          result += c;
        } else {
          int length = 0;
          // `length` tells how many bytes the decoder took; a result of 1 or less here means that
          // the byte begins no sequence.
          const uint32_t cp = UTF8CharacterToUnicode(text.data() + i, text.size() - i, length);
          const bool character = length > 1 && cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
                                 cp != 0xFFFF;
          if (character) {
            result.append(text.substr(i, static_cast<size_t>(length)));
            i += static_cast<size_t>(length);
            // Skips the ++i at the end of the loop, as `i` has already passed the whole character.
            continue;
          }
          result += Replacement;
          replaced = true;
          // A whole sequence of a code point XML refuses (a surrogate, an over-long form,
          // U+FFFE, U+FFFF) is one replacement; a byte of no sequence one each.
          if (length > 1) {
            i += static_cast<size_t>(length);
            continue;
          }
        }
    }
    ++i;
  }
  result += '"';
  return result;
}

std::string StringToX3DXml(std::string_view text) {
  // Needs no initial value: the overload sets it before anything else.
  bool replaced;
  std::string result = StringToX3DXml(text, replaced);
  if (replaced)
    LogWarning("X3D", "Text written to X3D XML holds characters that XML cannot hold, written as U+FFFD: " + result);
  return result;
}

namespace {

// XML 1.0 NameStartChar, and NameChar besides.
bool XmlNameStartCharacter(uint32_t c) {
  // The ranges leave out the multiplication sign (0xD7), the division sign (0xF7), 0x37E and the
  // surrogates, among others.
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool XmlNameCharacter(uint32_t c) {
  return XmlNameStartCharacter(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXmlName(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size();) {
    int length = 1;
    uint32_t c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      c = UTF8CharacterToUnicode(text.data() + i, text.size() - i, length);
      if (length < 2 || c == 0) return false;
    }
    // The first character has the stricter rule: "node-1" passes, while "1node" and "-a" fail at
    // once. A colon is accepted anywhere.
    if (!(i == 0 ? XmlNameStartCharacter(c) : XmlNameCharacter(c))) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

}  // namespace ostrel
