// The document-model cases that every XML back end must pass: built into test_unitprobe (the
// libxml2 model) and into test_unitprobe_dom_pugi (the engine's pugixml model).
#include <gtest/gtest.h>

#include <fstream>

#include "../files/OstrelFilesTestSupport.h"
#include "../files/OstrelXMLTestSupport.h"
#include "base/OstrelClasses.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"

using namespace ostrel;
using namespace ostrel::xml_tests;

namespace {

std::string Written(std::string_view text) { return Parse(text)->SaveToText(); }

TEST(OstrelXMLDom, ReadingAndTheWrittenForm) {
  // Input, the engine's written form, and libxml2's where it differs by more than "<a/>".
  struct TCase {
    const char* Input;
    const char* Written;
    const char* Libxml2 = nullptr;
  };
  const TCase cases[] = {
      // Text and elements: text is never indented; pugixml indents the elements after it,
      // libxml2 writes an element holding text on one line.
      {"<r>t<a/><b>x</b></r>", "<r>t<a />\n  <b>x</b>\n</r>\n", "<r>t<a/><b>x</b></r>\n"},
      {"<r><a/>t<b><c/></b></r>", "<r>\n  <a />t<b>\n    <c />\n  </b>\n</r>\n", "<r><a/>t<b><c/></b></r>\n"},
      // Whitespace-only text survives only as an element's only child.
      {"<r>\n  <a>  </a>\n  <b> <c/> </b>\n</r>", "<r>\n  <a>  </a>\n  <b>\n    <c />\n  </b>\n</r>\n"},
      {"<r>t<!--c-->  <a/>  <![CDATA[x]]> </r>", "<r>t<!--c-->\n  <a /><![CDATA[x]]></r>\n",
       "<r>t<!--c--><a/><![CDATA[x]]></r>\n"},
      // ... unless it goes on with a reference.
      {"<r><a/> &amp; <b/></r>", "<r>\n  <a /> &amp; <b />\n</r>\n", "<r><a/> &amp; <b/></r>\n"},
      // Line ends become LF; references decoded; escaping on writing.
      {"<r a='&apos;&quot;&#9;&#10;x' b=\"t\tu\r\nv\">a\r\nb&lt;&gt;&amp;&#65;</r>",
       "<r a=\"'&quot;&#09;&#10;x\" b=\"t u v\">a\nb&lt;&gt;&amp;A</r>\n",
       "<r a=\"'&quot;&#9;&#10;x\" b=\"t u v\">a\nb&lt;&gt;&amp;A</r>\n"},
      // Comments, processing instructions, CDATA sections (each kept, even empty ones).
      {"<r><!--c--><?pi  data ?><?empty?></r>", "<r>\n  <!--c-->\n  <?pi data ?>\n  <?empty?>\n</r>\n"},
      {"<r><![CDATA[x]]><![CDATA[]]>t<![CDATA[a]]>b]]&gt;</r>", "<r><![CDATA[x]]><![CDATA[]]>t<![CDATA[a]]>b]]&gt;</r>\n"},
      // Nodes beside the root, the document type; the declaration is not kept.
      {"<?xml version=\"1.0\"?><!DOCTYPE r><!--before--><r/><!--after--><?pi after?>",
       "<!DOCTYPE r>\n<!--before-->\n<r />\n<!--after-->\n<?pi after?>\n"},
      {"<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r />\n"},
      // Names keep their prefixes.
      {"<ns:r xmlns:ns=\"u\"><ns:b ns:c=\"2\"/></ns:r>", "<ns:r xmlns:ns=\"u\">\n  <ns:b ns:c=\"2\" />\n</ns:r>\n"},
      // Text beyond ASCII stays as it is.
      {"<r a=\"caf\xC3\xA9\">\xE2\x82\xAC&#x1F600;</r>", "<r a=\"caf\xC3\xA9\">\xE2\x82\xAC\xF0\x9F\x98\x80</r>\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    const std::string written = Written(c.Input);
    EXPECT_EQ(written, Declaration + (Libxml2 && c.Libxml2 ? std::string(c.Libxml2) : AsWritten(c.Written)));
    EXPECT_EQ(Written(written), written);  // the written form reads back the same
  }
  EXPECT_EQ(TDOMDocument().SaveToText(), Declaration);
  // Whitespace written as a character reference is text, not indentation.
  EXPECT_EQ(Parse("<r><a/>&#32;<b/>&#10;</r>")->DocumentElement().ChildNodes().Count(), 4);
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
  EXPECT_EQ(r.OwnerDocument(), doc.get());
  std::vector<std::tuple<int, std::string, std::string>> nodes;
  for (TDOMNode n = r.FirstChild(); n; n = n.NextSibling())
    nodes.emplace_back(static_cast<int>(n.NodeType()), n.GetNodeName(), n.GetNodeValue());
  // The DOM node type codes.
  const std::vector<std::tuple<int, std::string, std::string>> expected = {
      {3, "#text", "t"}, {8, "#comment", "c"}, {7, "pi", "v"}, {4, "#cdata-section", "cd"}, {1, "p:e", ""},
  };
  EXPECT_EQ(nodes, expected);
  EXPECT_EQ(static_cast<int>(doc->AsNode().NodeType()), 9);
  EXPECT_EQ(static_cast<int>(doc->AsNode().FirstChild().NodeType()), 10);
  EXPECT_EQ(r.LastChild().PreviousSibling().TextUtf8(), "cd");
  EXPECT_TRUE(r.LastChild().IsElementNamed("p:e"));
  EXPECT_FALSE(r.LastChild().IsElementNamed("e"));
  // Namespace declarations are attributes like any other.
  EXPECT_EQ(r.AttributeStringDef("xmlns", ""), "d");
  EXPECT_EQ(r.AttributeStringDef("xmlns:p", ""), "u");
  EXPECT_EQ(r.AttributeStringDef("a", ""), "1");
  std::vector<std::string> attributes;
  for (TDOMAttr a = r.FirstAttribute(); a; a = a.NextAttribute()) {
    attributes.push_back(a.NameUtf8() + "=" + a.ValueUtf8());
    EXPECT_EQ(a.NodeType(), TDOMNodeType::ntAttribute);
    EXPECT_EQ(a.ParentNode(), r);
    EXPECT_EQ(a.OwnerElement(), r);
  }
  EXPECT_EQ(attributes, (std::vector<std::string>{"xmlns=d", "xmlns:p=u", "a=1"}));

  // The typed handles.
  EXPECT_EQ(r.FirstChild().AsText().Data(), "t");
  EXPECT_FALSE(r.FirstChild().AsComment());
  EXPECT_EQ(r.FirstChild().NextSibling().AsComment().Data(), "c");
  EXPECT_EQ(r.LastChild().PreviousSibling().AsCDATASection().Data(), "cd");
  EXPECT_EQ(r.LastChild().PreviousSibling().AsCharacterData().Data(), "cd");
  EXPECT_FALSE(r.LastChild().AsCharacterData());
  EXPECT_EQ(r.LastChild().AsElement().TagName(), "p:e");
  EXPECT_FALSE(r.FirstChild().AsElement());
  EXPECT_FALSE(r.AsAttr());
  EXPECT_EQ(r.GetAttributeNode("a").AsAttr().ValueUtf8(), "1");

  // A null handle answers "nothing".
  TDOMElement none;
  EXPECT_EQ(none.NodeType(), TDOMNodeType::ntNone);
  EXPECT_FALSE(none.FirstChild() || none.ParentNode() || none.NextSibling() || none.FirstAttribute());
  EXPECT_FALSE(none.HasAttribute("a"));
  EXPECT_EQ(none.TagNameUtf8(), "");
  EXPECT_EQ(none.ChildNodes().Count(), 0);
  EXPECT_FALSE(none.GetAttributes());
}

// The interface of the class library's DOM: node lists, attribute maps and the node operations.
// Every element inside one, in document order, past text, comments and leaves; detached
// elements are no longer inside.
TEST(OstrelXMLDom, DescendantElementsInDocumentOrder) {
  auto doc = Parse("<r>t<a><b><c/></b>x<!--c--><d>y</d></a><e/><f><g/></f></r>");
  TDOMElement r = doc->DocumentElement();
  const auto tags = [&](const TDOMElement& e) {
    std::vector<void*> handles{nullptr};  // appended after what is there
    e.AppendDescendantElements(handles);
    EXPECT_EQ(handles.front(), nullptr);
    std::string all;
    for (size_t i = 1; i < handles.size(); ++i)
      all += TDOMNode::FromHandles(doc.get(), handles[i]).AsElement().TagNameUtf8();
    return all;
  };
  EXPECT_EQ(tags(r), "abcdefg");
  EXPECT_EQ(tags(r.Child("a")), "bcd");
  EXPECT_EQ(tags(r.Child("e")), "");
  r.Child("a").DetachChild(r.Child("a").Child("b"));
  r.DetachChild(r.Child("f"));
  EXPECT_EQ(tags(r), "ade");
}

TEST(OstrelXMLDom, ListsAndMaps) {
  auto doc = Parse("<r b=\"2\" a=\"1\"><x/>t<!--c--><y>u</y></r>");
  TDOMElement r = doc->GetDocumentElement();
  TDOMNodeList list = r.ChildNodes();
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetItem(2), list.GetItem(2));  // the same node each time
  EXPECT_EQ(list.GetItem(2).NodeType(), TDOMNodeType::ntComment);
  EXPECT_EQ(list[3].NodeNameUtf8(), "y");
  EXPECT_EQ(list[0], r.GetFirstChild());
  EXPECT_FALSE(list.GetItem(4));
  EXPECT_FALSE(list.GetItem(-1));
  // Any order of access, and after changes.
  std::vector<std::string> backwards;
  for (int64_t i = list.Count() - 1; i >= 0; --i) backwards.push_back(list.GetItem(i).NodeNameUtf8());
  EXPECT_EQ(backwards, (std::vector<std::string>{"y", "#comment", "#text", "x"}));
  r.RemoveChild(list.GetItem(1));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(1).NodeType(), TDOMNodeType::ntComment);
  EXPECT_EQ(r.ChildNodes(), list);
  EXPECT_EQ(list.GetItem(0).GetParentNode(), r);
  EXPECT_EQ(doc->AsNode().ChildNodes().Count(), 1);

  TDOMNamedNodeMap map = r.GetAttributes();
  ASSERT_TRUE(map);
  EXPECT_EQ(map.Length(), 2);
  EXPECT_EQ(map.GetItem(0).NameUtf8(), "b");  // document order
  EXPECT_EQ(map.GetItem(1), map.GetItem(1));
  EXPECT_EQ(map.GetNamedItem("a").ValueUtf8(), "1");
  EXPECT_FALSE(map.GetNamedItem("c"));
  EXPECT_FALSE(map.GetItem(2));
  r.SetAttribute("c", "3");
  map.InvalidateMap();
  EXPECT_EQ(map.Length(), 3);
  EXPECT_EQ(map.GetNamedItem("c").ValueUtf8(), "3");
  EXPECT_TRUE(r.RemoveAttribute("b"));
  EXPECT_EQ(map.Length(), 2);
  EXPECT_EQ(map.GetItem(0).NameUtf8(), "a");
  EXPECT_FALSE(r.ChildNodes()[1].GetAttributes());  // only elements have them

  // An attribute set before the map was ever asked for is in it.
  TDOMElement x = r.FindNode("x").AsElement();
  x.SetAttribute("n", "v");
  EXPECT_EQ(x.GetAttributes().GetNamedItem("n").ValueUtf8(), "v");
  EXPECT_EQ(x.GetAttribute("n"), "v");
  EXPECT_EQ(x.GetAttribute("missing"), "");
  std::string value = "untouched";
  EXPECT_FALSE(x.AttributeString("missing", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_FALSE(x.GetAttributeNode("missing"));
  EXPECT_EQ(r.FindNode("#comment").NodeType(), TDOMNodeType::ntComment);
  EXPECT_FALSE(r.FindNode("z"));
}

TEST(OstrelXMLDom, InsertingMovingAndRemoving) {
  TDOMDocument doc;
  TDOMElement root = doc.CreateElement("r");
  EXPECT_FALSE(root.GetParentNode());  // created, not yet in the tree
  EXPECT_FALSE(doc.DocumentElement());
  EXPECT_EQ(doc.AppendChild(root), root);
  EXPECT_EQ(doc.DocumentElement(), root);
  // A second root, text beside the root; a comment is welcome there.
  EXPECT_EQ(ErrorOf([&] { doc.AppendChild(doc.CreateElement("s")); }), "Exception: There can be only one root element!");
  EXPECT_EQ(ErrorOf([&] { doc.CreateDocumentElement("s"); }), "Exception: There can be only one root element!");
  EXPECT_EQ(ErrorOf([&] { doc.AppendChild(doc.CreateTextNode("t")); }),
            "EDOMHierarchyRequest: EDOMHierarchyRequest in Node.AppendChild");
  TDOMComment note = doc.CreateComment("note");
  doc.AsNode().InsertBefore(note, root);

  TDOMElement a = root.CreateChild("a"), b = root.CreateChild("b");
  TDOMText t = doc.CreateTextNode("t");
  EXPECT_EQ(root.InsertBefore(t, b), t);
  EXPECT_EQ(root.InsertBefore(b, a), b);  // moves
  EXPECT_EQ(root.AppendChild(root.ChildNodes()[0]).NodeNameUtf8(), "b");
  EXPECT_EQ(doc.SaveToText(), Declaration + AsWritten(Libxml2 ? "<!--note-->\n<r><a />t<b /></r>\n"
                                                               : "<!--note-->\n<r>\n  <a />t<b />\n</r>\n"));

  // A node in its own subtree, a reference that is not a child, a node of another document.
  EXPECT_EQ(ErrorOf([&] { a.AppendChild(root); }), "EDOMHierarchyRequest: EDOMHierarchyRequest in Node.AppendChild");
  EXPECT_EQ(ErrorOf([&] { a.AppendChild(a); }), "EDOMHierarchyRequest: EDOMHierarchyRequest in Node.AppendChild");
  EXPECT_EQ(ErrorOf([&] { t.AppendChild(doc.CreateElement("c")); }),
            "EDOMHierarchyRequest: EDOMHierarchyRequest in Node.AppendChild");
  EXPECT_EQ(ErrorOf([&] { a.InsertBefore(doc.CreateElement("c"), b); }), "EDOMNotFound: EDOMNotFound in Node.InsertBefore");
  EXPECT_THROW(a.AppendChild(doc.AsNode()), EDOMHierarchyRequest);
  TDOMDocument other;
  EXPECT_EQ(ErrorOf([&] { a.AppendChild(other.CreateElement("o")); }),
            "EDOMWrongDocument: EDOMWrongDocument in Node.AppendChild");

  // Removing: a child of another parent is not found; a removed node can come back.
  try {
    a.RemoveChild(b);
    ADD_FAILURE() << "no error";
  } catch (const EDOMNotFound& e) {
    EXPECT_EQ(std::string(e.Message()), "EDOMNotFound in Node.RemoveChild");
    EXPECT_EQ(e.Code(), 8);
  }
  try {
    a.AppendChild(a);
  } catch (const EDOMError& e) {
    EXPECT_EQ(e.Code(), 3);
  }
  EXPECT_EQ(root.RemoveChild(b), b);
  EXPECT_FALSE(b.GetParentNode());
  EXPECT_FALSE(b.NextSibling());
  EXPECT_THROW(root.RemoveChild(b), EDOMNotFound);
  EXPECT_EQ(root.ChildNodes().Count(), 2);
  a.AppendChild(b);
  EXPECT_EQ(b.GetParentNode(), a);
  TDOMNode detached = root.DetachChild(t);
  EXPECT_EQ(detached.TextUtf8(), "t");
  detached.Free();

  // Replacing, also the root element.
  TDOMElement c = doc.CreateElement("c");
  EXPECT_EQ(root.ReplaceChild(c, a), a);
  EXPECT_FALSE(a.GetParentNode());
  EXPECT_EQ(ErrorOf([&] { root.ReplaceChild(doc.CreateElement("d"), a); }), "EDOMNotFound: EDOMNotFound in Node.ReplaceChild");
  TDOMElement top = doc.CreateElement("top");
  EXPECT_EQ(doc.ReplaceChild(top, root), root);
  EXPECT_EQ(doc.GetDocumentElement(), top);
  EXPECT_EQ(ErrorOf([&] { doc.ReplaceChild(doc.CreateElement("e"), note); }),
            "Exception: There can be only one root element!");
  top.AppendChild(root);
  EXPECT_EQ(doc.SaveToText(), Declaration + AsWritten("<!--note-->\n<top>\n  <r>\n    <c />\n  </r>\n</top>\n"));
  root.Free();  // with everything inside it
  EXPECT_FALSE(top.HasChildNodes());
  EXPECT_THROW(doc.AsNode().Free(), EInvalidOperation);
  top.SetAttribute("x", "1");
  top.GetAttributeNode("x").Free();
  EXPECT_FALSE(top.HasAttribute("x"));
}

TEST(OstrelXMLDom, ValuesAndTextContent) {
  auto doc = Parse("<r a=\"1\"><x>one<![CDATA[two]]><y>three</y><!--no--></x>text</r>");
  TDOMElement r = doc->DocumentElement();
  // Text nodes can be edited; so can comments, CDATA sections and attributes.
  TDOMNode text = r.LastChild();
  text.SetNodeValue("new <text>");
  EXPECT_EQ(r.LastChild().GetNodeValue(), "new <text>");
  r.GetAttributeNode("a").SetNodeValue("2");
  EXPECT_EQ(r.GetAttribute("a"), "2");
  r.SetNodeValue("ignored");  // elements have no value
  EXPECT_EQ(r.GetNodeValue(), "");
  TDOMElement x = r.FirstChild().AsElement();
  x.LastChild().AsComment().SetData("changed");
  EXPECT_EQ(x.LastChild().TextUtf8(), "changed");
  EXPECT_EQ(ErrorOf([&] { x.LastChild().SetNodeValue("a--b"); }),
            "EDOMInvalidCharacter: An XML comment cannot hold \"--\" or end with \"-\"");
  EXPECT_THROW(doc->CreateComment("ends with -"), EDOMInvalidCharacter);
  EXPECT_THROW(text.SetNodeValue(std::string("a\0b", 3)), EDOMInvalidCharacter);

  // The text content: every text and CDATA node inside, in order.
  EXPECT_EQ(x.GetTextContent(), "onetwothree");
  EXPECT_EQ(r.GetTextContent(), "onetwothreenew <text>");
  EXPECT_EQ(doc->AsNode().GetTextContent(), "onetwothreenew <text>");
  EXPECT_EQ(text.GetTextContent(), "new <text>");
  x.SetTextContent("only & this");
  EXPECT_EQ(x.ChildNodes().Count(), 1);
  EXPECT_EQ(x.TextData(), "only & this");
  x.SetTextContent("");
  EXPECT_FALSE(x.HasChildNodes());
  EXPECT_EQ(doc->SaveToText(), Declaration + AsWritten(Libxml2 ? "<r a=\"2\"><x/>new &lt;text&gt;</r>\n"
                                                                : "<r a=\"2\">\n  <x />new &lt;text&gt;</r>\n"));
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
  TDOMNode moved = z.AppendChild(r.Child("x"));
  EXPECT_EQ(moved, z.LastChild());
  EXPECT_FALSE(r.HasAttribute("a"));
  z.RemoveChild(z.Child("x")).Free();
  EXPECT_EQ(doc->SaveToText(),
            Declaration + AsWritten(Libxml2 ? "<r b=\"&lt;&amp;&quot;&gt;\">\n  <y>tuv</y>\n  <z><!--note--><![CDATA[c]]]]><![CDATA[>d]]></z>\n</r>\n"
                                            : "<r b=\"&lt;&amp;&quot;>\">\n  <y>tuv</y>\n  <z>\n    <!--note--><![CDATA[c]]]]><![CDATA[>d]]></z>\n</r>\n"));
  TDOMElement n = doc->ReplaceDocumentElement("N");
  EXPECT_EQ(doc->DocumentElement(), n);
  EXPECT_FALSE(n.HasAttribute("b"));
  EXPECT_EQ(n.FirstChild().AsElement().TagNameUtf8(), "y");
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
      // Open and close tags, the innermost empty one, the line ends and two spaces per level
      // (libxml2 indents no deeper than 30 levels).
      size_t indent = 0;
      for (size_t level = 0; level < size_t(depth); ++level) indent += 4 * (Libxml2 ? std::min<size_t>(level, 30) : level);
      indent += 2 * (Libxml2 ? 30 : size_t(depth));
      EXPECT_EQ(deep.SaveToText().size(),
                Declaration.size() + 7 * size_t(depth) + (Libxml2 ? 4 : 5) + 2 * size_t(depth) + 1 + indent);
    }
  }

  // Names and texts the model refuses.
  EXPECT_EQ(ErrorOf([&] { n.CreateChild("1a"); }), "EDOMInvalidCharacter: Invalid XML name \"1a\"");
  EXPECT_THROW(n.AttributeSet("a b", "x"), EDOMInvalidCharacter);
  EXPECT_THROW(n.AttributeSet("a", std::string("x\0y", 3)), EDOMInvalidCharacter);
  EXPECT_THROW(n.AppendText(std::string("\0", 1)), EDOMInvalidCharacter);
  EXPECT_FALSE(n.HasAttribute(std::string("a\0b", 3)));
}

TEST(OstrelXMLDom, NamespacesSurviveEditing) {
  // A prefixed node moved out of the element that declares its prefix keeps its name, also
  // when that element is freed.
  auto doc = Parse("<r><s xmlns:p=\"u\"><p:e p:a=\"1\"/></s></r>");
  TDOMElement r = doc->DocumentElement();
  TDOMElement s = r.Child("s");
  r.AppendChild(s.Child("p:e"));
  s.Free();
  EXPECT_EQ(r.FirstChild().NodeNameUtf8(), "p:e");
  EXPECT_EQ(r.FirstChild().AsElement().GetAttribute("p:a"), "1");
  doc->ReplaceDocumentElement("q");
  TDOMElement e = doc->DocumentElement().FirstChild().AsElement();
  e.SetAttribute("xmlns:p", "v");
  EXPECT_EQ(e.GetAttribute("xmlns:p"), "v");
  EXPECT_EQ(e.GetAttributes().Length(), 2);
  EXPECT_TRUE(e.RemoveAttribute("xmlns:p"));
  EXPECT_EQ(e.TagName(), "p:e");
  const std::string written = doc->SaveToText();
  EXPECT_NE(written.find("<p:e p:a=\"1\""), std::string::npos) << written;
}

TEST(OstrelXMLDom, ReadXmlDocumentAndWriteXmlDocument) {
  TStringStream in("<r><a/></r>");
  std::unique_ptr<TDOMDocument> doc;
  ReadXmlDocument(doc, in);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->DocumentElement().TagName(), "r");
  TStringStream out("");
  WriteXmlDocument(*doc, out);
  EXPECT_EQ(out.DataString(), doc->SaveToText());

  TStringStream bad("<r>\n<a></r>");
  const std::string error = ErrorOf([&] { ReadXmlDocument(doc, bad); });
  EXPECT_TRUE(IsReadError(error, 2)) << error;
  ASSERT_TRUE(doc);  // handed out before loading, empty
  EXPECT_FALSE(doc->DocumentElement());
}

TEST(OstrelXMLDom, MalformedTextLeavesAnEmptyDocument) {
  const std::pair<const char*, int> cases[] = {
      {"<a>\n<b></a>", 2}, {"", 1}, {"<a/><b/>", 1}, {"<a x=1/>", 1}, {"<a>\n\n&undefined;</a><", 3},
      // The lines of an expanded entity do not count.
      {"<!DOCTYPE a [<!ENTITY e \"x&#10;y&#10;z\">]><a>&e;&e;\n<b></a>", 2},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    auto doc = Parse("<old/>");
    const std::string error = ErrorOf([&] { doc->LoadFromText(text); });
    EXPECT_TRUE(IsReadError(error, line)) << error;
    EXPECT_FALSE(doc->DocumentElement());
  }
  auto doc = Parse("<old/>");
  EXPECT_THROW(doc->LoadFromText(std::string_view("<a>\0</a>", 8)), EXMLReadError);
  EXPECT_FALSE(doc->DocumentElement());
}

// Internal general entities of the document's own subset are expanded, in content and in
// attribute values, their text read as XML; nothing else is.
TEST(OstrelXMLDom, DeclaredEntitiesAreExpanded) {
  struct TCase {
    std::string Input;
    std::string Text;       // the root's text content
    std::string Attribute;  // the root's attribute "a"
  };
  const TCase cases[] = {
      {"<!DOCTYPE a [<!ENTITY e \"EXP\">]><a>x&e;y</a>", "xEXPy", ""},
      {"<!DOCTYPE a [<!ENTITY e \"EXP\">]><a a=\"[&e;]\">&e;&e;</a>", "EXPEXP", "[EXP]"},
      // References inside an entity are expanded where it is used, in any order of declaration.
      {"<!DOCTYPE a [<!ENTITY outer 'o(&inner;)'><!ENTITY inner \"i\">]><a a='&outer;'>&outer;</a>", "o(i)", "o(i)"},
      // Character references are taken when the entity is declared: "&#38;#60;" is "&#60;" in
      // the entity, which gives "<" as text.
      {"<!DOCTYPE a [<!ENTITY lt2 \"&#38;#60;\"><!ENTITY amp2 \"&#38;amp;\">]><a a=\"&lt2;&amp2;\">&lt2;&amp2;</a>", "<&",
       "<&"},
      // Markup in an entity becomes nodes.
      {"<!DOCTYPE a [<!ENTITY m \"<b>bold <i>&amp;</i></b><!--c-->\">]><a>[&m;]</a>", "[bold &]", ""},
      // Quotes and non-ASCII text in values; line ends in an entity are LF, in an attribute a space.
      {"<!DOCTYPE a [<!ENTITY q '\"&#39;'><!ENTITY u \"&#xE9;&#x20AC;\"><!ENTITY n \"1\r\n2\">]>"
       "<a a=\"&q;&u;&n;\">&q;&u;&n;</a>",
       "\"'\xC3\xA9\xE2\x82\xAC" "1\n2", "\"'\xC3\xA9\xE2\x82\xAC" "1 2"},
      // The first declaration binds; the predefined entities keep their meaning.
      {"<!DOCTYPE a [<!ENTITY e \"first\"><!ENTITY e \"second\"><!ENTITY lt \"&#38;#60;\">]><a>&e;&lt;</a>", "first<",
       ""},
      // Not references where XML does not read them: comments, CDATA sections, processing
      // instructions.
      {"<!DOCTYPE a [<!ENTITY e \"EXP\">]><a><!--&e;--><![CDATA[&e;]]><?pi &e;?>&e;</a>", "&e;EXP", ""},
      {"<a><!--&undeclared;--><![CDATA[&undeclared;]]></a>", "&undeclared;", ""},
      // Parameter entities declare general ones.
      {"<!DOCTYPE a [<!ENTITY % decl \"<!ENTITY e 'from a parameter entity'>\"> %decl;]><a>&e;</a>",
       "from a parameter entity", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    std::unique_ptr<TDOMDocument> doc;
    const std::string error = ErrorOf([&] { doc = Parse(c.Input); });
    ASSERT_EQ(error, "no error");
    TDOMElement a = doc->DocumentElement();
    EXPECT_EQ(a.GetTextContent(), c.Text);
    EXPECT_EQ(a.GetAttribute("a"), c.Attribute);
    // The written form holds the expanded text and reads back the same.
    const std::string written = doc->SaveToText();
    EXPECT_EQ(Parse(written)->DocumentElement().GetTextContent(), c.Text);
    EXPECT_EQ(Written(written), written);
  }
  // The text of an entity joins the text around it, and its markup stands among the nodes.
  auto doc = Parse("<!DOCTYPE a [<!ENTITY e \"EXP\"><!ENTITY m \"<b/>\">]><a>x&e;y&m;z</a>");
  TDOMNodeList list = doc->DocumentElement().ChildNodes();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0].TextUtf8(), "xEXPy");
  EXPECT_EQ(list[1].NodeNameUtf8(), "b");
  EXPECT_EQ(list[2].TextUtf8(), "z");
  EXPECT_EQ(doc->SaveToText().find("&amp;e;"), std::string::npos);
  // In UTF-16 too.
  const std::string utf16 = std::string("\xFF\xFE", 2) +
                            [] {
                              std::string s;
                              for (char c : std::string("<!DOCTYPE a [<!ENTITY e \"EXP\">]><a>&e;</a>")) s += {c, '\0'};
                              return s;
                            }();
  EXPECT_EQ(Parse(utf16)->DocumentElement().TextData(), "EXP");
}

// References to entities the document does not declare internally are errors naming them; so
// are expansions without end.
TEST(OstrelXMLDom, OtherEntitiesAreErrors) {
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"hahahahahahahahahaha\">";
  for (char e = 'b'; e <= 'k'; ++e) {
    laughs += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + char(e - 1) + ";";
    laughs += "\">";
  }
  // (On one line: libxml2 finds some of these faults at the declaration, pugixml at the use.)
  const std::string laughsInAttribute = laughs + "]><r a=\"&k;\"/>";
  laughs += "]><r>&k;</r>";
  struct TCase {
    std::string Input;
    int Line;
    std::string Name;
  };
  const TCase cases[] = {
      {"<a>\nx&nbsp;</a>", 2, "nbsp"},
      {"<a x=\"&nbsp;\"/>", 1, "nbsp"},
      {"<!DOCTYPE a SYSTEM \"a.dtd\">\n<a>&fromdtd;</a>", 2, "fromdtd"},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM \"x.txt\">]>\n\n<a>&x;</a>", 3, "x"},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM \"x.txt\">]><a b=\"&x;\"/>", 1, "x"},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM \"x.png\" NDATA png><!NOTATION png SYSTEM \"p\">]><a>&x;</a>", 1, "x"},
      {"<!DOCTYPE a [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><a>&a;</a>", 1, ""},
      {"<!DOCTYPE a [<!ENTITY m \"<b>\">]><a>&m;</b></a>", 1, ""},
      {"<!DOCTYPE a [<!ENTITY m \"x<y\">]><a b=\"&m;\"/>", 1, ""},
      {laughs, 1, ""},
      {laughsInAttribute, 1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input.substr(0, 120));
    auto doc = Parse("<old/>");
    const std::string error = ErrorOf([&] { doc->LoadFromText(c.Input); });
    EXPECT_TRUE(IsReadError(error, c.Line, c.Name)) << error;
    EXPECT_FALSE(doc->DocumentElement());
  }
  // A large expansion within the bounds reads.
  std::string many = "<!DOCTYPE a [<!ENTITY e \"" + std::string(1000, 'x') + "\">]><a>";
  for (int i = 0; i < 100; ++i) many += "&e;";
  EXPECT_EQ(Parse(many + "</a>")->DocumentElement().TextData().size(), 100000u);
}

// Reading never takes anything from outside the document: external entities, external DTD
// subsets and parameter entities stay unread.
TEST(OstrelXMLDom, NothingIsLoadedFromOutside) {
  files_tests::TTempDir dir;
  std::ofstream(dir.Name + "secret.txt") << "SECRET";
  std::ofstream(dir.Name + "ext.dtd") << "<!ENTITY leak \"SECRET\"><!ATTLIST r a CDATA \"SECRET\">";
  const std::string secret = FileNameToUrl(dir.Name + "secret.txt");
  const std::string dtd = FileNameToUrl(dir.Name + "ext.dtd");
  const std::string refused[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r a=\"&x;\"/>",
      "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><r>&x;</r>",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    const std::string error = ErrorOf([&] { Parse(text); });
    EXPECT_TRUE(IsReadError(error, 1)) << error;
    EXPECT_EQ(error.find("SECRET"), std::string::npos);
  }
  // An external subset is not read, and takes nothing from outside.
  auto doc = Parse("<!DOCTYPE r SYSTEM \"" + dtd + "\"><r/>");
  EXPECT_FALSE(doc->DocumentElement().HasAttribute("a"));
  EXPECT_EQ(doc->SaveToText().find("SECRET"), std::string::npos);
}

}  // namespace
