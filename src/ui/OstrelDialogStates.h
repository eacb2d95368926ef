// Dialog states: UI states that show a message in a framed window in the middle of the
// screen, over a translucent background, with a row of buttons at its bottom right, and wait
// for an answer (OK; Yes or No; a typed line of text). While started they take all input, so
// nothing behind them reacts. They run pushed on the state stack (popping themselves when
// answered) or are started and stopped directly by the modal message boxes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelColors.h"
#include "base/OstrelSysUtils.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelControlsScroll.h"
#include "ui/OstrelUIState.h"

namespace ostrel {

class TRichText;

// The buttons of a dialog, in order (the last one rightmost). Not owning.
using TButtonArray = std::vector<TOstrelButton*>;

class TStateDialog : public TUIState {
  OSTREL_CLASS(TStateDialog, TUIState)
public:
  class TDialog;

  // Alignment hpLeft, Background true, BackgroundColor from the theme (its opaque dialog
  // colour with alpha 1 while ForceOpaqueBackground is set), PopOnAnswered true; creates the
  // Dialog window (owned by the state).
  explicit TStateDialog(TComponent* owner);
  ~TStateDialog() override;

  // The message lines (owned).
  TStringList& Text() const { return *FText; }
  bool Html = false;
  THorizontalPosition Alignment = THorizontalPosition::hpLeft;
  // Set once the user answered (cleared again by Start).
  bool Answered() const { return FAnswered; }
  // Draw a background rectangle of BackgroundColor (and, with BackgroundScreenshot and a
  // colour that is not fully opaque, a screenshot of the container under it).
  bool Background = true;
  TOstrelColor BackgroundColor;
  bool BackgroundScreenshot = false;
  // Answering pops the state off the stack.
  bool PopOnAnswered = true;
  // The window (owned by the state).
  TDialog* Dialog() const { return FDialog; }
  // When set, StateContainer answers it (not owned; the caller keeps it alive while started).
  TOstrelContainer* OverrideContainer = nullptr;
  // Reads and writes BackgroundColor; its default is the colour the constructor chose.
  TOstrelColorPersistent& BackgroundColorPersistent() const { return *FBackgroundColorPersistent; }

  TOstrelContainer* StateContainer() const override;
  // Builds the background controls (freed at stop), the buttons (InitializeButtons, each at
  // least 100 wide) and the window; takes all input.
  void Start() override;
  // Takes the window out of the state; the background controls are freed.
  void Stop() override;

protected:
  // Appends this dialog's buttons (made by CreateButton).
  virtual void InitializeButtons(TButtonArray& buttons);
  // Whether the window shows the typed text with a caret.
  virtual bool DrawInputText() const { return false; }
  // Answered <- true; pops the state when PopOnAnswered.
  void DoAnswered();
  // A button with `caption` calling `onClick`, owned by the state until its next Start.
  TOstrelButton* CreateButton(const std::string& caption, const TNotifyEvent& onClick);

private:
  std::unique_ptr<TStringList> FText;
  bool FAnswered = false;
  TDialog* FDialog = nullptr;
  std::vector<TOstrelButton*> FButtonsMade;
  std::unique_ptr<TOstrelColorPersistent> FBackgroundColorPersistent;
};

// The framed window of a dialog state: the message wrapped to the room its parent leaves,
// the typed lines below it, a scroll view when that is too tall, and the buttons.
class TStateDialog::TDialog : public TOstrelUserInterfaceFont {
  OSTREL_CLASS(TDialog, TOstrelUserInterfaceFont)
public:
  class TDialogScrollArea;

  // Anchored to the middle of its parent; CustomFont is the theme's MessageFont.
  explicit TDialog(TComponent* owner);
  ~TDialog() override;

  // Copies the lines and flags, replaces the buttons (inserted as children in array order).
  void DoInit(const TStringList& text, THorizontalPosition alignment, bool html, const TButtonArray& buttons,
              bool drawInputText);
  // Replaces the message lines (a copy) and re-lays the window out.
  void SetText(const TStringList& text);
  const TStringList& Text() const { return *FText; }
  const std::string& InputText() const { return FInputText; }
  // Stores the text; with a container, reports a rectangle change and re-lays out.
  void SetInputText(const std::string& value);
  const TButtonArray& Buttons() const { return FButtons; }
  // Forgets the buttons (they are removed from the children, not freed).
  void ClearButtons();
  TOstrelScrollView* Scroller() const { return FScroller; }
  TDialogScrollArea* ScrollArea() const { return FScrollArea; }
  THorizontalPosition Alignment() const { return FAlignment; }
  bool Html() const { return FHtml; }
  bool DrawInputText() const { return FDrawInputText; }
  // Layout results (pixels / lines), valid after UpdateSizes.
  float MaxLineWidth() const { return FMaxLineWidth; }
  int32_t LinesCount() const { return FLinesCount; }
  const TStringList& InputTextLines() const { return *FInputTextLines; }
  double CaretTime() const { return FCaretTime; }
  // The margins (pixels): inside the frame, to the parent's edge, between buttons.
  float BoxMargin() const { return 10 * UIScale(); }
  float WindowMargin() const { return 10 * UIScale(); }
  float ButtonHorizontalMargin() const { return 10 * UIScale(); }

  // Wraps the message and the typed text to the width the parent leaves, and places the
  // scroll view, its area and the buttons.
  void UpdateSizes();

  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  void ContainerResize(int32_t containerWidth, int32_t containerHeight) override;
  void Update(float secondsPassed, bool& handleInput) override;
  // False while the input line's caret blinks (the picture changes with time).
  bool AllowsSuspend() override;
  void Render() override;
  bool HandlesEventsAt(const TVector2&) override { return true; }
  void FontChanged() override;

private:
  friend class TDialogScrollArea;
  float ButtonsHeight();
  float ButtonsAreaHeight();

  std::string FInputText;
  std::unique_ptr<TRichText> FBrokenText;
  std::unique_ptr<TStringList> FInputTextLines;
  float FMaxLineWidth = 0;
  int32_t FLinesCount = 0;
  std::unique_ptr<TStringList> FText;
  THorizontalPosition FAlignment = THorizontalPosition::hpLeft;
  bool FDrawInputText = false;
  TButtonArray FButtons;
  double FCaretTime = 0;
  bool FHtml = false;
  TOstrelScrollView* FScroller = nullptr;
  TDialogScrollArea* FScrollArea = nullptr;
};

// Draws the message and the typed lines (the last one with a blinking caret) of its window.
class TStateDialog::TDialog::TDialogScrollArea : public TOstrelUserInterface {
  OSTREL_CLASS(TDialogScrollArea, TOstrelUserInterface)
public:
  explicit TDialogScrollArea(TDialog* dialog);
  TDialog* Dialog() const { return FDialog; }
  void Render() override;

private:
  TDialog* FDialog;
};

// A message with an "OK" button; Enter or Escape answers.
class TStateDialogOK : public TStateDialog {
  OSTREL_CLASS(TStateDialogOK, TStateDialog)
public:
  explicit TStateDialogOK(TComponent* owner) : TStateDialog(owner) {}
  bool Press(const TInputPressRelease& event) override;

protected:
  void InitializeButtons(TButtonArray& buttons) override;

private:
  void ClickOK(TObject* sender);
};

// A question with "No" and "Yes" buttons; Y or Enter answers Yes, N or Escape answers No.
class TStateDialogYesNo : public TStateDialog {
  OSTREL_CLASS(TStateDialogYesNo, TStateDialog)
public:
  explicit TStateDialogYesNo(TComponent* owner) : TStateDialog(owner) {}
  // True means Yes.
  bool Answer = false;
  bool Press(const TInputPressRelease& event) override;

protected:
  void InitializeButtons(TButtonArray& buttons) override;

private:
  void ClickYes(TObject* sender);
  void ClickNo(TObject* sender);
};

// A line of text typed by the user: characters of AllowedChars are appended (control
// characters never), Backspace removes the last character (Ctrl+Backspace all), Ctrl+C /
// Ctrl+X / Ctrl+V use the Clipboard, Enter accepts once the answer has MinLength characters
// (and Validate finds nothing wrong), Escape cancels when CanCancel. Lengths count UTF-8
// characters.
class TStateDialogInput : public TStateDialog {
  OSTREL_CLASS(TStateDialogInput, TStateDialog)
public:
  explicit TStateDialogInput(TComponent* owner) : TStateDialog(owner) {}
  TSetOfChars AllowedChars;
  uint32_t MinLength = 0;
  // Typing stops at this many characters; 0 = no limit. Pasting is not limited.
  uint32_t MaxLength = 0;
  bool CanCancel = false;
  bool AnswerCancelled = false;
  // Checks the answer when Enter would accept it: a non-empty result is shown as the
  // dialog's last message line and the dialog stays open. Empty: every answer is accepted.
  std::function<std::string(const std::string& answer)> Validate;
  // The message Validate gave at the last refused Enter ("" when none).
  const std::string& ValidationMessage() const { return FValidationMessage; }
  // The window's input text.
  std::string Answer() const;
  void SetAnswer(const std::string& value);

  void Start() override;
  bool Press(const TInputPressRelease& event) override;

protected:
  void InitializeButtons(TButtonArray& buttons) override;
  bool DrawInputText() const override { return true; }

private:
  void ClickCancel(TObject* sender);
  void ClickOK(TObject* sender);
  void SendKey(TKey key, const char* keyString);
  void ShowValidationMessage(const std::string& message);
  std::string FValidationMessage;
};

// Registers the published properties of the dialog states (idempotent; the first dialog's
// construction calls it).
void RegisterDialogStatesProperties();

}  // namespace ostrel
