/*
 * Turns held keys, mouse drags, the wheel and a 3D mouse into camera moves and turns, and with
 * gravity on keeps the camera at eye height over the ground by growing, falling and jumping. Moves
 * end in MoveBy, which asks about collisions and step height before it sets the position. Update
 * first clears the per-frame flags, then applies keys and drag, and calls GravityStep last,
 * because that step reads what the moves left behind. Jump only sets state, which later
 * GravityStep calls carry out. The functions at the end publish the properties and register the
 * class as both Walk and Fly.
 */
#include "transform/OstrelWalkNavigation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "transform/OstrelInternalTransformProperties.h"
#include "transform/OstrelInternalTransformVectors.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

using internal_transform::VectorIsFinite;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
constexpr float HalfPi = Pi / 2;
// Degrees to radians.
constexpr float Deg = Pi / 180;
// 3 degrees: one wheel step of looking up or down.
constexpr float WheelLookAngle = 0.0523599f;
// Pixels of a mouse drag that do nothing.
constexpr float DragDeadZone = 5;

// Rounds down rather than toward zero, so a negative phase still lands in 0..1: -0.25 gives 0.75.
float Fraction(float phase) { return phase - std::floor(phase); }

// The angle between two unit vectors.
float AngleOfUnitVectors(const TVector3& a, const TVector3& b) {
  // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN,
  // so it is clamped first.
  return std::acos(std::clamp(TVector3::DotProduct(a, b), -1.0f, 1.0f));
}

// Makes a walk navigation fly: the creation hook of the "Fly" registration.
void MakeFly(TObject* sender) {
  // The cast gives null for a sender of another class, which is then left alone.
  if (auto* walk = dynamic_cast<TOstrelWalkNavigation*>(sender)) walk->SetGravity(false);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TOstrelWalkNavigation::TOstrelWalkNavigation(TComponent* owner) : TOstrelMouseLookNavigation(owner) {
  // The constructor and InitializeOstrelWalkNavigation both ask for this; the once flag inside
  // makes the repeated calls cheap.
  RegisterOstrelWalkNavigationProperties();
  using K = TKey;
  FInputForward = CreateShortcut("Input_Forward", K::keyW, K::keyArrowUp);
  FInputBackward = CreateShortcut("Input_Backward", K::keyS, K::keyArrowDown);
  FInputLeftRotate = CreateShortcut("Input_LeftRotate", K::keyArrowLeft);
  FInputRightRotate = CreateShortcut("Input_RightRotate", K::keyArrowRight);
  FInputLeftStrafe = CreateShortcut("Input_LeftStrafe", K::keyA);
  FInputRightStrafe = CreateShortcut("Input_RightStrafe", K::keyD);
  // These two, like Input_GravityUp below, exist as shortcuts but start without a key, so they do
  // nothing until one is assigned.
  FInputUpRotate = CreateShortcut("Input_UpRotate", K::keyNone);
  FInputDownRotate = CreateShortcut("Input_DownRotate", K::keyNone);
  FInputIncreasePreferredHeight = CreateShortcut("Input_IncreasePreferredHeight", K::keyInsert);
  FInputDecreasePreferredHeight = CreateShortcut("Input_DecreasePreferredHeight", K::keyDelete);
  FInputGravityUp = CreateShortcut("Input_GravityUp", K::keyNone);
  FInputMoveSpeedInc = CreateShortcut("Input_MoveSpeedInc", K::keyNumpadPlus, K::keyNone, "+");
  FInputMoveSpeedDec = CreateShortcut("Input_MoveSpeedDec", K::keyNumpadMinus, K::keyNone, "-");
  // Jump and crouch serve two modes. With gravity they start a jump in Press and set FIsCrouching
  // in Update; without it the same held keys move the camera up and down through MoveVertical.
  FInputJump = CreateShortcut("Input_Jump", K::keySpace);
  FInputCrouch = CreateShortcut("Input_Crouch", K::keyC);
  FInputRun = CreateShortcut("Input_Run", K::keyShift);
}

// The shortcuts are owned components, freed with the other owned ones.
TOstrelWalkNavigation::~TOstrelWalkNavigation() = default;

// ---------------------------------------------------------------------------------------------
// Heights and queries

bool TOstrelWalkNavigation::UseBobbing() const { return FGravity && BobbingAmplitude() != 0; }

float TOstrelWalkNavigation::BaseHeight() const {
  return FIsCrouching ? PreferredHeight() * CrouchFraction() : PreferredHeight();
}

// The bob is a triangle wave over one phase cycle: -1 at phase 0, 0 at 0.25, 1 at 0.5 and back to
// -1 at 1. With a base of 2 and an amplitude of 0.05 the eye moves between 1.9 and 2.1. A settled
// phase is the low point, so a standing camera rests at 1.9, not at the base height.
float TOstrelWalkNavigation::EyeHeight() const {
  const float base = BaseHeight();
  if (!UseBobbing()) return base;
  const float p = Fraction(FBobbingPhase);
  const float wave = p <= 0.5f ? -1 + 4 * p : 3 - 4 * p;
  return base + base * BobbingAmplitude() * wave;
}

// One percent of the current eye height. Jump and GravityStep use it as a tolerance, so small
// rounding differences in the measured height do not switch the camera between growing and
// falling.
float TOstrelWalkNavigation::HeightMargin() const { return EyeHeight() * 0.01f; }

TNavigationKind TOstrelWalkNavigation::NavigationKind() const {
  if (Input().Empty()) return TNavigationKind::nkNone;
  return FGravity ? TNavigationKind::nkWalk : TNavigationKind::nkFly;
}

// Mouse look already turns the camera with the pointer, so dragging is off while it is on.
bool TOstrelWalkNavigation::MouseDraggingActive() const {
  return TOstrelMouseLookNavigation::MouseDraggingActive() && !MouseLook();
}

// The run key's own modifiers are taken out, otherwise holding Shift to run would count as a
// changed key set and block the normal movement keys.
TModifierKeys TOstrelWalkNavigation::ChangingModifiers() const { return HeldModifiers() - FInputRun->Modifiers(); }

int TOstrelWalkNavigation::RandomSign() { return std::uniform_int_distribution<int>(0, 1)(FRandom) ? 1 : -1; }

// Starts a jump only from a standing state with gravity on. The height is measured anew because
// the stored one dates from an earlier step and the camera may have moved since. The return value
// tells Press whether the key did something.
bool TOstrelWalkNavigation::Jump() {
  if (FIsJumping || FFalling || !FGravity) return false;
  CheckHeight(Camera().Position(), FIsAbove, FAboveHeight, FAboveGround);
  if (FAboveHeight > EyeHeight() + HeightMargin()) return false;
  FIsJumping = true;
  FJumpedHeight = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Moving

bool TOstrelWalkNavigation::MoveBy(const TVector3& delta, bool becauseOfGravity, bool checkStep) {
  // A delta with NaN or infinity would end up in the camera position, and later moves build on
  // that position.
  if (!VectorIsFinite(delta)) return false;
  TOstrelCamera& camera = Camera();
  const TVector3 position = camera.Position();
  TVector3 newPosition;
  bool allowed = CheckMove(position + delta, newPosition, Radius(), becauseOfGravity) && VectorIsFinite(newPosition);
  // The step limit applies only to walking moves over known ground; a StepHeight of 0 means no
  // limit here. FAboveHeight is the height over the ground at the old position, as last measured.
  if (allowed && FGravity && checkStep && StepHeight() != 0 && FIsAbove && StepHeight() < FAboveHeight) {
    bool isAbove;
    float height;
    TTriangle* ground;
    // With no ground found under the new position there is nothing to compare, so the move stays
    // allowed.
    if (CheckHeight(newPosition, isAbove, height, ground)) {
      const TVector3& up = camera.GravityUp();
      // Ground level is camera height minus height above ground, and this is the new ground level
      // minus the old one. Moving level from 1.8 above the ground to 1.2 above it gives a rise of
      // 0.6. The dot products take out the camera's own change in height, so going down a slope is
      // not mistaken for a step.
      const float rise = FAboveHeight - height -
                         (TVector3::DotProduct(up, position) - TVector3::DotProduct(up, newPosition));
      if (rise > StepHeight()) allowed = false;
    }
  }
  return allowed && SetCameraPosition(camera, newPosition);
}

TVector3 TOstrelWalkNavigation::ForwardDirection(const TVector3& direction) const {
  TVector3 result = direction;
  const TVector3& up = Camera().GravityUp();
  // Flattens the direction so that looking up or down does not lift the walk off the ground plane.
  // A direction parallel to the up vector has no flat part, so it is used as it is.
  if (FMoveAlongGravityUp && !VectorsParallel(result, up)) MakeVectorOrthogonalInPlane(result, up);
  return result;
}

void TOstrelWalkNavigation::MoveHorizontalAlong(const TVector3& direction, float seconds, float sign) {
  float amount = sign * MoveSpeed() * MoveHorizontalSpeed() * seconds;
  if (FIsJumping) amount *= FJumpMoveFactor;
  if (IsPressed(FInputRun)) amount *= 2;
  // The phase grows by one full cycle per BobbingPeriod seconds of movement. FBobbingAdvanced,
  // cleared in Update, keeps it to one advance per frame, so walking forward and strafing together
  // do not bob twice as fast.
  if (!FIsJumping && UseBobbing() && !FBobbingAdvanced && BobbingPeriod() > 0) {
    FBobbingPhase += seconds / BobbingPeriod();
    FBobbingAdvanced = true;
  }
  // Set before the move and whatever its result, so pushing against a wall still counts as walking
  // for GravityStep.
  FMovedHorizontally = true;
  MoveBy(ForwardDirection(direction) * amount, false, true);
}

void TOstrelWalkNavigation::MoveHorizontal(float seconds, float sign) {
  MoveHorizontalAlong(Camera().Direction(), seconds, sign);
}

void TOstrelWalkNavigation::MoveVertical(float seconds, float sign) {
  // With gravity on, GravityStep alone decides the height.
  if (FGravity) return;
  const TOstrelCamera& camera = Camera();
  const TVector3 direction = FMoveAlongGravityUp ? camera.GravityUp() : camera.Up();
  float amount = sign * MoveSpeed() * MoveVerticalSpeed() * seconds;
  if (IsPressed(FInputRun)) amount *= 2;
  MoveBy(direction * amount, false, false);
}

// Forward along the direction turned a quarter to the right (sign +1) or left (-1); the camera
// itself is not turned.
void TOstrelWalkNavigation::Strafe(float seconds, float sign) {
  const TOstrelCamera& camera = Camera();
  const TVector3 axis = FMoveAlongGravityUp ? GravityTurnAxis() : camera.Up();
  // The sign is used up in choosing the turn, so the move itself goes forward with sign 1.
  MoveHorizontalAlong(RotatePointAroundAxisRad(sign > 0 ? -HalfPi : HalfPi, camera.Direction(), axis), seconds, 1);
}

// ---------------------------------------------------------------------------------------------
// Turning

TVector3 TOstrelWalkNavigation::GravityTurnAxis() const {
  const TOstrelCamera& camera = Camera();
  const TVector3& up = camera.GravityUp();
  return TVector3::DotProduct(camera.Up(), up) < 0 ? -up : up;
}

void TOstrelWalkNavigation::RotateHorizontal(float angle) {
  if (!std::isfinite(angle)) return;
  if (FRotateAroundGravityUp) RotateAroundGravityUp(angle);
  else RotateAroundUp(angle);
}

void TOstrelWalkNavigation::RotateAroundGravityUp(float angle) {
  TOstrelCamera& camera = Camera();
  const TVector3 axis = GravityTurnAxis();
  const TVector3 oldDirection = camera.Direction();
  const TVector3 direction = RotatePointAroundAxisRad(angle, oldDirection, axis);
  const TVector3 up = RotatePointAroundAxisRad(angle, camera.Up(), axis);
  TVector3 position = camera.Position();
  // Keeps the point FHorizontalRotationPivot ahead of the camera in place: old position plus old
  // direction times the pivot equals new position plus new direction times the pivot. With a pivot
  // of 2 the camera circles a point 2 units ahead.
  if (FHorizontalRotationPivot != 0)
    position += oldDirection * FHorizontalRotationPivot - direction * FHorizontalRotationPivot;
  SetCameraView(camera, position, direction, up);
}

void TOstrelWalkNavigation::RotateAroundUp(float angle) {
  TOstrelCamera& camera = Camera();
  const TVector3 up = camera.Up();
  const TVector3 oldDirection = camera.Direction();
  const TVector3 direction = RotatePointAroundAxisRad(angle, oldDirection, up);
  TVector3 position = camera.Position();
  if (FHorizontalRotationPivot != 0) {
    // The pivot stays at its height over the ground plane.
    const TVector3& gravityUp = camera.GravityUp();
    TVector3 oldFlat = oldDirection, newFlat = direction;
    if (!VectorsParallel(oldFlat, gravityUp)) MakeVectorOrthogonalInPlane(oldFlat, gravityUp);
    if (!VectorsParallel(newFlat, gravityUp)) MakeVectorOrthogonalInPlane(newFlat, gravityUp);
    position += oldFlat * FHorizontalRotationPivot - newFlat * FHorizontalRotationPivot;
  }
  SetCameraView(camera, position, direction, up);
}

void TOstrelWalkNavigation::RotateVertical(float angle) {
  if (!std::isfinite(angle)) return;
  TOstrelCamera& camera = Camera();
  const TVector3 direction = camera.Direction(), up = camera.Up();
  const TVector3& gravityUp = camera.GravityUp();
  TVector3 axis;
  // This branch limits the view to stay at least FMinAngleToGravityUp away from straight up and
  // straight down. The other branch turns around the camera's own side axis with no limit, so the
  // view can go over the top.
  if (FRotateAroundGravityUp && FMinAngleToGravityUp != 0) {
    axis = TVector3::CrossProduct(direction, gravityUp);
    if (axis.IsZero()) {
      // Looking straight along the gravity up: the axis the initial view would turn around.
      axis = TVector3::CrossProduct(camera.InitialDirection(), gravityUp);
      // If the initial view is vertical as well, no side axis can be derived. The camera is set
      // upright and level, and the requested angle is dropped.
      if (axis.IsZero()) {
        SetCameraView(camera, SomeOrthogonalVector(gravityUp).Normalize(), gravityUp);
        return;
      }
    }
    const float toUp = AngleOfUnitVectors(direction, gravityUp);
    const float m = FMinAngleToGravityUp;
    // toUp - angle is the angle to the up vector after the turn, kept within m..Pi - m. With m at
    // 10 degrees, a view 30 degrees from up that is asked to rise 40 is cut to 20 and stops at 10.
    // A view already past the limit is pulled back to it.
    if (toUp - angle < m) angle = toUp - m;
    else if (toUp - angle > Pi - m) angle = toUp - (Pi - m);
  } else {
    axis = TVector3::CrossProduct(direction, up);
  }
  SetCameraView(camera, RotatePointAroundAxisRad(angle, direction, axis), RotatePointAroundAxisRad(angle, up, axis));
}

void TOstrelWalkNavigation::AlignWithGravity() {
  TOstrelCamera& camera = Camera();
  const TVector3& gravityUp = camera.GravityUp();
  // A direction along gravity cannot have gravity up as its camera up, so the view is replaced by
  // a level one. Otherwise the direction is kept and only the up vector is handed over.
  if (VectorsParallel(camera.Direction(), gravityUp))
    SetCameraView(camera, SomeOrthogonalVector(gravityUp).Normalize(), gravityUp);
  else if (VectorIsFinite(gravityUp))
    camera.SetUp(gravityUp);
}

void TOstrelWalkNavigation::ApplyMouseLookDelta(const TVector2& delta) {
  RotateHorizontal(-delta.Data[0]);
  RotateVertical(delta.Data[1]);
}

// ---------------------------------------------------------------------------------------------
// Input

void TOstrelWalkNavigation::CheckRotates(float speedFactor, float secondsPassed) {
  const float horizontal = FRotationHorizontalSpeed * secondsPassed * speedFactor;
  const float vertical = FRotationVerticalSpeed * secondsPassed * speedFactor;
  if (IsPressed(FInputRightRotate)) RotateHorizontal(-horizontal);
  if (IsPressed(FInputLeftRotate)) RotateHorizontal(horizontal);
  if (IsPressed(FInputUpRotate)) RotateVertical(vertical);
  if (IsPressed(FInputDownRotate)) RotateVertical(-vertical);
}

void TOstrelWalkNavigation::DragMove(const TVector2& offset, float secondsPassed) {
  const float ox = offset.Data[0], oy = offset.Data[1];
  // Speed counts from the edge of the dead zone, so it starts at 0 there without a jump: an offset
  // of 25 pixels gives 20 times FMouseDraggingMoveSpeed. The result scales the seconds passed to
  // the move methods.
  auto speed = [&](float component) { return (std::fabs(component) - DragDeadZone) * FMouseDraggingMoveSpeed; };
  const TOstrelMouseButtons pressed = Container()->MousePressed();
  if (pressed.Contains(TOstrelMouseButton::buttonLeft)) {
    if (oy < -DragDeadZone) MoveHorizontal(speed(oy) * secondsPassed, -1);
    if (oy > DragDeadZone) MoveHorizontal(speed(oy) * secondsPassed, 1);
    if (std::fabs(ox) > DragDeadZone) RotateHorizontal(-ox * secondsPassed * FMouseDraggingHorizontalRotationSpeed);
  } else if (pressed.Contains(TOstrelMouseButton::buttonRight)) {
    if (ox < -DragDeadZone) Strafe(speed(ox) * secondsPassed, -1);
    if (ox > DragDeadZone) Strafe(speed(ox) * secondsPassed, 1);
    if (oy < -DragDeadZone) MoveVertical(speed(oy) * secondsPassed, -1);
    if (oy > DragDeadZone) MoveVertical(speed(oy) * secondsPassed, 1);
  }
}

void TOstrelWalkNavigation::Update(float secondsPassed, bool& handleInput) {
  TOstrelMouseLookNavigation::Update(secondsPassed, handleInput);
  // A time that is not a number would stay in the bobbing phase and the fall speed for good.
  if (Camera().Animation() || !std::isfinite(secondsPassed)) return;
  const float dt = secondsPassed;
  // Both flags describe this frame only and must be cleared before the first move below;
  // GravityStep reads them at the end.
  FBobbingAdvanced = false;
  FMovedHorizontally = false;

  if (handleInput && Input().Contains(TNavigationInputKind::nikKeys)) {
    handleInput = !ExclusiveEvents();
    FIsCrouching = FGravity && IsPressed(FInputCrouch);
    const TModifierKeys changing = ChangingModifiers();
    if (FModifiersChangeKeys && !changing.Empty()) {
      // Only Ctrl on its own has a meaning here. Other combinations suppress movement without
      // doing anything themselves.
      if (changing == TModifierKeys{TModifierKey::mkCtrl}) {
        if (FCtrlSlowRotation) CheckRotates(0.1f, dt);
        if (IsPressed(FInputIncreasePreferredHeight)) {
          SetPreferredHeight(PreferredHeight() + MoveSpeed() * dt * 0.2f);
          // Clamped after each change, since a held key would otherwise carry the height on
          // without end.
          ClampPreferredHeight();
        }
        if (IsPressed(FInputDecreasePreferredHeight)) {
          SetPreferredHeight(PreferredHeight() - MoveSpeed() * dt * 0.2f);
          ClampPreferredHeight();
        }
      }
    } else {
      CheckRotates(1, dt);
      if (IsPressed(FInputForward)) MoveHorizontal(dt, 1);
      if (IsPressed(FInputBackward)) MoveHorizontal(dt, -1);
      if (IsPressed(FInputRightStrafe)) Strafe(dt, 1);
      if (IsPressed(FInputLeftStrafe)) Strafe(dt, -1);
      if (IsPressed(FInputJump)) MoveVertical(dt, 1);
      if (IsPressed(FInputCrouch)) MoveVertical(dt, -1);
      // Holding the key for a second multiplies the speed by 10. The powers multiply up to the
      // same factor however the second is split into frames.
      if (IsPressed(FInputMoveSpeedInc)) SetMoveSpeed(MoveSpeed() * std::pow(10.0f, dt));
      if (IsPressed(FInputMoveSpeedDec)) SetMoveSpeed(MoveSpeed() / std::pow(10.0f, dt));
    }
  }

  TOstrelContainer* container = Container();
  if (FDragFinger != -1 && container && MouseDraggingActive() &&
      (container->MousePressed().Contains(TOstrelMouseButton::buttonLeft) ||
       container->MousePressed().Contains(TOstrelMouseButton::buttonRight)) &&
      ChangingModifiers().Empty() && FMouseDragMode == TMouseDragMode::mdWalk) {
    handleInput = !ExclusiveEvents();
    // Measured from where the drag began, not from the last frame, so holding the mouse still away
    // from that point keeps the camera moving.
    DragMove(container->MousePosition() - FDragStart, dt);
  }

  // Runs after the moves, so the height is measured at the new position, and also when the input
  // was not handled, so a fall goes on without any key.
  if (!EditorDesignMode) GravityStep(dt);
}

bool TOstrelWalkNavigation::Press(const TInputPressRelease& event) {
  if (TOstrelMouseLookNavigation::Press(event)) return true;
  if (event.EventType == TInputPressReleaseType::itKey && FModifiersChangeKeys && !ChangingModifiers().Empty())
    return false;
  // With mdNone the drag is dropped at the press, so neither the drag walk in Update nor the
  // turning in Motion sees an active finger.
  if (event.EventType == TInputPressReleaseType::itMouseButton && MouseDraggingActive() &&
      FMouseDragMode == TMouseDragMode::mdNone) {
    FDragFinger = -1;
    return false;
  }
  if (event.EventType == TInputPressReleaseType::itMouseWheel && event.MouseWheelVertical && MouseDraggingActive() &&
      FMouseDragMode != TMouseDragMode::mdRotate) {
    RotateVertical(-event.MouseWheelScroll * WheelLookAngle);
    return ExclusiveEvents();
  }
  if (!Input().Contains(TNavigationInputKind::nikKeys) || Camera().Animation()) return false;
  if (FInputGravityUp->IsEvent(event)) {
    AlignWithGravity();
    return ExclusiveEvents();
  }
  // A refused jump reports the press as unhandled, so it can still be used elsewhere.
  if (FInputJump->IsEvent(event)) return Jump() && ExclusiveEvents();
  return false;
}

bool TOstrelWalkNavigation::Motion(const TInputMotion& event) {
  if (TOstrelMouseLookNavigation::Motion(event)) return true;
  TOstrelContainer* container = Container();
  if (event.FingerIndex != 0 || FDragFinger == -1 || FMouseDragMode != TMouseDragMode::mdRotate || MouseLook() ||
      !container || Camera().Animation())
    return false;
  // Only the movement of the pointer counts here, with no time factor, so a still mouse does not
  // turn the camera, unlike the drag walk.
  const TVector2 move = event.Position - container->MousePosition();
  RotateHorizontal(-move.Data[0] * FMouseDraggingHorizontalRotationSpeed);
  RotateVertical(move.Data[1] * FMouseDraggingVerticalRotationSpeed);
  return ExclusiveEvents();
}

bool TOstrelWalkNavigation::Mouse3DTranslation(double x, double y, double z, double length, float secondsPassed) {
  if (!Input().Contains(TNavigationInputKind::nik3DMouse)) return false;
  // The result is passed in place of seconds. With z at -100, length 100 and 0.02 seconds, f is
  // 0.0004 and the amount 0.04, so the camera goes forward as if the key had been held for 0.04
  // seconds. Values within 5 of zero are ignored as drift.
  const double f = secondsPassed * length / 5000;
  auto amount = [&](double c) { return static_cast<float>(std::fabs(c) * f); };
  if (z > 5) MoveHorizontal(amount(z), -1);
  if (z < -5) MoveHorizontal(amount(z), 1);
  if (x > 5) Strafe(amount(x), 1);
  if (x < -5) Strafe(amount(x), -1);
  if (y > 5) MoveVertical(amount(y), 1);
  if (y < -5) MoveVertical(amount(y), -1);
  return true;
}

bool TOstrelWalkNavigation::Mouse3DRotation(double x, double y, double z, double angle, float secondsPassed) {
  (void)z;
  if (!Input().Contains(TNavigationInputKind::nik3DMouse)) return false;
  if (std::fabs(x) > 0.4) RotateVertical(static_cast<float>(secondsPassed * x * angle * 2));
  if (std::fabs(y) > 0.4) RotateHorizontal(static_cast<float>(secondsPassed * y * angle * 2));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Gravity

bool TOstrelWalkNavigation::FallEffectDecay(float secondsPassed) {
  // Taken before the reset, so the caller learns that an effect was still active in this step and
  // holds back the bobbing settle.
  const bool acts = FFallTurnSign != 0 || FFallRollAngle != 0;
  FFallTurnSign = 0;
  if (FFallRollAngle != 0) {
    // Whole turns are removed at once because they do not show; the rest unwinds at 350 degrees
    // per second. A roll of 800 with 0.1 seconds changes by 720 + 35 and leaves 45. The max and
    // min below stop it at 0 instead of swinging past.
    const float change = std::trunc(std::fabs(FFallRollAngle) / 360) * 360 + 350 * secondsPassed;
    FFallRollAngle = FFallRollAngle > 0 ? std::max(FFallRollAngle - change, 0.0f)
                                        : std::min(FFallRollAngle + change, 0.0f);
  }
  return acts;
}

void TOstrelWalkNavigation::FallEffectStep(float secondsPassed) {
  // The effect builds with the fall speed: rolling starts above 3 times the start speed, turning
  // above 5 times. Both signs are drawn at random once and kept until FallEffectDecay brings them
  // back to 0, so the camera does not shake from side to side.
  if (!FFallEffect || !(FFallSpeed > 3 * FFallStartSpeed)) return;
  if (FFallSpeed > 5 * FFallStartSpeed) {
    if (FFallTurnSign == 0) FFallTurnSign = RandomSign();
    RotateAroundGravityUp(static_cast<float>(FFallTurnSign) * 15 * Deg * secondsPassed);
  }
  if (FFallRollAngle == 0) FFallRollAngle = static_cast<float>(RandomSign()) * 50 * secondsPassed;
  else FFallRollAngle += (FFallRollAngle > 0 ? 1 : -1) * 50 * secondsPassed;
}

// Brings the phase to the nearest whole number, the low point of the wave, at 5 cycles per second
// once walking stops. A phase of 0.3 drops to 0.2 in 0.02 seconds, while 0.8 rises toward 1. The
// min prevents overshoot, and the tolerance ignores rounding remains.
void TOstrelWalkNavigation::BobbingSettle(float secondsPassed) {
  if (!UseBobbing() || FBobbingAdvanced) return;
  const float p = Fraction(FBobbingPhase);
  if (p > 0.5f) {
    if (1 - p > 0.0001f) FBobbingPhase += std::min(1 - p, 5 * secondsPassed);
  } else if (p > 0.0001f) {
    FBobbingPhase -= std::min(p, 5 * secondsPassed);
  }
}

void TOstrelWalkNavigation::GravityStep(float secondsPassed) {
  const float dt = secondsPassed;
  const bool wasFalling = FFalling;
  TOstrelCamera& camera = Camera();
  const TVector3 gravityUp = camera.GravityUp();

  if (!FGravity) {
    FFalling = false;
    FallEffectDecay(dt);
  } else {
    CheckHeight(camera.Position(), FIsAbove, FAboveHeight, FAboveGround);
    const float base = BaseHeight();
    // The band covers the whole bob plus one percent on both sides, so bobbing does not make the
    // flag flicker. With a base of 1.8 and an amplitude of 0.02 it runs from about 1.746 to 1.854.
    FIsOnTheGround = FIsAbove && (base - base * BobbingAmplitude()) * 0.99f <= FAboveHeight &&
                     FAboveHeight <= (base + base * BobbingAmplitude()) * 1.01f;
    FIsWalkingOnTheGround = FMovedHorizontally && FIsOnTheGround;
    const float eye = EyeHeight(), margin = HeightMargin();
    // A camera at or below its eye height is not falling, also when the last drop of a fall
    // put it exactly there (a fast fall ends that way, before the fall is found to be over).
    if (!FIsJumping && !(FAboveHeight > eye + margin)) FFalling = false;

    bool acted = false;
    if (FIsJumping) {
      // The last step rises only what is left, so a jump reaches its full height at any frame
      // rate; the jump ends in the step after.
      const float fullHeight = FJumpHeightFraction * PreferredHeight();
      const float left = fullHeight - FJumpedHeight;
      if (left > 0) {
        const float rise = std::min(fullHeight * dt / FJumpDuration, left);
        // Counted even when MoveBy refuses the rise, so a jump under a low ceiling still ends on
        // time instead of hanging there.
        FJumpedHeight += rise;
        MoveBy(gravityUp * rise, false, false);
      } else {
        FIsJumping = false;
      }
      acted = true;
    } else if (FAboveHeight < eye - margin) {
      // Rises after crouching or onto higher ground at a limited speed, and by no more than what
      // is missing, so the camera does not overshoot and then fall back.
      MoveBy(gravityUp * std::min(eye - FAboveHeight, MoveSpeed() * MoveVerticalSpeed() * FGrowFactor * dt), true,
             false);
      FallEffectDecay(dt);
      acted = true;
    } else if (FAboveHeight > eye + margin) {
      // Until a fall is under way the speed starts afresh in each step, so walking down a slope
      // does not build up speed.
      if (!FFalling) FFallSpeed = FFallStartSpeed;
      const float drop = std::min(MoveSpeed() * MoveVerticalSpeed() * FFallSpeed * dt, FAboveHeight - eye);
      const TVector3 oldPosition = camera.Position();
      // A move that is refused or leaves the camera where it was means something holds it up,
      // which ends the fall. Nothing has acted then, so the effects may decay below.
      if (!MoveBy(-gravityUp * drop, true, false) || TVector3::PerfectlyEquals(camera.Position(), oldPosition)) {
        FFalling = false;
      } else {
        if (!FFalling) {
          FFallStart = oldPosition;
          FFallSpeed = FFallStartSpeed;
          FFalling = true;
        }
        // A drop that begins within 10 percent over eye height, such as a low stair, is not kept
        // as a fall. It sets FFalling and clears it again in the same step, so wasFalling stays
        // false and OnFallEnd is not called.
        if (FAboveHeight < eye * 1.1f) {
          FFalling = false;
        } else {
          FallEffectStep(dt);
          // The exponent makes the acceleration independent of the frame rate: at 0.02 seconds per
          // step the factor is applied exactly once.
          if (FFallAcceleration != 1) FFallSpeed *= std::pow(FFallAcceleration, 50 * dt);
        }
        acted = true;
      }
    }
    // The order matters: decay runs only if no branch above acted, and the bob settles only once
    // no fall effect is left.
    if (!acted && !FallEffectDecay(dt)) BobbingSettle(dt);
  }

  // Compares the state before and after the step, so the event comes once per fall, however it
  // ended, including by gravity being switched off.
  if (wasFalling && !FFalling && OnFallEnd) {
    // Only the part along gravity counts, so drifting sideways during a fall adds nothing.
    // Starting at height 10 and ending at 1.8 reports 8.2.
    const TVector3 start = gravityUp * TVector3::DotProduct(gravityUp, FFallStart);
    const TVector3 end = gravityUp * TVector3::DotProduct(gravityUp, camera.Position());
    const TVector3 fallen = start - end;
    const float height = fallen.Length();
    // A zero height is not divided by; down is then 0 and no event is sent, just as when the
    // camera ended higher than it started.
    const TVector3 direction = height == 0 ? fallen : fallen / height;
    const float down = TVector3::DotProduct(gravityUp, direction);
    if (down > 0 || std::isnan(down)) OnFallEnd(this, height);
  }
}

TPropertySections TOstrelWalkNavigation::PropertySections(const std::string& propertyName) const {
  static const char* const basic[] = {"Gravity",
                                      "MoveSpeed",
                                      "Radius",
                                      "PreferredHeight",
                                      "MoveHorizontalSpeed",
                                      "MoveVerticalSpeed",
                                      "MouseDraggingHorizontalRotationSpeed",
                                      "MouseDraggingVerticalRotationSpeed",
                                      "MouseDraggingMoveSpeed",
                                      "MouseDragMode",
                                      "RotationHorizontalSpeed",
                                      "RotationVerticalSpeed",
                                      "MouseLookHorizontalSensitivity",
                                      "MouseLookVerticalSensitivity",
                                      "InvertVerticalMouseLook"};
  // Names outside the list are passed on to the parent class, which decides their section.
  for (const char* name : basic)
    if (propertyName == name) return {TPropertySection::psBasic};
  return TOstrelMouseLookNavigation::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelWalkNavigationProperties() {
  static std::once_flag once;
  // Runs the registration once even if several threads create their first navigation together; the
  // others wait until it is done. The parent's properties are registered first.
  std::call_once(once, [] {
    RegisterOstrelNavigationProperties();
    using C = TOstrelWalkNavigation;
    using K = TPropertyKind;
    const TClassInfo& c = C::StaticClass();
    const auto add = &internal_transform::PublishWithDefault;
    const double sensitivity = C::DefaultMouseLookSensitivity;
    add(c, PublishedProperty("MouseLook", K::pkBoolean, &C::MouseLook, &C::SetMouseLook), false);
    add(c, PublishedProperty("MouseLookHorizontalSensitivity", K::pkFloat, &C::MouseLookHorizontalSensitivity,
                             &C::SetMouseLookHorizontalSensitivity),
        sensitivity);
    add(c, PublishedProperty("MouseLookVerticalSensitivity", K::pkFloat, &C::MouseLookVerticalSensitivity,
                             &C::SetMouseLookVerticalSensitivity),
        sensitivity);
    add(c, PublishedProperty("InvertVerticalMouseLook", K::pkBoolean, &C::InvertVerticalMouseLook,
                             &C::SetInvertVerticalMouseLook),
        false);
    add(c, PublishedProperty("RotationHorizontalSpeed", K::pkFloat, &C::RotationHorizontalSpeed,
                             &C::SetRotationHorizontalSpeed),
        double(C::DefaultRotationHorizontalSpeed));
    add(c, PublishedProperty("RotationVerticalSpeed", K::pkFloat, &C::RotationVerticalSpeed,
                             &C::SetRotationVerticalSpeed),
        double(C::DefaultRotationVerticalSpeed));
    TPropertyInfo mode = PublishedProperty("MouseDragMode", K::pkEnumeration, &C::MouseDragMode, &C::SetMouseDragMode);
    mode.EnumNames = {"mdWalk", "mdRotate", "mdNone"};
    // The default goes in as the number of the enum value, not as its name.
    add(c, std::move(mode), int64_t(TMouseDragMode::mdWalk));
    add(c, PublishedProperty("Gravity", K::pkBoolean, &C::Gravity, &C::SetGravity), true);
    add(c, PublishedProperty("MouseDraggingHorizontalRotationSpeed", K::pkFloat,
                             &C::MouseDraggingHorizontalRotationSpeed, &C::SetMouseDraggingHorizontalRotationSpeed),
        sensitivity);
    add(c, PublishedProperty("MouseDraggingVerticalRotationSpeed", K::pkFloat, &C::MouseDraggingVerticalRotationSpeed,
                             &C::SetMouseDraggingVerticalRotationSpeed),
        sensitivity);
    add(c, PublishedProperty("MouseDraggingMoveSpeed", K::pkFloat, &C::MouseDraggingMoveSpeed,
                             &C::SetMouseDraggingMoveSpeed),
        double(C::DefaultMouseDraggingMoveSpeed));
    add(c, PublishedProperty("PreferredHeight", K::pkFloat, &C::PreferredHeight, &C::SetPreferredHeight),
        double(C::DefaultPreferredHeight));
    add(c, PublishedProperty("MoveHorizontalSpeed", K::pkFloat, &C::MoveHorizontalSpeed, &C::SetMoveHorizontalSpeed),
        1.0);
    add(c, PublishedProperty("MoveVerticalSpeed", K::pkFloat, &C::MoveVerticalSpeed, &C::SetMoveVerticalSpeed), 1.0);
    add(c, PublishedProperty("MoveSpeed", K::pkFloat, &C::MoveSpeed, &C::SetMoveSpeed), 1.0);
    add(c, PublishedProperty("Radius", K::pkFloat, &C::Radius, &C::SetRadius), double(C::DefaultRadius));
  });
}

void InitializeOstrelWalkNavigation() {
  RegisterOstrelWalkNavigationProperties();
  auto fly = std::make_unique<TRegisteredComponent>();
  fly->ComponentClass = &TOstrelWalkNavigation::StaticClass();
  fly->Caption = "Fly (Walk with Gravity=false)";
  // Both entries use the same class. This hook, which turns gravity off after creation, is what
  // sets Fly apart from Walk.
  fly->OnCreate = MakeMethod(&MakeFly);
  RegisterSerializableEntry(std::move(fly));
  RegisterSerializableClass(TOstrelWalkNavigation::StaticClass(), "Walk");
}

void FinalizeOstrelWalkNavigation() {
  // The captions repeat the strings in InitializeOstrelWalkNavigation, so a change to one has to
  // be made in both places.
  UnregisterSerializableClass(TOstrelWalkNavigation::StaticClass(), "Walk");
  UnregisterSerializableClass(TOstrelWalkNavigation::StaticClass(), "Fly (Walk with Gravity=false)");
}

}  // namespace ostrel
