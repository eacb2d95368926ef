// Helpers of the native window tests: log capture, the X display requirement, pumping the
// message loop and synthetic input through XTest (loaded at run time).
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/OstrelClasses.h"
#include "base/OstrelLog.h"
#include "window/OstrelWindow.h"

namespace ostrel::testing_window {

struct TLogCapture {
  TStringStream Stream;
  TLogCapture() {
    FinalizeOstrelLog();
    InitializeLog(&Stream);
  }
  ~TLogCapture() { FinalizeOstrelLog(); }
  const std::string& Text() const { return Stream.DataString(); }
};

inline bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Test processes that show windows on the same display run one at a time (ctest runs the
// cases in parallel; windows on top of each other and focus changes would mix their input).
class TDisplayLock {
public:
  TDisplayLock() {
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    for (char& c : display)
      if (c == '/' || c == ':') c = '_';
    FFd = open(("/tmp/ostrel-window-tests" + display + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
    if (FFd >= 0) flock(FFd, LOCK_EX);
  }
  ~TDisplayLock() {
    if (FFd >= 0) close(FFd);
  }
  TDisplayLock(const TDisplayLock&) = delete;
  TDisplayLock& operator=(const TDisplayLock&) = delete;

private:
  int FFd = -1;
};

// Skips without a display; otherwise holds the display for the rest of the test body.
#define OSTREL_REQUIRE_DISPLAY()                                                             \
  if (!::ostrel::testing_window::HasDisplay())                                               \
    GTEST_SKIP() << "DISPLAY is not set: native window tests need an X server (Xvfb)";       \
  ::ostrel::testing_window::TDisplayLock ostrelDisplayLock_

// Runs the loop without waiting until `done` or the timeout; returns done().
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 3.0) {
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
    Application()->ProcessMessage(false, false);
  }
  return true;
}

inline void PumpFor(double seconds) {
  PumpUntil([] { return false; }, seconds);
}

// XTest entry points, resolved from libXtst at run time.
struct TXTest {
  using TKeyFn = int (*)(void*, unsigned, int, unsigned long);
  using TButtonFn = int (*)(void*, unsigned, int, unsigned long);
  using TMotionFn = int (*)(void*, int, int, int, unsigned long);
  TKeyFn Key = nullptr;
  TButtonFn Button = nullptr;
  TMotionFn Motion = nullptr;
  TXTest() {
    void* lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return;
    Key = reinterpret_cast<TKeyFn>(dlsym(lib, "XTestFakeKeyEvent"));
    Button = reinterpret_cast<TButtonFn>(dlsym(lib, "XTestFakeButtonEvent"));
    Motion = reinterpret_cast<TMotionFn>(dlsym(lib, "XTestFakeMotionEvent"));
  }
  bool Available() const { return Key && Button && Motion; }
};

}  // namespace ostrel::testing_window
