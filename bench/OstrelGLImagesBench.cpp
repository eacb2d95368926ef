// Images on the GPU: drawing rectangles of one drawable image per frame (each frame ends with
// glFinish), 10,000 single-quad draws a frame next to the same quads drawn with bare OpenGL
// (the "VersusBareGL" case times both alternately and reports engine / bare OpenGL), uploading a large image whose sizes are not powers of two with mipmaps, uploading a 2048 x 2048
// image against glTexImage2D of the same pixels, reading
// a full-HD back buffer, and looking up the drawable-image cache among 1,000 URLs. Rendering
// is Mesa's software rasteriser into an offscreen framebuffer.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelGLBenchSupport.h"
#include "base/OstrelApplicationProperties.h"
#include "files/OstrelDownload.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelRenderContext.h"

using namespace ostrel;

namespace {

// A context marked open for the engine, with a render context covering it.
struct TBenchContext {
  // Declared before Render, so the OpenGL context exists when Render is constructed and outlives
  // it.
  testing_gl::TGLTestContext Context;
  TRenderContext Render;
  TBenchContext(int w, int h) : Context(w, h) {
    // Without a context the global RenderContext is left alone, so a benchmark must test
    // Context.Valid() before it draws.
    if (!Context.Valid()) return;
    ApplicationProperties()->_GLContextOpen();
    // The global points into this object, so only one TBenchContext should be alive at a time.
    RenderContext = &Render;
    Render.SetViewport(Rectangle(0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
  }
  // The body runs before the members are destroyed, so the global never points at a dead Render.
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
    // Lays out rows of ten squares, 40 wide and 50 apart: number 37 is at left 350, bottom 150. A
    // hundred of them reach 490, inside the 512 viewport.
    for (size_t i = 0; i < count; ++i)
      screen[i] = FloatRectangle(static_cast<float>(i % 10) * 50, static_cast<float>(i / 10) * 50, 40, 40);
    for (auto _ : state) {
      // All rectangles go into a single Draw call, unlike EngineQuadFrame, which makes one call
      // per quad.
      d.Draw(screen.data(), source.data(), count);
      // Waits for the drawing to complete, so the time covers the rasterising and not just the
      // issuing of commands.
      glFinish();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
  }
}
BENCHMARK(BM_OstrelGLImages_DrawRectangles)->Arg(1)->Arg(100)->ArgName("rectangles")->Unit(benchmark::kMicrosecond);

constexpr int QuadsPerFrame = 10000;

// Both the engine frame and the bare frame take their positions from here, which keeps their
// geometry equal. Quad 1234 is at left 234, bottom 40. Neighbours are one pixel apart and so
// overlap, and the rightmost edge is 499 + 12 = 511, inside the 512 viewport.
TFloatRectangle QuadNumber(int i) {
  return FloatRectangle(static_cast<float>(i % 500), static_cast<float>((i / 500) * 20 % 500), 12, 12);
}

// A 16 x 16 image, opaque or with alpha that varies (drawn with blending).
std::unique_ptr<TRGBAlphaImage> QuadImage(bool translucent) {
  auto image = std::make_unique<TRGBAlphaImage>(16, 16);
  // The translucent alpha runs from 0 at the first pixel to 15 * 8 + 15 * 7 = 225, so no pixel is
  // fully opaque; x = 3, y = 2 gets 24 + 14 = 38.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      *static_cast<TVector4Byte*>(image->PixelPtr(x, y)) =
          TVector4Byte(uint8_t(x * 16), uint8_t(y * 16), 128, translucent ? uint8_t(x * 8 + y * 7) : 255);
  return image;
}

void EngineQuadFrame(TDrawableImage& d) {
  for (int i = 0; i < QuadsPerFrame; ++i) d.Draw(QuadNumber(i));
  glFinish();
}

// The program the drawable image uses for a texture without colour, clip line or alpha test.
const char* const BareQuadVertexShader =
    "attribute vec2 vertex;\n"
    "attribute vec2 tex_coord;\n"
    "uniform vec2 viewport_size;\n"
    "varying vec2 tex_coord_frag;\n"
    "void main(void)\n"
    "{\n"
    "  gl_Position = vec4(vertex * 2.0 / viewport_size - vec2(1.0), 0.0, 1.0);\n"
    "  tex_coord_frag = tex_coord;\n"
    "}\n";
// Outputs the texel unchanged; translucency comes from the blend state that Frame sets.
const char* const BareQuadFragmentShader =
    "varying vec2 tex_coord_frag;\n"
    "uniform sampler2D texture;\n"
    "void main(void)\n"
    "{\n"
    "  gl_FragColor = texture2D(texture, tex_coord_frag);\n"
    "}\n";

// Bare OpenGL quads: one program, texture and buffer set up once; per quad an upload of its
// four vertices (glBufferData, the fastest way on Mesa's software renderer) and a draw.
struct TBareQuads {
  GLuint Program = 0, Buffer = 0;
  GLint Vertex = -1, TexCoord = -1;
  explicit TBareQuads(uint32_t viewportWidth, uint32_t viewportHeight) {
    auto shader = [](GLenum type, const char* source) {
      const GLuint s = glCreateShader(type);
      glShaderSource(s, 1, &source, nullptr);
      glCompileShader(s);
      return s;
    };
    const GLuint vs = shader(GL_VERTEX_SHADER, BareQuadVertexShader);
    const GLuint fs = shader(GL_FRAGMENT_SHADER, BareQuadFragmentShader);
    Program = glCreateProgram();
    glAttachShader(Program, vs);
    glAttachShader(Program, fs);
    glLinkProgram(Program);
    // Deleting an attached shader only marks it; OpenGL keeps it until the program is deleted in
    // the destructor.
    glDeleteShader(vs);
    glDeleteShader(fs);
    Vertex = glGetAttribLocation(Program, "vertex");
    TexCoord = glGetAttribLocation(Program, "tex_coord");
    // glUniform calls act on the program in use, so it is bound for the two settings below and
    // released afterwards.
    glUseProgram(Program);
    // The vertex shader divides by this to map pixels to clip space: in a 512 wide viewport x = 0
    // becomes -1 and x = 256 becomes 0. It must match the real viewport, or the bare quads land
    // elsewhere than the engine's.
    glUniform2f(glGetUniformLocation(Program, "viewport_size"), static_cast<float>(viewportWidth),
                static_cast<float>(viewportHeight));
    // The sampler reads texture unit 0, so Frame relies on unit 0 being active when it binds the
    // texture.
    glUniform1i(glGetUniformLocation(Program, "texture"), 0);
    glUseProgram(0);
    glGenBuffers(1, &Buffer);
    glBindBuffer(GL_ARRAY_BUFFER, Buffer);
    glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(GLfloat), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  // Needs the context still current, so an instance must be declared after its TBenchContext.
  ~TBareQuads() {
    glDeleteBuffers(1, &Buffer);
    glDeleteProgram(Program);
  }
  // Leaves OpenGL's defaults behind (no program, buffer or array, blending off).
  void Frame(GLuint texture, bool blending) const {
    glUseProgram(Program);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_ARRAY_BUFFER, Buffer);
    glEnableVertexAttribArray(static_cast<GLuint>(Vertex));
    glEnableVertexAttribArray(static_cast<GLuint>(TexCoord));
    // A vertex is four floats, 16 bytes: position first, texture coordinates at offset 8. The
    // pointers are offsets into the buffer bound at this moment, so the binding above has to come
    // first.
    glVertexAttribPointer(static_cast<GLuint>(Vertex), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(static_cast<GLuint>(TexCoord), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    if (blending) {
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glEnable(GL_BLEND);
    }
    for (int i = 0; i < QuadsPerFrame; ++i) {
      const TFloatRectangle q = QuadNumber(i);
      // The corners go round from bottom left to bottom right, top right and top left, the order a
      // triangle fan needs to cover the rectangle with two triangles.
      const GLfloat v[16] = {q.Left, q.Bottom, 0, 0, q.Right(), q.Bottom, 1, 0,
                             q.Right(), q.Top(), 1, 1, q.Left, q.Top(), 0, 1};
      // Replaces the storage of the same buffer object, so the attribute pointers set before the
      // loop remain valid.
      glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_DYNAMIC_DRAW);
      glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    glFinish();
    // The texture binding and the blend function stay as set; MeasureVersusBareGL resets the
    // render context's draw state after this frame.
    if (blending) glDisable(GL_BLEND);
    glDisableVertexAttribArray(static_cast<GLuint>(Vertex));
    glDisableVertexAttribArray(static_cast<GLuint>(TexCoord));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
  }
};

// On failure the error is already recorded in the state, so the caller only has to return.
// GLFeatures is tested for null before it is read.
bool NeedShaders(const TBenchContext& c, benchmark::State& state) {
  if (!c.Context.Valid() || !GLFeatures || GLFeatures->ShadersSupport == TGLSupport::gsNone) {
    state.SkipWithError(c.Context.Valid() ? "needs GLSL" : c.Context.Failure().c_str());
    return false;
  }
  return true;
}

void BM_OstrelGLImages_DrawQuads(benchmark::State& state) {
  TBenchContext c(512, 512);
  if (!NeedShaders(c, state)) return;
  TDrawableImage d(QuadImage(state.range(0) != 0).release(), true, true);
  for (auto _ : state) EngineQuadFrame(d);
  state.SetItemsProcessed(state.iterations() * QuadsPerFrame);
}
BENCHMARK(BM_OstrelGLImages_DrawQuads)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);

void BM_OstrelGLImages_DrawQuadsBareGL(benchmark::State& state) {
  TBenchContext c(512, 512);
  if (!NeedShaders(c, state)) return;
  // Only supplies its texture here, so the bare quads sample the same texels as the engine's.
  TDrawableImage d(QuadImage(state.range(0) != 0).release(), true, true);
  const TBareQuads bare(512, 512);
  for (auto _ : state) bare.Frame(d.Texture(), state.range(0) != 0);
  state.SetItemsProcessed(state.iterations() * QuadsPerFrame);
}
BENCHMARK(BM_OstrelGLImages_DrawQuadsBareGL)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);

void BM_OstrelGLImages_DrawQuadsVersusBareGL(benchmark::State& state) {
  TBenchContext c(512, 512);
  if (!NeedShaders(c, state)) return;
  const bool translucent = state.range(0) != 0;
  TDrawableImage d(QuadImage(translucent).release(), true, true);
  const TBareQuads bare(512, 512);
  // The frames are compared by checksum after timing, so image, blending, quad positions and
  // viewport size must agree between the two lambdas.
  bench_gl::MeasureVersusBareGL(
      state, c.Context, c.Render, QuadsPerFrame, [&] { EngineQuadFrame(d); },
      [&] { bare.Frame(d.Texture(), translucent); });
}
BENCHMARK(BM_OstrelGLImages_DrawQuadsVersusBareGL)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);

void BM_OstrelGLImages_UploadNonPowerOf2WithMipmaps(benchmark::State& state) {
  TBenchContext c(64, 64);
  if (!c.Context.Valid()) {
    state.SkipWithError(c.Context.Failure().c_str());
    return;
  }
  // One less than 4096, so neither side is a power of two.
  TRGBAlphaImage image(4095, 4095);
  image.Clear(TVector4Byte(10, 20, 30, 255));
  // The minification filter is what asks for mipmaps; the upload takes no separate flag for them.
  const TTextureFilter filter =
      TextureFilter(TMinificationFilter::minLinearMipmapLinear, TMagnificationFilter::magLinear);
  for (auto _ : state) {
    uint32_t texture = LoadGLTexture(image, filter, Texture2DClampToEdge());
    glFinish();
    // The texture is created and freed in each iteration, so both costs are part of the time.
    GLFreeTexture(texture);
  }
}
BENCHMARK(BM_OstrelGLImages_UploadNonPowerOf2WithMipmaps)->Unit(benchmark::kMillisecond);

// A 2048 x 2048 RGBA image into one texture through the engine's upload (no mipmaps), timed
// alternately with glTexImage2D of the same pixels. Counters: engine_ms, bare_gl_ms, ratio.
void BM_OstrelGLImages_Upload2048VersusBareGL(benchmark::State& state) {
  TBenchContext c(64, 64);
  if (!c.Context.Valid()) {
    state.SkipWithError(c.Context.Failure().c_str());
    return;
  }
  TRGBAlphaImage image(2048, 2048);
  image.Clear(TVector4Byte(10, 20, 30, 255));
  const TTextureFilter filter = TextureFilter(TMinificationFilter::minLinear, TMagnificationFilter::magLinear);
  GLuint texture = 0;
  // Both uploads write to this one texture, each replacing the other's image.
  glGenTextures(1, &texture);
  using TClock = std::chrono::steady_clock;
  double engine = 0, bare = 0;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    glBindTexture(GL_TEXTURE_2D, texture);
    LoadGLTexture(texture, image, filter, Texture2DClampToEdge());
    // Finishing before the clock is read keeps the engine's pending work from being charged to the
    // bare upload.
    glFinish();
    const auto t1 = TClock::now();
    glBindTexture(GL_TEXTURE_2D, texture);
    // Set explicitly, so the bare upload does not depend on the alignment the engine's upload left
    // behind.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2048, 2048, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.RawPixels());
    glFinish();
    const auto t2 = TClock::now();
    engine += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  glDeleteTextures(1, &texture);
  const auto n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = engine / n * 1e3;
  state.counters["bare_gl_ms"] = bare / n * 1e3;
  state.counters["ratio"] = bare > 0 ? engine / bare : 0;
  // Doubled because each iteration uploads the image twice.
  state.SetBytesProcessed(state.iterations() * image.Size() * 2);
}
BENCHMARK(BM_OstrelGLImages_Upload2048VersusBareGL)->Unit(benchmark::kMillisecond);

void BM_OstrelGLImages_CaptureFullHD(benchmark::State& state) {
  TBenchContext c(1920, 1080);
  if (!c.Context.Valid()) {
    state.SkipWithError(c.Context.Failure().c_str());
    return;
  }
  glClearColor(0.5f, 0.25f, 0.125f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Allocated once and as large as the context, so the loop times the reading of a full frame and
  // not the allocation.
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
  // mkdtemp fills in the name inside pattern and returns a pointer to it; dir takes its own copy.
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
  // Holding every image keeps its cache entry in use, so the free inside the timed loop does not
  // drop it and the next lookup finds it again.
  for (const std::string& url : urls) held.push_back(cache.LoadDrawableImage(url));
  size_t i = 0;
  for (auto _ : state) {
    TDrawableImage* d = cache.LoadDrawableImage(urls[i]);
    cache.FreeDrawableImage(d);
    // The step is 919 modulo 1000 and shares no factor with 1000, so the lookups jump about (0,
    // 919, 838) and visit every URL once before repeating.
    i = (i + 7919) % urls.size();
  }
  // Balances the loads made before the loop, while the cache still exists.
  for (TDrawableImage*& d : held) cache.FreeDrawableImage(d);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OstrelGLImages_CacheLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
