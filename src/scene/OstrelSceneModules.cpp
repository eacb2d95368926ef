#include "scene/OstrelSceneModules.h"

#include "scene/OstrelShapes.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeShapes, FinalizeShapes},
};

}  // namespace

std::span<const TModuleSteps> SceneModuleSteps() { return Modules; }

}  // namespace ostrel
