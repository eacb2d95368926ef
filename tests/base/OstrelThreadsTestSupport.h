// Test helpers for code that sizes its threads by the processors it may use.
#pragma once

#include <sched.h>

#include <gtest/gtest.h>

namespace ostrel::test {

// Narrows the calling thread's affinity mask (which the threads it starts inherit) to the
// first `count` processors of its mask for the scope's life, then restores the mask.
// Active() is false when the thread may use fewer than `count` processors, or the mask
// cannot be set: the caller then skips what it meant to test.
class TAffinityScope {
public:
  explicit TAffinityScope(int count) {
    CPU_ZERO(&FSaved);
    if (sched_getaffinity(0, sizeof(FSaved), &FSaved) != 0 || CPU_COUNT(&FSaved) < count) return;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &FSaved)) {
        CPU_SET(cpu, &narrowed);
        ++taken;
      }
    FActive = sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
  }
  ~TAffinityScope() {
    if (FActive) {
      EXPECT_EQ(sched_setaffinity(0, sizeof(FSaved), &FSaved), 0);
    }
  }
  TAffinityScope(const TAffinityScope&) = delete;
  TAffinityScope& operator=(const TAffinityScope&) = delete;

  bool Active() const { return FActive; }

private:
  cpu_set_t FSaved;
  bool FActive = false;
};

}  // namespace ostrel::test
