// The image format registry, its MIME registration and file filters, the load events, and
// the loading and saving roads with their class conversions.
#include "base/OstrelStringUtils.h"
#include "base/OstrelTimeUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFileFilters.h"
#include "files/OstrelSafeSave.h"
#include "files/OstrelUriMime.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesCodecs.h"
#include "images/OstrelImagesInternal.h"
#include "images/OstrelInternalPng.h"

namespace ostrel {

using enum TImageLoadHandledClasses;
using enum TImageSaveHandledClasses;

// Row order is meaningful: a row's position is its TImageFormat, as FormatRow and
// FindImageFormatByMimeType use it, and the first row that matches a MIME type wins. MimeTypes[0]
// is the type registered for every extension of the row; the further names serve lookups only.
// LoadedClasses and SavedClasses choose the branch in LoadWithFormat and PrepareSave, so they must
// agree with what the reader and writer really handle. A null Save means no writer, and
// SavedClasses of such a row is not consulted.
constinit const std::array<TImageFormatInfo, ImageFormatsCount> ImageFormatInfos = {{
    {"PNG image", 1, {"image/png"}, 1, {"png"},
     &LoadPNG, lcG_GA_RGB_RGBA, &SavePNG, scG_GA_RGB_RGBA, &DetectPngImageClass},
    {"Windows BMP image", 1, {"image/bmp"}, 1, {"bmp"},
     &LoadBMP, lcRGB_RGBA, &SaveBMP, scRGB, nullptr},
    {"PPM image", 1, {"image/x-portable-pixmap"}, 1, {"ppm"},
     &LoadPPM, lcRGB, &SavePPM, scRGB, nullptr},
    {"JPEG image", 2, {"image/jpeg", "image/jpg"}, 3, {"jpg", "jpeg", "jpe"},
     &LoadJPEG, lcG_GA_RGB_RGBA, &SaveJPEG, scG_GA_RGB_RGBA, &DetectJpegImageClass},
    {"GIF image", 1, {"image/gif"}, 1, {"gif"},
     &LoadGIF, lcRGB_RGBA, &SaveGIF, scG_GA_RGB_RGBA, nullptr},
    {"TarGA image", 2, {"image/x-targa", "image/x-tga"}, 2, {"tga", "tpic"},
     &LoadTGA, lcG_GA_RGB_RGBA, &SaveTGA, scG_GA_RGB_RGBA, nullptr},
    {"XPM image", 1, {"image/x-xpixmap"}, 1, {"xpm"},
     &LoadXPM, lcRGB_RGBA, &SaveXPM, scG_GA_RGB_RGBA, nullptr},
    {"PSD image", 4, {"image/photoshop", "image/x-photoshop", "image/psd", "application/photoshop"}, 1, {"psd"},
     &LoadPSD, lcRGB_RGBA, nullptr, scRGB, nullptr},
    {"ZSoft PCX image", 5,
     {"image/pcx", "application/pcx", "application/x-pcx", "image/x-pc-paintbrush", "image/x-pcx"}, 1, {"pcx"},
     &LoadPCX, lcRGB_RGBA, nullptr, scRGB, nullptr},
    {"PNM image", 6,
     {"image/x-portable-anymap", "image/x-portable-graymap", "image/x-pgm", "image/x-portable-bitmap",
      "image/pbm", "image/x-pbm"},
     3, {"pnm", "pgm", "pbm"},
     &LoadPNM, lcG_GA_RGB_RGBA, &SavePNM, scG_GA_RGB_RGBA, nullptr},
    {"DDS image", 1, {"image/x-dds"}, 1, {"dds"},
     &LoadDDS, lcG_GA_RGB_RGBA_GPUCompressed, &SaveDDS, scG_GA_RGB_RGBA_GPUCompressed, nullptr},
    {"Khronos KTX image", 1, {"image/ktx"}, 1, {"ktx"},
     &LoadKTX, lcG_GA_RGB_RGBA_GPUCompressed, nullptr, scG_GA_RGB_RGBA_GPUCompressed, nullptr},
    {"RGBE (RGB+Exponent) image", 1, {"image/vnd.radiance"}, 3, {"rgbe", "pic", "hdr"},
     &LoadRGBE, lcRGB_RGBFloat, &SaveRGBE, scRGB_RGBFloat, nullptr},
    {"IPLab image", 1, {"image/x-ipl"}, 1, {"ipl"},
     &LoadIPL, lcRGB, nullptr, scRGB, nullptr},
    {"TIFF image", 1, {"image/tiff"}, 2, {"tiff", "tif"},
     &LoadTIFF, lcG_GA_RGB_RGBA, nullptr, scG_GA_RGB_RGBA, nullptr},
    {"JPEG 2000 image", 4, {"image/jp2", "image/jpeg2000", "image/jpeg2000-image", "image/x-jpeg2000-image"},
     1, {"jp2"},
     &LoadJP2, lcG_GA_RGB_RGBA, nullptr, scG_GA_RGB_RGBA, nullptr},
}};

namespace {

// Module state, made at start-up or on first use.
std::unique_ptr<TFileFilterList> GLoadFilters, GSaveFilters;
// Made by the first LoadImageEvents call, and made anew by InitializeOstrelImages, so listeners
// added before that call are dropped with the old list. References to the list end at the same
// moment.
std::unique_ptr<TLoadImageEventList> GLoadImageEvents;

// Two fixed entries come first, then one per format that has the wanted function: the writer when
// `saveable`, else the reader. With `saveable`, PSD for example gets no entry and adds nothing to
// "All Images".
std::unique_ptr<TFileFilterList> BuildFileFilters(bool saveable) {
  auto list = std::make_unique<TFileFilterList>();
  list->AddFilter("All Files", std::vector<std::string>{"*"});
  // Starts empty and gathers the patterns of each row taken below, so the pointer must stay valid
  // while more filters are added to the list.
  TFileFilter* allImages = list->AddFilter("All Images", std::vector<std::string>{});
  list->DefaultFilter = 1;
  for (const TImageFormatInfo& row : ImageFormatInfos) {
    if (saveable ? !row.Save : !row.Load) continue;
    std::vector<std::string> patterns;
    for (int i = 0; i < row.ExtsCount; ++i) {
      std::string pattern = "*.";
      pattern += row.Exts[i];
      patterns.push_back(std::move(pattern));
    }
    // The JPEG row gives "JPEG image (*.jpg, *.jpeg, *.jpe)".
    std::string name = std::string(row.FormatName) + " (";
    for (size_t i = 0; i < patterns.size(); ++i) name += (i ? ", " : "") + patterns[i];
    name += ")";
    list->AddFilter(name, patterns);
    allImages->Patterns().AddStrings(patterns);
  }
  return list;
}

// The URL roads need the image extensions in the URL MIME table (the central start-up
// registers them; tests and tools may not have run it).
void EnsureImageMimeTypes() {
  // One extension stands for the whole set, because RegisterImageMimeTypes enters all rows in one
  // go.
  if (!UriMimeExtensions().ContainsKey(".png")) RegisterImageMimeTypes();
}

// Puts the bytes together by shifts, so the result does not depend on the processor's byte order:
// 00 00 00 0D gives 13. The stream moves on by 4 bytes.
uint32_t ReadBigEndian32(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
// The same packing as ReadBigEndian32, so a type read from the file compares directly with a
// literal: "IHDR" is 0x49484452. The array size of 5 (four letters and the terminator) makes a
// literal of another length a compile error.
constexpr uint32_t ChunkType(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

bool Allowed(const TClassInfo& c, const TEncodedImageClasses& allowed) { return IsImageClassAllowed(&c, allowed); }

// The reader's result as the class its road expects; a reader breaking its contract is
// the engine's own error.
template <class T>
T& ResultAs(const std::unique_ptr<TEncodedImage>& image, const TImageFormatInfo& format) {
  // The cast gives null both for a wrong class and for no image at all, so one test covers the
  // two. The reference returned is to the object `image` still owns; it is valid only until that
  // pointer is assigned or reset.
  auto* typed = dynamic_cast<T*>(image.get());
  if (!typed)
    throw EInternalError(Format("The reader of \"%s\" returned %s where %s was asked", format.FormatName,
                                image ? image->ClassName() : "nothing", T::StaticClass().Name));
  return *typed;
}

std::string CannotLoadMessage(const TEncodedImageClasses& allowed) {
  return Format("LoadEncodedImage cannot load this image file format to %s", RequiredClassesText(allowed));
}

// The float road's conversion of what the reader gave when it was asked for TRGBImage: a
// reader that produces several classes (DDS, KTX) gives the class of its file, so every
// 8-bit class is widened to TRGBFloatImage (alpha dropped, grey repeated in R, G, B). A
// GPU-compressed result cannot be: EUnableToLoadImage naming the allowed classes.
std::unique_ptr<TEncodedImage> ToRGBFloatResult(std::unique_ptr<TEncodedImage> image,
                                                const TEncodedImageClasses& allowed) {
  // `image` must not be null; LoadWithFormat checks that before the call.
  if (image->Is<TRGBFloatImage>()) return image;
  // Dropping the alpha first turns the two alpha classes into the two plain ones handled below, so
  // no separate conversion is needed for them.
  if (image->Is<TRGBAlphaImage>() || image->Is<TGrayscaleAlphaImage>()) ImageStripAlphaVar(image);
  if (const auto* grey = dynamic_cast<const TGrayscaleImage*>(image.get())) {
    TRGBImage rgb(grey->Width(), grey->Height(), grey->Depth());
    const uint8_t* g = grey->RawPixels();
    uint8_t* p = rgb.RawPixels();
    // One grey byte makes three: a grey of 200 becomes 200, 200, 200. `p` moves by 3 for each step
    // of `i`, so the RGB image must have the same width, height and depth as the grey one.
    for (size_t i = 0, n = size_t(grey->Size()); i < n; ++i, p += 3) p[0] = p[1] = p[2] = g[i];
    return rgb.ToRGBFloat();
  }
  // Also the way out for an image that came as TRGBAlphaImage and lost its alpha above.
  if (const auto* rgb = dynamic_cast<const TRGBImage*>(image.get())) return rgb->ToRGBFloat();
  throw EUnableToLoadImage(CannotLoadMessage(allowed));
}

// Replaces the image in place by its form with alpha. An image that already has alpha matches
// neither cast and passes unchanged; one that has none and no conversion, such as a
// TRGBFloatImage, ends in the error. The pointer must not be null.
template <class TImage>
void AddAlphaVar(std::unique_ptr<TImage>& image) {
  // The new image is complete before the assignment frees the old one, which the cast pointer
  // refers to; that pointer must not be used after it.
  if (auto* rgb = dynamic_cast<TRGBImage*>(image.get()))
    image = rgb->ToRGBAlphaImage();
  else if (auto* grey = dynamic_cast<TGrayscaleImage*>(image.get()))
    image = grey->ToGrayscaleAlphaImage();
  // Tests the outcome, not the branch taken, so it covers the classes that had no conversion as
  // well.
  if (!image->HasAlpha())
    throw EInternalError(std::string("ImageAddAlphaVar not possible for this image class: ") + image->ClassName());
}

// The counterpart of AddAlphaVar: images without alpha pass unchanged, and a class that reports
// alpha but has no conversion here raises the error.
template <class TImage>
void StripAlphaVar(std::unique_ptr<TImage>& image) {
  if (auto* rgba = dynamic_cast<TRGBAlphaImage*>(image.get()))
    image = rgba->ToRGBImage();
  else if (auto* greyAlpha = dynamic_cast<TGrayscaleAlphaImage*>(image.get()))
    image = greyAlpha->ToGrayscaleImage();
  if (image->HasAlpha())
    throw EInternalError(std::string("ImageStripAlphaVar not possible for this image class: ") + image->ClassName());
}

// What a save writes: the image itself, or its temporary TRGBImage form.
struct TPreparedSave {
  // Not owned here: it points to the caller's image or to what Temporary holds. The caller's image
  // must therefore outlive this object. Moving the struct keeps the pointer good, since the
  // temporary image itself stays where it is on the heap.
  const TEncodedImage* Image = nullptr;
  std::unique_ptr<TRGBImage> Temporary;
  TImageSaveFunc Save = nullptr;
  void Run(TStream& stream) const { Save(*Image, stream); }
};

// Settles everything that can be refused from the class and the row alone, without touching a
// stream, which lets SaveToUrl call it before the target is opened. An image is written as it is,
// or a float image as 8-bit RGB; other mismatches raise EImageSaveError.
TPreparedSave PrepareSave(const TEncodedImage& image, const TImageFormatInfo& format) {
  if (!format.Save) throw EImageSaveError(Format("Saving image class %s not implemented", image.ClassName()));
  const bool rgb = image.Is<TRGBImage>(), rgba = image.Is<TRGBAlphaImage>(), grey = image.Is<TGrayscaleImage>(),
             greyAlpha = image.Is<TGrayscaleAlphaImage>(), floats = image.Is<TRGBFloatImage>(),
             gpu = image.Is<TGPUCompressedImage>();
  // When both stay false the save is refused. No alpha is dropped and no grey widened on the way:
  // a TRGBAlphaImage to BMP (scRGB) is an error, and the caller has to convert it first.
  bool direct = false, viaRGB = false;
  switch (format.SavedClasses) {
    case scRGB:
      direct = rgb;
      // Float data is the one kind converted for the caller, here and in the next two cases.
      viaRGB = floats;
      break;
    case scG_GA_RGB_RGBA:
      direct = rgb || rgba || grey || greyAlpha;
      viaRGB = floats;
      break;
    case scG_GA_RGB_RGBA_GPUCompressed:
      direct = rgb || rgba || grey || greyAlpha || gpu;
      viaRGB = floats;
      break;
    case scRGB_RGBFloat:
      // The float format takes floats as they are, so the temporary is not needed; grey and alpha
      // images are refused.
      direct = rgb || floats;
      break;
  }
  TPreparedSave result;
  result.Save = format.Save;
  if (direct) {
    result.Image = &image;
  } else if (viaRGB) {
    // The unchecked cast holds because viaRGB is set only from `floats`, the result of
    // Is<TRGBFloatImage>.
    result.Temporary = static_cast<const TRGBFloatImage&>(image).ToRGBImage();
    result.Image = result.Temporary.get();
  } else {
    throw EImageSaveError(
        Format("Saving image not possible: Cannot save image class %s to this format", image.ClassName()));
  }
  return result;
}

// Changes the message of the exception object itself, so a plain `throw;` afterwards passes on the
// same object, with its own class and the longer text.
void PrefixUrl(Exception& e, const std::string& url) {
  e.SetMessage("Error loading image from URL \"" + UrlForDisplay(url) + "\": " + e.Message());
}

std::unique_ptr<TEncodedImage> LoadByMime(TStream& stream, std::string_view mimeType,
                                          const TEncodedImageClasses& allowed, TLoadImageOptions options,
                                          const images_internal::TImageFormatLookup& lookup) {
  // Only rows with a reader are asked for, so a format that can be saved but not loaded would be
  // reported as an unrecognized type.
  const TImageFormatInfo* format = lookup(mimeType, true, false);
  if (!format)
    throw EImageFormatNotSupported("Unrecognized image MIME type: \"" + std::string(mimeType) + "\"");
  return images_internal::LoadWithFormat(stream, *format, allowed, options);
}

// The guard for indexes that come from callers: valid ones run from 0 to ImageFormatsCount - 1.
// The reference is to the static table and stays good.
const TImageFormatInfo& FormatRow(TImageFormat format) {
  if (format < 0 || format >= ImageFormatsCount)
    throw EInternalError(Format("Image format index %d out of range", format));
  return ImageFormatInfos[static_cast<size_t>(format)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry

bool FindImageFormatByMimeType(std::string_view mimeType, bool onlyLoadable, bool onlySaveable,
                               TImageFormat& format) {
  // An exact, case-sensitive search through all the names of each row: "image/jpg" is the second
  // name of the JPEG row and gives index 3. With `onlySaveable`, "image/psd" gives false, since
  // its row has no writer. `format` is written only when the result is true.
  for (TImageFormat i = 0; i < ImageFormatsCount; ++i) {
    const TImageFormatInfo& row = ImageFormatInfos[static_cast<size_t>(i)];
    if ((onlyLoadable && !row.Load) || (onlySaveable && !row.Save)) continue;
    for (int m = 0; m < row.MimeTypesCount; ++m)
      if (row.MimeTypes[m] == mimeType) {
        format = i;
        return true;
      }
  }
  return false;
}

bool IsImageMimeType(std::string_view mimeType, bool onlyLoadable, bool onlySaveable) {
  TImageFormat format;
  // Only the answer matters here; `format` stays unset on false and is not read.
  return FindImageFormatByMimeType(mimeType, onlyLoadable, onlySaveable, format);
}

void RegisterImageMimeTypes() {
  TStringStringMap& map = UriMimeExtensions();
  for (const TImageFormatInfo& row : ImageFormatInfos)
    for (int i = 0; i < row.ExtsCount; ++i) {
      std::string key = ".";
      key += row.Exts[i];
      // Each extension gets the first MIME type of its row, even where a narrower one exists:
      // ".pgm" is entered as "image/x-portable-anymap", the same as ".pnm". The loaders find the
      // row again by that type.
      map.SetItems(key, std::string(row.MimeTypes[0]));
    }
}

// An empty list means no restriction, not that nothing is allowed. LoadWithFormat relies on this:
// with an empty list all its class flags are true.
bool IsImageClassAllowed(TEncodedImageClass imageClass, const TEncodedImageClasses& allowedImageClasses) {
  return allowedImageClasses.empty() || ClassInImageClasses(imageClass, allowedImageClasses);
}

std::string ImageClassesToStr(const TEncodedImageClasses& allowedImageClasses) {
  if (allowedImageClasses.empty()) return "all";
  std::string result;
  for (size_t i = 0; i < allowedImageClasses.size(); ++i) {
    if (i) result += ", ";
    // A null entry in the list is shown as "nil", so that building an error message cannot fail on
    // it.
    result += allowedImageClasses[i] ? allowedImageClasses[i]->Name : "nil";
  }
  return result;
}

std::string RequiredClassesText(const TEncodedImageClasses& allowedImageClasses) {
  return "required class [" + ImageClassesToStr(allowedImageClasses) + "]";
}

// Finds the class from the chunk headers, without decoding pixels. The stream must stand at the
// first byte of the PNG data, and that byte must be at position 0, where the stream is put back.
// Null means the class is not known: a wrong signature, a first chunk that is not a 13-byte IHDR,
// or a colour type not listed below (palette images, type 3, among them).
TEncodedImageClass DetectPngImageClass(TStream& stream) {
  // Back at the start on every normal return.
  struct TRewind {
    TStream& S;
    ~TRewind() {
      // A destructor that lets an exception out ends the program, so a failing rewind is
      // swallowed.
      try {
        S.SetPosition(0);
      } catch (...) {
      }
    }
  } rewind{stream};
  // The 8-byte PNG signature as two reads. `||` runs left to right and stops at the first
  // mismatch, so the order of the reads is the order of the bytes.
  if (ReadBigEndian32(stream) != 0x89504E47u || ReadBigEndian32(stream) != 0x0D0A1A0Au) return nullptr;
  if (ReadBigEndian32(stream) != 13 || ReadBigEndian32(stream) != ChunkType("IHDR")) return nullptr;
  ReadBigEndian32(stream);  // width
  ReadBigEndian32(stream);  // height
  uint8_t bitDepthAndColorType[2];
  stream.ReadBuffer(bitDepthAndColorType, 2);
  TEncodedImageClass result;
  // Types 4 and 6 carry an alpha channel, so their answer is final. Types 0 and 2 can still gain
  // transparency from a tRNS chunk, so the scan below has to go on for them.
  switch (bitDepthAndColorType[1]) {
    case 0: result = &TGrayscaleImage::StaticClass(); break;
    case 2: result = &TRGBImage::StaticClass(); break;
    case 4: return &TGrayscaleAlphaImage::StaticClass();
    case 6: return &TRGBAlphaImage::StaticClass();
    default: return nullptr;
  }
  // 10 of the 13 IHDR bytes are read by now (4 + 4 + 2); 3 of them and the 4 of the CRC make the
  // 7. This leaves the stream at byte 33, the length field of the next chunk.
  stream.Seek(7, TSeekOrigin::soCurrent);  // the rest of IHDR and its CRC
  // Goes from chunk to chunk until tRNS or IEND; on data that has neither, only an exception from
  // the stream ends the loop.
  for (;;) {
    const uint32_t length = ReadBigEndian32(stream);
    const uint32_t type = ReadBigEndian32(stream);
    if (type == ChunkType("tRNS")) {
      // `result` can only be the RGB or the grey class here, so "not RGB" means grey.
      return result == &TRGBImage::StaticClass() ? &TRGBAlphaImage::StaticClass()
                                                 : &TGrayscaleAlphaImage::StaticClass();
    }
    if (type == ChunkType("IEND")) return result;
    // The length counts the chunk's data only, so 4 more bytes skip its CRC: a chunk of 4 data
    // bytes is passed with a seek of 8. The sum is made in 64 bits, as a length near 2^32 would
    // wrap in 32.
    stream.Seek(int64_t(length) + 4, TSeekOrigin::soCurrent);
  }
}

// The answer does not depend on the data, so the stream is neither read nor moved.
TEncodedImageClass DetectJpegImageClass(TStream&) { return &TRGBImage::StaticClass(); }

// Builds the list on demand when InitializeOstrelImages has not run. The reference ends when that
// function or FinalizeOstrelImages replaces or drops the list.
const TFileFilterList& LoadImageFileFilters() {
  if (!GLoadFilters) GLoadFilters = BuildFileFilters(false);
  return *GLoadFilters;
}

const TFileFilterList& SaveImageFileFilters() {
  if (!GSaveFilters) GSaveFilters = BuildFileFilters(true);
  return *GSaveFilters;
}

// ---------------------------------------------------------------------------------------------
// Load events

void TLoadImageEventList::Execute(std::string& imageUrl) const {
  // A copy: listeners may add or remove listeners while running.
  const std::vector<TLoadImageEvent> listeners = FItems;
  // All listeners work on the same string, so each sees the URL as the ones before it left it, and
  // their order matters. Empty entries are passed over.
  for (const TLoadImageEvent& listener : listeners)
    if (listener) listener(imageUrl);
}

TLoadImageEventList& LoadImageEvents() {
  if (!GLoadImageEvents) GLoadImageEvents = std::make_unique<TLoadImageEventList>();
  return *GLoadImageEvents;
}

// Gives the URL that a load would use, without loading. The URL loaders run the events themselves,
// so passing this result on to them sends it through the listeners a second time.
std::string ApplyLoadImageEvents(std::string_view url) {
  std::string result(url);
  LoadImageEvents().Execute(result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace images_internal {

// The pointer is into the static table, so it needs no owner and does not expire.
const TImageFormatInfo* RegistryLookup(std::string_view mimeType, bool onlyLoadable, bool onlySaveable) {
  TImageFormat format;
  if (!FindImageFormatByMimeType(mimeType, onlyLoadable, onlySaveable, format)) return nullptr;
  return &ImageFormatInfos[static_cast<size_t>(format)];
}

// Works in two steps: ask the reader for a class it can give, then convert to an allowed one where
// a conversion exists. The flags below are worked out once, and the order of the tests on them
// sets the preference when several classes are allowed. Most combinations that cannot succeed are
// refused before the reader is called; the lcRGB case and the RGBE error come after the read.
std::unique_ptr<TEncodedImage> LoadWithFormat(TStream& stream, const TImageFormatInfo& format,
                                              const TEncodedImageClasses& allowed, TLoadImageOptions options) {
  // The lookup by MIME type leaves such rows out already; this serves calls by format index or
  // with a row handed in.
  if (!format.Load)
    throw EImageFormatNotSupported("Can't load image format \"" + std::string(format.FormatName) + "\"");
  const TEncodedImageClasses onlyRGB = ImageClasses<TRGBImage>();
  const bool rgb = Allowed(TRGBImage::StaticClass(), allowed), rgba = Allowed(TRGBAlphaImage::StaticClass(), allowed),
             grey = Allowed(TGrayscaleImage::StaticClass(), allowed),
             greyAlpha = Allowed(TGrayscaleAlphaImage::StaticClass(), allowed),
             floats = Allowed(TRGBFloatImage::StaticClass(), allowed),
             gpu = Allowed(TGPUCompressedImage::StaticClass(), allowed);
  std::unique_ptr<TEncodedImage> result;
  switch (format.LoadedClasses) {
    case lcRGB:
      result = format.Load(stream, onlyRGB);
      // Called for its check alone: it stops a null or wrong result before the conversions below.
      ResultAs<TRGBImage>(result, format);
      if (rgb) break;
      // The order is alpha, grey, float. With only TGrayscaleImage allowed, an IPL file is read as
      // TRGBImage and then turned to grey; with only TGrayscaleAlphaImage allowed it ends in the
      // error.
      if (rgba)
        ImageAddAlphaVar(result);
      else if (grey)
        result = ResultAs<TRGBImage>(result, format).ToGrayscale();
      else if (floats)
        result = ResultAs<TRGBImage>(result, format).ToRGBFloat();
      else
        throw EUnableToLoadImage(CannotLoadMessage(allowed));
      break;
    case lcRGB_RGBA:
      if (rgb || rgba) {
        // The reader gets the caller's list and chooses between RGB and RGBA itself; the class it
        // returns is not compared with the list afterwards.
        result = format.Load(stream, allowed);
      } else if (grey) {
        result = format.Load(stream, onlyRGB);
        result = ResultAs<TRGBImage>(result, format).ToGrayscale();
      } else if (floats) {
        result = format.Load(stream, onlyRGB);
        result = ResultAs<TRGBImage>(result, format).ToRGBFloat();
      } else {
        throw EUnableToLoadImage(CannotLoadMessage(allowed));
      }
      break;
    case lcG_GA_RGB_RGBA:
    case lcG_GA_RGB_RGBA_GPUCompressed:
      // `gpu` counts only for formats that can hold compressed data: a PNG with only
      // TGPUCompressedImage allowed is refused without reading, while a DDS goes to its reader.
      if (rgb || rgba || grey || greyAlpha || (gpu && format.LoadedClasses == lcG_GA_RGB_RGBA_GPUCompressed)) {
        result = format.Load(stream, allowed);
        ResultAs<TEncodedImage>(result, format);
        // A reader may still return the class of its file instead of an allowed one. The only
        // repair made is dropping alpha: RGBA where RGB is allowed, or grey with alpha where grey
        // is. Grey where only RGB is allowed, for instance, is an error.
        if (!IsImageClassAllowed(&result->ClassInfo(), allowed)) {
          if ((result->Is<TRGBAlphaImage>() && rgb) || (result->Is<TGrayscaleAlphaImage>() && grey))
            ImageStripAlphaVar(result);
          else
            throw EUnableToLoadImage(
                "LoadEncodedImage cannot satisfy the requested output format. Use less restrictive "
                "AllowedImageClasses argument.");
        }
      } else if (floats) {
        // Reached when float is the only usable class. The result is checked for null only, since
        // the reader may give another class than the one asked for; ToRGBFloatResult sorts that
        // out.
        result = format.Load(stream, onlyRGB);
        ResultAs<TEncodedImage>(result, format);
        result = ToRGBFloatResult(std::move(result), allowed);
      } else {
        throw EUnableToLoadImage(CannotLoadMessage(allowed));
      }
      break;
    case lcRGB_RGBFloat:
      if (floats || rgb) {
        result = format.Load(stream, allowed);
      } else {
        // Neither of the format's own classes is allowed, so the RGB form is taken as the starting
        // point for the others.
        result = format.Load(stream, onlyRGB);
        ResultAs<TRGBImage>(result, format);
        if (rgba) {
          ImageAddAlphaVar(result);
        } else if (grey) {
          result = ResultAs<TRGBImage>(result, format).ToGrayscale();
        } else if (greyAlpha) {
          // Two steps, as there is no direct one here: colour to grey, then grey to grey with
          // alpha.
          result = ResultAs<TRGBImage>(result, format).ToGrayscale();
          ImageAddAlphaVar(result);
        } else {
          throw EUnableToLoadImage(
              Format("LoadEncodedImage: RGBE format cannot be loaded to %s", RequiredClassesText(allowed)));
        }
      }
      break;
  }
  // Several roads above have not checked for a null result; this does it for all of them before
  // the flip uses the pointer.
  ResultAs<TEncodedImage>(result, format);
  if (options.Contains(TLoadImageOption::liFlipVertically)) result->FlipVertical();
  return result;
}

namespace {

// The URL road of a load: the load events, Download, then `load` with the stream and its
// MIME type; the result (when any) gets the final URL, and load errors its prefix.
template <class TResult, class TLoad>
std::unique_ptr<TResult> LoadThroughUrl(std::string_view url, TLoad load) {
  // Has to come before the download, which gives the MIME type that `load` picks the format by.
  EnsureImageMimeTypes();
  TProfilerScope profile("Loading \"" + UrlForDisplay(url) + "\" (OstrelImages)");
  // Declared outside the `try` so that the handlers can name the URL as the listeners left it, not
  // the one first asked for.
  std::string finalUrl(url);
  try {
    LoadImageEvents().Execute(finalUrl);
    std::string mimeType;
    // The data is asked for as a memory stream, the kind MemoryAtPosition can hand to readers as
    // plain bytes.
    std::unique_ptr<TStream> stream = Download(finalUrl, TStreamOptions{TStreamOption::soForceMemoryStream}, mimeType);
    std::unique_ptr<TResult> result = load(*stream, mimeType);
    // Null is a valid result here: LoadImageInRows returns it when the rows went to the receiver,
    // and LoadImagePart when it has no part to give.
    if (result) result->SetURL(finalUrl);
    return result;
  } catch (EImageLoadError& e) {
    // Exceptions of other classes than the three caught here leave without the URL in their
    // message.
    PrefixUrl(e, finalUrl);
    throw;
  } catch (EImageFormatNotSupported& e) {
    PrefixUrl(e, finalUrl);
    throw;
  } catch (EReadError& e) {
    PrefixUrl(e, finalUrl);
    throw;
  }
}

}  // namespace

std::unique_ptr<TEncodedImage> LoadFromUrl(std::string_view url, const TEncodedImageClasses& allowed,
                                           TLoadImageOptions options, const TImageFormatLookup& lookup) {
  return LoadThroughUrl<TEncodedImage>(url, [&](TStream& stream, const std::string& mimeType) {
    return LoadByMime(stream, mimeType, allowed, options, lookup);
  });
}

std::unique_ptr<TOstrelImage> RequireUncompressed(std::unique_ptr<TEncodedImage> image, std::string_view url) {
  if (!dynamic_cast<TOstrelImage*>(image.get())) {
    const char* tail = "compressed for GPU, cannot load it to uncompressed format. You can only render such image.";
    if (url.empty()) throw EImageLoadError(std::string("Image is ") + tail);
    throw EImageLoadError("Image \"" + UrlForDisplay(url) + "\" is " + tail);
  }
  // The dynamic_cast above has proved the class, so the static one is enough. Ownership passes
  // over with release(); on the error paths the parameter still owns the image and frees it.
  return std::unique_ptr<TOstrelImage>(static_cast<TOstrelImage*>(image.release()));
}

std::unique_ptr<TOstrelImage> NextRowsBand(TImageRowsReceiver& receiver, const TClassInfo& imageClass, uint32_t width,
                                           uint32_t rows) {
  // The receiver's band is taken only when class, width, height and depth all match. With bands of
  // 64 rows, an image of 100 rows ends with one of 36, for which the old band does not fit and a
  // new one is made. A reused band still holds its old pixels, so the reader must write every row.
  std::unique_ptr<TOstrelImage> band = receiver.ReusedRows();
  if (band && &band->ClassInfo() == &imageClass && band->Width() == width && band->Height() == rows &&
      band->Depth() == 1)
    return band;
  // The cast is not checked: `imageClass` has to be a class derived from TOstrelImage.
  band.reset(static_cast<TOstrelImage*>(imageClass.Create(nullptr)));
  band->SetSize(width, rows, 1);
  return band;
}

void SaveWithFormat(const TEncodedImage& image, const TImageFormatInfo& format, TStream& stream) {
  PrepareSave(image, format).Run(stream);
}

void SaveToUrl(const TEncodedImage& image, std::string_view url, const TImageFormatLookup& lookup) {
  const std::string mimeType = SaveTargetMimeType(url);
  // Asks for rows with a writer only, so saving to a ".psd" name ends in the same error as an
  // unknown extension.
  const TImageFormatInfo* format = lookup(mimeType, false, true);
  if (!format)
    throw EImageSaveError("Unknown image MIME type \"" + mimeType + "\", cannot save URL \"" + std::string(url) +
                          "\". Make sure the filename/URL you want to save has one of the recognized extensions");
  // Writer and class are refused here, before anything is opened.
  const TPreparedSave prepared = PrepareSave(image, *format);
  SaveImageUrlSafely(url, [&](TStream& stream) { prepared.Run(stream); });
}

std::string SaveTargetMimeType(std::string_view url) {
  // A plain file name names a file, never an anchor: it is asked as the file's own URL, where
  // '#' is escaped ("a#b.png" is a PNG image even before the file exists).
  EnsureImageMimeTypes();
  // An empty protocol is the sign of a plain file name; anything with a protocol is asked as it
  // stands.
  return UrlMimeType(UrlProtocol(url).empty() ? FileNameToUrl(url) : std::string(url));
}

void SaveImageUrlSafely(std::string_view url, const std::function<void(TStream&)>& write) {
  SaveUrlSafely(url, write, {&RaiseSaveErrorAs<EImageSaveError>, "Cannot save image"});
}

}  // namespace images_internal

std::unique_ptr<TEncodedImage> LoadEncodedImage(TStream& stream, TImageFormat format,
                                                const TEncodedImageClasses& allowedImageClasses,
                                                TLoadImageOptions options) {
  return images_internal::LoadWithFormat(stream, FormatRow(format), allowedImageClasses, options);
}

std::unique_ptr<TEncodedImage> LoadEncodedImage(TStream& stream, std::string_view mimeType,
                                                const TEncodedImageClasses& allowedImageClasses,
                                                TLoadImageOptions options) {
  return LoadByMime(stream, mimeType, allowedImageClasses, options, &images_internal::RegistryLookup);
}

std::unique_ptr<TEncodedImage> LoadEncodedImage(std::string_view url, const TEncodedImageClasses& allowedImageClasses,
                                                TLoadImageOptions options) {
  return images_internal::LoadFromUrl(url, allowedImageClasses, options, &images_internal::RegistryLookup);
}

// The empty list allows every class, so the result may be a GPU-compressed image; LoadImage is the
// road that refuses those.
std::unique_ptr<TEncodedImage> LoadEncodedImage(std::string_view url, TLoadImageOptions options) {
  return LoadEncodedImage(url, TEncodedImageClasses{}, options);
}

// The empty URL selects the stream form of the message, as there is no name to give.
std::unique_ptr<TOstrelImage> LoadImage(TStream& stream, std::string_view mimeType,
                                        const TEncodedImageClasses& allowedImageClasses) {
  return images_internal::RequireUncompressed(LoadEncodedImage(stream, mimeType, allowedImageClasses), "");
}

// The check runs after the URL road has finished, so its error has no "Error loading image from
// URL" prefix and names the URL as the caller gave it.
std::unique_ptr<TOstrelImage> LoadImage(std::string_view url, const TEncodedImageClasses& allowedImageClasses) {
  return images_internal::RequireUncompressed(LoadEncodedImage(url, allowedImageClasses), url);
}

// Null means that the rows went to `receiver`; otherwise the whole image is returned and the
// caller has to use that. Only PNG (when LibPng is loaded) and JPEG can go by rows.
std::unique_ptr<TOstrelImage> LoadImageInRows(std::string_view url, const TEncodedImageClasses& allowedImageClasses,
                                              TImageRowsReceiver& receiver, uint32_t bandRows) {
  bool handedOut = false;
  std::unique_ptr<TOstrelImage> image =
      images_internal::LoadThroughUrl<TOstrelImage>(url, [&](TStream& stream, const std::string& mimeType) {
        if (mimeType == "image/png" && LibPngLoaded()) {
          std::unique_ptr<TOstrelImage> whole = LoadPNG_LibPng(stream, allowedImageClasses, &receiver, bandRows);
          // The PNG reader tells by a null result that it handed the rows out, and gives the whole
          // image when it did not.
          handedOut = !whole;
          return whole;
        }
        // On false the load goes on below with the same stream, so the function must then leave
        // the stream where it found it.
        if (mimeType == "image/jpeg" && LoadJPEGInRows(stream, allowedImageClasses, receiver, bandRows)) {
          handedOut = true;
          return std::unique_ptr<TOstrelImage>();
        }
        // The URL is left empty because LoadThroughUrl adds it as the prefix; giving it here would
        // name it twice.
        return images_internal::RequireUncompressed(LoadEncodedImage(stream, mimeType, allowedImageClasses), "");
      });
  if (handedOut) return nullptr;
  return image;
}

// Gives null for anything but JPEG, decided only after the download, so callers need a way to load
// the whole image instead. Null from LoadJPEGPart is passed on in the same way.
std::unique_ptr<TOstrelImage> LoadImagePart(std::string_view url, const TRectangle& part) {
  return images_internal::LoadThroughUrl<TOstrelImage>(url, [&](TStream& stream, const std::string& mimeType) {
    return mimeType == "image/jpeg" ? LoadJPEGPart(stream, part) : nullptr;
  });
}

// Two overloads each, because a reference to one unique_ptr type does not bind to the other,
// although the image classes are related.
void ImageAddAlphaVar(std::unique_ptr<TEncodedImage>& image) { AddAlphaVar(image); }
void ImageAddAlphaVar(std::unique_ptr<TOstrelImage>& image) { AddAlphaVar(image); }
void ImageStripAlphaVar(std::unique_ptr<TEncodedImage>& image) { StripAlphaVar(image); }
void ImageStripAlphaVar(std::unique_ptr<TOstrelImage>& image) { StripAlphaVar(image); }

void SaveImage(const TEncodedImage& image, TImageFormat format, TStream& stream) {
  images_internal::SaveWithFormat(image, FormatRow(format), stream);
}

void SaveImage(const TEncodedImage& image, std::string_view url) {
  images_internal::SaveToUrl(image, url, &images_internal::RegistryLookup);
}

// ---------------------------------------------------------------------------------------------
// Module state

void InitializeOstrelImages() {
  // Enters the MIME types and builds the filters and the event list in advance. The filter lists
  // and events made earlier on first use are replaced, so references to them must not be kept
  // across this call.
  RegisterImageMimeTypes();
  GLoadFilters = BuildFileFilters(false);
  GSaveFilters = BuildFileFilters(true);
  LogLibPngVersion();
  GLoadImageEvents = std::make_unique<TLoadImageEventList>();
}

// Frees the three lists. The functions that return them make new ones if called later, with no
// listeners in the event list. The MIME types stay registered.
void FinalizeOstrelImages() {
  GLoadImageEvents.reset();
  GSaveFilters.reset();
  GLoadFilters.reset();
}

}  // namespace ostrel
