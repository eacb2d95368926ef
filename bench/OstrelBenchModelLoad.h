// What the model-reader benchmarks share: a raw read of a whole file (the
// floor), and one model file loaded by the engine, by assimp and by fread, alternately.
#pragma once

#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "OstrelBenchReference.h"
#include "OstrelBenchX3DClasses.h"

namespace ostrel::bench {

// Reads the whole file into memory; returns the bytes read.
inline size_t FreadWhole(const std::string& path) {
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

// Ours, assimp (Assimp::Importer::ReadFile, no post-processing) and fread on `path`,
// alternately, and `extra` when `extraName` is given; `ours` returns what it made (freed
// untimed). Counters: "ms" ours, "assimp_ms", "fread_ms", "ratio" = ours / assimp,
// "floor_ratio" = ours / fread, "file_mb", and "NAME_ms" with "NAME_ratio" = ours / extra.
template <class Ours, class Extra>
void CompareLoadWith(benchmark::State& state, const std::string& path, Ours&& ours, const char* extraName,
                     Extra&& extra) {
  EnsureNodeClasses();
  std::vector<double> own, assimp, floor, more;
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
    if (extraName) more.push_back(SecondsOf(extra));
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
  if (extraName) {
    const double m = Median(more);
    state.counters[std::string(extraName) + "_ms"] = m * 1e3;
    state.counters[std::string(extraName) + "_ratio"] = m > 0 ? o / m : 0;
  }
}

template <class Ours>
void CompareLoad(benchmark::State& state, const std::string& path, Ours&& ours) {
  CompareLoadWith(state, path, ours, nullptr, [] {});
}

}  // namespace ostrel::bench
