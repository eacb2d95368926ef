/*
 * Gives the navigations their common ground: the viewport's camera, the box of the model, move and
 * height tests through handlers, the start of a mouse drag, and camera changes that refuse
 * non-finite values. Presses go to the user interface base first, and one handled there starts no
 * drag. For mouse look, Motion filters the event, takes a delta from the container, flips and
 * scales it, and hands it to ApplyMouseLookDelta. A missing container or viewport is mostly
 * tolerated, but Camera throws without a viewport.
 */
#include "transform/OstrelNavigation.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "base/OstrelTimeUtils.h"
#include "transform/OstrelInternalTransformVectors.h"
#include "ui/OstrelInputs.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

using internal_transform::VectorIsFinite;

// ---------------------------------------------------------------------------------------------
// TOstrelNavigation

TOstrelNavigation::TOstrelNavigation(TComponent* owner) : TOstrelUserInterface(owner) {
  // Called here as well as from the module's initialisation, so an object created without the
  // latter still has its properties registered.
  RegisterOstrelNavigationProperties();
  SetFullSize(true);
}

TOstrelNavigation::~TOstrelNavigation() = default;

void TOstrelNavigation::SetInput(TNavigationInputs value) { FInput = value; }

void TOstrelNavigation::SetRadius(float value) { FRadius = value; }

// A non-empty box set on the navigation wins; otherwise the box comes from the viewport's world.
// That result is kept until the world, the frame, the tree epoch or the geometry count differs, so
// a change within a frame shows up only if it alters one of these.
TBox3D TOstrelNavigation::ModelBox() const {
  if (!FModelBox.IsEmpty() || !FViewport) return FModelBox;
  const TOstrelAbstractRootTransform* items = FViewport->NavigationItems();
  if (!items) return FModelBox;
  // A walk over the whole world: the examining modes ask several times per frame and event.
  const TWorldBoxCache now{items, TFramesPerSecond::FrameId(), TransformTreeEpoch(), items->GeometryChangeCount};
  if (now.World != FWorldBox.World || now.Frame != FWorldBox.Frame || now.TreeEpoch != FWorldBox.TreeEpoch ||
      now.GeometryChanges != FWorldBox.GeometryChanges) {
    FWorldBox = now;
    FWorldBox.Box = items->BoundingBox();
  }
  return FWorldBox.Box;
}

// Chains the two handlers: OnMoveTest runs only if OnWorldMoveTest did not refuse, and it receives
// the position that one may have corrected. With neither set, the move is accepted as proposed and
// no camera is needed.
bool TOstrelNavigation::CheckMove(const TVector3& proposedNewPos, TVector3& newPos, float radius,
                                  bool becauseOfGravity) {
  newPos = proposedNewPos;
  bool result = true;
  if (OnWorldMoveTest) {
    const TVector3 oldPos = Camera().Position();
    result = OnWorldMoveTest(this, oldPos, proposedNewPos, newPos, radius, becauseOfGravity);
  }
  if (result && OnMoveTest) {
    const TVector3 oldPos = Camera().Position();
    const TVector3 corrected = newPos;
    result = OnMoveTest(this, oldPos, corrected, newPos, radius, becauseOfGravity);
  }
  return result;
}

bool TOstrelNavigation::CheckHeight(const TVector3& position, bool& isAbove, float& aboveHeight,
                                    TTriangle*& aboveGround) {
  if (OnWorldHeight) {
    // Preset to "nothing below", so a handler that leaves the height and triangle alone still
    // gives defined values.
    isAbove = false;
    aboveHeight = std::numeric_limits<float>::max();
    aboveGround = nullptr;
    isAbove = OnWorldHeight(this, position, isAbove, aboveHeight, aboveGround);
    return isAbove;
  }
  isAbove = false;
  aboveHeight = std::numeric_limits<float>::max();
  aboveGround = nullptr;
  return false;
}

TOstrelCamera& TOstrelNavigation::Camera() const {
  if (!FViewport) throw EViewportNotAssigned("Viewport not assigned, cannot get Camera properties");
  return FViewport->NavigationCamera();
}

bool TOstrelNavigation::MouseDraggingActive() const {
  return FInput.Contains(TNavigationInputKind::nikMouseDragging) && !(FViewport && FViewport->PointingDevicePressed());
}

TNavigationKind TOstrelNavigation::NavigationKind() const { return TNavigationKind::nkNone; }

bool TOstrelNavigation::GetExists() const {
  if (!TOstrelUserInterface::GetExists()) return false;
  if (FViewport) {
    const TOstrelAbstractRootTransform* items = FViewport->NavigationItems();
    if (items && items->Paused()) return false;
  }
  return true;
}

bool TOstrelNavigation::Press(const TInputPressRelease& event) {
  const bool result = TOstrelUserInterface::Press(event);
  if (result) return result;
  if (event.EventType == TInputPressReleaseType::itMouseButton && MouseDraggingActive()) {
    FDragStart = Container() ? Container()->MousePosition() : event.Position;
    // Signed, so that Release can store -1 for no drag.
    FDragFinger = static_cast<int32_t>(event.FingerIndex);
  }
  return result;
}

bool TOstrelNavigation::Release(const TInputPressRelease& event) {
  if (event.EventType == TInputPressReleaseType::itMouseButton) FDragFinger = -1;
  return TOstrelUserInterface::Release(event);
}

void TOstrelNavigation::ClampPreferredHeight() {
  // Solves height * crouch fraction * (1 - bobbing amplitude) >= radius * 1.01, so the height
  // stays above the radius even when crouched at the lowest point of the bobbing. Radius 0.4,
  // amplitude 0.2 and fraction 0.5 give 0.404 / 0.4 = 1.01. The formula needs an amplitude below 1
  // and a fraction above 0.
  const float minimum = FRadius * 1.01f / ((1 - FBobbingAmplitude) * FCrouchFraction);
  if (FPreferredHeight < minimum) FPreferredHeight = minimum;
}

// Copies settings only: the viewport, the handlers and a drag in progress stay as they are. A null
// source or one of another kind throws before anything changes.
void TOstrelNavigation::Assign(const TObject* source) {
  const auto* s = source ? dynamic_cast<const TOstrelNavigation*>(source) : nullptr;
  if (!s)
    throw EConvertError(Format("Cannot assign a %s to a %s", source ? source->ClassName() : "nil", ClassName()));
  SetRadius(s->FRadius);
  SetInput(s->FInput);
  FPreferredHeight = s->FPreferredHeight;
  FMoveHorizontalSpeed = s->FMoveHorizontalSpeed;
  FMoveVerticalSpeed = s->FMoveVerticalSpeed;
  FMoveSpeed = s->FMoveSpeed;
  FBobbingAmplitude = s->FBobbingAmplitude;
  FBobbingPeriod = s->FBobbingPeriod;
  FStepHeight = s->FStepHeight;
  FModelBox = s->FModelBox;
  FCrouchFraction = s->FCrouchFraction;
  // Comes last, since the minimum depends on the radius, bobbing amplitude and crouch fraction
  // copied above.
  ClampPreferredHeight();
}

TInputShortcut* TOstrelNavigation::CreateShortcut(const std::string& name, TKey key1, TKey key2,
                                                  std::string_view keyString, bool mouseButtonUse,
                                                  TOstrelMouseButton mouseButton) {
  // Owned by this navigation, so callers keep the plain pointer without deleting it.
  auto* shortcut = new TInputShortcut(this, "", name, TInputShortcutGroup::sgLocal);
  shortcut->SetSubComponent(true);
  shortcut->AssignDefault(key1, key2, keyString, mouseButtonUse, mouseButton);
  return shortcut;
}

bool TOstrelNavigation::IsPressed(const TInputShortcut* shortcut) const {
  return Container() && shortcut->IsPressed(*Container());
}

TModifierKeys TOstrelNavigation::HeldModifiers() const {
  return Container() ? Container()->Pressed().Modifiers() : TModifierKeys{};
}

float TOstrelNavigation::ContainerDpi(float fallback) const { return Container() ? Container()->Dpi() : fallback; }

bool TOstrelNavigation::SetCameraView(TOstrelCamera& camera, const TVector3& position, const TVector3& direction,
                                      const TVector3& up) {
  // All or nothing: a single NaN or infinity leaves the camera untouched and gives false, as such
  // a value would spread into later moves computed from the view.
  if (!VectorIsFinite(position) || !VectorIsFinite(direction) || !VectorIsFinite(up)) return false;
  camera.SetView(position, direction, up, true);
  return true;
}

bool TOstrelNavigation::SetCameraView(TOstrelCamera& camera, const TVector3& direction, const TVector3& up) {
  if (!VectorIsFinite(direction) || !VectorIsFinite(up)) return false;
  camera.SetView(direction, up, true);
  return true;
}

bool TOstrelNavigation::SetCameraPosition(TOstrelCamera& camera, const TVector3& position) {
  if (!VectorIsFinite(position)) return false;
  camera.SetPosition(position);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TOstrelMouseLookNavigation

TOstrelMouseLookNavigation::TOstrelMouseLookNavigation(TComponent* owner) : TOstrelNavigation(owner) {}

void TOstrelMouseLookNavigation::SetMouseLook(bool value) {
  if (FMouseLook == value) return;
  FMouseLook = value;
  SetCursor(value ? TMouseCursor::mcForceNone : TMouseCursor::mcDefault);
  if (Container()) Container()->MouseLookReset();
}

bool TOstrelMouseLookNavigation::Motion(const TInputMotion& event) {
  if (TOstrelNavigation::Motion(event)) return true;
  // Mouse look depends on nikKeys, not on nikMouseDragging, and only finger 0 steers it.
  if (event.FingerIndex != 0 || !Input().Contains(TNavigationInputKind::nikKeys) || !FMouseLook) return false;
  TOstrelContainer* container = Container();
  // The delta is measured from the container's centre: without a size it means nothing.
  if (!container || !container->Focused() || !ContainerSizeKnown() || container->Width() <= 0 ||
      container->Height() <= 0)
    return false;
  // While an animation is set on the camera, the motion is left unhandled and no delta is taken.
  if (Camera().Animation()) return false;
  TVector2 delta = container->MouseLookDelta(event);
  if (!std::isfinite(delta.Data[0]) || !std::isfinite(delta.Data[1]) ||
      (delta.Data[0] == 0 && delta.Data[1] == 0))
    return false;
  // With inversion and both sensitivities at 0.5, a delta of (4, -2) becomes (4, 2) and then (2,
  // 1).
  if (FInvertVerticalMouseLook) delta.Data[1] = -delta.Data[1];
  delta.Data[0] *= FMouseLookHorizontalSensitivity;
  delta.Data[1] *= FMouseLookVerticalSensitivity;
  ApplyMouseLookDelta(delta);
  return ExclusiveEvents();
}

void TOstrelMouseLookNavigation::ApplyMouseLookDelta(const TVector2&) {}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelNavigationProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterOstrelUIControlsProperties();
    // Must match SetFullSize(true) in the constructor, or the declared default would differ from
    // the value new objects start with.
    RedeclarePropertyDefault(TOstrelNavigation::StaticClass(), "FullSize", true);
  });
}

void InitializeOstrelNavigation() { RegisterOstrelNavigationProperties(); }

void FinalizeOstrelNavigation() {}

}  // namespace ostrel
