/*
 * Answers where the program, its configuration and its data lie, and builds file, URL and desktop
 * helpers on that. One process-wide TFilesState holds the executable's name, the detected data URL
 * and two replaceable hooks; it has no lock, so changing it must not overlap with use on another
 * thread. Directory questions can lead back to ExeName: ApplicationData looks beside the
 * executable once and keeps the answer, while ApplicationConfig works its directory out on each
 * call. Reading a URL and opening a document use the installed hook, or the built-in function when
 * the hook is empty.
 */
#include "files/OstrelFilesUtils.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"

extern char** environ;

namespace ostrel {

// Both overrides are put before the path as they stand, so a directory needs its trailing '/':
// "file:/tmp/x" and "a.conf" would give "file:/tmp/xa.conf".
std::string ApplicationConfigOverride;
std::string ApplicationDataOverride;

namespace {

// ExeNameRead with an empty ExeName means that the name was asked for and is unknown; ExeName()
// then raises instead of reading again.
struct TFilesState {
  bool ExeNameRead = false;
  std::string ExeName;
  bool DataDetected = false;
  std::string DataUrl;  // a "file:" URL ending with '/'
  TUrlReader Reader;
  TDocumentLauncher Launcher;
};

TFilesState& State() {
  // Constructed on first call, so it is usable even from the static initialisers of other source
  // files.
  static TFilesState state;
  return state;
}

// The per-user configuration directory, with a trailing '/'.
std::string ConfigDirectory() {
  std::string base = GetEnvironmentVariable("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative value.
  if (base.empty() || base[0] != '/') {
    std::string home = GetEnvironmentVariable("HOME");
    // Without HOME the files go beside the executable, with no application subdirectory; this
    // raises when the executable's name is unknown too.
    if (home.empty()) return ExtractFilePath(ExeName());
    base = IncludeTrailingPathDelimiter(home) + ".config";
  }
  return IncludeTrailingPathDelimiter(base) + ApplicationName() + "/";
}

// The temporary directory, with a trailing '/'.
std::string TempDirectory() {
  std::string dir = GetEnvironmentVariable("TMPDIR");
  // A TMPDIR that names no existing directory is ignored rather than created.
  if (dir.empty() || !DirectoryExists(dir)) dir = "/tmp";
  return IncludeTrailingPathDelimiter(dir);
}

// The start of temporary names: the application name, usable inside one file name.
std::string TempNameStart() {
  std::string name = ApplicationName();
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name.empty() ? std::string("ostrel") : name;
}

bool IsExecutableFile(const std::string& fileName) {
  // The mode bits alone may grant execution to somebody else; access() asks for the user running
  // this process.
  struct stat st;
  return stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         access(fileName.c_str(), X_OK) == 0;
}

// The first of entry + '/' + name, for the entries of $PATH, that `accept` takes.
template <class Accept>
std::string SearchPath(std::string_view name, Accept accept) {
  std::string list = GetEnvironmentVariable("PATH");
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string entry = list.substr(i, j - i);
    // Steps past the ':' before the empty-entry test, so that `continue` cannot meet the same
    // entry again.
    i = j + 1;
    if (entry.empty()) continue;
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
      entry = entry.substr(1, entry.size() - 2);
    std::string candidate = IncludeTrailingPathDelimiter(entry) + std::string(name);
    if (accept(candidate)) return candidate;
  }
  return {};
}

// Reads local files directly (used until the protocol registry installs its reader).
std::unique_ptr<TStream> ReadLocalUrl(std::string_view url, std::string& mimeType) {
  // Resolved first, so that an "ostrel-data:" URL passes the protocol test below as the URL it
  // stands for.
  std::string resolved = ResolveOstrelDataURL(url);
  std::string protocol = UrlProtocol(resolved);
  if (!protocol.empty() && protocol != "file")
    throw Exception(Format("Downloading from protocol \"%s\" is not supported", protocol));
  std::string fileName = UrlToFileName(resolved);
  if (fileName.empty()) throw Exception(Format("Cannot convert URL \"%s\" to filename", url));
  auto stream = std::make_unique<TFileStream>(fileName, fmOpenRead);
  mimeType = UrlMimeType(resolved);
  return stream;
}

// Starts argv[0] (searched on PATH) with the argument vector, no shell; the child is reaped
// in the background.
bool SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // posix_spawnp wants char* entries but does not write to the strings. They belong to `argv`,
  // which outlives the call, and the list must end with a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // The error number is the return value; errno is not the place to look.
  int error = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (error != 0) {
    LogWarning("OpenDocument",
               Format("Cannot start \"%s\": %s", argv[0], SysErrorMessage(error)));
    return false;
  }
  // A child that nobody waits for stays a zombie until this program ends. The thread takes `pid`
  // by value because this function returns at once, and it lives as long as the child does.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// Returns false so that OpenDocument can log and leave in one statement.
bool RefuseDocument(std::string_view name, std::string_view reason) {
  LogWarning("OpenDocument", Format("Refusing to open \"%s\": %s", name, reason));
  return false;
}

}  // namespace

namespace {
// ApplicationConfig creates the directory as a side effect, unless the override is set.
std::string LogFileInConfigDirectory() { return UrlToFileName(ApplicationConfig(ApplicationName() + ".log")); }
}  // namespace

void InitializeOstrelFilesUtils() {
  SetLogDefaultFileName(LogFileInConfigDirectory);
  TFilesState& s = State();
  s.ExeName = ProgramExeName();
  s.ExeNameRead = true;
  // The data URL is derived from the executable's name, so a new name has to drop it as well.
  s.DataDetected = false;
  s.DataUrl.clear();
}

void FinalizeOstrelFilesUtils() {
  SetLogDefaultFileName(nullptr);
  TFilesState& s = State();
  s.ExeNameRead = false;
  s.ExeName.clear();
  s.DataDetected = false;
  s.DataUrl.clear();
  // An empty function selects the built-in reader or launcher, so both services still work after
  // finalisation.
  s.Reader = nullptr;
  s.Launcher = nullptr;
}

void ResetOstrelFilesUtils(const std::string& exeName) {
  TFilesState& s = State();
  s.ExeName = exeName;
  s.ExeNameRead = true;
  s.DataDetected = false;
  s.DataUrl.clear();
}

std::string ExeName() {
  TFilesState& s = State();
  if (!s.ExeNameRead) {
    s.ExeName = ProgramExeName();
    s.ExeNameRead = true;
  }
  if (s.ExeName.empty())
    throw EExeNameNotAvailable("ExeName: Cannot obtain FileName of executable of this program");
  return s.ExeName;
}

std::string ApplicationConfig(std::string_view path) {
  // With an override nothing is created on disk, and the early-use warning is skipped too.
  if (!ApplicationConfigOverride.empty()) return ApplicationConfigOverride + std::string(path);
  if (!ApplicationProperties()->_FileAccessSafe)
    LogWarning(Format(
        "Using ApplicationConfig('%s') before the Application.OnInitialize was called. This is "
        "not reliable on mobile platforms (Android, iOS). This usually happens if you open a "
        "file from the \"initialization\" section of a unit. You should do it in "
        "Application.OnInitialize instead.",
        path));
  std::string dir = ConfigDirectory();
  // '/' is the only delimiter of file names here ("a\b.conf" is one name).
  std::string toCreate = dir + ExtractFilePath(path);
  // For "sub/a.conf" this creates the configuration directory and "sub" in it; for "a.conf" the
  // configuration directory alone.
  if (!ForceDirectories(toCreate))
    throw Exception(Format("Cannot create directory for config file: \"%s\"", toCreate));
  // Here `path` is encoded as part of a file name, whereas ApplicationData appends it to a
  // finished URL without encoding.
  return FileNameToUrl(dir + std::string(path));
}

std::string ApplicationData(std::string_view path) {
  if (!ApplicationDataOverride.empty()) return ApplicationDataOverride + std::string(path);
  if (path.find('\\') != std::string_view::npos)
    LogWarning("ApplicationData",
               "Do not use backslashes (or a PathDelim constant) in the ApplicationData "
               "parameter. The ApplicationData parameter should be a relative URL, with "
               "components separated by slash (\"/\"), regardless of the OS. Path given was: " +
                   std::string(path));
  TFilesState& s = State();
  if (!s.DataDetected) {
    std::string exeDir = ExtractFilePath(ExeName());
    std::string dataDir = exeDir + "data";
    // For "/opt/app/run" this is the URL of "/opt/app/data/" if that directory exists, else of
    // "/opt/app/".
    s.DataUrl = FileNameToUrl(DirectoryExists(dataDir) ? dataDir + "/" : exeDir);
    // Set last: if ExeName raises above, the next call tries the detection again.
    s.DataDetected = true;
    LogLine("Path", Format("Program data path detected as \"%s\"", s.DataUrl));
  }
  return s.DataUrl + std::string(path);
}

bool RegularFileExists(std::string_view fileName) {
  struct stat st;
  // Copied into a string because a string_view need not end with the zero byte that stat expects.
  return stat(std::string(fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFileChecked(std::string_view fileName, bool warnOnly) {
  if (DeleteFile(fileName)) return;
  std::string message = Format("Cannot delete file \"%s\"", fileName);
  if (!warnOnly) throw ERemoveFailed(message);
  LogWarning("File", message);
}

std::string NextFreeFileName(std::string_view prefix, std::string_view pattern) {
  std::string first;
  // A 64-bit counter lets the loop pass INT32_MAX and end; a 32-bit one would overflow there.
  for (int64_t n = 0; n <= INT32_MAX; ++n) {
    std::string candidate = std::string(prefix) + Format(pattern, n);
    if (n == 0) {
      // Reached only when candidate 0 was taken. If candidate 1 has the same text, the number does
      // not appear in it and the loop would test one name about two billion times.
      first = candidate;
    } else if (candidate == first) {
      throw Exception(Format("Cannot find a free file name: the pattern \"%s\" holds no integer "
                             "placeholder and \"%s\" exists",
                             pattern, first));
    }
    TUrlExistence e = UrlExistence(candidate);
    // ueUnknown ends the search too, so the result is not proof that nothing exists there. The
    // name is not reserved either; use TempFileName where that matters.
    if (e == TUrlExistence::ueMissing || e == TUrlExistence::ueUnknown) return candidate;
  }
  throw Exception(Format("Cannot find a free file name for the pattern \"%s\"", pattern));
}

std::string NextFreeFileName(std::string_view pattern) { return NextFreeFileName("", pattern); }

std::string PathFileSearch(std::string_view fileName, bool includeCurrentDirectory) {
  if (includeCurrentDirectory && !fileName.empty() && RegularFileExists(fileName))
    return std::string(fileName);
  // An empty name makes the candidate the directory itself, which is not a regular file, so the
  // result is "".
  return SearchPath(fileName, [](const std::string& c) { return RegularFileExists(c); });
}

std::string FindExe(std::string_view name) {
  if (name.empty()) return {};
  std::string found;
  if (name.find('/') != std::string_view::npos) {
    if (IsExecutableFile(std::string(name))) found = std::string(name);
  } else {
    found = SearchPath(name, IsExecutableFile);
  }
  // A relative entry in PATH yields a relative candidate; expanding it keeps the result valid
  // after a change of directory.
  return found.empty() ? found : ExpandFileName(found);
}

std::string TempFileName() {
  std::string pattern = TempDirectory() + TempNameStart() + "XXXXXX";
  std::string name = pattern;
  // mkstemp replaces the six trailing X's in place, so it gets a copy and `pattern` stays readable
  // for the error message.
  int fd = mkstemp(name.data());
  if (fd < 0)
    throw Exception(
        Format("Cannot create temporary file \"%s\": %s", pattern, SysErrorMessage(errno)));
  // Only the descriptor is given up; the empty file stays and keeps the name taken.
  close(fd);
  return name;
}

std::string TempFilePrefix() {
  std::string pattern = TempDirectory() + TempNameStart() + "XXXXXX";
  std::string name = pattern;
  if (!mkdtemp(name.data()))
    throw Exception(
        Format("Cannot create temporary directory \"%s\": %s", pattern, SysErrorMessage(errno)));
  return name + "/";
}

std::string UrlContentsToString(std::string_view url, std::string& mimeType) {
  TFilesState& s = State();
  // Collected in a local, so the caller's `mimeType` is left unchanged when opening or reading
  // raises.
  std::string mime;
  std::unique_ptr<TStream> stream = s.Reader ? s.Reader(url, mime) : ReadLocalUrl(url, mime);
  std::string result;
  if (stream->Is<TFileStream>() || stream->Is<TMemoryStream>()) {
    // Counts from the current position, since a reader may return a stream that is not at its
    // start: size 100 at position 20 reads 80 bytes.
    int64_t size = stream->Size() - stream->Position();
    if (size > 0) {
      result.resize(static_cast<size_t>(size));
      stream->ReadBuffer(result.data(), size);
    }
  } else {
    result = StreamReadAllText(*stream);
  }
  mimeType = mime;
  return result;
}

std::string UrlContentsToString(std::string_view url) {
  std::string mimeType;
  return UrlContentsToString(url, mimeType);
}

bool OpenDocument(std::string_view name) {
  if (name.empty()) return false;
  std::string protocol = UrlProtocol(name);
  std::string target;
  if (protocol == "http" || protocol == "https" || protocol == "mailto") {
    target = Trim(name);
  } else if (protocol.empty() || protocol == "file" || protocol == "ostrel-data") {
    try {
      // A URL that cannot be converted becomes a logged refusal instead of an exception for the
      // caller.
      target = UrlToFileName(name);
    } catch (const EConvertError& e) {
      return RefuseDocument(name, e.Message());
    }
    if (target.empty()) return RefuseDocument(name, "it does not name a local file");
    // An absolute name starts with '/', so a file called "-x" cannot be taken for an option by the
    // launcher.
    target = ExpandFileName(target);
    struct stat st;
    // stat follows links, so the type and the execute bits tested are those of the link's target.
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return RefuseDocument(name, "it is not an existing regular file");
    if ((st.st_mode & 0111) != 0) return RefuseDocument(name, "the file is executable");
    // SameText ignores case, so ".DESKTOP" is refused as well.
    if (SameText(ExtractFileExt(target), ".desktop"))
      return RefuseDocument(name, "the file is a desktop launcher");
  } else {
    return RefuseDocument(name, "only http, https and mailto URLs and local files are opened");
  }
  TFilesState& s = State();
  std::vector<std::string> argv{"xdg-open", target};
  return s.Launcher ? s.Launcher(argv) : SpawnDetached(argv);
}

TUrlReader SetUrlReader(TUrlReader reader) {
  // A moved-from std::function has an unspecified value, so the next line must assign the new
  // reader, even an empty one.
  TUrlReader previous = std::move(State().Reader);
  State().Reader = std::move(reader);
  return previous;
}

TDocumentLauncher SetDocumentLauncher(TDocumentLauncher launcher) {
  TDocumentLauncher previous = std::move(State().Launcher);
  State().Launcher = std::move(launcher);
  return previous;
}

}  // namespace ostrel
