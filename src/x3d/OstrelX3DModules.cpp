#include "x3d/OstrelX3DModules.h"

#include "x3d/X3DFields.h"
#include "x3d/X3DNodes.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeX3DFields, FinalizeX3DFields},
    {InitializeX3DNodes, FinalizeX3DNodes},
    {InitializeX3DNodeClasses, FinalizeX3DNodeClasses},
};

}  // namespace

std::span<const TModuleSteps> X3DModuleSteps() { return Modules; }

}  // namespace ostrel
