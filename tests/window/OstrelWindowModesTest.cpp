/*
 * Tests the modes that take over a window for a while and give it back when they are destroyed.
 * One mode strips the window of its controls, callbacks, menu and pressed keys; the other also
 * covers it with a control that shows the last frame and takes input. Scope decides the order:
 * state is saved and replaced at construction, and put back at the closing brace. The window must
 * be open before a mode is created.
 */
#include "window/OstrelWindowModes.h"

#include <gtest/gtest.h>

#include "OstrelWindowTestUtils.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelUIControls.h"

using namespace ostrel;

namespace {

// Counts what the controls are told.
class TProbe : public TOstrelUserInterface {
public:
  explicit TProbe(TComponent* owner) : TOstrelUserInterface(owner) {}
  std::vector<std::string> Releases;
  int ContextCloses = 0;
  // Writes each release as text, with numeric codes, so that a whole sequence can be compared at
  // once. Returning false reports the event as not handled.
  bool Release(const TInputPressRelease& event) override {
    Releases.push_back(event.EventType == TInputPressReleaseType::itKey
                           ? "key " + std::to_string(static_cast<int>(event.Key)) + " '" + event.KeyString + "'"
                           : "button " + std::to_string(static_cast<int>(event.MouseButton)));
    return false;
  }
  void GLContextClose() override {
    ++ContextCloses;
    // The base class still does its own context cleanup; the probe merely counts.
    TOstrelUserInterface::GLContextClose();
  }
};

TEST(WindowModesTest, ClosedWindowFails) {
  TOstrelWindowBase window;
  try {
    // The window was never opened, so the constructor itself has to refuse it.
    TGLMode mode(&window);
    FAIL() << "no exception";
  } catch (const ECheckFailed& e) {
    EXPECT_EQ(e.Message(), "TGLMode.Create cannot be called on a closed OstrelWindow.");
  }
}

TEST(WindowModesTest, ResetAndRestore) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase window;
  window.SetWidth(200);
  window.SetHeight(150);
  auto* menu = new TMenu("Main");
  auto* file = new TMenu("_File");
  file->Append(new TMenuItem("_Quit", 1));
  menu->Append(file);
  window.SetMainMenu(menu);
  window.Open();
  window.SetCaption("My caption");
  window.SetCursor(TMouseCursor::mcHand);
  window.CloseKeyString = "q";
  window.FullScreenKey = TKey::keyF11;
  int renders = 0;
  window.OnRender = TOstrelContainer::TContainerEvent::Make([&](TOstrelContainer*) { ++renders; });
  bool closeQueried = false;
  window.OnCloseQuery =
      TOstrelWindowBase::TWindowEvent::Make([&](TOstrelContainer*) { closeQueried = true; });
  TProbe a(nullptr), b(nullptr);
  window.Controls().InsertFront(&a);
  // The front control is last in the list: a keeps index 0 and b gets 1, the order checked after
  // the mode ends.
  window.Controls().InsertFront(&b);
  int resizes = 0;
  window.OnResize = TOstrelContainer::TContainerEvent::Make([&](TOstrelContainer*) { ++resizes; });
  testing_window::PumpFor(0.2);

  window.DoKeyDown(TKey::keyCtrl, "");
  window.DoKeyDown(TKey::keyA, "a");
  window.DoMouseDown(TVector2{10, 10}, TOstrelMouseButton::buttonLeft, 0);
  // Ctrl, A and the left button are still held at this point. Clearing now means the lists will
  // contain just the releases sent when the mode starts.
  a.Releases.clear();
  b.Releases.clear();
  {
    auto mode = TGLMode::CreateReset(&window, nullptr, nullptr, MakeMethod(&NoClose));
    // The held button, keys and character reached the controls as releases.
    EXPECT_EQ(b.Releases, (std::vector<std::string>{"button 0", "key 17 ''", "key 65 ''", "key 0 'a'"}));
    EXPECT_FALSE(window.Pressed().Keys(TKey::keyCtrl));
    EXPECT_FALSE(window.Pressed().Characters('a'));
    EXPECT_TRUE(window.MousePressed().Empty());
    EXPECT_EQ(window.Controls().Count(), 0);
    EXPECT_FALSE(window.OnRender);
    EXPECT_FALSE(window.MainMenu()->Enabled());
    EXPECT_EQ(window.Cursor(), TMouseCursor::mcDefault);
    EXPECT_EQ(window.CloseKeyString, "");
    EXPECT_EQ(window.FullScreenKey, TKey::keyNone);
    // NoClose, passed to the mode, answers this request in place of the window's own handler, so
    // closeQueried stays false.
    window.DoCloseQuery();  // the window cannot be closed
    EXPECT_FALSE(window.Closed());
    EXPECT_FALSE(closeQueried);
    {
      // Destroyed at once by the closing brace. It must put back the emptied window, not the
      // controls and OnRender from before the outer mode.
      TGLMode inner(&window);  // nests: gives back the state the outer mode set up
    }
    EXPECT_EQ(window.Controls().Count(), 0);
    EXPECT_FALSE(window.OnRender);
    resizes = 0;
    window.DoResize(180, 130, false);  // unseen by the reset callbacks...
    EXPECT_EQ(resizes, 0);
  }
  EXPECT_EQ(resizes, 1);  // ... and reported once when the mode ends
  ASSERT_EQ(window.Controls().Count(), 2);
  EXPECT_EQ(window.Controls()[0], &a);
  EXPECT_EQ(window.Controls()[1], &b);
  // Taking the controls out for the mode must not cost them their GL resources. The counter that
  // blocks context events has to be back at zero, or later open and close events would be missed.
  EXPECT_EQ(a.ContextCloses + b.ContextCloses, 0);
  EXPECT_EQ(a.DisableContextOpenClose(), 0);
  EXPECT_TRUE(window.OnRender);
  EXPECT_TRUE(window.MainMenu()->Enabled());
  EXPECT_EQ(window.Caption(), "My caption");
  EXPECT_EQ(window.CloseKeyString, "q");
  EXPECT_EQ(window.FullScreenKey, TKey::keyF11);
  // A was released on entry and does not come back as pressed when the rest of the state is
  // restored.
  EXPECT_FALSE(window.Pressed().Keys(TKey::keyA));
  window.DoCloseQuery();
  EXPECT_TRUE(closeQueried);
  // The probes are locals declared after window and so are destroyed before it; they leave the
  // list first.
  window.Controls().Clear();
  window.Close();
}

TEST(WindowModesTest, FrozenScreenCover) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase window;
  window.SetWidth(100);
  window.SetHeight(80);
  window.Open();
  for (bool opaque : {false, true}) {
    // Set before the mode is created, because the cover is built by its constructor according to
    // the theme.
    Theme()->ForceOpaqueBackground = opaque;
    TGLModeFrozenScreen mode(&window);
    TOstrelUserInterface* cover = mode.FrozenControl();
    ASSERT_EQ(window.Controls().Count(), 1);
    EXPECT_EQ(window.Controls()[0], cover);
    // The screenshot only under a translucent colour; the input-taking rectangle in front.
    ASSERT_EQ(cover->ControlsCount(), opaque ? 1 : 2) << opaque;
    EXPECT_EQ(dynamic_cast<TOstrelImageControl*>(cover->Controls(0)) != nullptr, !opaque);
    // The rectangle is the last child and so lies in front, whether or not there is an image
    // behind it.
    auto* rect = dynamic_cast<TOstrelRectangleControl*>(cover->Controls(cover->ControlsCount() - 1));
    ASSERT_NE(rect, nullptr);
    EXPECT_TRUE(rect->InterceptInput);
    EXPECT_FLOAT_EQ(rect->Color()[3], opaque ? 1.0f : Theme()->DialogBackgroundColor[3]);
    // Gives the window time to lay out the cover before presses are sent to it.
    testing_window::PumpFor(0.1);
    // Points near two opposite corners and in the middle of the 100x80 window: the cover must take
    // the press at each of them.
    for (TVector2 at : {TVector2{2, 2}, TVector2{50, 40}, TVector2{97, 77}})
      EXPECT_TRUE(window.Container()->EventPress(InputMouseButton(at, TOstrelMouseButton::buttonLeft, 0)));
  }
  // The theme is shared by the whole program, so the flag is reset for later tests.
  Theme()->ForceOpaqueBackground = false;
  EXPECT_EQ(window.Controls().Count(), 0);
  window.Close();
}

}  // namespace
