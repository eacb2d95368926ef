// The menu tree of a window: submenus, items with an integer payload and an optional key
// shortcut, check-mark and radio items, separators. Platform independent; the window builds
// its native menu bar from it and rebuilds it after every change. Items are found back from
// native commands through a process-wide registry of small ids. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "window/OstrelKeysMouse.h"

namespace ostrel {

class TOstrelWindowBase;
class TMenu;
class TRadioMenuGroup;

class TMenuEntry : public TObject {
  OSTREL_CLASS(TMenuEntry, TObject)
public:
  TMenuEntry() = default;
  ~TMenuEntry() override = default;

  // The window, set only on the top menu while it is a window's MainMenu.
  TOstrelWindowBase* ParentWindow = nullptr;
  // Native handle slot (cleared by ClearHandles).
  void* Handle = nullptr;
  // The menu that contains this entry, or null.
  TMenu* ParentMenu() const { return FParentMenu; }
  // Index in ParentMenu.
  int32_t NumberInParent() const { return FNumberInParent; }

  virtual void ClearHandles() { Handle = nullptr; }

  // The open window whose main menu contains this entry, null when none (or closed).
  TOstrelWindowBase* ContainingWindow() const;

protected:
  // Rebuilds the native menu of the open containing window (nothing when none).
  void ChangedNative() const;

private:
  friend class TMenu;
  TMenu* FParentMenu = nullptr;
  int32_t FNumberInParent = 0;
};

class TMenuEntryWithCaption : public TMenuEntry {
  OSTREL_CLASS(TMenuEntryWithCaption, TMenuEntry)
public:
  // "_" marks the mnemonic character, "__" is a literal underscore.
  explicit TMenuEntryWithCaption(std::string caption) : Caption(std::move(caption)) {}
  // A plain field: a change shows at the next rebuild of the native menu.
  std::string Caption;
  bool Enabled() const { return FEnabled; }
  // Rebuilds the native menu when changed.
  void SetEnabled(bool value);

private:
  bool FEnabled = true;
};

class TMenu : public TMenuEntryWithCaption {
  OSTREL_CLASS(TMenu, TMenuEntryWithCaption)
public:
  explicit TMenu(std::string caption = "") : TMenuEntryWithCaption(std::move(caption)) {}
  // Frees the entries.
  ~TMenu() override;

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  // Raises EListError for a bad index.
  TMenuEntry* Entries(int32_t index) const;
  // Takes ownership; renumbers and rebuilds the native menu. Raises EListError when `index`
  // is outside 0..Count.
  void Insert(int32_t index, TMenuEntry* entry);
  void Append(TMenuEntry* entry) { Insert(Count(), entry); }
  // Takes the entry out, renumbers, rebuilds the native menu, then frees the entry.
  void Delete(int32_t index);
  void ClearHandles() override;

private:
  std::vector<TMenuEntry*> FEntries;
};

class TMenuItem : public TMenuEntryWithCaption {
  OSTREL_CLASS(TMenuItem, TMenuEntryWithCaption)
public:
  TMenuItem(std::string caption, int32_t intData);
  TMenuItem(std::string caption, int32_t intData, std::string keyString);
  TMenuItem(std::string caption, int32_t intData, TKey key);
  // Empties its registry slot (the id is never reused).
  ~TMenuItem() override;

  int32_t IntData = 0;
  int32_t SmallId() const { return FSmallId; }
  std::string KeyString;
  TKey Key = TKey::keyNone;
  TModifierKeys Modifiers;

  // Handles the click itself: true means the window's OnMenuClick is not called. False here.
  virtual bool DoClick() { return false; }
  // Whether a key event (key, its string, the held modifiers) is this item's shortcut. A
  // key string of the single backspace, tab or carriage-return character (and no Key) is
  // Ctrl+H / Ctrl+I / Ctrl+M when Modifiers hold Ctrl, and otherwise the Backspace, Tab or
  // Enter key itself.
  bool KeyMatches(TKey key, const std::string& keyString, TModifierKeys modifiers) const;
  // The shortcut as text ("Ctrl+Q", "Tab"); false and empty when the item has none.
  bool ShortcutText(std::string& s) const;

private:
  void Register();
  // keyBackSpace, keyTab or keyEnter for a key string of that single character without a
  // Key; keyNone otherwise.
  TKey OwnKeyOfKeyString() const;
  int32_t FSmallId = 0;
};

class TMenuItemChecked : public TMenuItem {
  OSTREL_CLASS(TMenuItemChecked, TMenuItem)
public:
  TMenuItemChecked(std::string caption, int32_t intData, bool checked, bool autoCheckedToggle);
  TMenuItemChecked(std::string caption, int32_t intData, std::string keyString, bool checked,
                   bool autoCheckedToggle);
  TMenuItemChecked(std::string caption, int32_t intData, TKey key, bool checked,
                   bool autoCheckedToggle);

  bool Checked() const { return FChecked; }
  // Rebuilds the native menu when changed.
  virtual void SetChecked(bool value);
  virtual void Toggle() { SetChecked(!Checked()); }
  bool AutoCheckedToggle = false;
  // Toggles when AutoCheckedToggle; returns false.
  bool DoClick() override;

protected:
  friend class TRadioMenuGroup;
  bool FChecked = false;
};

class TMenuItemRadio : public TMenuItemChecked {
  OSTREL_CLASS(TMenuItemRadio, TMenuItemChecked)
public:
  using TMenuItemChecked::TMenuItemChecked;
  // Leaves its group; a group left with fewer than 2 items is freed.
  ~TMenuItemRadio() override;

  TRadioMenuGroup* Group() const { return FGroup; }
  // Joins `group` (null: a new group of its own, owned by the items).
  void SetGroup(TRadioMenuGroup* group);
  void SetChecked(bool value) override;
  // Selects this item in its group (a radio item is never unchecked by a click).
  void Toggle() override;

private:
  TRadioMenuGroup* FGroup = nullptr;
};

// A set of radio items with at most one selected; freed by its items (see TMenuItemRadio).
class TRadioMenuGroup {
public:
  TRadioMenuGroup() = default;
  const std::vector<TMenuItemRadio*>& Items() const { return FItems; }
  void Add(TMenuItemRadio* item);
  void Remove(TMenuItemRadio* item);
  TMenuItemRadio* Selected() const { return FSelected; }
  // Checks `item` and unchecks the others, with one rebuild of the native menu.
  void SetSelected(TMenuItemRadio* item);

private:
  std::vector<TMenuItemRadio*> FItems;
  TMenuItemRadio* FSelected = nullptr;
};

// "_Full Screen" with shortcut F11: toggles its check mark and the window's FullScreen; the
// window's OnMenuClick is not called for it.
class TMenuItemToggleFullScreen : public TMenuItemChecked {
  OSTREL_CLASS(TMenuItemToggleFullScreen, TMenuItemChecked)
public:
  explicit TMenuItemToggleFullScreen(bool checked);
  bool DoClick() override;
};

class TMenuSeparator : public TMenuEntry {
  OSTREL_CLASS(TMenuSeparator, TMenuEntry)
public:
  TMenuSeparator() = default;
};

// The registry item with this id; raises EInternalError "MenuItemFromSmallId: SearchSmallId N
// not found" when none (also for a destroyed item's id).
TMenuItem* MenuItemFromSmallId(int32_t searchSmallId);
// Every "_" doubled, so that any text (a file name) shows literally in a caption.
std::string QuoteMenuCaption(const std::string& s);

// Frees the small-id registry (ids start again from 0 afterwards; for tests and shutdown).
void FinalizeOstrelWindowMenu();

}  // namespace ostrel
