// The node-class registry: the node classes by X3D type name, file version and node URN, as
// the readers and external prototypes look them up. The node modules register their classes
// into the process's registry at start-up (one procedure per component); lookups happen while
// files are read. Main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "x3d/X3DNodes.h"

namespace ostrel {

// A node class as the registry takes it: the class reference (what TX3DNode::Create makes
// nodes of) and its two class functions, ClassX3DType and ForVersion.
struct TX3DNodeClass {
  const TClassInfo* Info = nullptr;
  std::string (*ClassX3DType)() = nullptr;
  bool (*ForVersion)(const TX3DVersion& version) = nullptr;
  // Whether the class (or an ancestor of it below TX3DNode) has a ParseAfter of its own.
  bool DeclaresParseAfter = true;

  // The record of the node class T.
  template <class T>
  static TX3DNodeClass Of() {
    return {&T::StaticClass(), &T::ClassX3DType, &T::ForVersion,
            !std::is_same_v<decltype(&T::ParseAfter), void (TX3DNode::*)(TX3DReaderNames&)>};
  }
  bool operator==(const TX3DNodeClass& other) const { return Info == other.Info; }
};

// A programming error of a node module found by the registry.
OSTREL_DECLARE_EXCEPTION(ENodesManagerError, EX3DError);

// The registry of node classes. Each class is registered once, under the X3D type its
// ClassX3DType gives; several classes may share one type name (a VRML 1.0 class and an X3D
// class of the same type), and then the order of registration decides: a lookup answers the
// first registered class of the name that serves the file's version. Nothing is ever
// unregistered. Lookups go through a hash table of the names, so their cost does not grow
// with the number of classes.
class TNodesManager : public TObject {
  OSTREL_CLASS(TNodesManager, TObject)
public:
  TNodesManager() = default;

  // Registers one class. Raises ENodesManagerError "Class NAME has empty ClassX3DType so it
  // cannot be registered in TNodesManager" for a class without a type name, and "Class NAME
  // was already registered in TNodesManager" for a class registered before.
  void RegisterNodeClass(const TX3DNodeClass& nodeClass);
  // RegisterNodeClass of each, in order.
  void RegisterNodeClasses(std::span<const TX3DNodeClass> nodeClasses);
  void RegisterNodeClasses(std::initializer_list<TX3DNodeClass> nodeClasses) {
    RegisterNodeClasses(std::span(nodeClasses.begin(), nodeClasses.size()));
  }

  // The first registered class whose type name is exactly `typeName` (letter case counts)
  // and whose ForVersion accepts `version`; null when none.
  const TClassInfo* X3DTypeToClass(std::string_view typeName, const TX3DVersion& version) const;
  // The class named by a node URN: one of the prefixes "urn:ostrel:node:",
  // "urn:web3d:vrml97:node:" and "urn:web3d:x3d:node:" followed by a registered type name,
  // the whole string exactly (so a URN with an anchor names nothing), for a class whose
  // ForVersion accepts `version`; null when none.
  const TClassInfo* URNToClass(std::string_view urn, const TX3DVersion& version) const;

  // TX3DNodeClass::DeclaresParseAfter of the class registered as `info`; true for a class
  // not registered.
  bool DeclaresParseAfter(const TClassInfo& info) const;

  // The registered classes in registration order, with the names they were registered under.
  int32_t RegisteredCount() const { return static_cast<int32_t>(FRegistered.size()); }
  const TX3DNodeClass& Registered(int32_t index) const { return FRegistered.at(static_cast<size_t>(index)).second; }
  const std::string& RegisteredName(int32_t index) const { return FRegistered.at(static_cast<size_t>(index)).first; }

  // The accepted URN prefixes, in the order they are tried.
  static std::span<const std::string_view> URNPrefixes();

private:
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::vector<std::pair<std::string, TX3DNodeClass>> FRegistered;
  // Type name -> indices into FRegistered, in registration order.
  std::unordered_map<std::string, std::vector<int32_t>, TNameHash, std::equal_to<>> FByName;
  std::unordered_map<const TClassInfo*, int32_t> FByClass;
};

// Raised where node classes are needed while none is registered: the x3d folder's start-up
// has not run (neither InitializeOstrelEngine, a TOstrelEngineScope, nor X3DModuleSteps).
OSTREL_DECLARE_EXCEPTION(EX3DNotStarted, EX3DError);

// Raises EX3DNotStarted when the process's registry holds no node class: reading a file,
// making a scene and looking a node class up by name call it (the lookups of TNodesManager
// raise the same for an empty registry), so that work without the engine fails clearly
// instead of reading every node as unknown.
void CheckX3DStarted();

// The process's registry: created on the first call (and by the node module's start-up),
// freed by FinalizeNodesManager (a later call creates a new, empty one).
TNodesManager& NodesManager();
void FinalizeNodesManager();

}  // namespace ostrel
