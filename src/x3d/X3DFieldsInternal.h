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
