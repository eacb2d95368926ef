// FindFiles over a generated tree of 100,000 files, against the system's `find` reading the
// same tree (run through popen, its output read and counted like FindFiles' matches).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/OstrelFindFiles.h"

using namespace ostrel;

namespace {

// 10 directories of 10 subdirectories of 1000 files each, made on first use and removed at
// exit.
class TTree {
public:
  static const TTree& Get() {
    static TTree tree;
    return tree;
  }
  ~TTree() { std::filesystem::remove_all(Root); }
  std::string Root;
  static constexpr int Files = 100000;

private:
  TTree() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/findbenchXXXXXX";
    Root = std::string(mkdtemp(pattern.data())) + "/";
    for (int a = 0; a < 10; ++a)
      for (int b = 0; b < 10; ++b) {
        std::string dir = Root + "d" + std::to_string(a) + "/s" + std::to_string(b) + "/";
        std::filesystem::create_directories(dir);
        for (int f = 0; f < 1000; ++f)
          std::ofstream(dir + "file" + std::to_string(f) + (f % 2 ? ".png" : ".txt")) << "x";
      }
  }
};

void CountMatch(const TFileInfo& info, void* data, bool&) {
  *static_cast<int64_t*>(data) += info.Size;
}

void BM_FindFilesRecursive(benchmark::State& state) {
  const TTree& tree = TTree::Get();
  for (auto _ : state) {
    int64_t bytes = 0;
    int64_t n = FindFiles(tree.Root, "*", false, CountMatch, &bytes, {TFindFilesOption::foRecursive});
    if (n != TTree::Files || bytes != TTree::Files) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * TTree::Files);
}
BENCHMARK(BM_FindFilesRecursive)->Unit(benchmark::kMillisecond);

void BM_FindFilesRecursiveMask(benchmark::State& state) {
  const TTree& tree = TTree::Get();
  for (auto _ : state) {
    int64_t bytes = 0;
    int64_t n = FindFiles(tree.Root, "*.png", false, CountMatch, &bytes,
                          {TFindFilesOption::foRecursive});
    if (n != TTree::Files / 2) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FindFilesRecursiveMask)->Unit(benchmark::kMillisecond);

// Runs `find` with the given arguments and counts its output lines.
void RunFind(benchmark::State& state, const std::string& args, int64_t expected) {
  const TTree& tree = TTree::Get();
  std::string command = "find " + tree.Root + " " + args;
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
      state.SkipWithError("popen failed");
      return;
    }
    char buffer[65536];
    int64_t lines = 0;
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
      for (size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    pclose(p);
    if (lines != expected) state.SkipWithError("wrong count");
  }
}

// Names only (find needs no stat for -type f).
void BM_FindCommand(benchmark::State& state) { RunFind(state, "-type f", TTree::Files); }
BENCHMARK(BM_FindCommand)->Unit(benchmark::kMillisecond);

// With each file's size, as FindFiles reports it.
void BM_FindCommandWithSize(benchmark::State& state) {
  RunFind(state, "-type f -printf '%s %p\\n'", TTree::Files);
}
BENCHMARK(BM_FindCommandWithSize)->Unit(benchmark::kMillisecond);

void BM_FindCommandMask(benchmark::State& state) {
  RunFind(state, "-type f -name '*.png' -printf '%s %p\\n'", TTree::Files / 2);
}
BENCHMARK(BM_FindCommandMask)->Unit(benchmark::kMillisecond);

}  // namespace
