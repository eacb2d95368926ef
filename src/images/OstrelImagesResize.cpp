// Scaling, quarter-turn rotation, mirroring and cutting out of the uncompressed images, and
// the loader that scales after loading.
//
// Scaling has two engines. riNearest and riBilinear are point samplers with the edges
// aligned at the left and bottom; bilinear mixes four pixels with the arithmetic of the
// class-level MixColors. The twelve filters go through one separable two-pass resampler:
// per axis a table gives, for every destination coordinate, the first source index and a
// fixed number of normalised weights (edge taps folded onto the edge pixel); each
// destination row is made by a vertical pass over the source rows into a float row and a
// horizontal pass over that row. Tables and the row buffer are made once per call.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "base/OstrelCPUFeatures.h"
#include "base/OstrelProgress.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesInternal.h"

#if OSTREL_CPU_DISPATCH
#include <immintrin.h>
#endif

namespace ostrel {

namespace {

using images_internal::RoundClampByteFast;

#if defined(__SSE2__)
// RoundClampByteFast of each lane (in 0..255 the conversion rounds to nearest, ties to even,
// as the magic-number addition does).
inline __attribute__((always_inline)) __m128i RoundClampLanes(__m128 v) {
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}
// The four lanes as RoundClampByteFast bytes, lane 0 in the lowest byte.
inline __attribute__((always_inline)) uint32_t LaneBytes(__m128 v) {
  const __m128i b = RoundClampLanes(v);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(b, b), b)));
}
inline __attribute__((always_inline)) void StorePixel3(uint8_t* out, __m128 v) {
  const uint32_t bytes = LaneBytes(v);
  std::memcpy(out, &bytes, 3);
}
inline __attribute__((always_inline)) void StorePixel3(float* out, __m128 v) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  std::memcpy(out, f, 3 * sizeof(float));
}
#endif

#if OSTREL_CPU_DISPATCH
// RoundClampByteFast of lanes that lie in [0, 255.5): the nearest integer, ties to even.
OSTREL_TARGET_AVX2 inline __m256i RoundInRangeAvx2(__m256 v) { return _mm256_cvtps_epi32(v); }
#endif

// Stops the progress when it was started (also when an error leaves the scaling).
class TResizeProgress {
public:
  TResizeProgress(uint64_t max, const std::string& title) : FActive(!title.empty()) {
    if (FActive) Progress().Init(static_cast<uint32_t>(std::min<uint64_t>(max, UINT32_MAX)), title);
  }
  ~TResizeProgress() {
    if (FActive) {
      try {
        Progress().Fini();
      } catch (...) {
      }
    }
  }
  void Step() {
    if (FActive) Progress().Step();
  }
  TResizeProgress(const TResizeProgress&) = delete;
  TResizeProgress& operator=(const TResizeProgress&) = delete;

private:
  bool FActive;
};

// The pixel layouts the samplers know.
enum class TLayout { Gray, GrayAlpha, RGB, RGBA, Float, Other };

TLayout LayoutOf(const TOstrelImage& image) {
  if (image.Is<TRGBAlphaImage>()) return TLayout::RGBA;
  if (image.Is<TRGBImage>()) return TLayout::RGB;
  if (image.Is<TGrayscaleAlphaImage>()) return TLayout::GrayAlpha;
  if (image.Is<TGrayscaleImage>()) return TLayout::Gray;
  if (image.Is<TRGBFloatImage>()) return TLayout::Float;
  return TLayout::Other;
}

// Whether MixColors of the image's class is the one of the five pixel classes (a class
// deriving from them may mix differently).
bool HasOwnMixColors(const TOstrelImage& image) {
  const TClassInfo* c = &image.ClassInfo();
  return c == &TRGBAlphaImage::StaticClass() || c == &TRGBImage::StaticClass() ||
         c == &TGrayscaleAlphaImage::StaticClass() || c == &TGrayscaleImage::StaticClass() ||
         c == &TRGBFloatImage::StaticClass();
}

// A new empty image of the class of `image`.
std::unique_ptr<TOstrelImage> NewImageOfClass(const TOstrelImage& image) {
  const TClassInfo& cls = image.ClassInfo();
  std::unique_ptr<TObject> created(cls.Create ? cls.Create(nullptr) : nullptr);
  auto* result = dynamic_cast<TOstrelImage*>(created.get());
  if (!result) throw EInternalError(Format("Cannot create an image of the class %s", image.ClassName()));
  created.release();
  return std::unique_ptr<TOstrelImage>(result);
}

// One layer of pixels: its first byte and its sizes.
struct TPlane {
  const uint8_t* Data;
  uint32_t Width, Height;
};
struct TMutablePlane {
  uint8_t* Data;
  uint32_t Width, Height;
};

// Copies pixels of a known size with fixed-size copies, any other size with memcpy.
template <size_t N>
inline void CopyPixel(uint8_t* d, const uint8_t* s, size_t) { std::memcpy(d, s, N); }
template <>
inline void CopyPixel<0>(uint8_t* d, const uint8_t* s, size_t size) { std::memcpy(d, s, size); }

// Calls f(std::integral_constant<size_t, N>) with N = the pixel size when it is a size of
// the pixel classes, else with N = 0 (copies then take the runtime size).
template <class F>
void WithPixelSize(size_t size, F&& f) {
  switch (size) {
    case 1: f(std::integral_constant<size_t, 1>()); break;
    case 2: f(std::integral_constant<size_t, 2>()); break;
    case 3: f(std::integral_constant<size_t, 3>()); break;
    case 4: f(std::integral_constant<size_t, 4>()); break;
    case 12: f(std::integral_constant<size_t, 12>()); break;
    default: f(std::integral_constant<size_t, 0>()); break;
  }
}

// ---------------------------------------------------------------------------------------------
// Point samplers

// Nearest: destination (DX, DY) takes source (SrcWidth * DX div DestWidth, DY * SrcHeight
// div DestHeight), clamped; the bytes are copied whatever they mean.
void SampleNearest(const TPlane& s, const TMutablePlane& d, size_t pixelSize, TResizeProgress& progress) {
  std::vector<size_t> columns(d.Width);
  for (uint32_t dx = 0; dx < d.Width; ++dx)
    columns[dx] = std::min<uint64_t>(uint64_t(s.Width) * dx / d.Width, s.Width - 1) * pixelSize;
  const size_t srcRow = size_t(s.Width) * pixelSize, dstRow = size_t(d.Width) * pixelSize;
  WithPixelSize(pixelSize, [&](auto n) {
    constexpr size_t N = decltype(n)::value;
    for (uint32_t dy = 0; dy < d.Height; ++dy) {
      const uint64_t sy = std::min<uint64_t>(uint64_t(dy) * s.Height / d.Height, s.Height - 1);
      const uint8_t* row = s.Data + sy * srcRow;
      uint8_t* out = d.Data + dy * dstRow;
      for (uint32_t dx = 0; dx < d.Width; ++dx, out += pixelSize) CopyPixel<N>(out, row + columns[dx], pixelSize);
      progress.Step();
    }
  });
}

// Bilinear sampling positions of one axis: the two source indices and the fraction.
struct TBilinearAxis {
  std::vector<uint32_t> I0, I1;
  std::vector<float> F;
};

TBilinearAxis BilinearAxis(uint32_t src, uint32_t dst) {
  TBilinearAxis a;
  a.I0.resize(dst);
  a.I1.resize(dst);
  a.F.resize(dst);
  for (uint32_t d = 0; d < dst; ++d) {
    const float pos = static_cast<float>(double(d) * src / dst);
    const int64_t whole = Trunc(pos);
    const uint32_t i0 = static_cast<uint32_t>(std::clamp<int64_t>(whole, 0, int64_t(src) - 1));
    a.I0[d] = i0;
    a.I1[d] = i0 + 1 >= src ? src - 1 : i0 + 1;
    a.F[d] = pos - static_cast<float>(whole);
  }
  return a;
}

// Weights of the four pixels (X1, Y1), (X0, Y1), (X0, Y0), (X1, Y0), in this order.
inline TVector4 BilinearWeights(float fx, float fy) {
  return Vector4(fx * fy, (1 - fx) * fy, (1 - fx) * (1 - fy), (1 - fy) * fx);
}

// Bilinear sampling in lanes, one per destination channel: every source row that a
// destination row reads is gathered once at the left and right columns of every destination
// column (X0, X1), in floats; then every destination row is, lane by lane,
// w0 * c0 + w1 * c1 + w2 * c2 + w3 * c3 in that order, c0 .. c3 being the pixels (X1, Y1),
// (X0, Y1), (X0, Y0), (X1, Y0) and the weights those of BilinearWeights, fx and 1 - fx of
// the lane's column (taken once) times fy and 1 - fy of the row. The destination rows that
// read the same two source rows are made together, a block of lanes at a time, so that the
// gathered rows are read from the first-level cache. The weights are at least 0 and sum to 1
// but for rounding, so every sum lies in [0, 255.5) and rounds to its byte unclamped.

// out[dx * C + k] := channel k of source pixel index[dx] of `row`, as a float.
template <class T, size_t C>
struct TGatherRowBody {
  static OSTREL_KERNEL_BODY void Run(const T* __restrict row, const uint32_t* __restrict index, float* __restrict out,
                                     uint32_t width) {
    for (uint32_t dx = 0; dx < width; ++dx, out += C) {
      const T* p = row + size_t(index[dx]) * C;
      for (size_t k = 0; k < C; ++k) out[k] = static_cast<float>(p[k]);
    }
  }
};
#if defined(__SSE2__)
// Bytes of three or four channels, a pixel per register; where X1 is the pixel after X0 (the
// usual case) both come from one read of eight bytes.
template <size_t C>
  requires(C == 3 || C == 4)
struct TGatherPairBody {
  static OSTREL_KERNEL_BODY __m128 Lanes(__m128i bytes) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
  }
  static OSTREL_KERNEL_BODY void Run(const uint8_t* __restrict row, const uint32_t* __restrict i0,
                                     const uint32_t* __restrict i1, float* __restrict out0, float* __restrict out1,
                                     uint32_t width, const uint8_t* end) {
    // The pixels of the last pair read from one load (enlarges read each pair for several
    // destination columns in a row).
    const uint8_t* last = nullptr;
    __m128 last0 = _mm_setzero_ps(), last1 = _mm_setzero_ps();
    for (uint32_t dx = 0; dx < width; ++dx, out0 += C, out1 += C) {
      const uint8_t* p0 = row + size_t(i0[dx]) * C;
      const uint8_t* p1 = row + size_t(i1[dx]) * C;
      if (p1 == p0 + C && p0 + 8 <= end) {
        if (p0 != last) {
          uint64_t v;
          std::memcpy(&v, p0, 8);
          const __m128i bytes = _mm_cvtsi64_si128(int64_t(v));
          last0 = Lanes(bytes);
          last1 = Lanes(_mm_srli_si128(bytes, C));
          last = p0;
        }
        _mm_storeu_ps(out0, last0);
        _mm_storeu_ps(out1, last1);
        continue;
      }
      for (int half = 0; half < 2; ++half) {
        const uint8_t* p = half ? p1 : p0;
        uint32_t v = 0;
        if (C == 4 || p + 4 <= end)
          std::memcpy(&v, p, 4);
        else
          std::memcpy(&v, p, 3);
        _mm_storeu_ps(half ? out1 : out0, Lanes(_mm_cvtsi32_si128(int(v))));
      }
    }
  }
};
#endif

// Source row `row` gathered at the columns i0 (into out0) and i1 (into out1), as floats; each
// output may be written one float past its row. `end` is the end of the source block.
template <class T, size_t C>
void GatherRow(const T* row, const uint32_t* i0, const uint32_t* i1, float* out0, float* out1, uint32_t width,
               const T* end) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint8_t> && (C == 3 || C == 4))
    return TCPUKernel<TGatherPairBody<C>>::Run(row, i0, i1, out0, out1, width, end);
#endif
  TCPUKernel<TGatherRowBody<T, C>>::Run(row, i0, out0, width);
  TCPUKernel<TGatherRowBody<T, C>>::Run(row, i1, out1, width);
}

template <class T>
struct TBilinearLanesBody {
  static OSTREL_KERNEL_BODY void Run(const float* __restrict fx, const float* __restrict gx, float fy, float gy,
                                     const float* __restrict x0y0, const float* __restrict x1y0,
                                     const float* __restrict x0y1, const float* __restrict x1y1, T* __restrict out,
                                     size_t lanes) {
    for (size_t i = 0; i < lanes; ++i) {
      const float w0 = fx[i] * fy, w1 = gx[i] * fy, w2 = gx[i] * gy, w3 = gy * fx[i];
      const float sum = w0 * x1y1[i] + w1 * x0y1[i] + w2 * x0y0[i] + w3 * x1y0[i];
      if constexpr (std::is_same_v<T, uint8_t>)
        out[i] = RoundClampByteFast(sum);
      else
        out[i] = sum;
    }
  }
};

// The lanes of one group of destination rows: the weights of the columns, the weights of each
// row (fy, gy = 1 - fy), the gathered source rows, and the first destination row. Where the
// columns' weights repeat every Period lanes (whole-factor enlarges), W holds for each row
// the four weights of BilinearWeights over one period (4 * Period floats a row: w0, w1, w2,
// w3), the very products the lanes would make, so the lanes multiply only the pixels.
template <class T>
struct TBilinearGroup {
  const float *FX, *GX;
  const float *FY, *GY;
  uint32_t Rows;
  const float *X0Y0, *X1Y0, *X0Y1, *X1Y1;
  T* Out;
  size_t OutStride, Lanes;
  const float* W = nullptr;
  size_t Period = 0;
};

// The lanes of one group a block at a time.
constexpr size_t BilinearBlock = 512;

#if defined(__SSE2__)
inline __attribute__((always_inline)) __m128 BilinearSumSse2(const float* fx, const float* gx, __m128 fy, __m128 gy,
                                                            const float* x0y0, const float* x1y0, const float* x0y1,
                                                            const float* x1y1) {
  const __m128 f = _mm_loadu_ps(fx), g = _mm_loadu_ps(gx);
  __m128 sum = _mm_mul_ps(_mm_mul_ps(f, fy), _mm_loadu_ps(x1y1));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(g, fy), _mm_loadu_ps(x0y1)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(g, gy), _mm_loadu_ps(x0y0)));
  return _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(gy, f), _mm_loadu_ps(x1y0)));
}
inline __attribute__((always_inline)) __m128i PackLanesSse2(const __m128i* b) {
  return _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), _mm_packs_epi32(b[2], b[3]));
}
// Lanes from..to of row r of the group, sixteen per step, then one by one.
inline __attribute__((always_inline)) void BilinearBytesSse2(const TBilinearGroup<uint8_t>& g, uint32_t r,
                                                             size_t from, size_t to) {
  const __m128 fy = _mm_set1_ps(g.FY[r]), gy = _mm_set1_ps(g.GY[r]);
  uint8_t* out = g.Out + r * g.OutStride;
  size_t i = from;
  if (g.FY[r] == 0) {
    // fy = 0, gy = 1: w0 = w1 = +0, w2 = gx and w3 = fx exactly; the pixels are finite and at
    // least 0, so the first two products and their sum are +0 and the sum is exactly
    // gx * x0y0 + fx * x1y0.
    for (; i + 16 <= to; i += 16) {
      __m128i b[4];
      for (size_t j = 0; j < 4; ++j) {
        const size_t o = i + 4 * j;
        const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(g.GX + o), _mm_loadu_ps(g.X0Y0 + o)),
                                      _mm_mul_ps(_mm_loadu_ps(g.FX + o), _mm_loadu_ps(g.X1Y0 + o)));
        b[j] = _mm_cvtps_epi32(sum);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), PackLanesSse2(b));
    }
  } else if (g.Period) {
    // The group's fields in locals: the stores of bytes could alias them.
    const size_t period = g.Period;
    const float *w0 = g.W + r * 4 * period, *w1 = w0 + period, *w2 = w1 + period, *w3 = w2 + period;
    const float *x0y0 = g.X0Y0, *x1y0 = g.X1Y0, *x0y1 = g.X0Y1, *x1y1 = g.X1Y1;
    for (size_t p = from % period; i + 16 <= to; i += 16) {
      __m128i b[4];
      for (size_t j = 0; j < 4; ++j) {
        const size_t o = i + 4 * j, q = p + 4 * j;
        __m128 sum = _mm_mul_ps(_mm_loadu_ps(w0 + q), _mm_loadu_ps(x1y1 + o));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(w1 + q), _mm_loadu_ps(x0y1 + o)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(w2 + q), _mm_loadu_ps(x0y0 + o)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(w3 + q), _mm_loadu_ps(x1y0 + o)));
        b[j] = _mm_cvtps_epi32(sum);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), PackLanesSse2(b));
      p += 16;
      if (p == period) p = 0;
    }
  }
  for (; i + 16 <= to; i += 16) {
    __m128i b[4];
    for (size_t j = 0; j < 4; ++j) {
      const size_t o = i + 4 * j;
      b[j] = _mm_cvtps_epi32(BilinearSumSse2(g.FX + o, g.GX + o, fy, gy, g.X0Y0 + o, g.X1Y0 + o, g.X0Y1 + o, g.X1Y1 + o));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), PackLanesSse2(b));
  }
  TBilinearLanesBody<uint8_t>::Run(g.FX + i, g.GX + i, g.FY[r], g.GY[r], g.X0Y0 + i, g.X1Y0 + i, g.X0Y1 + i,
                                   g.X1Y1 + i, out + i, to - i);
}
void BilinearGroupSse2(const TBilinearGroup<uint8_t>& g) {
  for (size_t b = 0; b < g.Lanes; b += BilinearBlock)
    for (uint32_t r = 0; r < g.Rows; ++r) BilinearBytesSse2(g, r, b, std::min(g.Lanes, b + BilinearBlock));
}
#endif

#if OSTREL_CPU_DISPATCH
// BilinearBytesSse2 with eight lanes per register, 32 per step.
OSTREL_TARGET_AVX2 void BilinearGroupAvx2(const TBilinearGroup<uint8_t>& g) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (size_t b = 0; b < g.Lanes; b += BilinearBlock) {
    const size_t end = std::min(g.Lanes, b + BilinearBlock);
    for (uint32_t r = 0; r < g.Rows; ++r) {
      const __m256 fy = _mm256_set1_ps(g.FY[r]), gy = _mm256_set1_ps(g.GY[r]);
      uint8_t* out = g.Out + r * g.OutStride;
      size_t i = b;
      if (g.FY[r] == 0) {
        // As in BilinearBytesSse2: gx * x0y0 + fx * x1y0, exactly the sum of the four products.
        for (; i + 32 <= end; i += 32) {
          __m256i v[4];
          for (size_t j = 0; j < 4; ++j) {
            const size_t o = i + 8 * j;
            const __m256 left = _mm256_mul_ps(_mm256_loadu_ps(g.GX + o), _mm256_loadu_ps(g.X0Y0 + o));
            const __m256 right = _mm256_mul_ps(_mm256_loadu_ps(g.FX + o), _mm256_loadu_ps(g.X1Y0 + o));
            v[j] = RoundInRangeAvx2(_mm256_add_ps(left, right));
          }
          const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(packed, order));
        }
      } else if (g.Period) {
        const size_t period = g.Period;
        const float *w0 = g.W + r * 4 * period, *w1 = w0 + period, *w2 = w1 + period, *w3 = w2 + period;
        const float *x0y0 = g.X0Y0, *x1y0 = g.X1Y0, *x0y1 = g.X0Y1, *x1y1 = g.X1Y1;
        for (size_t p = b % period; i + 32 <= end; i += 32) {
          __m256i v[4];
          for (size_t j = 0; j < 4; ++j) {
            const size_t o = i + 8 * j, q = p + 8 * j;
            __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(w0 + q), _mm256_loadu_ps(x1y1 + o));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(w1 + q), _mm256_loadu_ps(x0y1 + o)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(w2 + q), _mm256_loadu_ps(x0y0 + o)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(w3 + q), _mm256_loadu_ps(x1y0 + o)));
            v[j] = RoundInRangeAvx2(sum);
          }
          const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(packed, order));
          p += 32;
          if (p == period) p = 0;
        }
      }
      for (; i + 32 <= end; i += 32) {
        __m256i v[4];
        for (size_t j = 0; j < 4; ++j) {
          const size_t o = i + 8 * j;
          const __m256 f = _mm256_loadu_ps(g.FX + o), h = _mm256_loadu_ps(g.GX + o);
          __m256 sum = _mm256_mul_ps(_mm256_mul_ps(f, fy), _mm256_loadu_ps(g.X1Y1 + o));
          sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(h, fy), _mm256_loadu_ps(g.X0Y1 + o)));
          sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(h, gy), _mm256_loadu_ps(g.X0Y0 + o)));
          sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(gy, f), _mm256_loadu_ps(g.X1Y0 + o)));
          v[j] = RoundInRangeAvx2(sum);
        }
        // The packs work within 128-bit halves: lanes 0-3 8-11 16-19 24-27 4-7 ..., put back in order.
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(packed, order));
      }
      BilinearBytesSse2(g, r, i, end);
    }
  }
}
#endif

template <class T>
void BilinearGroup(const TBilinearGroup<T>& g) {
  if constexpr (std::is_same_v<T, uint8_t>) {
#if OSTREL_CPU_DISPATCH
    if (UseAvx2Kernels()) return BilinearGroupAvx2(g);
#endif
#if defined(__SSE2__)
    return BilinearGroupSse2(g);
#endif
  }
  for (uint32_t r = 0; r < g.Rows; ++r)
    TCPUKernel<TBilinearLanesBody<T>>::Run(g.FX, g.GX, g.FY[r], g.GY[r], g.X0Y0, g.X1Y0, g.X0Y1, g.X1Y1,
                                           g.Out + r * g.OutStride, g.Lanes);
}

// The fewest lanes, a multiple of 32 and at most 128, after which the lanes of C channels
// with the columns' fractions `f` take the same fractions again, over the whole row; 0 if
// there are none (or the row is shorter than two periods).
size_t BilinearPeriod(const std::vector<float>& f, size_t c) {
  constexpr size_t MaxPeriod = 128;
  for (size_t lanes = 32; lanes <= MaxPeriod; lanes += 32) {
    if (lanes % c) continue;
    const size_t pixels = lanes / c;
    if (f.size() < 2 * pixels) return 0;
    bool repeats = true;
    for (size_t i = pixels; i < f.size() && repeats; ++i)
      repeats = std::bit_cast<uint32_t>(f[i]) == std::bit_cast<uint32_t>(f[i - pixels]);
    if (repeats) return lanes;
  }
  return 0;
}

template <class T, size_t C>
void BilinearRows(const TPlane& s, const TMutablePlane& d, const TBilinearAxis& ax, const TBilinearAxis& ay,
                  TResizeProgress& progress) {
  // The most destination rows made together.
  constexpr uint32_t MaxGroup = 8;
  const size_t srcRow = size_t(s.Width) * C, lanes = size_t(d.Width) * C;
  const T* src = reinterpret_cast<const T*>(s.Data);
  const T* end = src + srcRow * s.Height;
  // fx and 1 - fx of every lane.
  std::vector<float> fx(lanes), gx(lanes);
  for (uint32_t dx = 0; dx < d.Width; ++dx)
    for (size_t k = 0; k < C; ++k) {
      fx[dx * C + k] = ax.F[dx];
      gx[dx * C + k] = 1 - ax.F[dx];
    }
  // The columns' weights repeat every `period` lanes (a multiple of 32, so that the vector
  // steps of a block start on a whole step of the period) when the fractions of the columns
  // repeat every few pixels, as they do exactly in most whole-factor enlarges.
  size_t period = 0;
  if constexpr (std::is_same_v<T, uint8_t>) period = BilinearPeriod(ax.F, C);
  std::vector<float> weights(period * 4 * MaxGroup);
  // Two slots of a gathered source row, each its X0 half then its X1 half (a float of room
  // after each); `held` says which source row each slot holds.
  const size_t half = lanes + 4;
  std::vector<float> gathered(4 * half);
  int64_t held[2] = {-1, -1};
  auto slotOf = [&](uint32_t y) -> const float* {
    for (int slot = 0; slot < 2; ++slot)
      if (held[slot] == y) return gathered.data() + slot * 2 * half;
    return nullptr;
  };
  float fy[MaxGroup], gy[MaxGroup];
  for (uint32_t dy = 0; dy < d.Height;) {
    const uint32_t y0 = ay.I0[dy], y1 = ay.I1[dy];
    for (uint32_t y : {y0, y1}) {
      if (slotOf(y)) continue;
      // The slot not holding the other row of this destination row.
      const int slot = held[0] == (y == y0 ? y1 : y0) ? 1 : 0;
      float* g = gathered.data() + slot * 2 * half;
      GatherRow<T, C>(src + y * srcRow, ax.I0.data(), ax.I1.data(), g, g + half, d.Width, end);
      held[slot] = y;
    }
    uint32_t rows = 0;
    for (; rows < MaxGroup && dy + rows < d.Height && ay.I0[dy + rows] == y0 && ay.I1[dy + rows] == y1; ++rows) {
      fy[rows] = ay.F[dy + rows];
      gy[rows] = 1 - fy[rows];
    }
    for (uint32_t r = 0; r < rows && period; ++r) {
      float* w = weights.data() + r * 4 * period;
      for (size_t i = 0; i < period; ++i) {
        w[i] = fx[i] * fy[r];
        w[period + i] = gx[i] * fy[r];
        w[2 * period + i] = gx[i] * gy[r];
        w[3 * period + i] = gy[r] * fx[i];
      }
    }
    const float* r0 = slotOf(y0);
    const float* r1 = slotOf(y1);
    BilinearGroup(TBilinearGroup<T>{fx.data(), gx.data(), fy, gy, rows, r0, r0 + half, r1, r1 + half,
                                    reinterpret_cast<T*>(d.Data) + size_t(dy) * lanes, lanes, lanes,
                                    weights.data(), period});
    for (uint32_t r = 0; r < rows; ++r) progress.Step();
    dy += rows;
  }
}

// Bilinear through the class's own MixColors, one call per destination pixel.
void BilinearMixColors(const TOstrelImage& image, const TPlane& s, const TMutablePlane& d, const TBilinearAxis& ax,
                       const TBilinearAxis& ay, TResizeProgress& progress) {
  const size_t ps = image.PixelSize(), srcRow = size_t(s.Width) * ps;
  uint8_t* out = d.Data;
  for (uint32_t dy = 0; dy < d.Height; ++dy) {
    const uint8_t* r0 = s.Data + ay.I0[dy] * srcRow;
    const uint8_t* r1 = s.Data + ay.I1[dy] * srcRow;
    for (uint32_t dx = 0; dx < d.Width; ++dx, out += ps) {
      TVector4Pointer colors;
      colors.Data[0] = r1 + ax.I1[dx] * ps;
      colors.Data[1] = r1 + ax.I0[dx] * ps;
      colors.Data[2] = r0 + ax.I0[dx] * ps;
      colors.Data[3] = r0 + ax.I1[dx] * ps;
      image.MixColors(out, BilinearWeights(ax.F[dx], ay.F[dy]), colors);
    }
    progress.Step();
  }
}

void SampleBilinear(const TOstrelImage& image, const TPlane& s, const TMutablePlane& d, TResizeProgress& progress) {
  const TBilinearAxis ax = BilinearAxis(s.Width, d.Width), ay = BilinearAxis(s.Height, d.Height);
  if (!HasOwnMixColors(image)) return BilinearMixColors(image, s, d, ax, ay, progress);
  switch (LayoutOf(image)) {
    case TLayout::Gray: return BilinearRows<uint8_t, 1>(s, d, ax, ay, progress);
    case TLayout::GrayAlpha: return BilinearRows<uint8_t, 2>(s, d, ax, ay, progress);
    case TLayout::RGB: return BilinearRows<uint8_t, 3>(s, d, ax, ay, progress);
    case TLayout::RGBA: return BilinearRows<uint8_t, 4>(s, d, ax, ay, progress);
    case TLayout::Float: return BilinearRows<float, 3>(s, d, ax, ay, progress);
    case TLayout::Other: break;
  }
  BilinearMixColors(image, s, d, ax, ay, progress);
}

// ---------------------------------------------------------------------------------------------
// Filter kernels (x >= 0; 0 at and beyond the support)

constexpr double Pi = std::numbers::pi;

double Sinc(double x) {
  if (x == 0) return 1;
  x *= Pi;
  return std::sin(x) / x;
}
double BlackmanWindow(double x, double support) {
  const double t = Pi * x / support;
  return 0.42 + 0.5 * std::cos(t) + 0.08 * std::cos(2 * t);
}
// J1(pi x) / (2 x), pi / 4 at 0.
double Jinc(double x) {
  if (x == 0) return Pi / 4;
  return std::cyl_bessel_j(1.0, Pi * x) / (2 * x);
}
// The Mitchell-Netravali family of cubics with parameters B and C.
double BCCubic(double x, double b, double c) {
  if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0;
}

constexpr double BlackmanSincSupport = 4;
constexpr double BlackmanBesselSupport = 3.2383;
constexpr double LanczosLobes = 3;
constexpr double GaussianSigma = 0.5;

double KMitchell(double x) { return BCCubic(x, 1.0 / 3, 1.0 / 3); }
double KBlackman(double x) { return x < 1 ? BlackmanWindow(x, 1) : 0; }
double KBlackmanSinc(double x) {
  return x < BlackmanSincSupport ? Sinc(x) * BlackmanWindow(x, BlackmanSincSupport) : 0;
}
double KBlackmanBessel(double x) {
  return x < BlackmanBesselSupport ? Jinc(x) * BlackmanWindow(x, BlackmanBesselSupport) : 0;
}
double KGaussian(double x) { return x < 3 * GaussianSigma ? std::exp(-x * x / (2 * GaussianSigma * GaussianSigma)) : 0; }
double KHermite(double x) { return x < 1 ? (2 * x - 3) * x * x + 1 : 0; }
double KLanczos(double x) { return x < LanczosLobes ? Sinc(x) * Sinc(x / LanczosLobes) : 0; }
double KQuadratic(double x) {
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0;
}
double KCubic(double x) { return BCCubic(x, 1, 0); }
double KCatrom(double x) { return BCCubic(x, 0, 0.5); }
double KHanning(double x) { return x < 1 ? 0.5 + 0.5 * std::cos(Pi * x) : 0; }
double KHamming(double x) { return x < 1 ? 0.54 + 0.46 * std::cos(Pi * x) : 0; }

struct TFilterKernel {
  double Support;
  double (*Value)(double x);
  // Slow to evaluate (a Bessel function, sines): its values are kept by argument.
  bool Slow = false;
};

// Indexed by TResizeInterpolation - riMitchel.
constexpr TFilterKernel FilterKernels[] = {
    {2, KMitchell},
    {1, KBlackman},
    {BlackmanSincSupport, KBlackmanSinc, true},
    {BlackmanBesselSupport, KBlackmanBessel, true},
    {3 * GaussianSigma, KGaussian},
    {1, KHermite},
    {LanczosLobes, KLanczos, true},
    {1.5, KQuadratic},
    {2, KCubic},
    {2, KCatrom},
    {1, KHanning},
    {1, KHamming},
};
static_assert(std::size(FilterKernels) ==
              size_t(TResizeInterpolation::riHamming) - size_t(TResizeInterpolation::riMitchel) + 1);

// ---------------------------------------------------------------------------------------------
// The two-pass resampler

// For every destination coordinate: the first source index and Taps weights (trailing or
// leading zeros pad the coordinates that need fewer; start + Taps never passes the source).
struct TAxisWeights {
  uint32_t Taps = 0;
  std::vector<uint32_t> Start;
  std::vector<float> Weights;
};

// The values of a kernel, kept by argument for a slow kernel: the arguments of an axis repeat
// with the period of its scale (a handful for 4096 -> 1024), and a kept value is the value.
class TKernelValues {
public:
  explicit TKernelValues(const TFilterKernel& kernel) : FKernel(kernel) {}
  double operator()(double x) {
    if (!FKernel.Slow) return FKernel.Value(x);
    const auto found = FValues.find(std::bit_cast<uint64_t>(x));
    if (found != FValues.end()) return found->second;
    const double v = FKernel.Value(x);
    // Arguments that do not repeat are not kept beyond a bound.
    if (FValues.size() < MaxKept) FValues.emplace(std::bit_cast<uint64_t>(x), v);
    return v;
  }

private:
  static constexpr size_t MaxKept = 1 << 14;
  const TFilterKernel& FKernel;
  std::unordered_map<uint64_t, double> FValues;
};

TAxisWeights FilterAxis(uint32_t src, uint32_t dst, const TFilterKernel& kernel) {
  TKernelValues value(kernel);
  const double scale = double(src) / dst;
  const double stretch = std::max(scale, 1.0);
  const double radius = kernel.Support * stretch;
  // First pass: every coordinate's weights one after another in `flat`.
  std::vector<double> folded;
  std::vector<float> flat;
  std::vector<uint32_t> first(dst), count(dst);
  std::vector<size_t> offset(dst);
  uint32_t taps = 1;
  for (uint32_t d = 0; d < dst; ++d) {
    const double center = (d + 0.5) * scale - 0.5;
    const int64_t lo = Floor(center - radius), hi = Ceil(center + radius);
    const int64_t jlo = std::clamp<int64_t>(lo, 0, src - 1), jhi = std::clamp<int64_t>(hi, 0, src - 1);
    folded.assign(size_t(jhi - jlo + 1), 0.0);
    double total = 0;
    for (int64_t i = lo; i <= hi; ++i) {
      const double w = value(std::fabs(double(i) - center) / stretch);
      if (w == 0) continue;
      // Beyond the edges the edge pixel repeats.
      folded[size_t(std::clamp<int64_t>(i, 0, src - 1) - jlo)] += w;
      total += w;
    }
    if (!(std::fabs(total) > 1e-12)) {
      // No weight reaches this pixel: take the nearest source pixel.
      std::fill(folded.begin(), folded.end(), 0.0);
      folded[size_t(std::clamp<int64_t>(Round(center), jlo, jhi) - jlo)] = 1;
      total = 1;
    }
    size_t a = 0, b = folded.size();
    while (a + 1 < b && folded[a] == 0) ++a;
    while (b > a + 1 && folded[b - 1] == 0) --b;
    first[d] = static_cast<uint32_t>(jlo + int64_t(a));
    count[d] = static_cast<uint32_t>(b - a);
    offset[d] = flat.size();
    for (size_t k = a; k < b; ++k) flat.push_back(static_cast<float>(folded[k] / total));
    taps = std::max(taps, count[d]);
  }
  // Second pass: the same number of taps for every coordinate.
  TAxisWeights r;
  r.Taps = taps;
  r.Start.resize(dst);
  r.Weights.assign(size_t(dst) * taps, 0.0f);
  for (uint32_t d = 0; d < dst; ++d) {
    // Padding goes after the weights, or before them where the source ends.
    const uint32_t start = std::min(first[d], src - taps);
    r.Start[d] = start;
    std::copy_n(flat.begin() + offset[d], count[d], r.Weights.begin() + size_t(d) * taps + (first[d] - start));
  }
  return r;
}

// The loops of the filters, dispatched by the processor (base/OstrelCPUFeatures.h). Both
// passes add their products in tap order, one by one (no reassociation), so every form gives
// the same floats: the vertical pass starts from the first non-zero tap's product, the
// horizontal pass from 0 and runs over every tap of the table, its padding included.

// acc[i] := acc[i] (or nothing, when First) + w[0] * r[0][i] + ... + w[G - 1] * r[G - 1][i],
// for i in [from, from + n), left to right: G <= 8 source rows in one sweep over acc.
template <class T, unsigned G, bool First>
inline __attribute__((always_inline)) void VerticalTapGroup(float* __restrict acc, const T* const* rows,
                                                            const float* w, size_t from, size_t n) {
  const T* __restrict r[8];
  float wk[8];
  for (unsigned k = 0; k < 8; ++k) {
    r[k] = rows[k < G ? k : 0] + from;
    wk[k] = k < G ? w[k] : 0;
  }
  acc += from;
  for (size_t i = 0; i < n; ++i) {
    float v = First ? wk[0] * static_cast<float>(r[0][i]) : acc[i] + wk[0] * static_cast<float>(r[0][i]);
    for (unsigned k = 1; k < G; ++k) v = v + wk[k] * static_cast<float>(r[k][i]);
    acc[i] = v;
  }
}

// acc := the sum over `count` (>= 1) source rows of weight * row, in order, up to eight rows
// per sweep, a strip of the row at a time (the strip of acc stays in the first-level cache
// through the sweeps).
template <class T>
struct TVerticalPassBody {
  template <bool First>
  static inline __attribute__((always_inline)) void Group(float* __restrict acc, const T* const* rows,
                                                          const float* w, size_t from, size_t n, uint32_t g) {
    switch (g) {
      case 1: return VerticalTapGroup<T, 1, First>(acc, rows, w, from, n);
      case 2: return VerticalTapGroup<T, 2, First>(acc, rows, w, from, n);
      case 3: return VerticalTapGroup<T, 3, First>(acc, rows, w, from, n);
      case 4: return VerticalTapGroup<T, 4, First>(acc, rows, w, from, n);
      case 5: return VerticalTapGroup<T, 5, First>(acc, rows, w, from, n);
      case 6: return VerticalTapGroup<T, 6, First>(acc, rows, w, from, n);
      case 7: return VerticalTapGroup<T, 7, First>(acc, rows, w, from, n);
      default: return VerticalTapGroup<T, 8, First>(acc, rows, w, from, n);
    }
  }
  static OSTREL_KERNEL_BODY void Run(float* __restrict acc, const T* const* rows, const float* w, uint32_t count,
                                     size_t n) {
    constexpr size_t Strip = 2048;
    for (size_t from = 0; from < n; from += Strip) {
      const size_t len = std::min(Strip, n - from);
      uint32_t g = std::min(count, 8u);
      Group<true>(acc, rows, w, from, len, g);
      for (uint32_t k = g; k < count; k += g) {
        g = std::min(count - k, 8u);
        Group<false>(acc, rows + k, w + k, from, len, g);
      }
    }
  }
};

// Up to four destination rows of byte sources at a time: the source rows they read are cut into
// spans read by the same destination rows, and each span's source values are widened once for
// all of them. Every destination row's sums start from +0 or from its first tap's product and
// add the products of its taps in tap order, zero weights included: their products (of finite
// values) change no sum but the sign of a zero, which the horizontal pass (summing from +0)
// does not keep, so the sums are those of TVerticalPassBody.
constexpr uint32_t VerticalTogether = 4;

// Source rows [First, First + Count) read by the destination rows Dest[0 .. Rows), whose
// weights for the first of them are W[0 .. Rows) (consecutive for the following ones). When
// StartsLast, the span holds the first taps of its last row, whose sums start there.
struct TVerticalSpan {
  uint32_t First, Count, Rows;
  bool StartsLast;
  uint32_t Dest[VerticalTogether];
  const float* W[VerticalTogether];
};

// aj[i] += w[j][0] * r[0][i] + ... + w[j][G - 1] * r[G - 1][i], left to right, for the sums
// aj of the M destination rows j < M and i in [from, from + n); the others are not touched.
// When Fresh, the last row's sums are made anew: they start from -0, which added to any
// product gives that product. The sums are restricted parameters, so that the loop needs no
// overlap checks.
template <unsigned G, unsigned M, bool Fresh>
inline __attribute__((always_inline)) void VerticalSpanGroup(float* __restrict a0, float* __restrict a1,
                                                             float* __restrict a2, float* __restrict a3,
                                                             const uint8_t* const* rows, const float* const* w,
                                                             size_t from, size_t n) {
  const uint8_t* __restrict r[G];
  float wk[4][G];
  for (unsigned k = 0; k < G; ++k) r[k] = rows[k] + from;
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned k = 0; k < G; ++k) wk[j][k] = j < M ? w[j][k] : 0;
  a0 += from;
  a1 += from;
  a2 += from;
  a3 += from;
  for (size_t i = 0; i < n; ++i) {
    float v0 = Fresh && M == 1 ? -0.0f : a0[i], v1 = 0, v2 = 0, v3 = 0;
    if constexpr (M > 1) v1 = Fresh && M == 2 ? -0.0f : a1[i];
    if constexpr (M > 2) v2 = Fresh && M == 3 ? -0.0f : a2[i];
    if constexpr (M > 3) v3 = Fresh ? -0.0f : a3[i];
    for (unsigned k = 0; k < G; ++k) {
      const float x = static_cast<float>(r[k][i]);
      v0 = v0 + wk[0][k] * x;
      if constexpr (M > 1) v1 = v1 + wk[1][k] * x;
      if constexpr (M > 2) v2 = v2 + wk[2][k] * x;
      if constexpr (M > 3) v3 = v3 + wk[3][k] * x;
    }
    a0[i] = v0;
    if constexpr (M > 1) a1[i] = v1;
    if constexpr (M > 2) a2[i] = v2;
    if constexpr (M > 3) a3[i] = v3;
  }
}

struct TVerticalSpansBody {
  template <unsigned M, bool Fresh>
  static inline __attribute__((always_inline)) void Group(float* const* acc, const uint8_t* const* rows,
                                                          const float* const* w, size_t from, size_t n, uint32_t g) {
    float* a0 = acc[0];
    float* a1 = acc[M > 1 ? 1 : 0];
    float* a2 = acc[M > 2 ? 2 : 0];
    float* a3 = acc[M > 3 ? 3 : 0];
    switch (g) {
      case 1: return VerticalSpanGroup<1, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
      case 2: return VerticalSpanGroup<2, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
      case 3: return VerticalSpanGroup<3, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
      case 4: return VerticalSpanGroup<4, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
      case 5: return VerticalSpanGroup<5, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
      case 6: return VerticalSpanGroup<6, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
      case 7: return VerticalSpanGroup<7, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
      default: return VerticalSpanGroup<8, M, Fresh>(a0, a1, a2, a3, rows, w, from, n);
    }
  }
  // acc[0 .. count) := the vertical sums of `count` destination rows over rows of n bytes of
  // `src`, read span by span; the rows in the bit set `cleared` start from +0, the others in
  // the span that StartsLast with them.
  static OSTREL_KERNEL_BODY void Run(float* const* acc, uint32_t count, uint32_t cleared, const uint8_t* src,
                                     size_t n, const TVerticalSpan* spans, uint32_t spanCount) {
    constexpr size_t Strip = 1024;
    for (size_t from = 0; from < n; from += Strip) {
      const size_t len = std::min(Strip, n - from);
      for (uint32_t j = 0; j < count; ++j)
        if (cleared >> j & 1) std::fill_n(acc[j] + from, len, 0.0f);
      for (uint32_t sp = 0; sp < spanCount; ++sp) {
        const TVerticalSpan& span = spans[sp];
        float* a[VerticalTogether];
        for (uint32_t m = 0; m < span.Rows; ++m) a[m] = acc[span.Dest[m]];
        for (uint32_t k = 0; k < span.Count; k += 8) {
          const uint32_t g = std::min(span.Count - k, 8u);
          const uint8_t* rows[8];
          const float* w[VerticalTogether];
          for (uint32_t t = 0; t < g; ++t) rows[t] = src + size_t(span.First + k + t) * n;
          for (uint32_t m = 0; m < span.Rows; ++m) w[m] = span.W[m] + k;
          if (k == 0 && span.StartsLast)
            switch (span.Rows) {
              case 1: Group<1, true>(a, rows, w, from, len, g); break;
              case 2: Group<2, true>(a, rows, w, from, len, g); break;
              case 3: Group<3, true>(a, rows, w, from, len, g); break;
              default: Group<4, true>(a, rows, w, from, len, g); break;
            }
          else
            switch (span.Rows) {
              case 1: Group<1, false>(a, rows, w, from, len, g); break;
              case 2: Group<2, false>(a, rows, w, from, len, g); break;
              case 3: Group<3, false>(a, rows, w, from, len, g); break;
              default: Group<4, false>(a, rows, w, from, len, g); break;
            }
        }
      }
    }
  }
};

#if defined(__SSE2__)
// TVerticalSpansBody by hand in SSE2 registers, for the baseline level (the compiled loops run
// out of registers with four destination rows and spill their sums and weights): the bytes of
// each source row are widened once per L lanes and applied to the M destination rows of the
// span, whose sums stay in registers through up to four taps (more source rows at once,
// 4 KiB apart in rows of 4096 pixels, evict each other from the first-level cache). Each lane
// adds its products in tap order, as TVerticalSpansBody does, so the sums are the same floats.
constexpr uint32_t SpanTapsSse2 = 4;

// The sums aj of lanes [from, to) of the M destination rows += their weights w[j][0 .. G)
// times the source rows rows[0 .. G); when Fresh, the last row's sums start from -0.
template <unsigned M, unsigned L, uint32_t G, bool Fresh>
inline __attribute__((always_inline)) void VerticalSpanTapsSse2(float* const* acc, const uint8_t* const* rows,
                                                                const float* const* w, size_t from, size_t to) {
  constexpr unsigned V = L / 4;
  __m128 wq[M][G];
  for (unsigned j = 0; j < M; ++j)
    for (uint32_t t = 0; t < G; ++t) wq[j][t] = _mm_set1_ps(w[j][t]);
  float* a[M];
  for (unsigned j = 0; j < M; ++j) a[j] = acc[j];
  const uint8_t* r[G];
  for (uint32_t t = 0; t < G; ++t) r[t] = rows[t];
  const __m128i zero = _mm_setzero_si128();
  size_t i = from;
  for (; i + L <= to; i += L) {
    __m128 s[M][V];
    for (unsigned j = 0; j < M; ++j)
      for (unsigned v = 0; v < V; ++v)
        s[j][v] = Fresh && j == M - 1 ? _mm_set1_ps(-0.0f) : _mm_loadu_ps(a[j] + i + 4 * v);
    for (uint32_t t = 0; t < G; ++t) {
      __m128 x[V];
      if constexpr (L == 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[t] + i));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        x[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
        x[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
        x[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
        x[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
      } else {
        const __m128i lo = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[t] + i)), zero);
        x[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
        x[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
      }
      for (unsigned j = 0; j < M; ++j)
        for (unsigned v = 0; v < V; ++v) s[j][v] = _mm_add_ps(s[j][v], _mm_mul_ps(wq[j][t], x[v]));
    }
    for (unsigned j = 0; j < M; ++j)
      for (unsigned v = 0; v < V; ++v) _mm_storeu_ps(a[j] + i + 4 * v, s[j][v]);
  }
  for (; i < to; ++i)
    for (unsigned j = 0; j < M; ++j) {
      float v = Fresh && j == M - 1 ? -0.0f : a[j][i];
      for (uint32_t t = 0; t < G; ++t) v = v + w[j][t] * static_cast<float>(r[t][i]);
      a[j][i] = v;
    }
}

// One span over lanes [from, to): its taps up to SpanTapsSse2 at a time.
template <unsigned M>
inline __attribute__((always_inline)) void VerticalSpanSse2(float* const* acc, const uint8_t* src, size_t n,
                                                            const TVerticalSpan& span, size_t from, size_t to) {
  // One or two rows keep the sums of 16 lanes in registers, three or four those of 8.
  constexpr unsigned L = M <= 2 ? 16 : 8;
  for (uint32_t k = 0; k < span.Count; k += SpanTapsSse2) {
    const uint32_t g = std::min(span.Count - k, SpanTapsSse2);
    const uint8_t* rows[SpanTapsSse2];
    const float* w[M];
    for (uint32_t t = 0; t < g; ++t) rows[t] = src + size_t(span.First + k + t) * n;
    for (unsigned m = 0; m < M; ++m) w[m] = span.W[m] + k;
    const bool fresh = k == 0 && span.StartsLast;
    switch (g * 2 + fresh) {
      case 2: VerticalSpanTapsSse2<M, L, 1, false>(acc, rows, w, from, to); break;
      case 3: VerticalSpanTapsSse2<M, L, 1, true>(acc, rows, w, from, to); break;
      case 4: VerticalSpanTapsSse2<M, L, 2, false>(acc, rows, w, from, to); break;
      case 5: VerticalSpanTapsSse2<M, L, 2, true>(acc, rows, w, from, to); break;
      case 6: VerticalSpanTapsSse2<M, L, 3, false>(acc, rows, w, from, to); break;
      case 7: VerticalSpanTapsSse2<M, L, 3, true>(acc, rows, w, from, to); break;
      case 8: VerticalSpanTapsSse2<M, L, 4, false>(acc, rows, w, from, to); break;
      default: VerticalSpanTapsSse2<M, L, 4, true>(acc, rows, w, from, to); break;
    }
  }
}

// TVerticalSpansBody::Run.
void VerticalSpansSse2(float* const* acc, uint32_t count, uint32_t cleared, const uint8_t* src, size_t n,
                       const TVerticalSpan* spans, uint32_t spanCount) {
  constexpr size_t Strip = 1024;
  for (size_t from = 0; from < n; from += Strip) {
    const size_t to = std::min(n, from + Strip);
    for (uint32_t j = 0; j < count; ++j)
      if (cleared >> j & 1) std::fill(acc[j] + from, acc[j] + to, 0.0f);
    for (uint32_t sp = 0; sp < spanCount; ++sp) {
      const TVerticalSpan& span = spans[sp];
      float* a[VerticalTogether];
      for (uint32_t m = 0; m < span.Rows; ++m) a[m] = acc[span.Dest[m]];
      switch (span.Rows) {
        case 1: VerticalSpanSse2<1>(a, src, n, span, from, to); break;
        case 2: VerticalSpanSse2<2>(a, src, n, span, from, to); break;
        case 3: VerticalSpanSse2<3>(a, src, n, span, from, to); break;
        default: VerticalSpanSse2<4>(a, src, n, span, from, to); break;
      }
    }
  }
}
#endif

// The vertical sums of TVerticalSpansBody at the level in force.
void VerticalSpans(float* const* acc, uint32_t count, uint32_t cleared, const uint8_t* src, size_t n,
                   const TVerticalSpan* spans, uint32_t spanCount) {
#if defined(__SSE2__)
  if (!UseAvx2Kernels()) return VerticalSpansSse2(acc, count, cleared, src, n, spans, spanCount);
#endif
  TCPUKernel<TVerticalSpansBody>::Run(acc, count, cleared, src, n, spans, spanCount);
}

// The horizontal pass of one destination row from the vertically filtered row `acc`
// (Width * C floats of the source, followed by at least 4 readable floats).
template <class T, size_t C>
struct THorizontalPassBody {
  static OSTREL_KERNEL_BODY void Run(const float* __restrict acc, T* __restrict out, uint32_t width,
                                     const uint32_t* __restrict start, const float* __restrict weights,
                                     uint32_t taps) {
    for (uint32_t dx = 0; dx < width; ++dx, out += C, weights += taps) {
      const float* p = acc + size_t(start[dx]) * C;
      float sum[C] = {};
      for (uint32_t k = 0; k < taps; ++k, p += C) {
        const float w = weights[k];
        for (size_t c = 0; c < C; ++c) sum[c] += w * p[c];
      }
      for (size_t c = 0; c < C; ++c) {
        if constexpr (std::is_same_v<T, uint8_t>)
          out[c] = RoundClampByteFast(sum[c]);
        else
          out[c] = sum[c];
      }
    }
  }
};

#if defined(__SSE2__)
// Three and four channels: the channels of a pixel in the lanes of one register (three
// channels read a fourth float that is dropped), four destination pixels at a time.
inline __attribute__((always_inline)) __m128 TapSum(const float* p, const float* w, uint32_t taps, size_t c) {
  __m128 sum = _mm_setzero_ps();
  for (uint32_t k = 0; k < taps; ++k, p += c) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p)));
  return sum;
}
template <class T, size_t C>
  requires(C == 3 || C == 4)
struct THorizontalPassBody<T, C> {
  static OSTREL_KERNEL_BODY void Run(const float* __restrict acc, T* __restrict out, uint32_t width,
                                     const uint32_t* __restrict start, const float* __restrict weights,
                                     uint32_t taps) {
    uint32_t dx = 0;
    // Four pixels at a time; with three channels each store writes a byte (a float) of the
    // next pixel too, so the block is only taken when another pixel follows.
    for (; dx + 4 + (C == 3 ? 1 : 0) <= width; dx += 4, out += 4 * C, weights += 4 * taps) {
      // The four sums side by side, so that their additions overlap.
      const float* p0 = acc + size_t(start[dx]) * C;
      const float* p1 = acc + size_t(start[dx + 1]) * C;
      const float* p2 = acc + size_t(start[dx + 2]) * C;
      const float* p3 = acc + size_t(start[dx + 3]) * C;
      __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
      for (uint32_t k = 0; k < taps; ++k) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(p0 + k * C)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_set1_ps(weights[taps + k]), _mm_loadu_ps(p1 + k * C)));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_set1_ps(weights[2 * taps + k]), _mm_loadu_ps(p2 + k * C)));
        s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_set1_ps(weights[3 * taps + k]), _mm_loadu_ps(p3 + k * C)));
      }
      if constexpr (std::is_same_v<T, uint8_t>) {
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(RoundClampLanes(s0), RoundClampLanes(s1)),
                                                _mm_packs_epi32(RoundClampLanes(s2), RoundClampLanes(s3)));
        if constexpr (C == 4) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
        } else {
          alignas(16) uint32_t px[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(px), packed);
          for (int i = 0; i < 4; ++i) std::memcpy(out + 3 * i, &px[i], 4);
        }
      } else {
        _mm_storeu_ps(out, s0);
        _mm_storeu_ps(out + C, s1);
        _mm_storeu_ps(out + 2 * C, s2);
        _mm_storeu_ps(out + 3 * C, s3);
      }
    }
    for (; dx < width; ++dx, out += C, weights += taps) {
      const __m128 s = TapSum(acc + size_t(start[dx]) * C, weights, taps, C);
      if constexpr (C == 4 && std::is_same_v<T, uint8_t>) {
        const uint32_t bytes = LaneBytes(s);
        std::memcpy(out, &bytes, 4);
      } else {
        StorePixel3(out, s);
      }
    }
  }
};
#endif

#if OSTREL_CPU_DISPATCH
// The weights of pixel pairs for HorizontalPairsAvx2, by blocks of four pairs (eight pixels):
// for block b, tap k and pair j of the block, eight floats, the weight of pixel 8b + 2j four
// times, then that of pixel 8b + 2j + 1 four times.
std::vector<float> PairWeights(const TAxisWeights& w, uint32_t width) {
  const uint32_t blocks = width / 8;
  std::vector<float> pairs(size_t(blocks) * w.Taps * 32);
  for (uint32_t b = 0; b < blocks; ++b)
    for (uint32_t k = 0; k < w.Taps; ++k)
      for (uint32_t i = 0; i < 32; ++i)
        pairs[(size_t(b) * w.Taps + k) * 32 + i] = w.Weights[size_t(8 * b + i / 4) * w.Taps + k];
  return pairs;
}

// The horizontal pass of three or four byte channels with two pixels in each register, eight
// pixels at a time (the sums as in THorizontalPassBody, lane for lane); the rest of the row
// goes through THorizontalPassBody. The sources of the eight pixels are read at fixed offsets
// from the first one's, which moves one pixel per tap.
template <size_t C>
OSTREL_TARGET_AVX2 void HorizontalPairsAvx2(const float* __restrict acc, uint8_t* __restrict out, uint32_t width,
                                            const uint32_t* __restrict start, const float* __restrict weights,
                                            const float* __restrict pairs, uint32_t taps) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  uint32_t dx = 0;
  // Three channels store 16 bytes for the last four pixels of a block: two more pixels follow.
  for (; dx + 8 + (C == 3 ? 2 : 0) <= width; dx += 8, out += 8 * C) {
    const float* p = acc + size_t(start[dx]) * C;
    ptrdiff_t o[8];
    // A pixel's first source may lie before the one of the pixel on its left (where the
    // kernel's leading taps are 0), so the offsets are signed.
    for (int i = 0; i < 8; ++i) o[i] = (ptrdiff_t(start[dx + i]) - ptrdiff_t(start[dx])) * ptrdiff_t(C);
    const float* w = pairs + size_t(dx / 8) * taps * 32;
    __m256 s[4] = {zero, zero, zero, zero};
    for (uint32_t k = 0; k < taps; ++k, p += C, w += 32)
      for (int j = 0; j < 4; ++j) {
        const __m256 a =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + o[2 * j])), _mm_loadu_ps(p + o[2 * j + 1]), 1);
        s[j] = _mm256_add_ps(s[j], _mm256_mul_ps(_mm256_loadu_ps(w + 8 * j), a));
      }
    __m256i b[4];
    for (int j = 0; j < 4; ++j) b[j] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(s[j], zero), top));
    // Pixels 0, 2, 4, 6 in the low halves, 1, 3, 5, 7 in the high ones, then in order.
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packs_epi32(b[0], b[1]), _mm256_packs_epi32(b[2], b[3])), order);
    if constexpr (C == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    } else {
      const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                               5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
      const __m256i packed = _mm256_shuffle_epi8(bytes, squeeze);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
    }
  }
  THorizontalPassBody<uint8_t, C>::Run(acc, out, width - dx, start + dx, weights + size_t(dx) * taps, taps);
}
#endif

// Keeps the `n` floats of `block` in `weights` unless the same floats are kept already (found
// through `kept`, by a hash of their bits); returns their offset in `weights`.
uint32_t KeepWeights(std::vector<float>& weights, std::unordered_multimap<uint64_t, uint32_t>& kept,
                     const float* block, size_t n) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) hash = (hash ^ std::bit_cast<uint32_t>(block[i])) * 1099511628211ull;
  const auto [from, to] = kept.equal_range(hash);
  for (auto it = from; it != to; ++it)
    if (std::memcmp(weights.data() + it->second, block, n * sizeof(float)) == 0) return it->second;
  const uint32_t at = uint32_t(weights.size());
  weights.insert(weights.end(), block, block + n);
  kept.emplace(hash, at);
  return at;
}

#if defined(__SSE2__)
// Three channels store four bytes per pixel: the blocks of HorizontalQuadsSse2 leave at least
// one pixel after them.
template <size_t C>
uint32_t QuadBlocks(uint32_t width) {
  return (width - (C == 3 ? std::min(width, 1u) : 0)) / 8;
}

// The horizontal pass of three or four byte channels with a pixel per register, eight pixels
// at a time for `blocks` blocks (the sums of THorizontalPassBody, lane for lane); the rest of
// the row goes through THorizontalPassBody. The weights of four taps of a pixel are one load,
// spread over the lanes by shuffles: a table of weights spread ahead would be four times as
// large, and read from the second-level cache for every row.
template <size_t C>
void HorizontalQuadsSse2(const float* __restrict acc, uint8_t* __restrict out, uint32_t width,
                         const uint32_t* __restrict start, const float* __restrict weights, uint32_t taps,
                         uint32_t blocks) {
  for (uint32_t b = 0; b < blocks; ++b, out += 8 * C, start += 8, weights += 8 * size_t(taps)) {
    const float* p[8];
    for (int i = 0; i < 8; ++i) p[i] = acc + size_t(start[i]) * C;
    __m128 s[8];
    for (int i = 0; i < 8; ++i) s[i] = _mm_setzero_ps();
    uint32_t k = 0;
    for (; k + 4 <= taps; k += 4)
      for (int i = 0; i < 8; ++i) {
        const __m128 w4 = _mm_loadu_ps(weights + size_t(i) * taps + k);
        const float* q = p[i] + k * C;
        s[i] = _mm_add_ps(s[i], _mm_mul_ps(_mm_shuffle_ps(w4, w4, 0x00), _mm_loadu_ps(q)));
        s[i] = _mm_add_ps(s[i], _mm_mul_ps(_mm_shuffle_ps(w4, w4, 0x55), _mm_loadu_ps(q + C)));
        s[i] = _mm_add_ps(s[i], _mm_mul_ps(_mm_shuffle_ps(w4, w4, 0xAA), _mm_loadu_ps(q + 2 * C)));
        s[i] = _mm_add_ps(s[i], _mm_mul_ps(_mm_shuffle_ps(w4, w4, 0xFF), _mm_loadu_ps(q + 3 * C)));
      }
    for (; k < taps; ++k)
      for (int i = 0; i < 8; ++i)
        s[i] = _mm_add_ps(s[i], _mm_mul_ps(_mm_set1_ps(weights[size_t(i) * taps + k]), _mm_loadu_ps(p[i] + k * C)));
    for (int h = 0; h < 2; ++h) {
      const __m128i packed =
          _mm_packus_epi16(_mm_packs_epi32(RoundClampLanes(s[4 * h]), RoundClampLanes(s[4 * h + 1])),
                           _mm_packs_epi32(RoundClampLanes(s[4 * h + 2]), RoundClampLanes(s[4 * h + 3])));
      if constexpr (C == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * h), packed);
      } else {
        alignas(16) uint32_t px[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), packed);
        for (int i = 0; i < 4; ++i) std::memcpy(out + 12 * h + 3 * i, &px[i], 4);
      }
    }
  }
  THorizontalPassBody<uint8_t, C>::Run(acc, out, width - 8 * blocks, start, weights, taps);
}

#endif

#if defined(__SSE2__)
// The horizontal pass of three byte channels at the baseline level when shrinking by a whole
// factor F (4 or a multiple of it): the vertically filtered row is split into 3 F phase rows,
// row r * 3 + c holding channel c of source pixels F m + r (m = 0, 1, ...). The destination
// pixels in the middle of the row, whose first source is F dx + Offset and whose weights are
// those of every other such pixel, then read the sources of tap k for four consecutive pixels
// from one row of phases, side by side: each register holds one channel of four destination
// pixels, and lane j adds the products of its pixel's taps in tap order, from 0, as
// THorizontalPassBody does. The pixels at the edges go through THorizontalPassBody.
struct TPhasePlan {
  uint32_t Factor = 0, Stride = 0;
  // The middle pixels [From, To), a multiple of four of them.
  uint32_t From = 0, To = 0;
  // Per tap: the offset of its sources in the phase rows (from the pixel's index), and its
  // weight four times.
  std::vector<ptrdiff_t> Source;
  std::vector<float> Weights;
};

// The plan, or an empty one (To == From) when the row is not shrunk by such a factor or has
// too few middle pixels.
TPhasePlan PhasePlan(const TAxisWeights& w, uint32_t src, uint32_t width) {
  TPhasePlan p;
  if (width < 16 || src % width) return p;
  const uint32_t factor = src / width;
  if (factor == 0 || factor % 4) return p;
  const uint32_t mid = width / 2, taps = w.Taps;
  const int64_t offset = int64_t(w.Start[mid]) - int64_t(factor) * mid;
  const float* weights = w.Weights.data() + size_t(mid) * taps;
  auto middle = [&](uint32_t dx) {
    return int64_t(w.Start[dx]) - int64_t(factor) * dx == offset &&
           std::memcmp(w.Weights.data() + size_t(dx) * taps, weights, taps * sizeof(float)) == 0;
  };
  uint32_t from = mid, to = mid + 1;
  while (from > 0 && middle(from - 1)) --from;
  while (to < width && middle(to)) ++to;
  to = from + (to - from) / 4 * 4;
  if (to - from < 12) return p;
  p.Factor = factor;
  p.Stride = width + 4;
  p.From = from;
  p.To = to;
  for (uint32_t k = 0; k < taps; ++k) {
    // Source F dx + offset + k = F (dx + q) + r.
    const int64_t t = offset + k;
    const int64_t q = t >= 0 ? t / factor : -((-t + factor - 1) / factor), r = t - q * int64_t(factor);
    p.Source.push_back(ptrdiff_t(r * 3) * ptrdiff_t(p.Stride) + ptrdiff_t(q));
    p.Weights.insert(p.Weights.end(), 4, weights[k]);
  }
  return p;
}

// Channel c of source pixel F m + r of `acc` to phases[(r * 3 + c) * stride + m], four m at a
// time through 4 x 4 transposes.
inline void SplitPhases(const float* __restrict acc, float* __restrict phases, const TPhasePlan& plan,
                        uint32_t width) {
  const size_t n = size_t(3) * plan.Factor, stride = plan.Stride;
  uint32_t m = 0;
  for (; m + 4 <= width; m += 4) {
    const float* a = acc + size_t(m) * n;
    for (size_t q = 0; q < n; q += 4) {
      __m128 v0 = _mm_loadu_ps(a + q), v1 = _mm_loadu_ps(a + n + q), v2 = _mm_loadu_ps(a + 2 * n + q),
             v3 = _mm_loadu_ps(a + 3 * n + q);
      _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
      _mm_storeu_ps(phases + q * stride + m, v0);
      _mm_storeu_ps(phases + (q + 1) * stride + m, v1);
      _mm_storeu_ps(phases + (q + 2) * stride + m, v2);
      _mm_storeu_ps(phases + (q + 3) * stride + m, v3);
    }
  }
  for (; m < width; ++m)
    for (size_t q = 0; q < n; ++q) phases[q * stride + m] = acc[size_t(m) * n + q];
}

// Blocks of four pixels of the middle, B at a time, from pixel dx on.
template <unsigned B>
inline __attribute__((always_inline)) void PhaseBlocks(const float* phases, const TPhasePlan& plan, uint32_t taps,
                                                       uint32_t dx, uint8_t* out) {
  const size_t stride = plan.Stride;
  __m128 s[B][3];
  for (unsigned b = 0; b < B; ++b)
    for (unsigned c = 0; c < 3; ++c) s[b][c] = _mm_setzero_ps();
  const float* base = phases + dx;
  for (uint32_t k = 0; k < taps; ++k) {
    const __m128 w = _mm_loadu_ps(plan.Weights.data() + 4 * size_t(k));
    const float* p = base + plan.Source[k];
    for (unsigned b = 0; b < B; ++b)
      for (unsigned c = 0; c < 3; ++c)
        s[b][c] = _mm_add_ps(s[b][c], _mm_mul_ps(w, _mm_loadu_ps(p + c * stride + 4 * b)));
  }
  for (unsigned b = 0; b < B; ++b) {
    const __m128i px = _mm_or_si128(_mm_or_si128(RoundClampLanes(s[b][0]), _mm_slli_epi32(RoundClampLanes(s[b][1]), 8)),
                                    _mm_slli_epi32(RoundClampLanes(s[b][2]), 16));
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), px);
    uint8_t* o = out + 12 * b;
    for (int i = 0; i < 3; ++i) std::memcpy(o + 3 * i, &words[i], 4);
    std::memcpy(o + 9, &words[3], 3);
  }
}

// The horizontal pass of one destination row through the plan (`phases` holds its Stride * 3
// * Factor floats).
void HorizontalPhasesSse2(const float* __restrict acc, uint8_t* __restrict out, uint32_t width,
                          const uint32_t* __restrict start, const float* __restrict weights, uint32_t taps,
                          const TPhasePlan& plan, float* phases) {
  SplitPhases(acc, phases, plan, width);
  TCPUKernel<THorizontalPassBody<uint8_t, 3>>::Run(acc, out, plan.From, start, weights, taps);
  // Three blocks keep their nine sums in registers.
  uint32_t dx = plan.From;
  for (; dx + 12 <= plan.To; dx += 12) PhaseBlocks<3>(phases, plan, taps, dx, out + size_t(dx) * 3);
  for (; dx < plan.To; dx += 4) PhaseBlocks<1>(phases, plan, taps, dx, out + size_t(dx) * 3);
  TCPUKernel<THorizontalPassBody<uint8_t, 3>>::Run(acc, out + size_t(dx) * 3, width - dx, start + dx,
                                                   weights + size_t(dx) * taps, taps);
}
#endif

template <class T, size_t C>
inline void HorizontalPass(const float* __restrict acc, T* __restrict out, uint32_t width,
                           const uint32_t* __restrict start, const float* __restrict weights,
                           [[maybe_unused]] const std::vector<float>& pairs,
                           [[maybe_unused]] uint32_t quadBlocks, uint32_t taps) {
#if OSTREL_CPU_DISPATCH
  if constexpr (std::is_same_v<T, uint8_t> && (C == 3 || C == 4))
    if (!pairs.empty()) return HorizontalPairsAvx2<C>(acc, out, width, start, weights, pairs.data(), taps);
#endif
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint8_t> && (C == 3 || C == 4))
    if (quadBlocks) return HorizontalQuadsSse2<C>(acc, out, width, start, weights, taps, quadBlocks);
#endif
  return TCPUKernel<THorizontalPassBody<T, C>>::Run(acc, out, width, start, weights, taps);
}

#if OSTREL_CPU_DISPATCH
// The horizontal pass in planar lanes: the vertically filtered row is split into one row per
// channel, and each register holds one channel of eight consecutive destination pixels. Where
// the first sources of the eight pixels lie within eight of each other (enlarging, or
// shrinking by less than 8 / 7), the block runs over the sources from its first pixel's on,
// each broadcast to the eight lanes with the weight it has for each lane's pixel: lane j adds
// the products of its own taps in tap order, and before and after them products of weight 0,
// which change no sum (a sum that starts from 0 and adds finite products is never -0). The
// blocks start at pixel First (below 8), where the first sources of a block spread least (the
// pixels before it go through THorizontalPassBody); blocks with the same weights share them.
struct TPlanarPlan {
  uint32_t Terms = 0, Width = 0, Blocks = 0, First = 0;
  // Per block of eight destination pixels: the first source of its first pixel, and the offset
  // in Weights of its Terms * 8 floats: for each of the Terms sources from the first one the
  // eight weights (0 where the source is not a tap of the lane's pixel, and past the row).
  std::vector<uint32_t> Base, Block;
  std::vector<float> Weights;
};

// The plan of an axis, or an empty one (Blocks 0) when some block's sources spread too far
// from every first pixel.
TPlanarPlan PlanarPlan(const TAxisWeights& w, uint32_t width) {
  TPlanarPlan p;
  // The most that the first sources of a block lie after its first pixel's, from pixel
  // `first` on (more than 7 when some lies before it).
  auto spreadFrom = [&](uint32_t first) {
    uint32_t spread = 0;
    for (uint32_t dx = first; dx < width; ++dx) {
      const uint32_t base = w.Start[dx - (dx - first) % 8];
      if (w.Start[dx] < base) return 8u;
      spread = std::max(spread, w.Start[dx] - base);
    }
    return spread;
  };
  uint32_t first = 0, spread = spreadFrom(0);
  for (uint32_t f = 1; f < 8 && f < width && spread > 0; ++f) {
    const uint32_t s = spreadFrom(f);
    if (s < spread) {
      spread = s;
      first = f;
    }
  }
  if (spread > 7) return p;
  const uint32_t blocks = (width - first + 7) / 8, terms = w.Taps + spread;
  p.Base.resize(blocks);
  p.Block.resize(blocks);
  std::vector<float> block(size_t(terms) * 8);
  std::unordered_multimap<uint64_t, uint32_t> kept;
  for (uint32_t b = 0; b < blocks; ++b) {
    std::fill(block.begin(), block.end(), 0.0f);
    p.Base[b] = w.Start[first + 8 * b];
    for (uint32_t j = 0; j < 8 && first + 8 * b + j < width; ++j) {
      const uint32_t dx = first + 8 * b + j, offset = w.Start[dx] - p.Base[b];
      for (uint32_t k = 0; k < w.Taps; ++k) block[(offset + k) * 8 + j] = w.Weights[size_t(dx) * w.Taps + k];
    }
    p.Block[b] = KeepWeights(p.Weights, kept, block.data(), block.size());
  }
  p.Terms = terms;
  p.Width = width;
  p.Blocks = blocks;
  p.First = first;
  return p;
}

// Channel c of pixel x of the interleaved row `acc` to planes[c * stride + x].
template <size_t C>
OSTREL_TARGET_AVX2 void SplitChannels(const float* __restrict acc, float* __restrict planes, uint32_t width,
                                      size_t stride) {
  for (uint32_t x = 0; x < width; ++x)
    for (size_t c = 0; c < C; ++c) planes[c * stride + x] = acc[size_t(x) * C + c];
}

// Pixels dx .. dx + n - 1 (n <= 8) of the destination row from the lanes of each channel.
template <class T, size_t C>
OSTREL_TARGET_AVX2 inline void StorePlanarBlock(T* out, const __m256* sums, uint32_t n) {
  if constexpr (std::is_same_v<T, float>) {
    alignas(32) float lanes[C][8];
    for (size_t c = 0; c < C; ++c) _mm256_store_ps(lanes[c], sums[c]);
    for (uint32_t j = 0; j < n; ++j)
      for (size_t c = 0; c < C; ++c) out[j * C + c] = lanes[c][j];
  } else {
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    __m256i bytes = _mm256_setzero_si256();
    for (size_t c = 0; c < C; ++c)
      bytes = _mm256_or_si256(
          bytes, _mm256_slli_epi32(_mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(sums[c], zero), top)), int(8 * c)));
    if constexpr (C == 1) {
      const __m256i words = _mm256_packus_epi32(bytes, bytes);
      bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    } else if constexpr (C == 2) {
      bytes = _mm256_permute4x64_epi64(_mm256_packus_epi32(bytes, bytes), _MM_SHUFFLE(3, 1, 2, 0));
    } else if constexpr (C == 3) {
      const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                               6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
      bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, squeeze), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    }
    if (n == 8) {
      if constexpr (C == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
      } else if constexpr (C == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
      } else if constexpr (C == 3) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
      }
      return;
    }
    alignas(32) uint8_t lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), bytes);
    std::memcpy(out, lanes, n * C);
  }
}

// The horizontal pass of one destination row from the channel rows `planes` (stride floats
// apart, each readable to Base + Terms of its last block), several blocks at a time (the sums
// of each block and channel are chains of their own).
template <class T, size_t C>
OSTREL_TARGET_AVX2 void HorizontalPlanarAvx2(const float* planes, size_t stride, const TPlanarPlan& plan, T* out) {
  constexpr uint32_t Together = C <= 2 ? 4 : C == 3 ? 3 : 2;
  const uint32_t terms = plan.Terms;
  for (uint32_t b = 0; b < plan.Blocks; b += Together) {
    const uint32_t count = std::min(Together, plan.Blocks - b);
    __m256 sums[Together][C];
    const float* source[Together];
    const float* weights[Together];
    for (uint32_t i = 0; i < Together; ++i) {
      // A missing block repeats the last one and is not stored.
      const uint32_t block = b + std::min(i, count - 1);
      source[i] = planes + plan.Base[block];
      weights[i] = plan.Weights.data() + plan.Block[block];
      for (size_t c = 0; c < C; ++c) sums[i][c] = _mm256_setzero_ps();
    }
    for (uint32_t t = 0; t < terms; ++t)
      for (uint32_t i = 0; i < Together; ++i) {
        const __m256 w = _mm256_loadu_ps(weights[i] + size_t(t) * 8);
        for (size_t c = 0; c < C; ++c)
          sums[i][c] = _mm256_add_ps(sums[i][c], _mm256_mul_ps(w, _mm256_broadcast_ss(source[i] + c * stride + t)));
      }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t dx = plan.First + 8 * (b + i);
      StorePlanarBlock<T, C>(out + size_t(dx) * C, sums[i], std::min(8u, plan.Width - dx));
    }
  }
}

// The horizontal pass of three or four byte channels with the two pixels of a pair in one
// register, both reading the same source per term (broadcast to both halves), each with its
// own weights: the pair's sources run from the earlier of its two first sources over Terms
// sources, its pixels' taps with weights of 0 before and after them (which change no sum, as
// in the planar lanes). Enlarging, the two pixels of a pair mostly share their first source,
// so that a pair costs one product per tap and register instead of one per tap and channel.
// The pairs go eight to a block (sixteen pixels) from pixel First (below 4, where the pixels
// sharing a first source have theirs closest); blocks with the same weights share them (all
// the inner blocks of a whole-factor enlarge), so that the weights stay in the first-level
// cache.
struct TSharedPairPlan {
  uint32_t Terms = 0, Blocks = 0, First = 0;
  // Whether the pairs go by two with the same first source (quads of pixels), each source
  // then read once for both.
  bool Quads = false;
  // Per pair: its first source.
  std::vector<uint32_t> Base;
  // Per block: the offset in Weights of its Terms * 64 floats, for each term and pair of the
  // block the weight of its first pixel four times, then that of its second four times.
  std::vector<uint32_t> Block;
  std::vector<float> Weights;
};

// The most that the first sources of a pair's pixels lie apart.
constexpr uint32_t SharedPairSpread = 2;

// The plan of an axis, or an empty one (Blocks 0) when the row has no whole block or the first
// sources of some pair lie too far apart.
TSharedPairPlan SharedPairPlan(const TAxisWeights& w, uint32_t width) {
  TSharedPairPlan p;
  // The blocks and the most that the first sources of `group` consecutive pixels lie apart,
  // from pixel `first`.
  auto spreadFrom = [&](uint32_t first, uint32_t group, uint32_t& blocks) {
    blocks = width > first ? (width - first) / 16 : 0;
    uint32_t spread = 0;
    for (uint32_t dx = first; dx < first + blocks * 16; dx += group) {
      const auto [lo, hi] = std::minmax_element(w.Start.begin() + dx, w.Start.begin() + dx + group);
      spread = std::max(spread, *hi - *lo);
    }
    return spread;
  };
  // Quads where they spread no more than pairs, from the first pixel where they spread least.
  uint32_t blocks = 0, spread = UINT32_MAX, first = 0, group = 0;
  for (uint32_t g : {4u, 2u})
    for (uint32_t f = 0; f < g; ++f) {
      uint32_t b;
      const uint32_t s = spreadFrom(f, g, b);
      if (b && s < spread) {
        spread = s;
        blocks = b;
        first = f;
        group = g;
      }
    }
  if (!blocks || spread > SharedPairSpread) return p;
  const uint32_t terms = w.Taps + spread;
  const size_t blockFloats = size_t(terms) * 64;
  p.Base.resize(size_t(blocks) * 8);
  p.Block.resize(blocks);
  std::vector<float> block(blockFloats);
  std::unordered_multimap<uint64_t, uint32_t> kept;
  for (uint32_t b = 0; b < blocks; ++b) {
    std::fill(block.begin(), block.end(), 0.0f);
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t dx = first + 16 * b + 2 * i, g = dx - (dx - first) % group;
      const uint32_t base = *std::min_element(w.Start.begin() + g, w.Start.begin() + g + group);
      p.Base[size_t(b) * 8 + i] = base;
      for (uint32_t h = 0; h < 2; ++h) {
        const uint32_t offset = w.Start[dx + h] - base;
        for (uint32_t k = 0; k < w.Taps; ++k)
          std::fill_n(block.begin() + ((size_t(offset + k) * 8 + i) * 8 + 4 * h), 4,
                      w.Weights[size_t(dx + h) * w.Taps + k]);
      }
    }
    p.Block[b] = KeepWeights(p.Weights, kept, block.data(), blockFloats);
  }
  p.Terms = terms;
  p.Blocks = blocks;
  p.First = first;
  p.Quads = group == 4;
  return p;
}

// Eight pixels of three or four byte channels from the pair sums s[0 .. 4), stored at `out`.
template <size_t C>
OSTREL_TARGET_AVX2 inline void StorePairBlock(uint8_t* out, const __m256* s) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  __m256i b[4];
  for (int j = 0; j < 4; ++j) b[j] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(s[j], zero), top));
  // Pixels 0, 2, 4, 6 in the low halves, 1, 3, 5, 7 in the high ones, then in order.
  const __m256i bytes = _mm256_permutevar8x32_epi32(
      _mm256_packus_epi16(_mm256_packs_epi32(b[0], b[1]), _mm256_packs_epi32(b[2], b[3])),
      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  if constexpr (C == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  } else {
    // Each half's twelve bytes first, then the two halves' side by side in 24 bytes.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                             6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, squeeze),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
  }
}

// The blocks of a row by the plan (Terms fixed when it is not 0), the pixels before and after
// them through THorizontalPassBody; `acc` is readable to SharedPairSpread pixels past the row.
template <size_t C, uint32_t FixedTerms, bool Quads>
OSTREL_TARGET_AVX2 void SharedPairsAvx2(const float* __restrict acc, uint8_t* __restrict out, uint32_t width,
                                        const uint32_t* __restrict start, const float* __restrict weights,
                                        uint32_t taps, const TSharedPairPlan& plan) {
  const uint32_t terms = FixedTerms ? FixedTerms : plan.Terms;
  const uint32_t* base = plan.Base.data();
  if (plan.First) THorizontalPassBody<uint8_t, C>::Run(acc, out, plan.First, start, weights, taps);
  out += size_t(plan.First) * C;
  for (uint32_t b = 0; b < plan.Blocks; ++b, base += 8, out += 16 * C) {
    const float* w = plan.Weights.data() + plan.Block[b];
    const float* p[8];
    for (int i = 0; i < 8; ++i) p[i] = acc + size_t(base[i]) * C;
    __m256 s[8];
    for (int i = 0; i < 8; ++i) s[i] = _mm256_setzero_ps();
    for (uint32_t t = 0; t < terms; ++t, w += 64)
      if constexpr (Quads) {
        for (int i = 0; i < 8; i += 2) {
          const __m256 a = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p[i] + t * C));
          s[i] = _mm256_add_ps(s[i], _mm256_mul_ps(_mm256_loadu_ps(w + 8 * i), a));
          s[i + 1] = _mm256_add_ps(s[i + 1], _mm256_mul_ps(_mm256_loadu_ps(w + 8 * i + 8), a));
        }
      } else {
        for (int i = 0; i < 8; ++i)
          s[i] = _mm256_add_ps(s[i], _mm256_mul_ps(_mm256_loadu_ps(w + 8 * i),
                                                   _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p[i] + t * C))));
      }
    StorePairBlock<C>(out, s);
    StorePairBlock<C>(out + 8 * C, s + 4);
  }
  const uint32_t dx = plan.First + 16 * plan.Blocks;
  THorizontalPassBody<uint8_t, C>::Run(acc, out, width - dx, start + dx, weights + size_t(dx) * taps, taps);
}

template <size_t C, bool Quads>
void SharedPairsOf(const float* acc, uint8_t* out, uint32_t width, const uint32_t* start, const float* weights,
                   uint32_t taps, const TSharedPairPlan& plan) {
  switch (plan.Terms) {
    case 2: return SharedPairsAvx2<C, 2, Quads>(acc, out, width, start, weights, taps, plan);
    case 3: return SharedPairsAvx2<C, 3, Quads>(acc, out, width, start, weights, taps, plan);
    case 4: return SharedPairsAvx2<C, 4, Quads>(acc, out, width, start, weights, taps, plan);
    case 5: return SharedPairsAvx2<C, 5, Quads>(acc, out, width, start, weights, taps, plan);
    case 6: return SharedPairsAvx2<C, 6, Quads>(acc, out, width, start, weights, taps, plan);
    case 7: return SharedPairsAvx2<C, 7, Quads>(acc, out, width, start, weights, taps, plan);
    case 8: return SharedPairsAvx2<C, 8, Quads>(acc, out, width, start, weights, taps, plan);
    default: return SharedPairsAvx2<C, 0, Quads>(acc, out, width, start, weights, taps, plan);
  }
}

template <size_t C>
void SharedPairs(const float* acc, uint8_t* out, uint32_t width, const uint32_t* start, const float* weights,
                 uint32_t taps, const TSharedPairPlan& plan) {
  if (plan.Quads) return SharedPairsOf<C, true>(acc, out, width, start, weights, taps, plan);
  SharedPairsOf<C, false>(acc, out, width, start, weights, taps, plan);
}
#endif

template <class T, size_t C>
void FilterLayer(const TPlane& s, const TMutablePlane& d, const TAxisWeights& wx, const TAxisWeights& wy,
                 std::vector<float>& acc, TResizeProgress& progress) {
  const size_t n = size_t(s.Width) * C;
  // The horizontal pass reads whole registers, and pairs their terms past the row: eight
  // floats past it stay readable (and finite).
  acc.assign(n + 8, 0.0f);
  const T* src = reinterpret_cast<const T*>(s.Data);
  T* out = reinterpret_cast<T*>(d.Data);
  std::vector<const T*> rows(wy.Taps);
  std::vector<float> weights(wy.Taps);
  // Byte sources make up to VerticalTogether destination rows at a time, each with its sums.
  std::vector<std::vector<float>> together;
  if constexpr (std::is_same_v<T, uint8_t>)
    if (d.Height > 1)
      for (uint32_t j = 1; j < VerticalTogether; ++j) together.emplace_back(n + 8, 0.0f);
  std::vector<float> pairs;
  // The baseline's blocks of three or four byte channels (HorizontalQuadsSse2).
  uint32_t quadBlocks = 0;
  // The baseline's phase rows of three byte channels shrunk by a whole factor.
  TPhasePlan phased;
  std::vector<float> phases;
#if defined(__SSE2__)
  if (std::is_same_v<T, uint8_t> && (C == 3 || C == 4) && !UseAvx2Kernels()) {
    if (C == 3) phased = PhasePlan(wx, s.Width, d.Width);
    if (phased.To > phased.From)
      phases.assign(size_t(phased.Stride) * 3 * phased.Factor, 0.0f);
    else
      quadBlocks = QuadBlocks<C>(d.Width);
  }
#endif
#if OSTREL_CPU_DISPATCH
  TPlanarPlan planar;
  TSharedPairPlan shared;
  std::vector<float> planes;
  const size_t stride = size_t(s.Width) + 8;
  if (UseAvx2Kernels()) {
    planar = PlanarPlan(wx, d.Width);
    // Shared pairs unless they make more products than the planar lanes (each of which makes
    // one per term and channel for eight pixels), with one term more for the planar lanes'
    // splitting of the row and their loads of weights per term.
    if (std::is_same_v<T, uint8_t> && (C == 3 || C == 4) && planar.Blocks) {
      shared = SharedPairPlan(wx, d.Width);
      if (shared.Blocks && 4 * shared.Terms <= C * (planar.Terms + 1))
        planar = TPlanarPlan();
      else
        shared = TSharedPairPlan();
    }
    if (planar.Blocks)
      planes.assign(stride * C, 0.0f);
    else if (std::is_same_v<T, uint8_t> && (C == 3 || C == 4))
      pairs = PairWeights(wx, d.Width);
  }
#endif
  auto horizontal = [&](const float* sums, T* row) {
#if OSTREL_CPU_DISPATCH
    if constexpr (std::is_same_v<T, uint8_t> && (C == 3 || C == 4))
      if (shared.Blocks) {
        SharedPairs<C>(sums, row, d.Width, wx.Start.data(), wx.Weights.data(), wx.Taps, shared);
        progress.Step();
        return;
      }
    if (planar.Blocks) {
      if (planar.First)
        TCPUKernel<THorizontalPassBody<T, C>>::Run(sums, row, planar.First, wx.Start.data(), wx.Weights.data(),
                                                   wx.Taps);
      SplitChannels<C>(sums, planes.data(), s.Width, stride);
      HorizontalPlanarAvx2<T, C>(planes.data(), stride, planar, row);
      progress.Step();
      return;
    }
#endif
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t> && C == 3)
      if (phased.To > phased.From) {
        HorizontalPhasesSse2(sums, row, d.Width, wx.Start.data(), wx.Weights.data(), wx.Taps, phased, phases.data());
        progress.Step();
        return;
      }
#endif
    HorizontalPass<T, C>(sums, row, d.Width, wx.Start.data(), wx.Weights.data(), pairs, quadBlocks, wx.Taps);
    progress.Step();
  };
  const size_t outRow = size_t(d.Width) * C;
  for (uint32_t dy = 0; dy < d.Height; ++dy, out += outRow) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      // Destination row dy + j reads source rows [lo[j], hi[j]) (its non-zero weights); the
      // rows made together are those up to the first that reads none.
      uint32_t lo[VerticalTogether], hi[VerticalTogether], count = 0;
      for (; count < VerticalTogether && dy + count < d.Height && !together.empty(); ++count) {
        const float* w = wy.Weights.data() + size_t(dy + count) * wy.Taps;
        uint32_t a = 0, e = wy.Taps;
        while (a < e && w[a] == 0) ++a;
        while (e > a && w[e - 1] == 0) --e;
        if (a == e) break;
        lo[count] = wy.Start[dy + count] + a;
        hi[count] = wy.Start[dy + count] + e;
      }
      if (count >= 2) {
        // The spans between consecutive ends of the rows' ranges.
        uint32_t ends[2 * VerticalTogether];
        for (uint32_t j = 0; j < count; ++j) {
          ends[2 * j] = lo[j];
          ends[2 * j + 1] = hi[j];
        }
        // At most eight ends: sorted in place.
        for (uint32_t i = 1; i < 2 * count; ++i)
          for (uint32_t k = i; k > 0 && ends[k - 1] > ends[k]; --k) std::swap(ends[k - 1], ends[k]);
        TVerticalSpan spans[2 * VerticalTogether];
        uint32_t spanCount = 0, cleared = (1u << count) - 1;
        for (uint32_t i = 0; i + 1 < 2 * count; ++i) {
          if (ends[i] == ends[i + 1]) continue;
          TVerticalSpan& span = spans[spanCount];
          span.First = ends[i];
          span.Count = ends[i + 1] - ends[i];
          span.Rows = 0;
          for (uint32_t j = 0; j < count; ++j)
            if (lo[j] <= span.First && span.First + span.Count <= hi[j]) {
              span.Dest[span.Rows] = j;
              span.W[span.Rows++] =
                  wy.Weights.data() + size_t(dy + j) * wy.Taps + (span.First - wy.Start[dy + j]);
            }
          if (!span.Rows) continue;
          const uint32_t last = span.Dest[span.Rows - 1];
          span.StartsLast = lo[last] == span.First;
          if (span.StartsLast) cleared &= ~(1u << last);
          ++spanCount;
        }
        float* sums[VerticalTogether] = {acc.data()};
        for (uint32_t j = 1; j < count; ++j) sums[j] = together[j - 1].data();
        VerticalSpans(sums, count, cleared, src, n, spans, spanCount);
        for (uint32_t j = 0; j < count; ++j) horizontal(sums[j], out + j * outRow);
        dy += count - 1;
        out += (count - 1) * outRow;
        continue;
      }
    }
    // The rows of the non-zero weights, in order.
    const float* w = wy.Weights.data() + size_t(dy) * wy.Taps;
    uint32_t count = 0;
    for (uint32_t k = 0; k < wy.Taps; ++k) {
      if (w[k] == 0) continue;
      rows[count] = src + size_t(wy.Start[dy] + k) * n;
      weights[count++] = w[k];
    }
    if (count)
      TCPUKernel<TVerticalPassBody<T>>::Run(acc.data(), rows.data(), weights.data(), count, n);
    else
      std::fill_n(acc.begin(), n, 0.0f);
    horizontal(acc.data(), out);
  }
}

// The filter resampler over `layers` layers following each other in both blocks.
void FilterLayers(TLayout layout, const TPlane& s, const TMutablePlane& d, uint32_t layers,
                  TResizeInterpolation interpolation, TResizeProgress& progress) {
  const TFilterKernel& kernel = FilterKernels[size_t(interpolation) - size_t(TResizeInterpolation::riMitchel)];
  const TAxisWeights wx = FilterAxis(s.Width, d.Width, kernel);
  // The same sizes give the same table.
  const TAxisWeights wy = s.Height == s.Width && d.Height == d.Width ? wx : FilterAxis(s.Height, d.Height, kernel);
  std::vector<float> acc;
  auto run = [&](auto tag, auto channels) {
    using T = decltype(tag);
    constexpr size_t C = decltype(channels)::value;
    const size_t srcLayer = size_t(s.Width) * s.Height * C * sizeof(T);
    const size_t dstLayer = size_t(d.Width) * d.Height * C * sizeof(T);
    for (uint32_t z = 0; z < layers; ++z)
      FilterLayer<T, C>(TPlane{s.Data + z * srcLayer, s.Width, s.Height},
                        TMutablePlane{d.Data + z * dstLayer, d.Width, d.Height}, wx, wy, acc, progress);
  };
  switch (layout) {
    case TLayout::Gray: return run(uint8_t(), std::integral_constant<size_t, 1>());
    case TLayout::GrayAlpha: return run(uint8_t(), std::integral_constant<size_t, 2>());
    case TLayout::RGB: return run(uint8_t(), std::integral_constant<size_t, 3>());
    case TLayout::RGBA: return run(uint8_t(), std::integral_constant<size_t, 4>());
    case TLayout::Float: return run(float(), std::integral_constant<size_t, 3>());
    case TLayout::Other: break;
  }
}

bool IsFilter(TResizeInterpolation interpolation) {
  return interpolation != TResizeInterpolation::riNearest && interpolation != TResizeInterpolation::riBilinear;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelImage: scaling

void TOstrelImage::Resize(uint32_t resizeWidth, uint32_t resizeHeight, TResizeInterpolation interpolation,
                          const std::string& progressTitle) {
  const bool filter = IsFilter(interpolation);
  const TLayout layout = LayoutOf(*this);
  if (filter && layout == TLayout::Other) RaiseNotImplemented("Resize");
  const uint32_t dw = resizeWidth ? resizeWidth : FWidth, dh = resizeHeight ? resizeHeight : FHeight;
  if (!filter && dw == FWidth && dh == FHeight) return;
  // Every layer is resampled, so that the block always holds Depth layers of the new size.
  const uint32_t layers = FDepth ? FDepth : 1;
  TPixelMemory block = AllocatePixels(dw, dh, layers);
  if (FRawPixels && block) {
    TResizeProgress progress(uint64_t(dh) * layers, progressTitle);
    const size_t ps = PixelSize();
    const TPlane s{FRawPixels.get(), FWidth, FHeight};
    const TMutablePlane d{block.get(), dw, dh};
    if (filter) {
      FilterLayers(layout, s, d, layers, interpolation, progress);
    } else {
      const size_t srcLayer = size_t(FWidth) * FHeight * ps, dstLayer = size_t(dw) * dh * ps;
      for (uint32_t z = 0; z < layers; ++z) {
        const TPlane sz{s.Data + z * srcLayer, s.Width, s.Height};
        const TMutablePlane dz{d.Data + z * dstLayer, d.Width, d.Height};
        if (interpolation == TResizeInterpolation::riNearest)
          SampleNearest(sz, dz, ps, progress);
        else
          SampleBilinear(*this, sz, dz, progress);
      }
    }
  }
  ReplacePixels(std::move(block), dw, dh, layers);
}

std::unique_ptr<TOstrelImage> TOstrelImage::MakeResized(uint32_t resizeWidth, uint32_t resizeHeight,
                                                        TResizeInterpolation interpolation,
                                                        const std::string& progressTitle) const {
  const bool filter = IsFilter(interpolation);
  const TLayout layout = LayoutOf(*this);
  if (filter && layout == TLayout::Other) RaiseNotImplemented("MakeResized");
  const uint32_t dw = resizeWidth ? resizeWidth : FWidth, dh = resizeHeight ? resizeHeight : FHeight;
  std::unique_ptr<TOstrelImage> result = NewImageOfClass(*this);
  result->SetSize(dw, dh, 1);
  if (!filter) result->FURL = FURL;
  if (FRawPixels && result->FRawPixels) {
    TResizeProgress progress(dh, progressTitle);
    const TPlane s{FRawPixels.get(), FWidth, FHeight};
    const TMutablePlane d{result->FRawPixels.get(), dw, dh};
    if (filter)
      FilterLayers(layout, s, d, 1, interpolation, progress);
    else if (interpolation == TResizeInterpolation::riNearest)
      SampleNearest(s, d, PixelSize(), progress);
    else
      SampleBilinear(*this, s, d, progress);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TOstrelImage: rotating, mirroring, extracting

std::unique_ptr<TOstrelImage> TOstrelImage::MakeRotated(int angle) const {
  const int a = ((angle % 4) + 4) % 4;
  if (a == 0) return MakeCopy();
  std::unique_ptr<TOstrelImage> result = NewImageOfClass(*this);
  if (a == 2)
    result->SetSize(FWidth, FHeight, 1);
  else
    result->SetSize(FHeight, FWidth, 1);
  if (FRawPixels) {
    const size_t ps = PixelSize();
    const uint8_t* src = FRawPixels.get();
    uint8_t* dst = result->FRawPixels.get();
    const size_t w = FWidth, h = FHeight, nw = result->FWidth;
    WithPixelSize(ps, [&](auto n) {
      constexpr size_t N = decltype(n)::value;
      for (size_t y = 0; y < h; ++y) {
        const uint8_t* s = src + y * w * ps;
        for (size_t x = 0; x < w; ++x, s += ps) {
          size_t nx, ny;
          if (a == 1) {
            nx = y;
            ny = w - 1 - x;
          } else if (a == 2) {
            nx = w - 1 - x;
            ny = h - 1 - y;
          } else {
            nx = h - 1 - y;
            ny = x;
          }
          CopyPixel<N>(dst + (ny * nw + nx) * ps, s, ps);
        }
      }
    });
  }
  result->FURL = FURL + "[rotated]";
  return result;
}

void TOstrelImage::Rotate(int angle) {
  if (angle % 4 == 0) return;
  std::unique_ptr<TOstrelImage> rotated = MakeRotated(angle);
  Assign(*rotated);
}

void TOstrelImage::FlipHorizontal() {
  if (!FRawPixels) return;
  const size_t ps = PixelSize(), w = FWidth;
  WithPixelSize(ps, [&](auto n) {
    constexpr size_t N = decltype(n)::value;
    uint8_t buffer[N ? N : 1];
    std::vector<uint8_t> dynamicBuffer(N ? 0 : ps);
    uint8_t* tmp = N ? buffer : dynamicBuffer.data();
    for (uint32_t y = 0; y < FHeight; ++y) {
      uint8_t* row = FRawPixels.get() + y * w * ps;
      for (size_t x = 0; x <= (w - 1) / 2; ++x) {
        uint8_t* a = row + x * ps;
        uint8_t* b = row + (w - 1 - x) * ps;
        CopyPixel<N>(tmp, a, ps);
        CopyPixel<N>(a, b, ps);
        CopyPixel<N>(b, tmp, ps);
      }
    }
  });
}

std::unique_ptr<TOstrelImage> TOstrelImage::MakeExtracted(uint32_t x0, uint32_t y0, uint32_t extractWidth,
                                                          uint32_t extractHeight) const {
  if (uint64_t(x0) + extractWidth > FWidth) throw EImagePosOutOfRange("x0 in MakeExtracted out of range");
  if (uint64_t(y0) + extractHeight > FHeight) throw EImagePosOutOfRange("y0 in MakeExtracted out of range");
  std::unique_ptr<TOstrelImage> result = NewImageOfClass(*this);
  result->SetSize(extractWidth, extractHeight, 1);
  if (result->FRawPixels) {
    const size_t rowBytes = size_t(PixelSize()) * extractWidth;
    for (uint32_t y = 0; y < extractHeight; ++y)
      std::memcpy(result->RowPtr(y), PixelPtr(x0, y0 + y, 0), rowBytes);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Loading with a size

std::unique_ptr<TOstrelImage> LoadImage(std::string_view url, const TEncodedImageClasses& allowedImageClasses,
                                        uint32_t resizeWidth, uint32_t resizeHeight,
                                        TResizeInterpolation interpolation, TLoadImageOptions options) {
  std::unique_ptr<TOstrelImage> image =
      images_internal::RequireUncompressed(LoadEncodedImage(url, allowedImageClasses, options), url);
  image->Resize(resizeWidth, resizeHeight, interpolation);
  return image;
}

}  // namespace ostrel
