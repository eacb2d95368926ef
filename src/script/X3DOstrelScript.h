// The binding of OstrelScript to X3D Script nodes: which script value stands for which field
// type, copying field values into script values and back, sending what a script wrote as
// events stamped with the call's time (at most one per output and timestamp, which ends event
// loops), and the programs of Script nodes (installed as the Script node's program maker at
// this module's start-up).
//
// Field classes and their script values (a descendant counts as its ancestor: SFInt32 as
// SFLong, SFTime as SFDouble, SFColor as SFVec3f, SFColorRGBA as SFVec4f, SFMatrix as
// SFMatrix4f, SFStringEnum as SFString, and the same for the lists): SFEnum, SFLong ->
// TQivScriptInteger; SFFloat, SFDouble -> TQivScriptFloat; SFBool -> TQivScriptBoolean;
// SFString -> TQivScriptString; SFVec2f ... SFVec4d -> the vector of that type; SFRotation ->
// TQivScriptVec4f (axis, angle in radians); SFMatrix3f ... SFMatrix4d -> the matrix of that
// type; SFImage -> TQivScriptImage; MFLong, MFFloat, MFDouble, MFBool, MFString, the vector,
// rotation and matrix lists -> the array of that item type. Any other type (SFNode, MFNode,
// SFBitMask ...) is held in a TQivScriptFloat that never reaches its field, after the warning
// "Note that OstrelScript is not yet suitable to process values of type TYPE" (category
// "X3D").
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "script/OstrelScript.h"
#include "x3d/X3DFields.h"
#include "x3d/X3DTime.h"

namespace ostrel {

class TAbstractScriptNode;

// A new mutable value of the script value class of `fieldOrEvent`'s type (an event by the
// class of its values), named after it; the caller owns it.
std::unique_ptr<TQivScriptValue> CreateValueForField(const TX3DFieldOrEvent& fieldOrEvent);
// For a field (not an event): its current value copied into `value` (whole lists, a copy of
// an image; 0.0 for a type the binding does not take). Then, in every case, WasAssigned is
// cleared.
void LoadValueFromField(TQivScriptValue& value, const TX3DFieldOrEvent& fieldOrEvent);
// Nothing unless `value`'s WasAssigned. An output event sends the value; an exposed field
// receives it through its input event ("set_" + name), so routes, the field and its output
// event see the change; a field that is not exposed is written in place, without event or
// change notification. An event goes out only when `time` is later than `lastEventTime`
// (which becomes `time`); otherwise the line (category "X3D Script") "Sending event NAME from
// Script ignored at <= timestamp (T, while last event was on L). Potential loop avoided" is
// logged. An integer outside the names of an SFEnum field is refused with the warning
// (category "X3D") "value out of range for FIELD" and not sent. WasAssigned is cleared.
void StoreValueIntoField(TQivScriptValue& value, TX3DFieldOrEvent& fieldOrEvent, TX3DTime& lastEventTime,
                         const TX3DTime& time);

// The variables of a Script node's program: one value for each declared field and output
// event, each mirroring its field or event. Owns its values when created with true.
class TQivScriptX3DValueList : public TQivScriptValueList {
public:
  using TQivScriptValueList::TQivScriptValueList;

  // Item i mirrors FieldOrEvents[i] (not owned) and sent its last event at LastEventTimes[i].
  TList<TX3DFieldOrEvent*> FieldOrEvents;
  TX3DTimeList LastEventTimes;
  // True while AfterExecute sends (a nested execution then neither loads nor sends).
  bool InsideAfterExecute = false;

  // Appends the value made by CreateValueForField, its field or event, and the oldest time.
  void Add(TX3DFieldOrEvent& fieldOrEvent);
  // LoadValueFromField of every item, in order (nothing inside AfterExecute).
  void BeforeExecute();
  // StoreValueIntoField of every assigned item, in order, pass after pass until a pass finds
  // none assigned (events that come back into the same Script run nested and leave their
  // writes for the next pass); nothing when already inside AfterExecute.
  void AfterExecute(const TX3DTime& time);
  // Every item's last event time becomes the oldest time.
  void ResetLastEventTimes();

private:
  using TQivScriptValueList::Add;
};

// The start-up of this module: installs the maker of Script node programs (and removes it).
void InitializeX3DOstrelScript();
void FinalizeX3DOstrelScript();

}  // namespace ostrel
