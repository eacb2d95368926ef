/*
 * Replaces the global operator new with one that counts calls; the total is never reset, so
 * measuring takes two readings.
 */
#include "OstrelBenchAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> GAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass for failure here.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

namespace ostrel::bench {

uint64_t HeapAllocationsCount() { return GAllocations.load(std::memory_order_relaxed); }

}  // namespace ostrel::bench
