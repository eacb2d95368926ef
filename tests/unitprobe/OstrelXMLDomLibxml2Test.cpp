// The document-model cases that every XML back end must pass: built into test_unitprobe (the
// libxml2 model) and into test_unitprobe_dom_pugi (the engine's pugixml model).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"

using namespace ostrel;

namespace {

std::unique_ptr<TDOMDocument> Parse(std::string_view text) {
  auto doc = std::make_unique<TDOMDocument>();
  doc->LoadFromText(text);
  return doc;
}

std::string Written(std::string_view text) { return Parse(text)->SaveToText(); }

const std::string Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

TEST(OstrelXMLDom, ReadingAndTheWrittenForm) {
  const std::pair<const char*, const char*> cases[] = {
      // Text and elements: text is never indented, elements after text neither.
      {"<r>t<a/><b>x</b></r>", "<r>t<a />\n  <b>x</b>\n</r>\n"},
      {"<r><a/>t<b><c/></b></r>", "<r>\n  <a />t<b>\n    <c />\n  </b>\n</r>\n"},
      // Whitespace-only text survives only as an element's only child.
      {"<r>\n  <a>  </a>\n  <b> <c/> </b>\n</r>", "<r>\n  <a>  </a>\n  <b>\n    <c />\n  </b>\n</r>\n"},
      // Line ends become LF; references decoded; escaping on writing.
      {"<r a='&apos;&quot;&#9;&#10;x' b=\"t\tu\r\nv\">a\r\nb&lt;&gt;&amp;&#65;</r>",
       "<r a=\"'&quot;&#09;&#10;x\" b=\"t u v\">a\nb&lt;&gt;&amp;A</r>\n"},
      // Comments, processing instructions, CDATA sections (each kept, even empty ones).
      {"<r><!--c--><?pi  data ?><?empty?><![CDATA[x]]><![CDATA[]]>t<![CDATA[a]]>b]]&gt;</r>",
       "<r>\n  <!--c-->\n  <?pi data ?>\n  <?empty?><![CDATA[x]]><![CDATA[]]>t<![CDATA[a]]>b]]&gt;</r>\n"},
      // Nodes beside the root, the document type; the declaration is not kept.
      {"<?xml version=\"1.0\"?><!DOCTYPE r><!--before--><r/><!--after--><?pi after?>",
       "<!DOCTYPE r>\n<!--before-->\n<r />\n<!--after-->\n<?pi after?>\n"},
      {"<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r />\n"},
      // Names keep their prefixes.
      {"<ns:r xmlns:ns=\"u\"><ns:b ns:c=\"2\"/></ns:r>", "<ns:r xmlns:ns=\"u\">\n  <ns:b ns:c=\"2\" />\n</ns:r>\n"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const std::string written = Written(input);
    EXPECT_EQ(written, Declaration + expected);
    EXPECT_EQ(Written(written), written);  // the written form reads back the same
  }
  EXPECT_EQ(TDOMDocument().SaveToText(), Declaration);
}

TEST(OstrelXMLDom, NodesNamesAndValues) {
  auto doc = Parse("<!DOCTYPE r><r xmlns=\"d\" xmlns:p=\"u\" a=\"1\">t<!--c--><?pi v?><![CDATA[cd]]><p:e/></r>");
  TDOMElement r = doc->DocumentElement();
  EXPECT_EQ(doc->AsNode().FirstChild().NodeType(), TDOMNodeType::ntDocumentType);
  EXPECT_EQ(doc->AsNode().FirstChild().NodeNameUtf8(), "r");
  EXPECT_FALSE(doc->AsNode().FirstChild().FirstChild());
  EXPECT_EQ(doc->AsNode().NodeNameUtf8(), "#document");
  EXPECT_FALSE(doc->AsNode().ParentNode());
  EXPECT_EQ(r.ParentNode(), doc->AsNode());
  std::vector<std::tuple<TDOMNodeType, std::string, std::string>> nodes;
  for (TDOMNode n = r.FirstChild(); n; n = n.NextSibling()) nodes.emplace_back(n.NodeType(), n.NodeNameUtf8(), n.TextUtf8());
  const std::vector<std::tuple<TDOMNodeType, std::string, std::string>> expected = {
      {TDOMNodeType::ntText, "#text", "t"},
      {TDOMNodeType::ntComment, "#comment", "c"},
      {TDOMNodeType::ntProcessingInstruction, "pi", "v"},
      {TDOMNodeType::ntCData, "#cdata-section", "cd"},
      {TDOMNodeType::ntElement, "p:e", ""},
  };
  EXPECT_EQ(nodes, expected);
  EXPECT_EQ(r.LastChild().PreviousSibling().TextUtf8(), "cd");
  EXPECT_TRUE(r.LastChild().IsElementNamed("p:e"));
  EXPECT_FALSE(r.LastChild().IsElementNamed("e"));
  // Namespace declarations are attributes like any other.
  EXPECT_EQ(r.AttributeStringDef("xmlns", ""), "d");
  EXPECT_EQ(r.AttributeStringDef("xmlns:p", ""), "u");
  EXPECT_EQ(r.AttributeStringDef("a", ""), "1");
  int count = 0;
  for (TDOMAttr a = r.FirstAttribute(); a; a = a.NextAttribute()) ++count;
  EXPECT_EQ(count, 3);

  // A null handle answers "nothing".
  TDOMElement none;
  EXPECT_EQ(none.NodeType(), TDOMNodeType::ntNone);
  EXPECT_FALSE(none.FirstChild() || none.ParentNode() || none.NextSibling() || none.FirstAttribute());
  EXPECT_FALSE(none.HasAttribute("a"));
  EXPECT_EQ(none.TagNameUtf8(), "");
}

TEST(OstrelXMLDom, Editing) {
  auto doc = Parse("<r a=\"1\"><x/><y>t</y></r>");
  TDOMElement r = doc->DocumentElement();
  // Appended text stays a node of its own, so its handle stays valid.
  TDOMNode first = r.Child("y").AppendText("u");
  TDOMNode second = r.Child("y").AppendText("v");
  EXPECT_EQ(first.TextUtf8(), "u");
  EXPECT_EQ(second.TextUtf8(), "v");
  EXPECT_EQ(r.Child("y").TextData(), "tuv");
  r.AttributeSet("a", "2");
  r.AttributeSet("b", "<&\">");
  EXPECT_EQ(r.AttributeStringRequired("a"), "2");
  EXPECT_TRUE(r.RemoveAttribute("a"));
  EXPECT_FALSE(r.RemoveAttribute("a"));
  TDOMElement z = r.CreateChild("z");
  z.AppendComment("note");
  z.AppendCData("c]]>d");
  TDOMNode moved = z.AppendChildMove(r.Child("x"));
  EXPECT_EQ(moved, z.LastChild());
  EXPECT_EQ(ErrorOf([&] { z.AppendChildMove(r); }), "EDOMError: Cannot move a node into itself");
  EXPECT_THROW(z.AppendChildMove(doc->AsNode()), EDOMError);
  TDOMDocument other;
  EXPECT_THROW(other.CreateDocumentElement("o").AppendChildMove(z), EDOMError);
  EXPECT_FALSE(r.RemoveChild(z.Child("x")));  // not a child of r
  EXPECT_TRUE(z.RemoveChild(z.Child("x")));
  EXPECT_EQ(doc->SaveToText(),
            Declaration + "<r b=\"&lt;&amp;&quot;>\">\n  <y>tuv</y>\n  <z>\n    <!--note--><![CDATA[c]]]]><![CDATA[>d]]></z>\n</r>\n");
  TDOMElement n = doc->ReplaceDocumentElement("N");
  EXPECT_EQ(doc->DocumentElement(), n);
  EXPECT_FALSE(n.HasAttribute("b"));
  EXPECT_EQ(n.FirstChild().AsElement().TagNameUtf8(), "y");
  EXPECT_EQ(ErrorOf([&] { doc->CreateDocumentElement("M"); }), "EDOMError: Document already has a root element");
  doc->Clear();
  EXPECT_FALSE(doc->DocumentElement());
  n = doc->CreateDocumentElement("M");
  EXPECT_EQ(n.TagNameUtf8(), "M");

  // Deep trees built in code are written and freed whole.
  for (const int depth : {1000, 200000}) {
    TDOMDocument deep;
    TDOMElement e = deep.CreateDocumentElement("d");
    for (int i = 0; i < depth; ++i) e = e.CreateChild("d");
    if (depth == 1000) {
      // Open and close tags, the innermost "<d />", the line ends and two spaces per level.
      const size_t indent = size_t(2) * depth * (depth - 1) + 2 * depth;
      EXPECT_EQ(deep.SaveToText().size(), Declaration.size() + 7 * size_t(depth) + 5 + 2 * size_t(depth) + 1 + indent);
    }
  }

  // Names and texts the model refuses.
  EXPECT_EQ(ErrorOf([&] { n.CreateChild("1a"); }), "EDOMError: Invalid XML name \"1a\"");
  EXPECT_THROW(n.AttributeSet("a b", "x"), EDOMError);
  EXPECT_THROW(n.AttributeSet("a", std::string("x\0y", 3)), EDOMError);
  EXPECT_THROW(n.AppendText(std::string("\0", 1)), EDOMError);
  EXPECT_FALSE(n.HasAttribute(std::string("a\0b", 3)));
}

TEST(OstrelXMLDom, MalformedTextLeavesAnEmptyDocument) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a>\n<b></a>", "XML error at line 2, column "},
      {"", "XML error at line 1, column "},
      {"<a/><b/>", "XML error at line 1, column "},
      {"<a x=1/>", "XML error at line 1, column "},
      {"<a>&undefined;</a><", "XML error at line 1, column "},
  };
  for (const auto& [text, prefix] : cases) {
    SCOPED_TRACE(text);
    auto doc = Parse("<old/>");
    std::string error = ErrorOf([&] { doc->LoadFromText(text); });
    EXPECT_EQ(error.rfind(std::string("EXMLReadError: ") + prefix, 0), 0u) << error;
    EXPECT_FALSE(doc->DocumentElement());
  }
  auto doc = Parse("<old/>");
  EXPECT_THROW(doc->LoadFromText(std::string_view("<a>\0</a>", 8)), EXMLReadError);
  EXPECT_FALSE(doc->DocumentElement());
}

// A fresh directory (with a trailing '/') removed at the end.
class TTempDir {
public:
  TTempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/xmldomXXXXXX";
    Name = std::string(mkdtemp(pattern.data())) + "/";
  }
  ~TTempDir() { std::filesystem::remove_all(Name); }
  std::string Name;
};

// Reading never takes anything from outside the document: external entities, external DTD
// subsets and parameter entities stay unread, and entities are not expanded.
TEST(OstrelXMLDom, NothingIsLoadedFromOutside) {
  TTempDir dir;
  std::ofstream(dir.Name + "secret.txt") << "SECRET";
  std::ofstream(dir.Name + "ext.dtd") << "<!ENTITY leak \"SECRET\"><!ATTLIST r a CDATA \"SECRET\">";
  const std::string secret = FileNameToUrl(dir.Name + "secret.txt");
  const std::string dtd = FileNameToUrl(dir.Name + "ext.dtd");
  const std::string documents[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r a=\"&x;\"/>",
      "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&leak;</r>",
      "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r/>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><r>&x;</r>",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    std::string written;
    try {
      auto doc = Parse(text);
      written = doc->SaveToText();
      if (TDOMElement r = doc->DocumentElement()) {
        EXPECT_EQ(r.TextData().find("SECRET"), std::string::npos);
        EXPECT_EQ(r.AttributeStringDef("a", "").find("SECRET"), std::string::npos);
      }
    } catch (const EXMLReadError&) {
      // Refusing the document is as safe.
    }
    EXPECT_EQ(written.find("SECRET"), std::string::npos) << written;
  }
  // A reference to an internal entity is not expanded: it stays a reference, or the
  // document is refused.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"ha\">";
  for (char e = 'b'; e <= 'k'; ++e) {
    laughs += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + char(e - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&k;</r>";
  try {
    EXPECT_EQ(Parse(laughs)->DocumentElement().TextData(), "&k;");
  } catch (const EXMLReadError&) {
  }
}

}  // namespace
