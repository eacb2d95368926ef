// Reading by URL: gzip decompression against zlib's own gzread, Download of a large local
// file into memory (mapped) against memcpy, TTextReader.Readln against std::getline, and a
// large base64 data URI.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "OstrelBenchTiming.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelDynLib.h"
#include "files/OstrelDownload.h"
#include "files/OstrelGzip.h"

using namespace ostrel;

namespace {

constexpr int64_t LargeSize = 100 * 1000 * 1000;

// Text-like data that compresses about 3:1.
std::string TextLikeData(int64_t size) {
  static const char* const words[] = {"vertex ", "normal ", "0.125 ", "-1.5 ", "texture ", "face\n",
                                      "3.14159 ", "node ", "{ ", "} ", "coord ", "42 "};
  std::string s;
  s.reserve(static_cast<size_t>(size) + 16);
  uint32_t x = 1;
  while (static_cast<int64_t>(s.size()) < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 12];
    if ((x >> 8) % 5 == 0) s += std::to_string(x % 100000);
  }
  s.resize(static_cast<size_t>(size));
  return s;
}

// The benchmark's files, made once and removed at exit.
struct TBenchFiles {
  std::string Plain, Packed;
  TBenchFiles() {
    std::string dir = "/tmp/ostrel-bench-" + std::to_string(getpid());
    Plain = dir + "-plain.txt";
    Packed = dir + "-packed.gz";
    std::string data = TextLikeData(LargeSize);
    {
      TFileStream f(Plain, fmCreate);
      f.WriteBuffer(data.data(), LargeSize);
    }
    TGZFileStream gz(std::make_unique<TFileStream>(Packed, fmCreate), true);
    gz.WriteBuffer(data.data(), LargeSize);
  }
  ~TBenchFiles() {
    unlink(Plain.c_str());
    unlink(Packed.c_str());
  }
};

const TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

void BM_GzipRead(benchmark::State& state) {
  const std::string& name = Files().Packed;
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    TGZFileStream gz(std::make_unique<TFileStream>(name, fmOpenRead), false);
    int64_t total = 0, n;
    while ((n = gz.Read(buffer.data(), 65536)) > 0) total += n;
    if (total != LargeSize) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(state.iterations() * LargeSize);
}
BENCHMARK(BM_GzipRead)->Unit(benchmark::kMillisecond);

void BM_ZlibGzread(benchmark::State& state) {
  const std::string& name = Files().Packed;
  std::unique_ptr<TDynLib> z = TDynLib::Load("libz.so.1");
  auto open = z->SymbolAs<decltype(&gzopen)>("gzopen");
  auto read = z->SymbolAs<decltype(&gzread)>("gzread");
  auto close = z->SymbolAs<decltype(&gzclose)>("gzclose");
  std::vector<char> out(65536);
  for (auto _ : state) {
    gzFile f = open(name.c_str(), "rb");
    int64_t total = 0;
    int n;
    while ((n = read(f, out.data(), 65536)) > 0) total += n;
    close(f);
    if (total != LargeSize) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(state.iterations() * LargeSize);
}
BENCHMARK(BM_ZlibGzread)->Unit(benchmark::kMillisecond);

// The file is mapped, not copied: its bytes are touched (one per page), as a reader would.
void BM_DownloadLocalFileToMemory(benchmark::State& state) {
  const std::string& name = Files().Plain;
  for (auto _ : state) {
    std::unique_ptr<TStream> s = Download(name, {TStreamOption::soForceMemoryStream});
    const uint8_t* p = static_cast<TMemoryStream*>(s.get())->Memory();
    if (s->Size() != LargeSize) state.SkipWithError("wrong size");
    unsigned sum = 0;
    for (int64_t i = 0; i < LargeSize; i += 4096) sum += p[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * LargeSize);
}
BENCHMARK(BM_DownloadLocalFileToMemory)->Unit(benchmark::kMillisecond);

// memcpy of the same amount into a freshly allocated block (as the download must do).
void BM_MemcpyToFreshBlock(benchmark::State& state) {
  std::vector<char> source(static_cast<size_t>(LargeSize), 'x');
  for (auto _ : state) {
    char* dest = static_cast<char*>(std::malloc(static_cast<size_t>(LargeSize)));
    std::memcpy(dest, source.data(), static_cast<size_t>(LargeSize));
    benchmark::DoNotOptimize(dest);
    benchmark::ClobberMemory();
    std::free(dest);
  }
  state.SetBytesProcessed(state.iterations() * LargeSize);
}
BENCHMARK(BM_MemcpyToFreshBlock)->Unit(benchmark::kMillisecond);

std::string Lines(int64_t count) {
  std::string s;
  for (int64_t i = 0; i < count; ++i) s += "line " + std::to_string(i * 7919 % 100000) + " of some text\n";
  return s;
}

// TTextReader.Readln (a new string per line) and ReadlnInto (one string reused) against
// std::getline over an istringstream (one string reused), alternating in each iteration: the
// time is the reader's, the counter "ratio" its time over getline's; for Readln
// "ratio_strings" compares it with getline making the same new strings.
using bench::Seconds;

int64_t ReadlnLines(const std::string& text, bool into) {
  TStringStream stream(text);
  TTextReader reader(&stream, false);
  int64_t n = 0;
  std::string line;
  while (!reader.Eof()) {
    if (into) {
      reader.ReadlnInto(line);
      benchmark::DoNotOptimize(line.data());
    } else {
      benchmark::DoNotOptimize(reader.Readln());
    }
    ++n;
  }
  return n;
}

// `strings`: each line also copied into a new string, as Readln returns one.
int64_t GetlineLines(const std::string& text, bool strings) {
  std::istringstream stream(text);
  std::string line;
  int64_t n = 0;
  while (std::getline(stream, line)) {
    if (strings) {
      std::string copy(line);
      benchmark::DoNotOptimize(copy.data());
    } else {
      benchmark::DoNotOptimize(line.data());
    }
    ++n;
  }
  return n;
}

void ReadlnAgainstGetline(benchmark::State& state, bool into) {
  const std::string text = Lines(state.range(0));
  double ours = 0, getline = 0, getlineStrings = 0;
  for (auto _ : state) {
    int64_t n = 0, m = 0, k = 0;
    const double t = Seconds([&] { n = ReadlnLines(text, into); });
    getline += Seconds([&] { m = GetlineLines(text, false); });
    if (!into) getlineStrings += Seconds([&] { k = GetlineLines(text, true); });
    if (n != state.range(0) || m != n || (!into && k != n)) state.SkipWithError("wrong count");
    ours += t;
    state.SetIterationTime(t);
  }
  state.counters["getline_ms"] = getline * 1000 / double(state.iterations());
  state.counters["ratio"] = ours / getline;
  if (!into) state.counters["ratio_strings"] = ours / getlineStrings;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TextReaderReadln(benchmark::State& state) { ReadlnAgainstGetline(state, false); }
BENCHMARK(BM_TextReaderReadln)->Arg(250000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextReaderReadlnInto(benchmark::State& state) { ReadlnAgainstGetline(state, true); }
BENCHMARK(BM_TextReaderReadlnInto)->Arg(250000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Base64DataUri(benchmark::State& state) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string uri = "data:application/octet-stream;base64,";
  const int64_t encoded = 10 * 1000 * 1000;
  uri.reserve(uri.size() + encoded);
  for (int64_t i = 0; i < encoded; ++i) uri += alphabet[(i * 31 + i / 7) % 64];
  for (auto _ : state) {
    std::unique_ptr<TStream> s = Download(uri, {TStreamOption::soForceMemoryStream});
    if (s->Size() != encoded / 4 * 3) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(state.iterations() * encoded);
}
BENCHMARK(BM_Base64DataUri)->Unit(benchmark::kMillisecond);

}  // namespace
