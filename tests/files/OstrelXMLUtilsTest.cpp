#include "files/OstrelXMLUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "OstrelFilesTestSupport.h"
#include "OstrelXMLTestSupport.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelDownload.h"
#include "files/OstrelGzip.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;
using namespace ostrel::files_tests;
using namespace ostrel::xml_tests;

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OstrelXMLUtils, TypedAttributeReaders) {
  auto doc = Parse(
      "<e t1=\"true\" t2=\"False\" t3=\"TRUE\" y=\"yes\" one=\"1\" neg=\"-1\" big=\"4294967296\" "
      "abc=\"abc\" i=\"-42\" q=\"18446744073709551615\" f=\"1.5\" v=\"1 2.5 -3\" s=\"x&amp;y\" "
      "u=\"img/a.png\"/>");
  TDOMElement e = doc->DocumentElement();
  bool b = false;
  EXPECT_TRUE(e.AttributeBoolean("t1", b) && b);
  EXPECT_TRUE(e.AttributeBoolean("t2", b) && !b);
  EXPECT_TRUE(e.AttributeBooleanRequired("t3"));
  for (const char* bad : {"y", "one", "missing"}) {
    b = true;
    EXPECT_FALSE(e.AttributeBoolean(bad, b));
    EXPECT_TRUE(b);  // left untouched
    EXPECT_FALSE(e.AttributeBooleanDef(bad, false));
    EXPECT_EQ(ErrorOf([&] { e.AttributeBooleanRequired(bad); }),
              std::string("EDOMAttributeMissing: Missing (or has an invalid value) required "
                          "(boolean) attribute \"") + bad + "\" on element \"e\"");
  }

  uint32_t c = 7;
  EXPECT_TRUE(e.AttributeCardinal("neg", c));
  EXPECT_EQ(c, 4294967295u);
  EXPECT_EQ(e.AttributeCardinalRequired("big"), 0u);  // the low 32 bits
  EXPECT_EQ(e.AttributeCardinalDef("missing", 9u), 9u);
  EXPECT_EQ(e.AttributeIntegerRequired("i"), -42);
  EXPECT_EQ(e.AttributeIntegerDef("missing", 5), 5);
  EXPECT_EQ(ErrorOf([&] { e.AttributeIntegerDef("abc", 5); }),
            "EConvertError: \"abc\" is an invalid integer");
  EXPECT_EQ(ErrorOf([&] { e.AttributeIntegerDef("big", 5); }),
            "EConvertError: \"4294967296\" is an invalid integer");
  EXPECT_EQ(e.AttributeQWordRequired("q"), 18446744073709551615ull);
  EXPECT_EQ(e.AttributeSingleDef("f", 0), 1.5f);
  EXPECT_EQ(e.AttributeFloatDef("missing", 2.25), 2.25);
  EXPECT_THROW(e.AttributeSingleDef("abc", 0), EConvertError);
  TVector3 v;
  EXPECT_TRUE(e.AttributeVector3("v", v));
  EXPECT_TRUE(TVector3::PerfectlyEquals(v, Vector3(1, 2.5f, -3)));
  EXPECT_THROW(e.AttributeVector3("f", v), EConvertError);
  EXPECT_TRUE(TVector3::PerfectlyEquals(e.AttributeVector3("v"), Vector3(1, 2.5f, -3)));
  for (const char* bad : {"f", "missing"})  // an invalid value counts as missing
    EXPECT_EQ(ErrorOf([&] { e.AttributeVector3(bad); }),
              std::string("EDOMAttributeMissing: Missing (or has an invalid value) required (vector3) attribute \"") +
                  bad + "\" on element \"e\"");
  EXPECT_EQ(e.AttributeStringRequired("s"), "x&y");
  EXPECT_EQ(e.AttributeStringDef("missing", "d"), "d");
  EXPECT_EQ(e.AttributeURLRequired("u", "file:///base/dir/scene.x3d"),
            "file:///base/dir/img/a.png");

  const std::pair<std::function<void()>, std::string> missing[] = {
      {[&] { e.AttributeStringRequired("m"); }, "string"},
      {[&] { e.AttributeURLRequired("m", ""); }, "URL"},
      {[&] { e.AttributeCardinalRequired("m"); }, "unsigned integer"},
      {[&] { e.AttributeIntegerRequired("m"); }, "integer"},
      {[&] { e.AttributeQWordRequired("m"); }, "unsigned 64-bit integer"},
  };
  for (const auto& [call, kind] : missing)
    EXPECT_EQ(ErrorOf(call), "EDOMAttributeMissing: Missing required (" + kind +
                                 ") attribute \"m\" on element \"e\"");
}

// The views of an element's attributes: in document order, as many as fit, with the count
// of all; the values as read (references replaced).
TEST(OstrelXMLUtils, AttributeViewsInOrder) {
  auto doc = Parse("<e b=\"2\" a=\"x&amp;y\" empty=\"\" c=\"3\"><f/></e>");
  const TDOMElement e = doc->DocumentElement();
  TDOMElement::TAttrView views[8];
  ASSERT_EQ(e.AttributeViews(views), 4u);
  const std::pair<std::string_view, std::string_view> expected[] = {{"b", "2"}, {"a", "x&y"}, {"empty", ""}, {"c", "3"}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(views[i].Name, expected[i].first);
    EXPECT_EQ(views[i].Value, expected[i].second);
  }
  TDOMElement::TAttrView two[2];
  EXPECT_EQ(e.AttributeViews(two), 4u);
  EXPECT_EQ(two[1].Name, "a");
  EXPECT_EQ(e.AttributeViews({}), 4u);
  EXPECT_EQ(e.ChildElement("f").AttributeViews(views), 0u);
  EXPECT_EQ(TDOMElement().AttributeViews(views), 0u);
  EXPECT_EQ(e.TagNameView(), "e");
  EXPECT_EQ(TDOMElement().TagNameView(), "");
}

// Long attribute values (number lists of megabytes) in a large document (beyond 16 MB for the
// engine's model; libxml2's reads at most 10 MB of a text in memory), read from a text and
// from a stream: each view is the whole value, however long; a value set later is seen as
// set.
TEST(OstrelXMLUtils, AttributeViewsOfLongValuesInALargeDocument) {
  const auto digits = [](size_t size, char first) {
    std::string value(size, '7');
    value.front() = first;
    value.back() = '9';
    return value;
  };
  const size_t mb = Libxml2 ? 1 << 19 : 1 << 20;
  // The values of the root's child elements, one element each list.
  const std::vector<std::vector<std::string>> elements = {
      {digits(65535, '1'), digits(65536, '2'), digits(65537, '3'), digits(6 * mb, '4')},
      {digits(9 * mb, '5')},
      {digits(2 * mb, '6'), "end"}};
  std::string text = "<r>";
  for (const auto& values : elements) {
    text += "<e";
    for (size_t i = 0; i < values.size(); ++i) text += " a" + std::to_string(i) + "=\"" + values[i] + "\"";
    text += "/>\n";
  }
  text += "</r>";
  ASSERT_GT(text.size(), 16 * mb);
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  for (const bool fromStream : {false, true}) {
    SCOPED_TRACE(fromStream ? "stream" : "text");
    TDOMDocument doc;
    if (fromStream) {
      stream.SetPosition(0);
      doc.LoadFromStream(stream);
      EXPECT_EQ(stream.Position(), stream.Size());
    } else {
      doc.LoadFromText(text);
    }
    TDOMElement e = doc.DocumentElement().FirstChild().AsElement();
    TDOMElement::TAttrView views[8];
    for (const auto& values : elements) {
      ASSERT_TRUE(e);
      ASSERT_EQ(e.AttributeViews(views), values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(views[i].Name, "a" + std::to_string(i));
        EXPECT_EQ(views[i].Value.size(), values[i].size());
        EXPECT_TRUE(views[i].Value == values[i]) << i;
      }
      e = e.NextSibling().AsElement();
    }
    e = doc.DocumentElement().FirstChild().AsElement();
    e.SetAttribute("a3", "short");
    ASSERT_EQ(e.AttributeViews(views), 4u);
    EXPECT_EQ(views[2].Value, elements[0][2]);
    EXPECT_EQ(views[3].Value, "short");
  }
  // An error after the long values is placed on its line, from a text and from a stream.
  text.insert(text.rfind("</r>"), "\n<bad");
  stream.SetPosition(0);
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  const std::string fromText = ErrorOf([&] { TDOMDocument().LoadFromText(text); });
  EXPECT_NE(fromText.find("line 5,"), std::string::npos) << fromText;
  EXPECT_EQ(ErrorOf([&] { TDOMDocument().LoadFromStream(stream); }), fromText);
}

// Large documents (beyond 16 MB for the engine's model) read from a text, a memory stream and
// another stream, freed, cleared and read again in any order: what stays keeps its text whole,
// what is read again reads whole, and a cleared document is empty.
TEST(OstrelXMLUtils, LargeDocumentsFreedClearedAndReadAgain) {
  const size_t mb = Libxml2 ? 1 << 19 : 1 << 20;
  const auto textOf = [&](char digit) {
    return "<r a=\"" + std::string(6 * mb, digit) + "\"><e b=\"" + std::string(11 * mb, digit) + "\">end</e></r>";
  };
  const auto expectWhole = [&](const TDOMDocument& doc, char digit) {
    const TDOMElement root = doc.DocumentElement();
    ASSERT_TRUE(root);
    const TDOMElement e = root.ChildElement("e");
    ASSERT_TRUE(e);
    EXPECT_TRUE(root.GetAttribute("a") == std::string(6 * mb, digit));
    EXPECT_TRUE(e.GetAttribute("b") == std::string(11 * mb, digit));
    EXPECT_EQ(e.TextData(), "end");
  };
  const std::string first = textOf('1'), second = textOf('2'), third = textOf('3');
  ASSERT_GT(first.size(), 16 * mb);
  TMemoryStream memory;
  memory.Write(second.data(), static_cast<int64_t>(second.size()));
  memory.SetPosition(0);
  TStringStream other(third);
  auto a = std::make_unique<TDOMDocument>();
  TDOMDocument b, c;
  a->LoadFromText(first);
  b.LoadFromStream(memory);
  c.LoadFromStream(other);
  a.reset();
  expectWhole(b, '2');
  expectWhole(c, '3');
  b.LoadFromText("<small/>");
  EXPECT_EQ(b.DocumentElement().TagNameUtf8(), "small");
  b.LoadFromText(first);
  expectWhole(b, '1');
  expectWhole(c, '3');
  c.Clear();
  EXPECT_FALSE(c.DocumentElement());
  expectWhole(b, '1');
  c.LoadFromText(third);
  expectWhole(c, '3');
}

// A large document in a mapped file reads whole, and leaves the stream at its end; one whose
// file is cut short while mapped raises the mapping's read error, never a document made of
// the zeros that stand for the lost pages.
TEST(OstrelXMLUtils, LargeDocumentInAMappedFile) {
  const size_t mb = Libxml2 ? 1 << 19 : 1 << 20;
  const std::string value(17 * mb, '4');
  const std::string text = "<r><e a=\"" + value + "\">end</e></r>";
  TTempDir dir;
  const std::string name = dir.File("large.xml", text);
  const auto map = [&] {
    TFileStream file(name, fmOpenRead);
    return TMappedFileStream::Map(file.Handle(), name);
  };
  {
    std::unique_ptr<TMappedFileStream> mapped = map();
    ASSERT_TRUE(mapped);
    TDOMDocument doc;
    doc.LoadFromStream(*mapped);
    EXPECT_EQ(mapped->Position(), mapped->Size());
    const TDOMElement e = doc.DocumentElement().ChildElement("e");
    EXPECT_TRUE(e.GetAttribute("a") == value);
    EXPECT_EQ(e.TextData(), "end");
  }
  std::unique_ptr<TMappedFileStream> mapped = map();
  ASSERT_TRUE(mapped);
  ASSERT_EQ(truncate(name.c_str(), 4096), 0);
  TDOMDocument doc;
  EXPECT_EQ(ErrorOf([&] { doc.LoadFromStream(*mapped); }),
            "EReadError: File \"" + name + "\" changed while it was being read");
  EXPECT_FALSE(doc.DocumentElement());
}

// A long value is measured whatever follows it in the document: text, a comment, a child,
// nothing at all, nodes moved so that document order is no longer text order, a node made
// later, and values set later (a shorter one in place of a long one, a longer one elsewhere).
TEST(OstrelXMLUtils, AttributeViewsOfLongValuesWhateverFollows) {
  const std::string value(3 << 20, '5'), other(1 << 20, '6');
  const auto expectValues = [](const TDOMElement& element, const std::vector<std::string>& values) {
    TDOMElement::TAttrView views[4];
    ASSERT_EQ(element.AttributeViews(views), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(views[i].Value.size(), values[i].size()) << i;
      EXPECT_TRUE(views[i].Value == values[i]) << i;
    }
  };
  for (const std::string& text :
       {"<r><e a=\"" + value + "\">text</e></r>", "<r><e a=\"" + value + "\"><!--note--></e></r>",
        "<r><e a=\"" + value + "\"><c/></e></r>", "<r><e a=\"" + value + "\"/></r>",
        "<r><x><e a=\"" + value + "\"/></x></r>\n<!--end-->", "<r><e a=\"" + value + "\"/>" + std::string(1 << 20, ' ') + "</r>"}) {
    SCOPED_TRACE(text.substr(text.size() - 30));
    auto doc = Parse(text);
    const TDOMElement r = doc->DocumentElement();
    const TDOMElement e = r.ChildElement("e", false) ? r.ChildElement("e") : r.ChildElement("x").ChildElement("e");
    expectValues(e, {value});
  }
  auto doc = Parse("<r><g/><e a=\"" + value + "\" b=\"" + other + "\"/><f c=\"" + other + "\"/></r>");
  const TDOMElement r = doc->DocumentElement();
  const TDOMElement e = r.ChildElement("e"), f = r.ChildElement("f");
  // The node before moved after it, the node after moved before it, a node made after it.
  r.InsertBefore(r.ChildElement("g"), f);
  r.InsertBefore(f, e);
  e.AppendChild(doc->CreateElement("made"));
  expectValues(e, {value, other});
  expectValues(f, {other});
  e.SetAttribute("b", value + value);
  expectValues(e, {value, value + value});
  e.SetAttribute("a", "short");
  expectValues(e, {"short", value + value});
  f.SetAttribute("c", "7");
  expectValues(f, {"7"});
}

TEST(OstrelXMLUtils, AttributeWriters) {
  TDOMDocument doc;
  TDOMElement e = doc.CreateDocumentElement("e");
  e.AttributeSet("a", "x");
  e.AttributeSet("a", std::string("y"));
  e.AttributeSet("n", uint64_t(18446744073709551615ull));
  EXPECT_EQ(e.AttributeStringRequired("a"), "y");
  EXPECT_EQ(e.AttributeStringRequired("n"), "18446744073709551615");
  EXPECT_TRUE(e.RemoveAttribute("a"));
  EXPECT_FALSE(e.RemoveAttribute("a"));
  EXPECT_EQ(ErrorOf([&] { e.AttributeSet("1st", "x"); }),
            "EDOMInvalidCharacter: Invalid XML name \"1st\"");
  EXPECT_EQ(ErrorOf([&] { e.CreateChild("a b"); }), "EDOMInvalidCharacter: Invalid XML name \"a b\"");
  EXPECT_THROW(e.AttributeSet("z", std::string("a\0b", 3)), EDOMError);
  EXPECT_EQ(ErrorOf([&] { doc.CreateDocumentElement("f"); }), "Exception: There can be only one root element!");
}

TEST(OstrelXMLUtils, ChildElementRules) {
  auto doc = Parse("<r><!-- c --><a/>text<b/><b/><B/></r>");
  TDOMElement r = doc->DocumentElement();
  EXPECT_EQ(r.ChildElement("a").TagNameUtf8(), "a");
  EXPECT_FALSE(r.ChildElement("b", false));  // repeated counts as none
  EXPECT_FALSE(r.ChildElement("c", false));
  EXPECT_EQ(r.Child("B").TagNameUtf8(), "B");
  EXPECT_EQ(ErrorOf([&] { r.ChildElement("b", true); }),
            "EDOMChildElementError: Child \"b\" occurs more than once");
  EXPECT_EQ(ErrorOf([&] { r.Child("c"); }), "EDOMChildElementError: Child \"c\" not found");
  EXPECT_EQ(r.FirstChildElement("b").TagNameUtf8(), "b");
}

TEST(OstrelXMLUtils, TextData) {
  auto doc = Parse(
      "<r><e>x<!-- c -->y<![CDATA[z]]><?pi data?></e><f>x<f/></f><g>  </g><h>&lt;&#65;&gt;</h>"
      "<i>\n  a\n</i><j/></r>");
  TDOMElement r = doc->DocumentElement();
  EXPECT_EQ(r.Child("e").TextData(), "xy");
  EXPECT_EQ(ErrorOf([&] { r.Child("f").TextData(); }),
            "Exception: Child elements not allowed within element <f>, but found f");
  EXPECT_EQ(r.Child("g").TextData(), "  ");  // whitespace alone is kept
  EXPECT_EQ(r.Child("h").TextData(), "<A>");
  EXPECT_EQ(r.Child("i").TextData(), "\n  a\n");
  // The view gives the same texts; one text node is shown in place, pieces are joined.
  for (const char* name : {"e", "g", "h", "i", "j"}) {
    SCOPED_TRACE(name);
    std::string storage;
    const std::string_view view = r.Child(name).TextDataView(storage);
    EXPECT_EQ(view, r.Child(name).TextData());
    if (std::string_view(name) == "e") {
      EXPECT_EQ(view.data(), storage.data());
    }
    if (std::string_view(name) == "g") {
      EXPECT_TRUE(storage.empty());
    }
  }
  std::string storage;
  EXPECT_EQ(ErrorOf([&] { r.Child("f").TextDataView(storage); }),
            "Exception: Child elements not allowed within element <f>, but found f");
}

TEST(OstrelXMLUtils, Iterators) {
  auto doc = Parse("<r>t<a n=\"1\"/><!--c--><b/><a n=\"2\"/><![CDATA[one]]><![CDATA[]]></r>");
  TDOMElement r = doc->DocumentElement();
  std::vector<std::string> all;
  auto it = r.ChildrenIterator();
  while (it->GetNext()) all.push_back(it->Current().TagNameUtf8());
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_FALSE(it->GetNext());

  std::vector<std::string> named;
  auto fit = r.ChildrenIterator("a");
  while (fit->GetNext()) named.push_back(fit->Current().AttributeStringRequired("n"));
  EXPECT_EQ(named, (std::vector<std::string>{"1", "2"}));

  std::vector<std::string> cdata;
  TXMLCDataIterator cit(r);
  while (cit.GetNext()) cdata.push_back(cit.Current());
  EXPECT_EQ(cdata, (std::vector<std::string>{"one", ""}));

  // Node kinds, names and values.
  TDOMNode n = r.FirstChild();
  EXPECT_EQ(n.NodeType(), TDOMNodeType::ntText);
  EXPECT_EQ(n.NodeNameUtf8(), "#text");
  EXPECT_EQ(n.TextUtf8(), "t");
  EXPECT_FALSE(n.AsElement());
  EXPECT_EQ(r.LastChild().NodeNameUtf8(), "#cdata-section");
  EXPECT_EQ(r.ParentNode().NodeType(), TDOMNodeType::ntDocument);
  std::vector<std::string> attrs;
  for (TDOMAttr a = r.ChildElement("b").PreviousSibling().PreviousSibling().AsElement().FirstAttribute();
       a; a = a.NextAttribute())
    attrs.push_back(a.NameUtf8() + "=" + a.ValueUtf8());
  EXPECT_EQ(attrs, std::vector<std::string>{"n=1"});
}

TEST(OstrelXMLUtils, WrittenForm) {
  auto doc = Parse(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE r>\r\n<r a=\"1&#10;2\">\r\n"
      "  <!-- note -->\r\n  <e x=\"&quot;&lt;&amp;\"/>\r\n  <t>some &amp; text</t>\r\n"
      "  <c><![CDATA[a]]>b]]&gt;</c>\r\n</r>\r\n");
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!DOCTYPE r>\n"
      "<r a=\"1&#10;2\">\n"
      "  <!-- note -->\n"
      "  <e x=\"&quot;&lt;&amp;\" />\n"
      "  <t>some &amp; text</t>\n"
      "  <c><![CDATA[a]]>b]]&gt;</c>\n"
      "</r>\n";
  std::string written = doc->SaveToText();
  EXPECT_EQ(written, AsWritten(expected));
  // Reading the written form gives the same document.
  auto again = Parse(written);
  EXPECT_EQ(again->SaveToText(), written);
  EXPECT_EQ(again->DocumentElement().AttributeStringRequired("a"), "1\n2");
  EXPECT_EQ(again->DocumentElement().Child("c").LastChild().TextUtf8(), "b]]>");

  TDOMDocument fresh;
  TDOMElement root = fresh.CreateDocumentElement("CONFIG");
  root.CreateChild("a").AttributeSet("b", "x");
  EXPECT_EQ(fresh.SaveToText(),
            AsWritten("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG>\n  <a b=\"x\" />\n</CONFIG>\n"));
}

TEST(OstrelXMLUtils, LineEndsAndTabsReadBackUnchanged) {
  // A reader turns every raw CR into LF (and, in attribute values, every raw line end and TAB
  // into a space), so the writer must give them as character references where XML has them.
  TDOMDocument doc;
  TDOMElement r = doc.CreateDocumentElement("r");
  r.SetAttribute("a", "x\ry\nz\tw");
  r.CreateChild("t").AppendText("l1\r\nl2\rl3\n\tl4");
  r.CreateChild("e").SetAttribute("b", "<\r>");
  r.CreateChild("u").SetTextContent("\r");
  const std::string written = doc.SaveToText();
  EXPECT_NE(written.find("<t>l1&#13;\nl2&#13;l3\n\tl4</t>"), std::string::npos) << written;
  EXPECT_EQ(written.find('\r'), std::string::npos) << written;

  for (const std::string& text : {written, [&] {
         TStringStream stream;
         doc.SaveToStream(stream);
         return stream.DataString();
       }()}) {
    auto again = Parse(text);
    TDOMElement a = again->DocumentElement();
    EXPECT_EQ(a.GetAttribute("a"), "x\ry\nz\tw");
    EXPECT_EQ(a.Child("t").TextData(), "l1\r\nl2\rl3\n\tl4");
    EXPECT_EQ(a.Child("e").GetAttribute("b"), "<\r>");
    EXPECT_EQ(a.Child("u").TextData(), "\r");
  }
}

TEST(OstrelXMLUtils, EncodingsBecomeUtf8) {
  EXPECT_EQ(Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>")
                ->DocumentElement()
                .TextData(),
            "\xC3\xA9");
  const char utf16[] = "\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0";
  EXPECT_EQ(Parse(std::string_view(utf16, sizeof(utf16) - 1))->DocumentElement().TextData(),
            "\xC3\xA9");
}

TEST(OstrelXMLUtils, MalformedXmlNamesThePlace) {
  // The reasons are the XML library's; the prefix and the line are the same over both.
  const std::pair<const char*, int> cases[] = {
      {"<a>\n<b></a>", 2}, {"", 1}, {"<a/>\n\n<b/>", 3}, {"<a><b x=1/></a>", 1}, {"<a>\r\n\r\n&unknown;</a>", 3},
  };
  for (const auto& [text, line] : cases) {
    std::string error = ErrorOf([&] { Parse(text); });
    EXPECT_TRUE(IsReadError(error, line)) << error;
  }
  if (!Libxml2) {
    EXPECT_EQ(ErrorOf([&] { Parse("<a>\n<b></a>"); }),
              "EXMLReadError: Error when reading XML: line 2, column 6: Start-end tags mismatch");
  }
  TTempDir dir;
  std::ofstream(dir.Name + "bad.xml") << "<a>\n\n  <b>&amp;&amp;\r\n</c></a>";
  std::unique_ptr<TDOMDocument> doc;
  std::string error = ErrorOf([&] { ReadXmlFromUrl(doc, FileNameToUrl(dir.Name + "bad.xml")); });
  EXPECT_TRUE(IsReadError(error, 4)) << error;
  EXPECT_TRUE(error.ends_with(" (in file \"" + FileNameToUrl(dir.Name + "bad.xml") + "\")")) << error;
  EXPECT_FALSE(doc);
  EXPECT_THROW(ReadXmlFromUrl(FileNameToUrl(dir.Name + "missing.xml")), EDownloadError);
}

TEST(OstrelXMLUtils, EditingTheTree) {
  auto doc = Parse("<r a=\"1\"><x/><y>t</y></r>");
  TDOMElement r = doc->DocumentElement();
  TDOMElement z = r.CreateChild("z");
  z.AppendChild(r.Child("x"));
  EXPECT_THROW(z.AppendChild(r), EDOMHierarchyRequest);
  EXPECT_EQ(r.RemoveChild(r.Child("y")).NodeNameUtf8(), "y");
  EXPECT_THROW(r.RemoveChild(z.Child("x")), EDOMNotFound);
  TDOMElement n = doc->ReplaceDocumentElement("N");
  EXPECT_EQ(doc->SaveToText(),
            AsWritten("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<N>\n  <z>\n    <x />\n  </z>\n</N>\n"));
  EXPECT_FALSE(n.HasAttribute("a"));
  doc->Clear();
  EXPECT_FALSE(doc->DocumentElement());
  EXPECT_EQ(doc->ReplaceDocumentElement("M").TagNameUtf8(), "M");
}

TEST(OstrelXMLUtils, UrlRoundTripsPlainAndGzip) {
  TTempDir dir;
  auto doc = Parse("<r><e a=\"1\">caf\xC3\xA9</e></r>");
  for (const char* name : {"plain.xml", "packed.xml.gz", "packed.x3dz"}) {
    SCOPED_TRACE(name);
    std::string url = FileNameToUrl(dir.Name + name);
    WriteXmlToUrl(*doc, url);
    std::string bytes = ReadFile(dir.Name + name);
    bool gz = std::string(name) != "plain.xml";
    EXPECT_EQ(bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b', gz);
    EXPECT_EQ(ReadXmlFromUrl(url)->SaveToText(), doc->SaveToText());
  }
  // A plain name works as a URL too; no temporary files are left behind.
  WriteXmlToUrl(*doc, dir.Name + "plain.xml");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Name),
                          std::filesystem::directory_iterator()),
            3);
  // A declared entity is expanded on reading and written as its text, so a document is not
  // changed by reading and saving it.
  std::ofstream(dir.Name + "entity.xml") << "<!DOCTYPE a [<!ENTITY e \"EXP\">]><a>x&e;y</a>";
  auto entity = ReadXmlFromUrl(FileNameToUrl(dir.Name + "entity.xml"));
  EXPECT_EQ(entity->DocumentElement().TextData(), "xEXPy");
  WriteXmlToUrl(*entity, FileNameToUrl(dir.Name + "entity.xml"));
  EXPECT_EQ(ReadXmlFromUrl(FileNameToUrl(dir.Name + "entity.xml"))->DocumentElement().TextData(), "xEXPy");
  EXPECT_EQ(ReadFile(dir.Name + "entity.xml").find("&amp;e;"), std::string::npos);
}

// A document is held whole, so it may not be larger than one file may be: decompressed bytes
// count (gzip bombs of spaces and of zeros stop at the limit, not after all they unpack to),
// and a plain file's known size is checked before anything is read into memory.
TEST(OstrelXMLUtils, ReadingIsBoundedByTheLimitOfOneFile) {
  TTempDir dir;
  const struct TLimitsReset {
    ~TLimitsReset() { ResetContentLimits(); }
  } reset;
  ContentLimits().FileByteSize = 65536;
  const std::string limitError =
      "EXMLReadError: Error when reading XML: the document is larger than 65536 bytes, the limit of one file";
  for (const char byte : {' ', '\0'}) {
    SCOPED_TRACE(int(byte));
    const std::string name = dir.Name + (byte ? "spaces.xml.gz" : "zeros.xml.gz");
    {
      // 64 MiB once decompressed, about 64 KiB on disk, made on the fly.
      TGZFileStream gz(std::make_unique<TFileStream>(name, fmCreate), true);
      const std::string piece(size_t(1) << 20, byte);
      for (int i = 0; i < 64; ++i) gz.WriteBuffer(piece.data(), int64_t(piece.size()));
    }
    const std::string error = ErrorOf([&] { ReadXmlFromUrl(FileNameToUrl(name)); });
    EXPECT_EQ(error.rfind(limitError + " (in file ", 0), 0u) << error;
  }
  const std::string atLimit = "<r>" + std::string(65536 - 7, 'x') + "</r>";
  std::ofstream(dir.Name + "limit.xml") << atLimit;
  EXPECT_EQ(ReadXmlFromUrl(dir.Name + "limit.xml")->DocumentElement().TextData().size(), 65536u - 7);
  std::ofstream(dir.Name + "over.xml") << atLimit << ' ';
  const std::string error = ErrorOf([&] { ReadXmlFromUrl(dir.Name + "over.xml"); });
  EXPECT_EQ(error.rfind(limitError + " (in file ", 0), 0u) << error;
}

TEST(OstrelXMLUtils, SavingReplacesAtomicallyAndKeepsMode) {
  TTempDir dir;
  std::string target = dir.Name + "c.xml";
  std::ofstream(target) << "old";
  chmod(target.c_str(), 0640);
  std::filesystem::create_symlink(target, dir.Name + "link.xml");
  auto doc = Parse("<r/>");
  WriteXmlToUrl(*doc, dir.Name + "link.xml");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Name + "link.xml"));
  EXPECT_EQ(ReadFile(target), doc->SaveToText());
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The roads of the safe save are tested with it (OstrelSafeSaveTest); the failure names the file.
  EXPECT_EQ(ErrorOf([&] { WriteXmlToUrl(*doc, dir.Name + "nodir/c.xml"); }),
            "ESaveError: Cannot save XML file \"" + dir.Name + "nodir/c.xml\": No such file or directory");
}

TEST(OstrelXMLUtils, EncryptedRoundTripAndWrongKey) {
  TTempDir dir;
  std::string url = FileNameToUrl(dir.Name + "secret.xml");
  // Lengths around the 8-byte blocks: the padding never shows.
  for (size_t extra = 0; extra < 9; ++extra) {
    auto doc = Parse("<r v=\"" + std::string(extra, 'x') + "\"/>");
    WriteEncryptedXmlToUrl(*doc, url, "phrase");
    std::string bytes = ReadFile(dir.Name + "secret.xml");
    EXPECT_EQ(bytes.find("<r v=\""), std::string::npos);
    EXPECT_EQ(bytes.size() % 8, 0u);
    std::unique_ptr<TDOMDocument> back;
    ReadEncryptedXmlFromUrl(back, url, "phrase");
    EXPECT_EQ(back->SaveToText(), doc->SaveToText());
  }
  // The same text enciphers differently each time (random IV).
  EXPECT_NE(EncryptXmlText("<r/>", "k"), EncryptXmlText("<r/>", "k"));

  std::unique_ptr<TDOMDocument> back;
  std::string suffix = " (in file \"" + url + "\", encrypted)";
  EXPECT_EQ(ErrorOf([&] { ReadEncryptedXmlFromUrl(back, url, "other"); }),
            "EXMLWrongKeyError: Wrong key phrase for the encrypted XML document" + suffix);
  std::string bytes = ReadFile(dir.Name + "secret.xml");
  std::ofstream(dir.Name + "secret.xml", std::ios::binary) << bytes.substr(0, bytes.size() - 8);
  EXPECT_EQ(ErrorOf([&] { ReadEncryptedXmlFromUrl(back, url, "phrase"); }),
            "EXMLDecryptError: Encrypted XML document is truncated" + suffix);
  std::ofstream(dir.Name + "secret.xml") << "<r/>";
  EXPECT_EQ(ErrorOf([&] { ReadEncryptedXmlFromUrl(back, url, "phrase"); }),
            "EXMLDecryptError: Not an encrypted XML document" + suffix);
  std::ofstream(dir.Name + "secret.xml", std::ios::binary) << EncryptXmlText("<r>", "phrase");
  const std::string error = ErrorOf([&] { ReadEncryptedXmlFromUrl(back, url, "phrase"); });
  EXPECT_TRUE(IsReadError(error, 1)) << error;
  EXPECT_TRUE(error.ends_with(suffix)) << error;
  EXPECT_FALSE(back);
  EXPECT_THROW(EncryptXmlText("<r/>", ""), EInvalidArgument);
}

}  // namespace
