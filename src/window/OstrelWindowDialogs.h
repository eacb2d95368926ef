// The window's modal file and colour dialogs and the system clipboard. File names cross
// this interface as URLs on the program's side and as local file names on the dialog's
// side. The native side (GTK 3) is behind TNativeDialogRunner so that tests can replace it.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/OstrelVectors.h"
#include "ui/OstrelControls.h"

namespace ostrel {

class TOstrelWindowBase;
class TFileFilterList;

// One filter of a file dialog: the text shown and its wildcard patterns.
struct TNativeFileFilter {
  std::string Name;
  std::vector<std::string> Patterns;
};

// A file dialog exactly as the native side is asked to show it.
struct TNativeFileDialogRequest {
  // Empty: the toolkit's own title.
  std::string Title;
  bool OpenDialog = true;
  // The preset file name without directory (save dialogs; empty: none).
  std::string FileName;
  // Absolute, with a trailing '/'.
  std::string InitialDirectory;
  std::vector<TNativeFileFilter> Filters;
  // 0-based index into Filters of the filter selected at start; -1 when there are none.
  int32_t FilterIndex = -1;
  // Without the dot; empty: none. Appended by NativeFileDialog to an accepted name that
  // has no extension.
  std::string DefaultExtension;
};

// The native dialogs. The default runner shows GTK dialogs modal over the window's toplevel
// (with no parent while the window is closed).
class TNativeDialogRunner {
public:
  virtual ~TNativeDialogRunner() = default;
  // True when accepted; `fileName` then receives the chosen absolute file name.
  virtual bool RunFileDialog(TOstrelWindowBase& window, const TNativeFileDialogRequest& request,
                             std::string& fileName) = 0;
  // `rgb` holds the initial colour (bytes); true when accepted, with the chosen colour in it.
  virtual bool RunColorDialog(TOstrelWindowBase& window, uint8_t rgb[3]) = 0;
};

// The runner in use: the one set by SetNativeDialogRunner, else the GTK one.
TNativeDialogRunner& NativeDialogRunner();
// Replaces the runner (not owned; null restores the GTK one). Returns the previous setting
// (null when it was the GTK one).
TNativeDialogRunner* SetNativeDialogRunner(TNativeDialogRunner* runner);

// The request NativeFileDialog makes for these arguments: the name part of `fileName` as
// the preset name, the start folder (the directory part of `fileName` made absolute, or
// the current directory), the filters with the list's DefaultFilter selected; for a save
// dialog whose name has an extension (".png"), the filter whose first pattern is "*" plus
// that extension (ASCII case ignored; the one with the fewest patterns, the first on a tie)
// is selected, the name loses its extension and that extension becomes the default one.
TNativeFileDialogRequest MakeNativeFileDialogRequest(const std::string& title, const std::string& fileName,
                                                     bool openDialog, const TFileFilterList* fileFilters);

// The dialogs below run over a frozen screen of the window when it is open (its controls
// neither draw nor react and it cannot be closed meanwhile; everything is given back after,
// also when the dialog raises); for a closed window they just have no parent.

// Shows the file dialog for a local file name. True when accepted; `fileName` then holds
// the chosen file (with the default extension appended when the user typed none); false
// leaves it unchanged.
bool NativeFileDialog(TOstrelWindowBase& window, const std::string& title, std::string& fileName,
                      bool openDialog, const TFileFilterList* fileFilters);
// The same on URLs: the dialog starts from the URL's file (its directory only for an open
// dialog; the current directory for a URL that is not a file); true stores the chosen file
// as a file URL in `url`, false leaves it unchanged.
bool FileDialog(TOstrelWindowBase& window, const std::string& title, std::string& url, bool openDialog,
                const TFileFilterList* fileFilters = nullptr);

// The colour dialog on red, green, blue in 0..1, shown with each component x 255 rounded
// and limited to 0..255 (a NaN component raises the float conversion error). True when
// accepted (each component then is the chosen byte / 255); false leaves the colour unchanged.
bool ColorDialog(TOstrelWindowBase& window, TVector3& color);
// The same on the first three components; on acceptance the alpha becomes 1.
bool ColorDialog(TOstrelWindowBase& window, TVector4& color);

// The system clipboard (GTK's CLIPBOARD selection) as UTF-8 text. Reading gives "" when it
// holds no text or the toolkit cannot start; invalid UTF-8 is replaced by U+FFFD, never
// dropped. Setting replaces the contents (invalid UTF-8 replaced the same way); setting ""
// empties the clipboard. Failures are silent.
std::string NativeClipboardText();
void SetNativeClipboardText(const std::string& value);

// The clipboard that talks to the system (register it with RegisterClipboard); no state.
class TGtkClipboard : public TOstrelClipboard {
public:
  std::string AsText() override { return NativeClipboardText(); }
  void SetAsText(const std::string& value) override { SetNativeClipboardText(value); }
};

}  // namespace ostrel
