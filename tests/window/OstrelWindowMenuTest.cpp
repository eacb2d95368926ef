/*
 * Tests the menu classes on their own, without opening a window. They cover matching key presses
 * to shortcuts and naming them, looking items up by small id, keeping positions right as entries
 * come and go, and the check and radio state changed by clicks. Entries created with new are
 * handed to a menu, or deleted by the test when they belong to none.
 */
#include "window/OstrelWindowMenu.h"

#include <gtest/gtest.h>

#include "base/OstrelUtils.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

TEST(WindowMenu, KeyMatches) {
  TMenuItem ctrlQ("_Quit", 1, TKey::keyQ);
  ctrlQ.Modifiers = {TModifierKey::mkCtrl};
  TMenuItem tab("Tab item", 2, std::string("\t"));
  tab.Modifiers = {TModifierKey::mkCtrl};
  TMenuItem tabKey("Tab key", 4, std::string("\t"));  // no modifiers: the Tab key itself
  TMenuItem plain("Plain", 3, std::string("a"));
  struct TCase {
    TMenuItem* Item;
    TKey Key;
    std::string Str;
    TModifierKeys Mods;
    bool Expected;
  } cases[] = {
      {&ctrlQ, TKey::keyQ, "\x11", {TModifierKey::mkCtrl}, true},
      {&ctrlQ, TKey::keyQ, "\x11", {TModifierKey::mkCtrl, TModifierKey::mkShift}, true},  // extra modifiers
      {&ctrlQ, TKey::keyQ, "q", {}, false},
      {&tab, TKey::keyI, "\t", {TModifierKey::mkCtrl}, true},   // Ctrl+I
      {&tab, TKey::keyTab, "\t", {TModifierKey::mkCtrl}, false}, // the Tab key itself
      {&tabKey, TKey::keyTab, "\t", {}, true},
      {&tabKey, TKey::keyTab, "\t", {TModifierKey::mkShift}, true},
      {&tabKey, TKey::keyI, "\t", {TModifierKey::mkCtrl}, false},  // Ctrl+I is not the Tab key
      {&plain, TKey::keyA, "a", {}, true},
      {&plain, TKey::keyNone, "b", {}, false},
  };
  // The modifiers an item asks for must be held, while extra ones do no harm. Ctrl+Q arrives as
  // character 17 (\x11), so that item has to match by key.
  for (const auto& c : cases) EXPECT_EQ(c.Item->KeyMatches(c.Key, c.Str, c.Mods), c.Expected) << c.Item->Caption;

  std::string s;
  EXPECT_TRUE(ctrlQ.ShortcutText(s));
  EXPECT_EQ(s, "Ctrl+Q");
  EXPECT_TRUE(tabKey.ShortcutText(s));
  EXPECT_EQ(s, "Tab");
  EXPECT_TRUE(tab.ShortcutText(s));
  EXPECT_EQ(s, "Ctrl+I");
  TMenuItem none("None", 0);
  // An item without a shortcut also clears the string, which still held Ctrl+I.
  EXPECT_FALSE(none.ShortcutText(s));
  EXPECT_EQ(s, "");
}

TEST(WindowMenu, SmallIdsAreNeverReused) {
  auto* a = new TMenuItem("a", 0);
  int32_t idA = a->SmallId();
  auto* b = new TMenuItem("b", 0);
  EXPECT_EQ(b->SmallId(), idA + 1);
  EXPECT_EQ(MenuItemFromSmallId(idA), a);
  delete a;
  try {
    MenuItemFromSmallId(idA);
    FAIL();
  } catch (const EInternalError& e) {
    EXPECT_NE(std::string(e.what()).find(Format("MenuItemFromSmallId: SearchSmallId %d not found", idA)),
              std::string::npos);
  }
  TMenuItem c("c", 0);
  // The id of the deleted item is not handed out again: a had idA, b has idA + 1, and c gets idA +
  // 2. No other menu entry may be created in between, or these sums fail.
  EXPECT_EQ(c.SmallId(), idA + 2);
  delete b;
}

TEST(WindowMenu, InsertDeleteRenumber) {
  TMenu m("_File");
  m.Append(new TMenuItem("a", 1));
  m.Append(new TMenuItem("c", 3));
  // Inserting at 1 moves c from position 1 to 2, and the stored positions must follow.
  m.Insert(1, new TMenuItem("b", 2));
  ASSERT_EQ(m.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.Entries(i)->NumberInParent(), i);
  EXPECT_EQ(m.Entries(1)->ParentMenu(), &m);
  m.Delete(0);
  EXPECT_EQ(static_cast<TMenuItem*>(m.Entries(0))->IntData, 2);
  EXPECT_EQ(m.Entries(1)->NumberInParent(), 1);
  TMenuSeparator separator;
  // Two entries remain, so position 5 is out of range. The separator is on the stack and must not
  // end up owned by the menu.
  EXPECT_THROW(m.Insert(5, &separator), EListError);  // not taken
  // A single underscore marks the access key, as in _File, so literal ones are doubled.
  EXPECT_EQ(QuoteMenuCaption("my_file_name"), "my__file__name");
}

TEST(WindowMenu, CheckedAndRadio) {
  TMenuItemChecked check("Check", 0, false, true);
  EXPECT_FALSE(check.DoClick());
  EXPECT_TRUE(check.Checked());
  // The last argument turns off toggling on click, so the mark stays as it was.
  TMenuItemChecked manual("Manual", 0, false, false);
  manual.DoClick();
  EXPECT_FALSE(manual.Checked());

  TMenu menu;
  auto* r1 = new TMenuItemRadio("One", 1, true, true);
  auto* r2 = new TMenuItemRadio("Two", 2, false, true);
  auto* r3 = new TMenuItemRadio("Three", 3, false, true);
  // After this call r1 has a group that the other two can join.
  r1->SetGroup(nullptr);
  r2->SetGroup(r1->Group());
  r3->SetGroup(r1->Group());
  menu.Append(r1);
  menu.Append(r2);
  menu.Append(r3);
  EXPECT_EQ(r1->Group()->Selected(), r1);
  r2->DoClick();
  EXPECT_FALSE(r1->Checked());
  EXPECT_TRUE(r2->Checked());
  r2->DoClick();  // clicking the selected radio item keeps it checked
  EXPECT_TRUE(r2->Checked());
  // Index 1 is r2. Leaving the menu also takes it out of the group, so no pointer to the deleted
  // item stays selected.
  menu.Delete(1);  // the selected one leaves: no selection
  EXPECT_EQ(r1->Group()->Selected(), nullptr);
  EXPECT_EQ(r1->Group()->Items().size(), 2u);
}
