#include "base/OstrelCPUFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace ostrel;

namespace {

struct TSumBody {
  static OSTREL_KERNEL_BODY uint64_t Run(const uint32_t* values, size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += values[i];
    return sum;
  }
};

}  // namespace

// The level can be lowered for a comparison and never raised above the processor's; both
// forms of a kernel give the same result.
TEST(OstrelCPUFeatures, DispatchLevelAndBothForms) {
  const TCPUDispatchLevel detected = DetectedCPUDispatchLevel();
  EXPECT_EQ(CPUDispatchLevel(), detected);
  std::vector<uint32_t> values(1000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i * 2654435761u);
  const uint64_t atDetected = TCPUKernel<TSumBody>::Run(values.data(), values.size());

  SetCPUDispatchLevel(TCPUDispatchLevel::cdlBaseline);
  EXPECT_EQ(CPUDispatchLevel(), TCPUDispatchLevel::cdlBaseline);
  EXPECT_FALSE(UseAvx2Kernels());
  EXPECT_EQ(TCPUKernel<TSumBody>::Run(values.data(), values.size()), atDetected);

  SetCPUDispatchLevel(TCPUDispatchLevel::cdlAvx2);
  EXPECT_EQ(CPUDispatchLevel(), detected);
  EXPECT_EQ(UseAvx2Kernels(), detected == TCPUDispatchLevel::cdlAvx2);
  SetCPUDispatchLevel(detected);
}
