// Node bodies in both encodings: reading a node's content (classic body, XML element),
// writing a node (classic and XML forms with DEF/USE through the writer's name table), the
// unknown node's skipping, interface declarations read from a file, and node values of the
// node-valued fields.
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/X3DNodesNames.h"

namespace ostrel {

namespace {

// The access type of a declaration keyword; false for another token.
bool AccessTypeOfKeyword(const TX3DLexer& lexer, TX3DAccessType& accessType) {
  if (lexer.Token() != TX3DToken::tkKeyword) return false;
  switch (lexer.TokenKeyword()) {
    case TX3DKeyword::kwEventIn:
    case TX3DKeyword::kwInputOnly: accessType = TX3DAccessType::atInputOnly; return true;
    case TX3DKeyword::kwEventOut:
    case TX3DKeyword::kwOutputOnly: accessType = TX3DAccessType::atOutputOnly; return true;
    case TX3DKeyword::kwField:
    case TX3DKeyword::kwInitializeOnly: accessType = TX3DAccessType::atInitializeOnly; return true;
    case TX3DKeyword::kwExposedField:
    case TX3DKeyword::kwInputOutput: accessType = TX3DAccessType::atInputOutput; return true;
    default: return false;
  }
}

[[noreturn]] void RaiseExpectedFieldType(const TX3DLexer& lexer) {
  throw EX3DParserError(lexer, "Expected field type name (like SFVec2f etc.) but found " + lexer.DescribeToken());
}

// VRML 1.0 "fields [ TYPE NAME, ... ]" (or one declaration without brackets): read and
// dropped. The lexer is at the token after "fields".
void ParseVRML1FieldDeclarations(TX3DLexer& lexer) {
  const auto one = [&lexer] {
    lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "Field type name");
    if (!X3DFieldsManager().X3DTypeToClass(lexer.TokenName())) RaiseExpectedFieldType(lexer);
    lexer.NextToken();
    lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "Field name");
    lexer.NextToken();
  };
  if (lexer.Token() != TX3DToken::tkOpenSquare) {
    one();
    return;
  }
  lexer.NextToken();
  while (lexer.Token() != TX3DToken::tkCloseSquare) {
    one();
    if (lexer.Token() != TX3DToken::tkCloseSquare && lexer.Version().Major < 2) {
      lexer.CheckTokenIs(TX3DToken::tkComma);
      lexer.NextToken();
    }
  }
  lexer.NextToken();
}

// The declared item of a declaration: an event for the input and output access types, else
// a field (exposed for inputOutput).
std::unique_ptr<TX3DFieldOrEvent> CreateDeclaredItem(const TClassInfo& fieldClass, TX3DAccessType accessType,
                                                     TX3DNode* parentNode, const std::string& name) {
  if (accessType == TX3DAccessType::atInputOnly || accessType == TX3DAccessType::atOutputOnly)
    return x3dnodes::CreateEventOfClass(fieldClass, parentNode, name, accessType == TX3DAccessType::atInputOnly);
  return TX3DField::Create(fieldClass, parentNode, accessType == TX3DAccessType::atInputOutput, name);
}

// The element's attribute as a view of the DOM's text; false when missing.
bool Attribute(const TDOMElement& element, std::string_view name, std::string& value) {
  return element.AttributeString(name, value);
}

// One item of a node's content to save, and its place. `SaveWhenDefault`: a field written
// also when it holds its declared default (see FieldsSetAtCreation).
struct TSaveItem {
  TX3DFileItem* Item;
  int32_t Order;
  bool SaveWhenDefault = false;

  // How the item is written in XML.
  TX3DXmlSaving XmlSaving() const {
    if (!SaveWhenDefault) return Item->SaveToXml();
    const auto* field = static_cast<const TX3DField*>(Item);
    return field->ValueFromIsClause() ? TX3DXmlSaving::xsNone : field->SaveToXmlValue();
  }
  void Save(TX3DWriter& writer) const {
    if (SaveWhenDefault) static_cast<TX3DField*>(Item)->FieldSaveToStream(writer, true, false);
    else Item->SaveToStream(writer);
  }
};

// For each node class, which fields of a fresh node of the class hold a value other than
// their declared default (a class whose construction sets a value, as a point light sets
// `global`). Such a field is written also when it holds its declared default: a reader's
// fresh node would otherwise keep the value construction gave it. Nodes whose fields come
// from declarations (prototype instances, unknown nodes) have none.
const std::vector<bool>& FieldsSetAtCreation(const TX3DNode& node) {
  static thread_local std::unordered_map<const TClassInfo*, std::vector<bool>> byClass;
  const TClassInfo& nodeClass = node.ClassInfo();
  const auto found = byClass.find(&nodeClass);
  if (found != byClass.end()) return found->second;
  std::vector<bool> set;
  if (!dynamic_cast<const TX3DPrototypeNode*>(&node) && !dynamic_cast<const TX3DUnknownNode*>(&node)) {
    try {
      const NodeOwner<TX3DNode> fresh = TX3DNode::Create(nodeClass);
      set.resize(static_cast<size_t>(fresh->FieldsCount()));
      for (int32_t i = 0; i < fresh->FieldsCount(); ++i)
        set[static_cast<size_t>(i)] = !fresh->Fields(i)->ParentInterfaceDeclaration() &&
                                      !fresh->Fields(i)->EqualsDefaultValue();
    } catch (const Exception&) {
      set.clear();  // a class that cannot be made alone: its fields are taken as declared
    }
  }
  return byClass.emplace(&nodeClass, std::move(set)).first->second;
}

// The node's content in saving order: interface declarations, prototypes, the fields not
// made by declarations, the VRML 1.0 children, routes, IMPORTs and EXPORTs, sorted by their
// position in the file read, then by this order. (Events write nothing and are left out.)
void CollectSaveItems(TX3DNode& node, std::vector<TSaveItem>& items) {
  items.clear();
  const auto add = [&items](TX3DFileItem* item) { items.push_back({item, static_cast<int32_t>(items.size())}); };
  if (TX3DInterfaceDeclarationList* declarations = node.InterfaceDeclarations())
    for (int64_t i = 0; i < declarations->Count(); ++i) add((*declarations)[i]);
  for (int32_t i = 0; i < node.PrototypesCount(); ++i) add(node.Prototypes(i));
  const std::vector<bool>& setAtCreation = FieldsSetAtCreation(node);
  for (int32_t i = 0; i < node.FieldsCount(); ++i)
    if (!node.Fields(i)->ParentInterfaceDeclaration()) {
      add(node.Fields(i));
      items.back().SaveWhenDefault = static_cast<size_t>(i) < setAtCreation.size() && setAtCreation[size_t(i)];
    }
  if (node.VRML1ChildrenSaveToStream())
    for (int32_t i = 0; i < node.VRML1ChildrenCount(); ++i) add(node.VRML1Children(i));
  for (int32_t i = 0; i < node.RoutesCount(); ++i) add(node.Routes(i));
  for (int32_t i = 0; i < node.ImportsCount(); ++i) add(node.Imports(i));
  for (int32_t i = 0; i < node.ExportsCount(); ++i) add(node.Exports(i));
  std::sort(items.begin(), items.end(), [](const TSaveItem& a, const TSaveItem& b) {
    const int32_t pa = a.Item->PositionInParent(), pb = b.Item->PositionInParent();
    return pa != pb ? pa < pb : a.Order < b.Order;
  });
}

// The IS clauses to write: node-side and prototype-side names. Classic: only of the items
// not made by declarations (those write their own); XML: of all.
void CollectIsClauses(const TX3DNode& node, const TX3DWriter& writer,
                      std::vector<std::pair<std::string, std::string>>& pairs) {
  pairs.clear();
  const bool all = writer.Encoding() == TX3DFileEncoding::feXml;
  const auto add = [&](const TX3DFieldOrEvent* item) {
    if (!item || item->IsClauseNamesCount() == 0) return;
    if (!all && item->ParentInterfaceDeclaration()) return;
    const std::string& name = item->NameForVersion(writer);
    if (name.empty()) return;
    for (int64_t i = 0; i < item->IsClauseNamesCount(); ++i) pairs.emplace_back(name, item->IsClauseName(i));
  };
  for (int32_t i = 0; i < node.FieldsCount(); ++i) {
    const TX3DField* field = node.Fields(i);
    add(field);
    if (field->ExposedEventsCreated()) {  // events not made yet have no IS clauses
      add(field->EventIn());
      add(field->EventOut());
    }
  }
  for (int32_t i = 0; i < node.EventsCount(); ++i)
    if (node.EventMade(i)) add(node.Events(i));  // events not made yet have no IS clauses
}

// The content of one node being written; kept per nesting level by the writer walk, so that
// writing a large graph reuses its lists.
struct TSaveScratch {
  std::vector<TSaveItem> Items;
  std::vector<std::pair<std::string, std::string>> IsClauses;
};

class TSaveScratchLevel {
public:
  TSaveScratchLevel() {
    if (Depth == Levels.size()) Levels.push_back(std::make_unique<TSaveScratch>());
    FScratch = Levels[Depth++].get();
  }
  ~TSaveScratchLevel() { --Depth; }
  TSaveScratchLevel(const TSaveScratchLevel&) = delete;
  TSaveScratchLevel& operator=(const TSaveScratchLevel&) = delete;
  TSaveScratch& operator*() const { return *FScratch; }
  TSaveScratch* operator->() const { return FScratch; }

private:
  static inline std::vector<std::unique_ptr<TSaveScratch>> Levels;
  static inline size_t Depth = 0;
  TSaveScratch* FScratch;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Classic body

void TX3DNode::Parse(TX3DLexer& lexer, TX3DReaderNames& reader) {
  VRML1ChildrenClear();
  lexer.CheckTokenIs(TX3DToken::tkOpenCurly);
  lexer.NextToken();
  for (int32_t position = 0; lexer.Token() != TX3DToken::tkCloseCurly; ++position) {
    if (ParseNodeBodyElement(lexer, reader, position)) continue;
    if (!VRML1ChildrenParsingAllowed())
      throw EX3DParserError(lexer, Format("Invalid X3D node content (probably unknown or not allowed field, "
                                          "prototype or VRML 1.0-style children) inside \"%s\": got %s",
                                          X3DType(), lexer.DescribeToken()));
    NodeOwner<TX3DNode> child = ParseNode(lexer, reader, false);
    child->SetPositionInParent(position);
    VRML1ChildAdd(child.get());
  }
  lexer.NextToken();
  if (BaseUrl() != reader.BaseUrl()) SetBaseUrl(reader.BaseUrl());
  ParseAfter(reader);
}

bool TX3DNode::ParseNodeBodyElement(TX3DLexer& lexer, TX3DReaderNames& reader, int32_t positionInParent) {
  if (lexer.Token() == TX3DToken::tkName) {
    // A name that the writer had to encode (of a field or event a file declared) decoded.
    std::string decoded;
    const std::string& name = lexer.TokenName().starts_with(X3DEncodedNamePrefix)
                                  ? (decoded = lexer.TokenX3DName())
                                  : lexer.TokenName();
    const int32_t index = IndexOfField(name);
    if (index >= 0) {
      TX3DField* field = Fields(index);
      if (reader.Version().Major <= 1 && dynamic_cast<TSFString*>(field)) lexer.NextTokenForceString();
      else lexer.NextToken();
      field->Parse(lexer, reader, true);
      field->SetPositionInParent(positionInParent);
      return true;
    }
    if (TX3DEvent* event = AnyEvent(name, false)) {
      lexer.NextToken();
      event->ParseIsClause(lexer);
      event->SetPositionInParent(positionInParent);
      return true;
    }
    if (name == "fields") {
      lexer.NextToken();
      ParseVRML1FieldDeclarations(lexer);
      return true;
    }
    if (name == "isA") {
      lexer.NextToken();
      std::unique_ptr<TMFString> ignored = TX3DField::Create<TMFString>(this, false, "isA");
      ignored->Parse(lexer, reader, false);
      return true;
    }
    return false;
  }
  TX3DAccessType accessType;
  if (AccessTypeOfKeyword(lexer, accessType) && HasInterfaceDeclarations().Contains(accessType)) {
    TX3DInterfaceDeclaration* declaration = new TX3DInterfaceDeclaration(this);
    InterfaceDeclarations()->Add(declaration);
    declaration->Parse(lexer, reader, true, true);
    declaration->SetPositionInParent(positionInParent);
    PostAddInterfaceDeclaration(declaration);
    return true;
  }
  return ParseNonNodeStatement(lexer, reader, *this, positionInParent);
}

void TX3DUnknownNode::Parse(TX3DLexer& lexer, TX3DReaderNames& reader) {
  SetVRML1ChildrenAllowed(false);
  SetVRML1ChildrenParsingAllowed(false);
  lexer.CheckTokenIs(TX3DToken::tkOpenCurly);
  lexer.NextToken();
  ParseIgnoreToMatchingCurlyBracket(lexer);
  if (BaseUrl() != reader.BaseUrl()) SetBaseUrl(reader.BaseUrl());
  LogWarning("VRML/X3D", "Unknown node of type \"" + X3DType() + "\" (named \"" + Name() + "\")");
}

// ---------------------------------------------------------------------------------------------
// XML content

namespace {

// What ParseXML does besides reading child nodes, kept out of its frame (it recurses with
// the node levels of the document).

// The attributes from the `skip`th on.
void ReadXMLAttributesFrom(TX3DNode& node, const TDOMElement& element, TX3DReaderNames& reader,
                           int32_t& position, size_t skip) {
  ForEachXMLAttribute(element, [&](const TDOMElement::TAttrView& attribute) {
    if (skip > 0) {
      --skip;
      return true;
    }
    const std::string_view name = attribute.Name;
    if (name == "containerField" || name == "DEF") return true;
    const int32_t index = node.IndexOfField(name);
    if (index < 0) {
      LogWarning("X3D", "Unknown X3D field name (unhandled X3D XML attribute) \"" + std::string(name) +
                            "\" in node \"" + node.X3DType() + "\"");
      return true;
    }
    TX3DField* field = node.Fields(index);
    field->ParseXMLAttribute(attribute.Value, reader);
    field->SetPositionInParent(position++);
    return true;
  });
}

[[gnu::noinline]] void ParseXMLAttributes(TX3DNode& node, const TDOMElement& element, TX3DReaderNames& reader,
                                          int32_t& position) {
  // A node made ahead of the walk may hold its first attributes already.
  size_t skip = 0;
  if (x3d_xml::TKeptAttributes* kept = x3d_xml::KeptAttributes(); kept && kept->TakenNode) {
    const bool taken = kept->TakenNode == &node && kept->TakenElement == element;
    kept->TakenNode = nullptr;
    if (taken) {
      skip = kept->Taken;
      position = kept->TakenPosition;
      if (kept->TakenAll) return;
    }
  }
  ReadXMLAttributesFrom(node, element, reader, position, skip);
}

// A child element that is not a node: IS, a field declaration or a statement; false for a
// node element.
[[gnu::noinline]] bool ParseXMLStatementElement(TX3DNode& node, const TDOMElement& element, TX3DReaderNames& reader,
                                                int32_t& position) {
  const std::string_view tag = element.TagNameView();
  if (tag == "IS") {
    // A node that declares fields may connect them before their <field> elements: its IS
    // elements are read after all its children (ParseDeferredXMLIS).
    if (node.HasInterfaceDeclarations().Empty()) ParseISStatement(node, element, position);
  } else if (tag == "field") {
    auto declaration = std::make_unique<TX3DInterfaceDeclaration>(&node);
    try {
      declaration->ParseXML(element, reader, true);
    } catch (const EX3DXmlError& e) {
      LogWarning("X3D", e.Message());
      return true;
    }
    if (node.HasInterfaceDeclarations().Contains(declaration->AccessType())) {
      TX3DInterfaceDeclaration* added = declaration.release();
      added->SetPositionInParent(position);
      node.InterfaceDeclarations()->Add(added);
      node.PostAddInterfaceDeclaration(added);
    } else {
      LogWarning("X3D",
                 "X3D XML: specified <field> inside node, but this node doesn't allow interface declaration "
                 "with such accessType");
    }
  } else {
    return ParseXMLNonNodeStatement(node, element, reader, position);
  }
  return true;
}

// Puts a child node read from an element into the field its container field names.
[[gnu::noinline]] void PlaceXMLChildNode(TX3DNode& parent, NodeOwner<TX3DNode>& node,
                                         const std::string& containerField, int32_t position) {
  // A node held already (a USE) keeps the place of its first occurrence (among the root's
  // children that is where it is written).
  if (node->ParentFieldsCount() == 0 && node->VRML1ParentsCount() == 0) node->SetPositionInParent(position);
  int32_t index = parent.IndexOfField(containerField);
  const std::string& defaultContainer = node->DefaultContainerField();
  if (index < 0 && !defaultContainer.empty() && defaultContainer != containerField) {
    index = parent.IndexOfField(defaultContainer);
    if (index >= 0)
      LogWarning("X3D", "X3D XML: containerField indicated unknown field name (\"" + containerField +
                            "\" by node \"" + node->X3DType() + "\" inside node \"" + parent.X3DType() +
                            "\"), using the default containerField value \"" + defaultContainer + "\" succeeded");
  }
  if (index < 0) {
    LogWarning("X3D", "Unknown X3D field name (indicated by containerField value) \"" + containerField +
                          "\" by node \"" + node->X3DType() + "\" inside node \"" + parent.X3DType() + "\"");
  } else if (auto* mfField = dynamic_cast<TMFNode*>(parent.Fields(index))) {
    // (The usual case first: children.) The list is written where its first node stood:
    // statements between its nodes (routes naming them) come after it.
    if (mfField->Count() == 0) mfField->SetPositionInParent(position);
    mfField->Add(node.get());
    mfField->WarningIfChildNotAllowed(node.get());
  } else if (auto* sfField = dynamic_cast<TSFNode*>(parent.Fields(index))) {
    if (sfField->Value())
      LogWarning("X3D", "X3D XML: More than one value specified for SFNode field " + sfField->NiceName());
    sfField->SetPositionInParent(position);
    sfField->SetParsedValue(node.release());
  } else {
    LogWarning("X3D", "X3D field \"" + containerField +
                          "\" is not SFNode or MFNode, but a node value (XML element) is specified");
  }
}

// The <IS> children of the element of a node that declares fields, after its other children.
[[gnu::noinline]] void ParseDeferredXMLIS(TX3DNode& node, const TDOMElement& element, int32_t position) {
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling())
    if (child.NodeType() == TDOMNodeType::ntElement && child.AsElement().TagNameView() == "IS")
      ParseISStatement(node, child.AsElement(), position);
}

[[gnu::noinline]] void StoreXMLCData(TX3DNode& node, std::string& cdata) {
  if (TMFString* field = node.CDataField()) field->Items().Add(std::move(cdata));
  else LogWarning("X3D", Format("X3D node %s doesn't allow CDATA section, but it's specified", node.X3DType()));
}

}  // namespace

void TX3DNode::ParseXML(const TDOMElement& element, TX3DReaderNames& reader) {
  int32_t position = 0;
  ParseXMLAttributes(*this, element, reader, position);
  std::string cdata;
  bool hasCData = false;
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling()) {
    const TDOMNodeType type = child.NodeType();
    if (type == TDOMNodeType::ntCData) {
      cdata += child.TextUtf8();
      hasCData = true;
      continue;
    }
    if (type != TDOMNodeType::ntElement) continue;
    const TDOMElement childElement = child.AsElement();
    if (!ParseXMLStatementElement(*this, childElement, reader, position)) {
      std::string containerField;
      NodeOwner<TX3DNode> node = ParseXMLNode(childElement, containerField, reader, true);
      if (node) PlaceXMLChildNode(*this, node, containerField, position);
    }
    ++position;
  }
  if (!HasInterfaceDeclarations().Empty()) ParseDeferredXMLIS(*this, element, position);
  if (hasCData) StoreXMLCData(*this, cdata);
  x3d_xml::BeforeParseAfter(*this, reader);
  ParseAfter(reader);
}

void x3d_xml::ParseXMLAttributesFrom(TX3DNode& node, const TDOMElement& element, TX3DReaderNames& reader,
                                     size_t first, int32_t position) {
  ReadXMLAttributesFrom(node, element, reader, position, first);
}

// ---------------------------------------------------------------------------------------------
// Saving

namespace {

// One field of a prototype instance as <fieldValue name="..." value=... /> or, for nodes,
// with the nodes as child elements.
[[gnu::noinline]] void SaveXMLFieldValue(TX3DField& field, TX3DXmlSaving saving, TX3DWriter& writer) {
  writer.WriteIndent("<fieldValue name=" + StringToX3DXml(field.NameForVersion(writer)));
  if (saving == TX3DXmlSaving::xsChildElement) {
    writer.Writeln(">");
    writer.IncIndent();
    field.SaveToStream(writer);
    writer.DecIndent();
    writer.WritelnIndent("</fieldValue>");
    return;
  }
  writer.IncIndent();
  writer.WritelnEmpty();
  writer.WriteIndent("value=");
  field.FieldSaveToStream(writer, true, true);
  writer.Writeln(" />");
  writer.DecIndent();
}

}  // namespace

void TX3DNode::SaveToStream(TX3DWriter& writer) {
  NodeSaveToStream(writer, std::string());
  if (writer.Encoding() == TX3DFileEncoding::feClassic) writer.WritelnEmpty();
}

void TX3DNode::NodeSaveToStream(TX3DWriter& writer, const std::string& containerField) {
  auto* names = dynamic_cast<TX3DWriterNames*>(&writer);
  if (!names) throw EX3DError("Cannot save node " + NiceName() + ": node saving needs the X3D writer");
  if (PrototypeInstance() && !dynamic_cast<TX3DPrototypeNode*>(this) && PrototypeInstanceSourceNode()) {
    PrototypeInstanceSourceNode()->NodeSaveToStream(writer, containerField);
    names->NodeNames().Bind(this, true);
    return;
  }
  TX3DNodeNames& written = names->NodeNames();
  const std::string type = X3DType();

  if (writer.Encoding() == TX3DFileEncoding::feClassic) {
    if (written.Bound(this)) {
      writer.WriteIndent("USE ");
      writer.Write(EncodeX3DName(Name()));
      return;
    }
    written.Bind(this, false);
    TSaveScratchLevel scratch;
    CollectIsClauses(*this, writer, scratch->IsClauses);
    writer.WriteIndent(std::string());
    if (!Name().empty()) {
      writer.Write("DEF ");
      writer.Write(EncodeX3DName(Name()));
      writer.Write(" ");
    }
    // A prototype's or an unknown node's type name is encoded where it is no plain name.
    if (IsValidX3DName(type)) writer.Write(type);
    else writer.Write(EncodeX3DName(type));
    writer.Writeln(" {");
    writer.IncIndent();
    CollectSaveItems(*this, scratch->Items);
    for (const TSaveItem& item : scratch->Items) item.Save(writer);
    for (const auto& pair : scratch->IsClauses)
      writer.WritelnIndent(Format("%s IS %s", EncodeX3DName(pair.first), EncodeX3DName(pair.second)));
    writer.DecIndent();
    writer.WriteIndent("}");
    written.Bind(this, true);
    return;
  }

  const std::string containerAttribute = !containerField.empty() && containerField != DefaultContainerField()
                                             ? " containerField=" + StringToX3DXml(containerField)
                                             : std::string();
  // A prototype instance is a <ProtoInstance> whose fields are <fieldValue> children.
  const bool instance = dynamic_cast<TX3DPrototypeNode*>(this) != nullptr;
  const std::string element = instance ? std::string("ProtoInstance") : type;
  if (!instance && !IsXmlName(element)) [[unlikely]] {
    // Only an unknown node's type can be so; it holds no content to lose.
    LogWarning("X3D", "Node " + NiceName() + " not written to X3D XML: its type name is no XML element name");
    return;
  }
  if (written.Bound(this)) {
    writer.WritelnIndent(Format("<%s USE=%s%s />", element, StringToX3DXml(EncodeX3DName(Name())), containerAttribute));
    return;
  }
  written.Bind(this, false);
  TSaveScratchLevel scratch;
  CollectIsClauses(*this, writer, scratch->IsClauses);
  writer.WriteIndent("<");
  writer.Write(element);
  if (instance) writer.Write(" name=" + StringToX3DXml(type));
  if (!Name().empty()) {
    writer.Write(" DEF=");
    writer.Write(StringToX3DXml(EncodeX3DName(Name())));
  }
  writer.Write(containerAttribute);
  CollectSaveItems(*this, scratch->Items);
  writer.IncIndent();
  bool childElements = !scratch->IsClauses.empty();
  for (const TSaveItem& item : scratch->Items) {
    switch (item.XmlSaving()) {
      case TX3DXmlSaving::xsAttribute:
      case TX3DXmlSaving::xsAttributeOwnQuotes:
        if (instance) childElements = true;
        else item.Save(writer);
        break;
      case TX3DXmlSaving::xsChildElement: childElements = true; break;
      case TX3DXmlSaving::xsNone: break;
    }
  }
  if (!childElements) {
    writer.Writeln(" />");
    writer.DecIndent();
    written.Bind(this, true);
    return;
  }
  writer.Writeln(">");
  for (const TSaveItem& item : scratch->Items) {
    const TX3DXmlSaving saving = item.XmlSaving();
    auto* field = instance ? dynamic_cast<TX3DField*>(item.Item) : nullptr;
    if (field && saving != TX3DXmlSaving::xsNone) {
      SaveXMLFieldValue(*field, saving, writer);
      continue;
    }
    if (saving == TX3DXmlSaving::xsChildElement) item.Save(writer);
  }
  if (!scratch->IsClauses.empty()) {
    writer.WritelnIndent("<IS>");
    writer.IncIndent();
    for (const auto& pair : scratch->IsClauses)
      writer.WritelnIndent(Format("<connect nodeField=%s protoField=%s />", StringToX3DXml(pair.first),
                                  StringToX3DXml(pair.second)));
    writer.DecIndent();
    writer.WritelnIndent("</IS>");
  }
  writer.DecIndent();
  writer.WritelnIndent("</" + element + ">");
  written.Bind(this, true);
}

// ---------------------------------------------------------------------------------------------
// Interface declarations

void TX3DInterfaceDeclaration::Parse(TX3DLexer& lexer, TX3DReaderNames& reader, bool fieldValue,
                                     bool isClauseAllowed) {
  delete FFieldOrEvent;
  SetFieldOrEvent(nullptr);
  TX3DAccessType accessType;
  if (!AccessTypeOfKeyword(lexer, accessType))
    throw EX3DParserError(lexer,
                          "Expected interface declaration (for VRML 2.0: eventIn, eventOut, field or exposedField "
                          "keyword; for X3D: inputOnly, outputOnly, initializeOnly or inputOutput keyword) but "
                          "found " +
                              lexer.DescribeToken());
  lexer.NextToken();
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "field type (for interface declaration)");
  const TClassInfo* fieldClass = X3DFieldsManager().X3DTypeToClass(lexer.TokenName());
  if (!fieldClass) RaiseExpectedFieldType(lexer);
  lexer.NextToken();
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "name (for interface declaration)");
  std::unique_ptr<TX3DFieldOrEvent> item =
      CreateDeclaredItem(*fieldClass, accessType, FParentNode, lexer.TokenX3DName());
  item->SetParentInterfaceDeclaration(this);
  SetFieldOrEvent(item.release());
  lexer.NextToken();
  if (FField) {
    if (fieldValue) FField->Parse(lexer, reader, isClauseAllowed);
    else if (isClauseAllowed) FField->ParseIsClause(lexer);
  } else if (isClauseAllowed) {
    FEvent->ParseIsClause(lexer);
  }
}

void TX3DInterfaceDeclaration::ParseXML(const TDOMElement& element, TX3DReaderNames& reader, bool fieldValue) {
  delete FFieldOrEvent;
  SetFieldOrEvent(nullptr);
  std::string access, type, name;
  if (!Attribute(element, "accessType", access)) throw EX3DXmlError("Missing access type in X3D interface declaration");
  TX3DAccessType accessType;
  if (access == "inputOnly") accessType = TX3DAccessType::atInputOnly;
  else if (access == "outputOnly") accessType = TX3DAccessType::atOutputOnly;
  else if (access == "initializeOnly") accessType = TX3DAccessType::atInitializeOnly;
  else if (access == "inputOutput") accessType = TX3DAccessType::atInputOutput;
  else throw EX3DXmlError(Format("Access type \"%s\" unknown", access));
  if (!Attribute(element, "type", type)) throw EX3DXmlError("Missing field type in X3D interface declaration");
  const TClassInfo* fieldClass = X3DFieldsManager().X3DTypeToClass(type);
  if (!fieldClass) throw EX3DXmlError(Format("Field type \"%s\" unknown", type));
  if (!Attribute(element, "name", name)) throw EX3DXmlError("Missing name in X3D interface declaration");
  std::unique_ptr<TX3DFieldOrEvent> item = CreateDeclaredItem(*fieldClass, accessType, FParentNode, name);
  item->SetParentInterfaceDeclaration(this);
  SetFieldOrEvent(item.release());
  if (FField && fieldValue) {
    std::string value;
    if (Attribute(element, "value", value)) FField->ParseXMLAttribute(value, reader);
    else FField->ParseXMLElement(element, reader);
  }
}

// ---------------------------------------------------------------------------------------------
// Node values of the node-valued fields

namespace {

TX3DReaderNames* ReaderNames(TX3DReader& reader) { return dynamic_cast<TX3DReaderNames*>(&reader); }

[[noreturn]] void RaiseNoReaderNames(const TX3DLexer& lexer) {
  throw EX3DParserError(lexer, "Expected NULL (node values are read by the X3D file readers), got " +
                                   lexer.DescribeToken());
}

// The node named `text` in the reader's scope for an XML attribute value; null (with the
// warnings of `kind`, "SFNode" or "MFNode") when there is none or it is still being read.
TX3DNode* NodeOfXMLAttribute(std::string_view text, TX3DReader& reader, const char* kind) {
  TX3DReaderNames* names = ReaderNames(reader);
  const std::string name(text);
  bool finished = false;
  TX3DNode* node = names ? names->Nodes().Bound(name, finished) : nullptr;
  if (node && !finished) {
    LogWarning("X3D", Format("Cycles in X3D graph: %s value inside node \"%s\" refers to the same name", kind, name));
    return nullptr;
  }
  if (!node && name != "NULL") LogWarning("X3D", Format("Invalid node name for %s field: \"%s\"", kind, name));
  return node;
}

}  // namespace

void TSFNode::ParseValue(TX3DLexer& lexer, TX3DReader& reader) {
  if (lexer.TokenIsKeyword(TX3DKeyword::kwNULL)) {
    SetValue(nullptr);
    lexer.NextToken();
    return;
  }
  TX3DReaderNames* names = ReaderNames(reader);
  if (!names) RaiseNoReaderNames(lexer);
  NodeOwner<TX3DNode> node = ParseNode(lexer, *names, true);
  // The field decides (a weak link frees a node that nothing else holds).
  SetParsedValue(node.release());
}

void TSFNode::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  TX3DNode* node = NodeOfXMLAttribute(text, reader, "SFNode");
  SetParsedValue(node);
}

void TSFNode::ParseXMLElement(const TDOMElement& element, TX3DReader& reader) {
  TX3DReaderNames* names = ReaderNames(reader);
  bool first = true;
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement childElement = child.AsElement();
    if (!first) {
      LogWarning("X3D", Format("Field \"%s\" is SFNode, but it contains more than one XML element (2nd element is "
                               "\"%s\")",
                               Name(), childElement.TagNameUtf8()));
      return;
    }
    first = false;
    if (!names) continue;
    std::string containerField;
    NodeOwner<TX3DNode> node = ParseXMLNode(childElement, containerField, *names, true);
    if (node) SetParsedValue(node.release());
  }
}

void TMFNode::ParseValue(TX3DLexer& lexer, TX3DReader& reader) {
  Clear();
  TX3DReaderNames* names = ReaderNames(reader);
  if (!names) {
    // Without a reader's scope only the empty list can be read.
    if (lexer.Token() != TX3DToken::tkOpenSquare) RaiseNoReaderNames(lexer);
    lexer.NextToken();
    if (lexer.Token() != TX3DToken::tkCloseSquare) RaiseNoReaderNames(lexer);
    lexer.NextToken();
    return;
  }
  const auto one = [&] {
    NodeOwner<TX3DNode> node = ParseNode(lexer, *names, false);
    Add(node.get());
    WarningIfChildNotAllowed(node.get());
  };
  if (lexer.Token() != TX3DToken::tkOpenSquare) {
    one();
    return;
  }
  lexer.NextToken();
  while (lexer.Token() != TX3DToken::tkCloseSquare) one();
  lexer.NextToken();
}

void TMFNode::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  if (TX3DNode* node = NodeOfXMLAttribute(text, reader, "MFNode")) {
    Add(node);
    WarningIfChildNotAllowed(node);
  }
}

void TMFNode::ParseXMLElement(const TDOMElement& element, TX3DReader& reader) {
  Clear();
  TX3DReaderNames* names = ReaderNames(reader);
  if (!names) return;
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    std::string containerField;
    NodeOwner<TX3DNode> node = ParseXMLNode(child.AsElement(), containerField, *names, true);
    if (!node) continue;
    Add(node.get());
    WarningIfChildNotAllowed(node.get());
  }
}

}  // namespace ostrel
