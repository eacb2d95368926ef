// One PNG load in a process of its own, as a program would do it: `ostrel_png_probe FILE`
// starts the engine's base, files and images modules and loads FILE by its URL as the image
// viewer does. Exit status 0 when the image loaded. The benchmarks time the whole process.
#include <cstdio>
#include <exception>
#include <memory>

#include "base/OstrelBaseModules.h"
#include "base/OstrelModuleSteps.h"
#include "files/OstrelFilesModules.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesModules.h"

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ostrel_png_probe FILE\n");
    return 2;
  }
  const std::vector<TModuleSteps> modules = JoinModuleSteps({BaseModuleSteps(), FilesModuleSteps(), ImagesModuleSteps()});
  int status = 1;
  try {
    InitializeModuleSteps(modules);
    {
      std::unique_ptr<TOstrelImage> image =
          LoadImage(argv[1], ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>());
      if (image && !image->IsEmpty()) status = 0;
    }
    FinalizeModuleSteps(modules);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return status;
}
