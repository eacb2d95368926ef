// Uniform lookups that the program's cache answers, next to asking OpenGL for the location
// each time.
#include <benchmark/benchmark.h>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelGLUtils.h"

#include <epoxy/gl.h>

using namespace ostrel;

namespace {

// All three uniforms feed gl_FragColor. A linker may drop a uniform that has no effect, and
// glGetUniformLocation then gives -1, so the two lookups would no longer be compared on real
// locations.
const char* const Fragment =
    "uniform vec4 color_a;\nuniform vec4 color_b;\nuniform float weight;\n"
    "void main(void) { gl_FragColor = mix(color_a, color_b, weight); }\n";

void BM_OstrelGLShaders_FindUniformCached(benchmark::State& state) {
  testing_gl::TGLTestContext context(16, 16);
  if (!context.Valid() || GLFeatures->ShadersSupport == TGLSupport::gsNone) {
    state.SkipWithError("needs GLSL");
    return;
  }
  {
    // Declared after context and so destroyed before it, while the OpenGL context still exists.
    TGLSLProgram program;
    program.AttachFragmentShader(Fragment);
    program.Link();
    const std::string names[3] = {"color_a", "color_b", "weight"};
    const bool bare = state.range(0) != 0;
    size_t i = 0;
    for (auto _ : state) {
      // Cycles color_a, color_b, weight, color_a and so on, so neither case repeats one name. The
      // argument of 1 selects bare OpenGL.
      const std::string& name = names[i++ % 3];
      if (bare) benchmark::DoNotOptimize(glGetUniformLocation(program.ProgramId(), name.c_str()));
      else benchmark::DoNotOptimize(program.FindUniform(name).Location);
    }
    state.SetItemsProcessed(state.iterations());
  }
}
BENCHMARK(BM_OstrelGLShaders_FindUniformCached)->Arg(0)->Arg(1)->ArgName("bare_gl");

}  // namespace
