// Behaviour of the engine's first block of extension nodes: TrevoInline's replacements,
// ScreenEffect's active shaders, Effect's place in its group's state, EffectPart's sources and
// OrientationInterpolator2D. (TrevoNavigationInfo and TrevoOctreeProperties sit with the
// navigation nodes.)
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TrevoInline

void TTrevoInlineNode::AfterLoadInlined() {
  // The inherited step comes first, since the replacement works on the children present after it.
  TInherited::AfterLoadInlined();
  const int64_t nameCount = FdReplaceNames->Count(), nodeCount = FdReplaceNodes->Count();
  // Pairs are formed by position up to the shorter list: three names and two nodes give two pairs,
  // and the third name is ignored after the warning.
  const int64_t n = std::min(nameCount, nodeCount);
  if (nameCount != nodeCount)
    LogWarning("VRML/X3D", "replaceNames and replaceNodes for TrevoInline node should have the same number of items");
  if (n == 0 || VRML1ChildrenCount() == 0) return;
  // The first non-empty name that equals `name`; -1 when none.
  auto pairOf = [&](const std::string& name) -> int64_t {
    for (int64_t i = 0; i < n; ++i) {
      // Unnamed nodes have an empty name, so an empty entry in replaceNames would otherwise match
      // every one of them.
      const std::string& replaced = FdReplaceNames->Items()[i];
      if (!replaced.empty() && replaced == name) return i;
    }
    return -1;
  };
  TX3DNode* root = VRML1Children(0);
  if (!root) return;
  // The root is checked apart because the enumeration below visits what lies under it, not the
  // root itself. After it is replaced, the method returns without using `root` again, as that node
  // may no longer exist, and the replacement's own children are not searched.
  if (const int64_t i = pairOf(root->Name()); i >= 0) {
    VRML1ChildReplace(0, FdReplaceNodes->Items(i));
    return;
  }
  root->EnumerateReplaceChildren(TEnumerateReplaceNodesFunction::Make([&](TX3DNode* parent, TX3DNode*& node) {
    (void)parent;
    if (!node) return;
    // `node` is a reference to the parent's slot, so assigning to it performs the replacement.
    if (const int64_t i = pairOf(node->Name()); i >= 0) node = FdReplaceNodes->Items(i);
  }));
}

// ---------------------------------------------------------------------------------------------
// ScreenEffect, Effect and EffectPart

void* TScreenEffectNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  // A non-null result from `func` ends the enumeration and is handed up at once. Empty entries in
  // shaders are skipped.
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  for (int64_t i = 0; i < FdShaders->Count(); ++i)
    if (TX3DNode* shader = FdShaders->Items(i))
      if (void* result = func(this, shader)) return result;
  return nullptr;
}

void TEffectNode::AfterCreate() {
  TInherited::AfterCreate();
  SetHasInterfaceDeclarations(AllAccessTypes);
}

// The effect adds itself to the state it is given during traversal, so its reach is that of this
// state.
void TEffectNode::GroupBeforeTraverse(TX3DGraphTraverseState* state, bool& wasPointingDeviceSensor) {
  TInherited::GroupBeforeTraverse(state, wasPointingDeviceSensor);
  state->AddEffect(this);
}

void TEffectPartNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  // Without this notification, Contents would keep returning the source of the former url.
  FdUrl->AddNotification(MakeMethod(this, &TEffectPartNode::UrlChanged));
}

// Loads the source on first use. A separate flag records this, so a source that came back empty is
// not loaded again on each call. The reference points into FContents, whose text is cleared when
// url changes, so callers that need it longer must copy it.
const std::string& TEffectPartNode::Contents() {
  if (!FContentsLoaded) {
    FContents = x3dnodes::ShaderSource(*this, *FdUrl);
    FContentsLoaded = true;
  }
  return FContents;
}

void TEffectPartNode::UrlChanged(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  FContentsLoaded = false;
  FContents.clear();
}

// ---------------------------------------------------------------------------------------------
// OrientationInterpolator2D

void TOrientationInterpolator2DNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_fraction->AddNotification(MakeMethod(this, &TOrientationInterpolator2DNode::SetFractionReceive));
}

void TOrientationInterpolator2DNode::SetFractionReceive(TX3DEvent* event, const TX3DField& value,
                                                        const TX3DTime& time) {
  (void)event;
  const int64_t keyCount = FdKey->Count();
  // Nothing is computed when the result need not be sent, or when there are no keys to place the
  // fraction among.
  if (!EventValue_changed->SendNeeded() || keyCount == 0) return;
  const TSingleList& values = FdKeyValue->Items();
  // A keyValue list shorter than key reads as angle 0 for the missing items instead of running
  // past the end.
  auto keyValue = [&](int64_t index) { return index >= 0 && index < values.Count() ? values[index] : 0.0f; };
  float t = 0;
  const int32_t range = KeyRange(static_cast<const TSFFloat&>(value).Value(), t);
  float angle;
  // Range 0 lies before the first key and range keyCount at the end, so the last branch has a key
  // on both sides. With keys 0 and 1 and angles 0 and 1.57, fraction 0.5 gives range 1, t 0.5 and
  // an angle of about 0.785.
  if (range == 0) angle = keyValue(0);
  else if (range == keyCount) angle = keyValue(keyCount - 1);
  else angle = AngleLerp(t, keyValue(range - 1), keyValue(range));
  EventValue_changed->Send(TVector4(FdAxis->Value(), angle), time, value.PartialSendInfo());
}

}  // namespace ostrel
