#include "x3d/OstrelX3DModules.h"

#include "x3d/X3DFields.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeX3DFields, FinalizeX3DFields},
};

}  // namespace

std::span<const TModuleSteps> X3DModuleSteps() { return Modules; }

}  // namespace ostrel
