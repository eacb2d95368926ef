// The CPU cost per shape of setting up 8 lights on the fixed-function pipeline (light slots and
// light shaders), when the lights differ from the previous shape's (changed=1: two light sets
// alternate) and when they are the same (changed=0), timed alternately with programming the
// same 8 OpenGL lights by bare OpenGL calls. Counters: engine_us and bare_gl_us per shape,
// ratio = engine / bare OpenGL, light_gl_calls per shape (0 when unchanged).
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchSceneModules.h"
#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelLightsRenderer.h"

using namespace ostrel;

namespace {

constexpr int LightCount = 8;

void BareLights(const std::vector<NodeOwner<TPointLightNode>>& nodes) {
  for (int i = 0; i < LightCount; ++i) {
    const GLenum l = GL_LIGHT0 + static_cast<GLenum>(i);
    const TAbstractPointLightNode& n = *nodes[static_cast<size_t>(i)];
    const TVector4 position(n.FdLocation->Value(), 1);
    glLightfv(l, GL_POSITION, position.Data);
    glLightf(l, GL_SPOT_CUTOFF, 180);
    glLightf(l, GL_CONSTANT_ATTENUATION, 1);
    glLightf(l, GL_LINEAR_ATTENUATION, 0);
    glLightf(l, GL_QUADRATIC_ATTENUATION, 0);
    const TVector4 color(n.FdColor->Value() * n.FdIntensity->Value(), 1), ambient(0, 0, 0, 1);
    glLightfv(l, GL_AMBIENT, ambient.Data);
    glLightfv(l, GL_DIFFUSE, color.Data);
    glLightfv(l, GL_SPECULAR, color.Data);
    glEnable(l);
  }
}

void BM_LightsRenderer_Setup8LightsVersusBareGL(benchmark::State& state) {
  testing_gl::TGLTestContext context(16, 16);
  if (!context.Valid()) {
    state.SkipWithError(context.Failure().c_str());
    return;
  }
  ApplicationProperties()->_GLContextOpen();
  bench::TSceneModules modules;
  const bool changed = state.range(0) != 0;
  const bool savedFixedFunction = GLFeatures->EnableFixedFunction;
  GLFeatures->EnableFixedFunction = true;
  std::vector<NodeOwner<TPointLightNode>> nodes;
  TLightInstancesList sets[2];
  for (int i = 0; i < LightCount; ++i) {
    nodes.push_back(TX3DNode::Create<TPointLightNode>());
    nodes.back()->FdLocation->SetValue(TVector3(static_cast<float>(i), 1, 2));
    for (int s = 0; s < 2; ++s) {
      TLightInstance& light = *sets[s].Add();
      light.Node = nodes.back().get();
      light.LightTransform = TMatrix4::Identity();
      light.LightTransform.Data[3][0] = static_cast<float>(s);
      light.Node->UpdateLightInstance(light);
    }
  }
  TVRMLGLLightsRenderer lights(TLightRenderEvent{}, LightCount);
  TShader shader;
  // The first shape of a pass programs every slot: outside the measurement.
  lights.Render(&sets[0], nullptr, shader);
  using TClock = std::chrono::steady_clock;
  double engine = 0, bare = 0;
  int64_t shapes = 0, calls = 0;
  for (auto _ : state) {
    testing_gl::TGLSpy<epoxy_glLightfv> spyV;
    testing_gl::TGLSpy<epoxy_glLightf> spyF;
    const auto t0 = TClock::now();
    shader.Clear();
    lights.Render(&sets[changed ? (shapes + 1) % 2 : 0], nullptr, shader);
    const auto t1 = TClock::now();
    calls += static_cast<int64_t>(spyV.Count() + spyF.Count());
    const auto t2 = TClock::now();
    BareLights(nodes);
    const auto t3 = TClock::now();
    engine += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t3 - t2).count();
    ++shapes;
  }
  // The bare calls change the slots behind the renderer's back, as a different light would;
  // the engine's cache knows nothing of them, so unchanged shapes stay unchanged.
  for (int i = 0; i < LightCount; ++i) glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
  GLFeatures->EnableFixedFunction = savedFixedFunction;
  const auto n = static_cast<double>(state.iterations());
  state.counters["engine_us"] = engine / n * 1e6;
  state.counters["bare_gl_us"] = bare / n * 1e6;
  state.counters["ratio"] = bare > 0 ? engine / bare : 0;
  state.counters["light_gl_calls"] = static_cast<double>(calls) / n;
  ApplicationProperties()->_GLContextClose();
}
BENCHMARK(BM_LightsRenderer_Setup8LightsVersusBareGL)->Arg(0)->Arg(1)->ArgName("changed");

}  // namespace
