/*
 * Runs warm-up documents and checks that their scenes land in the X3D node cache and stay there as
 * long as the TWarmupCache lives. The path is: read the XML, find the registered handler by the
 * element's tag name, then call it with the cache, the element and the document's URL, against
 * which relative scene URLs are resolved. The handler leaves a TSceneFromCache component that can
 * be found by a numbered name. The second fixture does the same with a rendering context and
 * checks the prepared scene.
 */
#include "scene/OstrelSceneWarmup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "OstrelSceneGLFixture.h"
#include "OstrelSceneTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DNodesCache.h"

namespace ostrel {
namespace {

// A fresh directory, removed with its files at the end.
struct TDir {
  std::filesystem::path Path;
  TDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrelwarmupXXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    Path = mkdtemp(pattern.data());
  }
  ~TDir() { std::filesystem::remove_all(Path); }
  std::string Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the path is returned.
    std::ofstream(Path / name) << text;
    return (Path / name).string();
  }
};

class SceneWarmup : public ::testing::Test {
protected:
  // Runs the registered handler of every element of the warm-up document, in order.
  void WarmUp(const std::string& fileName) {
    const std::string url = FileNameToUrl(fileName);
    std::unique_ptr<TDOMDocument> document = ReadXmlFromUrl(url);
    auto it = document->DocumentElement().ChildrenIterator();
    while (it->GetNext()) {
      TWarmupCacheFormat* format = WarmupCacheFormats().FindFormat(it->Current().TagName());
      // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
      ASSERT_NE(format, nullptr) << it->Current().TagName();
      format->Event(Cache.get(), it->Current(), url);
    }
  }
  // Declared before Cache and so destroyed after it: the cached scenes are freed while the modules
  // still run.
  scene_tests::TSceneModules Modules;
  std::unique_ptr<TWarmupCache> Cache = std::make_unique<TWarmupCache>(nullptr);
};

TEST_F(SceneWarmup, ScenesStayCachedAndLaterLoadsHitTheCache) {
  TDir dir;
  const char* const box = "#X3D V3.2 utf8\nPROFILE Interchange\nShape { geometry Box { } }\n";
  const std::string a = FileNameToUrl(dir.Write("a.x3dv", box));
  const std::string b = FileNameToUrl(dir.Write("b.x3dv", "#X3D V3.2 utf8\nPROFILE Interchange\nShape { geometry Sphere { } }\n"));
  // Good and bad entries alternate: a.x3dv, a file that does not exist, an element without a url,
  // then b.x3dv.
  const std::string settings = dir.Write("settings.xml",
                                         "<?xml version=\"1.0\"?>\n<warmup_cache>\n"
                                         "  <scene url=\"a.x3dv\" />\n"
                                         "  <scene url=\"missing.x3dv\" />\n"
                                         "  <scene />\n"
                                         "  <scene url=\"b.x3dv\" />\n"
                                         "</warmup_cache>\n");
  scene_tests::TWarnings warnings;
  WarmUp(settings);

  // The two bad entries are warnings; the warm-up went on.
  EXPECT_EQ(warnings.Containing("Cannot warm up the scene \""), 2) << testing::PrintToString(warnings.Messages);
  // The other warning comes from the element with no url, so it has no file to name.
  EXPECT_EQ(warnings.Containing("missing.x3dv"), 1);
  TX3DNodesCache& cache = X3DCache();
  const std::string urls[] = {a, b};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(urls[i]);
    // The numbers count the scenes that loaded, not the elements: b.x3dv is the fourth element but
    // becomes SceneCache2.
    auto* scene = dynamic_cast<TSceneFromCache*>(Cache->FindComponent("SceneCache" + std::to_string(i + 1)));
    ASSERT_NE(scene, nullptr);
    const TX3DNodesCache::TCachedNode* entry = cache.CachedNode(urls[i]);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->RefCount, 1u);
    EXPECT_EQ(scene->CachedRootNode(), entry->Node);
    // The warm-up scene uses the cached graph itself and not a copy, so it must not own it; the
    // cache entry with its one reference does the freeing.
    EXPECT_EQ(scene->RootNode(), entry->Node);
    EXPECT_FALSE(scene->RootNodeOwned());
    EXPECT_EQ(scene->TrianglesCount() > 0, true);
  }
  // The failed entries must leave no component behind.
  EXPECT_EQ(Cache->FindComponent("SceneCache3"), nullptr);

  // With its file gone, a later scene of the URL still loads: from the cache.
  std::filesystem::remove(dir.Path / "a.x3dv");
  {
    TOstrelScene later(nullptr);
    later.Load(a);
    // A box has six faces of two triangles each.
    EXPECT_EQ(later.TrianglesCount(), 12);
    EXPECT_NE(later.RootNode(), cache.CachedNode(a)->Node) << "a copy of the cached graph";
  }

  // Freeing the warm-up cache gives the graphs back.
  Cache.reset();
  // The scene named later went out of scope above, and the warm-up scenes held the one reference
  // to each graph, so both entries go.
  EXPECT_FALSE(cache.HasCachedNode(a));
  EXPECT_FALSE(cache.HasCachedNode(b));
}

// With a rendering context the warmed-up scene also has its rendering resources made.
class SceneWarmupRender : public testing_scene::TSceneGLTest {};

TEST_F(SceneWarmupRender, PreparesTheSceneForRendering) {
  TDir dir;
  dir.Write("a.x3dv", "#X3D V3.2 utf8\nPROFILE Interchange\nShape { appearance Appearance { material Material { } } "
                      "geometry Box { } }\n");
  const std::string settings =
      dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<warmup_cache><scene url=\"a.x3dv\" /></warmup_cache>\n");
  scene_tests::TSceneModules modules;
  scene_tests::TWarnings warnings;
  {
    // The container opens the context for the application.
    testing_scene::TTestContainer container(Context());
    // Declared after the container, so it is destroyed first, while the context is still open.
    TWarmupCache cache(nullptr);
    std::unique_ptr<TDOMDocument> document = ReadXmlFromUrl(FileNameToUrl(settings));
    auto it = document->DocumentElement().ChildrenIterator("scene");
    ASSERT_TRUE(it->GetNext());
    WarmupCacheFormats().FindFormat("scene")->Event(&cache, it->Current(), FileNameToUrl(settings));
    auto* scene = dynamic_cast<TSceneFromCache*>(cache.FindComponent("SceneCache1"));
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->PreparedRender);
    EXPECT_EQ(scene->World(), nullptr) << "the temporary world let it go";
    Context().MakeCurrent();
    // The scene's GL resources are released while the context is current, before the scene itself
    // is freed at the end of the block.
    scene->GLContextClose();
  }
  // Checked after the block, so that anything reported while the cache and container are torn down
  // counts as well.
  EXPECT_TRUE(warnings.Messages.empty()) << testing::PrintToString(warnings.Messages);
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
