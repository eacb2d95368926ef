// Fuzzes the "image/pcx" reader.
#include "OstrelFuzzImages.h"

// The image limits are set once at start-up, so they hold before RunMime sees any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::LimitImages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::RunMime(data, size, "image/pcx");
  return 0;
}
