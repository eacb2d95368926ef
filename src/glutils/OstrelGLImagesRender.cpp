// Render to texture and the bound-framebuffer stack, the texture memory profiler, screen
// capture and GL videos of the GL images module.
#include <epoxy/gl.h>

#include "glutils/OstrelGLImages.h"

#include <algorithm>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLImagesInternal.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelGLVersion.h"
#include "images/OstrelVideos.h"

namespace ostrel {

// Keeps a list of GPU textures for memory reports, copies the framebuffer into images, holds video
// frames as textures, and renders into textures through framebuffer objects. The framebuffer part
// rests on one file-wide stack: BindFramebuffer pushes and binds, UnbindFramebuffer pops and
// rebinds what lies below, so the calls must nest strictly. TGLRenderToTexture uses that stack
// when it builds its framebuffer in GLContextOpen and again around each RenderBegin and RenderEnd
// pair. Where no framebuffer object could be made, its handle stays 0, RenderBegin does nothing
// and RenderEnd copies the back buffer into the texture instead.
bool LogTextureLoading = false;

// ---------------------------------------------------------------------------------------------
// Texture memory profiler

namespace {

// Created on first use by TextureMemoryProfiler() and destroyed by FreeTextureMemoryProfiler(). A
// call after that builds a new profiler with an empty list, and references taken earlier are then
// dangling.
std::unique_ptr<TTextureMemoryProfiler> GlobalProfiler;

// Passing false can yield a null result, which counts as a closed context here, so callers need no
// null check of their own.
bool ContextOpen() {
  TOstrelApplicationProperties* p = ApplicationProperties(false);
  return p && p->IsGLContextOpen();
}

// Picks the largest unit that gives at least 1, in steps of 1024: 1023 stays "1023 B", while 1536
// becomes 1.5 with the suffix KB. The 64-bit factor in the last comparison keeps the limit in the
// same type as the size.
std::string SizeToStr(int64_t size) {
  constexpr double K = 1024.0;
  if (size < 1024) return IntToStr(size) + " B";
  if (size < 1024 * 1024) return Format("%f KB", static_cast<double>(size) / K);
  if (size < int64_t(1024) * 1024 * 1024) return Format("%f MB", static_cast<double>(size) / (K * K));
  return Format("%f GB", static_cast<double>(size) / (K * K * K));
}

}  // namespace

TTextureMemoryProfiler& TextureMemoryProfiler() {
  if (!GlobalProfiler) GlobalProfiler = std::make_unique<TTextureMemoryProfiler>();
  return *GlobalProfiler;
}

// Recording depends on Enabled and logging on LogTextureLoading, independently of each other. With
// logging on and the profiler off, the load line is still written but the summary is left out.
void TTextureMemoryProfiler::Allocate(uint32_t textureId, const std::string& url, const std::string& imageFormat,
                                      int64_t size, bool mipmaps, int32_t width, int32_t height, int32_t depth) {
  if (Enabled) {
    TAllocatedTexture t{textureId, url, width, height, depth, mipmaps, size, imageFormat};
    // The texture id is the key. Reporting an id that is already listed replaces its entry, so
    // uploading texture 7 again with a new size doesn't count its memory twice.
    auto it = std::find_if(FTextures.begin(), FTextures.end(),
                           [&](const TAllocatedTexture& a) { return a.TextureId == textureId; });
    if (it != FTextures.end()) *it = std::move(t);
    else FTextures.push_back(std::move(t));
  }
  if (LogTextureLoading) {
    LogLine("Texture Loading",
            Format("Loaded to GPU texture \"%s\" size %d x %d", UrlForDisplay(url), width, height));
    if (Enabled) LogMultiline("Texture Loading", Summary());
  }
}

// The warning about a closed context comes before the Enabled test, so a late release is reported
// even when nothing is being recorded.
void TTextureMemoryProfiler::Deallocate(uint32_t textureId) {
  if (!ContextOpen())
    LogWarning("Textures",
               Format("Releasing texture id %d after OpenGL context is closed. This means that you free some "
                      "OpenGL resources (like TDrawableImage) too late, you should move their destruction to an "
                      "event like TOstrelWindowBase.OnClose or TOstrelControlBase.OnGLContextClose.",
                      textureId));
  if (!Enabled) return;
  // An id that isn't in the list leads to a warning instead of an error, since textures loaded
  // while Enabled was off were not recorded.
  auto it = std::find_if(FTextures.begin(), FTextures.end(),
                         [&](const TAllocatedTexture& a) { return a.TextureId == textureId; });
  if (it != FTextures.end()) {
    FTextures.erase(it);
  } else {
    LogWarning("Textures",
               Format("Texture id %d is released, but was not reported as allocated to TextureMemoryProfiler. "
                      "Probably TextureMemoryProfiler was not enabled when the texture was created, which may "
                      "mean TextureMemoryProfiler was enabled too late to accurately capture everything.",
                      textureId));
  }
}

void TTextureMemoryProfiler::CheckLeaks() {
  if (FTextures.size() > 1 || (FTextures.size() == 1 && FTextures[0].TextureId == 0))
    LogWarning("Textures",
               Format("TextureMemoryProfiler contains some textures when closing GL context. Possibly we have "
                      "texture memory leak (textures will be freed anyway when closing GL context, but possibly "
                      "we could free them earlier). Or TextureMemoryProfiler was only enabled for part of "
                      "program's code. We have %d textures, 1st one is \"%s\"",
                      static_cast<int64_t>(FTextures.size()), FTextures[0].URL));
}

std::string TTextureMemoryProfiler::Summary() const {
  int64_t total = 0;
  for (const TAllocatedTexture& t : FTextures) total += t.Size;
  std::string r = Format("Texture memory used: %s (%d bytes in %d textures)", SizeToStr(total), total,
                         static_cast<int64_t>(FTextures.size())) +
                  "\n";
  // Sorts pointers, so the stored list keeps its order and this method can stay const. The
  // pointers hold because FTextures isn't changed before they are used. The sort is stable, so
  // textures of equal size stay in the order they have in the list.
  std::vector<const TAllocatedTexture*> sorted;
  for (const TAllocatedTexture& t : FTextures) sorted.push_back(&t);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TAllocatedTexture* a, const TAllocatedTexture* b) { return a->Size > b->Size; });
  for (const TAllocatedTexture* t : sorted) {
    // An empty total gives a share of 0 rather than a division by zero.
    const double share = total > 0 ? static_cast<double>(t->Size) / static_cast<double>(total) : 0.0;
    // The share is a fraction of the total, not a percentage: a 3 MB texture in a 4 MB total
    // prints 0.75.
    r += Format("  %f - %s (size %d : format %s, dimensions %d x %d x %d, mipmaps: %s)", share, t->URL, t->Size,
                t->ImageFormat, t->Width, t->Height, t->Depth, BoolToStr(t->Mipmaps)) +
         "\n";
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Screen capture

void CaptureScreenImage(TOstrelImage& image, int32_t left, int32_t bottom, TScreenReadBuffer readBuffer) {
  // Format and type follow from the image's own class, so the pixels arrive in the layout its
  // memory already has and need no conversion afterwards.
  const GLenum format = ImageGLFormat(image), type = ImageGLType(image);
  if (image.IsEmpty()) return;
  // OpenGL pads the rows it writes to the pack alignment, 4 by default. An 8-bit RGB row 3 pixels
  // wide takes 9 bytes but would be written with a stride of 12, running past the end of the image
  // memory.
  internal_glimages::TAlignmentScope alignment(image, true);
  GLint readFramebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  // A bound framebuffer object has no front or back buffer: its colour attachment is read.
  if (readFramebuffer != 0) glReadBuffer(GL_COLOR_ATTACHMENT0);
  else glReadBuffer(readBuffer == TScreenReadBuffer::srbFront ? GL_FRONT : GL_BACK);
  // The area read has the image's size, with its lower left corner at left and bottom, so callers
  // must size the image first.
  glReadPixels(left, bottom, static_cast<GLsizei>(image.Width()), static_cast<GLsizei>(image.Height()), format,
               type, image.RawPixels());
}

std::unique_ptr<TOstrelImage> CaptureScreenImage(TEncodedImageClass imageClass, const TRectangle& rect,
                                                 TScreenReadBuffer readBuffer) {
  // Runs before the class is used to create anything: the static_cast below is valid only for
  // TOstrelImage descendants, and a class without a Create function can't be instantiated. A null
  // class is reported as "nil".
  if (!imageClass || !imageClass->InheritsFrom(TOstrelImage::StaticClass()) || !imageClass->Create)
    throw EImageClassNotSupportedForOpenGL(
        Format("Image class %s cannot be loaded to OpenGL", imageClass ? imageClass->Name : "nil"));
  std::unique_ptr<TOstrelImage> image(static_cast<TOstrelImage*>(imageClass->Create(nullptr)));
  image->SetSize(rect.Width, rect.Height, 1);
  image->SetURL("save-screen");
  CaptureScreenImage(*image, rect.Left, rect.Bottom, readBuffer);
  return image;
}

std::unique_ptr<TRGBImage> CaptureScreenImage(const TRectangle& rect, TScreenReadBuffer readBuffer) {
  auto image = std::make_unique<TRGBImage>(rect.Width, rect.Height, 1);
  image->SetURL("save-screen");
  CaptureScreenImage(*image, rect.Left, rect.Bottom, readBuffer);
  return image;
}

// ---------------------------------------------------------------------------------------------
// GL videos

TGLVideo::TGLVideo(const TVideo& video) {
  // Comes first because the count and sizes copied below are taken from the loaded video. They are
  // kept as plain values, so IndexFromTime needs no access to the source video later.
  Check(video.Loaded(), "Video must be loaded before using TGLVideo.Create");
  Count = static_cast<int32_t>(video.Count());
  FramesPerSecond = video.FramesPerSecond;
  Width = static_cast<int32_t>(video.Width());
  Height = static_cast<int32_t>(video.Height());
}

int64_t TGLVideo::IndexFromTime(double time) const {
  return TVideo::IndexFromTime(time, Count, FramesPerSecond, TimeLoop, TimeBackwards);
}

TGLVideo3D::TGLVideo3D(const TVideo& video, const TTextureFilter& filter, float anisotropy,
                       const TTextureWrap2D& wrap, bool guiTexture)
    : TGLVideo(video) {
  // Zeros mark frames not loaded yet. If a load fails at frame 3, the catch block finds real ids
  // in slots 0 to 2 and zeros from there on.
  Items.assign(static_cast<size_t>(Count), 0);
  try {
    for (int32_t i = 0; i < Count; ++i) {
      Items[static_cast<size_t>(i)] = LoadGLTexture(*video.Items(i), filter, wrap, nullptr, guiTexture);
      // Takes a target and no texture id, so it acts on the texture currently bound there. It has
      // to follow the load of the same frame directly.
      TexParameterMaxAnisotropy(GL_TEXTURE_2D, anisotropy);
    }
  } catch (...) {
    // A constructor that throws doesn't get its own destructor run, so the textures made so far
    // must be released here before the exception goes on.
    for (uint32_t& t : Items) GLFreeTexture(t);
    throw;
  }
}

TGLVideo3D::~TGLVideo3D() {
  for (uint32_t& t : Items) GLFreeTexture(t);
}

// Returns 0, which is no texture in OpenGL, for a video without frames. This check also keeps the
// index lookup away from an empty vector.
uint32_t TGLVideo3D::GLTextureFromTime(double time) const {
  if (Items.empty()) return 0;
  return Items[static_cast<size_t>(IndexFromTime(time))];
}

// ---------------------------------------------------------------------------------------------
// Bound-framebuffer stack

namespace {

std::unique_ptr<std::vector<uint32_t>> FramebufferStack;
// Tells "not asked yet" apart from a screen framebuffer whose id really is 0. Without it, the
// query and its warning would be repeated each time the stack starts out empty.
bool ScreenFramebufferKnown = false;
uint32_t ScreenFramebuffer = 0;

// Missing feature information counts as no support. A result other than gsNone therefore also
// proves that GLFeatures isn't null, which GLContextOpen relies on.
TGLSupport FramebufferSupport() { return GLFeatures ? GLFeatures->FramebufferSupport : TGLSupport::gsNone; }

// With gsNone nothing is bound, yet callers still push and pop, so the stack stays balanced.
void BindFramebufferCore(uint32_t framebuffer) {
  switch (FramebufferSupport()) {
    case TGLSupport::gsStandard: glBindFramebuffer(GL_FRAMEBUFFER, framebuffer); break;
    case TGLSupport::gsExtension: glBindFramebufferEXT(GL_FRAMEBUFFER, framebuffer); break;
    case TGLSupport::gsNone: break;
  }
}

// Both calls change state of the framebuffer bound at that moment, so bind the intended one first.
void SetDrawAndReadBuffer(GLenum buffer) {
  glDrawBuffer(buffer);
  glReadBuffer(buffer);
}

}  // namespace

// Must be paired with UnbindFramebuffer. Example: binding 5, then 7, leaves the stack as 5, 7; one
// unbind rebinds 5, and a second one returns to the screen framebuffer.
void BindFramebuffer(uint32_t framebuffer) {
  if (!FramebufferStack) FramebufferStack = std::make_unique<std::vector<uint32_t>>();
  // The screen's id can be learned only before the first push, while it is still the current
  // binding. It isn't necessarily 0, so it is saved for UnbindFramebuffer to return to.
  if (FramebufferStack->empty() && !ScreenFramebufferKnown) {
    ScreenFramebufferKnown = true;
    GLint current = 0;
    if (FramebufferSupport() != TGLSupport::gsNone) glGetIntegerv(GL_FRAMEBUFFER_BINDING, &current);
    ScreenFramebuffer = static_cast<uint32_t>(current);
    if (ScreenFramebuffer != 0)
      LogWarning(Format("The screen FBO should be 0, but is %d. This is a weirdness known to happen on iOS and "
                        "iPhone Simulator.",
                        ScreenFramebuffer));
  }
  FramebufferStack->push_back(framebuffer);
  BindFramebufferCore(framebuffer);
}

// Returns the buffer suited to the framebuffer that is now current, not to the one just left. On
// an empty stack nothing is popped and the screen framebuffer is bound again.
uint32_t UnbindFramebuffer() {
  if (FramebufferStack && !FramebufferStack->empty()) FramebufferStack->pop_back();
  const uint32_t framebuffer =
      FramebufferStack && !FramebufferStack->empty() ? FramebufferStack->back() : ScreenFramebuffer;
  BindFramebufferCore(framebuffer);
  // The window's own framebuffer draws into its back buffer; any framebuffer object (also
  // one that an offscreen context renders into as its screen) into its colour attachment.
  return framebuffer == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0;
}

namespace internal_glimages {
// Forgets the screen framebuffer as well as the stack, so the next BindFramebuffer asks OpenGL
// again. It makes no OpenGL call, so the current binding stays as it was.
void ResetFramebufferStack() {
  FramebufferStack.reset();
  ScreenFramebufferKnown = false;
  ScreenFramebuffer = 0;
}
size_t FramebufferStackCount() { return FramebufferStack ? FramebufferStack->size() : 0; }
// Unlike ResetFramebufferStack, keeps the remembered screen framebuffer id.
void FreeFramebufferStack() { FramebufferStack.reset(); }
void FreeTextureMemoryProfiler() { GlobalProfiler.reset(); }
}  // namespace internal_glimages

// Zero has its own text because glCheckFramebufferStatus returns 0 when the check itself failed,
// which is different from an incomplete framebuffer.
std::string FramebufferStatusToString(uint32_t status) {
  switch (status) {
    case 0: return "OpenGL error during CheckFramebufferStatus";
    case GL_FRAMEBUFFER_COMPLETE: return "Complete (no error)";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      return "INCOMPLETE_ATTACHMENT: Not all framebuffer attachment points are \"framebuffer attachment complete\"";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      return "INCOMPLETE_MISSING_ATTACHMENT: None image attached to the framebuffer. On some GPUs/drivers (fglrx) "
             "it may also mean that desired image size is too large";
    case 0x8CD9: return "INCOMPLETE_DIMENSIONS: Not all attached images have the same width and height";
    case 0x8CDA:
      return "INCOMPLETE_FORMATS: Not all images attached to the attachment points COLOR_ATTACHMENT* have the same "
             "internal format";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
      return "INCOMPLETE_DRAW_BUFFER: The value of FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE is NONE for some color "
             "attachment point(s) named by DRAW_BUFFERi";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
      return "INCOMPLETE_READ_BUFFER: READ_BUFFER is not NONE, and the value of FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE "
             "is NONE for the color attachment point named by READ_BUFFER";
    case GL_FRAMEBUFFER_UNSUPPORTED:
      return "UNSUPPORTED: The combination of internal formats of the attached images violates an "
             "implementation-dependent set of restrictions";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
      return "INCOMPLETE_MULTISAMPLE: The value of RENDERBUFFER_SAMPLES is not the same for all attached images.";
    default: return "Unknown FramebufferStatus error: " + GLErrorString(status);
  }
}

// ---------------------------------------------------------------------------------------------
// TGLRenderToTexture

TGLRenderToTexture::TGLRenderToTexture(uint32_t width, uint32_t height)
    : CompleteTextureTarget(GL_TEXTURE_2D), DepthTextureTarget(GL_TEXTURE_2D), FWidth(width), FHeight(height),
      FTextureTarget(GL_TEXTURE_2D) {
  // Only checks that a context is open; no OpenGL objects are made here. That is left to
  // GLContextOpen, so Buffer, Stencil, MultiSampling and the depth texture can be set in between.
  if (!ContextOpen())
    throw EFramebufferError(
        "Cannot create TGLRenderToTexture when OpenGL context is not available. Do this later -- e.g. from events "
        "like TOstrelControlBase.OnOpen, TOstrelWindowBase.OnOpen, Application.OnInitialize, or after an explicit "
        "call to TOstrelWindowBase.Open.");
}

TGLRenderToTexture::~TGLRenderToTexture() { GLContextClose(); }

// Works on the currently bound framebuffer and attaches mipmap level 0. For a combined depth and
// stencil texture the standard path ignores `attachment` and sets the two points separately, while
// the extension path passes `attachment` on unchanged.
void TGLRenderToTexture::AttachTexture(uint32_t attachment, uint32_t target, uint32_t texture, bool depthAndStencil) {
  if (FramebufferSupport() == TGLSupport::gsExtension) {
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, attachment, target, texture, 0);
  } else if (depthAndStencil) {
    LogLine("FBO", "Setting GL_DEPTH_ATTACHMENT and GL_STENCIL_ATTACHMENT to the same texture");
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, texture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, target, texture, 0);
  } else {
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, texture, 0);
  }
}

// Creates storage of the render target's size and attaches it to the bound framebuffer. The new id
// goes straight into the caller's field, from where GLContextClose deletes it.
void TGLRenderToTexture::MakeRenderbuffer(uint32_t& buffer, uint32_t internalFormat, bool depthAndStencil,
                                          uint32_t attachment) {
  const auto w = static_cast<GLsizei>(FWidth), h = static_cast<GLsizei>(FHeight);
  if (FramebufferSupport() == TGLSupport::gsExtension) {
    glGenRenderbuffersEXT(1, &buffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER, buffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER, internalFormat, w, h);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
    return;
  }
  glGenRenderbuffers(1, &buffer);
  glBindRenderbuffer(GL_RENDERBUFFER, buffer);
  // Multisampled storage is used only on the standard path, with more than one sample requested
  // and the feature present; otherwise MultiSampling is silently ignored.
  if (MultiSampling > 1 && GLFeatures && GLFeatures->FramebufferMultiSampling)
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(MultiSampling), internalFormat, w, h);
  else
    glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, w, h);
  if (depthAndStencil) {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffer);
  } else {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
  }
}

// Can be called before GLContextOpen, between renders or during one. Without a framebuffer object
// the new texture is just stored, to be attached by GLContextOpen or filled by the copy in
// RenderEnd.
void TGLRenderToTexture::SetTexture(uint32_t texture, uint32_t textureTarget) {
  if (texture == FTexture && textureTarget == FTextureTarget) return;
  FTexture = texture;
  FTextureTarget = textureTarget;
  if (FFramebuffer == 0) return;
  // Attaching needs the framebuffer bound. If a render is in progress it already is, and a second
  // push is skipped; otherwise it is bound briefly and the previous binding restored below.
  if (!FFramebufferBound) BindFramebuffer(FFramebuffer);
  // A depth-only framebuffer holds the texture at its depth attachment.
  if (Buffer == TRenderToTextureBuffer::rbDepth) {
    // Must give the same answer as the `packed` value in GLContextOpen, or the new texture would
    // go to a different attachment point than the one it replaces.
    const bool packed = Stencil && GLFeatures && GLFeatures->PackedDepthStencil;
    AttachTexture(packed ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, FTextureTarget, FTexture, packed);
  } else
    AttachTexture(GL_COLOR_ATTACHMENT0, FTextureTarget, FTexture, false);
  if (!FFramebufferBound) UnbindFramebuffer();
}

void TGLRenderToTexture::GLContextOpen() {
  const TGLSupport support = FramebufferSupport();
  // Initialization counts as done although FFramebuffer stays 0; that zero is what sends RenderEnd
  // to its copying path.
  if (support == TGLSupport::gsNone) {
    FGLInitialized = true;
    return;
  }
  // The range test works because OpenGL numbers the six cube faces consecutively, from positive X
  // to negative Z.
  const bool cubeFace = FTextureTarget >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && FTextureTarget <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
  if (GLVersion && GLVersion->BuggyFBOCubeMap && cubeFace) {
    FGLInitialized = true;
    return;
  }
  // A negative limit would turn into a huge unsigned number and let any size through, so it is
  // raised to 0 first. The check precedes creation of the framebuffer, so throwing here leaves
  // nothing to release.
  const auto maximum = static_cast<uint32_t>(std::max(GLFeatures->MaxRenderbufferSize, 0));
  if (FWidth > maximum || FHeight > maximum)
    throw EFramebufferSizeTooLow(Format("Maximum renderbuffer (within framebuffer) size is %d x %d in your OpenGL "
                                        "implementation, while we require %d x %d",
                                        maximum, maximum, FWidth, FHeight));
  if (support == TGLSupport::gsExtension) glGenFramebuffersEXT(1, &FFramebuffer);
  else glGenFramebuffers(1, &FFramebuffer);
  BindFramebuffer(FFramebuffer);

  // With packed support one 24+8 bit buffer serves both depth and stencil. Without it, depth gets
  // a plain format and stencil a renderbuffer of its own after the switch.
  const bool packed = Stencil && GLFeatures->PackedDepthStencil;
  const uint32_t depthFormat = packed ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT;
  const uint32_t depthAttachment = packed ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
  switch (Buffer) {
    case TRenderToTextureBuffer::rbColor:
      AttachTexture(GL_COLOR_ATTACHMENT0, FTextureTarget, FTexture, false);
      MakeRenderbuffer(FDepthBuffer, depthFormat, packed, depthAttachment);
      break;
    case TRenderToTextureBuffer::rbDepth:
      // No colour image is attached in this mode, so drawing and reading colour are turned off; a
      // draw buffer naming an empty attachment can make the framebuffer incomplete. This is stored
      // in the framebuffer, so it comes after the bind.
      SetDrawAndReadBuffer(GL_NONE);
      AttachTexture(depthAttachment, FTextureTarget, FTexture, packed);
      break;
    case TRenderToTextureBuffer::rbColorAndDepth:
      AttachTexture(GL_COLOR_ATTACHMENT0, FTextureTarget, FTexture, false);
      AttachTexture(depthAttachment, DepthTextureTarget, DepthTexture, packed);
      break;
    case TRenderToTextureBuffer::rbNoTexture:
      MakeRenderbuffer(FColorBuffer, ColorBufferAlpha ? GL_RGBA : GL_RGB, false, GL_COLOR_ATTACHMENT0);
      MakeRenderbuffer(FDepthBuffer, depthFormat, packed, depthAttachment);
      break;
  }
  if (Stencil && !GLFeatures->PackedDepthStencil)
    MakeRenderbuffer(FStencilBuffer, GL_STENCIL_INDEX, false, GL_STENCIL_ATTACHMENT);

  GLenum status = GL_FRAMEBUFFER_UNSUPPORTED;
  bool complete = false;
  // Shared ending for success, fallback and failure. The order matters: the framebuffer is unbound
  // first, then the draw and read buffers are set for the one that became current, and deletion
  // comes last. FFramebufferBound is still false here, so GLContextClose doesn't pop the stack a
  // second time.
  auto finish = [&]() {
    if (support == TGLSupport::gsExtension) glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    else glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const uint32_t drawBuffer = UnbindFramebuffer();
    if (Buffer == TRenderToTextureBuffer::rbDepth) SetDrawAndReadBuffer(drawBuffer);
    if (!complete) GLContextClose();
  };
  try {
    // Raises errors left by the setup calls above, so they aren't mistaken for a result of the
    // status check.
    CheckGLErrors("Check errors before checking FBO status");
    status = support == TGLSupport::gsExtension ? glCheckFramebufferStatusEXT(GL_FRAMEBUFFER)
                                                : glCheckFramebufferStatus(GL_FRAMEBUFFER);
  } catch (...) {
    finish();
    throw;
  }
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    complete = true;
  } else if (status == GL_FRAMEBUFFER_UNSUPPORTED) {
    LogWarning("FBO",
               "Unsupported framebuffer configuration, will fallback to glCopyTexSubImage2D approach. If your window "
               "is invisible (like for \"brisktool --screenshot\"), you may get only a black screen.");
  } else {
    finish();
    throw EFramebufferInvalid(Format("Framebuffer check failed: %s (FBO error number %d)",
                                     FramebufferStatusToString(status), status));
  }
  finish();
  FGLInitialized = true;
}

// Can be called repeatedly, since each handle is set to 0 once deleted; the destructor relies on
// this after an explicit close. The textures belong to the caller and aren't deleted.
void TGLRenderToTexture::GLContextClose() {
  const bool extension = FramebufferSupport() == TGLSupport::gsExtension;
  for (uint32_t* b : {&FColorBuffer, &FDepthBuffer, &FStencilBuffer})
    if (*b) {
      if (extension) glDeleteRenderbuffersEXT(1, b);
      else glDeleteRenderbuffers(1, b);
      *b = 0;
    }
  if (FFramebuffer) {
    // Closing in the middle of a render must also take the entry off the stack, or a later
    // UnbindFramebuffer would rebind a deleted id. This framebuffer has to be the top entry, as
    // the pop doesn't check which one it removes.
    if (FFramebufferBound) {
      UnbindFramebuffer();
      FFramebufferBound = false;
    }
    if (extension) glDeleteFramebuffersEXT(1, &FFramebuffer);
    else glDeleteFramebuffers(1, &FFramebuffer);
    FFramebuffer = 0;
  }
}

void TGLRenderToTexture::RenderBegin() {
  // A second call while still bound does nothing, so a RenderEnd that kept the framebuffer bound
  // can be followed by another RenderBegin without pushing twice.
  if (FFramebuffer == 0 || FFramebufferBound) return;
  BindFramebuffer(FFramebuffer);
  FFramebufferBound = true;
  if (Buffer == TRenderToTextureBuffer::rbDepth) SetDrawAndReadBuffer(GL_NONE);
}

void TGLRenderToTexture::RenderEnd(bool keepBound) {
  if (FFramebuffer != 0) {
    // With keepBound the framebuffer stays on the stack until a later RenderEnd(false) or
    // GLContextClose removes it.
    if (keepBound || !FFramebufferBound) return;
    const uint32_t drawBuffer = UnbindFramebuffer();
    FFramebufferBound = false;
    // Uses the value from UnbindFramebuffer because the colour buffers must be set for the
    // framebuffer that is current again, after the pop.
    if (Buffer == TRenderToTextureBuffer::rbDepth) SetDrawAndReadBuffer(drawBuffer);
    return;
  }
  // Without a texture there is nothing to copy into, so what was drawn simply stays in the back
  // buffer. keepBound has no effect from here on.
  if (Buffer == TRenderToTextureBuffer::rbNoTexture) return;
  // Binding takes the whole texture, while the copy below names FTextureTarget, which may be a
  // single cube face.
  glBindTexture(CompleteTextureTarget, FTexture);
  glReadBuffer(GL_BACK);
  // Copies from the lower left corner of the back buffer, so the scene must have been drawn there.
  // The texture needs storage of at least FWidth x FHeight already, because this call fills
  // existing pixels and allocates none.
  glCopyTexSubImage2D(FTextureTarget, 0, 0, 0, 0, 0, static_cast<GLsizei>(FWidth), static_cast<GLsizei>(FHeight));
  if (Buffer == TRenderToTextureBuffer::rbColorAndDepth) {
    glBindTexture(DepthTextureTarget, DepthTexture);
    glCopyTexSubImage2D(DepthTextureTarget, 0, 0, 0, 0, 0, static_cast<GLsizei>(FWidth),
                        static_cast<GLsizei>(FHeight));
  }
}

void TGLRenderToTexture::GenerateMipmap() {
  glBindTexture(CompleteTextureTarget, FTexture);
  // The namespace prefix is needed: inside this method the bare name would find the member itself,
  // which takes no argument. CompleteTextureTarget is passed because mipmaps are generated for a
  // whole cube map, not for one face.
  ostrel::GenerateMipmap(CompleteTextureTarget);
}

}  // namespace ostrel
