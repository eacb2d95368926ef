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
// Also the text and glTF readers, the same way:
// - glTF: a binary glTF of 1,000,000 triangles (a grid of 708 x 708 vertexes with positions,
//   normals, texture coordinates, tangents and colours, 32-bit indices: about 44 MB). Against
//   tinygltf's parse alone (fread of the file and LoadBinaryFromMemory: what our reader costs
//   beyond the library; "tinygltf_ratio", target at most 1.5) and against assimp's glTF import
//   (Assimp::Importer::ReadFile, no post-processing; "ratio", target at most 0.5).
// - Skin baking: a skinned grid of 100,489 vertexes, each weighted to two of 4 joints, with an
//   animation of 60 keys moving the joints: LoadGltf of the document in memory, reported per
//   baked value (key x vertex) in "ns_per_value", against a plain loop that computes the same
//   skinned positions from the same matrices ("ref_ms", "ratio").
// - OBJ: 1,000,000 triangles over a grid of 708 x 708 vertexes with texture coordinates and
//   normals (about 84 MB of text), against assimp's OBJ import and fread, as the others.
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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OstrelBenchModelLoad.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchX3DClasses.h"
#include "base/OstrelClasses.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/load/X3DLoadInternalGltf.h"
#include "x3d/load/X3DLoadInternalGltfLibrary.h"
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
// Text and glTF models

std::string GlbOf(std::string json, std::string bin) {
  while (json.size() % 4) json += ' ';
  while (bin.size() % 4) bin += '\0';
  std::string glb = "glTF";
  Put(glb, uint32_t(2));
  Put(glb, static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  Put(glb, static_cast<uint32_t>(json.size()));
  Put(glb, uint32_t(0x4E4F534A));
  glb += json;
  Put(glb, static_cast<uint32_t>(bin.size()));
  Put(glb, uint32_t(0x004E4942));
  glb += bin;
  return glb;
}

// A glTF document under construction: views and accessors over one binary buffer.
struct TDocument {
  nlohmann::json Json = {{"asset", {{"version", "2.0"}}}};
  std::string Bin;
  int Accessor(const std::string& bytes, int componentType, size_t count, const char* type) {
    while (Bin.size() % 4) Bin += '\0';
    Json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", Bin.size()}, {"byteLength", bytes.size()}});
    Bin += bytes;
    Json["accessors"].push_back({{"bufferView", Json["bufferViews"].size() - 1},
                                 {"componentType", componentType},
                                 {"count", count},
                                 {"type", type}});
    return static_cast<int>(Json["accessors"].size()) - 1;
  }
  std::string Glb() {
    Json["buffers"] = nlohmann::json::array({{{"byteLength", Bin.size()}}});
    return GlbOf(Json.dump(), Bin);
  }
};

constexpr int BigGridSide = 708;  // 708 x 708 vertexes: 2 x 707 x 707 = 999,698 triangles

template <class F>
std::string Floats(size_t count, F&& values) {
  std::string s;
  s.reserve(count * 16);
  for (size_t i = 0; i < count; ++i) values(i, s);
  return s;
}

// Triangle indices of a grid of side x side vertexes.
std::string GridIndices(int side) {
  std::string s;
  for (int y = 0; y + 1 < side; ++y)
    for (int x = 0; x + 1 < side; ++x) {
      const uint32_t a = static_cast<uint32_t>(y * side + x), b = a + 1, c = a + static_cast<uint32_t>(side), d = c + 1;
      for (uint32_t i : {a, b, d, a, d, c}) Put(s, i);
    }
  return s;
}

std::string MeshGlb() {
  TDocument doc;
  const size_t n = size_t(BigGridSide) * BigGridSide;
  const auto x = [](size_t i) { return static_cast<float>(i % BigGridSide); };
  const auto y = [](size_t i) { return static_cast<float>(i / BigGridSide); };
  nlohmann::json attributes;
  attributes["POSITION"] = doc.Accessor(
      Floats(n, [&](size_t i, std::string& s) { Put(s, x(i)); Put(s, y(i)); Put(s, std::sin(x(i) * 0.1f)); }), 5126, n,
      "VEC3");
  attributes["NORMAL"] = doc.Accessor(Floats(n, [](size_t, std::string& s) { Put(s, 0.f); Put(s, 0.f); Put(s, 1.f); }),
                                      5126, n, "VEC3");
  attributes["TEXCOORD_0"] = doc.Accessor(
      Floats(n, [&](size_t i, std::string& s) { Put(s, x(i) / BigGridSide); Put(s, y(i) / BigGridSide); }), 5126, n, "VEC2");
  attributes["TANGENT"] = doc.Accessor(
      Floats(n, [](size_t, std::string& s) { Put(s, 1.f); Put(s, 0.f); Put(s, 0.f); Put(s, 1.f); }), 5126, n, "VEC4");
  attributes["COLOR_0"] = doc.Accessor(
      Floats(n, [&](size_t i, std::string& s) { Put(s, x(i) / BigGridSide); Put(s, 0.5f); Put(s, 0.f); Put(s, 1.f); }),
      5126, n, "VEC4");
  const std::string indices = GridIndices(BigGridSide);
  const int indexAccessor = doc.Accessor(indices, 5125, indices.size() / 4, "SCALAR");
  doc.Json["materials"] = nlohmann::json::array({{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}}}}});
  doc.Json["meshes"] = nlohmann::json::array(
      {{{"primitives", {{{"attributes", attributes}, {"indices", indexAccessor}, {"material", 0}}}}}});
  doc.Json["nodes"] = nlohmann::json::array({{{"mesh", 0}}});
  doc.Json["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
  doc.Json["scene"] = 0;
  return doc.Glb();
}

std::string ObjText() {
  std::string s;
  s.reserve(80u << 20);
  char line[128];
  for (int y = 0; y < BigGridSide; ++y)
    for (int x = 0; x < BigGridSide; ++x) {
      const int n = std::snprintf(line, sizeof line, "v %d %d %.6f\n", x, y, std::sin(x * 0.1));
      s.append(line, static_cast<size_t>(n));
    }
  for (int y = 0; y < BigGridSide; ++y)
    for (int x = 0; x < BigGridSide; ++x) {
      const int n = std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(x) / BigGridSide, double(y) / BigGridSide);
      s.append(line, static_cast<size_t>(n));
    }
  for (int i = 0; i < BigGridSide * BigGridSide; ++i) s += "vn 0 0 1\n";
  for (int y = 0; y + 1 < BigGridSide; ++y)
    for (int x = 0; x + 1 < BigGridSide; ++x) {
      const int a = y * BigGridSide + x + 1, b = a + 1, c = a + BigGridSide, d = c + 1;
      const int faces[2][3] = {{a, b, d}, {a, d, c}};
      for (const auto& f : faces) {
        const int n = std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", f[0], f[0], f[0], f[1], f[1],
                                    f[1], f[2], f[2], f[2]);
        s.append(line, static_cast<size_t>(n));
      }
    }
  return s;
}

// The generated glTF and OBJ files, written once (on first use) into a directory removed at
// exit.
class TTextAndGltfFiles {
public:
  static TTextAndGltfFiles& Get() {
    static TTextAndGltfFiles files;
    return files;
  }
  std::string Glb, Obj;
  ~TTextAndGltfFiles() { std::filesystem::remove_all(FDir); }

private:
  TTextAndGltfFiles() {
    char pattern[] = "/tmp/ostrel-gltf-obj-bench-XXXXXX";
    FDir = mkdtemp(pattern);
    Glb = FDir + "/mesh.glb";
    Obj = FDir + "/mesh.obj";
    const std::string glb = MeshGlb(), obj = ObjText();
    std::ofstream(Glb, std::ios::binary).write(glb.data(), static_cast<std::streamsize>(glb.size()));
    std::ofstream(Obj, std::ios::binary).write(obj.data(), static_cast<std::streamsize>(obj.size()));
  }
  std::string FDir;
};

// The whole file in one read, as the fread floor reads it (so that the reference costs the
// library's parse and no more).
std::vector<unsigned char> FileBytes(const std::string& path) {
  std::vector<unsigned char> bytes(static_cast<size_t>(std::filesystem::file_size(path)));
  FILE* f = std::fopen(path.c_str(), "rb");
  bytes.resize(f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0);
  if (f) std::fclose(f);
  return bytes;
}

void BM_LoadGltf(benchmark::State& state) {
  const std::string& path = TTextAndGltfFiles::Get().Glb;
  CompareLoadWith(
      state, path, [&] { return LoadModelFromUrl(FileNameToUrl(path)); }, "tinygltf",
      [&] {
        const std::vector<unsigned char> bytes = FileBytes(path);
        tinygltf::TinyGLTF gltf;
        tinygltf::Model model;
        std::string error, warning;
        if (!gltf.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), static_cast<unsigned int>(bytes.size())))
          state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(model.buffers.data());
      });
}
BENCHMARK(BM_LoadGltf)->Name("LoadFormats/glTF/1M-triangles")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_LoadObj(benchmark::State& state) {
  const std::string& path = TTextAndGltfFiles::Get().Obj;
  CompareLoad(state, path, [&] { return LoadModelFromUrl(FileNameToUrl(path)); });
}
BENCHMARK(BM_LoadObj)->Name("LoadFormats/OBJ/1M-faces")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// ---------------------------------------------------------------------------------------------
// Skin baking

constexpr int SkinSide = 317;  // 100,489 vertexes
constexpr int SkinKeys = 60;
constexpr int Joints = 4;

struct TSkinData {
  std::string Glb;
  std::vector<TVector3> Points;
  std::vector<TVector4Integer> VertexJoints;
  std::vector<TVector4> Weights;
};

TSkinData SkinDocument() {
  TSkinData data;
  TDocument doc;
  const size_t n = size_t(SkinSide) * SkinSide;
  std::string positions, joints, weights;
  for (size_t i = 0; i < n; ++i) {
    const TVector3 p(static_cast<float>(i % SkinSide), static_cast<float>(i / SkinSide), 0);
    data.Points.push_back(p);
    for (float c : p.Data) Put(positions, c);
    const uint8_t j0 = static_cast<uint8_t>(i % Joints), j1 = static_cast<uint8_t>((i + 1) % Joints);
    for (uint8_t j : {j0, j1, uint8_t(0), uint8_t(0)}) Put(joints, j);
    data.VertexJoints.push_back(TVector4Integer(j0, j1, 0, 0));
    const float w = static_cast<float>(i % 10) / 10;
    for (float c : {w, 1 - w, 0.f, 0.f}) Put(weights, c);
    data.Weights.push_back(TVector4(w, 1 - w, 0, 0));
  }
  nlohmann::json attributes;
  attributes["POSITION"] = doc.Accessor(positions, 5126, n, "VEC3");
  attributes["JOINTS_0"] = doc.Accessor(joints, 5121, n, "VEC4");
  attributes["WEIGHTS_0"] = doc.Accessor(weights, 5126, n, "VEC4");
  std::string inverse;
  for (int j = 0; j < Joints; ++j)
    for (int k = 0; k < 16; ++k) Put(inverse, k % 5 == 0 ? 1.f : 0.f);
  const int inverseAccessor = doc.Accessor(inverse, 5126, Joints, "MAT4");
  std::string times, moves;
  for (int k = 0; k < SkinKeys; ++k) Put(times, static_cast<float>(k) / 30);
  for (int k = 0; k < SkinKeys; ++k)
    for (float c : {static_cast<float>(k) * 0.1f, 0.f, 0.f}) Put(moves, c);
  const int timesAccessor = doc.Accessor(times, 5126, SkinKeys, "SCALAR");
  const int movesAccessor = doc.Accessor(moves, 5126, SkinKeys, "VEC3");
  doc.Json["meshes"] = nlohmann::json::array({{{"primitives", {{{"attributes", attributes}}}}}});
  nlohmann::json nodes = nlohmann::json::array();
  nodes.push_back({{"children", {1, 2, 3, 4, 5}}});
  for (int j = 0; j < Joints; ++j) nodes.push_back(nlohmann::json::object());
  nodes.push_back({{"mesh", 0}, {"skin", 0}});
  doc.Json["nodes"] = nodes;
  doc.Json["skins"] = nlohmann::json::array({{{"skeleton", 0}, {"joints", {1, 2, 3, 4}}, {"inverseBindMatrices", inverseAccessor}}});
  nlohmann::json channels = nlohmann::json::array();
  for (int j = 0; j < Joints; ++j) channels.push_back({{"sampler", 0}, {"target", {{"node", 1 + j}, {"path", "translation"}}}});
  doc.Json["animations"] = nlohmann::json::array(
      {{{"name", "Move"}, {"samplers", {{{"input", timesAccessor}, {"output", movesAccessor}}}}, {"channels", channels}}});
  doc.Json["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
  doc.Json["scene"] = 0;
  data.Glb = doc.Glb();
  return data;
}

void BM_SkinBaking(benchmark::State& state) {
  EnsureNodeClasses();
  const TSkinData data = SkinDocument();
  std::vector<double> own, ref;
  const size_t n = data.Points.size();
  for (auto _ : state) {
    NodeOwner<TX3DRootNode> root;
    const double t = SecondsOf([&] {
      TMemoryStream stream;
      stream.WriteBuffer(data.Glb.data(), static_cast<int64_t>(data.Glb.size()));
      stream.SetPosition(0);
      root = LoadGltf(stream, "file:///bench/skin.glb");
    });
    root.reset();
    // The same positions from the same joint matrices: each joint at key k translated by k/10.
    ref.push_back(SecondsOf([&] {
      std::vector<TVector3> baked(n * SkinKeys);
      std::vector<TMatrix4> jointMatrices(Joints);
      for (int k = 0; k < SkinKeys; ++k) {
        for (int j = 0; j < Joints; ++j) {
          jointMatrices[j] = TMatrix4::Identity();
          jointMatrices[j].Data[3][0] = static_cast<float>(k) * 0.1f;
        }
        for (size_t v = 0; v < n; ++v) {
          TMatrix4 m;
          for (int i = 0; i < 4; ++i) {
            const float w = data.Weights[v].Data[i];
            if (w == 0) continue;
            const TMatrix4& jm = jointMatrices[static_cast<size_t>(data.VertexJoints[v].Data[i])];
            for (int c = 0; c < 4; ++c)
              for (int r = 0; r < 4; ++r) m.Data[c][r] += jm.Data[c][r] * w;
          }
          baked[static_cast<size_t>(k) * n + v] = m.MultPoint(data.Points[v]);
        }
      }
      benchmark::DoNotOptimize(baked.data());
    }));
    own.push_back(t);
    state.SetIterationTime(t);
  }
  ReportMedians(state, own, ref);
  state.counters["ns_per_value"] = Median(own) * 1e9 / (static_cast<double>(n) * SkinKeys);
}
BENCHMARK(BM_SkinBaking)->Name("LoadFormats/glTF/SkinBaking")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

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
