// The DDS (DirectDraw Surface) reader and writer of the composite images, and the DDS row of
// the image format registry (its first image).
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/OstrelCPUFeatures.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImagesCodecs.h"
#include "images/OstrelImagesInternal.h"

#if OSTREL_CPU_DISPATCH
#include <immintrin.h>
#endif

namespace ostrel {

using enum TTextureCompression;
using TDDSCubeMapSide = TCompositeImage::TDDSCubeMapSide;
using TDDSCubeMapSides = TCompositeImage::TDDSCubeMapSides;

namespace {

static_assert(std::endian::native == std::endian::little, "the DDS records are read as they are stored");

constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                   DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000,
                   DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_PALETTEINDEXED8 = 0x20, DDPF_RGB = 0x40,
                   DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000;
// The caps 2 bit of each DDS side, in DDS order.
constexpr uint32_t DDSCAPS2_SIDES[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

constexpr uint32_t DxgiFormatR8G8B8A8Unorm = 28;

struct TDDSPixelFormat {
  uint32_t Size, Flags, FourCC, RGBBitCount, RBitMask, GBitMask, BBitMask, ABitMask;
};

struct TDDSHeader {
  uint32_t Size, Flags, Height, Width, PitchOrLinearSize, Depth, MipMapCount;
  uint32_t Reserved1[11];
  TDDSPixelFormat PixelFormat;
  uint32_t Caps1, Caps2, Caps3, Caps4, Reserved2;
};
static_assert(sizeof(TDDSPixelFormat) == 32 && sizeof(TDDSHeader) == 124);

struct TDX10Header {
  uint32_t DxgiFormat, ResourceDimension, MiscFlag, ArraySize, MiscFlags2;
};
static_assert(sizeof(TDX10Header) == 20);

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

std::string FourCCText(uint32_t fourCC) {
  const char chars[4] = {char(fourCC & 0xFF), char((fourCC >> 8) & 0xFF), char((fourCC >> 16) & 0xFF),
                         char(fourCC >> 24)};
  return PrintableString(std::string_view(chars, 4));
}

// One output byte of the mask reader as steps on a pixel value v (TDDSRowReader::Shifts):
// t := (((v and Mask) >> Down) * Repeat) >> Up, then t or Const. A channel of 8 bits or more
// takes its top 8 bits (Down brings the mask's highest bit to bit 7; Repeat 1, Up 0). A
// narrower channel of N bits is brought down to bit 0 and repeated c = ceil(8 / N) times side
// by side (Repeat = 1 + 2^N + ... + 2^((c - 1) N), the copies do not overlap), of which the top
// 8 bits stay (Up = c N - 8). A missing channel is 0; Const is 255 for the luminance of pure
// alpha pixels.
struct TMaskShifts {
  uint32_t Mask = 0, Down = 0, Repeat = 1, Up = 0, Const = 0;
};

inline uint32_t ApplyMaskShifts(uint32_t v, const TMaskShifts& c) {
  return ((((v & c.Mask) >> c.Down) * c.Repeat) >> c.Up) | c.Const;
}

// The channels written per pixel, in output order (1 to 4 bytes).
struct TMaskLayout {
  uint32_t Count = 0;
  TMaskShifts Channels[4];
  // The kernels' aligned stores go past the caches (a large image).
  bool Streaming = false;
};

#if OSTREL_CPU_DISPATCH
// Stores of whole vectors at 16- or 32-byte aligned places, past the caches when `streaming`.
OSTREL_TARGET_AVX2 inline void Store32(uint8_t* out, __m256i v, bool streaming) {
  if (streaming)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}
OSTREL_TARGET_AVX2 inline void Store16(uint8_t* out, __m128i v, bool streaming) {
  if (streaming)
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}
#endif

// A row of `width` pixels of InSize bytes decoded to OutSize bytes each (dispatched by the
// processor, base/OstrelCPUFeatures.h). `in` has 4 readable bytes past the row.
template <uint32_t InSize, uint32_t OutSize>
struct TMaskedRowBody {
  static OSTREL_KERNEL_BODY void Run(const uint8_t* __restrict in, uint8_t* __restrict out, uint32_t width,
                                     const TMaskLayout& layout) {
    TMaskShifts c[OutSize];
    for (uint32_t k = 0; k < OutSize; ++k) c[k] = layout.Channels[k];
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v = 0;
      if constexpr (InSize == 3) {
        std::memcpy(&v, in + 3 * size_t(x), 4);
        v &= 0xFFFFFFu;
      } else {
        std::memcpy(&v, in + InSize * size_t(x), InSize);
      }
      for (uint32_t k = 0; k < OutSize; ++k) out[OutSize * size_t(x) + k] = uint8_t(ApplyMaskShifts(v, c[k]));
    }
  }
};

#if OSTREL_CPU_DISPATCH
// Sixteen pixels per step, each channel of them in a 16-bit lane: (v and Mask) >> Down is at
// most 255 for every layout (a channel of 8 bits or more is brought down to its top 8 bits,
// a narrower one to bit 0), Repeat is below 256, so the product stays below 2^16 and the
// rule of ApplyMaskShifts holds bit for bit in 16 bits. Pixels of 1 and 2 bytes are widened
// to 16 bits (a mask truncated to 16 bits keeps the same bits of them); pixels of 3 and 4
// bytes take the first two steps in 32 bits and are packed, in pixel order, to 16.
// TMaskShifts as vectors, made once per row.
struct TMaskShiftVectors {
  __m256i Mask16, Mask32, Repeat;
  __m128i Down, Up;
  OSTREL_TARGET_AVX2 explicit TMaskShiftVectors(const TMaskShifts& c)
      : Mask16(_mm256_set1_epi16(int16_t(c.Mask))), Mask32(_mm256_set1_epi32(int(c.Mask))),
        Repeat(_mm256_set1_epi16(int16_t(c.Repeat))),
        Down(_mm_cvtsi32_si128(int(c.Down))), Up(_mm_cvtsi32_si128(int(c.Up))) {}
  TMaskShiftVectors() = default;
};

template <uint32_t InSize>
struct TMaskedPixels16;

template <>
struct TMaskedPixels16<1> {
  __m256i V;
  OSTREL_TARGET_AVX2 explicit TMaskedPixels16(const uint8_t* in)
      : V(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)))) {}
  OSTREL_TARGET_AVX2 __m256i Bits(const TMaskShiftVectors& c) const {
    return _mm256_srl_epi16(_mm256_and_si256(V, c.Mask16), c.Down);
  }
};

template <>
struct TMaskedPixels16<2> {
  __m256i V;
  OSTREL_TARGET_AVX2 explicit TMaskedPixels16(const uint8_t* in)
      : V(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))) {}
  OSTREL_TARGET_AVX2 __m256i Bits(const TMaskShiftVectors& c) const {
    return _mm256_srl_epi16(_mm256_and_si256(V, c.Mask16), c.Down);
  }
};

// Pixels 0-3 and 8-11 in A, 4-7 and 12-15 in B: the in-lane pack of the two gives pixel order.
struct TMaskedPixels16Wide {
  __m256i A, B;
  OSTREL_TARGET_AVX2 __m256i Bits(const TMaskShiftVectors& c) const {
    return _mm256_packus_epi32(_mm256_srl_epi32(_mm256_and_si256(A, c.Mask32), c.Down),
                               _mm256_srl_epi32(_mm256_and_si256(B, c.Mask32), c.Down));
  }
};

template <>
struct TMaskedPixels16<3> : TMaskedPixels16Wide {
  // 52 bytes read: the row has 4 readable bytes after it.
  OSTREL_TARGET_AVX2 explicit TMaskedPixels16(const uint8_t* in) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    A = _mm256_shuffle_epi8(_mm256_setr_m128i(load(in), load(in + 24)), spread);
    B = _mm256_shuffle_epi8(_mm256_setr_m128i(load(in + 12), load(in + 36)), spread);
  }
};

template <>
struct TMaskedPixels16<4> : TMaskedPixels16Wide {
  OSTREL_TARGET_AVX2 explicit TMaskedPixels16(const uint8_t* in) {
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    A = _mm256_setr_m128i(load(in), load(in + 32));
    B = _mm256_setr_m128i(load(in + 16), load(in + 48));
  }
};

// Without Const: the constants are or-ed into the packed output words.
OSTREL_TARGET_AVX2 inline __m256i FinishMaskShifts16(__m256i bits, const TMaskShiftVectors& c) {
  return _mm256_srl_epi16(_mm256_mullo_epi16(bits, c.Repeat), c.Up);
}

// The rest of the row goes through TMaskedRowBody. The stores of a step are 16 * OutSize
// bytes of whole vectors, aligned for streaming where the row starts on a 32-byte boundary.
template <uint32_t InSize, uint32_t OutSize>
OSTREL_TARGET_AVX2 void MaskedRowAvx2(const uint8_t* __restrict in, uint8_t* __restrict out, uint32_t width,
                                      const TMaskLayout& layout) {
  const __m256i squeeze3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                            6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const bool streaming = layout.Streaming && reinterpret_cast<uintptr_t>(out) % 32 == 0;
  TMaskShiftVectors shifts[OutSize];
  for (uint32_t k = 0; k < OutSize; ++k) shifts[k] = TMaskShiftVectors(layout.Channels[k]);
  // The constants of output bytes 0-1 and 2-3 as 16-bit words (for one output byte: byte 0).
  uint32_t words[2] = {0, 0};
  for (uint32_t k = 0; k < OutSize; ++k) words[k / 2] |= layout.Channels[k].Const << (8 * (k % 2));
  const bool constants = words[0] != 0 || words[1] != 0;
  const __m256i lowConstants = _mm256_set1_epi16(int16_t(words[0])),
                highConstants = _mm256_set1_epi16(int16_t(words[1]));
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16, in += 16 * InSize, out += 16 * OutSize) {
    const TMaskedPixels16<InSize> pixels(in);
    __m256i c[OutSize];
    for (uint32_t k = 0; k < OutSize; ++k) c[k] = FinishMaskShifts16(pixels.Bits(shifts[k]), shifts[k]);
    if constexpr (OutSize == 1) {
      if (constants) c[0] = _mm256_or_si256(c[0], lowConstants);
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(c[0], c[0]), _MM_SHUFFLE(3, 1, 2, 0));
      Store16(out, _mm256_castsi256_si128(packed), streaming);
    } else if constexpr (OutSize == 2) {
      __m256i w = _mm256_or_si256(c[0], _mm256_slli_epi16(c[1], 8));
      if (constants) w = _mm256_or_si256(w, lowConstants);
      Store32(out, w, streaming);
    } else {
      __m256i low = _mm256_or_si256(c[0], _mm256_slli_epi16(c[1], 8));
      __m256i high = OutSize == 4 ? _mm256_or_si256(c[2], _mm256_slli_epi16(c[OutSize - 1], 8)) : c[2];
      if (constants) {
        low = _mm256_or_si256(low, lowConstants);
        high = _mm256_or_si256(high, highConstants);
      }
      // Pixels 0-3 and 8-11, then 4-7 and 12-15.
      const __m256i p0 = _mm256_unpacklo_epi16(low, high), p1 = _mm256_unpackhi_epi16(low, high);
      if constexpr (OutSize == 4) {
        Store32(out, _mm256_permute2x128_si256(p0, p1, 0x20), streaming);
        Store32(out + 32, _mm256_permute2x128_si256(p0, p1, 0x31), streaming);
      } else {
        // Four pixels in the first three 32-bit words of each half: pixels 0-3 and 8-11 in q0,
        // 4-7 and 12-15 in q1; their 48 bytes gathered word by word.
        const __m256i q0 = _mm256_shuffle_epi8(p0, squeeze3), q1 = _mm256_shuffle_epi8(p1, squeeze3);
        const __m256i a = _mm256_permutevar8x32_epi32(q0, _mm256_setr_epi32(0, 1, 2, 0, 0, 0, 4, 5));
        const __m256i b = _mm256_permutevar8x32_epi32(q1, _mm256_setr_epi32(0, 0, 0, 0, 1, 2, 0, 0));
        const __m256i c2 = _mm256_permutevar8x32_epi32(q0, _mm256_setr_epi32(6, 0, 0, 0, 0, 0, 0, 0));
        const __m256i d = _mm256_permutevar8x32_epi32(q1, _mm256_setr_epi32(0, 4, 5, 6, 0, 0, 0, 0));
        const __m256i first = _mm256_blend_epi32(a, b, 0x38), last = _mm256_blend_epi32(c2, d, 0x0E);
        Store16(out, _mm256_castsi256_si128(first), streaming);
        Store16(out + 16, _mm256_extracti128_si256(first, 1), streaming);
        Store16(out + 32, _mm256_castsi256_si128(last), streaming);
      }
    }
  }
  TMaskedRowBody<InSize, OutSize>::Run(in, out, width - x, layout);
}

// Pixels of 3 or 4 bytes in 32-bit lanes, their 8 pixels' 3 or 4 output bytes gathered in
// those lanes; a 3-byte row reads 4 bytes past its last block.
template <uint32_t InSize>
OSTREL_TARGET_AVX2 inline __m256i LoadPixels8(const uint8_t* in) {
  if constexpr (InSize == 3) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(_mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12))),
                               spread);
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  }
}

// 4-byte output streams where `streaming` (32-byte aligned), 3-byte output is stored plainly.
template <uint32_t OutSize>
OSTREL_TARGET_AVX2 inline void StorePixels8(uint8_t* out, __m256i pixels, bool streaming) {
  if constexpr (OutSize == 4) {
    Store32(out, pixels, streaming);
  } else {
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                             8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, squeeze),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
  }
}

// Eight pixels of 3 or 4 bytes per step into 3 or 4 output bytes, each pixel in a 32-bit
// lane: a channel of 8 bits or more, (v and Mask) >> Down, goes to its output byte k by one
// shift of v and a mask ((Mask >> Down) << 8k); a narrower one takes the whole rule and a
// shift to its byte.
template <uint32_t InSize, uint32_t OutSize>
OSTREL_TARGET_AVX2 void MaskedRow32Avx2(const uint8_t* __restrict in, uint8_t* __restrict out, uint32_t width,
                                        const TMaskLayout& layout) {
  bool wide[OutSize], left[OutSize];
  __m128i shift[OutSize], up[OutSize];
  __m256i mask[OutSize], repeat[OutSize];
  uint32_t constants = 0;
  for (uint32_t k = 0; k < OutSize; ++k) {
    const TMaskShifts& c = layout.Channels[k];
    constants |= c.Const << (8 * k);
    wide[k] = c.Repeat == 1 && c.Up == 0;
    left[k] = wide[k] && c.Down < 8 * k;
    shift[k] = _mm_cvtsi32_si128(int(!wide[k] ? c.Down : left[k] ? 8 * k - c.Down : c.Down - 8 * k));
    mask[k] = _mm256_set1_epi32(int(wide[k] ? (c.Mask >> c.Down) << (8 * k) : c.Mask));
    repeat[k] = _mm256_set1_epi32(int(c.Repeat));
    up[k] = _mm_cvtsi32_si128(int(c.Up));
  }
  const __m256i constant = _mm256_set1_epi32(int(constants));
  const bool streaming = layout.Streaming && reinterpret_cast<uintptr_t>(out) % 32 == 0;
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8, in += 8 * InSize, out += 8 * OutSize) {
    const __m256i v = LoadPixels8<InSize>(in);
    __m256i bytes = constant;
    for (uint32_t k = 0; k < OutSize; ++k) {
      __m256i t;
      if (wide[k]) {
        t = _mm256_and_si256(left[k] ? _mm256_sll_epi32(v, shift[k]) : _mm256_srl_epi32(v, shift[k]), mask[k]);
      } else {
        t = _mm256_srl_epi32(_mm256_and_si256(v, mask[k]), shift[k]);
        // t and Repeat are below 256 and their product below 2^16: the 16-bit multiply gives it.
        t = _mm256_srl_epi32(_mm256_mullo_epi16(t, repeat[k]), up[k]);
        t = _mm256_slli_epi32(t, int(8 * k));
      }
      bytes = _mm256_or_si256(bytes, t);
    }
    StorePixels8<OutSize>(out, bytes, streaming);
  }
  TMaskedRowBody<InSize, OutSize>::Run(in, out, width - x, layout);
}

// Whether every output byte of `layout` is a whole byte of the 4-byte pixel (or none), each
// such byte's index in `source` (-1: none).
bool WholeBytes(const TMaskLayout& layout, int (&source)[4]) {
  for (uint32_t k = 0; k < layout.Count; ++k) {
    const TMaskShifts& c = layout.Channels[k];
    source[k] = -1;
    if (c.Mask == 0) continue;
    if (c.Repeat != 1 || c.Up != 0 || c.Down % 8 != 0 || ((c.Mask >> c.Down) & 0xFF) != 0xFF) return false;
    source[k] = int(c.Down / 8);
  }
  return true;
}

// Layouts of WholeBytes: eight 4-byte pixels per byte shuffle.
template <uint32_t OutSize>
OSTREL_TARGET_AVX2 void MaskedBytesRowAvx2(const uint8_t* __restrict in, uint8_t* __restrict out, uint32_t width,
                                           const TMaskLayout& layout) {
  int source[4];
  WholeBytes(layout, source);
  alignas(32) int8_t order[32], constants[32];
  for (uint32_t b = 0; b < 32; ++b) {
    const uint32_t p = (b % 16) / 4, k = b % 4;  // pixel in the 16-byte lane, output byte
    order[b] = k < OutSize && source[k] >= 0 ? int8_t(4 * p + uint32_t(source[k])) : int8_t(-128);
    constants[b] = k < OutSize ? int8_t(layout.Channels[k].Const) : 0;
  }
  const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
  const __m256i constant = _mm256_load_si256(reinterpret_cast<const __m256i*>(constants));
  const bool streaming = layout.Streaming && reinterpret_cast<uintptr_t>(out) % 32 == 0;
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8, in += 32, out += 8 * OutSize)
    StorePixels8<OutSize>(
        out,
        _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), shuffle),
                        constant),
        streaming);
  TMaskedRowBody<4, OutSize>::Run(in, out, width - x, layout);
}
#endif

using TMaskedRowFunction = void (*)(const uint8_t*, uint8_t*, uint32_t, const TMaskLayout&);

template <uint32_t InSize, uint32_t OutSize>
TMaskedRowFunction MaskedRowFunctionOf([[maybe_unused]] const TMaskLayout& layout) {
#if OSTREL_CPU_DISPATCH
  if (UseAvx2Kernels()) {
    if constexpr (InSize >= 3 && OutSize >= 3) {
      int source[4];
      if (InSize == 4 && WholeBytes(layout, source)) return &MaskedBytesRowAvx2<OutSize>;
      return &MaskedRow32Avx2<InSize, OutSize>;
    }
    return &MaskedRowAvx2<InSize, OutSize>;
  }
#endif
  return [](const uint8_t* in, uint8_t* out, uint32_t width, const TMaskLayout& layout) {
    TMaskedRowBody<InSize, OutSize>::Run(in, out, width, layout);
  };
}

template <uint32_t InSize>
TMaskedRowFunction MaskedRowFunctionOf(const TMaskLayout& layout) {
  switch (layout.Count) {
    case 1: return MaskedRowFunctionOf<InSize, 1>(layout);
    case 2: return MaskedRowFunctionOf<InSize, 2>(layout);
    case 3: return MaskedRowFunctionOf<InSize, 3>(layout);
    default: return MaskedRowFunctionOf<InSize, 4>(layout);
  }
}

// Reads rows of any uncompressed pixel format of up to 32 bits and gives each pixel's
// channels as bytes, from the masks of the pixel format.
class TDDSRowReader {
public:
  // Raises EInvalidDDS for pixels of more than 32 bits.
  static void CheckPixelSize(const TDDSPixelFormat& pixelFormat) {
    if (pixelFormat.RGBBitCount / 8 > 4)
      throw EInvalidDDS(Format("Unsupported DDS pixel format: more than 32 bits per pixel (RGBitCount is %d). "
                               "Please report with sample image",
                               pixelFormat.RGBBitCount));
  }

  TDDSRowReader(const TDDSPixelFormat& pixelFormat, uint32_t width, uint32_t rowBytePadding)
      : FRowBytePadding(rowBytePadding), FPixelSize(pixelFormat.RGBBitCount / 8) {
    CheckPixelSize(pixelFormat);
    FRowByteSize = size_t(FPixelSize) * width;
    // The row kernels read 4 bytes past the row.
    FRow.assign(FRowByteSize + 4, 0);
    const uint32_t masks[4] = {pixelFormat.RBitMask, pixelFormat.GBitMask, pixelFormat.BBitMask,
                               pixelFormat.ABitMask};
    for (int i = 0; i < 4; ++i) {
      TChannel& c = FChannels[i];
      c.Mask = masks[i];
      if (c.Mask == 0) continue;
      const int high = 31 - std::countl_zero(c.Mask), low = std::countr_zero(c.Mask);
      c.ShiftToBit7 = 24 - std::countl_zero(c.Mask);
      c.ShiftToBit0 = low;
      c.Length = high - low + 1;
    }
  }

  // The 8-bit value of channel 0..3 (red, green, blue, alpha), as the shift steps of the row
  // kernels. A channel without mask gives 0. A channel of 8 bits or more gives its top 8 bits
  // (its highest bit is at 7 or above, so the shift to bit 7 is never a left shift); a narrower
  // one is widened by repeating its bits below themselves, so that 0 stays 0 and all ones
  // become 255 (5-bit 31 -> 255, 4-bit 1 -> 17, 5-bit 16 -> 132).
  TMaskShifts Shifts(int channel) const {
    const TChannel& c = FChannels[channel];
    TMaskShifts s;
    s.Mask = c.Mask;
    if (c.Mask == 0) return s;
    if (c.Length >= 8) {
      s.Down = uint32_t(c.ShiftToBit7);
      return s;
    }
    const uint32_t n = uint32_t(c.Length), copies = (8 + n - 1) / n;
    s.Down = uint32_t(c.ShiftToBit0);
    s.Repeat = 0;
    for (uint32_t i = 0; i < copies; ++i) s.Repeat |= 1u << (i * n);
    s.Up = copies * n - 8;
    return s;
  }

  // Reads one row (and skips the padding after it) and writes layout.Count bytes per pixel to
  // `out` through `row`, the kernel RowFunction chose for this pixel size and layout.
  void ReadRow(TStream& stream, uint8_t* out, TMaskedRowFunction row, const TMaskLayout& layout) {
    stream.ReadBuffer(FRow.data(), int64_t(FRowByteSize));
    if (FRowBytePadding) stream.Seek(FRowBytePadding, TSeekOrigin::soCurrent);
    row(FRow.data(), out, uint32_t(FRowByteSize / FPixelSize), layout);
  }

  // The same for a row at `from` in memory, of which `readable` bytes may be read: the
  // kernel runs on the bytes where they lie when 4 more follow the row, else on a copy.
  void DecodeRow(const uint8_t* from, size_t readable, uint8_t* out, TMaskedRowFunction row,
                 const TMaskLayout& layout) {
    if (readable < FRowByteSize + 4) {
      std::memcpy(FRow.data(), from, FRowByteSize);
      from = FRow.data();
    }
    row(from, out, uint32_t(FRowByteSize / FPixelSize), layout);
  }

  size_t RowByteSize() const { return FRowByteSize; }

  // The row kernel for this pixel size and `layout`.
  TMaskedRowFunction RowFunction(const TMaskLayout& layout) const {
    switch (FPixelSize) {
      case 1: return MaskedRowFunctionOf<1>(layout);
      case 2: return MaskedRowFunctionOf<2>(layout);
      case 3: return MaskedRowFunctionOf<3>(layout);
      default: return MaskedRowFunctionOf<4>(layout);
    }
  }

private:
  struct TChannel {
    uint32_t Mask = 0;
    int ShiftToBit7 = 0, ShiftToBit0 = 0, Length = 0;
  };
  uint32_t FRowBytePadding;
  uint32_t FPixelSize;
  size_t FRowByteSize = 0;
  std::vector<uint8_t> FRow;
  TChannel FChannels[4];
};

// How uncompressed pixels are interpreted.
enum class TUncompressedKind { Colour, Luminance, PureAlpha };

// How the rows of a fast path are fixed after copying.
enum class TRowFix { None, SwapRedBlue };

// Bytes 0 and 2 of every pixel exchanged, in place (dispatched by the processor,
// base/OstrelCPUFeatures.h).
struct TSwapRedBlue4Body {
  static OSTREL_KERNEL_BODY void Run(uint8_t* __restrict p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
      uint32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(p + 4 * i, &v, 4);
    }
  }
};

void SwapRedBlue3(uint8_t* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, p += 3) std::swap(p[0], p[2]);
}

#if OSTREL_CPU_DISPATCH
// Four pixels (12 bytes) per shuffle of 16 bytes whose last four stay as they are. The next
// block is loaded before this one is stored: the two overlap by those four bytes.
OSTREL_TARGET_AVX2 void SwapRedBlue3Avx2(uint8_t* p, size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  const size_t blocks = pixels >= 6 ? (pixels - 2) / 4 : 0;  // each reads 16 bytes: 4 pixels and 4 bytes more
  if (blocks) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (size_t b = 0; b + 1 < blocks; ++b) {
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * (b + 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12 * b), _mm_shuffle_epi8(v, order));
      v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12 * (blocks - 1)), _mm_shuffle_epi8(v, order));
  }
  SwapRedBlue3(p + 12 * blocks, pixels - 4 * blocks);
}
#endif

void SwapRedBlue(uint8_t* row, uint32_t width, uint32_t pixelSize) {
  if (pixelSize == 4) return TCPUKernel<TSwapRedBlue4Body>::Run(row, size_t(width));
#if OSTREL_CPU_DISPATCH
  if (UseAvx2Kernels()) return SwapRedBlue3Avx2(row, width);
#endif
  SwapRedBlue3(row, width);
}

// The same from `src` into `dst`, in one pass: `pixels` pixels of 3 or 4 bytes, nothing
// read or written past them.
struct TCopySwapRedBlue4Body {
  static OSTREL_KERNEL_BODY void Run(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
      uint32_t v;
      std::memcpy(&v, src + 4 * i, 4);
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(dst + 4 * i, &v, 4);
    }
  }
};

void CopySwapRedBlue3(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, dst += 3, src += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

#if OSTREL_CPU_DISPATCH
// Output byte i of a 3-byte row comes from input byte i + 2, i or i - 2 (i mod 3 = 0, 1, 2).
// 32 output bytes at o are gathered, lane by lane, from the 32 input bytes at o - 2 and those
// at o + 2; the pattern repeats every 96 bytes (32 pixels), the three vectors of one step.
struct TSwap3Orders {
  alignas(32) int8_t Low[3][32], High[3][32];
  constexpr TSwap3Orders() : Low{}, High{} {
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 32; ++k) {
        const int i = 32 * v + k, t = k % 16, delta = i % 3 == 0 ? 2 : i % 3 == 1 ? 0 : -2;
        const bool low = t + delta + 2 <= 15;
        Low[v][k] = int8_t(low ? t + delta + 2 : -128);
        High[v][k] = int8_t(low ? -128 : t + delta - 2);
      }
  }
};
constexpr TSwap3Orders Swap3Orders;

// From pixel 32 on (input read from 2 bytes before each 96-byte step to 2 bytes after it),
// the first 32 and the rest plainly; `streaming`: the stores past the caches where `dst` is
// 32-byte aligned.
OSTREL_TARGET_AVX2 void CopySwapRedBlue3Avx2(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t pixels,
                                             bool streaming) {
  streaming = streaming && reinterpret_cast<uintptr_t>(dst) % 32 == 0;
  size_t i = std::min<size_t>(pixels, 32);
  CopySwapRedBlue3(dst, src, i);
  __m256i low[3], high[3];
  for (int v = 0; v < 3; ++v) {
    low[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(Swap3Orders.Low[v]));
    high[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(Swap3Orders.High[v]));
  }
  for (; 3 * (i + 32) + 2 <= 3 * pixels; i += 32)
    for (int v = 0; v < 3; ++v) {
      const size_t o = 3 * i + 32 * size_t(v);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + o - 2));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + o + 2));
      Store32(dst + o, _mm256_or_si256(_mm256_shuffle_epi8(a, low[v]), _mm256_shuffle_epi8(b, high[v])), streaming);
    }
  CopySwapRedBlue3(dst + 3 * i, src + 3 * i, pixels - i);
}

OSTREL_TARGET_AVX2 inline __m256i SwappedRedBlue8(const uint8_t* src, __m256i order) {
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), order);
}

// Sixteen pixels per step; `streaming`: past the caches (as images_internal::CopyRow), from
// the first 32-byte boundary of `dst` on.
OSTREL_TARGET_AVX2 void CopySwapRedBlue4Avx2(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t pixels,
                                             bool streaming) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                         10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  if (streaming) {
    i = std::min(pixels, size_t(-reinterpret_cast<uintptr_t>(dst) & 31) / 4);
    if (reinterpret_cast<uintptr_t>(dst) % 4 != 0) i = pixels;  // never so for image rows
    TCopySwapRedBlue4Body::Run(dst, src, i);
  }
  if (streaming) {
    for (; i + 16 <= pixels; i += 16) {
      const __m256i a = SwappedRedBlue8(src + 4 * i, order), b = SwappedRedBlue8(src + 4 * i + 32, order);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 4 * i), a);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 4 * i + 32), b);
    }
  } else {
    for (; i + 16 <= pixels; i += 16) {
      const __m256i a = SwappedRedBlue8(src + 4 * i, order), b = SwappedRedBlue8(src + 4 * i + 32, order);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i + 32), b);
    }
  }
  TCopySwapRedBlue4Body::Run(dst + 4 * i, src + 4 * i, pixels - i);
}
#endif

void CopySwapRedBlue(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t pixelSize, bool streaming) {
#if OSTREL_CPU_DISPATCH
  if (UseAvx2Kernels())
    return pixelSize == 4 ? CopySwapRedBlue4Avx2(dst, src, width, streaming)
                          : CopySwapRedBlue3Avx2(dst, src, width, streaming);
#endif
  (void)streaming;
  if (pixelSize == 4) return TCPUKernel<TCopySwapRedBlue4Body>::Run(dst, src, size_t(width));
  CopySwapRedBlue3(dst, src, width);
}

// The largest number of mipmap levels of a W x H x D image: floor(log2 max) + 1.
uint32_t MaxMipmapLevels(uint32_t width, uint32_t height, uint32_t depth) {
  const uint32_t m = std::max({width, height, depth, 1u});
  return uint32_t(HighestBitIndex(m)) + 1;
}

class TDDSReader : public TCompositeFormatHandler {
public:
  TDDSReader(TCompositeImage& composite, TStream& stream, std::string_view url)
      : TCompositeFormatHandler(composite), FStream(stream), FURL(url) {}

  void Read() {
    ReadHeader();
    ReadImages();
  }

private:
  const TDDSPixelFormat& PF() const { return FHeader.PixelFormat; }

  void ReadHeader() {
    char magic[4];
    FStream.ReadBuffer(magic, 4);
    Check(std::memcmp(magic, "DDS ", 4) == 0,
          "DDS file beginning (magic number) invalid, maybe this is not really a DDS file");
    FStream.ReadBuffer(&FHeader, sizeof(FHeader));
    Check(FHeader.Size == 124, "DDS header size incorrect");
    Check(FHeader.Flags & DDSD_CAPS, "Missing DDSD_CAPS");
    Check(FHeader.Flags & DDSD_HEIGHT, "Missing DDSD_HEIGHT");
    Check(FHeader.Flags & DDSD_WIDTH, "Missing DDSD_WIDTH");
    Check(FHeader.Flags & DDSD_PIXELFORMAT, "Missing DDSD_PIXELFORMAT");

    TCompositeImage& c = FComposite;
    c.SetHeight(FHeader.Height);
    c.SetWidth(FHeader.Width);
    bool mipmaps = (FHeader.Caps1 & DDSCAPS_MIPMAP) != 0;
    uint32_t mipmapsCount = 1;
    if (mipmaps) {
      Check(FHeader.Flags & DDSD_MIPMAPCOUNT,
            "Missing DDSD_MIPMAPCOUNT, but caps indicate that this DDS image has mipmaps");
      Check(FHeader.Caps1 & DDSCAPS_COMPLEX,
            "Missing DDSCAPS_COMPLEX, but caps indicate that this DDS image has mipmaps");
      mipmapsCount = FHeader.MipMapCount;
      Check(mipmapsCount != 0, "Specified mipmaps, but mipmap count is zero");
    }

    c.SetDepth(1);
    c.SetDDSCubeMapSides({});
    const bool cube = FHeader.Caps2 & DDSCAPS2_CUBEMAP, volume = FHeader.Caps2 & DDSCAPS2_VOLUME;
    Check(!(cube && volume), "DDS capabilities indicate CUBEMAP and VOLUME texture at the same time");
    if (cube) {
      c.SetCompositeType(TCompositeType::ctCubeMap);
      TDDSCubeMapSides sides;
      for (int i = 0; i < 6; ++i)
        if (FHeader.Caps2 & DDSCAPS2_SIDES[i]) sides.Include(static_cast<TDDSCubeMapSide>(i));
      c.SetDDSCubeMapSides(sides);
      Check(!sides.Empty(), "DDS file is a cube map, but all six sides of the cube are missing");
    } else if (volume) {
      c.SetCompositeType(TCompositeType::ctVolume);
      Check(FHeader.Flags & DDSD_DEPTH, "Missing DDSD_DEPTH, but DDS is a VOLUME texture");
      // A volume without slices holds nothing; it is read as one slice.
      c.SetDepth(std::max(FHeader.Depth, 1u));
      // The slices' data bounds their count, unless they have no pixels: then nothing does.
      Check(c.Depth() == 1 || (c.Width() != 0 && c.Height() != 0),
            Format("DDS volume of %u slices without pixels (%u x %u)", c.Depth(), c.Width(), c.Height()));
    } else {
      c.SetCompositeType(TCompositeType::ctTexture);
    }
    if ((cube || volume) && !(FHeader.Caps1 & DDSCAPS_COMPLEX))
      LogWarning("DDS image", "Missing DDSCAPS_COMPLEX, but caps indicate that this DDS image has cube map or volume");

    Check(PF().Size == 32, "Incorrect size of DDS pixel format record");
    if ((PF().Flags & DDPF_FOURCC) && PF().FourCC == FourCC("DX10")) FStream.ReadBuffer(&FDX10, sizeof(FDX10));

    // No chain of halving sizes has more levels than this; a larger count would only read
    // 1 x 1 levels until the data ends.
    const uint32_t maxLevels = MaxMipmapLevels(c.Width(), c.Height(), c.Depth());
    if (mipmaps && mipmapsCount > maxLevels) {
      LogWarning("DDS image", Format("DDS mipmap count %d is more than the %d levels of a %d x %d x %d image, "
                                     "reading %d levels",
                                     mipmapsCount, maxLevels, c.Width(), c.Height(), c.Depth(), maxLevels));
      mipmapsCount = maxLevels;
    }
    if (mipmapsCount == 1) mipmaps = false;
    c.SetMipmaps(mipmaps);
    c.SetMipmapsCount(mipmapsCount);
  }

  void Add(std::unique_ptr<TEncodedImage> image) {
    Images().Add(image.get());
    image.release();
  }

  // The levels of one texture, side or volume from (w, h, d).
  void ReadChain(uint32_t w, uint32_t h, uint32_t d) {
    const TCompositeImage& c = FComposite;
    const bool halveDepth = c.CompositeType() == TCompositeType::ctVolume;
    if (!c.Mipmaps()) {
      Add(ReadImage(w, h, d, 0));
      // The levels that follow in the file are passed over, so that the next side starts
      // at its own data.
      for (uint32_t level = 1; level < FSkippedLevels; ++level) {
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
        ReadImage(w, h, d, level);
      }
      return;
    }
    for (uint32_t level = 0; level < c.MipmapsCount(); ++level) {
      Add(ReadImage(w, h, d, level));
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
      if (halveDepth) d = std::max(d / 2, 1u);
    }
  }

  void ReadImages() {
    TCompositeImage& c = FComposite;
    if (c.Mipmaps() && (!IsPowerOf2(c.Width()) || !IsPowerOf2(c.Height()))) {
      LogWarning(Format("DDS image has mipmaps, but width or height are not a power of 2: %d x %d. We will ignore "
                        "these mipmaps, since we cannot determine their size",
                        c.Width(), c.Height()));
      c.SetMipmaps(false);
      // Only the sides of a cube map have data after their levels.
      if (c.CompositeType() == TCompositeType::ctCubeMap) FSkippedLevels = c.MipmapsCount();
    }
    switch (c.CompositeType()) {
      case TCompositeType::ctTexture: ReadChain(c.Width(), c.Height(), 1); break;
      case TCompositeType::ctCubeMap:
        for (int i = 0; i < 6; ++i)
          if (c.DDSCubeMapSides().Contains(static_cast<TDDSCubeMapSide>(i))) ReadChain(c.Width(), c.Height(), 1);
        break;
      case TCompositeType::ctVolume: ReadChain(c.Width(), c.Height(), c.Depth()); break;
    }
  }

  std::unique_ptr<TEncodedImage> ReadImage(uint32_t w, uint32_t h, uint32_t d, uint32_t level) {
    std::unique_ptr<TEncodedImage> result = ReadImageData(w, h, d, level);
    result->SetURL(FURL + "[subimage]");
    return result;
  }

  std::unique_ptr<TEncodedImage> ReadImageData(uint32_t w, uint32_t h, uint32_t d, uint32_t level) {
    const uint32_t flags = PF().Flags;
    if (flags & DDPF_RGB) {
      Check(!(flags & DDPF_FOURCC),
            "Invalid DDS pixel format: both uncompressed (DDPF_RGB) and compressed (DDPF_FOURCC) flags specified");
      Check(!(flags & DDPF_PALETTEINDEXED8), "Invalid DDS pixel format: both non-palette (DDPF_RGB) and palette "
                                             "(DDPF_PALETTEINDEXED8) flags specified");
      return ReadUncompressed(w, h, d, level, TUncompressedKind::Colour);
    }
    if (flags & DDPF_PALETTEINDEXED8) {
      Check(!(flags & DDPF_FOURCC), "Invalid DDS pixel format: both uncompressed (palette, DDPF_PALETTEINDEXED8) and "
                                    "compressed (DDPF_FOURCC) flags specified");
      throw EInvalidDDS(
          "TODO: Unsupported pixel format for DDS: palette images not supported now, please report with sample image");
    }
    if (flags & DDPF_FOURCC) {
      const uint32_t code = PF().FourCC;
      if (code == FourCC("DXT1")) return ReadCompressed(w, h, d, level, tcDxt1_RGBA);
      if (code == FourCC("DXT3")) return ReadCompressed(w, h, d, level, tcDxt3);
      if (code == FourCC("DXT5")) return ReadCompressed(w, h, d, level, tcDxt5);
      if (code == FourCC("ATC ")) return ReadCompressed(w, h, d, level, tcATITC_RGB);
      if (code == FourCC("ATCA")) return ReadCompressed(w, h, d, level, tcATITC_RGBA_ExplicitAlpha);
      if (code == FourCC("ATCI")) return ReadCompressed(w, h, d, level, tcATITC_RGBA_InterpolatedAlpha);
      if (code == FourCC("PTC2")) return ReadCompressed(w, h, d, level, tcPvrtc1_2bpp_RGBA);
      if (code == FourCC("PTC4")) return ReadCompressed(w, h, d, level, tcPvrtc1_4bpp_RGBA);
      if (code == FourCC("DX10")) {
        if (FDX10.DxgiFormat == 0) {
          if (TCompositeImage::AutomaticCompression)
            return ReadCompressed(w, h, d, level, TCompositeImage::AutomaticCompressionType);
          throw EInvalidDDS(
              "Unknown texture compression format in DDS: FourCC is DX10 and DxgiFormat is zero (unknown). You need "
              "to assign TCompositeImage.AutomaticCompression and TCompositeImage.AutomaticCompressionType in the "
              "engine to override this.");
        }
        if (FDX10.DxgiFormat == DxgiFormatR8G8B8A8Unorm)
          return ReadRows<TRGBAlphaImage>(w, h, d, 4, RowPadding(w, 4, level), TRowFix::None);
        throw EInvalidDDS(Format("Unsupported texture compression format in DDS: FourCC is DX10 and DxgiFormat is "
                                 "%d. Please report this (as Ostrel Game Engine issue), with the affected DDS file, "
                                 "we can possibly fix this DxgiFormat handling.",
                                 FDX10.DxgiFormat));
      }
      if (code >= 111 && code <= 116)
        throw EInvalidDDS("Unsupported texture compression for DDS: FourCC indicates float texture, not supported yet");
      throw EInvalidDDS("Unsupported texture compression for DDS: FourCC is \"" + FourCCText(code) + "\"");
    }
    if (flags & DDPF_LUMINANCE) {
      Check(PF().RBitMask != 0, "Invalid DDS pixel format: luminance image (DDPF_LUMINANCE flag) specified, but Red "
                                "mask is zero");
      Check((PF().GBitMask == PF().RBitMask && PF().BBitMask == PF().RBitMask) ||
                (PF().GBitMask == 0 && PF().BBitMask == 0),
            "Invalid DDS pixel format: luminance image (DDPF_LUMINANCE flag) specified, so Red = Green = Blue masks "
            "should be equal or Green = Blue = should be zero, but they are not");
      return ReadUncompressed(w, h, d, level, TUncompressedKind::Luminance);
    }
    if (!(flags & DDPF_ALPHAPIXELS))
      LogWarning("DDS image", "Invalid DDS pixel format: no flag specified, even not DDPF_ALPHAPIXELS. We will assume "
                              "this is alpha-only image, as GIMP-DDS plugin can write such files");
    Check(PF().RBitMask == 0 && PF().GBitMask == 0 && PF().BBitMask == 0,
          "Invalid DDS pixel format: pure alpha image (only DDPF_ALPHAPIXELS flag) specified, but Red / Green / Blue "
          "makss are not zero");
    return ReadUncompressed(w, h, d, level, TUncompressedKind::PureAlpha);
  }

  std::unique_ptr<TEncodedImage> ReadCompressed(uint32_t w, uint32_t h, uint32_t d, uint32_t level,
                                                TTextureCompression compression) {
    // Sizes above the limit and data that the stream cannot hold are refused before allocating.
    RequireBytes(FStream, CheckCompressedImageByteSize(w, h, d, compression), w, h, d);
    auto image = std::make_unique<TGPUCompressedImage>(w, h, d, compression);
    const uint32_t linearSize = FHeader.PitchOrLinearSize;
    const bool dxt = compression == tcDxt1_RGB || compression == tcDxt1_RGBA || compression == tcDxt3 ||
                     compression == tcDxt5;
    const bool pvrtc = compression >= tcPvrtc1_4bpp_RGB && compression <= tcPvrtc2_2bpp;
    if ((FHeader.Flags & DDSD_LINEARSIZE) && linearSize != 0 && linearSize != 0xFFFFFFFFu && level == 0 &&
        image->Size() != linearSize && (dxt || (pvrtc && !FComposite.Mipmaps())))
      LogWarning("DDS", Format("Incorrect size for GPU compressed texture (DDS says %d, calculated should be %d, "
                               "compression is %s)",
                               linearSize, image->Size(), TextureCompressionToString(compression)));
    if (images_internal::S3TCFlipInexact(*image)) {
      // The block rows cannot be mirrored exactly (the last one is partly outside the
      // image): the level is decoded, and its pixel rows mirrored, so it shows upright.
      FStream.ReadBuffer(image->RawPixels(), int64_t(image->Size()));
      return images_internal::DecodeS3TCTopRowFirst(*image);
    }
    image->ReadFlipped(FStream);
    return image;
  }

  // Bytes after each file row: only level 0 has them, from the header's pitch.
  uint32_t RowPadding(uint32_t w, uint32_t bytesPerPixel, uint32_t level) const {
    if (!(FHeader.Flags & DDSD_PITCH) || FHeader.PitchOrLinearSize == 0 || level != 0) return 0;
    const uint64_t row = uint64_t(w) * bytesPerPixel;
    return FHeader.PitchOrLinearSize > row ? static_cast<uint32_t>(FHeader.PitchOrLinearSize - row) : 0;
  }

  // Refuses sizes above the limit and data that the stream cannot hold, then allocates.
  template <class TImage>
  std::unique_ptr<TImage> NewImage(uint32_t w, uint32_t h, uint32_t d, uint32_t fileBytesPerPixel, uint32_t padding) {
    CheckImageByteSize(w, h, d, TImage::ClassPixelSize);
    if (w != 0 && h != 0 && d != 0) {
      // Every row but the last is followed by its padding; UINT64_MAX when even 64 bits overflow.
      const uint64_t rows = uint64_t(h) * d;
      uint64_t bytes = 0, paddings = 0;
      if (__builtin_mul_overflow(rows, uint64_t(w) * fileBytesPerPixel, &bytes) ||
          __builtin_mul_overflow(rows - 1, uint64_t(padding), &paddings) ||
          __builtin_add_overflow(bytes, paddings, &bytes))
        bytes = UINT64_MAX;
      RequireBytes(FStream, bytes, w, h, d);
    }
    return std::make_unique<TImage>(w, h, d);
  }

  // Fast path: each file row copied into its image row (file rows top first), then fixed.
  template <class TImage>
  std::unique_ptr<TEncodedImage> ReadRows(uint32_t w, uint32_t h, uint32_t d, uint32_t bytesPerPixel,
                                          uint32_t padding, TRowFix fix) {
    auto image = NewImage<TImage>(w, h, d, bytesPerPixel, padding);
    if (image->IsEmpty()) return image;
    const int64_t rowBytes = int64_t(w) * bytesPerPixel;
    // A stream over memory is read where it lies, each row copied (and fixed) in one pass; the
    // rows of a large image go past the caches.
    const uint64_t rows = uint64_t(h) * d, step = uint64_t(rowBytes) + padding;
    if (const uint8_t* bytes = images_internal::MemoryAtPosition(FStream, size_t(rows * step - padding))) {
      const bool streaming = fix == TRowFix::None ? images_internal::StreamingCopyPays(rows * uint64_t(rowBytes))
                                                  : images_internal::StreamingStoresPay(rows * uint64_t(rowBytes));
      const uint8_t* from = bytes;
      for (uint32_t z = 0; z < d; ++z)
        for (uint32_t y = h; y-- > 0; from += step) {
          auto* row = reinterpret_cast<uint8_t*>(image->RowPtr(y, z));
          if (fix == TRowFix::SwapRedBlue)
            CopySwapRedBlue(row, from, w, bytesPerPixel, streaming);
          else
            images_internal::CopyRow(row, from, size_t(rowBytes), streaming);
        }
      if (streaming) images_internal::StreamingCopyDone();
      CheckStreamIntact(FStream);  // a file cut short under its mapping gave zeros
      FStream.Seek(int64_t(rows * step), TSeekOrigin::soCurrent);
      return image;
    }
    for (uint32_t z = 0; z < d; ++z)
      for (uint32_t y = h; y-- > 0;) {
        auto* row = reinterpret_cast<uint8_t*>(image->RowPtr(y, z));
        FStream.ReadBuffer(row, rowBytes);
        if (fix == TRowFix::SwapRedBlue) SwapRedBlue(row, w, bytesPerPixel);
        if (padding) FStream.Seek(padding, TSeekOrigin::soCurrent);
      }
    return image;
  }

  // Row-reader path: the image pixels get the channels listed (0..3: red, green, blue, alpha
  // of TDDSRowReader::RGBA; OpaqueChannel: 255), one row kernel chosen for the whole image.
  static constexpr int OpaqueChannel = -1;
  template <class TImage>
  std::unique_ptr<TEncodedImage> ReadMasked(uint32_t w, uint32_t h, uint32_t d, uint32_t padding,
                                            std::initializer_list<int> channels) {
    // The format first, then the sizes: the row buffer is only made for data that is there.
    TDDSRowReader::CheckPixelSize(PF());
    auto image = NewImage<TImage>(w, h, d, PF().RGBBitCount / 8, padding);
    if (image->IsEmpty()) return image;
    TDDSRowReader reader(PF(), w, padding);
    TMaskLayout layout;
    for (int channel : channels) {
      TMaskShifts& s = layout.Channels[layout.Count++];
      if (channel == OpaqueChannel)
        s.Const = 255;
      else
        s = reader.Shifts(channel);
    }
    const TMaskedRowFunction row = reader.RowFunction(layout);
    // A stream over memory is decoded where it lies, a large image past the caches.
    const uint64_t rows = uint64_t(h) * d, step = uint64_t(reader.RowByteSize()) + padding;
    const size_t total = size_t(rows * step - padding);
    if (const uint8_t* bytes = images_internal::MemoryAtPosition(FStream, total)) {
      layout.Streaming = images_internal::StreamingStoresPay(image->Size());
      const size_t readable = size_t(FStream.Size() - FStream.Position());
      size_t offset = 0;
      for (uint32_t z = 0; z < d; ++z)
        for (uint32_t y = h; y-- > 0; offset += step)
          reader.DecodeRow(bytes + offset, readable - offset, reinterpret_cast<uint8_t*>(image->RowPtr(y, z)), row,
                           layout);
      if (layout.Streaming) images_internal::StreamingCopyDone();
      CheckStreamIntact(FStream);  // a file cut short under its mapping gave zeros
      FStream.Seek(int64_t(rows * step), TSeekOrigin::soCurrent);
      return image;
    }
    for (uint32_t z = 0; z < d; ++z)
      for (uint32_t y = h; y-- > 0;)
        reader.ReadRow(FStream, reinterpret_cast<uint8_t*>(image->RowPtr(y, z)), row, layout);
    return image;
  }

  std::unique_ptr<TEncodedImage> ReadUncompressed(uint32_t w, uint32_t h, uint32_t d, uint32_t level,
                                                  TUncompressedKind kind) {
    const TDDSPixelFormat& pf = PF();
    Check(pf.RGBBitCount % 8 == 0,
          "Invalid DDS pixel format: only RGBBitCount being multiple of 8 is supported. Please report with sample image");
    Check(pf.RGBBitCount != 0, "Invalid DDS pixel format: RGBBitCount must be non-zero");
    const uint32_t bytesPerPixel = pf.RGBBitCount / 8;
    const uint32_t padding = RowPadding(w, bytesPerPixel, level);
    const bool alpha = pf.Flags & DDPF_ALPHAPIXELS;
    const uint32_t bits = pf.RGBBitCount;
    auto masks = [&](uint32_t r, uint32_t g, uint32_t b) {
      return pf.RBitMask == r && pf.GBitMask == g && pf.BBitMask == b;
    };
    switch (kind) {
      case TUncompressedKind::Colour:
        if (!alpha) {
          if (bits == 24 && masks(0xFF0000, 0xFF00, 0xFF))
            return ReadRows<TRGBImage>(w, h, d, 3, padding, TRowFix::SwapRedBlue);
          if (bits == 24 && masks(0xFF, 0xFF00, 0xFF0000))
            return ReadRows<TRGBImage>(w, h, d, 3, padding, TRowFix::None);
          return ReadMasked<TRGBImage>(w, h, d, padding, {0, 1, 2});
        }
        Check(pf.ABitMask != 0,
              "Invalid DDS pixel format: alpha channel flag specified (DDPF_ALPHAPIXELS), but alpha mask is zero");
        if (bits == 32 && pf.ABitMask == 0xFF000000u && masks(0xFF0000, 0xFF00, 0xFF))
          return ReadRows<TRGBAlphaImage>(w, h, d, 4, padding, TRowFix::SwapRedBlue);
        if (bits == 32 && pf.ABitMask == 0xFF000000u && masks(0xFF, 0xFF00, 0xFF0000))
          return ReadRows<TRGBAlphaImage>(w, h, d, 4, padding, TRowFix::None);
        return ReadMasked<TRGBAlphaImage>(w, h, d, padding, {0, 1, 2, 3});
      case TUncompressedKind::Luminance:
        if (!alpha) {
          if (bits == 8 && pf.RBitMask == 0xFF) return ReadRows<TGrayscaleImage>(w, h, d, 1, padding, TRowFix::None);
          return ReadMasked<TGrayscaleImage>(w, h, d, padding, {0});
        }
        Check(pf.ABitMask != 0,
              "Invalid DDS pixel format: alpha channel flag specified (DDPF_ALPHAPIXELS), but alpha mask is zero");
        if (bits == 16 && pf.ABitMask == 0xFF00 && pf.RBitMask == 0xFF)
          return ReadRows<TGrayscaleAlphaImage>(w, h, d, 2, padding, TRowFix::None);
        return ReadMasked<TGrayscaleAlphaImage>(w, h, d, padding, {0, 3});
      case TUncompressedKind::PureAlpha:
        Check(pf.ABitMask != 0, "Invalid DDS pixel format: pure alpha expected, but alpha mask is zero");
        return ReadMasked<TGrayscaleAlphaImage>(w, h, d, padding, {OpaqueChannel, 3});
    }
    throw EInternalError("DDS: unknown kind of uncompressed data");
  }

  TStream& FStream;
  std::string FURL;
  TDDSHeader FHeader{};
  TDX10Header FDX10{};
  // Levels of each cube-map side that follow its first one and are passed over (0: none).
  uint32_t FSkippedLevels = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing

struct TSaveSize {
  uint32_t Width, Height, Depth;
};

// The header for the composite, after every refusal.
TDDSHeader MakeSaveHeader(const TCompositeImage& c) {
  TDDSHeader header{};
  header.Size = 124;
  header.Flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  header.Height = c.Height();
  header.Width = c.Width();
  if (c.Mipmaps()) {
    header.Caps1 = DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    header.Flags |= DDSD_MIPMAPCOUNT;
    header.MipMapCount = c.MipmapsCount();
  }
  switch (c.CompositeType()) {
    case TCompositeType::ctTexture: break;
    case TCompositeType::ctCubeMap:
      header.Caps1 |= DDSCAPS_COMPLEX;
      header.Caps2 = DDSCAPS2_CUBEMAP;
      for (int i = 0; i < 6; ++i)
        if (c.DDSCubeMapSides().Contains(static_cast<TDDSCubeMapSide>(i))) header.Caps2 |= DDSCAPS2_SIDES[i];
      break;
    case TCompositeType::ctVolume:
      header.Caps1 |= DDSCAPS_COMPLEX;
      header.Caps2 |= DDSCAPS2_VOLUME;
      header.Flags |= DDSD_DEPTH;
      header.Depth = c.Depth();
      break;
  }

  const TEncodedImage* first = c.Images()[0];
  if (const auto* image = dynamic_cast<const TOstrelImage*>(first)) {
    header.PitchOrLinearSize = image->PixelSize() * c.Width();
    header.Flags |= DDSD_PITCH;
  } else if (const auto* gpu = dynamic_cast<const TGPUCompressedImage*>(first)) {
    header.PitchOrLinearSize = gpu->Size();
    header.Flags |= DDSD_LINEARSIZE;
  } else {
    throw Exception(Format("Cannot save image class %s to DDS file", first ? first->ClassName() : "nil"));
  }

  TDDSPixelFormat& pf = header.PixelFormat;
  pf.Size = 32;
  if (first->Is<TGrayscaleImage>()) {
    pf.Flags = DDPF_LUMINANCE;
    pf.RGBBitCount = 8;
    pf.RBitMask = pf.GBitMask = pf.BBitMask = 0xFF;
  } else if (first->Is<TGrayscaleAlphaImage>()) {
    pf.Flags = DDPF_LUMINANCE | DDPF_ALPHAPIXELS;
    pf.RGBBitCount = 16;
    pf.RBitMask = pf.GBitMask = pf.BBitMask = 0xFF;
    pf.ABitMask = 0xFF00;
  } else if (first->Is<TRGBImage>()) {
    pf.Flags = DDPF_RGB;
    pf.RGBBitCount = 24;
    pf.RBitMask = 0xFF;
    pf.GBitMask = 0xFF00;
    pf.BBitMask = 0xFF0000;
  } else if (first->Is<TRGBAlphaImage>()) {
    pf.Flags = DDPF_RGB | DDPF_ALPHAPIXELS;
    pf.RGBBitCount = 32;
    pf.RBitMask = 0xFF;
    pf.GBitMask = 0xFF00;
    pf.BBitMask = 0xFF0000;
    pf.ABitMask = 0xFF000000u;
  } else if (const auto* gpu = dynamic_cast<const TGPUCompressedImage*>(first)) {
    pf.Flags = DDPF_FOURCC;
    switch (gpu->Compression()) {
      case tcDxt1_RGB:
      case tcDxt1_RGBA: pf.FourCC = FourCC("DXT1"); break;
      case tcDxt3: pf.FourCC = FourCC("DXT3"); break;
      case tcDxt5: pf.FourCC = FourCC("DXT5"); break;
      case tcPvrtc1_4bpp_RGB:
      case tcPvrtc1_4bpp_RGBA: pf.FourCC = FourCC("PTC4"); break;
      case tcPvrtc1_2bpp_RGB:
      case tcPvrtc1_2bpp_RGBA: pf.FourCC = FourCC("PTC2"); break;
      case tcATITC_RGB: pf.FourCC = FourCC("ATC "); break;
      case tcATITC_RGBA_ExplicitAlpha: pf.FourCC = FourCC("ATCA"); break;
      case tcATITC_RGBA_InterpolatedAlpha: pf.FourCC = FourCC("ATCI"); break;
      default:
        throw EImageSaveError(Format("When saving DDS: Cannot save to DDS with compression %s",
                                     TextureCompressionToString(gpu->Compression())));
    }
  } else {
    throw Exception(Format("Unable to save image class %s to DDS image", first->ClassName()));
  }
  return header;
}

// Every entry must be what the header announces at its place, or the file would not read back.
void CheckSaveLayout(const TCompositeImage& c) {
  const TList<TEncodedImage*>& images = c.Images();
  const TEncodedImage* first = images[0];
  const auto* firstGpu = dynamic_cast<const TGPUCompressedImage*>(first);
  uint64_t sides = 1;
  if (c.CompositeType() == TCompositeType::ctCubeMap) sides = std::popcount(c.DDSCubeMapSides().Bits());
  const uint64_t levels = c.Mipmaps() ? c.MipmapsCount() : 1;
  if (uint64_t(images.Count()) != sides * levels)
    throw EImageSaveError(Format("When saving DDS: the composite's layout needs %u images, but it holds %d",
                                 sides * levels, images.Count()));
  int64_t index = 0;
  const bool volume = c.CompositeType() == TCompositeType::ctVolume;
  for (uint64_t side = 0; side < sides; ++side) {
    TSaveSize size{c.Width(), c.Height(), volume ? c.Depth() : 1u};
    for (uint64_t level = 0; level < levels; ++level, ++index) {
      const TEncodedImage* image = images[index];
      const auto* gpu = dynamic_cast<const TGPUCompressedImage*>(image);
      const bool sameKind = image && &image->ClassInfo() == &first->ClassInfo() &&
                            (!firstGpu || gpu->Compression() == firstGpu->Compression());
      if (!sameKind)
        throw EImageSaveError(Format("When saving DDS: image %d is of class %s, differing from the first image", index,
                                     image ? image->ClassName() : "nil"));
      if (image->Width() != size.Width || image->Height() != size.Height || image->Depth() != size.Depth)
        throw EImageSaveError(Format("When saving DDS: image %d is %d x %d x %d, but its place in the composite "
                                     "needs %d x %d x %d",
                                     index, image->Width(), image->Height(), image->Depth(), size.Width, size.Height,
                                     size.Depth));
      if (gpu && gpu->Size() != GPUCompressedDataSize(size.Width, size.Height, size.Depth, gpu->Compression()))
        throw EImageSaveError(Format("When saving DDS: image %d holds %d bytes, not the size of its compression", index,
                                     gpu->Size()));
      size.Width = std::max(size.Width / 2, 1u);
      size.Height = std::max(size.Height / 2, 1u);
      if (volume) size.Depth = std::max(size.Depth / 2, 1u);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDDSHandler

void TDDSHandler::LoadFromStream(TStream& stream, std::string_view url) {
  TDDSReader reader(FComposite, stream, url);
  try {
    reader.Read();
  } catch (const EInvalidDDS&) {
    throw;
  } catch (const EReadError& e) {
    throw EInvalidDDS("Read error: " + e.Message());
  } catch (const ECheckFailed& e) {
    throw EInvalidDDS("Wrong DDS file: " + e.Message());
  } catch (const EInvalidImageFormat& e) {
    throw EInvalidDDS(e.Message());
  }
}

void TDDSHandler::CheckSaveable() const {
  MakeSaveHeader(FComposite);
  CheckSaveLayout(FComposite);
}

void TDDSHandler::SaveToStream(TStream& stream) {
  const TDDSHeader header = MakeSaveHeader(FComposite);
  CheckSaveLayout(FComposite);
  stream.WriteBuffer("DDS ", 4);
  stream.WriteBuffer(&header, sizeof(header));
  for (const TEncodedImage* entry : FComposite.Images()) {
    if (const auto* image = dynamic_cast<const TOstrelImage*>(entry)) {
      const int64_t rowBytes = int64_t(image->Width()) * image->PixelSize();
      // An image without pixels writes nothing, however many rows or slices it counts.
      if (image->Size() == 0) continue;
      for (uint32_t z = 0; z < image->Depth(); ++z)
        for (uint32_t y = image->Height(); y-- > 0;) stream.WriteBuffer(image->RowPtr(y, z), rowBytes);
    } else {
      std::unique_ptr<TGPUCompressedImage> copy = static_cast<const TGPUCompressedImage*>(entry)->MakeCopy();
      copy->FlipVertical();
      stream.WriteBuffer(copy->RawPixels(), copy->Size());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The registry row

std::unique_ptr<TEncodedImage> LoadDDS(TStream& stream, const TEncodedImageClasses&) {
  TCompositeImage composite;
  composite.LoadFromStream(stream, "", "image/x-dds");
  composite.SetOwnsFirstImage(false);
  return std::unique_ptr<TEncodedImage>(composite.Images()[0]);
}

void SaveDDS(const TEncodedImage& image, TStream& stream) {
  TCompositeImage composite;
  composite.SetWidth(image.Width());
  composite.SetHeight(image.Height());
  // An image of several layers is written as the volume it is, so that every layer reads back.
  composite.SetCompositeType(image.Depth() > 1 ? TCompositeType::ctVolume : TCompositeType::ctTexture);
  composite.SetDepth(std::max(image.Depth(), 1u));
  composite.SetMipmaps(false);
  composite.SetMipmapsCount(1);
  composite.SetOwnsFirstImage(false);
  composite.Images().Add(const_cast<TEncodedImage*>(&image));
  composite.SaveToStream(stream, "image/x-dds");
}

}  // namespace ostrel
