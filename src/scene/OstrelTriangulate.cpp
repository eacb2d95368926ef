#include "scene/OstrelTriangulate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelTriangles.h"

namespace ostrel {

bool TriangulationDiagnostics = false;

namespace {

constexpr std::string_view LogCategory = "Triangulator";
constexpr std::string_view DiagnosticsCategory = "Triangulation";

// The tolerances follow the precision of the numbers, never a fixed size: a fixed tolerance
// makes every ear of a small polygon, or of the fine arcs of a large one, "colinear", and cuts
// them off without their triangles.
// - A corner is in line with its neighbours (it has no area) when its normal, the cross
//   product of its two edges, is at most InLineUlps units of the last place of the product of
//   their lengths: within what rounding the product alone gives. A long thin ear keeps its
//   triangle, however far from the origin it lies.
// - Distances to lines are measured against the polygon's unit, UnitUlps units of the last
//   place of its largest coordinate: within it the rounding of the coordinates alone moves a
//   point to either side of a line, so such a point is on the line (on an ear's border, for
//   the ear test), and such vertices are equal.
constexpr float InLineUlps = 8;
constexpr float UnitUlps = 4;
// From this many entries on, the ear test finds the entries near an ear through a tree.
constexpr int32_t TreeMinCount = 48;

bool IsZeroWithin(const TVector3& v, float epsilon) {
  return std::fabs(v.Data[0]) <= epsilon && std::fabs(v.Data[1]) <= epsilon &&
         std::fabs(v.Data[2]) <= epsilon;
}

inline float MaxAbs(const TVector3& v) {
  return std::max(std::max(std::fabs(v.Data[0]), std::fabs(v.Data[1])), std::fabs(v.Data[2]));
}

// The largest finite coordinate magnitude of the vertices (0 when none is).
[[gnu::noinline]] float LargestCoordinate(const TVector3* v, int32_t count) {
  float result = 0;
  for (int32_t i = 0; i < count; ++i)
    for (float c : v[i].Data) {
      const float a = std::fabs(c);
      result = a < INFINITY && a > result ? a : result;
    }
  return result;
}

// Bounds of the polygon without a walk over its vertices, from their centre and the vertex
// Farthest from it (no other is farther from the centre, by Radius at most): Largest of the
// coordinate magnitudes (with a coordinate that is not finite, the largest finite one) and
// Reach of the coordinate differences between vertices (infinite then).
inline void PolygonBounds(const TVector3* v, int32_t count, const TVector3& centre, int32_t farthest,
                          float& largest, float& reach) {
  const float radius = 1.7320509f * MaxAbs(v[farthest] - centre);
  largest = MaxAbs(centre) + radius;
  reach = 2 * radius;
  if (!(largest < INFINITY)) {
    largest = LargestCoordinate(v, count);
    reach = INFINITY;
  }
}

// The unnormalised normal of the corner at V1 between V0 and V2 (TriangleDirection(V0, V1,
// V2)), and whether the corner is in line (above); lengths are measured by their largest
// component. A corner with a coordinate that is not finite is in line only when its normal is
// exactly zero. InLineBound, a tolerance that no corner of the polygon exceeds, decides the
// common case at once.
inline bool CornerInLine(const TVector3& v0, const TVector3& v1, const TVector3& v2, TVector3& normal,
                         float inLineBound) {
  const TVector3 a = v2 - v1, b = v0 - v1;
  normal = TVector3::CrossProduct(a, b);
  if (!IsZeroWithin(normal, inLineBound)) return false;
  const float product = MaxAbs(a) * MaxAbs(b);
  return IsZeroWithin(normal, product < INFINITY ? InLineUlps * std::numeric_limits<float>::epsilon() * product : 0);
}

// The tolerances of one polygon: its unit, and bounds that no corner's in-line tolerance
// (InLine) and no ear's tolerance of the ear test (Near) exceed, so that the common cases
// are decided without their own tolerances.
struct TPolygonTolerances {
  float Unit, InLine, Near;
};

// A tree of boxes over the entries of a large polygon, for the ear test: node I covers a run
// of entries (a leaf LeafSize of them, an inner node its children 2I and 2I + 1), with the
// bounding box of their vertices and the number of them still in the ring. The boundary of a
// polygon is a curve, so a run of entries is a piece of it and its box is small. Walked
// leftmost first, the tree gives the entries in entry order, as the plain walk of the ring
// does, while skipping every run whose box lies wholly outside one edge of the ear.
class TEntryTree {
public:
  TEntryTree(const TVector3* v, int32_t count) : Count(count) {
    const int32_t leaves = (count + LeafSize - 1) / LeafSize;
    while (FirstLeaf < leaves) FirstLeaf *= 2;
    Nodes.resize(static_cast<size_t>(2 * FirstLeaf));
    Gone.assign(static_cast<size_t>(count), 0);
    for (int32_t leaf = 0; leaf < FirstLeaf; ++leaf) {
      TNode& node = Nodes[static_cast<size_t>(FirstLeaf + leaf)];
      const int32_t first = leaf * LeafSize, end = std::min(count, first + LeafSize);
      // A vertex with a NaN coordinate passes no comparison of the ear test: it needs no box.
      for (int32_t e = first; e < end; ++e) {
        const TVector3& p = v[e];
        if (std::isnan(p.Data[0]) || std::isnan(p.Data[1]) || std::isnan(p.Data[2])) continue;
        for (int c = 0; c < 3; ++c) {
          node.Lo[c] = std::min(node.Lo[c], p.Data[c]);
          node.Hi[c] = std::max(node.Hi[c], p.Data[c]);
        }
      }
      node.Live = std::max(0, end - first);
    }
    for (int32_t i = FirstLeaf - 1; i >= 1; --i) {
      TNode& node = Nodes[static_cast<size_t>(i)];
      const TNode &l = Nodes[static_cast<size_t>(2 * i)], &r = Nodes[static_cast<size_t>(2 * i + 1)];
      for (int c = 0; c < 3; ++c) {
        node.Lo[c] = std::min(l.Lo[c], r.Lo[c]);
        node.Hi[c] = std::max(l.Hi[c], r.Hi[c]);
      }
      node.Live = l.Live + r.Live;
    }
  }

  // Marks the entry as cut off.
  void Remove(int32_t e) {
    Gone[static_cast<size_t>(e)] = 1;
    for (int32_t i = FirstLeaf + e / LeafSize; i >= 1; i /= 2) --Nodes[static_cast<size_t>(i)].Live;
  }

  // Calls Visit(entry) in entry order for the entries still in the ring but those of runs
  // whose box has, for one edge, every point at a distance above Epsilon (N . (V - A), with the
  // edge's outward normal N and start A), until Visit returns true; returns whether it did.
  template <class VisitFn>
  bool FindNear(const TVector3 (&n)[3], const TVector3 (&a)[3], float epsilon,
                VisitFn visit) const {
    int32_t stack[64];
    int32_t depth = 0;
    stack[depth++] = 1;
    while (depth > 0) {
      const int32_t i = stack[--depth];
      const TNode& node = Nodes[static_cast<size_t>(i)];
      if (node.Live == 0 || Outside(node, n, a, epsilon)) continue;
      if (i < FirstLeaf) {
        stack[depth++] = 2 * i + 1;
        stack[depth++] = 2 * i;
        continue;
      }
      const int32_t first = (i - FirstLeaf) * LeafSize, end = std::min(Count, first + LeafSize);
      for (int32_t e = first; e < end; ++e)
        if (!Gone[static_cast<size_t>(e)] && visit(e)) return true;
    }
    return false;
  }

private:
  static constexpr int32_t LeafSize = 8;
  struct TNode {
    // An empty box (no vertex, or only NaN ones) from +inf to -inf.
    float Lo[3] = {INFINITY, INFINITY, INFINITY};
    float Hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    int32_t Live = 0;  // entries of the run still in the ring
  };

  // Whether every point of the node's box has a distance above Epsilon to one of the edges,
  // with room for the rounding of the single-precision distances of the ear test. Anything
  // not finite (an infinite coordinate, an empty box) gives NaN or infinity and never a
  // false "outside", except an empty box, which is outside indeed.
  static bool Outside(const TNode& node, const TVector3 (&n)[3], const TVector3 (&a)[3],
                      float epsilon) {
    for (int e = 0; e < 3; ++e) {
      double least = 0, magnitude = 0;
      for (int c = 0; c < 3; ++c) {
        const double normal = n[e].Data[c], start = a[e].Data[c];
        const double corner = normal > 0 ? node.Lo[c] : node.Hi[c];
        least += normal * (corner - start);
        magnitude += std::fabs(normal) *
                     (std::max(std::fabs(double(node.Lo[c])), std::fabs(double(node.Hi[c]))) +
                      std::fabs(start));
      }
      if (least - 1e-6 * magnitude > epsilon) return true;
    }
    return false;
  }

  int32_t Count;
  int32_t FirstLeaf = 1;  // the index of the first leaf: a power of two
  std::vector<TNode> Nodes;
  std::vector<uint8_t> Gone;  // entries cut off
};

// Entries' vertices and the ring of the entries still in the polygon (in entry order), with
// stack storage for the small polygons of ordinary faces.
class TPolygonRing {
public:
  explicit TPolygonRing(int32_t count) : Count(count) {
    if (count <= LocalCapacity) {
      V = reinterpret_cast<TVector3*>(LocalV);
      Next = LocalNext;
      Prev = LocalPrev;
    } else {
      HeapV.resize(static_cast<size_t>(count));
      HeapLinks.resize(static_cast<size_t>(count) * 2);
      V = HeapV.data();
      Next = HeapLinks.data();
      Prev = HeapLinks.data() + count;
    }
    for (int32_t i = 0; i < count; ++i) {
      Next[i] = i + 1 == count ? 0 : i + 1;
      Prev[i] = i == 0 ? count - 1 : i - 1;
    }
  }

  // Marks the entry as cut off.
  void Remove(int32_t e) {
    Next[Prev[e]] = Next[e];
    Prev[Next[e]] = Prev[e];
    if (Head == e) Head = Next[e];
    if (Tree) Tree->Remove(e);
  }

  int32_t Count;
  TVector3* V;
  int32_t* Next;
  int32_t* Prev;
  // The lowest entry still in the ring.
  int32_t Head = 0;
  // The entries' tree of a large polygon, else null.
  TEntryTree* Tree = nullptr;

private:
  static constexpr int32_t LocalCapacity = 64;
  // Raw storage: every vertex is written before it is read.
  alignas(TVector3) unsigned char LocalV[LocalCapacity * sizeof(TVector3)];
  int32_t LocalNext[LocalCapacity];
  int32_t LocalPrev[LocalCapacity];
  std::vector<TVector3> HeapV;
  std::vector<int32_t> HeapLinks;
};

// The centre of the entries' vertices and the entry farthest from it (the first of equal
// distances); its squared distance in FarthestSqr. A NaN distance never wins, and after a
// NaN at the first entry nothing does.
int32_t FarthestFromCentre(const TVector3* v, int32_t count, TVector3& centre, float& farthestSqr) {
  TVector3 sum;
  for (int32_t i = 0; i < count; ++i) sum += v[i];
  centre = sum / static_cast<float>(count);
  int32_t best = 0;
  farthestSqr = SqrDistanceBetweenPoints(v[0], centre);
  for (int32_t i = 1; i < count; ++i) {
    const float d = SqrDistanceBetweenPoints(v[i], centre);
    if (d > farthestSqr) {
      farthestSqr = d;
      best = i;
    }
  }
  return best;
}

enum class TCorner { Found, AllEqual, Collinear };

// The corner at entry C: P, the nearest previous entry whose vertex is not equal to C's by
// Equal, and N, the first entry after C for which the corner (P, C, N) is not in line by
// InLine(P, C, N, normal), which also gives the corner's unnormalised normal. Walks the
// entries by Next and Prev.
template <class NextFn, class PrevFn, class EqualFn, class InLineFn>
TCorner FindCorner(const TVector3* v, int32_t c, NextFn next, PrevFn prev, EqualFn equal, InLineFn inLine,
                   int32_t& p, int32_t& n, TVector3& normal) {
  p = prev(c);
  while (equal(v[p], v[c])) {
    p = prev(p);
    if (p == c) return TCorner::AllEqual;
  }
  n = next(c);
  while (true) {
    if (n == p) return TCorner::Collinear;
    if (!inLine(v[p], v[c], v[n], normal)) return TCorner::Found;
    n = next(n);
  }
}

// FindCorner over the ring: vertices within the polygon's unit of each other are equal, a
// corner in line has a zero normal. Logs a failure.
TCorner RingCorner(const TPolygonRing& ring, int32_t c, const TPolygonTolerances& tolerances, int32_t& p,
                   int32_t& n, TVector3& normal) {
  const TCorner result = FindCorner(
      ring.V, c, [&](int32_t e) { return ring.Next[e]; }, [&](int32_t e) { return ring.Prev[e]; },
      [&](const TVector3& a, const TVector3& b) { return MaxAbs(a - b) <= tolerances.Unit; },
      [&](const TVector3& a, const TVector3& b, const TVector3& v, TVector3& d) {
        return CornerInLine(a, b, v, d, tolerances.InLine);
      },
      p, n, normal);
  if (result == TCorner::AllEqual)
    LogLine(LogCategory,
            "All vertexes of given polygon are equal. So polygon doesn't contain any non-empty "
            "triangles.");
  else if (result == TCorner::Collinear)
    LogLine(LogCategory,
            "All vertexes of given polygon are collinear. So polygon doesn't contain any "
            "non-empty triangles.");
  return result;
}

// Whether the ray from B along D meets the edge from A along E, the ear's third corner being
// at H from A. The ray is parallel to the edge when D's part across it is within the unit.
bool RayMeetsEdge(const TVector3& b, const TVector3& d, const TVector3& a, const TVector3& e,
                  const TVector3& h, float unit) {
  const TVector3 m = VectorOrthogonalInPlane(h, e);
  const float dm = TVector3::DotProduct(d, m);
  if (std::fabs(dm) <= unit * MaxAbs(m) || dm != dm) return false;
  const TVector3 ba = b - a;
  const float s = -TVector3::DotProduct(ba, m) / dm;
  if (!(s >= 0)) return false;
  const float along = (TVector3::DotProduct(ba, e) + s * TVector3::DotProduct(d, e)) /
                      TVector3::DotProduct(e, e);
  return along >= 0 && along <= 1;
}

// Whether entry B, on the border of the ear (V0, V1, V2) with the edge distances D and their
// tolerance Epsilon, counts as inside it: its own corner fails, or the direction into its
// corner crosses an ear edge that B is clearly inside of.
bool BorderVertexInside(const TPolygonRing& ring, int32_t b, const TVector3& v0,
                        const TVector3& v1, const TVector3& v2, const float (&d)[3], float epsilon,
                        const TPolygonTolerances& tolerances) {
  int32_t p, n;
  TVector3 cornerNormal;
  if (RingCorner(ring, b, tolerances, p, n, cornerNormal) != TCorner::Found) return true;
  const float unit = tolerances.Unit;
  const TVector3& vb = ring.V[b];
  const TVector3 into = (ring.V[p] + vb + ring.V[n]) / 3.0f - vb;
  return (d[0] <= -epsilon && RayMeetsEdge(vb, into, v0, v1 - v0, v2 - v0, unit)) ||
         (d[1] <= -epsilon && RayMeetsEdge(vb, into, v1, v2 - v1, v0 - v1, unit)) ||
         (d[2] <= -epsilon && RayMeetsEdge(vb, into, v2, v0 - v2, v1 - v2, unit));
}

// The tolerance of the distances of the ear test of the ear (V0, V1, V2): Unit times its
// longest edge.
[[gnu::noinline]] float EarTolerance(const TVector3& v0, const TVector3& v1, const TVector3& v2, float unit) {
  return unit * std::max(std::max(MaxAbs(v1 - v0), MaxAbs(v2 - v1)), MaxAbs(v0 - v2));
}

// Whether no entry of the ring but E0, E1, E2 lies inside the ear (tested in entry order).
// The edge normals point out of the ear, so inside means all three distances negative. The
// distances are those to the edges times the edges' lengths, so their tolerance is the
// polygon's unit times the longest edge; the polygon's bound of those passes over the entries
// far from the ear before that one is needed.
bool EarIsEmpty(const TPolygonRing& ring, int32_t e0, int32_t e1, int32_t e2,
                const TVector3& earNormal, const TPolygonTolerances& tolerances) {
  const TVector3 &v0 = ring.V[e0], &v1 = ring.V[e1], &v2 = ring.V[e2];
  const TVector3 na = TVector3::CrossProduct(v1 - v0, earNormal);
  const TVector3 nb = TVector3::CrossProduct(v2 - v1, earNormal);
  const TVector3 nc = TVector3::CrossProduct(v0 - v2, earNormal);
  // The ear's tolerance, once needed (at once for the tree, which it makes skip more).
  float epsilon = -1;
  float nearBound = tolerances.Near;
  // The distances of entry B to the edges, when all three are within the tolerance.
  float d[3];
  auto near = [&](int32_t b) {
    const TVector3& v = ring.V[b];
    d[0] = TVector3::DotProduct(na, v - v0);
    if (!(d[0] <= nearBound)) return false;
    d[1] = TVector3::DotProduct(nb, v - v1);
    d[2] = TVector3::DotProduct(nc, v - v2);
    if (!(d[1] <= nearBound && d[2] <= nearBound)) return false;
    if (epsilon < 0) epsilon = EarTolerance(v0, v1, v2, tolerances.Unit);
    return d[0] <= epsilon && d[1] <= epsilon && d[2] <= epsilon;
  };
  // Whether entry B, near the ear, is inside it.
  auto inside = [&](int32_t b) {
    bool result = d[0] <= -epsilon && d[1] <= -epsilon && d[2] <= -epsilon;
    if (!result) {
      result = BorderVertexInside(ring, b, v0, v1, v2, d, epsilon, tolerances);
      if (TriangulationDiagnostics)
        LogLine(DiagnosticsCategory,
                Format("Border vertex %d (part of %d - %d - %d) considered inside "
                       "triangle? %s.",
                       b, e0, e1, e2, BoolToStr(result, true)));
    }
    if (result && TriangulationDiagnostics)
      LogLine(DiagnosticsCategory,
              Format("Triangle %d - %d - %d would not be empty: point %d would be inside.", e0,
                     e1, e2, b));
    return result;
  };
  if (ring.Tree) {
    nearBound = epsilon = EarTolerance(v0, v1, v2, tolerances.Unit);
    const TVector3 normals[3] = {na, nb, nc}, starts[3] = {v0, v1, v2};
    return !ring.Tree->FindNear(normals, starts, nearBound, [&](int32_t b) {
      return b != e0 && b != e1 && b != e2 && near(b) && inside(b);
    });
  }
  int32_t b = ring.Head;
  do {
    if (b != e0 && b != e1 && b != e2 && near(b) && inside(b))
      return false;
    b = ring.Next[b];
  } while (b != ring.Head);
  return true;
}

template <class VertexFn>
void Triangulate(const int32_t* faceIndices, int32_t count, VertexFn vertex,
                 const TTriangulatorProc& onTriangle, int32_t addToIndices) {
  if (count < 3) return;
  auto indexOf = [&](int32_t entry) { return faceIndices ? faceIndices[entry] : entry; };
  if (count == 3) {
    onTriangle(addToIndices, 1 + addToIndices, 2 + addToIndices);
    return;
  }
  TPolygonRing ring(count);
  for (int32_t i = 0; i < count; ++i) ring.V[i] = vertex(indexOf(i));

  TVector3 centre;
  float farthestSqr;
  const int32_t c = FarthestFromCentre(ring.V, count, centre, farthestSqr);

  if (count == 4) {
    const int32_t prev = ring.Prev[c], next = ring.Next[c], nextNext = ring.Next[next];
    onTriangle(prev + addToIndices, c + addToIndices, next + addToIndices);
    onTriangle(next + addToIndices, nextNext + addToIndices, prev + addToIndices);
    return;
  }

  float largest, reach;
  PolygonBounds(ring.V, count, centre, c, largest, reach);
  TPolygonTolerances tolerances;
  tolerances.Unit = UnitUlps * std::numeric_limits<float>::epsilon() * largest;
  tolerances.InLine = InLineUlps * std::numeric_limits<float>::epsilon() * reach * reach;
  tolerances.Near = reach < INFINITY ? tolerances.Unit * reach : INFINITY;
  int32_t p, n;
  TVector3 polygonNormal;
  if (RingCorner(ring, c, tolerances, p, n, polygonNormal) != TCorner::Found) return;
  std::optional<TEntryTree> tree;
  if (count >= TreeMinCount) {
    tree.emplace(ring.V, count);
    ring.Tree = &*tree;
  }
  polygonNormal = polygonNormal.Normalize();
  if (TriangulationDiagnostics)
    LogLine(DiagnosticsCategory,
            Format("Most distant vertex: %d. Triangle for PolygonNormal: %d - %d - %d. Polygon "
                   "normal: %s",
                   c, p, c, n, polygonNormal.ToRawString()));

  bool warned = false;
  int32_t remaining = count;
  int32_t e0 = count - 1;
  while (remaining >= 3) {
    const int32_t start = e0;
    int32_t e1, e2;
    bool valid = false;
    while (true) {
      e0 = ring.Next[e0];
      e1 = ring.Next[e0];
      e2 = ring.Next[e1];
      if (e0 == start) {
        if (TriangulationDiagnostics)
          LogLine(DiagnosticsCategory,
                  "Impossible to find an \"ear\" to cut off, this concave polygon cannot be "
                  "triangulated.");
        if (!warned) {
          warned = true;
          LogWarning(LogCategory,
                     "Triangulation of concave polygon failed. Polygon is probably "
                     "self-intersecting (not allowed by VRML / X3D). You can use Ostrel Game "
                     "Engine tool in ostrel_game_engine/examples/visualize_triangulation/ to "
                     "easily observe the polygon vertexes and triangulation process.");
        }
        break;
      }
      const TVector3 &v0 = ring.V[e0], &v1 = ring.V[e1], &v2 = ring.V[e2];
      TVector3 earNormal;
      if (CornerInLine(v0, v1, v2, earNormal, tolerances.InLine)) {
        if (TriangulationDiagnostics)
          LogLine(DiagnosticsCategory,
                  Format("Triangle %d - %d - %d is colinear, removing.", e0, e1, e2));
        break;
      }
      // Not in line, so not zero: one division for the three components.
      earNormal = earNormal * (1 / earNormal.Length());
      const float distanceSqr = SqrDistanceBetweenPoints(earNormal, polygonNormal);
      const bool sameOrientation = distanceSqr <= 1;
      if (TriangulationDiagnostics)
        LogLine(DiagnosticsCategory,
                Format("Does the ear %d - %d - %d have the same orientation as polygon? %s. "
                       "(Ear normal: %s, distance to polygon normal: %f.)",
                       e0, e1, e2, BoolToStr(sameOrientation, true), earNormal.ToRawString(),
                       std::sqrt(distanceSqr)));
      if (sameOrientation && EarIsEmpty(ring, e0, e1, e2, earNormal, tolerances)) {
        valid = true;
        break;
      }
    }
    if (valid) onTriangle(e0 + addToIndices, e1 + addToIndices, e2 + addToIndices);
    ring.Remove(e1);
    --remaining;
  }
}

TVector3 VertexOrZero(const TVector3* vertices, int64_t verticesCount, int32_t index) {
  return index >= 0 && index < verticesCount ? vertices[index] : TVector3();
}

}  // namespace

void TriangulateFace(const int32_t* FaceIndices, int32_t Count, const TVector3* Vertices,
                     int64_t VerticesCount, const TTriangulatorProc& OnTriangle,
                     int32_t AddToIndices) {
  Triangulate(
      FaceIndices, Count,
      [&](int32_t index) { return VertexOrZero(Vertices, VerticesCount, index); }, OnTriangle,
      AddToIndices);
}

void TriangulateFace(const int32_t* FaceIndices, int32_t Count,
                     const TGetVertexFromIndexFunc& GetVertex, const TTriangulatorProc& OnTriangle,
                     int32_t AddToIndices) {
  Triangulate(FaceIndices, Count, [&](int32_t index) { return GetVertex(index); }, OnTriangle,
              AddToIndices);
}

void NormalOfIndexedPolygon(TVector3& Normal, const int32_t* Indices, int32_t Count,
                            const TVector3* Vertices, int64_t VerticesCount,
                            const TVector3& ResultForIncorrectPolygon, bool Convex) {
  if (Convex) {
    Normal = PolygonNormalFromIndexes(Indices, Count, Vertices, VerticesCount,
                                      ResultForIncorrectPolygon);
    return;
  }
  if (Count <= 2) {
    Normal = ResultForIncorrectPolygon;
    return;
  }
  constexpr int32_t LocalCapacity = 64;
  TVector3 local[LocalCapacity];
  std::vector<TVector3> heap;
  TVector3* v = local;
  if (Count > LocalCapacity) {
    heap.resize(static_cast<size_t>(Count));
    v = heap.data();
  }
  for (int32_t i = 0; i < Count; ++i) v[i] = VertexOrZero(Vertices, VerticesCount, Indices[i]);
  TVector3 centre;
  float farthestSqr;
  const int32_t c = FarthestFromCentre(v, Count, centre, farthestSqr);
  int32_t p, n;
  TVector3 normal;
  const TCorner corner = FindCorner(
      v, c, [&](int32_t e) { return e + 1 == Count ? 0 : e + 1; },
      [&](int32_t e) { return e == 0 ? Count - 1 : e - 1; },
      [](const TVector3& a, const TVector3& b) { return TVector3::Equals(a, b); },
      [](const TVector3& a, const TVector3& b, const TVector3& c, TVector3& d) {
        d = TriangleDirection(a, b, c);
        return d.Data[0] == 0 && d.Data[1] == 0 && d.Data[2] == 0;
      },
      p, n,
      normal);
  Normal = corner == TCorner::Found ? normal.Normalize() : ResultForIncorrectPolygon;
}

}  // namespace ostrel
