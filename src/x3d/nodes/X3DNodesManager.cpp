/*
 * Keeps the registered classes in one vector and finds them through two hash tables, one keyed by
 * class reference and one by type name, which hold indices into that vector. Registering a class
 * fills all three. A lookup by type name tries the indices under that name until a class accepts
 * the version, and a lookup by URN strips the prefix and takes the same path. The process's
 * instance is made on first use without a lock, so calls have to stay on one thread, and
 * registration has to come before lookups by name.
 */
#include "x3d/nodes/X3DNodesManager.h"

#include <memory>

namespace ostrel {

void TNodesManager::RegisterNodeClass(const TX3DNodeClass& nodeClass) {
  const std::string className = nodeClass.Info ? nodeClass.Info->Name : "";
  std::string typeName = nodeClass.ClassX3DType ? nodeClass.ClassX3DType() : std::string();
  if (typeName.empty())
    throw ENodesManagerError("Class " + className + " has " +
                             "empty ClassX3DType so it cannot be registered in TNodesManager");
  if (FByClass.contains(nodeClass.Info))
    throw ENodesManagerError("Class " + className + " was already registered in TNodesManager");
  // The index is the place the class is about to take at the end of FRegistered, so it is read
  // before the append: the third class gets 2. Indices stay right when the vector grows and moves
  // its elements; pointers would not.
  const auto index = static_cast<int32_t>(FRegistered.size());
  FByClass.emplace(nodeClass.Info, index);
  auto found = FByName.find(std::string_view(typeName));
  if (found == FByName.end()) found = FByName.emplace(typeName, std::vector<int32_t>()).first;
  found->second.push_back(index);
  // typeName is moved from here, so this has to follow its uses as a key above.
  FRegistered.emplace_back(std::move(typeName), nodeClass);
}

void TNodesManager::RegisterNodeClasses(std::span<const TX3DNodeClass> nodeClasses) {
  for (const TX3DNodeClass& c : nodeClasses) RegisterNodeClass(c);
}

namespace {
[[noreturn]] void RaiseX3DNotStarted() {
  throw EX3DNotStarted(
      "The X3D node classes are not registered: the engine is not started (create a TOstrelEngineScope first, "
      "or run the x3d folder's start-up list)");
}
}  // namespace

const TClassInfo* TNodesManager::X3DTypeToClass(std::string_view typeName, const TX3DVersion& version) const {
  if (FRegistered.empty()) RaiseX3DNotStarted();
  const auto found = FByName.find(typeName);
  if (found == FByName.end()) return nullptr;
  for (const int32_t index : found->second) {
    const TX3DNodeClass& c = FRegistered[static_cast<size_t>(index)].second;
    // A known name can still end in null, when no class under it accepts the version.
    if (c.ForVersion(version)) return c.Info;
  }
  return nullptr;
}

bool TNodesManager::DeclaresParseAfter(const TClassInfo& info) const {
  const auto found = FByClass.find(&info);
  return found == FByClass.end() || FRegistered[static_cast<size_t>(found->second)].second.DeclaresParseAfter;
}

std::span<const std::string_view> TNodesManager::URNPrefixes() {
  static const std::string_view Prefixes[] = {"urn:ostrel:node:", "urn:web3d:vrml97:node:",
                                              "urn:web3d:x3d:node:"};
  return Prefixes;
}

const TClassInfo* TNodesManager::URNToClass(std::string_view urn, const TX3DVersion& version) const {
  // No prefix begins another, so a URN splits into prefix and type name in at most one way,
  // and the first registered class of that name is the first match of a walk over all
  // classes and prefixes.
  for (std::string_view prefix : URNPrefixes())
    if (urn.starts_with(prefix)) return X3DTypeToClass(urn.substr(prefix.size()), version);
  return nullptr;
}

namespace {
std::unique_ptr<TNodesManager> GNodesManager;
}  // namespace

TNodesManager& NodesManager() {
  if (!GNodesManager) GNodesManager = std::make_unique<TNodesManager>();
  return *GNodesManager;
}

void FinalizeNodesManager() { GNodesManager.reset(); }

void CheckX3DStarted() {
  if (NodesManager().RegisteredCount() == 0) RaiseX3DNotStarted();
}

}  // namespace ostrel
