// Drawing one image onto another: DrawFrom clips the request against both images, the
// DrawFromCore of the destination's class combines the pixels of the clipped rectangle.
//
// Every (destination, source, mode) triple has its own loop, chosen once per call; the
// loops use integer arithmetic (floor division by 255) except the "over" compositing of
// dmBlendSmart, which works in single precision.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "base/OstrelCPUFeatures.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesInternal.h"

#if OSTREL_CPU_DISPATCH
#include <immintrin.h>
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

// dmBlend of RGBA pixels over RGBA pixels along one row: the colour bytes become
// d * (255 - a) div 255 + s * a div 255 (each product fits 16 bits; floor division by 255 is
// (x * 0x8081) >> 23 for every 16-bit x), the destination alpha bytes stay. Each variant
// takes the blocks it can and hands the rest of the row on (AVX2: 8 pixels, SSE2: 4, then
// one by one).
void BlendRGBARowScalar(uint8_t* d, const uint8_t* s, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x, d += 4, s += 4)
    CombinePixel<TDestRGBA, TSourceRGBA, TDrawMode::dmBlend, false>(d, TSourceRGBA()(s));
}

#if defined(__SSE2__)
inline __m128i Div255Sse2(__m128i x) {
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}
// 16-bit lanes of two pixels of the source and the destination -> the blended colours.
inline __m128i BlendHalfSse2(__m128i s, __m128i d) {
  __m128i a = _mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3));
  a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i ia = _mm_sub_epi16(_mm_set1_epi16(255), a);
  return _mm_add_epi16(Div255Sse2(_mm_mullo_epi16(d, ia)), Div255Sse2(_mm_mullo_epi16(s, a)));
}
void BlendRGBARowSse2(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t x = 0;
  for (; x + 4 <= n; x += 4, d += 16, s += 16) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i lo = BlendHalfSse2(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
    const __m128i hi = BlendHalfSse2(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
    const __m128i packed = _mm_packus_epi16(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_or_si128(_mm_andnot_si128(alphaMask, packed), _mm_and_si128(alphaMask, dv)));
  }
  BlendRGBARowScalar(d, s, n - x);
}
#else
void BlendRGBARowSse2(uint8_t* d, const uint8_t* s, uint32_t n) { BlendRGBARowScalar(d, s, n); }
#endif

#if OSTREL_CPU_DISPATCH
OSTREL_TARGET_AVX2 inline __m256i Div255Avx2(__m256i x) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}
// 16-bit lanes of four pixels (two in each 128-bit half) -> the blended colours.
OSTREL_TARGET_AVX2 inline __m256i BlendHalfAvx2(__m256i s, __m256i d) {
  // Every 16-bit lane takes the alpha of its pixel.
  const __m256i alphaShuffle = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7,
                                                6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i a = _mm256_shuffle_epi8(s, alphaShuffle);
  const __m256i ia = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
  return _mm256_add_epi16(Div255Avx2(_mm256_mullo_epi16(d, ia)), Div255Avx2(_mm256_mullo_epi16(s, a)));
}
// The byte unpacking and packing stay within each 128-bit half, so the halves pair up again.
OSTREL_TARGET_AVX2 void BlendRGBARowAvx2(uint8_t* d, const uint8_t* s, uint32_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8, d += 32, s += 32) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i lo = BlendHalfAvx2(_mm256_unpacklo_epi8(sv, zero), _mm256_unpacklo_epi8(dv, zero));
    const __m256i hi = BlendHalfAvx2(_mm256_unpackhi_epi8(sv, zero), _mm256_unpackhi_epi8(dv, zero));
    const __m256i packed = _mm256_packus_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_or_si256(_mm256_andnot_si256(alphaMask, packed), _mm256_and_si256(alphaMask, dv)));
  }
  BlendRGBARowSse2(d, s, n - x);
}
#endif

void BlendRGBAOverRGBAFast(const TDrawRect& r) {
  void (*row)(uint8_t*, const uint8_t*, uint32_t) = &BlendRGBARowSse2;
#if OSTREL_CPU_DISPATCH
  if (UseAvx2Kernels()) row = &BlendRGBARowAvx2;
#endif
  for (uint32_t y = 0; y < r.Height; ++y) row(r.Dst + y * r.DstStride, r.Src + y * r.SrcStride, r.Width);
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
  if constexpr (std::is_same_v<D, TDestRGBA> && std::is_same_v<S, TSourceRGBA>) {
    // Block-wise: not when the image is drawn onto itself.
    if (mode == TDrawMode::dmBlend && &dest != &sourceImage) return BlendRGBAOverRGBAFast(r);
  }
  DrawWithMode<D>(r, source, mode, &dest == &sourceImage);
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
