// The libpng binding, reader and writer, and the PNG entries of the format registry.
//
// libpng reports errors by long jumps. The functions that call setjmp hold no object with a
// destructor and call one worker each; the state they share with the caller (the stream,
// a caught stream exception, the message) lives in the caller's frame, and every callback
// that runs inside libpng catches its own exceptions and ends with a long jump instead.
#include "images/OstrelInternalPng.h"

#include <png.h>
#include <setjmp.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "base/OstrelCPUFeatures.h"
#include "base/OstrelDynLib.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "images/OstrelImagesCodecs.h"
#include "images/OstrelImagesGeneralCodecs.h"
#include "images/OstrelImagesInternal.h"

namespace ostrel {

using namespace images_internal;

std::string LibPngLibraryName = "libpng16.so.16";

namespace {

// Every entry point of the binding, all required; png_set_longjmp_fn carries the library's
// error jumps. png_set_expand_gray_1_2_4_to_8 is looked up apart: it may be missing.
#define OSTREL_PNG_ENTRY_POINTS(X)                                                                                  \
  X(png_access_version_number) X(png_set_sig_bytes) X(png_sig_cmp) X(png_create_read_struct)                       \
  X(png_create_write_struct) X(png_get_compression_buffer_size) X(png_set_compression_buffer_size)                 \
  X(png_reset_zstream) X(png_write_chunk) X(png_write_chunk_start) X(png_write_chunk_data) X(png_write_chunk_end)  \
  X(png_create_info_struct) X(png_write_info_before_PLTE) X(png_write_info) X(png_read_info)                       \
  X(png_convert_to_rfc1123) X(png_convert_from_struct_tm) X(png_convert_from_time_t) X(png_set_expand)             \
  X(png_set_palette_to_rgb) X(png_set_tRNS_to_alpha) X(png_set_bgr) X(png_set_gray_to_rgb) X(png_set_rgb_to_gray)  \
  X(png_set_rgb_to_gray_fixed) X(png_get_rgb_to_gray_status) X(png_build_grayscale_palette)                        \
  X(png_set_strip_alpha) X(png_set_swap_alpha) X(png_set_invert_alpha) X(png_set_filler) X(png_set_swap)           \
  X(png_set_packing) X(png_set_packswap) X(png_set_shift) X(png_set_interlace_handling) X(png_set_invert_mono)      \
  X(png_set_background) X(png_set_strip_16) X(png_set_gamma) X(png_set_flush) X(png_write_flush)                   \
  X(png_start_read_image) X(png_read_update_info) X(png_read_rows) X(png_read_row) X(png_read_image)               \
  X(png_write_row) X(png_write_rows) X(png_write_image) X(png_write_end) X(png_read_end)                           \
  X(png_destroy_info_struct) X(png_destroy_read_struct) X(png_destroy_write_struct) X(png_set_crc_action)          \
  X(png_set_filter) X(png_set_filter_heuristics) X(png_set_compression_level) X(png_set_compression_mem_level)     \
  X(png_set_compression_strategy) X(png_set_compression_window_bits) X(png_set_compression_method)                 \
  X(png_init_io) X(png_set_error_fn) X(png_get_error_ptr) X(png_set_write_fn) X(png_set_read_fn)                   \
  X(png_get_io_ptr) X(png_set_read_status_fn) X(png_set_write_status_fn) X(png_set_read_user_transform_fn)         \
  X(png_set_write_user_transform_fn) X(png_set_user_transform_info) X(png_get_user_transform_ptr)                  \
  X(png_set_read_user_chunk_fn) X(png_get_user_chunk_ptr) X(png_set_progressive_read_fn)                          \
  X(png_get_progressive_ptr) X(png_process_data) X(png_progressive_combine_row) X(png_malloc) X(png_free)          \
  X(png_free_data) X(png_data_freer) X(png_error) X(png_chunk_error) X(png_warning) X(png_chunk_warning)           \
  X(png_get_valid) X(png_get_rowbytes) X(png_get_rows) X(png_set_rows) X(png_get_channels)                         \
  X(png_get_image_width) X(png_get_image_height) X(png_get_bit_depth) X(png_get_color_type)                        \
  X(png_get_filter_type) X(png_get_interlace_type) X(png_get_compression_type) X(png_get_pixels_per_meter)         \
  X(png_get_x_pixels_per_meter) X(png_get_y_pixels_per_meter) X(png_get_pixel_aspect_ratio)                        \
  X(png_get_x_offset_pixels) X(png_get_y_offset_pixels) X(png_get_x_offset_microns) X(png_get_y_offset_microns)    \
  X(png_get_signature) X(png_get_bKGD) X(png_set_bKGD) X(png_get_cHRM) X(png_get_cHRM_fixed) X(png_set_cHRM)       \
  X(png_set_cHRM_fixed) X(png_get_gAMA) X(png_get_gAMA_fixed) X(png_set_gAMA) X(png_set_gAMA_fixed)                \
  X(png_get_hIST) X(png_set_hIST) X(png_get_IHDR) X(png_set_IHDR) X(png_get_oFFs) X(png_set_oFFs)                  \
  X(png_get_pCAL) X(png_set_pCAL) X(png_get_pHYs) X(png_set_pHYs) X(png_get_PLTE) X(png_set_PLTE) X(png_get_sBIT)  \
  X(png_set_sBIT) X(png_get_sRGB) X(png_set_sRGB) X(png_set_sRGB_gAMA_and_cHRM) X(png_get_iCCP) X(png_set_iCCP)    \
  X(png_get_sPLT) X(png_set_sPLT) X(png_get_text) X(png_set_text) X(png_get_tIME) X(png_set_tIME)                  \
  X(png_get_tRNS) X(png_set_tRNS) X(png_get_sCAL) X(png_set_sCAL) X(png_set_keep_unknown_chunks)                   \
  X(png_set_unknown_chunks) X(png_set_unknown_chunk_location) X(png_get_unknown_chunks) X(png_set_invalid)         \
  X(png_read_png) X(png_write_png) X(png_get_header_ver) X(png_get_header_version) X(png_set_longjmp_fn)

// The binding keeps the deprecated entry points too (their types only; nothing calls them).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct TLibPngApi {
#define OSTREL_PNG_DECLARE(name) decltype(&::name) name = nullptr;
  OSTREL_PNG_ENTRY_POINTS(OSTREL_PNG_DECLARE)
#undef OSTREL_PNG_DECLARE
  decltype(&::png_set_expand_gray_1_2_4_to_8) png_set_expand_gray_1_2_4_to_8 = nullptr;
};
#pragma GCC diagnostic pop

std::mutex GLock;
bool GTried = false;
std::unique_ptr<TDynLib> GLibrary;
TLibPngApi Png;
std::string GVersion;

void InitializeLocked() {
  GLibrary.reset();
  Png = TLibPngApi{};
  GVersion.clear();
  GTried = true;
  const std::vector<TDynLib::TEntry> entries = {
#define OSTREL_PNG_ENTRY(name) TDynLib::Entry(#name, Png.name),
      OSTREL_PNG_ENTRY_POINTS(OSTREL_PNG_ENTRY)
#undef OSTREL_PNG_ENTRY
  };
  GLibrary = TDynLib::LoadBinding({LibPngLibraryName.c_str()}, entries);
  if (GLibrary) {
    GLibrary->SetSymbolError(TDynLibSymbolError::seReturnNil);
    Png.png_set_expand_gray_1_2_4_to_8 =
        GLibrary->SymbolAs<decltype(Png.png_set_expand_gray_1_2_4_to_8)>("png_set_expand_gray_1_2_4_to_8");
    GLibrary->SetSymbolError(TDynLibSymbolError::seRaise);
    const png_uint_32 n = Png.png_access_version_number();
    if (n / 10000 != 1) {
      LogWarningFmt("LibPng dynamic library exists, but has incompatible version: %d.%d.%d",
                    {n / 10000, n % 10000 / 100, n % 100});
      GLibrary.reset();
      Png = TLibPngApi{};
    }
  }
  if (!GLibrary)
    LogWarning(
        "Initializing dynamic LibPng library failed.\r\n"
        "  Loading PNG will use the fallback approach (general codecs) which is much slower.\r\n"
        "  Make sure the libpng shared library (" +
        LibPngLibraryName + ") is installed, for the same CPU architecture as this program.");
}

bool LoadedLocked() {
  if (!GTried) InitializeLocked();
  return GLibrary != nullptr;
}

// ---------------------------------------------------------------------------------------------
// The state shared with libpng's callbacks; it lives in the frame of the C++ caller.

struct TPngIo {
  TStream* Stream = nullptr;
  // Where libpng's error and stream failures jump to (null while the structure is made).
  jmp_buf* Jump = nullptr;
  // A stream exception caught inside a callback, raised again by the caller.
  std::exception_ptr StreamError;
  char Message[512] = {};
};

[[noreturn]] void JumpOut(TPngIo* io, const char* message) {
  std::snprintf(io->Message, sizeof(io->Message), "%s", message);
  longjmp(*io->Jump, 1);
}

void PngErrorCallback(png_structp png, png_const_charp message) {
  auto* io = static_cast<TPngIo*>(Png.png_get_error_ptr(png));
  // While the structure is being made, libpng's own handler takes over when this returns.
  if (io && io->Jump) JumpOut(io, message ? message : "unknown error");
}

void PngWarningCallback(png_structp, png_const_charp message) {
  if (!message || std::strcmp(message, "iCCP: known incorrect sRGB profile") == 0) return;
  try {
    LogWarning("PNG", message);
  } catch (...) {
  }
}

bool ReadNoexcept(TPngIo* io, png_bytep data, size_t length) noexcept {
  try {
    io->Stream->ReadBuffer(data, int64_t(length));
    return true;
  } catch (...) {
    io->StreamError = std::current_exception();
    return false;
  }
}

bool WriteNoexcept(TPngIo* io, png_const_bytep data, size_t length) noexcept {
  try {
    io->Stream->WriteBuffer(data, int64_t(length));
    return true;
  } catch (...) {
    io->StreamError = std::current_exception();
    return false;
  }
}

void PngReadCallback(png_structp png, png_bytep data, size_t length) {
  auto* io = static_cast<TPngIo*>(Png.png_get_io_ptr(png));
  if (!ReadNoexcept(io, data, length)) JumpOut(io, "Stream read error");
}

void PngWriteCallback(png_structp png, png_bytep data, size_t length) {
  auto* io = static_cast<TPngIo*>(Png.png_get_io_ptr(png));
  if (!WriteNoexcept(io, data, length)) JumpOut(io, "Stream write error");
}

void PngFlushCallback(png_structp) {}

// Raises what ended a long jump: the stream's own exception, or EInvalidPNG.
[[noreturn]] void RaisePngFailure(const TPngIo& io) {
  if (io.StreamError) std::rethrow_exception(io.StreamError);
  throw EInvalidPNG(std::string("PNG error ") + io.Message);
}

[[noreturn]] void RaiseNotAvailable() {
  throw ELibPngNotAvailable(
      "LibPng (or it's dependency, ZLib) is not available, or has incorrect version. Make sure that the dynamic "
      "libraries for LibPng and ZLib are installed (or placed alongside the exe file on Windows).");
}

// ---------------------------------------------------------------------------------------------
// Reading

constexpr int ColorPalette = 1, ColorColor = 2, ColorAlpha = 4;

struct TPngHeader {
  png_uint_32 Width, Height;
  int BitDepth, ColorType;
  bool HasTRNS;
};

// The transforms chosen for the target class.
struct TPngPlan {
  bool PaletteToRGB, RGBToGray, ExpandGray, Strip16, GrayToRGB, DropAlpha, TRNSToAlpha, Filler;
  size_t RowBytes;
};

struct TPngRead {
  png_structp Struct = nullptr;
  png_infop Info = nullptr;
  TPngIo Io;
  TPngHeader Header{};
  ~TPngRead() {
    if (Struct) Png.png_destroy_read_struct(&Struct, Info ? &Info : nullptr, nullptr);
  }
};

__attribute__((noinline)) void ReadInfoWork(TPngRead* r) {
  Png.png_set_read_fn(r->Struct, &r->Io, &PngReadCallback);
  Png.png_read_info(r->Struct, r->Info);
  r->Header.Width = Png.png_get_image_width(r->Struct, r->Info);
  r->Header.Height = Png.png_get_image_height(r->Struct, r->Info);
  r->Header.BitDepth = Png.png_get_bit_depth(r->Struct, r->Info);
  r->Header.ColorType = Png.png_get_color_type(r->Struct, r->Info);
  r->Header.HasTRNS = Png.png_get_valid(r->Struct, r->Info, PNG_INFO_tRNS) != 0;
  Png.png_set_interlace_handling(r->Struct);
}

bool ReadInfo(TPngRead* r) {
  if (setjmp(*r->Io.Jump)) return false;
  ReadInfoWork(r);
  return true;
}

__attribute__((noinline)) void ReadImageWork(TPngRead* r, const TPngPlan* plan, png_bytepp rows) {
  png_structp png = r->Struct;
  if (plan->PaletteToRGB) Png.png_set_palette_to_rgb(png);
  if (plan->RGBToGray) Png.png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  if (plan->ExpandGray) Png.png_set_expand_gray_1_2_4_to_8(png);
  if (plan->GrayToRGB) Png.png_set_gray_to_rgb(png);
  if (plan->Strip16) Png.png_set_strip_16(png);
  if (plan->DropAlpha) {
    png_color_16p background = nullptr;
    if (Png.png_get_bKGD(png, r->Info, &background) && background)
      Png.png_set_background(png, background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    else
      Png.png_set_strip_alpha(png);
  }
  if (plan->TRNSToAlpha) Png.png_set_tRNS_to_alpha(png);
  if (plan->Filler) Png.png_set_filler(png, 255, PNG_FILLER_AFTER);
  Png.png_read_update_info(png, r->Info);
  if (Png.png_get_rowbytes(png, r->Info) != plan->RowBytes) JumpOut(&r->Io, "unexpected size of the transformed rows");
  Png.png_read_image(png, rows);
  Png.png_read_end(png, nullptr);
}

bool ReadImage(TPngRead* r, const TPngPlan* plan, png_bytepp rows) {
  if (setjmp(*r->Io.Jump)) return false;
  ReadImageWork(r, plan, rows);
  return true;
}

// The working colour type and depth follow the transforms, as the reader's rules say.
TPngPlan PlanTransforms(const TPngHeader& h, const TClassInfo& target, size_t pixelSize) {
  TPngPlan plan{};
  int color = h.ColorType, depth = h.BitDepth;
  bool trnsHandled = false;
  const bool grey = &target == &TGrayscaleImage::StaticClass() || &target == &TGrayscaleAlphaImage::StaticClass();
  const bool withAlpha = &target == &TRGBAlphaImage::StaticClass() || &target == &TGrayscaleAlphaImage::StaticClass();
  auto expandGray = [&] {
    if (depth < 8) {
      if (!Png.png_set_expand_gray_1_2_4_to_8)
        throw EPngTransformError(
            "Your png library doesn't have png_set_expand_gray_1_2_4_to_8, needed to handle this image");
      plan.ExpandGray = true;
      depth = 8;
    }
  };
  if (color & ColorPalette) {
    plan.PaletteToRGB = true;
    color = h.HasTRNS ? 6 : 2;
    depth = 8;
    trnsHandled = true;
  }
  if (grey) {
    if (color & ColorColor) {
      plan.RGBToGray = true;
      color &= ~ColorColor;
    }
    expandGray();
  } else if (!(color & ColorColor)) {
    expandGray();
    plan.GrayToRGB = true;
    color |= ColorColor;
  }
  if (depth == 16) {
    plan.Strip16 = true;
    depth = 8;
  }
  if (!withAlpha) {
    if (color & ColorAlpha) {
      plan.DropAlpha = true;
      color &= ~ColorAlpha;
    }
  } else {
    if (h.HasTRNS && !trnsHandled && !(color & ColorAlpha)) {
      plan.TRNSToAlpha = true;
      color |= ColorAlpha;
    }
    if (!(color & ColorAlpha) && depth == 8) plan.Filler = true;
  }
  plan.RowBytes = size_t(h.Width) * pixelSize;
  return plan;
}

std::unique_ptr<TOstrelImage> NewImage(const TClassInfo& c, uint32_t width, uint32_t height) {
  if (&c == &TRGBImage::StaticClass()) return std::make_unique<TRGBImage>(width, height);
  if (&c == &TRGBAlphaImage::StaticClass()) return std::make_unique<TRGBAlphaImage>(width, height);
  if (&c == &TGrayscaleImage::StaticClass()) return std::make_unique<TGrayscaleImage>(width, height);
  return std::make_unique<TGrayscaleAlphaImage>(width, height);
}

// ---------------------------------------------------------------------------------------------
// The direct road: a file held in memory whose image data needs none of the transforms (8 bits
// per sample, not interlaced, no palette or tRNS, read to its own class). libpng has read
// everything before the image data by then. zlib inflates the IDAT chunks where they lie, one
// file row at a time into a small buffer, and each row is unfiltered straight into its place
// in the image: the load needs no memory beyond the image and the file. The checksums (the
// chunks' CRC-32, the stream's Adler-32) are libdeflate's when it is there (several times
// zlib's speed), else zlib's. Whatever is unusual (a chunk after the image data, a checksum,
// the zlib stream, a filter byte) leaves the image to libpng, which then reads on from where
// it stopped, with its own messages.

struct TZlibApi {
  decltype(&::inflateInit2_) inflateInit2_ = nullptr;
  decltype(&::inflate) inflate = nullptr;
  decltype(&::inflateEnd) inflateEnd = nullptr;
  decltype(&::crc32) crc32 = nullptr;
  decltype(&::adler32) adler32 = nullptr;
};

// libdeflate's checksums (the library is optional).
struct TDeflateApi {
  uint32_t (*libdeflate_crc32)(uint32_t crc, const void* buffer, size_t length) = nullptr;
  uint32_t (*libdeflate_adler32)(uint32_t adler, const void* buffer, size_t length) = nullptr;
};

std::atomic<uint64_t> GDirectReads{0};
bool GZlibTried = false;
std::unique_ptr<TDynLib> GZlibLibrary, GDeflateLibrary;
TZlibApi Zlib;
TDeflateApi Deflate;

// zlib comes with libpng; without it only the direct road is closed.
bool ZlibLoaded() {
  std::lock_guard<std::mutex> lock(GLock);
  if (!GZlibTried) {
    GZlibTried = true;
    const std::vector<TDynLib::TEntry> entries = {
        TDynLib::Entry("inflateInit2_", Zlib.inflateInit2_), TDynLib::Entry("inflate", Zlib.inflate),
        TDynLib::Entry("inflateEnd", Zlib.inflateEnd),       TDynLib::Entry("crc32", Zlib.crc32),
        TDynLib::Entry("adler32", Zlib.adler32),
    };
    GZlibLibrary = TDynLib::LoadBinding({"libz.so.1"}, entries);
    if (!GZlibLibrary) Zlib = TZlibApi{};
    const std::vector<TDynLib::TEntry> checksums = {
        TDynLib::Entry("libdeflate_crc32", Deflate.libdeflate_crc32),
        TDynLib::Entry("libdeflate_adler32", Deflate.libdeflate_adler32),
    };
    GDeflateLibrary = TDynLib::LoadBinding({"libdeflate.so.0"}, checksums);
    if (!GDeflateLibrary) Deflate = TDeflateApi{};
  }
  return GZlibLibrary != nullptr;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  return Deflate.libdeflate_crc32 ? Deflate.libdeflate_crc32(0, p, n) : uint32_t(Zlib.crc32(0, p, uInt(n)));
}

uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n) {
  return Deflate.libdeflate_adler32 ? Deflate.libdeflate_adler32(adler, p, n) : uint32_t(Zlib.adler32(adler, p, uInt(n)));
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

constexpr uint32_t ChunkIDAT = 0x49444154u, ChunkIEND = 0x49454E44u;

// The chunk at `pos`, when its header and checksum lie inside `size` bytes.
bool ChunkAt(const uint8_t* data, size_t size, size_t pos, uint32_t& length, uint32_t& type) {
  if (pos > size || size - pos < 12) return false;
  length = BigEndian32(data + pos);
  type = BigEndian32(data + pos + 4);
  return length <= 0x7FFFFFFFu && size - pos - 12 >= length;
}

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  return Deflate.libdeflate_crc32 ? Deflate.libdeflate_crc32(crc, p, n) : uint32_t(Zlib.crc32(crc, p, uInt(n)));
}

bool ChunkCrcRight(const uint8_t* data, size_t pos, uint32_t length) {
  return Crc32(data + pos + 4, size_t(length) + 4) == BigEndian32(data + pos + 8 + length);
}

// ---------------------------------------------------------------------------------------------
// Unfiltering one row: `src` the row's bytes after its filter byte (readable 16 bytes beyond
// the row), `prior` the unfiltered row above (zeros for the first row), `out` the row's place
// in the image; `n` bytes, a multiple of the pixel size. Only the bytes of `out` are written,
// and `prior` and `out` are read only inside the row.

template <size_t Bpp>
struct TSubScalar {
  static OSTREL_KERNEL_BODY void Run(const uint8_t* __restrict src, uint8_t* __restrict out, size_t n) {
    for (size_t i = 0; i < Bpp; ++i) out[i] = src[i];
    for (size_t i = Bpp; i < n; ++i) out[i] = uint8_t(src[i] + out[i - Bpp]);
  }
};

struct TUpRow {
  static OSTREL_KERNEL_BODY void Run(const uint8_t* __restrict src, const uint8_t* __restrict prior,
                                     uint8_t* __restrict out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(src[i] + prior[i]);
  }
};

template <size_t Bpp>
OSTREL_KERNEL_BODY void AvgScalar(const uint8_t* __restrict src, const uint8_t* __restrict prior,
                                  uint8_t* __restrict out, size_t n) {
  for (size_t i = 0; i < Bpp; ++i) out[i] = uint8_t(src[i] + (prior[i] >> 1));
  for (size_t i = Bpp; i < n; ++i) out[i] = uint8_t(src[i] + ((out[i - Bpp] + prior[i]) >> 1));
}

OSTREL_KERNEL_BODY uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

template <size_t Bpp>
OSTREL_KERNEL_BODY void PaethScalar(const uint8_t* __restrict src, const uint8_t* __restrict prior,
                                    uint8_t* __restrict out, size_t n) {
  for (size_t i = 0; i < Bpp; ++i) out[i] = uint8_t(src[i] + prior[i]);
  for (size_t i = Bpp; i < n; ++i) out[i] = uint8_t(src[i] + PaethPredictor(out[i - Bpp], prior[i], prior[i - Bpp]));
}

#if defined(__SSE2__)
// Pixels of 3 and 4 bytes: each pixel depends on the one before, so one pixel at a time, in
// the low lanes of a vector; the upper lanes carry bytes that are never stored. A pixel of 3
// bytes moves as 4 bytes except at the row's end (the extra byte written belongs to the next
// pixel, which is written after it). One body for both dispatch levels: compiled for AVX2,
// the absolute values and selections below become single instructions.
template <size_t Bpp>
struct TPixelIo {
  template <size_t Width>
  static OSTREL_KERNEL_BODY __m128i Load(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Width);
    return _mm_cvtsi32_si128(int(v));
  }
  template <size_t Width>
  static OSTREL_KERNEL_BODY void Store(uint8_t* p, __m128i v) {
    const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
    std::memcpy(p, &x, Width);
  }
  // The bytes moved for every pixel but the last.
  static constexpr size_t Wide = 4;
  // Pixels before the last one.
  static OSTREL_KERNEL_BODY size_t Leading(size_t n) { return n - Bpp; }
};

OSTREL_KERNEL_BODY __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
OSTREL_KERNEL_BODY __m128i Select(__m128i mask, __m128i x, __m128i y) {
  return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

template <size_t Bpp>
struct TSubVector {
  template <size_t Width>
  static OSTREL_KERNEL_BODY __m128i Step(const uint8_t* src, uint8_t* out, __m128i a) {
    a = _mm_add_epi8(TPixelIo<Bpp>::template Load<Width>(src), a);
    TPixelIo<Bpp>::template Store<Width>(out, a);
    return a;
  }
  static OSTREL_KERNEL_BODY void Run(const uint8_t* src, uint8_t* out, size_t n) {
    __m128i a = _mm_setzero_si128();
    size_t i = 0;
    for (const size_t lead = TPixelIo<Bpp>::Leading(n); i < lead; i += Bpp)
      a = Step<TPixelIo<Bpp>::Wide>(src + i, out + i, a);
    Step<Bpp>(src + i, out + i, a);
  }
};

template <size_t Bpp>
struct TAvgVector {
  // floor((a + b) / 2) = the rounded-up average less the lost low bit.
  template <size_t Width>
  static OSTREL_KERNEL_BODY __m128i Step(const uint8_t* src, const uint8_t* prior, uint8_t* out, __m128i a) {
    const __m128i b = TPixelIo<Bpp>::template Load<Width>(prior);
    const __m128i average =
        _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    a = _mm_add_epi8(TPixelIo<Bpp>::template Load<Width>(src), average);
    TPixelIo<Bpp>::template Store<Width>(out, a);
    return a;
  }
  static OSTREL_KERNEL_BODY void Run(const uint8_t* src, const uint8_t* prior, uint8_t* out, size_t n) {
    __m128i a = _mm_setzero_si128();
    size_t i = 0;
    for (const size_t lead = TPixelIo<Bpp>::Leading(n); i < lead; i += Bpp)
      a = Step<TPixelIo<Bpp>::Wide>(src + i, prior + i, out + i, a);
    Step<Bpp>(src + i, prior + i, out + i, a);
  }
};

template <size_t Bpp>
struct TPaethVector {
  // In 16-bit lanes: a the pixel to the left (unfiltered), b above, c above left.
  template <size_t Width>
  static OSTREL_KERNEL_BODY __m128i Step(const uint8_t* src, const uint8_t* prior, uint8_t* out, __m128i& a,
                                         __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi8(TPixelIo<Bpp>::template Load<Width>(prior), zero);
    const __m128i pa0 = _mm_sub_epi16(b, c), pb0 = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(pa0), pb = Abs16(pb0), pc = Abs16(_mm_add_epi16(pa0, pb0));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i nearest =
        Select(_mm_cmpeq_epi16(pa, smallest), a, Select(_mm_cmpeq_epi16(pb, smallest), b, c));
    const __m128i result = _mm_add_epi8(TPixelIo<Bpp>::template Load<Width>(src), _mm_packus_epi16(nearest, nearest));
    TPixelIo<Bpp>::template Store<Width>(out, result);
    a = _mm_unpacklo_epi8(result, zero);
    return b;
  }
  static OSTREL_KERNEL_BODY void Run(const uint8_t* src, const uint8_t* prior, uint8_t* out, size_t n) {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    size_t i = 0;
    for (const size_t lead = TPixelIo<Bpp>::Leading(n); i < lead; i += Bpp)
      c = Step<TPixelIo<Bpp>::Wide>(src + i, prior + i, out + i, a, c);
    Step<Bpp>(src + i, prior + i, out + i, a, c);
  }
};

template <size_t Bpp> using TSubRow = TSubVector<Bpp>;
template <size_t Bpp> using TAvgRow = TAvgVector<Bpp>;
template <size_t Bpp> using TPaethRow = TPaethVector<Bpp>;
#else
template <size_t Bpp> using TSubRow = TSubScalar<Bpp>;
template <size_t Bpp>
struct TAvgRow {
  static OSTREL_KERNEL_BODY void Run(const uint8_t* src, const uint8_t* prior, uint8_t* out, size_t n) {
    AvgScalar<Bpp>(src, prior, out, n);
  }
};
template <size_t Bpp>
struct TPaethRow {
  static OSTREL_KERNEL_BODY void Run(const uint8_t* src, const uint8_t* prior, uint8_t* out, size_t n) {
    PaethScalar<Bpp>(src, prior, out, n);
  }
};
#endif

// One row of any filter type for pixels of Bpp bytes; false for an unknown filter type.
template <size_t Bpp>
struct TUnfilterBody {
  static OSTREL_KERNEL_BODY bool Run(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* out,
                                     size_t n) {
    switch (filter) {
      case 0: std::memcpy(out, src, n); return true;
      case 1:
        if constexpr (Bpp >= 3) TSubRow<Bpp>::Run(src, out, n);
        else TSubScalar<Bpp>::Run(src, out, n);
        return true;
      case 2: TUpRow::Run(src, prior, out, n); return true;
      case 3:
        if constexpr (Bpp >= 3) TAvgRow<Bpp>::Run(src, prior, out, n);
        else AvgScalar<Bpp>(src, prior, out, n);
        return true;
      case 4:
        if constexpr (Bpp >= 3) TPaethRow<Bpp>::Run(src, prior, out, n);
        else PaethScalar<Bpp>(src, prior, out, n);
        return true;
      default: return false;
    }
  }
};

using TUnfilterRow = bool (*)(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* out, size_t n);

template <size_t Bpp>
bool UnfilterRow(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* out, size_t n) {
  return TCPUKernel<TUnfilterBody<Bpp>>::Run(filter, src, prior, out, n);
}

TUnfilterRow UnfilterFor(size_t pixelSize) {
  switch (pixelSize) {
    case 1: return &UnfilterRow<1>;
    case 2: return &UnfilterRow<2>;
    case 3: return &UnfilterRow<3>;
    default: return &UnfilterRow<4>;
  }
}

// The image data of the chunks IDAT ... IEND from `pos` on, for zlib: next_in and avail_in
// are the rest of the current chunk. Each chunk's CRC-32 is summed over the bytes as they are
// used and checked when the chunk has been used up (the data is read once, in order, and a
// large chunk is not held in memory whole for its checksum). zlib's use of the stream ends
// with the object.
struct TIdatInflater {
  const uint8_t* Data;
  size_t Pos;  // the chunk after the current one
  z_stream Stream{};
  bool Started = false;
  TIdatInflater(const uint8_t* data, size_t pos) : Data(data), Pos(pos) {}
  ~TIdatInflater() {
    if (Started) Zlib.inflateEnd(&Stream);
  }
  // Adds the current chunk's bytes used since the last call to its checksum.
  void Checksum() {
    const uint8_t* used = Stream.next_in;
    if (used > FSummed) {
      FCrc = Crc32(FCrc, FSummed, size_t(used - FSummed));
      FSummed = used;
    }
  }
  // Whether the current chunk (when any), used up, has its right checksum.
  bool ChunkRight() {
    Checksum();
    return !FCurrent || (Stream.avail_in == 0 && FCrc == FExpected);
  }
  // Makes the next IDAT with data current, the current one being used up; false at IEND or
  // on a wrong checksum.
  bool NextChunk() {
    if (!ChunkRight()) return false;
    FCurrent = false;
    while (BigEndian32(Data + Pos + 4) == ChunkIDAT) {
      const uint32_t n = BigEndian32(Data + Pos);
      FCrc = Crc32(0, Data + Pos + 4, 4);
      FExpected = BigEndian32(Data + Pos + 8 + n);
      FSummed = Data + Pos + 8;
      Stream.next_in = const_cast<Bytef*>(FSummed);
      Stream.avail_in = n;
      Pos += 12 + size_t(n);
      FCurrent = true;
      if (n > 0) return true;
      if (!ChunkRight()) return false;
      FCurrent = false;
    }
    return false;
  }
  bool TakeByte(uint8_t& b) {
    if (Stream.avail_in == 0 && !NextChunk()) return false;
    b = *Stream.next_in++;
    --Stream.avail_in;
    return true;
  }
  // Fills `out` with the next `n` bytes of the deflate data; false when it ends first or is
  // damaged. `ended` tells when the deflate data has ended.
  bool Inflate(uint8_t* out, size_t n, bool& ended) {
    Stream.next_out = out;
    Stream.avail_out = uInt(n);
    while (Stream.avail_out > 0) {
      if (ended) return false;
      if (Stream.avail_in == 0 && !NextChunk()) return false;
      const int result = Zlib.inflate(&Stream, Z_NO_FLUSH);
      Checksum();
      if (result == Z_STREAM_END) ended = true;
      else if (result != Z_OK) return false;
    }
    return true;
  }

private:
  const uint8_t* FSummed = nullptr;  // the current chunk's bytes from here on are not summed yet
  uint32_t FCrc = 0, FExpected = 0;
  bool FCurrent = false;
};

// Where the direct road puts each file row: into the whole image, or into bands of rows
// handed to a receiver as each fills.
struct TRowTarget {
  TOstrelImage* Image = nullptr;
  TImageRowsReceiver* Receiver = nullptr;
  const TClassInfo* Class = nullptr;
  uint32_t BandRows = 0;
  std::unique_ptr<TOstrelImage> Band;
  uint32_t BandBottom = 0;
  // The last row of the band handed out, the next row's prior row.
  std::vector<uint8_t> Prior;
};

// `dataStart` is where libpng stopped: the first IDAT's data. True when the image is read
// and the stream stands after IEND; false leaves the stream and the image to libpng.
bool ReadDirect(TMemoryStream& stream, int64_t dataStart, TRowTarget& target, uint32_t imageWidth,
                uint32_t imageHeight, size_t pixelSize) {
  const uint8_t* data = stream.Memory();
  const size_t size = size_t(stream.Size());
  if (dataStart < 8 || uint64_t(dataStart) > size) return false;
  const size_t first = size_t(dataStart) - 8;
  // The chunks must be IDAT ... IEND (the IDAT checksums are checked as the data is used).
  size_t pos = first, end;
  uint32_t length, type;
  for (;;) {
    if (!ChunkAt(data, size, pos, length, type)) return false;
    if (type == ChunkIEND) {
      if (length != 0 || pos == first || !ChunkCrcRight(data, pos, 0)) return false;
      end = pos + 12;
      break;
    }
    if (type != ChunkIDAT) return false;
    pos += 12 + size_t(length);
  }

  // The zlib header: deflate with a window zlib accepts, no preset dictionary. Its Adler-32
  // is checked here, so that zlib inflates the bare deflate data.
  TIdatInflater z(data, first);
  uint8_t cmf, flg;
  if (!z.TakeByte(cmf) || !z.TakeByte(flg)) return false;
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || ((uint32_t(cmf) << 8) | flg) % 31 != 0) return false;
  const int windowBits = int(cmf >> 4) + 8;  // distances beyond the declared window stay errors
  if (Zlib.inflateInit2_(&z.Stream, -windowBits, ZLIB_VERSION, int(sizeof(z_stream))) != Z_OK) return false;
  z.Started = true;

  const size_t width = imageWidth, height = imageHeight, rowBytes = width * pixelSize;
  // The filter byte, the row, and room for the kernels to read past it.
  std::vector<uint8_t> row(rowBytes + 1 + 16);
  const std::vector<uint8_t> zeros(rowBytes, 0);
  const TUnfilterRow unfilter = UnfilterFor(pixelSize);
  const uint8_t* prior = zeros.data();
  uint32_t adler = 1;
  bool ended = false;
  for (size_t i = 0; i < height; ++i) {
    if (!z.Inflate(row.data(), rowBytes + 1, ended)) return false;
    adler = Adler32(adler, row.data(), rowBytes + 1);
    // File row i (top first) goes to image row Height - 1 - i.
    const uint32_t imageRow = uint32_t(height - 1 - i);
    uint8_t* out;
    if (target.Image) {
      out = static_cast<uint8_t*>(target.Image->RowPtr(imageRow));
    } else {
      if (!target.Band) {
        // The next band: the rows from this one down, at most BandRows of them.
        const uint32_t rows = std::min<uint32_t>(target.BandRows, imageRow + 1);
        target.BandBottom = imageRow + 1 - rows;
        target.Band = NextRowsBand(*target.Receiver, *target.Class, uint32_t(width), rows);
      }
      out = static_cast<uint8_t*>(target.Band->RowPtr(imageRow - target.BandBottom));
    }
    if (!unfilter(row[0], row.data() + 1, prior, out, rowBytes)) return false;
    prior = out;
    if (!target.Image && imageRow == target.BandBottom) {
      target.Prior.assign(out, out + rowBytes);
      prior = target.Prior.data();
      target.Receiver->TakeRows(std::move(target.Band), target.BandBottom);
      // The file's image data read so far is not needed again (the whole image never meets
      // the whole file in memory).
      if (auto* mapped = dynamic_cast<TMappedFileStream*>(&stream))
        mapped->ReleaseMappedBefore(z.Stream.next_in - data);
    }
  }
  // The deflate data must end with the image data, then its checksum, which ends the chunks.
  uint8_t extra;
  if (!ended && (z.Inflate(&extra, 1, ended) || !ended)) return false;
  uint32_t expected = 0;
  for (int k = 0; k < 4; ++k) {
    uint8_t b;
    if (!z.TakeByte(b)) return false;
    expected = (expected << 8) | b;
  }
  if (expected != adler || !z.ChunkRight() || BigEndian32(data + z.Pos + 4) != ChunkIEND) return false;
  stream.SetPosition(int64_t(end));
  GDirectReads.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

struct TPngWrite {
  png_structp Struct = nullptr;
  png_infop Info = nullptr;
  TPngIo Io;
  ~TPngWrite() {
    if (Struct) Png.png_destroy_write_struct(&Struct, Info ? &Info : nullptr);
  }
};

__attribute__((noinline)) void WriteWork(TPngWrite* w, png_uint_32 width, png_uint_32 height, int colorType,
                                         int interlace, png_bytepp rows) {
  Png.png_set_write_fn(w->Struct, &w->Io, &PngWriteCallback, &PngFlushCallback);
  Png.png_set_IHDR(w->Struct, w->Info, width, height, 8, colorType, interlace, 0, 0);
  Png.png_write_info(w->Struct, w->Info);
  Png.png_write_image(w->Struct, rows);
  Png.png_write_end(w->Struct, nullptr);
}

bool Write(TPngWrite* w, png_uint_32 width, png_uint_32 height, int colorType, int interlace, png_bytepp rows) {
  if (setjmp(*w->Io.Jump)) return false;
  WriteWork(w, width, height, colorType, interlace, rows);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void LibPngInitialization() {
  std::lock_guard<std::mutex> lock(GLock);
  InitializeLocked();
}

bool LibPngLoaded() {
  std::lock_guard<std::mutex> lock(GLock);
  return LoadedLocked();
}

const std::string& LibPngVersion() { return GVersion; }

uint64_t PngDirectReads() { return GDirectReads.load(std::memory_order_relaxed); }

void LogLibPngVersion() {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(GLock);
    if (!LoadedLocked()) {
      line =
          "LibPng not found.\r\n"
          "  This also happens when a dependency of LibPng, like Zlib, is missing.\r\n"
          "  We will use slower general codecs to load PNG format.";
    } else if (GVersion.empty()) {
      const png_uint_32 n = Png.png_access_version_number();
      GVersion = Format("%d.%d.%d", n / 10000, n % 10000 / 100, n % 100);
      line = Format("LibPng detected (version %s).", GVersion);
    }
  }
  if (!line.empty()) LogLine(line);
}

void InitializeOstrelInternalPng() { LibPngInitialization(); }

void FinalizeOstrelInternalPng() {
  std::lock_guard<std::mutex> lock(GLock);
  GLibrary.reset();
  Png = TLibPngApi{};
  GVersion.clear();
  GTried = false;
  GZlibLibrary.reset();
  GDeflateLibrary.reset();
  Zlib = TZlibApi{};
  Deflate = TDeflateApi{};
  GZlibTried = false;
}

std::unique_ptr<TOstrelImage> LoadPNG_LibPng(TStream& stream, const TEncodedImageClasses& allowedImageClasses,
                                             TImageRowsReceiver* rowsReceiver, uint32_t bandRows) {
  if (!LibPngLoaded()) RaiseNotAvailable();
  LogLibPngVersion();  // also makes the version text that libpng checks
  TPngRead r;
  r.Io.Stream = &stream;
  r.Struct = Png.png_create_read_struct(GVersion.c_str(), &r.Io, &PngErrorCallback, &PngWarningCallback);
  Check(r.Struct != nullptr, "png_create_read_struct failed");
  r.Info = Png.png_create_info_struct(r.Struct);
  Check(r.Info != nullptr, "png_create_info_struct failed");
  r.Io.Jump = Png.png_set_longjmp_fn(r.Struct, &longjmp, sizeof(jmp_buf));
  Check(r.Io.Jump != nullptr, "png_set_longjmp_fn failed");
  if (!ReadInfo(&r)) RaisePngFailure(r.Io);
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  const int64_t dataStart = memory ? memory->Position() : -1;

  const TPngHeader& h = r.Header;
  const bool grey = !(h.ColorType & ColorColor);
  const bool alpha = (h.ColorType & ColorAlpha) || h.HasTRNS;
  const TClassInfo &G = TGrayscaleImage::StaticClass(), &GA = TGrayscaleAlphaImage::StaticClass(),
                   &RGB = TRGBImage::StaticClass(), &RGBA = TRGBAlphaImage::StaticClass();
  const TClassInfo* order[4] = {&G, &GA, &RGB, &RGBA};
  if (grey && alpha) {
    order[0] = &GA, order[1] = &RGBA, order[2] = &G, order[3] = &RGB;
  } else if (!grey && !alpha) {
    order[0] = &RGB, order[1] = &RGBA, order[2] = &G, order[3] = &GA;
  } else if (!grey && alpha) {
    order[0] = &RGBA, order[1] = &RGB, order[2] = &GA, order[3] = &G;
  }
  const TClassInfo* target = nullptr;
  for (const TClassInfo* c : order)
    if (IsImageClassAllowed(c, allowedImageClasses)) {
      target = c;
      break;
    }
  if (!target) throw EUnableToLoadImage(Format("Cannot load PNG image to %s", RequiredClassesText(allowedImageClasses)));

  // Refuse, before allocating, sizes beyond the limit and data too short for the declared
  // size (deflate packs at most 1032 bytes into one).
  const size_t pixelSize = target == &RGB ? 3 : target == &RGBA ? 4 : target == &G ? 1 : 2;
  CheckImageByteSize(h.Width, h.Height, 1, pixelSize);
  const unsigned channels = (h.ColorType & ColorPalette) ? 1
                            : h.ColorType == 2           ? 3
                            : h.ColorType == 4           ? 2
                            : h.ColorType == 6           ? 4
                                                         : 1;
  const uint64_t rawBytes = uint64_t(h.Height) * (1 + (uint64_t(h.Width) * channels * unsigned(h.BitDepth) + 7) / 8);
  const int64_t left = StreamBytesLeft(stream);
  if (left >= 0 && uint64_t(left) * 1032 < rawBytes) throw EInvalidPNG("PNG error Not enough image data");

  const TPngPlan plan = PlanTransforms(h, *target, pixelSize);
  const bool noTransforms = !plan.PaletteToRGB && !plan.RGBToGray && !plan.ExpandGray && !plan.Strip16 &&
                            !plan.GrayToRGB && !plan.DropAlpha && !plan.TRNSToAlpha && !plan.Filler;
  const bool direct = memory && noTransforms && h.BitDepth == 8 && !h.HasTRNS && !(h.ColorType & ColorPalette) &&
                      Png.png_get_interlace_type(r.Struct, r.Info) == PNG_INTERLACE_NONE && ZlibLoaded();
  if (direct && rowsReceiver && bandRows > 0 && rowsReceiver->BeginRows(*target, h.Width, h.Height)) {
    TRowTarget bands;
    bands.Receiver = rowsReceiver;
    bands.Class = target;
    bands.BandRows = bandRows;
    const bool read = ReadDirect(*memory, dataStart, bands, h.Width, h.Height, pixelSize);
    CheckStreamIntact(*memory);
    if (read) return nullptr;
  }
  std::unique_ptr<TOstrelImage> image = NewImage(*target, h.Width, h.Height);
  // (After a banded read that left the direct road the whole image comes from libpng.)
  if (direct && !rowsReceiver) {
    TRowTarget whole;
    whole.Image = image.get();
    const bool read = ReadDirect(*memory, dataStart, whole, h.Width, h.Height, pixelSize);
    // The file's bytes were read in place: a file cut short meanwhile gave zeros.
    CheckStreamIntact(*memory);
    if (read) return image;
  }
  // File row i (top first) goes to image row Height - 1 - i.
  std::vector<png_bytep> rows(h.Height);
  for (png_uint_32 i = 0; i < h.Height; ++i) rows[i] = static_cast<png_bytep>(image->RowPtr(h.Height - 1 - i));
  if (!ReadImage(&r, &plan, rows.data())) RaisePngFailure(r.Io);
  return image;
}

void SavePNG_LibPng(const TEncodedImage& image, TStream& stream, bool interlaced) {
  if (!LibPngLoaded()) RaiseNotAvailable();
  LogLibPngVersion();  // also makes the version text that libpng checks
  int colorType;
  if (image.Is<TRGBImage>())
    colorType = PNG_COLOR_TYPE_RGB;
  else if (image.Is<TRGBAlphaImage>())
    colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  else if (image.Is<TGrayscaleImage>())
    colorType = PNG_COLOR_TYPE_GRAY;
  else if (image.Is<TGrayscaleAlphaImage>())
    colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  else
    throw EImageSaveError(Format("Saving to PNG image class %s not possible", image.ClassName()));
  const auto& source = static_cast<const TOstrelImage&>(image);

  TPngWrite w;
  w.Io.Stream = &stream;
  w.Struct = Png.png_create_write_struct(GVersion.c_str(), &w.Io, &PngErrorCallback, &PngWarningCallback);
  Check(w.Struct != nullptr, "png_create_write_struct failed");
  w.Info = Png.png_create_info_struct(w.Struct);
  Check(w.Info != nullptr, "png_create_info_struct failed");
  w.Io.Jump = Png.png_set_longjmp_fn(w.Struct, &longjmp, sizeof(jmp_buf));
  Check(w.Io.Jump != nullptr, "png_set_longjmp_fn failed");
  const uint32_t height = source.Height();
  std::vector<png_bytep> rows(height);
  for (uint32_t i = 0; i < height; ++i)
    rows[i] = static_cast<png_bytep>(const_cast<void*>(source.RowPtr(height - 1 - i)));
  if (!Write(&w, source.Width(), height, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
             rows.data()))
    RaisePngFailure(w.Io);
}

std::unique_ptr<TEncodedImage> LoadPNG(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  if (LibPngLoaded()) return LoadPNG_LibPng(stream, allowedImageClasses);
  return LoadWithCodecReader(stream, allowedImageClasses, CreateCodecReader(TCodecFormat::cfPNG), 0);
}

void SavePNG(const TEncodedImage& image, TStream& stream) {
  if (LibPngLoaded()) {
    SavePNG_LibPng(image, stream, false);
    return;
  }
  SaveWithCodecWriter(image, stream, CreatePngCodecWriter(image.HasAlpha()));
}

}  // namespace ostrel
