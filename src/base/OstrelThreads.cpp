#include "base/OstrelThreads.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>

namespace ostrel {

unsigned UsableProcessorsCount() noexcept {
  // The mask's size grows until the system's fits (machines of more than 1024 processors).
  for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
    cpu_set_t* const set = CPU_ALLOC(processors);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (rc == 0) return static_cast<unsigned>(std::max(count, 1));
    if (error != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

TThread::TThread(size_t stackSize) : FStackSize(stackSize) {}

TThread::~TThread() {
  if (FStarted && !FJoined) {
    Terminate();
    WaitFor();
  }
}

void* TThread::Body(void* argument) {
  auto* self = static_cast<TThread*>(argument);
  try {
    self->Execute();
  } catch (...) {
    self->FFatalException = std::current_exception();
  }
  self->FFinished.store(true, std::memory_order_release);
  if (self->FOwnership.exchange(ThreadEnded, std::memory_order_acq_rel) == OwnerDetached) {
    // Detached: nobody joins this thread, and the object is ours to free.
    self->FJoined = true;
    delete self;
  }
  return nullptr;
}

void TThread::Start() {
  if (FStarted) throw EThreadError("Thread already started");
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, FStackSize);
    if (rc == 0) rc = pthread_create(&FHandle, &attr, &Body, this);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) throw EThreadError("Cannot start a thread: " + SysErrorMessage(rc));
  FStarted = true;
}

void TThread::WaitFor() {
  if (!FStarted || FJoined) return;
  pthread_join(FHandle, nullptr);
  FJoined = true;
}

void TThread::Detach() {
  if (!FStarted || FJoined) {
    delete this;
    return;
  }
  // Once the exchange is done the thread may free the object at any moment: only the
  // local copy of the handle is used after it.
  const pthread_t handle = FHandle;
  if (FOwnership.exchange(OwnerDetached, std::memory_order_acq_rel) == ThreadEnded) {
    pthread_join(handle, nullptr);
    FJoined = true;
    delete this;
  } else {
    pthread_detach(handle);
  }
}

}  // namespace ostrel
