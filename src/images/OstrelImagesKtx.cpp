// The KTX 1.1 (Khronos texture container) reader of the composite images, and the KTX row of
// the image format registry (its first image).
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/OstrelLog.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImagesCodecs.h"

namespace ostrel {

using enum TTextureCompression;

namespace {

// The header and the data words are read as raw bytes into uint32_t variables, so the swap
// decision in LoadFromStream is right on a little-endian host alone.
static_assert(std::endian::native == std::endian::little, "KTX words are converted from little-endian storage");
// The header is filled by a single ReadBuffer of sizeof(FHeader), so the struct must match the
// stored layout exactly: 12 identifier bytes plus 13 words of 4 bytes make 64. Padding or an added
// member would shift all that is read after it.
static_assert(sizeof(TKTXHandler::TKTXHeader) == 64);

// Compared byte by byte before any word is interpreted, so the test does not depend on the byte
// order of the file.
constexpr uint8_t KtxFileId[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// OpenGL data types, formats and internal formats of the header.
constexpr uint32_t GL_UNSIGNED_BYTE = 0x1401, GL_UNSIGNED_SHORT = 0x1403, GL_FLOAT = 0x1406,
                   GL_HALF_FLOAT = 0x140B;
// These values describe the pixel layout (GlFormat) and the base format, and several of them also
// serve as an unsized internal format.
constexpr uint32_t GL_RED = 0x1903, GL_RGB = 0x1907, GL_RGBA = 0x1908, GL_LUMINANCE = 0x1909,
                   GL_BGR = 0x80E0, GL_BGRA = 0x80E1, GL_RG = 0x8227, GL_RED_INTEGER = 0x8D94;
constexpr uint32_t GL_LUMINANCE8 = 0x8040, GL_RGB8 = 0x8051, GL_RGBA8 = 0x8058, GL_R16 = 0x822A,
                   GL_RG8 = 0x822B, GL_R32F = 0x822E, GL_R16UI = 0x8234, GL_SRGB8 = 0x8C41,
                   GL_SRGB8_ALPHA8 = 0x8C43;

// One row of the lookup from the header's internal format to the compression of the image class.
// The ASTC formats are not listed, as FindCompression computes them from their offset.
struct TKtxCompression {
  uint32_t InternalFormat;
  TTextureCompression Compression;
};
constexpr TKtxCompression KtxCompressions[] = {
    {0x83F0, tcDxt1_RGB},          // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
    {0x83F1, tcDxt1_RGBA},         // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
    {0x83F2, tcDxt3},              // GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
    {0x83F3, tcDxt5},              // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
    {0x8C00, tcPvrtc1_4bpp_RGB},   // GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG
    {0x8C01, tcPvrtc1_2bpp_RGB},   // GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG
    {0x8C02, tcPvrtc1_4bpp_RGBA},  // GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG
    {0x8C03, tcPvrtc1_2bpp_RGBA},  // GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG
    {0x9138, tcPvrtc2_4bpp},       // GL_COMPRESSED_RGBA_PVRTC_4BPPV2_IMG
    {0x9137, tcPvrtc2_2bpp},       // GL_COMPRESSED_RGBA_PVRTC_2BPPV2_IMG
    {0x8C92, tcATITC_RGB},         // GL_ATC_RGB_AMD
    {0x8C93, tcATITC_RGBA_ExplicitAlpha},      // GL_ATC_RGBA_EXPLICIT_ALPHA_AMD
    {0x87EE, tcATITC_RGBA_InterpolatedAlpha},  // GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD
    {0x8D64, tcETC1},              // GL_ETC1_RGB8_OES
};
// GL_COMPRESSED_RGBA_ASTC_4x4_KHR .. 12x12 and GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR ..
// 12x12: 14 consecutive values each, in the order of the compression table.
constexpr uint32_t GL_COMPRESSED_RGBA_ASTC_4x4 = 0x93B0, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4 = 0x93D0;
// Used as an exclusive bound: offsets 0 to 13 from either ASTC base value are accepted.
constexpr uint32_t AstcSizes = 14;

// How the rows of one uncompressed case are read.
enum class TKtxRows { Copy, CopySwapRedBlue, HighByteOf16, Float };

// FilePixelSize counts the bytes of a pixel in the file, which may differ from the size in memory.
// A 16-bit grey pixel takes 2 bytes in the file and 1 in the image; a float pixel takes 4 in the
// file and becomes three floats.
struct TKtxCase {
  TKtxRows Rows;
  const TClassInfo* ImageClass;
  uint32_t FilePixelSize;
};

bool OneOf(uint32_t v, std::initializer_list<uint32_t> values) {
  for (uint32_t x : values)
    if (v == x) return true;
  return false;
}

// The uncompressed case of the header's words; false when none matches. Beyond the sized
// and unsized pairs of the classic table, the sized internal formats that KTX 1.1 asks
// writers to use (GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGB8, GL_SRGB8) are taken as well.
bool FindUncompressedCase(const TKTXHandler::TKTXHeader& h, TKtxCase& result) {
  const uint32_t type = h.GlType, size = h.GlTypeSize, format = h.GlFormat, internal = h.GlInternalFormat,
                 base = h.GlBaseInternalFormat;
  // The type, its size and the three format words must all agree before a case is chosen. A
  // contradictory header matches nothing and is refused by ReadImage instead of being read with a
  // guessed layout.
  if (type == GL_UNSIGNED_BYTE && size == 1) {
    if (format == GL_LUMINANCE && OneOf(internal, {GL_LUMINANCE8, GL_LUMINANCE}) && base == GL_LUMINANCE) {
      result = {TKtxRows::Copy, &TGrayscaleImage::StaticClass(), 1};
      return true;
    }
    if (format == GL_RG && internal == GL_RG8 && base == GL_RG) {
      result = {TKtxRows::Copy, &TGrayscaleAlphaImage::StaticClass(), 2};
      return true;
    }
    // The file order of the components decides how rows are read, while the internal format may
    // name either order. BGRA data therefore also comes with an RGBA base format.
    if (format == GL_BGRA && OneOf(internal, {GL_BGRA, GL_RGBA8, GL_SRGB8_ALPHA8}) && OneOf(base, {GL_BGRA, GL_RGBA})) {
      result = {TKtxRows::CopySwapRedBlue, &TRGBAlphaImage::StaticClass(), 4};
      return true;
    }
    if (format == GL_RGBA && OneOf(internal, {GL_RGBA, GL_RGBA8, GL_SRGB8_ALPHA8}) && base == GL_RGBA) {
      result = {TKtxRows::Copy, &TRGBAlphaImage::StaticClass(), 4};
      return true;
    }
    if (format == GL_BGR && OneOf(internal, {GL_BGR, GL_RGB8, GL_SRGB8}) && OneOf(base, {GL_BGR, GL_RGB})) {
      result = {TKtxRows::CopySwapRedBlue, &TRGBImage::StaticClass(), 3};
      return true;
    }
    if (format == GL_RGB && OneOf(internal, {GL_RGB, GL_RGB8, GL_SRGB8}) && base == GL_RGB) {
      result = {TKtxRows::Copy, &TRGBImage::StaticClass(), 3};
      return true;
    }
  }
  // Integer and normalised 16-bit red are treated alike: both keep the high byte of each sample as
  // grey.
  if (type == GL_UNSIGNED_SHORT && size == 2 &&
      ((format == GL_RED_INTEGER && internal == GL_R16UI && base == GL_RED_INTEGER) ||
       (format == GL_RED && internal == GL_R16 && base == GL_RED))) {
    result = {TKtxRows::HighByteOf16, &TGrayscaleImage::StaticClass(), 2};
    return true;
  }
  // The single float channel is later repeated into red, green and blue, as the target class holds
  // three floats per pixel.
  if (type == GL_FLOAT && size == 4 && format == GL_RED && internal == GL_R32F && base == GL_RED) {
    result = {TKtxRows::Float, &TRGBFloatImage::StaticClass(), 4};
    return true;
  }
  return false;
}

// Leaves result untouched when it returns false, so the caller must test the return value before
// using the compression.
bool FindCompression(uint32_t internalFormat, TTextureCompression& result) {
  for (const TKtxCompression& c : KtxCompressions)
    if (c.InternalFormat == internalFormat) {
      result = c.Compression;
      return true;
    }
  // The offset from the first ASTC value is added to the first enumerator, so the enumerators must
  // stay consecutive and in the same order as the GL values. For example 0x93B4 has offset 4 and
  // gives the fifth RGBA ASTC enumerator.
  if (internalFormat >= GL_COMPRESSED_RGBA_ASTC_4x4 && internalFormat < GL_COMPRESSED_RGBA_ASTC_4x4 + AstcSizes) {
    result = static_cast<TTextureCompression>(int(tcASTC_4x4_RGBA) + int(internalFormat - GL_COMPRESSED_RGBA_ASTC_4x4));
    return true;
  }
  if (internalFormat >= GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4 &&
      internalFormat < GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4 + AstcSizes) {
    result = static_cast<TTextureCompression>(int(tcASTC_4x4_SRGB8_ALPHA8) +
                                              int(internalFormat - GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4));
    return true;
  }
  return false;
}

// Reads a word outside the header, such as an entry length. The header words are swapped in place
// by LoadFromStream instead.
uint32_t ReadWord(TStream& stream, bool swap) {
  uint32_t v;
  stream.ReadBuffer(&v, 4);
  return swap ? SwapEndian32(v) : v;
}

// Bytes that follow a stored row of `rowBytes` bytes.
uint32_t RowPadding(uint64_t rowBytes) { return rowBytes % 4 == 0 ? 0 : static_cast<uint32_t>(4 - rowBytes % 4); }

}  // namespace

// Reads in file order: header, key/value block, size word, then the images. Failures caught here
// leave as EInvalidKTX, so callers have one exception class to handle for a bad file.
void TKTXHandler::LoadFromStream(TStream& stream, std::string_view) {
  try {
    stream.ReadBuffer(&FHeader, sizeof(FHeader));
    if (std::memcmp(FHeader.FileId, KtxFileId, sizeof(KtxFileId)) != 0) throw EInvalidKTX("Invalid KTX file header");
    // A file written in the other byte order shows its marker reversed when read natively. The
    // flag is kept because later words and 16-bit or float samples need the same treatment.
    FSwapEndianness = FHeader.Endianness == 0x01020304u;
    if (FSwapEndianness) {
      // The 13 words from the marker to the end of the header are swapped in place. The marker is
      // one of them, so after a swap it reads 0x04030201 and the next check serves both byte
      // orders.
      uint32_t* words = &FHeader.Endianness;
      for (int i = 0; i < 13; ++i) words[i] = SwapEndian32(words[i]);
    }
    if (FHeader.Endianness != 0x04030201u) throw EInvalidKTX("Invalid KTX endianess");

    SetWidth(FHeader.Width);
    // A stored height or depth of 0 denotes a texture without that dimension and is taken as 1, so
    // the loops and the size arithmetic in ReadImage have at least one row and one slice. A width
    // of 0 is kept and leads to an empty image.
    SetHeight(FHeader.Height == 0 ? 1 : FHeader.Height);
    SetDepth(FHeader.Depth == 0 ? 1 : FHeader.Depth);
    // The defaults must be set before ReadKeyValues, which overrides them when the file has an
    // orientation entry.
    FRowsTopToBottom = false;
    FSlicesFrontToBack = false;

    ReadKeyValues(stream);
    // Reading the word still matters, because it moves the stream to the first pixel byte.
    ReadWord(stream, FSwapEndianness);  // the image size of level 0, not needed
    // Array elements are counted when the file has fewer than two faces. With 6 faces and 4
    // elements the count is 1, so a single image is read.
    const uint32_t count =
        FHeader.NumberOfFaces < 2 && FHeader.NumberOfArrayElements > 1 ? FHeader.NumberOfArrayElements : 1;
    // Each element's (and slice's) data must be in the stream before it is read, which bounds
    // their count by the file; images without pixels take no data, so nothing would bound it.
    Check(count == 1 || FHeader.Width != 0,
          Format("array of %u elements whose images have no pixels (width 0)", count));
    Check(Depth() == 1 || FHeader.Width != 0, Format("volume of %u slices without pixels (width 0)", Depth()));
    for (uint32_t i = 0; i < count; ++i) {
      std::unique_ptr<TEncodedImage> image = ReadImage(stream);
      // The pointer is released after Add has returned. If Add throws, the unique_ptr still frees
      // the image.
      Images().Add(image.get());
      image.release();
    }
  } catch (const EInvalidKTX&) {
    // Rethrown unchanged ahead of the other handlers, so the message gets no second prefix.
    throw;
  } catch (const EReadError& e) {
    throw EInvalidKTX("Read error: " + e.Message());
  } catch (const ECheckFailed& e) {
    throw EInvalidKTX("Invalid KTX file: " + e.Message());
  } catch (const EInvalidImageFormat& e) {
    throw EInvalidKTX(e.Message());
  }
}

// Walks the entries while `remaining` tracks the unread bytes of the block. Each length is checked
// against it before use, so the subtractions cannot wrap and the walk ends exactly at the end of
// the block.
void TKTXHandler::ReadKeyValues(TStream& stream) {
  uint32_t remaining = FHeader.BytesOfKeyValueData;
  // The block itself must be in the stream before any of it is allocated.
  RequireBytes(stream, remaining, "key/value data");
  while (remaining != 0) {
    // Without this check, subtracting 4 from a remainder of 1 to 3 would wrap around to a huge
    // count.
    Check(remaining >= 4, Format("key/value data ends inside the length of an entry (%d bytes left)", remaining));
    const uint32_t n = ReadWord(stream, FSwapEndianness);
    remaining -= 4;
    Check(n <= remaining, Format("key/value entry of %u bytes does not fit into the %u bytes left of the key/value "
                                 "data",
                                 n, remaining));
    // An empty entry consists of its length word alone, which is already a multiple of 4, so there
    // is no padding to skip.
    if (n == 0) continue;
    std::string entry(n, '\0');
    stream.ReadBuffer(entry.data(), n);
    remaining -= n;
    // The padding after the entry, as far as the block holds it.
    const uint32_t padding = std::min<uint32_t>(3 - ((n + 3) % 4), remaining);
    if (padding) stream.Seek(padding, TSeekOrigin::soCurrent);
    // An entry of 5 bytes gives 3 - (8 % 4) = 3 bytes of padding, and with its length word takes
    // 12 bytes. One of 8 bytes gives 3 - (11 % 4) = 0.
    remaining -= padding;

    // The key ends at the first zero byte. Without one, find returns npos, the whole entry becomes
    // the key and the value stays empty.
    const size_t zero = entry.find('\0');
    const std::string key = entry.substr(0, zero);
    std::string value = zero == std::string::npos ? std::string() : entry.substr(zero + 1);
    // Drops one terminating zero, since ApplyOrientation compares whole strings and a trailing
    // zero would prevent a match.
    if (!value.empty() && value.back() == '\0') value.pop_back();
    if (SameText(key, "KTXorientation")) ApplyOrientation(value);
  }
}

// Matches the complete value, so a different spacing or letter case counts as unrecognised. Such a
// value is logged and leaves both flags as they were; if a file has several orientation entries,
// the last recognised one wins.
void TKTXHandler::ApplyOrientation(const std::string& value) {
  if (value == "S=r,T=d" || value == "S=r,T=d,R=o") {
    FRowsTopToBottom = true;
    FSlicesFrontToBack = false;
  } else if (value == "S=r,T=u" || value == "S=r,T=u,R=o") {
    FRowsTopToBottom = false;
    FSlicesFrontToBack = false;
  } else if (value == "S=r,T=u,R=i") {
    FRowsTopToBottom = false;
    FSlicesFrontToBack = true;
  } else if (value == "S=r,T=d,R=i") {
    FRowsTopToBottom = true;
    FSlicesFrontToBack = true;
  } else {
    LogWarning("KTX", "Unrecognized KTX orientation \"" + value + "\"");
  }
  LogLine("KTX", Format("Got KTX orientation \"%s\". RowsTopToBottom: %s, SlicesFrontToBack: %s.", value,
                        BoolToStr(FRowsTopToBottom), BoolToStr(FSlicesFrontToBack)));
}

// Reads one image starting at the current stream position and leaves the stream after its last
// row, which lets LoadFromStream call it once per array element.
std::unique_ptr<TEncodedImage> TKTXHandler::ReadImage(TStream& stream) {
  const uint32_t w = Width(), h = Height(), d = Depth();
  const TKTXHeader& header = FHeader;
  // Tested ahead of the general lookup so that half-float files get their own message.
  if (header.GlType == GL_HALF_FLOAT) throw EInvalidKTX("Cannot handle KTX with half-float (16-bit floats) data");

  // KTX marks compressed data by setting both the type and the format to 0; the internal format
  // alone then names the compression.
  const bool compressed = header.GlType == 0 && header.GlFormat == 0;
  TKtxCase uncompressed{};
  if ((compressed && !OneOf(header.GlBaseInternalFormat, {GL_RGB, GL_RGBA})) ||
      (!compressed && !FindUncompressedCase(header, uncompressed)))
    throw EInvalidKTX(Format("Cannot handle this KTX data type: glType 0x%.4x, glTypeSize %d, glFormat 0x%.4x, "
                             "glInternalFormat 0x%.4x, glBaseInternalFormat 0x%.4x",
                             header.GlType, header.GlTypeSize, header.GlFormat, header.GlInternalFormat,
                             header.GlBaseInternalFormat));

  if (compressed) {
    TTextureCompression compression;
    if (!FindCompression(header.GlInternalFormat, compression))
      throw EInvalidKTX(Format("GPU compression 0x%.4x not supported", header.GlInternalFormat));
    // Sizes above the limit and data that the stream cannot hold are refused before allocating.
    RequireBytes(stream, CheckCompressedImageByteSize(w, h, d, compression), w, h, d);
    auto image = std::make_unique<TGPUCompressedImage>(w, h, d, compression);
    // Compressed data cannot be turned by reordering pixel rows as below, since its unit is a
    // block, so the image class does the flipping while it reads.
    if (FRowsTopToBottom)
      image->ReadFlipped(stream);
    else
      stream.ReadBuffer(image->RawPixels(), image->Size());
    return image;
  }

  // Refuse what the limit or the stream cannot hold before allocating.
  const TKtxCase& kase = uncompressed;
  // Uses the pixel size in memory, whereas the stream check below uses the size in the file. Both
  // are needed, as either can be the larger one.
  CheckImageByteSize(w, h, d, TOstrelImage::PixelSize(kase.ImageClass));
  const uint64_t fileRow = uint64_t(w) * kase.FilePixelSize;
  const uint32_t padding = RowPadding(fileRow);
  // The padding of the very last row is not demanded. With w = 3, h = 2, d = 1 and 3 bytes per
  // pixel, a row is 9 bytes plus 3 of padding, so 2 * 12 - 3 = 21 bytes must be left.
  if (w != 0) RequireBytes(stream, uint64_t(h) * d * (fileRow + padding) - padding, w, h, d);
  // The object is held by a unique_ptr from its creation on. The downcast relies on
  // FindUncompressedCase naming nothing but descendants of TOstrelImage.
  std::unique_ptr<TObject> created(kase.ImageClass->Create(nullptr));
  std::unique_ptr<TOstrelImage> image(static_cast<TOstrelImage*>(created.release()));
  image->SetSize(w, h, d);
  if (image->IsEmpty()) return image;

  // A row buffer is needed where file pixels and image pixels differ in size. The other two cases
  // read straight into the image row and leave the buffer empty.
  std::vector<uint8_t> buffer(kase.Rows == TKtxRows::HighByteOf16 || kase.Rows == TKtxRows::Float ? fileRow : 0);
  for (uint32_t z = 0; z < d; ++z) {
    // Slices are stored in memory in the back-to-front order. With d = 4 and a front-to-back file,
    // the first slice read goes to index 3.
    const uint32_t slice = FSlicesFrontToBack ? d - 1 - z : z;
    for (uint32_t y = 0; y < h; ++y) {
      // Row 0 in memory is the bottom one, so for a top-down file with h = 4 the rows read land in
      // 3, 2, 1, 0.
      const uint32_t row = FRowsTopToBottom ? h - 1 - y : y;
      auto* target = static_cast<uint8_t*>(image->RowPtr(row, slice));
      switch (kase.Rows) {
        case TKtxRows::Copy: stream.ReadBuffer(target, int64_t(fileRow)); break;
        case TKtxRows::CopySwapRedBlue:
          stream.ReadBuffer(target, int64_t(fileRow));
          // Swaps bytes 0 and 2 of each pixel, so green and, in 4-byte pixels, alpha stay in
          // place.
          for (uint32_t x = 0; x < w; ++x) std::swap(target[x * kase.FilePixelSize], target[x * kase.FilePixelSize + 2]);
          break;
        case TKtxRows::HighByteOf16:
          // 16-bit values of the file's byte order (KTX writers store data elements in their
          // own order; the endianness word tells).
          stream.ReadBuffer(buffer.data(), int64_t(fileRow));
          // The value 0xABCD is stored as CD AB in a little-endian file, where the high byte is at
          // the odd offset, and as AB CD in a swapped one, where it is at the even offset.
          for (uint32_t x = 0; x < w; ++x) target[x] = buffer[2 * x + (FSwapEndianness ? 0 : 1)];
          break;
        case TKtxRows::Float: {
          stream.ReadBuffer(buffer.data(), int64_t(fileRow));
          auto* pixels = reinterpret_cast<TVector3*>(target);
          for (uint32_t x = 0; x < w; ++x) {
            uint32_t bits;
            // The bits are copied and swapped as an integer and become a float last, so a
            // byte-reversed pattern is never handled as a float value.
            std::memcpy(&bits, buffer.data() + 4 * x, 4);
            if (FSwapEndianness) bits = SwapEndian32(bits);
            const float v = std::bit_cast<float>(bits);
            pixels[x] = TVector3(v, v, v);
          }
          break;
        }
      }
      // Skipped after the last row too, so that the next array element starts at its own first
      // byte.
      if (padding) stream.Seek(padding, TSeekOrigin::soCurrent);
    }
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// The registry row

std::unique_ptr<TEncodedImage> LoadKTX(TStream& stream, const TEncodedImageClasses&) {
  // The composite does the reading and the first image is handed on. A KTX load that succeeds has
  // added at least one image, so index 0 exists.
  TCompositeImage composite;
  composite.LoadFromStream(stream, "", "image/ktx");
  // Ownership must be given up before the composite goes out of scope, or the returned pointer
  // would have two owners.
  composite.SetOwnsFirstImage(false);
  return std::unique_ptr<TEncodedImage>(composite.Images()[0]);
}

}  // namespace ostrel
