// 2D rectangles through DrawRectangle, 10,000 a frame (each frame ends with glFinish), next to
// the same frame drawn with the bare OpenGL calls one rectangle needs, which is the floor the
// wrapper can reach. The "VersusBareGL" cases time both frames alternately in one loop and
// report the ratio engine / bare OpenGL. Rendering is Mesa's software rasteriser into an
// offscreen framebuffer.
#include <benchmark/benchmark.h>

// The test context is compiled into the benchmarks here (once for the whole binary).
#include "../tests/glutils/OstrelGLTestContext.cpp"

#include "OstrelGLBenchSupport.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

using namespace ostrel;

namespace {

constexpr int RectanglesPerFrame = 10000;

TFloatRectangle RectangleNumber(int i) {
  return FloatRectangle(static_cast<float>(i % 500), static_cast<float>((i / 500) * 20 % 500), 8, 8);
}

TOstrelColor FrameColor(bool halfAlpha) { return Vector4(0.2f, 0.4f, 0.8f, halfAlpha ? 0.5f : 1.0f); }

void EngineFrame(const TOstrelColor& color) {
  for (int i = 0; i < RectanglesPerFrame; ++i) DrawRectangle(RectangleNumber(i), color);
  glFinish();
}

// The bare frame sets the state it needs once (the colour too), then per rectangle: upload
// (glBufferData, the fastest way on Mesa's software renderer) and draw. It leaves OpenGL's defaults behind (no
// program, buffer or array, blending off).
void BareFrame(const TPrimitive2DResources& r, GLuint buffer, const TOstrelColor& color) {
  const GLuint vertex = static_cast<GLuint>(r.AttribVertex.Location);
  glUseProgram(r.Program->ProgramId());
  glUniform2f(r.UniformViewportSize.Location, 512, 512);
  glUniform4fv(r.UniformColor.Location, 1, color.Data);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glEnableVertexAttribArray(vertex);
  glVertexAttribPointer(vertex, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  const bool blending = color.Data[3] < 1;
  if (blending) {
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
  }
  for (int i = 0; i < RectanglesPerFrame; ++i) {
    const TFloatRectangle q = RectangleNumber(i);
    const GLfloat points[8] = {q.Left, q.Bottom, q.Right(), q.Bottom, q.Right(), q.Top(), q.Left, q.Top()};
    glBufferData(GL_ARRAY_BUFFER, sizeof(points), points, GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  }
  glFinish();
  if (blending) glDisable(GL_BLEND);
  glDisableVertexAttribArray(vertex);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
}

// A 512 x 512 context with a render context over it; false (and the benchmark skipped) when
// there is no context or it has the fixed-function pipeline.
struct TRectangleBench {
  testing_gl::TGLTestContext Context{512, 512};
  TRenderContext Render;
  // The bare frames' buffer, of one rectangle.
  GLuint Buffer = 0;
  bool Start(benchmark::State& state) {
    if (!Context.Valid() || GLFeatures->EnableFixedFunction) {
      state.SkipWithError(Context.Valid() ? "needs the shader pipeline" : Context.Failure().c_str());
      return false;
    }
    RenderContext = &Render;
    Render.SetViewport(Rectangle(0, 0, 512, 512));
    DrawRectangle(RectangleNumber(0), Vector4(1, 1, 1, 1));  // makes the 2D program
    glGenBuffers(1, &Buffer);
    glBindBuffer(GL_ARRAY_BUFFER, Buffer);
    glBufferData(GL_ARRAY_BUFFER, 8 * sizeof(GLfloat), nullptr, GL_DYNAMIC_DRAW);
    Render.ResetDrawState();
    return true;
  }
  ~TRectangleBench() {
    if (Buffer) glDeleteBuffers(1, &Buffer);
    RenderContext = nullptr;
  }
};

void BM_OstrelGLUtils_DrawRectangle(benchmark::State& state) {
  TRectangleBench b;
  if (!b.Start(state)) return;
  const TOstrelColor color = FrameColor(state.range(0) != 0);
  for (auto _ : state) EngineFrame(color);
  state.SetItemsProcessed(state.iterations() * RectanglesPerFrame);
}
BENCHMARK(BM_OstrelGLUtils_DrawRectangle)->Arg(0)->Arg(1)->ArgName("alpha_half")->Unit(benchmark::kMillisecond);

void BM_OstrelGLUtils_DrawRectangleBareGL(benchmark::State& state) {
  TRectangleBench b;
  if (!b.Start(state)) return;
  const TOstrelColor color = FrameColor(state.range(0) != 0);
  for (auto _ : state) BareFrame(*Primitive2DResources, b.Buffer, color);
  state.SetItemsProcessed(state.iterations() * RectanglesPerFrame);
}
BENCHMARK(BM_OstrelGLUtils_DrawRectangleBareGL)->Arg(0)->Arg(1)->ArgName("alpha_half")->Unit(benchmark::kMillisecond);

void BM_OstrelGLUtils_DrawRectangleVersusBareGL(benchmark::State& state) {
  TRectangleBench b;
  if (!b.Start(state)) return;
  const TOstrelColor color = FrameColor(state.range(0) != 0);
  bench_gl::MeasureVersusBareGL(
      state, b.Context, b.Render, RectanglesPerFrame, [&] { EngineFrame(color); },
      [&] { BareFrame(*Primitive2DResources, b.Buffer, color); });
}
BENCHMARK(BM_OstrelGLUtils_DrawRectangleVersusBareGL)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("alpha_half")
    ->Unit(benchmark::kMillisecond);

}  // namespace
