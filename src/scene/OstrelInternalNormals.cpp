#include "scene/OstrelInternalNormals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "base/OstrelTriangles.h"
#include "base/OstrelUtils.h"
#include "scene/OstrelTriangulate.h"

namespace ostrel {

namespace {

const TVector3 ZeroNormal(0, 0, 0);
const TVector3 CreaseIncorrectNormal(0, 0, 1);

// CosAngleOfNormals in line: the dot product clamped to [-1, 1].
inline float CosOfNormals(const TVector3& a, const TVector3& b) {
  return Clamped(TVector3::DotProduct(a, b), -1.0f, 1.0f);
}

// Calls Face(FirstIndex, CornerCount) for every face of the coordinate index.
template <class FaceFn>
void ForEachFace(std::span<const int32_t> coordIndex, FaceFn face) {
  const int64_t count = static_cast<int64_t>(coordIndex.size());
  int64_t pos = 0;
  while (pos < count) {
    const int64_t begin = pos;
    while (pos < count && coordIndex[pos] >= 0) ++pos;
    face(static_cast<int32_t>(begin), static_cast<int32_t>(pos - begin));
    ++pos;
  }
}

TVector3 FaceNormal(std::span<const int32_t> coordIndex, std::span<const TVector3> coord,
                    int32_t first, int32_t count, const TVector3& incorrect, bool convex) {
  const int64_t coordCount = static_cast<int64_t>(coord.size());
  if (convex && count == 3) {
    // The convex-polygon normal of one fan triangle, computed in place with the same steps.
    const int32_t* c = coordIndex.data() + first;
    if (c[0] < coordCount && c[1] < coordCount && c[2] < coordCount) {
      const TVector3 direction = TriangleDirection(coord[c[0]], coord[c[1]], coord[c[2]]);
      TVector3 sum;
      if (direction.LengthSqr() > 0) sum += direction.Normalize();
      if (sum.IsZero()) return incorrect;
      return sum / sum.Length();
    }
  }
  TVector3 normal;
  NormalOfIndexedPolygon(normal, coordIndex.data() + first, count, coord.data(),
                         static_cast<int64_t>(coord.size()), incorrect, convex);
  return normal;
}

constexpr int32_t NormalsBlockSize = 32;

// The convex-polygon normals of a block of triangles from their directions (the steps of
// FaceNormal: normalised, added to a zero sum, Incorrect when that sum is zero within the
// vector tolerance, else the sum divided by its length), four at a time where SSE is there.
// Every operation is one IEEE single-precision operation in the same order as the scalar
// steps, so the results are the same bits.
struct TTriangleNormals {
  alignas(16) float X[NormalsBlockSize], Y[NormalsBlockSize], Z[NormalsBlockSize];
  int32_t Face[NormalsBlockSize];
  int32_t Count = 0;

  void Add(int32_t face, const TVector3& direction) {
    X[Count] = direction.Data[0];
    Y[Count] = direction.Data[1];
    Z[Count] = direction.Data[2];
    Face[Count++] = face;
  }

  void Compute(TVector3* normals, const TVector3& incorrect) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 epsilon = _mm_set1_ps(TScalarTolerance<float>::Epsilon);
    const __m128 minusEpsilon = _mm_set1_ps(-TScalarTolerance<float>::Epsilon);
    for (; i + 4 <= Count; i += 4) {
      const __m128 x = _mm_load_ps(X + i), y = _mm_load_ps(Y + i), z = _mm_load_ps(Z + i);
      const __m128 lengthSqr =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
      const __m128 valid = _mm_cmpgt_ps(lengthSqr, zero);
      const __m128 inverse = _mm_div_ps(one, _mm_sqrt_ps(lengthSqr));
      const __m128 sx = _mm_and_ps(valid, _mm_add_ps(zero, _mm_mul_ps(x, inverse)));
      const __m128 sy = _mm_and_ps(valid, _mm_add_ps(zero, _mm_mul_ps(y, inverse)));
      const __m128 sz = _mm_and_ps(valid, _mm_add_ps(zero, _mm_mul_ps(z, inverse)));
      auto isZero = [&](__m128 v) {
        return _mm_and_ps(_mm_cmple_ps(v, epsilon), _mm_cmpge_ps(v, minusEpsilon));
      };
      const int zeroMask = _mm_movemask_ps(_mm_and_ps(_mm_and_ps(isZero(sx), isZero(sy)), isZero(sz)));
      const __m128 sumLength =
          _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)), _mm_mul_ps(sz, sz)));
      const __m128 inverseSum = _mm_div_ps(one, sumLength);
      alignas(16) float rx[4], ry[4], rz[4];
      _mm_store_ps(rx, _mm_mul_ps(sx, inverseSum));
      _mm_store_ps(ry, _mm_mul_ps(sy, inverseSum));
      _mm_store_ps(rz, _mm_mul_ps(sz, inverseSum));
      for (int k = 0; k < 4; ++k)
        normals[Face[i + k]] = (zeroMask >> k) & 1 ? incorrect : TVector3(rx[k], ry[k], rz[k]);
    }
#endif
    for (; i < Count; ++i) {
      const TVector3 direction(X[i], Y[i], Z[i]);
      TVector3 sum;
      if (direction.LengthSqr() > 0) sum += direction.Normalize();
      normals[Face[i]] = sum.IsZero() ? incorrect : sum / sum.Length();
    }
  }
};

// Calls Fn(FirstIndex, CornerCount, Normal) for every face of the coordinate index in order,
// with its face normal (Incorrect for an incorrect face). The faces go in blocks: their
// normals first, independent of each other and of what Fn does with them (the triangles of a
// convex node four at a time), then Fn for each.
template <class FaceFn>
void ForEachFaceNormal(std::span<const int32_t> coordIndex, std::span<const TVector3> coord,
                       const TVector3& incorrect, bool convex, FaceFn fn) {
  const int64_t coordCount = static_cast<int64_t>(coord.size());
  int32_t firsts[NormalsBlockSize], counts[NormalsBlockSize];
  TVector3 normals[NormalsBlockSize];
  TTriangleNormals triangles;
  int32_t pending = 0;
  auto flush = [&] {
    triangles.Count = 0;
    for (int32_t f = 0; f < pending; ++f) {
      const int32_t* c = coordIndex.data() + firsts[f];
      if (convex && counts[f] == 3 && c[0] < coordCount && c[1] < coordCount &&
          c[2] < coordCount)
        triangles.Add(f, TriangleDirection(coord[c[0]], coord[c[1]], coord[c[2]]));
      else
        normals[f] = FaceNormal(coordIndex, coord, firsts[f], counts[f], incorrect, convex);
    }
    triangles.Compute(normals, incorrect);
    for (int32_t f = 0; f < pending; ++f) fn(firsts[f], counts[f], normals[f]);
    pending = 0;
  };
  ForEachFace(coordIndex, [&](int32_t first, int32_t count) {
    firsts[pending] = first;
    counts[pending] = count;
    if (++pending == NormalsBlockSize) flush();
  });
  flush();
}

std::unique_ptr<TVector3List> NewNormals(int64_t count) {
  auto result = std::make_unique<TVector3List>();
  result->SetCount(count);
  return result;
}

// Sums the face normals of the polygons into Normals (one per coordinate).
class TCoordinateNormalsCalculator {
public:
  TCoordinateNormalsCalculator(TVector3List& normals, std::span<const int32_t> coordIndex,
                               std::span<const TVector3> coord, bool convex)
      : Normals(normals), CoordIndex(coordIndex), Coord(coord), Convex(convex) {}

  void Polygon(const int32_t* positions, int32_t count) {
    Corners.resize(static_cast<size_t>(count));
    const int64_t indexCount = static_cast<int64_t>(CoordIndex.size());
    for (int32_t i = 0; i < count; ++i) {
      const int32_t position = positions[i];
      if (CoordIndex.empty())
        Corners[i] = position;
      else
        Corners[i] = position >= 0 && position < indexCount ? CoordIndex[position] : -1;
    }
    TVector3 normal;
    NormalOfIndexedPolygon(normal, Corners.data(), count, Coord.data(),
                           static_cast<int64_t>(Coord.size()), ZeroNormal, Convex);
    const int64_t normalsCount = Normals.Count();
    TVector3* out = Normals.List();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t c = Corners[i];
      if (c >= 0 && c < normalsCount) out[c] += normal;
    }
  }

  TVector3List& Normals;
  std::span<const int32_t> CoordIndex;
  std::span<const TVector3> Coord;
  bool Convex;

private:
  std::vector<int32_t> Corners;
};

void FinishNormals(TVector3List& normals, bool fromCcw) {
  if (!fromCcw) normals.Negate();
}

// Smooth normals from their sums.
std::unique_ptr<TVector3List> NormalisedSums(std::unique_ptr<TVector3List> sums, bool fromCcw) {
  sums->Normalize();
  FinishNormals(*sums, fromCcw);
  return sums;
}

}  // namespace

std::unique_ptr<TVector3List> ComputeSmoothNormals(std::span<const TVector3> Coord,
                                                   std::span<const int32_t> CoordIndex,
                                                   const TCoordPolygonsEnumerator& EnumeratePolygons,
                                                   bool FromCcw, bool Convex) {
  auto result = NewNormals(static_cast<int64_t>(Coord.size()));
  TCoordinateNormalsCalculator calculator(*result, CoordIndex, Coord, Convex);
  if (EnumeratePolygons)
    EnumeratePolygons(MakeMethod(&calculator, &TCoordinateNormalsCalculator::Polygon));
  return NormalisedSums(std::move(result), FromCcw);
}

std::unique_ptr<TVector3List> ComputeSmoothNormals(std::span<const int32_t> CoordIndex,
                                                   std::span<const TVector3> Coord, bool FromCcw,
                                                   bool Convex) {
  auto result = NewNormals(static_cast<int64_t>(Coord.size()));
  TVector3* out = result->List();
  const int64_t coordCount = static_cast<int64_t>(Coord.size());
  auto add = [&](int32_t first, int32_t count, const TVector3& normal) {
    for (int32_t i = first; i < first + count; ++i) {
      const int32_t c = CoordIndex[i];
      if (c < coordCount) out[c] += normal;
    }
  };
  ForEachFaceNormal(CoordIndex, Coord, ZeroNormal, Convex, add);
  return NormalisedSums(std::move(result), FromCcw);
}

std::unique_ptr<TVector3List> ComputeFlatNormals(std::span<const int32_t> CoordIndex,
                                                 std::span<const TVector3> Coord, bool FromCcw,
                                                 bool Convex) {
  auto result = std::make_unique<TVector3List>();
  ForEachFace(CoordIndex, [&](int32_t first, int32_t count) {
    result->Add(FaceNormal(CoordIndex, Coord, first, count, ZeroNormal, Convex));
  });
  FinishNormals(*result, FromCcw);
  return result;
}

std::unique_ptr<TVector3List> ComputeCreaseNormals(std::span<const int32_t> CoordIndex,
                                                   std::span<const TVector3> Coord,
                                                   float CreaseAngle, bool FromCcw, bool Convex) {
  const float cosCrease = static_cast<float>(std::cos(static_cast<double>(CreaseAngle)));
  const int64_t coordCount = static_cast<int64_t>(Coord.size());
  const int64_t indexCount = static_cast<int64_t>(CoordIndex.size());

  // The corners of every coordinate in position order, so in face order with the corners of
  // one face side by side: Corners[CornerStart[v] .. CornerStart[v + 1]), each the corner's
  // position, complemented (negative) when the corner is of the same face as the one before
  // it. Counted here, filled with the face normals below.
  std::vector<int32_t> cornerStart(static_cast<size_t>(coordCount) + 1, 0);
  for (int64_t i = 0; i < indexCount; ++i) {
    const int32_t v = CoordIndex[i];
    if (v >= 0 && v < coordCount) ++cornerStart[static_cast<size_t>(v) + 1];
  }
  int32_t mostCorners = 0;
  for (int64_t v = 0; v < coordCount; ++v) {
    mostCorners = std::max(mostCorners, cornerStart[v + 1]);
    cornerStart[v + 1] += cornerStart[v];
  }
  std::vector<int32_t> corners(static_cast<size_t>(cornerStart[coordCount]));

  // Every face's normal goes to the result at each of its corners of a valid coordinate (the
  // result doubles as the list of face normals: each position is read and rewritten by the
  // pass over its own coordinate only).
  auto result = NewNormals(indexCount);
  TVector3* out = result->List();
  {
    struct TFill {
      int32_t Next;  // the next free place in Corners
      int32_t Face;  // the face that filled the place before it, or -1
    };
    std::vector<TFill> fill(static_cast<size_t>(coordCount));
    for (int64_t v = 0; v < coordCount; ++v) fill[v] = {cornerStart[v], -1};
    int32_t f = 0;
    auto place = [&](int32_t first, int32_t count, const TVector3& normal) {
      for (int32_t i = first; i < first + count; ++i) {
        const int32_t v = CoordIndex[i];
        if (v >= coordCount) continue;
        out[i] = normal;
        TFill& at = fill[v];
        corners[at.Next++] = at.Face == f ? ~i : i;
        at.Face = f;
      }
      ++f;
    };
    ForEachFaceNormal(CoordIndex, Coord, CreaseIncorrectNormal, Convex, place);
  }

  // Per coordinate: the normals of its faces (each face once, in face order), then the sum
  // at every face f: f's normal, plus the normal of every other face g within the crease
  // angle of f, added in face order; normalised and written to f's corners at the coordinate.
  std::vector<TVector3> normals(static_cast<size_t>(mostCorners));
  std::vector<TVector3> sums(static_cast<size_t>(mostCorners));
  for (int64_t v = 0; v < coordCount; ++v) {
    const int32_t* first = corners.data() + cornerStart[v];
    const int32_t* last = corners.data() + cornerStart[v + 1];
    if (first == last) continue;
    // The faces' normals; whether they are all the same bits (a flat neighbourhood).
    int32_t k = 0;
    bool allSame = true;
    for (const int32_t* c = first; c != last; ++c)
      if (*c >= 0) {
        normals[k] = out[*c];
        allSame = allSame && std::memcmp(&normals[k], &normals[0], sizeof(TVector3)) == 0;
        ++k;
      }
    if (k == 1 || allSame) {
      // Every face sums the same vectors: its normal, then the others' in turn when the
      // normal is within the angle of itself (it is, unless the angle is 0).
      TVector3 sum = normals[0];
      if (CosOfNormals(normals[0], normals[0]) > cosCrease)
        for (int32_t g = 1; g < k; ++g) sum += normals[0];
      const TVector3 n = sum.Normalize();
      for (const int32_t* c = first; c != last; ++c) out[*c >= 0 ? *c : ~*c] = n;
      continue;
    }
    for (int32_t g = 0; g < k; ++g) {
      const TVector3 normal = normals[g];
      TVector3 sum = normal;
      for (int32_t h = 0; h < k; ++h)
        if (h != g && CosOfNormals(normal, normals[h]) > cosCrease) sum += normals[h];
      sums[g] = sum.Normalize();
    }
    int32_t g = -1;
    for (const int32_t* c = first; c != last; ++c) {
      if (*c >= 0) ++g;
      out[*c >= 0 ? *c : ~*c] = sums[g];
    }
  }
  FinishNormals(*result, FromCcw);
  return result;
}

}  // namespace ostrel
