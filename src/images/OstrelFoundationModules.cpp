/*
 * Gathers the start-up and shut-down functions of the base, files and images modules into one
 * constant table and hands it out as a read-only view. Nothing is run here: the caller walks the
 * rows, so the row order alone decides what is ready when a module starts.
 */
#include "images/OstrelFoundationModules.h"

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
#include "images/OstrelImages.h"
#include "images/OstrelInternalPng.h"

namespace ostrel {

namespace {

// Each row pairs a module's start function with its finaliser, or nullptr where there is nothing
// to undo, so test the second entry before calling it. A new row goes below the modules it uses
// and above those that use it. Walked backwards, OstrelImages is finalised first and OstrelUtils
// last.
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
};

}  // namespace

// The span takes its length from the array, so an added row needs no count changed here. It points
// at static storage and copies nothing.
std::span<const TModuleSteps> FoundationModuleSteps() { return Modules; }

}  // namespace ostrel
