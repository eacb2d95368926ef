// The Texturing component's behaviour: the loaded data of the 2D textures (ImageTexture and
// MovieTexture through X3DCache, PixelTexture from its own image), the time of MovieTexture,
// the texture transforms' matrices, the change kinds of the mapping fields and the filters
// of TextureProperties.
#include "x3d/nodes/X3DNodesTexturing.h"

#include <cmath>

#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Read by the ImageTexture loader after an item has loaded; clearing it silences the warning about
// absolute file names and changes nothing about what gets loaded.
bool WarnAboutAbsoluteFilenames = true;

namespace {

// The flag is read when a load starts, so a later change of the field matters only for the next
// load. The pointer is dereferenced unchecked and must not be null.
TLoadImageOptions FlipOptions(const TSFBool* flipVertically) {
  TLoadImageOptions options;
  if (flipVertically->Value()) options.Include(TLoadImageOption::liFlipVertically);
  return options;
}

// The conventional description of a failed load of `what` from `url`.
std::string LoadError(const Exception& e, std::string_view what, std::string_view url) {
  return Format("Error %s when loading %s from URL \"%s\": %s", e.ClassName(), what, UrlForDisplay(url), e.Message());
}

// Whether `cache` is the live process-wide cache (a cache freed with what it held leaves
// nothing to release).
bool CacheAlive(const TTexturesVideosCache* cache) {
  // Compares addresses only and does not look inside `cache`. A null `cache` gives false, as does
  // one that is no longer the cache X3DCacheIfExists returns.
  return cache && cache == static_cast<TTexturesVideosCache*>(x3dnodes::X3DCacheIfExists());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 2D textures

TAbstractTexture2DNode::~TAbstractTexture2DNode() { FreeTextureData(); }

TEncodedImage* TAbstractTexture2DNode::GetTextureImage() {
  // Loads on first use. The result may still be null, because a failed load also counts as loaded.
  // The node keeps the image (or its cache reference), so the caller must not delete it, and the
  // pointer lasts only until the next FreeTextureData.
  SetTextureLoaded(true);
  return FTextureImage;
}

TCompositeImage* TAbstractTexture2DNode::GetTextureComposite() {
  SetTextureLoaded(true);
  return FTextureComposite;
}

TVideo* TAbstractTexture2DNode::GetTextureVideo() {
  SetTextureLoaded(true);
  return FTextureVideo;
}

// Looks only at what is already held and starts no load, so before the first GetTextureImage or
// SetTextureLoaded(true) it answers false even for a valid URL.
bool TAbstractTexture2DNode::HasTextureImage() const { return FTextureImage && !FTextureImage->IsEmpty(); }

bool TAbstractTexture2DNode::HasTextureVideo() const {
  return FTextureVideo && FTextureVideo->Loaded() && FTextureVideo->Count() > 0;
}

void TAbstractTexture2DNode::SetTextureLoaded(bool value) {
  // Repeating the current state is a no-op. To force a reload after the source fields change, the
  // state has to go to false and then back to true.
  if (value == FTextureLoaded) return;
  FreeTextureData();
  if (value) {
    bool wasCacheUsed = false;
    LoadTextureData(wasCacheUsed);
    // Remembering the cache decides how the data is released later: with a cache set, references
    // are given back; with null, the node deletes the objects itself. A loader must therefore
    // report wasCacheUsed correctly.
    if (wasCacheUsed) FTextureCache = &X3DCache();
  }
  // Set even when the loader found nothing, so a broken URL is tried and warned about once rather
  // than on every GetTextureImage call.
  FTextureLoaded = value;
}

void TAbstractTexture2DNode::LoadTextureData(bool& wasCacheUsed) {
  // Fallback for node types without a loader of their own: it leaves image and video null and says
  // so in the log.
  wasCacheUsed = false;
  FTextureUsedFullUrl.clear();
  LogWarningFmt("VRML/X3D", "Loading textures from \"%s\" node not implemented", {X3DType()});
}

// Three cases for a non-null image: without a cache the caller owns image and composite and both
// are deleted; with a live cache one reference is returned; with a dead cache the pointers are
// just dropped. Both pointers end up null in every case, so a second call does nothing.
void x3dnodes::ReleaseTextureImage(TTexturesVideosCache* cache, TEncodedImage*& image, TCompositeImage*& composite) {
  if (image) {
    if (!cache) {
      delete image;
      delete composite;
    } else if (CacheAlive(cache)) {
      try {
        cache->TextureImage_DecReference(image, composite);
      } catch (const Exception& e) {
        // A failure to give back the reference is only logged, since this also runs from the
        // node's destructor, where an escaping exception would end the program.
        LogWarning("Texture", e.Message());
      }
    }
  }
  image = nullptr;
  composite = nullptr;
}

void TAbstractTexture2DNode::FreeTextureData() {
  // The member is cleared at once and the old value kept locally, so the node is back to owning
  // its data directly, as LoadFromImage relies on.
  TTexturesVideosCache* cache = std::exchange(FTextureCache, nullptr);
  // Recorded before `cache` may be set to null below. Otherwise a video from a dead cache would
  // look like one owned by the node and would be deleted here.
  const bool shared = cache != nullptr;
  x3dnodes::ReleaseTextureImage(cache, FTextureImage, FTextureComposite);
  // After this, `shared` with a null `cache` means the cache is gone, and the video pointer is
  // dropped with neither a delete nor a DecReference.
  if (shared && !CacheAlive(cache)) cache = nullptr;
  if (FTextureVideo) {
    if (!shared) {
      delete FTextureVideo;
    } else if (cache) {
      try {
        cache->Video_DecReference(FTextureVideo);
      } catch (const Exception& e) {
        LogWarning("Video", e.Message());
      }
    }
  }
  FTextureVideo = nullptr;
}

// ---------------------------------------------------------------------------------------------
// ImageTexture

void TImageTextureNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
}

std::string TImageTextureNode::TextureDescription() const {
  return FTextureUsedFullUrl.empty() ? std::string("none") : "image from file \"" + FTextureUsedFullUrl + "\"";
}

void TImageTextureNode::LoadTextureData(bool& wasCacheUsed) {
  wasCacheUsed = false;
  FTextureUsedFullUrl.clear();
  std::string errors;
  bool found = false;
  const TLoadImageOptions options = FlipOptions(FdFlipVertically);
  const TOstrelStringList& items = FdUrl->Items();
  // Items are tried in order and the first that loads wins. With items "", "missing.png", "ok.png"
  // the first two add lines to `errors`, the third sets `found`, and anything after it is not
  // touched.
  for (int64_t i = 0; i < items.Count() && !found; ++i) {
    const std::string& item = items[i];
    if (item.empty()) {
      errors += "\r\n  Empty URL ignored";
      continue;
    }
    // Starts as the raw item so that the error text still names something useful when
    // PathFromBaseUrl itself throws.
    std::string fullUrl = item;
    try {
      fullUrl = PathFromBaseUrl(item);
      FTextureImage = X3DCache().TextureImage_IncReference(fullUrl, options, FTextureComposite, FAlphaChannelData);
      wasCacheUsed = true;
      // The test is on the item as written, not on fullUrl, because resolving a relative item
      // against the base can yield an absolute name. Items starting with two slashes are exempt.
      if (WarnAboutAbsoluteFilenames && IsAbsoluteFileName(item) && !item.starts_with("//"))
        LogWarningFmt("VRML/X3D",
                      "Loaded data from an absolute filename \"%s\", this makes the data possibly unportable (it will "
                      "probably not work on other systems/locations). Always use relative paths.",
                      {item});
      FTextureUsedFullUrl = UrlForDisplay(fullUrl);
      found = true;
    } catch (const Exception& e) {
      errors += "\r\n  " + LoadError(e, "texture", fullUrl);
    }
  }
  // An empty url list ends here as well: no texture and no message.
  if (errors.empty()) return;
  // The gathered failures are a plain log line when a later item worked and a warning only when
  // none did.
  if (found)
    LogLine("Texture", "Some of the texture URLs failed to load, although we found one URL that succeeded:" + errors);
  else
    LogWarning("Texture", "Cannot load the texture:" + errors);
}

// Replaces the texture with a ready image and marks it loaded, so the loader does not run. With
// takeOwnership the node takes over `image`; otherwise it keeps a copy. A null image leaves the
// node loaded but without a texture. An empty `url` leaves the url field as it was.
void TImageTextureNode::LoadFromImage(TEncodedImage* image, bool takeOwnership, const std::string& url) {
  std::unique_ptr<TEncodedImage> owned(takeOwnership ? image : nullptr);
  // The copy is made before anything is freed, so an image passed without ownership may even be
  // the one this node currently holds.
  if (!owned && image) owned = image->CreateCopy();
  FreeTextureData();
  if (!url.empty()) {
    FdUrl->Items().Clear();
    FdUrl->Items().Add(url);
  }
  // The scene hears of the new url first: what it releases for that is the old data, not
  // the image given here.
  if (Scene()) Scene()->ChangedField(FdUrl);
  // Needed a second time because the scene's reaction to the changed url may have loaded data
  // again. It also leaves FTextureCache null, so the image stored next is deleted by the node and
  // not returned to a cache.
  FreeTextureData();
  FAlphaChannelData = owned ? owned->AlphaChannel(DefaultAlphaTolerance) : TAlphaChannel::acNone;
  FTextureImage = owned.release();
  FTextureUsedFullUrl = url;
  FTextureLoaded = true;
}

// ---------------------------------------------------------------------------------------------
// PixelTexture

std::string TPixelTextureNode::TextureDescription() const {
  const TOstrelImage* image = FdImage->Value();
  if (!image || image->IsEmpty()) return "none";
  return Format("inlined image (width = %d; height = %d; with alpha = %s)", image->Width(), image->Height(),
                image->HasAlpha() ? "True" : "False");
}

namespace {

// A copy of a non-empty inline `image` into `target` (owned by the node) with its alpha
// channel classified at tolerance 5; nothing for an empty one; a failure is a warning naming
// `node`.
void CopyInlineImage(const TX3DNode& node, const TOstrelImage* image, TEncodedImage*& target, TAlphaChannel& alpha) {
  if (!image || image->IsEmpty()) return;
  try {
    std::unique_ptr<TOstrelImage> copy = image->MakeCopy();
    alpha = copy->AlphaChannel(DefaultAlphaTolerance);
    // Assigned last, after the copy and the alpha classification succeeded. If either throws,
    // `target` is unchanged and the unique_ptr frees any copy.
    target = copy.release();
  } catch (const Exception& e) {
    LogWarningFmt("Texture", "Cannot load the texture of %s: %s", {node.NiceName(), e.Message()});
  }
}

}  // namespace

void TPixelTextureNode::LoadTextureData(bool& wasCacheUsed) {
  // The copy belongs to this node alone, so FreeTextureData must delete it instead of returning it
  // to the cache.
  wasCacheUsed = false;
  CopyInlineImage(*this, FdImage->Value(), FTextureImage, FAlphaChannelData);
}

// ---------------------------------------------------------------------------------------------
// Texture2 (VRML 1.0)

namespace {

std::string InlinedDescription(const TOstrelImage& image) {
  return Format("inlined (width = %d; height = %d; with alpha = %s)", image.Width(), image.Height(),
                image.HasAlpha() ? "True" : "False");
}

}  // namespace

std::string TTexture2Node_1::TextureDescription() const {
  const TOstrelImage* image = FdImage->Value();
  const bool inlined = image && !image->IsEmpty();
  // Follows the same precedence as the loader: the file name comes first and the inline image is
  // mentioned in brackets, for example: file "a.png" (and inlined (width = 4; height = 4; with
  // alpha = False)).
  if (!FdFilename->Value().empty()) {
    std::string result = "file \"" + UrlForDisplay(PathFromBaseUrl(FdFilename->Value())) + "\"";
    if (inlined) result += " (and " + InlinedDescription(*image) + ")";
    return result;
  }
  return inlined ? InlinedDescription(*image) : std::string("none");
}

void TTexture2Node_1::LoadTextureData(bool& wasCacheUsed) {
  wasCacheUsed = false;
  FTextureUsedFullUrl.clear();
  if (!FdFilename->Value().empty()) {
    std::string fullUrl = FdFilename->Value();
    try {
      fullUrl = PathFromBaseUrl(FdFilename->Value());
      FTextureImage = X3DCache().TextureImage_IncReference(fullUrl, TLoadImageOptions{}, FTextureComposite,
                                                           FAlphaChannelData);
      wasCacheUsed = true;
      FTextureUsedFullUrl = UrlForDisplay(fullUrl);
    } catch (const Exception& e) {
      LogWarning("Texture", "Cannot load the texture:\r\n  " + LoadError(e, "texture", fullUrl));
    }
    // Leaves after a failed load too: a non-empty file name rules out the inline image, which is
    // not used as a fallback.
    return;
  }
  CopyInlineImage(*this, FdImage->Value(), FTextureImage, FAlphaChannelData);
}

// ---------------------------------------------------------------------------------------------
// MovieTexture

void TMovieTextureNode::AfterCreate() {
  TInherited::AfterCreate();
  FdStartTime->SetInputFilter(MakeMethod(this, &TMovieTextureNode::IgnoreStartTime));
  FdStopTime->SetInputFilter(MakeMethod(this, &TMovieTextureNode::IgnoreStopTime));
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  std::unique_ptr<TTimeDependentFunctionality> functionality = x3dnodes::LinkedTimeFunctionality(*this);
  // Has to be set before the next line, since std::move leaves this pointer empty.
  functionality->CycleIntervalFunction = MakeMethod(this, &TMovieTextureNode::CycleInterval);
  AddFunctionality(std::move(functionality));
}

double TMovieTextureNode::CycleInterval() {
  const float speed = FdSpeed->Value();
  // Speed scales playing time by its magnitude, so direction does not matter: a duration of 10
  // with speed 2 or -2 gives 5. Zero speed returns 0 to avoid the division.
  return speed == 0 ? 0 : FDuration / std::abs(static_cast<double>(speed));
}

bool TMovieTextureNode::IgnoreStartTime(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  // True while the movie is active, whatever the new value is, so a running movie keeps the start
  // time it began with.
  return TimeFunctionality()->IsActive();
}

bool TMovieTextureNode::IgnoreStopTime(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  // While active, a stop time not later than the start is ignored: with start 10, the values 8 and
  // 10 give true and 12 gives false. The cast relies on this filter being installed on FdStopTime,
  // a time field.
  return TimeFunctionality()->IsActive() && static_cast<const TSFTime&>(value).Value() <= FdStartTime->Value();
}

std::string TMovieTextureNode::TextureDescription() const {
  return FTextureUsedFullUrl.empty() ? std::string("none") : "video from file \"" + FTextureUsedFullUrl + "\"";
}

void TMovieTextureNode::LoadTextureData(bool& wasCacheUsed) {
  // Stays true even if no item loads. That is harmless, because FreeTextureData skips null image
  // and video pointers.
  wasCacheUsed = true;
  FTextureUsedFullUrl.clear();
  const TLoadImageOptions options = FlipOptions(FdFlipVertically);
  const TOstrelStringList& items = FdUrl->Items();
  for (int64_t i = 0; i < items.Count(); ++i) {
    const std::string& item = items[i];
    // An empty item would resolve to the base URL, the model file itself.
    if (item.empty()) {
      LogWarning("Video", "Empty URL ignored");
      continue;
    }
    std::string fullUrl = item;
    try {
      fullUrl = PathFromBaseUrl(item);
      FTextureVideo = X3DCache().Video_IncReference(fullUrl, options, FAlphaChannelData);
    } catch (const Exception& e) {
      // Unlike ImageTexture, each failing item is warned about at once, even when a later one
      // loads.
      LogWarning("Video", LoadError(e, "video", fullUrl));
      continue;
    }
    FTextureUsedFullUrl = fullUrl;
    FDuration = FTextureVideo->TimeDuration();
    // The event needs a time stamp from the scene, so a node outside a scene updates FDuration
    // without sending anything.
    if (Scene()) EventDuration_changed->Send(FDuration, Scene()->NextEventTime());
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Texture coordinates and transforms

void TAbstractSingleTextureCoordinateNode::AfterCreate() {
  TInherited::AfterCreate();
  // The mapping name ties coordinates to a texture, so a change of it is reported as a change of
  // the texture coordinates themselves.
  FdMapping->SetChangeKind(TX3DChangeKind::chTextureCoordinate);
}

void TAbstractSingleTextureTransformNode::AfterCreate() {
  TInherited::AfterCreate();
  FdMapping->SetChangeKind(TX3DChangeKind::chTextureTransform);
}

TMatrix4 TTextureTransformNode::TransformMatrix() const {
  const TVector2 center = FdCenter->Value(), translation = FdTranslation->Value(), scale = FdScale->Value();
  // The order of the factors matters. With column vectors the rightmost acts first: shift by
  // center plus translation, rotate about Z, scale, then shift back by the center. For center 0.5,
  // scale 2, no rotation or translation, coordinate 0.5 becomes 1, then 2, then 1.5. The center
  // and translation shifts are merged because translations add up.
  return MakeTranslationMatrix(TVector3(-center[0], -center[1], 0)) *
         MakeScalingMatrix(TVector3(scale[0], scale[1], 1)) * MakeRotationMatrix(FdRotation->Value(), TVector3(0, 0, 1)) *
         MakeTranslationMatrix(TVector3(center[0] + translation[0], center[1] + translation[1], 0));
}

TMatrix4 TMultiTextureTransformNode::TransformMatrix() const {
  // This node stands for a list of transforms, one per texture unit, so no single matrix describes
  // it. Code handling transforms generically must check for this type before asking.
  throw EInternalError("You cannot get single TransformMatrix from MultiTextureTransform node");
}

// ---------------------------------------------------------------------------------------------
// TextureProperties

namespace {

// The names of TAutoMinificationFilter and TAutoMagnificationFilter, in their order.
constexpr const char* MinificationNames[] = {"NEAREST_PIXEL",
                                             "AVG_PIXEL",
                                             "NEAREST_PIXEL_NEAREST_MIPMAP",
                                             "NEAREST_PIXEL_AVG_MIPMAP",
                                             "AVG_PIXEL_NEAREST_MIPMAP",
                                             "AVG_PIXEL_AVG_MIPMAP",
                                             "DEFAULT",
                                             "FASTEST",
                                             "NICEST"};
constexpr const char* MagnificationNames[] = {"NEAREST_PIXEL", "AVG_PIXEL", "DEFAULT", "FASTEST", "NICEST"};

// The filter of `value` (upper case) by the table `names`, the other dialect's "NEAREST" and
// "LINEAR" with a warning, else `defaultIndex` with the warning "Unknown texture KIND filter".
template <class TFilter, size_t N>
TFilter FilterFromName(const std::string& value, const char* const (&names)[N], std::string_view kind,
                       TFilter nearest, TFilter linear, TFilter unknown) {
  // Makes the match case-insensitive: "avg_pixel" becomes "AVG_PIXEL", found at index 1 in both
  // tables.
  const std::string name = UpperCase(value);
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<TFilter>(i);
  const auto dialect = [&](std::string_view fixed) {
    LogWarningFmt("VRML/X3D",
                  "\"%s\" is not allowed texture %s, this is an InstantReality extension, please fix to \"%s\"",
                  {name, kind, fixed});
  };
  // Reached only when the table has no match. The field's text is not corrected, so the warning
  // comes again on each call.
  if (name == "NEAREST") {
    dialect("NEAREST_PIXEL");
    return nearest;
  }
  if (name == "LINEAR") {
    dialect("AVG_PIXEL");
    return linear;
  }
  LogWarningFmt("VRML/X3D", "Unknown texture %s filter \"%s\"", {kind, name});
  return unknown;
}

}  // namespace

TAutoMinificationFilter TTexturePropertiesNode::GetMinificationFilter() const {
  using F = TAutoMinificationFilter;
  return FilterFromName(FdMinificationFilter->Value(), MinificationNames, "minification", F::minNearest, F::minLinear,
                        F::minDefault);
}

TAutoMagnificationFilter TTexturePropertiesNode::GetMagnificationFilter() const {
  using F = TAutoMagnificationFilter;
  return FilterFromName(FdMagnificationFilter->Value(), MagnificationNames, "magnification", F::magNearest,
                        F::magLinear, F::magDefault);
}

void TTexturePropertiesNode::SetMinificationFilter(TAutoMinificationFilter value) {
  // Reverse of the getter's lookup: value 1 sends "AVG_PIXEL", which GetMinificationFilter turns
  // back into 1. The value must lie within the table, as the index is not checked.
  FdMinificationFilter->Send(std::string(MinificationNames[static_cast<size_t>(value)]));
}

void TTexturePropertiesNode::SetMagnificationFilter(TAutoMagnificationFilter value) {
  FdMagnificationFilter->Send(std::string(MagnificationNames[static_cast<size_t>(value)]));
}

}  // namespace ostrel
