// The PointingDeviceSensor component's behaviour: the sensors join their group's sensor list,
// and the drag sensors turn the pointer ray into rotations and translations in the sensor's
// rotated local space. A transformation that cannot map points or directions is logged and
// never leaves these operations.
#include <cmath>

#include "base/OstrelLog.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// Turns pointer activity on sensor nodes into events. A touch sensor reports hits and touch times
// directly, while a drag sensor works in three phases. Activate captures world-space drag geometry
// from the hit point, Drag intersects each new pointer ray with that geometry and sends a track
// point and a rotation or translation, and Deactivate may store the last value as the next drag's
// offset. Drag relies on the fields the preceding Activate filled in. Intersections are done in
// world space, and the stored inverse matrix then takes the results to local space.
constexpr std::string_view DragCategory = "Drag sensor";
constexpr std::string_view CannotTransformPoints = "Sensor transformation matrix^-1 cannot transform points.";
constexpr std::string_view CannotTransformDirections = "Sensor transformation matrix cannot transform directions.";

// `inverted` applied to the point; false (after the log line) when it cannot map it.
bool TryInvertPoint(const TMatrix4& inverted, const TVector3& point, TVector3& result) {
  // `result` is assigned only when MultPoint returns, so on failure the caller's variable keeps
  // its earlier value. TPlaneSensorNode::Drag depends on this.
  try {
    result = inverted.MultPoint(point);
    return true;
  } catch (const ETransformedResultInvalid&) {
    LogLine(DragCategory, CannotTransformPoints);
    return false;
  }
}

// The plane through `point` with `normal` (not normalised).
TVector4 PlaneThrough(const TVector3& normal, const TVector3& point) {
  // The fourth component makes dot(normal, x) + d zero at `point`: normal (0, 0, 1) through (2, 3,
  // 5) gives (0, 0, 1, -5).
  return TVector4(normal, -TVector3::DotProduct(normal, point));
}

// Each limited component into [min, max] when min <= max; otherwise it stays free.
float ClampWhenOrdered(float value, float minValue, float maxValue) {
  // Written as a negated <= so that a NaN limit also leaves the value free. Limits 0 and -1 are
  // out of order, so a value of 7 passes unchanged.
  if (!(minValue <= maxValue)) return value;
  if (value < minValue) return minValue;
  if (value > maxValue) return maxValue;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAbstractPointingDeviceSensorNode

bool TPointingDeviceSensorList::Enabled(int64_t index) const {
  TX3DNode* node = (*this)[index];
  // Null entries and nodes of other classes count as enabled; only a pointing device sensor can be
  // disabled, through its `enabled` field.
  return !node || !node->Is<TAbstractPointingDeviceSensorNode>() ||
         static_cast<TAbstractPointingDeviceSensorNode*>(node)->FdEnabled->Value();
}

int64_t TPointingDeviceSensorList::EnabledCount() const {
  int64_t result = 0;
  for (int64_t i = 0; i < Count(); ++i)
    if (Enabled(i)) ++result;
  return result;
}

void TAbstractPointingDeviceSensorNode::Activate(const TX3DTime& time, const TMatrix4& transform,
                                                 const TMatrix4& invertedTransform, const TVector3& hitPoint) {
  (void)transform;
  (void)invertedTransform;
  (void)hitPoint;
  // The drag sensors call this before they compute their own state, so isActive TRUE is sent even
  // when their geometry then turns out to be unusable.
  EventIsActive->Send(true, time);
}

void TAbstractPointingDeviceSensorNode::Deactivate(const TX3DTime& time) { EventIsActive->Send(false, time); }

void TAbstractPointingDeviceSensorNode::GroupBeforeTraverse(TX3DGraphTraverseState* state,
                                                            bool& wasPointingDeviceSensor) {
  TInherited::GroupBeforeTraverse(state, wasPointingDeviceSensor);
  AddPointingDeviceSensor(this, *state, wasPointingDeviceSensor);
}

// ---------------------------------------------------------------------------------------------
// TAbstractDragSensorNode

void TAbstractDragSensorNode::AfterCreate() {
  TInherited::AfterCreate();
  FdEnabled->SetChangeKind(TX3DChangeKind::chDragSensorEnabled);
}

void TAbstractDragSensorNode::Drag(const TX3DTime& time, const TVector3& rayOrigin, const TVector3& rayDirection) {
  (void)time;
  (void)rayOrigin;
  (void)rayDirection;
}

void TAbstractDragSensorNode::RotatedLocalSpace(const TSFRotation* axisRotation, TMatrix4& transform,
                                                TMatrix4& inverted) {
  // Data[3] is the rotation angle. With no rotation field or a zero angle, both matrices stay as
  // they were passed in.
  if (!axisRotation || axisRotation->Value().Data[3] == 0) return;
  TMatrix4 rotation, rotationInverse;
  MakeRotationMatrixPair(axisRotation->Value(), rotation, rotationInverse);
  // The two products must change together and in opposite order, because (T * R)^-1 = R^-1 * T^-1.
  // Otherwise `inverted` would no longer undo `transform`.
  transform = transform * rotation;
  inverted = rotationInverse * inverted;
}

// ---------------------------------------------------------------------------------------------
// Touch sensors

void TAbstractTouchSensorNode::AfterCreate() {
  TInherited::AfterCreate();
  EventTouchTime->AddNotification(MakeMethod(this, &TAbstractTouchSensorNode::TouchTimeReceive));
}

void TAbstractTouchSensorNode::TouchTimeReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  // The cast holds because this handler is registered only on EventTouchTime. OnTouch gets both
  // the seconds carried by the event and the time at which it was sent.
  if (OnTouch) OnTouch(this, static_cast<const TSFTime&>(value).Value(), time);
}

void TAbstractTouchSensorNode::Release(const TX3DTime& time, double seconds, bool cancelAction) {
  // isActive FALSE goes out first and also for a cancelled release; cancelling suppresses only
  // touchTime.
  Deactivate(time);
  if (cancelAction) return;
  // touchTime takes a new event time from the scene, after the isActive event; a sensor outside a
  // scene reuses `time`.
  EventTouchTime->Send(seconds, Scene() ? Scene()->NextEventTime() : time);
}

void TTouchSensorNode::SendHit(const TX3DTime& time, const TMatrix4& invertedTransform,
                               const TVector3& worldHitPoint, const TVector3& normal, const TVector2& texCoord) {
  // Starts as the world point, so hitPoint_changed is still sent, in world coordinates, when the
  // inverse cannot map it.
  TVector3 local = worldHitPoint;
  try {
    local = invertedTransform.MultPoint(worldHitPoint);
  } catch (const ETransformedResultInvalid&) {
    LogLine(DragCategory, CannotTransformPoints);
  }
  EventHitPoint_changed->Send(local, time);
  if (EventHitNormal_changed->SendNeeded()) EventHitNormal_changed->Send(normal, time);
  if (EventHitTexCoord_changed->SendNeeded()) EventHitTexCoord_changed->Send(texCoord, time);
}

// ---------------------------------------------------------------------------------------------
// CylinderSensor

void TCylinderSensorNode::Activate(const TX3DTime& time, const TMatrix4& transform, const TMatrix4& invertedTransform,
                                   const TVector3& hitPoint) {
  TInherited::Activate(time, transform, invertedTransform, hitPoint);
  // Cleared for each activation, so that a press and release without a successful drag does not
  // write an old rotation into `offset`.
  FRotationSent = false;
  // Stays false on each early return below, which makes Drag ignore the whole gesture.
  FValid = false;
  TMatrix4 t = transform;
  FInverted = invertedTransform;
  RotatedLocalSpace(FdAxisRotation, t, FInverted);
  TVector3 p;
  if (!TryInvertPoint(FInverted, hitPoint, p)) return;
  // A hit at the local origin has no angle to +Y: it drags on the cylinder (of radius 0).
  FDiskMode = !p.IsZero() && AngleBetweenVectors(p, TVector3(0, 1, 0)) < FdDiskAngle->Value();
  // Height is dropped because only the direction around the local Y axis matters for the angle.
  FStartVector = TVector3(p.Data[0], 0, p.Data[2]);
  try {
    // With a diskAngle of 0.26, a hit at local (1, 10, 0) lies about 0.1 radians from +Y and drags
    // on a disk. A hit at (1, 0, 0) lies about 1.57 away and drags on the cylinder.
    if (FDiskMode) {
      FDiskPlane = PlaneThrough(t.MultDirection(TVector3(0, 1, 0)), hitPoint);
    } else {
      FAxisPoint = t.MultPoint(TVector3(0, 0, 0));
      FAxisDirection = t.MultDirection(TVector3(0, 1, 0));
      // The radius is measured in world space, so the cylinder passes through the hit point. A
      // direction collapsed to zero defines no line to measure from and gets radius 0.
      FRadius = FAxisDirection.IsZero() ? 0
                                        : std::sqrt(SqrDistancePointToLine(hitPoint, FAxisPoint, FAxisDirection));
    }
  } catch (const ETransformedResultInvalid&) {
    LogLine(DragCategory, CannotTransformDirections);
    return;
  }
  FValid = true;
}

void TCylinderSensorNode::Drag(const TX3DTime& time, const TVector3& rayOrigin, const TVector3& rayDirection) {
  if (!FValid) return;
  TVector3 intersection;
  const bool hit = FDiskMode ? TryPlaneRayIntersection(intersection, FDiskPlane, rayOrigin, rayDirection)
                             : TryCylinderRayIntersection(intersection, FAxisPoint, FAxisDirection, FRadius,
                                                          rayOrigin, rayDirection);
  if (!hit) return;
  TVector3 q;
  if (!TryInvertPoint(FInverted, intersection, q)) return;
  // Sent before the height is removed below, so listeners get the full local point, even if no
  // rotation follows.
  EventTrackPoint_changed->Send(q, time);
  q.Data[1] = 0;
  // With the pointer on the axis there is no angle: this motion rotates nothing.
  float angle;
  try {
    angle = SignedAngleBetweenVectors(FStartVector, q, TVector3(0, 1, 0));
  } catch (const EVectorInvalidOp&) {
    return;
  }
  // The offset is added before clamping: a dragged angle of 1.2 with offset 0.5 gives 1.7, which
  // limits of 0 and 1.5 cut to 1.5.
  angle += FdOffset->Value();
  angle = ClampWhenOrdered(angle, FdMinAngle->Value(), FdMaxAngle->Value());
  // The clamped angle is the one kept, so an automatic offset also starts the next drag within the
  // limits.
  FRotation = angle;
  EventRotation_changed->Send(TVector4(0, 1, 0, angle), time);
  FRotationSent = true;
}

void TCylinderSensorNode::Deactivate(const TX3DTime& time) {
  // The offset is stored before isActive FALSE is sent, so it is already up to date for whoever
  // reacts to that event.
  if (FdAutoOffset->Value() && FRotationSent) FdOffset->Send(FRotation);
  TInherited::Deactivate(time);
}

// ---------------------------------------------------------------------------------------------
// PlaneSensor

void TPlaneSensorNode::Activate(const TX3DTime& time, const TMatrix4& transform, const TMatrix4& invertedTransform,
                                const TVector3& hitPoint) {
  TInherited::Activate(time, transform, invertedTransform, hitPoint);
  FHitPoint = hitPoint;
  TMatrix4 t = transform;
  FInverted = invertedTransform;
  RotatedLocalSpace(FdAxisRotation, t, FInverted);
  try {
    FPlane = PlaneThrough(t.MultDirection(TVector3(0, 0, 1)), hitPoint);
    FAxisX = t.MultDirection(TVector3(1, 0, 0));
    FAxisY = t.MultDirection(TVector3(0, 1, 0));
    // Unit axes make the dot products in Drag plain distances. With an axis left at (2, 0, 0) by a
    // scale, a move of 3 would count as 6. A zero axis cannot be normalised and stays zero, giving
    // no movement along it.
    if (!FAxisX.IsZero()) FAxisX = FAxisX.Normalize();
    if (!FAxisY.IsZero()) FAxisY = FAxisY.Normalize();
  } catch (const ETransformedResultInvalid&) {
    // The exception may come after some fields were set, so all of them are replaced together: a
    // world XY plane through the hit, world axes and an identity inverse. Dragging goes on in
    // world space.
    FPlane = TVector4(0, 0, 1, -hitPoint.Data[2]);
    FAxisX = TVector3(1, 0, 0);
    FAxisY = TVector3(0, 1, 0);
    FInverted = TMatrix4::Identity();
    LogLine(DragCategory, CannotTransformDirections);
  }
  FTranslationSent = false;
}

void TPlaneSensorNode::Drag(const TX3DTime& time, const TVector3& rayOrigin, const TVector3& rayDirection) {
  TVector3 intersection;
  if (!TryPlaneRayIntersection(intersection, FPlane, rayOrigin, rayDirection)) return;
  TVector3 track = intersection;
  // The result is ignored on purpose: on failure `track` still holds the world intersection, which
  // is then sent.
  TryInvertPoint(FInverted, intersection, track);
  EventTrackPoint_changed->Send(track, time);
  const TVector3 d = intersection - FHitPoint;
  // Movement is measured from the activation hit, not from the previous motion, so errors do not
  // add up. Z comes from the offset alone.
  TVector3 translation =
      TVector3(TVector3::DotProduct(d, FAxisX), TVector3::DotProduct(d, FAxisY), 0) + FdOffset->Value();
  const TVector2 minPosition = FdMinPosition->Value(), maxPosition = FdMaxPosition->Value();
  // X and Y are limited separately. For (4, -1) with minimum (0, 0) and maximum (2, -1), X becomes
  // 2 while Y stays free because its limits are out of order.
  for (int axis = 0; axis < 2; ++axis)
    translation.Data[axis] = ClampWhenOrdered(translation.Data[axis], minPosition.Data[axis], maxPosition.Data[axis]);
  FTranslation = translation;
  EventTranslation_changed->Send(translation, time);
  FTranslationSent = true;
}

void TPlaneSensorNode::Deactivate(const TX3DTime& time) {
  if (FdAutoOffset->Value() && FTranslationSent) FdOffset->Send(FTranslation);
  TInherited::Deactivate(time);
}

// ---------------------------------------------------------------------------------------------
// SphereSensor

void TSphereSensorNode::Activate(const TX3DTime& time, const TMatrix4& transform, const TMatrix4& invertedTransform,
                                 const TVector3& hitPoint) {
  TInherited::Activate(time, transform, invertedTransform, hitPoint);
  FRotationSent = false;
  FInverted = invertedTransform;
  // The local hit point doubles as the vector from the sphere's centre, which is the local origin.
  FValid = TryInvertPoint(FInverted, hitPoint, FStartVector);
  if (!FValid) return;
  try {
    FCenter = transform.MultPoint(TVector3(0, 0, 0));
  } catch (const ETransformedResultInvalid&) {
    LogLine(DragCategory, CannotTransformPoints);
    FValid = false;
    return;
  }
  // A world-space distance, matching the world-space rays that Drag intersects with the sphere.
  FRadius = DistanceBetweenPoints(hitPoint, FCenter);
}

void TSphereSensorNode::Drag(const TX3DTime& time, const TVector3& rayOrigin, const TVector3& rayDirection) {
  if (!FValid) return;
  TVector3 intersection;
  if (!TrySphereRayIntersection(intersection, FCenter, FRadius, rayOrigin, rayDirection)) return;
  TVector3 q;
  if (!TryInvertPoint(FInverted, intersection, q)) return;
  EventTrackPoint_changed->Send(q, time);
  const TQuaternion offset = QuatFromAxisAngle(FdOffset->Value());
  TQuaternion rotation = offset;
  // The cross product is the rotation axis. It is zero when the two vectors are parallel, and then
  // the offset alone is sent.
  const TVector3 cross = TVector3::CrossProduct(FStartVector, q);
  if (!cross.IsZero()) {
    try {
      const float angle = SignedAngleBetweenVectors(FStartVector, q, cross);
      // The offset is the right-hand factor, so it applies first and the drag turns the result.
      // From (1, 0, 0) to (0, 1, 0) the drag is a quarter turn about (0, 0, 1).
      rotation = QuatFromAxisAngle(cross.Normalize(), angle) * offset;
    } catch (const EVectorInvalidOp&) {
      rotation = offset;
    }
  }
  FRotation = rotation.ToAxisAngle();
  EventRotation_changed->Send(FRotation, time);
  FRotationSent = true;
}

void TSphereSensorNode::Deactivate(const TX3DTime& time) {
  // FRotation already includes the old offset, so replacing `offset` with it accumulates
  // successive drags without counting any twice.
  if (FdAutoOffset->Value() && FRotationSent) FdOffset->Send(FRotation);
  TInherited::Deactivate(time);
}

}  // namespace ostrel
