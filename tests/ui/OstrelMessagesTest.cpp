/*
 * Runs the modal dialogs in a real window and answers them through scripted key presses. A dialog
 * call blocks in its own message loop, so each test installs its steps first; the application's
 * update callback then runs one step per pass while a dialog shows. After the call returns, the
 * tests check the answer and that the window has its controls, callbacks, menu, cursor and
 * released keys back. The update callback and the flag for pushed messages are global, so they are
 * reset after each test. The last test needs no display, because its window is never opened.
 */
#include "ui/OstrelMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../window/OstrelWindowTestUtils.h"
#include "base/OstrelUtils.h"
#include "images/OstrelImages.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelDialogStates.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {

// A key together with the text it types, as the window's key entry point takes them.
struct TKeyPress {
  TKey Key;
  std::string S;
};

// A window with a control, callbacks, a menu and a cursor of its own; keys reach a running
// dialog through the window's key entry points, one step per pass of the message loop.
class MessagesTest : public ::testing::Test {
protected:
  // A skip here still leads to TearDown, with a window that was never opened.
  void SetUp() override {
    if (!testing_window::HasDisplay()) GTEST_SKIP() << "DISPLAY is not set: these tests need an X server";
    Lock = std::make_unique<testing_window::TDisplayLock>();
    InitializeOstrelMessages();
    Window.SetWidth(300);
    Window.SetHeight(200);
    Window.Container()->SetBackgroundColor(TOstrelColor{0, 0, 1, 1});
    auto* menu = new TMenu("Main");
    auto* file = new TMenu("_File");
    file->Append(new TMenuItem("_Quit", 1));
    menu->Append(file);
    Window.SetMainMenu(menu);
    Window.Open();
    Application()->Initialize();  // a window closed by an earlier test ended the loop
    // A cursor other than the one tests set just before a dialog, so a stale cursor cannot pass
    // for a restored one.
    Window.SetCursor(TMouseCursor::mcHand);
    Left.SetColor(TOstrelColor{1, 0, 0, 1});
    Left.SetWidth(150);
    Left.SetHeight(200);
    Window.Controls().InsertFront(&Left);
    Window.OnRender = TOstrelContainer::TContainerEvent::Make([this](TOstrelContainer*) { ++Renders; });
    Window.OnPress = TOstrelContainer::TContainerPressReleaseEvent::Make(
        [this](TOstrelContainer*, const TInputPressRelease&) { ++Presses; });
    testing_window::PumpFor(0.1);
  }
  void TearDown() override {
    // The callback captures this fixture, so it must be gone before the fixture is destroyed.
    Application()->OnUpdate = nullptr;
    PushMessageOKAsState = false;
    if (!Window.Closed()) {
      // Left is a member declared after Window and so is destroyed before it; the window must not
      // keep a pointer to it.
      Window.Controls().Clear();
      Window.Close();
    }
    Application()->Initialize();  // closing the last window ended the loop
  }

  // The dialog state running in the window (null when none).
  template <class T = TStateDialog>
  T* Running() {
    // Goes from the highest index down and returns the first control of type T. With nested
    // dialogs, asking for a specific type tells them apart.
    for (int64_t i = Window.Controls().Count(); i-- > 0;)
      if (auto* d = dynamic_cast<T*>(Window.Controls()[i])) return d;
    return nullptr;
  }
  // Runs one step per loop pass while a dialog shows; a dialog still running 10 s after the
  // last step raises out of the loop, so a wrong answer fails instead of hanging.
  void Script(std::vector<std::function<void()>> steps) {
    FSteps = std::move(steps);
    FNext = 0;
    FIdle = 0;
    Application()->OnUpdate = TProcedureEvent::Make([this] {
      // No step is used up while no dialog shows, so a script can be installed well before the
      // dialog opens.
      if (!Running()) return;
      if (FNext < FSteps.size()) {
        // The index moves on before the step runs, because a step may itself open a dialog whose
        // loop enters this callback again. Moving it afterwards would run the same step inside
        // itself.
        const size_t i = FNext++;
        FSteps[i]();
      } else if (++FIdle > 1000) {
        throw Exception("The dialog did not end");
      }
    });
  }
  // Steps pressing the keys (each released again, but the last one stays held).
  std::vector<std::function<void()>> Keys(const std::vector<TKeyPress>& keys) {
    std::vector<std::function<void()>> steps;
    for (size_t i = 0; i < keys.size(); ++i) {
      // The last key is left down on purpose of the checks: the dialog ends while it is held, and
      // ExpectWindowGivenBack then finds out whether the window forgot it.
      const bool last = i + 1 == keys.size();
      // The key is copied into the step, since the steps run after the caller's list may be gone.
      steps.push_back([this, k = keys[i], last] {
        Window.DoKeyDown(k.Key, k.S);
        if (!last) Window.DoKeyUp(k.Key);
      });
    }
    return steps;
  }
  // Expects that the test set the mcWait cursor before the dialog and that Left is the window's
  // only control.
  void ExpectWindowGivenBack() {
    ASSERT_EQ(Window.Controls().Count(), 1);
    EXPECT_EQ(Window.Controls()[0], &Left);
    EXPECT_TRUE(Window.OnRender);
    EXPECT_TRUE(Window.OnPress);
    EXPECT_TRUE(Window.MainMenu()->Enabled());
    EXPECT_EQ(Window.Cursor(), TMouseCursor::mcWait);
    // Covers the key the script left held as well as the character it typed.
    for (int k = 0; k < KeyCount; ++k) EXPECT_FALSE(Window.Pressed().Keys(static_cast<TKey>(k))) << k;
    for (int c = 0; c < 256; ++c) EXPECT_FALSE(Window.Pressed().Characters(static_cast<unsigned char>(c))) << c;
    // Earlier presses may have been counted already, so only the difference matters.
    const int presses = Presses;
    Window.DoKeyDown(TKey::keyA, "a");  // the window's own press callback works again
    Window.DoKeyUp(TKey::keyA);
    EXPECT_EQ(Presses, presses + 1);
  }

  // Declared first and so destroyed last: the display lock outlives the window.
  std::unique_ptr<testing_window::TDisplayLock> Lock;
  TOstrelWindowBase Window;
  TOstrelRectangleControl Left{nullptr};
  int Renders = 0, Presses = 0;

private:
  std::vector<std::function<void()>> FSteps;
  size_t FNext = 0;
  int FIdle = 0;
};

std::vector<TKeyPress> Digits(const std::string& digits) {
  std::vector<TKeyPress> r;
  // Relies on the digit keys having consecutive values: '4' gives key0 + 4 with the text "4".
  for (char c : digits) r.push_back({static_cast<TKey>(static_cast<int>(TKey::key0) + (c - '0')), std::string(1, c)});
  return r;
}

// Joins key lists so that a script can be written as one expression; the left list is a copy, so
// the operands stay unchanged.
std::vector<TKeyPress> operator+(std::vector<TKeyPress> a, const std::vector<TKeyPress>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const TKeyPress Enter{TKey::keyEnter, "\r"}, Escape{TKey::keyEscape, "\x1b"}, BackSpace{TKey::keyBackSpace, "\x08"};

TEST_F(MessagesTest, AnsweredByKeys) {
  struct TCase {
    const char* Name;
    std::vector<TKeyPress> Keys;
    std::function<std::string(TOstrelWindowBase*)> Run;
    std::string Expected;
  };
  // Builds a runner for one dialog call. The result joins the returned flag and the final text, so
  // "1 xab" means accepted with "xab" and "0 x" means cancelled with the text unchanged.
  auto text = [](const char* initial, uint32_t minLength) {
    return [initial, minLength](TOstrelWindowBase* w) {
      std::string answer = initial;
      const bool ok = AskTextDialog(w, "Your name?", answer, minLength, 0);
      return std::to_string(ok) + " " + answer;
    };
  };
  auto cardinal = [](uint32_t initial) {
    return [initial](TOstrelWindowBase* w) {
      uint32_t value = initial;
      const bool ok = AskCardinalDialog(w, "How many?", value);
      return std::to_string(ok) + " " + std::to_string(value);
    };
  };
  auto yesNo = [](TOstrelWindowBase* w) { return std::to_string(AskYesNoDialog(w, "Sure?")); };
  // In the minimum length case, Enter is refused at 0 and at 1 character and accepted once "ab" is
  // there. In the cardinal case, BackSpace removes the initial 0, Enter on the empty text is
  // refused, the letter is ignored, and 4 and 2 make 42.
  const TCase cases[] = {
      {"message by enter", {Enter}, [](TOstrelWindowBase* w) { ShowMessageDialog(w, "Hello\nWorld"); return std::string("shown"); }, "shown"},
      {"message by escape", {Escape}, [](TOstrelWindowBase* w) { ShowMessageDialog(w, "Hi", THorizontalPosition::hpMiddle); return std::string("shown"); }, "shown"},
      {"yes by Y", {{TKey::keyY, "y"}}, yesNo, "1"},
      {"yes by enter", {Enter}, yesNo, "1"},
      {"no by N", {{TKey::keyN, "n"}}, yesNo, "0"},
      {"no by escape", {Escape}, yesNo, "0"},
      {"text typed", {{TKey::keyA, "a"}, {TKey::keyB, "b"}, Enter}, text("x", 0), "1 xab"},
      {"text cancelled keeps the answer", {{TKey::keyA, "a"}, Escape}, text("x", 0), "0 x"},
      {"text minimum length", {Enter, {TKey::keyA, "a"}, Enter, {TKey::keyB, "b"}, Enter}, text("", 2), "1 ab"},
      {"cardinal", {BackSpace, Enter, {TKey::keyA, "a"}, {TKey::key4, "4"}, {TKey::key2, "2"}, Enter}, cardinal(0), "1 42"},
      {"cardinal largest", std::vector<TKeyPress>{BackSpace} + Digits("4294967295") + std::vector<TKeyPress>{Enter}, cardinal(0), "1 4294967295"},
      {"cardinal cancelled", {{TKey::key7, "7"}, Escape}, cardinal(5), "0 5"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The script has to be in place before Run, which does not return until the dialog is
    // answered.
    Script(Keys(c.Keys));
    Window.SetCursor(TMouseCursor::mcWait);
    EXPECT_EQ(c.Run(&Window), c.Expected);
    EXPECT_EQ(Running(), nullptr);
    ExpectWindowGivenBack();
  }
}

TEST_F(MessagesTest, CardinalStartsWithTheValueAndRefusesTooLarge) {
  std::string shown, refusal;
  // The first step reads the answer before a key is pressed, so it sees the initial value as text.
  std::vector<std::function<void()>> steps{[&] { shown = Running<TStateDialogInput>()->Answer(); }};
  // BackSpace removes the 7, then the digits spell 4294967296, one more than a 32-bit unsigned
  // number can hold, and Enter is refused.
  for (auto& s : Keys(std::vector<TKeyPress>{BackSpace} + Digits("4294967296") + std::vector<TKeyPress>{Enter}))
    steps.push_back(s);
  steps.push_back([&] {
    refusal = Running<TStateDialogInput>()->ValidationMessage();
    // Takes away the final 6. That leaves 429496729, which fits, so the next Enter ends the
    // dialog.
    Window.DoKeyDown(TKey::keyBackSpace, "\x08");
    Window.DoKeyUp(TKey::keyBackSpace);
  });
  for (auto& s : Keys({Enter})) steps.push_back(s);
  Script(steps);
  Window.SetCursor(TMouseCursor::mcWait);
  uint32_t value = 7;
  EXPECT_TRUE(AskCardinalDialog(&Window, "How many?", value));
  EXPECT_EQ(shown, "7");
  EXPECT_EQ(refusal, "The number 4294967296 is too large: the largest allowed is 4294967295.");
  EXPECT_EQ(value, 429496729u);
  ExpectWindowGivenBack();
}

TEST_F(MessagesTest, FrozenScreenAndNoClose) {
  std::unique_ptr<TRGBImage> before = Window.SaveScreen(), during;
  // The dialog has to survive the close request of the second step; otherwise the Y of the third
  // would have no dialog to answer.
  Script({[&] { during = Window.SaveScreen(); },
          [&] { Window.DoCloseQuery(); },
          [&] { Window.DoKeyDown(TKey::keyY, "y"); }});
  Window.SetCursor(TMouseCursor::mcWait);
  EXPECT_TRUE(AskYesNoDialog(&Window, "Close?"));
  EXPECT_FALSE(Window.Closed());
  ASSERT_TRUE(during);
  // Outside the dialog's frame the last frame shows under the translucent background.
  const float keep = 1 - Theme()->DialogBackgroundColor[3];
  // Two columns on each side of x 150, where the red control ends and the blue background begins.
  for (uint32_t x : {5u, 145u, 155u, 295u}) {
    const uint8_t* b = before->PixelPtr(x, 10)->Data;
    const uint8_t* d = during->PixelPtr(x, 10)->Data;
    EXPECT_EQ(b[x < 150 ? 0 : 2], 255) << x;  // red control on the left, blue background right
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], b[i] * keep, 3) << x << " " << i;
  }
  ExpectWindowGivenBack();
}

TEST_F(MessagesTest, ExceptionInTheLoopRestoresAndPropagates) {
  // The exception is thrown from the update callback, so it has to pass through the dialog's
  // message loop, which must still give the window back.
  Script({[] { throw EInternalError("Raised inside the dialog"); }});
  Window.SetCursor(TMouseCursor::mcWait);
  try {
    AskYesNoDialog(&Window, "Question");
    FAIL() << "no exception";
  } catch (const EInternalError& e) {
    // Only the end is compared, so text placed before the message by the exception class does not
    // matter.
    EXPECT_TRUE(e.Message().ends_with("Raised inside the dialog")) << e.Message();
  }
  Application()->OnUpdate = nullptr;
  ExpectWindowGivenBack();
}

TEST_F(MessagesTest, NestedDialogsRestoreTheOuterOne) {
  bool outerBack = false;
  // The first step opens a message from inside the question's loop; that loop runs the
  // next step (answering the message) before the first one goes on.
  Script({[&] {
            ShowMessageDialog(&Window, "Inner");
            // At this point the inner call has returned: the question must be showing again and
            // the message must be gone.
            outerBack = Running<TStateDialogYesNo>() != nullptr && Running<TStateDialogOK>() == nullptr;
          },
          [&] {
            Window.DoKeyDown(TKey::keyEnter, "\r");
            Window.DoKeyUp(TKey::keyEnter);
          },
          [&] { Window.DoKeyDown(TKey::keyN, "n"); }});
  Window.SetCursor(TMouseCursor::mcWait);
  EXPECT_FALSE(AskYesNoDialog(&Window, "Outer"));
  EXPECT_TRUE(outerBack);
  ExpectWindowGivenBack();
}

TEST_F(MessagesTest, PushedMessageReturnsAtOnce) {
  // With this flag the message becomes a state on the stack and the call returns without a loop,
  // so no script is needed; TearDown resets the flag.
  PushMessageOKAsState = true;
  ShowMessageDialog(&Window, "Pushed");
  auto* d = dynamic_cast<TStateDialogOK*>(TUIState::Current());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Running(), d);
  EXPECT_FALSE(d->Answered());
  Window.DoKeyDown(TKey::keyEnter, "\r");
  // The key is handled within DoKeyDown, so the answer is there at once. The state has then left
  // the stack but still exists, and the test deletes it.
  EXPECT_TRUE(d->Answered());
  EXPECT_EQ(TUIState::Current(), nullptr);
  EXPECT_EQ(Running(), nullptr);
  delete d;
}

// A plain test without the fixture, since a window that was never opened counts as closed and
// needs no display.
TEST(MessagesClosedWindowTest, RaisesTheModeCheck) {
  TOstrelWindowBase window;
  std::string answer = "kept";
  const std::function<void()> calls[] = {
      [&] { ShowMessageDialog(&window, "x"); },
      [&] { AskYesNoDialog(&window, "x"); },
      [&] { AskTextDialog(&window, "x", answer); },
  };
  // Each kind of dialog must refuse before it changes anything, so the text answer keeps its
  // value.
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const ECheckFailed& e) {
      EXPECT_EQ(e.Message(), "TGLMode.Create cannot be called on a closed OstrelWindow.");
    }
  }
  EXPECT_EQ(answer, "kept");
}

}  // namespace
