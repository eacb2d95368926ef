/*
 * Checks the file helpers against real temporary directories, with environment variables, the log,
 * the URL reader and the document launcher swapped for controlled ones. The overrides, the
 * executable's name and the detected data directory are process-wide state, so each test runs in a
 * fixture whose teardown resets the module. Scoped helpers for directories, variables and warnings
 * undo their work in reverse order of declaration. Hooks set through functions, such as the reader
 * and the launcher, are put back by hand at the end of their tests.
 */
#include "files/OstrelFilesUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "OstrelFilesTestSupport.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;
using namespace ostrel::files_tests;

namespace {

// Sets (or unsets, for nullopt) an environment variable for the test's lifetime.
class TEnvironment {
public:
  // The old value is copied before setenv runs, because the buffer getenv points to may change
  // with the environment. FOld stays empty when the variable was not set, which differs from being
  // set to "".
  TEnvironment(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = getenv(name)) FOld = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // Two objects for one name nest: in PathSearch the later one first brings back the test's PATH,
  // then the earlier one brings back the original.
  ~TEnvironment() {
    if (FOld) setenv(FName, FOld->c_str(), 1);
    else unsetenv(FName);
  }

private:
  // Kept as a bare pointer, so the name must outlive the object; the tests pass string literals.
  const char* FName;
  std::optional<std::string> FOld;
};

// Restores the module's real state after tests that fake the executable's name.
class OstrelFilesUtils : public ::testing::Test {
protected:
  // Also runs after a failed ASSERT, so a test that ends early does not leave its overrides to the
  // next one.
  void TearDown() override {
    ApplicationDataOverride.clear();
    ApplicationConfigOverride.clear();
    InitializeOstrelFilesUtils();
  }
};

TEST_F(OstrelFilesUtils, ExeName) {
  InitializeOstrelFilesUtils();
  EXPECT_EQ(ExtractFileName(ExeName()), "test_files");
  ResetOstrelFilesUtils("");
  // The unary plus turns each lambda into a plain function pointer. The lambdas have different
  // types, so without it the list would have no common element type.
  for (auto call : {+[] { ExeName(); }, +[] { ApplicationData("a.png"); }}) {
    try {
      call();
      // Reached only when the call returned normally. It records the failure and goes on, so the
      // second call is still tried.
      ADD_FAILURE() << "no exception";
    } catch (const EExeNameNotAvailable& e) {
      // ApplicationData must fail with ExeName's own message, since it needs the executable's
      // location to find the data.
      EXPECT_EQ(e.Message(), "ExeName: Cannot obtain FileName of executable of this program");
    }
  }
  // The executable's name is still empty here, so the next check passes only if the override is
  // used before any detection.
  ApplicationDataOverride = "http://example.com/data/";
  EXPECT_EQ(ApplicationData("a.png"), "http://example.com/data/a.png");  // no detection needed
}

TEST_F(OstrelFilesUtils, ApplicationDataDetection) {
  TTempDir dir;
  std::string exe = dir.File("bin/prog", 0755);
  TStringStream log;
  // Declared after `log`, hence destroyed before it: the log lets go of the stream while the
  // stream still exists.
  struct TLogGuard {
    explicit TLogGuard(TStream* s) { FinalizeOstrelLog(); InitializeLog(s); }
    ~TLogGuard() { FinalizeOstrelLog(); }
  } logGuard(&log);
  std::string logged = log.DataString();
  TWarningCatcher catcher;

  // Without a "data" directory: the executable's directory. A file named "data" does not count.
  dir.File("bin/data");
  // Pretends the program runs from the temporary bin directory and discards the earlier detection,
  // so the next call looks again.
  ResetOstrelFilesUtils(exe);
  EXPECT_EQ(ApplicationData(""), FileNameToUrl(dir.Name + "bin/"));
  // The space is not encoded: the argument is already URL text and is appended to the base
  // unchanged.
  EXPECT_EQ(ApplicationData("images/a b.png"), FileNameToUrl(dir.Name + "bin/") + "images/a b.png");
  // The plain file must go first, as create_directories cannot make a directory where a file has
  // the same name.
  std::filesystem::remove(dir.Name + "bin/data");

  // With one: that directory, detected once per run (the log line appears once).
  std::filesystem::create_directories(dir.Name + "bin/data");
  ResetOstrelFilesUtils(exe);
  // Taken after the reset and before the first call, so the text past this length is just what
  // detection logs.
  logged = log.DataString();
  std::string dataUrl = FileNameToUrl(dir.Name + "bin/data/");
  EXPECT_EQ(ApplicationData(""), dataUrl);
  EXPECT_EQ(ApplicationData("a.png"), dataUrl + "a.png");
  EXPECT_EQ(UrlToFileName("ostrel-data:/images/a.png"), dir.Name + "bin/data/images/a.png");
  // Compares the whole remainder, so a second detection line from any of the three calls above
  // would fail here.
  EXPECT_EQ(log.DataString().substr(logged.size()),
            "Path: Program data path detected as \"" + dataUrl + "\"\r\n");

  // A backslash warns on every call and is appended unchanged.
  EXPECT_EQ(ApplicationData("a\\b.png"), dataUrl + "a\\b.png");
  ApplicationData("c\\d.png");
  // The catcher has existed since before the first call, so a count of two also shows that the
  // paths with forward slashes gave no warning.
  ASSERT_EQ(catcher.Warnings.size(), 2u);
  EXPECT_EQ(catcher.Warnings[0].Category, "ApplicationData");
  EXPECT_EQ(catcher.Warnings[0].Message,
            "Do not use backslashes (or a PathDelim constant) in the ApplicationData parameter. The "
            "ApplicationData parameter should be a relative URL, with components separated by slash "
            "(\"/\"), regardless of the OS. Path given was: a\\b.png");

  // The override: no detection, no log, no warning.
  ResetOstrelFilesUtils(exe);
  logged = log.DataString();
  ApplicationDataOverride = "file:///elsewhere/";
  EXPECT_EQ(ApplicationData("x\\y"), "file:///elsewhere/x\\y");
  EXPECT_EQ(log.DataString(), logged);
  EXPECT_EQ(catcher.Warnings.size(), 2u);
}

TEST_F(OstrelFilesUtils, ApplicationConfig) {
  TTempDir dir;
  std::string app = ApplicationName();
  {
    // Each block ends by restoring its variables, so the cases do not affect one another.
    TEnvironment xdg("XDG_CONFIG_HOME", dir.Name + "xdg");
    EXPECT_EQ(ApplicationConfig("sub/x.cfg"), FileNameToUrl(dir.Name + "xdg/" + app + "/sub/x.cfg"));
    // Asking for the name has already created the folders that lead to it.
    EXPECT_TRUE(DirectoryExists(dir.Name + "xdg/" + app + "/sub"));
    EXPECT_EQ(UrlToFileName(ApplicationConfig(app + ".conf")), dir.Name + "xdg/" + app + "/" + app + ".conf");
  }
  {
    // Unset or relative: ~/.config.
    TEnvironment xdg("XDG_CONFIG_HOME", "relative/dir");
    // HOME is redirected too, because the fallback creates its folder there and would otherwise
    // write into the real home directory.
    TEnvironment home("HOME", dir.Name + "home");
    EXPECT_EQ(ApplicationConfig("a.conf"), FileNameToUrl(dir.Name + "home/.config/" + app + "/a.conf"));
  }
  {
    // A regular file stands where a parent directory is needed, so creation fails whatever rights
    // the user running the tests has.
    dir.File("blocker");
    TEnvironment xdg("XDG_CONFIG_HOME", dir.Name + "blocker");
    try {
      ApplicationConfig("a.conf");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot create directory for config file: \"" + dir.Name + "blocker/" + app + "/\"");
    }
  }
  ApplicationConfigOverride = "http://config/";
  EXPECT_EQ(ApplicationConfig("a/b.conf"), "http://config/a/b.conf");
}

// The files folder names the log's default file: "<application name>.log" in the
// configuration directory, following the application's name; finalised, the log has none.
TEST_F(OstrelFilesUtils, LogGoesToTheConfigurationDirectory) {
  TTempDir dir;
  TEnvironment xdg("XDG_CONFIG_HOME", dir.Name + "xdg");
  TEnvironment env("OSTREL_LOG", std::nullopt);
  const std::string oldName = ApplicationName();
  const bool wasConsole = IsConsoleProgram();
  SetIsConsoleProgram(false);
  // Closes the current log so that InitializeLog in the loop chooses its output afresh.
  FinalizeOstrelLog();
  InitializeOstrelFilesUtils();
  // Both names run on a single initialisation of the module, so the file name must be worked out
  // at each InitializeLog: "renamed" gives xdg/renamed/renamed.log.
  for (const std::string name : {"ostrel-filestest", "renamed"}) {
    ApplicationProperties()->SetApplicationName(name);
    InitializeLog();
    EXPECT_EQ(LogOutput(), dir.Name + "xdg/" + name + "/" + name + ".log");
    EXPECT_TRUE(FileExists(LogOutput()));
    FinalizeOstrelLog();
  }
  // Withdraws the default file name, which leaves standard error as the output. The fixture's
  // teardown initialises the module again.
  FinalizeOstrelFilesUtils();
  // Keeps what the log prints on opening out of the test output; the captured text is dropped.
  testing::internal::CaptureStderr();
  InitializeLog();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(LogOutput(), "<stderr>");
  FinalizeOstrelLog();
  ApplicationProperties()->SetApplicationName(oldName);
  SetIsConsoleProgram(wasConsole);
}

TEST_F(OstrelFilesUtils, RegularFileExistsAndDelete) {
  TTempDir dir;
  std::string file = dir.File("nul.txt");
  EXPECT_TRUE(RegularFileExists(file));  // no reserved device names here
  EXPECT_FALSE(RegularFileExists(dir.Name));
  EXPECT_FALSE(RegularFileExists(dir.Name + "missing"));
  // The device exists but is not a regular file.
  EXPECT_FALSE(RegularFileExists("/dev/null"));

  // The flag picks how a failure is reported: false throws, true only logs a warning.
  DeleteFileChecked(file, false);
  EXPECT_FALSE(RegularFileExists(file));

  TWarningCatcher catcher;
  // The file is already gone, and deleting a missing file counts as a failure.
  DeleteFileChecked(file, true);
  ASSERT_EQ(catcher.Warnings.size(), 1u);
  EXPECT_EQ(catcher.Warnings[0].Category, "File");
  EXPECT_EQ(catcher.Warnings[0].Message, "Cannot delete file \"" + file + "\"");
  try {
    DeleteFileChecked(file, false);
    ADD_FAILURE() << "no exception";
  } catch (const ERemoveFailed& e) {
    EXPECT_EQ(e.Message(), "Cannot delete file \"" + file + "\"");
  }
}

TEST_F(OstrelFilesUtils, NextFreeFileName) {
  TTempDir dir;
  dir.File("shot0.png");
  dir.File("shot1.png");
  // Numbers are tried from 0; shot0 and shot1 are taken, so 2 is the first free one.
  EXPECT_EQ(NextFreeFileName(dir.Name, "shot%d.png"), dir.Name + "shot2.png");
  EXPECT_EQ(NextFreeFileName(FileNameToUrl(dir.Name), "shot%d.png"), FileNameToUrl(dir.Name) + "shot2.png");
  // Existence is not checked for an http URL, so the first candidate is returned.
  EXPECT_EQ(NextFreeFileName("http://example.com/", "shot%d.png"), "http://example.com/shot0.png");
  EXPECT_EQ(NextFreeFileName(dir.Name, "fixed.png"), dir.Name + "fixed.png");
  try {
    // Without a placeholder each number would give the same taken name, so the search must end in
    // an exception instead of going on.
    NextFreeFileName(dir.Name, "shot0.png");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot find a free file name: the pattern \"shot0.png\" holds no integer placeholder "
                           "and \"" + dir.Name + "shot0.png\" exists");
  }
  // The pattern is filled with an integer, which %s does not accept.
  EXPECT_THROW(NextFreeFileName(dir.Name, "shot%s.png"), EConvertError);
}

TEST_F(OstrelFilesUtils, PathSearch) {
  TTempDir dir;
  std::string tool = dir.File("bin dir/tool", 0755);
  std::string doc = dir.File("bin dir/doc", 0644);
  dir.File("later/tool", 0755);
  // Packs the edge cases into one value: two empty entries, a missing directory, a quoted entry
  // with a space, and a later directory that also holds "tool" and must lose to the earlier one.
  TEnvironment path("PATH", "::/nonexistent:\"" + dir.Name + "bin dir\":" + dir.Name + "later");

  EXPECT_EQ(PathFileSearch("doc", false), dir.Name + "bin dir/doc");
  EXPECT_EQ(PathFileSearch("tool", false), dir.Name + "bin dir/tool");
  EXPECT_EQ(PathFileSearch("missing", false), "");
  EXPECT_EQ(PathFileSearch("", false), "");
  EXPECT_EQ(PathFileSearch(doc, true), doc);  // as given
  // With false, a full name is not taken as given but only looked for under the PATH entries.
  EXPECT_EQ(PathFileSearch(doc, false), "");

  EXPECT_EQ(FindExe("tool"), tool);
  EXPECT_EQ(FindExe("doc"), "");       // no execute bit
  EXPECT_EQ(FindExe("tool.exe"), "");  // no extensions are tried
  EXPECT_EQ(FindExe(""), "");
  EXPECT_EQ(FindExe(tool), tool);
  EXPECT_EQ(FindExe(doc), "");

  // The current directory is not searched for a bare name.
  std::string cwd = GetCurrentDir();
  // The tool now lies in the current directory while PATH does not lead to it. Only the explicit
  // "./tool" may find it, and the result is a full name.
  std::filesystem::current_path(dir.Name + "bin dir");
  TEnvironment emptyPath("PATH", "/nonexistent");
  EXPECT_EQ(FindExe("tool"), "");
  EXPECT_EQ(FindExe("./tool"), tool);
  // Done before `dir` is destroyed, or the process would be left in a deleted directory.
  std::filesystem::current_path(cwd);
}

TEST_F(OstrelFilesUtils, TemporaryFiles) {
  TTempDir dir;
  TEnvironment tmp("TMPDIR", dir.Name);
  std::string a = TempFileName(), b = TempFileName();
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    SCOPED_TRACE(name);
    // rfind limited to position 0 is a starts-with test: 0 on a match, npos otherwise.
    EXPECT_EQ(name.rfind(dir.Name + ApplicationName(), 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);  // created, not only named
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }

  std::string prefix = TempFilePrefix();
  // The result is a new directory ending in a slash, so callers can append file names directly.
  EXPECT_EQ(prefix.back(), '/');
  EXPECT_NE(prefix, TempFilePrefix());
  struct stat st;
  ASSERT_EQ(stat(prefix.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TEnvironment missing("TMPDIR", dir.Name + "gone");  // falls back to /tmp
  std::string c = TempFileName();
  EXPECT_EQ(c.rfind("/tmp/", 0), 0u);
  // This file lies in /tmp, outside `dir`, so it must be deleted by hand.
  DeleteFileChecked(c, false);
}

TEST_F(OstrelFilesUtils, UrlContentsToString) {
  TTempDir dir;
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after "a". The line ending and the byte 0xFF would reveal any text conversion.
  std::string bytes("a\0b\r\n\xFF", 6);
  std::ofstream(dir.Name + "f.bin", std::ios::binary) << bytes;
  // A marker value, which shows that the call clears the argument and does not just leave it
  // alone.
  std::string mime = "unchanged";
  EXPECT_EQ(UrlContentsToString(FileNameToUrl(dir.Name + "f.bin"), mime), bytes);
  EXPECT_EQ(mime, "");  // no MIME query installed
  EXPECT_EQ(UrlContentsToString(dir.Name + "f.bin"), bytes);
  EXPECT_THROW(UrlContentsToString(dir.Name + "missing"), EFOpenError);
  try {
    UrlContentsToString("http://example.com/x");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Downloading from protocol \"http\" is not supported");
  }

  // An installed reader serves every URL; a stream of another class is read to its end.
  TUrlReader previous = SetUrlReader([](std::string_view url, std::string& mimeType) -> std::unique_ptr<TStream> {
    mimeType = "text/plain";
    return std::make_unique<TStringStream>("from " + std::string(url));
  });
  // The same URL was refused above, so the protocol limit belongs to the default reading and not
  // to an installed reader.
  EXPECT_EQ(UrlContentsToString("http://example.com/x", mime), "from http://example.com/x");
  EXPECT_EQ(mime, "text/plain");
  SetUrlReader(previous);
}

TEST_F(OstrelFilesUtils, OpenDocument) {
  TTempDir dir;
  std::string doc = dir.File("my doc.pdf", 0644);
  std::string script = dir.File("run.sh", 0755);
  std::string launcher = dir.File("app.desktop", 0644);
  std::vector<std::vector<std::string>> launched;
  // Records the command and reports success, so no program starts. It refers to the local
  // `launched`, so it must be replaced before the test returns.
  TDocumentLauncher previous = SetDocumentLauncher([&](const std::vector<std::string>& argv) {
    launched.push_back(argv);
    return true;
  });
  TWarningCatcher catcher;

  // Opened is the single argument expected after "xdg-open": URLs pass unchanged apart from outer
  // spaces, and file URLs become plain file names.
  struct Case {
    std::string Name;
    std::string Opened;  // "" when refused
  } cases[] = {
      {"https://example.com/a b?x=1", "https://example.com/a b?x=1"},
      {" http://example.com/", "http://example.com/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {doc, doc},
      {FileNameToUrl(doc), doc},
      {"javascript:alert(1)", ""},
      {"ftp://example.com/x", ""},
      {"smb://host/share", ""},
      {script, ""},
      {FileNameToUrl(script), ""},
      {launcher, ""},
      {dir.Name, ""},
      {dir.Name + "missing.pdf", ""},
      {"file://otherhost/x.pdf", ""},
      {"file:///tmp/x.pdf%00.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    launched.clear();
    // Warnings add up over the rows, so each refusal is checked as one more than before.
    size_t warnings = catcher.Warnings.size();
    EXPECT_EQ(OpenDocument(c.Name), !c.Opened.empty());
    if (c.Opened.empty()) {
      EXPECT_TRUE(launched.empty());
      ASSERT_EQ(catcher.Warnings.size(), warnings + 1);
      EXPECT_EQ(catcher.Warnings.back().Category, "OpenDocument");
      // Only the start is compared, as the reason after the colon depends on the case.
      EXPECT_EQ(catcher.Warnings.back().Message.rfind("Refusing to open \"" + c.Name + "\": ", 0), 0u);
    } else {
      ASSERT_EQ(launched.size(), 1u);
      EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", c.Opened}));
    }
  }
  EXPECT_EQ(catcher.Warnings[0].Message,
            "Refusing to open \"javascript:alert(1)\": only http, https and mailto URLs and local files are opened");
  // Indexes count refused rows only: javascript is 0, ftp 1, smb 2 and the script 3.
  EXPECT_EQ(catcher.Warnings[3].Message, "Refusing to open \"" + script + "\": the file is executable");

  launched.clear();
  size_t warnings = catcher.Warnings.size();
  // An empty name is refused silently, unlike the refusals above.
  EXPECT_FALSE(OpenDocument(""));
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(catcher.Warnings.size(), warnings);
  SetDocumentLauncher(previous);
}

TEST_F(OstrelFilesUtils, OpenDocumentStartsTheProgramWithoutShell) {
  // A stand-in "xdg-open" on PATH records the arguments it receives.
  TTempDir dir;
  std::string record = dir.Name + "args";
  // The bar printed after each argument shows where arguments end. The text is written to a side
  // file and then renamed, so the waiting loop cannot read a half-written record.
  std::ofstream(dir.Name + "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << record << ".tmp'\nmv '"
                                       << record << ".tmp' '" << record << "'\n";
  chmod((dir.Name + "xdg-open").c_str(), 0755);
  TEnvironment path("PATH", dir.Name + ":/usr/bin:/bin");
  // A shell would act on the semicolon, the $( ) and the backquotes; they must arrive as plain
  // text in one argument.
  ASSERT_TRUE(OpenDocument("https://example.com/?q=$(touch x);`id`"));
  // OpenDocument may return before the program has run, so this waits up to 500 times 10 ms, about
  // 5 seconds.
  for (int i = 0; i < 500 && !RegularFileExists(record); ++i) usleep(10000);
  std::ifstream in(record);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "https://example.com/?q=$(touch x);`id`|");
}

}  // namespace
