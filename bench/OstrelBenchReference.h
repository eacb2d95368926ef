// Measuring an engine path against its reference in the same run: the two are timed
// alternately, iteration by iteration (so that a busy shared machine slows both alike), the
// engine's median is the benchmark's time, and the counters give the reference's median and
// the ratio of the medians (below 1: the engine is faster). Register such a benchmark with
// ->UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace ostrel::bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

template <class F>
double SecondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The medians of the engine's and the reference's times (seconds) as "ms", "ref_ms" and
// "ratio".
inline void ReportMedians(benchmark::State& state, const std::vector<double>& own, const std::vector<double>& ref) {
  const double o = Median(own), r = Median(ref);
  state.counters["ms"] = o * 1e3;
  state.counters["ref_ms"] = r * 1e3;
  state.counters["ratio"] = r > 0 ? o / r : 0;
}

// Runs `ours` and `reference` once per iteration, with `between` (untimed) after `ours` (to
// free what it made); reports ours, "ref_ms" and "ratio".
template <class Ours, class Between, class Reference>
void CompareWithReference(benchmark::State& state, Ours&& ours, Between&& between, Reference&& reference) {
  std::vector<double> own, ref;
  for (auto _ : state) {
    const double t = SecondsOf(ours);
    between();
    ref.push_back(SecondsOf(reference));
    own.push_back(t);
    state.SetIterationTime(t);
  }
  ReportMedians(state, own, ref);
}

// CompareWithReference with a second, fuller reference `fair` (one that writes everything
// `ours` writes), timed in the same iterations with `fairBetween` (untimed) after it; adds
// "fair_ref_ms" and "fair_ratio".
template <class Ours, class Between, class Reference, class Fair, class FairBetween>
void CompareWithReferences(benchmark::State& state, Ours&& ours, Between&& between, Reference&& reference,
                           Fair&& fair, FairBetween&& fairBetween) {
  std::vector<double> own, ref, full;
  for (auto _ : state) {
    const double t = SecondsOf(ours);
    between();
    ref.push_back(SecondsOf(reference));
    full.push_back(SecondsOf(fair));
    fairBetween();
    own.push_back(t);
    state.SetIterationTime(t);
  }
  ReportMedians(state, own, ref);
  const double o = Median(own), f = Median(full);
  state.counters["fair_ref_ms"] = f * 1e3;
  state.counters["fair_ratio"] = f > 0 ? o / f : 0;
}

// Runs `ours` and `reference` once per iteration; reports ours, "ref_ms" and "ratio".
template <class Ours, class Reference>
void CompareWithReference(benchmark::State& state, Ours&& ours, Reference&& reference) {
  CompareWithReference(state, ours, [] {}, reference);
}

}  // namespace ostrel::bench
