// TCompositeImage: the container of the images of one DDS or KTX file, its cube-map side
// mapping, loading and saving by MIME type, and the conversions that the viewer uses
// (flattening volumes, decompressing GPU data). The format handlers are in
// OstrelImagesDds.cpp and OstrelImagesKtx.cpp.
#include "images/OstrelCompositeImage.h"

#include "images/OstrelImagesInternal.h"

#include <cstring>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriMime.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

constexpr std::string_view DdsMimeType = "image/x-dds";
constexpr std::string_view KtxMimeType = "image/ktx";

// Engine side i <-> DDS side SideMapping[i]; the table is its own inverse.
constexpr int SideMapping[6] = {0, 1, 3, 2, 4, 5};

// The URL MIME table knows the image extensions only once they are registered (the central
// start-up does it; tests and tools may not have run it).
std::string ImageUrlMimeType(std::string_view url) {
  if (!UriMimeExtensions().ContainsKey(".dds")) RegisterImageMimeTypes();
  return UrlMimeType(url);
}

[[noreturn]] void RaiseUnknownMimeType(std::string_view mimeType) {
  throw EInvalidCompositeImage("Cannot recognize composite image MIME type: " + std::string(mimeType));
}

// Refuses the MIME types SaveToStream cannot write.
void CheckSaveMimeType(std::string_view mimeType) {
  if (mimeType == KtxMimeType) throw EInvalidCompositeImage("Cannot save to the KTX format now");
  if (mimeType != DdsMimeType) RaiseUnknownMimeType(mimeType);
}

}  // namespace

bool TCompositeImage::AutomaticCompression = false;
TTextureCompression TCompositeImage::AutomaticCompressionType = TTextureCompression::tcDxt1_RGB;

TCompositeImage::TDDSCubeMapSide TCompositeImage::ToDDSSide(TCubeMapSide side) {
  return static_cast<TDDSCubeMapSide>(SideMapping[static_cast<int>(side)]);
}

TCubeMapSide TCompositeImage::FromDDSSide(TDDSCubeMapSide side) {
  return static_cast<TCubeMapSide>(SideMapping[static_cast<int>(side)]);
}

TCompositeImage::TCompositeImage() = default;

TCompositeImage::~TCompositeImage() { Close(); }

TCubeMapSides TCompositeImage::CubeMapSides() const {
  TCubeMapSides result;
  for (int i = 0; i < 6; ++i) {
    const auto side = static_cast<TDDSCubeMapSide>(i);
    if (FCubeMapSides.Contains(side)) result.Include(FromDDSSide(side));
  }
  return result;
}

void TCompositeImage::SetCubeMapSides(TCubeMapSides sides) {
  TDDSCubeMapSides result;
  for (int i = 0; i < 6; ++i) {
    const auto side = static_cast<TCubeMapSide>(i);
    if (sides.Contains(side)) result.Include(ToDDSSide(side));
  }
  FCubeMapSides = result;
}

void TCompositeImage::Close() {
  for (int64_t i = 0; i < FImages.Count(); ++i) {
    if (i != 0 || FOwnsFirstImage) delete FImages[i];
    FImages[i] = nullptr;
  }
  FImages.Clear();
}

TEncodedImage* TCompositeImage::CubeMapImage(TCubeMapSide side, uint32_t level) const {
  const int64_t p = SideMapping[static_cast<int>(side)];
  return FMipmaps ? FImages[p * int64_t(FMipmapsCount) + level] : FImages[p];
}

void TCompositeImage::LoadFromStream(TStream& stream, std::string_view url, std::string_view mimeType,
                                     TLoadImageOptions options) {
  Close();
  // Every load starts from an empty layout, whatever an earlier load of this composite left:
  // a reader sets only what its file says. The images about to be read are all the
  // composite's, whoever took an earlier first one.
  FOwnsFirstImage = true;
  FWidth = FHeight = 0;
  FCompositeType = TCompositeType::ctTexture;
  FMipmaps = false;
  FMipmapsCount = 1;
  FCubeMapSides = TDDSCubeMapSides();
  FDepth = 1;
  if (options.Contains(TLoadImageOption::liFlipVertically))
    LogWarning("ImageTexture.flipVertically for DDS/KTX not implemented yet, the image will be inverted");
  const std::string mime = mimeType.empty() ? ImageUrlMimeType(url) : std::string(mimeType);
  std::unique_ptr<TCompositeFormatHandler> handler;
  if (mime == DdsMimeType)
    handler = std::make_unique<TDDSHandler>(*this);
  else if (mime == KtxMimeType)
    handler = std::make_unique<TKTXHandler>(*this);
  else
    RaiseUnknownMimeType(mime);
  handler->LoadFromStream(stream, url);
}

void TCompositeImage::LoadFromFile(std::string_view url, TLoadImageOptions options) {
  const std::string finalUrl = ApplyLoadImageEvents(url);
  std::string downloadedMime;
  std::unique_ptr<TStream> stream =
      Download(finalUrl, TStreamOptions{TStreamOption::soForceMemoryStream}, downloadedMime);
  LoadFromStream(*stream, finalUrl, "", options);
}

void TCompositeImage::SaveToStream(TStream& stream, std::string_view mimeType) {
  CheckSaveMimeType(mimeType);
  TDDSHandler(*this).SaveToStream(stream);
}

void TCompositeImage::SaveToFile(std::string_view url) {
  const std::string mime = images_internal::SaveTargetMimeType(url);
  // Refuse before the target is opened (and so truncated).
  CheckSaveMimeType(mime);
  TDDSHandler(*this).CheckSaveable();
  images_internal::SaveImageUrlSafely(url, [&](TStream& stream) { SaveToStream(stream, mime); });
}

bool TCompositeImage::MatchesURL(std::string_view url) {
  const std::string mime = ImageUrlMimeType(ApplyLoadImageEvents(url));
  return mime == DdsMimeType || mime == KtxMimeType;
}

void TCompositeImage::Flatten3d() {
  if (FCompositeType != TCompositeType::ctVolume || FDepth <= 1) return;
  std::vector<std::unique_ptr<TOstrelImage>> slices;
  for (TEncodedImage* entry : FImages) {
    auto* image = dynamic_cast<TOstrelImage*>(entry);
    if (!image)
      throw Exception(Format("Cannot do Flatten3d on this image class: %s", entry ? entry->ClassName() : "nil"));
    const TClassInfo& cls = image->ClassInfo();
    const size_t sliceBytes = size_t(image->Width()) * image->Height() * image->PixelSize();
    for (uint32_t z = 0; z < image->Depth(); ++z) {
      std::unique_ptr<TObject> created(cls.Create ? cls.Create(nullptr) : nullptr);
      auto* slice = dynamic_cast<TOstrelImage*>(created.get());
      if (!slice) throw Exception(Format("Cannot do Flatten3d on this image class: %s", image->ClassName()));
      slices.emplace_back(slice);
      created.release();
      slice->SetSize(image->Width(), image->Height(), 1);
      if (sliceBytes) std::memcpy(slice->RawPixels(), image->PixelPtr(0, 0, z), sliceBytes);
      slice->SetURL(image->URL());
    }
  }
  Close();
  for (std::unique_ptr<TOstrelImage>& slice : slices) FImages.Add(slice.release());
  // The slices are new images of the composite, also the first one.
  FOwnsFirstImage = true;
}

void TCompositeImage::DecompressTexture() {
  for (int64_t i = 0; i < FImages.Count(); ++i) {
    auto* compressed = dynamic_cast<TGPUCompressedImage*>(FImages[i]);
    if (!compressed) continue;
    std::unique_ptr<TOstrelImage> image = compressed->Decompress();
    if (i != 0 || FOwnsFirstImage) delete compressed;
    FImages[i] = image.release();
    // A decompressed first image is the composite's own.
    if (i == 0) FOwnsFirstImage = true;
  }
}

// ---------------------------------------------------------------------------------------------
// TCompositeFormatHandler

void TCompositeFormatHandler::LoadFromStream(TStream&, std::string_view) {}

void TCompositeFormatHandler::SaveToStream(TStream&) {}

void TCompositeFormatHandler::RequireBytes(TStream& stream, uint64_t bytes, std::string_view what) {
  if (bytes == 0) return;
  int64_t left;
  try {
    left = stream.Size() - stream.Position();
  } catch (const Exception&) {
    return;  // a stream without a size: the reads themselves will tell
  }
  if (left < 0) left = 0;
  if (bytes > uint64_t(left))
    throw EReadError(Format("%s needs %u bytes, only %d bytes are left", what, bytes, left));
}

void TCompositeFormatHandler::RequireBytes(TStream& stream, uint64_t bytes, uint32_t width, uint32_t height,
                                           uint32_t depth) {
  if (bytes == 0) return;
  RequireBytes(stream, bytes, Format("image data of %u x %u x %u", width, height, depth));
}

}  // namespace ostrel
