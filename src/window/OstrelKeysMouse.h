// The platform-neutral vocabulary of input: keys with their display names, modifier keys,
// mouse buttons, wheel directions and cursor shapes; the press/release and motion records
// that every user-interface element receives; the table of keys and characters held down;
// and the texts that name keys and characters for people ("Shift+Ctrl+S").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Keys

// A key of the keyboard (or of a game pad). The ordinals are fixed: many equal the usual
// virtual-key codes (letters, digits, function keys), the keyReserved_N values only keep the
// numbering and are never produced. The identifiers are written by name into design files.
enum class TKey : int32_t {
  keyNone = 0,
  keyPrintScreen = 1,
  keyCapsLock = 2,
  keyScrollLock = 3,
  keyNumLock = 4,
  keyPause = 5,
  keyApostrophe = 6,
  keySemicolon = 7,
  keyBackSpace = 8,
  keyTab = 9,
  keySlash = 10,
  keyBackQuote = 11,
  keyMinus = 12,
  keyEnter = 13,
  keyEqual = 14,
  keyBackSlash = 15,
  keyShift = 16,
  keyCtrl = 17,
  keyAlt = 18,
  keyPlus = 19,
  keyReserved_20 = 20,
  keyReserved_21 = 21,
  keyReserved_22 = 22,
  keyReserved_23 = 23,
  keyReserved_24 = 24,
  keyReserved_25 = 25,
  keyReserved_26 = 26,
  keyEscape = 27,
  keyReserved_28 = 28,
  keyReserved_29 = 29,
  keyReserved_30 = 30,
  keyReserved_31 = 31,
  keySpace = 32,
  keyPageUp = 33,
  keyPageDown = 34,
  keyEnd = 35,
  keyHome = 36,
  keyArrowLeft = 37,
  keyArrowUp = 38,
  keyArrowRight = 39,
  keyArrowDown = 40,
  keyReserved_41 = 41,
  keyReserved_42 = 42,
  keyReserved_43 = 43,
  keyReserved_44 = 44,
  keyInsert = 45,
  keyDelete = 46,
  keyReserved_47 = 47,
  key0 = 48,
  key1 = 49,
  key2 = 50,
  key3 = 51,
  key4 = 52,
  key5 = 53,
  key6 = 54,
  key7 = 55,
  key8 = 56,
  key9 = 57,
  keyReserved_58 = 58,
  keyReserved_59 = 59,
  keyReserved_60 = 60,
  keyReserved_61 = 61,
  keyReserved_62 = 62,
  keyReserved_63 = 63,
  keyReserved_64 = 64,
  keyA = 65,
  keyB = 66,
  keyC = 67,
  keyD = 68,
  keyE = 69,
  keyF = 70,
  keyG = 71,
  keyH = 72,
  keyI = 73,
  keyJ = 74,
  keyK = 75,
  keyL = 76,
  keyM = 77,
  keyN = 78,
  keyO = 79,
  keyP = 80,
  keyQ = 81,
  keyR = 82,
  keyS = 83,
  keyT = 84,
  keyU = 85,
  keyV = 86,
  keyW = 87,
  keyX = 88,
  keyY = 89,
  keyZ = 90,
  keyLeftBracket = 91,
  keyReserved_92 = 92,
  keyRightBracket = 93,
  keyReserved_94 = 94,
  keyReserved_95 = 95,
  keyReserved_96 = 96,
  keyReserved_97 = 97,
  keyReserved_98 = 98,
  keyReserved_99 = 99,
  keyReserved_100 = 100,
  keyReserved_101 = 101,
  keyReserved_102 = 102,
  keyReserved_103 = 103,
  keyReserved_104 = 104,
  keyReserved_105 = 105,
  keyReserved_106 = 106,
  keyNumpadPlus = 107,
  keyReserved_108 = 108,
  keyNumpadMinus = 109,
  keyReserved_110 = 110,
  keyReserved_111 = 111,
  keyF1 = 112,
  keyF2 = 113,
  keyF3 = 114,
  keyF4 = 115,
  keyF5 = 116,
  keyF6 = 117,
  keyF7 = 118,
  keyF8 = 119,
  keyF9 = 120,
  keyF10 = 121,
  keyF11 = 122,
  keyF12 = 123,
  keyReserved_124 = 124,
  keyReserved_125 = 125,
  keyReserved_126 = 126,
  keyReserved_127 = 127,
  keyReserved_128 = 128,
  keyReserved_129 = 129,
  keyReserved_130 = 130,
  keyReserved_131 = 131,
  keyReserved_132 = 132,
  keyReserved_133 = 133,
  keyReserved_134 = 134,
  keyReserved_135 = 135,
  keyReserved_136 = 136,
  keyReserved_137 = 137,
  keyReserved_138 = 138,
  keyReserved_139 = 139,
  keyNumpad0 = 140,
  keyNumpad1 = 141,
  keyNumpad2 = 142,
  keyNumpad3 = 143,
  keyNumpad4 = 144,
  keyNumpad5 = 145,
  keyNumpad6 = 146,
  keyNumpad7 = 147,
  keyNumpad8 = 148,
  keyNumpad9 = 149,
  keyNumpadEnd = 150,
  keyNumpadDown = 151,
  keyNumpadPageDown = 152,
  keyNumpadLeft = 153,
  keyNumpadBegin = 154,
  keyNumpadRight = 155,
  keyNumpadHome = 156,
  keyNumpadUp = 157,
  keyNumpadPageUp = 158,
  keyNumpadInsert = 159,
  keyNumpadDelete = 160,
  keyNumpadEnter = 161,
  keyNumpadMultiply = 162,
  keyNumpadDivide = 163,
  keyPadA = 164,
  keyPadB = 165,
  keyPadX = 166,
  keyPadY = 167,
  keyPadL = 168,
  keyPadR = 169,
  keyPadZL = 170,
  keyPadZR = 171,
  keyPadPlus = 172,
  keyPadMinus = 173,
  keyPadLeft = 174,
  keyPadUp = 175,
  keyPadRight = 176,
  keyPadDown = 177,
  keyReserved_178 = 178,
  keyReserved_179 = 179,
  keyReserved_180 = 180,
  keyReserved_181 = 181,
  keyReserved_182 = 182,
  keyReserved_183 = 183,
  keyReserved_184 = 184,
  keyReserved_185 = 185,
  keyReserved_186 = 186,
  keyReserved_187 = 187,
  keyComma = 188,
  keyReserved_189 = 189,
  keyPeriod = 190,
  keyReserved_191 = 191,
};

inline constexpr int KeyCount = 192;

// True for the ordinals 0..191 (a TKey made from an integer may be outside).
constexpr bool IsValidKey(TKey key) {
  return static_cast<int32_t>(key) >= 0 && static_cast<int32_t>(key) < KeyCount;
}

// Display name of each key by ordinal ("None", "Print Screen", "A", "Numpad 0", "[" ...).
extern const char* const KeyNames[KeyCount];
// The identifier of each key by ordinal ("keyNone", "keyPrintScreen" ...).
extern const char* const KeyIdentifiers[KeyCount];

// The display name of a key; "" for a value outside the enumeration.
std::string KeyName(TKey key);

// ---------------------------------------------------------------------------------------------
// Modifiers, mouse buttons, wheel, cursors

enum class TModifierKey { mkCtrl, mkShift, mkAlt };
// Bit 0 Ctrl, bit 1 Shift, bit 2 Alt.
using TModifierKeys = TEnumSet<TModifierKey>;
// The key of each modifier, in the order mkCtrl, mkShift, mkAlt.
inline constexpr TKey ModifierToKey[3] = {TKey::keyCtrl, TKey::keyShift, TKey::keyAlt};

enum class TOstrelMouseButton { buttonLeft, buttonMiddle, buttonRight, buttonExtra1, buttonExtra2 };
using TOstrelMouseButtons = TEnumSet<TOstrelMouseButton>;
// "left", "middle", "right", "extra1", "extra2".
extern const char* const MouseButtonNames[5];

enum class TMouseWheelDirection { mwNone, mwUp, mwDown, mwLeft, mwRight };
// "none", "up", "down", "left", "right".
extern const char* const MouseWheelDirectionNames[5];

// Cursor shapes. mcDefault: no preference, something behind decides; mcNone hides the cursor;
// mcForceNone hides it even when an element in front asks for another shape.
enum class TMouseCursor {
  mcDefault, mcNone, mcForceNone, mcCustom, mcStandard, mcWait, mcText, mcHand,
  mcResizeVertical, mcResizeHorizontal, mcResizeTopLeft, mcResizeTop, mcResizeTopRight,
  mcResizeLeft, mcResizeRight, mcResizeBottomLeft, mcResizeBottom, mcResizeBottomRight
};

// ---------------------------------------------------------------------------------------------
// Events

enum class TInputPressReleaseType : int32_t { itKey, itMouseButton, itMouseWheel };

// A key, mouse-button or wheel press or release, as every element receives it.
struct TInputPressRelease {
  TInputPressReleaseType EventType = TInputPressReleaseType::itKey;
  // For itKey: the key; keyNone when the key has no TKey value.
  TKey Key = TKey::keyNone;
  // The text the key produced (UTF-8, usually one byte); empty when none.
  std::string KeyString;
  TModifierKeys ModifiersDown;
  // The press is an auto-repeat (set by the window).
  bool KeyRepeated = false;
  TOstrelMouseButton MouseButton = TOstrelMouseButton::buttonLeft;
  // Pointer index: 0 for the mouse and for every key and wheel event.
  uint32_t FingerIndex = 0;
  // Pointer position in container pixels, origin bottom-left.
  TVector2 Position;
  // For itMouseWheel: the amount; its sign gives the direction.
  float MouseWheelScroll = 0;
  // The wheel moved vertically (false: horizontally).
  bool MouseWheelVertical = false;

  // The wheel direction for itMouseWheel (WheelDirectionFromScroll), mwNone otherwise.
  TMouseWheelDirection MouseWheel() const;
  // A key event of `key` (never true for keyNone).
  bool IsKey(TKey key) const;
  // A key event whose KeyString equals `s` byte for byte; `s` empty or the single character
  // code 0 never matches.
  bool IsKeyString(std::string_view s) const;
  bool IsMouseButton(TOstrelMouseButton button) const;
  bool IsMouseWheel(TMouseWheelDirection wheel) const;
  // The single byte of KeyString when it has exactly one, else 0.
  char KeyCharacter() const;
};

// A pointer motion.
struct TInputMotion {
  TVector2 OldPosition;
  TVector2 Position;
  // The buttons held.
  TOstrelMouseButtons Pressed;
  uint32_t FingerIndex = 0;
};

// Event records with every other field zero, false, empty or keyNone.
TInputPressRelease InputKey(const TVector2& position, TKey key, std::string_view keyString,
                            TModifierKeys modifiersDown = {});
TInputPressRelease InputMouseButton(const TVector2& position, TOstrelMouseButton mouseButton,
                                    uint32_t fingerIndex, TModifierKeys modifiersDown = {});
TInputPressRelease InputMouseWheel(const TVector2& position, float scroll, bool vertical,
                                   TModifierKeys modifiersDown = {});
TInputMotion InputMotion(const TVector2& oldPosition, const TVector2& position,
                         TOstrelMouseButtons pressed, uint32_t fingerIndex);

// Scroll > 0: mwUp (vertical) or mwLeft; otherwise (zero, negative, NaN): mwDown or mwRight.
TMouseWheelDirection WheelDirectionFromScroll(float scroll, bool vertical);

// ---------------------------------------------------------------------------------------------
// Keys held down

// Which keys and single-byte characters are down, and which character each held key
// produced. Invariant: KeysToCharacters(K) is C (C != 0) exactly when CharactersToKeys(C)
// is K (K != keyNone), and then Characters(C) is true.
class TKeysPressed {
public:
  TKeysPressed() { Clear(); }

  // Whether the key is down (false for a value outside the enumeration).
  bool Keys(TKey key) const { return IsValidKey(key) && FKeys[static_cast<int>(key)]; }
  bool operator[](TKey key) const { return Keys(key); }
  bool Characters(unsigned char c) const { return FCharacters[c]; }
  // The character a held key produced, 0 when none.
  char KeysToCharacters(TKey key) const {
    return IsValidKey(key) ? FKeysToCharacters[static_cast<int>(key)] : '\0';
  }
  // The key that produced a held character, keyNone when none.
  TKey CharactersToKeys(unsigned char c) const { return FCharactersToKeys[c]; }

  // True only when `s` has exactly one byte and that character is down.
  bool KeyStringPressed(std::string_view s) const;
  // The modifiers whose key is down.
  TModifierKeys Modifiers() const;

  // Records a press of `key` that produced `keyString`. A key that already produced a
  // character (auto-repeat) keeps its first pairing; a character taken over by another key
  // leaves the old key down but without a character. Characters without a key are not
  // tracked; values outside the enumeration are ignored.
  void KeyDown(TKey key, std::string_view keyString);
  // Records a release; returns the one-byte string of the character that the key produced
  // when pressed (empty when none), so the release reports what its press produced.
  std::string KeyUp(TKey key);
  // Everything up.
  void Clear();

private:
  char FKeysToCharacters[KeyCount];
  TKey FCharactersToKeys[256];
  bool FKeys[KeyCount];
  bool FCharacters[256];
};

// The modifiers of `pressed`; none for null.
TModifierKeys KeysPressedModifiers(const TKeysPressed* pressed);

// ---------------------------------------------------------------------------------------------
// Texts for people

// "None" for keyNone (modifiers ignored); otherwise "Shift+", "Alt+", then "Command+"
// (ctrlIsCommand) or "Ctrl+" for the modifiers held, followed by the key's display name.
std::string KeyToText(TKey key, TModifierKeys modifiers = {}, bool ctrlIsCommand = false);
// The text of a character: "#0" for code 0; the codes 1..26 read as Ctrl with a letter
// (except 8, 9, 13 with backSpaceTabEnterString, which read "BackSpace", "Tab", "Enter");
// upper-case letters add Shift; 27 "Esc", 32 "Space", 127 "Delete", lower-case letters
// upper-cased, any other byte itself.
std::string CharToText(char c, TModifierKeys modifiers = {}, bool backSpaceTabEnterString = false,
                       bool ctrlIsCommand = false);
// "none" for an empty string, CharToText of a single byte, a longer string unchanged.
std::string KeyStringToText(std::string_view keyString, TModifierKeys modifiers = {},
                            bool backSpaceTabEnterString = false, bool ctrlIsCommand = false);

}  // namespace ostrel
