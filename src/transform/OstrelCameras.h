// Cameras and the orientation operations that turn a direction and an up vector into a
// rotation.
//
// A TOstrelCamera holds where a viewport looks from and how it projects: position, direction,
// up and gravity up; the initial view that the home command returns to; near and far planes;
// the projection type with its perspective and orthographic settings; the projection matrix
// and frustum; and a short animation towards a target view. Navigations read and set its
// vectors, the world root takes its gravity up, and the viewport that owns it computes the
// effective projection and is told of every view change. Main thread only.
#pragma once

#include "base/OstrelBoxes.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"
#include "glutils/OstrelProjection.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

// The rotation that turns `defaultDirection` and `defaultUp` into `direction` and `up`
// (normalised first; a zero vector stays zero): first the default direction onto the
// direction (around the default up when they are parallel), then the turned up onto the up
// around the direction. The two-argument form uses the camera defaults (0, 0, -1) and
// (0, 1, 0).
TQuaternion OrientationQuaternionFromDirectionUp(const TVector3& direction, const TVector3& up,
                                                 const TVector3& defaultDirection, const TVector3& defaultUp);
TQuaternion OrientationQuaternionFromDirectionUp(const TVector3& direction, const TVector3& up);
// The same as an axis and an angle in radians.
void OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, const TVector3& defaultDirection,
                                const TVector3& defaultUp, TVector3& axis, float& angle);
void OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, TVector3& axis, float& angle);
// The same packed as a TVector4 (axis in x, y, z, angle in w).
TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, const TVector3& defaultDirection,
                                    const TVector3& defaultUp);
TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up);

// A view that shows `box` whole: looking along the axis `forwardAxis` (0, 1, 2; towards +
// when `forwardPositive`) with the up along `upAxis` (towards + when `upPositive`); the
// gravity up equals the up. The position is the box centre moved back along the forward
// axis to 2 average sizes before the box ((0, 0, 10) for an empty box).
void ViewpointForBox(const TBox3D& box, int forwardAxis, int upAxis, bool forwardPositive, bool upPositive,
                     TVector3& position, TVector3& direction, TVector3& up, TVector3& gravityUp);

class TOstrelCamera;

// What a camera needs of the viewport that owns it (the viewport implements it and sets
// itself as the camera's Viewport, clearing it before it goes away).
class TCameraViewport {
public:
  // Called after every change of the camera's view or projection settings.
  virtual void CameraChanged(TOstrelCamera* camera) = 0;

protected:
  ~TCameraViewport() = default;
};

// TProjectionType (ptOrthographic, ptPerspective, ptFrustum) and the projection a viewport
// computes, TProjection, come from glutils/OstrelProjection.h: the camera and the renderer
// speak of one enumeration.

// The axis along which the perspective field of view is given.
enum class TFieldOfViewAxis { faSmallest, faLargest, faHorizontal, faVertical };

// The perspective settings of a camera (its sub-component "Perspective").
class TOstrelPerspective : public TOstrelComponent {
  OSTREL_CLASS(TOstrelPerspective, TOstrelComponent)
public:
  // The value FieldOfView starts with, and below which (within the Single tolerance) it is
  // not written to a design.
  static constexpr float DefaultFieldOfView = 0.785398f;

  explicit TOstrelPerspective(TComponent* owner);

  // Radians.
  float FieldOfView() const { return FFieldOfView; }
  void SetFieldOfView(float value);
  TFieldOfViewAxis FieldOfViewAxis() const { return FFieldOfViewAxis; }
  void SetFieldOfViewAxis(TFieldOfViewAxis value);
  // The camera told of every change (set by the camera that owns these settings).
  TOstrelCamera* Camera() const { return FCamera; }

  // "FieldOfView" and "FieldOfViewAxis" basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  friend class TOstrelCamera;
  void Changed();
  float FFieldOfView = DefaultFieldOfView;
  TFieldOfViewAxis FFieldOfViewAxis = TFieldOfViewAxis::faSmallest;
  TOstrelCamera* FCamera = nullptr;
};

// The orthographic settings of a camera (its sub-component "Orthographic").
class TOstrelOrthographic : public TOstrelComponent {
  OSTREL_CLASS(TOstrelOrthographic, TOstrelComponent)
public:
  explicit TOstrelOrthographic(TComponent* owner);
  ~TOstrelOrthographic() override;

  // Where the camera position lies within the view, as fractions of its size.
  const TVector2& Origin() const { return FOrigin; }
  void SetOrigin(const TVector2& value);
  // 0 lets the viewport derive them.
  float Width() const { return FWidth; }
  void SetWidth(float value);
  float Height() const { return FHeight; }
  void SetHeight(float value);
  // A value not above 0 logs the warning "Orthographic projection scale
  // (Camera.Orthographic.Scale) should be > 0, but is being set to %f" and is stored anyway.
  float Scale() const { return FScale; }
  void SetScale(float value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);
  // The sizes the viewport used.
  float EffectiveWidth() const { return FEffectiveWidth; }
  float EffectiveHeight() const { return FEffectiveHeight; }
  // Stores the sizes the viewport used; sizes not above 0 log a warning the first time only.
  void SetEffectiveSize(float width, float height);
  TOstrelCamera* Camera() const { return FCamera; }
  TOstrelVector2Persistent* OriginPersistent() const { return FOriginPersistent.get(); }

  // "Width", "Height" and "OriginPersistent" basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  friend class TOstrelCamera;
  void Changed();
  TVector2 FOrigin{0, 0};
  float FWidth = 0, FHeight = 0, FScale = 1;
  float FEffectiveWidth = 0, FEffectiveHeight = 0;
  bool FStretch = false;
  bool FWarningEffectiveSizeDone = false;
  TOstrelCamera* FCamera = nullptr;
  std::unique_ptr<TOstrelVector2Persistent> FOriginPersistent;
};

// A viewport's camera.
class TOstrelCamera : public TOstrelComponent {
  OSTREL_CLASS(TOstrelCamera, TOstrelComponent)
public:
  explicit TOstrelCamera(TComponent* owner);
  ~TOstrelCamera() override;

  // --- The view

  const TVector3& Position() const { return FPosition; }
  // Stores, then VisibleChange.
  void SetPosition(const TVector3& value);
  // Normalised.
  const TVector3& Direction() const { return FDirection; }
  // Normalised, orthogonal to Direction.
  const TVector3& Up() const { return FUp; }
  // Normalises, makes Direction orthogonal to it, then VisibleChange.
  void SetUp(const TVector3& value);
  // The normalised "up" of the world for walking and physics.
  const TVector3& GravityUp() const { return FGravityUp; }
  // Normalises and stores (no notification).
  void SetGravityUp(const TVector3& value) { FGravityUp = value.Normalize(); }

  void GetView(TVector3& position, TVector3& direction, TVector3& up) const;
  // Direction and up are normalised (a zero vector stays zero); then up is made orthogonal
  // to the direction in their plane (adjustUp) or the direction orthogonal to up; then
  // VisibleChange. The first form sets the position too.
  void SetView(const TVector3& position, const TVector3& direction, const TVector3& up, bool adjustUp = true);
  void SetView(const TVector3& direction, const TVector3& up, bool adjustUp = true);

  // --- The initial view (what ResetToInitial returns to); the setters do not notify

  const TVector3& InitialPosition() const { return FInitialPosition; }
  void SetInitialPosition(const TVector3& value) { FInitialPosition = value; }
  const TVector3& InitialDirection() const { return FInitialDirection; }
  // Normalises it and makes InitialUp orthogonal to it.
  void SetInitialDirection(const TVector3& value);
  const TVector3& InitialUp() const { return FInitialUp; }
  // Normalises it and makes InitialDirection orthogonal to it.
  void SetInitialUp(const TVector3& value);
  // Stores a new initial view (direction and up normalised, up made orthogonal to the
  // direction). With `transformCurrentCamera` the current view keeps its relation to the
  // initial one: it moves by the change of the initial position and turns by the change of
  // the initial orientation.
  void SetInitialView(const TVector3& position, const TVector3& direction, const TVector3& up,
                      bool transformCurrentCamera);
  // SetView to the initial view.
  void ResetToInitial();
  // The initial view (the current one not transformed), the gravity up, then ResetToInitial.
  void Init(const TVector3& initialPosition, const TVector3& initialDirection, const TVector3& initialUp,
            const TVector3& gravityUp);

  // --- Projection

  // 0 lets the viewport choose.
  float ProjectionNear() const { return FProjectionNear; }
  void SetProjectionNear(float value);
  float ProjectionFar() const { return FProjectionFar; }
  void SetProjectionFar(float value);
  // The values the viewport actually used.
  float EffectiveProjectionNear() const { return FEffectiveProjectionNear; }
  float EffectiveProjectionFar() const { return FEffectiveProjectionFar; }
  void SetEffectiveProjection(float projectionNear, float projectionFar);
  TProjectionType ProjectionType() const { return FProjectionType; }
  void SetProjectionType(TProjectionType value);
  TOstrelPerspective* Perspective() const { return FPerspective; }
  TOstrelOrthographic* Orthographic() const { return FOrthographic; }
  // Set by the viewport; storing it recomputes Frustum.
  const TMatrix4& ProjectionMatrix() const { return FProjectionMatrix; }
  void SetProjectionMatrix(const TMatrix4& value);
  // The six planes of ProjectionMatrix x Matrix, kept current with the view and the
  // projection.
  const TFrustum& Frustum() const { return FFrustum; }

  // --- Matrices

  // The view matrix from Position, Direction and Up.
  TMatrix4 Matrix() const;
  // The same at the origin.
  TMatrix4 RotationMatrix() const;
  // The inverse of Matrix. Raises Exception "Cannot invert camera matrix, possibly it
  // contains scaling to zero" when it has none.
  TMatrix4 MatrixInverse() const;

  // --- Picking

  // The primary ray from the current view through the pixel under `windowPosition`
  // (container pixels, origin bottom-left) of the viewport `viewportRect`, for `projection`:
  // the pixel (window x - left, window y - bottom) of a screen of the rectangle's size, cast
  // through its centre. Raises EInvalidArgument for a rectangle whose width or height (rounded
  // to whole pixels) is not positive.
  void RayForPixel(const TFloatRectangle& viewportRect, const TVector2& windowPosition, const TProjection& projection,
                   TVector3& rayOrigin, TVector3& rayDirection) const;

  // --- Animation

  // Animates the view towards the given one over `seconds`: nothing starts when the target
  // equals the current view (within the Single tolerance); a duration not above 0 (or not a
  // number) sets the target view at once.
  void AnimateToView(const TVector3& position, const TVector3& direction, const TVector3& up, double seconds);
  // An animation runs.
  bool Animation() const { return FAnimation; }
  // Advances a running animation; called by the viewport every frame. A time that is not
  // above 0 (or not a number) changes nothing.
  void Update(double secondsPassed);

  // --- The viewport

  // The viewport told of every view change, or null.
  TCameraViewport* Viewport() const { return FViewport; }
  void SetViewport(TCameraViewport* value) { FViewport = value; }
  // The viewport's camera-changed handling, when there is a viewport; the frustum follows.
  void VisibleChange();

  // Set by the viewport, called by the world's main scene: its bound viewpoint changed, the
  // bound viewpoint's vectors changed, its bound NavigationInfo changed.
  TMethod<void(TOstrelCamera* Camera)> InternalOnSceneBoundViewpointChanged;
  TMethod<void(TOstrelCamera* Camera)> InternalOnSceneBoundViewpointVectorsChanged;
  TMethod<void(TOstrelCamera* Camera)> InternalOnSceneBoundNavigationInfoChanged;

  // Takes GravityUp, the initial view, the view, the projection planes and type, the
  // perspective field of view and its axis, and the orthographic origin, width and height of
  // another camera. Raises EConvertError "Cannot assign a X to a TOstrelCamera" for anything
  // else.
  void Assign(const TObject* source);

  // The four persistent vectors, the projection planes and type, "Orthographic" and
  // "Perspective" basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;
  // Published views of the initial view and the gravity up (written through the setters).
  TOstrelVector3Persistent* InitialPositionPersistent() const { return FInitialPositionPersistent.get(); }
  TOstrelVector3Persistent* InitialDirectionPersistent() const { return FInitialDirectionPersistent.get(); }
  TOstrelVector3Persistent* InitialUpPersistent() const { return FInitialUpPersistent.get(); }
  TOstrelVector3Persistent* GravityUpPersistent() const { return FGravityUpPersistent.get(); }

protected:
  // After a design has been read: ResetToInitial.
  void Loaded() override;

private:
  void RecalculateFrustum();
  void SetViewCore(const TVector3& direction, const TVector3& up, bool adjustUp);

  TVector3 FPosition{0, 0, 0};
  TVector3 FDirection{0, 0, -1};
  TVector3 FUp{0, 1, 0};
  TVector3 FGravityUp{0, 1, 0};
  TVector3 FInitialPosition{0, 0, 0};
  TVector3 FInitialDirection{0, 0, -1};
  TVector3 FInitialUp{0, 1, 0};
  TMatrix4 FProjectionMatrix = TMatrix4::Identity();
  float FProjectionNear = 0, FProjectionFar = 0;
  float FEffectiveProjectionNear = 0, FEffectiveProjectionFar = 0;
  TProjectionType FProjectionType = TProjectionType::ptPerspective;
  double FAnimationDuration = 0, FAnimationTime = 0;
  TVector3 FAnimationBeginPosition, FAnimationBeginDirection, FAnimationBeginUp;
  TVector3 FAnimationEndPosition, FAnimationEndDirection, FAnimationEndUp;
  bool FAnimation = false;
  TFrustum FFrustum;
  TOstrelPerspective* FPerspective;
  TOstrelOrthographic* FOrthographic;
  TCameraViewport* FViewport = nullptr;
  std::unique_ptr<TOstrelVector3Persistent> FInitialPositionPersistent, FInitialDirectionPersistent,
      FInitialUpPersistent, FGravityUpPersistent;
};

// Registers the published properties of the camera and its two settings. Safe to call again.
void RegisterOstrelCamerasProperties();
void InitializeOstrelCameras();
void FinalizeOstrelCameras();

}  // namespace ostrel
