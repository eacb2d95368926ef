/*
 * Keeps a registry of input shortcuts and decides whether held input or a single press event
 * matches one. A shortcut is bound to up to two keys, a key string, two mouse buttons and a wheel
 * direction. Setters and MakeDefault change the bindings and then call Changed; the Is... methods
 * only read them. Non-local shortcuts enter one owning global list and one non-owning group list,
 * both held in a shared state, and leave them when destroyed. Lists are created on first request,
 * but not between finalisation and the next initialisation.
 */
#include "ui/OstrelInputs.h"

#include <array>
#include <memory>
#include <mutex>

#include "ui/OstrelUIContainer.h"

namespace ostrel {

namespace {

// All owns the registered shortcuts; Groups hold plain references to the same objects. Finalized
// stops a late lookup from building new lists while the old ones are being torn down.
struct TInputsState {
  std::unique_ptr<TInputShortcutList> All;
  std::array<std::unique_ptr<TInputShortcutList>, 3> Groups;
  bool Finalized = false;

  // Freed shortcuts leave every list they are in: the lists are detached (null) before the
  // owning one frees them, also when the program ends without finalising the module.
  ~TInputsState() {
    Finalized = true;
    for (auto& g : Groups) g.reset();
    All.reset();
  }
};

// Built on first call, so shortcuts constructed during static initialisation of other units find
// it ready. The language guards only this construction against races; later changes to the lists
// take no lock.
TInputsState& State() {
  static TInputsState state;
  return state;
}

// Fills in only what is null, so repeated calls keep existing lists and their shortcuts. The
// constructor flag marks the owning list: true for All, false for the groups.
void CreateLists() {
  TInputsState& s = State();
  if (!s.All) s.All = std::make_unique<TInputShortcutList>(true);
  for (auto& g : s.Groups)
    if (!g) g = std::make_unique<TInputShortcutList>(false);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Global lists

TInputShortcutList* GlobalInputShortcuts() {
  // Returns null once finalisation has run, so callers must test the result.
  TInputsState& s = State();
  if (!s.All && !s.Finalized) CreateLists();
  return s.All.get();
}

TInputShortcutList* InputShortcutGroup(TInputShortcutGroup group) {
  if (group == TInputShortcutGroup::sgLocal) return nullptr;
  TInputsState& s = State();
  if (!s.All && !s.Finalized) CreateLists();
  // Local is excluded above, so group values start at 1 and map to slots from 0: value 1 uses slot
  // 0, value 3 uses slot 2.
  return s.Groups[static_cast<size_t>(group) - 1].get();
}

// Linear search with an exact, case-sensitive comparison; with duplicate names the earliest entry
// in the list wins. Null when none matches.
TInputShortcut* TInputShortcutList::FindName(std::string_view name) const {
  for (TInputShortcut* s : *this)
    if (s && s->Name() == name) return s;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TInputShortcut

TInputShortcut::TInputShortcut(TComponent* owner)
    : TInputShortcut(owner, "", "", TInputShortcutGroup::sgLocal) {}

TInputShortcut::TInputShortcut(TComponent* owner, const std::string& caption, const std::string& name,
                               TInputShortcutGroup group)
    : TComponent(owner), FCaption(caption), FGroup(group) {
  // Done here as well as in the module initialisation, so the properties exist even for a shortcut
  // created before it; repeated calls cost nothing.
  RegisterOstrelInputsProperties();
  SetNameProperty(name);
  if (group == TInputShortcutGroup::sgLocal) return;
  TInputShortcutList* all = GlobalInputShortcuts();
  TInputShortcutList* list = InputShortcutGroup(group);
  if (!all || !list) return;  // the registry is gone (finalisation ran)
  // Read before Add, so it equals the position the shortcut is about to take: with two already
  // registered, the new one gets 2.
  FGlobalIndex = static_cast<int32_t>(all->Count());
  all->Add(this);
  list->Add(this);
  FRegistered = true;
}

// Extract removes without freeing. It matters when a shortcut dies before the registry, for
// example through its owner: left in All, it would be freed a second time. Local shortcuts were
// never listed and return at once.
TInputShortcut::~TInputShortcut() {
  if (!FRegistered) return;
  // Straight to the storage: during finalisation the lists are already detached from it.
  TInputsState& s = State();
  if (s.All) s.All->Extract(this);
  for (auto& g : s.Groups)
    if (g) g->Extract(this);
}

// Like the other setters of current bindings, calls Changed even when the value stays the same,
// and leaves the defaults alone.
void TInputShortcut::SetKey1(TKey v) {
  FKey1 = v;
  Changed();
}

void TInputShortcut::SetKey2(TKey v) {
  FKey2 = v;
  Changed();
}

void TInputShortcut::SetKeyString(const std::string& v) {
  FKeyString = v;
  Changed();
}

// A view of KeyString, not a separate binding. Only a one-byte string gives a character: "a" gives
// 'a', while a letter taking two bytes in UTF-8, or an empty string, gives '\0'.
char TInputShortcut::Character() const { return FKeyString.size() == 1 ? FKeyString[0] : '\0'; }

// Replaces the whole KeyString, so a longer string set earlier is lost; '\0' clears it.
void TInputShortcut::SetCharacter(char c) {
  if (c == '\0') SetKeyString("");
  else SetKeyString(std::string(1, c));
}

void TInputShortcut::SetMouseButtonUse(bool v) {
  FMouseButtonUse = v;
  Changed();
}

void TInputShortcut::SetMouseButton(TOstrelMouseButton v) {
  FMouseButton = v;
  Changed();
}

void TInputShortcut::SetMouseButton2Use(bool v) {
  FMouseButton2Use = v;
  Changed();
}

void TInputShortcut::SetMouseButton2(TOstrelMouseButton v) {
  FMouseButton2 = v;
  Changed();
}

void TInputShortcut::SetMouseWheel(TMouseWheelDirection v) {
  FMouseWheel = v;
  Changed();
}

void TInputShortcut::AssignDefault(TKey key1, TKey key2, std::string_view keyString, bool mouseButtonUse,
                                   TOstrelMouseButton mouseButton, TMouseWheelDirection mouseWheel) {
  // A string holding just a NUL character means "no character" and is stored as empty; otherwise
  // it would count as a real binding in IsKey and Description.
  if (keyString.size() == 1 && keyString[0] == '\0') keyString = {};
  DefaultKey1 = key1;
  DefaultKey2 = key2;
  DefaultKeyString = std::string(keyString);
  DefaultMouseButtonUse = mouseButtonUse;
  DefaultMouseButton = mouseButton;
  // The second mouse button has no parameter, so any earlier default for it is reset.
  DefaultMouseButton2Use = false;
  DefaultMouseButton2 = TOstrelMouseButton::buttonLeft;
  DefaultMouseWheel = mouseWheel;
  // The current bindings are overwritten too, not only the defaults.
  MakeDefault();
}

// Writes the fields directly instead of through the setters, so Changed runs once, after all the
// bindings are consistent.
void TInputShortcut::MakeDefault() {
  FKey1 = DefaultKey1;
  FKey2 = DefaultKey2;
  FKeyString = DefaultKeyString;
  FMouseButtonUse = DefaultMouseButtonUse;
  FMouseButton = DefaultMouseButton;
  FMouseButton2Use = DefaultMouseButton2Use;
  FMouseButton2 = DefaultMouseButton2;
  FMouseWheel = DefaultMouseWheel;
  Changed();
}

// Tests what is held down now, so the wheel is not considered. A null pressed skips the keyboard
// part and leaves just the mouse buttons. Unset keys are skipped before the lookup.
bool TInputShortcut::IsPressed(const TKeysPressed* pressed, TOstrelMouseButtons mousePressed) const {
  if (pressed && ((FKey1 != TKey::keyNone && pressed->Keys(FKey1)) ||
                  (FKey2 != TKey::keyNone && pressed->Keys(FKey2)) ||
                  pressed->KeyStringPressed(FKeyString)))
    return true;
  return (FMouseButtonUse && mousePressed.Contains(FMouseButton)) ||
         (FMouseButton2Use && mousePressed.Contains(FMouseButton2));
}

bool TInputShortcut::IsPressed(TOstrelContainer& container) const {
  return IsPressed(&container.Pressed(), container.MousePressed());
}

// The keyNone and empty-string tests keep unset bindings from matching: an event with keyNone and
// "a" would otherwise match every shortcut having a free key slot. Key and string are
// alternatives; one match is enough.
bool TInputShortcut::IsKey(TKey key, std::string_view keyString) const {
  if (keyString.size() == 1 && keyString[0] == '\0') keyString = {};
  return (key != TKey::keyNone && (key == FKey1 || key == FKey2)) ||
         (!FKeyString.empty() && FKeyString == keyString);
}

// The Use flags decide, because the button fields hold a valid button even when unused; without
// them a left click would match an unused second button left at its default.
bool TInputShortcut::IsMouseButton(TOstrelMouseButton button) const {
  return (FMouseButtonUse && button == FMouseButton) || (FMouseButton2Use && button == FMouseButton2);
}

bool TInputShortcut::IsMouseWheel(TMouseWheelDirection wheel) const {
  return wheel != TMouseWheelDirection::mwNone && wheel == FMouseWheel;
}

// Only the field belonging to the event type is examined, so the others may hold anything.
bool TInputShortcut::IsEvent(const TInputPressRelease& event) const {
  switch (event.EventType) {
    case TInputPressReleaseType::itKey: return IsKey(event.Key, event.KeyString);
    case TInputPressReleaseType::itMouseButton: return IsMouseButton(event.MouseButton);
    case TInputPressReleaseType::itMouseWheel: return IsMouseWheel(event.MouseWheel());
  }
  return false;
}

TModifierKeys TInputShortcut::Modifiers() const {
  TModifierKeys result;
  // Must stay in the order of ModifierToKey, since both are read with the same index. If Key1 is
  // ModifierToKey[1], the result contains mkShift.
  const TModifierKey modifiers[3] = {TModifierKey::mkCtrl, TModifierKey::mkShift, TModifierKey::mkAlt};
  for (int i = 0; i < 3; ++i)
    if (ModifierToKey[i] == FKey1 || ModifierToKey[i] == FKey2) result.Include(modifiers[i]);
  return result;
}

// Joins the bindings in a fixed order with " or ". Two keys form one part, so with a wheel
// direction the text reads: key "..." or "..." or wheel "...". noneString is returned only when
// nothing is bound.
std::string TInputShortcut::Description(const std::string& noneString) const {
  std::string result;
  auto add = [&result](const std::string& part) {
    if (!result.empty()) result += " or ";
    result += part;
  };
  if (FKey1 != TKey::keyNone && FKey2 != TKey::keyNone)
    add(Format("key \"%s\" or \"%s\"", KeyToText(FKey1), KeyToText(FKey2)));
  else if (FKey1 != TKey::keyNone)
    add(Format("key \"%s\"", KeyToText(FKey1)));
  else if (FKey2 != TKey::keyNone)
    add(Format("key \"%s\"", KeyToText(FKey2)));
  if (!FKeyString.empty()) add(Format("char \"%s\"", KeyStringToText(FKeyString, {}, true, false)));
  if (FMouseButtonUse) add(Format("mouse \"%s\"", MouseButtonNames[static_cast<int>(FMouseButton)]));
  if (FMouseButton2Use) add(Format("mouse \"%s\"", MouseButtonNames[static_cast<int>(FMouseButton2)]));
  if (FMouseWheel != TMouseWheelDirection::mwNone)
    add(Format("wheel \"%s\"", MouseWheelDirectionNames[static_cast<int>(FMouseWheel)]));
  return result.empty() ? noneString : result;
}

// With nothing bound, a shortcut captioned Jump is described as "Jump" key, quotes included.
std::string TInputShortcut::Description() const { return Description(Format("\"%s\" key", FCaption)); }

// ---------------------------------------------------------------------------------------------
// Published properties

namespace {

// The published view of one default field.
template <class V, V TInputShortcut::*Field>
TPropertyInfo DefaultField(const char* name, TPropertyKind kind) {
  // The field is a template argument, so the lambdas need no capture to reach it. Their casts are
  // unchecked: register the result only for TInputShortcut or its descendants. Set changes the
  // default alone, without Changed; the current binding follows at the next MakeDefault.
  TPropertyInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Get = [](const TObject& o) -> TPropertyValue {
    return detail::ToPropertyValue(static_cast<const TInputShortcut&>(o).*Field);
  };
  p.Set = [n = p.Name](TObject& o, const TPropertyValue& v) {
    static_cast<TInputShortcut&>(o).*Field = detail::FromPropertyValue<V>(v, n);
  };
  return p;
}

}  // namespace

void RegisterOstrelInputsProperties() {
  static std::once_flag once;
  // Both the constructor and the module initialisation come here, and the flag lets one
  // registration through. If it throws, the flag stays unset and the next call starts over.
  std::call_once(once, [] {
    using S = TInputShortcut;
    using K = TPropertyKind;
    const TClassInfo& c = S::StaticClass();
    const std::vector<std::string> keys(KeyIdentifiers, KeyIdentifiers + KeyCount);
    const std::vector<std::string> buttons{"buttonLeft", "buttonMiddle", "buttonRight", "buttonExtra1",
                                           "buttonExtra2"};
    const std::vector<std::string> wheels{"mwNone", "mwUp", "mwDown", "mwLeft", "mwRight"};
    auto add = [&c](TPropertyInfo p, const std::vector<std::string>& names = {}) {
      p.EnumNames = names;
      RegisterProperty(c, std::move(p));
    };
    // Gives a string property an explicit empty default.
    auto emptyDefault = [](TPropertyInfo p) {
      p.HasDefault = true;
      p.Default = std::string();
      return p;
    };
    TPropertyInfo character = PublishedProperty("Character", K::pkChar, &S::Character, &S::SetCharacter);
    // The range of one byte, matching the single char that Character can hold.
    character.MinValue = 0;
    character.MaxValue = 255;

    add(PublishedProperty("Key1", K::pkEnumeration, &S::Key1, &S::SetKey1), keys);
    add(PublishedProperty("Key2", K::pkEnumeration, &S::Key2, &S::SetKey2), keys);
    add(emptyDefault(PublishedProperty("KeyString", K::pkString, &S::KeyString, &S::SetKeyString)));
    add(std::move(character));
    add(PublishedProperty("MouseButtonUse", K::pkBoolean, &S::MouseButtonUse, &S::SetMouseButtonUse));
    add(PublishedProperty("MouseButton", K::pkEnumeration, &S::MouseButton, &S::SetMouseButton), buttons);
    add(PublishedProperty("MouseButton2Use", K::pkBoolean, &S::MouseButton2Use, &S::SetMouseButton2Use));
    add(PublishedProperty("MouseButton2", K::pkEnumeration, &S::MouseButton2, &S::SetMouseButton2), buttons);
    add(PublishedProperty("MouseWheel", K::pkEnumeration, &S::MouseWheel, &S::SetMouseWheel), wheels);
    add(DefaultField<TKey, &S::DefaultKey1>("DefaultKey1", K::pkEnumeration), keys);
    add(DefaultField<TKey, &S::DefaultKey2>("DefaultKey2", K::pkEnumeration), keys);
    add(emptyDefault(DefaultField<std::string, &S::DefaultKeyString>("DefaultKeyString", K::pkString)));
    add(DefaultField<bool, &S::DefaultMouseButtonUse>("DefaultMouseButtonUse", K::pkBoolean));
    add(DefaultField<TOstrelMouseButton, &S::DefaultMouseButton>("DefaultMouseButton", K::pkEnumeration),
        buttons);
    add(DefaultField<bool, &S::DefaultMouseButton2Use>("DefaultMouseButton2Use", K::pkBoolean));
    add(DefaultField<TOstrelMouseButton, &S::DefaultMouseButton2>("DefaultMouseButton2", K::pkEnumeration),
        buttons);
    add(DefaultField<TMouseWheelDirection, &S::DefaultMouseWheel>("DefaultMouseWheel", K::pkEnumeration),
        wheels);
  });
}

// ---------------------------------------------------------------------------------------------
// Module state

void InitializeOstrelInputs() {
  // Cleared first, so that lookups may create lists again after an earlier finalisation.
  State().Finalized = false;
  CreateLists();
  RegisterOstrelInputsProperties();
}

void FinalizeOstrelInputs() {
  TInputsState& s = State();
  // Set before anything is freed, so that a lookup made while shortcuts are being destroyed gets
  // null rather than a new list.
  s.Finalized = true;
  for (auto& g : s.Groups) g.reset();
  s.All.reset();
}

}  // namespace ostrel
