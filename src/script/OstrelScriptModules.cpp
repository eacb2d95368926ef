/*
 * Keeps the start and end functions of the scripting modules in a static table, so the returned
 * span stays valid.
 */
#include "script/OstrelScriptModules.h"

#include "script/OstrelScript.h"
#include "script/X3DOstrelScript.h"

namespace ostrel {

namespace {

const TModuleSteps Modules[] = {
    {InitializeOstrelScript, FinalizeOstrelScript},
    {InitializeX3DOstrelScript, FinalizeX3DOstrelScript},
};

}  // namespace

std::span<const TModuleSteps> ScriptModuleSteps() { return Modules; }

}  // namespace ostrel
