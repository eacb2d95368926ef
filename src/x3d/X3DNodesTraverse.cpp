// The graph traversal state: the VRML 1.0 state nodes, the states and their stack.
#include "base/OstrelUtils.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesInternal.h"

namespace ostrel {

namespace {

std::array<const TClassInfo*, VRML1StateNodeCount> GVRML1StateNodeClasses{};
std::unique_ptr<TVRML1State> GDefaultVRML1State;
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

bool VRML1StateNodeKind(const TX3DNode& node, TVRML1StateNode& kind) {
  const TClassInfo* nodeClass = &node.ClassInfo();
  for (size_t i = 0; i < GVRML1StateNodeClasses.size(); ++i)
    if (GVRML1StateNodeClasses[i] == nodeClass) {
      kind = static_cast<TVRML1StateNode>(i);
      return true;
    }
  return false;
}

TVRML1State::~TVRML1State() {
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (FOwned[i] && FNodes[i]) FNodes[i]->FreeIfUnused();
}

void TVRML1State::PutNode(TVRML1StateNode kind, TX3DNode* node) {
  const auto i = static_cast<size_t>(kind);
  if (FNodes[i] == node) return;
  TX3DNode* old = FNodes[i];
  const bool owned = FOwned[i];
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

void TVRML1State::Assign(const TVRML1State& source) {
  for (int i = 0; i < VRML1StateNodeCount; ++i) {
    const auto kind = static_cast<TVRML1StateNode>(i);
    PutNode(kind, source.Node(kind));
  }
}

TVRML1State& DefaultVRML1State() {
  if (!GDefaultVRML1State) {
    GDefaultVRML1State = std::make_unique<TVRML1State>();
    GDefaultVRML1State->CreateNodes();
  }
  return *GDefaultVRML1State;
}

// ---------------------------------------------------------------------------------------------
// TX3DGraphTraverseState

TX3DGraphTraverseState::TX3DGraphTraverseState() { FVRML1Nodes.Assign(DefaultVRML1State()); }

std::unique_ptr<TX3DGraphTraverseState> TX3DGraphTraverseState::CreateCopy(const TX3DGraphTraverseState& source) {
  auto state = std::make_unique<TX3DGraphTraverseState>();
  state->Assign(source);
  return state;
}

void TX3DGraphTraverseState::Clear() {
  FVRML1Nodes.Assign(DefaultVRML1State());
  InlineDepth = 0;
  PrototypeDepth = 0;
  NoCollisionDepth = 0;
  InvisibleDepth = 0;
}

void TX3DGraphTraverseState::Assign(const TX3DGraphTraverseState& source) {
  FVRML1Nodes.Assign(source.FVRML1Nodes);
  InlineDepth = source.InlineDepth;
  PrototypeDepth = source.PrototypeDepth;
  NoCollisionDepth = source.NoCollisionDepth;
  InvisibleDepth = source.InvisibleDepth;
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
  --FCount;
}

TX3DGraphTraverseState* TX3DGraphTraverseStateStack::Top() const {
  if (FCount < 1) throw EInternalError("TX3DGraphTraverseStateStack.Top on an empty stack");
  return FItems[static_cast<size_t>(FCount - 1)].get();
}

TX3DGraphTraverseState* TX3DGraphTraverseStateStack::BelowTop() const {
  if (FCount < 2) throw EInternalError("TX3DGraphTraverseStateStack.BelowTop needs two states on the stack");
  return FItems[static_cast<size_t>(FCount - 2)].get();
}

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
