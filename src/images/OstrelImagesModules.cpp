#include "images/OstrelImagesModules.h"

#include "images/OstrelImages.h"
#include "images/OstrelInternalPng.h"

namespace ostrel {

namespace {

// The libpng binding first: the image module logs its version when it starts.
const TModuleSteps Modules[] = {
    {InitializeOstrelInternalPng, FinalizeOstrelInternalPng},
    {InitializeOstrelImages, FinalizeOstrelImages},
};

}  // namespace

std::span<const TModuleSteps> ImagesModuleSteps() { return Modules; }

}  // namespace ostrel
