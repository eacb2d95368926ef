// The arrays generator on a 1M-triangle IndexedFaceSet of quads and concave pentagons with
// smooth normals, against assimp's Triangulate + GenSmoothNormals post-processing of the same
// mesh (imported from memory outside the timed part) and against a memcpy of the generated
// arrays' size (the floor), in the same run.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "OstrelBenchReference.h"
#include "scene/OstrelInternalArraysGenerator.h"
#include "scene/OstrelShapeGeometry.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;

namespace {

// A grid of Side x Side cells, alternately a quad (2 triangles) and a pentagon whose top edge
// is pushed in (concave, 3 triangles); neighbouring cells share the grid points.
struct TMixedMesh {
  std::vector<TVector3> Coord;
  std::vector<int32_t> Index;
  int64_t Triangles = 0;

  // A gentle bowl, so that every face is nearly planar and the normals vary.
  static float Height(float x, float y) { return 1e-4f * (x * x + y * y); }

  explicit TMixedMesh(int32_t side) {
    const int32_t row = side + 1;
    for (int32_t y = 0; y <= side; ++y)
      for (int32_t x = 0; x <= side; ++x)
        Coord.emplace_back(float(x), float(y), Height(float(x), float(y)));
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        const int32_t a = y * row + x, b = a + 1, c = a + row + 1, d = a + row;
        if ((x + y) % 2 == 0) {
          Index.insert(Index.end(), {a, b, c, d, -1});
          Triangles += 2;
        } else {
          const int32_t dent = int32_t(Coord.size());
          Coord.emplace_back(float(x) + 0.5f, float(y) + 0.6f, Height(float(x) + 0.5f, float(y) + 0.6f));
          Index.insert(Index.end(), {a, b, c, dent, d, -1});
          Triangles += 3;
        }
      }
  }

  std::string Obj() const {
    std::ostringstream s;
    for (const TVector3& p : Coord) s << "v " << p.Data[0] << ' ' << p.Data[1] << ' ' << p.Data[2] << '\n';
    s << 'f';
    for (int32_t i : Index) {
      if (i < 0) s << "\nf";
      else s << ' ' << i + 1;
    }
    s << '\n';
    std::string text = s.str();
    text.resize(text.size() - 2);  // the last "f\n" has no corners
    return text;
  }
};

void BM_GenerateArrays1M(benchmark::State& state) {
  InitializeX3DNodes();
  InitializeX3DNodeClasses();
  {
    const TMixedMesh mesh(632);  // about 1M triangles
    NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
    NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
    coordinate->FdPoint->Items().AddArray(std::span<const TVector3>(mesh.Coord));
    faces->FdCoord->SetValue(coordinate.get());
    faces->FdCoordIndex->Items().AddArray(std::span<const int32_t>(mesh.Index));
    faces->FdConvex->SetValue(false);
    faces->FdCreaseAngle->SetValue(4);
    TX3DGraphTraverseState traverseState;
    const std::string obj = mesh.Obj();
    Assimp::Importer importer;

    std::vector<double> own, ref, floor;
    int64_t vertices = 0, indexes = 0;
    std::vector<uint8_t> source, target;
    for (auto _ : state) {
      TNodeShapeGeometry shape(faces.get(), &traverseState);
      std::unique_ptr<TGeometryArrays> arrays;
      const double t = bench::SecondsOf([&] { arrays = ShapeGeometryArrays(shape, false, 0, false); });
      vertices = arrays->Count();
      indexes = arrays->IndexCount;
      const size_t bytes = size_t(arrays->Count()) * arrays->CoordinateStride() + size_t(arrays->IndexCount) * 4;
      arrays.reset();

      importer.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
      ref.push_back(bench::SecondsOf([&] {
        const aiScene* scene = importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_GenSmoothNormals);
        benchmark::DoNotOptimize(scene);
      }));
      importer.FreeScene();

      source.assign(bytes, 1);
      target.resize(bytes);
      floor.push_back(bench::SecondsOf([&] {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
      }));
      own.push_back(t);
      state.SetIterationTime(t);
    }
    const double o = bench::Median(own), r = bench::Median(ref), f = bench::Median(floor);
    state.counters["ms"] = o * 1e3;
    state.counters["ref_ms"] = r * 1e3;
    state.counters["ratio"] = r > 0 ? o / r : 0;
    state.counters["floor_ms"] = f * 1e3;
    state.counters["floor_ratio"] = f > 0 ? o / f : 0;
    state.counters["triangles"] = double(mesh.Triangles);
    state.counters["vertices"] = double(vertices);
    state.counters["indexes"] = double(indexes);
  }
  FinalizeX3DNodeClasses();
  FinalizeX3DNodes();
}
BENCHMARK(BM_GenerateArrays1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
