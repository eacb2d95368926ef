// Helpers shared by the files tests: catching warnings and log lines, and a temporary directory.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClasses.h"
#include "base/OstrelLog.h"

namespace ostrel::files_tests {

struct TWarning {
  std::string Category, Message;
};

// Collects the warnings logged while it exists.
class TWarningCatcher {
public:
  TWarningCatcher() {
    FEvent = TWarningEvent::Make([this](const std::string& c, const std::string& m) {
      Warnings.push_back({c, m});
    });
    ApplicationProperties()->OnWarning.Add(FEvent);
  }
  ~TWarningCatcher() { ApplicationProperties()->OnWarning.Remove(FEvent); }
  std::vector<TWarning> Warnings;

private:
  TWarningEvent FEvent;
};

// Collects the log lines written while it exists (starting the log into memory when it is
// not started).
class TLogLineCatcher {
public:
  TLogLineCatcher() {
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    FEvent = TLogEvent::Make([this](const std::string& line) { Lines.push_back(line); });
    ApplicationProperties()->OnLog.Add(FEvent);
  }
  ~TLogLineCatcher() { ApplicationProperties()->OnLog.Remove(FEvent); }
  // How many lines contain `text`.
  int Count(std::string_view text) const {
    int n = 0;
    for (const std::string& line : Lines) n += line.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Lines;

private:
  TLogEvent FEvent;
};

// A fresh directory (its Name with a trailing '/') removed with everything in it at the end.
class TTempDir {
public:
  TTempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ostrelfilesXXXXXX";
    Name = std::string(mkdtemp(pattern.data())) + "/";
  }
  ~TTempDir() { std::filesystem::remove_all(Name); }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // Writes `relative` (creating its folders) and returns its full name.
  std::string File(const std::string& relative, const std::string& contents = "content", mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(Name + relative).parent_path());
    std::ofstream(Name + relative) << contents;
    chmod((Name + relative).c_str(), mode);
    return Name + relative;
  }
  std::string File(const std::string& relative, mode_t mode) const { return File(relative, "content", mode); }

  std::string Name;
};

}  // namespace ostrel::files_tests
