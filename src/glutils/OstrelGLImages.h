// Images on the GPU: turning images of the image library into OpenGL textures (formats,
// sizes, filters, wraps, alignment, uploads with mipmaps from a composite image, the GPU or
// the CPU), cube-map and 3D textures, GPU decompression of compressed images, the drawable
// image that draws image rectangles in 2D, the image holder of the controls and the shared
// drawable-image cache, render to texture with the stack of bound framebuffers, the texture
// memory profiler, screen capture and per-frame video textures.
//
// Everything runs on the main thread with the OpenGL context current. OpenGL enumerations
// and object names are passed as uint32_t. Images handed in are not taken over unless a
// function says so; images returned are new and belong to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderOptions.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImages.h"

namespace ostrel {

class TVideo;

// =============================================================================================
// Texture loading

// The first values of TAutoMinificationFilter / TAutoMagnificationFilter.
enum class TMinificationFilter {
  minNearest, minLinear, minNearestMipmapNearest, minNearestMipmapLinear, minLinearMipmapNearest,
  minLinearMipmapLinear
};
enum class TMagnificationFilter { magNearest, magLinear };

struct TTextureFilter {
  TMagnificationFilter Magnification = TMagnificationFilter::magLinear;
  TMinificationFilter Minification = TMinificationFilter::minLinear;
  // One of the four mipmap minifications.
  bool NeedsMipmaps() const;
  // A mipmap minification becomes minLinear.
  void DisableMipmaps();
  bool operator==(const TTextureFilter&) const = default;
};
TTextureFilter TextureFilter(TMinificationFilter minification, TMagnificationFilter magnification);
bool SameTextureFilter(const TTextureFilter& a, const TTextureFilter& b);
bool TextureFilterNeedsMipmaps(const TTextureFilter& filter);
void DisableMipmaps(TTextureFilter& filter);
// The OpenGL values (GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR ...).
uint32_t MinificationFilterToGL(TMinificationFilter value);
uint32_t MagnificationFilterToGL(TMagnificationFilter value);

// OpenGL wrap values per axis (S, T) and (S, T, R).
struct TTextureWrap2D {
  std::array<uint32_t, 2> Data{};
  bool operator==(const TTextureWrap2D&) const = default;
};
struct TTextureWrap3D {
  std::array<uint32_t, 3> Data{};
  bool operator==(const TTextureWrap3D&) const = default;
};
bool SameTextureWrap2D(const TTextureWrap2D& a, const TTextureWrap2D& b);
bool SameTextureWrap3D(const TTextureWrap3D& a, const TTextureWrap3D& b);
// Both axes GL_REPEAT / both axes the context's ClampToEdgeMode (GL_CLAMP_TO_EDGE without
// a context).
TTextureWrap2D Texture2DRepeat();
TTextureWrap2D Texture2DClampToEdge();

// tsAny: any size unless the context cannot use non-power-of-two textures;
// tsRequiredPowerOf2: always a power of two; tsScalablePowerOf2: a power of two, further
// reduced by GLTextureScale.
enum class TTextureSizing { tsAny, tsRequiredPowerOf2, tsScalablePowerOf2 };

// n > 1 divides scalable textures by 2^(n - 1); default 1.
extern uint32_t GLTextureScale;
// Scaling never goes below this size; default 16.
extern uint32_t GLTextureMinSize;

OSTREL_DECLARE_EXCEPTION(ETextureLoadError, Exception);
OSTREL_DECLARE_EXCEPTION(EImageClassNotSupportedForOpenGL, ETextureLoadError);
OSTREL_DECLARE_EXCEPTION(ECannotLoadCompressedTexture, ETextureLoadError);
OSTREL_DECLARE_EXCEPTION(EInvalidImageForOpenGLTexture, ETextureLoadError);

// Pixel format, pixel type and internal format of an image's class (the compressed internal
// format of a TGPUCompressedImage; format and type are 0 for it). Raises
// EImageClassNotSupportedForOpenGL "Image class CLASS cannot be loaded to OpenGL" for any
// other class.
uint32_t ImageGLFormat(const TEncodedImage& image);
uint32_t ImageGLType(const TEncodedImage& image);
uint32_t ImageGLInternalFormat(const TEncodedImage& image);
// The compressed internal format of a compression (GL_COMPRESSED_RGB_S3TC_DXT1_EXT ...).
uint32_t TextureCompressionToGL(TTextureCompression compression);

// When not 0: reports the release to the profiler, deletes the texture, sets the name to 0.
void GLFreeTexture(uint32_t& texture);
// GL_TEXTURE_MIN_FILTER then GL_TEXTURE_MAG_FILTER of the bound texture of `target`.
void SetTextureFilter(uint32_t target, const TTextureFilter& filter);
// Only with EXT_texture_filter_anisotropic: GL_TEXTURE_MAX_ANISOTROPY_EXT, lowered to the
// context's maximum.
void TexParameterMaxAnisotropy(uint32_t target, float anisotropy);

// The texture size for `size` under `sizing` (power of two, scaling, at most MaxTextureSize).
uint32_t TextureSize(uint32_t size, TTextureSizing sizing);
bool TextureSizeMatches(uint32_t width, uint32_t height, TTextureSizing sizing);
bool TextureSizeMatches(const TEncodedImage& image, TTextureSizing sizing);
// A new bilinear-resized copy of the texture size; logs "Resizing 2D texture ..." (category
// "Textures").
std::unique_ptr<TOstrelImage> ResizeToTextureSize(const TOstrelImage& image, TTextureSizing sizing);
// Bytes of the mipmap levels below a base level of `size` bytes and the given dimensions
// (level 0 not counted); 0 when a dimension is 0.
int64_t MipmapsByteSize(int64_t size, uint32_t width, uint32_t height, uint32_t depth);

// Loads `image` into the 2D texture `texture` (bound to GL_TEXTURE_2D, filter and wrap set),
// with mipmaps when the filter needs them: the composite's levels (may be null), GPU
// generation, or the CPU. A GUI texture never gets mipmaps and is enlarged to a power of
// two only when the context needs it. Raises ETextureLoadError and its descendants; a
// resized copy made for the upload is freed.
void LoadGLTexture(uint32_t texture, const TEncodedImage& image, TTextureFilter filter,
                   const TTextureWrap2D& wrap, const TCompositeImage* composite = nullptr,
                   bool guiTexture = false);
// The same into a new texture name, which is returned (and deleted again when the load raises).
uint32_t LoadGLTexture(const TEncodedImage& image, const TTextureFilter& filter,
                       const TTextureWrap2D& wrap, const TCompositeImage* composite = nullptr,
                       bool guiTexture = false);

// =============================================================================================
// Cube-map and 3D textures, GPU decompression

bool IsTexture3DSized(const TEncodedImage& image);
bool IsCubeMapTextureSized(uint32_t size);
bool IsCubeMapTextureSized(const TEncodedImage& image);
uint32_t CubeMapTextureSize(uint32_t size);

// The six faces in the order +X, -X, +Y, -Y, +Z, -Z.
using TCubeMapFaces = std::array<const TEncodedImage*, 6>;
// Loads the faces into the bound cube-map texture (`texture` names it for the profiler),
// with mipmaps when asked. Raises ECannotLoadCompressedTexture, EInvalidImageForOpenGLTexture.
void LoadGLCubeMapTexture(uint32_t texture, const TCubeMapFaces& faces,
                          const TCompositeImage* composite, bool mipmaps);
// Loads `image` into the bound 3D texture, then applies `filter` (its minification may fall
// back to minLinear). Raises ETextureLoadError.
void LoadGLTexture3D(uint32_t texture, const TEncodedImage& image, TTextureFilter& filter,
                     const TCompositeImage* composite = nullptr);
// Uploads the compressed image into a temporary 2D texture and reads it back: a new
// TRGBAlphaImage when the image has alpha, else a TRGBImage, of the same sizes. Raises
// ECannotDecompressTexture "Cannot decompress texture: " + the cause.
std::unique_ptr<TOstrelImage> GLDecompressTexture(const TGPUCompressedImage& image);
// The same function under the name the image library's hook is given.
std::unique_ptr<TOstrelImage> DecompressTextureWithOpenGL(const TGPUCompressedImage& image);

// =============================================================================================
// Texture memory profiler

class TTextureMemoryProfiler : public TObject {
  OSTREL_CLASS(TTextureMemoryProfiler, TObject)
public:
  struct TAllocatedTexture {
    uint32_t TextureId = 0;
    std::string URL;
    int32_t Width = 0, Height = 0, Depth = 0;
    bool Mipmaps = false;
    int64_t Size = 0;
    std::string ImageFormat;
  };

  // Records only while true.
  bool Enabled = false;

  // Records an upload (replacing a record of the same name); logs it when LogTextureLoading.
  void Allocate(uint32_t textureId, const std::string& url, const std::string& imageFormat,
                int64_t size, bool mipmaps, int32_t width, int32_t height, int32_t depth);
  // Forgets a record; warns about a release without context or of an unknown name.
  void Deallocate(uint32_t textureId);
  // Warns when textures are still recorded while the context closes.
  void CheckLeaks();
  // "Texture memory used: ..." and one line per record, largest first (lines end with "\n").
  std::string Summary() const;
  const std::vector<TAllocatedTexture>& Textures() const { return FTextures; }

private:
  std::vector<TAllocatedTexture> FTextures;
};
// The global profiler, created on first use.
TTextureMemoryProfiler& TextureMemoryProfiler();
// Logs every upload (category "Texture Loading"); default false.
extern bool LogTextureLoading;

// =============================================================================================
// Screen capture

enum class TScreenReadBuffer { srbFront, srbBack };

// Reads image-width x image-height pixels from (left, bottom) into `image` (uncompressed;
// an empty image reads nothing). When a framebuffer object is bound for reading, its first
// colour attachment is read instead of the window buffer.
void CaptureScreenImage(TOstrelImage& image, int32_t left, int32_t bottom, TScreenReadBuffer readBuffer);
// A new image of `imageClass` (a TOstrelImage class) and of the rectangle's size, URL
// "save-screen".
std::unique_ptr<TOstrelImage> CaptureScreenImage(TEncodedImageClass imageClass, const TRectangle& rect,
                                                 TScreenReadBuffer readBuffer);
std::unique_ptr<TRGBImage> CaptureScreenImage(const TRectangle& rect, TScreenReadBuffer readBuffer);

// =============================================================================================
// GL videos

class TGLVideo : public TObject {
  OSTREL_CLASS(TGLVideo, TObject)
public:
  // Raises ECheckFailed "Video must be loaded before using TGLVideo.Create".
  explicit TGLVideo(const TVideo& video);
  int64_t IndexFromTime(double time) const;
  int32_t Count = 0;
  bool TimeLoop = false;
  bool TimeBackwards = false;
  float FramesPerSecond = 0;
  int32_t Width = 0, Height = 0;
};

// One 2D texture per frame.
class TGLVideo3D : public TGLVideo {
  OSTREL_CLASS(TGLVideo3D, TGLVideo)
public:
  TGLVideo3D(const TVideo& video, const TTextureFilter& filter, float anisotropy,
             const TTextureWrap2D& wrap, bool guiTexture);
  // Frees every frame's texture.
  ~TGLVideo3D() override;
  uint32_t GLTextureFromTime(double time) const;
  std::vector<uint32_t> Items;
};

// =============================================================================================
// Drawable image

enum class TColorTreatment { ctPureTexture, ctColorMultipliesTexture, ctColorMultipliesTextureAlpha };

// An image uploaded once to a 2D texture and drawn as any number of screen rectangles from
// image rectangles in one draw call, with colour, rotation, clip line, alpha treatment and
// nine-slice drawing.
class TDrawableImage : public TObject {
  OSTREL_CLASS(TDrawableImage, TObject)
public:
  // `image` may be null; owned when `ownsImage`. Uploads at once when a context is open.
  TDrawableImage(TEncodedImage* image, bool smoothScaling, bool ownsImage);
  // Loads the URL (allowed classes: RGB, RGBA, grayscale, grayscale-alpha when empty);
  // owns the image. Load errors propagate.
  TDrawableImage(const std::string& url, bool smoothScaling);
  TDrawableImage(const std::string& url, const TEncodedImageClasses& allowedClasses, bool smoothScaling);
  TDrawableImage() = delete;
  ~TDrawableImage() override;

  // Replaces the image (the old one freed when owned and different); uploads when a context
  // is open. Upload errors propagate.
  virtual void Load(TEncodedImage* image);

  // Draws `count` screen rectangles from image rectangles (image pixels) in one draw call.
  // Blending, the alpha test, buffers and arrays are set through the render context's draw
  // state (TDrawState) and stay as the draw left them; the program stays current. Raises
  // EInvalidArgument for more than 16,777,216 rectangles.
  virtual void Draw(const TFloatRectangle* screenRects, const TFloatRectangle* imageRects, size_t count);
  void Draw(float x, float y, float width, float height, float imageX, float imageY,
            float imageWidth, float imageHeight);
  void Draw(const TFloatRectangle& screenRect);
  void Draw(const TFloatRectangle& screenRect, const TFloatRectangle& imageRect);
  void Draw(const TFloatRectangle& screenRect, bool flipHorizontal, bool flipVertical);
  void Draw(const TFloatRectangle& screenRect, const TFloatRectangle& imageRect, bool flipHorizontal,
            bool flipVertical);
  // Nine-slice: corners in image pixels, in the order top, right, bottom, left.
  void Draw3x3(float x, float y, float width, float height, float cornerTop, float cornerRight,
               float cornerBottom, float cornerLeft);
  void Draw3x3(const TFloatRectangle& rect, const TVector4& corners);

  TRectangle Rect() const;
  uint32_t Width() const { return FWidth; }
  uint32_t Height() const { return FHeight; }
  bool TextureHasOnlyAlpha() const { return FTextureHasOnlyAlpha; }
  TAlphaChannel ImageAlphaChannel() const { return FImageAlphaChannel; }
  TEncodedImage* Image() const { return FImage; }
  bool OwnsImage() const { return FOwnsImage; }
  void SetOwnsImage(bool value) { FOwnsImage = value; }
  const std::string& URL() const { return FURL; }
  uint32_t Texture() const { return FTexture; }
  bool SmoothScaling() const { return FSmoothScaling; }
  // Re-filters an existing texture when the value changes.
  void SetSmoothScaling(bool value);

  // Lets go of the image once its texture holds its pixels exactly (an RGB, RGBA, grayscale
  // or grayscale-alpha image of 8-bit channels, not treated as alpha, uploaded at its own
  // size): Image() is null from then on, drawing goes on from the texture, and an owned image
  // is freed. When the OpenGL context closes, the texture is first read back into an image
  // of the drawable's own, which the upload into the next context lets go again. Load gives
  // the drawable an image again. Returns whether the image was let go (false, with nothing
  // changed, before an upload or when the texture does not hold it exactly).
  bool ReleaseImage();
  // Whether the image was let go by ReleaseImage (and no Load came since).
  bool ImageReleased() const { return FReleased; }
  // A drawable image over the texture PrepareDrawableImageTexture made, once its rows were all
  // filled by UploadPreparedDrawableImageTextureRows: an image of that class and size named
  // `url`, let go (ImageReleased) from the start, as ReleaseImage leaves one. Null (the texture
  // kept prepared) when none is prepared or the prepared one would not hold its image exactly
  // (PreparedDrawableImageTextureExact). Only classes without alpha are prepared for it.
  static std::unique_ptr<TDrawableImage> FromPreparedTexture(const std::string& url, bool smoothScaling);
  // A new image equal to the one let go (class, size, URL and pixels), read back from the
  // texture; null when no image was let go, or when no texture or copy of it exists.
  // Raises EOpenGLError when OpenGL fails to read the texture.
  std::unique_ptr<TOstrelImage> ReadReleasedImage() const;

  TAutoAlphaChannel Alpha = TAutoAlphaChannel::acAuto;
  bool IgnoreOversizedCorners = true;
  TOstrelColor Color{1, 1, 1, 1};
  float ScaleCorners = 1.0f;
  float Rotation = 0.0f;
  TVector2 RotationCenter{0.5f, 0.5f};
  bool Clip = false;
  TVector3 ClipLine{0, 0, 0};
  TBlendingSourceFactor BlendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha;
  TBlendingDestinationFactor BlendingDestinationFactor = TBlendingDestinationFactor::bdOneMinusSrcAlpha;
  TOstrelColor BlendingConstantColor{1, 1, 1, 1};
  // Used instead of the built-in programs when set; not owned.
  TGLSLProgram* CustomShader = nullptr;
  bool RepeatS = false, RepeatT = false;

  // The colour treatment and the effective alpha treatment a draw would use now.
  TColorTreatment ColorTreatment() const;
  TAlphaChannel EffectiveAlpha() const;

private:
  void Init(TEncodedImage* image, bool smoothScaling, bool ownsImage);
  void UploadTexture();
  void GLContextCloseEvent(TObject* sender);

  bool FTextureHasOnlyAlpha = false;
  uint32_t FWidth = 0, FHeight = 0;
  bool FSmoothScaling = true;
  TVector2 FAbsoluteRotationCenter{0, 0};
  bool FUseAbsoluteRotationCenter = false;
  TAlphaChannel FImageAlphaChannel = TAlphaChannel::acNone;
  uint32_t FTexture = 0;
  TEncodedImage* FImage = nullptr;
  bool FOwnsImage = false;
  std::string FURL;
  // The texture holds the uploaded image's pixels exactly (see ReleaseImage).
  bool FTextureExact = false;
  // The image was let go; its class and URL are kept for reading it back.
  bool FReleased = false;
  const TClassInfo* FReleasedClass = nullptr;
  std::string FReleasedURL;
  // FImage is the drawable's own copy read back when a context closed (freed here).
  bool FHoldsReadBack = false;
};

// Releases the shared programs and buffers of the drawable images, and a prepared texture
// (the module's context-close handler runs it).
void DrawableImagesReleaseSharedResources();
// How many of the twelve shared programs are built in the current context (each is built at
// the first draw that needs it).
uint32_t DrawableImageProgramsBuilt();
// Gives the drawable image that next uploads an image of exactly this size and class
// (TRGBImage, TRGBAlphaImage, TGrayscaleImage or TGrayscaleAlphaImage) a texture whose storage
// is made already, so that the upload only copies the pixels in: for an image that another
// thread decodes while the main thread waits. Replaces (frees) a texture prepared before;
// other classes and empty sizes prepare nothing. Needs the OpenGL context current.
void PrepareDrawableImageTexture(uint32_t width, uint32_t height, const TClassInfo& imageClass);
// Whether a texture is prepared and its storage keeps every channel of its class in 8 bits at
// the class's own size, so that it holds an image of it exactly (what ReleaseImage asks).
bool PreparedDrawableImageTextureExact();
// Copies rows [bottom, bottom + rows.Height()) of an image into the prepared texture (`rows`:
// an image of the prepared class and width); nothing when none is prepared or they do not
// fit it. Needs the OpenGL context current.
void UploadPreparedDrawableImageTextureRows(const TOstrelImage& rows, uint32_t bottom);
// Which ring entry the next drawable-image draw uses (0 .. 9); the entries are regions of one
// vertex buffer and one index buffer.
uint32_t DrawableImageBufferRingPosition();

// =============================================================================================
// Drawable-image cache and image holder

// Shares drawable images loaded from the same URL, counting references.
class TDrawableImageCache : public TObject {
  OSTREL_CLASS(TDrawableImageCache, TObject)
public:
  struct TCachedDrawableImage {
    uint32_t References = 0;
    std::string URL;
    TDrawableImage* Image = nullptr;
  };
  TDrawableImageCache() = default;
  // Frees every cached drawable image.
  ~TDrawableImageCache() override;

  // The shared drawable image of the URL (loaded on the first request). Release with
  // FreeDrawableImage, never free it. Load errors propagate (nothing is cached then).
  TDrawableImage* LoadDrawableImage(const std::string& url);
  // Releases one reference and sets `image` to null; null does nothing. Raises
  // EInternalError "FreeDrawableImage: no reference found for image 0x..." for an image the
  // cache does not hold.
  void FreeDrawableImage(TDrawableImage*& image);
  // Logs every reference change (category "DrawableImageCache").
  bool LogCaching = false;
  const std::vector<TCachedDrawableImage>& Entries() const { return FEntries; }

private:
  std::vector<TCachedDrawableImage> FEntries;
};
// The global cache, created on first use.
TDrawableImageCache& DrawableImageCache();

// The serialisable image of a control: URL and drawing settings kept on a drawable image
// (never null) that it draws into a rectangle.
class TOstrelImagePersistent : public TObject {
  OSTREL_CLASS(TOstrelImagePersistent, TObject)
public:
  TOstrelImagePersistent();
  ~TOstrelImagePersistent() override;

  // Calls OnChange.
  virtual void DoChange();

  const std::string& URL() const { return FURL; }
  // Releases the current image and loads the URL (through the cache when Cache). Load
  // errors propagate; the holder then stays empty and OnChange is not called.
  void SetURL(const std::string& value);
  TAutoAlphaChannel AlphaChannel() const { return FAlphaChannel; }
  void SetAlphaChannel(TAutoAlphaChannel value);
  bool Cache() const { return FCache; }
  void SetCache(bool value);
  bool SmoothScaling() const { return FSmoothScaling; }
  void SetSmoothScaling(bool value);
  float Rotation() const { return FRotation; }
  void SetRotation(float value);
  bool Clip() const { return FClip; }
  void SetClip(bool value);
  bool FlipHorizontal() const { return FFlipHorizontal; }
  void SetFlipHorizontal(bool value);
  bool FlipVertical() const { return FFlipVertical; }
  void SetFlipVertical(bool value);
  TBorder& ProtectedSides() const { return *FProtectedSides; }
  const TOstrelColor& Color() const { return FColor; }
  void SetColor(const TOstrelColor& value);
  const TVector3& ClipLine() const { return FClipLine; }
  void SetClipLine(const TVector3& value);
  const TVector2& RotationCenter() const { return FRotationCenter; }
  void SetRotationCenter(const TVector2& value);
  TOstrelColorPersistent& ColorPersistent() const { return *FColorPersistent; }
  TOstrelVector3Persistent& ClipLinePersistent() const { return *FClipLinePersistent; }
  TOstrelVector2Persistent& RotationCenterPersistent() const { return *FRotationCenterPersistent; }

  // The drawable image's image; setting it detaches from a shared drawable image first.
  TEncodedImage* Image() const { return FDrawableImage->Image(); }
  void SetImage(TEncodedImage* value);
  bool OwnsImage() const { return FDrawableImage->OwnsImage(); }
  void SetOwnsImage(bool value);
  uint32_t Width() const { return FDrawableImage->Width(); }
  uint32_t Height() const { return FDrawableImage->Height(); }
  bool Empty() const { return Width() == 0 || Height() == 0; }
  TDrawableImage* DrawableImage() const { return FDrawableImage; }
  bool DrawableImageIsCached() const { return FDrawableImageIsCached; }
  float ScaleFromUrl() const { return FScaleFromUrl; }

  void Draw(const TFloatRectangle& screenRect);

  TGLSLProgram* CustomShader = nullptr;
  float ScaleCorners = 1.0f;
  TNotifyEvent OnChange;

private:
  void BorderChange(TObject* sender);
  void CreateEmptyDrawableImage();
  void ReleaseDrawableImage();

  TDrawableImage* FDrawableImage = nullptr;
  bool FOwnsDrawableImage = false;
  bool FDrawableImageIsCached = false;
  float FScaleFromUrl = 1.0f;
  std::string FURL;
  TAutoAlphaChannel FAlphaChannel = TAutoAlphaChannel::acAuto;
  bool FCache = true;
  bool FSmoothScaling = true;
  float FRotation = 0;
  bool FClip = false;
  bool FFlipHorizontal = false;
  bool FFlipVertical = false;
  TOstrelColor FColor{1, 1, 1, 1};
  TVector3 FClipLine{0, 0, 0};
  TVector2 FRotationCenter{0.5f, 0.5f};
  std::unique_ptr<TBorder> FProtectedSides;
  std::unique_ptr<TOstrelColorPersistent> FColorPersistent;
  std::unique_ptr<TOstrelVector3Persistent> FClipLinePersistent;
  std::unique_ptr<TOstrelVector2Persistent> FRotationCenterPersistent;
};

// The scale written into a URL's file name ("name@2x.png" gives 2), 1 when none.
float ScaleFromUrl(std::string_view url);

// =============================================================================================
// Render to texture

enum class TRenderToTextureBuffer { rbColor, rbDepth, rbColorAndDepth, rbNoTexture };

OSTREL_DECLARE_EXCEPTION(EFramebufferError, Exception);
OSTREL_DECLARE_EXCEPTION(EFramebufferSizeTooLow, EFramebufferError);
OSTREL_DECLARE_EXCEPTION(EFramebufferInvalid, EFramebufferError);

// Drawing into a texture (or off-screen buffers) through a framebuffer object, or, without
// one, by copying the window's back buffer into the texture after drawing.
class TGLRenderToTexture : public TObject {
  OSTREL_CLASS(TGLRenderToTexture, TObject)
public:
  // Raises EFramebufferError without an open context.
  TGLRenderToTexture(uint32_t width, uint32_t height);
  ~TGLRenderToTexture() override;

  void SetTexture(uint32_t texture, uint32_t textureTarget);
  // Builds the framebuffer. Raises EFramebufferSizeTooLow, EFramebufferInvalid.
  void GLContextOpen();
  void GLContextClose();
  void RenderBegin();
  void RenderEnd(bool keepBound = false);
  void GenerateMipmap();

  uint32_t Width() const { return FWidth; }
  uint32_t Height() const { return FHeight; }
  uint32_t Texture() const { return FTexture; }
  uint32_t TextureTarget() const { return FTextureTarget; }
  bool GLInitialized() const { return FGLInitialized; }
  uint32_t Framebuffer() const { return FFramebuffer; }
  bool FramebufferBound() const { return FFramebufferBound; }

  uint32_t CompleteTextureTarget;
  uint32_t DepthTextureTarget;
  TRenderToTextureBuffer Buffer = TRenderToTextureBuffer::rbColor;
  bool Stencil = true;
  uint32_t DepthTexture = 0;
  bool ColorBufferAlpha = false;
  uint32_t MultiSampling = 1;

private:
  void MakeRenderbuffer(uint32_t& buffer, uint32_t internalFormat, bool depthAndStencil, uint32_t attachment);
  void AttachTexture(uint32_t attachment, uint32_t target, uint32_t texture, bool depthAndStencil);
  uint32_t FWidth, FHeight;
  uint32_t FTexture = 0;
  uint32_t FTextureTarget;
  bool FGLInitialized = false;
  uint32_t FFramebuffer = 0, FColorBuffer = 0, FDepthBuffer = 0, FStencilBuffer = 0;
  bool FFramebufferBound = false;
};

// Pushes `framebuffer` on the stack of bound framebuffers and binds it.
void BindFramebuffer(uint32_t framebuffer);
// Pops the top and binds the new top (or the screen framebuffer); returns the draw buffer
// to use: GL_BACK for the window framebuffer (0), else GL_COLOR_ATTACHMENT0.
uint32_t UnbindFramebuffer();
// The framebuffer status text ("Complete (no error)" ...).
std::string FramebufferStatusToString(uint32_t status);

// =============================================================================================
// Module state

// Puts the context-close handler (profiler leak check, drawable images' shared resources)
// into the application's list, installs DecompressTextureWithOpenGL as the image library's
// DecompressTextureHook while a context is open, and installs the image-holder hooks of the
// warm-up cache.
void InitializeOstrelGLImages();
// Frees the framebuffer stack, the profiler, the drawable-image cache and the shared
// drawable-image arrays and programs.
void FinalizeOstrelGLImages();

namespace internal_glimages {
// Forgets the screen framebuffer and empties the bound-framebuffer stack (tests).
void ResetFramebufferStack();
// Depth of the bound-framebuffer stack.
size_t FramebufferStackCount();
}  // namespace internal_glimages

}  // namespace ostrel
