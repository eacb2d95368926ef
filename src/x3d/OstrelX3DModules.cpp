/*
 * Hands out a static table pairing each module's initialize and finalize functions, fields before
 * nodes.
 */
#include "x3d/OstrelX3DModules.h"

#include "x3d/X3DFields.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeX3DFields, FinalizeX3DFields},
    {InitializeX3DNodes, FinalizeX3DNodes},
};

}  // namespace

std::span<const TModuleSteps> X3DModuleSteps() { return Modules; }

}  // namespace ostrel
