// The name scopes of reading and writing X3D.
#include "x3d/X3DNodesNames.h"

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TX3DNodeNames

TX3DNodeNames::~TX3DNodeNames() {
  if (FWatching) AnyNodeDestructionNotifications().Remove(MakeMethod(this, &TX3DNodeNames::NodeDestroyed));
}

int64_t TX3DNodeNames::Bind(TX3DNode* node, bool finished, const std::string& name) {
  if (name.empty()) return -1;
  size_t index;
  const auto found = FByName.find(std::string_view(name));
  if (found != FByName.end()) {
    index = found->second;
    TX3DNodeNameRec& rec = FItems[index];
    rec.Node = node;
    rec.Finished = finished;
  } else {
    index = FItems.size();
    FItems.push_back({node, name, finished});
    FByName.emplace(std::string_view(FItems.back().Name), index);
  }
  if (node && node->Name() != name) FAliases = true;
  if (FAutoRemove && !FWatching) {
    AnyNodeDestructionNotifications().Add(MakeMethod(this, &TX3DNodeNames::NodeDestroyed));
    FWatching = true;
  }
  return static_cast<int64_t>(index);
}

void TX3DNodeNames::Clear() {
  FByName.clear();
  FItems.clear();
  FAliases = false;
}

void TX3DNodeNames::BindFinished(int64_t index, TX3DNode* node, const std::string& name) {
  if (index >= 0 && static_cast<size_t>(index) < FItems.size()) {
    TX3DNodeNameRec& rec = FItems[static_cast<size_t>(index)];
    if (rec.Node == node && rec.Name == name) {
      rec.Finished = true;
      return;
    }
  }
  Bind(node, true, name);
}

TX3DNode* TX3DNodeNames::Bound(std::string_view name, bool& finished) const {
  const auto found = FByName.find(name);
  if (found == FByName.end()) {
    finished = false;
    return nullptr;
  }
  const TX3DNodeNameRec& rec = FItems[found->second];
  finished = rec.Finished;
  return rec.Node;
}

int64_t TX3DNodeNames::IndexOfNode(const TX3DNode* node) const {
  if (!node) return -1;
  if (!FAliases) {
    // Every entry stands under its node's name.
    const int64_t index = IndexOfName(node->Name());
    return index >= 0 && FItems[static_cast<size_t>(index)].Node == node ? index : -1;
  }
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Node == node) return static_cast<int64_t>(i);
  return -1;
}

int64_t TX3DNodeNames::IndexOfName(std::string_view name) const {
  const auto found = FByName.find(name);
  return found == FByName.end() ? -1 : static_cast<int64_t>(found->second);
}

void TX3DNodeNames::Reindex() {
  FByName.clear();
  for (size_t i = 0; i < FItems.size(); ++i) FByName.emplace(std::string_view(FItems[i].Name), i);
}

void TX3DNodeNames::EraseAt(size_t index) {
  FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(index));
  Reindex();
}

void TX3DNodeNames::NodeDestroyed(TX3DNode* node) {
  for (int64_t i = IndexOfNode(node); i >= 0; i = IndexOfNode(node)) EraseAt(static_cast<size_t>(i));
}

std::unique_ptr<TX3DNodeNames> TX3DNodeNames::DeepCopy(TX3DNodeDeepCopyState& copyState) const {
  auto result = std::make_unique<TX3DNodeNames>(FAutoRemove);
  for (const TX3DNodeNameRec& rec : FItems)
    result->Bind(rec.Node ? copyState.DeepCopy(rec.Node) : nullptr, rec.Finished, rec.Name);
  return result;
}

// ---------------------------------------------------------------------------------------------
// TX3DPrototypeNames, TX3DImportableNames

void TX3DPrototypeNames::Bind(const std::string& name, TX3DPrototypeBase* prototype) {
  for (auto& item : FItems)
    if (item.first == name) {
      item.second = prototype;
      return;
    }
  FItems.emplace_back(name, prototype);
}

TX3DPrototypeBase* TX3DPrototypeNames::Bound(std::string_view name) const {
  for (const auto& item : FItems)
    if (item.first == name) return item.second;
  return nullptr;
}

bool TX3DPrototypeNames::Declared(std::string_view name) const {
  for (const auto& item : FItems)
    if (item.first == name) return true;
  return false;
}

void TX3DImportableNames::Bind(const std::string& inlineName, std::unique_ptr<TX3DNodeNames> exported) {
  for (auto& item : FItems)
    if (item.first == inlineName) {
      item.second = std::move(exported);
      return;
    }
  FItems.emplace_back(inlineName, std::move(exported));
}

TX3DNodeNames* TX3DImportableNames::Bound(std::string_view inlineName) const {
  for (const auto& item : FItems)
    if (item.first == inlineName) return item.second.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TX3DReaderNames

TX3DReaderNames::TX3DReaderNames(bool autoRemove, std::string baseUrl, const TX3DVersion& version)
    : TX3DReader(std::move(baseUrl), version), FAutoRemove(autoRemove) {}

TX3DReaderNames::TX3DReaderNames(bool autoRemove, const TX3DReader& source)
    : TX3DReader(&source), FAutoRemove(autoRemove) {}

TX3DReaderNames::~TX3DReaderNames() = default;

void TX3DReaderNames::ExtractNames(std::unique_ptr<TX3DPrototypeNames>& prototypes,
                                   std::unique_ptr<TX3DNodeNames>& exported,
                                   std::unique_ptr<TX3DNodeNames>& imported) {
  prototypes = std::exchange(FPrototypes, std::make_unique<TX3DPrototypeNames>());
  exported = std::exchange(FExported, std::make_unique<TX3DNodeNames>(FAutoRemove));
  imported = std::exchange(FImported, std::make_unique<TX3DNodeNames>(FAutoRemove));
}

void TX3DReaderNames::DoExport(const TX3DExport& exportItem) {
  bool finished;
  TX3DNode* node = FNodes->Bound(exportItem.ExportedNodeName, finished);
  if (!node) {
    LogWarning("VRML/X3D", Format("Exported node name \"%s\" not found", exportItem.ExportedNodeName));
    return;
  }
  FExported->Bind(node, true, exportItem.ExportedNodeAlias);
}

void TX3DReaderNames::DoImport(const TX3DImport& importItem) {
  const TX3DNodeNames* exported = FImportableNames->Bound(importItem.InlineNodeName);
  if (!exported) {
    LogWarning("VRML/X3D", Format("Inline node name \"%s\" not found (or nothing was EXPORTed from it), cannot IMPORT",
                                  importItem.InlineNodeName));
    return;
  }
  bool finished;
  TX3DNode* node = exported->Bound(importItem.ImportedNodeName, finished);
  if (!node) {
    LogWarning("VRML/X3D", Format("Imported node name \"%s\" not found in inline \"%s\"", importItem.ImportedNodeName,
                                  importItem.InlineNodeName));
    return;
  }
  FImported->Bind(node, true, importItem.ImportedNodeAlias);
}

bool TX3DReaderNames::EnterNode() {
  if (FNestingDepth >= ContentLimits().ParseNestingDepth) return false;
  ++FNestingDepth;
  return true;
}

std::string X3DNestingTooDeepMessage() {
  return Format("nesting too deep (more than %d node levels)", ContentLimits().ParseNestingDepth);
}

// ---------------------------------------------------------------------------------------------
// TX3DWriterNames

TX3DWriterNames::TX3DWriterNames(TStream* stream, const TX3DVersion& version, TX3DFileEncoding encoding)
    : TX3DWriter(stream, version, encoding), FNodeNames(std::make_unique<TX3DNodeNames>(false)) {}

TX3DWriterNames::~TX3DWriterNames() = default;

}  // namespace ostrel
