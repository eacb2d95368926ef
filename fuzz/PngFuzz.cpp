// Fuzzes the PNG reader through libpng.
#include "OstrelFuzzImages.h"
#include "images/OstrelInternalPng.h"

// Start-up sets the image limits and then initializes libpng, both before the first input; each
// input's stream then goes straight to LoadPNG_LibPng through the RunReader callback.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::LimitImages();
  ostrel::LibPngInitialization();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::RunReader(data, size, [](ostrel::TStream& stream, const ostrel::TEncodedImageClasses& allowed) {
    return std::unique_ptr<ostrel::TEncodedImage>(ostrel::LoadPNG_LibPng(stream, allowed));
  });
  return 0;
}
