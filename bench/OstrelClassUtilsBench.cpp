// Line reading through TBufferedReadStream.ReadUpto against a plain memchr scan of the same
// memory: 64 MiB of text in lines of about 80 characters.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "base/OstrelClassUtils.h"

using namespace ostrel;

namespace {

constexpr int64_t TextSize = int64_t(64) << 20;

TMemoryStream& LinesText() {
  static TMemoryStream* stream = [] {
    std::mt19937 random(1);
    std::string text;
    text.reserve(TextSize + 128);
    while (static_cast<int64_t>(text.size()) < TextSize) {
      int length = 60 + static_cast<int>(random() % 41);  // 60..100, about 80 on average
      for (int i = 0; i < length; ++i) text += static_cast<char>(i % 7 == 6 ? ' ' : 'a' + random() % 26);
      text += '\n';
    }
    text.resize(TextSize);
    return MemoryStreamFromString(text).release();
  }();
  return *stream;
}

void BM_ReadUptoLines(benchmark::State& state) {
  TMemoryStream& source = LinesText();
  const TSetOfChars lineEnd{'\n'};
  for (auto _ : state) {
    source.SetPosition(0);
    TBufferedReadStream s(&source, false, TBufferedReadStream::DefaultBufferSize);
    int64_t total = 0, lines = 0;
    while (true) {
      std::string line = s.ReadUpto(lineEnd);
      total += static_cast<int64_t>(line.size());
      if (s.ReadChar() < 0) break;
      ++lines;
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * TextSize);
}
BENCHMARK(BM_ReadUptoLines)->Unit(benchmark::kMillisecond);

// The same, with one string reused for every line (no allocation per line).
void BM_ReadUptoIntoLines(benchmark::State& state) {
  TMemoryStream& source = LinesText();
  const TSetOfChars lineEnd{'\n'};
  std::string line;
  for (auto _ : state) {
    source.SetPosition(0);
    TBufferedReadStream s(&source, false, TBufferedReadStream::DefaultBufferSize);
    int64_t total = 0, lines = 0;
    while (true) {
      s.ReadUptoInto(lineEnd, line);
      total += static_cast<int64_t>(line.size());
      if (s.ReadChar() < 0) break;
      ++lines;
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * TextSize);
}
BENCHMARK(BM_ReadUptoIntoLines)->Unit(benchmark::kMillisecond);

void BM_ReadUptoMemchrBaseline(benchmark::State& state) {
  TMemoryStream& source = LinesText();
  for (auto _ : state) {
    const char* p = reinterpret_cast<const char*>(source.Memory());
    const char* end = p + source.Size();
    int64_t total = 0, lines = 0;
    while (p < end) {
      const char* q = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!q) q = end;
      total += q - p;
      ++lines;
      p = q + 1;
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * TextSize);
}
BENCHMARK(BM_ReadUptoMemchrBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
