// The single-value field types, their typed events and the pixel unpacking.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "X3DTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "images/OstrelImages.h"
#include "x3d/X3DFields.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

constexpr TX3DVersion VRML1{1, 0}, VRML2{2, 0}, X3D33{3, 3};

// The classic and XML texts of a field's value.
template <class T>
void ExpectTexts(const T& field, const std::string& classic, const std::string& xml) {
  // Both texts are given separately because booleans, strings and lists are spelt differently in
  // the two encodings, while plain numbers and vectors are not.
  EXPECT_EQ(ValueText(field, TX3DFileEncoding::feClassic), classic);
  EXPECT_EQ(ValueText(field, TX3DFileEncoding::feXml), xml);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Booleans, numbers

TEST(X3DSingleFields, Bool) {
  const std::string zeroOne =
      "In X3D and VRML >= 2.0 you cannot express boolean values as 0 (instead of FALSE) or 1 (instead of TRUE)";
  // An empty Error means the text must parse. Value is checked in either case, so for a refused
  // text it states what the field holds afterwards, which is false.
  struct TCase {
    TX3DVersion Version;
    std::string Text;
    bool Value;
    std::vector<std::string> Warnings;
    std::string Error;
  };
  // The rows follow the version rules: 0 and 1 are silent in VRML 1.0 and draw a warning later,
  // and lower case words pass in X3D but not in VRML 2.0. Error columns lie just past the token:
  // "true" fills columns 1 to 4, so its error is at 5.
  const TCase cases[] = {
      {VRML1, "1", true, {}, ""},
      {VRML1, "0", false, {}, ""},
      {VRML2, "1", true, {zeroOne}, ""},
      {X3D33, "0", false, {zeroOne}, ""},
      {VRML2, "TRUE", true, {}, ""},
      {X3D33, "true", true, {}, ""},
      {X3D33, "false", false, {}, ""},
      {VRML2, "true", false, {}, "Error at line 1 column 5: Expected boolean constant (TRUE, FALSE), got \"true\""},
      {VRML2, "2", false, {}, "Error at line 1 column 2: Expected boolean constant (TRUE, FALSE), got integer 2"},
      {X3D33, "NULL", false, {},
       "Error at line 1 column 5: Expected boolean constant (TRUE, FALSE), got keyword \"NULL\""},
      {X3D33, "1.0", false, {}, "Error at line 1 column 4: Expected boolean constant (TRUE, FALSE), got float 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher warnings;
    auto field = TX3DField::Create<TSFBool>(nullptr, false, "f");
    EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, c.Text, c.Version); }), c.Error.empty() ? "no error" : c.Error);
    EXPECT_EQ(field->Value(), c.Value);
    EXPECT_EQ(MessagesOf(warnings), c.Warnings);
  }
  ExpectTexts(*TSFBool::Create(nullptr, false, "b", true), "TRUE", "true");
  ExpectTexts(*TSFBool::Create(nullptr, false, "b", false), "FALSE", "false");
}

TEST(X3DSingleFields, NumbersAreWrittenAsG15) {
  struct TCase {
    double Value;
    std::string Single, Double;
  };
  // Numbers get 15 significant digits, and a float is printed with the digits of its widened
  // value. So 0.1 shows as 0.100000001490116 in single precision but as 0.1 in double, and
  // 123456789012345678 loses its last three digits even as a double.
  const TCase cases[] = {
      {0.5, "0.5", "0.5"},
      {3.0, "3", "3"},
      {0.1, "0.100000001490116", "0.1"},
      {1e-7, "1.0000000116861e-07", "1e-07"},
      {-2.25, "-2.25", "-2.25"},
      {1e20, "1.00000002004088e+20", "1e+20"},
      {123456789012345678.0, "1.23456790519087e+17", "1.23456789012346e+17"},
      {-0.0, "-0", "-0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Double);
    // The narrowing happens here, before the field sees the number, so the Single column describes
    // the nearest float and not the decimal in the table.
    ExpectTexts(*TSFFloat::Create(nullptr, false, "f", static_cast<float>(c.Value)), c.Single, c.Single);
    ExpectTexts(*TSFDouble::Create(nullptr, false, "d", c.Value), c.Double, c.Double);
  }
}

// A negative zero keeps its sign in float fields, written as an integer or a real, read from
// the classic encoding or an XML attribute; it is written back as -0, also where the field's
// default is 0 (it differs from it).
TEST(X3DSingleFields, NegativeZeroKeepsItsSign) {
  // "-0" and "-00" are integer tokens and the other three are reals. The integer form is the
  // delicate one, because an integer zero has no sign to pass on.
  for (const char* text : {"-0", "-0.0", "-00", "-0e0", "-.0"}) {
    SCOPED_TRACE(text);
    TX3DReader reader("", X3D33);
    auto single = Parsed<TSFFloat>(text);
    EXPECT_TRUE(std::signbit(single->Value()));
    auto xmlSingle = TSFFloat::Create(nullptr, false, "f", 0);
    xmlSingle->ParseXMLAttribute(text, reader);
    EXPECT_TRUE(std::signbit(xmlSingle->Value()));
    // In C++ -0.0 == 0.0 is true, so a plain comparison would take this value for the default. The
    // check and the saved line below depend on the sign being compared too.
    EXPECT_FALSE(xmlSingle->EqualsDefaultValue());
    EXPECT_EQ(SavedText(*xmlSingle), "\tf -0\r\n");
    auto xmlDouble = TSFDouble::Create(nullptr, false, "f", 0);
    xmlDouble->ParseXMLAttribute(text, reader);
    EXPECT_TRUE(std::signbit(xmlDouble->Value()));
    EXPECT_TRUE(std::signbit(Parsed<TSFDouble>(text)->Value()));

    // Gives "-0 1 -0" for the first text. The default used below is (0, 1, 0), which is
    // numerically the same, so nothing but the signs separates the value from it.
    const std::string vector = std::string(text) + " 1 " + text;
    auto classicVector = Parsed<TSFVec3f>(vector);
    auto xmlVector = TSFVec3f::Create(nullptr, false, "f", TVector3(0, 1, 0));
    xmlVector->ParseXMLAttribute(vector, reader);
    for (const TSFVec3f* v : {classicVector.get(), xmlVector.get()}) {
      EXPECT_TRUE(std::signbit(v->Value()[0]));
      EXPECT_TRUE(std::signbit(v->Value()[2]));
      EXPECT_EQ(ValueText(*v), "-0 1 -0");
    }
    EXPECT_FALSE(xmlVector->EqualsDefaultValue());
  }
  // A plain zero is still the default, and "-0" stays the integer 0 where integers are read.
  auto zero = TSFFloat::Create(nullptr, false, "f", 0);
  ParseText(*zero, "0");
  EXPECT_TRUE(zero->EqualsDefaultValue());
  EXPECT_EQ(Parsed<TSFInt32>("-0")->Value(), 0);
  TX3DLexer lexer("-0 0 -0x0", X3D33);
  EXPECT_EQ(lexer.Token(), TX3DToken::tkInteger);
  // The same token answers both questions: as an integer it is 0, and as a float it is -0. Float
  // fields that meet an integer token depend on the second answer.
  EXPECT_EQ(lexer.TokenInteger(), 0);
  EXPECT_TRUE(std::signbit(lexer.TokenFloat()));
  lexer.NextToken();
  EXPECT_FALSE(std::signbit(lexer.TokenFloat()));
}

TEST(X3DSingleFields, FloatFlagsAndComparison) {
  // Non-negative: the absolute value is stored, whether created, parsed or sent.
  auto positive = TSFFloat::Create(nullptr, false, "radius", -2, true);
  // The default was made absolute along with the value: created with -2, the field holds 2 and
  // still counts as being at its default.
  EXPECT_EQ(positive->Value(), 2.0f);
  EXPECT_TRUE(positive->EqualsDefaultValue());
  ParseText(*positive, "-3");
  EXPECT_EQ(positive->Value(), 3.0f);
  positive->Send(-4.0f);
  EXPECT_EQ(positive->Value(), 4.0f);

  // An angle takes the UNIT factor.
  auto angle = Parsed<TSFFloat>("90", X3D33, 0.0174533);
  EXPECT_NEAR(angle->Value(), 90.0f, 1e-4);  // not marked as an angle: unchanged
  // The factor is applied while parsing, so marking the field changes nothing until the text is
  // read again; then 90 * 0.0174533 gives about 1.5708.
  angle->SetAngle(true);
  ParseText(*angle, "90", X3D33, 0.0174533);
  EXPECT_NEAR(angle->Value(), 1.5708, 1e-4);
  auto seconds = TX3DField::Create<TSFTime>(nullptr, false, "t");
  ParseText(*seconds, "90", X3D33, 0.5);
  EXPECT_EQ(seconds->Value(), 90.0);
  // SFTime follows the same rule: 90 stays 90 until the field is marked, then becomes 90 * 0.5 =
  // 45.
  seconds->SetAngle(true);
  ParseText(*seconds, "90", X3D33, 0.5);
  EXPECT_EQ(seconds->Value(), 45.0);

  auto a = TSFFloat::Create(nullptr, false, "f", 1.0f);
  auto b = TSFFloat::Create(nullptr, false, "f", 1.00005f);
  // EqualsField allows a small difference: 0.00005 passes and 0.0002 does not. FastEqualsValue is
  // exact and already refuses the first. Name and non-negative flag count in EqualsField as well,
  // as the two checks on equal values show.
  EXPECT_TRUE(a->EqualsField(*b));
  EXPECT_FALSE(a->FastEqualsValue(*b));
  EXPECT_FALSE(TSFFloat::Create(nullptr, false, "f", 1.0002f)->EqualsField(*a));
  EXPECT_FALSE(TSFFloat::Create(nullptr, false, "g", 1.0f)->EqualsField(*a));
  EXPECT_FALSE(TSFFloat::Create(nullptr, false, "f", 1.0f, true)->EqualsField(*a));  // the flag differs
  auto d1 = TSFDouble::Create(nullptr, false, "f", 1.0), d2 = TSFDouble::Create(nullptr, false, "f", 1.0 + 1e-13);
  // Double precision has a much tighter tolerance than single: a difference of 1e-13 is still
  // equal, 1e-11 is not.
  EXPECT_TRUE(d1->EqualsField(*d2));
  EXPECT_FALSE(d1->EqualsField(*TSFDouble::Create(nullptr, false, "f", 1.0 + 1e-11)));

  // Assign copies the flag with the value; lerp goes through the setter.
  auto copy = TSFFloat::Create(nullptr, false, "c", 0);
  copy->Assign(*positive);
  EXPECT_TRUE(copy->MustBeNonnegative());
  EXPECT_EQ(copy->Value(), 4.0f);
  // The default travels with Assign too: 2 comes from the field named "radius", whereas this one
  // was created with 0.
  EXPECT_EQ(copy->DefaultValue(), 2.0f);
  auto from = TSFFloat::Create(nullptr, false, "", -10), to = TSFFloat::Create(nullptr, false, "", 10);
  // A quarter of the way from -10 to 10 is -5. The flag copied by Assign above then turns it into
  // 5, which shows that the result passes through the setter.
  copy->AssignLerp(0.25, *from, *to);
  EXPECT_EQ(copy->Value(), 5.0f);
  // The last operand is an SFDouble, and interpolation refuses to mix it with SFFloat.
  EXPECT_THROW(copy->AssignLerp(0.5, *from, *d1), EConvertError);

  // Times and doubles are one family; floats are another.
  auto time = TSFTime::Create(nullptr, false, "t", 5);
  d1->AssignValue(*time);
  EXPECT_EQ(d1->Value(), 5.0);
  time->AssignValue(*TSFDouble::Create(nullptr, false, "", 6));
  EXPECT_EQ(time->Value(), 6.0);
  // Caught by hand because the text is checked as well as the type; it names both fields with
  // their X3D types. FAIL ends the test if nothing is thrown.
  try {
    a->AssignValue(*time);
    FAIL();
  } catch (const EX3DFieldAssignInvalidClass& e) {
    EXPECT_EQ(e.Message(), "Cannot assign VRML/X3D field f (SFFloat) from t (SFTime)");
  }
}

TEST(X3DSingleFields, NumberErrors) {
  struct TCase {
    std::string Text, Error;
  };
  // "nan" and "inf" are refused like any other word, so a field cannot obtain a non-finite value
  // from text. With empty input the error stays at column 1, since no token was consumed.
  const TCase cases[] = {
      {"nan", "Error at line 1 column 4: Expected float number, got \"nan\""},
      {"inf", "Error at line 1 column 4: Expected float number, got \"inf\""},
      {"\"1\"", "Error at line 1 column 4: Expected float number, got string \"1\""},
      {"", "Error at line 1 column 1: Expected float number, got end of stream"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseErrorOf([&] { Parsed<TSFFloat>(c.Text); }), c.Error);
    EXPECT_EQ(ParseErrorOf([&] { Parsed<TSFDouble>(c.Text); }), c.Error);
  }
}

// Numbers beyond the range of a field's precision are the invalid-float error naming the text,
// in every single-precision field; the largest values of each precision read.
TEST(X3DSingleFields, NumbersBeyondRange) {
  const std::string big = "Error at line 1 column 5: \"1e39\" is an invalid float";
  // The class is held as a pointer to its class information, so one table can mix field types and
  // the loop can create each through the common factory.
  struct TCase {
    const TClassInfo* Class;
    std::string Text, Error;
  };
  // The limit applies to the rounded float. 3.4028235e38 and 3.40282346638529e+38 both lie
  // slightly above FLT_MAX as decimals but round to it, so they must read; a check against FLT_MAX
  // before rounding would refuse them. A one with 39 zeros is 1e39 without an exponent; its 40
  // characters put the error at column 41.
  const TCase cases[] = {
      {&TSFFloat::StaticClass(), "1e39", big},
      {&TSFFloat::StaticClass(), "-3.5e38", "Error at line 1 column 8: \"-3.5e38\" is an invalid float"},
      {&TSFFloat::StaticClass(), "1" + std::string(39, '0'),
       "Error at line 1 column 41: \"1" + std::string(39, '0') + "\" is an invalid float"},
      {&TSFFloat::StaticClass(), "3.4028235e38", ""},
      {&TSFFloat::StaticClass(), "-3.40282346638529e+38", ""},
      {&TSFVec3f::StaticClass(), "1e39 0 0", big},
      {&TSFVec2f::StaticClass(), "0 1e39", "Error at line 1 column 7: \"1e39\" is an invalid float"},
      {&TSFColor::StaticClass(), "1e39 0 0", big},
      {&TSFColorRGBA::StaticClass(), "1e39 0 0 1", big},
      {&TSFVec4f::StaticClass(), "1e39 0 0 1", big},
      {&TSFRotation::StaticClass(), "0 1 0 1e39", "Error at line 1 column 11: \"1e39\" is an invalid float"},
      {&TSFMatrix3f::StaticClass(), "1e39 0 0 0 1 0 0 0 1", big},
      {&TSFMatrix4f::StaticClass(), "1e39 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", big},
      {&TMFFloat::StaticClass(), "[1e39]", "Error at line 1 column 6: \"1e39\" is an invalid float"},
      {&TMFVec3f::StaticClass(), "[0 0 0, 1e39 0 0]", "Error at line 1 column 13: \"1e39\" is an invalid float"},
      {&TMFRotation::StaticClass(), "0 1 0 1e39", "Error at line 1 column 11: \"1e39\" is an invalid float"},
      // Double precision takes these and refuses what the lexer refuses.
      {&TSFDouble::StaticClass(), "1e39", ""},
      {&TSFVec3d::StaticClass(), "1e39 0 0", ""},
      {&TSFMatrix4d::StaticClass(), "1e39 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", ""},
      {&TSFDouble::StaticClass(), "1.79769313486231e+308", ""},
      {&TSFTime::StaticClass(), "1e400", "Error at line 1 column 6: \"1e400\" is an invalid float"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Class->Name) + " " + c.Text);
    const std::unique_ptr<TX3DField> field = TX3DField::Create(*c.Class, nullptr, false, "f");
    EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, c.Text); }), c.Error.empty() ? "no error" : c.Error);
  }
  // Exact equality is intended: the 15-digit text that the writer produces for the largest float
  // has to lead back to that very float.
  EXPECT_EQ(Parsed<TSFFloat>("3.4028235e38")->Value(), FLT_MAX);
  EXPECT_EQ(Parsed<TSFFloat>("-3.40282346638529e+38")->Value(), -FLT_MAX);

  // An XML attribute gives the same error as its warning; the field keeps its value.
  TWarningCatcher warnings;
  TX3DReader reader("", X3D33);
  auto xml = TSFFloat::Create(nullptr, false, "f", 2);
  // ParseXMLAttribute does not let the parse error out. It turns it into a warning with the
  // field's name in front, and the 2 from creation stays.
  xml->ParseXMLAttribute("1e39", reader);
  EXPECT_EQ(xml->Value(), 2.0f);
  EXPECT_EQ(MessagesOf(warnings),
            (std::vector<std::string>{"Error when reading field \"f\" value: " + big}));
}

// Values no reader accepts ("inf", "nan", numbers beyond range) are never written: NaN is
// written as 0, an infinity as the largest magnitude of its precision that reads back.
TEST(X3DSingleFields, NonFiniteValuesAreWrittenReadably) {
  const float fInf = std::numeric_limits<float>::infinity();
  const double dInf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct TCase {
    double Value;
    std::string Single, Double;
  };
  // DBL_MAX rounded to 15 digits would be 1.79769313486232e+308, which is beyond the double range
  // and could not be read again. The expected text therefore ends in 1, not 2. FLT_MAX has no such
  // trouble, as its rounded text reads back as FLT_MAX.
  const TCase cases[] = {
      {dInf, "3.40282346638529e+38", "1.79769313486231e+308"},
      {-dInf, "-3.40282346638529e+38", "-1.79769313486231e+308"},
      {nan, "0", "0"},
      {DBL_MAX, "3.40282346638529e+38", "1.79769313486231e+308"},
      {-DBL_MAX, "-3.40282346638529e+38", "-1.79769313486231e+308"},
      {FLT_MAX, "3.40282346638529e+38", "3.40282346638529e+38"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Double);
    // Derives the float from the one double of the case: NaN stays NaN, a magnitude above FLT_MAX
    // becomes an infinity of the same sign, and the rest is cast. DBL_MAX thus tests SFFloat with
    // an infinity, which is written as the largest float.
    const float single = std::isnan(c.Value) ? std::nanf("")
                         : std::fabs(c.Value) > FLT_MAX ? std::copysign(fInf, static_cast<float>(c.Value))
                                                        : static_cast<float>(c.Value);
    auto f = TSFFloat::Create(nullptr, false, "f", single);
    auto d = TSFDouble::Create(nullptr, false, "d", c.Value);
    ExpectTexts(*f, c.Single, c.Single);
    ExpectTexts(*d, c.Double, c.Double);
    // What is written reads back, finite and in range.
    EXPECT_TRUE(std::isfinite(Parsed<TSFFloat>(c.Single)->Value()));
    EXPECT_TRUE(std::isfinite(Parsed<TSFDouble>(c.Double)->Value()));
  }
  // Vectors, matrices and lists go through the same writing.
  ExpectTexts(*TSFVec3f::Create(nullptr, false, "v", TVector3(fInf, std::nanf(""), -fInf)),
              "3.40282346638529e+38 0 -3.40282346638529e+38", "3.40282346638529e+38 0 -3.40282346638529e+38");
  ExpectTexts(*TSFVec2d::Create(nullptr, false, "v", TVector2Double(-dInf, nan)), "-1.79769313486231e+308 0",
              "-1.79769313486231e+308 0");
  TMatrix3 m = TMatrix3::Identity();
  // Data is indexed by column and then row, and the text has one column to a line, so entry [1][2]
  // is the last number of the second line.
  m.Data[1][2] = -fInf;
  ExpectTexts(*TSFMatrix3f::Create(nullptr, false, "m", m), "1 0 0\r\n\t0 1 -3.40282346638529e+38\r\n\t0 0 1\r\n",
              "1 0 0\r\n\t0 1 -3.40282346638529e+38\r\n\t0 0 1\r\n");
  // The classic list has brackets and a comma after each item, the last included; the XML list is
  // just the items separated by a space.
  auto list = TMFFloat::Create(nullptr, false, "l", {fInf, std::nanf("")});
  ExpectTexts(*list, "[\r\n\t3.40282346638529e+38, 0,\r\n]", "3.40282346638529e+38 0");
}

TEST(X3DSingleFields, Integers) {
  const std::string range = "Integer in the file is out of 32-bit range: ";
  struct TCase {
    std::string Text;
    bool Nonnegative;
    int32_t Value;
    std::vector<std::string> Warnings;
  };
  // A number outside 32 bits is not an error: it reads as -1 with a warning. The non-negative flag
  // is applied after that, which is why 3000000000 becomes 1 in a flagged field.
  const TCase cases[] = {
      {"-1", false, -1, {}},
      {"0x7FFFFFFF", false, 2147483647, {}},
      {"-2147483648", false, INT32_MIN, {}},
      {"-2147483648", true, INT32_MAX, {}},  // saturates: no absolute value exists in 32 bits
      {"-5", true, 5, {}},
      {"3000000000", false, -1, {range + "3000000000"}},
      {"3000000000", true, 1, {range + "3000000000"}},
      {"-2147483649", false, -1, {range + "-2147483649"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher warnings;
    auto field = TSFInt32::Create(nullptr, false, "i", 0, c.Nonnegative);
    ParseText(*field, c.Text);
    EXPECT_EQ(field->Value(), c.Value);
    EXPECT_EQ(MessagesOf(warnings), c.Warnings);
  }
  auto field = TSFInt32::Create(nullptr, false, "i", -7);
  ExpectTexts(*field, "-7", "-7");
  // A real number is refused instead of being cut to 1. The field keeps its -7, which the
  // comparison and the assignment below still use.
  EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, "1.5"); }),
            "Error at line 1 column 4: Expected integer, got float 1.5");
  // SFLong and SFInt32 are one family, equal only with the same flag.
  auto vrml1 = TSFLong::Create(nullptr, false, "i", -7);
  EXPECT_TRUE(vrml1->EqualsField(*field));
  auto seven = TSFInt32::Create(nullptr, false, "i", 7);
  EXPECT_FALSE(TSFInt32::Create(nullptr, false, "i", 7, true)->EqualsField(*seven));
  auto nonnegative = TSFInt32::Create(nullptr, false, "n", 1, true);
  // The value goes through the receiving field's own flag, so -7 arrives as 7.
  nonnegative->AssignValue(*field);
  EXPECT_EQ(nonnegative->Value(), 7);
  EXPECT_FALSE(nonnegative->CanAssignLerp());
}

// ---------------------------------------------------------------------------------------------
// Strings

TEST(X3DSingleFields, String) {
  auto field = TSFString::Create(nullptr, false, "title", "a\"b\\c<&>'\n");
  // The classic text escapes just the quote and the backslash and leaves the line break as it is.
  // The XML text keeps the backslash single and replaces the quote, the markup characters, the
  // apostrophe and the line break by references; a raw line break in an attribute would be read as
  // a space.
  ExpectTexts(*field, "\"a\\\"b\\\\c<&>'\n\"", "\"a&quot;b\\c&lt;&amp;&gt;&apos;&#xA;\"");
  // The XML text above already contains its surrounding quotes, so whoever writes the attribute
  // must not add another pair.
  EXPECT_EQ(field->SaveToXmlValue(), TX3DXmlSaving::xsAttributeOwnQuotes);
  ParseText(*field, "\"x\\\"y\"");
  EXPECT_EQ(field->Value(), "x\"y");
  EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, "name"); }),
            "Error at line 1 column 5: Expected string, got \"name\"");
  // The refused "name" did not disturb the value, which is still the x"y from the successful
  // parse.
  EXPECT_FALSE(field->EqualsDefaultValue());
  auto lower = TSFString::Create(nullptr, false, "title", "a");
  EXPECT_FALSE(TSFString::Create(nullptr, false, "title", "A")->EqualsField(*lower));

  struct TCase {
    std::string Attribute, Value;
    bool Warning;
  };
  // Quotes are stripped only as a pair around the whole value. Inner quotes stay, a lone quote is
  // too short to be a pair and stays, and two quotes with nothing between them become an empty
  // string with a warning.
  const TCase cases[] = {
      {"plain \"inner\" text", "plain \"inner\" text", false},
      {"\"quoted\"", "quoted", true},
      {"\"\"", "", true},
      {"\"", "\"", false},
      {"", "", false},
  };
  TX3DReader reader("", X3D33);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Attribute);
    TWarningCatcher warnings;
    field->ParseXMLAttribute(c.Attribute, reader);
    EXPECT_EQ(field->Value(), c.Value);
    // An assertion, not an expectation, because the lines below index the first warning and must
    // not run when the list is empty.
    ASSERT_EQ(warnings.Warnings.size(), c.Warning ? 1u : 0u);
    if (c.Warning) {
      EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
      EXPECT_EQ(warnings.Warnings[0].Message,
                "X3D XML: found extra quotes around SFString value. Assuming this is a mistake, and stripping "
                "quotes from '" + c.Attribute + "'. Fix your model: SFString field values should not be enclosed "
                "in extra quotes!");
    }
  }
}

TEST(X3DSingleFields, StringEnum) {
  const std::string upper = "Field \"justify\" value should be uppercase, but is not: ";
  const std::string unknown = "Unknown \"justify\" field value: ";
  struct TCase {
    std::string Text;
    int32_t EnumValue;
    std::vector<std::string> Warnings;
  };
  // The names are all upper case, so matching ignores case but warns about it: "left" still finds
  // index 0. A word that matches nothing falls back to the default index 1, and "middle" earns
  // both warnings, the one about case first.
  const TCase cases[] = {
      {"RIGHT", 2, {}},
      {"left", 0, {upper + "\"left\""}},
      {"MIDDLE", 1, {unknown + "\"MIDDLE\""}},
      {"middle", 1, {upper + "\"middle\"", unknown + "\"middle\""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Made anew for each row, so an index left by an earlier word cannot pass for the fallback.
    // The default is 1 because the two words that match give 2 and 0.
    auto field = TSFStringEnum::Create(nullptr, true, "justify", {"LEFT", "CENTER", "RIGHT"}, 1);
    EXPECT_TRUE(field->AllUppercase());
    EXPECT_EQ(field->Value(), "CENTER");
    EXPECT_EQ(field->DefaultEnumValue(), 1);
    TWarningCatcher warnings;
    ParseText(*field, "\"" + c.Text + "\"");
    EXPECT_EQ(field->Value(), c.Text);  // kept as given
    EXPECT_EQ(field->EnumValue(), c.EnumValue);
    EXPECT_EQ(MessagesOf(warnings), c.Warnings);
  }
  // Names not all in upper case are matched exactly.
  TWarningCatcher warnings;
  auto mixed = TSFStringEnum::Create(nullptr, false, "mode", {"fast", "NICE"}, 0);
  EXPECT_FALSE(mixed->AllUppercase());
  // With "fast" among the names, case has a meaning, so "nice" does not match "NICE" and falls
  // back to index 0.
  mixed->SetValue("nice");
  EXPECT_EQ(mixed->EnumValue(), 0);
  EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{"Unknown \"mode\" field value: \"nice\""});
  // Emptied so that the check after SetEnumValue speaks for that call alone.
  warnings.Warnings.clear();
  mixed->SetEnumValue(1);
  EXPECT_EQ(mixed->Value(), "NICE");
  EXPECT_TRUE(warnings.Warnings.empty());
  // The two failures differ in type: an index past the names in a setter is a list error, while a
  // bad default index at creation is an internal error.
  EXPECT_THROW(mixed->SetEnumValue(2), EListError);
  EXPECT_THROW(TSFStringEnum::Create(nullptr, false, "x", {"A"}, 1), EInternalError);

  // Its events carry plain strings; a value carrier made by the factory takes any text.
  auto exposed = TSFStringEnum::Create(nullptr, true, "justify", {"LEFT", "CENTER", "RIGHT"}, 1);
  // Compares addresses: a class is identified by its one static class object, not by its contents.
  EXPECT_EQ(&exposed->EventIn()->FieldClass(), &TSFString::StaticClass());
  EXPECT_STREQ(exposed->EventIn()->ClassName(), "TSFStringEvent");
  exposed->SendEnumValue(2);
  EXPECT_EQ(exposed->EnumValue(), 2);
  auto carrier = TX3DField::Create(TSFStringEnum::StaticClass(), nullptr, false, "");
  // The carrier has no names to match against, so it must accept "RIGHT" silently instead of
  // reporting an unknown value.
  carrier->AssignValue(*exposed);
  EXPECT_TRUE(warnings.Warnings.empty());
}

// ---------------------------------------------------------------------------------------------
// Vectors, colours, rotations, matrices

TEST(X3DSingleFields, Vectors) {
  auto v = Parsed<TSFVec3f>("1 2 3");  // integer tokens
  EXPECT_TRUE(TVector3::PerfectlyEquals(v->Value(), TVector3(1, 2, 3)));
  ExpectTexts(*TSFVec3f::Create(nullptr, false, "p", {1, 0.5f, -2}), "1 0.5 -2", "1 0.5 -2");
  auto color = Parsed<TSFColor>("2 0 0");
  EXPECT_EQ(color->Value().X(), 2.0f);  // not clamped
  auto v2d = Parsed<TSFVec2d>("0.1 -1e300");
  EXPECT_EQ(v2d->Value().X(), 0.1);
  ExpectTexts(*v2d, "0.1 -1e+300", "0.1 -1e+300");
  ExpectTexts(*Parsed<TSFVec4d>("1 2 3 0.25"), "1 2 3 0.25", "1 2 3 0.25");
  ExpectTexts(*Parsed<TSFColorRGBA>("1 0.5 0 1"), "1 0.5 0 1", "1 0.5 0 1");
  EXPECT_EQ(ParseErrorOf([] { Parsed<TSFVec2f>("1 x"); }),
            "Error at line 1 column 4: Expected float number, got \"x\"");
  // The column is 6, just past the last character, because the missing fourth number is noticed at
  // the end of the text.
  EXPECT_EQ(ParseErrorOf([] { Parsed<TSFVec4f>("1 2 3"); }),
            "Error at line 1 column 6: Expected float number, got end of stream");

  auto a = TSFVec2f::Create(nullptr, false, "", {0, 0}), b = TSFVec2f::Create(nullptr, false, "", {10, 20});
  auto lerp = TX3DField::Create<TSFVec2f>(nullptr, false, "");
  // A quarter of the way from (0, 0) to (10, 20), worked out for each component: (2.5, 5).
  lerp->AssignLerp(0.25, *a, *b);
  EXPECT_TRUE(TVector2::PerfectlyEquals(lerp->Value(), TVector2(2.5f, 5)));

  auto p = TSFVec3f::Create(nullptr, false, "p", {1, 2, 3});
  auto q = TSFVec3f::Create(nullptr, false, "p", {1, 2.00001f, 3});
  // The middle components differ by 0.00001, which the tolerance accepts and the exact comparison
  // on the next line does not.
  EXPECT_TRUE(p->EqualsField(*q));
  EXPECT_FALSE(p->FastEqualsValue(*q));
  EXPECT_TRUE(p->FastEqualsValue(*v));

  // A colour takes and equals a vector of its family; a double vector is another family.
  color->AssignValue(*p);
  EXPECT_EQ(color->Value().Y(), 2.0f);
  EXPECT_TRUE(TSFColor::Create(nullptr, false, "p", {1, 2, 3})->EqualsField(*p));
  EXPECT_THROW(p->AssignValue(*TSFVec3d::Create(nullptr, false, "", {1, 2, 3})), EX3DFieldAssignInvalidClass);
}

TEST(X3DSingleFields, SendsCarryTheFieldsOwnClass) {
  TSceneNode scene;
  // The field gets a parent node and is exposed: the first lets the scene's engine count its
  // changes, the second gives it the event that is watched below.
  auto color = TSFColor::Create(&scene.Node, true, "diffuseColor", {1, 1, 1});
  std::vector<std::string> carried;
  color->EventIn()->AddNotification(TX3DEventReceive::Make(
      [&carried](TX3DEvent*, const TX3DField& value, const TX3DTime&) { carried.push_back(value.ClassName()); }));
  color->Send({0.5f, 0, 0});
  // A colour belongs to the same family as SFVec3f, so a value carried under the vector's class
  // could pass unnoticed elsewhere. Receivers must see the field's own class.
  EXPECT_EQ(carried, std::vector<std::string>{"TSFColor"});
  EXPECT_EQ(color->Value().X(), 0.5f);
  EXPECT_EQ(scene.Engine.ChangesOf(color.get()), 1);

  auto time = TSFTime::Create(&scene.Node, true, "startTime", 0);
  time->EventIn()->AddNotification(TX3DEventReceive::Make(
      [&carried](TX3DEvent*, const TX3DField& value, const TX3DTime&) { carried.push_back(value.ClassName()); }));
  time->Send(2.5);
  // The list is shared with the colour part above and already holds "TSFColor", so just the last
  // entry belongs to this send.
  EXPECT_EQ(carried.back(), "TSFTime");
  // TSFBool's send carries the partial sender.
  auto flag = TSFBool::Create(nullptr, false, "on", false);
  TPartialSend partial;
  // This field has neither a parent node nor an exposed event, and the send must still store the
  // value.
  flag->Send(true, &partial);
  EXPECT_TRUE(flag->Value());
}

TEST(X3DSingleFields, Rotation) {
  // The factor reaches only the fourth number: the axis stays exactly (0, 1, 0) while 90 becomes
  // about 1.5708. Unlike SFFloat, the field needs no marking as an angle.
  auto r = Parsed<TSFRotation>("0 1 0 90", X3D33, 0.0174533);
  EXPECT_TRUE(TVector3::PerfectlyEquals(r->Axis(), TVector3(0, 1, 0)));
  EXPECT_NEAR(r->RotationRad(), 1.5708, 1e-4);
  // The angle is a rounded float, so its expected text is built from the stored value and not
  // written out by hand.
  ExpectTexts(*r, "0 1 0 " + FloatText(r->RotationRad()), "0 1 0 " + FloatText(r->RotationRad()));
  // The axis is kept as given.
  EXPECT_EQ(Parsed<TSFRotation>("0 2 0 1")->Axis().Y(), 2.0f);

  TWarningCatcher warnings;
  auto zero = TSFRotation::Create(nullptr, false, "orientation", TVector3(0, 0, 0), 1);
  const TVector3 point(1, 2, 3);
  // A zero axis gives no direction to turn about, so the point comes back unchanged. The call is
  // made twice to show that the warning is repeated each time and not reported just once.
  EXPECT_TRUE(TVector3::PerfectlyEquals(zero->RotatedPoint(point), point));
  EXPECT_TRUE(TVector3::PerfectlyEquals(zero->RotatedPoint(point), point));
  const std::string message = "SFRotation field (orientation) specifies rotation around zero vector";
  EXPECT_EQ(MessagesOf(warnings), (std::vector<std::string>{message, message}));
  auto quarter = TSFRotation::Create(nullptr, false, "r", TVector3(0, 0, 1), static_cast<float>(M_PI / 2));
  // A quarter turn about Z takes (1, 0, 0) to (0, 1, 0). The comparison is approximate because pi
  // / 2 has no exact float, so its cosine is not exactly zero.
  const TVector3 turned = quarter->RotatedPoint({1, 0, 0});
  EXPECT_NEAR(turned.X(), 0, 1e-6);
  EXPECT_NEAR(turned.Y(), 1, 1e-6);
  // Still the two warnings from the zero axis: a usable axis adds none.
  EXPECT_EQ(warnings.Warnings.size(), 2u);

  // Same axes interpolate the angle; degrees convert to radians.
  auto from = TSFRotation::Create(nullptr, false, "", TVector4(0, 1, 0, 0));
  auto to = TSFRotation::Create(nullptr, false, "", TVector4(0, 1, 0, 2));
  // From angle 0 to 2, a quarter of the way is 0.5.
  r->AssignLerp(0.25, *from, *to);
  EXPECT_NEAR(r->RotationRad(), 0.5, 1e-6);
  EXPECT_TRUE(TVector3::PerfectlyEquals(r->Axis(), TVector3(0, 1, 0)));
  r->SetValueDeg({1, 0, 0, 180});
  EXPECT_FLOAT_EQ(r->RotationRad(), static_cast<float>(M_PI));
  EXPECT_TRUE(TVector3::PerfectlyEquals(to->DefaultAxis(), TVector3(0, 1, 0)));
  EXPECT_EQ(to->DefaultAngle(), 2.0f);
  // Both hold four floats, but a rotation is a family of its own, so the layout alone does not
  // make them assignable.
  EXPECT_THROW(r->AssignValue(*TSFVec4f::Create(nullptr, false, "", {0, 1, 0, 1})), EX3DFieldAssignInvalidClass);
}

TEST(X3DSingleFields, Matrices) {
  auto m = Parsed<TSFMatrix3f>("1 2 3 4 5 6 7 8 9");
  // The numbers are read column by column: the first three form column 0, not the top row.
  EXPECT_TRUE(TVector3::PerfectlyEquals(m->Value().Column(0), TVector3(1, 2, 3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(m->Value().Column(2), TVector3(7, 8, 9)));
  // Three lines, the later ones one TAB deeper than the field, then the saver's own line
  // end: an empty line.
  EXPECT_EQ(SavedText(*m), "\tf 1 2 3\r\n\t\t4 5 6\r\n\t\t7 8 9\r\n\r\n");
  EXPECT_EQ(ValueText(*m, TX3DFileEncoding::feXml), "1 2 3\r\n\t4 5 6\r\n\t7 8 9\r\n");
  auto m4 = Parsed<TSFMatrix4d>("1 0 0 0  0 1 0 0  0 0 1 0  0.1 2 3 1");
  // The fourth group of the text is column 3, so 0.1 is its first entry. It is compared exactly,
  // which a value that had passed through a float would fail.
  EXPECT_EQ(m4->Value().Data[3][0], 0.1);
  EXPECT_EQ(ValueText(*m4), "1 0 0 0\r\n\t0 1 0 0\r\n\t0 0 1 0\r\n\t0.1 2 3 1\r\n");

  auto same = Parsed<TSFMatrix3f>("1 2 3 4 5 6 7 8 9.00001");
  EXPECT_TRUE(m->EqualsField(*same));
  EXPECT_FALSE(m->FastEqualsValue(*same));
  auto lerp = TX3DField::Create<TSFMatrix3f>(nullptr, false, "");
  lerp->AssignLerp(0.5, *m, *TX3DField::Create<TSFMatrix3f>(nullptr, false, ""));
  // The second operand is a newly created matrix, whose value is zero here: half of 9 is 4.5. Had
  // it started as the identity, the result would be 5.
  EXPECT_EQ(lerp->Value().Data[2][2], 4.5f);

  // The VRML 1.0 matrix is an SFMatrix4f under another name.
  auto vrml1 = TSFMatrix::Create(nullptr, true, "matrix", TMatrix4::Identity());
  EXPECT_EQ(vrml1->X3DType(), "SFMatrix");
  EXPECT_STREQ(vrml1->EventIn()->ClassName(), "TSFMatrix4fEvent");
  EXPECT_TRUE(vrml1->EqualsDefaultValue());
  // Accepted because both are of one family. The zero matrix differs from the identity default, so
  // the field no longer equals it.
  vrml1->AssignValue(*TSFMatrix4f::Create(nullptr, false, "", TMatrix4::Zero()));
  EXPECT_FALSE(vrml1->EqualsDefaultValue());
}

// ---------------------------------------------------------------------------------------------
// Images, pixel unpacking

TEST(X3DSingleFields, PixelUnpacking) {
  struct TCase {
    void (*Unpack)(int32_t, uint8_t*);
    int32_t Pixel;
    std::vector<uint8_t> Bytes;
  };
  // Only the low bytes that the format needs are used: 0x1FF leaves 0xFF in grayscale, and RGB
  // ignores the top byte of 0x7F123456. The highest component comes first in the output. The pixel
  // is a signed integer, so an RGBA pixel with its top bit set is negative, as -1 shows.
  const TCase cases[] = {
      {UnpackPixelGrayscale, 0x80, {0x80}},
      {UnpackPixelGrayscale, 0x1FF, {0xFF}},
      {UnpackPixelGrayscaleAlpha, 0xAB80, {0xAB, 0x80}},
      {UnpackPixelGrayscaleAlpha, 0x80FF, {128, 255}},
      {UnpackPixelRGB, 0xFF8000, {0xFF, 0x80, 0x00}},
      {UnpackPixelRGB, 0x7F123456, {0x12, 0x34, 0x56}},
      {UnpackPixelRGBA, 0x11223344, {17, 34, 51, 68}},
      {UnpackPixelRGBA, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pixel);
    // One byte more than the largest pixel, all set to a marker, so that there is a byte to
    // inspect after even a four-byte result.
    uint8_t bytes[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    c.Unpack(c.Pixel, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.Bytes.size()), c.Bytes);
    EXPECT_EQ(bytes[c.Bytes.size()], 0xEE);  // nothing written past the pixel
  }
}

TEST(X3DSingleFields, Image) {
  struct TCase {
    std::string Text, ClassName;
    uint32_t Width, Height;
    std::vector<uint8_t> Pixels;
    std::string Saved;
  };
  // The header gives width, height and component count, and the count selects the image class. If
  // either dimension is zero the image is empty, the count is not checked (5 passes here) and it
  // is saved as "0 0 1". Extra high bits are lost on reading, so 0x1FF is saved as 0xFF.
  const TCase cases[] = {
      {"1 2 3 0xFF0000 0x00FF00", "TRGBImage", 1, 2, {255, 0, 0, 0, 255, 0}, "1 2 3\r\n\t\t0xFF0000 0x00FF00 "},
      {"2 1 2 0x80FF 0x1234", "TGrayscaleAlphaImage", 2, 1, {128, 255, 0x12, 0x34}, "2 1 2\r\n\t\t0x80FF 0x1234 "},
      {"1 1 1 0x1FF", "TGrayscaleImage", 1, 1, {255}, "1 1 1\r\n\t\t0xFF "},
      {"1 1 4 0x11223344", "TRGBAlphaImage", 1, 1, {17, 34, 51, 68}, "1 1 4\r\n\t\t0x11223344 "},
      {"0 0 5", "TRGBImage", 0, 0, {}, "0 0 1"},
      {"0 3 3", "TRGBImage", 0, 0, {}, "0 0 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto field = Parsed<TSFImage>(c.Text);
    const TOstrelImage& image = *field->Value();
    EXPECT_STREQ(image.ClassName(), c.ClassName.c_str());
    EXPECT_EQ(image.Width(), c.Width);
    EXPECT_EQ(image.Height(), c.Height);
    // An assertion, because the comparison below depends on the byte count.
    ASSERT_EQ(image.IsEmpty() ? 0u : image.Size(), c.Pixels.size());
    if (!c.Pixels.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(image.RawPixels(), image.RawPixels() + image.Size()), c.Pixels);
    }
    // At one TAB of field indentation the pixel line is two TABs deep.
    EXPECT_EQ(SavedText(*field), "\tf " + c.Saved + "\r\n");
    // Image contents are not compared, so both questions are answered with false, even for the
    // field against itself. A caller therefore cannot take the value for unchanged and skip it.
    EXPECT_FALSE(field->EqualsDefaultValue());
    EXPECT_FALSE(field->FastEqualsValue(*field));
  }
}

TEST(X3DSingleFields, ImageErrors) {
  struct TCase {
    std::string Text, Error;
    std::vector<std::string> Warnings;
  };
  const std::string prefix = "Error at line 1 column ";
  // The lexer has already moved to the next token when the header is checked, so the column lies
  // past that token: in "65536 65536 4 1" the header ends at 13 and the error is at 16. With
  // nothing after the header, as in "2 2 5", it is directly behind it. A width of -1 becomes
  // 4294967295 with a warning and then fails as too large.
  const TCase cases[] = {
      {"2 2 5", prefix + "6: Invalid components count for SFImage : is 5, should be 1, 2, 3 or 4.", {}},
      {"2 2 0", prefix + "6: Invalid components count for SFImage : is 0, should be 1, 2, 3 or 4.", {}},
      {"65536 65536 4 1", prefix + "16: SFImage size too large: 65536 x 65536", {}},
      {"4294967295 4294967295 4", prefix + "24: SFImage size too large: 4294967295 x 4294967295", {}},
      // Byte counts that wrap past 2^64 (to 0, and to 4294967294 within the limit) are too
      // large, not small.
      {"2147483648 2147483648 4 0", prefix + "26: SFImage size too large: 2147483648 x 2147483648", {}},
      {"4294967295 2147483649 2", prefix + "24: SFImage size too large: 4294967295 x 2147483649", {}},
      {"0xAAAAAAAB 0xFFFFFFFF 3 0", prefix + "26: SFImage size too large: 2863311531 x 4294967295", {}},
      {"-1 1 3 0", prefix + "9: SFImage size too large: 4294967295 x 1",
       {"Expected unsigned 32-bit integer, but got -1"}},
      {"2 1 3 0xFF", prefix + "11: Expected integer, got end of stream", {}},
      {"2 1 3 0xFF 1.5", prefix + "15: Expected integer, got float 1.5", {}},
      {"1 1", prefix + "4: Expected integer, got end of stream", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher warnings;
    // Starts with a 2 x 2 image on purpose: finding it empty afterwards proves that a failed parse
    // drops the old image, where number fields keep their old value.
    auto field = TSFImage::Create(nullptr, false, "image", std::make_unique<TRGBImage>(2, 2));
    EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, c.Text); }), c.Error);
    EXPECT_TRUE(field->Value()->IsEmpty());  // never half-filled
    EXPECT_EQ(MessagesOf(warnings), c.Warnings);
  }
  // The limit of the content-limits record counts, before anything is allocated.
  ContentLimits().ImageByteSize = 300;
  EXPECT_EQ(ParseErrorOf([] { Parsed<TSFImage>("10 10 4"); }), prefix + "8: SFImage size too large: 10 x 10");
  std::string fits = "10 10 3";
  for (int i = 0; i < 100; ++i) fits += " 0x010203";
  EXPECT_EQ(Parsed<TSFImage>(fits)->Value()->Size(), 300u);
  // The limits are shared by the whole process, so tests that run later would otherwise inherit
  // the 300 bytes.
  ResetContentLimits();

  // In XML the error is a warning, and the field is empty.
  TWarningCatcher warnings;
  auto field = TSFImage::Create(nullptr, false, "image", std::make_unique<TGrayscaleImage>(1, 1));
  TX3DReader reader("", X3D33);
  field->ParseXMLAttribute("2 2 5", reader);
  // Unlike the number field, which kept its 2 after a bad attribute, an image field loses its
  // previous content.
  EXPECT_TRUE(field->Value()->IsEmpty());
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Error when reading field \"image\" value: Error at line 1 column 6: Invalid components count for "
            "SFImage : is 5, should be 1, 2, 3 or 4.");

  // An image class that the saver does not know.
  field->SetValue(std::make_unique<TRGBFloatImage>(1, 1));
  try {
    ValueText(*field);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TSFImage.SaveToStreamValue - not implemented TOstrelImage descendant");
  }
}

TEST(X3DSingleFields, ImageOwnership) {
  auto field = TX3DField::Create<TSFImage>(nullptr, true, "image");
  // A field created without an image still has one, so Value() can be used without a null check.
  EXPECT_STREQ(field->Value()->ClassName(), "TRGBImage");
  EXPECT_STREQ(field->EventIn()->ClassName(), "TSFImageEvent");
  auto image = std::make_unique<TGrayscaleImage>(2, 1);
  image->RawPixels()[0] = 7;
  image->RawPixels()[1] = 9;
  // Taken before the move, since the unique_ptr is empty afterwards. From then on the field owns
  // the image and this pointer merely observes it.
  TOstrelImage* held = image.get();
  field->SetValue(std::move(image));
  EXPECT_EQ(field->Value(), held);
  // A second owner is wrapped around an image that the field already holds. The setter has to
  // notice that the pointers match; deleting the old image first would leave it with a dangling
  // one.
  field->SetValue(std::unique_ptr<TOstrelImage>(held));  // the held image itself: kept
  EXPECT_EQ(field->Value(), held);
  // Null is replaced by a new TRGBImage, which keeps the rule that a field holds an image at any
  // time.
  field->SetValue(nullptr);
  EXPECT_STREQ(field->Value()->ClassName(), "TRGBImage");

  auto source = TSFImage::Create(nullptr, false, "other", std::make_unique<TGrayscaleImage>(2, 1));
  source->Value()->RawPixels()[1] = 9;
  field->AssignValue(*source);
  // Each field deletes its own image, so assignment has to duplicate it: a shared pointer value
  // would be freed twice, and a change through one field would show in the other.
  EXPECT_NE(field->Value(), source->Value());  // a copy
  EXPECT_EQ(field->Value()->RawPixels()[1], 9);
  EXPECT_EQ(field->Name(), "image");
  EXPECT_FALSE(field->EqualsField(*source));  // names differ; images are not compared
  field->Assign(*source);
  EXPECT_EQ(field->Name(), "other");
  // True on account of the name that Assign copied, and no proof that the pixels match, which is
  // why the address is checked separately.
  EXPECT_TRUE(field->EqualsField(*source));
  EXPECT_NE(field->Value(), source->Value());
}

// ---------------------------------------------------------------------------------------------
// VRML 1.0 bit masks and enumerations

TEST(X3DSingleFields, BitMask) {
  struct TCase {
    std::string Text;
    std::vector<bool> Flags;
    std::string Saved, Error;
  };
  // The text is normalised on saving: a full set becomes "ALL", a single word gains parentheses,
  // and "NONE" inside a list adds nothing, so "(NONE|TOP)" is saved as "(TOP)". Words are matched
  // with their case, so "sides" is refused.
  const TCase cases[] = {
      {"(SIDES|TOP)", {true, false, true}, "(SIDES|TOP)", ""},
      {"ALL", {true, true, true}, "ALL", ""},
      {"NONE", {false, false, false}, "NONE", ""},
      {"BOTTOM", {false, true, false}, "(BOTTOM)", ""},
      {"(SIDES|BOTTOM|TOP)", {true, true, true}, "ALL", ""},
      {"(NONE|TOP)", {false, false, true}, "(TOP)", ""},
      {"FOO", {false, false, false}, "", "Error at line 1 column 4: Expected bit mask constant, got \"FOO\""},
      {"(SIDES TOP)", {}, "", "Error at line 1 column 11: Expected \")\", got \"TOP\""},
      {"(SIDES|", {}, "", "Error at line 1 column 8: Expected bit mask constant, got end of stream"},
      {"sides", {}, "", "Error at line 1 column 6: Expected bit mask constant, got \"sides\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The field begins with SIDES set, so rows such as "BOTTOM" also show that parsing clears old
    // flags before setting the new ones.
    auto field = TSFBitMask::Create(nullptr, false, "parts", {"SIDES", "BOTTOM", "TOP"}, "NONE", "ALL", {true});
    EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, c.Text, VRML1); }), c.Error.empty() ? "no error" : c.Error);
    // After an error the flags and the saved text are not examined, so those columns may stay
    // empty in such rows.
    if (!c.Error.empty()) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(field->Flags(i), c.Flags[i]) << i;
    EXPECT_EQ(ValueText(*field, TX3DFileEncoding::feClassic, VRML1), c.Saved);
  }
  // Without an all word a full set is written as a list.
  auto noAll = TSFBitMask::Create(nullptr, false, "parts", {"A", "B"}, "NONE", "", {true, true});
  EXPECT_EQ(ValueText(*noAll, TX3DFileEncoding::feClassic, VRML1), "(A|B)");
  // Flags has 32 places, 0 to 31. Reading outside them gives false and writing there is ignored,
  // without an exception.
  EXPECT_FALSE(noAll->Flags(32));
  EXPECT_FALSE(noAll->Flags(-1));
  noAll->SetFlags(40, true);
  EXPECT_FALSE(noAll->Flags(40));
  // There are 33 names, one more than the flags can represent, and creation refuses them.
  EXPECT_THROW(TSFBitMask::Create(nullptr, false, "many",
                                  {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                                   "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29",
                                   "30", "31", "32", "33"},
                                  "NONE", "", {}),
               EInternalError);

  auto a = TSFBitMask::Create(nullptr, false, "parts", {"A", "B"}, "NONE", "ALL", {true, false});
  auto b = TSFBitMask::Create(nullptr, false, "parts", {"A", "B"}, "NONE", "ALL", {false, true});
  EXPECT_FALSE(a->EqualsField(*b));
  b->AssignValue(*a);
  EXPECT_TRUE(a->EqualsField(*b));
  EXPECT_FALSE(a->EqualsField(*noAll));
  // Assign replaces the words as well as the flags, so the field that had no all word now has
  // "ALL". AssignValue above was enough for b because its words were already the same.
  noAll->Assign(*a);
  EXPECT_TRUE(a->EqualsField(*noAll));
  EXPECT_EQ(noAll->AllString(), "ALL");
  EXPECT_EQ(&a->CreateEvent(nullptr, "e", true)->FieldClass(), &TSFBitMask::StaticClass());
}

TEST(X3DSingleFields, Enum) {
  auto field = TSFEnum::Create(nullptr, true, "face", {"FRONT", "BACK"}, 0);
  ParseText(*field, "BACK", VRML1);
  EXPECT_EQ(field->Value(), 1);
  EXPECT_EQ(ValueText(*field), "BACK");
  EXPECT_FALSE(field->EqualsDefaultValue());
  EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, "back", VRML1); }),
            "Error at line 1 column 5: Expected enumerated type constant, got \"back\"");
  EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, "1", VRML1); }),
            "Error at line 1 column 2: Expected enumerated type constant, got integer 1");
  // Neither refused text changed the index that "BACK" had set.
  EXPECT_EQ(field->Value(), 1);

  // An index outside the names (from a send or a value without names) writes the default.
  TWarningCatcher warnings;
  // Send does not check the index against the names, so 5 is stored as it is. The problem surfaces
  // on writing, where the default's name is used and a warning given.
  field->Send(5);
  EXPECT_EQ(field->Value(), 5);
  EXPECT_EQ(ValueText(*field), "FRONT");
  EXPECT_EQ(MessagesOf(warnings),
            std::vector<std::string>{"SFEnum field face has the value 5 outside its names, writing \"FRONT\""});
  auto other = TSFEnum::Create(nullptr, false, "face", {"FRONT", "BACK"}, 1);
  field->AssignValue(*other);
  EXPECT_EQ(field->Value(), 1);
  EXPECT_TRUE(field->EqualsField(*other));
  // The index is 1 in both, but the names differ in one place, and that is enough to make the
  // fields unequal.
  EXPECT_FALSE(field->EqualsField(*TSFEnum::Create(nullptr, false, "face", {"FRONT", "REAR"}, 1)));
  // False although both hold index 1: for this type the quick comparison does not confirm
  // equality, and EqualsField is the one to ask.
  EXPECT_FALSE(field->FastEqualsValue(*other));
  auto bare = TX3DField::Create<TSFEnum>(nullptr, false, "bare");
  bare->AssignValue(*other);
  // AssignValue carried over the index 1 but no names, so there is no word to write, not even a
  // default one. Assign brings the names, and the same index is then written as "BACK".
  EXPECT_THROW(ValueText(*bare), EX3DError);
  bare->Assign(*other);
  EXPECT_EQ(ValueText(*bare), "BACK");
  EXPECT_EQ(&field->EventIn()->FieldClass(), &TSFEnum::StaticClass());
}

// ---------------------------------------------------------------------------------------------
// Typed events

TEST(X3DSingleFields, TypedEventsSendPlainValues) {
  TSFVec3fEvent vectorEvent(nullptr, "translation_changed", false);
  TSFInt32Event intEvent(nullptr, "choice", true);
  std::vector<std::string> received;
  // One receiver serves the four events. It records the type and text of the field it is handed,
  // so the list shows both the class that carried the value and the order of the sends.
  const TX3DEventReceive receive = TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
    received.push_back(std::string(value.X3DType()) + " " + ValueText(value));
  });
  vectorEvent.AddNotification(receive);
  intEvent.AddNotification(receive);
  // The caller passes a bare vector, and the event wraps it in a field of its own class, which is
  // how the receiver can report "SFVec3f 1 2 3".
  vectorEvent.Send(TVector3(1, 2, 3), {1, 1});
  intEvent.Send(-4, {1, 2});
  TSFRotationEvent rotation(nullptr, "r", true);
  rotation.AddNotification(receive);
  rotation.Send(TVector4(0, 1, 0, 0.5f), {1, 3});
  TSFStringEvent text(nullptr, "s", true);
  text.AddNotification(receive);
  text.Send(std::string("x"), {1, 4});
  EXPECT_EQ(received, (std::vector<std::string>{"SFVec3f 1 2 3", "SFInt32 -4", "SFRotation 0 1 0 0.5",
                                                 "SFString \"x\""}));
  EXPECT_STREQ(vectorEvent.ClassName(), "TSFVec3fEvent");
  // The event is a temporary, but the address taken is that of the static class object, which
  // outlives it.
  EXPECT_EQ(&TSFColorEvent(nullptr, "c", true).FieldClass(), &TSFColor::StaticClass());
}
