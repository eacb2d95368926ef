// GPU-compressed images: the compression table, data sizes, the block-level vertical flip
// of the S3TC (DXT) formats, and decompression through the hook of the OpenGL layer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/OstrelCPUFeatures.h"
#include "base/OstrelLog.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesInternal.h"

#if OSTREL_CPU_DISPATCH
#include <immintrin.h>
#endif

namespace ostrel {

using enum TTextureCompression;
using enum TAutoAlphaChannel;

namespace {

constexpr TTextureCompressionInfo Row(std::string_view name, bool pot, TAlphaChannel alpha, bool ktx) {
  return TTextureCompressionInfo{name, pot, alpha, ktx ? ".ktx" : ".dds"};
}
constexpr TTextureCompressionInfo Astc(std::string_view name) { return Row(name, false, acBlending, true); }

// How the data is cut: blocks of BlockWidth x BlockHeight pixels of BlockBytes bytes each,
// or (BitsPerPixel not 0) the PVRTC1 rule with its minimum sizes.
struct TBlockLayout {
  uint32_t BlockWidth, BlockHeight, BlockBytes;
  uint32_t BitsPerPixel;
};

constexpr std::array<TBlockLayout, TextureCompressionCount> BlockLayouts = {{
    {4, 4, 8, 0}, {4, 4, 8, 0}, {4, 4, 16, 0}, {4, 4, 16, 0},        // DXT1 RGB, RGBA, DXT3, DXT5
    {0, 0, 0, 4}, {0, 0, 0, 2}, {0, 0, 0, 4}, {0, 0, 0, 2},          // PVRTC1
    {4, 4, 8, 0}, {8, 4, 8, 0},                                      // PVRTC2 4bpp, 2bpp
    {4, 4, 8, 0}, {4, 4, 16, 0}, {4, 4, 16, 0},                      // ATITC
    {4, 4, 8, 0},                                                    // ETC1
    {4, 4, 16, 0}, {5, 4, 16, 0}, {5, 5, 16, 0}, {6, 5, 16, 0}, {6, 6, 16, 0}, {8, 5, 16, 0},
    {8, 6, 16, 0}, {8, 8, 16, 0}, {10, 5, 16, 0}, {10, 6, 16, 0}, {10, 8, 16, 0}, {10, 10, 16, 0},
    {12, 10, 16, 0}, {12, 12, 16, 0},
    {4, 4, 16, 0}, {5, 4, 16, 0}, {5, 5, 16, 0}, {6, 5, 16, 0}, {6, 6, 16, 0}, {8, 5, 16, 0},
    {8, 6, 16, 0}, {8, 8, 16, 0}, {10, 5, 16, 0}, {10, 6, 16, 0}, {10, 8, 16, 0}, {10, 10, 16, 0},
    {12, 10, 16, 0}, {12, 12, 16, 0},
}};

// a * b * c * d in 64 bits, UINT64_MAX on overflow.
uint64_t Product(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r) || __builtin_mul_overflow(r, c, &r) || __builtin_mul_overflow(r, d, &r))
    return UINT64_MAX;
  return r;
}

uint64_t DivUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// --- Reversing the pixel rows inside S3TC blocks -------------------------------------------
// With N rows to reverse (4, 3 or 2), row r goes to Target<N>(r); rows from N on stay.

template <unsigned N>
constexpr unsigned Target(unsigned r) {
  return r < N ? N - 1 - r : r;
}

// The colour part: one index byte per pixel row at p[0..3].
template <unsigned N>
inline void FlipColorRows(uint8_t* p) {
  uint32_t in;
  std::memcpy(&in, p, 4);
  uint32_t out = 0;
  for (unsigned r = 0; r < 4; ++r) out |= ((in >> (8 * r)) & 0xFFu) << (8 * Target<N>(r));
  std::memcpy(p, &out, 4);
}

// The explicit alphas of DXT3: one 16-bit word per pixel row at p[0..7].
template <unsigned N>
inline void FlipExplicitAlphaRows(uint8_t* p) {
  uint64_t in;
  std::memcpy(&in, p, 8);
  uint64_t out = 0;
  for (unsigned r = 0; r < 4; ++r) out |= ((in >> (16 * r)) & 0xFFFFu) << (16 * Target<N>(r));
  std::memcpy(p, &out, 8);
}

// The interpolated alphas of DXT5: two endpoint bytes, then 12 bits of 3-bit indices per
// pixel row (row 0 lowest) in bytes 2..7.
template <unsigned N>
inline void FlipInterpolatedAlphaRows(uint8_t* p) {
  uint64_t in;
  std::memcpy(&in, p, 8);
  const uint64_t indices = in >> 16;
  uint64_t out = 0;
  for (unsigned r = 0; r < 4; ++r) out |= ((indices >> (12 * r)) & 0xFFFu) << (12 * Target<N>(r));
  in = (in & 0xFFFFu) | (out << 16);
  std::memcpy(p, &in, 8);
}

enum class TS3TCKind { Dxt1, Dxt3, Dxt5 };

// The same reversals of all four rows on whole 64-bit words of the blocks, written so that
// the compiler vectorises them (the bulk of every flip).
// Colour part: index bytes 4..7 of the word reversed.
inline uint64_t ReverseColorRows(uint64_t w) {
  const uint64_t x = w >> 32;
  const uint64_t r = ((x & 0xFFu) << 24) | ((x & 0xFF00u) << 8) | ((x >> 8) & 0xFF00u) | (x >> 24);
  return (w & 0xFFFFFFFFu) | (r << 32);
}
// DXT3 alphas: the four 16-bit rows reversed.
inline uint64_t ReverseExplicitAlphaRows(uint64_t w) {
  return (w << 48) | ((w << 16) & 0x0000FFFF00000000u) | ((w >> 16) & 0x00000000FFFF0000u) | (w >> 48);
}
// DXT5 alphas: the endpoints (bits 0..15) stay, the 12-bit rows at bits 16, 28, 40, 52 are
// reversed.
inline uint64_t ReverseInterpolatedAlphaRows(uint64_t w) {
  return (w & 0xFFFFu) | ((w >> 36) & 0x000000000FFF0000u) | ((w >> 12) & 0x000000FFF0000000u) |
         ((w << 12) & 0x000FFF0000000000u) | ((w << 36) & 0xFFF0000000000000u);
}

inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline void StoreWord(uint8_t* p, uint64_t w) { std::memcpy(p, &w, 8); }

// Reverses the four pixel rows of `blocks` consecutive blocks: in place at `p`, or from `src`
// into `dst` (dispatched by the processor, base/OstrelCPUFeatures.h).
template <TS3TCKind Kind>
inline __attribute__((always_inline)) void FlipBlockRows4At(uint8_t* d, const uint8_t* s,
                                                            size_t i) {
  if constexpr (Kind == TS3TCKind::Dxt1) {
    StoreWord(d + 8 * i, ReverseColorRows(LoadWord(s + 8 * i)));
  } else {
    const uint64_t alpha = LoadWord(s + 16 * i);
    StoreWord(d + 16 * i,
              Kind == TS3TCKind::Dxt3 ? ReverseExplicitAlphaRows(alpha) : ReverseInterpolatedAlphaRows(alpha));
    StoreWord(d + 16 * i + 8, ReverseColorRows(LoadWord(s + 16 * i + 8)));
  }
}
#if OSTREL_CPU_DISPATCH
// The same on 32 bytes at a time: the byte moves by one shuffle. For DXT5 the shuffle also
// exchanges the alpha index bytes 2-4 and 5-7 (rows 0-1 with rows 2-3), and the two 12-bit rows
// inside each of those 24-bit halves are then exchanged by shifts. dst may be src.
// `streaming`: the stores go past the caches (dst 32-byte aligned, not src).
template <TS3TCKind Kind>
OSTREL_TARGET_AVX2 void FlipBlockRows4Avx2(uint8_t* dst, const uint8_t* src, size_t blocks, bool streaming = false) {
  constexpr size_t BlockBytes = Kind == TS3TCKind::Dxt1 ? 8 : 16;
  const __m256i order =
      Kind == TS3TCKind::Dxt1
          ? _mm256_setr_epi8(0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12, 0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10,
                             11, 15, 14, 13, 12)
      : Kind == TS3TCKind::Dxt3
          ? _mm256_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 8, 9, 10, 11, 15, 14, 13, 12, 6, 7, 4, 5, 2, 3, 0, 1, 8, 9, 10,
                             11, 15, 14, 13, 12)
          : _mm256_setr_epi8(0, 1, 5, 6, 7, 2, 3, 4, 8, 9, 10, 11, 15, 14, 13, 12, 0, 1, 5, 6, 7, 2, 3, 4, 8, 9, 10,
                             11, 15, 14, 13, 12);
  // DXT5: what stays (the endpoints, the colour words) and the lower row of each half.
  const __m256i keep = _mm256_setr_epi64x(0xFFFF, -1, 0xFFFF, -1),
                lowerRows = _mm256_setr_epi64x(0x000FFF000FFF0000, 0, 0x000FFF000FFF0000, 0);
  const size_t vectors = blocks * BlockBytes / 32;
  for (size_t i = 0; i < vectors; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * i));
    __m256i r = _mm256_shuffle_epi8(v, order);
    if constexpr (Kind == TS3TCKind::Dxt5)
      r = _mm256_or_si256(_mm256_and_si256(r, keep),
                          _mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(r, lowerRows), 12),
                                          _mm256_and_si256(_mm256_srli_epi64(r, 12), lowerRows)));
    if (streaming)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 32 * i), r);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * i), r);
  }
  for (size_t i = vectors * 32 / BlockBytes; i < blocks; ++i) FlipBlockRows4At<Kind>(dst, src, i);
}
#endif

template <TS3TCKind Kind>
struct TFlipBlockRows4Body {
  static OSTREL_KERNEL_BODY void Run(uint8_t* __restrict p, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) FlipBlockRows4At<Kind>(p, p, i);
  }
};
template <TS3TCKind Kind>
struct TFlipCopyBlockRows4Body {
  static OSTREL_KERNEL_BODY void Run(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) FlipBlockRows4At<Kind>(dst, src, i);
  }
};

// FlipBlockRows4At over `blocks` blocks, in place (dst = src) or copying.
template <TS3TCKind Kind>
void FlipBlockRows4(uint8_t* dst, const uint8_t* src, size_t blocks) {
#if OSTREL_CPU_DISPATCH
  if (UseAvx2Kernels()) return FlipBlockRows4Avx2<Kind>(dst, src, blocks);
#endif
  if (dst == src) return TCPUKernel<TFlipBlockRows4Body<Kind>>::Run(dst, blocks);
  TCPUKernel<TFlipCopyBlockRows4Body<Kind>>::Run(dst, src, blocks);
}

template <TS3TCKind Kind, unsigned N>
void FlipBlockRowsT(uint8_t* p, size_t blocks) {
  constexpr size_t BlockBytes = Kind == TS3TCKind::Dxt1 ? 8 : 16;
  if constexpr (N == 4) {
    FlipBlockRows4<Kind>(p, p, blocks);
  } else {
    for (size_t i = 0; i < blocks; ++i, p += BlockBytes) {
      if constexpr (Kind == TS3TCKind::Dxt1) {
        FlipColorRows<N>(p + 4);
      } else {
        if constexpr (Kind == TS3TCKind::Dxt3)
          FlipExplicitAlphaRows<N>(p);
        else
          FlipInterpolatedAlphaRows<N>(p);
        FlipColorRows<N>(p + 12);
      }
    }
  }
}

// Reverses N pixel rows inside each of `blocks` consecutive blocks.
template <TS3TCKind Kind>
void FlipBlocks(uint8_t* p, size_t blocks, unsigned n) {
  switch (n) {
    case 4: FlipBlockRowsT<Kind, 4>(p, blocks); break;
    case 3: FlipBlockRowsT<Kind, 3>(p, blocks); break;
    case 2: FlipBlockRowsT<Kind, 2>(p, blocks); break;
    default: break;
  }
}

// Flips one layer of `blockRows` rows of `blocksX` blocks.
template <TS3TCKind Kind>
void FlipLayer(uint8_t* layer, size_t blocksX, size_t blockRows, uint32_t height) {
  constexpr size_t BlockBytes = Kind == TS3TCKind::Dxt1 ? 8 : 16;
  const size_t rowBytes = blocksX * BlockBytes;
  if (height % 4 != 0) {
    FlipBlocks<Kind>(layer, blocksX, height);  // a single block row of 2 or 3 pixel rows
    return;
  }
  // Exchange block rows from both ends inwards, reversing the pixel rows of each block
  // while the rows are in the cache; the middle row (odd count) is reversed in place.
  for (size_t lower = 0, upper = blockRows - 1; lower < upper; ++lower, --upper) {
    uint8_t* a = layer + lower * rowBytes;
    uint8_t* b = layer + upper * rowBytes;
    std::swap_ranges(a, a + rowBytes, b);
    FlipBlocks<Kind>(a, blocksX, 4);
    FlipBlocks<Kind>(b, blocksX, 4);
  }
  if (blockRows % 2 == 1) FlipBlocks<Kind>(layer + (blockRows / 2) * rowBytes, blocksX, 4);
}

// Reads layer after layer in chunks of whole block rows into a buffer that stays in the
// cache, and copies each block row from there to its mirrored place with the pixel rows of
// its blocks reversed: the image memory is written once. Large reads keep streams over files
// fast.
template <TS3TCKind Kind>
void ReadFlippedS3TC(TStream& stream, uint8_t* data, uint32_t width, uint32_t height, uint32_t depth) {
  constexpr size_t BlockBytes = Kind == TS3TCKind::Dxt1 ? 8 : 16;
  constexpr size_t ChunkBytes = 128 * 1024;
  const size_t blocksX = DivUp(width, 4), blockRows = DivUp(height, 4);
  const size_t rowBytes = blocksX * BlockBytes;
  if (height % 4 != 0) {
    // A single block row of 2 or 3 pixel rows per layer.
    for (uint32_t z = 0; z < depth; ++z) {
      uint8_t* layer = data + z * rowBytes;
      stream.ReadBuffer(layer, int64_t(rowBytes));
      FlipBlocks<Kind>(layer, blocksX, height);
    }
    return;
  }
  // A stream over memory (the usual road: downloads land in one) is read where it lies.
  const size_t total = rowBytes * blockRows * depth;
  if (const uint8_t* bytes = images_internal::MemoryAtPosition(stream, total)) {
    // A large image goes past the caches, as a plain copy of it would.
#if OSTREL_CPU_DISPATCH
    const bool streaming = UseAvx2Kernels() && images_internal::StreamingCopyPays(total) && rowBytes % 32 == 0 &&
                           reinterpret_cast<uintptr_t>(data) % 32 == 0;
#else
    const bool streaming = false;
#endif
    for (uint32_t z = 0; z < depth; ++z) {
      uint8_t* layer = data + z * rowBytes * blockRows;
      for (size_t r = 0; r < blockRows; ++r) {
        uint8_t* to = layer + (blockRows - 1 - r) * rowBytes;
        const uint8_t* from = bytes + (z * blockRows + r) * rowBytes;
#if OSTREL_CPU_DISPATCH
        if (streaming) {
          FlipBlockRows4Avx2<Kind>(to, from, blocksX, true);
          continue;
        }
#endif
        FlipBlockRows4<Kind>(to, from, blocksX);
      }
    }
    if (streaming) images_internal::StreamingCopyDone();
    CheckStreamIntact(stream);  // a file cut short under its mapping gave zeros
    stream.Seek(int64_t(total), TSeekOrigin::soCurrent);
    return;
  }
  const size_t chunkRows = std::min(blockRows * depth, std::max<size_t>(1, ChunkBytes / rowBytes));
  std::vector<uint8_t> chunk(chunkRows * rowBytes);
  for (uint32_t z = 0; z < depth; ++z) {
    uint8_t* layer = data + z * rowBytes * blockRows;
    for (size_t done = 0; done < blockRows;) {
      const size_t rows = std::min(chunkRows, blockRows - done);
      stream.ReadBuffer(chunk.data(), int64_t(rows * rowBytes));
      for (size_t r = 0; r < rows; ++r)
        FlipBlockRows4<Kind>(layer + (blockRows - 1 - done - r) * rowBytes, chunk.data() + r * rowBytes, blocksX);
      done += rows;
    }
  }
}

template <TS3TCKind Kind>
void FlipS3TC(uint8_t* data, uint32_t width, uint32_t height, uint32_t depth) {
  constexpr size_t BlockBytes = Kind == TS3TCKind::Dxt1 ? 8 : 16;
  const size_t blocksX = DivUp(width, 4), blockRows = DivUp(height, 4);
  const size_t layerBytes = blocksX * blockRows * BlockBytes;
  for (uint32_t z = 0; z < depth; ++z) FlipLayer<Kind>(data + z * layerBytes, blocksX, blockRows, height);
}

}  // namespace

const std::array<TTextureCompressionInfo, TextureCompressionCount> TextureCompressionInfos = {{
    Row("DXT1_RGB", false, acNone, false),
    Row("DXT1_RGBA", false, acTest, false),
    Row("DXT3", false, acBlending, false),
    Row("DXT5", false, acBlending, false),
    Row("PVRTC1_4bpp_RGB", true, acNone, false),
    Row("PVRTC1_2bpp_RGB", true, acNone, false),
    Row("PVRTC1_4bpp_RGBA", true, acBlending, false),
    Row("PVRTC1_2bpp_RGBA", true, acBlending, false),
    Row("PVRTC2_4bpp", false, acBlending, false),
    Row("PVRTC2_2bpp", false, acBlending, false),
    Row("ATITC_RGB", false, acNone, false),
    Row("ATITC_RGBA_ExplicitAlpha", false, acBlending, false),
    Row("ATITC_RGBA_InterpolatedAlpha", false, acBlending, false),
    Row("ETC1", true, acNone, true),
    Astc("ASTC_4x4_RGBA"), Astc("ASTC_5x4_RGBA"), Astc("ASTC_5x5_RGBA"), Astc("ASTC_6x5_RGBA"),
    Astc("ASTC_6x6_RGBA"), Astc("ASTC_8x5_RGBA"), Astc("ASTC_8x6_RGBA"), Astc("ASTC_8x8_RGBA"),
    Astc("ASTC_10x5_RGBA"), Astc("ASTC_10x6_RGBA"), Astc("ASTC_10x8_RGBA"), Astc("ASTC_10x10_RGBA"),
    Astc("ASTC_12x10_RGBA"), Astc("ASTC_12x12_RGBA"),
    Astc("ASTC_4x4_SRGB8_ALPHA8"), Astc("ASTC_5x4_SRGB8_ALPHA8"), Astc("ASTC_5x5_SRGB8_ALPHA8"),
    Astc("ASTC_6x5_SRGB8_ALPHA8"), Astc("ASTC_6x6_SRGB8_ALPHA8"), Astc("ASTC_8x5_SRGB8_ALPHA8"),
    Astc("ASTC_8x6_SRGB8_ALPHA8"), Astc("ASTC_8x8_SRGB8_ALPHA8"), Astc("ASTC_10x5_SRGB8_ALPHA8"),
    Astc("ASTC_10x6_SRGB8_ALPHA8"), Astc("ASTC_10x8_SRGB8_ALPHA8"), Astc("ASTC_10x10_SRGB8_ALPHA8"),
    Astc("ASTC_12x10_SRGB8_ALPHA8"), Astc("ASTC_12x12_SRGB8_ALPHA8"),
}};

TDecompressTextureFunction DecompressTextureHook = nullptr;

std::string_view TextureCompressionToString(TTextureCompression c) { return TextureCompressionInfo(c).Name; }

TTextureCompression StringToTextureCompression(std::string_view s) {
  const std::string lower = LowerCase(s);
  for (size_t i = 0; i < TextureCompressionCount; ++i)
    if (LowerCase(TextureCompressionInfos[i].Name) == lower) return static_cast<TTextureCompression>(i);
  throw Exception(Format("Invalid texture compression name \"%s\"", s));
}

uint64_t GPUCompressedDataSize(uint32_t width, uint32_t height, uint32_t depth, TTextureCompression c) {
  const TBlockLayout& layout = BlockLayouts[static_cast<size_t>(c)];
  if (layout.BitsPerPixel != 0) {
    const uint64_t minWidth = layout.BitsPerPixel == 4 ? 8 : 16;
    const uint64_t bits = Product(std::max<uint64_t>(width, minWidth), depth, std::max<uint64_t>(height, 8),
                                  layout.BitsPerPixel);
    if (bits == UINT64_MAX) return UINT64_MAX;
    return std::max<uint64_t>(32, (bits + 7) / 8);
  }
  return Product(DivUp(width, layout.BlockWidth), depth, DivUp(height, layout.BlockHeight), layout.BlockBytes);
}

uint64_t CheckCompressedImageByteSize(uint32_t width, uint32_t height, uint32_t depth, TTextureCompression c) {
  const uint64_t bytes = width == 0 || height == 0 || depth == 0 ? 0 : GPUCompressedDataSize(width, height, depth, c);
  const uint64_t limit = images_internal::ImageByteLimit();
  if (bytes > limit)
    throw EInvalidImageFormat(Format(
        "Image too large: %u x %u x %u pixels compressed as %s take %u bytes, above the limit of %u bytes", width,
        height, depth, TextureCompressionToString(c), bytes, limit));
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// TGPUCompressedImage

TGPUCompressedImage::TGPUCompressedImage(uint32_t width, uint32_t height, uint32_t depth,
                                         TTextureCompression compression)
    : FCompression(compression) {
  if (width == 0 || height == 0 || depth == 0) {
    ReplacePixels(nullptr, width, height, depth);
    return;
  }
  const uint64_t bytes = GPUCompressedDataSize(width, height, depth, compression);
  const uint64_t limit = images_internal::ImageByteLimit();
  if (bytes > limit)
    throw EImageOutOfMemory(Format(
        "Out of memory: an image of %u x %u x %u pixels compressed as %s takes %u bytes, above the limit of %u bytes",
        width, height, depth, TextureCompressionToString(compression), bytes, limit));
  ReplacePixels(AllocatePixelMemory(static_cast<size_t>(bytes)), width, height, depth);
  FDataSize = static_cast<uint32_t>(bytes);
}

bool TGPUCompressedImage::HasAlpha() const { return TextureCompressionInfo(FCompression).AlphaChannel != acNone; }

TAlphaChannel TGPUCompressedImage::AlphaChannel(uint8_t) const {
  return TextureCompressionInfo(FCompression).AlphaChannel;
}

std::unique_ptr<TEncodedImage> TGPUCompressedImage::CreateCopy() const { return MakeCopy(); }

std::unique_ptr<TGPUCompressedImage> TGPUCompressedImage::MakeCopy() const {
  auto result = std::make_unique<TGPUCompressedImage>(FWidth, FHeight, FDepth, FCompression);
  if (FRawPixels) std::memcpy(result->FRawPixels.get(), FRawPixels.get(), FDataSize);
  result->FURL = FURL;
  return result;
}

namespace {

// The S3TC kind of a compression whose data can be flipped as its sizes say; false for the
// other compressions and for data with nothing to flip. Logs the warning of heights that
// cannot be flipped.
bool FlippableS3TC(const TGPUCompressedImage& image, TS3TCKind& kind) {
  switch (image.Compression()) {
    case tcDxt1_RGB:
    case tcDxt1_RGBA: kind = TS3TCKind::Dxt1; break;
    case tcDxt3: kind = TS3TCKind::Dxt3; break;
    case tcDxt5: kind = TS3TCKind::Dxt5; break;
    default: return false;
  }
  if (image.IsEmpty() || image.Height() == 1) return false;
  if (image.Height() % 4 != 0 && image.Height() > 3) {
    LogWarning("S3TC", Format("Cannot flip image compressed with S3TC when image height is not a multiple of 4 "
                              "(or 1, 2, 3). Image height is %d",
                              image.Height()));
    return false;
  }
  // The block layout must fill the data exactly (the transitional constructor takes any size).
  return image.Size() >= GPUCompressedDataSize(image.Width(), image.Height(), image.Depth(), image.Compression());
}

}  // namespace

namespace {

// --- Decoding S3TC on the processor -------------------------------------------------------

// The 5-6-5 colour widened to 8 bits per channel by bit replication.
void Rgb565(uint16_t c, uint8_t out[3]) {
  const unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
  out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
  out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The 16 RGBA pixels of one colour block (row by row, top row first). `threeColorMode`
// allows DXT1's mode with black (transparent when `punchThrough`) for color0 <= color1.
void DecodeColorBlock(const uint8_t* block, bool threeColorMode, bool punchThrough, uint8_t out[16][4]) {
  const uint16_t c0 = Le16(block), c1 = Le16(block + 2);
  uint8_t palette[4][4];
  Rgb565(c0, palette[0]);
  Rgb565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  const bool four = !threeColorMode || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    const unsigned a = palette[0][ch], b = palette[1][ch];
    if (four) {
      palette[2][ch] = static_cast<uint8_t>((2 * a + b) / 3);
      palette[3][ch] = static_cast<uint8_t>((a + 2 * b) / 3);
    } else {
      palette[2][ch] = static_cast<uint8_t>((a + b) / 2);
      palette[3][ch] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = (!four && punchThrough) ? 0 : 255;
  const uint32_t indices = Le32(block + 4);
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], palette[(indices >> (2 * i)) & 3], 4);
}

// DXT3: sixteen 4-bit alphas.
void DecodeExplicitAlpha(const uint8_t* block, uint8_t out[16][4]) {
  for (int i = 0; i < 16; ++i) {
    const unsigned a = (block[i / 2] >> (4 * (i % 2))) & 15;
    out[i][3] = static_cast<uint8_t>(a * 17);
  }
}

// DXT5: two end points and sixteen 3-bit indices into 8 (or 6 and 0, 255) values.
void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t out[16][4]) {
  const unsigned a0 = block[0], a1 = block[1];
  uint8_t values[8] = {uint8_t(a0), uint8_t(a1)};
  if (a0 > a1) {
    for (unsigned i = 2; i < 8; ++i) values[i] = static_cast<uint8_t>(((8 - i) * a0 + (i - 1) * a1) / 7);
  } else {
    for (unsigned i = 2; i < 6; ++i) values[i] = static_cast<uint8_t>(((6 - i) * a0 + (i - 1) * a1) / 5);
    values[6] = 0;
    values[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][3] = values[(bits >> (3 * i)) & 7];
}

}  // namespace

namespace images_internal {

const uint8_t* MemoryAtPosition(TStream& stream, size_t count) {
  const uint8_t* memory = nullptr;
  if (auto* m = dynamic_cast<TMemoryStream*>(&stream))
    memory = m->Memory();
  else if (auto* s = dynamic_cast<TStringStream*>(&stream))
    memory = reinterpret_cast<const uint8_t*>(s->DataString().data());
  if (!memory) return nullptr;
  const int64_t position = stream.Position(), size = stream.Size();
  if (position < 0 || position > size || uint64_t(size - position) < count) return nullptr;
  return memory + position;
}

bool S3TCFlipInexact(const TGPUCompressedImage& image) {
  const TTextureCompression c = image.Compression();
  const bool s3tc = c == tcDxt1_RGB || c == tcDxt1_RGBA || c == tcDxt3 || c == tcDxt5;
  return s3tc && image.Height() > 4 && image.Height() % 4 != 0;
}

std::unique_ptr<TOstrelImage> DecodeS3TCTopRowFirst(const TGPUCompressedImage& image) {
  const TTextureCompression c = image.Compression();
  if (c != tcDxt1_RGB && c != tcDxt1_RGBA && c != tcDxt3 && c != tcDxt5)
    throw ECannotDecompressTexture(Format("Cannot decompress texture compressed with %s on the processor",
                                          TextureCompressionToString(c)));
  const uint32_t w = image.Width(), h = image.Height(), d = image.Depth();
  std::unique_ptr<TOstrelImage> result;
  if (c == tcDxt1_RGB)
    result = std::make_unique<TRGBImage>(w, h, d);
  else
    result = std::make_unique<TRGBAlphaImage>(w, h, d);
  result->SetURL(image.URL());
  if (image.IsEmpty()) return result;
  const size_t blockBytes = (c == tcDxt1_RGB || c == tcDxt1_RGBA) ? 8 : 16;
  const size_t blocksX = DivUp(w, 4), blockRows = DivUp(h, 4);
  // The data must hold every block (the transitional constructor takes any size).
  if (image.Size() < blocksX * blockRows * d * blockBytes)
    throw ECannotDecompressTexture("Cannot decompress texture: its S3TC data is shorter than its size needs");
  const uint32_t pixelSize = result->PixelSize();
  const uint8_t* block = image.RawPixels();
  uint8_t pixels[16][4];
  for (uint32_t z = 0; z < d; ++z)
    for (size_t by = 0; by < blockRows; ++by)
      for (size_t bx = 0; bx < blocksX; ++bx, block += blockBytes) {
        const uint8_t* color = blockBytes == 16 ? block + 8 : block;
        DecodeColorBlock(color, blockBytes == 8, c == tcDxt1_RGBA, pixels);
        if (c == tcDxt3) DecodeExplicitAlpha(block, pixels);
        if (c == tcDxt5) DecodeInterpolatedAlpha(block, pixels);
        for (uint32_t j = 0; j < 4; ++j) {
          const uint64_t fileRow = by * 4 + j;
          if (fileRow >= h) break;
          auto* row = static_cast<uint8_t*>(result->RowPtr(static_cast<uint32_t>(h - 1 - fileRow), z));
          for (uint32_t i = 0; i < 4; ++i) {
            const uint64_t x = bx * 4 + i;
            if (x >= w) break;
            std::memcpy(row + x * pixelSize, pixels[j * 4 + i], pixelSize);
          }
        }
      }
  return result;
}

}  // namespace images_internal

void TGPUCompressedImage::FlipVertical() {
  TS3TCKind kind;
  if (!FlippableS3TC(*this, kind)) return;
  uint8_t* data = FRawPixels.get();
  switch (kind) {
    case TS3TCKind::Dxt1: FlipS3TC<TS3TCKind::Dxt1>(data, FWidth, FHeight, FDepth); break;
    case TS3TCKind::Dxt3: FlipS3TC<TS3TCKind::Dxt3>(data, FWidth, FHeight, FDepth); break;
    case TS3TCKind::Dxt5: FlipS3TC<TS3TCKind::Dxt5>(data, FWidth, FHeight, FDepth); break;
  }
}

void TGPUCompressedImage::ReadFlipped(TStream& stream) {
  TS3TCKind kind;
  uint8_t* data = FRawPixels.get();
  if (!FlippableS3TC(*this, kind)) {
    stream.ReadBuffer(data, FDataSize);
    return;
  }
  if (FDataSize != GPUCompressedDataSize(FWidth, FHeight, FDepth, FCompression)) {
    stream.ReadBuffer(data, FDataSize);
    FlipVertical();
    return;
  }
  switch (kind) {
    case TS3TCKind::Dxt1: ReadFlippedS3TC<TS3TCKind::Dxt1>(stream, data, FWidth, FHeight, FDepth); break;
    case TS3TCKind::Dxt3: ReadFlippedS3TC<TS3TCKind::Dxt3>(stream, data, FWidth, FHeight, FDepth); break;
    case TS3TCKind::Dxt5: ReadFlippedS3TC<TS3TCKind::Dxt5>(stream, data, FWidth, FHeight, FDepth); break;
  }
}

std::unique_ptr<TOstrelImage> TGPUCompressedImage::Decompress() const {
  if (!DecompressTextureHook)
    throw ECannotDecompressTexture("Cannot decompress GPU-compressed texture: no decompressor initialized");
  std::unique_ptr<TOstrelImage> result = DecompressTextureHook(*this);
  if (!result) throw ECannotDecompressTexture("Cannot decompress texture: the decompressor returned no image");
  return result;
}

}  // namespace ostrel
