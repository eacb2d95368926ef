#include "glutils/OstrelGLUtilsModules.h"

#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"

namespace ostrel {

namespace {

// The context information first: the drawable images read the features it detects.
const TModuleSteps Modules[] = {
    {InitializeOstrelGLUtils, FinalizeOstrelGLUtils},
    {InitializeOstrelGLImages, FinalizeOstrelGLImages},
};

}  // namespace

std::span<const TModuleSteps> GLUtilsModuleSteps() { return Modules; }

}  // namespace ostrel
