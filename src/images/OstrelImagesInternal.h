// For the image library's own use (and its tests): the load and save roads of OstrelImages
// with the registry row, or the way rows are found, passed in.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "images/OstrelImages.h"

namespace ostrel::images_internal {

// Round(v) limited to 0..255, as RoundClampByte gives it (nearest, ties to even), for a
// value that is not NaN, without a library call (so that loops of it vectorise): adding
// 1.5 * 2^23 leaves the rounded integer in the low mantissa bits.
inline uint8_t RoundClampByteFast(float v) {
  v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
  return static_cast<uint8_t>(std::bit_cast<uint32_t>(v + 12582912.0f) & 0xFFu);
}

// The limit in force: ContentLimits().ImageByteSize, never above 4 GiB - 1.
uint64_t ImageByteLimit();

// Finds the row for a MIME type (null when none), with the meaning of
// FindImageFormatByMimeType's flags.
using TImageFormatLookup =
    std::function<const TImageFormatInfo*(std::string_view mimeType, bool onlyLoadable, bool onlySaveable)>;
// The lookup in ImageFormatInfos.
const TImageFormatInfo* RegistryLookup(std::string_view mimeType, bool onlyLoadable, bool onlySaveable);

// LoadEncodedImage (by format index) with the row given.
std::unique_ptr<TEncodedImage> LoadWithFormat(TStream& stream, const TImageFormatInfo& format,
                                              const TEncodedImageClasses& allowedImageClasses,
                                              TLoadImageOptions options);
// LoadEncodedImage by URL with the rows found by `lookup`.
std::unique_ptr<TEncodedImage> LoadFromUrl(std::string_view url, const TEncodedImageClasses& allowedImageClasses,
                                           TLoadImageOptions options, const TImageFormatLookup& lookup);
// The image as a TOstrelImage; a GPU-compressed image raises EImageLoadError naming `url`
// (the stream form of the message when `url` is empty).
std::unique_ptr<TOstrelImage> RequireUncompressed(std::unique_ptr<TEncodedImage> image, std::string_view url);
// SaveImage (by format index) with the row given.
void SaveWithFormat(const TEncodedImage& image, const TImageFormatInfo& format, TStream& stream);
// The MIME type a save to `url` writes: UrlMimeType of the URL, a plain file name being asked
// as its file URL (so its '#' belongs to the name). Registers the image MIME types first when
// that was not done.
std::string SaveTargetMimeType(std::string_view url);
// Saves what `write` puts in the stream to the URL by the safe-save road (files/OstrelSafeSave.h);
// a failure of the road raises EImageSaveError "Cannot save image "NAME": REASON".
void SaveImageUrlSafely(std::string_view url, const std::function<void(TStream&)>& write);
// SaveImage by URL with the rows found by `lookup`.
void SaveToUrl(const TEncodedImage& image, std::string_view url, const TImageFormatLookup& lookup);

// The next `count` bytes of a stream that holds its data in memory (a memory, mapped-file or
// string stream), or null (another stream, or fewer bytes left). Whoever reads them checks
// the stream after use with CheckStreamIntact.
const uint8_t* MemoryAtPosition(TStream& stream, size_t count);
// Copies `count` bytes into memory that is not read again soon (a large image being filled);
// `streaming`: the stores bypass the caches, as a large memcpy's do. StreamingCopyPays tells,
// once for the whole image, whether that is faster for `totalBytes` in all; call
// StreamingCopyDone after the last row copied so.
bool StreamingCopyPays(uint64_t totalBytes);
void CopyRow(uint8_t* dst, const uint8_t* src, size_t count, bool streaming);
void StreamingCopyDone();
// Whether kernels that compute each byte they write (conversions, decoders) should store a
// result of `totalBytes` past the caches: from the first bound of StreamingCopyPays on, with
// no upper one (their work hides the cost of the fresh pages). StreamingCopyDone after them.
bool StreamingStoresPay(uint64_t totalBytes);

// The next band of `rows` rows of an image of this class and width for a reader handing
// rows to `receiver`: the band it hands back for reuse when that fits, else a new one.
std::unique_ptr<TOstrelImage> NextRowsBand(TImageRowsReceiver& receiver, const TClassInfo& imageClass, uint32_t width,
                                           uint32_t rows);

// Whether `image` is S3TC (DXT1 / DXT3 / DXT5) data whose block rows cannot be mirrored
// exactly: a height above 4 that is not a multiple of 4 (the last block row is partly
// outside the image).
bool S3TCFlipInexact(const TGPUCompressedImage& image);
// Decodes S3TC data on the processor: a TRGBImage for tcDxt1_RGB, else a TRGBAlphaImage, of
// the image's size, with its URL. Data stored with the top row first (as files store it)
// comes out in the engine's order, bottom row first, slice by slice. Other compressions
// raise ECannotDecompressTexture.
std::unique_ptr<TOstrelImage> DecodeS3TCTopRowFirst(const TGPUCompressedImage& image);

}  // namespace ostrel::images_internal
