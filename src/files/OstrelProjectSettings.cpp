/*
 * Keeps a registry of named warm-up handlers and provides the one for "image_ui", which creates an
 * image holder and gives it a URL. The holder comes from hooks that another part of the program
 * installs, so they must be set before that handler runs.
 */
#include "files/OstrelProjectSettings.h"

#include <memory>

namespace ostrel {

namespace {

std::unique_ptr<TWarmupCacheFormatList>& Registry() {
  static std::unique_ptr<TWarmupCacheFormatList> r;
  return r;
}

TUIImageHolderHooks& Hooks() {
  static TUIImageHolderHooks h;
  return h;
}

}  // namespace

void TWarmupCacheFormatList::RegisterFormat(const std::string& name,
                                            const TWarmupCacheFormatEvent& event) {
  auto* f = new TWarmupCacheFormat();
  f->Name = name;
  f->Event = event;
  Add(f);
}

TWarmupCacheFormat* TWarmupCacheFormatList::FindFormat(std::string_view name) const {
  for (TWarmupCacheFormat* f : *this)
    if (f->Name == name) return f;
  return nullptr;
}

TWarmupCacheFormatList& WarmupCacheFormats() {
  auto& r = Registry();
  // Built on first use, and again after finalization has reset it, each time with "image_ui"
  // registered.
  if (!r) {
    r = std::make_unique<TWarmupCacheFormatList>();
    r->RegisterFormat("image_ui", TWarmupCacheFormatEvent::Make(&WarmupCacheImageUi));
  }
  return *r;
}

// Returns the hooks replaced, so that a caller can put them back later.
TUIImageHolderHooks SetUIImageHolderHooks(TUIImageHolderHooks hooks) {
  TUIImageHolderHooks previous = std::move(Hooks());
  Hooks() = std::move(hooks);
  return previous;
}

void WarmupCacheImageUi(TWarmupCache* cache, TDOMElement element, const std::string& baseUrl) {
  std::string url = element.AttributeURLRequired("url", baseUrl);
  const TUIImageHolderHooks& hooks = Hooks();
  // Both hooks are required; this is checked before anything is created.
  if (!hooks.Create || !hooks.SetUrl)
    throw Exception("No user-interface image holder is available to warm up \"" + url + "\"");
  TObject* holder = hooks.Create();
  // Added before the URL is set, so the cache already lists the holder if SetUrl raises.
  cache->OwnedObjects.Add(holder);
  hooks.SetUrl(holder, url);
}

void InitializeOstrelProjectSettings() { WarmupCacheFormats(); }

void FinalizeOstrelProjectSettings() {
  Registry().reset();
  Hooks() = TUIImageHolderHooks();
}

}  // namespace ostrel
