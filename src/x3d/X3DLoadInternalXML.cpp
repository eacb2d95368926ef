// The reader of the XML encoding.
#include "x3d/X3DLoadInternalXML.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelThreads.h"
#include "base/OstrelUtils.h"
#include "scene/X3DLoadInternalUtils.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DNodesPrototypes.h"

namespace ostrel {

namespace {

class TPremadeNodes;

// What the reading of one document keeps between its elements.
struct TReadScratch {
  // The nodes made ahead of the walk (null when none were).
  TPremadeNodes* Premade = nullptr;
  x3d_xml::TKeptAttributes Attributes;
  // The classes of the last few node types met (a document names the same few again and
  // again), null for those no class has.
  struct TTypeClass {
    std::string Type;
    TX3DVersion Version;
    const TClassInfo* Class = nullptr;
  };
  std::array<TTypeClass, 4> Types;
  size_t TypesCount = 0, NextType = 0;  // those filled; the one replaced next
};

thread_local TReadScratch* GReadScratch = nullptr;

// Gives the thread a scratch for the duration of a document's reading.
class TReadScratchScope {
public:
  TReadScratchScope() : FOuter(GReadScratch) { GReadScratch = &FScratch; }
  ~TReadScratchScope() { GReadScratch = FOuter; }
  TReadScratchScope(const TReadScratchScope&) = delete;
  TReadScratchScope& operator=(const TReadScratchScope&) = delete;

private:
  TReadScratch FScratch;
  TReadScratch* FOuter;
};

// views := the attributes of `element` (TDOMElement::AttributeViews), in the room the vector
// has while that is enough.
void ReadAttributeViews(const TDOMElement& element, std::vector<TDOMElement::TAttrView>& views) {
  views.resize(views.capacity());
  const size_t count = element.AttributeViews(views);
  if (count > views.size()) {
    views.resize(count);
    element.AttributeViews(views);
  }
  views.resize(count);
}

// The node class of the element type `tag` for the reader's version.
const TClassInfo* NodeClassOfType(std::string_view tag, const TX3DVersion& version) {
  TReadScratch* scratch = GReadScratch;
  if (!scratch) return NodesManager().X3DTypeToClass(tag, version);
  for (size_t i = 0; i < scratch->TypesCount; ++i) {
    const TReadScratch::TTypeClass& known = scratch->Types[i];
    if (known.Type == tag && known.Version == version) return known.Class;
  }
  const TClassInfo* nodeClass = NodesManager().X3DTypeToClass(tag, version);
  TReadScratch::TTypeClass& slot = scratch->Types[scratch->NextType];
  slot.Type.assign(tag);
  slot.Version = version;
  slot.Class = nodeClass;
  scratch->NextType = (scratch->NextType + 1) % scratch->Types.size();
  if (scratch->TypesCount < scratch->Types.size()) ++scratch->TypesCount;
  return nodeClass;
}

// The nodes of a large document's node elements, made before the walk by a few threads at
// once: making a node (its fields, their defaults, the node memory they fill) is most of a
// walk's time over many small nodes, and depends on nothing the walk learns on its way (the
// class comes from the element type, the DEF name from its attribute, the base URL is the
// reader's). The walk takes each node as it meets its element (Take), only when the class,
// name and base URL it would give the node are those it was made with, and makes the others
// itself (as every node of a small document); the ones it does not take (elements it skips
// or reads its own way) are freed with the scope. Elements with USE make none. The fields
// also read the element's first attributes where they can without the walk (plain numbers
// and Booleans: TX3DField::ParseXMLAttributeQuietly), in order, up to the first they
// cannot; the walk reads the rest (x3d_xml::TKeptAttributes::Taken). Long attributes (the
// number lists of meshes) are read meanwhile by two more threads, each in parallel pieces
// of its own, while the others go on making nodes.
class TPremadeNodes {
public:
  // With `readAttributes` false (units in the head, which the walk learns first), the fields
  // read none.
  TPremadeNodes(const TDOMElement& scene, TX3DReaderNames& reader, bool readAttributes)
      : FBaseUrl(reader.BaseUrl()),
        FVersion(reader.Version()),
        FReadAttributes(readAttributes),
        FOuter(GReadScratch ? GReadScratch->Premade : nullptr) {
    if (!GReadScratch || !scene) return;
    scene.AppendDescendantElements(FHandles);
    const size_t count = FHandles.size();
    const auto threads = static_cast<unsigned>(std::min<size_t>(
        {count / MinPerThread, MaxThreads, std::max(1u, std::thread::hardware_concurrency())}));
    if (threads < 2) {
      FHandles.clear();
      return;
    }
    FNodes.resize(count);
    FTags.resize(count);
    FTaken.resize(count);
    TDOMDocument* const document = scene.OwnerDocument();
    // Two runs read the long attributes: the first and the last, so that when threads cannot
    // start (and the runs without one are made in order, the first last) they wait for no
    // node maker that has not run.
    FMakers = threads;
    RunInParallel(threads + 2, [&](unsigned i) {
      if (i == 0 || i == threads + 1) return ReadLongAttributes();
      MakeNodes(document, count * (i - 1) / threads, count * i / threads);
      const std::lock_guard<std::mutex> lock(FLongMutex);
      --FMakers;
      FLongChanged.notify_all();
    });
    // A long attribute that did not read quietly is the first one the walk reads.
    for (const TLongAttribute& attribute : FLong)
      if (!attribute.Read && FTaken[attribute.Element].Attributes > attribute.Taken.Attributes)
        FTaken[attribute.Element] = attribute.Taken;
    // Their names are bound as the walk meets them: the name index made large enough once.
    reader.Nodes().Reserve(IndexNodes());
    GReadScratch->Premade = this;
  }
  ~TPremadeNodes() {
    if (GReadScratch && GReadScratch->Premade == this) GReadScratch->Premade = FOuter;
  }
  TPremadeNodes(const TPremadeNodes&) = delete;
  TPremadeNodes& operator=(const TPremadeNodes&) = delete;

  // The node made for `element`, when it is of `nodeClass`, named `name`, for the reader's
  // base URL; null otherwise.
  NodeOwner<TX3DNode> Take(const TDOMElement& element, const TClassInfo& nodeClass, const std::string& name,
                           TX3DReaderNames& reader) {
    const std::string& baseUrl = reader.BaseUrl();
    const void* const handle = element.Handle();
    size_t index = FHandles.size();
    // The walk meets the elements in document order, as they were collected: the next few
    // after the last one taken usually hold this one.
    for (size_t i = FNext, end = std::min(FHandles.size(), FNext + NearCount); i < end; ++i)
      if (FHandles[i] == handle) {
        index = i;
        break;
      }
    for (size_t slot = SlotOf(handle); index == FHandles.size(); slot = (slot + 1) & FMask) {
      const uint32_t entry = FTable[slot];
      if (entry == 0) return nullptr;
      if (FHandles[entry - 1] == handle) index = entry - 1;
    }
    FNext = index + 1;
    // The names of the nodes a little ahead are bound soon: their place in the name index
    // fetched meanwhile.
    if (index + NameFetchDistance < FTags.size() && FTags[index + NameFetchDistance] != 0)
      reader.Nodes().PrefetchTag(FTags[index + NameFetchDistance]);
    NodeOwner<TX3DNode>& node = FNodes[index];
    if (!node || &node->ClassInfo() != &nodeClass || node->Name() != name || baseUrl != FBaseUrl) return nullptr;
    if (const TTaken taken = FTaken[index]; taken.Attributes > 0) {
      // Attributes read for another version or angle unit than the walk's would differ.
      if (reader.Version() != FVersion || reader.AngleConversionFactor() != 1) return nullptr;
      x3d_xml::TKeptAttributes& kept = GReadScratch->Attributes;
      kept.TakenNode = node.get();
      kept.TakenElement = element;
      kept.Taken = taken.Attributes;
      kept.TakenPosition = taken.Position;
    }
    return std::move(node);
  }

private:
  static constexpr size_t MinPerThread = 2048;
  static constexpr size_t MaxThreads = 8;
  // How far past the last element taken Take looks before it asks the table.
  static constexpr size_t NearCount = 16;
  // How many elements ahead of the one taken Take fetches the name index for.
  static constexpr size_t NameFetchDistance = 8;

  // Attributes from this size on are long: those that number fields read in parallel pieces.
  static constexpr size_t LongAttributeSize = x3dfields::XmlParallelTextSize;

  // How many of an element's first attributes its node's fields read (DEF and containerField
  // included, which they skip) and the position in the node of the next one.
  struct TTaken {
    uint16_t Attributes = 0, Position = 0;
  };

  // A long attribute of the element `Element` for `Field`, whose reading is left to
  // ReadLongAttributes; Taken: the element's TTaken before it.
  struct TLongAttribute {
    size_t Element;
    TX3DField* Field;
    std::string_view Text;
    TTaken Taken;
    bool Read = false;
  };

  // Reads the long attributes as the node makers find them, until all of them are done.
  void ReadLongAttributes() {
    const TX3DReader reader(FBaseUrl, FVersion);
    std::unique_lock<std::mutex> lock(FLongMutex);
    for (;;) {
      FLongChanged.wait(lock, [&] { return FNextLong < FLong.size() || FMakers == 0; });
      if (FNextLong == FLong.size()) return;
      // Items of a deque stay in place while others are added.
      TLongAttribute& attribute = FLong[FNextLong++];
      lock.unlock();
      try {
        attribute.Read = attribute.Field->ParseXMLAttributeQuietly(attribute.Text, reader);
      } catch (...) {
        attribute.Read = false;
      }
      lock.lock();
    }
  }

  // Makes the nodes of the elements [begin, end) on this thread, into node memory of its own.
  // A failure leaves the rest to the walk.
  void MakeNodes(TDOMDocument* document, size_t begin, size_t end) {
    TX3DNodeMemoryScope memory;
    // What the fields read from their attributes is what the walk's reader gives, as long as
    // it has the same version and no angle unit (checked by Take).
    const TX3DReader reader(FBaseUrl, FVersion);
    std::vector<TDOMElement::TAttrView> views;
    views.reserve(16);
    std::string_view lastTag;
    const TClassInfo* lastClass = nullptr;
    try {
      for (size_t i = begin; i < end; ++i) {
        const TDOMElement element = TDOMNode::FromHandles(document, FHandles[i]).AsElement();
        const std::string_view tag = element.TagNameView();
        if (tag != lastTag) {
          lastTag = tag;
          lastClass = NodesManager().X3DTypeToClass(tag, FVersion);
        }
        if (!lastClass) continue;
        ReadAttributeViews(element, views);
        std::optional<std::string_view> def;
        bool use = false;
        for (const TDOMElement::TAttrView& attribute : views) {
          if (attribute.Name == "USE") use = true;
          else if (attribute.Name == "DEF" && !def) def = attribute.Value;
        }
        if (use) continue;
        FNodes[i] = TX3DNode::Create(*lastClass, def ? DecodeX3DName(*def) : std::string(), FBaseUrl);
        if (!FNodes[i]->Name().empty()) FTags[i] = TX3DNodeNames::NameTag(FNodes[i]->Name());
        if (FReadAttributes) FTaken[i] = TakeAttributes(i, *FNodes[i], views, reader);
      }
    } catch (...) {
    }
  }

  // Has the fields of `node` (of the element `element`) read its attributes in order, as far
  // as they read quietly, with the positions the walk would give them; the long ones are
  // handed to ReadLongAttributes, as though they read (should one not, the walk reads from
  // it on: reading the following ones again gives them the same values).
  TTaken TakeAttributes(size_t element, TX3DNode& node, std::span<const TDOMElement::TAttrView> attributes,
                        const TX3DReader& reader) {
    TTaken taken;
    for (const TDOMElement::TAttrView& attribute : attributes) {
      if (taken.Attributes == UINT16_MAX) break;
      if (attribute.Name != "containerField" && attribute.Name != "DEF") {
        const int32_t index = node.IndexOfField(attribute.Name);
        if (index < 0) break;
        TX3DField* field = node.Fields(index);
        if (attribute.Value.size() >= LongAttributeSize) {
          const std::lock_guard<std::mutex> lock(FLongMutex);
          FLong.push_back(TLongAttribute{element, field, attribute.Value, taken});
          FLongChanged.notify_one();
        } else if (!field->ParseXMLAttributeQuietly(attribute.Value, reader)) {
          break;
        }
        field->SetPositionInParent(taken.Position++);
      }
      ++taken.Attributes;
    }
    return taken;
  }

  // The table from the elements to their nodes; returns how many of them have names.
  size_t IndexNodes() {
    size_t made = 0, named = 0;
    for (const NodeOwner<TX3DNode>& node : FNodes)
      if (node) {
        ++made;
        named += node->Name().empty() ? 0 : 1;
      }
    FTable.assign(std::bit_ceil(std::max<size_t>(2 * made, 16)), 0);
    FMask = FTable.size() - 1;
    for (size_t i = 0; i < FNodes.size(); ++i) {
      if (!FNodes[i]) continue;
      size_t slot = SlotOf(FHandles[i]);
      while (FTable[slot] != 0) slot = (slot + 1) & FMask;
      FTable[slot] = static_cast<uint32_t>(i + 1);
    }
    return named;
  }
  size_t SlotOf(const void* handle) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(handle) >> 3) * 0x9E3779B97F4A7C15u >> 20) & FMask;
  }

  std::string FBaseUrl;
  TX3DVersion FVersion;
  bool FReadAttributes;
  TPremadeNodes* FOuter;
  std::vector<void*> FHandles;
  std::vector<NodeOwner<TX3DNode>> FNodes;
  // The NameTag of each node's name, for the prefetch (0 for none made, or no name).
  std::vector<uint32_t> FTags;
  std::vector<TTaken> FTaken;
  // The long attributes found, and the node makers still at work (guarded by FLongMutex).
  std::deque<TLongAttribute> FLong;
  unsigned FMakers = 0;
  size_t FNextLong = 0;
  std::mutex FLongMutex;
  std::condition_variable FLongChanged;
  // Index + 1 of the element in FHandles at its hash slot; 0 for an empty slot.
  std::vector<uint32_t> FTable;
  size_t FMask = 0;
  // The element after the last one taken.
  size_t FNext = 0;
};

// The node made ahead for `element` (TPremadeNodes), or a new one.
NodeOwner<TX3DNode> MakeNodeOfElement(const TDOMElement& element, const TClassInfo& nodeClass, std::string name,
                                      TX3DReaderNames& reader) {
  if (TPremadeNodes* premade = GReadScratch ? GReadScratch->Premade : nullptr)
    if (NodeOwner<TX3DNode> node = premade->Take(element, nodeClass, name, reader)) return node;
  return TX3DNode::Create(nodeClass, std::move(name), reader.BaseUrl());
}

// Counts one node level for the duration of a scope; refuses a level beyond the limit.
class TXmlNestingLevel {
public:
  explicit TXmlNestingLevel(TX3DReaderNames& reader) : FReader(reader) {
    if (!FReader.EnterNode()) throw EX3DXmlError(X3DNestingTooDeepMessage());
  }
  ~TXmlNestingLevel() { FReader.LeaveNode(); }
  TXmlNestingLevel(const TXmlNestingLevel&) = delete;
  TXmlNestingLevel& operator=(const TXmlNestingLevel&) = delete;

private:
  TX3DReaderNames& FReader;
};

// The node of an element whose type no class has.
[[gnu::noinline]] NodeOwner<TX3DNode> CreateUnknownXMLNode(std::string_view tag, const std::string& name,
                                                          TX3DReaderNames& reader) {
  LogWarning("X3D", "Unknown X3D node type \"" + std::string(tag) + "\"");
  return TX3DUnknownNode::CreateUnknown(name, reader.BaseUrl(), std::string(tag));
}

// The children of a <ProtoInstance>: <fieldValue> elements set the node's fields, <IS>
// elements give IS clauses.
[[gnu::noinline]] void ParseProtoInstanceChildren(TX3DNode& node, const TDOMElement& element,
                                                  TX3DReaderNames& reader) {
  int32_t position = 0;
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement childElement = child.AsElement();
    const std::string tag = childElement.TagNameUtf8();
    if (tag == "IS") {
      ParseISStatement(node, childElement, position);
      continue;
    }
    if (tag != "fieldValue") {
      LogWarning("X3D", Format("X3D XML: only <fieldValue> or <IS> elements expected in prototype instantiation, "
                               "but \"%s\" found",
                               tag));
      continue;
    }
    std::string fieldName, value;
    if (!childElement.AttributeString("name", fieldName)) {
      LogWarning("X3D", "X3D XML: missing \"name\" attribute for <fieldValue> element");
      continue;
    }
    const int32_t index = node.IndexOfField(fieldName);
    if (index < 0) {
      LogWarning("X3D", Format("X3D XML: <fieldValue> element references unknown field name \"%s\"", fieldName));
      continue;
    }
    TX3DField* field = node.Fields(index);
    if (childElement.AttributeString("value", value)) field->ParseXMLAttribute(value, reader);
    else field->ParseXMLElement(childElement, reader);
    field->SetPositionInParent(position++);
  }
}

// The node of a <ProtoInstance>: an external prototype resolved to a built-in class makes
// that class's node, any other prototype an instance node expanded after its children.
[[gnu::noinline]] NodeOwner<TX3DNode> ParseProtoInstance(const TDOMElement& element, const std::string& name,
                                                        TX3DReaderNames& reader) {
  std::string prototypeName;
  if (!element.AttributeString("name", prototypeName))
    throw EX3DXmlError("<ProtoInstance> doesn't specify \"name\" of the prototype");
  TX3DPrototypeBase* prototype = reader.Prototypes().Bound(prototypeName);
  if (!prototype) throw EX3DXmlError(Format("<ProtoInstance> specifies unknown prototype name \"%s\"", prototypeName));
  NodeOwner<TX3DNode> node;
  const auto* external = dynamic_cast<const TX3DExternalPrototype*>(prototype);
  if (external && external->ReferencedClass())
    node = TX3DNode::Create(*external->ReferencedClass(), name, reader.BaseUrl());
  else
    node = TX3DPrototypeNode::CreatePrototypeNode(name, reader.BaseUrl(), prototype);
  TXmlNestingLevel level(reader);
  const int64_t entry = reader.Nodes().Bind(node.get(), false, name);
  ParseProtoInstanceChildren(*node, element, reader);
  InstantiateParsed(node);
  reader.Nodes().BindFinished(entry, node.get(), name);
  return node;
}

// A node element with the DEF name `name` (empty for none).
NodeOwner<TX3DNode> ParseNodeElement(const TDOMElement& element, const std::string& name, TX3DReaderNames& reader) {
  const std::string_view tag = element.TagNameView();
  if (tag == "ProtoInstance") return ParseProtoInstance(element, name, reader);
  const TClassInfo* nodeClass = NodeClassOfType(tag, reader.Version());
  NodeOwner<TX3DNode> node;
  int64_t entry = -1;
  if (nodeClass) {
    reader.Nodes().Prefetch(name);
    node = MakeNodeOfElement(element, *nodeClass, name, reader);
    TXmlNestingLevel level(reader);
    entry = reader.Nodes().Bind(node.get(), false, name);
    node->ParseXML(element, reader);
  } else {
    node = CreateUnknownXMLNode(tag, name, reader);
  }
  reader.Nodes().BindFinished(entry, node.get(), name);
  return node;
}

// The node an element's USE names; null (after the warning) or an error when it names none.
[[gnu::noinline]] TX3DNode* UsedXMLNode(std::string_view text, TX3DReaderNames& reader, bool nilIfUnresolvedUSE) {
  const std::string name = DecodeX3DName(text);
  bool finished;
  TX3DNode* found = reader.Nodes().Bound(name, finished);
  if (found && finished) return found;
  const std::string message =
      found ? Format("Cycles in VRML/X3D graph: USE clause inside node \"%s\" refers to the same node", name)
            : Format("Incorrect USE clause: node name \"%s\" undefined", name);
  if (!nilIfUnresolvedUSE) throw EX3DXmlNotAllowedError(message);
  LogWarning("X3D", message);
  return nullptr;
}

void ParseHead(const TDOMElement& head, TX3DReaderNames& reader, TX3DRootNode& root) {
  for (TDOMNode child = head.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement element = child.AsElement();
    const std::string tag = element.TagNameUtf8();
    if (tag == "meta") {
      std::string name, content;
      element.AttributeString("name", name);
      element.AttributeString("content", content);
      root.Meta().SetItems(name, content);
    } else if (tag == "component") {
      std::string name;
      if (!element.AttributeString("name", name)) {
        LogWarning("X3D", "X3D XML: <component> element without required \"name\" attribute");
        continue;
      }
      root.Components()[name] = static_cast<int32_t>(element.AttributeCardinalDef("level", 1));
    } else if (tag == "unit") {
      std::string category, name;
      double factor;
      if (!element.AttributeString("category", category) || !element.AttributeString("name", name) ||
          !element.AttributeFloat("conversionFactor", factor)) {
        LogWarning("X3D", "Missing <unit> category");
        continue;
      }
      reader.UnitConversion(category, factor);
    } else {
      LogWarning("X3D", Format("X3D XML: unrecognized element \"%s\" in <head>", tag));
    }
  }
}

}  // namespace

NodeOwner<TX3DRootNode> LoadX3DXml(TStream& stream, const std::string& baseUrl) {
  TDOMDocument document;
  document.SetExpandEntities(false);
  try {
    document.LoadFromStream(stream);
  } catch (const EXMLReadError& e) {
    throw EX3DXmlError(e.Message());
  }
  const TDOMElement root = document.DocumentElement();
  if (!root) throw EX3DXmlError("XML document without a root element");
  return LoadX3DXmlDocument(root, baseUrl);
}

NodeOwner<TX3DRootNode> LoadX3DXmlDocument(const TDOMElement& x3dElement, const std::string& baseUrl) {
  Check(x3dElement.TagNameUtf8() == "X3D", "Root element of X3D file must be <X3D>");
  TX3DVersion version{4, 0};
  std::string versionText;
  if (x3dElement.AttributeString("version", versionText)) {
    int32_t major = 0, minor = 0;
    ScanFormatted(versionText, "%d.%d", {&major, &minor}, false, false);
    version = {major, minor};
    if (major < 3) {
      LogWarning("X3D", Format("X3D version number too low (%d.%d)", major, minor));
      version = {4, 0};
    }
  } else {
    LogWarning("X3D", Format("Missing X3D version number, assuming %d.%d", 4, 0));
  }
  const TDOMElement scene = x3dElement.ChildElement("Scene");
  TX3DNodeMemoryScope nodeMemory;
  TReadScratchScope scratch;
  TX3DReaderNames names(true, baseUrl, version);
  TX3DPrototypeExpansionBudget budget;
  const TDOMElement head = x3dElement.ChildElement("head", false);
  TPremadeNodes premade(scene, names, !(head && head.FirstChildElement("unit")));
  NodeOwner<TX3DRootNode> root = ParseScene(scene, true, x3dElement, names);
  GiveNamesToRoot(names, *root);
  return root;
}

NodeOwner<TX3DRootNode> ParseScene(const TDOMElement& sceneElement, bool parseX3DHeader,
                                   const TDOMElement& x3dElement, TX3DReaderNames& reader) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>(std::string(), reader.BaseUrl());
  root->SetHasForceVersion(true);
  root->SetForceVersion(reader.Version());
  if (parseX3DHeader) {
    std::string profile;
    if (x3dElement.AttributeString("profile", profile)) root->SetProfile(profile);
    else LogWarning("X3D", "X3D \"profile\" attribute missing");
    if (const TDOMElement head = x3dElement.ChildElement("head", false)) ParseHead(head, reader, *root);
    root->SetScale(static_cast<float>(reader.LengthConversionFactor()));
  }
  int32_t position = 0;
  for (TDOMNode child = sceneElement.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement element = child.AsElement();
    if (!ParseXMLNonNodeStatement(*root, element, reader, position)) {
      std::string containerField;
      NodeOwner<TX3DNode> node = ParseXMLNode(element, containerField, reader, false);
      node->SetPositionInParent(position);
      root->FdChildren->Add(node.get());
      if (parseX3DHeader) root->CheckTopLevelNode(node.get());
    }
    ++position;
  }
  return root;
}

bool ParseXMLNonNodeStatement(TX3DNode& owner, const TDOMElement& element, TX3DReaderNames& reader,
                              int32_t position) {
  const std::string_view tag = element.TagNameView();
  if (tag == "ProtoDeclare" || tag == "ExternProtoDeclare") {
    std::unique_ptr<TX3DPrototypeBase> prototype;
    if (tag == "ProtoDeclare") prototype = std::make_unique<TX3DPrototype>();
    else prototype = std::make_unique<TX3DExternalPrototype>();
    prototype->SetPositionInParent(position);
    prototype->ParseXML(element, reader);
    owner.AddPrototype(std::move(prototype));
  } else if (tag == "ROUTE") {
    auto route = std::make_unique<TX3DRoute>();
    route->SetPositionInParent(position);
    route->ParseXML(element, reader);
    owner.AddRoute(std::move(route));
  } else if (tag == "IMPORT") {
    auto import = std::make_unique<TX3DImport>();
    import->SetPositionInParent(position);
    if (import->ParseXML(element, reader)) owner.AddImport(std::move(import));
  } else if (tag == "EXPORT") {
    auto exportItem = std::make_unique<TX3DExport>();
    exportItem->SetPositionInParent(position);
    if (exportItem->ParseXML(element, reader)) owner.AddExport(std::move(exportItem));
  } else {
    return false;
  }
  return true;
}

namespace {

// An element's USE, DEF and containerField attributes (the first of each name counts; null
// for those it lacks).
struct TNodeAttributes {
  std::optional<std::string_view> Use, Def, Container;
};

// While a document is read, all the attributes are read at once and kept for the node's
// fields. Otherwise only their names are compared, and only the values of the three wanted
// are measured (a node's other attributes may be long number lists).
[[gnu::noinline]] TNodeAttributes NodeAttributesOf(const TDOMElement& element) {
  TNodeAttributes result;
  int found = 0;
  const auto take = [&](std::string_view name, std::string_view value) {
    std::optional<std::string_view>* slot = name == "USE"              ? &result.Use
                                            : name == "DEF"            ? &result.Def
                                            : name == "containerField" ? &result.Container
                                                                       : nullptr;
    if (slot && !*slot) {
      *slot = value;
      ++found;
    }
  };
  if (x3d_xml::TKeptAttributes* kept = x3d_xml::KeptAttributes()) {
    std::vector<TDOMElement::TAttrView>& views = kept->Views;
    kept->Element = TDOMNode();
    kept->TakenNode = nullptr;
    ReadAttributeViews(element, views);
    kept->Element = element;
    for (size_t i = 0; i < views.size() && found < 3; ++i) take(views[i].Name, views[i].Value);
    return result;
  }
  for (TDOMAttr attribute = element.FirstAttribute(); attribute && found < 3; attribute = attribute.NextAttribute())
    if (const std::string_view name = attribute.NameView();
        name == "USE" || name == "DEF" || name == "containerField")
      take(name, attribute.ValueView());
  return result;
}

}  // namespace

namespace x3d_xml {

TKeptAttributes* KeptAttributes() { return GReadScratch ? &GReadScratch->Attributes : nullptr; }

}  // namespace x3d_xml

NodeOwner<TX3DNode> ParseXMLNode(const TDOMElement& element, std::string& containerField, TX3DReaderNames& reader,
                                 bool nilIfUnresolvedUSE) {
  const TNodeAttributes attributes = NodeAttributesOf(element);
  containerField = attributes.Container ? std::string(*attributes.Container) : std::string();
  NodeOwner<TX3DNode> node;
  if (attributes.Use) {
    node.reset(UsedXMLNode(*attributes.Use, reader, nilIfUnresolvedUSE));
  } else {
    node = ParseNodeElement(element, attributes.Def ? DecodeX3DName(*attributes.Def) : std::string(), reader);
  }
  if (!attributes.Container && node) containerField = node->DefaultContainerField();
  return node;
}

void ParseISStatement(TX3DNode& node, const TDOMElement& isElement, int32_t& positionInParent) {
  for (TDOMNode child = isElement.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement element = child.AsElement();
    std::string nodeField, protoField;
    if (element.TagNameUtf8() != "connect") {
      LogWarning("X3D", "Only <connect> elements are allowed inside <IS> element");
      continue;
    }
    if (!element.AttributeString("nodeField", nodeField)) {
      LogWarning("X3D", "Missing \"nodeField\" inside <connect> element");
      continue;
    }
    if (!element.AttributeString("protoField", protoField)) {
      LogWarning("X3D", "Missing \"protoField\" inside <connect> element");
      continue;
    }
    if (TX3DFieldOrEvent* item = node.FieldOrEvent(nodeField, false)) {
      item->AddIsClauseName(protoField);
      item->SetPositionInParent(positionInParent++);
    } else {
      LogWarning("X3D",
                 Format("<connect> element \"nodeField\" doesn't indicate any known field/event name: \"%s\"", nodeField));
    }
  }
}

}  // namespace ostrel
