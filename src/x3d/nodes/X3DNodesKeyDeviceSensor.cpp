// The KeyDeviceSensor component's behaviour: KeySensor and StringSensor turn the key presses
// and releases the scene receives into events.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Translates a key to the action key number that KeySensor sends: 1 to 12 for the function keys,
// 13 to 20 for the navigation keys. When it returns false the code is left unset, so callers read
// it only after true. The range test relies on keyF1 to keyF12 being consecutive in TKey; F3 then
// gives 2 + 1 = 3.
bool ActionKeyFromKey(TKey key, int32_t& code) {
  const auto k = static_cast<int32_t>(key);
  if (k >= static_cast<int32_t>(TKey::keyF1) && k <= static_cast<int32_t>(TKey::keyF12)) {
    code = k - static_cast<int32_t>(TKey::keyF1) + 1;
    return true;
  }
  switch (key) {
    case TKey::keyHome: code = 13; return true;
    case TKey::keyEnd: code = 14; return true;
    case TKey::keyPageUp: code = 15; return true;
    case TKey::keyPageDown: code = 16; return true;
    case TKey::keyArrowUp: code = 17; return true;
    case TKey::keyArrowDown: code = 18; return true;
    case TKey::keyArrowLeft: code = 19; return true;
    case TKey::keyArrowRight: code = 20; return true;
    default: return false;
  }
}

// Does nothing by default, so a sensor overrides only the key events it needs; StringSensor, for
// one, has no KeyUp here.
void TAbstractKeyDeviceSensorNode::KeyDown(TKey key, char keyChar, const TX3DTime& time) {
  (void)key;
  (void)keyChar;
  (void)time;
}

void TAbstractKeyDeviceSensorNode::KeyUp(TKey key, char keyChar, const TX3DTime& time) {
  (void)key;
  (void)keyChar;
  (void)time;
}

// ---------------------------------------------------------------------------------------------
// KeySensor

bool* TKeySensorNode::ModifierHeld(TKey key, TSFBoolEvent*& event) {
  // Returns the address of the held flag, so the caller can both test and change it, and sets the
  // matching event. For other keys both are null, and the caller must check the result before
  // using the event.
  switch (key) {
    case TKey::keyShift: event = EventShiftKey; return &FShiftHeld;
    case TKey::keyCtrl: event = EventControlKey; return &FCtrlHeld;
    case TKey::keyAlt: event = EventAltKey; return &FAltHeld;
    default: event = nullptr; return nullptr;
  }
}

// The three parts are independent: one press can count as an action key, a character and a
// modifier, and each part that applies sends its own event followed by isActive.
void TKeySensorNode::KeyDown(TKey key, char keyChar, const TX3DTime& time) {
  if (!FdEnabled->Value()) return;
  int32_t code;
  if (ActionKeyFromKey(key, code)) {
    EventActionKeyPress->Send(code, time);
    EventIsActive->Send(true, time);
  }
  if (keyChar != '\0') {
    EventKeyPress->Send(std::string(1, keyChar), time);
    EventIsActive->Send(true, time);
  }
  TSFBoolEvent* modifier;
  // Key repeat calls this again while a modifier is held; the flag lets only the first press
  // through.
  if (bool* held = ModifierHeld(key, modifier); held && !*held) {
    modifier->Send(true, time);
    EventIsActive->Send(true, time);
    *held = true;
  }
}

void TKeySensorNode::KeyUp(TKey key, char keyChar, const TX3DTime& time) {
  if (!FdEnabled->Value()) return;
  int32_t code;
  if (ActionKeyFromKey(key, code)) {
    EventActionKeyRelease->Send(code, time);
    EventIsActive->Send(false, time);
  }
  if (keyChar != '\0') {
    EventKeyRelease->Send(std::string(1, keyChar), time);
    EventIsActive->Send(false, time);
  }
  TSFBoolEvent* modifier;
  // A release is sent only if the press was, so a modifier pressed while the sensor was disabled
  // produces no lone false.
  if (bool* held = ModifierHeld(key, modifier); held && *held) {
    modifier->Send(false, time);
    EventIsActive->Send(false, time);
    *held = false;
  }
}

// ---------------------------------------------------------------------------------------------
// StringSensor

void TStringSensorNode::KeyDown(TKey key, char keyChar, const TX3DTime& time) {
  if (!FdEnabled->Value()) return;
  // Either the character or the key code is enough, since an event may bring only one of them.
  const bool backSpace = keyChar == '\b' || key == TKey::keyBackSpace;
  const bool enter = keyChar == '\r' || key == TKey::keyEnter;
  // Keys that neither type nor edit, such as arrows, must not start an input.
  if (keyChar == '\0' && !backSpace && !enter) return;
  // The first usable key opens the input, even a backspace on empty text.
  if (!FActive) {
    FActive = true;
    EventIsActive->Send(true, time);
  }
  if (backSpace) {
    if (FdDeletionAllowed->Value() && !FText.empty()) {
      // One character of the UTF-8 text: its continuation bytes go with it.
      size_t end = FText.size() - 1;
      while (end > 0 && (static_cast<unsigned char>(FText[end]) & 0xC0) == 0x80) --end;
      // Erases from the lead byte to the end. For a final é, bytes C3 A9, the loop steps back from
      // A9 to C3 and both go.
      FText.erase(end);
      EventEnteredText->Send(FText, time);
    }
  } else if (enter) {
    // The text must be sent before it is cleared; isActive false comes last, and the next key
    // starts a new input.
    EventFinalText->Send(FText, time);
    FText.clear();
    FActive = false;
    EventIsActive->Send(false, time);
  } else {
    FText += keyChar;
    EventEnteredText->Send(FText, time);
  }
}

}  // namespace ostrel
