// The backend-neutral part of the XML helpers: the document model's operations built on the
// backend's few primitives, typed attribute readers, child rules, text, iterators, documents
// by URL and the enciphered form.
#include "files/OstrelXMLUtils.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "base/OstrelClassUtils.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelGzip.h"
#include "files/OstrelSafeSave.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLDomInternal.h"

namespace ostrel {

namespace {

// `kind` is the type word shown in the message, such as "string" or "URL". It never returns, so
// the required readers can go straight on to return their value after the test.
[[noreturn]] void RaiseMissing(const TDOMElement& e, std::string_view kind, std::string_view name) {
  throw EDOMAttributeMissing(Format("Missing required (%s) attribute \"%s\" on element \"%s\"",
                                    kind, name, e.TagNameUtf8()));
}

[[noreturn]] void RaiseInvalidInteger(const std::string& s) {
  throw EConvertError("\"" + s + "\" is an invalid integer");
}

}  // namespace

// Works byte by byte without decoding UTF-8: a byte of 0x80 or above passes anywhere, so non-ASCII
// letters are accepted as whole sequences. Digits, "-" and "." pass from the second byte on, so
// "a-1" is valid while "-a" and the empty name are not.
bool IsValidXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!(start || (i > 0 && other))) return false;
  }
  return true;
}

// --- What the backends share ---------------------------------------------------------------

namespace xml_dom {

void CheckName(std::string_view name) {
  if (!IsValidXmlName(name)) throw EDOMInvalidCharacter("Invalid XML name \"" + std::string(name) + "\"");
}

// The zero byte is refused for every node type; the other rules depend on `type`. Text for an
// element or a text node may hold "--", which a comment may not.
void CheckText(std::string_view text, TDOMNodeType type) {
  if (text.find('\0') != std::string_view::npos)
    throw EDOMInvalidCharacter("XML text cannot hold a zero byte");
  // The last character counts too: a comment ending in "-" would be written as "--->", which puts
  // "--" inside the comment.
  if (type == TDOMNodeType::ntComment &&
      (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-')))
    throw EDOMInvalidCharacter("An XML comment cannot hold \"--\" or end with \"-\"");
  if (type == TDOMNodeType::ntProcessingInstruction && text.find("?>") != std::string_view::npos)
    throw EDOMInvalidCharacter("An XML processing instruction cannot hold \"?>\"");
}

void RaiseParseError(int64_t line, int64_t column, std::string_view reason) {
  throw EXMLReadError(Format("Error when reading XML: line %d, column %d: %s", line, column, reason));
}

// A negative setting is treated as 0, so then any document with at least one byte is refused.
int64_t DocumentByteLimit() { return std::max<int64_t>(ContentLimits().FileByteSize, 0); }

void RaiseDocumentTooLarge() {
  throw EXMLReadError(
      Format("Error when reading XML: the document is larger than %d bytes, the limit of one file", DocumentByteLimit()));
}

// Reads the stream to its end in pieces of at most 64 KB, so the size need not be known
// beforehand. A read result of 0 or less ends the loop.
std::string ReadDocumentText(TStream& stream) {
  const int64_t limit = DocumentByteLimit();
  std::string text;
  char piece[65536];
  for (;;) {
    const int64_t n = stream.Read(piece, sizeof(piece));
    if (n <= 0) break;
    // Tested before the append, so the text held in memory never passes the limit. With a limit of
    // 100 and 60 bytes held, a piece of 50 raises, while one of 40 fits exactly.
    if (int64_t(text.size()) + n > limit) RaiseDocumentTooLarge();
    text.append(piece, size_t(n));
  }
  return text;
}

}  // namespace xml_dom

// --- Nodes -----------------------------------------------------------------------------------

namespace {

bool TakesChildren(TDOMNodeType t) { return t == TDOMNodeType::ntElement || t == TDOMNodeType::ntDocument; }

// Raises unless `parent` may take `child` in the place of `replaced` (null: as a new child).
void CheckInsert(const TDOMNode& parent, const TDOMNode& child, const TDOMNode& replaced,
                 std::string_view situation) {
  // Null handles are refused first because the tests below ask both nodes for their document and
  // type.
  if (!parent || !child) throw EDOMHierarchyRequest(situation);
  if (child.OwnerDocument() != parent.OwnerDocument()) throw EDOMWrongDocument(situation);
  const TDOMNodeType p = parent.NodeType(), c = child.NodeType();
  // Attributes, documents and document types are not in this list, so they cannot be placed by the
  // insert methods.
  const bool movable = c == TDOMNodeType::ntElement || c == TDOMNodeType::ntText || c == TDOMNodeType::ntCData ||
                       c == TDOMNodeType::ntComment || c == TDOMNodeType::ntProcessingInstruction;
  if (!TakesChildren(p) || !movable) throw EDOMHierarchyRequest(situation);
  if (p == TDOMNodeType::ntDocument) {
    if (c == TDOMNodeType::ntText || c == TDOMNodeType::ntCData) throw EDOMHierarchyRequest(situation);
    if (c == TDOMNodeType::ntElement) {
      // A second root is refused, with two exceptions: the present root may be moved among the
      // document's children, and a new element may come in when the present root is the node being
      // replaced.
      const TDOMElement root = parent.OwnerDocument()->DocumentElement();
      if (root && root != replaced && root != child) throw Exception("There can be only one root element!");
    }
  }
  // A node holds its ancestors only when it has children (nodes are added to deep trees).
  if (child == parent) throw EDOMHierarchyRequest(situation);
  // A node without children cannot be an ancestor of `parent`, so the walk to the root is skipped
  // for it. Without the walk, a node put below its own descendant would form a ring cut off from
  // the document.
  if (child.FirstChild())
    for (TDOMNode n = parent; n; n = n.ParentNode())
      if (n == child) throw EDOMHierarchyRequest(situation);
}

// A child of `parent` that is not an attribute.
bool IsChildOf(const TDOMNode& node, const TDOMNode& parent) {
  // The attribute test is needed because an attribute handle keeps its owner element as its node,
  // as OwnerElement shows, and so could be taken for that element.
  return node && !node.AttrHandle() && node.ParentNode() == parent;
}

}  // namespace

std::string TDOMNode::GetTextContent() const {
  const TDOMNodeType type = NodeType();
  // Nodes that take no children, attributes among them, give their own text; elements and
  // documents gather the text below them.
  if (!TakesChildren(type)) return TextUtf8();
  std::string result;
  // Document order without recursion: down to the first child, else to the next sibling of
  // the nearest node that has one.
  TDOMNode n = FirstChild();
  // For <a>x<b>y</b>z</a> the walk takes x, goes down into b for y, climbs back to b because y has
  // no sibling, goes on to z, then climbs to <a> and stops, giving "xyz". Comments and processing
  // instructions add nothing.
  while (n) {
    const TDOMNodeType t = n.NodeType();
    if (t == TDOMNodeType::ntText || t == TDOMNodeType::ntCData) result += n.TextUtf8();
    if (TDOMNode c = n.FirstChild()) {
      n = c;
      continue;
    }
    while (n && n != *this && !n.NextSibling()) n = n.ParentNode();
    // Having climbed back to the starting node means the end; taking its sibling would run on into
    // text outside this node.
    n = n && n != *this ? n.NextSibling() : TDOMNode();
  }
  return result;
}

void TDOMNode::SetTextContent(std::string_view value) const {
  const TDOMNodeType type = NodeType();
  if (type == TDOMNodeType::ntElement) {
    // The text is checked before any child is freed, so a refused value leaves the element as it
    // was.
    xml_dom::CheckText(value, TDOMNodeType::ntText);
    while (TDOMNode c = FirstChild()) c.Free();
    // An empty value leaves the element with no children at all, not with an empty text node.
    if (!value.empty()) AppendChild(FDocument->CreateTextNode(value));
  } else if (type != TDOMNodeType::ntDocument) {
    // Document nodes are passed over without an error; for other types SetNodeValue decides
    // whether the value can be set.
    SetNodeValue(value);
  }
}

TDOMNodeList TDOMNode::ChildNodes() const { return TDOMNodeList(*this); }

TDOMNamedNodeMap TDOMNode::GetAttributes() const {
  TDOMElement e = AsElement();
  return e ? TDOMNamedNodeMap(e) : TDOMNamedNodeMap();
}

// Compares the node name of direct children of any type, not just elements, and does not look
// deeper. FirstChildElement is the variant limited to elements.
TDOMNode TDOMNode::FindNode(std::string_view name) const {
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling())
    if (n.NodeNameUtf8() == name) return n;
  return TDOMNode();
}

TDOMNode TDOMNode::InsertBefore(TDOMNode newChild, TDOMNode refChild) const {
  constexpr std::string_view situation = "Node.InsertBefore";
  // `refChild` is not given as replaced, since it stays in place: an element put before the
  // present root is still refused as a second root.
  CheckInsert(*this, newChild, TDOMNode(), situation);
  // A null `refChild` is allowed and puts the node last, as in AppendChild.
  if (refChild && !IsChildOf(refChild, *this)) throw EDOMNotFound(situation);
  // A node placed before itself is already where it belongs, so nothing moves and the change count
  // stays as it is.
  if (refChild == newChild) return newChild;
  xml_dom::MoveBefore(*this, newChild, refChild);
  // The node lists and attribute maps compare this change count with the one they stored; without
  // the call they would go on using places and counts from before the move.
  FDocument->NoteChange();
  return newChild;
}

TDOMNode TDOMNode::AppendChild(TDOMNode newChild) const {
  CheckInsert(*this, newChild, TDOMNode(), "Node.AppendChild");
  xml_dom::MoveBefore(*this, newChild, TDOMNode());
  FDocument->NoteChange();
  return newChild;
}

TDOMNode TDOMNode::ReplaceChild(TDOMNode newChild, TDOMNode oldChild) const {
  constexpr std::string_view situation = "Node.ReplaceChild";
  if (!IsChildOf(oldChild, *this)) throw EDOMNotFound(situation);
  if (oldChild.NodeType() == TDOMNodeType::ntDocumentType) throw EDOMHierarchyRequest(situation);
  // Passing `oldChild` lets a new root element take the place of the present one, which a plain
  // insert would refuse.
  CheckInsert(*this, newChild, oldChild, situation);
  if (newChild == oldChild) return oldChild;
  // The new node goes in first, with the old one marking the place; detaching first would lose the
  // position. The early return above keeps a node from being moved before itself and then
  // detached.
  xml_dom::MoveBefore(*this, newChild, oldChild);
  xml_dom::Detach(oldChild);
  FDocument->NoteChange();
  // The replaced node is detached but not freed: the caller may insert it again or call Free on
  // it, as ReplaceDocumentElement does.
  return oldChild;
}

// Takes the child out of the tree without freeing it, so it can be inserted elsewhere in the same
// document or freed by the caller.
TDOMNode TDOMNode::DetachChild(TDOMNode child) const {
  if (!*this || !IsChildOf(child, *this)) throw EDOMNotFound("Node.RemoveChild");
  if (child.NodeType() == TDOMNodeType::ntDocumentType) throw EDOMHierarchyRequest("Node.RemoveChild");
  xml_dom::Detach(child);
  FDocument->NoteChange();
  return child;
}

// Freeing a null handle does nothing. Other handles to the freed node must not be used afterwards,
// as they are not reset here.
void TDOMNode::Free() const {
  if (!*this) return;
  // An attribute is not a child node, so it is removed by name through its owner element instead
  // of being detached.
  if (FAttr) {
    AsAttr().OwnerElement().RemoveAttribute(NodeNameUtf8());
    return;
  }
  if (NodeType() == TDOMNodeType::ntDocument) throw EInvalidOperation("The document node cannot be freed");
  // The node must be out of the tree before it is freed, or its neighbours would still lead to it.
  // One that was never inserted, or is already detached, has no parent and skips this step.
  if (ParentNode()) xml_dom::Detach(*this);
  xml_dom::FreeDetached(*this);
  FDocument->NoteChange();
}

namespace {

// A handle of class T to the node of `n` when `ok`, else a null one.
template <class T>
T HandleIf(const TDOMNode& n, bool ok) {
  T t;
  // Assigning through the TDOMNode base fills in the handle without T needing a constructor from a
  // plain node. A node of the wrong type gives a null handle, not an exception, so callers can
  // test the result.
  if (ok) static_cast<TDOMNode&>(t) = n;
  return t;
}

}  // namespace

TDOMElement TDOMNode::AsElement() const { return HandleIf<TDOMElement>(*this, NodeType() == TDOMNodeType::ntElement); }
TDOMAttr TDOMNode::AsAttr() const { return HandleIf<TDOMAttr>(*this, FAttr != nullptr); }
TDOMText TDOMNode::AsText() const { return HandleIf<TDOMText>(*this, NodeType() == TDOMNodeType::ntText); }
TDOMComment TDOMNode::AsComment() const { return HandleIf<TDOMComment>(*this, NodeType() == TDOMNodeType::ntComment); }
TDOMCDATASection TDOMNode::AsCDATASection() const {
  return HandleIf<TDOMCDATASection>(*this, NodeType() == TDOMNodeType::ntCData);
}
// Groups the three types that hold character data; a processing instruction is left out although
// SetNodeValue accepts it.
TDOMCharacterData TDOMNode::AsCharacterData() const {
  const TDOMNodeType t = NodeType();
  return HandleIf<TDOMCharacterData>(
      *this, t == TDOMNodeType::ntText || t == TDOMNodeType::ntCData || t == TDOMNodeType::ntComment);
}

void TDOMNode::SetNodeValue(std::string_view value) const {
  const TDOMNodeType type = NodeType();
  const bool settable = type == TDOMNodeType::ntAttribute || type == TDOMNodeType::ntText ||
                        type == TDOMNodeType::ntCData || type == TDOMNodeType::ntComment ||
                        type == TDOMNodeType::ntProcessingInstruction;
  // Elements, documents and other types without a settable value are left alone without an error.
  if (!settable) return;
  xml_dom::CheckText(value, type);
  // No change is noted here because the list caches hold places and counts, which a new value does
  // not alter.
  xml_dom::SetValue(*this, value);
}

// An attribute handle holds its owner's node next to the attribute itself, so dropping the
// attribute part gives the element without a search.
TDOMElement TDOMAttr::OwnerElement() const { return TDOMNode::FromHandles(FDocument, FNode).AsElement(); }

// --- Node lists and attribute maps -----------------------------------------------------------

namespace {

// Item `index` of a sequence that starts at `first` and goes on by `next` (and back by `prev`
// when given), stepping from the cached place when that is nearer.
template <class Next, class Prev>
TDOMNode CachedItem(detail::TDOMIndexCache& cache, const TDOMDocument* document, int64_t index,
                    TDOMNode (*first)(const TDOMNode&), const TDOMNode& owner, Next next, Prev prev) {
  if (!document || index < 0) return TDOMNode();
  // Any change noted by the document, even in another branch, drops the cached place and count.
  // The value -1 marks both as unknown.
  if (cache.Changes != document->Changes()) cache = {document->Changes(), -1, -1, TDOMNode()};
  if (cache.Count >= 0 && index >= cache.Count) return TDOMNode();
  int64_t at = 0;
  TDOMNode n;
  // The cached place is used when it is no farther from `index` than the start is, and a step back
  // also needs `prev`. From a cached 10, index 7 takes 3 steps back, while index 2 would take 8
  // and so begins at the first item. A loop over rising indexes costs one step per item.
  if (cache.Index >= 0 && (cache.Index <= index || prev) &&
      std::abs(cache.Index - index) <= index) {
    at = cache.Index;
    n = cache.Node;
  } else {
    n = first(owner);
  }
  while (n && at < index) {
    n = next(n);
    ++at;
  }
  // Attribute maps pass nullptr for `prev`, which cannot be called, so this loop must be left out
  // when the template is built for them.
  if constexpr (!std::is_same_v<Prev, std::nullptr_t>) {
    while (n && at > index) {
      n = prev(n);
      --at;
    }
  }
  if (!n) {
    // Running off the end reveals the length: index 5 of three items stops with `at` at 3. Later
    // lookups past the end then return at once, and the cached place stays usable.
    cache.Count = at;
    return TDOMNode();
  }
  cache.Index = index;
  cache.Node = n;
  return n;
}

// Counts by walking the whole sequence once, then answers from the cache until the document notes
// a change. The cache is shared with CachedItem, so a count found there by running off the end is
// used here too.
template <class Next>
int64_t CachedCount(detail::TDOMIndexCache& cache, const TDOMDocument* document, TDOMNode first, Next next) {
  if (!document) return 0;
  if (cache.Changes != document->Changes()) cache = {document->Changes(), -1, -1, TDOMNode()};
  if (cache.Count < 0) {
    int64_t count = 0;
    for (TDOMNode n = first; n; n = next(n)) ++count;
    cache.Count = count;
  }
  return cache.Count;
}

TDOMNode FirstChildOf(const TDOMNode& n) { return n.FirstChild(); }
// Lists and maps both go through the plain TDOMNode type in CachedItem, so the attribute helpers
// turn the node back into the handle that offers the step they need.
TDOMNode FirstAttributeOf(const TDOMNode& n) { return n.AsElement().FirstAttribute(); }
TDOMNode NextSiblingOf(const TDOMNode& n) { return n.NextSibling(); }
TDOMNode PreviousSiblingOf(const TDOMNode& n) { return n.PreviousSibling(); }
TDOMNode NextAttributeOf(const TDOMNode& n) { return n.AsAttr().NextAttribute(); }

}  // namespace

int64_t TDOMNodeList::Count() const {
  return CachedCount(FCache, FParent.OwnerDocument(), FParent.FirstChild(), NextSiblingOf);
}

// Indexes start at 0; a negative index or one past the end gives a null node.
TDOMNode TDOMNodeList::GetItem(int64_t index) const {
  return CachedItem(FCache, FParent.OwnerDocument(), index, FirstChildOf, FParent, NextSiblingOf,
                    PreviousSiblingOf);
}

TDOMNamedNodeMap::TDOMNamedNodeMap(TDOMElement owner) : FOwner(owner) {}

int64_t TDOMNamedNodeMap::Length() const {
  return CachedCount(FCache, FOwner.OwnerDocument(), FOwner.AsElement().FirstAttribute(), NextAttributeOf);
}

TDOMAttr TDOMNamedNodeMap::GetItem(int64_t index) const {
  // With no step back, a lower index than the cached one starts again from the first attribute, so
  // reading a map from last to first walks it anew for each item.
  return CachedItem(FCache, FOwner.OwnerDocument(), index, FirstAttributeOf, FOwner, NextAttributeOf,
                    nullptr)
      .AsAttr();
}

// Looks the name up in the element itself, so the cached place plays no part. A map without an
// owner gives a null attribute.
TDOMAttr TDOMNamedNodeMap::GetNamedItem(std::string_view name) const {
  return FOwner ? FOwner.AsElement().GetAttributeNode(name) : TDOMAttr();
}

void TDOMNamedNodeMap::InvalidateMap() const { FCache = {}; }

// --- Attribute readers ----------------------------------------------------------------------

std::string TDOMElement::GetAttribute(std::string_view name) const {
  TDOMAttr a = GetAttributeNode(name);
  // A missing attribute and an empty one both give an empty string; AttributeString tells them
  // apart.
  return a ? a.ValueUtf8() : std::string();
}

// The typed readers rest on this method. When the attribute is missing it returns false and leaves
// `value` untouched, which the readers with a default rely on.
bool TDOMElement::AttributeString(std::string_view name, std::string& value) const {
  TDOMAttr a = GetAttributeNode(name);
  if (!a) return false;
  value = a.ValueUtf8();
  return true;
}


bool TDOMElement::AttributeURL(std::string_view name, std::string_view baseUrl,
                               std::string& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  // The attribute's text is resolved against `baseUrl`; a missing attribute returns before this
  // and does not yield the base URL.
  value = CombineUrl(baseUrl, s);
  return true;
}

bool TDOMElement::AttributeCardinal(std::string_view name, uint32_t& value) const {
  int64_t v;
  if (!AttributeInt64(name, v)) return false;
  // The number is read as a signed 64-bit one and its low 32 bits are kept, so "-1" gives
  // 4294967295. Text that is no integer raises in AttributeInt64.
  value = static_cast<uint32_t>(static_cast<uint64_t>(v));
  return true;
}

bool TDOMElement::AttributeInteger(std::string_view name, int32_t& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  // False means only that the attribute is missing; text that is no integer raises EConvertError
  // instead. AttributeIntegerDef therefore does not hide a malformed number behind its default.
  if (!TryStrToInt(s, value)) RaiseInvalidInteger(s);
  return true;
}

bool TDOMElement::AttributeInt64(std::string_view name, int64_t& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  if (!TryStrToInt64(s, value)) RaiseInvalidInteger(s);
  return true;
}

// Has its own unsigned conversion because values above the signed 64-bit range, such as
// 18446744073709551615, would not fit through AttributeInt64.
bool TDOMElement::AttributeQWord(std::string_view name, uint64_t& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  if (!TryStrToUInt64(s, value)) RaiseInvalidInteger(s);
  return true;
}

bool TDOMElement::AttributeSingle(std::string_view name, float& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  value = static_cast<float>(StrToFloatWithDot(s));
  return true;
}

bool TDOMElement::AttributeFloat(std::string_view name, double& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  value = StrToFloatWithDot(s);
  return true;
}

// Unlike the integer readers, this returns false for an unknown word as well as for a missing
// attribute, and leaves `value` untouched in both cases. Case does not matter for "true" and
// "false"; "1" is not accepted.
bool TDOMElement::AttributeBoolean(std::string_view name, bool& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  if (SameText(s, "true")) value = true;
  else if (SameText(s, "false")) value = false;
  else return false;
  return true;
}

bool TDOMElement::AttributeVector3(std::string_view name, TVector3& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  value = ParseVector3(s);
  return true;
}

std::string TDOMElement::AttributeStringRequired(std::string_view name) const {
  std::string v;
  if (!AttributeString(name, v)) RaiseMissing(*this, "string", name);
  return v;
}

std::string TDOMElement::AttributeURLRequired(std::string_view name, std::string_view baseUrl) const {
  std::string v;
  if (!AttributeURL(name, baseUrl, v)) RaiseMissing(*this, "URL", name);
  return v;
}

uint32_t TDOMElement::AttributeCardinalRequired(std::string_view name) const {
  uint32_t v = 0;
  if (!AttributeCardinal(name, v)) RaiseMissing(*this, "unsigned integer", name);
  return v;
}

int32_t TDOMElement::AttributeIntegerRequired(std::string_view name) const {
  int32_t v = 0;
  if (!AttributeInteger(name, v)) RaiseMissing(*this, "integer", name);
  return v;
}

uint64_t TDOMElement::AttributeQWordRequired(std::string_view name) const {
  uint64_t v = 0;
  if (!AttributeQWord(name, v)) RaiseMissing(*this, "unsigned 64-bit integer", name);
  return v;
}

bool TDOMElement::AttributeBooleanRequired(std::string_view name) const {
  bool v = false;
  // False may mean a missing attribute or an unknown word, so the message names both, which
  // RaiseMissing does not.
  if (!AttributeBoolean(name, v))
    throw EDOMAttributeMissing(
        Format("Missing (or has an invalid value) required (boolean) attribute \"%s\" on "
               "element \"%s\"",
               name, TagNameUtf8()));
  return v;
}

std::string TDOMElement::AttributeStringDef(std::string_view name,
                                            std::string_view defaultValue) const {
  std::string v;
  if (!AttributeString(name, v)) v = std::string(defaultValue);
  return v;
}

int32_t TDOMElement::AttributeIntegerDef(std::string_view name, int32_t defaultValue) const {
  int32_t v = defaultValue;
  // The result can be ignored because `v` already holds the default and a missing attribute leaves
  // it there.
  AttributeInteger(name, v);
  return v;
}

uint32_t TDOMElement::AttributeCardinalDef(std::string_view name, uint32_t defaultValue) const {
  uint32_t v = defaultValue;
  AttributeCardinal(name, v);
  return v;
}

float TDOMElement::AttributeSingleDef(std::string_view name, float defaultValue) const {
  float v = defaultValue;
  AttributeSingle(name, v);
  return v;
}

double TDOMElement::AttributeFloatDef(std::string_view name, double defaultValue) const {
  double v = defaultValue;
  AttributeFloat(name, v);
  return v;
}

bool TDOMElement::AttributeBooleanDef(std::string_view name, bool defaultValue) const {
  bool v = defaultValue;
  // The default covers an unknown word too, so "yes" gives `defaultValue` and no error.
  if (!AttributeBoolean(name, v)) v = defaultValue;
  return v;
}

void TDOMElement::AttributeSet(std::string_view name, uint64_t value) const {
  // The number becomes text first, and the explicit string_view selects the text overload. The
  // temporary string lives until that call has returned.
  AttributeSet(name, std::string_view(UIntToStr(value)));
}

TVector3 TDOMElement::AttributeVector3(std::string_view name) const {
  TVector3 v;
  bool found = false;
  try {
    found = AttributeVector3(name, v);
  } catch (const EConvertError&) {
    found = false;
  }
  if (!found)
    throw EDOMAttributeMissing(
        Format("Missing (or has an invalid value) required (vector3) attribute \"%s\" on element \"%s\"",
               name, TagNameUtf8()));
  return v;
}

// --- Children and text ----------------------------------------------------------------------

namespace {

// A new last child of `parent` (made in place: moving a node into a deep tree costs a walk to
// the root).
TDOMNode AppendNew(const TDOMElement& parent, TDOMNodeType type, std::string_view text) {
  // `text` is the name for an element and the content for the other types. The ancestor and
  // document tests of CheckInsert are not needed, since a node just made has no children and
  // belongs to the parent's document.
  if (parent.NodeType() != TDOMNodeType::ntElement) throw EDOMHierarchyRequest("Node.AppendChild");
  if (type == TDOMNodeType::ntElement)
    xml_dom::CheckName(text);
  else
    xml_dom::CheckText(text, type);
  // Passing the parent makes the node in place; the document's Create methods pass a null one and
  // get a node outside the tree.
  TDOMNode n = xml_dom::CreateNode(*parent.OwnerDocument(), type, text, parent);
  parent.OwnerDocument()->NoteChange();
  return n;
}

}  // namespace

// The new element is added last even if one of the same name exists; names are not required to be
// unique.
TDOMElement TDOMElement::CreateChild(std::string_view name) const {
  return AppendNew(*this, TDOMNodeType::ntElement, name).AsElement();
}

TDOMText TDOMElement::AppendText(std::string_view text) const {
  return AppendNew(*this, TDOMNodeType::ntText, text).AsText();
}

TDOMCDATASection TDOMElement::AppendCData(std::string_view text) const {
  return AppendNew(*this, TDOMNodeType::ntCData, text).AsCDATASection();
}

TDOMComment TDOMElement::AppendComment(std::string_view text) const {
  return AppendNew(*this, TDOMNodeType::ntComment, text).AsComment();
}

// Meant for a child that should occur once. With `required`, none or several raise; without it,
// both cases give a null element, so a caller cannot tell two children from none.
// FirstChildElement accepts repeats and takes the first.
TDOMElement TDOMElement::ChildElement(std::string_view name, bool required) const {
  TDOMElement found;
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling()) {
    if (!n.IsElementNamed(name)) continue;
    if (found) {
      if (required)
        throw EDOMChildElementError(Format("Child \"%s\" occurs more than once", name));
      return TDOMElement();
    }
    found = n.AsElement();
  }
  if (!found && required) throw EDOMChildElementError(Format("Child \"%s\" not found", name));
  return found;
}

TDOMElement TDOMElement::FirstChildElement(std::string_view name) const {
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling())
    if (n.IsElementNamed(name)) return n.AsElement();
  return TDOMElement();
}

// Joins the direct text nodes, so <a>x<!--c-->y</a> gives "xy". CDATA sections are skipped here,
// whereas GetTextContent includes them and also goes down into child elements instead of raising.
std::string TDOMElement::TextData() const {
  std::string result;
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling()) {
    switch (n.NodeType()) {
      case TDOMNodeType::ntText: result += n.TextUtf8(); break;
      case TDOMNodeType::ntElement:
        throw Exception(Format("Child elements not allowed within element <%s>, but found %s",
                               TagNameUtf8(), n.NodeNameUtf8()));
      default: break;
    }
  }
  return result;
}

// Spares the copy when there is at most one text node. The view may refer to the node's own text
// or to `storage`, so the caller must keep `storage` alive and the text unchanged while using it.
std::string_view TDOMElement::TextDataView(std::string& storage) const {
  TDOMNode text;
  int texts = 0;
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling()) {
    const TDOMNodeType type = n.NodeType();
    if (type == TDOMNodeType::ntText) {
      text = n;
      ++texts;
    } else if (type == TDOMNodeType::ntElement) {
      return storage = TextData();  // raises
    }
  }
  if (texts <= 1) return text ? text.TextView() : std::string_view();
  // Several text nodes are not one contiguous run of characters, so they are joined in `storage`.
  // This happens, for example, when a comment divides the text.
  return storage = TextData();
}

std::unique_ptr<TXMLElementIterator> TDOMElement::ChildrenIterator() const {
  return std::make_unique<TXMLElementIterator>(*this);
}

std::unique_ptr<TXMLElementFilteringIterator> TDOMElement::ChildrenIterator(
    std::string_view childName) const {
  return std::make_unique<TXMLElementFilteringIterator>(*this, childName);
}

// --- Iterators -------------------------------------------------------------------------------

TXMLElementIterator::TXMLElementIterator(TDOMElement parent) : FParent(parent) {}

bool TXMLElementIterator::GetNext() {
  // The step from the current node is taken at the next call, so the loop body must not free or
  // detach that node. After the end FNode stays null and further calls return false; FStarted
  // keeps them from beginning again at the first child.
  FNode = FStarted ? (FNode ? FNode.NextSibling() : TDOMNode()) : FParent.FirstChild();
  FStarted = true;
  while (FNode && FNode.NodeType() != TDOMNodeType::ntElement) FNode = FNode.NextSibling();
  // At the end FCurrent becomes null and no longer refers to the last element.
  FCurrent = FNode.AsElement();
  return static_cast<bool>(FNode);
}

TXMLElementFilteringIterator::TXMLElementFilteringIterator(TDOMElement parent,
                                                           std::string_view tagName)
    : TXMLElementIterator(parent), FTagName(tagName) {}

bool TXMLElementFilteringIterator::GetNext() {
  // The base class finds the next element of any name and sets FCurrent; this loop passes over
  // those with another name, so both classes share one position.
  while (TXMLElementIterator::GetNext())
    if (FCurrent.IsElementNamed(FTagName)) return true;
  return false;
}

TXMLCDataIterator::TXMLCDataIterator(TDOMElement parent) : FParent(parent) {}

bool TXMLCDataIterator::GetNext() {
  FNode = FStarted ? (FNode ? FNode.NextSibling() : TDOMNode()) : FParent.FirstChild();
  FStarted = true;
  while (FNode && FNode.NodeType() != TDOMNodeType::ntCData) FNode = FNode.NextSibling();
  // The section's text is copied into FCurrent, so it stays as read until the next call. An empty
  // section gives an empty string with a true result; the result, not the text, marks the end.
  FCurrent = FNode ? FNode.TextUtf8() : std::string();
  return static_cast<bool>(FNode);
}

// --- Documents ------------------------------------------------------------------------------

TDOMElement TDOMDocument::DocumentElement() const {
  // Comments and processing instructions may stand before the root, so the first child is not
  // necessarily the element. The search is repeated on each call and gives null for a document
  // without a root.
  for (TDOMNode n = AsNode().FirstChild(); n; n = n.NextSibling())
    if (TDOMElement e = n.AsElement()) return e;
  return TDOMElement();
}

// The new node belongs to the document but is not yet in its tree; it appears there once it is
// passed to AppendChild, InsertBefore or ReplaceChild. No change is noted, as no list can contain
// it yet.
TDOMElement TDOMDocument::CreateElement(std::string_view name) {
  xml_dom::CheckName(name);
  return xml_dom::CreateNode(*this, TDOMNodeType::ntElement, name, TDOMNode()).AsElement();
}

TDOMText TDOMDocument::CreateTextNode(std::string_view text) {
  xml_dom::CheckText(text, TDOMNodeType::ntText);
  return xml_dom::CreateNode(*this, TDOMNodeType::ntText, text, TDOMNode()).AsText();
}

TDOMComment TDOMDocument::CreateComment(std::string_view text) {
  xml_dom::CheckText(text, TDOMNodeType::ntComment);
  return xml_dom::CreateNode(*this, TDOMNodeType::ntComment, text, TDOMNode()).AsComment();
}

TDOMCDATASection TDOMDocument::CreateCDATASection(std::string_view text) {
  xml_dom::CheckText(text, TDOMNodeType::ntCData);
  return xml_dom::CreateNode(*this, TDOMNodeType::ntCData, text, TDOMNode()).AsCDATASection();
}

TDOMElement TDOMDocument::CreateDocumentElement(std::string_view name) {
  xml_dom::CheckName(name);
  // Tested before the element is made, so a refused call leaves no loose element behind in the
  // document.
  if (DocumentElement()) throw Exception("There can be only one root element!");
  return AppendChild(CreateElement(name)).AsElement();
}

// Gives the root a new name by building a new element and moving the children over in order. The
// old root's attributes are not carried over, and handles to the old root must not be used
// afterwards.
TDOMElement TDOMDocument::ReplaceDocumentElement(std::string_view name) {
  xml_dom::CheckName(name);
  TDOMElement old = DocumentElement();
  if (!old) return CreateDocumentElement(name);
  TDOMElement root = CreateElement(name);
  while (TDOMNode c = old.FirstChild()) root.AppendChild(c);
  // Appending the new root would be refused while the old one is in place, so the two are
  // exchanged in one step.
  ReplaceChild(root, old);
  old.Free();
  return root;
}

void ReadXmlDocument(std::unique_ptr<TDOMDocument>& document, TStream& stream) {
  // The caller's former document is gone before loading starts, and a failed load leaves the new
  // object in `document`. ReadXmlFromUrl passes a local pointer for this reason.
  document = std::make_unique<TDOMDocument>();
  document->LoadFromStream(stream);
}

void WriteXmlDocument(const TDOMDocument& document, TStream& stream) { document.SaveToStream(stream); }

// --- The enciphered form ---------------------------------------------------------------------

namespace {

// Eight characters and the closing zero; just the first `Block` bytes are written and compared.
// The output is FileMagic and the IV in the clear, then, enciphered, KeyCheck, the text length,
// the text and zero padding.
constexpr char FileMagic[9] = "OSTRELBF";
constexpr char KeyCheck[9] = "OSTRELOK";
constexpr size_t Block = 8;
// The key size and the iteration count are not stored in the output, so changing either makes
// existing data unreadable.
constexpr size_t KeyBytes = 32;
constexpr unsigned long KdfIterations = 10000;

void InitializeGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If the program has already set up libgcrypt, its settings are kept. Otherwise
    // gcry_check_version must come first, because it initialises the library's internals before
    // the other calls.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

// `what` is a verb phrase that completes "Cannot ...", for instance "derive the key".
[[noreturn]] void RaiseGcrypt(const char* what, gcry_error_t err) {
  throw Exception(Format("Cannot %s (libgcrypt: %s)", what, gcry_strerror(err)));
}

// A Blowfish CBC cipher keyed from the phrase and salted with `iv`.
class TCipher {
public:
  // The IV serves both as the salt of the key derivation and as the start of the CBC chain, so
  // reading needs the same phrase and the same IV. The chain moves on with every call, so a new
  // object is made for each message.
  TCipher(std::string_view keyPhrase, const unsigned char* iv) {
    if (keyPhrase.empty()) throw EInvalidArgument("The key phrase of encrypted XML must not be empty");
    InitializeGcrypt();
    unsigned char key[KeyBytes];
    gcry_error_t err = gcry_kdf_derive(keyPhrase.data(), keyPhrase.size(), GCRY_KDF_PBKDF2,
                                       GCRY_MD_SHA256, iv, Block, KdfIterations, KeyBytes, key);
    if (err) RaiseGcrypt("derive the key", err);
    err = gcry_cipher_open(&FHandle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0);
    if (err) RaiseGcrypt("open the Blowfish cipher", err);
    err = gcry_cipher_setkey(FHandle, key, KeyBytes);
    std::memset(key, 0, sizeof(key));
    if (!err) err = gcry_cipher_setiv(FHandle, iv, Block);
    if (err) {
      // The destructor does not run when a constructor throws, so the handle has to be closed
      // here. The error code is kept in `err` and reported afterwards.
      gcry_cipher_close(FHandle);
      RaiseGcrypt("key the Blowfish cipher", err);
    }
  }
  ~TCipher() { gcry_cipher_close(FHandle); }
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;

  // A null input with length 0 tells libgcrypt to work in place. CBC handles whole blocks, so
  // `size` must be a multiple of 8; EncryptXmlText pads for this and DecryptXmlText checks it.
  void Encrypt(unsigned char* data, size_t size) {
    if (gcry_error_t err = gcry_cipher_encrypt(FHandle, data, size, nullptr, 0))
      RaiseGcrypt("encrypt", err);
  }
  void Decrypt(unsigned char* data, size_t size) {
    if (gcry_error_t err = gcry_cipher_decrypt(FHandle, data, size, nullptr, 0))
      RaiseGcrypt("decrypt", err);
  }

private:
  gcry_cipher_hd_t FHandle = nullptr;
};

}  // namespace

std::string EncryptXmlText(std::string_view text, std::string_view keyPhrase) {
  unsigned char iv[Block];
  // The nonce is drawn before a TCipher exists, so the library has to be set up here as well.
  InitializeGcrypt();
  // A fresh IV for each call makes the same text and phrase give different output each time.
  gcry_create_nonce(iv, Block);
  std::string payload(KeyCheck, Block);
  uint64_t length = text.size();
  // The length is written low byte first whatever the machine's byte order. It is needed because
  // the zero padding cannot otherwise be told from the text.
  for (int i = 0; i < 8; ++i) payload += static_cast<char>((length >> (8 * i)) & 0xFF);
  payload += text;
  // Rounds up to whole blocks: 5 bytes of text make 8 + 8 + 5 = 21, padded to 24, and 40 bytes of
  // output with the magic and IV. A payload of exactly 24 gets no padding.
  payload.resize((payload.size() + Block - 1) / Block * Block, '\0');
  TCipher cipher(keyPhrase, iv);
  cipher.Encrypt(reinterpret_cast<unsigned char*>(payload.data()), payload.size());
  std::string result(FileMagic, Block);
  // The IV goes in unenciphered because decryption needs it before it can derive the key.
  result.append(reinterpret_cast<const char*>(iv), Block);
  result += payload;
  return result;
}

std::string DecryptXmlText(std::string_view data, std::string_view keyPhrase) {
  // The size test guarantees that the magic and the IV are both there before the IV is read
  // further down.
  if (data.size() < 2 * Block || data.substr(0, Block) != std::string_view(FileMagic, Block))
    throw EXMLDecryptError("Not an encrypted XML document");
  std::string payload(data.substr(2 * Block));
  // At least two blocks are needed for the key check and the length, so an empty text still has a
  // 16-byte payload. The cipher would reject a size that is not a whole number of blocks.
  if (payload.size() < 2 * Block || payload.size() % Block != 0)
    throw EXMLDecryptError("Encrypted XML document is truncated");
  TCipher cipher(keyPhrase, reinterpret_cast<const unsigned char*>(data.data() + Block));
  cipher.Decrypt(reinterpret_cast<unsigned char*>(payload.data()), payload.size());
  // A different phrase gives different bytes here, which lets a wrong key be reported as its own
  // error before the length is used.
  if (payload.compare(0, Block, KeyCheck, Block) != 0)
    throw EXMLWrongKeyError("Wrong key phrase for the encrypted XML document");
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i)
    length |= static_cast<uint64_t>(static_cast<unsigned char>(payload[Block + i])) << (8 * i);
  // The payload holds at least two blocks, so the subtraction cannot wrap. Adding to `length`
  // instead could overflow for a very large value.
  if (length > payload.size() - 2 * Block)
    throw EXMLDecryptError("Encrypted XML document is truncated");
  // Cutting at the stored length drops the padding, while zero bytes within that length are kept.
  return payload.substr(2 * Block, static_cast<size_t>(length));
}

// --- Documents by URL ------------------------------------------------------------------------

namespace {

bool UrlIsGzipped(std::string_view url) {
  bool gzipped = false;
  QueryMimeTypeByProtocol(url, gzipped);
  return gzipped;
}

// How a failed XML save is reported.
const TSaveErrorKind XmlSaveError{&RaiseSaveErrorAs<ESaveError>, "Cannot save XML file"};

// Changes the message of the exception object itself. The callers catch by reference and use a
// bare `throw`, so the same object goes on with its type kept and the file named.
void AppendFileToMessage(Exception& e, std::string_view url, bool encrypted) {
  e.SetMessage(e.Message() + " (in file \"" + UrlForDisplay(url) + "\"" +
               (encrypted ? ", encrypted" : "") + ")");
}

}  // namespace

void ReadXmlFromUrl(std::unique_ptr<TDOMDocument>& document, std::string_view url) {
  // Cleared first and set only on success, so after any exception the caller holds a null pointer
  // and not the former document.
  document.reset();
  TStreamOptions options;
  if (UrlIsGzipped(url)) options.Include(TStreamOption::soGzip);
  // Opened outside the try block, so errors raised by Download itself do not get the file name
  // added here.
  std::unique_ptr<TStream> stream = Download(url, options);
  std::unique_ptr<TDOMDocument> doc;
  try {
    ReadXmlDocument(doc, *stream);
  } catch (EXMLReadError& e) {
    AppendFileToMessage(e, url, false);
    throw;
  } catch (EZlibError& e) {
    AppendFileToMessage(e, url, false);
    throw;
  }
  document = std::move(doc);
}

std::unique_ptr<TDOMDocument> ReadXmlFromUrl(std::string_view url) {
  std::unique_ptr<TDOMDocument> doc;
  ReadXmlFromUrl(doc, url);
  return doc;
}

void ReadEncryptedXmlFromUrl(std::unique_ptr<TDOMDocument>& document, std::string_view url,
                             std::string_view keyPhrase) {
  document.reset();
  // Opened without the gzip option whatever the URL's type, matching WriteEncryptedXmlToUrl, which
  // does not compress either.
  std::unique_ptr<TStream> stream = Download(url);
  std::string data = StreamReadAllText(*stream);
  // The data is now in memory, so the stream is let go before the slower key derivation and
  // parsing.
  stream.reset();
  auto doc = std::make_unique<TDOMDocument>();
  try {
    doc->LoadFromText(DecryptXmlText(data, keyPhrase));
  } catch (EXMLReadError& e) {
    AppendFileToMessage(e, url, true);
    throw;
  }
  document = std::move(doc);
}

void WriteXmlToUrl(const TDOMDocument& document, std::string_view url) {
  TSaveStreamOptions options;
  if (UrlIsGzipped(url)) options.Include(TSaveStreamOption::ssoGzip);
  // The whole text is built in memory before SaveUrlSafely is called, so a failure while forming
  // it happens before saving starts.
  SaveUrlSafely(url, document.SaveToText(), XmlSaveError, options);
}

void WriteEncryptedXmlToUrl(const TDOMDocument& document, std::string_view url,
                            std::string_view keyPhrase) {
  // The enciphered bytes are saved without gzip even if the URL suggests it, because
  // ReadEncryptedXmlFromUrl does not ask for unpacking.
  SaveUrlSafely(url, EncryptXmlText(document.SaveToText(), keyPhrase), XmlSaveError);
}

}  // namespace ostrel
