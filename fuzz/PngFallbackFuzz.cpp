// Fuzzes the PNG reader of the general codecs (the road without libpng).
#include "OstrelFuzzImages.h"
#include "images/OstrelImagesGeneralCodecs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::LimitImages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::RunReader(data, size, [](ostrel::TStream& stream, const ostrel::TEncodedImageClasses& allowed) {
    return ostrel::LoadWithCodecReader(stream, allowed, ostrel::CreateCodecReader(ostrel::TCodecFormat::cfPNG), 0);
  });
  return 0;
}
