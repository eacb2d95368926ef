// Counting the heap allocations of a test program: under ASan through the sanitizer's
// allocation hooks, else by replacing the global operator new. It defines the counter and the
// replacements: include it in exactly one source file of a test program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocation hooks (its own header is not installed with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#else
#include <cstdlib>
#include <new>
#endif

namespace ostrel::tests_allocations {

// The allocations counted so far, by every thread of the program (a test's own readers and
// pools allocate beside it).
inline std::atomic<uint64_t> GAllocations = 0;

#if defined(__SANITIZE_ADDRESS__)
inline void CountMalloc(const volatile void*, size_t) { GAllocations.fetch_add(1, std::memory_order_relaxed); }
inline void IgnoreFree(const volatile void*) {}
struct TInstallHooks {
  TInstallHooks() { __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree); }
};
inline TInstallHooks GInstallHooks;
#endif

}  // namespace ostrel::tests_allocations

#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t size) {
  ostrel::tests_allocations::GAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
