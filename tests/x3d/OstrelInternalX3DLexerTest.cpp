/*
 * Checks the lexer of the classic X3D and VRML encodings: header recognition, the tokens each
 * version yields, exact error texts with their positions, and the escaping used when strings are
 * saved. A lexer starts either from a whole file, whose header line sets the version, or from bare
 * text with the version passed in. Both ways read the first token during construction, so the
 * loops look at the current token before they advance, and a bad first token raises from the
 * constructor. Reported positions lie just after the text consumed so far. Further tests use large
 * generated input and a directory of sample scenes.
 */
#include "x3d/OstrelInternalX3DLexer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "X3DTestSupport.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

// Major and minor number. The same text can give different tokens under each of these, so tests on
// bare text state which one they mean.
constexpr TX3DVersion VRML1{1, 0}, VRML2{2, 0}, X3D3{3, 0};

// A lexer over a whole file held in a string.
std::unique_ptr<TX3DLexer> FileLexer(const std::string& text) {
  return TX3DLexer::Create(new TStringStream(text), true);
}

// Covers the header and the first token only, as nothing advances the lexer after its creation.
std::string LexerErrorOf(const std::string& text) {
  try {
    FileLexer(text);
  } catch (const EX3DLexerError& e) {
    return e.Message();
  }
  return "no error";
}

// Every token of `text` as DescribeToken gives it, until the end.
std::vector<std::string> Tokens(const std::string& text, const TX3DVersion& version) {
  // This form expects no header line: the text starts directly with tokens.
  TX3DLexer lexer(text, version);
  std::vector<std::string> result;
  while (lexer.Token() != TX3DToken::tkEnd) {
    result.push_back(lexer.DescribeToken());
    lexer.NextToken();
  }
  return result;
}

using TTexts = std::vector<std::string>;

}  // namespace

TEST(X3DLexer, Headers) {
  struct TCase {
    std::string Text;
    TX3DVersion Version;
    std::string Error;  // empty: accepted
  };
  const std::string sig = "Inventor / VRML / X3D Incorrect signature: ";
  const TCase cases[] = {
      {"#VRML V2.0 utf8 and further text\nShape {}", VRML2, ""},
      {"#vrml v2.0 utf8\n", VRML2, ""},
      {"#VRML V2.0 UTF8\n", {}, "Error at line 2 column 1: VRML 2.0 / X3D incorrect signature: only utf8 encoding supported"},
      {"\xEF\xBB\xBF#VRML V2.0 utf8\n", VRML2, ""},
      {"#VRML Draft #2 V2.0 utf8\n", VRML2, ""},
      {"#X3D V4.0 utf8\n", {4, 0}, ""},
      {"#X3D V3.3 utf8 trailing\r\n", {3, 3}, ""},
      {"#X3D V2.0 utf8\n", {}, "Error at line 2 column 1: Wrong X3D major version number, should be >= 3"},
      {"#X3D 3.0 utf8\n", {}, "Error at line 2 column 1: " + sig + "Expected \"V\" and version number"},
      {"#X3D V3 utf8\n", {}, "Error at line 2 column 1: " + sig + "Expected \".\" between major and minor version number"},
      {"#X3D V.0 utf8\n", {}, "Error at line 2 column 1: " + sig + "Incorrect major version number: '' is not a valid integer value"},
      {"#X3D V3.x utf8\n", {}, "Error at line 2 column 1: " + sig + "Incorrect minor version number: '' is not a valid integer value"},
      {"#X3D V3.0 ascii\n", {}, "Error at line 2 column 1: VRML 2.0 / X3D incorrect signature: only utf8 encoding supported"},
      {"#VRML V2.0 utf8", {}, "Error at line 1 column 16: Unexpected end of file on the 1st line"},
      {"#VRML V1.0 ascii\n", VRML1, ""},
      {"#VRML V1.0 utf8\n", {}, "Error at line 2 column 1: Wrong VRML 1.0 signature: VRML 1.0 files must have \"ascii\" encoding"},
      {"#Inventor V1.0 ascii\n", {0, 0}, ""},
      {"#Inventor V2.1 ascii  \n", {}, "Error at line 2 column 1: Inventor format detected, version \"V2.1 ascii\", but only Inventor 1.0 ascii files are supported"},
      {"<?xml version=\"1.0\"?>\n", {}, "Error at line 2 column 1: VRML signature error : unrecognized signature"},
      {"\rShape", {}, "Error at line 1 column 1: VRML signature error : unrecognized signature"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Error.empty()) {
      auto lexer = FileLexer(c.Text);
      EXPECT_EQ(lexer->Version(), c.Version);
    } else {
      EXPECT_EQ(LexerErrorOf(c.Text), c.Error);
    }
  }
}

TEST(X3DLexer, GzipAndBinaryHeaders) {
  // The gzip magic is recognised before anything else, without a position.
  try {
    // The explicit length of 7 is needed because the fourth byte is zero and would end a plain C
    // string.
    FileLexer(std::string("\x1F\x8B\x08\x00\x01\x02\n", 7));
    FAIL();
  } catch (const EGzipCompressed& e) {
    EXPECT_EQ(e.Message(), "Stream is compressed by gzip");
  }
  // A binary file without line ends: its first 64 KiB are the header line, which fails.
  std::string binary(300000, '\0');
  // The bytes run from 0x80 to 0xE3, so neither CR nor LF occurs. The header is cut after 65536
  // bytes, which puts the error at column 65537.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(0x80 + i % 100);
  EXPECT_EQ(LexerErrorOf(binary),
            "Error at line 1 column 65537: VRML signature error : unrecognized signature");
  // A recognised header on a very long line: the rest of the line is skipped.
  auto lexer = FileLexer("#VRML V2.0 utf8 " + std::string(100000, 'x') + "\nShape");
  EXPECT_EQ(lexer->Token(), TX3DToken::tkName);
  EXPECT_EQ(lexer->TokenName(), "Shape");
  EXPECT_EQ(lexer->Line(), 2);
}

TEST(X3DLexer, CommasAndKeywordsPerVersion) {
  // A comma is plain white space from VRML 2.0 on, but a token of its own in VRML 1.0.
  EXPECT_EQ(Tokens("1, 2, 3", VRML2), (TTexts{"integer 1", "integer 2", "integer 3"}));
  EXPECT_EQ(Tokens("1, 2 ,3", VRML1),
            (TTexts{"integer 1", "\",\"", "integer 2", "\",\"", "integer 3"}));
  // DescribeToken puts "keyword" before a keyword and only quotes a name. In X3D "field" and
  // "eventIn" are therefore ordinary names, and lower-case "true" is taken as the keyword TRUE.
  EXPECT_EQ(Tokens("field eventIn inputOutput true TRUE", X3D3),
            (TTexts{"\"field\"", "\"eventIn\"", "keyword \"inputOutput\"", "keyword \"TRUE\"",
                      "keyword \"TRUE\""}));
  // VRML 2.0 is strict about case, so "true" is a name here. META is already a keyword, while UNIT
  // and "inputOutput" are not.
  EXPECT_EQ(Tokens("field eventIn inputOutput true META UNIT", VRML2),
            (TTexts{"keyword \"field\"", "keyword \"eventIn\"", "\"inputOutput\"", "\"true\"",
                      "keyword \"META\"", "\"UNIT\""}));
  EXPECT_EQ(Tokens("DEF USE TRUE FALSE PROTO field false", VRML1),
            (TTexts{"keyword \"DEF\"", "keyword \"USE\"", "keyword \"TRUE\"", "keyword \"FALSE\"",
                      "\"PROTO\"", "\"field\"", "\"false\""}));
  // Parentheses and bars are tokens in VRML 1.0 and name characters later.
  EXPECT_EQ(Tokens("(A|B)", VRML1), (TTexts{"\"(\"", "\"A\"", "\"|\"", "\"B\"", "\")\""}));
  EXPECT_EQ(Tokens("(A|B)", VRML2), (TTexts{"\"(A|B)\""}));
}

TEST(X3DLexer, Numbers) {
  // Float is checked for integers too, since TokenFloat also works on an integer token. Integer
  // counts only when the token is tkInteger; the float rows hold 0 as a filler.
  struct TCase {
    std::string Text;
    TX3DToken Token;
    double Float;
    int64_t Integer;
  };
  // Hexadecimal digits fill the 64 bits directly, so sixteen F digits read as -1. A decimal number
  // that does not fit int64_t becomes a float instead, as 12345678901234567890 does. Underflow is
  // accepted and gives 0, unlike overflow, which is an error.
  const TCase cases[] = {
      {"0x1F", TX3DToken::tkInteger, 31, 31},
      {"-0x10", TX3DToken::tkInteger, -16, -16},
      {"+0xff", TX3DToken::tkInteger, 255, 255},
      {"0xFFFFFFFFFFFFFFFF", TX3DToken::tkInteger, -1, -1},
      {"5", TX3DToken::tkInteger, 5, 5},
      {"+5", TX3DToken::tkInteger, 5, 5},
      {"-9223372036854775808", TX3DToken::tkInteger, -9223372036854775808.0, INT64_MIN},
      {"12345678901234567890", TX3DToken::tkFloat, 12345678901234567890.0, 0},
      {"1e5", TX3DToken::tkFloat, 1e5, 0},
      {"2.5E-3", TX3DToken::tkFloat, 2.5e-3, 0},
      {"1.e2", TX3DToken::tkFloat, 100, 0},
      {".5", TX3DToken::tkFloat, 0.5, 0},
      {"-.5", TX3DToken::tkFloat, -0.5, 0},
      {"+.25", TX3DToken::tkFloat, 0.25, 0},
      {"3.", TX3DToken::tkFloat, 3, 0},
      {"1.7976931348623157e308", TX3DToken::tkFloat, DBL_MAX, 0},
      {"1e-400", TX3DToken::tkFloat, 0, 0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000001", TX3DToken::tkFloat, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TX3DLexer lexer(c.Text, X3D3);
    EXPECT_EQ(lexer.Token(), c.Token);
    EXPECT_EQ(lexer.TokenFloat(), c.Float);
    if (c.Token == TX3DToken::tkInteger) {
      EXPECT_EQ(lexer.TokenInteger(), c.Integer);
    }
    // The number must have used up the whole text, with no rest left as a second token.
    EXPECT_EQ(lexer.NextToken(), TX3DToken::tkEnd);
  }
  // A capital X ends the integer: 0 and then a name.
  EXPECT_EQ(Tokens("0X1F", X3D3), (TTexts{"integer 0", "\"X1F\""}));
  // The 0x prefix counts only after a single zero: "00x5" is the integer 0 followed by a name.
  EXPECT_EQ(Tokens("00x5 5x", X3D3), (TTexts{"integer 0", "\"x5\"", "integer 5", "\"x\""}));
  // Consecutive numbers without separators.
  EXPECT_EQ(Tokens("1.5.25-3", X3D3), (TTexts{"float 1.5", "float 0.25", "integer -3"}));
}

// The text of each number as written, and numbers as singles: what rounds beyond FLT_MAX is
// refused with the lexer's error for numbers beyond range, naming the text.
TEST(X3DLexer, NumberTextsAndSingles) {
  TX3DLexer lexer("0x1F 1e5 +.25 -3 3.4028235e38 1e39 -3.5e38 12345678901234567890", X3D3);
  std::vector<std::string> texts;
  std::vector<float> singles;
  std::string error = "no error";
  try {
    // The text is stored before the conversion that may raise, so the failing "1e39" appears among
    // the texts but not among the singles: six texts, five singles.
    for (; lexer.Token() != TX3DToken::tkEnd; lexer.NextToken()) {
      texts.emplace_back(lexer.TokenNumberText());
      singles.push_back(lexer.TokenSingle());
    }
  } catch (const EX3DLexerError& e) {
    error = e.Message();
  }
  EXPECT_EQ(texts, (TTexts{"0x1F", "1e5", "+.25", "-3", "3.4028235e38", "1e39"}));
  EXPECT_EQ(singles, (std::vector<float>{31, 1e5f, 0.25f, -3, FLT_MAX}));
  EXPECT_EQ(error, "Error at line 1 column 35: \"1e39\" is an invalid float");
  // A failed TokenSingle leaves the lexer on the same token, so reading can go on with the next
  // number.
  lexer.NextToken();
  EXPECT_THROW(lexer.TokenSingle(), EX3DLexerError);  // -3.5e38
  lexer.NextToken();
  EXPECT_EQ(lexer.TokenSingle(), 12345678901234567890.0f);
}

TEST(X3DLexer, PeriodsAndColons) {
  // In X3D a period or colon separates names, though a period followed by a digit at the start of
  // a token begins a number. In VRML 2.0 the colon is part of the name.
  EXPECT_EQ(Tokens("a.b .5 a:b", X3D3),
            (TTexts{"\"a\"", "\".\"", "\"b\"", "float 0.5", "\"a\"", "\":\"", "\"b\""}));
  EXPECT_EQ(Tokens("a:b", VRML2), (TTexts{"\"a:b\""}));
  EXPECT_EQ(Tokens("Node.translation", VRML2), (TTexts{"\"Node\"", "\".\"", "\"translation\""}));
  EXPECT_EQ(Tokens("a .", X3D3), (TTexts{"\"a\"", "\".\""}));
}

TEST(X3DLexer, StringsAndComments) {
  // The catcher must exist before the lexer, whose constructor already reads the first string and
  // could warn about it.
  TWarningCatcher warnings;
  TX3DLexer lexer("# a comment\n\"a\\\"b\\\\c\" # another\r\n\"x\\ny\" \"two\nlines\" end", VRML2);
  EXPECT_EQ(lexer.Token(), TX3DToken::tkString);
  EXPECT_EQ(lexer.TokenString(), "a\"b\\c");
  EXPECT_TRUE(warnings.Warnings.empty());
  lexer.NextToken();
  // An unknown escape is kept as written, both the backslash and the letter, and costs a warning
  // rather than an error.
  EXPECT_EQ(lexer.TokenString(), "x\\ny");
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Invalid X3D file: Invalid sequence in a string: \"\\n\". Backslash must be followed by "
            "another backslash or double quote, for SFString and MFString (in X3D classic (VRML) "
            "encoding) and for MFString (in X3D XML encoding).");
  lexer.NextToken();
  EXPECT_EQ(lexer.TokenString(), "two\nlines");
  lexer.NextToken();
  EXPECT_EQ(lexer.TokenName(), "end");
  // CR LF counts as one line end and the break inside the string counts too: 1 + 3 = 4. The last
  // line, lines" end, has 10 characters, which leaves the column at 11.
  EXPECT_EQ(lexer.Line(), 4);
  EXPECT_EQ(lexer.Column(), 11);
}

TEST(X3DLexer, ForcedNamesAndStrings) {
  TX3DLexer lexer("start  9a.b{ bare,string \"quoted\" ", VRML1);
  // Read normally, "9a.b" would start as a number. The forced name takes the digit and the period
  // and stops at the brace, which remains as the next token.
  lexer.NextTokenForceName();
  EXPECT_EQ(lexer.Token(), TX3DToken::tkName);
  EXPECT_EQ(lexer.TokenName(), "9a.b");
  EXPECT_EQ(lexer.NextToken(), TX3DToken::tkOpenCurly);
  // An unquoted forced string runs up to white space, so it keeps the comma that VRML 1.0 would
  // otherwise return as a token. A quoted one loses its quotes.
  lexer.NextTokenForceString();
  EXPECT_EQ(lexer.Token(), TX3DToken::tkString);
  EXPECT_EQ(lexer.TokenString(), "bare,string");
  lexer.NextTokenForceString();
  EXPECT_EQ(lexer.TokenString(), "quoted");
  try {
    lexer.NextTokenForceName();
    FAIL();
  } catch (const EX3DParserError& e) {
    EXPECT_EQ(e.Message(), "Error at line 1 column 35: Expected name, got end of stream");
  }
  TX3DLexer other("x", VRML1);
  EXPECT_THROW(other.NextTokenForceString(), EX3DParserError);
}

TEST(X3DLexer, DescriptionsAndChecks) {
  TX3DLexer lexer("DEF name 1.5 5 \"s\" { } [ ] ", VRML2);
  const TTexts expected = {"keyword \"DEF\"", "\"name\"", "float 1.5", "integer 5", "string \"s\"",
                             "\"{\"", "\"}\"", "\"[\"", "\"]\"", "end of stream"};
  for (const std::string& description : expected) {
    EXPECT_EQ(lexer.DescribeToken(), description);
    lexer.NextToken();
  }

  TX3DLexer five("\n  5", VRML2);
  // Returns the text of the parser error a check raises. The checks do not advance the lexer, so
  // one lexer standing on the 5 serves them all.
  auto message = [&](auto check) {
    try {
      check();
    } catch (const EX3DParserError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { five.CheckTokenIsKeyword(TX3DKeyword::kwTO); }),
            "Error at line 2 column 4: Expected keyword \"TO\", got integer 5");
  EXPECT_EQ(message([&] { five.CheckTokenIs(TX3DToken::tkOpenCurly); }),
            "Error at line 2 column 4: Expected \"{\", got integer 5");
  // The caller's wording replaces the token's own description in the message.
  EXPECT_EQ(message([&] { five.CheckTokenIsWithDescription(TX3DToken::tkName, "node name"); }),
            "Error at line 2 column 4: Expected node name, got integer 5");
  EXPECT_EQ(message([&] { five.CheckTokenIsOneOf({TX3DToken::tkFloat, TX3DToken::tkString}, "value"); }),
            "Error at line 2 column 4: Expected value, got integer 5");
  EXPECT_NO_THROW(five.CheckTokenIsOneOf({TX3DToken::tkInteger}, "value"));
  EXPECT_FALSE(five.TokenIsKeyword(TX3DKeyword::kwTO));

  // A number between dollar signs stands for a character code: $32$ is a space, so the name
  // decodes to "Box 1".
  TX3DLexer encoded("OstrelEncoded_Box$32$1 IS", VRML2);
  EXPECT_EQ(encoded.TokenX3DName(), "Box 1");
  encoded.NextToken();
  EXPECT_TRUE(encoded.TokenIsKeyword(TX3DKeyword::kwIS));
  EXPECT_TRUE(encoded.TokenIsKeyword({TX3DKeyword::kwDEF, TX3DKeyword::kwIS}));
}

TEST(X3DLexer, DebugSwitchLogsTokens) {
  TStringStream out;
  InitializeLog(&out);
  // The switch is global and must be on before the lexer is created, or the first token, read in
  // the constructor, would be missing from the log.
  X3DLexerDebug = true;
  {
    TX3DLexer lexer("Shape {", X3D3);
    lexer.NextToken();
  }
  // Turned off again so that later tests do not log their tokens. The log is then finalized while
  // the stream it writes to still exists.
  X3DLexerDebug = false;
  FinalizeOstrelLog();
  EXPECT_NE(out.DataString().find("X3D lexer: \"Shape\"\r\nX3D lexer: \"{\"\r\n"), std::string::npos)
      << out.DataString();
}

TEST(X3DLexer, BadInput) {
  struct TCase {
    std::string Text;
    std::string Error;
  };
  // The column is the one after the last character read: "1e-" has 3 characters and fails at
  // column 4. A number without a fraction or exponent is tried as an integer first and then as a
  // float, so its message holds both failures. Control characters are shown as "?" with their
  // code.
  const TCase cases[] = {
      {"\"unterminated", "Error at line 1 column 14: Unexpected end of file in the middle of string token"},
      {"\"ends in escape\\", "Error at line 1 column 17: Unexpected end of file in the middle of string token"},
      {"1e", "Error at line 1 column 3: Unexpected end of file in the middle of real constant"},
      {"1e-", "Error at line 1 column 4: \"1e-\" is an invalid float"},
      {"2ex", "Error at line 1 column 4: \"2ex\" is an invalid float"},
      // Beyond the double range: no infinity is read (it could not be written back).
      {"1e400", "Error at line 1 column 6: \"1e400\" is an invalid float"},
      {"-1.5E+309 ", "Error at line 1 column 10: \"-1.5E+309\" is an invalid float"},
      {"0.5e99999999999999999999", "Error at line 1 column 25: \"0.5e99999999999999999999\" is an invalid float"},
      {"1.8e308", "Error at line 1 column 8: \"1.8e308\" is an invalid float"},
      {"1" + std::string(309, '0') + ".5",
       "Error at line 1 column 313: \"1" + std::string(309, '0') + ".5\" is an invalid float"},
      {"-1" + std::string(309, '0'),
       "Error at line 1 column 312: Trying to treat \"-1" + std::string(309, '0') +
           "\" as 64-bit integer failed ('-1" + std::string(309, '0') +
           "' is not a valid integer value), trying to treat it as a float also failed (\"-1" +
           std::string(309, '0') + "\" is an invalid float)"},
      {"0x", "Error at line 1 column 3: StrHexToInt found unexpected end of string: no digits"},
      {"-0x ", "Error at line 1 column 4: StrHexToInt found unexpected end of string: no digits"},
      {"0x10000000000000000", "Error at line 1 column 20: Hexadecimal number \"0x10000000000000000\" does not fit in 64 bits"},
      {"- 1", "Error at line 1 column 2: Trying to treat \"-\" as 64-bit integer failed ('-' is not a valid "
              "integer value), trying to treat it as a float also failed (\"-\" is an invalid float)"},
      {"+", "Error at line 1 column 2: Trying to treat \"+\" as 64-bit integer failed ('+' is not a valid "
            "integer value), trying to treat it as a float also failed (\"+\" is an invalid float)"},
      {"a 'b'", "Error at line 1 column 4: Illegal character in stream : ' (#39)"},
      {"\\", "Error at line 1 column 2: Illegal character in stream : \\ (#92)"},
      {std::string("ok\0x", 4), "Error at line 1 column 4: Illegal character in stream : ? (#0)"},
      {"\x01", "Error at line 1 column 2: Illegal character in stream : ? (#1)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string error = "no error";
    try {
      // Created inside the try block because many of these texts already fail on their first
      // token. Others, such as "a 'b'", fail only in the loop below.
      TX3DLexer lexer(c.Text, X3D3);
      while (lexer.NextToken() != TX3DToken::tkEnd) {
      }
    } catch (const EX3DLexerError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error);
  }
  // A VRML 1.0 period alone is a number without digits.
  EXPECT_THROW(TX3DLexer(". ", VRML1), EX3DLexerError);
  // Truncated inside the header line.
  EXPECT_EQ(LexerErrorOf("#X3D V3"), "Error at line 1 column 8: Unexpected end of file on the 1st line");
}

namespace {

// A stream producing `"` + `count` bytes of text + `"` without holding them.
class THugeStringStream : public TStream {
public:
  // The two extra bytes are the opening and the closing quote.
  explicit THugeStringStream(int64_t count) : FSize(count + 2) {}
  // Fills the block with letters and then overwrites its first or last byte if the block touches
  // an end of the stream, so any block size gives the same bytes. With a count of 3 the stream is
  // 5 bytes long: a quote, "aaa" and a quote. Once the position reaches the end, n is 0, which
  // tells the reader that the stream is over.
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min(count, FSize - FPosition);
    auto* p = static_cast<char*>(buffer);
    std::memset(p, 'a', static_cast<size_t>(n));
    if (FPosition == 0 && n > 0) p[0] = '"';
    if (FPosition + n == FSize && n > 0) p[n - 1] = '"';
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Raises, so a lexer on this stream has to work by reading forward only.
  int64_t Seek(int64_t, TSeekOrigin) override { throw EStreamError("no seek"); }

private:
  int64_t FSize, FPosition = 0;
};

}  // namespace

TEST(X3DLexer, HugeStringToken) {
  // 100 MiB of text between the quotes, produced block by block, so only the reader has to hold
  // it.
  constexpr int64_t Size = 100 * 1024 * 1024;
  TX3DLexer lexer(new THugeStringStream(Size), true, X3D3);
  ASSERT_EQ(lexer.Token(), TX3DToken::tkString);
  ASSERT_EQ(static_cast<int64_t>(lexer.TokenString().size()), Size);
  const std::string& token = lexer.TokenString();
  // Neither quote may end up in the token, and no byte may be lost at either end.
  EXPECT_EQ(std::memchr(token.data(), '"', token.size()), nullptr);
  EXPECT_EQ(token.front(), 'a');
  EXPECT_EQ(token.back(), 'a');
  EXPECT_EQ(lexer.NextToken(), TX3DToken::tkEnd);
  EXPECT_EQ(lexer.Column(), Size + 3);
}

TEST(X3DLexer, TokensAcrossBufferRefills) {
  // Names, numbers and strings cut by the stream's block boundaries read whole.
  std::string text = "#X3D V3.0 utf8\n";
  std::vector<std::string> expected;
  // The padding of 0 to 96 letters varies the record length, so block boundaries fall at different
  // places within the tokens.
  for (int i = 0; text.size() < 600000; ++i) {
    const std::string name = "name" + std::to_string(i) + std::string(i % 97, 'n');
    text += name + " -" + std::to_string(i) + ".25e1 \"s" + std::to_string(i) + "\" # c\n";
    expected.push_back(name);
  }
  auto lexer = FileLexer(text);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(lexer->TokenName(), expected[i]);
    ASSERT_EQ(lexer->NextToken(), TX3DToken::tkFloat);
    // Exact comparison is possible because i + 0.25 and ten times that value have exact doubles.
    // For i = 3 the text is "-3.25e1", which is -32.5.
    ASSERT_EQ(lexer->TokenFloat(), -(static_cast<double>(i) + 0.25) * 10);
    ASSERT_EQ(lexer->NextToken(), TX3DToken::tkString);
    ASSERT_EQ(lexer->TokenString(), "s" + std::to_string(i));
    ASSERT_EQ(lexer->Line(), static_cast<int64_t>(i) + 2);
    // Skips the trailing comment and stops on the name of the next record, or on the end after the
    // last one.
    lexer->NextToken();
  }
  EXPECT_EQ(lexer->Token(), TX3DToken::tkEnd);
}

TEST(X3DLexer, StringEscapingForSaving) {
  EXPECT_EQ(StringToX3DClassic("say \"hi\" \\ now"), "\"say \\\"hi\\\" \\\\ now\"");
  // With false the text is escaped but gets no surrounding quotes.
  EXPECT_EQ(StringToX3DClassic("a\"b", false), "a\\\"b");
  EXPECT_EQ(StringToX3DXml("a<b & c>'d\"\n\r\t"), "\"a&lt;b &amp; c&gt;&apos;d&quot;&#xA;&#xD;&#x9;\"");
  // Line ends and TABs survive an XML reader's attribute-value normalisation.
  {
    // An XML reader turns a raw tab or line end in an attribute into a space, so the value comes
    // back unchanged only if they were written as character references.
    const std::string value = "one\ttwo\nthree\r\nfour";
    auto stream = MemoryStreamFromString("<a v=" + StringToX3DXml(value) + "/>");
    std::unique_ptr<TDOMDocument> document;
    ReadXmlDocument(document, *stream);
    EXPECT_EQ(document->DocumentElement().GetAttribute("v"), value);
  }
  // What XML cannot hold is written as U+FFFD: each byte of no character, a whole sequence
  // of a code point XML refuses; the warning comes from the plain form only.
  {
    const std::string fffd = "\xEF\xBF\xBD";
    // The rows mix control characters, a cut sequence, a surrogate, U+FFFE, an overlong form and
    // stray continuation bytes. 0x7F is kept because XML 1.0 allows it.
    const struct {
      std::string Text, Xml;
    } cases[] = {
        {std::string("a\0b", 3), "\"a" + fffd + "b\""},
        {"\x01\x1F\x7F", "\"" + fffd + fffd + "\x7F\""},
        {"\xC3", "\"" + fffd + "\""},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"\xED\xA0\x80|\xEF\xBF\xBE|\xC0\x80", "\"" + fffd + "|" + fffd + "|" + fffd + "\""},
        {"\x80\xBF", "\"" + fffd + fffd + "\""},
    };
    for (const auto& c : cases) {
      bool replaced = false;
      EXPECT_EQ(StringToX3DXml(c.Text, replaced), c.Xml);
      // Only the row of valid UTF-8 may leave the flag false. The second row keeps its 0x7F but
      // still replaces two other bytes.
      EXPECT_EQ(replaced, c.Text != "\xC3\xA9\xF0\x9F\x98\x80");
    }
    TWarningCatcher warnings;
    StringToX3DXml("ok\xC3\xA9");
    EXPECT_TRUE(warnings.Warnings.empty());
    StringToX3DXml(std::string("x\0", 2));
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Message,
              "Text written to X3D XML holds characters that XML cannot hold, written as U+FFFD: \"x" + fffd + "\"");
  }
  // XML names: what an element or attribute name may be.
  for (const char* name : {"Transform", "a.b", "_c-d", "x:y", "caf\xC3\xA9", "A1"}) EXPECT_TRUE(IsXmlName(name)) << name;
  // A digit, a hyphen or a period may stand inside a name but not begin it. "a\xC3" fails because
  // its last character is cut short.
  for (const char* name : {"", "1a", "-a", ".a", "a b", "X/><Y", "a\xC3", "a&b", "a=b"})
    EXPECT_FALSE(IsXmlName(name)) << name;
  // What the classic escaping writes, the lexer reads back.
  const std::string text = "back\\slash \"quoted\"";
  TX3DLexer lexer(StringToX3DClassic(text), X3D3);
  EXPECT_EQ(lexer.TokenString(), text);
}

namespace {

// Lexes every attribute value of `element` and its descendants as the XML reader hands field
// values to the lexer, except the free-text SFString values, which are no classic text.
int LexAttributes(const TDOMElement& element) {
  // Matched by attribute name alone, whatever the element. The values left out are not counted
  // either.
  static const std::set<std::string> FreeText = {"description", "title", "appinfo", "documentation",
                                                 "value"};
  int count = 0;
  for (TDOMAttr a = element.FirstAttribute(); a; a = a.NextAttribute()) {
    if (FreeText.contains(a.NameUtf8())) continue;
    // Adds element, attribute and value to a failure, as the lexer's message gives only a position
    // within the value.
    SCOPED_TRACE(element.TagNameUtf8() + "." + a.NameUtf8() + " = " + a.ValueUtf8());
    try {
      TX3DLexer lexer(a.ValueUtf8(), X3D3);
      while (lexer.Token() != TX3DToken::tkEnd) lexer.NextToken();
      ++count;
    } catch (const EX3DClassicReadError& e) {
      // Records the failure and goes on, so one run reports each bad value instead of stopping at
      // the first.
      ADD_FAILURE() << e.Message();
    }
  }
  // Child nodes that are not elements, such as text, convert to an empty element and are passed
  // over. The counts of the subtrees add up to the total.
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling())
    if (TDOMElement e = child.AsElement()) count += LexAttributes(e);
  return count;
}

}  // namespace

TEST(X3DLexer, SourcebookScenesLexToTheirEnd) {
  const std::filesystem::path root = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  // The scenes are optional: without the directory the test is skipped rather than failed.
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no " << root;
  int classic = 0, xml = 0, attributes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".wrl" && extension != ".x3dv" && extension != ".x3d") continue;
    SCOPED_TRACE(entry.path().string());
    if (extension == ".x3d") {
      std::unique_ptr<TDOMDocument> document = ReadXmlFromUrl(FileNameToUrl(entry.path().string()));
      // Only the Scene element is searched, so attributes outside it, such as those in the head,
      // are not lexed.
      attributes += LexAttributes(document->DocumentElement().ChildElement("Scene"));
      ++xml;
      continue;
    }
    // Binary mode hands the line ends to the lexer just as they are in the file.
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    try {
      auto lexer = FileLexer(contents.str());
      // The extension decides which major version the header must name: 2 for .wrl and 3 for
      // .x3dv.
      EXPECT_EQ(lexer->Version().Major, extension == ".wrl" ? 2 : 3);
      while (lexer->Token() != TX3DToken::tkEnd) lexer->NextToken();
      // Counted only once the end is reached, so a scene that fails is missing from the total.
      ++classic;
    } catch (const EX3DClassicReadError& e) {
      ADD_FAILURE() << e.Message();
    }
  }
  // Lower bounds keep the test from passing on a directory that is nearly empty or whose files the
  // extension filter passed over.
  EXPECT_GT(classic, 500);
  EXPECT_GT(xml, 250);
  EXPECT_GT(attributes, 4000);
}
