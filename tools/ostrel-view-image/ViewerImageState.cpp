#include "ViewerImageState.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "ViewerDrawing.h"
#include "ViewerEmbeddedImages.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "ui/OstrelMessages.h"

namespace ostrel {
namespace {

constexpr const char* CompressedCompositeMessage =
    "ostrel-view-image cannot display compressed textures from composite (DDS, KTX..) image";

// The window that waits for the whole image after its first frame (null when none waits).
TOstrelWindowBase* FUploadWindow = nullptr;

// Whether the part uploaded for the first frame was drawn (the whole image follows then).
bool FPartDrawn = false;

// Whether the shown texture holds the first frame's part that was decoded alone, while the
// preload still decodes the whole image (Image is null until CompleteViewedImageUpload).
bool FWholePending = false;

// Whether a caller holds the pixels ViewedImagePixels gave (until ReleaseViewedImagePixels):
// the update step then leaves Image alone (an edit's progress processes messages).
bool FPixelsTaken = false;

void CompleteUploadEvent(TObject*) {
  if (FPartDrawn && !FPixelsTaken) CompleteViewedImageUpload();
}

void StopWaitingForUpload() {
  FPartDrawn = false;
  if (!FUploadWindow) return;
  FUploadWindow = nullptr;
  if (TOstrelApplicationProperties* p = ApplicationProperties(false))
    p->OnUpdate.Remove(MakeMethod(&CompleteUploadEvent));
}

// Class, size and alpha of Image, kept while its pixels are let go.
void NoteImageShape() {
  TViewedImageState& s = ViewedImage();
  s.ImageClass = s.Image ? &s.Image->ClassInfo() : nullptr;
  s.ImageWidth = s.Image ? s.Image->Width() : 0;
  s.ImageHeight = s.Image ? s.Image->Height() : 0;
  s.ImageHasAlpha = s.Image && s.Image->HasAlpha();
}

TRectangle WholeImage() {
  const TViewedImageState& s = ViewedImage();
  return Rectangle(0, 0, s.ImageWidth, s.ImageHeight);
}

// The part of an image of this size that a window of this size shows now, with a margin for
// filtering, when it is at most a quarter of the image; empty otherwise (and in tiling).
TRectangle ShownPart(int32_t windowWidth, int32_t windowHeight, uint32_t imageWidth, uint32_t imageHeight) {
  const TViewState& v = View();
  if (v.TilingMode || imageWidth == 0 || imageHeight == 0) return TRectangle();
  const TRenderPlan plan = PlanRender(imageWidth, imageHeight, windowWidth, windowHeight, v);
  if (!plan.DrawImage) return TRectangle();
  constexpr double Margin = 2;
  const auto lo = [](double value) { return static_cast<uint32_t>(std::max(0.0, std::floor(value - Margin))); };
  const auto hi = [](double value, uint32_t size) {
    return static_cast<uint32_t>(std::min<double>(size, std::ceil(value + Margin)));
  };
  const uint32_t left = lo(plan.XStart), right = hi(plan.XEnd, imageWidth);
  const uint32_t bottom = lo(plan.YStart), top = hi(plan.YEnd, imageHeight);
  if (right <= left || top <= bottom) return TRectangle();
  const uint64_t part = uint64_t(right - left) * (top - bottom);
  if (part * 4 > uint64_t(imageWidth) * imageHeight) return TRectangle();
  return Rectangle(static_cast<int32_t>(left), static_cast<int32_t>(bottom), right - left, top - bottom);
}

// ShownPart of Image in the open window (empty without an open window).
TRectangle FirstFramePart(TOstrelWindowBase* window) {
  const TViewedImageState& s = ViewedImage();
  if (!window || window->Closed() || !s.Image || s.Image->Depth() != 1) return TRectangle();
  return ShownPart(window->Width(), window->Height(), s.ImageWidth, s.ImageHeight);
}

bool ContainsRectangle(const TRectangle& outer, const TRectangle& inner) {
  return inner.Left >= outer.Left && inner.Bottom >= outer.Bottom && inner.Right() <= outer.Right() &&
         inner.Top() <= outer.Top();
}

// Waits for the first frame's drawing of a part, then CompleteUploadEvent uploads the rest.
void WaitForUpload(TOstrelWindowBase* window) {
  FUploadWindow = window;
  ApplicationProperties()->OnUpdate.Add(MakeMethod(&CompleteUploadEvent));
}

// A copy of the rectangle `part` of `image` (same class and URL).
std::unique_ptr<TOstrelImage> ImagePart(const TOstrelImage& image, const TRectangle& part) {
  std::unique_ptr<TOstrelImage> piece(static_cast<TOstrelImage*>(image.ClassInfo().Create(nullptr)));
  piece->SetSize(part.Width, part.Height, 1);
  piece->SetURL(image.URL());
  const size_t rowBytes = size_t(part.Width) * image.PixelSize();
  for (uint32_t y = 0; y < part.Height; ++y)
    std::memcpy(piece->RowPtr(y), static_cast<const uint8_t*>(image.RowPtr(part.Bottom + y)) +
                                      size_t(part.Left) * image.PixelSize(), rowBytes);
  return piece;
}

// A new drawable image over Image (or, for the first frame, over the part the window shows),
// replacing the previous one; the window redraws.
void MakeDrawable(TOstrelWindowBase* window) {
  TViewedImageState& s = ViewedImage();
  StopWaitingForUpload();
  // The previous texture goes before the next one is made.
  s.DrawableImage.reset();
  NoteImageShape();
  const TRectangle part = FirstFramePart(window);
  if (!part.IsEmpty()) {
    s.DrawableImage = std::make_unique<TDrawableImage>(ImagePart(*s.Image, part).release(), s.SmoothScaling, true);
    s.DrawablePart = part;
    WaitForUpload(window);
  } else {
    s.DrawableImage = std::make_unique<TDrawableImage>(s.Image, s.SmoothScaling, false);
    s.DrawablePart = WholeImage();
    ReleaseViewedImagePixels();
  }
  if (window) window->Invalidate();
}

// The message dialogs run their modal loop in an open window.
bool IsWindowOpen(const TOstrelWindowBase* window) { return window && !window->Closed(); }

TViewerDialogs DefaultViewerDialogs() {
  TViewerDialogs d;
  d.ShowMessage = [](TOstrelWindowBase* window, const std::string& text) {
    if (IsWindowOpen(window))
      ShowMessageDialog(window, text);
    else
      ShowInfoBox(text, "ostrel-view-image");
  };
  d.AskYesNo = [](TOstrelWindowBase* window, const std::string& text) {
    return IsWindowOpen(window) && AskYesNoDialog(window, text);
  };
  d.AskCardinal = [](TOstrelWindowBase* window, const std::string& title, uint32_t& value) {
    return IsWindowOpen(window) && AskCardinalDialog(window, title, value);
  };
  return d;
}

std::unique_ptr<TOstrelImage> LoadShownClasses(const std::string& url) {
  return LoadImage(url, ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>());
}

// A large image's rows as its reader hands them out while it decodes (LoadImageInRows): the
// main thread copies each band into the texture as it comes, so that no whole decoded copy of
// the image ever exists beside the texture. Until the main thread begins to take them (the
// window is open and the texture made then) the bands wait in any number, so that the decode
// never waits for the window; from then on at most QueueLimit bytes of them, the reader
// waiting beyond that. Rows that follow a first frame's part (which shows meanwhile) wait
// for the texture in at most WaitingLimit bytes.
class TRowsQueue : public TImageRowsReceiver {
public:
  // Images from this size on (and without alpha) go by rows: smaller ones need the whole
  // image (the first picture before the OpenGL set-up), and gain little.
  static constexpr uint64_t MinBytes = 16 << 20;
  static constexpr uint32_t BandRows = 64;
  static constexpr uint64_t QueueLimit = 8 << 20;
  static constexpr uint64_t WaitingLimit = 1 << 20;

  // Whether an image of this class and size goes by rows.
  static bool Takes(const TClassInfo* imageClass, uint32_t width, uint32_t height) {
    const bool rgb = imageClass == &TRGBImage::StaticClass(), gray = imageClass == &TGrayscaleImage::StaticClass();
    return (rgb || gray) && uint64_t(width) * height * (rgb ? 3 : 1) >= MinBytes;
  }

  bool BeginRows(const TClassInfo& imageClass, uint32_t width, uint32_t height) override {
    if (!Takes(&imageClass, width, height)) return false;
    std::lock_guard<std::mutex> lock(FLock);
    if (FAbandoned) return false;
    Begun = true;
    Class = &imageClass;
    Width = width;
    Height = height;
    FChanged.notify_all();
    return true;
  }
  void TakeRows(std::unique_ptr<TOstrelImage> rows, uint32_t bottom) override {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FAbandoned || !FTaking || FQueued < FLimit; });
    if (FAbandoned) {
      Dropped = true;
      return;
    }
    FQueued += rows->Size();
    FBands.push_back({std::move(rows), bottom});
    FChanged.notify_all();
  }
  std::unique_ptr<TOstrelImage> ReusedRows() override {
    std::lock_guard<std::mutex> lock(FLock);
    if (FSpare.empty()) return nullptr;
    std::unique_ptr<TOstrelImage> band = std::move(FSpare.back());
    FSpare.pop_back();
    return band;
  }
  // A band taken and copied, for the reader to fill again (a few are kept).
  void Reuse(std::unique_ptr<TOstrelImage> band) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FSpare.size() < SpareBands && !FAbandoned && !FEnded) FSpare.push_back(std::move(band));
  }
  // The reader has returned (with the rows or the whole image, or raising).
  void End() {
    std::lock_guard<std::mutex> lock(FLock);
    FEnded = true;
    FChanged.notify_all();
  }
  // Nobody takes the rows any more: the reader drops them and never waits.
  void Abandon() {
    std::lock_guard<std::mutex> lock(FLock);
    FAbandoned = true;
    for (auto& b : FBands) FQueued -= b.Rows->Size();
    Dropped = Dropped || !FBands.empty();
    FBands.clear();
    FSpare.clear();
    FChanged.notify_all();
  }
  // Waits until the reader began handing out rows (true) or ended without (false).
  bool WaitForBegin() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return Begun || FEnded; });
    return Begun;
  }
  // Until StartTaking or Unbound: the reader waits beyond WaitingLimit bytes of bands.
  void Bound() { StartTaking(WaitingLimit); }
  // The reader never waits until StartTaking (the bands wait in any number).
  void Unbound() {
    std::lock_guard<std::mutex> lock(FLock);
    FTaking = false;
    FChanged.notify_all();
  }
  // From now on the reader waits beyond `limit` bytes of bands: QueueLimit once the taker is
  // ready for them (the texture made; while it is made the reader never waits, it decodes
  // on), or WaitingLimit while the taker shows something else first.
  void StartTaking(uint64_t limit = QueueLimit) {
    std::lock_guard<std::mutex> lock(FLock);
    FTaking = true;
    FLimit = limit;
    FChanged.notify_all();
  }
  // Whether the taker would wait for the reader now (no band waits, the reader goes on).
  bool Starved() {
    std::lock_guard<std::mutex> lock(FLock);
    return FBands.empty() && !FEnded;
  }
  // The next band (waiting for it); false once the reader has ended and none is left.
  bool NextBand(std::unique_ptr<TOstrelImage>& rows, uint32_t& bottom) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return !FBands.empty() || FEnded; });
    if (FBands.empty()) return false;
    rows = std::move(FBands.front().Rows);
    bottom = FBands.front().Bottom;
    FBands.pop_front();
    FQueued -= rows->Size();
    FChanged.notify_all();
    return true;
  }

  // Set once BeginRows accepted (read by the main thread after WaitForBegin).
  bool Begun = false;
  const TClassInfo* Class = nullptr;
  uint32_t Width = 0, Height = 0;
  // Rows were handed out and dropped (abandoned): the image must be loaded again.
  bool Dropped = false;

private:
  struct TBand {
    std::unique_ptr<TOstrelImage> Rows;
    uint32_t Bottom;
  };
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TBand> FBands;
  // Bands given back, reused by the reader: their pages are in place (no fresh pages for each
  // band, nothing unmapped).
  static constexpr size_t SpareBands = 4;
  std::vector<std::unique_ptr<TOstrelImage>> FSpare;
  uint64_t FQueued = 0, FLimit = QueueLimit;
  bool FEnded = false, FAbandoned = false, FTaking = false;
};

// The decode started ahead of the window (one at a time), and beside it the decode of the
// part that the window shows first (when the format decodes a part alone).
struct TPreload {
  // The rows of a large image, handed out while it decodes (then the decode's result is null).
  std::shared_ptr<TRowsQueue> Rows;
  std::string URL;
  std::future<std::unique_ptr<TOstrelImage>> Future;
  bool Done = false;
  std::unique_ptr<TOstrelImage> Result;
  std::exception_ptr Error;
  // The image rectangle the part decode makes, and the whole image's size.
  TRectangle Part;
  uint32_t Width = 0, Height = 0;
  std::future<std::unique_ptr<TOstrelImage>> PartFuture;
  bool Started() const { return Done || Future.valid(); }
};

bool FutureReady(const std::future<std::unique_ptr<TOstrelImage>>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
TPreload& Preload() {
  static TPreload preload;
  return preload;
}

// Waits for the preload to end; whether it made an image. Rows it hands out meanwhile are
// dropped (nobody takes them: TakePreloadedRows takes them before).
bool WaitForPreload(TPreload& p) {
  if (!p.Done && p.Rows) p.Rows->Abandon();
  if (!p.Done && p.Future.valid()) {
    try {
      p.Result = p.Future.get();
    } catch (...) {
      p.Error = std::current_exception();
    }
    p.Done = true;
  }
  return p.Result != nullptr;
}

// The preloaded image of `url` (its error raised), or null when none was started for it.
std::unique_ptr<TOstrelImage> TakePreloaded(const std::string& url) {
  TPreload& p = Preload();
  if (!p.Started() || p.URL != url) return nullptr;
  WaitForPreload(p);
  std::unique_ptr<TOstrelImage> result = std::move(p.Result);
  const std::exception_ptr error = p.Error;
  const bool dropped = p.Rows && p.Rows->Dropped;
  p = TPreload{};
  if (error) std::rethrow_exception(error);
  // Its rows were handed out and dropped: the caller loads it again.
  if (!result && dropped) return nullptr;
  // An image the decoder could not make is refused as a load would refuse it.
  if (!result) throw EImageLoadError(Format("Cannot load image \"%s\"", UrlForDisplay(url)));
  return result;
}

// Shows the part decoded for the first frame while the whole image of `url` still decodes,
// when that part holds what the open window shows; true when it did. Otherwise (no part
// decode, its failure, the whole image ready already, another window size) the caller
// waits for the whole image, and that decode reports any error.
bool ShowPreloadedPart(TOstrelWindowBase* window, const std::string& url) {
  TPreload& p = Preload();
  if (!p.PartFuture.valid() || p.URL != url || p.Done) return false;
  std::unique_ptr<TOstrelImage> piece;
  try {
    piece = p.PartFuture.get();
  } catch (const std::exception&) {
    return false;
  }
  if (!piece || FutureReady(p.Future) || !window || window->Closed()) return false;
  const TRectangle shown = ShownPart(window->Width(), window->Height(), p.Width, p.Height);
  if (shown.IsEmpty() || !ContainsRectangle(p.Part, shown)) return false;
  TViewedImageState& s = ViewedImage();
  // The shape of the whole image to come (the class the whole JPEG decode gives).
  s.ImageClass = &piece->ClassInfo();
  s.ImageWidth = p.Width;
  s.ImageHeight = p.Height;
  s.ImageHasAlpha = false;
  piece->SetURL(url);
  s.DrawableImage = std::make_unique<TDrawableImage>(piece.release(), s.SmoothScaling, true);
  s.DrawablePart = p.Part;
  FWholePending = true;
  WaitForUpload(window);
  return true;
}

// Whether the file's header promises an image whose decode hands out its rows (a PNG of
// such a class and size, a JPEG of such a size: LoadJPEG reads it to TRGBImage).
bool GoesByRows(const std::string& url) {
  uint32_t width = 0, height = 0;
  const TClassInfo* likelyClass = nullptr;
  bool jpeg = false;
  return PeekImageFileSize(url, width, height, &likelyClass, &jpeg) &&
         TRowsQueue::Takes(jpeg ? &TRGBImage::StaticClass() : likelyClass, width, height);
}

// The OpenGL driver keeps the textures of the last draw (their storage) until the next draw,
// also when they were deleted since: a draw of one transparent pixel into the back buffer
// (which the next frame draws whole) lets the storage of a deleted texture go now.
void LetGoDrawnTextures() { DrawRectangle(FloatRectangle(0, 0, 1, 1), Vector4(0, 0, 0, 0)); }

// Shows a large image whose rows its decode hands out: each band goes into the texture as it
// comes (storage made once, the rows copied in), and the drawable image then holds the
// texture alone (the memory rule); true when it did. For the first frame, or once the first
// frame's part was drawn (the part's drawable image goes first). False (the caller takes the whole image
// as usual) when the decode makes the whole image (no rows, a read that left the row road,
// a texture that would not hold the image exactly: then the rows come together into the
// whole image here), and without an open window. A decode error is raised.
bool ShowPreloadedRows(TOstrelWindowBase* window, const std::string& url) {
  TPreload& p = Preload();
  if (!p.Rows || p.URL != url || p.Done || !window || window->Closed()) return false;
  // A part decoded for the first frame shows first (then this runs once it was drawn).
  if (p.PartFuture.valid()) return false;
  // Only a file that its header promises to be such an image is waited for here (any other
  // decode is taken whole).
  if (!GoesByRows(url)) return false;
  TRowsQueue& q = *p.Rows;
  if (!q.WaitForBegin()) return false;
  TViewedImageState& s = ViewedImage();
  // A window that opened without a picture gets the loading picture once the bands that
  // waited for the texture are in and the decode keeps it waiting: that frame's buffers and
  // programs are then made beside the texture alone, not beside those bands too.
  bool loadingFrame = !window->ShowLoadingBackground && !window->FirstPictureShown() && !s.DrawableImage;
  // The first frame's part goes before the whole texture is made.
  const bool partShown = s.DrawableImage != nullptr;
  s.DrawableImage.reset();
  window->MakeCurrent();
  if (partShown) LetGoDrawnTextures();
  PrepareDrawableImageTexture(q.Width, q.Height, *q.Class);
  const bool exact = PreparedDrawableImageTextureExact();
  q.StartTaking();
  std::unique_ptr<TOstrelImage> whole;
  if (!exact) {
    whole.reset(static_cast<TOstrelImage*>(q.Class->Create(nullptr)));
    whole->SetSize(q.Width, q.Height, 1);
  }
  std::unique_ptr<TOstrelImage> rows;
  uint32_t bottom = 0;
  for (;;) {
    if (loadingFrame && q.Starved()) {
      loadingFrame = false;
      window->RenderLoadingBackground();
    }
    if (!q.NextBand(rows, bottom)) break;
    if (exact) {
      UploadPreparedDrawableImageTextureRows(*rows, bottom);
    } else {
      const size_t bytes = size_t(rows->Width()) * rows->PixelSize();
      for (uint32_t y = 0; y < rows->Height(); ++y) std::memcpy(whole->RowPtr(bottom + y), rows->RowPtr(y), bytes);
    }
    q.Reuse(std::move(rows));
  }
  WaitForPreload(p);
  if (p.Error || p.Result) return false;  // TakePreloaded raises the error, or takes the whole image
  if (!exact) {
    whole->SetURL(url);
    p.Result = std::move(whole);
    return false;
  }
  const TClassInfo* imageClass = q.Class;
  s.DrawableImage = TDrawableImage::FromPreparedTexture(url, s.SmoothScaling);
  p = TPreload{};
  if (!s.DrawableImage) throw EInternalError("The prepared texture of \"" + UrlForDisplay(url) + "\" was lost");
  s.ImageClass = imageClass;
  s.ImageWidth = s.DrawableImage->Width();
  s.ImageHeight = s.DrawableImage->Height();
  s.ImageHasAlpha = false;
  s.DrawablePart = WholeImage();
  return true;
}

uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void PreloadViewedImage(const std::string& url) {
  DiscardPreloadedImage();
  if (TCompositeImage::MatchesURL(url)) return;
  TPreload& p = Preload();
  p.URL = url;
  p.Rows = std::make_shared<TRowsQueue>();
  // A JPEG's rows wait in a short queue until the window's size tells whether its part shows
  // first (PreloadViewedImagePart): then they wait for that frame there.
  uint32_t width = 0, height = 0;
  bool jpeg = false;
  if (PeekImageFileSize(url, width, height, nullptr, &jpeg) && jpeg && GoesByRows(url)) p.Rows->Bound();
  p.Future = std::async(std::launch::async, [url, rows = p.Rows] {
    struct TEnd {
      TRowsQueue& Rows;
      ~TEnd() { Rows.End(); }
    } end{*rows};
    return LoadImageInRows(url, ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>(),
                           *rows, TRowsQueue::BandRows);
  });
}

void PreloadViewedImagePart(const TOstrelWindowBase& window, const std::string& url) {
  TPreload& p = Preload();
  if (!p.Started() || p.URL != url || p.PartFuture.valid()) return;
  uint32_t width = 0, height = 0;
  bool jpeg = false;
  const TRectangle part = PeekImageFileSize(url, width, height, nullptr, &jpeg) && jpeg
                              ? ShownPart(window.Width(), window.Height(), width, height)
                              : TRectangle();
  if (part.IsEmpty()) {
    // The whole image is the first frame: its rows do not wait before the window opens.
    if (p.Rows) p.Rows->Unbound();
    return;
  }
  p.Part = part;
  p.Width = width;
  p.Height = height;
  p.PartFuture = std::async(std::launch::async, [url, part] { return LoadImagePart(url, part); });
  // The first frame does not wait for the rows (they go into the texture after it): they wait
  // for it in a short queue (the decode goes on once the texture is made).
  if (p.Rows && GoesByRows(url)) p.Rows->Bound();
}

bool PreloadedImageGoesByRows(const std::string& url) {
  const TPreload& p = Preload();
  return p.Started() && p.URL == url && p.Rows && !p.PartFuture.valid() && GoesByRows(url);
}

bool PreloadedImageReady(const std::string& url) {
  const TPreload& p = Preload();
  if (!p.Started() || p.URL != url) return false;
  return p.Done || FutureReady(p.Future) || FutureReady(p.PartFuture);
}

namespace {

// Whether the view draws an image of this size whole and unscaled in a window of this size
// (no tiling, scale 1, whole pixels, no scrolling).
bool ShownWholeUnscaled(uint32_t width, uint32_t height, int32_t windowWidth, int32_t windowHeight) {
  const TViewState& v = View();
  if (v.TilingMode || v.ScaleX != 1 || v.ScaleY != 1 || v.MoveX != std::floor(v.MoveX) ||
      v.MoveY != std::floor(v.MoveY))
    return false;
  const TRenderPlan plan = PlanRender(width, height, windowWidth, windowHeight, v);
  return plan.DrawImage && !plan.ScrollX && !plan.ScrollY;
}

bool IsFirstPictureClass(const TClassInfo* kind) {
  return kind == &TRGBImage::StaticClass() || kind == &TGrayscaleImage::StaticClass();
}

// How long a first picture waits for the end of its decode (a small image's decode ends
// within it); the window opens without it when the decode takes longer.
constexpr auto FirstPictureWait = std::chrono::milliseconds(50);

}  // namespace

bool PreloadedFirstPicture(const std::string& url, int32_t windowWidth, int32_t windowHeight,
                           TOstrelWindowBase::TFirstPicture& picture) {
  TPreload& p = Preload();
  if (!p.Started() || p.URL != url) return false;
  if (!p.Done && !FutureReady(p.Future)) {
    // Still decoding: worth a short wait only for a picture the window will show whole.
    uint32_t width = 0, height = 0;
    const TClassInfo* kind = nullptr;
    if (!PeekImageFileSize(url, width, height, &kind) || !IsFirstPictureClass(kind) ||
        !ShownWholeUnscaled(width, height, windowWidth, windowHeight) ||
        p.Future.wait_for(FirstPictureWait) != std::future_status::ready)
      return false;
  }
  if (!WaitForPreload(p)) return false;
  const TOstrelImage& image = *p.Result;
  if (!IsFirstPictureClass(&image.ClassInfo()) || image.Depth() != 1 ||
      !ShownWholeUnscaled(image.Width(), image.Height(), windowWidth, windowHeight))
    return false;
  const TViewState& v = View();
  picture.Image = &image;
  picture.Left = static_cast<int32_t>(v.MoveX);
  picture.Bottom = static_cast<int32_t>(v.MoveY);
  picture.Background = v.BackgroundColor;
  return true;
}

bool PreloadedImageSize(const std::string& url, uint32_t& width, uint32_t& height) {
  TPreload& p = Preload();
  if (!p.Started() || p.URL != url || !WaitForPreload(p)) return false;
  width = p.Result->Width();
  height = p.Result->Height();
  return true;
}

bool PreloadFailed(const std::string& url) {
  TPreload& p = Preload();
  if (!p.Started() || p.URL != url) return false;
  return !WaitForPreload(p);
}

void DiscardPreloadedImage() {
  TPreload& p = Preload();
  WaitForPreload(p);
  p = TPreload{};
}

bool PeekImageFileSize(const std::string& url, uint32_t& width, uint32_t& height, const TClassInfo** likelyClass,
                       bool* isJpeg) {
  std::string fileName = url;
  if (!UrlProtocol(url).empty()) {
    if (!UrlProtocolIs(url, "file")) return false;
    try {
      fileName = UrlToFileName(url);
    } catch (const std::exception&) {
      return false;
    }
  }
  // The file stream opens regular files only, without waiting (a FIFO is no image).
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead);
  } catch (const Exception&) {
    return false;
  }
  auto read = [&file](void* buffer, int64_t count) {
    try {
      return file->Read(buffer, count) == count;
    } catch (const Exception&) {
      return false;
    }
  };
  auto skip = [&file](int64_t offset) {
    try {
      file->Seek(offset, TSeekOrigin::soCurrent);
      return true;
    } catch (const Exception&) {
      return false;
    }
  };
  std::array<uint8_t, 44> head{};
  int64_t got = 0;
  try {
    got = file->Read(head.data(), int64_t(head.size()));
  } catch (const Exception&) {
    return false;
  }
  if (got < 26) return false;
  if (likelyClass) *likelyClass = nullptr;
  if (isJpeg) *isJpeg = false;
  // A composite's first layer: DDS keeps its height and width at 12 and 16 (little-endian),
  // KTX its width and height at 36 and 40 (in the byte order its endianness word tells).
  static const uint8_t KtxSignature[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
  const auto little = [&](size_t at) { return uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 |
                                              uint32_t(head[at + 2]) << 16 | uint32_t(head[at + 3]) << 24; };
  if (std::equal(head.begin(), head.begin() + 4, "DDS ")) {
    if (little(4) != 124) return false;
    height = little(12);
    width = little(16);
    return width > 0 && height > 0;
  }
  if (std::equal(KtxSignature, KtxSignature + 12, head.begin())) {
    if (got < 44) return false;
    const uint32_t order = little(12);
    if (order != 0x04030201u && order != 0x01020304u) return false;
    width = order == 0x04030201u ? little(36) : BigEndian(&head[36], 4);
    height = order == 0x04030201u ? little(40) : BigEndian(&head[40], 4);
    if (height == 0) height = 1;  // a one-dimensional texture
    return width > 0;
  }
  static const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::equal(PngSignature, PngSignature + 8, head.begin())) {
    // The first chunk is IHDR: width and height right after its type.
    if (!std::equal(head.begin() + 12, head.begin() + 16, "IHDR")) return false;
    width = BigEndian(&head[16], 4);
    height = BigEndian(&head[20], 4);
    if (likelyClass) {
      // By colour type: grey, grey with alpha, RGBA; RGB for RGB and palettes (a
      // transparency chunk further on may still make them RGBA).
      const uint8_t colorType = head[25];
      *likelyClass = colorType == 0   ? &TGrayscaleImage::StaticClass()
                     : colorType == 4 ? &TGrayscaleAlphaImage::StaticClass()
                     : colorType == 6 ? &TRGBAlphaImage::StaticClass()
                                      : &TRGBImage::StaticClass();
    }
    return width > 0 && height > 0;
  }
  if (head[0] != 0xFF || head[1] != 0xD8) return false;
  // JPEG: walk the marker segments to the first start-of-frame (SOF0..SOF15 without DHT,
  // JPG and DAC), which holds the height and then the width. Bounded by the file.
  if (!skip(2 - got)) return false;
  for (int segments = 0; segments < 4096; ++segments) {
    uint8_t marker[4];
    if (!read(marker, 2)) return false;
    if (marker[0] != 0xFF) return false;
    if (marker[1] == 0xFF) {  // fill byte
      if (!skip(-1)) return false;
      continue;
    }
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) continue;  // no length
    if (!read(marker + 2, 2)) return false;
    const uint32_t length = BigEndian(marker + 2, 2);
    if (length < 2) return false;
    const uint8_t m = marker[1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      uint8_t frame[6];
      if (length < 8 || !read(frame, 6)) return false;
      height = BigEndian(frame + 1, 2);
      width = BigEndian(frame + 3, 2);
      if (likelyClass)
        *likelyClass = frame[5] == 1 ? &TGrayscaleImage::StaticClass() : &TRGBImage::StaticClass();
      if (isJpeg) *isJpeg = true;
      return width > 0 && height > 0;
    }
    if (m == 0xDA || m == 0xD9) return false;  // image data before any frame header
    if (!skip(int64_t(length) - 2)) return false;
  }
  return false;
}

TViewedImageState& ViewedImage() {
  static TViewedImageState state;
  return state;
}

TViewerDialogs& ViewerDialogs() {
  static TViewerDialogs dialogs = DefaultViewerDialogs();
  return dialogs;
}

void ResetViewerDialogs() { ViewerDialogs() = DefaultViewerDialogs(); }

void ShowViewerMessage(TOstrelWindowBase* window, const std::string& text) {
  ViewerDialogs().ShowMessage(window, text);
}

void FreeViewedImage() {
  TViewedImageState& s = ViewedImage();
  StopWaitingForUpload();
  if (FWholePending) {
    FWholePending = false;
    DiscardPreloadedImage();
  }
  s.DrawableImage.reset();
  if (s.CompositeImage) {
    s.CompositeImage.reset();
  } else {
    delete s.Image;
  }
  s.Image = nullptr;
  FPixelsTaken = false;
  NoteImageShape();
  s.DrawablePart = TRectangle();
  s.ImageValid = false;
}

void NoteViewedImageDrawn() {
  if (FUploadWindow) FPartDrawn = true;
}

void CloseViewerWindow(TOstrelWindowBase* window) {
  FreeViewedImage();
  if (window) window->Close();
}

TOstrelImage* ViewedImagePixels() {
  TViewedImageState& s = ViewedImage();
  // Only the first frame's part was decoded so far: the whole image first.
  if (FWholePending) CompleteViewedImageUpload();
  if (!s.Image && s.DrawableImage)
    if (std::unique_ptr<TOstrelImage> image = s.DrawableImage->ReadReleasedImage()) s.Image = image.release();
  FPixelsTaken = s.Image != nullptr;
  return s.Image;
}

void ReleaseViewedImagePixels() {
  TViewedImageState& s = ViewedImage();
  FPixelsTaken = false;
  if (!s.Image || s.CompositeImage || !s.DrawableImage) return;
  if (s.DrawableImage->Image() == s.Image) {
    if (!s.DrawableImage->ReleaseImage()) return;
  } else if (!s.DrawableImage->ImageReleased()) {
    return;  // the texture holds only a part (or nothing) of it
  }
  delete s.Image;
  s.Image = nullptr;
}

void CompleteViewedImageUpload() {
  TViewedImageState& s = ViewedImage();
  TOstrelWindowBase* window = FUploadWindow;
  StopWaitingForUpload();
  bool partDropped = false;
  if (FWholePending) {
    // The whole image of the part shown (its decode ends now, or has ended): its rows go into
    // the texture as they come, or the whole image is taken.
    FWholePending = false;
    const std::string url = s.ImageURL;
    try {
      const bool hadPart = s.DrawableImage != nullptr;
      if (ShowPreloadedRows(window, url)) {
        if (window) window->Invalidate();
        return;
      }
      partDropped = hadPart && !s.DrawableImage;
      s.Image = TakePreloaded(url).release();
    } catch (const std::exception& e) {
      ShowInvalidImage(window, url);
      ShowViewerMessage(window, ExceptionMessageText(e));
      return;
    }
    NoteImageShape();
  }
  if (!s.Image || (!s.DrawableImage && !partDropped) || (s.DrawableImage && s.DrawablePart == WholeImage())) return;
  s.DrawableImage.reset();
  s.DrawableImage = std::make_unique<TDrawableImage>(s.Image, s.SmoothScaling, false);
  s.DrawablePart = WholeImage();
  ReleaseViewedImagePixels();
  if (window) window->Invalidate();
}

void LoadViewedImage(TOstrelWindowBase* window, const std::string& url) {
  TViewedImageState& s = ViewedImage();
  FreeViewedImage();
  // The texture was filled from the decode's rows: no image to make it from.
  bool shownByRows = false;
  try {
    if (TCompositeImage::MatchesURL(url)) {
      auto composite = std::make_unique<TCompositeImage>();
      composite->LoadFromFile(url);
      composite->Flatten3d();
      // Without a decompressor the layers stay compressed (and are refused below).
      if (DecompressTextureHook) composite->DecompressTexture();
      s.CompositeImage = std::move(composite);
      s.CurrentSubImage = 0;
      auto* layer = s.CompositeImage->Images().Count() > 0
                        ? dynamic_cast<TOstrelImage*>(s.CompositeImage->Images()[0])
                        : nullptr;
      if (!layer) {
        // Keep the state consistent before the error shows the Invalid picture.
        s.CompositeImage.reset();
        s.CurrentSubImage = -1;
        throw EShortErrorMessage(CompressedCompositeMessage);
      }
      s.Image = layer;
    } else {
      s.CurrentSubImage = -1;
      if (ShowPreloadedRows(window, url)) {
        shownByRows = true;
      } else if (!ShowPreloadedPart(window, url)) {
        std::unique_ptr<TOstrelImage> image = TakePreloaded(url);
        s.Image = (image ? std::move(image) : LoadShownClasses(url)).release();
      }
    }
    s.ImageURL = url;
    s.ImageValid = true;
    UpdateCaption(window);
    if (s.RecentMenu) s.RecentMenu->Add(url);
  } catch (const std::exception& e) {
    shownByRows = false;
    ShowInvalidImage(window, url);
    ShowViewerMessage(window, ExceptionMessageText(e));
  }
  if (!FWholePending && !shownByRows)
    MakeDrawable(window);
  else if (window)
    window->Invalidate();
}

void LoadViewedImageFromMemory(TOstrelWindowBase* window, std::unique_ptr<TOstrelImage> newImage,
                               const std::string& name) {
  TViewedImageState& s = ViewedImage();
  FreeViewedImage();
  s.CurrentSubImage = -1;
  s.Image = newImage.release();
  s.ImageURL = name;
  s.ImageValid = true;
  UpdateCaption(window);
  MakeDrawable(window);
}

void ShowInvalidImage(TOstrelWindowBase* window, const std::string& name) {
  LoadViewedImageFromMemory(window, InvalidImage()->MakeCopy(), name);
  ViewedImage().ImageValid = false;
  UpdateCaption(window);
}

void ChangeCompositeSubImage(TOstrelWindowBase* window, int32_t index) {
  TViewedImageState& s = ViewedImage();
  if (!s.CompositeImage) throw EInternalError("ChangeCompositeSubImage without a composite image");
  auto* layer = dynamic_cast<TOstrelImage*>(s.CompositeImage->Images()[index]);
  if (!layer) throw EInternalError(CompressedCompositeMessage);
  s.CurrentSubImage = index;
  s.Image = layer;
  NoteImageShape();
  ImageChanged();
  UpdateCaption(window);
  if (window) window->Invalidate();
}

void ImageChanged() {
  TViewedImageState& s = ViewedImage();
  if (!s.DrawableImage || !s.Image) return;
  NoteImageShape();
  if (s.DrawablePart != WholeImage() || s.DrawableImage->OwnsImage()) {
    // Only a part was uploaded so far (or the size changed): the whole edited image now.
    StopWaitingForUpload();
    s.DrawableImage.reset();
    s.DrawableImage = std::make_unique<TDrawableImage>(s.Image, s.SmoothScaling, false);
  } else {
    s.DrawableImage->Load(s.Image);
  }
  s.DrawablePart = WholeImage();
  ReleaseViewedImagePixels();
}

std::string ViewedImageCaption() {
  const TViewedImageState& s = ViewedImage();
  std::string caption;
  if (s.ImageValid) {
    caption = UrlCaption(s.ImageURL);
    if (s.CompositeImage) caption += Format(" (Composite subimage: %d)", s.CurrentSubImage);
  } else {
    caption = "<error: " + UrlForDisplay(s.ImageURL) + ">";
  }
  return caption + " - ostrel-view-image";
}

void UpdateCaption(TOstrelWindowBase* window) {
  if (window) window->SetCaption(ViewedImageCaption());
}

}  // namespace ostrel
