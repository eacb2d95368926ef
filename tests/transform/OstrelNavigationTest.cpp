/*
 * Drives the base, walk, examine and 2D navigations against a fake container and viewport, and
 * checks what they report and how they move the camera. Place puts a navigation into both fakes
 * and hooks its world events to the fake viewport; tests of the state without a viewport create
 * one with just an owner and skip that step. Input arrives through direct calls to Press, Release,
 * Motion and Update, or through the container when its routing is the point. Results are read from
 * the shared Viewport.Camera, from getters, or from handlers that record their calls.
 */
#include "transform/OstrelNavigation.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OstrelNavigationTestSupport.h"
#include "transform/OstrelExamineNavigation.h"
#include "transform/OstrelWalkNavigation.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {
namespace {

using namespace testing_transform;

// A navigation with just an owner has neither a viewport nor world events. Asking for its camera
// raises, but Height and CheckMove still answer: no ground, and the proposed position unchanged.
TEST_F(NavigationTest, WithoutAViewportTheCameraIsRefusedButTheHeightAnswers) {
  auto* navigation = new TOstrelNavigation(&Owner);
  try {
    navigation->Camera();
    ADD_FAILURE() << "no exception";
  } catch (const EViewportNotAssigned& e) {
    EXPECT_EQ(e.Message(), "Viewport not assigned, cannot get Camera properties");
  }
  // The outputs start at values opposite to the expected ones, so the checks below pass only if
  // Height writes each of them.
  bool isAbove = true;
  float height = 0;
  TTriangle triangle{};
  TTriangle* ground = &triangle;
  EXPECT_FALSE(navigation->Height(TVector3(0, 5, 0), isAbove, height, ground));
  EXPECT_FALSE(isAbove);
  EXPECT_EQ(height, 3.4028235e38f);
  EXPECT_EQ(ground, nullptr);
  // The moves need the camera position only when there is a test to ask.
  TVector3 newPos;
  EXPECT_TRUE(navigation->CheckMove(TVector3(1, 2, 3), newPos, 0.25f, false));
  EXPECT_TRUE(Same(newPos, TVector3(1, 2, 3)));
  EXPECT_EQ(navigation->NavigationKind(), TNavigationKind::nkNone);
  EXPECT_TRUE(navigation->FullSize());
}

// A navigation put in a window without a viewport raises at its first camera access in
// every update and event, and does nothing else: nothing is logged, nothing moves, and once a
// viewport holds it, it works.
TEST_F(NavigationTest, EveryModeWithoutAViewportRaisesInItsUpdateAndLogsNothing) {
  auto* examine = new TOstrelExamineNavigation(&Owner);
  examine->SetSpinSpeeds(TVector3(0, 1, 0));
  auto* walk = new TOstrelWalkNavigation(&Owner);
  auto* fly = new TOstrelWalkNavigation(&Owner);
  fly->SetGravity(false);
  TOstrelNavigation* modes[] = {examine, new TOstrel2DNavigation(&Owner), walk, fly};
  // W stays held to the end of the test: it gives the failing updates a move to attempt, and later
  // drives the camera once walk has a viewport.
  Container.Hold(TKey::keyW);
  for (TOstrelNavigation* navigation : modes) {
    SCOPED_TRACE(navigation->ClassName());
    Container.InsertFront(navigation);
    TLogCapture log;
    for (int frame = 0; frame < 3; ++frame) {
      bool handleInput = true;
      try {
        navigation->Update(0.01f, handleInput);
        ADD_FAILURE() << "no exception";
      } catch (const EViewportNotAssigned& e) {
        EXPECT_EQ(e.Message(), "Viewport not assigned, cannot get Camera properties");
      }
    }
    EXPECT_THROW(navigation->Press(InputKey(TVector2(0, 0), TKey::keyW, "w")), EViewportNotAssigned);
    EXPECT_TRUE(log.Lines.empty());
    EXPECT_TRUE(log.Warnings.empty());
    // Takes the navigation out of the container without freeing it: examine and walk are used
    // again after the loop.
    Container.Controls().Remove(navigation);
  }
  EXPECT_TRUE(Same(examine->SpinSpeeds(), TVector3(0, 1, 0)));
  EXPECT_FALSE(walk->Falling());

  const TVector3 before = Viewport.Camera->Position();
  Place(walk);
  // 0.5 s in steps of 0.01 s makes 50 updates; the earlier exceptions must leave nothing in walk
  // that stops it from moving now.
  Run(*walk, 0.5f);
  EXPECT_GT((Viewport.Camera->Position() - before).Length(), 0.1f);
}

// The two move events form a chain: CheckMove asks the world first, hands the position it returned
// to the application's event as the proposal, and returns the latter's correction. Here (2, 0, 0)
// becomes (2, 1, 0) after the world and (2, 1, 1) after the application.
TEST_F(NavigationTest, TheApplicationsMoveTestSeesTheViewportsCorrection) {
  auto* navigation = Place(new TOstrelNavigation(&Owner));
  Viewport.Camera->SetPosition(TVector3(1, 0, 0));
  std::vector<std::string> calls;
  bool worldAllows = true;
  // Replaces the handler that Place attached, so the fake viewport's world is not asked.
  // worldAllows is captured by reference, which lets the second half turn the same handler into a
  // refusal.
  navigation->OnWorldMoveTest = TMoveAllowedEvent::Make(
      [&](TOstrelNavigation*, const TVector3& oldPos, const TVector3& proposed, TVector3& newPos, float radius, bool) {
        calls.push_back("world " + oldPos.ToRawString() + " " + proposed.ToRawString() + " r" + FloatToStr(radius));
        newPos = proposed + TVector3(0, 1, 0);  // slides up a wall
        return worldAllows;
      });
  navigation->OnMoveTest = TMoveAllowedEvent::Make(
      [&](TOstrelNavigation*, const TVector3& oldPos, const TVector3& proposed, TVector3& newPos, float, bool gravity) {
        calls.push_back("app " + oldPos.ToRawString() + " " + proposed.ToRawString() + (gravity ? " g" : ""));
        newPos = proposed + TVector3(0, 0, 1);
        return true;
      });
  TVector3 newPos;
  EXPECT_TRUE(navigation->CheckMove(TVector3(2, 0, 0), newPos, 0.5f, true));
  EXPECT_TRUE(Same(newPos, TVector3(2, 1, 1)));
  EXPECT_EQ(calls, (std::vector<std::string>{"world 1 0 0 2 0 0 r0.5", "app 1 0 0 2 1 0 g"}));
  // A refusal of the world is final.
  calls.clear();
  worldAllows = false;
  EXPECT_FALSE(navigation->CheckMove(TVector3(2, 0, 0), newPos, 0.5f, false));
  // One entry means that the application's handler did not run: it cannot overrule the world.
  EXPECT_EQ(calls.size(), 1u);
}

// GetExists combines the navigation's own flag with the world's pause state, so pausing hides it
// without touching the flag and resuming brings it back.
TEST_F(NavigationTest, APausedWorldHidesTheNavigation) {
  auto* navigation = Place(new TOstrelNavigation(&Owner));
  EXPECT_TRUE(navigation->GetExists());
  Viewport.World->SetPaused(true);
  EXPECT_FALSE(navigation->GetExists());
  // So the container gives it no input.
  int presses = 0;
  navigation->OnPress = TUiPressReleaseEvent::Make([&](TOstrelUserInterface*, const TInputPressRelease&, bool&) {
    ++presses;
  });
  Container.EventPress(InputKey(TVector2(10, 10), TKey::keyW, "w"));
  EXPECT_EQ(presses, 0);
  Viewport.World->SetPaused(false);
  Container.EventPress(InputKey(TVector2(10, 10), TKey::keyW, "w"));
  EXPECT_EQ(presses, 1);
  navigation->SetExists(false);
  EXPECT_FALSE(navigation->GetExists());
}

TEST_F(NavigationTest, ClampPreferredHeightKeepsTheEyeAboveTheSphere) {
  struct TCase {
    float Radius, Preferred, Expected;
  };
  const TCase cases[] = {
      {0.25f, 1.6f, 1.6f},        // the default minimum is 0.5153
      {1, 1.6f, 2.0612245f},      // 1.01 / (0.98 * 0.5)
      {0.25f, 0.1f, 0.51530612f},
      {1, 3, 3},
  };
  for (const TCase& c : cases) {
    auto* navigation = new TOstrelNavigation(&Owner);
    navigation->SetRadius(c.Radius);
    navigation->SetPreferredHeight(c.Preferred);
    navigation->ClampPreferredHeight();
    EXPECT_FLOAT_EQ(navigation->PreferredHeight(), c.Expected) << c.Radius << " " << c.Preferred;
  }
}

TEST_F(NavigationTest, AssignCopiesTheBodyAndClamps) {
  auto* source = new TOstrelWalkNavigation(&Owner);
  source->SetRadius(1);
  source->SetInput({TNavigationInputKind::nikKeys});
  source->SetMoveSpeed(3);
  source->SetStepHeight(0.3f);
  source->SetModelBox(TBox3D(TVector3(0, 0, 0), TVector3(1, 1, 1)));
  auto* target = new TOstrelExamineNavigation(&Owner);
  target->Assign(source);
  EXPECT_EQ(target->Radius(), 1);
  EXPECT_EQ(target->Input(), TNavigationInputs{TNavigationInputKind::nikKeys});
  EXPECT_EQ(target->MoveSpeed(), 3);
  EXPECT_EQ(target->StepHeight(), 0.3f);
  // No preferred height was set on either side: the value is the minimum for the copied radius 1,
  // which shows that Assign clamps after copying.
  EXPECT_FLOAT_EQ(target->PreferredHeight(), 2.0612245f);
  EXPECT_TRUE(Same(target->ModelBox().Data[1], TVector3(1, 1, 1)));
  EXPECT_THROW(target->Assign(Viewport.Camera), EConvertError);
}

// ModelBox falls back in steps: a box that was set wins, then the box of the viewport's world, and
// without a viewport the answer is an empty box rather than an exception.
TEST_F(NavigationTest, TheModelBoxComesFromTheWorldWhenNoneIsSet) {
  auto* navigation = new TOstrelNavigation(&Owner);
  EXPECT_TRUE(navigation->ModelBox().IsEmpty());
  Place(navigation);
  EXPECT_TRUE(navigation->ModelBox().IsEmpty());  // an empty world
  auto* leaf = new TRecordingLeaf(&Owner);
  leaf->Box = TBox3D(TVector3(0, 0, 0), TVector3(2, 2, 2));
  leaf->SetTranslation(TVector3(1, 0, 0));
  Viewport.World->Add(leaf);
  EXPECT_TRUE(Same(navigation->ModelBox().Data[0], TVector3(1, 0, 0)));
  EXPECT_TRUE(Same(navigation->ModelBox().Data[1], TVector3(3, 2, 2)));
  navigation->SetModelBox(TBox3D(TVector3(-1, -1, -1), TVector3(1, 1, 1)));
  EXPECT_TRUE(Same(navigation->ModelBox().Data[0], TVector3(-1, -1, -1)));
}

// DragFinger holds the finger index that started the drag and -1 when there is none; the release
// of that finger resets it.
TEST_F(NavigationTest, DraggingStartsOnAnUnhandledButtonPress) {
  auto* navigation = Place(new TOstrelNavigation(&Owner));
  Container.Mouse = TVector2(30, 40);
  navigation->Press(InputMouseButton(TVector2(30, 40), TOstrelMouseButton::buttonLeft, 2));
  EXPECT_EQ(navigation->DragFinger(), 2);
  EXPECT_TRUE(Same(TVector3(navigation->DragStart().Data[0], navigation->DragStart().Data[1], 0), TVector3(30, 40, 0)));
  navigation->Release(InputMouseButton(TVector2(30, 40), TOstrelMouseButton::buttonLeft, 2));
  EXPECT_EQ(navigation->DragFinger(), -1);
  // Not while the world holds a pointing-device press, not without the dragging input, not
  // for keys, and not when someone handled the press.
  struct TCase {
    bool Pressing;
    TNavigationInputs Input;
    TInputPressRelease Event;
    bool Handled;
  };
  const TInputPressRelease button = InputMouseButton(TVector2(1, 1), TOstrelMouseButton::buttonLeft, 0);
  // Each row breaks one condition. The button event has finger 0, so a drag started by mistake
  // would show as 0, not as the -1 left by the release above.
  const TCase cases[] = {
      {true, AllNavigationInputs, button, false},
      {false, {TNavigationInputKind::nikKeys}, button, false},
      {false, AllNavigationInputs, InputKey(TVector2(1, 1), TKey::keyA, "a"), false},
      {false, AllNavigationInputs, button, true},
  };
  for (const TCase& c : cases) {
    Viewport.Pressing = c.Pressing;
    navigation->SetInput(c.Input);
    navigation->OnPress = TUiPressReleaseEvent::Make(
        [&](TOstrelUserInterface*, const TInputPressRelease&, bool& handled) { handled = c.Handled; });
    EXPECT_EQ(navigation->Press(c.Event), c.Handled);
    EXPECT_EQ(navigation->DragFinger(), -1);
  }
}

TEST_F(NavigationTest, MouseLookTurnsByTheContainersDelta) {
  auto* walk = Place(new TOstrelWalkNavigation(&Owner));
  walk->SetGravity(false);
  // Looking along -Z with Y up makes a right turn by an angle a come out as (sin a, 0, -cos a).
  Viewport.Camera->SetView(TVector3(0, 0, 0), TVector3(0, 0, -1), TVector3(0, 1, 0));
  const TVector2 middle(400, 300);
  auto motion = [&](const TVector2& to) { return walk->Motion(InputMotion(middle, to, {}, 0)); };
  // Off: nothing.
  EXPECT_FALSE(motion(TVector2(500, 300)));
  walk->SetMouseLook(true);
  EXPECT_EQ(walk->Cursor(), TMouseCursor::mcForceNone);
  // 100 pixels to the right turn right by 100 * 0.1 degree.
  EXPECT_TRUE(motion(TVector2(500, 300)));
  // In radians: 10 degrees, for an expected direction of about (0.174, 0, -0.985).
  const float turned = 100 * TOstrelMouseLookNavigation::DefaultMouseLookSensitivity;
  EXPECT_TRUE(VectorNear(Viewport.Camera->Direction(), TVector3(std::sin(turned), 0, -std::cos(turned))))
      << Viewport.Camera->Direction().ToString();
  // No delta, an unfocused window or a container without size: nothing, and no NaN.
  const TVector3 before = Viewport.Camera->Direction();
  EXPECT_FALSE(motion(middle));
  Container.HasFocus = false;
  EXPECT_FALSE(motion(TVector2(600, 300)));
  Container.HasFocus = true;
  Container.W = 0;
  EXPECT_FALSE(motion(TVector2(600, 300)));
  Container.W = 800;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The return value is left open here; what counts is that a NaN delta does not reach the
  // camera's vectors.
  walk->Motion(InputMotion(middle, TVector2(nan, nan), {}, 0));
  EXPECT_TRUE(CameraFinite(*Viewport.Camera));
  EXPECT_TRUE(Same(Viewport.Camera->Direction(), before) || VectorNear(Viewport.Camera->Direction(), before));
  walk->SetMouseLook(false);
  EXPECT_EQ(walk->Cursor(), TMouseCursor::mcDefault);
}

// The registry may list other components too, so entries are picked by class name. The walk class
// is registered twice, under Fly and Walk, which is why three names give four captions.
TEST_F(NavigationTest, TheNavigationsAreRegisteredForDesignFilesInOrder) {
  std::vector<std::string> captions;
  TRegisteredComponent* fly = nullptr;
  for (TRegisteredComponent* entry : SerializableClassRegistry()) {
    if (entry->ComponentClass->Name == std::string("TOstrelWalkNavigation") ||
        entry->ComponentClass->Name == std::string("TOstrelExamineNavigation") ||
        entry->ComponentClass->Name == std::string("TOstrel2DNavigation")) {
      captions.push_back(entry->Caption);
      if (entry->Caption.starts_with("Fly")) fly = entry;
    }
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Fly (Walk with Gravity=false)", "Walk", "Examine", "2D"}));
  ASSERT_NE(fly, nullptr);
  ASSERT_TRUE(fly->OnCreate);
  auto* walk = new TOstrelWalkNavigation(&Owner);
  // The Fly entry's hook turns gravity off on a component that has just been created; the kind
  // then follows as nkFly.
  fly->OnCreate(walk);
  EXPECT_FALSE(walk->Gravity());
  EXPECT_EQ(walk->NavigationKind(), TNavigationKind::nkFly);

  // Published values go to a design and come back; defaults stay out.
  walk->SetMoveSpeed(3);
  walk->SetMouseDragMode(TMouseDragMode::mdRotate);
  const std::string text = ComponentToJsonString(*walk);
  EXPECT_NE(text.find("\"Gravity\" : false"), std::string::npos) << text;
  EXPECT_EQ(text.find("PreferredHeight"), std::string::npos) << text;
  EXPECT_EQ(text.find("FullSize"), std::string::npos) << text;
  // Reading creates a second component under the same owner; the cast gives null if the text led
  // to another class.
  auto* read = dynamic_cast<TOstrelWalkNavigation*>(ComponentFromJsonString(text, &Owner));
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->Gravity());
  EXPECT_EQ(read->MoveSpeed(), 3);
  EXPECT_EQ(read->MouseDragMode(), TMouseDragMode::mdRotate);
  auto* flat = new TOstrel2DNavigation(&Owner);
  EXPECT_EQ(ComponentToJsonString(*flat).find("RotationEnabled"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
