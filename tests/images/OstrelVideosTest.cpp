/*
 * Checks how a video turns a time into a frame index, loads its frames and is shared through a
 * reference-counted cache. Numbered images are written as flat one-value frames, so the first byte
 * of a loaded frame tells which file it came from. Movies go through an external converter found
 * on PATH; most of those tests put a shell script or an empty directory there and then look at the
 * arguments, the log and the leftovers in a private TMPDIR. PATH, TMPDIR, the working directory
 * and several library globals are process-wide, so whatever a test changes has to be put back
 * before the next one runs.
 */
#include "images/OstrelVideos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "../base/OstrelFifoWatchdog.h"
#include "../files/OstrelFilesTestSupport.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"

extern char** environ;

using namespace ostrel;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;
using ostrel::files_tests::RunProgram;

// Only E is caught; another exception type passes through to the test. A call that does not throw
// yields a marker text, so comparing it with an expected message fails instead of passing
// unnoticed.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no exception>";
}

// Sets an environment variable for the scope.
class TEnvSetting {
public:
  TEnvSetting(const char* name, const std::string& value) : FName(name) {
    // The old value is copied into a string first, because setenv may invalidate the pointer that
    // getenv returned. The name is kept as a bare pointer and must outlive the object; string
    // literals do.
    if (const char* old = getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~TEnvSetting() {
    // An empty optional means the variable did not exist before, which is different from existing
    // with an empty value, so it is removed rather than set to "".
    if (FOld) setenv(FName, FOld->c_str(), 1);
    else unsetenv(FName);
  }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

// Collects the log lines written while it lives.
struct TLogCapture {
  std::vector<std::string> Lines;
  TLogEvent Handler;
  TLogCapture() {
    // Static, so the stream whose address goes to the log is still there after this capture has
    // ended.
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    // The handler holds the address of this object, so a capture must stay where it was
    // constructed. The same handler value is kept in the field because the destructor needs it to
    // unsubscribe before Lines is destroyed.
    Handler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(TrimRight(s)); });
    ApplicationProperties()->OnLog.Add(Handler);
  }
  ~TLogCapture() { ApplicationProperties()->OnLog.Remove(Handler); }
  // Counts matching lines, not matches: a line that contains the text twice adds one. Since this
  // is a substring search, a text ending in " : 1" also matches a longer line that goes on after
  // it.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
};

// A fresh directory with a private TMPDIR inside; both removed at the end.
class OstrelVideos : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ostrel-videos-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    fs::create_directory(Dir / "tmp");
    Tmp.emplace("TMPDIR", (Dir / "tmp").string());
  }
  void TearDown() override {
    // TMPDIR gets its old value back before the directory it names is deleted. The two globals are
    // reset here rather than in the tests, so a test that leaves early through a failed ASSERT
    // does not pass its settings on.
    Tmp.reset();
    VideoFramesLimit = 1500;
    VideosCacheLogging = false;
    fs::remove_all(Dir);
  }
  std::string File(const std::string& name) const { return (Dir / name).string(); }
  std::string Url(const std::string& name) const { return FileNameToUrl(File(name)); }
  // A 3 x 2 frame whose every byte is `value`.
  void WriteFrame(const std::string& name, uint8_t value) {
    TRGBImage frame(3, 2);
    frame.Clear(TVector4Byte(value, value, value, 255));
    SaveImage(frame, File(name));
  }
  // Converted frames are written below TMPDIR, so an empty directory shows that a load removed its
  // temporary files, after success as well as after an error.
  bool TmpIsEmpty() const { return fs::is_empty(Dir / "tmp"); }
  // An executable shell script named `name` in the directory "bin".
  std::string WriteScript(const std::string& name, const std::string& body) {
    fs::create_directories(Dir / "bin");
    std::string path = (Dir / "bin" / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  fs::path Dir;
  std::optional<TEnvSetting> Tmp;
};

uint8_t FirstByte(const TVideo& video, int64_t frame) { return video.Items(frame)->RawPixels()[0]; }

}  // namespace

TEST(OstrelVideosIndex, FrameFromTime) {
  // Traced for time 0.5: 0.5 x 25 = 12.5 gives i = 12, and dividing by 10 frames gives pass q = 1
  // and remainder r = 2. Playing forwards that is frame 2; with Backwards the odd pass is mirrored
  // to 10 - 1 - 2 = 7. Time -0.1 gives -2.5, which is rounded down to -3 and not towards zero.
  struct TCase {
    double Time;
    bool Loop, Backwards;
    int64_t Expected;
  };
  // 10 frames at 25 frames per second.
  const TCase cases[] = {
      {0.5, true, false, 2},     // i = 12
      {0.5, true, true, 7},      // q = 1, r = 2: running backwards
      {1.0, true, true, 5},      // q = 2: forwards again
      {-0.1, true, false, 7},    // i = -3: q = -1, r = 7
      {-0.1, true, true, 2},     // odd negative pass runs backwards
      {0.2, false, false, 5},
      {1.0, false, false, 9},    // the last frame stays
      {-0.1, false, false, 0},
      {0.5, false, true, 7},
      {1.0, false, true, 0},     // playback ends on the first frame
      {-0.1, false, true, 0},
      {0.3, false, true, 7},     // q = 0: i
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TVideo::IndexFromTime(c.Time, 10, 25.0f, c.Loop, c.Backwards), c.Expected)
        << "time " << c.Time << " loop " << c.Loop << " backwards " << c.Backwards;
  // The quotient keeps its full width: far beyond 32-bit frame numbers.
  EXPECT_EQ(TVideo::IndexFromTime(1e11, 10, 25.0f, true, false), 0);
  // The same 2.5e12 frames without looping stop at the last index, 10 - 1 = 9.
  EXPECT_EQ(TVideo::IndexFromTime(1e11, 10, 25.0f, false, false), 9);
  // With no frames there is nothing to divide by; the index is 0 and no exception is raised.
  EXPECT_EQ(TVideo::IndexFromTime(5.0, 0, 25.0f, true, true), 0);
  // NaN and infinity have no integer frame number, so they are reported in the looping and the
  // non-looping case instead of being clamped.
  EXPECT_THROW(TVideo::IndexFromTime(std::nan(""), 10, 25.0f, true, false), EConvertError);
  EXPECT_THROW(TVideo::IndexFromTime(INFINITY, 10, 25.0f, false, false), EConvertError);
}

TEST(OstrelVideosIndex, MovieMimeTypes) {
  for (const char* mime : {"video/x-msvideo", "video/mpeg", "video/ogg", "video/quicktime", "video/x-flv",
                           "application/x-shockwave-flash", "video/mp4"})
    EXPECT_TRUE(FfmpegVideoMimeType(mime)) << mime;
  // The comparison is case-sensitive.
  EXPECT_FALSE(FfmpegVideoMimeType("video/MP4"));
  EXPECT_FALSE(FfmpegVideoMimeType("image/png"));
  EXPECT_FALSE(FfmpegVideoMimeType("image/gif"));
  // GIF counts as a movie only while this global is set. It is cleared again by hand because this
  // test has no fixture to do it.
  GifAsVideo = true;
  EXPECT_TRUE(FfmpegVideoMimeType("image/gif"));
  GifAsVideo = false;
}

TEST_F(OstrelVideos, SequencesStartAtZeroOrOne) {
  for (int i = 1; i <= 3; ++i) WriteFrame("a" + std::to_string(i) + ".ppm", uint8_t(10 * i));
  TVideo video;
  EXPECT_FALSE(video.Loaded());
  EXPECT_EQ(video.FramesPerSecond, 25.0f);
  // There is no a0.ppm, so numbering begins at a1.ppm and frame 0 holds the value 10.
  video.LoadFromFile(Url("a@counter(1).ppm"));
  EXPECT_TRUE(video.Loaded());
  ASSERT_EQ(video.Count(), 3);
  EXPECT_EQ(FirstByte(video, 0), 10);
  EXPECT_EQ(FirstByte(video, 2), 30);
  EXPECT_EQ(video.Width(), 3u);
  EXPECT_EQ(video.Height(), 2u);
  EXPECT_DOUBLE_EQ(video.TimeDuration(), 3.0 / 25.0);
  EXPECT_EQ(video.AlphaChannel(), TAlphaChannel::acNone);
  EXPECT_TRUE(video.Items(0)->Is<TRGBImage>());
  // Three frames make 0 to 2 the valid indexes; 3 is the first one past the end.
  EXPECT_EQ(MessageOf<EListError>([&] { video.Items(3); }), "List index (3) out of bounds");

  // Zero-padded numbers, starting at 0; files stay where they are.
  for (int i = 0; i <= 3; ++i) WriteFrame("b00" + std::to_string(i) + ".ppm", uint8_t(i));
  // Loading into a video that is already open replaces its frames: the count becomes 4, not 3 + 4.
  video.LoadFromFile(Url("b@counter(3).ppm"));
  ASSERT_EQ(video.Count(), 4);
  EXPECT_EQ(FirstByte(video, 3), 3);
  EXPECT_TRUE(fs::exists(File("b003.ppm")));

  video.Close();
  EXPECT_FALSE(video.Loaded());
  EXPECT_EQ(video.Count(), 0);
  EXPECT_EQ(video.Width(), 0u);
}

TEST_F(OstrelVideos, FrameLimitSingleImageAndFailures) {
  for (int i = 1; i <= 4; ++i) WriteFrame("f" + std::to_string(i) + ".ppm", uint8_t(i));
  VideoFramesLimit = 2;
  TVideo video;
  video.LoadFromFile(Url("f@counter(1).ppm"));
  EXPECT_EQ(video.Count(), 2);

  // Without a marker the URL is one image, resized as asked.
  video.LoadFromFile(Url("f3.ppm"), 6, 0, TResizeInterpolation::riNearest);
  ASSERT_EQ(video.Count(), 1);
  EXPECT_EQ(video.Width(), 6u);
  EXPECT_EQ(video.Height(), 2u);
  EXPECT_EQ(FirstByte(video, 0), 3);

  const std::string pattern = Url("none@counter(2).ppm");
  EXPECT_EQ(MessageOf<Exception>([&] { video.LoadFromFile(pattern); }),
            "First video image (\"" + Url("none00.ppm") + "\" or \"" + Url("none01.ppm") +
                "\") cannot be loaded (not found, or not supported image format). Cannot load the video");
  // The frame from the successful load above is gone too: a failed load leaves the video closed,
  // not with its former content.
  EXPECT_FALSE(video.Loaded());
  EXPECT_EQ(video.Count(), 0);
  // A single image that cannot be loaded: the loader's error, the video stays closed.
  EXPECT_THROW(video.LoadFromFile(Url("missing.ppm")), Exception);
  EXPECT_FALSE(video.Loaded());
}

TEST_F(OstrelVideos, MissingConverter) {
  fs::create_directories(Dir / "bin");
  // PATH names only an empty directory, so neither converter is found even on a machine that has
  // one installed.
  TEnvSetting path("PATH", (Dir / "bin").string());
  std::ofstream(File("movie.avi")) << "x";
  TVideo video;
  EXPECT_THAT(MessageOf<Exception>([&] { video.LoadFromFile(Url("movie.avi")); }),
              AllOf(HasSubstr("\"ffmpeg\" (or \"avconv\")"), HasSubstr("$PATH")));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(OstrelVideos, FailingConverterIsAWarningAndNoFrameAnError) {
  const std::string args = File("args.txt");
  // The script writes one argument per line, so a name with a space still shows up as a single
  // argument. It uses shell built-ins only, because PATH is about to be narrowed to its own
  // directory, and it creates no frames. Being named avconv, it also exercises the second
  // converter name.
  const std::string exe = WriteScript("avconv", "printf '%s\\n' \"$@\" > '" + args +
                                                    "'\necho 'first line' >&2\necho 'bad input' >&2\nexit 3\n");
  TEnvSetting path("PATH", (Dir / "bin").string());
  std::ofstream(File("my movie.mp4")) << "x";
  VideoFramesLimit = 7;

  TLogCapture log;
  TVideo video;
  // Exit code 3 alone does not end the load. It is logged, and the error comes from the next step,
  // which finds no first frame in the temporary directory.
  std::string message = MessageOf<Exception>([&] { video.LoadFromFile(Url("my movie.mp4")); });
  EXPECT_THAT(message, StartsWith("Cannot load video \"" + Url("my movie.mp4") +
                                  "\" through the video converter: First video image (\""));
  EXPECT_FALSE(video.Loaded());

  std::ifstream in(args);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Nine fixed arguments plus the output pattern, which is checked separately because its
  // directory name differs from run to run.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.end() - 1),
              ElementsAre("-i", File("my movie.mp4"), "-y", "-qscale", "1", "-vframes", "7", "-f", "image2"));
  EXPECT_THAT(lines.back(), AllOf(StartsWith((Dir / "tmp").string() + "/"), EndsWith("/%d.png")));

  EXPECT_EQ(log.Count("FFMpeg found, executing..."), 1);
  EXPECT_EQ(log.Count(exe + " -i \"" + File("my movie.mp4") + "\" -y -qscale 1 -vframes 7 -f image2 "), 1);
  // Of the two lines written to stderr, the warning carries the last one.
  EXPECT_EQ(log.Count("Warning: Video: Video converter \"" + exe + "\" failed with exit code 3: bad input"), 1);
  EXPECT_TRUE(TmpIsEmpty());

  // A relative name reaches the converter as an absolute one (never taken for an option).
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. EXPECT_THROW does not leave the test on
  // failure, so the line that restores it is reached before TearDown deletes this directory.
  fs::current_path(Dir);
  EXPECT_THROW(video.LoadFromFile("my movie.mp4"), Exception);
  fs::current_path(cwd);
  // The script truncates its argument file on each run, so this reads the second call: first "-i",
  // then the input name.
  std::ifstream again(args);
  std::string option, input;
  std::getline(again, option);
  std::getline(again, input);
  EXPECT_EQ(input, File("my movie.mp4"));
}

// A movie that is a FIFO never reaches the converter, which would wait for a writer: it is
// refused at once.
TEST_F(OstrelVideos, ConverterNeverGetsAFifo) {
  const std::string args = File("args.txt");
  WriteScript("avconv", "printf '%s\\n' \"$@\" > '" + args + "'\nexit 0\n");
  TEnvSetting path("PATH", (Dir / "bin").string());
  const test_support::TFifoWatchdog fifo(File("live.mp4"));
  TVideo video;
  EXPECT_THAT(MessageOf<Exception>([&] { video.LoadFromFile(Url("live.mp4")); }),
              HasSubstr("Cannot open file \"" + fifo.Name + "\". Not a regular file: it is a FIFO (named pipe)"));
  EXPECT_FALSE(video.Loaded());
  // The script would have created this file as its first action, so its absence shows that the
  // converter was not started.
  EXPECT_FALSE(fs::exists(args));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(OstrelVideos, OneSecondClipThroughFfmpeg) {
  if (FindExe("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  // One second at rate 5 gives the 5 frames expected below.
  ASSERT_EQ(RunProgram({"ffmpeg", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                 "testsrc=duration=1:size=32x32:rate=5", File("clip.avi")}),
            0);
  TLogCapture log;
  TVideosCache cache;
  // Starts with a value the clip does not have, so that acNone afterwards proves the cache filled
  // it in.
  TAlphaChannel alpha = TAlphaChannel::acBlending;
  TVideo* video = cache.Video_IncReference(File("clip.avi"), {}, alpha);
  ASSERT_EQ(video->Count(), 5);
  EXPECT_TRUE(video->Loaded());
  EXPECT_EQ(video->Width(), 32u);
  EXPECT_EQ(video->Height(), 32u);
  EXPECT_EQ(alpha, TAlphaChannel::acNone);
  EXPECT_TRUE(TmpIsEmpty());

  // The same movie with equal options is converted once.
  TVideo* again = cache.Video_IncReference(File("clip.avi"), {}, alpha);
  EXPECT_EQ(again, video);
  // The log line appears once per conversion, so a count of 1 after two requests shows the second
  // was served from the cache.
  EXPECT_EQ(log.Count("FFMpeg found, executing..."), 1);
  cache.Video_DecReference(again);
  cache.Video_DecReference(video);
  EXPECT_TRUE(cache.Empty());
}

TEST_F(OstrelVideos, CacheSharesByUrlAndOptionsAndReleasesByIdentity) {
  for (int i = 1; i <= 2; ++i) WriteFrame("s" + std::to_string(i) + ".ppm", uint8_t(i));
  const std::string url = Url("s@counter(1).ppm");
  TVideosCache cache;
  int emptied = 0;
  cache.OnEmpty = TMethod<void()>::Make([&] { ++emptied; });
  VideosCacheLogging = true;
  TLogCapture log;

  TAlphaChannel alpha;
  TVideo* a = cache.Video_IncReference(url, {}, alpha);
  TVideo* b = cache.Video_IncReference(url, {}, alpha);
  // Load options are part of the key, so the same URL with a flip gets an entry of its own.
  TVideo* flipped = cache.Video_IncReference(url, {TLoadImageOption::liFlipVertically}, alpha);
  // Only the four letters of the scheme change. Entries are matched by URL text, so this makes a
  // third entry although it names the same files.
  std::string upper = "FILE" + url.substr(4);  // the same file, another URL text
  TVideo* other = cache.Video_IncReference(upper, {}, alpha);
  EXPECT_EQ(a, b);
  EXPECT_NE(flipped, a);
  EXPECT_NE(other, a);
  ASSERT_EQ(cache.CachedVideos().Count(), 3);
  EXPECT_EQ(cache.CachedVideos()[0]->References, 2u);
  EXPECT_EQ(a->Count(), 2);

  // A video the cache did not hand out. Releasing it must raise the error and leave both the
  // caller's pointer and the three entries untouched.
  TVideo foreign;
  TVideo* foreignPtr = &foreign;
  EXPECT_EQ(MessageOf<EInternalError>([&] { cache.Video_DecReference(foreignPtr); }),
            EInternalError("TVideosCache.Video_DecReference: no reference found for video " +
                           PointerToStr(&foreign))
                .Message());
  EXPECT_EQ(foreignPtr, &foreign);
  EXPECT_EQ(cache.CachedVideos().Count(), 3);

  // The pointer is passed by reference and set to null on release, while the video itself lives on
  // for the remaining reference in a.
  cache.Video_DecReference(b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cache.CachedVideos()[0]->References, 1u);
  cache.Video_DecReference(a);
  cache.Video_DecReference(flipped);
  // Two of the three entries are gone here; the event fires when the last one goes, and once only.
  EXPECT_EQ(emptied, 0);
  cache.Video_DecReference(other);
  EXPECT_EQ(emptied, 1);
  EXPECT_TRUE(cache.Empty());

  const std::string shown = UrlForDisplay(url);
  // Options are not shown in the log, so a and flipped produce the same text and count as 2. The
  // entry with the upper-case scheme logs its own URL and is not matched.
  EXPECT_EQ(log.Count("++: Video " + shown + " : 1. Loading time: "), 2);
  EXPECT_EQ(log.Count("++: Video " + shown + " : 2"), 1);
  EXPECT_EQ(log.Count("--: Video " + shown + " : 1"), 1);
  EXPECT_EQ(log.Count("--: Video " + shown + " : 0"), 2);
}

TEST_F(OstrelVideos, CacheFailedLoadCachesNothing) {
  TVideosCache cache;
  TAlphaChannel alpha;
  // The exception has to leave no half-made entry behind, otherwise the cache would not report
  // itself empty.
  EXPECT_THROW(cache.Video_IncReference(Url("gone@counter(1).ppm"), {}, alpha), Exception);
  EXPECT_TRUE(cache.Empty());
}
