// Fuzzes the DDS reader of the composite images ("image/x-dds"), and the DDS writer over what it read.
#include "OstrelFuzzImages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::LimitImages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::RunComposite(data, size, "image/x-dds");
  return 0;
}
