// Entries and exits that must pair up, also when an exception leaves the code between them:
// a depth counter raised for a nested call, a busy flag, an object's open/close operations
// (change schedules, stack schedules, faked time). One guard template serves them all.
#pragma once

#include <concepts>
#include <type_traits>

namespace ostrel {

namespace detail {
template <class T, bool = std::is_class_v<T>>
struct TPairedScopeCall {
  using Type = void*;
};
template <class T>
struct TPairedScopeCall<T, true> {
  using Type = void (T::*)();
};
}  // namespace detail

// Pairs an entry with its exit for the lifetime of the guard. Three forms:
// - a counter (any integer type): one more now, one less when the guard ends;
// - a flag (bool): true now, back to the value it had before when the guard ends (so a
//   nested guard on a flag already set leaves it set);
// - an object with two member functions: `open` now, `close` when the guard ends.
// The guard cannot be copied or moved. The exit runs when the scope ends, whether normally
// or through an exception; an exit that raises while another exception is unwinding ends
// the program, so `close` operations used here must not raise then.
template <class T>
class TPairedScope {
public:
  using TMemberCall = typename detail::TPairedScopeCall<T>::Type;

  explicit TPairedScope(T& target)
    requires std::integral<T>
      : FTarget(target) {
    if constexpr (std::is_same_v<T, bool>) {
      FWasSet = FTarget;
      FTarget = true;
    } else {
      ++FTarget;
    }
  }

  TPairedScope(T& target, TMemberCall open, TMemberCall close)
    requires std::is_class_v<T>
      : FTarget(target), FClose(close) {
    (FTarget.*open)();
  }

  ~TPairedScope() noexcept(!std::is_class_v<T>) {
    if constexpr (std::is_class_v<T>) {
      (FTarget.*FClose)();
    } else if constexpr (std::is_same_v<T, bool>) {
      FTarget = FWasSet;
    } else {
      --FTarget;
    }
  }

  TPairedScope(const TPairedScope&) = delete;
  TPairedScope& operator=(const TPairedScope&) = delete;

private:
  struct TNoCall {};
  T& FTarget;
  [[no_unique_address]] std::conditional_t<std::is_class_v<T>, TMemberCall, TNoCall> FClose{};
  [[no_unique_address]] std::conditional_t<std::is_same_v<T, bool>, bool, TNoCall> FWasSet{};
};

}  // namespace ostrel
