// The name scopes of reading and writing X3D.
#include "x3d/X3DNodesNames.h"

#include "base/OstrelContentLimits.h"
#include "base/OstrelStringUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TX3DNodeNames

TX3DNodeNames::TX3DNodeNames(bool autoRemove) : FAutoRemove(autoRemove) {
  if (FAutoRemove) AnyNodeDestructionNotifications().Add(MakeMethod(this, &TX3DNodeNames::NodeDestroyed));
}

TX3DNodeNames::~TX3DNodeNames() {
  if (FAutoRemove) AnyNodeDestructionNotifications().Remove(MakeMethod(this, &TX3DNodeNames::NodeDestroyed));
}

void TX3DNodeNames::CountNode(const TX3DNode* node, int delta) {
  if (!node) return;
  auto it = FNodeCounts.find(node);
  if (it == FNodeCounts.end()) {
    if (delta > 0) FNodeCounts.emplace(node, delta);
    return;
  }
  it->second += delta;
  if (it->second <= 0) FNodeCounts.erase(it);
}

void TX3DNodeNames::Bind(TX3DNode* node, bool finished, const std::string& name) {
  if (name.empty()) return;
  const auto found = FByName.find(std::string_view(name));
  if (found != FByName.end()) {
    TX3DNodeNameRec& rec = FItems[found->second];
    if (rec.Node != node) {
      CountNode(rec.Node, -1);
      CountNode(node, 1);
      rec.Node = node;
    }
    rec.Finished = finished;
    return;
  }
  FByName.emplace(name, FItems.size());
  FItems.push_back({node, name, finished});
  CountNode(node, 1);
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
  if (!Bound(node)) return -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Node == node) return static_cast<int64_t>(i);
  return -1;
}

int64_t TX3DNodeNames::IndexOfName(std::string_view name) const {
  const auto found = FByName.find(name);
  return found == FByName.end() ? -1 : static_cast<int64_t>(found->second);
}

void TX3DNodeNames::EraseAt(size_t index) {
  CountNode(FItems[index].Node, -1);
  FByName.erase(FItems[index].Name);
  FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(index));
  for (auto& entry : FByName)
    if (entry.second > index) --entry.second;
}

void TX3DNodeNames::NodeDestroyed(TX3DNode* node) {
  if (!Bound(node)) return;
  // The entry under the node's own name is the usual one; aliases need the walk.
  const int64_t byName = IndexOfName(node->Name());
  if (byName >= 0 && FItems[static_cast<size_t>(byName)].Node == node) EraseAt(static_cast<size_t>(byName));
  for (int64_t i = static_cast<int64_t>(FItems.size()) - 1; i >= 0 && Bound(node); --i)
    if (FItems[static_cast<size_t>(i)].Node == node) EraseAt(static_cast<size_t>(i));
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
    : TX3DReader(std::move(baseUrl), version),
      FNodes(std::make_unique<TX3DNodeNames>(autoRemove)),
      FPrototypes(std::make_unique<TX3DPrototypeNames>()),
      FImported(std::make_unique<TX3DNodeNames>(autoRemove)),
      FExported(std::make_unique<TX3DNodeNames>(autoRemove)),
      FImportableNames(std::make_unique<TX3DImportableNames>()),
      FAutoRemove(autoRemove) {}

TX3DReaderNames::TX3DReaderNames(bool autoRemove, const TX3DReader& source)
    : TX3DReader(&source),
      FNodes(std::make_unique<TX3DNodeNames>(autoRemove)),
      FPrototypes(std::make_unique<TX3DPrototypeNames>()),
      FImported(std::make_unique<TX3DNodeNames>(autoRemove)),
      FExported(std::make_unique<TX3DNodeNames>(autoRemove)),
      FImportableNames(std::make_unique<TX3DImportableNames>()),
      FAutoRemove(autoRemove) {}

TX3DReaderNames::~TX3DReaderNames() = default;

void TX3DReaderNames::ExtractNames(std::unique_ptr<TX3DPrototypeNames>& prototypes,
                                   std::unique_ptr<TX3DNodeNames>& exported,
                                   std::unique_ptr<TX3DNodeNames>& imported) {
  prototypes = std::exchange(FPrototypes, std::make_unique<TX3DPrototypeNames>());
  exported = std::exchange(FExported, std::make_unique<TX3DNodeNames>(FAutoRemove));
  imported = std::exchange(FImported, std::make_unique<TX3DNodeNames>(FAutoRemove));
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
