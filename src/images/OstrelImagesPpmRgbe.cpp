// The PPM reader (P3, P6) and writer (P6), the IPLab reader and the RGBE (Radiance) reader
// and writer. All three formats store the top row first.
#include <cstring>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "images/OstrelImagesCodecs.h"
#include "images/OstrelImagesGeneralCodecs.h"

namespace ostrel {

using namespace images_internal;

namespace {

// A header number of the PPM reader: decimal, not negative.
uint32_t PpmNumber(TByteReader& reader, const char* what) {
  const std::string token = reader.Token();
  // No token means that the input ended where a number was due, which is reported as a read error
  // and not as a malformed number.
  if (token.empty()) throw EReadError();
  // Parsed in 64 bits so that a value such as 4294967296 is seen as out of range instead of
  // wrapping to 0.
  const int64_t value = StrToInt64(token);
  if (value < 0 || value > int64_t(UINT32_MAX))
    throw EInvalidPPM(Format("Invalid PPM: %s %d is out of range", what, value));
  return uint32_t(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PPM

std::unique_ptr<TEncodedImage> LoadPPM(TStream& stream, const TEncodedImageClasses&) {
  TByteReader reader(stream);
  char signature[2];
  reader.ReadBuffer(signature, 2);
  if (signature[0] != 'P' || (signature[1] != '3' && signature[1] != '6'))
    RaiseCheckFailed(Format("Not a PPM beginning : signature is %s%s (#%d #%d)", std::string(1, signature[0]),
                            std::string(1, signature[1]), uint8_t(signature[0]), uint8_t(signature[1])));
  const bool binary = signature[1] == '6';
  // Consumes one character, which must separate the signature from the width.
  Check(IsPnmSpace(reader.Get()), "no whitespace after PPM signature");

  // The declarators are initialised from left to right, so the width is taken from the stream
  // before the height.
  const uint32_t width = PpmNumber(reader, "width"), height = PpmNumber(reader, "height");
  // Refuses excessive sizes before the products below are formed and before the image is
  // allocated.
  CheckImageByteSize(width, height, 1, 3);
  const uint32_t maxValue = PpmNumber(reader, "maximum value");
  if (maxValue == 0 || maxValue > 65535)
    throw EInvalidPPM(Format("Invalid PPM: maximum value %d is not within 1..65535", maxValue));
  const uint64_t samples = uint64_t(width) * height * 3;
  // The smallest possible size of the samples. In text each takes a digit plus a separator, except
  // that the last needs no separator: a 2 x 1 image has 6 samples and needs 11 bytes. In binary
  // the same image needs 6 bytes, or 12 when the maximum exceeds 255. The comparison with 0 keeps
  // an empty image from wrapping below zero.
  const uint64_t needed = binary ? samples * (maxValue > 255 ? 2 : 1) : samples * 2 - (samples > 0);
  // A negative count skips the check, and a short stream is then noticed while the rows are read.
  const int64_t left = reader.BytesLeft();
  if (left >= 0 && uint64_t(left) < needed) throw EReadError();
  auto image = std::make_unique<TRGBImage>(width, height);
  if (width == 0 || height == 0) return image;

  // Samples above the maximum are taken as the maximum.
  auto scale = [maxValue](uint32_t v) { return uint8_t(uint64_t(v < maxValue ? v : maxValue) * 255 / maxValue); };
  const size_t rowSamples = size_t(width) * 3;
  std::vector<uint8_t> wide;
  // Holds one row of two-byte samples; the other forms write directly into the image row.
  if (binary && maxValue > 255) wide.resize(rowSamples * 2);
  // The file starts with the top row and row 0 of the image is the bottom, so y counts down. The
  // decrement inside the condition lets the unsigned counter stop after row 0.
  for (uint32_t y = height; y-- > 0;) {
    auto* row = reinterpret_cast<uint8_t*>(image->RowPtr(y));
    if (!binary) {
      for (size_t i = 0; i < rowSamples; ++i) row[i] = scale(PpmNumber(reader, "sample"));
    } else if (maxValue <= 255) {
      reader.ReadBuffer(row, rowSamples);
      // With a maximum of 255 the bytes are already final. With a maximum of 100, a stored 50
      // becomes 50 * 255 / 100 = 127.
      if (maxValue != 255)
        for (size_t i = 0; i < rowSamples; ++i) row[i] = scale(row[i]);
    } else {
      reader.ReadBuffer(wide.data(), wide.size());
      // Two-byte samples have the high byte first: 0x12 0x34 is 4660, which a maximum of 65535
      // scales to 18.
      for (size_t i = 0; i < rowSamples; ++i) row[i] = scale((uint32_t(wide[2 * i]) << 8) | wide[2 * i + 1]);
    }
  }
  return image;
}

// Writes the binary form with a maximum of 255, so the bytes of a TRGBImage row go out unchanged.
// Other image classes are refused and not converted.
void SavePPM(const TEncodedImage& image, TStream& stream) {
  if (!image.Is<TRGBImage>())
    throw EImageSaveError(Format("Saving to PPM image class %s not possible", image.ClassName()));
  const auto& rgb = static_cast<const TRGBImage&>(image);
  const std::string header = Format("P6\n%d %d\n%d\n", rgb.Width(), rgb.Height(), 255);
  stream.WriteBuffer(header.data(), int64_t(header.size()));
  // Each row is written without padding, and the order is reversed because the format begins with
  // the top row.
  for (uint32_t y = rgb.Height(); y-- > 0;) stream.WriteBuffer(rgb.RowPtr(y), int64_t(rgb.Width()) * 3);
}

// ---------------------------------------------------------------------------------------------
// IPLab

std::unique_ptr<TEncodedImage> LoadIPL(TStream& stream, const TEncodedImageClasses&) {
  // The fixed header fields are taken by byte offset: the format at 4, the type at 5 (16 bits),
  // the width at 7 and the height at 11 (32 bits each). Reading them from a byte array avoids
  // alignment and struct padding concerns.
  uint8_t header[15];
  stream.ReadBuffer(header, sizeof(header));
  Check(header[4] == 0, "IPLab file format should be 0");
  Check(GetLE16(header + 5) == 6, "IPLab file typeflag not supported");
  const uint32_t width = GetLE32(header + 7), height = GetLE32(header + 11);
  CheckImageByteSize(width, height, 1, 3);
  // Together with the 15 header bytes this places the samples at offset 2120. The check for
  // remaining bytes has to follow the seek, as it counts from the current position.
  stream.Seek(2105, TSeekOrigin::soCurrent);
  if (!HasBytesLeft(stream, uint64_t(width) * height * 2)) throw EReadError();
  auto image = std::make_unique<TRGBImage>(width, height);
  if (width == 0 || height == 0) return image;
  std::vector<uint8_t> samples(size_t(width) * 2);
  for (uint32_t y = height; y-- > 0;) {
    stream.ReadBuffer(samples.data(), int64_t(samples.size()));
    TVector3Byte* row = image->RowPtr(y);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t grey = samples[2 * x + 1];  // the high byte of the little-endian sample
      // The grey level fills all three components. A sample stored as 34 12 is 0x1234 and yields
      // grey 0x12, that is 18.
      row[x] = TVector3Byte(grey, grey, grey);
    }
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// RGBE

namespace {

// One header line without its line feed (nor a carriage return before it). A stream that
// ends first raises EReadError.
std::string RgbeLine(TByteReader& reader) {
  std::string line;
  for (;;) {
    const int c = reader.Get();
    // The end of the stream is an error even if some characters were collected, so a truncated
    // header line is not taken for a complete one.
    if (c < 0) throw EReadError();
    if (c == 10) break;
    line.push_back(char(c));
  }
  // One carriage return is dropped, so with CR LF line ends the blank line that closes the header
  // still compares as empty.
  if (!line.empty() && line.back() == 13) line.pop_back();
  return line;
}

// The count is 64 bits wide because the older run form can shift it far beyond 32 bits.
[[noreturn]] void RaiseRunTooLong(uint64_t count, uint32_t at, uint32_t width) {
  throw EInvalidRGBE(Format("Invalid RGBE: a run of %d pixels at pixel %d passes the end of the scanline of %d pixels",
                            count, at, width));
}

// One scanline of `width` pixels (4 bytes r, g, b, e each) into `line`.
void ReadRgbeScanline(TByteReader& reader, uint8_t* line, uint32_t width) {
  // A scanline without pixels takes no bytes from the stream; reading the four bytes below would
  // consume data that is not its own.
  if (width == 0) return;
  uint8_t first[4];
  reader.ReadBuffer(first, 4);
  // The first four bytes select the form. If they are not the run-length marker, they are
  // themselves the first pixel and are kept.
  if (first[0] == 2 && first[1] == 2 && first[2] < 128) {
    // Run-length coded component by component.
    for (int component = 0; component < 4; ++component) {
      // Each component fills the whole width before the next one starts, so the position begins
      // again at 0 and a run cannot cross into another component.
      uint32_t x = 0;
      while (x < width) {
        uint8_t count;
        reader.ReadBuffer(&count, 1);
        // A zero count would store nothing and leave x where it was, so it is refused as invalid.
        if (count == 0) throw EInvalidRGBE("ByteMarker starting RLE run is = 0");
        // Above 128 the count means a repeated byte: 131 followed by 7 stores 7 three times. Up to
        // and including 128 it is the number of literal bytes that follow, which is why the buffer
        // holds 128.
        if (count > 128) {
          const uint32_t run = count - 128u;
          // Since x is below width here, the subtraction cannot wrap, and testing before the write
          // keeps the run inside the line.
          if (run > width - x) RaiseRunTooLong(run, x, width);
          uint8_t value;
          reader.ReadBuffer(&value, 1);
          // The components are interleaved in the line buffer, so neighbouring pixels lie 4 bytes
          // apart.
          for (uint32_t i = 0; i < run; ++i) line[4 * (x + i) + component] = value;
          x += run;
        } else {
          if (count > width - x) RaiseRunTooLong(count, x, width);
          uint8_t values[128];
          reader.ReadBuffer(values, count);
          for (uint32_t i = 0; i < count; ++i) line[4 * (x + i) + component] = values[i];
          x += count;
        }
      }
    }
    return;
  }
  // Flat, or the older run-length form: 1, 1, 1, n repeats the previous pixel n << shift times.
  std::memcpy(line, first, 4);
  // Grows by 8 with each directly following repeat marker, so that a series of markers forms one
  // long count, lowest byte first.
  unsigned shift = 0;
  // Pixel 0 was copied above, so a repeat marker at i always finds a previous pixel at i - 1.
  uint32_t i = 1;
  while (i < width) {
    uint8_t* pixel = line + 4 * size_t(i);
    reader.ReadBuffer(pixel, 4);
    if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
      // The markers 1, 1, 1, 2 and 1, 1, 1, 1 in a row repeat the pixel 2 + (1 << 8) = 258 times.
      // From a shift of 32 on, the count is replaced by the largest value, which the next check
      // refuses, and the shift stays within the width of the type.
      const uint64_t count = shift < 32 ? uint64_t(pixel[3]) << shift : UINT64_MAX;
      if (count > width - i) RaiseRunTooLong(count, i, width);
      // The marker was read into slot i, and the first copy overwrites it. Each copy takes its
      // left neighbour, so the same pixel spreads through the run.
      for (uint64_t k = 0; k < count; ++k, ++i) std::memcpy(line + 4 * size_t(i), line + 4 * size_t(i - 1), 4);
      shift += 8;
    } else {
      ++i;
      // An ordinary pixel ends a series of markers, so the next marker counts in single pixels
      // again.
      shift = 0;
    }
  }
}

}  // namespace

std::unique_ptr<TEncodedImage> LoadRGBE(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  TByteReader reader(stream);
  bool xyze = false;
  // Header lines are read up to the blank line. Apart from the XYZE format line their content is
  // ignored.
  for (;;) {
    const std::string line = RgbeLine(reader);
    if (line.empty()) break;
    if (line == "FORMAT=32-bit_rle_xyze") xyze = true;
  }
  Check(!xyze,
        "TODO: reading XYZE images not implemented yet. Use ra_xyze (from Radiance programs) to convert this image to rgbe.");
  int32_t height = 0, width = 0;
  // The size line must have this axis order and these signs, which means top row first and columns
  // from left to right.
  ScanFormatted(RgbeLine(reader), "-Y %d +X %d", {&height, &width}, false, false);
  if (width < 0 || height < 0)
    throw EInvalidRGBE(Format("Invalid RGBE: the size %d x %d is not allowed", width, height));

  std::unique_ptr<TOstrelImage> image;
  // Float pixels are preferred when the caller allows them, as bytes lose the range of the format.
  // Bytes are the second choice, and anything else is refused before pixels are read.
  const bool floats = IsImageClassAllowed(&TRGBFloatImage::StaticClass(), allowedImageClasses);
  if (!floats && !IsImageClassAllowed(&TRGBImage::StaticClass(), allowedImageClasses))
    throw EUnableToLoadImage(Format("Cannot load RGBE file to %s", RequiredClassesText(allowedImageClasses)));
  CheckImageByteSize(uint32_t(width), uint32_t(height), 1, floats ? 12 : 3);
  // Every scanline takes at least 4 bytes.
  const int64_t left = reader.BytesLeft();
  // Scanlines of width 0 take no bytes, so the check is limited to positive widths. A negative
  // count of bytes left skips it as well.
  if (width > 0 && left >= 0 && uint64_t(left) < uint64_t(height) * 4) throw EReadError();
  if (floats)
    image = std::make_unique<TRGBFloatImage>(uint32_t(width), uint32_t(height));
  else
    image = std::make_unique<TRGBImage>(uint32_t(width), uint32_t(height));
  if (width == 0 || height == 0) return image;

  // One interleaved scanline, reused for all rows; ReadRgbeScanline fills all of it or throws.
  std::vector<uint8_t> line(size_t(width) * 4);
  for (uint32_t y = uint32_t(height); y-- > 0;) {
    ReadRgbeScanline(reader, line.data(), uint32_t(width));
    const uint8_t* p = line.data();
    if (floats) {
      TVector3* row = static_cast<TRGBFloatImage&>(*image).RowPtr(y);
      for (int32_t x = 0; x < width; ++x, p += 4) row[x] = Vector3FromRGBE(TVector4Byte(p[0], p[1], p[2], p[3]));
    } else {
      TVector3Byte* row = static_cast<TRGBImage&>(*image).RowPtr(y);
      // The byte class goes through the same float decoding, so both classes start from equal
      // colours.
      for (int32_t x = 0; x < width; ++x, p += 4)
        row[x] = Vector3ToByte(Vector3FromRGBE(TVector4Byte(p[0], p[1], p[2], p[3])));
    }
  }
  return image;
}

void SaveRGBE(const TEncodedImage& image, TStream& stream) {
  const bool floats = image.Is<TRGBFloatImage>();
  if (!floats && !image.Is<TRGBImage>())
    throw EImageSaveError(Format("Saving to RGBE image class %s not possible", image.ClassName()));
  const uint32_t width = image.Width(), height = image.Height();
  // The blank line ends the header, and the size line follows it in the order that LoadRGBE scans:
  // height first, then width.
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nSOFTWARE=" + ApplicationName() + "\n\n-Y " +
                             IntToStr(height) + " +X " + IntToStr(width) + "\n";
  stream.WriteBuffer(header.data(), int64_t(header.size()));
  std::vector<uint8_t> line(size_t(width) * 4);
  for (uint32_t y = height; y-- > 0;) {
    uint8_t* out = line.data();
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      // Byte pixels are converted to float first, so a single encoder serves both classes.
      const TVector3 color = floats ? static_cast<const TRGBFloatImage&>(image).RowPtr(y)[x]
                                    : Vector3FromByte(static_cast<const TRGBImage&>(image).RowPtr(y)[x]);
      const TVector4Byte rgbe = Vector3ToRGBE(color);
      std::memcpy(out, rgbe.Data, 4);
    }
    // Writes four bytes per pixel without run-length coding, so the size of the pixel data is
    // known in advance: width * height * 4.
    stream.WriteBuffer(line.data(), int64_t(line.size()));
  }
}

}  // namespace ostrel
