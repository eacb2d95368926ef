/*
 * Derives Phong values from the virtual getters, which are asked again on each call, so nothing
 * computed here is stored.
 */
#include "x3d/X3DNodesMaterialInfo.h"

namespace ostrel {

TVector3 TPhongMaterialInfo::TransparencyColor() const {
  const float t = Transparency();
  return TVector3(t, t, t);
}

float TPhongMaterialInfo::ShininessExp() const {
  // A shininess of 0.25 gives 32; 1.5 would give 192 and is limited to 128.
  const float s = Shininess() * 128;
  if (s < 0) return 0;
  if (s > 128) return 128;
  return s;
}

bool TPhongMaterialInfo::PureEmissive() const {
  return AmbientColor().IsPerfectlyZero() && DiffuseColor().IsPerfectlyZero() && SpecularColor().IsPerfectlyZero();
}

}  // namespace ostrel
