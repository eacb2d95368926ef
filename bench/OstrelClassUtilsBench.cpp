// Line reading through TBufferedReadStream.ReadUpto against a plain memchr scan of the same
// memory (64 MiB of text in lines of about 80 characters), the two alternating in each
// iteration: the time is ReadUpto's, the counter "ratio" ReadUpto's time over the scan's.
// ReadUpto returns a new string per line, which the bare scan does not make: "ratio_strings"
// compares it with the scan making the same strings.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "OstrelBenchTiming.h"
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

using bench::Seconds;

// The lines of the text through ReadUpto (`into`: ReadUptoInto, one string reused).
void ReadUptoLines(bool into) {
  TMemoryStream& source = LinesText();
  const TSetOfChars lineEnd{'\n'};
  source.SetPosition(0);
  TBufferedReadStream s(&source, false, TBufferedReadStream::DefaultBufferSize);
  int64_t total = 0, lines = 0;
  std::string reused;
  while (true) {
    if (into) {
      s.ReadUptoInto(lineEnd, reused);
      total += static_cast<int64_t>(reused.size());
    } else {
      std::string line = s.ReadUpto(lineEnd);
      total += static_cast<int64_t>(line.size());
    }
    if (s.ReadChar() < 0) break;
    ++lines;
  }
  benchmark::DoNotOptimize(total);
  benchmark::DoNotOptimize(lines);
}

// The same lines found with memchr; `strings`: each also copied into a new string.
void MemchrLines(bool strings) {
  TMemoryStream& source = LinesText();
  const char* p = reinterpret_cast<const char*>(source.Memory());
  const char* end = p + source.Size();
  int64_t total = 0, lines = 0;
  while (p < end) {
    const char* q = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!q) q = end;
    if (strings) {
      std::string line(p, static_cast<size_t>(q - p));
      benchmark::DoNotOptimize(line.data());
      total += static_cast<int64_t>(line.size());
    } else {
      total += q - p;
    }
    ++lines;
    p = q + 1;
  }
  benchmark::DoNotOptimize(total);
  benchmark::DoNotOptimize(lines);
}

void BM_ReadUptoLines(benchmark::State& state) {
  LinesText();  // made outside the timed parts
  double ours = 0, scan = 0, scanStrings = 0;
  for (auto _ : state) {
    const double t = Seconds([] { ReadUptoLines(false); });
    scan += Seconds([] { MemchrLines(false); });
    scanStrings += Seconds([] { MemchrLines(true); });
    ours += t;
    state.SetIterationTime(t);
  }
  state.counters["memchr_ms"] = scan * 1000 / double(state.iterations());
  state.counters["ratio"] = ours / scan;
  state.counters["ratio_strings"] = ours / scanStrings;
  state.SetBytesProcessed(state.iterations() * TextSize);
}
BENCHMARK(BM_ReadUptoLines)->UseManualTime()->Unit(benchmark::kMillisecond);

// With one string reused for every line (no allocation per line).
void BM_ReadUptoIntoLines(benchmark::State& state) {
  LinesText();  // made outside the timed parts
  double ours = 0, scan = 0;
  for (auto _ : state) {
    const double t = Seconds([] { ReadUptoLines(true); });
    scan += Seconds([] { MemchrLines(false); });
    ours += t;
    state.SetIterationTime(t);
  }
  state.counters["memchr_ms"] = scan * 1000 / double(state.iterations());
  state.counters["ratio"] = ours / scan;
  state.SetBytesProcessed(state.iterations() * TextSize);
}
BENCHMARK(BM_ReadUptoIntoLines)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
