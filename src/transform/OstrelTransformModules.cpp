#include "transform/OstrelTransformModules.h"

#include "transform/OstrelTransform.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeOstrelTransform, FinalizeOstrelTransform},
};

}  // namespace

std::span<const TModuleSteps> TransformModuleSteps() { return Modules; }

}  // namespace ostrel
