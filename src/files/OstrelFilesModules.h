// The start-up list of src/files: URLs, downloads, gzip streams, XML, the configuration.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The modules of src/files in dependency order (each starts after every module of this folder
// that it uses; they finalise in reverse). The list names no module of another folder: it runs
// after the lists of the folders below it.
std::span<const TModuleSteps> FilesModuleSteps();

}  // namespace ostrel
