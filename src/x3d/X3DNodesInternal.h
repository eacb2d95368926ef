// What the node module's sources share. Not part of the module's interface.
#pragma once

#include <memory>
#include <string>

#include "x3d/X3DNodes.h"

namespace ostrel::x3dnodes {

// An event of the values of `fieldClass` (the generic field class: values of any type).
std::unique_ptr<TX3DEvent> CreateEventOfClass(const TClassInfo& fieldClass, TX3DNode* parentNode,
                                              const std::string& name, bool inEvent);

// Frees the shared traverse state stack and the default VRML 1.0 state (the node module's
// shut-down).
void FreeTraverseGlobals();

// The X3D type name of the values of `fieldClass` ("XFAny" for the generic field class).
std::string FieldClassX3DType(const TClassInfo& fieldClass);

}  // namespace ostrel::x3dnodes
