#include "transform/OstrelCameras.h"

#include <cmath>

#include <gtest/gtest.h>

#include "OstrelTransformTestSupport.h"

namespace ostrel {
namespace {

using testing_transform::VectorNear;

TEST(Cameras, OrientationTurnsTheDefaultsIntoDirectionAndUp) {
  struct TCase {
    TVector3 Direction, Up, DefaultDirection, DefaultUp;
  };
  const TVector3 minusZ(0, 0, -1), plusY(0, 1, 0);
  const TCase cases[] = {
      {minusZ, plusY, minusZ, plusY},                        // nothing to turn
      {{0, 0, 1}, plusY, minusZ, plusY},                     // opposite: half a turn about the up
      {{1, 0, 0}, plusY, minusZ, plusY},
      {{0, -1, 0}, {0, 0, -1}, minusZ, plusY},               // looking down
      {{0, 0, -1}, {0, -1, 0}, minusZ, plusY},               // upside down
      {{1, 2, 3}, {-2, 1, 0}, minusZ, plusY},                // unnormalised, orthogonal
      {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},          // other defaults
      {{0.3f, -0.2f, 0.9f}, {0, 0.9f, 0.2f}, {0, 0, 1}, plusY},
  };
  for (const TCase& c : cases) {
    const TQuaternion q = OrientationQuaternionFromDirectionUp(c.Direction, c.Up, c.DefaultDirection, c.DefaultUp);
    const TVector3 d = c.Direction.Normalize();
    TVector3 u = c.Up.Normalize();
    MakeVectorOrthogonalInPlane(u, d);
    EXPECT_TRUE(VectorNear(q.Rotate(c.DefaultDirection), d)) << c.Direction.ToString();
    if (std::fabs(TVector3::DotProduct(c.Direction.Normalize(), c.Up.Normalize())) < 1e-6f) {
      EXPECT_TRUE(VectorNear(q.Rotate(c.DefaultUp), u)) << c.Direction.ToString();
    }
    // The axis-angle forms describe the same rotation.
    const TVector4 packed = OrientationFromDirectionUp(c.Direction, c.Up, c.DefaultDirection, c.DefaultUp);
    EXPECT_TRUE(VectorNear(RotatePointAroundAxis(packed, c.DefaultDirection), d)) << c.Direction.ToString();
    TVector3 axis;
    float angle;
    OrientationFromDirectionUp(c.Direction, c.Up, c.DefaultDirection, c.DefaultUp, axis, angle);
    EXPECT_TRUE(VectorNear(axis, packed.XYZ()));
    EXPECT_FLOAT_EQ(angle, packed.Data[3]);
  }
  // The short forms use the camera defaults.
  EXPECT_TRUE(VectorNear(OrientationQuaternionFromDirectionUp(TVector3(1, 0, 0), plusY).Rotate(minusZ),
                         TVector3(1, 0, 0)));
  EXPECT_FLOAT_EQ(OrientationFromDirectionUp(minusZ, plusY).Data[3], 0);
}

TEST(Cameras, GravityUpIsNormalised) {
  TOstrelCamera camera(nullptr);
  EXPECT_TRUE(VectorNear(camera.GravityUp(), TVector3(0, 1, 0)));
  camera.SetGravityUp(TVector3(0, 0, -3));
  EXPECT_TRUE(VectorNear(camera.GravityUp(), TVector3(0, 0, -1)));
}

}  // namespace
}  // namespace ostrel
