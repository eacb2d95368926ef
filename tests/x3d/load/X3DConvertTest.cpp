// The x3d-convert tool, run as its users run it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../X3DLoadTestSupport.h"
#include "files/OstrelUriUtils.h"

#include <cstring>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace ostrel::x3d_tests {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file; callers that
// care about the difference check that the file exists.
std::string ReadAll(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteAll(const std::string& fileName, std::string_view text) {
  std::ofstream f(fileName, std::ios::binary);
  f << text;
}

struct TRun {
  // Stays -1 when the tool could not be started or was ended by a signal, so it matches neither of
  // the exit codes 0 and 1 that the tests expect.
  int Code = -1;
  std::string Errors;
};

// x3d-convert IN OUT with its own home directory; standard error is kept.
TRun Convert(const TTempDir& dir, const std::string& in, const std::string& out) {
  const std::string errors = dir.Name + "stderr.txt";
  std::vector<std::string> env;
  // The inherited values are dropped before the new ones are added: with two entries of one name,
  // the one the tool sees would depend on its lookup.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env.push_back(*e);
  env.push_back("HOME=" + dir.Name);
  env.push_back("XDG_CONFIG_HOME=" + dir.Name + "config");
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env must not change from here until the process
  // has been started.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The argument array takes writable char pointers, hence the local copies. No shell is involved,
  // so spaces in a path need no quoting.
  std::string exe = X3D_CONVERT_EXE, a = in, b = out;
  char* argv[] = {exe.data(), a.data(), b.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // O_TRUNC empties the file on each call, so a second run in the same directory does not show the
  // messages of the first.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TRun run;
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    // The wait comes before the file is read, so that everything the tool wrote is in it.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.Code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.Errors = ReadAll(errors);
  return run;
}

// It names a profile because the conversion test expects standard error to be empty, and a missing
// PROFILE statement causes a warning.
const char* const Complete =
    "#X3D V3.3 utf8\nPROFILE Interchange\nDEF T Transform { translation 1 2 3 children Shape { geometry Box { } } }\n";

TEST(X3DConvert, ConvertsIntoTheEncodingOfTheOutputName) {
  EnsureNodeClasses();
  TTempDir dir;
  WriteAll(dir.Name + "in.x3dv", Complete);
  for (const char* out : {"out.x3d", "out.x3dv", "out.wrl"}) {
    SCOPED_TRACE(out);
    const TRun run = Convert(dir, dir.Name + "in.x3dv", dir.Name + out);
    EXPECT_EQ(run.Code, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    NodeOwner<TX3DRootNode> back = LoadModelFromUrl(FileNameToUrl(dir.Name + out));
    ASSERT_EQ(back->FdChildren->Count(), 1);
    EXPECT_EQ(back->FdChildren->Items(0)->Name(), "T");
  }
  // Loading the file back does not show which encoding it was written in; the literal XML tag
  // does.
  EXPECT_NE(ReadAll(dir.Name + "out.x3d").find("<Transform DEF=\"T\""), std::string::npos);
}

// A file whose reading stopped at a syntax error converts to nothing: exit 1, the reader's
// warning on standard error, no output file made, an existing one left as it was.
TEST(X3DConvert, FileReadOnlyInPartFailsAndWritesNothing) {
  EnsureNodeClasses();
  TTempDir dir;
  WriteAll(dir.Name + "cut.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nGroup { }\nTransform { translation 1 2 }\n");
  TRun run = Convert(dir, dir.Name + "cut.x3dv", dir.Name + "new.x3dv");
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Errors.find("Warning: VRML/X3D: Error when reading, will skip the rest of X3D file: Error at line 4"),
            std::string::npos)
      << run.Errors;
  EXPECT_FALSE(std::filesystem::exists(dir.Name + "new.x3dv"));

  WriteAll(dir.Name + "old.x3d", "old content");
  run = Convert(dir, dir.Name + "cut.x3dv", dir.Name + "old.x3d");
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(ReadAll(dir.Name + "old.x3d"), "old content");
}

// Every warning of a read that went to its end reaches standard error; the output is written.
TEST(X3DConvert, WarningsGoToStandardError) {
  EnsureNodeClasses();
  TTempDir dir;
  // The text has two separate problems, no PROFILE and an unknown node type; neither stops the
  // read, so the exit code is still 0.
  WriteAll(dir.Name + "warn.x3dv", "#X3D V3.3 utf8\nFoo { }\nGroup { }\n");
  const TRun run = Convert(dir, dir.Name + "warn.x3dv", dir.Name + "out.x3dv");
  EXPECT_EQ(run.Code, 0) << run.Errors;
  EXPECT_NE(run.Errors.find("Warning: VRML/X3D: X3D PROFILE statement missing"), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("Warning: VRML/X3D: Unknown node of type \"Foo\""), std::string::npos) << run.Errors;
  EXPECT_TRUE(std::filesystem::exists(dir.Name + "out.x3dv"));
}

// Failures: an unreadable input, an output that cannot be made (no half-written file or
// temporary file is left), wrong arguments.
TEST(X3DConvert, FailuresExitWithTheirMessage) {
  EnsureNodeClasses();
  TTempDir dir;
  WriteAll(dir.Name + "in.x3dv", Complete);
  TRun run = Convert(dir, dir.Name + "missing.x3dv", dir.Name + "out.x3dv");
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Errors.find("missing.x3dv"), std::string::npos) << run.Errors;
  EXPECT_FALSE(std::filesystem::exists(dir.Name + "out.x3dv"));

  // Mode 0500 lets the owner list and enter the directory but not create files in it, so the check
  // for emptiness below can still read it.
  ASSERT_EQ(mkdir((dir.Name + "locked").c_str(), 0500), 0);
  run = Convert(dir, dir.Name + "in.x3dv", dir.Name + "locked/out.x3dv");
  if (geteuid() != 0) {  // root writes anywhere
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Errors.find("x3d-convert: Cannot save X3D file \""), std::string::npos) << run.Errors;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Name + "locked"));
  }
  // The parent directories do not exist, so this case fails for root too and needs no check of the
  // user.
  run = Convert(dir, dir.Name + "in.x3dv", dir.Name + "no/such/dir/out.x3dv");
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Errors.find("Cannot save X3D file \""), std::string::npos) << run.Errors;

  // This run goes through the shell, which discards the message; a nonzero status is all that is
  // asked of a call with one argument.
  std::string exe = X3D_CONVERT_EXE;
  EXPECT_NE(system((exe + " only-one 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace ostrel::x3d_tests
