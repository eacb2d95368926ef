// The name scopes of reading and writing X3D.
#include "x3d/X3DNodesNames.h"

#include <algorithm>
#include <functional>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TX3DNodeNames

TX3DNodeNames::~TX3DNodeNames() {
  // The registration carries this object's address, so it must be withdrawn before the object
  // goes.
  if (FWatching) AnyNodeDestructionNotifications().Remove(MakeMethod(this, &TX3DNodeNames::NodeDestroyed));
}

// Folds the upper half of the hash into the lower, so that the slot, taken from the low bits of
// the tag, depends on the whole hash.
uint32_t TX3DNodeNames::NameTag(std::string_view name) {
  const size_t hash = std::hash<std::string_view>()(name);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Linear probing: returns the slot holding the name, or the empty slot where it would go. FSlots
// must not be empty, and its size must be a power of two for the mask to work. The loop ends only
// because IndexEntry keeps at least half of the slots free.
size_t TX3DNodeNames::FindSlot(std::string_view name, uint32_t tag) const {
  const size_t mask = FSlots.size() - 1;
  for (size_t slot = tag & mask;; slot = (slot + 1) & mask) {
    const uint64_t value = FSlots[slot];
    if (value == 0) return slot;
    // A slot holds the tag in its upper 32 bits and the entry's index plus 1 in its lower 32,
    // which leaves 0 to mean empty. Comparing tags first avoids most string comparisons.
    if (static_cast<uint32_t>(value >> 32) == tag && FItems[static_cast<uint32_t>(value) - 1].Name == name) return slot;
  }
}

// Expects the entry to be in FItems already. The slot is the caller's earlier FindSlot result, or
// SIZE_MAX to search here.
void TX3DNodeNames::IndexEntry(size_t index, uint32_t tag, size_t slot) {
  // Doubles the table before it gets more than half full. With 16 slots, 7 entries still fit (8 *
  // 2 = 16), and the eighth makes it grow to 32.
  if ((FItems.size() + 1) * 2 > FSlots.size()) {
    // A slot found in the old table means nothing in the new one, so it has to be searched for
    // again.
    slot = SIZE_MAX;
    std::vector<uint64_t> old(std::max<size_t>(16, FSlots.size() * 2), 0);
    old.swap(FSlots);
    const size_t mask = FSlots.size() - 1;
    for (const uint64_t value : old) {
      if (value == 0) continue;
      // The stored tag is enough to place an old value. Names need no comparing, as the old
      // entries are already distinct.
      size_t slot = static_cast<uint32_t>(value >> 32) & mask;
      while (FSlots[slot] != 0) slot = (slot + 1) & mask;
      FSlots[slot] = value;
    }
  }
  if (slot == SIZE_MAX) slot = FindSlot(FItems[index].Name, tag);
  FSlots[slot] = uint64_t{tag} << 32 | (index + 1);
}

// Binds a name, replacing the node and flag of an entry that already has it, so a later definition
// wins. Returns the entry's index, which BindFinished accepts later, or -1 for an empty name,
// which is not stored.
int64_t TX3DNodeNames::Bind(TX3DNode* node, bool finished, const std::string& name) {
  if (name.empty()) return -1;
  const uint32_t tag = NameTag(name);
  const size_t slot = FSlots.empty() ? SIZE_MAX : FindSlot(name, tag);
  const int64_t found = slot == SIZE_MAX ? -1 : static_cast<int64_t>(static_cast<uint32_t>(FSlots[slot])) - 1;
  size_t index;
  if (found >= 0) {
    index = static_cast<size_t>(found);
    TX3DNodeNameRec& rec = FItems[index];
    rec.Node = node;
    rec.Finished = finished;
  } else {
    // Keeps index + 1 within the 32 bits that a slot has for it.
    if (FItems.size() >= UINT32_MAX - 1) throw EX3DError("Too many names in one scope");
    index = FItems.size();
    FItems.push_back({node, name, finished});
    IndexEntry(index, tag, slot);
  }
  // From now on a node can stand under a name other than its own, so IndexOfNode can no longer
  // search by the node's name. The flag stays set until Clear.
  if (node && node->Name() != name) FAliases = true;
  // Registers once, at the first binding, so a scope that never gets a name costs no notification.
  if (FAutoRemove && !FWatching) {
    AnyNodeDestructionNotifications().Add(MakeMethod(this, &TX3DNodeNames::NodeDestroyed));
    FWatching = true;
  }
  return static_cast<int64_t>(index);
}

void TX3DNodeNames::Clear() {
  FSlots.clear();
  FItems.clear();
  FAliases = false;
}

// Marks an entry finished without a name lookup when the index from Bind still fits. Removing an
// entry shifts those after it, so the node and name are checked, and on a mismatch the name is
// bound anew.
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

// Makes room for count further entries at once, sparing repeated growth. For a total of 100 the
// table needs at least 202 slots and gets 256.
void TX3DNodeNames::Reserve(size_t count) {
  const size_t total = FItems.size() + count;
  FItems.reserve(total);
  size_t slots = std::max<size_t>(16, FSlots.size());
  while ((total + 1) * 2 > slots) slots *= 2;
  if (slots == FSlots.size()) return;
  FSlots.assign(slots, 0);
  Reindex();
}

void TX3DNodeNames::Prefetch(std::string_view name) const {
  if (!name.empty()) PrefetchTag(NameTag(name));
}

void TX3DNodeNames::PrefetchTag(uint32_t tag) const {
  // A large scene's index is larger than the caches: its slots are fetched while the
  // caller does other work.
  if (!FSlots.empty()) __builtin_prefetch(&FSlots[tag & (FSlots.size() - 1)]);
}

// Sets finished in every case, to false when the name is unknown. A null result may also come from
// an entry bound to null.
TX3DNode* TX3DNodeNames::Bound(std::string_view name, bool& finished) const {
  const int64_t index = IndexOfName(name);
  if (index < 0) {
    finished = false;
    return nullptr;
  }
  const TX3DNodeNameRec& rec = FItems[static_cast<size_t>(index)];
  finished = rec.Finished;
  return rec.Node;
}

// Looks up by the node's own name while no aliases exist, and otherwise scans all entries. The
// node comparison matters because the name may since have been bound to another node.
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
  if (FSlots.empty() || name.empty()) return -1;
  // An empty slot reads as 0 and so becomes -1, while the entry at index 0 is stored as 1.
  return static_cast<int64_t>(static_cast<uint32_t>(FSlots[FindSlot(name, NameTag(name))])) - 1;
}

void TX3DNodeNames::Reindex() {
  std::fill(FSlots.begin(), FSlots.end(), 0);
  for (size_t i = 0; i < FItems.size(); ++i) IndexEntry(i, NameTag(FItems[i].Name));
}

// Every later entry moves down by one, which makes the indices in the slots wrong, so the whole
// table is rebuilt.
void TX3DNodeNames::EraseAt(size_t index) {
  FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(index));
  Reindex();
}

void TX3DNodeNames::NodeDestroyed(TX3DNode* node) {
  // Repeats because one node may be bound under several names.
  for (int64_t i = IndexOfNode(node); i >= 0; i = IndexOfNode(node)) EraseAt(static_cast<size_t>(i));
}

// Binds the entries in their old order, so indices carry over. Names bound to null are kept, and
// the copy watches for destroyed nodes under the same setting as this scope.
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

// Tells a name bound to a null prototype from one never bound; Bound returns null for both.
bool TX3DPrototypeNames::Declared(std::string_view name) const {
  for (const auto& item : FItems)
    if (item.first == name) return true;
  return false;
}

// Binding an inline name again frees the names exported for it before, so a pointer obtained from
// Bound is valid only until then.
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

// Hands the three scopes to the caller and puts empty ones in their place, so the reader never has
// a null scope. FNodes is not given out.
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
  // Bound under the alias, which is the name importers have to use. Exporting a second node under
  // the same alias replaces the first.
  FExported->Bind(node, true, exportItem.ExportedNodeAlias);
}

// Searches in two steps, first the inline by name and then the node among the names exported from
// it. If either fails, a warning is logged and nothing is bound.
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

// A refused call leaves the depth unchanged, so only a true result has a level to give back. With
// a limit of 3, three nested nodes are accepted and the fourth is refused.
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
