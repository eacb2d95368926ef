// XML attributes of numeric fields are read in place; the values, warnings and kept values
// must be those of the lexer's path (the attribute lexed as classic-encoding text), and those
// of the classic encoding for the same numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "X3DTestSupport.h"

namespace ostrel {
namespace {

using namespace x3d_tests;

// The bytes of a field's value: the items of a list field, the value of a single one.
template <class T>
std::string ValueBytes(const T& field) {
  if constexpr (requires { field.Items().L(); }) {
    const auto& items = field.Items();
    return std::string(reinterpret_cast<const char*>(items.L()), static_cast<size_t>(items.Count()) * sizeof(*items.L()));
  } else {
    const auto value = field.Value();
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
  }
}

struct TOutcome {
  std::string Bytes;
  std::vector<std::string> Warnings;
};

const char* const Earlier = "7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22";

// Reads `text` as an XML attribute into a new field of class T (holding Earlier's value), either as the reader does or
// through the lexer alone.
template <class T>
TOutcome ReadAttribute(std::string_view text, bool lexerOnly, const TX3DVersion& version) {
  auto field = TX3DField::Create<T>(nullptr, false, "f");
  if constexpr (std::is_same_v<T, TMFFloat> || std::is_same_v<T, TSFFloat>) field->SetAngle(true);
  TX3DReader reader("", version);
  reader.UnitConversion("angle", 0.5);
  // A value before, which a text refused from its first token leaves in place.
  field->TX3DField::ParseXMLAttribute(Earlier, reader);
  TWarningCatcher warnings;
  if (lexerOnly) field->TX3DField::ParseXMLAttribute(text, reader);
  else field->ParseXMLAttribute(text, reader);
  return {ValueBytes(*field), MessagesOf(warnings)};
}

// The same numbers in the classic encoding ("[...]" for a list); empty bytes when it raises.
template <class T>
std::string ReadClassic(std::string_view text, const TX3DVersion& version) {
  std::string classic(text);
  if constexpr (std::is_base_of_v<TX3DMultField, T>) classic = "[" + classic + "\n]";
  auto field = TX3DField::Create<T>(nullptr, false, "f");
  if constexpr (std::is_same_v<T, TMFFloat> || std::is_same_v<T, TSFFloat>) field->SetAngle(true);
  TX3DReader reader("", version);
  reader.UnitConversion("angle", 0.5);
  try {
    // A single-value field reads its numbers and leaves what follows, as in XML.
    TX3DLexer lexer(classic, version);
    field->ParseValue(lexer, reader);
  } catch (const EX3DClassicReadError&) {
    return {};
  }
  return ValueBytes(*field);
}

// Plain and tricky number texts: exponents, signs, ".5" and "5.", commas, hexadecimal,
// comments, glued tokens, values beyond the single, double and 32-bit ranges, too few and
// too many numbers.
const char* const NumberTexts[] = {
    "1 2 3", "+1 -2 +3.5", ".5 -.5 +.5", "5. -5. 0", "1e3 1E-3 1e+3", "1.5e2 .5e1 5.e1", "-0 -0.0 0",
    "1,2,3", " 1, 2, 3, ", "\t1\n2\r\n3", "0x10 2 3", "-0x10 0XF 3", "1 2 # note\n3", "1.5.5 2",
    "1-2 3", "1e 2 3", "1e+ 2 3", "- 1 2", ". 2 3", "1 2 abc", "1 2 \"s\"", "3.4028235e38 1 2",
    "3.4028236e38 1 2", "3.5e38 1 2", "-3.5e38 1 2", "1e400 1 2", "1e-400 1 2", "1e-45 1e-310 2",
    "1.7976931348623157e308 0 0", "99999999999999999999 1 2", "2147483647 -2147483648 2147483648",
    "-2147483649 1 2", "00012 007 -0010", "1 2", "1 2 3 4", "", "   ", ",", "1 2 3 4 5 6 7 8 9",
    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "0.1 0.2 0.30000000000000004", "1.0000000596046448 1 1",
    "123456789012345678 1 2", "1\x01 2 3", "1 2 3\xC3\xA9", "0x", "1 2 3 0x", "1 2 3 4 0x", "\"", "1 2 3 \"",
};

template <class T>
void ExpectSameAsLexer(const TX3DVersion& version = {3, 3}) {
  for (const char* text : NumberTexts) {
    SCOPED_TRACE(std::string(T::StaticClass().Name) + " \"" + text + "\"");
    const TOutcome ours = ReadAttribute<T>(text, false, version);
    const TOutcome reference = ReadAttribute<T>(text, true, version);
    EXPECT_EQ(ours.Bytes, reference.Bytes);
    EXPECT_EQ(ours.Warnings, reference.Warnings);
    // A text that reads without a warning gives the same value in the classic encoding (where
    // lists need commas before VRML 2.0).
    if (ours.Warnings.empty() && version.Major >= 2 && std::string_view(text).find('#') == std::string_view::npos)
      EXPECT_EQ(ReadClassic<T>(text, version), ours.Bytes);
  }
}

TEST(X3DFieldsXmlNumbers, SameAsTheLexerForEveryNumericField) {
  ExpectSameAsLexer<TMFFloat>();
  ExpectSameAsLexer<TMFDouble>();
  ExpectSameAsLexer<TMFTime>();
  ExpectSameAsLexer<TMFInt32>();
  ExpectSameAsLexer<TMFVec2f>();
  ExpectSameAsLexer<TMFVec3f>();
  ExpectSameAsLexer<TMFColorRGBA>();
  ExpectSameAsLexer<TMFVec3d>();
  ExpectSameAsLexer<TMFRotation>();
  ExpectSameAsLexer<TMFMatrix3f>();
  ExpectSameAsLexer<TMFMatrix4d>();
  ExpectSameAsLexer<TMFBool>();
  ExpectSameAsLexer<TSFFloat>();
  ExpectSameAsLexer<TSFDouble>();
  ExpectSameAsLexer<TSFInt32>();
  ExpectSameAsLexer<TSFVec3f>();
  ExpectSameAsLexer<TSFVec4d>();
  ExpectSameAsLexer<TSFRotation>();
  ExpectSameAsLexer<TSFMatrix3f>();
  // VRML 2.0 texts read the same; VRML 1.0 ones (where commas do not separate) go through
  // the lexer.
  ExpectSameAsLexer<TMFVec3f>({2, 0});
  ExpectSameAsLexer<TMFFloat>({1, 0});
}

// The values themselves, so that both roads cannot be wrong together.
TEST(X3DFieldsXmlNumbers, PinnedValues) {
  TWarningCatcher warnings;
  TX3DReader reader("", {3, 3});
  auto floats = TMFFloat::Create(nullptr, false, "f");
  floats->ParseXMLAttribute("+1 .5 -.25 5. 1e3 2.5E-1 1e+2 -0 -0.0,7,", reader);
  const std::vector<float> expected = {1, 0.5f, -0.25f, 5, 1000, 0.25f, 100, 0, -0.0f, 7};
  ASSERT_EQ(floats->Count(), static_cast<int64_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(floats->Items()[static_cast<int64_t>(i)], expected[i]) << i;
    EXPECT_EQ(std::signbit(floats->Items()[static_cast<int64_t>(i)]), std::signbit(expected[i])) << i;
  }
  // "-0" is the integer 0 (no sign), "-0.0" a negative zero, as the lexer has them.
  EXPECT_TRUE(warnings.Warnings.empty());

  auto doubles = TMFDouble::Create(nullptr, false, "f");
  doubles->ParseXMLAttribute("0.1 1.7976931348623157e308 4.9e-324", reader);
  ASSERT_EQ(doubles->Count(), 3);
  EXPECT_EQ(doubles->Items()[0], 0.1);
  EXPECT_EQ(doubles->Items()[1], 1.7976931348623157e308);
  EXPECT_EQ(doubles->Items()[2], 4.9e-324);

  // Hexadecimal integers ("0x", lowercase) are read by the lexer.
  auto ints = TMFInt32::Create(nullptr, false, "f");
  ints->ParseXMLAttribute("0x10 -0x10 0xfF 007", reader);
  EXPECT_EQ(ints->Items().Vector(), (std::vector<int32_t>{16, -16, 255, 7}));
  EXPECT_TRUE(warnings.Warnings.empty());

  // A single rounded from its double: 0.1 is the single nearest to the double 0.1.
  auto vectors = TMFVec3f::Create(nullptr, false, "f");
  vectors->ParseXMLAttribute("0.1 3.4028235e38 1, 2 3 4", reader);
  ASSERT_EQ(vectors->Count(), 2);
  EXPECT_TRUE(TVector3::PerfectlyEquals(vectors->Items()[0], TVector3(0.1f, FLT_MAX, 1)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(vectors->Items()[1], TVector3(2, 3, 4)));
}

// Bad numbers: the warning of the lexer's path, with its line and column, and the items read
// before the bad one kept (a number that does not lex fails while its predecessor is read).
TEST(X3DFieldsXmlNumbers, BadNumbersWarn) {
  TX3DReader reader("", {3, 3});
  const struct {
    const char* Text;
    int64_t Kept;
    const char* Message;
  } cases[] = {
      {"1 2 x", 2, "Error when reading field \"f\" value: Error at line 1 column 6: Expected float number, got \"x\""},
      {"1 3.5e38", 1, "Error when reading field \"f\" value: Error at line 1 column 9: \"3.5e38\" is an invalid float"},
      {"1 1e400", 0, "Error when reading field \"f\" value: Error at line 1 column 8: \"1e400\" is an invalid float"},
      {"1 99999999999999999999999 3", 3, nullptr},  // a float beyond 64 bits
      {"1\n2e", 0, "Error when reading field \"f\" value: Error at line 2 column 3: Unexpected end of file in the middle of real constant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher warnings;
    auto field = TMFFloat::Create(nullptr, false, "f");
    field->ParseXMLAttribute(c.Text, reader);
    EXPECT_EQ(field->Count(), c.Kept);
    if (!c.Message) {
      EXPECT_TRUE(warnings.Warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Category, "VRML/X3D");
    EXPECT_EQ(warnings.Warnings[0].Message, c.Message);
  }
  // An integer list refuses a float, and a value beyond 32 bits becomes -1 with its warning.
  TWarningCatcher warnings;
  auto ints = TMFInt32::Create(nullptr, false, "f");
  ints->ParseXMLAttribute("1 2147483648 3", reader);
  EXPECT_EQ(ints->Items().Vector(), (std::vector<int32_t>{1, -1, 3}));
  EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{"Integer in the file is out of 32-bit range: 2147483648"});
  ints->ParseXMLAttribute("1 2.5", reader);
  EXPECT_EQ(ints->Items().Vector(), (std::vector<int32_t>{1}));
  ASSERT_EQ(warnings.Warnings.size(), 2u);
  EXPECT_EQ(warnings.Warnings[1].Message,
            "Error when reading field \"f\" value: Error at line 1 column 6: Expected integer, got float 2.5");
}

}  // namespace
}  // namespace ostrel
