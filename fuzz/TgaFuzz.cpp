// Fuzzes the "image/x-targa" reader.
#include "OstrelFuzzImages.h"

// libFuzzer runs the initializer once, so every input reaches RunMime with the limits in place.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::LimitImages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::RunMime(data, size, "image/x-targa");
  return 0;
}
