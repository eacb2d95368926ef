// The start-up order of the scene modules.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The scene modules in dependency order: the shapes (which fill the placeholder-name
// registry with "x3dshape" and "blender", and empty it at the end), then the scene core
// (its rows of the extension tables), then the rendering (the global renderer
// context cache and rendering camera), then the viewport module's registrations (the
// interact shortcut, the design-file classes, the "scene" warm-up kind).
std::span<const TModuleSteps> SceneModuleSteps();

}  // namespace ostrel
