// Texture images loaded once and shared: LoadTextureImage reads a texture (a composite DDS
// or KTX file through TCompositeImage, anything else through the image loader into one of
// TextureImageClasses), and TTexturesVideosCache hands the same image to every user of a
// URL with reference counts, keeping a composite's container alongside the image it hands
// out. The cache derives from the video cache, so one object caches textures and videos.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImages.h"
#include "images/OstrelVideos.h"

namespace ostrel {

// Log the reference changes of the texture cache (categories "++" and "--"). Default false.
extern bool TextureCacheLogging;

// Loads a texture. When TCompositeImage::MatchesURL accepts the URL (DDS, KTX), the file is
// read into a new composite with `options`, which stops owning its first image; that image
// is returned (unchanged: a TGPUCompressedImage for compressed data) and `composite`
// receives the container. Otherwise the image is loaded by URL into one of
// TextureImageClasses with `options` and `composite` receives null. The caller owns both.
// Loader exceptions pass on (nothing is left behind); a composite file without any image
// raises EInvalidCompositeImage "Composite image \"URL\" holds no image".
std::unique_ptr<TEncodedImage> LoadTextureImage(std::string_view url, TLoadImageOptions options,
                                                std::unique_ptr<TCompositeImage>& composite);

// The texture and video cache: entries keyed on the exact URL (case-sensitive) together with
// the load options; every requester gets the same objects; released by object identity.
// Not thread-safe (main thread).
class TTexturesVideosCache : public TVideosCache {
  OSTREL_CLASS(TTexturesVideosCache, TVideosCache)
public:
  // One cached texture: the entry owns the image and the composite (which does not own the
  // image).
  struct TCachedTexture {
    uint32_t References = 0;
    std::string URL;
    TLoadImageOptions LoadOptions;
    std::unique_ptr<TEncodedImage> Image;
    std::unique_ptr<TCompositeImage> Composite;
    TAlphaChannel AlphaChannel = TAlphaChannel::acNone;
  };

  TTexturesVideosCache() = default;
  // Frees the cached textures, then the videos.
  ~TTexturesVideosCache() override;

  // The cached image of (url, options) with one more reference, or a new one from
  // LoadTextureImage with References 1 and its alpha channel detected at tolerance 5.
  // `composite` receives the stored composite (null when none), `alphaChannel` the stored
  // alpha channel; the cache keeps ownership. Load failures pass on and cache nothing. With
  // TextureCacheLogging logs "Texture image URL: N" (category "++"), for a new entry with
  // the alpha-channel note.
  TEncodedImage* TextureImage_IncReference(const std::string& url, TLoadImageOptions options,
                                           TCompositeImage*& composite, TAlphaChannel& alphaChannel);
  // Releases one reference to `image` (found by identity) and sets both variables to null;
  // the last release frees the image, then the composite, and runs CheckEmpty. Raises
  // EInternalError "... TTexturesVideosCache.TextureImage_DecReference: no reference found
  // for texture image 0x..." for an image the cache does not hold (the cache and the
  // variables unchanged). With TextureCacheLogging logs "Texture image URL: N" (category
  // "--") with the remaining count.
  void TextureImage_DecReference(TEncodedImage*& image, TCompositeImage*& composite);

  // True when no video and no texture is cached.
  bool Empty() const override;

  // The texture entries, in the order they were added (read-only view).
  const TObjectList<TCachedTexture>& CachedTextures() const { return FCachedTextures; }

private:
  TObjectList<TCachedTexture> FCachedTextures;
};

}  // namespace ostrel
