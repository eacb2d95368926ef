// Stock behaviors: small components attached to one transform that act on it every frame.
// TOstrelBillboard turns its transform towards the world's main camera. Main thread only.
#pragma once

#include <memory>

#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

// Turns its transform every frame so that the default direction of the transform's
// Orientation faces the world's main camera: only about AxisOfRotation (in the space of the
// transform's parent), or freely (keeping the camera's up) when the axis is zero. Resets the
// transform's Center to zero. Does nothing until the transform has a world transform, a
// parent and a world with a main camera.
class TOstrelBillboard : public TOstrelBehavior {
  OSTREL_CLASS(TOstrelBillboard, TOstrelBehavior)
public:
  explicit TOstrelBillboard(TComponent* owner);
  ~TOstrelBillboard() override;

  // (0, 1, 0); zero: turn freely.
  const TVector3& AxisOfRotation() const { return FAxisOfRotation; }
  void SetAxisOfRotation(const TVector3& value) { FAxisOfRotation = value; }
  TOstrelVector3Persistent* AxisOfRotationPersistent() const { return FAxisOfRotationPersistent.get(); }

  void Update(float secondsPassed, TRemoveRequest& removeMe) override;
  // "AxisOfRotationPersistent" basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  TVector3 FAxisOfRotation{0, 1, 0};
  std::unique_ptr<TOstrelVector3Persistent> FAxisOfRotationPersistent;
};

// Registers the published properties of the stock behaviors. Safe to call again.
void RegisterOstrelBehaviorsProperties();
// Registers the properties and the behaviors for design files ("Billboard").
void InitializeOstrelBehaviors();
void FinalizeOstrelBehaviors();

}  // namespace ostrel
