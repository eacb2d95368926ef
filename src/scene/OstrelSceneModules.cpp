#include "scene/OstrelSceneModules.h"

#include "scene/OstrelSceneCore.h"
#include "scene/OstrelShapes.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeShapes, FinalizeShapes},
    {InitializeSceneCore, FinalizeSceneCore},
};

}  // namespace

std::span<const TModuleSteps> SceneModuleSteps() { return Modules; }

}  // namespace ostrel
