// Helpers shared by the scene folder's tests.
#pragma once

#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClasses.h"
#include "base/OstrelLog.h"

namespace ostrel::scene_tests {

// Collects the log lines written while it lives (starting the log into memory when needed).
struct TLogCapture {
  std::vector<std::string> Lines;
  TLogEvent Handler;
  TLogCapture() {
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    Handler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(s); });
    ApplicationProperties()->OnLog.Add(Handler);
  }
  ~TLogCapture() { ApplicationProperties()->OnLog.Remove(Handler); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  // The number of lines that contain Text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
};

}  // namespace ostrel::scene_tests
