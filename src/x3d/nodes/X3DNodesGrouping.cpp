// The Grouping component's behaviour: the traversal of grouping nodes, their children events,
// Switch, Transform and the transformation of the file root.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Transform functionalities

void TTransformFunctionality::ApplyTransform(TX3DGraphTraverseState& state) {
  ApplyTransformation(state.ModelTransform);
}

void TTransformNode::TTransformNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  x3dnodes::MultiplyTransformFields(transformation, *Parent());
}

void TX3DRootNode::TX3DRootNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  const float scale = Parent()->Scale();
  if (scale == 1) return;
  TMatrix4 scaling, inverseScaling;
  MakeScalingMatrixPair(TVector3(scale, scale, scale), true, scaling, inverseScaling);
  transformation.Transform = transformation.Transform * scaling;
  transformation.InverseTransform = inverseScaling * transformation.InverseTransform;
  transformation.Scale *= scale;
}

// ---------------------------------------------------------------------------------------------
// Pointing-device sensors of a group

void AddPointingDeviceSensor(TX3DNode* node, TX3DGraphTraverseState& state, bool& wasPointingDeviceSensor) {
  TPointingDeviceSensorList& sensors = state.GroupSensors();
  if (!wasPointingDeviceSensor) {
    sensors.Clear();
    sensors.Transformation = state.ModelTransform;
    wasPointingDeviceSensor = true;
  }
  sensors.Add(node);
}

// ---------------------------------------------------------------------------------------------
// TAbstractGroupingNode

void TAbstractGroupingNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  FPushedState = PushesStateForChildren();
  if (FPushedState) stateStack->Push();
  try {
    TX3DGraphTraverseState* state = stateStack->Top();
    if (TTransformFunctionality* transform = TransformFunctionality()) transform->ApplyTransform(*state);
    // A node met again inside its own traversal finds the cached enumerator busy.
    TGeneralGroupingEnumerator fresh;
    TGeneralGroupingEnumerator& enumerator = FChildrenEnumeratorBusy ? fresh : FChildrenEnumerator;
    const TPairedScope<bool> busy(FChildrenEnumeratorBusy);
    enumerator.State = state;
    enumerator.WasPointingDeviceSensor = false;
    if (Is<TAnchorNode>()) AddPointingDeviceSensor(this, *state, enumerator.WasPointingDeviceSensor);
    DirectEnumerateActive(MakeMethod(&enumerator, &TGeneralGroupingEnumerator::Enumerate));
  } catch (...) {
    // AfterTraverse does not run for a node whose BeforeTraverse failed.
    if (FPushedState) stateStack->Pop();
    throw;
  }
}

void TAbstractGroupingNode::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  if (FPushedState) stateStack->Pop();
  TInherited::AfterTraverse(stateStack);
}

// ---------------------------------------------------------------------------------------------
// TAbstractX3DGroupingNode

void TAbstractX3DGroupingNode::AfterCreate() {
  TInherited::AfterCreate();
  // An older name, accepted when reading (no file has version 0).
  FdVisible->AddAlternativeName("render", 0);
}

void TAbstractX3DGroupingNode::AfterCreateOnDemandEvents() {
  TInherited::AfterCreateOnDemandEvents();
  EventAddChildren->AddNotification(MakeMethod(this, &TAbstractX3DGroupingNode::AddChildrenReceive));
  EventRemoveChildren->AddNotification(MakeMethod(this, &TAbstractX3DGroupingNode::RemoveChildrenReceive));
}

namespace {

// The items of an addChildren or removeChildren value; false (after the warning) when one is
// not a TAbstractChildNode.
bool ChildrenOfEvent(const TX3DField& value, std::vector<TX3DNode*>& children) {
  const TX3DNodeList& items = static_cast<const TMFNode&>(value).ItemsList();
  children.assign(items.Vector().begin(), items.Vector().end());
  for (TX3DNode* child : children)
    if (!child || !child->Is<TAbstractChildNode>()) {
      LogWarning("X3D", "Node on addChildren or removeChildren list is not a TAbstractChildNode, ignoring event");
      return false;
    }
  return true;
}

// `node` and every node that holds it, through node-valued fields or VRML 1.0 children, at
// any depth. Each node is looked at once, so a graph with much sharing is walked in time
// linear in its size.
std::unordered_set<const TX3DNode*> SelfAndAncestors(TX3DNode* node) {
  std::vector<TX3DNode*> work{node};
  std::unordered_set<const TX3DNode*> seen{node};
  while (!work.empty()) {
    TX3DNode* current = work.back();
    work.pop_back();
    auto visit = [&](TX3DNode* parent) {
      if (parent && seen.insert(parent).second) work.push_back(parent);
    };
    for (int32_t i = 0; i < current->ParentFieldsCount(); ++i) visit(current->ParentFields(i)->ParentNode());
    for (int32_t i = 0; i < current->VRML1ParentsCount(); ++i) visit(current->VRML1Parents(i));
  }
  return seen;
}

// Whether `nodes` holds no node (it is empty or holds only nulls).
bool NoNode(std::span<TX3DNode* const> nodes) {
  return std::all_of(nodes.begin(), nodes.end(), [](const TX3DNode* node) { return !node; });
}

}  // namespace

void TAbstractX3DGroupingNode::AddChildrenReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  std::vector<TX3DNode*> children;
  if (ChildrenOfEvent(value, children)) AddChildren(children, false);
}

void TAbstractX3DGroupingNode::RemoveChildrenReceive(TX3DEvent* event, const TX3DField& value,
                                                     const TX3DTime& time) {
  (void)event;
  (void)time;
  std::vector<TX3DNode*> children;
  if (ChildrenOfEvent(value, children)) RemoveChildren(children);
}

void TAbstractX3DGroupingNode::AddChildren(std::span<TX3DNode* const> children, bool allowDuplicates) {
  if (NoNode(children)) return;
  // Made on the first child that is not refused for another reason: most events add a few
  // children to a group that is not shared.
  std::optional<std::unordered_set<const TX3DNode*>> ancestors;
  for (TX3DNode* child : children) {
    if (!child) continue;
    if (!allowDuplicates && FdChildren->IndexOf(child) >= 0) continue;
    if (!ancestors) ancestors = SelfAndAncestors(this);
    if (ancestors->contains(child)) {
      LogWarning("X3D", Format("Node %s cannot be added to the children of %s: it is %s or contains it, the "
                               "graph would hold a cycle",
                               child->NiceName(), NiceName(), NiceName()));
      continue;
    }
    FdChildren->Add(child);
  }
  if (Scene()) Scene()->ProcessFieldChange(FdChildren, TX3DChangeKind::chChildrenAdded);
}

void TAbstractX3DGroupingNode::RemoveChildren(std::span<TX3DNode* const> children) {
  if (NoNode(children)) return;
  // The removed nodes live until the scene was told; then those that nothing holds are freed
  // (each once, however often the list names it).
  std::vector<TX3DNode*> held;
  for (TX3DNode* child : children)
    if (child) held.push_back(child);
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  for (TX3DNode* child : held) child->KeepExistingBegin();
  struct TRelease {
    std::vector<TX3DNode*>& Held;
    // One after the other: a node not reached yet still keeps its count, so freeing an
    // earlier one cannot free it.
    ~TRelease() {
      for (TX3DNode* child : Held) {
        child->KeepExistingEnd();
        child->FreeIfUnused();
      }
    }
  } release{held};
  if (Scene()) Scene()->ReleaseNodeReferences(false);
  for (TX3DNode* child : children)
    if (child) FdChildren->Remove(child);
  if (Scene()) Scene()->ChangedField(FdChildren);
}

void* TAbstractX3DGroupingNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdChildren->Enumerate(func);
}

// ---------------------------------------------------------------------------------------------
// Group, StaticGroup, Switch, Transform

void* TStaticGroupNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  return FdChildren->Enumerate(func);
}

void TSwitchNode::AfterCreate() {
  TInherited::AfterCreate();
  FdChildren->AddAlternativeName("choice", 2);
}

void* TSwitchNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  const int32_t choice = FdWhichChoice->Value();
  if (choice < 0 || choice >= FdChildren->Count()) return nullptr;
  TX3DNode* child = FdChildren->Items(choice);
  return child ? func(this, child) : nullptr;
}

void TTransformNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TTransformNodeTransformFunctionality>(this));
}

// ---------------------------------------------------------------------------------------------
// TX3DRootNode

void TX3DRootNode::AfterCreate() {
  TGroupNode::AfterCreate();
  AddFunctionality(std::make_unique<TX3DRootNodeTransformFunctionality>(this));
}

namespace {

// One occurrence of a node among the root's children, written at a position of its own.
class TPlacedOccurrence : public TX3DFileItem {
  OSTREL_CLASS(TPlacedOccurrence, TX3DFileItem)
public:
  TPlacedOccurrence(TX3DNode* node, int32_t position) : FNode(node) { SetPositionInParent(position); }
  void SaveToStream(TX3DWriter& writer) override { FNode->SaveToStream(writer); }
  TX3DXmlSaving SaveToXml() const override { return FNode->SaveToXml(); }

private:
  TX3DNode* FNode;
};

}  // namespace

void TX3DRootNode::AddChildStatement(TX3DNode* node, int32_t position) {
  if (node->ParentFieldsCount() > 0 || node->VRML1ParentsCount() > 0)
    FOccurrencePlaces.push_back({FdChildren->Count(), node, position});
  else
    node->SetPositionInParent(position);
  FdChildren->Add(node);
}

void TX3DRootNode::SaveToStream(TX3DWriter& writer) {
  if (!FSavedAsWholeFile) {
    TGroupNode::SaveToStream(writer);
    return;
  }
  TX3DFileItemList items(false);
  for (int32_t i = 0; i < PrototypesCount(); ++i) items.Add(Prototypes(i));
  const std::vector<TX3DNode*>& children = FdChildren->ItemsList().Vector();
  std::vector<std::unique_ptr<TPlacedOccurrence>> placed;
  size_t nextPlace = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    TX3DNode* child = children[i];
    while (nextPlace < FOccurrencePlaces.size() && FOccurrencePlaces[nextPlace].Index < static_cast<int64_t>(i))
      ++nextPlace;
    if (!child) continue;
    if (nextPlace < FOccurrencePlaces.size() && FOccurrencePlaces[nextPlace].Index == static_cast<int64_t>(i) &&
        FOccurrencePlaces[nextPlace].Node == child) {
      placed.push_back(std::make_unique<TPlacedOccurrence>(child, FOccurrencePlaces[nextPlace].Position));
      items.Add(placed.back().get());
    } else {
      items.Add(child);
    }
  }
  for (int32_t i = 0; i < RoutesCount(); ++i) items.Add(Routes(i));
  for (int32_t i = 0; i < ImportsCount(); ++i) items.Add(Imports(i));
  for (int32_t i = 0; i < ExportsCount(); ++i) items.Add(Exports(i));
  auto* names = dynamic_cast<TX3DWriterNames*>(&writer);
  if (!names) {
    items.SaveToStream(writer);
    return;
  }
  // Routes to the IMPORTed nodes use their aliases, for this file's statements only.
  const TX3DNodeNames* outer = names->ImportedNames();
  names->SetImportedNames(FImportedNames.get());
  try {
    items.SaveToStream(writer);
  } catch (...) {
    names->SetImportedNames(outer);
    throw;
  }
  names->SetImportedNames(outer);
}

void TX3DRootNode::ExportNode(TX3DNode* node, const std::string& exportedAlias) {
  if (!node || node->Name().empty()) throw Exception("You cannot export nodes with empty names");
  AddExport(std::make_unique<TX3DExport>(node->Name(), exportedAlias));
  if (!FExportedNames) FExportedNames = std::make_unique<TX3DNodeNames>(true);
  FExportedNames->Bind(node, true, exportedAlias);
}

TX3DNode* TX3DRootNode::DeepCopyCore(TX3DNodeDeepCopyState& copyState) {
  auto* result = static_cast<TX3DRootNode*>(TGroupNode::DeepCopyCore(copyState));
  result->FHasForceVersion = FHasForceVersion;
  result->FForceVersion = FForceVersion;
  result->FScale = FScale;
  result->FLengthUnitName = FLengthUnitName;
  result->FProfile = FProfile;
  result->FComponents = FComponents;
  result->FMeta.Assign(FMeta);
  if (FExportedNames) result->FExportedNames = FExportedNames->DeepCopy(copyState);
  if (FImportedNames) result->FImportedNames = FImportedNames->DeepCopy(copyState);
  return result;
}

}  // namespace ostrel
