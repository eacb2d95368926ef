// Checksums of image results, for the tests that pin the exact output of an operation on
// fixed inputs (so that a faster form of it must give the same bytes), and the fixed inputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/OstrelCPUFeatures.h"
#include "images/OstrelImages.h"

namespace ostrel::test {

// FNV-1a over bytes, 64 bits; Add folds more bytes into the same sum.
struct TChecksum {
  uint64_t Value = 0xcbf29ce484222325ull;
  void Add(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) Value = (Value ^ p[i]) * 0x100000001b3ull;
  }
  void Add(std::string_view s) { Add(s.data(), s.size()); }
  void Add(uint64_t v) { Add(&v, sizeof(v)); }
  // Class, sizes and bytes of an image.
  void Add(const TEncodedImage& image) {
    Add(std::string_view(image.ClassName()));
    Add(uint64_t(image.Width()) | uint64_t(image.Height()) << 21 | uint64_t(image.Depth()) << 42);
    if (image.RawPixels()) Add(image.RawPixels(), image.Size());
  }
};

// Deterministic bytes: xorshift, so a test's input never depends on the library.
struct TPatternBytes {
  uint32_t State;
  explicit TPatternBytes(uint32_t seed) : State(seed ? seed : 1) {}
  uint8_t Next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return uint8_t(State >> 24);
  }
};

// Fills the pixels of a byte image: the left half a smooth ramp in both directions, the right
// half noise, every 7th byte 0 and every 11th 255 (so extremes of colour and alpha occur).
inline void FillPattern(TOstrelImage& image, uint32_t seed) {
  TPatternBytes random(seed);
  const size_t ps = image.PixelSize(), row = size_t(image.Width()) * ps;
  uint8_t* p = image.RawPixels();
  const size_t size = image.Size();
  for (size_t i = 0; i < size; ++i) {
    const size_t x = (i % row) / ps, y = i / row;
    uint8_t v = random.Next();
    if (x < image.Width() / 2) v = uint8_t(x * 9 + y * 5 + (i % ps) * 40);
    if (i % 7 == 3) v = 0;
    if (i % 11 == 5) v = 255;
    p[i] = v;
  }
}

// Fills a float image with values in about -0.5 .. 2 (some outside 0..1).
inline void FillFloatPattern(TRGBFloatImage& image, uint32_t seed) {
  TPatternBytes random(seed);
  float* p = reinterpret_cast<float*>(image.RawPixels());
  const size_t n = image.Size() / sizeof(float);
  for (size_t i = 0; i < n; ++i) p[i] = (int(random.Next()) - 64) / 127.0f;
}

inline std::string Hex(uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof(s), "0x%016llx", static_cast<unsigned long long>(v));
  return s;
}

// Runs `f` at every dispatch level the processor has, restoring the level afterwards.
template <class F>
void AtEveryDispatchLevel(F&& f) {
  const TCPUDispatchLevel detected = DetectedCPUDispatchLevel();
  for (TCPUDispatchLevel level :
       {TCPUDispatchLevel::cdlAvx512, TCPUDispatchLevel::cdlAvx2, TCPUDispatchLevel::cdlBaseline}) {
    if (level > detected) continue;
    SetCPUDispatchLevel(level);
    SCOPED_TRACE(level == TCPUDispatchLevel::cdlAvx512 ? "AVX-512 kernels"
                 : level == TCPUDispatchLevel::cdlAvx2 ? "AVX2 kernels"
                                                       : "baseline kernels");
    f();
  }
  SetCPUDispatchLevel(detected);
}

}  // namespace ostrel::test
