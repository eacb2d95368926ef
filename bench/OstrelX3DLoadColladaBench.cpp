// The COLLADA reader on a generated document, and its float-array splitting.
// - "LoadCollada/Grid1MTriangles": a grid of 709 x 709 points (502,681 positions; 1,000,000 of
//   its triangles given by their positions' indexes; about 30 MB) in one <triangles> of one
//   geometry instanced by a visual scene, parsed and converted end to end from a file in the
//   page cache (LoadModelFromUrl), against assimp's COLLADA import of the same file
//   (Assimp::Importer::ReadFile, no post-processing) and a raw fread (the floor), alternately in
//   the same iterations. Counters: "ms" ours, "assimp_ms", "fread_ms", "ratio" = ours / assimp
//   (target: at most 0.5), "floor_ratio".
// - "LoadCollada/FloatArrayGrid": ReadColladaFloats over the text of the grid's 1,508,043
//   coordinates (about 13 MB, as the document writes them), against a plain loop over the same
//   text that skips the separators and reads each number with std::from_chars into a reserved
//   vector. Counters: "ms" ours, "ref_ms", "ratio" (target: at most 1.5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OstrelBenchModelLoad.h"
#include "OstrelBenchReference.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/load/X3DLoadInternalCollada.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int GridSize = 709;
constexpr int Triangles = 1000000;

// The numbers of the grid's positions, as "%.5f" with one space between.
void AppendNumber(std::string& s, double value) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.5f ", value);
  s.append(text, static_cast<size_t>(n));
}

std::string PositionsText() {
  std::string s;
  s.reserve(static_cast<size_t>(GridSize) * GridSize * 3 * 10);
  for (int y = 0; y < GridSize; ++y)
    for (int x = 0; x < GridSize; ++x) {
      AppendNumber(s, x * 0.01);
      AppendNumber(s, y * 0.01);
      AppendNumber(s, ((x * 7 + y * 13) % 100) * 0.001);
    }
  return s;
}

std::string DaeText() {
  const int points = GridSize * GridSize;
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
                  "<library_geometries><geometry id=\"grid\"><mesh>\n<source id=\"pos\"><float_array id=\"pos-a\" count=\"" +
                  std::to_string(points * 3) + "\">";
  s += PositionsText();
  s += "</float_array><technique_common><accessor source=\"#pos-a\" count=\"" + std::to_string(points) +
       "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
       "type=\"float\"/></accessor></technique_common></source>\n<vertices id=\"v\"><input semantic=\"POSITION\" "
       "source=\"#pos\"/></vertices>\n<triangles count=\"" +
       std::to_string(Triangles) + "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>";
  const auto index = [&s](int i) {
    char text[16];
    s.append(text, std::to_chars(text, text + sizeof text, i).ptr);
    s.push_back(' ');
  };
  int written = 0;
  for (int y = 0; y + 1 < GridSize && written < Triangles; ++y)
    for (int x = 0; x + 1 < GridSize && written < Triangles; ++x) {
      const int a = y * GridSize + x, b = a + 1, c = a + GridSize, d = c + 1;
      index(a), index(b), index(d);
      if (++written == Triangles) break;
      index(a), index(d), index(c);
      ++written;
    }
  s += "</p></triangles></mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id=\"VS\">"
       "<node id=\"n\"><instance_geometry url=\"#grid\"/></node></visual_scene></library_visual_scenes>\n"
       "<scene><instance_visual_scene url=\"#VS\"/></scene>\n</COLLADA>\n";
  return s;
}

class TColladaFile {
public:
  static TColladaFile& Get() {
    static TColladaFile file;
    return file;
  }
  std::string Path;
  ~TColladaFile() { std::filesystem::remove_all(FDir); }

private:
  TColladaFile() {
    char pattern[] = "/tmp/ostrel-collada-bench-XXXXXX";
    FDir = mkdtemp(pattern);
    Path = FDir + "/grid.dae";
    const std::string text = DaeText();
    std::ofstream(Path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::string FDir;
};

void BM_LoadColladaGrid(benchmark::State& state) {
  const std::string& path = TColladaFile::Get().Path;
  CompareLoad(state, path, [&] { return LoadModelFromUrl(FileNameToUrl(path)); });
}
BENCHMARK(BM_LoadColladaGrid)
    ->Name("LoadCollada/Grid1MTriangles")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

void BM_ColladaFloatArray(benchmark::State& state) {
  const std::string text = PositionsText();
  std::vector<double> ours, plain;
  const int64_t count = int64_t(GridSize) * GridSize * 3;
  CompareWithReference(
      state,
      [&] {
        ours.clear();
        ReadColladaFloats(text, count, ours);
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        plain.clear();
        plain.reserve(static_cast<size_t>(count));
        const char* p = text.data();
        const char* end = p + text.size();
        while (static_cast<int64_t>(plain.size()) < count) {
          while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
          if (p == end) break;
          double value;
          p = std::from_chars(p, end, value).ptr;
          plain.push_back(value);
        }
        benchmark::DoNotOptimize(plain.data());
      });
  if (ours.size() != plain.size()) state.SkipWithError("different counts");
  state.counters["numbers"] = static_cast<double>(ours.size());
}
BENCHMARK(BM_ColladaFloatArray)
    ->Name("LoadCollada/FloatArrayGrid")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace
