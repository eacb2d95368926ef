/*
 * Implements the input vocabulary: name tables indexed by enum ordinal, event records with their
 * tests, the state of held keys, and readable shortcut texts. Factory functions fill a record for
 * one kind of event, and its query methods check EventType first where a field's default value
 * could otherwise match. TKeysPressed links keys and characters through four arrays that KeyDown,
 * KeyUp and Clear must change together. The text functions build a modifier prefix through one
 * shared helper, then append a key name or character.
 */
#include "window/OstrelKeysMouse.h"

#include <algorithm>

namespace ostrel {

// Position is the only link to TKey, so an entry must sit at its ordinal: "A" is entry 65 because
// keyA is 65. An entry too many fails to compile, but one too few compiles and leaves null
// pointers at the end, from which KeyName would build a string.
const char* const KeyNames[KeyCount] = {
    "None", "Print Screen", "Caps Lock", "Scroll Lock", "Num Lock", "Pause", "Apostrophe",
    "Semicolon", "BackSpace", "Tab", "Slash", "BackQuote", "Minus", "Enter", "Equal", "BackSlash",
    "Shift", "Ctrl", "Alt", "Plus", "Reserved_20", "Reserved_21", "Reserved_22", "Reserved_23",
    "Reserved_24", "Reserved_25", "Reserved_26", "Escape", "Reserved_28", "Reserved_29",
    "Reserved_30", "Reserved_31", "Space", "Page Up", "Page Down", "End", "Home", "Left", "Up",
    "Right", "Down", "Reserved_41", "Reserved_42", "Reserved_43", "Reserved_44", "Insert",
    "Delete", "Reserved_47", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "Reserved_58",
    "Reserved_59", "Reserved_60", "Reserved_61", "Reserved_62", "Reserved_63", "Reserved_64", "A",
    "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
    "U", "V", "W", "X", "Y", "Z", "[", "Reserved_92", "]", "Reserved_94", "Reserved_95",
    "Reserved_96", "Reserved_97", "Reserved_98", "Reserved_99", "Reserved_100", "Reserved_101",
    "Reserved_102", "Reserved_103", "Reserved_104", "Reserved_105", "Reserved_106", "Numpad Plus",
    "Reserved_108", "Numpad Minus", "Reserved_110", "Reserved_111", "F1", "F2", "F3", "F4", "F5",
    "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Reserved_124", "Reserved_125", "Reserved_126",
    "Reserved_127", "Reserved_128", "Reserved_129", "Reserved_130", "Reserved_131",
    "Reserved_132", "Reserved_133", "Reserved_134", "Reserved_135", "Reserved_136",
    "Reserved_137", "Reserved_138", "Reserved_139", "Numpad 0", "Numpad 1", "Numpad 2",
    "Numpad 3", "Numpad 4", "Numpad 5", "Numpad 6", "Numpad 7", "Numpad 8", "Numpad 9",
    "Numpad End", "Numpad Down", "Numpad PageDown", "Numpad Left", "Numpad Begin", "Numpad Right",
    "Numpad Home", "Numpad Up", "Numpad PageUp", "Numpad Insert", "Numpad Delete", "Numpad Enter",
    "Numpad Multiply", "Numpad Divide", "Pad A", "Pad B", "Pad X", "Pad Y", "Pad L", "Pad R",
    "Pad ZL", "Pad ZR", "Pad Plus", "Pad Minus", "Pad Left", "Pad Up", "Pad Right", "Pad Down",
    "Reserved_178", "Reserved_179", "Reserved_180", "Reserved_181", "Reserved_182",
    "Reserved_183", "Reserved_184", "Reserved_185", "Reserved_186", "Reserved_187", "Comma",
    "Reserved_189", "Period", "Reserved_191",
};

// Same order as KeyNames, but with the spelling of the enumerators: ordinal 37 is "keyArrowLeft"
// here and "Left" there, 91 is "keyLeftBracket" here and "[" there. A new key has to be entered in
// both tables.
const char* const KeyIdentifiers[KeyCount] = {
    "keyNone", "keyPrintScreen", "keyCapsLock", "keyScrollLock", "keyNumLock", "keyPause",
    "keyApostrophe", "keySemicolon", "keyBackSpace", "keyTab", "keySlash", "keyBackQuote",
    "keyMinus", "keyEnter", "keyEqual", "keyBackSlash", "keyShift", "keyCtrl", "keyAlt",
    "keyPlus", "keyReserved_20", "keyReserved_21", "keyReserved_22", "keyReserved_23",
    "keyReserved_24", "keyReserved_25", "keyReserved_26", "keyEscape", "keyReserved_28",
    "keyReserved_29", "keyReserved_30", "keyReserved_31", "keySpace", "keyPageUp", "keyPageDown",
    "keyEnd", "keyHome", "keyArrowLeft", "keyArrowUp", "keyArrowRight", "keyArrowDown",
    "keyReserved_41", "keyReserved_42", "keyReserved_43", "keyReserved_44", "keyInsert",
    "keyDelete", "keyReserved_47", "key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7",
    "key8", "key9", "keyReserved_58", "keyReserved_59", "keyReserved_60", "keyReserved_61",
    "keyReserved_62", "keyReserved_63", "keyReserved_64", "keyA", "keyB", "keyC", "keyD", "keyE",
    "keyF", "keyG", "keyH", "keyI", "keyJ", "keyK", "keyL", "keyM", "keyN", "keyO", "keyP",
    "keyQ", "keyR", "keyS", "keyT", "keyU", "keyV", "keyW", "keyX", "keyY", "keyZ",
    "keyLeftBracket", "keyReserved_92", "keyRightBracket", "keyReserved_94", "keyReserved_95",
    "keyReserved_96", "keyReserved_97", "keyReserved_98", "keyReserved_99", "keyReserved_100",
    "keyReserved_101", "keyReserved_102", "keyReserved_103", "keyReserved_104", "keyReserved_105",
    "keyReserved_106", "keyNumpadPlus", "keyReserved_108", "keyNumpadMinus", "keyReserved_110",
    "keyReserved_111", "keyF1", "keyF2", "keyF3", "keyF4", "keyF5", "keyF6", "keyF7", "keyF8",
    "keyF9", "keyF10", "keyF11", "keyF12", "keyReserved_124", "keyReserved_125",
    "keyReserved_126", "keyReserved_127", "keyReserved_128", "keyReserved_129", "keyReserved_130",
    "keyReserved_131", "keyReserved_132", "keyReserved_133", "keyReserved_134", "keyReserved_135",
    "keyReserved_136", "keyReserved_137", "keyReserved_138", "keyReserved_139", "keyNumpad0",
    "keyNumpad1", "keyNumpad2", "keyNumpad3", "keyNumpad4", "keyNumpad5", "keyNumpad6",
    "keyNumpad7", "keyNumpad8", "keyNumpad9", "keyNumpadEnd", "keyNumpadDown",
    "keyNumpadPageDown", "keyNumpadLeft", "keyNumpadBegin", "keyNumpadRight", "keyNumpadHome",
    "keyNumpadUp", "keyNumpadPageUp", "keyNumpadInsert", "keyNumpadDelete", "keyNumpadEnter",
    "keyNumpadMultiply", "keyNumpadDivide", "keyPadA", "keyPadB", "keyPadX", "keyPadY", "keyPadL",
    "keyPadR", "keyPadZL", "keyPadZR", "keyPadPlus", "keyPadMinus", "keyPadLeft", "keyPadUp",
    "keyPadRight", "keyPadDown", "keyReserved_178", "keyReserved_179", "keyReserved_180",
    "keyReserved_181", "keyReserved_182", "keyReserved_183", "keyReserved_184", "keyReserved_185",
    "keyReserved_186", "keyReserved_187", "keyComma", "keyReserved_189", "keyPeriod",
    "keyReserved_191",
};

// Indexed by the ordinal of TOstrelMouseButton, so reordering that enum means reordering these
// names.
const char* const MouseButtonNames[5] = {"left", "middle", "right", "extra1", "extra2"};
const char* const MouseWheelDirectionNames[5] = {"none", "up", "down", "left", "right"};

// The range check comes before the table access because a TKey cast from an integer, such as 200,
// would index past the 192 entries.
std::string KeyName(TKey key) {
  return IsValidKey(key) ? std::string(KeyNames[static_cast<int>(key)]) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Events

TMouseWheelDirection TInputPressRelease::MouseWheel() const {
  // Without this test a key or button record, whose scroll is 0 by default, would be reported as a
  // downward or rightward wheel turn.
  if (EventType != TInputPressReleaseType::itMouseWheel) return TMouseWheelDirection::mwNone;
  return WheelDirectionFromScroll(MouseWheelScroll, MouseWheelVertical);
}

// A key event may carry keyNone when only its text is known; the first test keeps IsKey(keyNone)
// from matching such events.
bool TInputPressRelease::IsKey(TKey key) const {
  return key != TKey::keyNone && EventType == TInputPressReleaseType::itKey && Key == key;
}

bool TInputPressRelease::IsKeyString(std::string_view s) const {
  // Folds the one-character string holding code 0 into the empty string, so that the single
  // emptiness test below rejects both forms of "no text".
  if (s.size() == 1 && s[0] == '\0') s = {};
  return !s.empty() && EventType == TInputPressReleaseType::itKey && KeyString == s;
}

// The event type must be tested because MouseButton defaults to buttonLeft; otherwise each key or
// wheel record built here would match the left button.
bool TInputPressRelease::IsMouseButton(TOstrelMouseButton button) const {
  return EventType == TInputPressReleaseType::itMouseButton && MouseButton == button;
}

// MouseWheel() gives mwNone for other event types, so the type test is what makes
// IsMouseWheel(mwNone) false for them. For wheel events the direction is never mwNone either, so
// that argument matches nothing.
bool TInputPressRelease::IsMouseWheel(TMouseWheelDirection wheel) const {
  return EventType == TInputPressReleaseType::itMouseWheel && MouseWheel() == wheel;
}

// Counts bytes, not letters: a character outside ASCII takes two or more bytes in UTF-8 and
// therefore gives 0.
char TInputPressRelease::KeyCharacter() const {
  return KeyString.size() == 1 ? KeyString[0] : '\0';
}

TInputPressRelease InputKey(const TVector2& position, TKey key, std::string_view keyString,
                            TModifierKeys modifiersDown) {
  TInputPressRelease r;
  r.EventType = TInputPressReleaseType::itKey;
  r.Position = position;
  r.Key = key;
  // Copies the text, so the record stays valid after the buffer behind the view is gone.
  r.KeyString = std::string(keyString);
  r.ModifiersDown = modifiersDown;
  return r;
}

TInputPressRelease InputMouseButton(const TVector2& position, TOstrelMouseButton mouseButton,
                                    uint32_t fingerIndex, TModifierKeys modifiersDown) {
  TInputPressRelease r;
  r.EventType = TInputPressReleaseType::itMouseButton;
  r.Position = position;
  r.MouseButton = mouseButton;
  r.FingerIndex = fingerIndex;
  r.ModifiersDown = modifiersDown;
  return r;
}

// FingerIndex keeps its default 0. The direction is not stored; MouseWheel() derives it from the
// scroll and the vertical flag on each call.
TInputPressRelease InputMouseWheel(const TVector2& position, float scroll, bool vertical,
                                   TModifierKeys modifiersDown) {
  TInputPressRelease r;
  r.EventType = TInputPressReleaseType::itMouseWheel;
  r.Position = position;
  r.MouseWheelScroll = scroll;
  r.MouseWheelVertical = vertical;
  r.ModifiersDown = modifiersDown;
  return r;
}

TInputMotion InputMotion(const TVector2& oldPosition, const TVector2& position,
                         TOstrelMouseButtons pressed, uint32_t fingerIndex) {
  TInputMotion r;
  r.OldPosition = oldPosition;
  r.Position = position;
  r.Pressed = pressed;
  r.FingerIndex = fingerIndex;
  return r;
}

// Has no mwNone result: a scroll of -1 gives mwDown when vertical and mwRight when horizontal.
TMouseWheelDirection WheelDirectionFromScroll(float scroll, bool vertical) {
  if (scroll > 0) return vertical ? TMouseWheelDirection::mwUp : TMouseWheelDirection::mwLeft;
  return vertical ? TMouseWheelDirection::mwDown : TMouseWheelDirection::mwRight;
}

// ---------------------------------------------------------------------------------------------
// Keys held down

bool TKeysPressed::KeyStringPressed(std::string_view s) const {
  // The cast matters where char is signed: a byte of 128 or more would otherwise become a negative
  // index. Code 0 gives false, since KeyDown never marks it as held.
  return s.size() == 1 && FCharacters[static_cast<unsigned char>(s[0])];
}

// Derived from the held keys on each call, so it follows KeyDown and KeyUp of the three modifier
// keys with no state of its own.
TModifierKeys TKeysPressed::Modifiers() const {
  TModifierKeys r;
  if (Keys(TKey::keyCtrl)) r.Include(TModifierKey::mkCtrl);
  if (Keys(TKey::keyShift)) r.Include(TModifierKey::mkShift);
  if (Keys(TKey::keyAlt)) r.Include(TModifierKey::mkAlt);
  return r;
}

void TKeysPressed::KeyDown(TKey key, std::string_view keyString) {
  if (!IsValidKey(key)) return;
  const int k = static_cast<int>(key);
  // Marked before the character is examined, so keys that produce no text, such as arrows, still
  // count as held.
  if (key != TKey::keyNone) FKeys[k] = true;
  // Empty and multi-byte texts both become 0, meaning no character to pair; the key itself is
  // still recorded.
  const unsigned char c = keyString.size() == 1 ? static_cast<unsigned char>(keyString[0]) : 0;
  // The last test keeps the first pairing: if A went down as "A" and repeats as "a" after Shift is
  // released, KeyUp still returns "A".
  if (key == TKey::keyNone || c == 0 || FKeysToCharacters[k] != '\0') return;
  const TKey old = FCharactersToKeys[c];
  if (old != TKey::keyNone) {
    // Unlinks the earlier key. If keyEnter and then keyNumpadEnter both produce code 13, releasing
    // keyEnter must not clear the character, which now belongs to keyNumpadEnter. FCharacters[13]
    // is already true and stays so.
    FKeysToCharacters[static_cast<int>(old)] = '\0';
    FCharactersToKeys[c] = TKey::keyNone;
  } else {
    FCharacters[c] = true;
  }
  // Both directions are written together; KeyUp finds the character through the first array and
  // clears the second by it.
  FKeysToCharacters[k] = static_cast<char>(c);
  FCharactersToKeys[c] = key;
}

std::string TKeysPressed::KeyUp(TKey key) {
  std::string keyString;
  if (!IsValidKey(key)) return keyString;
  const int k = static_cast<int>(key);
  // Read before the pairing is erased below. It is 0 if the key produced no character or lost it
  // to another key; then only the key's own flag is cleared and the result is empty.
  const unsigned char c = static_cast<unsigned char>(FKeysToCharacters[k]);
  if (c != 0) {
    FCharacters[c] = false;
    FCharactersToKeys[c] = TKey::keyNone;
    FKeysToCharacters[k] = '\0';
    keyString.assign(1, static_cast<char>(c));
  }
  FKeys[k] = false;
  return keyString;
}

// The arrays have no initialisers, so the constructor relies on this call for their first values.
// All four are reset together to keep the pairing invariant; unlike KeyUp, nothing reports the
// characters dropped.
void TKeysPressed::Clear() {
  std::fill(std::begin(FKeysToCharacters), std::end(FKeysToCharacters), '\0');
  std::fill(std::begin(FCharactersToKeys), std::end(FCharactersToKeys), TKey::keyNone);
  std::fill(std::begin(FKeys), std::end(FKeys), false);
  std::fill(std::begin(FCharacters), std::end(FCharacters), false);
}

TModifierKeys KeysPressedModifiers(const TKeysPressed* pressed) {
  return pressed ? pressed->Modifiers() : TModifierKeys();
}

// ---------------------------------------------------------------------------------------------
// Texts for people

namespace {

// The flags shift and ctrl add a modifier implied by the character itself. They are combined with
// the held set by "or", so a prefix appears once even when both apply: 'A' with mkShift gives
// "Shift+A".
void AppendModifiers(std::string& r, TModifierKeys modifiers, bool shift, bool ctrl,
                     bool ctrlIsCommand) {
  if (shift || modifiers.Contains(TModifierKey::mkShift)) r += "Shift+";
  if (modifiers.Contains(TModifierKey::mkAlt)) r += "Alt+";
  if (ctrl || modifiers.Contains(TModifierKey::mkCtrl)) r += ctrlIsCommand ? "Command+" : "Ctrl+";
}

}  // namespace

std::string KeyToText(TKey key, TModifierKeys modifiers, bool ctrlIsCommand) {
  // Returns before the prefixes are added, so a missing shortcut never reads "Ctrl+None".
  if (key == TKey::keyNone) return KeyNames[0];
  std::string r;
  AppendModifiers(r, modifiers, false, false, ctrlIsCommand);
  r += KeyName(key);
  return r;
}

std::string CharToText(char ch, TModifierKeys modifiers, bool backSpaceTabEnterString,
                       bool ctrlIsCommand) {
  const unsigned char c = static_cast<unsigned char>(ch);
  if (c == 0) return "#0";
  const bool backSpaceTabEnter = c == 8 || c == 9 || c == 13;
  const bool control = c >= 1 && c <= 26 && !(backSpaceTabEnterString && backSpaceTabEnter);
  std::string r;
  AppendModifiers(r, modifiers, c >= 'A' && c <= 'Z', control, ctrlIsCommand);
  // Held modifiers are already in r, so code 9 with mkShift gives "Shift+Tab".
  if (backSpaceTabEnterString && backSpaceTabEnter) {
    r += c == 8 ? "BackSpace" : (c == 9 ? "Tab" : "Enter");
    return r;
  }
  // Maps control codes back to letters: 19 + 64 = 83 is 'S', giving "Ctrl+S", or "Shift+Ctrl+S"
  // with mkShift. Upper-case letters reach the last branch unchanged, their "Shift+" already
  // added, so 'a' reads "A" and 'A' reads "Shift+A".
  if (c >= 1 && c <= 26) r += static_cast<char>(c + 64);
  else if (c == 27) r += "Esc";
  else if (c == 32) r += "Space";
  else if (c >= 'a' && c <= 'z') r += static_cast<char>(c - 'a' + 'A');
  else if (c == 127) r += "Delete";
  else r += ch;
  return r;
}

std::string KeyStringToText(std::string_view keyString, TModifierKeys modifiers,
                            bool backSpaceTabEnterString, bool ctrlIsCommand) {
  if (keyString.empty()) return "none";
  if (keyString.size() == 1)
    return CharToText(keyString[0], modifiers, backSpaceTabEnterString, ctrlIsCommand);
  // The modifiers and both flags have no effect here; a multi-byte character held with Ctrl comes
  // back without a prefix.
  return std::string(keyString);
}

}  // namespace ostrel
