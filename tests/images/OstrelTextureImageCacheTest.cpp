/*
 * Exercises the texture cache with 2 x 2 images saved in a fresh temporary directory. The tests
 * take references by URL and load options, give them back by image pointer, and watch the counts,
 * the caller's pointers and the OnEmpty callback. Two tests also read the cache's log lines, which
 * needs the global TextureCacheLogging switched on and a capture alive before the first load.
 * References must be paired exactly, since the final checks expect an empty cache.
 */
#include "images/OstrelTextureImageCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

namespace {

namespace fs = std::filesystem;

// E is named by the caller and F deduced. An exception of another type passes through and fails
// the test.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  // Returned as text so that a missing exception shows up in the failed comparison.
  return "<no exception>";
}

// Collects the log lines written while it lives.
struct TLogCapture {
  std::vector<std::string> Lines;
  TLogEvent Handler;
  TLogCapture() {
    // Static because the log is initialized once per process and keeps using the stream after this
    // capture is gone.
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    // The handler captures this, so the object must stay in place until the destructor removes it;
    // keeping it in a field lets Remove get the same handler that was added.
    Handler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(TrimRight(s)); });
    ApplicationProperties()->OnLog.Add(Handler);
  }
  ~TLogCapture() { ApplicationProperties()->OnLog.Remove(Handler); }
};

class OstrelTextureImageCache : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/ostrel-texture-cache-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    // The switch is global, so it is reset here, where it also happens after a failed ASSERT;
    // otherwise logging would leak into later tests.
    TextureCacheLogging = false;
    fs::remove_all(Dir);
  }
  std::string Url(const std::string& name) const { return FileNameToUrl((Dir / name).string()); }
  // Saves a 2 x 2 image with the given alphas (RGBA) or an RGB image, under `name`.
  std::string Write(const std::string& name, std::initializer_list<uint8_t> alphas = {}) {
    if (alphas.size() == 0) {
      TRGBImage image(2, 2);
      image.Clear(TVector4Byte(10, 20, 30, 255));
      SaveImage(image, Url(name));
    } else {
      TRGBAlphaImage image(2, 2);
      int i = 0;
      // Nothing bounds i: a list longer than four alphas would write past the 2 x 2 image.
      for (uint8_t a : alphas) image.Pixels()[i++] = TVector4Byte(10, 20, 30, a);
      SaveImage(image, Url(name));
    }
    return Url(name);
  }

  fs::path Dir;
};

}  // namespace

TEST_F(OstrelTextureImageCache, SharesByUrlAndOptionsAndReleasesByIdentity) {
  const std::string url = Write("t.ppm");
  TTexturesVideosCache cache;
  int emptied = 0;
  cache.OnEmpty = TMethod<void()>::Make([&] { ++emptied; });
  TextureCacheLogging = true;
  TLogCapture log;

  // A deliberately bogus non-null pointer, and below a wrong alpha value, prove that the call
  // overwrites both outputs. It must never be dereferenced.
  TCompositeImage* composite = reinterpret_cast<TCompositeImage*>(1);
  TAlphaChannel alpha = TAlphaChannel::acBlending;
  TEncodedImage* a = cache.TextureImage_IncReference(url, {}, composite, alpha);
  EXPECT_EQ(composite, nullptr);
  EXPECT_EQ(alpha, TAlphaChannel::acNone);
  EXPECT_TRUE(a->Is<TRGBImage>());
  EXPECT_EQ(a->URL(), url);
  TEncodedImage* b = cache.TextureImage_IncReference(url, {}, composite, alpha);
  TEncodedImage* flipped = cache.TextureImage_IncReference(url, {TLoadImageOption::liFlipVertically}, composite, alpha);
  const std::string upper = "FILE" + url.substr(4);  // the same file, another URL text
  TEncodedImage* other = cache.TextureImage_IncReference(upper, {}, composite, alpha);
  EXPECT_EQ(a, b);
  EXPECT_NE(flipped, a);
  EXPECT_NE(other, a);
  // Four calls give three entries: plain (shared by a and b), flipped, and the differently spelled
  // URL. ASSERT stops the test before an entry is indexed.
  ASSERT_EQ(cache.CachedTextures().Count(), 3);
  EXPECT_EQ(cache.CachedTextures()[0]->References, 2u);

  // A foreign image: internal error, nothing changes.
  TRGBImage foreign(1, 1);
  TEncodedImage* foreignPtr = &foreign;
  TCompositeImage* noComposite = nullptr;
  // The expected text is built from the same exception type and includes the address of the
  // foreign image. The caller's pointer is set to null only by a successful release.
  EXPECT_EQ(MessageOf<EInternalError>([&] { cache.TextureImage_DecReference(foreignPtr, noComposite); }),
            EInternalError("TTexturesVideosCache.TextureImage_DecReference: no reference found for texture image " +
                           PointerToStr(&foreign))
                .Message());
  EXPECT_EQ(foreignPtr, &foreign);
  EXPECT_EQ(cache.CachedTextures().Count(), 3);

  // Only the variable passed in becomes null; a still points to the live image, whose count drops
  // from 2 to 1.
  cache.TextureImage_DecReference(b, composite);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cache.CachedTextures()[0]->References, 1u);
  cache.TextureImage_DecReference(a, composite);
  cache.TextureImage_DecReference(flipped, composite);
  EXPECT_EQ(cache.CachedTextures().Count(), 1);
  EXPECT_EQ(emptied, 0);
  cache.TextureImage_DecReference(other, composite);
  EXPECT_EQ(emptied, 1);
  EXPECT_TRUE(cache.Empty());

  const std::string shown = UrlForDisplay(url);
  // A superset match, because the flipped and respelled loads write lines of their own.
  EXPECT_THAT(log.Lines, ::testing::IsSupersetOf({"++: Texture image " + shown + ": 1",
                                                  "++: Texture image " + shown + ": 2",
                                                  "--: Texture image " + shown + ": 1",
                                                  "--: Texture image " + shown + ": 0"}));
}

TEST_F(OstrelTextureImageCache, AlphaDetectionAndLogNote) {
  TTexturesVideosCache cache;
  TextureCacheLogging = true;
  TLogCapture log;
  TCompositeImage* composite;
  TAlphaChannel alpha;
  // Only 0 and 255 occur here, which gives acTest; the single 128 in the next file is enough for
  // acBlending.
  const std::string test = Write("test.png", {0, 255, 255, 0});
  const std::string blend = Write("blend.png", {0, 128, 255, 255});
  TEncodedImage* t = cache.TextureImage_IncReference(test, {}, composite, alpha);
  EXPECT_EQ(alpha, TAlphaChannel::acTest);
  TEncodedImage* b = cache.TextureImage_IncReference(blend, {}, composite, alpha);
  EXPECT_EQ(alpha, TAlphaChannel::acBlending);
  // Asked again: the stored value.
  cache.TextureImage_IncReference(test, {}, composite, alpha);
  EXPECT_EQ(alpha, TAlphaChannel::acTest);
  EXPECT_THAT(log.Lines, ::testing::IsSupersetOf(
                             {"++: Texture image " + UrlForDisplay(test) +
                                  ": 1. Detected as simple yes/no (\"test\") alpha channel: True",
                              "++: Texture image " + UrlForDisplay(blend) +
                                  ": 1. Detected as simple yes/no (\"test\") alpha channel: False"}));
  // The image was requested twice, so it needs two releases. The first sets t to null, hence the
  // copy.
  TEncodedImage* t2 = t;
  cache.TextureImage_DecReference(t, composite);
  cache.TextureImage_DecReference(t2, composite);
  cache.TextureImage_DecReference(b, composite);
  EXPECT_TRUE(cache.Empty());
}

TEST_F(OstrelTextureImageCache, CompositeFilesKeepTheirContainer) {
  const std::string url = Write("t.dds");
  std::unique_ptr<TCompositeImage> composite;
  std::unique_ptr<TEncodedImage> image = LoadTextureImage(url, {}, composite);
  ASSERT_NE(composite, nullptr);
  EXPECT_FALSE(composite->OwnsFirstImage());
  EXPECT_EQ(composite->Images()[0], image.get());
  EXPECT_EQ(image->Width(), 2u);
  // Image and container are freed separately. Between these two resets the container holds a
  // dangling first image, so it must not be read.
  image.reset();
  composite.reset();  // does not free the image a second time

  std::unique_ptr<TEncodedImage> plain = LoadTextureImage(Write("t.ppm"), {}, composite);
  EXPECT_EQ(composite, nullptr);

  TTexturesVideosCache cache;
  TCompositeImage* held = nullptr;
  TAlphaChannel alpha;
  TEncodedImage* cached = cache.TextureImage_IncReference(url, {}, held, alpha);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Images()[0], cached);
  cache.TextureImage_DecReference(cached, held);
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(cache.Empty());
}

TEST_F(OstrelTextureImageCache, EmptyCoversVideosAndFailedLoadsCacheNothing) {
  const std::string url = Write("t.ppm");
  TTexturesVideosCache cache;
  int emptied = 0;
  cache.OnEmpty = TMethod<void()>::Make([&] { ++emptied; });
  TCompositeImage* composite;
  TAlphaChannel alpha;
  // The same URL is cached as a video and as an image, independently of each other, so OnEmpty has
  // to wait for both releases.
  TVideo* video = cache.Video_IncReference(url, {}, alpha);
  TEncodedImage* image = cache.TextureImage_IncReference(url, {}, composite, alpha);
  cache.TextureImage_DecReference(image, composite);
  EXPECT_EQ(emptied, 0);  // a video is still cached
  EXPECT_FALSE(cache.Empty());
  cache.Video_DecReference(video);
  EXPECT_EQ(emptied, 1);

  // The throw must leave no half-made entry behind.
  EXPECT_THROW(cache.TextureImage_IncReference(Url("missing.ppm"), {}, composite, alpha), Exception);
  EXPECT_TRUE(cache.Empty());
}
