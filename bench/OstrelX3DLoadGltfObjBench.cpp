// The glTF and Wavefront OBJ readers on generated files, end to end from a file in the page
// cache (LoadModelFromUrl), timed alternately with their references in the same iterations:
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
//   normals (about 75 MB of text), against assimp's OBJ import ("ratio", target at most 0.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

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

#include "OstrelBenchReference.h"
#include "base/OstrelClasses.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/load/X3DLoadInternalGltf.h"
#include "x3d/load/X3DLoadInternalGltfLibrary.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// Called first by each benchmark, because several of them can run in one process. The count check
// keeps the node classes from being set up twice, and the separate lookup adds the node field
// classes only when "MFNode" is still unknown.
void EnsureNodeClasses() {
  if (NodesManager().RegisteredCount() == 0) InitializeX3DNodeClasses();
  if (!X3DFieldsManager().X3DTypeToClass("MFNode"))
    X3DFieldsManager().RegisterClasses({&TSFNode::StaticClass(), &TMFNode::StaticClass()});
}

// Appends the raw bytes of value in the byte order of the host, which suits glTF only on a
// little-endian machine. The argument's type alone decides how many bytes are written, which is
// why callers spell out casts and suffixes: 0.f writes four bytes, a double 0.0 would write eight.
template <class T>
void Put(std::string& s, T value) {
  s.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Packs both parts into one binary glTF: a 12-byte header, then two chunks with 8-byte headers.
// The parts are taken by value because they are padded in place to multiples of 4, the JSON with
// spaces so that it still parses and the binary data with zeros. Padding comes first because all
// the lengths written below include it: 5 bytes of JSON and 6 of data become 8 and 8, for a total
// of 12 + 8 + 8 + 8 + 8 = 44.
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
  // Adds bytes as a view of its own with one accessor over it, and returns the accessor's index
  // for use in the JSON. The count is in elements, not components: a VEC3 accessor of n points
  // holds 3n floats.
  int Accessor(const std::string& bytes, int componentType, size_t count, const char* type) {
    while (Bin.size() % 4) Bin += '\0';
    // The offset is read before the bytes are appended and after the padding, so each view starts
    // on a multiple of 4. With 6 bytes already in Bin, the next view starts at 8.
    Json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", Bin.size()}, {"byteLength", bytes.size()}});
    Bin += bytes;
    Json["accessors"].push_back({{"bufferView", Json["bufferViews"].size() - 1},
                                 {"componentType", componentType},
                                 {"count", count},
                                 {"type", type}});
    return static_cast<int>(Json["accessors"].size()) - 1;
  }
  // Call this after the last Accessor call, since the buffer's length is only final then. The
  // buffer has no URI, which in glTF makes it refer to the binary chunk of the same file.
  std::string Glb() {
    Json["buffers"] = nlohmann::json::array({{{"byteLength", Bin.size()}}});
    return GlbOf(Json.dump(), Bin);
  }
};

constexpr int GridSide = 708;  // 708 x 708 vertexes: 2 x 707 x 707 = 999,698 triangles

// Calls values(i, s) for each element, which appends that element's components to s itself. The 16
// bytes reserved per element fit four floats, the widest element used here, so s does not grow
// while it is filled.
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
      // Corners of one grid cell: a and b in row y, c and d below them in the next row. For side
      // 708 the first cell has a = 0, b = 1, c = 708, d = 709 and gives the triangles 0 1 709 and
      // 0 709 708, which share the diagonal a-d and wind the same way. The loops stop one short of
      // side because the last row and column start no cell.
      const uint32_t a = static_cast<uint32_t>(y * side + x), b = a + 1, c = a + static_cast<uint32_t>(side), d = c + 1;
      for (uint32_t i : {a, b, d, a, d, c}) Put(s, i);
    }
  return s;
}

std::string MeshGlb() {
  TDocument doc;
  const size_t n = size_t(GridSide) * GridSide;
  // Column and row of vertex i, in the row-by-row numbering that GridIndices assumes: vertex 709
  // is at x = 1, y = 1. The row needs the integer division to happen before the cast.
  const auto x = [](size_t i) { return static_cast<float>(i % GridSide); };
  const auto y = [](size_t i) { return static_cast<float>(i / GridSide); };
  nlohmann::json attributes;
  attributes["POSITION"] = doc.Accessor(
      Floats(n, [&](size_t i, std::string& s) { Put(s, x(i)); Put(s, y(i)); Put(s, std::sin(x(i) * 0.1f)); }), 5126, n,
      "VEC3");
  attributes["NORMAL"] = doc.Accessor(Floats(n, [](size_t, std::string& s) { Put(s, 0.f); Put(s, 0.f); Put(s, 1.f); }),
                                      5126, n, "VEC3");
  attributes["TEXCOORD_0"] = doc.Accessor(
      Floats(n, [&](size_t i, std::string& s) { Put(s, x(i) / GridSide); Put(s, y(i) / GridSide); }), 5126, n, "VEC2");
  attributes["TANGENT"] = doc.Accessor(
      Floats(n, [](size_t, std::string& s) { Put(s, 1.f); Put(s, 0.f); Put(s, 0.f); Put(s, 1.f); }), 5126, n, "VEC4");
  attributes["COLOR_0"] = doc.Accessor(
      Floats(n, [&](size_t i, std::string& s) { Put(s, x(i) / GridSide); Put(s, 0.5f); Put(s, 0.f); Put(s, 1.f); }),
      5126, n, "VEC4");
  const std::string indices = GridIndices(GridSide);
  // Each index takes four bytes, so the count is 707 x 707 x 6 = 2,999,094.
  const int indexAccessor = doc.Accessor(indices, 5125, indices.size() / 4, "SCALAR");
  doc.Json["materials"] = nlohmann::json::array({{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}}}}});
  doc.Json["meshes"] = nlohmann::json::array(
      {{{"primitives", {{{"attributes", attributes}, {"indices", indexAccessor}, {"material", 0}}}}}});
  doc.Json["nodes"] = nlohmann::json::array({{{"mesh", 0}}});
  doc.Json["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
  doc.Json["scene"] = 0;
  return doc.Glb();
}

// Writes the same grid shape as text, in the order positions, texture coordinates, normals, faces.
// Each vertex gets its own line in all three lists, even though the normals are equal, so one
// number can serve as all three indices of a face corner.
std::string ObjText() {
  std::string s;
  s.reserve(80u << 20);
  char line[128];
  for (int y = 0; y < GridSide; ++y)
    for (int x = 0; x < GridSide; ++x) {
      const int n = std::snprintf(line, sizeof line, "v %d %d %.6f\n", x, y, std::sin(x * 0.1));
      s.append(line, static_cast<size_t>(n));
    }
  for (int y = 0; y < GridSide; ++y)
    for (int x = 0; x < GridSide; ++x) {
      const int n = std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(x) / GridSide, double(y) / GridSide);
      s.append(line, static_cast<size_t>(n));
    }
  for (int i = 0; i < GridSide * GridSide; ++i) s += "vn 0 0 1\n";
  for (int y = 0; y + 1 < GridSide; ++y)
    for (int x = 0; x + 1 < GridSide; ++x) {
      // OBJ counts from 1, hence the + 1 that GridIndices does not have. The first cell gives a =
      // 1, b = 2, c = 709, d = 710.
      const int a = y * GridSide + x + 1, b = a + 1, c = a + GridSide, d = c + 1;
      const int faces[2][3] = {{a, b, d}, {a, d, c}};
      for (const auto& f : faces) {
        // The largest index, 501,264, has six digits, so a face line stays well under the 128
        // bytes of the buffer and n is the length really written.
        const int n = std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", f[0], f[0], f[0], f[1], f[1],
                                    f[1], f[2], f[2], f[2]);
        s.append(line, static_cast<size_t>(n));
      }
    }
  return s;
}

// The generated files, written once into a directory removed at exit.
class TFiles {
public:
  // The files are generated on the first call and shared by later ones. Both are written even if
  // just one benchmark is selected. The benchmarks call this before their loops, so the generation
  // is never timed.
  static TFiles& Get() {
    static TFiles files;
    return files;
  }
  std::string Glb, Obj;
  ~TFiles() { std::filesystem::remove_all(FDir); }

private:
  TFiles() {
    // This has to be a writable array, because mkdtemp replaces the X characters in place. FDir
    // must be set before the Write calls, which build their paths from it.
    char pattern[] = "/tmp/ostrel-gltf-obj-bench-XXXXXX";
    FDir = mkdtemp(pattern);
    Glb = Write("mesh.glb", MeshGlb());
    Obj = Write("mesh.obj", ObjText());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = FDir + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string FDir;
};

// Gets the size by seeking to the end, then reads everything in one call. A short read returns an
// empty vector instead of a partly filled one.
std::vector<unsigned char> FreadWhole(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<unsigned char> buffer(static_cast<size_t>(size));
  if (std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) buffer.clear();
  std::fclose(f);
  return buffer;
}

// Times one import by assimp. The importer owns the scene and lives inside the timed lambda, so
// releasing the scene counts towards the result. The error text also belongs to the importer and
// must be read before it goes away.
double AssimpSeconds(benchmark::State& state, const std::string& path) {
  return SecondsOf([&] {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) state.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene);
  });
}

void BM_LoadGltf(benchmark::State& state) {
  EnsureNodeClasses();
  const std::string& path = TFiles::Get().Glb;
  std::vector<double> own, library, assimp;
  for (auto _ : state) {
    NodeOwner<TX3DRootNode> root;
    const double t = SecondsOf([&] { root = LoadModelFromUrl(FileNameToUrl(path)); });
    // Frees our model outside the timed section and before the references run, so they do not run
    // with it still in memory.
    root.reset();
    library.push_back(SecondsOf([&] {
      const std::vector<unsigned char> bytes = FreadWhole(path);
      tinygltf::TinyGLTF gltf;
      tinygltf::Model model;
      std::string error, warning;
      if (!gltf.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), static_cast<unsigned int>(bytes.size())))
        state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(model.buffers.data());
    }));
    assimp.push_back(AssimpSeconds(state, path));
    own.push_back(t);
    // Only our own time is reported as the iteration's time; the reference times reach the output
    // through the counters below.
    state.SetIterationTime(t);
  }
  const double o = Median(own), l = Median(library), a = Median(assimp);
  state.counters["ms"] = o * 1e3;
  state.counters["tinygltf_ms"] = l * 1e3;
  state.counters["assimp_ms"] = a * 1e3;
  // A zero median reports a ratio of 0 instead of dividing by zero.
  state.counters["tinygltf_ratio"] = l > 0 ? o / l : 0;
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}
// Manual time is needed because each iteration also runs the references, which the library's own
// clock would include. The fixed iteration count sets how many samples go into each median.
BENCHMARK(BM_LoadGltf)->Name("LoadFormats/glTF/1M-triangles")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Follows the same scheme as BM_LoadGltf, with assimp as the single reference.
void BM_LoadObj(benchmark::State& state) {
  EnsureNodeClasses();
  const std::string& path = TFiles::Get().Obj;
  std::vector<double> own, assimp;
  for (auto _ : state) {
    NodeOwner<TX3DRootNode> root;
    const double t = SecondsOf([&] { root = LoadModelFromUrl(FileNameToUrl(path)); });
    root.reset();
    assimp.push_back(AssimpSeconds(state, path));
    own.push_back(t);
    state.SetIterationTime(t);
  }
  const double o = Median(own), a = Median(assimp);
  state.counters["ms"] = o * 1e3;
  state.counters["assimp_ms"] = a * 1e3;
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_LoadObj)->Name("LoadFormats/OBJ/1M-faces")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// ---------------------------------------------------------------------------------------------
// Skin baking

constexpr int SkinSide = 317;  // 100,489 vertexes
constexpr int SkinKeys = 60;
// The node, child and joint lists in SkinDocument are written out for 4 joints, so they must
// change together with this value.
constexpr int Joints = 4;

// The same skin in two forms: the file our loader reads, and plain arrays for the reference loop.
// Index v means the same vertex in all three arrays.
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
    // Two neighbouring joints, wrapping round: vertex 7 gets joints 3 and 0, with weights 0.7 and
    // 0.3. The joints are written as single bytes, four per vertex, and the two spare slots name
    // joint 0 with weight 0.
    const uint8_t j0 = static_cast<uint8_t>(i % Joints), j1 = static_cast<uint8_t>((i + 1) % Joints);
    for (uint8_t j : {j0, j1, uint8_t(0), uint8_t(0)}) Put(joints, j);
    data.VertexJoints.push_back(TVector4Integer(j0, j1, 0, 0));
    // The two weights add up to 1. When i is a multiple of 10, w is 0 and the second joint carries
    // the vertex alone.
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
  // Keys are 1/30 second apart, so the last one is at 59/30, about 1.97 seconds.
  for (int k = 0; k < SkinKeys; ++k) Put(times, static_cast<float>(k) / 30);
  for (int k = 0; k < SkinKeys; ++k)
    for (float c : {static_cast<float>(k) * 0.1f, 0.f, 0.f}) Put(moves, c);
  const int timesAccessor = doc.Accessor(times, 5126, SkinKeys, "SCALAR");
  const int movesAccessor = doc.Accessor(moves, 5126, SkinKeys, "VEC3");
  doc.Json["meshes"] = nlohmann::json::array({{{"primitives", {{{"attributes", attributes}}}}}});
  nlohmann::json nodes = nlohmann::json::array();
  // Node 0 is the root, nodes 1 to 4 are the joints and node 5 carries the skinned mesh. These
  // indices follow from the order of the push_back calls, and the skin and the animation channels
  // refer to them.
  nodes.push_back({{"children", {1, 2, 3, 4, 5}}});
  for (int j = 0; j < Joints; ++j) nodes.push_back(nlohmann::json::object());
  nodes.push_back({{"mesh", 0}, {"skin", 0}});
  doc.Json["nodes"] = nodes;
  doc.Json["skins"] = nlohmann::json::array({{{"skeleton", 0}, {"joints", {1, 2, 3, 4}}, {"inverseBindMatrices", inverseAccessor}}});
  nlohmann::json channels = nlohmann::json::array();
  // All joints share one sampler and so move alike. As the weights add up to 1, key k simply
  // shifts each vertex by 0.1 x k along x: key 30 moves it by 3.
  for (int j = 0; j < Joints; ++j) channels.push_back({{"sampler", 0}, {"target", {{"node", 1 + j}, {"path", "translation"}}}});
  doc.Json["animations"] = nlohmann::json::array(
      {{{"name", "Move"}, {"samplers", {{{"input", timesAccessor}, {"output", movesAccessor}}}}, {"channels", channels}}});
  doc.Json["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
  doc.Json["scene"] = 0;
  data.Glb = doc.Glb();
  return data;
}

// Builds the document once, outside the timing, then alternates loading it with the reference
// loop. The timed part includes copying the document into the stream as well as the load itself.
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
      // Rewinds the stream so that LoadGltf reads from the first byte.
      stream.SetPosition(0);
      root = LoadGltf(stream, "file:///bench/skin.glb");
    });
    root.reset();
    // The same positions from the same joint matrices: each joint at key k translated by k/10.
    ref.push_back(SecondsOf([&] {
      // One position per key and vertex, 6,029,340 in all, allocated inside the timed part of the
      // reference.
      std::vector<TVector3> baked(n * SkinKeys);
      std::vector<TMatrix4> jointMatrices(Joints);
      for (int k = 0; k < SkinKeys; ++k) {
        for (int j = 0; j < Joints; ++j) {
          jointMatrices[j] = TMatrix4::Identity();
          // Data is indexed by column, then row, so this sets the x translation. It must use the
          // same step as the moves written in SkinDocument, or the two sides would compute
          // different positions.
          jointMatrices[j].Data[3][0] = static_cast<float>(k) * 0.1f;
        }
        for (size_t v = 0; v < n; ++v) {
          // Collects the weighted sum of the joint matrices, so it has to start with all entries
          // zero; starting from the identity would add an extra unweighted matrix.
          TMatrix4 m;
          for (int i = 0; i < 4; ++i) {
            const float w = data.Weights[v].Data[i];
            // Skips the two spare slots of each vertex, and the first slot too where its weight is
            // 0, so at most two matrices are added.
            if (w == 0) continue;
            const TMatrix4& jm = jointMatrices[static_cast<size_t>(data.VertexJoints[v].Data[i])];
            for (int c = 0; c < 4; ++c)
              for (int r = 0; r < 4; ++r) m.Data[c][r] += jm.Data[c][r] * w;
          }
          // Positions are stored key by key: vertex 5 at key 2 goes to 2 x 100,489 + 5 = 200,983.
          baked[static_cast<size_t>(k) * n + v] = m.MultPoint(data.Points[v]);
        }
      }
      benchmark::DoNotOptimize(baked.data());
    }));
    own.push_back(t);
    state.SetIterationTime(t);
  }
  ReportMedians(state, own, ref);
  // Converts the median from seconds to nanoseconds per key and vertex: a load of 0.06 s would
  // give about 10.
  state.counters["ns_per_value"] = Median(own) * 1e9 / (static_cast<double>(n) * SkinKeys);
}
BENCHMARK(BM_SkinBaking)->Name("LoadFormats/glTF/SkinBaking")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
