/*
 * Tests the table of warm-up formats and the handler for image_ui elements, with a fake image
 * holder installed through hooks. An XML tree is walked child by child; an element's name finds
 * its format, whose event gets the cache, the element and a base URL. The cache owns the holders
 * made for it, so a static count of live ones shows whether cleanup is complete.
 */
#include "files/OstrelProjectSettings.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Stands in for the window layer's image holder: records its URL and counts live holders.
class TFakeImageHolder : public TObject {
public:
  TFakeImageHolder() { ++Alive; }
  ~TFakeImageHolder() override { --Alive; }
  std::string Url;
  static int Alive;
};
int TFakeImageHolder::Alive = 0;

class ProjectSettings : public ::testing::Test {
protected:
  void SetUp() override {
    // Formats registered by one test must not reach the next, which expects a count of 1.
    FinalizeOstrelProjectSettings();
    TUIImageHolderHooks hooks;
    hooks.Create = [] { return new TFakeImageHolder(); };
    hooks.SetUrl = [](TObject* holder, const std::string& url) {
      // Lets a test make loading fail when the holder already exists.
      if (url.find("broken") != std::string::npos) throw Exception("Cannot load image");
      static_cast<TFakeImageHolder*>(holder)->Url = url;
    };
    SetUIImageHolderHooks(hooks);
  }
  void TearDown() override { FinalizeOstrelProjectSettings(); }
};

TEST_F(ProjectSettings, RegistryAndImageUi) {
  TWarmupCacheFormatList& formats = WarmupCacheFormats();
  ASSERT_EQ(formats.Count(), 1);
  EXPECT_EQ(formats[0]->Name, "image_ui");
  int scenes = 0;
  formats.RegisterFormat("scene", TWarmupCacheFormatEvent::Make(
                                      [&](TWarmupCache*, TDOMElement, const std::string&) { ++scenes; }));
  EXPECT_EQ(formats[1]->Name, "scene");
  EXPECT_EQ(formats.FindFormat("scene"), formats[1]);
  // Lookup depends on letter case.
  EXPECT_EQ(formats.FindFormat("Scene"), nullptr);

  TDOMDocument doc;
  doc.LoadFromText(
      "<warmup_cache><image_ui url=\"ui/button.png\"/><scene url=\"s.x3d\"/><image_ui/>"
      "<image_ui url=\"broken.png\"/></warmup_cache>");
  auto it = doc.DocumentElement().ChildrenIterator();
  ASSERT_TRUE(it->GetNext());
  {
    // The block ends the cache's life before the count of live holders is checked below.
    TWarmupCache cache(nullptr);
    const std::string base = "file:///project/settings.xml";
    formats.FindFormat(it->Current().TagNameUtf8())->Event(&cache, it->Current(), base);
    ASSERT_EQ(cache.OwnedObjects.Count(), 1);
    EXPECT_EQ(static_cast<TFakeImageHolder*>(cache.OwnedObjects[0])->Url,
              "file:///project/ui/button.png");
    ASSERT_TRUE(it->GetNext());
    formats.FindFormat(it->Current().TagNameUtf8())->Event(&cache, it->Current(), base);
    EXPECT_EQ(scenes, 1);
    ASSERT_TRUE(it->GetNext());
    try {
      WarmupCacheImageUi(&cache, it->Current(), base);
      FAIL();
    } catch (const EDOMAttributeMissing& e) {
      EXPECT_EQ(e.Message(), "Missing required (URL) attribute \"url\" on element \"image_ui\"");
    }
    ASSERT_TRUE(it->GetNext());
    EXPECT_THROW(WarmupCacheImageUi(&cache, it->Current(), base), Exception);
    // One is from ui/button.png and one from broken.png; the element without a url left none.
    EXPECT_EQ(TFakeImageHolder::Alive, 2);  // the failed holder is owned by the cache too
  }
  EXPECT_EQ(TFakeImageHolder::Alive, 0);  // freed with the cache

  // Without hooks nothing can make a holder, and the message carries the URL already resolved
  // against the base.
  SetUIImageHolderHooks({});
  TWarmupCache cache(nullptr);
  doc.LoadFromText("<image_ui url=\"a.png\"/>");
  try {
    WarmupCacheImageUi(&cache, doc.DocumentElement(), "file:///p/");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No user-interface image holder is available to warm up \"file:///p/a.png\"");
  }
}

}  // namespace
