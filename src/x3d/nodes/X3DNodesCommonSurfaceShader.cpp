// The CommonSurfaceShader node's behaviour: its material information.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

using TInfo = TCommonSurfaceShaderNode::TCommonSurfaceShaderInfo;

// The info object is built on the first call and kept in FMaterialInfo, so later calls return the
// same pointer. The node keeps ownership; callers must not delete it.
TInfo* TCommonSurfaceShaderNode::MaterialInfo() {
  if (!FMaterialInfo) FMaterialInfo = std::make_unique<TInfo>(this);
  return FMaterialInfo.get();
}

// These getters read the shader's fields on each call and cache nothing, so a changed field shows
// at once.
TVector3 TInfo::EmissiveColor() const { return FShader->FdEmissiveFactor->Value(); }
// Alpha is opacity, so it is inverted: an alphaFactor of 0.25 gives a transparency of 0.75.
float TInfo::Transparency() const { return 1 - FShader->FdAlphaFactor->Value(); }
TVector3 TInfo::DiffuseColor() const { return FShader->FdDiffuseFactor->Value(); }
void TInfo::SetDiffuseColor(const TVector3& value) { FShader->SetDiffuseFactor(value); }
TVector3 TInfo::SpecularColor() const { return FShader->FdSpecularFactor->Value(); }
void TInfo::SetSpecularColor(const TVector3& value) { FShader->SetSpecularFactor(value); }
TVector3 TInfo::AmbientColor() const { return FShader->FdAmbientFactor->Value(); }
float TInfo::Shininess() const { return FShader->FdShininessFactor->Value(); }
TVector3 TInfo::MirrorColor() const { return FShader->FdReflectionFactor->Value(); }
TVector3 TInfo::TransparencyColor() const { return FShader->FdTransmissionFactor->Value(); }

}  // namespace ostrel
