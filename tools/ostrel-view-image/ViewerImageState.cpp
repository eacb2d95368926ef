#include "ViewerImageState.h"

#include "ViewerEmbeddedImages.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelMessages.h"

namespace ostrel {
namespace {

constexpr const char* CompressedCompositeMessage =
    "ostrel-view-image cannot display compressed textures from composite (DDS, KTX..) image";

// A new drawable image over Image, replacing the previous one.
void MakeDrawable() {
  TViewedImageState& s = ViewedImage();
  s.DrawableImage.reset();
  s.DrawableImage = std::make_unique<TDrawableImage>(s.Image, s.SmoothScaling, false);
}

// The message dialogs run their modal loop in an open window.
bool IsWindowOpen(const TOstrelWindowBase* window) { return window && !window->Closed(); }

TViewerDialogs DefaultViewerDialogs() {
  TViewerDialogs d;
  d.ShowMessage = [](TOstrelWindowBase* window, const std::string& text) {
    if (IsWindowOpen(window))
      ShowMessageDialog(window, text);
    else
      ShowInfoBox(text, "ostrel-view-image");
  };
  d.AskYesNo = [](TOstrelWindowBase* window, const std::string& text) {
    return IsWindowOpen(window) && AskYesNoDialog(window, text);
  };
  d.AskCardinal = [](TOstrelWindowBase* window, const std::string& title, uint32_t& value) {
    return IsWindowOpen(window) && AskCardinalDialog(window, title, value);
  };
  return d;
}

}  // namespace

TViewedImageState& ViewedImage() {
  static TViewedImageState state;
  return state;
}

TViewerDialogs& ViewerDialogs() {
  static TViewerDialogs dialogs = DefaultViewerDialogs();
  return dialogs;
}

void ResetViewerDialogs() { ViewerDialogs() = DefaultViewerDialogs(); }

void ShowViewerMessage(TOstrelWindowBase* window, const std::string& text) {
  ViewerDialogs().ShowMessage(window, text);
}

void FreeViewedImage() {
  TViewedImageState& s = ViewedImage();
  s.DrawableImage.reset();
  if (s.CompositeImage) {
    s.CompositeImage.reset();
  } else {
    delete s.Image;
  }
  s.Image = nullptr;
  s.ImageValid = false;
}

void LoadViewedImage(TOstrelWindowBase* window, const std::string& url) {
  TViewedImageState& s = ViewedImage();
  FreeViewedImage();
  try {
    if (TCompositeImage::MatchesURL(url)) {
      auto composite = std::make_unique<TCompositeImage>();
      composite->LoadFromFile(url);
      composite->Flatten3d();
      // Without a decompressor the layers stay compressed (and are refused below).
      if (DecompressTextureHook) composite->DecompressTexture();
      s.CompositeImage = std::move(composite);
      s.CurrentSubImage = 0;
      auto* layer = s.CompositeImage->Images().Count() > 0
                        ? dynamic_cast<TOstrelImage*>(s.CompositeImage->Images()[0])
                        : nullptr;
      if (!layer) {
        // Keep the state consistent before the error shows the Invalid picture.
        s.CompositeImage.reset();
        s.CurrentSubImage = -1;
        throw EShortErrorMessage(CompressedCompositeMessage);
      }
      s.Image = layer;
    } else {
      s.CurrentSubImage = -1;
      s.Image = LoadImage(url, ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>())
                    .release();
    }
    s.ImageURL = url;
    s.ImageValid = true;
    UpdateCaption(window);
    if (s.RecentMenu) s.RecentMenu->Add(url);
  } catch (const std::exception& e) {
    ShowInvalidImage(window, url);
    ShowViewerMessage(window, ExceptionMessageText(e));
  }
  MakeDrawable();
}

void LoadViewedImageFromMemory(TOstrelWindowBase* window, std::unique_ptr<TOstrelImage> newImage,
                               const std::string& name) {
  TViewedImageState& s = ViewedImage();
  FreeViewedImage();
  s.CurrentSubImage = -1;
  s.Image = newImage.release();
  s.ImageURL = name;
  s.ImageValid = true;
  UpdateCaption(window);
  MakeDrawable();
}

void ShowInvalidImage(TOstrelWindowBase* window, const std::string& name) {
  LoadViewedImageFromMemory(window, InvalidImage()->MakeCopy(), name);
  ViewedImage().ImageValid = false;
  UpdateCaption(window);
}

void ChangeCompositeSubImage(TOstrelWindowBase* window, int32_t index) {
  TViewedImageState& s = ViewedImage();
  if (!s.CompositeImage) throw EInternalError("ChangeCompositeSubImage without a composite image");
  auto* layer = dynamic_cast<TOstrelImage*>(s.CompositeImage->Images()[index]);
  if (!layer) throw EInternalError(CompressedCompositeMessage);
  s.CurrentSubImage = index;
  s.Image = layer;
  ImageChanged();
  UpdateCaption(window);
}

void ImageChanged() {
  TViewedImageState& s = ViewedImage();
  if (s.DrawableImage) s.DrawableImage->Load(s.Image);
}

std::string ViewedImageCaption() {
  const TViewedImageState& s = ViewedImage();
  std::string caption;
  if (s.ImageValid) {
    caption = UrlCaption(s.ImageURL);
    if (s.CompositeImage) caption += Format(" (Composite subimage: %d)", s.CurrentSubImage);
  } else {
    caption = "<error: " + UrlForDisplay(s.ImageURL) + ">";
  }
  return caption + " - ostrel-view-image";
}

void UpdateCaption(TOstrelWindowBase* window) {
  if (window) window->SetCaption(ViewedImageCaption());
}

}  // namespace ostrel
