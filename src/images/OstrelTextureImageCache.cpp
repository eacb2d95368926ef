/*
 * Loads textures and shares them by reference count. A request searches the entry list from the
 * start: a hit raises that entry's count, while a miss loads the image and adds the entry only
 * once it is complete, so a loader that throws leaves the list as it was. Users receive raw
 * pointers and give them back to the release method, which looks only at the image's address, so
 * each successful request needs one matching release.
 */
#include "images/OstrelTextureImageCache.h"

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

bool TextureCacheLogging = false;

std::unique_ptr<TEncodedImage> LoadTextureImage(std::string_view url, TLoadImageOptions options,
                                                std::unique_ptr<TCompositeImage>& composite) {
  // Cleared first, so a plain image or a throw leaves null here, not the caller's earlier
  // container.
  composite.reset();
  if (!TCompositeImage::MatchesURL(url))
    return LoadEncodedImage(url, TextureImageClasses(), options);

  auto result = std::make_unique<TCompositeImage>();
  result->LoadFromFile(url, options);
  if (result->Images().Count() == 0)
    throw EInvalidCompositeImage(Format("Composite image \"%s\" holds no image", UrlForDisplay(url)));
  // Must precede the next line: otherwise the composite and the unique_ptr would both free the
  // first image.
  result->SetOwnsFirstImage(false);
  std::unique_ptr<TEncodedImage> image(result->Images()[0]);
  composite = std::move(result);
  return image;
}

namespace {
// The note of a new entry's log line about its alpha channel.
std::string AlphaChannelNote(TAlphaChannel alphaChannel) {
  if (alphaChannel == TAlphaChannel::acNone) return {};
  return std::string(". Detected as simple yes/no (\"test\") alpha channel: ") +
         (alphaChannel == TAlphaChannel::acTest ? "True" : "False");
}
}  // namespace

// Entries go whatever their count, so pointers still held by users dangle afterwards.
TTexturesVideosCache::~TTexturesVideosCache() { FCachedTextures.Clear(); }

TEncodedImage* TTexturesVideosCache::TextureImage_IncReference(const std::string& url,
                                                               TLoadImageOptions options,
                                                               TCompositeImage*& composite,
                                                               TAlphaChannel& alphaChannel) {
  for (TCachedTexture* c : FCachedTextures) {
    // The same URL with other options misses and gets its own entry and image.
    if (c->URL == url && c->LoadOptions == options) {
      ++c->References;
      if (TextureCacheLogging)
        LogLine("++", Format("Texture image %s: %d", UrlForDisplay(url), c->References));
      composite = c->Composite.get();
      alphaChannel = c->AlphaChannel;
      return c->Image.get();
    }
  }

  auto entry = std::make_unique<TCachedTexture>();
  entry->Image = LoadTextureImage(url, options, entry->Composite);
  entry->References = 1;
  entry->URL = url;
  entry->LoadOptions = options;
  // Detected once per entry; hits reuse the stored value.
  entry->AlphaChannel = entry->Image->AlphaChannel(DefaultAlphaTolerance);
  TCachedTexture* c = entry.get();
  FCachedTextures.Add(entry.release());

  if (TextureCacheLogging)
    LogLine("++", Format("Texture image %s: %d", UrlForDisplay(url), 1) + AlphaChannelNote(c->AlphaChannel));
  composite = c->Composite.get();
  alphaChannel = c->AlphaChannel;
  return c->Image.get();
}

void TTexturesVideosCache::TextureImage_DecReference(TEncodedImage*& image, TCompositeImage*& composite) {
  for (int64_t i = 0; i < FCachedTextures.Count(); ++i) {
    TCachedTexture* c = FCachedTextures[i];
    if (c->Image.get() != image) continue;
    if (TextureCacheLogging)
      LogLine("--", Format("Texture image %s: %d", UrlForDisplay(c->URL), c->References - 1));
    image = nullptr;
    composite = nullptr;
    // With References 2 the log shows 1 and the entry stays; with 1 it shows 0 and the entry goes.
    // CheckEmpty follows Delete so that Empty() no longer counts this entry.
    if (c->References == 1) {
      // The composite does not own the image: the image goes first, then its container.
      c->Image.reset();
      c->Composite.reset();
      FCachedTextures.Delete(i);
      CheckEmpty();
    } else {
      --c->References;
    }
    return;
  }
  // A null image also ends here, since no entry holds one; releasing the same variable twice
  // therefore raises.
  throw EInternalError(
      Format("TTexturesVideosCache.TextureImage_DecReference: no reference found for texture image %s",
             PointerToStr(image)));
}

bool TTexturesVideosCache::Empty() const { return TVideosCache::Empty() && FCachedTextures.Count() == 0; }

}  // namespace ostrel
