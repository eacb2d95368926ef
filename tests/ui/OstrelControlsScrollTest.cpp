/*
 * Drives the scroll views without a window or drawing: the tests feed input events straight to a
 * view and advance time by calling Update with chosen seconds. The fixture puts a manually sized
 * view into a test container, which also supplies the pressed keys and mouse buttons that the view
 * consults between events. Changes to sizes or scroll are followed by a short step before the
 * scroll bar's visibility or slider is read. The last test uses the view that owns a scroll area
 * and takes its range from real heights.
 */
#include "ui/OstrelControlsScroll.h"
#include "ui/OstrelControls.h"

#include <gtest/gtest.h>

#include "OstrelUITestSupport.h"

namespace ostrel {
namespace {

using testing_ui::TTestContainer;

class ScrollViewTest : public ::testing::Test {
protected:
  // A page of 200 in content of 1000 gives a scroll range of 0 to 800, which the numbers in the
  // tests rely on. The closing step lets the view work out its bar before a test starts.
  void SetUp() override {
    View.SetWidth(100);
    View.SetHeight(200);
    View.SetPageSize(200);
    View.SetCompleteSize(1000);
    Container.Controls().InsertFront(&View);
    Step(0.01f);
  }
  void Step(float seconds) {
    bool handleInput = true;
    View.Update(seconds, handleInput);
  }
  TTestContainer Container{800, 600};
  TOstrelScrollViewManual View{nullptr};
};

TEST_F(ScrollViewTest, ClampingAndShortContent) {
  int changes = 0;
  View.OnChange = TNotifyEvent::Make([&](TObject*) { ++changes; });
  View.SetScroll(5000);
  EXPECT_FLOAT_EQ(View.Scroll(), 800);
  // The range shrinks to 500 - 200 = 300, so the position is pulled back from 800 and OnChange
  // fires a second time.
  View.SetCompleteSize(500);
  EXPECT_FLOAT_EQ(View.Scroll(), 300);
  EXPECT_EQ(changes, 2);
  View.SetCompleteSize(100);  // shorter than the page
  Step(0.01f);
  EXPECT_FALSE(View.ScrollBarVisible());
  EXPECT_FLOAT_EQ(View.Scroll(), 0);
  // With nothing to scroll the view reports the wheel event as not handled.
  EXPECT_FALSE(View.Press(InputMouseWheel(TVector2(50, 50), 1, true)));
  // An idle view with a hidden bar asks for no redraw (the highlight is not drawn).
  int redraws = 0;
  // Installed after the step that hid the bar, so that transition is not counted.
  View.OnVisibleChange = TOstrelUserInterfaceChangeEvent::Make(
      [&](TOstrelUserInterface*, TOstrelUserInterfaceChanges, bool) { ++redraws; });
  for (int i = 0; i < 10; ++i) Step(0.1f);
  EXPECT_EQ(redraws, 0);
  View.SetCompleteSize(1000);  // the bar appears: one redraw for it
  Step(0.01f);
  EXPECT_TRUE(View.ScrollBarVisible());
  EXPECT_GE(redraws, 1);
}

TEST_F(ScrollViewTest, SliderPageClicksAndWheel) {
  ASSERT_TRUE(View.ScrollBarVisible());
  EXPECT_FLOAT_EQ(View.ScrollbarSlider().Height, 40);  // 200 x 200 / 1000
  EXPECT_FLOAT_EQ(View.ScrollbarSlider().Top(), 200);
  View.SetCompleteSize(1e6f);
  Step(0.01f);
  // The proportional height would be 200 x 200 / 1000000 = 0.04.
  EXPECT_FLOAT_EQ(View.ScrollbarSlider().Height, 20);  // the minimum
  View.SetCompleteSize(1000);
  View.SetScroll(400);
  Step(0.01f);
  const TFloatRectangle slider = View.ScrollbarSlider();
  const float x = View.ScrollbarFrame().Left + 5;
  // Y grows upwards, so 5 above the slider's top is on the side of the start: the click goes back
  // one page of 200. The click at y 1 is below the slider and goes forward one page.
  View.PreviewPress(InputMouseButton(TVector2(x, slider.Top() + 5), TOstrelMouseButton::buttonLeft, 0));
  EXPECT_FLOAT_EQ(View.Scroll(), 200);
  View.PreviewPress(InputMouseButton(TVector2(x, 1), TOstrelMouseButton::buttonLeft, 0));
  EXPECT_FLOAT_EQ(View.Scroll(), 400);
  View.Press(InputMouseWheel(TVector2(50, 50), 2, true));
  // A positive wheel value moves towards the start, here by 40 for a value of 2.
  EXPECT_FLOAT_EQ(View.Scroll(), 360);
  View.Press(InputKey(TVector2(), TKey::keyEnd, ""));
  EXPECT_FLOAT_EQ(View.Scroll(), 800);
}

TEST_F(ScrollViewTest, DraggingInertiaSlowsAndStops) {
  View.SetEnableDragging(true);
  View.SetScroll(100);
  // The held button is set in the container as well as in the motion event, because Update has no
  // event to read it from.
  Container.SetMousePressed({TOstrelMouseButton::buttonLeft});
  EXPECT_TRUE(View.Motion(InputMotion(TVector2(50, 50), TVector2(50, 60), {TOstrelMouseButton::buttonLeft}, 0)));
  EXPECT_FLOAT_EQ(View.Scroll(), 110);
  Step(0.1f);
  // The 10 units dragged since the last update, divided by 0.1 seconds.
  EXPECT_FLOAT_EQ(static_cast<float>(View.DragSpeed()), 100);
  Container.SetMousePressed({});
  float last = View.Scroll();
  // Larger than any real step, so the first comparison passes and each later one demands a shorter
  // move than the one before.
  float lastStep = 1e9f;
  for (int i = 0; i < 4; ++i) {
    Step(0.1f);
    const float step = View.Scroll() - last;
    EXPECT_GT(step, 0);
    EXPECT_LT(step, lastStep);
    lastStep = step;
    last = View.Scroll();
  }
  for (int i = 0; i < 5; ++i) Step(0.1f);
  // Inertia has run out by the fourth step after the release, so five more leave the position
  // alone.
  EXPECT_FLOAT_EQ(View.Scroll(), last);
  EXPECT_FLOAT_EQ(View.ScrollbarHighlight(), 0);
}

// The window loop may wait for messages only while nothing in the view changes with time
// alone: not while the highlight rises (half a second from the start), a scrolling key or
// the button is held, or the inertia and the highlight's fall run (half a second after the
// release); a view with a hidden bar never holds the loop.
TEST_F(ScrollViewTest, AllowsSuspendOnlyWhenNothingMovesWithTime) {
  EXPECT_FALSE(View.AllowsSuspend()) << "the highlight rises";
  // Longer than the half second the highlight needs to rise.
  Step(0.6f);
  EXPECT_TRUE(View.AllowsSuspend());
  Container.Pressed().KeyDown(TKey::keyArrowDown, "");
  // No step is needed in between: the answer follows the container's pressed keys at the moment of
  // the call.
  EXPECT_FALSE(View.AllowsSuspend());
  Container.Pressed().KeyUp(TKey::keyArrowDown);
  EXPECT_TRUE(View.AllowsSuspend());
  View.SetEnableDragging(true);
  Container.SetMousePressed({TOstrelMouseButton::buttonLeft});
  View.Motion(InputMotion(TVector2(50, 50), TVector2(50, 60), {TOstrelMouseButton::buttonLeft}, 0));
  Step(0.1f);
  EXPECT_FALSE(View.AllowsSuspend());
  Container.SetMousePressed({});
  Step(0.1f);
  EXPECT_FALSE(View.AllowsSuspend()) << "inertia";
  const float moving = View.Scroll();
  // Together with the step above this makes 0.6 seconds since the release, past the end of both
  // inertia and highlight.
  for (int i = 0; i < 5; ++i) Step(0.1f);
  EXPECT_GT(View.Scroll(), moving);
  EXPECT_TRUE(View.AllowsSuspend());
  const float resting = View.Scroll();
  // One long step after a suspend must not make the resting view jump.
  Step(1.0f);
  EXPECT_FLOAT_EQ(View.Scroll(), resting);
  View.SetCompleteSize(100);
  Step(0.01f);
  Container.SetMousePressed({TOstrelMouseButton::buttonLeft});
  EXPECT_TRUE(View.AllowsSuspend()) << "hidden bar";
  Container.SetMousePressed({});
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(ScrollViewAreaTest, ScrollsTheAreaWhichDoesNotStoreItsPosition) {
  InitializeOstrelControls();
  testing_ui::TTestContainer container(800, 600);
  TOstrelScrollView view(nullptr);
  view.SetHeight(100);
  container.Controls().InsertFront(&view);
  view.ScrollArea()->SetHeight(400);
  EXPECT_TRUE(view.ClipChildren());
  EXPECT_EQ(view.ScrollArea()->Name(), "ScrollArea");
  view.SetScroll(1000);
  // No page or complete size is set here; the limit follows from the heights, 400 - 100 = 300.
  EXPECT_FLOAT_EQ(view.Scroll(), 300);
  EXPECT_FLOAT_EQ(view.ScrollArea()->VerticalAnchorDelta(), 300);
  const TPropertyInfo* delta = FindProperty(TInternalOstrelScrollArea::StaticClass(), "VerticalAnchorDelta");
  ASSERT_NE(delta, nullptr);
  // The delta is 300 at this point, yet it is not stored: it mirrors the current scroll position,
  // which is not part of a saved design.
  EXPECT_FALSE(delta->IsStored(*view.ScrollArea()));
}

}  // namespace
}  // namespace ostrel
