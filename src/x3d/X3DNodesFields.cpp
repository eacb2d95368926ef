// The node-valued fields SFNode and MFNode.
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DNodes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace ostrel {

namespace {

// Decides for both field kinds whether a node may stand in the field. Null passes in every mode,
// so clearing a field never counts as a violation. Apart from that, a mode whose class list or
// functionality class is absent refuses every node. In acClasses mode a match on any ancestor is
// enough, so a subclass of a listed class is accepted.
bool NodeAllowedBy(TAllowedChildren mode, const TX3DNodeClassesList* classes, const TClassInfo* functionalityClass,
                   const TX3DNode* node) {
  if (mode == TAllowedChildren::acAll || !node) return true;
  if (mode == TAllowedChildren::acClasses) return classes && classes->IndexOfAnyAncestor(node) >= 0;
  return functionalityClass && node->Functionality(*functionalityClass);
}

// Dereferences the node without a check. This holds because the callers come here only after
// NodeAllowed has failed, which it cannot do for null.
void WarnNodeNotAllowed(const TX3DField& field, const TX3DNode* childrenParentNode, const TX3DNode* node) {
  std::string message = Format("Node \"%s\" is not allowed in the field \"%s\"", node->X3DType(), field.Name());
  if (childrenParentNode) message += Format(" of the node \"%s\"", childrenParentNode->X3DType());
  LogWarning("X3D", message);
}

// The hash of a sequence of classes (their order counts).
size_t HashOfClasses(std::span<const TClassInfo* const> classes) {
  // Starting from the length makes the empty sequence hash to 0. The classes are hashed by
  // address, so the result has a meaning only within one run of the process.
  size_t hash = classes.size();
  for (const TClassInfo* c : classes) hash = hash * 1000003u ^ std::hash<const void*>()(c);
  return hash;
}

// Lists of allowed classes by the hash of their classes.
class TClassesListsByHash {
public:
  // Different sequences can share a hash, so each candidate is compared class by class, by pointer
  // and in order, before it is returned.
  const TX3DNodeClassesList* Find(size_t hash, std::span<const TClassInfo* const> classes) const {
    const auto [first, last] = FLists.equal_range(hash);
    for (auto i = first; i != last; ++i)
      if (std::ranges::equal(i->second->Vector(), classes)) return i->second;
    return nullptr;
  }
  // Does not look for an equal list already present and does not take ownership. Both callers add
  // only after Find has failed, and the lists are owned by TSharedClassesLists.
  void Add(size_t hash, const TX3DNodeClassesList* list) { FLists.emplace(hash, list); }

private:
  std::unordered_multimap<size_t, const TX3DNodeClassesList*> FLists;
};

// The allowed classes of node-valued fields, one list per distinct sequence of classes,
// shared by every field that accepts it and kept for the life of the process (the sequences
// are those the node classes declare, so they are few: a few hundred at most).
class TSharedClassesLists {
public:
  const TX3DNodeClassesList* Find(size_t hash, std::span<const TClassInfo* const> classes) {
    // One lock covers both the search and the creation. If it were released between them, two
    // threads could each build a list for the same sequence.
    const std::lock_guard<std::mutex> lock(FMutex);
    if (const TX3DNodeClassesList* found = FFound.Find(hash, classes)) return found;
    auto list = std::make_unique<TX3DNodeClassesList>();
    list->AssignArray(classes);
    FFound.Add(hash, list.get());
    // Growing this vector moves the owning pointers but not the lists, so the raw pointers already
    // handed out and those in FFound stay valid.
    FLists.push_back(std::move(list));
    return FLists.back().get();
  }

private:
  std::mutex FMutex;
  TClassesListsByHash FFound;
  std::vector<std::unique_ptr<TX3DNodeClassesList>> FLists;
};

// Fields declared with the same sequence of classes receive the same pointer. The caller does not
// own it and must not free it.
const TX3DNodeClassesList* ClassesList(std::span<const TClassInfo* const> classes) {
  static TSharedClassesLists lists;
  // Each thread keeps every list it has found, so that the threads that make nodes at once
  // (every node asks for the lists of its node-valued fields) take the lock above only for a
  // sequence new to them, never in turns for the same ones.
  thread_local TClassesListsByHash found;
  const size_t hash = HashOfClasses(classes);
  if (const TX3DNodeClassesList* list = found.Find(hash, classes)) return list;
  const TX3DNodeClassesList* const list = lists.Find(hash, classes);
  // Only the pointer is kept per thread. The list belongs to the shared store, so a thread that
  // ends takes no list with it.
  found.Add(hash, list);
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSFNode

TSFNode::~TSFNode() {
  // Both slots hold their node separately, so both must be released. Passing true for the value
  // also takes it off the listing node's count, which means a listing node must still exist while
  // this field holds a strong value.
  StoreNode(FValue, nullptr, true);
  StoreNode(FDefaultValue, nullptr, false);
}

void TSFNode::CreateUndefined(TX3DNode* parentNode, bool exposed, TX3DItemName name) {
  TX3DSingleField::CreateUndefined(parentNode, exposed, name);
  FAllowedChildrenMode = TAllowedChildren::acAll;
  FDefaultValueExists = false;
  FWeakLink = false;
}

// Builds a field limited to the given classes, with its starting value also recorded as the
// default. Afterwards a non-null value is held twice, once for each slot. With null the default is
// NULL and still counts as existing. The value is not checked against the allowed classes here.
std::unique_ptr<TSFNode> TSFNode::Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::span<const TClassInfo* const> allowedChildren, TX3DNode* value) {
  std::unique_ptr<TSFNode> field = TX3DField::Create<TSFNode>(parentNode, exposed, name);
  field->FChildrenParentNode = parentNode;
  field->FAllowedChildrenMode = TAllowedChildren::acClasses;
  field->FAllowedChildrenClasses = ClassesList(allowedChildren);
  field->SetValue(value);
  field->AssignDefaultValueFromValue();
  return field;
}

// Called once for each slot that takes a node. A strong link registers the field as a parent of
// the node, while a weak link only asks to be told when the node is destroyed and does not keep it
// alive. ReleaseNode must undo it under the same FWeakLink.
void TSFNode::HoldNode(TX3DNode* node) {
  if (FWeakLink) node->AddDestructionNotification(MakeMethod(this, &TSFNode::WeakNodeDestroyed));
  else node->AddParentField(this);
}

void TSFNode::ReleaseNode(TX3DNode* node) {
  if (FWeakLink) node->RemoveDestructionNotification(MakeMethod(this, &TSFNode::WeakNodeDestroyed));
  else node->RemoveParentField(this);
}

// The one path by which the setters change either slot, keeping three things in step: the hold on
// the node, the pointer and the listing node's count of non-null strong values. From null to A the
// count rises by 1, from A to B it stays, from B to null it drops by 1. Changes of the default
// slot are not counted.
void TSFNode::StoreNode(TX3DNode*& slot, TX3DNode* node, bool isValue) {
  if (slot == node) return;
  TX3DNode* old = slot;
  // The new node is held before the old one goes: it may be something only the old one held.
  if (node) HoldNode(node);
  slot = node;
  // Counted before the release, which may free the listing node itself.
  if (isValue && FListingNode && !FWeakLink && !old != !node) FListingNode->FSFNodeValuesHeld += node ? 1 : -1;
  // Comes last because the release may free the old node and whatever it held; nothing of this
  // field is touched after it.
  if (old) ReleaseNode(old);
}

// Clears the slots directly instead of through StoreNode, which would call back into a node that
// is already being destroyed. Both slots are tested because the same node may be value and default
// at once.
void TSFNode::WeakNodeDestroyed(TX3DNode* node) {
  // Weak values are not counted by the listing node.
  if (FValue == node) FValue = nullptr;
  if (FDefaultValue == node) FDefaultValue = nullptr;
}

void TSFNode::SetValue(TX3DNode* node) { StoreNode(FValue, node, true); }

void TSFNode::SetDefaultValue(TX3DNode* node) { StoreNode(FDefaultValue, node, false); }

// Chooses how nodes are held, so it has to be called while both slots are empty. Setting the value
// it already has is accepted at any time.
void TSFNode::SetWeakLink(bool value) {
  if (value == FWeakLink) return;
  // A default node is held the same way as the value: switching with either assigned would
  // release it the wrong way.
  if (FValue || FDefaultValue)
    throw EInternalError("TSFNode.WeakLink cannot change when some node is already assigned");
  FWeakLink = value;
}

// Replaces a class list by a functionality test. Only the address is stored, so the class info
// must outlive the field. A node already in the field is not checked again.
void TSFNode::SetFunctionalityClass(const TClassInfo& functionalityClass) {
  FAllowedChildrenMode = TAllowedChildren::acFunctionality;
  FFunctionalityClass = &functionalityClass;
  FAllowedChildrenClasses = nullptr;
}

bool TSFNode::NodeAllowed(const TX3DNode* node) const {
  return NodeAllowedBy(FAllowedChildrenMode, FAllowedChildrenClasses, FFunctionalityClass, node);
}

void TSFNode::WarningIfChildNotAllowed(const TX3DNode* node) const {
  if (!NodeAllowed(node)) WarnNodeNotAllowed(*this, FChildrenParentNode, node);
}

// Stores the node first and only then judges it. A node of a disallowed class gets a warning but
// stays in the field, whereas a node that only a weak link would refer to is taken out again,
// since nothing would keep it alive.
void TSFNode::SetParsedValue(TX3DNode* node) {
  SetValue(node);
  if (!node) return;
  WarningIfChildNotAllowed(node);
  if (FWeakLink && node->VRML1ParentsCount() == 0 && node->ParentFieldsCount() == 0 &&
      node->KeepExistingCount() == 0) {
    // The slot is emptied while the node still exists, so that its destruction notification is
    // withdrawn before FreeIfUnused may free it.
    SetValue(nullptr);
    node->FreeIfUnused();
    LogWarningFmt("X3D",
                  "A node inside the field \"%s\" must be already used elsewhere (use USE clause, do not "
                  "declare a new node here)",
                  {Name()});
  }
}

// Passes on whatever func returns for the value. Null values and weak ones are skipped, so a walk
// over children does not follow weak links.
void* TSFNode::Enumerate(const TEnumerateChildrenFunction& func) const {
  if (FValue && !FWeakLink) return func(FChildrenParentNode, FValue);
  return nullptr;
}

// Wraps the node in a temporary field of the same name and sends that, leaving this field's own
// value as it was. The temporary has a strong link, so it holds the node during the send and
// releases it on return. A node that nobody else holds may be freed at that point.
void TSFNode::Send(TX3DNode* node) {
  std::unique_ptr<TSFNode> value = TX3DField::Create<TSFNode>(FChildrenParentNode, false, Name());
  value->SetValue(node);
  TX3DField::Send(*value);
}

void TSFNode::SaveToStreamValue(TX3DWriter& writer) const {
  if (!FValue) {
    writer.Write("NULL");
    return;
  }
  // In the classic encoding the node starts where the writer already stands, so its first indent
  // is dropped.
  if (writer.Encoding() == TX3DFileEncoding::feClassic) writer.DiscardNextIndent();
  FValue->NodeSaveToStream(writer, NameForVersion(writer));
}

// Compares node identity and not content: two separate nodes with equal fields make the fields
// differ.
bool TSFNode::EqualsField(const TX3DField& other) const {
  const auto* o = dynamic_cast<const TSFNode*>(&other);
  return TX3DSingleField::EqualsField(other) && o && o->FValue == FValue;
}

// Takes over value, default and the flag of the default from another TSFNode. The nodes are shared
// and not copied. FWeakLink stays as it is here, so this field holds the nodes in its own way even
// when the source holds them in the other.
void TSFNode::Assign(const TX3DFileItem& source) {
  const auto* s = dynamic_cast<const TSFNode*>(&source);
  if (!s) return TX3DSingleField::Assign(source);
  SetValue(s->FValue);
  SetDefaultValue(s->FDefaultValue);
  FDefaultValueExists = s->FDefaultValueExists;
  AssignCommon(*s);
}

void TSFNode::AssignValue(const TX3DField& source) {
  const auto* s = dynamic_cast<const TSFNode*>(&source);
  if (!s) RaiseAssignInvalidClass(source);
  TX3DSingleField::AssignValue(source);
  SetValue(s->FValue);
}

void TSFNode::AssignDefaultValueFromValue() {
  TX3DSingleField::AssignDefaultValueFromValue();
  // The default slot takes its own hold, so the node survives as the default when the value is
  // changed later.
  SetDefaultValue(FValue);
  FDefaultValueExists = true;
}

// ---------------------------------------------------------------------------------------------
// TMFNode

TMFNode::~TMFNode() {
  // The nodes in both lists still have this field registered as a parent, so they are released
  // before the lists themselves go.
  Clear();
  ClearDefault();
}

void TMFNode::CreateUndefined(TX3DNode* parentNode, bool exposed, TX3DItemName name) {
  TX3DMultField::CreateUndefined(parentNode, exposed, name);
  FAllowedChildrenMode = TAllowedChildren::acAll;
  FDefaultValueExists = false;
}

std::unique_ptr<TMFNode> TMFNode::Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::span<const TClassInfo* const> allowedChildren) {
  std::unique_ptr<TMFNode> field = TX3DField::Create<TMFNode>(parentNode, exposed, name);
  field->FChildrenParentNode = parentNode;
  field->FAllowedChildrenMode = TAllowedChildren::acClasses;
  field->FAllowedChildrenClasses = ClassesList(allowedChildren);
  // The default of a new field is the empty list, which needs no FDefaultItems object.
  field->FDefaultValueExists = true;
  return field;
}

std::unique_ptr<TMFNode> TMFNode::CreateForFunctionality(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                                         const TClassInfo& functionalityClass) {
  std::unique_ptr<TMFNode> field = TX3DField::Create<TMFNode>(parentNode, exposed, name);
  field->FChildrenParentNode = parentNode;
  field->FAllowedChildrenMode = TAllowedChildren::acFunctionality;
  field->FFunctionalityClass = &functionalityClass;
  field->FDefaultValueExists = true;
  return field;
}

void TMFNode::CheckNotNull(const TX3DNode* node) const {
  if (!node) throw EX3DError("Cannot add nil node to an MFNode field " + NiceName());
}

// Expects a vector already taken out of the field, so that a node freed here is no longer
// reachable through it. Null entries occur after SetCount has grown the list.
void TMFNode::ReleaseAll(std::vector<TX3DNode*>& items) {
  for (TX3DNode* node : items)
    if (node) node->RemoveParentField(this);
}

// Takes the items by value, so the caller may pass the contents of this same list. A node in both
// old and new is held twice for a moment and never dropped to zero: going from [A, B] to [B, C], B
// gains a hold and then loses one, A is released and C is held.
void TMFNode::SetList(TX3DNodeList& list, std::vector<TX3DNode*> items) {
  // The new nodes are held before the old ones go: they may be nodes only the old ones held.
  for (TX3DNode* node : items)
    if (node) node->AddParentField(this);
  std::vector<TX3DNode*> old;
  old.swap(list.Vector());
  list.Vector() = std::move(items);
  ReleaseAll(old);
}

// Null is refused before the list changes, so the exception leaves the field as it was. A node
// added twice is held twice, once for each place.
void TMFNode::Add(TX3DNode* node) {
  CheckNotNull(node);
  FItems.Add(node);
  node->AddParentField(this);
}

void TMFNode::Insert(int64_t index, TX3DNode* node) {
  CheckNotNull(node);
  FItems.Insert(index, node);
  node->AddParentField(this);
}

void TMFNode::Delete(int64_t index) {
  TX3DNode* node = FItems[index];
  // The entry leaves the list before the release, which may free the node; otherwise the list
  // would briefly contain a dangling pointer.
  FItems.Delete(index);
  if (node) node->RemoveParentField(this);
}

// Takes out one occurrence at most, so a node that stands in the list several times keeps its
// other places. A negative result means nothing was removed.
int64_t TMFNode::Remove(const TX3DNode* node) {
  const int64_t index = IndexOf(node);
  if (index >= 0) Delete(index);
  return index;
}

// Gives the node to the caller. It detaches where Delete removes, because an ordinary release
// could free a node whose last holder was this field. The result holds null when the entry was
// null.
NodeOwner<TX3DNode> TMFNode::Extract(int64_t index) {
  TX3DNode* node = FItems[index];
  FItems.Delete(index);
  if (node) node->DetachParentField(this);
  return NodeOwner<TX3DNode>(node);
}

void TMFNode::Replace(int64_t index, TX3DNode* node) {
  TX3DNode* old = FItems[index];
  if (old == node) return;
  CheckNotNull(node);
  // The new node is held before the old one is released, since it may be something that only the
  // old one kept alive.
  node->AddParentField(this);
  FItems.SetItem(index, node);
  if (old) old->RemoveParentField(this);
}

void TMFNode::Clear() {
  std::vector<TX3DNode*> items;
  // The field is already empty when the releases begin, so anything that looks at it while nodes
  // are being freed finds no stale entries.
  items.swap(FItems.Vector());
  ReleaseAll(items);
}

const TX3DNodeList& TMFNode::EmptyList() {
  // Never freed: fields may outlive any static object.
  static const TX3DNodeList* const empty = new TX3DNodeList();
  return *empty;
}

void TMFNode::ClearDefault() {
  if (!FDefaultItems) return;
  std::vector<TX3DNode*> items;
  items.swap(FDefaultItems->Vector());
  ReleaseAll(items);
}

void TMFNode::AssignItems(const TX3DNodeList& list) { SetList(FItems, list.Vector()); }

// The list of defaults is created only for the first non-empty default, which spares most of the
// cost for fields that default to empty. Once created it stays, even when an empty list is
// assigned later.
void TMFNode::AssignDefaultItems(const TX3DNodeList& list) {
  if (!FDefaultItems) {
    if (list.Count() == 0) return;
    FDefaultItems = std::make_unique<TX3DNodeList>();
  }
  SetList(*FDefaultItems, list.Vector());
}

// Growing fills the new places with null, which the other methods tolerate and which needs no
// hold. Shrinking cuts the tail off first and releases it afterwards: from 5 to 3, the entries at
// 3 and 4 are released.
void TMFNode::SetCount(int64_t value) {
  std::vector<TX3DNode*>& items = FItems.Vector();
  // Tested before the casts below, which would turn a negative count into a huge size.
  if (value < 0) RaiseListIndexError(value);
  if (static_cast<size_t>(value) >= items.size()) {
    items.resize(static_cast<size_t>(value), nullptr);
    return;
  }
  std::vector<TX3DNode*> removed(items.begin() + value, items.end());
  items.resize(static_cast<size_t>(value));
  ReleaseAll(removed);
}

bool TMFNode::NodeAllowed(const TX3DNode* node) const {
  return NodeAllowedBy(FAllowedChildrenMode, FAllowedChildrenClasses, FFunctionalityClass, node);
}

void TMFNode::WarningIfChildNotAllowed(const TX3DNode* node) const {
  if (!NodeAllowed(node)) WarnNodeNotAllowed(*this, FChildrenParentNode, node);
}

// Stops at the first non-null result of func and returns it. Position and size are read again at
// each step, so no iterator is left dangling if func changes the list, though entries may then be
// passed over.
void* TMFNode::Enumerate(const TEnumerateChildrenFunction& func) const {
  const std::vector<TX3DNode*>& items = FItems.Vector();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i])
      if (void* result = func(FChildrenParentNode, items[i])) return result;
  return nullptr;
}

void TMFNode::SaveToStreamValue(TX3DWriter& writer) const {
  // Null entries are dropped before the form is chosen, so a list of nothing but nulls is written
  // as an empty one.
  std::vector<TX3DNode*> nodes;
  nodes.reserve(FItems.Vector().size());
  for (TX3DNode* node : FItems)
    if (node) nodes.push_back(node);
  const std::string& containerField = NameForVersion(writer);
  if (writer.Encoding() == TX3DFileEncoding::feXml) {
    // XML has no brackets: the nodes simply follow one another, and an empty list writes nothing
    // at all.
    for (TX3DNode* node : nodes) node->NodeSaveToStream(writer, containerField);
    return;
  }
  if (nodes.empty()) {
    writer.Write("[]");
  } else if (nodes.size() == 1) {
    // A single node is written without brackets, starting where the writer already stands.
    writer.DiscardNextIndent();
    nodes[0]->NodeSaveToStream(writer, containerField);
  } else {
    writer.Writeln("[");
    writer.IncIndent();
    for (TX3DNode* node : nodes) {
      node->NodeSaveToStream(writer, containerField);
      writer.WritelnEmpty();
    }
    writer.DecIndent();
    writer.WriteIndent("]");
  }
}

bool TMFNode::EqualsField(const TX3DField& other) const {
  const auto* o = dynamic_cast<const TMFNode*>(&other);
  return TX3DMultField::EqualsField(other) && o && FItems.Equals(&o->FItems);
}

void TMFNode::Assign(const TX3DFileItem& source) {
  const auto* s = dynamic_cast<const TMFNode*>(&source);
  if (!s) return TX3DMultField::Assign(source);
  AssignItems(s->FItems);
  // Goes through DefaultItems() and not FDefaultItems, which may be null in the source.
  AssignDefaultItems(s->DefaultItems());
  FDefaultValueExists = s->FDefaultValueExists;
  AssignCommon(*s);
}

void TMFNode::AssignValue(const TX3DField& source) {
  const auto* s = dynamic_cast<const TMFNode*>(&source);
  if (!s) RaiseAssignInvalidClass(source);
  TX3DMultField::AssignValue(source);
  AssignItems(s->FItems);
}

void TMFNode::AssignDefaultValueFromValue() {
  TX3DMultField::AssignDefaultValueFromValue();
  // Copies the list of pointers, so later additions to the value do not alter the default, while
  // the nodes themselves are shared by both.
  AssignDefaultItems(FItems);
  FDefaultValueExists = true;
}

}  // namespace ostrel
