#include "transform/OstrelBehaviors.h"

#include <mutex>

#include "transform/OstrelCameras.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TOstrelBillboard

TOstrelBillboard::TOstrelBillboard(TComponent* owner) : TOstrelBehavior(owner) {
  RegisterOstrelBehaviorsProperties();
  FAxisOfRotationPersistent = std::make_unique<TOstrelVector3Persistent>();
  FAxisOfRotationPersistent->GetValueHandler = TMethod<TVector3()>::Make(this, &TOstrelBillboard::AxisOfRotation);
  FAxisOfRotationPersistent->SetValueHandler =
      TMethod<void(const TVector3&)>::Make(this, &TOstrelBillboard::SetAxisOfRotation);
  FAxisOfRotationPersistent->DefaultValue = FAxisOfRotation;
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
    TPropertyInfo axis = PublishedProperty("AxisOfRotationPersistent", TPropertyKind::pkObject,
                                           &TOstrelBillboard::AxisOfRotationPersistent);
    axis.ObjectClass = &TOstrelVector3Persistent::StaticClass();
    RegisterProperty(TOstrelBillboard::StaticClass(), std::move(axis));
  });
}

void InitializeOstrelBehaviors() {
  RegisterOstrelBehaviorsProperties();
  RegisterSerializableClass(TOstrelBillboard::StaticClass(), "Billboard");
}

void FinalizeOstrelBehaviors() {}

}  // namespace ostrel
