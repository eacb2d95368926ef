// The shapes tree and the shape.
#include "scene/OstrelShapes.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "scene/OstrelInternalArraysGenerator.h"
#include "x3d/nodes/X3DNodesShape.h"

namespace ostrel {

// When set, TShapeTreeTransform stops recording the transformation that reaches it. This saves one
// copy per transform on each propagation, but a propagation started at that transform then begins
// from whatever was recorded last.
bool FastTransformUpdate = false;
bool LogShapeChanges = false;
bool LogShapeNormals = false;

namespace {

// The number of triangles ArraysTriangulate gives for the arrays.
int32_t ArraysTrianglesCount(const TGeometryArrays& Arrays) {
  // A dry run of the triangulation: the callback ignores the triangle data and only counts, and no
  // shape is passed because none is needed. Running it on the same arrays that are later
  // triangulated for real gives exactly the number that will arrive.
  int32_t count = 0;
  ArraysTriangulate(Arrays, nullptr,
                    TShapeTriangleEvent::Make([&](TShapeGeometry*, const TTriangle3&, const TTriangle3&,
                                                  const TTriangle4&, const TFaceIndex&) { ++count; }));
  return count;
}

// The Shape node's collision values.
constexpr int32_t CollisionBox = 1;
// Has two effects: Collidable answers false for such a shape, and OctreeFromBox answers true, so
// its octree holds the box instead of the real triangles.
constexpr int32_t CollisionNone = 2;

std::string NodeDescription(const TX3DNode* node) { return node ? node->NiceName() : "nil"; }

// The list an association slot holds; null for a single item or an empty slot (a class
// check: a failed dynamic_cast across the shape's bases costs more).
TShapeTreeList* AsShapeTreeList(TObject* slot) {
  return slot && slot->Is<TShapeTreeList>() ? static_cast<TShapeTreeList*>(slot) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TShapeTree

TShapeTree::TShapeTree(TShapeTreeScene* AParentScene) : FParentScene(AParentScene) {}

TShapeTree::~TShapeTree() = default;

// The count is computed on demand and -1 marks it as unknown. It covers all shapes of the subtree,
// active or not, unlike the overload with filters.
int32_t TShapeTree::ShapesCount() {
  if (FShapesCount < 0) FShapesCount = ShapesCountCore();
  return FShapesCount;
}

// A change in one group alters the totals of all its ancestors, so the walk goes up to the root.
// Siblings and descendants keep their counts, which the change did not affect.
void TShapeTree::InvalidateShapesCount() {
  for (TShapeTree* item = this; item; item = item->FParentGroup) item->FShapesCount = -1;
}

// Returns the cached list itself, not a copy. It stays valid until the scene's state counter moves
// and the same combination of flags is asked for again, which replaces the list object. Anything
// that changes which shapes pass the filters has to advance that counter, or the old list is
// returned.
TShapeList& TShapeTree::TraverseList(bool OnlyActive, bool OnlyVisible, bool OnlyCollidable) {
  const uint64_t key = FParentScene ? FParentScene->ShapesStateCounter() : 0;
  // Each combination of the three flags has its own cache entry, from 0 to 7. For example active
  // and collidable without visible gives 4 + 0 + 1 = 5.
  TCachedList& cached = FLists[(OnlyActive ? 4 : 0) + (OnlyVisible ? 2 : 0) + (OnlyCollidable ? 1 : 0)];
  if (cached.List && cached.Key == key) return *cached.List;
  cached.List = std::make_unique<TShapeList>(false);
  // The unfiltered count is an upper bound for any filtered list, so adding shapes below needs no
  // growth.
  cached.List->SetCapacity(ShapesCount());
  TShapeList* list = cached.List.get();
  TraverseCore([list](TShape* shape) { list->Add(shape); }, OnlyActive, OnlyVisible, OnlyCollidable);
  // Stores the counter value read before the walk. If the walk itself advances the counter, the
  // new list already counts as outdated and the next call rebuilds it.
  cached.Key = key;
  return *list;
}

// Func runs while the cached list is being iterated. It must not both advance the scene's state
// counter and traverse this same item with the same flags, because that would replace the list
// under the loop.
void TShapeTree::Traverse(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible, bool OnlyCollidable) {
  for (TShape* shape : TraverseList(OnlyActive, OnlyVisible, OnlyCollidable)) Func(shape);
}

int32_t TShapeTree::ShapesCount(bool OnlyActive, bool OnlyVisible, bool OnlyCollidable) {
  return static_cast<int32_t>(TraverseList(OnlyActive, OnlyVisible, OnlyCollidable).Count());
}

// The starting point for a tree with nothing above it, hence the identity. AnythingChanged is set
// to true when a shape is reached and is not cleared on the way, so the caller initializes it to
// false.
void TShapeTree::PropagateTransformation(bool& AnythingChanged) {
  TTransformation identity;
  identity.Init();
  PropagateTransformationCore(AnythingChanged, identity);
}

// The node's slot has three forms: empty, one tree item stored directly, or a TShapeTreeList once
// a second item arrives. The common case of one user per node thus needs no list. The same item
// may be associated twice, for example when both proxy slots share a geometry, and then it appears
// twice and must be removed twice.
void TShapeTree::AssociateNode(TX3DNode* Node) {
  TObject* slot = Node->SceneShapes();
  if (!slot) {
    Node->SetSceneShapes(this);
  } else if (TShapeTreeList* list = AsShapeTreeList(slot)) {
    list->Items.push_back(this);
  } else {
    auto* created = new TShapeTreeList;
    // The slot was neither empty nor a list, so by the slot's convention it holds a single tree
    // item and the static cast is valid. That item goes first to keep the order of association.
    created->Items.push_back(static_cast<TShapeTree*>(slot));
    created->Items.push_back(this);
    Node->SetSceneShapes(created);
  }
}

// Undoes one AssociateNode call, removing a single occurrence of this item. A node that holds only
// other items is left as it is, without a warning. A list that shrinks to one item remains a list
// and is deleted only when it becomes empty.
void TShapeTree::UnAssociateNode(TX3DNode* Node) {
  TObject* slot = Node->SceneShapes();
  if (!slot) {
    LogWarning(Format("Calling %s.UnAssociateNode on X3D node that is already not associated with anything: %s. "
                      "This can happen when you manually change nodes.",
                      ClassName(), NodeDescription(Node)));
    return;
  }
  if (TShapeTreeList* list = AsShapeTreeList(slot)) {
    // From the back: a tree is freed from its last item to its first, so that each item
    // finds itself at the end of the lists it shares.
    auto it = std::find(list->Items.rbegin(), list->Items.rend(), this);
    // Converts the reverse iterator to a forward one for the same element, since base() alone
    // points one past it. With items A, B, C and B found, it.base() is C while
    // std::next(it).base() is B.
    if (it != list->Items.rend()) list->Items.erase(std::next(it).base());
    if (list->Items.empty()) {
      // The slot is cleared before the list is deleted, so the node does not keep a pointer to a
      // freed list.
      Node->SetSceneShapes(nullptr);
      delete list;
    }
  } else if (slot == this) {
    Node->SetSceneShapes(nullptr);
  }
}

int32_t TShapeTree::AssociatedShapesCount(const TX3DNode* Node) {
  TObject* slot = Node->SceneShapes();
  if (!slot) return 0;
  if (TShapeTreeList* list = AsShapeTreeList(slot)) return static_cast<int32_t>(list->Items.size());
  return 1;
}

// Index matters only when the slot holds a list, where at() throws if it is out of range. For a
// single item it is ignored, and an empty slot gives null. Valid indexes run from 0 to
// AssociatedShapesCount - 1.
TShapeTree* TShapeTree::AssociatedShape(const TX3DNode* Node, int32_t Index) {
  TObject* slot = Node->SceneShapes();
  if (TShapeTreeList* list = AsShapeTreeList(slot)) return list->Items.at(static_cast<size_t>(Index));
  return static_cast<TShapeTree*>(slot);
}

// ---------------------------------------------------------------------------------------------
// Groups

void TShapeTreeChildren::Notify(TShapeTree* Item, TListNotification Action) {
  // Runs for every change of the children list and keeps three things in step: the child's link to
  // its parent, the shape counts up to the root, and the scene's counter that makes cached
  // traversal lists outdated. Changing the list in a way that bypasses this leaves them stale.
  Item->FParentGroup = Action == TListNotification::lnAdded ? FGroup : nullptr;
  FGroup->InvalidateShapesCount();
  if (FGroup->ParentScene()) FGroup->ParentScene()->AdvanceShapesStateCounter();
  TObjectList<TShapeTree>::Notify(Item, Action);
}

TShapeTreeGroup::TShapeTreeGroup(TShapeTreeScene* AParentScene) : TShapeTree(AParentScene), FChildren(this) {}

TShapeTreeGroup::~TShapeTreeGroup() = default;

int32_t TShapeTreeGroup::ShapesCountCore() {
  int32_t count = 0;
  // Asks each child through ShapesCount rather than ShapesCountCore, so subtrees that did not
  // change answer from their cached count.
  for (TShapeTree* child : FChildren) count += child->ShapesCount();
  return count;
}

// Child groups are visited through Traverse, so each one fills its own cached list. Later
// traversals that start at such a subtree, or rebuild a parent, can reuse it while the counter
// stands still.
void TShapeTreeGroup::TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                                   bool OnlyCollidable) {
  // A shape's own list would hold the shape alone (or nothing): it is asked directly.
  for (TShapeTree* child : FChildren)
    if (child->Is<TShape>())
      child->TraverseCore(Func, OnlyActive, OnlyVisible, OnlyCollidable);
    else
      child->Traverse(Func, OnlyActive, OnlyVisible, OnlyCollidable);
}

void TShapeTreeGroup::PropagateTransformationCore(bool& AnythingChanged, const TTransformation& Transformation) {
  for (TShapeTree* child : FChildren) child->PropagateTransformationCore(AnythingChanged, Transformation);
}

// Stops at the first non-null answer of Func and passes it up, so Func can end the search early by
// returning any non-null pointer.
void* TShapeTreeGroup::EnumerateTextures(const TShapeTextureFunc& Func) {
  for (TShapeTree* child : FChildren)
    if (void* result = child->EnumerateTextures(Func)) return result;
  return nullptr;
}

std::string TShapeTreeGroup::ChildrenDebugInfo(const std::string& Indent) {
  std::string result;
  int32_t i = 0;
  // Each child's line is prefixed with its index, and the prefix becomes the indent of its own
  // children, so nested lines show the whole path. The child at index 1 under an empty indent
  // starts with four spaces and "1:".
  for (TShapeTree* child : FChildren) result += child->DebugInfo(Indent + Format("  %3d:", i++));
  return result;
}

std::string TShapeTreeGroup::DebugInfo(const std::string& Indent) {
  return Indent + ClassName() + "\r\n" + ChildrenDebugInfo(Indent);
}

// Without OnlyActive all the children are visited, because the others may become active later and
// callers preparing data need them too.
void TShapeTreeSwitch::TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                                    bool OnlyCollidable) {
  if (!OnlyActive) {
    TShapeTreeGroup::TraverseCore(Func, OnlyActive, OnlyVisible, OnlyCollidable);
    return;
  }
  // A missing node acts like choice -1, which selects no child. The check below also leaves out a
  // choice beyond the last child, such as 3 with three children.
  const int32_t choice = SwitchNode ? SwitchNode->FdWhichChoice->Value() : -1;
  if (choice >= 0 && choice < Children().Count()) Children()[choice]->Traverse(Func, OnlyActive, OnlyVisible, OnlyCollidable);
}

TShapeTreeTransform::TShapeTreeTransform(TShapeTreeScene* AParentScene)
    : TShapeTreeGroup(AParentScene), FTransformState(std::make_unique<TX3DGraphTraverseState>()) {}

// The transform node still has this item in its slot. Clearing the functionality removes it, so
// the node is not left pointing to a destroyed item.
TShapeTreeTransform::~TShapeTreeTransform() { SetTransformFunctionality(nullptr); }

// The association with the node follows the pointer: the old parent is released before the new one
// is taken. Setting the same value returns early, which avoids a needless removal and insertion in
// the node's list.
void TShapeTreeTransform::SetTransformFunctionality(TTransformFunctionality* Value) {
  if (FTransformFunctionality == Value) return;
  if (FTransformFunctionality) UnAssociateNode(FTransformFunctionality->Parent());
  FTransformFunctionality = Value;
  if (FTransformFunctionality) AssociateNode(FTransformFunctionality->Parent());
}

void TShapeTreeTransform::PropagateTransformationCore(bool& AnythingChanged, const TTransformation& Transformation) {
  // Works on a copy because the argument is const and must reach the siblings unchanged. It may
  // also be a reference to this item's own FTransformState, as in PropagateTransformation, which
  // must keep the incoming transformation without this node's part.
  TTransformation below = Transformation;
  if (!FastTransformUpdate) FTransformState->ModelTransform = Transformation;
  if (FTransformFunctionality) FTransformFunctionality->ApplyTransformation(below);
  TShapeTreeGroup::PropagateTransformationCore(AnythingChanged, below);
}

// Lets an update begin at this transform instead of the root. The start value is the
// transformation recorded when the last full propagation came from above, and this node's own
// transformation is applied on top of it by the core method.
void TShapeTreeTransform::PropagateTransformation(bool& AnythingChanged) {
  PropagateTransformationCore(AnythingChanged, FTransformState->ModelTransform);
}

std::string TShapeTreeTransform::DebugInfo(const std::string& Indent) {
  return Indent + ClassName() + " (" +
         (FTransformFunctionality ? NodeDescription(FTransformFunctionality->Parent()) : std::string("nil")) + ")\r\n" +
         ChildrenDebugInfo(Indent);
}

// Picks the child for the camera's distance from the LOD center, measured in the node's local
// space. Without children, without a node, with an empty range or when the camera cannot be
// transformed to a point, the answer is level 0. The result is only returned; TraverseCore reads
// the separate Level field.
int32_t TShapeTreeLOD::CalculateLevel(const TVector3& CameraPosition) const {
  if (Children().Count() == 0 || !LODNode || LODNode->FdRange->Items().Count() == 0) return 0;
  TVector3 local;
  try {
    local = LODInverseTransform.MultPoint(CameraPosition);
  } catch (const ETransformedResultInvalid& e) {
    LogWarning("VRML/X3D", Format("Cannot transform camera position %s to LOD node local coordinate space, "
                                  "transformation results in direction (not point): %s",
                                  CameraPosition.ToRawString(), e.what()));
    return 0;
  }
  const TVector3 d = local - LODNode->FdCenter->Value();
  const float distance = std::sqrt(d.Data[0] * d.Data[0] + d.Data[1] * d.Data[1] + d.Data[2] * d.Data[2]);
  float t;
  int32_t level = KeyRange(LODNode->FdRange->Items(), distance, t);
  const int32_t last = static_cast<int32_t>(Children().Count()) - 1;
  // The range may describe more levels than there are children, in which case the last child
  // serves all the farther ones. With two children a computed level of 2 becomes 1.
  return std::min(level, last);
}

void TShapeTreeLOD::TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                                 bool OnlyCollidable) {
  if (Children().Count() == 0) return;
  if (!OnlyActive) {
    TShapeTreeGroup::TraverseCore(Func, OnlyActive, OnlyVisible, OnlyCollidable);
    return;
  }
  // The bounds check matters because children may have been removed since Level was set. A level
  // outside the list then visits nothing.
  if (Level >= 0 && Level < Children().Count()) Children()[Level]->Traverse(Func, OnlyActive, OnlyVisible, OnlyCollidable);
}

std::string TProximitySensorInstance::DebugInfo(const std::string& Indent) {
  return Indent + "ProximitySensor (" + (Node ? Node->Name() : std::string()) + ")\r\n";
}

std::string TVisibilitySensorInstance::DebugInfo(const std::string& Indent) {
  return Indent + "VisibilitySensor (" + (Node ? Node->Name() : std::string()) + ")\r\n";
}

// ---------------------------------------------------------------------------------------------
// TShapeList

void TShapeList::SortFrontToBack(const TVector3& Position) {
  SortPosition = Position;
  std::stable_sort(FItems.begin(), FItems.end(), [&](TShape* a, TShape* b) {
    const TBox3D ba = a->BoundingBox(), bb = b->BoundingBox();
    if (ba.IsEmpty() || bb.IsEmpty()) return ba.IsEmpty() && !bb.IsEmpty();
    return SqrDistanceBetweenPoints(ba.Center(), Position) < SqrDistanceBetweenPoints(bb.Center(), Position);
  });
}

// With Distance3D the farthest center comes first. Otherwise Position plays no part in the order
// and the lowest minimum Z comes first, which suits flat content layered along Z. Shapes with an
// empty box go last, the reverse of SortFrontToBack.
void TShapeList::SortBackToFront(const TVector3& Position, bool Distance3D) {
  SortPosition = Position;
  std::stable_sort(FItems.begin(), FItems.end(), [&](TShape* a, TShape* b) {
    const TBox3D ba = a->BoundingBox(), bb = b->BoundingBox();
    if (ba.IsEmpty() || bb.IsEmpty()) return !ba.IsEmpty() && bb.IsEmpty();
    if (Distance3D) return SqrDistanceBetweenPoints(ba.Center(), Position) > SqrDistanceBetweenPoints(bb.Center(), Position);
    return ba.Data[0].Data[2] < bb.Data[0].Data[2];
  });
}

// ---------------------------------------------------------------------------------------------
// TShape

TShape::TShape(TShapeTreeScene* AParentScene, TAbstractGeometryNode* ABaseGeometry,
               std::unique_ptr<TX3DGraphTraverseState> ABaseState, const TShapeParentInfo& ParentInfo)
    : TShapeTree(AParentScene), FBaseGeometry(ABaseGeometry), FBaseState(std::move(ABaseState)) {
  AssociateGeometry(FBaseGeometry, true);
  AssociateState(FBaseState.get(), true);
  // The parents' names are copied as strings, so the placeholder functions can use them later
  // without keeping pointers to the parent nodes. Renaming a node afterwards does not change them.
  if (ParentInfo.Parent) FParentNames[0] = ParentInfo.Parent->Name();
  if (ParentInfo.GrandParent) FParentNames[1] = ParentInfo.GrandParent->Name();
  if (ParentInfo.GrandGrandParent) FParentNames[2] = ParentInfo.GrandGrandParent->Name();
}

// The order matters. FreeProxies compares its slots with the base geometry and base state and
// removes associations through them, so it runs while both are still set. The base state is
// destroyed only after its nodes are released. The octree is freed through FreeOctreeTriangles so
// that the scene is told about it.
TShape::~TShape() {
  FShadowVolumes.reset();
  FreeProxies();
  FNormals.reset();
  AssociateGeometry(FBaseGeometry, false);
  AssociateState(FBaseState.get(), false);
  FBaseState.reset();
  FreeOctreeTriangles();
}

// Associating and releasing share one function so that both walk the same set of nodes. They match
// only if the fields hold the same nodes at both times, so a field's node must be replaced between
// UnAssociateNodes and AssociateNodes, not while the shape is associated.
void TShape::AssociateGeometry(TAbstractGeometryNode* Geometry, bool Associate) {
  if (!Geometry) return;
  auto apply = [&](TX3DNode* node) {
    if (!node) return;
    if (Associate)
      AssociateNode(node);
    else
      UnAssociateNode(node);
  };
  apply(Geometry);
  for (TSFNode* field : {Geometry->ColorNodeField(), Geometry->CoordNodeField(), Geometry->NormalNodeField(),
                         Geometry->TangentNodeField()})
    if (field) apply(field->Value());
  if (TSFNode* texCoord = Geometry->TexCoordNodeField())
    if (texCoord->Value() && !dynamic_cast<TMultiTextureCoordinateNode*>(texCoord->Value())) apply(texCoord->Value());
}

// Covers the shape node, its appearance, the material and the nodes of active clip planes, so that
// a change of any of them can find this shape. The same rule as in AssociateGeometry applies: the
// state must refer to the same nodes when it is released.
void TShape::AssociateState(TX3DGraphTraverseState* State, bool Associate) {
  if (!State) return;
  auto apply = [&](TX3DNode* node) {
    if (!node) return;
    if (Associate)
      AssociateNode(node);
    else
      UnAssociateNode(node);
  };
  if (TAbstractShapeNode* shape = State->CurrentShape) {
    apply(shape);
    if (TX3DNode* appearance = shape->FdAppearance->Value()) {
      apply(appearance);
      if (auto* a = dynamic_cast<TAppearanceNode*>(appearance)) apply(a->FdMaterial->Value());
    }
  }
  if (TClipPlaneList* planes = State->ActiveClipPlanes())
    for (int64_t i = 0; i < planes->Count(); ++i) apply((*planes)[i].Node);
}

void TShape::AssociateNodes() {
  AssociateGeometry(FBaseGeometry, true);
  AssociateState(FBaseState.get(), true);
}

void TShape::UnAssociateNodes() {
  // Proxies go first because they hold associations of their own. AssociateNodes does not restore
  // them; the next request for a geometry or state builds them again and associates them then.
  FreeProxies();
  AssociateGeometry(FBaseGeometry, false);
  AssociateState(FBaseState.get(), false);
}

bool TShape::SlotDiffers(const TProxySlot& Slot) const {
  return Slot.Geometry != FBaseGeometry || Slot.State != FBaseState.get();
}

// Returns the geometry and state to use for rendering, filling the slot on first use. Index 1 is
// the over-triangulated variant and 0 the plain one. If the base geometry has no proxy, the slot
// points at the base geometry and state, so a filled slot never holds null. This may do heavy
// work, so cheap queries use OverTriangulatedStateIfMade instead.
TShape::TProxySlot& TShape::ProxySlot(bool OverTriangulate) {
  TProxySlot& slot = FProxies[OverTriangulate ? 1 : 0];
  if (slot.Geometry) return slot;
  slot.OwnedGeometry = FBaseGeometry->Proxy(*FBaseState, OverTriangulate, slot.OwnedState);
  if (slot.OwnedGeometry) {
    slot.Geometry = slot.OwnedGeometry.get();
    // A proxy may come without a state of its own, and then it is used with the base state. The
    // associations below skip the state in that case, since the constructor already made them.
    slot.State = slot.OwnedState ? slot.OwnedState.get() : FBaseState.get();
    if (SlotDiffers(slot)) {
      AssociateGeometry(slot.Geometry, true);
      if (slot.State != FBaseState.get()) AssociateState(slot.State, true);
    }
    TProxySlot& other = FProxies[OverTriangulate ? 0 : 1];
    // When both variants would be identical, the other slot borrows the pointers and a second
    // conversion is avoided. After Geometry(true) builds slot 1, Geometry(false) finds slot 0
    // filled. Ownership stays with this slot, but the associations are made once more, because
    // FreeProxies releases them per slot.
    if (!other.Geometry && !FBaseGeometry->ProxyDependsOnOverTriangulate()) {
      other.Geometry = slot.Geometry;
      other.State = slot.State;
      AssociateGeometry(other.Geometry, true);
      if (other.State != FBaseState.get()) AssociateState(other.State, true);
    }
  } else {
    slot.OwnedState.reset();
    slot.Geometry = FBaseGeometry;
    slot.State = FBaseState.get();
  }
  return slot;
}

void TShape::FreeProxies() {
  if (LogShapeChanges && ((FProxies[0].Geometry && SlotDiffers(FProxies[0])) ||
                          (FProxies[1].Geometry && SlotDiffers(FProxies[1]))))
    LogLine("X3D changes", std::string("Releasing the Proxy geometry of ") + FBaseGeometry->ClassName());
  for (TProxySlot& slot : FProxies) {
    // Associations are removed while the proxy nodes are alive, since UnAssociateNode works on the
    // nodes themselves. Slots that point at the base geometry or state are left out, as those
    // associations belong to the shape and outlive the proxies.
    if (!slot.Geometry) continue;
    if (slot.Geometry != FBaseGeometry) AssociateGeometry(slot.Geometry, false);
    if (slot.State != FBaseState.get()) AssociateState(slot.State, false);
  }
  // The owned nodes and states go last: a shared proxy is owned by one slot only.
  for (TProxySlot& slot : FProxies) {
    slot.Geometry = nullptr;
    slot.State = nullptr;
  }
  for (TProxySlot& slot : FProxies) {
    slot.OwnedGeometry = nullptr;
    slot.OwnedState.reset();
  }
}

TAbstractGeometryNode* TShape::Geometry(bool OverTriangulate) { return ProxySlot(OverTriangulate).Geometry; }

TX3DGraphTraverseState* TShape::State(bool OverTriangulate) { return ProxySlot(OverTriangulate).State; }

// Never builds a proxy, so it is cheap enough for tests made for every shape, such as Visible and
// Collidable. Until the over-triangulated proxy exists it answers with the base state.
TX3DGraphTraverseState* TShape::OverTriangulatedStateIfMade() const {
  const TProxySlot& slot = FProxies[1];
  return slot.State ? slot.State : FBaseState.get();
}

TAbstractShapeNode* TShape::Node() { return OverTriangulatedStateIfMade()->CurrentShape; }

// Lists each distinct state once and replaces repeats with null, so a caller can update all the
// states without touching one twice. When neither variant has a proxy, only the first entry
// remains, and callers have to skip the nulls.
std::array<TX3DGraphTraverseState*, 3> TShape::ExistingStates() const {
  std::array<TX3DGraphTraverseState*, 3> states{FBaseState.get(), FProxies[0].State, FProxies[1].State};
  for (size_t k = 1; k < states.size(); ++k)
    for (size_t j = 0; j < k; ++j)
      if (states[j] == states[k]) states[k] = nullptr;
  return states;
}

// Makes sure the slot is filled, then returns it only if it is a real replacement. Null tells the
// box and triangle count methods of the base geometry that they have no proxy to work from.
TShape::TProxySlot* TShape::DifferingProxy(bool OverTriangulate) {
  TProxySlot& slot = ProxySlot(OverTriangulate);
  return SlotDiffers(slot) ? &slot : nullptr;
}

// Cached in the shape's own space, so moving the shape does not invalidate it; a geometry change
// or an explicit box change does. The failure case is cached as well, so the warning is not logged
// again on every call.
TBox3D TShape::LocalBoundingBox() {
  if (!(FValidities & svLocalBox)) {
    TProxySlot* proxy = DifferingProxy(false);
    try {
      FLocalBoundingBox = FBaseGeometry->LocalBoundingBox(*FBaseState, proxy ? proxy->Geometry : nullptr,
                                                          proxy ? proxy->State : nullptr);
    } catch (const EInternalError& e) {
      // A geometry that answers no box (neither its own nor through coordinates or a
      // proxy): the shape is empty rather than failing every caller.
      LogWarning("VRML/X3D", e.what());
      FLocalBoundingBox = TBox3D::Empty();
    }
    FValidities |= svLocalBox;
  }
  return FLocalBoundingBox;
}

// The box after the shape's transformation. Unlike the local box it is also dropped whenever a
// transformation is propagated, together with the sphere that is derived from it.
TBox3D TShape::BoundingBox() {
  if (!(FValidities & svBox)) {
    TProxySlot* proxy = DifferingProxy(false);
    try {
      FBoundingBox = FBaseGeometry->BoundingBox(*FBaseState, proxy ? proxy->Geometry : nullptr,
                                                proxy ? proxy->State : nullptr);
    } catch (const EInternalError& e) {
      LogWarning("VRML/X3D", e.what());
      FBoundingBox = TBox3D::Empty();
    } catch (const ETransformedResultInvalid&) {
      // A projective transformation that sends the box to infinity: no usable box.
      FBoundingBox = TBox3D::Empty();
    }
    FValidities |= svBox;
  }
  return FBoundingBox;
}

int32_t TShape::TrianglesCount(bool OverTriangulate) {
  const uint32_t bit = OverTriangulate ? svTrianglesOver : svTrianglesNotOver;
  int32_t& count = FTrianglesCount[OverTriangulate ? 1 : 0];
  if (!(FValidities & bit)) {
    TProxySlot* proxy = DifferingProxy(OverTriangulate);
    try {
      const uint32_t n = FBaseGeometry->TrianglesCount(*FBaseState, OverTriangulate, proxy ? proxy->Geometry : nullptr,
                                                       proxy ? proxy->State : nullptr);
      // Clamped before the conversion, because an unsigned count above INT32_MAX would otherwise
      // turn negative.
      count = static_cast<int32_t>(std::min<uint32_t>(n, uint32_t(INT32_MAX)));
    } catch (const EInternalError&) {
      // A geometry that does not count its triangles: count what its arrays give.
      std::unique_ptr<TGeometryArrays> arrays = GeometryArrays(OverTriangulate);
      count = ArraysTrianglesCount(*arrays);
    }
    FValidities |= bit;
  }
  return count;
}

// Must run before the two sphere fields are read. An empty box gives a sphere of radius 0 at the
// origin, so callers that need to tell the two apart have to check the box.
void TShape::CalculateSphere() {
  if (FValidities & svSphere) return;
  const TBox3D box = BoundingBox();
  if (box.IsEmpty()) {
    FSphereCenter = TVector3();
    FSphereRadiusSqr = 0;
  } else {
    FSphereCenter = box.Center();
    // Half of the diagonal is the radius, so its square is a quarter of the squared diagonal. For
    // a box from (0, 0, 0) to (2, 4, 4) the squared diagonal is 4 + 16 + 16 = 36, which gives 9
    // and a radius of 3.
    FSphereRadiusSqr = SqrDistanceBetweenPoints(box.Data[0], box.Data[1]) / 4;
  }
  FValidities |= svSphere;
}

TVector3 TShape::BoundingSphereCenter() {
  CalculateSphere();
  return FSphereCenter;
}

float TShape::BoundingSphereRadiusSqr() {
  CalculateSphere();
  return FSphereRadiusSqr;
}

float TShape::BoundingSphereRadius() { return std::sqrt(BoundingSphereRadiusSqr()); }

bool TShape::FrustumBoundingSphereCollisionPossible(const TFrustum& Frustum) {
  CalculateSphere();
  return FrustumSphereCollisionPossible(Frustum, FSphereCenter, FSphereRadiusSqr);
}

// Only one set of normals is kept, so alternating between two kinds recomputes them each time. The
// crease angle is compared only for the kind that uses it. The shape owns the returned list, and
// it is valid until a request with other parameters or a geometry change.
TVector3List* TShape::Normals(TNormalsKind Kind, bool OverTriangulate, bool FromCcw, float CreaseAngle) {
  if ((FValidities & svNormals) && FNormals && FNormalsKind == Kind && FNormalsOverTriangulate == OverTriangulate &&
      FNormalsFromCcw == FromCcw && (Kind != TNormalsKind::nkCreaseAngle || FNormalsCreaseAngle == CreaseAngle))
    return FNormals.get();
  // Dropped before the computation starts. If that throws, the cache is simply empty and does not
  // offer the old normals under the new parameters.
  FNormals.reset();
  FValidities &= ~svNormals;
  if (LogShapeNormals)
    LogLine("Normals", Kind == TNormalsKind::nkSmooth ? "Calculating shape smooth normals"
                       : Kind == TNormalsKind::nkFlat ? "Calculating shape flat normals"
                                                      : "Calculating shape CreaseAngle normals");
  // The cast relies on TNormalsKind and TGeometryNormalsKind giving the same values to the same
  // kinds, so the two enumerations have to be changed together.
  FNormals = ComputeGeometryNormals(static_cast<TGeometryNormalsKind>(Kind), *Geometry(OverTriangulate),
                                    *State(OverTriangulate), FromCcw, CreaseAngle);
  FNormalsKind = Kind;
  FNormalsOverTriangulate = OverTriangulate;
  FNormalsFromCcw = FromCcw;
  FNormalsCreaseAngle = CreaseAngle;
  FValidities |= svNormals;
  return FNormals.get();
}

TVector3List* TShape::NormalsSmooth(bool OverTriangulate, bool FromCcw) {
  return Normals(TNormalsKind::nkSmooth, OverTriangulate, FromCcw, 0);
}

TVector3List* TShape::NormalsFlat(bool OverTriangulate, bool FromCcw) {
  return Normals(TNormalsKind::nkFlat, OverTriangulate, FromCcw, 0);
}

TVector3List* TShape::NormalsCreaseAngle(bool OverTriangulate, bool FromCcw, float CreaseAngle) {
  return Normals(TNormalsKind::nkCreaseAngle, OverTriangulate, FromCcw, CreaseAngle);
}

// Builds new arrays on every call and gives them to the caller. Nothing is cached here, so code
// that needs them twice, like OctreeTriangles, should keep the one result.
std::unique_ptr<TGeometryArrays> TShape::GeometryArrays(bool OverTriangulate) {
  // Texture coordinates: one per texture of the main texture, one more for a font texture.
  uint32_t texCoords = 0;
  if (TX3DNode* texture = State(OverTriangulate)->MainTexture()) {
    if (auto* multi = dynamic_cast<TMultiTextureNode*>(texture))
      texCoords = static_cast<uint32_t>(multi->FdTexture->ItemsList().Count());
    else
      texCoords = 1;
  }
  // The font texture needs coordinates in addition to the main texture. A multi-texture of three
  // items on a geometry with a font texture gives 3 + 1 = 4 sets.
  if (Geometry(OverTriangulate)->FontTexture()) ++texCoords;
  return ShapeGeometryArrays(*this, OverTriangulate, texCoords, true);
}

void TShape::LocalTriangulate(bool OverTriangulate, const TShapeTriangleEvent& Callback) {
  std::unique_ptr<TGeometryArrays> arrays = GeometryArrays(OverTriangulate);
  ArraysTriangulate(*arrays, this, Callback);
}

// The geometry's name always takes part; the shape node's name is put in front with a colon when
// there is a node and it has a name.
std::string TShape::DescriptiveName() {
  std::string name = FBaseGeometry->NiceName();
  TAbstractShapeNode* node = Node();
  if (node && !node->Name().empty()) name = node->Name() + ":" + name;
  return name;
}

std::string TShape::DebugInfo(const std::string& Indent) { return Indent + DescriptiveName() + "\r\n"; }

// Taking the triangles bit away frees the octree at once. Adding it builds nothing yet:
// OctreeTriangles does that when first asked.
void TShape::SetInternalSpatial(TShapeSpatialStructures Value) {
  const uint32_t triangles = 1u << static_cast<uint32_t>(TShapeSpatialStructure::ssTriangles);
  if ((FInternalSpatial & triangles) && !(Value & triangles)) FreeOctreeTriangles();
  FInternalSpatial = Value;
}

// True for the two collision values that need no real triangles. A shape without a Shape node
// answers false and gets an octree of its real triangles.
bool TShape::OctreeFromBox() {
  TAbstractShapeNode* node = Node();
  if (!node) return false;
  const int32_t collision = node->GetCollision();
  return collision == CollisionBox || collision == CollisionNone;
}

TTriangleOctree* TShape::OctreeTriangles() {
  const uint32_t triangles = 1u << static_cast<uint32_t>(TShapeSpatialStructure::ssTriangles);
  // Without the triangles bit the pointer is returned as it stands and nothing is built, so
  // callers must be ready for null.
  if (!(FInternalSpatial & triangles) || FOctreeTriangles) return FOctreeTriangles.get();
  TOctreeLimits limits = TriangleOctreeLimits;
  // The Shape node may carry octree properties that override the default limits. They are applied
  // to a local copy, so other builds still start from the defaults.
  if (TAbstractShapeNode* node = Node())
    if (auto* props = dynamic_cast<TTrevoOctreePropertiesNode*>(node->FdOctreeTriangles->Value()))
      props->OverrideLimits(limits);
  const TBox3D box = LocalBoundingBox();
  auto octree = std::make_unique<TTriangleOctree>(limits, box);
  if (OctreeFromBox()) {
    // A box has six faces of two triangles each, which makes 12. For an empty box none are added,
    // and the octree exists without any triangle.
    octree->ReserveTriangles(12);
    if (!box.IsEmpty()) {
      const TTriangle4 texCoord{{TVector4(0, 0, 0, 1), TVector4(0, 0, 0, 1), TVector4(0, 0, 0, 1)}};
      for (int axis = 0; axis < 3; ++axis) {
        // The two axes that span the face: y and z for axis 0, x and z for axis 1, x and y for
        // axis 2.
        const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
        TVector3 normal;
        normal.Data[axis] = 1;
        const TTriangle3 normals(normal, normal, normal);
        for (int side = 0; side < 2; ++side) {
          // Picks a corner of the face, where 0 takes the box minimum and 1 the maximum along u
          // and v, while side fixes the coordinate on the face's own axis. The two triangles share
          // the diagonal from corner(0, 0) to corner(1, 1), so together they cover the face.
          auto corner = [&](int cu, int cv) {
            TVector3 p;
            p.Data[axis] = box.Data[side].Data[axis];
            p.Data[u] = box.Data[cu].Data[u];
            p.Data[v] = box.Data[cv].Data[v];
            return p;
          };
          octree->AddItemTriangle(AsObject(), TTriangle3(corner(0, 0), corner(0, 1), corner(1, 1)), normals,
                                  texCoord, TFaceIndex());
          octree->AddItemTriangle(AsObject(), TTriangle3(corner(0, 0), corner(1, 1), corner(1, 0)), normals,
                                  texCoord, TFaceIndex());
        }
      }
    }
  } else {
    // The list is sized for exactly the triangles of the arrays that are then added (one
    // generation of the arrays for both), so it never reallocates and no triangle is lost
    // when a node's own count disagrees with its arrays.
    std::unique_ptr<TGeometryArrays> arrays = GeometryArrays(false);
    octree->ReserveTriangles(ArraysTrianglesCount(*arrays));
    TTriangleOctree* target = octree.get();
    ArraysTriangulate(*arrays, this,
                      TShapeTriangleEvent::Make([&](TShapeGeometry*, const TTriangle3& position,
                                                    const TTriangle3& normal, const TTriangle4& texCoord,
                                                    const TFaceIndex& face) {
                        target->AddItemTriangle(AsObject(), position, normal, texCoord, face);
                      }));
  }
  // Stored only when complete. If building throws, the member stays null and the next call starts
  // again.
  FOctreeTriangles = std::move(octree);
  if (LogShapeChanges)
    LogLine("X3D changes (octree)",
            Format("Shape(%s).OctreeTriangles updated", "0x" + IntToHex(reinterpret_cast<uintptr_t>(this), 16)));
  return FOctreeTriangles.get();
}

void TShape::FreeOctreeTriangles() {
  if (!FOctreeTriangles) return;
  // The scene is told before the octree is destroyed, so it can drop any pointers to these
  // triangles while they still exist.
  if (ParentScene()) ParentScene()->ShapeOctreeFreeing(this);
  FOctreeTriangles.reset();
  // The remembered collision refers to a triangle of the octree just freed. Resetting the tag to
  // -1 keeps a later query from returning it, which means callers must not use -1 as a tag.
  FRayTag = -1;
  FRayTriangle = nullptr;
}

// Shared by ray and segment queries; Second is the direction for a ray and the other end for a
// segment. The last result is remembered by tag, because a shape can be listed in many nodes of
// the scene's octree and one query may reach it several times.
template <bool Ray>
TTriangle* TShape::RememberedCollision(int64_t Tag, TVector3& Intersection, float& Distance, const TVector3& Start,
                                       const TVector3& Second, bool Closest, const TTriangle* IgnoreTriangle,
                                       bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) {
  // Only the tag is compared, not the other arguments, so every distinct query needs a new tag,
  // including a segment query after a ray query. A miss is remembered too. Intersection and
  // Distance describe a hit only when the returned triangle is not null.
  if (FRayTag == Tag) {
    Intersection = FRayIntersection;
    Distance = FRayDistance;
    return FRayTriangle;
  }
  TTriangle* result = nullptr;
  if (TTriangleOctree* octree = OctreeTriangles()) {
    TBaseTrianglesOctreeNode* root = octree->TrianglesRoot();
    result = Ray ? root->RayCollision(Intersection, Distance, Start, Second, Tag, Closest, IgnoreTriangle,
                                      IgnoreHitAtStart, IgnoreFunc)
                 : root->SegmentCollision(Intersection, Distance, Start, Second, Tag, Closest, IgnoreTriangle,
                                          IgnoreHitAtStart, IgnoreFunc);
  }
  FRayTag = Tag;
  FRayTriangle = result;
  if (result) {
    FRayIntersection = Intersection;
    FRayDistance = Distance;
  }
  return result;
}

TTriangle* TShape::SegmentCollision(int64_t Tag, TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                    const TVector3& Pos2, bool Closest, const TTriangle* IgnoreTriangle,
                                    bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) {
  return RememberedCollision<false>(Tag, Intersection, Distance, Pos1, Pos2, Closest, IgnoreTriangle,
                                    IgnoreHitAtStart, IgnoreFunc);
}

TTriangle* TShape::RayCollision(int64_t Tag, TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                const TVector3& RayDirection, bool Closest, const TTriangle* IgnoreTriangle,
                                bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) {
  return RememberedCollision<true>(Tag, Intersection, Distance, RayOrigin, RayDirection, Closest, IgnoreTriangle,
                                   IgnoreHitAtStart, IgnoreFunc);
}

// Shapes cast shadows unless a TAppearanceNode says otherwise, so a missing shape node or
// appearance counts as true.
bool TShape::ShadowCaster() {
  TAbstractShapeNode* node = Node();
  if (!node) return true;
  auto* appearance = dynamic_cast<TAppearanceNode*>(node->FdAppearance->Value());
  return !appearance || appearance->FdShadowCaster->Value();
}

// The state carries a depth counter rather than a flag, so nested invisible parents add up and the
// shape shows only at 0.
bool TShape::Visible() { return OverTriangulatedStateIfMade()->InvisibleDepth == 0; }

// Two conditions can each switch collisions off: being inside a part of the scene with collisions
// disabled, or the Shape node's own collision value.
bool TShape::Collidable() {
  TAbstractShapeNode* node = Node();
  return OverTriangulatedStateIfMade()->NoCollisionDepth == 0 && !(node && node->GetCollision() == CollisionNone);
}

// Called after the geometry's data changed. It drops everything computed in local space and then
// informs the scene, last, so that whatever the scene asks for in response is computed from the
// new data.
void TShape::LocalGeometryChanged(bool CoordinatesOnly) {
  // The first change only leaves a mark, as it may be a one-time edit. From the second change on,
  // the shape is treated as having dynamic geometry.
  if (FLocalGeometryChangedCount == 0)
    FLocalGeometryChangedCount = 1;
  else
    FDynamicGeometry = true;
  if (FOctreeTriangles) {
    TAbstractShapeNode* node = Node();
    // An octree made from the box stays when the Shape node gives a non-empty box of its own,
    // since moving vertices does not alter that. If that box changes, the chBBox branch of Changed
    // frees the octree.
    const bool keep = OctreeFromBox() && node && !node->GetBBox().IsEmpty();
    if (!keep) FreeOctreeTriangles();
  }
  FNormals.reset();
  FValidities &= ~uint32_t(svAll);
  if (FShadowVolumes) {
    FShadowVolumes->DropCasterTriangles();
    // A change of coordinates moves vertices but leaves the connections between them, so the edges
    // stay usable and only the triangles are dropped.
    if (!CoordinatesOnly) FShadowVolumes->DropEdges();
  }
  if (ParentScene())
    ParentScene()->ShapeGeometryChanged(CoordinatesOnly ? TGeometryChangeReason::gcLocalGeometryChangedCoord
                                                        : TGeometryChangeReason::gcLocalGeometryChanged,
                                        this);
}

// Translates kinds of change into the caches they make outdated. For chCoordinate alone this
// releases the proxies, clears the world box and sphere, and calls LocalGeometryChanged(true). For
// chTransform alone the proxies and local data stay, and only the world box and sphere are
// cleared.
void TShape::Changed(bool InactiveOnly, const TX3DChangeKinds& Changes) {
  using K = TX3DChangeKind;
  auto meets = [&](std::initializer_list<K> kinds) {
    for (K k : kinds)
      if (Changes.Contains(k)) return true;
    return false;
  };
  // Comes before the other steps, because LocalGeometryChanged notifies the scene, and anything
  // recomputed from then on must come from a new proxy and not from one made of the old data.
  if (meets({K::chCoordinate, K::chNormal, K::chTangent, K::chVRML1State, K::chVRML1StateGeometry,
             K::chTextureCoordinate, K::chGeometry, K::chGeometryFontChanged, K::chFontStyle,
             K::chFontStyleFontChanged, K::chWireframe}))
    FreeProxies();
  if (meets({K::chTransform, K::chCoordinate, K::chVRML1StateGeometry, K::chGeometry, K::chGeometryFontChanged,
             K::chFontStyle, K::chFontStyleFontChanged, K::chEverything}))
    FValidities &= ~uint32_t(svBox | svSphere);
  if (Changes.Contains(K::chCoordinate)) LocalGeometryChanged(true);
  if (meets({K::chVRML1StateGeometry, K::chGeometry, K::chGeometryFontChanged, K::chFontStyle,
             K::chFontStyleFontChanged, K::chWireframe}))
    LocalGeometryChanged(false);
  if (Changes.Contains(K::chBBox)) {
    // An explicit box feeds both the local and the world box, so this is the one branch here that
    // clears the local box directly. An octree made from that box goes with it, while one made of
    // real triangles is not affected.
    FValidities &= ~uint32_t(svLocalBox | svBox | svSphere);
    if (OctreeFromBox()) FreeOctreeTriangles();
  }
  if (meets({K::chGeometryFontChanged, K::chFontStyleFontChanged}))
    if (auto* text = dynamic_cast<TTextNode*>(FBaseGeometry)) text->FontTextureFree();
  // A change to a shape that is only present in an inactive part of the scene alters nothing on
  // the screen, so no redraw is requested.
  if (!InactiveOnly && ParentScene()) ParentScene()->ShapeVisibleChanged();
}

// OnlyActive is not tested here: the switch and LOD groups above have already decided it by not
// descending into inactive children.
void TShape::TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible, bool OnlyCollidable) {
  (void)OnlyActive;
  if (OnlyVisible && !Visible()) return;
  if (OnlyCollidable && !Collidable()) return;
  Func(this);
}

void TShape::PropagateTransformationCore(bool& AnythingChanged, const TTransformation& Transformation) {
  // The base state too: proxies made later (after a geometry change) copy it, and must not
  // fall back to the transformation the shape was built with.
  // (State(true) is one of these; a proxy not made yet will copy the base state.)
  FBaseState->ModelTransform = Transformation;
  // Slots that share one state just receive the same value twice, and slots not yet filled are
  // skipped.
  for (TProxySlot& slot : FProxies)
    if (slot.State) slot.State->ModelTransform = Transformation;
  // Only the results in world space depend on the transformation. The local box, normals, triangle
  // counts and octree stay valid, so moving a shape is cheap.
  FValidities &= ~uint32_t(svBox | svSphere);
  AnythingChanged = true;
}

namespace {

// The SFNode or MFNode field of that name (null when the node has none of that type).
TSFNode* SFNodeField(TX3DNode* node, std::string_view name) {
  // The dynamic_cast passes null through, so a missing field and a field of another type both give
  // null.
  return dynamic_cast<TSFNode*>(node->FieldOrEvent(name));
}
TMFNode* MFNodeField(TX3DNode* node, std::string_view name) {
  return dynamic_cast<TMFNode*>(node->FieldOrEvent(name));
}

// The walk of EnumerateTextures: the first non-null answer of Func.
struct TTextureWalk {
  TShape* Shape;
  const TShapeTextureFunc& Func;

  // A texture itself (a single texture after the texture fields of its effects; a
  // MultiTexture before its items); nothing for another node.
  void* Report(TX3DNode* node) {
    // A null node or one that is not a texture gives null, which lets callers pass any field value
    // without checking it. The items of a MultiTexture are reported by recursion, so effects on
    // each single item are covered as well.
    auto* texture = dynamic_cast<TAbstractTextureNode*>(node);
    if (!texture) return nullptr;
    if (auto* multi = dynamic_cast<TMultiTextureNode*>(texture)) {
      if (void* result = Func(Shape, multi)) return result;
      for (TX3DNode* item : multi->FdTexture->ItemsList())
        if (void* result = Report(item)) return result;
      return nullptr;
    }
    if (TMFNode* effects = MFNodeField(texture, "effects"))
      if (void* result = NodesTextureFields(*effects)) return result;
    return Func(Shape, texture);
  }
  // The textures held by the node's SFNode fields and by the items of its MFNode fields.
  void* TextureFields(TX3DNode* node) {
    // Looks only at the direct fields of the node and does not descend into nodes that are not
    // textures. It finds textures by field type, so fields declared by the user on a shader or
    // effect are included.
    if (!node) return nullptr;
    for (int32_t i = 0; i < node->FieldsCount(); ++i) {
      TX3DField* field = node->Fields(i);
      if (auto* single = dynamic_cast<TSFNode*>(field)) {
        if (void* result = Report(single->Value())) return result;
      } else if (auto* multi = dynamic_cast<TMFNode*>(field)) {
        for (TX3DNode* item : multi->ItemsList())
          if (void* result = Report(item)) return result;
      }
    }
    return nullptr;
  }
  void* NodesTextureFields(const TMFNode& nodes) {
    for (TX3DNode* item : nodes.ItemsList())
      if (void* result = TextureFields(item)) return result;
    return nullptr;
  }
};

}  // namespace

// Visits every place from which this shape takes a texture and stops at the first non-null answer.
// It uses the over-triangulated state and geometry, so it may build that proxy. A texture used in
// several places is reported several times, so Func must cope with repeats.
void* TShape::EnumerateTextures(const TShapeTextureFunc& Func) {
  TTextureWalk walk{this, Func};
  TX3DGraphTraverseState* state = State(true);
  // VRML 1.0 content: the Texture2 in effect.
  if (!state->CurrentShape)
    if (void* result = walk.Report(state->MainTexture())) return result;
  if (state->CurrentShape)
    if (auto* appearance = dynamic_cast<TAppearanceNode*>(state->CurrentShape->FdAppearance->Value())) {
      if (void* result = walk.TextureFields(appearance->FdMaterial->Value())) return result;
      if (void* result = walk.Report(appearance->FdTexture->Value())) return result;
      if (void* result = walk.Report(appearance->FdNormalMap->Value())) return result;
      if (void* result = walk.NodesTextureFields(*appearance->FdShaders)) return result;
      if (void* result = walk.NodesTextureFields(*appearance->FdEffects)) return result;
    }
  // Textures can also come from lights that shine on this shape, through their projected textures
  // and effects, and from effects of the surrounding groups. These are held by the state and not
  // by the appearance.
  if (TLightInstancesList* lights = state->ActiveLights())
    for (int64_t i = 0; i < lights->Count(); ++i) {
      TX3DNode* light = (*lights)[i].Node;
      if (!light) continue;
      for (const char* name : {"diffuseTexture", "specularTexture"})
        if (TSFNode* field = SFNodeField(light, name))
          if (void* result = walk.Report(field->Value())) return result;
      if (TMFNode* effects = MFNodeField(light, "effects"))
        if (void* result = walk.NodesTextureFields(*effects)) return result;
    }
  if (TX3DNodeList* effects = state->ActiveEffects())
    for (int64_t i = 0; i < effects->Count(); ++i)
      if (void* result = walk.TextureFields((*effects)[i])) return result;
  if (TAbstractTextureNode* font = Geometry(true)->FontTexture())
    if (void* result = walk.Report(font)) return result;
  return nullptr;
}

bool TShape::UsesTexture(TAbstractTextureNode* Texture) {
  // The texture itself serves as the non-null answer that ends the walk, so the search stops at
  // the first match.
  return EnumerateTextures([Texture](TShape*, TAbstractTextureNode* t) -> void* {
           return t == Texture ? t : nullptr;
         }) != nullptr;
}

TAlphaChannel TShape::AlphaChannel() { return ShapeAlphaChannel(*State(true), FBaseGeometry); }

// ---------------------------------------------------------------------------------------------
// Triangle records

TShape* TriangleShape(const TTriangle& Triangle) { return dynamic_cast<TShape*>(Triangle.Shape); }

// Gives null for a triangle whose shape is not a TShape. For others it may build the
// over-triangulated proxy, since it asks for State(true).
TX3DGraphTraverseState* TriangleState(const TTriangle& Triangle) {
  TShape* shape = TriangleShape(Triangle);
  return shape ? shape->State(true) : nullptr;
}

// Refreshes the triangle's world data from the shape's current transformation, needed after the
// shape moved because the octree stores local triangles. A triangle without a state is left
// unchanged.
void TriangleUpdateWorld(TTriangle& Triangle) {
  if (TX3DGraphTraverseState* state = TriangleState(Triangle))
    TriangleUpdateWorld(Triangle, state->ModelTransform.Transform);
}

// ---------------------------------------------------------------------------------------------
// Placeholders

namespace {

std::string PlaceholderX3DShape(TShape* Shape) {
  TAbstractShapeNode* node = Shape->Node();
  return node ? node->Name() : std::string();
}

// Recovers the object's name from the names of parent nodes. For geometry classes ending in "_1"
// the direct parent already carries it. Otherwise the third parent's name is used, with an
// optional prefix and suffix removed: "OB_Cube_ifs_TRANSFORM" becomes "Cube". A name without them
// is returned unchanged.
std::string PlaceholderBlender(TShape* Shape) {
  if (Shape->OriginalGeometry() && Shape->OriginalGeometry()->ClassName() &&
      std::string_view(Shape->OriginalGeometry()->ClassName()).ends_with("_1"))
    return Shape->GeometryParentNodeName();
  std::string name = Shape->GeometryGrandGrandParentNodeName();
  if (name.starts_with("OB_")) name.erase(0, 3);
  constexpr std::string_view suffix = "_ifs_TRANSFORM";
  // The ends_with test guarantees that the name is at least as long as the suffix, so the
  // subtraction cannot wrap around.
  if (name.ends_with(suffix)) name.erase(name.size() - suffix.size());
  return name;
}

std::unique_ptr<TPlaceholderNames> GPlaceholderNames;

}  // namespace

// Usable only between InitializeShapes and FinalizeShapes; outside that time it throws instead of
// creating an empty table. The reference must not be kept past FinalizeShapes.
TPlaceholderNames& PlaceholderNames() {
  if (!GPlaceholderNames) throw EInternalError("PlaceholderNames used before the shapes module started");
  return *GPlaceholderNames;
}

void InitializeShapes() {
  // Creates a fresh table, so calling this again discards any names registered in the meantime.
  // Other code can add its own functions through PlaceholderNames afterwards.
  GPlaceholderNames = std::make_unique<TPlaceholderNames>();
  (*GPlaceholderNames)["x3dshape"] = &PlaceholderX3DShape;
  (*GPlaceholderNames)["blender"] = &PlaceholderBlender;
}

void FinalizeShapes() { GPlaceholderNames.reset(); }

}  // namespace ostrel
