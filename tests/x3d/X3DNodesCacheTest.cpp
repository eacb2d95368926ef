// The node caches (graphs by exact URL, font textures by font and blending) and the node
// module's start-up and deferred shut-down.
#include "x3d/X3DNodesCache.h"

#include <gtest/gtest.h>

#include <map>

#include "X3DTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "ui/OstrelTextureFontData.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// The message of the EX3DError that `action` raises ("no error" when none).
template <class F>
std::string X3DErrorOf(F&& action) {
  try {
    action();
  } catch (const EX3DError& e) {
    return e.what();
  }
  return "no error";
}

class X3DCacheTest : public ::testing::Test {
protected:
  void SetUp() override { InitializeX3DNodes(); }
  void TearDown() override {
    ResetContentLimits();
    ResetX3DNodeGlobals();
  }
  // A loader that makes a root named after the URL and counts its calls; `nested` (when set)
  // runs inside the load, as an Inline of the file would.
  void UseCountingLoader(std::function<void(const std::string&)> nested = nullptr) {
    X3DCache().SetModelLoader([this, nested](const std::string& url) {
      ++Loads[url];
      if (nested) nested(url);
      return TX3DNode::Create<TX3DRootNode>(url, url);
    });
  }
  std::map<std::string, int> Loads;
};

}  // namespace

TEST_F(X3DCacheTest, OneUrlOneGraphWithCounts) {
  UseCountingLoader();
  xt::TDestroyedNodes destroyed;
  TX3DNodesCache& cache = X3DCache();
  TX3DRootNode* a = destroyed.Watch(cache.LoadNode("file:///m/a.wrl"));
  TX3DRootNode* b = cache.LoadNode("file:///m/a.wrl");
  EXPECT_EQ(a, b);
  EXPECT_EQ(Loads["file:///m/a.wrl"], 1);
  EXPECT_EQ(cache.CachedNode("file:///m/a.wrl")->RefCount, 2u);
  // Keys are exact: another spelling of the same file is another entry.
  TX3DRootNode* c = cache.LoadNode("file:///m/./a.wrl");
  EXPECT_NE(c, a);
  EXPECT_EQ(cache.CachedNodesCount(), 2);
  EXPECT_TRUE(cache.HasCachedNode("file:///m/a.wrl"));
  EXPECT_FALSE(cache.HasCachedNode("FILE:///m/a.wrl"));

  // A copy belongs to the caller and leaves the count.
  NodeOwner<TX3DRootNode> copy = cache.CopyOfCached("file:///m/a.wrl");
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), a);
  EXPECT_EQ(copy->Name(), "file:///m/a.wrl");
  EXPECT_FALSE(cache.CopyOfCached("file:///other.wrl"));
  EXPECT_EQ(cache.CachedNode("file:///m/a.wrl")->RefCount, 2u);

  // A graph used in a field survives leaving it while cached.
  auto group = TX3DNode::Create<TGroupNode>();
  group->FdChildren->Add(a);
  group->FdChildren->Clear();
  EXPECT_FALSE(destroyed.Destroyed(a));

  TX3DRootNode* variable = b;
  cache.FreeNode(variable);
  EXPECT_EQ(variable, nullptr);  // cleared although the graph stays
  EXPECT_FALSE(destroyed.Destroyed(a));
  TX3DRootNode* none = nullptr;
  cache.FreeNode(none);  // nothing
  bool emptied = false;
  cache.OnEmpty = TMethod<void()>::Make([&emptied] { emptied = true; });
  cache.FreeNode(a);
  EXPECT_TRUE(destroyed.Destroyed(b));
  EXPECT_FALSE(emptied);
  cache.FreeNode(c);
  EXPECT_TRUE(emptied);
  EXPECT_TRUE(cache.Empty());
  cache.OnEmpty = nullptr;

  // A node the cache does not hold.
  auto stranger = TX3DNode::Create<TX3DRootNode>();
  TX3DRootNode* strangerVariable = stranger.get();
  try {
    cache.FreeNode(strangerVariable);
    ADD_FAILURE() << "no error";
  } catch (const EInternalError& e) {
    EXPECT_NE(std::string(e.what()).find("FreeNode: no reference found for node 0x"), std::string::npos);
  }
  EXPECT_EQ(strangerVariable, stranger.get());
}

TEST_F(X3DCacheTest, SelfReferencesChainsAndFailures) {
  TX3DNodesCache& cache = X3DCache();
  // Direct: a.wrl loads itself; A -> B -> A.
  std::string inner;
  UseCountingLoader([&](const std::string& url) {
    if (url == "a.wrl") inner = X3DErrorOf([&] { cache.LoadNode("a.wrl"); });
    if (url == "A.wrl") cache.LoadNode("B.wrl");
    if (url == "B.wrl") cache.LoadNode("A.wrl");
  });
  TX3DRootNode* a = cache.LoadNode("a.wrl");
  EXPECT_EQ(inner, "Model references itself (through EXTERNPROTO or Inline), cannot load: a.wrl");
  cache.FreeNode(a);
  EXPECT_EQ(X3DErrorOf([&] { cache.LoadNode("A.wrl"); }),
            "Model references itself (through EXTERNPROTO or Inline), cannot load: A.wrl");
  // Nothing cached, no URL left loading.
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(LoadingModelUrls().Count(), 0);

  // Distinct URLs leading back: stopped at the nesting limit.
  ContentLimits().InlineNestingDepth = 8;
  int depth = 0;
  UseCountingLoader([&](const std::string&) { cache.LoadNode("x.wrl?" + std::to_string(++depth)); });
  EXPECT_EQ(X3DErrorOf([&] { cache.LoadNode("x.wrl?0"); }), "Model nesting too deep: x.wrl?8");
  EXPECT_EQ(depth, 8);
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(LoadingModelUrls().Count(), 0);

  // A failing load caches nothing; the next one tries again.
  bool fail = true;
  UseCountingLoader([&](const std::string&) {
    if (fail) throw EX3DError("broken");
  });
  EXPECT_EQ(X3DErrorOf([&] { cache.LoadNode("f.wrl"); }), "broken");
  fail = false;
  TX3DRootNode* f = cache.LoadNode("f.wrl");
  EXPECT_EQ(Loads["f.wrl"], 2);
  cache.FreeNode(f);
}

// Files loading two new ones each (through external prototypes, say: x?n loads x?2n+1 and
// x?2n+2, a tree of 63 files 6 deep): the files one load reads stop at the limit of files,
// or once the nodes they hold reach their limit (past it by at most the files being read
// then, one per level); each refused file raises, caching nothing. Every load has a budget of
// its own.
TEST_F(X3DCacheTest, NewFilesCountAgainstTheBudgetOfTheLoad) {
  TX3DNodesCache& cache = X3DCache();
  std::vector<std::string> refusals;
  std::vector<TX3DRootNode*> held;
  UseCountingLoader([&](const std::string& url) {
    const int n = std::stoi(url.substr(url.find('?') + 1));
    if (n >= 31) return;
    for (const int next : {2 * n + 1, 2 * n + 2}) {
      const std::string error = X3DErrorOf([&] { held.push_back(cache.LoadNode("x.wrl?" + std::to_string(next))); });
      if (error != "no error") refusals.push_back(error);
    }
  });
  struct TCase {
    int32_t Loads;
    int64_t Nodes;
    size_t LeastRead, MostRead;
    std::string Refusal;
  };
  const TCase cases[] = {
      {100, 100, 63, 63, ""},
      {20, 100, 20, 20, "not loaded: one model may read at most 20 files through Inline and EXTERNPROTO"},
      {100, 12, 12, 12 + 6, "not loaded: the files one model reads through Inline and EXTERNPROTO may hold at most 12 nodes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Refusal);
    ContentLimits().InlineLoads = c.Loads;
    ContentLimits().InlineNodes = c.Nodes;
    Loads.clear();
    refusals.clear();
    TX3DRootNode* root = cache.LoadNode("x.wrl?0");
    EXPECT_GE(Loads.size(), c.LeastRead);
    EXPECT_LE(Loads.size(), c.MostRead);
    EXPECT_EQ(refusals.empty(), c.Refusal.empty());
    for (const std::string& refusal : refusals) {
      EXPECT_EQ(refusal.rfind("Model \"x.wrl?", 0), 0u) << refusal;
      EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << refusal;
    }
    EXPECT_EQ(cache.CachedNodesCount(), int64_t(Loads.size()));
    for (TX3DRootNode*& node : held) cache.FreeNode(node);
    held.clear();
    cache.FreeNode(root);
    EXPECT_TRUE(cache.Empty());
  }
}

TEST_F(X3DCacheTest, LogChanges) {
  UseCountingLoader();
  TX3DNodesCache& cache = X3DCache();
  xt::TLogCatcher log;
  TX3DRootNode* quiet = cache.LoadNode("file:///m/q.wrl");
  cache.FreeNode(quiet);
  EXPECT_EQ(log.Count("Node "), 0);
  cache.LogChanges = true;
  TX3DRootNode* a = cache.LoadNode("file:///m/a.wrl");
  TX3DRootNode* b = cache.LoadNode("file:///m/a.wrl");
  cache.FreeNode(b);
  cache.FreeNode(a);
  EXPECT_EQ(log.Count("++: Node file:///m/a.wrl : 1"), 1);
  EXPECT_EQ(log.Count("++: Node file:///m/a.wrl : 2"), 1);
  EXPECT_EQ(log.Count("--: Node file:///m/a.wrl : 1"), 1);
  EXPECT_EQ(log.Count("--: Node file:///m/a.wrl : 0"), 1);
}

TEST_F(X3DCacheTest, FontTexturesByFontAndBlending) {
  auto image = [] {
    auto i = std::make_unique<TGrayscaleImage>(4, 2);
    i->SetURL("file:///fonts/a.png");
    return i;
  };
  std::unique_ptr<TTextureFontData> fontData = TTextureFontData::CreateFromGlyphs(nullptr, image(), 10, true);
  std::unique_ptr<TTextureFontData> twinData = TTextureFontData::CreateFromGlyphs(nullptr, image(), 10, true);
  TTextureFontData& font = *fontData;
  TTextureFontData& twin = *twinData;
  TX3DFontTexturesCache& cache = X3DCache();
  TPixelTextureNode* blended = cache.LoadFontTexture(&font, true);
  EXPECT_EQ(cache.LoadFontTexture(&font, true), blended);
  TPixelTextureNode* tested = cache.LoadFontTexture(&font, false);
  TPixelTextureNode* other = cache.LoadFontTexture(&twin, true);  // equal content, another font
  EXPECT_NE(tested, blended);
  EXPECT_NE(other, blended);
  EXPECT_EQ(cache.CachedFontTexturesCount(), 3);
  EXPECT_EQ(blended->FdAlphaChannel->Value(), "BLENDING");
  EXPECT_EQ(tested->FdAlphaChannel->Value(), "TEST");
  EXPECT_TRUE(blended->FdRepeatS->Value());
  EXPECT_TRUE(blended->FdRepeatT->Value());
  ASSERT_NE(blended->FdImage->Value(), nullptr);
  EXPECT_EQ(&blended->FdImage->Value()->ClassInfo(), &TGrayscaleAlphaImage::StaticClass());
  EXPECT_EQ(blended->FdImage->Value()->Width(), 4u);

  xt::TDestroyedNodes destroyed;
  destroyed.Watch(blended);
  destroyed.Watch(tested);
  TPixelTextureNode* variable = blended;
  cache.FreeFontTexture(variable);
  EXPECT_EQ(variable, nullptr);
  EXPECT_FALSE(destroyed.Destroyed(blended));
  cache.FreeFontTexture(blended);
  EXPECT_TRUE(destroyed.Destroyed(tested) == false && destroyed.Names.size() == 1);
  cache.FreeFontTexture(tested);
  cache.FreeFontTexture(other);
  EXPECT_TRUE(cache.Empty());
  auto stranger = TX3DNode::Create<TPixelTextureNode>();
  TPixelTextureNode* strangerVariable = stranger.get();
  EXPECT_THROW(cache.FreeFontTexture(strangerVariable), EInternalError);
}

TEST(X3DNodesStartUp, ShutDownWaitsForTheCacheToEmpty) {
  InitializeX3DNodes();
  EXPECT_GT(NodesManager().RegisteredCount(), 200);
  EXPECT_NE(DefaultVRML1State().Node(TVRML1StateNode::vsMaterial), nullptr);
  X3DCache().SetModelLoader([](const std::string& url) { return TX3DNode::Create<TX3DRootNode>("R", url); });
  TX3DRootNode* held = X3DCache().LoadNode("file:///scene.wrl");
  std::vector<std::string> destroyedAfterShutDown;
  const auto callback = TNodeDestructionNotification::Make(
      [&](TX3DNode* node) { destroyedAfterShutDown.push_back(node->X3DType() + " " + node->Name()); });
  AnyNodeDestructionNotifications().Add(callback);

  FinalizeX3DNodes();
  // Not released yet: the registry and the notifications are still the module's.
  EXPECT_GT(NodesManager().RegisteredCount(), 200);
  EXPECT_TRUE(AnyNodeDestructionNotifications().Contains(callback));
  X3DCache().FreeNode(held);
  // The node freed then found the notifications; after it, everything was released (the
  // nine default VRML 1.0 state nodes too, announced before the notifications went).
  ASSERT_EQ(destroyedAfterShutDown.size(), 10u);
  EXPECT_EQ(destroyedAfterShutDown[0], "Group R");
  EXPECT_EQ(destroyedAfterShutDown[4], "Material ");
  EXPECT_FALSE(AnyNodeDestructionNotifications().Contains(callback));
  EXPECT_EQ(NodesManager().RegisteredCount(), 0);
  ResetX3DNodeGlobals();

  // With an empty cache the release is immediate.
  InitializeX3DNodes();
  AnyNodeDestructionNotifications().Add(callback);
  FinalizeX3DNodes();
  EXPECT_FALSE(AnyNodeDestructionNotifications().Contains(callback));
  ResetX3DNodeGlobals();
}
