// The image library's core: the image classes (TEncodedImage, TOstrelImage and its five
// pixel classes, the GPU-compressed branch), the per-pixel operations and conversions, the
// RGBE colour encoding, the fixed registry of the sixteen image file formats with its file
// filters, and the loading and saving entry points with their class-conversion roads.
//
// Pixel memory of the uncompressed images: PixelSize() bytes per pixel, rows packed without
// gaps, layers one after another; pixel (X, Y, Z) is at PixelSize * ((Z * Height + Y) * Width
// + X). Row 0 is the bottom row of the picture. Every reader and writer keeps this order.
//
// Ownership: an image owns its pixels. Every image returned by a loader, a copy, a
// conversion or a Make... operation is new and belongs to the caller (std::unique_ptr).
// Images are not shared between threads; no operation locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

class TFileFilterList;
// The general codecs' in-memory 8-bit RGBA image, top row first; defined by the codec bridge.
class TInternalOstrelCodecImage;

// ---------------------------------------------------------------------------------------------
// Exceptions

OSTREL_DECLARE_EXCEPTION(EImagePosOutOfRange, Exception);
OSTREL_DECLARE_EXCEPTION(EImageLerpError, Exception);
OSTREL_DECLARE_EXCEPTION(EImageLerpInvalidClasses, EImageLerpError);
OSTREL_DECLARE_EXCEPTION(EImageLerpDifferentSizes, EImageLerpError);
OSTREL_DECLARE_EXCEPTION(EImageAssignmentError, Exception);
OSTREL_DECLARE_EXCEPTION(EImageDrawError, Exception);
OSTREL_DECLARE_EXCEPTION(ECannotDecompressTexture, Exception);
// Pixel memory that cannot be had: an image built in memory (a size set, a resize, a copy)
// whose pixel data would reach the image size limit, or an allocation the system refuses.
// Readers refuse declared sizes above the limit earlier, with their load error.
OSTREL_DECLARE_EXCEPTION(EImageOutOfMemory, Exception);
// Any failure to load an image.
OSTREL_DECLARE_EXCEPTION(EImageLoadError, Exception);
// A malformed file (also: declared sizes above the image size limit).
OSTREL_DECLARE_EXCEPTION(EInvalidImageFormat, EImageLoadError);
OSTREL_DECLARE_EXCEPTION(EInvalidBMP, EInvalidImageFormat);
OSTREL_DECLARE_EXCEPTION(EInvalidPNG, EInvalidImageFormat);
OSTREL_DECLARE_EXCEPTION(EInvalidPPM, EInvalidImageFormat);
OSTREL_DECLARE_EXCEPTION(EInvalidRGBE, EInvalidImageFormat);
// The file is fine but cannot be given in any allowed class.
OSTREL_DECLARE_EXCEPTION(EUnableToLoadImage, EImageLoadError);
// No reader for the format, or a MIME type that no format holds.
OSTREL_DECLARE_EXCEPTION(EImageFormatNotSupported, Exception);
OSTREL_DECLARE_EXCEPTION(EImageSaveError, Exception);
// The libpng road was entered without a usable library.
OSTREL_DECLARE_EXCEPTION(ELibPngNotAvailable, Exception);
// The libpng in use lacks a transform that the image needs.
OSTREL_DECLARE_EXCEPTION(EPngTransformError, EImageLoadError);

// ---------------------------------------------------------------------------------------------
// Shared enumerations and records

enum class TAutoAlphaChannel { acAuto, acNone, acTest, acBlending };
// The values acNone .. acBlending of TAutoAlphaChannel (acAuto is never answered).
using TAlphaChannel = TAutoAlphaChannel;
// "AUTO", "NONE", "TEST", "BLENDING", indexed by TAutoAlphaChannel.
inline constexpr std::array<std::string_view, 4> AlphaToString = {"AUTO", "NONE", "TEST", "BLENDING"};
inline std::string_view AlphaChannelName(TAutoAlphaChannel value) {
  return AlphaToString[static_cast<size_t>(value)];
}
// The alpha tolerance the texture code passes to AlphaChannel.
inline constexpr uint8_t DefaultAlphaTolerance = 5;

// How Resize and MakeResized compute the new pixels.
//
// riNearest and riBilinear sample point-wise with the edges aligned at the left and bottom
// (destination pixel D samples the source at D * SourceSize / DestSize): nearest copies
// the pixel at the truncated position, bilinear mixes the four around it with the weights
// of the fractional position (rounded once per channel). Neither widens when shrinking.
//
// The other values are resampling filters: centred mapping (destination pixel D samples
// the source at (D + 0.5) * SourceSize / DestSize - 0.5), the kernel stretched by the
// shrink factor when shrinking, weights normalised to sum 1 for every destination pixel,
// edge pixels repeated beyond the edges, channels (alpha included) filtered independently
// in single precision, byte results rounded (ties to even) and clamped to 0..255, float
// results stored unclamped. Kernels K(x) and their support (K is 0 for |x| >= support):
//   riMitchel         Mitchell-Netravali cubic with B = C = 1/3; support 2
//   riBlackman        Blackman window 0.42 + 0.5 cos(pi x) + 0.08 cos(2 pi x); support 1
//   riBlackmanSinc    sinc(x) * Blackman window over the support; support 4
//   riBlackmanBessel  J1(pi x) / (2 x) (jinc) * Blackman window over the support; support
//                     3.2383 (the third zero of the jinc)
//   riGaussian        exp(-x^2 / (2 sigma^2)) with sigma = 0.5; support 1.5 (3 sigma)
//   riHermite         2 |x|^3 - 3 x^2 + 1; support 1
//   riLanczos         sinc(x) * sinc(x / 3), three lobes; support 3
//   riQuadratic       quadratic B-spline (0.75 - x^2; 0.5 (|x| - 1.5)^2); support 1.5
//   riCubic           cubic B-spline (B = 1, C = 0); support 2
//   riCatrom          Catmull-Rom cubic (B = 0, C = 1/2); support 2
//   riHanning         0.5 + 0.5 cos(pi x); support 1
//   riHamming         0.54 + 0.46 cos(pi x); support 1
// with sinc(x) = sin(pi x) / (pi x) and the Blackman window over support R
// 0.42 + 0.5 cos(pi x / R) + 0.08 cos(2 pi x / R).
enum class TResizeInterpolation {
  riNearest, riBilinear, riMitchel, riBlackman, riBlackmanSinc, riBlackmanBessel, riGaussian,
  riHermite, riLanczos, riQuadratic, riCubic, riCatrom, riHanning, riHamming
};

// How DrawFrom combines a source pixel with the destination pixel.
enum class TDrawMode {
  dmBlend,       // the source colour alpha-blended over the destination's; its alpha stays
  dmBlendSmart,  // full "over" compositing of colour and alpha
  dmMultiply,    // channel by channel multiplication
  dmOverwrite,   // the source pixel replaces the destination pixel
  dmAdd          // the (alpha-weighted) source colour added, saturating at 255
};

// Four untyped pointers, each to one source pixel (the sources of MixColors).
struct TVector4Pointer {
  const void* Data[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Class reference of TEncodedImage and its descendants (TRGBImage::StaticClass() ...).
using TEncodedImageClass = const TClassInfo*;
// Allowed result classes of the loaders; empty means every class.
using TEncodedImageClasses = std::vector<TEncodedImageClass>;
// ImageClasses<TRGBImage, TRGBAlphaImage>() is {&TRGBImage::StaticClass(), ...}.
template <class... T>
TEncodedImageClasses ImageClasses() {
  return TEncodedImageClasses{&T::StaticClass()...};
}

// ---------------------------------------------------------------------------------------------
// Image size limit

// The limit of the pixel memory of one image, in bytes, is ContentLimits().ImageByteSize
// (base/OstrelContentLimits.h). By default 4 GiB - 1: the pixel data of one image stays below
// 4 GiB, as its 32-bit Size says. A smaller value (a fuzzer's, a constrained program's) lowers
// it; a larger one is not honoured. Sizes are always computed in 64 bits.
// Width * Height * Depth * PixelSize in bytes, for sizes that a file declares. Raises
// EInvalidImageFormat "Image too large: ..." when that exceeds the limit or 4 GiB - 1.
// Readers call it with declared sizes before allocating anything.
uint64_t CheckImageByteSize(uint64_t width, uint64_t height, uint64_t depth, uint64_t pixelSize);
// The same for an image built in memory: raises EImageOutOfMemory "Out of memory: ..." instead.
uint64_t CheckImageMemorySize(uint64_t width, uint64_t height, uint64_t depth, uint64_t pixelSize);

// Pixel memory: an uninitialised block, 64-byte aligned. No huge-page advice: a huge page's
// first touch can cost several times the small pages' faults (a virtual machine whose host
// reclaims free memory backs it afresh), which a large image loaded once pays in full.
struct TPixelMemoryDeleter {
  void operator()(uint8_t* p) const noexcept;
};
using TPixelMemory = std::unique_ptr<uint8_t[], TPixelMemoryDeleter>;
// A block of `bytes` bytes (null for 0). Raises EImageOutOfMemory when the system refuses it.
TPixelMemory AllocatePixelMemory(size_t bytes);

// ---------------------------------------------------------------------------------------------
// TEncodedImage: size, URL and raw pixel memory, whatever the bytes mean

class TEncodedImage : public TObject {
  OSTREL_CLASS(TEncodedImage, TObject)
public:
  // Frees the pixels.
  ~TEncodedImage() override;

  uint32_t Width() const { return FWidth; }
  uint32_t Height() const { return FHeight; }
  // Number of layers (1 for a 2D image).
  uint32_t Depth() const { return FDepth; }
  // Where the image came from, for messages.
  const std::string& URL() const { return FURL; }
  void SetURL(std::string url) { FURL = std::move(url); }
  // The pixel memory, owned by the image; null exactly when Width, Height or Depth is 0.
  uint8_t* RawPixels() { return FRawPixels.get(); }
  const uint8_t* RawPixels() const { return FRawPixels.get(); }
  bool IsEmpty() const { return !FRawPixels; }
  // (0, 0, Width, Height).
  TRectangle Rect() const;

  // Virtual operations, in their fixed order.
  // Fills this image from a codec image (its size and pixels). Here: raises the
  // not-implemented EInternalError naming "FromCodecImage".
  virtual void FromCodecImage(const TInternalOstrelCodecImage& image);
  // Bytes of pixel data.
  virtual uint32_t Size() const = 0;
  // False here.
  virtual bool HasAlpha() const;
  // acNone here.
  virtual TAlphaChannel AlphaChannel(uint8_t alphaTolerance = DefaultAlphaTolerance) const;
  // A new image of the same class with the same size, pixels and URL.
  virtual std::unique_ptr<TEncodedImage> CreateCopy() const = 0;
  // Mirrors top and bottom in place (the first layer).
  virtual void FlipVertical() = 0;
  // A new codec image holding this image's pixels. Here: raises EImageSaveError "Cannot
  // convert to the general codecs the images of class CLASS".
  virtual std::unique_ptr<TInternalOstrelCodecImage> ToCodecImage() const;

protected:
  TEncodedImage() = default;
  // Replaces sizes and pixel memory at once (`pixels` null when a size is 0).
  void ReplacePixels(TPixelMemory pixels, uint32_t width, uint32_t height, uint32_t depth);
  // Raises EInternalError "NAME method not implemented for the image class CLASS".
  [[noreturn]] void RaiseNotImplemented(std::string_view name) const;

  uint32_t FWidth = 0, FHeight = 0, FDepth = 0;
  std::string FURL;
  TPixelMemory FRawPixels;
};

// ---------------------------------------------------------------------------------------------
// TOstrelImage: uncompressed images, an array of equally sized pixels

class TOstrelImage : public TEncodedImage {
  OSTREL_CLASS(TOstrelImage, TEncodedImage)
public:
  // Frees the pixels and sets Width, Height and Depth to 0.
  void Empty();
  // With the current sizes: nothing changes (the pixels stay). Otherwise a new uninitialised
  // block of PixelSize * W * H * D bytes replaces the pixels (none when a size is 0). Raises
  // EImageOutOfMemory (above the image size limit, or refused by the system); the image is
  // then unchanged.
  void SetSize(uint32_t width, uint32_t height, uint32_t depth = 1);
  void SetSize(const TEncodedImage& source) { SetSize(source.Width(), source.Height(), source.Depth()); }

  // Address of pixel (X, Y, Z) / of pixel (0, Y, Z); the arguments are not checked.
  void* PixelPtr(uint32_t x, uint32_t y, uint32_t z = 0) {
    return FRawPixels.get() + PixelOffset(x, y, z);
  }
  const void* PixelPtr(uint32_t x, uint32_t y, uint32_t z = 0) const {
    return FRawPixels.get() + PixelOffset(x, y, z);
  }
  void* RowPtr(uint32_t y, uint32_t z = 0) { return PixelPtr(0, y, z); }
  const void* RowPtr(uint32_t y, uint32_t z = 0) const { return PixelPtr(0, y, z); }

  // Width * Height * Depth * PixelSize.
  uint32_t Size() const override;
  std::unique_ptr<TEncodedImage> CreateCopy() const override;
  // CreateCopy typed as TOstrelImage.
  std::unique_ptr<TOstrelImage> MakeCopy() const;
  // Swaps the rows Y and Height - 1 - Y of the first layer.
  void FlipVertical() override;

  // Virtual operations of the uncompressed images, in their fixed order. Where noted, the
  // base raises the not-implemented EInternalError naming the operation.
  // The per-pixel work of DrawFrom, for a rectangle that lies inside both images and is not
  // empty (DrawFrom calls it only so). The byte pixel classes combine their own pixels with
  // every byte source class; the base copies rows between two images of exactly the same
  // class for dmBlend and dmOverwrite. Raises EImageDrawError (before changing any pixel)
  // for a pair or a mode it cannot draw.
  virtual void DrawFromCore(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                            int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode);
  // The colour of a pixel as floats (base: "GetColor").
  virtual TVector4 GetColors(uint32_t x, uint32_t y, uint32_t z = 0) const;
  // Sets a pixel from a float colour, rounded and clamped (base: "SetColor").
  virtual void SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color);
  // Bytes per pixel and colour channels per pixel of the object's class: class-level
  // values, the same for every object of a class (each pixel class states them as its
  // ClassPixelSize and ClassColorComponentsCount constants).
  virtual uint32_t PixelSize() const = 0;
  virtual uint32_t ColorComponentsCount() const = 0;
  // The same values asked of a class reference, without an object: of a pixel class or a
  // descendant of one. Raise the not-implemented EInternalError ("PixelSize",
  // "ColorComponentsCount") for a class that has none (TOstrelImage itself, the
  // GPU-compressed images).
  static uint32_t PixelSize(TEncodedImageClass imageClass);
  static uint32_t ColorComponentsCount(TEncodedImageClass imageClass);
  // Inverts the colour channels (alpha stays) (base: "InvertColors").
  virtual void InvertColors();
  // Fills every pixel of every layer (base: "Clear").
  virtual void Clear(const TVector4Byte& pixel);
  // True when every pixel equals `pixel` as the class stores it (base: "IsClear").
  virtual bool IsClear(const TVector4Byte& pixel) const;
  // New RGB := matrix * old RGB for the first layer (base: "TransformRGB").
  virtual void TransformRGB(const TMatrix3& matrix);
  // RGB := modulator(RGB) for the first layer; a null modulator does nothing (base:
  // "ModulateRGB").
  virtual void ModulateRGB(TColorModulatorByteFunc colorModulator);
  // Every channel := (second - this) * value + this. Raises EImageLerpDifferentSizes or
  // EImageLerpInvalidClasses before changing anything (base: always the latter).
  virtual void LerpWith(float value, const TOstrelImage& secondImage);
  // Writes to `outputColor` the weighted sum of the four pixels `colors` points to (a
  // class-level operation: the object's pixels are not used). Base: raises
  // EImageLerpInvalidClasses.
  virtual void MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const;
  // Copies size, pixels and URL from an image of exactly this class; the pixel classes add
  // conversions. Raises EImageAssignmentError "Cannot copy image contents from SOURCE to
  // TARGET" (the target unchanged).
  virtual void Assign(const TOstrelImage& source);
  // Fills transparent pixels' colours from nearby opaque ones (base: nothing).
  virtual void AlphaBleed(const std::string& progressTitle = "");
  // A new alpha-bled image (base: MakeCopy).
  virtual std::unique_ptr<TOstrelImage> MakeAlphaBleed(const std::string& progressTitle = "") const;

  // Soft-edged shapes blended into the first layer with `color` (components 0..1; its alpha
  // scales the coverage). Coordinates are pixel positions (pixel (I, J) is the point (I, J)),
  // Y up. Pixels outside the image are never touched. Coverage is limited to 1. Nothing is
  // drawn for a non-finite argument, a radius or width that is not positive, or a rectangle
  // whose corners share an X or a Y. The base blends through GetColors/SetColors; the byte
  // classes work on their bytes (colour bytes truncated for RGB and RGBA, the rounded grey
  // for grey and grey-alpha).
  // The ellipse of radii radiusX, radiusY around (x, y), with a soft edge.
  virtual void FillEllipse(float x, float y, float radiusX, float radiusY, const TVector4& color);
  // Its outline, `width` thick inwards; a width reaching the centre fills the ellipse.
  virtual void Ellipse(float x, float y, float radiusX, float radiusY, float width, const TVector4& color);
  // The rectangle with corners (x1, y1), (x2, y2) (either order), clamped to the image.
  virtual void FillRectangle(float x1, float y1, float x2, float y2, const TVector4& color);
  // Its outline, `width` thick inwards.
  virtual void Rectangle(float x1, float y1, float x2, float y2, float width, const TVector4& color);
  // A segment `width` thick with round caps; coinciding ends give a round dot.
  virtual void Line(float x1, float y1, float x2, float y2, float width, const TVector4& color);

  // Scales to resizeWidth x resizeHeight (0 keeps that size) with `interpolation` (see
  // TResizeInterpolation). riNearest and riBilinear do nothing when neither size changes;
  // the filters always resample. Every layer is resampled; Depth stays (an image without
  // layers gets one). A non-empty title reports progress, one step per destination row.
  // Bilinear mixes through the class's MixColors; nearest copies pixel bytes of any class;
  // the filters know the five pixel classes and their descendants, and raise the
  // not-implemented EInternalError ("Resize") for other classes. Raises EImageOutOfMemory
  // for a result above the image size limit. On any error the image is unchanged.
  void Resize(uint32_t resizeWidth, uint32_t resizeHeight,
              TResizeInterpolation interpolation = TResizeInterpolation::riBilinear,
              const std::string& progressTitle = "");
  // A new image of this class holding the first layer scaled as Resize does (one layer;
  // riNearest and riBilinear keep the URL, the filters leave it empty). This image is
  // unchanged. An image without pixels gives one of the asked size with undefined pixels.
  std::unique_ptr<TOstrelImage> MakeResized(uint32_t resizeWidth, uint32_t resizeHeight,
                                            TResizeInterpolation interpolation = TResizeInterpolation::riBilinear,
                                            const std::string& progressTitle = "") const;
  // A new image of the first layer turned by angle quarter turns clockwise (any integer;
  // taken modulo 4). 0 gives MakeCopy; otherwise one layer, URL + "[rotated]".
  std::unique_ptr<TOstrelImage> MakeRotated(int angle) const;
  // Turns in place (Assign of MakeRotated); nothing for a multiple of 4.
  void Rotate(int angle);
  // Mirrors left and right (the first layer).
  void FlipHorizontal();
  // A new one-layer image holding a copy of the rectangle (x0, y0, width, height) of the
  // first layer; URL empty. Raises EImagePosOutOfRange "x0 in MakeExtracted out of range"
  // or "y0 in MakeExtracted out of range" when it does not lie inside the image.
  std::unique_ptr<TOstrelImage> MakeExtracted(uint32_t x0, uint32_t y0, uint32_t extractWidth,
                                              uint32_t extractHeight) const;

  // Draws the rectangle (sourceX, sourceY, sourceWidth, sourceHeight) of the first layer
  // of `source` with its left-bottom pixel at (x, y) of this image's first layer,
  // combining pixels by `mode`. The rectangle is first clipped to both images; a request
  // wholly outside either does nothing. Raises EImageDrawError as DrawFromCore does.
  void DrawFrom(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode);

  // Clear with the float colour converted by Vector4ToByte.
  void Clear(const TVector4& pixel) { Clear(Vector4ToByte(pixel)); }
  // ModulateRGB with ByteColorGrayscale.
  void Grayscale();
  // Channel 0, 1, 2: the grey level into that channel, the others 0. Another channel raises
  // EInternalError "ConvertToChannelRGB: Channel must be 0, 1 or 2".
  void ConvertToChannelRGB(int channel);
  // Channel 0, 1, 2: that channel kept, the others 0. Another channel raises EInternalError
  // "StripToChannelRGB: Channel must be 0, 1 or 2".
  void StripToChannelRGB(int channel);

protected:
  TOstrelImage() = default;
  size_t PixelIndex(uint32_t x, uint32_t y, uint32_t z) const {
    return (size_t(z) * FHeight + y) * size_t(FWidth) + x;
  }
  size_t PixelOffset(uint32_t x, uint32_t y, uint32_t z) const { return PixelSize() * PixelIndex(x, y, z); }
  // The interpolation check of LerpWith: equal Width and Height, secondImage of this class
  // or a descendant; also refuses a second image with fewer layers.
  void CheckLerpWith(const TOstrelImage& secondImage) const;
  // A new uninitialised block of PixelSize * W * H * D bytes (null for a zero size).
  TPixelMemory AllocatePixels(uint32_t width, uint32_t height, uint32_t depth) const;
  // Number of pixels of all layers.
  size_t PixelCount() const { return size_t(FWidth) * FHeight * FDepth; }
};

class TRGBImage;
class TRGBAlphaImage;
class TGrayscaleImage;
class TGrayscaleAlphaImage;
class TRGBFloatImage;

// Declares the typed pixel access of a pixel class.
#define OSTREL_IMAGE_PIXELS(PixelType)                                                          \
  PixelType* Pixels() { return reinterpret_cast<PixelType*>(FRawPixels.get()); }               \
  const PixelType* Pixels() const { return reinterpret_cast<const PixelType*>(FRawPixels.get()); } \
  PixelType* PixelPtr(uint32_t x, uint32_t y, uint32_t z = 0) {                                \
    return Pixels() + PixelIndex(x, y, z);                                                     \
  }                                                                                            \
  const PixelType* PixelPtr(uint32_t x, uint32_t y, uint32_t z = 0) const {                    \
    return Pixels() + PixelIndex(x, y, z);                                                     \
  }                                                                                            \
  PixelType* RowPtr(uint32_t y, uint32_t z = 0) { return PixelPtr(0, y, z); }                  \
  const PixelType* RowPtr(uint32_t y, uint32_t z = 0) const { return PixelPtr(0, y, z); }

// Declares the drawing overrides of a byte pixel class (DrawFrom's pixel work and the five
// shapes on its own bytes).
#define OSTREL_IMAGE_DRAWING                                                                    \
  void DrawFromCore(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,          \
                    int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,                 \
                    TDrawMode mode) override;                                                   \
  void FillEllipse(float x, float y, float radiusX, float radiusY, const TVector4& color) override; \
  void Ellipse(float x, float y, float radiusX, float radiusY, float width,                     \
               const TVector4& color) override;                                                 \
  void FillRectangle(float x1, float y1, float x2, float y2, const TVector4& color) override;   \
  void Rectangle(float x1, float y1, float x2, float y2, float width, const TVector4& color) override; \
  void Line(float x1, float y1, float x2, float y2, float width, const TVector4& color) override;

// 3 bytes per pixel: red, green, blue.
class TRGBImage : public TOstrelImage {
  OSTREL_CLASS(TRGBImage, TOstrelImage)
public:
  using TPixel = TVector3Byte;
  TRGBImage() = default;
  TRGBImage(uint32_t width, uint32_t height, uint32_t depth = 1) { SetSize(width, height, depth); }
  OSTREL_IMAGE_PIXELS(TVector3Byte)
  OSTREL_IMAGE_DRAWING

  void FromCodecImage(const TInternalOstrelCodecImage& image) override;
  std::unique_ptr<TInternalOstrelCodecImage> ToCodecImage() const override;
  TVector4 GetColors(uint32_t x, uint32_t y, uint32_t z = 0) const override;
  void SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) override;
  static constexpr uint32_t ClassPixelSize = 3, ClassColorComponentsCount = 3;
  uint32_t PixelSize() const override { return ClassPixelSize; }
  uint32_t ColorComponentsCount() const override { return ClassColorComponentsCount; }
  void InvertColors() override;
  using TOstrelImage::Clear;
  void Clear(const TVector4Byte& pixel) override;
  bool IsClear(const TVector4Byte& pixel) const override;
  void TransformRGB(const TMatrix3& matrix) override;
  void ModulateRGB(TColorModulatorByteFunc colorModulator) override;
  void LerpWith(float value, const TOstrelImage& secondImage) override;
  void MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const override;
  // Also from TRGBAlphaImage (alpha dropped) and TRGBFloatImage (Vector3ToByte).
  void Assign(const TOstrelImage& source) override;

  // (R, G, B, 255); URL empty.
  std::unique_ptr<TRGBAlphaImage> ToRGBAlphaImage() const;
  // Each byte / 255; URL empty.
  std::unique_ptr<TRGBFloatImage> ToRGBFloat() const;
  // (54 R + 183 G + 19 B) shr 8; URL empty.
  std::unique_ptr<TGrayscaleImage> ToGrayscale() const;
};

// 4 bytes per pixel: red, green, blue, alpha (255 opaque).
class TRGBAlphaImage : public TOstrelImage {
  OSTREL_CLASS(TRGBAlphaImage, TOstrelImage)
public:
  using TPixel = TVector4Byte;
  TRGBAlphaImage() = default;
  TRGBAlphaImage(uint32_t width, uint32_t height, uint32_t depth = 1) { SetSize(width, height, depth); }
  OSTREL_IMAGE_PIXELS(TVector4Byte)
  OSTREL_IMAGE_DRAWING

  // The colour channels are already multiplied by alpha (the additive draw mode reads it).
  bool PremultipliedAlpha = false;

  void FromCodecImage(const TInternalOstrelCodecImage& image) override;
  bool HasAlpha() const override { return true; }
  // acBlending at the first alpha a with T < a < 255 - T, else acTest (never acNone).
  TAlphaChannel AlphaChannel(uint8_t alphaTolerance = DefaultAlphaTolerance) const override;
  std::unique_ptr<TInternalOstrelCodecImage> ToCodecImage() const override;
  TVector4 GetColors(uint32_t x, uint32_t y, uint32_t z = 0) const override;
  void SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) override;
  static constexpr uint32_t ClassPixelSize = 4, ClassColorComponentsCount = 4;
  uint32_t PixelSize() const override { return ClassPixelSize; }
  uint32_t ColorComponentsCount() const override { return ClassColorComponentsCount; }
  void InvertColors() override;
  using TOstrelImage::Clear;
  void Clear(const TVector4Byte& pixel) override;
  bool IsClear(const TVector4Byte& pixel) const override;
  void TransformRGB(const TMatrix3& matrix) override;
  void ModulateRGB(TColorModulatorByteFunc colorModulator) override;
  void LerpWith(float value, const TOstrelImage& secondImage) override;
  void MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const override;
  // Copies into this image the result of MakeAlphaBleed.
  void AlphaBleed(const std::string& progressTitle = "") override;
  // A copy whose non-opaque pixels take the colour of the nearest opaque pixel of the source
  // found along the eight axis and diagonal rays of the same layer; alpha never changes.
  // A non-empty title reports progress (one step per pixel).
  std::unique_ptr<TOstrelImage> MakeAlphaBleed(const std::string& progressTitle = "") const override;

  // TRGBImage::Assign from this image; URL + "[ToRGBImage]".
  std::unique_ptr<TRGBImage> ToRGBImage() const;
};

// 1 byte per pixel: grey.
class TGrayscaleImage : public TOstrelImage {
  OSTREL_CLASS(TGrayscaleImage, TOstrelImage)
public:
  using TPixel = uint8_t;
  TGrayscaleImage() = default;
  TGrayscaleImage(uint32_t width, uint32_t height, uint32_t depth = 1) { SetSize(width, height, depth); }
  OSTREL_IMAGE_PIXELS(uint8_t)
  OSTREL_IMAGE_DRAWING

  // The grey value is an alpha (coverage) value: changes AlphaChannel,
  // ToGrayscaleAlphaImage and drawing.
  bool TreatAsAlpha = false;
  // The colour a grey-as-alpha image stands for when drawn.
  TVector3Byte ColorWhenTreatedAsAlpha;

  void FromCodecImage(const TInternalOstrelCodecImage& image) override;
  // acNone unless TreatAsAlpha; then the alpha scan over the grey bytes.
  TAlphaChannel AlphaChannel(uint8_t alphaTolerance = DefaultAlphaTolerance) const override;
  std::unique_ptr<TInternalOstrelCodecImage> ToCodecImage() const override;
  TVector4 GetColors(uint32_t x, uint32_t y, uint32_t z = 0) const override;
  void SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) override;
  static constexpr uint32_t ClassPixelSize = 1, ClassColorComponentsCount = 1;
  uint32_t PixelSize() const override { return ClassPixelSize; }
  uint32_t ColorComponentsCount() const override { return ClassColorComponentsCount; }
  void InvertColors() override;
  using TOstrelImage::Clear;
  // The grey byte of the pixel's colour (ByteColorGrayscale), then the byte overload.
  void Clear(const TVector4Byte& pixel) override;
  bool IsClear(const TVector4Byte& pixel) const override;
  void Clear(uint8_t pixel);
  bool IsClear(uint8_t pixel) const;
  void LerpWith(float value, const TOstrelImage& secondImage) override;
  void MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const override;
  // Also from TGrayscaleAlphaImage (the grey byte) and TRGBAlphaImage (grey of R, G, B).
  void Assign(const TOstrelImage& source) override;

  // (g, 255), or (255, g) when TreatAsAlpha; URL + "[ToGrayscaleAlphaImage]".
  std::unique_ptr<TGrayscaleAlphaImage> ToGrayscaleAlphaImage() const;
};

// 2 bytes per pixel: grey, alpha.
class TGrayscaleAlphaImage : public TOstrelImage {
  OSTREL_CLASS(TGrayscaleAlphaImage, TOstrelImage)
public:
  using TPixel = TVector2Byte;
  TGrayscaleAlphaImage() = default;
  TGrayscaleAlphaImage(uint32_t width, uint32_t height, uint32_t depth = 1) { SetSize(width, height, depth); }
  OSTREL_IMAGE_PIXELS(TVector2Byte)
  OSTREL_IMAGE_DRAWING

  void FromCodecImage(const TInternalOstrelCodecImage& image) override;
  bool HasAlpha() const override { return true; }
  TAlphaChannel AlphaChannel(uint8_t alphaTolerance = DefaultAlphaTolerance) const override;
  std::unique_ptr<TInternalOstrelCodecImage> ToCodecImage() const override;
  TVector4 GetColors(uint32_t x, uint32_t y, uint32_t z = 0) const override;
  void SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) override;
  static constexpr uint32_t ClassPixelSize = 2, ClassColorComponentsCount = 2;
  uint32_t PixelSize() const override { return ClassPixelSize; }
  uint32_t ColorComponentsCount() const override { return ClassColorComponentsCount; }
  void InvertColors() override;
  using TOstrelImage::Clear;
  // (grey byte of the colour, alpha), then the TVector2Byte overload.
  void Clear(const TVector4Byte& pixel) override;
  bool IsClear(const TVector4Byte& pixel) const override;
  void Clear(const TVector2Byte& pixel);
  bool IsClear(const TVector2Byte& pixel) const;
  void LerpWith(float value, const TOstrelImage& secondImage) override;
  void MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const override;
  // Also from TRGBAlphaImage (grey of R, G, B; alpha).
  void Assign(const TOstrelImage& source) override;

  // TGrayscaleImage::Assign from this image; URL + "[ToGrayscaleImage]".
  std::unique_ptr<TGrayscaleImage> ToGrayscaleImage() const;
};

// 12 bytes per pixel: red, green, blue as 32-bit floats (any value; nominally 0..1).
class TRGBFloatImage : public TOstrelImage {
  OSTREL_CLASS(TRGBFloatImage, TOstrelImage)
public:
  using TPixel = TVector3;
  TRGBFloatImage() = default;
  TRGBFloatImage(uint32_t width, uint32_t height, uint32_t depth = 1) { SetSize(width, height, depth); }
  OSTREL_IMAGE_PIXELS(TVector3)

  TVector4 GetColors(uint32_t x, uint32_t y, uint32_t z = 0) const override;
  void SetColors(uint32_t x, uint32_t y, uint32_t z, const TVector4& color) override;
  static constexpr uint32_t ClassPixelSize = 12, ClassColorComponentsCount = 3;
  uint32_t PixelSize() const override { return ClassPixelSize; }
  uint32_t ColorComponentsCount() const override { return ClassColorComponentsCount; }
  // Each channel := 1 - value when that is above 0, else 0.
  void InvertColors() override;
  using TOstrelImage::Clear;
  // The pixel's RGB by Vector3FromByte, then the TVector3 overload.
  void Clear(const TVector4Byte& pixel) override;
  bool IsClear(const TVector4Byte& pixel) const override;
  void Clear(const TVector3& pixel);
  // Compares the 12 bytes of every pixel exactly.
  bool IsClear(const TVector3& pixel) const;
  void LerpWith(float value, const TOstrelImage& secondImage) override;
  void MixColors(void* outputColor, const TVector4& weights, const TVector4Pointer& colors) const override;

  // TRGBImage::Assign from this image (Vector3ToByte); the same URL.
  std::unique_ptr<TRGBImage> ToRGBImage() const;
};

#undef OSTREL_IMAGE_PIXELS
#undef OSTREL_IMAGE_DRAWING

// ---------------------------------------------------------------------------------------------
// GPU-compressed images (bodies in OstrelGPUCompressed.cpp)

// The block compressions that graphics hardware decodes itself, in this fixed order.
enum class TTextureCompression {
  tcDxt1_RGB, tcDxt1_RGBA, tcDxt3, tcDxt5,
  tcPvrtc1_4bpp_RGB, tcPvrtc1_2bpp_RGB, tcPvrtc1_4bpp_RGBA, tcPvrtc1_2bpp_RGBA,
  tcPvrtc2_4bpp, tcPvrtc2_2bpp,
  tcATITC_RGB, tcATITC_RGBA_ExplicitAlpha, tcATITC_RGBA_InterpolatedAlpha,
  tcETC1,
  tcASTC_4x4_RGBA, tcASTC_5x4_RGBA, tcASTC_5x5_RGBA, tcASTC_6x5_RGBA, tcASTC_6x6_RGBA,
  tcASTC_8x5_RGBA, tcASTC_8x6_RGBA, tcASTC_8x8_RGBA, tcASTC_10x5_RGBA, tcASTC_10x6_RGBA,
  tcASTC_10x8_RGBA, tcASTC_10x10_RGBA, tcASTC_12x10_RGBA, tcASTC_12x12_RGBA,
  tcASTC_4x4_SRGB8_ALPHA8, tcASTC_5x4_SRGB8_ALPHA8, tcASTC_5x5_SRGB8_ALPHA8,
  tcASTC_6x5_SRGB8_ALPHA8, tcASTC_6x6_SRGB8_ALPHA8, tcASTC_8x5_SRGB8_ALPHA8,
  tcASTC_8x6_SRGB8_ALPHA8, tcASTC_8x8_SRGB8_ALPHA8, tcASTC_10x5_SRGB8_ALPHA8,
  tcASTC_10x6_SRGB8_ALPHA8, tcASTC_10x8_SRGB8_ALPHA8, tcASTC_10x10_SRGB8_ALPHA8,
  tcASTC_12x10_SRGB8_ALPHA8, tcASTC_12x12_SRGB8_ALPHA8,
};
inline constexpr size_t TextureCompressionCount = 42;

// One row of the compression table.
struct TTextureCompressionInfo {
  // The value's name without "tc" ("DXT1_RGB", "ASTC_12x12_SRGB8_ALPHA8").
  std::string_view Name;
  // The OpenGL texture loader refuses such textures whose sizes are not powers of two.
  bool RequiresPowerOf2;
  TAlphaChannel AlphaChannel;
  // The container that stores textures of this compression: ".dds" or ".ktx".
  std::string_view FileExtension;
};
// The table, indexed by TTextureCompression.
extern const std::array<TTextureCompressionInfo, TextureCompressionCount> TextureCompressionInfos;
inline const TTextureCompressionInfo& TextureCompressionInfo(TTextureCompression c) {
  return TextureCompressionInfos[static_cast<size_t>(c)];
}
// The table's Name of `c`.
std::string_view TextureCompressionToString(TTextureCompression c);
// The first value whose Name equals `s` ignoring ASCII case. Raises Exception "Invalid
// texture compression name \"S\"" (S as given) when none does.
TTextureCompression StringToTextureCompression(std::string_view s);
// Bytes of data of a W x H x D image in compression `c`, computed in 64 bits (UINT64_MAX
// when even that overflows); the limit is not applied here.
uint64_t GPUCompressedDataSize(uint32_t width, uint32_t height, uint32_t depth, TTextureCompression c);
// GPUCompressedDataSize for sizes that a file declares. Raises EInvalidImageFormat "Image too
// large: ..." when that exceeds the image size limit.
uint64_t CheckCompressedImageByteSize(uint32_t width, uint32_t height, uint32_t depth, TTextureCompression c);

class TGPUCompressedImage;
// Decompresses into a new image that the caller owns; raises ECannotDecompressTexture.
using TDecompressTextureFunction = std::unique_ptr<TOstrelImage> (*)(const TGPUCompressedImage& image);
// The decompressor that Decompress calls: null at start; the OpenGL layer installs its own
// when a window opens.
extern TDecompressTextureFunction DecompressTextureHook;

// Data compressed for the GPU, kept exactly as the GPU expects it: block row after block
// row, the bottom row of blocks first (once flipped to the engine's order), layers after
// each other.
class TGPUCompressedImage : public TEncodedImage {
  OSTREL_CLASS(TGPUCompressedImage, TEncodedImage)
public:
  // An image of the given sizes and compression holding GPUCompressedDataSize
  // uninitialised bytes (none, and Size 0, when a size is 0). Raises EImageOutOfMemory "Out
  // of memory: ..." when that exceeds the image size limit, before allocating (readers refuse
  // such declared sizes first with CheckCompressedImageByteSize).
  TGPUCompressedImage(uint32_t width, uint32_t height, uint32_t depth, TTextureCompression compression);

  TTextureCompression Compression() const { return FCompression; }
  // Bytes of data.
  uint32_t Size() const override { return FDataSize; }
  // The table's alpha of the compression is not acNone.
  bool HasAlpha() const override;
  // The table's alpha of the compression (the tolerance is not used).
  TAlphaChannel AlphaChannel(uint8_t alphaTolerance = DefaultAlphaTolerance) const override;
  // Same sizes, compression, data and URL.
  std::unique_ptr<TEncodedImage> CreateCopy() const override;
  std::unique_ptr<TGPUCompressedImage> MakeCopy() const;
  // Mirrors top and bottom of every layer at the block level for the DXT compressions
  // (heights that are multiples of 4, or 1, 2, 3); other heights log the warning "S3TC"
  // "Cannot flip image compressed with S3TC when image height is not a multiple of 4 (or 1,
  // 2, 3). Image height is H" and keep the data. Other compressions stay as they are.
  void FlipVertical() override;
  // Reads Size() bytes of data stored with the top row first and keeps them in the engine's
  // order: what ReadBuffer and then FlipVertical give (warning included), in one pass over
  // the memory. Raises the stream's EReadError.
  void ReadFlipped(TStream& stream);
  // DecompressTextureHook's result for this image (the caller owns it). Raises
  // ECannotDecompressTexture "Cannot decompress GPU-compressed texture: no decompressor
  // initialized" when no hook is installed; the hook's errors pass.
  std::unique_ptr<TOstrelImage> Decompress() const;

protected:
  TTextureCompression FCompression = TTextureCompression::tcDxt1_RGB;
  uint32_t FDataSize = 0;
};

// True when imageClass is, or descends from, one of the entries (false for an empty list).
bool ClassInImageClasses(TEncodedImageClass imageClass, const TEncodedImageClasses& imageClasses);

// ---------------------------------------------------------------------------------------------
// RGBE colour encoding (shared exponent, as in Radiance files)

// (R, G, B) * f and the exponent + 128, f = mantissa * 256 / max; (0, 0, 0, 0) when the
// largest component is within 0.0001 of 0 or its exponent is below -128; (255, 255, 255,
// 255) above 127.
TVector4Byte Vector3ToRGBE(const TVector3& color);
// (R, G, B) * 2^(E - 128) / 256; (0, 0, 0) when E is 0.
TVector3 Vector3FromRGBE(const TVector4Byte& pixel);

// ---------------------------------------------------------------------------------------------
// The image format registry

// Classes a reader produces by itself / a writer accepts by itself.
enum class TImageLoadHandledClasses { lcRGB, lcRGB_RGBA, lcG_GA_RGB_RGBA, lcG_GA_RGB_RGBA_GPUCompressed, lcRGB_RGBFloat };
enum class TImageSaveHandledClasses { scRGB, scG_GA_RGB_RGBA, scG_GA_RGB_RGBA_GPUCompressed, scRGB_RGBFloat };

// A reader: takes a readable stream at the start of the file and the allowed classes;
// returns a new image owned by the caller; raises on failure.
using TImageLoadFunc = std::unique_ptr<TEncodedImage> (*)(TStream& stream,
                                                          const TEncodedImageClasses& allowedImageClasses);
// A writer: writes the image to the stream; raises on failure.
using TImageSaveFunc = void (*)(const TEncodedImage& image, TStream& stream);
// Guesses the class the reader would produce (null: no guess); leaves the stream at 0.
using TImageDetectClassFunc = TEncodedImageClass (*)(TStream& stream);

// One row of the registry.
struct TImageFormatInfo {
  std::string_view FormatName;
  uint8_t MimeTypesCount;
  // Entries 0 .. MimeTypesCount - 1; entry 0 is the preferred one.
  std::array<std::string_view, 6> MimeTypes;
  uint8_t ExtsCount;
  // Lower case, without the dot.
  std::array<std::string_view, 3> Exts;
  TImageLoadFunc Load;  // null: no reader
  TImageLoadHandledClasses LoadedClasses;
  TImageSaveFunc Save;  // null: no writer
  TImageSaveHandledClasses SavedClasses;
  TImageDetectClassFunc DetectClass;  // null: no guess
};

// A row index of the registry, 0 .. ImageFormatsCount - 1.
using TImageFormat = int32_t;
inline constexpr TImageFormat ImageFormatsCount = 16;
// The registry: PNG, BMP, PPM, JPEG, GIF, TGA, XPM, PSD, PCX, PNM, DDS, KTX, RGBE, IPLab,
// TIFF, JPEG 2000, in this order. Constant.
extern const std::array<TImageFormatInfo, ImageFormatsCount> ImageFormatInfos;

// The first row (from 0) holding exactly this MIME type (case-sensitive), skipping rows
// without a reader (onlyLoadable) or without a writer (onlySaveable).
bool FindImageFormatByMimeType(std::string_view mimeType, bool onlyLoadable, bool onlySaveable,
                               TImageFormat& format);
bool IsImageMimeType(std::string_view mimeType, bool onlyLoadable, bool onlySaveable);
// Adds "." + every extension -> the row's first MIME type to UriMimeExtensions (replacing).
void RegisterImageMimeTypes();
// True for an empty list, else ClassInImageClasses.
bool IsImageClassAllowed(TEncodedImageClass imageClass, const TEncodedImageClasses& allowedImageClasses);
// "all" for an empty list, else the class names joined by ", ".
std::string ImageClassesToStr(const TEncodedImageClasses& allowedImageClasses);
// "required class [" + ImageClassesToStr + "]".
std::string RequiredClassesText(const TEncodedImageClasses& allowedImageClasses);
// From the PNG signature, IHDR colour type and a tRNS chunk: TGrayscaleImage,
// TGrayscaleAlphaImage, TRGBImage, TRGBAlphaImage or null (palette, not a PNG). Only a
// stream read error escapes; the stream is back at position 0 afterwards.
TEncodedImageClass DetectPngImageClass(TStream& stream);
// TRGBImage, without reading.
TEncodedImageClass DetectJpegImageClass(TStream& stream);
// "All Files" (*), "All Images" (every pattern below; the default filter), then one filter
// "NAME (*.ext, ...)" per loadable / saveable format. Owned by the module; made on first use.
const TFileFilterList& LoadImageFileFilters();
const TFileFilterList& SaveImageFileFilters();

// ---------------------------------------------------------------------------------------------
// Loading and saving

enum class TLoadImageOption { liFlipVertically };
using TLoadImageOptions = TEnumSet<TLoadImageOption>;

// May replace the URL of an image about to be loaded.
using TLoadImageEvent = TMethod<void(std::string& ImageUrl)>;

// Listeners added with Add and removed by value (Remove of an absent one does nothing).
class TLoadImageEventList : public TList<TLoadImageEvent> {
public:
  // Every listener in order; each sees the URL as the previous one left it.
  void Execute(std::string& imageUrl) const;
};
// The global list (made at start-up or on first use).
TLoadImageEventList& LoadImageEvents();
// The URL after LoadImageEvents.Execute.
std::string ApplyLoadImageEvents(std::string_view url);

// The core: the row's reader and the conversions that give an allowed class (then
// FlipVertical with liFlipVertically). Raises EImageFormatNotSupported "Can't load image
// format \"NAME\"" for a row without reader, EUnableToLoadImage when no allowed class can
// be given, the reader's own errors unchanged. A failed load leaves nothing behind.
std::unique_ptr<TEncodedImage> LoadEncodedImage(TStream& stream, TImageFormat format,
                                                const TEncodedImageClasses& allowedImageClasses = {},
                                                TLoadImageOptions options = {});
// By MIME type; an unknown one raises EImageFormatNotSupported "Unrecognized image MIME
// type: \"MIME\"".
std::unique_ptr<TEncodedImage> LoadEncodedImage(TStream& stream, std::string_view mimeType,
                                                const TEncodedImageClasses& allowedImageClasses = {},
                                                TLoadImageOptions options = {});
// By URL: load events, Download, the MIME road; the image's URL is the URL after the events.
// Load errors (EImageLoadError, EImageFormatNotSupported, EReadError) get the prefix "Error
// loading image from URL \"URL\": "; download errors pass unchanged. Profiled as "Loading
// \"URL\" (OstrelImages)".
std::unique_ptr<TEncodedImage> LoadEncodedImage(std::string_view url,
                                                const TEncodedImageClasses& allowedImageClasses,
                                                TLoadImageOptions options = {});
std::unique_ptr<TEncodedImage> LoadEncodedImage(std::string_view url, TLoadImageOptions options = {});

// The same, refusing GPU-compressed results with EImageLoadError "... is compressed for GPU,
// cannot load it to uncompressed format. You can only render such image.".
std::unique_ptr<TOstrelImage> LoadImage(TStream& stream, std::string_view mimeType,
                                        const TEncodedImageClasses& allowedImageClasses = {});
std::unique_ptr<TOstrelImage> LoadImage(std::string_view url,
                                        const TEncodedImageClasses& allowedImageClasses = {});
// The URL form with `options`, then Resize(resizeWidth, resizeHeight, interpolation) of the
// result without progress (0 keeps that size).
std::unique_ptr<TOstrelImage> LoadImage(std::string_view url, const TEncodedImageClasses& allowedImageClasses,
                                        uint32_t resizeWidth, uint32_t resizeHeight,
                                        TResizeInterpolation interpolation = TResizeInterpolation::riBilinear,
                                        TLoadImageOptions options = {});

// Only the rectangle `part` (bottom row 0) of the image at `url`, for formats that can
// decode a part of an image without decoding all of it (JPEG, except CMYK files): a
// TRGBImage of part's size whose pixels are those of the same rectangle of
// LoadImage(url, {TRGBImage}), made without decoding the rows below the rectangle or the
// columns far beside it. Null for other formats and for rectangles not inside the image.
// The URL road and the errors are LoadImage's.
std::unique_ptr<TOstrelImage> LoadImagePart(std::string_view url, const TRectangle& part);

// Takes the rows of an image while its reader decodes them (LoadImageInRows), on the
// decoding thread.
class TImageRowsReceiver {
public:
  virtual ~TImageRowsReceiver() = default;
  // The image's class and size, once the reader knows them; false declines (the reader then
  // makes the whole image as LoadImage does).
  virtual bool BeginRows(const TClassInfo& imageClass, uint32_t width, uint32_t height) = 0;
  // Image rows [bottom, bottom + rows->Height()) (row 0 at the bottom) in an image of the
  // class and width begun, handed over; the image's top rows (the file's first) come first.
  virtual void TakeRows(std::unique_ptr<TOstrelImage> rows, uint32_t bottom) = 0;
  // A band taken before and done with, for the reader to fill again instead of making a new
  // one (its pages are in place already), or null. The reader uses it when its class, width
  // and height are those of the next band, and drops it otherwise.
  virtual std::unique_ptr<TOstrelImage> ReusedRows() { return nullptr; }
};

// LoadImage(url, allowedImageClasses), handing the rows to `receiver` `bandRows` at a time
// as they are decoded, where the reader can (a PNG file held in memory whose pixels need no
// transform, read to its own class; a JPEG file, not CMYK, read to TRGBImage): then the
// result is null, and no whole image is made.
// Otherwise the whole image, as LoadImage gives it; a read that began handing rows out and
// then had to go the usual way (unusual data) gives the whole image too, and the rows given
// are to be dropped. The URL road and the errors are LoadImage's.
std::unique_ptr<TOstrelImage> LoadImageInRows(std::string_view url, const TEncodedImageClasses& allowedImageClasses,
                                              TImageRowsReceiver& receiver, uint32_t bandRows);

// TRGBImage -> ToRGBAlphaImage, TGrayscaleImage -> ToGrayscaleAlphaImage (the old image
// freed); an image with alpha stays. Raises EInternalError "ImageAddAlphaVar not possible
// for this image class: CLASS" when the result has no alpha.
void ImageAddAlphaVar(std::unique_ptr<TEncodedImage>& image);
void ImageAddAlphaVar(std::unique_ptr<TOstrelImage>& image);
// TRGBAlphaImage -> ToRGBImage, TGrayscaleAlphaImage -> ToGrayscaleImage. Raises
// EInternalError "ImageStripAlphaVar not possible for this image class: CLASS" when the
// result still has alpha.
void ImageStripAlphaVar(std::unique_ptr<TEncodedImage>& image);
void ImageStripAlphaVar(std::unique_ptr<TOstrelImage>& image);

// The core writer dispatch: the row's writer with the image, or a temporary TRGBImage for a
// TRGBFloatImage. Raises EImageSaveError "Saving image class CLASS not implemented" for a
// row without writer, "Saving image not possible: Cannot save image class CLASS to this
// format" for a class the row refuses, and the writer's errors.
void SaveImage(const TEncodedImage& image, TImageFormat format, TStream& stream);
// By the URL's MIME type. Raises EImageSaveError "Unknown image MIME type ..." for a MIME
// type of no writable format. Writer and class are checked, and the whole file is encoded,
// before the target is opened; then it is saved by the safe-save road (files/OstrelSafeSave.h),
// which keeps the old file wherever it can and raises EImageSaveError "Cannot save image
// "NAME": REASON" when writing fails.
void SaveImage(const TEncodedImage& image, std::string_view url);

// ---------------------------------------------------------------------------------------------
// Module state

// Registers the MIME types, builds the two filter lists, writes the codecs' start-up log
// line and creates the load-event list.
void InitializeOstrelImages();
// Frees the filter lists and the load-event list (a later use makes them again).
void FinalizeOstrelImages();

}  // namespace ostrel
