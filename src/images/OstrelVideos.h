// Videos: the frames of one video held in memory (TVideo), loaded from a numbered image
// sequence (a URL with "@counter(N)" markers), from a single image, or from a movie file that
// the external converter program ("ffmpeg", else "avconv") first turns into a temporary image
// sequence; the frame-from-time rule with looping and back-and-forth playback; and a cache
// that shares loaded videos between users with reference counts (TVideosCache; the texture
// cache derives from it).
//
// The converter runs as a child process started without a shell, with its arguments as a
// vector; its frames go to a private temporary directory that is removed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "images/OstrelImages.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Settings (engine-wide tunables)

// The most frames read from an image sequence; also passed to the converter. Default 1500.
extern uint32_t VideoFramesLimit;
// Log the reference changes of TVideosCache (categories "++" and "--"). Default false.
extern bool VideosCacheLogging;
// Count "image/gif" among the movie types that go through the converter. Default false.
extern bool GifAsVideo;

// The classes textures and video frames are loaded into, in this order: TRGBImage,
// TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage.
const TEncodedImageClasses& TextureImageClasses();

// True for the MIME types of movie files that go through the converter: "video/x-msvideo",
// "video/mpeg", "video/ogg", "video/quicktime", "video/x-flv",
// "application/x-shockwave-flash", "video/mp4", and "image/gif" when GifAsVideo.
bool FfmpegVideoMimeType(std::string_view mimeType);

// The converter's executable: "ffmpeg" found on PATH, else "avconv". When neither exists:
// "" or, with `exceptionWhenMissing`, Exception saying that "ffmpeg" (or "avconv") must be
// installed and available on $PATH to load movie files.
std::string FindVideoConverter(bool exceptionWhenMissing);

// Runs the converter and waits for it. Logs "FFMpeg found, executing..." and the command
// (arguments holding a space in double quotes). The child gets no shell, standard input from
// /dev/null, and its output is collected; a non-zero exit code (or a signal) is logged as a
// warning (category "Video") with the code and the converter's last output line. Raises
// Exception "Cannot run the video converter \"EXE\": REASON" when it cannot be started.
// Returns the exit code (128 + signal number for a child killed by a signal).
int RunVideoConverter(const std::string& executable, const std::vector<std::string>& arguments);

// ---------------------------------------------------------------------------------------------
// TVideo

// The frames of one video, owned by it. A video is loaded (Loaded true) with at least one
// frame, or closed with none.
class TVideo : public TObject {
  OSTREL_CLASS(TVideo, TObject)
public:
  TVideo() = default;
  // Closes first.
  ~TVideo() override;

  // Frees every frame; Loaded becomes false.
  void Close();

  // Closes, then loads `url`: a movie MIME type (FfmpegVideoMimeType of UrlMimeType) through
  // the converter, anything else as an image sequence or a single image. Every frame is
  // loaded into one of TextureImageClasses with `options`, then resized to resizeWidth x
  // resizeHeight with `interpolation` (a size of 0 keeps that dimension). Loaded becomes
  // true on success; on failure the video stays closed and the exception passes on:
  // - a URL without "@counter" marker: the image loader's exception;
  // - a sequence without any loadable frame: Exception "First video image ("URL0" or "URL1")
  //   cannot be loaded (not found, or not supported image format). Cannot load the video";
  // - a movie: the exception of FindVideoConverter, of RunVideoConverter, of the download of
  //   a remote movie, or the no-frame error above, its message prefixed by
  //   "Cannot load video "URL" through the video converter: ".
  void LoadFromFile(const std::string& url, uint32_t resizeWidth = 0, uint32_t resizeHeight = 0,
                    TResizeInterpolation interpolation = TResizeInterpolation::riBilinear,
                    TLoadImageOptions options = {});

  bool Loaded() const { return FLoaded; }
  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  // Frame `index` (owned by the video). Raises EListError "List index (N) out of bounds".
  TOstrelImage* Items(int64_t index) const;
  // Size of frame 0; 0 when there is no frame.
  uint32_t Width() const;
  uint32_t Height() const;
  // Count / FramesPerSecond, in seconds.
  double TimeDuration() const;
  // The alpha channel of frame 0 (acNone when there is no frame).
  TAlphaChannel AlphaChannel(uint8_t alphaTolerance = DefaultAlphaTolerance) const;

  // Frames per second; 25 after construction.
  float FramesPerSecond = 25.0f;

  // The frame shown at `time` seconds: i = floor(framesPerSecond * time), q and r the floored
  // quotient and remainder of i by count (0 <= r < count).
  // - loop: r, or count - 1 - r for an odd q with backwardsToo (every second pass runs back);
  // - neither: 0 for q < 0, i for q = 0, count - 1 for q > 0 (the last frame stays);
  // - backwardsToo alone: i for q = 0, count - 1 - r for q = 1, else 0.
  // Returns 0 when count <= 0. Raises EConvertError when framesPerSecond * time is not finite
  // or outside the 64-bit range.
  static int64_t IndexFromTime(double time, int64_t count, float framesPerSecond, bool loop,
                               bool backwardsToo);

private:
  // Loads one image with the load settings of the current LoadFromFile.
  std::unique_ptr<TOstrelImage> LoadFrame(const std::string& url) const;
  // An "@counter" sequence (frame 0, then 1, 2 ... until one fails or VideoFramesLimit is
  // reached) or one image; with removeFiles each loaded frame's file is deleted.
  void LoadFromImages(const std::string& urlPattern, bool removeFiles);
  // Converts the movie into a private temporary directory and loads the frames from there.
  void LoadFromConverter(const std::string& url);

  std::vector<std::unique_ptr<TOstrelImage>> FItems;
  bool FLoaded = false;
  uint32_t FResizeWidth = 0, FResizeHeight = 0;
  TResizeInterpolation FInterpolation = TResizeInterpolation::riBilinear;
  TLoadImageOptions FOptions;
};

// ---------------------------------------------------------------------------------------------
// TVideosCache

// Shares loaded videos: an entry is keyed on the exact URL (case-sensitive) together with the
// load options, every requester gets the same TVideo, and the entry (with its video) is freed
// when its last reference is released. Not thread-safe (main thread).
class TVideosCache : public TObject {
  OSTREL_CLASS(TVideosCache, TObject)
public:
  // One cached video.
  struct TCachedVideo {
    uint32_t References = 0;
    std::string URL;
    TLoadImageOptions LoadOptions;
    std::unique_ptr<TVideo> Video;
    TAlphaChannel AlphaChannel = TAlphaChannel::acNone;
  };

  TVideosCache() = default;
  ~TVideosCache() override;

  // The cached video of (url, options) with one more reference, or a new one loaded by
  // TVideo::LoadFromFile (no resizing, riBilinear, `options`) with References 1 and its alpha
  // channel detected at tolerance 5. `alphaChannel` receives the stored alpha channel. The
  // cache owns the video. Load failures pass on and cache nothing. With VideosCacheLogging
  // logs "Video URL : N" (category "++"), for a new entry with the loading time and the
  // alpha-channel note.
  TVideo* Video_IncReference(const std::string& url, TLoadImageOptions options,
                             TAlphaChannel& alphaChannel);
  // Releases one reference to `video` (found by identity) and sets the variable to null; the
  // last release frees the video and runs CheckEmpty. Raises EInternalError "...
  // TVideosCache.Video_DecReference: no reference found for video 0x..." for a video the
  // cache does not hold (the cache and the variable unchanged). With VideosCacheLogging logs
  // "Video URL : N" (category "--") with the remaining count.
  void Video_DecReference(TVideo*& video);

  // True when no video is cached.
  virtual bool Empty() const;
  // Calls OnEmpty when it is assigned and Empty is true.
  void CheckEmpty();
  // Called when the last cached item has been released (may be unassigned).
  TMethod<void()> OnEmpty;

  // The entries, in the order they were added (read-only view).
  const TObjectList<TCachedVideo>& CachedVideos() const { return FCachedVideos; }

private:
  TObjectList<TCachedVideo> FCachedVideos;
};

}  // namespace ostrel
