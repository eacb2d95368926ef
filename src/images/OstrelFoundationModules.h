// The start-up order of the foundation and the image library: the part of the engine's
// module list that every program shares, console programs included.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The foundation's and the image library's modules in dependency order: each starts after
// every module it uses, and they finalise in reverse.
std::span<const TModuleSteps> FoundationModuleSteps();

}  // namespace ostrel
