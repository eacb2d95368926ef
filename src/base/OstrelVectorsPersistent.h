// Published wrappers of vector properties: a component publishes a vector as a small
// sub-object with Single properties X, Y, Z, W that read and write the owner's real vector
// through two method pointers, and that know the owner's default so that unchanged
// components are not stored. TBorder: the published border widths of a control.
#pragma once

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// The common part of every persistent vector and colour: no value of its own, only the
// owner's two handlers and default. The handlers must be assigned (and stay valid) before
// any component is read or written; the owner creates the object in its constructor and
// frees it in its destructor.
template <class TVec>
class TOstrelVectorPersistentBase : public TObject {
public:
  static constexpr int ComponentCount = int(sizeof(TVec::Data) / sizeof(TVec::Data[0]));

  // Returns the owner's current value.
  TMethod<TVec()> GetValueHandler;
  // Stores a whole new value in the owner (the owner applies its change notification).
  TMethod<void(const TVec& Value)> SetValueHandler;
  // The owner's default for this property.
  TVec DefaultValue{};

  TVec Value() const { return GetValueHandler(); }
  void SetValue(const TVec& Value) { SetValueHandler(Value); }
  // Component I of the owner's value.
  float Component(int I) const { return GetValueHandler().Data[I]; }
  // Replaces component I and hands the whole value to the owner, also when it does not
  // change.
  void SetComponent(int I, float V) {
    TVec value = GetValueHandler();
    value.Data[I] = V;
    SetValueHandler(value);
  }
  // Whether component I differs from DefaultValue's (a NaN on either side differs).
  bool ComponentStored(int I) const { return !(GetValueHandler().Data[I] == DefaultValue.Data[I]); }
  // Every component exactly equals DefaultValue's (a NaN never does).
  bool HasDefaultValue() const {
    TVec value = GetValueHandler();
    for (int i = 0; i < ComponentCount; ++i)
      if (!(value.Data[i] == DefaultValue.Data[i])) return false;
    return true;
  }
};

// Publishes X, Y of a TVector2.
class TOstrelVector2Persistent : public TOstrelVectorPersistentBase<TVector2> {
  OSTREL_CLASS(TOstrelVector2Persistent, TObject)
public:
  TOstrelVector2Persistent();
  float X() const { return Component(0); }
  float Y() const { return Component(1); }
  void SetX(float V) { SetComponent(0, V); }
  void SetY(float V) { SetComponent(1, V); }
};

// Publishes X, Y, Z of a TVector3.
class TOstrelVector3Persistent : public TOstrelVectorPersistentBase<TVector3> {
  OSTREL_CLASS(TOstrelVector3Persistent, TObject)
public:
  TOstrelVector3Persistent();
  float X() const { return Component(0); }
  float Y() const { return Component(1); }
  float Z() const { return Component(2); }
  void SetX(float V) { SetComponent(0, V); }
  void SetY(float V) { SetComponent(1, V); }
  void SetZ(float V) { SetComponent(2, V); }
};

// Publishes X, Y, Z, W of a TVector4.
class TOstrelVector4Persistent : public TOstrelVectorPersistentBase<TVector4> {
  OSTREL_CLASS(TOstrelVector4Persistent, TObject)
public:
  TOstrelVector4Persistent();
  float X() const { return Component(0); }
  float Y() const { return Component(1); }
  float Z() const { return Component(2); }
  float W() const { return Component(3); }
  void SetX(float V) { SetComponent(0, V); }
  void SetY(float V) { SetComponent(1, V); }
  void SetZ(float V) { SetComponent(2, V); }
  void SetW(float V) { SetComponent(3, V); }
};

// The border widths of a control: Top, Right, Bottom, Left and AllSides (added to every
// side), published in this order with default 0. OnChange(this) runs after any of them
// changes; setting a value exactly equal to the stored one does nothing (a NaN always
// counts as a change).
class TBorder : public TObject {
  OSTREL_CLASS(TBorder, TObject)
public:
  explicit TBorder(TNotifyEvent AOnChange = nullptr);

  TNotifyEvent OnChange;

  float Top() const { return FTop; }
  float Right() const { return FRight; }
  float Bottom() const { return FBottom; }
  float Left() const { return FLeft; }
  float AllSides() const { return FAllSides; }
  void SetTop(float V) { Change(FTop, V); }
  void SetRight(float V) { Change(FRight, V); }
  void SetBottom(float V) { Change(FBottom, V); }
  void SetLeft(float V) { Change(FLeft, V); }
  void SetAllSides(float V) { Change(FAllSides, V); }

  // AllSides plus that side.
  float TotalTop() const { return FAllSides + FTop; }
  float TotalRight() const { return FAllSides + FRight; }
  float TotalBottom() const { return FAllSides + FBottom; }
  float TotalLeft() const { return FAllSides + FLeft; }
  // 2 AllSides + Right + Left; 2 AllSides + Top + Bottom.
  float TotalWidth() const { return 2 * FAllSides + FRight + FLeft; }
  float TotalHeight() const { return 2 * FAllSides + FTop + FBottom; }
  // Any of the five values is not exactly 0 (a NaN is not 0).
  bool Exists() const {
    return !(FAllSides == 0) || !(FTop == 0) || !(FRight == 0) || !(FBottom == 0) || !(FLeft == 0);
  }
  bool IsEmpty() const { return !Exists(); }

private:
  void Change(float& field, float v);
  float FTop = 0, FRight = 0, FBottom = 0, FLeft = 0, FAllSides = 0;
};

// Fills the published-property tables of the classes above. Idempotent; the first
// construction of any of them calls it too.
void InitializeOstrelVectorsPersistent();

namespace detail {
// The Single published property `name` of a persistent vector or colour class: component
// `index`, stored when it differs from the default.
template <class T>
TPropertyInfo PersistentComponentProperty(const char* name, int index);
// A float property value as a double (readers may hand over an integer).
double PersistentPropertyFloat(const TPropertyValue& V);
}  // namespace detail

template <class T>
TPropertyInfo detail::PersistentComponentProperty(const char* name, int index) {
  TPropertyInfo info;
  info.Name = name;
  info.Kind = TPropertyKind::pkFloat;
  info.Get = [index](const TObject& o) -> TPropertyValue {
    return double(static_cast<const T&>(o).Component(index));
  };
  info.Set = [index](TObject& o, const TPropertyValue& v) {
    static_cast<T&>(o).SetComponent(index, static_cast<float>(PersistentPropertyFloat(v)));
  };
  info.Stored = [index](const TObject& o) { return static_cast<const T&>(o).ComponentStored(index); };
  return info;
}

}  // namespace ostrel
