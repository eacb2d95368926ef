// libFuzzer target over the component design reader: any input either loads (twice, under one
// owner) or raises an engine exception; a loaded tree written back must load again.
//
// Not part of the default build: fuzz/CMakeLists.txt makes it ostrel_fuzz_componentdesign
// (OSTREL_FUZZ=ON, clang). By hand, against a clang build of the library:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
//     -DCMAKE_BUILD_TYPE=Debug -DOSTREL_TESTS=OFF \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
//   cmake --build build-fuzz --target ostrel
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -Isrc fuzz/ComponentDesignFuzz.cpp \
//     build-fuzz/src/libostrel.a -lcurl -lpugixml -lgcrypt -lepoxy -ljpeg -ldl -lpthread \
//     -o build-fuzz/ComponentDesignFuzz
//   build-fuzz/ComponentDesignFuzz -max_total_time=60 -max_len=65536 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/OstrelLog.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelInputs.h"
#include "ui/OstrelUIControls.h"

using namespace ostrel;

namespace {

// Swallows the log (warnings about unknown classes and names are expected).
class TNullStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override { return count; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

bool Setup() {
  static TNullStream sink;
  InitializeLog(&sink);
  InitializeOstrelComponentSerialize();
  InitializeOstrelUIControls();
  RegisterSerializableClass(TInputShortcut::StaticClass(), "Input Shortcut");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string written;
  {
    TComponent owner(nullptr);
    try {
      TSerializedComponent design(text);
      design.ComponentLoad(&owner);
      TComponent* root = design.ComponentLoad(&owner);
      written = ComponentToJsonString(*root);
    } catch (const Exception&) {
      return 0;
    }
  }
  TComponent owner(nullptr);
  try {
    ComponentFromJsonString(written, &owner);
  } catch (const Exception&) {
    // What the writer produced must be readable.
    __builtin_trap();
  }
  return 0;
}
