// The warm-up of scenes named in a project's warm-up cache: each "scene" element loads its
// model through the global node cache into a scene that the warm-up cache keeps, so that a
// later scene of the same URL is a cache hit, and prepares its rendering resources when a
// rendering context exists. Main thread.
#pragma once

#include <string>

#include "files/OstrelProjectSettings.h"
#include "scene/OstrelScene.h"

namespace ostrel {

// A scene showing a graph of the node cache: it holds the cache's reference to its root
// node, given back when it is freed.
class TSceneFromCache : public TOstrelScene {
  OSTREL_CLASS(TSceneFromCache, TOstrelScene)
public:
  explicit TSceneFromCache(TComponent* Owner) : TOstrelScene(Owner) {}
  // Unloads the graph, then gives the root back to the node cache.
  ~TSceneFromCache() override;
  // Takes a reference to the cached graph of `Url` (loading it first, inside the profiler
  // entry "Loading "URL" (warming up cache)", when the cache does not hold it) and shows it
  // without owning it. Loading errors pass on; the scene is then unchanged.
  void LoadFromCache(const std::string& Url);
  TX3DRootNode* CachedRootNode() const { return FCachedRoot; }

private:
  TX3DRootNode* FCachedRoot = nullptr;
};

// The "scene" handler: the element's "url" (resolved against `BaseUrl`) is loaded into a new
// TSceneFromCache owned by the cache and named "SceneCache" followed by its number among the
// cache's scenes (from 1); with a rendering context, a temporary viewport prepares it (clones,
// background, box, screen effects). A missing attribute or a model that cannot be loaded is
// the warning (category "Warmup") "Cannot warm up the scene "URL": MESSAGE", and the warm-up
// goes on with the next element.
void WarmupCacheScene(TWarmupCache* Cache, TDOMElement Element, const std::string& BaseUrl);

}  // namespace ostrel
