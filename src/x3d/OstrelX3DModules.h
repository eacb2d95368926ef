// The start-up order of the X3D folder's modules.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The X3D folder's modules in dependency order (they start after the foundation, image and
// transform folders).
std::span<const TModuleSteps> X3DModuleSteps();

}  // namespace ostrel
