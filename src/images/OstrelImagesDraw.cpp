// Drawing one image onto another: DrawFrom clips the request against both images, the
// DrawFromCore of the destination's class combines the pixels of the clipped rectangle.
//
// Every (destination, source, mode) triple has its own loop, chosen once per call; the
// loops use integer arithmetic (floor division by 255) except the "over" compositing of
// dmBlendSmart, which works in single precision.
#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "base/OstrelCPUFeatures.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesInternal.h"

#if OSTREL_CPU_DISPATCH
// GCC 12 takes the deliberately undefined vectors of some AVX-512 intrinsics for uninitialised
// ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace ostrel {

namespace {

// ---------------------------------------------------------------------------------------------
// Sources: colour (three bytes) and alpha of one pixel

struct TSourcePixel {
  uint8_t R, G, B, A;
};

struct TSourceRGB {
  static constexpr size_t Size = 3;
  static constexpr bool HasAlpha = false;
  static constexpr bool Premultipliable = false;
  TSourcePixel operator()(const uint8_t* p) const { return {p[0], p[1], p[2], 255}; }
};
struct TSourceRGBA {
  static constexpr size_t Size = 4;
  static constexpr bool HasAlpha = true;
  static constexpr bool Premultipliable = true;
  bool Premultiplied = false;
  TSourcePixel operator()(const uint8_t* p) const { return {p[0], p[1], p[2], p[3]}; }
};
struct TSourceGray {
  static constexpr size_t Size = 1;
  static constexpr bool HasAlpha = false;
  static constexpr bool Premultipliable = false;
  TSourcePixel operator()(const uint8_t* p) const { return {p[0], p[0], p[0], 255}; }
};
struct TSourceGrayAsAlpha {
  static constexpr size_t Size = 1;
  static constexpr bool HasAlpha = true;
  static constexpr bool Premultipliable = false;
  TVector3Byte Color;
  TSourcePixel operator()(const uint8_t* p) const { return {Color.Data[0], Color.Data[1], Color.Data[2], p[0]}; }
};
struct TSourceGrayAlpha {
  static constexpr size_t Size = 2;
  static constexpr bool HasAlpha = true;
  static constexpr bool Premultipliable = false;
  TSourcePixel operator()(const uint8_t* p) const { return {p[0], p[0], p[0], p[1]}; }
};

// Destinations: number of colour channels (3: R, G, B; 1: grey) and whether alpha follows.
template <size_t Colors, bool Alpha>
struct TDest {
  static constexpr size_t ColorCount = Colors;
  static constexpr bool HasAlpha = Alpha;
  static constexpr size_t Size = Colors + (Alpha ? 1 : 0);
};
using TDestRGB = TDest<3, false>;
using TDestRGBA = TDest<3, true>;
using TDestGray = TDest<1, false>;
using TDestGrayAlpha = TDest<1, true>;

// Floor division by 255 (the loops vectorise it as a multiplication).
inline uint32_t Div255(uint32_t v) { return v / 255u; }
inline uint8_t Sat(uint32_t v) { return static_cast<uint8_t>(v > 255u ? 255u : v); }

// The combination of one destination pixel with one source pixel, without branches on the
// data (so that the loops over pixels vectorise). Premultiplied: dmAdd of an RGBA source
// whose PremultipliedAlpha is true.
template <class D, class S, TDrawMode Mode, bool Premultiplied>
inline __attribute__((always_inline)) void CombinePixel(uint8_t* d, const TSourcePixel& p) {
  uint32_t c[3];
  if constexpr (D::ColorCount == 3) {
    c[0] = p.R;
    c[1] = p.G;
    c[2] = p.B;
  } else {
    c[0] = GrayscaleByte(p.R, p.G, p.B);
  }
  const uint32_t a = p.A;
  constexpr size_t N = D::ColorCount;
  if constexpr (Mode == TDrawMode::dmOverwrite) {
    for (size_t k = 0; k < N; ++k) d[k] = uint8_t(c[k]);
    if constexpr (D::HasAlpha) d[N] = S::HasAlpha ? uint8_t(a) : 255;
  } else if constexpr (!S::HasAlpha) {
    if constexpr (Mode == TDrawMode::dmBlend) {
      for (size_t k = 0; k < N; ++k) d[k] = uint8_t(c[k]);
    } else if constexpr (Mode == TDrawMode::dmMultiply) {
      for (size_t k = 0; k < N; ++k) d[k] = uint8_t(Div255(uint32_t(d[k]) * c[k]));
    } else if constexpr (Mode == TDrawMode::dmAdd) {
      for (size_t k = 0; k < N; ++k) d[k] = Sat(uint32_t(d[k]) + c[k]);
    }
  } else if constexpr (Mode == TDrawMode::dmBlend || (Mode == TDrawMode::dmBlendSmart && !D::HasAlpha)) {
    for (size_t k = 0; k < N; ++k) d[k] = Sat(Div255(uint32_t(d[k]) * (255 - a)) + Div255(c[k] * a));
  } else if constexpr (Mode == TDrawMode::dmBlendSmart) {
    // Over compositing; a pixel whose result alpha is 0 stays (the quotient of the other
    // lanes is computed and dropped).
    const float da = d[N] / 255.0f, sa = float(a) / 255.0f;
    const float oa = (1 - da) * sa + da;
    const bool keep = !(oa > 0);
    const float q = keep ? 1.0f : oa;
    for (size_t k = 0; k < N; ++k) {
      const uint8_t v = images_internal::RoundClampByteFast((float(c[k]) * sa + d[k] * (1 - sa) * da) / q);
      d[k] = keep ? d[k] : v;
    }
    const uint8_t alpha = images_internal::RoundClampByteFast(oa * 255);
    d[N] = keep ? d[N] : alpha;
  } else if constexpr (Mode == TDrawMode::dmMultiply) {
    if constexpr (D::HasAlpha) {
      for (size_t k = 0; k < N; ++k) d[k] = uint8_t(Div255(uint32_t(d[k]) * c[k]));
      d[N] = uint8_t(Div255(uint32_t(d[N]) * a));
    } else {
      for (size_t k = 0; k < N; ++k) {
        const uint32_t v = d[k];
        d[k] = Sat(Div255(v * (255 - a)) + Div255(Div255(v * c[k]) * a));
      }
    }
  } else if constexpr (Mode == TDrawMode::dmAdd) {
    if constexpr (Premultiplied) {
      for (size_t k = 0; k < N; ++k) d[k] = Sat(uint32_t(d[k]) + c[k]);
    } else {
      for (size_t k = 0; k < N; ++k) d[k] = Sat(uint32_t(d[k]) + Div255(c[k] * a));
    }
  }
}

// The rectangle of a call, with row starts and strides in bytes.
struct TDrawRect {
  uint8_t* Dst;
  size_t DstStride;
  const uint8_t* Src;
  size_t SrcStride;
  uint32_t Width, Height;
};

// The rows of two different images (dispatched by the processor, base/OstrelCPUFeatures.h).
template <class D, class S, TDrawMode Mode, bool Premultiplied>
struct TDrawRowsBody {
  // Sources of three and four bytes a pixel gain from the widest vectors; grey ones do not.
  static constexpr bool Avx512Form = S::Size >= 3;
  static OSTREL_KERNEL_BODY void Run(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                                     uint32_t width, uint32_t height, S source) {
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* __restrict d = dst + y * dstStride;
      const uint8_t* __restrict s = src + y * srcStride;
      for (uint32_t x = 0; x < width; ++x)
        CombinePixel<D, S, Mode, Premultiplied>(d + size_t(x) * D::Size, source(s + size_t(x) * S::Size));
    }
  }
};

// An image drawn onto itself: pixel after pixel, each source pixel read just before the
// destination pixel is written.
template <class D, class S, TDrawMode Mode, bool Premultiplied>
void DrawRowsInPlace(const TDrawRect& r, const S& source) {
  for (uint32_t y = 0; y < r.Height; ++y) {
    uint8_t* d = r.Dst + y * r.DstStride;
    const uint8_t* s = r.Src + y * r.SrcStride;
    for (uint32_t x = 0; x < r.Width; ++x, d += D::Size, s += S::Size)
      CombinePixel<D, S, Mode, Premultiplied>(d, source(s));
  }
}

template <class D, class S, TDrawMode Mode>
void DrawRows(const TDrawRect& r, const S& source, bool sameImage) {
  auto run = [&](auto premultiplied) {
    constexpr bool P = decltype(premultiplied)::value;
    if (sameImage)
      DrawRowsInPlace<D, S, Mode, P>(r, source);
    else
      TCPUKernel<TDrawRowsBody<D, S, Mode, P>>::Run(r.Dst, r.DstStride, r.Src, r.SrcStride, r.Width, r.Height,
                                                    source);
  };
  if constexpr (S::Premultipliable && Mode == TDrawMode::dmAdd)
    if (source.Premultiplied) return run(std::true_type());
  run(std::false_type());
}

// ---------------------------------------------------------------------------------------------
// Destinations with alpha (RGBA, grey-alpha), drawn from another image. Each chunk of source
// pixels is first put in the destination's own layout: (c, a), c being the three colour bytes
// or the grey of the colour. Every source kind turns into that form without changing a
// result: a source without alpha gets a = 255, under which every formula gives the opaque
// one, and a grey colour stays itself through the grey weights. The mode then combines two
// rows of one layout, eight or sixteen channels at a time: in 16-bit lanes for the integer
// modes (floor division by 255 is (x * 0x8081) >> 23 for every 16-bit x, and every product
// fits 16 bits), in single-precision lanes for dmBlendSmart, with the operations of
// CombinePixel in its order, so every form gives the same bytes.

// The source form of a destination with alpha of P bytes per pixel, and the destination.
template <size_t P>
using TCanonicalSource = std::conditional_t<P == 4, TSourceRGBA, TSourceGrayAlpha>;
template <size_t P>
using TAlphaDest = std::conditional_t<P == 4, TDestRGBA, TDestGrayAlpha>;

// A row of n canonical source pixels `s` combined into `d` (Premultiplied: dmAdd of colours
// that already carry their alpha).
template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_KERNEL_BODY void AlphaRowScalar(uint8_t* d, const uint8_t* s, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x, d += P, s += P)
    CombinePixel<TAlphaDest<P>, TCanonicalSource<P>, Mode, Premultiplied>(d, TCanonicalSource<P>()(s));
}

#if defined(__SSE2__)
OSTREL_KERNEL_BODY __m128i Div255Sse2(__m128i x) {
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// dmBlend, dmMultiply, dmAdd of 16-bit lanes (2 RGBA or 4 grey-alpha pixels); the caller packs
// with unsigned saturation, which is dmAdd's limit.
template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_KERNEL_BODY __m128i CombineLanesSse2(__m128i d, __m128i s) {
  if constexpr (Mode == TDrawMode::dmMultiply) {
    return Div255Sse2(_mm_mullo_epi16(d, s));
  } else {
    constexpr int Spread = P == 4 ? _MM_SHUFFLE(3, 3, 3, 3) : _MM_SHUFFLE(3, 3, 1, 1);
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, Spread), Spread);
    const __m128i alphaLanes = P == 4 ? _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1) : _mm_set1_epi32(int(0xFFFF0000u));
    __m128i r;
    if constexpr (Mode == TDrawMode::dmBlend)
      r = _mm_add_epi16(Div255Sse2(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a))),
                        Div255Sse2(_mm_mullo_epi16(s, a)));
    else
      r = _mm_add_epi16(d, Premultiplied ? s : Div255Sse2(_mm_mullo_epi16(s, a)));
    return _mm_or_si128(_mm_andnot_si128(alphaLanes, r), _mm_and_si128(alphaLanes, d));
  }
}

template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_KERNEL_BODY void AlphaRowSse2(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __m128i zero = _mm_setzero_si128();
  const size_t bytes = size_t(n) * P;
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i lo = CombineLanesSse2<P, Mode, Premultiplied>(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(sv, zero));
    const __m128i hi = CombineLanesSse2<P, Mode, Premultiplied>(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(sv, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
  }
  AlphaRowScalar<P, Mode, Premultiplied>(d + i, s + i, uint32_t((bytes - i) / P));
}
#else
template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_KERNEL_BODY void AlphaRowSse2(uint8_t* d, const uint8_t* s, uint32_t n) {
  AlphaRowScalar<P, Mode, Premultiplied>(d, s, n);
}
#endif

#if OSTREL_CPU_DISPATCH
OSTREL_TARGET_AVX2 inline __m256i Div255Avx2(__m256i x) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// CombineLanesSse2 on 16 lanes (the shuffles work within each 128-bit half, as the unpacking).
template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_TARGET_AVX2 inline __m256i CombineLanesAvx2(__m256i d, __m256i s) {
  if constexpr (Mode == TDrawMode::dmMultiply) {
    return Div255Avx2(_mm256_mullo_epi16(d, s));
  } else {
    constexpr int Spread = P == 4 ? _MM_SHUFFLE(3, 3, 3, 3) : _MM_SHUFFLE(3, 3, 1, 1);
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, Spread), Spread);
    const __m256i alphaLanes = P == 4 ? _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1)
                                      : _mm256_set1_epi32(int(0xFFFF0000u));
    __m256i r;
    if constexpr (Mode == TDrawMode::dmBlend)
      r = _mm256_add_epi16(Div255Avx2(_mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), a))),
                           Div255Avx2(_mm256_mullo_epi16(s, a)));
    else
      r = _mm256_add_epi16(d, Premultiplied ? s : Div255Avx2(_mm256_mullo_epi16(s, a)));
    return _mm256_blendv_epi8(r, d, alphaLanes);
  }
}

template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_TARGET_AVX2 void AlphaRowAvx2(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const size_t bytes = size_t(n) * P;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i lo =
        CombineLanesAvx2<P, Mode, Premultiplied>(_mm256_unpacklo_epi8(dv, zero), _mm256_unpacklo_epi8(sv, zero));
    const __m256i hi =
        CombineLanesAvx2<P, Mode, Premultiplied>(_mm256_unpackhi_epi8(dv, zero), _mm256_unpackhi_epi8(sv, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(lo, hi));
  }
  AlphaRowSse2<P, Mode, Premultiplied>(d + i, s + i, uint32_t((bytes - i) / P));
}

OSTREL_TARGET_AVX512 inline __m512i Div255Avx512(__m512i x) {
  return _mm512_srli_epi16(_mm512_mulhi_epu16(x, _mm512_set1_epi16(static_cast<short>(0x8081))), 7);
}

// CombineLanesAvx2 on 32 lanes, the alpha lanes kept under a mask.
template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_TARGET_AVX512 inline __m512i CombineLanesAvx512(__m512i d, __m512i s) {
  if constexpr (Mode == TDrawMode::dmMultiply) {
    return Div255Avx512(_mm512_mullo_epi16(d, s));
  } else {
    constexpr int Spread = P == 4 ? _MM_SHUFFLE(3, 3, 3, 3) : _MM_SHUFFLE(3, 3, 1, 1);
    const __m512i a = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(s, Spread), Spread);
    constexpr __mmask32 AlphaLanes = P == 4 ? 0x88888888u : 0xAAAAAAAAu;
    __m512i r;
    if constexpr (Mode == TDrawMode::dmBlend)
      r = _mm512_add_epi16(Div255Avx512(_mm512_mullo_epi16(d, _mm512_sub_epi16(_mm512_set1_epi16(255), a))),
                           Div255Avx512(_mm512_mullo_epi16(s, a)));
    else
      r = _mm512_add_epi16(d, Premultiplied ? s : Div255Avx512(_mm512_mullo_epi16(s, a)));
    return _mm512_mask_blend_epi16(AlphaLanes, r, d);
  }
}

// 64 bytes of a destination and a canonical source combined.
template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_TARGET_AVX512 inline __m512i CombineBytesAvx512(__m512i d, __m512i s) {
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_packus_epi16(
      CombineLanesAvx512<P, Mode, Premultiplied>(_mm512_unpacklo_epi8(d, zero), _mm512_unpacklo_epi8(s, zero)),
      CombineLanesAvx512<P, Mode, Premultiplied>(_mm512_unpackhi_epi8(d, zero), _mm512_unpackhi_epi8(s, zero)));
}

// AlphaRowAvx2 at the AVX-512 level, 64 bytes a step, the ragged end under masks.
template <size_t P, TDrawMode Mode, bool Premultiplied>
OSTREL_TARGET_AVX512 void AlphaRowAvx512(uint8_t* d, const uint8_t* s, uint32_t n) {
  const size_t bytes = size_t(n) * P;
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64)
    _mm512_storeu_si512(d + i, CombineBytesAvx512<P, Mode, Premultiplied>(_mm512_loadu_si512(d + i),
                                                                          _mm512_loadu_si512(s + i)));
  if (i < bytes) {
    const __mmask64 rest = (uint64_t(1) << (bytes - i)) - 1;
    _mm512_mask_storeu_epi8(d + i, rest,
                            CombineBytesAvx512<P, Mode, Premultiplied>(_mm512_maskz_loadu_epi8(rest, d + i),
                                                                       _mm512_maskz_loadu_epi8(rest, s + i)));
  }
}
#endif

// Vectors of the dmBlendSmart rows (the compiler's vector extensions: one body for every
// dispatch level).
using TU16x8 = uint16_t __attribute__((vector_size(16)));
using TI32x8 = int32_t __attribute__((vector_size(32)));
using TF32x8 = float __attribute__((vector_size(32)));

// RoundClampByteFast of each lane (by reference: no vector crosses a call).
inline __attribute__((always_inline)) void RoundClampLanes(const TF32x8& value, TI32x8& bytes) {
  TF32x8 v = value < 0.0f ? TF32x8{} : value;
  v = v > 255.0f ? TF32x8{} + 255.0f : v;
  bytes = reinterpret_cast<TI32x8>(v + 12582912.0f) & 0xFF;
}

// x / 255.0f of lanes holding bytes, without a division: x * 257 / 65536 is exact, and adding
// x * (1 / (255 * 65536)) rounds to the quotient for every byte (by reference: no vector
// crosses a call).
inline __attribute__((always_inline)) void ByteOver255Lanes(const TF32x8& x, TF32x8& quotient) {
  quotient = x * 0x1.01p-8f + x * 0x1.010102p-24f;
}

// dmBlendSmart of a canonical row `s` onto `d`, eight pixels per step, each channel of them in
// the lanes of one vector.
template <size_t P>
struct TBlendSmartRowBody {
  static OSTREL_KERNEL_BODY void Run(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n) {
    constexpr int AlphaShift = 8 * (int(P) - 1);
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8, d += 8 * P, s += 8 * P) {
      TI32x8 dv, sv;
      if constexpr (P == 4) {
        std::memcpy(&dv, d, 32);
        std::memcpy(&sv, s, 32);
      } else {
        TU16x8 d16, s16;
        std::memcpy(&d16, d, 16);
        std::memcpy(&s16, s, 16);
        dv = __builtin_convertvector(d16, TI32x8);
        sv = __builtin_convertvector(s16, TI32x8);
      }
      const TI32x8 dAlpha = (dv >> AlphaShift) & 0xFF;
      TF32x8 da, sa;
      ByteOver255Lanes(__builtin_convertvector(dAlpha, TF32x8), da);
      ByteOver255Lanes(__builtin_convertvector((sv >> AlphaShift) & 0xFF, TF32x8), sa);
      const TF32x8 oa = (1 - da) * sa + da;
      // A pixel whose result alpha is 0 stays.
      const TI32x8 draw = oa > 0.0f;
      const TF32x8 q = draw ? oa : TF32x8{} + 1.0f;
      TI32x8 bytes;
      RoundClampLanes(oa * 255, bytes);
      TI32x8 result = (draw ? bytes : dAlpha) << AlphaShift;
      for (int k = 0; k < int(P) - 1; ++k) {
        const TI32x8 dc = (dv >> (8 * k)) & 0xFF;
        const TF32x8 c = __builtin_convertvector((sv >> (8 * k)) & 0xFF, TF32x8);
        RoundClampLanes((c * sa + __builtin_convertvector(dc, TF32x8) * (1 - sa) * da) / q, bytes);
        result |= (draw ? bytes : dc) << (8 * k);
      }
      if constexpr (P == 4) {
        std::memcpy(d, &result, 32);
      } else {
        const TU16x8 out = __builtin_convertvector(result, TU16x8);
        std::memcpy(d, &out, 16);
      }
    }
    AlphaRowScalar<P, TDrawMode::dmBlendSmart, false>(d, s, n - x);
  }
};

using TAlphaRow = void (*)(uint8_t* d, const uint8_t* s, uint32_t n);

template <size_t P>
void BlendSmartRowBaseline(uint8_t* d, const uint8_t* s, uint32_t n) {
  TCPUKernel<TBlendSmartRowBody<P>>::Run(d, s, n);
}

#if OSTREL_CPU_DISPATCH
// x / 255.0f of byte lanes without a division: x * 257 / 65536 is exact, and adding
// x * (1 / (255 * 65536)) rounds to the quotient for every byte.
OSTREL_TARGET_AVX2 inline __m256 ByteOver255Avx2(__m256i x) {
  const __m256 f = _mm256_cvtepi32_ps(x);
  return _mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(0x1.01p-8f)), _mm256_mul_ps(f, _mm256_set1_ps(0x1.010102p-24f)));
}
// RoundClampByteFast of lanes that lie in [0, 255.5): the nearest integer, ties to even.
OSTREL_TARGET_AVX2 inline __m256i RoundInRangeAvx2(__m256 v) { return _mm256_cvtps_epi32(v); }

// What the source lanes of the blends hold: lsCanonical, pixels in the destination's layout
// (P bytes); lsGreyAlpha, grey-alpha pixels (g, a) drawn onto RGBA, whose RGBA form
// (g, g, g, a) has one product of colour and alpha for the three channels; lsAlpha, alphas
// alone, the three colour channels being one vector each for every pixel.
enum class TLaneSource { lsCanonical, lsGreyAlpha, lsAlpha };
template <size_t P>
OSTREL_TARGET_AVX2 inline __m256i SourceAlphaLanesAvx2(__m256i sv, TLaneSource source) {
  if (source == TLaneSource::lsCanonical) return _mm256_srli_epi32(sv, 8 * (int(P) - 1));
  return source == TLaneSource::lsGreyAlpha ? _mm256_srli_epi32(sv, 8) : sv;
}

// TBlendSmartRowBody with the alpha quotients taken without a division. The limits of
// RoundClampByteFast change nothing here: the result alpha oa * 255 and each colour quotient
// (c sa + d (1 - sa) da) / oa lie in [0, 255] but for a few units of rounding, and the pixels
// whose oa is 0 keep their bytes (their alpha 0 is the computed one). Eight RGBA pixels, each
// in a 32-bit lane (its bytes as in the image), to their result lanes (grey-alpha pixels:
// BlendSmartGreyLanesAvx2). The source lanes may hold another form of the source pixels
// (TLaneSource).
template <size_t P, TLaneSource Source = TLaneSource::lsCanonical>
OSTREL_TARGET_AVX2 inline __m256i BlendSmartLanesAvx2(__m256i dv, __m256i sv, const __m256* colour = nullptr) {
  static_assert(P == 4, "RGBA pixels only");
  constexpr int AlphaShift = 8 * (int(P) - 1), Colours = int(P) - 1;
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  // The alpha is each lane's top byte.
  const __m256 da = ByteOver255Avx2(_mm256_srli_epi32(dv, AlphaShift));
  const __m256 sa = ByteOver255Avx2(SourceAlphaLanesAvx2<P>(sv, Source));
  [[maybe_unused]] __m256 greyTimesAlpha;
  if constexpr (Source == TLaneSource::lsGreyAlpha)
    greyTimesAlpha = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(sv, _mm256_set1_epi32(0xFF))), sa);
  const __m256 oa = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, da), sa), da);
  // A pixel whose result alpha is 0 stays: its quotients 0 / 0 are dropped by the last blend.
  const __m256 draw = _mm256_cmp_ps(oa, zero, _CMP_GT_OQ);
  const __m256i drawn = _mm256_castps_si256(draw);
  const __m256 keep = _mm256_sub_ps(one, sa);
  const __m256i alpha = RoundInRangeAvx2(_mm256_mul_ps(oa, top));
  // Each channel picked out of its lanes by one byte shuffle; the four result channels
  // packed back into pixels (the packs saturate nothing: every value is a byte).
  __m256i channel[3];
  for (int k = 0; k < Colours; ++k) {
    const __m256i pick = _mm256_add_epi32(_mm256_set1_epi32(int(0x80808000u) | k), _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12));
    const __m256 dc = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(dv, pick));
    __m256 colourTimesAlpha;
    if constexpr (Source == TLaneSource::lsGreyAlpha)
      colourTimesAlpha = greyTimesAlpha;
    else if constexpr (Source == TLaneSource::lsAlpha)
      colourTimesAlpha = _mm256_mul_ps(colour[k], sa);
    else
      colourTimesAlpha = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(sv, pick)), sa);
    const __m256 v = _mm256_add_ps(colourTimesAlpha, _mm256_mul_ps(_mm256_mul_ps(dc, keep), da));
    channel[k] = RoundInRangeAvx2(_mm256_div_ps(v, oa));
  }
  // Per 128-bit half: R0..R3 G0..G3 B0..B3 A0..A3, then interleaved into four pixels.
  const __m256i planes = _mm256_packus_epi16(_mm256_packus_epi32(channel[0], channel[1]),
                                             _mm256_packus_epi32(channel[2], alpha));
  const __m256i pixels = _mm256_shuffle_epi8(planes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                                      0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  return _mm256_blendv_epi8(dv, pixels, drawn);
}

// BlendSmartLanesAvx2 of eight grey-alpha pixels given channel by channel (each in the low
// byte of its lane, the source colour already converted): the same operations on the one
// colour channel, each result lane the pixel's two bytes.
OSTREL_TARGET_AVX2 inline __m256i BlendSmartGreyLanesAvx2(__m256i dc, __m256i dAlpha, __m256 c, __m256i sAlpha) {
  const __m256 one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(255.0f);
  const __m256 da = ByteOver255Avx2(dAlpha);
  const __m256 sa = ByteOver255Avx2(sAlpha);
  const __m256 oa = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, da), sa), da);
  const __m256 keep = _mm256_sub_ps(one, sa);
  const __m256i alpha = RoundInRangeAvx2(_mm256_mul_ps(oa, top));
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(c, sa), _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(dc), keep), da));
  // A pixel whose result alpha is 0 (so are both alphas, and its computed alpha) stays: its
  // quotient 0 / 0 converts to the one negative lane, INT_MIN, which the blend replaces.
  const __m256 quotient = _mm256_castsi256_ps(RoundInRangeAvx2(_mm256_div_ps(v, oa)));
  const __m256i colour = _mm256_castps_si256(_mm256_blendv_ps(quotient, _mm256_castsi256_ps(dc), quotient));
  return _mm256_or_si256(_mm256_slli_epi32(alpha, 8), colour);
}

// The byte shuffle taking bytes f, f + 2, f + 4, f + 6 of each 128-bit half to 32-bit lanes.
OSTREL_TARGET_AVX2 inline __m256i GreyAlphaPickAvx2(char f) {
  return _mm256_setr_epi8(f, -1, -1, -1, char(f + 2), -1, -1, -1, char(f + 4), -1, -1, -1, char(f + 6), -1, -1, -1, f, -1,
                          -1, -1, char(f + 2), -1, -1, -1, char(f + 4), -1, -1, -1, char(f + 6), -1, -1, -1);
}

// Sixteen grey-alpha pixels (32 bytes) of `d` and `s` blended. Each channel is picked out of
// its bytes by one shuffle per eight pixels (pixels 0-3 and 8-11, then 4-7 and 12-15, the
// shuffles working within each 128-bit half), so that packing the two results puts the
// pixels back in order.
OSTREL_TARGET_AVX2 inline __m256i BlendSmartGreyPixelsAvx2(__m256i d, __m256i s) {
  const __m256i grey0 = GreyAlphaPickAvx2(0), alpha0 = GreyAlphaPickAvx2(1), grey1 = GreyAlphaPickAvx2(8),
                alpha1 = GreyAlphaPickAvx2(9);
  const __m256i lo =
      BlendSmartGreyLanesAvx2(_mm256_shuffle_epi8(d, grey0), _mm256_shuffle_epi8(d, alpha0),
                                        _mm256_cvtepi32_ps(_mm256_shuffle_epi8(s, grey0)), _mm256_shuffle_epi8(s, alpha0));
  const __m256i hi =
      BlendSmartGreyLanesAvx2(_mm256_shuffle_epi8(d, grey1), _mm256_shuffle_epi8(d, alpha1),
                                        _mm256_cvtepi32_ps(_mm256_shuffle_epi8(s, grey1)), _mm256_shuffle_epi8(s, alpha1));
  return _mm256_packus_epi32(lo, hi);
}

// BlendSmartLanesAvx2 of eight pixels whose destination alphas are all 255. Then da is 1
// exactly, oa = (1 - 1) sa + 1 is 1, the quotient is its numerator and the result alpha 255:
// the same operations without those by 1, so the same bytes (the source lanes as for
// BlendSmartLanesAvx2).
template <size_t P, TLaneSource Source = TLaneSource::lsCanonical>
OSTREL_TARGET_AVX2 inline __m256i BlendSmartOntoOpaqueLanesAvx2(__m256i dv, __m256i sv, const __m256* colour = nullptr) {
  constexpr int AlphaShift = 8 * (int(P) - 1), Colours = int(P) - 1;
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256 sa = ByteOver255Avx2(SourceAlphaLanesAvx2<P>(sv, Source));
  const __m256 keep = _mm256_sub_ps(_mm256_set1_ps(1.0f), sa);
  [[maybe_unused]] __m256 greyTimesAlpha;
  if constexpr (Source == TLaneSource::lsGreyAlpha)
    greyTimesAlpha = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(sv, byte)), sa);
  __m256i result = _mm256_set1_epi32(int(0xFFu << AlphaShift));
  for (int k = 0; k < Colours; ++k) {
    const __m256 dc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dv, 8 * k), byte));
    __m256 colourTimesAlpha;
    if constexpr (Source == TLaneSource::lsGreyAlpha)
      colourTimesAlpha = greyTimesAlpha;
    else if constexpr (Source == TLaneSource::lsAlpha)
      colourTimesAlpha = _mm256_mul_ps(colour[k], sa);
    else
      colourTimesAlpha = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(sv, 8 * k), byte)), sa);
    const __m256 v = _mm256_add_ps(colourTimesAlpha, _mm256_mul_ps(dc, keep));
    result = _mm256_or_si256(result, _mm256_slli_epi32(RoundInRangeAvx2(v), 8 * k));
  }
  return result;
}

// Sixteen pixels of P bytes: their bytes (two vectors for P = 4, one and a zero for P = 2) and
// in 32-bit lanes, eight per vector.
template <size_t P>
struct TSixteenPixelsAvx2 {
  __m256i Bytes[2], Lanes[2];
  OSTREL_TARGET_AVX2 explicit TSixteenPixelsAvx2(const uint8_t* p) {
    if constexpr (P == 4) {
      Bytes[0] = Lanes[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      Bytes[1] = Lanes[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    } else {
      Bytes[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      Bytes[1] = _mm256_setzero_si256();
      Lanes[0] = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(Bytes[0]));
      Lanes[1] = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(Bytes[0], 1));
    }
  }
};

// Sixteen pixels per step, with three shortcuts that give the bytes of the full formula: where
// every source alpha is 0, each destination pixel stays ((d da) / da rounds to d, and da 255 to
// the alpha byte, for every byte); where every source alpha is 255, the result is the source
// (sa is 1 and so is oa); where every destination alpha is 255, BlendSmartOntoOpaqueLanesAvx2.
template <size_t P>
OSTREL_TARGET_AVX2 void BlendSmartRowAvx2(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __m256i alphaBytes = P == 4 ? _mm256_set1_epi32(int(0xFF000000u)) : _mm256_set1_epi16(short(0xFF00));
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16, d += 16 * P, s += 16 * P) {
    const TSixteenPixelsAvx2<P> source(s);
    if (_mm256_testz_si256(_mm256_or_si256(source.Bytes[0], source.Bytes[1]), alphaBytes)) continue;
    if (_mm256_testc_si256(P == 4 ? _mm256_and_si256(source.Bytes[0], source.Bytes[1]) : source.Bytes[0], alphaBytes)) {
      std::memcpy(d, s, 16 * P);
      continue;
    }
    const TSixteenPixelsAvx2<P> dest(d);
    __m256i lo, hi;
    if (_mm256_testc_si256(P == 4 ? _mm256_and_si256(dest.Bytes[0], dest.Bytes[1]) : dest.Bytes[0], alphaBytes)) {
      lo = BlendSmartOntoOpaqueLanesAvx2<P>(dest.Lanes[0], source.Lanes[0]);
      hi = BlendSmartOntoOpaqueLanesAvx2<P>(dest.Lanes[1], source.Lanes[1]);
    } else if constexpr (P == 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), BlendSmartGreyPixelsAvx2(dest.Bytes[0], source.Bytes[0]));
      continue;
    } else {
      lo = BlendSmartLanesAvx2<P>(dest.Lanes[0], source.Lanes[0]);
      hi = BlendSmartLanesAvx2<P>(dest.Lanes[1], source.Lanes[1]);
    }
    if constexpr (P == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), lo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), hi);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                          _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0)));
    }
  }
  AlphaRowScalar<P, TDrawMode::dmBlendSmart, false>(d, s, n - x);
}

// BlendSmartOntoOpaqueLanesAvx2 of eight grey-alpha pixels given channel by channel, the
// source colour converted.
OSTREL_TARGET_AVX2 inline __m256i BlendSmartGreyOntoOpaqueLanesAvx2(__m256i dc, __m256 c, __m256i sAlpha) {
  const __m256 sa = ByteOver255Avx2(sAlpha);
  const __m256 keep = _mm256_sub_ps(_mm256_set1_ps(1.0f), sa);
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(c, sa), _mm256_mul_ps(_mm256_cvtepi32_ps(dc), keep));
  return _mm256_or_si256(RoundInRangeAvx2(v), _mm256_set1_epi32(0xFF00));
}

// dmBlendSmart of a grey image treated as alpha (one alpha byte a pixel) onto a grey-alpha
// row: BlendSmartRowAvx2<2> of the grey-alpha form of the source, without making that form.
// The grey of the colour is one vector for every pixel; each source alpha is picked into the
// lane of its pixel by one shuffle per eight pixels, in the pixel order of
// BlendSmartGreyPixelsAvx2.
OSTREL_TARGET_AVX2 void BlendSmartGreyAsAlphaRowAvx2(uint8_t* d, const uint8_t* s, uint32_t n,
                                                     const TSourceGrayAsAlpha& source) {
  const uint8_t grey = GrayscaleByte(source.Color.Data[0], source.Color.Data[1], source.Color.Data[2]);
  const __m256 c = _mm256_set1_ps(float(grey));
  const __m256i alphaBytes = _mm256_set1_epi16(short(0xFF00)), opaqueSource = _mm256_set1_epi16(short(0xFF00 | grey));
  const __m256i grey0 = GreyAlphaPickAvx2(0), alpha0 = GreyAlphaPickAvx2(1), grey1 = GreyAlphaPickAvx2(8),
                alpha1 = GreyAlphaPickAvx2(9);
  const __m256i sourcePick0 = _mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1, 8, -1, -1, -1,
                                               9, -1, -1, -1, 10, -1, -1, -1, 11, -1, -1, -1);
  const __m256i sourcePick1 = _mm256_add_epi32(sourcePick0, _mm256_set1_epi32(4));
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16, d += 32, s += 16) {
    const __m128i alphas = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if (_mm_testz_si128(alphas, alphas)) continue;
    if (_mm_test_all_ones(alphas)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), opaqueSource);
      continue;
    }
    const __m256i both = _mm256_broadcastsi128_si256(alphas);
    const __m256i sa0 = _mm256_shuffle_epi8(both, sourcePick0), sa1 = _mm256_shuffle_epi8(both, sourcePick1);
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i dc0 = _mm256_shuffle_epi8(dv, grey0), dc1 = _mm256_shuffle_epi8(dv, grey1);
    __m256i lo, hi;
    if (_mm256_testc_si256(dv, alphaBytes)) {
      lo = BlendSmartGreyOntoOpaqueLanesAvx2(dc0, c, sa0);
      hi = BlendSmartGreyOntoOpaqueLanesAvx2(dc1, c, sa1);
    } else {
      const __m256i da0 = _mm256_shuffle_epi8(dv, alpha0), da1 = _mm256_shuffle_epi8(dv, alpha1);
      lo = BlendSmartGreyLanesAvx2(dc0, da0, c, sa0);
      hi = BlendSmartGreyLanesAvx2(dc1, da1, c, sa1);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_packus_epi32(lo, hi));
  }
  for (; x < n; ++x, d += 2, ++s)
    CombinePixel<TDestGrayAlpha, TSourceGrayAsAlpha, TDrawMode::dmBlendSmart, false>(d, source(s));
}

// Grey-alpha lanes (g, 255) to (g, g, g, 255).
OSTREL_TARGET_AVX2 inline __m256i OpaqueGreyToRGBAAvx2(__m256i lanes) {
  const __m256i g = _mm256_and_si256(lanes, _mm256_set1_epi32(0xFF));
  return _mm256_or_si256(_mm256_or_si256(g, _mm256_slli_epi32(g, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(g, 16), _mm256_set1_epi32(int(0xFF000000u))));
}

// dmBlendSmart of a grey-alpha row `s` onto an RGBA row: BlendSmartRowAvx2<4> of the RGBA form
// (g, g, g, a) of the source, without making that form (but for blocks of opaque source
// pixels, which it is), each source pixel widened to a 32-bit lane.
OSTREL_TARGET_AVX2 void BlendSmartGreyAlphaOntoRGBARowAvx2(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __m256i alphaBytes = _mm256_set1_epi16(short(0xFF00)), destAlphaBytes = _mm256_set1_epi32(int(0xFF000000u));
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16, d += 64, s += 32) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if (_mm256_testz_si256(sv, alphaBytes)) continue;
    const __m256i s0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sv));
    const __m256i s1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sv, 1));
    if (_mm256_testc_si256(sv, alphaBytes)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), OpaqueGreyToRGBAAvx2(s0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), OpaqueGreyToRGBAAvx2(s1));
      continue;
    }
    const TSixteenPixelsAvx2<4> dest(d);
    __m256i lo, hi;
    if (_mm256_testc_si256(_mm256_and_si256(dest.Bytes[0], dest.Bytes[1]), destAlphaBytes)) {
      lo = BlendSmartOntoOpaqueLanesAvx2<4, TLaneSource::lsGreyAlpha>(dest.Lanes[0], s0);
      hi = BlendSmartOntoOpaqueLanesAvx2<4, TLaneSource::lsGreyAlpha>(dest.Lanes[1], s1);
    } else {
      lo = BlendSmartLanesAvx2<4, TLaneSource::lsGreyAlpha>(dest.Lanes[0], s0);
      hi = BlendSmartLanesAvx2<4, TLaneSource::lsGreyAlpha>(dest.Lanes[1], s1);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), hi);
  }
  for (; x < n; ++x, d += 4, s += 2)
    CombinePixel<TDestRGBA, TSourceGrayAlpha, TDrawMode::dmBlendSmart, false>(d, TSourceGrayAlpha()(s));
}

// dmBlendSmart of a grey image treated as alpha onto an RGBA row: BlendSmartRowAvx2<4> of the
// RGBA form (colour, g) of the source, without making that form, each colour channel one
// vector for every pixel and each alpha widened to a 32-bit lane.
OSTREL_TARGET_AVX2 void BlendSmartGreyAsAlphaOntoRGBARowAvx2(uint8_t* d, const uint8_t* s, uint32_t n,
                                                           const TSourceGrayAsAlpha& source) {
  const TVector3Byte& c = source.Color;
  const __m256 colour[3] = {_mm256_set1_ps(float(c.Data[0])), _mm256_set1_ps(float(c.Data[1])),
                            _mm256_set1_ps(float(c.Data[2]))};
  const __m256i opaqueSource = _mm256_set1_epi32(int(c.Data[0] | c.Data[1] << 8 | c.Data[2] << 16 | 0xFF000000u));
  const __m256i destAlphaBytes = _mm256_set1_epi32(int(0xFF000000u));
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16, d += 64, s += 16) {
    const __m128i alphas = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if (_mm_testz_si128(alphas, alphas)) continue;
    if (_mm_test_all_ones(alphas)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), opaqueSource);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), opaqueSource);
      continue;
    }
    const __m256i s0 = _mm256_cvtepu8_epi32(alphas), s1 = _mm256_cvtepu8_epi32(_mm_srli_si128(alphas, 8));
    const TSixteenPixelsAvx2<4> dest(d);
    __m256i lo, hi;
    if (_mm256_testc_si256(_mm256_and_si256(dest.Bytes[0], dest.Bytes[1]), destAlphaBytes)) {
      lo = BlendSmartOntoOpaqueLanesAvx2<4, TLaneSource::lsAlpha>(dest.Lanes[0], s0, colour);
      hi = BlendSmartOntoOpaqueLanesAvx2<4, TLaneSource::lsAlpha>(dest.Lanes[1], s1, colour);
    } else {
      lo = BlendSmartLanesAvx2<4, TLaneSource::lsAlpha>(dest.Lanes[0], s0, colour);
      hi = BlendSmartLanesAvx2<4, TLaneSource::lsAlpha>(dest.Lanes[1], s1, colour);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), hi);
  }
  for (; x < n; ++x, d += 4, ++s)
    CombinePixel<TDestRGBA, TSourceGrayAsAlpha, TDrawMode::dmBlendSmart, false>(d, source(s));
}

// ---------------------------------------------------------------------------------------------
// dmBlendSmart onto destinations with alpha at the AVX-512 level: sixteen RGBA pixels per
// vector, each in a 32-bit lane, or thirty-two grey-alpha pixels, each channel of every second
// pixel in the lanes of one vector, with the operations of BlendSmartLanesAvx2 and
// BlendSmartOntoOpaqueLanesAvx2 in their order, so the same bytes. The pixels whose result
// alpha is 0 are kept by a mask, and the ragged end of a row takes the same steps on masked
// loads and stores.

OSTREL_TARGET_AVX512 inline __m512 ByteOver255Avx512(__m512i x) {
  const __m512 f = _mm512_cvtepi32_ps(x);
  return _mm512_add_ps(_mm512_mul_ps(f, _mm512_set1_ps(0x1.01p-8f)), _mm512_mul_ps(f, _mm512_set1_ps(0x1.010102p-24f)));
}

// Byte k of each 32-bit lane.
OSTREL_TARGET_AVX512 inline __m512i ByteLanesAvx512(__m512i v, int k) {
  return _mm512_and_si512(_mm512_srli_epi32(v, unsigned(8 * k)), _mm512_set1_epi32(0xFF));
}

// The bytes of one source pixel in a row whose source lanes are of form Source, onto
// destination pixels of P bytes, and the shift of its alpha in its lane: the lane's highest
// byte that may be non-zero (so an alpha is 255 exactly where the lane is at least
// 0xFF << shift).
template <size_t P, TLaneSource Source>
constexpr size_t SourceBytesAvx512 = Source == TLaneSource::lsAlpha ? 1 : Source == TLaneSource::lsGreyAlpha ? 2 : P;
template <size_t P, TLaneSource Source>
constexpr int SourceAlphaShiftAvx512 =
    Source == TLaneSource::lsAlpha ? 0 : Source == TLaneSource::lsGreyAlpha ? 8 : 8 * (int(P) - 1);

// Sixteen RGBA pixels blended: destination lanes `dv`, source lanes `sv` of form Source,
// `colour` the colour vectors of lsAlpha. OpaqueDestination: every destination alpha is 255.
template <size_t P, TLaneSource Source, bool OpaqueDestination>
  requires(P == 4)
OSTREL_TARGET_AVX512 inline __m512i BlendSmartLanesAvx512(__m512i dv, __m512i sv, const __m512* colour) {
  constexpr int AlphaShift = 8 * (int(P) - 1), Colours = int(P) - 1;
  constexpr int SourceAlphaShift = SourceAlphaShiftAvx512<P, Source>;
  constexpr bool OneGrey = Source == TLaneSource::lsGreyAlpha;
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 sa = ByteOver255Avx512(_mm512_srli_epi32(sv, SourceAlphaShift));
  const __m512 keep = _mm512_sub_ps(one, sa);
  [[maybe_unused]] __m512 greyTimesAlpha, da, oa;
  if constexpr (OneGrey) greyTimesAlpha = _mm512_mul_ps(_mm512_cvtepi32_ps(ByteLanesAvx512(sv, 0)), sa);
  __m512i result;
  if constexpr (OpaqueDestination) {
    result = _mm512_set1_epi32(int(0xFFu << AlphaShift));
  } else {
    da = ByteOver255Avx512(_mm512_srli_epi32(dv, AlphaShift));
    oa = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(one, da), sa), da);
    result = _mm512_slli_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(oa, _mm512_set1_ps(255.0f))), AlphaShift);
  }
  for (int k = 0; k < Colours; ++k) {
    const __m512 dc = _mm512_cvtepi32_ps(ByteLanesAvx512(dv, k));
    __m512 colourTimesAlpha;
    if constexpr (OneGrey)
      colourTimesAlpha = greyTimesAlpha;
    else if constexpr (Source == TLaneSource::lsAlpha)
      colourTimesAlpha = _mm512_mul_ps(colour[k], sa);
    else
      colourTimesAlpha = _mm512_mul_ps(_mm512_cvtepi32_ps(ByteLanesAvx512(sv, k)), sa);
    __m512i bytes;
    if constexpr (OpaqueDestination)
      bytes = _mm512_cvtps_epi32(_mm512_add_ps(colourTimesAlpha, _mm512_mul_ps(dc, keep)));
    else
      bytes = _mm512_cvtps_epi32(
          _mm512_div_ps(_mm512_add_ps(colourTimesAlpha, _mm512_mul_ps(_mm512_mul_ps(dc, keep), da)), oa));
    // Every drawn result is a byte (see BlendSmartLanesAvx2); the lanes of kept pixels are
    // replaced below.
    result = _mm512_or_si512(result, _mm512_slli_epi32(bytes, unsigned(8 * k)));
  }
  if constexpr (OpaqueDestination) return result;
  // A pixel whose result alpha is 0 stays (its quotients 0 / 0 are dropped).
  else return _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(oa, _mm512_setzero_ps(), _CMP_GT_OQ), dv, result);
}

// Sixteen RGBA pixels of a row (Tail: the pixels of mask `valid`, fewer), with the shortcuts of
// BlendSmartRowAvx2: every source alpha 0 keeps the destination; every source alpha 255 gives
// the source in the destination's form (for lsAlpha, `opaque`: the colour with alpha 255);
// every destination alpha 255 takes the opaque form of the blend.
template <size_t P, TLaneSource Source, bool Tail>
  requires(P == 4)
OSTREL_TARGET_AVX512 inline __attribute__((always_inline)) void BlendSmartSixteenAvx512(
    uint8_t* d, const uint8_t* s, __mmask16 valid, const __m512* colour, __m512i opaque) {
  constexpr size_t SB = SourceBytesAvx512<P, Source>;
  __m512i sv;
  if constexpr (SB == 1)
    sv = _mm512_cvtepu8_epi32(Tail ? _mm_maskz_loadu_epi8(valid, s) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  else if constexpr (SB == 2)
    sv = _mm512_cvtepu16_epi32(Tail ? _mm256_maskz_loadu_epi16(valid, s)
                                    : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  else
    sv = Tail ? _mm512_maskz_loadu_epi32(valid, s) : _mm512_loadu_si512(s);
  constexpr int SourceAlphaShift = SourceAlphaShiftAvx512<P, Source>;
  const __m512i sourceAlpha = _mm512_set1_epi32(0xFF << SourceAlphaShift);
  if ((_mm512_test_epi32_mask(sv, sourceAlpha) & valid) == 0) return;
  __m512i r;
  if ((_mm512_cmpge_epu32_mask(sv, sourceAlpha) & valid) == valid) {
    if constexpr (Source == TLaneSource::lsCanonical)
      r = sv;
    else if constexpr (Source == TLaneSource::lsAlpha)
      r = opaque;
    else  // (g, 255) to (g, g, g, 255)
      r = _mm512_shuffle_epi8(sv, _mm512_set4_epi32(0x0D0C0C0C, 0x09080808, 0x05040404, 0x01000000));
  } else {
    const __m512i dv = Tail ? _mm512_maskz_loadu_epi32(valid, d) : _mm512_loadu_si512(d);
    const __m512i destAlpha = _mm512_set1_epi32(int(0xFF000000u));
    if ((_mm512_cmpge_epu32_mask(dv, destAlpha) & valid) == valid)
      r = BlendSmartLanesAvx512<P, Source, true>(dv, sv, colour);
    else
      r = BlendSmartLanesAvx512<P, Source, false>(dv, sv, colour);
  }
  if constexpr (Tail)
    _mm512_mask_storeu_epi32(d, valid, r);
  else
    _mm512_storeu_si512(d, r);
}

// The grey `dc` and alpha `dAlpha` of sixteen grey-alpha pixels (each in the low byte of its
// lane) blended with source grey `c` (converted) and alpha `sAlpha`: BlendSmartLanesAvx512 on
// the one colour channel, a kept pixel keeping its grey (and its alpha 0, which is the computed
// one). OpaqueDestination: every destination alpha is 255 (and stays).
template <bool OpaqueDestination>
OSTREL_TARGET_AVX512 inline __attribute__((always_inline)) void BlendSmartGreyChannelsAvx512(__m512i& dc, __m512i& dAlpha,
                                                                                           __m512 c, __m512i sAlpha) {
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 sa = ByteOver255Avx512(sAlpha);
  const __m512 keep = _mm512_sub_ps(one, sa);
  const __m512 colourTimesAlpha = _mm512_mul_ps(c, sa);
  const __m512 d = _mm512_cvtepi32_ps(dc);
  if constexpr (OpaqueDestination) {
    dc = _mm512_cvtps_epi32(_mm512_add_ps(colourTimesAlpha, _mm512_mul_ps(d, keep)));
  } else {
    const __m512 da = ByteOver255Avx512(dAlpha);
    const __m512 oa = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(one, da), sa), da);
    dAlpha = _mm512_cvtps_epi32(_mm512_mul_ps(oa, _mm512_set1_ps(255.0f)));
    const __m512i grey =
        _mm512_cvtps_epi32(_mm512_div_ps(_mm512_add_ps(colourTimesAlpha, _mm512_mul_ps(_mm512_mul_ps(d, keep), da)), oa));
    dc = _mm512_mask_mov_epi32(dc, _mm512_cmp_ps_mask(oa, _mm512_setzero_ps(), _CMP_GT_OQ), grey);
  }
}

// Thirty-two grey-alpha pixels of a row (Tail: the pixels of mask `valid`, fewer), two in each
// 32-bit lane of one vector (g0, a0, g1, a1): each of their four bytes is picked into the lanes
// of one vector (a mask, a shift, or a byte shuffle each), so that no widening or narrowing
// shuffle is needed; with the shortcuts of BlendSmartSixteenAvx512 on all 32. Source:
// lsCanonical (grey-alpha pixels) or lsAlpha (alpha bytes).
template <TLaneSource Source, bool Tail>
OSTREL_TARGET_AVX512 inline __attribute__((always_inline)) void BlendSmartGreyThirtyTwoAvx512(
    uint8_t* d, const uint8_t* s, __mmask32 valid, const __m512* colour, __m512i opaque) {
  const __m512i byte0 = _mm512_set1_epi32(0xFF);
  const __m512i byte1 = _mm512_set4_epi32(int(0x8080800Du), int(0x80808009u), int(0x80808005u), int(0x80808001u));
  const __m512i byte2 = _mm512_set4_epi32(int(0x8080800Eu), int(0x8080800Au), int(0x80808006u), int(0x80808002u));
  __m512i sv, evenAlpha, oddAlpha;
  __m512 evenColour, oddColour;
  __mmask32 visible, opaqueSource;  // the source alphas above 0, at 255
  if constexpr (Source == TLaneSource::lsAlpha) {
    const __m256i alphas = Tail ? _mm256_maskz_loadu_epi8(valid, s) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    visible = _mm256_test_epi8_mask(alphas, alphas);
    opaqueSource = _mm256_cmpeq_epi8_mask(alphas, _mm256_set1_epi8(-1));
    sv = _mm512_cvtepu8_epi16(alphas);
    evenAlpha = _mm512_and_si512(sv, byte0);
    oddAlpha = _mm512_srli_epi32(sv, 16);
    evenColour = oddColour = colour[0];
  } else {
    sv = Tail ? _mm512_maskz_loadu_epi16(valid, s) : _mm512_loadu_si512(s);
    const __m512i alphaBytes = _mm512_set1_epi16(short(0xFF00));
    visible = _mm512_test_epi16_mask(sv, alphaBytes);
    opaqueSource = _mm512_cmpge_epu16_mask(sv, alphaBytes);
  }
  if ((visible & valid) == 0) return;
  __m512i r;
  if ((opaqueSource & valid) == valid) {
    r = Source == TLaneSource::lsAlpha ? opaque : sv;
  } else {
    if constexpr (Source == TLaneSource::lsCanonical) {
      evenColour = _mm512_cvtepi32_ps(_mm512_and_si512(sv, byte0));
      evenAlpha = _mm512_shuffle_epi8(sv, byte1);
      oddColour = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(sv, byte2));
      oddAlpha = _mm512_srli_epi32(sv, 24);
    }
    const __m512i dv = Tail ? _mm512_maskz_loadu_epi16(valid, d) : _mm512_loadu_si512(d);
    __m512i evenGrey = _mm512_and_si512(dv, byte0), oddGrey = _mm512_shuffle_epi8(dv, byte2);
    if ((_mm512_cmpge_epu16_mask(dv, _mm512_set1_epi16(short(0xFF00))) & valid) == valid) {
      __m512i unused;
      BlendSmartGreyChannelsAvx512<true>(evenGrey, unused, evenColour, evenAlpha);
      BlendSmartGreyChannelsAvx512<true>(oddGrey, unused, oddColour, oddAlpha);
      r = _mm512_or_si512(_mm512_or_si512(evenGrey, _mm512_slli_epi32(oddGrey, 16)),
                          _mm512_set1_epi32(int(0xFF00FF00u)));
    } else {
      __m512i evenDestAlpha = _mm512_shuffle_epi8(dv, byte1), oddDestAlpha = _mm512_srli_epi32(dv, 24);
      BlendSmartGreyChannelsAvx512<false>(evenGrey, evenDestAlpha, evenColour, evenAlpha);
      BlendSmartGreyChannelsAvx512<false>(oddGrey, oddDestAlpha, oddColour, oddAlpha);
      r = _mm512_or_si512(_mm512_or_si512(evenGrey, _mm512_slli_epi32(evenDestAlpha, 8)),
                          _mm512_or_si512(_mm512_slli_epi32(oddGrey, 16), _mm512_slli_epi32(oddDestAlpha, 24)));
    }
  }
  if constexpr (Tail)
    _mm512_mask_storeu_epi16(d, valid, r);
  else
    _mm512_storeu_si512(d, r);
}

// A row of n pixels, sixteen at a time (grey-alpha destinations: thirty-two), the last fewer
// under a mask.
template <size_t P, TLaneSource Source>
OSTREL_TARGET_AVX512 inline __attribute__((always_inline)) void BlendSmartPixelsAvx512(
    uint8_t* d, const uint8_t* s, uint32_t n, const __m512* colour = nullptr, __m512i opaque = __m512i{}) {
  constexpr size_t SB = SourceBytesAvx512<P, Source>;
  uint32_t x = 0;
  if constexpr (P == 2) {
    for (; x + 32 <= n; x += 32, d += 64, s += 32 * SB)
      BlendSmartGreyThirtyTwoAvx512<Source, false>(d, s, 0xFFFFFFFFu, colour, opaque);
    if (x < n) BlendSmartGreyThirtyTwoAvx512<Source, true>(d, s, __mmask32((1ull << (n - x)) - 1), colour, opaque);
  } else {
    for (; x + 16 <= n; x += 16, d += 16 * P, s += 16 * SB)
      BlendSmartSixteenAvx512<P, Source, false>(d, s, 0xFFFF, colour, opaque);
    if (x < n) BlendSmartSixteenAvx512<P, Source, true>(d, s, __mmask16((1u << (n - x)) - 1), colour, opaque);
  }
}

// BlendSmartRowAvx2 at the AVX-512 level.
template <size_t P>
OSTREL_TARGET_AVX512 void BlendSmartRowAvx512(uint8_t* d, const uint8_t* s, uint32_t n) {
  BlendSmartPixelsAvx512<P, TLaneSource::lsCanonical>(d, s, n);
}

// BlendSmartGreyAsAlphaRowAvx2 at the AVX-512 level.
OSTREL_TARGET_AVX512 void BlendSmartGreyAsAlphaRowAvx512(uint8_t* d, const uint8_t* s, uint32_t n,
                                                         const TSourceGrayAsAlpha& source) {
  const uint8_t grey = GrayscaleByte(source.Color.Data[0], source.Color.Data[1], source.Color.Data[2]);
  const __m512 colour[1] = {_mm512_set1_ps(float(grey))};
  BlendSmartPixelsAvx512<2, TLaneSource::lsAlpha>(d, s, n, colour, _mm512_set1_epi16(short(0xFF00 | grey)));
}

// BlendSmartGreyAlphaOntoRGBARowAvx2 at the AVX-512 level.
OSTREL_TARGET_AVX512 void BlendSmartGreyAlphaOntoRGBARowAvx512(uint8_t* d, const uint8_t* s, uint32_t n) {
  BlendSmartPixelsAvx512<4, TLaneSource::lsGreyAlpha>(d, s, n);
}

// BlendSmartGreyAsAlphaOntoRGBARowAvx2 at the AVX-512 level.
OSTREL_TARGET_AVX512 void BlendSmartGreyAsAlphaOntoRGBARowAvx512(uint8_t* d, const uint8_t* s, uint32_t n,
                                                               const TSourceGrayAsAlpha& source) {
  const TVector3Byte& c = source.Color;
  const __m512 colour[3] = {_mm512_set1_ps(float(c.Data[0])), _mm512_set1_ps(float(c.Data[1])),
                            _mm512_set1_ps(float(c.Data[2]))};
  BlendSmartPixelsAvx512<4, TLaneSource::lsAlpha>(
      d, s, n, colour, _mm512_set1_epi32(int(c.Data[0] | c.Data[1] << 8 | c.Data[2] << 16 | 0xFF000000u)));
}
#endif

// dmBlend of the canonical row of a source without alpha: under its alpha 255 the formula gives
// the source's colour bytes (d (255 - 255) / 255 is 0, c 255 / 255 is c) and the destination
// keeps its alpha, so the colour bytes are copied.
template <size_t P>
void OpaqueBlendRowBaseline(uint8_t* d, const uint8_t* s, uint32_t n) {
  const size_t bytes = size_t(n) * P;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i alphaBytes = P == 4 ? _mm_set1_epi32(int(0xFF000000u)) : _mm_set1_epi16(short(0xFF00));
  for (; i + 16 <= bytes; i += 16) {
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_or_si128(_mm_and_si128(dv, alphaBytes), _mm_andnot_si128(alphaBytes, sv)));
  }
#endif
  for (; i < bytes; i += P) std::memcpy(d + i, s + i, P - 1);
}

#if OSTREL_CPU_DISPATCH
template <size_t P>
OSTREL_TARGET_AVX2 void OpaqueBlendRowAvx2(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __m256i alphaBytes = P == 4 ? _mm256_set1_epi32(int(0xFF000000u)) : _mm256_set1_epi16(short(0xFF00));
  const size_t bytes = size_t(n) * P;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_blendv_epi8(sv, dv, alphaBytes));
  }
  for (; i < bytes; i += P) std::memcpy(d + i, s + i, P - 1);
}

// The colour bytes blended in under a mask (a store under one costs more than the whole step
// on some processors), the ragged end stored under a shorter one.
template <size_t P>
OSTREL_TARGET_AVX512 void OpaqueBlendRowAvx512(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __mmask64 colourBytes = P == 4 ? 0x7777777777777777ull : 0x5555555555555555ull;
  const size_t bytes = size_t(n) * P;
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64)
    _mm512_storeu_si512(d + i,
                        _mm512_mask_blend_epi8(colourBytes, _mm512_loadu_si512(d + i), _mm512_loadu_si512(s + i)));
  if (i < bytes) {
    const __mmask64 rest = (uint64_t(1) << (bytes - i)) - 1;
    _mm512_mask_storeu_epi8(d + i, colourBytes & rest, _mm512_maskz_loadu_epi8(rest, s + i));
  }
}
#endif

template <size_t P>
TAlphaRow OpaqueBlendRow() {
#if OSTREL_CPU_DISPATCH
  if (UseAvx512Kernels()) return &OpaqueBlendRowAvx512<P>;
  if (UseAvx2Kernels()) return &OpaqueBlendRowAvx2<P>;
#endif
  return &OpaqueBlendRowBaseline<P>;
}

template <size_t P>
TAlphaRow BlendSmartRow() {
#if OSTREL_CPU_DISPATCH
  if (UseAvx512Kernels()) return &BlendSmartRowAvx512<P>;
  if (UseAvx2Kernels()) return &BlendSmartRowAvx2<P>;
#endif
  return &BlendSmartRowBaseline<P>;
}

template <size_t P, TDrawMode Mode, bool Premultiplied>
TAlphaRow IntegerAlphaRow() {
#if OSTREL_CPU_DISPATCH
  if (UseAvx512Kernels()) return &AlphaRowAvx512<P, Mode, Premultiplied>;
  if (UseAvx2Kernels()) return &AlphaRowAvx2<P, Mode, Premultiplied>;
#endif
  return &AlphaRowSse2<P, Mode, Premultiplied>;
}

// The row function of a mode onto a destination with alpha; null for dmOverwrite, whose
// result is the canonical row itself. Opaque: the canonical rows come from a source without
// alpha.
template <size_t P>
TAlphaRow AlphaRowOf(TDrawMode mode, bool premultiplied, bool opaque) {
  switch (mode) {
    case TDrawMode::dmBlend: return opaque ? OpaqueBlendRow<P>() : IntegerAlphaRow<P, TDrawMode::dmBlend, false>();
    case TDrawMode::dmBlendSmart: return BlendSmartRow<P>();
    case TDrawMode::dmMultiply: return IntegerAlphaRow<P, TDrawMode::dmMultiply, false>();
    case TDrawMode::dmOverwrite: return nullptr;
    case TDrawMode::dmAdd:
      return premultiplied ? IntegerAlphaRow<P, TDrawMode::dmAdd, true>() : IntegerAlphaRow<P, TDrawMode::dmAdd, false>();
  }
  return nullptr;
}

// n source pixels in the canonical form of P bytes, one by one.
template <size_t P, class S>
OSTREL_KERNEL_BODY void CanonicalScalar(uint8_t* out, const uint8_t* src, uint32_t n, const S& source) {
  for (uint32_t x = 0; x < n; ++x, out += P, src += S::Size) {
    const TSourcePixel p = source(src);
    if constexpr (P == 4) {
      out[0] = p.R;
      out[1] = p.G;
      out[2] = p.B;
    } else {
      out[0] = GrayscaleByte(p.R, p.G, p.B);
    }
    out[P - 1] = p.A;
  }
}

#if defined(__SSE2__)
OSTREL_KERNEL_BODY __m128i LoadSse2(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OSTREL_KERNEL_BODY void StoreSse2(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// RGB -> (R, G, B, 255): four pixels from 16 bytes read (four beyond them), each shifted into
// its own 32-bit lane.
OSTREL_KERNEL_BODY void CanonicalRGBToRGBASse2(uint8_t* out, const uint8_t* src, uint32_t n) {
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF), opaque = _mm_set1_epi32(int(0xFF000000u));
  uint32_t x = 0;
  for (; x + 6 <= n; x += 4, src += 12, out += 16) {
    const __m128i v = LoadSse2(src);
    const __m128i a = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i b = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    StoreSse2(out, _mm_or_si128(_mm_and_si128(_mm_unpacklo_epi64(a, b), colour), opaque));
  }
  CanonicalScalar<4>(out, src, n - x, TSourceRGB());
}

// RGBA -> (grey of the colour, A): eight pixels per step. The even bytes (R, B) and the odd
// ones (G, A) of each pixel are 16-bit lanes whose weighted pairs madd sums exactly in 32 bits.
OSTREL_KERNEL_BODY __m128i GrayAlphaLanesSse2(__m128i v) {
  const __m128i low = _mm_set1_epi32(0x00FF00FF);
  const __m128i rb = _mm_madd_epi16(_mm_and_si128(v, low), _mm_set1_epi32(54 | 19 << 16));
  const __m128i g = _mm_madd_epi16(_mm_and_si128(_mm_srli_epi32(v, 8), low), _mm_set1_epi32(183));
  const __m128i grey = _mm_srli_epi32(_mm_add_epi32(rb, g), 8);
  return _mm_or_si128(grey, _mm_and_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(0xFF00)));
}
OSTREL_KERNEL_BODY void CanonicalRGBAToGrayAlphaSse2(uint8_t* out, const uint8_t* src, uint32_t n) {
  // The 16-bit results sign-extended, so that the signed pack keeps their bits.
  auto pixels = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(GrayAlphaLanesSse2(v), 16), 16); };
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8, src += 32, out += 16)
    StoreSse2(out, _mm_packs_epi32(pixels(LoadSse2(src)), pixels(LoadSse2(src + 16))));
  CanonicalScalar<2>(out, src, n - x, TSourceRGBA());
}

// Grey (one byte) -> (g, g, g, 255) or (g, 255): sixteen pixels per step.
template <size_t P>
OSTREL_KERNEL_BODY void CanonicalGrayOpaqueSse2(uint8_t* out, const uint8_t* src, uint32_t n) {
  const __m128i ff = _mm_set1_epi8(-1);
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16, src += 16, out += 16 * P) {
    const __m128i g = LoadSse2(src);
    const __m128i gfLo = _mm_unpacklo_epi8(g, ff), gfHi = _mm_unpackhi_epi8(g, ff);
    if constexpr (P == 2) {
      StoreSse2(out, gfLo);
      StoreSse2(out + 16, gfHi);
    } else {
      const __m128i ggLo = _mm_unpacklo_epi8(g, g), ggHi = _mm_unpackhi_epi8(g, g);
      StoreSse2(out, _mm_unpacklo_epi16(ggLo, gfLo));
      StoreSse2(out + 16, _mm_unpackhi_epi16(ggLo, gfLo));
      StoreSse2(out + 32, _mm_unpacklo_epi16(ggHi, gfHi));
      StoreSse2(out + 48, _mm_unpackhi_epi16(ggHi, gfHi));
    }
  }
  CanonicalScalar<P>(out, src, n - x, TSourceGray());
}

// Grey as alpha -> (colour, g) or (grey of the colour, g): sixteen pixels per step.
template <size_t P>
OSTREL_KERNEL_BODY void CanonicalGrayAsAlphaSse2(uint8_t* out, const uint8_t* src, uint32_t n, const TSourceGrayAsAlpha& source) {
  const TVector3Byte& c = source.Color;
  uint32_t x = 0;
  if constexpr (P == 2) {
    const __m128i grey = _mm_set1_epi8(char(GrayscaleByte(c.Data[0], c.Data[1], c.Data[2])));
    for (; x + 16 <= n; x += 16, src += 16, out += 32) {
      const __m128i g = LoadSse2(src);
      StoreSse2(out, _mm_unpacklo_epi8(grey, g));
      StoreSse2(out + 16, _mm_unpackhi_epi8(grey, g));
    }
  } else {
    const __m128i rg = _mm_set1_epi16(short(c.Data[0] | c.Data[1] << 8)), b = _mm_set1_epi8(char(c.Data[2]));
    for (; x + 16 <= n; x += 16, src += 16, out += 64) {
      const __m128i g = LoadSse2(src);
      const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
      StoreSse2(out, _mm_unpacklo_epi16(rg, bgLo));
      StoreSse2(out + 16, _mm_unpackhi_epi16(rg, bgLo));
      StoreSse2(out + 32, _mm_unpacklo_epi16(rg, bgHi));
      StoreSse2(out + 48, _mm_unpackhi_epi16(rg, bgHi));
    }
  }
  CanonicalScalar<P>(out, src, n - x, source);
}

// Grey-alpha -> (g, g, g, a): eight pixels per step.
OSTREL_KERNEL_BODY void CanonicalGrayAlphaToRGBASse2(uint8_t* out, const uint8_t* src, uint32_t n) {
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8, src += 16, out += 32) {
    const __m128i v = LoadSse2(src);
    const __m128i g = _mm_and_si128(v, _mm_set1_epi16(0xFF));
    const __m128i gg = _mm_or_si128(g, _mm_slli_epi16(g, 8));
    StoreSse2(out, _mm_unpacklo_epi16(gg, v));
    StoreSse2(out + 16, _mm_unpackhi_epi16(gg, v));
  }
  CanonicalScalar<4>(out, src, n - x, TSourceGrayAlpha());
}
#endif

#if OSTREL_CPU_DISPATCH
// Eight RGB pixels (24 bytes of the 28 read) in 32-bit lanes, alpha 255.
OSTREL_TARGET_AVX2 inline __m256i LoadRGBAvx2(const uint8_t* src) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                          -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i v = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)));
  return _mm256_or_si256(_mm256_shuffle_epi8(v, spread), _mm256_set1_epi32(int(0xFF000000u)));
}

// RGB -> (R, G, B, 255).
OSTREL_TARGET_AVX2 void CanonicalRGBToRGBAAvx2(uint8_t* out, const uint8_t* src, uint32_t n) {
  uint32_t x = 0;
  for (; x + 10 <= n; x += 8, src += 24, out += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), LoadRGBAvx2(src));
  CanonicalScalar<4>(out, src, n - x, TSourceRGB());
}

// RGB or RGBA -> (grey of the colour, A), sixteen pixels per step (GrayAlphaLanesSse2 on
// eight lanes).
OSTREL_TARGET_AVX2 inline __m256i GrayAlphaLanesAvx2(__m256i v) {
  const __m256i low = _mm256_set1_epi32(0x00FF00FF);
  const __m256i rb = _mm256_madd_epi16(_mm256_and_si256(v, low), _mm256_set1_epi32(54 | 19 << 16));
  const __m256i g = _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(v, 8), low), _mm256_set1_epi32(183));
  const __m256i grey = _mm256_srli_epi32(_mm256_add_epi32(rb, g), 8);
  return _mm256_or_si256(grey, _mm256_and_si256(_mm256_srli_epi32(v, 16), _mm256_set1_epi32(0xFF00)));
}
// Eight RGB or RGBA pixels in 32-bit lanes.
template <class S>
OSTREL_TARGET_AVX2 inline __m256i LoadColourAvx2(const uint8_t* p) {
  if constexpr (std::is_same_v<S, TSourceRGB>)
    return LoadRGBAvx2(p);
  else
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
template <class S>
OSTREL_TARGET_AVX2 void CanonicalColourToGrayAlphaAvx2(uint8_t* out, const uint8_t* src, uint32_t n) {
  constexpr bool RGB = std::is_same_v<S, TSourceRGB>;
  uint32_t x = 0;
  // RGB reads four bytes beyond the sixteen pixels: two more follow.
  for (; x + 16 + (RGB ? 2 : 0) <= n; x += 16, src += 16 * S::Size, out += 32) {
    const __m256i packed = _mm256_packus_epi32(GrayAlphaLanesAvx2(LoadColourAvx2<S>(src)),
                                               GrayAlphaLanesAvx2(LoadColourAvx2<S>(src + 8 * S::Size)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  CanonicalScalar<2>(out, src, n - x, S());
}
#endif

#if OSTREL_CPU_DISPATCH
// Sixteen RGB or RGBA pixels at `p` (Tail: the first `count`) as 32-bit lanes (grey, A): the
// sums of GrayAlphaLanesAvx2. An RGB pixel's bytes are shuffled straight into the 16-bit
// halves that the sums take (R and B, then G), each 128-bit lane holding the twelve bytes of its
// four pixels after a dword permute.
template <class S, bool Tail>
OSTREL_TARGET_AVX512 inline __m512i GrayAlphaLanesAvx512(const uint8_t* p, uint32_t count) {
  const __m512i redBlue = _mm512_set1_epi32(54 | 19 << 16), green = _mm512_set1_epi32(183);
  if constexpr (std::is_same_v<S, TSourceRGB>) {
    const __m512i all = Tail ? _mm512_maskz_loadu_epi8((uint64_t(1) << (3 * count)) - 1, p) : _mm512_loadu_si512(p);
    const __m512i v =
        _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12), all);
    const __m512i rb = _mm512_shuffle_epi8(v, _mm512_set4_epi32(int(0x800B8009u), int(0x80088006u), int(0x80058003u),
                                                                int(0x80028000u)));
    const __m512i g = _mm512_shuffle_epi8(v, _mm512_set4_epi32(int(0x8080800Au), int(0x80808007u), int(0x80808004u),
                                                               int(0x80808001u)));
    const __m512i grey =
        _mm512_srli_epi32(_mm512_add_epi32(_mm512_madd_epi16(rb, redBlue), _mm512_madd_epi16(g, green)), 8);
    return _mm512_or_si512(grey, _mm512_set1_epi32(0xFF00));
  } else {
    const __m512i v = Tail ? _mm512_maskz_loadu_epi32(__mmask16((1u << count) - 1), p) : _mm512_loadu_si512(p);
    const __m512i low = _mm512_set1_epi32(0x00FF00FF);
    const __m512i rb = _mm512_madd_epi16(_mm512_and_si512(v, low), redBlue);
    const __m512i g = _mm512_madd_epi16(_mm512_and_si512(_mm512_srli_epi32(v, 8), low), green);
    const __m512i grey = _mm512_srli_epi32(_mm512_add_epi32(rb, g), 8);
    return _mm512_or_si512(grey, _mm512_and_si512(_mm512_srli_epi32(v, 16), _mm512_set1_epi32(0xFF00)));
  }
}

// CanonicalColourToGrayAlphaAvx2 at the AVX-512 level: 32 pixels a step, the ragged end under
// masks (Tail: the first m <= 32 pixels).
template <class S, bool Tail>
OSTREL_TARGET_AVX512 inline __attribute__((always_inline)) void GrayAlphaThirtyTwoAvx512(uint8_t* out,
                                                                                       const uint8_t* src, uint32_t m) {
  const __mmask32 valid = Tail ? __mmask32((uint64_t(1) << m) - 1) : __mmask32(0xFFFFFFFFu);
  const __m512i packed = _mm512_packus_epi32(GrayAlphaLanesAvx512<S, Tail>(src, std::min(m, 16u)),
                                             GrayAlphaLanesAvx512<S, Tail>(src + 16 * S::Size, m - std::min(m, 16u)));
  const __m512i pixels = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed);
  if constexpr (Tail)
    _mm512_mask_storeu_epi16(out, valid, pixels);
  else
    _mm512_storeu_si512(out, pixels);
}
template <class S>
OSTREL_TARGET_AVX512 void CanonicalColourToGrayAlphaAvx512(uint8_t* out, const uint8_t* src, uint32_t n) {
  // RGB reads 16 bytes beyond the 32 pixels (six more pixels must follow): masked loads that
  // cross cache lines would cost more than the whole step.
  constexpr uint32_t Beyond = std::is_same_v<S, TSourceRGB> ? 6 : 0;
  uint32_t x = 0;
  for (; x + 32 + Beyond <= n; x += 32, src += 32 * S::Size, out += 64)
    GrayAlphaThirtyTwoAvx512<S, false>(out, src, 32);
  for (; x < n; x += 32, src += 32 * S::Size, out += 64)
    GrayAlphaThirtyTwoAvx512<S, true>(out, src, std::min(n - x, 32u));
}
#endif

// The largest number of pixels converted at a time: a row of most images, few calls per row.
constexpr uint32_t CanonicalChunk = 4096;

// n source pixels in the canonical form of P bytes (`rgba`: room for n RGBA pixels, for the
// sources that go through that form), with the kernels of processor level Level.
template <size_t P, class S, TCPUDispatchLevel Level>
OSTREL_KERNEL_BODY void Canonical(uint8_t* out, const uint8_t* src, uint32_t n, const S& source,
                                  [[maybe_unused]] uint8_t* rgba) {
#if defined(__SSE2__)
  constexpr bool RGB = std::is_same_v<S, TSourceRGB>, RGBA = std::is_same_v<S, TSourceRGBA>;
#if OSTREL_CPU_DISPATCH
  constexpr bool Avx2 = Level >= TCPUDispatchLevel::cdlAvx2;
  if constexpr (Level == TCPUDispatchLevel::cdlAvx512 && (RGB || RGBA) && P == 2)
    return CanonicalColourToGrayAlphaAvx512<S>(out, src, n);
  if constexpr (Avx2 && RGB && P == 4) return CanonicalRGBToRGBAAvx2(out, src, n);
  if constexpr (Avx2 && (RGB || RGBA) && P == 2) return CanonicalColourToGrayAlphaAvx2<S>(out, src, n);
#endif
  if constexpr (RGB && P == 4) return CanonicalRGBToRGBASse2(out, src, n);
  if constexpr (RGB && P == 2) {
    CanonicalRGBToRGBASse2(rgba, src, n);
    return CanonicalRGBAToGrayAlphaSse2(out, rgba, n);
  }
  if constexpr (RGBA && P == 2) return CanonicalRGBAToGrayAlphaSse2(out, src, n);
  if constexpr (std::is_same_v<S, TSourceGray>) return CanonicalGrayOpaqueSse2<P>(out, src, n);
  if constexpr (std::is_same_v<S, TSourceGrayAsAlpha>) return CanonicalGrayAsAlphaSse2<P>(out, src, n, source);
  if constexpr (P == 4 && std::is_same_v<S, TSourceGrayAlpha>) return CanonicalGrayAlphaToRGBASse2(out, src, n);
#endif
  CanonicalScalar<P>(out, src, n, source);
}

// The rows of a draw onto a destination with alpha (P bytes) from a source of another form,
// `chunk` pixels at a time through `canonical` (chunk * P bytes, followed by chunk * 4 for the
// sources that go through RGBA), with `row` (null: dmOverwrite). Compiled as a whole for each
// processor level, so that the row kernels are called from code of their own level.
template <size_t P, class S, TCPUDispatchLevel Level>
OSTREL_KERNEL_BODY void ConvertedRows(const TDrawRect& r, const S& source, TAlphaRow row, uint8_t* canonical,
                                      uint32_t chunk) {
  uint8_t* rgba = canonical + size_t(chunk) * P;
  for (uint32_t y = 0; y < r.Height; ++y) {
    uint8_t* d = r.Dst + y * r.DstStride;
    const uint8_t* s = r.Src + y * r.SrcStride;
    for (uint32_t x = 0; x < r.Width; x += chunk) {
      const uint32_t n = std::min(chunk, r.Width - x);
      uint8_t* dx = d + size_t(x) * P;
      const uint8_t* sx = s + size_t(x) * S::Size;
      if (!row) {
        Canonical<P, S, Level>(dx, sx, n, source, rgba);
      } else {
        Canonical<P, S, Level>(canonical, sx, n, source, rgba);
        row(dx, canonical, n);
      }
    }
  }
}

template <size_t P, class S>
void ConvertedRowsBaseline(const TDrawRect& r, const S& source, TAlphaRow row, uint8_t* canonical, uint32_t chunk) {
  ConvertedRows<P, S, TCPUDispatchLevel::cdlBaseline>(r, source, row, canonical, chunk);
}
#if OSTREL_CPU_DISPATCH
template <size_t P, class S>
OSTREL_TARGET_AVX2 void ConvertedRowsAvx2(const TDrawRect& r, const S& source, TAlphaRow row, uint8_t* canonical,
                                          uint32_t chunk) {
  ConvertedRows<P, S, TCPUDispatchLevel::cdlAvx2>(r, source, row, canonical, chunk);
}
// The colour sources onto grey-alpha destinations, whose conversion has an AVX-512 form.
template <size_t P, class S>
OSTREL_TARGET_AVX512 void ConvertedRowsAvx512(const TDrawRect& r, const S& source, TAlphaRow row, uint8_t* canonical,
                                              uint32_t chunk) {
  ConvertedRows<P, S, TCPUDispatchLevel::cdlAvx512>(r, source, row, canonical, chunk);
}
#endif

#if OSTREL_CPU_DISPATCH
// ---------------------------------------------------------------------------------------------
// Destinations without alpha (RGB, grey) drawn from a grey image (treated as alpha or not) or
// a grey-alpha image. The destination row is a run of bytes, each combined with the alpha (or
// grey) byte of its source pixel, spread over the three channels of an RGB pixel, and with
// its channel of the colour: the source's grey, or the colour of a grey image treated as
// alpha (its grey for a grey destination). CombinePixel's operations in 16-bit lanes, floor
// division by 255 as in AlphaRowAvx2.

// CombineGreyBytesAvx2 of 16-bit lanes.
template <class S, TDrawMode Mode>
OSTREL_TARGET_AVX2 inline __m256i CombineGreyLanesAvx2(__m256i d, __m256i e, [[maybe_unused]] __m256i c) {
  if constexpr (!S::HasAlpha) {
    return Div255Avx2(_mm256_mullo_epi16(d, e));  // dmMultiply
  } else if constexpr (Mode == TDrawMode::dmAdd) {
    return Div255Avx2(_mm256_mullo_epi16(c, e));
  } else {
    const __m256i kept = Div255Avx2(_mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), e)));
    const __m256i drawn = Mode == TDrawMode::dmMultiply ? Div255Avx2(_mm256_mullo_epi16(d, c)) : c;
    return _mm256_add_epi16(kept, Div255Avx2(_mm256_mullo_epi16(drawn, e)));
  }
}

// 32 destination bytes `d` combined with their source bytes `e` (the grey, or the alpha) and
// colour bytes `c`.
template <class S, TDrawMode Mode>
OSTREL_TARGET_AVX2 inline __m256i CombineGreyBytesAvx2(__m256i d, __m256i e, __m256i c) {
  if constexpr (!S::HasAlpha) {
    if constexpr (Mode == TDrawMode::dmAdd) return _mm256_adds_epu8(d, e);
    if constexpr (Mode == TDrawMode::dmBlend || Mode == TDrawMode::dmOverwrite) return e;
  } else {
    if constexpr (Mode == TDrawMode::dmOverwrite) return c;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i r = _mm256_packus_epi16(
      CombineGreyLanesAvx2<S, Mode>(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(e, zero),
                                    _mm256_unpacklo_epi8(c, zero)),
      CombineGreyLanesAvx2<S, Mode>(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(e, zero),
                                    _mm256_unpackhi_epi8(c, zero)));
  if constexpr (S::HasAlpha && Mode == TDrawMode::dmAdd) return _mm256_adds_epu8(d, r);
  return r;
}

// The 32 source pixels at `s`: their alphas (the greys of a source without alpha) in `e`,
// and for a grey-alpha source their greys in `g`.
template <class S>
OSTREL_TARGET_AVX2 inline void LoadGreySourceAvx2(const uint8_t* s, __m256i& e, __m256i& g) {
  if constexpr (std::is_same_v<S, TSourceGrayAlpha>) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
    const __m256i low = _mm256_set1_epi16(0xFF);
    // The packs work within each 128-bit half: the quarters put back in order.
    g = _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(v0, low), _mm256_and_si256(v1, low)),
                                 _MM_SHUFFLE(3, 1, 2, 0));
    e = _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8)),
                                 _MM_SHUFFLE(3, 1, 2, 0));
  } else {
    e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  }
}

// The three vectors whose 128-bit halves hold the halves of the 32 bytes `v` that the spread
// over 96 bytes shuffles from: bytes 0-15 twice, bytes 0-15 and 16-31, bytes 16-31 twice.
OSTREL_TARGET_AVX2 inline void SpreadSourcesAvx2(__m256i v, __m256i* from) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  from[0] = _mm256_broadcastsi128_si256(lo);
  from[1] = v;
  from[2] = _mm256_broadcastsi128_si256(hi);
}

// The byte shuffles of SpreadSourcesAvx2's vectors: byte i of the 96 takes source byte i / 3,
// counted from the start of its half's source half.
struct TSpreadShuffles {
  alignas(32) uint8_t Bytes[96];
  constexpr TSpreadShuffles() : Bytes() {
    for (int i = 0; i < 96; ++i) Bytes[i] = uint8_t(i / 3 - (i / 16 < 3 ? 0 : 16));
  }
};
constexpr TSpreadShuffles SpreadShuffles;

// One row of n pixels, 32 per step. Aligned to a cache line, so that the short loop of the
// byte modes (dmAdd of a grey image onto grey is four instructions a step) does not straddle
// two of them wherever other code puts it: straddling made that draw 1.5 times slower.
template <class D, class S, TDrawMode Mode>
OSTREL_TARGET_AVX2 __attribute__((aligned(64))) void GreyOntoOpaqueRowAvx2(uint8_t* d, const uint8_t* s, uint32_t n, const S& source) {
  constexpr bool GreyAlpha = std::is_same_v<S, TSourceGrayAlpha>;
  uint8_t colour[3] = {0, 0, 0};
  if constexpr (std::is_same_v<S, TSourceGrayAsAlpha>) {
    const TVector3Byte& c = source.Color;
    if constexpr (D::ColorCount == 3)
      std::memcpy(colour, c.Data, 3);
    else
      colour[0] = colour[1] = colour[2] = GrayscaleByte(c.Data[0], c.Data[1], c.Data[2]);
  }
  uint32_t x = 0;
  __m256i e, g = _mm256_setzero_si256();
  if constexpr (D::ColorCount == 1) {
    // A grey-alpha source's colour is its grey, the grey of that colour too.
    const __m256i c = _mm256_set1_epi8(char(colour[0]));
    for (; x + 32 <= n; x += 32, d += 32, s += 32 * S::Size) {
      LoadGreySourceAvx2<S>(s, e, g);
      const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), CombineGreyBytesAvx2<S, Mode>(dv, e, GreyAlpha ? g : c));
    }
  } else {
    // 32 pixels are 96 bytes, three vectors; byte i of them takes source pixel i / 3 and
    // colour channel i % 3. Each 128-bit half of a vector shuffles its bytes out of one half
    // of the 32 source bytes (SpreadSourcesAvx2).
    alignas(32) uint8_t pattern[96];
    for (int i = 0; i < 96; ++i) pattern[i] = colour[i % 3];
    __m256i shuffle[3], c[3];
    for (int v = 0; v < 3; ++v) {
      shuffle[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(SpreadShuffles.Bytes + 32 * v));
      c[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern + 32 * v));
    }
    for (; x + 32 <= n; x += 32, d += 96, s += 32 * S::Size) {
      LoadGreySourceAvx2<S>(s, e, g);
      __m256i from[3], fromGrey[3];
      SpreadSourcesAvx2(e, from);
      if constexpr (GreyAlpha) SpreadSourcesAvx2(g, fromGrey);
      for (int v = 0; v < 3; ++v) {
        const __m256i ev = _mm256_shuffle_epi8(from[v], shuffle[v]);
        const __m256i cv = GreyAlpha ? _mm256_shuffle_epi8(fromGrey[v], shuffle[v]) : c[v];
        __m256i* p = reinterpret_cast<__m256i*>(d + 32 * v);
        _mm256_storeu_si256(p, CombineGreyBytesAvx2<S, Mode>(_mm256_loadu_si256(p), ev, cv));
      }
    }
  }
  for (; x < n; ++x, d += D::Size, s += S::Size) CombinePixel<D, S, Mode, false>(d, source(s));
}

// ---------------------------------------------------------------------------------------------
// The same rows at the AVX-512 level: 64 source pixels a step, CombinePixel's operations in 32
// 16-bit lanes (floor division by 255 as in Div255Avx2), and the ragged end of a row taking the
// same step on masked loads and stores.

// The results, in 16-bit lanes, of destination bytes `d` with their source bytes `e` (the grey,
// or the alpha) and colour bytes `c`; the pack that follows saturates dmAdd.
template <class S, TDrawMode Mode>
OSTREL_TARGET_AVX512 inline __m512i CombineGreyLanesAvx512(__m512i d, __m512i e, [[maybe_unused]] __m512i c) {
  if constexpr (!S::HasAlpha) {
    if constexpr (Mode == TDrawMode::dmMultiply) return Div255Avx512(_mm512_mullo_epi16(d, e));
    else if constexpr (Mode == TDrawMode::dmAdd) return _mm512_add_epi16(d, e);
    else return e;
  } else if constexpr (Mode == TDrawMode::dmOverwrite) {
    return c;
  } else if constexpr (Mode == TDrawMode::dmAdd) {
    return _mm512_add_epi16(d, Div255Avx512(_mm512_mullo_epi16(c, e)));
  } else {
    const __m512i kept = Div255Avx512(_mm512_mullo_epi16(d, _mm512_sub_epi16(_mm512_set1_epi16(255), e)));
    const __m512i drawn = Mode == TDrawMode::dmMultiply ? Div255Avx512(_mm512_mullo_epi16(d, c)) : c;
    return _mm512_add_epi16(kept, Div255Avx512(_mm512_mullo_epi16(drawn, e)));
  }
}

// CombineGreyBytesAvx2 of 64 bytes.
template <class S, TDrawMode Mode>
OSTREL_TARGET_AVX512 inline __m512i CombineGreyBytesAvx512(__m512i d, __m512i e, __m512i c) {
  if constexpr (!S::HasAlpha) {
    if constexpr (Mode == TDrawMode::dmAdd) return _mm512_adds_epu8(d, e);
    if constexpr (Mode == TDrawMode::dmBlend || Mode == TDrawMode::dmOverwrite) return e;
  } else {
    if constexpr (Mode == TDrawMode::dmOverwrite) return c;
  }
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_packus_epi16(
      CombineGreyLanesAvx512<S, Mode>(_mm512_unpacklo_epi8(d, zero), _mm512_unpacklo_epi8(e, zero),
                                      _mm512_unpacklo_epi8(c, zero)),
      CombineGreyLanesAvx512<S, Mode>(_mm512_unpackhi_epi8(d, zero), _mm512_unpackhi_epi8(e, zero),
                                      _mm512_unpackhi_epi8(c, zero)));
}

// The spread of 64 source pixels over the 192 bytes of 64 RGB pixels: byte i takes source pixel
// i / 3. Each 128-bit lane of the three destination vectors (16 bytes, six pixels at most)
// takes its pixels out of one 128-bit lane of a source vector: for one byte a pixel, out of one
// 16-byte block of the source, which a lane permute puts there (48 destination bytes are 16
// source pixels), picked by BytePick; for grey-alpha pixels, out of the eight from its first
// pixel on, which a word permute of the two source vectors puts there (PixelPick), their greys
// picked by GreyPick and their alphas by the next bytes.
struct TGreySpreadTablesAvx512 {
  alignas(64) uint8_t BytePick[192];
  alignas(64) uint16_t PixelPick[96];
  alignas(64) uint8_t GreyPick[192];
  constexpr TGreySpreadTablesAvx512() : BytePick(), PixelPick(), GreyPick() {
    for (int i = 0; i < 192; ++i) {
      const int lane = i / 16;
      BytePick[i] = uint8_t(i / 3 - 16 * (lane / 3));
      GreyPick[i] = uint8_t(2 * (i / 3 - 16 * lane / 3));
    }
    for (int i = 0; i < 96; ++i) PixelPick[i] = uint16_t(std::min(16 * (i / 8) / 3 + i % 8, 63));
  }
};
constexpr TGreySpreadTablesAvx512 GreySpreadTablesAvx512;

// The vectors of a row that do not change along it: the colour bytes of a grey image treated as
// alpha (spread over 64 pixels; Colour[0] alone for a grey destination) and the spread's
// shuffles of an RGB destination.
struct TGreyRowConstantsAvx512 {
  __m512i Colour[3], Pick[3], Grey[3], Alpha[3];
};

// 64 bytes at `p`, or those of `mask` (the others 0).
template <bool Tail>
OSTREL_TARGET_AVX512 inline __m512i LoadBytesAvx512(const uint8_t* p, __mmask64 mask) {
  return Tail ? _mm512_maskz_loadu_epi8(mask, p) : _mm512_loadu_si512(p);
}
// 32 bytes at `p` (or those of `mask`) widened to 16-bit lanes.
template <bool Tail>
OSTREL_TARGET_AVX512 inline __m512i LoadByteLanesAvx512(const uint8_t* p, __mmask32 mask) {
  return _mm512_cvtepu8_epi16(Tail ? _mm256_maskz_loadu_epi8(mask, p)
                                   : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// 32 16-bit lanes at `p` (or those of `mask`).
template <bool Tail>
OSTREL_TARGET_AVX512 inline __m512i LoadWordsAvx512(const uint8_t* p, __mmask32 mask) {
  return Tail ? _mm512_maskz_loadu_epi16(mask, p) : _mm512_loadu_si512(p);
}

// 64 pixels of a row at `d` and `s` (Tail: the first m < 64 of them).
template <class D, class S, TDrawMode Mode, bool Tail>
OSTREL_TARGET_AVX512 inline __attribute__((always_inline)) void GreyOntoOpaqueStepAvx512(
    uint8_t* d, const uint8_t* s, uint32_t m, const TGreyRowConstantsAvx512& k) {
  constexpr bool GreyAlpha = std::is_same_v<S, TSourceGrayAlpha>;
  const __mmask64 pixels = Tail ? (uint64_t(1) << m) - 1 : ~uint64_t(0);
  const __mmask32 firstHalf = __mmask32(pixels), secondHalf = __mmask32(pixels >> 32);
  // A grey-alpha source: two vectors of 32 pixels.
  [[maybe_unused]] __m512i s0, s1;
  if constexpr (GreyAlpha) {
    s0 = LoadWordsAvx512<Tail>(s, firstHalf);
    s1 = LoadWordsAvx512<Tail>(s + 64, secondHalf);
  }
  if constexpr (D::ColorCount == 1) {
    __m512i r;
    if constexpr (GreyAlpha) {
      // Each source pixel is a 16-bit lane of grey and alpha: the destination bytes widened to
      // match, the two results packed back (within 128-bit lanes, then put in order).
      const __m512i low = _mm512_set1_epi16(0xFF);
      const __m512i r0 = CombineGreyLanesAvx512<S, Mode>(LoadByteLanesAvx512<Tail>(d, firstHalf),
                                                         _mm512_srli_epi16(s0, 8), _mm512_and_si512(s0, low));
      const __m512i r1 = CombineGreyLanesAvx512<S, Mode>(LoadByteLanesAvx512<Tail>(d + 32, secondHalf),
                                                         _mm512_srli_epi16(s1, 8), _mm512_and_si512(s1, low));
      r = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi16(r0, r1));
    } else {
      r = CombineGreyBytesAvx512<S, Mode>(LoadBytesAvx512<Tail>(d, pixels), LoadBytesAvx512<Tail>(s, pixels),
                                          k.Colour[0]);
    }
    if constexpr (Tail)
      _mm512_mask_storeu_epi8(d, pixels, r);
    else
      _mm512_storeu_si512(d, r);
  } else {
    __m512i e[3], c[3];
    if constexpr (GreyAlpha) {
      for (int v = 0; v < 3; ++v) {
        const __m512i w = _mm512_permutex2var_epi16(s0, k.Pick[v], s1);
        e[v] = _mm512_shuffle_epi8(w, k.Alpha[v]);
        c[v] = _mm512_shuffle_epi8(w, k.Grey[v]);
      }
    } else {
      const __m512i sv = LoadBytesAvx512<Tail>(s, pixels);
      e[0] = _mm512_shuffle_epi8(_mm512_shuffle_i64x2(sv, sv, 0x40), k.Pick[0]);  // blocks 0, 0, 0, 1
      e[1] = _mm512_shuffle_epi8(_mm512_shuffle_i64x2(sv, sv, 0xA5), k.Pick[1]);  // 1, 1, 2, 2
      e[2] = _mm512_shuffle_epi8(_mm512_shuffle_i64x2(sv, sv, 0xFE), k.Pick[2]);  // 2, 3, 3, 3
      for (int v = 0; v < 3; ++v) c[v] = k.Colour[v];
    }
    const uint32_t bytes = 3 * m;
    for (int v = 0; v < 3; ++v) {
      uint8_t* p = d + 64 * v;
      __mmask64 mask = ~uint64_t(0);
      if constexpr (Tail)
        mask = bytes >= 64u * (v + 1) ? ~uint64_t(0) : bytes <= 64u * v ? 0 : (uint64_t(1) << (bytes - 64 * v)) - 1;
      const __m512i r = CombineGreyBytesAvx512<S, Mode>(LoadBytesAvx512<Tail>(p, mask), e[v], c[v]);
      if constexpr (Tail)
        _mm512_mask_storeu_epi8(p, mask, r);
      else
        _mm512_storeu_si512(p, r);
    }
  }
}

// GreyOntoOpaqueRowAvx2 at the AVX-512 level (aligned to a cache line for the same reason).
template <class D, class S, TDrawMode Mode>
OSTREL_TARGET_AVX512 __attribute__((aligned(64))) void GreyOntoOpaqueRowAvx512(uint8_t* d, const uint8_t* s, uint32_t n,
                                                                               const S& source) {
  uint8_t colour[3] = {0, 0, 0};
  if constexpr (std::is_same_v<S, TSourceGrayAsAlpha>) {
    const TVector3Byte& c = source.Color;
    if constexpr (D::ColorCount == 3)
      std::memcpy(colour, c.Data, 3);
    else
      colour[0] = GrayscaleByte(c.Data[0], c.Data[1], c.Data[2]);
  }
  TGreyRowConstantsAvx512 k;
  if constexpr (D::ColorCount == 1) {
    k.Colour[0] = _mm512_set1_epi8(char(colour[0]));
  } else {
    alignas(64) uint8_t pattern[192];
    for (int i = 0; i < 192; ++i) pattern[i] = colour[i % 3];
    const TGreySpreadTablesAvx512& t = GreySpreadTablesAvx512;
    for (int v = 0; v < 3; ++v) {
      k.Colour[v] = _mm512_load_si512(pattern + 64 * v);
      if constexpr (std::is_same_v<S, TSourceGrayAlpha>) {
        k.Pick[v] = _mm512_load_si512(t.PixelPick + 32 * v);
        k.Grey[v] = _mm512_load_si512(t.GreyPick + 64 * v);
        k.Alpha[v] = _mm512_add_epi8(k.Grey[v], _mm512_set1_epi8(1));
      } else {
        k.Pick[v] = _mm512_load_si512(t.BytePick + 64 * v);
      }
    }
  }
  uint32_t x = 0;
  for (; x + 64 <= n; x += 64, d += 64 * D::Size, s += 64 * S::Size)
    GreyOntoOpaqueStepAvx512<D, S, Mode, false>(d, s, 64, k);
  if (x < n) GreyOntoOpaqueStepAvx512<D, S, Mode, true>(d, s, n - x, k);
}

// The rows of a grey source onto a destination without alpha, in the widest form the processor
// allows.
template <class D, class S, TDrawMode Mode>
void GreyOntoOpaqueRows(const TDrawRect& r, const S& source) {
  auto row = &GreyOntoOpaqueRowAvx2<D, S, Mode>;
  // dmOverwrite of a grey image treated as alpha only stores its colour, which ran slower in
  // 512-bit stores than in the AVX2 form's.
  if constexpr (Mode != TDrawMode::dmOverwrite || !std::is_same_v<S, TSourceGrayAsAlpha>)
    if (UseAvx512Kernels()) row = &GreyOntoOpaqueRowAvx512<D, S, Mode>;
  for (uint32_t y = 0; y < r.Height; ++y) row(r.Dst + y * r.DstStride, r.Src + y * r.SrcStride, r.Width, source);
}

template <class D, class S>
void DrawGreyOntoOpaqueAvx2(const TDrawRect& r, const S& source, TDrawMode mode) {
  switch (mode) {
    case TDrawMode::dmBlend:
    case TDrawMode::dmBlendSmart: return GreyOntoOpaqueRows<D, S, TDrawMode::dmBlend>(r, source);
    case TDrawMode::dmMultiply: return GreyOntoOpaqueRows<D, S, TDrawMode::dmMultiply>(r, source);
    case TDrawMode::dmOverwrite: return GreyOntoOpaqueRows<D, S, TDrawMode::dmOverwrite>(r, source);
    case TDrawMode::dmAdd: return GreyOntoOpaqueRows<D, S, TDrawMode::dmAdd>(r, source);
  }
}
#endif

// Draws from another image onto a destination with alpha of class D.
template <class D, class S>
void DrawOntoAlpha(const TDrawRect& r, const S& source, TDrawMode mode) {
  constexpr size_t P = D::Size;
  bool premultiplied = false;
  if constexpr (S::Premultipliable) premultiplied = source.Premultiplied;
  const TAlphaRow row = AlphaRowOf<P>(mode, premultiplied, !S::HasAlpha);
  if constexpr (std::is_same_v<S, TCanonicalSource<P>>) {
    for (uint32_t y = 0; y < r.Height; ++y) {
      if (row)
        row(r.Dst + y * r.DstStride, r.Src + y * r.SrcStride, r.Width);
      else
        std::memcpy(r.Dst + y * r.DstStride, r.Src + y * r.SrcStride, size_t(r.Width) * P);
    }
  } else {
#if OSTREL_CPU_DISPATCH
    // dmBlendSmart of the sources whose blend needs no converted row.
    if constexpr ((P == 2 && std::is_same_v<S, TSourceGrayAsAlpha>) ||
                  (P == 4 && (std::is_same_v<S, TSourceGrayAsAlpha> || std::is_same_v<S, TSourceGrayAlpha>))) {
      if (mode == TDrawMode::dmBlendSmart && UseAvx2Kernels()) {
        const bool avx512 = UseAvx512Kernels();
        for (uint32_t y = 0; y < r.Height; ++y) {
          uint8_t* d = r.Dst + y * r.DstStride;
          const uint8_t* s = r.Src + y * r.SrcStride;
          if constexpr (P == 2)
            avx512 ? BlendSmartGreyAsAlphaRowAvx512(d, s, r.Width, source)
                   : BlendSmartGreyAsAlphaRowAvx2(d, s, r.Width, source);
          else if constexpr (std::is_same_v<S, TSourceGrayAsAlpha>)
            avx512 ? BlendSmartGreyAsAlphaOntoRGBARowAvx512(d, s, r.Width, source)
                   : BlendSmartGreyAsAlphaOntoRGBARowAvx2(d, s, r.Width, source);
          else
            avx512 ? BlendSmartGreyAlphaOntoRGBARowAvx512(d, s, r.Width)
                   : BlendSmartGreyAlphaOntoRGBARowAvx2(d, s, r.Width);
        }
        return;
      }
    }
#endif
    // Small draws (glyphs, sprites) convert on the stack.
    constexpr uint32_t LocalChunk = 256;
    alignas(64) uint8_t local[LocalChunk * (P + 4)];
    const uint32_t chunk = std::min(CanonicalChunk, r.Width);
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* canonical = local;
    if (chunk > LocalChunk) {
      heap = std::make_unique_for_overwrite<uint8_t[]>(size_t(chunk) * (P + 4));
      canonical = heap.get();
    }
#if OSTREL_CPU_DISPATCH
    if constexpr (P == 2 && (std::is_same_v<S, TSourceRGB> || std::is_same_v<S, TSourceRGBA>))
      if (UseAvx512Kernels()) return ConvertedRowsAvx512<P>(r, source, row, canonical, chunk);
    if (UseAvx2Kernels()) return ConvertedRowsAvx2<P>(r, source, row, canonical, chunk);
#endif
    ConvertedRowsBaseline<P>(r, source, row, canonical, chunk);
  }
}

template <class D, class S>
void DrawWithMode(const TDrawRect& r, const S& source, TDrawMode mode, bool sameImage) {
  switch (mode) {
    case TDrawMode::dmBlend: return DrawRows<D, S, TDrawMode::dmBlend>(r, source, sameImage);
    case TDrawMode::dmBlendSmart: return DrawRows<D, S, TDrawMode::dmBlendSmart>(r, source, sameImage);
    case TDrawMode::dmMultiply: return DrawRows<D, S, TDrawMode::dmMultiply>(r, source, sameImage);
    case TDrawMode::dmOverwrite: return DrawRows<D, S, TDrawMode::dmOverwrite>(r, source, sameImage);
    case TDrawMode::dmAdd: return DrawRows<D, S, TDrawMode::dmAdd>(r, source, sameImage);
  }
}

// The pixels of the clipped rectangle of a call.
TDrawRect RectOf(TOstrelImage& dest, const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                 int32_t sourceY, int32_t width, int32_t height) {
  TDrawRect r;
  r.Dst = static_cast<uint8_t*>(dest.PixelPtr(uint32_t(x), uint32_t(y), 0));
  r.DstStride = size_t(dest.PixelSize()) * dest.Width();
  r.Src = static_cast<const uint8_t*>(source.PixelPtr(uint32_t(sourceX), uint32_t(sourceY), 0));
  r.SrcStride = size_t(source.PixelSize()) * source.Width();
  r.Width = uint32_t(width);
  r.Height = uint32_t(height);
  return r;
}

// Checks the mode against the source and draws (the destination of class D).
template <class D, class S>
void DrawPair(TOstrelImage& dest, const TOstrelImage& sourceImage, const S& source, int32_t x, int32_t y,
              int32_t sourceX, int32_t sourceY, int32_t width, int32_t height, TDrawMode mode) {
  if (!S::HasAlpha && mode == TDrawMode::dmBlendSmart)
    throw EImageDrawError(Format("Blend mode not implemented (drawing from image class %s to %s)",
                                 sourceImage.ClassName(), dest.ClassName()));
  const TDrawRect r = RectOf(dest, sourceImage, x, y, sourceX, sourceY, width, height);
  const bool sameImage = &dest == &sourceImage;
  // Block-wise: not when the image is drawn onto itself.
  if constexpr (D::HasAlpha)
    if (!sameImage) return DrawOntoAlpha<D>(r, source, mode);
#if OSTREL_CPU_DISPATCH
  // dmBlendSmart of a source without alpha was refused above.
  if constexpr (!D::HasAlpha && (std::is_same_v<S, TSourceGray> || std::is_same_v<S, TSourceGrayAsAlpha> ||
                                 std::is_same_v<S, TSourceGrayAlpha>))
    if (!sameImage && UseAvx2Kernels()) return DrawGreyOntoOpaqueAvx2<D>(r, source, mode);
#endif
  DrawWithMode<D>(r, source, mode, sameImage);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DrawFrom and the base DrawFromCore

void TOstrelImage::DrawFrom(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                            int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode) {
  // 64-bit: the shifts below cannot overflow.
  int64_t dx = x, dy = y, sx = sourceX, sy = sourceY, sw = sourceWidth, sh = sourceHeight;
  if (dx < 0) {
    sx -= dx;
    sw += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    sh += dy;
    dy = 0;
  }
  if (sx < 0) {
    dx -= sx;
    sw += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    sh += sy;
    sy = 0;
  }
  const int64_t w = std::min({sw, int64_t(FWidth) - dx, int64_t(source.Width()) - sx});
  const int64_t h = std::min({sh, int64_t(FHeight) - dy, int64_t(source.Height()) - sy});
  if (w > 0 && h > 0 && sx < int64_t(source.Width()) && sy < int64_t(source.Height()) && dx <= INT32_MAX &&
      dy <= INT32_MAX && sx <= INT32_MAX && sy <= INT32_MAX)
    DrawFromCore(source, int32_t(dx), int32_t(dy), int32_t(sx), int32_t(sy), int32_t(w), int32_t(h), mode);
}

void TOstrelImage::DrawFromCore(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode) {
  if (&source.ClassInfo() != &ClassInfo())
    throw EImageDrawError(Format(
        "Blend mode for this source/destination combination may be not implemented. Cannot draw pixels from "
        "image class %s to %s",
        source.ClassName(), ClassName()));
  if (mode != TDrawMode::dmBlend && mode != TDrawMode::dmOverwrite)
    throw EImageDrawError(Format(
        "Blend mode for this source/destination combination may be not implemented. Base "
        "TOstrelImage.DrawFromCore cannot draw pixels with Mode <> dmBlend or dmOverwrite, override "
        "DrawFromCore to implement this correctly, from image class %s to %s",
        source.ClassName(), ClassName()));
  const TDrawRect r = RectOf(*this, source, x, y, sourceX, sourceY, sourceWidth, sourceHeight);
  const size_t rowBytes = size_t(PixelSize()) * r.Width;
  // memmove: an image may be drawn onto itself.
  for (uint32_t row = 0; row < r.Height; ++row)
    std::memmove(r.Dst + row * r.DstStride, r.Src + row * r.SrcStride, rowBytes);
}

// ---------------------------------------------------------------------------------------------
// The byte pixel classes

namespace {

// Draws from any of the four byte classes onto a destination of class D; false (nothing
// drawn) for another source class.
template <class D>
bool DrawFromByteSource(TOstrelImage& dest, const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                        int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode) {
  auto draw = [&](const auto& s) {
    DrawPair<D>(dest, source, s, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode);
    return true;
  };
  if (source.Is<TRGBImage>()) return draw(TSourceRGB());
  if (source.Is<TRGBAlphaImage>())
    return draw(TSourceRGBA{static_cast<const TRGBAlphaImage&>(source).PremultipliedAlpha});
  if (source.Is<TGrayscaleAlphaImage>()) return draw(TSourceGrayAlpha());
  if (source.Is<TGrayscaleImage>()) {
    const auto& g = static_cast<const TGrayscaleImage&>(source);
    return g.TreatAsAlpha ? draw(TSourceGrayAsAlpha{g.ColorWhenTreatedAsAlpha}) : draw(TSourceGray());
  }
  return false;
}

// An opaque source of the destination's own class C: every mode but dmMultiply and dmAdd is
// the base row copy (which refuses the modes it cannot do).
template <class C>
bool OwnOpaqueClassRowCopy(const TOstrelImage& source, TDrawMode mode) {
  if (!source.Is<C>() || mode == TDrawMode::dmMultiply || mode == TDrawMode::dmAdd) return false;
  if constexpr (std::is_same_v<C, TGrayscaleImage>) return !static_cast<const TGrayscaleImage&>(source).TreatAsAlpha;
  return true;
}

}  // namespace

void TRGBAlphaImage::DrawFromCore(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                                  int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode) {
  if (!DrawFromByteSource<TDestRGBA>(*this, source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode))
    TOstrelImage::DrawFromCore(source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode);
}

void TRGBImage::DrawFromCore(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                             int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode) {
  if (OwnOpaqueClassRowCopy<TRGBImage>(source, mode) ||
      !DrawFromByteSource<TDestRGB>(*this, source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode))
    TOstrelImage::DrawFromCore(source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode);
}

void TGrayscaleImage::DrawFromCore(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                                   int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode) {
  if (OwnOpaqueClassRowCopy<TGrayscaleImage>(source, mode) ||
      !DrawFromByteSource<TDestGray>(*this, source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode))
    TOstrelImage::DrawFromCore(source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode);
}

void TGrayscaleAlphaImage::DrawFromCore(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                                        int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                                        TDrawMode mode) {
  if (!DrawFromByteSource<TDestGrayAlpha>(*this, source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode))
    TOstrelImage::DrawFromCore(source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode);
}

}  // namespace ostrel
