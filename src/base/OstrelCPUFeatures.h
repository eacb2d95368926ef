// Processor-specific code paths, chosen in one place by one mechanism.
//
// A kernel with a faster form for a newer instruction set is compiled twice from one body: as
// it is (the x86-64 baseline, SSE2) and inside a function marked OSTREL_TARGET_AVX2. Which form
// runs is decided by CPUDispatchLevel(), detected once, at first use (CPUID, and XGETBV for the
// registers the system saves: an instruction set counts only with its register state). The
// levels are ordered: baseline, AVX2, AVX-512; each includes the ones below it, so the AVX2
// form also runs at the AVX-512 level. Every form is a plain function with a target attribute:
// no ifunc resolvers, so they work in the static library, under the sanitizers and with GCC and
// clang alike.
//
// Two ways to use it:
// - Auto-vectorised loops: write the loop as the static always-inline `Run` of a small class
//   and call TCPUKernel<ThatClass>::Run(arguments...); it has two forms, baseline and AVX2.
// - Hand-written intrinsics: mark the function OSTREL_TARGET_AVX2 or OSTREL_TARGET_AVX512 (they
//   exist only where OSTREL_CPU_DISPATCH is 1) and pick it with UseAvx512Kernels(), then
//   UseAvx2Kernels(). A kernel without an AVX-512 form runs its AVX2 form at that level.
// Every form computes the same results bit for bit: the wider forms get no FMA (AVX-512
// includes it; -ffp-contract=off keeps the compiler from using it) and no other reassociation
// (no fast-math), only wider registers and masks.
#pragma once

namespace ostrel {

// The instruction sets the dispatched kernels may use, in increasing order.
enum class TCPUDispatchLevel {
  cdlBaseline,  // x86-64 (SSE2), or any other processor: the plain compiled code
  cdlAvx2,      // AVX2 and POPCNT
  cdlAvx512     // cdlAvx2 and AVX-512 F, BW, DQ and VL, with the system saving the ZMM and mask state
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
#define OSTREL_TARGET_AVX512 __attribute__((target("avx2,popcnt,avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define OSTREL_CPU_DISPATCH 0
#define OSTREL_TARGET_AVX2
#define OSTREL_TARGET_AVX512
#endif
// The body of a dispatched kernel: inlined into each compiled form.
#define OSTREL_KERNEL_BODY inline __attribute__((always_inline))

// True when the AVX2 forms of the kernels are to run (at the AVX2 level and above).
inline bool UseAvx2Kernels() {
#if OSTREL_CPU_DISPATCH
  return CPUDispatchLevel() >= TCPUDispatchLevel::cdlAvx2;
#else
  return false;
#endif
}

// True when the AVX-512 forms of the kernels are to run.
inline bool UseAvx512Kernels() {
#if OSTREL_CPU_DISPATCH
  return CPUDispatchLevel() == TCPUDispatchLevel::cdlAvx512;
#else
  return false;
#endif
}

// TCPUKernel<Body>::Run(args...) calls Body::Run(args...) compiled for the level in force: its
// baseline form, or its AVX2 form at the AVX2 and AVX-512 levels (a kernel that gains from
// AVX-512 gets a hand-written form). A body that declares `static constexpr bool Avx512Form =
// true` is also compiled for AVX-512, and that form runs at the AVX-512 level.
// Body::Run is a static function (or function template) declared OSTREL_KERNEL_BODY.
template <class Body>
struct TCPUKernel {
  template <class... A>
  static decltype(auto) Run(A... args) {
#if OSTREL_CPU_DISPATCH
    if constexpr (HasAvx512Form)
      if (UseAvx512Kernels()) return RunAvx512(args...);
    if (UseAvx2Kernels()) return RunAvx2(args...);
#endif
    return RunBaseline(args...);
  }

private:
  static constexpr bool HasAvx512Form = requires { requires Body::Avx512Form; };
#if OSTREL_CPU_DISPATCH
  template <class... A>
  OSTREL_TARGET_AVX2 __attribute__((noinline)) static decltype(auto) RunAvx2(A... args) {
    return Body::Run(args...);
  }
  template <class... A>
  OSTREL_TARGET_AVX512 __attribute__((noinline)) static decltype(auto) RunAvx512(A... args) {
    return Body::Run(args...);
  }
#endif
  template <class... A>
  __attribute__((noinline)) static decltype(auto) RunBaseline(A... args) {
    return Body::Run(args...);
  }
};

}  // namespace ostrel
