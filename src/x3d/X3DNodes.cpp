#include "x3d/X3DNodes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TX3DNodeClassesList

void TX3DNodeClassesList::AssignArray(std::span<const TClassInfo* const> classes) {
  FItems.assign(classes.begin(), classes.end());
}

int32_t TX3DNodeClassesList::IndexOfAnyAncestor(const TObject* node) const {
  if (!node) return -1;
  const TClassInfo& nodeClass = node->ClassInfo();
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] && nodeClass.InheritsFrom(*FItems[i])) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Destruction notifications

void TNodeDestructionNotificationList::ExecuteAll(TX3DNode* node) {
  if (FItems.empty()) return;
  const std::vector<TNodeDestructionNotification> snapshot = FItems;
  for (size_t i = 0; i < snapshot.size(); ++i) {
    const TNodeDestructionNotification& callback = snapshot[i];
    // Usually nothing changed: the entry is still at its index. Otherwise it must still be
    // somewhere in the list (a removed callback's object may be gone).
    const bool present = (i < FItems.size() && FItems[i] == callback) || IndexOf(callback) >= 0;
    if (!present || !callback) continue;
    // Destruction cannot be undone: a failing callback is reported and the others still run.
    try {
      callback(node);
    } catch (const std::exception& e) {
      LogWarning("X3D", "Node destruction notification failed for " + node->NiceName() + ": " +
                            ExceptionMessageText(e));
    }
  }
}

namespace {

std::unique_ptr<TNodeDestructionNotificationList> GAnyNodeDestructionNotifications;

}  // namespace

TNodeDestructionNotificationList& AnyNodeDestructionNotifications() {
  if (!GAnyNodeDestructionNotifications)
    GAnyNodeDestructionNotifications = std::make_unique<TNodeDestructionNotificationList>();
  return *GAnyNodeDestructionNotifications;
}

// ---------------------------------------------------------------------------------------------
// TX3DNodeList

TX3DNode* TX3DNodeList::FindName(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TX3DNode* node : FItems)
    if (node && node->Name() == name) return node;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Releasing nodes
//
// Freeing a node releases the nodes it holds, which may free them in turn. Done by
// recursion, a long chain of nodes would take stack in proportion to its length; so while a
// node is being freed, the nodes that become unused are put on a work list and freed one
// after the other once the current one is gone.

namespace {

struct TReleaseQueue {
  std::vector<TX3DNode*> Pending;
  int32_t Depth = 0;
};

TReleaseQueue& ReleaseQueue() {
  static TReleaseQueue queue;
  return queue;
}

}  // namespace

struct TX3DNodeRelease {
  // While a scope is open, unused nodes are queued; the outermost scope frees the queue.
  class TScope {
  public:
    TScope() { ++ReleaseQueue().Depth; }
    ~TScope() {
      TReleaseQueue& queue = ReleaseQueue();
      if (queue.Depth == 1) Drain(queue);
      --queue.Depth;
    }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;
  };

  // Frees `node` now (whatever holds it), and the nodes that its destruction releases after
  // it.
  static void Destroy(TX3DNode* node) {
    TScope scope;
    FreeNow(node);
  }

  // Frees an unused node: at once outside a release, else after the node being freed.
  static void Release(TX3DNode* node) {
    TReleaseQueue& queue = ReleaseQueue();
    if (queue.Depth > 0) {
      if (!node->FReleaseQueued) {
        node->FReleaseQueued = true;
        queue.Pending.push_back(node);
      }
      return;
    }
    Destroy(node);
  }

  // Forgets a queued node that is freed by other means.
  static void Unqueue(TX3DNode* node) {
    std::vector<TX3DNode*>& pending = ReleaseQueue().Pending;
    const auto it = std::find(pending.rbegin(), pending.rend(), node);
    if (it != pending.rend()) pending.erase(std::next(it).base());
    node->FReleaseQueued = false;
  }

private:
  static void FreeNow(TX3DNode* node) {
    if (node->FReleaseQueued) Unqueue(node);
    node->NotifyDestruction();
    delete node;
  }

public:
  // Frees the queued nodes that are still unused.
  static void Drain(TReleaseQueue& queue) {
    while (!queue.Pending.empty()) {
      TX3DNode* node = queue.Pending.back();
      queue.Pending.pop_back();
      node->FReleaseQueued = false;
      // Something may have taken the node again since it was queued.
      if (!node->Unused()) continue;
      node->NotifyDestruction();
      // A notification may have taken it, too: then it lives on.
      if (!node->Unused()) {
        node->FDestructionNotified = false;
        continue;
      }
      delete node;
    }
  }
};

KeepExisting::KeepExisting(TX3DNode* node) : FNode(node) {
  if (FNode) FNode->KeepExistingBegin();
}

KeepExisting::~KeepExisting() {
  if (!FNode) return;
  FNode->KeepExistingEnd();
  FNode->FreeIfUnused();
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: creation and destruction

void TX3DNode::SetBaseUrl(const std::string& v) {
  // The text of the latest base URL given, shared by the nodes that have it (and held here
  // to the thread's end).
  struct TLatest {
    TSharedText* Text = new TSharedText(std::string());
    ~TLatest() { Release(Text); }
  };
  thread_local TLatest latest;
  if (v != latest.Text->Text) {
    auto* text = new TSharedText(v);
    Release(latest.Text);
    latest.Text = text;
  }
  Hold(latest.Text);
  Release(std::exchange(FBaseUrl, latest.Text));
}

void TX3DNode::Construct(std::string name, const std::string& baseUrl) {
  FName = std::move(name);
  SetBaseUrl(baseUrl);
  const auto fields = static_cast<size_t>(DeclaredFieldsCount());
  const auto events = static_cast<size_t>(DeclaredEventsCount());
  const auto sfNodeFields = static_cast<size_t>(DeclaredSFNodeFieldsCount());
  const auto mfNodeFields = static_cast<size_t>(DeclaredMFNodeFieldsCount());
  const size_t room = DeclaredItemsSize() + (fields + events + sfNodeFields + mfNodeFields) * sizeof(void*);
  {
    TX3DItemBlockScope block(room);
    FItemBlock = block.Block();
    FFields.Reserve(fields, FItemBlock);
    FEvents.Reserve(events, FItemBlock);
    FSFNodeFields.Reserve(sfNodeFields, FItemBlock);
    FMFNodeFields.Reserve(mfNodeFields, FItemBlock);
    CreateNode();
  }
  AfterCreate();
}

NodeOwner<TX3DNode> TX3DNode::Create(const TClassInfo& nodeClass, std::string name, const std::string& baseUrl) {
  if (&nodeClass == &TX3DUnknownNode::StaticClass())
    throw Exception("You cannot create Unknown node using default constructor");
  if (!nodeClass.InheritsFrom(TX3DNode::StaticClass()) || !nodeClass.Create)
    throw EInternalError(std::string("Cannot create a node of class ") + nodeClass.Name);
  NodeOwner<TX3DNode> node(static_cast<TX3DNode*>(nodeClass.Create(nullptr)));
  node->Construct(std::move(name), baseUrl);
  return node;
}

int32_t TX3DNode::IndexOfField(std::string_view name) const {
  const std::span<TX3DField* const> fields = FFields.Span();
  // A reader asks every node of a class for the same few names. For a node whose fields are
  // its class's declared ones (the same list for all of them), the index the latest lookups
  // of the class and name found, checked against this node's field, answers without comparing
  // the fields before it.
  struct TRecent {
    const TClassInfo* Class = nullptr;
    std::string Name;
    int32_t Index = 0;
  };
  thread_local x3dfields::TRecentAnswers<TRecent> recent;
  const bool declaredOnly = static_cast<int32_t>(fields.size()) == DeclaredFieldsCount();
  const TClassInfo* const nodeClass = declaredOnly ? &ClassInfo() : nullptr;
  if (nodeClass)
    if (const TRecent* r = recent.Find([&](const TRecent& r) {
          return r.Class == nodeClass && r.Name == name && fields[static_cast<size_t>(r.Index)]->IsName(name);
        }))
      return r->Index;
  const auto index = static_cast<int32_t>(TX3DFieldList::IndexOfName(fields, name));
  if (nodeClass && index >= 0) recent.Add(TRecent{nodeClass, std::string(name), index});
  return index;
}

void TX3DNode::NotifyDestruction() {
  if (FDestructionNotified) return;
  FDestructionNotified = true;
  if (GAnyNodeDestructionNotifications) GAnyNodeDestructionNotifications->ExecuteAll(this);
  if (FRare && FRare->DestructionNotifications) FRare->DestructionNotifications->ExecuteAll(this);
}

namespace {

// Frees a node that its owner lets go of, unless something else holds it.
void ReleaseOwnedNode(TX3DNode* node) {
  if (node) node->FreeIfUnused();
}

}  // namespace

void TX3DNode::SetDefaultContainerField(std::string_view v) {
  FDefaultContainerField = v.empty() ? nullptr : &x3dfields::LastingText(v);
}

TX3DNode::TRareState::TRareState() = default;

TX3DNode::TRareState::~TRareState() = default;

TX3DNode::TRareState& TX3DNode::Rare() {
  if (!FRare) FRare = std::make_unique<TRareState>();
  return *FRare;
}

TX3DNode::~TX3DNode() {
  if (FReleaseQueued) TX3DNodeRelease::Unqueue(this);
  NotifyDestruction();
  if (FRare) FRare->DestructionNotifications.reset();
  // What this node releases is freed after it, not inside this destructor's recursion.
  TX3DNodeRelease::TScope scope;
  VRML1ChildrenClear();
  FPrototypeInstance = false;
  if (FRare) {
    ReleaseOwnedNode(std::exchange(FRare->PrototypeInstanceSourceNode, nullptr));
    ReleaseOwnedNode(std::exchange(FRare->PrototypeInstanceHelpers, nullptr));
    FRare->Prototypes.reset();
    FRare->Routes.reset();
    FRare->Imports.reset();
    FRare->Exports.reset();
  }
  for (size_t i = 0; i < FSFNodeFields.size(); ++i)
    if (FSFNodeFields.Item(i)->FListingNode == this) FSFNodeFields.Item(i)->FListingNode = nullptr;
  FSFNodeFields.clear();
  FMFNodeFields.clear();
  FTransformFunctionality = nullptr;
  FTimeFunctionality = nullptr;
  {
    // Last attached first, with the list already empty.
    const std::span<TNodeFunctionality* const> functionalities = FFunctionalities.Span();
    FFunctionalities.clear();
    for (auto it = functionalities.rbegin(); it != functionalities.rend(); ++it) delete *it;
  }
  for (TX3DEvent* event : FEvents)
    if (event && !event->ParentInterfaceDeclaration()) delete event;
  FEvents.clear();
  for (TX3DField* field : FFields)
    if (!field->ParentInterfaceDeclaration()) delete field;
  FFields.clear();
  if (FRare) {
    FRare->CDataField = nullptr;
    FRare->InterfaceDeclarations.reset();
  }
  X3DReleaseItemBlock(std::exchange(FItemBlock, nullptr));
  FRare.reset();
  Release(std::exchange(FBaseUrl, nullptr));
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: holders

void TX3DNode::BeginDeferredRelease() { ++ReleaseQueue().Depth; }

void TX3DNode::EndDeferredRelease() {
  TReleaseQueue& queue = ReleaseQueue();
  if (queue.Depth == 1) TX3DNodeRelease::Drain(queue);
  --queue.Depth;
}

void TX3DNode::FreeIfUnused() {
  if (FDestructionNotified) return;
  if (Unused()) TX3DNodeRelease::Release(this);
  else if (FRare && FRare->PrototypeLinksHoldNode) FreeIfOnlyItsExpansionHoldsIt();
}

void TX3DNode::SetPrototypeInstanceSourceNode(TX3DPrototypeNode* v) {
  if (!v && !FRare) return;
  Rare().PrototypeInstanceSourceNode = v;
  NotePrototypeLinks();
}

void TX3DNode::SetPrototypeInstanceHelpers(TX3DNode* v) {
  if (!v && !FRare) return;
  Rare().PrototypeInstanceHelpers = v;
  NotePrototypeLinks();
}

void TX3DNode::NotePrototypeLinks() {
  std::vector<TX3DNode*> work;
  if (FRare->PrototypeInstanceSourceNode) work.push_back(FRare->PrototypeInstanceSourceNode);
  if (FRare->PrototypeInstanceHelpers) work.push_back(FRare->PrototypeInstanceHelpers);
  std::unordered_set<const TX3DNode*> seen;
  bool holds = false;
  while (!work.empty() && !holds) {
    TX3DNode* node = work.back();
    work.pop_back();
    if (!seen.insert(node).second) continue;
    node->ForEachDirectChild([this, &work, &holds](TX3DNode* child) -> void* {
      if (child != this) {
        work.push_back(child);
        return nullptr;
      }
      holds = true;
      return child;
    });
  }
  FRare->PrototypeLinksHoldNode = holds;
}

void TX3DNode::FreeIfOnlyItsExpansionHoldsIt() {
  if (FKeepExistingCount > 0) return;
  // Everything the node holds, at any depth (its expansion included).
  std::unordered_set<const TX3DNode*> reached{this};
  std::vector<TX3DNode*> work{this};
  while (!work.empty()) {
    TX3DNode* node = work.back();
    work.pop_back();
    node->ForEachDirectChild([&reached, &work](TX3DNode* child) -> void* {
      if (reached.insert(child).second) work.push_back(child);
      return nullptr;
    });
  }
  // Garbage only when nothing outside holds any of it.
  for (const TX3DNode* node : reached) {
    if (node->FKeepExistingCount > 0) return;
    for (size_t i = 0; i < node->FParentFields.size(); ++i) {
      const TX3DNode* holder = node->FParentFields[i]->ParentNode();
      if (!holder || !reached.contains(holder)) return;
    }
    if (node->FRare)
      for (const TX3DNode* parent : node->FRare->VRML1Parents)
        if (!reached.contains(parent)) return;
  }
  // Freeing the links frees the nodes that hold this one, and then this one (which may be
  // gone when the scope ends).
  FRare->PrototypeLinksHoldNode = false;
  TX3DNodeRelease::TScope scope;
  ReleaseOwnedNode(std::exchange(FRare->PrototypeInstanceHelpers, nullptr));
  ReleaseOwnedNode(std::exchange(FRare->PrototypeInstanceSourceNode, nullptr));
}

bool TX3DNode::DetachParentField(const TX3DField* field) {
  // The newest occurrence first: a field usually lets go of what it took last.
  return FParentFields.EraseLast(field);
}

void TX3DNode::RemoveParentField(TX3DField* field) {
  Check(DetachParentField(field), "RemoveParentField: parent not found");
  FreeIfUnused();
}

TX3DField* TX3DNode::ParentFields(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= FParentFields.size()) RaiseListIndexError(index);
  return FParentFields[static_cast<size_t>(index)];
}

void TX3DNode::AddDestructionNotification(const TNodeDestructionNotification& callback) {
  TRareState& rare = Rare();
  if (!rare.DestructionNotifications) rare.DestructionNotifications = std::make_unique<TNodeDestructionNotificationList>();
  rare.DestructionNotifications->Add(callback);
}

void TX3DNode::RemoveDestructionNotification(const TNodeDestructionNotification& callback) {
  if (FRare && FRare->DestructionNotifications) FRare->DestructionNotifications->Remove(callback);
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: identity

std::string TX3DNode::NiceName() const {
  const std::string type = X3DType();
  const std::string className = ClassName();
  std::string result = type;
  if (!SameText(className, "T" + type + "Node")) result = type.empty() ? className : type + ":" + className;
  if (!FName.empty()) result += "(" + FName + ")";
  return result;
}

std::string TX3DNode::PathFromBaseUrl(std::string_view relativeUrl) const {
  if (relativeUrl.starts_with("//")) relativeUrl.remove_prefix(2);
  return CombineUrl(BaseUrl(), relativeUrl);
}

void TX3DNode::UnregisterScene() {
  EnumerateNodes([](TX3DNode* node) { node->SetScene(nullptr); }, false);
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: fields and events

TX3DField* TX3DNode::AddField(TX3DField* field) {
  if (field->InheritsFrom(TSFNode::StaticClass())) AddSFNodeField(static_cast<TSFNode*>(field));
  else if (field->InheritsFrom(TMFNode::StaticClass())) AddMFNodeField(static_cast<TMFNode*>(field));
  else FFields.push_back(field);
  return field;
}

void TX3DNode::AddSFNodeField(TSFNode* sfNode) {
  FFields.push_back(sfNode);
  FSFNodeFields.push_back(sfNode);
  if (sfNode->FListingNode) {
    sfNode->FListingNode->FSFNodeValuesUntracked = true;
    FSFNodeValuesUntracked = true;
  } else {
    sfNode->FListingNode = this;
    if (sfNode->FValue && !sfNode->FWeakLink) ++FSFNodeValuesHeld;
  }
}

void TX3DNode::AddMFNodeField(TMFNode* mfNode) {
  FFields.push_back(mfNode);
  FMFNodeFields.push_back(mfNode);
}

TX3DEvent* TX3DNode::AddEvent(TX3DEvent* event) {
  FEvents.push_back(event);
  return event;
}

void TX3DNode::KeepEventPlace() {
  FEvents.push_back(nullptr);
  FEventsWaiting = true;
}

TX3DEvent* TX3DNode::PlaceWaitingEvent(std::unique_ptr<TX3DEvent> event) {
  for (int64_t i = 0; i < FEvents.Count(); ++i)
    if (!FEvents[i]) {
      FEvents.Set(i, event.get());
      return event.release();
    }
  throw EInternalError(Format("No place kept for event %s of node %s", event->Name(), NiceName()));
}

void TX3DNode::MakeWaitingEventsNow() const {
  auto* self = const_cast<TX3DNode*>(this);
  // Cleared first: the hand-written part may reach the events again.
  self->FEventsWaiting = false;
  try {
    self->CreateOnDemandEvents();
    self->AfterCreateOnDemandEvents();
  } catch (...) {
    // Those made are in place; the others wait on.
    for (TX3DEvent* event : FEvents)
      if (!event) self->FEventsWaiting = true;
    throw;
  }
}

TX3DFieldOrEvent* TX3DNode::FieldOrEvent(std::string_view name, bool raiseException) const {
  const int64_t fieldIndex = TX3DFieldList::IndexOfName(FFields.Span(), name);
  if (fieldIndex >= 0) return FFields[fieldIndex];
  TX3DEvent* exposedEvent;
  if (TX3DFieldList::IndexOfExposedEvent(FFields.Span(), name, exposedEvent) >= 0) return exposedEvent;
  MakeWaitingEvents();
  const int64_t eventIndex = TX3DEventList::IndexOfName(FEvents.Span(), name);
  if (eventIndex >= 0) return FEvents[eventIndex];
  if (raiseException)
    throw EX3DNotFound(Format("Cannot find field or event \"%s\" on node \"%s\"", name, NiceName()));
  return nullptr;
}

TX3DEvent* TX3DNode::AnyEvent(std::string_view name, bool raiseException) const {
  TX3DEvent* exposedEvent;
  if (TX3DFieldList::IndexOfExposedEvent(FFields.Span(), name, exposedEvent) >= 0) return exposedEvent;
  MakeWaitingEvents();
  const int64_t eventIndex = TX3DEventList::IndexOfName(FEvents.Span(), name);
  if (eventIndex >= 0) return FEvents[eventIndex];
  if (raiseException) throw EX3DNotFound(Format("Cannot find event \"%s\" on node \"%s\"", name, NiceName()));
  return nullptr;
}

TX3DField* TX3DNode::FieldByEventIn(const TX3DEvent* event) const {
  for (TX3DField* field : FFields)
    if (field->ExposedEventsCreated() && field->EventIn() == event) return field;
  return nullptr;
}

TX3DField* TX3DNode::FieldByEventOut(const TX3DEvent* event) const {
  for (TX3DField* field : FFields)
    if (field->ExposedEventsCreated() && field->EventOut() == event) return field;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: interface declarations

void TX3DNode::SetHasInterfaceDeclarations(TX3DAccessTypes value) {
  if (value.Bits() == FHasInterfaceDeclarations) return;
  FHasInterfaceDeclarations = static_cast<uint8_t>(value.Bits());
  if (value.Empty()) {
    if (FRare) FRare->InterfaceDeclarations.reset();
  } else if (!InterfaceDeclarations()) {
    Rare().InterfaceDeclarations = std::make_unique<TX3DInterfaceDeclarationList>();
  }
}

TX3DField* TX3DNode::AddCustomField(std::unique_ptr<TX3DField> field) {
  if (!InterfaceDeclarations())
    throw EInternalError(Format("Node %s accepts no interface declarations: cannot add the field %s",
                                NiceName(), field->Name()));
  auto declaration = std::make_unique<TX3DInterfaceDeclaration>(this);
  TX3DField* result = field.release();
  declaration->SetFieldOrEvent(result);
  result->SetParentInterfaceDeclaration(declaration.get());
  result->SetParentNode(this);
  // Its exposed events send through the scene of the node, as the field does (events made
  // later take the node from the field).
  if (result->ExposedEventsCreated()) {
    result->EventIn()->SetParentNode(this);
    result->EventOut()->SetParentNode(this);
  }
  TX3DInterfaceDeclaration* added = declaration.get();
  FRare->InterfaceDeclarations->Add(declaration.release());
  PostAddInterfaceDeclaration(added);
  return result;
}

void TX3DNode::PostAddInterfaceDeclaration(TX3DInterfaceDeclaration* declaration) {
  declaration->AddFieldOrEvent(this);
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: statements

namespace {

// Appends `item` to `list` (created on the first add); returns the item.
template <class TListType, class T>
T* AddStatement(std::unique_ptr<TListType>& list, std::unique_ptr<T> item) {
  if (!list) list = std::make_unique<TListType>();
  T* result = item.get();
  list->Add(item.release());
  return result;
}

// Item `index` of `list`; ERangeError naming the list while it does not exist.
template <class T, class TListType>
T* StatementAt(const TListType* list, const char* listName, int32_t index) {
  if (!list) throw ERangeError(Format("%s list is empty, but tried to access index %d", listName, index));
  return static_cast<T*>((*list)[index]);
}

}  // namespace

TX3DPrototypeBase* TX3DNode::AddPrototype(std::unique_ptr<TX3DPrototypeBase> prototype) {
  return AddStatement(Rare().Prototypes, std::move(prototype));
}

TX3DPrototypeBase* TX3DNode::Prototypes(int32_t index) const {
  return StatementAt<TX3DPrototypeBase>(FRare ? FRare->Prototypes.get() : nullptr, "Prototypes", index);
}

TX3DRoute* TX3DNode::AddRoute(std::unique_ptr<TX3DRoute> route) { return AddStatement(Rare().Routes, std::move(route)); }

TX3DRoute* TX3DNode::Routes(int32_t index) const {
  return StatementAt<TX3DRoute>(FRare ? FRare->Routes.get() : nullptr, "Routes", index);
}

TX3DRoute* TX3DNode::AddRouteBetween(TX3DFieldOrEvent* source, TX3DFieldOrEvent* destination) {
  auto route = std::make_unique<TX3DRoute>();
  route->SetSourceDirectly(source);
  route->SetDestinationDirectly(destination);
  return AddRoute(std::move(route));
}

TX3DImport* TX3DNode::AddImport(std::unique_ptr<TX3DImport> import) {
  return AddStatement(Rare().Imports, std::move(import));
}

TX3DImport* TX3DNode::Imports(int32_t index) const {
  return StatementAt<TX3DImport>(FRare ? FRare->Imports.get() : nullptr, "Imports", index);
}

TX3DExport* TX3DNode::AddExport(std::unique_ptr<TX3DExport> exportItem) {
  return AddStatement(Rare().Exports, std::move(exportItem));
}

TX3DExport* TX3DNode::Exports(int32_t index) const {
  return StatementAt<TX3DExport>(FRare ? FRare->Exports.get() : nullptr, "Exports", index);
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: functionalities

TNodeFunctionality* TX3DNode::AddFunctionality(std::unique_ptr<TNodeFunctionality> functionality) {
  TNodeFunctionality* result = functionality.get();
  FFunctionalities.push_back(functionality.release());
  FTransformFunctionality =
      static_cast<TTransformFunctionality*>(Functionality(TTransformFunctionality::StaticClass()));
  FTimeFunctionality =
      static_cast<TTimeDependentFunctionality*>(Functionality(TTimeDependentFunctionality::StaticClass()));
  return result;
}

TNodeFunctionality* TX3DNode::Functionality(const TClassInfo& functionalityClass) const {
  for (TNodeFunctionality* functionality : FFunctionalities.Span())
    if (functionality->InheritsFrom(functionalityClass)) return functionality;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: VRML 1.0 children

void TX3DNode::DetachFromVRML1Child(TX3DNode* child) {
  if (!child->FRare) return;
  std::vector<TX3DNode*>& parents = child->FRare->VRML1Parents;
  const auto it = std::find(parents.rbegin(), parents.rend(), this);
  if (it != parents.rend()) parents.erase(std::next(it).base());
}

void TX3DNode::VRML1ChildInsert(int32_t index, TX3DNode* child) {
  if (!child) throw EInternalError("VRML1ChildInsert: the child node is nil");
  if (!FVRML1ChildrenAllowed)
    RaiseCheckFailed("Node \"" + X3DType() + "\" is not allowed to have child node of type " + child->X3DType());
  if (index < 0 || static_cast<size_t>(index) > FVRML1Children.size()) RaiseListIndexError(index);
  std::vector<TX3DNode*>& children = FVRML1Children.Items();
  children.insert(children.begin() + index, child);
  child->Rare().VRML1Parents.push_back(this);
}

void TX3DNode::VRML1ChildRemove(int32_t index) {
  TX3DNode* child = VRML1Children(index);
  std::vector<TX3DNode*>& children = FVRML1Children.Items();
  children.erase(children.begin() + index);
  DetachFromVRML1Child(child);
  child->FreeIfUnused();
}

void TX3DNode::VRML1ChildReplace(int32_t index, TX3DNode* child) {
  TX3DNode* old = VRML1Children(index);
  if (old == child) return;
  if (!child) throw EInternalError("VRML1ChildReplace: the child node is nil");
  if (!FVRML1ChildrenAllowed)
    RaiseCheckFailed("Node " + X3DType() + " is not allowed to have child node of type " + child->X3DType());
  FVRML1Children.Items()[static_cast<size_t>(index)] = child;
  // The new child is held before the old one goes: it may be something only the old one held.
  child->Rare().VRML1Parents.push_back(this);
  DetachFromVRML1Child(old);
  old->FreeIfUnused();
}

void TX3DNode::VRML1ChildrenClear() {
  // In order from the first, without moving the others up one at a time.
  const std::unique_ptr<std::vector<TX3DNode*>> children = FVRML1Children.Take();
  if (!children) return;
  for (TX3DNode* child : *children) {
    DetachFromVRML1Child(child);
    child->FreeIfUnused();
  }
}

TX3DNode* TX3DNode::VRML1Children(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= FVRML1Children.size()) RaiseListIndexError(index);
  return FVRML1Children[static_cast<size_t>(index)];
}

TX3DNode* TX3DNode::VRML1Parents(int32_t index) const {
  if (index < 0 || index >= VRML1ParentsCount()) RaiseListIndexError(index);
  return FRare->VRML1Parents[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: enumeration and search

void* TX3DNode::DirectEnumerateAll(const TEnumerateChildrenFunction& func) {
  return ForEachDirectChild([this, &func](TX3DNode* child) { return func(this, child); });
}

void* TX3DNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  for (size_t i = 0; i < FVRML1Children.size(); ++i)
    if (void* result = func(this, FVRML1Children[i])) return result;
  return nullptr;
}

void* TX3DNode::DirectEnumerateActiveForTraverse(const TEnumerateChildrenFunction& func,
                                                 TX3DGraphTraverseStateStack* stateStack) {
  (void)stateStack;
  return DirectEnumerateActive(func);
}

namespace {

// The cycle nearest to `node` on its path: walking up from `node` through its ancestors
// (given nearest first by `next`), the first node met a second time and the nodes between
// its two occurrences are appended to `cycle`; the repeated node is returned (null, and
// `cycle` untouched, when the path has no node twice).
template <class TStep, class TNext>
const TX3DNode* FindCycle(const TX3DNode* node, const TStep* above, TNext next, std::vector<const TX3DNode*>& cycle) {
  std::vector<const TX3DNode*> path{node};
  std::unordered_map<const TX3DNode*, size_t> seen{{node, 0}};
  for (const TStep* step = above; step; step = next(step)) {
    const auto [at, added] = seen.emplace(step->Node, path.size());
    if (!added) {
      cycle.insert(cycle.end(), path.begin() + static_cast<std::ptrdiff_t>(at->second), path.end());
      return step->Node;
    }
    path.push_back(step->Node);
  }
  return nullptr;
}

bool ListContains(const std::vector<const TX3DNode*>& list, const TX3DNode* node) {
  return std::find(list.begin(), list.end(), node) != list.end();
}

}  // namespace

TNodeWalkGuard::TNodeWalkGuard() : FLimit(std::max(ContentLimits().ParseNestingDepth, 1)) {}

bool TNodeWalkGuard::Contains(const TX3DNode* node) const { return ListContains(FCycle, node); }

bool TNodeWalkGuard::Stop(const TNodeWalkPath& here) {
  const TX3DNode* cycle = FindCycle(here.Node, here.Up, [](const TNodeWalkPath* step) { return step->Up; }, FCycle);
  if (!FWarned) {
    FWarned = true;
    const std::string name = const_cast<TX3DNode*>(cycle ? cycle : here.Node)->NiceName();
    LogWarning("X3D", cycle ? Format("Cycle in X3D graph detected: node %s is inside itself (the walk does not enter "
                                     "it again)",
                                     name)
                            : Format("Node %s is nested deeper than %d levels: it and the nodes below it are not "
                                     "walked",
                                     name, FLimit));
  }
  return true;
}

namespace {

// The pre-order walk of EnumerateNodes and SearchNodes.
struct TNodesWalk {
  const TClassInfo* NodeClass = nullptr;
  TX3DNodeProc Proc;
  TX3DNodeSearchFunction Search;
  bool OnlyActive = false;
  TEnumerateChildrenFunction ChildFunc;
  TNodeWalkGuard Guard;
  const TNodeWalkPath* Path = nullptr;

  TNodesWalk() { ChildFunc = TEnumerateChildrenFunction::Make(this, &TNodesWalk::Child); }
  TNodesWalk(const TNodesWalk&) = delete;
  TNodesWalk& operator=(const TNodesWalk&) = delete;

  void* Walk(TX3DNode* node) {
    const TNodeWalkPath here{node, Path, Path ? Path->Depth + 1 : 0};
    if (Guard.Skips(node) || Guard.TooDeep(here)) return nullptr;
    if (!NodeClass || node->InheritsFrom(*NodeClass)) {
      if (Search) {
        if (void* result = Search(node)) return result;
      } else {
        Proc(node);
      }
    }
    // An exception ends the whole walk (and this object), so the path needs no restoring.
    Path = &here;
    void* result = node->DirectEnumerate(ChildFunc, OnlyActive);
    Path = here.Up;
    return result;
  }
  void* Child(TX3DNode* parent, TX3DNode* child) {
    (void)parent;
    return Walk(child);
  }
};

}  // namespace

void TX3DNode::EnumerateNodes(const TX3DNodeProc& proc, bool onlyActive) {
  if (!onlyActive) {
    WalkAll([&proc](TX3DNode* node) -> void* {
      proc(node);
      return nullptr;
    });
    return;
  }
  TNodesWalk walk;
  walk.Proc = proc;
  walk.OnlyActive = onlyActive;
  walk.Walk(this);
}

void TX3DNode::EnumerateNodes(const TClassInfo& nodeClass, const TX3DNodeProc& proc, bool onlyActive) {
  if (!onlyActive) {
    WalkAll([&proc, &nodeClass](TX3DNode* node) -> void* {
      if (node->InheritsFrom(nodeClass)) proc(node);
      return nullptr;
    });
    return;
  }
  TNodesWalk walk;
  walk.NodeClass = &nodeClass;
  walk.Proc = proc;
  walk.OnlyActive = onlyActive;
  walk.Walk(this);
}

void* TX3DNode::SearchNodes(const TX3DNodeSearchFunction& func, bool onlyActive) {
  if (!onlyActive) return WalkAll(func);
  TNodesWalk walk;
  walk.Search = func;
  walk.OnlyActive = onlyActive;
  return walk.Walk(this);
}

TX3DNode* TX3DNode::TryFindNodeByName(const TClassInfo& nodeClass, std::string_view name, bool onlyActive) {
  return static_cast<TX3DNode*>(SearchNodes(TX3DNodeSearchFunction::Make([&](TX3DNode* node) -> void* {
                                              return node->InheritsFrom(nodeClass) && node->Name() == name ? node : nullptr;
                                            }),
                                            onlyActive));
}

bool TX3DNode::IsNodePresent(const TX3DNode* node, bool onlyActive) {
  return SearchNodes(TX3DNodeSearchFunction::Make([node](TX3DNode* candidate) -> void* {
                       return candidate == node ? candidate : nullptr;
                     }),
                     onlyActive) != nullptr;
}

int32_t TX3DNode::EnumerateReplaceChildren(const TEnumerateReplaceNodesFunction& func) {
  int32_t count = 0;
  for (int32_t i = 0; i < VRML1ChildrenCount(); ++i) {
    TX3DNode* child = FVRML1Children[static_cast<size_t>(i)];
    TX3DNode* replacement = child;
    func(this, replacement);
    if (replacement == child) {
      count += child->EnumerateReplaceChildren(func);
      continue;
    }
    ++count;
    const KeepExisting keep(replacement);
    VRML1ChildRemove(i);
    if (replacement) VRML1ChildInsert(i, replacement);
    else --i;
  }
  for (size_t i = 0; i < FSFNodeFields.size(); ++i) {
    TSFNode* field = FSFNodeFields.Item(i);
    TX3DNode* child = field->Value();
    if (!child || field->WeakLink()) continue;
    TX3DNode* replacement = child;
    func(this, replacement);
    if (replacement == child) {
      count += child->EnumerateReplaceChildren(func);
      continue;
    }
    ++count;
    const KeepExisting keep(replacement);
    field->SetValue(replacement);
  }
  for (size_t i = 0; i < FMFNodeFields.size(); ++i) {
    TMFNode* field = FMFNodeFields.Item(i);
    for (int64_t j = 0; j < field->Count(); ++j) {
      TX3DNode* child = field->Items(j);
      if (!child) continue;
      TX3DNode* replacement = child;
      func(this, replacement);
      if (replacement == child) {
        count += child->EnumerateReplaceChildren(func);
        continue;
      }
      ++count;
      const KeepExisting keep(replacement);
      field->Delete(j);
      if (replacement) field->Insert(j, replacement);
      else --j;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// TX3DNode: traversal

namespace {

// How deeply the node visits of the traversals under way are nested, and whether the
// outermost traversal already warned that it reached the limit.
uint32_t GTraverseDepth = 0;
bool GTraverseDepthWarned = false;
// The nodes of the cycles the outermost traversal met: not entered again by it.
std::vector<const TX3DNode*> GTraverseCycles;

// Traverses the children of one node.
struct TTraverseChildren {
  TX3DGraphTraverseStateStack* StateStack;
  const TClassInfo* NodeClass;
  const TTraversingFunc* Func;
  TTraversingInfo Info;

  void* Child(TX3DNode* parent, TX3DNode* child) {
    (void)parent;
    return child->TraverseInternal(StateStack, *NodeClass, *Func, &Info);
  }
};

}  // namespace

void* TX3DNode::Traverse(const TClassInfo& nodeClass, const TTraversingFunc& func) {
  TX3DGraphTraverseStateStack& stack = TraverseStateStack();
  stack.PushClear();
  struct TPop {
    TX3DGraphTraverseStateStack& Stack;
    ~TPop() {
      if (Stack.Count() > 0) Stack.Pop();
    }
  } pop{stack};
  return TraverseInternal(&stack, nodeClass, func, nullptr);
}

void* TX3DNode::TraverseInternal(TX3DGraphTraverseStateStack* stateStack, const TClassInfo& nodeClass,
                                 const TTraversingFunc& func, const TTraversingInfo* parentInfo) {
  // A node inside itself (a USE of an enclosing node) would lead the walk on forever: it
  // ends at the content limits' nesting depth, which no file read within them reaches.
  // The nodes of such a cycle are not entered again (a node twice inside itself would
  // double the walk at every level).
  if (GTraverseDepth == 0) {
    GTraverseDepthWarned = false;
    GTraverseCycles.clear();
  }
  if (!GTraverseCycles.empty() && ListContains(GTraverseCycles, this)) return nullptr;
  const auto limit = static_cast<uint32_t>(std::max(ContentLimits().ParseNestingDepth, 1));
  if (GTraverseDepth >= limit) {
    FindCycle(this, parentInfo, [](const TTraversingInfo* step) { return step->ParentInfo; }, GTraverseCycles);
    if (!GTraverseDepthWarned) {
      GTraverseDepthWarned = true;
      LogWarning("X3D", Format("Node %s is nested deeper than %d levels (a node inside itself?): it and the nodes "
                               "below it are not traversed",
                               NiceName(), limit));
    }
    return nullptr;
  }
  const TPairedScope<uint32_t> depth(GTraverseDepth);
  BeforeTraverse(stateStack);
  void* result = nullptr;
  try {
    bool traverseIntoChildren = true;
    if (InheritsFrom(nodeClass)) result = func(this, stateStack, parentInfo, traverseIntoChildren);
    if (!result) {
      MiddleTraverse(stateStack);
      if (traverseIntoChildren) {
        TTraverseChildren children{stateStack, &nodeClass, &func, {this, parentInfo}};
        result = DirectEnumerateActiveForTraverse(
            TEnumerateChildrenFunction::Make(&children, &TTraverseChildren::Child), stateStack);
      }
    }
  } catch (...) {
    AfterTraverse(stateStack);
    throw;
  }
  AfterTraverse(stateStack);
  if (!result) {
    TVRML1StateNode kind;
    if (VRML1StateNodeKind(*this, kind)) stateStack->Top()->VRML1Nodes().PutNode(kind, this);
  }
  return result;
}

void* TX3DNode::TraverseChildrenInternal(TX3DGraphTraverseStateStack* stateStack, const TClassInfo& nodeClass,
                                         const TTraversingFunc& func, const TTraversingInfo* parentInfo) {
  TTraverseChildren children{stateStack, &nodeClass, &func, {this, parentInfo}};
  return DirectEnumerateActiveForTraverse(TEnumerateChildrenFunction::Make(&children, &TTraverseChildren::Child),
                                          stateStack);
}

void TX3DNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  if (FPrototypeInstance) ++stateStack->Top()->PrototypeDepth;
}

void TX3DNode::MiddleTraverse(TX3DGraphTraverseStateStack* stateStack) { (void)stateStack; }

void TX3DNode::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  if (FPrototypeInstance) --stateStack->Top()->PrototypeDepth;
}

void TX3DNode::GroupBeforeTraverse(TX3DGraphTraverseState* state, bool& wasPointingDeviceSensor) {
  (void)state;
  (void)wasPointingDeviceSensor;
}

// ---------------------------------------------------------------------------------------------
// Deep copy

void TX3DNodeDeepCopyState::Record(const TX3DNode* source, TX3DNode* copy) {
  FCopies.emplace(source, copy);
  FOrder.push_back(copy);
}

void TX3DNodeDeepCopyState::FreeUnusedCopies() {
  // Every copy is kept first, so that freeing one (and what only it held) cannot free one
  // that is still to be looked at.
  for (TX3DNode* copy : FOrder) copy->KeepExistingBegin();
  for (TX3DNode* copy : FOrder) {
    copy->KeepExistingEnd();
    copy->FreeIfUnused();
  }
  FOrder.clear();
  FCopies.clear();
}

NodeOwner<TX3DNode> TX3DNode::DeepCopy() {
  TX3DNodeDeepCopyState state;
  try {
    return NodeOwner<TX3DNode>(state.DeepCopy(this));
  } catch (...) {
    state.FreeUnusedCopies();
    throw;
  }
}

TX3DNode* TX3DNode::DeepCopyCreate(TX3DNodeDeepCopyState& copyState) {
  (void)copyState;
  return Create(ClassInfo(), FName, BaseUrl()).release();
}

TX3DNode* TX3DNode::DeepCopyCore(TX3DNodeDeepCopyState& copyState) {
  TX3DNode* result = DeepCopyCreate(copyState);
  copyState.Record(this, result);

  for (size_t i = 0; i < FVRML1Children.size(); ++i) result->VRML1ChildAdd(copyState.DeepCopy(FVRML1Children[i]));

  result->SetHasInterfaceDeclarations(HasInterfaceDeclarations());
  if (InterfaceDeclarations())
    for (const TX3DInterfaceDeclaration* declaration : *InterfaceDeclarations()) {
      std::unique_ptr<TX3DInterfaceDeclaration> copy = declaration->DeepCopy(result);
      TX3DInterfaceDeclaration* added = copy.get();
      result->FRare->InterfaceDeclarations->Add(copy.release());
      result->PostAddInterfaceDeclaration(added);
    }

  for (int32_t i = 0; i < FieldsCount(); ++i) {
    const TX3DField* source = FFields[i];
    if (source->ParentInterfaceDeclaration()) continue;
    if (i >= result->FieldsCount())
      throw EInternalError(Format("Deep copy of %s: the copy has no field %d (%s)", NiceName(), i, source->Name()));
    TX3DField* target = result->FFields[i];
    target->Assign(*source);
    if (auto* sfNode = dynamic_cast<TSFNode*>(target)) {
      if (sfNode->Value()) sfNode->SetValue(copyState.DeepCopy(sfNode->Value()));
    } else if (auto* mfNode = dynamic_cast<TMFNode*>(target)) {
      for (int64_t j = 0; j < mfNode->Count(); ++j)
        if (TX3DNode* item = mfNode->Items(j)) mfNode->Replace(j, copyState.DeepCopy(item));
    }
    // Events not made yet are in the state new ones get.
    if (source->ExposedEventsCreated() && target->Exposed()) {
      target->EventIn()->Assign(*source->EventIn());
      target->EventOut()->Assign(*source->EventOut());
    }
  }

  for (int32_t i = 0; i < EventsCount(); ++i) {
    // An event not made yet is in the state the copy's gets.
    if (!EventMade(i)) continue;
    const TX3DEvent* source = FEvents[i];
    if (source->ParentInterfaceDeclaration()) continue;
    if (i >= result->EventsCount())
      throw EInternalError(Format("Deep copy of %s: the copy has no event %d (%s)", NiceName(), i, source->Name()));
    result->Events(i)->Assign(*source);
  }

  for (int32_t i = 0; i < RoutesCount(); ++i) result->AddRoute(Routes(i)->DeepCopy(copyState));
  for (int32_t i = 0; i < ImportsCount(); ++i) result->AddImport(Imports(i)->DeepCopy(copyState));
  for (int32_t i = 0; i < ExportsCount(); ++i) result->AddExport(Exports(i)->DeepCopy(copyState));

  if (FPrototypeInstance) {
    result->FPrototypeInstance = true;
    if (PrototypeInstanceSourceNode()) {
      auto* source = dynamic_cast<TX3DPrototypeNode*>(copyState.DeepCopy(PrototypeInstanceSourceNode()));
      if (!source) throw EInternalError("Deep copy of " + NiceName() + ": the prototype instance copy is no prototype node");
      result->SetPrototypeInstanceSourceNode(source);
    }
    if (PrototypeInstanceHelpers()) result->SetPrototypeInstanceHelpers(copyState.DeepCopy(PrototypeInstanceHelpers()));
  }

  result->FDefaultContainerField = FDefaultContainerField;
  return result;
}

// ---------------------------------------------------------------------------------------------
// TX3DUnknownNode

NodeOwner<TX3DUnknownNode> TX3DUnknownNode::CreateUnknown(std::string name, std::string baseUrl,
                                                          std::string x3dType) {
  NodeOwner<TX3DUnknownNode> node(new TX3DUnknownNode());
  node->Construct(std::move(name), std::move(baseUrl));
  node->FX3DType = std::move(x3dType);
  return node;
}

TX3DNode* TX3DUnknownNode::DeepCopyCreate(TX3DNodeDeepCopyState& copyState) {
  (void)copyState;
  return CreateUnknown(Name(), BaseUrl(), FX3DType).release();
}

// ---------------------------------------------------------------------------------------------
// Module utilities

void FreeIfUnusedAndNil(TX3DNode*& node) {
  TX3DNode* taken = node;
  node = nullptr;
  if (taken) taken->FreeIfUnused();
}

void FreeUnusedAndNil(std::unique_ptr<TX3DNodeList>& list) {
  if (!list) return;
  std::vector<TX3DNode*> nodes;
  std::unordered_set<TX3DNode*> seen;
  for (TX3DNode* node : *list)
    if (node && seen.insert(node).second) nodes.push_back(node);
  list.reset();
  // Kept first, so that freeing one node (and what it held) cannot free one still to come;
  // the items that nothing holds are freed directly, whatever their keep-existing count.
  for (TX3DNode* node : nodes) node->KeepExistingBegin();
  std::vector<TX3DNode*> survivors;
  for (TX3DNode* node : nodes) {
    if (node->VRML1ParentsCount() + node->ParentFieldsCount() == 0) TX3DNodeRelease::Destroy(node);
    else survivors.push_back(node);
  }
  // The others were held by nodes of the list or elsewhere: freed when that holder went.
  for (TX3DNode* node : survivors) {
    node->KeepExistingEnd();
    node->FreeIfUnused();
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

namespace {

// Frees the module's globals (the traversal state's, the cache, the registry, the
// destruction notifications, the loading URLs).
void ReleaseX3DNodeGlobals() {
  x3dnodes::FreeTraverseGlobals();
  x3dnodes::FreeCacheGlobals();
  FinalizeNodesManager();
  GAnyNodeDestructionNotifications.reset();
}

}  // namespace

void InitializeX3DNodes() {
  AnyNodeDestructionNotifications();
  X3DFieldsManager().RegisterClasses({&TSFNode::StaticClass(), &TMFNode::StaticClass()});
  // The registry, then every component's node classes in start-up order.
  InitializeX3DNodeClasses();
  // A shut-down still waiting for the cache to empty is called off: the module runs again.
  X3DCache().OnEmpty = nullptr;
  DefaultVRML1State();
  TraverseStateStack();
  LoadingModelUrls();
}

void FinalizeX3DNodes() {
  // Scenes freed later may still give back cached graphs: the release waits until the cache
  // is empty.
  TX3DFontTexturesCache* cache = x3dnodes::X3DCacheIfExists();
  if (cache && !cache->Empty()) {
    cache->OnEmpty = TMethod<void()>::Make(&ReleaseX3DNodeGlobals);
    return;
  }
  ReleaseX3DNodeGlobals();
}

void ResetX3DNodeGlobals() { ReleaseX3DNodeGlobals(); }

}  // namespace ostrel
