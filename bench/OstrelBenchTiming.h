// Timing for the benchmarks that run the engine and its reference alternately in each
// iteration and report the ratio of their times.
#pragma once

#include <chrono>

namespace ostrel::bench {

// Seconds that f() takes.
template <class F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ostrel::bench
