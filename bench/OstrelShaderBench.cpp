// The shader generator: the per-shape work that every shape does every frame (clear, the
// feature calls, the hash), against std::hash over a record of the same features; and the
// assembly of a program's code, against Mesa compiling and linking that code.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchReference.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelShader.h"

using namespace ostrel;

namespace {

// The features of a typical lit shape: what a program cache keyed by a plain hash would have
// to record and hash for it.
struct TFeatureRecord {
  int32_t PhongShading;
  int32_t Lighting;
  int32_t ColorMode, ColorType;
  int32_t FogType, FogSource;
  float FogColor[3], FogLinearEnd, FogExpDensity;
  float AlphaCutoff;
  int32_t ClipPlaneIndex;
  float ClipPlane[4];
  int32_t TexGenUnit, TexGeneration;
  int32_t TextureMatrixUnit;
  float TextureMatrix[16];
  int32_t ShadowSampling, LightingModel, MainTextureMapping;
};

constexpr int ShapesPerBatch = 1000;

void FeatureCalls(TShader& shader, int i) {
  shader.Clear();
  shader.Initialize(true);
  shader.ShadowSampling = TShadowSampling::ssPCF16;
  shader.MainTextureMapping = 0;
  shader.EnableLighting();
  shader.EnableColorPerVertex(TColorPerVertexMode::cmModulate, clRGB);
  shader.EnableFog(TFogType::ftLinear, TFogCoordinateSource::fcDepth, {0.5f, 0.5f, 0.5f}, 100.0f + float(i & 7), 0);
  shader.EnableAlphaTest(0.5f);
  shader.EnableClipPlane(0, {0, 0, 1, float(i & 3)});
  shader.EnableTexGen(0, TTexGeneration::tgSphere);
  shader.EnableTextureTransform(0, TMatrix4::Identity());
}

void BM_Shader_FeatureCallsAndHashPerShape(benchmark::State& state) {
  TShader shader;
  TFeatureRecord record{};
  uint64_t sink = 0;
  bench::CompareWithReference(
      state,
      [&] {
        for (int i = 0; i < ShapesPerBatch; ++i) {
          FeatureCalls(shader, i);
          sink += shader.CodeHash().Sum;
        }
      },
      [&] {
        for (int i = 0; i < ShapesPerBatch; ++i) {
          std::memset(&record, 0, sizeof(record));
          record.PhongShading = 1;
          record.Lighting = 1;
          record.ColorMode = 1;
          record.ColorType = 1;
          record.FogType = 0;
          record.FogSource = 0;
          record.FogColor[0] = record.FogColor[1] = record.FogColor[2] = 0.5f;
          record.FogLinearEnd = 100.0f + float(i & 7);
          record.AlphaCutoff = 0.5f;
          record.ClipPlaneIndex = 0;
          record.ClipPlane[2] = 1;
          record.ClipPlane[3] = float(i & 3);
          record.TexGenUnit = 0;
          record.TexGeneration = 0;
          record.TextureMatrixUnit = 0;
          const TMatrix4 identity = TMatrix4::Identity();
          std::memcpy(record.TextureMatrix, identity.Data, sizeof(record.TextureMatrix));
          record.ShadowSampling = 3;
          record.MainTextureMapping = 0;
          benchmark::DoNotOptimize(record);
          sink += std::hash<std::string_view>()(
              std::string_view(reinterpret_cast<const char*>(&record), sizeof(record)));
        }
      });
  benchmark::DoNotOptimize(sink);
  state.counters["shapes_per_batch"] = ShapesPerBatch;
}
BENCHMARK(BM_Shader_FeatureCallsAndHashPerShape)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A program with most of the pieces: Phong lighting, per-vertex colour, fog, alpha test, clip
// planes, texture generation and matrix, steep parallax bump mapping, ACES tone mapping.
void RichProgram(TShader& shader) {
  shader.Clear();
  shader.Initialize(true);
  shader.EnableLighting();
  shader.EnableColorPerVertex(TColorPerVertexMode::cmModulate, clRGB);
  shader.EnableFog(TFogType::ftExponential, TFogCoordinateSource::fcDepth, {0.5f, 0.5f, 0.5f}, 0, 0.1f);
  shader.EnableAlphaTest(0.5f);
  shader.EnableClipPlane(0, {0, 0, 1, 0});
  shader.EnableTextureTransform(0, TMatrix4::Identity());
  shader.EnableBumpMapping(TBumpMapping::bmSteepParallax, 1, 0, true, 0.05f);
  shader.MainTextureMapping = 0;
  shader.GammaCorrection = true;
}

void BM_Shader_AssemblyAgainstCompileAndLink(benchmark::State& state) {
  // Mesa compiles every time, instead of answering from its cache of earlier compiles.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  testing_gl::TGLTestContext context(16, 16);
  if (!context.Valid() || GLFeatures->ShadersSupport != TGLSupport::gsStandard) {
    state.SkipWithError("needs GLSL");
    return;
  }
  ToneMapping = TToneMapping::tmACES;
  TShader shader;
  bench::CompareWithReference(
      state, [&] { RichProgram(shader), benchmark::DoNotOptimize(&shader.AssembleSource("Bench")); },
      [&] {
        TGLSLProgram program;
        for (TShaderType type : ShaderTypes)
          for (const std::string& unit : shader.Source()[type]) program.AttachShader(type, unit);
        program.Link();
      });
  ResetShaderSettings();
}
BENCHMARK(BM_Shader_AssemblyAgainstCompileAndLink)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace
