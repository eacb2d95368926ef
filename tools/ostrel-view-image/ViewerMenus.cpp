/*
 * Builds the viewer's menu bar and carries out the commands chosen from it. The builders give menu
 * items numbers and WindowMenuClick switches on the same numbers, so a change in one place needs
 * the matching change in the other. Commands work on the shared state behind ViewedImage(), View()
 * and ImageList(), and the click handler asks for a redraw afterwards. Edits borrow the shown
 * image's pixels, change them and finish with ImageChanged(), or release the pixels when the edit
 * throws. The tail of the Images menu mirrors the image list, so UpdateImagesMenu has to run after
 * the list changes.
 */
#include "ViewerMenus.h"

#include <algorithm>
#include <array>

#include "ViewerDrawing.h"
#include "ViewerImageList.h"
#include "ViewerImageState.h"
#include "ViewerMain.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "window/OstrelWindowDialogs.h"

namespace ostrel {
namespace {

// Null before CreateMainMenu and after ForgetMainMenu; UpdateImagesMenu then does nothing.
TMenu* GImagesMenu = nullptr;

// A name's position is both its command's offset from 1600 and its TResizeInterpolation value, so
// the order has to follow that enum. "Mitchel" at position 2 becomes command 1602, which
// WindowMenuClick casts back to value 2.
constexpr std::array<const char*, 14> InterpolationNames = {
    "Nearest", "Bilinear", "Mitchel",   "Blackman", "BlackmanSinc", "BlackmanBessel", "Gaussian",
    "Hermite", "Lanczos",  "Quadratic", "Cubic",    "Catrom",       "Hanning",        "Hamming"};

// The key string of Ctrl + an ASCII letter: its control character.
std::string Ctrl(char letter) { return std::string(1, static_cast<char>(letter & 0x1F)); }

TMenuItem* Item(const char* caption, int32_t intData, const std::string& keyString) {
  return new TMenuItem(caption, intData, keyString);
}

TMenu* FileMenu() {
  auto* m = new TMenu("_File");
  // The letter keeps its low five bits: 'O' is 0x4F, so the key string is the single character
  // 0x0F.
  m->Append(Item("_Open ...", 110, Ctrl('O')));
  m->Append(Item("_Open (and place other images in the same directory on a list) ...", 115, "o"));
  m->Append(Item("_Save ...", 120, Ctrl('S')));
  auto* beforeExit = new TMenuSeparator();
  m->Append(beforeExit);
  m->Append(Item("_Exit", 140, Ctrl('W')));
  // RecentMenu has to be set before the menu is built, or this link is not made. The recent list
  // refers to the separator from here on, until ForgetMainMenu clears it.
  if (TWindowRecentFiles* recent = ViewedImage().RecentMenu) recent->SetNextMenuItem(beforeExit);
  return m;
}

// The check marks start from the state at the time of building. A null `window` counts as not full
// screen.
TMenu* ViewMenu(TOstrelWindowBase* window) {
  const TViewState& v = View();
  auto* m = new TMenu("_View");
  m->Append(new TMenuItemChecked("Smooth Scaling", 205, ViewedImage().SmoothScaling, true));
  m->Append(new TMenuSeparator());
  m->Append(Item("Fit Image to Window _Width", 210, "w"));
  m->Append(Item("Fit Image to Window _Height", 211, "h"));
  m->Append(Item("Fit Image Width to Window Width", 220, "W"));
  m->Append(Item("Fit Image Height to Window Height", 221, "H"));
  m->Append(new TMenuSeparator());
  m->Append(new TMenuItemChecked("Test Is _Tileable", 230, std::string("t"), v.TilingMode, true));
  m->Append(new TMenuSeparator());
  m->Append(new TMenuItem("Reset _Zoom and Translation", 240, TKey::keyHome));
  m->Append(new TMenuSeparator());
  m->Append(new TMenuItemChecked("Use Image Alpha Channel", 270, v.UseImageAlpha, true));
  m->Append(new TMenuItem("Background Color ...", 260));
  m->Append(new TMenuSeparator());
  m->Append(new TMenuItemToggleFullScreen(window && window->FullScreen()));
  return m;
}

TMenu* ResizeMenu() {
  auto* m = new TMenu("_Resize");
  for (int32_t i = 0; i < static_cast<int32_t>(InterpolationNames.size()); ++i)
    m->Append(new TMenuItem(std::string("Resize (") + InterpolationNames[i] + ") ...", 1600 + i));
  return m;
}

TMenu* EditMenu() {
  auto* m = new TMenu("_Edit");
  // A null caption stands for a separator, and its number is not used.
  const std::pair<const char*, int32_t> items[] = {
      {"_Grayscale", 410},
      {"_Alpha Bleed (Slow but Correct Algorithm)", 415},
      {nullptr, 0},
      {"Convert to Red Channel", 420},
      {"Convert to Green Channel", 421},
      {"Convert to Blue Channel", 422},
      {nullptr, 0},
      {"Strip to Red Channel", 430},
      {"Strip to Green Channel", 431},
      {"Strip to Blue Channel", 432},
      {nullptr, 0},
      {"_Mirror Horizontally", 440},
      {"Mirror Vertically", 441},
      {nullptr, 0},
      {"Rotate 90 Degrees (Clockwise)", 450},
      {"Rotate 180 Degrees", 451},
      {"Rotate 90 Degrees (Counter-Clockwise)", 452},
      {nullptr, 0},
      {"Clear ...", 460},
  };
  // The cast gives both branches of the conditional the common type TMenuEntry*.
  for (const auto& [caption, intData] : items)
    m->Append(caption ? static_cast<TMenuEntry*>(new TMenuItem(caption, intData)) : new TMenuSeparator());
  return m;
}

// UpdateImagesMenu takes what lies from ImagesMenuListStart on as list entries and overwrites or
// deletes it, so that constant has to change along with the number of fixed entries here.
TMenu* ImagesSubmenu() {
  auto* m = new TMenu("_Images");
  m->Append(Item("_Previous Subimage in Composite (DDS, KTX)", 320, Ctrl('P')));
  m->Append(Item("_Next Subimage in Composite (DDS, KTX)", 321, Ctrl('N')));
  m->Append(new TMenuSeparator());
  m->Append(new TMenuItem("_Previous Image", 310, TKey::keyPageUp));
  m->Append(new TMenuItem("_Next Image", 311, TKey::keyPageDown));
  m->Append(new TMenuSeparator());
  return m;
}

TMenu* HelpMenu() {
  auto* m = new TMenu("_Help");
  m->Append(Item("Image Information", 510, "\t"));
  m->Append(new TMenuSeparator());
  m->Append(new TMenuItem("About ostrel-view-image", 520));
  return m;
}

// Whether an image is shown (before the first one none is).
bool ImageShown() { return ViewedImage().ImageClass != nullptr; }

// The shown image's pixels for an edit (ViewedImagePixels); null, with the reason shown,
// when they cannot be read back.
TOstrelImage* PixelsToEdit(TOstrelWindowBase* window) {
  try {
    // A null returned without an exception passes through with no message; callers test for null
    // and do nothing.
    return ViewedImagePixels();
  } catch (const std::exception& e) {
    ShowViewerMessage(window, e.what());
    return nullptr;
  }
}

// Runs `edit` on the shown image's pixels and uploads it again.
template <class F>
void EditImage(TOstrelWindowBase* window, F edit) {
  if (TOstrelImage* image = PixelsToEdit(window)) {
    try {
      edit(*image);
    } catch (...) {
      // The texture still holds the shown image: a half-edited copy goes.
      ReleaseViewedImagePixels();
      // WindowMenuClick does not catch this either, so ImageChanged and the redraw at the end of
      // the click are skipped.
      throw;
    }
    ImageChanged();
  }
}

// ImageShown comes first because CheckColorImage also shows its grayscale message when there is no
// image; this way such a command does nothing, silently.
template <class F>
void EditColorImage(TOstrelWindowBase* window, F edit) {
  if (ImageShown() && CheckColorImage(window)) EditImage(window, edit);
}

// Scale factors that make the image fill the window's width or height.
void FitScales(TOstrelWindowBase* window, int32_t command) {
  const TViewedImageState& s = ViewedImage();
  // A zero image size would be a division by zero below.
  if (!window || s.ImageWidth == 0 || s.ImageHeight == 0) return;
  TViewState& v = View();
  const float width = static_cast<float>(window->Width()) / static_cast<float>(s.ImageWidth);
  const float height = static_cast<float>(window->Height()) / static_cast<float>(s.ImageHeight);
  switch (command) {
    case 210: {
      // The factor that takes ScaleX to the fitting scale, applied to both axes so that their
      // proportion stays. With a window 800 wide, an image 400 wide, ScaleX 0.5 and ScaleY 1,
      // `width` is 2 and f is 4, giving scales 2 and 4 before any clamping. It is computed once,
      // before ScaleX changes; computed again for ScaleY it would come out as about 1.
      const float f = width / v.ScaleX;
      MultiplyScaleClamped(v.ScaleX, f, window);
      MultiplyScaleClamped(v.ScaleY, f, window);
      break;
    }
    case 211: {
      const float f = height / v.ScaleY;
      MultiplyScaleClamped(v.ScaleX, f, window);
      MultiplyScaleClamped(v.ScaleY, f, window);
      break;
    }
    // Commands 220 and 221 set one axis alone, so the image's proportions may change.
    case 220: SetScaleClamped(v.ScaleX, width, window); break;
    case 221: SetScaleClamped(v.ScaleY, height, window); break;
    default: break;
  }
}

// The shown image's name as the file dialogs start from it.
std::string DialogStartUrl() {
  // An invalid image gives an empty name, so the dialogs do not start from a file that failed to
  // load.
  const TViewedImageState& s = ViewedImage();
  return s.ImageValid ? s.ImageURL : std::string();
}

// `url` is both the dialog's starting name and its result; it holds a choice only when this
// returns true.
bool AskOpenUrl(TOstrelWindowBase* window, std::string& url) {
  if (!window) return false;
  url = DialogStartUrl();
  return FileDialog(*window, "Load image from file", url, true, &LoadImageFileFilters());
}

void BackgroundColorDialog(TOstrelWindowBase* window) {
  if (!window) return;
  // The dialog works on a copy, so cancelling leaves the view's colour as it was.
  TVector4 color = View().BackgroundColor;
  if (!ColorDialog(*window, color)) return;
  View().BackgroundColor = color;
  // The container was given its own colour by AttachViewerCallbacks, so a new one has to be handed
  // on as well.
  window->Container()->SetBackgroundColor(color);
}

void ToggleSmoothScaling() {
  TViewedImageState& s = ViewedImage();
  s.SmoothScaling = !s.SmoothScaling;
  // With no drawable image only the stored setting changes.
  if (s.DrawableImage) s.DrawableImage->SetSmoothScaling(s.SmoothScaling);
}

// WindowMenuClick passes on whatever number lies at or above ImagesMenuEntryBase, so the range is
// checked here: offset 5 on a list of 3 entries does nothing.
void SelectListedImage(int32_t index) {
  if (index >= 0 && index < ImageList().Count()) SelectImage(index);
}

}  // namespace

std::string InterpolationName(TResizeInterpolation interpolation) {
  const auto i = static_cast<size_t>(interpolation);
  // A value past the table gives an empty name; a negative one turns into a huge size_t and ends
  // the same way.
  return i < InterpolationNames.size() ? InterpolationNames[i] : "";
}

TMenu* CreateMainMenu(TOstrelWindowBase* window) {
  auto* main = new TMenu("Main menu");
  main->Append(FileMenu());
  main->Append(ViewMenu(window));
  main->Append(ResizeMenu());
  main->Append(EditMenu());
  // Remembered for UpdateImagesMenu. After a second call it is the newer menu that follows the
  // list.
  GImagesMenu = ImagesSubmenu();
  main->Append(GImagesMenu);
  main->Append(HelpMenu());
  return main;
}

TMenu* ImagesMenu() { return GImagesMenu; }

// Has to run while RecentMenu is still set: were that cleared first, the recent list would keep
// its pointer to the separator. Calling it again does no harm, which matters because both Run's
// guard and Cleanup call it.
void ForgetMainMenu() {
  if (TWindowRecentFiles* recent = ViewedImage().RecentMenu) recent->SetNextMenuItem(nullptr);
  GImagesMenu = nullptr;
}

void UpdateImagesMenu() {
  TMenu* menu = GImagesMenu;
  if (!menu) return;
  const TStringList& list = ImageList();
  // Entries beyond the limit get no menu item but can still be reached with Previous and Next
  // Image.
  const auto listed = static_cast<int32_t>(std::min<int64_t>(list.Count(), ImagesMenuMaxListed));
  // Every insertion or deletion rebuilds the whole native menu bar of an open window, so
  // the items already there take their new captions in place (plain fields) and only the
  // difference in number is inserted or deleted; the last of those changes, or one explicit
  // rebuild, shows the result.
  bool captionsChanged = false;
  // Counts the tail items that were reused, and the loops below go on from it. With 5 old items
  // and 3 listed it stops at 3 and two are deleted; with 3 old and 5 listed it also stops at 3 and
  // two are appended.
  int32_t i = 0;
  for (; i < listed && ImagesMenuListStart + i < menu->Count(); ++i) {
    auto* item = dynamic_cast<TMenuItem*>(menu->Entries(ImagesMenuListStart + i));
    // An entry that is not a TMenuItem cannot take a caption; it and what follows it are deleted
    // and built anew.
    if (!item) break;
    std::string caption = QuoteMenuCaption(UrlCaption(list[i]));
    if (item->Caption != caption || item->IntData != ImagesMenuEntryBase + i) {
      item->Caption = std::move(caption);
      item->IntData = ImagesMenuEntryBase + i;
      captionsChanged = true;
    }
  }
  // Taken before the deletions and additions, which make the two counts equal.
  const bool resized = menu->Count() != ImagesMenuListStart + listed;
  while (menu->Count() > ImagesMenuListStart + i) menu->Delete(menu->Count() - 1);
  for (; i < listed; ++i)
    menu->Append(new TMenuItem(QuoteMenuCaption(UrlCaption(list[i])), ImagesMenuEntryBase + i));
  // When the number of items changed, those changes have already rebuilt the native menu. A menu
  // that belongs to no window needs no rebuild.
  if (captionsChanged && !resized)
    if (TOstrelWindowBase* window = menu->ContainingWindow()) window->MenuRebuild();
}

// `window` may be null: the commands that need one test for it themselves.
void WindowMenuClick(TOstrelWindowBase* window, TMenuItem* item) {
  if (!item) return;
  const int32_t command = item->IntData;
  switch (command) {
    case 110: OpenImageDialog(window); break;
    case 115: OpenAndListDirectory(window); break;
    case 120: SaveImageDialog(window); break;
    case 140:
      if (window) CloseViewerWindow(window);
      break;
    case 205: ToggleSmoothScaling(); break;
    case 210:
    case 211:
    case 220:
    case 221: FitScales(window, command); break;
    case 230: View().TilingMode = !View().TilingMode; break;
    case 240:
      SetScaleClamped(View().ScaleX, 1, window);
      SetScaleClamped(View().ScaleY, 1, window);
      View().MoveX = 0;
      View().MoveY = 0;
      break;
    case 260: BackgroundColorDialog(window); break;
    case 270: View().UseImageAlpha = !View().UseImageAlpha; break;
    case 310: ChangeImage(-1); break;
    case 311: ChangeImage(+1); break;
    case 320: ChangeCompositeSubImageBy(window, -1); break;
    case 321: ChangeCompositeSubImageBy(window, +1); break;
    case 410: EditColorImage(window, [](TOstrelImage& i) { i.Grayscale(); }); break;
    case 415: EditImage(window, [](TOstrelImage& i) { i.AlphaBleed("Alpha Bleeding"); }); break;
    case 420:
    case 421:
    // The offset is the channel: 420 gives 0 for red, 421 gives 1 for green and 422 gives 2 for
    // blue. Commands 430 to 432 work the same way.
    case 422: EditColorImage(window, [command](TOstrelImage& i) { i.ConvertToChannelRGB(command - 420); }); break;
    case 430:
    case 431:
    case 432: EditColorImage(window, [command](TOstrelImage& i) { i.StripToChannelRGB(command - 430); }); break;
    case 440: EditImage(window, [](TOstrelImage& i) { i.FlipHorizontal(); }); break;
    case 441: EditImage(window, [](TOstrelImage& i) { i.FlipVertical(); }); break;
    case 450:
    case 451:
    // The argument counts clockwise quarter turns: 450 gives 1, 451 gives 2, and 452 gives 3,
    // which equals one turn counter-clockwise.
    case 452: EditImage(window, [command](TOstrelImage& i) { i.Rotate(command - 449); }); break;
    case 460: ClearImageDialog(window); break;
    case 510: ShowImageInformation(window); break;
    case 520: ShowAbout(window); break;
    default:
      // The resize range is tested before the list entries, so ImagesMenuEntryBase has to lie
      // above it.
      if (command >= 1600 && command < 1600 + static_cast<int32_t>(InterpolationNames.size()))
        ResizeImageDialog(window, static_cast<TResizeInterpolation>(command - 1600));
      else if (command >= ImagesMenuEntryBase)
        SelectListedImage(command - ImagesMenuEntryBase);
      break;
  }
  // The window does not redraw by itself (AutoRedisplay is false), so commands that only flip a
  // setting, such as 230 or 270, would stay unseen without this.
  if (window) window->Invalidate();
}

// Shows the message itself when it returns false, so callers just stop. A missing image class
// counts as not colour.
bool CheckColorImage(TOstrelWindowBase* window) {
  const TClassInfo* c = ViewedImage().ImageClass;
  if (c && (c->InheritsFrom(TRGBImage::StaticClass()) || c->InheritsFrom(TRGBAlphaImage::StaticClass())))
    return true;
  ShowViewerMessage(window, "This function is not available for grayscale images.");
  return false;
}

void OpenImageDialog(TOstrelWindowBase* window) {
  std::string url;
  if (AskOpenUrl(window, url)) AddAndShow(url);
}

// Replaces the whole list, where OpenImageDialog inserts one entry into it.
void OpenAndListDirectory(TOstrelWindowBase* window) {
  std::string url;
  if (!AskOpenUrl(window, url)) return;
  // The searches list local files by their absolute names: start from the chosen file's.
  std::string chosen = url;
  if (UrlProtocol(url) == "file") {
    const std::string fileName = UrlToFileName(url);
    // When no file name comes out of the URL, the URL itself stays the chosen name.
    if (!fileName.empty()) chosen = fileName;
  }
  TStringList& list = ImageList();
  // Cleared only once a file was chosen, so cancelling the dialog keeps the old list.
  list.Clear();
  TImageListBuilder(list).FindImagesByMask(chosen);
  // A name the search cannot match (mask characters, a protocol it cannot list) is still
  // the chosen file: it becomes entry 0 by itself.
  if (list.Count() == 0) list.Add(chosen);
  // Runs after the chosen file was added, which keeps that file at entry 0 for the SelectImage(0)
  // below.
  TImageListBuilder(list).AddImagesFromDirectory(ExtractUrlPath(chosen));
  UpdateImagesMenu();
  SelectImage(0);
}

void SaveImageDialog(TOstrelWindowBase* window) {
  TViewedImageState& s = ViewedImage();
  if (!s.ImageValid || !ImageShown()) {
    ShowViewerMessage(window, "No valid image loaded");
    return;
  }
  if (!window) return;
  std::string url = s.ImageURL;
  if (!FileDialog(*window, "Save image to file", url, false, &SaveImageFileFilters())) return;
  // The pixels are let go again whatever the save did.
  struct TRelease {
    // Declared after the dialog and outside the try block, so it runs on each way out from here
    // on, also after a failed save, and not when the dialog was cancelled.
    ~TRelease() { ReleaseViewedImagePixels(); }
  } release;
  try {
    const auto savePixels = [&url] {
      TOstrelImage* image = ViewedImagePixels();
      // Thrown so that a null image is reported by the same handler as a failed write.
      if (!image) throw EImageSaveError("The shown image cannot be read back");
      SaveImage(*image, url);
    };
    // A plain image saves its pixels. A composite saved under a composite name is written whole,
    // with its subimages; under another name only the current subimage is saved, after a question,
    // and answering no writes nothing.
    if (!s.CompositeImage) {
      savePixels();
    } else if (TCompositeImage::MatchesURL(url)) {
      s.CompositeImage->SaveToFile(url);
    } else if (ViewerDialogs().AskYesNo(
                   window,
                   "Composite (DDS, KTX...) image is composed from many single (normal, simple, 2D) images. "
                   "Saving from composite image to other file format will only save the current single image "
                   "layer. Continue?")) {
      savePixels();
    }
  } catch (const std::exception& e) {
    ShowViewerMessage(window, Format("Saving image \"%s\" failed: %s", url, e.what()));
  }
}

void ResizeImageDialog(TOstrelWindowBase* window, TResizeInterpolation interpolation) {
  if (!ImageShown()) return;
  uint32_t width = 0, height = 0;
  if (!ViewerDialogs().AskCardinal(window, "Resize to given Width (leave 0 to keep current)", width)) return;
  if (!ViewerDialogs().AskCardinal(window, "Resize to given Height (leave 0 to keep current)", height)) return;
  // Fetched after both questions, so a cancelled one leaves no pixels to release.
  TOstrelImage* image = PixelsToEdit(window);
  if (!image) return;
  try {
    // EditImage is not used here because it would pass the exception on, while a refused size
    // should end in a message.
    image->Resize(width, height, interpolation);
  } catch (const std::exception& e) {
    // The image library refuses before changing anything (e.g. a size above its limit).
    ReleaseViewedImagePixels();
    ShowViewerMessage(window, e.what());
    return;
  }
  ImageChanged();
}

void ClearImageDialog(TOstrelWindowBase* window) {
  // The image is checked before the colour is asked for, so nobody picks a colour for an image
  // that cannot take it.
  if (!window || !ImageShown() || !CheckColorImage(window)) return;
  TVector4 color = Vector4(1, 1, 1, 1);
  if (!ColorDialog(*window, color)) return;
  // Capturing `color` by reference works because EditImage runs the edit before it returns.
  EditImage(window, [&color](TOstrelImage& i) { i.Clear(color); });
}

void ChangeCompositeSubImageBy(TOstrelWindowBase* window, int32_t delta) {
  TViewedImageState& s = ViewedImage();
  // An empty composite is turned away too, as `last` would be -1 for it.
  if (!s.CompositeImage || s.CompositeImage->Images().Count() == 0) {
    ShowViewerMessage(window, "Available only for Composite images.");
    return;
  }
  const auto last = static_cast<int32_t>(s.CompositeImage->Images().Count()) - 1;
  // Wraps at both ends: with 6 subimages `last` is 5, so +1 from 5 goes to 0 and -1 from 0 goes to
  // 5.
  ChangeCompositeSubImage(window, WrapAddInt(s.CurrentSubImage, delta, last));
}

// The type's name is looked up by its enum value, so CompositeTypeNames has to keep the enum's
// order.
std::string CompositeImageInformation(const TCompositeImage& composite) {
  return Format(
      "Containing Composite image info:\r\n  Width x Height x Depth: %d x %d %d\r\n  Type: %s\r\n  Mipmaps: "
      "%s\r\n  Simple 2D images inside: %d",
      composite.Width(), composite.Height(), composite.Depth(),
      std::string(CompositeTypeNames[static_cast<size_t>(composite.CompositeType())]),
      composite.Mipmaps() ? "True" : "False", composite.Images().Count());
}

std::string ImageInformationText() {
  const TViewedImageState& s = ViewedImage();
  std::string text = s.ImageValid && s.ImageClass
                         ? Format("Image URL: %s\r\nClass: %s\r\nWidth x height: %d x %d", s.ImageURL,
                                  std::string(s.ImageClass->Name), s.ImageWidth, s.ImageHeight)
                         : std::string("<invalid image file>");
  // Added even when the text above says the image is invalid. The subimage number counts from 0,
  // so 6 subimages are shown as 0 to 5.
  if (s.CompositeImage)
    text += "\r\n" + Format("Composite subimage: %d", s.CurrentSubImage) + "\r\n" +
            CompositeImageInformation(*s.CompositeImage);
  return text;
}

// The key list is plain text, so it has to be edited by hand when the key handling changes.
std::string AboutText() {
  return "Keys (the ones not documented already in the menu):\r\n"
         "Arrows: move image,\r\n"
         "Arrows + Ctrl: move image 10 x faster,\r\n"
         "- / +: scale image,\r\n"
         "x / X: scale only horizontally,\r\n"
         "y / Y: scale only vertically.\r\n"
         "\r\n" +
         ApplicationProperties()->Description();
}

void ShowImageInformation(TOstrelWindowBase* window) { ShowViewerMessage(window, ImageInformationText()); }

void ShowAbout(TOstrelWindowBase* window) { ShowViewerMessage(window, AboutText()); }

}  // namespace ostrel
