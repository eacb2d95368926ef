/*
 * Fills the property tables of the vector wrappers and TBorder, so that their components can be
 * read and written by name. Every constructor here runs the one-time registration first. Reads
 * widen a float to double; writes narrow back to float and go through the ordinary setters, so the
 * owner's handler or OnChange still takes part.
 */
#include "base/OstrelVectorsPersistent.h"

#include <mutex>

namespace ostrel {

double detail::PersistentPropertyFloat(const TPropertyValue& V) {
  if (const double* d = std::get_if<double>(&V)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&V)) return static_cast<double>(*i);
  throw EConvertError("Invalid value for a floating point property");
}

namespace {

using detail::PersistentComponentProperty;

template <class T>
void RegisterComponents(std::initializer_list<const char*> names) {
  // The position in the list becomes the index into Data, so names must follow the component
  // order: "Z", third, gets index 2.
  int index = 0;
  for (const char* name : names) RegisterProperty(T::StaticClass(), PersistentComponentProperty<T>(name, index++));
}

TPropertyInfo BorderProperty(const char* name, float (TBorder::*get)() const, void (TBorder::*set)(float)) {
  TPropertyInfo info;
  info.Name = name;
  info.Kind = TPropertyKind::pkFloat;
  // The cast is unchecked, so this property may be registered only for TBorder or its descendants.
  info.Get = [get](const TObject& o) -> TPropertyValue { return double((static_cast<const TBorder&>(o).*get)()); };
  info.Set = [set](TObject& o, const TPropertyValue& v) {
    (static_cast<TBorder&>(o).*set)(static_cast<float>(detail::PersistentPropertyFloat(v)));
  };
  info.HasDefault = true;
  info.Default = 0.0;
  return info;
}

}  // namespace

void InitializeOstrelVectorsPersistent() {
  static std::once_flag once;
  // Nothing in this lambda may construct one of these four classes: its constructor would enter
  // the same once_flag again and deadlock.
  std::call_once(once, [] {
    RegisterComponents<TOstrelVector2Persistent>({"X", "Y"});
    RegisterComponents<TOstrelVector3Persistent>({"X", "Y", "Z"});
    RegisterComponents<TOstrelVector4Persistent>({"X", "Y", "Z", "W"});
    const TClassInfo& border = TBorder::StaticClass();
    RegisterProperty(border, BorderProperty("Top", &TBorder::Top, &TBorder::SetTop));
    RegisterProperty(border, BorderProperty("Right", &TBorder::Right, &TBorder::SetRight));
    RegisterProperty(border, BorderProperty("Bottom", &TBorder::Bottom, &TBorder::SetBottom));
    RegisterProperty(border, BorderProperty("Left", &TBorder::Left, &TBorder::SetLeft));
    RegisterProperty(border, BorderProperty("AllSides", &TBorder::AllSides, &TBorder::SetAllSides));
  });
}

TOstrelVector2Persistent::TOstrelVector2Persistent() { InitializeOstrelVectorsPersistent(); }
TOstrelVector3Persistent::TOstrelVector3Persistent() { InitializeOstrelVectorsPersistent(); }
TOstrelVector4Persistent::TOstrelVector4Persistent() { InitializeOstrelVectorsPersistent(); }

TBorder::TBorder(TNotifyEvent AOnChange) : OnChange(std::move(AOnChange)) {
  InitializeOstrelVectorsPersistent();
}

void TBorder::Change(float& field, float v) {
  if (field == v) return;
  // Stored before the notification, so a handler reads the new value, and one that sets the same
  // number again returns early instead of recursing.
  field = v;
  if (OnChange) OnChange(this);
}

}  // namespace ostrel
