// The engine's XML document model and the helpers every XML reader and writer uses.
//
// The document model is small and backend-neutral: TDOMDocument owns a tree of nodes
// (elements, attributes, text, CDATA sections, comments, processing instructions, a document
// type); TDOMNode, TDOMElement and TDOMAttr are light handles to nodes of that tree (copy them
// freely; a null handle stands for "no node" and tests false). A handle stays valid while its
// node is in the document and the document lives. All text is UTF-8.
//
// Reading keeps CDATA sections, comments and processing instructions as nodes; character and
// entity references are decoded; line ends become LF; tabs and line ends inside attribute
// values become spaces (as XML requires; "&#10;" stays a line end). Text that is only
// whitespace is kept when it is an element's only child and dropped between other nodes
// (indentation). The XML declaration is not kept. A document must have exactly one root
// element.
//
// Writing puts the declaration <?xml version="1.0" encoding="utf-8"?> first, then the
// nodes, one element per line indented by two spaces per level (an element holding text is
// written on one line with its content as it is), with LF line ends and a final LF.
// Attribute values and text are escaped so that they read back unchanged.
//
// On top: typed attribute readers ("try", "required", "with default"), child lookup with
// strict rules, element text, iterators, and reading and writing whole documents by URL,
// optionally gzip-compressed (chosen by the URL's MIME type) or enciphered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// A required attribute is missing (or, for booleans, invalid).
OSTREL_DECLARE_EXCEPTION(EDOMAttributeMissing, Exception);
// A required child element is missing or repeated.
OSTREL_DECLARE_EXCEPTION(EDOMChildElementError, Exception);
// An operation the document model refuses: an invalid XML name, a second root element.
OSTREL_DECLARE_EXCEPTION(EDOMError, Exception);
// The text is not well-formed XML. The message names the place:
// "XML error at line L, column C: REASON"; readers by URL append " (in file "URL")".
OSTREL_DECLARE_EXCEPTION(EXMLReadError, Exception);
// An enciphered document cannot be deciphered: not such a file, truncated, or (the
// subclass) enciphered with another key phrase.
OSTREL_DECLARE_EXCEPTION(EXMLDecryptError, EXMLReadError);
OSTREL_DECLARE_EXCEPTION(EXMLWrongKeyError, EXMLDecryptError);

enum class TDOMNodeType {
  ntNone,       // a null handle
  ntDocument,
  ntElement,
  ntText,
  ntCData,
  ntComment,
  ntProcessingInstruction,
  ntDocumentType,
};

class TDOMElement;
class TDOMDocument;
class TXMLElementIterator;
class TXMLElementFilteringIterator;

// A handle to any node.
class TDOMNode {
public:
  TDOMNode() = default;
  explicit operator bool() const { return FNode != nullptr; }
  bool operator==(const TDOMNode& o) const { return FNode == o.FNode; }

  TDOMNodeType NodeType() const;
  // The name: an element's tag or a processing instruction's target; "#text",
  // "#cdata-section", "#comment", "#document", or the document type's name.
  std::string NodeNameUtf8() const;
  // The value: the text of a text, CDATA, comment or processing-instruction node; "" for
  // elements and documents.
  std::string TextUtf8() const;

  TDOMNode ParentNode() const;
  TDOMNode FirstChild() const;
  TDOMNode LastChild() const;
  TDOMNode NextSibling() const;
  TDOMNode PreviousSibling() const;
  // The node as an element; a null handle when it is not one.
  TDOMElement AsElement() const;
  // True when the node is an element named exactly `name`.
  bool IsElementNamed(std::string_view name) const;

  // For the document-model backend only.
  void* Handle() const { return FNode; }
  static TDOMNode FromHandle(void* handle) {
    TDOMNode n;
    n.FNode = handle;
    return n;
  }

protected:
  void* FNode = nullptr;
};

// A handle to one attribute of an element.
class TDOMAttr {
public:
  TDOMAttr() = default;
  explicit operator bool() const { return FAttr != nullptr; }
  bool operator==(const TDOMAttr& o) const { return FAttr == o.FAttr; }
  std::string NameUtf8() const;
  std::string ValueUtf8() const;
  // The element's next attribute in document order.
  TDOMAttr NextAttribute() const;

  void* Handle() const { return FAttr; }
  static TDOMAttr FromHandle(void* handle) {
    TDOMAttr a;
    a.FAttr = handle;
    return a;
  }

private:
  void* FAttr = nullptr;
};

// A handle to an element. Names compare exactly (case-sensitively).
class TDOMElement : public TDOMNode {
public:
  TDOMElement() = default;

  std::string TagNameUtf8() const;

  // --- Attributes ---------------------------------------------------------------------------

  TDOMAttr FirstAttribute() const;
  bool HasAttribute(std::string_view name) const;

  // "Try" readers: true when the attribute exists (the value is then set; otherwise it is
  // left untouched). A text that does not convert raises the conversion's EConvertError:
  // integers "'TEXT' is not a valid integer value", floats and vectors the errors of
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
  // missing (the boolean one: "Missing (or has an invalid value) required (boolean)
  // attribute ..." also for a text that is not a boolean).
  std::string AttributeStringRequired(std::string_view name) const;
  std::string AttributeURLRequired(std::string_view name, std::string_view baseUrl) const;
  uint32_t AttributeCardinalRequired(std::string_view name) const;
  int32_t AttributeIntegerRequired(std::string_view name) const;
  uint64_t AttributeQWordRequired(std::string_view name) const;
  bool AttributeBooleanRequired(std::string_view name) const;

  // Readers with a default for a missing attribute (a text that does not convert raises as
  // above, except for the boolean, which gives the default).
  std::string AttributeStringDef(std::string_view name, std::string_view defaultValue) const;
  int32_t AttributeIntegerDef(std::string_view name, int32_t defaultValue) const;
  uint32_t AttributeCardinalDef(std::string_view name, uint32_t defaultValue) const;
  float AttributeSingleDef(std::string_view name, float defaultValue) const;
  double AttributeFloatDef(std::string_view name, double defaultValue) const;
  bool AttributeBooleanDef(std::string_view name, bool defaultValue) const;

  // Creates or replaces the attribute. Raises EDOMError "Invalid XML name "NAME"" for a
  // name that is not an XML name.
  void AttributeSet(std::string_view name, std::string_view value) const;
  void AttributeSet(std::string_view name, const std::string& value) const {
    AttributeSet(name, std::string_view(value));
  }
  void AttributeSet(std::string_view name, const char* value) const {
    AttributeSet(name, std::string_view(value));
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

  // Appends a new last child and returns it. Element names are checked as AttributeSet does.
  TDOMElement CreateChild(std::string_view name) const;
  TDOMNode AppendText(std::string_view text) const;
  TDOMNode AppendCData(std::string_view text) const;
  TDOMNode AppendComment(std::string_view text) const;
  // Moves `node` (with everything inside it) from wherever it is in the same document to
  // the end of this element's children; returns it. Raises EDOMError when `node` is this
  // element or contains it.
  TDOMNode AppendChildMove(TDOMNode node) const;
  // Removes a child of this element with everything inside it; returns whether it was one.
  bool RemoveChild(TDOMNode child) const;

  // The text content: the text children joined in order (comments, CDATA sections and
  // processing instructions are skipped). Raises Exception "Child elements not allowed
  // within element <NAME>, but found CHILD" when an element child is met.
  std::string TextData() const;

  // New iterators (owned by the caller) over the element children, or over those named
  // `childName`.
  std::unique_ptr<TXMLElementIterator> ChildrenIterator() const;
  std::unique_ptr<TXMLElementFilteringIterator> ChildrenIterator(std::string_view childName) const;

  static TDOMElement FromNode(TDOMNode node);
};

// A document: owns its tree.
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
  // Appends the root element. Raises EDOMError "Document already has a root element" when
  // there is one, or for an invalid name.
  TDOMElement CreateDocumentElement(std::string_view name);
  // A new root element named `name` takes every child node of the old root in order and
  // replaces it (the old root's attributes are dropped); returns the new root. Without a
  // root element, creates one.
  TDOMElement ReplaceDocumentElement(std::string_view name);
  // Removes every node.
  void Clear();

  // Replaces the tree with the document parsed from `data` (UTF-8, or any encoding that a
  // byte-order mark or the declaration names). Raises EXMLReadError; the tree is then empty.
  void LoadFromText(std::string_view data);
  // The same from the rest of a stream.
  void LoadFromStream(TStream& stream);
  // The document in the written form described at the top of this file.
  std::string SaveToText() const;
  void SaveToStream(TStream& stream) const;

  // For the document-model backend only.
  struct TImpl;
  TImpl& Impl() const { return *FImpl; }

private:
  std::unique_ptr<TImpl> FImpl;
};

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

// Reads the document at `url` (the caller owns it). A URL whose MIME type says gzip is
// decompressed. Errors of opening the URL pass unchanged; a syntax error keeps its class
// with " (in file "URL")" appended to its message. `document` is null until parsing succeeded.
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
