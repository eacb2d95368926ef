/*
 * Lists the scene modules' paired start and finish steps in one table and hands it out as a view.
 */
#include "scene/OstrelSceneModules.h"

#include "scene/OstrelMaterialProperties.h"
#include "scene/OstrelSceneCore.h"
#include "scene/OstrelShapes.h"
#include "scene/OstrelViewport.h"
#include "scene/OstrelViewportRegistrations.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeMaterialProperties, FinalizeMaterialProperties},
    {InitializeShapes, FinalizeShapes},
    {InitializeSceneCore, FinalizeSceneCore},
    {InitializeRenderer, FinalizeRenderer},
    {InitializeViewportRegistrations, FinalizeViewportRegistrations},
};

}  // namespace

// The span copies nothing; it stays valid because the table has static storage.
std::span<const TModuleSteps> SceneModuleSteps() { return Modules; }

}  // namespace ostrel
