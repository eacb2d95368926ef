/*
 * Keeps a window's menu as a tree whose entries point up to their parent, so an edit can climb to
 * the top menu and have its open window rebuild the native menu. Menu items also enter a registry
 * when constructed, which lets a small id lead back to the object. KeyMatches compares key events
 * with an item's shortcut. Radio items share a heap-allocated group that holds their selection and
 * is freed when its last member leaves or is destroyed.
 */
#include "window/OstrelWindowMenu.h"

#include <algorithm>

#include "base/OstrelUtils.h"
#include "window/OstrelWindow.h"

namespace ostrel {

namespace {
// Returned by reference so that Register can create the vector and FinalizeOstrelWindowMenu can
// reset it; null until the first item is built. A slot's index is the small id of its item.
std::vector<TMenuItem*>*& Registry() {
  static std::vector<TMenuItem*>* registry = nullptr;
  return registry;
}
}  // namespace

TOstrelWindowBase* TMenuEntry::ContainingWindow() const {
  const TMenuEntry* e = this;
  while (e->FParentMenu) e = e->FParentMenu;
  TOstrelWindowBase* w = e->ParentWindow;
  return (w && !w->Closed()) ? w : nullptr;
}

void TMenuEntry::ChangedNative() const {
  if (TOstrelWindowBase* w = ContainingWindow()) w->MenuRebuild();
}

void TMenuEntryWithCaption::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  ChangedNative();
}

TMenu::~TMenu() {
  for (TMenuEntry* e : FEntries) delete e;
}

TMenuEntry* TMenu::Entries(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FEntries[static_cast<size_t>(index)];
}

void TMenu::Insert(int32_t index, TMenuEntry* entry) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FEntries.insert(FEntries.begin() + index, entry);
  entry->FParentMenu = this;
  // Entries from the insertion point on have shifted: inserting at 1 among 3 entries renumbers 1,
  // 2 and 3.
  for (int32_t i = index; i < Count(); ++i) FEntries[static_cast<size_t>(i)]->FNumberInParent = i;
  ChangedNative();
}

void TMenu::Delete(int32_t index) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  TMenuEntry* entry = FEntries[static_cast<size_t>(index)];
  FEntries.erase(FEntries.begin() + index);
  for (int32_t i = index; i < Count(); ++i) FEntries[static_cast<size_t>(i)]->FNumberInParent = i;
  // The rebuild sees the shortened list while the entry is still allocated, so a pointer the
  // window holds to it stays valid until the rebuild is over.
  ChangedNative();
  entry->FParentMenu = nullptr;
  delete entry;
}

void TMenu::ClearHandles() {
  TMenuEntry::ClearHandles();
  for (TMenuEntry* e : FEntries) e->ClearHandles();
}

// --- TMenuItem ---

TMenuItem::TMenuItem(std::string caption, int32_t intData)
    : TMenuEntryWithCaption(std::move(caption)), IntData(intData) {
  Register();
}
TMenuItem::TMenuItem(std::string caption, int32_t intData, std::string keyString)
    : TMenuEntryWithCaption(std::move(caption)), IntData(intData), KeyString(std::move(keyString)) {
  Register();
}
TMenuItem::TMenuItem(std::string caption, int32_t intData, TKey key)
    : TMenuEntryWithCaption(std::move(caption)), IntData(intData), Key(key) {
  Register();
}

void TMenuItem::Register() {
  auto*& r = Registry();
  if (!r) r = new std::vector<TMenuItem*>();
  // Slots are emptied but not erased, so the size is the next new id: after ids 0 and 1, the third
  // item gets 2 even if the first is gone.
  FSmallId = static_cast<int32_t>(r->size());
  r->push_back(this);
}

TMenuItem::~TMenuItem() {
  auto* r = Registry();
  // The registry may have been freed, and begun again, during this item's life. Comparing the slot
  // with `this` keeps an old item with id 0 from emptying the slot of a newer item 0.
  if (r && FSmallId >= 0 && static_cast<size_t>(FSmallId) < r->size() &&
      (*r)[static_cast<size_t>(FSmallId)] == this)
    (*r)[static_cast<size_t>(FSmallId)] = nullptr;
}

bool TMenuItem::KeyMatches(TKey key, const std::string& keyString, TModifierKeys modifiers) const {
  // Only missing modifiers reject the event; extra ones pass, so an item with Ctrl can match while
  // Ctrl+Shift is held.
  if ((Modifiers - modifiers) != TModifierKeys()) return false;
  if (const TKey own = OwnKeyOfKeyString(); own != TKey::keyNone) {
    // With Ctrl among the item's modifiers the character is Ctrl+H / Ctrl+I / Ctrl+M, not the
    // key that types it alone; without, it is that key (a tab character is the Tab key).
    if (Modifiers.Contains(TModifierKey::mkCtrl)) return keyString == KeyString && key != own;
    return key == own;
  }
  // Both guards matter: without them an item with no shortcut would match an event with keyNone or
  // an empty string.
  return (key != TKey::keyNone && key == Key) || (!KeyString.empty() && keyString == KeyString);
}

TKey TMenuItem::OwnKeyOfKeyString() const {
  if (Key != TKey::keyNone || KeyString.size() != 1) return TKey::keyNone;
  switch (KeyString[0]) {
    case 8: return TKey::keyBackSpace;
    case 9: return TKey::keyTab;
    case 13: return TKey::keyEnter;
    default: return TKey::keyNone;
  }
}

bool TMenuItem::ShortcutText(std::string& s) const {
  if (!KeyString.empty()) {
    const bool ownKey = OwnKeyOfKeyString() != TKey::keyNone && !Modifiers.Contains(TModifierKey::mkCtrl);
    s = KeyStringToText(KeyString, Modifiers, ownKey);
    return true;
  }
  if (Key != TKey::keyNone) {
    s = KeyToText(Key, Modifiers);
    return true;
  }
  s.clear();
  return false;
}

// --- Checked and radio items ---

TMenuItemChecked::TMenuItemChecked(std::string caption, int32_t intData, bool checked, bool autoToggle)
    : TMenuItem(std::move(caption), intData), AutoCheckedToggle(autoToggle), FChecked(checked) {}
TMenuItemChecked::TMenuItemChecked(std::string caption, int32_t intData, std::string keyString,
                                   bool checked, bool autoToggle)
    : TMenuItem(std::move(caption), intData, std::move(keyString)), AutoCheckedToggle(autoToggle),
      FChecked(checked) {}
TMenuItemChecked::TMenuItemChecked(std::string caption, int32_t intData, TKey key, bool checked,
                                   bool autoToggle)
    : TMenuItem(std::move(caption), intData, key), AutoCheckedToggle(autoToggle), FChecked(checked) {}

void TMenuItemChecked::SetChecked(bool value) {
  if (FChecked == value) return;
  FChecked = value;
  ChangedNative();
}

bool TMenuItemChecked::DoClick() {
  // Toggle is virtual: for a radio item this selects it in its group instead of inverting the
  // mark.
  if (AutoCheckedToggle) Toggle();
  return false;
}

TMenuItemRadio::~TMenuItemRadio() {
  if (FGroup) {
    if (FGroup->Items().size() < 2)
      delete FGroup;
    else
      FGroup->Remove(this);
  }
}

void TMenuItemRadio::SetGroup(TRadioMenuGroup* group) {
  if (group && group == FGroup) return;
  if (FGroup) {
    FGroup->Remove(this);
    if (FGroup->Items().empty()) delete FGroup;
  }
  FGroup = group ? group : new TRadioMenuGroup();
  FGroup->Add(this);
  // An item that joins checked takes over the selection and unchecks the others; an unchecked one
  // leaves it alone.
  if (Checked()) FGroup->SetSelected(this);
}

void TMenuItemRadio::SetChecked(bool value) {
  // The mark is set first, then the group is brought in line: unchecking the selected item clears
  // the selection, checking another moves it.
  TMenuItemChecked::SetChecked(value);
  if (!FGroup) return;
  if (FGroup->Selected() == this) {
    if (!Checked()) FGroup->SetSelected(nullptr);
  } else if (Checked()) {
    FGroup->SetSelected(this);
  }
}

void TMenuItemRadio::Toggle() {
  if (!FGroup) SetGroup(nullptr);
  FGroup->SetSelected(this);
}

void TRadioMenuGroup::Add(TMenuItemRadio* item) {
  if (std::find(FItems.begin(), FItems.end(), item) == FItems.end()) FItems.push_back(item);
}

void TRadioMenuGroup::Remove(TMenuItemRadio* item) {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), item), FItems.end());
  if (FSelected == item) FSelected = nullptr;
}

void TRadioMenuGroup::SetSelected(TMenuItemRadio* item) {
  if (FItems.empty()) {
    FSelected = nullptr;
    return;
  }
  // The first member's window stands for the whole group. FChecked is written directly between
  // MenuFinalize and MenuInitialize, because SetChecked would rebuild the menu for each changed
  // item.
  TOstrelWindowBase* w = FItems[0]->ContainingWindow();
  if (w) w->MenuFinalize();
  FSelected = item;
  if (item)
    for (TMenuItemRadio* i : FItems) i->FChecked = (i == FSelected);
  if (w) w->MenuInitialize();
}

TMenuItemToggleFullScreen::TMenuItemToggleFullScreen(bool checked)
    : TMenuItemChecked("_Full Screen", 0, TKey::keyF11, checked, true) {}

bool TMenuItemToggleFullScreen::DoClick() {
  TMenuItemChecked::DoClick();
  const TMenuEntry* e = this;
  while (e->ParentMenu()) e = e->ParentMenu();
  // The mark and the window's state are inverted separately, so the `checked` value given at
  // construction decides whether they start in step.
  if (TOstrelWindowBase* w = e->ParentWindow) w->SetFullScreen(!w->FullScreen());
  return true;
}

TMenuItem* MenuItemFromSmallId(int32_t searchSmallId) {
  auto* r = Registry();
  if (r && searchSmallId >= 0 && static_cast<size_t>(searchSmallId) < r->size())
    if (TMenuItem* item = (*r)[static_cast<size_t>(searchSmallId)]) return item;
  throw EInternalError::CreateFmt("MenuItemFromSmallId: SearchSmallId %d not found", searchSmallId);
}

std::string QuoteMenuCaption(const std::string& s) { return StringReplaceAll(s, "_", "__"); }

void FinalizeOstrelWindowMenu() {
  // Frees the vector, not the items. Nulling the pointer lets the next item start a new registry.
  delete Registry();
  Registry() = nullptr;
}

}  // namespace ostrel
