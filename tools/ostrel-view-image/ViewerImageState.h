// The one image the viewer shows: the image, its drawable (GPU) form, its name and, for a
// composite DDS/KTX file, the composite and the shown layer. Every operation leaves Image
// and DrawableImage set; a failed load shows the Invalid picture instead.
//
// Memory: while an image is shown the viewer holds its decoded image (Image: the edits,
// Save and Image Information work on it, so it is kept rather than read back) and one
// texture of it (DrawableImage), and nothing else of the image's size: the decoder's
// buffers go with the load, the upload copies straight from the image into the texture
// (no resized or converted copy where the context takes any size), a texture storage made
// ahead for the first image becomes that texture, and an edit changes the image in place
// and copies it into the same storage when its size and format stay. Showing another image
// frees the previous image and texture first. No mipmaps are made for the shown image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "glutils/OstrelGLImages.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImages.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowRecentFiles.h"

namespace ostrel {

struct TViewedImageState {
  // The shown image; owned here unless it is a layer of CompositeImage.
  TOstrelImage* Image = nullptr;
  // GPU form of Image; does not own it.
  std::unique_ptr<TDrawableImage> DrawableImage;
  std::string ImageURL;
  // Owns its layers; Image is Images[CurrentSubImage] while set.
  std::unique_ptr<TCompositeImage> CompositeImage;
  // -1 without a composite.
  int32_t CurrentSubImage = 0;
  // False for the Invalid picture.
  bool ImageValid = false;
  bool SmoothScaling = true;
  // Every successful file load adds its URL (not owned; may be null).
  TWindowRecentFiles* RecentMenu = nullptr;
};

// The module's state (globals of the viewer).
TViewedImageState& ViewedImage();

// The modal dialogs through which the viewer talks to the user (plain text, default
// alignment). Tests replace the members; ResetViewerDialogs puts the defaults back. The
// defaults show the message dialogs over an open window; without an open window a message
// goes to the message-box hook, a question is answered No and a number dialog is cancelled.
struct TViewerDialogs {
  std::function<void(TOstrelWindowBase* window, const std::string& text)> ShowMessage;
  // True for Yes.
  std::function<bool(TOstrelWindowBase* window, const std::string& text)> AskYesNo;
  // True when confirmed; `value` holds the start value and receives the answer.
  std::function<bool(TOstrelWindowBase* window, const std::string& title, uint32_t& value)> AskCardinal;
};
TViewerDialogs& ViewerDialogs();
void ResetViewerDialogs();

// ViewerDialogs().ShowMessage.
void ShowViewerMessage(TOstrelWindowBase* window, const std::string& text);

// Starts decoding `url` on a thread of its own (as LoadViewedImage would, composites
// excepted: they are not preloaded), so that the decode runs while the window and its
// OpenGL context start; replaces (and waits for) an earlier preload. The decode only reads
// the file and builds the image.
void PreloadViewedImage(const std::string& url);
// Waits for the preload of `url` and gives its image size; false when there is none for
// this URL or the decode failed (the failure is reported when the image is shown).
bool PreloadedImageSize(const std::string& url, uint32_t& width, uint32_t& height);
// Waits for and drops a preload that was not used.
void DiscardPreloadedImage();
// The size a PNG or JPEG file declares in its header, read without decoding, and (when
// `likelyClass` is given) the image class it will most likely load as; false for other
// formats, other URL kinds and unreadable files.
bool PeekImageFileSize(const std::string& url, uint32_t& width, uint32_t& height,
                       const TClassInfo** likelyClass = nullptr);

// Loads and shows a file (taking the preloaded image of the same URL, when one was started);
// on any failure shows the Invalid picture under `url` and the error's text as a message.
void LoadViewedImage(TOstrelWindowBase* window, const std::string& url);
// Shows an image made by the caller, taking its ownership.
void LoadViewedImageFromMemory(TOstrelWindowBase* window, std::unique_ptr<TOstrelImage> newImage,
                               const std::string& name);
// Shows a copy of the Invalid picture under `name`, with ImageValid false.
void ShowInvalidImage(TOstrelWindowBase* window, const std::string& name);
// Shows layer `index` of the composite; raises EInternalError when it is not an
// uncompressed image or there is no composite.
void ChangeCompositeSubImage(TOstrelWindowBase* window, int32_t index);
// Uploads Image again after it was edited in place.
void ImageChanged();
// "NAME - ostrel-view-image", "NAME (Composite subimage: N) - ostrel-view-image" or
// "<error: URL> - ostrel-view-image".
std::string ViewedImageCaption();
void UpdateCaption(TOstrelWindowBase* window);
// Frees the drawable image, then the composite (with its layers) or the image.
void FreeViewedImage();

}  // namespace ostrel
