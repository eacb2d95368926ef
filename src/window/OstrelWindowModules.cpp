#include "window/OstrelWindowModules.h"

#include "window/OstrelJoysticks.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowRecentFiles.h"

namespace ostrel {

namespace {

// Finalised in reverse: the window progress display, then the application object with its
// windows, then the joysticks.
const TModuleSteps Modules[] = {
    {InitializeOstrelJoysticks, FinalizeOstrelJoysticks},
    {InitializeOstrelWindow, FinalizeOstrelWindow},
    {InitializeOstrelWindowProgress, FinalizeOstrelWindowProgress},
};

}  // namespace

std::span<const TModuleSteps> WindowModuleSteps() { return Modules; }

}  // namespace ostrel
