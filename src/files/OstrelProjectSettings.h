// The warm-up cache of a project's settings: resources named in the settings document are
// loaded in advance, so that their first use does not stall. Each kind of warm-up entry is
// an element name with a handler that loads that kind of resource and keeps it alive in the
// cache. The kind "image_ui" (user-interface images) is registered here; other subsystems
// register theirs (the renderer a "scene" kind).
//
// The user-interface image holder (TOstrelImagePersistent) belongs to the window layer; the
// "image_ui" handler reaches it through TUIImageHolderHooks, which that layer installs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

// What handlers load into: the objects they create are owned here, so that what they
// loaded stays loaded as long as the cache exists.
class TWarmupCache : public TComponent {
  OSTREL_CLASS(TWarmupCache, TComponent)
public:
  explicit TWarmupCache(TComponent* owner) : TComponent(owner) {}
  // The kept objects (owned; freed with the cache, in reverse order).
  TObjectList<TObject> OwnedObjects;
};

// Loads the resource an element names. `baseUrl` is the settings document's URL.
using TWarmupCacheFormatEvent =
    TMethod<void(TWarmupCache* Cache, TDOMElement Element, const std::string& BaseUrl)>;

// One kind of warm-up entry.
class TWarmupCacheFormat : public TObject {
  OSTREL_CLASS(TWarmupCacheFormat, TObject)
public:
  std::string Name;  // the element name
  TWarmupCacheFormatEvent Event;
};

// The registered kinds, in registration order (owned).
class TWarmupCacheFormatList : public TObjectList<TWarmupCacheFormat> {
public:
  // Appends a kind.
  void RegisterFormat(const std::string& name, const TWarmupCacheFormatEvent& event);
  // The kind named exactly `name`, null when none.
  TWarmupCacheFormat* FindFormat(std::string_view name) const;
};

// The registry, created on first use with the kind "image_ui".
TWarmupCacheFormatList& WarmupCacheFormats();

// The services of the user-interface image holder used by "image_ui".
struct TUIImageHolderHooks {
  // TOstrelImagePersistent.Create without owner: a new holder without an image, owned by
  // the caller.
  std::function<TObject*()> Create;
  // Sets the holder's URL, which loads the image and keeps it while the holder exists.
  std::function<void(TObject* Holder, const std::string& Url)> SetUrl;
};
// Installs the hooks (the window layer does, at its start); returns the previous ones.
TUIImageHolderHooks SetUIImageHolderHooks(TUIImageHolderHooks hooks);

// The "image_ui" handler: reads the required URL attribute "url" resolved against the base
// URL (EDOMAttributeMissing "Missing required (URL) attribute "url" on element "E""),
// creates a holder, puts it into the cache's kept objects and sets its URL (the image's
// loading errors pass). Raises Exception "No user-interface image holder is available to
// warm up \"URL\"" when the window layer has not installed the hooks.
void WarmupCacheImageUi(TWarmupCache* cache, TDOMElement element, const std::string& baseUrl);

// Creates the registry (it is also created on first use).
void InitializeOstrelProjectSettings();
// Frees the registry and removes the holder hooks.
void FinalizeOstrelProjectSettings();

}  // namespace ostrel
