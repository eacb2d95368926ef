/*
 * Tests input shortcuts: their descriptions, the matching of events and held keys, default values,
 * the global lists and the round trip through JSON. A shortcut holds two keys, a character string,
 * two mouse buttons and a wheel direction, and a match on one of them is enough. Shortcuts outside
 * the local group join process-wide lists when they are created, provided InitializeOstrelInputs
 * has run, and FinalizeOstrelInputs takes those lists down. The registry test therefore controls
 * both calls itself and ends with fresh, empty lists.
 */
#include "ui/OstrelInputs.h"

#include <gtest/gtest.h>

#include "OstrelUITestSupport.h"
#include "ui/OstrelComponentSerialize.h"

using namespace ostrel;
using namespace ostrel::testing_ui;

namespace {

// Counts the Changed calls, which shows whether an operation reports once or once per property it
// sets.
class TCountingShortcut : public TInputShortcut {
public:
  using TInputShortcut::TInputShortcut;
  int Changes = 0;

protected:
  void Changed() override { ++Changes; }
};

}  // namespace

TEST(OstrelInputs, Descriptions) {
  TInputShortcut s(nullptr, "Jump", "", TInputShortcutGroup::sgLocal);
  EXPECT_EQ(s.Description(), "\"Jump\" key");
  EXPECT_EQ(s.Description("none"), "none");
  s.SetKey1(TKey::keyF1);
  s.SetKeyString("h");
  // The character is shown in upper case although KeyString holds "h".
  EXPECT_EQ(s.Description(), "key \"F1\" or char \"H\"");
  s.SetKey2(TKey::keyCtrl);
  s.SetKeyString("\t");
  s.SetMouseButtonUse(true);
  s.SetMouseButton(TOstrelMouseButton::buttonRight);
  // The second button is switched on without being chosen, so the description shows its initial
  // value, "left".
  s.SetMouseButton2Use(true);
  s.SetMouseWheel(TMouseWheelDirection::mwUp);
  EXPECT_EQ(s.Description(),
            "key \"F1\" or \"Ctrl\" or char \"Tab\" or mouse \"right\" or mouse \"left\" or wheel \"up\"");
  // Modifiers come from the assigned keys; here Key2 is Ctrl.
  EXPECT_EQ(s.Modifiers(), TModifierKeys{TModifierKey::mkCtrl});
  s.SetKey1(TKey::keyNone);
  s.SetKeyString("");
  s.SetMouseButtonUse(false);
  s.SetMouseButton2Use(false);
  s.SetMouseWheel(TMouseWheelDirection::mwNone);
  EXPECT_EQ(s.Description(), "key \"Ctrl\"");
}

TEST(OstrelInputs, MatchingEventsAndHeldState) {
  TInputShortcut s(nullptr);
  // Both keys are still unset, yet an event without a key must not match them. The same goes for a
  // string holding a single zero character.
  EXPECT_FALSE(s.IsKey(TKey::keyNone, ""));
  EXPECT_FALSE(s.IsKey(TKey::keyNone, std::string(1, '\0')));
  // AssignDefault sets the current values along with the defaults. The left button is given but
  // its use is false, so the press of that button below does not match.
  s.AssignDefault(TKey::keyW, TKey::keyArrowUp, "w", false, TOstrelMouseButton::buttonLeft,
                  TMouseWheelDirection::mwDown);
  EXPECT_TRUE(s.IsKey(TKey::keyArrowUp, ""));
  EXPECT_TRUE(s.IsKey(TKey::keyNone, "w"));
  // Matching is case-sensitive, unlike the upper-case form shown in a description.
  EXPECT_FALSE(s.IsKey(TKey::keyNone, "W"));
  EXPECT_TRUE(s.IsEvent(InputKey({}, TKey::keyW, "")));
  EXPECT_FALSE(s.IsEvent(InputMouseButton({}, TOstrelMouseButton::buttonLeft, 0)));
  EXPECT_TRUE(s.IsEvent(InputMouseWheel({}, -1, true)));   // down
  EXPECT_FALSE(s.IsEvent(InputMouseWheel({}, 1, true)));   // up
  s.SetMouseWheel(TMouseWheelDirection::mwNone);
  // An unset wheel direction does not match itself, just as keyNone does not match an unset key.
  EXPECT_FALSE(s.IsMouseWheel(TMouseWheelDirection::mwNone));
  s.SetMouseButton2Use(true);
  s.SetMouseButton2(TOstrelMouseButton::buttonMiddle);
  EXPECT_TRUE(s.IsEvent(InputMouseButton({}, TOstrelMouseButton::buttonMiddle, 0)));

  TKeysPressed pressed;
  EXPECT_FALSE(s.IsPressed(&pressed, {}));
  // The key state may be null; the held mouse buttons are still looked at.
  EXPECT_TRUE(s.IsPressed(nullptr, {TOstrelMouseButton::buttonMiddle}));
  pressed.KeyDown(TKey::keyQ, "w");  // the character counts, whatever key made it
  EXPECT_TRUE(s.IsPressed(&pressed, {}));
  TTestContainer container;
  EXPECT_FALSE(s.IsPressed(container));
  container.Pressed().KeyDown(TKey::keyArrowUp, "");
  EXPECT_TRUE(s.IsPressed(container));
}

TEST(OstrelInputs, DefaultsCharacterAndChanged) {
  TCountingShortcut s(nullptr);
  s.SetKey1(TKey::keyNone);  // an equal value still reports a change
  EXPECT_EQ(s.Changes, 1);
  // Sets several properties but must report one change. The single zero character stands for no
  // character and is stored as an empty string.
  s.AssignDefault(TKey::keyA, TKey::keyNone, std::string(1, '\0'), true, TOstrelMouseButton::buttonRight);
  EXPECT_EQ(s.Changes, 2);  // MakeDefault: once
  EXPECT_EQ(s.KeyString(), "");
  EXPECT_EQ(s.Character(), '\0');
  EXPECT_TRUE(s.MouseButtonUse());
  s.SetCharacter('z');
  EXPECT_EQ(s.KeyString(), "z");
  s.SetKeyString("ab");
  // Character needs a string of exactly one byte; with two there is no single character to return,
  // so it gives zero.
  EXPECT_EQ(s.Character(), '\0');
  s.SetCharacter('\0');
  EXPECT_EQ(s.KeyString(), "");
  s.SetKey1(TKey::keyB);
  s.MakeDefault();
  EXPECT_EQ(s.Key1(), TKey::keyA);
}

TEST(OstrelInputs, GlobalRegistryAndFindName) {
  InitializeOstrelInputs();
  TComponent owner(nullptr);
  // Without an owner this shortcut belongs to the global list, which frees it in
  // FinalizeOstrelInputs. The next one belongs to its owner and must leave the lists when the
  // owner frees it.
  auto* interact = new TInputShortcut(nullptr, "Interact", "interact", TInputShortcutGroup::sgGroup3);
  auto* owned = new TInputShortcut(&owner, "Owned", "Owned", TInputShortcutGroup::sgGroup1);
  TInputShortcut local(nullptr, "Local", "local", TInputShortcutGroup::sgLocal);
  TInputShortcutList* all = GlobalInputShortcuts();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(interact->GlobalIndex(), 0);
  EXPECT_EQ(owned->GlobalIndex(), 1);
  EXPECT_EQ(local.GlobalIndex(), -1);
  EXPECT_EQ(all->FindName("interact"), interact);
  // The search goes by the name and not the caption, and it is case-sensitive.
  EXPECT_EQ(all->FindName("Interact"), nullptr);
  EXPECT_EQ(all->FindName("local"), nullptr);
  EXPECT_EQ(InputShortcutGroup(TInputShortcutGroup::sgGroup3)->FindName("interact"), interact);
  EXPECT_EQ(InputShortcutGroup(TInputShortcutGroup::sgLocal), nullptr);
  // A global shortcut freed by its owner leaves the lists (it is not freed twice).
  owner.DestroyComponents();
  EXPECT_EQ(all->Count(), 1);
  EXPECT_EQ(InputShortcutGroup(TInputShortcutGroup::sgGroup1)->Count(), 0);
  FinalizeOstrelInputs();  // frees `interact`
  EXPECT_EQ(GlobalInputShortcuts(), nullptr);
  // With no global lists a shortcut can still be created; it just gets no index.
  TInputShortcut late(nullptr, "Late", "late", TInputShortcutGroup::sgGroup2);
  EXPECT_EQ(late.GlobalIndex(), -1);
  // The late shortcut is still alive but does not join the new lists, so they start empty.
  InitializeOstrelInputs();
  EXPECT_EQ(GlobalInputShortcuts()->Count(), 0);
}

TEST(OstrelInputs, DesignFileRoundTrip) {
  FinalizeOstrelComponentSerialize();
  RegisterSerializableClass(TInputShortcut::StaticClass(), "Input Shortcut");
  TInputShortcut s(nullptr, "Move", "Input_Move", TInputShortcutGroup::sgLocal);
  s.AssignDefault(TKey::keyArrowUp, TKey::keyW, "", true, TOstrelMouseButton::buttonExtra1,
                  TMouseWheelDirection::mwLeft);
  s.SetKeyString("\xC3\xA9");  // UTF-8: two bytes, so no single character
  // KeyString holds two bytes here, so Character is written as zero while the text itself is kept
  // in KeyString.
  const std::string text = ComponentToJsonString(s);
  for (const char* part : {"\"Character\" : \"\\u0000\"", "\"DefaultKey1\" : \"keyArrowUp\"",
                           "\"Key2\" : \"keyW\"", "\"MouseButton\" : \"buttonExtra1\"",
                           "\"DefaultMouseWheel\" : \"mwLeft\"", "\"MouseButton2Use\" : false",
                           "\"Name\" : \"Input_Move\"", "\"KeyString\" : \"\xC3\xA9\""})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.find("DefaultKeyString"), std::string::npos);  // empty: the declared default

  TComponent owner(nullptr);
  auto* back = dynamic_cast<TInputShortcut*>(ComponentFromJsonString(text, &owner));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Name(), "Input_Move");
  EXPECT_EQ(back->Key1(), TKey::keyArrowUp);
  EXPECT_EQ(back->KeyString(), "\xC3\xA9");
  EXPECT_EQ(back->MouseButton(), TOstrelMouseButton::buttonExtra1);
  EXPECT_EQ(back->DefaultMouseWheel, TMouseWheelDirection::mwLeft);

  // A Character above 127 becomes the single byte E9, not the two-byte UTF-8 form that KeyString
  // carried above. Writing it again must give the same escape, with upper-case hex digits.
  auto* high = dynamic_cast<TInputShortcut*>(ComponentFromJsonString(
      "{\"$$ClassName\": \"TInputShortcut\", \"Character\": \"\\u00e9\"}", &owner));
  EXPECT_EQ(high->KeyString(), "\xE9");
  EXPECT_NE(ComponentToJsonString(*high).find("\"Character\" : \"\\u00E9\""), std::string::npos);
  FinalizeOstrelComponentSerialize();
}
