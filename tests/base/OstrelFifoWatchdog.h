// A FIFO for tests of readers that must refuse one at once, with a watchdog: should a reader
// block in open() waiting for a writer, the watchdog opens the FIFO for writing after a
// while, so that the open returns (with no data) and the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace ostrel::test_support {

class TFifoWatchdog {
public:
  // Makes the FIFO `name` (which must not exist) and starts watching it.
  explicit TFifoWatchdog(std::string name) : Name(std::move(name)) {
    if (mkfifo(Name.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + Name);
    FThread = std::thread([this] { Watch(); });
  }
  // Stops watching and removes the FIFO.
  ~TFifoWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
    unlink(Name.c_str());
  }
  TFifoWatchdog(const TFifoWatchdog&) = delete;
  TFifoWatchdog& operator=(const TFifoWatchdog&) = delete;

  const std::string Name;

private:
  void Watch() {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FWake.wait_for(lock, std::chrono::seconds(2), [this] { return FStop; })) return;
    // Opening for writing without blocking succeeds only while a reader waits in open().
    while (!FStop) {
      const int fd = open(Name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      FWake.wait_for(lock, std::chrono::milliseconds(20), [this] { return FStop; });
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

}  // namespace ostrel::test_support
