// The Core component's behaviour: the metadata operations of every X3D node and the base of
// the bindable nodes.
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TAbstractNode: metadata

namespace {

// Searches depth first and returns the first match in list order. A metadata set is searched
// through but not compared by its own name, so a key equal to a set's name does not find the set.
// A null node fails both casts and gives nullptr.
TAbstractMetadataNode* FindMetadataIn(TX3DNode* node, std::string_view key) {
  if (auto* set = dynamic_cast<TMetadataSetNode*>(node)) {
    const TX3DNodeList& items = set->FdValue->ItemsList();
    for (int64_t i = 0; i < items.Count(); ++i)
      if (TAbstractMetadataNode* found = FindMetadataIn(items[i], key)) return found;
    return nullptr;
  }
  auto* metadata = dynamic_cast<TAbstractMetadataNode*>(node);
  return metadata && metadata->FdName->Value() == key ? metadata : nullptr;
}

// The metadata node of class T under `key` in `node`, created (named `key`) and added when
// there is none; raises the type conflict error naming `typeWord` for another class.
template <class T>
T* MetadataForSet(TAbstractNode& node, std::string_view key, const char* typeWord) {
  TAbstractMetadataNode* found = node.FindMetadata(key);
  if (!found) {
    // `created` owns the new node until AddMetadata has stored it in the tree. The raw pointer
    // returned stays valid through that stored reference, so the node must be added before this
    // scope ends.
    NodeOwner<T> created = TX3DNode::Create<T>();
    created->FdName->SetValue(std::string(key));
    node.AddMetadata(created.get());
    return created.get();
  }
  if (auto* typed = dynamic_cast<T*>(found)) return typed;
  throw Exception(Format("Cannot add %s metadata with key \"%s\", there is already metadata of type %s", typeWord,
                         key, found->X3DType()));
}

// Grows `items` to hold `index` and returns that position.
template <class TList>
int64_t GrowTo(TList& items, uint32_t index) {
  // The sum is done in 64 bits: for index 4294967295 a 32-bit sum would wrap to 0 and the list
  // would not grow.
  const int64_t needed = static_cast<int64_t>(index) + 1;
  // The list grows but does not shrink, so writing index 0 of a five-item list leaves the other
  // four in place.
  if (items.Count() < needed) items.SetCount(needed);
  return index;
}

}  // namespace

TAbstractMetadataNode* TAbstractNode::FindMetadata(std::string_view key) const {
  return FindMetadataIn(FdMetadata->Value(), key);
}

// A set already in the metadata field just receives the node. Otherwise a new set takes over the
// field and holds the former single node, if there was one, followed by the new one.
void TAbstractNode::AddMetadata(TAbstractMetadataNode* node) {
  if (auto* set = dynamic_cast<TMetadataSetNode*>(FdMetadata->Value())) {
    set->FdValue->Add(node);
    return;
  }
  // Keeps `node` alive while the set is being built, before the set's list refers to it.
  const KeepExisting keepNode(node);
  NodeOwner<TMetadataSetNode> set = TX3DNode::Create<TMetadataSetNode>();
  set->FdName->SetValue("ContainerForAllMetadataValues");
  // The former node joins the set before the field is overwritten, so it stays referenced
  // throughout the swap.
  if (TX3DNode* former = FdMetadata->Value()) set->FdValue->Add(former);
  FdMetadata->SetValue(set.get());
  set->FdValue->Add(node);
}

void TAbstractNode::SetMetadataBoolean(std::string_view key, uint32_t index, bool value) {
  TMetadataBooleanNode* metadata = MetadataForSet<TMetadataBooleanNode>(*this, key, "Boolean");
  TBooleanList& items = metadata->FdValue->Items();
  items[GrowTo(items, index)] = value;
}

void TAbstractNode::SetMetadataString(std::string_view key, uint32_t index, const std::string& value) {
  TMetadataStringNode* metadata = MetadataForSet<TMetadataStringNode>(*this, key, "String");
  TOstrelStringList& items = metadata->FdValue->Items();
  items.SetStrings(GrowTo(items, index), value);
}

// An existing MetadataFloat under the key is written to instead of raising the type conflict
// error, at the cost of rounding to float. A missing key creates a MetadataDouble, and another
// metadata type still raises the error.
void TAbstractNode::SetMetadataDouble(std::string_view key, uint32_t index, double value) {
  TAbstractMetadataNode* found = FindMetadata(key);
  if (auto* single = dynamic_cast<TMetadataFloatNode*>(found)) {
    TSingleList& items = single->FdValue->Items();
    items[GrowTo(items, index)] = static_cast<float>(value);
    LogWarning("Storing double-precision metadata in single-precision MetadataFloat, some precision may be lost");
    return;
  }
  TMetadataDoubleNode* metadata = MetadataForSet<TMetadataDoubleNode>(*this, key, "Double");
  TDoubleList& items = metadata->FdValue->Items();
  items[GrowTo(items, index)] = value;
}

// A missing key, metadata of another type and an index past the end all give an empty string, so
// callers cannot tell these from a stored empty string.
std::string TAbstractNode::GetMetadataString(std::string_view key, uint32_t index) const {
  auto* metadata = dynamic_cast<TMetadataStringNode*>(FindMetadata(key));
  if (!metadata || index >= metadata->FdValue->Items().Count()) return {};
  return metadata->FdValue->Items()[index];
}

// ---------------------------------------------------------------------------------------------
// TAbstractBindableNode

void TAbstractBindableNode::AfterCreate() {
  TInherited::AfterCreate();
  EventIsBound->AddNotification(MakeMethod(this, &TAbstractBindableNode::IsBoundReceive));
}

// FIsBound follows the isBound event rather than the request to bind, so it changes when that
// event is sent and not when SetBound is called.
void TAbstractBindableNode::IsBoundReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  FIsBound = static_cast<const TSFBool&>(value).Value();
}

// `stack` is a pointer to the scene's accessor method, which lets backgrounds, fogs and other
// bindable nodes share this body. Without a scene, or when the accessor returns null, nothing is
// bound.
void TAbstractBindableNode::PassSetBind(TX3DBindableStackBasic* (TX3DEventsEngine::*stack)(), const TX3DField& value,
                                        bool visibleChange) {
  if (!Scene()) return;
  if (TX3DBindableStackBasic* s = (Scene()->*stack)()) s->Set_Bind(this, static_cast<const TSFBool&>(value).Value());
  // Scene() is asked again because it may have become null by the time Set_Bind returns.
  if (visibleChange && Scene()) Scene()->NotifyVisibleChange({TVisibleChange::vcVisibleNonGeometry});
}

// Binding goes through the set_bind event, so it takes the same path as a routed event. A node
// outside a scene ignores the call.
void TAbstractBindableNode::SetBound(bool value) {
  if (Scene()) EventSet_bind->Send(value, Scene()->NextEventTime());
}

// Remembers the transformation at the node's place in the graph. If the node is reached more than
// once, the last visit wins.
void TAbstractBindableNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  const TTransformation& transformation = stateStack->Top()->ModelTransform;
  FTransform = transformation.Transform;
  FTransformScale = transformation.Scale;
}

}  // namespace ostrel
