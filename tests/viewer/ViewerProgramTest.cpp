// The built executable: version, help and bad options.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TRun {
  int Code = -1;
  std::string Output;
};

// Runs the viewer with `arguments` (shell words), standard error folded into the output,
// with a fresh configuration directory and no display unless `withDisplay`.
TRun RunViewer(const std::string& arguments, const std::string& configDir, bool withDisplay = false) {
  const std::string command = std::string(withDisplay ? "env" : "env -u DISPLAY") + " XDG_CONFIG_HOME='" + configDir + "' '" OSTREL_VIEWER_EXE "' " +
                              arguments + " 2>&1 </dev/null";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.Output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ViewerProgram : public testing::Test {
protected:
  void SetUp() override {
    Config = std::filesystem::temp_directory_path() / ("viewer-config-" + std::to_string(getpid()));
    std::filesystem::remove_all(Config);
    std::filesystem::create_directories(Config);
  }
  void TearDown() override { std::filesystem::remove_all(Config); }
  bool ConfigEmpty() const { return std::filesystem::is_empty(Config); }
  std::filesystem::path Config;
};

TEST_F(ViewerProgram, VersionAndHelpExitCleanlyWithoutALog) {
  TRun r = RunViewer("-v", Config);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output, "2.0.0\n");
  r = RunViewer("some.png --version", Config);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output, "2.0.0\n");
  r = RunViewer("-h", Config);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output.rfind("ostrel-view-image: simple image viewer. Allows browsing images list,\r\n", 0), 0u);
  for (const char* part : {"  ostrel-view-image *.png *.bmp", "  -v / --version        Print the version number and exit.\r\n",
                           "--geometry", "By default, window size will be the same as of the first loaded image.\r\n",
                           "ostrel-view-image version 2.0.0."})
    EXPECT_NE(r.Output.find(part), std::string::npos) << part;
  EXPECT_TRUE(ConfigEmpty());
}

TEST_F(ViewerProgram, BadOptionsEndWithAMessageAndCode1) {
  for (const char* args : {"--bogus", "-x", "--help=yes", "--geometry 10qx"}) {
    const TRun r = RunViewer(args, Config);
    EXPECT_EQ(r.Code, 1) << args << ": " << r.Output;
    EXPECT_NE(r.Output.find("ostrel-view-image: "), std::string::npos) << args << ": " << r.Output;
    EXPECT_EQ(r.Output.find("terminate"), std::string::npos) << r.Output;
  }
  const TRun r = RunViewer("--bogus", Config);
  EXPECT_NE(r.Output.find("--bogus"), std::string::npos) << r.Output;
}

TEST_F(ViewerProgram, UnreadableListFilesEndWithAMessageAndCode1) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no DISPLAY: the list is read once the window is open";
  TRun r = RunViewer("@", Config, true);
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_NE(r.Output.find("ostrel-view-image: Missing list file name after \"@\"."), std::string::npos) << r.Output;
  r = RunViewer("@/no/such/list.txt", Config, true);
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_NE(r.Output.find("/no/such/list.txt"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("terminate"), std::string::npos) << r.Output;
}

}  // namespace
