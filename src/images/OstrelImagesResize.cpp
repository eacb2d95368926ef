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
#include <vector>

#include "base/OstrelCPUFeatures.h"
#include "base/OstrelProgress.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesInternal.h"

namespace ostrel {

namespace {

// Round(v) limited to 0..255, as RoundClampByte gives it (nearest, ties to even), for a
// value that is not NaN, without a library call: adding 1.5 * 2^23 leaves the rounded
// integer in the low mantissa bits.
inline uint8_t RoundClampByteFast(float v) {
  v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
  return static_cast<uint8_t>(std::bit_cast<uint32_t>(v + 12582912.0f) & 0xFFu);
}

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

template <class T, size_t C, bool Bytes>
void BilinearRows(const TPlane& s, const TMutablePlane& d, const TBilinearAxis& ax, const TBilinearAxis& ay,
                  TResizeProgress& progress) {
  const size_t srcRow = size_t(s.Width) * C;
  const T* src = reinterpret_cast<const T*>(s.Data);
  T* out = reinterpret_cast<T*>(d.Data);
  for (uint32_t dy = 0; dy < d.Height; ++dy) {
    const T* r0 = src + ay.I0[dy] * srcRow;
    const T* r1 = src + ay.I1[dy] * srcRow;
    const float fy = ay.F[dy];
    for (uint32_t dx = 0; dx < d.Width; ++dx, out += C) {
      const TVector4 w = BilinearWeights(ax.F[dx], fy);
      const T* c0 = r1 + ax.I1[dx] * C;
      const T* c1 = r1 + ax.I0[dx] * C;
      const T* c2 = r0 + ax.I0[dx] * C;
      const T* c3 = r0 + ax.I1[dx] * C;
      for (size_t k = 0; k < C; ++k) {
        const float sum = w.Data[0] * c0[k] + w.Data[1] * c1[k] + w.Data[2] * c2[k] + w.Data[3] * c3[k];
        if constexpr (Bytes)
          out[k] = RoundClampByteFast(sum);
        else
          out[k] = sum;
      }
    }
    progress.Step();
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
    case TLayout::Gray: return BilinearRows<uint8_t, 1, true>(s, d, ax, ay, progress);
    case TLayout::GrayAlpha: return BilinearRows<uint8_t, 2, true>(s, d, ax, ay, progress);
    case TLayout::RGB: return BilinearRows<uint8_t, 3, true>(s, d, ax, ay, progress);
    case TLayout::RGBA: return BilinearRows<uint8_t, 4, true>(s, d, ax, ay, progress);
    case TLayout::Float: return BilinearRows<float, 3, false>(s, d, ax, ay, progress);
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
};

// Indexed by TResizeInterpolation - riMitchel.
constexpr TFilterKernel FilterKernels[] = {
    {2, KMitchell},
    {1, KBlackman},
    {BlackmanSincSupport, KBlackmanSinc},
    {BlackmanBesselSupport, KBlackmanBessel},
    {3 * GaussianSigma, KGaussian},
    {1, KHermite},
    {LanczosLobes, KLanczos},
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

TAxisWeights FilterAxis(uint32_t src, uint32_t dst, const TFilterKernel& kernel) {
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
      const double w = kernel.Value(std::fabs(double(i) - center) / stretch);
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

// The loops of the filters, dispatched by the processor (base/OstrelCPUFeatures.h).
// acc := w * row, acc += w * row, over n values.
template <class T>
struct TSetScaledRowBody {
  static OSTREL_KERNEL_BODY void Run(float* __restrict acc, const T* __restrict row, size_t n, float w) {
    for (size_t i = 0; i < n; ++i) acc[i] = w * static_cast<float>(row[i]);
  }
};
template <class T>
inline void SetScaledRow(float* __restrict acc, const T* __restrict row, size_t n, float w) {
  return TCPUKernel<TSetScaledRowBody<T>>::Run(acc, row, n, w);
}
template <class T>
struct TAddScaledRowBody {
  static OSTREL_KERNEL_BODY void Run(float* __restrict acc, const T* __restrict row, size_t n, float w) {
    for (size_t i = 0; i < n; ++i) acc[i] += w * static_cast<float>(row[i]);
  }
};
template <class T>
inline void AddScaledRow(float* __restrict acc, const T* __restrict row, size_t n, float w) {
  return TCPUKernel<TAddScaledRowBody<T>>::Run(acc, row, n, w);
}

// One destination row from the vertically filtered row `acc`.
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
template <class T, size_t C>
inline void HorizontalPass(const float* __restrict acc, T* __restrict out, uint32_t width,
                           const uint32_t* __restrict start, const float* __restrict weights, uint32_t taps) {
  return TCPUKernel<THorizontalPassBody<T, C>>::Run(acc, out, width, start, weights, taps);
}

template <class T, size_t C>
void FilterLayer(const TPlane& s, const TMutablePlane& d, const TAxisWeights& wx, const TAxisWeights& wy,
                 std::vector<float>& acc, TResizeProgress& progress) {
  const size_t n = size_t(s.Width) * C;
  acc.resize(n);
  const T* src = reinterpret_cast<const T*>(s.Data);
  T* out = reinterpret_cast<T*>(d.Data);
  for (uint32_t dy = 0; dy < d.Height; ++dy, out += size_t(d.Width) * C) {
    const float* w = wy.Weights.data() + size_t(dy) * wy.Taps;
    bool first = true;
    for (uint32_t k = 0; k < wy.Taps; ++k) {
      if (w[k] == 0) continue;
      const T* row = src + size_t(wy.Start[dy] + k) * n;
      if (first)
        SetScaledRow(acc.data(), row, n, w[k]);
      else
        AddScaledRow(acc.data(), row, n, w[k]);
      first = false;
    }
    if (first) std::fill(acc.begin(), acc.end(), 0.0f);
    HorizontalPass<T, C>(acc.data(), out, d.Width, wx.Start.data(), wx.Weights.data(), wx.Taps);
    progress.Step();
  }
}

// The filter resampler over `layers` layers following each other in both blocks.
void FilterLayers(TLayout layout, const TPlane& s, const TMutablePlane& d, uint32_t layers,
                  TResizeInterpolation interpolation, TResizeProgress& progress) {
  const TFilterKernel& kernel = FilterKernels[size_t(interpolation) - size_t(TResizeInterpolation::riMitchel)];
  const TAxisWeights wx = FilterAxis(s.Width, d.Width, kernel), wy = FilterAxis(s.Height, d.Height, kernel);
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
