// The document model of files/OstrelXMLUtils.h over libxml2's tree, for the builds that take
// the platform's XML library (unitprobe). Handles are libxml2's node and attribute pointers.
//
// Reading never loads anything from outside the document: no external DTD subset, no external
// entity, no network (XML_PARSE_NONET, neither XML_PARSE_DTDLOAD nor XML_PARSE_NOENT, and an
// external-entity loader that refuses everything). References to entities other than the
// predefined ones are not expanded: they stay in the text as "&name;". The parser's limits
// (nesting depth, text sizes) are kept. Namespaces are not interpreted: element and attribute
// names keep their prefixes and namespace declarations are ordinary attributes (placed before
// the element's other attributes). Text that XML forbids is refused as libxml2 refuses it ("]]>"
// in text, "--" in a comment, an undeclared entity, a control-character reference), so a few
// documents that a lenient parser takes raise EXMLReadError here; the messages are libxml2's.
// libxml2 never reports on standard error: its first fatal error becomes the EXMLReadError.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/OstrelClassUtils.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

struct TDOMDocument::TImpl {
  xmlDocPtr Doc = nullptr;
  TImpl() { Reset(); }
  ~TImpl() {
    if (Doc) xmlFreeDoc(Doc);
  }
  // An empty document in place of the current one.
  void Reset();
};

namespace {

constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr const char* Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

inline xmlNodePtr N(void* handle) { return static_cast<xmlNodePtr>(handle); }
inline xmlAttrPtr A(void* handle) { return static_cast<xmlAttrPtr>(handle); }
inline const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
inline std::string S(const xmlChar* s) { return s ? std::string(C(s)) : std::string(); }
inline const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
inline TDOMNode H(xmlNodePtr n) { return TDOMNode::FromHandle(n); }
inline TDOMElement E(xmlNodePtr n) { return TDOMElement::FromNode(H(n)); }
inline bool IsType(xmlNodePtr n, xmlElementType t) { return n && n->type == t; }

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Every CDATA section becomes a node of its own (libxml2 would join adjacent ones and drop
// empty ones).
void AddCDataSection(void* context, const xmlChar* value, int length) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (!ctxt->node) return;
  xmlNodePtr section = xmlNewCDataBlock(ctxt->myDoc, value, length);
  if (!section) {
    xmlStopParser(ctxt);
    return;
  }
  xmlAddChild(ctxt->node, section);
}

void InitializeLibxml2() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
  });
}

void NewDocument(xmlDocPtr& doc) {
  InitializeLibxml2();
  xmlDocPtr fresh = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!fresh) throw std::bad_alloc();
  if (doc) xmlFreeDoc(doc);
  doc = fresh;
}

// XML cannot hold a zero byte.
std::string CheckText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw EDOMError("XML text cannot hold a zero byte");
  return std::string(text);
}

void CheckName(std::string_view name) {
  if (!IsValidXmlName(name)) throw EDOMError("Invalid XML name \"" + std::string(name) + "\"");
}

template <class T>
T* Checked(T* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

// Links `child` (unlinked) as the last child of `parent`. Unlike xmlAddChild it never merges
// adjacent text nodes, so the handle of the new node stays valid.
void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
  if (child->doc != parent->doc) xmlSetTreeDoc(child, parent->doc);
}

// The value of an attribute: its text children joined, entity references as "&name;".
std::string AttributeValue(xmlAttrPtr a) {
  std::string value;
  for (xmlNodePtr c = a->children; c; c = c->next) {
    if (c->type == XML_ENTITY_REF_NODE)
      value += "&" + S(c->name) + ";";
    else if (c->content)
      value += C(c->content);
  }
  return value;
}

xmlAttrPtr FindAttribute(void* node, std::string_view name) {
  xmlNodePtr n = N(node);
  if (!IsType(n, XML_ELEMENT_NODE) || name.find('\0') != std::string_view::npos) return nullptr;
  for (xmlAttrPtr a = n->properties; a; a = a->next)
    if (a->name && std::string_view(C(a->name)) == name) return a;
  return nullptr;
}

// Replaces the children of `a` by one text node holding `value` (taken as it is).
void SetAttributeValue(xmlAttrPtr a, const std::string& value) {
  xmlNodePtr text = Checked(xmlNewDocText(a->doc, X(value)));
  if (a->children) xmlFreeNodeList(a->children);
  a->children = a->last = text;
  text->parent = reinterpret_cast<xmlNodePtr>(a);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWhitespaceText(xmlNodePtr n) {
  if (n->type != XML_TEXT_NODE || !n->content) return n->type == XML_TEXT_NODE;
  for (const xmlChar* p = n->content; *p; ++p)
    if (!IsXmlSpace(static_cast<char>(*p))) return false;
  return true;
}

void Unlink(xmlNodePtr n) {
  xmlUnlinkNode(n);
  xmlFreeNode(n);
}

// Brings a parsed tree to this model: names with their prefixes and namespace declarations as
// attributes, entity references as text, adjacent text joined, whitespace-only text kept only
// as an element's only child.
void Normalize(xmlDocPtr doc) {
  std::vector<xmlNodePtr> elements, pending;
  if (xmlNodePtr root = xmlDocGetRootElement(doc)) pending.push_back(root);
  while (!pending.empty()) {
    xmlNodePtr e = pending.back();
    pending.pop_back();
    elements.push_back(e);
    for (xmlNodePtr c = e->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
  }

  auto qualifiedName = [](xmlNsPtr ns, const xmlChar* name) {
    return ns && ns->prefix ? S(ns->prefix) + ":" + S(name) : S(name);
  };
  for (xmlNodePtr e : elements) {
    if (e->ns) {
      xmlNodeSetName(e, X(qualifiedName(e->ns, e->name)));
      e->ns = nullptr;
    }
    for (xmlAttrPtr a = e->properties; a; a = a->next) {
      if (a->ns) {
        xmlNodeSetName(reinterpret_cast<xmlNodePtr>(a), X(qualifiedName(a->ns, a->name)));
        a->ns = nullptr;
      }
      bool plain = !a->children || (a->children == a->last && a->children->type == XML_TEXT_NODE);
      if (!plain) SetAttributeValue(a, AttributeValue(a));
    }
  }
  for (xmlNodePtr e : elements) {
    if (e->nsDef) {
      xmlAttrPtr others = e->properties;
      e->properties = nullptr;
      for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next) {
        std::string name = ns->prefix ? "xmlns:" + S(ns->prefix) : std::string("xmlns");
        Checked(xmlNewProp(e, X(name), ns->href ? ns->href : reinterpret_cast<const xmlChar*>("")));
      }
      xmlAttrPtr last = e->properties;
      while (last && last->next) last = last->next;
      if (last) {
        last->next = others;
        if (others) others->prev = last;
      } else {
        e->properties = others;
      }
      xmlFreeNsList(e->nsDef);
      e->nsDef = nullptr;
    }

    for (xmlNodePtr c = e->children; c;) {
      xmlNodePtr next = c->next;
      if (c->type == XML_ENTITY_REF_NODE) {
        xmlNodePtr text = Checked(xmlNewDocText(doc, X("&" + S(c->name) + ";")));
        xmlReplaceNode(c, text);
        xmlFreeNode(c);
      }
      c = next;
    }
    for (xmlNodePtr c = e->children; c;) {
      xmlNodePtr next = c->next;
      if (c->type == XML_TEXT_NODE && next && next->type == XML_TEXT_NODE) {
        if (next->content) xmlNodeAddContent(c, next->content);
        Unlink(next);
        continue;
      }
      c = next;
    }
    if (!(e->children && e->children == e->last)) {
      for (xmlNodePtr c = e->children; c;) {
        xmlNodePtr next = c->next;
        if (IsWhitespaceText(c)) Unlink(c);
        c = next;
      }
    }
  }
}

// The first error of a parse (the fatal one when there is one), caught from libxml2.
struct TParseError {
  bool Caught = false, Fatal = false;
  int Line = 0, Column = 0;
  std::string Message;
};
thread_local TParseError* GParseError = nullptr;

void CatchError(void*, xmlErrorPtr error) {
  TParseError* e = GParseError;
  if (!e || !error || error->level < XML_ERR_ERROR) return;
  const bool fatal = error->level == XML_ERR_FATAL;
  if (e->Fatal || (e->Caught && !fatal)) return;
  e->Caught = true;
  e->Fatal = fatal;
  e->Line = error->line;
  e->Column = error->int2;
  e->Message = TrimRight(error->message ? error->message : "");
}

// Parses `size` bytes into a new document owned by the caller; raises EXMLReadError.
xmlDocPtr Parse(const char* data, size_t size) {
  InitializeLibxml2();
  if (size > static_cast<size_t>(INT_MAX))
    throw EXMLReadError(Format("XML error at line 1, column 1: Document too large (%d bytes)", static_cast<uint64_t>(size)));
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  TParseError error;
  GParseError = &error;
  ctxt->sax->serror = CatchError;
  ctxt->sax->cdataBlock = AddCDataSection;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, size ? data : "", static_cast<int>(size), nullptr, nullptr, ParseOptions);
  GParseError = nullptr;
  const bool wellFormed = doc && ctxt->wellFormed;
  if (!wellFormed && !error.Caught) {
    if (xmlErrorPtr last = xmlCtxtGetLastError(ctxt); last && last->message) {
      error.Line = last->line;
      error.Column = last->int2;
      error.Message = TrimRight(last->message);
    } else {
      error.Message = "Document is empty";
    }
  }
  xmlFreeParserCtxt(ctxt);
  if (wellFormed && !xmlDocGetRootElement(doc)) {
    error.Message = "No root element";
  } else if (wellFormed) {
    try {
      Normalize(doc);
    } catch (...) {
      xmlFreeDoc(doc);
      throw;
    }
    return doc;
  }
  if (doc) xmlFreeDoc(doc);
  throw EXMLReadError(Format("XML error at line %d, column %d: %s", error.Line > 0 ? error.Line : 1,
                             error.Column > 0 ? error.Column : 1, error.Message));
}

// --- The written form ----------------------------------------------------------------------

enum : unsigned { IndentNewline = 1, IndentIndent = 2 };

class TWriter {
public:
  explicit TWriter(std::string& out) : FOut(out) {}

  void Document(xmlDocPtr doc) {
    FFlags = IndentIndent;
    for (xmlNodePtr n = doc->children; n; n = n->next) Tree(n);
    if (FFlags & IndentNewline) FOut += '\n';
  }

private:
  // Writes `top` and everything inside it, without recursion (trees built in code may be deep).
  void Tree(xmlNodePtr top) {
    xmlNodePtr n = top;
    int depth = 0;
    for (;;) {
      if (Open(n, depth)) {
        n = n->children;
        ++depth;
        continue;
      }
      for (;;) {
        if (n == top) return;
        if (n->next) {
          n = n->next;
          break;
        }
        n = n->parent;
        --depth;
        Close(n, depth);
      }
    }
  }

  void Indent(int depth) {
    if (FFlags & IndentNewline) FOut += '\n';
    if (FFlags & IndentIndent) FOut.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void Escaped(const xmlChar* text, bool attribute) {
    if (!text) return;
    for (const xmlChar* p = text; *p; ++p) {
      const unsigned char c = *p;
      switch (c) {
        case '&': FOut += "&amp;"; break;
        case '<': FOut += "&lt;"; break;
        case '>':
          if (attribute) FOut += '>';
          else FOut += "&gt;";
          break;
        case '"':
          if (attribute) FOut += "&quot;";
          else FOut += '"';
          break;
        default:
          if (c < 32 && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
            FOut += "&#";
            FOut += static_cast<char>('0' + c / 10);
            FOut += static_cast<char>('0' + c % 10);
            FOut += ';';
          } else {
            FOut += static_cast<char>(c);
          }
      }
    }
  }

  // `text` with every occurrence of `stop` written as `replacement`.
  void Split(const xmlChar* text, std::string_view stop, std::string_view replacement) {
    std::string_view s = text ? C(text) : "";
    for (size_t pos; (pos = s.find(stop)) != std::string_view::npos; s.remove_prefix(pos + stop.size())) {
      FOut.append(s.substr(0, pos));
      FOut.append(replacement);
    }
    FOut.append(s);
  }

  void Comment(const xmlChar* text) {
    // "--" and a final "-" cannot stand in a comment: a space goes after such a '-'.
    std::string_view s = text ? C(text) : "";
    for (size_t i = 0; i < s.size(); ++i) {
      FOut += s[i];
      if (s[i] == '-' && (i + 1 == s.size() || s[i + 1] == '-')) FOut += ' ';
    }
  }

  // Writes a node, or an element's start tag when it has children (then returns true).
  bool Open(xmlNodePtr n, int depth) {
    switch (n->type) {
      case XML_TEXT_NODE:
        Escaped(n->content, false);
        FFlags = 0;
        return false;
      case XML_CDATA_SECTION_NODE:
        FOut += "<![CDATA[";
        Split(n->content, "]]>", "]]]]><![CDATA[>");
        FOut += "]]>";
        FFlags = 0;
        return false;
      case XML_COMMENT_NODE:
        Indent(depth);
        FOut += "<!--";
        Comment(n->content);
        FOut += "-->";
        break;
      case XML_PI_NODE:
        Indent(depth);
        FOut += "<?";
        FOut += C(n->name);
        if (n->content && *n->content) {
          FOut += ' ';
          Split(n->content, "?>", "? >");
        }
        FOut += "?>";
        break;
      case XML_DTD_NODE: {
        Indent(depth);
        xmlBufferPtr buffer = Checked(xmlBufferCreate());
        xmlNodeDump(buffer, n->doc, n, 0, 0);
        FOut.append(C(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        break;
      }
      case XML_ELEMENT_NODE:
        Indent(depth);
        FOut += '<';
        FOut += C(n->name);
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
          FOut += ' ';
          FOut += C(a->name);
          FOut += "=\"";
          std::string value = AttributeValue(a);
          Escaped(X(value), true);
          FOut += '"';
        }
        if (n->children) {
          FOut += '>';
          FFlags = IndentNewline | IndentIndent;
          return true;
        }
        FOut += " />";
        break;
      default:
        return false;
    }
    FFlags = IndentNewline | IndentIndent;
    return false;
  }

  // The end tag of an element whose children were written.
  void Close(xmlNodePtr n, int depth) {
    Indent(depth);
    FOut += "</";
    FOut += C(n->name);
    FOut += '>';
    FFlags = IndentNewline | IndentIndent;
  }

  std::string& FOut;
  unsigned FFlags = 0;
};

}  // namespace

void TDOMDocument::TImpl::Reset() { NewDocument(Doc); }

// --- TDOMNode --------------------------------------------------------------------------------

TDOMNodeType TDOMNode::NodeType() const {
  xmlNodePtr n = N(FNode);
  if (!n) return TDOMNodeType::ntNone;
  switch (n->type) {
    case XML_DOCUMENT_NODE: return TDOMNodeType::ntDocument;
    case XML_ELEMENT_NODE: return TDOMNodeType::ntElement;
    case XML_TEXT_NODE: return TDOMNodeType::ntText;
    case XML_CDATA_SECTION_NODE: return TDOMNodeType::ntCData;
    case XML_COMMENT_NODE: return TDOMNodeType::ntComment;
    case XML_PI_NODE: return TDOMNodeType::ntProcessingInstruction;
    case XML_DTD_NODE: return TDOMNodeType::ntDocumentType;
    default: return TDOMNodeType::ntNone;
  }
}

std::string TDOMNode::NodeNameUtf8() const {
  xmlNodePtr n = N(FNode);
  if (!n) return std::string();
  switch (n->type) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_ELEMENT_NODE:
    case XML_PI_NODE:
    case XML_DTD_NODE: return S(n->name);
    default: return std::string();
  }
}

std::string TDOMNode::TextUtf8() const {
  xmlNodePtr n = N(FNode);
  if (!n) return std::string();
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return S(n->content);
    default: return std::string();
  }
}

namespace {
// Nodes with children in this model: the document and elements (a document type's
// declarations are not shown).
inline bool HasChildList(xmlNodePtr n) {
  return n && (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE);
}
}  // namespace

TDOMNode TDOMNode::ParentNode() const {
  xmlNodePtr n = N(FNode);
  return H(n && n->type != XML_DOCUMENT_NODE ? n->parent : nullptr);
}
TDOMNode TDOMNode::FirstChild() const { return H(HasChildList(N(FNode)) ? N(FNode)->children : nullptr); }
TDOMNode TDOMNode::LastChild() const { return H(HasChildList(N(FNode)) ? N(FNode)->last : nullptr); }
TDOMNode TDOMNode::NextSibling() const {
  xmlNodePtr n = N(FNode);
  return H(n && n->type != XML_DOCUMENT_NODE ? n->next : nullptr);
}
TDOMNode TDOMNode::PreviousSibling() const {
  xmlNodePtr n = N(FNode);
  return H(n && n->type != XML_DOCUMENT_NODE ? n->prev : nullptr);
}

TDOMElement TDOMNode::AsElement() const {
  return IsType(N(FNode), XML_ELEMENT_NODE) ? TDOMElement::FromNode(*this) : TDOMElement();
}

bool TDOMNode::IsElementNamed(std::string_view name) const {
  xmlNodePtr n = N(FNode);
  return IsType(n, XML_ELEMENT_NODE) && n->name && std::string_view(C(n->name)) == name;
}

// --- TDOMAttr --------------------------------------------------------------------------------

std::string TDOMAttr::NameUtf8() const { return FAttr ? S(A(FAttr)->name) : std::string(); }
std::string TDOMAttr::ValueUtf8() const { return FAttr ? AttributeValue(A(FAttr)) : std::string(); }
TDOMAttr TDOMAttr::NextAttribute() const { return TDOMAttr::FromHandle(FAttr ? A(FAttr)->next : nullptr); }

// --- TDOMElement -----------------------------------------------------------------------------

TDOMElement TDOMElement::FromNode(TDOMNode node) {
  TDOMElement e;
  e.FNode = node.Handle();
  return e;
}

std::string TDOMElement::TagNameUtf8() const {
  xmlNodePtr n = N(FNode);
  return IsType(n, XML_ELEMENT_NODE) ? S(n->name) : std::string();
}

TDOMAttr TDOMElement::FirstAttribute() const {
  xmlNodePtr n = N(FNode);
  return TDOMAttr::FromHandle(IsType(n, XML_ELEMENT_NODE) ? n->properties : nullptr);
}

bool TDOMElement::HasAttribute(std::string_view name) const { return FindAttribute(FNode, name) != nullptr; }

bool TDOMElement::AttributeString(std::string_view name, std::string& value) const {
  xmlAttrPtr a = FindAttribute(FNode, name);
  if (!a) return false;
  value = AttributeValue(a);
  return true;
}

void TDOMElement::AttributeSet(std::string_view name, std::string_view value) const {
  xmlNodePtr n = N(FNode);
  if (!IsType(n, XML_ELEMENT_NODE)) throw EDOMError("Attributes can only be set on elements");
  std::string text = CheckText(value);
  if (xmlAttrPtr a = FindAttribute(FNode, name)) {
    SetAttributeValue(a, text);
    return;
  }
  CheckName(name);
  Checked(xmlNewProp(n, X(std::string(name)), X(text)));
}

bool TDOMElement::RemoveAttribute(std::string_view name) const {
  xmlAttrPtr a = FindAttribute(FNode, name);
  return a && xmlRemoveProp(a) == 0;
}

namespace {
xmlNodePtr RequireElement(void* handle) {
  xmlNodePtr n = N(handle);
  if (!IsType(n, XML_ELEMENT_NODE)) throw EDOMError("Children can only be added to elements");
  return n;
}
}  // namespace

TDOMElement TDOMElement::CreateChild(std::string_view name) const {
  xmlNodePtr n = RequireElement(FNode);
  CheckName(name);
  xmlNodePtr child = Checked(xmlNewDocNode(n->doc, nullptr, X(std::string(name)), nullptr));
  LinkLast(n, child);
  return E(child);
}

TDOMNode TDOMElement::AppendText(std::string_view text) const {
  xmlNodePtr n = RequireElement(FNode);
  xmlNodePtr child = Checked(xmlNewDocText(n->doc, X(CheckText(text))));
  LinkLast(n, child);
  return H(child);
}

TDOMNode TDOMElement::AppendCData(std::string_view text) const {
  xmlNodePtr n = RequireElement(FNode);
  std::string s = CheckText(text);
  if (s.size() > static_cast<size_t>(INT_MAX)) throw EDOMError("XML text too long");
  xmlNodePtr child = Checked(xmlNewCDataBlock(n->doc, X(s), static_cast<int>(s.size())));
  LinkLast(n, child);
  return H(child);
}

TDOMNode TDOMElement::AppendComment(std::string_view text) const {
  xmlNodePtr n = RequireElement(FNode);
  xmlNodePtr child = Checked(xmlNewDocComment(n->doc, X(CheckText(text))));
  LinkLast(n, child);
  return H(child);
}

TDOMNode TDOMElement::AppendChildMove(TDOMNode node) const {
  xmlNodePtr self = RequireElement(FNode);
  xmlNodePtr moved = N(node.Handle());
  for (xmlNodePtr p = self; p; p = p->parent)
    if (p == moved) throw EDOMError("Cannot move a node into itself");
  const bool movable = moved && moved->doc == self->doc &&
                       (moved->type == XML_ELEMENT_NODE || moved->type == XML_TEXT_NODE ||
                        moved->type == XML_CDATA_SECTION_NODE || moved->type == XML_COMMENT_NODE ||
                        moved->type == XML_PI_NODE);
  if (!movable) throw EDOMError("Cannot move the node");
  xmlUnlinkNode(moved);
  LinkLast(self, moved);
  return H(moved);
}

bool TDOMElement::RemoveChild(TDOMNode child) const {
  xmlNodePtr n = N(FNode), c = N(child.Handle());
  if (!IsType(n, XML_ELEMENT_NODE) || !c || c->parent != n) return false;
  Unlink(c);
  return true;
}

// --- TDOMDocument ----------------------------------------------------------------------------

TDOMDocument::TDOMDocument() : FImpl(std::make_unique<TImpl>()) {}
TDOMDocument::~TDOMDocument() = default;

TDOMNode TDOMDocument::AsNode() const { return H(reinterpret_cast<xmlNodePtr>(FImpl->Doc)); }

TDOMElement TDOMDocument::DocumentElement() const { return E(xmlDocGetRootElement(FImpl->Doc)); }

TDOMElement TDOMDocument::CreateDocumentElement(std::string_view name) {
  if (xmlDocGetRootElement(FImpl->Doc)) throw EDOMError("Document already has a root element");
  CheckName(name);
  xmlNodePtr root = Checked(xmlNewDocNode(FImpl->Doc, nullptr, X(std::string(name)), nullptr));
  LinkLast(reinterpret_cast<xmlNodePtr>(FImpl->Doc), root);
  return E(root);
}

TDOMElement TDOMDocument::ReplaceDocumentElement(std::string_view name) {
  CheckName(name);
  xmlNodePtr old = xmlDocGetRootElement(FImpl->Doc);
  if (!old) return CreateDocumentElement(name);
  xmlNodePtr root = Checked(xmlNewDocNode(FImpl->Doc, nullptr, X(std::string(name)), nullptr));
  // In the old root's place, with its children.
  root->parent = old->parent;
  root->prev = old->prev;
  root->next = old;
  if (old->prev)
    old->prev->next = root;
  else
    old->parent->children = root;
  old->prev = root;
  while (xmlNodePtr c = old->children) {
    xmlUnlinkNode(c);
    LinkLast(root, c);
  }
  Unlink(old);
  return E(root);
}

void TDOMDocument::Clear() { FImpl->Reset(); }

void TDOMDocument::LoadFromText(std::string_view data) {
  xmlDocPtr doc;
  try {
    doc = Parse(data.data(), data.size());
  } catch (...) {
    FImpl->Reset();
    throw;
  }
  xmlFreeDoc(FImpl->Doc);
  FImpl->Doc = doc;
}

void TDOMDocument::LoadFromStream(TStream& stream) {
  std::string data;
  try {
    data = StreamReadAllText(stream);
  } catch (...) {
    FImpl->Reset();
    throw;
  }
  LoadFromText(data);
}

std::string TDOMDocument::SaveToText() const {
  std::string s = Declaration;
  TWriter(s).Document(FImpl->Doc);
  return s;
}

void TDOMDocument::SaveToStream(TStream& stream) const {
  std::string s = SaveToText();
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

}  // namespace ostrel
