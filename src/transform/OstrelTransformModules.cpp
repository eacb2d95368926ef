#include "transform/OstrelTransformModules.h"

#include "transform/OstrelCameras.h"
#include "transform/OstrelTransform.h"
#include "transform/OstrelTransformPhysics.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeOstrelTransform, FinalizeOstrelTransform},
    {InitializeOstrelCameras, FinalizeOstrelCameras},
    {InitializeOstrelTransformPhysics, FinalizeOstrelTransformPhysics},
};

}  // namespace

std::span<const TModuleSteps> TransformModuleSteps() { return Modules; }

}  // namespace ostrel
