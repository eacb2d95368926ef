// What the transform folder's modules share to publish their properties: rows with a
// declared default, rows of sub-objects, and persistent vectors bound to an owner's getter
// and setter.
#pragma once

#include <memory>
#include <utility>

#include "base/OstrelClasses.h"
#include "base/OstrelVectorsPersistent.h"

namespace ostrel::internal_transform {

// Registers `p` for `c` with the declared default `def`.
inline void PublishWithDefault(const TClassInfo& c, TPropertyInfo p, TPropertyValue def) {
  p.HasDefault = true;
  p.Default = std::move(def);
  RegisterProperty(c, std::move(p));
}

// Registers `p`, a sub-object of class `objectClass`, for `c`.
inline void PublishObject(const TClassInfo& c, TPropertyInfo p, const TClassInfo& objectClass) {
  p.ObjectClass = &objectClass;
  RegisterProperty(c, std::move(p));
}

// A persistent view of one of `owner`'s vectors, read through `get` and written through
// `set`; its default is the value `get` gives now.
template <class C>
std::unique_ptr<TOstrelVector3Persistent> MakeVector3Persistent(C* owner, const TVector3& (C::*get)() const,
                                                                void (C::*set)(const TVector3&)) {
  auto p = std::make_unique<TOstrelVector3Persistent>();
  p->GetValueHandler = TMethod<TVector3()>::Make(owner, get);
  p->SetValueHandler = TMethod<void(const TVector3&)>::Make(owner, set);
  p->DefaultValue = (owner->*get)();
  return p;
}

}  // namespace ostrel::internal_transform
