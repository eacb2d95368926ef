// The viewport's post-processing and picking: a chain of three screen effects over a
// 1920 x 1080 frame under the tests' context (llvmpipe here), against one plain framebuffer
// blit of the same size; and the mouse-ray pick of one pointer motion over a scene of about
// 100,000 triangles, against a brute-force ray-triangle loop over the same triangles.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchSceneModules.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelScene.h"
#include "scene/OstrelScreenEffects.h"
#include "scene/OstrelViewport.h"
#include "ui/OstrelUIContainer.h"
#include "window/OstrelOffscreenContext.h"

using namespace ostrel;

namespace {

using TClock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Screen effects

// Content: one clear; then the chain.
class TChainControl : public TOstrelScreenEffects {
public:
  using TOstrelScreenEffects::TOstrelScreenEffects;
  std::vector<TGLSLProgram*> Chain;
  void RenderContent() override {
    glClearColor(0.8f, 0.3f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  int32_t InternalExtraScreenEffectsCount() override { return static_cast<int32_t>(Chain.size()); }
  TGLSLProgram* InternalExtraGetScreenEffects(int32_t index) override { return Chain[static_cast<size_t>(index)]; }
};

std::unique_ptr<TGLSLScreenEffect> Effect(const std::string& code) {
  auto effect = std::make_unique<TGLSLScreenEffect>();
  effect->AttachScreenEffectShader(code);
  effect->Link();
  return effect;
}

void BM_ScreenEffects_ThreeEffectChainVersusBlit(benchmark::State& state) {
  constexpr int W = 1920, H = 1080;
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(W, H);
  if (!context.Valid()) {
    state.SkipWithError(("no OpenGL context: " + context.Failure()).c_str());
    return;
  }
  TOstrelOffscreenContainer container(context.Offscreen());
  container.SetBackgroundEnable(false);
  TChainControl control(nullptr);
  control.SetFullSize(true);
  container.InsertFront(&control);
  const auto invert = Effect("void main(void) { gl_FragColor = vec4(vec3(1.0) - screenf_get_original_color().rgb, 1.0); }\n");
  const auto grey = Effect(
      "void main(void) { float g = dot(screenf_get_original_color().rgb, vec3(0.25, 0.5, 0.25)); "
      "gl_FragColor = vec4(g, g, g, 1.0); }\n");
  control.Chain = {invert.get(), invert.get(), grey.get()};

  // The reference: a colour texture of the same size in its own framebuffer, blitted onto the
  // target.
  GLint target = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
  GLuint texture = 0, source = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, W, H, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &source);
  glBindFramebuffer(GL_FRAMEBUFFER, source);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glClearColor(0.2f, 0.5f, 0.9f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
  auto blit = [&] {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    glFinish();
  };
  auto chain = [&] {
    container.RenderFrame();
    glFinish();
  };
  chain();
  blit();
  double chainSeconds = 0, blitSeconds = 0;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    chain();
    const auto t1 = TClock::now();
    blit();
    const auto t2 = TClock::now();
    chainSeconds += std::chrono::duration<double>(t1 - t0).count();
    blitSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (!control.ScreenEffectsActive()) state.SkipWithError("the effects did not run");
  const auto n = static_cast<double>(state.iterations());
  state.counters["chain_ms"] = chainSeconds / n * 1e3;
  state.counters["blit_ms"] = blitSeconds / n * 1e3;
  state.counters["ratio"] = blitSeconds > 0 ? chainSeconds / blitSeconds : 0;
  glDeleteFramebuffers(1, &source);
  glDeleteTextures(1, &texture);
  container.Close();
}
BENCHMARK(BM_ScreenEffects_ThreeEffectChainVersusBlit)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// ---------------------------------------------------------------------------------------------
// Picking

constexpr int GridQuads = 224;  // 224 x 224 quads: 100,352 triangles

// A wavy grid over -1..1 in x and y: the classic text and the same triangles as floats.
struct TGrid {
  std::string Text;
  std::vector<float> Triangles;  // 9 floats per triangle
  TGrid() {
    auto point = [](int i, int j) {
      const float x = -1 + 2.0f * i / GridQuads, y = -1 + 2.0f * j / GridQuads;
      return TVector3(x, y, 0.05f * std::sin(x * 7) * std::cos(y * 5));
    };
    Text = "#X3D V3.2 utf8\nPROFILE Interchange\nShape { geometry IndexedTriangleSet { index [";
    for (int j = 0; j < GridQuads; ++j)
      for (int i = 0; i < GridQuads; ++i) {
        const int a = j * (GridQuads + 1) + i, b = a + 1, c = a + GridQuads + 1, d = c + 1;
        Text += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + " " + std::to_string(a) + " " +
                std::to_string(d) + " " + std::to_string(c) + " ";
        for (const TVector3& p : {point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j), point(i + 1, j + 1),
                                  point(i, j + 1)})
          Triangles.insert(Triangles.end(), {p.Data[0], p.Data[1], p.Data[2]});
      }
    Text += "] coord Coordinate { point [";
    for (int j = 0; j <= GridQuads; ++j)
      for (int i = 0; i <= GridQuads; ++i) {
        const TVector3 p = point(i, j);
        Text += std::to_string(p.Data[0]) + " " + std::to_string(p.Data[1]) + " " + std::to_string(p.Data[2]) + ", ";
      }
    Text += "] } } }\n";
  }
};

// The nearest hit distance along the ray, brute force (Moller-Trumbore per triangle).
float BruteForceRay(const std::vector<float>& t, const TVector3& origin, const TVector3& direction) {
  float best = std::numeric_limits<float>::max();
  for (size_t i = 0; i + 9 <= t.size(); i += 9) {
    const TVector3 v0(t[i], t[i + 1], t[i + 2]), v1(t[i + 3], t[i + 4], t[i + 5]), v2(t[i + 6], t[i + 7], t[i + 8]);
    const TVector3 e1 = v1 - v0, e2 = v2 - v0;
    const TVector3 p = TVector3::CrossProduct(direction, e2);
    const float det = TVector3::DotProduct(e1, p);
    if (std::abs(det) < 1e-12f) continue;
    const float inv = 1 / det;
    const TVector3 s = origin - v0;
    const float u = TVector3::DotProduct(s, p) * inv;
    if (u < 0 || u > 1) continue;
    const TVector3 q = TVector3::CrossProduct(s, e1);
    const float v = TVector3::DotProduct(direction, q) * inv;
    if (v < 0 || u + v > 1) continue;
    const float d = TVector3::DotProduct(e2, q) * inv;
    if (d >= 0 && d < best) best = d;
  }
  return best;
}

// A container without OpenGL whose mouse position the benchmark sets.
class TMouseContainer : public TOstrelContainer {
public:
  TMouseContainer() : TOstrelContainer(nullptr) {}
  TVector2 Mouse{0, 0};
  int32_t Width() const override { return 640; }
  int32_t Height() const override { return 480; }
  TVector2 MousePosition() const override { return Mouse; }
};

void BM_Picking_MouseRayPerMotionVersusBruteForce(benchmark::State& state) {
  bench::TSceneModules modules;
  const TGrid grid;
  TMouseContainer container;
  TOstrelViewport viewport(nullptr);
  viewport.SetFullSize(true);
  viewport.Camera()->SetView(TVector3(0, 0, 3), TVector3(0, 0, -1), TVector3(0, 1, 0));
  container.InsertFront(&viewport);
  TOstrelScene scene(nullptr);
  scene.Load(bench::LoadClassicText(grid.Text, "file:///bench/grid.x3dv").release(), true);
  // Arg 0: the structures of a scene that changes (a shape octree, and a triangle octree per
  // shape); 1: one triangle octree for a static scene.
  scene.SetSpatial({state.range(0) == 0 ? TSceneSpatialStructure::ssDynamicCollisions
                                        : TSceneSpatialStructure::ssStaticCollisions});
  viewport.Items()->Add(&scene);
  viewport.Items()->SetMainScene(&scene);

  // Positions over the middle of the viewport, where the grid is.
  std::vector<TVector2> positions;
  for (int i = 0; i < 64; ++i) positions.emplace_back(220 + (i * 37) % 200, 140 + (i * 53) % 200);
  size_t next = 0;
  auto motion = [&](const TVector2& position) {
    const TVector2 old = container.Mouse;
    container.Mouse = position;
    container.EventMotion(InputMotion(old, position, {}, 0));
  };
  motion(positions[0]);  // builds the octrees
  if (!viewport.MouseRayHit()) {
    state.SkipWithError("the mouse ray does not hit the grid");
    return;
  }
  // The reference, once per position (in this run): the brute-force loop over the rays the
  // viewport casts there.
  double bruteSeconds = 0;
  float difference = 0;
  for (const TVector2& position : positions) {
    motion(position);
    const auto t0 = TClock::now();
    const float brute = BruteForceRay(grid.Triangles, viewport.MouseRayOrigin(), viewport.MouseRayDirection());
    bruteSeconds += std::chrono::duration<double>(TClock::now() - t0).count();
    benchmark::DoNotOptimize(brute);
    if (viewport.MouseRayHit()) difference = std::max(difference, std::abs(viewport.MouseRayHit()->Distance - brute));
  }
  bruteSeconds /= static_cast<double>(positions.size());
  double oursSeconds = 0;
  for (auto _ : state) {
    const TVector2& position = positions[next++ % positions.size()];
    const auto t0 = TClock::now();
    motion(position);
    const auto t1 = TClock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  oursSeconds /= static_cast<double>(state.iterations());
  state.counters["ours_us"] = oursSeconds * 1e6;
  state.counters["brute_force_us"] = bruteSeconds * 1e6;
  state.counters["speedup"] = oursSeconds > 0 ? bruteSeconds / oursSeconds : 0;
  // The largest difference of the hit distances (the rays are the same).
  state.counters["distance_difference"] = difference;
}
BENCHMARK(BM_Picking_MouseRayPerMotionVersusBruteForce)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("static")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);

}  // namespace
