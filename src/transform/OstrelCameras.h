// Cameras and the orientation operations that turn a direction and an up vector into a
// rotation. The camera holds the world's gravity up, which the world root reads.
#pragma once

#include "base/OstrelClassUtils.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelVectors.h"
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
// The same packed as a TVector4 (axis in x, y, z, angle in w).
TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up, const TVector3& defaultDirection,
                                    const TVector3& defaultUp);
TVector4 OrientationFromDirectionUp(const TVector3& direction, const TVector3& up);

// A viewport's camera.
class TOstrelCamera : public TOstrelComponent {
  OSTREL_CLASS(TOstrelCamera, TOstrelComponent)
public:
  explicit TOstrelCamera(TComponent* owner);

  // The normalised "up" of the world for walking and physics; initially (0, 1, 0).
  const TVector3& GravityUp() const { return FGravityUp; }
  // Normalises and stores (no notification).
  void SetGravityUp(const TVector3& value) { FGravityUp = value.Normalize(); }

private:
  TVector3 FGravityUp{0, 1, 0};
};

}  // namespace ostrel
