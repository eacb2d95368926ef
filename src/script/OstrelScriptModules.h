// The start-up order of the scripting modules.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The scripting modules in dependency order: the runtime, whose start registers every
// handler (control functions, the core library, then vectors, images and arrays, in this
// order, since the first handler registered for some argument classes wins), and whose end
// destroys the registry; then the X3D binding, which gives Script nodes their OstrelScript
// programs.
std::span<const TModuleSteps> ScriptModuleSteps();

}  // namespace ostrel
