// The heap allocations of the whole benchmark program: the global operator new counts each
// one (a relaxed increment) before it allocates with malloc.
#pragma once

#include <cstdint>

namespace ostrel::bench {

// The number of operator new calls so far.
uint64_t HeapAllocationsCount();

}  // namespace ostrel::bench
