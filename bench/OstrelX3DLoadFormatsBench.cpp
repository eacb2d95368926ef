// The binary model readers on generated files, end to end from a file in the page cache
// (LoadModelFromUrl), against assimp's import of the same file (Assimp::Importer::ReadFile, no
// post-processing) and a raw fread of the whole file (the floor), timed alternately in the
// same iterations. Counters: "ms" ours, "assimp_ms", "fread_ms", "ratio" = ours / assimp
// (target: at most 0.5), "floor_ratio" = ours / fread.
// - STL: a binary file of 1,000,000 facets (about 50 MB);
// - 3DS: 8 meshes of 30,000 vertexes (with texture coordinates) and 30,000 faces in three
//   material runs each (about 7 MB);
// - MD3: one surface of 4,000 vertexes and 8,000 triangles in 60 frames (about 2 MB): ours
//   reads every frame into a graph and bakes them ("MD3"), or only reads the key frames
//   ("MD3/frames"); assimp reads the first frame only. "MD3/one-frame": one frame of 100,000
//   vertexes and 200,000 triangles (about 4 MB), which both read whole.
// And the baking of key frames: two key frames 10 s apart at 30 scenes per second (301
// frames) of a mesh of 99,856 points and 198,450 triangles, whose appearance and texture
// coordinates do not change, against a plain loop that makes the same data (a new point list,
// lerped, and a copy of the index list for each of the 299 frames between); "result_mb" is the
// resident memory the baked graph takes, "plain_mb" what the plain data takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OstrelBenchReference.h"
#include "OstrelBenchX3DClasses.h"
#include "base/OstrelClasses.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/load/X3DLoadInternalMD3.h"
#include "x3d/load/X3DLoadInternalNodeInterpolator.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

template <class T>
void Put(std::string& s, T value) {
  s.append(reinterpret_cast<const char*>(&value), sizeof value);
}
std::string ChunkOf(uint16_t id, const std::string& content) {
  std::string s;
  Put(s, id);
  Put(s, static_cast<uint32_t>(6 + content.size()));
  return s + content;
}

struct TRandom {
  uint32_t Seed = 7;
  uint32_t Next() { return Seed = Seed * 1664525u + 1013904223u; }
  float Unit() { return static_cast<float>(Next() >> 8) / 16777216.0f; }
};

std::string StlBytes() {
  constexpr uint32_t Facets = 1000000;
  std::string s(80, ' ');
  s.reserve(84 + 50ull * Facets);
  Put(s, Facets);
  TRandom random;
  for (uint32_t f = 0; f < Facets; ++f) {
    for (int i = 0; i < 12; ++i) Put(s, random.Unit());
    Put(s, uint16_t(0));
  }
  return s;
}

std::string ThreeDsBytes() {
  TRandom random;
  std::string editor;
  for (const char* material : {"stone", "wood", "metal"}) {
    std::string properties = ChunkOf(0xA000, std::string(material) + '\0');
    std::string rgb;
    for (int i = 0; i < 3; ++i) Put(rgb, random.Unit());
    properties += ChunkOf(0xA020, ChunkOf(0x0010, rgb));
    editor += ChunkOf(0xAFFF, properties);
  }
  constexpr uint16_t Verts = 30000, Faces = 30000;
  for (int m = 0; m < 8; ++m) {
    std::string verts, texCoords, faces;
    Put(verts, Verts);
    Put(texCoords, Verts);
    for (int v = 0; v < Verts; ++v) {
      for (int i = 0; i < 3; ++i) Put(verts, random.Unit() * 10);
      for (int i = 0; i < 2; ++i) Put(texCoords, random.Unit());
    }
    Put(faces, Faces);
    for (int f = 0; f < Faces; ++f) {
      for (int i = 0; i < 3; ++i) Put(faces, static_cast<uint16_t>(random.Next() % Verts));
      Put(faces, uint16_t(7));
    }
    const char* materials[] = {"stone", "wood", "metal"};
    for (int run = 0; run < 3; ++run) {
      std::string group = std::string(materials[run]) + '\0';
      Put(group, static_cast<uint16_t>(Faces / 3));
      for (int f = run * Faces / 3; f < (run + 1) * Faces / 3; ++f) Put(group, static_cast<uint16_t>(f));
      faces += ChunkOf(0x4130, group);
    }
    const std::string mesh = ChunkOf(0x4110, verts) + ChunkOf(0x4140, texCoords) + ChunkOf(0x4120, faces);
    editor += ChunkOf(0x4000, "mesh" + std::to_string(m) + '\0' + ChunkOf(0x4100, mesh));
  }
  std::string version;
  Put(version, uint32_t(3));
  return ChunkOf(0x4D4D, ChunkOf(0x0002, version) + ChunkOf(0x3D3D, editor));
}

std::string Md3Bytes(int32_t Frames, int32_t Verts, int32_t Triangles) {
  auto name64 = [](const std::string& name) { return name + std::string(64 - name.size(), '\0'); };
  TRandom random;
  std::string data;
  for (int32_t t = 0; t < Triangles; ++t)
    for (int i = 0; i < 3; ++i) Put(data, static_cast<int32_t>(random.Next() % Verts));
  const int32_t st = 108 + static_cast<int32_t>(data.size());
  for (int32_t v = 0; v < Verts; ++v) {
    Put(data, random.Unit());
    Put(data, random.Unit());
  }
  const int32_t xyz = 108 + static_cast<int32_t>(data.size());
  for (int32_t f = 0; f < Frames; ++f)
    for (int32_t v = 0; v < Verts; ++v) {
      for (int i = 0; i < 3; ++i) Put(data, static_cast<int16_t>((v * 7 + i * 13) % 2000 + f * (i + 1)));
      Put(data, uint16_t(0));
    }
  const int32_t size = 108 + static_cast<int32_t>(data.size());
  std::string surface = "IDP3" + name64("body");
  for (int32_t value : {0, Frames, 0, Verts, Triangles, 108, size, st, xyz, size}) Put(surface, value);
  surface += data;
  const std::string frames(56 * Frames, '\0');
  std::string header = "IDP3";
  Put(header, int32_t(15));
  header += name64("bench");
  const int32_t ofsSurfaces = 108 + static_cast<int32_t>(frames.size());
  for (int32_t value : {0, Frames, 0, 1, 0, 108, ofsSurfaces, ofsSurfaces, ofsSurfaces + size}) Put(header, value);
  return header + frames + surface;
}

// The generated files, written once into a directory removed at exit.
class TFiles {
public:
  static TFiles& Get() {
    static TFiles files;
    return files;
  }
  std::string Stl, ThreeDs, Md3, Md3OneFrame;
  ~TFiles() { std::filesystem::remove_all(FDir); }

private:
  TFiles() {
    char pattern[] = "/tmp/ostrel-load-bench-XXXXXX";
    FDir = mkdtemp(pattern);
    Stl = Write("mesh.stl", StlBytes());
    ThreeDs = Write("mesh.3ds", ThreeDsBytes());
    Md3 = Write("mesh.md3", Md3Bytes(60, 4000, 8000));
    Md3OneFrame = Write("still.md3", Md3Bytes(1, 100000, 200000));
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = FDir + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string FDir;
};

size_t FreadWhole(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<char> buffer(static_cast<size_t>(size));
  const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
  std::fclose(f);
  benchmark::DoNotOptimize(buffer.data());
  return n;
}

// Ours, assimp and fread on `path`, alternately; `ours` returns what it made (freed untimed).
template <class Ours>
void CompareLoad(benchmark::State& state, const std::string& path, Ours&& ours) {
  EnsureNodeClasses();
  std::vector<double> own, assimp, floor;
  for (auto _ : state) {
    decltype(ours()) made;
    const double t = SecondsOf([&] { made = ours(); });
    made = {};
    assimp.push_back(SecondsOf([&] {
      Assimp::Importer importer;
      const aiScene* scene = importer.ReadFile(path, 0);
      if (!scene) state.SkipWithError(importer.GetErrorString());
      benchmark::DoNotOptimize(scene);
    }));
    floor.push_back(SecondsOf([&] { benchmark::DoNotOptimize(FreadWhole(path)); }));
    own.push_back(t);
    state.SetIterationTime(t);
  }
  const double o = Median(own), a = Median(assimp), f = Median(floor);
  state.counters["ms"] = o * 1e3;
  state.counters["assimp_ms"] = a * 1e3;
  state.counters["fread_ms"] = f * 1e3;
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["floor_ratio"] = f > 0 ? o / f : 0;
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

void BM_LoadSTL(benchmark::State& state) {
  const std::string& path = TFiles::Get().Stl;
  CompareLoad(state, path, [&] { return LoadModelFromUrl(FileNameToUrl(path)); });
}
BENCHMARK(BM_LoadSTL)->Name("LoadFormats/STL")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_Load3DS(benchmark::State& state) {
  const std::string& path = TFiles::Get().ThreeDs;
  CompareLoad(state, path, [&] { return LoadModelFromUrl(FileNameToUrl(path)); });
}
BENCHMARK(BM_Load3DS)->Name("LoadFormats/3DS")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_LoadMD3(benchmark::State& state) {
  const std::string& path = TFiles::Get().Md3;
  CompareLoad(state, path, [&] { return LoadModelFromUrl(FileNameToUrl(path)); });
}
BENCHMARK(BM_LoadMD3)->Name("LoadFormats/MD3")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_LoadMD3OneFrame(benchmark::State& state) {
  const std::string& path = TFiles::Get().Md3OneFrame;
  CompareLoad(state, path, [&] { return LoadModelFromUrl(FileNameToUrl(path)); });
}
BENCHMARK(BM_LoadMD3OneFrame)
    ->Name("LoadFormats/MD3/one-frame")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The key frames only (no baking), freed untimed.
struct TKeyFrames {
  std::unique_ptr<TNodeInterpolator::TAnimationList> List;
  TKeyFrames() = default;
  TKeyFrames(TKeyFrames&&) = default;
  TKeyFrames& operator=(TKeyFrames&& other) {
    Free();
    List = std::move(other.List);
    return *this;
  }
  ~TKeyFrames() { Free(); }
  void Free() {
    if (List) TNodeInterpolator::FreeKeyNodes(*List);
    List.reset();
  }
};

void BM_LoadMD3Frames(benchmark::State& state) {
  const std::string& path = TFiles::Get().Md3;
  CompareLoad(state, path, [&] {
    TMemoryStream stream;
    stream.LoadFromFile(path);
    TKeyFrames frames;
    frames.List = LoadMD3Frames(stream, FileNameToUrl(path));
    return frames;
  });
}
BENCHMARK(BM_LoadMD3Frames)
    ->Name("LoadFormats/MD3/frames")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// ---------------------------------------------------------------------------------------------
// Baking

constexpr int GridSide = 316;

NodeOwner<TX3DRootNode> MeshKey(float shift) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>("", "file:///bench/key.x3d");
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("Mesh");
  shape->SetAppearanceMaterial(TX3DNode::Create<TMaterialNode>().get());
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>();
  NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>();
  NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>();
  TVector3List& points = coord->FdPoint->Items();
  TVector2List& st = texCoord->FdPoint->Items();
  for (int y = 0; y < GridSide; ++y)
    for (int x = 0; x < GridSide; ++x) {
      points.Add(TVector3(static_cast<float>(x), static_cast<float>(y), shift * static_cast<float>((x + y) % 7)));
      st.Add(TVector2(static_cast<float>(x) / GridSide, static_cast<float>(y) / GridSide));
    }
  TLongIntList& index = faces->FdCoordIndex->Items();
  for (int y = 0; y + 1 < GridSide; ++y)
    for (int x = 0; x + 1 < GridSide; ++x) {
      const int32_t a = y * GridSide + x, b = a + 1, c = a + GridSide, d = c + 1;
      for (int32_t i : {a, b, d, -1, a, d, c, -1}) index.Add(i);
    }
  faces->FdCoord->SetValue(coord.get());
  faces->FdTexCoord->SetValue(texCoord.get());
  shape->FdGeometry->SetValue(faces.get());
  root->FdChildren->Add(shape.get());
  return root;
}

// The resident memory now, in MiB.
double ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_BakeMesh(benchmark::State& state) {
  EnsureNodeClasses();
  std::vector<double> own, ref;
  double resultMb = 0, plainMb = 0;
  constexpr int Between = 299;
  for (auto _ : state) {
    NodeOwner<TX3DRootNode> first = MeshKey(0), second = MeshKey(1);
    // The merge shares the second key's unchanged appearance and texture coordinates; the
    // first key's point list is the plain loop's start.
    const TVector3List& from = static_cast<TCoordinateNode*>(
                                   static_cast<TIndexedFaceSetNode*>(
                                       static_cast<TShapeNode*>(first->FdChildren->Items(0))->FdGeometry->Value())
                                       ->FdCoord->Value())
                                   ->FdPoint->Items();
    const std::vector<TVector3> a(from.begin(), from.end());
    const TLongIntList& fromIndex =
        static_cast<TIndexedFaceSetNode*>(static_cast<TShapeNode*>(first->FdChildren->Items(0))->FdGeometry->Value())
            ->FdCoordIndex->Items();
    const std::vector<int32_t> index(fromIndex.begin(), fromIndex.end());
    TNodeInterpolator::TAnimationList list;
    auto* animation = new TNodeInterpolator::TAnimation();
    list.Add(animation);
    animation->KeyTimes.Add(0);
    animation->KeyTimes.Add(10);
    animation->KeyNodes.Add(first.release());
    animation->KeyNodes.Add(second.release());
    malloc_trim(0);
    const double before = ResidentMegabytes();
    NodeOwner<TX3DRootNode> baked;
    const double t = SecondsOf([&] { baked = TNodeInterpolator::BakeAnimations(list); });
    resultMb = ResidentMegabytes() - before;
    baked.reset();
    malloc_trim(0);

    const double plainBefore = ResidentMegabytes();
    std::vector<std::vector<TVector3>> points;
    std::vector<std::vector<int32_t>> indexes;
    ref.push_back(SecondsOf([&] {
      points.reserve(Between);
      indexes.reserve(Between);
      for (int frame = 1; frame <= Between; ++frame) {
        const float fraction = static_cast<float>(frame) / (Between + 1);
        std::vector<TVector3>& p = points.emplace_back(a.size());
        for (size_t i = 0; i < a.size(); ++i)
          p[i] = a[i] + (TVector3(a[i].Data[0], a[i].Data[1], static_cast<float>(i % 7)) - a[i]) * fraction;
        indexes.emplace_back(index);
      }
      benchmark::DoNotOptimize(points.data());
    }));
    plainMb = ResidentMegabytes() - plainBefore;
    points = {};
    indexes = {};
    malloc_trim(0);
    own.push_back(t);
    state.SetIterationTime(t);
  }
  ReportMedians(state, own, ref);
  state.counters["result_mb"] = resultMb;
  state.counters["plain_mb"] = plainMb;
}
BENCHMARK(BM_BakeMesh)->Name("BakeAnimations/Mesh301Frames")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
