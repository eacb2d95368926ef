/*
 * The tests save through SaveUrlSafely into real files in a temporary directory and then ask the
 * file system what happened: content, inode, mode, owner, link count and the names left in the
 * directory. Save passes bytes with TestError as the kind of error, and SaveErrorOf turns a raised
 * error into its text, so the exact message can be compared. Some tests change state of the whole
 * process, such as the umask, the current directory, a size limit or a registered protocol. Checks
 * that depend on permissions go through RunUnprivileged, since root passes permission checks.
 */
#include "files/OstrelSafeSave.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "OstrelFilesTestSupport.h"
#include "files/OstrelGzip.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;
using namespace ostrel::files_tests;

namespace {

// A type of its own lets SaveErrorOf tell errors raised through TestError from all others, such as
// the EWriteError of a failing content writer.
OSTREL_DECLARE_EXCEPTION(ETestSaveError, Exception);
const TSaveErrorKind TestError{&RaiseSaveErrorAs<ETestSaveError>, "Cannot save test file"};

// Reads to the end of the data, so on a FIFO it returns only when the writer has closed. A file
// that cannot be opened gives "", just as an empty one does.
std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Uses lstat, so a symbolic link reports on itself and not on its target. A failed call marks the
// test as failed and returns a zeroed struct.
struct stat StatOf(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
  return st;
}

// Sorted, because a directory is listed in no fixed order. Hidden names are listed too, so a
// leftover temporary file makes the comparison fail.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The message of the ETestSaveError that `f` raises ("" when none).
template <class F>
std::string SaveErrorOf(F&& f) {
  try {
    // Other exception types pass through and fail the test that made the call.
    f();
  } catch (const ETestSaveError& e) {
    return e.Message();
  }
  return "";
}

void Save(const std::string& url, const std::string& bytes) { SaveUrlSafely(url, bytes, TestError); }

// Runs `body` as a user without root's rights (in a child process that drops them when the
// tests run as root, so that permissions apply) and returns what it reports ("" = all well).
std::string RunUnprivileged(const std::function<std::string()>& body) {
  // Without root the body runs in this process; otherwise a child runs it and only the returned
  // text comes back through the pipe. A gtest failure recorded in the child would not reach the
  // parent, so the body must report by its return value.
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string result;
    // The groups and the group id go first: after setuid the process no longer has the right to
    // change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) result = "cannot drop rights";
    else {
      try {
        result = body();
      } catch (const std::exception& e) {
        // An exception must not leave this function in the child, or a second copy of the test
        // program would go on running the tests.
        result = std::string("exception: ") + e.what();
      }
    }
    (void)!write(fds[1], result.data(), result.size());
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so the child
    // neither cleans up objects the parent still uses nor prints buffered output twice.
    _exit(0);
  }
  // While the parent holds its own write end open, the read loop below would never see the end of
  // the data.
  close(fds[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) result.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading: a child with more text than the pipe holds could not exit until
  // someone reads it.
  waitpid(child, &status, 0);
  return result;
}

// A file size limit for the process while it exists (writes beyond it fail with EFBIG).
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t bytes) {
    // Ignored before the limit is lowered, because the default action of SIGXFSZ ends the process
    // instead of letting write fail.
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    // Only the soft limit changes. The hard limit is kept, so that a process without root's rights
    // can raise the soft one again.
    rlimit limit = FOld;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    // The limit goes back before the signal handler, so there is no moment with the low limit and
    // the deadly default action.
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld{};
  sighandler_t FOldHandler;
};

}  // namespace

TEST(OstrelSafeSave, ReplacesThroughATemporaryFileKeepingModeAndOwner) {
  TTempDir dir;
  // With a fixed mask the expected mode does not depend on the user's settings: 0666 without 022
  // is 0644.
  const mode_t oldMask = umask(022);
  // A new file: the mode a new file gets, nothing else left in the directory.
  Save(dir.Name + "new.txt", "fresh");
  EXPECT_EQ(ReadFile(dir.Name + "new.txt"), "fresh");
  EXPECT_EQ(StatOf(dir.Name + "new.txt").st_mode & 07777, 0644u);
  umask(oldMask);

  // An existing file with one link: replaced by a new file (a new inode) with its mode.
  const std::string target = dir.File("old.txt", "old old old contents", 0640);
  const ino_t before = StatOf(target).st_ino;
  Save(FileNameToUrl(target), "new");
  EXPECT_EQ(ReadFile(target), "new");
  // A different inode shows that the name now refers to another file, and that the old one was not
  // overwritten.
  EXPECT_NE(StatOf(target).st_ino, before);
  EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir.Name), (std::vector<std::string>{"new.txt", "old.txt"}));

  // The owner and group stay where we may set them (root may).
  if (geteuid() == 0) {
    // A file newly created by root would belong to root, so the ids seen after the save must have
    // been carried over from the old file.
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    Save(target, "owned");
    EXPECT_EQ(StatOf(target).st_uid, 65534u);
    EXPECT_EQ(StatOf(target).st_gid, 65534u);
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
  }
}

TEST(OstrelSafeSave, SymbolicLinksAreFollowedToTheirTarget) {
  TTempDir dir;
  const std::string target = dir.File("sub/target.txt", "old");
  std::filesystem::create_symlink(target, dir.Name + "absolute");
  // A relative target counts from the directory of the link, not from the current directory.
  // "chain" reaches the file in two steps, through "relative".
  std::filesystem::create_symlink("sub/target.txt", dir.Name + "relative");
  std::filesystem::create_symlink("relative", dir.Name + "chain");
  std::filesystem::create_symlink("sub/missing.txt", dir.Name + "dangling");
  for (const char* link : {"absolute", "relative", "chain"}) {
    SCOPED_TRACE(link);
    // The link's name serves as the content, so each pass has to write anew to succeed.
    Save(dir.Name + link, link);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Name + link));
    EXPECT_EQ(ReadFile(target), link);
  }
  // The link stays and the file it names is created, as opening the link for writing would do.
  Save(dir.Name + "dangling", "created");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Name + "dangling"));
  EXPECT_EQ(ReadFile(dir.Name + "sub/missing.txt"), "created");
  EXPECT_EQ(Entries(dir.Name + "sub"), (std::vector<std::string>{"missing.txt", "target.txt"}));

  // A link to itself can never be resolved, so the save must give up with ELOOP.
  std::filesystem::create_symlink("loop", dir.Name + "loop");
  EXPECT_EQ(SaveErrorOf([&] { Save(dir.Name + "loop", "x"); }),
            "Cannot save test file \"" + dir.Name + "loop\": Too many levels of symbolic links");
}

// Replacing the file would give only one of the names the new inode and leave the old content
// under the other.
TEST(OstrelSafeSave, HardLinkedFilesAreWrittenInPlace) {
  TTempDir dir;
  const std::string first = dir.File("first.txt", "the old content, longer than the new");
  ASSERT_EQ(link(first.c_str(), (dir.Name + "second.txt").c_str()), 0);
  const ino_t inode = StatOf(first).st_ino;
  // "short" is less than the 36 bytes before it, so leftovers of the old content would show; the
  // second content makes the file grow again.
  for (const std::string& content : {std::string("short"), std::string(100000, 'x')}) {
    Save(first, content);
    EXPECT_EQ(ReadFile(dir.Name + "second.txt"), content);
    EXPECT_EQ(StatOf(first).st_ino, inode);
    EXPECT_EQ(StatOf(first).st_nlink, 2u);
  }
  EXPECT_EQ(Entries(dir.Name), (std::vector<std::string>{"first.txt", "second.txt"}));
}

TEST(OstrelSafeSave, FifosAndDevicesGetTheBytes) {
  TTempDir dir;
  const std::string fifo = dir.Name + "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing waits for a reader, so the reader needs its own thread, started
  // before the save.
  std::thread reader([&] { received = ReadFile(fifo); });
  const std::string content(200000, 'p');  // more than a pipe buffer
  Save(fifo, content);
  // `received` belongs to the reader until the join; reading it earlier would be a data race.
  reader.join();
  EXPECT_EQ(received, content);
  EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
  EXPECT_EQ(Entries(dir.Name), (std::vector<std::string>{"pipe"}));

  // Run as root, a save that renames a new file over the name would turn the device into a regular
  // file.
  Save("/dev/null", "nothing");
  EXPECT_TRUE(S_ISCHR(StatOf("/dev/null").st_mode));
  // Each write to this Linux device fails with ENOSPC. Systems without it skip the check.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(SaveErrorOf([] { Save("/dev/full", "x"); }),
              "Cannot save test file \"/dev/full\": No space left on device");
  }
}

TEST(OstrelSafeSave, FailuresKeepTheOldContent) {
  TTempDir dir;
  const std::string single = dir.File("single.txt", "old single");
  const std::string linked = dir.File("linked.txt", "old linked");
  ASSERT_EQ(link(linked.c_str(), (dir.Name + "linked2.txt").c_str()), 0);

  // A content writer that fails: its own error, nothing opened or created.
  for (const std::string& name : {single, dir.Name + "never.txt"}) {
    // The writer's exception arrives with its own type, not wrapped as ETestSaveError. That
    // "never.txt" was not created shows in the directory listing further down.
    EXPECT_THROW(SaveUrlSafely(
                     name,
                     [](TStream& s) {
                       s.WriteBuffer("partial", 7);
                       throw EWriteError();
                     },
                     TestError),
                 EWriteError);
  }
  EXPECT_EQ(ReadFile(single), "old single");

  // Writes that fail half-way (a file size limit): the temporary file is removed, and the
  // hard-linked file fails before its old content is touched.
  {
    // The block keeps the limit short, since it applies to every regular file the process writes.
    TFileSizeLimit limit(4096);
    const std::string big(10000, 'b');
    EXPECT_EQ(SaveErrorOf([&] { Save(single, big); }), "Cannot save test file \"" + single + "\": File too large");
    EXPECT_EQ(SaveErrorOf([&] { Save(linked, big); }), "Cannot save test file \"" + linked + "\": File too large");
  }
  EXPECT_EQ(ReadFile(single), "old single");
  EXPECT_EQ(ReadFile(dir.Name + "linked2.txt"), "old linked");
  EXPECT_EQ(Entries(dir.Name), (std::vector<std::string>{"linked.txt", "linked2.txt", "single.txt"}));

  // What can never be saved: the caller's error naming the file.
  std::filesystem::create_directory(dir.Name + "adir");
  EXPECT_EQ(SaveErrorOf([&] { Save(dir.Name + "adir", "x"); }),
            "Cannot save test file \"" + dir.Name + "adir\": Is a directory");
  // Missing parent directories are not created.
  EXPECT_EQ(SaveErrorOf([&] { Save(dir.Name + "no/dir/x.txt", "x"); }),
            "Cannot save test file \"" + dir.Name + "no/dir/x.txt\": No such file or directory");
  // The message has two layers: the prefix and URL from TestError, then the full text of the
  // failed conversion to a file name.
  EXPECT_EQ(SaveErrorOf([] { Save("file:///tmp/a%00b", "x"); }),
            "Cannot save test file \"file:///tmp/a%00b\": Cannot convert URL \"file:///tmp/a%00b\" to a file name: "
            "the name would contain a NUL byte");
  EXPECT_EQ(SaveErrorOf([] { Save("nosuchprotocol:x", "x"); }),
            "Cannot save test file \"nosuchprotocol:x\": Saving of URL with protocol \"nosuchprotocol\" not possible");
}

TEST(OstrelSafeSave, PermissionsOfDirectoryAndFile) {
  TTempDir dir;
  // The unprivileged user must be able to pass through the temporary directory to reach the files
  // in it.
  chmod(dir.Name.c_str(), 0755);
  const std::string readOnlyDir = dir.Name + "ro/", writableDir = dir.Name + "rw/";
  const std::string inReadOnlyDir = dir.File("ro/writable.txt", "old"), readOnlyFile = dir.File("rw/locked.txt", "kept", 0444);
  if (geteuid() == 0) {
    for (const std::string& name : {inReadOnlyDir, readOnlyFile, writableDir})
      ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
  }
  // Done after the files exist, because without root nothing could be created in the directory any
  // more.
  chmod(readOnlyDir.c_str(), 0555);
  const ino_t inode = StatOf(inReadOnlyDir).st_ino;

  EXPECT_EQ(RunUnprivileged([&]() -> std::string {
              // A writable file in a directory that takes no new file: written in place.
              Save(inReadOnlyDir, "saved in place");
              if (ReadFile(inReadOnlyDir) != "saved in place") return "not saved in place";
              // No new file there, and a file without write permission is refused as it is.
              const std::string newFile = SaveErrorOf([&] { Save(readOnlyDir + "new.txt", "x"); });
              if (newFile != "Cannot save test file \"" + readOnlyDir + "new.txt\": Permission denied") return newFile;
              // The directory is writable here, so a rename over the file would succeed. The
              // file's own missing write permission has to stop the save.
              const std::string locked = SaveErrorOf([&] { Save(readOnlyFile, "x"); });
              if (locked != "Cannot save test file \"" + readOnlyFile + "\": Permission denied") return locked;
              return "";
            }),
            "");
  EXPECT_EQ(ReadFile(inReadOnlyDir), "saved in place");
  // The same inode confirms that the content was written into the existing file.
  EXPECT_EQ(StatOf(inReadOnlyDir).st_ino, inode);
  EXPECT_EQ(ReadFile(readOnlyFile), "kept");
  EXPECT_EQ(Entries(readOnlyDir), (std::vector<std::string>{"writable.txt"}));
  // Without root, entries can be deleted from the directory only once it is writable again.
  chmod(readOnlyDir.c_str(), 0755);
}

TEST(OstrelSafeSave, GzipNamesAndOtherProtocols) {
  TTempDir dir;
  // Names with '#', '%', spaces and non-ASCII letters, by plain name and by URL.
  for (const char* name : {"a#b.txt", "100% sure.txt", "\xC3\xBC#\xE2\x82\xAC.txt"}) {
    // In a plain name '#' starts no anchor and '%' no escape, even though the file does not exist
    // yet.
    Save(dir.Name + name, "plain");
    EXPECT_EQ(ReadFile(dir.Name + name), "plain") << name;
    Save(FileNameToUrl(dir.Name + name), "by url");
    EXPECT_EQ(ReadFile(dir.Name + name), "by url") << name;
  }
  // Both forms reached the same file; a wrongly decoded or cut name would have added an entry.
  EXPECT_EQ(Entries(dir.Name).size(), 3u);
  // A name relative to the current directory.
  const std::string old = std::filesystem::current_path();
  std::filesystem::current_path(dir.Name);
  Save("relative.txt", "here");
  std::filesystem::current_path(old);
  EXPECT_EQ(ReadFile(dir.Name + "relative.txt"), "here");
  EXPECT_EQ(Entries(dir.Name).size(), 4u);

  SaveUrlSafely(
      dir.Name + "packed.gz", [](TStream& s) { s.WriteBuffer("compressed text", 15); }, TestError,
      {TSaveStreamOption::ssoGzip});
  TGZFileStream unpacked(std::make_unique<TFileStream>(dir.Name + "packed.gz", fmOpenRead), false);
  EXPECT_EQ(StreamReadAllText(unpacked), "compressed text");

  // Another protocol: its save stream gets the whole content once it is ready.
  static std::string GWritten;
  // Records its content when destroyed, so the text is visible only after the save has released
  // the stream. The string is static because a local class cannot use the function's automatic
  // variables.
  class TRecordingStream : public TMemoryStream {
  public:
    ~TRecordingStream() override { GWritten.assign(reinterpret_cast<const char*>(Memory()), size_t(Size())); }
  };
  RegisteredProtocols().Add(
      "x-recording", nullptr,
      TUrlWriteEvent::Make([](const std::string&) -> std::unique_ptr<TStream> { return std::make_unique<TRecordingStream>(); }),
      nullptr, nullptr);
  Save("x-recording:anything", "to the protocol");
  EXPECT_EQ(GWritten, "to the protocol");
  FinalizeOstrelDownload();
}
