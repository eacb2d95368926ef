// The NURBS calculators, against their one-shot forms in the same run (the "ratio" counter is
// ours over the reference): tessellating 200 x 200 samples, with normals, of a rational 10 x 10
// surface of order 4 with one surface calculator (its span cache and work arrays kept from
// sample to sample), against one NurbsSurfacePoint per sample (a calculator made for each).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "OstrelBenchReference.h"
#include "x3d/OstrelNURBS.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr uint32_t Dimension = 10;
constexpr uint32_t Order = 4;
constexpr int Samples = 200;

struct TSurface {
  TVector3List Points;
  TDoubleList Knot;
  TDoubleList Weight;
  TSurface() {
    for (uint32_t j = 0; j < Dimension; ++j)
      for (uint32_t i = 0; i < Dimension; ++i) {
        const double w = 1 + 0.1 * double((i + j) % 3);
        Points.Add(TVector3(float(i * w), float(std::sin(double(i + j)) * w), float(j * w)));
        Weight.Add(w);
      }
    NurbsKnotIfNeeded(Knot, Dimension, Order, TNurbsKnotKind::nkClampedUniform);
  }
};

void BM_NurbsSurfaceTessellation(benchmark::State& state) {
  const TSurface s;
  std::vector<TVector3> points(size_t(Samples) * Samples), normals(points.size());
  std::vector<TVector3> refPoints(points.size()), refNormals(points.size());
  const double step = 1.0 / (Samples - 1);
  CompareWithReference(
      state,
      [&] {
        TNurbsSurfaceCalculator calculator(s.Points, Dimension, Dimension, Order, Order, s.Knot, s.Knot, s.Weight);
        size_t n = 0;
        for (int j = 0; j < Samples; ++j)
          for (int i = 0; i < Samples; ++i, ++n) points[n] = calculator.GetPoint(i * step, j * step, &normals[n]);
        benchmark::DoNotOptimize(points.data());
      },
      [&] {
        size_t n = 0;
        for (int j = 0; j < Samples; ++j)
          for (int i = 0; i < Samples; ++i, ++n)
            refPoints[n] = NurbsSurfacePoint(s.Points, Dimension, Dimension, i * step, j * step, Order, Order, s.Knot,
                                             s.Knot, s.Weight, &refNormals[n]);
        benchmark::DoNotOptimize(refPoints.data());
      });
  state.counters["samples"] = double(points.size());
  for (size_t n = 0; n < points.size(); ++n)
    if (!TVector3::Equals(points[n], refPoints[n], 1e-3f) || !TVector3::Equals(normals[n], refNormals[n], 1e-3f)) {
      state.SkipWithError("the two forms disagree");
      break;
    }
}
BENCHMARK(BM_NurbsSurfaceTessellation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
