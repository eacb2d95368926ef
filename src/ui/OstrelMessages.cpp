/*
 * Shows modal dialogs inside a window and hands their answers back as ordinary return values. Most
 * calls build a dialog, fill its common fields through SetUp and pass it to RunDialogModal, which
 * blocks in the message loop until the dialog is answered or the window is closed; the caller then
 * reads the answer from the dialog. A plain message with PushMessageOKAsState set is instead
 * pushed as a UI state, without blocking. Initialising also routes the window's yes/no hook here,
 * and finalising puts the saved hook back.
 */
#include "ui/OstrelMessages.h"

#include <limits>
#include <memory>

#include "base/OstrelUtils.h"
#include "ui/OstrelDialogStates.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowModes.h"

namespace ostrel {

bool PushMessageOKAsState = false;

namespace {

// Callers pass the list as a temporary, which lives until the whole call returns and so lasts
// through a blocking dialog.
std::unique_ptr<TStringList> Lines(const std::string& text) {
  auto lines = std::make_unique<TStringList>();
  lines->SetText(text);
  return lines;
}

void SetUp(TStateDialog& dialog, const TStrings& text, THorizontalPosition alignment, bool html) {
  dialog.Text().Assign(text);
  dialog.Alignment = alignment;
  dialog.Html = html;
}

using TValidator = std::function<std::string(const std::string& answer)>;

// Shared by the text and number questions. `answer` goes in as the starting text and is
// overwritten only on acceptance.
bool AskText(TOstrelWindowBase* window, const TStrings& title, std::string& answer, uint32_t minLength,
             uint32_t maxLength, const TSetOfChars& allowedChars, THorizontalPosition alignment, bool html,
             const TValidator& validate) {
  std::unique_ptr<TStateDialogInput> dialog(new TStateDialogInput(window));
  SetUp(*dialog, title, alignment, html);
  dialog->MinLength = minLength;
  dialog->MaxLength = maxLength;
  dialog->AllowedChars = allowedChars;
  dialog->SetAnswer(answer);
  dialog->CanCancel = true;
  // A dialog that ends without an answer (the window closed) counts as cancelled.
  dialog->AnswerCancelled = true;
  dialog->Validate = validate;
  RunDialogModal(window, dialog.get());
  const bool accepted = dialog->Answered() && !dialog->AnswerCancelled;
  if (accepted) answer = dialog->Answer();
  return accepted;
}

constexpr uint64_t CardinalMax = std::numeric_limits<uint32_t>::max();

// Digits within the unsigned 32-bit range.
bool TryDigitsToCardinal(const std::string& s, uint32_t& value) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so v is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits. For "4294967296" the last step gives 429496729 * 10 + 6, one above
    // the limit, and fails with `value` untouched.
    if (v > CardinalMax) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

TWindowMessageYesNoHook PreviousYesNoHook;
// Kept apart from the saved hook because that one may itself be empty, which would not tell
// whether ours is installed.
bool YesNoHookInstalled = false;

}  // namespace

void RunDialogModal(TOstrelWindowBase* window, TStateDialog* dialog) {
  Check(!window->Closed(), "TGLMode.Create cannot be called on a closed OstrelWindow.");
  // The dialog is started directly here, not pushed on the state stack, so it must not pop itself
  // when answered; the loop below watches Answered() instead.
  dialog->BackgroundScreenshot = true;
  dialog->PopOnAnswered = false;
  dialog->OverrideContainer = window->Container();
  window->MakeCurrent();
  dialog->InternalStart();
  // Used on both the normal and the failing path. If creating the mode raised, `mode` is still
  // empty and its reset does nothing. The mode ends first, giving the window its own state back,
  // before the pressed keys are cleared.
  auto finish = [&](std::unique_ptr<TGLMode>& mode) {
    mode.reset();
    window->Pressed().Clear();
    dialog->InternalStop();
  };
  std::unique_ptr<TGLMode> mode;
  try {
    mode = TGLMode::CreateReset(window, nullptr, nullptr, MakeMethod(&NoClose));
    // Inserted after the mode exists, because creating the mode sets the window's controls aside
    // and would take the dialog with them.
    window->Controls().InsertFront(dialog);
    // Waits for the next message whenever nothing changes with time (no wake-ups while the
    // dialog only waits for its answer); the frame-rate limit otherwise.
    while (!dialog->Answered() && !window->Closed()) Application()->ProcessMessage(true, true);
  } catch (...) {
    finish(mode);
    throw;
  }
  finish(mode);
}

void ShowMessageDialog(TOstrelWindowBase* window, const std::string& text, THorizontalPosition alignment,
                       bool html) {
  ShowMessageDialog(window, *Lines(text), alignment, html);
}

void ShowMessageDialog(TOstrelWindowBase* window, const TStrings& text, THorizontalPosition alignment, bool html) {
  auto* dialog = new TStateDialogOK(window);
  SetUp(*dialog, text, alignment, html);
  if (PushMessageOKAsState) {
    // Shown in this window, whichever window is the main one.
    dialog->OverrideContainer = window->Container();
    TUIState::Push(dialog);
    return;
  }
  // When the run raises, the window (its owner) frees the dialog.
  RunDialogModal(window, dialog);
  delete dialog;
}

bool AskYesNoDialog(TOstrelWindowBase* window, const std::string& text, THorizontalPosition alignment, bool html) {
  return AskYesNoDialog(window, *Lines(text), alignment, html);
}

bool AskYesNoDialog(TOstrelWindowBase* window, const TStrings& text, THorizontalPosition alignment, bool html) {
  std::unique_ptr<TStateDialogYesNo> dialog(new TStateDialogYesNo(window));
  SetUp(*dialog, text, alignment, html);
  RunDialogModal(window, dialog.get());
  return dialog->Answered() && dialog->Answer;
}

bool AskTextDialog(TOstrelWindowBase* window, const std::string& title, std::string& answer, uint32_t minLength,
                   uint32_t maxLength, const TSetOfChars& allowedChars, THorizontalPosition alignment, bool html) {
  return AskTextDialog(window, *Lines(title), answer, minLength, maxLength, allowedChars, alignment, html);
}

bool AskTextDialog(TOstrelWindowBase* window, const TStrings& title, std::string& answer, uint32_t minLength,
                   uint32_t maxLength, const TSetOfChars& allowedChars, THorizontalPosition alignment, bool html) {
  return AskText(window, title, answer, minLength, maxLength, allowedChars, alignment, html, nullptr);
}

bool AskCardinalDialog(TOstrelWindowBase* window, const std::string& title, uint32_t& value,
                       THorizontalPosition alignment, bool html) {
  std::string answer = std::to_string(value);
  const TValidator inRange = [](const std::string& digits) -> std::string {
    uint32_t v;
    if (TryDigitsToCardinal(digits, v)) return "";
    return "The number " + digits + " is too large: the largest allowed is " + std::to_string(CardinalMax) + ".";
  };
  if (!AskText(window, *Lines(title), answer, 1, 0, TSetOfChars::Range('0', '9'), alignment, html, inRange))
    return false;
  uint32_t v;
  if (!TryDigitsToCardinal(answer, v))
    throw EConvertError("\"" + answer + "\" is not a valid number from 0 to " + std::to_string(CardinalMax));
  // Assigned last, so neither a cancel nor the conversion error changes the caller's number.
  value = v;
  return true;
}

void InitializeOstrelMessages() {
  // A second call would otherwise save our own hook as the previous one, and finalising could not
  // restore the real one.
  if (YesNoHookInstalled) return;
  PreviousYesNoHook = SetWindowMessageYesNoHook(
      [](TOstrelWindowBase* window, const std::string& text) { return AskYesNoDialog(window, text); });
  YesNoHookInstalled = true;
}

void FinalizeOstrelMessages() {
  if (!YesNoHookInstalled) return;
  SetWindowMessageYesNoHook(PreviousYesNoHook);
  PreviousYesNoHook = nullptr;
  YesNoHookInstalled = false;
}

}  // namespace ostrel
