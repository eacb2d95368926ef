#include "transform/OstrelTransformModules.h"

#include "transform/OstrelBehaviors.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelTransform.h"
#include "transform/OstrelTransformExtra.h"
#include "transform/OstrelTransformPhysics.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeOstrelTransform, FinalizeOstrelTransform},
    {InitializeOstrelCameras, FinalizeOstrelCameras},
    {InitializeOstrelTransformPhysics, FinalizeOstrelTransformPhysics},
    {InitializeOstrelBehaviors, FinalizeOstrelBehaviors},
    {InitializeOstrelTransformExtra, FinalizeOstrelTransformExtra},
};

}  // namespace

std::span<const TModuleSteps> TransformModuleSteps() { return Modules; }

}  // namespace ostrel
