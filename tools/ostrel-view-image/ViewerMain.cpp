#include "ViewerMain.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "OstrelInitialization.h"
#include "ViewerDrawing.h"
#include "ViewerEmbeddedImages.h"
#include "ViewerImageList.h"
#include "ViewerImageState.h"
#include "ViewerMenus.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelParameters.h"
#include "base/OstrelProgress.h"
#include "base/OstrelUtils.h"
#include "files/OstrelConfig.h"
#include "files/OstrelFileFilters.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLImages.h"
#include "images/OstrelImages.h"
#include "ui/OstrelTheme.h"

namespace ostrel {

std::function<void()> OnImageListChanged;

namespace {

TOstrelWindowBase* FWindow = nullptr;
TStringList FImageList;
int32_t FCurrentImageIndex = 0;

// Ends the program early with an exit code (help and version).
struct TViewerExit {
  int Code;
};

void OptionProc(int32_t optionNum, bool, const std::string&, const TSeparateArgs&, void*) {
  switch (optionNum) {
    case 0: WriteInfoMessage(ViewerHelpText()); throw TViewerExit{0};
    case 1: std::fputs((std::string(ViewerVersion) + "\n").c_str(), stdout); throw TViewerExit{0};
    default: throw EInternalError("OptionProc");
  }
}

void ImageListChanged() {
  UpdateImagesMenu();
  if (OnImageListChanged) OnImageListChanged();
}

}  // namespace

namespace {

// The size of the picture that list entry `index` shows first: its image, the size its file
// declares, or that of its preloaded decode; the Invalid picture's when the decode failed, or
// when a local composite file has no header its reader takes. False when it cannot be known.
bool FirstImageSize(int32_t index, uint32_t& width, uint32_t& height) {
  if (auto* image = dynamic_cast<TOstrelImage*>(FImageList.Objects(index))) {
    width = image->Width();
    height = image->Height();
    return true;
  }
  const std::string& url = FImageList[index];
  if (PeekImageFileSize(url, width, height) || PreloadedImageSize(url, width, height)) return true;
  const bool localComposite = TCompositeImage::MatchesURL(url) && UrlExistence(url) == TUrlExistence::ueFile;
  if (!PreloadFailed(url) && !localComposite) return false;
  width = InvalidImage()->Width();
  height = InvalidImage()->Height();
  return true;
}

}  // namespace

void SizeWindowToFirstImage(TOstrelWindowBase* window, int32_t index) {
  if (window->FullScreen() || window->Width() != TOstrelWindowBase::WindowDefaultSize ||
      window->Height() != TOstrelWindowBase::WindowDefaultSize)
    return;
  uint32_t w = 0, h = 0;
  if (!FirstImageSize(index, w, h) || w == 0 || h == 0) return;  // the window's default size
  TOstrelApplication* app = Application();
  int32_t areaLeft = 0, areaTop = 0, areaWidth = 0, areaHeight = 0;
  app->ScreenWorkArea(areaLeft, areaTop, areaWidth, areaHeight);
  // The whole window (the window manager's frame and the menu bar included) within the work
  // area, centred in it; a larger image is seen through a window of the area's size.
  int32_t frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;
  app->WindowFrameExtents(frameLeft, frameRight, frameTop, frameBottom);
  const int32_t menu = window->MainMenuBarHeight();
  const int32_t roomWidth = areaWidth - frameLeft - frameRight;
  const int32_t roomHeight = areaHeight - frameTop - frameBottom - menu;
  const int32_t width = std::clamp<int64_t>(w, window->MinWidth, std::max(window->MinWidth, std::min(roomWidth, window->MaxWidth)));
  const int32_t height =
      std::clamp<int64_t>(h, window->MinHeight, std::max(window->MinHeight, std::min(roomHeight, window->MaxHeight)));
  window->SetWidth(width);
  window->SetHeight(height);
  if (window->Left() == TOstrelWindowBase::WindowPositionCenter)
    window->SetLeft(areaLeft + frameLeft + std::max(0, (roomWidth - width) / 2));
  if (window->Top() == TOstrelWindowBase::WindowPositionCenter)
    window->SetTop(areaTop + frameTop + menu + std::max(0, (roomHeight - height) / 2));
}

namespace {

int Run() {
  TOstrelApplicationProperties& app = *ApplicationProperties();
  app.SetApplicationName(ViewerApplicationName);
  app.Version = ViewerVersion;
  if (!Parameters().IsPresent({"-h", "--help", "-v", "--version"})) {
    // The log goes to the per-user configuration directory, not over the terminal.
    LogEnableStandardOutput = false;
    InitializeLog();
  }

  auto* window = new TOstrelWindowBase(Application());
  FWindow = window;
  Theme()->DialogsLight();
  // Long operations (alpha bleeding) show their progress in the window.
  Progress().SetUserInterface(WindowProgressInterface());
  Application()->SetMainWindow(window);
  FImageList.Clear();
  FCurrentImageIndex = 0;
  auto recent = std::make_unique<TWindowRecentFiles>(nullptr);
  recent->OnOpenRecent = TOnOpenRecent::Make([](const std::string& url) { AddAndShow(url); });
  ViewedImage().RecentMenu = recent.get();
  // Detaches the menu from the recent list before the list goes (the window keeps the menu).
  struct TMenuGuard {
    ~TMenuGuard() {
      ForgetMainMenu();
      ViewedImage().RecentMenu = nullptr;
    }
  } menuGuard;
  window->SetMainMenu(CreateMainMenu(window));
  window->OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make(
      [window](TOstrelContainer*, TMenuItem* item) { WindowMenuClick(window, item); });

  window->ParseParameters(AllWindowParseOptions);
  Parameters().Parse({{'h', "help", TOptionArgumentKind::akNone}, {'v', "version", TOptionArgumentKind::akNone}},
                     OptionProc, nullptr, false);
  AttachViewerCallbacks(window);
  // The OpenGL driver loads while the list is built and GTK starts.
  Application()->PreloadOpenGLDriver();

  // The list comes from the command line before the window opens: the first image is then
  // decoded on a thread of its own while GTK and the OpenGL context start, and it gives the
  // window its size. (On the desktop files may be read before the window opens.)
  ApplicationProperties()->_FileAccessSafe = true;
  std::vector<std::string> arguments;
  for (int32_t i = 1; i <= Parameters().High(); ++i) arguments.push_back(Parameters()[i]);
  const std::string missing = TImageListBuilder(FImageList).AddFromArguments(arguments);
  FImageList.InsertObject(0, WelcomeImageEntry, WelcomeImage());
  FCurrentImageIndex = FImageList.Count() >= 2 ? 1 : 0;
  const bool firstIsFile = FImageList.Objects(FCurrentImageIndex) == nullptr;
  if (firstIsFile) PreloadViewedImage(FImageList[FCurrentImageIndex]);
  // The configuration, the recent files and the list's menu items before the window opens:
  // its native menu is then built once.
  UserConfig().Load();
  recent->LoadFromConfig(UserConfig());
  ImageListChanged();
  SizeWindowToFirstImage(window, FCurrentImageIndex);
  // The part of a large JPEG that the window shows decodes on its own for the first frame (the
  // rows of a very large one then go into the texture as they come).
  if (firstIsFile) PreloadViewedImagePart(*window, FImageList[FCurrentImageIndex]);

  // Before the window opens: the arrows' pictures are uploaded only if they are ever drawn.
  CreateArrows(window);
  // The loading frame only while the first picture is still being decoded: when it is ready
  // (or in memory), the first frame shows it at once. A large image whose rows go into its
  // texture as they come has it drawn once that texture is made (so that its buffers and
  // programs are not made beside the rows that wait for the texture).
  window->ShowLoadingBackground = firstIsFile && !PreloadedImageReady(FImageList[FCurrentImageIndex]) &&
                                  !PreloadedImageGoesByRows(FImageList[FCurrentImageIndex]);
  // A small first image goes on the screen as soon as the window is, before the OpenGL set-up
  // (when the first frame shows just that image unscaled).
  if (firstIsFile && missing.empty())
    window->OnFirstPicture = [url = FImageList[FCurrentImageIndex]](int32_t width, int32_t height,
                                                                    TOstrelWindowBase::TFirstPicture& picture) {
      return PreloadedFirstPicture(url, width, height, picture);
    };
  window->Open();
  window->OnFirstPicture = nullptr;

  if (!missing.empty()) {
    // Something to draw under the message.
    ShowInvalidImage(window, "");
    ShowViewerMessage(window, Trim(missing));
  }
  // No texture storage is made before the decode ends: the file it reads (mapped) is let go
  // first, so the two never take memory together (the image's memory rule).
  LoadImageFromList(FCurrentImageIndex);

  Application()->Run();

  recent->SaveToConfig(UserConfig());
  UserConfig().Save();
  return 0;
}

void Cleanup() {
  DiscardPreloadedImage();
  Progress().SetUserInterface(&ProgressNullInterface());
  FreeViewedImage();
  ViewedImage().ImageURL.clear();
  ForgetMainMenu();
  ViewedImage().RecentMenu = nullptr;
  FImageList.Clear();
  FCurrentImageIndex = 0;
  FWindow = nullptr;
  FinalizeViewerEmbeddedImages();
}

}  // namespace

std::string ViewerHelpText() {
  std::string s =
      "ostrel-view-image: simple image viewer. Allows browsing images list,\r\n"
      "  allows to scale and move viewed image, allows to test visually\r\n"
      "  is image \"tileable\".\r\n"
      "\r\n"
      "Usage:\r\n"
      "  ostrel-view-image [OPTIONS]... [IMAGES]...\r\n"
      "\r\n"
      "You can give as many image names on the command line as you like\r\n"
      "(you will be able to switch between them using n/p (next/previous)\r\n"
      "keys). Each image name will be treated as a mask with special chars\r\n"
      "* (any number of any chars) and ? (any char), e.g.\r\n"
      "  ostrel-view-image *.png\r\n"
      "will open any png images (i.e., even if the shell itself will not expand\r\n"
      "*.png). Non-existing image names (so, also filename masks not matching any\r\n"
      "existing filename) will be ignored.\r\n"
      "\r\n"
      "Instead of image name, you can give parameter starting with \"@\" :\r\n"
      "parameter \"@file_list.txt\" means \"read image names to load\"\r\n"
      "from the file file_list.txt - one image name per line\".\r\n"
      "\r\n"
      "Not giving any image names for ostrel-view-image to load will have the same\r\n"
      "effect as calling\r\n"
      "  ostrel-view-image";
  const TFileFilterList& filters = LoadImageFileFilters();
  for (int64_t f = 2; f < filters.Count(); ++f)
    for (int64_t p = 0; p < filters[f]->Patterns().Count(); ++p) s += " " + filters[f]->Patterns()[p];
  s += "\r\nso all images in known format (in the current directory) will be loaded.\r\n\r\n";
  s += "Accepted command-line options:\r\n"
       "  -h / --help           Print this help message and exit.\r\n"
       "  -v / --version        Print the version number and exit.\r\n\r\n";
  s += TOstrelWindowBase::ParseParametersHelp(AllWindowParseOptions, true);
  s += "\r\n\r\nBy default, window size will be the same as of the first loaded image.\r\n\r\n";
  s += ApplicationProperties()->Description();
  return s;
}

int ViewerMain(int argc, const char* const* argv) {
  // The viewer shows images and controls in a window: no sound, scenes or scripts.
  TOstrelEngineScope engine(TOstrelEngineParts::epWindow);
  InitializeOstrelParameters(argc, argv);
  int code = 0;
  try {
    code = Run();
  } catch (const TViewerExit& e) {
    code = e.Code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", ViewerApplicationName, ExceptionMessageText(e).c_str());
    code = 1;
  }
  Cleanup();
  return code;
}

void AttachViewerCallbacks(TOstrelWindowBase* window) {
  using W = TOstrelWindowBase;
  window->DepthBits = 0;
  window->Container()->SetBackgroundColor(View().BackgroundColor);
  // Drawn only when something changes (see WindowRender); held keys animate through the
  // update callback that StartKeyAnimation sets.
  window->SetAutoRedisplay(false);
  window->OnUpdate = nullptr;
  window->OnResize = W::TContainerEvent::Make([window](TOstrelContainer* container) {
    Resize2D(container);
    window->Invalidate();
  });
  window->OnRender = W::TContainerEvent::Make([window](TOstrelContainer*) { WindowRender(window); });
  window->OnCloseQuery = W::TWindowEvent::Make([window](TOstrelContainer*) { CloseViewerWindow(window); });
  window->OnOpen = W::TContainerEvent::Make([window](TOstrelContainer*) { WindowOpen(window); });
  window->OnMotion = W::TContainerMotionEvent::Make(
      [window](TOstrelContainer*, const TInputMotion& e) { WindowMotion(window, e); });
  window->OnPress = W::TContainerPressReleaseEvent::Make(
      [window](TOstrelContainer*, const TInputPressRelease& e) { WindowPress(window, e); });
  window->OnDropFiles = W::TDropFilesEvent::Make([](TOstrelContainer*, const std::vector<std::string>& fileNames) {
    if (fileNames.empty()) return;
    const std::string url = FileNameToUrl(fileNames[0]);
    if (!url.empty()) AddAndShow(url);
  });
}

TOstrelWindowBase* ViewerWindow() { return FWindow; }
void SetViewerWindow(TOstrelWindowBase* window) { FWindow = window; }
TStringList& ImageList() { return FImageList; }
int32_t& CurrentImageIndex() { return FCurrentImageIndex; }

void LoadImageFromList(int32_t index) {
  auto* image = dynamic_cast<TOstrelImage*>(FImageList.Objects(index));
  if (image)
    LoadViewedImageFromMemory(FWindow, image->MakeCopy(), FImageList[index]);
  else
    LoadViewedImage(FWindow, FImageList[index]);
}

void SelectImage(int32_t index) {
  FCurrentImageIndex = index;
  LoadImageFromList(index);
  if (FWindow) FWindow->Invalidate();
}

void ChangeImage(int32_t delta) {
  // Nothing to move to (and no wrap-around over zero entries).
  if (FImageList.Count() == 0) return;
  SelectImage(WrapAddInt(FCurrentImageIndex, delta, static_cast<int32_t>(FImageList.Count()) - 1));
}

void AddAndShow(const std::string& url) {
  // After the current entry; on an empty list as its only entry.
  FImageList.Insert(std::min<int64_t>(FCurrentImageIndex + 1, FImageList.Count()), url);
  ImageListChanged();
  ChangeImage(+1);
}

}  // namespace ostrel
