// The start-up order of the transform tree's modules.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The transform folder's modules in dependency order (they start after the foundation, the
// window and the user-interface folders, whose design-file registry they fill).
std::span<const TModuleSteps> TransformModuleSteps();

}  // namespace ostrel
