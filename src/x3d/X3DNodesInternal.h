// What the node module's sources share. Not part of the module's interface.
#pragma once

#include <string>

#include "base/OstrelClasses.h"

namespace ostrel::x3dnodes {

// Frees the shared traverse state stack and the default VRML 1.0 state (the node module's
// shut-down).
void FreeTraverseGlobals();

// The X3D type name of the values of `fieldClass` ("XFAny" for the generic field class).
std::string FieldClassX3DType(const TClassInfo& fieldClass);

}  // namespace ostrel::x3dnodes
