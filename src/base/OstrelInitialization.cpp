#include "base/OstrelInitialization.h"

#include <cstddef>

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
#include "files/OstrelConfig.h"
#include "files/OstrelDataInformation.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelGzip.h"
#include "files/OstrelHttpDownload.h"
#include "files/OstrelProjectSettings.h"
#include "files/OstrelRecentFiles.h"
#include "files/OstrelUriMime.h"
#include "files/OstrelXMLConfig.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "images/OstrelImages.h"
#include "images/OstrelInternalPng.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelEmbeddedTextureFonts.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelInputs.h"
#include "ui/OstrelInternalFreeType.h"
#include "ui/OstrelThemeImages.h"
#include "ui/OstrelUIControls.h"
#include "window/OstrelJoysticks.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowRecentFiles.h"

namespace ostrel {

namespace {

struct TModuleSteps {
  void (*Initialize)();
  void (*Finalize)();
};

// The modules in dependency order: each starts after every module it uses.
const TModuleSteps Modules[] = {
    {InitializeOstrelUtils, FinalizeOstrelUtils},
    {InitializeOstrelClassUtils, FinalizeOstrelClassUtils},
    {InitializeOstrelFilesUtils, FinalizeOstrelFilesUtils},
    {InitializeOstrelApplicationProperties, FinalizeOstrelApplicationProperties},
    {InitializeOstrelTimeUtils, FinalizeOstrelTimeUtils},
    {InitializeOstrelLog, FinalizeOstrelLog},
    {InitializeOstrelProgress, FinalizeOstrelProgress},
    {InitializeOstrelMessaging, FinalizeOstrelMessaging},
    {InitializeOstrelGzip, FinalizeOstrelGzip},
    {InitializeOstrelUriMime, FinalizeOstrelUriMime},
    {InitializeOstrelDownload, FinalizeOstrelDownload},
    {InitializeOstrelHttpDownload, FinalizeOstrelHttpDownload},
    {InitializeOstrelColors, nullptr},
    {InitializeOstrelVectorsPersistent, nullptr},
    {InitializeOstrelParameters, FinalizeOstrelParameters},
    {InitializeOstrelXMLConfig, FinalizeOstrelXMLConfig},
    {InitializeOstrelRecentFiles, nullptr},
    {InitializeOstrelDataInformation, FinalizeOstrelDataInformation},
    {InitializeOstrelConfig, FinalizeOstrelConfig},
    {InitializeOstrelProjectSettings, FinalizeOstrelProjectSettings},
    {InitializeOstrelInternalPng, FinalizeOstrelInternalPng},
    {InitializeOstrelImages, FinalizeOstrelImages},
    {InitializeOstrelJoysticks, FinalizeOstrelJoysticks},
    {InitializeOstrelComponentSerialize, FinalizeOstrelComponentSerialize},
    {InitializeOstrelInputs, FinalizeOstrelInputs},
    // Pictures and embedded fonts are made on first use; they go after the themes that use them.
    {nullptr, FreeThemeImages},
    {nullptr, FinalizeOstrelEmbeddedTextureFonts},
    {InitializeOstrelUIControls, FinalizeOstrelUIControls},
    {InitializeOstrelControls, FinalizeOstrelControls},
    {InitializeOstrelGLUtils, FinalizeOstrelGLUtils},
    {InitializeOstrelGLImages, FinalizeOstrelGLImages},
    {[] { InitializeOstrelInternalFreeType(); }, FinalizeOstrelInternalFreeType},
    {InitializeOstrelFonts, FinalizeOstrelFonts},
    {InitializeOstrelWindow, FinalizeOstrelWindow},
    {InitializeOstrelWindowProgress, FinalizeOstrelWindowProgress},
};

bool Started = false;

}  // namespace

void InitializeOstrelEngine() {
  if (Started) return;
  for (const auto& m : Modules)
    if (m.Initialize) m.Initialize();
  Started = true;
}

void FinalizeOstrelEngine() {
  if (!Started) return;
  Started = false;
  for (size_t i = sizeof(Modules) / sizeof(Modules[0]); i-- > 0;)
    if (Modules[i].Finalize) Modules[i].Finalize();
}

bool OstrelEngineInitialized() { return Started; }

}  // namespace ostrel
