// The Windows BMP reader (uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel) and writer
// (24 bits, bottom-up).
#include <climits>
#include <cstring>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "images/OstrelImagesCodecs.h"
#include "images/OstrelImagesGeneralCodecs.h"

namespace ostrel {

using namespace images_internal;

namespace {

// Reads a Windows bitmap into a new RGB or RGBA image and writes an RGB image as a bitmap. LoadBMP
// takes the fields from ReadHeaders, refuses unsuitable ones before allocating, then decodes one
// file row at a time into an image whose row 0 is the bottom one. Files of 32 bits decode to RGBA
// and the others to RGB, converted at the end if the caller allows only the other class. Seeks
// count from the stream's position on entry, so a bitmap may start in mid-stream.
constexpr uint32_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;

struct TBmpHeader {
  uint32_t DataOffset;
  uint32_t HeaderSize;
  // A negative height marks a file whose rows run from the top down.
  int32_t Width, Height;
  uint16_t BitCount;
  uint32_t Compression;
  // Zero stands for the full palette of the bit depth.
  uint32_t ColorsUsed;
};

// Consumes exactly 54 bytes whatever header size the file states, which leaves the stream at the
// palette when the info header has 40 bytes.
TBmpHeader ReadHeaders(TStream& stream) {
  uint8_t h[FileHeaderSize + InfoHeaderSize];
  stream.ReadBuffer(h, sizeof(h));
  Check(h[0] == 'B' && h[1] == 'M', "not a bitmap file (first two bytes <> BM)");
  TBmpHeader r;
  r.DataOffset = GetLE32(h + 10);
  r.HeaderSize = GetLE32(h + 14);
  r.Width = int32_t(GetLE32(h + 18));
  r.Height = int32_t(GetLE32(h + 22));
  r.BitCount = GetLE16(h + 28);
  r.Compression = GetLE32(h + 30);
  r.ColorsUsed = GetLE32(h + 46);
  return r;
}

// Bytes of the pixels of one row, and of the row with its padding to 4 bytes.
uint64_t RowPixelBytes(uint64_t width, unsigned bitCount) { return (width * bitCount + 7) / 8; }
// A row of 5 pixels at 24 bits has 15 pixel bytes and a stride of 16.
uint64_t RowStride(uint64_t width, unsigned bitCount) { return (RowPixelBytes(width, bitCount) + 3) / 4 * 4; }

}  // namespace

std::unique_ptr<TEncodedImage> LoadBMP(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  const int64_t start = stream.Position();
  const TBmpHeader header = ReadHeaders(stream);
  if (header.HeaderSize != InfoHeaderSize)
    LogWarningFmt("BMP", "Invalid BMP: Wrong size of a bitmap header --- should be %d, is %d",
                  {InfoHeaderSize, header.HeaderSize});
  const unsigned bits = header.BitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    throw EInvalidBMP("Wrong bitmap : biBitCount doesn't match any allowed value");
  if (header.Compression != 0) throw EInvalidBMP("TODO: RLE compressed and bitfields bitmaps not implemented yet");
  if (header.Width <= 0) throw EInvalidBMP(Format("Wrong bitmap : width must be positive, is %d", header.Width));
  if (header.Height == INT32_MIN) throw EInvalidBMP(Format("Wrong bitmap : height %d is not allowed", header.Height));
  const bool paletted = bits <= 8;
  // This bound keeps paletteCount at 256 or less, the capacity of both palette arrays below.
  if (paletted && header.ColorsUsed > (1u << bits))
    throw EInvalidBMP(Format("Wrong bitmap : %d colors used, but %d bits per pixel allow only %d",
                             header.ColorsUsed, bits, 1u << bits));

  // The palette follows the whole info header (which is longer than 40 bytes in the later
  // versions of the format); entries are blue, green, red, unused.
  const uint32_t paletteCount = paletted ? (header.ColorsUsed ? header.ColorsUsed : 1u << bits) : 0;
  TVector3Byte palette[256];
  if (paletteCount > 0) {
    if (header.HeaderSize > InfoHeaderSize)
      stream.SetPosition(start + FileHeaderSize + int64_t(header.HeaderSize));
    uint8_t entries[256 * 4];
    stream.ReadBuffer(entries, int64_t(paletteCount) * 4);
    for (uint32_t i = 0; i < paletteCount; ++i)
      palette[i] = TVector3Byte(entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]);
  }
  // The pixels start where the header says, which may be some way after the palette.
  stream.SetPosition(start + int64_t(header.DataOffset));

  const bool alphaFile = bits == 32;
  const bool rgbAllowed = IsImageClassAllowed(&TRGBImage::StaticClass(), allowedImageClasses),
             rgbaAllowed = IsImageClassAllowed(&TRGBAlphaImage::StaticClass(), allowedImageClasses);
  if (!rgbAllowed && !rgbaAllowed)
    throw EUnableToLoadImage(Format(alphaFile ? "Cannot load BMP file (with alpha channel) to %s"
                                              : "Cannot load BMP file (without alpha channel) to %s",
                                    RequiredClassesText(allowedImageClasses)));

  const uint32_t width = uint32_t(header.Width);
  // Widened to 64 bits before the negation; a height of -2 gives 2 rows.
  const uint32_t height = header.Height < 0 ? uint32_t(-int64_t(header.Height)) : uint32_t(header.Height);
  const bool bottomUp = header.Height > 0;
  // Refuse sizes beyond the limit and rows the stream cannot hold before allocating.
  CheckImageByteSize(width, height, 1, alphaFile ? 4 : 3);
  const uint64_t pixelBytes = RowPixelBytes(width, bits), stride = RowStride(width, bits);
  // The last row counts without padding: 5 x 2 pixels at 24 bits need 16 + 15 = 31 bytes. Height 0
  // is excluded because height - 1 would wrap around.
  if (height > 0 && !HasBytesLeft(stream, stride * (height - 1) + pixelBytes)) throw EReadError();

  std::unique_ptr<TOstrelImage> image;
  if (alphaFile)
    image = std::make_unique<TRGBAlphaImage>(width, height);
  else
    image = std::make_unique<TRGBImage>(width, height);

  std::vector<uint8_t> row(height ? stride : 0);
  for (uint32_t i = 0; i < height; ++i) {
    // The last row may come without its padding.
    stream.ReadBuffer(row.data(), int64_t(i + 1 < height ? stride : pixelBytes));
    // In a top-down file of 3 rows, file rows 0, 1, 2 go to image rows 2, 1, 0.
    const uint32_t y = bottomUp ? i : height - 1 - i;
    uint8_t* out = static_cast<uint8_t*>(image->RowPtr(y));
    const uint8_t* in = row.data();
    // An index past the palette gives black.
    auto fromPalette = [&](unsigned index, uint8_t* o) {
      const TVector3Byte c = index < paletteCount ? palette[index] : TVector3Byte(0, 0, 0);
      o[0] = c.Data[0];
      o[1] = c.Data[1];
      o[2] = c.Data[2];
    };
    switch (bits) {
      case 1:
        // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
        for (uint32_t x = 0; x < width; ++x) fromPalette((in[x / 8] >> (7 - x % 8)) & 1, out + 3 * x);
        break;
      case 4:
        // Even pixels take the high half of the byte: 0xA3 gives index 10, then 3.
        for (uint32_t x = 0; x < width; ++x) fromPalette((x % 2 ? in[x / 2] : in[x / 2] >> 4) & 0x0F, out + 3 * x);
        break;
      case 8:
        for (uint32_t x = 0; x < width; ++x) fromPalette(in[x], out + 3 * x);
        break;
      case 16:
        for (uint32_t x = 0; x < width; ++x) {
          const unsigned w = GetLE16(in + 2 * x);
          // Five bits per channel with red highest; the top bit is ignored. Scaling by 255 / 31
          // turns 31 into 255 and 16 into 131.
          out[3 * x] = uint8_t(((w >> 10) & 31) * 255 / 31);
          out[3 * x + 1] = uint8_t(((w >> 5) & 31) * 255 / 31);
          out[3 * x + 2] = uint8_t((w & 31) * 255 / 31);
        }
        break;
      case 24:
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      case 32:
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = in[3];
        }
        break;
    }
  }

  // The casts rely on alphaFile having chosen the class of `image` above.
  if (alphaFile && !rgbaAllowed) return static_cast<TRGBAlphaImage&>(*image).ToRGBImage();
  if (!alphaFile && !rgbAllowed) return static_cast<TRGBImage&>(*image).ToRGBAlphaImage();
  return image;
}

// Both refusals come before the first write, so a rejected image leaves the stream untouched.
void SaveBMP(const TEncodedImage& image, TStream& stream) {
  if (!image.Is<TRGBImage>())
    throw EImageSaveError(Format("Saving to BMP image class %s not possible", image.ClassName()));
  const auto& rgb = static_cast<const TRGBImage&>(image);
  const uint32_t width = rgb.Width(), height = rgb.Height();
  const uint64_t stride = RowStride(width, 24);
  const uint64_t fileSize = stride * height + FileHeaderSize + InfoHeaderSize;
  // The header stores the file size in 32 bits and the dimensions as signed 32-bit numbers.
  if (fileSize > UINT32_MAX || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
    throw EImageSaveError(Format("Saving to BMP: the image of %d x %d pixels is too large", width, height));

  // Fields not set below stay zero, among them the compression (none) and the palette count.
  uint8_t h[FileHeaderSize + InfoHeaderSize] = {};
  auto put16 = [&](size_t at, uint32_t v) {
    h[at] = uint8_t(v);
    h[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  h[0] = 'B';
  h[1] = 'M';
  put32(2, uint32_t(fileSize));
  put32(10, FileHeaderSize + InfoHeaderSize);
  put32(14, InfoHeaderSize);
  put32(18, width);
  // A positive height announces bottom-up rows, matching the loop below that starts at image row
  // 0.
  put32(22, height);
  put16(26, 1);
  put16(28, 24);
  // Resolution in pixels per metre, about 96 per inch.
  put32(38, 3779);
  put32(42, 3779);
  stream.WriteBuffer(h, sizeof(h));

  // The loop overwrites only the pixel bytes, so the padding stays zero in every row.
  std::vector<uint8_t> row(stride, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const TVector3Byte* in = rgb.RowPtr(y);
    uint8_t* out = row.data();
    for (uint32_t x = 0; x < width; ++x, out += 3) {
      out[0] = in[x].Data[2];
      out[1] = in[x].Data[1];
      out[2] = in[x].Data[0];
    }
    stream.WriteBuffer(row.data(), int64_t(stride));
  }
}

}  // namespace ostrel
