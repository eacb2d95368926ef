/*
 * Keeps a block of recent-file items in step with a window menu, and runs a modal progress bar in
 * the main window. The menu block is located by its separator and the entry that follows it, so it
 * is removed and rebuilt as a whole. The progress display goes through Init, Update and Fini, with
 * a non-null FWindow marking that it is active; in between, a TGLMode holds the window's own
 * state. One shared progress object is created on demand and freed at finalisation.
 */
#include "window/OstrelWindowRecentFiles.h"

#include "base/OstrelSysUtils.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"
#include "ui/OstrelControls.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowModes.h"

namespace ostrel {

std::string RecentItemCaption(int32_t number, const std::string& url) {
  std::string n = number >= 0 && number <= 9 ? std::string(1, '_').append(IntToStr(number))
                  : number == 10             ? std::string("1_0")
                                             : IntToStr(number);
  return n + ". " + QuoteMenuCaption(UrlCaption(url));
}

// The base class is initialised before URL, so the caption is built while `url` is still intact;
// only then is the string moved.
TMenuRecentItem::TMenuRecentItem(int32_t number, std::string url, int32_t intData)
    : TMenuItem(RecentItemCaption(number, url), intData), URL(std::move(url)) {}

bool TMenuRecentItem::DoClick() {
  if (OnOpenRecent) OnOpenRecent(URL);
  return true;
}

namespace {

// The window showing `entry`'s menu rebuilds its native menu once over the scope.
class TMenuUpdateScope {
public:
  // The window is looked up once and kept, so the end call reaches the same window as the begin
  // call even if the menu changes in between. Without a window both do nothing.
  explicit TMenuUpdateScope(const TMenuEntry* entry) : FWindow(entry ? entry->ContainingWindow() : nullptr) {
    if (FWindow) FWindow->MenuUpdateBegin();
  }
  ~TMenuUpdateScope() {
    if (FWindow) FWindow->MenuUpdateEnd();
  }
  TMenuUpdateScope(const TMenuUpdateScope&) = delete;
  TMenuUpdateScope& operator=(const TMenuUpdateScope&) = delete;

private:
  TOstrelWindowBase* FWindow;
};

}  // namespace

void TWindowRecentFiles::SetNextMenuItem(TMenuEntry* value) {
  if (value == FNextMenuItem) return;
  // Has to run while FNextMenuItem is still the old entry, because MenuDestroy finds the menu and
  // the end of the block through it.
  MenuDestroy();
  FNextMenuItem = value;
  MenuCreate();
}

// A block already shown must go through MenuDestroy first, since only the latest separator is
// remembered. With the next entry at 3 and two URLs, the separator lands at 3, the items at 4 and
// 5, and the entry moves to 6.
void TWindowRecentFiles::MenuCreate() {
  if (!FNextMenuItem || !FNextMenuItem->ParentMenu() || URLs().Count() == 0) return;
  TMenu* menu = FNextMenuItem->ParentMenu();
  int32_t p = FNextMenuItem->NumberInParent();
  TMenuUpdateScope update(menu);
  FFirstSeparator = new TMenuSeparator();
  menu->Insert(p, FFirstSeparator);
  for (int64_t i = 0; i < URLs().Count(); ++i) {
    auto* item = new TMenuRecentItem(static_cast<int32_t>(i + 1), URLs()[i], 0);
    item->OnOpenRecent = OnOpenRecent;
    menu->Insert(p + static_cast<int32_t>(i) + 1, item);
  }
}

void TWindowRecentFiles::MenuDestroy() {
  if (!FNextMenuItem || !FNextMenuItem->ParentMenu() || !FFirstSeparator ||
      FFirstSeparator->ParentMenu() != FNextMenuItem->ParentMenu())
    return;
  TMenu* menu = FNextMenuItem->ParentMenu();
  int32_t p = FFirstSeparator->NumberInParent();
  TMenuUpdateScope update(menu);
  // Cleared before the loop, whose first Delete removes the separator itself. Each deletion shifts
  // the later entries down, so p stays put until FNextMenuItem arrives there.
  FFirstSeparator = nullptr;
  while (p < menu->Count() && menu->Entries(p) != FNextMenuItem) menu->Delete(p);
}

TWindowProgressInterface::TWindowProgressInterface() = default;

TWindowProgressInterface::~TWindowProgressInterface() {
  // Ends a progress that is still shown, so the window gets its state back.
  if (FWindow) Fini(nullptr);
}

void TWindowProgressInterface::Init(TProgress* progress) {
  TOstrelApplication* app = Application();
  // Only the screen is rendered to here (no off-screen rendering camera exists).
  TOstrelWindowBase* window = app ? app->MainWindow() : nullptr;
  // FWindow stays null here, which turns the following Update and Fini calls into no-ops.
  if (!window || window->Closed()) return;
  auto bar = std::make_unique<TOstrelProgressBar>(nullptr);
  bar->Progress = progress;
  // A missing image, or one that is not a TEncodedImage, falls back to the saved screen. That is
  // taken before the mode below sets the window's controls aside.
  auto* image = dynamic_cast<TEncodedImage*>(Image());
  if (image)
    bar->SetBackground(image->CreateCopy().release());
  else
    bar->SetBackground(window->SaveScreen().release());
  // BarYPosition 0 .. 1 is the bar centre from the bottom to the top of the window (the
  // bar is anchored to the middle; anchor offsets are unscaled).
  const float scale = window->Container()->UIScale() > 0 ? window->Container()->UIScale() : 1.0f;
  // A BarYPosition of 0.75 in a window 600 high at scale 2 gives 0.25 * 600 / 2 = 75 above the
  // middle.
  bar->AnchorVertical(TVerticalPosition::vpMiddle,
                      (BarYPosition() - 0.5f) * static_cast<float>(window->Height()) / scale);
  window->Pressed().Clear();
  FSavedMode = TGLMode::CreateReset(window, nullptr, nullptr, MakeMethod(&NoClose));
  FWindow = window;
  FBar = std::move(bar);
  // Must follow CreateReset, which leaves the window without controls and with automatic redisplay
  // off.
  window->Controls().InsertFront(FBar.get());
  window->SetAutoRedisplay(true);
  // The container recomputes the window's cursor from the controls under the pointer, so
  // the wait cursor goes through its override (given back at Fini).
  FSavedOverrideCursor = window->Container()->OverrideCursor();
  window->Container()->SetOverrideCursor(TMouseCursor::mcWait);
  window->SetCursor(TMouseCursor::mcWait);
  window->Invalidate();
  app->ProcessAllMessages();
}

void TWindowProgressInterface::Update(TProgress*) {
  if (FWindow) Application()->ProcessAllMessages();
}

void TWindowProgressInterface::Fini(TProgress*) {
  if (!FWindow) return;
  FBar.reset();
  FWindow->Container()->SetOverrideCursor(FSavedOverrideCursor);
  FSavedMode.reset();
  FWindow = nullptr;
}

namespace {
std::unique_ptr<TWindowProgressInterface> GWindowProgress;
}

TWindowProgressInterface* WindowProgressInterface() {
  if (!GWindowProgress) GWindowProgress = std::make_unique<TWindowProgressInterface>();
  return GWindowProgress.get();
}

void InitializeOstrelWindowProgress() { WindowProgressInterface(); }

// The window modules are finalised in reverse, so this runs while the application object still
// exists and a running progress can hand its window back.
void FinalizeOstrelWindowProgress() { GWindowProgress.reset(); }

}  // namespace ostrel
