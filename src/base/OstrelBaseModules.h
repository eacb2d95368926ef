// The start-up list of src/base: utilities, classes, logging, timing, application properties.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The modules of src/base in dependency order (each starts after every module of this folder
// that it uses; they finalise in reverse). The list names no module of another folder: it runs
// after the lists of the folders below it.
std::span<const TModuleSteps> BaseModuleSteps();

}  // namespace ostrel
