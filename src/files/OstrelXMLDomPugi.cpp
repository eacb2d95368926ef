// The document model of OstrelXMLUtils.h over pugixml. Nothing else in the engine includes
// pugixml: another build puts the same interface over another XML library.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "base/OstrelUtils.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

struct TDOMDocument::TImpl {
  pugi::xml_document Doc;
  // The parsed text: pugixml parses in place and its nodes point into this buffer.
  std::unique_ptr<char[]> Buffer;
};

namespace {

constexpr unsigned ParseFlags = pugi::parse_cdata | pugi::parse_escapes |
                                pugi::parse_wconv_attribute | pugi::parse_eol |
                                pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype |
                                pugi::parse_ws_pcdata_single;
constexpr unsigned FormatFlags = pugi::format_indent | pugi::format_no_declaration;
constexpr const char* Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

inline pugi::xml_node N(void* handle) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(handle));
}
inline pugi::xml_attribute A(void* handle) {
  return pugi::xml_attribute(static_cast<pugi::xml_attribute_struct*>(handle));
}
inline TDOMNode H(const pugi::xml_node& n) { return TDOMNode::FromHandle(n.internal_object()); }
inline TDOMElement E(const pugi::xml_node& n) {
  return TDOMElement::FromNode(TDOMNode::FromHandle(n.internal_object()));
}

// pugixml takes zero-terminated names; the interface passes views.
inline std::string Z(std::string_view s) { return std::string(s); }

// XML cannot hold a zero byte.
const char* CheckText(std::string_view text, std::string& holder) {
  if (text.find('\0') != std::string_view::npos)
    throw EDOMError("XML text cannot hold a zero byte");
  holder.assign(text);
  return holder.c_str();
}

void CheckName(std::string_view name) {
  if (!IsValidXmlName(name)) throw EDOMError("Invalid XML name \"" + std::string(name) + "\"");
}

class TStringWriter : public pugi::xml_writer {
public:
  explicit TStringWriter(std::string& s) : FString(s) {}
  void write(const void* data, size_t size) override {
    FString.append(static_cast<const char*>(data), size);
  }

private:
  std::string& FString;
};

class TStreamWriter : public pugi::xml_writer {
public:
  explicit TStreamWriter(TStream& s) : FStream(s) {}
  void write(const void* data, size_t size) override {
    FStream.WriteBuffer(data, static_cast<int64_t>(size));
  }

private:
  TStream& FStream;
};

// Line and column (1-based, bytes) of `offset` in `data`.
void LineColumn(std::string_view data, size_t offset, int64_t& line, int64_t& column) {
  offset = std::min(offset, data.size());
  line = 1 + std::count(data.begin(), data.begin() + static_cast<ptrdiff_t>(offset), '\n');
  size_t lastBreak = data.rfind('\n', offset == 0 ? 0 : offset - 1);
  column = static_cast<int64_t>(lastBreak == std::string_view::npos || offset == 0
                                    ? offset + 1
                                    : offset - lastBreak);
}

// Parses `size` bytes of `buffer` (taken over) into `impl`. Returns "" on success, otherwise
// the reason, with `offset` where it was found.
std::string Parse(TDOMDocument::TImpl& impl, std::unique_ptr<char[]> buffer, size_t size,
                  size_t& offset) {
  impl.Doc.reset();
  impl.Buffer.reset();
  pugi::xml_parse_result r =
      impl.Doc.load_buffer_inplace(buffer.get(), size, ParseFlags, pugi::encoding_auto);
  impl.Buffer = std::move(buffer);
  std::string reason;
  if (!r) {
    reason = r.description();
    offset = static_cast<size_t>(r.offset);
  } else {
    int roots = 0;
    for (pugi::xml_node n = impl.Doc.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element && ++roots == 2) {
        reason = "More than one root element";
        offset = static_cast<size_t>(n.offset_debug() >= 0 ? n.offset_debug() : 0);
        break;
      }
  }
  if (!reason.empty()) {
    impl.Doc.reset();
    impl.Buffer.reset();
  }
  return reason;
}

[[noreturn]] void RaiseParseError(std::string_view original, size_t offset,
                                  const std::string& reason) {
  int64_t line, column;
  LineColumn(original, offset, line, column);
  throw EXMLReadError(Format("XML error at line %d, column %d: %s", line, column, reason));
}

}  // namespace

// --- TDOMNode --------------------------------------------------------------------------------

TDOMNodeType TDOMNode::NodeType() const {
  switch (N(FNode).type()) {
    case pugi::node_document: return TDOMNodeType::ntDocument;
    case pugi::node_element: return TDOMNodeType::ntElement;
    case pugi::node_pcdata: return TDOMNodeType::ntText;
    case pugi::node_cdata: return TDOMNodeType::ntCData;
    case pugi::node_comment: return TDOMNodeType::ntComment;
    case pugi::node_pi: return TDOMNodeType::ntProcessingInstruction;
    case pugi::node_doctype: return TDOMNodeType::ntDocumentType;
    default: return TDOMNodeType::ntNone;
  }
}

std::string TDOMNode::NodeNameUtf8() const {
  pugi::xml_node n = N(FNode);
  switch (n.type()) {
    case pugi::node_pcdata: return "#text";
    case pugi::node_cdata: return "#cdata-section";
    case pugi::node_comment: return "#comment";
    case pugi::node_document: return "#document";
    case pugi::node_doctype: {
      // pugixml keeps the whole declaration body; its name is the first word.
      std::string_view v = n.value();
      size_t end = v.find_first_of(" \t\r\n[");
      return std::string(v.substr(0, end));
    }
    default: return n.name();
  }
}

std::string TDOMNode::TextUtf8() const {
  pugi::xml_node n = N(FNode);
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi: return n.value();
    default: return std::string();
  }
}

TDOMNode TDOMNode::ParentNode() const { return H(N(FNode).parent()); }
TDOMNode TDOMNode::FirstChild() const { return H(N(FNode).first_child()); }
TDOMNode TDOMNode::LastChild() const { return H(N(FNode).last_child()); }
TDOMNode TDOMNode::NextSibling() const { return H(N(FNode).next_sibling()); }
TDOMNode TDOMNode::PreviousSibling() const { return H(N(FNode).previous_sibling()); }

TDOMElement TDOMNode::AsElement() const {
  return N(FNode).type() == pugi::node_element ? TDOMElement::FromNode(*this) : TDOMElement();
}

bool TDOMNode::IsElementNamed(std::string_view name) const {
  pugi::xml_node n = N(FNode);
  if (n.type() != pugi::node_element) return false;
  return std::string_view(n.name()) == name;
}

// --- TDOMAttr --------------------------------------------------------------------------------

std::string TDOMAttr::NameUtf8() const { return A(FAttr).name(); }
std::string TDOMAttr::ValueUtf8() const { return A(FAttr).value(); }
TDOMAttr TDOMAttr::NextAttribute() const {
  return TDOMAttr::FromHandle(A(FAttr).next_attribute().internal_object());
}

// --- TDOMElement -----------------------------------------------------------------------------

TDOMElement TDOMElement::FromNode(TDOMNode node) {
  TDOMElement e;
  e.FNode = node.Handle();
  return e;
}

std::string TDOMElement::TagNameUtf8() const { return N(FNode).name(); }

TDOMAttr TDOMElement::FirstAttribute() const {
  return TDOMAttr::FromHandle(N(FNode).first_attribute().internal_object());
}

// A name holding a zero byte names no attribute (pugixml would see a shorter name).
inline pugi::xml_attribute FindAttribute(void* node, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return pugi::xml_attribute();
  return N(node).attribute(Z(name).c_str());
}

bool TDOMElement::HasAttribute(std::string_view name) const {
  return static_cast<bool>(FindAttribute(FNode, name));
}

bool TDOMElement::AttributeString(std::string_view name, std::string& value) const {
  pugi::xml_attribute a = FindAttribute(FNode, name);
  if (!a) return false;
  value = a.value();
  return true;
}

void TDOMElement::AttributeSet(std::string_view name, std::string_view value) const {
  pugi::xml_node n = N(FNode);
  pugi::xml_attribute a = FindAttribute(FNode, name);
  if (!a) {
    CheckName(name);
    a = n.append_attribute(Z(name).c_str());
  }
  std::string holder;
  a.set_value(CheckText(value, holder));
}

bool TDOMElement::RemoveAttribute(std::string_view name) const {
  pugi::xml_attribute a = FindAttribute(FNode, name);
  return a && N(FNode).remove_attribute(a);
}

TDOMElement TDOMElement::CreateChild(std::string_view name) const {
  CheckName(name);
  return E(N(FNode).append_child(Z(name).c_str()));
}

TDOMNode TDOMElement::AppendText(std::string_view text) const {
  std::string holder;
  const char* z = CheckText(text, holder);
  pugi::xml_node t = N(FNode).append_child(pugi::node_pcdata);
  t.set_value(z);
  return H(t);
}

TDOMNode TDOMElement::AppendCData(std::string_view text) const {
  std::string holder;
  const char* z = CheckText(text, holder);
  pugi::xml_node t = N(FNode).append_child(pugi::node_cdata);
  t.set_value(z);
  return H(t);
}

TDOMNode TDOMElement::AppendComment(std::string_view text) const {
  std::string holder;
  const char* z = CheckText(text, holder);
  pugi::xml_node t = N(FNode).append_child(pugi::node_comment);
  t.set_value(z);
  return H(t);
}

TDOMNode TDOMElement::AppendChildMove(TDOMNode node) const {
  pugi::xml_node self = N(FNode);
  for (pugi::xml_node p = self; p; p = p.parent())
    if (p.internal_object() == node.Handle())
      throw EDOMError("Cannot move a node into itself");
  pugi::xml_node moved = self.append_move(N(node.Handle()));
  if (!moved) throw EDOMError("Cannot move the node");
  return H(moved);
}

bool TDOMElement::RemoveChild(TDOMNode child) const {
  pugi::xml_node c = N(child.Handle());
  if (!c || c.parent() != N(FNode)) return false;
  return N(FNode).remove_child(c);
}

// --- TDOMDocument ----------------------------------------------------------------------------

TDOMDocument::TDOMDocument() : FImpl(std::make_unique<TImpl>()) {}
TDOMDocument::~TDOMDocument() = default;

TDOMNode TDOMDocument::AsNode() const { return H(FImpl->Doc); }

TDOMElement TDOMDocument::DocumentElement() const { return E(FImpl->Doc.document_element()); }

TDOMElement TDOMDocument::CreateDocumentElement(std::string_view name) {
  if (FImpl->Doc.document_element()) throw EDOMError("Document already has a root element");
  CheckName(name);
  return E(FImpl->Doc.append_child(Z(name).c_str()));
}

TDOMElement TDOMDocument::ReplaceDocumentElement(std::string_view name) {
  CheckName(name);
  pugi::xml_node old = FImpl->Doc.document_element();
  if (!old) return CreateDocumentElement(name);
  pugi::xml_node root = FImpl->Doc.insert_child_before(Z(name).c_str(), old);
  while (pugi::xml_node c = old.first_child()) root.append_move(c);
  FImpl->Doc.remove_child(old);
  return E(root);
}

void TDOMDocument::Clear() {
  FImpl->Doc.reset();
  FImpl->Buffer.reset();
}

void TDOMDocument::LoadFromText(std::string_view data) {
  auto buffer = std::make_unique_for_overwrite<char[]>(data.size() + 1);
  if (!data.empty()) std::memcpy(buffer.get(), data.data(), data.size());
  size_t offset = 0;
  std::string reason = Parse(*FImpl, std::move(buffer), data.size(), offset);
  if (!reason.empty()) RaiseParseError(data, offset, reason);
}

void TDOMDocument::LoadFromStream(TStream& stream) {
  // The size, when the stream can tell it cheaply, saves growing the buffer.
  int64_t start = -1, size = -1;
  try {
    start = stream.Position();
    size = stream.Size() - start;
  } catch (const Exception&) {
    size = -1;
  }
  size_t capacity = size > 0 ? static_cast<size_t>(size) : 65536;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity + 1);
  size_t used = 0;
  for (;;) {
    if (used == capacity) {
      // Full: grow only when the stream has more (a known size usually fits exactly).
      char probe[4096];
      int64_t n = stream.Read(probe, sizeof(probe));
      if (n <= 0) break;
      size_t grown = std::max(capacity * 2, used + static_cast<size_t>(n));
      auto bigger = std::make_unique_for_overwrite<char[]>(grown + 1);
      std::memcpy(bigger.get(), buffer.get(), used);
      std::memcpy(bigger.get() + used, probe, static_cast<size_t>(n));
      buffer = std::move(bigger);
      capacity = grown;
      used += static_cast<size_t>(n);
      continue;
    }
    int64_t n = stream.Read(buffer.get() + used, static_cast<int64_t>(capacity - used));
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  size_t offset = 0;
  std::string reason = Parse(*FImpl, std::move(buffer), used, offset);
  if (reason.empty()) return;
  // The buffer was changed while parsing: read the text again to tell the line, when the
  // stream can go back.
  std::string original;
  if (start >= 0) {
    try {
      stream.SetPosition(start);
      original.resize(std::min(offset, used));
      original.resize(static_cast<size_t>(
          std::max<int64_t>(0, stream.Read(original.data(), static_cast<int64_t>(original.size())))));
    } catch (const Exception&) {
      original.clear();
    }
  }
  if (original.size() < std::min(offset, used)) {
    throw EXMLReadError(Format("XML error at byte %d: %s", static_cast<int64_t>(offset), reason));
  }
  RaiseParseError(original, offset, reason);
}

std::string TDOMDocument::SaveToText() const {
  std::string s = Declaration;
  TStringWriter w(s);
  FImpl->Doc.save(w, "  ", FormatFlags, pugi::encoding_utf8);
  return s;
}

void TDOMDocument::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(Declaration, static_cast<int64_t>(std::strlen(Declaration)));
  TStreamWriter w(stream);
  FImpl->Doc.save(w, "  ", FormatFlags, pugi::encoding_utf8);
}

}  // namespace ostrel
