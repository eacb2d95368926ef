// The EnvironmentalEffects component's behaviour: binding of backgrounds and fogs through the
// scene's stacks, and what the renderer asks of backgrounds (their orientation and side
// textures) and of fogs (through their fog functionality).
#include <cmath>

#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Backgrounds

void TAbstractBackgroundNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TAbstractBackgroundNode::SetBindReceive));
}

void TAbstractBackgroundNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  PassSetBind(&TX3DEventsEngine::BackgroundStack, value, true);
}

void* TAbstractBackgroundNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  if (void* result = FdEffects->Enumerate(func)) return result;
  return FdShaders->Enumerate(func);
}

void TAbstractBackgroundNode::RotationFromTransform(TQuaternion& rotation) const {
  TVector3 translation;
  TVector4 axisAngle;
  TVector3 scale;
  MatrixDecompose(Transform(), translation, axisAngle, scale);
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(axisAngle.Data[i])) {
      rotation = TQuaternion(0, 0, 0, 1);
      return;
    }
  rotation = QuatFromAxisAngle(axisAngle, true);
}

NodeOwner<TAbstractTextureNode> TBackgroundNode::SideTexture(int32_t side) {
  TMFString* const urls[] = {FdBackUrl, FdBottomUrl, FdFrontUrl, FdLeftUrl, FdRightUrl, FdTopUrl};
  if (side < bsBack || side > bsTop || urls[side]->Count() == 0) return nullptr;
  NodeOwner<TImageTextureNode> texture = TX3DNode::Create<TImageTextureNode>({}, BaseUrl());
  texture->FdUrl->Assign(*urls[side]);
  return texture;
}

NodeOwner<TAbstractTextureNode> TTextureBackgroundNode::SideTexture(int32_t side) {
  TSFNode* const textures[] = {FdBackTexture, FdBottomTexture, FdFrontTexture, FdLeftTexture, FdRightTexture, FdTopTexture};
  if (side < bsBack || side > bsTop) return nullptr;
  return NodeOwner<TAbstractTextureNode>(dynamic_cast<TAbstractTextureNode*>(textures[side]->Value()));
}

// ---------------------------------------------------------------------------------------------
// Fogs

void TFogNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TFogNode::SetBindReceive));
  AddFunctionality(std::make_unique<TFogNodeFogFunctionality>(this));
}

void TFogNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  PassSetBind(&TX3DEventsEngine::FogStack, value, true);
}

TVector3 TFogNode::TFogNodeFogFunctionality::Color() const { return Parent()->FdColor->Value(); }
int32_t TFogNode::TFogNodeFogFunctionality::FogType() const { return Parent()->FdFogType->EnumValue(); }
float TFogNode::TFogNodeFogFunctionality::VisibilityRange() const { return Parent()->FdVisibilityRange->Value(); }
float TFogNode::TFogNodeFogFunctionality::VisibilityScale() const { return Parent()->TransformScale(); }
bool TFogNode::TFogNodeFogFunctionality::Volumetric() const { return Parent()->FdVolumetric->Value(); }
TVector3 TFogNode::TFogNodeFogFunctionality::VolumetricDirection() const {
  return Parent()->FdVolumetricDirection->Value();
}
float TFogNode::TFogNodeFogFunctionality::VolumetricVisibilityStart() const {
  return Parent()->FdVolumetricVisibilityStart->Value();
}

void TLocalFogNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TLocalFogNodeFogFunctionality>(this));
}

void TLocalFogNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  FVisibilityScale = stateStack->Top()->ModelTransform.Scale;
}

void TLocalFogNode::GroupBeforeTraverse(TX3DGraphTraverseState* state, bool& wasPointingDeviceSensor) {
  TInherited::GroupBeforeTraverse(state, wasPointingDeviceSensor);
  state->CurrentLocalFog = this;
}

TVector3 TLocalFogNode::TLocalFogNodeFogFunctionality::Color() const { return Parent()->FdColor->Value(); }
int32_t TLocalFogNode::TLocalFogNodeFogFunctionality::FogType() const { return Parent()->FdFogType->EnumValue(); }
float TLocalFogNode::TLocalFogNodeFogFunctionality::VisibilityRange() const {
  return Parent()->FdVisibilityRange->Value();
}
float TLocalFogNode::TLocalFogNodeFogFunctionality::VisibilityScale() const { return Parent()->VisibilityScale(); }
bool TLocalFogNode::TLocalFogNodeFogFunctionality::Volumetric() const { return Parent()->FdVolumetric->Value(); }
TVector3 TLocalFogNode::TLocalFogNodeFogFunctionality::VolumetricDirection() const {
  return Parent()->FdVolumetricDirection->Value();
}
float TLocalFogNode::TLocalFogNodeFogFunctionality::VolumetricVisibilityStart() const {
  return Parent()->FdVolumetricVisibilityStart->Value();
}

}  // namespace ostrel
