// libFuzzer target over the XML-encoding reader, then the scene and both writers
// (fuzz/OstrelFuzzX3D.h). Run as the other targets, for example
//   build-fuzz/fuzz/ostrel_fuzz_x3dxml -max_total_time=60 -max_len=8192 -timeout=10 CORPUS_DIR
#include "OstrelFuzzX3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ostrel::fuzz::LoadX3DInput(data, size, "model/x3d+xml");
}
