// The examine navigation: the user turns, moves and zooms a model in front of the camera, as
// if holding it, by mouse dragging, keys, the mouse wheel, the 3D mouse and two-finger touch
// gestures, with optional inertia of the rotation (spinning). It works on the camera view as a
// translation and a rotation around the centre of the model box (the examine vectors), and
// scales its moves by the box size. The 2D navigation is the same set up for flat content
// under an orthographic camera: it pans with the left button and zooms with the middle one.
// Main thread only.
#pragma once

#include <memory>

#include "base/OstrelQuaternions.h"
#include "transform/OstrelInternalCameraGestures.h"
#include "transform/OstrelNavigation.h"
#include "ui/OstrelInputs.h"

namespace ostrel {

class TOstrelExamineNavigation : public TOstrelNavigation {
  OSTREL_CLASS(TOstrelExamineNavigation, TOstrelNavigation)
public:
  // The limit of SpinSpeeds components reached by accelerating keys, radians per second.
  static constexpr float MaxSpinSpeed = 6;

  // Creates the sixteen shortcuts (sub-components named "Input_MoveXDec" ... "Input_RotateZInc",
  // "Input_ScaleLarger", "Input_ScaleSmaller", "Input_Home", "Input_StopRotating") and the
  // gesture recogniser.
  explicit TOstrelExamineNavigation(TComponent* owner);
  ~TOstrelExamineNavigation() override;

  // --- Settings

  // Moving (panning), rotating and zooming allowed (true each).
  bool MoveEnabled() const { return FMoveEnabled; }
  void SetMoveEnabled(bool value) { FMoveEnabled = value; }
  bool RotationEnabled() const { return FRotationEnabled; }
  void SetRotationEnabled(bool value) { FRotationEnabled = value; }
  bool ZoomEnabled() const { return FZoomEnabled; }
  void SetZoomEnabled(bool value) { FZoomEnabled = value; }
  // Factors on dragging and pan-gesture moves, and on key moves (1 each).
  float DragMoveSpeed() const { return FDragMoveSpeed; }
  void SetDragMoveSpeed(float value) { FDragMoveSpeed = value; }
  float KeysMoveSpeed() const { return FKeysMoveSpeed; }
  void SetKeysMoveSpeed(float value) { FKeysMoveSpeed = value; }
  // Under an orthographic camera looking along -Z with up +Y, dragging keeps the world point
  // under the pointer (true).
  bool ExactMovement() const { return FExactMovement; }
  void SetExactMovement(bool value) { FExactMovement = value; }
  // Rotation speeds around x, y and z in radians per second (the inertia).
  const TVector3& SpinSpeeds() const { return FSpinSpeeds; }
  void SetSpinSpeeds(const TVector3& value) { FSpinSpeeds = value; }
  // The rotation keys change SpinSpeeds instead of rotating directly (true). A change stops
  // the spinning.
  bool RotationAccelerate() const { return FRotationAccelerate; }
  void SetRotationAccelerate(bool value);
  // Radians per second squared added while a rotation key is held (5).
  float RotationAccelerationSpeed() const { return FRotationAccelerationSpeed; }
  void SetRotationAccelerationSpeed(float value) { FRotationAccelerationSpeed = value; }
  // Radians per second of direct key rotation (2).
  float RotationSpeed() const { return FRotationSpeed; }
  void SetRotationSpeed(float value) { FRotationSpeed = value; }
  // Horizontal rotation is around the model's own up axis (false).
  bool Turntable() const { return FTurntable; }
  void SetTurntable(bool value) { FTurntable = value; }
  // The logical button of each drag action (left, middle, right).
  TOstrelMouseButton MouseButtonRotate = TOstrelMouseButton::buttonLeft;
  TOstrelMouseButton MouseButtonMove = TOstrelMouseButton::buttonMiddle;
  TOstrelMouseButton MouseButtonZoom = TOstrelMouseButton::buttonRight;

  // --- Shortcuts (owned sub-components)

  // Moving and rotating along/around `axis` (0, 1, 2), decreasing or increasing.
  TInputShortcut* Input_Move(int axis, bool increase) const { return FInputMove[axis][increase ? 1 : 0]; }
  TInputShortcut* Input_Rotate(int axis, bool increase) const { return FInputRotate[axis][increase ? 1 : 0]; }
  TInputShortcut* Input_ScaleLarger() const { return FInputScaleLarger; }
  TInputShortcut* Input_ScaleSmaller() const { return FInputScaleSmaller; }
  TInputShortcut* Input_Home() const { return FInputHome; }
  TInputShortcut* Input_StopRotating() const { return FInputStopRotating; }
  // The two-finger gesture detection (owned).
  TOstrelPinchPanGestureRecognizer& GestureRecognizer() const { return *FGestures; }

  // --- Operations

  // The camera view as a translation and rotation around the centre C of ModelBox (zero for
  // an empty box): rotation = the conjugate of the camera's orientation, translation = the
  // rotation applied to (C - camera position), minus C.
  void GetExamineVectors(TVector3& translation, TQuaternion& rotation) const;
  // Sets the camera from such vectors (adjusting up). Vectors that are not finite are
  // dropped.
  void SetExamineVectors(const TVector3& translation, const TQuaternion& rotation);
  // Zooms by `factor` (positive: closer). False for an empty or zero-size ModelBox and a
  // factor that is not finite. An orthographic camera (its projection matrix has 0 in the
  // third column, fourth row) scales Orthographic.Scale by exp(-factor). Otherwise the
  // translation moves along the view by the box's average size times the factor; a zoom in
  // that would take the camera farther from the box (through its centre) is undone and gives
  // false.
  bool Zoom(float factor);
  // Zeroes SpinSpeeds; true when something was spinning.
  bool StopRotating();

  // nkNone with an empty Input, else nkTurntable with Turntable, else nkExamine.
  TNavigationKind NavigationKind() const override;

  // --- The element

  // Spinning, the moving (Ctrl) and rotation (no modifier) keys and the scale keys.
  void Update(float secondsPassed, bool& handleInput) override;
  // Gestures, the wheel zoom, stop rotating and home.
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  // Gestures and mouse dragging: rotate, zoom and move by the logical button (left with Ctrl
  // counts as the right button, left with Shift as the middle one). A drag needs a container
  // dots per inch above 0, and a container size above 0 where the rotation uses it.
  bool Motion(const TInputMotion& event) override;
  bool Mouse3DTranslation(double x, double y, double z, double length, float secondsPassed) override;
  bool Mouse3DRotation(double x, double y, double z, double angle, float secondsPassed) override;

  // "MoveEnabled", "RotationEnabled", "ZoomEnabled", "RotationAccelerate" and "ExactMovement"
  // basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  void RotationStep(int axis, float sign, float secondsPassed, TQuaternion& rotation);
  void DragRotation(const TInputMotion& event, float dpi, TQuaternion& rotation) const;
  bool DragMove(const TInputMotion& event, float dpi);
  void Gesture(TOstrelPinchPanGestureRecognizer* sender);
  // The centre of ModelBox, zero for an empty box.
  TVector3 ModelCenter() const;
  // Where SetExamineVectors would put the camera.
  TVector3 PositionFromExamineVectors(const TVector3& translation, const TQuaternion& rotation) const;

  bool FMoveEnabled = true, FRotationEnabled = true, FZoomEnabled = true;
  float FDragMoveSpeed = 1, FKeysMoveSpeed = 1;
  bool FExactMovement = true;
  TVector3 FSpinSpeeds{0, 0, 0};
  bool FRotationAccelerate = true;
  float FRotationAccelerationSpeed = 5;
  float FRotationSpeed = 2;
  bool FTurntable = false;
  TInputShortcut* FInputMove[3][2];
  TInputShortcut* FInputRotate[3][2];
  TInputShortcut* FInputScaleLarger;
  TInputShortcut* FInputScaleSmaller;
  TInputShortcut* FInputHome;
  TInputShortcut* FInputStopRotating;
  std::unique_ptr<TOstrelPinchPanGestureRecognizer> FGestures;
};

// The examine navigation for 2D content: no rotation (RotationEnabled published with the
// default false), the left button pans and the middle one zooms.
class TOstrel2DNavigation : public TOstrelExamineNavigation {
  OSTREL_CLASS(TOstrel2DNavigation, TOstrelExamineNavigation)
public:
  explicit TOstrel2DNavigation(TComponent* owner);
};

// Registers the published properties of the two navigations. Safe to call again.
void RegisterOstrelExamineNavigationProperties();
// Registers the properties and the classes for design files: "Examine" and "2D".
void InitializeOstrelExamineNavigation();
// Removes the two design-file entries again.
void FinalizeOstrelExamineNavigation();

}  // namespace ostrel
