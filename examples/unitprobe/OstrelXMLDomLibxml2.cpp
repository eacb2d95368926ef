// The document model of files/OstrelXMLUtils.h over libxml2's tree, for the builds that take
// the platform's XML library (unitprobe). Handles are libxml2's node pointers; an attribute
// handle is an xmlAttr, or a namespace declaration (an xmlNs, marked in its lowest bit).
//
// libxml2 builds the tree, with three hooks of this model on its SAX callbacks: whitespace-only
// text is dropped unless it is an element's only child; every CDATA section stays a node of its
// own; an external entity is refused where it is referenced. It expands the internal entities
// (XML_PARSE_NOENT) within its own bounds, and reads nothing from outside the document: no
// network (XML_PARSE_NONET), no external DTD subset (no XML_PARSE_DTDLOAD), and an
// external-entity loader that refuses everything. A reference to an entity that is not declared
// is an error even where libxml2 only warns (a document with an unread external subset).
// Names are shown with their prefixes and namespace declarations as attributes (first among
// the element's attributes), read from libxml2's namespace records. Text that XML forbids is
// refused as libxml2 refuses it ("]]>" in text, "--" in a comment, a control-character
// reference), so a few documents that a lenient parser takes raise EXMLReadError here; the
// messages are libxml2's. libxml2 never reports on standard error.
//
// Writing is libxml2's serializer (xmlSaveDoc with XML_SAVE_FORMAT and XML_SAVE_NO_DECL) after
// the engine's declaration.
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "base/OstrelClassUtils.h"
#include "files/OstrelXMLDomInternal.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

namespace {

void FreeHolder(xmlNodePtr& holder) {
  if (holder) xmlFreeNode(holder);
  holder = nullptr;
}

}  // namespace

struct TDOMDocument::TImpl {
  xmlDocPtr Doc = nullptr;
  // An element outside the tree that holds the nodes out of it. Made on first use.
  xmlNodePtr Detached = nullptr;
  // Namespace declarations of freed or changed elements: nodes moved out of their scope may
  // still name them, so they live as long as the document.
  xmlNsPtr Retired = nullptr;
  // The texts of the views given out (libxml2 keeps qualified names and attribute values in
  // pieces), each kept once while the document lives.
  std::unordered_set<std::string> Viewed;

  TImpl() { Reset(); }
  std::string_view View(std::string text) { return *Viewed.insert(std::move(text)).first; }
  ~TImpl() { Free(); }
  // An empty document in place of the current one.
  void Reset();
  void Take(xmlDocPtr doc) {
    Free();
    Doc = doc;
  }
  xmlNodePtr DetachedNodes();

private:
  void Free() {
    FreeHolder(Detached);  // before the document: its names may live in the document's dictionary
    if (Retired) xmlFreeNsList(Retired);
    Retired = nullptr;
    if (Doc) xmlFreeDoc(Doc);
    Doc = nullptr;
  }
};

namespace {

constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr int SaveOptions = XML_SAVE_FORMAT | XML_SAVE_NO_DECL;
constexpr const char* Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

inline xmlNodePtr N(void* handle) { return static_cast<xmlNodePtr>(handle); }
inline const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
inline std::string S(const xmlChar* s) { return s ? std::string(C(s)) : std::string(); }
inline const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
inline bool IsType(xmlNodePtr n, xmlElementType t) { return n && n->type == t; }

// Attribute handles: an xmlAttr, or an xmlNs with its lowest bit set.
inline bool IsNamespace(void* a) { return reinterpret_cast<uintptr_t>(a) & 1; }
inline xmlAttrPtr Attr(void* a) { return static_cast<xmlAttrPtr>(a); }
inline xmlNsPtr Ns(void* a) { return reinterpret_cast<xmlNsPtr>(reinterpret_cast<uintptr_t>(a) & ~uintptr_t(1)); }
inline void* NsHandle(xmlNsPtr ns) { return ns ? reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(ns) | 1) : nullptr; }

template <class T>
T* Checked(T* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

inline TDOMNode H(TDOMDocument* d, xmlNodePtr n) { return TDOMNode::FromHandles(d, n); }
inline xmlNodePtr DetachedOf(const TDOMNode& n) { return n.OwnerDocument()->Impl().Detached; }

// A node the interface shows: not the holder of detached nodes.
inline TDOMNode Shown(const TDOMNode& from, xmlNodePtr n) {
  return n && n != DetachedOf(from) ? H(from.OwnerDocument(), n) : TDOMNode();
}

// The qualified name of a name in a namespace.
std::string Qualified(xmlNsPtr ns, const xmlChar* name) {
  return ns && ns->prefix ? S(ns->prefix) + ":" + S(name) : S(name);
}
bool QualifiedIs(xmlNsPtr ns, const xmlChar* name, std::string_view wanted) {
  if (!name) return false;
  if (ns && ns->prefix) {
    const std::string_view prefix = C(ns->prefix);
    return wanted.size() > prefix.size() && wanted.substr(0, prefix.size()) == prefix &&
           wanted[prefix.size()] == ':' && wanted.substr(prefix.size() + 1) == C(name);
  }
  return wanted == C(name);
}
std::string DeclarationName(xmlNsPtr ns) { return ns->prefix ? "xmlns:" + S(ns->prefix) : std::string("xmlns"); }

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InitializeLibxml2() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
  });
}

// Links `child` (unlinked) among the children of `parent`, before `ref` or at the end. Unlike
// xmlAddChild it never merges adjacent text nodes, so the handles stay valid.
void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
  child->parent = parent;
  child->next = ref;
  child->prev = ref ? ref->prev : parent->last;
  if (child->prev)
    child->prev->next = child;
  else
    parent->children = child;
  if (ref)
    ref->prev = child;
  else
    parent->last = child;
}

// The value of an attribute: its text children joined.
std::string AttributeValue(void* a) {
  if (IsNamespace(a)) return S(Ns(a)->href);
  std::string value;
  for (xmlNodePtr c = Attr(a)->children; c; c = c->next)
    if (c->content) value += C(c->content);
  return value;
}

// The attribute of element `node` named `name` (a handle), null when none.
void* FindAttribute(void* node, std::string_view name) {
  xmlNodePtr n = N(node);
  if (!IsType(n, XML_ELEMENT_NODE) || name.find('\0') != std::string_view::npos) return nullptr;
  if (name == "xmlns" || name.starts_with("xmlns:"))
    for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
      if (DeclarationName(ns) == name) return NsHandle(ns);
  for (xmlAttrPtr a = n->properties; a; a = a->next)
    if (QualifiedIs(a->ns, a->name, name)) return a;
  return nullptr;
}

// Replaces the value of an attribute by `value` (taken as it is).
void SetAttributeValue(void* a, const std::string& value) {
  if (IsNamespace(a)) {
    xmlNsPtr ns = Ns(a);
    const xmlChar* href = Checked(xmlStrdup(X(value)));
    xmlFree(const_cast<xmlChar*>(ns->href));
    ns->href = href;
    return;
  }
  xmlAttrPtr attr = Attr(a);
  xmlNodePtr text = Checked(xmlNewDocText(attr->doc, X(value)));
  if (attr->children) xmlFreeNodeList(attr->children);
  attr->children = attr->last = text;
  text->parent = reinterpret_cast<xmlNodePtr>(attr);
}

// Keeps the namespace declarations inside `top` alive with the document, before `top` is freed.
void RetireNamespaces(TDOMDocument::TImpl& impl, xmlNodePtr top) {
  xmlNodePtr n = top;
  while (n) {
    if (n->type == XML_ELEMENT_NODE && n->nsDef) {
      xmlNsPtr last = n->nsDef;
      while (last->next) last = last->next;
      last->next = impl.Retired;
      impl.Retired = n->nsDef;
      n->nsDef = nullptr;
    }
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != top && !n->next) n = n->parent;
    n = n == top ? nullptr : n->next;
  }
}

bool IsBlank(const xmlChar* ch, int len) {
  for (int i = 0; i < len; ++i)
    if (ch[i] != ' ' && ch[i] != '\t' && ch[i] != '\n' && ch[i] != '\r') return false;
  return true;
}

// --- Parsing ---------------------------------------------------------------------------------

// The first error of a parse (the fatal one when there is one), caught from libxml2.
struct TParse {
  xmlParserCtxtPtr Main = nullptr;
  bool Caught = false, Fatal = false;
  int Line = 0, Column = 0;
  std::string Message;

  void Catch(bool fatal, int line, int column, std::string message) {
    if (Fatal || (Caught && !fatal)) return;
    Caught = true;
    Fatal = fatal;
    Line = line;
    Column = column;
    Message = std::move(message);
  }
};
thread_local TParse* GParse = nullptr;

void CatchError(void*, xmlErrorPtr error) {
  TParse* p = GParse;
  if (!p || !error) return;
  // An undeclared entity is an error wherever libxml2 takes it for a warning.
  const bool undeclared = error->code == XML_WAR_UNDECLARED_ENTITY || error->code == XML_ERR_UNDECLARED_ENTITY;
  if (error->level < XML_ERR_ERROR && !undeclared) return;
  p->Catch(error->level == XML_ERR_FATAL || undeclared, error->line, error->int2,
           TrimRight(error->message ? error->message : ""));
  if (undeclared && p->Main) xmlStopParser(p->Main);
}

// An external entity is never read: its reference ends the parse.
xmlEntityPtr GetEntity(void* context, const xmlChar* name) {
  xmlEntityPtr entity = xmlSAX2GetEntity(context, name);
  if (entity && (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
                 entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY)) {
    if (TParse* p = GParse) {
      xmlParserCtxtPtr main = p->Main ? p->Main : static_cast<xmlParserCtxtPtr>(context);
      p->Catch(true, main->input ? main->input->line : 0, main->input ? main->input->col : 0,
               Format("Entity \"%s\" is external, and external entities are not read", C(name)));
      xmlStopParser(main);
    }
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    return nullptr;
  }
  return entity;
}

// Whitespace-only text is dropped where it stands between other nodes: it is kept when text
// goes on after it (more text, a reference), when it continues text, when it is the element's
// only child, and when it comes from a character reference.
bool DropsWhitespace(xmlParserCtxtPtr ctxt, const xmlChar* ch, int len) {
  xmlNodePtr node = ctxt->node;
  xmlParserInputPtr in = ctxt->input;
  if (!node || !in || !in->base || !in->end || !IsBlank(ch, len)) return false;
  const auto at = [](const xmlChar* p) { return reinterpret_cast<uintptr_t>(p); };
  // libxml2 hands a run of literal text from its input buffer; other text (a reference's) from
  // a buffer of its own, the input being after it.
  const bool literal = at(ch) >= at(in->base) && at(ch) < at(in->end);
  const xmlChar* next = literal ? ch + len : in->cur;
  if (!next || at(next) < at(in->base) || at(next) >= at(in->end)) return false;
  if (!literal && at(next) > at(in->base) && next[-1] == ';') return false;
  if (*next != '<') return false;
  if (node->last && node->last->type == XML_TEXT_NODE) return false;
  if (!node->children && next[1] == '/') return false;
  return true;
}

void Characters(void* context, const xmlChar* ch, int len) {
  if (DropsWhitespace(static_cast<xmlParserCtxtPtr>(context), ch, len)) return;
  xmlSAX2Characters(context, ch, len);
}

// Every CDATA section becomes a node of its own (libxml2 would join adjacent ones and drop
// empty ones).
void CDataBlock(void* context, const xmlChar* value, int length) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (!ctxt->node) return;
  xmlNodePtr section = xmlNewCDataBlock(ctxt->myDoc, value, length);
  if (!section) {
    xmlStopParser(ctxt);
    return;
  }
  LinkBefore(ctxt->node, section, nullptr);
}

// Parses `size` bytes into a new document owned by the caller; raises EXMLReadError.
xmlDocPtr Parse(const char* data, size_t size) {
  InitializeLibxml2();
  if (size > static_cast<size_t>(INT_MAX))
    xml_dom::RaiseParseError(1, 1, Format("Document too large (%d bytes)", static_cast<uint64_t>(size)));
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  TParse parse;
  parse.Main = ctxt;
  GParse = &parse;
  ctxt->sax->serror = CatchError;
  ctxt->sax->cdataBlock = CDataBlock;
  ctxt->sax->characters = Characters;
  ctxt->sax->ignorableWhitespace = Characters;
  ctxt->sax->getEntity = GetEntity;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, size ? data : "", static_cast<int>(size), nullptr, nullptr, ParseOptions);
  GParse = nullptr;
  const bool wellFormed = doc && ctxt->wellFormed && !parse.Fatal;
  if (!wellFormed && !parse.Caught) {
    if (xmlErrorPtr last = xmlCtxtGetLastError(ctxt); last && last->message)
      parse.Catch(true, last->line, last->int2, TrimRight(last->message));
    else
      parse.Catch(true, 1, 1, "Document is empty");
  }
  xmlFreeParserCtxt(ctxt);
  if (wellFormed && xmlDocGetRootElement(doc)) return doc;
  if (wellFormed) parse.Message = "No root element";
  if (doc) xmlFreeDoc(doc);
  xml_dom::RaiseParseError(parse.Line > 0 ? parse.Line : 1, parse.Column > 0 ? parse.Column : 1, parse.Message);
}

}  // namespace

void TDOMDocument::TImpl::Reset() {
  InitializeLibxml2();
  xmlDocPtr fresh = Checked(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  Take(fresh);
}

xmlNodePtr TDOMDocument::TImpl::DetachedNodes() {
  if (!Detached) Detached = Checked(xmlNewDocNode(Doc, nullptr, reinterpret_cast<const xmlChar*>("detached"), nullptr));
  return Detached;
}

// --- TDOMNode --------------------------------------------------------------------------------

TDOMNodeType TDOMNode::NodeType() const {
  if (FAttr) return TDOMNodeType::ntAttribute;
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
  if (FAttr) return IsNamespace(FAttr) ? DeclarationName(Ns(FAttr)) : Qualified(Attr(FAttr)->ns, Attr(FAttr)->name);
  xmlNodePtr n = N(FNode);
  if (!n) return std::string();
  switch (n->type) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_ELEMENT_NODE: return Qualified(n->ns, n->name);
    case XML_PI_NODE:
    case XML_DTD_NODE: return S(n->name);
    default: return std::string();
  }
}

std::string TDOMNode::TextUtf8() const {
  // (An attribute's view is a copy kept with the document: not made for this.)
  if (FAttr) return AttributeValue(FAttr);
  return std::string(TextView());
}

std::string_view TDOMNode::TextView() const {
  if (FAttr) return FDocument->Impl().View(AttributeValue(FAttr));
  xmlNodePtr n = N(FNode);
  if (!n) return std::string_view();
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return n->content ? std::string_view(C(n->content)) : std::string_view();
    default: return std::string_view();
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
  if (FAttr) return FromHandles(FDocument, FNode);
  xmlNodePtr n = N(FNode);
  return n && n->type != XML_DOCUMENT_NODE ? Shown(*this, n->parent) : TDOMNode();
}

TDOMNode TDOMNode::FirstChild() const {
  return !FAttr && HasChildList(N(FNode)) ? Shown(*this, N(FNode)->children) : TDOMNode();
}

TDOMNode TDOMNode::LastChild() const {
  return !FAttr && HasChildList(N(FNode)) ? Shown(*this, N(FNode)->last) : TDOMNode();
}

TDOMNode TDOMNode::NextSibling() const {
  xmlNodePtr n = N(FNode);
  if (FAttr || !n || n->type == XML_DOCUMENT_NODE || n->parent == DetachedOf(*this)) return TDOMNode();
  return Shown(*this, n->next);
}

TDOMNode TDOMNode::PreviousSibling() const {
  xmlNodePtr n = N(FNode);
  if (FAttr || !n || n->type == XML_DOCUMENT_NODE || n->parent == DetachedOf(*this)) return TDOMNode();
  return Shown(*this, n->prev);
}

bool TDOMNode::IsElementNamed(std::string_view name) const {
  xmlNodePtr n = N(FNode);
  return !FAttr && IsType(n, XML_ELEMENT_NODE) && QualifiedIs(n->ns, n->name, name);
}

// --- Attributes ------------------------------------------------------------------------------

TDOMAttr TDOMAttr::NextAttribute() const {
  if (!FAttr) return TDOMAttr();
  void* next = nullptr;
  if (!IsNamespace(FAttr)) next = Attr(FAttr)->next;
  else if (Ns(FAttr)->next) next = NsHandle(Ns(FAttr)->next);
  else next = N(FNode)->properties;
  return FromHandles(FDocument, FNode, next).AsAttr();
}

std::string_view TDOMElement::TagNameView() const {
  xmlNodePtr n = N(FNode);
  if (FAttr || !FDocument || !IsType(n, XML_ELEMENT_NODE)) return std::string_view();
  return FDocument->Impl().View(NodeNameUtf8());
}

void TDOMElement::AppendDescendantElements(std::vector<void*>& handles) const {
  const xmlNodePtr top = N(FNode);
  if (FAttr || !IsType(top, XML_ELEMENT_NODE)) return;
  const xmlNodePtr detached = DetachedOf(*this);
  for (xmlNodePtr n = top->children; n;) {
    xmlNodePtr next = nullptr;
    if (n->type == XML_ELEMENT_NODE && n != detached) {
      handles.push_back(n);
      next = n->children;
    }
    for (xmlNodePtr up = n; !next && up != top; up = up->parent) next = up->next;
    n = next;
  }
}

size_t TDOMElement::AttributeViews(std::span<TAttrView> views) const {
  size_t count = 0;
  for (TDOMAttr a = FirstAttribute(); a; a = a.NextAttribute(), ++count)
    if (count < views.size())
      views[count] = {FDocument->Impl().View(a.NodeNameUtf8()), FDocument->Impl().View(a.TextUtf8())};
  return count;
}

size_t TDOMElement::AttributeViews(std::span<TAttrView> views, size_t longSize) const {
  // (The values are measured whole here anyway: only the marking differs.)
  const size_t count = AttributeViews(views);
  for (size_t i = 0; i < std::min(count, views.size()); ++i)
    if (views[i].Value.size() >= longSize) views[i] = {views[i].Name, views[i].Value.substr(0, longSize), true};
  return count;
}

TDOMAttr TDOMElement::FirstAttribute() const {
  xmlNodePtr n = N(FNode);
  if (FAttr || !IsType(n, XML_ELEMENT_NODE)) return TDOMAttr();
  return FromHandles(FDocument, n, n->nsDef ? NsHandle(n->nsDef) : static_cast<void*>(n->properties)).AsAttr();
}

TDOMAttr TDOMElement::GetAttributeNode(std::string_view name) const {
  if (FAttr) return TDOMAttr();
  return FromHandles(FDocument, FNode, FindAttribute(FNode, name)).AsAttr();
}

void TDOMElement::SetAttribute(std::string_view name, std::string_view value) const {
  xmlNodePtr n = N(FNode);
  if (FAttr || !IsType(n, XML_ELEMENT_NODE)) throw EDOMHierarchyRequest("Element.SetAttribute");
  xml_dom::CheckText(value, TDOMNodeType::ntAttribute);
  const std::string text(value);
  if (void* a = FindAttribute(FNode, name)) {
    SetAttributeValue(a, text);
    return;
  }
  xml_dom::CheckName(name);
  Checked(xmlNewProp(n, X(std::string(name)), X(text)));
  FDocument->NoteChange();
}

bool TDOMElement::RemoveAttribute(std::string_view name) const {
  void* a = FindAttribute(FNode, name);
  if (!a) return false;
  if (IsNamespace(a)) {
    // Out of the element's declarations, kept alive: names in the subtree may still use it.
    xmlNsPtr ns = Ns(a);
    xmlNsPtr* link = &N(FNode)->nsDef;
    while (*link != ns) link = &(*link)->next;
    *link = ns->next;
    ns->next = FDocument->Impl().Retired;
    FDocument->Impl().Retired = ns;
  } else if (xmlRemoveProp(Attr(a)) != 0) {
    return false;
  }
  FDocument->NoteChange();
  return true;
}

// --- Tree primitives -------------------------------------------------------------------------

namespace xml_dom {

TDOMNode CreateNode(TDOMDocument& document, TDOMNodeType type, std::string_view text, TDOMNode parent) {
  TDOMDocument::TImpl& impl = document.Impl();
  xmlNodePtr holder = parent ? N(parent.Handle()) : impl.DetachedNodes();
  const std::string s(text);
  xmlNodePtr n = nullptr;
  switch (type) {
    case TDOMNodeType::ntElement: n = xmlNewDocNode(impl.Doc, nullptr, X(s), nullptr); break;
    case TDOMNodeType::ntText: n = xmlNewDocText(impl.Doc, X(s)); break;
    case TDOMNodeType::ntComment: n = xmlNewDocComment(impl.Doc, X(s)); break;
    case TDOMNodeType::ntCData:
      if (s.size() > static_cast<size_t>(INT_MAX)) throw EDOMInvalidCharacter("XML text too long");
      n = xmlNewCDataBlock(impl.Doc, X(s), static_cast<int>(s.size()));
      break;
    default: throw EInvalidArgument("This kind of node cannot be created");
  }
  LinkBefore(holder, Checked(n), nullptr);
  return H(&document, n);
}

void SetValue(TDOMNode node, std::string_view value) {
  const std::string text(value);
  if (node.AttrHandle())
    SetAttributeValue(node.AttrHandle(), text);
  else
    xmlNodeSetContent(N(node.Handle()), X(text));
}

void MoveBefore(TDOMNode parent, TDOMNode child, TDOMNode refChild) {
  xmlNodePtr c = N(child.Handle());
  xmlUnlinkNode(c);
  LinkBefore(N(parent.Handle()), c, N(refChild.Handle()));
}

void Detach(TDOMNode node) {
  xmlNodePtr n = N(node.Handle());
  if (n->type == XML_DTD_NODE) throw EDOMHierarchyRequest("Node.RemoveChild");
  xmlUnlinkNode(n);
  LinkBefore(node.OwnerDocument()->Impl().DetachedNodes(), n, nullptr);
}

void FreeDetached(TDOMNode node) {
  xmlNodePtr n = N(node.Handle());
  xmlUnlinkNode(n);
  RetireNamespaces(node.OwnerDocument()->Impl(), n);
  xmlFreeNode(n);
}

}  // namespace xml_dom

// --- TDOMDocument ----------------------------------------------------------------------------

TDOMDocument::TDOMDocument() : FImpl(std::make_unique<TImpl>()) {}
TDOMDocument::~TDOMDocument() = default;

TDOMNode TDOMDocument::AsNode() const {
  return H(const_cast<TDOMDocument*>(this), reinterpret_cast<xmlNodePtr>(FImpl->Doc));
}

void TDOMDocument::Clear() {
  FImpl->Reset();
  NoteChange();
}

void TDOMDocument::LoadFromText(std::string_view data) {
  NoteChange();
  xmlDocPtr doc;
  try {
    doc = Parse(data.data(), data.size());
  } catch (...) {
    FImpl->Reset();
    throw;
  }
  FImpl->Take(doc);
}

void TDOMDocument::LoadFromStream(TStream& stream) {
  std::string data;
  try {
    data = xml_dom::ReadDocumentText(stream);
  } catch (...) {
    FImpl->Reset();
    NoteChange();
    throw;
  }
  LoadFromText(data);
}

std::string TDOMDocument::SaveToText() const {
  xmlBufferPtr buffer = Checked(xmlBufferCreate());
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", SaveOptions);
  if (!save) {
    xmlBufferFree(buffer);
    throw std::bad_alloc();
  }
  xmlSaveDoc(save, FImpl->Doc);
  xmlSaveClose(save);
  std::string s = Declaration;
  s.append(C(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return s;
}

void TDOMDocument::SaveToStream(TStream& stream) const {
  std::string s = SaveToText();
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

}  // namespace ostrel
