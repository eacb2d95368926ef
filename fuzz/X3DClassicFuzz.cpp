// libFuzzer target over the classic-encoding reader (VRML 1.0, VRML 97, X3D classic), then the
// scene and both writers (fuzz/OstrelFuzzX3D.h). Run as the other targets, for example
//   build-fuzz/fuzz/ostrel_fuzz_x3dclassic -max_total_time=60 -max_len=8192 -timeout=10 CORPUS_DIR
#include "OstrelFuzzX3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ostrel::fuzz::LoadX3DInput(data, size, "model/x3d+vrml");
}
