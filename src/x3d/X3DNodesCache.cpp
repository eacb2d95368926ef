// The node caches and the process-wide cache object.
#include "x3d/X3DNodesCache.h"

#include <algorithm>
#include <unordered_set>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelTextureFontData.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

std::unique_ptr<TX3DFontTexturesCache> GX3DCache;
// A cache released from inside one of its own calls (its OnEmpty): freed at the next release
// or at exit, never under its caller's feet.
std::unique_ptr<TX3DFontTexturesCache> GRetiredCache;
std::unique_ptr<TOstrelStringList> GLoadingModelUrls;
thread_local TX3DInlineBudget* GInlineBudget = nullptr;

// The model-loading entry, with an error for a type it does not recognize.
NodeOwner<TX3DRootNode> DefaultModelLoader(const std::string& url) { return LoadModelFromUrl(url, false); }

const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TX3DNodesCache

TX3DNodesCache::TX3DNodesCache() : FModelLoader(DefaultModelLoader) {}

TX3DNodesCache::~TX3DNodesCache() {
  // Each graph is freed alone: one that holds another's references releases them into a
  // table that no longer lists it.
  auto entries = std::move(FNodeEntries);
  FNodeEntries.clear();
  for (auto& entry : entries) {
    TX3DRootNode* node = std::exchange(entry.second->Node, nullptr);
    if (node) {
      node->KeepExistingEnd();
      node->FreeIfUnused();
    }
  }
}

void TX3DNodesCache::SetModelLoader(TModelLoader loader) {
  FModelLoader = loader ? std::move(loader) : TModelLoader(DefaultModelLoader);
}

TX3DRootNode* TX3DNodesCache::LoadNode(const std::string& url) {
  const auto found = FNodeEntries.find(url);
  if (found != FNodeEntries.end()) {
    TCachedNode& entry = *found->second;
    ++entry.RefCount;
    if (LogChanges) LogLine("++", Format("Node %s : %d", UrlForDisplay(url), static_cast<int64_t>(entry.RefCount)));
    return entry.Node;
  }
  TStringList& loading = LoadingModelUrls();
  if (loading.IndexOf(url) >= 0)
    throw EX3DError(Format("Model references itself (through EXTERNPROTO or Inline), cannot load: %s", url));
  if (loading.Count() >= ContentLimits().InlineNestingDepth)
    throw EX3DError(Format("Model nesting too deep: %s", url));

  // A new file counts against the budget of the model load it belongs to.
  const TX3DInlineBudget budgetScope;
  TX3DInlineBudget& budget = *TX3DInlineBudget::Current();
  if (!budget.NodesRemain())
    throw EX3DError(Format("Model \"%s\" not loaded: the files one model reads through Inline and EXTERNPROTO may "
                           "hold at most %d nodes",
                           UrlForDisplay(url), ContentLimits().InlineNodes));
  if (!budget.TakeLoad())
    throw EX3DError(Format("Model \"%s\" not loaded: one model may read at most %d files through Inline and "
                           "EXTERNPROTO",
                           UrlForDisplay(url), ContentLimits().InlineLoads));
  NodeOwner<TX3DRootNode> loaded;
  {
    const TLoadingModelUrl scope(url);
    loaded = FModelLoader(url);
  }
  if (!loaded) throw EX3DError(Format("Cannot load model \"%s\": the loader gave no model", url));
  // The Inline contents below were counted by their own loads.
  budget.SpendNodes(TX3DInlineBudget::CountNodes(loaded.get(), false, INT64_MAX));
  // A nested load may have cached this URL meanwhile (only through a loader that does not
  // go through LoadNode for its own URL): the first entry wins.
  if (FNodeEntries.find(url) != FNodeEntries.end()) return LoadNode(url);

  auto entry = std::make_unique<TCachedNode>();
  entry->URL = url;
  entry->RefCount = 1;
  entry->Node = loaded.release();
  // The entry owns the root: it is not freed when it leaves the graphs that use it.
  entry->Node->KeepExistingBegin();
  TX3DRootNode* result = entry->Node;
  FNodeEntries.emplace(url, std::move(entry));
  if (LogChanges) LogLine("++", Format("Node %s : %d", UrlForDisplay(url), static_cast<int64_t>(1)));
  return result;
}

void TX3DNodesCache::FreeNode(TX3DRootNode*& node) {
  if (!node) return;
  auto found = FNodeEntries.begin();
  for (; found != FNodeEntries.end(); ++found)
    if (found->second->Node == node) break;
  if (found == FNodeEntries.end())
    throw EInternalError(Format("FreeNode: no reference found for node %s", PointerToStr(node)));
  TCachedNode& entry = *found->second;
  if (LogChanges)
    LogLine("--", Format("Node %s : %d", UrlForDisplay(entry.URL), static_cast<int64_t>(entry.RefCount) - 1));
  node = nullptr;
  if (entry.RefCount == 1) {
    std::unique_ptr<TCachedNode> removed = std::move(found->second);
    FNodeEntries.erase(found);
    ReleaseNode(removed->Node);
  } else {
    --entry.RefCount;
  }
}

void TX3DNodesCache::ReleaseNode(TX3DNode* node) {
  // Freeing a graph may give back further cached graphs (its Inline nodes, its external
  // prototypes): only the outermost release runs the empty check, once all of that is done.
  ++FReleaseDepth;
  try {
    node->KeepExistingEnd();
    node->FreeIfUnused();
  } catch (...) {
    --FReleaseDepth;
    throw;
  }
  if (--FReleaseDepth == 0) CheckEmpty();
}

bool TX3DNodesCache::HasCachedNode(std::string_view url) const { return FNodeEntries.find(url) != FNodeEntries.end(); }

const TX3DNodesCache::TCachedNode* TX3DNodesCache::CachedNode(std::string_view url) const {
  const auto found = FNodeEntries.find(url);
  return found != FNodeEntries.end() ? found->second.get() : nullptr;
}

NodeOwner<TX3DRootNode> TX3DNodesCache::CopyOfCached(std::string_view url) const {
  const TCachedNode* entry = CachedNode(url);
  if (!entry) return nullptr;
  NodeOwner<TX3DNode> copy = entry->Node->DeepCopy();
  return NodeOwner<TX3DRootNode>(static_cast<TX3DRootNode*>(copy.release()));
}

bool TX3DNodesCache::Empty() const { return TTexturesVideosCache::Empty() && FNodeEntries.empty(); }

// ---------------------------------------------------------------------------------------------
// TX3DFontTexturesCache

TX3DFontTexturesCache::TX3DFontTexturesCache() = default;

TX3DFontTexturesCache::~TX3DFontTexturesCache() {
  auto entries = std::move(FFontTextureEntries);
  FFontTextureEntries.clear();
  for (auto& entry : entries) {
    entry->Texture->KeepExistingEnd();
    entry->Texture->FreeIfUnused();
  }
}

TPixelTextureNode* TX3DFontTexturesCache::LoadFontTexture(TTextureFontData* font, bool blending) {
  for (auto& entry : FFontTextureEntries)
    if (entry->Font == font && entry->Blending == blending) {
      ++entry->RefCount;
      if (LogChanges)
        LogLine("++", Format("Font texture %s, blending %s : %d", UrlForDisplay(font->Image()->URL()),
                             BoolText(blending), static_cast<int64_t>(entry->RefCount)));
      return entry->Texture;
    }

  NodeOwner<TPixelTextureNode> texture = TX3DNode::Create<TPixelTextureNode>();
  texture->FdRepeatS->SetValue(true);
  texture->FdRepeatT->SetValue(true);
  texture->FdImage->SetValue(font->Image()->ToGrayscaleAlphaImage());
  texture->FdAlphaChannel->SetValue(blending ? "BLENDING" : "TEST");
  auto entry = std::make_unique<TCachedFontTexture>();
  entry->Font = font;
  entry->Blending = blending;
  entry->RefCount = 1;
  // Kept existing while cached: it survives being removed from the graphs that use it.
  texture->KeepExistingBegin();
  entry->Texture = texture.release();
  TPixelTextureNode* result = entry->Texture;
  FFontTextureEntries.push_back(std::move(entry));
  if (LogChanges)
    LogLine("++", Format("Font texture %s, blending %s : %d", UrlForDisplay(font->Image()->URL()),
                         BoolText(blending), static_cast<int64_t>(1)));
  return result;
}

void TX3DFontTexturesCache::FreeFontTexture(TPixelTextureNode*& node) {
  if (!node) return;
  for (size_t i = 0; i < FFontTextureEntries.size(); ++i) {
    TCachedFontTexture& entry = *FFontTextureEntries[i];
    if (entry.Texture != node) continue;
    if (LogChanges)
      LogLine("--", Format("Font texture %s, blending %s : %d", UrlForDisplay(entry.Font->Image()->URL()),
                           BoolText(entry.Blending), static_cast<int64_t>(entry.RefCount) - 1));
    node = nullptr;
    if (entry.RefCount == 1) {
      std::unique_ptr<TCachedFontTexture> removed = std::move(FFontTextureEntries[i]);
      FFontTextureEntries.erase(FFontTextureEntries.begin() + static_cast<std::ptrdiff_t>(i));
      ReleaseNode(removed->Texture);
    } else {
      --entry.RefCount;
    }
    return;
  }
  throw EInternalError(Format("FreeFontTexture: no reference found for font texture %s", PointerToStr(node)));
}

bool TX3DFontTexturesCache::Empty() const { return TX3DNodesCache::Empty() && FFontTextureEntries.empty(); }

// ---------------------------------------------------------------------------------------------
// TX3DInlineBudget

TX3DInlineBudget::TX3DInlineBudget() {
  if (GInlineBudget) return;
  GInlineBudget = this;
  FOpens = true;
  FRemainingLoads = std::max<int64_t>(ContentLimits().InlineLoads, 0);
  FRemainingNodes = std::max<int64_t>(ContentLimits().InlineNodes, 0);
}

TX3DInlineBudget::~TX3DInlineBudget() {
  if (!FOpens) return;
  GInlineBudget = nullptr;
  for (auto& [url, content] : FReadContents) {
    content.Root->KeepExistingEnd();
    content.Root->FreeIfUnused();
  }
}

TX3DInlineBudget* TX3DInlineBudget::Current() { return GInlineBudget; }

bool TX3DInlineBudget::TakeLoad() {
  if (FRemainingLoads <= 0) return false;
  --FRemainingLoads;
  return true;
}

bool TX3DInlineBudget::TakeNodes(int64_t nodes) {
  if (nodes > FRemainingNodes) return false;
  FRemainingNodes -= nodes;
  return true;
}

const TX3DInlineBudget::TReadContent* TX3DInlineBudget::ReadContent(const std::string& url) const {
  const auto found = FReadContents.find(url);
  return found != FReadContents.end() ? &found->second : nullptr;
}

void TX3DInlineBudget::AddReadContent(const std::string& url, TX3DRootNode* root) {
  if (FReadContents.find(url) != FReadContents.end()) return;
  root->KeepExistingBegin();
  FReadContents.emplace(url, TReadContent{root, root->Scale()});
}

int64_t TX3DInlineBudget::CountNodes(TX3DNode* root, bool intoInlined, int64_t limit) {
  std::unordered_set<TX3DNode*> seen;
  std::vector<TX3DNode*> stack{root};
  while (!stack.empty()) {
    TX3DNode* node = stack.back();
    stack.pop_back();
    if (!seen.insert(node).second) continue;
    if (static_cast<int64_t>(seen.size()) > limit) break;
    if (!intoInlined && node != root && node->Is<TInlineNode>()) continue;
    node->DirectEnumerateAll(TEnumerateChildrenFunction::Make([&stack](TX3DNode*, TX3DNode* child) -> void* {
      stack.push_back(child);
      return nullptr;
    }));
  }
  return static_cast<int64_t>(seen.size());
}

// ---------------------------------------------------------------------------------------------
// Globals

TX3DFontTexturesCache& X3DCache() {
  if (!GX3DCache) GX3DCache = std::make_unique<TX3DFontTexturesCache>();
  return *GX3DCache;
}

TStringList& LoadingModelUrls() {
  if (!GLoadingModelUrls) GLoadingModelUrls = std::make_unique<TOstrelStringList>();
  return *GLoadingModelUrls;
}

namespace x3dnodes {

TX3DFontTexturesCache* X3DCacheIfExists() { return GX3DCache.get(); }

void FreeCacheGlobals() {
  // The cache's destructor may free nodes whose notifications still look for it: it is
  // forgotten first. An empty cache may be the caller (its OnEmpty runs this): it is retired
  // instead, and freed by the next release or at exit.
  std::unique_ptr<TX3DFontTexturesCache> cache = std::move(GX3DCache);
  GRetiredCache.reset();
  if (cache && cache->Empty()) {
    cache->OnEmpty = nullptr;
    GRetiredCache = std::move(cache);
  }
  cache.reset();
  GLoadingModelUrls.reset();
}

}  // namespace x3dnodes

}  // namespace ostrel
