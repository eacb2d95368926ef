/*
 * Most tests walk a table of inputs with expected results and check how URLs and plain file names
 * are told apart, converted, split, combined and shown. Several functions look at the disk, so
 * those tests create real files in a temporary directory. The ostrel-data protocol depends on the
 * globals ApplicationDataOverride and OstrelDataIgnoreCase, which TDataOverride resets at the end
 * of a test. The data listing and the MIME type query are hooks that the tests replace with fakes
 * and must put back afterwards. TWarningCatcher collects warnings, so tests can check their number
 * and text.
 */
#include "files/OstrelUriUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "OstrelFilesTestSupport.h"
#include "files/OstrelFilesUtils.h"

using namespace ostrel;
using namespace ostrel::files_tests;

namespace {

// Sets ApplicationDataOverride for the test's lifetime.
class TDataOverride {
public:
  explicit TDataOverride(const std::string& url) { ApplicationDataOverride = url; }
  // Resets both globals to their defaults, not to earlier values, so these objects must not be
  // nested. A test may switch OstrelDataIgnoreCase on and leave the reset to this destructor, even
  // when an assertion ends the test early.
  ~TDataOverride() {
    ApplicationDataOverride.clear();
    OstrelDataIgnoreCase = false;
  }
};

TEST(OstrelUriUtils, ProtocolRule) {
  struct Case {
    const char* Url;
    const char* Protocol;
    int64_t Colon;
  } cases[] = {
      {"c:\\file.png", "", 0},        {"c:/file.png", "", 0},   {"ab:x", "ab", 3},
      {"  http://x", "http", 7},      {"\t\r\nhttp:", "http", 8}, {"HTTP://x", "http", 5},
      {"x3d+v.1-a:y", "x3d+v.1-a", 10}, {" c:x", "c", 3},       {"1x:y", "", 0},
      {"a_b:c", "", 0},               {":x", "", 0},            {"   :x", "", 0},
      {"noprotocol", "", 0},          {"/a:b/c", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(UrlProtocol(c.Url), c.Protocol);
    // Starts at -1, so the call must also set the position when the protocol does not match.
    int64_t colon = -1;
    bool hasProtocol = *c.Protocol != 0;
    // The upper-case name shows that case is ignored. Rows without a protocol ask for "x" and must
    // get false with position 0.
    EXPECT_EQ(UrlProtocolIs(c.Url, hasProtocol ? UpperCase(c.Protocol) : "x", colon), hasProtocol);
    EXPECT_EQ(colon, c.Colon);
    EXPECT_EQ(UrlDeleteProtocol(c.Url), hasProtocol ? std::string(c.Url).substr(c.Colon) : c.Url);
  }
  // The whole name must match; neither a beginning of it nor a longer name is enough.
  EXPECT_FALSE(UrlProtocolIs("http://x", "htt"));
  EXPECT_FALSE(UrlProtocolIs("http://x", "https"));

  // "a" is valid here, although UrlProtocol reads a single letter at the start of a URL as a
  // drive.
  for (const char* valid : {"a", "ostrel-data", "x3d+v.1"}) EXPECT_TRUE(URIValidProtocol(valid)) << valid;
  for (const char* invalid : {"", "1a", "a_b", "-a", "a b"}) EXPECT_FALSE(URIValidProtocol(invalid)) << invalid;
}

TEST(OstrelUriUtils, FileNamesAndUrls) {
  struct Case {
    const char* FileName;
    const char* Url;
  } cases[] = {
      {"/tmp/My Files/a#b.png", "file:///tmp/My%20Files/a%23b.png"},
      {"/tmp/100%.txt", "file:///tmp/100%25.txt"},
      {"/tmp/\xC3\xA4?[x]\"", "file:///tmp/%C3%A4%3F%5Bx%5D%22"},
      {"/tmp/back\\slash", "file:///tmp/back%5Cslash"},
      {"/a/./b/../c.png", "file:///a/c.png"},
      {"/tmp/keep!$&'()*+,-.:;=@_~.txt", "file:///tmp/keep!$&'()*+,-.:;=@_~.txt"},
  };
  // Bytes outside the allowed set are escaped one by one, so the two UTF-8 bytes C3 A4 become
  // "%C3%A4". The parts "." and ".." are resolved before that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FileName);
    EXPECT_EQ(FileNameToUrl(c.FileName), c.Url);
    EXPECT_EQ(AbsoluteUrl(c.FileName), c.Url);
  }
  for (const char* name : {"/tmp/My Files/a#b.png", "/tmp/100%.txt", "/tmp/\xC3\xA4?[x]\"", "/tmp/back\\slash"})
    EXPECT_EQ(UrlToFileName(FileNameToUrl(name)), name);

  // An empty name stands for the current directory, and its URL ends with a slash like that of any
  // directory named with one.
  std::string cwd = IncludeTrailingPathDelimiter(GetCurrentDir());
  EXPECT_EQ(FileNameToUrl(""), FileNameToUrl(cwd));
  EXPECT_EQ(FileNameToUrl("").back(), '/');
  EXPECT_EQ(UrlToFileName(FileNameToUrl("rel/x.png")), cwd + "rel/x.png");
  // Text that already has a protocol is returned unchanged, even with a space that is not escaped.
  EXPECT_EQ(AbsoluteUrl("http://x/a b"), "http://x/a b");

  // An empty FileName means that the URL names no local file. Query and anchor are dropped,
  // "localhost" is accepted in any case, and a '%' without two hex digits stays as it is. Without
  // a protocol nothing is decoded.
  struct Back {
    const char* Url;
    const char* FileName;
  } back[] = {
      {"relative/a b.png", "relative/a b.png"},  // no protocol: already a file name
      {"http://host/a.png", ""},
      {"file:///a%20b/c.x3d#view", "/a b/c.x3d"},
      {"file:///a.x3d?q=1", "/a.x3d"},
      {"file://localhost/a", "/a"},
      {"file://LOCALHOST/a", "/a"},
      {"file://otherhost/a", ""},
      {"file:///a%zz%4", "/a%zz%4"},
      {"  file:///a", "/a"},
  };
  for (const Back& b : back) EXPECT_EQ(UrlToFileName(b.Url), b.FileName) << b.Url;

  EXPECT_TRUE(IsAbsoluteFileName("/a/b"));
  EXPECT_TRUE(IsAbsoluteFileName("c:/a"));
  EXPECT_FALSE(IsAbsoluteFileName("a/b"));
  EXPECT_FALSE(IsAbsoluteFileName("file:///a"));
}

TEST(OstrelUriUtils, UrlToFileNameRefusesBadUrls) {
  TWarningCatcher catcher;
  // A malformed authority ("c:" with an empty port) is a warning and an empty result.
  EXPECT_EQ(UrlToFileName("file://c:/blah"), "");
  // ASSERT ends the test here when the count is wrong, because the next lines index into the
  // vector.
  ASSERT_EQ(catcher.Warnings.size(), 1u);
  EXPECT_EQ(catcher.Warnings[0].Category, "URL");
  EXPECT_EQ(catcher.Warnings[0].Message,
            "Error when parsing URL. This usually indicates an incorrect Windows \"file:\" URL (it "
            "should have *three* slashes, like \"file:///c:/blah...\"): \"file://c:/blah\"");

  // A NUL byte would cut the name short when the file is opened: refused.
  for (std::string url : {std::string("file:///tmp/a.png%00.txt"), std::string("/tmp/a.png\0.txt", 15)}) {
    // The second URL has a raw NUL byte, so its length of 15 is given; otherwise the string would
    // end after "/tmp/a.png".
    try {
      UrlToFileName(url);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      // A raw NUL byte is shown as "%00", so the message stays readable and is not cut short. The
      // first URL has no raw NUL and appears unchanged.
      EXPECT_EQ(e.Message(), "Cannot convert URL \"" + StringReplaceAll(url, std::string_view("\0", 1), "%00") +
                                 "\" to a file name: the name would contain a NUL byte");
    }
  }
}

TEST(OstrelUriUtils, PercentEncoding) {
  // An escape needs two hex digits, otherwise the '%' stays. In "%%41" the first '%' is followed
  // by "%4" and is kept, then "%41" becomes "A", which gives "%A".
  struct Case {
    const char* Text;
    const char* Decoded;
  } cases[] = {
      {"%41%42c", "ABc"}, {"%c3%A4", "\xC3\xA4"}, {"a%20b", "a b"}, {"%4", "%4"},
      {"%", "%"},         {"a%", "a%"},           {"%zz", "%zz"},   {"%4g1", "%4g1"},
      {"%%41", "%A"},     {"%2", "%2"},           {"", ""},         {"100%", "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.Text), c.Decoded) << c.Text;
  // Only the size is checked, because a comparison with a C string would stop at the NUL byte.
  EXPECT_EQ(PercentDecode("%00").size(), 1u);

  // The set lists the characters that stay; all others are escaped, even '/' and digits.
  TSetOfChars letters = TSetOfChars::Range('a', 'z');
  EXPECT_EQ(PercentEncode("abc", letters), "abc");
  EXPECT_EQ(PercentEncode("a b\xFF/", letters), "a%20b%FF%2F");
  EXPECT_EQ(PercentEncode(std::string("\0", 1), letters), "%00");
  // '%' is itself escaped as "%25", so the text "%41" comes back as it was and not as "A".
  EXPECT_EQ(PercentDecode(PercentEncode("x %41\xC3\xA4", letters)), "x %41\xC3\xA4");
}

TEST(OstrelUriUtils, Anchors) {
  struct Case {
    const char* Url;
    // When true, "%23" may also start the anchor, but only in a URL without '#'. The last
    // separator counts: "a#b#c" splits into "a#b" and "c". The anchor is returned undecoded, and a
    // data URL never has one.
    bool Escaped;
    const char* Without;
    const char* Anchor;
  } cases[] = {
      {"a.x3d#view", false, "a.x3d", "view"},
      {"a.x3d#view%23b", false, "a.x3d", "view%23b"},
      {"a.x3d#view%23b", true, "a.x3d", "view%23b"},  // escaped form only without any '#'
      {"a.x3d%23v", true, "a.x3d", "v"},
      {"a.x3d%23v", false, "a.x3d%23v", ""},
      {"a%23b%23c", true, "a%23b", "c"},
      {"a#b#c", false, "a#b", "c"},
      {"a.x3d#", false, "a.x3d", ""},
      {"data:text/plain,a#b#c", true, "data:text/plain,a#b#c", ""},
      {"DATA:,%23", true, "DATA:,%23", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(UrlWithoutAnchor(c.Url, c.Escaped), c.Without);
    EXPECT_EQ(UrlAnchor(c.Url, c.Escaped), c.Anchor);
  }
}

TEST(OstrelUriUtils, PlainFileNamesOfExistingFilesKeepTheirHash) {
  TTempDir dir;
  // The file must exist on disk, since that alone decides whether '#' in a plain name belongs to
  // the name.
  const std::string hashed = dir.File("a#b.png");
  dir.File("scene.x3d");
  struct Case {
    std::string Url, Without, Anchor, Name, Jpeg;
  } cases[] = {
      // An existing file: the '#' is part of its name.
      {hashed, hashed, "", "a#b.png", dir.Name + "a#b.jpg"},
      // No such file: the text after '#' is an anchor, as in any URL.
      {dir.Name + "scene.x3d#view", dir.Name + "scene.x3d", "view", "scene.x3d", dir.Name + "scene.jpg#view"},
      // A URL's '#' is always an anchor; its escaped "%23" never is.
      {FileNameToUrl(dir.Name) + "a#b.png", FileNameToUrl(dir.Name) + "a", "b.png", "a", FileNameToUrl(dir.Name) + "a.jpg#b.png"},
      {FileNameToUrl(hashed), FileNameToUrl(hashed), "", "a%23b.png", FileNameToUrl(dir.Name + "a#b.jpg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(UrlWithoutAnchor(c.Url), c.Without);
    EXPECT_EQ(UrlAnchor(c.Url), c.Anchor);
    EXPECT_EQ(ExtractUrlName(c.Url), c.Name);
    // The extension is changed before the anchor, which is then put back: "scene.x3d#view" becomes
    // "scene.jpg#view". In "a#b.png" as a URL the name is just "a", so the result is
    // "a.jpg#b.png".
    EXPECT_EQ(ChangeUrlExtension(c.Url, ".jpg"), c.Jpeg);
  }
  EXPECT_EQ(UrlToFileName(FileNameToUrl(hashed)), hashed);
}

TEST(OstrelUriUtils, AnchorSettings) {
  TWarningCatcher catcher;
  TStringStringMap settings;
  // An entry from before must be gone afterwards: the call clears the map and does not add to it.
  settings.SetItems("old", "gone");
  // Splits at commas and then at the first colon of each part. Empty parts are skipped, "b:c:d"
  // gives "b" the value "c:d", and "flag" gets an empty value and a warning.
  UrlAnchorSettings("model.gltf#a:1,,b:c:d,flag,", settings);
  EXPECT_EQ(settings.Count(), 3);
  EXPECT_EQ(settings.Items("a"), "1");
  EXPECT_EQ(settings.Items("b"), "c:d");
  EXPECT_EQ(settings.Items("flag"), "");
  ASSERT_EQ(catcher.Warnings.size(), 1u);
  EXPECT_EQ(catcher.Warnings[0].Category, "");
  EXPECT_EQ(catcher.Warnings[0].Message, "Empty setting (flag) in anchor of \"model.gltf#a:1,,b:c:d,flag,\"");

  // Without a '#', the escaped "%23" starts the settings too.
  UrlAnchorSettings("model.gltf%23x:1", settings);
  EXPECT_EQ(settings.Items("x"), "1");
  // A URL without an anchor leaves an empty map, not the settings of the call before.
  UrlAnchorSettings("model.gltf", settings);
  EXPECT_EQ(settings.Count(), 0);

  // A map holds one value per name, so a repeated name raises an error instead of replacing the
  // first value.
  try {
    UrlAnchorSettings("m.gltf#a:1,a:2", settings);
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Duplicates not allowed in dictionary");
  }
}

TEST(OstrelUriUtils, AnchorSettingsInOrder) {
  TWarningCatcher catcher;
  std::vector<std::string> parts;
  // This form calls back for each setting in the order of the URL. Unlike the map form it passes
  // on the repeated "a", and it reports a missing colon through hasColon without a warning.
  UrlAnchorSettings("model.json#a:1,,flag,a:2,b:c:d", [&](const std::string& name, const std::string& value, bool hasColon) {
    parts.push_back(name + "=" + value + (hasColon ? "" : " (no colon)"));
  });
  EXPECT_EQ(parts, (std::vector<std::string>{"a=1", "flag= (no colon)", "a=2", "b=c:d"}));
  EXPECT_EQ(catcher.Warnings.size(), 0u);
  parts.clear();
  UrlAnchorSettings("model.json%23x:1", [&](const std::string& name, const std::string& value, bool) {
    parts.push_back(name + "=" + value);
  });
  EXPECT_EQ(parts, (std::vector<std::string>{"x=1"}));
}

TEST(OstrelUriUtils, CombineUrl) {
  // RFC 3986 section 5.4.
  const std::string base = "http://a/b/c/d;p?q";
  // The last segment "d;p?q" gives way to the relative path, while "" keeps it and "?y" changes
  // only the query. Extra ".." steps stop at the root. A ';' has no special role, so in
  // "g;x=1/../y" the ".." removes all of "g;x=1".
  struct Case {
    const char* Relative;
    const char* Result;
  } rfc[] = {
      {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},       {"/g", "http://a/g"},
      {"//g", "http://g"},             {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},     {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},     {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},       {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},          {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},        {"../..", "http://a/"},
      {"../../../g", "http://a/g"},    {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},       {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},      {"g;x=1/../y", "http://a/b/c/y"},
      {"ftp://other/x", "ftp://other/x"},
  };
  for (const Case& c : rfc) EXPECT_EQ(CombineUrl(base, c.Relative), c.Result) << c.Relative;

  // A plain file name as the base becomes a file URL first. An ostrel-data base keeps its protocol
  // as long as the path stays inside the data directory.
  struct Other {
    const char* Base;
    const char* Relative;
    const char* Result;
  } other[] = {
      {"file:///tmp/dir/a.x3d", "tex/b%20c.png", "file:///tmp/dir/tex/b%20c.png"},
      {"/tmp/dir/a.x3d", "b.png", "file:///tmp/dir/b.png"},
      {"/tmp/dir/", "../b.png", "file:///tmp/b.png"},
      {"ostrel-data:/models/a.x3d", "b.png", "ostrel-data:/models/b.png"},
      {"ostrel-data:/models/a.x3d", "./tex/../b.png", "ostrel-data:/models/b.png"},
      {"http://a/b", "https://c/d", "https://c/d"},
      {"http://a/b/c", "c:/x", "http://a/b/c:/x"},  // a one-letter "protocol" is a path here
  };
  for (const Other& o : other) EXPECT_EQ(CombineUrl(o.Base, o.Relative), o.Result) << o.Base << " + " << o.Relative;
  // With an empty base, the relative URL counts from the current directory.
  EXPECT_EQ(CombineUrl("", "a/b.png"), FileNameToUrl("a/b.png"));

  TWarningCatcher catcher;
  // A base that cannot be parsed gives the relative URL back unchanged and one warning. In the
  // next call the port is the problem: 99999 is above the limit of 65535.
  EXPECT_EQ(CombineUrl("file://c:/x/a.x3d", "b.png"), "b.png");
  EXPECT_EQ(CombineUrl("http://a:99999/x", "b.png"), "b.png");
  ASSERT_EQ(catcher.Warnings.size(), 2u);
  EXPECT_EQ(catcher.Warnings[0].Category, "URL");
  EXPECT_NE(catcher.Warnings[0].Message.find("(it should have *three* slashes, like \"file:///c:/blah...\"): \"b.png\""),
            std::string::npos);
}

TEST(OstrelUriUtils, CombineUrlLeavesDataDirectoryWithDotDot) {
  TTempDir dir;
  TDataOverride data(FileNameToUrl(dir.Name + "data/"));
  // From "models/" the first ".." reaches the data directory and the second leaves it. An
  // ostrel-data URL cannot express that, so the result is the URL of the real place.
  EXPECT_EQ(CombineUrl("ostrel-data:/models/a.x3d", "../../outside.png"), FileNameToUrl(dir.Name + "outside.png"));
  // A backslash does not separate directories here, so "..\x.png" is one odd name inside the data
  // directory.
  EXPECT_EQ(CombineUrl("ostrel-data:/a.x3d", "..\\x.png"), "ostrel-data:/..\\x.png");
}

TEST(OstrelUriUtils, ResolveOstrelDataUrl) {
  TTempDir dir;
  std::string dataUrl = FileNameToUrl(dir.Name);
  TDataOverride data(dataUrl);
  // Path is what must follow the data directory's URL. The slash after the protocol is optional,
  // existing escapes stay, a raw space is escaped, and the anchor is dropped.
  struct Case {
    const char* Url;
    const char* Path;
  } cases[] = {
      {"ostrel-data:/images/a.png", "images/a.png"},
      {"ostrel-data:images/a.png", "images/a.png"},
      {"OSTREL-DATA:/images/a.png", "images/a.png"},
      {"ostrel-data:/a%20b%23c.png", "a%20b%23c.png"},
      {"ostrel-data:/a b.png", "a%20b.png"},
      {"ostrel-data:/100%25.png", "100%25.png"},
      {"ostrel-data:/a.x3d#view", "a.x3d"},
      {"ostrel-data:/", ""},
      {"ostrel-data:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveOstrelDataURL(c.Url), dataUrl + c.Path) << c.Url;
  EXPECT_EQ(ResolveOstrelDataURL("http://x/a.png"), "http://x/a.png");
  EXPECT_EQ(ResolveOstrelDataURL("a.png"), "a.png");
  // Decoding happens once: "%2541" gives "%41" and not "A".
  EXPECT_EQ(UrlToFileName("ostrel-data:/sub/a%23b%2541.png"), dir.Name + "sub/a#b%41.png");

  // A data directory given in its own protocol could never lead to a real location, so resolving
  // raises an error.
  ApplicationDataOverride = "ostrel-data:/x/";
  try {
    UrlToFileName("ostrel-data:/a.png");
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    EXPECT_NE(e.Message().find("ResolveOstrelDataURL cannot return URL with ostrel-data protocol. This probably "
                               "indicates that ApplicationDataOverride (ostrel-data:/x/) contains ostrel-data "
                               "protocol, which it should not."),
              std::string::npos);
  }
}

TEST(OstrelUriUtils, OstrelDataIgnoreCase) {
  TTempDir dir;
  dir.File("Images/Tree Bark.PNG");
  // The two files differ only in case, which needs a file system that tells "x" from "X".
  dir.File("Twice/x");
  dir.File("Twice/X");
  TDataOverride data(FileNameToUrl(dir.Name));
  OstrelDataIgnoreCase = true;
  // Each part of the path is matched after decoding, and the result has the spelling found on
  // disk.
  EXPECT_EQ(UrlToFileName("ostrel-data:/images/tree%20bark.png"), dir.Name + "Images/Tree Bark.PNG");
  // The repeated slash at the end shrinks to one, so the result still names a directory.
  EXPECT_EQ(ResolveOstrelDataURL("ostrel-data:/IMAGES//"), FileNameToUrl(dir.Name) + "Images/");

  auto expectMessage = [](const char* url, const std::string& message) {
    try {
      ResolveOstrelDataURL(url);
      ADD_FAILURE() << "no exception for " << url;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  // The directory appears as "Images/", with its case already corrected, because only the last
  // part of the path failed.
  expectMessage("ostrel-data:/images/missing.png",
                "Cannot find file \"missing.png\" in directory \"" + FileNameToUrl(dir.Name) +
                    "Images/\" (even with case-insensitive search, because OstrelDataIgnoreCase was used)");
  try {
    // "x" is there in exactly this spelling, but "X" matches as well, and the search refuses to
    // choose.
    ResolveOstrelDataURL("ostrel-data:/twice/x");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The order of the two entries is the directory's.
    EXPECT_TRUE(e.Message() == "Ambiguous files found in directory \"" + FileNameToUrl(dir.Name) +
                                   "Twice/\": \"x\" and \"X\" (and OstrelDataIgnoreCase was used)" ||
                e.Message() == "Ambiguous files found in directory \"" + FileNameToUrl(dir.Name) +
                                   "Twice/\": \"X\" and \"x\" (and OstrelDataIgnoreCase was used)")
        << e.Message();
  }
}

TEST(OstrelUriUtils, DisplayForms) {
  struct Case {
    const char* Url;
    bool NameOnly;
    const char* Display;
  } cases[] = {
      {" \tfile:///a/b.png \n", false, "file:///a/b.png"},
      {"file:///a/b%20c.png", true, "b c.png"},
      {"file:///a/b%20c.png#view", true, "b c.png"},
      {"http://x/", true, "http://x/"},
      {"data:image/png;base64,AAAA#x", true, "data:image/png;base64,..."},
      {"data:text/plain hello", false, "data:text/plain,..."},
      {"data:text/plain", false, "data:text/plain"},
      {"first line\nsecond", true, "first line..."},
      {"a\r\nb", false, "a..."},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlForDisplay(c.Url, c.NameOnly), c.Display) << c.Url;

  TWarningCatcher catcher;
  // The port is no number, which gives a warning, but the name is still found.
  EXPECT_EQ(UrlForDisplay("http://h:x/dir/a.png", true), "a.png");
  ASSERT_EQ(catcher.Warnings.size(), 1u);
  EXPECT_EQ(catcher.Warnings[0].Message,
            "Error when parsing URI. This usually indicates an incorrect Windows \"file:\" URL (it should "
            "have *three* slashes, like \"file:///c:/blah...\"): \"http://h:x/dir/a.png\"");

  EXPECT_EQ(UrlCaption(""), "");
  // In a plain file name "%20" is literal text, so the caption keeps it.
  EXPECT_EQ(UrlCaption("/tmp/a%20b.png"), "a%20b.png");
  EXPECT_EQ(UrlCaption("http://x/y/z.x3d"), "z.x3d");
}

TEST(OstrelUriUtils, UrlParts) {
  struct Case {
    const char* Url;
    const char* Name;
    const char* Path;
    // The result of changing the extension to ".png". Only the last extension is replaced, a dot
    // in a directory name does not count, and a name without an extension gets one. In "a.x3d%23v"
    // the extension is ".x3d%23v", so "a.png" remains.
    const char* PngExtension;
  } cases[] = {
      {"http://x/dir/a.x3d#view", "a.x3d", "http://x/dir/", "http://x/dir/a.png#view"},
      {"dir\\a.tar.gz", "a.tar.gz", "dir\\", "dir\\a.tar.png"},
      {"file:///d.ir/name", "name", "file:///d.ir/", "file:///d.ir/name.png"},
      // An escaped "%23" is part of the name (the URL of the file a.x3d#v), never an anchor.
      {"a.x3d%23v", "a.x3d%23v", "", "a.png"},
      {"file:///t/a%23b.png", "a%23b.png", "file:///t/", "file:///t/a%23b.png"},
      {"file:///t%23u/100%25%20sp%C3%A4.x3d#vp", "100%25%20sp%C3%A4.x3d", "file:///t%23u/",
       "file:///t%23u/100%25%20sp%C3%A4.png#vp"},
      {"/t/100% sp\xC3\xA4.tga", "100% sp\xC3\xA4.tga", "/t/", "/t/100% sp\xC3\xA4.png"},
      {"ostrel-data:x", "x", "ostrel-data:", "ostrel-data:x.png"},
      {"plain", "plain", "", "plain.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(ExtractUrlName(c.Url), c.Name);
    EXPECT_EQ(ExtractUrlPath(c.Url), c.Path);
    EXPECT_EQ(ChangeUrlExtension(c.Url, ".png"), c.PngExtension);
  }
  EXPECT_EQ(DeleteUrlExtension("a/b.c.d#e"), "a/b.c#e");

  // A final backslash turns into a slash, and an empty URL stays empty, since "/" would mean the
  // root.
  for (auto [url, result] : {std::pair{"", ""}, {"a\\", "a/"}, {"a/", "a/"}, {"a", "a/"}})
    EXPECT_EQ(UrlWithTrailingSlash(url), result) << url;
}

// Stands in for a listing of the data directory. False means "no answer yet" and leaves
// `existence` alone. The path must arrive decoded and without a leading slash, or "a b.png" and
// "dir" would not match.
bool FakeListing(std::string_view path, TUrlExistence& existence) {
  if (path == "busy.png") return false;  // as while the listing is being loaded
  existence = path == "dir" ? TUrlExistence::ueDirectory : path == "a b.png" ? TUrlExistence::ueFile : TUrlExistence::ueMissing;
  return true;
}

TEST(OstrelUriUtils, Existence) {
  TTempDir dir;
  dir.File("file.txt");
  TDataOverride data(FileNameToUrl(dir.Name));
  struct Case {
    std::string Url;
    TUrlExistence Existence;
  } cases[] = {
      {dir.Name + "file.txt", TUrlExistence::ueFile},
      {FileNameToUrl(dir.Name + "file.txt"), TUrlExistence::ueFile},
      {dir.Name, TUrlExistence::ueDirectory},
      {dir.Name + "missing", TUrlExistence::ueMissing},
      {"ostrel-data:/file.txt", TUrlExistence::ueFile},
      {"ostrel-data:/", TUrlExistence::ueDirectory},
      {"ostrel-data:/nothing", TUrlExistence::ueMissing},
      {"data:,hello", TUrlExistence::ueFile},
      {"http://example.com/a.png", TUrlExistence::ueUnknown},
      {"file://otherhost/a", TUrlExistence::ueMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(UrlExistence(c.Url), c.Existence);
    // An unknown state, as for http, counts as existing, because it cannot be ruled out without
    // asking the server. A directory is not a file and gives false.
    EXPECT_EQ(UrlFileExists(c.Url), c.Existence == TUrlExistence::ueFile || c.Existence == TUrlExistence::ueUnknown);
  }

  // Names no file can have are missing, with one warning each: the questions never raise.
  for (std::string url : {std::string("file:///tmp/a%00b"), std::string("/tmp/a\0b", 8)}) {
    // A fresh catcher for each URL, so the count below covers one question only.
    TWarningCatcher catcher;
    EXPECT_EQ(UrlExistence(url), TUrlExistence::ueMissing);
    ASSERT_EQ(catcher.Warnings.size(), 1u);
    EXPECT_EQ(catcher.Warnings[0].Category, "URL");
    // rfind with position 0 looks only at the start, so this checks how the message begins.
    EXPECT_EQ(catcher.Warnings[0].Message.rfind("Cannot tell whether \"", 0), 0u) << catcher.Warnings[0].Message;
    EXPECT_FALSE(UrlFileExists(url));
  }
  {
    OstrelDataIgnoreCase = true;
    TWarningCatcher catcher;
    EXPECT_FALSE(UrlFileExists("ostrel-data:/no/such.png"));  // case fixing finds nothing: missing
    EXPECT_EQ(catcher.Warnings.size(), 1u);
    // Switched off by hand, because the listing checks below run before TDataOverride is
    // destroyed.
    OstrelDataIgnoreCase = false;
  }

  // The setter returns the hook that was installed before; it is kept and put back at the end,
  // since the hook is shared by the whole process.
  TDataListingExistence previous = SetDataListingExistence(FakeListing);
  EXPECT_EQ(UrlExistence("ostrel-data:/dir"), TUrlExistence::ueDirectory);
  EXPECT_EQ(UrlExistence("ostrel-data:a%20b.png"), TUrlExistence::ueFile);
  // The file does exist on disk, so this answer shows that a ready listing takes precedence.
  EXPECT_EQ(UrlExistence("ostrel-data:/file.txt"), TUrlExistence::ueMissing);  // not in the listing
  // The listing gives no answer, so the disk is asked, and there is no such file there.
  EXPECT_EQ(UrlExistence("ostrel-data:/busy.png"), TUrlExistence::ueMissing);   // asked on disk
  SetDataListingExistence(previous);
}

// Gives the same type for every URL, even where the name suggests none, so a test can tell that
// the answer came from the installed query.
std::string FakeMimeType(std::string_view url, bool& gzipped) {
  gzipped = EndsStr(".gz", url);
  return "model/x3d+xml";
}

TEST(OstrelUriUtils, MimeTypeGoesToTheInstalledQuery) {
  TUrlMimeTypeQuery previous = SetUrlMimeTypeQuery(nullptr);
  // Starts as true, so the call without a query has to reset it to false itself.
  bool gzipped = true;
  EXPECT_EQ(UrlMimeType("a.x3d", gzipped), "");
  EXPECT_FALSE(gzipped);
  SetUrlMimeTypeQuery(FakeMimeType);
  EXPECT_EQ(UrlMimeType("a.x3d.gz", gzipped), "model/x3d+xml");
  EXPECT_TRUE(gzipped);
  // The form without the flag goes through the same query.
  EXPECT_EQ(UrlMimeType("a.x3d"), "model/x3d+xml");
  // Other tests in this program may rely on the query that was installed before.
  SetUrlMimeTypeQuery(previous);
}

}  // namespace
