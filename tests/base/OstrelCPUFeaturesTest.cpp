#include "base/OstrelCPUFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if OSTREL_CPU_DISPATCH
#include <immintrin.h>
#endif

using namespace ostrel;

namespace {

struct TSumBody {
  static OSTREL_KERNEL_BODY uint64_t Run(const uint32_t* values, size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += values[i];
    return sum;
  }
};

constexpr TCPUDispatchLevel EveryLevel[] = {TCPUDispatchLevel::cdlBaseline, TCPUDispatchLevel::cdlAvx2,
                                            TCPUDispatchLevel::cdlAvx512};

#if OSTREL_CPU_DISPATCH
// The sum of 16 lanes with AVX-512 F instructions and a masked load of the last `n` values.
OSTREL_TARGET_AVX512 uint64_t SumAvx512(const uint32_t* values, size_t count) {
  __m512i sum = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    sum = _mm512_add_epi64(sum, _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i))));
  const __mmask8 tail = __mmask8((1u << (count - i)) - 1);
  sum = _mm512_add_epi64(sum, _mm512_cvtepu32_epi64(_mm256_maskz_loadu_epi32(tail, values + i)));
  return uint64_t(_mm512_reduce_add_epi64(sum));
}
#endif

}  // namespace

// The level can be lowered to any level and never raised above the processor's; each level
// includes the ones below it; every form of a kernel gives the same result.
TEST(OstrelCPUFeatures, DispatchLevelAndEveryForm) {
  const TCPUDispatchLevel detected = DetectedCPUDispatchLevel();
  EXPECT_EQ(CPUDispatchLevel(), detected);
  std::vector<uint32_t> values(1003);
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i * 2654435761u);
  const uint64_t atDetected = TCPUKernel<TSumBody>::Run(values.data(), values.size());
  for (TCPUDispatchLevel level : EveryLevel) {
    SCOPED_TRACE(int(level));
    SetCPUDispatchLevel(level);
    const TCPUDispatchLevel expected = level < detected ? level : detected;
    EXPECT_EQ(CPUDispatchLevel(), expected);
    EXPECT_EQ(UseAvx2Kernels(), expected >= TCPUDispatchLevel::cdlAvx2);
    EXPECT_EQ(UseAvx512Kernels(), expected == TCPUDispatchLevel::cdlAvx512);
    EXPECT_EQ(TCPUKernel<TSumBody>::Run(values.data(), values.size()), atDetected);
  }
  SetCPUDispatchLevel(detected);
  EXPECT_EQ(CPUDispatchLevel(), detected);
}

#if OSTREL_CPU_DISPATCH
// The detection agrees with the compiler's own reading of the processor (which also asks the
// system for the register state).
TEST(OstrelCPUFeatures, DetectionAgreesWithTheCompiler) {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  const TCPUDispatchLevel expected = avx512 ? TCPUDispatchLevel::cdlAvx512
                                     : avx2 ? TCPUDispatchLevel::cdlAvx2
                                            : TCPUDispatchLevel::cdlBaseline;
  EXPECT_EQ(DetectedCPUDispatchLevel(), expected);
}

TEST(OstrelCPUFeatures, Avx512FormRunsWhereTheProcessorHasIt) {
  if (DetectedCPUDispatchLevel() < TCPUDispatchLevel::cdlAvx512) GTEST_SKIP() << "no AVX-512 on this processor";
  std::vector<uint32_t> values(1003);
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i * 2654435761u);
  for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(1003)})
    EXPECT_EQ(SumAvx512(values.data(), count), TCPUKernel<TSumBody>::Run(values.data(), count)) << count;
}
#endif
