/*
 * Exercises TXMLConfig through slash-separated paths whose last part names an attribute and whose
 * earlier parts name nested elements. Values go into an in-memory document, and reach a file
 * through Flush, destruction or a change of URL. The cases cover defaults, the Modified flag, name
 * escaping, root renaming, failed loads, encryption and deferred loading. Tests that touch files
 * use the fixture's temporary directory, and expected errors are compared as text.
 */
#include "files/OstrelXMLConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/OstrelUriUtils.h"

using namespace ostrel;

namespace {

// What a config without any values saves as; comparing with it shows that no stray element was
// created.
const std::string EmptyText =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG />\n";

// Reads raw bytes, so encrypted content arrives unaltered. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class XMLConfig : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    // The slash added afterwards lets tests append a bare file name to Dir.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/xmlconfigXXXXXX";
    Dir = std::string(mkdtemp(pattern.data())) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

// Joins class and message so that one comparison checks both. Exceptions not derived from
// Exception pass through and fail the test.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

TEST_F(XMLConfig, GetSetAndModified) {
  TXMLConfig c(nullptr);
  EXPECT_EQ(c.GetValue("a/b", "d"), "d");
  EXPECT_EQ(c.Document().SaveToText(), EmptyText);  // reading creates nothing
  c.SetValue("a/b", "x");
  EXPECT_TRUE(c.Modified());
  EXPECT_EQ(c.Document().SaveToText(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG>\n  <a b=\"x\" />\n</CONFIG>\n");
  EXPECT_EQ(c.GetValue("a/b", "d"), "x");
  EXPECT_EQ(c.GetValue("a/", "d"), "d");  // no attribute part

  // A path without a slash addresses an attribute of the root element itself.
  c.SetValue("root", 5);
  c.SetValue("n/i", -7);
  c.SetValue("n/b", true);
  EXPECT_EQ(c.GetValue("root", 0), 5);
  EXPECT_EQ(c.GetValue("n/i", 0), -7);
  EXPECT_EQ(c.GetValue("a/b", 3), 3);  // "x" is no integer
  EXPECT_EQ(c.GetValue("n/b", std::string()), "True");
  for (const char* text : {"true", "TRUE", "True"}) {
    c.SetValue("n/b2", text);
    EXPECT_TRUE(c.GetValue("n/b2", false)) << text;
  }
  // "1" is neither true nor false to the boolean reader, so each call returns its own default;
  // asking with both defaults proves that.
  c.SetValue("n/b2", "1");
  EXPECT_FALSE(c.GetValue("n/b2", false));
  EXPECT_TRUE(c.GetValue("n/b2", true));

  // Setting the text a value already has changes nothing; creating elements alone neither.
  TXMLConfig d(nullptr);
  d.SetURL(FileNameToUrl(Dir + "d.xml"));
  d.SetValue("x/y/", "ignored");
  d.SetValue("k", "v");
  d.Flush();
  EXPECT_FALSE(d.Modified());
  // With the file gone, a Flush that wrote anything would create it again, which makes an unwanted
  // write visible.
  std::filesystem::remove(Dir + "d.xml");
  d.SetValue("k", "v");
  EXPECT_FALSE(d.Modified());
  d.Flush();
  EXPECT_FALSE(std::filesystem::exists(Dir + "d.xml"));
}

TEST_F(XMLConfig, SetDeleteAndDelete) {
  TXMLConfig c(nullptr);
  // A value equal to the default is not stored, and with nothing to remove the document stays
  // unmodified.
  c.SetDeleteValue("a/s", "same", "same");
  EXPECT_FALSE(c.Modified());
  c.SetDeleteValue("a/s", "other", "same");
  c.SetDeleteValue("a/i", 1, 0);
  c.SetDeleteValue("a/b", true, false);
  EXPECT_EQ(c.GetValue("a/s", ""), "other");
  c.Flush();  // no URL: nothing written, still modified
  EXPECT_TRUE(c.Modified());

  TXMLConfig d(nullptr);
  d.LoadFromStream(*std::make_unique<TStringStream>("<CONFIG><a s=\"x\" i=\"1\"/></CONFIG>"), "");
  EXPECT_FALSE(d.Modified());
  d.SetDeleteValue("a/s", "x", "x");  // removes, modified
  EXPECT_TRUE(d.Modified());
  EXPECT_EQ(d.GetValue("a/s", "gone"), "gone");
  d.LoadFromStream(*std::make_unique<TStringStream>("<CONFIG><a i=\"1\"/></CONFIG>"), "");
  d.SetDeleteValue("a/s", "x", "x");  // nothing there: not modified
  EXPECT_FALSE(d.Modified());
  d.DeleteValue("a/i");
  EXPECT_TRUE(d.Modified());
  EXPECT_TRUE(d.FindNode("a/i", true));  // the empty element stays
  d.DeleteValue("a//i");                 // does nothing
  // An empty attribute part is an error for deletion, whereas GetValue returns the default and
  // SetValue ignores the value for such a path.
  EXPECT_EQ(ErrorOf([&] { d.DeleteValue("a/"); }),
            "EXMLConfigError: A part of the pathname is invalid (missing)");
}

TEST_F(XMLConfig, PathEscaping) {
  TXMLConfig c(nullptr);
  // A name needing escapes gets a leading underscore, then each unsuitable byte becomes an
  // underscore and two hex digits: "a_b c" gives "_", "a", "_5F", "b", "_20", "c". A leading digit
  // needs only the prefix, and a two-byte UTF-8 letter gives two escapes.
  const std::pair<const char*, const char*> names[] = {
      {"plain", "plain"},         {"a.b-c_d", "a.b-c_d"},   {"my key", "_my_20key"},
      {"1st", "_1st"},            {"a_b c", "_a_5Fb_20c"},  {"_x", "__5Fx"},
      {"\xC3\xA9", "__C3_A9"},    {"a/b", "_a_2Fb"},
  };
  for (const auto& [part, escaped] : names) EXPECT_EQ(c.EscapeName(part), escaped) << part;

  c.SetValue("2nd key/2nd key", "v");
  // Unescaped, "_1st" would equal the escaped form of "1st". Its own underscore is escaped too,
  // giving "__5F1st", so both values coexist.
  c.SetValue("_1st", "plain underscore");
  c.SetValue("1st", "escaped");
  EXPECT_TRUE(c.Document().DocumentElement().Child("_2nd_20key").HasAttribute("_2nd_20key"));
  EXPECT_EQ(c.GetValue("2nd key/2nd key", ""), "v");
  EXPECT_EQ(c.GetValue("_1st", ""), "plain underscore");  // no clash with "1st"
  EXPECT_EQ(c.GetValue("1st", ""), "escaped");

  for (auto call : std::initializer_list<std::function<void()>>{
           [&] { c.GetValue("a//b", ""); }, [&] { c.SetValue("a//b", ""); },
           [&] { c.GetValue("/a", ""); }})
    EXPECT_EQ(ErrorOf(call), "EXMLConfigError: A part of the pathname is invalid (missing)");
  // FindNode reports an invalid path as an empty result, where GetValue raises.
  EXPECT_FALSE(c.FindNode("/a", false));
  c.SetUseEscaping(false);
  EXPECT_EQ(ErrorOf([&] { c.GetValue("2nd", ""); }),
            "EXMLConfigError: Invalid pathname, escaping must be enabled");
  EXPECT_EQ(c.GetValue("fine", "ok"), "ok");
}

TEST_F(XMLConfig, RootName) {
  TXMLConfig c(nullptr);
  c.SetValue("onroot", "1");
  c.SetValue("a/b/c", "2");
  c.Flush();
  // Renaming carries the child elements over to the new root but drops the root's own attributes.
  c.SetRootName("OTHER");
  EXPECT_TRUE(c.Modified());
  EXPECT_EQ(c.GetValue("a/b/c", ""), "2");
  EXPECT_EQ(c.GetValue("onroot", "dropped"), "dropped");
  EXPECT_EQ(c.Document().DocumentElement().TagNameUtf8(), "OTHER");
  // A rejected name must leave the previous root name in force.
  EXPECT_THROW(c.SetRootName("bad name"), EDOMError);
  EXPECT_EQ(c.RootName(), "OTHER");
}

TEST_F(XMLConfig, LoadFlushAndReload) {
  std::string url = FileNameToUrl(Dir + "c.xml");
  {
    TXMLConfig c(nullptr);
    c.SetURL(url);  // missing file: empty document
    c.SetValue("a/b", "x");
  }  // destroying flushes
  EXPECT_EQ(ReadFile(Dir + "c.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG>\n  <a b=\"x\" />\n</CONFIG>\n");
  TXMLConfig c(nullptr);
  c.SetURL(url);
  EXPECT_EQ(c.GetValue("a/b", ""), "x");
  // The temporary stream closes at the end of this statement, so the new text is on disk before
  // the next load.
  std::ofstream(Dir + "c.xml") << "<CONFIG b=\"changed\"/>";
  c.SetURL(url);  // the same text: no reload
  EXPECT_EQ(c.GetValue("a/b", ""), "x");

  // StartEmpty: the file is not read; switching it off reloads.
  TXMLConfig e(nullptr);
  // Set before the URL, because assigning the URL loads at once.
  e.SetStartEmpty(true);
  e.SetURL(url);
  EXPECT_EQ(e.GetValue("b", "none"), "none");
  e.SetStartEmpty(false);
  EXPECT_EQ(e.GetValue("b", "none"), "changed");
}

TEST_F(XMLConfig, FailedLoadsLeaveAnEmptyDocument) {
  std::ofstream(Dir + "foreign.xml") << "<other><a b=\"1\"/></other>";
  std::ofstream(Dir + "broken.xml") << "<CONFIG>";
  TXMLConfig c(nullptr);
  EXPECT_EQ(ErrorOf([&] { c.SetURL(FileNameToUrl(Dir + "foreign.xml")); }),
            "EXMLConfigError: XML file has wrong root element name");
  // The URL is kept although its load failed, so later changes are saved to that address.
  EXPECT_EQ(c.URL(), FileNameToUrl(Dir + "foreign.xml"));
  EXPECT_EQ(c.Document().SaveToText(), EmptyText);
  EXPECT_THROW(c.SetURL(FileNameToUrl(Dir + "broken.xml")), EXMLReadError);
  EXPECT_EQ(c.Document().SaveToText(), EmptyText);
  c.SetValue("works", "yes");
  EXPECT_EQ(c.GetValue("works", ""), "yes");
  // Changing the URL first saves pending changes to the old one.
  c.SetURL("");  // flushing over the broken file
  EXPECT_NE(ReadFile(Dir + "broken.xml").find("works=\"yes\""), std::string::npos);
}

TEST_F(XMLConfig, Encrypted) {
  std::string url = FileNameToUrl(Dir + "secret.xml");
  {
    TXMLConfig c(nullptr);
    // The key phrase has to be in place before the URL, whose assignment already reads the file.
    c.SetBlowFishKeyPhrase("key");
    c.SetURL(url);
    c.SetValue("user/name", "Ann");
  }
  EXPECT_EQ(ReadFile(Dir + "secret.xml").find("Ann"), std::string::npos);
  TXMLConfig c(nullptr);
  c.SetBlowFishKeyPhrase("key");
  c.SetURL(url);
  EXPECT_EQ(c.GetValue("user/name", ""), "Ann");
  TXMLConfig wrong(nullptr);
  wrong.SetBlowFishKeyPhrase("other");
  EXPECT_THROW(wrong.SetURL(url), EXMLWrongKeyError);
}

TEST_F(XMLConfig, StreamingLoadsWhenLoadingEnds) {
  std::ofstream(Dir + "c.xml") << "<CONFIG v=\"1\"/>";
  TXMLConfig c(nullptr);
  // Until FinishLoading, SetURL only records the address. Properties can thus arrive in any order,
  // even the URL ahead of the key phrase and root name needed to read its file.
  c.StartLoading();
  c.SetURL(FileNameToUrl(Dir + "c.xml"));
  EXPECT_EQ(c.GetValue("v", "none"), "none");
  c.FinishLoading();
  EXPECT_EQ(c.GetValue("v", "none"), "1");

  std::vector<std::string> names;
  for (const TPropertyInfo* p : AllProperties(TXMLConfig::StaticClass()))
    if (p->Name != "Name") names.push_back(p->Name);  // the component's own
  // Pins both the set and the order of the properties, so adding or moving one requires a change
  // here.
  EXPECT_EQ(names, (std::vector<std::string>{"URL", "BlowFishKeyPhrase", "StartEmpty",
                                             "UseEscaping", "RootName"}));
}

}  // namespace
