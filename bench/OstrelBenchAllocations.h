// The number of allocations through operator new the benchmark program has made so far (one
// relaxed increment each), for benchmarks that show how many allocations a path makes.
#pragma once

#include <cstdint>

namespace ostrel::bench {

uint64_t AllocationCount();

}  // namespace ostrel::bench
