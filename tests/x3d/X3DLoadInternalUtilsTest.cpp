/*
 * Checks three groups of helpers for loading models: the reversible encoding of names that X3D
 * does not allow, the search for a texture whose written path does not match the disk, and the
 * average ratio of two vectors. Name and texture cases are tables of inputs and exact results, run
 * in a loop that also counts the warnings caught. Texture rows run against real files in a
 * temporary directory, so its file list and the table must change together.
 */
#include "x3d/X3DLoadInternalUtils.h"

#include <gtest/gtest.h>


#include "../files/OstrelFilesTestSupport.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

using files_tests::TTempDir;
using files_tests::TWarningCatcher;

TEST(X3DNames, EncodeAndDecode) {
  struct TCase {
    // Strings with a length, not char pointers: the row with an embedded NUL would otherwise end
    // at "a b".
    std::string Text, Encoded;
  };
  // A valid name stays as it is, so "a$b" keeps its dollar. Once another character forces the
  // prefix, a dollar is escaped too, or decoding would take it for a delimiter: "a.b$c" gives $46$
  // for the dot and $36$ for the dollar. "1abc" gets the prefix alone, as a digit is wrong only at
  // the start.
  const TCase cases[] = {
      {"Box", "Box"},
      {"", ""},
      {"Box 1", "OstrelEncoded_Box$32$1"},
      {"1abc", "OstrelEncoded_1abc"},
      {"-x", "OstrelEncoded_-x"},
      {"caf\xC3\xA9 au lait", "OstrelEncoded_caf$233$$32$au$32$lait"},
      {"a.b$c", "OstrelEncoded_a$46$b$36$c"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // valid as it is: non-ASCII characters are allowed
      {"a$b", "a$b"},
      {"\xF0\x9F\x98\x80 smile", "OstrelEncoded_$128512$$32$smile"},
      {"tab\there", "OstrelEncoded_tab$9$here"},
      // Bytes of no character and NUL are escaped byte by byte, and decode to the same bytes.
      {std::string("a b\0c", 5), "OstrelEncoded_a$32$b$x00$c"},
      {"a b\xC3", "OstrelEncoded_a$32$b$xC3$"},
      {"\xFF\xFEz", "OstrelEncoded_$xFF$$xFE$z"},
      {"x\xC0\x80", "OstrelEncoded_x$xC0$$x80$"},          // over-long NUL
      {"x\xED\xA0\x80", "OstrelEncoded_x$xED$$xA0$$x80$"},  // a surrogate
      {"x\xEF\xBF\xBE", "OstrelEncoded_x$65534$"},          // U+FFFE: no XML character
      // The classic encoding's keywords are no names.
      {"TO", "OstrelEncoded_TO"},
      {"field", "OstrelEncoded_field"},
      {"true", "OstrelEncoded_true"},
      {"TOO", "TOO"},
  };
  TWarningCatcher warnings;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(EncodeX3DName(c.Text), c.Encoded);
    EXPECT_EQ(DecodeX3DName(c.Encoded), c.Text);
  }
  // Neither direction may warn on a proper round trip, the empty name included.
  EXPECT_TRUE(warnings.Warnings.empty());
  // Names that differ only after a malformed sequence stay distinct.
  EXPECT_NE(EncodeX3DName("n\xC3" "a"), EncodeX3DName("n\xC3" "b"));
  EXPECT_TRUE(IsValidX3DName("Box"));
  EXPECT_FALSE(IsValidX3DName("a\xC3"));
  EXPECT_FALSE(IsValidX3DName("USE"));
}

TEST(X3DNames, Warnings) {
  TWarningCatcher warnings;
  // A name that already has the prefix comes back unchanged, with a warning, instead of being
  // escaped again.
  EXPECT_EQ(EncodeX3DName("OstrelEncoded_Box"), "OstrelEncoded_Box");
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Encoding X3D name \"OstrelEncoded_Box\", it seems like you encode it twice (EncodeX3DName)");

  struct TCase {
    std::string Encoded, Decoded, Warning;
  };
  const std::string invalid = ". Invalid encoding of X3D name, assuming not encoded at all.";
  // One bad escape rejects the whole decoding: the prefix is dropped and the rest returned
  // literally. 55296 is the first surrogate and 1114112 is one past the last code point. The $x..$
  // form takes two hex digits for a byte that had to be escaped singly, so $x41$, a plain "A", is
  // refused.
  const TCase cases[] = {
      {"OstrelEncoded_a$66", "a$66", "No matching $ found in encoded X3D name a$66" + invalid},
      {"OstrelEncoded_a$0$b", "a$0$b", "Invalid UTF-8 code in encoded X3D name a$0$b" + invalid},
      {"OstrelEncoded_$55296$", "$55296$", "Invalid UTF-8 code in encoded X3D name $55296$" + invalid},
      {"OstrelEncoded_$1114112$", "$1114112$", "Invalid UTF-8 code in encoded X3D name $1114112$" + invalid},
      {"OstrelEncoded_$x$", "$x$", "Invalid UTF-8 code in encoded X3D name $x$" + invalid},
      {"OstrelEncoded_$x41$", "$x41$", "Invalid UTF-8 code in encoded X3D name $x41$" + invalid},
      {"OstrelEncoded_$x8$", "$x8$", "Invalid UTF-8 code in encoded X3D name $x8$" + invalid},
      {"OstrelEncoded_$x8G$", "$x8G$", "Invalid UTF-8 code in encoded X3D name $x8G$" + invalid},
      {"OstrelEncoded_$$", "$$", "Invalid UTF-8 code in encoded X3D name $$" + invalid},
      {"OstrelEncoded_$-5$", "$-5$", "Invalid UTF-8 code in encoded X3D name $-5$" + invalid},
      {"OstrelEncoded_$99999999999999999999$", "$99999999999999999999$",
       "Invalid UTF-8 code in encoded X3D name $99999999999999999999$" + invalid},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Encoded);
    // The catcher outlives the rows and still holds the double-encoding warning from above;
    // without clearing, the count of one would fail.
    warnings.Warnings.clear();
    const std::string decoded = DecodeX3DName(c.Encoded);
    EXPECT_EQ(decoded, c.Decoded);
    EXPECT_EQ(decoded.find('\0'), std::string::npos);
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Message, c.Warning);
  }
  // The prefix is matched with case, so this is an ordinary name.
  EXPECT_EQ(DecodeX3DName("ostrelencoded_$32$"), "ostrelencoded_$32$");
  // The highest code point, U+10FFFF, is still accepted and takes four UTF-8 bytes.
  EXPECT_EQ(DecodeX3DName("OstrelEncoded_$1114111$").size(), 4u);
}

TEST(X3DNames, SearchTextureFile) {
  TTempDir dir;
  for (const char* name : {"model.obj", "Beside.png", "exact.png", "Textures/IMG.PNG", "Maps/Wood.JPG"})
    dir.File(name);
  const std::string base = FileNameToUrl(dir.Name + "model.obj");

  struct TCase {
    std::string Name, Result;
    bool Warning;
  };
  // Warning is true just where a different file replaces the one asked for.
  // "C:\\work\\textures\\Img.png" has no such directory here, yet is found under Textures by its
  // last part, ignoring case. With no match the name is returned with forward slashes and no
  // warning.
  const TCase cases[] = {
      {"exact.png", "exact.png", false},
      {"beside.PNG", "Beside.png", true},
      {"img.png", "Textures/IMG.PNG", true},
      {"textures/img.png", "Textures/IMG.PNG", true},
      {"C:\\work\\textures\\Img.png", "Textures/IMG.PNG", true},
      {"maps\\wood.jpg", "Maps/Wood.JPG", true},
      {"Textures/IMG.PNG", "Textures/IMG.PNG", false},
      {"missing\\none.png", "missing/none.png", false},
      {"none.png", "none.png", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    EXPECT_EQ(SearchTextureFile(base, c.Name), c.Result);
    ASSERT_EQ(warnings.Warnings.size(), c.Warning ? 1u : 0u);
    if (c.Warning) {
      // The message quotes the name after its backslashes became slashes, so the expected text
      // needs the same change.
      std::string name = c.Name;
      for (char& ch : name)
        if (ch == '\\') ch = '/';
      EXPECT_EQ(warnings.Warnings[0].Category, "Texture");
      EXPECT_EQ(warnings.Warnings[0].Message,
                "Exact texture URL \"" + name + "\" not found, using instead \"" + c.Result + "\"");
    }
  }
  // Other protocols are not searched.
  EXPECT_EQ(SearchTextureFile("http://example.org/m.obj", "a\\b.png"), "a/b.png");
}

TEST(X3DNames, AverageComponentRatio) {
  EXPECT_FLOAT_EQ(AverageComponentRatio({2, 4, 6}, {1, 2, 3}), 2.0f);
  // A zero divisor adds 0 but still counts in the average: (2 + 0 + 2) / 3 = 4/3. With all
  // divisors zero the result is 0, not infinity or NaN.
  EXPECT_FLOAT_EQ(AverageComponentRatio({2, 4, 6}, {1, 0, 3}), 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(AverageComponentRatio({2, 4, 6}, {0, 0, 0}), 0.0f);
}
