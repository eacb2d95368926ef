/*
 * Fills a warm-up cache with scenes whose graphs come from the global node cache. WarmupCacheScene
 * loads a URL into a new TSceneFromCache, hands that to the warm-up cache and then, if a context
 * is open, prepares it for rendering. The scene holds a node-cache reference, which its destructor
 * returns.
 */
#include "scene/OstrelSceneWarmup.h"

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelTimeUtils.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelViewport.h"
#include "x3d/X3DNodesCache.h"

namespace ostrel {

TSceneFromCache::~TSceneFromCache() {
  if (!FCachedRoot) return;
  // The scene lets go of the graph first, as the nodes may not outlive the reference given back
  // next.
  Load(nullptr, false);
  X3DCache().FreeNode(FCachedRoot);
}

void TSceneFromCache::LoadFromCache(const std::string& Url) {
  TX3DNodesCache& cache = X3DCache();
  TX3DRootNode* root = nullptr;
  if (cache.HasCachedNode(Url)) {
    root = cache.LoadNode(Url);
  } else {
    const TProfilerScope profile("Loading \"" + UrlForDisplay(Url) + "\" (warming up cache)");
    root = cache.LoadNode(Url);
  }
  // The new reference is taken before the old one is freed, so reloading the same URL does not let
  // the graph go in between.
  TX3DRootNode* old = FCachedRoot;
  FCachedRoot = root;
  Load(root, false);
  if (old) cache.FreeNode(old);
}

namespace {

int64_t CachedScenesCount(const TWarmupCache& cache) {
  int64_t count = 0;
  for (int64_t i = 0; i < cache.ComponentCount(); ++i)
    if (cache.Components(i)->InheritsFrom(TSceneFromCache::StaticClass())) ++count;
  return count;
}

}  // namespace

void WarmupCacheScene(TWarmupCache* Cache, TDOMElement Element, const std::string& BaseUrl) {
  std::string url;
  try {
    url = Element.AttributeURLRequired("url", BaseUrl);
    auto scene = std::make_unique<TSceneFromCache>(nullptr);
    scene->LoadFromCache(url);
    // The new scene is not in the cache yet, hence the + 1: after two others it becomes
    // SceneCache3.
    scene->SetNameProperty("SceneCache" + std::to_string(CachedScenesCount(*Cache) + 1));
    Cache->InsertComponent(scene.get());
    TSceneFromCache* kept = scene.release();
    TOstrelApplicationProperties* properties = ApplicationProperties(false);
    if (!GLFeatures || !properties || !properties->IsGLContextOpen()) return;
    // The viewport's own preparation needs a container of known size, which a warm-up has
    // not: the scene is prepared in the temporary viewport's world with its parameters.
    TOstrelViewport viewport(nullptr);
    viewport.Items()->Add(kept);
    try {
      kept->PrepareResources({TPrepareResourcesOption::prRenderClones, TPrepareResourcesOption::prBackground,
                              TPrepareResourcesOption::prBoundingBox, TPrepareResourcesOption::prScreenEffects},
                             false, viewport.FillPrepareParams());
    } catch (...) {
      // The cache keeps the scene but the viewport is local, so a failure must detach it too.
      viewport.Items()->Remove(kept);
      throw;
    }
    viewport.Items()->Remove(kept);
  } catch (const Exception& e) {
    LogWarning("Warmup", "Cannot warm up the scene \"" + UrlForDisplay(url) + "\": " + e.Message());
  }
}

}  // namespace ostrel
