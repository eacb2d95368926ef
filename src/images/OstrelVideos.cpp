/*
 * Loads the frames of a video into memory and shares loaded videos through a reference-counted
 * cache. TVideo::LoadFromFile picks the path by MIME type: movies are first turned into numbered
 * PNG files by a child process, and then both movies and ordinary URLs pass through
 * LoadFromImages, which fills FItems by way of LoadFrame. The resize and option fields must be
 * stored before that, because LoadFrame reads them. Temporary files belong to small scope guards,
 * so they are removed on success and on exceptions alike. TVideosCache sits on top and hands out
 * one TVideo per URL and options pair until its last reference is released.
 */
#include "images/OstrelVideos.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImagesInternal.h"

// Handed to posix_spawnp, so the converter runs with this process's environment.
extern char** environ;

namespace ostrel {

uint32_t VideoFramesLimit = 1500;
bool VideosCacheLogging = false;
bool GifAsVideo = false;

// Built on the first call; the returned reference stays valid for later callers.
const TEncodedImageClasses& TextureImageClasses() {
  static const TEncodedImageClasses classes =
      ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>();
  return classes;
}

// Matches the whole string exactly, so a type with parameters, such as "video/mp4; codecs=...", is
// not taken for a movie.
bool FfmpegVideoMimeType(std::string_view mimeType) {
  return mimeType == "video/x-msvideo" || mimeType == "video/mpeg" || mimeType == "video/ogg" ||
         mimeType == "video/quicktime" || mimeType == "video/x-flv" ||
         mimeType == "application/x-shockwave-flash" || mimeType == "video/mp4" ||
         (GifAsVideo && mimeType == "image/gif");
}

namespace {

// The converter's output kept for the failure warning (the tail only).
constexpr size_t ConverterOutputKept = 4096;

// The last non-empty line of the converter's output (progress lines end with CR).
std::string LastOutputLine(const std::string& output) {
  // Walks backwards one line at a time. For "a\rb\n" the first pass finds the empty text after the
  // LF, end moves to 3, and the second pass returns "b". Output holding only blanks and line
  // breaks gives an empty string.
  size_t end = output.size();
  while (end > 0) {
    size_t start = output.find_last_of("\r\n", end - 1);
    size_t first = start == std::string::npos ? 0 : start + 1;
    std::string line = Trim(std::string_view(output).substr(first, end - first));
    if (!line.empty()) return line;
    if (start == std::string::npos) break;
    end = start;
  }
  return {};
}

// Closes a file descriptor when leaving the scope.
struct TFdCloser {
  int Fd = -1;
  ~TFdCloser() {
    if (Fd >= 0) close(Fd);
  }
};

// Removes a private temporary directory with everything in it when leaving the scope.
struct TTempDirectoryRemover {
  std::string Directory;
  ~TTempDirectoryRemover() {
    // An empty name means that no directory was set, so nothing is removed.
    if (Directory.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(Directory, error);
    if (error)
      LogWarning("Video", Format("Cannot remove temporary directory \"%s\": %s", Directory, error.message()));
  }
};

// Deletes a temporary file when leaving the scope (a warning when that fails).
struct TTempFileRemover {
  std::string FileName;
  ~TTempFileRemover() {
    if (!FileName.empty()) DeleteFileChecked(FileName, true);
  }
};

// '%' doubled, so that the converter takes it literally in its output pattern.
std::string EscapePercent(std::string_view s) { return StringReplaceAll(s, "%", "%%"); }

}  // namespace

std::string FindVideoConverter(bool exceptionWhenMissing) {
  std::string exe = FindExe("ffmpeg");
  if (exe.empty()) exe = FindExe("avconv");
  if (exe.empty() && exceptionWhenMissing)
    throw Exception(
        "You must have \"ffmpeg\" (or \"avconv\") program installed and available on $PATH to be "
        "able to load movie files. Install the \"ffmpeg\" package of your system.");
  return exe;
}

int RunVideoConverter(const std::string& executable, const std::vector<std::string>& arguments) {
  LogLine("FFMpeg found, executing...");
  // This string is only logged. The child receives the argument vector itself, so the quotes added
  // here have no effect on how arguments are split.
  std::string command = executable;
  for (const std::string& a : arguments)
    command += a.find(' ') != std::string::npos ? " \"" + a + "\"" : " " + a;
  LogLine(command);

  // The pointers lead into `executable` and `arguments`, which outlive the spawn call. The closing
  // null pointer marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child. The copies made by dup2 below do not
  // inherit the flag, so the child writes only through descriptors 1 and 2.
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw Exception(Format("Cannot run the video converter \"%s\": %s", executable, SysErrorMessage(errno)));
  TFdCloser readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A converter that reads standard input gets end of file at once instead of waiting for a key
  // press.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Fd, 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Fd, 2);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so the message below is made
  // from `error`.
  int error = posix_spawnp(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw Exception(Format("Cannot run the video converter \"%s\": %s", executable, SysErrorMessage(error)));

  // Only the child writes now: the read end sees the end of the output when it exits.
  close(writeEnd.Fd);
  // Keeps the guard's destructor from closing the same number again, which by then may belong to
  // another open file.
  writeEnd.Fd = -1;
  std::string output;
  char buffer[4096];
  // The pipe must be drained before waitpid: a child that fills it would block on writing while
  // the parent waits for its exit.
  for (;;) {
    ssize_t n = read(readEnd.Fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    // Cuts back to the last 4096 bytes only after passing 8192, so long output does not shift the
    // buffer on every read.
    if (output.size() > 2 * ConverterOutputKept) output.erase(0, output.size() - ConverterOutputKept);
  }

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    LogWarning("Video", Format("Cannot wait for the video converter \"%s\": %s", executable,
                               SysErrorMessage(errno)));
    return -1;
  }

  int code = 0;
  std::string failure;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    if (code != 0) failure = Format("failed with exit code %d", code);
  } else if (WIFSIGNALED(status)) {
    // Follows the shell's convention: a child killed by signal 9 gives 137.
    code = 128 + WTERMSIG(status);
    failure = Format("was terminated by signal %d", WTERMSIG(status));
  }
  if (!failure.empty()) {
    std::string last = LastOutputLine(output);
    LogWarning("Video", Format("Video converter \"%s\" %s%s", executable, failure,
                               last.empty() ? std::string() : ": " + last));
  }
  return code;
}

// ---------------------------------------------------------------------------------------------
// TVideo

TVideo::~TVideo() { Close(); }

void TVideo::Close() {
  // Pointers obtained from Items are invalid after this. FramesPerSecond and the load settings
  // keep their values.
  FItems.clear();
  FLoaded = false;
}

TOstrelImage* TVideo::Items(int64_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

uint32_t TVideo::Width() const { return FItems.empty() ? 0 : FItems.front()->Width(); }

uint32_t TVideo::Height() const { return FItems.empty() ? 0 : FItems.front()->Height(); }

double TVideo::TimeDuration() const { return static_cast<double>(Count()) / FramesPerSecond; }

TAlphaChannel TVideo::AlphaChannel(uint8_t alphaTolerance) const {
  return FItems.empty() ? TAlphaChannel::acNone : FItems.front()->AlphaChannel(alphaTolerance);
}

int64_t TVideo::IndexFromTime(double time, int64_t count, float framesPerSecond, bool loop,
                              bool backwardsToo) {
  if (count <= 0) return 0;
  // Rounds down, not towards zero, so times just before 0 give -1 and belong to the pass before
  // the first.
  const int64_t i = Floor(static_cast<double>(framesPerSecond) * time);
  int64_t q = i / count;
  int64_t r = i % count;
  // C++ division truncates towards zero; this turns it into floored division. With count 4, i = -1
  // gives q = 0, r = -1, corrected to q = -1, r = 3.
  if (r < 0) {
    r += count;
    --q;
  }
  // With count 4, i = 5 gives q = 1, r = 1: frame 1 when looping plainly, frame 2 when running
  // back. Testing for != 0 also catches negative odd passes, where q % 2 is -1.
  if (loop) return backwardsToo && (q % 2 != 0) ? count - 1 - r : r;
  if (!backwardsToo) {
    if (q < 0) return 0;
    return q == 0 ? i : count - 1;
  }
  if (q == 0) return i;
  if (q == 1) return count - 1 - r;
  return 0;
}

void TVideo::LoadFromFile(const std::string& url, uint32_t resizeWidth, uint32_t resizeHeight,
                          TResizeInterpolation interpolation, TLoadImageOptions options) {
  Close();
  // Stored in fields because LoadFrame, reached through either branch below, takes its settings
  // from there.
  FResizeWidth = resizeWidth;
  FResizeHeight = resizeHeight;
  FInterpolation = interpolation;
  FOptions = options;
  try {
    if (FfmpegVideoMimeType(UrlMimeType(url)))
      LoadFromConverter(url);
    else
      LoadFromImages(url, false);
  } catch (...) {
    // Frees the frames loaded before the failure, so a failed load leaves no partial video.
    Close();
    throw;
  }
  FLoaded = true;
}

std::unique_ptr<TOstrelImage> TVideo::LoadFrame(const std::string& url) const {
  std::unique_ptr<TOstrelImage> image = images_internal::RequireUncompressed(
      LoadEncodedImage(url, TextureImageClasses(), FOptions), url);
  if (FResizeWidth != 0 || FResizeHeight != 0) image->Resize(FResizeWidth, FResizeHeight, FInterpolation);
  return image;
}

void TVideo::LoadFromImages(const std::string& urlPattern, bool removeFiles) {
  auto removeFile = [&](const std::string& url) {
    if (!removeFiles) return;
    std::string fileName = UrlToFileName(url);
    if (!fileName.empty()) DeleteFileChecked(fileName, true);
  };

  int replacements = 0;
  // The replaced text is dropped; the call serves only to count the markers and so tell a sequence
  // from a single image.
  ReplaceCounterPattern(urlPattern, 0, false, replacements);
  if (replacements == 0) {
    FItems.push_back(LoadFrame(urlPattern));
    removeFile(urlPattern);
    return;
  }

  // A frame that cannot be loaded ends the sequence; so it may start at 0 or at 1.
  auto tryFrame = [&](uint32_t number) {
    std::string url = ReplaceCounterPattern(urlPattern, number, false);
    std::unique_ptr<TOstrelImage> frame;
    try {
      frame = LoadFrame(url);
    } catch (const Exception&) {
      return false;
    }
    FItems.push_back(std::move(frame));
    removeFile(url);
    return true;
  };
  // The result is ignored on purpose: a missing frame 0 must not end a sequence that starts at 1,
  // as the converter's output does.
  if (VideoFramesLimit > 0) tryFrame(0);
  // The limit counts loaded frames, not numbers. With a limit of 3, a sequence from 0 loads 0, 1,
  // 2 and one from 1 loads 1, 2, 3.
  for (uint32_t number = 1; FItems.size() < VideoFramesLimit; ++number)
    if (!tryFrame(number)) break;

  if (FItems.empty())
    throw Exception(Format("First video image (\"%s\" or \"%s\") cannot be loaded (not found, or not "
                           "supported image format). Cannot load the video",
                           ReplaceCounterPattern(urlPattern, 0, false),
                           ReplaceCounterPattern(urlPattern, 1, false)));
}

void TVideo::LoadFromConverter(const std::string& url) {
  // Looked up first, so a missing converter is reported before anything is downloaded or any
  // directory is made.
  const std::string executable = FindVideoConverter(true);

  TTempDirectoryRemover directory;
  const std::string prefix = TempFilePrefix();
  // The guard gets its name before any later step can raise, so the directory goes away on each
  // path out. Frames must therefore be fully loaded into memory before this method returns.
  directory.Directory = ExcludeTrailingPathDelimiter(prefix);

  TTempFileRemover downloaded;
  std::string input = UrlToFileName(url);
  if (input.empty()) {
    std::unique_ptr<TStream> stream = Download(url, {});
    downloaded.FileName = TempFileName();
    StreamSaveToFile(*stream, downloaded.FileName);
    input = downloaded.FileName;
  } else if (FileExists(input)) {
    // The converter opens the file by name: what is not a regular file (a FIFO would keep it
    // waiting for a writer) is refused here first, without waiting.
    const TFileStream regular(input, fmOpenRead);
  }

  // An absolute name can never be taken for one of the converter's options.
  RunVideoConverter(executable, {"-i", ExpandFileName(input), "-y", "-qscale", "1", "-vframes",
                                 UIntToStr(VideoFramesLimit), "-f", "image2",
                                 EscapePercent(prefix) + "%d.png"});

  try {
    // The pattern has to name the same files as "%d.png" above. Passing true deletes each file as
    // soon as its frame is in memory.
    LoadFromImages(FileNameToUrl(prefix) + "@counter(1).png", true);
  } catch (Exception& e) {
    e.SetMessage("Cannot load video \"" + UrlForDisplay(url) + "\" through the video converter: " +
                 e.Message());
    // Rethrows the same object, so the exception keeps its type along with the extended message.
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// TVideosCache

namespace {
// The note of a new entry's log line about its alpha channel.
std::string AlphaChannelNote(TAlphaChannel alphaChannel) {
  if (alphaChannel == TAlphaChannel::acNone) return {};
  return std::string(". Detected as simple yes/no (\"test\") alpha channel: ") +
         (alphaChannel == TAlphaChannel::acTest ? "True" : "False");
}
}  // namespace

TVideosCache::~TVideosCache() = default;

TVideo* TVideosCache::Video_IncReference(const std::string& url, TLoadImageOptions options,
                                         TAlphaChannel& alphaChannel) {
  // URL and options must both match; the same URL with other options is loaded as a separate
  // entry.
  for (TCachedVideo* c : FCachedVideos) {
    if (c->URL == url && c->LoadOptions == options) {
      ++c->References;
      if (VideosCacheLogging)
        LogLine("++", Format("Video %s : %d", UrlForDisplay(url), c->References));
      alphaChannel = c->AlphaChannel;
      return c->Video.get();
    }
  }

  TProcessTimerResult start = ProcessTimer();
  auto video = std::make_unique<TVideo>();
  // Loading comes before the entry is created, so an exception leaves the list untouched.
  video->LoadFromFile(url, 0, 0, TResizeInterpolation::riBilinear, options);

  auto entry = std::make_unique<TCachedVideo>();
  entry->References = 1;
  entry->URL = url;
  entry->LoadOptions = options;
  entry->AlphaChannel = video->AlphaChannel(DefaultAlphaTolerance);
  entry->Video = std::move(video);
  // Kept because `entry` gives up the object on the next line, while the list holds it from then
  // on.
  TCachedVideo* c = entry.get();
  FCachedVideos.Add(entry.release());

  if (VideosCacheLogging)
    LogLine("++", Format("Video %s : 1. Loading time: %f", UrlForDisplay(url), start.ElapsedTime()) +
                      AlphaChannelNote(c->AlphaChannel));
  alphaChannel = c->AlphaChannel;
  return c->Video.get();
}

void TVideosCache::Video_DecReference(TVideo*& video) {
  for (int64_t i = 0; i < FCachedVideos.Count(); ++i) {
    TCachedVideo* c = FCachedVideos[i];
    if (c->Video.get() != video) continue;
    if (VideosCacheLogging)
      LogLine("--", Format("Video %s : %d", UrlForDisplay(c->URL), c->References - 1));
    // Cleared while the object still exists, so the caller's variable does not point to a freed
    // video when OnEmpty runs.
    video = nullptr;
    if (c->References == 1) {
      // Frees the entry, so `c` is not to be used afterwards; the loop ends right after, and the
      // shifted indexes do no harm.
      FCachedVideos.Delete(i);
      CheckEmpty();
    } else {
      --c->References;
    }
    return;
  }
  throw EInternalError(Format("TVideosCache.Video_DecReference: no reference found for video %s",
                              PointerToStr(video)));
}

bool TVideosCache::Empty() const { return FCachedVideos.Count() == 0; }

void TVideosCache::CheckEmpty() {
  if (OnEmpty && Empty()) OnEmpty();
}

}  // namespace ostrel
