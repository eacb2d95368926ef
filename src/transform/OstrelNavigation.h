// The base of the navigations: user-interface elements placed in a viewport that turn keys,
// mouse, touch gestures and the 3D mouse into changes of the viewport's camera, and ask the
// world whether the camera may move there and how high above ground it is.
// TOstrelNavigation fixes which kinds of input a navigation listens to, the body dimensions of
// the walking modes, the model box of the examining modes, the move and height tests and the
// start of mouse dragging; TOstrelMouseLookNavigation adds mouse look. The concrete modes are
// in OstrelExamineNavigation (examine, 2D) and OstrelWalkNavigation (walk, fly).
//
// Units: radians, metres and seconds. A navigation never hands a vector that is not finite to
// its camera: a change that would make one is dropped. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelBoxes.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelTriangles.h"
#include "base/OstrelVectors.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelTransform.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

class TOstrelNavigation;
class TInputShortcut;

// A camera access of a navigation that has no viewport.
OSTREL_DECLARE_EXCEPTION(EViewportNotAssigned, Exception);

// Which inputs a navigation uses: keys (with key shortcuts and the mouse wheel), mouse
// dragging, two-finger touch gestures, the 3D mouse.
enum class TNavigationInputKind { nikKeys, nikMouseDragging, nikGestures, nik3DMouse };
using TNavigationInputs = TEnumSet<TNavigationInputKind>;
inline constexpr TNavigationInputs AllNavigationInputs{TNavigationInputKind::nikKeys,
                                                       TNavigationInputKind::nikMouseDragging,
                                                       TNavigationInputKind::nikGestures,
                                                       TNavigationInputKind::nik3DMouse};

// What NavigationKind answers (by value: 0 examine, 1 turntable, 2 walk, 3 fly, 4 none).
enum class TNavigationKind { nkExamine, nkTurntable, nkWalk, nkFly, nkNone };

// A move test: may the camera of `Sender` (a sphere of `Radius`) move from OldPos towards
// ProposedNewPos; NewPos receives where it may go (starting as the proposal).
using TMoveAllowedEvent = TMethod<bool(TOstrelNavigation* Sender, const TVector3& OldPos,
                                       const TVector3& ProposedNewPos, TVector3& NewPos, float Radius,
                                       bool BecauseOfGravity)>;
// A height test at Position: whether there is ground below, how far it is and which triangle.
using TNavigationHeightEvent = TMethod<bool(TOstrelNavigation* Sender, const TVector3& Position, bool& IsAbove,
                                            float& AboveHeight, TTriangle*& AboveGround)>;
// A fall ended after dropping `Height` metres.
using TFallNotifyEvent = TMethod<void(TOstrelNavigation* Sender, float Height)>;

// What a navigation needs of the viewport it is placed in. The viewport implements it, sets
// itself as the navigation's Viewport (with the navigation's OnWorldMoveTest and
// OnWorldHeight) and clears it before it goes away.
class TNavigationViewport {
public:
  // The viewport's camera.
  virtual TOstrelCamera& NavigationCamera() = 0;
  // The viewport's world, or null.
  virtual TOstrelAbstractRootTransform* NavigationItems() = 0;
  // A pointing-device press is held on the viewport's world (navigations do not start
  // dragging then).
  virtual bool PointingDevicePressed() = 0;
  // A position in container pixels as a 2D world point, through the camera's inverse matrix
  // and the projection.
  virtual TVector2 PositionTo2DWorld(const TVector2& position) = 0;

protected:
  ~TNavigationViewport() = default;
};

class TOstrelNavigation : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelNavigation, TOstrelUserInterface)
public:
  // Defaults of the body and its moves.
  static constexpr float DefaultRadius = 0.25f;
  static constexpr float DefaultPreferredHeight = 1.6f;
  static constexpr float DefaultBobbingAmplitude = 0.02f;
  static constexpr float DefaultBobbingPeriod = 0.5f;
  static constexpr float DefaultCrouchFraction = 0.5f;

  // FullSize is on: the navigation covers its viewport.
  explicit TOstrelNavigation(TComponent* owner);
  ~TOstrelNavigation() override;

  // --- Settings

  // All four kinds.
  TNavigationInputs Input() const { return FInput; }
  virtual void SetInput(TNavigationInputs value);
  // Radius of the camera's collision sphere, metres (0.25).
  float Radius() const { return FRadius; }
  virtual void SetRadius(float value);
  // Eye height above ground when walking, metres (1.6).
  float PreferredHeight() const { return FPreferredHeight; }
  void SetPreferredHeight(float value) { FPreferredHeight = value; }
  // Factors on horizontal and vertical moves (1), and metres per second of walking (1).
  float MoveHorizontalSpeed() const { return FMoveHorizontalSpeed; }
  void SetMoveHorizontalSpeed(float value) { FMoveHorizontalSpeed = value; }
  float MoveVerticalSpeed() const { return FMoveVerticalSpeed; }
  void SetMoveVerticalSpeed(float value) { FMoveVerticalSpeed = value; }
  float MoveSpeed() const { return FMoveSpeed; }
  void SetMoveSpeed(float value) { FMoveSpeed = value; }
  // Head-bobbing amplitude as a fraction of the preferred height (0.02), and seconds of
  // horizontal movement per bobbing cycle (0.5).
  float BobbingAmplitude() const { return FBobbingAmplitude; }
  void SetBobbingAmplitude(float value) { FBobbingAmplitude = value; }
  float BobbingPeriod() const { return FBobbingPeriod; }
  void SetBobbingPeriod(float value) { FBobbingPeriod = value; }
  // Highest step that may be climbed, metres; 0 (the default) disables the test.
  float StepHeight() const { return FStepHeight; }
  void SetStepHeight(float value) { FStepHeight = value; }
  // Fraction of the preferred height while crouching (0.5).
  float CrouchFraction() const { return FCrouchFraction; }
  void SetCrouchFraction(float value) { FCrouchFraction = value; }
  // The box the examining modes work around: the stored one, or, when that is empty and there
  // is a viewport with a world, the world's bounding box. The world's box is computed once
  // per frame (TFramesPerSecond::FrameId) and again within a frame only when the tree
  // changed (TransformTreeEpoch, the world's GeometryChangeCount).
  TBox3D ModelBox() const;
  void SetModelBox(const TBox3D& value) { FModelBox = value; }

  // --- Tests of the world

  // The application's move test, and the viewport's (collisions with the world).
  TMoveAllowedEvent OnMoveTest;
  TMoveAllowedEvent OnWorldMoveTest;
  // The viewport's height test.
  TNavigationHeightEvent OnWorldHeight;
  // Called with the height fallen when a fall ends (walk navigation).
  TFallNotifyEvent OnFallEnd;

  // May the camera move to `proposedNewPos`: `newPos` starts as the proposal; OnWorldMoveTest
  // (from the camera position) is asked first, then, when it allows, OnMoveTest with the
  // position it corrected. True without tests.
  bool CheckMove(const TVector3& proposedNewPos, TVector3& newPos, float radius, bool becauseOfGravity);
  // OnWorldHeight when assigned; otherwise false, the largest Single and no ground.
  bool CheckHeight(const TVector3& position, bool& isAbove, float& aboveHeight, TTriangle*& aboveGround);
  // The same under its short name.
  bool Height(const TVector3& position, bool& isAbove, float& aboveHeight, TTriangle*& aboveGround) {
    return CheckHeight(position, isAbove, aboveHeight, aboveGround);
  }

  // --- The viewport and its camera

  // Set by the viewport; null when the navigation is in none.
  TNavigationViewport* Viewport() const { return FViewport; }
  void SetViewport(TNavigationViewport* value) { FViewport = value; }
  // The viewport's camera. Raises EViewportNotAssigned "Viewport not assigned, cannot get
  // Camera properties" without a viewport.
  TOstrelCamera& Camera() const;

  // --- Dragging

  // The finger that started mouse dragging, -1 when none.
  int32_t DragFinger() const { return FDragFinger; }
  // Container mouse position when dragging started.
  const TVector2& DragStart() const { return FDragStart; }
  // nikMouseDragging is in Input and the viewport holds no pointing-device press.
  virtual bool MouseDraggingActive() const;
  // The kind of this navigation (nkNone here).
  virtual TNavigationKind NavigationKind() const;

  // --- The element

  // The element's GetExists, and not in a viewport whose world is paused.
  bool GetExists() const override;
  // The element's press first; when nobody handled it and it is a mouse-button press while
  // MouseDraggingActive, dragging starts (DragStart, DragFinger). The element's answer.
  bool Press(const TInputPressRelease& event) override;
  // A mouse-button release ends dragging; then the element's release.
  bool Release(const TInputPressRelease& event) override;

  // Raises PreferredHeight to Radius * 1.01 / ((1 - BobbingAmplitude) * CrouchFraction) when it
  // is below that, so the crouching, bobbing eye stays above the collision sphere.
  void ClampPreferredHeight();
  // From another navigation: Radius and Input (through their setters), PreferredHeight,
  // MoveHorizontalSpeed, MoveVerticalSpeed, MoveSpeed, BobbingAmplitude, BobbingPeriod,
  // StepHeight, ModelBox and CrouchFraction, then ClampPreferredHeight. Raises EConvertError
  // "Cannot assign a X to a Y" for anything else.
  void Assign(const TObject* source);

protected:
  // A shortcut owned by this navigation, a sub-component named `name`, with these defaults.
  TInputShortcut* CreateShortcut(const std::string& name, TKey key1, TKey key2 = TKey::keyNone,
                                 std::string_view keyString = {}, bool mouseButtonUse = false,
                                 TOstrelMouseButton mouseButton = TOstrelMouseButton::buttonLeft);
  // The shortcut is held in the container (false without one).
  bool IsPressed(const TInputShortcut* shortcut) const;
  // The modifiers held in the container (none without one).
  TModifierKeys HeldModifiers() const;
  // The container's dots per inch, or `fallback` without a container.
  float ContainerDpi(float fallback) const;
  // The camera's view is set only when all three vectors are finite; false otherwise.
  static bool SetCameraView(TOstrelCamera& camera, const TVector3& position, const TVector3& direction,
                            const TVector3& up);
  static bool SetCameraView(TOstrelCamera& camera, const TVector3& direction, const TVector3& up);
  static bool SetCameraPosition(TOstrelCamera& camera, const TVector3& position);

  int32_t FDragFinger = -1;
  TVector2 FDragStart;

private:
  TNavigationInputs FInput = AllNavigationInputs;
  float FRadius = DefaultRadius;
  float FPreferredHeight = DefaultPreferredHeight;
  float FMoveHorizontalSpeed = 1, FMoveVerticalSpeed = 1, FMoveSpeed = 1;
  float FBobbingAmplitude = DefaultBobbingAmplitude;
  float FBobbingPeriod = DefaultBobbingPeriod;
  float FStepHeight = 0;
  TBox3D FModelBox = TBox3D::Empty();
  float FCrouchFraction = DefaultCrouchFraction;
  TNavigationViewport* FViewport = nullptr;
  // The world's box and when it was computed.
  struct TWorldBoxCache {
    const TOstrelAbstractRootTransform* World = nullptr;
    uint64_t Frame = 0, TreeEpoch = 0, GeometryChanges = 0;
    TBox3D Box = TBox3D::Empty();
  };
  mutable TWorldBoxCache FWorldBox;
};

// A navigation with mouse look: while MouseLook is on, the pointer's motion (kept near the
// container's centre) turns the camera.
class TOstrelMouseLookNavigation : public TOstrelNavigation {
  OSTREL_CLASS(TOstrelMouseLookNavigation, TOstrelNavigation)
public:
  // 0.1 degree per pixel.
  static constexpr float DefaultMouseLookSensitivity = 0.00174533f;

  explicit TOstrelMouseLookNavigation(TComponent* owner);

  // Radians per pixel (0.00174533 each).
  float MouseLookHorizontalSensitivity() const { return FMouseLookHorizontalSensitivity; }
  void SetMouseLookHorizontalSensitivity(float value) { FMouseLookHorizontalSensitivity = value; }
  float MouseLookVerticalSensitivity() const { return FMouseLookVerticalSensitivity; }
  void SetMouseLookVerticalSensitivity(float value) { FMouseLookVerticalSensitivity = value; }
  bool InvertVerticalMouseLook() const { return FInvertVerticalMouseLook; }
  void SetInvertVerticalMouseLook(bool value) { FInvertVerticalMouseLook = value; }
  // Off by default. Switching it hides (on) or restores (off) the cursor and makes the
  // container's next mouse-look delta start fresh.
  bool MouseLook() const { return FMouseLook; }
  void SetMouseLook(bool value);

  // The element's motion first; when unhandled, with mouse look on, finger 0, nikKeys in
  // Input, a focused container whose size is known and not zero, and no camera animation:
  // the container's mouse-look delta (a zero or not finite one does nothing), its vertical
  // part negated with InvertVerticalMouseLook, times the sensitivities, goes to
  // ApplyMouseLookDelta; the answer is then the exclusive-events flag.
  bool Motion(const TInputMotion& event) override;

protected:
  // Turns the camera by `delta` (already multiplied by the sensitivities). Nothing here.
  virtual void ApplyMouseLookDelta(const TVector2& delta);

private:
  float FMouseLookHorizontalSensitivity = DefaultMouseLookSensitivity;
  float FMouseLookVerticalSensitivity = DefaultMouseLookSensitivity;
  bool FInvertVerticalMouseLook = false;
  bool FMouseLook = false;
};

// Registers the published properties of the navigation base (FullSize with the default true).
// Safe to call again.
void RegisterOstrelNavigationProperties();
void InitializeOstrelNavigation();
void FinalizeOstrelNavigation();

}  // namespace ostrel
