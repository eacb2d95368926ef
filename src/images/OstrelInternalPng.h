// PNG through libpng, loaded at run time ("libpng16.so.16") rather than linked: the binding
// of its entry points, the choice between libpng and the slower general-codec road, the
// libpng reader (class choice and transforms) with its own fast road for plain image data,
// the writer, and the binding's log lines.
//
// libpng reports errors by long jumps; they come back as EInvalidPNG "PNG error " + the
// library's message, and no exception ever passes through the library.
#pragma once

#include <memory>
#include <string>

#include "images/OstrelImages.h"

namespace ostrel {

// The shared library the binding loads. Tests may point it to a missing name (then call
// LibPngInitialization) to take the general-codec road.
extern std::string LibPngLibraryName;

// Loads and binds the library (releasing one already held, and forgetting LibPngVersion).
// A missing library, a missing entry point or a major version other than 1 leaves libpng
// unloaded, with a warning in the log; nothing raises.
void LibPngInitialization();
// True when libpng is loaded and bound (the binding runs on first use).
bool LibPngLoaded();
// The library's version "major.minor.release", computed by LogLibPngVersion; empty before.
const std::string& LibPngVersion();
// LogLibPngVersion (declared with the codecs) writes "LibPng detected (version V)." once,
// or "LibPng not found. ..." without a library.

// The libpng road. Both raise ELibPngNotAvailable without the library. The reader returns a
// new image of the first allowed class for the file's kind (grey or colour, with or without
// alpha); EUnableToLoadImage "Cannot load PNG image to ..." when none is allowed;
// EInvalidPNG for corrupt data, EReadError for a stream that ends early. The writer takes
// TRGBImage, TRGBAlphaImage, TGrayscaleImage and TGrayscaleAlphaImage (8 bits per channel);
// other classes raise EImageSaveError "Saving to PNG image class CLASS not possible".
//
// A file held in a TMemoryStream (TMappedFileStream included) whose pixels need no transform
// (8 bits per sample, not interlaced, no palette or tRNS, loaded to its own class) has its
// image data inflated and unfiltered by the engine, straight into the image: no memory beyond
// the image and the file. Anything unusual in the data leaves the image to libpng, with the
// same result.
//
// With `rows`, the direct road hands the image's rows to it `bandRows` at a time instead of
// making the whole image (when its BeginRows accepts), and the result is null; a read that
// leaves the direct road midway gives the whole image from libpng (TImageRowsReceiver).
std::unique_ptr<TOstrelImage> LoadPNG_LibPng(TStream& stream, const TEncodedImageClasses& allowedImageClasses,
                                             TImageRowsReceiver* rows = nullptr, uint32_t bandRows = 0);
void SavePNG_LibPng(const TEncodedImage& image, TStream& stream, bool interlaced);

// For tests: how many images the engine's own inflating and unfiltering has read.
uint64_t PngDirectReads();

// Module state: the binding runs at start-up (and again when called); finalization releases
// the library.
void InitializeOstrelInternalPng();
void FinalizeOstrelInternalPng();

}  // namespace ostrel
