#include "ui/OstrelUIModules.h"

#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelDebugOverlay.h"
#include "ui/OstrelEmbeddedTextureFonts.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelInputs.h"
#include "ui/OstrelInternalFreeType.h"
#include "ui/OstrelMessages.h"
#include "ui/OstrelThemeImages.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

namespace {

// The serialisation registry first: the controls and fonts register their classes in it.
const TModuleSteps Modules[] = {
    {InitializeOstrelComponentSerialize, FinalizeOstrelComponentSerialize},
    {InitializeOstrelInputs, FinalizeOstrelInputs},
    // Pictures and embedded fonts are made on first use; they go after the themes that use them.
    {nullptr, FreeThemeImages},
    {nullptr, FinalizeOstrelEmbeddedTextureFonts},
    {InitializeOstrelUIControls, FinalizeOstrelUIControls},
    {InitializeOstrelControls, FinalizeOstrelControls},
    {InitializeOstrelDebugOverlay, FinalizeOstrelDebugOverlay},
    {[] { InitializeOstrelInternalFreeType(); }, FinalizeOstrelInternalFreeType},
    {InitializeOstrelFonts, FinalizeOstrelFonts},
    {InitializeOstrelMessages, FinalizeOstrelMessages},
};

}  // namespace

std::span<const TModuleSteps> UIModuleSteps() { return Modules; }

}  // namespace ostrel
