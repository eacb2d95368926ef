// The viewer's main menu and its commands: opening and saving files, the view settings,
// resizing, the image edits, browsing the image list and the layers of composite images,
// and the information and about boxes. One callback, WindowMenuClick, dispatches every click
// by the item's IntData. The dialogs go through the window's file and colour dialogs and
// ViewerDialogs (ViewerImageState.h). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "images/OstrelCompositeImage.h"
#include "images/OstrelImages.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowMenu.h"

namespace ostrel {

// At most this many list entries are shown in the Images menu (the first ones).
inline constexpr int32_t ImagesMenuMaxListed = 20;
// Position of the first list entry in the Images menu.
inline constexpr int32_t ImagesMenuListStart = 6;
// IntData of the list entry i of the Images menu: ImagesMenuEntryBase + i.
inline constexpr int32_t ImagesMenuEntryBase = 10000;

// Builds the whole tree ("Main menu" with "_File", "_View", "_Resize", "_Edit", "_Images",
// "_Help"), remembers its Images submenu and, when ViewedImage().RecentMenu is set, makes
// the separator before "_Exit" the recent list's NextMenuItem. The caller owns the result
// (usually the window, as its MainMenu); call ForgetMainMenu before freeing it elsewhere.
// The full-screen item starts with the window's FullScreen (off for a null window).
TMenu* CreateMainMenu(TOstrelWindowBase* window);
// The Images submenu of the last CreateMainMenu, null before and after ForgetMainMenu.
TMenu* ImagesMenu();
// Detaches the recent-files list from the menu and forgets ImagesMenu (the menu itself is
// not freed).
void ForgetMainMenu();
// Rebuilds the list part of the Images menu from ImageList(): one item per entry among the
// first ImagesMenuMaxListed, captioned with the entry's display name (underscores shown
// literally). Only those entries are read. Nothing without an Images menu.
void UpdateImagesMenu();

// The window's menu-click callback: runs the command of item->IntData (unknown numbers and
// list numbers outside the list do nothing), then invalidates the window.
void WindowMenuClick(TOstrelWindowBase* window, TMenuItem* item);

// "Nearest" ... "Hamming": the interpolation's name without its "ri" prefix.
std::string InterpolationName(TResizeInterpolation interpolation);

// The commands (each does nothing when its dialog is cancelled or there is no window).
// File / Open: the chosen file is inserted after the current entry and shown.
void OpenImageDialog(TOstrelWindowBase* window);
// The list becomes the chosen file (entry 0, also when no search finds it) followed by the
// other images of its directory; entry 0 is shown.
void OpenAndListDirectory(TOstrelWindowBase* window);
// Saves the shown image (all layers of a composite to DDS / KTX; one layer to another
// format after a Yes). A failure shows "Saving image "URL" failed: MESSAGE"; the image
// library never leaves a partly written target.
void SaveImageDialog(TOstrelWindowBase* window);
// Asks the width and then the height (0 keeps it) and resizes the shown image; a size the
// image library refuses shows its message and leaves the image as it was.
void ResizeImageDialog(TOstrelWindowBase* window, TResizeInterpolation interpolation);
// Fills a colour image with the colour chosen in the colour dialog (starting at white).
void ClearImageDialog(TOstrelWindowBase* window);
// Shows the composite layer `delta` steps away (cyclic); without a composite, the message
// "Available only for Composite images.".
void ChangeCompositeSubImageBy(TOstrelWindowBase* window, int32_t delta);
// True for an RGB or RGBA image; otherwise shows "This function is not available for
// grayscale images." and returns false.
bool CheckColorImage(TOstrelWindowBase* window);

// The text of Help / Image Information (CR LF line ends).
std::string ImageInformationText();
// The description of a composite image used by ImageInformationText.
std::string CompositeImageInformation(const TCompositeImage& composite);
// The text of Help / About: the keys, then the application's description.
std::string AboutText();
void ShowImageInformation(TOstrelWindowBase* window);
void ShowAbout(TOstrelWindowBase* window);

}  // namespace ostrel
