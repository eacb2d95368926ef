// The node caches: node graphs loaded from URLs (Inline nodes, external prototypes, scenes)
// and one texture node per font and blending mode, each loaded once and shared by reference
// count. The process-wide cache, X3DCache, is also the image library's texture-image and
// video cache (the classes derive from it). Main thread only; not locked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/OstrelClassUtils.h"
#include "images/OstrelTextureImageCache.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

class TX3DRootNode;
class TPixelTextureNode;
class TTextureFontData;

// Caches whole node graphs loaded from URLs. A URL is a key exactly as given (two spellings
// of one file are two entries).
class TX3DNodesCache : public TTexturesVideosCache {
  OSTREL_CLASS(TX3DNodesCache, TTexturesVideosCache)
public:
  // One cached graph: the entry owns the root.
  struct TCachedNode {
    std::string URL;
    uint32_t RefCount = 0;
    TX3DRootNode* Node = nullptr;
  };
  // What loads a model for the cache: the URL into a new root owned by the caller; raises on
  // failure (also for an unrecognized model type).
  using TModelLoader = std::function<NodeOwner<TX3DRootNode>(const std::string& url)>;

  TX3DNodesCache();
  // Frees the cached graphs, then what the parent classes hold.
  ~TX3DNodesCache() override;

  // The shared graph of `url`, one more reference; the caller gives it back with FreeNode and
  // never frees it. A new URL is loaded with the model loader (a failure caches nothing and
  // passes on). Raises EX3DError "Model references itself (through EXTERNPROTO or Inline),
  // cannot load: URL" when the URL is being loaded through the cache already, and "Model
  // nesting too deep: URL" when as many models are being loaded as
  // ContentLimits().InlineNestingDepth allows (a chain of distinct URLs that leads back). A new
  // URL counts against the budget of the model load it belongs to (TX3DInlineBudget): past
  // its limits it raises EX3DError "Model "URL" not loaded: one model may read at most N
  // files through Inline and EXTERNPROTO" or "... the files one model reads through Inline
  // and EXTERNPROTO may hold at most N nodes", caching nothing.
  TX3DRootNode* LoadNode(const std::string& url);
  // Releases one reference and sets `node` to null (nothing for null); the last reference
  // frees the graph and runs CheckEmpty. Raises EInternalError "FreeNode: no reference found
  // for node 0x..." for a node the cache does not hold (the variable unchanged).
  void FreeNode(TX3DRootNode*& node);
  // Whether a graph is cached for exactly `url`.
  bool HasCachedNode(std::string_view url) const;
  // A deep copy of the cached graph of `url` (owned by the caller; the count unchanged), or
  // null when none is cached.
  NodeOwner<TX3DRootNode> CopyOfCached(std::string_view url) const;
  // The entry of `url`; null when none.
  const TCachedNode* CachedNode(std::string_view url) const;
  int64_t CachedNodesCount() const { return static_cast<int64_t>(FNodeEntries.size()); }

  // The parent's Empty and no cached graph.
  bool Empty() const override;
  // When true, every change of a count is logged (categories "++" and "--"). False by default.
  bool LogChanges = false;

  // The loader of new URLs: the model-loading entry of the X3D readers by default. Tests may
  // replace it; an empty one restores the default.
  void SetModelLoader(TModelLoader loader);

protected:
  // Ends the cache's hold of a node it gave up (freeing it unless a field holds it), then,
  // unless this runs inside another such release, the empty check.
  void ReleaseNode(TX3DNode* node);

private:
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<TCachedNode>, TNameHash, std::equal_to<>> FNodeEntries;
  TModelLoader FModelLoader;
  int32_t FReleaseDepth = 0;
};

// The node caches with one PixelTexture node per font and blending mode.
class TX3DFontTexturesCache : public TX3DNodesCache {
  OSTREL_CLASS(TX3DFontTexturesCache, TX3DNodesCache)
public:
  // One cached font texture: the font is not owned, the texture is kept alive by the entry.
  struct TCachedFontTexture {
    TTextureFontData* Font = nullptr;
    bool Blending = false;
    uint32_t RefCount = 0;
    TPixelTextureNode* Texture = nullptr;
  };

  TX3DFontTexturesCache();
  ~TX3DFontTexturesCache() override;

  // The shared texture of the font's glyph image for the blending mode (fonts compared by
  // identity), one more reference: a new PixelTexture node (empty name and base URL, kept
  // existing while cached) with repeatS and repeatT TRUE, the glyph image as grayscale with
  // alpha, alphaChannel "BLENDING" or "TEST". The caller gives it back with FreeFontTexture.
  TPixelTextureNode* LoadFontTexture(TTextureFontData* font, bool blending);
  // Releases one reference and sets `node` to null (nothing for null); the last reference
  // frees the node unless a field still holds it, and runs CheckEmpty. Raises EInternalError
  // "FreeFontTexture: no reference found for font texture 0x..." for a node not cached.
  void FreeFontTexture(TPixelTextureNode*& node);
  int64_t CachedFontTexturesCount() const { return static_cast<int64_t>(FFontTextureEntries.size()); }

  // TX3DNodesCache's Empty and no cached font texture.
  bool Empty() const override;

private:
  std::vector<std::unique_ptr<TCachedFontTexture>> FFontTextureEntries;
};

// The process-wide cache: created by the node module's start-up (and on first use), freed by
// its shut-down once it is empty.
TX3DFontTexturesCache& X3DCache();
// The URLs whose loading through the cache (or by an Inline) is in progress, outermost first.
TStringList& LoadingModelUrls();

// Lists `url` among LoadingModelUrls while the scope lives (also when an exception ends it).
class TLoadingModelUrl {
public:
  explicit TLoadingModelUrl(const std::string& url) : FUrl(url) { LoadingModelUrls().Add(url); }
  ~TLoadingModelUrl() {
    TStringList& urls = LoadingModelUrls();
    const int64_t index = urls.IndexOf(FUrl);
    if (index >= 0) urls.Delete(index);
  }
  TLoadingModelUrl(const TLoadingModelUrl&) = delete;
  TLoadingModelUrl& operator=(const TLoadingModelUrl&) = delete;

private:
  const std::string& FUrl;
};

// The budget of one model load over its whole inlined tree: the files that Inline nodes and
// the node cache (external prototypes) read for it, at most ContentLimits().InlineLoads, and
// the nodes those files and the copies of them hold together, at most
// ContentLimits().InlineNodes; and the content each URL was read into, so that an Inline of a
// URL this load has read already gets a copy of it instead of reading the file again. The
// first scope opened on a thread opens the budget; scopes opened while it is open (the loads
// nested in it) share it. The model-loading entry, each Inline load and each new load of the
// node cache open one.
class TX3DInlineBudget {
public:
  // A content read during the load: its root (kept existing until the budget closes, so that
  // it stays copyable when its Inline lets go of it) and the Scale the file gave it.
  struct TReadContent {
    TX3DRootNode* Root = nullptr;
    float Scale = 1;
  };

  TX3DInlineBudget();
  // The outermost scope frees the read contents that nothing else holds.
  ~TX3DInlineBudget();
  TX3DInlineBudget(const TX3DInlineBudget&) = delete;
  TX3DInlineBudget& operator=(const TX3DInlineBudget&) = delete;

  // The open budget of this thread (its outermost scope); null when none is open.
  static TX3DInlineBudget* Current();

  // Takes one file read; false (nothing taken) when the load has read as many as the limit.
  bool TakeLoad();
  // Takes `nodes` (a copy's); false (nothing taken) when fewer remain.
  bool TakeNodes(int64_t nodes);
  // Takes the nodes of a file read, whatever remains: a read starts only while nodes remain
  // (NodesRemain), and keeps what it read, so a load ends past the limit by at most the
  // files being read when it was reached.
  void SpendNodes(int64_t nodes) { FRemainingNodes -= nodes; }
  bool NodesRemain() const { return FRemainingNodes > 0; }
  int64_t RemainingNodes() const { return std::max<int64_t>(FRemainingNodes, 0); }
  // Whether the limit's warning was logged for this load already (then set).
  bool LoadsWarned() { return std::exchange(FLoadsWarned, true); }
  bool NodesWarned() { return std::exchange(FNodesWarned, true); }

  // The content read for `url` during this load; null when none.
  const TReadContent* ReadContent(const std::string& url) const;
  // Remembers what `url` was read into (its Scale as read); a URL already remembered keeps
  // its first content.
  void AddReadContent(const std::string& url, TX3DRootNode* root);

  // The nodes reachable from `root` (each once, `root` included), following the content of
  // the Inline nodes below it only when `intoInlined`; counting stops past `limit` (giving
  // limit + 1).
  static int64_t CountNodes(TX3DNode* root, bool intoInlined, int64_t limit);

private:
  bool FOpens = false;  // the outermost scope
  int64_t FRemainingLoads = 0, FRemainingNodes = 0;
  bool FLoadsWarned = false, FNodesWarned = false;
  std::unordered_map<std::string, TReadContent> FReadContents;
};

namespace x3dnodes {
// Whether the process-wide cache exists (without creating it).
TX3DFontTexturesCache* X3DCacheIfExists();
// Frees the cache (with whatever it still holds) and the loading URLs.
void FreeCacheGlobals();
}  // namespace x3dnodes

}  // namespace ostrel
