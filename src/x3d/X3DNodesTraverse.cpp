// The graph traversal state: the VRML 1.0 state nodes, the states and their stack.
#include "base/OstrelUtils.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// One class per VRML 1.0 state node kind, indexed by the numeric value of the kind. A slot stays
// null until SetVRML1StateNodeClass fills it, and CreateNodes skips the kinds whose slot is null.
std::array<const TClassInfo*, VRML1StateNodeCount> GVRML1StateNodeClasses{};
std::unique_ptr<TVRML1State> GDefaultVRML1State;
// Static destruction runs in reverse order of declaration, so at exit this stack goes before the
// default state whose nodes its states point to.
std::unique_ptr<TX3DGraphTraverseStateStack> GTraverseStateStack;

}  // namespace

// ---------------------------------------------------------------------------------------------
// VRML 1.0 state

void SetVRML1StateNodeClass(TVRML1StateNode kind, const TClassInfo* nodeClass) {
  GVRML1StateNodeClasses[static_cast<size_t>(kind)] = nodeClass;
}

const TClassInfo* VRML1StateNodeClass(TVRML1StateNode kind) {
  return GVRML1StateNodeClasses[static_cast<size_t>(kind)];
}

// Compares class identity, so a node of a derived class is not recognized as the kind of its base.
// When nothing matches, the result is false and `kind` keeps the value the caller gave it.
bool VRML1StateNodeKind(const TX3DNode& node, TVRML1StateNode& kind) {
  const TClassInfo* nodeClass = &node.ClassInfo();
  for (size_t i = 0; i < GVRML1StateNodeClasses.size(); ++i)
    if (GVRML1StateNodeClasses[i] == nodeClass) {
      kind = static_cast<TVRML1StateNode>(i);
      return true;
    }
  return false;
}

// Only nodes put in with PutOwnedNode are released here. Slots filled through PutNode or Assign
// are borrowed and left to their owner.
TVRML1State::~TVRML1State() {
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (FOwned[i] && FNodes[i]) FNodes[i]->FreeIfUnused();
}

void TVRML1State::PutNode(TVRML1StateNode kind, TX3DNode* node) {
  const auto i = static_cast<size_t>(kind);
  // Putting the same node again changes nothing, not even the ownership flag. Without this test an
  // owned node could be released while it still sits in its slot.
  if (FNodes[i] == node) return;
  TX3DNode* old = FNodes[i];
  const bool owned = FOwned[i];
  // The slot and its flag are updated before the old node is released, so the state never holds a
  // pointer to a freed node. The new node counts as borrowed until PutOwnedNode sets the flag.
  FNodes[i] = node;
  FOwned[i] = false;
  if (owned && old) old->FreeIfUnused();
}

void TVRML1State::PutOwnedNode(TVRML1StateNode kind, TX3DNode* node) {
  PutNode(kind, node);
  FOwned[static_cast<size_t>(kind)] = true;
}

void TVRML1State::CreateNodes() {
  for (int i = 0; i < VRML1StateNodeCount; ++i) {
    const auto kind = static_cast<TVRML1StateNode>(i);
    if (const TClassInfo* nodeClass = VRML1StateNodeClass(kind))
      PutOwnedNode(kind, TX3DNode::Create(*nodeClass).release());
  }
}

// Copies pointers, not nodes: afterwards both states refer to the same nodes and this one owns
// only those it owned already under the same kind. The owner of the nodes must therefore outlive
// the use of this state.
void TVRML1State::Assign(const TVRML1State& source) {
  for (int i = 0; i < VRML1StateNodeCount; ++i) {
    const auto kind = static_cast<TVRML1StateNode>(i);
    PutNode(kind, source.Node(kind));
  }
}

// Built on first use, with the node classes registered by then, so registration has to come before
// the first traversal state is constructed. Each state borrows these nodes until others are put in
// their place.
TVRML1State& DefaultVRML1State() {
  if (!GDefaultVRML1State) {
    GDefaultVRML1State = std::make_unique<TVRML1State>();
    GDefaultVRML1State->CreateNodes();
  }
  return *GDefaultVRML1State;
}

// ---------------------------------------------------------------------------------------------
// Lights and clip planes

TVector4 TLightInstance::HomogeneousPosition() const {
  // A positional light gives its location with w = 1. Other lights, and an entry without a node,
  // give the reversed direction with w = 0, which points towards the light: direction (0, 0, -1)
  // becomes (0, 0, 1, 0).
  if (Node && Node->Is<TAbstractPositionalLightNode>()) return TVector4(WorldLocation, 1);
  return TVector4(-WorldDirection, 0);
}

namespace {

// The same class, count, node and transform bits at every index.
template <class TListClass, class TItem>
bool SameNodesAndMatrices(const TListClass& list, const TObject* other, TMatrix4 TItem::* matrix) {
  // The class test has to come before the static_cast below, which is valid only for an object of
  // the list's own class.
  if (!other || &other->ClassInfo() != &list.ClassInfo()) return false;
  const auto& o = static_cast<const TListClass&>(*other);
  if (o.Count() != list.Count()) return false;
  for (int64_t i = 0; i < list.Count(); ++i) {
    const TItem& a = *list.Ptr(i);
    const TItem& b = *o.Ptr(i);
    // Entries are compared position by position, so the same lights in another order count as
    // different. Other members of an entry, such as InWorldSpace of a light, take no part.
    if (a.Node != b.Node || !TMatrix4::PerfectlyEquals(a.*matrix, b.*matrix)) return false;
  }
  return true;
}

// `target` becomes a copy of `source` (created when needed), or is freed when there is none.
template <class TListClass>
void CopyOptionalList(std::unique_ptr<TListClass>& target, const TListClass* source) {
  if (!source) {
    target.reset();
    return;
  }
  // An existing list is reused, which spares an allocation when the states of the stack are
  // overwritten again and again.
  if (!target) target = std::make_unique<TListClass>();
  target->Assign(*source);
}

}  // namespace

bool TLightInstancesList::Equals(const TObject* other) const {
  return SameNodesAndMatrices(*this, other, &TLightInstance::LightTransform);
}

void TLightInstancesList::AppendAsWorldLights(const TLightInstancesList& other) {
  // The old count is taken before appending, so only the new entries are marked. With 2 lights
  // here and 3 in `other`, entries 2 to 4 become world-space lights and 0 and 1 keep their flag.
  const int64_t first = Count();
  AddSubRange(other, 0, other.Count());
  for (int64_t i = first; i < Count(); ++i) Ptr(i)->InWorldSpace = true;
}

bool TClipPlaneList::Equals(const TObject* other) const {
  return SameNodesAndMatrices(*this, other, &TClipPlane::PlaneTransform);
}

// ---------------------------------------------------------------------------------------------
// TX3DGraphTraverseState

TX3DGraphTraverseState::TX3DGraphTraverseState() {
  ModelTransform.Init();
  HumanoidRelativeTransform.Init();
  FVRML1Nodes.Assign(DefaultVRML1State());
}

TX3DGraphTraverseState::~TX3DGraphTraverseState() = default;

std::unique_ptr<TX3DGraphTraverseState> TX3DGraphTraverseState::CreateCopy(const TX3DGraphTraverseState& source) {
  auto state = std::make_unique<TX3DGraphTraverseState>();
  state->Assign(source);
  return state;
}

// Brings a used state back to what the constructor gives, because the stack hands out states that
// earlier pushes have filled. A new member of the state needs a line here and one in Assign, or
// its old value leaks into a later traversal.
void TX3DGraphTraverseState::Clear() {
  ModelTransform.Init();
  HumanoidRelativeTransform.Init();
  VRML1TextureMatrix = TMatrix4::Identity();
  FVRML1Nodes.Assign(DefaultVRML1State());
  CurrentShape = nullptr;
  InlineDepth = 0;
  PrototypeDepth = 0;
  NoCollisionDepth = 0;
  InvisibleDepth = 0;
  CurrentLocalFog = nullptr;
  FGroupSensors.Clear();
  CurrentHumanoid = nullptr;
  FActiveLights.reset();
  FActiveClipPlanes.reset();
  FActiveEffects.reset();
}

// Makes a full copy, with AssignTransformParts covering the transforms, clip planes and effects.
// The optional lists are copied, so adding a light to one state does not change the other, while
// nodes are shared by pointer.
void TX3DGraphTraverseState::Assign(const TX3DGraphTraverseState& source) {
  if (&source == this) return;
  AssignTransformParts(source);
  VRML1TextureMatrix = source.VRML1TextureMatrix;
  FVRML1Nodes.Assign(source.FVRML1Nodes);
  CurrentShape = source.CurrentShape;
  InlineDepth = source.InlineDepth;
  PrototypeDepth = source.PrototypeDepth;
  NoCollisionDepth = source.NoCollisionDepth;
  InvisibleDepth = source.InvisibleDepth;
  CurrentHumanoid = source.CurrentHumanoid;
  CurrentLocalFog = source.CurrentLocalFog;
  FGroupSensors.Assign(source.FGroupSensors);
  CopyOptionalList(FActiveLights, source.FActiveLights.get());
}

void TX3DGraphTraverseState::AssignTransformParts(const TX3DGraphTraverseState& source) {
  if (&source == this) return;
  ModelTransform = source.ModelTransform;
  HumanoidRelativeTransform = source.HumanoidRelativeTransform;
  // The sensors remain this state's own and only their transformation is replaced. It is left
  // alone when the state has no sensors.
  if (FGroupSensors.Count() != 0) FGroupSensors.Transformation = source.FGroupSensors.Transformation;
  CopyOptionalList(FActiveClipPlanes, source.FActiveClipPlanes.get());
  CopyOptionalList(FActiveEffects, source.FActiveEffects.get());
}

// The list is created with the first light, so a null list means that no light is active. Clip
// planes and effects work the same way.
void TX3DGraphTraverseState::AddLight(const TLightInstance& light) {
  if (!FActiveLights) FActiveLights = std::make_unique<TLightInstancesList>();
  FActiveLights->Add(light);
}

TClipPlane* TX3DGraphTraverseState::NewClipPlane() {
  if (!FActiveClipPlanes) FActiveClipPlanes = std::make_unique<TClipPlaneList>();
  return FActiveClipPlanes->Add();
}

void TX3DGraphTraverseState::AddEffect(TX3DNode* effect) {
  if (!FActiveEffects) FActiveEffects = std::make_unique<TX3DNodeList>();
  FActiveEffects->Add(effect);
}

// Compares the transform, texture matrix, shape, local fog and VRML 1.0 nodes, the nodes by
// pointer. Lights, clip planes, effects, sensors and depth counters are not looked at, so a true
// result does not mean that the states agree in everything.
bool TX3DGraphTraverseState::SameAs(const TX3DGraphTraverseState& other, bool ignoreTransform) const {
  if (!ignoreTransform && !TMatrix4::PerfectlyEquals(ModelTransform.Transform, other.ModelTransform.Transform))
    return false;
  if (!TMatrix4::PerfectlyEquals(VRML1TextureMatrix, other.VRML1TextureMatrix)) return false;
  if (CurrentShape != other.CurrentShape || CurrentLocalFog != other.CurrentLocalFog) return false;
  for (int i = 0; i < VRML1StateNodeCount; ++i) {
    const auto kind = static_cast<TVRML1StateNode>(i);
    if (FVRML1Nodes.Node(kind) != other.FVRML1Nodes.Node(kind)) return false;
  }
  return true;
}

namespace {

// The TAppearanceNode of the shape; null when it has another appearance or none.
TAppearanceNode* ShapeAppearance(const TAbstractShapeNode* shape) {
  return shape ? dynamic_cast<TAppearanceNode*>(shape->FdAppearance->Value()) : nullptr;
}

}  // namespace

TX3DNode* TX3DGraphTraverseState::MainTexture() const {
  // Without a current shape the texture comes from the VRML 1.0 state. With one, only its
  // appearance counts, and a shape without a TAppearanceNode has no texture.
  if (!CurrentShape) return FVRML1Nodes.Node(TVRML1StateNode::vsTexture2);
  const TAppearanceNode* appearance = ShapeAppearance(CurrentShape);
  return appearance ? appearance->MainTexture() : nullptr;
}

TX3DNode* TX3DGraphTraverseState::MainTextureWithMapping(TX3DNode* geometry, int32_t& texCoordIndex) const {
  // Set first, so the caller gets -1 on each path that does not ask the appearance for a mapping.
  texCoordIndex = -1;
  if (!CurrentShape) return FVRML1Nodes.Node(TVRML1StateNode::vsTexture2);
  const TAppearanceNode* appearance = ShapeAppearance(CurrentShape);
  return appearance ? appearance->MainTexture(dynamic_cast<TAbstractGeometryNode*>(geometry), texCoordIndex)
                    : nullptr;
}

TBlendModeNode* TX3DGraphTraverseState::ShapeBlendMode() const {
  const TAppearanceNode* appearance = ShapeAppearance(CurrentShape);
  return appearance ? dynamic_cast<TBlendModeNode*>(appearance->FdBlendMode->Value()) : nullptr;
}

TMaterialInfo* TX3DGraphTraverseState::MaterialInfo() const {
  if (!CurrentShape) {
    auto* material = dynamic_cast<TMaterialNode_1*>(FVRML1Nodes.Node(TVRML1StateNode::vsMaterial));
    return material ? material->GetMaterialInfo(0) : nullptr;
  }
  const TAppearanceNode* appearance = ShapeAppearance(CurrentShape);
  if (!appearance) return nullptr;
  // A common surface shader takes precedence over the material of the same appearance.
  if (TCommonSurfaceShaderNode* shader = appearance->FindCommonSurfaceShader()) return shader->MaterialInfo();
  TAbstractMaterialNode* material = appearance->GetMaterial();
  return material ? material->MaterialInfo() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TX3DGraphTraverseStateStack

TX3DGraphTraverseState* TX3DGraphTraverseStateStack::NextSlot() {
  if (static_cast<size_t>(FCount) == FItems.size()) FItems.resize(FItems.size() + 8);
  std::unique_ptr<TX3DGraphTraverseState>& slot = FItems[static_cast<size_t>(FCount)];
  if (!slot) slot = std::make_unique<TX3DGraphTraverseState>();
  return slot.get();
}

void TX3DGraphTraverseStateStack::PushClear() {
  NextSlot()->Clear();
  ++FCount;
}

void TX3DGraphTraverseStateStack::Push() {
  // Top throws on an empty stack, before any slot is touched. The pointer survives the growth in
  // NextSlot, since a resize moves the owning pointers and not the states.
  const TX3DGraphTraverseState* top = Top();
  NextSlot()->Assign(*top);
  ++FCount;
}

void TX3DGraphTraverseStateStack::PushState(const TX3DGraphTraverseState& state) {
  NextSlot()->Assign(state);
  ++FCount;
}

void TX3DGraphTraverseStateStack::Pop() {
  if (FCount == 0) throw EInternalError("TX3DGraphTraverseStateStack.Pop on an empty stack");
  // The state object is kept for the next push, which overwrites it. A pointer to a popped state
  // must not be relied on after that.
  --FCount;
}

TX3DGraphTraverseState* TX3DGraphTraverseStateStack::Top() const {
  if (FCount < 1) throw EInternalError("TX3DGraphTraverseStateStack.Top on an empty stack");
  return FItems[static_cast<size_t>(FCount - 1)].get();
}

// Right after a Push this is the state that the top was copied from. With 3 states on the stack it
// is the one at index 1.
TX3DGraphTraverseState* TX3DGraphTraverseStateStack::BelowTop() const {
  if (FCount < 2) throw EInternalError("TX3DGraphTraverseStateStack.BelowTop needs two states on the stack");
  return FItems[static_cast<size_t>(FCount - 2)].get();
}

// One stack shared by all callers, made on first use and made anew if asked for after
// FreeTraverseGlobals.
TX3DGraphTraverseStateStack& TraverseStateStack() {
  if (!GTraverseStateStack) GTraverseStateStack = std::make_unique<TX3DGraphTraverseStateStack>();
  return *GTraverseStateStack;
}

namespace x3dnodes {

void FreeTraverseGlobals() {
  // The states refer to the default nodes: they go first.
  GTraverseStateStack.reset();
  GDefaultVRML1State.reset();
}

}  // namespace x3dnodes

}  // namespace ostrel
