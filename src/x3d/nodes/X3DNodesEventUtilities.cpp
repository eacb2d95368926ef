// The EventUtilities component's behaviour: sequencers, the Boolean filter and toggle, the
// triggers, and ValueTrigger, which sends its own declared fields. Every event sent carries
// the timestamp and the blending record of the event received.
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// The cast is unchecked, so this may be used just for events whose value is a TSFBool.
bool BoolOf(const TX3DField& value) { return static_cast<const TSFBool&>(value).Value(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sequencers

void TAbstractSequencerNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_fraction->AddNotification(MakeMethod(this, &TAbstractSequencerNode::SetFractionReceive));
  EventNext->AddNotification(MakeMethod(this, &TAbstractSequencerNode::NextReceive));
  EventPrevious->AddNotification(MakeMethod(this, &TAbstractSequencerNode::PreviousReceive));
}

// The shared end of the three receivers. Reaching the same index again is silent unless
// forceContinuousValue_changed is set: fractions falling twice into one key interval send one
// value by default and two when forced. FCurrentIndex is stored before sending, so a receiver that
// triggers next or previous continues from the new position.
void TAbstractSequencerNode::SetCurrent(int32_t index, const TX3DTime& time, TPartialSend* partial) {
  if (index == FCurrentIndex && !FdForceContinuousValue_changed->Value()) return;
  FCurrentIndex = index;
  SendValueChanged(index, time, partial);
}

void TAbstractSequencerNode::SetFractionReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  // With no keys there is no index to select, so the current one stays as it is.
  if (FdKey->Count() == 0) return;
  float t;
  const int32_t range = KeyRange(FdKey->Items(), static_cast<const TSFFloat&>(value).Value(), t);
  // KeyRange gives the number of the interval's upper key, so the lower key is one less. For keys
  // 0, 0.5 and 1, fraction 0.7 gives range 2 and index 1. A fraction before the first key gives
  // range 0, which is held at index 0.
  SetCurrent(range > 0 ? range - 1 : 0, time, value.PartialSendInfo());
}

void TAbstractSequencerNode::NextReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  const int64_t count = FdKey->Count();
  // FALSE is ignored, so a button wired to this event steps once per press and not again on
  // release.
  if (!BoolOf(value) || count == 0) return;
  // A current index left beyond a shortened key also wraps to the start.
  const int64_t index = FCurrentIndex + 1 >= count ? 0 : FCurrentIndex + 1;
  SetCurrent(static_cast<int32_t>(index), time, value.PartialSendInfo());
}

void TAbstractSequencerNode::PreviousReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  const int64_t count = FdKey->Count();
  if (!BoolOf(value) || count == 0) return;
  // Steps back with wrapping: with three keys, index 0 goes to 2. An index of 5 left over from a
  // longer key would step to 4, which is out of range, so it also goes to 2.
  const int64_t index = FCurrentIndex - 1 < 0 || FCurrentIndex - 1 >= count ? count - 1 : FCurrentIndex - 1;
  SetCurrent(static_cast<int32_t>(index), time, value.PartialSendInfo());
}

namespace {

// The size warning of a sequencer whose key and keyValue differ in length.
void WarnSequencerSizes(const char* type, int64_t keyCount, int64_t keyValueCount) {
  if (keyCount != keyValueCount)
    LogWarning("VRML/X3D", Format("%s node: key and keyValue fields should have the same size", type));
}

}  // namespace

// Differing lengths give a warning on each send but do not stop the sequencer. An index past the
// end of keyValue sends nothing, although SetCurrent has already made it the current index.
void TBooleanSequencerNode::SendValueChanged(int32_t index, const TX3DTime& time, TPartialSend* partial) {
  WarnSequencerSizes("BooleanSequencer", FdKey->Count(), FdKeyValue->Count());
  if (index < FdKeyValue->Count()) EventValue_changed->Send(bool(FdKeyValue->Items().L()[index]), time, partial);
}

void TIntegerSequencerNode::SendValueChanged(int32_t index, const TX3DTime& time, TPartialSend* partial) {
  WarnSequencerSizes("IntegerSequencer", FdKey->Count(), FdKeyValue->Count());
  if (index < FdKeyValue->Count()) EventValue_changed->Send(FdKeyValue->Items().L()[index], time, partial);
}

// ---------------------------------------------------------------------------------------------
// Filter and toggle

void TBooleanFilterNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_boolean->AddNotification(MakeMethod(this, &TBooleanFilterNode::SetBooleanReceive));
}

// Each received value causes two sends: TRUE gives inputTrue TRUE and inputNegate FALSE, while
// FALSE gives inputFalse FALSE and inputNegate TRUE.
void TBooleanFilterNode::SetBooleanReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  const bool received = BoolOf(value);
  (received ? EventInputTrue : EventInputFalse)->Send(received, time, value.PartialSendInfo());
  EventInputNegate->Send(!received, time, value.PartialSendInfo());
}

void TBooleanToggleNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_boolean->AddNotification(MakeMethod(this, &TBooleanToggleNode::SetBooleanReceive));
}

// The toggle flips on TRUE alone, so the sequence TRUE, FALSE, TRUE flips it twice and returns it
// to its starting value.
void TBooleanToggleNode::SetBooleanReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  if (!BoolOf(value)) return;
  // Through the field's input event, so that the field, its _changed event and the scene
  // see the change with the received timestamp.
  static_cast<TSFBoolEvent*>(FdToggle->EventIn())->Send(!FdToggle->Value(), time, value.PartialSendInfo());
}

// ---------------------------------------------------------------------------------------------
// Triggers

void TBooleanTriggerNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_triggerTime->AddNotification(MakeMethod(this, &TBooleanTriggerNode::SetTriggerTimeReceive));
}

// The time value received is not looked at; its arrival is what triggers the TRUE.
void TBooleanTriggerNode::SetTriggerTimeReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  EventTriggerTrue->Send(true, time, value.PartialSendInfo());
}

void TIntegerTriggerNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_boolean->AddNotification(MakeMethod(this, &TIntegerTriggerNode::SetBooleanReceive));
}

// The Boolean's value is not tested, so FALSE sends integerKey just as TRUE does.
void TIntegerTriggerNode::SetBooleanReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  EventTriggerValue->Send(FdIntegerKey->Value(), time, value.PartialSendInfo());
}

void TTimeTriggerNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_boolean->AddNotification(MakeMethod(this, &TTimeTriggerNode::SetBooleanReceive));
}

// As in IntegerTrigger, both TRUE and FALSE trigger. The value sent is the seconds of the received
// event's timestamp, not a fresh clock reading.
void TTimeTriggerNode::SetBooleanReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  EventTriggerTime->Send(time.Seconds, time, value.PartialSendInfo());
}

// ---------------------------------------------------------------------------------------------
// ValueTrigger

void TValueTriggerNode::AfterCreate() {
  TInherited::AfterCreate();
  // Allows the node to carry fields declared on the instance, with all access types;
  // TriggerReceive finds them through their interface declaration.
  SetHasInterfaceDeclarations(AllAccessTypes);
  EventTrigger->AddNotification(MakeMethod(this, &TValueTriggerNode::TriggerReceive));
}

void TValueTriggerNode::TriggerReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  if (!BoolOf(value) || !FdEnabled->Value()) return;
  // By index: a receiver may add fields to the node meanwhile (those are not sent now).
  const int32_t count = FieldsCount();
  // FieldsCount() is checked again on each pass so that a receiver that removes fields cannot push
  // the index past the end.
  for (int32_t i = 0; i < count && i < FieldsCount(); ++i) {
    TX3DField* field = Fields(i);
    // Fields without an interface declaration are the node's built-in ones, such as enabled, and
    // are not sent.
    if (!field->ParentInterfaceDeclaration()) continue;
    TX3DEvent* out = field->EventOut();
    // A declared field without an output event has nothing to send through.
    if (!out) continue;
    // The field outlives this event, so the blending record must not stay attached to it. The
    // destructor clears it on leaving each pass, also when Send throws.
    struct TMark {
      TX3DField* Field;
      ~TMark() { Field->SetPartialSendInfo(nullptr); }
    } mark{field};
    // The field itself is passed as the event's value, so receivers that ask the value for its
    // PartialSendInfo get the record of the triggering event.
    field->SetPartialSendInfo(value.PartialSendInfo());
    out->Send(*field, time);
  }
}

}  // namespace ostrel
