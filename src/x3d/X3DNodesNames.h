// The name scopes of reading and writing X3D: the tables of DEF, prototype, exported,
// imported and importable names, the reading context of one scope (a file, a prototype body)
// with its tables, and the writing context with the table of nodes already written, which
// decides between writing a node in full and writing USE. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "x3d/X3DNodes.h"

namespace ostrel {

// One entry of a TX3DNodeNames table.
struct TX3DNodeNameRec {
  TX3DNode* Node = nullptr;
  std::string Name;
  // False while the node's own body is being read.
  bool Finished = false;
};

// Names bound to nodes (not owned): the DEF names of a scope, or its exported or imported
// names. Entries keep their insertion order; a name occurs once (binding it again replaces
// its entry in place); one node may stand under several names. Lookups by name and by node
// go through hash tables. With AutoRemove, a node that is destroyed leaves the table (the
// table watches AnyNodeDestructionNotifications while it lives).
class TX3DNodeNames : public TObject {
  OSTREL_CLASS(TX3DNodeNames, TObject)
public:
  explicit TX3DNodeNames(bool autoRemove) : FAutoRemove(autoRemove) {}
  ~TX3DNodeNames() override;
  TX3DNodeNames(const TX3DNodeNames&) = delete;
  TX3DNodeNames& operator=(const TX3DNodeNames&) = delete;

  bool AutoRemove() const { return FAutoRemove; }
  // Nothing for an empty name; else the entry of that name gets the node and flag, or a new
  // entry is appended.
  // Returns the entry's index (-1 for an empty name).
  int64_t Bind(TX3DNode* node, bool finished, const std::string& name);
  int64_t Bind(TX3DNode* node, bool finished) { return Bind(node, finished, node->Name()); }
  // Marks the entry at `index` (as Bind returned it) finished when it still holds `node`;
  // otherwise binds the node again under `name`.
  void BindFinished(int64_t index, TX3DNode* node, const std::string& name);
  // Makes room for `count` more entries at once (a hint: it changes nothing else), so that
  // binding them does not grow the index step by step.
  void Reserve(size_t count);
  // Starts fetching the part of the index where `name` would be looked up, for a Bind or
  // Bound of it a little later (a hint: it changes nothing).
  void Prefetch(std::string_view name) const;
  // Prefetch of the name whose tag (NameTag) is `tag`.
  void PrefetchTag(uint32_t tag) const;
  // The hash of a name the index files it under (any thread may compute it).
  static uint32_t NameTag(std::string_view name);
  // The node bound under `name` and its finished flag; null (finished false) when none.
  TX3DNode* Bound(std::string_view name, bool& finished) const;
  // Whether some entry holds `node` (by identity).
  bool Bound(const TX3DNode* node) const { return IndexOfNode(node) >= 0; }
  // The first index of the node or name; -1 when none.
  int64_t IndexOfNode(const TX3DNode* node) const;
  int64_t IndexOfName(std::string_view name) const;
  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  const TX3DNodeNameRec& Items(int64_t index) const { return FItems.at(static_cast<size_t>(index)); }
  // Removes every entry.
  void Clear();
  // A new table with the same AutoRemove and entries, each node replaced by its copy in
  // `copyState`.
  std::unique_ptr<TX3DNodeNames> DeepCopy(TX3DNodeDeepCopyState& copyState) const;

private:
  void NodeDestroyed(TX3DNode* node);
  void EraseAt(size_t index);
  void Reindex();

  bool FAutoRemove;
  // Whether the destruction callback is registered: from the first entry on, so that empty
  // tables cost nothing when nodes are freed.
  bool FWatching = false;
  // Whether some entry's name differs from its node's Name (an EXPORT or IMPORT alias): then
  // the lookups by node walk the entries.
  bool FAliases = false;
  // The slot of `name` in FSlots: the one that holds its entry, or the empty one where it
  // would go. FSlots must not be empty.
  size_t FindSlot(std::string_view name, uint32_t tag) const;
  // Records entry `index` (its name not indexed yet) under `tag` in `slot` (the empty slot
  // FindSlot gave for it, or SIZE_MAX for none yet), growing the index when it gets half
  // full.
  void IndexEntry(size_t index, uint32_t tag, size_t slot = SIZE_MAX);

  std::vector<TX3DNodeNameRec> FItems;
  // The index by name, open addressing: 0 for an empty slot, else the name's tag (high 32
  // bits; its low bits choose the first slot) and 1 + the entry's index. A power of two
  // long, at most half full.
  std::vector<uint64_t> FSlots;
};

// The PROTO and EXTERNPROTO names declared so far in a scope (the prototypes not owned).
class TX3DPrototypeNames : public TObject {
  OSTREL_CLASS(TX3DPrototypeNames, TObject)
public:
  TX3DPrototypeNames() = default;
  // Under `name`: appended when new, else the entry's prototype is replaced.
  void Bind(const std::string& name, TX3DPrototypeBase* prototype);
  // The prototype of that name; null when none.
  TX3DPrototypeBase* Bound(std::string_view name) const;
  // Whether the name is bound (also to no prototype: a declaration that was not read).
  bool Declared(std::string_view name) const;
  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  // The entries in table order: the name and its prototype (null for a declaration that
  // was not read).
  const std::string& Name(int64_t index) const { return FItems.at(static_cast<size_t>(index)).first; }
  TX3DPrototypeBase* Prototype(int64_t index) const { return FItems.at(static_cast<size_t>(index)).second; }
  // The entries become those of `source` (the prototypes are not owned).
  void Assign(const TX3DPrototypeNames& source) { FItems = source.FItems; }

private:
  std::vector<std::pair<std::string, TX3DPrototypeBase*>> FItems;
};

// For each named Inline of a scope, the table of names its loaded file exported (owned).
class TX3DImportableNames : public TObject {
  OSTREL_CLASS(TX3DImportableNames, TObject)
public:
  TX3DImportableNames() = default;
  // Takes `exported`: appended when the name is new, else the old table is freed and
  // replaced.
  void Bind(const std::string& inlineName, std::unique_ptr<TX3DNodeNames> exported);
  // The exported table of that Inline; null when none.
  TX3DNodeNames* Bound(std::string_view inlineName) const;

private:
  std::vector<std::pair<std::string, std::unique_ptr<TX3DNodeNames>>> FItems;
};

// The reading context of one name scope: the reader (base URL, version, unit factors) with
// the scope's tables. Also counts how deeply the readers have nested node levels, so that a
// file nested beyond ContentLimits().ParseNestingDepth is refused instead of overflowing the
// stack.
class TX3DReaderNames : public TX3DReader {
  OSTREL_CLASS(TX3DReaderNames, TX3DReader)
public:
  // The reader part with both unit factors 1; new empty tables. With `autoRemove` the three
  // node tables forget destroyed nodes.
  TX3DReaderNames(bool autoRemove, std::string baseUrl, const TX3DVersion& version);
  // The reader part copied from `source` (base URL, version, unit factors); new empty tables.
  TX3DReaderNames(bool autoRemove, const TX3DReader& source);
  static std::unique_ptr<TX3DReaderNames> CreateCopy(bool autoRemove, const TX3DReader& source) {
    return std::make_unique<TX3DReaderNames>(autoRemove, source);
  }
  ~TX3DReaderNames() override;

  TX3DNodeNames& Nodes() { return *FNodes; }
  TX3DPrototypeNames& Prototypes() { return *FPrototypes; }
  TX3DNodeNames& Imported() { return *FImported; }
  TX3DNodeNames& Exported() { return *FExported; }
  TX3DImportableNames& ImportableNames() { return *FImportableNames; }

  // Hands the prototype, exported and imported tables to the caller; the reader forgets
  // them (and makes new empty ones, so that it stays usable).
  void ExtractNames(std::unique_ptr<TX3DPrototypeNames>& prototypes, std::unique_ptr<TX3DNodeNames>& exported,
                    std::unique_ptr<TX3DNodeNames>& imported);

  // Binds the node that the export names in Nodes as finished in Exported under its
  // alias; a name not in Nodes logs (category "VRML/X3D") "Exported node name "N" not found".
  void DoExport(const TX3DExport& exportItem);
  // Binds the node that the import names, from the exported table of its Inline in
  // ImportableNames, as finished in Imported under its alias. Warnings (category
  // "VRML/X3D"): "Inline node name "I" not found (or nothing was EXPORTed from it), cannot
  // IMPORT", "Imported node name "A" not found in inline "I"".
  void DoImport(const TX3DImport& importItem);

  // The node levels being read. EnterNode raises through `raise` (which must not return)
  // when one more level goes beyond the limit.
  int32_t NestingDepth() const { return FNestingDepth; }
  // True when one more level is allowed (and counts it); false when the limit is reached.
  bool EnterNode();
  void LeaveNode() { --FNestingDepth; }
  // Counts on from the node levels of `outer` (a prototype body read inside it).
  void ContinueNesting(const TX3DReaderNames& outer) { FNestingDepth = outer.FNestingDepth; }

private:
  bool FAutoRemove;
  std::unique_ptr<TX3DNodeNames> FNodes = std::make_unique<TX3DNodeNames>(FAutoRemove);
  std::unique_ptr<TX3DPrototypeNames> FPrototypes = std::make_unique<TX3DPrototypeNames>();
  std::unique_ptr<TX3DNodeNames> FImported = std::make_unique<TX3DNodeNames>(FAutoRemove);
  std::unique_ptr<TX3DNodeNames> FExported = std::make_unique<TX3DNodeNames>(FAutoRemove);
  std::unique_ptr<TX3DImportableNames> FImportableNames = std::make_unique<TX3DImportableNames>();
  int32_t FNestingDepth = 0;
};

// The text of the nesting error: "nesting too deep (more than N node levels)".
std::string X3DNestingTooDeepMessage();

// The writing context: the writer with the table of nodes written so far. A node counts as
// written exactly when it is in NodeNames (by identity); unnamed nodes are never bound, so
// an unnamed node that occurs twice is written twice.
class TX3DWriterNames : public TX3DWriter {
  OSTREL_CLASS(TX3DWriterNames, TX3DWriter)
public:
  // `stream` is not owned.
  TX3DWriterNames(TStream* stream, const TX3DVersion& version, TX3DFileEncoding encoding);
  ~TX3DWriterNames() override;
  TX3DNodeNames& NodeNames() { return *FNodeNames; }
  // Puts `names` in place of the table of written nodes and returns the former one (a
  // prototype body is written with a table of its own).
  std::unique_ptr<TX3DNodeNames> ExchangeNodeNames(std::unique_ptr<TX3DNodeNames> names) {
    return std::exchange(FNodeNames, std::move(names));
  }
  // The IMPORTed names of the file being written (not owned; null when none): a route to a
  // node of an inlined file is written with the node's import alias.
  const TX3DNodeNames* ImportedNames() const { return FImportedNames; }
  void SetImportedNames(const TX3DNodeNames* names) { FImportedNames = names; }

private:
  std::unique_ptr<TX3DNodeNames> FNodeNames;
  const TX3DNodeNames* FImportedNames = nullptr;
};

}  // namespace ostrel
