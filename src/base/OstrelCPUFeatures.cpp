// The processor's dispatch level, detected once.
#include "base/OstrelCPUFeatures.h"

#include <atomic>

#if OSTREL_CPU_DISPATCH
#include <cpuid.h>

#include <cstdint>
#endif

namespace ostrel {

namespace {

// -1 until detected; then the level in force.
std::atomic<int> GLevel{-1};

#if OSTREL_CPU_DISPATCH
// The level of the processor and the system: an instruction set counts only when the system
// saves its registers on a context switch (XCR0, read by XGETBV once CPUID says the system
// enabled it).
TCPUDispatchLevel DetectLevel() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return TCPUDispatchLevel::cdlBaseline;
  const bool popcnt = c & bit_POPCNT, osxsave = c & bit_OSXSAVE, avx = c & bit_AVX;
  if (!popcnt || !osxsave || !avx) return TCPUDispatchLevel::cdlBaseline;
  uint32_t xcr0Low, xcr0High;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  // XMM and YMM state; then the opmask, the upper halves of ZMM0-15 and ZMM16-31.
  constexpr uint32_t YmmState = 0x6, ZmmState = 0xE0;
  if ((xcr0Low & YmmState) != YmmState) return TCPUDispatchLevel::cdlBaseline;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_AVX2)) return TCPUDispatchLevel::cdlBaseline;
  constexpr unsigned Avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
  if ((b & Avx512) != Avx512 || (xcr0Low & ZmmState) != ZmmState) return TCPUDispatchLevel::cdlAvx2;
  return TCPUDispatchLevel::cdlAvx512;
}
#endif

}  // namespace

TCPUDispatchLevel DetectedCPUDispatchLevel() {
#if OSTREL_CPU_DISPATCH
  static const TCPUDispatchLevel detected = DetectLevel();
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
