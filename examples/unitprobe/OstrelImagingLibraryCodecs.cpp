/*
 * Loads and saves images through FreeImage, working on whole files in memory. A load detects the
 * format from the bytes, checks the declared size where it can, decodes, and copies the pixels
 * into a grey, RGB or RGBA image, which the format entries then convert to a class the caller
 * allows. A save goes the other way: the image becomes a library bitmap, the extension picks the
 * format, the bit depth is adapted, and the encoded bytes go to the stream. Both start the library
 * on first use and share the last library message, which is cleared before the work it should
 * describe.
 */
#include "OstrelImagingLibraryCodecs.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImagesGeneralCodecs.h"
#include "images/OstrelInternalPng.h"

namespace ostrel {

namespace {

using enum TTextureCompression;

// True between EnsureInitialized and FinalizeOstrelImagingLibrary. Finalizing resets it, so a
// later load or save starts the library again.
bool GInitialized = false;
// The library's last message, caught by its message callback (main thread only).
std::string GLastMessage;

// Each message replaces the one before, so an error text quotes only the latest. A null message is
// stored as "", because a std::string cannot be built from a null pointer.
void CatchMessage(FREE_IMAGE_FORMAT, const char* message) { GLastMessage = message ? message : ""; }

void EnsureInitialized() {
  if (GInitialized) return;
  FreeImage_Initialise(FALSE);
  FreeImage_SetOutputMessage(CatchMessage);
  GInitialized = true;
}

// Ties a library bitmap to a unique_ptr, so that the many throws below cannot leak it.
struct TBitmapDeleter {
  void operator()(FIBITMAP* b) const { FreeImage_Unload(b); }
};
using TBitmap = std::unique_ptr<FIBITMAP, TBitmapDeleter>;

// Closes the library's memory handle. A buffer the handle was opened over is not freed by this and
// stays with its owner.
struct TMemoryDeleter {
  void operator()(FIMEMORY* m) const { FreeImage_CloseMemory(m); }
};
using TMemory = std::unique_ptr<FIMEMORY, TMemoryDeleter>;

// Gives ": MESSAGE" or nothing, so callers can append it without checking whether the library said
// anything.
std::string LastMessageSuffix() { return GLastMessage.empty() ? std::string() : ": " + GLastMessage; }

// The library's pixel format, named for messages.
std::string FormatName(FIBITMAP* dib) {
  const unsigned bpp = FreeImage_GetBPP(dib);
  switch (FreeImage_GetImageType(dib)) {
    case FIT_BITMAP:
      // The grey test must come before the general one: an 8-bit bitmap with a rising grey palette
      // is "Gray8", while any other 8-bit palette falls through to "Index8".
      if (bpp == 8 && FreeImage_GetColorType(dib) == FIC_MINISBLACK) return "Gray8";
      if (bpp <= 8) return Format("Index%d", bpp);
      // Both 16-bit layouts have the same depth, and only the green mask tells six green bits from
      // five.
      if (bpp == 16)
        return FreeImage_GetGreenMask(dib) == FI16_565_GREEN_MASK ? "R5G6B5" : "X1R5G5B5";
      if (bpp == 24) return "R8G8B8";
      if (bpp == 32) return "A8R8G8B8";
      return Format("Bitmap%d", bpp);
    case FIT_UINT16: return "Gray16";
    case FIT_INT16: return "GrayS16";
    case FIT_UINT32: return "Gray32";
    case FIT_INT32: return "GrayS32";
    case FIT_FLOAT: return "R32F";
    case FIT_DOUBLE: return "R64F";
    case FIT_COMPLEX: return "Complex128";
    case FIT_RGB16: return "R16G16B16";
    case FIT_RGBA16: return "A16R16G16B16";
    case FIT_RGBF: return "R32G32B32F";
    case FIT_RGBAF: return "A32R32G32B32F";
    default: return "Unknown";
  }
}

// GIF readers of the library cannot read only the header: its declared screen size is
// checked before the library allocates anything.
void CheckGifScreenSize(const std::string& data) {
  // The screen size ends at byte 10, so shorter data has none to check and is left for the decoder
  // to judge.
  if (data.size() < 10) return;
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  // Width is in bytes 6 and 7, height in bytes 8 and 9, low byte first: 0x40 0x01 gives 64 + 256 =
  // 320.
  CheckImageByteSize(uint32_t(p[6] | (p[7] << 8)), uint32_t(p[8] | (p[9] << 8)), 1, 4);
}

// Makes an image with the bitmap's width and height and a depth of 1. The pixels are left for the
// caller to fill.
template <class TImage>
std::unique_ptr<TImage> NewImage(FIBITMAP* dib) {
  auto image = std::make_unique<TImage>();
  image->SetSize(FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), 1);
  return image;
}

// Copies rows in order (both keep the bottom row first), turning the library's BGR(A) into RGB(A).
template <class TImage>
std::unique_ptr<TImage> CopyColourImage(FIBITMAP* dib, unsigned channels) {
  // `channels` must be the byte count per pixel of both the bitmap and TImage, since the two
  // pointers advance by it together: 3 for TRGBImage, 4 for TRGBAlphaImage.
  std::unique_ptr<TImage> image = NewImage<TImage>(dib);
  const unsigned width = image->Width();
  for (unsigned y = 0; y < image->Height(); ++y) {
    // The source row is asked for anew each time because the library pads rows to a multiple of 4
    // bytes: 3 pixels of 24 bits take 9 bytes but occupy 12.
    const BYTE* src = FreeImage_GetScanLine(dib, static_cast<int>(y));
    auto* dst = reinterpret_cast<uint8_t*>(image->RowPtr(y));
    for (unsigned x = 0; x < width; ++x, src += channels, dst += channels) {
      // The FI_RGBA constants are byte offsets that follow the library's channel order on the
      // platform, so no order is written into this loop.
      dst[0] = src[FI_RGBA_RED];
      dst[1] = src[FI_RGBA_GREEN];
      dst[2] = src[FI_RGBA_BLUE];
      if (channels == 4) dst[3] = src[FI_RGBA_ALPHA];
    }
  }
  return image;
}

// Expects an 8-bit bitmap whose palette is the plain grey ramp, where a pixel's index is also its
// brightness. With another palette the copied bytes would be meaningless as grey.
std::unique_ptr<TGrayscaleImage> CopyGrayImage(FIBITMAP* dib) {
  std::unique_ptr<TGrayscaleImage> image = NewImage<TGrayscaleImage>(dib);
  // Rows are copied one at a time to leave out the library's padding: a row of 5 pixels occupies 8
  // bytes there, of which 5 are taken.
  for (unsigned y = 0; y < image->Height(); ++y)
    std::memcpy(image->RowPtr(y), FreeImage_GetScanLine(dib, static_cast<int>(y)), image->Width());
  return image;
}

// The library's image of DXT1, DXT3 or DXT5 data: the data handed to the library's own DDS
// reader, which decodes the blocks (to 32 bits; DXT1 without alpha then to 24 bits). Other
// compressions raise EImageSaveError "Cannot save image with GPU compression NAME using the
// general imaging library"; data of another size than its compression and sizes give
// "Saving image to the general imaging library failed, expected size N but got size M, for
// format NAME".
TBitmap CompressedToBitmap(const TGPUCompressedImage& image) {
  const TTextureCompression c = image.Compression();
  if (c != tcDxt1_RGB && c != tcDxt1_RGBA && c != tcDxt3 && c != tcDxt5)
    throw EImageSaveError(Format("Cannot save image with GPU compression %s using the general imaging library",
                                 TextureCompressionToString(c)));
  if (image.IsEmpty()) throw EImageSaveError("Cannot save an empty image using the general imaging library");
  // The size follows from the 4 x 4 blocks: an 8 x 8 DXT1 image has 4 blocks of 8 bytes, so 32
  // bytes are expected, and DXT5 with 16 bytes a block needs 64.
  const uint64_t expected = GPUCompressedDataSize(image.Width(), image.Height(), image.Depth(), c);
  if (expected != image.Size())
    throw EImageSaveError(Format("Saving image to the general imaging library failed, expected size %d but got size "
                                 "%d, for format %s",
                                 expected, image.Size(), TextureCompressionToString(c)));
  TCompositeImage composite;
  composite.SetWidth(image.Width());
  composite.SetHeight(image.Height());
  // The list is given a copy, because `image` is const and still belongs to the caller.
  composite.Images().Add(image.MakeCopy().release());
  TMemoryStream dds;
  composite.SaveToStream(dds, "image/x-dds");
  // The library reads straight from the stream's buffer without copying it, so `dds` must outlive
  // `memory`. Declaring it first ensures that, as locals are destroyed in reverse order.
  TMemory memory(FreeImage_OpenMemory(dds.Memory(), static_cast<DWORD>(dds.Size())));
  GLastMessage.clear();
  TBitmap dib(memory ? FreeImage_LoadFromMemory(FIF_DDS, memory.get(), 0) : nullptr);
  // The conversion finishes before reset frees the old bitmap. If it fails, dib becomes null and
  // the check below raises the error.
  if (dib && c == tcDxt1_RGB) dib.reset(FreeImage_ConvertTo24Bits(dib.get()));
  if (!dib) throw EImageSaveError("Saving image with the general imaging library failed" + LastMessageSuffix());
  return dib;
}

// The library's image of `image`: 8 bits grey, 24 bits colour or 32 bits colour with alpha.
TBitmap ToBitmap(const TEncodedImage& image) {
  // Compressed images go first, as they hold blocks instead of pixel rows and cannot take the row
  // loop below.
  if (const auto* gpu = dynamic_cast<const TGPUCompressedImage*>(&image)) return CompressedToBitmap(*gpu);
  const auto* gray = dynamic_cast<const TGrayscaleImage*>(&image);
  const auto* grayAlpha = dynamic_cast<const TGrayscaleAlphaImage*>(&image);
  const auto* rgb = dynamic_cast<const TRGBImage*>(&image);
  const auto* rgba = dynamic_cast<const TRGBAlphaImage*>(&image);
  // Admits only the four classes with 8-bit channels. The cast to TOstrelImage further down and
  // the byte steps in the loop rely on this.
  if (!gray && !grayAlpha && !rgb && !rgba)
    throw EImageSaveError(
        Format("Cannot save image with format %s using the general imaging library", image.ClassName()));
  if (image.Width() == 0 || image.Height() == 0)
    throw EImageSaveError("Cannot save an empty image using the general imaging library");
  // Grey with alpha also gets 32 bits, because the 8-bit bitmap has no room for its alpha.
  const int bpp = gray ? 8 : rgb ? 24 : 32;
  TBitmap dib(FreeImage_Allocate(static_cast<int>(image.Width()), static_cast<int>(image.Height()), bpp,
                                 FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
  if (!dib) throw EImageSaveError("Saving image with the general imaging library failed: out of memory");
  const auto& source = static_cast<const TOstrelImage&>(image);
  const unsigned width = image.Width();
  for (unsigned y = 0; y < image.Height(); ++y) {
    BYTE* dst = FreeImage_GetScanLine(dib.get(), static_cast<int>(y));
    const auto* src = static_cast<const uint8_t*>(source.RowPtr(y));
    // Grey has one byte per pixel on both sides, so the row is copied whole and the colour loop is
    // skipped.
    if (gray) {
      std::memcpy(dst, src, width);
      continue;
    }
    for (unsigned x = 0; x < width; ++x) {
      // The grey value is repeated in all three colours: the pair 200, 128 becomes red, green and
      // blue 200 with alpha 128. The source moves 2 bytes and the target 4.
      if (grayAlpha) {
        dst[FI_RGBA_RED] = dst[FI_RGBA_GREEN] = dst[FI_RGBA_BLUE] = src[0];
        dst[FI_RGBA_ALPHA] = src[1];
        src += 2;
        dst += 4;
      } else {
        dst[FI_RGBA_RED] = src[0];
        dst[FI_RGBA_GREEN] = src[1];
        dst[FI_RGBA_BLUE] = src[2];
        if (rgba) dst[FI_RGBA_ALPHA] = src[3];
        // RGB and RGBA have equally wide pixels on both sides, so both pointers take the same
        // step.
        src += rgba ? 4 : 3;
        dst += rgba ? 4 : 3;
      }
    }
  }
  return dib;
}

// `dib` in a bit depth the format writes: alpha dropped, colours reduced to a palette, or
// grey turned into colour, as far as needed.
TBitmap FitBitDepth(TBitmap dib, FREE_IMAGE_FORMAT fif, const std::string& extension) {
  // Takes ownership of the bitmap and hands the same one back when the format can write it.
  // Otherwise 24 bits are tried first, since that loses only alpha, and a palette of 8 bits comes
  // second because it also loses colours.
  const int bpp = static_cast<int>(FreeImage_GetBPP(dib.get()));
  // JPEG has no alpha channel: the library would write 32 bits as CMYK.
  const bool fits = FreeImage_FIFSupportsExportBPP(fif, bpp) && !(fif == FIF_JPEG && bpp == 32);
  if (fits) return dib;
  TBitmap converted;
  if (bpp != 24 && FreeImage_FIFSupportsExportBPP(fif, 24)) {
    converted.reset(FreeImage_ConvertTo24Bits(dib.get()));
  } else if (FreeImage_FIFSupportsExportBPP(fif, 8)) {
    // The quantizer is given 24 bits. For a GIF, which cannot store 24, an RGB image is cloned and
    // an RGBA image first loses its alpha, then either is reduced to a palette. The clone is
    // needed because `colour` and `dib` each free their own bitmap.
    TBitmap colour(bpp == 24 ? FreeImage_Clone(dib.get()) : FreeImage_ConvertTo24Bits(dib.get()));
    if (colour) converted.reset(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
  } else {
    // Reached when the format can write neither this depth nor 24 nor 8 bits.
    throw EImageSaveError(Format("The general imaging library cannot write the format \"%s\" with %d bits per pixel",
                                 extension, bpp));
  }
  // Catches a null from any conversion above, so callers never receive an empty bitmap.
  if (!converted) throw EImageSaveError("Saving image with the general imaging library failed" + LastMessageSuffix());
  return converted;
}

// The image class of `image` when allowed, else a copy in an allowed class.
std::unique_ptr<TEncodedImage> ToAllowedClass(std::unique_ptr<TEncodedImage> image,
                                              const TEncodedImageClasses& allowedImageClasses) {
  // An allowed image is passed on as the same object, without copying pixels.
  if (IsImageClassAllowed(&image->ClassInfo(), allowedImageClasses)) return image;
  std::unique_ptr<TOstrelImage> converted =
      CreateFromCodecImage(*image->ToCodecImage(), allowedImageClasses);
  // The URL is carried over explicitly, because the converted image is a new object made from the
  // pixel data.
  converted->SetURL(image->URL());
  return converted;
}

// Common path of the load entries below: decode to whichever class suits the data, then convert if
// the caller does not allow that class.
std::unique_ptr<TEncodedImage> LoadAllowed(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return ToAllowedClass(LoadWithImagingLibrary(stream), allowedImageClasses);
}

}  // namespace

// Calling this is optional, since loading and saving start the library themselves. It only moves
// that cost to a chosen moment.
void InitializeOstrelImagingLibrary() { EnsureInitialized(); }

void FinalizeOstrelImagingLibrary() {
  // Makes a second call, or a call without any earlier use, do nothing.
  if (!GInitialized) return;
  FreeImage_DeInitialise();
  GInitialized = false;
}

std::unique_ptr<TEncodedImage> LoadWithImagingLibrary(TStream& stream) {
  EnsureInitialized();
  // The library is given a memory block, so the stream is read to its end first.
  std::string data = StreamReadAllText(stream);
  if (data.empty()) throw EImageLoadError("Reading image from the general imaging library failed: no data");
  // The library takes the length as a 32-bit DWORD, and the cast below would silently cut a larger
  // one.
  if (data.size() > UINT32_MAX)
    throw EImageLoadError("Reading image from the general imaging library failed: the data is too large");
  // The handle refers to the bytes in `data` without copying them, so the string must stay
  // unchanged and alive until decoding is done.
  TMemory memory(FreeImage_OpenMemory(reinterpret_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size())));
  if (!memory) throw EImageLoadError("Reading image from the general imaging library failed: out of memory");
  // Cleared here so that a failure below does not quote a message from an earlier image.
  GLastMessage.clear();
  // The format comes from the content alone, so a wrong file extension has no influence on a load.
  const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif))
    throw EImageLoadError("Reading image from the general imaging library failed: unrecognized image format");

  // The declared size first, when the format's reader can give it alone.
  if (fif == FIF_GIF) CheckGifScreenSize(data);
  // A header-only load gives width and height without decoding pixels, so an excessive size is
  // rejected before the memory for it is requested.
  if (FreeImage_FIFSupportsNoPixels(fif)) {
    TBitmap header(FreeImage_LoadFromMemory(fif, memory.get(), FIF_LOAD_NOPIXELS));
    if (!header)
      throw EImageLoadError("Reading image from the general imaging library failed" + LastMessageSuffix());
    CheckImageByteSize(FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get()), 1, 4);
    // Reading the header moved the position in the memory block, and the full load below has to
    // begin at the first byte again.
    FreeImage_SeekMemory(memory.get(), 0, SEEK_SET);
  }
  TBitmap dib(FreeImage_LoadFromMemory(fif, memory.get(), 0));
  // A bitmap may come back with a header only, and the copy loops need pixel rows.
  if (!dib || !FreeImage_HasPixels(dib.get()))
    throw EImageLoadError("Reading image from the general imaging library failed" + LastMessageSuffix());
  // Checked again on the decoded bitmap, which also covers formats whose reader cannot deliver the
  // header alone.
  CheckImageByteSize(FreeImage_GetWidth(dib.get()), FreeImage_GetHeight(dib.get()), 1, 4);

  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib.get());
  const unsigned bpp = FreeImage_GetBPP(dib.get());
  // The three layouts that match an image class directly are copied as they are. Everything else,
  // such as palettes, 16-bit colours and floats, goes through the 32-bit conversion below.
  if (type == FIT_BITMAP && bpp == 8 && FreeImage_GetColorType(dib.get()) == FIC_MINISBLACK)
    return CopyGrayImage(dib.get());
  if (type == FIT_BITMAP && bpp == 24) return CopyColourImage<TRGBImage>(dib.get(), 3);
  if (type == FIT_BITMAP && bpp == 32) return CopyColourImage<TRGBAlphaImage>(dib.get(), 4);

  // Kept for both the log line and the error message, so that they name the format the file really
  // had.
  const std::string name = FormatName(dib.get());
  LogLine(Format("Converting imaging library format %s -> %s", name, "A8R8G8B8"));
  TBitmap converted(FreeImage_ConvertTo32Bits(dib.get()));
  // The direct conversion refuses some types, among them 16-bit grey and floats. Those take a
  // detour through an 8-bit standard bitmap: a 16-bit grey of 0x8040 becomes 0x80 there, then red,
  // green and blue 0x80.
  if (!converted && type != FIT_BITMAP) {
    // 16-bit grey keeps its high bytes; other types are scaled into the 8-bit range.
    TBitmap standard(type == FIT_UINT16 ? FreeImage_ConvertTo8Bits(dib.get())
                                        : FreeImage_ConvertToStandardType(dib.get(), TRUE));
    // If the detour fails as well, converted stays null and the error below is raised.
    if (standard) converted.reset(FreeImage_ConvertTo32Bits(standard.get()));
  }
  if (!converted)
    throw EImageLoadError(Format("Reading image from the general imaging library failed: cannot convert format %s to %s",
                                 name, "A8R8G8B8"));
  return CopyColourImage<TRGBAlphaImage>(converted.get(), 4);
}

// Writes to the stream only after encoding has succeeded in memory, so a refused format or a
// failed conversion leaves the stream untouched.
void SaveWithImagingLibrary(const TEncodedImage& image, TStream& stream, std::string_view extension) {
  EnsureInitialized();
  // Comes before the choice of format, because "pnm" needs to know whether the bitmap is grey.
  TBitmap dib = ToBitmap(image);
  const std::string ext = LowerCase(extension);
  FREE_IMAGE_FORMAT fif;
  // "pnm" covers several formats: 8 bits are written as PGM, anything else as PPM. Other
  // extensions are looked up through a made-up file name, so "png" is asked as "image.png". An
  // extension containing a dot is refused, since "a.png" would otherwise pass as "png".
  if (ext == "pnm")
    fif = FreeImage_GetBPP(dib.get()) == 8 ? FIF_PGMRAW : FIF_PPMRAW;
  else
    fif = ext.empty() || ext.find('.') != std::string::npos ? FIF_UNKNOWN
                                                             : FreeImage_GetFIFFromFilename(("image." + ext).c_str());
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif))
    throw EImageSaveError(Format("The general imaging library cannot write the format \"%s\"", extension));
  // Building the bitmap may have left a message, which must not appear in an error about encoding.
  GLastMessage.clear();
  dib = FitBitDepth(std::move(dib), fif, std::string(extension));
  // Opened without a buffer, the handle is writable and grows as the encoder needs.
  TMemory memory(FreeImage_OpenMemory(nullptr, 0));
  if (!memory || !FreeImage_SaveToMemory(fif, dib.get(), memory.get(), 0))
    throw EImageSaveError("Saving image with the general imaging library failed" +
                          (GLastMessage.empty() ? std::string(": the library refused the image") : LastMessageSuffix()));
  // The pointer received here leads into the handle's own buffer. It must not be freed, and is
  // valid only while `memory` lives, so the bytes are written out before returning.
  BYTE* bytes = nullptr;
  DWORD size = 0;
  if (!FreeImage_AcquireMemory(memory.get(), &bytes, &size))
    throw EImageSaveError("Saving image with the general imaging library failed: no data");
  stream.WriteBuffer(bytes, size);
}

// --- The format table's entries ------------------------------------------------------------

std::unique_ptr<TEncodedImage> ImagingLibraryLoadPNG(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  // The decoder is chosen before anything is read, so the stream is consumed by only one of the
  // two. An error from libpng is not followed by a second try with the other library.
  if (LibPngLoaded()) return LoadPNG_LibPng(stream, allowedImageClasses);
  return LoadAllowed(stream, allowedImageClasses);
}

void ImagingLibrarySavePNG(const TEncodedImage& image, TStream& stream) {
  if (LibPngLoaded())
    SavePNG_LibPng(image, stream, false);
  else
    SaveWithImagingLibrary(image, stream, "png");
}

// The name is not enforced: the format is detected from the bytes, so PNG data handed to this
// entry is decoded as PNG. The same holds for the other entries that only call LoadAllowed.
std::unique_ptr<TEncodedImage> ImagingLibraryLoadJPEG(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
// In the save entries the extension does decide the format. For JPEG it also means that alpha is
// dropped in FitBitDepth.
void ImagingLibrarySaveJPEG(const TEncodedImage& image, TStream& stream) { SaveWithImagingLibrary(image, stream, "jpg"); }
std::unique_ptr<TEncodedImage> ImagingLibraryLoadGIF(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
// Colour images are reduced to a palette on this path, so saving and loading again may change
// their colours.
void ImagingLibrarySaveGIF(const TEncodedImage& image, TStream& stream) { SaveWithImagingLibrary(image, stream, "gif"); }
std::unique_ptr<TEncodedImage> ImagingLibraryLoadTGA(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
void ImagingLibrarySaveTGA(const TEncodedImage& image, TStream& stream) { SaveWithImagingLibrary(image, stream, "tga"); }
std::unique_ptr<TEncodedImage> ImagingLibraryLoadXPM(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
void ImagingLibrarySaveXPM(const TEncodedImage& image, TStream& stream) { SaveWithImagingLibrary(image, stream, "xpm"); }
std::unique_ptr<TEncodedImage> ImagingLibraryLoadPNM(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
void ImagingLibrarySavePNM(const TEncodedImage& image, TStream& stream) { SaveWithImagingLibrary(image, stream, "pnm"); }
// This format and those after it have a load entry only.
std::unique_ptr<TEncodedImage> ImagingLibraryLoadPSD(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
std::unique_ptr<TEncodedImage> ImagingLibraryLoadPCX(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
std::unique_ptr<TEncodedImage> ImagingLibraryLoadTIFF(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}
std::unique_ptr<TEncodedImage> ImagingLibraryLoadJP2(TStream& stream, const TEncodedImageClasses& allowedImageClasses) {
  return LoadAllowed(stream, allowedImageClasses);
}

}  // namespace ostrel
