#include "script/OstrelScriptModules.h"

#include "script/OstrelScript.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeOstrelScript, FinalizeOstrelScript},
};

}  // namespace

std::span<const TModuleSteps> ScriptModuleSteps() { return Modules; }

}  // namespace ostrel
