#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelUnicode.h"

using namespace ostrel;

namespace {

// The bytes in a heap block of exactly their size, so that reading one byte too far is an
// address-sanitizer error.
struct TExactBytes {
  explicit TExactBytes(std::vector<unsigned char> bytes)
      : Size(bytes.size()), Data(new char[bytes.empty() ? 1 : bytes.size()]) {
    for (size_t i = 0; i < bytes.size(); ++i) Data[i] = static_cast<char>(bytes[i]);
  }
  size_t Size;
  std::unique_ptr<char[]> Data;
};

}  // namespace

TEST(OstrelUnicode, DecodeTable) {
  struct Case { std::vector<unsigned char> Bytes; uint32_t CodePoint; int Length; };
  const Case cases[] = {
      {{}, 0, 0},
      {{0x41}, 0x41, 1},
      {{0x7F, 0x80}, 0x7F, 1},
      {{0xC3, 0xA9}, 0xE9, 2},
      {{0xDF, 0xBF}, 0x7FF, 2},
      {{0xE2, 0x82, 0xAC}, 0x20AC, 3},
      {{0xED, 0xA0, 0x80}, 0xD800, 3},  // surrogate values decode as they encode
      {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4},
      {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, 4},
      // truncated: the lead byte alone, nothing read past the end
      {{0xC3}, 0xC3, 1},
      {{0xE2, 0x82}, 0xE2, 1},
      {{0xF0, 0x9F, 0x98}, 0xF0, 1},
      // over-long forms decode to 0 with their full length
      {{0xC0, 0xAF}, 0, 2},
      {{0xC1, 0xBF}, 0, 2},
      {{0xE0, 0x80, 0xAF}, 0, 3},
      {{0xE0, 0x9F, 0xBF}, 0, 3},
      {{0xF0, 0x80, 0x80, 0xAF}, 0, 4},
      {{0xF0, 0x8F, 0xBF, 0xBF}, 0, 4},
      // invalid continuation, lone continuation, bytes that never start a character
      {{0xC3, 0x41}, 0xC3, 1},
      {{0xE2, 0x82, 0x41}, 0xE2, 1},
      {{0xF0, 0x9F, 0xC0, 0x80}, 0xF0, 1},
      {{0x80}, 0x80, 1},
      {{0xBF, 0xBF}, 0xBF, 1},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, 0xF8, 1},
      {{0xFF}, 0xFF, 1},
      // 4-byte forms beyond U+10FFFF are no characters
      {{0xF4, 0x90, 0x80, 0x80}, 0xF4, 1},
      {{0xF7, 0xBF, 0xBF, 0xBF}, 0xF7, 1},
  };
  for (const auto& c : cases) {
    TExactBytes b(c.Bytes);
    int length = -1;
    EXPECT_EQ(UTF8CharacterToUnicode(b.Data.get(), b.Size, length), c.CodePoint) << c.Bytes.size();
    EXPECT_EQ(length, c.Length) << std::hex << c.CodePoint;
  }
  int length = -1;
  EXPECT_EQ(UTF8CharacterToUnicode(nullptr, 4, length), 0u);
  EXPECT_EQ(length, 0);
  // The structural length: truncated and broken sequences count one byte per character.
  EXPECT_EQ(UTF8CharacterLength(std::string_view("\xC0\xAF")), 2);
  EXPECT_EQ(UTF8CharacterLength(std::string_view("\xE2\x82")), 1);
  EXPECT_EQ(UTF8CharacterLength(std::string_view()), 0);
}

TEST(OstrelUnicode, EncodeTableAndRoundTrip) {
  struct Case { uint32_t CodePoint; std::string Bytes; };
  const Case cases[] = {
      {0, std::string(1, '\0')}, {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"}, {0xD800, "\xED\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""}, {0xFFFFFFFF, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeToUTF8(c.CodePoint), c.Bytes) << std::hex << c.CodePoint;
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(UnicodeToUTF8Inline(0x110000, buffer), 0);
  EXPECT_EQ(buffer[0], 'x');

  // Every code point that encodes decodes back to itself with the encoded length.
  for (uint32_t cp = 1; cp <= MaxUnicodeCodePoint; cp += (cp < 0x1000 ? 1 : 97)) {
    std::string s = UnicodeToUTF8(cp);
    TExactBytes b(std::vector<unsigned char>(s.begin(), s.end()));
    int length = 0;
    ASSERT_EQ(UTF8CharacterToUnicode(b.Data.get(), b.Size, length), cp);
    ASSERT_EQ(length, static_cast<int>(s.size()));
  }
}

TEST(OstrelUnicode, LengthCopyAndCharStart) {
  // 6 characters, 4 of them two-byte: a é b ü ö ß
  const std::string text = "a\xC3\xA9" "b\xC3\xBC\xC3\xB6\xC3\x9F";
  EXPECT_EQ(text.size(), 10u);
  EXPECT_EQ(UTF8Length(text), 6);
  EXPECT_EQ(UTF8Copy(text, 3, 2), "b\xC3\xBC");
  EXPECT_EQ(UTF8Copy(text, 5, 99), "\xC3\xB6\xC3\x9F");
  EXPECT_EQ(UTF8Copy(text, 7, 1), "");
  EXPECT_EQ(UTF8Copy(text, 0, 2), "a\xC3\xA9");
  EXPECT_EQ(UTF8Copy(text, 2, 0), "");
  EXPECT_EQ(UTF8Copy("", 1, 1), "");

  // A truncated sequence at the very end counts as one character per byte.
  TExactBytes broken({'a', 0xE2, 0x82});
  EXPECT_EQ(UTF8Length(broken.Data.get(), broken.Size), 3);
  EXPECT_EQ(UTF8Length(nullptr, 5), 0);

  EXPECT_EQ(UTF8CharStart(text.data(), text.size(), 0), text.data());
  EXPECT_EQ(UTF8CharStart(text.data(), text.size(), 3), text.data() + 4);
  EXPECT_EQ(UTF8CharStart(text.data(), text.size(), 5), text.data() + 8);
  EXPECT_EQ(UTF8CharStart(text.data(), text.size(), 6), nullptr);
  EXPECT_EQ(UTF8CharStart(text.data(), text.size(), -1), nullptr);
  EXPECT_EQ(UTF8CharStart(text.data(), 0, 0), nullptr);
  EXPECT_EQ(UTF8CharStart(broken.Data.get(), broken.Size, 2), broken.Data.get() + 2);
}

TEST(OstrelUnicode, AsciiEntities) {
  struct Case { std::string Text, Expected; };
  const Case cases[] = {
      {"a&b", "a&amp;b"},
      {"\t<x>", "&#x9;<x>"},
      {"caf\xC3\xA9", "caf&#xE9;"},
      {"\xF0\x9F\x98\x80!", "&#x1F600;!"},
      {"\x7F", "\x7F"},
      {"\x80z", "&#x80;z"},               // a lone continuation byte is its own value
      {"ok\xC0\xAFgone", "ok"},           // decoding stops at the over-long form
      {std::string("a\0b", 3), "a"},      // and at a NUL byte
      {"\xE2\x82", "&#xE2;&#x82;"},       // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8ToAsciiEntities(c.Text), c.Expected) << c.Text;
}

TEST(OstrelUnicode, CharList) {
  TUnicodeCharList list;
  list.AddString("abca\xC3\xA9\xC3\xA9");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list[3], 0xE9u);
  list.Add('b');
  EXPECT_EQ(list.Count(), 4);
  list.AddString("x\xC0\xAFy");  // stops at the over-long form: y is not added
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.ToString(), "abc\xC3\xA9x");

  TUnicodeCharList bytes;
  bytes.AddSet(TSetOfChars{0xE9, 'z', 'a'});
  ASSERT_EQ(bytes.Count(), 3);
  EXPECT_EQ(bytes[0], uint32_t('a'));
  EXPECT_EQ(bytes[1], uint32_t('z'));
  EXPECT_EQ(bytes[2], 0xE9u);
  EXPECT_EQ(bytes.ToString(), "az\xC3\xA9");
}
