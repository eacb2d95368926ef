#include "transform/OstrelWalkNavigation.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "OstrelNavigationTestSupport.h"

namespace ostrel {
namespace {

using namespace testing_transform;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Where the eye rests with the defaults: 1.6 * (1 - 0.02).
constexpr float RestHeight = 1.568f;

// A walk navigation over flat ground at y = 0, the camera resting there and looking along -Z.
class WalkTest : public NavigationTest {
protected:
  void SetUp() override {
    NavigationTest::SetUp();
    Ground = new TSteppedGround(&Owner);
    Viewport.World->Add(Ground);
    Walk = Place(new TOstrelWalkNavigation(&Owner));
    Walk->SetRandomSeed(7);
    Camera().SetInitialView(TVector3(0, RestHeight, 0), TVector3(0, 0, -1), TVector3(0, 1, 0), false);
    Camera().ResetToInitial();
  }
  TOstrelCamera& Camera() { return *Viewport.Camera; }
  float Horizontal(const TVector3& from) const {
    const TVector3 d = Viewport.Camera->Position() - from;
    return std::hypot(d.Data[0], d.Data[2]);
  }
  // The angle between the view direction and the gravity up, degrees.
  float AngleToUp() { return AngleBetweenVectors(Camera().Direction(), Camera().GravityUp()) * 180 / Pi; }

  TSteppedGround* Ground = nullptr;
  TOstrelWalkNavigation* Walk = nullptr;
};

TEST_F(WalkTest, WalkingRunningAndJumpingSpeeds) {
  struct TCase {
    bool Run, Jumping;
    float Seconds, Distance;
  };
  const TCase cases[] = {
      {false, false, 1, 1},
      {true, false, 1, 2},
      // Inside a jump (0.125 s) moves are twice as fast: 2 m/s, 4 m/s running.
      {false, true, 0.1f, 0.2f},
      {true, true, 0.1f, 0.4f},
  };
  for (const TCase& c : cases) {
    Camera().ResetToInitial();
    Run(*Walk, 3);  // settle and land
    ASSERT_FALSE(Walk->IsJumping());
    const TVector3 start = Camera().Position();
    Container.Pressed().Clear();
    Container.Hold(TKey::keyW);
    if (c.Run) Container.Hold(TKey::keyShift);
    if (c.Jumping) ASSERT_TRUE(Walk->Jump());
    Run(*Walk, c.Seconds, 0.0125f);
    if (c.Jumping) EXPECT_TRUE(Walk->IsJumping());
    EXPECT_NEAR(Horizontal(start), c.Distance, 1e-3f) << c.Run << c.Jumping;
    EXPECT_NEAR(Camera().Position().Data[0], 0, 1e-5f);
    Container.Pressed().Clear();
  }
  // Ctrl switches the keys to their other meaning: no walking.
  Run(*Walk, 3);
  const TVector3 start = Camera().Position();
  Container.Hold(TKey::keyCtrl);
  Container.Hold(TKey::keyW);
  Run(*Walk, 0.5f);
  EXPECT_NEAR(Horizontal(start), 0, 1e-6f);
}

TEST_F(WalkTest, TheEyeRestsAtItsHeightAndRisesBackToIt) {
  // From 1.6 it drops to the rest height at once.
  Camera().SetPosition(TVector3(0, 1.6f, 0));
  Run(*Walk, 0.1f, 0.1f);
  EXPECT_NEAR(Camera().Position().Data[1], RestHeight, 1e-5f);
  EXPECT_TRUE(Walk->IsOnTheGround());
  EXPECT_FALSE(Walk->Falling());
  // From 1.5 it rises at 1 m/s until within 1 % of it.
  Camera().SetPosition(TVector3(0, 1.5f, 0));
  Run(*Walk, 0.03f);
  EXPECT_NEAR(Camera().Position().Data[1], 1.53f, 1e-4f);
  Run(*Walk, 1);
  EXPECT_GE(Camera().Position().Data[1], RestHeight * 0.99f);
  EXPECT_LE(Camera().Position().Data[1], RestHeight + 1e-5f);
  // Crouching halves the height.
  Container.Hold(TKey::keyC);
  Run(*Walk, 2);
  EXPECT_TRUE(Walk->IsCrouching());
  EXPECT_NEAR(Camera().Position().Data[1], 0.8f * 0.98f, 0.01f);
}

TEST_F(WalkTest, AFallAcceleratesAndReportsItsHeight) {
  std::vector<float> falls;
  Walk->OnFallEnd = TFallNotifyEvent::Make([&](TOstrelNavigation*, float height) { falls.push_back(height); });
  Camera().SetPosition(TVector3(0, 10 + RestHeight, 0));
  Run(*Walk, 0.02f, 0.02f);
  EXPECT_TRUE(Walk->Falling());
  EXPECT_NEAR(Camera().Position().Data[1], 10 + RestHeight - 0.5f * 0.02f, 1e-4f);
  EXPECT_FLOAT_EQ(Walk->FallSpeed(), 0.5f * 1.0833334f);
  Run(*Walk, 0.18f, 0.02f);
  EXPECT_NEAR(Walk->FallSpeed(), 0.5f * std::pow(1.0833334f, 10.0f), 1e-4f);
  Run(*Walk, 5, 0.02f);
  EXPECT_FALSE(Walk->Falling());
  EXPECT_NEAR(Camera().Position().Data[1], RestHeight, 1e-3f);
  ASSERT_EQ(falls.size(), 1u);
  EXPECT_NEAR(falls[0], 10, 1e-3f);
  // The fast part of the fall turned the view around the gravity up (randomly left or right),
  // and the effect fades.
  EXPECT_NEAR(Camera().Direction().Data[1], 0, 1e-5f);
  EXPECT_GT(AngleBetweenVectors(Camera().Direction(), TVector3(0, 0, -1)), 0.01f);
  Run(*Walk, 2, 0.02f);
  EXPECT_EQ(Walk->FallTurnSign(), 0);
  EXPECT_EQ(Walk->FallRollAngle(), 0);
  EXPECT_TRUE(CameraFinite(Camera()));
}

TEST_F(WalkTest, AJumpRisesItsHeightAndIsRefusedInTheAir) {
  Run(*Walk, 0.5f);
  float start = Camera().Position().Data[1];
  EXPECT_TRUE(Walk->Press(InputKey(TVector2(0, 0), TKey::keySpace, " ")));
  EXPECT_TRUE(Walk->IsJumping());
  EXPECT_FALSE(Walk->Jump());  // already jumping
  // 12 steps of 0.128 m and one of what is left; 8 steps of 0.2 m.
  const struct {
    float Step, Seconds;
  } rates[] = {{0.01f, 0.13f}, {0.015625f, 0.125f}};
  for (const auto [step, seconds] : rates) {
    Run(*Walk, seconds, step);
    EXPECT_NEAR(Camera().Position().Data[1] - start, 1.6f, 1e-4f) << step;
    Run(*Walk, step, step);
    EXPECT_FALSE(Walk->IsJumping());
    // High above the ground, falling: no new jump.
    EXPECT_FALSE(Walk->Jump());
    Run(*Walk, 3);
    // Back on the ground, within the 1 % margin of the eye height.
    EXPECT_NEAR(Camera().Position().Data[1], RestHeight, RestHeight * 0.01f);
    start = Camera().Position().Data[1];
    ASSERT_TRUE(Walk->Jump()) << step;
  }
  Run(*Walk, 3);
  // In the air without falling (a camera above the ground that has not moved yet).
  Camera().SetPosition(TVector3(0, 5, 0));
  EXPECT_FALSE(Walk->Jump());
  Walk->SetGravity(false);
  Camera().SetPosition(TVector3(0, RestHeight, 0));
  EXPECT_FALSE(Walk->Jump());
}

TEST_F(WalkTest, LookingUpAndDownStopsShortOfTheGravityUp) {
  Walk->Input_UpRotate()->SetKey1(TKey::keyPageUp);
  Walk->Input_DownRotate()->SetKey1(TKey::keyPageDown);
  Walk->SetGravity(false);
  struct TCase {
    const char* Means;
    float Sign;
  };
  auto look = [&](const char* means, float sign) {
    if (means == std::string("keys")) {
      Container.Hold(sign > 0 ? TKey::keyPageUp : TKey::keyPageDown);
      Run(*Walk, 2);
      Container.Pressed().Clear();
    } else if (means == std::string("mouse look")) {
      Walk->SetMouseLook(true);
      for (int i = 0; i < 20; ++i)
        Walk->Motion(InputMotion(TVector2(400, 300), TVector2(400, 300 + sign * 100), {}, 0));
      Walk->SetMouseLook(false);
    } else if (means == std::string("dragging")) {
      Walk->SetMouseDragMode(TMouseDragMode::mdRotate);
      Container.Hold(TOstrelMouseButton::buttonLeft);
      Walk->Press(InputMouseButton(Container.Mouse, TOstrelMouseButton::buttonLeft, 0));
      for (int i = 0; i < 20; ++i)
        Walk->Motion(InputMotion(Container.Mouse, Container.Mouse + TVector2(0, sign * 100), {}, 0));
      Walk->Release(InputMouseButton(Container.Mouse, TOstrelMouseButton::buttonLeft, 0));
      Container.Let(TOstrelMouseButton::buttonLeft);
      Walk->SetMouseDragMode(TMouseDragMode::mdWalk);
    } else if (means == std::string("wheel")) {
      for (int i = 0; i < 60; ++i) Walk->Press(InputMouseWheel(TVector2(0, 0), -sign, true));
    } else {
      for (int i = 0; i < 20; ++i) Walk->Mouse3DRotation(sign, 0, 0, 1, 0.1f);
    }
  };
  for (const char* means : {"keys", "mouse look", "dragging", "wheel", "3D mouse"}) {
    Camera().ResetToInitial();
    look(means, 1);
    EXPECT_NEAR(AngleToUp(), 10, 1e-3f) << means;
    look(means, -1);
    EXPECT_NEAR(AngleToUp(), 170, 1e-3f) << means;
    EXPECT_TRUE(VectorNear(Camera().Direction(), TVector3(0, -0.98480775f, -0.17364818f), 1e-4f))
        << means << " " << Camera().Direction().ToString();
  }
}

TEST_F(WalkTest, TheWheelLooksThreeDegreesUnlessRotating) {
  struct TCase {
    TMouseDragMode Mode;
    float Scroll;
    bool Handled;
    float AngleToUp;
  };
  const TCase cases[] = {
      {TMouseDragMode::mdWalk, 1, true, 93},
      {TMouseDragMode::mdWalk, -2, true, 84},
      {TMouseDragMode::mdNone, -1, true, 87},
      {TMouseDragMode::mdRotate, 1, false, 90},
  };
  for (const TCase& c : cases) {
    Camera().ResetToInitial();
    Walk->SetMouseDragMode(c.Mode);
    EXPECT_EQ(Walk->Press(InputMouseWheel(TVector2(0, 0), c.Scroll, true)), c.Handled);
    EXPECT_NEAR(AngleToUp(), c.AngleToUp, 1e-3f) << c.Scroll;
  }
  // A horizontal wheel does not look.
  Walk->SetMouseDragMode(TMouseDragMode::mdWalk);
  Camera().ResetToInitial();
  EXPECT_FALSE(Walk->Press(InputMouseWheel(TVector2(0, 0), 1, false)));
  EXPECT_NEAR(AngleToUp(), 90, 1e-3f);
}

TEST_F(WalkTest, StepsUpToStepHeightCanBeClimbed) {
  struct TCase {
    float StepHeight, Step;
    bool Climbs;
  };
  const TCase cases[] = {{0.3f, 0.2f, true}, {0.3f, 0.4f, false}, {0, 0.4f, true}};
  for (const TCase& c : cases) {
    Walk->SetStepHeight(c.StepHeight);
    Ground->StepX = 0.5f;
    Ground->StepLevel = c.Step;
    Camera().SetView(TVector3(0, RestHeight, 0), TVector3(1, 0, 0), TVector3(0, 1, 0));
    Run(*Walk, 1);
    Container.Hold(TKey::keyW);
    Run(*Walk, 1);
    Container.Pressed().Clear();
    Run(*Walk, 2);
    // The eye settles within the 1 % margin of its height.
    if (c.Climbs) {
      EXPECT_NEAR(Camera().Position().Data[0], 1, 1e-3f) << c.StepHeight << " " << c.Step;
      EXPECT_NEAR(Camera().Position().Data[1], c.Step + RestHeight, 0.02f);
    } else {
      EXPECT_LT(Camera().Position().Data[0], 0.5f) << c.StepHeight << " " << c.Step;
      EXPECT_GT(Camera().Position().Data[0], 0.45f);
      EXPECT_NEAR(Camera().Position().Data[1], RestHeight, 0.02f);
    }
  }
}

// A ground scaled by 2 answers heights in world units: the eye rests, falls and climbs as on
// the plain ground, in metres of the world.
TEST_F(WalkTest, AScaledGroundIsWalkedInWorldUnits) {
  Ground->SetScale(TVector3(2, 2, 2));
  // The step at world x 1 rises by 0.2 world units.
  Ground->StepX = 0.5f;
  Ground->StepLevel = 0.1f;
  Walk->SetStepHeight(0.3f);
  Camera().SetView(TVector3(0, RestHeight, 0), TVector3(1, 0, 0), TVector3(0, 1, 0));
  Run(*Walk, 1);
  EXPECT_NEAR(Camera().Position().Data[1], RestHeight, 1e-4f);
  EXPECT_TRUE(Walk->IsOnTheGround());
  // Walking 1.5 m up the step.
  Container.Hold(TKey::keyW);
  Run(*Walk, 1.5f);
  Container.Pressed().Clear();
  Run(*Walk, 2);
  EXPECT_NEAR(Camera().Position().Data[0], 1.5f, 1e-3f);
  EXPECT_NEAR(Camera().Position().Data[1], 0.2f + RestHeight, 0.02f);
  // A fall from 3 m above the step reports 3 m.
  std::vector<float> falls;
  Walk->OnFallEnd = TFallNotifyEvent::Make([&](TOstrelNavigation*, float height) { falls.push_back(height); });
  Camera().SetPosition(TVector3(1.5f, 3.2f + RestHeight, 0));
  Run(*Walk, 5, 0.02f);
  EXPECT_NEAR(Camera().Position().Data[1], 0.2f + RestHeight, 0.02f);
  ASSERT_EQ(falls.size(), 1u);
  EXPECT_NEAR(falls[0], 3, 0.02f);
}

TEST_F(WalkTest, FlyingMovesUpAndDown) {
  Walk->SetGravity(false);
  EXPECT_EQ(Walk->NavigationKind(), TNavigationKind::nkFly);
  Camera().SetPosition(TVector3(0, 10, 0));
  Run(*Walk, 1);
  EXPECT_TRUE(Same(Camera().Position(), TVector3(0, 10, 0)));  // nothing falls
  struct TCase {
    TKey Key;
    bool Run;
    float Rise;
  };
  const TCase cases[] = {{TKey::keySpace, false, 1}, {TKey::keyC, false, -1}, {TKey::keySpace, true, 2}};
  for (const TCase& c : cases) {
    const float y = Camera().Position().Data[1];
    Container.Hold(c.Key);
    if (c.Run) Container.Hold(TKey::keyShift);
    Run(*Walk, 1);
    Container.Pressed().Clear();
    EXPECT_NEAR(Camera().Position().Data[1] - y, c.Rise, 1e-4f) << int(c.Key);
  }
  // Looking down, forward goes down too when moves do not stay in the gravity plane.
  Walk->SetMoveAlongGravityUp(false);
  Camera().SetView(TVector3(0, 10, 0), TVector3(0, -1, -1), TVector3(0, 1, 0));
  Container.Hold(TKey::keyW);
  Run(*Walk, 1);
  EXPECT_TRUE(VectorNear(Camera().Position(), TVector3(0, 10 - 0.70710678f, -0.70710678f), 1e-4f))
      << Camera().Position().ToString();
}

TEST_F(WalkTest, DraggingWalksAndStrafesBeyondTheDeadZone) {
  Walk->SetGravity(false);
  struct TCase {
    TOstrelMouseButton Button;
    TVector2 Offset;
    TVector3 Move;
  };
  // (55 - 5) pixels at 0.01 m/s per pixel for one second.
  const TCase cases[] = {
      {TOstrelMouseButton::buttonLeft, {0, 55}, {0, 0, -0.5f}},
      {TOstrelMouseButton::buttonLeft, {0, -55}, {0, 0, 0.5f}},
      {TOstrelMouseButton::buttonLeft, {0, 4}, {0, 0, 0}},
      {TOstrelMouseButton::buttonRight, {55, 0}, {0.5f, 0, 0}},
      {TOstrelMouseButton::buttonRight, {0, 55}, {0, 0.5f, 0}},
  };
  for (const TCase& c : cases) {
    Camera().ResetToInitial();
    Container.Mouse = TVector2(400, 300);
    Container.Hold(c.Button);
    Walk->Press(InputMouseButton(Container.Mouse, c.Button, 0));
    Container.Mouse = Container.Mouse + c.Offset;
    Run(*Walk, 1);
    Walk->Release(InputMouseButton(Container.Mouse, c.Button, 0));
    Container.Let(c.Button);
    EXPECT_TRUE(VectorNear(Camera().Position() - TVector3(0, RestHeight, 0), c.Move, 1e-4f))
        << c.Offset.ToString() << " " << Camera().Position().ToString();
  }
}

TEST_F(WalkTest, LookingAlongTheGravityUpNeverGivesANaN) {
  // Straight up, with an initial view that turns around another axis.
  Camera().SetView(TVector3(0, 2, 0), TVector3(0, 1, 0), TVector3(0, 0, 1));
  Walk->RotateVertical(0.1f);
  EXPECT_TRUE(CameraFinite(Camera()));
  EXPECT_NEAR(AngleToUp(), 10, 1e-3f);
  // Straight up with an initial view straight up as well.
  Camera().SetInitialView(TVector3(0, 2, 0), TVector3(0, 1, 0), TVector3(0, 0, 1), false);
  Camera().SetView(TVector3(0, 2, 0), TVector3(0, 1, 0), TVector3(0, 0, 1));
  Walk->RotateVertical(0.1f);
  EXPECT_TRUE(CameraFinite(Camera()));
  EXPECT_NEAR(AngleToUp(), 90, 1e-3f);
  EXPECT_TRUE(VectorNear(Camera().Up(), TVector3(0, 1, 0)));
  // Aligning with gravity while looking along it.
  Camera().SetView(TVector3(0, 2, 0), TVector3(0, -1, 0), TVector3(1, 0, 0));
  Walk->Input_GravityUp()->SetKey1(TKey::keyG);
  EXPECT_TRUE(Walk->Press(InputKey(TVector2(0, 0), TKey::keyG, "g")));
  EXPECT_NEAR(AngleToUp(), 90, 1e-3f);
  EXPECT_TRUE(VectorNear(Camera().Up(), TVector3(0, 1, 0)));
  // Walking and turning while looking straight down, and updates that are not a number.
  Camera().SetView(TVector3(0, 2, 0), TVector3(0, -1, 0), TVector3(1, 0, 0));
  Container.Hold(TKey::keyW);
  Container.Hold(TKey::keyArrowLeft);
  Container.Hold(TKey::keyD);
  Run(*Walk, 0.5f);
  bool handleInput = true;
  Walk->Update(NaN, handleInput);
  Walk->RotateHorizontal(NaN);
  Walk->RotateVertical(NaN);
  Walk->SetMouseLook(true);
  Walk->Motion(InputMotion(TVector2(400, 300), TVector2(NaN, NaN), {}, 0));
  Walk->SetMouseLook(false);
  Container.Pressed().Clear();
  Run(*Walk, 2);
  EXPECT_TRUE(CameraFinite(Camera()));
  EXPECT_TRUE(std::isfinite(Walk->BobbingPhase()));
  EXPECT_NEAR(Camera().Position().Data[1], RestHeight, 0.02f);
}

TEST_F(WalkTest, ThreeDMouseMovesAndTurns) {
  Walk->SetGravity(false);
  // 0.1 s * 50 / 5000 * 100: a tenth of a second of walking.
  EXPECT_TRUE(Walk->Mouse3DTranslation(0, 0, -100, 50, 0.1f));
  EXPECT_TRUE(VectorNear(Camera().Position(), TVector3(0, RestHeight, -0.1f))) << Camera().Position().ToString();
  EXPECT_TRUE(Walk->Mouse3DTranslation(100, 100, 0, 50, 0.1f));
  EXPECT_TRUE(VectorNear(Camera().Position(), TVector3(0.1f, RestHeight + 0.1f, -0.1f)))
      << Camera().Position().ToString();
  EXPECT_TRUE(Walk->Mouse3DRotation(0, 1, 0, 0.25, 1));
  EXPECT_NEAR(AngleBetweenVectors(Camera().Direction(), TVector3(0, 0, -1)), 0.5f, 1e-4f);
  Walk->SetInput({TNavigationInputKind::nikKeys});
  EXPECT_FALSE(Walk->Mouse3DTranslation(0, 0, -100, 50, 0.1f));
  EXPECT_FALSE(Walk->Mouse3DRotation(0, 1, 0, 0.25, 1));
}

}  // namespace
}  // namespace ostrel
