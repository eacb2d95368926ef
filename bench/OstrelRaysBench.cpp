// Primary rays for every pixel of a 1920 x 1080 window through the rays window a ray tracer
// uses, against a hand-written pinhole-ray loop over the same camera in the same run: with the
// window's own class (the call is inlined) and through the base class (one virtual call per
// pixel).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "OstrelBenchReference.h"
#include "transform/OstrelRays.h"

namespace ostrel {
namespace {

constexpr int32_t ScreenWidth = 1920, ScreenHeight = 1080;

struct TRaysCamera {
  TVector3 Position{1, 2, 3};
  TVector3 Direction = TVector3(0.3f, -0.2f, -0.9f).Normalize();
  TVector3 Up = VectorOrthogonalInPlane(TVector3(0, 1, 0), Direction).Normalize();
  TProjection Projection;
  TRaysCamera() {
    Projection.ProjectionType = TProjectionType::ptPerspective;
    Projection.PerspectiveAngles = TVector2(1.2f, 1.2f * ScreenHeight / ScreenWidth);
  }
};

// The sum of every ray's direction, so that no ray is left out.
template <class W>
TVector3 EngineRays(const W& window) {
  TVector3 sum{0, 0, 0}, origin, direction;
  for (int32_t y = 0; y < ScreenHeight; ++y)
    for (int32_t x = 0; x < ScreenWidth; ++x) {
      window.PrimaryRay(float(x), float(y), ScreenWidth, ScreenHeight, origin, direction);
      sum += direction;
    }
  return sum;
}

// The pinhole camera written out: the side and up scaled by the half window at one unit.
TVector3 ReferenceRays(const TRaysCamera& c) {
  const TVector3 side = TVector3::CrossProduct(c.Direction, c.Up);
  const float halfWidth = std::tan(c.Projection.PerspectiveAngles.Data[0] / 2);
  const float halfHeight = std::tan(c.Projection.PerspectiveAngles.Data[1] / 2);
  TVector3 sum{0, 0, 0};
  for (int32_t y = 0; y < ScreenHeight; ++y) {
    const float v = ((float(y) + 0.5f) / ScreenHeight * 2 - 1) * halfHeight;
    for (int32_t x = 0; x < ScreenWidth; ++x) {
      const float u = ((float(x) + 0.5f) / ScreenWidth * 2 - 1) * halfWidth;
      sum += (side * u + c.Up * v + c.Direction).Normalize();
    }
  }
  return sum;
}

template <class W>
void CompareRays(benchmark::State& state, const W& window, const TRaysCamera& camera) {
  TVector3 ours, reference;
  bench::CompareWithReference(
      state, [&] { benchmark::DoNotOptimize(ours = EngineRays(window)); },
      [&] { benchmark::DoNotOptimize(reference = ReferenceRays(camera)); });
  state.counters["rays"] = double(ScreenWidth) * ScreenHeight;
  // The two agree (the sums of two million unit vectors, to a few parts per million).
  state.counters["difference"] = (ours - reference).Length() / reference.Length();
}

void BM_RaysPrimaryRayFullHD(benchmark::State& state) {
  const TRaysCamera camera;
  const TPerspectiveRaysWindow window(camera.Position, camera.Direction, camera.Up,
                                      camera.Projection.PerspectiveAngles);
  CompareRays(state, window, camera);
}
BENCHMARK(BM_RaysPrimaryRayFullHD)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RaysPrimaryRayFullHDThroughTheBaseClass(benchmark::State& state) {
  const TRaysCamera camera;
  const std::unique_ptr<TRaysWindow> window =
      TRaysWindow::CreateDescendant(camera.Position, camera.Direction, camera.Up, camera.Projection);
  CompareRays(state, *window, camera);
}
BENCHMARK(BM_RaysPrimaryRayFullHDThroughTheBaseClass)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
