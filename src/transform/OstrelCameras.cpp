/*
 * Holds a camera's view and projection settings, keeps its frustum in step with them and tells the
 * viewport about changes. Setters of the current view end in VisibleChange, which rebuilds the
 * frustum and then calls the viewport; the perspective and orthographic settings get there through
 * their Changed. The projection matrix comes in from outside through SetProjectionMatrix, and
 * until then the frustum uses the previous one. AnimateToView stores a path that Update walks by
 * calling SetView. The functions at the top turn a direction and up pair into a rotation, which
 * SetInitialView uses to turn the current view along with the initial one.
 */
#include "transform/OstrelCameras.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "transform/OstrelInternalTransformProperties.h"
#include "transform/OstrelInternalTransformVectors.h"
#include "transform/OstrelRays.h"

namespace ostrel {

using internal_transform::EqualComponents;
using internal_transform::MakeVector3Persistent;

namespace {

// The angle between two unit vectors: the arc cosine of their clamped dot product, computed
// as atan2 of the cross and dot products, which keeps its precision near 0 and pi.
float AngleBetweenUnitVectors(const TVector3& a, const TVector3& b) {
  // For opposite vectors the cross product has length 0 and the dot product is -1, which gives pi;
  // for equal ones it gives 0. Both arguments must have length 1, or the clamp distorts the ratio.
  return std::atan2(TVector3::CrossProduct(a, b).Length(), std::clamp(TVector3::DotProduct(a, b), -1.0f, 1.0f));
}

}  // namespace

// Builds the rotation from two turns: the first takes defaultDirection to the direction, the
// second spins around that direction until the up vectors meet. The two default vectors are used
// as they are, so they must be perpendicular and of length 1. The direction and up are normalized
// here but must be perpendicular as well, since a spin around the direction cannot change the
// angle between them.
TQuaternion OrientationQuaternionFromDirectionUp(const TVector3& direction, const TVector3& up,
                                                 const TVector3& defaultDirection, const TVector3& defaultUp) {
  const TVector3 dir = direction.Normalize();
  const TVector3 u = up.Normalize();

  TVector3 axis = TVector3::CrossProduct(defaultDirection, dir);
  // The cross product vanishes when the direction equals the default or is its opposite, and then
  // gives no axis. Turning around defaultUp suits both: for the default direction (0, 0, -1) and
  // the wanted (0, 0, 1) the angle is pi around (0, 1, 0), which leaves the up vector in place.
  axis = axis.IsZero() ? defaultUp : axis.Normalize();
  const TQuaternion first = QuatFromAxisAngle(axis, AngleBetweenUnitVectors(defaultDirection, dir));

  // The second angle is measured from where the first turn has left the up vector, not from
  // defaultUp itself.
  const TVector3 turnedUp = first.Rotate(defaultUp);
  axis = TVector3::CrossProduct(turnedUp, u);
  // The second turn is around the direction itself; the cross product only gives its sign.
  axis = ParallelVectorsSameDirection(axis, dir) ? dir : -dir;
  const TQuaternion second = QuatFromAxisAngle(axis, AngleBetweenUnitVectors(turnedUp, u));
  // The right factor acts first: Rotate applies the turn to the direction, then the spin around
  // it.
  return second * first;
}

// The default orientation looks along -Z with +Y up. SetInitialView relies on the same two vectors
// when it turns its quaternion back into a direction and up.
TQuaternion OrientationQuaternionFromDirectionUp(const TVector3& direction, const TVector3& up) {
  return OrientationQuaternionFromDirectionUp(direction, up, TVector3(0, 0, -1), TVector3(0, 1, 0));
}

void OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, const TVector3& defaultDirection,
                                const TVector3& defaultUp, TVector3& axis, float& angle) {
  OrientationQuaternionFromDirectionUp(direction, up, defaultDirection, defaultUp).ToAxisAngle(axis, angle);
}

void OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, TVector3& axis, float& angle) {
  OrientationQuaternionFromDirectionUp(direction, up).ToAxisAngle(axis, angle);
}

TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, const TVector3& defaultDirection,
                                    const TVector3& defaultUp) {
  return OrientationQuaternionFromDirectionUp(direction, up, defaultDirection, defaultUp).ToAxisAngle();
}

TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up) {
  return OrientationQuaternionFromDirectionUp(direction, up).ToAxisAngle();
}

// Places the viewer outside the box, centred on it in the other two axes, looking along
// forwardAxis. For a box from (0, 0, 0) to (2, 2, 2), forwardAxis 2 and forwardPositive false, the
// direction is (0, 0, -1), the distance is 2 * 2 = 4 and the position is (1, 1, 6).
void ViewpointForBox(const TBox3D& box, int forwardAxis, int upAxis, bool forwardPositive, bool upPositive,
                     TVector3& position, TVector3& direction, TVector3& up, TVector3& gravityUp) {
  // Checked first because the axes index the vector components below, for an empty box too.
  if (forwardAxis < 0 || forwardAxis > 2 || upAxis < 0 || upAxis > 2)
    throw EInvalidArgument(Format("ViewpointForBox: axes must be 0, 1 or 2, not %d and %d", forwardAxis, upAxis));
  direction = TVector3(0, 0, 0);
  direction.Data[forwardAxis] = forwardPositive ? 1 : -1;
  up = TVector3(0, 0, 0);
  up.Data[upAxis] = upPositive ? 1 : -1;
  gravityUp = up;
  // An empty box has no usable centre or size, so the position is fixed; the direction and the up
  // vectors still follow the arguments.
  if (box.IsEmpty()) {
    position = TVector3(0, 0, 10);
    return;
  }
  position = box.Center();
  const float distance = 2 * box.AverageSize();
  // Looking towards positive values means standing before the minimum corner, looking towards
  // negative ones means standing beyond the maximum corner.
  position.Data[forwardAxis] = forwardPositive ? box.Data[0].Data[forwardAxis] - distance
                                               : box.Data[1].Data[forwardAxis] + distance;
}

namespace {

// A viewport side in whole pixels; 0 for a side that is not a number or beyond the integers (so
// the ray refuses it).
int32_t ScreenPixels(float side) { return std::isfinite(side) && std::fabs(side) < 2e9f ? RoundInt(side) : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelPerspective

TOstrelPerspective::TOstrelPerspective(TComponent* owner) : TOstrelComponent(owner) {}

// FCamera is set by the camera's constructor and cleared by its destructor. The settings object is
// freed later than that, so the check is needed.
void TOstrelPerspective::Changed() {
  if (FCamera) FCamera->VisibleChange();
}

void TOstrelPerspective::SetFieldOfView(float value) {
  if (FFieldOfView == value) return;
  FFieldOfView = value;
  Changed();
}

void TOstrelPerspective::SetFieldOfViewAxis(TFieldOfViewAxis value) {
  if (FFieldOfViewAxis == value) return;
  FFieldOfViewAxis = value;
  Changed();
}

TPropertySections TOstrelPerspective::PropertySections(const std::string& propertyName) const {
  if (propertyName == "FieldOfView" || propertyName == "FieldOfViewAxis") return {TPropertySection::psBasic};
  return TOstrelComponent::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelOrthographic

TOstrelOrthographic::TOstrelOrthographic(TComponent* owner) : TOstrelComponent(owner) {
  // The persistent object reads and writes the origin through the two handlers, so a value set
  // through it passes SetOrigin and notifies the camera. Its default is the origin at
  // construction.
  FOriginPersistent = std::make_unique<TOstrelVector2Persistent>();
  FOriginPersistent->GetValueHandler = TMethod<TVector2()>::Make(this, &TOstrelOrthographic::Origin);
  FOriginPersistent->SetValueHandler = TMethod<void(const TVector2&)>::Make(this, &TOstrelOrthographic::SetOrigin);
  FOriginPersistent->DefaultValue = FOrigin;
}

TOstrelOrthographic::~TOstrelOrthographic() = default;

void TOstrelOrthographic::Changed() {
  if (FCamera) FCamera->VisibleChange();
}

void TOstrelOrthographic::SetOrigin(const TVector2& value) {
  // An exact comparison: a change of any size is taken over and reported, while setting the same
  // value again stays silent.
  if (TVector2::PerfectlyEquals(FOrigin, value)) return;
  FOrigin = value;
  Changed();
}

void TOstrelOrthographic::SetWidth(float value) {
  if (FWidth == value) return;
  FWidth = value;
  Changed();
}

void TOstrelOrthographic::SetHeight(float value) {
  if (FHeight == value) return;
  FHeight = value;
  Changed();
}

void TOstrelOrthographic::SetScale(float value) {
  if (FScale == value) return;
  // Written as a negation so that a NaN also gets the warning. The value is stored all the same;
  // the warning does not refuse it.
  if (!(value > 0))
    LogWarning(Format("Orthographic projection scale (Camera.Orthographic.Scale) should be > 0, but is being set to %f",
                      value));
  FScale = value;
  Changed();
}

void TOstrelOrthographic::SetStretch(bool value) {
  if (FStretch == value) return;
  FStretch = value;
  Changed();
}

// Stores sizes that were calculated elsewhere, so it does not call Changed. The values are kept
// even when they are not positive, and the flag limits the warning to one for each object.
void TOstrelOrthographic::SetEffectiveSize(float width, float height) {
  if ((!(width > 0) || !(height > 0)) && !FWarningEffectiveSizeDone) {
    LogWarning(Format("Orthographic projection effective width and height (calculated based on "
                      "Camera.Orthographic.Width,Height,Scale and viewport size) should be > 0, but are %f x %f "
                      "(further warnings about it will be supressed, to not spam log)",
                      width, height));
    FWarningEffectiveSizeDone = true;
  }
  FEffectiveWidth = width;
  FEffectiveHeight = height;
}

TPropertySections TOstrelOrthographic::PropertySections(const std::string& propertyName) const {
  if (propertyName == "Width" || propertyName == "Height" || propertyName == "OriginPersistent")
    return {TPropertySection::psBasic};
  return TOstrelComponent::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelCamera

TOstrelCamera::TOstrelCamera(TComponent* owner) : TOstrelComponent(owner) {
  // Makes the properties known before the first camera exists, even if InitializeOstrelCameras has
  // not run.
  RegisterOstrelCamerasProperties();
  FProjectionType = TProjectionType::ptPerspective;
  // The camera owns both settings objects as components. The back pointer FCamera is what lets a
  // change in them reach VisibleChange.
  FPerspective = new TOstrelPerspective(this);
  FPerspective->FCamera = this;
  FPerspective->SetNameProperty("Perspective");
  FPerspective->SetSubComponent(true);
  FOrthographic = new TOstrelOrthographic(this);
  FOrthographic->FCamera = this;
  FOrthographic->SetNameProperty("Orthographic");
  FOrthographic->SetSubComponent(true);
  FInitialPositionPersistent =
      MakeVector3Persistent(this, &TOstrelCamera::InitialPosition, &TOstrelCamera::SetInitialPosition);
  FInitialDirectionPersistent =
      MakeVector3Persistent(this, &TOstrelCamera::InitialDirection, &TOstrelCamera::SetInitialDirection);
  FInitialUpPersistent = MakeVector3Persistent(this, &TOstrelCamera::InitialUp, &TOstrelCamera::SetInitialUp);
  FGravityUpPersistent = MakeVector3Persistent(this, &TOstrelCamera::GravityUp, &TOstrelCamera::SetGravityUp);
  // Gives the frustum a state that matches the initial matrix and view; VisibleChange is not
  // needed, as no viewport is attached yet.
  RecalculateFrustum();
}

TOstrelCamera::~TOstrelCamera() {
  // The two settings are freed with the owned components, after this destructor.
  FPerspective->FCamera = nullptr;
  FOrthographic->FCamera = nullptr;
  FViewport = nullptr;
}

void TOstrelCamera::GetView(TVector3& position, TVector3& direction, TVector3& up) const {
  position = FPosition;
  direction = FDirection;
  up = FUp;
}

// Keeps the rule that the direction and up stay perpendicular, on which Matrix and the orientation
// functions depend. With adjustUp the direction is kept: (0, 0, -1) and an up of (0, 1, -1) leave
// an up along (0, 1, 0). Without it the up is kept and the direction is bent instead. It does not
// notify, so callers must follow it with VisibleChange.
void TOstrelCamera::SetViewCore(const TVector3& direction, const TVector3& up, bool adjustUp) {
  FDirection = direction.Normalize();
  FUp = up.Normalize();
  if (adjustUp) MakeVectorOrthogonalInPlane(FUp, FDirection);
  else MakeVectorOrthogonalInPlane(FDirection, FUp);
}

void TOstrelCamera::SetView(const TVector3& position, const TVector3& direction, const TVector3& up, bool adjustUp) {
  FPosition = position;
  SetViewCore(direction, up, adjustUp);
  VisibleChange();
}

// Turns the camera on the spot: FPosition stays as it is.
void TOstrelCamera::SetView(const TVector3& direction, const TVector3& up, bool adjustUp) {
  SetViewCore(direction, up, adjustUp);
  VisibleChange();
}

void TOstrelCamera::SetPosition(const TVector3& value) {
  FPosition = value;
  VisibleChange();
}

// The new up wins and the current direction gives way, as in SetView with adjustUp false.
void TOstrelCamera::SetUp(const TVector3& value) {
  FUp = value.Normalize();
  MakeVectorOrthogonalInPlane(FDirection, FUp);
  VisibleChange();
}

// Here the direction wins and the initial up is bent to fit; SetInitialUp does the reverse. When
// both are set one after the other, the last one is kept exactly. Neither moves the current view,
// which follows only at ResetToInitial.
void TOstrelCamera::SetInitialDirection(const TVector3& value) {
  FInitialDirection = value.Normalize();
  MakeVectorOrthogonalInPlane(FInitialUp, FInitialDirection);
}

void TOstrelCamera::SetInitialUp(const TVector3& value) {
  FInitialUp = value.Normalize();
  MakeVectorOrthogonalInPlane(FInitialDirection, FInitialUp);
}

// Replaces the initial view; with transformCurrentCamera the current view keeps its relation to
// it. The new vectors are held in locals until the end, because the block in the middle still
// needs the old initial view.
void TOstrelCamera::SetInitialView(const TVector3& position, const TVector3& direction, const TVector3& up,
                                   bool transformCurrentCamera) {
  const TVector3 newDirection = direction.Normalize();
  TVector3 newUp = up.Normalize();
  MakeVectorOrthogonalInPlane(newUp, newDirection);

  if (transformCurrentCamera) {
    // The position is shifted, not rotated: when the initial position goes from (0, 0, 0) to (1,
    // 0, 0), a camera at (5, 0, 0) ends at (6, 0, 0), even if the initial direction changes as
    // well.
    TVector3 newPosition = FPosition + (position - FInitialPosition);
    TVector3 currentDirection = FDirection, currentUp = FUp;
    // When only the position changes, the round trip through quaternions is skipped, so that it
    // adds no rounding error to the current direction and up.
    if (!EqualComponents(newDirection, FInitialDirection) || !EqualComponents(newUp, FInitialUp)) {
      const TQuaternion oldInitial = OrientationQuaternionFromDirectionUp(FInitialDirection, FInitialUp);
      const TQuaternion newInitial = OrientationQuaternionFromDirectionUp(newDirection, newUp);
      const TQuaternion current = OrientationQuaternionFromDirectionUp(FDirection, FUp);
      // Read from the right: take the current orientation, undo the old initial one, apply the new
      // one. For a unit quaternion the conjugate is the inverse. A camera that still stands at the
      // old initial orientation therefore ends exactly at the new one, apart from rounding.
      const TQuaternion turned = newInitial * oldInitial.Conjugate() * current;
      currentDirection = turned.Rotate(TVector3(0, 0, -1));
      currentUp = turned.Rotate(TVector3(0, 1, 0));
    }
    SetView(newPosition, currentDirection, currentUp, true);
  }

  FInitialPosition = position;
  FInitialDirection = newDirection;
  FInitialUp = newUp;
}

void TOstrelCamera::ResetToInitial() { SetView(FInitialPosition, FInitialDirection, FInitialUp, true); }

// The initial view has to be stored before ResetToInitial, which copies it into the current view
// and notifies the viewport. Passing false avoids moving the current view just before it is
// replaced.
void TOstrelCamera::Init(const TVector3& initialPosition, const TVector3& initialDirection,
                         const TVector3& initialUp, const TVector3& gravityUp) {
  SetInitialView(initialPosition, initialDirection, initialUp, false);
  SetGravityUp(gravityUp);
  ResetToInitial();
}

// A design file sets the initial view through properties that do not touch the current one, so the
// camera is moved there once loading is done.
void TOstrelCamera::Loaded() {
  TOstrelComponent::Loaded();
  ResetToInitial();
}

void TOstrelCamera::SetProjectionNear(float value) {
  if (FProjectionNear == value) return;
  FProjectionNear = value;
  VisibleChange();
}

void TOstrelCamera::SetProjectionFar(float value) {
  if (FProjectionFar == value) return;
  FProjectionFar = value;
  VisibleChange();
}

// Records the values in use and notifies nobody, unlike SetProjectionNear and SetProjectionFar,
// which change the requested values.
void TOstrelCamera::SetEffectiveProjection(float projectionNear, float projectionFar) {
  FEffectiveProjectionNear = projectionNear;
  FEffectiveProjectionFar = projectionFar;
}

void TOstrelCamera::SetProjectionType(TProjectionType value) {
  if (FProjectionType == value) return;
  FProjectionType = value;
  VisibleChange();
}

// Rebuilds the frustum but does not call the viewport, so a viewport may set the matrix while it
// handles CameraChanged without being called again.
void TOstrelCamera::SetProjectionMatrix(const TMatrix4& value) {
  FProjectionMatrix = value;
  RecalculateFrustum();
}

// Must run after each change of the projection matrix or of the view; the frustum is stored, while
// Matrix is computed anew on each call.
void TOstrelCamera::RecalculateFrustum() { FFrustum.Init(FProjectionMatrix, Matrix()); }

TMatrix4 TOstrelCamera::Matrix() const { return MakeLookDirMatrix(FPosition, FDirection, FUp); }

TMatrix4 TOstrelCamera::RotationMatrix() const { return MakeLookDirMatrixFast(FDirection, FUp); }

TMatrix4 TOstrelCamera::MatrixInverse() const {
  TMatrix4 inverse;
  if (!Matrix().TryInverse(inverse))
    throw Exception("Cannot invert camera matrix, possibly it contains scaling to zero");
  return inverse;
}

// Moves the window position into the viewport's own coordinates first: with Left 100, a window x
// of 150 becomes 50. The ray starts from the current view, not from the initial one.
void TOstrelCamera::RayForPixel(const TFloatRectangle& viewportRect, const TVector2& windowPosition,
                                const TProjection& projection, TVector3& rayOrigin, TVector3& rayDirection) const {
  PrimaryRay(windowPosition.Data[0] - viewportRect.Left, windowPosition.Data[1] - viewportRect.Bottom,
             ScreenPixels(viewportRect.Width), ScreenPixels(viewportRect.Height), FPosition, FDirection, FUp,
             projection, rayOrigin, rayDirection);
}

// Starts a move from the current view to the given one, replacing any move in progress. The begin
// view is copied, so the path is fixed from here on.
void TOstrelCamera::AnimateToView(const TVector3& position, const TVector3& direction, const TVector3& up,
                                  double seconds) {
  FAnimationBeginPosition = FPosition;
  FAnimationBeginDirection = FDirection;
  FAnimationBeginUp = FUp;
  FAnimationEndPosition = position;
  FAnimationEndDirection = direction;
  FAnimationEndUp = up;
  FAnimationDuration = seconds;
  FAnimationTime = 0;
  // Cleared before the early returns, so that they also end a move already running. If the target
  // equals the current view within the tolerance, nothing is set and nobody is notified.
  FAnimation = false;
  if (TVector3::Equals(FAnimationBeginPosition, position) && TVector3::Equals(FAnimationBeginDirection, direction) &&
      TVector3::Equals(FAnimationBeginUp, up))
    return;
  // The interpolation divides by the duration: without one the target is reached at once.
  if (!(seconds > 0)) {
    SetView(position, direction, up, true);
    return;
  }
  FAnimation = true;
}

// With a duration of 2, a call with 0.5 gives f = 0.25 and puts the camera a quarter of the way
// along. The view is computed from the stored begin and end, so a SetView made during the move is
// overwritten by the next call.
void TOstrelCamera::Update(double secondsPassed) {
  // Time that is not a number (or runs back) would put the view off its path, a NaN for good.
  if (!FAnimation || !(secondsPassed > 0)) return;
  FAnimationTime += secondsPassed;
  // At exactly the duration f is 1 and the move stays active; the next call with a positive time
  // ends it here. Any overshoot is dropped, as the end view itself is set.
  if (FAnimationTime > FAnimationDuration) {
    // The flag is cleared before SetView because that calls the viewport; a new move started from
    // there would otherwise be switched off again.
    FAnimation = false;
    SetView(FAnimationEndPosition, FAnimationEndDirection, FAnimationEndUp, true);
    return;
  }
  const float f = static_cast<float>(FAnimationTime / FAnimationDuration);
  // Each vector is blended by component, which leaves the direction and up neither of length 1 nor
  // perpendicular. SetView repairs both, keeping the direction and bending the up.
  SetView(FAnimationBeginPosition + (FAnimationEndPosition - FAnimationBeginPosition) * f,
          FAnimationBeginDirection + (FAnimationEndDirection - FAnimationBeginDirection) * f,
          FAnimationBeginUp + (FAnimationEndUp - FAnimationBeginUp) * f, true);
}

// The frustum comes first, so that the viewport already finds it matching the new view when it is
// called.
void TOstrelCamera::VisibleChange() {
  RecalculateFrustum();
  if (FViewport) FViewport->CameraChanged(this);
}

void TOstrelCamera::Assign(const TObject* source) {
  // A null source and an object of another class both end in the exception below, before anything
  // in this camera has changed.
  const auto* s = source ? dynamic_cast<const TOstrelCamera*>(source) : nullptr;
  if (!s)
    throw EConvertError(Format("Cannot assign a %s to a %s", source ? source->ClassName() : "nil", ClassName()));
  SetGravityUp(s->FGravityUp);
  // The current view is left alone here because the next call sets it directly.
  SetInitialView(s->FInitialPosition, s->FInitialDirection, s->FInitialUp, false);
  SetView(s->FPosition, s->FDirection, s->FUp, true);
  SetProjectionNear(s->FProjectionNear);
  SetProjectionFar(s->FProjectionFar);
  SetProjectionType(s->FProjectionType);
  FPerspective->SetFieldOfView(s->FPerspective->FieldOfView());
  FPerspective->SetFieldOfViewAxis(s->FPerspective->FieldOfViewAxis());
  FOrthographic->SetOrigin(s->FOrthographic->Origin());
  FOrthographic->SetWidth(s->FOrthographic->Width());
  FOrthographic->SetHeight(s->FOrthographic->Height());
}

TPropertySections TOstrelCamera::PropertySections(const std::string& propertyName) const {
  static const char* const basic[] = {"InitialPositionPersistent", "InitialDirectionPersistent", "InitialUpPersistent",
                                      "GravityUpPersistent",       "ProjectionFar",              "ProjectionNear",
                                      "ProjectionType",            "Orthographic",               "Perspective"};
  for (const char* name : basic)
    if (propertyName == name) return {TPropertySection::psBasic};
  return TOstrelComponent::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelCamerasProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    using K = TPropertyKind;
    // Short names for the two publishing helpers used below: one takes a default value, the other
    // the class of the object held.
    const auto add = &internal_transform::PublishWithDefault;
    const auto object = &internal_transform::PublishObject;
    {
      using C = TOstrelCamera;
      const TClassInfo& c = C::StaticClass();
      object(c, PublishedProperty("InitialPositionPersistent", K::pkObject, &C::InitialPositionPersistent),
             TOstrelVector3Persistent::StaticClass());
      object(c, PublishedProperty("InitialDirectionPersistent", K::pkObject, &C::InitialDirectionPersistent),
             TOstrelVector3Persistent::StaticClass());
      object(c, PublishedProperty("InitialUpPersistent", K::pkObject, &C::InitialUpPersistent),
             TOstrelVector3Persistent::StaticClass());
      object(c, PublishedProperty("GravityUpPersistent", K::pkObject, &C::GravityUpPersistent),
             TOstrelVector3Persistent::StaticClass());
      add(c, PublishedProperty("ProjectionNear", K::pkFloat, &C::ProjectionNear, &C::SetProjectionNear), 0.0);
      add(c, PublishedProperty("ProjectionFar", K::pkFloat, &C::ProjectionFar, &C::SetProjectionFar), 0.0);
      TPropertyInfo type = PublishedProperty("ProjectionType", K::pkEnumeration, &C::ProjectionType,
                                             &C::SetProjectionType);
      type.EnumNames = {"ptOrthographic", "ptPerspective", "ptFrustum"};
      add(c, std::move(type), int64_t(TProjectionType::ptPerspective));
      object(c, PublishedProperty("Perspective", K::pkObject, &C::Perspective), TOstrelPerspective::StaticClass());
      object(c, PublishedProperty("Orthographic", K::pkObject, &C::Orthographic), TOstrelOrthographic::StaticClass());
    }
    {
      using C = TOstrelPerspective;
      const TClassInfo& c = C::StaticClass();
      // Registered directly instead of through add, because this property brings its own test for
      // when it is stored.
      TPropertyInfo fov = PublishedProperty("FieldOfView", K::pkFloat, &C::FieldOfView, &C::SetFieldOfView);
      fov.HasDefault = true;
      fov.Default = double(C::DefaultFieldOfView);
      // Written only when it differs from pi / 4 beyond the Single tolerance.
      fov.Stored = [](const TObject& o) {
        return !FloatIsZero(static_cast<float>(static_cast<const C&>(o).FieldOfView() - 0.7853981633974483));
      };
      RegisterProperty(c, std::move(fov));
      TPropertyInfo axis = PublishedProperty("FieldOfViewAxis", K::pkEnumeration, &C::FieldOfViewAxis,
                                             &C::SetFieldOfViewAxis);
      axis.EnumNames = {"faSmallest", "faLargest", "faHorizontal", "faVertical"};
      add(c, std::move(axis), int64_t(TFieldOfViewAxis::faSmallest));
    }
    {
      using C = TOstrelOrthographic;
      const TClassInfo& c = C::StaticClass();
      object(c, PublishedProperty("OriginPersistent", K::pkObject, &C::OriginPersistent),
             TOstrelVector2Persistent::StaticClass());
      add(c, PublishedProperty("Width", K::pkFloat, &C::Width, &C::SetWidth), 0.0);
      add(c, PublishedProperty("Height", K::pkFloat, &C::Height, &C::SetHeight), 0.0);
      add(c, PublishedProperty("Scale", K::pkFloat, &C::Scale, &C::SetScale), 1.0);
      add(c, PublishedProperty("Stretch", K::pkBoolean, &C::Stretch, &C::SetStretch), false);
    }
  });
}

// Only makes the registration happen early; a camera created first would trigger it from its
// constructor.
void InitializeOstrelCameras() { RegisterOstrelCamerasProperties(); }

// Nothing to undo: the properties stay registered, and the once flag is not reset.
void FinalizeOstrelCameras() {}

}  // namespace ostrel
