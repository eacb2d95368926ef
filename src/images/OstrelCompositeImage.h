// Composite images: one DDS or KTX file holding several images (the mipmap levels of a
// texture, the sides of a cube map with their levels, the slices of a volume), the base of
// their per-format readers and writers, and the DDS (read and write) and KTX (read) handlers.
//
// Layout of Images (what readers produce, the writer expects and every user relies on):
// - ctTexture: one image, or MipmapsCount levels, full size first, each next level with
//   width and height halved (integer division, never below 1);
// - ctCubeMap: for each side present, in DDS order (+X, -X, +Y, -Y, +Z, -Z), its image or
//   its MipmapsCount levels;
// - ctVolume: one image of Depth slices, or MipmapsCount levels halving width, height and
//   depth (never below 1).
// Every entry is one of the pixel classes or a TGPUCompressedImage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "images/OstrelImages.h"

namespace ostrel {

// A composite file that cannot be read (or a MIME type that names no composite format).
OSTREL_DECLARE_EXCEPTION(EInvalidCompositeImage, EInvalidImageFormat);
OSTREL_DECLARE_EXCEPTION(EInvalidDDS, EInvalidCompositeImage);
OSTREL_DECLARE_EXCEPTION(EInvalidKTX, EInvalidCompositeImage);

enum class TCompositeType { ctTexture, ctCubeMap, ctVolume };
// "Texture", "CubeMap", "Volume", indexed by TCompositeType.
inline constexpr std::array<std::string_view, 3> CompositeTypeNames = {"Texture", "CubeMap", "Volume"};

// Cube-map sides in the engine's (and OpenGL's) naming.
enum class TCubeMapSide { csPositiveX, csNegativeX, csPositiveY, csNegativeY, csPositiveZ, csNegativeZ };
using TCubeMapSides = TEnumSet<TCubeMapSide>;

class TCompositeImage : public TObject {
  OSTREL_CLASS(TCompositeImage, TObject)
public:
  // Cube-map sides in the order and naming of the DDS file.
  enum class TDDSCubeMapSide { dcsPositiveX, dcsNegativeX, dcsPositiveY, dcsNegativeY, dcsPositiveZ, dcsNegativeZ };
  using TDDSCubeMapSides = TEnumSet<TDDSCubeMapSide>;
  // The side mapping (its own inverse): the two Y sides are exchanged, the others keep
  // their place.
  static TDDSCubeMapSide ToDDSSide(TCubeMapSide side);
  static TCubeMapSide FromDDSSide(TDDSCubeMapSide side);

  // Read by the DDS reader for a DX10 file whose DXGI format is 0 (unknown): when true, the
  // data is taken as AutomaticCompressionType. False and tcDxt1_RGB at start.
  static bool AutomaticCompression;
  static TTextureCompression AutomaticCompressionType;

  // Empty: no images, ctTexture, no mipmaps, all sizes 0, OwnsFirstImage true.
  TCompositeImage();
  // Close, then the list goes.
  ~TCompositeImage() override;

  // The images in the layout above. The list itself frees nothing: the composite frees its
  // entries in Close (entry 0 only when OwnsFirstImage). An image added here belongs to the
  // composite. A bad index raises EListError.
  TList<TEncodedImage*>& Images() { return FImages; }
  const TList<TEncodedImage*>& Images() const { return FImages; }

  // Size of the first (largest) image.
  uint32_t Width() const { return FWidth; }
  void SetWidth(uint32_t value) { FWidth = value; }
  uint32_t Height() const { return FHeight; }
  void SetHeight(uint32_t value) { FHeight = value; }
  TCompositeType CompositeType() const { return FCompositeType; }
  void SetCompositeType(TCompositeType value) { FCompositeType = value; }
  // Each texture, side or volume is followed by its smaller levels.
  bool Mipmaps() const { return FMipmaps; }
  void SetMipmaps(bool value) { FMipmaps = value; }
  // Levels per texture, side or volume (1 when there are none).
  uint32_t MipmapsCount() const { return FMipmapsCount; }
  void SetMipmapsCount(uint32_t value) { FMipmapsCount = value; }
  // The sides present in a cube map, in the engine's naming (converted through the mapping).
  TCubeMapSides CubeMapSides() const;
  void SetCubeMapSides(TCubeMapSides sides);
  // The same in DDS naming, as stored.
  TDDSCubeMapSides DDSCubeMapSides() const { return FCubeMapSides; }
  void SetDDSCubeMapSides(TDDSCubeMapSides sides) { FCubeMapSides = sides; }
  // Slices of a volume, 1 otherwise.
  uint32_t Depth() const { return FDepth; }
  void SetDepth(uint32_t value) { FDepth = value; }
  // When false, the composite never frees Images entry 0 (a caller has taken it). A new
  // load makes it true again: the images it reads are the composite's.
  bool OwnsFirstImage() const { return FOwnsFirstImage; }
  void SetOwnsFirstImage(bool value) { FOwnsFirstImage = value; }

  // Frees every entry (entry 0 only when OwnsFirstImage) and empties the list; the other
  // fields keep their values.
  void Close();
  // The image of a side and level of a complete cube map: Images[p * MipmapsCount + level]
  // with Mipmaps, else Images[p] (level ignored), p being the side's DDS position. Raises
  // EListError past the end of the list.
  TEncodedImage* CubeMapImage(TCubeMapSide side, uint32_t level = 0) const;

  // Close, then reads the stream as "image/x-dds" or "image/ktx" (an empty mimeType: the
  // URL's), starting from an empty layout (sizes 0, ctTexture, no mipmaps, MipmapsCount 1, no
  // cube-map sides, Depth 1, OwnsFirstImage true) that the reader fills in. Any other MIME type raises EInvalidCompositeImage "Cannot recognize composite
  // image MIME type: MIME". liFlipVertically only logs the warning "ImageTexture.flipVertically
  // for DDS/KTX not implemented yet, the image will be inverted". The readers raise EInvalidDDS
  // and EInvalidKTX; images read before a failure stay in Images.
  void LoadFromStream(TStream& stream, std::string_view url, std::string_view mimeType,
                      TLoadImageOptions options = {});
  // The URL after the load events, downloaded into memory, then LoadFromStream with the
  // URL's MIME type. Download errors pass unchanged.
  void LoadFromFile(std::string_view url, TLoadImageOptions options = {});
  // Writes "image/x-dds". "image/ktx" raises EInvalidCompositeImage "Cannot save to the KTX
  // format now", any other type "Cannot recognize composite image MIME type: MIME"; the DDS
  // writer's refusals come before anything is written.
  void SaveToStream(TStream& stream, std::string_view mimeType);
  // SaveToStream with the URL's MIME type (load events are not applied), saved to the URL by
  // the safe-save road (files/OstrelSafeSave.h): refusals of the MIME type and of the images
  // come before the target is opened, and a failure to write raises EImageSaveError "Cannot
  // save image "NAME": REASON" with the old file kept wherever the road allows.
  void SaveToFile(std::string_view url);
  // After the load events, the URL's MIME type is "image/x-dds" or "image/ktx".
  static bool MatchesURL(std::string_view url);

  // For a volume of Depth above 1: replaces every entry by its 2D slices (depth 1, in slice
  // order), entry after entry; type, Depth and the mipmap fields stay. Raises Exception
  // "Cannot do Flatten3d on this image class: CLASS" for an entry that is not uncompressed,
  // leaving the composite unchanged. Does nothing for other composites.
  void Flatten3d();
  // Replaces every GPU-compressed entry by its Decompress result (the compressed one is
  // freed). On an error the entries before the failing one are decompressed, it and those
  // after it unchanged.
  void DecompressTexture();

private:
  TList<TEncodedImage*> FImages;
  uint32_t FWidth = 0, FHeight = 0;
  TCompositeType FCompositeType = TCompositeType::ctTexture;
  bool FMipmaps = false;
  uint32_t FMipmapsCount = 0;
  TDDSCubeMapSides FCubeMapSides;
  uint32_t FDepth = 0;
  bool FOwnsFirstImage = true;
};

// The base of the readers and writers of one composite format. A handler serves one call
// and is freed right after it; it does not own the composite.
class TCompositeFormatHandler : public TObject {
  OSTREL_CLASS(TCompositeFormatHandler, TObject)
public:
  explicit TCompositeFormatHandler(TCompositeImage& composite) : FComposite(composite) {}
  TCompositeImage& Composite() const { return FComposite; }
  uint32_t Width() const { return FComposite.Width(); }
  void SetWidth(uint32_t value) { FComposite.SetWidth(value); }
  uint32_t Height() const { return FComposite.Height(); }
  void SetHeight(uint32_t value) { FComposite.SetHeight(value); }
  uint32_t Depth() const { return FComposite.Depth(); }
  void SetDepth(uint32_t value) { FComposite.SetDepth(value); }
  TList<TEncodedImage*>& Images() const { return FComposite.Images(); }

  // Reads a file into the composite (here: nothing). `url` is for the images and messages.
  virtual void LoadFromStream(TStream& stream, std::string_view url);
  // Writes the composite (here: nothing).
  virtual void SaveToStream(TStream& stream);

protected:
  // Raises EReadError "WHAT needs N bytes, only M bytes are left" when the stream holds
  // fewer than `bytes` bytes after its position (streams that cannot tell their size are not
  // checked). Readers call it before allocating what a header announces.
  static void RequireBytes(TStream& stream, uint64_t bytes, std::string_view what);
  // The same with WHAT "image data of W x H x D".
  static void RequireBytes(TStream& stream, uint64_t bytes, uint32_t width, uint32_t height, uint32_t depth);
  TCompositeImage& FComposite;
};

// DDS files: textures with mipmaps, cube maps with any subset of sides, volumes; pixels by
// bit masks (RGB, RGBA, luminance, luminance with alpha, alpha only), S3TC, ATC and PVRTC1
// data by FourCC, and the DX10 header with DXGI format 28 (R8G8B8A8).
class TDDSHandler : public TCompositeFormatHandler {
  OSTREL_CLASS(TDDSHandler, TCompositeFormatHandler)
public:
  using TCompositeFormatHandler::TCompositeFormatHandler;
  // Raises EInvalidDDS: "Read error: ..." for data that ends early (also when the header's
  // sizes need more bytes than are left, before allocating), "Wrong DDS file: ..." for a
  // failed header or pixel-format check, and the unsupported-format messages. Sizes above
  // the image size limit raise EInvalidDDS "Image too large: ...". Warnings never stop it.
  void LoadFromStream(TStream& stream, std::string_view url) override;
  // Writes the magic, the 124-byte header and every image (rows top first, compressed data
  // flipped back). Raises, before writing anything: EListError for an empty composite,
  // Exception "Cannot save image class CLASS to DDS file" / "Unable to save image class
  // CLASS to DDS image" for the first image's class, EImageSaveError "When saving DDS:
  // Cannot save to DDS with compression NAME", and EImageSaveError "When saving DDS: ..."
  // when the images do not follow the composite's layout or differ in class or compression.
  void SaveToStream(TStream& stream) override;
  // The refusals of SaveToStream, without writing.
  void CheckSaveable() const;
};

// KTX 1.1 files: the first mipmap level of the first face, and every element of a 2D array;
// uncompressed 8-bit luminance, RG, RGB(A), BGR(A), 16-bit red and 32-bit float red, and the
// compressions of the table; the "KTXorientation" key.
class TKTXHandler : public TCompositeFormatHandler {
  OSTREL_CLASS(TKTXHandler, TCompositeFormatHandler)
public:
  using TCompositeFormatHandler::TCompositeFormatHandler;
  // Raises EInvalidKTX: "Read error: ..." for data that ends early (also when the header's
  // sizes need more bytes than are left, before allocating), "Invalid KTX file: ..." for a
  // key/value entry that does not fit its block, and the reader's own messages ("Invalid
  // KTX file header", "Invalid KTX endianess", unsupported data types and compressions).
  void LoadFromStream(TStream& stream, std::string_view url) override;

  // The header words, in the machine's byte order once read.
  struct TKTXHeader {
    uint8_t FileId[12];
    uint32_t Endianness, GlType, GlTypeSize, GlFormat, GlInternalFormat, GlBaseInternalFormat;
    uint32_t Width, Height, Depth, NumberOfArrayElements, NumberOfFaces, NumberOfMipmapLevels;
    uint32_t BytesOfKeyValueData;
  };
  const TKTXHeader& Header() const { return FHeader; }
  // The file was written in the other byte order.
  bool SwapEndianness() const { return FSwapEndianness; }
  // Stored rows run from the top down / stored slices from the front to the back.
  bool RowsTopToBottom() const { return FRowsTopToBottom; }
  bool SlicesFrontToBack() const { return FSlicesFrontToBack; }

private:
  void ReadKeyValues(TStream& stream);
  void ApplyOrientation(const std::string& value);
  std::unique_ptr<TEncodedImage> ReadImage(TStream& stream);
  TKTXHeader FHeader{};
  bool FSwapEndianness = false, FRowsTopToBottom = false, FSlicesFrontToBack = false;
};

}  // namespace ostrel
