// Geometry hot paths against plain reference loops (and glm where it has the operation),
// each pair on the same data in the same run: box-triangle overlap, ray-triangle, ray-box,
// frustum-box, quaternion spherical interpolation. Every benchmark walks a batch of
// BatchSize inputs per iteration; items_per_second compares the pairs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/intersect.hpp>

#include "base/OstrelBoxes.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelTriangles.h"

using namespace ostrel;

namespace {

// The samples wrap their indices at this size and the item counts multiply by it; each vector in
// TSamples gets exactly this many entries.
constexpr size_t BatchSize = 1024;

// Inputs scattered around a unit box so that roughly half of the tests hit.
struct TSamples {
  // Entry i of the ray vectors is aimed at triangle i, so the vectors have to be filled in step.
  // Boxes and triangles at the same index are drawn independently.
  std::vector<TBox3D> Boxes;
  std::vector<TTriangle3> Triangles;
  // Computed ahead of the timed loops, so the tests that take a plane are not charged for deriving
  // it.
  std::vector<TVector4> TrianglePlanes;
  std::vector<TVector3> RayOrigins, RayDirections;
  std::vector<TQuaternion> Quats;
  std::vector<glm::quat> GlmQuats;
  TFrustum Frustum;

  TSamples() {
    // The fixed seed gives each run of one build the same data. One extra draw inside the loop
    // shifts all the values after it, and with them the share of hits.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> position(-2, 2), size(0.1f, 1.5f), unit(-1, 1);
    auto point = [&] { return Vector3(position(random), position(random), position(random)); };
    for (size_t i = 0; i < BatchSize; ++i) {
      const TVector3 c = point();
      // These are full side lengths, applied half to each side of c: c.x = 1 with h.x = 0.5 gives
      // a box from 0.75 to 1.25 in x.
      const TVector3 h(size(random), size(random), size(random));
      Boxes.push_back(Box3D(c - h * 0.5f, c + h * 0.5f));
      const TVector3 p0 = point();
      const TTriangle3 t(p0, p0 + Vector3(unit(random), unit(random), unit(random)),
                         p0 + Vector3(unit(random), unit(random), unit(random)));
      Triangles.push_back(t);
      TrianglePlanes.push_back(t.Plane());
      const TVector3 origin = point() * 3;
      RayOrigins.push_back(origin);
      // Aim near the triangle's centre so that a good share of the rays hit.
      const TVector3 target = (t.Data[0] + t.Data[1] + t.Data[2]) / 3 + Vector3(unit(random), unit(random), 0) * 0.3f;
      // Left unnormalised on purpose of the ray parameter: t = 1 lands on the target point, and t
      // is a fraction of this vector rather than a distance.
      RayDirections.push_back(target - origin);
      TQuaternion q = QuatFromAxisAngle(Vector3(unit(random), unit(random), unit(random)), 3 * unit(random), true);
      Quats.push_back(q);
      // The glm constructor takes the real part first, while Data keeps it at index 3. Passing the
      // components in storage order would give glm different rotations to interpolate.
      GlmQuats.emplace_back(q.Data.Data[3], q.Data.Data[0], q.Data.Data[1], q.Data.Data[2]);
    }
    // A camera at (0, 0, 6) looking down -Z, 30 degrees, near 1, far 20: about half of the
    // boxes are culled, by different planes.
    const float focal = 1 / std::tan(15 * std::numbers::pi_v<float> / 180);
    TMatrix4 projection;
    projection.Data[0][0] = focal;
    projection.Data[1][1] = focal;
    // This entry is -(far + near) / (far - near) and the next is -2 * far * near / (far - near).
    // At z = -1 they give 21/19 - 40/19 = -1 with w = 1, and at z = -20 they give 380/19 = 20 with
    // w = 20, so depth runs from -1 to 1 after the division.
    projection.Data[2][2] = -21.0f / 19;
    projection.Data[3][2] = -40.0f / 19;
    projection.Data[2][3] = -1;
    Frustum.Init(projection, MakeTranslationMatrix(Vector3(0, 0, -6)));
  }
};

const TSamples& Samples() {
  // Built on the first call. The benchmarks call Samples() before their timed loop, so the
  // construction is not measured.
  static const TSamples samples;
  return samples;
}

template <class F>
void RunBatch(benchmark::State& state, F test) {
  // Counting the hits and handing the sum to DoNotOptimize makes each test's result needed;
  // otherwise the compiler could drop the inlined work.
  int hits = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < BatchSize; ++i) hits += test(i) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(BatchSize));
}

// ---------------------------------------------------------------------------------------------
// Plain reference implementations

// Box-triangle overlap: the classic separating-axis code (two projected vertices per edge
// axis) in Single precision, no tolerance.
bool ReferenceBoxTriangle(const float c[3], const float h[3], const float tri[3][3]) {
  // Moves the triangle so that the box is centred at the origin. The box then projects onto any
  // axis as the interval from -r to r, and h has to hold half sizes.
  const float v0[3] = {tri[0][0] - c[0], tri[0][1] - c[1], tri[0][2] - c[2]};
  const float v1[3] = {tri[1][0] - c[0], tri[1][1] - c[1], tri[1][2] - c[2]};
  const float v2[3] = {tri[2][0] - c[0], tri[2][1] - c[1], tri[2][2] - c[2]};
  const float e0[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
  const float e1[3] = {v2[0] - v1[0], v2[1] - v1[1], v2[2] - v1[2]};
  const float e2[3] = {v0[0] - v2[0], v0[1] - v2[1], v0[2] - v2[2]};
  // True when the interval between the two projections lies wholly beyond r or below -r. Mere
  // touching is not separation, because both comparisons are strict.
  auto out = [](float pa, float pb, float r) { return std::fmin(pa, pb) > r || std::fmax(pa, pb) < -r; };
  float fx = std::fabs(e0[0]), fy = std::fabs(e0[1]), fz = std::fabs(e0[2]);
  // Axes are cross products of a triangle edge with x, y and z. Both ends of the edge project to
  // the same value, so one of them and the opposite vertex suffice. With h = (1, 1, 1), v0 = (3,
  // 0, 0), v1 = (3, 1, 0) and v2 = (4, 0, 0), the first two axes do not separate; the third
  // projects to 3 and 4 against r = 1 and returns false.
  if (out(e0[2] * v0[1] - e0[1] * v0[2], e0[2] * v2[1] - e0[1] * v2[2], fz * h[1] + fy * h[2])) return false;
  if (out(-e0[2] * v0[0] + e0[0] * v0[2], -e0[2] * v2[0] + e0[0] * v2[2], fz * h[0] + fx * h[2])) return false;
  if (out(e0[1] * v1[0] - e0[0] * v1[1], e0[1] * v2[0] - e0[0] * v2[1], fy * h[0] + fx * h[1])) return false;
  fx = std::fabs(e1[0]), fy = std::fabs(e1[1]), fz = std::fabs(e1[2]);
  // For e1 the ends are v1 and v2, so v0 is the vertex that must appear in each pair. Changing an
  // edge's definition means choosing the pairs again.
  if (out(e1[2] * v0[1] - e1[1] * v0[2], e1[2] * v2[1] - e1[1] * v2[2], fz * h[1] + fy * h[2])) return false;
  if (out(-e1[2] * v0[0] + e1[0] * v0[2], -e1[2] * v2[0] + e1[0] * v2[2], fz * h[0] + fx * h[2])) return false;
  if (out(e1[1] * v0[0] - e1[0] * v0[1], e1[1] * v1[0] - e1[0] * v1[1], fy * h[0] + fx * h[1])) return false;
  fx = std::fabs(e2[0]), fy = std::fabs(e2[1]), fz = std::fabs(e2[2]);
  if (out(e2[2] * v0[1] - e2[1] * v0[2], e2[2] * v1[1] - e2[1] * v1[2], fz * h[1] + fy * h[2])) return false;
  if (out(-e2[2] * v0[0] + e2[0] * v0[2], -e2[2] * v1[0] + e2[0] * v1[2], fz * h[0] + fx * h[2])) return false;
  if (out(e2[1] * v1[0] - e2[0] * v1[1], e2[1] * v2[0] - e2[0] * v2[1], fy * h[0] + fx * h[1])) return false;
  // The box's own face normals: the triangle's extent on each axis against -h to h.
  for (int k = 0; k < 3; ++k) {
    const float lo = std::fmin(v0[k], std::fmin(v1[k], v2[k]));
    const float hi = std::fmax(v0[k], std::fmax(v1[k], v2[k]));
    if (lo > h[k] || hi < -h[k]) return false;
  }
  // The last axis is the triangle's normal. A triangle of zero area gives n = 0 and d = 0, which
  // passes both checks below, so the earlier axes alone decide.
  const float n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
  const float d = -(n[0] * v0[0] + n[1] * v0[1] + n[2] * v0[2]);
  float vmin[3], vmax[3];
  for (int k = 0; k < 3; ++k) {
    // Picks the box corner farthest against the normal, with vmax opposite it. The plane cuts the
    // box when vmin is not in front and vmax is not behind: n = (0, 0, 1), d = -3 and h = 1 give
    // -4 and -2, so the box lies wholly behind.
    vmin[k] = n[k] > 0 ? -h[k] : h[k];
    vmax[k] = -vmin[k];
  }
  if (n[0] * vmin[0] + n[1] * vmin[1] + n[2] * vmin[2] + d > 0) return false;
  return n[0] * vmax[0] + n[1] * vmax[1] + n[2] * vmax[2] + d >= 0;
}

// Ray-triangle: the same plane-then-inside test written on plain floats.
bool ReferenceRayTriangle(const float tri[3][3], const float plane[4], const float o[3], const float dir[3],
                          float out[3], float& tOut) {
  const float x = plane[0] * dir[0] + plane[1] * dir[1] + plane[2] * dir[2];
  // Rejects rays nearly parallel to the plane before the division by x. As x scales with the
  // length of dir, the limit is not a fixed angle.
  if (std::fabs(x) <= 1e-4f) return false;
  const float t = -(plane[0] * o[0] + plane[1] * o[1] + plane[2] * o[2] + plane[3]) / x;
  // Written as a negation so that a NaN is rejected along with hits behind the origin.
  if (!(t >= 0)) return false;
  float p[3], v[3], w[3], d[3];
  for (int k = 0; k < 3; ++k) {
    p[k] = o[k] + dir[k] * t;
    v[k] = tri[1][k] - tri[0][k];
    w[k] = tri[2][k] - tri[0][k];
    d[k] = p[k] - tri[0][k];
  }
  auto cross = [](const float a[3], const float b[3], float r[3]) {
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
  };
  auto dot = [](const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  float wn[3], vn[3];
  // wn lies in the plane at right angles to w, and vn at right angles to v. Dotting d = s * v + u
  // * w with wn removes the w term, which leaves s after one division; vn gives u in the same way.
  cross(w, plane, wn);
  cross(v, plane, vn);
  const float s = dot(d, wn) / dot(v, wn);
  const float u = dot(d, vn) / dot(w, vn);
  // Inside means s and u not negative and their sum at most 1, with a small tolerance at the
  // edges. For example, s = 0.6 and u = 0.5 fail on the sum 1.1. A NaN from a degenerate triangle
  // fails too.
  if (!(s >= -1e-4f && s <= 1.0001f && u >= -1e-4f && s + u <= 1.0001f)) return false;
  for (int k = 0; k < 3; ++k) out[k] = p[k];
  tOut = t;
  return true;
}

// Ray-box: the slab test.
bool ReferenceRayBox(const float lo[3], const float hi[3], const float o[3], const float dir[3], float& tOut) {
  float tNear = -INFINITY, tFar = INFINITY;
  for (int k = 0; k < 3; ++k) {
    // A ray parallel to this slab never crosses its faces, so it either misses or leaves the
    // interval as it is. Skipping it also avoids 0 * infinity when the origin lies on a face.
    if (dir[k] == 0) {
      if (o[k] < lo[k] || o[k] > hi[k]) return false;
      continue;
    }
    const float inv = 1 / dir[k];
    float t0 = (lo[k] - o[k]) * inv, t1 = (hi[k] - o[k]) * inv;
    // A negative direction meets the hi face first. From z = 6 with dir z = -2 and a box from -1
    // to 1, t0 = 3.5 and t1 = 2.5 are swapped, and the ray enters at 2.5.
    if (t0 > t1) std::swap(t0, t1);
    tNear = std::fmax(tNear, t0);
    tFar = std::fmin(tFar, t1);
    if (tNear > tFar) return false;
  }
  if (tFar < 0) return false;
  // A negative tNear means that the origin is inside the box, so the exit point is the closest hit
  // ahead.
  tOut = tNear >= 0 ? tNear : tFar;
  return true;
}

// Frustum-box: the positive-vertex test against six planes.
bool ReferenceFrustumBox(const float planes[6][4], const float lo[3], const float hi[3]) {
  for (int i = 0; i < 6; ++i) {
    const float* p = planes[i];
    // Takes the corner farthest along the plane's normal; if even that one is behind, the whole
    // box is. For the plane (0, 0, -1, 5) and a box with z from 6 to 7, lo is chosen and s = -6 +
    // 5 = -1. The planes must point inwards. A true result means only that no single plane
    // excludes the box.
    const float s = p[0] * (p[0] >= 0 ? hi[0] : lo[0]) + p[1] * (p[1] >= 0 ? hi[1] : lo[1]) +
                    p[2] * (p[2] >= 0 ? hi[2] : lo[2]) + p[3];
    if (s < 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

void BM_BoxTriangle_Ostrel(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) { return s.Boxes[i].IsTriangleCollision(s.Triangles[i]); });
}
BENCHMARK(BM_BoxTriangle_Ostrel);

void BM_BoxTriangle_Reference(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    const TBox3D& b = s.Boxes[i];
    // The conversion to centre and half sizes is done inside the timed test, so its cost counts
    // towards the reference.
    const TVector3 c = (b.Min() + b.Max()) / 2, h = (b.Max() - b.Min()) / 2;
    // The cast relies on the triangle being three vertices of three tightly packed floats.
    return ReferenceBoxTriangle(c.Data, h.Data, reinterpret_cast<const float(*)[3]>(s.Triangles[i].Data));
  });
}
BENCHMARK(BM_BoxTriangle_Reference);

void BM_RayTriangle_Ostrel(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    TVector3 p;
    float t;
    const bool hit = TryTriangleRayCollision(p, t, s.Triangles[i], s.TrianglePlanes[i], s.RayOrigins[i],
                                             s.RayDirections[i]);
    // The return value carries only the hit, so this keeps the computation of the point in the
    // measurement as well.
    benchmark::DoNotOptimize(p);
    return hit;
  });
}
BENCHMARK(BM_RayTriangle_Ostrel);

void BM_RayTriangle_Reference(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    float p[3], t;
    const bool hit = ReferenceRayTriangle(reinterpret_cast<const float(*)[3]>(s.Triangles[i].Data),
                                          s.TrianglePlanes[i].Data, s.RayOrigins[i].Data, s.RayDirections[i].Data, p, t);
    benchmark::DoNotOptimize(p);
    return hit;
  });
}
BENCHMARK(BM_RayTriangle_Reference);

void BM_RayTriangle_Glm(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    const TTriangle3& t = s.Triangles[i];
    // Glm starts from the bare vertices and gets no precomputed plane; the conversions to its
    // vector type are timed too.
    auto g = [](const TVector3& v) { return glm::vec3(v.Data[0], v.Data[1], v.Data[2]); };
    glm::vec2 bary;
    float distance;
    const bool hit = glm::intersectRayTriangle(g(s.RayOrigins[i]), g(s.RayDirections[i]), g(t.Data[0]), g(t.Data[1]),
                                               g(t.Data[2]), bary, distance);
    benchmark::DoNotOptimize(bary);
    return hit;
  });
}
BENCHMARK(BM_RayTriangle_Glm);

void BM_RayBox_Ostrel(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    TVector3 p;
    float t;
    const bool hit = s.Boxes[i].TryRayClosestIntersection(p, t, s.RayOrigins[i], s.RayDirections[i]);
    benchmark::DoNotOptimize(p);
    return hit;
  });
}
BENCHMARK(BM_RayBox_Ostrel);

void BM_RayBox_Reference(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    float t = 0;
    const bool hit = ReferenceRayBox(s.Boxes[i].Min().Data, s.Boxes[i].Max().Data, s.RayOrigins[i].Data,
                                     s.RayDirections[i].Data, t);
    benchmark::DoNotOptimize(t);
    return hit;
  });
}
BENCHMARK(BM_RayBox_Reference);

void BM_FrustumBox_Ostrel(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) { return FrustumBox3DCollisionPossible(s.Frustum, s.Boxes[i]); });
}
BENCHMARK(BM_FrustumBox_Ostrel);

void BM_FrustumBox_Reference(benchmark::State& state) {
  // Copied once ahead of the loop, so only the plane tests are timed.
  const auto& s = Samples();
  float planes[6][4];
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) planes[i][k] = s.Frustum.Planes[i].Data[k];
  RunBatch(state, [&](size_t i) { return ReferenceFrustumBox(planes, s.Boxes[i].Min().Data, s.Boxes[i].Max().Data); });
}
BENCHMARK(BM_FrustumBox_Reference);

void BM_SLerp_Ostrel(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    // Neighbours are paired, and the last entry, 1023, wraps round to entry 0.
    const TQuaternion q = SLerp(0.3f, s.Quats[i], s.Quats[(i + 1) % BatchSize]);
    benchmark::DoNotOptimize(q);
    return q.Data.Data[3] > 0;
  });
}
BENCHMARK(BM_SLerp_Ostrel);

void BM_SLerp_Glm(benchmark::State& state) {
  const auto& s = Samples();
  RunBatch(state, [&](size_t i) {
    // The weight comes last here and first in the engine's SLerp; both use 0.3 between the same
    // pair.
    const glm::quat q = glm::slerp(s.GlmQuats[i], s.GlmQuats[(i + 1) % BatchSize], 0.3f);
    benchmark::DoNotOptimize(q);
    return q.w > 0;
  });
}
BENCHMARK(BM_SLerp_Glm);

}  // namespace
