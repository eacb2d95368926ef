// XML attributes of numeric fields are read in place; the values, warnings and kept values
// must be those of the lexer's path (the attribute lexed as classic-encoding text), and those
// of the classic encoding for the same numbers.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstring>

#include "X3DTestSupport.h"
#include "base/OstrelCPUFeatures.h"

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
  bool Taken = true;  // false when a quiet read declined the text
  std::string BytesBefore;
};

// How ReadAttribute reads: as the reader does, through the lexer alone, or quietly (as the
// XML reader's worker threads do).
enum class TRead { Reader, LexerOnly, Quietly };

const char* const Earlier = "7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22";

// Reads `text` as an XML attribute into a new field of class T (holding Earlier's value), as `read` says.
template <class T>
TOutcome ReadAttribute(std::string_view text, TRead read, const TX3DVersion& version) {
  auto field = TX3DField::Create<T>(nullptr, false, "f");
  if constexpr (std::is_same_v<T, TMFFloat> || std::is_same_v<T, TSFFloat>) field->SetAngle(true);
  TX3DReader reader("", version);
  reader.UnitConversion("angle", 0.5);
  // A value before, which a text refused from its first token leaves in place.
  field->TX3DField::ParseXMLAttribute(Earlier, reader);
  const std::string before = ValueBytes(*field);
  TWarningCatcher warnings;
  bool taken = true;
  if (read == TRead::LexerOnly) field->TX3DField::ParseXMLAttribute(text, reader);
  else if (read == TRead::Reader) field->ParseXMLAttribute(text, reader);
  else taken = field->ParseXMLAttributeQuietly(text, reader);
  return {ValueBytes(*field), MessagesOf(warnings), taken, before};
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
    const TOutcome ours = ReadAttribute<T>(text, TRead::Reader, version);
    const TOutcome reference = ReadAttribute<T>(text, TRead::LexerOnly, version);
    EXPECT_EQ(ours.Bytes, reference.Bytes);
    EXPECT_EQ(ours.Warnings, reference.Warnings);
    // A quiet read logs nothing and takes only texts that read without a warning, with the
    // same value; it leaves the field as it was for the others.
    const TOutcome quiet = ReadAttribute<T>(text, TRead::Quietly, version);
    EXPECT_TRUE(quiet.Warnings.empty());
    if (quiet.Taken) {
      EXPECT_EQ(quiet.Bytes, reference.Bytes);
      EXPECT_TRUE(reference.Warnings.empty());
    } else {
      EXPECT_EQ(quiet.Bytes, quiet.BytesBefore);
    }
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

// Booleans read quietly only as one of the four words between blanks, from version 3 on,
// with the lexer's value.
TEST(X3DFieldsXmlNumbers, BooleansReadQuietlyAsTheLexerReadsThem) {
  struct TCase {
    const char* Text;
    bool Taken;  // from version 3 on
  } cases[] = {{"true", true},    {"false", true},     {"TRUE", true},      {"FALSE", true},  {" true\n", true},
               {"\tFALSE \r\n", true}, {"True", false},  {"true x", false},   {"true,", false}, {"1", false},
               {"0", false},       {"", false},         {" ", false},        {"yes", false},   {"truefalse", false}};
  for (const TX3DVersion version : {TX3DVersion{3, 3}, TX3DVersion{4, 0}, TX3DVersion{2, 0}})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(version.Major) + " \"" + c.Text + "\"");
      const TOutcome reference = ReadAttribute<TSFBool>(c.Text, TRead::LexerOnly, version);
      const TOutcome quiet = ReadAttribute<TSFBool>(c.Text, TRead::Quietly, version);
      EXPECT_TRUE(quiet.Warnings.empty());
      EXPECT_EQ(quiet.Taken, c.Taken && version.Major >= 3);
      if (quiet.Taken) {
        EXPECT_EQ(quiet.Bytes, reference.Bytes);
        EXPECT_TRUE(reference.Warnings.empty());
      } else {
        EXPECT_EQ(quiet.Bytes, quiet.BytesBefore);
      }
    }
}

// Numbers of every length of digits (1 to 12), with and without a sign or leading zero,
// followed by a separator, a point, an exponent or another character, each ending at every
// distance from the end of the attribute: the readers of short integers and of groups of
// digits stop where the lexer does.
TEST(X3DFieldsXmlNumbers, DigitGroupsEndWhereTheLexerEnds) {
  std::vector<std::string> texts;
  for (int digits = 1; digits <= 12; ++digits) {
    std::string number;
    for (int i = 0; i < digits; ++i) number += static_cast<char>('1' + (i * 7 + digits) % 9);
    for (const char* sign : {"", "-", "+", "-0"})
      for (const char* tail : {"", " 7", ",", ".", ".25", "e2", "x", "-3", "\t8\n"})
        for (int blanks = 0; blanks <= 9; ++blanks)
          texts.push_back("5 " + std::string(sign) + number + tail + std::string(static_cast<size_t>(blanks), ' '));
  }
  const auto expectSame = [&]<class T>(T*) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(T::StaticClass().Name) + " \"" + text + "\"");
      const TOutcome ours = ReadAttribute<T>(text, TRead::Reader, {3, 3});
      const TOutcome reference = ReadAttribute<T>(text, TRead::LexerOnly, {3, 3});
      ASSERT_EQ(ours.Bytes, reference.Bytes);
      ASSERT_EQ(ours.Warnings, reference.Warnings);
    }
  };
  expectSame(static_cast<TMFInt32*>(nullptr));
  expectSame(static_cast<TMFLong*>(nullptr));
  expectSame(static_cast<TSFInt32*>(nullptr));
  expectSame(static_cast<TMFDouble*>(nullptr));
  expectSame(static_cast<TMFVec2f*>(nullptr));
}

// Integer and real lists are read sixty-four characters at a time: every unusual number (a
// lone sign or point, two signs or points, "+", more digits than a block reads itself, beyond
// 32 bits, an exponent, hexadecimal, a glued sign, a long run of separators) at every place in
// such a block and across its end, among numbers of every length, reads as the lexer reads
// it, at every processor level; and a quiet read declines only the texts that need the lexer.
template <class T>
void ExpectBlocksSameAsLexer(const std::vector<std::pair<std::string, bool>>& texts) {
  for (const auto& [text, lexer] : texts) {
    SCOPED_TRACE(std::string(T::StaticClass().Name) + " \"" + text + "\"");
    const TOutcome ours = ReadAttribute<T>(text, TRead::Reader, {3, 3});
    const TOutcome reference = ReadAttribute<T>(text, TRead::LexerOnly, {3, 3});
    ASSERT_EQ(ours.Bytes, reference.Bytes);
    ASSERT_EQ(ours.Warnings, reference.Warnings);
    const TOutcome quiet = ReadAttribute<T>(text, TRead::Quietly, {3, 3});
    ASSERT_EQ(quiet.Taken, reference.Warnings.empty() && !lexer);
    ASSERT_EQ(quiet.Bytes, quiet.Taken ? reference.Bytes : quiet.BytesBefore);
  }
}

TEST(X3DFieldsXmlNumbers, BlocksReadAsTheLexerDoes) {
  // The tokens, and whether the lexer's road is needed even where it gives no warning.
  const struct {
    const char* Text;
    bool Lexer;
  } tokens[] = {{"-", false},           {"--5", false},         {"+5", false},         {"-0", false},
                {"007", false},         {"12345678", false},    {"-12345678", false},  {"123456789", false},
                {"-123456789", false},  {"2147483647", false},  {"-2147483648", false}, {"2147483648", false},
                {"99999999999", false}, {"1.5", false},         {"1e3", false},        {"x", false},
                {"5-3", true},          {"0x10", true},         {"1,,,2", false},      {"\t-7\r\n", false},
                {"8 ,\t\r\n 9", false}, {"-1", false},         {".", false},          {"-.", false},
                {"-.5", false},         {"5.", false},          {"-0.0", false},       {"1.2.3", true},
                {"+1.5", false},        {"-1.5e-3", false},     {"1E5", false},        {"0.000000000000001", false},
                {"123456789012345", false}, {"1234567890123456", false}, {"12345678901234.5", false},
                {"1234567890123.45", false}, {"123456789012345.6", false}, {"-9.87654321098765", false},
                {"00000000000000000001.5", false}, {"1.5-2", true}, {"9007199254740993", false},
                // Sixteen digits beyond 2^53, which no exact double holds.
                {"91399620.84340797", false}, {"986.5452293525111", false}};
  const std::string tail = " 2 33 -444 5555 66666 -777777 8888888 99999999 1 -22 333 4444 55555 666666 7777777";
  const std::string reals = " -91.1630020141602 29.2880001068115 0.5 -0.25 7. 12.375 -3.1 64.0000001";
  const std::string longBlanks(70, ' ');
  std::vector<std::pair<std::string, bool>> texts;
  for (int offset = 0; offset < 72; ++offset) {
    // Two numbers, then the token at each place of the first block and across its end (with
    // the tails, lists of whole vectors).
    const std::string prefix = "7 3" + std::string(static_cast<size_t>(offset) + 1, ' ');
    for (const auto& token : tokens) {
      texts.emplace_back(prefix + token.Text + tail + tail, token.Lexer);
      texts.emplace_back(prefix + token.Text + reals + reals + reals, token.Lexer);
    }
    texts.emplace_back(prefix + longBlanks + tail + longBlanks, false);
    texts.emplace_back(prefix + tail.substr(0, static_cast<size_t>(offset)), false);
  }
  for (const TCPUDispatchLevel level : {TCPUDispatchLevel::cdlBaseline, DetectedCPUDispatchLevel()}) {
    SetCPUDispatchLevel(level);
    ExpectBlocksSameAsLexer<TMFInt32>(texts);
    ExpectBlocksSameAsLexer<TMFVec3d>(texts);
    ExpectBlocksSameAsLexer<TMFVec3f>(texts);
  }
  SetCPUDispatchLevel(DetectedCPUDispatchLevel());
}

// The values themselves, so that both roads cannot be wrong together.
TEST(X3DFieldsXmlNumbers, PinnedValues) {
  TWarningCatcher warnings;
  TX3DReader reader("", {3, 3});
  auto floats = TMFFloat::Create(nullptr, false, "f");
  floats->ParseXMLAttribute("+1 .5 -.25 5. 1e3 2.5E-1 1e+2 -0 -0.0,7,", reader);
  const std::vector<float> expected = {1, 0.5f, -0.25f, 5, 1000, 0.25f, 100, -0.0f, -0.0f, 7};
  ASSERT_EQ(floats->Count(), static_cast<int64_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(floats->Items()[static_cast<int64_t>(i)], expected[i]) << i;
    EXPECT_EQ(std::signbit(floats->Items()[static_cast<int64_t>(i)]), std::signbit(expected[i])) << i;
  }
  // "-0" and "-0.0" are both a negative zero, as the lexer has them.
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

// Number texts of every length of digits (1 to 24), point position, leading zeros, sign and
// exponent, with the borders of the exact computation (2^53, 19 digits, powers beyond 22).
std::vector<std::string> NumberSamples(size_t count, int maxExponent) {
  std::vector<std::string> texts = {
      "9007199254740992", "9007199254740993", "9007199254740992.0", "9007199254740993.0", "900719925474099.3",
      "9007199254740991.5", "1e22", "1e23", "1.e22", "0.1e23", "123456789012345678e-5", "1234567890123456789e-3",
      "12345678901234567890e-3", "0.000000000000000000000001", "4.35", "2.675", "1.0000000596046448",
      "0.30000000000000004", "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324", "-0.0", "+0.000",
      "00000000000000000000000.5", "5.00000000000000000000000", "1e-22", "1e-23", "3.4028235e38", "1.17549435e-38",
      "-12.3450002670288", "99999999.99999999", "0.99999999999999999999", "12345678.12345678e1"};
  uint64_t seed = 0x9E3779B97F4A7C15u;
  auto next = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  while (texts.size() < count) {
    std::string text;
    const uint64_t shape = next();
    if (shape & 1) text += shape & 2 ? '-' : '+';
    const int digits = 1 + static_cast<int>(next() % 24);
    const int zeros = next() % 4 == 0 ? static_cast<int>(next() % 6) : 0;
    text.append(static_cast<size_t>(zeros), '0');
    std::string mantissa;
    for (int i = 0; i < digits; ++i) mantissa += static_cast<char>('0' + next() % 10);
    // The point anywhere in the digits, before them, after them, or none.
    const int point = static_cast<int>(next() % static_cast<uint64_t>(digits + 3)) - 1;
    if (point >= 0 && point <= digits) mantissa.insert(static_cast<size_t>(point), ".");
    if (mantissa == ".") mantissa = "0.";
    text += mantissa;
    if (next() % 3 == 0 || mantissa.find('.') == std::string::npos) {
      text += next() % 2 ? 'e' : 'E';
      const int exponent = static_cast<int>(next() % static_cast<uint64_t>(2 * maxExponent + 1)) - maxExponent;
      if (exponent >= 0 && next() % 2) text += '+';
      text += std::to_string(exponent);
    }
    texts.push_back(text);
  }
  return texts;
}

// The double of a text as from_chars has it (without the sign "+", which it does not take).
double FromChars(const std::string& text) {
  const size_t start = text[0] == '+' ? 1 : 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
  return value;
}

std::string Joined(const std::vector<std::string>& texts, size_t from, size_t count) {
  std::string result;
  for (size_t i = from; i < from + count && i < texts.size(); ++i) result += texts[i] + (i % 7 == 0 ? ",\n" : " ");
  return result;
}

// Every number reads as the correctly rounded double of its text (bit for bit that of
// from_chars), and as the single rounded from it; in short attributes and in a long one.
TEST(X3DFieldsXmlNumbers, CorrectlyRoundedAsFromChars) {
  TWarningCatcher warnings;
  TX3DReader reader("", {3, 3});
  for (const int maxExponent : {30, 270}) {
    SCOPED_TRACE(maxExponent);
    const std::vector<std::string> texts = NumberSamples(60000, maxExponent);
    auto doubles = TMFDouble::Create(nullptr, false, "f");
    auto floats = TMFFloat::Create(nullptr, false, "f");
    const auto expectSame = [&](size_t from, size_t count) {
      ASSERT_EQ(doubles->Count(), static_cast<int64_t>(std::min(count, texts.size() - from)));
      for (int64_t i = 0; i < doubles->Count(); ++i) {
        const std::string& text = texts[from + static_cast<size_t>(i)];
        const double expected = FromChars(text);
        ASSERT_EQ(std::bit_cast<uint64_t>(doubles->Items()[i]), std::bit_cast<uint64_t>(expected)) << text;
      }
    };
    for (size_t from = 0; from < texts.size(); from += 500) {
      doubles->ParseXMLAttribute(Joined(texts, from, 500), reader);
      expectSame(from, 500);
    }
    // One long attribute, read in pieces.
    const std::string all = Joined(texts, 0, texts.size());
    ASSERT_GT(all.size(), 1u << 19);
    doubles->ParseXMLAttribute(all, reader);
    expectSame(0, texts.size());
    if (maxExponent == 30) {
      // The numbers within the single range, as singles.
      std::vector<std::string> singles;
      for (const std::string& text : texts)
        if (std::fabs(FromChars(text)) <= FLT_MAX) singles.push_back(text);
      for (const size_t count : {size_t(500), singles.size()}) {
        floats->ParseXMLAttribute(Joined(singles, 0, count), reader);
        ASSERT_EQ(floats->Count(), static_cast<int64_t>(count));
        for (size_t i = 0; i < count; ++i) {
          float expected = 0;
          ASSERT_TRUE(X3DDoubleToSingle(FromChars(singles[i]), expected));
          ASSERT_EQ(std::bit_cast<uint32_t>(floats->Items()[static_cast<int64_t>(i)]), std::bit_cast<uint32_t>(expected))
              << singles[i];
        }
      }
    }
  }
  EXPECT_TRUE(warnings.Warnings.empty());
}

// A long attribute (read in pieces on several threads) gives the items, kept items and
// warnings of the lexer's road: whole lists, a bad number at the end, in the middle or at a
// piece border, a count that does not fill the last vector, separators only, one huge token.
template <class T>
void ExpectLongSameAsLexer(const std::string& text) {
  SCOPED_TRACE(std::string(T::StaticClass().Name) + " of " + std::to_string(text.size()) + " bytes: ..." +
               text.substr(text.size() - std::min<size_t>(text.size(), 20)));
  const TOutcome ours = ReadAttribute<T>(text, TRead::Reader, {3, 3});
  const TOutcome reference = ReadAttribute<T>(text, TRead::LexerOnly, {3, 3});
  EXPECT_EQ(ours.Bytes, reference.Bytes);
  EXPECT_EQ(ours.Warnings, reference.Warnings);
}

TEST(X3DFieldsXmlNumbers, LongListsReadAsTheLexerDoes) {
  std::string integers, floats;
  for (int i = 0; integers.size() < 300000; ++i) {
    integers += std::to_string(i * 7919 % 100003 - 50000) + (i % 4 == 3 ? ",\n" : " ");
    floats += std::to_string((i * 7919 % 200003 - 100000) / 1000.0) + (i % 3 == 2 ? ", " : " ");
  }
  const std::string middle = integers.substr(0, integers.size() / 2);
  const std::vector<std::string> texts = {
      integers,
      floats,
      integers + " x",
      middle + " 1.5 " + middle,
      middle + " 99999999999 " + middle,
      middle + " 1e400 " + middle,
      floats + " 1",
      std::string(300000, ' ') + "1 2 3",
      std::string(100000, ',') + floats.substr(0, 200000) + std::string(100000, '\t'),
      "1 " + std::string(300000, '7') + " 2 3",
      // Characters that neither a number nor a separator is, counted as separators or not.
      middle + " # " + middle,
      middle + "\x01\"7\"(" + middle + "\xC3\xA9",
  };
  for (const std::string& text : texts) {
    ExpectLongSameAsLexer<TMFInt32>(text);
    ExpectLongSameAsLexer<TMFVec3f>(text);
  }
  // The count of numbers in the pieces is the same at every processor level.
  SetCPUDispatchLevel(TCPUDispatchLevel::cdlBaseline);
  for (const std::string& text : {integers, integers + " x", texts[7], texts[8]}) {
    ExpectLongSameAsLexer<TMFInt32>(text);
    ExpectLongSameAsLexer<TMFVec3f>(text);
  }
  SetCPUDispatchLevel(DetectedCPUDispatchLevel());
  ExpectLongSameAsLexer<TMFFloat>(floats);
  ExpectLongSameAsLexer<TMFFloat>(middle + " x " + middle);
  ExpectLongSameAsLexer<TMFVec2d>(floats + " 1");
  ExpectLongSameAsLexer<TMFRotation>(floats);
  ExpectLongSameAsLexer<TMFDouble>(floats);
}

}  // namespace
}  // namespace ostrel
