#include "files/OstrelSafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/OstrelSysUtils.h"
#include "files/OstrelGzip.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

// The bytes of a temporary name kept from the target's name, so that the name (with its dot,
// suffix and random part) stays within NAME_MAX.
constexpr size_t TempNameKept = 200;
// Symbolic links followed before the target counts as a loop.
constexpr int MaxLinksFollowed = 40;

[[noreturn]] void RaiseSaveError(const TSaveErrorKind& error, std::string_view shown, const std::string& reason) {
  const std::string message = std::string(error.What) + " \"" + std::string(shown) + "\": " + reason;
  if (error.Raise) error.Raise(message);
  throw ESaveError(message);  // a raiser that returned
}

[[noreturn]] void RaiseSaveErrno(const TSaveErrorKind& error, std::string_view shown, int err) {
  RaiseSaveError(error, shown, SysErrorMessage(err));
}

// The process's umask, read without changing it.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") != 0) continue;
    mode_t mask = 0;
    bool digits = false;
    for (char c : line.substr(6)) {
      if (c >= '0' && c <= '7') {
        mask = static_cast<mode_t>(mask * 8 + (c - '0'));
        digits = true;
      } else if (digits) {
        break;
      }
    }
    if (digits) return mask & 0777;
  }
  // Without /proc: read it by setting it (and back at once).
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// The file that `fileName` names once its symbolic links are followed (the name itself when it
// is no link; the name a dangling link points to). Raises ELOOP through the caller's error.
std::string FollowLinks(const std::string& fileName, const TSaveErrorKind& error) {
  std::string current = fileName;
  for (int i = 0; i < MaxLinksFollowed; ++i) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string destination(PATH_MAX, '\0');
    const ssize_t n = readlink(current.c_str(), destination.data(), destination.size());
    if (n <= 0) return current;
    destination.resize(static_cast<size_t>(n));
    current = destination[0] == '/' ? destination : ExtractFilePath(current) + destination;
  }
  RaiseSaveErrno(error, fileName, ELOOP);
}

// Writes all of `bytes` to `fd` (at its position); 0 or the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// fsync, where the file supports it (pipes and some devices do not).
int SyncFile(int fd) {
  if (fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP) return 0;
  return errno;
}

// Flushes the directory entry of a renamed file (best effort: not every file system allows it).
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The temporary-file road. Returns false, having changed nothing, when no file can be created
// beside the target for lack of permission (`createError` says why); raises on every other
// failure, after removing the temporary file.
bool ReplaceThroughTemporary(const std::string& target, const struct stat* existing, std::string_view bytes,
                             const TSaveErrorKind& error, std::string_view shown, int& createError) {
  const std::string dir = ExtractFilePath(target);
  std::string name = dir + "." + ExtractFileName(target).substr(0, TempNameKept) + ".XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    createError = errno;
    if (existing && (createError == EACCES || createError == EPERM || createError == EROFS)) return false;
    RaiseSaveErrno(error, shown, createError);
  }
  int err = WriteAll(fd, bytes);
  if (!err && existing) {
    // Owner and group where permitted (after writing, which may clear set-id bits, and before
    // the mode, which fchown may clear too); a group alone when only that is permitted.
    if ((existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
        fchown(fd, existing->st_uid, existing->st_gid) != 0)
      (void)!fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
  }
  if (!err && fchmod(fd, existing ? existing->st_mode & 07777 : 0666 & ~CurrentUmask()) != 0) err = errno;
  if (!err) err = SyncFile(fd);
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(name.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    unlink(name.c_str());
    RaiseSaveErrno(error, shown, err);
  }
  SyncDirectory(dir);
  return true;
}

// The in-place road: the existing file (FIFO, device, hard-linked file, or a file whose directory
// takes no new file) is opened only now, when the content is ready.
void WriteInPlace(const std::string& target, const struct stat& existing, std::string_view bytes,
                  const TSaveErrorKind& error, std::string_view shown) {
  const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) RaiseSaveErrno(error, shown, errno);
  int err = 0;
  if (S_ISREG(existing.st_mode)) {
    // Room first: a full disk or a size limit fails here, before the old content is touched.
    if (!bytes.empty() && fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS && errno != EINVAL)
      err = errno;
    if (!err) err = WriteAll(fd, bytes);
    if (!err && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
  } else {
    err = WriteAll(fd, bytes);
  }
  if (!err) err = SyncFile(fd);
  if (close(fd) != 0 && !err) err = errno;
  if (err) RaiseSaveErrno(error, shown, err);
}

void SaveLocalFile(const std::string& fileName, std::string_view bytes, const TSaveErrorKind& error) {
  const std::string target = FollowLinks(fileName, error);
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) RaiseSaveErrno(error, fileName, errno);
    int createError = 0;
    ReplaceThroughTemporary(target, nullptr, bytes, error, fileName, createError);
    return;
  }
  if (S_ISDIR(st.st_mode)) RaiseSaveErrno(error, fileName, EISDIR);
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) RaiseSaveErrno(error, fileName, errno);
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
    int createError = 0;
    if (ReplaceThroughTemporary(target, &st, bytes, error, fileName, createError)) return;
  }
  WriteInPlace(target, st, bytes, error, fileName);
}

}  // namespace

void SaveUrlSafely(std::string_view url, std::string_view bytes, const TSaveErrorKind& error,
                   TSaveStreamOptions options) {
  if (options.Contains(TSaveStreamOption::ssoGzip)) {
    SaveUrlSafely(url, [bytes](TStream& stream) { stream.WriteBuffer(bytes.data(), int64_t(bytes.size())); },
                  error, options);
    return;
  }
  std::string fileName;
  try {
    const std::string target = ResolveOstrelDataURL(url);
    const std::string protocol = UrlProtocol(target);
    if (protocol.empty() || protocol == "file") fileName = UrlToFileName(target);
    if (fileName.empty()) {
      // Another protocol, or a "file:" URL that names no local file: its own save stream.
      std::unique_ptr<TStream> stream = SaveStreamToUrl(target);
      stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      stream.reset();
      return;
    }
  } catch (const Exception& e) {
    RaiseSaveError(error, UrlForDisplay(url), e.Message());
  }
  SaveLocalFile(fileName, bytes, error);
}

void SaveUrlSafely(std::string_view url, const TSaveContentWriter& write, const TSaveErrorKind& error,
                   TSaveStreamOptions options) {
  TMemoryStream* memory;
  std::unique_ptr<TStream> content;
  if (options.Contains(TSaveStreamOption::ssoGzip)) {
    auto plain = std::make_unique<TMemoryStream>();
    memory = plain.get();
    auto gzip = std::make_unique<TGZFileStream>(std::move(plain), true);
    write(*gzip);
    gzip->Finish();
    content = std::move(gzip);
  } else {
    auto plain = std::make_unique<TMemoryStream>();
    memory = plain.get();
    write(*plain);
    content = std::move(plain);
  }
  SaveUrlSafely(url,
                std::string_view(reinterpret_cast<const char*>(memory->Memory()), static_cast<size_t>(memory->Size())),
                error);
}

}  // namespace ostrel
