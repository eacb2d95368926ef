// Fuzzes the KTX reader of the composite images ("image/ktx"), and the DDS writer over what it read.
#include "OstrelFuzzImages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::LimitImages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::RunComposite(data, size, "image/ktx");
  return 0;
}
