#include "transform/OstrelBehaviors.h"

#include <mutex>

#include "transform/OstrelCameras.h"
#include "transform/OstrelInternalTransformProperties.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TOstrelBillboard

TOstrelBillboard::TOstrelBillboard(TComponent* owner) : TOstrelBehavior(owner) {
  RegisterOstrelBehaviorsProperties();
  FAxisOfRotationPersistent = internal_transform::MakeVector3Persistent(this, &TOstrelBillboard::AxisOfRotation,
                                                                        &TOstrelBillboard::SetAxisOfRotation);
}

TOstrelBillboard::~TOstrelBillboard() = default;

void TOstrelBillboard::Update(float secondsPassed, TRemoveRequest& removeMe) {
  TOstrelBehavior::Update(secondsPassed, removeMe);
  TOstrelTransform* p = Parent();
  if (!p || !p->HasWorldTransform() || !p->Parent() || !p->World() || !p->World()->MainCamera()) return;
  const TOstrelCamera& camera = *p->World()->MainCamera();
  const TOstrelTransform& space = *p->Parent();
  const TVector3 direction = space.WorldToLocal(camera.Position()) - p->Translation();
  p->SetCenter(TVector3(0, 0, 0));
  if (!FAxisOfRotation.IsPerfectlyZero())
    p->SetDirectionUp(direction, FAxisOfRotation, false);
  else
    p->SetDirectionUp(direction, space.WorldToLocalDirection(camera.Up()), true);
}

TPropertySections TOstrelBillboard::PropertySections(const std::string& propertyName) const {
  if (propertyName == "AxisOfRotationPersistent") return {TPropertySection::psBasic};
  return TOstrelBehavior::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelBehaviorsProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    internal_transform::PublishObject(TOstrelBillboard::StaticClass(),
                                      PublishedProperty("AxisOfRotationPersistent", TPropertyKind::pkObject,
                                                        &TOstrelBillboard::AxisOfRotationPersistent),
                                      TOstrelVector3Persistent::StaticClass());
  });
}

void InitializeOstrelBehaviors() {
  RegisterOstrelBehaviorsProperties();
  RegisterSerializableClass(TOstrelBillboard::StaticClass(), "Billboard");
}

void FinalizeOstrelBehaviors() {}

}  // namespace ostrel
