// The Texturing3D component's behaviour: the volumes of the 3D textures (glued from 2D
// textures, read from a composite DDS/KTX volume through X3DCache, or given in the file) and
// the matrices of the 3D texture transforms.
#include <algorithm>
#include <cstring>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// The 3D texture base

TAbstractTexture3DNode::~TAbstractTexture3DNode() { FreeTextureData(); }

// Loading happens here on first use, so the call can be slow once. Null means that the load gave
// no image, and such a load also counts as done, so asking again does not retry it. The node keeps
// the image, and FreeTextureData gives it up.
TEncodedImage* TAbstractTexture3DNode::GetTextureImage() {
  SetTextureLoaded(true);
  return FTextureImage;
}

TCompositeImage* TAbstractTexture3DNode::GetTextureComposite() {
  SetTextureLoaded(true);
  return FTextureComposite;
}

// A repeated value returns at once, so the volume is neither loaded twice nor freed twice.
// FTextureLoaded is set last, also after a load that ended early with a warning. A new try
// therefore needs SetTextureLoaded(false) before SetTextureLoaded(true).
void TAbstractTexture3DNode::SetTextureLoaded(bool value) {
  if (value == FTextureLoaded) return;
  if (value) {
    bool wasCacheUsed = false;
    // The loaders set the alpha channel just when they succeed. Without this reset, a failed load
    // would keep the value of the volume that was there before.
    FAlphaChannelData = TAlphaChannel::acNone;
    LoadTextureData(wasCacheUsed);
    // The cache is remembered so that FreeTextureData returns the image to the place it came from.
    // An image the node made itself leaves the pointer null.
    if (wasCacheUsed && FTextureImage) FTextureCache = &X3DCache();
  } else {
    FreeTextureData();
  }
  FTextureLoaded = value;
}

void TAbstractTexture3DNode::FreeTextureData() {
  // The exchange passes the cache on and clears the field in one step. If it stayed set, a later
  // image made by the node itself would be released to the cache.
  x3dnodes::ReleaseTextureImage(std::exchange(FTextureCache, nullptr), FTextureImage, FTextureComposite);
}

// ---------------------------------------------------------------------------------------------
// ComposedTexture3D

void TComposedTexture3DNode::LoadTextureData(bool& wasCacheUsed) {
  // The volume gets one layer for each item of the list. A single unusable slice ends the load
  // without a volume, since the image and alpha fields are written after the loop has accepted
  // them all.
  wasCacheUsed = false;
  const TMFNode& items = *FdTexture;
  if (items.Count() == 0) {
    LogWarning("X3D", "ComposedTexture3D has no textures");
    return;
  }
  // Collects the strongest alpha channel of the slices: the lambda raises it with std::max, so it
  // depends on the order of the TAlphaChannel values.
  TAlphaChannel alpha = TAlphaChannel::acNone;
  // The uncompressed image of slice i, or null (warned when the item is no 2D texture or its
  // image is GPU-compressed).
  const auto slice = [&](int64_t i) -> const TOstrelImage* {
    auto* texture = dynamic_cast<TAbstractTexture2DNode*>(items.Items(i));
    if (!texture) {
      LogWarningFmt("X3D", "ComposedTexture3D slice %d is not a valid 2D texture node", {i});
      return nullptr;
    }
    const TEncodedImage* image = texture->GetTextureImage();
    if (!image || image->IsEmpty()) return nullptr;
    // Gluing needs plain pixels reachable through PixelPtr. This test is also what makes the
    // static_cast at the end of the lambda valid.
    if (!image->Is<TOstrelImage>()) {
      LogWarningFmt("X3D",
                    "ComposedTexture3D slice %d is a GPU-compressed texture, not allowed (we need to be able to glue 2D "
                    "textures for 3D texture)",
                    {i});
      return nullptr;
    }
    alpha = std::max(alpha, texture->AlphaChannelData());
    return static_cast<const TOstrelImage*>(image);
  };

  // The first slice decides the width, height and image class that the others must match.
  const TOstrelImage* first = slice(0);
  if (!first) return;
  std::unique_ptr<TOstrelImage> volume;
  try {
    // The copy is made for its class. Slice 0 is copied in again after SetSize, so nothing depends
    // on the old pixels surviving the change of depth.
    volume = first->MakeCopy();
    // The count is clamped before it is narrowed: 2^32 + 1 items would otherwise wrap to a depth
    // of 1.
    volume->SetSize(first->Width(), first->Height(), static_cast<uint32_t>(std::min<int64_t>(items.Count(), UINT32_MAX)));
  } catch (const Exception& e) {
    LogWarningFmt("X3D", "ComposedTexture3D cannot hold %d slices of %d x %d: %s",
                  {items.Count(), first->Width(), first->Height(), e.Message()});
    return;
  }
  // Bytes of one layer, computed in size_t from the first factor on. With 4 x 4 pixels of 3 bytes
  // it is 48, the amount copied for each slice.
  const size_t layerBytes = size_t(first->Width()) * first->Height() * first->PixelSize();
  std::memcpy(volume->PixelPtr(0, 0, 0), first->PixelPtr(0, 0, 0), layerBytes);
  for (int64_t i = 1; i < items.Count(); ++i) {
    const TOstrelImage* image = slice(i);
    if (!image) return;
    // This has to come before the memcpy, whose length was computed from the first slice: a
    // smaller image would be read past its end. Comparing the class info demands the same exact
    // class, so pixel layouts cannot mix.
    if (image->Width() != first->Width() || image->Height() != first->Height() ||
        &image->ClassInfo() != &first->ClassInfo()) {
      LogWarningFmt("X3D",
                    "ComposedTexture3D slice %d doesn't have matching size/type (%d x %d of %s), all slices must have "
                    "the same size/type (first slice had %d x %d of %s)",
                    {i, image->Width(), image->Height(), image->ClassName(), first->Width(), first->Height(),
                     first->ClassName()});
      return;
    }
    std::memcpy(volume->PixelPtr(0, 0, static_cast<uint32_t>(i)), image->PixelPtr(0, 0, 0), layerBytes);
  }
  FAlphaChannelData = alpha;
  FTextureImage = volume.release();
}

// ---------------------------------------------------------------------------------------------
// ImageTexture3D

void TImageTexture3DNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
}

// The URLs are tried in order and the first that gives a volume wins. One that fails to load or
// holds something else is warned about and skipped; when none fits, the image fields are left as
// they were.
void TImageTexture3DNode::LoadTextureData(bool& wasCacheUsed) {
  wasCacheUsed = false;
  const TOstrelStringList& items = FdUrl->Items();
  for (int64_t i = 0; i < items.Count(); ++i) {
    // Starts as the raw item so that the warning still has a URL to show when PathFromBaseUrl
    // itself throws.
    std::string fullUrl = items[i];
    TEncodedImage* image = nullptr;
    TCompositeImage* composite = nullptr;
    TAlphaChannel alpha = TAlphaChannel::acNone;
    try {
      fullUrl = PathFromBaseUrl(items[i]);
      // From here this method holds a cache reference. It must either end up in the node's fields
      // or be released at the end of the loop body.
      image = X3DCache().TextureImage_IncReference(fullUrl, {}, composite, alpha);
    } catch (const Exception& e) {
      LogWarningFmt("X3D", "Error when loading ImageTexture3D file \"%s\": %s", {UrlForDisplay(fullUrl), e.Message()});
      continue;
    }
    if (composite && composite->CompositeType() == TCompositeType::ctVolume) {
      FTextureImage = image;
      FTextureComposite = composite;
      FAlphaChannelData = alpha;
      // Tells SetTextureLoaded to remember the cache, so that the reference taken above is
      // returned by FreeTextureData.
      wasCacheUsed = true;
      return;
    }
    if (composite)
      LogWarningFmt("X3D", "Composite image \"%s\" given for ImageTexture3D doesn't describe a volume (3d) texture",
                    {UrlForDisplay(fullUrl)});
    else
      LogWarningFmt("X3D", "Only composite formats (DDS, KTX...) are supported for ImageTexture3D node, but URL is \"%s\"",
                    {UrlForDisplay(fullUrl)});
    // A refused image has still been counted in the cache, so its reference is given back before
    // the next URL is tried.
    x3dnodes::ReleaseTextureImage(&X3DCache(), image, composite);
  }
}

// ---------------------------------------------------------------------------------------------
// PixelTexture3D

namespace {

// Sets the pixels of `image` from `items` (one per pixel, the first component in the highest
// of its low bytes), `components` bytes each.
void FillFromIntegers(TOstrelImage& image, const int32_t* items, uint32_t components) {
  uint8_t* out = image.RawPixels();
  const size_t count = size_t(image.Width()) * image.Height() * image.Depth();
  // The caller must have checked that `items` holds this many values, as nothing here tests it.
  for (size_t k = 0; k < count; ++k) {
    const uint32_t value = static_cast<uint32_t>(items[k]);
    // With 3 components the shifts are 16, 8 and 0, so 0xFF8000 gives the bytes FF, 80, 00. The
    // value is unsigned, so a negative item shifts like any other bit pattern.
    for (uint32_t c = 0; c < components; ++c) *out++ = static_cast<uint8_t>(value >> (8 * (components - 1 - c)));
  }
}

}  // namespace

void TPixelTexture3DNode::LoadTextureData(bool& wasCacheUsed) {
  wasCacheUsed = false;
  const auto& items = FdImage->Items();
  if (items.Count() < 4) {
    LogWarning("X3D", "PixelTexture3D.image has too few items (must have at least 4)");
    return;
  }
  const int64_t components = items[0], width = items[1], height = items[2], depth = items[3];
  if (width < 0 || height < 0 || depth < 0) {
    LogWarningFmt("X3D", "PixelTexture3D.image has invalid size %d x %d x %d (none may be negative)",
                  {width, height, depth});
    return;
  }
  // Each size is below 2^31: the product fits in 128 bits, and anything above the image limit
  // (a few GiB) is refused before it is compared with the items.
  const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * uint64_t(height) * uint64_t(depth);
  // A component count outside 1..4 is measured as 1 byte here, so that it gets through to the
  // switch below, which handles 0 and reports the rest.
  const uint64_t pixelSize = components >= 1 && components <= 4 ? uint64_t(components) : 1;
  // The second test holds whatever the content limit is set to: 1024 x 1024 x 1024 pixels of 4
  // bytes are 2^32 bytes and are refused. It also keeps `pixels` small enough for the 64-bit casts
  // in the next warning.
  if (pixels * pixelSize > ContentLimits().ImageByteSize || pixels * pixelSize >= UINT32_MAX) {
    LogWarningFmt("X3D", "PixelTexture3D.image of %d x %d x %d is above the image size limit (%d bytes)",
                  {width, height, depth, int64_t(std::min<uint64_t>(ContentLimits().ImageByteSize, UINT32_MAX))});
    return;
  }
  // The first four items are the header, so a 2 x 2 x 2 volume needs 12 items. Surplus items are
  // ignored.
  if (static_cast<unsigned __int128>(items.Count()) < 4 + pixels) {
    LogWarningFmt("X3D",
                  "PixelTexture3D.image has too few items, must have at least %d (= 4 + Width * Height * Depth = 4 + %d "
                  "* %d * %d)",
                  {int64_t(4 + static_cast<uint64_t>(pixels)), width, height, depth});
    return;
  }
  std::unique_ptr<TOstrelImage> image;
  switch (components) {
    // No components means no image, which is accepted without a warning.
    case 0: return;
    case 1: image = std::make_unique<TGrayscaleImage>(); break;
    case 2: image = std::make_unique<TGrayscaleAlphaImage>(); break;
    case 3: image = std::make_unique<TRGBImage>(); break;
    case 4: image = std::make_unique<TRGBAlphaImage>(); break;
    default:
      LogWarning("X3D", "PixelTexture3D.image has invalid components count (must be between 0..4)");
      return;
  }
  try {
    image->SetSize(uint32_t(width), uint32_t(height), uint32_t(depth));
  } catch (const Exception& e) {
    LogWarningFmt("X3D", "PixelTexture3D.image of %d x %d x %d cannot be made: %s", {width, height, depth, e.Message()});
    return;
  }
  FillFromIntegers(*image, items.L() + 4, uint32_t(components));
  // Has to be read before release(), which leaves `image` empty.
  FAlphaChannelData = image->AlphaChannel(DefaultAlphaTolerance);
  FTextureImage = image.release();
}

// ---------------------------------------------------------------------------------------------
// Texture transforms

TMatrix4 TTextureTransform3DNode::TransformMatrix() const {
  const TVector3 center = FdCenter->Value();
  const TVector4 rotation = FdRotation->Value();
  // Read from the right: the center moves to the origin, then scaling and rotation act, then the
  // center moves back together with the translation. With center (1, 0, 0), scale 2 and nothing
  // else, the point (2, 0, 0) becomes 1, then 2, then 3 on X, while the center stays in place.
  return MakeTranslationMatrix(FdTranslation->Value() + center) *
         MakeRotationMatrix(rotation.Data[3], TVector3(rotation.Data[0], rotation.Data[1], rotation.Data[2])) *
         MakeScalingMatrix(FdScale->Value()) * MakeTranslationMatrix(-center);
}

}  // namespace ostrel
