// Appending to TStructList against std::vector, and number <-> text with '.' against
// std::to_chars / std::from_chars (both producing or reading the same std::string texts).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/OstrelUtils.h"

using namespace ostrel;

namespace {

// glibc serves big blocks by mmap until one is freed, then raises its threshold: free one
// big block first, so that every append benchmark meets the same allocator state whatever
// ran before it.
void SettleAllocator() {
  // 8 << 20 bytes is 8 MiB, above glibc's default mmap threshold and twice the 4 MiB that the 1 <<
  // 20 four-byte elements of the largest run take.
  void* p = std::malloc(8 << 20);
  // Letting the pointer escape keeps the compiler from removing the otherwise unused malloc and
  // free as a pair, which would leave the threshold as it was.
  benchmark::DoNotOptimize(p);
  std::free(p);
}

void BM_OstrelUtils_StructListAdd(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  SettleAllocator();
  for (auto _ : state) {
    // The list is created and destroyed inside the timed loop, so each iteration pays for growth
    // from empty and for releasing the storage, not only for the writes.
    TStructList<int32_t> list;
    for (int32_t i = 0; i < n; ++i) list.Add(i);
    // The escaped pointer and ClobberMemory together make the stored elements count as read;
    // without them the compiler could discard the writes.
    benchmark::DoNotOptimize(list.L());
    benchmark::ClobberMemory();
  }
  // Counting elements instead of lists makes items_per_second comparable across the three sizes
  // and with the other append benchmarks.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OstrelUtils_StructListAdd)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void BM_OstrelUtils_StructListAddPointer(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  SettleAllocator();
  for (auto _ : state) {
    TStructList<int32_t> list;
    // Add() without an argument returns the place of the new element. The value is written through
    // it at once, so no pointer has to stay valid across a later Add().
    for (int32_t i = 0; i < n; ++i) *list.Add() = i;
    benchmark::DoNotOptimize(list.L());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OstrelUtils_StructListAddPointer)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void BM_OstrelUtils_VectorPushBack(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  SettleAllocator();
  for (auto _ : state) {
    // There is no reserve(), so the vector also reallocates as it fills, and its growth policy is
    // part of the measured time.
    std::vector<int32_t> list;
    for (int32_t i = 0; i < n; ++i) list.push_back(i);
    benchmark::DoNotOptimize(list.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OstrelUtils_VectorPushBack)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

// Values of many magnitudes, some with 15 significant digits.
const std::vector<double>& SampleDoubles() {
  // Built on the first call and shared afterwards. The benchmarks call this before their loops, so
  // the generation is not timed.
  static const std::vector<double> values = [] {
    std::vector<double> v;
    // The xorshift steps below map zero to zero, so the state must start non-zero. A constant seed
    // gives every run the same values.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 1024; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The shift leaves 53 bits, which a double holds exactly, and the divisor is 2^53, so the
      // quotient is exact and stays below 1.
      double mantissa = static_cast<double>(x >> 11) / 9007199254740992.0;  // [0, 1)
      // The exponent cycles through -8..15: i = 3 gives 10^-5 and i = 23 gives 10^15.
      double scale = std::pow(10.0, (i % 24) - 8);
      v.push_back((i % 3 == 0 ? -mantissa : mantissa) * scale);
      // Multiples of a quarter are exact in binary: i = 5 gives 1.25, i = 10 gives 2.5. The
      // generator has already stepped, so the replacement does not shift the values that follow.
      if (i % 5 == 0) v.back() = static_cast<double>(i) / 4;  // short texts too
    }
    return v;
  }();
  return values;
}

const std::vector<std::string>& SampleTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (double v : SampleDoubles()) t.push_back(FloatToStrWithDot(v));
    return t;
  }();
  return texts;
}

std::string ToCharsText(double v, int precision) {
  // With 15 digits the longest text, sign, point and leading zeros or exponent included, is 22
  // characters, so 64 bytes suffice. A much larger precision would need a bigger buffer, as the
  // error code is not examined.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, precision);
  return std::string(buf, res.ptr);
}

void BM_OstrelUtils_FloatToStrWithDot(benchmark::State& state) {
  const auto& values = SampleDoubles();
  for (auto _ : state)
    for (double v : values) benchmark::DoNotOptimize(FloatToStrWithDot(v));
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_OstrelUtils_FloatToStrWithDot);

// The same digits: general form with 15 significant digits.
void BM_OstrelUtils_ToCharsPrecision15(benchmark::State& state) {
  const auto& values = SampleDoubles();
  for (auto _ : state)
    for (double v : values) benchmark::DoNotOptimize(ToCharsText(v, 15));
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_OstrelUtils_ToCharsPrecision15);

// Shortest round-trip form (fewer digits; the lower bound of what to_chars can do).
void BM_OstrelUtils_ToCharsShortest(benchmark::State& state) {
  const auto& values = SampleDoubles();
  for (auto _ : state)
    for (double v : values) {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof(buf), v);
      // to_chars writes no terminator, so res.ptr marks the end. Building the string keeps its
      // cost in the figure, as in the other formatting benchmarks.
      benchmark::DoNotOptimize(std::string(buf, res.ptr));
    }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_OstrelUtils_ToCharsShortest);

void BM_OstrelUtils_StrToFloatWithDot(benchmark::State& state) {
  const auto& texts = SampleTexts();
  for (auto _ : state)
    for (const std::string& t : texts) benchmark::DoNotOptimize(StrToFloatWithDot(t));
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_OstrelUtils_StrToFloatWithDot);

void BM_OstrelUtils_TryStrToFloatWithDotSingle(benchmark::State& state) {
  const auto& texts = SampleTexts();
  for (auto _ : state)
    for (const std::string& t : texts) {
      float f = 0;
      // Both the success flag and the parsed value are kept alive, so neither half of the call's
      // work can be optimized away.
      benchmark::DoNotOptimize(TryStrToFloatWithDot(t, f));
      benchmark::DoNotOptimize(f);
    }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_OstrelUtils_TryStrToFloatWithDotSingle);

void BM_OstrelUtils_FromChars(benchmark::State& state) {
  const auto& texts = SampleTexts();
  for (auto _ : state)
    for (const std::string& t : texts) {
      double v = 0;
      // from_chars takes a pointer range and accepts neither leading spaces nor a plus sign. On a
      // failed parse v would keep its 0, and the benchmark would not report it.
      std::from_chars(t.data(), t.data() + t.size(), v);
      benchmark::DoNotOptimize(v);
    }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_OstrelUtils_FromChars);

const std::vector<int64_t>& SampleInts() {
  static const std::vector<int64_t> values = [] {
    std::vector<int64_t> v;
    int64_t x = 1;
    for (int i = 0; i < 1024; ++i) {
      x = x * 6364136223846793005LL + 1442695040888963407LL;
      // The growing shift spreads the lengths: a shift of 0 keeps the full 64-bit range, while 59
      // leaves only -16..15. Even indexes are also negated.
      v.push_back((x >> (i % 60)) * (i % 2 ? 1 : -1));
    }
    return v;
  }();
  return values;
}

void BM_OstrelUtils_IntToStr(benchmark::State& state) {
  const auto& values = SampleInts();
  for (auto _ : state)
    for (int64_t v : values) benchmark::DoNotOptimize(IntToStr(v));
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_OstrelUtils_IntToStr);

void BM_OstrelUtils_ToCharsInt(benchmark::State& state) {
  const auto& values = SampleInts();
  for (auto _ : state)
    for (int64_t v : values) {
      // The longest int64_t text has 20 characters, the minus sign included, so the conversion
      // cannot run out of room.
      char buf[32];
      auto res = std::to_chars(buf, buf + sizeof(buf), v);
      benchmark::DoNotOptimize(std::string(buf, res.ptr));
    }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_OstrelUtils_ToCharsInt);

void BM_OstrelUtils_StrToInt64(benchmark::State& state) {
  // The texts are prepared ahead of the loop, so only the parsing is timed.
  std::vector<std::string> texts;
  for (int64_t v : SampleInts()) texts.push_back(IntToStr(v));
  for (auto _ : state)
    for (const std::string& t : texts) benchmark::DoNotOptimize(StrToInt64(t));
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_OstrelUtils_StrToInt64);

void BM_OstrelUtils_FromCharsInt(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int64_t v : SampleInts()) texts.push_back(IntToStr(v));
  for (auto _ : state)
    for (const std::string& t : texts) {
      int64_t v = 0;
      std::from_chars(t.data(), t.data() + t.size(), v);
      benchmark::DoNotOptimize(v);
    }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_OstrelUtils_FromCharsInt);

}  // namespace
