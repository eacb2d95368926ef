// The single-value field types and the unpacking of pixel integers.
#include <algorithm>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelQuaternions.h"
#include "images/OstrelImages.h"
#include "x3d/X3DFields.h"
#include "x3d/X3DFieldsInternal.h"

namespace ostrel {

using namespace x3dfields;

// ---------------------------------------------------------------------------------------------
// Pixel integer unpacking

void UnpackPixelGrayscale(int32_t pixel, uint8_t* destination) {
  // The cast keeps the low eight bits, so 0x1FF is stored as 0xFF and anything above the
  // component's own byte is dropped without an error.
  destination[0] = static_cast<uint8_t>(pixel);
}

// The components sit in the integer with the first one highest: 0x80FF gives gray 0x80 and alpha
// 0xFF. Bits above the low sixteen are ignored.
void UnpackPixelGrayscaleAlpha(int32_t pixel, uint8_t* destination) {
  const auto v = static_cast<uint32_t>(pixel);
  destination[0] = static_cast<uint8_t>(v >> 8);
  destination[1] = static_cast<uint8_t>(v);
}

// Red is taken from bits 16 to 23, so 0xFF8000 unpacks to 255, 128, 0. The top byte of the integer
// plays no part.
void UnpackPixelRGB(int32_t pixel, uint8_t* destination) {
  const auto v = static_cast<uint32_t>(pixel);
  destination[0] = static_cast<uint8_t>(v >> 16);
  destination[1] = static_cast<uint8_t>(v >> 8);
  destination[2] = static_cast<uint8_t>(v);
}

void UnpackPixelRGBA(int32_t pixel, uint8_t* destination) {
  // A pixel whose first component is 0x80 or more arrives as a negative int32_t. Going through
  // uint32_t keeps its bits and makes the shifts unsigned: 0x80112233 gives 0x80, 0x11, 0x22,
  // 0x33.
  const auto v = static_cast<uint32_t>(pixel);
  destination[0] = static_cast<uint8_t>(v >> 24);
  destination[1] = static_cast<uint8_t>(v >> 16);
  destination[2] = static_cast<uint8_t>(v >> 8);
  destination[3] = static_cast<uint8_t>(v);
}

namespace x3dfields {

// Does not return: it throws, naming the class of the field that was offered as an interpolation
// end.
void RaiseInvalidLerpValue(const TX3DField& value) {
  throw EConvertError(std::string("Invalid class typecast: cannot interpolate a ") + value.ClassName());
}

}  // namespace x3dfields

namespace {

// The value of `field` (a vector or matrix field) := its record type's Lerp of the two values,
// the fraction in the precision of the components.
template <class TField>
void AssignRecordLerp(TField& field, double fraction, const TX3DField& value1, const TX3DField& value2) {
  using TValue = typename TField::TValueType;
  // The interpolated record is complete before SetValue stores it, so the field may itself be one
  // of the two ends.
  field.SetValue(TValue::Lerp(static_cast<typename TValue::TScalar>(fraction),
                              LerpValue<TField>(value1).Value(), LerpValue<TField>(value2).Value()));
}

// A parsed number, multiplied by the reader's angle factor when `angle`.
double AngleScaled(double value, const TX3DReader& reader, bool angle) {
  return angle ? value * reader.AngleConversionFactor() : value;
}

// A parsed single into `field`, then multiplied by the reader's angle factor for an angle.
void SetParsedSingle(TSFFloat& field, float value, const TX3DReader& reader) {
  // The raw number is stored first and then read back through Value(), so the scaling works on
  // what SetValue made of it. With a factor of 0.5, a parsed 90 is held as 90 and then as 45.
  field.SetValue(value);
  if (field.Angle()) field.SetValue(static_cast<float>(field.Value() * reader.AngleConversionFactor()));
}

// A rotation from its parsed axis and angle: the angle by the reader's angle factor.
TVector4 ParsedRotation(const float axis[3], float angle, const TX3DReader& reader) {
  // Only the angle is scaled. The axis is kept as written, without normalizing, so it may be the
  // zero vector that RotatedPoint checks for.
  return TVector4(axis[0], axis[1], axis[2], static_cast<float>(angle * reader.AngleConversionFactor()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSFBool

void TSFBool::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  constexpr std::string_view expected = "boolean constant (TRUE, FALSE)";
  lexer.CheckTokenIsOneOf({TX3DToken::tkKeyword, TX3DToken::tkInteger}, expected);
  // The error describes the lexer's current token, so this has to be called before NextToken moves
  // past the offending one.
  auto raiseWrong = [&lexer, expected] {
    throw EX3DParserError(lexer, "Expected " + std::string(expected) + ", got " + lexer.DescribeToken());
  };
  if (lexer.Token() == TX3DToken::tkKeyword) {
    if (lexer.TokenKeyword() == TX3DKeyword::kwTRUE) SetValue(true);
    else if (lexer.TokenKeyword() == TX3DKeyword::kwFALSE) SetValue(false);
    else raiseWrong();
  } else {
    // Numbers other than 0 and 1 are refused, so 2 is an error and does not count as true.
    if (lexer.TokenInteger() != 0 && lexer.TokenInteger() != 1) raiseWrong();
    SetValue(lexer.TokenInteger() == 1);
    // The value has already been accepted at this point; newer versions only add a warning to it.
    if (lexer.Version().Major >= 2)
      LogWarning("X3D", "In X3D and VRML >= 2.0 you cannot express boolean values as 0 (instead of "
                        "FALSE) or 1 (instead of TRUE)");
  }
  // As in the other token-based ParseValue methods, the lexer is left on the token after the
  // value. This comes last because the checks above all read the current token.
  lexer.NextToken();
}

// Decides the plain spellings without building a lexer. A result of false means that the text was
// not handled here, and the field then still has its old value.
bool TSFBool::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  // The lexer skips the same blanks, and from major version 3 on reads the lower-case words
  // as the keywords.
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // A blank or empty text has to be caught before the substr below, which throws for a start
  // position of npos.
  if (first == std::string_view::npos || reader.Version().Major < 3 || X3DLexerDebug) return false;
  // The length runs from the first to the last character that is not blank: for " true " these are
  // positions 1 and 4, giving 4 + 1 - 1 = 4 characters.
  const std::string_view word = text.substr(first, text.find_last_not_of(blanks) + 1 - first);
  // Only the all-lower and all-upper spellings are matched; "True" falls through to the false
  // result.
  if (word == "true" || word == "TRUE") SetValue(true);
  else if (word == "false" || word == "FALSE") SetValue(false);
  else return false;
  return true;
}

void TSFBool::SaveToStreamValue(TX3DWriter& writer) const {
  char buffer[8];
  WriteChars(writer, buffer, ItemChars(buffer, TByteBool(FValue), writer.Encoding()));
}

// ---------------------------------------------------------------------------------------------
// TSFFloat, TSFDouble

void TSFFloat::ParseValue(TX3DLexer& lexer, TX3DReader& reader) { SetParsedSingle(*this, ParseSingle(lexer), reader); }

void TSFFloat::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  ParseXmlNumbersAttribute(*this, text, reader);
}

bool TSFFloat::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  return ReadXmlNumbersAttribute(*this, text, reader);
}

// The number goes into a local first, so a failed read returns false with the field unchanged. An
// angle is scaled here just as in ParseValue, which keeps both ways of reading in agreement.
bool TSFFloat::ReadNumbers(TXmlNumbers& numbers, const TX3DReader& reader) {
  float value;
  if (!numbers.Read(value)) return false;
  SetParsedSingle(*this, value, reader);
  return true;
}

void TSFFloat::SaveToStreamValue(TX3DWriter& writer) const { WriteFloat(writer, FValue); }

bool TSFFloat::EqualsField(const TX3DField& other) const {
  // The static_cast relies on the inherited comparison having accepted the other field first, so
  // the order of the two conditions matters.
  return TInherited::EqualsField(other) &&
         static_cast<const TSFFloat&>(other).FMustBeNonnegative == FMustBeNonnegative;
}

void TSFFloat::Assign(const TX3DFileItem& source) {
  // The flag is taken over before the inherited Assign runs, so it is already the source's when
  // the rest is copied. A source of another class leaves the flag alone and is left to the
  // inherited method to handle.
  if (const auto* s = dynamic_cast<const TSFFloat*>(&source)) FMustBeNonnegative = s->FMustBeNonnegative;
  TInherited::Assign(source);
}

void TSFFloat::AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) {
  // Both ends are copied to locals before SetValue, so this field can be one of them. The fraction
  // is not clamped: between 2 and 6, 0.25 gives 3 and 1.5 gives 8.
  const float a = LerpValue<TSFFloat>(value1).FValue, b = LerpValue<TSFFloat>(value2).FValue;
  SetValue(static_cast<float>(a + (b - a) * fraction));
}

void TSFDouble::ParseValue(TX3DLexer& lexer, TX3DReader& reader) {
  // The angle factor is applied in double precision before the one SetValue call, while TSFFloat
  // stores the raw number first.
  SetValue(AngleScaled(ParseFloat(lexer), reader, FAngle));
}

void TSFDouble::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  ParseXmlNumbersAttribute(*this, text, reader);
}

bool TSFDouble::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  return ReadXmlNumbersAttribute(*this, text, reader);
}

bool TSFDouble::ReadNumbers(TXmlNumbers& numbers, const TX3DReader& reader) {
  double value;
  // Returning before SetValue keeps the old value when no number could be read.
  if (!numbers.Read(value)) return false;
  SetValue(AngleScaled(value, reader, FAngle));
  return true;
}

void TSFDouble::SaveToStreamValue(TX3DWriter& writer) const { WriteFloat(writer, FValue); }

void TSFDouble::AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) {
  const double a = LerpValue<TSFDouble>(value1).FValue, b = LerpValue<TSFDouble>(value2).FValue;
  SetValue(a + (b - a) * fraction);
}

// ---------------------------------------------------------------------------------------------
// TSFLong

void TSFLong::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  lexer.CheckTokenIs(TX3DToken::tkInteger);
  // The lexer's integer is held in 64 bits so that the range can be tested before narrowing.
  const int64_t value = lexer.TokenInteger();
  // A number that does not fit is replaced, not truncated, and parsing goes on: 2147483648 is
  // logged and stored as -1, while -2147483648 still fits and is kept.
  if (value < INT32_MIN || value > INT32_MAX) {
    LogWarningFmt("X3D", "Integer in the file is out of 32-bit range: %d", {value});
    SetValue(-1);
  } else {
    SetValue(static_cast<int32_t>(value));
  }
  // The token is consumed in both branches, so an out-of-range number does not stop the rest of
  // the file from being read.
  lexer.NextToken();
}

void TSFLong::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  ParseXmlNumbersAttribute(*this, text, reader);
}

bool TSFLong::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  return ReadXmlNumbersAttribute(*this, text, reader);
}

bool TSFLong::ReadNumbers(TXmlNumbers& numbers, const TX3DReader&) {
  int32_t value;
  if (!numbers.Read(value)) return false;
  SetValue(value);
  return true;
}

void TSFLong::SaveToStreamValue(TX3DWriter& writer) const {
  char buffer[NumberTextSize];
  // IntegerChars fills the buffer and returns the end of the text. WriteChars writes the
  // characters between the two pointers, so no terminating null is needed.
  WriteChars(writer, buffer, IntegerChars(buffer, FValue));
}

bool TSFLong::EqualsField(const TX3DField& other) const {
  return TInherited::EqualsField(other) &&
         static_cast<const TSFLong&>(other).FMustBeNonnegative == FMustBeNonnegative;
}

void TSFLong::Assign(const TX3DFileItem& source) {
  // As in TSFFloat, the flag is copied ahead of the inherited Assign, and only from a field of
  // this class.
  if (const auto* s = dynamic_cast<const TSFLong*>(&source)) FMustBeNonnegative = s->FMustBeNonnegative;
  TInherited::Assign(source);
}

// ---------------------------------------------------------------------------------------------
// TSFString, TSFStringEnum

void TSFString::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  lexer.CheckTokenIs(TX3DToken::tkString);
  SetValue(lexer.TokenString());
  lexer.NextToken();
}

void TSFString::ParseXMLAttribute(std::string_view text, TX3DReader&) {
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one. Only the outermost pair is removed, so a text of just two quotes becomes the empty
  // string.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    LogWarning("X3D", "X3D XML: found extra quotes around SFString value. Assuming this is a mistake, "
                      "and stripping quotes from '" + std::string(text) +
                      "'. Fix your model: SFString field values should not be enclosed in extra quotes!");
    text = text.substr(1, text.size() - 2);
  }
  SetValue(std::string(text));
}

void TSFString::SaveToStreamValue(TX3DWriter& writer) const {
  // The encodings other than XML share the classic form of the string; XML needs its own
  // conversion, which can also replace characters.
  if (writer.Encoding() != TX3DFileEncoding::feXml) {
    writer.Write(StringToX3DClassic(FValue, true));
    return;
  }
  // Filled in by StringToX3DXml, so it may be read only after that call.
  bool replaced;
  writer.Write(StringToX3DXml(FValue, replaced));
  if (replaced) x3dfields::WarnXmlCharactersReplaced(*this);
}

std::unique_ptr<TSFStringEnum> TSFStringEnum::Create(TX3DNode* parentNode, bool exposed,
                                                     TX3DItemName name,
                                                     std::span<const std::string_view> enumNames,
                                                     int32_t defaultIndex) {
  std::unique_ptr<TSFStringEnum> field = TX3DField::Create<TSFStringEnum>(parentNode, exposed, name);
  // The names are loaded into the already built field. Until then SetValue cannot look anything up
  // and falls back to the default index.
  field->InitializeEnum(enumNames, defaultIndex);
  return field;
}

void TSFStringEnum::InitializeEnum(std::span<const std::string_view> enumNames, int32_t defaultIndex) {
  // Checked before any name is added, so a bad index throws with the enumeration untouched.
  // Passing it also proves that the list is not empty and that the access by defaultIndex below is
  // valid.
  if (defaultIndex < 0 || static_cast<size_t>(defaultIndex) >= enumNames.size())
    throw EInternalError(Format("Default index %d of the string enumeration field %s outside its %d names",
                                defaultIndex, Name(), static_cast<int64_t>(enumNames.size())));
  for (std::string_view enumName : enumNames) {
    FEnumNames.Add(std::string(enumName));
    // The flag can only go from true to false: a single name with a lower-case letter turns off
    // case folding for the whole field.
    FAllUppercase = FAllUppercase && UpperCase(enumName) == enumName;
  }
  // Has to follow the loop, because SetValue finds the index by searching the names. The default
  // is then taken from this value.
  SetValue(std::string(enumNames[static_cast<size_t>(defaultIndex)]));
  AssignDefaultValueFromValue();
}

// Maps a text to its index and warns instead of failing. With the names ALPHA and BETA, "beta"
// logs the case warning and gives 1, whereas "gamma" logs both warnings and gives the fallback.
int32_t TSFStringEnum::LookUp(const std::string& text, int32_t fallback) const {
  std::string search = text;
  if (FAllUppercase) {
    search = UpperCase(text);
    if (search != text)
      LogWarningFmt("X3D", "Field \"%s\" value should be uppercase, but is not: \"%s\"", {Name(), text});
  }
  const int64_t index = FEnumNames.IndexOf(search);
  if (index >= 0) return static_cast<int32_t>(index);
  LogWarningFmt("X3D", "Unknown \"%s\" field value: \"%s\"", {Name(), text});
  return fallback;
}

// FValue keeps the text exactly as given, even when it is unknown or in the wrong case; only the
// index is resolved. After "beta" in a field with the names ALPHA and BETA, the text stays "beta"
// and the index is 1.
void TSFStringEnum::SetValue(const std::string& value) {
  FValue = value;
  FEnumValue = FEnumNames.Count() > 0 ? LookUp(value, FDefaultEnumValue) : FDefaultEnumValue;
}

void TSFStringEnum::SetDefaultValue(const std::string& value) {
  FDefaultValue = value;
  // The previous default index serves as the fallback, so an unknown default text changes
  // FDefaultValue but not the index.
  if (FEnumNames.Count() > 0) FDefaultEnumValue = LookUp(value, FDefaultEnumValue);
}

// Sets text and index together without a search. The index must be a valid position in FEnumNames,
// since it is used directly to fetch the text.
void TSFStringEnum::SetEnumValue(int32_t index) {
  FValue = FEnumNames[index];
  FEnumValue = index;
}

// ---------------------------------------------------------------------------------------------
// Vectors

template <class TVector>
void TSFGenericVector<TVector>::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  // The scalar type of the vector picks the parser, so double vectors are read in double
  // precision. No angle factor applies here, unlike in TSFRotation.
  for (int i = 0; i < TVector::Count; ++i)
    this->FValue.Data[i] = ParseScalar<typename TVector::TScalar>(lexer);
}

template <class TVector>
void TSFGenericVector<TVector>::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  ParseXmlNumbersAttribute(*this, text, reader);
}

template <class TVector>
bool TSFGenericVector<TVector>::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  return ReadXmlNumbersAttribute(*this, text, reader);
}

template <class TVector>
bool TSFGenericVector<TVector>::ReadNumbers(TXmlNumbers& numbers, const TX3DReader&) {
  // Filled as a local and stored only once every component was read, so a text with too few
  // numbers does not leave a mix of old and new components.
  TVector value;
  if (!numbers.ReadArray(value.Data, TVector::Count)) return false;
  this->FValue = value;
  return true;
}

template <class TVector>
void TSFGenericVector<TVector>::SaveToStreamValue(TX3DWriter& writer) const {
  char buffer[ItemTextSize];
  WriteChars(writer, buffer, VectorChars(buffer, this->FValue));
}

template <class TVector>
void TSFGenericVector<TVector>::AssignLerp(double fraction, const TX3DField& value1,
                                           const TX3DField& value2) {
  AssignRecordLerp(*this, fraction, value1, value2);
}

// The member templates are defined in this source file, so other translation units can link only
// to the types instantiated here. A new vector type needs a line of its own.
template class TSFGenericVector<TVector2>;
template class TSFGenericVector<TVector3>;
template class TSFGenericVector<TVector4>;
template class TSFGenericVector<TVector2Double>;
template class TSFGenericVector<TVector3Double>;
template class TSFGenericVector<TVector4Double>;

// ---------------------------------------------------------------------------------------------
// TSFRotation

TVector3 TSFRotation::RotatedPoint(const TVector3& point) const {
  const TVector3 axis = Axis();
  // A zero vector gives no direction to rotate around, so the point is returned unchanged,
  // whatever the angle, and a warning is logged.
  if (axis.IsZero()) {
    LogWarningFmt("X3D", "SFRotation field (%s) specifies rotation around zero vector", {NiceName()});
    return point;
  }
  return RotatePointAroundAxisRad(RotationRad(), point, axis);
}

void TSFRotation::ParseValue(TX3DLexer& lexer, TX3DReader& reader) {
  float axis[3];
  // The axis is read in its own statement because the file has the axis before the angle, and C++
  // does not fix the order in which the arguments of one call are evaluated.
  ParseFloatArray(axis, 3, lexer);
  SetValue(ParsedRotation(axis, ParseSingle(lexer), reader));
}

void TSFRotation::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  ParseXmlNumbersAttribute(*this, text, reader);
}

bool TSFRotation::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  return ReadXmlNumbersAttribute(*this, text, reader);
}

bool TSFRotation::ReadNumbers(TXmlNumbers& numbers, const TX3DReader& reader) {
  float values[4];
  if (!numbers.ReadArray(values, 4)) return false;
  // ParsedRotation looks at the first three elements as the axis, so the whole array can be
  // passed, with the fourth given as the angle.
  SetValue(ParsedRotation(values, values[3], reader));
  return true;
}

void TSFRotation::SaveToStreamValue(TX3DWriter& writer) const {
  char buffer[ItemTextSize];
  WriteChars(writer, buffer, VectorChars(buffer, FValue));
}

void TSFRotation::AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) {
  // The two rotations are interpolated as rotations. Blending the four numbers one by one, as for
  // vectors, would not in general keep the axis at its length.
  SetValue(SLerpAxisAngle(static_cast<float>(fraction), LerpValue<TSFRotation>(value1).FValue,
                          LerpValue<TSFRotation>(value2).FValue));
}

// ---------------------------------------------------------------------------------------------
// Matrices

template <class TMatrix>
void TSFGenericMatrix<TMatrix>::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  // The numbers fill one column after another: for a 3 by 3 matrix the fourth number goes to
  // Data[1][0]. SaveToStreamValue writes the columns in the same order, so a written matrix reads
  // back unchanged in layout.
  for (int c = 0; c < MatrixSize<TMatrix>; ++c)
    for (int k = 0; k < MatrixSize<TMatrix>; ++k)
      this->FValue.Data[c][k] = ParseScalar<typename TMatrix::TScalar>(lexer);
}

template <class TMatrix>
void TSFGenericMatrix<TMatrix>::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  ParseXmlNumbersAttribute(*this, text, reader);
}

template <class TMatrix>
bool TSFGenericMatrix<TMatrix>::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  return ReadXmlNumbersAttribute(*this, text, reader);
}

template <class TMatrix>
bool TSFGenericMatrix<TMatrix>::ReadNumbers(TXmlNumbers& numbers, const TX3DReader&) {
  // Collected in a local, so running out of numbers in a later column leaves the field's matrix as
  // it was.
  TMatrix value;
  for (int c = 0; c < MatrixSize<TMatrix>; ++c)
    if (!numbers.ReadArray(value.Data[c], MatrixSize<TMatrix>)) return false;
  this->FValue = value;
  return true;
}

template <class TMatrix>
void TSFGenericMatrix<TMatrix>::SaveToStreamValue(TX3DWriter& writer) const {
  char buffer[ItemTextSize];
  // The first column continues the line that the caller has begun; the others each get an indented
  // line. The buffer holds one column at a time and is reused.
  WriteChars(writer, buffer, MatrixColumnChars(buffer, this->FValue, 0));
  writer.WritelnEmpty();
  writer.IncIndent();
  for (int c = 1; c < MatrixSize<TMatrix>; ++c) {
    // Writes the indentation alone, since the column's text follows through WriteChars.
    writer.WriteIndent("");
    WriteChars(writer, buffer, MatrixColumnChars(buffer, this->FValue, c));
    writer.WritelnEmpty();
  }
  // Balances the IncIndent above; without it everything written afterwards would stay one level
  // too deep.
  writer.DecIndent();
}

template <class TMatrix>
void TSFGenericMatrix<TMatrix>::AssignLerp(double fraction, const TX3DField& value1,
                                           const TX3DField& value2) {
  AssignRecordLerp(*this, fraction, value1, value2);
}

// As with the vectors, only the matrix types listed here can be linked to from other translation
// units.
template class TSFGenericMatrix<TMatrix3>;
template class TSFGenericMatrix<TMatrix3Double>;
template class TSFGenericMatrix<TMatrix4>;
template class TSFGenericMatrix<TMatrix4Double>;

// ---------------------------------------------------------------------------------------------
// TSFImage

TSFImage::TSFImage() : FValue(std::make_unique<TRGBImage>()) {}

// Defined here, where the image classes are included, because unique_ptr needs the complete type
// to delete the image.
TSFImage::~TSFImage() = default;

std::unique_ptr<TSFImage> TSFImage::Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                           std::unique_ptr<TOstrelImage> image) {
  std::unique_ptr<TSFImage> field = TX3DField::Create<TSFImage>(parentNode, exposed, name);
  // Without an image the field keeps the empty one made by its constructor, so FValue is not null
  // either way.
  if (image) field->SetValue(std::move(image));
  return field;
}

// Takes ownership of the image and destroys the one held before. A null argument is turned into an
// empty TRGBImage, which lets the other methods use FValue without a null test.
void TSFImage::SetValue(std::unique_ptr<TOstrelImage> image) {
  // Two unique_ptr objects would otherwise own the same image and it would be deleted while still
  // held. Releasing the argument gives up the second claim without deleting anything.
  if (image.get() == FValue.get()) {
    // The held image handed back: it is owned already.
    (void)image.release();
    return;
  }
  FValue = image ? std::move(image) : std::make_unique<TRGBImage>();
}

namespace {

// The number of components of an image of the four byte pixel classes; 0 for another class.
uint32_t ImageComponents(const TOstrelImage& image) {
  if (dynamic_cast<const TRGBImage*>(&image)) return 3;
  if (dynamic_cast<const TRGBAlphaImage*>(&image)) return 4;
  if (dynamic_cast<const TGrayscaleImage*>(&image)) return 1;
  if (dynamic_cast<const TGrayscaleAlphaImage*>(&image)) return 2;
  // SaveToStreamValue relies on this 0 to refuse an image whose bytes it cannot lay out as pixel
  // integers.
  return 0;
}

// The text of the error for an image whose size cannot be held.
std::string ImageTooLargeText(uint64_t width, uint64_t height) {
  return Format("SFImage size too large: %d x %d", width, height);
}

// width * height into `pixelCount` and that times `components` into `byteCount`; false when
// either product overflows 64 bits.
bool CheckedImageSize(uint64_t width, uint64_t height, uint64_t components, uint64_t& pixelCount,
                      uint64_t& byteCount) {
  // The second product is computed only when the first one fits, so after a false result the
  // outputs must not be used. Two 32-bit sides cannot overflow the first product, but 4294967295
  // squared times 4 overflows the second.
  return !__builtin_mul_overflow(width, height, &pixelCount) &&
         !__builtin_mul_overflow(pixelCount, components, &byteCount);
}

// Reads `count` pixel integers into `pixels` with `unpack`, `components` bytes each.
void ParsePixels(TX3DLexer& lexer, uint8_t* pixels, uint64_t count, uint32_t components,
                 void (*unpack)(int32_t, uint8_t*)) {
  // The cast keeps the bit pattern, so 0xFFFFFFFF passes through as -1 and still unpacks to bytes
  // of 255. The pointer advances by exactly the bytes that the unpacker writes, so `components`
  // and `unpack` must match.
  for (uint64_t i = 0; i < count; ++i, pixels += components)
    unpack(static_cast<int32_t>(ParseUInt32(lexer)), pixels);
}

}  // namespace

void TSFImage::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  // Emptied before the first token is read, so that each error below, as well as the early return,
  // leaves an empty image and not the previous one.
  FValue->Empty();
  const uint32_t width = ParseUInt32(lexer);
  const uint32_t height = ParseUInt32(lexer);
  const uint32_t components = ParseUInt32(lexer);
  // All three header numbers are consumed first, which leaves the lexer after the value. The
  // component count of an empty image is not examined, so "0 0 0" is accepted.
  if (width == 0 || height == 0) return;

  std::unique_ptr<TOstrelImage> image;
  // Chosen together with the image class: the unpacker has to write as many bytes per pixel as
  // that class stores.
  void (*unpack)(int32_t, uint8_t*) = nullptr;
  switch (components) {
    case 1: image = std::make_unique<TGrayscaleImage>(), unpack = UnpackPixelGrayscale; break;
    case 2: image = std::make_unique<TGrayscaleAlphaImage>(), unpack = UnpackPixelGrayscaleAlpha; break;
    case 3: image = std::make_unique<TRGBImage>(), unpack = UnpackPixelRGB; break;
    case 4: image = std::make_unique<TRGBAlphaImage>(), unpack = UnpackPixelRGBA; break;
    default:
      throw EX3DParserError(
          lexer, Format("Invalid components count for SFImage : is %d, should be 1, 2, 3 or 4.", components));
  }
  // Checked (without overflow) before anything is allocated: the declared size must fit the
  // image limit (which never exceeds what an image can hold).
  uint64_t pixelCount, byteCount;
  // The configured limit is capped at the largest 32-bit number, so a higher setting cannot let a
  // larger byte size through.
  const uint64_t limit = std::min<uint64_t>(ContentLimits().ImageByteSize, UINT32_MAX);
  const auto tooLarge = [&] { return EX3DParserError(lexer, ImageTooLargeText(width, height)); };
  // The overflow test comes first because byteCount is meaningful only when it succeeds. An image
  // of 65536 x 65536 with 4 components needs 17179869184 bytes, which fits 64 bits but is above
  // any possible limit.
  if (!CheckedImageSize(width, height, components, pixelCount, byteCount) || byteCount > limit)
    throw tooLarge();
  try {
    image->SetSize(width, height, 1);
  } catch (const EImageOutOfMemory&) {
    // Running out of memory is reported as the same parser error as an oversized header, so it
    // carries the position in the file.
    throw tooLarge();
  }
  // The new image replaces the held one only when every pixel was read: a missing pixel
  // leaves the field with its emptied image, never with uninitialised pixels.
  ParsePixels(lexer, image->RawPixels(), pixelCount, components, unpack);
  FValue = std::move(image);
}

void TSFImage::SaveToStreamValue(TX3DWriter& writer) const {
  // Reading this text back stops at the zero width in ParseValue and yields an empty image again.
  if (FValue->IsEmpty()) {
    writer.Write("0 0 1");
    return;
  }
  const uint32_t components = ImageComponents(*FValue);
  // Tested before anything is written, so an unsupported class leaves no half-written value in the
  // stream.
  if (components == 0)
    throw Exception("TSFImage.SaveToStreamValue - not implemented TOstrelImage descendant");
  char buffer[4096];
  char* p = buffer;
  // The blank goes only between numbers: a 2 x 1 RGB image gets the header "2 1 3". The same
  // buffer is used again for the pixels after the header has been written out.
  for (const uint32_t n : {FValue->Width(), FValue->Height(), components}) {
    if (p != buffer) *p++ = ' ';
    p = IntegerChars(p, n);
  }
  WriteChars(writer, buffer, p);
  writer.WritelnEmpty();
  writer.IncIndent();
  writer.WriteIndent("");
  // "0x" and two upper-case hexadecimal digits per component, then a blank, per pixel.
  static constexpr char Digits[] = "0123456789ABCDEF";
  const uint8_t* pixel = FValue->RawPixels();
  uint64_t count, byteCount;
  if (!CheckedImageSize(FValue->Width(), FValue->Height(), components, count, byteCount))
    throw EX3DError(ImageTooLargeText(FValue->Width(), FValue->Height()));
  // The longest pixel text is "0x", eight digits and a blank, 11 characters, so the mark lies at
  // 4096 - 11 = 4085. Below it a whole pixel still fits, and one test per pixel is enough.
  char* const flushAt = buffer + sizeof(buffer) - (3 + 2 * 4);
  p = buffer;
  for (uint64_t i = 0; i < count; ++i, pixel += components) {
    *p++ = '0';
    *p++ = 'x';
    // The first component gets the highest digits, the reverse of the unpack functions: the bytes
    // 255, 128, 0 become 0xFF8000, which UnpackPixelRGB splits into the same three bytes.
    for (uint32_t k = 0; k < components; ++k) {
      *p++ = Digits[pixel[k] >> 4];
      *p++ = Digits[pixel[k] & 15];
    }
    *p++ = ' ';
    if (p >= flushAt) {
      WriteChars(writer, buffer, p);
      p = buffer;
    }
  }
  // Writes the pixels gathered since the last flush; they would be lost otherwise, as the loop
  // writes only full buffers.
  WriteChars(writer, buffer, p);
  writer.DecIndent();
}

bool TSFImage::EqualsField(const TX3DField& other) const {
  return TInherited::EqualsField(other) && dynamic_cast<const TSFImage*>(&other);
}

void TSFImage::Assign(const TX3DFileItem& source) {
  const auto* s = dynamic_cast<const TSFImage*>(&source);
  // The raise call has to throw, because s is dereferenced right after it.
  if (!s) RaiseCannotAssign(source);
  // Each field owns its image alone, so the pixels are copied. The copy is finished before
  // SetValue destroys the old image, which also makes assigning a field to itself work.
  SetValue(s->FValue->MakeCopy());
  AssignCommon(*s);
}

void TSFImage::AssignValue(const TX3DField& source) {
  const auto* s = dynamic_cast<const TSFImage*>(&source);
  // The class is checked before the inherited call, so a source of the wrong kind changes nothing
  // in this field.
  if (!s) RaiseAssignInvalidClass(source);
  TInherited::AssignValue(source);
  SetValue(s->FValue->MakeCopy());
}

// ---------------------------------------------------------------------------------------------
// TSFBitMask

std::unique_ptr<TSFBitMask> TSFBitMask::Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                               std::initializer_list<std::string_view> flagNames,
                                               std::string noneString, std::string allString,
                                               std::initializer_list<bool> flags) {
  // The flags live in the bits of one 32-bit number, with the position of a name as its bit
  // number, so a 33rd name would have no bit.
  if (flagNames.size() > 32)
    throw EInternalError(Format("Bit mask field %s has %d flag names, at most 32 are possible", name.Text(),
                                static_cast<int64_t>(flagNames.size())));
  std::unique_ptr<TSFBitMask> field = TX3DField::Create<TSFBitMask>(parentNode, exposed, name);
  for (std::string_view flagName : flagNames) field->FFlagNames.Add(std::string(flagName));
  field->FNoneString = std::move(noneString);
  field->FAllString = std::move(allString);
  int32_t index = 0;
  // Flags are matched to names by position: true, false, true turns on bits 0 and 2, the value 5
  // for a mask that starts empty. Names without a given flag keep their initial state.
  for (bool flag : flags) field->SetFlags(index++, flag);
  return field;
}

void TSFBitMask::SetFlags(int32_t index, bool value) {
  // An index outside the mask is ignored. Shifting a 32-bit number by 32 or more, or by a negative
  // count, would be undefined.
  if (index < 0 || index >= 32) return;
  if (value) FFlags |= 1u << index;
  else FFlags &= ~(1u << index);
}

void TSFBitMask::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  // Cleared first because each constant only adds bits to the mask.
  FFlags = 0;
  // Handles the current token without moving past it; both callers below advance the lexer
  // themselves.
  auto parseConstant = [this, &lexer] {
    lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "bit mask constant");
    const std::string& word = lexer.TokenName();
    // The flag names are searched first, so a flag spelled like the all or none word is taken as
    // the flag.
    const int64_t index = FFlagNames.IndexOf(word);
    if (index >= 0) {
      SetFlags(static_cast<int32_t>(index), true);
    } else if (!FAllString.empty() && word == FAllString) {
      // Only bits that have a name are set: with three names the mask becomes 7, not all 32 bits.
      for (int32_t i = 0; i < FFlagNames.Count(); ++i) SetFlags(i, true);
    } else if (word != FNoneString) {
      // The none word reaches neither a flag nor this error, so within a list it simply adds
      // nothing to the other flags.
      throw EX3DParserError(lexer, "Expected bit mask constant, got " + lexer.DescribeToken());
    }
  };
  if (lexer.Token() == TX3DToken::tkOpenParen) {
    // Each round steps over the opening parenthesis or a bar, reads one constant and moves on to
    // what follows it. For "(A|B)" that makes two rounds, ending on the closing parenthesis; "()"
    // fails, since a name is required after the opening one.
    do {
      lexer.NextToken();
      parseConstant();
      lexer.NextToken();
    } while (lexer.Token() == TX3DToken::tkBar);
    lexer.CheckTokenIs(TX3DToken::tkCloseParen);
  } else {
    parseConstant();
  }
  // Shared by both forms: it passes either the closing parenthesis or the single constant.
  lexer.NextToken();
}

void TSFBitMask::SaveToStreamValue(TX3DWriter& writer) const {
  const auto count = static_cast<int32_t>(FFlagNames.Count());
  bool any = false, all = true;
  for (int32_t i = 0; i < count; ++i) {
    if (Flags(i)) any = true;
    else all = false;
  }
  // Tested before `all`, because a field without names leaves `all` true while no flag is set, and
  // it has to be written as none.
  if (!any) {
    writer.Write(FNoneString);
    return;
  }
  // Without an all word a full mask is written flag by flag below.
  if (!FAllString.empty() && all) {
    writer.Write(FAllString);
    return;
  }
  // The parentheses are written even around a single flag, which ParseValue accepts. With the
  // names A, B, C and the mask 5, the text is "(A|C)".
  writer.Write("(");
  bool first = true;
  for (int32_t i = 0; i < count; ++i) {
    if (!Flags(i)) continue;
    if (!first) writer.Write("|");
    writer.Write(FFlagNames[i]);
    first = false;
  }
  writer.Write(")");
}

bool TSFBitMask::EqualsField(const TX3DField& other) const {
  const auto* o = dynamic_cast<const TSFBitMask*>(&other);
  // The test of `o` has to stand before its members are read; the cast gives null for a field of
  // another class.
  return TInherited::EqualsField(other) && o && FFlagNames.PerfectlyEquals(o->FFlagNames) &&
         FFlags == o->FFlags && FAllString == o->FAllString && FNoneString == o->FNoneString;
}

void TSFBitMask::Assign(const TX3DFileItem& source) {
  const auto* s = dynamic_cast<const TSFBitMask*>(&source);
  if (!s) RaiseCannotAssign(source);
  // Assign copies the definition of the mask, its names and both words, along with the flags.
  // AssignValue copies only the flags, which are then read by position against the names this
  // field already has.
  FAllString = s->FAllString;
  FNoneString = s->FNoneString;
  FFlags = s->FFlags;
  FFlagNames.Assign(s->FFlagNames);
  AssignCommon(*s);
}

void TSFBitMask::AssignValue(const TX3DField& source) {
  const auto* s = dynamic_cast<const TSFBitMask*>(&source);
  if (!s) RaiseAssignInvalidClass(source);
  TInherited::AssignValue(source);
  FFlags = s->FFlags;
}

// ---------------------------------------------------------------------------------------------
// TSFEnum

std::unique_ptr<TSFEnum> TSFEnum::Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::initializer_list<std::string_view> enumNames, int32_t value) {
  std::unique_ptr<TSFEnum> field = TX3DField::Create<TSFEnum>(parentNode, exposed, name);
  for (std::string_view enumName : enumNames) field->FEnumNames.Add(std::string(enumName));
  // The value is not checked against the names here; SaveToStreamValue deals with one outside
  // them.
  field->SetValue(value);
  field->AssignDefaultValueFromValue();
  return field;
}

void TSFEnum::ParseValue(TX3DLexer& lexer, TX3DReader&) {
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "enumerated type constant");
  // The name must match as the token spells it, without the case folding of TSFStringEnum, and an
  // unknown name is an error instead of a warning.
  const int64_t index = FEnumNames.IndexOf(lexer.TokenName());
  if (index < 0)
    throw EX3DParserError(lexer, "Expected enumerated type constant, got " + lexer.DescribeToken());
  SetValue(static_cast<int32_t>(index));
  lexer.NextToken();
}

void TSFEnum::SaveToStreamValue(TX3DWriter& writer) const {
  const int64_t count = FEnumNames.Count();
  if (FValue >= 0 && FValue < count) {
    writer.Write(FEnumNames[FValue]);
    return;
  }
  if (count == 0)
    throw EX3DError(Format("SFEnum field %s has no names to write its value %d", NiceName(), FValue));
  // The default is used if it is itself within the names, otherwise the first name. With two names
  // and the value 5, a default of 1 writes the second name and a default of 7 the first. The held
  // value stays 5.
  const std::string& word = FEnumNames[FDefaultValue >= 0 && FDefaultValue < count ? FDefaultValue : 0];
  LogWarningFmt("X3D", "SFEnum field %s has the value %d outside its names, writing \"%s\"",
                {NiceName(), FValue, word});
  writer.Write(word);
}

bool TSFEnum::EqualsField(const TX3DField& other) const {
  return TInherited::EqualsField(other) &&
         FEnumNames.PerfectlyEquals(static_cast<const TSFEnum&>(other).FEnumNames);
}

void TSFEnum::Assign(const TX3DFileItem& source) {
  // The names come along with the value because the value is only an index into them.
  if (const auto* s = dynamic_cast<const TSFEnum*>(&source)) FEnumNames.Assign(s->FEnumNames);
  TInherited::Assign(source);
}

}  // namespace ostrel
