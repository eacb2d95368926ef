#include "base/OstrelThreads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "OstrelThreadsTestSupport.h"

using namespace ostrel;
using ::testing::HasSubstr;

namespace {

// Records the stack it got and runs until told to terminate (or once, when `loop` is false).
class TProbeThread : public TThread {
public:
  explicit TProbeThread(bool loop, size_t stackSize = DefaultStackSize) : TThread(stackSize), FLoop(loop) {}
  ~TProbeThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<size_t> StackSize{0};
  std::atomic<int> Rounds{0};

protected:
  void Execute() override {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      StackSize = size;
      pthread_attr_destroy(&attr);
    }
    do {
      ++Rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (FLoop && !Terminated());
  }

private:
  bool FLoop;
};

// Counts how many of its objects are alive, so that self-freeing can be observed.
std::atomic<int> GAlive{0};
class TCountedThread : public TThread {
public:
  explicit TCountedThread(std::atomic<bool>* release) : FRelease(release) { ++GAlive; }
  ~TCountedThread() override { --GAlive; }

protected:
  void Execute() override {
    while (FRelease && !FRelease->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

private:
  std::atomic<bool>* FRelease;
};

class TThrowingThread : public TThread {
protected:
  void Execute() override { throw std::runtime_error("worker failed"); }
};

bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

TEST(OstrelThreads, RunsWithTheRequestedStackUntilTerminated) {
  TProbeThread thread(true);
  EXPECT_FALSE(thread.Started());
  thread.Start();
  EXPECT_TRUE(thread.Started());
  ASSERT_TRUE(WaitUntil([&] { return thread.Rounds.load() >= 2; }));
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_GE(thread.StackSize.load(), TThread::DefaultStackSize);
  EXPECT_EQ(TThread::DefaultStackSize, 4194304u);
  thread.WaitFor();  // a second wait does nothing
  EXPECT_FALSE(thread.FatalException());
}

TEST(OstrelThreads, StartsOnceAndKeepsTheExceptionOfExecute) {
  TProbeThread once(false);
  once.Start();
  try {
    once.Start();
    ADD_FAILURE() << "a second Start must raise";
  } catch (const EThreadError& e) {
    EXPECT_STREQ(e.what(), "Thread already started");
  }
  once.WaitFor();
  EXPECT_EQ(once.Rounds.load(), 1);

  TThrowingThread failing;
  failing.Start();
  failing.WaitFor();
  ASSERT_TRUE(failing.FatalException());
  try {
    std::rethrow_exception(failing.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker failed");
  }
}

TEST(OstrelThreads, RefusedStackSizeRaises) {
  TProbeThread tiny(false, 1);  // below the system's minimum
  try {
    tiny.Start();
    ADD_FAILURE() << "a stack of 1 byte must be refused";
  } catch (const EThreadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot start a thread: "));
  }
  EXPECT_FALSE(tiny.Started());
}

// Detach frees the object whichever side comes last; LeakSanitizer and AddressSanitizer
// check that it is freed exactly once.
TEST(OstrelThreads, DetachedThreadFreesItself) {
  GAlive = 0;
  // Detached while running: the thread frees the object when Execute returns.
  std::atomic<bool> release{false};
  auto* running = new TCountedThread(&release);
  running->Start();
  running->Detach();
  EXPECT_EQ(GAlive.load(), 1);
  release = true;
  EXPECT_TRUE(WaitUntil([] { return GAlive.load() == 0; }));

  // Detached after the end (the thread may still be leaving its body).
  auto* ended = new TCountedThread(nullptr);
  ended->Start();
  ASSERT_TRUE(WaitUntil([&] { return ended->Finished(); }));
  ended->Detach();
  EXPECT_TRUE(WaitUntil([] { return GAlive.load() == 0; }));

  // Never started: freed at once.
  (new TCountedThread(nullptr))->Detach();
  EXPECT_EQ(GAlive.load(), 0);
}

}  // namespace

TEST(OstrelThreads, RunInParallelRunsEachIndexOnceTheFirstOnTheCaller) {
  for (unsigned count : {0u, 1u, 2u, 7u}) {
    std::vector<std::atomic<int>> runs(count);
    std::atomic<bool> firstOnCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    RunInParallel(count, [&](unsigned i) {
      runs[i].fetch_add(1);
      if (i == 0) firstOnCaller = std::this_thread::get_id() == caller;
    });
    for (unsigned i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "count " << count << ", index " << i;
    if (count > 0) {
      EXPECT_TRUE(firstOnCaller.load()) << count;
    }
  }
}

// The count follows the affinity mask, which `taskset` and container CPU sets narrow: a thread
// bound to one processor is told one, to two told two, and the whole mask again after.
TEST(OstrelThreads, UsableProcessorsFollowTheAffinityMask) {
  const unsigned all = UsableProcessorsCount();
  EXPECT_GE(all, 1u);
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    test::TAffinityScope narrowed(count);
    if (!narrowed.Active()) continue;
    EXPECT_EQ(UsableProcessorsCount(), static_cast<unsigned>(count));
    // Threads started meanwhile inherit the mask.
    unsigned seen = 0;
    std::thread([&] { seen = UsableProcessorsCount(); }).join();
    EXPECT_EQ(seen, static_cast<unsigned>(count));
  }
  EXPECT_EQ(UsableProcessorsCount(), all);
}
