// Threads of the engine's own: the class library's thread class over POSIX threads, with a
// stack size of the caller's choice (4 MiB by default; the engine's worker threads need
// more than some systems give by default, and std::thread cannot set it).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "base/OstrelSysUtils.h"

namespace ostrel {

// A thread that cannot be started.
OSTREL_DECLARE_EXCEPTION(EThreadError, Exception);

// A thread running the virtual Execute of a descendant. Created suspended: Start runs it.
// Terminate only raises a flag that Execute is expected to poll (Terminated); nothing
// stops a thread from outside. An exception leaving Execute ends the thread and is kept
// (FatalException); it never reaches the system.
//
// Ownership: the creator owns the object and frees it, or hands it over with Detach. A
// descendant whose Execute uses the descendant's own fields stops the thread in its own
// destructor (Terminate, WaitFor), because the base destructor runs after those fields are
// gone.
class TThread {
public:
  static constexpr size_t DefaultStackSize = 4194304;

  explicit TThread(size_t stackSize = DefaultStackSize);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // A thread still running is told to terminate and waited for.
  virtual ~TThread();

  // Runs Execute on a new thread with the stack size given at construction. Once only:
  // a second call raises EThreadError "Thread already started". A thread the system
  // refuses raises EThreadError "Cannot start a thread: " + the system's reason.
  void Start();
  // Sets the flag that Terminated returns; the thread goes on until Execute notices it.
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // True once Execute has returned (or left with an exception).
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }
  // Waits until Execute has returned. Does nothing when the thread never started or was
  // already waited for. Not from the thread itself.
  void WaitFor();
  // Gives the object up: it frees itself once Execute has returned (at once when it
  // already has). The caller must not touch it afterwards. A thread that never started is
  // freed at once.
  void Detach();
  // The exception that left Execute, after the thread finished; null when none did.
  std::exception_ptr FatalException() const { return FFatalException; }

protected:
  // The thread's work. Runs once, on the new thread.
  virtual void Execute() = 0;

private:
  static void* Body(void* self);

  pthread_t FHandle{};
  size_t FStackSize;
  bool FStarted = false;
  bool FJoined = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  // Who frees the object: set to ThreadEnded by the thread, to OwnerDetached by Detach;
  // whichever comes second frees it.
  enum : int { OwnerHolds, ThreadEnded, OwnerDetached };
  std::atomic<int> FOwnership{OwnerHolds};
  std::exception_ptr FFatalException;
};

// How many processors the calling thread may run on (its affinity mask, which the threads it
// starts inherit; `taskset` and container CPU sets narrow it), at least 1. Asked of the system
// at each call: size parallel work with it, never with std::thread::hardware_concurrency,
// which counts every processor of the machine.
unsigned UsableProcessorsCount() noexcept;

// Runs `run(i)` for every i in [0, count) at once and returns when all have returned: 0 on
// the calling thread, the others on threads of their own (std::jthread; the runs the system
// gives no thread for take place on the calling thread first). `run` must not raise: catch
// inside it. For short bursts of parallel work over one block (number lists, large copies);
// long-lived work belongs on a TThread.
template <class TRun>
void RunInParallel(unsigned count, TRun&& run) {
  if (count == 0) return;
  std::vector<std::jthread> threads;
  threads.reserve(count - 1);
  unsigned started = 1;
  try {
    for (; started < count; ++started) threads.emplace_back(run, started);
  } catch (const std::system_error&) {
    for (unsigned i = started; i < count; ++i) run(i);
  }
  run(0);
}

}  // namespace ostrel
