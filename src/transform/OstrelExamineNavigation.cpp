/*
 * Turns keys, mouse drags, the wheel, touch gestures and a 3D mouse into camera moves around the
 * model box. The camera holds the view: a handler reads it as a translation and a rotation of the
 * model with GetExamineVectors, changes that pair, and writes it back with SetExamineVectors, so a
 * pair read before another write is stale and must not be stored. Zoom does its own read and
 * write, or changes the orthographic scale instead. SpinSpeeds is the state kept between frames:
 * key steps change it while RotationAccelerate is on, and Update applies it. The 2D variant reuses
 * all of this with rotation off and other buttons.
 */
#include "transform/OstrelExamineNavigation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "transform/OstrelInternalTransformProperties.h"
#include "transform/OstrelInternalTransformVectors.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

using internal_transform::EqualComponents;
using internal_transform::VectorIsFinite;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
const TVector3 AxisX(1, 0, 0), AxisY(0, 1, 0), AxisZ(0, 0, 1);

const char* const AxisNames[3] = {"X", "Y", "Z"};

// Default keys of the move and rotate shortcuts by axis, decreasing and increasing.
const TKey MoveKeys[3][2] = {
    {TKey::keyArrowLeft, TKey::keyArrowRight}, {TKey::keyArrowDown, TKey::keyArrowUp}, {TKey::keyNone, TKey::keyNone}};
// Rows are the turning axes X, Y, Z, so the vertical arrows turn around X and the horizontal ones
// around Y. Z has shortcuts too, but no key until one is assigned. The arrows are shared with
// MoveKeys; Update tells the two uses apart by the Ctrl key.
const TKey RotateKeys[3][2] = {
    {TKey::keyArrowUp, TKey::keyArrowDown}, {TKey::keyArrowLeft, TKey::keyArrowRight}, {TKey::keyNone, TKey::keyNone}};

// The camera is orthographic for zooming when its projection has no perspective division.
bool ProjectionIsOrthographic(const TOstrelCamera& camera) { return camera.ProjectionMatrix().Data[2][3] == 0; }

// The box size that scales moves: its average size, or 1 for an empty or zero-size box.
float MoveScale(const TBox3D& box) { return box.IsEmptyOrZero() ? 1 : box.AverageSize(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelExamineNavigation

TOstrelExamineNavigation::TOstrelExamineNavigation(TComponent* owner) : TOstrelNavigation(owner) {
  // Registration runs at most once, so calling it from the constructor makes the properties
  // available even when an object is created before the module is initialised.
  RegisterOstrelExamineNavigationProperties();
  for (int axis = 0; axis < 3; ++axis)
    for (int increase = 0; increase < 2; ++increase) {
      // Builds names such as "Input_MoveXDec" and "Input_RotateZInc". The index order (axis, then
      // 0 for decreasing and 1 for increasing) must match the key tables and the sign choice in
      // Update.
      const std::string suffix = std::string(AxisNames[axis]) + (increase ? "Inc" : "Dec");
      FInputMove[axis][increase] = CreateShortcut("Input_Move" + suffix, MoveKeys[axis][increase]);
      FInputRotate[axis][increase] = CreateShortcut("Input_Rotate" + suffix, RotateKeys[axis][increase]);
    }
  FInputScaleLarger = CreateShortcut("Input_ScaleLarger", TKey::keyNumpadPlus, TKey::keyNone, "+");
  FInputScaleSmaller = CreateShortcut("Input_ScaleSmaller", TKey::keyNumpadMinus, TKey::keyNone, "-");
  FInputHome = CreateShortcut("Input_Home", TKey::keyNone);
  // Reacts to the space key and also to a left mouse press, so a click stops a spinning model.
  FInputStopRotating =
      CreateShortcut("Input_StopRotating", TKey::keySpace, TKey::keyNone, "", true, TOstrelMouseButton::buttonLeft);
  FGestures = std::make_unique<TOstrelPinchPanGestureRecognizer>();
  // The recogniser is owned by this object and calls back into it, so the bound pointer lives at
  // least as long as the recogniser needs it.
  FGestures->OnGesture = MakeMethod(this, &TOstrelExamineNavigation::Gesture);
}

// The shortcuts are owned components, freed with the other owned ones.
TOstrelExamineNavigation::~TOstrelExamineNavigation() = default;

// A real change of mode drops the spin, since otherwise speeds gathered in one mode would go on
// turning the model in the other. Setting the value it already has leaves a running spin alone.
void TOstrelExamineNavigation::SetRotationAccelerate(bool value) {
  if (FRotationAccelerate == value) return;
  FRotationAccelerate = value;
  FSpinSpeeds = TVector3(0, 0, 0);
}

// The pivot of all rotation. An empty box gives the world origin, so the examine vectors stay
// defined without a model.
TVector3 TOstrelExamineNavigation::ModelCenter() const {
  const TBox3D box = ModelBox();
  return box.IsEmpty() ? TVector3(0, 0, 0) : box.Center();
}

// The rotation is the inverse of the camera's orientation, so it takes world vectors into the
// camera's axes. The translation is chosen so that translation + centre is the box centre as seen
// from the camera. With the default orientation, centre (1, 0, 0) and camera (1, 0, 10), the
// rotation is the identity, the centre is seen at (0, 0, -10) and the translation is (-1, 0, -10).
void TOstrelExamineNavigation::GetExamineVectors(TVector3& translation, TQuaternion& rotation) const {
  const TOstrelCamera& camera = Camera();
  const TVector3 center = ModelCenter();
  rotation = OrientationQuaternionFromDirectionUp(camera.Direction(), camera.Up()).Conjugate();
  translation = rotation.Rotate(center - camera.Position()) - center;
}

// Solves the translation formula of GetExamineVectors for the position; the two must change
// together. With the same example, translation + centre is (0, 0, -10), its negative (0, 0, 10),
// and adding the centre gives (1, 0, 10) back. The rotation must have unit length, because the
// conjugate stands in for the inverse.
TVector3 TOstrelExamineNavigation::PositionFromExamineVectors(const TVector3& translation,
                                                             const TQuaternion& rotation) const {
  const TVector3 center = ModelCenter();
  return center + rotation.Conjugate().Rotate(-(translation + center));
}

void TOstrelExamineNavigation::SetExamineVectors(const TVector3& translation, const TQuaternion& rotation) {
  TQuaternion unit = rotation;
  // Callers multiply small turns onto the rotation and may pass it slightly off unit length.
  // Normalising here keeps the conjugate a true inverse and stops the error from growing over many
  // steps.
  unit.Normalize();
  const TQuaternion orientation = unit.Conjugate();
  // The orientation turns the camera's default direction (0, 0, -1) and default up (0, 1, 0) into
  // the new ones, the reverse of how GetExamineVectors obtained it.
  SetCameraView(Camera(), PositionFromExamineVectors(translation, unit), orientation.Rotate(TVector3(0, 0, -1)),
                orientation.Rotate(TVector3(0, 1, 0)));
}

// A positive factor zooms in. The result tells whether the view or the scale was changed; input
// handlers use it to decide whether an event was handled. An empty or zero-size box refuses, since
// it gives no distance to scale by.
bool TOstrelExamineNavigation::Zoom(float factor) {
  if (!std::isfinite(factor)) return false;
  const TBox3D box = ModelBox();
  if (box.IsEmptyOrZero()) return false;
  TOstrelCamera& camera = Camera();
  // The test reads the projection matrix, not ProjectionType. A camera whose matrix is still the
  // initial identity therefore counts as orthographic and has its scale changed rather than its
  // position.
  if (ProjectionIsOrthographic(camera)) {
    // The exponential makes equal steps in and out cancel: 0.1 multiplies the scale by about 0.905
    // and -0.1 by about 1.105. The scale can approach 0 but not cross it.
    const float scale = std::exp(-factor) * camera.Orthographic()->Scale();
    // Extreme factors overflow or underflow in single precision: -100 gives infinity and 200 gives
    // 0. Storing either would leave a scale from which no later multiplication could recover.
    if (!std::isfinite(scale) || !(scale > 0)) return false;
    camera.Orthographic()->SetScale(scale);
    return true;
  }
  TVector3 translation;
  TQuaternion rotation;
  GetExamineVectors(translation, rotation);
  // The model lies at negative z in front of the camera, so adding to z brings it nearer. With an
  // average size of 4, a factor of 0.1 moves it by 0.4, whatever the distance.
  translation.Data[2] += box.AverageSize() * factor;
  // Zooming in through the box centre would leave the box behind the camera.
  if (factor > 0 &&
      box.PointDistance(PositionFromExamineVectors(translation, rotation)) > box.PointDistance(camera.Position()))
    return false;
  SetExamineVectors(translation, rotation);
  return true;
}

// Returns false when nothing was spinning, which lets Press pass the same click or key on to
// others.
bool TOstrelExamineNavigation::StopRotating() {
  if (FSpinSpeeds.IsPerfectlyZero()) return false;
  FSpinSpeeds = TVector3(0, 0, 0);
  return true;
}

TNavigationKind TOstrelExamineNavigation::NavigationKind() const {
  if (Input().Empty()) return TNavigationKind::nkNone;
  return FTurntable ? TNavigationKind::nkTurntable : TNavigationKind::nkExamine;
}

// Without acceleration the turn goes straight into the rotation, which the caller has to store.
// With acceleration only the spin speed changes and the rotation is left as it was; the turn shows
// from the next Update on.
void TOstrelExamineNavigation::RotationStep(int axis, float sign, float secondsPassed, TQuaternion& rotation) {
  if (!FRotationEnabled) return;
  const TVector3* axes[3] = {&AxisX, &AxisY, &AxisZ};
  if (!FRotationAccelerate) {
    rotation = QuatFromAxisAngle(*axes[axis], sign * FRotationSpeed * secondsPassed) * rotation;
    return;
  }
  float& speed = FSpinSpeeds.Data[axis];
  // The speed is signed, so holding the opposite key first slows the spin and then reverses it.
  // The clamp bounds it in both directions.
  speed = std::clamp(speed + sign * FRotationAccelerationSpeed * secondsPassed, -MaxSpinSpeed, MaxSpinSpeed);
}

void TOstrelExamineNavigation::Update(float secondsPassed, bool& handleInput) {
  // The inherited part runs first and may clear handleInput, which then holds back the keys below
  // but not a running spin.
  TOstrelNavigation::Update(secondsPassed, handleInput);
  // A time that is not a number would stay in SpinSpeeds for good.
  if (Camera().Animation() || !std::isfinite(secondsPassed)) return;

  const TBox3D box = ModelBox();
  TVector3 translation;
  TQuaternion rotation;
  GetExamineVectors(translation, rotation);
  // The view is set back only when something moved it: setting it every frame would move the
  // camera by rounding and report a change every frame.
  bool changed = false;

  if (FRotationEnabled && !FSpinSpeeds.IsPerfectlyZero()) {
    const float dt = secondsPassed;
    // Multiplying on the left turns the model around the camera's axis, after the rotation it
    // already has. Multiplying on the right turns it around the world's axis first. The turntable
    // uses the right side for Y, so the model keeps turning around the world's vertical however
    // far it is tilted.
    if (FSpinSpeeds.Data[0] != 0) rotation = QuatFromAxisAngle(AxisX, FSpinSpeeds.Data[0] * dt) * rotation;
    if (FSpinSpeeds.Data[1] != 0) {
      const TQuaternion turn = QuatFromAxisAngle(AxisY, FSpinSpeeds.Data[1] * dt);
      rotation = FTurntable ? rotation * turn : turn * rotation;
    }
    if (FSpinSpeeds.Data[2] != 0) rotation = QuatFromAxisAngle(AxisZ, FSpinSpeeds.Data[2] * dt) * rotation;
    rotation.Normalize();
    changed = true;
  }

  const bool keys = Input().Contains(TNavigationInputKind::nikKeys);
  if (handleInput && keys) {
    // Distance scales with the model and the frame time: at speed 1, a box of average size 4 and
    // 0.02 s give 0.08. An empty box counts as size 1, so the keys still move the view without a
    // model.
    const float amount = FKeysMoveSpeed * secondsPassed * MoveScale(box);
    const TModifierKeys modifiers = HeldModifiers();
    // Moving needs Ctrl alone and rotating needs no modifier at all; any other combination does
    // neither.
    if (modifiers == TModifierKeys{TModifierKey::mkCtrl} && FMoveEnabled) {
      for (int axis = 0; axis < 3; ++axis)
        for (int increase = 0; increase < 2; ++increase)
          if (IsPressed(FInputMove[axis][increase])) {
            translation.Data[axis] += increase ? amount : -amount;
            // The flag is not tested again inside the loops, so two keys held together both act
            // and move diagonally. It holds back the zoom keys below and is handed back to the
            // caller.
            handleInput = !ExclusiveEvents();
            changed = true;
          }
    } else if (modifiers.Empty() && FRotationEnabled) {
      for (int axis = 0; axis < 3; ++axis)
        for (int increase = 0; increase < 2; ++increase)
          if (IsPressed(FInputRotate[axis][increase])) {
            RotationStep(axis, increase ? 1.0f : -1.0f, secondsPassed, rotation);
            handleInput = !ExclusiveEvents();
            // An accelerated step has altered only SpinSpeeds, so by itself it gives no reason to
            // write the view.
            changed = changed || !FRotationAccelerate;
          }
    }
  }

  // Must come before the zoom keys: Zoom reads the view from the camera again, and storing this
  // pair afterwards would undo the zoom.
  if (changed) SetExamineVectors(translation, rotation);

  if (handleInput && keys && FZoomEnabled) {
    if (IsPressed(FInputScaleLarger)) {
      // Ten average sizes per second, so a frame of 0.02 s zooms by a factor of 0.2.
      Zoom(10 * secondsPassed);
      handleInput = !ExclusiveEvents();
    }
    if (IsPressed(FInputScaleSmaller)) {
      Zoom(-10 * secondsPassed);
      handleInput = !ExclusiveEvents();
    }
  }
}

bool TOstrelExamineNavigation::Press(const TInputPressRelease& event) {
  if (TOstrelNavigation::Press(event)) return true;
  // No input here starts a change while the camera animates, and any held modifier turns these
  // shortcuts off.
  if (Camera().Animation() || !HeldModifiers().Empty()) return false;
  // Gestures get the press before the shortcuts, so a press the recogniser takes neither stops a
  // spin nor goes home.
  if (Input().Contains(TNavigationInputKind::nikGestures) && FGestures->Press(event)) return ExclusiveEvents();
  if (!Input().Contains(TNavigationInputKind::nikKeys)) return false;
  if (event.EventType == TInputPressReleaseType::itMouseWheel)
    return FZoomEnabled && Zoom(event.MouseWheelScroll / (FTurntable ? 30.0f : 10.0f)) && ExclusiveEvents();
  // The spin stops whether or not events are exclusive; ExclusiveEvents decides only what is
  // reported to the caller.
  if (FInputStopRotating->IsEvent(event)) return StopRotating() && ExclusiveEvents();
  if (FInputHome->IsEvent(event)) {
    Camera().ResetToInitial();
    return ExclusiveEvents();
  }
  return false;
}

bool TOstrelExamineNavigation::Release(const TInputPressRelease& event) {
  bool result = TOstrelNavigation::Release(event);
  // The recogniser is told of the release even when the inherited handler took it, so that it does
  // not go on tracking a lifted finger.
  if (Input().Contains(TNavigationInputKind::nikGestures) && FGestures->Release(event)) result = true;
  return result;
}

// Changes only the rotation passed in; the caller stores it. The caller must also have made sure
// that dpi is positive and finite, and that a known container size is above 0, because all of them
// are divisors here.
void TOstrelExamineNavigation::DragRotation(const TInputMotion& event, float dpi, TQuaternion& rotation) const {
  // dx grows to the right, while dy is old minus new and so grows as y falls.
  const float dx = event.Position.Data[0] - event.OldPosition.Data[0];
  const float dy = event.OldPosition.Data[1] - event.Position.Data[1];
  // One inch of drag turns by k radians: at 96 dpi and k = 1, 96 pixels give 1 radian. On the
  // turntable, Y is applied on the world side and X on the camera side, which keeps the vertical
  // axis upright on the screen.
  auto basicStep = [&](float k) {
    const TQuaternion turnY = QuatFromAxisAngle(AxisY, dx * k / dpi);
    const TQuaternion turnX = QuatFromAxisAngle(AxisX, dy * k / dpi);
    rotation = FTurntable ? turnX * rotation * turnY : (turnX * turnY) * rotation;
  };
  if (!ContainerSizeKnown()) {
    basicStep(1);
    return;
  }
  const float width = static_cast<float>(Container()->Width());
  const float height = static_cast<float>(Container()->Height());
  if (FTurntable) {
    // The dpi cancels out inside basicStep, leaving 2 * Pi / width per pixel: a drag across the
    // whole width is one full turn on any screen. Vertical drags use the width too, so both
    // directions feel alike.
    basicStep(dpi * 2 * Pi / width);
    return;
  }
  // A trackball near the centre of the container, a spin around the view axis near its edges.
  const float w2 = width / 2, h2 = height / 2;
  // Offsets are divided by half the width and half the height, so the angle is measured as if the
  // container were square.
  auto angleAroundCenter = [&](const TVector2& p) {
    return std::atan2((p.Data[1] - h2) / h2, (p.Data[0] - w2) / w2);
  };
  // The angle jumps where it passes from Pi to -Pi. Going from 3.0 to -3.0 gives -6.0, which the
  // correction turns into the short way, about 0.28.
  float spin = angleAroundCenter(event.Position) - angleAroundCenter(event.OldPosition);
  if (spin > Pi) spin -= 2 * Pi;
  else if (spin < -Pi) spin += 2 * Pi;
  const TVector2 middle = (event.OldPosition + event.Position) * 0.5f;
  const TVector2 relative((middle.Data[0] - w2) / w2, (middle.Data[1] - h2) / h2);
  // The blend weight: 0 at the centre, 1 from the middle of an edge outwards. Halfway out, u is
  // 0.5 and half of each motion is applied. The cap keeps 1 - u from going negative in the
  // corners, which would reverse the trackball.
  const float u = std::min(relative.Length(), 1.0f);
  basicStep(1 - u);
  rotation = QuatFromAxisAngle(TVector3(0, 0, -1), u * spin) * rotation;
}

// Returns false, with the view unchanged, when the new translation is not finite.
bool TOstrelExamineNavigation::DragMove(const TInputMotion& event, float dpi) {
  TOstrelCamera& camera = Camera();
  TVector3 translation;
  TQuaternion rotation;
  GetExamineVectors(translation, rotation);
  if (FExactMovement && camera.ProjectionType() == TProjectionType::ptOrthographic &&
      EqualComponents(camera.Direction(), TVector3(0, 0, -1)) && EqualComponents(camera.Up(), TVector3(0, 1, 0)) &&
      Viewport()) {
    // With the camera in its default orientation, view axes and world axes agree, so the world
    // distance between the two pointer positions can be added directly and the model follows the
    // pointer exactly. Both positions are converted before the view changes.
    const TVector2 move =
        Viewport()->PositionTo2DWorld(event.Position) - Viewport()->PositionTo2DWorld(event.OldPosition);
    translation += TVector3(move.Data[0], move.Data[1], 0);
  } else {
    // At 96 dpi a drag of 192 pixels moves the model by its average size times FDragMoveSpeed.
    const float s = ModelBox().AverageSize() * FDragMoveSpeed / (2 * dpi);
    translation += TVector3((event.Position.Data[0] - event.OldPosition.Data[0]) * s,
                            (event.Position.Data[1] - event.OldPosition.Data[1]) * s, 0);
  }
  if (!VectorIsFinite(translation)) return false;
  SetExamineVectors(translation, rotation);
  return true;
}

bool TOstrelExamineNavigation::Motion(const TInputMotion& event) {
  if (TOstrelNavigation::Motion(event)) return true;
  const float dpi = ContainerDpi(96);
  if (Input().Contains(TNavigationInputKind::nikGestures) && FGestures->Motion(event, dpi)) return ExclusiveEvents();

  TOstrelContainer* container = Container();
  if (!container || container->MousePressed().Empty()) return false;
  // Only the finger that began the drag moves the view; other fingers are ignored.
  if (!MouseDraggingActive() || static_cast<int64_t>(event.FingerIndex) != FDragFinger) return false;
  if (Camera().Animation()) return false;
  // Pixels become angles and distances through the dots per inch and the container's size:
  // without them nothing moves.
  if (!(dpi > 0) || !std::isfinite(dpi)) return false;
  if (ContainerSizeKnown() && (container->Width() <= 0 || container->Height() <= 0)) return false;

  const TOstrelMouseButtons pressed = container->MousePressed();
  // Only Ctrl and Shift are looked at, so other held modifiers do not disturb a drag.
  const TModifierKeys modifiers = HeldModifiers() * TModifierKeys{TModifierKey::mkCtrl, TModifierKey::mkShift};
  const bool none = modifiers.Empty();
  const bool ctrlOnly = modifiers == TModifierKeys{TModifierKey::mkCtrl};
  const bool shiftOnly = modifiers == TModifierKeys{TModifierKey::mkShift};
  const bool left = pressed.Contains(TOstrelMouseButton::buttonLeft);
  TOstrelMouseButton button;
  // Maps the buttons to a single one, for mice that lack some: left with Ctrl acts as right, left
  // with Shift as middle. Without modifiers left wins over right, and right over middle. Left with
  // both Ctrl and Shift matches nothing.
  if (left && none) button = TOstrelMouseButton::buttonLeft;
  else if ((pressed.Contains(TOstrelMouseButton::buttonRight) && none) || (left && ctrlOnly))
    button = TOstrelMouseButton::buttonRight;
  else if ((pressed.Contains(TOstrelMouseButton::buttonMiddle) && none) || (left && shiftOnly))
    button = TOstrelMouseButton::buttonMiddle;
  else return false;

  if (FRotationEnabled && button == MouseButtonRotate) {
    TVector3 translation;
    TQuaternion rotation;
    GetExamineVectors(translation, rotation);
    DragRotation(event, dpi, rotation);
    SetExamineVectors(translation, rotation);
    return ExclusiveEvents();
  }
  // A refused zoom falls through to the move below, which matters when both are set to the same
  // button. Lowering y by 19.2 pixels at 96 dpi gives a factor of 0.1.
  if (FZoomEnabled && button == MouseButtonZoom &&
      Zoom((event.OldPosition.Data[1] - event.Position.Data[1]) / (2 * dpi)))
    return ExclusiveEvents();
  if (FMoveEnabled && button == MouseButtonMove && !ModelBox().IsEmpty()) {
    DragMove(event, dpi);
    return ExclusiveEvents();
  }
  return false;
}

// Each axis acts only beyond a dead zone of 5, so a device at rest does not drift. The event still
// counts as handled inside the dead zone.
bool TOstrelExamineNavigation::Mouse3DTranslation(double x, double y, double z, double length, float secondsPassed) {
  if (!Input().Contains(TNavigationInputKind::nik3DMouse)) return false;
  const TBox3D box = ModelBox();
  if (!FMoveEnabled || box.IsEmptyOrZero()) return false;
  // For example, 0.02 s and a length of 250 give 0.001, so x = 100 moves the model by a tenth of
  // its average size.
  const float f = static_cast<float>(secondsPassed * length / 5000);
  const float size = box.AverageSize();
  if (std::fabs(x) > 5 || std::fabs(y) > 5) {
    TVector3 translation;
    TQuaternion rotation;
    GetExamineVectors(translation, rotation);
    if (std::fabs(x) > 5) translation.Data[0] += f * static_cast<float>(x) * size;
    if (std::fabs(y) > 5) translation.Data[1] += f * static_cast<float>(y) * size;
    SetExamineVectors(translation, rotation);
  }
  // Runs after the sideways move has been stored, because Zoom starts from the camera's current
  // view.
  if (std::fabs(z) > 5) Zoom(f * static_cast<float>(z) * 0.5f);
  return true;
}

bool TOstrelExamineNavigation::Mouse3DRotation(double x, double y, double z, double angle, float secondsPassed) {
  if (!Input().Contains(TNavigationInputKind::nik3DMouse)) return false;
  if (!FRotationEnabled) return false;
  const float f = static_cast<float>(secondsPassed * angle);
  TVector3 translation;
  TQuaternion rotation;
  GetExamineVectors(translation, rotation);
  bool applied = false;
  // Smaller components are ignored as noise. The three turns build on each other in the order X,
  // Y, Z and are stored together once.
  if (std::fabs(x) > 0.4) {
    rotation = QuatFromAxisAngle(AxisX, static_cast<float>(x) * f) * rotation;
    applied = true;
  }
  if (std::fabs(y) > 0.4) {
    const TQuaternion turn = QuatFromAxisAngle(AxisY, static_cast<float>(y) * f);
    rotation = FTurntable ? rotation * turn : turn * rotation;
    applied = true;
  }
  // A turntable takes no roll, which would tilt its vertical axis.
  if (std::fabs(z) > 0.4 && !FTurntable) {
    rotation = QuatFromAxisAngle(AxisZ, static_cast<float>(z) * f) * rotation;
    applied = true;
  }
  if (applied) SetExamineVectors(translation, rotation);
  return true;
}

void TOstrelExamineNavigation::Gesture(TOstrelPinchPanGestureRecognizer* sender) {
  if (sender->GestureKind == TOstrelGestureKind::gkPinch && FZoomEnabled) {
    const float s = sender->PinchScaleFactor;
    if (!(s > 0) || !std::isfinite(s)) return;
    // Makes pinching in and out symmetric: a scale of 1.1 gives 4 and 1 / 1.1 gives -4, so
    // opposite pinches ask for opposite factors. A scale of 1 gives 0.
    const float c = s > 1 ? (s - 1) * 40 : (1 / s - 1) * -40;
    Zoom(c / (FTurntable ? 30.0f : 10.0f));
  } else if (sender->GestureKind == TOstrelGestureKind::gkPan && FMoveEnabled) {
    const TBox3D box = ModelBox();
    const float dpi = ContainerDpi(100);
    if (box.IsEmpty() || !(dpi > 0) || !std::isfinite(dpi)) return;
    const float s = box.AverageSize() * FDragMoveSpeed / (2 * dpi);
    // Uses the change since the previous pan event, not the whole offset, since the earlier part
    // is already in the camera's view.
    const TVector2 pan = (sender->PanOffset - sender->PanOldOffset) * s;
    TVector3 translation;
    TQuaternion rotation;
    GetExamineVectors(translation, rotation);
    translation += TVector3(pan.Data[0], pan.Data[1], 0);
    if (VectorIsFinite(translation)) SetExamineVectors(translation, rotation);
  }
}

TPropertySections TOstrelExamineNavigation::PropertySections(const std::string& propertyName) const {
  if (propertyName == "MoveEnabled" || propertyName == "RotationEnabled" || propertyName == "ZoomEnabled" ||
      propertyName == "RotationAccelerate" || propertyName == "ExactMovement")
    return {TPropertySection::psBasic};
  return TOstrelNavigation::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrel2DNavigation

TOstrel2DNavigation::TOstrel2DNavigation(TComponent* owner) : TOstrelExamineNavigation(owner) {
  // Without rotation the left button is free, so it moves the view.
  SetRotationEnabled(false);
  MouseButtonMove = TOstrelMouseButton::buttonLeft;
  MouseButtonZoom = TOstrelMouseButton::buttonMiddle;
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelExamineNavigationProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The inherited properties are registered first. The flag makes later calls do nothing, which
    // lets the constructor and the module initialisation both call this.
    RegisterOstrelNavigationProperties();
    using C = TOstrelExamineNavigation;
    using K = TPropertyKind;
    const TClassInfo& c = C::StaticClass();
    const auto add = &internal_transform::PublishWithDefault;
    add(c, PublishedProperty("MoveEnabled", K::pkBoolean, &C::MoveEnabled, &C::SetMoveEnabled), true);
    add(c, PublishedProperty("RotationEnabled", K::pkBoolean, &C::RotationEnabled, &C::SetRotationEnabled), true);
    add(c, PublishedProperty("ZoomEnabled", K::pkBoolean, &C::ZoomEnabled, &C::SetZoomEnabled), true);
    add(c, PublishedProperty("ExactMovement", K::pkBoolean, &C::ExactMovement, &C::SetExactMovement), true);
    add(c, PublishedProperty("RotationAccelerate", K::pkBoolean, &C::RotationAccelerate, &C::SetRotationAccelerate),
        true);
    // Matches the value the 2D constructor sets; the two must be changed together.
    RedeclarePropertyDefault(TOstrel2DNavigation::StaticClass(), "RotationEnabled", false);
  });
}

void InitializeOstrelExamineNavigation() {
  RegisterOstrelExamineNavigationProperties();
  RegisterSerializableClass(TOstrelExamineNavigation::StaticClass(), "Examine");
  RegisterSerializableClass(TOstrel2DNavigation::StaticClass(), "2D");
}

// Undoes the registrations in reverse order, with the same class and name pairs. The published
// properties stay registered.
void FinalizeOstrelExamineNavigation() {
  UnregisterSerializableClass(TOstrel2DNavigation::StaticClass(), "2D");
  UnregisterSerializableClass(TOstrelExamineNavigation::StaticClass(), "Examine");
}

}  // namespace ostrel
