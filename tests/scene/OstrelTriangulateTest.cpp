#include "scene/OstrelTriangulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "../ui/OstrelUITestSupport.h"
#include "OstrelGeometryTestSupport.h"
#include "base/OstrelTriangles.h"

using namespace ostrel;
using testing_ui::TLogCapture;
using namespace testing_geometry;

namespace {

struct TTri {
  int32_t I[3];
  bool operator==(const TTri& o) const { return I[0] == o.I[0] && I[1] == o.I[1] && I[2] == o.I[2]; }
};

std::vector<TTri> Triangulate(const std::vector<TVector3>& v, int32_t add = 0,
                              const std::vector<int32_t>* indices = nullptr) {
  std::vector<TTri> result;
  const auto proc = TTriangulatorProc::Make(
      [&](int32_t a, int32_t b, int32_t c) { result.push_back({{a, b, c}}); });
  const int32_t count = indices ? int32_t(indices->size()) : int32_t(v.size());
  TriangulateFace(indices ? indices->data() : nullptr, count, v.data(), int64_t(v.size()), proc, add);
  return result;
}

std::vector<TVector3> Xy(std::initializer_list<std::pair<float, float>> points, float scale = 1) {
  std::vector<TVector3> r;
  for (auto [x, y] : points) r.emplace_back(x * scale, y * scale, 0);
  return r;
}

float PolygonArea(const std::vector<TVector3>& v) {
  double a = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const TVector3& p = v[i];
    const TVector3& q = v[(i + 1) % v.size()];
    a += double(p.Data[0]) * q.Data[1] - double(q.Data[0]) * p.Data[1];
  }
  return float(a / 2);
}

// Whether P lies strictly inside the counter-clockwise polygon (even-odd rule).
bool InsidePolygon(const std::vector<TVector3>& v, float x, float y) {
  bool inside = false;
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    const float xi = v[i].Data[0], yi = v[i].Data[1], xj = v[j].Data[0], yj = v[j].Data[1];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// The triangles cover the polygon exactly: each is counter-clockwise with its centre inside the
// polygon, and their areas add up to the polygon's.
void ExpectCovers(const std::vector<TVector3>& v, const std::vector<TTri>& tris) {
  double sum = 0;
  for (const TTri& t : tris) {
    const TVector3 &a = v[t.I[0]], &b = v[t.I[1]], &c = v[t.I[2]];
    const TVector3 n = TriangleDirection(a, b, c);
    EXPECT_GT(n.Data[2], 0) << t.I[0] << " " << t.I[1] << " " << t.I[2];
    sum += n.Data[2] / 2.0;
    const TVector3 centre = (a + b + c) / 3.0f;
    EXPECT_TRUE(InsidePolygon(v, centre.Data[0], centre.Data[1]));
  }
  EXPECT_NEAR(sum, PolygonArea(v), 1e-4 * std::fabs(PolygonArea(v)));
}

// A comb: a base strip with Teeth teeth up, 3 * Teeth + 3 vertices, counter-clockwise.
std::vector<TVector3> Comb(int teeth) {
  std::vector<TVector3> v = {{0, 0, 0}, {float(2 * teeth), 0, 0}, {float(2 * teeth), 1, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    const float x = float(2 * i);
    v.emplace_back(x + 1.5f, 3, 0);
    v.emplace_back(x + 0.5f, 3, 0);
    v.emplace_back(x, 1 + 0.25f * float(i % 2), 0);  // valleys not in line
  }
  return v;
}

const char* CollinearLine =
    "All vertexes of given polygon are collinear. So polygon doesn't contain any non-empty triangles.";
const char* EqualLine =
    "All vertexes of given polygon are equal. So polygon doesn't contain any non-empty triangles.";
const char* FailedWarning = "Triangulation of concave polygon failed.";

}  // namespace

TEST(OstrelTriangulate, SmallPolygons) {
  struct TCase {
    std::vector<TVector3> V;
    int32_t Add;
    std::vector<TTri> Expected;
  };
  const TCase cases[] = {
      {Xy({}), 0, {}},
      {Xy({{0, 0}, {1, 0}}), 0, {}},
      {Xy({{0, 0}, {1, 0}, {0, 1}}), 5, {{{5, 6, 7}}}},
      // Equal distances from the centre: the first entry is the corner.
      {Xy({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 0, {{{3, 0, 1}}, {{1, 2, 3}}}},
      // Vertex 2 is farthest; the split needs no orientation test.
      {Xy({{0, 0}, {1, 0}, {3, 3}, {0, 1}}), 10, {{{11, 12, 13}}, {{13, 10, 11}}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Triangulate(c.V, c.Add), c.Expected) << c.V.size();
}

TEST(OstrelTriangulate, ConcavePolygonsCoverExactly) {
  // A pentagon whose reflex vertex 3 lies inside the first ear tried, (0, 1, 2).
  const auto pentagon = Xy({{0, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}});
  const auto tris = Triangulate(pentagon);
  EXPECT_EQ(tris.size(), 3u);
  ExpectCovers(pentagon, tris);

  // The same pentagon a thousand times smaller is still cut (the tolerances follow its size).
  const auto tiny = Xy({{0, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}}, 1e-3f);
  const auto tinyTris = Triangulate(tiny);
  EXPECT_EQ(tinyTris.size(), 3u);
  ExpectCovers(tiny, tinyTris);

  // Through an index array, with its entry numbers (not vertex numbers) reported.
  const std::vector<int32_t> indices = {4, 3, 2, 1, 0};
  const auto reversed = Xy({{0, 3}, {2, 1}, {4, 3}, {4, 0}, {0, 0}});
  const auto byIndex = Triangulate(reversed, 0, &indices);
  std::vector<TVector3> entries;
  for (int32_t i : indices) entries.push_back(reversed[i]);
  ExpectCovers(entries, byIndex);

  const auto comb = Comb(50);
  TLogCapture log;
  const auto combTris = Triangulate(comb);
  // Cut-off teeth leave their neighbours in line: such zero-area ears go without a triangle.
  EXPECT_LE(combTris.size(), comb.size() - 2);
  EXPECT_GT(combTris.size(), comb.size() / 2);
  ExpectCovers(comb, combTris);
  EXPECT_EQ(log.Count(FailedWarning), 0);
}

TEST(OstrelTriangulate, DegeneratePolygons) {
  struct TCase {
    const char* Name;
    std::vector<TVector3> V;
    size_t Triangles;
    const char* Line;
  };
  const TCase cases[] = {
      {"collinear", Xy({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}), 0, CollinearLine},
      {"equal", Xy({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}), 0, EqualLine},
      // Two equal consecutive vertices: the zero-area ear is dropped, Count - 3 triangles stay.
      {"duplicate", Xy({{0, 0}, {4, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}}), 3, nullptr},
  };
  for (const TCase& c : cases) {
    TLogCapture log;
    const auto tris = Triangulate(c.V);
    EXPECT_EQ(tris.size(), c.Triangles) << c.Name;
    if (c.Line) {
      EXPECT_EQ(log.Count(c.Line), 1) << c.Name;
    }
    EXPECT_EQ(log.Count(FailedWarning), 0) << c.Name;
    for (const TTri& t : tris) EXPECT_GT(TriangleDirection(c.V[t.I[0]], c.V[t.I[1]], c.V[t.I[2]]).Data[2], 0);
  }
}

TEST(OstrelTriangulate, BadPolygonsEndWithoutReadingOutside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A self-intersecting figure eight: one warning for the polygon, and it ends.
  {
    TLogCapture log;
    const auto eight = Xy({{0, 0}, {2, 2}, {2, 0}, {0, 2}, {-1, 1}, {-1, 0.5f}});
    const auto tris = Triangulate(eight);
    EXPECT_LE(tris.size(), eight.size() - 2);
    EXPECT_EQ(log.Count(FailedWarning), 1);
  }
  // NaN coordinates, indexes beyond the vertices and a non-planar polygon.
  const std::vector<TVector3> nanPoly = {{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  const std::vector<TVector3> allNan(7, TVector3(nan, nan, nan));
  const std::vector<TVector3> bent = {{0, 0, 0}, {2, 0, 1}, {2, 2, -1}, {1, 1, 3}, {0, 2, 0}, {-1, 1, 2}};
  const std::vector<TVector3> few = {{0, 0, 0}, {1, 0, 0}};
  const std::vector<int32_t> outside = {0, 1, 7, -3, 1000000, 1};
  for (const auto* v : {&nanPoly, &allNan, &bent}) {
    const auto tris = Triangulate(*v);
    EXPECT_LE(tris.size(), v->size() - 2);
    for (const TTri& t : tris)
      for (int32_t i : t.I) EXPECT_TRUE(i >= 0 && i < int32_t(v->size()));
  }
  TLogCapture log;
  EXPECT_TRUE(Triangulate(few, 0, &outside).empty());  // every vertex reads as 0 or (1,0,0)
  EXPECT_EQ(log.Count(CollinearLine), 1);
}

TEST(OstrelTriangulate, VertexFunctionAndDiagnostics) {
  const auto comb = Comb(5);
  const auto viaArray = Triangulate(comb, 3);
  std::vector<TTri> viaFunction;
  TriangulateFace(nullptr, int32_t(comb.size()),
                  TGetVertexFromIndexFunc::Make([&](int32_t i) { return comb[i]; }),
                  TTriangulatorProc::Make([&](int32_t a, int32_t b, int32_t c) {
                    viaFunction.push_back({{a, b, c}});
                  }),
                  3);
  EXPECT_EQ(viaArray, viaFunction);

  TLogCapture log;
  TriangulationDiagnostics = true;
  Triangulate(Xy({{0, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}}));
  TriangulationDiagnostics = false;
  EXPECT_EQ(log.Count("Triangulation: Most distant vertex: "), 1);
  EXPECT_GE(log.Count("have the same orientation as polygon? True."), 3);
  log.Lines.clear();
  Triangulate(Xy({{0, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}}));
  EXPECT_EQ(log.Count("Triangulation: "), 0);
}

TEST(OstrelTriangulate, NormalOfIndexedPolygon) {
  const std::vector<TVector3> v = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}, {0, 2, 0}, {3, 0, 0}};
  const TVector3 fallback(7, 8, 9);
  struct TCase {
    std::vector<int32_t> Indices;
    bool Convex;
    TVector3 Expected;
  };
  const TCase cases[] = {
      {{0, 1, 2, 3, 4}, false, {0, 0, 1}},
      {{4, 3, 2, 1, 0}, false, {0, 0, -1}},
      {{0, 1, 2, 4}, true, {0, 0, 1}},
      {{0, 1}, false, fallback},
      {{0, 1, 5}, false, fallback},      // collinear
      {{1, 1, 1, 1}, false, fallback},   // all equal
      {{0, 1, 5}, true, fallback},
      {{0, 1, 2, 99}, false, {0, 0, 1}},  // 99 reads as the origin
  };
  for (const TCase& c : cases) {
    TVector3 n;
    NormalOfIndexedPolygon(n, c.Indices.data(), int32_t(c.Indices.size()), v.data(), int64_t(v.size()),
                           fallback, c.Convex);
    EXPECT_TRUE(TVector3::Equals(n, c.Expected)) << n.ToString() << " for " << c.Indices.size();
  }
}

namespace {

// A star of Count corners around the origin with radii in [Inner, Inner + Spread), in the
// plane of the orthonormal U, W, with Z noise along U x W.
std::vector<TVector3> Star(int count, uint32_t seed, float inner, float spread, float noise = 0,
                           float scale = 1) {
  const TVector3 u = TVector3(1, 2, 2) / 3.0f, w = TVector3(2, 1, -2) / 3.0f;
  const TVector3 n = TVector3::CrossProduct(u, w);
  TSequence r(seed);
  std::vector<TVector3> v;
  for (int i = 0; i < count; ++i) {
    const float a = 6.2831853f * float(i) / float(count);
    const float radius = inner + spread * r.Next();
    const float z = noise * (r.Next() - 0.5f);
    v.push_back((u * (radius * std::cos(a)) + w * (radius * std::sin(a)) + n * z) * scale);
  }
  return v;
}

// A band wound in a spiral of Turns turns: out along the outer edge, back along the inner.
std::vector<TVector3> Spiral(int perSide, float turns) {
  std::vector<TVector3> v;
  for (int i = 0; i < perSide; ++i) {
    const float t = float(i) / float(perSide - 1), a = 6.2831853f * turns * t, r = 1 + 4 * t;
    v.emplace_back((r + 0.6f) * std::cos(a), (r + 0.6f) * std::sin(a), 0);
  }
  for (int i = perSide - 1; i >= 0; --i) {
    const float t = float(i) / float(perSide - 1), a = 6.2831853f * turns * t, r = 1 + 4 * t;
    v.emplace_back(r * std::cos(a), r * std::sin(a), 0);
  }
  return v;
}

std::vector<TVector3> Reversed(std::vector<TVector3> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

std::vector<TVector3> Rounded(std::vector<TVector3> v) {
  for (TVector3& p : v)
    for (float& c : p.Data) c = std::round(c);
  return v;
}

std::vector<TVector3> RandomPoints(int count, uint32_t seed) {
  TSequence r(seed);
  std::vector<TVector3> v;
  for (int i = 0; i < count; ++i) v.emplace_back(10 * r.Next(), 10 * r.Next(), 0);
  return v;
}

struct TTriangulationSum {
  size_t Triangles = 0;
  uint64_t Hash = 0;
  bool operator==(const TTriangulationSum&) const = default;
};

TTriangulationSum SumOf(const std::vector<TVector3>& v, const std::vector<int32_t>* indices = nullptr,
                        bool diagnostics = false) {
  THash h;
  TLogCapture log;
  TriangulationDiagnostics = diagnostics;
  const auto tris = Triangulate(v, 0, indices);
  TriangulationDiagnostics = false;
  for (const TTri& t : tris)
    for (int32_t i : t.I) h.Add(uint32_t(i));
  for (const std::string& line : log.Lines) h.Add(line);
  return {tris.size(), h.Value};
}

}  // namespace

// The triangles of fixed polygons, in cutting order, and the log lines they write (with and
// without diagnostics): any change of the cutting shows here.
TEST(OstrelTriangulate, FixedPolygonsKeepTheirTriangles) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<TVector3> withNan = Star(500, 9, 1, 0.8f);
  withNan[123] = TVector3(nan, 0, 0);
  std::vector<TVector3> withInfinity = Star(300, 12, 1, 0.8f);
  withInfinity[77] = TVector3(std::numeric_limits<float>::infinity(), 1, 0);
  withInfinity[200].Data[1] = -std::numeric_limits<float>::infinity();
  std::vector<int32_t> badIndices(withNan.size());
  for (size_t i = 0; i < badIndices.size(); ++i) badIndices[i] = i % 97 == 5 ? 100000 : int32_t(i);
  struct TCase {
    const char* Name;
    std::vector<TVector3> V;
    const std::vector<int32_t>* Indices;
    bool Diagnostics;
    TTriangulationSum Expected;
  };
  const TCase cases[] = {
      {"stepped comb", SteppedComb(300), nullptr, false, {762, 9246180999828279556u}},
      {"comb", Comb(200), nullptr, false, {510, 13419524623017456086u}},
      {"tiny comb", SteppedComb(100, 1e-3f), nullptr, false, {259, 3993872276651374204u}},
      {"tilted star", Star(600, 1, 1, 0.9f), nullptr, false, {598, 2048555247349686139u}},
      {"clockwise star", Reversed(Star(600, 1, 1, 0.9f)), nullptr, false, {598, 13174424815975267808u}},
      {"bent star", Star(400, 2, 1, 0.9f, 0.05f, 1000), nullptr, false, {394, 8129356007810607337u}},
      {"spiral", Spiral(200, 2), nullptr, false, {398, 13848573748301602212u}},
      {"self-intersecting", RandomPoints(80, 3), nullptr, true, {17, 13128785573971630094u}},
      {"rounded star", Rounded(Star(300, 4, 8, 14, 0, 1)), nullptr, false, {176, 7865387747731422054u}},
      {"rounded spiral", Rounded(Spiral(120, 1.5f)), nullptr, true, {33, 3402421369452367791u}},
      {"NaN and bad indices", withNan, &badIndices, false, {460, 9521731162308384435u}},
      {"diagnosed star", Star(200, 5, 1, 2), nullptr, true, {198, 4174797404623389379u}},
      {"infinite corners", withInfinity, nullptr, false, {266, 13462446557044454337u}},
      {"many crossings", RandomPoints(250, 13), nullptr, false, {27, 7226289456568617852u}},
      {"rounded comb", Rounded(SteppedComb(150, 0.5f)), nullptr, true, {227, 18399159317604849179u}},
      // Large enough for the quadratic scan to show.
      {"long comb", SteppedComb(3333), nullptr, false, {8348, 2568075980579743213u}},
      {"large star", Star(6000, 11, 1, 0.9f, 0.001f), nullptr, false, {5998, 4037403879833096416u}},
  };
  for (const TCase& c : cases) {
    const TTriangulationSum sum = SumOf(c.V, c.Indices, c.Diagnostics);
    EXPECT_EQ(sum, c.Expected) << c.Name << ": {" << sum.Triangles << ", " << sum.Hash << "u}";
  }
  // Many small stars of 5 to 80 corners.
  THash small;
  size_t triangles = 0;
  for (int i = 0; i < 300; ++i) {
    const TTriangulationSum s = SumOf(Star(5 + i % 76, 100 + i, 0.3f, 1.5f, i % 3 == 0 ? 0.1f : 0));
    triangles += s.Triangles;
    small.Add(uint32_t(s.Hash));
    small.Add(uint32_t(s.Hash >> 32));
  }
  EXPECT_EQ(triangles, 11987u);
  EXPECT_EQ(small.Value, 2176861286508809354u);
}

namespace {

// A "C": an annular sector of radii Outer and Inner around (X, Y), open to +x by 90 degrees,
// each arc of Segments segments; counter-clockwise.
std::vector<TVector3> CShape(float outer, float inner, int segments, float x = 0, float y = 0) {
  std::vector<TVector3> v;
  const double from = 0.25 * 3.14159265358979, to = 1.75 * 3.14159265358979;
  for (int i = 0; i <= segments; ++i) {
    const double a = from + (to - from) * i / segments;
    v.emplace_back(float(x + outer * std::cos(a)), float(y + outer * std::sin(a)), 0.0f);
  }
  for (int i = segments; i >= 0; --i) {
    const double a = from + (to - from) * i / segments;
    v.emplace_back(float(x + inner * std::cos(a)), float(y + inner * std::sin(a)), 0.0f);
  }
  return v;
}

// The origin, (X, 0), then a zigzag of Teeth teeth (2 wide, Rise high; flat for 0) on y = 1
// leftwards from x = X; counter-clockwise.
std::vector<TVector3> ZigzagFan(float x, int teeth, float rise) {
  std::vector<TVector3> v = {{0, 0, 0}, {x, 0, 0}};
  for (int i = 0; i <= 2 * teeth; ++i) v.emplace_back(x - float(i), i % 2 ? 1 + rise : 1.0f, 0.0f);
  return v;
}

// The vector area of a polygon (Newell), in double precision.
std::array<double, 3> VectorArea(const std::vector<TVector3>& v) {
  std::array<double, 3> sum{};
  for (size_t i = 0; i < v.size(); ++i) {
    const TVector3& p = v[i];
    const TVector3& q = v[(i + 1) % v.size()];
    for (int c = 0; c < 3; ++c) {
      const int a = (c + 1) % 3, b = (c + 2) % 3;
      sum[c] += (double(p.Data[a]) * q.Data[b] - double(p.Data[b]) * q.Data[a]) / 2;
    }
  }
  return sum;
}

// The relative difference between the polygon's area and the triangles' area along its normal.
double RelativeAreaError(const std::vector<TVector3>& v, const std::vector<TTri>& tris) {
  const std::array<double, 3> polygon = VectorArea(v);
  const double area = std::sqrt(polygon[0] * polygon[0] + polygon[1] * polygon[1] + polygon[2] * polygon[2]);
  double sum = 0;
  for (const TTri& t : tris) {
    const std::array<double, 3> a = VectorArea({v[t.I[0]], v[t.I[1]], v[t.I[2]]});
    sum += (a[0] * polygon[0] + a[1] * polygon[1] + a[2] * polygon[2]) / area;
  }
  return std::fabs(sum - area) / area;
}

}  // namespace

// Ears of small arcs and of many-cornered stars have little area, but area all the same:
// only a corner in line with its neighbours to the precision of the polygon's coordinates
// goes without a triangle, so the triangles keep the polygon's area.
TEST(OstrelTriangulate, NearlyStraightCornersKeepTheirArea) {
  struct TCase {
    const char* Name;
    std::vector<TVector3> V;
    size_t Triangles;  // 0: not fixed
  };
  std::vector<TCase> cases = {
      {"C of radius 0.05", CShape(0.05f, 0.03f, 32), 64},
      {"C of radius 0.05 in a larger one", CShape(1, 0.05f, 32), 64},
      {"C of radius 0.05 far from the origin", CShape(0.05f, 0.03f, 32, 100, -50), 64},
      {"large C", CShape(5000, 3000, 32), 64},
      {"tiny C", CShape(5e-5f, 3e-5f, 32), 64},
      {"finely divided C", CShape(0.05f, 0.03f, 500), 1000},
      // Long thin ears from the origin to a zigzag far away, or to a straight line (whose
      // own corners are in line indeed).
      {"long thin ears", ZigzagFan(1000, 50, 0.25f), 0},
      {"long flat fan", ZigzagFan(8000, 50, 0), 0},
      // As many as the same comb a thousand times larger.
      {"tiny comb", SteppedComb(100, 1e-3f), Triangulate(SteppedComb(100)).size()},
  };
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const float scale = seed % 4 == 0 ? 1e-3f : seed % 4 == 1 ? 1.0f : seed % 4 == 2 ? 0.05f : 300.0f;
    cases.push_back({"star", Star(200 + 37 * int(seed), seed, 1, 0.05f * float(seed % 5 + 1), 0, scale), 0});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    const auto tris = Triangulate(c.V);
    if (c.Triangles) EXPECT_EQ(tris.size(), c.Triangles);
    EXPECT_LE(RelativeAreaError(c.V, tris), 1e-5) << tris.size() << " triangles of " << c.V.size() << " corners";
    EXPECT_EQ(log.Count(FailedWarning), 0);
  }
}
