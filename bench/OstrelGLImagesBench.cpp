// Images on the GPU: drawing rectangles of one drawable image per frame (each frame ends with
// glFinish), uploading a large image whose sizes are not powers of two with mipmaps, reading
// a full-HD back buffer, and looking up the drawable-image cache among 1,000 URLs. Rendering
// is Mesa's software rasteriser into an offscreen framebuffer.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "base/OstrelApplicationProperties.h"
#include "files/OstrelDownload.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelRenderContext.h"

using namespace ostrel;

namespace {

// A context marked open for the engine, with a render context covering it.
struct TBenchContext {
  testing_gl::TGLTestContext Context;
  TRenderContext Render;
  TBenchContext(int w, int h) : Context(w, h) {
    if (!Context.Valid()) return;
    ApplicationProperties()->_GLContextOpen();
    RenderContext = &Render;
    Render.SetViewport(Rectangle(0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
  }
  ~TBenchContext() { RenderContext = nullptr; }
};

void BM_OstrelGLImages_DrawRectangles(benchmark::State& state) {
  TBenchContext c(512, 512);
  if (!c.Context.Valid()) {
    state.SkipWithError(c.Context.Failure().c_str());
    return;
  }
  const auto count = static_cast<size_t>(state.range(0));
  auto image = std::make_unique<TRGBAlphaImage>(64, 64);
  image->Clear(TVector4Byte(200, 100, 50, 255));
  {
    TDrawableImage d(image.release(), true, true);
    std::vector<TFloatRectangle> screen(count), source(count, FloatRectangle(0, 0, 64, 64));
    for (size_t i = 0; i < count; ++i)
      screen[i] = FloatRectangle(static_cast<float>(i % 10) * 50, static_cast<float>(i / 10) * 50, 40, 40);
    for (auto _ : state) {
      d.Draw(screen.data(), source.data(), count);
      glFinish();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
  }
}
BENCHMARK(BM_OstrelGLImages_DrawRectangles)->Arg(1)->Arg(100)->ArgName("rectangles")->Unit(benchmark::kMicrosecond);

void BM_OstrelGLImages_UploadNonPowerOf2WithMipmaps(benchmark::State& state) {
  TBenchContext c(64, 64);
  if (!c.Context.Valid()) {
    state.SkipWithError(c.Context.Failure().c_str());
    return;
  }
  TRGBAlphaImage image(4095, 4095);
  image.Clear(TVector4Byte(10, 20, 30, 255));
  const TTextureFilter filter =
      TextureFilter(TMinificationFilter::minLinearMipmapLinear, TMagnificationFilter::magLinear);
  for (auto _ : state) {
    uint32_t texture = LoadGLTexture(image, filter, Texture2DClampToEdge());
    glFinish();
    GLFreeTexture(texture);
  }
}
BENCHMARK(BM_OstrelGLImages_UploadNonPowerOf2WithMipmaps)->Unit(benchmark::kMillisecond);

void BM_OstrelGLImages_CaptureFullHD(benchmark::State& state) {
  TBenchContext c(1920, 1080);
  if (!c.Context.Valid()) {
    state.SkipWithError(c.Context.Failure().c_str());
    return;
  }
  glClearColor(0.5f, 0.25f, 0.125f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  TRGBImage image(1920, 1080);
  for (auto _ : state) {
    CaptureScreenImage(image, 0, 0, TScreenReadBuffer::srbBack);
    benchmark::DoNotOptimize(image.RawPixels());
  }
  state.SetBytesProcessed(state.iterations() * image.Size());
}
BENCHMARK(BM_OstrelGLImages_CaptureFullHD)->Unit(benchmark::kMillisecond);

// Lookups of cached URLs (no context: the drawable images hold their images only).
void BM_OstrelGLImages_CacheLookup(benchmark::State& state) {
  InitializeOstrelDownload();
  InitializeOstrelImages();
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-cache-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  TRGBImage pixel(1, 1);
  pixel.Clear(TVector4Byte(1, 2, 3, 255));
  std::vector<std::string> urls;
  for (int i = 0; i < 1000; ++i) {
    urls.push_back(dir + "/image" + std::to_string(i) + ".bmp");
    SaveImage(pixel, urls.back());
  }
  TDrawableImageCache cache;
  std::vector<TDrawableImage*> held;
  for (const std::string& url : urls) held.push_back(cache.LoadDrawableImage(url));
  size_t i = 0;
  for (auto _ : state) {
    TDrawableImage* d = cache.LoadDrawableImage(urls[i]);
    cache.FreeDrawableImage(d);
    i = (i + 7919) % urls.size();
  }
  for (TDrawableImage*& d : held) cache.FreeDrawableImage(d);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OstrelGLImages_CacheLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
