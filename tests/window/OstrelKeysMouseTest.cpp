/*
 * Checks the key tables, the text made from keys and characters, the input event constructors with
 * their queries, and the tracking of held keys. Most cases are plain input and result pairs, and
 * several are table driven. The last test is different: it runs one TKeysPressed object through a
 * sequence in which each step depends on the keys and characters left by the steps before, so its
 * order matters.
 */
#include "window/OstrelKeysMouse.h"

#include <gtest/gtest.h>

#include <string>

using namespace ostrel;

namespace {
constexpr TModifierKeys Ctrl{TModifierKey::mkCtrl};
constexpr TModifierKeys Shift{TModifierKey::mkShift};
constexpr TModifierKeys Alt{TModifierKey::mkAlt};
}  // namespace

TEST(OstrelKeysMouse, KeyNamesAndOrdinals) {
  // Ordinal is both the expected enumeration value and the index into the two name tables, so an
  // entry that shifts in any of them is caught.
  struct Case { TKey Key; int Ordinal; const char* Name; const char* Identifier; };
  const Case cases[] = {
      {TKey::keyNone, 0, "None", "keyNone"},
      {TKey::keyPrintScreen, 1, "Print Screen", "keyPrintScreen"},
      {TKey::keyBackSpace, 8, "BackSpace", "keyBackSpace"},
      {TKey::keyReserved_20, 20, "Reserved_20", "keyReserved_20"},
      {TKey::keyEscape, 27, "Escape", "keyEscape"},
      {TKey::keyArrowLeft, 37, "Left", "keyArrowLeft"},
      {TKey::key0, 48, "0", "key0"},
      {TKey::keyA, 65, "A", "keyA"},
      {TKey::keyZ, 90, "Z", "keyZ"},
      {TKey::keyLeftBracket, 91, "[", "keyLeftBracket"},
      {TKey::keyNumpadPlus, 107, "Numpad Plus", "keyNumpadPlus"},
      {TKey::keyF1, 112, "F1", "keyF1"},
      {TKey::keyF12, 123, "F12", "keyF12"},
      {TKey::keyNumpad9, 149, "Numpad 9", "keyNumpad9"},
      {TKey::keyNumpadPageDown, 152, "Numpad PageDown", "keyNumpadPageDown"},
      {TKey::keyNumpadDivide, 163, "Numpad Divide", "keyNumpadDivide"},
      {TKey::keyPadA, 164, "Pad A", "keyPadA"},
      {TKey::keyPadZR, 171, "Pad ZR", "keyPadZR"},
      {TKey::keyPadDown, 177, "Pad Down", "keyPadDown"},
      {TKey::keyComma, 188, "Comma", "keyComma"},
      {TKey::keyPeriod, 190, "Period", "keyPeriod"},
      {TKey::keyReserved_191, 191, "Reserved_191", "keyReserved_191"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.Key), c.Ordinal) << c.Name;
    EXPECT_STREQ(KeyNames[c.Ordinal], c.Name);
    EXPECT_STREQ(KeyIdentifiers[c.Ordinal], c.Identifier);
  }
  // The value 192 is one past the last ordinal in the table above; both it and -1 give an empty
  // name instead of indexing outside the array.
  EXPECT_EQ(KeyName(static_cast<TKey>(192)), "");
  EXPECT_EQ(KeyName(static_cast<TKey>(-1)), "");
  EXPECT_STREQ(MouseButtonNames[4], "extra2");
  EXPECT_STREQ(MouseWheelDirectionNames[3], "left");
}

TEST(OstrelKeysMouse, KeyToText) {
  // Without a key the modifiers are dropped as well.
  EXPECT_EQ(KeyToText(TKey::keyNone, Ctrl), "None");
  EXPECT_EQ(KeyToText(TKey::keyF4, Shift + Alt), "Shift+Alt+F4");
  // The text has a fixed order, Shift, Alt, then Ctrl, whatever order the set was built in.
  EXPECT_EQ(KeyToText(TKey::keyS, Ctrl + Shift), "Shift+Ctrl+S");
  // The last argument writes Ctrl as Command, in the same position.
  EXPECT_EQ(KeyToText(TKey::keyF4, Ctrl + Alt, true), "Alt+Command+F4");
  EXPECT_EQ(KeyToText(TKey::keyNumpadEnter), "Numpad Enter");
}

TEST(OstrelKeysMouse, CharToTextTable) {
  // Codes 1 to 26 read as Ctrl plus a letter: 3 + 64 is 67, "C", and 13 + 64 is 77, "M".
  // BackSpaceTabEnter names 8, 9 and 13 as keys instead. An upper case letter implies Shift, which
  // is not written twice when Mods holds it too.
  struct Case { char C; TModifierKeys Mods; bool BackSpaceTabEnter; bool Command; const char* Text; };
  const Case cases[] = {
      {'\0', Ctrl, false, false, "#0"},
      {'a', {}, false, false, "A"},
      {'A', {}, false, false, "Shift+A"},
      {'A', Shift, false, false, "Shift+A"},
      {'\x03', {}, false, false, "Ctrl+C"},
      {'\x03', {}, false, true, "Command+C"},
      {'\x08', {}, false, false, "Ctrl+H"},
      {'\x08', {}, true, false, "BackSpace"},
      {'\x09', {}, true, false, "Tab"},
      {'\r', {}, true, false, "Enter"},
      {'\r', {}, false, false, "Ctrl+M"},
      {'\r', Alt, true, false, "Alt+Enter"},
      {'\x1b', {}, false, false, "Esc"},
      {' ', {}, false, false, "Space"},
      {'\x7f', {}, false, false, "Delete"},
      {'+', Ctrl + Alt, false, false, "Alt+Ctrl++"},
      {'z', Shift, false, false, "Shift+Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CharToText(c.C, c.Mods, c.BackSpaceTabEnter, c.Command), c.Text)
        << static_cast<int>(c.C);
}

TEST(OstrelKeysMouse, KeyStringToText) {
  EXPECT_EQ(KeyStringToText(""), "none");
  EXPECT_EQ(KeyStringToText("a", Ctrl), "Ctrl+A");
  EXPECT_EQ(KeyStringToText("\x08", {}, true), "BackSpace");
  // Two bytes forming one UTF-8 character. Only single-byte strings are converted, so this one
  // comes back unchanged, as does "ab" below, which also loses its Ctrl.
  EXPECT_EQ(KeyStringToText("\xc4\x85"), "\xc4\x85");
  EXPECT_EQ(KeyStringToText("ab", Ctrl), "ab");
}

TEST(OstrelKeysMouse, EventConstructionAndQueries) {
  const TInputPressRelease key = InputKey(Vector2(1, 2), TKey::keyA, "a", Shift);
  EXPECT_TRUE(key.IsKey(TKey::keyA));
  EXPECT_FALSE(key.IsKey(TKey::keyB));
  // Asking for keyNone is false for any event here, so an unassigned shortcut cannot match by
  // accident.
  EXPECT_FALSE(key.IsKey(TKey::keyNone));
  EXPECT_TRUE(key.IsKeyString("a"));
  EXPECT_FALSE(key.IsKeyString(""));
  EXPECT_EQ(key.KeyCharacter(), 'a');
  EXPECT_EQ(key.MouseWheel(), TMouseWheelDirection::mwNone);
  EXPECT_EQ(key.FingerIndex, 0u);
  EXPECT_EQ(key.ModifiersDown, Shift);

  // A character code 0 never matches, not even an event that carries it.
  const TInputPressRelease zero = InputKey(TVector2(), TKey::keyNone, std::string(1, '\0'));
  EXPECT_FALSE(zero.IsKeyString(std::string(1, '\0')));
  EXPECT_FALSE(zero.IsKey(TKey::keyNone));
  // A string longer than one byte has no single character, so the result is the zero character
  // rather than the first letter.
  EXPECT_EQ(InputKey(TVector2(), TKey::keyA, "ab").KeyCharacter(), '\0');

  const TInputPressRelease button = InputMouseButton(Vector2(5, 6), TOstrelMouseButton::buttonRight, 3);
  EXPECT_TRUE(button.IsMouseButton(TOstrelMouseButton::buttonRight));
  EXPECT_FALSE(button.IsMouseButton(TOstrelMouseButton::buttonLeft));
  EXPECT_FALSE(button.IsKey(TKey::keyNone));
  EXPECT_EQ(button.FingerIndex, 3u);
  EXPECT_TRUE(button.KeyString.empty());

  // Only the sign of the scroll picks the direction: -2 on the vertical axis means down.
  const TInputPressRelease wheel = InputMouseWheel(TVector2(), -2, true);
  EXPECT_TRUE(wheel.IsMouseWheel(TMouseWheelDirection::mwDown));
  EXPECT_FALSE(wheel.IsMouseButton(TOstrelMouseButton::buttonLeft));

  const TInputMotion motion =
      InputMotion(Vector2(1, 1), Vector2(2, 3), {TOstrelMouseButton::buttonLeft}, 1);
  // The arguments are the old position followed by the new one, and Position holds the new one,
  // (2, 3).
  EXPECT_EQ(motion.Position.Y(), 3);
  EXPECT_TRUE(motion.Pressed.Contains(TOstrelMouseButton::buttonLeft));
}

TEST(OstrelKeysMouse, WheelDirectionFromScroll) {
  EXPECT_EQ(WheelDirectionFromScroll(1, true), TMouseWheelDirection::mwUp);
  EXPECT_EQ(WheelDirectionFromScroll(1, false), TMouseWheelDirection::mwLeft);
  // Only values above zero count as up or left, so zero falls to the other side.
  EXPECT_EQ(WheelDirectionFromScroll(0, true), TMouseWheelDirection::mwDown);
  EXPECT_EQ(WheelDirectionFromScroll(-1, false), TMouseWheelDirection::mwRight);
  // Comparisons with NaN are false, so it ends up where zero does.
  EXPECT_EQ(WheelDirectionFromScroll(NAN, true), TMouseWheelDirection::mwDown);
}

TEST(OstrelKeysMouse, KeysPressedPairsKeysAndCharacters) {
  TKeysPressed p;
  // An empty string records a held key that has no character.
  p.KeyDown(TKey::keyShift, "");
  p.KeyDown(TKey::keyA, "a");
  EXPECT_TRUE(p.Keys(TKey::keyA));
  EXPECT_TRUE(p[TKey::keyShift]);
  EXPECT_TRUE(p.KeyStringPressed("a"));
  EXPECT_FALSE(p.KeyStringPressed("ab"));
  EXPECT_EQ(p.Modifiers(), Shift);
  EXPECT_EQ(KeysPressedModifiers(&p), Shift);
  // A null pointer is accepted and means that no modifiers are held.
  EXPECT_EQ(KeysPressedModifiers(nullptr), TModifierKeys());

  // Auto-repeat with another character keeps the first pairing.
  p.KeyDown(TKey::keyA, "A");
  EXPECT_EQ(p.KeysToCharacters(TKey::keyA), 'a');
  EXPECT_FALSE(p.Characters('A'));

  // Another key takes the character over (layout change): keyA stays down without it.
  p.KeyDown(TKey::keyB, "a");
  EXPECT_EQ(p.CharactersToKeys('a'), TKey::keyB);
  EXPECT_EQ(p.KeysToCharacters(TKey::keyA), '\0');
  EXPECT_TRUE(p.Keys(TKey::keyA));
  // KeyUp returns the character it released. keyB owns "a" by now, so releasing keyA returns
  // nothing and must leave "a" pressed.
  EXPECT_EQ(p.KeyUp(TKey::keyA), "");
  EXPECT_TRUE(p.Characters('a'));
  EXPECT_EQ(p.KeyUp(TKey::keyB), "a");
  EXPECT_FALSE(p.Characters('a'));

  // Characters without a key are not tracked; keys outside the enumeration are ignored.
  p.KeyDown(TKey::keyNone, "x");
  EXPECT_FALSE(p.Characters('x'));
  // The value 500 lies outside the enumeration, so neither the key nor its character may be
  // stored.
  p.KeyDown(static_cast<TKey>(500), "y");
  EXPECT_FALSE(p.Characters('y'));
  EXPECT_FALSE(p.Keys(static_cast<TKey>(500)));
  EXPECT_EQ(p.KeyUp(static_cast<TKey>(-3)), "");

  // Shift has been held since the first step and was never released, so the checks below show that
  // Clear drops it from both the keys and the modifiers.
  p.Clear();
  EXPECT_FALSE(p.Keys(TKey::keyShift));
  EXPECT_EQ(p.Modifiers(), TModifierKeys());
}
