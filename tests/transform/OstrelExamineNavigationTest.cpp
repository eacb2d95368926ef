#include "transform/OstrelExamineNavigation.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "OstrelNavigationTestSupport.h"
#include "base/OstrelTimeUtils.h"

namespace ostrel {
namespace {

using namespace testing_transform;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// An examine navigation around the box (-1,-1,-1)-(1,1,1), the camera 5 in front of it.
class ExamineTest : public NavigationTest {
protected:
  void SetUp() override {
    NavigationTest::SetUp();
    Examine = Place(MakeNavigation());
    Examine->SetModelBox(TBox3D(TVector3(-1, -1, -1), TVector3(1, 1, 1)));
    Camera().SetInitialView(TVector3(0, 0, 5), TVector3(0, 0, -1), TVector3(0, 1, 0), false);
    Camera().ResetToInitial();
  }
  virtual TOstrelExamineNavigation* MakeNavigation() { return new TOstrelExamineNavigation(&Owner); }
  TOstrelCamera& Camera() { return *Viewport.Camera; }

  // Presses `button` (held in the container with `modifiers`) and drags from `from` to `to`.
  bool Drag(TOstrelMouseButton button, TModifierKeys modifiers, const TVector2& from, const TVector2& to) {
    for (TModifierKey m : {TModifierKey::mkCtrl, TModifierKey::mkShift})
      if (modifiers.Contains(m)) Container.Hold(ModifierToKey[static_cast<int>(m)]);
    Container.Hold(button);
    Container.Mouse = from;
    Examine->Press(InputMouseButton(from, button, 0, modifiers));
    const bool handled = Examine->Motion(InputMotion(from, to, Container.MousePressed(), 0));
    Container.Mouse = to;
    Examine->Release(InputMouseButton(to, button, 0, modifiers));
    Container.Let(button);
    Container.Pressed().Clear();
    return handled;
  }
  // What a change of the view did: "rotate" (the direction turned), "zoom" (the camera moved
  // along the view only), "move" (it moved across the view) or "none".
  std::string WhatChanged(const TVector3& position, const TVector3& direction) {
    if (!VectorNear(Camera().Direction(), direction, 1e-5f)) return "rotate";
    const TVector3 d = Camera().Position() - position;
    if (d.Length() < 1e-6f) return "none";
    return std::fabs(d.Data[0]) < 1e-6f && std::fabs(d.Data[1]) < 1e-6f ? "zoom" : "move";
  }

  TOstrelExamineNavigation* Examine = nullptr;
};

TEST_F(ExamineTest, TheExamineVectorsDescribeTheView) {
  struct TCase {
    TVector3 Position, Direction, Up;
  };
  const TCase cases[] = {
      {{0, 0, 5}, {0, 0, -1}, {0, 1, 0}},
      {{3, 1, -2}, {-0.6f, 0, 0.8f}, {0, 1, 0}},
      {{0, 7, 0}, {0, -1, 0}, {0, 0, -1}},
      {{1, 2, 3}, {0.2f, -0.3f, -0.9f}, {0.7f, 0.7f, 0}},
  };
  for (const TCase& c : cases) {
    Camera().SetView(c.Position, c.Direction, c.Up);
    const TVector3 direction = Camera().Direction(), up = Camera().Up();
    TVector3 translation;
    TQuaternion rotation;
    Examine->GetExamineVectors(translation, rotation);
    Camera().SetView(TVector3(9, 9, 9), TVector3(1, 0, 0), TVector3(0, 0, 1));
    Examine->SetExamineVectors(translation, rotation);
    EXPECT_TRUE(VectorNear(Camera().Position(), c.Position)) << Camera().Position().ToString();
    EXPECT_TRUE(VectorNear(Camera().Direction(), direction)) << Camera().Direction().ToString();
    EXPECT_TRUE(VectorNear(Camera().Up(), up)) << Camera().Up().ToString();
  }
  // A rotation that is not finite never reaches the camera.
  Examine->SetExamineVectors(TVector3(0, 0, -5), TQuaternion(NaN, 0, 0, 1));
  EXPECT_TRUE(CameraFinite(Camera()));
}

// A leaf that counts how often its box is asked for.
class TCountingLeaf : public TRecordingLeaf {
public:
  using TRecordingLeaf::TRecordingLeaf;
  mutable int BoxQueries = 0;
  TBox3D LocalBoundingBox() const override {
    ++BoxQueries;
    return TRecordingLeaf::LocalBoundingBox();
  }
};

// Without a ModelBox the world's box is the model's: it is walked for once per frame, and again
// only when the world changes, never for every use inside an update or an event.
TEST_F(ExamineTest, TheWorldsBoxIsComputedOncePerFrameAndChange) {
  Examine->SetModelBox(TBox3D::Empty());
  auto* leaf = new TCountingLeaf(&Owner);
  leaf->Box = TBox3D(TVector3(-1, -1, -1), TVector3(1, 1, 1));
  Viewport.World->Add(leaf);
  TFramesPerSecond fps;
  fps.UpdateFrame();
  Examine->SetSpinSpeeds(TVector3(0, 1, 0));
  leaf->BoxQueries = 0;
  Run(*Examine, 0.05f);  // 5 updates, each reading the box several times
  EXPECT_TRUE(Drag(TOstrelMouseButton::buttonMiddle, {}, TVector2(400, 300), TVector2(420, 310)));
  EXPECT_TRUE(Examine->Zoom(0.1f));
  EXPECT_EQ(leaf->BoxQueries, 1);
  EXPECT_NEAR(Camera().Position().Length(), 5, 0.5f);  // turned and zoomed around the box centre

  // A change of the world is seen at once, within the frame.
  leaf->SetTranslation(TVector3(10, 0, 0));
  EXPECT_TRUE(Same(Examine->ModelBox().Data[0], TVector3(9, -1, -1)));
  leaf->SetExists(false);
  EXPECT_TRUE(Examine->ModelBox().IsEmpty());
  leaf->SetExists(true);
  auto* other = new TRecordingLeaf(&Owner);
  other->Box = TBox3D(TVector3(20, 0, 0), TVector3(21, 1, 1));
  Viewport.World->Add(other);
  EXPECT_TRUE(Same(Examine->ModelBox().Data[1], TVector3(21, 1, 1)));
  // A change the world is not told of is seen from the next frame on.
  other->Box = TBox3D(TVector3(30, 0, 0), TVector3(31, 1, 1));
  fps.UpdateFrame();
  EXPECT_TRUE(Same(Examine->ModelBox().Data[1], TVector3(31, 1, 1)));
  // A stored box still wins.
  Examine->SetModelBox(TBox3D(TVector3(0, 0, 0), TVector3(1, 1, 1)));
  EXPECT_TRUE(Same(Examine->ModelBox().Data[1], TVector3(1, 1, 1)));
}

TEST_F(ExamineTest, HeldRotationKeysAccelerateASpinThatSpaceOrAClickStops) {
  Container.Hold(TKey::keyArrowRight);
  Run(*Examine, 2);
  EXPECT_EQ(Examine->SpinSpeeds().Data[1], TOstrelExamineNavigation::MaxSpinSpeed);
  EXPECT_EQ(Examine->SpinSpeeds().Data[0], 0);
  Container.Let(TKey::keyArrowRight);
  // The spin goes on without the key and keeps the camera at its distance.
  const TVector3 before = Camera().Direction();
  Run(*Examine, 0.1f);
  EXPECT_NEAR(AngleBetweenVectors(before, Camera().Direction()), 0.6f, 1e-3f);
  EXPECT_NEAR(Camera().Position().Length(), 5, 1e-3f);
  EXPECT_TRUE(Examine->Press(InputKey(TVector2(0, 0), TKey::keySpace, " ")));
  EXPECT_TRUE(Examine->SpinSpeeds().IsPerfectlyZero());
  const TVector3 stopped = Camera().Direction();
  Run(*Examine, 0.1f);
  EXPECT_TRUE(Same(Camera().Direction(), stopped));
  // Nothing spins now: Space is not handled; a left click stops a new spin.
  EXPECT_FALSE(Examine->Press(InputKey(TVector2(0, 0), TKey::keySpace, " ")));
  Examine->SetSpinSpeeds(TVector3(1, 0, 0));
  EXPECT_TRUE(Examine->Press(InputMouseButton(TVector2(0, 0), TOstrelMouseButton::buttonLeft, 0)));
  EXPECT_TRUE(Examine->SpinSpeeds().IsPerfectlyZero());
  // Direct rotation: 2 rad/s while the key is held, nothing after.
  Examine->SetRotationAccelerate(false);
  Camera().ResetToInitial();
  Container.Hold(TKey::keyArrowRight);
  Run(*Examine, 0.25f);
  Container.Let(TKey::keyArrowRight);
  Run(*Examine, 0.25f);
  EXPECT_NEAR(AngleBetweenVectors(TVector3(0, 0, -1), Camera().Direction()), 0.5f, 1e-3f);
  EXPECT_TRUE(Examine->SpinSpeeds().IsPerfectlyZero());
}

TEST_F(ExamineTest, KeysMoveWithCtrlScaledByTheBoxAndZoomWithPlusAndMinus) {
  Container.Hold(TKey::keyCtrl);
  Container.Hold(TKey::keyArrowRight);
  Run(*Examine, 0.5f);
  // 0.5 s at the box's average size 2: the model moves 1 to the right, the camera 1 left.
  EXPECT_TRUE(VectorNear(Camera().Position(), TVector3(-1, 0, 5), 1e-3f)) << Camera().Position().ToString();
  Container.Pressed().Clear();
  Container.Hold(TKey::keyNumpadPlus);
  Run(*Examine, 0.1f);
  // Ten zoom steps of 0.1 * 2.
  EXPECT_NEAR(Camera().Position().Data[2], 3, 1e-3f);
  Examine->SetZoomEnabled(false);
  Run(*Examine, 0.1f);
  EXPECT_NEAR(Camera().Position().Data[2], 3, 1e-3f);
  Container.Pressed().Clear();
  // Home goes back to the initial view.
  Examine->Input_Home()->SetKey1(TKey::keyHome);
  EXPECT_TRUE(Examine->Press(InputKey(TVector2(0, 0), TKey::keyHome, "")));
  EXPECT_TRUE(Same(Camera().Position(), TVector3(0, 0, 5)));
}

TEST_F(ExamineTest, ZoomMovesAlongTheViewAndNeverThroughTheModel) {
  struct TCase {
    float Z, Factor;
    bool Result;
    float NewZ;
  };
  const TCase cases[] = {
      {5, 1, true, 3},        // closer by the average size
      {5, -1, true, 7},
      {1.5f, 2, false, 1.5f},  // through the centre: farther from the box than before, undone
      {1.5f, 0.25f, true, 1},  // onto the box surface
      {5, NaN, false, 5},
  };
  for (const TCase& c : cases) {
    Camera().SetPosition(TVector3(0, 0, c.Z));
    EXPECT_EQ(Examine->Zoom(c.Factor), c.Result) << c.Z << " " << c.Factor;
    EXPECT_NEAR(Camera().Position().Data[2], c.NewZ, 1e-5f) << c.Z << " " << c.Factor;
  }
  // Without a model there is nothing to zoom to.
  Examine->SetModelBox(TBox3D::Empty());
  EXPECT_FALSE(Examine->Zoom(1));
  Examine->SetModelBox(TBox3D(TVector3(1, 1, 1), TVector3(1, 1, 1)));
  EXPECT_FALSE(Examine->Zoom(1));
}

TEST_F(ExamineTest, AnOrthographicWheelStepScales) {
  Viewport.UseOrthographic();
  EXPECT_TRUE(Examine->Press(InputMouseWheel(TVector2(0, 0), 10, true)));
  EXPECT_FLOAT_EQ(Camera().Orthographic()->Scale(), std::exp(-1.0f));
  EXPECT_TRUE(Same(Camera().Position(), TVector3(0, 0, 5)));
  // Turntable divides the wheel by 30.
  Examine->SetTurntable(true);
  EXPECT_TRUE(Examine->Press(InputMouseWheel(TVector2(0, 0), -30, true)));
  EXPECT_FLOAT_EQ(Camera().Orthographic()->Scale(), 1);
  // Any modifier leaves the wheel to others.
  Container.Hold(TKey::keyAlt);
  EXPECT_FALSE(Examine->Press(InputMouseWheel(TVector2(0, 0), 10, true)));
}

TEST_F(ExamineTest, TheModifiersTurnTheLeftButtonIntoTheOthers) {
  using B = TOstrelMouseButton;
  using M = TModifierKey;
  struct TCase {
    B Button;
    TModifierKeys Modifiers;
    const char* Expected;
  };
  const TCase cases[] = {
      {B::buttonLeft, {}, "rotate"},
      {B::buttonLeft, {M::mkCtrl}, "zoom"},
      {B::buttonLeft, {M::mkShift}, "move"},
      {B::buttonLeft, {M::mkCtrl, M::mkShift}, "none"},
      {B::buttonRight, {}, "zoom"},
      {B::buttonMiddle, {}, "move"},
      {B::buttonRight, {M::mkCtrl}, "none"},
  };
  for (const TCase& c : cases) {
    Camera().ResetToInitial();
    const TVector3 position = Camera().Position(), direction = Camera().Direction();
    Drag(c.Button, c.Modifiers, TVector2(420, 300), TVector2(420, 250));
    EXPECT_EQ(WhatChanged(position, direction), c.Expected) << int(c.Button) << " " << c.Modifiers.Bits();
  }
  // Each action can be switched off.
  Examine->SetRotationEnabled(false);
  Examine->SetZoomEnabled(false);
  Examine->SetMoveEnabled(false);
  for (B button : {B::buttonLeft, B::buttonRight, B::buttonMiddle}) {
    Camera().ResetToInitial();
    EXPECT_FALSE(Drag(button, {}, TVector2(420, 300), TVector2(420, 250)));
    EXPECT_EQ(WhatChanged(TVector3(0, 0, 5), TVector3(0, 0, -1)), "none");
  }
}

TEST_F(ExamineTest, ADragAtTheCentreIsATrackballAndAtTheEdgeASpin) {
  // The midpoint of the drag is the container's centre: no turn around the view axis.
  Drag(TOstrelMouseButton::buttonLeft, {}, TVector2(390, 300), TVector2(410, 300));
  EXPECT_TRUE(VectorNear(Camera().Up(), TVector3(0, 1, 0))) << Camera().Up().ToString();
  EXPECT_NEAR(AngleBetweenVectors(Camera().Direction(), TVector3(0, 0, -1)), 20.0f / 96, 1e-4f);
  EXPECT_NEAR(Camera().Position().Length(), 5, 1e-4f);
  // At the right edge, a drag upwards turns around the view axis only.
  Camera().ResetToInitial();
  Drag(TOstrelMouseButton::buttonLeft, {}, TVector2(800, 290), TVector2(800, 310));
  EXPECT_TRUE(VectorNear(Camera().Direction(), TVector3(0, 0, -1))) << Camera().Direction().ToString();
  EXPECT_GT(AngleBetweenVectors(Camera().Up(), TVector3(0, 1, 0)), 0.02f);
  // Turntable: a drag across the whole width is one full turn.
  Camera().ResetToInitial();
  Examine->SetTurntable(true);
  Drag(TOstrelMouseButton::buttonLeft, {}, TVector2(0, 300), TVector2(400, 300));
  EXPECT_TRUE(VectorNear(Camera().Direction(), TVector3(0, 0, 1), 1e-3f)) << Camera().Direction().ToString();
}

TEST_F(ExamineTest, ExactMovementKeepsTheWorldPointUnderThePointer) {
  Viewport.UseOrthographic();
  const TVector2 from(400, 300), to(470, 260);
  const TVector2 grabbed = Viewport.PositionTo2DWorld(from);
  Drag(TOstrelMouseButton::buttonMiddle, {}, from, to);
  const TVector2 now = Viewport.PositionTo2DWorld(to);
  EXPECT_NEAR(now.Data[0], grabbed.Data[0], 1e-5f);
  EXPECT_NEAR(now.Data[1], grabbed.Data[1], 1e-5f);
  // Without exact movement the drag moves by the box size: 70 pixels * 2 / (2 * 96).
  Camera().ResetToInitial();
  Examine->SetExactMovement(false);
  Drag(TOstrelMouseButton::buttonMiddle, {}, from, to);
  EXPECT_NEAR(Camera().Position().Data[0], -70.0f * 2 / 192, 1e-5f);
  EXPECT_NEAR(Camera().Position().Data[1], 40.0f * 2 / 192, 1e-5f);
}

TEST_F(ExamineTest, TwoFingersPinchAndPan) {
  // Fingers 200 pixels apart; the second moves away by `pixels`.
  auto pinch = [&](float pixels) {
    Camera().ResetToInitial();
    Examine->Press(InputMouseButton(TVector2(300, 300), TOstrelMouseButton::buttonLeft, 0));
    Examine->Press(InputMouseButton(TVector2(500, 300), TOstrelMouseButton::buttonLeft, 1));
    Examine->Motion(InputMotion(TVector2(500, 300), TVector2(500 + pixels, 300), {}, 1));
    const float z = Camera().Position().Data[2];
    Examine->Release(InputMouseButton(TVector2(500 + pixels, 300), TOstrelMouseButton::buttonLeft, 1));
    Examine->Release(InputMouseButton(TVector2(300, 300), TOstrelMouseButton::buttonLeft, 0));
    return z;
  };
  // 221 / 200 gives (1.105 - 1) * 40 / 10 = 0.42 of the box size 2 closer.
  EXPECT_NEAR(pinch(21), 5 - 0.84f, 1e-4f);
  EXPECT_EQ(pinch(19), 5);
  Container.DotsPerInch = 192;
  EXPECT_EQ(pinch(21), 5);
  Container.DotsPerInch = 96;

  // Both fingers 11 pixels to the right: a pan of 11 * 2 / (2 * 96).
  Camera().ResetToInitial();
  Examine->Press(InputMouseButton(TVector2(300, 300), TOstrelMouseButton::buttonLeft, 0));
  Examine->Press(InputMouseButton(TVector2(500, 300), TOstrelMouseButton::buttonLeft, 1));
  Examine->Motion(InputMotion(TVector2(300, 300), TVector2(311, 300), {}, 0));
  EXPECT_EQ(Examine->GestureRecognizer().GestureKind, TOstrelGestureKind::gkNone);
  EXPECT_TRUE(Examine->Motion(InputMotion(TVector2(500, 300), TVector2(511, 300), {}, 1)));
  EXPECT_EQ(Examine->GestureRecognizer().GestureKind, TOstrelGestureKind::gkPan);
  EXPECT_NEAR(Camera().Position().Data[0], -11.0f * 2 / 192, 1e-5f);
  EXPECT_TRUE(Examine->Release(InputMouseButton(TVector2(511, 300), TOstrelMouseButton::buttonLeft, 1)));
  EXPECT_EQ(Examine->GestureRecognizer().GestureKind, TOstrelGestureKind::gkNone);
  Examine->Release(InputMouseButton(TVector2(311, 300), TOstrelMouseButton::buttonLeft, 0));
}

TEST_F(ExamineTest, FingersAtOnePointNeverZoomToInfinity) {
  // Both fingers down at one point: the distance grows from 0.
  Examine->Press(InputMouseButton(TVector2(400, 300), TOstrelMouseButton::buttonLeft, 0));
  Examine->Press(InputMouseButton(TVector2(400, 300), TOstrelMouseButton::buttonLeft, 1));
  Examine->Motion(InputMotion(TVector2(400, 300), TVector2(460, 300), {}, 1));
  EXPECT_TRUE(Same(Camera().Position(), TVector3(0, 0, 5)));
  Examine->Release(InputMouseButton(TVector2(460, 300), TOstrelMouseButton::buttonLeft, 1));
  Examine->Release(InputMouseButton(TVector2(400, 300), TOstrelMouseButton::buttonLeft, 0));
  // A pinch whose moving finger lands on the other one, then leaves it.
  Examine->Press(InputMouseButton(TVector2(300, 300), TOstrelMouseButton::buttonLeft, 0));
  Examine->Press(InputMouseButton(TVector2(500, 300), TOstrelMouseButton::buttonLeft, 1));
  Examine->Motion(InputMotion(TVector2(500, 300), TVector2(600, 300), {}, 1));
  ASSERT_EQ(Examine->GestureRecognizer().GestureKind, TOstrelGestureKind::gkPinch);
  Examine->Motion(InputMotion(TVector2(600, 300), TVector2(300, 300), {}, 1));
  Examine->Motion(InputMotion(TVector2(300, 300), TVector2(350, 300), {}, 1));
  EXPECT_TRUE(CameraFinite(Camera()));
  EXPECT_TRUE(std::isfinite(Examine->GestureRecognizer().PinchScaleFactor));
}

TEST_F(ExamineTest, BadContainerValuesAndNaNDeltasChangeNothing) {
  struct TCase {
    int32_t Width;
    float Dpi;
    TVector2 To;
  };
  const TCase cases[] = {
      {800, 0, {450, 260}},   // no dots per inch
      {0, 96, {450, 260}},    // no width: the rotation cannot measure the drag
      {800, 96, {NaN, NaN}},  // a motion that is not a number
      {800, 96, {NaN, 260}},
  };
  for (TOstrelMouseButton button :
       {TOstrelMouseButton::buttonLeft, TOstrelMouseButton::buttonMiddle, TOstrelMouseButton::buttonRight})
    for (const TCase& c : cases) {
      Camera().ResetToInitial();
      Container.W = c.Width;
      Container.DotsPerInch = c.Dpi;
      Drag(button, {}, TVector2(400, 300), c.To);
      EXPECT_TRUE(CameraFinite(Camera())) << int(button) << " " << c.Width << " " << c.Dpi;
      if (!std::isnan(c.To.Data[0])) EXPECT_EQ(WhatChanged(TVector3(0, 0, 5), TVector3(0, 0, -1)), "none");
    }
}

TEST_F(ExamineTest, TheThreeDMouseMovesAndTurns) {
  EXPECT_TRUE(Examine->Mouse3DTranslation(100, 0, 0, 50, 0.1f));
  // 0.1 * 50 / 5000 * 100 * 2: the model 0.2 to the right.
  EXPECT_TRUE(VectorNear(Camera().Position(), TVector3(-0.2f, 0, 5))) << Camera().Position().ToString();
  EXPECT_TRUE(Examine->Mouse3DTranslation(0, 0, 100, 50, 0.1f));
  EXPECT_NEAR(Camera().Position().Data[2], 4.9f, 1e-5f);
  // Small values are noise.
  const TVector3 before = Camera().Position();
  EXPECT_TRUE(Examine->Mouse3DTranslation(4, -4, 4, 50, 0.1f));
  EXPECT_TRUE(Same(Camera().Position(), before));
  EXPECT_TRUE(Examine->Mouse3DRotation(0, 1, 0, 0.5, 1));
  EXPECT_NEAR(AngleBetweenVectors(Camera().Direction(), TVector3(0, 0, -1)), 0.5f, 1e-4f);
  Examine->SetInput({TNavigationInputKind::nikKeys});
  EXPECT_FALSE(Examine->Mouse3DTranslation(100, 0, 0, 50, 0.1f));
  EXPECT_FALSE(Examine->Mouse3DRotation(1, 0, 0, 1, 1));
}

TEST_F(ExamineTest, NavigationKind) {
  EXPECT_EQ(Examine->NavigationKind(), TNavigationKind::nkExamine);
  Examine->SetTurntable(true);
  EXPECT_EQ(Examine->NavigationKind(), TNavigationKind::nkTurntable);
  Examine->SetInput({});
  EXPECT_EQ(Examine->NavigationKind(), TNavigationKind::nkNone);
  EXPECT_EQ(Examine->Input_Rotate(1, true)->Name(), "Input_RotateYInc");
  EXPECT_EQ(Examine->Input_Move(0, false)->Key1(), TKey::keyArrowLeft);
  EXPECT_EQ(Examine->Input_ScaleLarger()->KeyString(), "+");
}

// ---------------------------------------------------------------------------------------------
// 2D

class TwoDTest : public ExamineTest {
protected:
  TOstrelExamineNavigation* MakeNavigation() override { return new TOstrel2DNavigation(&Owner); }
  void SetUp() override {
    ExamineTest::SetUp();
    Viewport.UseOrthographic();
  }
};

TEST_F(TwoDTest, TheLeftButtonPansExactlyAndTheMiddleOneZooms) {
  EXPECT_FALSE(Examine->RotationEnabled());
  const TVector2 from(300, 200), to(360, 260);
  const TVector2 grabbed = Viewport.PositionTo2DWorld(from);
  Drag(TOstrelMouseButton::buttonLeft, {}, from, to);
  EXPECT_NEAR(Viewport.PositionTo2DWorld(to).Data[0], grabbed.Data[0], 1e-5f);
  EXPECT_NEAR(Viewport.PositionTo2DWorld(to).Data[1], grabbed.Data[1], 1e-5f);
  EXPECT_TRUE(EqualComponents(Camera().Direction(), TVector3(0, 0, -1)));

  struct TCase {
    TOstrelMouseButton Button;
    TModifierKeys Modifiers;
    bool Zooms;
  };
  const TCase cases[] = {
      {TOstrelMouseButton::buttonMiddle, {}, true},
      {TOstrelMouseButton::buttonLeft, {TModifierKey::mkShift}, true},   // counts as the middle one
      {TOstrelMouseButton::buttonLeft, {TModifierKey::mkCtrl}, false},   // counts as the right one
      {TOstrelMouseButton::buttonRight, {}, false},
  };
  for (const TCase& c : cases) {
    Camera().ResetToInitial();
    Camera().Orthographic()->SetScale(1);
    Drag(c.Button, c.Modifiers, TVector2(400, 300), TVector2(400, 204));
    // 96 pixels down at 96 dpi: exp(-0.5).
    EXPECT_FLOAT_EQ(Camera().Orthographic()->Scale(), c.Zooms ? std::exp(-0.5f) : 1) << int(c.Button);
    EXPECT_TRUE(Same(Camera().Position(), TVector3(0, 0, 5)));
  }
}

TEST_F(TwoDTest, NothingRotates) {
  Container.Hold(TKey::keyArrowRight);
  Container.Hold(TKey::keyArrowUp);
  Run(*Examine, 1);
  EXPECT_TRUE(Examine->SpinSpeeds().IsPerfectlyZero());
  EXPECT_FALSE(Examine->Mouse3DRotation(1, 1, 1, 1, 1));
  EXPECT_TRUE(EqualComponents(Camera().Direction(), TVector3(0, 0, -1)));
  EXPECT_TRUE(EqualComponents(Camera().Up(), TVector3(0, 1, 0)));
  EXPECT_TRUE(EqualComponents(Camera().Position(), TVector3(0, 0, 5)));
}

}  // namespace
}  // namespace ostrel
