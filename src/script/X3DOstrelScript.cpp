/*
 * Connects the fields and events of X3D Script nodes to OstrelScript variables and runs the node's
 * functions. A type table pairs field classes with script value classes and holds the copy routine
 * for either direction. For a run, BeforeExecute copies the node's fields into the values, the
 * function works on those values, and AfterExecute writes the assigned ones back or sends them as
 * events. The WasAssigned flag of a value decides whether it is written back, so loading has to
 * leave it false. Sending can run functions of the same node again; the flag InsideAfterExecute
 * and a last event time per variable keep such nested runs in order and end loops.
 */
#include "script/X3DOstrelScript.h"

#include <map>

#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "script/OstrelScriptArrays.h"
#include "script/OstrelScriptImages.h"
#include "script/OstrelScriptInternal.h"
#include "script/OstrelScriptParser.h"
#include "script/OstrelScriptVectors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// ---------------------------------------------------------------------------------------------
// The type table

// How one family of field types maps to script values: the value class, the copy into a
// value, and the copy back into a field of the family (false when nothing was written).
struct TBinding {
  const TClassInfo* FieldClass;
  const TClassInfo* ValueClass;
  // Load and Store cast without checking, so a caller must first find the row for the field's
  // class and test the value against ValueClass.
  void (*Load)(TQivScriptValue& value, const TX3DField& field);
  // target may be a temporary field made just to carry the value; mirrored is the node's own field
  // or event, which has details the temporary lacks, such as enumeration names.
  bool (*Store)(const TQivScriptValue& value, TX3DField& target, const TX3DFieldOrEvent& mirrored);
};

// A single value of the same type on both sides.
template <class TField, class TValue>
void LoadPlain(TQivScriptValue& value, const TX3DField& field) {
  // SetValue also raises WasAssigned, which LoadValueFromField lowers again after the copy.
  static_cast<TValue&>(value).SetValue(static_cast<const TField&>(field).Value());
}
template <class TField, class TValue>
bool StorePlain(const TQivScriptValue& value, TX3DField& target, const TX3DFieldOrEvent&) {
  static_cast<TField&>(target).SetValue(static_cast<const TValue&>(value).Value());
  return true;
}

// Integers as their low 32 bits.
template <class TField>
bool StoreInteger(const TQivScriptValue& value, TX3DField& target, const TX3DFieldOrEvent&) {
  static_cast<TField&>(target).SetValue(script_internal::Int32Of(&value));
  return true;
}

// An index outside the names of the enumerated field is refused.
bool StoreEnum(const TQivScriptValue& value, TX3DField& target, const TX3DFieldOrEvent& mirrored) {
  const int32_t index = script_internal::Int32Of(&value);
  // The names come from mirrored because target can be a temporary created from the class alone.
  // With three names, indexes 0 to 2 pass, while -1 and 3 are logged and nothing is stored.
  if (const auto* field = dynamic_cast<const TSFEnum*>(&mirrored)) {
    if (index < 0 || index >= field->EnumNames().Count()) {
      LogWarning("X3D", Format("value out of range for %s", field->NiceName()));
      return false;
    }
  }
  static_cast<TSFEnum&>(target).SetValue(index);
  return true;
}

// Single-precision fields from the double of a float value.
bool StoreSingle(const TQivScriptValue& value, TX3DField& target, const TX3DFieldOrEvent&) {
  static_cast<TSFFloat&>(target).SetValue(static_cast<float>(script_internal::FloatOf(&value)));
  return true;
}

// Whole lists.
template <class TField, class TArray>
void LoadList(TQivScriptValue& value, const TX3DField& field) {
  static_cast<TArray&>(value).SetValue(static_cast<const TField&>(field).Items());
}
template <class TField, class TArray>
bool StoreList(const TQivScriptValue& value, TX3DField& target, const TX3DFieldOrEvent&) {
  static_cast<TField&>(target).SetItems(static_cast<const TArray&>(value).Value());
  return true;
}

// Images as copies.
void LoadImage(TQivScriptValue& value, const TX3DField& field) {
  static_cast<TQivScriptImage&>(value).SetValue(*static_cast<const TSFImage&>(field).Value());
}
bool StoreImage(const TQivScriptValue& value, TX3DField& target, const TX3DFieldOrEvent&) {
  static_cast<TSFImage&>(target).SetValue(static_cast<const TQivScriptImage&>(value).Value().MakeCopy());
  return true;
}

template <class TField, class TValue>
TBinding Plain() {
  return {&TField::StaticClass(), &TValue::StaticClass(), &LoadPlain<TField, TValue>, &StorePlain<TField, TValue>};
}
template <class TField, class TArray>
TBinding List() {
  return {&TField::StaticClass(), &TArray::StaticClass(), &LoadList<TField, TArray>, &StoreList<TField, TArray>};
}

// In the order of the tests: the first row whose field class is the type's or an ancestor's.
const std::vector<TBinding>& Bindings() {
  // The first match wins, so a row for a derived field class must stand before the row of its
  // ancestor. The table is built at the first call and stays unchanged afterwards, which keeps the
  // row pointers given out by BindingOf valid.
  static const std::vector<TBinding> Rows = {
      {&TSFEnum::StaticClass(), &TQivScriptInteger::StaticClass(), &LoadPlain<TSFEnum, TQivScriptInteger>, &StoreEnum},
      {&TSFLong::StaticClass(), &TQivScriptInteger::StaticClass(), &LoadPlain<TSFLong, TQivScriptInteger>,
       &StoreInteger<TSFLong>},
      List<TMFLong, TQivScriptLongIntArray>(),
      {&TSFFloat::StaticClass(), &TQivScriptFloat::StaticClass(), &LoadPlain<TSFFloat, TQivScriptFloat>, &StoreSingle},
      Plain<TSFDouble, TQivScriptFloat>(),
      List<TMFFloat, TQivScriptSingleArray>(),
      List<TMFDouble, TQivScriptDoubleArray>(),
      Plain<TSFBool, TQivScriptBoolean>(),
      List<TMFBool, TQivScriptBooleanArray>(),
      Plain<TSFString, TQivScriptString>(),
      List<TMFString, TQivScriptStringArray>(),
      Plain<TSFVec2f, TQivScriptVec2f>(),
      List<TMFVec2f, TQivScriptVec2fArray>(),
      Plain<TSFVec3f, TQivScriptVec3f>(),
      List<TMFVec3f, TQivScriptVec3fArray>(),
      Plain<TSFVec4f, TQivScriptVec4f>(),
      List<TMFVec4f, TQivScriptVec4fArray>(),
      Plain<TSFVec2d, TQivScriptVec2d>(),
      List<TMFVec2d, TQivScriptVec2dArray>(),
      Plain<TSFVec3d, TQivScriptVec3d>(),
      List<TMFVec3d, TQivScriptVec3dArray>(),
      Plain<TSFVec4d, TQivScriptVec4d>(),
      List<TMFVec4d, TQivScriptVec4dArray>(),
      Plain<TSFRotation, TQivScriptVec4f>(),
      List<TMFRotation, TQivScriptVec4fArray>(),
      Plain<TSFMatrix3f, TQivScriptMatrix3f>(),
      List<TMFMatrix3f, TQivScriptMatrix3fArray>(),
      Plain<TSFMatrix4f, TQivScriptMatrix4f>(),
      List<TMFMatrix4f, TQivScriptMatrix4fArray>(),
      Plain<TSFMatrix3d, TQivScriptMatrix3d>(),
      List<TMFMatrix3d, TQivScriptMatrix3dArray>(),
      Plain<TSFMatrix4d, TQivScriptMatrix4d>(),
      List<TMFMatrix4d, TQivScriptMatrix4dArray>(),
      {&TSFImage::StaticClass(), &TQivScriptImage::StaticClass(), &LoadImage, &StoreImage},
  };
  return Rows;
}

// The class of the values of a field or event.
const TClassInfo& FieldClassOf(const TX3DFieldOrEvent& fieldOrEvent) {
  // An event's own class says nothing about the type it carries, so the declared field class is
  // used instead.
  if (fieldOrEvent.Is<TX3DEvent>()) return static_cast<const TX3DEvent&>(fieldOrEvent).FieldClass();
  return fieldOrEvent.ClassInfo();
}

// The row of a field class; null for a type the binding does not take.
const TBinding* BindingOf(const TClassInfo& fieldClass) {
  static TClassMemo<const TBinding*> Found;
  return Found.Get(fieldClass, [](const TClassInfo& c) -> const TBinding* {
    for (const TBinding& row : Bindings())
      if (c.InheritsFrom(*row.FieldClass)) return &row;
    return nullptr;
  });
}

// The X3D type name of a field class ("SFNode" ...).
std::string X3DTypeName(const TX3DFieldOrEvent& fieldOrEvent) {
  if (fieldOrEvent.Is<TX3DField>()) return std::string(static_cast<const TX3DField&>(fieldOrEvent).X3DType());
  const TClassInfo& fieldClass = FieldClassOf(fieldOrEvent);
  if (&fieldClass == &TX3DField::StaticClass()) return "XFAny";
  try {
    // The type name is asked of an instance, so a throwaway field is created; if creation fails,
    // the class name serves in the message.
    return std::string(TX3DField::Create(fieldClass, nullptr, false, std::string())->X3DType());
  } catch (const Exception&) {
    return fieldClass.Name;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values and fields

std::unique_ptr<TQivScriptValue> CreateValueForField(const TX3DFieldOrEvent& fieldOrEvent) {
  std::unique_ptr<TQivScriptValue> value;
  if (const TBinding* row = BindingOf(FieldClassOf(fieldOrEvent))) {
    value.reset(CreateScriptValue(*row->ValueClass, true));
  } else {
    LogWarning("X3D", "Note that OstrelScript is not yet suitable to process values of type " + X3DTypeName(fieldOrEvent));
    // The float is a placeholder that keeps the name known to the program. Loading sets it to 0,
    // and assignments to it go nowhere, because StoreValueIntoField finds no row for the type.
    value = std::make_unique<TQivScriptFloat>(true);
  }
  value->Name = fieldOrEvent.Name();
  return value;
}

// Refreshes a value before a run. An event holds no current value to read, so its variable keeps
// what it had and just loses its WasAssigned mark.
void LoadValueFromField(TQivScriptValue& value, const TX3DFieldOrEvent& fieldOrEvent) {
  if (fieldOrEvent.Is<TX3DField>()) {
    const auto& field = static_cast<const TX3DField&>(fieldOrEvent);
    const TBinding* row = BindingOf(field.ClassInfo());
    // The class test guards the unchecked cast in Load and also fails for a value made for some
    // other type.
    if (row && value.InheritsFrom(*row->ValueClass)) row->Load(value, field);
    else if (value.Is<TQivScriptFloat>()) static_cast<TQivScriptFloat&>(value).SetValue(0);
  }
  // Must come after the copy, which raises the flag itself; otherwise AfterExecute would take each
  // loaded field for an assignment and write it back.
  value.WasAssigned = false;
}

void StoreValueIntoField(TQivScriptValue& value, TX3DFieldOrEvent& fieldOrEvent, TX3DTime& lastEventTime,
                         const TX3DTime& time) {
  if (!value.WasAssigned) return;
  // Lowered before anything is sent, since Send may run the script again and assign this same
  // value; lowering it later would lose that assignment. It also happens ahead of the early
  // returns, so the loop in AfterExecute cannot spin on a value that is not storable.
  value.WasAssigned = false;
  const TBinding* row = BindingOf(FieldClassOf(fieldOrEvent));
  if (!row || !value.InheritsFrom(*row->ValueClass)) return;

  TX3DEvent* event = nullptr;
  std::unique_ptr<TX3DField> temporary;
  TX3DField* target;
  if (fieldOrEvent.Is<TX3DEvent>()) {
    event = &static_cast<TX3DEvent&>(fieldOrEvent);
    temporary = TX3DField::Create(event->FieldClass(), event->ParentNode(), false, event->Name());
    target = temporary.get();
  } else {
    auto& field = static_cast<TX3DField&>(fieldOrEvent);
    if (field.Exposed()) {
      event = field.EventIn();
      // An exposed field is not written directly: the new value travels in a temporary through its
      // input event, the same way as a value sent to an output event.
      temporary = TX3DField::Create(event->FieldClass(), field.ParentNode(), false, field.Name());
      target = temporary.get();
    } else {
      target = &field;
    }
  }
  // A plain field is finished once stored, with no timestamp check. A refused enumeration index
  // also ends here, leaving lastEventTime as it was.
  if (!row->Store(value, *target, fieldOrEvent) || !event) return;
  // The comparison is strict, so a variable sends at most one event per timestamp: after an event
  // at 5.0, another at 5.0 is logged and dropped, while one at 5.1 goes out.
  if (TX3DTime::GreaterThan(time, lastEventTime)) {
    // Recorded before Send, so that an event which comes back to this variable during the call
    // already meets the new time and is stopped.
    lastEventTime = time;
    event->Send(*target, time);
  } else {
    LogLine("X3D Script", Format("Sending event %s from Script ignored at <= timestamp (%f, while last event was on %f). "
                                 "Potential loop avoided",
                                 event->Name(), time.Seconds, lastEventTime.Seconds));
  }
}

// ---------------------------------------------------------------------------------------------
// TQivScriptX3DValueList

void TQivScriptX3DValueList::Add(TX3DFieldOrEvent& fieldOrEvent) {
  // The value list, FieldOrEvents and LastEventTimes grow together; index i means the same
  // variable in each of them.
  TQivScriptValueList::Add(CreateValueForField(fieldOrEvent).release());
  // Just the address is kept, so the field or event must outlive its use through this list.
  FieldOrEvents.Add(&fieldOrEvent);
  LastEventTimes.Add(TX3DTime::Oldest());
}

void TQivScriptX3DValueList::BeforeExecute() {
  // In a nested run, loading would overwrite values that the outer AfterExecute has yet to send
  // and clear their flags.
  if (InsideAfterExecute) return;
  for (int64_t i = 0; i < Count(); ++i) LoadValueFromField(*(*this)[i], *FieldOrEvents[i]);
}

void TQivScriptX3DValueList::AfterExecute(const TX3DTime& time) {
  // A nested run leaves its assignments flagged; the loop of the outer call picks them up and
  // sends them with the outer call's time.
  if (InsideAfterExecute) return;
  const TPairedScope<bool> inside(InsideAfterExecute);
  bool someAssigned;
  // One pass is not enough: if sending variable 1 makes a nested run assign variable 0, the index
  // has already gone past it, and the next pass sends it. The loop ends after a pass that finds no
  // flag raised.
  do {
    someAssigned = false;
    for (int64_t i = 0; i < Count(); ++i) {
      TQivScriptValue& value = *(*this)[i];
      if (!value.WasAssigned) continue;
      someAssigned = true;
      StoreValueIntoField(value, *FieldOrEvents[i], *LastEventTimes.Ptr(i), time);
    }
  } while (someAssigned);
}

// Needed when time may start again from a lower value: with a last event at 100 and a clock back
// at 0, events would otherwise be dropped until 100 had passed.
void TQivScriptX3DValueList::ResetLastEventTimes() {
  for (int64_t i = 0; i < LastEventTimes.Count(); ++i) *LastEventTimes.Ptr(i) = TX3DTime::Oldest();
}

// ---------------------------------------------------------------------------------------------
// The programs of Script nodes

namespace {

class TScriptNodeProgram : public TX3DScriptProgram {
public:
  // Variables are collected before parsing because the parser receives the list to resolve names.
  // Members without an interface declaration are left out, and so are input events, whose values
  // reach a function as its argument.
  TScriptNodeProgram(TAbstractScriptNode& node, std::string_view text) : FNode(node) {
    for (int32_t i = 0; i < node.FieldsCount(); ++i)
      if (TX3DField* field = node.Fields(i); field->ParentInterfaceDeclaration()) FParameters.Add(*field);
    for (int32_t i = 0; i < node.EventsCount(); ++i)
      if (TX3DEvent* event = node.Events(i); !event->InEvent() && event->ParentInterfaceDeclaration())
        FParameters.Add(*event);
    FProgram = ParseProgram(text, FParameters);
    FProgram->Environment.BaseLocation = node.BaseUrl();
  }

  void Execute(std::string_view functionName, const TX3DField* value, const TX3DTime& time) override {
    if (!FTimeValue) FTimeValue = std::make_unique<TQivScriptFloat>(true);
    // The script sees the scene's current time when the node is in a scene, otherwise the event's
    // time. Event ordering in AfterExecute uses the passed time in both cases.
    FTimeValue->SetValue(FNode.Scene() ? FNode.Scene()->CurrentTime() : time.Seconds);
    TQivScriptValue* arguments[2];
    std::span<TQivScriptValue* const> passed;
    // With a received value the function gets two arguments, the value and then the time; without
    // one it gets the time alone.
    if (value) {
      TQivScriptValue& eventValue = EventValue(*value);
      LoadValueFromField(eventValue, *value);
      arguments[0] = &eventValue;
      arguments[1] = FTimeValue.get();
      passed = std::span(arguments, 2);
    } else {
      arguments[0] = FTimeValue.get();
      passed = std::span(arguments, 1);
    }
    FParameters.BeforeExecute();
    try {
      FProgram->RunFunction(functionName, passed, true);
    } catch (const EQivScriptError& e) {
      LogWarning("X3D", "Error when executing OstrelScript: " + e.Message());
      // Returning here skips AfterExecute, so assignments made before the error are not sent by
      // this call. Outside a nested run, the next BeforeExecute clears their flags.
      return;
    }
    FParameters.AfterExecute(time);
  }

  void ResetLastEventTimes() override { FParameters.ResetLastEventTimes(); }

private:
  // The value that carries a received value of this field class into the function: made at
  // its first use (with its warning, for a type the binding does not take), then reused. A
  // function never runs while another of this node runs (events that come back arrive after
  // it, from AfterExecute), so one value per class is enough.
  TQivScriptValue& EventValue(const TX3DField& value) {
    // Keyed by the field's exact class, so received values of different classes get separate
    // slots.
    std::unique_ptr<TQivScriptValue>& slot = FEventValues[&value.ClassInfo()];
    if (!slot) slot = CreateValueForField(value);
    return *slot;
  }

  // Held by reference and read at each run, so the node must outlive the program.
  TAbstractScriptNode& FNode;
  // Declared before the program, which refers to them, so that they go after it.
  TQivScriptX3DValueList FParameters{true};
  std::unique_ptr<TQivScriptProgram> FProgram;
  std::unique_ptr<TQivScriptFloat> FTimeValue;
  std::map<const TClassInfo*, std::unique_ptr<TQivScriptValue>> FEventValues;
};

std::unique_ptr<TX3DScriptProgram> MakeScriptNodeProgram(TAbstractScriptNode& node, std::string_view text) {
  return std::make_unique<TScriptNodeProgram>(node, text);
}

}  // namespace

void InitializeX3DOstrelScript() { SetScriptProgramMaker(&MakeScriptNodeProgram); }

void FinalizeX3DOstrelScript() { SetScriptProgramMaker(nullptr); }

}  // namespace ostrel
