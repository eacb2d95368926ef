// stb_image_resize2, the reference of the scaling benchmarks, compiled twice: for the x86-64
// baseline (its SSE2 code) and with AVX2 enabled (its AVX2 code, no FMA).
#pragma once

#include <cstdint>

namespace ostrel::bench {

// A filter kernel of stb_image_resize2's callback form: K(x) centred at 0, and its support.
using TStbKernel = float (*)(float x, float scale, void* userData);
using TStbSupport = float (*)(float scale, void* userData);

// Scales `channels`-channel bytes (channels independent, linear, clamped edges) from the packed
// source to the packed destination, with the built-in filter `builtinFilter` (an stbir_filter
// value) or, when it is 0, the kernel and support given. False when stb_image_resize2 fails.
bool StbResize2Sse2(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int channels,
                    int builtinFilter, TStbKernel kernel, TStbSupport support);
bool StbResize2Avx2(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int channels,
                    int builtinFilter, TStbKernel kernel, TStbSupport support);

}  // namespace ostrel::bench
