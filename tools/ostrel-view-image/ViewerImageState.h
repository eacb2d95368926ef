// The one image the viewer shows: the image, its drawable (GPU) form, its name and, for a
// composite DDS/KTX file, the composite and the shown layer. Every operation leaves
// DrawableImage set (and Image or its pixels in the texture); a failed load shows the
// Invalid picture instead.
//
// Memory rule. While an image is shown the viewer keeps one texture of it and, once that
// texture holds its pixels exactly, nothing else of its size:
// - the decoder's buffers and the mapped file go with the decode, before any texture
//   storage is made; the upload copies straight from the image (no resized or converted
//   copy where the context takes any size); no mipmaps are made;
// - then the decoded image is let go: Image is null, and its class, size and alpha stay in
//   ImageClass, ImageWidth, ImageHeight, ImageHasAlpha. "Exactly" means an 8-bit RGB, RGBA,
//   grayscale or grayscale-alpha image at its own size whose texture the driver stores with
//   8 bits in every channel (asked of the driver after the upload);
// - whatever needs the pixels (an edit, Save) takes them with ViewedImagePixels, which
//   reads them back from the texture. They are not loaded again from the URL: the texture
//   holds exactly what is shown, whatever it came from (a file since changed or removed,
//   standard input, the welcome picture, an earlier edit). After the edit is uploaded
//   (ImageChanged), or the save written, ReleaseViewedImagePixels lets them go again; a
//   failed edit lets its half-edited copy go, the texture being the shown image;
// - the image is kept as Image where the texture cannot hold it exactly (a size the context
//   must resize, another class, a driver of less precision), for a composite's layers
//   (the composite owns them and saves them whole), while only the first frame's part is
//   uploaded (below), and when it was shown while no OpenGL context was open;
// - a context that closes (full screen switching) first reads the texture back into the
//   drawable image, and the upload into the next context lets that copy go again.
//
// First frame. When only a small part of a large image shows in the window (at most a
// quarter of it), that part is uploaded first and drawn, and the whole image is uploaded
// right after that frame (CompleteViewedImageUpload, from the application's update step):
// the first frame does not wait for the allocation and conversion of the whole texture.
// For the first image of a JPEG file that part is also decoded on its own while the whole
// image decodes beside it (PreloadViewedImagePart): until CompleteViewedImageUpload takes
// the whole image, Image is null and the texture holds only that part. A large image whose
// rows go into its texture as they come opens its window without the loading picture: that
// is drawn once the texture is made, while the decode goes on, so that the frame's buffers
// and programs are never made beside the rows that wait for the texture.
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
  // The shown image; owned here unless it is a layer of CompositeImage. Null while its
  // pixels are only in the texture (the memory rule above): see ViewedImagePixels.
  TOstrelImage* Image = nullptr;
  // Class, size and alpha of the shown image (kept while Image is let go); null class
  // before the first image.
  const TClassInfo* ImageClass = nullptr;
  uint32_t ImageWidth = 0, ImageHeight = 0;
  bool ImageHasAlpha = false;
  // The image rectangle DrawableImage holds: the whole image, or the part uploaded for the
  // first frame until CompleteViewedImageUpload.
  TRectangle DrawablePart;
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
// Waits for the preload of `url`; whether it ended without an image (the load shows the
// Invalid picture then). False when none was started for this URL.
bool PreloadFailed(const std::string& url);
// Waits for and drops a preload that was not used.
void DiscardPreloadedImage();
// Beside the preload of `url`: when the file can decode a part alone (JPEG) and `window`
// (sized, not open yet) will show at most a quarter of the image (see the first frame
// above), starts decoding just that part on a thread of its own. The first frame then
// waits for the part only, and the whole image follows it (CompleteViewedImageUpload); when
// the window shows something else once open, the whole image is waited for as before.
void PreloadViewedImagePart(const TOstrelWindowBase& window, const std::string& url);
// The first picture (TOstrelWindowBase::OnFirstPicture) for a window of this size that is
// to show `url`: its preloaded image when the view shows that image whole and unscaled in
// the window (no tiling, scale 1, no scrolling) and it is an 8-bit RGB or grayscale image,
// over the view's background. False otherwise, and when its decode has not ended: that is
// waited for (50 ms at most) only when the file's header promises such a picture.
bool PreloadedFirstPicture(const std::string& url, int32_t windowWidth, int32_t windowHeight,
                           TOstrelWindowBase::TFirstPicture& picture);
// Whether the preload of `url` is to show its rows as they come (a large image whose
// header promises rows, no part of it decoded alone): its first frame is its texture, which
// the window's loading picture would only precede.
bool PreloadedImageGoesByRows(const std::string& url);
// Whether the preload of `url` has ended (the whole image, or the part for the first
// frame), without waiting.
bool PreloadedImageReady(const std::string& url);
// The size a PNG or JPEG file declares in its header (a DDS or KTX file: the size of its
// first layer), read without decoding, (when `likelyClass` is given; PNG and JPEG only) the
// image class it will most likely load as, and (when `isJpeg` is given) whether it is a JPEG
// file; false for other formats, other URL kinds and unreadable files.
bool PeekImageFileSize(const std::string& url, uint32_t& width, uint32_t& height,
                       const TClassInfo** likelyClass = nullptr, bool* isJpeg = nullptr);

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
// The shown image's pixels (Image, read back from the texture first when it was let go);
// null before the first image. Call ReleaseViewedImagePixels when done with them; until
// then the whole-image upload after a first frame waits (an edit's progress processes
// messages). Raises EOpenGLError when the texture cannot be read.
TOstrelImage* ViewedImagePixels();
// Lets the shown image's pixels go again when its texture holds them (the memory rule).
void ReleaseViewedImagePixels();
// Uploads the whole image when only a part was uploaded for the first frame; nothing else.
// The application's update step calls it once that part was drawn (NoteViewedImageDrawn).
void CompleteViewedImageUpload();
// Called by the render after it drew DrawableImage.
void NoteViewedImageDrawn();
// Uploads Image again after it was edited in place (size and class may have changed), then
// lets its pixels go as the memory rule says.
void ImageChanged();
// "NAME - ostrel-view-image", "NAME (Composite subimage: N) - ostrel-view-image" or
// "<error: URL> - ostrel-view-image".
std::string ViewedImageCaption();
void UpdateCaption(TOstrelWindowBase* window);
// Frees the drawable image, then the composite (with its layers) or the image.
void FreeViewedImage();
// Ends the viewer's window (Exit, a close request): frees the shown image first, so that
// the closing context has no texture to read back, then closes the window.
void CloseViewerWindow(TOstrelWindowBase* window);

}  // namespace ostrel
