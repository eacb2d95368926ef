#include "base/OstrelInitialization.h"

#include <cstddef>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelMessaging.h"
#include "base/OstrelProgress.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelGzip.h"
#include "files/OstrelHttpDownload.h"
#include "files/OstrelUriMime.h"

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
