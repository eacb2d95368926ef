// The processor's dispatch level, detected once.
#include "base/OstrelCPUFeatures.h"

#include <atomic>

namespace ostrel {

namespace {

// -1 until detected; then the level in force.
std::atomic<int> GLevel{-1};

}  // namespace

TCPUDispatchLevel DetectedCPUDispatchLevel() {
#if OSTREL_CPU_DISPATCH
  static const TCPUDispatchLevel detected = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? TCPUDispatchLevel::cdlAvx2
                                                                               : TCPUDispatchLevel::cdlBaseline;
  }();
  return detected;
#else
  return TCPUDispatchLevel::cdlBaseline;
#endif
}

TCPUDispatchLevel CPUDispatchLevel() {
  int level = GLevel.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int>(DetectedCPUDispatchLevel());
    int expected = -1;
    // A level set meanwhile by SetCPUDispatchLevel wins.
    if (!GLevel.compare_exchange_strong(expected, level, std::memory_order_relaxed)) level = expected;
  }
  return static_cast<TCPUDispatchLevel>(level);
}

void SetCPUDispatchLevel(TCPUDispatchLevel level) {
  const TCPUDispatchLevel detected = DetectedCPUDispatchLevel();
  GLevel.store(static_cast<int>(level < detected ? level : detected), std::memory_order_relaxed);
}

}  // namespace ostrel
