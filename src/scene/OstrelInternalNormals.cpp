#include "scene/OstrelInternalNormals.h"

#include <cmath>
#include <utility>
#include <vector>

#include "base/OstrelTriangles.h"
#include "scene/OstrelTriangulate.h"

namespace ostrel {

namespace {

const TVector3 ZeroNormal(0, 0, 0);
const TVector3 CreaseIncorrectNormal(0, 0, 1);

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
  ForEachFace(CoordIndex, [&](int32_t first, int32_t count) {
    const TVector3 normal = FaceNormal(CoordIndex, Coord, first, count, ZeroNormal, Convex);
    for (int32_t i = first; i < first + count; ++i) {
      const int32_t c = CoordIndex[i];
      if (c < coordCount) out[c] += normal;
    }
  });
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

  TFaceList faces;
  ForEachFace(CoordIndex, [&](int32_t first, int32_t count) {
    TFace* face = faces.Add();
    face->FirstIndex = first;
    face->CornerCount = count;
    face->Normal = FaceNormal(CoordIndex, Coord, first, count, CreaseIncorrectNormal, Convex);
  });
  const TFace* faceItems = faces.List();
  const int32_t faceCount = static_cast<int32_t>(faces.Count());

  // The faces of every coordinate, each face once, in face order: counted, then filled into
  // one array (VertexFaces[VertexStart[v] .. VertexStart[v + 1])).
  std::vector<int32_t> vertexStart(static_cast<size_t>(coordCount) + 1, 0);
  std::vector<int32_t> lastFace(static_cast<size_t>(coordCount), -1);
  auto forEachFaceVertex = [&](auto fn) {
    for (int32_t f = 0; f < faceCount; ++f) {
      const TFace& face = faceItems[f];
      for (int32_t i = face.FirstIndex; i < face.FirstIndex + face.CornerCount; ++i) {
        const int32_t v = CoordIndex[i];
        if (v >= coordCount || lastFace[v] == f) continue;
        lastFace[v] = f;
        fn(v, f);
      }
    }
  };
  forEachFaceVertex([&](int32_t v, int32_t) { ++vertexStart[static_cast<size_t>(v) + 1]; });
  for (int64_t v = 0; v < coordCount; ++v) vertexStart[v + 1] += vertexStart[v];
  std::vector<int32_t> vertexFaces(static_cast<size_t>(vertexStart[coordCount]));
  std::vector<int32_t> fill(vertexStart.begin(), vertexStart.end() - 1);
  std::fill(lastFace.begin(), lastFace.end(), -1);
  forEachFaceVertex([&](int32_t v, int32_t f) { vertexFaces[fill[v]++] = f; });

  auto result = NewNormals(static_cast<int64_t>(CoordIndex.size()));
  TVector3* out = result->List();
  for (int32_t f = 0; f < faceCount; ++f) {
    const TFace& face = faceItems[f];
    for (int32_t i = face.FirstIndex; i < face.FirstIndex + face.CornerCount; ++i) {
      const int32_t v = CoordIndex[i];
      if (v >= coordCount) continue;
      TVector3 sum = face.Normal;
      for (int32_t k = vertexStart[v]; k < vertexStart[v + 1]; ++k) {
        const int32_t g = vertexFaces[k];
        if (g != f && CosAngleOfNormals(face.Normal, faceItems[g].Normal) > cosCrease)
          sum += faceItems[g].Normal;
      }
      out[i] = sum.Normalize();
    }
  }
  FinishNormals(*result, FromCcw);
  return result;
}

}  // namespace ostrel
