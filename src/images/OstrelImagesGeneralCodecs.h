// The bridge between the image classes and the general image codecs: the codecs' in-memory
// 8-bit RGBA image, the readers and writers that fill and take it (giflib for GIF, stb_image
// for TGA and the PNG fallback, stb_image_write for the PNG fallback writer, libjpeg for JPEG,
// our own readers for PSD, PCX and every PNM form), and the generic "read with a codec reader"
// and "write with a codec writer" roads with their choice of the result class.
//
// Also the small stream helpers that every reader of the image library shares: byte-order
// reads, the count of bytes left, and a buffered byte reader for the text-headed formats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "images/OstrelImages.h"

namespace ostrel {

// The codecs' in-memory image: Width x Height pixels of 4 bytes red, green, blue, alpha (as
// a 32-bit value red is the lowest byte), rows packed without gaps, the TOP row first (row y
// of this image is row Height - 1 - y of an image class). No palette.
class TInternalOstrelCodecImage {
public:
  TInternalOstrelCodecImage() = default;
  // An image of the given size with uninitialised pixels (see SetSize).
  TInternalOstrelCodecImage(uint32_t width, uint32_t height) { SetSize(width, height); }
  TInternalOstrelCodecImage(const TInternalOstrelCodecImage&) = delete;
  TInternalOstrelCodecImage& operator=(const TInternalOstrelCodecImage&) = delete;

  uint32_t Width() const { return FWidth; }
  uint32_t Height() const { return FHeight; }
  // Replaces the pixels by an uninitialised block of Width x Height pixels (none when a
  // size is 0). Raises EInvalidImageFormat (image too large, CheckImageByteSize) before
  // allocating anything; the image is then unchanged.
  void SetSize(uint32_t width, uint32_t height);
  // The 4 * Width bytes of row y (0 = top); not checked.
  uint8_t* Row(uint32_t y) { return FPixels.get() + size_t(y) * FWidth * 4; }
  const uint8_t* Row(uint32_t y) const { return FPixels.get() + size_t(y) * FWidth * 4; }
  // All pixels (null when empty).
  uint8_t* Pixels() { return FPixels.get(); }
  const uint8_t* Pixels() const { return FPixels.get(); }

private:
  uint32_t FWidth = 0, FHeight = 0;
  std::unique_ptr<uint8_t[]> FPixels;
};

// A reader of one format of the general codecs: fills `image` (size and pixels) from the
// stream, raising on any failure (the image's contents are then undefined).
class TCodecImageReader {
public:
  virtual ~TCodecImageReader() = default;
  virtual void Read(TStream& stream, TInternalOstrelCodecImage& image) = 0;
  // When the result class is already decided: a reader that can fill an image of that
  // class straight away, with the pixels the codec image would give, returns it (new,
  // owned by the caller); null means "use Read". Here: null.
  virtual std::unique_ptr<TOstrelImage> ReadDirect(TStream& stream, const TClassInfo& imageClass) {
    (void)stream;
    (void)imageClass;
    return nullptr;
  }
};

// A writer of one format of the general codecs: writes `image` to the stream; raises on failure.
class TCodecImageWriter {
public:
  virtual ~TCodecImageWriter() = default;
  virtual void Write(const TInternalOstrelCodecImage& image, TStream& stream) = 0;
};

// The formats the general codecs read.
enum class TCodecFormat { cfPNG, cfJPEG, cfGIF, cfTGA, cfPSD, cfPCX, cfPNM };

// A new reader of `format`. The PNG reader refuses files whose chunk checksums are wrong, or
// whose chunks are cut short, as libpng does. The JPEG reader refuses data that ends early.
std::unique_ptr<TCodecImageReader> CreateCodecReader(TCodecFormat format);
// A new PNG writer: 8 bits per channel colour (RGB, or RGBA when `alpha`), no palette.
std::unique_ptr<TCodecImageWriter> CreatePngCodecWriter(bool alpha);
// A new JPEG writer with libjpeg's default settings (quality 75, 4:2:0, baseline).
std::unique_ptr<TCodecImageWriter> CreateJpegCodecWriter();

// The class choice of the bridge: with exactly one allowed class that can be made (a pixel
// class, not an abstract base such as TOstrelImage), that class; otherwise the
// image's natural class (grey or colour, with alpha when some alpha is not 255) when
// allowed, else the first allowed of TRGBAlphaImage, TRGBImage, TGrayscaleImage,
// TGrayscaleAlphaImage. Returns a new image of that class filled by its FromCodecImage.
// Raises Exception "Cannot load the general codecs image to any of formats allowed by
// LoadImage AllowedImageClasses" when none is allowed, and the not-implemented
// EInternalError of a chosen class without FromCodecImage (TRGBFloatImage).
std::unique_ptr<TOstrelImage> CreateFromCodecImage(const TInternalOstrelCodecImage& codecImage,
                                                   const TEncodedImageClasses& allowedImageClasses);

// Reads with `reader` (owned, freed here): the registry row `format`'s DetectClass (when it
// has one and not exactly one class is allowed) may force the class; any error of the
// reader becomes EImageLoadError with the same message (load errors keep their class).
// Returns a new image.
std::unique_ptr<TEncodedImage> LoadWithCodecReader(TStream& stream, const TEncodedImageClasses& allowedImageClasses,
                                                   std::unique_ptr<TCodecImageReader> reader, TImageFormat format);
// image.ToCodecImage(), then `writer` (owned, freed here) writes it to the stream.
void SaveWithCodecWriter(const TEncodedImage& image, TStream& stream, std::unique_ptr<TCodecImageWriter> writer);

namespace images_internal {

// Bytes between the stream's position and its end; -1 when the stream cannot tell.
int64_t StreamBytesLeft(TStream& stream);
// True unless the stream can tell that fewer than `needed` bytes are left.
bool HasBytesLeft(TStream& stream, uint64_t needed);

// Little-endian reads; a short stream raises EReadError.
uint16_t ReadLE16(TStream& stream);
uint32_t ReadLE32(TStream& stream);
inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t GetBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads a stream through a buffer of its own, for readers that take a byte at a time. The
// stream's position runs ahead of what was consumed.
class TByteReader {
public:
  explicit TByteReader(TStream& stream) : FStream(stream) {}
  TByteReader(const TByteReader&) = delete;
  TByteReader& operator=(const TByteReader&) = delete;

  // The next byte, or -1 at the end of the stream.
  int Get() {
    if (FPos == FEnd && !Fill()) return -1;
    return FBuffer[FPos++];
  }
  // The next byte without consuming it, or -1 at the end.
  int Peek() {
    if (FPos == FEnd && !Fill()) return -1;
    return FBuffer[FPos];
  }
  // Copies exactly `count` bytes; raises EReadError when the stream ends first.
  void ReadBuffer(void* buffer, size_t count);
  // Bytes left: what is buffered plus what the stream has; -1 when the stream cannot tell.
  int64_t BytesLeft();
  // A whitespace-separated token (PNM rules): skips whitespace (IsPnmSpace) and comments
  // from '#' to the next line feed or carriage return, then takes characters up to the next
  // whitespace, which is consumed. Empty at the end of the stream. At most maxLength + 1
  // characters are kept, so a longer token comes back longer than `maxLength`.
  std::string Token(size_t maxLength = 32);

private:
  bool Fill();
  TStream& FStream;
  uint8_t FBuffer[65536];
  size_t FPos = 0, FEnd = 0;
};

// PNM whitespace: tab, line feed, carriage return, space.
inline bool IsPnmSpace(int c) { return c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace images_internal

}  // namespace ostrel
