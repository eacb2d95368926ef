#include "transform/OstrelCameras.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The angle between two unit vectors: the arc cosine of their clamped dot product, computed
// as atan2 of the cross and dot products, which keeps its precision near 0 and pi.
float AngleBetweenUnitVectors(const TVector3& a, const TVector3& b) {
  return std::atan2(TVector3::CrossProduct(a, b).Length(), std::clamp(TVector3::DotProduct(a, b), -1.0f, 1.0f));
}

}  // namespace

TQuaternion OrientationQuaternionFromDirectionUp(const TVector3& direction, const TVector3& up,
                                                 const TVector3& defaultDirection, const TVector3& defaultUp) {
  const TVector3 dir = direction.Normalize();
  const TVector3 u = up.Normalize();

  TVector3 axis = TVector3::CrossProduct(defaultDirection, dir);
  axis = axis.IsZero() ? defaultUp : axis.Normalize();
  const TQuaternion first = QuatFromAxisAngle(axis, AngleBetweenUnitVectors(defaultDirection, dir));

  const TVector3 turnedUp = first.Rotate(defaultUp);
  axis = TVector3::CrossProduct(turnedUp, u);
  // The second turn is around the direction itself; the cross product only gives its sign.
  axis = ParallelVectorsSameDirection(axis, dir) ? dir : -dir;
  const TQuaternion second = QuatFromAxisAngle(axis, AngleBetweenUnitVectors(turnedUp, u));
  return second * first;
}

TQuaternion OrientationQuaternionFromDirectionUp(const TVector3& direction, const TVector3& up) {
  return OrientationQuaternionFromDirectionUp(direction, up, TVector3(0, 0, -1), TVector3(0, 1, 0));
}

void OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, const TVector3& defaultDirection,
                                const TVector3& defaultUp, TVector3& axis, float& angle) {
  OrientationQuaternionFromDirectionUp(direction, up, defaultDirection, defaultUp).ToAxisAngle(axis, angle);
}

TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, const TVector3& defaultDirection,
                                    const TVector3& defaultUp) {
  return OrientationQuaternionFromDirectionUp(direction, up, defaultDirection, defaultUp).ToAxisAngle();
}

TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up) {
  return OrientationQuaternionFromDirectionUp(direction, up).ToAxisAngle();
}

TOstrelCamera::TOstrelCamera(TComponent* owner) : TOstrelComponent(owner) {}

}  // namespace ostrel
