/*
 * Runs a touch navigation against a real viewport and checks the on-screen controls it makes. The
 * interface, set directly or derived from the viewport's navigation type, decides which of two
 * slots hold a control: Control(0) on the left and Control(1) on the right, null when absent.
 * Events given to a container move a control's lever, and Update turns that into camera motion as
 * well as refreshing an automatic interface. Both parts of Update work on the viewport given by
 * SetViewport.
 */
#include "scene/OstrelTouchNavigation.h"

#include <gtest/gtest.h>

#include <memory>

#include "../ui/OstrelUITestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "scene/OstrelViewport.h"

namespace ostrel {
namespace {

class TouchNavigation : public ::testing::Test {
protected:
  // A member, so it is set up before the test body and outlives the viewports and controls made
  // there.
  scene_tests::TSceneModules Modules;
};

TEST_F(TouchNavigation, InterfaceTable) {
  using M = TOstrelTouchCtlMode;
  struct TCase {
    TTouchInterface Interface;
    bool Left;
    M LeftMode;
    bool Right;
    M RightMode;
    TMouseDragMode DragMode;
  };
  const TCase cases[] = {
      {TTouchInterface::tiWalk, false, M::ctcmWalking, true, M::ctcmWalking, TMouseDragMode::mdRotate},
      {TTouchInterface::tiWalkRotate, true, M::ctcmWalking, true, M::ctcmHeadRotation, TMouseDragMode::mdNone},
      {TTouchInterface::tiFlyWalk, true, M::ctcmFlyUpdown, true, M::ctcmWalking, TMouseDragMode::mdRotate},
      {TTouchInterface::tiPan, false, M::ctcmWalking, true, M::ctcmPanXY, TMouseDragMode::mdRotate},
      {TTouchInterface::tiNone, false, M::ctcmWalking, false, M::ctcmWalking, TMouseDragMode::mdWalk},
  };
  TOstrelViewport viewport(nullptr);
  TOstrelWalkNavigation* walk = viewport.WalkNavigation();
  ASSERT_NE(walk, nullptr);
  TOstrelTouchNavigation touch(nullptr);
  touch.SetViewport(&viewport);
  // Lets the interface choose the mouse drag mode too, as the last column expects.
  touch.SetControlMouseDragMode(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Interface));
    // Restarts from mdWalk; otherwise tiPan would find the mdRotate left by tiFlyWalk and pass
    // without setting anything.
    walk->SetMouseDragMode(TMouseDragMode::mdWalk);
    touch.SetTouchInterface(c.Interface);
    TOstrelTouchControl* left = touch.Control(0);
    TOstrelTouchControl* right = touch.Control(1);
    ASSERT_EQ(left != nullptr, c.Left);
    ASSERT_EQ(right != nullptr, c.Right);
    if (left) {
      EXPECT_EQ(left->TouchMode(), c.LeftMode);
      EXPECT_EQ(left->Position(), TOstrelTouchPosition::tpLeft);
    }
    if (right) {
      EXPECT_EQ(right->TouchMode(), c.RightMode);
      EXPECT_EQ(right->Position(), TOstrelTouchPosition::tpRight);
      EXPECT_EQ(right->Parent(), &touch);
      EXPECT_TRUE(right->ComponentStyle().Contains(TComponentStyleFlag::csTransient));
    }
    EXPECT_EQ(walk->MouseDragMode(), c.DragMode);
  }
  // Without ControlMouseDragMode the navigation keeps its own mode.
  touch.SetControlMouseDragMode(false);
  walk->SetMouseDragMode(TMouseDragMode::mdWalk);
  // Would give mdNone with the option on, as in the table, so mdWalk shows that nothing was
  // changed.
  touch.SetTouchInterface(TTouchInterface::tiWalkRotate);
  EXPECT_EQ(walk->MouseDragMode(), TMouseDragMode::mdWalk);
}

TEST_F(TouchNavigation, ScaleReachesBothControlsAndNewOnes) {
  TOstrelTouchNavigation touch(nullptr);
  // Makes the right control alone, so the left one is first created after the scale has become 2.
  touch.SetTouchInterface(TTouchInterface::tiPan);
  touch.SetScale(2);
  EXPECT_FLOAT_EQ(touch.Control(1)->Scale(), 2);
  touch.SetTouchInterface(TTouchInterface::tiWalkRotate);
  EXPECT_FLOAT_EQ(touch.Control(0)->Scale(), 2) << "made with the current scale";
  touch.SetScale(0.5f);
  EXPECT_FLOAT_EQ(touch.Control(0)->Scale(), 0.5f);
  EXPECT_FLOAT_EQ(touch.Control(1)->Scale(), 0.5f);
}

TEST_F(TouchNavigation, AutoInterfaceFollowsTheNavigationType) {
  TOstrelViewport viewport(nullptr);
  viewport.SetNavigationType(TNavigationKind::nkExamine);
  TOstrelTouchNavigation touch(nullptr);
  touch.SetViewport(&viewport);
  EXPECT_EQ(touch.Control(1), nullptr) << "not automatic yet";
  // Takes effect at once, before any Update: examine gives panning with a single control on the
  // right.
  touch.SetAutoTouchInterface(true);
  EXPECT_EQ(touch.TouchInterface(), TTouchInterface::tiPan);
  EXPECT_EQ(touch.Control(0), nullptr);
  ASSERT_NE(touch.Control(1), nullptr);
  EXPECT_EQ(touch.Control(1)->TouchMode(), TOstrelTouchCtlMode::ctcmPanXY);

  // The next update sees the walk navigation: a walking control replaces the pan control.
  viewport.SetNavigationType(TNavigationKind::nkWalk);
  bool handleInput = true;
  touch.Update(0.01f, handleInput);
  EXPECT_EQ(touch.TouchInterface(), TTouchInterface::tiWalk);
  EXPECT_EQ(touch.Control(0), nullptr);
  ASSERT_NE(touch.Control(1), nullptr);
  EXPECT_EQ(touch.Control(1)->TouchMode(), TOstrelTouchCtlMode::ctcmWalking);

  viewport.SetNavigationType(TNavigationKind::nkFly);
  touch.Update(0.01f, handleInput);
  EXPECT_EQ(touch.TouchInterface(), TTouchInterface::tiFlyWalk);
  // With no navigation there is nothing to steer, so the next update removes the controls.
  viewport.SetNavigation(nullptr);
  touch.Update(0.01f, handleInput);
  EXPECT_EQ(touch.TouchInterface(), TTouchInterface::tiNone);
  EXPECT_EQ(touch.Control(1), nullptr);

  // A freed viewport is forgotten.
  {
    // Destroyed at the end of the block while touch lives on; a pointer kept after that would
    // dangle.
    TOstrelViewport other(nullptr);
    touch.SetViewport(&other);
  }
  EXPECT_EQ(touch.Viewport(), nullptr);
}

// A finger dragging the right walking control up moves the walking camera forward.
TEST_F(TouchNavigation, SyntheticTouchWalksTheCamera) {
  testing_ui::TTestContainer container(400, 300);
  TOstrelViewport viewport(nullptr);
  viewport.SetFullSize(true);
  container.InsertFront(&viewport);
  viewport.SetNavigationType(TNavigationKind::nkWalk);
  TOstrelWalkNavigation* walk = viewport.WalkNavigation();
  walk->SetGravity(false);
  // Looking along -Z from the origin, so walking forward shows as a negative z.
  viewport.Camera()->SetView(TVector3(0, 0, 0), TVector3(0, 0, -1), TVector3(0, 1, 0));
  TOstrelTouchNavigation touch(nullptr);
  touch.SetFullSize(true);
  touch.SetViewport(&viewport);
  touch.SetTouchInterface(TTouchInterface::tiWalk);
  // In front of the viewport, so the press reaches the control first.
  container.InsertFront(&touch);
  container.EventUpdate();

  const TFloatRectangle rect = touch.Control(1)->RenderRect();
  ASSERT_GT(rect.Width, 0);
  const TVector2 centre(rect.Left + rect.Width / 2, rect.Bottom + rect.Height / 2);
  ASSERT_TRUE(container.EventPress(InputMouseButton(centre, TOstrelMouseButton::buttonLeft, 0)));
  // The y axis points up: 30 added to y gives a positive lever offset.
  container.EventMotion(InputMotion(centre, centre + TVector2(0, 30), {TOstrelMouseButton::buttonLeft}, 0));
  EXPECT_GT(touch.Control(1)->LeverOffset().Data[1], 0);
  // Five steps of 0.05 give 0.25 seconds of walking with the lever held.
  for (int i = 0; i < 5; ++i) {
    bool handleInput = true;
    touch.Update(0.05f, handleInput);
  }
  TVector3 position, direction, up;
  viewport.Camera()->GetView(position, direction, up);
  EXPECT_LT(position.Data[2], -0.01f) << "moved forward along -Z";
  // Released where the drag ended; the lever must return to zero.
  container.EventRelease(InputMouseButton(centre + TVector2(0, 30), TOstrelMouseButton::buttonLeft, 0));
  EXPECT_FLOAT_EQ(touch.Control(1)->LeverOffset().Length(), 0);
}

}  // namespace
}  // namespace ostrel
