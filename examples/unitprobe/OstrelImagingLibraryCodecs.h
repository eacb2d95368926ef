// The image codecs of this build through the general imaging library (FreeImage): decoding any
// format that the library reads into the engine's image classes, encoding an engine image in
// the file format an extension names, and the entries of the image format table
// (ImageFormatInfos) that use them: PNG (libpng when it is loaded, else the library), JPEG,
// GIF, TGA, XPM and PNM (read and write), PSD, PCX, TIFF and JPEG 2000 (read). The other rows
// keep the engine's own codecs.
//
// Pixel formats exchanged with the library:
//   8-bit greyscale           TGrayscaleImage       copied
//   24-bit colour             TRGBImage             red and blue swapped (the library keeps BGR)
//   32-bit colour with alpha  TRGBAlphaImage        red and blue swapped
//   any other                 TRGBAlphaImage        converted by the library to 32 bits first,
//                                                   logged "Converting imaging library format
//                                                   NAME -> A8R8G8B8"
// A TGrayscaleAlphaImage is saved as 32-bit colour with the grey in red, green and blue (the
// library has no grey-with-alpha format); nothing loads as one. DXT1, DXT3 and DXT5 data is
// saved decoded by the library (DXT1 without alpha as 24-bit colour, the others as 32 bits);
// the library delivers no GPU-compressed formats when loading. The library's rows run from the bottom of the picture up, as the
// engine's do, so rows are copied in order.
#pragma once

#include <memory>
#include <string_view>

#include "images/OstrelImages.h"

namespace ostrel {

// Decodes the image in the rest of `stream` (the format is recognised from the data) into a
// new image owned by the caller, of the class the table above gives. Raises EImageLoadError
// when the library does not recognise or cannot decode the data, and EInvalidImageFormat
// when the declared size exceeds the image size limit.
std::unique_ptr<TEncodedImage> LoadWithImagingLibrary(TStream& stream);
// Encodes `image` in the library's file format for `extension` (without the dot, any case;
// "pnm" writes binary PGM for grey images and binary PPM otherwise) and writes it to `stream`.
// A format that cannot hold the image's pixel format gets the nearest one it holds (alpha
// dropped, colours reduced to a palette). Raises EImageSaveError "Cannot save image with GPU
// compression NAME using the general imaging library" (a compression other than DXT1/3/5),
// "Saving image to the general imaging library failed, expected size N but got size M, for
// format NAME" (data of the wrong size), "Cannot save image with format CLASS
// using the general imaging library", "The general imaging library cannot write the format
// \"EXT\"" and, when the library fails, "Saving image with the general imaging library
// failed: REASON".
void SaveWithImagingLibrary(const TEncodedImage& image, TStream& stream, std::string_view extension);

// The entries of the format table. The readers return an image of one of the allowed classes
// (any when the list is empty), converting the library's result when needed.
std::unique_ptr<TEncodedImage> ImagingLibraryLoadPNG(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void ImagingLibrarySavePNG(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadJPEG(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void ImagingLibrarySaveJPEG(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadGIF(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void ImagingLibrarySaveGIF(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadTGA(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void ImagingLibrarySaveTGA(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadXPM(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void ImagingLibrarySaveXPM(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadPNM(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void ImagingLibrarySavePNM(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadPSD(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadPCX(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadTIFF(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
std::unique_ptr<TEncodedImage> ImagingLibraryLoadJP2(TStream& stream, const TEncodedImageClasses& allowedImageClasses);

// Module state: starts the library (also done on first use) / releases it.
void InitializeOstrelImagingLibrary();
void FinalizeOstrelImagingLibrary();

}  // namespace ostrel
