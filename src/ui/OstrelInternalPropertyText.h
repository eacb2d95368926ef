// Published properties as plain text for the inspector: one property of one instance as a
// display name and a display value.
#pragma once

#include <string>

#include "base/OstrelClasses.h"

namespace ostrel {

// Sets `name` to the property's name and `value` to its text: integers in decimal, a
// character as itself, an enumeration as its identifier, "True"/"False", floats in the general
// form with at most 15 significant digits, strings as they are; for an object "nil", its class
// name, or, for a persistent vector or colour, the wrapped vector ("x y z" with the "%f" form)
// with a trailing "Persistent" (any case) dropped from the name. Returns false, with `value`
// empty, for kinds without a text form (sets, events).
bool PublishedPropertyToText(const TObject& instance, const TPropertyInfo& property, std::string& name,
                             std::string& value);

}  // namespace ostrel
