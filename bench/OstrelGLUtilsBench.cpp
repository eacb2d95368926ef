// 2D rectangles through DrawRectangle, 10,000 a frame (each frame ends with glFinish), next to
// the same frame drawn with the bare OpenGL calls one rectangle needs, which is the floor the
// wrapper can reach. Rendering is Mesa's software rasteriser into an offscreen framebuffer.
#include <benchmark/benchmark.h>

// The test context is compiled into the benchmarks here (once for the whole binary).
#include "../tests/glutils/OstrelGLTestContext.cpp"

#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

using namespace ostrel;

namespace {

constexpr int RectanglesPerFrame = 10000;

TFloatRectangle RectangleNumber(int i) {
  return FloatRectangle(static_cast<float>(i % 500), static_cast<float>((i / 500) * 20 % 500), 8, 8);
}

void BM_OstrelGLUtils_DrawRectangle(benchmark::State& state) {
  testing_gl::TGLTestContext context(512, 512);
  if (!context.Valid()) {
    state.SkipWithError(context.Failure().c_str());
    return;
  }
  TRenderContext render;
  RenderContext = &render;
  render.SetViewport(Rectangle(0, 0, 512, 512));
  const TOstrelColor color = Vector4(0.2f, 0.4f, 0.8f, state.range(0) ? 0.5f : 1.0f);
  for (auto _ : state) {
    for (int i = 0; i < RectanglesPerFrame; ++i) DrawRectangle(RectangleNumber(i), color);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * RectanglesPerFrame);
  RenderContext = nullptr;
}
BENCHMARK(BM_OstrelGLUtils_DrawRectangle)->Arg(0)->Arg(1)->ArgName("alpha_half")->Unit(benchmark::kMillisecond);

// The same frame with the calls that remain without the wrapper: upload, uniform, draw.
void BM_OstrelGLUtils_DrawRectangleBareGL(benchmark::State& state) {
  testing_gl::TGLTestContext context(512, 512);
  if (!context.Valid() || GLFeatures->EnableFixedFunction) {
    state.SkipWithError("needs the shader pipeline");
    return;
  }
  TRenderContext render;
  RenderContext = &render;
  render.SetViewport(Rectangle(0, 0, 512, 512));
  DrawRectangle(RectangleNumber(0), Vector4(1, 1, 1, 1));  // makes the 2D program
  TPrimitive2DResources& r = *Primitive2DResources;
  const GLint colorLocation = r.UniformColor.Location;
  const GLuint vertex = static_cast<GLuint>(r.AttribVertex.Location);
  glUseProgram(r.Program->ProgramId());
  glUniform2f(r.UniformViewportSize.Location, 512, 512);
  glBindBuffer(GL_ARRAY_BUFFER, r.Vbo);
  glEnableVertexAttribArray(vertex);
  glVertexAttribPointer(vertex, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  const GLfloat color[4] = {0.2f, 0.4f, 0.8f, 1.0f};
  for (auto _ : state) {
    for (int i = 0; i < RectanglesPerFrame; ++i) {
      const TFloatRectangle q = RectangleNumber(i);
      const GLfloat points[8] = {q.Left, q.Bottom, q.Right(), q.Bottom, q.Right(), q.Top(), q.Left, q.Top()};
      glBufferData(GL_ARRAY_BUFFER, sizeof(points), points, GL_DYNAMIC_DRAW);
      glUniform4fv(colorLocation, 1, color);
      glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    glFinish();
  }
  glDisableVertexAttribArray(vertex);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  state.SetItemsProcessed(state.iterations() * RectanglesPerFrame);
  RenderContext = nullptr;
}
BENCHMARK(BM_OstrelGLUtils_DrawRectangleBareGL)->Unit(benchmark::kMillisecond);

}  // namespace
