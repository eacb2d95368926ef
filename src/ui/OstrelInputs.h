// Configurable input bindings: a TInputShortcut holds up to two keys, one character, up to two
// mouse buttons and a wheel direction, each with a default that can be restored. It tells
// whether it is held now and whether an event matches it, and describes itself for people.
// Shortcuts of the global groups are also listed in the global registry, where scripts and
// help texts find them by name. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "window/OstrelKeysMouse.h"

namespace ostrel {

class TOstrelContainer;

// sgLocal: the shortcut belongs to its owner only; the others are also registered globally.
enum class TInputShortcutGroup { sgLocal, sgGroup1, sgGroup2, sgGroup3 };

// One input binding. Its published properties (Key1, Key2, KeyString, Character,
// MouseButtonUse, MouseButton, MouseButton2Use, MouseButton2, MouseWheel and the eight
// Default* ones) are all written to design files.
class TInputShortcut : public TComponent {
  OSTREL_CLASS(TInputShortcut, TComponent)
public:
  // An unnamed local shortcut without caption.
  explicit TInputShortcut(TComponent* owner);
  // Named `name` (EComponentError when not a valid identifier or taken in the owner). A
  // shortcut of a global group gets GlobalIndex = the count of GlobalInputShortcuts and is
  // added to it and to its group's list (when the registry still exists).
  TInputShortcut(TComponent* owner, const std::string& caption, const std::string& name,
                 TInputShortcutGroup group);
  // Leaves the global lists (so a global shortcut with an owner is freed once).
  ~TInputShortcut() override;

  // --- The current binding; each setter stores and then calls Changed (even for an equal
  // value) ---
  TKey Key1() const { return FKey1; }
  void SetKey1(TKey v);
  TKey Key2() const { return FKey2; }
  void SetKey2(TKey v);
  // A character (normally one byte); empty = not used.
  const std::string& KeyString() const { return FKeyString; }
  void SetKeyString(const std::string& v);
  // The byte of KeyString when it has exactly one, else 0. Setting 0 empties KeyString, any
  // other byte makes it that one-byte string.
  char Character() const;
  void SetCharacter(char c);
  bool MouseButtonUse() const { return FMouseButtonUse; }
  void SetMouseButtonUse(bool v);
  TOstrelMouseButton MouseButton() const { return FMouseButton; }
  void SetMouseButton(TOstrelMouseButton v);
  bool MouseButton2Use() const { return FMouseButton2Use; }
  void SetMouseButton2Use(bool v);
  TOstrelMouseButton MouseButton2() const { return FMouseButton2; }
  void SetMouseButton2(TOstrelMouseButton v);
  // mwNone = not used.
  TMouseWheelDirection MouseWheel() const { return FMouseWheel; }
  void SetMouseWheel(TMouseWheelDirection v);

  // --- Defaults (plain fields; MakeDefault copies them into the binding) ---
  TKey DefaultKey1 = TKey::keyNone;
  TKey DefaultKey2 = TKey::keyNone;
  std::string DefaultKeyString;
  bool DefaultMouseButtonUse = false;
  TOstrelMouseButton DefaultMouseButton = TOstrelMouseButton::buttonLeft;
  bool DefaultMouseButton2Use = false;
  TOstrelMouseButton DefaultMouseButton2 = TOstrelMouseButton::buttonLeft;
  TMouseWheelDirection DefaultMouseWheel = TMouseWheelDirection::mwNone;

  // Sets the defaults (a key string of the single character code 0 counts as empty; the
  // second button unused, left) and makes them current.
  void AssignDefault(TKey key1, TKey key2 = TKey::keyNone, std::string_view keyString = "",
                     bool mouseButtonUse = false,
                     TOstrelMouseButton mouseButton = TOstrelMouseButton::buttonLeft,
                     TMouseWheelDirection mouseWheel = TMouseWheelDirection::mwNone);
  // Copies the defaults into the binding, then calls Changed once.
  void MakeDefault();

  // Held now: a key or the character in `pressed` (when given), or a used button in
  // `mousePressed`.
  bool IsPressed(const TKeysPressed* pressed, TOstrelMouseButtons mousePressed) const;
  // The same with the container's pressed keys and buttons.
  bool IsPressed(TOstrelContainer& container) const;
  // `key` (not keyNone) is Key1 or Key2, or KeyString is not empty and equals `keyString` (the
  // single character code 0 counts as empty).
  bool IsKey(TKey key, std::string_view keyString) const;
  bool IsMouseButton(TOstrelMouseButton button) const;
  // `wheel` is not mwNone and equals MouseWheel.
  bool IsMouseWheel(TMouseWheelDirection wheel) const;
  // Whether a key, button or wheel event matches.
  bool IsEvent(const TInputPressRelease& event) const;
  // The modifiers whose key is Key1 or Key2.
  TModifierKeys Modifiers() const;

  // The parts in use joined with " or " (key "F1", char "H", mouse "left", wheel "up"), or
  // `noneString` when nothing is used.
  std::string Description(const std::string& noneString) const;
  // Description with "\"Caption\" key" for an unused shortcut.
  std::string Description() const;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v) { FCaption = v; }
  // Changing the group after construction does not move the shortcut between lists.
  TInputShortcutGroup Group() const { return FGroup; }
  void SetGroup(TInputShortcutGroup v) { FGroup = v; }
  // Its position in GlobalInputShortcuts when it was registered; -1 when not registered.
  int32_t GlobalIndex() const { return FGlobalIndex; }

protected:
  // Called after the binding changed; nothing here.
  virtual void Changed() {}

private:
  TKey FKey1 = TKey::keyNone, FKey2 = TKey::keyNone;
  std::string FKeyString;
  bool FMouseButtonUse = false;
  TOstrelMouseButton FMouseButton = TOstrelMouseButton::buttonLeft;
  bool FMouseButton2Use = false;
  TOstrelMouseButton FMouseButton2 = TOstrelMouseButton::buttonLeft;
  TMouseWheelDirection FMouseWheel = TMouseWheelDirection::mwNone;
  std::string FCaption;
  TInputShortcutGroup FGroup = TInputShortcutGroup::sgLocal;
  int32_t FGlobalIndex = -1;
  bool FRegistered = false;
};

// A list of shortcuts, owning them or not.
class TInputShortcutList : public TObjectList<TInputShortcut> {
public:
  using TObjectList<TInputShortcut>::TObjectList;
  // The first shortcut whose component name equals `name` exactly (case matters), else null.
  TInputShortcut* FindName(std::string_view name) const;
};

// Every global shortcut (owning them); null once FinalizeOstrelInputs ran (until
// InitializeOstrelInputs). Created on first use.
TInputShortcutList* GlobalInputShortcuts();
// The same list under the name scripts use.
inline TInputShortcutList* InputShortcutsAll() { return GlobalInputShortcuts(); }
// The shortcuts of one global group (not owning); null for sgLocal and after finalisation.
TInputShortcutList* InputShortcutGroup(TInputShortcutGroup group);

// Fills the published-property table of TInputShortcut. Idempotent; the first construction
// calls it too.
void RegisterOstrelInputsProperties();
// Creates the global lists (again, after a finalisation) and registers the properties.
void InitializeOstrelInputs();
// Frees the three group lists, then GlobalInputShortcuts with its shortcuts.
void FinalizeOstrelInputs();

}  // namespace ostrel
