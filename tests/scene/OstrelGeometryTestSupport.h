// Fixed inputs and checksums for the geometry tests and benchmarks: a pseudo-random sequence
// that is the same on every platform, an FNV-1a hash of 32-bit words, and the stepped comb.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/OstrelVectors.h"

namespace ostrel::testing_geometry {

// FNV-1a over 32-bit words (and strings, byte by byte, and floats, by their bits).
struct THash {
  uint64_t Value = 1469598103934665603ull;
  void Add(uint32_t w) {
    for (int i = 0; i < 4; ++i) {
      Value ^= (w >> (8 * i)) & 0xff;
      Value *= 1099511628211ull;
    }
  }
  void Add(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof(w));
    Add(w);
  }
  void Add(const std::string& s) {
    for (unsigned char c : s) Add(uint32_t(c));
  }
};

// A fixed pseudo-random sequence in [0, 1).
struct TSequence {
  uint32_t State;
  explicit TSequence(uint32_t seed) : State(seed) {}
  float Next() {
    State = State * 1664525u + 1013904223u;
    return float(State >> 8) / 16777216.0f;
  }
};

// A comb of Teeth teeth on a base strip, counter-clockwise, 3 * Teeth + 3 vertices, its
// valleys and tips at alternating heights so that few corners are in line.
inline std::vector<TVector3> SteppedComb(int teeth, float scale = 1) {
  std::vector<TVector3> v = {{0, 0, 0}, {float(2 * teeth), 0, 0}, {float(2 * teeth), 1, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    const float x = float(2 * i), tip = 3 + 0.5f * float(i % 3);
    v.emplace_back(x + 1.5f, tip, 0);
    v.emplace_back(x + 0.5f, tip + 0.25f, 0);
    v.emplace_back(x, 1 + 0.25f * float(i % 2), 0);
  }
  for (TVector3& p : v) p = p * scale;
  return v;
}

}  // namespace ostrel::testing_geometry
