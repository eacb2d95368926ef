// 4x4 matrix product, point transformation and inversion, each against glm on the same data.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <glm/glm.hpp>

#include "base/OstrelVectors.h"

using namespace ostrel;

namespace {

constexpr size_t SampleCount = 256;

// Invertible, non-trivial affine matrices and points, the same for both libraries.
struct TSamples {
  // The four vectors run in parallel: index i holds the same matrix or point in both libraries'
  // types, so entries must be added to all of them together.
  std::vector<TMatrix4> Matrices;
  std::vector<glm::mat4> GlmMatrices;
  std::vector<TVector3> Points;
  std::vector<glm::vec3> GlmPoints;

  TSamples() {
    for (size_t i = 0; i < SampleCount; ++i) {
      const float f = static_cast<float>(i);
      // The scale factors multiply to 1 + 0.001 * i, from 1 to 1.255, so the scaling never makes a
      // matrix singular. For i = 0 the angle is 0 and only the scaling remains.
      TMatrix4 m = MakeRotationMatrix(0.01f * f, TVector3(1, 0.5f + 0.001f * f, 0.25f)) *
                   MakeScalingMatrix(TVector3(1 + 0.001f * f, 2, 0.5f));
      // Data is indexed by column, then row, so column 3 receives the translation: i = 100 gives
      // (100, -50, 3). The last row is not touched, which keeps the matrix affine.
      m.Data[3][0] = f;
      m.Data[3][1] = -0.5f * f;
      m.Data[3][2] = 3;
      Matrices.push_back(m);
      // glm's default constructor may leave the elements unset, so the loops below have to fill
      // all 16.
      glm::mat4 g;
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) g[c][r] = m.Data[c][r];  // both column-major
      GlmMatrices.push_back(g);
      Points.emplace_back(f, 1 - f, 0.5f * f);
      GlmPoints.emplace_back(f, 1 - f, 0.5f * f);
    }
  }
};

const TSamples& Samples() {
  // Built once, on the first call, and const, so no benchmark can change the data another one
  // reads. Each benchmark fetches it before its loop, which keeps the construction out of the
  // timing.
  static const TSamples samples;
  return samples;
}

// Each iteration runs over all samples, writing every result, so that the loop overhead is
// shared and the per-item figure (items_per_second) is what is compared.

void BM_Matrix4Multiply_Ostrel(benchmark::State& state) {
  const auto& m = Samples().Matrices;
  // The results are allocated once, ahead of the loop, so the allocator has no part in the
  // measured time.
  std::vector<TMatrix4> out(SampleCount);
  for (auto _ : state) {
    // Each matrix is multiplied by its successor, and the modulo wraps the last pair to 255 and 0
    // instead of reading past the end.
    for (size_t i = 0; i < SampleCount; ++i) out[i] = m[i] * m[(i + 1) % SampleCount];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_Matrix4Multiply_Ostrel);

void BM_Matrix4Multiply_Glm(benchmark::State& state) {
  const auto& m = Samples().GlmMatrices;
  std::vector<glm::mat4> out(SampleCount);
  for (auto _ : state) {
    for (size_t i = 0; i < SampleCount; ++i) out[i] = m[i] * m[(i + 1) % SampleCount];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_Matrix4Multiply_Glm);

void BM_MultPoint_Ostrel(benchmark::State& state) {
  const auto& m = Samples().Matrices;
  const auto& p = Samples().Points;
  std::vector<TVector3> out(SampleCount);
  for (auto _ : state) {
    for (size_t i = 0; i < SampleCount; ++i) out[i] = m[i].MultPoint(p[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_MultPoint_Ostrel);

// glm has no projective check: the affine product m * (p, 1).
void BM_MultPoint_Glm(benchmark::State& state) {
  const auto& m = Samples().GlmMatrices;
  const auto& p = Samples().GlmPoints;
  std::vector<glm::vec3> out(SampleCount);
  for (auto _ : state) {
    // The 1 in w lets the translation column take effect. Dropping the resulting w without a
    // division is correct only because these matrices are affine and leave it at 1.
    for (size_t i = 0; i < SampleCount; ++i) out[i] = glm::vec3(m[i] * glm::vec4(p[i], 1.0f));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_MultPoint_Glm);

// One matrix applied to many points (mesh transformation).
void BM_MultPointOneMatrix_Ostrel(benchmark::State& state) {
  // A local copy instead of a reference into the samples lets the compiler see that writes to out
  // cannot change the matrix, so it may keep it in registers. Sample 7 has the translation (7,
  // -3.5, 3).
  const TMatrix4 m = Samples().Matrices[7];
  const auto& p = Samples().Points;
  std::vector<TVector3> out(SampleCount);
  for (auto _ : state) {
    for (size_t i = 0; i < SampleCount; ++i) out[i] = m.MultPoint(p[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_MultPointOneMatrix_Ostrel);

void BM_MultPointOneMatrix_Glm(benchmark::State& state) {
  // The same sample, also copied to a local, so both libraries get the same chance to keep the
  // matrix loaded.
  const glm::mat4 m = Samples().GlmMatrices[7];
  const auto& p = Samples().GlmPoints;
  std::vector<glm::vec3> out(SampleCount);
  for (auto _ : state) {
    for (size_t i = 0; i < SampleCount; ++i) out[i] = glm::vec3(m * glm::vec4(p[i], 1.0f));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_MultPointOneMatrix_Glm);

void BM_TryInverse_Ostrel(benchmark::State& state) {
  const auto& m = Samples().Matrices;
  std::vector<TMatrix4> out(SampleCount);
  for (auto _ : state) {
    int failures = 0;
    // Each false result adds 1. Passing the sum to DoNotOptimize keeps the success test in the
    // measured work; the count itself is not reported.
    for (size_t i = 0; i < SampleCount; ++i) failures += !m[i].TryInverse(out[i]);
    benchmark::DoNotOptimize(failures);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_TryInverse_Ostrel);

// glm::inverse does not test the determinant.
void BM_TryInverse_Glm(benchmark::State& state) {
  const auto& m = Samples().GlmMatrices;
  std::vector<glm::mat4> out(SampleCount);
  for (auto _ : state) {
    // The same matrices are inverted here, but no success flag comes back, so there is nothing to
    // count.
    for (size_t i = 0; i < SampleCount; ++i) out[i] = glm::inverse(m[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SampleCount);
}
BENCHMARK(BM_TryInverse_Glm);

}  // namespace
