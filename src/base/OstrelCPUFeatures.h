// Processor-specific code paths, chosen in one place by one mechanism.
//
// A kernel with a faster form for a newer instruction set is compiled twice from one body: as
// it is (the x86-64 baseline, SSE2) and inside a function marked OSTREL_TARGET_AVX2. Which form
// runs is decided by CPUDispatchLevel(), detected from the processor once, at first use. Both
// forms are plain functions with a target attribute: no ifunc resolvers, so they work in the
// static library, under the sanitizers and with GCC and clang alike.
//
// Two ways to use it:
// - Auto-vectorised loops: write the loop as the static always-inline `Run` of a small class
//   and call TCPUKernel<ThatClass>::Run(arguments...).
// - Hand-written intrinsics: mark the AVX2 function OSTREL_TARGET_AVX2 (it exists only where
//   OSTREL_CPU_DISPATCH is 1) and pick it with UseAvx2Kernels().
// Both forms compute the same results bit for bit: the AVX2 form gets no FMA and no other
// reassociation (-ffp-contract=off, no fast-math), only wider registers.
#pragma once

namespace ostrel {

// The instruction sets the dispatched kernels may use, in increasing order.
enum class TCPUDispatchLevel {
  cdlBaseline,  // x86-64 (SSE2), or any other processor: the plain compiled code
  cdlAvx2       // AVX2 and POPCNT
};

// The level in force: the processor's (detected once), unless lowered by
// SetCPUDispatchLevel. Thread-safe.
TCPUDispatchLevel CPUDispatchLevel();
// The level the processor allows, whatever SetCPUDispatchLevel said.
TCPUDispatchLevel DetectedCPUDispatchLevel();
// Runs the kernels at `level` at most (never above what the processor allows), so that tests
// and benchmarks can compare the forms; DetectedCPUDispatchLevel() restores the default.
void SetCPUDispatchLevel(TCPUDispatchLevel level);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OSTREL_CPU_DISPATCH 1
#define OSTREL_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#else
#define OSTREL_CPU_DISPATCH 0
#define OSTREL_TARGET_AVX2
#endif
// The body of a dispatched kernel: inlined into each compiled form.
#define OSTREL_KERNEL_BODY inline __attribute__((always_inline))

// True when the AVX2 forms of the kernels are to run.
inline bool UseAvx2Kernels() {
#if OSTREL_CPU_DISPATCH
  return CPUDispatchLevel() == TCPUDispatchLevel::cdlAvx2;
#else
  return false;
#endif
}

// TCPUKernel<Body>::Run(args...) calls Body::Run(args...) compiled for the level in force.
// Body::Run is a static function (or function template) declared OSTREL_KERNEL_BODY.
template <class Body>
struct TCPUKernel {
  template <class... A>
  static decltype(auto) Run(A... args) {
#if OSTREL_CPU_DISPATCH
    if (UseAvx2Kernels()) return RunAvx2(args...);
#endif
    return RunBaseline(args...);
  }

private:
#if OSTREL_CPU_DISPATCH
  template <class... A>
  OSTREL_TARGET_AVX2 __attribute__((noinline)) static decltype(auto) RunAvx2(A... args) {
    return Body::Run(args...);
  }
#endif
  template <class... A>
  __attribute__((noinline)) static decltype(auto) RunBaseline(A... args) {
    return Body::Run(args...);
  }
};

}  // namespace ostrel
