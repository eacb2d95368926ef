/*
 * Runs two tables of start and stop steps, the foundation's and the one below, forwards to start
 * and backwards to stop. A single flag makes repeated calls harmless and lets a stopped engine be
 * started again. Either step of a module may be null and is then skipped.
 */
#include "base/OstrelInitialization.h"

#include <cstddef>
#include <iterator>
#include <span>

#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "images/OstrelFoundationModules.h"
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
#include "window/OstrelJoysticks.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowRecentFiles.h"

namespace ostrel {

namespace {

// The modules above the foundation and the image library, in dependency order: each starts
// after every module it uses.
const TModuleSteps Modules[] = {
    {InitializeOstrelJoysticks, FinalizeOstrelJoysticks},
    {InitializeOstrelComponentSerialize, FinalizeOstrelComponentSerialize},
    {InitializeOstrelInputs, FinalizeOstrelInputs},
    // Pictures and embedded fonts are made on first use; they go after the themes that use them.
    {nullptr, FreeThemeImages},
    {nullptr, FinalizeOstrelEmbeddedTextureFonts},
    {InitializeOstrelUIControls, FinalizeOstrelUIControls},
    {InitializeOstrelControls, FinalizeOstrelControls},
    {InitializeOstrelDebugOverlay, FinalizeOstrelDebugOverlay},
    {InitializeOstrelGLUtils, FinalizeOstrelGLUtils},
    {InitializeOstrelGLImages, FinalizeOstrelGLImages},
    {[] { InitializeOstrelInternalFreeType(); }, FinalizeOstrelInternalFreeType},
    {InitializeOstrelFonts, FinalizeOstrelFonts},
    {InitializeOstrelWindow, FinalizeOstrelWindow},
    {InitializeOstrelWindowProgress, FinalizeOstrelWindowProgress},
    {InitializeOstrelMessages, FinalizeOstrelMessages},
};

// Calls are not counted: after two starts, the first FinalizeOstrelEngine stops everything. Nested
// scope objects therefore end the engine with the inner one.
bool Started = false;

}  // namespace

void InitializeOstrelEngine() {
  if (Started) return;
  for (const TModuleSteps& m : FoundationModuleSteps())
    if (m.Initialize) m.Initialize();
  for (const TModuleSteps& m : Modules)
    if (m.Initialize) m.Initialize();
  // Set only after the last module has started, so OstrelEngineInitialized still answers false
  // inside the initializers.
  Started = true;
}

void FinalizeOstrelEngine() {
  if (!Started) return;
  // Cleared before the finalizers run, so one that asks sees the engine as stopped, and a nested
  // finalize call returns at once.
  Started = false;
  // The test compares before it decrements, which suits an unsigned index: with 15 entries the
  // body sees 14 down to 0. The foundation must outlast this loop because these modules use it.
  for (size_t i = std::size(Modules); i-- > 0;)
    if (Modules[i].Finalize) Modules[i].Finalize();
  const std::span<const TModuleSteps> foundation = FoundationModuleSteps();
  for (size_t i = foundation.size(); i-- > 0;)
    if (foundation[i].Finalize) foundation[i].Finalize();
}

bool OstrelEngineInitialized() { return Started; }

}  // namespace ostrel
