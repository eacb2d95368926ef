// The engine's XML document model and the helpers every XML reader and writer uses.
//
// The document model is small and backend-neutral: TDOMDocument owns a tree of nodes
// (elements, attributes, text, CDATA sections, comments, processing instructions, a document
// type). TDOMNode and its subclasses are light handles to nodes of that tree: copy them freely;
// two handles to the same node compare equal (asking twice for the same child gives equal
// handles); a null handle stands for "no node" and tests false. A handle stays valid while its
// node lives, that is until the node is freed (TDOMNode::Free, TDOMNode::SetTextContent of its
// parent) or its document is cleared, reloaded or freed. Nodes taken out of the tree
// (DetachChild, RemoveChild, ReplaceChild) and nodes created but never inserted stay owned by
// the document: they may be inserted again, and are freed with it. All text is UTF-8.
//
// Reading keeps CDATA sections, comments and processing instructions as nodes; character
// references and the predefined entities are decoded, and so are references to the internal
// general entities that the document declares in its own internal subset (their text may
// hold markup). A reference to any other entity (undeclared, external or unparsed) is an
// error that names it. Nothing outside the document is ever read: no external DTD subset, no
// external entity, no network. Entity expansion is bounded (nesting depth 40, and at most
// 1 MiB plus ten times the document's size of expanded text), so a document that expands
// without end is an error, not gigabytes. Line ends become LF; tabs and line ends inside
// attribute values become spaces (as XML requires; "&#10;" stays a line end). Text that is
// only whitespace is kept when it is an element's only child and dropped between other nodes
// (indentation). The XML declaration is not kept. A document must have exactly one root
// element.
//
// Writing puts the declaration <?xml version="1.0" encoding="utf-8"?> first, then the nodes,
// elements indented by two spaces per level, with LF line ends and a final LF; attribute
// values and text are escaped so that they read back unchanged. The layout inside the lines
// is the XML library's: the engine (pugixml) writes an empty element as `<a />` and indents
// the elements that follow text; the libxml2 build writes `<a/>`, writes an element that holds
// text on one line, and indents no deeper than 30 levels.
//
// On top: typed attribute readers ("try", "required", "with default"), child lookup with
// strict rules, element text, iterators, and reading and writing whole documents by URL,
// optionally gzip-compressed (chosen by the URL's MIME type) or enciphered.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// A required attribute is missing (or, for booleans and vectors, invalid).
OSTREL_DECLARE_EXCEPTION(EDOMAttributeMissing, Exception);
// A required child element is missing or repeated.
OSTREL_DECLARE_EXCEPTION(EDOMChildElementError, Exception);

// An operation the document model refuses. Code is the DOM exception code.
class EDOMError : public Exception {
public:
  // The message is "EDOMError in SITUATION" (a subclass puts its own class name first).
  EDOMError(int code, std::string_view situation) : EDOMError(code, "EDOMError", situation) {}
  const char* ClassName() const noexcept override { return "EDOMError"; }
  int Code() const noexcept { return FCode; }

protected:
  EDOMError(int code, std::string_view className, std::string_view situation)
      : Exception(std::string(className) + " in " + std::string(situation)), FCode(code) {}
  // A message of its own.
  struct TOwnMessage {};
  EDOMError(int code, std::string message, TOwnMessage) : Exception(std::move(message)), FCode(code) {}

private:
  int FCode;
};

// A node cannot go where it was asked to: a child for a node that takes none, a node into
// itself or its own subtree, text beside the root element. Code 3.
class EDOMHierarchyRequest : public EDOMError {
public:
  explicit EDOMHierarchyRequest(std::string_view situation)
      : EDOMError(3, "EDOMHierarchyRequest", situation) {}
  const char* ClassName() const noexcept override { return "EDOMHierarchyRequest"; }
};
// A node of another document. Code 4.
class EDOMWrongDocument : public EDOMError {
public:
  explicit EDOMWrongDocument(std::string_view situation)
      : EDOMError(4, "EDOMWrongDocument", situation) {}
  const char* ClassName() const noexcept override { return "EDOMWrongDocument"; }
};
// A name that is not an XML name, or a text that XML cannot hold (a zero byte; "--" or a final
// '-' in a comment; "?>" in a processing instruction). The message says which. Code 5.
class EDOMInvalidCharacter : public EDOMError {
public:
  explicit EDOMInvalidCharacter(std::string message) : EDOMError(5, std::move(message), TOwnMessage()) {}
  const char* ClassName() const noexcept override { return "EDOMInvalidCharacter"; }
};
// The node named is not where the operation expects it (a child of another parent). Code 8.
class EDOMNotFound : public EDOMError {
public:
  explicit EDOMNotFound(std::string_view situation) : EDOMError(8, "EDOMNotFound", situation) {}
  const char* ClassName() const noexcept override { return "EDOMNotFound"; }
};

// The text is not well-formed XML, or refers to an entity that is not declared, is external
// or expands beyond the bounds. The message is "Error when reading XML: line L, column C: "
// followed by the reason; readers by URL append " (in file "URL")".
OSTREL_DECLARE_EXCEPTION(EXMLReadError, Exception);
// An enciphered document cannot be deciphered: not such a file, truncated, or (the
// subclass) enciphered with another key phrase.
OSTREL_DECLARE_EXCEPTION(EXMLDecryptError, EXMLReadError);
OSTREL_DECLARE_EXCEPTION(EXMLWrongKeyError, EXMLDecryptError);

// The DOM node types, valued as the DOM codes (1 element ... 12 notation).
enum class TDOMNodeType {
  ntNone = 0,  // a null handle
  ntElement = 1,
  ntAttribute = 2,
  ntText = 3,
  ntCData = 4,
  ntEntityReference = 5,
  ntEntity = 6,
  ntProcessingInstruction = 7,
  ntComment = 8,
  ntDocument = 9,
  ntDocumentType = 10,
  ntDocumentFragment = 11,
  ntNotation = 12,
};

class TDOMAttr;
class TDOMCharacterData;
class TDOMText;
class TDOMComment;
class TDOMCDATASection;
class TDOMElement;
class TDOMDocument;
class TDOMNodeList;
class TDOMNamedNodeMap;
class TXMLElementIterator;
class TXMLElementFilteringIterator;

// A handle to any node: the document node, an element, an attribute, text, a CDATA section, a
// comment, a processing instruction or the document type.
class TDOMNode {
public:
  TDOMNode() = default;
  explicit operator bool() const { return FNode != nullptr; }
  bool operator==(const TDOMNode& o) const { return FNode == o.FNode && FAttr == o.FAttr; }

  // The document that owns the node (null for a null handle).
  TDOMDocument* OwnerDocument() const { return FDocument; }

  TDOMNodeType NodeType() const;
  // The name: an element's tag or an attribute's name (with their prefixes), a processing
  // instruction's target; "#text", "#cdata-section", "#comment", "#document", or the
  // document type's name.
  std::string NodeNameUtf8() const;
  std::string GetNodeName() const { return NodeNameUtf8(); }
  // The value: the text of a text, CDATA, comment or processing-instruction node, an
  // attribute's value; "" for elements, the document and the document type.
  std::string TextUtf8() const;
  std::string GetNodeValue() const { return TextUtf8(); }
  // The same value without a copy, valid while the node is unchanged.
  std::string_view TextView() const;
  // Sets the value of a text, CDATA, comment or processing-instruction node or attribute (no
  // effect on other nodes). Raises EDOMInvalidCharacter for a text XML cannot hold there.
  void SetNodeValue(std::string_view value) const;
  // The node's text content: for an element (and the document) the text of every text and
  // CDATA node inside it, in document order; for the other nodes their value.
  std::string GetTextContent() const;
  // For an element: its children are freed and replaced by one text node (none for an empty
  // value). For the other nodes it sets the value; the document and the document type ignore it.
  void SetTextContent(std::string_view value) const;

  // The parent: an element or the document node; an attribute's element. Null for the
  // document node and for nodes that are not in the tree.
  TDOMNode ParentNode() const;
  TDOMNode GetParentNode() const { return ParentNode(); }
  TDOMNode FirstChild() const;
  TDOMNode GetFirstChild() const { return FirstChild(); }
  TDOMNode LastChild() const;
  TDOMNode NextSibling() const;
  TDOMNode PreviousSibling() const;
  bool HasChildNodes() const { return static_cast<bool>(FirstChild()); }
  // The children as an indexed list (empty for nodes without children).
  TDOMNodeList ChildNodes() const;
  // An element's attributes; a null map for other nodes.
  TDOMNamedNodeMap GetAttributes() const;
  // The first child whose node name is exactly `name`; null when none.
  TDOMNode FindNode(std::string_view name) const;

  // Inserts `newChild` before `refChild` (at the end when `refChild` is null) and returns it;
  // a node already in the tree moves. Only elements and the document node take children: the
  // document takes one element (a second raises Exception "There can be only one root
  // element!"), comments and processing instructions, never text. Raises
  // EDOMHierarchyRequest "Node.InsertBefore" for a node that takes no children, a child it
  // cannot take, or `newChild` being this node or holding it; EDOMWrongDocument for a node of
  // another document; EDOMNotFound "Node.InsertBefore" when `refChild` is not a child of this
  // node.
  TDOMNode InsertBefore(TDOMNode newChild, TDOMNode refChild) const;
  // Inserts `newChild` as the last child, as InsertBefore (the situation is
  // "Node.AppendChild").
  TDOMNode AppendChild(TDOMNode newChild) const;
  // Puts `newChild` in the place of `oldChild` and returns `oldChild`, now out of the tree. The
  // document's root element may be replaced by an element. Raises as InsertBefore (situation
  // "Node.ReplaceChild"); EDOMNotFound "Node.ReplaceChild" when `oldChild` is not a child.
  TDOMNode ReplaceChild(TDOMNode newChild, TDOMNode oldChild) const;
  // Takes `child` out of the tree and returns it (it may be inserted again, or freed). Raises
  // EDOMNotFound "Node.RemoveChild" when `child` is not a child of this node.
  TDOMNode DetachChild(TDOMNode child) const;
  TDOMNode RemoveChild(TDOMNode child) const { return DetachChild(child); }
  // Frees the node and everything inside it, taking it out of the tree first (an attribute is
  // removed from its element). Every handle to them becomes invalid. The document node cannot
  // be freed (EInvalidOperation).
  void Free() const;

  // The node as one of the handle classes; a null handle when it is not of that kind.
  TDOMElement AsElement() const;
  TDOMAttr AsAttr() const;
  TDOMCharacterData AsCharacterData() const;  // text, CDATA sections and comments
  TDOMText AsText() const;
  TDOMComment AsComment() const;
  TDOMCDATASection AsCDATASection() const;
  // True when the node is an element named exactly `name`.
  bool IsElementNamed(std::string_view name) const;

  // For the document-model backends only: the library's node (for an attribute, its element),
  // the library's attribute, and a handle made of them.
  void* Handle() const { return FNode; }
  void* AttrHandle() const { return FAttr; }
  static TDOMNode FromHandles(TDOMDocument* document, void* node, void* attr = nullptr) {
    TDOMNode n;
    n.FDocument = node ? document : nullptr;
    n.FNode = node;
    n.FAttr = node ? attr : nullptr;
    return n;
  }

protected:
  void* FNode = nullptr;
  void* FAttr = nullptr;
  TDOMDocument* FDocument = nullptr;
};

// A handle to one attribute of an element. Its parent node is the element.
class TDOMAttr : public TDOMNode {
public:
  TDOMAttr() = default;
  std::string NameUtf8() const { return NodeNameUtf8(); }
  std::string ValueUtf8() const { return TextUtf8(); }
  // The name and the value without a copy, valid while the attribute is unchanged.
  std::string_view NameView() const;
  std::string_view ValueView() const;
  TDOMElement OwnerElement() const;
  // The element's next attribute in document order.
  TDOMAttr NextAttribute() const;

};

// A handle to a text node, CDATA section or comment.
class TDOMCharacterData : public TDOMNode {
public:
  TDOMCharacterData() = default;
  std::string Data() const { return TextUtf8(); }
  void SetData(std::string_view value) const { SetNodeValue(value); }

};

class TDOMText : public TDOMCharacterData {};
class TDOMComment : public TDOMCharacterData {};
class TDOMCDATASection : public TDOMCharacterData {};

namespace detail {
// Where the last indexed access of a node list or attribute map was, valid while the document
// has not changed since.
struct TDOMIndexCache {
  uint64_t Changes = 0;
  int64_t Count = -1;
  int64_t Index = -1;
  TDOMNode Node;
};
}  // namespace detail

// The children of a node as a list indexed from 0. It follows the tree: after a change it
// shows the children as they are then. Walking it in order, either way, costs one step per item.
class TDOMNodeList {
public:
  TDOMNodeList() = default;
  explicit TDOMNodeList(TDOMNode parent) : FParent(parent) {}
  bool operator==(const TDOMNodeList& o) const { return FParent == o.FParent; }

  int64_t Count() const;
  int64_t Length() const { return Count(); }
  // Child `index`; null when the index is outside the list.
  TDOMNode GetItem(int64_t index) const;
  TDOMNode operator[](int64_t index) const { return GetItem(index); }

private:
  TDOMNode FParent;
  mutable detail::TDOMIndexCache FCache;
};

// The attributes of an element, indexed from 0 in document order, and by name. It follows
// the element as TDOMNodeList follows its node.
class TDOMNamedNodeMap {
public:
  TDOMNamedNodeMap() = default;
  explicit TDOMNamedNodeMap(TDOMElement owner);
  explicit operator bool() const { return static_cast<bool>(FOwner); }
  bool operator==(const TDOMNamedNodeMap& o) const { return FOwner == o.FOwner; }

  int64_t Length() const;
  // Attribute `index`; null when the index is outside the map.
  TDOMAttr GetItem(int64_t index) const;
  TDOMAttr operator[](int64_t index) const { return GetItem(index); }
  // The attribute named exactly `name`; null when none.
  TDOMAttr GetNamedItem(std::string_view name) const;
  // Forgets what the map remembers of the element's attributes (it reads them again).
  void InvalidateMap() const;

private:
  TDOMNode FOwner;
  mutable detail::TDOMIndexCache FCache;
};

// A handle to an element. Names compare exactly (case-sensitively).
class TDOMElement : public TDOMNode {
public:
  TDOMElement() = default;

  std::string TagNameUtf8() const { return NodeNameUtf8(); }
  std::string TagName() const { return NodeNameUtf8(); }
  // The tag without a copy, valid while the element is unchanged; empty for a null handle.
  std::string_view TagNameView() const;

  // Appends the handles (Handle()) of every element inside this one, in document order: one
  // quick pass for a reader that visits them all.
  void AppendDescendantElements(std::vector<void*>& handles) const;

  // --- Attributes ---------------------------------------------------------------------------

  TDOMAttr FirstAttribute() const;
  // An attribute's name and value without copies, valid while the element is unchanged.
  struct TAttrView {
    std::string_view Name;
    std::string_view Value;
    // (AttributeViews with a size for long values) The value is that long or longer, and
    // Value holds only its start of that size.
    bool Long = false;
  };
  // The first attributes (in document order) put into `views`, as many as fit; returns how
  // many the element has (0 for a null handle), so that a caller can ask again with room for
  // all.
  size_t AttributeViews(std::span<TAttrView> views) const;
  // The same, measuring values only up to `longSize` bytes: a longer one (or one of exactly
  // that size) comes marked Long, with its first `longSize` bytes.
  size_t AttributeViews(std::span<TAttrView> views, size_t longSize) const;
  bool HasAttribute(std::string_view name) const { return static_cast<bool>(GetAttributeNode(name)); }
  // The attribute named `name`; null when there is none.
  TDOMAttr GetAttributeNode(std::string_view name) const;
  // The attribute's value; "" when there is none.
  std::string GetAttribute(std::string_view name) const;

  // "Try" readers: true when the attribute exists (the value is then set; otherwise it is
  // left untouched). A text that does not convert raises the conversion's EConvertError:
  // integers ""TEXT" is an invalid integer", floats and vectors the errors of
  // StrToFloatWithDot and ParseVector3. The boolean reader alone does not raise: only "true"
  // and "false" (any letter case) are booleans; any other text returns false.
  bool AttributeString(std::string_view name, std::string& value) const;
  // The value resolved against `baseUrl` (CombineUrl).
  bool AttributeURL(std::string_view name, std::string_view baseUrl, std::string& value) const;
  // Parsed as a 64-bit signed integer; its low 32 bits are stored ("-1" gives 4294967295).
  bool AttributeCardinal(std::string_view name, uint32_t& value) const;
  bool AttributeInteger(std::string_view name, int32_t& value) const;
  bool AttributeInt64(std::string_view name, int64_t& value) const;
  bool AttributeQWord(std::string_view name, uint64_t& value) const;
  bool AttributeSingle(std::string_view name, float& value) const;
  bool AttributeFloat(std::string_view name, double& value) const;
  bool AttributeBoolean(std::string_view name, bool& value) const;
  bool AttributeVector3(std::string_view name, TVector3& value) const;

  // Required readers: raise EDOMAttributeMissing
  // "Missing required (KIND) attribute "NAME" on element "ELEMENT"" when the attribute is
  // missing (the boolean and vector ones: "Missing (or has an invalid value) required
  // (boolean) attribute ..." and "... required (vector3) attribute ...", also for a text
  // that does not convert).
  std::string AttributeStringRequired(std::string_view name) const;
  std::string AttributeURLRequired(std::string_view name, std::string_view baseUrl) const;
  uint32_t AttributeCardinalRequired(std::string_view name) const;
  int32_t AttributeIntegerRequired(std::string_view name) const;
  uint64_t AttributeQWordRequired(std::string_view name) const;
  bool AttributeBooleanRequired(std::string_view name) const;
  TVector3 AttributeVector3(std::string_view name) const;

  // Readers with a default for a missing attribute (a text that does not convert raises as
  // above, except for the boolean, which gives the default).
  std::string AttributeStringDef(std::string_view name, std::string_view defaultValue) const;
  int32_t AttributeIntegerDef(std::string_view name, int32_t defaultValue) const;
  uint32_t AttributeCardinalDef(std::string_view name, uint32_t defaultValue) const;
  float AttributeSingleDef(std::string_view name, float defaultValue) const;
  double AttributeFloatDef(std::string_view name, double defaultValue) const;
  bool AttributeBooleanDef(std::string_view name, bool defaultValue) const;

  // Creates or replaces the attribute. Raises EDOMInvalidCharacter "Invalid XML name "NAME""
  // for a name that is not an XML name, and for a value holding a zero byte.
  void SetAttribute(std::string_view name, std::string_view value) const;
  void AttributeSet(std::string_view name, std::string_view value) const { SetAttribute(name, value); }
  void AttributeSet(std::string_view name, const std::string& value) const {
    SetAttribute(name, std::string_view(value));
  }
  void AttributeSet(std::string_view name, const char* value) const {
    SetAttribute(name, std::string_view(value));
  }
  // The value as decimal text.
  void AttributeSet(std::string_view name, uint64_t value) const;
  // Removes the attribute; returns whether it was there.
  bool RemoveAttribute(std::string_view name) const;

  // --- Children ------------------------------------------------------------------------------

  // The one child element named `name` (only element children count). Repeated: raises
  // EDOMChildElementError "Child "NAME" occurs more than once" when required, else null
  // (a repeated child counts as none). Missing: raises EDOMChildElementError
  // "Child "NAME" not found" when required, else null.
  TDOMElement ChildElement(std::string_view name, bool required = true) const;
  TDOMElement Child(std::string_view name, bool required = true) const {
    return ChildElement(name, required);
  }
  // The first child element named `name`, null when none (no uniqueness rule).
  TDOMElement FirstChildElement(std::string_view name) const;

  // Appends a new last child and returns it. Names and texts are checked as by the
  // document's Create functions.
  TDOMElement CreateChild(std::string_view name) const;
  TDOMText AppendText(std::string_view text) const;
  TDOMCDATASection AppendCData(std::string_view text) const;
  TDOMComment AppendComment(std::string_view text) const;

  // The text content: the text children joined in order (comments, CDATA sections and
  // processing instructions are skipped). Raises Exception "Child elements not allowed
  // within element <NAME>, but found CHILD" when an element child is met.
  std::string TextData() const;
  // The text content as TextData gives it (and raising as it does), without a copy where the
  // text is one text node: the view is then valid while the element is unchanged. Text in
  // pieces is joined into `storage`, which the view then shows.
  std::string_view TextDataView(std::string& storage) const;

  // New iterators (owned by the caller) over the element children, or over those named
  // `childName`.
  std::unique_ptr<TXMLElementIterator> ChildrenIterator() const;
  std::unique_ptr<TXMLElementFilteringIterator> ChildrenIterator(std::string_view childName) const;

  // The element handle of `node`; null when it is not an element.
  static TDOMElement FromNode(TDOMNode node) { return node.AsElement(); }

};

// A document: owns its tree, and the nodes taken out of it or not yet inserted.
class TDOMDocument : public TObject {
  OSTREL_CLASS(TDOMDocument, TObject)
public:
  // An empty document (no root element).
  TDOMDocument();
  ~TDOMDocument() override;

  // The document node (parent of the root element).
  TDOMNode AsNode() const;
  // The root element; null when there is none.
  TDOMElement DocumentElement() const;
  TDOMElement GetDocumentElement() const { return DocumentElement(); }

  // New nodes of this document, not in the tree until inserted. Raise EDOMInvalidCharacter for
  // a name that is not an XML name or a text XML cannot hold there.
  TDOMElement CreateElement(std::string_view name);
  TDOMText CreateTextNode(std::string_view text);
  TDOMComment CreateComment(std::string_view text);
  TDOMCDATASection CreateCDATASection(std::string_view text);

  // The document node's InsertBefore, AppendChild and ReplaceChild: an element becomes the
  // root element (a second raises Exception "There can be only one root element!"); comments
  // and processing instructions go beside it; text raises EDOMHierarchyRequest.
  TDOMNode AppendChild(TDOMNode child) { return AsNode().AppendChild(child); }
  TDOMNode ReplaceChild(TDOMNode newChild, TDOMNode oldChild) {
    return AsNode().ReplaceChild(newChild, oldChild);
  }
  // Appends a new root element, as AppendChild(CreateElement(name)).
  TDOMElement CreateDocumentElement(std::string_view name);
  // A new root element named `name` takes every child node of the old root in order and
  // replaces it (the old root and its attributes are freed); returns the new root. Without a
  // root element, creates one.
  TDOMElement ReplaceDocumentElement(std::string_view name);
  // Frees every node.
  void Clear();

  // Replaces the tree with the document parsed from `data` (UTF-8, or any encoding that a
  // byte-order mark or the declaration names). Raises EXMLReadError; the tree is then empty.
  void LoadFromText(std::string_view data);
  // The same from the rest of a stream.
  void LoadFromStream(TStream& stream);
  // Whether the loads read the document type's internal subset and expand the general
  // entities it declares (true at creation). When false (the engine's pugixml build), the
  // document type is not processed: a reference to an entity other than the predefined ones
  // stays in the text as written ("&name;"), and nothing can expand. The libxml2 build
  // always expands.
  bool ExpandEntities() const { return FExpandEntities; }
  void SetExpandEntities(bool value) { FExpandEntities = value; }
  // The document in the written form described at the top of this file.
  std::string SaveToText() const;
  void SaveToStream(TStream& stream) const;

  // A number that changes whenever nodes are inserted, taken out or freed, or attributes
  // added or removed.
  uint64_t Changes() const { return FChanges; }

  // For the document-model backends only.
  struct TImpl;
  TImpl& Impl() const { return *FImpl; }
  void NoteChange() { ++FChanges; }

private:
  std::unique_ptr<TImpl> FImpl;
  uint64_t FChanges = 1;
  bool FExpandEntities = true;
};

// Creates a document, hands it out in `document`, then loads the rest of `stream` into it. A
// syntax error raises EXMLReadError; the (empty) document has already been handed out.
void ReadXmlDocument(std::unique_ptr<TDOMDocument>& document, TStream& stream);
// Writes the document to `stream` in the written form.
void WriteXmlDocument(const TDOMDocument& document, TStream& stream);

// Iterates over the element children of one element (the usual loop: while (it->GetNext())
// use it->Current()). The iterator does not own the element; the tree must not change
// around the current child while iterating.
class TXMLElementIterator {
public:
  explicit TXMLElementIterator(TDOMElement parent);
  virtual ~TXMLElementIterator() = default;
  // Moves to the next element child; false when there is none.
  virtual bool GetNext();
  TDOMElement Current() const { return FCurrent; }

protected:
  TDOMElement FParent;
  TDOMNode FNode;  // the current child node; null before the first GetNext
  bool FStarted = false;
  TDOMElement FCurrent;
};

// Iterates over the element children of one name.
class TXMLElementFilteringIterator : public TXMLElementIterator {
public:
  TXMLElementFilteringIterator(TDOMElement parent, std::string_view tagName);
  bool GetNext() override;

private:
  std::string FTagName;
};

// Iterates over the CDATA-section children of one element; Current is the section's text.
class TXMLCDataIterator {
public:
  explicit TXMLCDataIterator(TDOMElement parent);
  bool GetNext();
  const std::string& Current() const { return FCurrent; }

private:
  TDOMElement FParent;
  TDOMNode FNode;
  bool FStarted = false;
  std::string FCurrent;
};

// True when `name` is an XML name: a letter, '_', ':' or a non-ASCII character first, then
// also digits, '-' and '.'.
bool IsValidXmlName(std::string_view name);

// --- Whole documents by URL ----------------------------------------------------------------

// Reads the document at `url` (the caller owns it) through ReadXmlDocument. A URL whose MIME
// type says gzip is decompressed. Errors of opening the URL pass unchanged; a syntax error
// keeps its class with " (in file "URL")" appended to its message. `document` is null until
// parsing succeeded.
void ReadXmlFromUrl(std::unique_ptr<TDOMDocument>& document, std::string_view url);
std::unique_ptr<TDOMDocument> ReadXmlFromUrl(std::string_view url);
// Reads a document written by WriteEncryptedXmlToUrl with the same key phrase. Raises
// EXMLWrongKeyError for another key phrase, EXMLDecryptError for a file that is not such a
// document or is truncated, EXMLReadError for bad XML inside; the messages get
// " (in file "URL", encrypted)" appended.
void ReadEncryptedXmlFromUrl(std::unique_ptr<TDOMDocument>& document, std::string_view url,
                             std::string_view keyPhrase);

// Writes the document to `url`, gzip-compressed when the URL's MIME type says gzip, by the
// safe-save road (files/OstrelSafeSave.h): the old file is kept wherever the road allows, and a
// failure raises ESaveError "Cannot save XML file "NAME": REASON".
void WriteXmlToUrl(const TDOMDocument& document, std::string_view url);
// Writes the document enciphered with `keyPhrase` (never compressed), as WriteXmlToUrl.
//
// The enciphered form is obfuscation, not protection: Blowfish in CBC mode under a key
// derived from the phrase (PBKDF2-SHA256 salted with the file's random IV), the file being
// "OSTRELBF" + 8-byte IV + the cipher text of ("OSTRELOK" + 64-bit length + the document
// text, zero-padded to 8 bytes). The known block detects a wrong key phrase.
void WriteEncryptedXmlToUrl(const TDOMDocument& document, std::string_view url,
                            std::string_view keyPhrase);

// The enciphered form of `text` and back (the file format above). DecryptXmlText raises as
// ReadEncryptedXmlFromUrl, without the file name.
std::string EncryptXmlText(std::string_view text, std::string_view keyPhrase);
std::string DecryptXmlText(std::string_view data, std::string_view keyPhrase);

}  // namespace ostrel
