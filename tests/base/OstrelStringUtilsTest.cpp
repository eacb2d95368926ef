/*
 * Checks string lists, string maps and the free string functions, mostly with tables of input and
 * expected output walked by one loop, where the streamed index or text tells which row failed.
 * Character positions are 1-based, with 0 for "not found", while list indexes start at 0. Error
 * cases compare the full message, fetched through MessageOf, so rewording an exception breaks
 * these tests. Parsing functions are given truncated, oversized and malformed input, and lists are
 * also added to themselves, to fix what happens at those edges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/OstrelStringUtils.h"

using namespace ostrel;

namespace {

// Runs `f` and returns the message of the exception of class E it raises ("" when none).
template <class E, class F>
std::string MessageOf(F f) {
  // Only E is caught; an exception of another class leaves this function and fails the test. An
  // empty result can also mean that E was raised with an empty message.
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "";
}

class TTestObject : public TObject {};

}  // namespace

TEST(OstrelStringList, CaseSensitiveCountAndRanges) {
  TOstrelStringList list;
  EXPECT_TRUE(list.CaseSensitive());
  list.AddRange(std::vector<std::string>{"a", "B"});
  EXPECT_EQ(list.IndexOf("b"), -1);
  EXPECT_EQ(list.IndexOf("B"), 1);

  // Growing appends empty strings, and shrinking drops items from the end.
  list.SetCount(4);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.L(3), "");
  list.SetL(3, "d");
  list.SetCount(1);
  EXPECT_TRUE(list.Equals(std::vector<std::string>{"a"}));
  EXPECT_THROW(list.SetCount(-1), EListError);

  // Adding a list to itself appends one copy; objects travel unless this list owns objects.
  TTestObject o;
  // The object lives on the stack, so the list holding it must not own it.
  list.SetObjects(0, &o);
  // The source grows while it is being read, so the copying has to stop after the one item that
  // was there at the start.
  list.AddList(list);
  EXPECT_TRUE(list.Equals(std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(list.Objects(1), &o);
  TOstrelStringList owning;
  // An owning list takes the strings but not the objects, otherwise both lists would refer to an
  // object that this one claims as its own.
  owning.SetOwnsObjects(true);
  owning.AddList(list);
  owning.Assign(list);
  EXPECT_EQ(owning.Count(), 2);
  EXPECT_EQ(owning.Objects(0), nullptr);

  TOstrelStringList source;
  source.AssignArray({"x", "y", "z"});
  // The arguments are start index and count: 1 and 2 pick "y" and "z".
  list.AddSubRange(source, 1, 2);
  EXPECT_TRUE(list.Equals(std::vector<std::string>{"a", "a", "y", "z"}));
  list.AddSubRange(list, 2, 2);
  EXPECT_EQ(list.Count(), 6);
  // Start 2 with count 2 needs index 3, one past the end, and the message names that index. The
  // count checked below is still 6, so nothing was added before the error.
  EXPECT_EQ(MessageOf<EListError>([&] { list.AddSubRange(source, 2, 2); }),
            "List index (3) out of bounds");
  EXPECT_THROW(list.AddSubRange(source, -1, 1), EListError);
  EXPECT_EQ(list.Count(), 6);

  EXPECT_EQ(MessageOf<ELinearInterpolationImpossible>(
                [&] { list.AssignLerpRange(0.5f, source, source, 0, 0, 1); }),
            "AssignLerp not possible on TOstrelStringList");
}

TEST(OstrelStringList, ReverseAndEquality) {
  // Even and odd lengths are both covered, because with an odd one the middle item has to stay in
  // place.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a"}, {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c", "d"}};
  for (const auto& items : cases) {
    TOstrelStringList list;
    list.AssignArray(items);
    list.Reverse();
    EXPECT_EQ(list.ToVector(), std::vector<std::string>(items.rbegin(), items.rend()));
  }

  TOstrelStringList a, b;
  a.AssignArray({"Abc", "d"});
  b.AssignArray({"abc", "d"});
  EXPECT_FALSE(a.Equals(b));
  // Only a is changed, so the comparison follows the setting of the list it is called on.
  a.SetCaseSensitive(false);
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(a.Equals(std::vector<std::string>{"ABC", "D"}));
  // PerfectlyEquals compares case even when the list itself ignores it.
  EXPECT_FALSE(a.PerfectlyEquals(b));
  EXPECT_FALSE(a.Equals(std::vector<std::string>{"abc"}));
}

TEST(OstrelStringStringMap, ItemsPreserveAndCopy) {
  TStringStringMap map;
  map.SetItems("k", "1");
  map.SetItems("k", "2");
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.Items("k"), "2");
  EXPECT_EQ(MessageOf<EListError>([&] { map.Items("K"); }), "Dictionary key \"K\" does not exist");

  map.PutPreserve("k", "2");  // same value: nothing preserved
  EXPECT_FALSE(map.ContainsKey("k-previous"));
  // The old value moves to the key with "-previous" appended before the new one is stored.
  map.PutPreserve("k", "3");
  EXPECT_EQ(map.Items("k"), "3");
  EXPECT_EQ(map.Items("k-previous"), "2");
  map.PutPreserve("new", "v");
  // The keys are "k", "k-previous" and "new"; a key without an earlier value gets no "-previous"
  // entry.
  EXPECT_EQ(map.Count(), 3);

  auto copy = map.CreateCopy();
  // The change must not show up in the copy, which still answers "3".
  map.SetItems("k", "changed");
  EXPECT_EQ(copy->Items("k"), "3");
  TStringStringMap other;
  other.SetItems("gone", "x");
  other.Assign(*copy);
  EXPECT_FALSE(other.ContainsKey("gone"));
  EXPECT_EQ(other.Count(), 3);
}

// Repeated names keep every pair in order; lookups answer the last one.
TEST(OstrelStringPairList, RepeatedNamesKeptInOrderLookupsAnswerTheLast) {
  TStringPairList list;
  list.Add("a", "1");
  list.Add("b", "2");
  list.Add("a", "3");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items("a"), "3");
  std::string value;
  EXPECT_TRUE(list.TryGetValue("b", value));
  EXPECT_EQ(value, "2");
  EXPECT_FALSE(list.TryGetValue("A", value));
  EXPECT_EQ(MessageOf<EListError>([&] { list.Items("c"); }), "Dictionary key \"c\" does not exist");
  using TPairs = std::vector<TStringPairList::TPair>;
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(TPairs(list.begin(), list.end()), (TPairs{{"a", "1"}, {"b", "2"}, {"a", "3"}}));

  list.SetItems("a", "4");  // the last pair of the name changes in place
  list.SetItems("c", "5");  // a new name is appended
  EXPECT_EQ(TPairs(list.begin(), list.end()), (TPairs{{"a", "1"}, {"b", "2"}, {"a", "4"}, {"c", "5"}}));

  TStringPairList copy;
  copy.Add("gone", "x");
  copy.Assign(list);
  EXPECT_EQ(copy.Count(), 4);
  // Removes both pairs named "a" at once, which is why the second call finds nothing.
  EXPECT_TRUE(copy.Remove("a"));
  EXPECT_FALSE(copy.Remove("a"));
  EXPECT_EQ(TPairs(copy.begin(), copy.end()), (TPairs{{"b", "2"}, {"c", "5"}}));
  EXPECT_EQ(list.Count(), 4);
}

TEST(OstrelStringUtils, StringsAddMultiline) {
  TStringList list;
  StringsAddMultiline(list, "");
  StringsAddMultiline(list, "a\r\nb\nc\rd");
  // The empty text adds one empty item, and "\r\n" counts as one line break while a lone "\n" or
  // "\r" also ends a line.
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"", "a", "b", "c", "d"}));
}

TEST(OstrelStringUtils, SearchAndCharacterTable) {
  const TSetOfChars digits = TSetOfChars::Range('0', '9');
  struct Case { int64_t Got, Expected; };
  // Positions count from 1: the first digit of "ab1c2" is at 3 and the last at 5. An empty search
  // string is found just past the end, at 3 + 1 = 4.
  const Case cases[] = {
      {FindCharInSet(digits, "ab1c2"), 3},
      {FindCharInSet(digits, "abc"), 0},
      {FindLastCharInSet(digits, "ab1c2x"), 5},
      {FindLastCharInSet(digits, ""), 0},
      {BackPosStr("ab", "abxab"), 4},
      {BackPosStr("ab", "a"), 0},
      {BackPosStr("", "abc"), 4},
      {BackPosStr("abc", "abc"), 1},
      {BackPosChar('/', "a/b/c"), 4},
      {BackPosChar('/', "abc"), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].Got, cases[i].Expected) << i;

  struct TextCase { std::string Got, Expected; };
  // Padding does not cut longer text, and CopyPos takes both end positions inclusively, so 2 to 4
  // gives "bcd" and a reversed range gives "". TrimEndingNewline removes one line end only, and a
  // lone "\r" does not count as one. The last row starts from a std::string because adding plain
  // char values would be integer arithmetic.
  const TextCase texts[] = {
      {DeleteChars("a1b2c", digits), "abc"},
      {ReplaceCharsInSet("a1b2", digits, '_'), "a_b_"},
      {ReplaceChar("a.b.c", '.', '/'), "a/b/c"},
      {PadLeft("7", 3, ' '), "  7"},
      {PadLeft("1234", 3, ' '), "1234"},
      {PadWithZeros("42", 5), "00042"},
      {StrFromPos("abcdef", 3), "cdef"},
      {StrFromPos("abc", 9), ""},
      {CopyPos("abcdef", 2, 4), "bcd"},
      {CopyPos("abc", 3, 2), ""},
      {LastChars("abcdef", 2), "ef"},
      {LastChars("ab", 5), "ab"},
      {RemovePrefix("Ab", "abc", true), "c"},
      {RemovePrefix("Ab", "abc", false), "abc"},
      {RemoveSuffix(".PNG", "x.png", true), "x"},
      {RemoveSuffix("long suffix", "x", true), "x"},
      {PrintableString("a\tb\x7f\xc3"), "a#9b\x7f#195"},
      {StripHashComment("value # note"), "value "},
      {StripHashComment("none"), "none"},
      {TrimEndingNewline("a\n\n"), "a\n"},
      {TrimEndingNewline("a\r\n"), "a"},
      {TrimEndingNewline("a\r"), "a\r"},
      {AppendWithSeparator("", ", ", "b"), "b"},
      {AppendWithSeparator("a", ", ", "b"), "a, b"},
      {std::string(1, LoCaseAscii('Q')) + LoCaseAscii('1') + LoCaseAscii('\xC9'), "q1\xC9"},
  };
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(texts[i].Got, texts[i].Expected) << i;

  EXPECT_TRUE(HasPrefix("AB", "abc", true));
  EXPECT_FALSE(HasPrefix("AB", "abc", false));
  EXPECT_FALSE(HasPrefix("abcd", "abc", true));
  EXPECT_TRUE(HasSuffix("", "abc", false));
  // Positions outside the text, including 0 and negative ones, answer false instead of reading out
  // of range.
  EXPECT_TRUE(CharAtIs("abc", 3, 'c'));
  EXPECT_FALSE(CharAtIs("abc", 4, 'c'));
  EXPECT_FALSE(CharAtIs("abc", 0, 'a'));
  EXPECT_TRUE(CharAtInSet("a1", 2, digits));
  EXPECT_FALSE(CharAtInSet("a1", -1, digits));
  EXPECT_EQ(PCharOrNil(""), nullptr);
  // A named string is needed here, as the returned pointer refers to its own buffer.
  std::string s = "x";
  EXPECT_EQ(PCharOrNil(s), s.c_str());
}

TEST(OstrelStringUtils, Replacing) {
  std::string s = "Foo foo FOO";
  ReplaceAllInPlace(s, "foo", "bar", false);
  EXPECT_EQ(s, "Foo bar FOO");
  ReplaceAllInPlace(s, "foo", "foofoo", true);  // replaced text is not scanned again
  EXPECT_EQ(s, "foofoo bar foofoo");
  ReplaceAllInPlace(s, "", "x", true);
  // An empty pattern matches nothing, so the text stays unchanged.
  EXPECT_EQ(s, "foofoo bar foofoo");

  // First matching pattern wins at each position; values are not rescanned.
  EXPECT_EQ(StringReplaceMany("abcab", {"ab", "a", "c"}, {"c", "X", "ab"}, false), "cabc");
  EXPECT_EQ(StringReplaceMany("AbA", {"a", ""}, {"1", "never"}, true), "1b1");
  // Patterns and values are paired by index, so their counts have to agree.
  EXPECT_THROW(StringReplaceMany("a", {"a"}, {}, false), EInvalidArgument);
}

TEST(OstrelStringUtils, Tokens) {
  const TSetOfChars blank = {' '};
  const std::string text = "  ab c";
  int64_t seekPos = 1;
  EXPECT_EQ(ReadNextToken(text, seekPos, blank), "ab");
  // The position moves past the delimiter as well: "ab" ends at 4, the blank is at 5, and reading
  // goes on at 6.
  EXPECT_EQ(seekPos, 6);
  EXPECT_EQ(ReadNextToken(text, seekPos, blank), "c");
  // The last token ends at 6, and the position still steps over a delimiter that is not there,
  // giving 8. Further reads return "".
  EXPECT_EQ(seekPos, 8);
  EXPECT_EQ(ReadNextToken(text, seekPos, blank), "");
  EXPECT_EQ(ReadNextTokenFrom(text, 4, blank), "b");
  // A start before the text is treated as its beginning.
  int64_t badPos = -3;
  EXPECT_EQ(ReadNextToken(text, badPos, blank), "ab");

  // Token lists skip runs of delimiters, so text made of delimiters alone yields no items, whereas
  // SplitString below keeps the empty pieces.
  EXPECT_EQ(CreateTokensList(" ,, ", TSetOfChars::Of(" ,"))->Count(), 0);
  EXPECT_EQ(CreateTokensList("", blank)->Count(), 0);
  EXPECT_EQ(CreateTokensList("a,b  c", TSetOfChars::Of(" ,"))->ToVector(),
            (std::vector<std::string>{"a", "b", "c"}));

  struct SplitCase { const char* Text; std::vector<std::string> Items; };
  const SplitCase splits[] = {
      {"a,,b", {"a", "", "b"}}, {"", {""}}, {"a,", {"a", ""}}, {",", {"", ""}}, {"abc", {"abc"}}};
  for (const auto& c : splits) EXPECT_EQ(SplitString(c.Text, ',')->ToVector(), c.Items) << c.Text;

  // Joining is not a full inverse of splitting: an empty list gives "", but splitting "" gives one
  // empty item.
  EXPECT_EQ(JoinStrings({}, ','), "");
  EXPECT_EQ(JoinStrings({"only"}, ','), "only");
  EXPECT_EQ(JoinStrings({"a", "", "b"}, ','), "a,,b");
}

TEST(OstrelStringUtils, ScanFormattedValues) {
  double d = 0;
  // The variables are passed as pointers in the order of the format's values; the two flags are
  // case folding and relaxed whitespace.
  ScanFormatted("3.14", "%f", {&d}, false, false);
  EXPECT_DOUBLE_EQ(d, 3.14);
  float f = 0;
  ScanFormatted("-2.5e1", "%.single.", {&f}, false, false);
  EXPECT_EQ(f, -25.0f);

  int32_t height = 0, width = 0;
  // With relaxed whitespace, one blank in the format matches the run " \t ", and blanks around the
  // data are skipped.
  ScanFormatted("  -Y 512 \t +X 768\r\n", "-Y %d +X %d", {&height, &width}, false, true);
  EXPECT_EQ(height, 512);
  EXPECT_EQ(width, 768);

  int32_t major = 0, minor = 0;
  // %d stops at the dot, which the format then matches literally, so the result is 1 * 100 + 22 =
  // 122.
  ScanFormatted("1.22", "%d.%d", {&major, &minor}, false, false);
  EXPECT_EQ(major * 100 + minor, 122);

  int32_t i = 0, percent = 0;
  uint32_t u = 0;
  std::string word1 = "x", word2 = "x";
  // The result is the number of variables filled; %% matches a literal percent sign and uses none.
  // The value 4000000000 does not fit int32_t, hence the cardinal specifier.
  EXPECT_EQ(ScanFormattedPartial("V +7 4000000000 w 100%", "v %.integer. %.cardinal. %s %d%%",
                                 {&i, &u, &word1, &percent}, true, true),
            4);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(word1, "w");
  EXPECT_EQ(percent, 100);

  // Data used up: a pending %s gets "", the scan stops quietly.
  EXPECT_EQ(ScanFormattedPartial("name", "name%s", {&word2}, false, false), 1);
  EXPECT_EQ(word2, "");
  // The data ends before the second value, so only height is written and the result is 1.
  EXPECT_EQ(ScanFormattedPartial("-Y 512 +X", "-Y %d +X %d", {&height, &width}, false, true), 1);
}

TEST(OstrelStringUtils, ScanFormattedErrors) {
  int32_t a = 0, b = 0;
  double d = 0;
  std::string s;
  struct Case {
    const char* Data;
    const char* Format;
    std::vector<TScanArg> Args;
    bool Relaxed;
    std::string Message;
  };
  // Relaxed whitespace still requires at least one blank where the format has one, as the "1x" row
  // shows. Named specifiers are case-sensitive and need the closing dot. Argument count and type
  // are checked against the format, and positions in messages count from 1.
  const Case cases[] = {
      {"-Y 512 +X", "-Y %d +X %d", {&a, &b}, true,
       "Unexpected end of Data (-Y 512 +X) - format (-Y %d +X %d) not fully evaluated"},
      {"a  b", "a b", {}, false, "data (a  b) and format (a b) don't match"},
      {"12x", "%d", {&a}, false, "data '12x' too long - unexpected end of format '%d'"},
      {"12 ", "%d", {&a}, false, "data '12 ' too long - unexpected end of format '%d'"},
      {"1x", "%d %d", {&a, &b}, true,
       "Whitespace not found in data \"1x\" as requested by format \"%d %d\""},
      {"12", "1%", {}, false, "Unexpected end of format : \"1%\""},
      {"1", "1%", {}, false, "Unexpected end of format : \"1%\""},
      {"12", "%q", {}, false, "incorrect format specifier after \"%\" sign : '%q'"},
      {"12", "%.single", {&d}, false, "type specifier incorrect in  format '%.single'"},
      {"12", "%.Single.", {&d}, false, "Incorrect type specifier \"Single\""},
      {"xy", "x%d", {&a}, false, "integer not found in data 'xy' on position 2"},
      {".5", "%f", {&d}, false, "float not found in data '.5' on position 1"},
      {"a", "b", {}, false, "data (a) and format (b) don't match"},
      {"1 2", "%d %d", {&a}, true, "Format '%d %d' has more values than the 1 variables given"},
      {"1", "%d", {&s}, false, "Variable 1 of format '%d' cannot hold an integer"},
      {"w", "%s", {&a}, false, "Variable 1 of format '%s' cannot hold a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf<EDeformatError>([&] { ScanFormatted(c.Data, c.Format, c.Args, false, c.Relaxed); }),
              c.Message)
        << c.Data << " / " << c.Format;

  // Number conversions raise the conversion errors; earlier variables keep their values.
  a = 0;
  // The "+" is accepted as the start of a number and only the conversion rejects it. By then the
  // first value has been written, so a is 5 afterwards.
  EXPECT_EQ(MessageOf<EConvertError>([&] { ScanFormatted("5 +", "%d %d", {&a, &b}, false, true); }),
            "'+' is not a valid integer value");
  EXPECT_EQ(a, 5);
  EXPECT_EQ(MessageOf<EConvertError>([&] { ScanFormatted("99999999999", "%d", {&a}, false, true); }),
            "'99999999999' is not a valid integer value");
  uint32_t u = 0;
  EXPECT_THROW(ScanFormatted("-1", "%.cardinal.", {&u}, false, true), EConvertError);
  // The scan takes the whole run of digits and dots, so the message quotes "1.2.3" and not just
  // the part that would parse.
  EXPECT_EQ(MessageOf<EConvertError>([&] { ScanFormatted("1.2.3", "%f", {&d}, false, true); }),
            "\"1.2.3\" is an invalid float");
  // Case folding is ASCII only and only with ignoreCase.
  EXPECT_THROW(ScanFormatted("V1", "v%d", {&a}, false, false), EDeformatError);
  EXPECT_NO_THROW(ScanFormatted("V1", "v%d", {&a}, true, false));
}

TEST(OstrelStringUtils, CounterPatterns) {
  struct Case { const char* Pattern; uint32_t Counter; bool Old; const char* Result; int Done; };
  // The width is a minimum, so 12345 keeps its five digits in a field of 4. Percent patterns are
  // replaced only when Old is set, and "%%" becomes "%" without being counted in Done. In the
  // nested row the outer pattern has no number between its parentheses, so only the inner one is
  // replaced. Incomplete patterns stay as they are.
  const Case cases[] = {
      {"image_@counter(4).png", 7, false, "image_0007.png", 1},
      {"image_@counter(4).png", 12345, false, "image_12345.png", 1},
      {"@counter(2)-@counter(1)", 5, false, "05-5", 2},
      {"@counter(@counter(3))", 5, false, "@counter(005)", 1},
      {"@counter()x@counter(2", 5, true, "@counter()x@counter(2", 0},
      {"shot%d.png", 3, true, "shot3.png", 1},
      {"shot%d.png", 3, false, "shot%d.png", 0},
      {"shot%3d.png", 3, true, "shot003.png", 1},
      {"100%%", 3, true, "100%", 0},
      {"end%", 3, true, "end%", 0},
      {"%12x%4", 3, true, "%12x%4", 0},
      {"%s%d", 4294967295u, true, "%s4294967295", 1},
      {"@counter(3)%d", 1, true, "001%d", 1},
      {"", 1, true, "", 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no row expects, so a call that leaves the counter unset is noticed.
    int done = -1;
    EXPECT_EQ(ReplaceCounterPattern(c.Pattern, c.Counter, c.Old, done), c.Result) << c.Pattern;
    EXPECT_EQ(done, c.Done) << c.Pattern;
  }
  EXPECT_EQ(ReplaceCounterPattern("a@counter(1)", 9, false), "a9");

  EXPECT_FALSE(HasCounterPattern("shot%d.png", true));
  EXPECT_TRUE(HasCounterPattern("shot@counter(2).png", false));
  EXPECT_FALSE(HasCounterPattern("shot@counter.png", false));
  EXPECT_TRUE(HasCounterPattern("@counter %d", true));

  // A width that would allocate without bound is refused, naming the pattern.
  EXPECT_EQ(MessageOf<EConvertError>([] { ReplaceCounterPattern("x@counter(2000000000)", 1, false); }),
            "Counter width 2000000000 in the pattern \"x@counter(2000000000)\" is too large (at most 255)");
  // The width itself does not fit a 64-bit integer and must raise the same class of error, not
  // wrap to a small number.
  EXPECT_THROW(ReplaceCounterPattern("@counter(99999999999999999999999)", 1, false), EConvertError);
  int done = 0;
  EXPECT_THROW(FormatPercentCounter("%9999d", 1, done), EConvertError);
  // The limit itself is still accepted.
  EXPECT_EQ(ReplaceCounterPattern("@counter(255)", 1, false).size(), 255u);
}

TEST(OstrelStringUtils, NumbersAsText) {
  struct Case { std::string Got, Expected; };
  // In FormatIntZeroPadded the minus sign counts towards the width, so -5 in 4 gives "-005".
  // INT32_MIN is included because its absolute value does not fit int32_t. The int64_t cast comes
  // before the product, since 5 * 1073741824 would overflow int. SizeToStr moves to the next unit
  // at exactly 1024 and returns a negative size as a bare number.
  const Case cases[] = {
      {FormatIntInBase(255, 16), "FF"},
      {FormatIntInBase(0, 2), "0"},
      {FormatIntInBase(5, 2), "101"},
      {FormatIntInBase(35, 36), "Z"},
      {FormatIntInBase(UINT64_MAX, 16), "FFFFFFFFFFFFFFFF"},
      {FormatIntInBasePadded(5, 2, 8), "00000101"},
      {FormatIntHexPadded(0xAB, 4), "00AB"},
      {FormatIntZeroPadded(7, 3), "007"},
      {FormatIntZeroPadded(-5, 4), "-005"},
      {FormatIntZeroPadded(-1234, 2), "-1234"},
      {FormatIntZeroPadded(INT32_MIN, 1), "-2147483648"},
      {PointerToStr(nullptr), "0x0000000000000000"},
      {PointerToStr(reinterpret_cast<const void*>(uintptr_t(0xABCDEF))), "0x0000000000ABCDEF"},
      {SizeToStr(1023), "1023 bytes"},
      {SizeToStr(0), "0 bytes"},
      {SizeToStr(1024), "1.00 KB"},
      {SizeToStr(1536), "1.50 KB"},
      {SizeToStr(1048576), "1.00 MB"},
      {SizeToStr(int64_t(5) * 1073741824 / 2), "2.50 GB"},
      {SizeToStr(-5), "-5"},
      {std::string(1, DigitToChar(7)), "7"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].Got, cases[i].Expected) << i;
  EXPECT_EQ(CharToDigit('9'), 9);
  // Bases run from 2 to 36, the number of digits available with 0-9 and A-Z; the values just
  // outside are refused.
  EXPECT_THROW(FormatIntInBase(1, 1), EInvalidArgument);
  EXPECT_THROW(FormatIntInBase(1, 37), EInvalidArgument);
}

TEST(OstrelStringUtils, StrHexToInt) {
  struct Case { const char* Text; int64_t Value; };
  // Digits beyond 64 bits are dropped without an error: sixteen F digits wrap to -1, and 1
  // followed by sixteen zeros is 2^64, which leaves 0.
  const Case cases[] = {{"ff", 255}, {"-ff", -255}, {"+1A", 26}, {"0", 0},
                        {"7FFFFFFFFFFFFFFF", INT64_MAX}, {"FFFFFFFFFFFFFFFF", -1},
                        {"10000000000000000", 0}};
  for (const auto& c : cases) EXPECT_EQ(StrHexToInt(c.Text), c.Value) << c.Text;

  struct ErrorCase { const char* Text; const char* Message; };
  // One sign at most is accepted, at least one digit has to follow, and blanks are not trimmed.
  const ErrorCase errors[] = {
      {"", "StrHexToInt found unexpected end of string: no digits"},
      {"+", "StrHexToInt found unexpected end of string: no digits"},
      {"-", "StrHexToInt found unexpected end of string: no digits"},
      {"1G", "Character \"G\" is not a hexadecimal digit"},
      {"--1", "Character \"-\" is not a hexadecimal digit"},
      {" 1", "Character \" \" is not a hexadecimal digit"},
  };
  for (const auto& c : errors)
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrHexToInt(c.Text); }), c.Message) << c.Text;
}
