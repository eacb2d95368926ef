// What the field module's sources share: the text of numbers, vectors, matrices and list
// items as the fields write them (into caller buffers, without temporary strings), and the
// layout of lists in the classic encoding. Not part of the module's interface.
#pragma once

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "x3d/X3DFields.h"

namespace ostrel::x3dfields {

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
    if (integer) value = static_cast<double>(integerValue);
    return true;
  }
  bool Read(float& value) {
    double d;
    return Read(d) && X3DDoubleToSingle(d, value);
  }
  bool Read(int32_t& value) {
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

private:
  static bool IsSeparator(char c) { return c == ' ' || c == '\n' || c == ',' || c == '\r' || c == '\t'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  const char* SkipDigits(const char* p) const {
    while (p < FEnd && IsDigit(*p)) ++p;
    return p;
  }
  // One number after the separators: its double value when it has a point or an exponent,
  // else its integer value.
  bool Scan(double& value, bool& integer, int64_t& integerValue) {
    if (!FUsable || AtEnd()) return false;
    const char* p = FPos;
    const bool plus = *p == '+';
    if (plus || *p == '-') ++p;
    const char* const digits = p;
    p = SkipDigits(p);
    const bool integerDigits = p > digits;
    integer = true;
    if (p < FEnd && *p == '.') {
      const char* const fraction = ++p;
      p = SkipDigits(p);
      if (!integerDigits && p == fraction) return false;
      integer = false;
    } else if (!integerDigits) {
      return false;
    }
    if (p < FEnd && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < FEnd && (*p == '+' || *p == '-')) ++p;
      const char* const exponent = p;
      p = SkipDigits(p);
      if (p == exponent) return false;
      integer = false;
    }
    if (p < FEnd && !IsSeparator(*p)) return false;
    if (integer && p - digits <= MaxPlainDigits) {
      // No 18-digit number overflows 64 bits: summed without checks.
      uint64_t magnitude = 0;
      for (const char* d = digits; d < p; ++d) magnitude = magnitude * 10 + static_cast<unsigned>(*d - '0');
      integerValue = *FPos == '-' ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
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

  static constexpr ptrdiff_t MaxPlainDigits = 18;

  const char* FPos;
  const char* const FEnd;
  const bool FUsable;
};

// Reads an XML attribute of a numeric field: the field's ReadNumbers over the attribute in
// place, which must take the whole text; otherwise the field's value is restored and the
// lexer's road (TX3DField's) reads the text.
template <class TField>
void ParseXmlNumbersAttribute(TField& field, std::string_view text, TX3DReader& reader) {
  TXmlNumbers numbers(text, reader.Version());
  if (numbers.Usable()) {
    const auto saved = field.Value();
    if (field.ReadNumbers(numbers, reader) && numbers.AtEnd()) return;
    field.SetValue(saved);
  }
  field.TX3DField::ParseXMLAttribute(text, reader);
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
