// The walk navigation: the camera moves like a person, forward, backward and sideways on keys,
// turning on keys, mouse look or mouse dragging, with gravity keeping the eye at a preferred
// height above the ground, falling with acceleration, rising back after a step up, jumping,
// crouching, running, head bobbing and a limit on the step height that can be climbed. With
// Gravity false the same class is the fly navigation: free movement up and down, no falling.
// Collisions come from the viewport through the move and height tests of the navigation base.
// Main thread only.
#pragma once

#include <cstdint>
#include <random>

#include "transform/OstrelNavigation.h"
#include "ui/OstrelInputs.h"

namespace ostrel {

// What mouse dragging does in a walk navigation: walk and turn (left button) or strafe and
// fly (right button), turn and look, or nothing.
enum class TMouseDragMode { mdWalk, mdRotate, mdNone };

class TOstrelWalkNavigation : public TOstrelMouseLookNavigation {
  OSTREL_CLASS(TOstrelWalkNavigation, TOstrelMouseLookNavigation)
public:
  // 150 and 100 degrees per second.
  static constexpr float DefaultRotationHorizontalSpeed = 2.61799f;
  static constexpr float DefaultRotationVerticalSpeed = 1.74533f;
  // 10 degrees.
  static constexpr float DefaultMinAngleToGravityUp = 0.1745329f;
  static constexpr float DefaultFallStartSpeed = 0.5f;
  static constexpr float DefaultFallAcceleration = 1.0833334f;
  static constexpr float DefaultJumpDuration = 0.125f;
  static constexpr float DefaultMouseDraggingMoveSpeed = 0.01f;

  // Creates the sixteen shortcuts (sub-components "Input_Forward" ... "Input_Run").
  explicit TOstrelWalkNavigation(TComponent* owner);
  ~TOstrelWalkNavigation() override;

  // --- Settings

  // Radians per second of key turning (150 degrees) and of looking up and down (100 degrees).
  float RotationHorizontalSpeed() const { return FRotationHorizontalSpeed; }
  void SetRotationHorizontalSpeed(float value) { FRotationHorizontalSpeed = value; }
  float RotationVerticalSpeed() const { return FRotationVerticalSpeed; }
  void SetRotationVerticalSpeed(float value) { FRotationVerticalSpeed = value; }
  // Distance in front of the camera of the point kept fixed while turning; 0 turns in place.
  float HorizontalRotationPivot() const { return FHorizontalRotationPivot; }
  void SetHorizontalRotationPivot(float value) { FHorizontalRotationPivot = value; }
  // Horizontal turning is around the gravity up, not the camera up (true).
  bool RotateAroundGravityUp() const { return FRotateAroundGravityUp; }
  void SetRotateAroundGravityUp(bool value) { FRotateAroundGravityUp = value; }
  // Moves are in the plane of the gravity up (forward) or along it (up and down) (true).
  bool MoveAlongGravityUp() const { return FMoveAlongGravityUp; }
  void SetMoveAlongGravityUp(bool value) { FMoveAlongGravityUp = value; }
  TMouseDragMode MouseDragMode() const { return FMouseDragMode; }
  void SetMouseDragMode(TMouseDragMode value) { FMouseDragMode = value; }
  // With Ctrl held the rotation keys turn at a tenth of the speed (true).
  bool CtrlSlowRotation() const { return FCtrlSlowRotation; }
  void SetCtrlSlowRotation(bool value) { FCtrlSlowRotation = value; }
  // Modifier keys other than those of Input_Run switch the keys to their modified meaning
  // (true).
  bool ModifiersChangeKeys() const { return FModifiersChangeKeys; }
  void SetModifiersChangeKeys(bool value) { FModifiersChangeKeys = value; }
  // The view direction stays at least this far from the gravity up and from its opposite
  // (10 degrees); 0 disables the limit.
  float MinAngleToGravityUp() const { return FMinAngleToGravityUp; }
  void SetMinAngleToGravityUp(float value) { FMinAngleToGravityUp = value; }
  // Walk (true) or fly (false).
  bool Gravity() const { return FGravity; }
  void SetGravity(bool value) { FGravity = value; }
  // Metres per second at the start of a fall (0.5), and the factor applied to the fall speed
  // every 1/50 second (1.0833334).
  float FallStartSpeed() const { return FFallStartSpeed; }
  void SetFallStartSpeed(float value) { FFallStartSpeed = value; }
  float FallAcceleration() const { return FFallAcceleration; }
  void SetFallAcceleration(float value) { FFallAcceleration = value; }
  // Factor on the speed of rising back to the preferred height (1).
  float GrowFactor() const { return FGrowFactor; }
  void SetGrowFactor(float value) { FGrowFactor = value; }
  // Fast falls turn the view (true).
  bool FallEffect() const { return FFallEffect; }
  void SetFallEffect(bool value) { FFallEffect = value; }
  // Jump height as a fraction of PreferredHeight (1), seconds to rise the full height (0.125)
  // and the factor on horizontal moves while jumping (2).
  float JumpHeightFraction() const { return FJumpHeightFraction; }
  void SetJumpHeightFraction(float value) { FJumpHeightFraction = value; }
  float JumpDuration() const { return FJumpDuration; }
  void SetJumpDuration(float value) { FJumpDuration = value; }
  float JumpMoveFactor() const { return FJumpMoveFactor; }
  void SetJumpMoveFactor(float value) { FJumpMoveFactor = value; }
  // Radians per pixel of mouse-drag turning (0.00174533 each), and metres per second per pixel
  // beyond the drag's dead zone (0.01).
  float MouseDraggingHorizontalRotationSpeed() const { return FMouseDraggingHorizontalRotationSpeed; }
  void SetMouseDraggingHorizontalRotationSpeed(float value) { FMouseDraggingHorizontalRotationSpeed = value; }
  float MouseDraggingVerticalRotationSpeed() const { return FMouseDraggingVerticalRotationSpeed; }
  void SetMouseDraggingVerticalRotationSpeed(float value) { FMouseDraggingVerticalRotationSpeed = value; }
  float MouseDraggingMoveSpeed() const { return FMouseDraggingMoveSpeed; }
  void SetMouseDraggingMoveSpeed(float value) { FMouseDraggingMoveSpeed = value; }

  // --- State

  // The last height test found ground, how far below and which triangle.
  bool IsAbove() const { return FIsAbove; }
  float AboveHeight() const { return FAboveHeight; }
  TTriangle* AboveGround() const { return FAboveGround; }
  bool Falling() const { return FFalling; }
  // Camera position when the fall started; the current fall speed.
  const TVector3& FallStart() const { return FFallStart; }
  float FallSpeed() const { return FFallSpeed; }
  // Degrees of the fall effect's roll, and the direction of its turning (-1, 0, +1).
  float FallRollAngle() const { return FFallRollAngle; }
  int32_t FallTurnSign() const { return FFallTurnSign; }
  bool IsJumping() const { return FIsJumping; }
  // Height risen so far in this jump.
  float JumpedHeight() const { return FJumpedHeight; }
  // Head-bobbing phase; one cycle per unit.
  float BobbingPhase() const { return FBobbingPhase; }
  void SetBobbingPhase(float value) { FBobbingPhase = value; }
  bool IsCrouching() const { return FIsCrouching; }
  // At the preferred height above ground (within the bobbing band).
  bool IsOnTheGround() const { return FIsOnTheGround; }
  // On the ground and moved horizontally in this frame.
  bool IsWalkingOnTheGround() const { return FIsWalkingOnTheGround; }
  // The random turns of the fall effect come from this source; seeding it makes them
  // repeatable.
  void SetRandomSeed(uint32_t seed) { FRandom.seed(seed); }

  // --- Heights

  // Gravity on and a bobbing amplitude.
  bool UseBobbing() const;
  // PreferredHeight, times CrouchFraction while crouching.
  float BaseHeight() const;
  // BaseHeight moved by the bobbing: a triangle wave of the phase between -1 and 1 times
  // BobbingAmplitude (no bobbing without UseBobbing).
  float EyeHeight() const;
  // EyeHeight * 0.01.
  float HeightMargin() const;

  // --- Shortcuts (owned sub-components)

  TInputShortcut* Input_Forward() const { return FInputForward; }
  TInputShortcut* Input_Backward() const { return FInputBackward; }
  TInputShortcut* Input_LeftRotate() const { return FInputLeftRotate; }
  TInputShortcut* Input_RightRotate() const { return FInputRightRotate; }
  TInputShortcut* Input_LeftStrafe() const { return FInputLeftStrafe; }
  TInputShortcut* Input_RightStrafe() const { return FInputRightStrafe; }
  TInputShortcut* Input_UpRotate() const { return FInputUpRotate; }
  TInputShortcut* Input_DownRotate() const { return FInputDownRotate; }
  TInputShortcut* Input_IncreasePreferredHeight() const { return FInputIncreasePreferredHeight; }
  TInputShortcut* Input_DecreasePreferredHeight() const { return FInputDecreasePreferredHeight; }
  TInputShortcut* Input_GravityUp() const { return FInputGravityUp; }
  TInputShortcut* Input_MoveSpeedInc() const { return FInputMoveSpeedInc; }
  TInputShortcut* Input_MoveSpeedDec() const { return FInputMoveSpeedDec; }
  TInputShortcut* Input_Jump() const { return FInputJump; }
  TInputShortcut* Input_Crouch() const { return FInputCrouch; }
  TInputShortcut* Input_Run() const { return FInputRun; }

  // --- Operations

  // Starts a jump: false while jumping or falling, without Gravity, or when the camera is in
  // the air (above EyeHeight + HeightMargin over the ground).
  bool Jump();
  // Turns horizontally by `angle` radians (positive: to the left), around the gravity up or
  // the camera up (RotateAroundGravityUp).
  void RotateHorizontal(float angle);
  // Looks up (positive) or down by `angle` radians, never closer than MinAngleToGravityUp to
  // the gravity up or its opposite.
  void RotateVertical(float angle);
  // Moves by `delta` when the move test allows (a climb higher than StepHeight is refused
  // when `checkStep`); true when the camera moved.
  bool MoveBy(const TVector3& delta, bool becauseOfGravity, bool checkStep);

  // nkNone with an empty Input, else nkWalk with Gravity, nkFly without.
  TNavigationKind NavigationKind() const override;
  // The base test, and not while MouseLook is on.
  bool MouseDraggingActive() const override;

  // --- The element

  // Keys, mouse dragging and the gravity step (unless the design mode is on).
  void Update(float secondsPassed, bool& handleInput) override;
  // The wheel looks up and down (3 degrees per step), Input_GravityUp and Input_Jump.
  bool Press(const TInputPressRelease& event) override;
  // Mouse look, then turning by dragging in mdRotate.
  bool Motion(const TInputMotion& event) override;
  bool Mouse3DTranslation(double x, double y, double z, double length, float secondsPassed) override;
  bool Mouse3DRotation(double x, double y, double z, double angle, float secondsPassed) override;

  // The published speeds, sensitivities, Gravity, Radius, PreferredHeight and MouseDragMode
  // basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

protected:
  void ApplyMouseLookDelta(const TVector2& delta) override;

private:
  void MoveHorizontal(float seconds, float sign);
  void MoveHorizontalAlong(const TVector3& direction, float seconds, float sign);
  void MoveVertical(float seconds, float sign);
  void Strafe(float seconds, float sign);
  void RotateAroundGravityUp(float angle);
  void RotateAroundUp(float angle);
  void AlignWithGravity();
  // The camera direction made orthogonal to the gravity up (unless parallel) when
  // MoveAlongGravityUp.
  TVector3 ForwardDirection(const TVector3& direction) const;
  // The axis of horizontal turning around the gravity up: negated while the camera is upside
  // down.
  TVector3 GravityTurnAxis() const;
  void CheckRotates(float speedFactor, float secondsPassed);
  void DragMove(const TVector2& offset, float secondsPassed);
  void GravityStep(float secondsPassed);
  // True when there was an effect to decay.
  bool FallEffectDecay(float secondsPassed);
  void FallEffectStep(float secondsPassed);
  void BobbingSettle(float secondsPassed);
  int RandomSign();
  // The modifiers held other than those Input_Run uses.
  TModifierKeys ChangingModifiers() const;

  float FRotationHorizontalSpeed = DefaultRotationHorizontalSpeed;
  float FRotationVerticalSpeed = DefaultRotationVerticalSpeed;
  float FHorizontalRotationPivot = 0;
  bool FRotateAroundGravityUp = true, FMoveAlongGravityUp = true;
  bool FIsAbove = false;
  float FAboveHeight = 0;
  TTriangle* FAboveGround = nullptr;
  TMouseDragMode FMouseDragMode = TMouseDragMode::mdWalk;
  bool FCtrlSlowRotation = true, FModifiersChangeKeys = true;
  float FMinAngleToGravityUp = DefaultMinAngleToGravityUp;
  bool FBobbingAdvanced = false, FMovedHorizontally = false;
  bool FFalling = false;
  TVector3 FFallStart{0, 0, 0};
  float FFallStartSpeed = DefaultFallStartSpeed;
  float FFallSpeed = 0;
  float FFallAcceleration = DefaultFallAcceleration;
  bool FGravity = true;
  float FGrowFactor = 1;
  float FFallRollAngle = 0;
  int32_t FFallTurnSign = 0;
  bool FFallEffect = true;
  float FJumpHeightFraction = 1;
  bool FIsJumping = false;
  float FJumpedHeight = 0;
  float FJumpDuration = DefaultJumpDuration;
  float FJumpMoveFactor = 2;
  float FBobbingPhase = 0;
  bool FIsCrouching = false;
  bool FIsOnTheGround = false, FIsWalkingOnTheGround = false;
  float FMouseDraggingHorizontalRotationSpeed = DefaultMouseLookSensitivity;
  float FMouseDraggingVerticalRotationSpeed = DefaultMouseLookSensitivity;
  float FMouseDraggingMoveSpeed = DefaultMouseDraggingMoveSpeed;
  std::mt19937 FRandom{std::random_device{}()};

  TInputShortcut *FInputForward, *FInputBackward, *FInputLeftRotate, *FInputRightRotate, *FInputLeftStrafe,
      *FInputRightStrafe, *FInputUpRotate, *FInputDownRotate, *FInputIncreasePreferredHeight,
      *FInputDecreasePreferredHeight, *FInputGravityUp, *FInputMoveSpeedInc, *FInputMoveSpeedDec, *FInputJump,
      *FInputCrouch, *FInputRun;
};

// Registers the published properties of the walk navigation. Safe to call again.
void RegisterOstrelWalkNavigationProperties();
// Registers the properties and, for design files, "Fly (Walk with Gravity=false)" (a walk
// navigation made with Gravity false) and "Walk".
void InitializeOstrelWalkNavigation();
// Removes the two design-file entries again.
void FinalizeOstrelWalkNavigation();

}  // namespace ostrel
