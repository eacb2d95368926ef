/*
 * Tests how the renderer's context cache counts references, shares textures and ends its own life.
 * The first two tests use no OpenGL context: they release things never taken, and free a cache
 * that holds nothing. The GL tests take textures, release them down to the last one and watch the
 * cache delete itself, then follow the global cache through a rendered frame, the closing of the
 * container and the end of the modules. A cache made with new is not deleted by the test that made
 * it, since FreeWhenEmpty does that and clears the variable it was given.
 */
#include <epoxy/gl.h>

#include "scene/OstrelRendererContextCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneGLFixture.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "images/OstrelImages.h"

namespace ostrel {
namespace {

// The message of what `release` raises, or "" when it raises nothing.
std::string ReleaseMessage(const std::function<void()>& release) {
  // Only EInternalError becomes a message. Another exception passes through and fails the test, so
  // it can't be mistaken for a refused release.
  try {
    release();
  } catch (const EInternalError& e) {
    return e.Message();
  }
  return "";
}

TEST(RendererContextCache, ReleasingWhatIsNotHeldNamesTheOperation) {
  TGLRendererContextCache cache;
  // These pointers are made from plain numbers and point to no object, so the cache may compare
  // them but not read through them. The message expected for this one has 16 hexadecimal digits,
  // as for a 64-bit pointer.
  TGLVideo3D* video = reinterpret_cast<TGLVideo3D*>(uintptr_t(0x1234));
  TShapeCache* shape = reinterpret_cast<TShapeCache*>(uintptr_t(0x10));
  TShaderProgramCache* program = reinterpret_cast<TShaderProgramCache*>(uintptr_t(0x20));
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { cache.TextureImage_DecReference(7); },
       "TGLRendererContextCache.TextureImage_DecReference: no reference found to texture 7"},
      {[&] { cache.TextureVideo_DecReference(video); },
       "TGLRendererContextCache.TextureVideo_DecReference: no reference found to texture 0x0000000000001234"},
      {[&] { cache.TextureCubeMap_DecReference(8); },
       "TGLRendererContextCache.TextureCubeMap_DecReference: no reference found to texture 8"},
      {[&] { cache.Texture3D_DecReference(9); },
       "TGLRendererContextCache.Texture3D_DecReference: no reference found to texture 9"},
      {[&] { cache.TextureDepth_DecReference(10); },
       "TGLRendererContextCache.TextureDepth_DecReference: no reference found to texture 10"},
      {[&] { cache.TextureFloat_DecReference(11); },
       "TGLRendererContextCache.TextureFloat_DecReference: no reference found to texture 11"},
      {[&] { cache.Shape_DecReference(nullptr, shape); }, "TGLRendererContextCache.Shape_DecReference: no reference found"},
      {[&] { cache.Program_DecReference(program); }, "TGLRendererContextCache.Program_DecReference: no reference found"},
  };
  for (const auto& [release, message] : cases) {
    SCOPED_TRACE(message);
    const std::string raised = ReleaseMessage(release);
    // Compares only the end of the text, so whatever the exception puts in front of the message
    // does not matter.
    EXPECT_TRUE(EndsStr(message, raised)) << raised;
  }
  // The variables are left as they were.
  EXPECT_EQ(shape, reinterpret_cast<TShapeCache*>(uintptr_t(0x10)));
  EXPECT_TRUE(cache.Empty());
}

TEST(RendererContextCache, FreesItselfWhenEmpty) {
  TGLRendererContextCache* cache = new TGLRendererContextCache();
  TGLRendererContextCache* variable = cache;
  // Takes the address of the variable so that it can be set to null on deletion. The plain pointer
  // beside it is left dangling and must not be used afterwards.
  cache->FreeWhenEmpty(&variable);
  EXPECT_EQ(variable, nullptr) << "an empty cache goes at once";
}

class RendererContextCacheGL : public testing_scene::TSceneGLTest {};

TEST_F(RendererContextCacheGL, ImageTexturesSharedByUrlAndSettings) {
  TGLRendererContextCache* cache = new TGLRendererContextCache();
  TRGBImage image(4, 4);
  image.Clear(TVector4Byte(255, 0, 0, 255));
  const TTextureFilter filter = TextureFilter(TMinificationFilter::minLinear, TMagnificationFilter::magLinear);
  const TTextureWrap2D wrap = Texture2DRepeat();
  // Image, filter and wrap are the same in each call, so only the four arguments can make two
  // textures differ.
  auto take = [&](const std::string& url, float anisotropy, bool gui, bool flip) {
    return cache->TextureImage_IncReference(image, url, filter, anisotropy, wrap, nullptr, gui, flip);
  };
  const uint32_t a = take("file:///a.png", 1, false, false);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(take("file:///a.png", 1, false, false), a);
  EXPECT_NE(take("file:///a.png", 2, false, false), a) << "another anisotropy";
  EXPECT_NE(take("file:///a.png", 1, true, false), a) << "a GUI texture";
  EXPECT_NE(take("file:///a.png", 1, false, true), a) << "flipped";
  const uint32_t unnamed = take("", 1, false, false);
  EXPECT_NE(take("", 1, false, false), unnamed) << "an empty URL never matches";
  // Seven calls made six entries: the first URL was taken twice with equal settings and shares
  // one, while the two unnamed textures have one each.
  ASSERT_EQ(cache->TextureImageCaches().size(), 6u);
  EXPECT_EQ(cache->TextureImageCaches()[0]->References, 2);

  // Depth and float textures share their list and are released through either call.
  const uint32_t depth = cache->TextureDepth_IncReference("", Texture2DClampToEdge(), TDepthCompareMode::dcCompareRLEqual,
                                                          8, 8, false);
  EXPECT_TRUE(glIsTexture(depth));
  cache->TextureFloat_DecReference(depth);
  EXPECT_FALSE(glIsTexture(depth));

  TGLRendererContextCache* variable = cache;
  // The cache still holds textures, so this only arranges its deletion. It happens later, inside
  // the release that removes the last entry.
  cache->FreeWhenEmpty(&variable);
  EXPECT_EQ(variable, cache) << "alive while it holds textures";
  cache->TextureImage_DecReference(a);
  EXPECT_TRUE(glIsTexture(a)) << "one reference left";
  cache->TextureImage_DecReference(a);
  EXPECT_FALSE(glIsTexture(a));
  EXPECT_NE(ReleaseMessage([&] { cache->TextureImage_DecReference(a); }), "");
  // The variable is tested first because the last release destroys the cache, and reading its list
  // after that would touch freed memory. Five entries of one reference each are left, so the loop
  // runs five times.
  while (variable && !cache->TextureImageCaches().empty())
    cache->TextureImage_DecReference(cache->TextureImageCaches().back()->GLName);
  EXPECT_EQ(variable, nullptr) << "freed with its last texture";
}

TEST_F(RendererContextCacheGL, ReleasedAtContextCloseAndFreedAtTheModulesEnd) {
  {
    // Declared first in the block, so the modules go last, after the scene, viewport and container
    // that use them.
    scene_tests::TSceneModules modules;
    ASSERT_NE(GLContextCache, nullptr);
    testing_scene::TTestContainer container(Context());
    TOstrelViewport viewport(nullptr);
    viewport.SetFullSize(true);
    container.InsertFront(&viewport);
    TOstrelScene scene(nullptr);
    scene.Load(testing_scene::ClassicX3D(testing_scene::UnlitShape("1 0 0", 0, testing_scene::QuadGeometry(1, 0)))
                   .release(),
               true);
    viewport.Items()->Add(&scene);
    container.RenderFrame();
    EXPECT_FALSE(GLContextCache->Empty());
    // Closing the context: the scene gives everything back through the application's
    // context-close listeners, so nothing is left to free after the context is gone.
    container.Close();
    // Checked while the scene and viewport are still alive, so it is the closing that emptied the
    // cache and not their destructors.
    EXPECT_TRUE(GLContextCache->Empty());
  }
  EXPECT_EQ(GLContextCache, nullptr) << "the rendering module's end freed the empty cache";
}

}  // namespace
}  // namespace ostrel
