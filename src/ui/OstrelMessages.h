// Modal message boxes inside an OpenGL window: blocking calls that show a message or ask a
// question and return the answer. Each builds a dialog state and runs it modally: the
// window's callbacks, controls, menu and cursor are set aside (a window mode), the dialog is
// drawn over a frozen picture of the window, and the application's message loop runs until
// the user answers; then the window is given back as it was, with no key held. The window
// cannot be closed by the user meanwhile. The calls nest. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/OstrelClasses.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelRectangles.h"

namespace ostrel {

class TOstrelWindowBase;
class TStateDialog;

// When true, ShowMessageDialog pushes its dialog as a UI state in the window and returns at
// once; the dialog pops itself when answered and stays owned by the window. Default false.
extern bool PushMessageOKAsState;

// Shows the message (a string is split into lines at line breaks) with an "OK" button until
// the user presses OK, Enter or Escape. Raises ECheckFailed "TGLMode.Create cannot be called
// on a closed OstrelWindow." for a closed window; an exception raised inside the loop
// restores the window and propagates.
void ShowMessageDialog(TOstrelWindowBase* window, const std::string& text,
                       THorizontalPosition alignment = THorizontalPosition::hpLeft, bool html = false);
void ShowMessageDialog(TOstrelWindowBase* window, const TStrings& text,
                       THorizontalPosition alignment = THorizontalPosition::hpLeft, bool html = false);

// Asks the question with "No" and "Yes" buttons (keys N / Escape and Y / Enter); true for
// Yes. False when the window was closed by the program before an answer. Raises like
// ShowMessageDialog.
bool AskYesNoDialog(TOstrelWindowBase* window, const std::string& text,
                    THorizontalPosition alignment = THorizontalPosition::hpLeft, bool html = false);
bool AskYesNoDialog(TOstrelWindowBase* window, const TStrings& text,
                    THorizontalPosition alignment = THorizontalPosition::hpLeft, bool html = false);

// Asks for a line of text that starts as `answer`: only `allowedChars` can be typed or
// pasted, Enter accepts at least `minLength` characters, typing stops at `maxLength`
// characters (0: no limit), Escape or "Cancel" cancels. True when accepted, with the typed
// text in `answer`; false (cancelled, or the window closed by the program) leaves `answer`
// unchanged. Raises like ShowMessageDialog.
bool AskTextDialog(TOstrelWindowBase* window, const std::string& title, std::string& answer, uint32_t minLength = 0,
                   uint32_t maxLength = 0, const TSetOfChars& allowedChars = TSetOfChars::All(),
                   THorizontalPosition alignment = THorizontalPosition::hpLeft, bool html = false);
bool AskTextDialog(TOstrelWindowBase* window, const TStrings& title, std::string& answer, uint32_t minLength = 0,
                   uint32_t maxLength = 0, const TSetOfChars& allowedChars = TSetOfChars::All(),
                   THorizontalPosition alignment = THorizontalPosition::hpLeft, bool html = false);

// Asks for a number from 0 to 4294967295, starting with `value` in decimal digits: only digits
// can be typed, Enter needs at least one, and a number above 4294967295 is refused in the
// dialog with the message "The number N is too large: the largest allowed is 4294967295." (the
// dialog stays open). True when accepted, with the number in `value`; false leaves it
// unchanged. Raises like ShowMessageDialog.
bool AskCardinalDialog(TOstrelWindowBase* window, const std::string& title, uint32_t& value,
                       THorizontalPosition alignment = THorizontalPosition::hpLeft, bool html = false);

// Runs `dialog` (not owned) modally in the open `window` until it is answered or the program
// closes the window: takes a screenshot for its background, sets the window aside, inserts
// the dialog and runs the message loop (limited to the frame-rate limit, never waiting for
// messages). On every exit the window is restored, its pressed keys are forgotten and the
// dialog is stopped. Raises like ShowMessageDialog.
void RunDialogModal(TOstrelWindowBase* window, TStateDialog* dialog);

// Module state: initialisation makes the in-window yes/no question the window's MessageYesNo
// (used by the application's report of escaped exceptions); finalisation gives the previous
// question back.
void InitializeOstrelMessages();
void FinalizeOstrelMessages();

}  // namespace ostrel
