// The recently opened files shown as numbered items of a window menu, and the progress
// display of long operations in the main window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelProgress.h"

#include "files/OstrelRecentFiles.h"
#include "window/OstrelKeysMouse.h"
#include "window/OstrelWindowMenu.h"

namespace ostrel {

// One recent file in a menu.
class TMenuRecentItem : public TMenuItem {
  OSTREL_CLASS(TMenuRecentItem, TMenuItem)
public:
  // Caption: the number ("_1" .. "_9" with the digit as mnemonic, "1_0", then plain
  // numbers), ". ", and the URL's display caption with its underscores shown literally.
  TMenuRecentItem(int32_t number, std::string url, int32_t intData);
  std::string URL;
  TOnOpenRecent OnOpenRecent;
  // Calls OnOpenRecent(URL) when assigned; true (the window's OnMenuClick is not called).
  bool DoClick() override;
};

// The caption of the recent item `number` for `url`.
std::string RecentItemCaption(int32_t number, const std::string& url);

// A recent-files list kept in step with a menu: a separator and one TMenuRecentItem per
// URL stand directly before NextMenuItem, whenever that entry belongs to a menu and the
// list is not empty. The menu owns the inserted entries.
class TWindowRecentFiles : public TRecentFiles {
  OSTREL_CLASS(TWindowRecentFiles, TRecentFiles)
public:
  explicit TWindowRecentFiles(TComponent* owner) : TRecentFiles(owner) {}
  // Copied into the items when they are made.
  TOnOpenRecent OnOpenRecent;
  // The entry before which the list shows (not owned; null: no menu). Setting another one
  // removes the list from the old place and shows it at the new one. The entry must stay
  // alive while it is set.
  TMenuEntry* NextMenuItem() const { return FNextMenuItem; }
  void SetNextMenuItem(TMenuEntry* value);
  // The separator inserted before the items, null when none is shown.
  TMenuSeparator* FirstSeparator() const { return FFirstSeparator; }

  void MenuCreate() override;
  void MenuDestroy() override;

private:
  TMenuEntry* FNextMenuItem = nullptr;
  TMenuSeparator* FFirstSeparator = nullptr;
};

class TOstrelWindowBase;
class TOstrelProgressBar;
class TGLMode;

// Shows a progress bar over the main window's last frame (or over Image when set) while the
// window's own content is set aside; every progress step processes the pending messages so
// that the window stays alive. A close request does nothing meanwhile. Without an open main
// window the progress runs silently (no messages are processed). One progress at a time.
class TWindowProgressInterface : public TProgressUserInterface {
  OSTREL_CLASS(TWindowProgressInterface, TProgressUserInterface)
public:
  TWindowProgressInterface();
  ~TWindowProgressInterface() override;
  void Init(TProgress* progress) override;
  void Update(TProgress* progress) override;
  // Frees the bar, then gives the window its state back.
  void Fini(TProgress* progress) override;
  // The window in use while a progress is shown, else null.
  TOstrelWindowBase* Window() const { return FWindow; }
  TOstrelProgressBar* Bar() const { return FBar.get(); }

private:
  TOstrelWindowBase* FWindow = nullptr;
  std::unique_ptr<TOstrelProgressBar> FBar;
  std::unique_ptr<TGLMode> FSavedMode;
  TMouseCursor FSavedOverrideCursor = TMouseCursor::mcDefault;
};

// The shared instance (created on first use; freed by FinalizeOstrelWindowProgress).
TWindowProgressInterface* WindowProgressInterface();
void InitializeOstrelWindowProgress();
void FinalizeOstrelWindowProgress();

}  // namespace ostrel
