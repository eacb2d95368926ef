// Helpers shared by the files tests: catching warnings, and a temporary directory.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"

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

// Runs a program (found on PATH) with an argument vector and returns its exit code, -1 when it
// could not start or did not exit.
inline int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
