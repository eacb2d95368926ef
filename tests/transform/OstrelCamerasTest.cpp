/*
 * Checks the camera and the mathematics it rests on. Free functions turn a direction and an up
 * into a rotation, and are compared through what that rotation does to the default vectors. The
 * camera tests set views, run animations by hand with chosen frame times, and watch a counting
 * viewport or a captured log for side effects. The last test covers the camera record used for
 * rendering, which keeps inverses and must renew them when its view changes. Values that are
 * merely carried over are compared exactly, computed ones mostly with a tolerance.
 */
#include "transform/OstrelCameras.h"

#include <cmath>

#include <gtest/gtest.h>

#include "OstrelTransformTestSupport.h"

namespace ostrel {
namespace {

using testing_transform::VectorNear;

// The rotation must take the default direction and up to the wanted ones. The rows include those
// where the usual cross product of the two directions is zero: equal and opposite.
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
    // Inputs may have any length, so the expected vectors are made one long first, and the up is
    // brought to a right angle with the direction.
    MakeVectorOrthogonalInPlane(u, d);
    EXPECT_TRUE(VectorNear(q.Rotate(c.DefaultDirection), d)) << c.Direction.ToString();
    // A rotation keeps the right angle between the defaults, so the up can be reached only if it
    // is at a right angle to the direction. For the unnormalised row that holds: 1 * -2 + 2 * 1 +
    // 3 * 0 = 0.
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
  // Direction and up already are the defaults, so the angle is 0. Only the angle is checked, as
  // any axis would do for no turn.
  EXPECT_FLOAT_EQ(OrientationFromDirectionUp(minusZ, plusY).Data[3], 0);
}

// Only the length of the given vector is dropped: (0, 0, -3) is kept as (0, 0, -1).
TEST(Cameras, GravityUpIsNormalised) {
  TOstrelCamera camera(nullptr);
  EXPECT_TRUE(VectorNear(camera.GravityUp(), TVector3(0, 1, 0)));
  camera.SetGravityUp(TVector3(0, 0, -3));
  EXPECT_TRUE(VectorNear(camera.GravityUp(), TVector3(0, 0, -1)));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using namespace testing_transform;

// Counts the view changes it is told of.
struct TCountingViewport : TCameraViewport {
  // One count for every call, whichever camera it came from and whatever changed, so the tests can
  // find both missing and superfluous notifications.
  int Changes = 0;
  void CameraChanged(TOstrelCamera*) override { ++Changes; }
};

class CameraTest : public TransformTest {};

// AdjustUp chooses which vector gives way when the two are not at a right angle: the up when it is
// true, the direction when it is false.
TEST_F(CameraTest, SetViewNormalisesAndOrthogonalises) {
  struct TCase {
    TVector3 Direction, Up;
    bool AdjustUp;
    TVector3 ExpectedDirection, ExpectedUp;
  };
  const float h = std::sqrt(0.5f);
  // In the second row the up (0, 1, 1) becomes (0, h, h) and stays. The direction (0, 0, -1) loses
  // its part along it and becomes (0, 0.5, -0.5), which is (0, h, -h) at length one. The third row
  // is at a right angle already, so only the lengths change.
  const TCase cases[] = {
      {{0, 0, -2}, {0, 1, 1}, true, {0, 0, -1}, {0, 1, 0}},
      {{0, 0, -2}, {0, 1, 1}, false, {0, h, -h}, {0, h, h}},
      {{3, 0, 0}, {0, 0, 5}, true, {1, 0, 0}, {0, 0, 1}},
  };
  for (const TCase& c : cases) {
    TOstrelCamera camera(&Owner);
    camera.SetView(TVector3(1, 2, 3), c.Direction, c.Up, c.AdjustUp);
    EXPECT_TRUE(Same(camera.Position(), TVector3(1, 2, 3)));
    EXPECT_TRUE(VectorNear(camera.Direction(), c.ExpectedDirection)) << camera.Direction().ToString();
    EXPECT_TRUE(VectorNear(camera.Up(), c.ExpectedUp)) << camera.Up().ToString();
  }
  // A zero direction stays zero, and such a view has no inverse.
  TOstrelCamera camera(&Owner);
  // A zero vector has no length to divide by and is kept as it is. The camera matrix built from it
  // is flat, so the inverse is refused with an exception instead of returning a useless matrix.
  camera.SetView(TVector3(0, 0, 0), TVector3(0, 0, 0), TVector3(0, 1, 0), true);
  EXPECT_TRUE(camera.Direction().IsPerfectlyZero());
  try {
    camera.MatrixInverse();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot invert camera matrix, possibly it contains scaling to zero");
  }
}

// The frames add up to 0.8 s and then to 1.2 s of an animation that lasts 1 s. In between the view
// is interpolated, so x is 8. Past the end it must be the target itself and not run on to 12.
TEST_F(CameraTest, AnimationReachesItsTargetExactly) {
  TOstrelCamera camera(&Owner);
  camera.AnimateToView(TVector3(10, 0, 0), TVector3(1, 0, 0), TVector3(0, 1, 0), 1.0);
  EXPECT_TRUE(camera.Animation());
  camera.Update(0.4);
  camera.Update(0.4);
  EXPECT_TRUE(camera.Animation());
  EXPECT_NEAR(camera.Position().Data[0], 8, 1e-5f);
  // Direction (0, 0, -1) + 0.8 ((1, 0, 0) - (0, 0, -1)), normalised.
  EXPECT_TRUE(VectorNear(camera.Direction(), TVector3(0.8f, 0, -0.2f).Normalize()));
  camera.Update(0.4);
  EXPECT_FALSE(camera.Animation());
  // Compared exactly: the last frame sets the view that was asked for, without the rounding that
  // adding up frame times would bring.
  EXPECT_TRUE(Same(camera.Position(), TVector3(10, 0, 0)));
  EXPECT_TRUE(Same(camera.Direction(), TVector3(1, 0, 0)));
  EXPECT_TRUE(Same(camera.Up(), TVector3(0, 1, 0)));
  camera.Update(1);  // nothing runs any more
  EXPECT_TRUE(Same(camera.Position(), TVector3(10, 0, 0)));
}

// A call for the current view starts nothing, and one without a usable duration jumps to its view
// at once. The rows cover both, with one that does animate for contrast.
TEST_F(CameraTest, AnimationsThatCannotRun) {
  struct TCase {
    TVector3 Position;
    double Seconds;
    bool Animates;
  };
  const TCase cases[] = {
      {{0, 0, 0}, 1, false},                                      // the current view: nothing starts
      {{0, 0, 0.00001f}, 1, false},                               // within the tolerance
      {{5, 0, 0}, 0, false},                                      // no duration: at once
      {{5, 0, 0}, -1, false},
      {{5, 0, 0}, std::numeric_limits<double>::quiet_NaN(), false},
      {{5, 0, 0}, 2, true},
  };
  for (const TCase& c : cases) {
    TOstrelCamera camera(&Owner);
    camera.AnimateToView(c.Position, TVector3(0, 0, -1), TVector3(0, 1, 0), c.Seconds);
    EXPECT_EQ(camera.Animation(), c.Animates) << c.Position.ToString() << " " << c.Seconds;
    // An x of 5 picks the rows that jump. The two rows near the origin are left out, because
    // whether the tiny offset is taken over is not what they check.
    if (!c.Animates && c.Position.Data[0] == 5) {
      EXPECT_TRUE(Same(camera.Position(), c.Position));
      camera.Update(0.5);
      EXPECT_TRUE(Same(camera.Position(), c.Position));
      // Dividing by a duration of zero or by one that is not a number could put such a value into
      // the view, where it would stay.
      EXPECT_FALSE(std::isnan(camera.Direction().Data[2]));
    }
    // A frame time that is not a number, or negative, leaves a running animation where it is.
    if (c.Animates) {
      camera.Update(0.5);
      // After 0.5 s of 2 the camera is a quarter of the way, at x = 1.25.
      const TVector3 halfway = camera.Position();
      // Added to the elapsed time, a value that is not a number would stay there for good and the
      // animation could never end. The negative one would run it backwards.
      for (double bad : {std::numeric_limits<double>::quiet_NaN(), -0.25}) {
        camera.Update(bad);
        EXPECT_TRUE(Same(camera.Position(), halfway)) << bad;
        EXPECT_TRUE(camera.Animation());
      }
      // The good frames now add up to 2.5 s, past the 2 s, so the bad ones in between have not
      // kept the animation from ending.
      camera.Update(2);
      EXPECT_TRUE(Same(camera.Position(), c.Position));
    }
  }
}

// With the flag, whatever takes the old initial view to the new one is applied to the current view
// too. Without it, the current view stays put until it is reset.
TEST_F(CameraTest, SetInitialViewCanCarryTheCurrentView) {
  TOstrelCamera camera(&Owner);
  camera.SetView(TVector3(5, 0, 0), TVector3(0, 0, -1), TVector3(0, 1, 0));
  // Only the position changes: the current view moves by the same offset, keeping its turn.
  camera.SetInitialView(TVector3(1, 2, 3), TVector3(0, 0, -1), TVector3(0, 1, 0), true);
  EXPECT_TRUE(VectorNear(camera.Position(), TVector3(6, 2, 3)));
  EXPECT_TRUE(VectorNear(camera.Direction(), TVector3(0, 0, -1)));
  EXPECT_TRUE(VectorNear(camera.Up(), TVector3(0, 1, 0)));
  EXPECT_TRUE(Same(camera.InitialPosition(), TVector3(1, 2, 3)));
  // A turn of the initial view turns the current one alike.
  camera.SetInitialView(TVector3(1, 2, 3), TVector3(1, 0, 0), TVector3(0, 1, 0), true);
  EXPECT_TRUE(VectorNear(camera.Direction(), TVector3(1, 0, 0)));
  EXPECT_TRUE(VectorNear(camera.Up(), TVector3(0, 1, 0)));
  // Without the flag only the initial view changes; ResetToInitial goes there.
  camera.SetInitialView(TVector3(0, 0, 0), TVector3(0, -2, 0), TVector3(0, 1, 1), false);
  EXPECT_TRUE(VectorNear(camera.Direction(), TVector3(1, 0, 0)));
  // The initial vectors are normalised and adjusted like those of SetView: with the direction (0,
  // -2, 0), the up (0, 1, 1) keeps only its z part.
  EXPECT_TRUE(VectorNear(camera.InitialUp(), TVector3(0, 0, 1)));
  camera.ResetToInitial();
  EXPECT_TRUE(VectorNear(camera.Direction(), TVector3(0, -1, 0)));
  EXPECT_TRUE(VectorNear(camera.Up(), TVector3(0, 0, 1)));
}

// Forward and up are given as an axis from 0 to 2 and a sign. The camera stands back from the
// middle of the box against its direction, so looking towards -z puts it on the positive side.
TEST_F(CameraTest, ViewpointForBox) {
  struct TCase {
    TBox3D Box;
    int Forward, Up;
    bool ForwardPositive, UpPositive;
    TVector3 Position, Direction, UpVector;
  };
  const TBox3D box(TVector3(0, 0, 0), TVector3(2, 2, 2));
  // The middle is (1, 1, 1) and the camera is 5 away from it: 1 + 5 = 6 when it looks towards -z,
  // 1 - 5 = -4 when it looks towards z or x. An empty box has no middle, and the view then starts
  // 10 from the origin.
  const TCase cases[] = {
      {box, 2, 1, false, true, {1, 1, 6}, {0, 0, -1}, {0, 1, 0}},
      {box, 2, 1, true, true, {1, 1, -4}, {0, 0, 1}, {0, 1, 0}},
      {box, 0, 2, true, false, {-4, 1, 1}, {1, 0, 0}, {0, 0, -1}},
      {TBox3D::Empty(), 2, 1, false, true, {0, 0, 10}, {0, 0, -1}, {0, 1, 0}},
  };
  for (const TCase& c : cases) {
    TVector3 position, direction, up, gravityUp;
    ViewpointForBox(c.Box, c.Forward, c.Up, c.ForwardPositive, c.UpPositive, position, direction, up, gravityUp);
    EXPECT_TRUE(Same(position, c.Position)) << position.ToString();
    EXPECT_TRUE(Same(direction, c.Direction)) << direction.ToString();
    EXPECT_TRUE(Same(up, c.UpVector));
    EXPECT_TRUE(Same(gravityUp, c.UpVector));
  }
  TVector3 p, d, u, g;
  // Axes end at 2, so a 3 must be refused.
  EXPECT_THROW(ViewpointForBox(box, 3, 1, true, true, p, d, u, g), EInvalidArgument);
}

// A bad size is accepted and stored, with a warning in the log. The warning belongs to the change,
// so setting the same value again is silent.
TEST_F(CameraTest, OrthographicSizesThatAreNotPositiveAreWarnedAbout) {
  TLogCapture log;
  TOstrelCamera camera(&Owner);
  TCountingViewport viewport;
  camera.SetViewport(&viewport);
  camera.Orthographic()->SetScale(0);
  EXPECT_EQ(camera.Orthographic()->Scale(), 0);
  ASSERT_EQ(log.Warnings.size(), 1u);
  EXPECT_EQ(log.Warnings[0].Message,
            "Orthographic projection scale (Camera.Orthographic.Scale) should be > 0, but is being set to 0.00");
  EXPECT_EQ(viewport.Changes, 1);
  camera.Orthographic()->SetScale(0);  // unchanged: no warning, no notification
  EXPECT_EQ(log.Warnings.size(), 1u);
  EXPECT_EQ(viewport.Changes, 1);
  // These two calls add a single warning between them, taking the count from 1 to 2, and the
  // negative width is kept as it was given.
  camera.Orthographic()->SetEffectiveSize(0, 10);
  camera.Orthographic()->SetEffectiveSize(-1, 10);
  EXPECT_EQ(log.Warnings.size(), 2u);
  EXPECT_EQ(camera.Orthographic()->EffectiveWidth(), -1);
  // The viewport is declared after the camera and so is destroyed first. Detaching it keeps the
  // camera from holding a pointer to something gone.
  camera.SetViewport(nullptr);
}

// Settings that alter the picture are reported, those of the projection included. The gravity up
// and the initial view do not change what is seen now, so they are not.
TEST_F(CameraTest, TheViewportIsToldOfViewChangesOnly) {
  TOstrelCamera camera(&Owner);
  TCountingViewport viewport;
  camera.SetViewport(&viewport);
  camera.SetPosition(TVector3(1, 0, 0));
  camera.SetUp(TVector3(0, 0, 1));
  // The direction and the up are set in one go and must be reported once, not once for each.
  camera.SetView(TVector3(0, 0, -1), TVector3(0, 1, 0));
  camera.SetProjectionNear(0.1f);
  camera.SetProjectionNear(0.1f);
  camera.SetProjectionType(TProjectionType::ptOrthographic);
  camera.Perspective()->SetFieldOfView(1);
  camera.Orthographic()->SetWidth(10);
  // Seven of the eight calls count: position, up, view, near distance, projection type, field of
  // view and width. The second call with a near distance of 0.1 changes nothing.
  EXPECT_EQ(viewport.Changes, 7);
  camera.SetGravityUp(TVector3(0, 0, 2));
  camera.SetInitialPosition(TVector3(1, 1, 1));
  camera.SetInitialDirection(TVector3(1, 0, 0));
  EXPECT_EQ(viewport.Changes, 7);
  EXPECT_TRUE(Same(camera.GravityUp(), TVector3(0, 0, 1)));
  camera.SetViewport(nullptr);
}

// The projection is set first and the view after it, so a frustum kept from the first step would
// have the wrong planes here.
TEST_F(CameraTest, TheFrustumFollowsTheViewAndTheProjection) {
  TOstrelCamera camera(&Owner);
  // A perspective projection with near 1 and far 100.
  TMatrix4 projection = TMatrix4::Identity();
  projection.Data[0][0] = 2;
  // For near 1 and far 100 these are -(100 + 1) / (100 - 1) and -2 * 100 * 1 / (100 - 1). The
  // first index is the column, so the -1 below puts -z into w, as a perspective division needs.
  projection.Data[2][2] = -101.0f / 99;
  projection.Data[3][2] = -200.0f / 99;
  projection.Data[2][3] = -1;
  projection.Data[3][3] = 0;
  camera.SetProjectionMatrix(projection);
  camera.SetView(TVector3(1, 2, 3), TVector3(1, 0, 0), TVector3(0, 1, 0));
  TFrustum expected;
  expected.Init(projection, camera.Matrix());
  // Exact equality is fair, since both sides come from the same projection and the same camera
  // matrix.
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(TVector4::PerfectlyEquals(camera.Frustum().Planes[i], expected.Planes[i])) << i;
}

TEST_F(CameraTest, AssignTakesTheViewAndProjectionSettings) {
  TOstrelCamera source(&Owner), target(&Owner);
  // Init sets the initial and the current view alike. The position is then moved on, so that the
  // copy can be seen to take each of the two from its own place.
  source.Init(TVector3(1, 2, 3), TVector3(1, 0, 0), TVector3(0, 1, 0), TVector3(0, 0, 1));
  source.SetPosition(TVector3(4, 5, 6));
  source.SetProjectionFar(100);
  source.SetProjectionType(TProjectionType::ptOrthographic);
  source.Perspective()->SetFieldOfViewAxis(TFieldOfViewAxis::faVertical);
  source.Orthographic()->SetOrigin(TVector2(0.5f, 0.5f));
  source.Orthographic()->SetHeight(3);
  source.Orthographic()->SetScale(2);
  source.Orthographic()->SetStretch(true);
  target.Assign(&source);
  EXPECT_TRUE(Same(target.GravityUp(), TVector3(0, 0, 1)));
  EXPECT_TRUE(Same(target.InitialPosition(), TVector3(1, 2, 3)));
  EXPECT_TRUE(Same(target.Position(), TVector3(4, 5, 6)));
  EXPECT_TRUE(VectorNear(target.Direction(), TVector3(1, 0, 0)));
  EXPECT_EQ(target.ProjectionFar(), 100);
  EXPECT_EQ(target.ProjectionType(), TProjectionType::ptOrthographic);
  EXPECT_EQ(target.Perspective()->FieldOfViewAxis(), TFieldOfViewAxis::faVertical);
  EXPECT_EQ(target.Orthographic()->Height(), 3);
  EXPECT_EQ(target.Orthographic()->Origin().Data[0], 0.5f);
  // Scale and Stretch are not carried over: the source has 2 and true, and the target keeps 1 and
  // false. Height and Origin of the same sub-component are.
  EXPECT_EQ(target.Orthographic()->Scale(), 1);
  EXPECT_FALSE(target.Orthographic()->Stretch());
  TOstrelTransform notACamera(&Owner);
  // Only another camera can be assigned. A plain transform and a null pointer are both refused
  // with the same exception.
  EXPECT_THROW(target.Assign(&notACamera), EConvertError);
  EXPECT_THROW(target.Assign(nullptr), EConvertError);
}

// While a camera loads, only its initial view is filled in. FinishLoading then makes that the
// current view, so the design needs no current position of its own.
TEST_F(CameraTest, ADesignedCameraStartsAtItsInitialView) {
  auto* camera = new TOstrelCamera(&Owner);
  camera->StartLoading();
  // Only x is given, as in a file that leaves out the defaults. The other two stay 0.
  camera->InitialPositionPersistent()->SetX(7);
  // For a moment this direction is parallel to the default up of (0, 1, 0). The up set next puts
  // them at a right angle again, before the view is used.
  camera->InitialDirectionPersistent()->SetValue(TVector3(0, -1, 0));
  camera->InitialUpPersistent()->SetValue(TVector3(0, 0, -1));
  camera->FinishLoading();
  EXPECT_TRUE(Same(camera->Position(), TVector3(7, 0, 0)));
  EXPECT_TRUE(VectorNear(camera->Direction(), TVector3(0, -1, 0)));
  EXPECT_TRUE(VectorNear(camera->Up(), TVector3(0, 0, -1)));
  // Sub-components and the sections of the editor.
  EXPECT_TRUE(camera->Perspective()->ComponentStyle().Contains(TComponentStyleFlag::csSubComponent));
  EXPECT_EQ(camera->Orthographic()->Name(), "Orthographic");
  EXPECT_TRUE(camera->PropertySections("GravityUpPersistent").Contains(TPropertySection::psBasic));
  EXPECT_TRUE(camera->Perspective()->PropertySections("FieldOfViewAxis").Contains(TPropertySection::psBasic));
  EXPECT_TRUE(camera->Orthographic()->PropertySections("OriginPersistent").Contains(TPropertySection::psBasic));
  // The field of view is written only when it differs from pi / 4.
  const TPropertyInfo* fov = FindProperty(TOstrelPerspective::StaticClass(), "FieldOfView");
  ASSERT_NE(fov, nullptr);
  EXPECT_FALSE(fov->IsStored(*camera->Perspective()));
  camera->Perspective()->SetFieldOfView(1);
  EXPECT_TRUE(fov->IsStored(*camera->Perspective()));
}

// Complements the table above with a way back: a rotation is turned into vectors and those into a
// rotation again. All rows have direction and up at a right angle, so both are checked each time.
TEST_F(CameraTest, OrientationRoundTripsIncludingParallelVectors) {
  struct TCase {
    TVector3 Direction, Up;
  };
  // In the third row both vectors are opposite to the defaults, which is half a turn about x. In
  // the fourth the direction lies where the default up was, so the two must not be mixed up.
  const TCase cases[] = {
      {{0, 0, -1}, {0, 1, 0}},  // the defaults: no turn
      {{0, 0, 1}, {0, 1, 0}},   // opposite to the default direction
      {{0, 0, 1}, {0, -1, 0}},  // opposite direction and up
      {{0, 1, 0}, {0, 0, 1}},   // the direction along the default up
      {{0.6f, 0, -0.8f}, {0, 1, 0}},
  };
  for (const TCase& c : cases) {
    const TQuaternion q = OrientationQuaternionFromDirectionUp(c.Direction, c.Up);
    EXPECT_TRUE(VectorNear(q.Rotate(TVector3(0, 0, -1)), c.Direction)) << c.Direction.ToString();
    EXPECT_TRUE(VectorNear(q.Rotate(TVector3(0, 1, 0)), c.Up)) << c.Direction.ToString();
    // Back: the rotation's own direction and up give the same rotation.
    const TQuaternion again =
        OrientationQuaternionFromDirectionUp(q.Rotate(TVector3(0, 0, -1)), q.Rotate(TVector3(0, 1, 0)));
    // A quaternion and its negative describe the same rotation, so the product may be 1 or -1 and
    // only its size is compared.
    EXPECT_NEAR(std::fabs(TVector4::DotProduct(q.Data, again.Data)), 1, 1e-5f) << c.Direction.ToString();
    TVector3 axis;
    float angle;
    OrientationFromDirectionUp(c.Direction, c.Up, axis, angle);
    EXPECT_TRUE(VectorNear(RotatePointAroundAxisRad(angle, TVector3(0, 0, -1), axis), c.Direction));
  }
}

// Rendering must go on even with a matrix that has no inverse, so here the identity takes its
// place and the log tells of it, unlike the camera's own MatrixInverse, which throws.
TEST_F(CameraTest, RenderingCameraOfASingularViewUsesTheIdentity) {
  TLogCapture log;
  TRenderingCamera rendering;
  TMatrix4 singular = TMatrix4::Identity();
  // A zero on the diagonal flattens x, so the determinant is 0. The matrix is passed both as the
  // view and as its rotation, to make both inverses fail.
  singular.Data[0][0] = 0;
  rendering.FromMatrix(TVector3(1, 2, 3), singular, singular, TMatrix4::Identity());
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(rendering.InverseMatrix(), TMatrix4::Identity()));
  // Asked a second time on purpose: the answer is the same, but the count below stays at one
  // warning.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(rendering.InverseMatrix(), TMatrix4::Identity()));
  EXPECT_EQ(log.CountLines("Camera matrix cannot be inverted, conversions between world and camera space will not "
                           "be done. Camera matrix is: "),
            1);
  EXPECT_EQ(log.CountLines("-------------------- Camera begin"), 1);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(rendering.RotationInverseMatrix(), TMatrix4::Identity()));
  // The rotation has its own inverse and its own warning, which comes when that inverse is first
  // asked for.
  EXPECT_EQ(log.CountLines("Camera rotation matrix cannot be inverted"), 1);
  EXPECT_TRUE(Same(rendering.RotationInverseMatrixColumn(0), TVector3(1, 0, 0)));

  // From a camera: its view, its frustum; the inverses anew.
  TOstrelCamera camera(&Owner);
  camera.SetView(TVector3(1, 2, 3), TVector3(1, 0, 0), TVector3(0, 1, 0));
  // The identities kept from the singular view must be dropped here, or the product below would be
  // the camera's matrix and not the identity.
  rendering.FromCamera(camera);
  EXPECT_TRUE(Same(rendering.Position, TVector3(1, 2, 3)));
  EXPECT_TRUE(MatrixNear(rendering.InverseMatrix() * camera.Matrix(), TMatrix4::Identity()));
  EXPECT_TRUE(VectorNear(rendering.RotationMatrixColumn(0), camera.RotationMatrix().Column(0).XYZ()));
  TRenderingCamera copy;
  copy.Assign(rendering);
  // The copy gets a target of its own, which must leave the inverse it took over unchanged.
  copy.Target = TRenderTarget::rtShadowMap;
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(copy.InverseMatrix(), rendering.InverseMatrix()));
  // The text occurs in both warnings, so 2 is one for the view and one for its rotation. The good
  // camera and the copy added none.
  EXPECT_EQ(log.CountLines("cannot be inverted"), 2);
}

}  // namespace
}  // namespace ostrel
