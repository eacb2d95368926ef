#include "files/OstrelFilesModules.h"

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

namespace ostrel {

namespace {

// The application directories first: the configuration finds its file through them. The
// protocol registry installs itself as the URL MIME lookup, after the MIME table.
const TModuleSteps Modules[] = {
    {InitializeOstrelFilesUtils, FinalizeOstrelFilesUtils},
    {InitializeOstrelGzip, FinalizeOstrelGzip},
    {InitializeOstrelUriMime, FinalizeOstrelUriMime},
    {InitializeOstrelDownload, FinalizeOstrelDownload},
    {InitializeOstrelHttpDownload, FinalizeOstrelHttpDownload},
    {InitializeOstrelXMLConfig, FinalizeOstrelXMLConfig},
    {InitializeOstrelRecentFiles, nullptr},
    {InitializeOstrelDataInformation, FinalizeOstrelDataInformation},
    {InitializeOstrelConfig, FinalizeOstrelConfig},
    {InitializeOstrelProjectSettings, FinalizeOstrelProjectSettings},
};

}  // namespace

std::span<const TModuleSteps> FilesModuleSteps() { return Modules; }

}  // namespace ostrel
