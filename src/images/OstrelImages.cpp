// The image classes, the pixel classes with their per-pixel operations and conversions,
// alpha bleeding and the RGBE colour encoding. The registry and the load/save roads are in
// OstrelImagesInternalRegistry.cpp.
#include "images/OstrelImages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/OstrelCPUFeatures.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelProgress.h"
#include "base/OstrelSysUtils.h"

namespace ostrel {

namespace images_internal {

// The cap at UINT32_MAX holds whatever the configured limit says: TOstrelImage::Size() narrows the
// byte count to 32 bits, which loses nothing only while no block can be larger than this.
uint64_t ImageByteLimit() { return std::min<uint64_t>(ContentLimits().ImageByteSize, UINT32_MAX); }

// From the first bound on, the image outgrows the caches its rows would stay in. Beyond the
// second, the C library's allocator gives every block fresh pages, which the kernel zeroes
// through the cache on the first store: plain stores into them are cheaper.
constexpr uint64_t StreamingCopyFrom = 8u << 20, StreamingCopyUpTo = 32u << 20;

// Both bounds are inclusive: totals from 8388608 to 33554432 bytes stream, and anything smaller or
// larger is copied with plain stores. The total is that of the whole image, not of one row,
// because it is the whole image that displaces the caches.
bool StreamingCopyPays(uint64_t totalBytes) {
#if defined(__SSE2__)
  return totalBytes >= StreamingCopyFrom && totalBytes <= StreamingCopyUpTo;
#else
  (void)totalBytes;
  return false;
#endif
}

// Unlike StreamingCopyPays there is no upper bound here, so every total from 8 MiB up answers
// true. Without SSE2 both answer false.
bool StreamingStoresPay(uint64_t totalBytes) {
#if defined(__SSE2__)
  return totalBytes >= StreamingCopyFrom;
#else
  (void)totalBytes;
  return false;
#endif
}

// Copies one row of `count` bytes; the two ranges must not overlap. After a run of calls with
// `streaming` set, StreamingCopyDone has to follow before the pixels are handed to another thread.
void CopyRow(uint8_t* dst, const uint8_t* src, size_t count, bool streaming) {
#if defined(__SSE2__)
  if (streaming) {
    // Plain stores up to the first 16-byte boundary of the destination, then 64 bytes per
    // step past the caches, the rest plain again.
    const size_t head = std::min(count, size_t(-reinterpret_cast<uintptr_t>(dst) & 15));
    // A destination address ending in 5 gives -5 & 15 = 11 head bytes, after which it ends in 0. A
    // row shorter than its head is copied completely here, and the loop and the tail below then
    // have nothing left to do.
    std::memcpy(dst, src, head);
    size_t i = head;
    // `_mm_stream_si128` faults on an address that is not 16-byte aligned, which is why the head
    // comes first. The source has its own, unrelated alignment, so it is read with unaligned
    // loads.
    for (; i + 64 <= count; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    }
    // Up to 63 bytes remain, fewer than one step of the loop.
    std::memcpy(dst + i, src + i, count - i);
    return;
  }
#endif
  (void)streaming;
  std::memcpy(dst, src, count);
}

void StreamingCopyDone() {
#if defined(__SSE2__)
  // Non-temporal stores are weakly ordered: without the fence another thread could see a later
  // "finished" flag before the pixels themselves. One fence after the last row is enough, so
  // CopyRow does not issue its own.
  _mm_sfence();
#endif
}

}  // namespace images_internal

namespace {

// Width * Height * Depth * PixelSize, false when that overflows 64 bits or exceeds the limit.
bool ImageBytesWithinLimit(uint64_t width, uint64_t height, uint64_t depth, uint64_t pixelSize, uint64_t& bytes) {
  bytes = 0;
  // Each product is checked before the next one uses it, and the short circuit stops at the first
  // overflow, when `bytes` holds a wrapped value that must not be used. For example, 65536 x 65536
  // x 1 pixels of 4 bytes fit 64 bits as 17179869184, but exceed the 32-bit cap and are refused. A
  // zero side gives 0 bytes, which passes.
  bool overflow = __builtin_mul_overflow(width, height, &bytes);
  overflow = overflow || __builtin_mul_overflow(bytes, depth, &bytes);
  overflow = overflow || __builtin_mul_overflow(bytes, pixelSize, &bytes);
  return !overflow && bytes <= images_internal::ImageByteLimit();
}

// The byte count, or E with `message` formatted with the sizes and the limit.
template <class E>
uint64_t CheckedImageBytes(uint64_t width, uint64_t height, uint64_t depth, uint64_t pixelSize, const char* message) {
  // `message` needs five placeholders, in the order width, height, depth, pixel size, limit.
  uint64_t bytes;
  if (!ImageBytesWithinLimit(width, height, depth, pixelSize, bytes))
    throw E(Format(message, width, height, depth, pixelSize, images_internal::ImageByteLimit()));
  return bytes;
}

}  // namespace

// Same test as CheckImageMemorySize; only the exception class and the text differ, so that a
// caller can tell a bad image format from a lack of memory.
uint64_t CheckImageByteSize(uint64_t width, uint64_t height, uint64_t depth, uint64_t pixelSize) {
  return CheckedImageBytes<EInvalidImageFormat>(
      width, height, depth, pixelSize, "Image too large: %u x %u x %u pixels of %u bytes exceed the limit of %u bytes");
}

// AllocatePixels runs this before it asks for any memory, so an oversized request fails here and
// never reaches the allocator.
uint64_t CheckImageMemorySize(uint64_t width, uint64_t height, uint64_t depth, uint64_t pixelSize) {
  return CheckedImageBytes<EImageOutOfMemory>(
      width, height, depth, pixelSize,
      "Out of memory: an image of %u x %u x %u pixels of %u bytes exceeds the limit of %u bytes");
}

// Blocks come from posix_memalign, whose memory is released with free; `delete[]` would not match
// it.
void TPixelMemoryDeleter::operator()(uint8_t* p) const noexcept { std::free(p); }

// Returns uninitialised memory aligned to 64 bytes, and the caller has to write every pixel. Zero
// bytes give a null block rather than an error, so an empty image holds a null pointer.
TPixelMemory AllocatePixelMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = nullptr;
  // posix_memalign reports failure through its return value and does not set errno. The alignment
  // it is given must be a power of two and a multiple of the pointer size, which 64 is.
  if (posix_memalign(&p, 64, bytes) != 0 || !p)
    throw EImageOutOfMemory(Format("Out of memory: %u bytes of pixels cannot be allocated", uint64_t(bytes)));
  // Pixels are written whole (decoders, resizes, conversions): a large block fills faster
  // in huge pages.
  AdviseHugePages(p, bytes);
  return TPixelMemory(static_cast<uint8_t*>(p));
}

namespace {

// Byte -> byte / 255 in double precision, stored as Single (Vector3FromByte's rule).
struct TByteToFloatTable {
  float Values[256];
  TByteToFloatTable() {
    // The division is done in double and rounded to float once, so 0 maps to exactly 0 and 255 to
    // exactly 1.
    for (int i = 0; i < 256; ++i) Values[i] = static_cast<float>(i / 255.0);
  }
};
const TByteToFloatTable& ByteToFloat() {
  // Built on the first call; C++ guarantees that this happens once even when several threads
  // arrive together. Later calls still pass a check, so long loops should fetch the reference
  // once, as ToRGBFloat does.
  static const TByteToFloatTable table;
  return table;
}
inline float B2F(uint8_t v) { return ByteToFloat().Values[v]; }

// Going through memcpy allows any alignment and keeps to the aliasing rules; a cast to a 32-bit
// pointer would do neither. The other Load and Store helpers work the same way.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Little-endian packing of a 4-byte pixel (byte 0 lowest), whatever the machine.
inline uint32_t Pack4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t bytes[4] = {a, b, c, d};
  return Load32(bytes);
}

// Is there an alpha byte a with T < a < 255 - T? Alpha bytes are at `offset` in pixels of
// `stride` bytes. Scans in blocks without early exit inside a block, so that the inner loop
// vectorises; stops after the first block with a match.
template <size_t Stride, size_t Offset>
bool AnyBlendingAlpha(const uint8_t* p, size_t count, uint8_t tolerance) {
  // This exit also protects the arithmetic below: at 127 the range would be 253 - 254 = -1, which
  // wraps to 255 and would match every byte.
  if (tolerance >= 127) return false;  // no byte lies strictly between T and 255 - T
  const uint8_t lo = static_cast<uint8_t>(tolerance + 1);
  // One unsigned comparison tests both ends. With T = 5, lo is 6 and range is 243: a = 249 gives
  // 243 and matches, a = 250 gives 244 and does not, and a = 5 wraps to 255 and does not either.
  const uint8_t range = static_cast<uint8_t>(253 - 2 * tolerance);  // hi - lo, hi = 254 - T
  constexpr size_t Block = 4096;
  while (count > 0) {
    const size_t n = std::min(count, Block);
    unsigned found = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t a = p[i * Stride + Offset];
      // The cast back to a byte is essential: `a - lo` is computed as int, and a negative
      // difference would otherwise pass as smaller than the range.
      found |= static_cast<uint8_t>(a - lo) <= range;
    }
    // A match early in a large image costs at most the rest of its block of 4096 pixels.
    if (found) return true;
    p += n * Stride;
    count -= n;
  }
  return false;
}

// The word-wise kernels below read pixels as little-endian 32-bit words.
static_assert(std::endian::native == std::endian::little);

// The hot per-pixel loops, dispatched by the processor (base/OstrelCPUFeatures.h), so that the
// interleaved 3- and 4-byte pixels vectorise with AVX2 where the processor has it.
struct TGrayscaleRGBKernelBody {
  static OSTREL_KERNEL_BODY void Run(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i, p += 3) {
      // The grey value is computed from all three channels before the first store, since the pixel
      // is overwritten in place.
      const uint8_t g = GrayscaleByte(p[0], p[1], p[2]);
      p[0] = g;
      p[1] = g;
      p[2] = g;
    }
  }
};
inline void GrayscaleRGBKernel(uint8_t* p, size_t count) {
  return TCPUKernel<TGrayscaleRGBKernelBody>::Run(p, count);
}

struct TGrayscaleRGBAKernelBody {
  static OSTREL_KERNEL_BODY void Run(uint8_t* p, size_t count) {
    // Whole 32-bit pixels (byte 0 = red), alpha kept in the top byte.
    for (size_t i = 0; i < count; ++i, p += 4) {
      const uint32_t w = Load32(p);
      // The weights 54 + 183 + 19 add up to 256, so the shift by 8 divides by their sum and white
      // stays 255. Pure red gives 54 * 255 = 13770, and shifted by 8 that is 53; the fraction is
      // cut off, not rounded.
      const uint32_t g = (54u * (w & 0xFF) + 183u * ((w >> 8) & 0xFF) + 19u * ((w >> 16) & 0xFF)) >> 8;
      // The multiplication copies g into the three low bytes. As g is at most 255, no byte carries
      // into the next and the alpha byte is not disturbed.
      Store32(p, (w & 0xFF000000u) | (g * 0x010101u));
    }
  }
};
inline void GrayscaleRGBAKernel(uint8_t* p, size_t count) {
  return TCPUKernel<TGrayscaleRGBAKernelBody>::Run(p, count);
}

struct TRGBToRGBAKernelBody {
  // `__restrict` promises that source and destination do not overlap, so this cannot widen pixels
  // in place. The same holds for the other kernels that take two pointers.
  static OSTREL_KERNEL_BODY void Run(const uint8_t* __restrict s, uint8_t* __restrict d, size_t count) {
    // Four pixels at a time: three 32-bit words in, four out (byte 0 = red).
    constexpr uint32_t A = 0xFF000000u, Low = 0x00FFFFFFu;
    size_t i = 0;
    for (; i + 4 <= count; i += 4, s += 12, d += 16) {
      // In byte order the words hold R0 G0 B0 R1, then G1 B1 R2 G2, then B2 R3 G3 B3. Exactly 12
      // bytes are read per step, so the loop never reads past the end of the source.
      const uint32_t w0 = Load32(s), w1 = Load32(s + 4), w2 = Load32(s + 8);
      Store32(d, (w0 & Low) | A);
      // Pixel 1 straddles two words: R1 is the top byte of w0, and G1 B1 are shifted up behind it.
      // The mask removes R2, which lands in the alpha position.
      Store32(d + 4, (((w0 >> 24) | (w1 << 8)) & Low) | A);
      // R2 G2 come from the top half of w1 and B2 from the bottom of w2; R3 ends up in the alpha
      // byte and is masked away.
      Store32(d + 8, (((w1 >> 16) | (w2 << 16)) & Low) | A);
      // The shift already leaves zero in the top byte, so no mask is needed here.
      Store32(d + 12, (w2 >> 8) | A);
    }
    // Handles the last zero to three pixels, and the whole job for counts below four.
    for (; i < count; ++i, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
};
inline void RGBToRGBAKernel(const uint8_t* __restrict s, uint8_t* __restrict d, size_t count) {
  return TCPUKernel<TRGBToRGBAKernelBody>::Run(s, d, count);
}

struct TRGBAToRGBKernelBody {
  static OSTREL_KERNEL_BODY void Run(const uint8_t* __restrict s, uint8_t* __restrict d, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      // Only bytes 0 to 2 of each pixel are read: alpha is dropped, not multiplied into the
      // colour.
      d[3 * i] = s[4 * i];
      d[3 * i + 1] = s[4 * i + 1];
      d[3 * i + 2] = s[4 * i + 2];
    }
  }
};
inline void RGBAToRGBKernel(const uint8_t* __restrict s, uint8_t* __restrict d, size_t count) {
  return TCPUKernel<TRGBAToRGBKernelBody>::Run(s, d, count);
}

struct TRGBToGrayKernelBody {
  static OSTREL_KERNEL_BODY void Run(const uint8_t* __restrict s, uint8_t* __restrict d, size_t count) {
    for (size_t i = 0; i < count; ++i) d[i] = GrayscaleByte(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
  }
};
inline void RGBToGrayKernel(const uint8_t* __restrict s, uint8_t* __restrict d, size_t count) {
  return TCPUKernel<TRGBToGrayKernelBody>::Run(s, d, count);
}

// A colour modulator applied to the first Width * Height pixels of `Stride` bytes each.
template <size_t Stride, class F>
void ModulateLoop(uint8_t* p, size_t count, F f) {
  for (size_t i = 0; i < count; ++i, p += Stride) {
    // The function sees a copy of the three colour bytes. With a stride of 4 the fourth byte is
    // neither passed nor written, so alpha survives.
    const TVector3Byte c = f(TVector3Byte(p[0], p[1], p[2]));
    p[0] = c.Data[0];
    p[1] = c.Data[1];
    p[2] = c.Data[2];
  }
}

// The known byte colour functions run inlined; any other through its pointer.
template <size_t Stride>
void ModulatePixels(uint8_t* p, size_t count, TColorModulatorByteFunc f) {
  // The function is recognised by its address. A wrapper around ByteColorGrayscale gives the same
  // picture but takes the slower last branch, with an indirect call per pixel.
  if (f == &ByteColorGrayscale) {
    if constexpr (Stride == 3)
      GrayscaleRGBKernel(p, count);
    else
      GrayscaleRGBAKernel(p, count);
  } else if (f == &ByteColorToRed) {
    ModulateLoop<Stride>(p, count, [](TVector3Byte c) {
      return TVector3Byte(GrayscaleByte(c.Data[0], c.Data[1], c.Data[2]), 0, 0);
    });
  } else if (f == &ByteColorToGreen) {
    ModulateLoop<Stride>(p, count, [](TVector3Byte c) {
      return TVector3Byte(0, GrayscaleByte(c.Data[0], c.Data[1], c.Data[2]), 0);
    });
  } else if (f == &ByteColorToBlue) {
    ModulateLoop<Stride>(p, count, [](TVector3Byte c) {
      return TVector3Byte(0, 0, GrayscaleByte(c.Data[0], c.Data[1], c.Data[2]));
    });
  } else if (f == &ByteColorKeepRed) {
    ModulateLoop<Stride>(p, count, [](TVector3Byte c) { return TVector3Byte(c.Data[0], 0, 0); });
  } else if (f == &ByteColorKeepGreen) {
    ModulateLoop<Stride>(p, count, [](TVector3Byte c) { return TVector3Byte(0, c.Data[1], 0); });
  } else if (f == &ByteColorKeepBlue) {
    ModulateLoop<Stride>(p, count, [](TVector3Byte c) { return TVector3Byte(0, 0, c.Data[2]); });
  } else {
    // `f` is called without a check; both ModulateRGB methods test for null before they come here.
    ModulateLoop<Stride>(p, count, [f](TVector3Byte c) { return f(c); });
  }
}

template <size_t Stride>
void TransformPixels(uint8_t* p, size_t count, const TMatrix3& m) {
  for (size_t i = 0; i < count; ++i, p += Stride) {
    // The channels are copied first because every output depends on all three inputs, while the
    // results overwrite the same bytes.
    const float r = p[0], g = p[1], b = p[2];
    // The first index of Data selects the input channel and the second the output channel, so
    // Data[1][0] is how much green adds to red. Values stay on the 0..255 scale, which a purely
    // linear matrix permits.
    const float nr = m.Data[0][0] * r + m.Data[1][0] * g + m.Data[2][0] * b;
    const float ng = m.Data[0][1] * r + m.Data[1][1] * g + m.Data[2][1] * b;
    const float nb = m.Data[0][2] * r + m.Data[1][2] * g + m.Data[2][2] * b;
    p[0] = RoundClampByte(nr);
    p[1] = RoundClampByte(ng);
    p[2] = RoundClampByte(nb);
  }
}

// Byte channels: c := clamp(Round((c2 - c1) * value + c1)) over `count` bytes.
void LerpBytes(uint8_t* a, const uint8_t* b, size_t count, float value) {
  for (size_t i = 0; i < count; ++i) {
    // The difference may be negative, so it is taken in int. For a = 200, b = 100 and value = 0.25
    // it is -100, and the result is -25 + 200 = 175. A `value` outside 0..1 extrapolates, and the
    // clamp keeps the result a byte.
    const float d = static_cast<float>(int(b[i]) - int(a[i]));
    const float r = d * value + static_cast<float>(a[i]);
    a[i] = RoundClampByte(r);
  }
}

// Byte channels of a class: the weighted sum of four pixels, rounded and clamped.
template <size_t Channels>
void MixBytes(void* output, const TVector4& w, const TVector4Pointer& colors) {
  const uint8_t* c0 = static_cast<const uint8_t*>(colors.Data[0]);
  const uint8_t* c1 = static_cast<const uint8_t*>(colors.Data[1]);
  const uint8_t* c2 = static_cast<const uint8_t*>(colors.Data[2]);
  const uint8_t* c3 = static_cast<const uint8_t*>(colors.Data[3]);
  // Collected locally and copied at the end, so `output` may be one of the four source pixels. The
  // weights need not add up to 1; a sum outside the byte range is clamped.
  uint8_t result[Channels];
  for (size_t k = 0; k < Channels; ++k) {
    const float sum = w.Data[0] * c0[k] + w.Data[1] * c1[k] + w.Data[2] * c2[k] + w.Data[3] * c3[k];
    result[k] = RoundClampByte(sum);
  }
  std::memcpy(output, result, Channels);
}

// Fills `count` pixels of `size` bytes with `pixel`.
void FillPixels(uint8_t* p, size_t count, const void* pixel, size_t size) {
  // An empty image has a null block, and the copy of the first pixel below would write through it.
  if (count == 0) return;
  std::memcpy(p, pixel, size);
  size_t done = 1;
  // Doubling copies: each step copies what is already filled.
  while (done < count) {
    // For 10 pixels the filled count runs 1, 2, 4, 8, 10. As n never exceeds `done`, source and
    // destination do not overlap, which memcpy requires.
    const size_t n = std::min(done, count - done);
    std::memcpy(p + done * size, p, n * size);
    done += n;
  }
}

// Compares raw bytes, and with a count of zero it answers true without touching either pointer.
bool AllPixelsEqual(const uint8_t* p, size_t count, const void* pixel, size_t size) {
  for (size_t i = 0; i < count; ++i, p += size)
    if (std::memcmp(p, pixel, size) != 0) return false;
  return true;
}

// Stops the progress when it was started (also when an error leaves the loop).
class TProgressScope {
public:
  // An empty title means no progress at all: Init, Step and Fini are then all skipped.
  TProgressScope(uint32_t max, const std::string& title) : FActive(!title.empty()) {
    if (FActive) Progress().Init(max, title);
  }
  ~TProgressScope() {
    if (FActive) {
      // A destructor is noexcept by default, so an exception leaving it would end the program, and
      // it may already be running because of another one.
      try {
        Progress().Fini();
      } catch (...) {
      }
    }
  }
  void Step() {
    if (FActive) Progress().Step();
  }
  // A copy would call Fini a second time for a single Init.
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

private:
  bool FActive;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TEncodedImage

TEncodedImage::~TEncodedImage() = default;

TRectangle TEncodedImage::Rect() const {
  TRectangle r;
  r.Width = FWidth;
  r.Height = FHeight;
  return r;
}

void TEncodedImage::FromCodecImage(const TInternalOstrelCodecImage&) { RaiseNotImplemented("FromCodecImage"); }

// Together with AlphaChannel below this is the answer for classes without alpha; a class that has
// alpha overrides both, so that the two agree.
bool TEncodedImage::HasAlpha() const { return false; }

TAlphaChannel TEncodedImage::AlphaChannel(uint8_t) const { return TAlphaChannel::acNone; }

std::unique_ptr<TInternalOstrelCodecImage> TEncodedImage::ToCodecImage() const {
  throw EImageSaveError(std::string("Cannot convert to the general codecs the images of class ") + ClassName());
}

// Takes ownership of the block and frees the previous one, so pointers into the old pixels die
// here. Nothing checks the block against the sizes: the caller must pass one that holds width *
// height * depth pixels of this class.
void TEncodedImage::ReplacePixels(TPixelMemory pixels, uint32_t width, uint32_t height,
                                  uint32_t depth) {
  FRawPixels = std::move(pixels);
  FWidth = width;
  FHeight = height;
  FDepth = depth;
}

void TEncodedImage::RaiseNotImplemented(std::string_view name) const {
  throw EInternalError(std::string(name) + " method not implemented for the image class " + ClassName());
}

// ---------------------------------------------------------------------------------------------
// TOstrelImage

namespace {

struct TPixelClassValues {
  const TClassInfo* Class;
  uint32_t PixelSize, ColorComponentsCount;
};

// The pixel class that `imageClass` is or descends from; null for none.
template <class... T>
const TPixelClassValues* FindPixelClassValues(TEncodedImageClass imageClass) {
  // The pack expansion makes one row per listed class, built on the first call. The rows point at
  // the class objects themselves, so the search below compares addresses and not names.
  static const TPixelClassValues table[] = {{&T::StaticClass(), T::ClassPixelSize, T::ClassColorComponentsCount}...};
  // The walk goes from the class up through its parents, with the table as the inner loop, so the
  // nearest listed ancestor wins. A null class skips the loop and ends in null.
  for (const TClassInfo* c = imageClass; c; c = c->Parent)
    for (const TPixelClassValues& v : table)
      if (v.Class == c) return &v;
  return nullptr;
}

// `name` is the method reported in the error. A new pixel class has to be added to the list below,
// or the two static queries throw for it.
const TPixelClassValues& PixelClassValues(TEncodedImageClass imageClass, const char* name) {
  const TPixelClassValues* v =
      FindPixelClassValues<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage, TRGBFloatImage>(
          imageClass);
  if (!v)
    throw EInternalError(std::string(name) + " method not implemented for the image class " +
                         (imageClass ? imageClass->Name : "nil"));
  return *v;
}

}  // namespace

uint32_t TOstrelImage::PixelSize(TEncodedImageClass imageClass) {
  return PixelClassValues(imageClass, "PixelSize").PixelSize;
}

uint32_t TOstrelImage::ColorComponentsCount(TEncodedImageClass imageClass) {
  return PixelClassValues(imageClass, "ColorComponentsCount").ColorComponentsCount;
}

// Frees the pixels and sets all three sizes to 0, which keeps the null block and the sizes in
// step.
void TOstrelImage::Empty() { ReplacePixels(nullptr, 0, 0, 0); }

TPixelMemory TOstrelImage::AllocatePixels(uint32_t width, uint32_t height, uint32_t depth) const {
  // The check throws before any memory is taken, and it keeps the count within 32 bits, so the
  // casts here and in Size() lose nothing.
  const uint64_t bytes = CheckImageMemorySize(width, height, depth, PixelSize());
  if (bytes == 0) return nullptr;
  return AllocatePixelMemory(static_cast<size_t>(bytes));
}

// Pixels are not scaled or kept: after a real change of size the contents are undefined until they
// are written. A call with the current sizes returns early and leaves the contents alone.
void TOstrelImage::SetSize(uint32_t width, uint32_t height, uint32_t depth) {
  if (width == FWidth && height == FHeight && depth == FDepth) return;
  // Allocate first: a refused or failed allocation leaves the image as it was.
  TPixelMemory pixels = AllocatePixels(width, height, depth);
  // From here on nothing is allocated, so block and sizes change together.
  ReplacePixels(std::move(pixels), width, height, depth);
}

// The narrowing relies on the blocks coming from AllocatePixels, which refuses anything above
// UINT32_MAX bytes.
uint32_t TOstrelImage::Size() const { return static_cast<uint32_t>(PixelCount() * PixelSize()); }

std::unique_ptr<TEncodedImage> TOstrelImage::CreateCopy() const { return MakeCopy(); }

std::unique_ptr<TOstrelImage> TOstrelImage::MakeCopy() const {
  // The copy is made from the run-time class, so copying through a base pointer still gives the
  // derived class. A class whose info has no creator function cannot be copied and ends in the
  // error below.
  const TClassInfo& cls = ClassInfo();
  TObject* created = cls.Create ? cls.Create(nullptr) : nullptr;
  // Owns the new object until the cast has been checked, so that a created object which is no
  // image is destroyed when the throw leaves the method.
  std::unique_ptr<TObject> holder(created);
  auto* image = dynamic_cast<TOstrelImage*>(created);
  if (!image)
    throw EInternalError(Format("Cannot create a copy of the image class %s", ClassName()));
  // Ownership passes from the holder to `result`; without the release both would delete the same
  // object.
  holder.release();
  std::unique_ptr<TOstrelImage> result(image);
  result->SetSize(*this);
  if (FRawPixels) std::memcpy(result->FRawPixels.get(), FRawPixels.get(), Size());
  result->FURL = FURL;
  return result;
}

void TOstrelImage::FlipVertical() {
  if (!FRawPixels || FHeight < 2) return;
  const size_t rowSize = size_t(PixelSize()) * FWidth;
  uint8_t* base = FRawPixels.get();
  // Swaps rows from the two ends towards the middle. With a height of 5, rows 0 and 4 and then 1
  // and 3 trade places; row 2 stays, as the halving rounds down.
  for (uint32_t y = 0; y < FHeight / 2; ++y) {
    uint8_t* a = base + rowSize * y;
    uint8_t* b = base + rowSize * (FHeight - 1 - y);
    std::swap_ranges(a, a + rowSize, b);
  }
}

// The base class knows no channel layout, so this and the operations below throw an EInternalError
// that names the method and the actual class. Pixel classes override the ones they support.
TVector4 TOstrelImage::GetColors(uint32_t, uint32_t, uint32_t) const { RaiseNotImplemented("GetColor"); }
void TOstrelImage::SetColors(uint32_t, uint32_t, uint32_t, const TVector4&) { RaiseNotImplemented("SetColor"); }
void TOstrelImage::InvertColors() { RaiseNotImplemented("InvertColors"); }
void TOstrelImage::Clear(const TVector4Byte&) { RaiseNotImplemented("Clear"); }
bool TOstrelImage::IsClear(const TVector4Byte&) const { RaiseNotImplemented("IsClear"); }
void TOstrelImage::TransformRGB(const TMatrix3&) { RaiseNotImplemented("TransformRGB"); }
void TOstrelImage::ModulateRGB(TColorModulatorByteFunc) { RaiseNotImplemented("ModulateRGB"); }

void TOstrelImage::LerpWith(float, const TOstrelImage&) {
  throw EImageLerpInvalidClasses(
      "Linear interpolation (TOstrelImage.LerpWith) not possible with the base TOstrelImage class");
}

void TOstrelImage::MixColors(void*, const TVector4&, const TVector4Pointer&) const {
  throw EImageLerpInvalidClasses(
      "Mixing colors (TOstrelImage.MixColors) not possible with the base TOstrelImage class");
}

// The classes must be identical, not merely related, because the bytes are copied as they are.
// Overrides convert the sources they know and pass everything else on to this method.
void TOstrelImage::Assign(const TOstrelImage& source) {
  if (&source.ClassInfo() != &ClassInfo())
    throw EImageAssignmentError(
        Format("Cannot copy image contents from %s to %s", source.ClassName(), ClassName()));
  // Assigning an image to itself would give memcpy two identical ranges, which it does not allow.
  if (&source == this) return;
  SetSize(source);
  if (source.FRawPixels) std::memcpy(FRawPixels.get(), source.FRawPixels.get(), Size());
  FURL = source.FURL;
}

// Does nothing for classes that do not override it; MakeAlphaBleed matches that with a plain copy,
// so its caller always receives a new image to own.
void TOstrelImage::AlphaBleed(const std::string&) {}

std::unique_ptr<TOstrelImage> TOstrelImage::MakeAlphaBleed(const std::string&) const { return MakeCopy(); }

void TOstrelImage::Grayscale() { ModulateRGB(&ByteColorGrayscale); }

// Writes the grey value of each pixel into the chosen channel and clears the other two.
// StripToChannelRGB instead keeps the channel's own value: for channel 0 a pure green pixel turns
// dark red here, but black there.
void TOstrelImage::ConvertToChannelRGB(int channel) {
  switch (channel) {
    case 0: ModulateRGB(&ByteColorToRed); break;
    case 1: ModulateRGB(&ByteColorToGreen); break;
    case 2: ModulateRGB(&ByteColorToBlue); break;
    default: throw EInternalError("ConvertToChannelRGB: Channel must be 0, 1 or 2");
  }
}

void TOstrelImage::StripToChannelRGB(int channel) {
  switch (channel) {
    case 0: ModulateRGB(&ByteColorKeepRed); break;
    case 1: ModulateRGB(&ByteColorKeepGreen); break;
    case 2: ModulateRGB(&ByteColorKeepBlue); break;
    default: throw EInternalError("StripToChannelRGB: Channel must be 0, 1 or 2");
  }
}

// Called before any pixel is written, so a refused interpolation leaves the image unchanged. The
// loops after it walk this image's size over both blocks and rely on what is checked here.
void TOstrelImage::CheckLerpWith(const TOstrelImage& secondImage) const {
  if (FWidth != secondImage.FWidth || FHeight != secondImage.FHeight)
    throw EImageLerpDifferentSizes(Format(
        "Linear interpolation not possible, images have different sizes: first has %d x %d, second has %d x %d",
        FWidth, FHeight, secondImage.FWidth, secondImage.FHeight));
  // The second image may be of a descendant class, but not of an ancestor. This check is what
  // permits reading its bytes with this image's pixel layout.
  if (!secondImage.InheritsFrom(ClassInfo()))
    throw EImageLerpInvalidClasses(Format("Linear interpolation between %s and %s class not possible",
                                          ClassName(), secondImage.ClassName()));
  // Every layer of this image is interpolated: the second must have at least as many.
  if (secondImage.FDepth < FDepth)
    throw EImageLerpDifferentSizes(Format(
        "Linear interpolation not possible, images have different sizes: first has %d x %d x %d, second has %d x %d x %d",
        FWidth, FHeight, FDepth, secondImage.FWidth, secondImage.FHeight, secondImage.FDepth));
}

// ---------------------------------------------------------------------------------------------
// TRGBImage

TVector4 TRGBImage::GetColors(uint32_t x, uint32_t y, uint32_t z) const {
  const TVector3Byte& p = *PixelPtr(x, y, z);
  // The class stores no alpha, so the fourth component is reported as fully opaque. SetColors
  // accordingly ignores the alpha it is given.
  return Vector4(B2F(p.Data[0]), B2F(p.Data[1]), B2F(p.Data[2]), 1);
}

void TRGBImage::SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) {
  *PixelPtr(x, y, z) = Vector3ToByte(color.XYZ());
}

void TRGBImage::InvertColors() {
  uint8_t* p = FRawPixels.get();
  // Size() is 0 for an empty image, so the null pointer is never read. Every byte is a colour
  // channel here, which is why the loop can run over bytes.
  const size_t n = Size();
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

void TRGBImage::Clear(const TVector4Byte& pixel) {
  // The alpha of the requested pixel is ignored, in IsClear too, so clearing with any alpha and
  // then asking with another still answers true.
  const uint8_t rgb[3] = {pixel.Data[0], pixel.Data[1], pixel.Data[2]};
  FillPixels(FRawPixels.get(), PixelCount(), rgb, 3);
}

// An image without pixels counts as clear for every colour.
bool TRGBImage::IsClear(const TVector4Byte& pixel) const {
  const uint8_t rgb[3] = {pixel.Data[0], pixel.Data[1], pixel.Data[2]};
  return AllPixelsEqual(FRawPixels.get(), PixelCount(), rgb, 3);
}

void TRGBImage::TransformRGB(const TMatrix3& matrix) {
  if (FRawPixels) TransformPixels<3>(FRawPixels.get(), size_t(FWidth) * FHeight, matrix);
}

void TRGBImage::ModulateRGB(TColorModulatorByteFunc colorModulator) {
  if (colorModulator && FRawPixels) ModulatePixels<3>(FRawPixels.get(), size_t(FWidth) * FHeight, colorModulator);
}

void TRGBImage::LerpWith(float value, const TOstrelImage& secondImage) {
  CheckLerpWith(secondImage);
  // Size() is that of this image, so further layers of a deeper second image are not read.
  if (FRawPixels) LerpBytes(FRawPixels.get(), secondImage.RawPixels(), Size(), value);
}

void TRGBImage::MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const {
  MixBytes<3>(outputColor, weights, colors);
}

// RGBA loses its alpha, float pixels are converted to bytes, and any other source must be exactly
// this class.
void TRGBImage::Assign(const TOstrelImage& source) {
  if (source.Is<TRGBAlphaImage>()) {
    const auto& src = static_cast<const TRGBAlphaImage&>(source);
    // The new block is filled completely before it replaces the old one, so a failed allocation
    // leaves this image untouched. It is null when a side is 0, and then there is nothing to
    // convert.
    TPixelMemory block = AllocatePixels(src.Width(), src.Height(), src.Depth());
    if (block) RGBAToRGBKernel(src.RawPixels(), block.get(), size_t(src.Width()) * src.Height() * src.Depth());
    ReplacePixels(std::move(block), src.Width(), src.Height(), src.Depth());
    FURL = src.URL();
  } else if (source.Is<TRGBFloatImage>()) {
    const auto& src = static_cast<const TRGBFloatImage&>(source);
    TPixelMemory block = AllocatePixels(src.Width(), src.Height(), src.Depth());
    const TVector3* s = src.Pixels();
    auto* d = reinterpret_cast<TVector3Byte*>(block.get());
    const size_t n = size_t(src.Width()) * src.Height() * src.Depth();
    for (size_t i = 0; i < n; ++i) d[i] = Vector3ToByte(s[i]);
    ReplacePixels(std::move(block), src.Width(), src.Height(), src.Depth());
    FURL = src.URL();
  } else {
    TOstrelImage::Assign(source);
  }
}

// Every pixel becomes opaque: the kernel writes 255 as alpha.
std::unique_ptr<TRGBAlphaImage> TRGBImage::ToRGBAlphaImage() const {
  auto result = std::make_unique<TRGBAlphaImage>(FWidth, FHeight, FDepth);
  if (FRawPixels) RGBToRGBAKernel(FRawPixels.get(), result->RawPixels(), PixelCount());
  return result;
}

std::unique_ptr<TRGBFloatImage> TRGBImage::ToRGBFloat() const {
  auto result = std::make_unique<TRGBFloatImage>(FWidth, FHeight, FDepth);
  const uint8_t* s = FRawPixels.get();
  float* d = reinterpret_cast<float*>(result->RawPixels());
  // Counts channels, not pixels: the float block is addressed as a plain array of three floats per
  // pixel.
  const size_t n = PixelCount() * 3;
  // Taken once outside the loop, so the loop is a bare table lookup without the check of the
  // static variable.
  const TByteToFloatTable& table = ByteToFloat();
  for (size_t i = 0; i < n; ++i) d[i] = table.Values[s[i]];
  return result;
}

std::unique_ptr<TGrayscaleImage> TRGBImage::ToGrayscale() const {
  auto result = std::make_unique<TGrayscaleImage>(FWidth, FHeight, FDepth);
  if (FRawPixels) RGBToGrayKernel(FRawPixels.get(), result->RawPixels(), PixelCount());
  return result;
}

// ---------------------------------------------------------------------------------------------
// TRGBAlphaImage

TAlphaChannel TRGBAlphaImage::AlphaChannel(uint8_t alphaTolerance) const {
  // With a tolerance of 5, alpha values 0 to 5 and 250 to 255 count as fully transparent or
  // opaque; a single value from 6 to 249 makes the image blending. Otherwise the answer is acTest,
  // even if every pixel is opaque.
  if (FRawPixels && AnyBlendingAlpha<4, 3>(FRawPixels.get(), PixelCount(), alphaTolerance))
    return TAlphaChannel::acBlending;
  return TAlphaChannel::acTest;
}

TVector4 TRGBAlphaImage::GetColors(uint32_t x, uint32_t y, uint32_t z) const {
  const TVector4Byte& p = *PixelPtr(x, y, z);
  return Vector4(B2F(p.Data[0]), B2F(p.Data[1]), B2F(p.Data[2]), B2F(p.Data[3]));
}

void TRGBAlphaImage::SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) {
  *PixelPtr(x, y, z) = Vector4ToByte(color);
}

void TRGBAlphaImage::InvertColors() {
  uint8_t* p = FRawPixels.get();
  const size_t n = PixelCount();
  // For a byte, XOR with 255 equals 255 minus the value, so one operation inverts three channels.
  // The zero in the fourth place leaves alpha alone.
  const uint32_t mask = Pack4(255, 255, 255, 0);
  for (size_t i = 0; i < n; ++i, p += 4) Store32(p, Load32(p) ^ mask);
}

void TRGBAlphaImage::Clear(const TVector4Byte& pixel) {
  // 32-bit words: the pixel packed once, then stored into every word.
  const uint32_t word = Load32(pixel.Data);
  uint8_t* p = FRawPixels.get();
  const size_t n = PixelCount();
  for (size_t i = 0; i < n; ++i, p += 4) Store32(p, word);
}

// All four bytes are compared, so unlike TRGBImage a different alpha alone makes the answer false.
bool TRGBAlphaImage::IsClear(const TVector4Byte& pixel) const {
  const uint32_t word = Load32(pixel.Data);
  const uint8_t* p = FRawPixels.get();
  const size_t n = PixelCount();
  for (size_t i = 0; i < n; ++i, p += 4)
    if (Load32(p) != word) return false;
  return true;
}

void TRGBAlphaImage::TransformRGB(const TMatrix3& matrix) {
  if (FRawPixels) TransformPixels<4>(FRawPixels.get(), size_t(FWidth) * FHeight, matrix);
}

void TRGBAlphaImage::ModulateRGB(TColorModulatorByteFunc colorModulator) {
  if (colorModulator && FRawPixels) ModulatePixels<4>(FRawPixels.get(), size_t(FWidth) * FHeight, colorModulator);
}

void TRGBAlphaImage::LerpWith(float value, const TOstrelImage& secondImage) {
  CheckLerpWith(secondImage);
  if (FRawPixels) LerpBytes(FRawPixels.get(), secondImage.RawPixels(), Size(), value);
}

void TRGBAlphaImage::MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const {
  MixBytes<4>(outputColor, weights, colors);
}

// Gives each pixel that is not fully opaque the colour of a nearby opaque one, so that filtering
// at an edge does not mix in the colour hidden under transparent pixels. Alpha is kept. The result
// is a new image; an image with no opaque pixel comes back as a plain copy.
std::unique_ptr<TOstrelImage> TRGBAlphaImage::MakeAlphaBleed(const std::string& progressTitle) const {
  std::unique_ptr<TOstrelImage> copy = MakeCopy();
  auto* result = static_cast<TRGBAlphaImage*>(copy.get());
  if (!FRawPixels) return copy;
  TProgressScope progress(static_cast<uint32_t>(PixelCount()), progressTitle);
  // At equal distance the first match in this order wins: the four straight directions come before
  // the diagonals. A different order changes which colour is picked.
  static constexpr int Offsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const int64_t w = FWidth, h = FHeight;
  for (int64_t x = 0; x < w; ++x) {
    for (int64_t y = 0; y < h; ++y) {
      for (uint32_t z = 0; z < FDepth; ++z) {
        TVector4Byte& target = *result->PixelPtr(uint32_t(x), uint32_t(y), z);
        if (target.Data[3] != 255) {
          // Look along the eight rays at growing distances while some candidate is inside.
          const TVector4Byte* found = nullptr;
          // Each pass looks at eight positions at distance d, not at a full ring, so an opaque
          // pixel off all the rays can be missed. In a 4 x 4 image, a search from (1, 1) still has
          // a position inside at d = 2, namely (3, 3), and none at d = 3, where it ends.
          for (int64_t d = 1; !found; ++d) {
            bool inside = false;
            for (const auto& o : Offsets) {
              const int64_t cx = x + o[0] * d, cy = y + o[1] * d;
              // Positions outside are moved to the nearest border pixel and still examined, so the
              // border can supply a colour even on the last pass. 64-bit signed coordinates allow
              // x - d to go below zero.
              const int64_t sx = std::clamp<int64_t>(cx, 0, w - 1), sy = std::clamp<int64_t>(cy, 0, h - 1);
              if (sx == cx && sy == cy) inside = true;
              // Reads this image, not the copy. Otherwise colours already spread would be picked
              // up again, and the result would depend on the order in which pixels are visited.
              const TVector4Byte* candidate = PixelPtr(uint32_t(sx), uint32_t(sy), z);
              if (candidate->Data[3] == 255) {
                found = candidate;
                break;
              }
            }
            // Ends the search when all eight positions are outside. Without it a layer that has no
            // opaque pixel would loop forever.
            if (!found && !inside) break;
          }
          if (found) {
            // Alpha is not written, so the picture looks the same when drawn without filtering.
            target.Data[0] = found->Data[0];
            target.Data[1] = found->Data[1];
            target.Data[2] = found->Data[2];
          }
        }
        // One step for every pixel, opaque ones included, to add up to the maximum given at the
        // start.
        progress.Step();
      }
    }
  }
  return copy;
}

// Works through a full copy because the search needs the original colours throughout, so it
// briefly takes twice the memory. The result is copied back into the same block, so pointers to
// the pixels stay valid, and an error during the search leaves the image unchanged.
void TRGBAlphaImage::AlphaBleed(const std::string& progressTitle) {
  std::unique_ptr<TOstrelImage> bled = MakeAlphaBleed(progressTitle);
  if (FRawPixels) std::memcpy(FRawPixels.get(), bled->RawPixels(), Size());
}

std::unique_ptr<TRGBImage> TRGBAlphaImage::ToRGBImage() const {
  auto result = std::make_unique<TRGBImage>();
  result->Assign(*this);
  // Has to follow Assign, which sets the URL to the plain one of the source.
  result->SetURL(FURL + "[ToRGBImage]");
  return result;
}

// ---------------------------------------------------------------------------------------------
// TGrayscaleImage

TAlphaChannel TGrayscaleImage::AlphaChannel(uint8_t alphaTolerance) const {
  // Grey bytes count as alpha only while TreatAsAlpha is set; otherwise their values are not even
  // looked at.
  if (!TreatAsAlpha) return TAlphaChannel::acNone;
  if (FRawPixels && AnyBlendingAlpha<1, 0>(FRawPixels.get(), PixelCount(), alphaTolerance))
    return TAlphaChannel::acBlending;
  return TAlphaChannel::acTest;
}

TVector4 TGrayscaleImage::GetColors(uint32_t x, uint32_t y, uint32_t z) const {
  const float g = B2F(*PixelPtr(x, y, z));
  return Vector4(g, g, g, 1);
}

void TGrayscaleImage::SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) {
  *PixelPtr(x, y, z) = RoundClampByte(GrayscaleLevel(color.XYZ()) * 255.0f);
}

void TGrayscaleImage::InvertColors() {
  uint8_t* p = FRawPixels.get();
  const size_t n = Size();
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

// Reduces the colour to its grey level and hands over to the one-byte overload. IsClear reduces it
// in the same way, so the two agree for any colour.
void TGrayscaleImage::Clear(const TVector4Byte& pixel) {
  Clear(GrayscaleByte(pixel.Data[0], pixel.Data[1], pixel.Data[2]));
}

bool TGrayscaleImage::IsClear(const TVector4Byte& pixel) const {
  return IsClear(GrayscaleByte(pixel.Data[0], pixel.Data[1], pixel.Data[2]));
}

void TGrayscaleImage::Clear(uint8_t pixel) {
  if (FRawPixels) std::memset(FRawPixels.get(), pixel, Size());
}

bool TGrayscaleImage::IsClear(uint8_t pixel) const {
  return IsMemFilledWith(FRawPixels.get(), Size(), pixel);
}

void TGrayscaleImage::LerpWith(float value, const TOstrelImage& secondImage) {
  CheckLerpWith(secondImage);
  if (FRawPixels) LerpBytes(FRawPixels.get(), secondImage.RawPixels(), Size(), value);
}

void TGrayscaleImage::MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const {
  MixBytes<1>(outputColor, weights, colors);
}

void TGrayscaleImage::Assign(const TOstrelImage& source) {
  // Takes the grey channel and drops alpha, or computes grey from RGBA. A TRGBImage reaches the
  // last branch and is refused there because its class differs; TRGBImage::ToGrayscale is the way
  // for it.
  if (source.Is<TGrayscaleAlphaImage>()) {
    TPixelMemory block = AllocatePixels(source.Width(), source.Height(), source.Depth());
    const uint8_t* s = source.RawPixels();
    uint8_t* d = block.get();
    const size_t n = size_t(source.Width()) * source.Height() * source.Depth();
    // Every second byte is a grey value; the alpha bytes between them are skipped.
    for (size_t i = 0; i < n; ++i) d[i] = s[2 * i];
    ReplacePixels(std::move(block), source.Width(), source.Height(), source.Depth());
    FURL = source.URL();
  } else if (source.Is<TRGBAlphaImage>()) {
    TPixelMemory block = AllocatePixels(source.Width(), source.Height(), source.Depth());
    const uint8_t* s = source.RawPixels();
    uint8_t* d = block.get();
    const size_t n = size_t(source.Width()) * source.Height() * source.Depth();
    for (size_t i = 0; i < n; ++i, s += 4) d[i] = GrayscaleByte(s[0], s[1], s[2]);
    ReplacePixels(std::move(block), source.Width(), source.Height(), source.Depth());
    FURL = source.URL();
  } else {
    TOstrelImage::Assign(source);
  }
}

std::unique_ptr<TGrayscaleAlphaImage> TGrayscaleImage::ToGrayscaleAlphaImage() const {
  auto result = std::make_unique<TGrayscaleAlphaImage>(FWidth, FHeight, FDepth);
  const uint8_t* s = FRawPixels.get();
  uint8_t* d = result->RawPixels();
  const size_t n = PixelCount();
  // The single byte becomes alpha over white, or grey with full opacity: 40 turns into (255, 40)
  // with TreatAsAlpha and into (40, 255) without it.
  if (TreatAsAlpha) {
    for (size_t i = 0; i < n; ++i, d += 2) {
      d[0] = 255;
      d[1] = s[i];
    }
  } else {
    for (size_t i = 0; i < n; ++i, d += 2) {
      d[0] = s[i];
      d[1] = 255;
    }
  }
  result->SetURL(FURL + "[ToGrayscaleAlphaImage]");
  return result;
}

// ---------------------------------------------------------------------------------------------
// TGrayscaleAlphaImage

TAlphaChannel TGrayscaleAlphaImage::AlphaChannel(uint8_t alphaTolerance) const {
  if (FRawPixels && AnyBlendingAlpha<2, 1>(FRawPixels.get(), PixelCount(), alphaTolerance))
    return TAlphaChannel::acBlending;
  return TAlphaChannel::acTest;
}

TVector4 TGrayscaleAlphaImage::GetColors(uint32_t x, uint32_t y, uint32_t z) const {
  const TVector2Byte& p = *PixelPtr(x, y, z);
  const float g = B2F(p.Data[0]);
  return Vector4(g, g, g, B2F(p.Data[1]));
}

void TGrayscaleAlphaImage::SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) {
  TVector2Byte& p = *PixelPtr(x, y, z);
  // GrayscaleLevel works on the 0..1 scale of the colour; the scaling to bytes comes afterwards,
  // and values out of range are clamped.
  const uint8_t g = RoundClampByte(GrayscaleLevel(color.XYZ()) * 255.0f);
  const uint8_t a = RoundClampByte(color.Data[3] * 255.0f);
  p.Data[0] = g;
  p.Data[1] = a;
}

void TGrayscaleAlphaImage::InvertColors() {
  uint8_t* p = FRawPixels.get();
  const size_t n = PixelCount();
  // Steps over the second byte of each pair, so transparency does not change.
  for (size_t i = 0; i < n; ++i, p += 2) p[0] = static_cast<uint8_t>(255 - p[0]);
}

void TGrayscaleAlphaImage::Clear(const TVector4Byte& pixel) {
  Clear(TVector2Byte(GrayscaleByte(pixel.Data[0], pixel.Data[1], pixel.Data[2]), pixel.Data[3]));
}

bool TGrayscaleAlphaImage::IsClear(const TVector4Byte& pixel) const {
  return IsClear(TVector2Byte(GrayscaleByte(pixel.Data[0], pixel.Data[1], pixel.Data[2]), pixel.Data[3]));
}

void TGrayscaleAlphaImage::Clear(const TVector2Byte& pixel) {
  // Grey and alpha are stored together as one 16-bit word per pixel; the bytes keep their order
  // because load and store use the same one.
  const uint16_t word = Load16(pixel.Data);
  uint8_t* p = FRawPixels.get();
  const size_t n = PixelCount();
  for (size_t i = 0; i < n; ++i, p += 2) Store16(p, word);
}

bool TGrayscaleAlphaImage::IsClear(const TVector2Byte& pixel) const {
  return AllPixelsEqual(FRawPixels.get(), PixelCount(), pixel.Data, 2);
}

void TGrayscaleAlphaImage::LerpWith(float value, const TOstrelImage& secondImage) {
  CheckLerpWith(secondImage);
  if (FRawPixels) LerpBytes(FRawPixels.get(), secondImage.RawPixels(), Size(), value);
}

void TGrayscaleAlphaImage::MixColors(void* outputColor, const TVector4& weights,
                                     const TVector4Pointer& colors) const {
  MixBytes<2>(outputColor, weights, colors);
}

// Only RGBA is converted, with its alpha kept. A TGrayscaleImage is refused by the base method;
// ToGrayscaleAlphaImage converts it.
void TGrayscaleAlphaImage::Assign(const TOstrelImage& source) {
  if (source.Is<TRGBAlphaImage>()) {
    TPixelMemory block = AllocatePixels(source.Width(), source.Height(), source.Depth());
    const uint8_t* s = source.RawPixels();
    uint8_t* d = block.get();
    const size_t n = size_t(source.Width()) * source.Height() * source.Depth();
    for (size_t i = 0; i < n; ++i, s += 4, d += 2) {
      d[0] = GrayscaleByte(s[0], s[1], s[2]);
      d[1] = s[3];
    }
    ReplacePixels(std::move(block), source.Width(), source.Height(), source.Depth());
    FURL = source.URL();
  } else {
    TOstrelImage::Assign(source);
  }
}

// The alpha channel is lost. The URL is set after Assign, which would overwrite it.
std::unique_ptr<TGrayscaleImage> TGrayscaleAlphaImage::ToGrayscaleImage() const {
  auto result = std::make_unique<TGrayscaleImage>();
  result->Assign(*this);
  result->SetURL(FURL + "[ToGrayscaleImage]");
  return result;
}

// ---------------------------------------------------------------------------------------------
// TRGBFloatImage

TVector4 TRGBFloatImage::GetColors(uint32_t x, uint32_t y, uint32_t z) const {
  return Vector4(*PixelPtr(x, y, z), 1);
}

void TRGBFloatImage::SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) {
  *PixelPtr(x, y, z) = color.XYZ();
}

void TRGBFloatImage::InvertColors() {
  float* p = reinterpret_cast<float*>(FRawPixels.get());
  const size_t n = PixelCount() * 3;
  for (size_t i = 0; i < n; ++i) {
    // Floats may exceed 1, and the inverse is held at 0 from below: 3.0 gives -2 and is stored as
    // 0, so inverting twice does not restore such a value. A NaN fails the comparison and becomes
    // 0 as well.
    const float v = 1 - p[i];
    p[i] = v > 0 ? v : 0;
  }
}

void TRGBFloatImage::Clear(const TVector4Byte& pixel) {
  Clear(Vector3FromByte(TVector3Byte(pixel.Data[0], pixel.Data[1], pixel.Data[2])));
}

bool TRGBFloatImage::IsClear(const TVector4Byte& pixel) const {
  return IsClear(Vector3FromByte(TVector3Byte(pixel.Data[0], pixel.Data[1], pixel.Data[2])));
}

// The 12 is the size of three packed floats, which is one pixel of this class.
void TRGBFloatImage::Clear(const TVector3& pixel) { FillPixels(FRawPixels.get(), PixelCount(), &pixel, 12); }

bool TRGBFloatImage::IsClear(const TVector3& pixel) const {
  // Compares bit patterns, not numbers: 0.0 and -0.0 count as different, and a value that is only
  // nearly equal does too.
  return AllPixelsEqual(FRawPixels.get(), PixelCount(), &pixel, 12);
}

void TRGBFloatImage::LerpWith(float value, const TOstrelImage& secondImage) {
  CheckLerpWith(secondImage);
  float* a = reinterpret_cast<float*>(FRawPixels.get());
  const float* b = reinterpret_cast<const float*>(secondImage.RawPixels());
  const size_t n = PixelCount() * 3;
  // Nothing is clamped, so values above 1 are kept and a `value` outside 0..1 extrapolates freely.
  for (size_t i = 0; i < n; ++i) a[i] = (b[i] - a[i]) * value + a[i];
}

void TRGBFloatImage::MixColors(void* outputColor, const TVector4& w, const TVector4Pointer& colors) const {
  const float* c0 = static_cast<const float*>(colors.Data[0]);
  const float* c1 = static_cast<const float*>(colors.Data[1]);
  const float* c2 = static_cast<const float*>(colors.Data[2]);
  const float* c3 = static_cast<const float*>(colors.Data[3]);
  // A local buffer, so that `outputColor` may be one of the four inputs. Unlike the byte classes,
  // the sum is stored without rounding or clamping.
  float result[3];
  for (int k = 0; k < 3; ++k)
    result[k] = w.Data[0] * c0[k] + w.Data[1] * c1[k] + w.Data[2] * c2[k] + w.Data[3] * c3[k];
  std::memcpy(outputColor, result, sizeof(result));
}

std::unique_ptr<TRGBImage> TRGBFloatImage::ToRGBImage() const {
  auto result = std::make_unique<TRGBImage>();
  // Goes through TRGBImage::Assign, which reduces the floats to bytes and takes the URL over
  // unchanged.
  result->Assign(*this);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Functions

bool ClassInImageClasses(TEncodedImageClass imageClass, const TEncodedImageClasses& imageClasses) {
  // A class matches if it is, or descends from, one in the list. Null entries are skipped and an
  // empty list gives false, but `imageClass` itself must not be null.
  for (TEncodedImageClass c : imageClasses)
    if (c && imageClass->InheritsFrom(*c)) return true;
  return false;
}

TVector4Byte Vector3ToRGBE(const TVector3& color) {
  // The largest channel decides the exponent that all three share, so small channels beside a
  // large one lose precision.
  float m = color.Data[0];
  if (color.Data[1] > m) m = color.Data[1];
  if (color.Data[2] > m) m = color.Data[2];
  if (std::isnan(m)) RaiseFloatToIntError(m, 8);
  // Near zero the colour is stored as four zero bytes, the form that Vector3FromRGBE reads as
  // black.
  if (std::fabs(m) <= 0.0001f) return TVector4Byte(0, 0, 0, 0);
  if (std::isinf(m)) return TVector4Byte(255, 255, 255, 255);
  int e = 0;
  // frexp splits m into mantissa * 2^e with a mantissa from 0.5 up to 1, which brings the largest
  // channel to at least 128 and uses the full precision of its byte.
  const float mantissa = std::frexp(m, &e);
  if (e < -128) return TVector4Byte(0, 0, 0, 0);
  // The stored exponent is e + 128 and has to fit a byte. Values from 2^127 up give e = 128 and
  // are saturated instead.
  if (e > 127) return TVector4Byte(255, 255, 255, 255);
  // For (1, 0.5, 0.25) the mantissa is 0.5 and e is 1, so f = 128 and the pixel is (128, 64, 32,
  // 129). A mantissa close to 1 can round to 256, which the clamp turns into 255.
  const float f = static_cast<float>(double(mantissa) * 256.0 / double(m));
  return TVector4Byte(RoundClampByte(color.Data[0] * f), RoundClampByte(color.Data[1] * f),
                      RoundClampByte(color.Data[2] * f), static_cast<uint8_t>(e + 128));
}

TVector3 Vector3FromRGBE(const TVector4Byte& pixel) {
  // A zero exponent byte means black, whatever the other three bytes hold.
  if (pixel.Data[3] == 0) return Vector3(0, 0, 0);
  // Undoes the example of the encoder: exponent byte 129 gives 2 / 256 = 1 / 128, and 128, 64, 32
  // become 1, 0.5 and 0.25 again. Other values come back rounded to the steps of the shared
  // exponent.
  const float f = static_cast<float>(std::ldexp(1.0, int(pixel.Data[3]) - 128) / 256.0);
  return Vector3(pixel.Data[0] * f, pixel.Data[1] * f, pixel.Data[2] * f);
}

}  // namespace ostrel
