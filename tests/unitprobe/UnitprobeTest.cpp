// Runs the unitprobe program (UNITPROBE_EXE, from the build tree) and checks its output line by
// line: the whole run, and the runs that must stop at a failing check, with copies of the
// program and its data in a temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// One finished run. Status stays -1 when no exit code could be had.
struct TRun {
  int Status = -1;
  std::vector<std::string> Out;  // standard output split at LF (a CR before it stays)
  std::string Err;
};

// Binary mode keeps each CR, which the line patterns test for. A file that can't be opened gives
// an empty string, so a missing output file shows up as missing lines, not as an exception.
std::string ReadFile(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `s` as a regular expression matching itself.
std::string Literal(const std::string& s) {
  // Compiled once and shared by later calls. In the replacement the backslash is plain text and $&
  // is the matched character, so "a.b" becomes "a\.b".
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// Fixture that gives each test its own directory tree, runs the program there through the shell
// and matches its output against line patterns. Tests that change data work on a copy, so the
// build tree stays as it was.
class UnitprobeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so it needs a modifiable buffer that
    // outlives the call.
    std::string pattern = (fs::temp_directory_path() / "unitprobeXXXXXX").string();
    FDir = mkdtemp(pattern.data());
    fs::create_directories(FDir / "work" / "sub");
    fs::create_directories(FDir / "config");
    // What the file searches find (the mask is "*.dpr*").
    std::ofstream(FDir / "work" / "a.dpr") << "";
    std::ofstream(FDir / "work" / "sub" / "b.dpr.txt") << "";
    // Doesn't match the mask: if a search listed it, the extra line would fail the comparison.
    std::ofstream(FDir / "work" / "c.pas") << "";
  }
  void TearDown() override { fs::remove_all(FDir); }

  // Runs `exe` in the work directory with standard input at its end.
  TRun Run(const fs::path& exe) {
    // Both files sit beside work, not in it, and each run overwrites them, so a test may call Run
    // repeatedly.
    const fs::path out = FDir / "stdout", err = FDir / "stderr";
    // The quotes keep paths with spaces whole. With && the program starts only if the cd
    // succeeded, and the variable and the redirections apply to the program alone.
    const std::string command = "cd '" + (FDir / "work").string() + "' && XDG_CONFIG_HOME='" +
                                (FDir / "config").string() + "' '" + exe.string() + "' </dev/null >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    TRun run;
    // This is the shell's status, which passes on the program's exit code. -1 means that the shell
    // itself didn't exit normally or couldn't be started.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(ReadFile(out));
    // getline drops the LF and adds no empty entry after a final one, so "a\r\n" gives the single
    // line "a\r", while a blank line within the output stays as "".
    for (std::string line; std::getline(lines, line);) run.Out.push_back(line);
    run.Err = ReadFile(err);
    return run;
  }

  // A copy of the program named `name` with a copy of its data, in the temporary directory.
  fs::path Copy(const std::string& name) {
    // copy_file throws if the target exists, so a test calls Copy once and reuses the path. It
    // keeps the permissions, so the copy can be executed. The data copy isn't recursive: it takes
    // just the files directly in the folder.
    const fs::path exe = FDir / "copy" / name;
    fs::create_directories(exe.parent_path());
    fs::copy_file(UNITPROBE_EXE, exe);
    fs::copy(fs::path(UNITPROBE_EXE).parent_path() / "data", exe.parent_path() / "data");
    return exe;
  }
  // Only builds the path; Copy must have run before anything is written there.
  fs::path CopyData(const std::string& file) { return FDir / "copy" / "data" / file; }

  // The lines of a whole run up to the test image, for the program at `exe`.
  std::vector<std::string> LinesUntilImage(const fs::path& exe, const std::string& name) {
    // The data folder is expected next to whichever program is run, so a copy must report its own
    // folder and not the build tree's.
    const std::string dataUrl = FileNameToUrl((exe.parent_path() / "data").string()) + "/";
    const std::string workUrl = FileNameToUrl((FDir / "work").string()) + "/";
    const std::string found = "  Found file: a\\.dpr, " + Literal(workUrl) + "a\\.dpr";
    const std::string foundSub = "  Found file: b\\.dpr\\.txt, " + Literal(workUrl) + "sub/b\\.dpr\\.txt";
    // 27 patterns, each for a whole line. Tests cut the list by count: 11 ends at the application
    // name, 23 before the text file, 26 before the XML file. Adding or removing an entry means
    // changing those counts. The "." of a pattern doesn't match a CR, so lines ending in CR LF
    // need the explicit "\r".
    return {
        "Log for \"" + name + "\"\\.\r",
        R"(  Started on \d{4}-\d\d-\d\d at \d\d:\d\d:\d\d\.)" "\r",
        R"(  Ostrel Game Engine version: .+\.)" "\r",
        R"(  Compiled with .+\.)" "\r",
        R"(  Platform: .*Linux.*\.)" "\r",
        R"(LibPng (detected \(version [0-9.]+\)|not found).*)" "\r",
        "MyLog: Something to log: 123\r",
        R"(Translated vector: 11\.00 22\.00 33\.00)",
        R"(Red color with half brightness 0\.50 0\.00 0\.00)",
        R"(TFloatRectangle: -98\.00x-97\.00 210\.00x210\.00)",
        "ApplicationName: " + name,
        "AppConfigDir \\(user\\): " + Literal((FDir / "config").string()) + "/" + name + "/",
        "AppConfigDir \\(global\\): .*/",
        "Path: Program data path detected as \"" + Literal(dataUrl) + "\"\r",
        "ApplicationData\\(''\\): " + Literal(dataUrl),
        "ostrel-data:/image\\.png: " + Literal(dataUrl) + "image\\.png",
        "GetTempFileNameCheck: /.*/" + name + ".+",
        R"(Searching recursively for \*\.dpr\*:)",
        found,
        foundSub,
        R"(Searching recursively for \*\.dpr\* in GetCurrentDir:)",
        found,
        foundSub,
        "test txt file reading: one line\r",
        "2nd line\r",
        "",
        "test xml file reading: project ostrel_spine TRUE 1\\.00 2\\.00 3\\.00",
    };
  }

  static void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
    // Walks to the longer of the two lists. With 12 lines and 11 patterns, indexes 0 to 10 are
    // compared and 11 is reported as extra. The ASSERTs guard the indexing and leave only this
    // function, so the caller still checks the status and the error text; a mismatch lets the loop
    // go on.
    for (size_t i = 0; i < std::max(lines.size(), patterns.size()); ++i) {
      ASSERT_LT(i, lines.size()) << "missing line " << i << ", expected /" << patterns[i] << "/";
      ASSERT_LT(i, patterns.size()) << "extra line " << i << ": " << lines[i];
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << "line " << i << ": \"" << lines[i]
                                                                       << "\" does not match /" << patterns[i] << "/";
    }
  }

  // Root of everything a test creates: work, config, copy and the captured output.
  fs::path FDir;
};

TEST_F(UnitprobeTest, EveryCheckPasses) {
  TRun run = Run(UNITPROBE_EXE);
  std::vector<std::string> patterns = LinesUntilImage(UNITPROBE_EXE, "unitprobe");
  // The timing line comes last and only in a run that passes the image check; the failing runs are
  // compared without it.
  patterns.push_back(R"(This was done in \d+\.\d\d seconds)");
  ExpectLines(run.Out, patterns);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  // The temporary-file check leaves nothing behind.
  for (const std::string& line : run.Out) {
    if (line.rfind("GetTempFileNameCheck: ", 0) == 0) {
      // 22 is the length of "GetTempFileNameCheck: ", so the rest of the line is the file's path.
      EXPECT_FALSE(fs::exists(line.substr(22)));
    }
  }
}

TEST_F(UnitprobeTest, RenamedProgramFailsTheNameCheck) {
  TRun run = Run(Copy("renamed"));
  std::vector<std::string> patterns = LinesUntilImage(FDir / "copy" / "renamed", "renamed");
  // The name is printed before it is checked, so the wrong name is still the last line of the
  // output.
  patterns.resize(11);  // up to "ApplicationName: renamed"
  ExpectLines(run.Out, patterns);
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(std::regex_match(run.Err, std::regex(R"(An unhandled exception occurred: EAssertionFailed: Assertion failure \(.*unitprobe\.cpp, line \d+\)\n)")))
      << run.Err;
}

TEST_F(UnitprobeTest, BadTextFileFailsAfterPrintingIt) {
  const fs::path exe = Copy("unitprobe");
  // The first case has LF where the program expects CR LF, the second has an extra "." after the
  // last line. The program ends its printout with a line break of its own, so text ending in LF
  // leaves an empty third line.
  const std::pair<std::string, std::vector<std::string>> contents[] = {
      {"one line\n2nd line\n", {"test txt file reading: one line", "2nd line", ""}},
      {"one line\r\n2nd line\r\n.", {"test txt file reading: one line\r", "2nd line\r", "."}},
  };
  for (const auto& [content, printed] : contents) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the program starts.
    std::ofstream(CopyData("test-file.txt"), std::ios::binary) << content;
    TRun run = Run(exe);
    std::vector<std::string> patterns = LinesUntilImage(exe, "unitprobe");
    patterns.resize(23);
    for (const std::string& line : printed) patterns.push_back(Literal(line));
    ExpectLines(run.Out, patterns);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("EAssertionFailed: Assertion failure ("), std::string::npos) << run.Err;
  }
}

TEST_F(UnitprobeTest, ImageOfAnotherSizeFailsTheHeightCheck) {
  const fs::path exe = Copy("unitprobe");
  {
    // The width is the expected 256, so only the height check can fail. The enclosing block closes
    // the file before the run.
    TRGBImage image(256, 128);
    image.Clear(TVector4Byte(10, 20, 30, 255));
    TFileStream file(CopyData("test_texture.png").string(), fmCreate);
    SaveImage(image, 0, file);  // the PNG row
  }
  TRun run = Run(exe);
  // All 27 lines appear because the image is checked after everything else; just the timing line
  // is absent.
  ExpectLines(run.Out, LinesUntilImage(exe, "unitprobe"));
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "An unhandled exception occurred: Exception: Expected integer: 256, actual: 128\n");
}

TEST_F(UnitprobeTest, BadDataEndsTheRunWithItsError) {
  const fs::path exe = Copy("unitprobe");
  struct TCase {
    std::string File, Content;  // an empty content removes the file
    // How many lines come out before the program reads the damaged file: 23 for the text file, 26
    // for the XML, 27 for the image.
    size_t LinesPrinted;
    std::string Error;          // a pattern of standard error
  };
  const TCase cases[] = {
      {"test-file.txt", "", 23,
       R"(An unhandled exception occurred: EDownloadError: Error when downloading "ostrel-data:/test-file\.txt": [^]*No such file or directory\n)"},
      {"test.xml", "", 26,
       R"(An unhandled exception occurred: EDownloadError: Error when downloading "ostrel-data:/test\.xml": [^]*No such file or directory\n)"},
      {"test.xml", "<project name=\"ostrel_spine\">\n<some_element attribute=\"1 2 3\"></project>", 26,
       R"(An unhandled exception occurred: EXMLReadError: Error when reading XML: line 2, column \d+: .+ \(in file "ostrel-data:/test\.xml"\)\n)"},
      {"test.xml", "<project name=\"ostrel_spine\"><some_element attribute=\"1 2 3\"/><some_element/></project>", 26,
       R"(An unhandled exception occurred: EDOMChildElementError: Child "some_element" occurs more than once\n)"},
      {"test_texture.png", "", 27, R"(An unhandled exception occurred: EDownloadError: .*test_texture\.png[^]*\n)"},
      {"test_texture.png", "\x89PNG\r\n\x1a\nbroken", 27,
       R"(An unhandled exception occurred: (EInvalidPNG|EReadError): Error loading image from URL "ostrel-data:/test_texture\.png": .+\n)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File + ": " + c.Content);
    // Each case starts from intact data, otherwise the previous case's damage would stop the run
    // first. The folder has to go before the copy, which throws on files that already exist.
    fs::remove_all(exe.parent_path() / "data");
    fs::copy(fs::path(UNITPROBE_EXE).parent_path() / "data", exe.parent_path() / "data");
    if (c.Content.empty()) fs::remove(CopyData(c.File));
    else std::ofstream(CopyData(c.File), std::ios::binary) << c.Content;
    TRun run = Run(exe);
    std::vector<std::string> patterns = LinesUntilImage(exe, "unitprobe");
    patterns.resize(c.LinesPrinted);
    ExpectLines(run.Out, patterns);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(std::regex_match(run.Err, std::regex(c.Error))) << run.Err;
  }
  // An external entity in the document is never read: the run ends with the error naming it.
  std::ofstream(FDir / "secret.txt") << "SECRET";
  fs::remove_all(exe.parent_path() / "data");
  fs::copy(fs::path(UNITPROBE_EXE).parent_path() / "data", exe.parent_path() / "data");
  std::ofstream(CopyData("test.xml")) << "<!DOCTYPE project [<!ENTITY x SYSTEM \""
                                      << FileNameToUrl((FDir / "secret.txt").string())
                                      << "\">]><project name=\"ostrel_spine\">&x;<some_element attribute=\"1 2 3\"/></project>";
  TRun run = Run(exe);
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(std::regex_match(
      run.Err, std::regex(R"(An unhandled exception occurred: EXMLReadError: Error when reading XML: line 1, column \d+: )"
                          R"(Entity "x" is external, and external entities are not read \(in file "ostrel-data:/test\.xml"\)\n)")))
      << run.Err;
  // The file's text must turn up neither in the printed lines nor inside the error message.
  for (const std::string& line : run.Out) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  EXPECT_EQ(run.Err.find("SECRET"), std::string::npos);
}

}  // namespace
