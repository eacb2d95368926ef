#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"

using namespace ostrel;

namespace {

// Sets (or, with null, unsets) an environment variable for the life of the object.
class TEnvVar {
public:
  TEnvVar(const char* name, const char* value) : FName(name) {
    const char* old = getenv(name);
    FHad = old != nullptr;
    if (FHad) FOld = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~TEnvVar() {
    if (FHad) setenv(FName.c_str(), FOld.c_str(), 1);
    else unsetenv(FName.c_str());
  }

private:
  std::string FName, FOld;
  bool FHad;
};

std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Splits after every CR LF (each line keeps its line end).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(text.substr(start, p + 2 - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct TListeners {
  std::vector<std::string> Logged;
  std::vector<std::pair<std::string, std::string>> Warnings;
  void OnLog(const std::string& text) { Logged.push_back(text); }
  void OnWarning(const std::string& category, const std::string& message) {
    Warnings.emplace_back(category, message);
  }
};

class Log : public testing::Test {
protected:
  void SetUp() override {
    FinalizeOstrelLog();
    FinalizeOstrelApplicationProperties();
    ApplicationProperties()->SetApplicationName("ostrel-logtest");
    ApplicationProperties()->OnLog.Add(MakeMethod(&Listeners, &TListeners::OnLog));
    ApplicationProperties()->OnWarning.Add(MakeMethod(&Listeners, &TListeners::OnWarning));
    char dir[] = "/tmp/ostrel-logtest-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    TempDir = dir;
    WasConsole = IsConsoleProgram();
  }
  void TearDown() override {
    FinalizeOstrelLog();
    FinalizeOstrelApplicationProperties();
    LogFileName.clear();
    LogEnableStandardOutput = true;
    SetIsConsoleProgram(WasConsole);
    std::string command = "rm -rf '" + TempDir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  // The six header lines (five without a version) for the test application.
  static void ExpectHeader(const std::vector<std::string>& lines, const std::string& version) {
    size_t i = 0;
    ASSERT_GE(lines.size(), version.empty() ? 5u : 6u);
    EXPECT_EQ(lines[i++], "Log for \"ostrel-logtest\".\r\n");
    if (!version.empty()) {
      EXPECT_EQ(lines[i++], "  Version: " + version + ".\r\n");
    }
    EXPECT_TRUE(std::regex_match(lines[i++], std::regex("  Started on \\d{4}-\\d\\d-\\d\\d at \\d\\d:\\d\\d:\\d\\d\\.\r\n")))
        << lines[i - 1];
    EXPECT_EQ(lines[i++], "  Ostrel Game Engine version: 7.0-alpha.snapshot (unstable).\r\n");
    EXPECT_EQ(lines[i++], "  Compiled with " + CompilerDescription() + ".\r\n");
    EXPECT_EQ(lines[i++], "  Platform: " + PlatformDescription() + ".\r\n");
  }

  TListeners Listeners;
  std::string TempDir;
  bool WasConsole = true;
};

}  // namespace

TEST_F(Log, HeaderThenLastTenEarlyLines) {
  for (int i = 0; i < 12; ++i) LogLine("Early", "line " + std::to_string(i));
  EXPECT_TRUE(Listeners.Logged.empty());  // nothing is written before the log starts
  ApplicationProperties()->Version = "1.2";
  TStringStream out;
  InitializeLog(&out);
  LogLine("after");

  EXPECT_TRUE(LogInitialized());
  EXPECT_EQ(LogOutput(), "<custom-stream>");
  std::vector<std::string> lines = Lines(out.DataString());
  ExpectHeader(lines, "1.2");
  ASSERT_EQ(lines.size(), 6u + 10u + 1u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[6 + i], "Early: line " + std::to_string(i + 2) + "\r\n");
  EXPECT_EQ(lines.back(), "after\r\n");
  // The listeners saw every text exactly as written.
  EXPECT_EQ(Listeners.Logged, lines);
}

TEST_F(Log, LineForms) {
  TStringStream out;
  InitializeLog(&out);
  struct Case { void (*Write)(); std::string Expected; };
  const Case cases[] = {
      {[] { LogLine("Cat", "msg"); }, "Cat: msg\r\n"},
      {[] { LogLine("msg"); }, "msg\r\n"},
      {[] { LogLineFmt("Cat", "%d items of %s", {3, "x"}); }, "Cat: 3 items of x\r\n"},
      {[] { LogLineFmt("%f", {1.5}); }, "1.50\r\n"},
      {[] { LogWarning("URL", "text"); }, "Warning: URL: text\r\n"},
      {[] { LogWarning("text"); }, "Warning: text\r\n"},
      {[] { LogWarning("", "text"); }, "Warning: text\r\n"},
      {[] { LogWarningFmt("File", "%s gone", {"a"}); }, "Warning: File: a gone\r\n"},
      {[] { LogMultiline("Block", "a\r\nb\r\n"); },
       "-------------------- Block begin\r\na\r\nb\r\n-------------------- Block end\r\n"},
      {[] { LogMultiline("Block", "a\n"); },
       "-------------------- Block begin\r\na\r\n-------------------- Block end\r\n"},
      {[] { LogMultiline("Block", "a"); },
       "-------------------- Block begin\r\na\r\n-------------------- Block end\r\n"},
  };
  for (const Case& c : cases) {
    Listeners.Logged.clear();
    c.Write();
    ASSERT_EQ(Listeners.Logged.size(), 1u);
    EXPECT_EQ(Listeners.Logged[0], c.Expected);
  }
  // The warning listeners get the category as the caller gave it.
  EXPECT_EQ(Listeners.Warnings,
            (std::vector<std::pair<std::string, std::string>>{
                {"URL", "text"}, {"", "text"}, {"", "text"}, {"File", "a gone"}}));
}

TEST_F(Log, TimePrefixAndSecondInitialize) {
  TStringStream out, other;
  InitializeLog(&out, ltNone);
  LogLine("plain");
  InitializeLog(&other, ltTime);  // only the prefix mode changes
  LogWarning("W", "timed");
  LogMultiline("M", "x");
  InitializeLog(nullptr, ltDateTime);
  LogLine("dated");

  EXPECT_EQ(other.DataString(), "");
  EXPECT_EQ(LogOutput(), "<custom-stream>");
  std::vector<std::string> lines = Lines(out.DataString());
  ExpectHeader(lines, "");  // header lines never carry the prefix
  ASSERT_EQ(lines.size(), 5u + 7u);
  const std::string time = "\\d\\d:\\d\\d:\\d\\d> ";
  EXPECT_EQ(lines[5], "plain\r\n");
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(time + "Warning: W: timed\r\n"))) << lines[6];
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(time + "\r\n"))) << lines[7];
  EXPECT_EQ(lines[8] + lines[9] + lines[10], "-------------------- M begin\r\nx\r\n-------------------- M end\r\n");
  EXPECT_TRUE(std::regex_match(lines[11], std::regex("\\d{4}-\\d\\d-\\d\\d " + time + "dated\r\n")))
      << lines[11];
}

TEST_F(Log, StandardOutputWhenAskedInConsole) {
  TEnvVar env("OSTREL_LOG", "stdout");
  LogFileName = TempDir + "/ignored.log";
  SetIsConsoleProgram(true);
  testing::internal::CaptureStdout();
  InitializeLog();
  LogLine("to stdout");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(LogOutput(), "<stdout>");
  std::vector<std::string> lines = Lines(out);
  ExpectHeader(lines, "");
  EXPECT_EQ(lines.back(), "to stdout\r\n");
  EXPECT_FALSE(FileExists(LogFileName));
}

TEST_F(Log, StandardOutputAskedInGuiProgramWarnsIntoFile) {
  TEnvVar env("OSTREL_LOG", "stdout");
  LogFileName = TempDir + "/gui.log";
  SetIsConsoleProgram(false);
  InitializeLog();
  EXPECT_EQ(LogOutput(), LogFileName);
  FinalizeOstrelLog();  // closes the file
  std::vector<std::string> lines = Lines(ReadFile(LogFileName));
  ExpectHeader(lines, "");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5],
            "Warning: Cannot send logs through pipes. OSTREL_LOG=stdout defined but run as a GUI "
            "application. OSTREL_LOG=stdout should only be used internally, when running from "
            "the QRE editor or QRE build tool.\r\n");
}

// The default file is the files folder's to name (its test covers the configuration
// directory); here a stand-in names one in the test's directory.
std::string DefaultLogFileForTest() { return std::string(getenv("OSTREL_LOGTEST_DIR")) + "/default.log"; }

TEST_F(Log, DestinationChoice) {
  TEnvVar dir("OSTREL_LOGTEST_DIR", TempDir.c_str());
  SetLogDefaultFileName(DefaultLogFileForTest);
  struct Case { const char* OstrelLog; bool Console; bool EnableStdOut; std::string Expected; };
  const std::string defaultFile = TempDir + "/default.log";
  const Case cases[] = {
      {nullptr, true, true, "<stdout>"},
      {"STDOUT", true, true, "<stdout>"},     // the value is case-sensitive: ignored
      {"stdout", true, false, defaultFile},   // standard output not allowed
      {nullptr, false, true, defaultFile},    // a GUI program logs to its file
  };
  for (const Case& c : cases) {
    TEnvVar env("OSTREL_LOG", c.OstrelLog);
    SetIsConsoleProgram(c.Console);
    LogEnableStandardOutput = c.EnableStdOut;
    testing::internal::CaptureStdout();
    InitializeLog();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(LogOutput(), c.Expected) << (c.OstrelLog ? c.OstrelLog : "(unset)") << " " << c.Console;
    FinalizeOstrelLog();
  }
  SetLogDefaultFileName(nullptr);
  ExpectHeader(Lines(ReadFile(defaultFile)), "");
}

TEST_F(Log, UncreatableLogFileLeavesLogUnstarted) {
  LogFileName = TempDir + "/missing-dir/x.log";
  InitializeLog();
  EXPECT_FALSE(LogInitialized());
  EXPECT_EQ(Listeners.Warnings, (std::vector<std::pair<std::string, std::string>>{
                                    {"Log", "Cannot create log file \"" + LogFileName + "\""}}));
  // The warning is held: a later start with a stream replays it after the header.
  LogFileName.clear();
  TStringStream out;
  InitializeLog(&out);
  EXPECT_EQ(Lines(out.DataString()).back(),
            "Warning: Log: Cannot create log file \"" + TempDir + "/missing-dir/x.log\"\r\n");
}

std::string UncreatableLogFileForTest() { throw Exception("Cannot create directory for config file: x"); }

TEST_F(Log, NoDefaultFileLogsToStandardError) {
  TEnvVar env("OSTREL_LOG", nullptr);
  SetIsConsoleProgram(false);
  // No file name function (the files folder not started), then one that raises.
  for (TLogDefaultFileNameFunction function : {TLogDefaultFileNameFunction(nullptr), &UncreatableLogFileForTest}) {
    SetLogDefaultFileName(function);
    testing::internal::CaptureStderr();
    InitializeLog();
    std::string err = testing::internal::GetCapturedStderr();
    SetLogDefaultFileName(nullptr);
    EXPECT_TRUE(LogInitialized());
    EXPECT_EQ(LogOutput(), "<stderr>");
    std::vector<std::string> lines = Lines(err);
    ExpectHeader(lines, "");
    if (function) {
      ASSERT_EQ(lines.size(), 6u);
      EXPECT_EQ(lines[5], "Warning: Log: Cannot create directory for config file: x. Logging to the standard error output instead.\r\n");
    } else {
      EXPECT_EQ(lines.size(), 5u);
    }
    FinalizeOstrelLog();
  }
}

TEST_F(Log, StackTracesAppended) {
  TStringStream out;
  InitializeLog(&out);
  LogStackTraces = true;
  LogLine("traced");
  LogStackTraces = false;
  ASSERT_EQ(Listeners.Logged.size(), 6u);
  EXPECT_TRUE(Listeners.Logged.back().starts_with("traced\r\n"));
  EXPECT_GT(Listeners.Logged.back().size(), std::string("traced\r\n\r\n").size());
  EXPECT_TRUE(Listeners.Logged.back().ends_with("\r\n"));
}
