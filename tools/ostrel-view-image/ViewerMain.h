// The viewer's program body: start-up, the command line, the image list and moving through
// it, the message loop and the shut-down.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "window/OstrelWindow.h"

namespace ostrel {

inline constexpr const char* ViewerApplicationName = "ostrel-view-image";
inline constexpr const char* ViewerVersion = "2.0.0";

// The text printed by -h / --help.
std::string ViewerHelpText();

// The program: returns the exit code (0 after -h / -v or a closed window; 1 after a bad
// option, an unreadable list file or a window that cannot open, with the message on
// standard error). Runs and finalises the engine's modules around itself.
int ViewerMain(int argc, const char* const* argv);

// Sets up the window as the viewer's: no depth buffer, the background colour, no redraw of
// its own (AutoRedisplay false), and the render, resize, open, motion, press, drop-files and
// close-query callbacks (the update callback only while a view key is held, ViewerDrawing.h).
void AttachViewerCallbacks(TOstrelWindowBase* window);

// Unless a size was given (--geometry) or full screen asked, gives the closed window the
// size of list entry `index` (its image, or the size its file declares, or the size of its
// preloaded decode), limited to the screen's work area with the menu bar, and centres it
// there; nothing when the size cannot be known.
void SizeWindowToFirstImage(TOstrelWindowBase* window, int32_t index);

// The program-wide state while ViewerMain runs (null / empty otherwise).
TOstrelWindowBase* ViewerWindow();
// Sets the window that the list operations below show into (ViewerMain sets its own; tests
// set theirs, null for none).
void SetViewerWindow(TOstrelWindowBase* window);
// One entry per browsable image: a URL or file name; the welcome entry carries its image.
TStringList& ImageList();
int32_t& CurrentImageIndex();

// Shows entry `index` (the welcome entry as a copy of its image).
void LoadImageFromList(int32_t index);
// CurrentImageIndex := index, shows it, redraws.
void SelectImage(int32_t index);
// Moves cyclically by `delta` entries; nothing on an empty list.
void ChangeImage(int32_t delta);
// Inserts `url` after the current entry, rebuilds the Images menu and shows the entry.
void AddAndShow(const std::string& url);
// Called after the list changed, after the Images menu rebuilt its tail; empty by default.
extern std::function<void()> OnImageListChanged;

}  // namespace ostrel
