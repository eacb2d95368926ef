/*
 * Runs dialog states against a fake font and an 800 by 600 test container, feeding them key
 * presses, button clicks and time steps. The tests push a dialog onto the state stack, drive it,
 * then read its answer, its controls or the text the font recorded. The stack, UI font, clipboard
 * and theme are global, so the fixture sets up what the tests need and undoes what could leak into
 * the next one. Starting a state builds its buttons and lays out its text, so changes made after a
 * push need a pop and another push to show.
 */
#include "ui/OstrelDialogStates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OstrelControlsTestFont.h"
#include "OstrelUITestSupport.h"
#include "base/OstrelUtils.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelTheme.h"

using namespace ostrel;
using namespace ostrel::testing_ui;

namespace {

// Owns the dialogs as well as the font and container they use. Popping a state does not delete it,
// so tests may read a dialog's answer after it has closed.
class DialogStatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeOstrelControls();
    SetUIFont(&Font);
    RegisterClipboard(new TOstrelClipboard());
  }
  // Also cleans up after a failed ASSERT, which leaves the test body early with its dialog still
  // on the stack. The font is unset because it is a member of the fixture and would otherwise be
  // left as a dangling global pointer.
  void TearDown() override {
    while (TUIState::Current()) TUIState::Pop();
    SetUIFont(nullptr);
    Theme()->ForceOpaqueBackground = false;
  }
  // Pushes `dialog` into the test container.
  template <class T>
  T* Push(T* dialog) {
    // The fixture takes ownership here, so each dialog may pass through this helper only once. A
    // second call with the same pointer would create two unique_ptrs and delete the dialog twice.
    Owned.emplace_back(dialog);
    // Set before the push, because the push starts the state.
    dialog->OverrideContainer = &Container;
    TUIState::Push(dialog);
    return dialog;
  }
  // Sends a press at the current mouse position with whatever modifiers the container holds as
  // pressed, so a test simulates Ctrl by first marking it down in Pressed(). Returns whether the
  // press was handled.
  bool Key(TKey key, const std::string& s) {
    return Container.EventPress(InputKey(Container.Mouse, key, s, Container.Pressed().Modifiers()));
  }
  TFakeFont Font;
  TTestContainer Container{800, 600};
  // Declared last so that it is destroyed first: the dialogs go while the container and font they
  // refer to still exist.
  std::vector<std::unique_ptr<TStateDialog>> Owned;
};

// Key and text are separate because typing follows the text: keyA sent with "b" types a b.
struct TKeyPress {
  TKey Key;
  const char* S;
};

TEST_F(DialogStatesTest, OKAndYesNoAnswerTheirKeys) {
  struct TCase {
    bool YesNo;
    TKeyPress Press;
    // Answers tells whether the key closes the dialog. Answer is compared only for yes/no dialogs
    // that close, so its value in the OK rows has no effect.
    bool Answers, Answer;
  };
  const TCase cases[] = {
      {false, {TKey::keyEnter, "\r"}, true, false},  {false, {TKey::keyEscape, "\x1b"}, true, false},
      {false, {TKey::keyA, "a"}, false, false},      {true, {TKey::keyY, "y"}, true, true},
      {true, {TKey::keyEnter, "\r"}, true, true},    {true, {TKey::keyN, "n"}, true, false},
      {true, {TKey::keyEscape, "\x1b"}, true, false}, {true, {TKey::keyA, "a"}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.YesNo ? "yes/no " : "OK ") + std::to_string(static_cast<int>(c.Press.Key)));
    // The cast gives both branches of the conditional a common pointer type.
    TStateDialog* d = c.YesNo ? static_cast<TStateDialog*>(Push(new TStateDialogYesNo(nullptr)))
                              : Push(new TStateDialogOK(nullptr));
    // Starts from the opposite of the expected answer, so a key that closes the dialog without
    // setting Answer fails the check below.
    if (c.YesNo) static_cast<TStateDialogYesNo*>(d)->Answer = !c.Answer;
    // Every key is taken, answering or not: nothing behind the dialog sees it.
    EXPECT_TRUE(Key(c.Press.Key, c.Press.S));
    EXPECT_EQ(d->Answered(), c.Answers);
    EXPECT_EQ(TUIState::Current() == nullptr, c.Answers);  // answering pops
    if (c.YesNo && c.Answers) {
      EXPECT_EQ(static_cast<TStateDialogYesNo*>(d)->Answer, c.Answer);
    }
    while (TUIState::Current()) TUIState::Pop();
  }
}

TEST_F(DialogStatesTest, ButtonsAnswer) {
  auto* yn = Push(new TStateDialogYesNo(nullptr));
  ASSERT_EQ(yn->Dialog()->Buttons().size(), 2u);
  EXPECT_EQ(yn->Dialog()->Buttons()[0]->Caption(), "No");
  EXPECT_EQ(yn->Dialog()->Buttons()[1]->Caption(), "Yes");
  EXPECT_EQ(yn->Dialog()->Buttons()[1]->MinWidth(), 100);
  yn->Dialog()->Buttons()[1]->DoClick();
  EXPECT_TRUE(yn->Answered());
  EXPECT_TRUE(yn->Answer);

  for (bool cancel : {true, false}) {
    auto* in = Push(new TStateDialogInput(nullptr));
    in->CanCancel = true;
    in->SetAnswer("x");
    // CanCancel was set after the first start had already made the buttons, so the state is
    // restarted to get the Cancel button.
    TUIState::Pop();
    // Calls TUIState::Push directly, since the fixture already owns this dialog.
    TUIState::Push(in);  // buttons are made again at each start
    ASSERT_EQ(in->Dialog()->Buttons().size(), 2u);
    EXPECT_EQ(in->Dialog()->Buttons()[0]->Caption(), "Cancel");
    in->Dialog()->Buttons()[cancel ? 0 : 1]->DoClick();
    EXPECT_TRUE(in->Answered());
    EXPECT_EQ(in->AnswerCancelled, cancel);
    EXPECT_EQ(TUIState::Current(), nullptr);
  }
  // CanCancel is left at its default here, which gives a single OK button.
  auto* in = Push(new TStateDialogInput(nullptr));
  ASSERT_EQ(in->Dialog()->Buttons().size(), 1u);
  EXPECT_EQ(in->Dialog()->Buttons()[0]->Caption(), "OK");
}

TEST_F(DialogStatesTest, InputTyping) {
  struct TCase {
    const char* Name;
    const char* Start;
    // A MaxLength of 0 means no limit: the first row types two characters with it. The limit of 3
    // stops the fourth typed character but not a paste of six.
    uint32_t MinLength, MaxLength;
    bool CanCancel;
    const char* Clipboard;
    std::vector<TKeyPress> Keys;
    const char* Answer;
    bool Answered, Cancelled;
  };
  const TSetOfChars all = TSetOfChars::All();
  // A paste replaces the whole answer: "old" disappears in the paste row, and in the cut row two
  // pastes after the cut give "abc", not "abcabc". Backspace removes a whole UTF-8 character, so
  // the three bytes of the euro sign go at once. String literals are split after a hex escape
  // where the next letter is itself a hex digit and would be read as part of it.
  const TCase cases[] = {
      {"typing and enter", "", 0, 0, false, "", {{TKey::keyA, "a"}, {TKey::keyB, "b"}, {TKey::keyEnter, "\r"}}, "ab", true, false},
      {"min length refuses enter", "", 1, 0, false, "", {{TKey::keyEnter, "\r"}}, "", false, false},
      {"max length stops typing", "", 0, 3, false, "", {{TKey::keyA, "a"}, {TKey::keyA, "b"}, {TKey::keyA, "c"}, {TKey::keyA, "d"}}, "abc", false, false},
      {"paste ignores max length", "", 0, 3, false, "abcdef", {{TKey::keyV, "\x16"}}, "abcdef", false, false},
      {"paste keeps allowed, in order", "old", 0, 0, false, "a\n\tb\x01" "c\xE2\x82\xAC", {{TKey::keyV, "\x16"}}, "abc\xE2\x82\xAC", false, false},
      {"backspace removes a character", "a\xE2\x82\xAC", 0, 0, false, "", {{TKey::keyBackSpace, "\x08"}}, "a", false, false},
      {"backspace on empty", "", 0, 0, false, "", {{TKey::keyBackSpace, "\x08"}}, "", false, false},
      {"cut", "abc", 0, 0, false, "", {{TKey::keyX, "\x18"}, {TKey::keyV, "\x16"}, {TKey::keyV, "\x16"}}, "abc", false, false},
      {"control characters are not typed", "", 0, 0, false, "", {{TKey::keyTab, "\t"}, {TKey::keyA, "\x01"}}, "", false, false},
      {"escape without cancel", "a", 0, 0, false, "", {{TKey::keyEscape, "\x1b"}}, "a", false, false},
      {"escape cancels", "a", 0, 0, true, "", {{TKey::keyEscape, "\x1b"}}, "a", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Clipboard()->SetAsText(c.Clipboard);
    auto* d = new TStateDialogInput(nullptr);
    d->AllowedChars = all;
    d->MinLength = c.MinLength;
    d->MaxLength = c.MaxLength;
    d->CanCancel = c.CanCancel;
    d->SetAnswer(c.Start);
    Push(d);
    for (const TKeyPress& k : c.Keys) EXPECT_TRUE(Key(k.Key, k.S));
    EXPECT_EQ(d->Answer(), c.Answer);
    EXPECT_EQ(d->Answered(), c.Answered);
    EXPECT_EQ(d->AnswerCancelled, c.Cancelled);
    while (TUIState::Current()) TUIState::Pop();
  }
}

// Typing and pasting go through the same AllowedChars filter, one refusing single characters and
// the other dropping them from the pasted text.
TEST_F(DialogStatesTest, InputAllowedCharsCopyAndCtrlBackspace) {
  auto* d = new TStateDialogInput(nullptr);
  d->AllowedChars = TSetOfChars::Range('0', '9');
  Push(d);
  EXPECT_TRUE(Key(TKey::keyA, "a"));  // refused, still taken by the dialog
  EXPECT_TRUE(Key(TKey::keyNone, "\xC3\xA9"));
  EXPECT_TRUE(Key(TKey::key1, "1"));
  EXPECT_TRUE(Key(TKey::key2, "2"));
  EXPECT_EQ(d->Answer(), "12");
  EXPECT_TRUE(Key(TKey::keyC, "\x03"));
  EXPECT_EQ(Clipboard()->AsText(), "12");
  // Of these characters only 1, 2 and 3 are digits, so the paste gives "123". Had it been appended
  // to the existing "12", the answer would be "12123".
  Clipboard()->SetAsText("a1-2\xC3\xA9" "3");
  EXPECT_TRUE(Key(TKey::keyV, "\x16"));
  EXPECT_EQ(d->Answer(), "123");
  // Ctrl stays down for the next press, which makes Backspace clear all of "123" instead of only
  // the 3.
  Container.Pressed().KeyDown(TKey::keyCtrl, "");
  EXPECT_TRUE(Key(TKey::keyBackSpace, "\x08"));
  EXPECT_EQ(d->Answer(), "");
}

TEST_F(DialogStatesTest, ValidateKeepsTheDialogOpenWithTheMessage) {
  auto* d = new TStateDialogInput(nullptr);
  d->AllowedChars = TSetOfChars::All();
  d->Text().SetText("Name:");
  // An empty result accepts the answer; any other text refuses it and becomes the validation
  // message.
  d->Validate = [](const std::string& a) { return a == "bad" ? std::string("Not that one.") : std::string(); };
  d->SetAnswer("bad");
  Push(d);
  EXPECT_TRUE(Key(TKey::keyEnter, "\r"));
  EXPECT_FALSE(d->Answered());
  EXPECT_EQ(d->ValidationMessage(), "Not that one.");
  ASSERT_EQ(d->Dialog()->Text().Count(), 2);
  EXPECT_EQ(d->Dialog()->Text()[1], "Not that one.");
  EXPECT_EQ(d->Text().Count(), 1);  // the state's own lines stay
  // Shortens "bad" to "ba", which the validator accepts, so the same dialog can still be answered
  // after a refusal.
  EXPECT_TRUE(Key(TKey::keyBackSpace, "\x08"));
  EXPECT_TRUE(Key(TKey::keyEnter, "\r"));
  EXPECT_TRUE(d->Answered());
  EXPECT_EQ(d->Answer(), "ba");
}

TEST_F(DialogStatesTest, BackgroundControls) {
  struct TCase {
    bool Background, Screenshot, Opaque;
    int Children;  // the dialog window included
  };
  // A screenshot needs a translucent colour; the OpenGL-free cases stop short of taking one.
  const TCase cases[] = {{true, false, false, 2}, {true, true, true, 2}, {false, true, false, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Background) + std::to_string(c.Screenshot) + std::to_string(c.Opaque));
    // The colour comes from the theme at construction (the fallback theme and font that the
    // start applies meanwhile are left to the windowed tests).
    Theme()->ForceOpaqueBackground = c.Opaque;
    auto* d = new TStateDialogOK(nullptr);
    Theme()->ForceOpaqueBackground = false;
    d->Background = c.Background;
    d->BackgroundScreenshot = c.Screenshot;
    Push(d);
    // An ASSERT, because the lines below index into the controls. The background comes first and
    // the dialog window last.
    ASSERT_EQ(d->ControlsCount(), c.Children);
    EXPECT_EQ(d->Controls(d->ControlsCount() - 1), d->Dialog());
    if (c.Background) {
      auto* rect = dynamic_cast<TOstrelRectangleControl*>(d->Controls(0));
      ASSERT_NE(rect, nullptr);
      EXPECT_TRUE(rect->FullSize());
      EXPECT_FLOAT_EQ(rect->Color()[3], c.Opaque ? 1.0f : Theme()->DialogBackgroundColor[3]);
      EXPECT_EQ(d->BackgroundColorPersistent().DefaultValue[3], rect->Color()[3]);
    }
    TUIState::Pop();
    EXPECT_EQ(d->ControlsCount(), 0);  // the window leaves, the background goes with the stop
  }
}

TEST_F(DialogStatesTest, LayoutOfWindowAndButtons) {
  // Fixed widths with auto-size off make the row independent of the caption: 100 + 100 + 120 plus
  // two gaps of 10 is 340.
  class TThreeButtons : public TStateDialog {
  public:
    TThreeButtons() : TStateDialog(nullptr) {}
    void InitializeButtons(TButtonArray& buttons) override {
      for (float w : {100.0f, 100.0f, 120.0f}) {
        TOstrelButton* b = CreateButton("b", nullptr);
        b->SetAutoSize(false);
        b->SetWidth(w);
        b->SetHeight(30);
        buttons.push_back(b);
      }
    }
  };
  auto* d = Push(new TThreeButtons());
  d->Text().SetText("Hello");
  // The text was set after the first start, so a restart is needed to lay it out.
  TUIState::Pop();
  TUIState::Push(d);
  TStateDialog::TDialog* w = d->Dialog();
  // Font: 10 pixels a character, rows of 12, descend 3. The button row (340) is the widest;
  // beside it the margins and the theme's scrollbar (20), which the text is wrapped beside.
  EXPECT_FLOAT_EQ(w->MaxLineWidth(), 340);
  EXPECT_EQ(w->LinesCount(), 1);
  EXPECT_FLOAT_EQ(w->EffectiveWidth(), 10 + 340 + 10 + 20);
  // Descend, one text row, the text's margins, the button row with its margins, and 2 more: 87 in
  // all.
  EXPECT_FLOAT_EQ(w->EffectiveHeight(), 3 + 12 + 20 + (30 + 20) + 2);
  const TFloatRectangle wr = w->RenderRect();
  EXPECT_FLOAT_EQ(wr.Left, (800 - 380) / 2.0f);
  // Offsets from the window's right edge, worked out from the last button: it ends 10 inside, the
  // middle one at -10 - 120 - 10 = -140, the first at -140 - 100 - 10 = -250.
  const float rights[] = {-250, -140, -10};
  for (int i = 0; i < 3; ++i) {
    TOstrelButton* b = w->Buttons()[static_cast<size_t>(i)];
    EXPECT_EQ(b->HorizontalAnchorSelf(), THorizontalPosition::hpRight);
    EXPECT_FLOAT_EQ(b->HorizontalAnchorDelta(), rights[i]) << i;
    EXPECT_FLOAT_EQ(b->RenderRect().Right(), wr.Right() + rights[i]) << i;
    EXPECT_FLOAT_EQ(b->RenderRect().Bottom, wr.Bottom + 10) << i;
  }
  // The scroller gets the window's height without the 50 of the button row, 37, which holds the 35
  // of its scroll area.
  EXPECT_FLOAT_EQ(w->Scroller()->EffectiveHeight(), 87 - 50);
  EXPECT_FLOAT_EQ(w->Scroller()->ScrollArea()->EffectiveHeight(), 3 + 12 + 20);

  // A narrow container wraps the message to what is left beside margins and the scroll bar.
  Container.W = 200;
  w->UpdateSizes();
  // 19 characters take 190 pixels, more than the 180 the whole window may have, so the message
  // must wrap.
  d->Text().SetText("aaaa bbbb cccc dddd");
  TUIState::Pop();
  TUIState::Push(d);
  EXPECT_EQ(w->LinesCount(), 2);
  EXPECT_FLOAT_EQ(w->EffectiveWidth(), 200 - 20);  // never wider than the parent allows
}

TEST_F(DialogStatesTest, InputLinesBelowTheMessageWithCaret) {
  auto* d = new TStateDialogInput(nullptr);
  d->Text().SetText("Question");
  d->Alignment = THorizontalPosition::hpMiddle;
  d->SetAnswer("abc");
  Push(d);
  TStateDialog::TDialog* w = d->Dialog();
  EXPECT_EQ(w->InputTextLines().Count(), 1);
  EXPECT_EQ(w->LinesCount(), 2);
  const TFloatRectangle r = w->ScrollArea()->RenderRect();
  // Drops anything recorded earlier, so the indices below refer to this render alone.
  Font.Printed.clear();
  w->ScrollArea()->Render();
  ASSERT_GE(Font.Printed.size(), 2u);
  // The input line first, at the bottom, with the caret; centred within the widest line.
  EXPECT_EQ(Font.Printed[0].S, "abc|");
  EXPECT_FLOAT_EQ(Font.Printed[0].Y, r.Bottom + 10);
  // "abc|" is four characters, 40 pixels. With a widest line of 120 it would start 40 further in.
  // MaxLineWidth is read from the dialog because the button row can be wider than the text.
  EXPECT_FLOAT_EQ(Font.Printed[0].X, r.Left + 10 + (w->MaxLineWidth() - 40) / 2);
  EXPECT_EQ(Font.Printed.back().S, "Question");
  EXPECT_FLOAT_EQ(Font.Printed.back().Y, r.Bottom + 10 + 12);
  // Half a second later the caret is hidden.
  bool handleInput = true;
  w->Update(0.6f, handleInput);
  Font.Printed.clear();
  w->ScrollArea()->Render();
  EXPECT_EQ(Font.Printed[0].S, "abc");
}

// A shown dialog lets the window loop wait for messages once its scrollbar has settled; an
// input dialog does not (its caret blinks).
TEST_F(DialogStatesTest, WaitingForAnAnswerAllowsSuspend) {
  auto* ok = new TStateDialogOK(nullptr);
  // The text has 62 lines, at least 744 pixels at 12 each, which cannot fit in the 600 pixel
  // container and so forces the scrollbar to show.
  ok->Text().SetText(std::string(80, 'a') + "\n" + std::string(60, '\n') + "end");
  Push(ok);
  Container.EventUpdate();
  ASSERT_TRUE(ok->Dialog()->Scroller()->ScrollBarVisible());
  // Limited to ten steps of 0.1 seconds, so a scrollbar that never settles fails the check below
  // instead of hanging the test.
  for (int i = 0; i < 10 && !Container.AllowsSuspend(); ++i) {
    bool handleInput = true;
    ok->Dialog()->Scroller()->Update(0.1f, handleInput);
  }
  EXPECT_TRUE(Container.AllowsSuspend());
  TUIState::Pop();
  auto* input = new TStateDialogInput(nullptr);
  input->Text().SetText("Question");
  Push(input);
  Container.EventUpdate();
  EXPECT_FALSE(Container.AllowsSuspend());
}

TEST_F(DialogStatesTest, PopInsideStopRaises) {
  // Catches the exception inside Stop, so the outer Pop can finish, and keeps the message for the
  // test to read afterwards.
  class TPopInStop : public TStateDialogOK {
  public:
    TPopInStop() : TStateDialogOK(nullptr) {}
    void Stop() override {
      TStateDialogOK::Stop();
      try {
        Pop();
      } catch (const EInternalError& e) {
        Message = e.Message();
      }
    }
    std::string Message;
  };
  auto* d = Push(new TPopInStop());
  TUIState::Pop();
  EXPECT_TRUE(d->Message.ends_with("Cannot call TUIState.Pop from inside of TUIState.Start/Resume/Pause/Stop"))
      << d->Message;
  // The lock that forbids nested stack changes must be released again once the outer Pop is done.
  EXPECT_EQ(StateStackLock(), 0);
}

}  // namespace
