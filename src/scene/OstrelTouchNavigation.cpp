/*
 * Keeps up to two touch levers over a viewport and passes their combined input to its navigation
 * on each Update. Changes of interface go through SetTouchInterface to ApplyInterface, which looks
 * up a table row and creates, reuses or frees the controls. AutomaticChoice picks the interface
 * from the navigation type and remembers that type. Update compares against it, so a change made
 * elsewhere is noticed by polling. The viewport is not owned, and free notifications keep its
 * pointer from dangling.
 */
#include "scene/OstrelTouchNavigation.h"

#include <mutex>

#include "scene/OstrelViewport.h"
#include "transform/OstrelInternalTransformProperties.h"

namespace ostrel {

namespace {

// One row of the interface table: the left and right controls (none: not shown) and the
// walk navigation's drag mode.
struct TInterfaceRow {
  // A side that is not shown ignores its mode; the table just fills in a value.
  bool Left;
  TOstrelTouchCtlMode LeftMode;
  bool Right;
  TOstrelTouchCtlMode RightMode;
  TMouseDragMode DragMode;
};

// The enum value is the row index, so the rows must stay in the order of TTouchInterface. For
// example tiFlyWalk is 3: fly up-down on the left, walking on the right, and dragging rotates.
const TInterfaceRow& InterfaceRow(TTouchInterface value) {
  using M = TOstrelTouchCtlMode;
  static const TInterfaceRow rows[] = {
      {false, M::ctcmWalking, false, M::ctcmWalking, TMouseDragMode::mdWalk},
      {false, M::ctcmWalking, true, M::ctcmWalking, TMouseDragMode::mdRotate},
      {true, M::ctcmWalking, true, M::ctcmHeadRotation, TMouseDragMode::mdNone},
      {true, M::ctcmFlyUpdown, true, M::ctcmWalking, TMouseDragMode::mdRotate},
      {false, M::ctcmWalking, true, M::ctcmPanXY, TMouseDragMode::mdRotate},
  };
  return rows[static_cast<int>(value)];
}

}  // namespace

// The last type is set here because the header only forward-declares TNavigationKind and cannot
// name nkNone.
TOstrelTouchNavigation::TOstrelTouchNavigation(TComponent* Owner)
    : TOstrelUserInterface(Owner), FLastNavigationType(static_cast<int>(TNavigationKind::nkNone)) {
  RegisterTouchNavigationProperties();
}

// Withdraws the free notification, so a viewport that outlives this object does not call back into
// it.
TOstrelTouchNavigation::~TOstrelTouchNavigation() { SetViewport(nullptr); }

void TOstrelTouchNavigation::SetViewport(TOstrelViewport* Value) {
  if (FViewport == Value) return;
  if (FViewport) FViewport->RemoveFreeNotification(this);
  FViewport = Value;
  if (FViewport) FViewport->FreeNotification(this);
  // No controls may be created once destruction has begun.
  if (ComponentState().Contains(TComponentStateFlag::csDestroying)) return;
  AutomaticChoice();
}

// Clears pointers to a component that is being freed, so Update and the destructor do not touch it
// afterwards.
void TOstrelTouchNavigation::Notification(TComponent* Component, TOperation Operation) {
  TOstrelUserInterface::Notification(Component, Operation);
  if (Operation != TOperation::opRemove) return;
  if (Component == FViewport) FViewport = nullptr;
  for (TOstrelTouchControl*& control : FControls)
    if (Component == control) control = nullptr;
}

void TOstrelTouchNavigation::SetTouchInterface(TTouchInterface Value) {
  // There is no early return for an equal value: applying again hands the drag mode to a
  // navigation that has been replaced meanwhile. With AutoTouchInterface on, a value set here
  // lasts until the next automatic choice.
  FTouchInterface = Value;
  ApplyInterface();
}

// Switching on chooses at once; switching off keeps the interface chosen last.
void TOstrelTouchNavigation::SetAutoTouchInterface(bool Value) {
  if (FAutoTouchInterface == Value) return;
  FAutoTouchInterface = Value;
  AutomaticChoice();
}

void TOstrelTouchNavigation::SetAutoWalkTouchInterface(TTouchInterface Value) {
  if (FAutoWalkTouchInterface == Value) return;
  FAutoWalkTouchInterface = Value;
  AutomaticChoice();
}

void TOstrelTouchNavigation::SetAutoExamineTouchInterface(TTouchInterface Value) {
  if (FAutoExamineTouchInterface == Value) return;
  FAutoExamineTouchInterface = Value;
  AutomaticChoice();
}

// Switching on applies the current row's drag mode at once. Switching off leaves the navigation
// with the mode it has.
void TOstrelTouchNavigation::SetControlMouseDragMode(bool Value) {
  FControlMouseDragMode = Value;
  ApplyInterface();
}

// Controls made later take FScale in SetControl.
void TOstrelTouchNavigation::SetScale(float Value) {
  FScale = Value;
  for (TOstrelTouchControl* control : FControls)
    if (control) control->SetScale(Value);
}

void TOstrelTouchNavigation::SetControl(int Index, bool Needed, TOstrelTouchCtlMode Mode) {
  // A reference to the slot, so the assignments below change FControls itself.
  TOstrelTouchControl*& control = FControls[Index];
  if (!Needed) {
    delete control;
    control = nullptr;
    return;
  }
  // An existing control is reused and changes just its mode, so going from tiWalk to tiPan keeps
  // the same right-hand object.
  if (!control) {
    control = new TOstrelTouchControl(this);
    control->SetTransient();
    control->SetScale(FScale);
    control->SetPosition(Index == 0 ? TOstrelTouchPosition::tpLeft : TOstrelTouchPosition::tpRight);
    InsertFront(control);
  }
  control->SetTouchMode(Mode);
}

void TOstrelTouchNavigation::ApplyInterface() {
  const TInterfaceRow& row = InterfaceRow(FTouchInterface);
  SetControl(0, row.Left, row.LeftMode);
  SetControl(1, row.Right, row.RightMode);
  // Other kinds of navigation, or none, fail the cast and are left alone.
  if (FControlMouseDragMode && FViewport)
    if (auto* walk = dynamic_cast<TOstrelWalkNavigation*>(FViewport->Navigation())) walk->SetMouseDragMode(row.DragMode);
}

TNavigationKind TOstrelTouchNavigation::CurrentNavigationType() const {
  // A viewport without a navigation counts as nkNone, the same as no viewport.
  return FViewport && FViewport->Navigation() ? FViewport->NavigationType() : TNavigationKind::nkNone;
}

void TOstrelTouchNavigation::AutomaticChoice() {
  if (!FViewport || !FAutoTouchInterface) return;
  const TNavigationKind type = CurrentNavigationType();
  // Recorded before the interface is applied, so the next Update finds no difference and does not
  // choose again.
  FLastNavigationType = static_cast<int>(type);
  switch (type) {
    case TNavigationKind::nkExamine:
    case TNavigationKind::nkTurntable: SetTouchInterface(FAutoExamineTouchInterface); break;
    case TNavigationKind::nkWalk: SetTouchInterface(FAutoWalkTouchInterface); break;
    case TNavigationKind::nkFly: SetTouchInterface(TTouchInterface::tiFlyWalk); break;
    case TNavigationKind::nkNone: SetTouchInterface(TTouchInterface::tiNone); break;
  }
}

void TOstrelTouchNavigation::Update(float SecondsPassed, bool& HandleInput) {
  TOstrelUserInterface::Update(SecondsPassed, HandleInput);
  if (FControls[0] || FControls[1]) {
    // The levers of both sides are added up, lengths and angles included: lengths 0.5 and 0.25
    // give 0.75, whatever their directions.
    double tx = 0, ty = 0, tz = 0, length = 0, rx = 0, ry = 0, rz = 0, angle = 0;
    for (TOstrelTouchControl* control : FControls) {
      if (!control) continue;
      double x = 0, y = 0, z = 0, l = 0;
      control->GetSensorTranslation(x, y, z, l);
      tx += x;
      ty += y;
      tz += z;
      length += l;
      // Cleared so that no translation value can be carried into the rotation sums.
      x = y = z = l = 0;
      control->GetSensorRotation(x, y, z, l);
      rx += x;
      ry += y;
      rz += z;
      angle += l;
    }
    if (FViewport && FViewport->Navigation()) {
      FViewport->Navigation()->Mouse3DTranslation(tx, ty, tz, length, SecondsPassed);
      FViewport->Navigation()->Mouse3DRotation(rx, ry, rz, angle, SecondsPassed);
    }
  }
  // Comes after the levers are read, as the choice may free or create the controls that the loop
  // above walks.
  if (FViewport && static_cast<int>(CurrentNavigationType()) != FLastNavigationType) AutomaticChoice();
}

TPropertySections TOstrelTouchNavigation::PropertySections(const std::string& PropertyName) const {
  if (PropertyName == "Viewport" || PropertyName == "TouchInterface" || PropertyName == "AutoTouchInterface" ||
      PropertyName == "Scale")
    return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(PropertyName);
}

void RegisterTouchNavigationProperties() {
  // Every constructor calls this function, so the flag keeps the properties from being published
  // twice.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterControlsTouchProperties();
    using C = TOstrelTouchNavigation;
    using K = TPropertyKind;
    using internal_transform::PublishObject;
    using internal_transform::PublishWithDefault;
    const TClassInfo& c = C::StaticClass();
    // Names are matched to enum values by position and must follow the order of TTouchInterface.
    const std::vector<std::string> names = {"tiNone", "tiWalk", "tiWalkRotate", "tiFlyWalk", "tiPan"};
    PublishObject(c, PublishedProperty("Viewport", K::pkObject, &C::Viewport, &C::SetViewport),
                  TOstrelViewport::StaticClass());
    TPropertyInfo touch = PublishedProperty("TouchInterface", K::pkEnumeration, &C::TouchInterface, &C::SetTouchInterface);
    touch.EnumNames = names;
    // An automatically chosen interface is derived from the viewport, so it is not stored; tiNone
    // is the default and needs no storing either.
    touch.Stored = [](const TObject& o) {
      const auto& t = static_cast<const C&>(o);
      return !t.AutoTouchInterface() && t.TouchInterface() != TTouchInterface::tiNone;
    };
    PublishWithDefault(c, std::move(touch), int64_t(TTouchInterface::tiNone));
    PublishWithDefault(c, PublishedProperty("AutoTouchInterface", K::pkBoolean, &C::AutoTouchInterface,
                                            &C::SetAutoTouchInterface),
                       false);
    TPropertyInfo walk = PublishedProperty("AutoWalkTouchInterface", K::pkEnumeration, &C::AutoWalkTouchInterface,
                                           &C::SetAutoWalkTouchInterface);
    walk.EnumNames = names;
    // The defaults given in these calls repeat the member initialisers of the class, here tiWalk,
    // and the two must change together.
    PublishWithDefault(c, std::move(walk), int64_t(TTouchInterface::tiWalk));
    TPropertyInfo examine = PublishedProperty("AutoExamineTouchInterface", K::pkEnumeration,
                                              &C::AutoExamineTouchInterface, &C::SetAutoExamineTouchInterface);
    examine.EnumNames = names;
    PublishWithDefault(c, std::move(examine), int64_t(TTouchInterface::tiPan));
    PublishWithDefault(c, PublishedProperty("ControlMouseDragMode", K::pkBoolean, &C::ControlMouseDragMode,
                                            &C::SetControlMouseDragMode),
                       false);
    PublishWithDefault(c, PublishedProperty("Scale", K::pkFloat, &C::Scale, &C::SetScale), 1.0);
  });
}

}  // namespace ostrel
