/*
 * Drives a user interface container by calling its Event functions directly and checks which
 * elements react, in what order and with what state left behind. Probe elements append a line per
 * handler call to a journal, and the tests compare that journal with the expected sequence.
 * Pointer position, pressed buttons, window focus and the clock are plain state that a test sets
 * before sending the matching event. Later tests free elements from inside handlers, poll a fake
 * joystick and record rendering through global hooks, which they reset at the end because other
 * tests share them.
 */
#include "ui/OstrelUIContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OstrelUITestSupport.h"
#include "window/OstrelJoysticks.h"

using namespace ostrel;
using namespace ostrel::testing_ui;

namespace {

using Journal = std::vector<std::string>;

const TOstrelMouseButtons LeftDown{TOstrelMouseButton::buttonLeft};

TInputPressRelease Click(float x, float y, uint32_t finger = 0) {
  return InputMouseButton(Vector2(x, y), TOstrelMouseButton::buttonLeft, finger);
}

// A container with a full-size root R holding A (full size, behind) and B (100 x 100 at
// 350, 250, in front); the pointer is at (400, 300), over all three.
struct TScene {
  TTestContainer Container;
  // Declared after Container and therefore destroyed before it: the probes it owns go away while
  // the container that refers to them still exists.
  TComponent Owner{nullptr};
  Journal J;
  TProbe* R;
  TProbe* A;
  TProbe* B;
  TScene() {
    R = new TProbe("R", &J, &Owner);
    A = new TProbe("A", &J, &Owner);
    B = new TProbe("B", &J, &Owner);
    R->SetFullSize(true);
    A->SetFullSize(true);
    B->SetLeft(350);
    B->SetBottom(250);
    Container.InsertFront(R);
    R->InsertFront(A);
    R->InsertFront(B);
    // Settles the focus under the pointer now, so that its "gained" lines are cleared here and do
    // not show up in the first journal a test takes.
    Container.UpdateFocusAndMouseCursor();
    J.clear();
  }
  // Hands over the journal and leaves an empty one, so an expectation covers just the events since
  // the previous Take.
  Journal Take() { return std::exchange(J, {}); }
};

}  // namespace

TEST(OstrelUIContainer, PressOrderAndCapture) {
  TScene s;
  EXPECT_FALSE(s.Container.EventPress(Click(400, 300)));
  // A parent previews before its children and gets Press after them. Siblings run front to back,
  // each with preview and then press, so B is finished before A starts.
  EXPECT_EQ(s.Take(), (Journal{"preview R", "preview B", "press B", "preview A", "press A", "press R"}));

  s.B->PressResult = true;
  // The container reads the pressed buttons from its own state, not from the event. That state
  // decides below whether a release ends the capture.
  s.Container.SetMousePressed(LeftDown);
  EXPECT_TRUE(s.Container.EventPress(Click(400, 300)));
  // B handles the press, which stops the walk: A behind it sees nothing and R does not get its
  // Press.
  EXPECT_EQ(s.Take(), (Journal{"preview R", "preview B", "press B"}));
  EXPECT_EQ(s.Container.CaptureInput(0), s.B);

  // Motion goes only to the capturing element, even outside it.
  s.Container.Mouse = Vector2(10, 10);
  s.Container.EventMotion(InputMotion(Vector2(400, 300), Vector2(10, 10), LeftDown, 0));
  EXPECT_EQ(s.Take(), (Journal{"motion B"}));

  // A key release goes to the element holding finger 0, without a position test.
  s.Container.EventRelease(InputKey(Vector2(5, 5), TKey::keyA, "a"));
  EXPECT_EQ(s.Take(), (Journal{"previewrelease B", "release B"}));
  EXPECT_EQ(s.Container.CaptureInput(0), s.B);

  // The last button up: the release reaches B and the capture ends.
  s.Container.SetMousePressed({});
  s.Container.EventRelease(Click(10, 10));
  EXPECT_EQ(s.Take(), (Journal{"previewrelease B", "release B"}));
  EXPECT_EQ(s.Container.CaptureInput(0), nullptr);

  // Key presses never capture; a parent's preview keeps the event from its children.
  s.Container.EventPress(InputKey(Vector2(400, 300), TKey::keyA, "a"));
  EXPECT_EQ(s.Container.CaptureInput(0), nullptr);
  s.Take();
  s.R->PreviewPressResult = true;
  EXPECT_TRUE(s.Container.EventPress(Click(400, 300)));
  EXPECT_EQ(s.Take(), (Journal{"preview R"}));
  // A preview that handles the press captures as well, here for R, although no button is marked as
  // pressed in the container at this moment.
  EXPECT_EQ(s.Container.CaptureInput(0), s.R);
}

TEST(OstrelUIContainer, ChangesDuringAWalkAreSeen) {
  TScene s;
  s.A->SetFullSize(false);  // A: 100 x 100 at (0, 0)
  s.B->SetFullSize(true);
  s.B->OnPress = TUiPressReleaseEvent::Make([&](TOstrelUserInterface*, const TInputPressRelease&, bool&) {
    // Moves R, and A with it, away from the pointer.
    s.R->SetFullSize(false);
    s.R->SetLeft(60);
  });
  s.Container.EventPress(Click(50, 50));
  // R now starts at x = 60 and carries A along, so the press at x = 50 misses A: its position is
  // tested when the walk reaches it, not in advance. R was tested on entry and still gets its
  // Press although it has moved away too.
  EXPECT_EQ(s.Take(), (Journal{"preview R", "preview B", "press B", "press R"}));
}

TEST(OstrelUIContainer, CapturePerFinger) {
  TScene s;
  s.B->PressResult = true;
  s.A->PressResult = true;
  s.Container.SetMousePressed(LeftDown);
  s.Container.EventPress(Click(400, 300, 1));
  // The event's own position counts: (10, 10) lies outside B, so the press falls to A. Finger 0
  // gets its own capture and leaves that of finger 1 alone.
  s.Container.EventPress(Click(10, 10, 0));
  EXPECT_EQ(s.Container.CaptureInput(1), s.B);
  EXPECT_EQ(s.Container.CaptureInput(0), s.A);
  s.Take();
  s.Container.EventMotion(InputMotion(Vector2(400, 300), Vector2(20, 20), LeftDown, 1));
  s.Container.EventRelease(Click(20, 20, 1));  // buttons still down: capture kept
  EXPECT_EQ(s.Take(), (Journal{"motion B", "previewrelease B", "release B"}));
  EXPECT_EQ(s.Container.CaptureInput(1), s.B);
  // Drops the captures held by B and leaves A holding finger 0.
  s.Container.ReleaseCapture(s.B);
  EXPECT_EQ(s.Container.CaptureInput(1), nullptr);
  EXPECT_EQ(s.Container.CaptureInput(0), s.A);
}

TEST(OstrelUIContainer, HiddenAndCulledElementsGetNothing) {
  TScene s;
  s.A->SetExists(false);
  s.B->SetVisible(false);
  s.Container.EventPress(Click(400, 300));
  // An element that does not exist and one that is merely invisible are both left out of the walk.
  EXPECT_EQ(s.Take(), (Journal{"preview R", "press R"}));
  s.R->SetExists(false);
  int unhandled = 0;
  s.Container.OnPress = TOstrelContainer::TContainerPressReleaseEvent::Make(
      [&](TOstrelContainer*, const TInputPressRelease&) { ++unhandled; });
  // With R gone no element is under the pointer, so the container's own handler is called. That
  // handler has no way to return a result; being assigned is enough for the press to count as
  // handled.
  EXPECT_TRUE(s.Container.EventPress(Click(400, 300)));
  EXPECT_TRUE(s.Take().empty());
  EXPECT_EQ(unhandled, 1);
}

TEST(OstrelUIContainer, ForceCaptureInput) {
  TScene s;
  auto* f = new TProbe("F", &s.J, &s.Owner);
  f->SetWidth(10);
  f->SetHeight(10);
  s.Container.InsertFront(f);
  // At 10 x 10 this element is nowhere near the press at (400, 300), yet it is asked first. It
  // does not handle the press, so the normal walk follows.
  s.Container.SetForceCaptureInput(f);
  s.Container.EventPress(Click(400, 300));
  EXPECT_EQ(s.Take(), (Journal{"preview F", "press F", "preview R", "preview B", "press B",
                               "preview A", "press A", "press R"}));
  // Walked as part of the tree, the force-capture element's own handlers are not called again.
  f->SetFullSize(true);
  s.Container.EventPress(Click(400, 300));
  EXPECT_EQ(s.Take().front(), "preview F");
  EXPECT_EQ(std::count(s.J.begin(), s.J.end(), "preview F"), 0);

  // An element that does not exist is passed over even though it is still set as the force-capture
  // one.
  f->SetExists(false);
  s.Container.EventPress(Click(400, 300));
  EXPECT_EQ(s.Take().front(), "preview R");
  // Freeing the element must clear the container's pointer to it, or the next press would call
  // into freed memory.
  delete f;
  EXPECT_EQ(s.Container.ForceCaptureInput(), nullptr);
}

TEST(OstrelUIContainer, FocusGainsBeforeLossesAndCursor) {
  TTestContainer c;
  TComponent owner(nullptr);
  Journal j;
  auto* a = new TProbe("A", &j, &owner);
  auto* b = new TProbe("B", &j, &owner);
  b->SetLeft(200);
  c.InsertFront(a);
  c.InsertFront(b);

  c.Mouse = Vector2(50, 50);
  c.EventMotion(InputMotion(TVector2(), c.Mouse, {}, 0));
  EXPECT_EQ(j, (Journal{"gained A", "motion A"}));
  j.clear();
  c.Mouse = Vector2(250, 50);
  c.EventMotion(InputMotion(Vector2(50, 50), c.Mouse, {}, 0));
  EXPECT_EQ(j, (Journal{"gained B", "lost A", "motion B"}));
  j.clear();

  // A change between motions makes the next update rebuild the focus.
  a->SetWidth(300);
  c.EventUpdate();
  EXPECT_EQ(j, (Journal{"gained A"}));
  EXPECT_EQ(c.Focus().Count(), 2);
  // The focus list runs from back to front, so A, which is behind B, comes first.
  EXPECT_EQ(c.Focus()[0], a);

  a->SetCursor(TMouseCursor::mcHand);
  b->SetCursor(TMouseCursor::mcText);
  c.UpdateFocusAndMouseCursor();
  // The front element decides the cursor. When it has the default one, as in the next step, the
  // element behind it is asked.
  EXPECT_EQ(c.Cursor, TMouseCursor::mcText);
  b->SetCursor(TMouseCursor::mcDefault);
  c.UpdateFocusAndMouseCursor();
  EXPECT_EQ(c.Cursor, TMouseCursor::mcHand);
  a->SetCursor(TMouseCursor::mcForceNone);
  b->SetCursor(TMouseCursor::mcText);
  c.UpdateFocusAndMouseCursor();
  // Hiding the cursor is the exception to front first: A is behind B and still wins over its text
  // cursor.
  EXPECT_EQ(c.Cursor, TMouseCursor::mcForceNone);
  c.HasFocus = false;  // hidden only over a focused window
  c.UpdateFocusAndMouseCursor();
  EXPECT_EQ(c.Cursor, TMouseCursor::mcDefault);
  c.SetOverrideCursor(TMouseCursor::mcWait);
  c.UpdateFocusAndMouseCursor();
  // The override beats the elements, including A, which still asks for a hidden cursor, and it
  // applies without window focus too.
  EXPECT_EQ(c.Cursor, TMouseCursor::mcWait);

  j.clear();
  c.EventClose(2);
  EXPECT_EQ(j, (Journal{"lost A", "lost B"}));
  EXPECT_EQ(c.Focus().Count(), 2);  // the list is kept
  // After the context returns, the elements under the pointer gain the focus again.
  j.clear();
  c.EventOpen(2);
  c.UpdateFocusAndMouseCursor();
  // Both elements were still in the list after the close, yet both gains are sent again, so the
  // losses reported on closing are matched on reopening.
  EXPECT_EQ(j, (Journal{"gained A", "gained B"}));
}

TEST(OstrelUIContainer, TooltipTimingWithFakeClock) {
  TTestContainer c;
  double now = 0;
  // The clock reads a local variable, so the test moves time forward by assignment and does not
  // have to wait.
  c.SetClock(TOstrelContainer::TClock::Make([&] { return now; }));
  TProbe tip("T", nullptr);
  tip.SetFullSize(true);
  tip.Tooltip = true;
  c.InsertFront(&tip);
  c.Mouse = Vector2(100, 100);

  c.EventUpdate();  // the pointer comes to rest
  now = 0.5;
  c.EventUpdate();
  // Half a second of rest is too short and 1.2 seconds is enough, so the delay lies between the
  // two.
  EXPECT_EQ(c.TooltipParent(), nullptr);
  now = 1.2;
  c.EventUpdate();
  EXPECT_EQ(c.TooltipParent(), &tip);
  // The container refuses to suspend while a tooltip is shown and allows it again once the tooltip
  // is hidden.
  EXPECT_FALSE(c.AllowsSuspend());

  // Small moves keep it where the pointer rested.
  c.Mouse = Vector2(106, 106);
  now = 1.3;
  c.EventUpdate();
  EXPECT_EQ(c.TooltipParent(), &tip);
  EXPECT_EQ(c.TooltipPosition().X(), 100);

  // A larger move hides it; moving on keeps it hidden however long it takes.
  for (int i = 1; i <= 5; ++i) {
    c.Mouse = Vector2(100 + 20.0f * i, 100);
    // Two seconds is longer than the delay, so the tooltip would appear here if moving the pointer
    // did not restart the wait.
    now += 2;
    c.EventUpdate();
    EXPECT_EQ(c.TooltipParent(), nullptr) << i;
  }
  EXPECT_TRUE(c.AllowsSuspend());

  // Shown again after resting, then forgotten when the element leaves.
  now += 1.5;
  c.EventUpdate();
  EXPECT_EQ(c.TooltipParent(), &tip);
  c.Controls().Remove(&tip);
  // Removal alone must clear the reference; no update runs in between.
  EXPECT_EQ(c.TooltipParent(), nullptr);
}

TEST(OstrelUIContainer, UIScaleTable) {
  struct Case { TUIScalingMode Mode; float RefW, RefH, Explicit, Dpi; int32_t W, H; float Scale; };
  // Fits-inside takes the smaller of the two ratios and covers the larger: 800/1600 = 0.5 and
  // 900/900 = 1. Dpi divides by 96, so 144 gives 1.5. A reference side of 0 is left out, so (0,
  // 450) gives 900/450 = 2. A container side of 0 or below is left out too, so -5 x 450 gives
  // 450/900 = 0.5, and with no usable side the scale is 1.
  const Case cases[] = {
      {TUIScalingMode::usNone, 1600, 900, 3, 192, 800, 900, 1},
      {TUIScalingMode::usExplicit, 1600, 900, 3, 192, 800, 900, 3},
      {TUIScalingMode::usDpi, 0, 0, 1, 144, 800, 900, 1.5f},
      {TUIScalingMode::usReferenceFitsInside, 1600, 900, 1, 96, 800, 900, 0.5f},
      {TUIScalingMode::usReferenceCovers, 1600, 900, 1, 96, 800, 900, 1},
      {TUIScalingMode::usReferenceFitsInside, 0, 900, 1, 96, 800, 900, 1},
      {TUIScalingMode::usReferenceCovers, 0, 900, 1, 96, 800, 900, 1},
      {TUIScalingMode::usReferenceCovers, 0, 450, 1, 96, 800, 900, 2},
      {TUIScalingMode::usReferenceFitsInside, 400, 0, 1, 96, 800, 900, 2},
      {TUIScalingMode::usReferenceFitsInside, 1600, 900, 1, 96, 0, 0, 1},
      {TUIScalingMode::usReferenceFitsInside, 1600, 900, 1, 96, -5, 450, 0.5f},
  };
  for (const Case& k : cases)
    EXPECT_FLOAT_EQ(TOstrelContainer::CalculateUIScale(k.Mode, k.RefW, k.RefH, k.Explicit, k.Dpi, k.W, k.H),
                    k.Scale)
        << static_cast<int>(k.Mode) << " " << k.RefW << " " << k.W;

  TTestContainer c(800, 900);
  c.GL = false;
  c.SetUIReferenceWidth(1600);
  c.SetUIReferenceHeight(900);
  c.SetUIScaling(TUIScalingMode::usReferenceFitsInside);
  EXPECT_EQ(c.UIScale(), 1);  // size not known yet
  c.SetUIExplicitScale(2);
  c.SetUIScaling(TUIScalingMode::usExplicit);
  // An explicit scale does not depend on the container size, so it works before the size is known.
  EXPECT_EQ(c.UIScale(), 2);

  // Elements take a new scale when attached or before rendering.
  c.GL = true;
  TOstrelUserInterface e(nullptr), unscaled(nullptr);
  unscaled.SetEnableUIScaling(false);
  c.InsertFront(&e);
  c.InsertFront(&unscaled);
  EXPECT_EQ(e.UIScale(), 2);
  EXPECT_EQ(unscaled.UIScale(), 1);
  e.GLContextOpen();
  c.SetUIExplicitScale(3);
  // Changing the container's scale does not touch attached elements at once; they keep the old one
  // until EventBeforeRender.
  EXPECT_EQ(e.UIScale(), 2);
  c.EventBeforeRender();
  EXPECT_EQ(e.UIScale(), 3);
  c.SetUIScaling(TUIScalingMode::usReferenceFitsInside);
  c.EventResize();
  // The size is known by now, so the reference applies: the smaller of 800/1600 and 900/900.
  EXPECT_FLOAT_EQ(c.UIScale(), 0.5f);
}

TEST(OstrelUIContainer, UpdateSharesHandleInput) {
  TTestContainer c;
  TComponent owner(nullptr);
  auto* behind = new TOstrelUserInterface(&owner);
  auto* front = new TOstrelUserInterface(&owner);
  auto* away = new TOstrelUserInterface(&owner);
  behind->SetFullSize(true);
  front->SetFullSize(true);
  away->SetLeft(700);  // not under the pointer
  c.InsertFront(behind);
  c.InsertFront(front);
  c.InsertFront(away);
  std::vector<std::string> seen;
  auto watch = [&](TOstrelUserInterface* e, const std::string& name, bool consume) {
    // The name and flag are captured by value because they are parameters of watch and are gone
    // when the handler runs; the list outlives the handler calls and is captured by reference.
    e->OnUpdate = TUiUpdateEvent::Make([&seen, name, consume](TOstrelUserInterface*, float, bool& handleInput) {
      seen.push_back(name + (handleInput ? " yes" : " no"));
      if (consume) handleInput = false;
    });
  };
  watch(behind, "behind", false);
  watch(front, "front", true);
  watch(away, "away", false);
  c.EventUpdate();
  // Updates run front to back and reach elements away from the pointer too, but those are told not
  // to handle input. Front gets the offer and clears it, so behind is told no.
  EXPECT_EQ(seen, (std::vector<std::string>{"away no", "front yes", "behind no"}));
}

// ---------------------------------------------------------------------------------------------
// Handlers that free elements during a walk

namespace {

// Frees `Victim` (which may be itself) from the chosen handler.
class TFreeing : public TProbe {
public:
  using TProbe::TProbe;
  TOstrelUserInterface* Victim = nullptr;
  bool InPreview = false, InPress = false, InFocus = false, InUpdate = false;
  bool Result = false;
  // Victim is cleared and the self test done before the delete, because afterwards this object may
  // no longer exist. A true result tells the caller to return without touching any member.
  bool Strike() {
    TOstrelUserInterface* v = std::exchange(Victim, nullptr);
    const bool self = v == this;
    delete v;
    return self;
  }
  bool PreviewPress(const TInputPressRelease& e) override {
    // Result is copied first, since Strike may free this object and the member could then not be
    // read. The base call is skipped, so a striking handler leaves no journal line.
    if (InPreview && Victim) { const bool r = Result; Strike(); return r; }
    return TProbe::PreviewPress(e);
  }
  bool Press(const TInputPressRelease& e) override {
    if (InPress && Victim) { const bool r = Result; Strike(); return r; }
    return TProbe::Press(e);
  }
  void FocusGained() override {
    // The base handler may run only if the object survived; after freeing itself it has to return
    // at once.
    if (InFocus && Victim) { if (Strike()) return; }
    TProbe::FocusGained();
  }
  void Update(float secondsPassed, bool& handleInput) override {
    if (InUpdate && Victim) { if (Strike()) return; }
    TProbe::Update(secondsPassed, handleInput);
  }
};

}  // namespace

TEST(OstrelUIContainer, HandlersFreeingElementsDuringWalks) {
  TTestContainer c;
  c.SetMousePressed(LeftDown);
  Journal j;
  auto full = [&](auto* e) { e->SetFullSize(true); return e; };

  // An element frees itself in its preview and reports handled: nothing captures it.
  auto* self = new TFreeing("S", &j);
  full(self)->InPreview = true;
  self->Victim = self;
  self->Result = true;
  c.InsertFront(self);
  EXPECT_TRUE(c.EventPress(Click(10, 10)));
  // The walk reports the press as handled, but must notice that the handling element is gone
  // before storing it as the capture.
  EXPECT_EQ(c.CaptureInput(0), nullptr);
  EXPECT_EQ(c.Controls().Count(), 0);

  // A child frees its parent and reports nothing: the parent gets no Press, the walk goes on.
  auto* back = full(new TProbe("Back", &j));
  auto* parent = full(new TProbe("P", &j));
  auto* child = new TFreeing("C", &j);
  full(child)->InPress = true;
  child->Victim = parent;
  c.InsertFront(back);
  c.InsertFront(parent);
  parent->InsertFront(child);
  j.clear();
  EXPECT_FALSE(c.EventPress(Click(10, 10)));
  // There is no "press C" because the strike replaces the recording call, and no "press P" because
  // P is gone by then. Back, behind P, is still visited.
  EXPECT_EQ(j, (Journal{"preview P", "preview C", "preview Back", "press Back"}));
  // Freeing a parent detaches its children and does not free them. This child has no owner either,
  // so the test deletes it.
  EXPECT_EQ(child->Parent(), nullptr);
  delete child;

  // A focus handler frees an element that was about to gain focus; an update handler frees
  // its sibling and then itself on the next frame.
  auto* gainer = new TFreeing("G", &j);
  full(gainer)->InFocus = true;
  auto* front = full(new TProbe("F", &j));
  gainer->Victim = front;
  c.InsertFront(gainer);
  c.InsertFront(front);
  j.clear();
  c.UpdateFocusAndMouseCursor();
  EXPECT_EQ(c.Focus().Count(), 2);  // Back and G
  // F was in front of G and due to gain focus after it; once freed it must not stay in the list,
  // which leaves Back at 0 and G at 1.
  EXPECT_EQ(c.Focus()[1], gainer);

  // A captured element that is freed is forgotten.
  back->PressResult = true;
  // Hiding G leaves Back as the one element under the press.
  gainer->SetExists(false);
  c.EventPress(Click(10, 10));
  EXPECT_EQ(c.CaptureInput(0), back);
  delete back;
  EXPECT_EQ(c.CaptureInput(0), nullptr);
  c.EventMotion(InputMotion(TVector2(), Vector2(1, 1), LeftDown, 0));
  // With the captured element freed and G hidden nothing can take these events; they must pass
  // without reaching the old pointer.
  EXPECT_FALSE(c.EventRelease(Click(1, 1)));

  gainer->SetExists(true);
  gainer->InUpdate = true;
  gainer->Victim = gainer;
  c.EventUpdate();
  EXPECT_EQ(c.Controls().Count(), 0);
  // The element freed itself during its own update, so it has to vanish from both the control list
  // and the focus list.
  EXPECT_EQ(c.Focus().Count(), 0);
}

TEST(OstrelUIContainer, JoystickPollingThroughTheContainer) {
  class TPad : public TJoysticksBackend {
  public:
    uint32_t* Buttons;
    float* AxisY;
    // Keeps pointers to the test's variables, so assigning to them changes what the next poll
    // reports.
    TPad(uint32_t* buttons, float* axisY) : Buttons(buttons), AxisY(axisY) {}
    void Initialize(TJoystickList& list) override {
      auto* j = new TJoystick();
      j->AxesCount = 2;
      j->ButtonsCount = 2;
      list.Add(j);
    }
    void Poll(TJoystickList& list, TJoysticks& manager) override {
      UpdateAxis(*list[0], 1, *AxisY, manager);
      UpdateButtons(*list[0], *Buttons, manager);
    }
  };
  uint32_t buttons = 0;
  float axisY = 0;
  FinalizeOstrelJoysticks();
  Joysticks().SetBackend(std::make_unique<TPad>(&buttons, &axisY));

  TTestContainer c;
  Journal j;
  TProbe pad("P", &j);
  pad.SetFullSize(true);
  c.InsertFront(&pad);
  c.EventUpdate();  // not initialised: no polling
  EXPECT_EQ(j, (Journal{"gained P"}));
  j.clear();
  Joysticks().Initialize();
  // Bit 1 stands for the button with index 1, hence "joybutton1".
  buttons = 0b10;
  c.EventUpdate();
  EXPECT_EQ(j, (Journal{"joybutton1 P"}));  // the first press is not swallowed
  j.clear();
  buttons = 0;
  axisY = 0.25f;
  c.EventUpdate();
  // The button goes up in the same poll, which adds no line; the axis is named by its index 1.
  EXPECT_EQ(j, (Journal{"joyaxis1 P"}));
  j.clear();
  pad.JoyResult = true;
  EXPECT_TRUE(c.EventJoyButtonPress(0, 1));
  // The backend points at locals of this test, so it must not be polled after the test returns.
  FinalizeOstrelJoysticks();
}

// ---------------------------------------------------------------------------------------------
// Inspector, rendering, context, mouse look

namespace {
TOstrelUserInterface* MakeInspector(TOstrelContainer* owner) { return new TOstrelUserInterface(owner); }

// The hooks are given plain functions, which cannot capture anything, so the recorders find the
// journal through this global. It must be set before a hook runs, as they do not check it.
Journal* RenderJournal = nullptr;
void RecordRender(TOstrelUserInterface& e, const TRectangle&) { RenderJournal->push_back("render " + e.Name()); }
void RecordPrepare(const TRectangle&) { RenderJournal->push_back("prepare"); }
void RecordClear(TOstrelContainer&, const TOstrelColor&) { RenderJournal->push_back("clear"); }
}  // namespace

TEST(OstrelUIContainer, InspectorKeyTogglesTheInspector) {
  TScene s;
  s.Container.SetInspectorKey(TKey::keyF8);
  const TInputPressRelease f8 = InputKey(TVector2(), TKey::keyF8, "");
  EXPECT_FALSE(s.Container.EventPress(f8));  // no inspector module: an ordinary key
  SetInspectorFactory(&MakeInspector);
  s.Take();
  EXPECT_TRUE(s.Container.EventPress(f8));
  // The key press is consumed before the elements are asked, so not even a preview is recorded.
  EXPECT_TRUE(s.Take().empty());
  ASSERT_NE(s.Container.Inspector(), nullptr);
  // R is at index 0, and the inspector comes after it, which places it in front.
  EXPECT_EQ(s.Container.Controls().Items(1), s.Container.Inspector());
  EXPECT_TRUE(s.Container.EventPress(f8));
  EXPECT_EQ(s.Container.Inspector(), nullptr);
  EXPECT_EQ(s.Container.Controls().Count(), 1);
  // The factory is global, so leaving it set would change how the key behaves in other tests.
  SetInspectorFactory(nullptr);
}

TEST(OstrelUIContainer, RenderBackToFrontThroughHooks) {
  TScene s;
  TProbe tip("Tip", nullptr);
  s.Container.InsertBack(&tip);
  Journal j;
  RenderJournal = &j;
  s.Container.EventRender();  // no hooks: nothing
  UIRenderHooks().RenderControl = &RecordRender;
  UIRenderHooks().RenderControlPrepare = &RecordPrepare;
  UIRenderHooks().ClearBackground = &RecordClear;
  s.Container.EventRender();
  // Background first, then the top-level elements from back to front, with the prepare hook last.
  // A and B are missing because the recorder does not descend into children.
  EXPECT_EQ(j, (Journal{"clear", "render Tip", "render R", "prepare"}));
  j.clear();
  s.Container.SetBackgroundEnable(false);
  s.Container.EventRender();
  EXPECT_EQ(j.front(), "render Tip");
  FinalizeOstrelUIControls();
  // The global pointed at a local journal that ends with this test.
  RenderJournal = nullptr;
}

TEST(OstrelUIContainer, OpenAndCloseContext) {
  TScene s;
  s.Container.GL = false;
  TProbe late("L", nullptr);
  s.Container.InsertFront(&late);
  // Without a context, inserting an element does not open it; EventOpen makes up for that later,
  // exactly once.
  EXPECT_EQ(late.GLOpens, 0);
  s.Container.GL = true;
  int opened = 0;
  s.Container.OnOpen = TOstrelContainer::TContainerEvent::Make([&](TOstrelContainer*) { ++opened; });
  s.Container.EventOpen(1);
  EXPECT_TRUE(ApplicationProperties()->IsGLContextOpen());
  EXPECT_EQ(late.GLOpens, 1);
  // B is a child of R, so opening travels down the tree and is not limited to the top level.
  EXPECT_EQ(s.B->GLOpens, 1);
  EXPECT_EQ(opened, 1);
  s.Container.EventClose(1);
  EXPECT_FALSE(ApplicationProperties()->IsGLContextOpen());
  EXPECT_EQ(late.GLCloses, 1);
  EXPECT_EQ(s.A->GLCloses, 1);
}

TEST(OstrelUIContainer, MouseLookDelta) {
  TTestContainer c(800, 600);
  EXPECT_EQ(c.MouseLookDelta(InputMotion(Vector2(400, 300), Vector2(410, 300), {}, 0)).X(), 10);
  // Far from the middle: the pointer goes back to it and that jump is not counted.
  EXPECT_EQ(c.MouseLookDelta(InputMotion(Vector2(410, 300), Vector2(700, 300), {}, 0)).X(), 290);
  // The pointer is put back to the middle of 800 x 600, which is (400, 300).
  EXPECT_EQ(c.Mouse.X(), 400);
  // The motion caused by that jump would read as 400 - 700 = -300 and turn the view back, so it is
  // reported as 0.
  EXPECT_EQ(c.MouseLookDelta(InputMotion(Vector2(700, 300), Vector2(400, 300), {}, 0)).X(), 0);
  c.MouseLookIgnoreNextMotionRequest();
  // The request swallows this one motion, which would otherwise give 20.
  EXPECT_EQ(c.MouseLookDelta(InputMotion(Vector2(400, 300), Vector2(420, 300), {}, 0)).X(), 0);
}
