// The EnvironmentalSensor component's behaviour: the sensors' boxes, the ProximitySensor's
// reaction to the camera and the VisibilitySensor's state; the geometric tests that call
// them belong to the scene and the renderer.
#include "base/OstrelLog.h"
#include "base/OstrelQuaternions.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// The borders count as inside: center 0 and size 2 accept -1 through 1 on an axis. A zero,
// negative or NaN size on one axis makes the box contain nothing, and the negated comparisons also
// reject a NaN point.
bool TAbstractEnvironmentalSensorNode::Contains(const TVector3& point) const {
  const TVector3 center = FdCenter->Value(), size = FdSize->Value();
  for (int axis = 0; axis < 3; ++axis) {
    if (!(size.Data[axis] > 0)) return false;
    const float half = size.Data[axis] / 2;
    if (!(center.Data[axis] - half <= point.Data[axis] && point.Data[axis] <= center.Data[axis] + half)) return false;
  }
  return true;
}

// The caller keeps `isActive` between calls, and it is compared with the new result to detect
// entering and leaving. A disabled sensor returns without touching it.
void TProximitySensorNode::CameraChanged(bool& isActive, const TVector3& position, const TVector3& direction,
                                         const TVector3& up, double seconds) {
  if (!FdEnabled->Value()) return;
  // The time is requested anew for each event; without a scene, `seconds` with a zero second part
  // is used.
  const auto eventTime = [this, seconds] { return Scene() ? Scene()->NextEventTime() : TX3DTime{seconds, 0}; };
  const bool inside = Contains(position);
  if (inside != isActive) {
    isActive = inside;
    EventIsActive->Send(inside, eventTime());
    (inside ? EventEnterTime : EventExitTime)->Send(seconds, eventTime());
  }
  if (!inside) return;
  EventPosition_changed->Send(position, eventTime());
  // The conversion to axis and angle is skipped when the event need not be sent.
  if (EventOrientation_changed->SendNeeded())
    EventOrientation_changed->Send(OrientationQuaternionFromDirectionUp(direction, up).ToAxisAngle(), eventTime());
}

TBox3D TVisibilitySensorNode::GetBox() const {
  const TVector3 size = FdSize->Value();
  // Zero sizes are accepted here, unlike in Contains. The negated test also sends NaN sizes to the
  // empty box.
  if (!(size.Data[0] >= 0 && size.Data[1] >= 0 && size.Data[2] >= 0)) {
    LogWarning("X3D", "All VisibilitySensor.size components must be >= 0");
    return TBox3D::Empty();
  }
  const TVector3 center = FdCenter->Value();
  return TBox3D(center - size / 2, center + size / 2);
}

// Repeated reports of the same state are dropped, so enterTime and exitTime mark real transitions
// and carry the seconds of the event's own timestamp.
void TVisibilitySensorNode::SetIsActive(bool value, const TX3DTime& time) {
  if (value == FActive) return;
  FActive = value;
  EventIsActive->Send(value, time);
  (value ? EventEnterTime : EventExitTime)->Send(time.Seconds, time);
}

}  // namespace ostrel
