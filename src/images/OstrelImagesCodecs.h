// The readers and writers that the image format registry (ImageFormatInfos) points to, and
// the codecs' start-up report. Each reader is a TImageLoadFunc, each writer a
// TImageSaveFunc: readers return a new image owned by the caller and raise on failure
// (leaving nothing behind); writers raise on failure.
#pragma once

#include <memory>

#include "images/OstrelImages.h"

namespace ostrel {

// PNG (libpng when available, else the general codecs).
std::unique_ptr<TEncodedImage> LoadPNG(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SavePNG(const TEncodedImage& image, TStream& stream);

// Windows BMP.
std::unique_ptr<TEncodedImage> LoadBMP(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SaveBMP(const TEncodedImage& image, TStream& stream);

// PPM (P3, P6) and IPLab.
std::unique_ptr<TEncodedImage> LoadPPM(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SavePPM(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> LoadIPL(TStream& stream, const TEncodedImageClasses& allowedImageClasses);

// RGBE (Radiance).
std::unique_ptr<TEncodedImage> LoadRGBE(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SaveRGBE(const TEncodedImage& image, TStream& stream);

// The general codecs: JPEG, GIF, TGA, PSD, PCX, PNM and the formats they refuse.
std::unique_ptr<TEncodedImage> LoadJPEG(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SaveJPEG(const TEncodedImage& image, TStream& stream);
// The rectangle `part` (bottom row 0) of a JPEG image as a TRGBImage, with the pixels of
// the same rectangle of LoadJPEG's TRGBImage, decoding no row below it and no column far
// beside it. Null for CMYK files and rectangles not inside the image; raises LoadJPEG's
// errors (EImageLoadError) for a damaged or too large file, and for rows of the rectangle
// that the file does not hold.
std::unique_ptr<TOstrelImage> LoadJPEGPart(TStream& stream, const TRectangle& part);
// LoadJPEG's TRGBImage handed to `receiver` `bandRows` rows at a time as they are decoded
// (LoadImageInRows), top rows first; true then. False, the stream where it was, when LoadJPEG
// would make another class, for CMYK files, and when the receiver declines. Raises LoadJPEG's
// errors (a damaged file raises after some rows may have been handed out).
bool LoadJPEGInRows(TStream& stream, const TEncodedImageClasses& allowedImageClasses, TImageRowsReceiver& receiver,
                    uint32_t bandRows);
std::unique_ptr<TEncodedImage> LoadGIF(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SaveGIF(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> LoadTGA(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SaveTGA(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> LoadXPM(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SaveXPM(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> LoadPSD(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
std::unique_ptr<TEncodedImage> LoadPCX(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
std::unique_ptr<TEncodedImage> LoadPNM(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SavePNM(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> LoadTIFF(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
std::unique_ptr<TEncodedImage> LoadJP2(TStream& stream, const TEncodedImageClasses& allowedImageClasses);

// DDS and KTX through the composite images: the first image of the file.
std::unique_ptr<TEncodedImage> LoadDDS(TStream& stream, const TEncodedImageClasses& allowedImageClasses);
void SaveDDS(const TEncodedImage& image, TStream& stream);
std::unique_ptr<TEncodedImage> LoadKTX(TStream& stream, const TEncodedImageClasses& allowedImageClasses);

// The one log line about libpng that the image module's start-up writes.
void LogLibPngVersion();

}  // namespace ostrel
