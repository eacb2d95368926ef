/*
 * Checks texture loading, 2D image drawing, framebuffer nesting, screen capture and the per-URL
 * image cache by drawing into a 64 x 64 target, then comparing pixels, log text and counted OpenGL
 * calls. The first tests run without a context; the later ones share a fixture that opens one and
 * points the global RenderContext at its own render context. MakeRGBA turns a per-pixel function
 * into an image, which is usually released into a drawable image whose texture is then drawn and
 * read back. GLFeatures, GLTextureScale and the texture memory profiler are process-wide, so a
 * test that changes them writes the old values back for the tests that follow. The last part draws
 * one long scene through three pipelines and reduces each frame to a checksum, so that different
 * ways of handling state between draws can be compared exactly.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelGLImages.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "OstrelGLTestContext.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelProjectSettings.h"
#include "glutils/OstrelGLImagesInternal.h"
#include "glutils/OstrelRenderContext.h"
#include "images/OstrelVideos.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {
namespace {

using testing_gl::TGLSpy;
using testing_gl::TGLTestContext;
using testing_gl::TLogCapture;

// An uncompressed class the texture loader does not know.
class TOddImage : public TOstrelImage {
  OSTREL_CLASS(TOddImage, TOstrelImage)
public:
  // The size is not empty, so the refusal expected in FormatsAlignmentAndRefusals is about the
  // class and not about missing pixels.
  TOddImage() { SetSize(2, 2); }
  uint32_t PixelSize() const override { return 1; }
  uint32_t ColorComponentsCount() const override { return 1; }
};

using TPixelFunc = std::function<TVector4Byte(uint32_t x, uint32_t y)>;

// Calls f once per pixel, row by row, and not at all when w or h is 0. y = 0 is the bottom row:
// drawn without flipping, pixel (0, 0) lands on the lowest window coordinates, so tests can
// compare image and window positions directly.
std::unique_ptr<TRGBAlphaImage> MakeRGBA(uint32_t w, uint32_t h, const TPixelFunc& f) {
  auto image = std::make_unique<TRGBAlphaImage>(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) *static_cast<TVector4Byte*>(image->PixelPtr(x, y)) = f(x, y);
  return image;
}

// Alpha defaults to opaque. That matters beyond the colour, because the drawable image picks its
// alpha mode from the pixels: a wholly opaque image is treated as alpha-tested, one with partial
// alpha is blended.
TVector4Byte Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return TVector4Byte(r, g, b, a); }

// Owns a fresh directory for the life of a test. It must not be copied: both copies would remove
// the same directory, the first one while the other still uses it.
struct TTempDir {
  std::string Path;
  TTempDir() {
    // mkdtemp needs the name to end in six X characters and overwrites them in place, so the
    // pattern has to be a writable string rather than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-glimages-XXXXXX").string();
    // The returned pointer points into pattern, which dies with this constructor; assigning it to
    // Path makes the copy that survives.
    Path = mkdtemp(pattern.data());
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
};

// ---------------------------------------------------------------------------------------------
// Without a context

TEST(OstrelGLImages, ScaleFromUrl) {
  // The scale is the number between "@" and "x" at the end of the name, before an extension and
  // after cutting an anchor. The remaining cases fall back to 1: nothing before the "@", no
  // number, a negative, zero or infinite number, a missing "x", or a suffix on a directory instead
  // of the file.
  const struct {
    const char* Url;
    float Scale;
  } cases[] = {
      {"ui/button@2x.png", 2},     {"button@1.5x.png", 1.5f}, {"file:///a/name@3x", 3},
      {"a@2x.png#anchor", 2},      {"@2x.png", 1},            {"a@x.png", 1},
      {"a@-2x.png", 1},            {"a@0x.png", 1},           {"dir@2x/plain.png", 1},
      {"a@2.png", 1},              {"ab@x", 1},               {"name@infx.png", 1},
  };
  // Exact comparison of floats works here because 1, 1.5, 2 and 3 are all represented exactly.
  for (const auto& c : cases) EXPECT_EQ(ScaleFromUrl(c.Url), c.Scale) << c.Url;
}

TEST(OstrelGLImages, ProfilerSummaryAndRecords) {
  TTextureMemoryProfiler p;
  p.Enabled = true;
  p.Allocate(1, "small", "TRGBImage", 1024 * 1024, false, 512, 512, 1);
  p.Allocate(2, "big", "TRGBAlphaImage", 1, true, 1, 1, 1);
  p.Allocate(2, "big", "TRGBAlphaImage", 3 * 1024 * 1024, true, 1024, 768, 1);  // replaces
  ASSERT_EQ(p.Textures().size(), 2u);
  // The lines go from the largest texture to the smallest, so id 2 comes first although it was
  // recorded later. Each starts with its share of the total: 3145728 / 4194304 = 0.75. The 1-byte
  // record first made for id 2 has left no trace in the total.
  EXPECT_EQ(p.Summary(),
            "Texture memory used: 4.00 MB (4194304 bytes in 2 textures)\n"
            "  0.75 - big (size 3145728 : format TRGBAlphaImage, dimensions 1024 x 768 x 1, mipmaps: True)\n"
            "  0.25 - small (size 1048576 : format TRGBImage, dimensions 512 x 512 x 1, mipmaps: False)\n");

  // Capturing starts here and lasts to the end of the test, so the counts below cover both
  // profilers.
  TLogCapture log;
  p.Deallocate(77);  // never recorded
  // One release of an unknown id must produce both pieces of text once each, and the two real
  // records must stay as they were.
  EXPECT_EQ(log.WarningCount("Textures: Texture id 77 is released, but was not reported"), 1);
  EXPECT_EQ(log.WarningCount("after OpenGL context is closed"), 1);
  EXPECT_EQ(p.Textures().size(), 2u);

  TTextureMemoryProfiler sizes;
  sizes.Enabled = true;
  // 1023 is the last size printed in bytes without decimals; 1024 switches to KB with two
  // decimals. Both calls use id 1, so the second total is 1024 and not 2047.
  sizes.Allocate(1, "a", "TRGBImage", 1023, false, 1, 1, 1);
  EXPECT_EQ(sizes.Summary().substr(0, 34), "Texture memory used: 1023 B (1023 ");
  sizes.Allocate(1, "a", "TRGBImage", 1024, false, 1, 1, 1);
  EXPECT_EQ(sizes.Summary().substr(0, 32), "Texture memory used: 1.00 KB (10");

  sizes.CheckLeaks();  // one record with a name passes silently
  EXPECT_EQ(log.WarningCount("TextureMemoryProfiler contains some textures"), 0);
  // A second record makes the leak check speak up, and its message names the record made first.
  sizes.Allocate(5, "second", "TRGBImage", 1, false, 1, 1, 1);
  sizes.CheckLeaks();
  EXPECT_EQ(log.WarningCount("We have 2 textures, 1st one is \"a\""), 1);
}

TEST(OstrelGLImages, RenderToTextureNeedsContext) {
  try {
    TGLRenderToTexture r(4, 4);
    // FAIL returns from the test without throwing, so the handler below sees only what the
    // constructor throws.
    FAIL();
  } catch (const EFramebufferError& e) {
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test that tolerates further text after the sentence.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create TGLRenderToTexture when OpenGL context is not available.", 0),
              0u);
  }
}

TEST(OstrelGLImages, MipmapSizesAndFilters) {
  // The result leaves out the base level: 64 bytes at 4 x 4 become 16 at 2 x 2 and 4 at 1 x 1,
  // together 20. Any caller that wants the whole texture has to add the base size itself.
  EXPECT_EQ(MipmapsByteSize(64, 4, 4, 1), 20);
  // A zero dimension gives 0 instead of looping or dividing by nothing.
  EXPECT_EQ(MipmapsByteSize(64, 4, 0, 1), 0);
  // A side that has reached 1 stays at 1 while the other goes on halving: 8 x 1, 4 x 1, 2 x 1, 1 x
  // 1, so the bytes halve at each level instead of quartering.
  EXPECT_EQ(MipmapsByteSize(8 * 4, 8, 1, 1), 16 + 8 + 4);
  TTextureFilter f = TextureFilter(TMinificationFilter::minLinearMipmapLinear, TMagnificationFilter::magNearest);
  EXPECT_TRUE(TextureFilterNeedsMipmaps(f));
  // Changes the filter in place to the nearest equivalent that reads only the base level, keeping
  // the linear filtering inside that level.
  DisableMipmaps(f);
  EXPECT_EQ(f.Minification, TMinificationFilter::minLinear);
  EXPECT_EQ(TextureCompressionToGL(TTextureCompression::tcASTC_12x12_RGBA), 0x93BDu);
  EXPECT_EQ(TextureCompressionToGL(TTextureCompression::tcASTC_4x4_SRGB8_ALPHA8), 0x93D0u);
  EXPECT_EQ(TextureCompressionToGL(TTextureCompression::tcETC1), 0x8D64u);
}

// ---------------------------------------------------------------------------------------------
// With a context

class GLImages : public ::testing::Test {
protected:
  // The context comes first because the later steps issue OpenGL calls. A skip here leaves SetUp
  // at once and the test body does not run, but TearDown still does, so TearDown has to work with
  // only the context object created.
  void SetUp() override {
    Context = std::make_unique<TGLTestContext>(64, 64);
    if (!Context->Valid()) GTEST_SKIP() << "No OpenGL context: " << Context->Failure();
    ApplicationProperties()->_GLContextOpen();
    InitializeOstrelGLImages();
    // The framebuffer stack outlives a context. Entries left by an earlier test would name
    // framebuffers of a context that is gone.
    internal_glimages::ResetFramebufferStack();
    // Points the global at a member of this fixture, so the pointer is valid only until the
    // fixture is destroyed; TearDown clears it.
    RenderContext = &Render;
    Render.SetViewport(Rectangle(0, 0, 64, 64));
    // Opaque black is what the tests read as "nothing was drawn here". The clear colour also stays
    // set, and tests that call glClear again to wipe the target rely on it.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The drawable images are locals of the test bodies, so they were destroyed before this runs,
  // while their context was still there to free textures in.
  void TearDown() override {
    RenderContext = nullptr;
    Context.reset();
    FinalizeOstrelGLImages();
  }
  ::testing::AssertionResult Near(int x, int y, int r, int g, int b, int tolerance = 2) {
    // Compares red, green and blue only, not alpha. The bytes are promoted to int before
    // subtracting, so a negative difference is handled by abs. The default tolerance of 2 absorbs
    // rounding, as with 0.5 * 255 = 127.5; nearest-filtered draws pass 0 to demand the exact
    // colour.
    const TVector4Byte p = Context->Pixel(x, y);
    if (std::abs(p.Data[0] - r) <= tolerance && std::abs(p.Data[1] - g) <= tolerance &&
        std::abs(p.Data[2] - b) <= tolerance)
      return ::testing::AssertionSuccess();
    // The casts to int are needed because a stream prints a byte as a character.
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p.Data[0]) << " "
                                         << int(p.Data[1]) << " " << int(p.Data[2]);
  }
  // Held through a pointer so that TearDown can close the context at a chosen moment, before
  // FinalizeOstrelGLImages, instead of when the fixture is destroyed.
  std::unique_ptr<TGLTestContext> Context;
  // Drawing reads and changes the state kept here through the global RenderContext. Tests that
  // point the global elsewhere have to point it back before they use Near on later draws of their
  // own.
  TRenderContext Render;
};

TEST_F(GLImages, DrawScaledNearestAndLinear) {
  // Red at (0, 0), green at (1, 0), blue at (0, 1) and white at (1, 1): four different colours, so
  // swapped axes or a flipped image cannot pass.
  const TPixelFunc quad = [](uint32_t x, uint32_t y) {
    return x == 0 ? (y == 0 ? Rgba(255, 0, 0) : Rgba(0, 0, 255)) : (y == 0 ? Rgba(0, 255, 0) : Rgba(255, 255, 255));
  };
  TDrawableImage nearest(MakeRGBA(2, 2, quad).release(), false, true);
  // Each texel covers 2 x 2 window pixels. Pixel (2, 1) has its centre at (2.5, 1.5), which halves
  // to (1.25, 0.75) in texels, so it shows texel (1, 0), the green one.
  nearest.Draw(FloatRectangle(0, 0, 4, 4));
  EXPECT_TRUE(Near(0, 0, 255, 0, 0, 0));
  EXPECT_TRUE(Near(1, 1, 255, 0, 0, 0));
  EXPECT_TRUE(Near(2, 1, 0, 255, 0, 0));
  EXPECT_TRUE(Near(1, 2, 0, 0, 255, 0));
  EXPECT_TRUE(Near(3, 3, 255, 255, 255, 0));

  TDrawableImage linear(MakeRGBA(2, 2, quad).release(), true, true);
  linear.Draw(FloatRectangle(10, 0, 4, 4));
  EXPECT_TRUE(Near(10, 0, 255, 0, 0, 0));  // clamped edge texel
  // The pixel centre lies at 0.75 texels on both axes, a quarter of the way from the first texel
  // centre to the second. Red gets 0.5625 from the red texel and 0.0625 from the white one, about
  // 159 of 255; green and blue get about 64. The bounds are wide because drivers filter with
  // different precision.
  const TVector4Byte mixed = Context->Pixel(11, 1);
  EXPECT_GT(mixed.Data[0], 100);
  EXPECT_LT(mixed.Data[0], 250);
  EXPECT_GT(mixed.Data[1], 20);
  EXPECT_GT(mixed.Data[2], 20);

  // Switching the filter re-filters the existing texture.
  linear.SetSmoothScaling(false);
  // Placed at x = 20, so that pixel (21, 1) has the same position within the image as (11, 1) had
  // above and now shows pure red.
  linear.Draw(FloatRectangle(20, 0, 4, 4));
  EXPECT_TRUE(Near(21, 1, 255, 0, 0, 0));
}

TEST_F(GLImages, ContextCloseFreesAndNextDrawRebuilds) {
  TDrawableImage d(MakeRGBA(2, 2, [](uint32_t, uint32_t) { return Rgba(0, 255, 0); }).release(), false, true);
  EXPECT_NE(d.Texture(), 0u);
  TTextureMemoryProfiler& profiler = TextureMemoryProfiler();
  profiler.Enabled = true;
  // A made-up record that no texture stands behind, so the close has something to report as left
  // over.
  profiler.Allocate(0, "leftover", "TRGBImage", 1, false, 1, 1, 1);
  TLogCapture log;
  // Only announces a close to the listeners; the fixture's real context stays current. That is why
  // the test can open again below and go on drawing and reading pixels.
  ApplicationProperties()->_GLContextClose();
  EXPECT_EQ(d.Texture(), 0u);
  EXPECT_EQ(log.WarningCount("1st one is \"leftover\""), 1);
  // The profiler is shared by the whole process. MipmapsFromCompositeAndCPU expects to find
  // exactly one record after its first load, so the made-up one must not stay behind.
  profiler.Deallocate(0);
  profiler.Enabled = false;
  // A new context: its information first, as the window does.
  if (!GLFeatures) GLInformationInitialize();
  ApplicationProperties()->_GLContextOpen();
  // The drawable still holds its image, and drawing uploads it again into a new texture.
  d.Draw(FloatRectangle(0, 0, 4, 4));
  EXPECT_NE(d.Texture(), 0u);
  EXPECT_TRUE(Near(1, 1, 0, 255, 0, 0));
}

// A texture prepared for an image of one size and class is taken by the next drawable of
// exactly that size and class, which shows its own pixels; another size or class makes its
// own texture. A re-upload into storage of the same size and format shows the new pixels.
TEST_F(GLImages, PreparedTextureAndReuploadIntoTheSameStorage) {
  auto solid = [](uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    auto image = std::make_unique<TRGBImage>(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) *image->PixelPtr(x, y) = TVector3Byte(r, g, b);
    return image;
  };
  PrepareDrawableImageTexture(3, 2, TRGBImage::StaticClass());
  GLint prepared = 0;
  // Preparing leaves the new texture bound, and reading the binding is how the test learns its
  // name.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prepared);
  ASSERT_NE(prepared, 0);
  {
    // Another size: not taken.
    TDrawableImage other(solid(2, 2, 0, 0, 255).release(), false, true);
    // The prepared texture is 3 x 2 and this image 2 x 2. The mismatch must also leave the
    // prepared texture waiting, because the next drawable is expected to get it.
    EXPECT_NE(other.Texture(), uint32_t(prepared));
  }
  TDrawableImage taken(solid(3, 2, 255, 0, 0).release(), false, true);
  EXPECT_EQ(taken.Texture(), uint32_t(prepared));
  taken.Draw(FloatRectangle(0, 0, 3, 2));
  EXPECT_TRUE(Near(2, 1, 255, 0, 0, 0));
  // Edited in place (same size and class): the same storage shows the new pixels.
  auto* image = static_cast<TRGBImage*>(taken.Image());
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) *image->PixelPtr(x, y) = TVector3Byte(0, 255, 0);
  // Passes the drawable the very image it holds. A Load that freed its old image before uploading
  // would read freed memory here.
  taken.Load(image);
  EXPECT_EQ(taken.Texture(), uint32_t(prepared));
  taken.Draw(FloatRectangle(0, 0, 3, 2));
  EXPECT_TRUE(Near(0, 0, 0, 255, 0, 0));
  EXPECT_TRUE(Near(2, 1, 0, 255, 0, 0));
  // A class the drawable images cannot take prepares nothing.
  PrepareDrawableImageTexture(3, 2, TRGBFloatImage::StaticClass());
  TDrawableImage fresh(solid(3, 2, 0, 0, 255).release(), false, true);
  EXPECT_NE(fresh.Texture(), 0u);
  fresh.Draw(FloatRectangle(10, 0, 3, 2));
  EXPECT_TRUE(Near(12, 1, 0, 0, 255, 0));
}

// An image's rows copied band by band into a prepared texture make a drawable image that
// holds exactly that image, let go from the start (read back equal, drawn where it lies); a
// band of another width is not taken, and a class with alpha is not prepared for it.
TEST_F(GLImages, PreparedTextureFilledByRows) {
  TRGBImage image(5, 7);
  // The image has 5 * 7 * 3 = 105 bytes. Since 37 is odd, the values modulo 256 repeat only after
  // 256 steps, so all 105 bytes differ and a swapped row, column or channel shows up in the
  // comparison.
  for (size_t i = 0; i < image.Size(); ++i) image.RawPixels()[i] = uint8_t(i * 37 + 11);
  PrepareDrawableImageTexture(5, 7, TRGBImage::StaticClass());
  ASSERT_TRUE(PreparedDrawableImageTextureExact());
  // The bands run from the top down: rows 4 to 6, then 1 to 3, then row 0. Together they cover all
  // seven rows once, with a last band shorter than the others.
  for (uint32_t bottom : {4u, 1u, 0u}) {
    const uint32_t rows = bottom == 4 ? 3 : bottom == 1 ? 3 : 1;
    TRGBImage band(5, rows);
    // One row is 5 pixels of 3 bytes, hence 15. Row y of the band is row bottom + y of the image.
    for (uint32_t y = 0; y < rows; ++y) std::memcpy(band.RowPtr(y), image.RowPtr(bottom + y), 15);
    UploadPreparedDrawableImageTextureRows(band, bottom);
  }
  // A white band one pixel too narrow. If it were uploaded, it would overwrite most of row 0 with
  // 255 and the memcmp below would fail.
  TRGBImage wrong(4, 1);
  wrong.Clear(TVector4Byte(255, 255, 255, 255));
  UploadPreparedDrawableImageTextureRows(wrong, 0);
  // Takes over the prepared texture without an image in main memory, so width and height have to
  // come from the texture's own record. Afterwards nothing is prepared any more, as the check
  // marked "taken" shows.
  std::unique_ptr<TDrawableImage> drawable = TDrawableImage::FromPreparedTexture("rows.png", false);
  ASSERT_TRUE(drawable);
  EXPECT_TRUE(drawable->ImageReleased());
  EXPECT_EQ(drawable->Image(), nullptr);
  EXPECT_EQ(drawable->Width(), 5u);
  EXPECT_EQ(drawable->Height(), 7u);
  EXPECT_FALSE(PreparedDrawableImageTextureExact()) << "taken";
  // Reads the pixels back from the texture into a new image owned by the caller. The URL given to
  // FromPreparedTexture and the class given to the preparation come back with it.
  const std::unique_ptr<TOstrelImage> back = drawable->ReadReleasedImage();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->URL(), "rows.png");
  // Compares addresses: a class has one class information object, so equal addresses mean the same
  // class and not merely a related one.
  EXPECT_EQ(&back->ClassInfo(), &TRGBImage::StaticClass());
  EXPECT_EQ(std::memcmp(back->RawPixels(), image.RawPixels(), image.Size()), 0);
  drawable->Draw(FloatRectangle(0, 0, 5, 7));
  // The image is drawn at its own size at the origin, so image pixel (3, 5) and window pixel (3,
  // 5) are the same.
  const uint8_t* p = image.PixelPtr(3, 5)->Data;
  EXPECT_TRUE(Near(3, 5, p[0], p[1], p[2], 0));
  PrepareDrawableImageTexture(5, 7, TRGBAlphaImage::StaticClass());
  // The class with alpha was not prepared for filling by rows, so there is nothing to take and the
  // result is null; a caller has to be ready for that.
  EXPECT_EQ(TDrawableImage::FromPreparedTexture("rgba.png", false), nullptr);
}

TEST_F(GLImages, FlippedDrawMirrors) {
  TDrawableImage d(MakeRGBA(2, 1, [](uint32_t x, uint32_t) { return x ? Rgba(0, 255, 0) : Rgba(255, 0, 0); })
                       .release(),
                   false, true);
  // The two flags flip horizontally and vertically. With only the first set, the green right-hand
  // texel appears on the left.
  d.Draw(FloatRectangle(0, 0, 4, 4), true, false);
  EXPECT_TRUE(Near(0, 0, 0, 255, 0, 0));
  EXPECT_TRUE(Near(3, 0, 255, 0, 0, 0));
}

// An 8 x 8 frame: 2-pixel red corners, green edges, a blue centre.
std::unique_ptr<TRGBAlphaImage> MakeFrame() {
  return MakeRGBA(8, 8, [](uint32_t x, uint32_t y) {
    // ex marks the outer columns and ey the outer rows. Both together make a corner, one alone an
    // edge: (1, 7) is red, (4, 7) green and (4, 4) blue.
    const bool ex = x < 2 || x >= 6, ey = y < 2 || y >= 6;
    return ex && ey ? Rgba(255, 0, 0) : (ex || ey ? Rgba(0, 255, 0) : Rgba(0, 0, 255));
  });
}

TEST_F(GLImages, NineSliceKeepsCornersAndRotatesAboutOneCentre) {
  TDrawableImage d(MakeFrame().release(), false, true);
  // Corners keep their 2 pixels while the rest stretches. Pixel (16, 2) tells this from a plain
  // stretch: scaled four times, the green bottom edge would reach up to y = 8, but here the blue
  // centre starts at y = 2.
  d.Draw3x3(FloatRectangle(0, 0, 32, 32), Vector4(2, 2, 2, 2));
  EXPECT_TRUE(Near(0, 0, 255, 0, 0, 0));
  EXPECT_TRUE(Near(1, 1, 255, 0, 0, 0));
  EXPECT_TRUE(Near(31, 31, 255, 0, 0, 0));
  EXPECT_TRUE(Near(30, 1, 255, 0, 0, 0));
  EXPECT_TRUE(Near(16, 0, 0, 255, 0, 0));
  EXPECT_TRUE(Near(16, 2, 0, 0, 255, 0));
  EXPECT_TRUE(Near(16, 16, 0, 0, 255, 0));

  // Corners that do not fit draw nothing; the log line only when asked for.
  glClear(GL_COLOR_BUFFER_BIT);
  TLogCapture log;
  d.Draw3x3(FloatRectangle(0, 0, 32, 32), Vector4(2, 4, 2, 4));  // 4 + 4 is not below 8
  d.IgnoreOversizedCorners = false;
  // The corners fit the 8-pixel image this time, but 2 + 2 does not fit a draw area 3 wide, so the
  // area is tested as well as the image.
  d.Draw3x3(FloatRectangle(0, 0, 3, 32), Vector4(2, 2, 2, 2));
  EXPECT_TRUE(Near(1, 1, 0, 0, 0, 0));
  EXPECT_EQ(log.Count("TDrawableImage.Draw3x3: Image corners are too large to draw it: corners are 2.00 2.00 2.00 "
                      "2.00, image size is 8 8, draw area size is 3.00 32.00"),
            1);

  // Rotated a quarter turn about the frame's centre (32, 32): the bottom-left corner
  // (16..18, 24..26) moves to about (38..40, 16..18) as one piece of the whole frame.
  glClear(GL_COLOR_BUFFER_BIT);
  d.Rotation = static_cast<float>(M_PI / 2);
  // Pixel (17, 25) lies at (-15, -7) from the centre; a quarter turn anticlockwise makes that (7,
  // -15), which is (39, 17). If the nine parts turned about their own centres, that pixel would
  // stay black.
  d.Draw3x3(FloatRectangle(16, 24, 32, 16), Vector4(2, 2, 2, 2));
  EXPECT_TRUE(Near(39, 17, 255, 0, 0, 0));
  EXPECT_TRUE(Near(17, 25, 0, 0, 0, 0));
  EXPECT_TRUE(Near(32, 40, 0, 0, 255, 0));
}

TEST_F(GLImages, ClipLineAndAlphaOnlyTint) {
  TDrawableImage white(MakeRGBA(4, 4, [](uint32_t, uint32_t) { return Rgba(255, 255, 255); }).release(), false, true);
  white.Clip = true;
  // The line is a, b, c in coordinates running from 0 to 1 over the image, and the side where a *
  // x + b * y + c is positive is kept. Window x = 8 gives about 0.27 - 0.5, which is cut; x = 24
  // gives about 0.77 - 0.5, which is drawn.
  white.ClipLine = Vector3(1, 0, -0.5f);
  white.Draw(FloatRectangle(0, 0, 32, 32));
  EXPECT_TRUE(Near(8, 16, 0, 0, 0, 0));
  EXPECT_TRUE(Near(24, 16, 255, 255, 255, 0));

  auto mask = std::make_unique<TGrayscaleImage>(4, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) *static_cast<uint8_t*>(mask->PixelPtr(x, y)) = x < 2 ? 0 : 255;
  // Has to be set before the image goes to the drawable, because the flag decides whether the
  // texture is made as alpha or as luminance.
  mask->TreatAsAlpha = true;
  TDrawableImage tinted(mask.release(), false, true);
  EXPECT_TRUE(tinted.TextureHasOnlyAlpha());
  EXPECT_EQ(tinted.ColorTreatment(), TColorTreatment::ctColorMultipliesTextureAlpha);
  // The mask supplies only coverage, so the drawn colour is this one alone: 0.5 * 255 = 127.5,
  // hence the expected 128 with the default tolerance. The left half has coverage 0 and leaves the
  // black background.
  tinted.Color = Vector4(1, 0.5f, 0, 1);
  tinted.Draw(FloatRectangle(32, 32, 32, 32));
  EXPECT_TRUE(Near(40, 48, 0, 0, 0, 0));
  EXPECT_TRUE(Near(56, 48, 255, 128, 0));
}

TEST_F(GLImages, ColourAndAlphaTreatment) {
  TDrawableImage d(MakeRGBA(2, 2, [](uint32_t, uint32_t) { return Rgba(10, 20, 30); }).release(), false, true);
  EXPECT_EQ(d.ImageAlphaChannel(), TAlphaChannel::acTest);
  EXPECT_EQ(d.ColorTreatment(), TColorTreatment::ctPureTexture);
  // An alpha just below 1 is enough to change two decisions at once: the colour is no longer
  // ignored, and the opaque image now has to be blended.
  d.Color = Vector4(1, 1, 1, 0.999f);
  EXPECT_EQ(d.ColorTreatment(), TColorTreatment::ctColorMultipliesTexture);
  EXPECT_EQ(d.EffectiveAlpha(), TAlphaChannel::acBlending);
  // An explicit choice beats the automatic one, even though the colour's alpha still asks for
  // blending.
  d.Alpha = TAutoAlphaChannel::acNone;
  EXPECT_EQ(d.EffectiveAlpha(), TAlphaChannel::acNone);
}

// The fixed-function road (client arrays or buffers, the caller's projection).
TEST_F(GLImages, DrawWithoutShaders) {
  TDrawableImage d(MakeRGBA(2, 2, [](uint32_t, uint32_t) { return Rgba(255, 0, 0, 255); }).release(), false, true);
  d.Color = Vector4(1, 1, 0, 1);  // blue is 0 anyway: the colour multiplies through the texture environment
  // Saved because switching to the fixed-function path is done by overwriting what the library
  // believes about the context; the OpenGL context itself does not change.
  const TGLSupport shaders = GLFeatures->ShadersSupport;
  const bool buffers = GLFeatures->VertexBufferObjects, fixed = GLFeatures->EnableFixedFunction;
  GLFeatures->ShadersSupport = TGLSupport::gsNone;
  GLFeatures->EnableFixedFunction = true;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Makes one unit equal one pixel of the 64 x 64 target, so the rectangles below are in window
  // coordinates. Without shaders the drawable relies on the projection it finds.
  glOrtho(0, 64, 0, 64, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  for (bool vbo : {false, true}) {
    GLFeatures->VertexBufferObjects = vbo;
    // The second draw goes 32 pixels to the right, so its pixels cannot be left over from the
    // first one.
    const float x = vbo ? 32 : 0;
    d.Draw(FloatRectangle(x, 0, 8, 8));
    EXPECT_TRUE(Near(int(x) + 4, 4, 255, 0, 0, 0)) << vbo;
    // The quad is 8 wide, so x + 12 lies 4 pixels beyond it and must still be background.
    EXPECT_TRUE(Near(int(x) + 12, 4, 0, 0, 0, 0)) << vbo;
  }
  // Everything is put back, matrices included: later drawing in this process reads the same
  // GLFeatures.
  GLFeatures->ShadersSupport = shaders;
  GLFeatures->VertexBufferObjects = buffers;
  GLFeatures->EnableFixedFunction = fixed;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

TEST_F(GLImages, BufferRingAndZeroSizes) {
  TDrawableImage d(MakeRGBA(2, 2, [](uint32_t, uint32_t) { return Rgba(1, 2, 3); }).release(), false, true);
  // Counts the calls through this one entry point while it is in scope. It is created after the
  // drawable, so only the draws are counted.
  TGLSpy<epoxy_glDrawArrays> draws;
  const uint32_t start = DrawableImageBufferRingPosition();
  for (int i = 0; i < 10; ++i) d.Draw(FloatRectangle(0, 0, 2, 2));
  // Each draw moves on by one entry of a ring of ten, so ten draws come back to the start. The
  // ring keeps a draw from overwriting vertices that the previous draws may still be using.
  EXPECT_EQ(DrawableImageBufferRingPosition(), start);  // the 11th draw reuses the first entry
  EXPECT_EQ(draws.Count(), 10u);

  // A zero-width or zero-height single rectangle, and an image without pixels: no OpenGL calls.
  TGLSpy<epoxy_glBindTexture> binds;
  d.Draw(FloatRectangle(0, 0, 0, 5));
  d.Draw(FloatRectangle(0, 0, 5, 0));
  TDrawableImage empty(new TRGBAlphaImage(0, 0), false, true);
  empty.Draw(FloatRectangle(0, 0, 5, 5));
  TRGBImage nothing(0, 3);
  LoadGLTexture(1, nothing, TTextureFilter(), Texture2DClampToEdge());
  // One count covers four separate cases: zero width, zero height, a drawable without pixels and a
  // direct load of a 0 x 3 image.
  EXPECT_EQ(binds.Count(), 0u);
  EXPECT_EQ(draws.Count(), 10u);
  EXPECT_EQ(empty.Width(), 0u);
}

TEST_F(GLImages, TextureSizeRules) {
  ASSERT_TRUE(GLFeatures);
  const bool npot = GLFeatures->NonPowerOfTwoTextures;
  GLFeatures->NonPowerOfTwoTextures = true;
  EXPECT_EQ(TextureSize(300, TTextureSizing::tsAny), 300u);
  // 300 lies between 256 and 512 and is rounded up to 512. tsAny does the same once the context is
  // said to lack textures of other sizes.
  EXPECT_EQ(TextureSize(300, TTextureSizing::tsRequiredPowerOf2), 512u);
  GLFeatures->NonPowerOfTwoTextures = false;
  EXPECT_EQ(TextureSize(300, TTextureSizing::tsAny), 512u);
  GLFeatures->NonPowerOfTwoTextures = npot;

  // With a scale of 2, 512 becomes 256 while 16 stays 16, so small textures are not shrunk
  // further. tsRequiredPowerOf2 ignores the scale, as the unchanged 512 shows.
  GLTextureScale = 2;
  EXPECT_EQ(TextureSize(512, TTextureSizing::tsScalablePowerOf2), 256u);
  EXPECT_EQ(TextureSize(16, TTextureSizing::tsScalablePowerOf2), 16u);
  EXPECT_EQ(TextureSize(24, TTextureSizing::tsScalablePowerOf2), 16u);
  EXPECT_EQ(TextureSize(512, TTextureSizing::tsRequiredPowerOf2), 512u);
  GLTextureScale = 1;
  // The next power of 2 above this value is 2 to the 32nd, which a 32-bit number cannot hold and
  // would wrap to 0. The answer is the largest texture size instead.
  EXPECT_EQ(TextureSize(1u << 31 | 1u, TTextureSizing::tsRequiredPowerOf2),
            static_cast<uint32_t>(GLFeatures->MaxTextureSize));

  // Above the maximum: downscaled, with the log line.
  const int32_t maximum = GLFeatures->MaxTextureSize;
  // Lowering the limit makes a 32 x 32 image too large on any driver. It is raised again right
  // after the load, before anything else asks for a size.
  GLFeatures->MaxTextureSize = 16;
  TLogCapture log;
  auto big = MakeRGBA(32, 32, [](uint32_t, uint32_t) { return Rgba(9, 9, 9); });
  big->SetURL("big.png");
  uint32_t texture = LoadGLTexture(*big, TTextureFilter(), Texture2DClampToEdge(), nullptr, true);
  GLFeatures->MaxTextureSize = maximum;
  GLint width = 0;
  // Works on the texture the load has left bound.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(log.Count("Textures: Resizing 2D texture \"big.png\" from 32x32 to 16x16"), 1);
  // Takes the name by reference and sets it to 0, so freeing does not leave a stale name behind.
  GLFreeTexture(texture);
  EXPECT_EQ(texture, 0u);
}

TEST_F(GLImages, FormatsAlignmentAndRefusals) {
  TGrayscaleImage mask(2, 2);
  mask.TreatAsAlpha = true;
  EXPECT_EQ(ImageGLFormat(mask), GLenum(GL_ALPHA));
  EXPECT_EQ(ImageGLInternalFormat(mask), GLenum(GL_ALPHA));
  mask.TreatAsAlpha = false;
  EXPECT_EQ(ImageGLFormat(mask), GLenum(GL_LUMINANCE));
  // The internal format is the plain number of components here, the older way of asking for
  // luminance storage.
  EXPECT_EQ(ImageGLInternalFormat(mask), 1u);
  EXPECT_EQ(ImageGLType(TRGBFloatImage(1, 1)), GLenum(GL_FLOAT));

  // 5 x 3 RGB rows are 15 bytes: unpack alignment 1 around the upload, 4 afterwards.
  TRGBImage odd(5, 3);
  // Each of the 15 pixels gets its own colour, so rows read with the wrong length would shift and
  // fail the comparison.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      *static_cast<TVector3Byte*>(odd.PixelPtr(x, y)) = TVector3Byte(uint8_t(x * 40), uint8_t(y * 80), 7);
  uint32_t texture = 0;
  {
    // The inner scope ends the spy before the pack alignment below is set, which would otherwise
    // add to the count.
    TGLSpy<epoxy_glPixelStorei> store;
    texture = LoadGLTexture(odd, TTextureFilter(), Texture2DClampToEdge(), nullptr, true);
    ASSERT_EQ(store.Count(), 2u);
    EXPECT_EQ(store.Calls()[0], std::make_tuple(GLenum(GL_UNPACK_ALIGNMENT), 1));
    EXPECT_EQ(store.Calls()[1], std::make_tuple(GLenum(GL_UNPACK_ALIGNMENT), 4));
  }
  TRGBImage back(5, 3);
  {
    // The flag selects packing, for reading back. With the default alignment of 4 each 15-byte row
    // would start 16 bytes after the last, and the three rows would need 47 bytes in a buffer of
    // 45.
    internal_glimages::TAlignmentScope pack(back, true);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.RawPixels());
  }
  EXPECT_EQ(std::memcmp(back.RawPixels(), odd.RawPixels(), odd.Size()), 0);
  GLFreeTexture(texture);

  TOddImage unknown;
  try {
    LoadGLTexture(unknown, TTextureFilter(), Texture2DClampToEdge());
    FAIL();
  } catch (const EImageClassNotSupportedForOpenGL& e) {
    EXPECT_STREQ(e.what(), "Image class TOddImage cannot be loaded to OpenGL");
  }

  TGPUCompressedImage pvrtc(8, 8, 1, TTextureCompression::tcPvrtc1_4bpp_RGB);
  // The message checked below appears only if the context does not offer this compression, so that
  // is made sure first.
  ASSERT_FALSE(GLFeatures->CompressedTextures.Contains(TTextureCompression::tcPvrtc1_4bpp_RGB));
  EXPECT_THROW(
      {
        try {
          LoadGLTexture(pvrtc, TTextureFilter(), Texture2DClampToEdge());
        } catch (const ECannotLoadCompressedTexture& e) {
          EXPECT_STREQ(e.what(), "Cannot load textures compressed using PVRTC1_4bpp_RGB, your OpenGL/OpenGLES does "
                                 "not support the necessary extensions");
          // The inner handler checks the text and the outer macro checks the type; without
          // throwing again the macro would see no exception at all.
          throw;
        }
      },
      ECannotLoadCompressedTexture);

  // ETC1 needs power-of-2 sizes (refused before any upload); ASTC does not.
  const TTextureCompressions saved = GLFeatures->CompressedTextures;
  // Claims support the driver may not have, which gets the load past the first refusal and on to
  // the size rule: 64 is a power of 2, 100 is not.
  GLFeatures->CompressedTextures.Include(TTextureCompression::tcETC1);
  TGPUCompressedImage etc(100, 64, 1, TTextureCompression::tcETC1);
  try {
    LoadGLTexture(etc, TTextureFilter(), Texture2DClampToEdge());
    // Records a failure but carries on, unlike FAIL, so that the saved compressions are put back
    // below.
    ADD_FAILURE();
  } catch (const ECannotLoadCompressedTexture& e) {
    EXPECT_STREQ(e.what(), "Cannot load compressed textures: texture size is 100 x 64, it's not a power-of-2. "
                           "Textures compressed with ETC1 must be provided with power-of-2 sizes.");
  }
  GLFeatures->CompressedTextures = saved;
  if (saved.Contains(TTextureCompression::tcASTC_4x4_RGBA)) {
    TGPUCompressedImage astc(100, 64, 1, TTextureCompression::tcASTC_4x4_RGBA);
    std::memset(astc.RawPixels(), 0, astc.Size());
    uint32_t t = LoadGLTexture(astc, TTextureFilter(), Texture2DClampToEdge());
    EXPECT_NE(t, 0u);
    GLFreeTexture(t);
  }
}

TEST_F(GLImages, MipmapsFromCompositeAndCPU) {
  TCompositeImage composite;
  // Builds the complete chain by hand, 4 x 4, 2 x 2 and 1 x 1, so no level has to be generated.
  for (uint32_t s : {4u, 2u, 1u})
    composite.Images().Add(MakeRGBA(s, s, [](uint32_t, uint32_t) { return Rgba(50, 60, 70); }).release());
  composite.SetMipmaps(true);
  composite.SetMipmapsCount(3);
  const TTextureFilter mip =
      TextureFilter(TMinificationFilter::minLinearMipmapLinear, TMagnificationFilter::magLinear);
  TTextureMemoryProfiler& profiler = TextureMemoryProfiler();
  profiler.Enabled = true;
  uint32_t texture = LoadGLTexture(*composite.Images()[0], mip, Texture2DClampToEdge(), &composite);
  GLint maxLevel = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  // Levels count from 0, so three images end at level 2. A higher maximum would leave the texture
  // incomplete for a filter that reads mipmaps.
  EXPECT_EQ(maxLevel, 2);
  ASSERT_EQ(profiler.Textures().size(), 1u);
  // At 4 bytes per pixel the three levels take 64, 16 and 4 bytes, so here the recorded size
  // includes the base level.
  EXPECT_EQ(profiler.Textures()[0].Size, 64 + 16 + 4);
  EXPECT_TRUE(profiler.Textures()[0].Mipmaps);
  GLFreeTexture(texture);
  EXPECT_TRUE(profiler.Textures().empty());
  {
    TLogCapture uploads;
    // A process-wide switch, on only around this one load. With the profiler enabled the load also
    // logs the summary: 2 x 2 pixels of 4 bytes make 16 B.
    LogTextureLoading = true;
    composite.Images()[1]->SetURL("level1.png");
    texture = LoadGLTexture(*composite.Images()[1], TTextureFilter(), Texture2DClampToEdge());
    LogTextureLoading = false;
    EXPECT_EQ(uploads.Count("Texture Loading: Loaded to GPU texture \"level1.png\" size 2 x 2"), 1);
    EXPECT_EQ(uploads.Count("Texture memory used: 16 B (16 bytes in 1 textures)"), 1);
    GLFreeTexture(texture);
  }

  // Composite mipmaps of another kind only warn.
  composite.SetCompositeType(TCompositeType::ctVolume);
  TLogCapture log;
  // The same images and filter as before; only the declared kind differs. The load still goes
  // through after the warning.
  texture = LoadGLTexture(*composite.Images()[0], mip, Texture2DClampToEdge(), &composite);
  EXPECT_EQ(log.WarningCount("Composite (DDS, KTX...) image contains mipmaps, but not for 2D texture"), 1);
  GLFreeTexture(texture);
  profiler.Enabled = false;

  // The CPU builder uploads every level down to 1 x 1 and refuses 3D images.
  TRGBImage flat(4, 2);
  int64_t size = 0;
  GLuint t = 0;
  glGenTextures(1, &t);
  // The builder is given a target and not a texture name, so it fills whatever is bound there.
  glBindTexture(GL_TEXTURE_2D, t);
  internal_glimages::BuildMipmapsOnCPU(GL_TEXTURE_2D, flat, size);
  // 4 x 2, 2 x 1 and 1 x 1 pixels of 3 bytes. Unlike MipmapsByteSize, this sum includes the base
  // level.
  EXPECT_EQ(size, 24 + 6 + 3);
  EXPECT_EQ(log.WarningCount("OstrelBuild2DMipmaps: Generating mipmaps on CPU"), 1);
  TRGBImage layered(4, 4, 2);
  EXPECT_THROW(internal_glimages::BuildMipmapsOnCPU(GL_TEXTURE_2D, layered, size), ETextureLoadError);
  glDeleteTextures(1, &t);
}

// DXT1 blocks from two RGB565 colours and 2-bit indices; the expected colours follow the
// format's palette rule.
TEST_F(GLImages, DecompressDxt1ThroughTheHook) {
  if (!GLFeatures->CompressedTextures.Contains(TTextureCompression::tcDxt1_RGB)) GTEST_SKIP() << "no S3TC";
  // Decompress below goes through this hook, so the test first makes sure it leads to the OpenGL
  // version.
  ASSERT_EQ(DecompressTextureHook, &DecompressTextureWithOpenGL);
  TGPUCompressedImage image(8, 8, 1, TTextureCompression::tcDxt1_RGB);
  TRGBImage expected(8, 8);
  // In every pair the first value is the larger. For DXT1 that order selects four colours; the
  // other order would mean three colours plus black, and the palette below would no longer fit.
  const uint16_t colors[4][2] = {{0xF800, 0x001F}, {0x07E0, 0x0000}, {0xFFFF, 0x8410}, {0xFFE0, 0x07FF}};
  // Widens 5 and 6 bits to 8 by repeating the top bits at the bottom, so full intensity stays
  // full: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
  auto expand = [](uint16_t c) {
    const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return Vector3(float((r << 3) | (r >> 2)), float((g << 2) | (g >> 4)), float((b << 3) | (b >> 2)));
  };
  uint8_t* data = image.RawPixels();
  for (int block = 0; block < 4; ++block) {
    // A block takes 8 bytes for 4 x 4 pixels: two colours, then one byte per row. Blocks run along
    // x first, so block 3 covers the pixels from (4, 4) on.
    uint8_t* p = data + 8 * block;
    const uint16_t c0 = colors[block][0], c1 = colors[block][1];
    // Colours are stored with the low byte first, so 0xF800 becomes 00 F8 whatever the byte order
    // of the machine.
    p[0] = c0 & 255;
    p[1] = c0 >> 8;
    p[2] = c1 & 255;
    p[3] = c1 >> 8;
    const TVector3 e0 = expand(c0), e1 = expand(c1);
    // Entries 2 and 3 lie one third and two thirds of the way to the second colour. For the red
    // and blue block, entry 2 is red 170 with blue 85.
    const TVector3 palette[4] = {e0, e1, (e0 * 2 + e1) / 3, (e0 + e1 * 2) / 3};
    for (int y = 0; y < 4; ++y) {
      uint8_t row = 0;
      for (int x = 0; x < 4; ++x) {
        // The diagonal pattern uses all four entries in every row. Pixel x sits in bits 2x and 2x
        // + 1, so row 0 with indices 0, 1, 2, 3 becomes 0 + 4 + 32 + 192 = 228.
        const int index = (x + y) % 4;
        row |= static_cast<uint8_t>(index << (2 * x));
        const TVector3& c = palette[index];
        *static_cast<TVector3Byte*>(expected.PixelPtr((block % 2) * 4 + x, (block / 2) * 4 + y)) =
            TVector3Byte(uint8_t(std::lround(c.Data[0])), uint8_t(std::lround(c.Data[1])), uint8_t(std::lround(c.Data[2])));
      }
      p[4 + y] = row;
    }
  }
  std::unique_ptr<TOstrelImage> result = image.Decompress();
  ASSERT_TRUE(result->Is<TRGBImage>());
  ASSERT_EQ(result->Width(), 8u);
  int worst = 0;
  for (uint32_t i = 0; i < expected.Size(); ++i)
    worst = std::max(worst, std::abs(int(result->RawPixels()[i]) - int(expected.RawPixels()[i])));
  // Decoders may round the in-between colours differently, so the largest difference over all
  // channels is limited rather than required to be 0.
  EXPECT_LE(worst, 8);

  // The unsupported compressions pass on the loader's text.
  TGPUCompressedImage pvrtc(8, 8, 1, TTextureCompression::tcPvrtc1_2bpp_RGBA);
  try {
    GLDecompressTexture(pvrtc);
    FAIL();
  } catch (const ECannotDecompressTexture& e) {
    EXPECT_STREQ(e.what(), "Cannot decompress texture: Cannot load textures compressed using PVRTC1_2bpp_RGBA, your "
                           "OpenGL/OpenGLES does not support the necessary extensions");
  }
  // A driver that fails on small textures: refused before any OpenGL call.
  GLVersion->Fglrx = true;
  TGPUCompressedImage tiny(2, 2, 1, TTextureCompression::tcDxt1_RGB);
  TGLSpy<epoxy_glGenTextures> gen;
  EXPECT_THROW(GLDecompressTexture(tiny), ECannotDecompressTexture);
  GLVersion->Fglrx = false;
  EXPECT_EQ(gen.Count(), 0u);
}

TEST_F(GLImages, CaptureBackBuffer) {
  glEnable(GL_SCISSOR_TEST);
  // The clear obeys the scissor, so only window columns 2 to 5 and rows 3 to 7 turn green.
  glScissor(2, 3, 4, 5);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  std::unique_ptr<TRGBImage> image;
  {
    TGLSpy<epoxy_glPixelStorei> store;
    // The captured area starts one pixel left of and below the green one, so image pixel (x, y) is
    // window pixel (x + 1, y + 2), and there is a border on every side to catch a shifted capture.
    // Its rows are 15 bytes long, which is why the pack alignment has to change.
    image = CaptureScreenImage(Rectangle(1, 2, 5, 7), TScreenReadBuffer::srbBack);
    ASSERT_EQ(store.Count(), 2u);
    EXPECT_EQ(store.Calls()[0], std::make_tuple(GLenum(GL_PACK_ALIGNMENT), 1));
    EXPECT_EQ(store.Calls()[1], std::make_tuple(GLenum(GL_PACK_ALIGNMENT), 4));
  }
  EXPECT_EQ(image->URL(), "save-screen");
  auto at = [&](uint32_t x, uint32_t y) { return *static_cast<TVector3Byte*>(image->PixelPtr(x, y)); };
  EXPECT_EQ(at(0, 0).Data[1], 0);
  EXPECT_EQ(at(1, 1).Data[1], 255);  // window (2, 3)
  EXPECT_EQ(at(4, 5).Data[1], 255);  // window (5, 7)
  EXPECT_EQ(at(4, 6).Data[1], 0);    // window (5, 8)
  EXPECT_EQ(at(4, 0).Data[1], 0);

  std::unique_ptr<TOstrelImage> rgba =
      CaptureScreenImage(&TRGBAlphaImage::StaticClass(), Rectangle(2, 3, 1, 1), TScreenReadBuffer::srbBack);
  ASSERT_TRUE(rgba->Is<TRGBAlphaImage>());
  // Byte 1 is the green channel of the only pixel captured.
  EXPECT_EQ(rgba->RawPixels()[1], 255);
  EXPECT_THROW(CaptureScreenImage(&TGPUCompressedImage::StaticClass(), Rectangle(0, 0, 1, 1),
                                  TScreenReadBuffer::srbBack),
               EImageClassNotSupportedForOpenGL);
}

// A container of fixed size that matches the fixture's target, so a capture of the whole container
// and a capture of the whole target are the same thing.
class TSurface : public TOstrelContainer {
public:
  TSurface() : TOstrelContainer(nullptr) {}
  int32_t Width() const override { return 64; }
  int32_t Height() const override { return 64; }
};

TEST_F(GLImages, ContainerSaveScreenRendersAndCaptures) {
  TSurface surface;
  // The container has a render context of its own, and drawing goes through the global pointer. It
  // must point back to Render before surface goes out of scope, or it would dangle.
  RenderContext = &surface.Context();
  surface.Context().SetViewport(Rectangle(0, 0, 64, 64));
  surface.SetBackgroundColor(Vector4(0, 0, 1, 1));
  std::unique_ptr<TRGBImage> screen = surface.SaveScreen();
  RenderContext = &Render;
  ASSERT_EQ(screen->Width(), 64u);
  ASSERT_EQ(screen->Height(), 64u);
  // The corner farthest from the origin shows that the background filled the whole area and that
  // the capture reached its last row and column.
  const auto* p = static_cast<const TVector3Byte*>(screen->PixelPtr(63, 63));
  EXPECT_EQ(p->Data[2], 255);
  EXPECT_EQ(p->Data[0], 0);
}

TEST_F(GLImages, NestedFramebuffersRebind) {
  GLint screen = 0;
  // The name is read rather than assumed to be 0, because the test's target may itself be a
  // framebuffer object. Every return to the screen below is compared with this value.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &screen);
  auto makeTexture = []() {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Only level 0 exists, and OpenGL's default minification filter reads mipmaps, so without this
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    return t;
  };
  GLuint t1 = makeTexture(), t2 = makeTexture();
  TGLRenderToTexture outer(8, 8), inner(8, 8);
  // The texture has to be known before GLContextOpen, which creates the framebuffer to render into
  // it.
  outer.SetTexture(t1, GL_TEXTURE_2D);
  inner.SetTexture(t2, GL_TEXTURE_2D);
  outer.GLContextOpen();
  inner.GLContextOpen();
  ASSERT_NE(outer.Framebuffer(), 0u);
  auto bound = []() {
    GLint b = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &b);
    return static_cast<uint32_t>(b);
  };
  // Opening both has to leave the earlier binding in place, or drawing meant for the screen would
  // land in a texture.
  EXPECT_EQ(bound(), uint32_t(screen));

  outer.RenderBegin();
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  inner.RenderBegin();
  EXPECT_EQ(bound(), inner.Framebuffer());
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Goes back to what was bound when inner began, which is outer and not the screen.
  inner.RenderEnd();
  EXPECT_EQ(bound(), outer.Framebuffer());
  outer.RenderEnd(true);  // stays bound
  EXPECT_TRUE(outer.FramebufferBound());
  EXPECT_EQ(bound(), outer.Framebuffer());
  // Because the framebuffer was left bound, this must not add a second entry to the stack: the
  // count stays 1, and the single RenderEnd below returns to the screen.
  outer.RenderBegin();  // nothing: already bound
  EXPECT_EQ(internal_glimages::FramebufferStackCount(), 1u);
  outer.RenderEnd();
  EXPECT_EQ(bound(), uint32_t(screen));
  EXPECT_EQ(internal_glimages::FramebufferStackCount(), 0u);

  std::vector<uint8_t> pixel(8 * 8 * 4);
  glBindTexture(GL_TEXTURE_2D, t1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  // Byte 0 of the first texture is red and byte 2 of the second is blue, so each clear reached its
  // own target.
  EXPECT_EQ(pixel[0], 255);
  glBindTexture(GL_TEXTURE_2D, t2);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(pixel[2], 255);

  // The draw buffer the pop gives: at the bottom of the stack the screen's back buffer, or
  // the colour attachment when the screen is itself a framebuffer object (as the test
  // target is: GL_BACK is no buffer of it).
  BindFramebuffer(outer.Framebuffer());
  BindFramebuffer(inner.Framebuffer());
  // Popping inner uncovers outer, a framebuffer object, so the buffer to draw into is its colour
  // attachment; the next pop reaches the bottom of the stack.
  EXPECT_EQ(UnbindFramebuffer(), GLenum(GL_COLOR_ATTACHMENT0));
  EXPECT_EQ(UnbindFramebuffer(), screen == 0 ? GLenum(GL_BACK) : GLenum(GL_COLOR_ATTACHMENT0));
  glDeleteTextures(1, &t1);
  glDeleteTextures(1, &t2);
}

TEST_F(GLImages, FramebufferLimits) {
  const int32_t maximum = GLFeatures->MaxRenderbufferSize;
  // A lowered limit makes 8192 too large on any driver. The object itself can still be
  // constructed; the size is checked when it is opened.
  GLFeatures->MaxRenderbufferSize = 4096;
  TGLRenderToTexture r(8192, 8192);
  TGLSpy<epoxy_glGenFramebuffers> gen;
  try {
    r.GLContextOpen();
    ADD_FAILURE();
  } catch (const EFramebufferSizeTooLow& e) {
    EXPECT_STREQ(e.what(), "Maximum renderbuffer (within framebuffer) size is 4096 x 4096 in your OpenGL "
                           "implementation, while we require 8192 x 8192");
  }
  GLFeatures->MaxRenderbufferSize = maximum;
  // The refusal comes before a framebuffer is created, so a failed open leaves nothing to free and
  // the object stays uninitialized.
  EXPECT_EQ(gen.Count(), 0u);
  EXPECT_FALSE(r.GLInitialized());
  EXPECT_EQ(FramebufferStatusToString(GL_FRAMEBUFFER_COMPLETE), "Complete (no error)");
}

TEST_F(GLImages, CacheSharesOneDrawableImagePerUrl) {
  InitializeOstrelDownload();
  InitializeOstrelImages();
  TTempDir dir;
  // The "@2x" in the name is what gives the holder its scale of 2 later on.
  const std::string url = dir.Path + "/a@2x.bmp";
  TRGBImage source(32, 32);
  source.Clear(TVector4Byte(200, 100, 50, 255));
  SaveImage(source, url);

  TLogCapture log;
  TDrawableImageCache& cache = DrawableImageCache();
  cache.LogCaching = true;
  // Declared before the holders, so it outlives them: the callback refers to it and may still run
  // while they are destroyed.
  int changes = 0;
  TOstrelImagePersistent first, second;
  first.OnChange = TNotifyEvent::Make([&](TObject*) { ++changes; });
  first.SetURL(url);
  second.SetURL(url);
  // Only the first holder has the callback, so its count stays 1 when the second holder loads the
  // same URL.
  EXPECT_EQ(changes, 1);
  // Both holders get the same object, and the cache counts its users: 1 in the first log line, 2
  // in the second. The object lives until that count reaches 0.
  EXPECT_EQ(first.DrawableImage(), second.DrawableImage());
  EXPECT_EQ(first.ScaleFromUrl(), 2);
  EXPECT_EQ(first.Width(), 32u);
  EXPECT_EQ(log.Count("DrawableImageCache: ++ : TDrawableImage " + url + " : 1"), 1);
  EXPECT_EQ(log.Count("DrawableImageCache: ++ : TDrawableImage " + url + " : 2"), 1);

  // 3x3 with protected sides drawn through the holder.
  second.ProtectedSides().SetAllSides(10);
  second.Draw(FloatRectangle(0, 0, 40, 40));
  EXPECT_TRUE(Near(20, 20, 200, 100, 50));

  // A new image on a shared holder leaves the others alone.
  TDrawableImage* shared = first.DrawableImage();
  // The second holder must let go of the shared drawable and take a new one of its own. Loading
  // into the shared one would change the first holder's picture too.
  second.SetImage(MakeRGBA(4, 4, [](uint32_t, uint32_t) { return Rgba(1, 1, 1); }).release());
  EXPECT_NE(second.DrawableImage(), shared);
  EXPECT_EQ(first.Width(), 32u);
  EXPECT_EQ(second.Width(), 4u);
  EXPECT_EQ(log.Count("DrawableImageCache: -- : TDrawableImage " + url + " : 1"), 1);

  // Releasing an image the cache does not hold (or twice).
  TDrawableImage* copy = shared;
  first.SetURL("");
  EXPECT_TRUE(first.Empty());
  EXPECT_TRUE(cache.Entries().empty());
  try {
    cache.FreeDrawableImage(copy);
    FAIL();
  } catch (const EInternalError& e) {
    const std::string m = e.what();
    const std::string text = "FreeDrawableImage: no reference found for image 0x";
    const size_t at = m.find(text);
    ASSERT_NE(at, std::string::npos) << m;
    // The message must end with the address written as exactly 16 hex digits, padded on the left.
    EXPECT_EQ(m.size(), at + text.size() + 16) << m;
  }
  cache.LogCaching = false;

  // Toggling Cache with an empty URL only stores the flag.
  first.SetCache(false);
  EXPECT_EQ(changes, 2);  // the URL change above
  EXPECT_FALSE(first.Cache());

  // A failing URL: the error passes, the holder stays empty, no change is announced.
  EXPECT_ANY_THROW(first.SetURL(dir.Path + "/missing.bmp"));
  EXPECT_TRUE(first.Empty());
  EXPECT_EQ(changes, 2);
  TOstrelImagePersistent third;
  EXPECT_ANY_THROW(third.SetURL(dir.Path + "/missing.bmp"));
  EXPECT_TRUE(cache.Entries().empty());
  // An empty holder still has a drawable object; being empty shows in Empty() and not as a null
  // pointer.
  EXPECT_NE(third.DrawableImage(), nullptr);
}

TEST_F(GLImages, WarmupHooksMakeHolders) {
  // Setting hooks returns the ones in force, so installing empty ones is how the test reads them.
  // They are put back once the holder has been checked.
  TUIImageHolderHooks hooks = SetUIImageHolderHooks({});
  ASSERT_TRUE(hooks.Create && hooks.SetUrl);
  // Create returns a raw pointer that the caller has to own.
  std::unique_ptr<TObject> holder(hooks.Create());
  EXPECT_TRUE(holder->Is<TOstrelImagePersistent>());
  hooks.SetUrl(holder.get(), "");
  EXPECT_TRUE(static_cast<TOstrelImagePersistent*>(holder.get())->Empty());
  SetUIImageHolderHooks(hooks);
  const TPropertyInfo* url = FindProperty(TOstrelImagePersistent::StaticClass(), "URL");
  ASSERT_NE(url, nullptr);
  TOstrelImagePersistent h;
  // The value is a variant, so the explicit std::string picks the text alternative instead of
  // leaving a char pointer to the conversion rules.
  url->Set(h, std::string(""));
  EXPECT_FALSE(url->IsStored(h));
  const TPropertyInfo* sides = FindProperty(TOstrelImagePersistent::StaticClass(), "ProtectedSides");
  ASSERT_NE(sides, nullptr);
  // The property gives out the holder's own sides object and not a copy, so changes made through
  // it reach the holder.
  EXPECT_EQ(std::get<TObject*>(sides->Get(h)), &h.ProtectedSides());
}

TEST_F(GLImages, HolderSizesFromProtectedSides) {
  TOstrelImagePersistent small;
  small.SetImage(MakeRGBA(16, 16, [](uint32_t, uint32_t) { return Rgba(255, 255, 255); }).release());
  small.ProtectedSides().SetAllSides(10);
  small.Draw(FloatRectangle(0, 0, 40, 40));  // 10 + 10 is not below 16
  EXPECT_TRUE(Near(20, 20, 0, 0, 0, 0));
  TOstrelImagePersistent big;
  big.SetImage(MakeRGBA(32, 32, [](uint32_t, uint32_t) { return Rgba(255, 255, 255); }).release());
  big.ProtectedSides().SetAllSides(10);
  // The sides need 10 + 10 = 20 pixels, which is below both the image's 32 and the area's 21. One
  // pixel remains for the centre, and (20, 20) is the outermost pixel of a corner.
  big.Draw(FloatRectangle(0, 0, 21, 21));
  EXPECT_TRUE(Near(20, 20, 255, 255, 255, 0));
}

TEST_F(GLImages, CubeMapsAnd3D) {
  TLogCapture log;
  auto face = MakeRGBA(100, 100, [](uint32_t, uint32_t) { return Rgba(5, 6, 7); });
  GLuint cube = 0;
  glGenTextures(1, &cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
  const TCubeMapFaces faces = {face.get(), face.get(), face.get(), face.get(), face.get(), face.get()};
  LoadGLCubeMapTexture(cube, faces, nullptr, false);
  // 100 is rounded up to 128, with one line for each of the six faces although they share one
  // image.
  EXPECT_EQ(log.Count("Texture loading: Resizing image for cube map texture from (100, 100) to (128, 128)"), 6);
  GLint width = 0;
  // The last of the six faces; its size shows that the loading went through all of them.
  glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 128);

  // Never declared a cube map, so its mipmaps are not used: the load warns and goes on with the
  // faces it was given.
  TCompositeImage composite;
  composite.Images().Add(MakeRGBA(4, 4, [](uint32_t, uint32_t) { return Rgba(0, 0, 0); }).release());
  composite.SetMipmaps(true);
  composite.SetMipmapsCount(1);
  LoadGLCubeMapTexture(cube, faces, &composite, true);
  EXPECT_EQ(log.WarningCount("Texture: Composite (DDS, KTX...) image contains mipmaps, but not for CubeMap texture"),
            1);

  if (GLFeatures->CompressedTextures.Contains(TTextureCompression::tcDxt1_RGB)) {
    TGPUCompressedImage compressed(100, 100, 1, TTextureCompression::tcDxt1_RGB);
    const TCubeMapFaces c = {&compressed, &compressed, &compressed, &compressed, &compressed, &compressed};
    // The uncompressed faces above were resized from 100 to 128; compressed ones of that size are
    // refused instead.
    EXPECT_THROW(LoadGLCubeMapTexture(cube, c, nullptr, false), ECannotLoadCompressedTexture);
  }
  glDeleteTextures(1, &cube);

  GLuint volume = 0;
  glGenTextures(1, &volume);
  glBindTexture(GL_TEXTURE_3D, volume);
  // Only the depth of 3 breaks the power-of-2 rule, so this shows that depth is checked as well as
  // width and height.
  TRGBImage slab(64, 64, 3);
  TTextureFilter filter;
  try {
    LoadGLTexture3D(volume, slab, filter);
    ADD_FAILURE();
  } catch (const ETextureLoadError& e) {
    EXPECT_EQ(std::string(e.what()).find("Image is not properly sized for a 3D texture"), 0u);
    EXPECT_TRUE(EndsStr("Sizes are: 64 x 64 x 3", e.what())) << e.what();
  }
  TRGBImage cubeOfPixels(4, 4, 4);
  filter = TextureFilter(TMinificationFilter::minLinearMipmapLinear, TMagnificationFilter::magLinear);
  LoadGLTexture3D(volume, cubeOfPixels, filter);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &width);
  EXPECT_EQ(width, 4);
  // All three sizes are powers of 2, so the refusal is about the compression and not about the
  // sizes.
  TGPUCompressedImage flat(4, 4, 1, TTextureCompression::tcDxt1_RGB);
  EXPECT_THROW(LoadGLTexture3D(volume, flat, filter), ETextureLoadError);
  glDeleteTextures(1, &volume);
}

TEST_F(GLImages, VideoTexturesPerFrame) {
  InitializeOstrelDownload();
  InitializeOstrelImages();
  TTempDir dir;
  for (int i = 0; i < 3; ++i) {
    TRGBImage frame(4, 4);
    frame.Clear(TVector4Byte(uint8_t(i * 50), 0, 0, 255));
    SaveImage(frame, dir.Path + "/frame" + IntToStr(i) + ".bmp");
  }
  TVideo video;
  // The counter in the name stands for a frame number one digit wide. Files 0, 1 and 2 exist, and
  // the count of 3 shows that the missing frame 3 ends the sequence.
  video.LoadFromFile(dir.Path + "/frame@counter(1).bmp");
  ASSERT_EQ(video.Count(), 3);
  TGLSpy<epoxy_glDeleteTextures> deletes;
  {
    TGLVideo3D gl(video, TTextureFilter(), 1.0f, Texture2DClampToEdge(), true);
    EXPECT_EQ(gl.Count, 3);
    EXPECT_EQ(gl.Items.size(), 3u);
    EXPECT_EQ(gl.GLTextureFromTime(0), gl.Items[0]);
  }
  // The textures are released when gl leaves its scope, one call for each frame, and the spy
  // outlives it to see them.
  EXPECT_EQ(deletes.Count(), 3u);
  TVideo empty;
  // Braces are needed: with parentheses the statement would declare a new variable called empty
  // instead of building a TGLVideo from the existing one.
  EXPECT_THROW(TGLVideo{empty}, ECheckFailed);
}

// ---------------------------------------------------------------------------------------------
// One scene of every kind of 2D draw, in an order that changes blending, programs, buffers and
// attribute arrays between neighbours. `between` runs after every draw.

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  // Each byte is mixed in by xor and then a multiplication that wraps at 64 bits, so the order of
  // the bytes counts and the same pixels in other places give another sum. No bytes give the
  // starting value.
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// One image for each way of being drawn. The formulas stay within a byte, so nothing wraps: the
// translucent alpha runs from 20 to 20 + 7 * 28 = 216, and the mask reaches 3 * 80 + 3 * 5 = 255.
// The cutout has only alpha 0 and 255.
struct TSceneImages {
  TDrawableImage Opaque{MakeRGBA(8, 8, [](uint32_t x, uint32_t y) {
                          return Rgba(uint8_t(x * 30), uint8_t(y * 30), uint8_t(200 - x * y), 255);
                        }).release(),
                        false, true};
  TDrawableImage Translucent{MakeRGBA(8, 8, [](uint32_t x, uint32_t y) {
                               return Rgba(250, uint8_t(x * 20), uint8_t(y * 25), uint8_t(20 + x * 28));
                             }).release(),
                             true, true};
  TDrawableImage Cutout{MakeRGBA(4, 4, [](uint32_t x, uint32_t y) {
                          return (x + y) % 2 ? Rgba(0, 255, 128, 255) : Rgba(255, 0, 0, 0);
                        }).release(),
                        false, true};
  TDrawableImage Frame{MakeFrame().release(), false, true};
  // Built in the constructor because TreatAsAlpha has to be set on the image before the drawable
  // receives it.
  std::unique_ptr<TDrawableImage> Mask;
  TSceneImages() {
    auto mask = std::make_unique<TGrayscaleImage>(4, 4);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) *static_cast<uint8_t*>(mask->PixelPtr(x, y)) = uint8_t(x * 80 + y * 5);
    mask->TreatAsAlpha = true;
    Mask = std::make_unique<TDrawableImage>(mask.release(), true, true);
  }
};

// Has to leave the images as it found them where that affects drawing, because SceneChecksums runs
// it three times on the same set and expects each run to depend on the pipeline alone.
void DrawScene(TSceneImages& images, const std::function<void()>& between) {
  const bool shaders = GLFeatures->ShadersSupport != TGLSupport::gsNone;
  // Runs one draw and then the caller's hook. A draw made outside step would escape the
  // interference the hook is meant to cause.
  auto step = [&](auto&& draw) {
    draw();
    between();
  };
  step([] { DrawRectangle(FloatRectangle(2, 2, 20, 10), Vector4(1, 0, 0, 1)); });
  step([] { DrawRectangle(FloatRectangle(10, 5, 20, 10), Vector4(0, 1, 0, 0.5f)); });
  step([&] { images.Opaque.Draw(FloatRectangle(30, 2, 16, 16)); });
  step([] { DrawRectangle(FloatRectangle(0, 20, 8, 8), Vector4(0, 0, 1, 1)); });
  step([&] { images.Translucent.Draw(FloatRectangle(20, 20, 24, 24)); });
  step([] { DrawRectangle(FloatRectangle(40, 40, 10, 10), Vector4(1, 1, 0, 1)); });
  step([] { DrawRectangleOutline(FloatRectangle(5.5f, 30.5f, 20, 12), Vector4(1, 0, 1, 0.7f), 2.0f); });
  step([&] { images.Cutout.Draw(FloatRectangle(44, 0, 16, 16)); });
  step([] { DrawCircle(Vector2(32, 32), 12, 9, Vector4(0.2f, 0.9f, 0.9f, 0.6f), 16); });
  step([] { DrawCircleOutline(Vector2(50, 50), 8, 8, Vector4(1, 1, 1, 1), 1.0f, 12); });
  step([&] {
    images.Opaque.Color = Vector4(1, 0.5f, 0.5f, 0.8f);
    images.Opaque.Rotation = 0.3f;
    images.Opaque.Draw(FloatRectangle(4, 40, 20, 20));
    // Colour and rotation are put back at once, since later steps draw the same image and do not
    // set the rotation again.
    images.Opaque.Color = Vector4(1, 1, 1, 1);
    images.Opaque.Rotation = 0;
  });
  step([&] { images.Frame.Draw3x3(FloatRectangle(24, 44, 30, 18), Vector4(2, 2, 2, 2)); });
  step([] {
    const TVector2 points[] = {Vector2(3, 60), Vector2(9, 60), Vector2(15, 60)};
    DrawPrimitive2D(TPrimitiveMode::pmPoints, points, 3, Vector4(1, 0.5f, 0, 1), TBlendingSourceFactor::bsSrcAlpha,
                    TBlendingDestinationFactor::bdOneMinusSrcAlpha, false, 1.0f, 3);
  });
  step([] {
    const TVector2 lines[] = {Vector2(0, 0), Vector2(63, 63), Vector2(0, 63), Vector2(63, 0)};
    DrawPrimitive2D(TPrimitiveMode::pmLines, lines, 4, Vector4(0.5f, 0.5f, 1, 0.5f));
  });
  // Clipping is drawn only with shaders, so the shader frame and the fixed-function frames differ
  // by design and are not compared with each other.
  if (shaders) {
    step([&] {
      images.Translucent.Clip = true;
      images.Translucent.ClipLine = Vector3(1, -1, 0.1f);
      images.Translucent.Draw(FloatRectangle(0, 0, 40, 40));
      images.Translucent.Clip = false;
    });
  }
  step([&] {
    // Left set on purpose of the order here: each run sets it again before its only use, so it
    // cannot change a later frame.
    images.Mask->Color = Vector4(1, 0.6f, 0.1f, 1);
    images.Mask->Draw(FloatRectangle(36, 10, 24, 24));
  });
  step([&] {
    const TFloatRectangle screen[5] = {FloatRectangle(1, 1, 6, 6), FloatRectangle(9, 1, 6, 6),
                                       FloatRectangle(17, 1, 6, 6), FloatRectangle(25, 1, 6, 6),
                                       FloatRectangle(33, 1, 6, 6)};
    const TFloatRectangle source[5] = {FloatRectangle(0, 0, 8, 8), FloatRectangle(0, 0, 4, 4),
                                       FloatRectangle(4, 4, 4, 4), FloatRectangle(2, 0, 6, 8),
                                       FloatRectangle(0, 2, 8, 4)};
    // Draws five pairs in one call, matched by index, which takes the path for several rectangles
    // instead of the single quad.
    images.Translucent.Draw(screen, source, 5);
  });
  step([] {
    // Adds a little red and green to every pixel, so whatever the earlier steps drew is still part
    // of the checksum.
    DrawRectangle(FloatRectangle(0, 0, 64, 64), Vector4(0.1f, 0.05f, 0, 1), TBlendingSourceFactor::bsOne,
                  TBlendingDestinationFactor::bdOne, true);
  });
  if (GLFeatures->BlendConstantColor) {
    step([&] {
      // The changed alpha mode and factors are left for the next step, which overwrites the
      // factors and puts the automatic mode back at its end. Moving or removing that step would
      // carry these settings into the next run.
      images.Opaque.Alpha = TAutoAlphaChannel::acBlending;
      images.Opaque.BlendingSourceFactor = TBlendingSourceFactor::bsConstantColor;
      images.Opaque.BlendingDestinationFactor = TBlendingDestinationFactor::bdOneMinusConstantColor;
      images.Opaque.BlendingConstantColor = Vector4(0.25f, 0.5f, 0.75f, 1);
      images.Opaque.Draw(FloatRectangle(8, 8, 48, 48), true, false);
    });
  }
  step([&] {
    images.Opaque.BlendingSourceFactor = TBlendingSourceFactor::bsOne;
    images.Opaque.BlendingDestinationFactor = TBlendingDestinationFactor::bdOne;
    images.Opaque.Color = Vector4(0.2f, 0.2f, 0.2f, 1);
    images.Opaque.Draw(FloatRectangle(16, 0, 16, 64));
    images.Opaque.Alpha = TAutoAlphaChannel::acAuto;
    images.Opaque.BlendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha;
    images.Opaque.BlendingDestinationFactor = TBlendingDestinationFactor::bdOneMinusSrcAlpha;
    images.Opaque.Color = Vector4(1, 1, 1, 1);
  });
  // Drawn right after additive blending. If that state were still in force, this rectangle would
  // add to the background instead of replacing it.
  step([] { DrawRectangle(FloatRectangle(56, 56, 6, 6), Vector4(0, 1, 0, 1)); });
}

// The scene through the shader pipeline, then through the fixed-function pipeline with and
// without buffer objects; the checksum of each frame.
std::vector<uint64_t> SceneChecksums(TGLTestContext& context, TRenderContext& render,
                                     const std::function<void()>& between) {
  std::vector<uint64_t> sums;
  // Created once and used for all three frames, so the pipelines draw from the same textures.
  TSceneImages images;
  render.Clear({TClearBuffer::cbColor}, Vector4(0.1f, 0.2f, 0.3f, 1));
  DrawScene(images, between);
  sums.push_back(Fnv1a(context.ReadPixels()));

  // A context without shaders has no program current.
  render.SetCurrentProgram(nullptr);
  const TGLSupport shaders = GLFeatures->ShadersSupport;
  const bool buffers = GLFeatures->VertexBufferObjects, fixed = GLFeatures->EnableFixedFunction;
  GLFeatures->ShadersSupport = TGLSupport::gsNone;
  GLFeatures->EnableFixedFunction = true;
  // Set after the switch, so that it takes effect for the fixed-function pipeline, which the scene
  // now uses.
  SetOrthoProjection(FloatRectangle(0, 0, 64, 64));
  // The result is ordered shaders, buffers, client arrays. The comparison goes by position, so the
  // order must stay the same in every call.
  for (bool vbo : {true, false}) {
    GLFeatures->VertexBufferObjects = vbo;
    render.Clear({TClearBuffer::cbColor}, Vector4(0.3f, 0.2f, 0.1f, 1));
    DrawScene(images, between);
    sums.push_back(Fnv1a(context.ReadPixels()));
  }
  GLFeatures->ShadersSupport = shaders;
  GLFeatures->VertexBufferObjects = buffers;
  GLFeatures->EnableFixedFunction = fixed;
  // Called again with shaders back on, and the matrices are then reset, so that the next call
  // starts from the same state as this one.
  SetOrthoProjection(FloatRectangle(0, 0, 64, 64));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  return sums;
}

// The scene with the drawing state kept between draws gives exactly the pixels of the scene
// drawn from OpenGL's defaults before every draw (as when each draw restored them), also when
// another render context sets state on the same OpenGL context between draws; and, on the
// renderer where they were recorded, the very pixels of the draws that restored their state.
TEST_F(GLImages, KeptDrawStateGivesTheSamePixels) {
  // The hook does nothing here, so each draw inherits whatever state the previous one left; this
  // is the result the other two runs must match.
  const std::vector<uint64_t> kept = SceneChecksums(*Context, Render, [] {});
  // Forces every draw to set up its state from the beginning. A difference means that some draw
  // relies on state it did not set.
  EXPECT_EQ(SceneChecksums(*Context, Render, [&] { Render.ResetDrawState(); }), kept);
  TRenderContext other;
  EXPECT_EQ(SceneChecksums(*Context, Render,
                           [&] {
                             // Changes the real OpenGL state through another object, so what
                             // Render remembers no longer matches the context. Making Render
                             // current again has to be enough for it to set its state anew.
                             RenderContext = &other;
                             other.DrawState().SetBlending(true);
                             other.DrawState().BindArrayBuffer(0);
                             other.DrawState().SetVertexAttribArrays(0);
                             other.SetCurrentProgram(nullptr);
                             RenderContext = &Render;
                           }),
            kept);
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // Rounding and line rasterization differ between renderers, so the recorded sums are compared
  // only on the one they came from. The second and third are equal: buffers and client arrays give
  // the same pixels.
  if (renderer == "llvmpipe (LLVM 15.0.6, 256 bits)" && version == "4.5 (Compatibility Profile) Mesa 22.3.6") {
    EXPECT_EQ(kept, (std::vector<uint64_t>{0x758675dcc3538c18ull, 0x57a5386ad515f4f6ull, 0x57a5386ad515f4f6ull}));
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// After the first quad, drawing more makes only the upload into the ring and the draw: no
// enabling, disabling, binding, pointing or uniform per draw, with or without blending, one
// rectangle or several.
TEST_F(GLImages, RepeatedQuadsSetTheirStateOnce) {
  for (const bool translucent : {false, true}) {
    // Alpha 60 * x gives 0, 60, 120 and 180 across the image, partial values that call for
    // blending.
    TDrawableImage d(MakeRGBA(4, 4, [&](uint32_t x, uint32_t) { return Rgba(200, 0, 0, translucent ? 60 * x : 255); })
                         .release(),
                     false, true);
    // An opaque image counts as alpha-tested (the program tests it), a translucent one blends.
    EXPECT_EQ(d.EffectiveAlpha(), translucent ? TAlphaChannel::acBlending : TAlphaChannel::acTest);
    const TFloatRectangle screen[3] = {FloatRectangle(0, 40, 4, 4), FloatRectangle(8, 40, 4, 4),
                                       FloatRectangle(16, 40, 4, 4)};
    const TFloatRectangle whole = FloatRectangle(0, 0, 4, 4);
    const TFloatRectangle source[3] = {whole, whole, whole};
    // One single draw and one batch before the spies exist, so the state that each kind sets on
    // first use is not counted.
    d.Draw(screen[0]);
    d.Draw(screen, source, 3);
    testing_gl::TDrawStateSpies spies;
    TGLSpy<epoxy_glUniform2fv> sizes;
    TGLSpy<epoxy_glBufferSubData> uploads;
    TGLSpy<epoxy_glDrawArrays> draws;
    TGLSpy<epoxy_glDrawElements> batches;
    for (int i = 0; i < 10; ++i) {
      d.Draw(FloatRectangle(float(i * 6), 20, 4, 4));
      d.Draw(screen, source, 3);
    }
    EXPECT_EQ(spies.Count() + sizes.Count(), 0u) << translucent;
    // Each round uploads vertices for the single quad, then vertices and indices for the batch: 10
    // * 3 = 30.
    EXPECT_EQ(uploads.Count(), 30u) << "vertices of each draw, indices of each batch";
    EXPECT_EQ(draws.Count(), 10u);
    EXPECT_EQ(batches.Count(), 10u);
    EXPECT_EQ(glIsEnabled(GL_BLEND), translucent);
  }
  // The last single quad starts at x = 9 * 6 = 54, so this is its second column. The translucent
  // pass blends 200 over the 200 left by the opaque pass, which is again 200 at any alpha, so no
  // tolerance is needed.
  EXPECT_TRUE(Near(55, 21, 200, 0, 0, 0));
  EXPECT_TRUE(Near(17, 41, 200, 0, 0, 0));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace ostrel
