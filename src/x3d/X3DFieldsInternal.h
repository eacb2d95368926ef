// What the field module's sources share: the text of numbers, vectors, matrices and list
// items as the fields write them (into caller buffers, without temporary strings), and the
// layout of lists in the classic encoding. Not part of the module's interface.
#pragma once

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "x3d/X3DFields.h"

namespace ostrel::x3dfields {

// The warning of a string field whose value the XML writer wrote with U+FFFD in place of what
// XML cannot hold: one per value.
void WarnXmlCharactersReplaced(const TX3DField& field);

// The last few answers of a lookup that a thread repeats often (the same few class names,
// tables and fields over and over), asked before the lookup itself: kept in a thread_local
// one, they answer the repeats without the lookup's lock or search. The entries start
// value-initialized: a match must refuse those whose answer is not filled in.
template <class TEntry, size_t Count = 8>
class TRecentAnswers {
public:
  // The first entry for which `match` is true; null for none.
  template <class TMatch>
  const TEntry* Find(TMatch&& match) const {
    for (const TEntry& entry : FEntries)
      if (match(entry)) return &entry;
    return nullptr;
  }
  // Keeps `entry` in place of the oldest.
  void Add(TEntry entry) {
    FEntries[FNext] = std::move(entry);
    FNext = (FNext + 1) % Count;
  }

private:
  TEntry FEntries[Count] = {};
  size_t FNext = 0;
};

// The one lasting copy of `text`, made at the first request and kept to the end of the
// program (nodes and fields may outlive any static object): for the few names the node
// classes give, shared by all their nodes. Thread-safe.
const std::string& LastingText(std::string_view text);

// A number of the precision T (float or double): ParseSingle or ParseFloat.
template <class T>
T ParseScalar(TX3DLexer& lexer) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
  if constexpr (std::is_same_v<T, float>) return ParseSingle(lexer);
  else return ParseFloat(lexer);
}

// The numbers of an XML attribute read in place, with the values the classic lexer gives
// them: the plain decimal forms [+|-] digits [. [digits]], [+|-] . digits, each with an
// optional exponent (e|E) [+|-] digits, separated by blanks, tabs, line ends and commas.
// Integers (no point, no exponent) are read as 64-bit integers, as the lexer's integer
// tokens. Every other text (hexadecimal, a comment, a name, a number beyond its range, a
// number glued to another character, a file before major version 2, where commas do not
// separate, or the lexer's debug log on) is declined: a read returns false, and the caller
// reads the whole attribute through the lexer, which gives that text its own value, warning
// or error.
class TXmlNumbers {
public:
  TXmlNumbers(std::string_view text, const TX3DVersion& version)
      : FPos(text.data()), FEnd(text.data() + text.size()), FUsable(version.Major >= 2 && !X3DLexerDebug) {}

  // Whether the attribute may be read here at all.
  bool Usable() const { return FUsable; }
  // Skips the separators; true when nothing follows them.
  bool AtEnd() {
    while (FPos < FEnd && IsSeparator(*FPos)) ++FPos;
    return FPos == FEnd;
  }
  // The next number as a double (ParseFloat), a single (ParseSingle) or a 32-bit integer
  // (an integer token within the 32-bit range).
  bool Read(double& value) {
    bool integer;
    int64_t integerValue;
    if (!Scan(value, integer, integerValue)) return false;
    // An integer read as a float keeps its sign also when it is zero ("-0" is -0.0).
    if (integer) value = integerValue == 0 && FNegative ? -0.0 : static_cast<double>(integerValue);
    return true;
  }
  bool Read(float& value) {
    double d;
    return Read(d) && X3DDoubleToSingle(d, value);
  }
  bool Read(int32_t& value) {
    // The usual short integers at once: [-] digits and a separator, all within the next
    // eight characters, read from one chunk of them (the position then passes the separator
    // too, so that the chain from one number to the next is a single load).
    if (const char* p = FPos; FUsable) {
      if (p < FEnd && IsSeparator(*p))
        while (++p < FEnd && IsSeparator(*p)) {
        }
      if (FEnd - p >= 8) {
        const uint64_t chunk = Chunk(p);
        const int negative = static_cast<char>(chunk) == '-';
        const uint64_t digits = chunk >> (8 * negative);
        const int count = LeadingDigits(digits);
        const int after = negative + count;
        if (count > 0 && after < 8 && IsSeparator(static_cast<char>(chunk >> (8 * after)))) {
          const auto magnitude = static_cast<int32_t>(DigitsValue(digits, count));
          value = negative ? -magnitude : magnitude;
          FPos = p + after + 1;
          return true;
        }
      }
    }
    double d;
    bool integer;
    int64_t integerValue;
    if (!Scan(d, integer, integerValue) || !integer || integerValue < INT32_MIN || integerValue > INT32_MAX)
      return false;
    value = static_cast<int32_t>(integerValue);
    return true;
  }
  // `count` numbers of the precision T into values[0 .. count-1].
  template <class T>
  bool ReadArray(T* values, int count) {
    for (int i = 0; i < count; ++i)
      if (!Read(values[i])) return false;
    return true;
  }

  // Whether `c` separates numbers.
  static bool IsSeparator(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code <= ',' && ((SeparatorBits >> code) & 1) != 0;
  }

  // The place of the next read, for readers of many numbers at once that go over the text
  // themselves: they move it only to just after a number they have read as Read does, or
  // past separators.
  const char* Position() const { return FPos; }
  const char* End() const { return FEnd; }
  void SetPosition(const char* p) { FPos = p; }

  // The eight characters from p on, the first in the lowest byte (p + 8 <= End()). Both
  // helpers are inlined also into the processor-specific forms of the list readers.
  [[gnu::always_inline]] static uint64_t Chunk(const char* p) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    if constexpr (std::endian::native == std::endian::big) chunk = __builtin_bswap64(chunk);
    return chunk;
  }
  // The value of the first `count` (1 to 8) characters of a chunk, all digits: the others
  // are shifted out (with any borrow from them) and those before become leading zeros.
  [[gnu::always_inline]] static uint32_t DigitsValue(uint64_t chunk, int count) {
    uint64_t v = (chunk - 0x3030303030303030u) << (64 - 8 * count);
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
        32;
    return static_cast<uint32_t>(v);
  }

private:
  static constexpr uint64_t SeparatorBits =
      (uint64_t(1) << ' ') | (uint64_t(1) << '\n') | (uint64_t(1) << ',') | (uint64_t(1) << '\r') | (uint64_t(1) << '\t');
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // How many digits a chunk starts with (0 to 8). A character other than a digit may turn
  // the test of the characters after it (a carry), never of those before it.
  static int LeadingDigits(uint64_t chunk) {
    const uint64_t other = ((chunk & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
                           (((chunk + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u);
    return other ? std::countr_zero(other) >> 3 : 8;
  }
  // Adds the digits from p on to `mantissa` (times ten per digit); the sum is exact while
  // there are at most 19 digits (beyond, it wraps, and the caller does not use it).
  const char* AddDigits(const char* p, uint64_t& mantissa) const {
    // Up to eight digits at a time while eight characters remain.
    while (FEnd - p >= 8) {
      const uint64_t chunk = Chunk(p);
      const int count = LeadingDigits(chunk);
      if (count == 0) return p;
      mantissa = mantissa * DigitPowers[count] + DigitsValue(chunk, count);
      p += count;
      if (count < 8) return p;
    }
    for (; p < FEnd && IsDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    return p;
  }
  // 10^n for n digits of a chunk.
  static constexpr uint64_t DigitPowers[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  // One number after the separators: its double value when it has a point or an exponent,
  // else its integer value. The double is the correctly rounded value of the text (that of
  // from_chars): computed here when its at most 19 digits make an exact double (at most
  // 2^53) and the power of ten is exact too (at most 22), where one division or
  // multiplication rounds correctly; through from_chars otherwise.
  bool Scan(double& value, bool& integer, int64_t& integerValue) {
    if (!FUsable || AtEnd()) return false;
    const char* p = FPos;
    const bool negative = *p == '-';
    FNegative = negative;
    const bool plus = *p == '+';
    if (plus || negative) ++p;
    const char* const digits = p;
    uint64_t mantissa = 0;
    p = AddDigits(p, mantissa);
    const bool integerDigits = p > digits;
    int64_t exponent = 0;
    ptrdiff_t digitCount = p - digits;
    integer = true;
    if (p < FEnd && *p == '.') {
      const char* const fraction = ++p;
      p = AddDigits(p, mantissa);
      if (!integerDigits && p == fraction) return false;
      exponent = -(p - fraction);
      digitCount += p - fraction;
      integer = false;
    } else if (!integerDigits) {
      return false;
    }
    if (p < FEnd && (*p == 'e' || *p == 'E')) {
      ++p;
      const bool negativeExponent = p < FEnd && *p == '-';
      if (p < FEnd && (*p == '+' || *p == '-')) ++p;
      const char* const exponentDigits = p;
      int64_t written = 0;
      for (; p < FEnd && IsDigit(*p); ++p) written = std::min<int64_t>(written * 10 + (*p - '0'), ExponentLimit);
      if (p == exponentDigits) return false;
      exponent += negativeExponent ? -written : written;
      integer = false;
    }
    if (p < FEnd && !IsSeparator(*p)) return false;
    if (integer && digitCount <= MaxPlainDigits) {
      // No 18-digit number overflows 64 bits.
      integerValue = negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa);
      FPos = p;
      return true;
    }
    if (!integer && digitCount <= 19 && mantissa <= ExactMantissa && exponent >= -MaxExactPower &&
        exponent <= MaxExactPower) {
      const double m = static_cast<double>(mantissa);
      const double magnitude = exponent < 0 ? m / ExactPowers[-exponent] : m * ExactPowers[exponent];
      value = negative ? -magnitude : magnitude;
      FPos = p;
      return true;
    }
    const char* const start = plus ? FPos + 1 : FPos;
    const auto [end, error] = integer ? std::from_chars(start, p, integerValue)
                                      : std::from_chars(start, p, value, std::chars_format::general);
    if (error != std::errc() || end != p) return false;
    FPos = p;
    return true;
  }

  // The powers of ten that doubles hold exactly.
  static constexpr int MaxExactPower = 22;
  static constexpr double ExactPowers[MaxExactPower + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // The largest integer below which every integer is an exact double.
  static constexpr uint64_t ExactMantissa = uint64_t(1) << 53;
  // Exponents beyond any double are held at this magnitude (from_chars reads them).
  static constexpr int64_t ExponentLimit = 1000000;
  // One rounding per operation, in the operation's own precision.
  static_assert(FLT_EVAL_METHOD == 0);
  static constexpr ptrdiff_t MaxPlainDigits = 18;

  const char* FPos;
  // Whether the number Scan read last had a minus sign.
  bool FNegative = false;
  const char* const FEnd;
  const bool FUsable;
};

// Number lists in XML attributes from this size on are read in parallel pieces.
inline constexpr size_t XmlParallelTextSize = 256 * 1024;

// Reads an XML attribute of a numeric field: the field's ReadNumbers over the attribute in
// place, which must take the whole text; otherwise the field's value is restored (and false
// returned) and ParseXmlNumbersAttribute has the lexer's road (TX3DField's) read the text.
template <class TField>
bool ReadXmlNumbersAttribute(TField& field, std::string_view text, const TX3DReader& reader) {
  TXmlNumbers numbers(text, reader.Version());
  if (!numbers.Usable()) return false;
  const auto saved = field.Value();
  if (field.ReadNumbers(numbers, reader) && numbers.AtEnd()) return true;
  field.SetValue(saved);
  return false;
}
template <class TField>
void ParseXmlNumbersAttribute(TField& field, std::string_view text, TX3DReader& reader) {
  if (!ReadXmlNumbersAttribute(field, text, reader)) field.TX3DField::ParseXMLAttribute(text, reader);
}

// Room for the text of one number.
inline constexpr size_t NumberTextSize = 32;
// Room for the text of one list item (a 4x4 matrix of doubles with its line ends).
inline constexpr size_t ItemTextSize = 16 * NumberTextSize + 8;

// The largest magnitude of a double whose text of 15 significant digits reads back as a
// finite double (DBL_MAX itself rounds up to "1.79769313486232e+308", beyond the range).
inline constexpr double DoubleWriteLimit = 1.79769313486231e308;

// The "%g" form with 15 significant digits and '.', whatever the locale. The text always
// reads back in the number's precision: a value that is no number (only code can set one:
// the readers refuse "nan" and numbers beyond range) is written as 0, an infinity (and a
// double too close to DBL_MAX) as the largest magnitude of its sign that reads back.
inline char* FloatChars(char* p, double value) {
  if (!(std::fabs(value) <= DoubleWriteLimit)) [[unlikely]]
    value = std::isnan(value) ? 0.0 : std::copysign(DoubleWriteLimit, value);
  return std::to_chars(p, p + NumberTextSize, value, std::chars_format::general, 15).ptr;
}
// A single widened to double (0.1f is "0.100000001490116"); an infinity is written as
// FLT_MAX with its sign ("3.40282346638529e+38", which reads back as FLT_MAX), NaN as 0.
inline char* FloatChars(char* p, float value) {
  if (!(std::fabs(value) <= FLT_MAX)) [[unlikely]]
    value = std::isnan(value) ? 0.0f : std::copysign(FLT_MAX, value);
  return FloatChars(p, static_cast<double>(value));
}
inline char* IntegerChars(char* p, int64_t value) { return std::to_chars(p, p + NumberTextSize, value).ptr; }

// The components separated by single blanks.
template <class TVector>
char* VectorChars(char* p, const TVector& v) {
  for (int i = 0; i < TVector::Count; ++i) {
    if (i > 0) *p++ = ' ';
    p = FloatChars(p, v.Data[i]);
  }
  return p;
}

// The number of columns (and rows) of a matrix type.
template <class TMatrix>
inline constexpr int MatrixSize = static_cast<int>(sizeof(TMatrix::Data) / sizeof(TMatrix::Data[0]));

// Column `c` of a matrix as the components separated by single blanks.
template <class TMatrix>
char* MatrixColumnChars(char* p, const TMatrix& m, int c) {
  for (int k = 0; k < MatrixSize<TMatrix>; ++k) {
    if (k > 0) *p++ = ' ';
    p = FloatChars(p, m.Data[c][k]);
  }
  return p;
}

// The text of one list item; Booleans depend on the encoding. Matrices are one line per
// column joined by CR LF.
inline char* ItemChars(char* p, TByteBool item, TX3DFileEncoding encoding) {
  const std::string_view text = encoding == TX3DFileEncoding::feXml ? (item ? "true" : "false")
                                                                      : (item ? "TRUE" : "FALSE");
  return std::copy(text.begin(), text.end(), p);
}
inline char* ItemChars(char* p, int32_t item, TX3DFileEncoding) { return IntegerChars(p, item); }
inline char* ItemChars(char* p, float item, TX3DFileEncoding) { return FloatChars(p, item); }
inline char* ItemChars(char* p, double item, TX3DFileEncoding) { return FloatChars(p, item); }
template <class T>
char* ItemChars(char* p, const TGenericVector2<T>& item, TX3DFileEncoding) { return VectorChars(p, item); }
template <class T>
char* ItemChars(char* p, const TGenericVector3<T>& item, TX3DFileEncoding) { return VectorChars(p, item); }
template <class T>
char* ItemChars(char* p, const TGenericVector4<T>& item, TX3DFileEncoding) { return VectorChars(p, item); }
template <class TMatrix>
char* MatrixChars(char* p, const TMatrix& item) {
  for (int c = 0; c < MatrixSize<TMatrix>; ++c) {
    if (c > 0) {
      *p++ = '\r';
      *p++ = '\n';
    }
    p = MatrixColumnChars(p, item, c);
  }
  return p;
}
template <class T>
char* ItemChars(char* p, const TGenericMatrix3<T>& item, TX3DFileEncoding) { return MatrixChars(p, item); }
template <class T>
char* ItemChars(char* p, const TGenericMatrix4<T>& item, TX3DFileEncoding) { return MatrixChars(p, item); }

// Writes the text in `buffer` up to `end`.
inline void WriteChars(TX3DWriter& writer, const char* buffer, const char* end) {
  writer.Write(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}
template <class T>
  requires std::is_floating_point_v<T>
void WriteFloat(TX3DWriter& writer, T value) {
  char buffer[NumberTextSize];
  WriteChars(writer, buffer, FloatChars(buffer, value));
}

// `value` as the class `T` that interpolates it; raises EConvertError "Invalid class
// typecast" for another class.
[[noreturn]] void RaiseInvalidLerpValue(const TX3DField& value);
template <class T>
const T& LerpValue(const TX3DField& value) {
  const auto* result = dynamic_cast<const T*>(&value);
  if (!result) RaiseInvalidLerpValue(value);
  return *result;
}
// Reads a list value of the classic encoding: "[" items "]", or one item without brackets.
// `reserve()` runs when a bracket opens; `parseItem()` reads and stores one item. From major
// version 2 the lexer takes commas as whitespace; below it a comma must follow every item but
// the last (and may follow the last).
template <class TReserve, class TParseItem>
void ParseClassicList(TX3DLexer& lexer, TReserve&& reserve, TParseItem&& parseItem) {
  if (lexer.Token() != TX3DToken::tkOpenSquare) {
    parseItem();
    return;
  }
  lexer.NextToken();
  reserve();
  const bool commas = lexer.Version().Major < 2;
  while (lexer.Token() != TX3DToken::tkCloseSquare) {
    parseItem();
    if (lexer.Token() == TX3DToken::tkCloseSquare) break;
    if (commas) {
      lexer.CheckTokenIs(TX3DToken::tkComma);
      lexer.NextToken();
    }
  }
  lexer.NextToken();
}

// Reads items up to the end of an XML attribute (no brackets).
template <class TParseItem>
void ParseXmlList(TX3DLexer& lexer, TParseItem&& parseItem) {
  while (lexer.Token() != TX3DToken::tkEnd) parseItem();
}

// Writes `count` items in the classic list layout: "[]" for none, the item alone for one,
// otherwise "[" and a line end, every item followed by ",", a line end after the last item
// and after each for which `lineBreakAfter(i)` holds (else a blank), item lines indented one
// level deeper when there are at most 10 items, and "]" on its own indented line.
// `itemText(i)` gives the text of item i (valid until the next call).
template <class TItemText, class TLineBreak>
void SaveClassicList(TX3DWriter& writer, int64_t count, TItemText&& itemText, TLineBreak&& lineBreakAfter) {
  if (count == 0) {
    writer.Write("[]");
    return;
  }
  if (count == 1) {
    writer.Write(itemText(0));
    return;
  }
  writer.Writeln("[");
  writer.IncIndent();
  const bool indented = count <= 10;
  bool lineStart = true;
  for (int64_t i = 0; i < count; ++i) {
    if (lineStart && indented) writer.WriteIndent("");
    writer.Write(itemText(i));
    lineStart = i == count - 1 || lineBreakAfter(i);
    writer.Write(lineStart ? std::string_view(",\r\n") : std::string_view(", "));
  }
  writer.DecIndent();
  writer.WriteIndent("]");
}

// Writes `count` items separated by single blanks (the XML form of a list).
template <class TItemText>
void SaveXmlList(TX3DWriter& writer, int64_t count, TItemText&& itemText) {
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) writer.Write(" ");
    writer.Write(itemText(i));
  }
}

}  // namespace ostrel::x3dfields
