#include "base/OstrelBaseModules.h"

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelColors.h"
#include "base/OstrelLog.h"
#include "base/OstrelMessaging.h"
#include "base/OstrelParameters.h"
#include "base/OstrelProgress.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectorsPersistent.h"

namespace ostrel {

namespace {

// The core utilities first: they read the locale's decimal separator before any text is
// converted. No step here uses a module of another folder.
const TModuleSteps Modules[] = {
    {InitializeOstrelUtils, FinalizeOstrelUtils},
    {InitializeOstrelClassUtils, FinalizeOstrelClassUtils},
    {InitializeOstrelApplicationProperties, FinalizeOstrelApplicationProperties},
    {InitializeOstrelTimeUtils, FinalizeOstrelTimeUtils},
    {InitializeOstrelLog, FinalizeOstrelLog},
    {InitializeOstrelProgress, FinalizeOstrelProgress},
    {InitializeOstrelMessaging, FinalizeOstrelMessaging},
    {InitializeOstrelColors, nullptr},
    {InitializeOstrelVectorsPersistent, nullptr},
    {InitializeOstrelParameters, FinalizeOstrelParameters},
};

}  // namespace

std::span<const TModuleSteps> BaseModuleSteps() { return Modules; }

}  // namespace ostrel
