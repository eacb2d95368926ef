// What the node module's sources share. Not part of the module's interface.
#pragma once

namespace ostrel::x3dnodes {

// Frees the shared traverse state stack and the default VRML 1.0 state (the node module's
// shut-down).
void FreeTraverseGlobals();

}  // namespace ostrel::x3dnodes
