// The general codec bridge: the codec image, FromCodecImage / ToCodecImage of the four 8-bit
// classes, the class choice, the read and write roads, the codecs themselves (stb_image,
// stb_image_write, libjpeg, giflib, our PSD, PCX and PNM readers) and the registry's per-format
// functions.
//
// libjpeg reports errors by long jumps. The functions that call setjmp hold no object with a
// destructor and call one worker each; the state they share with the caller lives in the
// caller's frame, and every callback that runs inside libjpeg catches its own exceptions.
#include "images/OstrelImagesGeneralCodecs.h"

#include <setjmp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "images/OstrelImagesCodecs.h"
#include "images/OstrelImagesInternal.h"

// stb_image allocates through these, so that no single block can outgrow what the image
// being read needs (a deflate stream that inflates far past the pixels, for instance).
namespace ostrel {
namespace {
thread_local size_t GStbAllocationLimit = size_t(16) << 20;
void* StbMalloc(size_t size) { return size <= GStbAllocationLimit ? std::malloc(size) : nullptr; }
void* StbRealloc(void* p, size_t size) { return size <= GStbAllocationLimit ? std::realloc(p, size) : nullptr; }
}  // namespace
}  // namespace ostrel
#define STBI_MALLOC(size) ::ostrel::StbMalloc(size)
#define STBI_REALLOC(p, size) ::ostrel::StbRealloc(p, size)
#define STBI_FREE(p) std::free(p)

#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#if !defined(JCS_EXTENSIONS) || !defined(JCS_ALPHA_EXTENSIONS)
#error "libjpeg with the RGBA colour-space extensions (libjpeg-turbo) is required"
#endif

namespace ostrel {

using namespace images_internal;

// ---------------------------------------------------------------------------------------------
// Stream helpers

namespace images_internal {

int64_t StreamBytesLeft(TStream& stream) {
  try {
    const int64_t size = stream.Size();
    const int64_t position = stream.Position();
    return size > position ? size - position : 0;
  } catch (const Exception&) {
    return -1;
  }
}

bool HasBytesLeft(TStream& stream, uint64_t needed) {
  const int64_t left = StreamBytesLeft(stream);
  return left < 0 || uint64_t(left) >= needed;
}

uint16_t ReadLE16(TStream& stream) {
  uint8_t b[2];
  stream.ReadBuffer(b, 2);
  return GetLE16(b);
}

uint32_t ReadLE32(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return GetLE32(b);
}

bool TByteReader::Fill() {
  const int64_t n = FStream.Read(FBuffer, sizeof(FBuffer));
  FPos = 0;
  FEnd = n > 0 ? size_t(n) : 0;
  return FEnd > 0;
}

void TByteReader::ReadBuffer(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t buffered = std::min(count, FEnd - FPos);
  std::memcpy(out, FBuffer + FPos, buffered);
  FPos += buffered;
  out += buffered;
  count -= buffered;
  if (count == 0) return;
  if (count >= sizeof(FBuffer)) {
    FStream.ReadBuffer(out, int64_t(count));
    return;
  }
  if (!Fill() || FEnd < count) {
    // Take what there is, then let the stream raise for the rest.
    while (count > 0) {
      const size_t n = std::min(count, FEnd - FPos);
      if (n == 0) throw EReadError();
      std::memcpy(out, FBuffer + FPos, n);
      FPos += n;
      out += n;
      count -= n;
      if (count > 0 && !Fill()) throw EReadError();
    }
    return;
  }
  std::memcpy(out, FBuffer, count);
  FPos = count;
}

int64_t TByteReader::BytesLeft() {
  const int64_t left = StreamBytesLeft(FStream);
  return left < 0 ? -1 : left + int64_t(FEnd - FPos);
}

std::string TByteReader::Token(size_t maxLength) {
  int c;
  for (;;) {
    c = Get();
    if (c < 0) return {};
    if (IsPnmSpace(c)) continue;
    if (c == '#') {
      do c = Get();
      while (c >= 0 && c != 10 && c != 13);
      if (c < 0) return {};
      continue;
    }
    break;
  }
  std::string token;
  while (c >= 0 && !IsPnmSpace(c)) {
    if (token.size() <= maxLength) token.push_back(char(c));
    c = Get();
  }
  return token;
}

}  // namespace images_internal

namespace {

// The stream's remaining bytes in memory: a memory stream's own block, else a copy.
class TStreamBytes {
public:
  explicit TStreamBytes(TStream& stream) {
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
      const int64_t position = memory->Position();
      const int64_t size = memory->Size();
      if (position < size) {
        FData = memory->Memory() + position;
        FSize = size_t(size - position);
      }
      memory->Seek(0, TSeekOrigin::soEnd);
      return;
    }
    uint8_t chunk[65536];
    for (;;) {
      const int64_t n = stream.Read(chunk, sizeof(chunk));
      if (n <= 0) break;
      FOwned.insert(FOwned.end(), chunk, chunk + n);
    }
    FData = FOwned.data();
    FSize = FOwned.size();
  }
  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }

private:
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  std::vector<uint8_t> FOwned;
};

// Decimal digits only, at most 4294967295.
bool ParseDecimal(std::string_view s, uint32_t& value) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return false;
  value = uint32_t(v);
  return true;
}

// A single allowed class that can be made: the class choice then takes it as it is.
const TClassInfo* SingleConcreteClass(const TEncodedImageClasses& allowed) {
  if (allowed.size() != 1 || !allowed[0] || !allowed[0]->Create) return nullptr;
  if (!allowed[0]->InheritsFrom(TOstrelImage::StaticClass())) return nullptr;
  return allowed[0];
}

// ---------------------------------------------------------------------------------------------
// CRC-32 (PNG chunks)

const uint32_t* Crc32Table() {
  static const auto table = [] {
    std::vector<uint32_t> t(256 * 4);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 4; ++k) t[k * 256 + n] = (t[(k - 1) * 256 + n] >> 8) ^ t[t[(k - 1) * 256 + n] & 0xFF];
    return t;
  }();
  return table.data();
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  const uint32_t* t = Crc32Table();
  uint32_t c = 0xFFFFFFFFu;
  while (n >= 4) {
    c ^= GetLE32(p);
    c = t[3 * 256 + (c & 0xFF)] ^ t[2 * 256 + ((c >> 8) & 0xFF)] ^ t[256 + ((c >> 16) & 0xFF)] ^ t[c >> 24];
    p += 4;
    n -= 4;
  }
  while (n--) c = t[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------------------------
// GIF reader (giflib): the first frame on its canvas

// giflib reads through this callback from our stream. No exception may cross giflib's C
// frames: a failing or short read is remembered and reported after giflib gives up.
struct TGifSource {
  TStream* Stream;
  bool ShortRead = false;

  static int Read(GifFileType* gif, GifByteType* buffer, int size) {
    auto* s = static_cast<TGifSource*>(gif->UserData);
    if (size <= 0) return 0;
    int64_t n = 0;
    try {
      n = s->Stream->Read(buffer, size);
    } catch (...) {
      n = 0;
    }
    if (n < size) s->ShortRead = true;
    return int(std::max<int64_t>(n, 0));
  }
};

struct TGifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The first frame as a viewer shows it before any later frame: the logical screen (grown to
// hold the frame when the frame reaches past it) filled with the background colour of the
// global colour map, then the frame's pixels drawn at their place. The graphic control block
// before the frame gives its transparent index: those pixels show the background, and a frame
// that has transparency is meant to be seen over what lies behind the image, so the background
// is then transparent black. Without a global colour map, or with a background index outside
// it, the background is transparent black too. The frame's disposal acts only
// after it was shown, so it does not change this picture. An index outside the frame's colour
// map is opaque black. Interlaced rows are put back in order.
class TGifReader : public TCodecImageReader {
public:
  void Read(TStream& stream, TInternalOstrelCodecImage& image) override {
    TGifSource source{&stream};
    int error = 0;
    std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&source, &TGifSource::Read, &error));
    if (!gif) {
      if (source.ShortRead) throw EReadError();
      if (error == D_GIF_ERR_NOT_GIF_FILE) throw EInvalidImageFormat("Invalid GIF image: wrong signature");
      Fail(error);
    }
    GifFileType* g = gif.get();
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(g, &record) == GIF_ERROR) Fail(g->Error, source);
      if (record == IMAGE_DESC_RECORD_TYPE) break;
      if (record == TERMINATE_RECORD_TYPE) throw EInvalidImageFormat("Invalid GIF image: no image in the file");
      if (record != EXTENSION_RECORD_TYPE) continue;
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(g, &code, &block) == GIF_ERROR) Fail(g->Error, source);
      // Only the last graphic control block before the frame applies to it.
      GraphicsControlBlock control;
      if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        transparent = control.TransparentColor;
      while (block)
        if (DGifGetExtensionNext(g, &block) == GIF_ERROR) Fail(g->Error, source);
    }
    if (DGifGetImageDesc(g) == GIF_ERROR) Fail(g->Error, source);
    const GifImageDesc& frame = g->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : g->SColorMap;
    if (!map) throw EInvalidImageFormat("Invalid GIF image: no colour map for the first image");
    const uint32_t left = uint32_t(frame.Left), top = uint32_t(frame.Top);
    const uint32_t frameWidth = uint32_t(frame.Width), frameHeight = uint32_t(frame.Height);
    const uint32_t width = std::max(uint32_t(g->SWidth), left + frameWidth);
    const uint32_t height = std::max(uint32_t(g->SHeight), top + frameHeight);
    image.SetSize(width, height);
    if (!image.Pixels()) return;

    uint8_t background[4] = {0, 0, 0, 0};
    if (transparent == NO_TRANSPARENT_COLOR && g->SColorMap && g->SBackGroundColor >= 0 &&
        g->SBackGroundColor < g->SColorMap->ColorCount) {
      const GifColorType& c = g->SColorMap->Colors[g->SBackGroundColor];
      background[0] = c.Red, background[1] = c.Green, background[2] = c.Blue, background[3] = 255;
    }
    uint32_t backgroundWord;
    std::memcpy(&backgroundWord, background, 4);
    std::fill_n(reinterpret_cast<uint32_t*>(image.Pixels()), size_t(width) * height, backgroundWord);
    if (frameWidth == 0 || frameHeight == 0) return;

    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
      uint8_t c[4] = {0, 0, 0, 255};
      if (i < map->ColorCount) c[0] = map->Colors[i].Red, c[1] = map->Colors[i].Green, c[2] = map->Colors[i].Blue;
      std::memcpy(&palette[i], c, 4);
    }
    std::vector<GifPixelType> line(frameWidth);
    auto putRow = [&](uint32_t y) {
      if (DGifGetLine(g, line.data(), int(frameWidth)) == GIF_ERROR) Fail(g->Error, source);
      uint8_t* out = image.Row(top + y) + size_t(left) * 4;
      for (uint32_t x = 0; x < frameWidth; ++x, out += 4)
        if (int(line[x]) != transparent) std::memcpy(out, &palette[line[x]], 4);
    };
    if (frame.Interlace) {
      constexpr uint32_t Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = Start[pass]; y < frameHeight; y += Step[pass]) putRow(y);
    } else {
      for (uint32_t y = 0; y < frameHeight; ++y) putRow(y);
    }
  }

private:
  [[noreturn]] static void Fail(int error) {
    const char* reason = GifErrorString(error);
    throw EInvalidImageFormat(Format("Invalid GIF image: %s", reason ? reason : "unknown error"));
  }
  // A file that ended early is a read error, whatever giflib made of it.
  [[noreturn]] static void Fail(int error, const TGifSource& source) {
    if (source.ShortRead) throw EReadError();
    Fail(error);
  }
};

// ---------------------------------------------------------------------------------------------
// stb_image readers (TGA, PNG)

// stb reads through these callbacks from memory; asking for bytes after the end (stb then
// reads zeros) means the file was cut short.
struct TStbSource {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  bool Overread = false;

  static int Read(void* user, char* data, int size) {
    auto* s = static_cast<TStbSource*>(user);
    const size_t n = std::min(size_t(size > 0 ? size : 0), s->Size - s->Pos);
    if (n == 0 && size > 0) s->Overread = true;
    std::memcpy(data, s->Data + s->Pos, n);
    s->Pos += n;
    return int(n);
  }
  static void Skip(void* user, int n) {
    auto* s = static_cast<TStbSource*>(user);
    if (n <= 0) return;
    if (size_t(n) > s->Size - s->Pos) {
      s->Overread = true;
      s->Pos = s->Size;
    } else {
      s->Pos += size_t(n);
    }
  }
  static int Eof(void* user) {
    auto* s = static_cast<TStbSource*>(user);
    return s->Pos >= s->Size;
  }
};

const stbi_io_callbacks StbCallbacks = {&TStbSource::Read, &TStbSource::Skip, &TStbSource::Eof};

struct TStbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

class TStbReader : public TCodecImageReader {
public:
  TStbReader(TCodecFormat format, const char* name) : FFormat(format), FName(name) {}

  void Read(TStream& stream, TInternalOstrelCodecImage& image) override {
    const TStreamBytes bytes(stream);
    CheckSignature(bytes.Data(), bytes.Size());
    if (FFormat == TCodecFormat::cfPNG) CheckPngChunks(bytes.Data(), bytes.Size());
    TStbSource source{bytes.Data(), bytes.Size()};
    int width = 0, height = 0, components = 0;
    const int info = stbi_info_from_callbacks(&StbCallbacks, &source, &width, &height, &components);
    if (source.Overread) throw EReadError();
    if (!info) Fail();
    // Refuse before stb allocates: the size limit, and data too short for the pixels (every
    // form of TGA stores at least one byte per 64 pixels).
    CheckImageByteSize(uint32_t(width), uint32_t(height), 1, 4);
    if (FFormat == TCodecFormat::cfTGA && uint64_t(bytes.Size()) * 64 < uint64_t(width) * uint64_t(height))
      throw EReadError();
    source = TStbSource{bytes.Data(), bytes.Size()};
    // No block needs more than 16-bit RGBA samples of every pixel (and a row more).
    struct TLimit {
      size_t Old = GStbAllocationLimit;
      ~TLimit() { GStbAllocationLimit = Old; }
    } limit;
    GStbAllocationLimit = size_t(width) * size_t(height) * 8 + size_t(width) * 8 + (size_t(1) << 20);
    std::unique_ptr<stbi_uc, TStbFree> pixels(
        stbi_load_from_callbacks(&StbCallbacks, &source, &width, &height, &components, 4));
    if (source.Overread) throw EReadError();
    if (!pixels) Fail();
    image.SetSize(uint32_t(width), uint32_t(height));
    if (image.Pixels()) std::memcpy(image.Pixels(), pixels.get(), size_t(width) * size_t(height) * 4);
  }

private:
  [[noreturn]] void Fail() const {
    const char* reason = stbi_failure_reason();
    throw EInvalidImageFormat(Format("Invalid %s image: %s", FName, reason ? reason : "unknown error"));
  }

  // The first bytes must be those of this format (stb would read any of its formats).
  void CheckSignature(const uint8_t* p, size_t n) const {
    bool ok = false;
    switch (FFormat) {
      case TCodecFormat::cfPNG: ok = n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1A\n", 8) == 0; break;
      // No signature: the colour-map type byte is 0 or 1, which no other format here has.
      case TCodecFormat::cfTGA: ok = n >= 18 && p[1] <= 1; break;
      default: break;
    }
    if (!ok) {
      if (n < 18) throw EReadError();
      throw EInvalidImageFormat(Format("Invalid %s image: wrong signature", FName));
    }
  }

  // What libpng checks and stb does not: every chunk complete with a right checksum (a wrong
  // checksum of an ancillary chunk is only a warning, as in libpng), an IEND chunk, and
  // enough image data for the declared size (deflate packs at most 1032 bytes into one).
  void CheckPngChunks(const uint8_t* p, size_t n) const {
    size_t pos = 8;
    uint64_t rawBytes = 0, idatBytes = 0;
    bool first = true;
    for (;;) {
      if (n - pos < 12) throw EReadError();
      const uint32_t length = GetBE32(p + pos);
      if (length > 0x7FFFFFFFu) throw EInvalidPNG("PNG error PNG unsigned integer out of range");
      if (n - pos - 12 < length) throw EReadError();
      const uint8_t* type = p + pos + 4;
      const std::string typeName(reinterpret_cast<const char*>(type), 4);
      if (Crc32(type, size_t(length) + 4) != GetBE32(type + 4 + length)) {
        if ((type[0] & 0x20) == 0) throw EInvalidPNG("PNG error " + typeName + ": CRC error");
        LogWarning("PNG", typeName + ": CRC error");
      }
      if (first) {
        if (typeName != "IHDR" || length != 13) throw EInvalidPNG("PNG error Missing IHDR before IDAT");
        const uint64_t width = GetBE32(type + 4), height = GetBE32(type + 8);
        CheckImageByteSize(width, height, 1, 4);
        const unsigned depth = type[12], colorType = type[13];
        const unsigned channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
        rawBytes = height * (1 + (width * channels * depth + 7) / 8);
        first = false;
      }
      if (typeName == "IDAT") idatBytes += length;
      pos += 12 + size_t(length);
      if (typeName == "IEND") break;
    }
    if (idatBytes * 1032 < rawBytes) throw EInvalidPNG("PNG error Not enough image data");
  }

  TCodecFormat FFormat;
  const char* FName;
};

// ---------------------------------------------------------------------------------------------
// libjpeg

struct TJpegError {
  jpeg_error_mgr Manager;  // first: libjpeg's err pointer is this object's address
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  char Warning[JMSG_LENGTH_MAX];
  int Warnings;
  bool PrematureEnd;
};

void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  info->err->format_message(info, error->Message);
  longjmp(error->Jump, 1);
}

void JpegEmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    error->PrematureEnd = true;
  } else if (error->Warnings++ == 0) {
    info->err->format_message(info, error->Warning);
  }
}

void JpegOutputMessage(j_common_ptr) {}

void JpegSetErrorManager(TJpegError& error) {
  jpeg_std_error(&error.Manager);
  error.Manager.error_exit = &JpegErrorExit;
  error.Manager.emit_message = &JpegEmitMessage;
  error.Manager.output_message = &JpegOutputMessage;
}

struct TJpegDecoder {
  jpeg_decompress_struct Info;
  TJpegError Error;
};

// Both run inside the long-jump scope: plain values only.
__attribute__((noinline)) void JpegReadHeaderWork(TJpegDecoder* d, const uint8_t* data, size_t size, size_t memoryLimit) {
  JpegSetErrorManager(d->Error);
  d->Info.err = &d->Error.Manager;
  jpeg_create_decompress(&d->Info);
  d->Info.mem->max_memory_to_use = long(memoryLimit);
  jpeg_mem_src(&d->Info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d->Info, TRUE);
}

bool JpegReadHeader(TJpegDecoder* d, const uint8_t* data, size_t size, size_t memoryLimit) {
  if (setjmp(d->Error.Jump)) return false;
  JpegReadHeaderWork(d, data, size, memoryLimit);
  return true;
}

// The decoded rows go to `top` (row `first`, the top row of a whole image) and every
// `rowStride` bytes further (negative for images stored bottom row first), `components` bytes
// per pixel: 3 (RGB) or 4 (RGBA).
struct TJpegOutput {
  uint8_t* Top;
  ptrdiff_t RowStride;
  int Components;
  uint8_t* CmykRows;  // 16 rows of 4 bytes per pixel, for CMYK files
  JDIMENSION First = 0;
};

// The three steps of a decode run inside the long-jump scope: plain values only.
__attribute__((noinline)) void JpegStartWork(TJpegDecoder* d, const TJpegOutput* out) {
  jpeg_decompress_struct* info = &d->Info;
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : out->Components == 3 ? JCS_RGB : JCS_EXT_RGBA;
  jpeg_start_decompress(info);
  if (info->output_width != info->image_width || info->output_height != info->image_height ||
      info->output_components != (cmyk ? 4 : out->Components)) {
    std::snprintf(d->Error.Message, sizeof(d->Error.Message), "Unexpected JPEG decoder output");
    longjmp(d->Error.Jump, 1);
  }
}

// Decodes the rows up to `end` (not beyond the image).
__attribute__((noinline)) void JpegRowsWork(TJpegDecoder* d, const TJpegOutput* out, JDIMENSION end) {
  jpeg_decompress_struct* info = &d->Info;
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  // Adobe writes CMYK inverted.
  const bool inverted = cmyk && info->saw_Adobe_marker;
  const size_t cmykRowBytes = size_t(info->output_width) * 4;
  const auto place = [out](JDIMENSION y) { return out->Top + ptrdiff_t(y - out->First) * out->RowStride; };
  JSAMPROW rows[16];
  end = std::min(end, info->output_height);
  while (info->output_scanline < end) {
    const JDIMENSION first = info->output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, end - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = cmyk ? out->CmykRows + i * cmykRowBytes : place(first + i);
    const JDIMENSION read = jpeg_read_scanlines(info, rows, count);
    if (cmyk) {
      for (JDIMENSION i = 0; i < read; ++i) {
        const uint8_t* s = out->CmykRows + i * cmykRowBytes;
        uint8_t* o = place(first + i);
        for (JDIMENSION x = 0; x < info->output_width; ++x, s += 4, o += out->Components) {
          const unsigned c = inverted ? s[0] : 255u - s[0], m = inverted ? s[1] : 255u - s[1],
                         y = inverted ? s[2] : 255u - s[2], k = inverted ? s[3] : 255u - s[3];
          o[0] = uint8_t((c * k + 127) / 255);
          o[1] = uint8_t((m * k + 127) / 255);
          o[2] = uint8_t((y * k + 127) / 255);
          if (out->Components == 4) o[3] = 255;
        }
      }
    }
    if (read == 0) break;  // suspended source: cannot happen with a memory source
  }
}

__attribute__((noinline)) void JpegFinishWork(TJpegDecoder* d) { jpeg_finish_decompress(&d->Info); }

bool JpegStart(TJpegDecoder* d, const TJpegOutput* out) {
  if (setjmp(d->Error.Jump)) return false;
  JpegStartWork(d, out);
  return true;
}

bool JpegRows(TJpegDecoder* d, const TJpegOutput* out, JDIMENSION end) {
  if (setjmp(d->Error.Jump)) return false;
  JpegRowsWork(d, out, end);
  return true;
}

bool JpegFinish(TJpegDecoder* d) {
  if (setjmp(d->Error.Jump)) return false;
  JpegFinishWork(d);
  return true;
}

bool JpegDecode(TJpegDecoder* d, const TJpegOutput* out) {
  return JpegStart(d, out) && JpegRows(d, out, d->Info.output_height) && JpegFinish(d);
}

// A decompressor over the stream's bytes (in memory), its header read; raises the reader's
// errors for a header it cannot read. Destroys the decompressor with it.
class TJpegSource {
public:
  explicit TJpegSource(TStream& stream) : FBytes(stream), FDecoder(std::make_unique<TJpegDecoder>()) {
    std::memset(static_cast<void*>(FDecoder.get()), 0, sizeof(TJpegDecoder));
    const size_t memoryLimit = size_t(std::min<uint64_t>(images_internal::ImageByteLimit(), uint64_t(1) << 40)) * 2;
    if (!JpegReadHeader(FDecoder.get(), FBytes.Data(), FBytes.Size(), memoryLimit)) {
      jpeg_destroy_decompress(&FDecoder->Info);
      Fail();
    }
  }
  TJpegSource(const TJpegSource&) = delete;
  TJpegSource& operator=(const TJpegSource&) = delete;
  ~TJpegSource() { jpeg_destroy_decompress(&FDecoder->Info); }

  TJpegDecoder* Decoder() { return FDecoder.get(); }
  const jpeg_decompress_struct& Info() const { return FDecoder->Info; }
  bool Cmyk() const { return Info().jpeg_color_space == JCS_CMYK || Info().jpeg_color_space == JCS_YCCK; }
  // The error of a failed decode.
  [[noreturn]] void Fail() const {
    if (FDecoder->Error.PrematureEnd) throw EReadError("Premature end of JPEG file");
    throw EInvalidImageFormat(std::string("Invalid JPEG image: ") + FDecoder->Error.Message);
  }
  // After a decode: data that ended early raises, warnings go to the log.
  void CheckEnd() const {
    if (FDecoder->Error.PrematureEnd) throw EReadError("Premature end of JPEG file");
    if (FDecoder->Error.Warnings > 0)
      LogWarning("JPEG", Format("%s (%d warnings)", FDecoder->Error.Warning, FDecoder->Error.Warnings));
  }

private:
  const TStreamBytes FBytes;
  std::unique_ptr<TJpegDecoder> FDecoder;
};

// Decodes a whole JPEG file into rows that `prepare` provides once the size is known.
class TJpegReader : public TCodecImageReader {
public:
  void Read(TStream& stream, TInternalOstrelCodecImage& image) override {
    Decode(stream, [&](uint32_t width, uint32_t height) {
      image.SetSize(width, height);
      return TJpegOutput{image.Pixels(), ptrdiff_t(width) * 4, 4, nullptr};
    });
  }

  // TRGBImage and TRGBAlphaImage are filled straight from the decoder, without the codec
  // image in between; the pixels are the same.
  std::unique_ptr<TOstrelImage> ReadDirect(TStream& stream, const TClassInfo& imageClass) override {
    const bool rgb = &imageClass == &TRGBImage::StaticClass(), rgba = &imageClass == &TRGBAlphaImage::StaticClass();
    if (!rgb && !rgba) return nullptr;
    std::unique_ptr<TOstrelImage> result;
    Decode(stream, [&](uint32_t width, uint32_t height) {
      if (rgb)
        result = std::make_unique<TRGBImage>(width, height);
      else
        result = std::make_unique<TRGBAlphaImage>(width, height);
      const ptrdiff_t rowBytes = ptrdiff_t(width) * result->PixelSize();
      uint8_t* top = height ? static_cast<uint8_t*>(result->RowPtr(height - 1)) : nullptr;
      return TJpegOutput{top, -rowBytes, rgb ? 3 : 4, nullptr};
    });
    return result;
  }

private:
  template <class F>
  void Decode(TStream& stream, F prepare) {
    TJpegSource source(stream);
    // The image must fit the limit before the decoder allocates for it.
    TJpegOutput out = prepare(source.Info().image_width, source.Info().image_height);
    std::vector<uint8_t> cmykRows;
    if (source.Cmyk()) {
      cmykRows.resize(size_t(source.Info().image_width) * 4 * 16);
      out.CmykRows = cmykRows.data();
    }
    if (!JpegDecode(source.Decoder(), &out)) source.Fail();
    source.CheckEnd();
  }
};

// A rectangle of a JPEG image decoded without the rest. `Top` and `Rows` count JPEG rows
// (top first); `Left` and `Width` columns. The decoder works on a wider band (whole iMCU
// columns, a margin of context beside and above the rectangle), of which Out receives the
// rectangle's pixels, 3 bytes each, row `r` of the rectangle at Out + r * OutStride.
struct TJpegPart {
  uint32_t Left, Width, Top, Rows;
  uint8_t* Out;
  ptrdiff_t OutStride;
  uint8_t* Band;  // room for one decoded row of the whole image (3 bytes a pixel)
};

// Columns and rows of context decoded beside and above the rectangle, so that the
// upsampling of subsampled chroma sees the same neighbours as in a whole decode.
constexpr uint32_t JpegPartMargin = 32;

__attribute__((noinline)) void JpegDecodePartWork(TJpegDecoder* d, const TJpegPart* part) {
  jpeg_decompress_struct* info = &d->Info;
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);
  if (info->output_width != info->image_width || info->output_height != info->image_height ||
      info->output_components != 3) {
    std::snprintf(d->Error.Message, sizeof(d->Error.Message), "Unexpected JPEG decoder output");
    longjmp(d->Error.Jump, 1);
  }
  const uint32_t left = part->Left > JpegPartMargin ? part->Left - JpegPartMargin : 0;
  const uint32_t right = std::min(info->output_width, part->Left + part->Width + JpegPartMargin);
  JDIMENSION cropLeft = left, cropWidth = right - left;
  if (cropLeft > 0 || cropWidth < info->output_width) jpeg_crop_scanline(info, &cropLeft, &cropWidth);
  const uint32_t first = part->Top > JpegPartMargin ? part->Top - JpegPartMargin : 0;
  if (first > 0 && jpeg_skip_scanlines(info, first) != first) {
    std::snprintf(d->Error.Message, sizeof(d->Error.Message), "JPEG rows could not be skipped");
    longjmp(d->Error.Jump, 1);
  }
  const size_t offset = size_t(part->Left - cropLeft) * 3, rowBytes = size_t(part->Width) * 3;
  JSAMPROW row = part->Band;
  while (info->output_scanline < part->Top + part->Rows) {
    const JDIMENSION y = info->output_scanline;
    if (jpeg_read_scanlines(info, &row, 1) != 1) break;  // suspended source: not with memory
    if (y >= part->Top) std::memcpy(part->Out + ptrdiff_t(y - part->Top) * part->OutStride, row + offset, rowBytes);
  }
  // The rows below the rectangle are not decoded.
  jpeg_abort_decompress(info);
}

bool JpegDecodePart(TJpegDecoder* d, const TJpegPart* part) {
  if (setjmp(d->Error.Jump)) return false;
  JpegDecodePartWork(d, part);
  return true;
}

// The compressor and its destination, which writes straight to the stream.
struct TJpegEncoder {
  jpeg_compress_struct Info;
  TJpegError Error;
  jpeg_destination_mgr Destination;
  TStream* Stream;
  std::exception_ptr* WriteError;
  JOCTET Buffer[65536];
};

// Writes without letting an exception out; keeps it for the caller instead.
bool WriteNoexcept(TStream& stream, const void* data, size_t size, std::exception_ptr& error) noexcept {
  try {
    stream.WriteBuffer(data, int64_t(size));
    return true;
  } catch (...) {
    error = std::current_exception();
    return false;
  }
}

void JpegInitDestination(j_compress_ptr info) {
  auto* e = reinterpret_cast<TJpegEncoder*>(info->client_data);
  e->Destination.next_output_byte = e->Buffer;
  e->Destination.free_in_buffer = sizeof(e->Buffer);
}

boolean JpegEmptyOutputBuffer(j_compress_ptr info) {
  auto* e = reinterpret_cast<TJpegEncoder*>(info->client_data);
  if (!WriteNoexcept(*e->Stream, e->Buffer, sizeof(e->Buffer), *e->WriteError)) longjmp(e->Error.Jump, 1);
  e->Destination.next_output_byte = e->Buffer;
  e->Destination.free_in_buffer = sizeof(e->Buffer);
  return TRUE;
}

void JpegTermDestination(j_compress_ptr info) {
  auto* e = reinterpret_cast<TJpegEncoder*>(info->client_data);
  const size_t used = sizeof(e->Buffer) - e->Destination.free_in_buffer;
  if (used > 0 && !WriteNoexcept(*e->Stream, e->Buffer, used, *e->WriteError)) longjmp(e->Error.Jump, 1);
}

__attribute__((noinline)) void JpegEncodeWork(TJpegEncoder* e, const uint8_t* pixels, uint32_t width,
                                              uint32_t height) {
  JpegSetErrorManager(e->Error);
  e->Info.err = &e->Error.Manager;
  jpeg_create_compress(&e->Info);
  e->Info.client_data = e;
  e->Destination.init_destination = &JpegInitDestination;
  e->Destination.empty_output_buffer = &JpegEmptyOutputBuffer;
  e->Destination.term_destination = &JpegTermDestination;
  e->Info.dest = &e->Destination;
  e->Info.image_width = width;
  e->Info.image_height = height;
  e->Info.input_components = 4;
  e->Info.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&e->Info);
  jpeg_start_compress(&e->Info, TRUE);
  while (e->Info.next_scanline < e->Info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(e->Info.next_scanline) * width * 4);
    jpeg_write_scanlines(&e->Info, &row, 1);
  }
  jpeg_finish_compress(&e->Info);
}

bool JpegEncode(TJpegEncoder* e, const uint8_t* pixels, uint32_t width, uint32_t height) {
  if (setjmp(e->Error.Jump)) return false;
  JpegEncodeWork(e, pixels, width, height);
  return true;
}

class TJpegWriter : public TCodecImageWriter {
public:
  void Write(const TInternalOstrelCodecImage& image, TStream& stream) override {
    auto encoder = std::make_unique<TJpegEncoder>();
    std::memset(static_cast<void*>(encoder.get()), 0, sizeof(TJpegEncoder));
    std::exception_ptr writeError;
    encoder->Stream = &stream;
    encoder->WriteError = &writeError;
    struct TDestroy {
      TJpegEncoder* E;
      ~TDestroy() { jpeg_destroy_compress(&E->Info); }
    } destroy{encoder.get()};
    if (!JpegEncode(encoder.get(), image.Pixels(), image.Width(), image.Height())) {
      if (writeError) std::rethrow_exception(writeError);
      throw EImageSaveError(std::string("Cannot save JPEG image: ") + encoder->Error.Message);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// stb_image_write: PNG

class TPngWriter : public TCodecImageWriter {
public:
  explicit TPngWriter(bool alpha) : FAlpha(alpha) {}

  void Write(const TInternalOstrelCodecImage& image, TStream& stream) override {
    if (image.Width() == 0 || image.Height() == 0 || image.Width() > 0x7FFFFFFFu / 4 ||
        image.Height() > 0x7FFFFFFFu)
      throw EImageSaveError(
          Format("Cannot save PNG image of size %d x %d", image.Width(), image.Height()));
    const int components = FAlpha ? 4 : 3;
    std::vector<uint8_t> rgb;
    const uint8_t* data = image.Pixels();
    if (!FAlpha) {
      const size_t count = size_t(image.Width()) * image.Height();
      rgb.resize(count * 3);
      const uint8_t* s = image.Pixels();
      for (size_t i = 0; i < count; ++i) {
        rgb[3 * i] = s[4 * i];
        rgb[3 * i + 1] = s[4 * i + 1];
        rgb[3 * i + 2] = s[4 * i + 2];
      }
      data = rgb.data();
    }
    struct TSink {
      TStream* Stream;
      std::exception_ptr Error;
    } sink{&stream, nullptr};
    auto write = [](void* context, void* bytes, int size) {
      auto* s = static_cast<TSink*>(context);
      if (!s->Error && size > 0) WriteNoexcept(*s->Stream, bytes, size_t(size), s->Error);
    };
    const int ok = stbi_write_png_to_func(write, &sink, int(image.Width()), int(image.Height()), components,
                                          data, int(image.Width()) * components);
    if (sink.Error) std::rethrow_exception(sink.Error);
    if (!ok) throw EImageSaveError("Cannot save PNG image: the encoder failed");
  }

private:
  bool FAlpha;
};

// ---------------------------------------------------------------------------------------------
// PCX

class TPcxReader : public TCodecImageReader {
public:
  void Read(TStream& stream, TInternalOstrelCodecImage& image) override {
    const TStreamBytes bytes(stream);
    const uint8_t* p = bytes.Data();
    const size_t n = bytes.Size();
    if (n < 128) throw EReadError();
    if (p[0] != 0x0A || p[2] > 1) throw EInvalidImageFormat("Invalid PCX image: wrong signature");
    const unsigned bitsPerPixel = p[3], planes = p[65];
    const unsigned xMin = GetLE16(p + 4), yMin = GetLE16(p + 6), xMax = GetLE16(p + 8), yMax = GetLE16(p + 10);
    const unsigned bytesPerLine = GetLE16(p + 66);
    const bool rle = p[2] == 1;
    if (xMax < xMin || yMax < yMin)
      throw EInvalidImageFormat(Format("Invalid PCX image: window %d..%d x %d..%d", xMin, xMax, yMin, yMax));
    const uint32_t width = xMax - xMin + 1, height = yMax - yMin + 1;
    const bool supported = (planes == 1 && (bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 ||
                                            bitsPerPixel == 8)) ||
                           (bitsPerPixel == 1 && planes >= 2 && planes <= 4) ||
                           (bitsPerPixel == 8 && (planes == 3 || planes == 4));
    if (!supported)
      throw EInvalidImageFormat(
          Format("Invalid PCX image: %d bits per pixel in %d planes not supported", bitsPerPixel, planes));
    if (uint64_t(bytesPerLine) * 8 < uint64_t(width) * bitsPerPixel)
      throw EInvalidImageFormat(Format("Invalid PCX image: %d bytes per line are too few", bytesPerLine));
    CheckImageByteSize(width, height, 1, 4);
    const uint64_t total = uint64_t(height) * planes * bytesPerLine;
    // A run packs at most 63 bytes into 2.
    const uint64_t data = n - 128;
    if (rle ? data * 32 < total : data < total) throw EReadError();

    // The palette: 256 entries after the pixel data for 8 bits in one plane, else the 16
    // entries of the header (a 1-bit single plane is black and white).
    uint8_t palette[256][3] = {};
    if (bitsPerPixel == 8 && planes == 1) {
      if (n >= 128 + 769 && p[n - 769] == 0x0C) {
        std::memcpy(palette, p + n - 768, 768);
      } else {
        for (int i = 0; i < 256; ++i) palette[i][0] = palette[i][1] = palette[i][2] = uint8_t(i);
      }
    } else if (bitsPerPixel == 1 && planes == 1) {
      palette[1][0] = palette[1][1] = palette[1][2] = 255;
    } else {
      std::memcpy(palette, p + 16, 48);
    }

    image.SetSize(width, height);
    std::vector<uint8_t> line(size_t(planes) * bytesPerLine);
    size_t pos = 128;
    uint8_t runValue = 0;
    unsigned runLeft = 0;
    for (uint32_t y = 0; y < height; ++y) {
      // Runs may go on from one line into the next.
      for (uint8_t& b : line) {
        if (runLeft == 0) {
          if (pos >= n) throw EReadError();
          const uint8_t c = p[pos++];
          if (rle && (c & 0xC0) == 0xC0) {
            runLeft = c & 0x3F;
            if (pos >= n) throw EReadError();
            runValue = p[pos++];
            if (runLeft == 0) continue;
          } else {
            runLeft = 1;
            runValue = c;
          }
        }
        b = runValue;
        --runLeft;
      }
      uint8_t* out = image.Row(y);
      for (uint32_t x = 0; x < width; ++x, out += 4) {
        if (bitsPerPixel == 8 && planes >= 3) {
          out[0] = line[x];
          out[1] = line[bytesPerLine + x];
          out[2] = line[2 * size_t(bytesPerLine) + x];
          out[3] = planes == 4 ? line[3 * size_t(bytesPerLine) + x] : 255;
          continue;
        }
        unsigned index = 0;
        if (planes == 1) {
          const unsigned bit = x * bitsPerPixel;
          index = (line[bit / 8] >> (8 - bitsPerPixel - bit % 8)) & ((1u << bitsPerPixel) - 1);
        } else {
          for (unsigned plane = 0; plane < planes; ++plane)
            index |= ((line[plane * size_t(bytesPerLine) + x / 8] >> (7 - x % 8)) & 1u) << plane;
        }
        out[0] = palette[index][0];
        out[1] = palette[index][1];
        out[2] = palette[index][2];
        out[3] = 255;
      }
    }
  }
};

// ---------------------------------------------------------------------------------------------
// PSD: the merged image of grey and RGB files, 8 or 16 bits, raw or PackBits

class TPsdReader : public TCodecImageReader {
public:
  void Read(TStream& stream, TInternalOstrelCodecImage& image) override {
    const TStreamBytes bytes(stream);
    const uint8_t* p = bytes.Data();
    const size_t n = bytes.Size();
    if (n < 26) throw EReadError();
    const unsigned version = GetBE16(p + 4);
    if (std::memcmp(p, "8BPS", 4) != 0 || (version != 1 && version != 2))
      throw EInvalidImageFormat("Invalid PSD image: wrong signature");
    const bool big = version == 2;  // the large document format
    const unsigned channels = GetBE16(p + 12), depth = GetBE16(p + 22), mode = GetBE16(p + 24);
    const uint32_t height = GetBE32(p + 14), width = GetBE32(p + 18);
    if (mode != 1 && mode != 3)
      throw EInvalidImageFormat(Format("Invalid PSD image: colour mode %d not supported (only grey and RGB)", mode));
    const unsigned colours = mode == 3 ? 3 : 1;
    if (channels < colours || channels > 56)
      throw EInvalidImageFormat(Format("Invalid PSD image: %d channels", channels));
    if (depth != 8 && depth != 16) throw EInvalidImageFormat(Format("Invalid PSD image: %d bits per channel", depth));
    const bool alpha = channels > colours;
    const unsigned used = colours + (alpha ? 1 : 0), sampleBytes = depth / 8;
    CheckImageByteSize(width, height, 1, 4);

    // Colour mode data, image resources, layer and mask information: skipped.
    size_t pos = 26;
    for (int section = 0; section < 3; ++section) {
      const bool wide = big && section == 2;
      if (n - pos < (wide ? 8u : 4u)) throw EReadError();
      const uint64_t length = wide ? (uint64_t(GetBE32(p + pos)) << 32) | GetBE32(p + pos + 4) : GetBE32(p + pos);
      pos += wide ? 8 : 4;
      if (n - pos < length) throw EReadError();
      pos += size_t(length);
    }
    if (n - pos < 2) throw EReadError();
    const unsigned compression = GetBE16(p + pos);
    pos += 2;
    if (compression > 1)
      throw EInvalidImageFormat(Format("Invalid PSD image: compression %d not supported", compression));

    const size_t rowBytes = size_t(width) * sampleBytes;
    const uint64_t rows = uint64_t(height) * channels;
    // Where each row of each channel starts, and how many bytes it takes.
    std::vector<size_t> rowStart, rowLength;
    if (compression == 0) {
      if (uint64_t(n - pos) < rows * rowBytes) throw EReadError();
    } else {
      const size_t countBytes = big ? 4 : 2;
      if (uint64_t(n - pos) < rows * countBytes) throw EReadError();
      const size_t usedRows = size_t(height) * used;
      rowStart.resize(usedRows);
      rowLength.resize(usedRows);
      size_t data = pos + size_t(rows) * countBytes;
      for (size_t r = 0; r < size_t(rows); ++r) {
        const size_t length = big ? GetBE32(p + pos + 4 * r) : GetBE16(p + pos + 2 * r);
        if (n - data < length) throw EReadError();
        if (r < usedRows) {
          rowStart[r] = data;
          rowLength[r] = length;
        }
        data += length;
      }
    }

    image.SetSize(width, height);
    if (width == 0 || height == 0) return;
    std::vector<uint8_t> row(rowBytes);
    for (unsigned c = 0; c < used; ++c) {
      // Grey goes to red, green and blue; the alpha channel to alpha.
      const unsigned target = c == colours ? 3 : c;
      for (uint32_t y = 0; y < height; ++y) {
        const size_t r = size_t(c) * height + y;
        const uint8_t* in;
        if (compression == 0) {
          in = p + pos + r * rowBytes;
        } else {
          Unpack(p + rowStart[r], rowLength[r], row.data(), rowBytes);
          in = row.data();
        }
        uint8_t* out = image.Row(y);
        for (uint32_t x = 0; x < width; ++x, out += 4) {
          const uint8_t v = in[size_t(x) * sampleBytes];  // 16 bits: the high byte
          if (colours == 1 && target == 0)
            out[0] = out[1] = out[2] = v;
          else
            out[target] = v;
        }
      }
    }
    uint8_t* out = image.Pixels();
    for (size_t i = 0; i < size_t(width) * height; ++i, out += 4) {
      if (!alpha) {
        out[3] = 255;
      } else if (out[3] != 0 && out[3] != 255) {
        // The merged image is blended over white: take the white out again.
        for (int k = 0; k < 3; ++k) {
          const int v = 255 - (255 - out[k]) * 255 / out[3];
          out[k] = uint8_t(v < 0 ? 0 : v);
        }
      }
    }
  }

private:
  // PackBits: 0..127 copies the next n + 1 bytes, -127..-1 repeats the next byte 1 - n times,
  // -128 does nothing. The row must come out exactly full from its own bytes.
  static void Unpack(const uint8_t* in, size_t length, uint8_t* out, size_t size) {
    size_t i = 0, o = 0;
    while (o < size) {
      if (i >= length) throw EInvalidImageFormat("Invalid PSD image: a compressed row is too short");
      const int8_t c = int8_t(in[i++]);
      if (c == -128) continue;
      const size_t count = c >= 0 ? size_t(c) + 1 : size_t(1 - c);
      if (count > size - o) throw EInvalidImageFormat("Invalid PSD image: a run passes the end of its row");
      if (c >= 0) {
        if (length - i < count) throw EInvalidImageFormat("Invalid PSD image: a compressed row is too short");
        std::memcpy(out + o, in + i, count);
        i += count;
      } else {
        if (i >= length) throw EInvalidImageFormat("Invalid PSD image: a compressed row is too short");
        std::memset(out + o, in[i++], count);
      }
      o += count;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// PNM: P1 .. P6

class TPnmReader : public TCodecImageReader {
public:
  void Read(TStream& stream, TInternalOstrelCodecImage& image) override {
    TByteReader reader(stream);
    const int p = reader.Get(), kind = reader.Get();
    if (p < 0 || kind < 0) throw EReadError();
    if (p != 'P' || kind < '1' || kind > '6') throw EInvalidImageFormat("Invalid PNM image: wrong signature");
    const bool bitmap = kind == '1' || kind == '4', ascii = kind <= '3';
    const unsigned channels = (kind == '3' || kind == '6') ? 3 : 1;
    const uint32_t width = Number(reader, "width"), height = Number(reader, "height");
    uint32_t maxValue = 1;
    if (!bitmap) {
      maxValue = Number(reader, "maximum value");
      if (maxValue == 0 || maxValue > 65535)
        throw EInvalidImageFormat(Format("Invalid PNM image: maximum value %d is not within 1..65535", maxValue));
    }
    CheckImageByteSize(width, height, 1, 4);
    const uint64_t samples = uint64_t(width) * height * channels;
    const uint64_t needed = kind == '4'   ? uint64_t((width + 7) / 8) * height
                            : kind == '1' ? samples
                            : ascii       ? samples * 2 - (samples > 0)
                                          : samples * (maxValue > 255 ? 2 : 1);
    const int64_t left = reader.BytesLeft();
    if (left >= 0 && uint64_t(left) < needed) throw EReadError();
    image.SetSize(width, height);
    if (width == 0 || height == 0) return;

    std::vector<uint8_t> row(size_t(width) * channels * (maxValue > 255 ? 2 : 1));
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* out = image.Row(y);
      if (kind == '1') {
        for (uint32_t x = 0; x < width; ++x) Put(out + 4 * x, BitmapChar(reader) ? 0 : 255);
      } else if (kind == '4') {
        reader.ReadBuffer(row.data(), (width + 7) / 8);
        for (uint32_t x = 0; x < width; ++x) Put(out + 4 * x, (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);
      } else {
        if (!ascii) reader.ReadBuffer(row.data(), row.size());
        for (uint32_t x = 0; x < width; ++x) {
          uint8_t v[3];
          for (unsigned c = 0; c < channels; ++c) {
            const size_t i = size_t(x) * channels + c;
            uint32_t sample = ascii              ? Number(reader, "sample")
                              : maxValue > 255 ? (uint32_t(row[2 * i]) << 8) | row[2 * i + 1]
                                               : row[i];
            if (sample > maxValue) sample = maxValue;
            v[c] = uint8_t(uint64_t(sample) * 255 / maxValue);
          }
          if (channels == 1) {
            Put(out + 4 * x, v[0]);
          } else {
            out[4 * x] = v[0];
            out[4 * x + 1] = v[1];
            out[4 * x + 2] = v[2];
            out[4 * x + 3] = 255;
          }
        }
      }
    }
  }

private:
  static void Put(uint8_t* o, uint8_t grey) {
    o[0] = o[1] = o[2] = grey;
    o[3] = 255;
  }

  static uint32_t Number(TByteReader& reader, const char* what) {
    const std::string token = reader.Token();
    if (token.empty()) throw EReadError();
    uint32_t value;
    if (!ParseDecimal(token, value))
      throw EInvalidImageFormat(Format("Invalid PNM image: %s \"%s\" is not a number", what, token));
    return value;
  }

  // The next '0' or '1' of a plain bitmap (whitespace and comments between them skipped).
  static bool BitmapChar(TByteReader& reader) {
    for (;;) {
      int c = reader.Get();
      if (c < 0) throw EReadError();
      if (c == '0' || c == '1') return c == '1';
      if (c == '#') {
        do c = reader.Get();
        while (c >= 0 && c != 10 && c != 13);
        continue;
      }
      if (!IsPnmSpace(c))
        throw EInvalidImageFormat(Format("Invalid PNM image: unexpected character #%d in the bitmap", c));
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The codec image and the bridge

void TInternalOstrelCodecImage::SetSize(uint32_t width, uint32_t height) {
  const uint64_t bytes = CheckImageByteSize(width, height, 1, 4);
  FPixels = bytes ? std::make_unique_for_overwrite<uint8_t[]>(size_t(bytes)) : nullptr;
  FWidth = width;
  FHeight = height;
}

void TRGBImage::FromCodecImage(const TInternalOstrelCodecImage& image) {
  SetSize(image.Width(), image.Height(), 1);
  if (!FRawPixels) return;
  for (uint32_t y = 0; y < FHeight; ++y) {
    const uint8_t* s = image.Row(FHeight - 1 - y);
    auto* d = reinterpret_cast<uint8_t*>(RowPtr(y));
    for (uint32_t x = 0; x < FWidth; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

void TRGBAlphaImage::FromCodecImage(const TInternalOstrelCodecImage& image) {
  SetSize(image.Width(), image.Height(), 1);
  if (!FRawPixels) return;
  for (uint32_t y = 0; y < FHeight; ++y) std::memcpy(RowPtr(y), image.Row(FHeight - 1 - y), size_t(FWidth) * 4);
}

void TGrayscaleImage::FromCodecImage(const TInternalOstrelCodecImage& image) {
  SetSize(image.Width(), image.Height(), 1);
  if (!FRawPixels) return;
  for (uint32_t y = 0; y < FHeight; ++y) {
    const uint8_t* s = image.Row(FHeight - 1 - y);
    uint8_t* d = RowPtr(y);
    for (uint32_t x = 0; x < FWidth; ++x, s += 4) d[x] = GrayscaleByte(s[0], s[1], s[2]);
  }
}

void TGrayscaleAlphaImage::FromCodecImage(const TInternalOstrelCodecImage& image) {
  SetSize(image.Width(), image.Height(), 1);
  if (!FRawPixels) return;
  for (uint32_t y = 0; y < FHeight; ++y) {
    const uint8_t* s = image.Row(FHeight - 1 - y);
    auto* d = reinterpret_cast<uint8_t*>(RowPtr(y));
    for (uint32_t x = 0; x < FWidth; ++x, s += 4, d += 2) {
      d[0] = GrayscaleByte(s[0], s[1], s[2]);
      d[1] = s[3];
    }
  }
}

std::unique_ptr<TInternalOstrelCodecImage> TRGBImage::ToCodecImage() const {
  auto result = std::make_unique<TInternalOstrelCodecImage>(FWidth, FHeight);
  if (!result->Pixels()) return result;
  for (uint32_t y = 0; y < FHeight; ++y) {
    const auto* s = reinterpret_cast<const uint8_t*>(RowPtr(y));
    uint8_t* d = result->Row(FHeight - 1 - y);
    for (uint32_t x = 0; x < FWidth; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
  return result;
}

std::unique_ptr<TInternalOstrelCodecImage> TRGBAlphaImage::ToCodecImage() const {
  auto result = std::make_unique<TInternalOstrelCodecImage>(FWidth, FHeight);
  if (!result->Pixels()) return result;
  for (uint32_t y = 0; y < FHeight; ++y) std::memcpy(result->Row(FHeight - 1 - y), RowPtr(y), size_t(FWidth) * 4);
  return result;
}

std::unique_ptr<TInternalOstrelCodecImage> TGrayscaleImage::ToCodecImage() const {
  auto result = std::make_unique<TInternalOstrelCodecImage>(FWidth, FHeight);
  if (!result->Pixels()) return result;
  for (uint32_t y = 0; y < FHeight; ++y) {
    const uint8_t* s = RowPtr(y);
    uint8_t* d = result->Row(FHeight - 1 - y);
    for (uint32_t x = 0; x < FWidth; ++x, d += 4) {
      d[0] = d[1] = d[2] = s[x];
      d[3] = 255;
    }
  }
  return result;
}

std::unique_ptr<TInternalOstrelCodecImage> TGrayscaleAlphaImage::ToCodecImage() const {
  auto result = std::make_unique<TInternalOstrelCodecImage>(FWidth, FHeight);
  if (!result->Pixels()) return result;
  for (uint32_t y = 0; y < FHeight; ++y) {
    const auto* s = reinterpret_cast<const uint8_t*>(RowPtr(y));
    uint8_t* d = result->Row(FHeight - 1 - y);
    for (uint32_t x = 0; x < FWidth; ++x, s += 2, d += 4) {
      d[0] = d[1] = d[2] = s[0];
      d[3] = s[1];
    }
  }
  return result;
}

std::unique_ptr<TOstrelImage> CreateFromCodecImage(const TInternalOstrelCodecImage& codecImage,
                                                   const TEncodedImageClasses& allowedImageClasses) {
  const TClassInfo* chosen = SingleConcreteClass(allowedImageClasses);
  if (!chosen) {
    bool hasAlpha = false, isGrey = true;
    const uint8_t* p = codecImage.Pixels();
    const size_t count = size_t(codecImage.Width()) * codecImage.Height();
    for (size_t i = 0; i < count && (isGrey || !hasAlpha); ++i, p += 4) {
      if (p[3] != 255) hasAlpha = true;
      if (p[0] != p[1] || p[1] != p[2]) isGrey = false;
    }
    const TClassInfo& natural = isGrey ? (hasAlpha ? TGrayscaleAlphaImage::StaticClass() : TGrayscaleImage::StaticClass())
                                       : (hasAlpha ? TRGBAlphaImage::StaticClass() : TRGBImage::StaticClass());
    if (IsImageClassAllowed(&natural, allowedImageClasses)) {
      chosen = &natural;
    } else {
      for (const TClassInfo* c : {&TRGBAlphaImage::StaticClass(), &TRGBImage::StaticClass(),
                                  &TGrayscaleImage::StaticClass(), &TGrayscaleAlphaImage::StaticClass()})
        if (IsImageClassAllowed(c, allowedImageClasses)) {
          chosen = c;
          break;
        }
    }
    if (!chosen)
      throw Exception("Cannot load the general codecs image to any of formats allowed by LoadImage AllowedImageClasses");
  }
  std::unique_ptr<TObject> created(chosen->Create(nullptr));
  auto* image = dynamic_cast<TOstrelImage*>(created.get());
  if (!image) throw EInternalError(Format("Cannot create an image of class %s", chosen->Name));
  created.release();
  std::unique_ptr<TOstrelImage> result(image);
  result->FromCodecImage(codecImage);
  return result;
}

namespace {

// Runs `read`, which takes the stream's bytes in place, as a load: a file cut short under its
// mapping explains whatever the reader made of it (and raises), and any other error becomes
// EImageLoadError with the same message (load errors keep their class).
template <class F>
auto ReadAsLoad(TStream& stream, F read) {
  try {
    try {
      auto result = read();
      CheckStreamIntact(stream);
      return result;
    } catch (const std::exception&) {
      CheckStreamIntact(stream);
      throw;
    }
  } catch (const EImageLoadError&) {
    throw;
  } catch (const Exception& e) {
    throw EImageLoadError(e.Message());
  } catch (const std::exception& e) {
    throw EImageLoadError(e.what());
  }
}

}  // namespace

std::unique_ptr<TEncodedImage> LoadWithCodecReader(TStream& stream, const TEncodedImageClasses& allowedImageClasses,
                                                   std::unique_ptr<TCodecImageReader> reader, TImageFormat format) {
  const TImageDetectClassFunc detect =
      format >= 0 && format < ImageFormatsCount ? ImageFormatInfos[size_t(format)].DetectClass : nullptr;
  TEncodedImageClass forced = nullptr;
  if (detect && !SingleConcreteClass(allowedImageClasses)) {
    const TEncodedImageClass guess = detect(stream);
    if (guess && IsImageClassAllowed(guess, allowedImageClasses)) forced = guess;
  }
  const TClassInfo* single = forced ? forced : SingleConcreteClass(allowedImageClasses);
  TInternalOstrelCodecImage codecImage;
  // The readers take a memory stream's bytes in place.
  std::unique_ptr<TOstrelImage> direct = ReadAsLoad(stream, [&] {
    std::unique_ptr<TOstrelImage> image;
    if (single) image = reader->ReadDirect(stream, *single);
    if (!image) reader->Read(stream, codecImage);
    return image;
  });
  if (direct) return direct;
  reader.reset();
  if (forced) return CreateFromCodecImage(codecImage, TEncodedImageClasses{forced});
  return CreateFromCodecImage(codecImage, allowedImageClasses);
}

void SaveWithCodecWriter(const TEncodedImage& image, TStream& stream, std::unique_ptr<TCodecImageWriter> writer) {
  const std::unique_ptr<TInternalOstrelCodecImage> codecImage = image.ToCodecImage();
  writer->Write(*codecImage, stream);
}

std::unique_ptr<TCodecImageReader> CreateCodecReader(TCodecFormat format) {
  switch (format) {
    case TCodecFormat::cfPNG: return std::make_unique<TStbReader>(format, "PNG");
    case TCodecFormat::cfGIF: return std::make_unique<TGifReader>();
    case TCodecFormat::cfTGA: return std::make_unique<TStbReader>(format, "TGA");
    case TCodecFormat::cfPSD: return std::make_unique<TPsdReader>();
    case TCodecFormat::cfJPEG: return std::make_unique<TJpegReader>();
    case TCodecFormat::cfPCX: return std::make_unique<TPcxReader>();
    case TCodecFormat::cfPNM: return std::make_unique<TPnmReader>();
  }
  throw EInternalError("CreateCodecReader: unknown format");
}

std::unique_ptr<TCodecImageWriter> CreatePngCodecWriter(bool alpha) { return std::make_unique<TPngWriter>(alpha); }

std::unique_ptr<TCodecImageWriter> CreateJpegCodecWriter() { return std::make_unique<TJpegWriter>(); }

// ---------------------------------------------------------------------------------------------
// The registry's functions

std::unique_ptr<TEncodedImage> LoadJPEG(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadWithCodecReader(stream, allowedImageClasses, CreateCodecReader(TCodecFormat::cfJPEG), 3);
}

std::unique_ptr<TOstrelImage> LoadJPEGPart(TStream& stream, const TRectangle& part) {
  // The errors of the whole decode, and the same check of the bytes read in place.
  return ReadAsLoad(stream, [&]() -> std::unique_ptr<TOstrelImage> {
    TJpegSource source(stream);
    const jpeg_decompress_struct& info = source.Info();
    // CMYK files, and rectangles not inside the image, take the whole decode.
    if (source.Cmyk()) return nullptr;
    if (part.IsEmpty() || part.Left < 0 || part.Bottom < 0 || part.Right() > int64_t(info.image_width) ||
        part.Top() > int64_t(info.image_height))
      return nullptr;
    // The whole image's limit (the one its TRGBImage meets), before the decoder allocates.
    CheckImageMemorySize(info.image_width, info.image_height, 1, 3);
    auto result = std::make_unique<TRGBImage>(part.Width, part.Height);
    std::vector<uint8_t> band(size_t(info.image_width) * 3);
    const ptrdiff_t rowBytes = ptrdiff_t(part.Width) * 3;
    // The image classes keep the bottom row first: the rectangle's top row is the last.
    TJpegPart p{uint32_t(part.Left), part.Width, uint32_t(info.image_height - part.Top()), part.Height,
                reinterpret_cast<uint8_t*>(result->RowPtr(part.Height - 1)), -rowBytes, band.data()};
    if (!JpegDecodePart(source.Decoder(), &p)) source.Fail();
    source.CheckEnd();
    return result;
  });
}

bool LoadJPEGInRows(TStream& stream, const TEncodedImageClasses& allowedImageClasses, TImageRowsReceiver& receiver,
                    uint32_t bandRows) {
  // LoadJPEG's class: the one allowed, else the guess (TRGBImage) when allowed.
  const TClassInfo& rgb = TRGBImage::StaticClass();
  const TClassInfo* single = SingleConcreteClass(allowedImageClasses);
  if (bandRows == 0 || (single ? single != &rgb : !IsImageClassAllowed(&rgb, allowedImageClasses))) return false;
  const int64_t start = stream.Position();
  return ReadAsLoad(stream, [&] {
    TJpegSource source(stream);
    const uint32_t width = source.Info().image_width, height = source.Info().image_height;
    // The whole image's limit, before the decoder allocates.
    CheckImageMemorySize(width, height, 1, 3);
    if (source.Cmyk() || width == 0 || height == 0 || !receiver.BeginRows(rgb, width, height)) {
      stream.SetPosition(start);
      return false;
    }
    TJpegOutput out{nullptr, 0, 3, nullptr};
    if (!JpegStart(source.Decoder(), &out)) source.Fail();
    // The file's bytes read so far are not needed again (the whole file never meets all the
    // rows in memory).
    auto* mapped = dynamic_cast<TMappedFileStream*>(&stream);
    const uint8_t* memory = mapped ? mapped->Memory() : nullptr;
    // File row y (top first) is image row height - 1 - y; each band's top row comes first.
    for (uint32_t first = 0; first < height;) {
      const uint32_t rows = std::min(bandRows, height - first), bottom = height - first - rows;
      std::unique_ptr<TOstrelImage> band = NextRowsBand(receiver, rgb, width, rows);
      out.Top = static_cast<uint8_t*>(band->RowPtr(rows - 1));
      out.RowStride = -ptrdiff_t(width) * 3;
      out.First = first;
      if (!JpegRows(source.Decoder(), &out, first + rows)) source.Fail();
      first += rows;
      receiver.TakeRows(std::move(band), bottom);
      if (mapped) mapped->ReleaseMappedBefore(source.Info().src->next_input_byte - memory);
    }
    if (!JpegFinish(source.Decoder())) source.Fail();
    source.CheckEnd();
    return true;
  });
}

std::unique_ptr<TEncodedImage> LoadGIF(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadWithCodecReader(stream, allowedImageClasses, CreateCodecReader(TCodecFormat::cfGIF), 4);
}

std::unique_ptr<TEncodedImage> LoadTGA(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadWithCodecReader(stream, allowedImageClasses, CreateCodecReader(TCodecFormat::cfTGA), 5);
}

std::unique_ptr<TEncodedImage> LoadPSD(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadWithCodecReader(stream, allowedImageClasses, CreateCodecReader(TCodecFormat::cfPSD), 7);
}

std::unique_ptr<TEncodedImage> LoadPCX(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadWithCodecReader(stream, allowedImageClasses, CreateCodecReader(TCodecFormat::cfPCX), 8);
}

std::unique_ptr<TEncodedImage> LoadPNM(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadWithCodecReader(stream, allowedImageClasses, CreateCodecReader(TCodecFormat::cfPNM), 9);
}

void SaveJPEG(const TEncodedImage& image, TStream& stream) {
  SaveWithCodecWriter(image, stream, CreateJpegCodecWriter());
}

std::unique_ptr<TEncodedImage> LoadTIFF(TStream&, const TEncodedImageClasses&) {
  throw EImageLoadError("Cannot read TIFF (general imaging library not available at compile-time)");
}

std::unique_ptr<TEncodedImage> LoadJP2(TStream&, const TEncodedImageClasses&) {
  throw EImageLoadError("Cannot read JP2 (general imaging library not available at compile-time)");
}

std::unique_ptr<TEncodedImage> LoadXPM(TStream&, const TEncodedImageClasses&) {
  throw EImageLoadError("Cannot read XPM (general imaging library not available at compile-time)");
}

void SaveGIF(const TEncodedImage&, TStream&) {
  throw EImageSaveError("Cannot save GIF (general imaging library not available at compile-time)");
}

void SaveTGA(const TEncodedImage&, TStream&) {
  throw EImageSaveError("Cannot save TGA (general imaging library not available at compile-time)");
}

void SaveXPM(const TEncodedImage&, TStream&) {
  throw EImageSaveError("Cannot save XPM (general imaging library not available at compile-time)");
}

void SavePNM(const TEncodedImage&, TStream&) {
  throw EImageSaveError("Cannot save PNM (general imaging library not available at compile-time)");
}

}  // namespace ostrel
