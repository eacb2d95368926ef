// The drawable image with its shared programs and buffer ring, the drawable-image cache, the
// image holder of the controls, and the module's start and end.
#include <epoxy/gl.h>

#include "glutils/OstrelGLImages.h"

#include <cmath>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelProjectSettings.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLImagesInternal.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel {

namespace {

// ---------------------------------------------------------------------------------------------
// Shared resources of the drawable images

struct TImageProgram {
  // Borrowed, not owned: it points at a program held in TSharedResources::Programs, or at the
  // CustomShader of the drawable image being drawn.
  TGLSLProgram* Program = nullptr;
  TGLSLUniform UniformViewportSize, UniformColor, UniformClipLine;
  TGLSLAttribute AttribVertex, AttribTexCoord;
  // The values the built program's uniforms hold, so that a draw sets only those that change
  // (a custom shader's record lives for one draw and knows nothing).
  bool ViewportSizeKnown = false, ColorKnown = false, ClipLineKnown = false;
  // Meaningful only while the matching Known flag above is true; a fresh record has all three
  // flags false, so its first draw sets every uniform it needs.
  TVector2 ViewportSize;
  TOstrelColor Color;
  TVector3 ClipLine;
};

// Consecutive draws write their vertices (and indices) into the 10 entries of a ring in turn,
// so that a draw never overwrites data one of the 9 before it may still be reading. The
// entries are equal regions of one vertex buffer and one index buffer: the buffers stay bound
// and the attribute arrays keep pointing at them, and a draw only writes its region and draws
// from it. A buffer is reallocated (all its regions at once) only when a draw needs a larger
// region, otherwise its region is overwritten.
constexpr uint32_t RingSize = 10;
// Four vertices of four floats each (x, y, s, t) at 4 bytes a float: 64 bytes a rectangle.
constexpr size_t VertexBytesPerRect = 16 * 4;
// Two triangles, so six 32-bit indices: 24 bytes a rectangle.
constexpr size_t IndexBytesPerRect = 4 * 6;
// Keeps every vertex number of the ring within an OpenGL int.
constexpr size_t MaxRectsPerDraw = 0x1000000;

// One OpenGL buffer split into RingSize regions of equal size. Its storage is RingSize *
// RegionRects * bytes per rectangle, so RegionRects must change together with each reallocation or
// the offsets computed from it are wrong.
struct TRingBuffer {
  GLuint Name = 0;
  // Rectangles one region holds (0: not allocated).
  size_t RegionRects = 0;
};

// State shared by the drawable images. Programs and Records are indexed alike, by alpha test (0 or
// 1), clip (0 or 1) and colour treatment (0 to 2), and a record is valid only while the program in
// the same slot exists. Vertices and Indices are scratch arrays that keep their capacity between
// draws; without buffer objects OpenGL reads them directly.
struct TSharedResources {
  std::unique_ptr<TGLSLProgram> Programs[2][2][3];
  TImageProgram Records[2][2][3];
  bool Prepared = false;
  TRingBuffer VertexRing, IndexRing;
  // The ring entry the next draw takes, 0 to 9. It moves on only when buffer objects are used.
  uint32_t Counter = 0;
  std::vector<float> Vertices;
  std::vector<uint32_t> Indices;
};

// Created by the first SharedResources call and destroyed in FinalizeOstrelGLImages. Code that
// must not create it, such as the release function and the two statistics functions, tests the
// pointer instead.
std::unique_ptr<TSharedResources> Shared;

TSharedResources& SharedResources() {
  if (!Shared) Shared = std::make_unique<TSharedResources>();
  return *Shared;
}

// Positions arrive in pixels and are mapped to clip space by the viewport size alone: in a
// viewport 800 wide, x = 0 gives -1, x = 400 gives 0 and x = 800 gives 1. The viewport's left and
// bottom do not enter the formula, hence the warning in Draw when they are not 0.
const char* const VertexShaderSource[] = {
    "attribute vec2 vertex;",
    "attribute vec2 tex_coord;",
    "uniform vec2 viewport_size;",
    "varying vec2 tex_coord_frag;",
    "void main(void)",
    "{",
    "  gl_Position = vec4(vertex * 2.0 / viewport_size - vec2(1.0), 0.0, 1.0);",
    "  tex_coord_frag = tex_coord;",
    "}",
};

const char* const FragmentShaderSource[] = {
    "#ifdef GL_ES",
    "precision mediump float;",
    "#endif",
    "varying vec2 tex_coord_frag;",
    "uniform sampler2D texture;",
    "#ifdef COLOR_UNIFORM",
    "uniform vec4 color;",
    "#endif",
    "#ifdef CLIP_LINE",
    "uniform vec3 clip_line;",
    "#endif",
    "void main(void)",
    "{",
    "#ifdef TEXTURE_HAS_ONLY_ALPHA",
    "  gl_FragColor = color;",
    "  gl_FragColor.a *= texture2D(texture, tex_coord_frag).a;",
    "#else",
    "  gl_FragColor = texture2D(texture, tex_coord_frag);",
    "  #ifdef COLOR_UNIFORM",
    "  gl_FragColor *= color;",
    "  #endif",
    "#endif",
    "#ifdef ALPHA_TEST",
    "  if (gl_FragColor.a < 0.5) discard;",
    "#endif",
    "#ifdef CLIP_LINE",
    "  if (dot(clip_line.xy, tex_coord_frag) + clip_line.z < 0.0) discard;",
    "#endif",
    "}",
};

template <size_t N>
std::string JoinLines(const char* const (&lines)[N]) {
  std::string r;
  for (size_t i = 0; i < N; ++i) {
    if (i) r += "\r\n";
    r += lines[i];
  }
  return r;
}

// GLFeatures may be null, which counts as no support; the same holds for the buffers below.
bool ShadersAvailable() { return GLFeatures && GLFeatures->ShadersSupport != TGLSupport::gsNone; }
bool BuffersAvailable() { return GLFeatures && GLFeatures->VertexBufferObjects; }

// Null application properties count as a closed context, so this can also be asked while the
// module is shutting down.
bool ContextOpen() {
  TOstrelApplicationProperties* p = ApplicationProperties(false);
  return p && p->IsGLContextOpen();
}

// Declared ahead because EnsureCloseHandler takes its address.
void ModuleGLContextClose();

// Both InitializeOstrelGLImages and PrepareShared come here, so the Contains test is what keeps
// the handler registered once and the release from running twice at one close.
void EnsureCloseHandler() {
  TOstrelApplicationProperties* p = ApplicationProperties();
  const TGLContextEvent handler = MakeMethod(&ModuleGLContextClose);
  if (!p->OnGLContextClose.Contains(handler)) p->OnGLContextClose.Add(handler);
}

// Looks up the handles of a program for a clip flag and a colour treatment.
void FillProgramRecord(TImageProgram& record, TGLSLProgram* program, bool clip, TColorTreatment treatment) {
  // The Known flags are left untouched. That is right because the record passed in is fresh: a
  // local one for a custom shader, or a shared slot that was reset when its program was released.
  record.Program = program;
  record.UniformViewportSize = program->FindUniform("viewport_size", TUniformMissing::umIgnore);
  // The colour uniform exists in the built programs only for the treatments that use it, and Draw
  // sets it under this same condition.
  record.UniformColor = treatment != TColorTreatment::ctPureTexture
                            ? program->FindUniform("color", TUniformMissing::umIgnore)
                            : TGLSLUniform::NotFound();
  record.UniformClipLine =
      clip ? program->FindUniform("clip_line", TUniformMissing::umIgnore) : TGLSLUniform::NotFound();
  record.AttribVertex = program->Attribute("vertex");
  record.AttribTexCoord = program->Attribute("tex_coord");
}

// Builds the program of one variant (alpha test a, clip c, colour treatment m) and looks up
// its record's handles.
void BuildProgram(TSharedResources& s, int a, int c, int m) {
  // The defines must stand before the joined source lines, since the #ifdef tests below them are
  // decided by what was defined earlier in the text.
  const auto treatment = static_cast<TColorTreatment>(m);
  std::string vs = c ? std::string("#define CLIP_LINE\r\n") : std::string();
  vs += JoinLines(VertexShaderSource);
  std::string fs;
  if (a) fs += "#define ALPHA_TEST\r\n";
  if (c) fs += "#define CLIP_LINE\r\n";
  if (treatment != TColorTreatment::ctPureTexture) fs += "#define COLOR_UNIFORM\r\n";
  // Added on top of COLOR_UNIFORM, which the line above has already defined for this treatment,
  // because the alpha-only branch of the shader takes its whole colour from that uniform.
  if (treatment == TColorTreatment::ctColorMultipliesTextureAlpha) fs += "#define TEXTURE_HAS_ONLY_ALPHA\r\n";
  fs += JoinLines(FragmentShaderSource);
  if (ShaderLogging) {
    LogMultiline("TDrawableImage GLSL vertex shader", vs);
    LogMultiline("TDrawableImage GLSL fragment shader", fs);
  }
  auto program = std::make_unique<TGLSLProgram>();
  program->AttachVertexShader(vs);
  program->AttachFragmentShader(fs);
  program->Link();
  // Handles are looked up after Link, since locations exist only in a linked program. The record
  // keeps the raw pointer, which stays valid when the unique_ptr is moved into its slot on the
  // next line. If anything before that move throws, the slot stays empty and the next draw of the
  // variant builds it again.
  FillProgramRecord(s.Records[a][c][m], program.get(), c != 0, treatment);
  s.Programs[a][c][m] = std::move(program);
}

// The record of a variant's program, built at its first draw in the context: a start-up that
// draws one kind of image compiles one program, not all twelve.
TImageProgram& SharedProgram(TSharedResources& s, int a, int c, int m) {
  if (!s.Programs[a][c][m]) BuildProgram(s, a, c, m);
  return s.Records[a][c][m];
}

// The buffers of the ring (the programs come with their first draw, SharedProgram).
void PrepareShared() {
  TSharedResources& s = SharedResources();
  // Prepared is cleared by DrawableImagesReleaseSharedResources, so this work is done once per
  // context. Callers need an open context, because buffer names are generated here.
  if (s.Prepared) return;
  EnsureCloseHandler();
  if (BuffersAvailable()) {
    if (s.VertexRing.Name == 0) glGenBuffers(1, &s.VertexRing.Name);
    if (s.IndexRing.Name == 0) glGenBuffers(1, &s.IndexRing.Name);
  }
  s.Prepared = true;
}

// Binds a ring buffer (through the draw state) and puts `count` rectangles of `data` into
// region `entry`, first growing every region to `count` rectangles when it is smaller.
void UploadRegion(TDrawState& state, GLenum target, TRingBuffer& ring, size_t bytesPerRect, uint32_t entry,
                  const void* data, size_t count) {
  if (target == GL_ARRAY_BUFFER) state.BindArrayBuffer(ring.Name);
  else state.BindElementArrayBuffer(ring.Name);
  // Regions only grow until the shared resources are released. Reallocating drops the contents of
  // all ten regions, which does no harm because each draw writes its region before drawing from
  // it. Example for vertices: going from 1 to 9 rectangles allocates 10 * 9 * 64 = 5760 bytes.
  if (ring.RegionRects < count) {
    glBufferData(target, static_cast<GLsizeiptr>(RingSize * count * bytesPerRect), nullptr, GL_DYNAMIC_DRAW);
    ring.RegionRects = count;
  }
  // The offset uses the region size, not the count of this draw. With regions of 9 rectangles, one
  // rectangle in entry 2 of the vertex buffer goes to byte 2 * 9 * 64 = 1152 and takes 64 bytes.
  glBufferSubData(target, static_cast<GLintptr>(entry * ring.RegionRects * bytesPerRect),
                  static_cast<GLsizeiptr>(count * bytesPerRect), data);
}

// The bit of an attribute location in a TDrawState location set; none for an absent one.
uint32_t LocationBit(int32_t location) { return location >= 0 && location < 32 ? 1u << location : 0; }

// The range test relies on the factors that use the constant colour standing next to each other in
// the enumeration; a new factor placed between these two would count as one of them. The same goes
// for the destination test.
bool IsConstantColorSource(TBlendingSourceFactor f) {
  return f >= TBlendingSourceFactor::bsConstantColor && f <= TBlendingSourceFactor::bsOneMinusConstantAlpha;
}
bool IsConstantColorDestination(TBlendingDestinationFactor f) {
  return f >= TBlendingDestinationFactor::bdConstantColor && f <= TBlendingDestinationFactor::bdOneMinusConstantAlpha;
}

// The image library decompresses GPU-compressed images through OpenGL while a context is open.
void ModuleGLContextOpen() { DecompressTextureHook = &DecompressTextureWithOpenGL; }

void ModuleGLContextClose() {
  // Cleared only while it is still this module's function, so a hook set by other code is kept.
  if (DecompressTextureHook == &DecompressTextureWithOpenGL) DecompressTextureHook = nullptr;
  TextureMemoryProfiler().CheckLeaks();
  DrawableImagesReleaseSharedResources();
}

// Created by the first DrawableImageCache call and destroyed in FinalizeOstrelGLImages.
std::unique_ptr<TDrawableImageCache> GlobalCache;

// Called by both the module start and each holder's constructor, so a holder made before the
// module start still has its properties registered. The static flag makes the later calls return
// at once.
void RegisterHolderProperties() {
  static bool done = false;
  if (done) return;
  done = true;
  using C = TOstrelImagePersistent;
  const TClassInfo& cls = C::StaticClass();
  // Registers a property together with its default value. The defaults are written out here by
  // hand and must be kept equal to the initial values of the holder's fields.
  auto add = [&](TPropertyInfo p, TPropertyValue def) {
    p.HasDefault = true;
    p.Default = std::move(def);
    RegisterProperty(cls, std::move(p));
  };
  add(PublishedProperty("URL", TPropertyKind::pkString, &C::URL, &C::SetURL), std::string());
  TPropertyInfo alpha = PublishedProperty("AlphaChannel", TPropertyKind::pkEnumeration, &C::AlphaChannel,
                                          &C::SetAlphaChannel);
  // The names are matched to the enumeration's values by position; the default of 0 below is the
  // first name, acAuto.
  alpha.EnumNames = {"acAuto", "acNone", "acTest", "acBlending"};
  add(std::move(alpha), int64_t(0));
  add(PublishedProperty("Cache", TPropertyKind::pkBoolean, &C::Cache, &C::SetCache), true);
  add(PublishedProperty("SmoothScaling", TPropertyKind::pkBoolean, &C::SmoothScaling, &C::SetSmoothScaling), true);
  add(PublishedProperty("Rotation", TPropertyKind::pkFloat, &C::Rotation, &C::SetRotation), 0.0);
  add(PublishedProperty("Clip", TPropertyKind::pkBoolean, &C::Clip, &C::SetClip), false);
  add(PublishedProperty("FlipHorizontal", TPropertyKind::pkBoolean, &C::FlipHorizontal, &C::SetFlipHorizontal),
      false);
  add(PublishedProperty("FlipVertical", TPropertyKind::pkBoolean, &C::FlipVertical, &C::SetFlipVertical), false);
  // These properties get a getter but no setter: the sub-object is edited in place and not
  // replaced, which keeps the handlers the constructor attached to it.
  auto object = [&](const char* name, auto getter, const TClassInfo& objectClass) {
    TPropertyInfo p = PublishedProperty(name, TPropertyKind::pkObject, getter);
    p.ObjectClass = &objectClass;
    RegisterProperty(cls, std::move(p));
  };
  object("ProtectedSides", &C::ProtectedSides, TBorder::StaticClass());
  object("ColorPersistent", &C::ColorPersistent, TOstrelColorPersistent::StaticClass());
  object("ClipLinePersistent", &C::ClipLinePersistent, TOstrelVector3Persistent::StaticClass());
  object("RotationCenterPersistent", &C::RotationCenterPersistent, TOstrelVector2Persistent::StaticClass());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDrawableImage

namespace {
// Declared ahead for UploadTexture; the definition stands further down, beside the prepared
// texture it hands out.
uint32_t TakePreparedTexture(const TEncodedImage& image);
}  // namespace

TDrawableImage::TDrawableImage(TEncodedImage* image, bool smoothScaling, bool ownsImage) {
  Init(image, smoothScaling, ownsImage);
}

TDrawableImage::TDrawableImage(const std::string& url, bool smoothScaling)
    : TDrawableImage(url, TEncodedImageClasses{}, smoothScaling) {}

TDrawableImage::TDrawableImage(const std::string& url, const TEncodedImageClasses& allowedClasses,
                               bool smoothScaling) {
  // An empty list means the default classes. These four are the ones UploadTexture can mark as
  // exactly stored, so an image loaded this way may later be let go by ReleaseImage.
  const TEncodedImageClasses classes =
      allowedClasses.empty() ? ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>()
                             : allowedClasses;
  std::unique_ptr<TEncodedImage> image = LoadEncodedImage(url, classes);
  FURL = url;
  // Init takes the image over once it succeeded; an upload error frees it here.
  Init(image.get(), smoothScaling, true);
  image.release();
}

void TDrawableImage::Init(TEncodedImage* image, bool smoothScaling, bool ownsImage) {
  FSmoothScaling = smoothScaling;
  try {
    // FOwnsImage is not yet set while Load runs, so a failure cannot make this object delete an
    // image that still belongs to the caller.
    Load(image);
  } catch (...) {
    // The object is not made: the image stays its owner's, the texture goes.
    FImage = nullptr;
    // A constructor that throws gets no destructor call, so the texture must be freed here.
    GLFreeTexture(FTexture);
    throw;
  }
  FOwnsImage = ownsImage;
  // Registered last, so a constructor that fails leaves no handler pointing at an object that does
  // not exist.
  ApplicationProperties()->OnGLContextCloseObject.Add(MakeMethod(this, &TDrawableImage::GLContextCloseEvent));
}

TDrawableImage::~TDrawableImage() {
  // A read-back copy was made by this object and is deleted even when FOwnsImage is false.
  if (FOwnsImage || FHoldsReadBack) delete FImage;
  FImage = nullptr;
  if (TOstrelApplicationProperties* p = ApplicationProperties(false))
    p->OnGLContextCloseObject.Remove(MakeMethod(this, &TDrawableImage::GLContextCloseEvent));
  GLFreeTexture(FTexture);
}

void TDrawableImage::GLContextCloseEvent(TObject*) {
  // A let-go image lives only in the texture: keep a copy for the next context.
  if (FReleased && !FImage && FTexture != 0) {
    try {
      FImage = ReadReleasedImage().release();
      FHoldsReadBack = FImage != nullptr;
    } catch (const std::exception& e) {
      LogWarning("Texture", "Cannot keep the image of a closing OpenGL context: " + std::string(e.what()));
    }
  }
  GLFreeTexture(FTexture);
}

void TDrawableImage::Load(TEncodedImage* image) {
  // Passing the image already held keeps it; otherwise an owned image goes before the new one is
  // looked at. FOwnsImage itself does not change, so an owning object also becomes the owner of
  // the new image.
  if ((FOwnsImage || FHoldsReadBack) && image != FImage) {
    delete FImage;
    FImage = nullptr;
  }
  FHoldsReadBack = false;
  FReleased = false;
  FTextureExact = false;
  if (image) {
    FWidth = image->Width();
    FHeight = image->Height();
    FImageAlphaChannel = image->AlphaChannel(DefaultAlphaTolerance);
  } else {
    FWidth = FHeight = 0;
    FImageAlphaChannel = TAlphaChannel::acNone;
  }
  // A dynamic_cast of a null pointer gives null, so a null image simply counts as not alpha-only.
  const auto* gray = dynamic_cast<const TGrayscaleImage*>(image);
  FTextureHasOnlyAlpha = gray && gray->TreatAsAlpha;
  FImage = image;
  // Without an open context only the fields are set, and Draw uploads the texture once there is
  // one. An empty or null image gets no upload.
  if (ContextOpen() && FImage && FWidth > 0 && FHeight > 0) {
    UploadTexture();
    PrepareShared();
  }
}

namespace {

// Whether level 0 of the 2D texture `texture` stores every channel of `image` (an 8-bit RGB,
// RGBA, grayscale or grayscale-alpha image) in 8 bits: the unsized formats the upload asks
// for let the driver pick the precision, and reading back must give the pixels exactly.
bool TextureKeepsEightBits(uint32_t texture, const TEncodedImage& image) {
  // This leaves the texture bound to the 2D target of the active unit. The answer comes from the
  // storage the driver really chose: an RGB image kept as 5-6-5 reports 5 bits of red and fails
  // the test.
  glBindTexture(GL_TEXTURE_2D, texture);
  const auto size = [](GLenum which) {
    GLint bits = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, which, &bits);
    return bits;
  };
  const bool gray = image.Is<TGrayscaleImage>() || image.Is<TGrayscaleAlphaImage>();
  const bool alpha = image.Is<TRGBAlphaImage>() || image.Is<TGrayscaleAlphaImage>();
  if (gray ? size(GL_TEXTURE_LUMINANCE_SIZE) != 8
           : size(GL_TEXTURE_RED_SIZE) != 8 || size(GL_TEXTURE_GREEN_SIZE) != 8 || size(GL_TEXTURE_BLUE_SIZE) != 8)
    return false;
  return !alpha || size(GL_TEXTURE_ALPHA_SIZE) == 8;
}

}  // namespace

void TDrawableImage::UploadTexture() {
  // The sources are tried in order: the texture this object already has, then one prepared ahead
  // for the same size and class, then a new name. In each case LoadGLTexture below is given the
  // image's pixels.
  if (FTexture == 0) FTexture = TakePreparedTexture(*FImage);
  if (FTexture == 0) glGenTextures(1, &FTexture);
  const TTextureFilter filter =
      FSmoothScaling ? TextureFilter(TMinificationFilter::minLinear, TMagnificationFilter::magLinear)
                     : TextureFilter(TMinificationFilter::minNearest, TMagnificationFilter::magNearest);
  const TTextureWrap2D clamp = Texture2DClampToEdge();
  TTextureWrap2D wrap;
  // Each axis is chosen on its own, so an image can repeat across and clamp upwards. RepeatS and
  // RepeatT are read here, at upload, and not at each draw.
  wrap.Data[0] = RepeatS ? GL_REPEAT : clamp.Data[0];
  wrap.Data[1] = RepeatT ? GL_REPEAT : clamp.Data[1];
  LoadGLTexture(FTexture, *FImage, filter, wrap, nullptr, true);
  const auto* plain = dynamic_cast<const TOstrelImage*>(FImage);
  const auto* gray = dynamic_cast<const TGrayscaleImage*>(FImage);
  // True only when the pixels can be had back from the texture unchanged: one of the four plain
  // classes, a single layer, not treated as alpha, a size that fits the texture rules and 8 bits
  // kept per channel. ReleaseImage refuses to drop the pixels without it.
  FTextureExact = plain && !(gray && gray->TreatAsAlpha) && plain->Depth() == 1 &&
                  (FImage->Is<TRGBImage>() || FImage->Is<TRGBAlphaImage>() || FImage->Is<TGrayscaleImage>() ||
                   FImage->Is<TGrayscaleAlphaImage>()) &&
                  TextureSizeMatches(*plain, TTextureSizing::tsAny) && TextureKeepsEightBits(FTexture, *FImage);
  // The copy kept over a context change goes again once the new texture holds it.
  if (FHoldsReadBack) ReleaseImage();
}

bool TDrawableImage::ReleaseImage() {
  // The pixels are given up only when an exact texture can replace them; otherwise nothing changes
  // and the caller gets false.
  if (!FImage || FTexture == 0 || !FTextureExact) return false;
  // Class and URL are noted before the delete, because ReadReleasedImage needs both to build the
  // image again.
  FReleasedClass = &FImage->ClassInfo();
  FReleasedURL = FImage->URL();
  // An image that is not owned is only forgotten here; its owner still has it.
  if (FOwnsImage || FHoldsReadBack) delete FImage;
  FImage = nullptr;
  FHoldsReadBack = false;
  // This is what lets Draw go on with a null FImage, as long as the texture exists.
  FReleased = true;
  return true;
}

std::unique_ptr<TOstrelImage> TDrawableImage::ReadReleasedImage() const {
  // Null means there is nothing to give: no image was let go, or its class cannot be created. A
  // failed read from OpenGL throws instead. The caller owns the result.
  if (!FReleased || !FReleasedClass || !FReleasedClass->Create) return nullptr;
  if (FImage) {
    // The copy kept while no context was open.
    const auto* plain = dynamic_cast<const TOstrelImage*>(FImage);
    return plain ? plain->MakeCopy() : nullptr;
  }
  if (FTexture == 0 || !ContextOpen()) return nullptr;
  // The cast holds because an image is marked released only for the plain classes accepted in
  // UploadTexture or FromPreparedTexture, all of them TOstrelImage classes.
  std::unique_ptr<TOstrelImage> image(static_cast<TOstrelImage*>(FReleasedClass->Create(nullptr)));
  // The size must be set before the read, so that there is room for the pixels OpenGL writes.
  image->SetSize(FWidth, FHeight, 1);
  image->SetURL(FReleasedURL);
  glBindTexture(GL_TEXTURE_2D, FTexture);
  if (GLenum error = internal_glimages::GetTexImage2D(*image); error != GL_NO_ERROR)
    throw EOpenGLError(error, "Cannot read the image \"" + FReleasedURL + "\" back from its texture");
  return image;
}

void TDrawableImage::SetSmoothScaling(bool value) {
  if (FSmoothScaling == value) return;
  FSmoothScaling = value;
  // Without a texture the flag alone is enough, since UploadTexture picks the filter from it.
  if (FTexture != 0) {
    glBindTexture(GL_TEXTURE_2D, FTexture);
    SetTextureFilter(GL_TEXTURE_2D,
                     value ? TextureFilter(TMinificationFilter::minLinear, TMagnificationFilter::magLinear)
                           : TextureFilter(TMinificationFilter::minNearest, TMagnificationFilter::magNearest));
  }
}

TRectangle TDrawableImage::Rect() const { return Rectangle(0, 0, FWidth, FHeight); }

TAlphaChannel TDrawableImage::EffectiveAlpha() const {
  // The first rule that applies wins: an explicit Alpha, then a translucent Color, then what the
  // image itself has. An opaque image drawn with a colour alpha of 0.5 is therefore blended under
  // acAuto, but not when Alpha is set to acNone.
  if (Alpha != TAutoAlphaChannel::acAuto) return Alpha;
  if (Color.Data[3] < 1.0f) return TAlphaChannel::acBlending;
  return FImageAlphaChannel;
}

TColorTreatment TDrawableImage::ColorTreatment() const {
  // Tested first, even for a white colour: the texture then holds no colours of its own, so the
  // colour must come from the uniform. The result also serves as the last index into the shared
  // programs.
  if (FTextureHasOnlyAlpha) return TColorTreatment::ctColorMultipliesTextureAlpha;
  if (Color.Data[0] == 1 && Color.Data[1] == 1 && Color.Data[2] == 1 && Color.Data[3] == 1)
    return TColorTreatment::ctPureTexture;
  return TColorTreatment::ctColorMultipliesTexture;
}

void TDrawableImage::Draw(const TFloatRectangle* screenRects, const TFloatRectangle* imageRects, size_t count) {
  if (count == 0) return;
  // Only a single empty rectangle is skipped. In a batch an empty one goes through as triangles
  // without area, which draw nothing and keep the numbering of the others simple.
  if (count == 1 && (screenRects[0].Width == 0 || screenRects[0].Height == 0)) return;
  // Without pixels there is nothing to sample (and the texture coordinates would divide by 0).
  if ((!FImage && !(FReleased && FTexture != 0)) || FWidth == 0 || FHeight == 0) return;
  // At the limit of 16777216 rectangles the ring holds 10 * 4 * 16777216 = 671088640 vertices,
  // which still fits a signed 32-bit int.
  if (count > MaxRectsPerDraw)
    throw EInvalidArgument(Format("Too many rectangles (%d) for TDrawableImage.Draw", static_cast<uint64_t>(count)));

  if (ContextOpen()) {
    PrepareShared();
    // Reached when the image was loaded with no context open, or when its texture went with an
    // earlier context.
    if (FTexture == 0 && FImage) UploadTexture();
  }
  TSharedResources& s = SharedResources();
  const bool buffers = BuffersAvailable();
  const bool shaders = ShadersAvailable();
  TDrawState& state = internal_gl::CurrentDrawState();

  // The shared programs' sampler is not assigned a unit here, and a sampler uniform starts at 0,
  // so the texture has to be bound on unit 0.
  if (GLFeatures && GLFeatures->MultiTexturing) glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, FTexture);
  state.SetTextureTarget(TEnableTextureTarget::et2D);

  s.Vertices.resize(16 * count);
  const float w = static_cast<float>(FWidth), h = static_cast<float>(FHeight);
  for (size_t i = 0; i < count; ++i) {
    const TFloatRectangle& S = screenRects[i];
    const TFloatRectangle& I = imageRects[i];
    // Corners run bottom left, bottom right, top right, top left. Both draw calls at the end
    // depend on this order: the fan for one rectangle and the index pattern 0 1 2, 0 2 3 for
    // several.
    TVector2 pos[4] = {Vector2(S.Left, S.Bottom), Vector2(S.Left + S.Width, S.Bottom),
                       Vector2(S.Left + S.Width, S.Bottom + S.Height), Vector2(S.Left, S.Bottom + S.Height)};
    // Image rectangles are in image pixels and become fractions of its size: in an image 200 wide,
    // Left 50 and Width 100 give s from 0.25 to 0.75. A negative width makes s run backwards,
    // which is how the flipping overloads work.
    const TVector2 tex[4] = {Vector2(I.Left / w, I.Bottom / h), Vector2((I.Left + I.Width) / w, I.Bottom / h),
                             Vector2((I.Left + I.Width) / w, (I.Bottom + I.Height) / h),
                             Vector2(I.Left / w, (I.Bottom + I.Height) / h)};
    if (Rotation != 0) {
      // RotationCenter is a fraction of the screen rectangle, (0.5, 0.5) being its middle, so in a
      // batch each rectangle turns about its own point. Draw3x3 sets an absolute centre to turn
      // its parts as one. Only positions are rotated; the texture coordinates stay.
      const TVector2 centre =
          FUseAbsoluteRotationCenter
              ? FAbsoluteRotationCenter
              : Vector2(S.Left + RotationCenter.Data[0] * S.Width, S.Bottom + RotationCenter.Data[1] * S.Height);
      for (TVector2& p : pos) p = RotatePoint2D(p - centre, Rotation) + centre;
    }
    // Interleaved as x, y, s, t. The 16-byte stride and the offset of 8 for texture coordinates
    // further down describe this layout.
    float* v = &s.Vertices[16 * i];
    for (int k = 0; k < 4; ++k) {
      v[4 * k + 0] = pos[k].Data[0];
      v[4 * k + 1] = pos[k].Data[1];
      v[4 * k + 2] = tex[k].Data[0];
      v[4 * k + 3] = tex[k].Data[1];
    }
  }

  // With buffers, the ring entry's region; its first vertex and its first index's byte offset.
  GLuint vertexBuffer = 0;
  GLint firstVertex = 0;
  uintptr_t firstIndex = 0;
  uint32_t entry = 0;
  if (buffers) {
    // The vertices and the indices of one draw share this entry, so both stay untouched for the
    // following nine draws.
    entry = s.Counter;
    s.Counter = (s.Counter + 1) % RingSize;
    vertexBuffer = s.VertexRing.Name;
    UploadRegion(state, GL_ARRAY_BUFFER, s.VertexRing, VertexBytesPerRect, entry, s.Vertices.data(), count);
    // Read after UploadRegion, which may just have grown the regions. Entry 2 with regions of 9
    // rectangles starts at vertex 4 * 2 * 9 = 72.
    firstVertex = static_cast<GLint>(4 * entry * s.VertexRing.RegionRects);
  }
  if (count > 1) {
    // Indices count from the region's first vertex.
    s.Indices.resize(6 * count);
    for (size_t i = 0; i < count; ++i) {
      // The attribute pointers stay at the start of the buffer, so the indices carry the region's
      // offset. With the region starting at vertex 72, the second rectangle gets b = 76 and the
      // indices 76 77 78 76 78 79. Without buffers firstVertex is 0 and they count from the
      // scratch array.
      const auto b = static_cast<uint32_t>(firstVertex) + static_cast<uint32_t>(4 * i);
      uint32_t* p = &s.Indices[6 * i];
      p[0] = b;
      p[1] = b + 1;
      p[2] = b + 2;
      p[3] = b;
      p[4] = b + 2;
      p[5] = b + 3;
    }
    if (buffers) {
      UploadRegion(state, GL_ELEMENT_ARRAY_BUFFER, s.IndexRing, IndexBytesPerRect, entry, s.Indices.data(), count);
      // The index ring has its own region size, which can be smaller than the vertex ring's
      // because draws of one rectangle use no indices. The two offsets must each come from their
      // own ring.
      firstIndex = entry * s.IndexRing.RegionRects * IndexBytesPerRect;
    } else {
      // Client indices need no element-array buffer bound.
      state.BindElementArrayBuffer(0);
    }
  }

  const TAlphaChannel alpha = EffectiveAlpha();
  // With shaders the alpha test is the discard in the program variant, so the fixed-function test
  // is switched on only without them.
  state.SetAlphaTest(alpha == TAlphaChannel::acTest && !shaders);
  if (alpha == TAlphaChannel::acBlending) {
    // The constant colour is passed on only when one of the factors reads it and OpenGL supports
    // it.
    if (GLFeatures && GLFeatures->BlendConstantColor &&
        (IsConstantColorSource(BlendingSourceFactor) || IsConstantColorDestination(BlendingDestinationFactor)))
      state.SetBlendColor(BlendingConstantColor);
    state.SetBlendFunction(BlendingSourceFactorToGL(BlendingSourceFactor),
                           BlendingDestinationFactorToGL(BlendingDestinationFactor));
  }
  // Set at each draw, off as well as on, so an opaque image does not inherit blending from the
  // draw before it.
  state.SetBlending(alpha == TAlphaChannel::acBlending);

  if (shaders) {
    const TColorTreatment treatment = ColorTreatment();
    TImageProgram custom;
    TImageProgram* program;
    if (CustomShader) {
      // Looked up anew at each draw, because the caller may change the shader between draws. All
      // Known flags are false in this record, so all the uniforms in use are set.
      FillProgramRecord(custom, CustomShader, Clip, treatment);
      program = &custom;
    } else {
      program = &SharedProgram(s, alpha == TAlphaChannel::acTest ? 1 : 0, Clip ? 1 : 0, static_cast<int>(treatment));
    }
    // The program must be current before the uniforms below are set, since plain uniform calls act
    // on the current program.
    if (RenderContext) RenderContext->SetCurrentProgram(program->Program);
    else TGLSLProgram::UseProgram(program->Program);
    const int32_t vertex = program->AttribVertex.Location, texCoord = program->AttribTexCoord.Location;
    // A location of -1 adds no bit and gets no pointer, so a custom shader may leave out either
    // attribute.
    state.SetVertexAttribArrays(LocationBit(vertex) | LocationBit(texCoord));
    if (vertex >= 0) state.VertexAttribPointer(static_cast<uint32_t>(vertex), vertexBuffer, 2, GL_FLOAT, false, 16, 0);
    if (texCoord >= 0)
      state.VertexAttribPointer(static_cast<uint32_t>(texCoord), vertexBuffer, 2, GL_FLOAT, false, 16, 8);
    state.SetClientArrays(0);
    TRectangle viewport;
    if (RenderContext) {
      viewport = RenderContext->Viewport();
    } else {
      GLint vp[4] = {0, 0, 0, 0};
      glGetIntegerv(GL_VIEWPORT, vp);
      // Negative sizes are raised to 0 before the conversion to unsigned, where -1 would become
      // 4294967295.
      viewport = Rectangle(vp[0], vp[1], static_cast<uint32_t>(std::max(vp[2], 0)), static_cast<uint32_t>(std::max(vp[3], 0)));
    }
    if (viewport.Left != 0 || viewport.Bottom != 0)
      LogWarning("Drawing TDrawableImage when viewport (left,bottom) is not (0,0) is undefined now");
    const TVector2 viewportSize = Vector2(static_cast<float>(viewport.Width), static_cast<float>(viewport.Height));
    // Uniform values live in the program object and outlast a change of program, so a value equal
    // to the recorded one need not be sent again. This holds only while nothing else sets these
    // uniforms on a shared program; the record would then be out of date. The same reasoning
    // covers the colour and the clip line below.
    if (!program->ViewportSizeKnown || !TVector2::PerfectlyEquals(viewportSize, program->ViewportSize)) {
      program->UniformViewportSize.SetValue(viewportSize);
      program->ViewportSize = viewportSize;
      program->ViewportSizeKnown = program != &custom;
    }
    if (treatment != TColorTreatment::ctPureTexture &&
        (!program->ColorKnown || !TVector4::PerfectlyEquals(Color, program->Color))) {
      program->UniformColor.SetValue(Color);
      program->Color = Color;
      program->ColorKnown = program != &custom;
    }
    if (Clip && (!program->ClipLineKnown || !TVector3::PerfectlyEquals(ClipLine, program->ClipLine))) {
      program->UniformClipLine.SetValue(ClipLine);
      program->ClipLine = ClipLine;
      program->ClipLineKnown = program != &custom;
    }
  } else {
    // The fixed-function path: no program, the colour as current state and client arrays in place
    // of attributes.
    if (RenderContext) RenderContext->SetCurrentProgram(nullptr);
    glLoadIdentity();
    GLSetColor4(Color);
    state.SetVertexAttribArrays(0);
    state.SetClientArrays(TDrawState::caVertex | TDrawState::caTexCoord);
    // With a buffer bound, OpenGL takes the pointer as an offset into it; without one it is a real
    // address. In that case Vertices must not be resized before the draw call below has read it.
    const uintptr_t base = buffers ? 0 : reinterpret_cast<uintptr_t>(s.Vertices.data());
    state.VertexPointer(vertexBuffer, 2, GL_FLOAT, 16, base);
    state.TexCoordPointer(vertexBuffer, 2, GL_FLOAT, 16, base + 8);
  }

  // One rectangle is drawn as a fan straight from its four vertices, which is why no indices were
  // made for it above.
  if (count == 1) {
    glDrawArrays(GL_TRIANGLE_FAN, firstVertex, 4);
  } else {
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(6 * count), GL_UNSIGNED_INT,
                   buffers ? reinterpret_cast<const void*>(firstIndex) : s.Indices.data());
  }
}

void TDrawableImage::Draw(float x, float y, float width, float height, float imageX, float imageY, float imageWidth,
                          float imageHeight) {
  const TFloatRectangle s = FloatRectangle(x, y, width, height);
  const TFloatRectangle i = FloatRectangle(imageX, imageY, imageWidth, imageHeight);
  Draw(&s, &i, 1);
}

void TDrawableImage::Draw(const TFloatRectangle& screenRect) {
  const TFloatRectangle i = FloatRectangle(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight));
  Draw(&screenRect, &i, 1);
}

void TDrawableImage::Draw(const TFloatRectangle& screenRect, const TFloatRectangle& imageRect) {
  Draw(&screenRect, &imageRect, 1);
}

void TDrawableImage::Draw(const TFloatRectangle& screenRect, bool flipHorizontal, bool flipVertical) {
  Draw(screenRect, FloatRectangle(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)), flipHorizontal,
       flipVertical);
}

void TDrawableImage::Draw(const TFloatRectangle& screenRect, const TFloatRectangle& imageRect, bool flipHorizontal,
                          bool flipVertical) {
  TFloatRectangle i = imageRect;
  if (flipHorizontal) {
    // The rectangle is kept but described from its other edge: Left 0 and Width 200 become Left
    // 200 and Width -200, so the left screen edge samples the image's right edge. This works on a
    // copy; the caller's rectangle does not change.
    i.Left += i.Width;
    i.Width = -i.Width;
  }
  if (flipVertical) {
    i.Bottom += i.Height;
    i.Height = -i.Height;
  }
  Draw(&screenRect, &i, 1);
}

void TDrawableImage::Draw3x3(float x, float y, float width, float height, float cornerTop, float cornerRight,
                             float cornerBottom, float cornerLeft) {
  const float S = ScaleCorners;
  const float iw = static_cast<float>(FWidth), ih = static_cast<float>(FHeight);
  // Corners are in image pixels and are multiplied by ScaleCorners on the screen. The comparisons
  // are strict, so the middle part has some size in both: corners of 50 and 50 do not fit an image
  // 100 wide, nor do they fit a screen width of 200 at scale 2.
  const bool fits = cornerLeft + cornerRight < iw && width > S * cornerLeft + S * cornerRight &&
                    cornerBottom + cornerTop < ih && height > S * cornerBottom + S * cornerTop;
  if (!fits) {
    // When the corners do not fit, nothing is drawn at all; IgnoreOversizedCorners only silences
    // the log line.
    if (!IgnoreOversizedCorners)
      LogLine("TDrawableImage.Draw3x3",
              Format("Image corners are too large to draw it: corners are %f %f %f %f, image size is %d %d, draw area "
                     "size is %f %f",
                     cornerTop, cornerRight, cornerBottom, cornerLeft, FWidth, FHeight, width, height));
    return;
  }
  // The centre is computed once from the whole rectangle. Otherwise each of the nine parts would
  // turn about a point of its own and the picture would come apart.
  if (Rotation != 0) {
    FAbsoluteRotationCenter = Vector2(x + RotationCenter.Data[0] * width, y + RotationCenter.Data[1] * height);
    FUseAbsoluteRotationCenter = true;
  }
  const float L = S * cornerLeft, R = S * cornerRight, B = S * cornerBottom, T = S * cornerTop;
  const float cl = cornerLeft, cr = cornerRight, cb = cornerBottom, ct = cornerTop;
  // The middle part is moved inwards by a little over half a pixel wherever it borders a corner or
  // side. With cl = 10 it starts at 10.51, where linear filtering mixes the pixels centred at 10.5
  // and 11.5; a smaller coordinate than 10.5 would draw in the one at 9.5, which belongs to the
  // frame. A side of 0 has no neighbour and is not moved.
  const float dl = cl > 0 ? 0.51f : 0, dr = cr > 0 ? 0.51f : 0, db = cb > 0 ? 0.51f : 0, dt = ct > 0 ? 0.51f : 0;
  // Order of the parts: four corners from the bottom left counterclockwise, then bottom, top, left
  // and right strips, then the middle. The image array must list the same parts in the same order,
  // as the two are paired by index. A part with a corner size of 0 is empty and draws nothing.
  const TFloatRectangle screen[9] = {
      FloatRectangle(x, y, L, B),
      FloatRectangle(x + width - R, y, R, B),
      FloatRectangle(x + width - R, y + height - T, R, T),
      FloatRectangle(x, y + height - T, L, T),
      FloatRectangle(x + L, y, width - L - R, B),
      FloatRectangle(x + L, y + height - T, width - L - R, T),
      FloatRectangle(x, y + B, L, height - B - T),
      FloatRectangle(x + width - R, y + B, R, height - B - T),
      FloatRectangle(x + L, y + B, width - L - R, height - B - T),
  };
  const TFloatRectangle image[9] = {
      FloatRectangle(0, 0, cl, cb),
      FloatRectangle(iw - cr, 0, cr, cb),
      FloatRectangle(iw - cr, ih - ct, cr, ct),
      FloatRectangle(0, ih - ct, cl, ct),
      FloatRectangle(cl, 0, iw - cl - cr, cb),
      FloatRectangle(cl, ih - ct, iw - cl - cr, ct),
      FloatRectangle(0, cb, cl, ih - cb - ct),
      FloatRectangle(iw - cr, cb, cr, ih - cb - ct),
      FloatRectangle(cl + dl, cb + db, iw - cl - cr - dl - dr, ih - cb - ct - db - dt),
  };
  try {
    // All nine parts go in one call, so they take one ring entry and one OpenGL draw.
    Draw(screen, image, 9);
  } catch (...) {
    // The flag must also be cleared after an exception, or later plain draws of this image would
    // turn about this old centre.
    FUseAbsoluteRotationCenter = false;
    throw;
  }
  FUseAbsoluteRotationCenter = false;
}

void TDrawableImage::Draw3x3(const TFloatRectangle& rect, const TVector4& corners) {
  // The vector holds top, right, bottom, left, in that order; TOstrelImagePersistent::Draw builds
  // it the same way.
  Draw3x3(rect.Left, rect.Bottom, rect.Width, rect.Height, corners.Data[0], corners.Data[1], corners.Data[2],
          corners.Data[3]);
}

namespace {

// The texture made ahead by PrepareDrawableImageTexture.
struct TPreparedTexture {
  uint32_t Texture = 0;
  uint32_t Width = 0, Height = 0;
  const TClassInfo* Class = nullptr;
  // Its storage holds an image of its class exactly (8 bits a channel).
  bool Exact = false;
};
// There is a single slot, so preparing another texture frees one that nobody has taken.
TPreparedTexture& PreparedTexture() {
  static TPreparedTexture prepared;
  return prepared;
}

// The prepared texture when it was made for `image` (then no longer prepared), else 0.
uint32_t TakePreparedTexture(const TEncodedImage& image) {
  TPreparedTexture& p = PreparedTexture();
  // Size and class must both match. Classes are compared by the address of their class
  // information, so a derived image class does not match.
  if (p.Texture == 0 || p.Width != image.Width() || p.Height != image.Height() || p.Class != &image.ClassInfo())
    return 0;
  // The storage was chosen from a newly made image of the class, with no alpha treatment asked
  // for, so it is not handed to an image treated as alpha.
  if (const auto* gray = dynamic_cast<const TGrayscaleImage*>(&image); gray && gray->TreatAsAlpha) return 0;
  const uint32_t texture = p.Texture;
  // Emptying the slot passes ownership of the texture to the caller; otherwise the release
  // function or the next preparation would free it while in use.
  p = TPreparedTexture{};
  return texture;
}

}  // namespace

void PrepareDrawableImageTexture(uint32_t width, uint32_t height, const TClassInfo& imageClass) {
  TPreparedTexture& p = PreparedTexture();
  GLFreeTexture(p.Texture);
  p = TPreparedTexture{};
  std::unique_ptr<TOstrelImage> probe;
  // The probe has no pixels; it exists only so that the format functions can be asked for this
  // class. Any class other than these four leaves the slot empty.
  if (&imageClass == &TRGBImage::StaticClass()) probe = std::make_unique<TRGBImage>(0, 0);
  else if (&imageClass == &TRGBAlphaImage::StaticClass()) probe = std::make_unique<TRGBAlphaImage>(0, 0);
  else if (&imageClass == &TGrayscaleImage::StaticClass()) probe = std::make_unique<TGrayscaleImage>(0, 0);
  else if (&imageClass == &TGrayscaleAlphaImage::StaticClass()) probe = std::make_unique<TGrayscaleAlphaImage>(0, 0);
  if (!probe || width == 0 || height == 0 || !TextureSizeMatches(width, height, TTextureSizing::tsAny)) return;
  glGenTextures(1, &p.Texture);
  glBindTexture(GL_TEXTURE_2D, p.Texture);
  // The null data pointer allocates storage without filling it; the pixels follow in rows or with
  // a later upload.
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(ImageGLInternalFormat(*probe)), static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, ImageGLFormat(*probe), ImageGLType(*probe), nullptr);
  p.Width = width;
  p.Height = height;
  p.Class = &imageClass;
  p.Exact = TextureKeepsEightBits(p.Texture, *probe);
}

bool PreparedDrawableImageTextureExact() {
  const TPreparedTexture& p = PreparedTexture();
  return p.Texture != 0 && p.Exact;
}

void UploadPreparedDrawableImageTextureRows(const TOstrelImage& rows, uint32_t bottom) {
  const TPreparedTexture& p = PreparedTexture();
  // A mismatch is ignored without a message, so the caller has to pass rows of the prepared class
  // and width. The sum is made in 64 bits: in 32 bits a bottom of 4294967295 plus one row would
  // wrap to 0 and pass the test.
  if (p.Texture == 0 || &rows.ClassInfo() != p.Class || rows.Width() != p.Width || rows.Depth() != 1 ||
      uint64_t(bottom) + rows.Height() > p.Height)
    return;
  glBindTexture(GL_TEXTURE_2D, p.Texture);
  // A local object, so the alignment it sets up covers the upload below.
  internal_glimages::TAlignmentScope alignment(rows, false);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(bottom), static_cast<GLsizei>(rows.Width()),
                  static_cast<GLsizei>(rows.Height()), ImageGLFormat(rows), ImageGLType(rows), rows.RawPixels());
}

std::unique_ptr<TDrawableImage> TDrawableImage::FromPreparedTexture(const std::string& url, bool smoothScaling) {
  TPreparedTexture& p = PreparedTexture();
  // The texture will be the only copy of the image, so it has to be exact and the class must be
  // creatable for reading it back. When null is returned the texture stays in its slot.
  if (p.Texture == 0 || !p.Exact || !p.Class || !p.Class->Create) return nullptr;
  // Both classes have no alpha channel, which is what allows acNone to be set below without any
  // pixels to examine.
  if (p.Class != &TRGBImage::StaticClass() && p.Class != &TGrayscaleImage::StaticClass()) return nullptr;
  // Made with a null image, which sets the size to 0 and uploads nothing; the fields are then
  // filled in as ReleaseImage would leave them.
  auto drawable = std::make_unique<TDrawableImage>(nullptr, smoothScaling, false);
  drawable->FTexture = p.Texture;
  drawable->FWidth = p.Width;
  drawable->FHeight = p.Height;
  drawable->FImageAlphaChannel = TAlphaChannel::acNone;
  drawable->FTextureExact = true;
  drawable->FReleased = true;
  drawable->FReleasedClass = p.Class;
  drawable->FReleasedURL = url;
  drawable->FURL = url;
  const TTextureFilter filter =
      smoothScaling ? TextureFilter(TMinificationFilter::minLinear, TMagnificationFilter::magLinear)
                    : TextureFilter(TMinificationFilter::minNearest, TMagnificationFilter::magNearest);
  const TTextureWrap2D clamp = Texture2DClampToEdge();
  glBindTexture(GL_TEXTURE_2D, p.Texture);
  // Nothing was set when the storage was made, and OpenGL's default minification filter expects
  // mipmaps, which this texture does not have; it could not be sampled without a filter of its
  // own.
  SetTextureFilter(GL_TEXTURE_2D, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(drawable->RepeatS ? GL_REPEAT : clamp.Data[0]));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(drawable->RepeatT ? GL_REPEAT : clamp.Data[1]));
  // Bytes per pixel for the memory profile: a 512 x 512 RGB image counts as 786432, a grayscale
  // one as 262144.
  const size_t pixelSize = p.Class == &TRGBImage::StaticClass() ? 3 : 1;
  TextureMemoryProfiler().Allocate(p.Texture, url, p.Class->Name, int64_t(p.Width) * p.Height * pixelSize,
                                   false, static_cast<int32_t>(p.Width), static_cast<int32_t>(p.Height), 1);
  // From here on the drawable image owns the texture.
  p = TPreparedTexture{};
  PrepareShared();
  return drawable;
}

void DrawableImagesReleaseSharedResources() {
  // Needs an open context. It runs when the context closes and at the module's end if a context is
  // still open.
  GLFreeTexture(PreparedTexture().Texture);
  PreparedTexture() = TPreparedTexture{};
  if (!Shared) return;
  for (TRingBuffer* ring : {&Shared->VertexRing, &Shared->IndexRing}) {
    GLFreeBuffer(ring->Name);
    // A region size of 0 makes the next UploadRegion allocate storage; a kept size would let it
    // write into a buffer that has none.
    ring->RegionRects = 0;
  }
  for (auto& a : Shared->Programs)
    for (auto& c : a)
      for (auto& m : c) m.reset();
  for (auto& a : Shared->Records)
    for (auto& c : a)
      for (auto& m : c) m = TImageProgram{};
  // Lets PrepareShared generate buffers again in the next context. The records were reset along
  // with the programs because they hold raw pointers to them and remember uniform values of
  // programs that are gone.
  Shared->Prepared = false;
}

uint32_t DrawableImageProgramsBuilt() {
  uint32_t count = 0;
  if (Shared)
    for (auto& a : Shared->Programs)
      for (auto& c : a)
        for (auto& m : c) count += m != nullptr;
  return count;
}

// The entry the next buffered draw will use, or 0 before the shared resources exist.
uint32_t DrawableImageBufferRingPosition() { return Shared ? Shared->Counter : 0; }

// ---------------------------------------------------------------------------------------------
// TDrawableImageCache

TDrawableImageCache& DrawableImageCache() {
  if (!GlobalCache) GlobalCache = std::make_unique<TDrawableImageCache>();
  return *GlobalCache;
}

TDrawableImageCache::~TDrawableImageCache() {
  // Images are deleted whatever their reference count, so pointers handed out by LoadDrawableImage
  // end with the cache.
  for (TCachedDrawableImage& e : FEntries) delete e.Image;
  FEntries.clear();
}

TDrawableImage* TDrawableImageCache::LoadDrawableImage(const std::string& url) {
  // URLs are compared as plain text, so two spellings of one address give two entries.
  for (TCachedDrawableImage& e : FEntries)
    if (e.URL == url) {
      ++e.References;
      if (LogCaching) LogLine("DrawableImageCache", Format("++ : TDrawableImage %s : %d", url, e.References));
      return e.Image;
    }
  // Loaded with smooth scaling on for all users; a holder applies its own setting at each draw. If
  // loading throws, no entry has been added.
  auto image = std::make_unique<TDrawableImage>(url, true);
  // The unique_ptr keeps the image until the entry is stored, so a failing push_back frees it.
  // Afterwards the cache is the one that deletes it.
  FEntries.push_back(TCachedDrawableImage{1, url, image.get()});
  if (LogCaching) LogLine("DrawableImageCache", Format("++ : TDrawableImage %s : %d", url, 1));
  return image.release();
}

void TDrawableImageCache::FreeDrawableImage(TDrawableImage*& image) {
  if (!image) return;
  for (size_t i = 0; i < FEntries.size(); ++i) {
    TCachedDrawableImage& e = FEntries[i];
    if (e.Image != image) continue;
    if (LogCaching) LogLine("DrawableImageCache", Format("-- : TDrawableImage %s : %d", e.URL, e.References - 1));
    // The caller's pointer is cleared even when others still use the image, since this caller has
    // given up its reference. With three references the count drops to 2; with one the image is
    // deleted and its entry removed.
    image = nullptr;
    if (e.References == 1) {
      delete e.Image;
      FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      --e.References;
    }
    return;
  }
  // Reached for an image that did not come from this cache; the caller's pointer is left as it
  // was.
  throw EInternalError(Format("FreeDrawableImage: no reference found for image %s",
                              "0x" + IntToHex(reinterpret_cast<uintptr_t>(image), 16)));
}

// ---------------------------------------------------------------------------------------------
// TOstrelImagePersistent

float ScaleFromUrl(std::string_view url) {
  const std::string name = DeleteUrlExtension(ExtractUrlName(url));
  // The shortest name with a scale has four characters, such as a@2x. At least one character must
  // stand before the last @.
  if (name.size() > 3 && name.back() == 'x') {
    const size_t at = name.rfind('@');
    if (at != std::string::npos && at > 0) {
      float value = 0;
      // Takes what lies between the @ and the final x: for ui@2x the size is 5 and the @ is at 2,
      // leaving one character, "2", and a scale of 2. Text that is no number, or a value that is
      // zero, negative or not finite, falls through to 1.
      const std::string number = name.substr(at + 1, name.size() - at - 2);
      if (!number.empty() && TryStrToFloat(number, value) && std::isfinite(value) && value > 0) return value;
    }
  }
  return 1.0f;
}

TOstrelImagePersistent::TOstrelImagePersistent() {
  RegisterHolderProperties();
  FProtectedSides = std::make_unique<TBorder>(MakeMethod(this, &TOstrelImagePersistent::BorderChange));
  FColorPersistent = std::make_unique<TOstrelColorPersistent>();
  // The handlers capture this, and the sub-objects belong to the holder. Writing through one goes
  // by the holder's setter, so it also signals a change.
  FColorPersistent->GetValueHandler = TMethod<TOstrelColor()>::Make([this]() { return FColor; });
  FColorPersistent->SetValueHandler =
      TMethod<void(const TOstrelColor&)>::Make([this](const TOstrelColor& v) { SetColor(v); });
  // Taken from the field's initial value, so the two cannot differ.
  FColorPersistent->DefaultValue = FColor;
  FClipLinePersistent = std::make_unique<TOstrelVector3Persistent>();
  FClipLinePersistent->GetValueHandler = TMethod<TVector3()>::Make([this]() { return FClipLine; });
  FClipLinePersistent->SetValueHandler =
      TMethod<void(const TVector3&)>::Make([this](const TVector3& v) { SetClipLine(v); });
  FClipLinePersistent->DefaultValue = FClipLine;
  FRotationCenterPersistent = std::make_unique<TOstrelVector2Persistent>();
  FRotationCenterPersistent->GetValueHandler = TMethod<TVector2()>::Make([this]() { return FRotationCenter; });
  FRotationCenterPersistent->SetValueHandler =
      TMethod<void(const TVector2&)>::Make([this](const TVector2& v) { SetRotationCenter(v); });
  FRotationCenterPersistent->DefaultValue = FRotationCenter;
  // From here on FDrawableImage is not null between calls; the setters and Draw use it without a
  // test.
  CreateEmptyDrawableImage();
}

TOstrelImagePersistent::~TOstrelImagePersistent() { ReleaseDrawableImage(); }

void TOstrelImagePersistent::DoChange() {
  if (OnChange) OnChange(this);
}

void TOstrelImagePersistent::BorderChange(TObject*) { DoChange(); }

void TOstrelImagePersistent::CreateEmptyDrawableImage() {
  FDrawableImage = new TDrawableImage(nullptr, FSmoothScaling, true);
  FOwnsDrawableImage = true;
  FDrawableImageIsCached = false;
}

void TOstrelImagePersistent::ReleaseDrawableImage() {
  if (!FDrawableImage) return;
  // The member is cleared before the image is freed. Callers other than the destructor must put a
  // new image in place straight away to restore the rule that it is not null.
  TDrawableImage* image = FDrawableImage;
  FDrawableImage = nullptr;
  if (FOwnsDrawableImage) {
    if (FDrawableImageIsCached) DrawableImageCache().FreeDrawableImage(image);
    else delete image;
  }
  FOwnsDrawableImage = false;
  FDrawableImageIsCached = false;
}

void TOstrelImagePersistent::SetURL(const std::string& value) {
  // Setting the same URL does not reload the image; SetCache has to go through an empty URL for
  // that reason.
  if (value == FURL) return;
  FURL = value;
  FScaleFromUrl = ostrel::ScaleFromUrl(value);
  ReleaseDrawableImage();
  if (value.empty()) {
    CreateEmptyDrawableImage();
  } else {
    try {
      if (FCache) {
        FDrawableImage = DrawableImageCache().LoadDrawableImage(value);
        FDrawableImageIsCached = true;
      } else {
        FDrawableImage = new TDrawableImage(value, FSmoothScaling);
        FDrawableImageIsCached = false;
      }
      FOwnsDrawableImage = true;
    } catch (...) {
      // A failed load leaves an empty image in place and passes the exception on. FURL keeps the
      // new value and OnChange is not called.
      CreateEmptyDrawableImage();
      throw;
    }
  }
  DoChange();
}

void TOstrelImagePersistent::SetAlphaChannel(TAutoAlphaChannel value) {
  if (value == FAlphaChannel) return;
  FAlphaChannel = value;
  DoChange();
}

void TOstrelImagePersistent::SetCache(bool value) {
  if (value == FCache) return;
  FCache = value;
  if (!FURL.empty()) {
    // A copy is needed because the next call empties FURL. Going through the empty URL releases
    // the image with the old caching setting and loads it again with the new one, so OnChange is
    // called several times.
    const std::string url = FURL;
    SetURL("");
    SetURL(url);
    DoChange();
  }
}

void TOstrelImagePersistent::SetSmoothScaling(bool value) {
  if (value == FSmoothScaling) return;
  FSmoothScaling = value;
  // This also reaches an image shared through the cache; other holders put their own setting back
  // when they draw.
  FDrawableImage->SetSmoothScaling(value);
  DoChange();
}

void TOstrelImagePersistent::SetRotation(float value) {
  if (value == FRotation) return;
  FRotation = value;
  DoChange();
}

void TOstrelImagePersistent::SetClip(bool value) {
  if (value == FClip) return;
  FClip = value;
  DoChange();
}

void TOstrelImagePersistent::SetFlipHorizontal(bool value) {
  if (value == FFlipHorizontal) return;
  FFlipHorizontal = value;
  DoChange();
}

void TOstrelImagePersistent::SetFlipVertical(bool value) {
  if (value == FFlipVertical) return;
  FFlipVertical = value;
  DoChange();
}

void TOstrelImagePersistent::SetColor(const TOstrelColor& value) {
  if (value.Data[0] == FColor.Data[0] && value.Data[1] == FColor.Data[1] && value.Data[2] == FColor.Data[2] &&
      value.Data[3] == FColor.Data[3])
    return;
  FColor = value;
  DoChange();
}

void TOstrelImagePersistent::SetClipLine(const TVector3& value) {
  if (value.Data[0] == FClipLine.Data[0] && value.Data[1] == FClipLine.Data[1] && value.Data[2] == FClipLine.Data[2])
    return;
  FClipLine = value;
  DoChange();
}

void TOstrelImagePersistent::SetRotationCenter(const TVector2& value) {
  if (value.Data[0] == FRotationCenter.Data[0] && value.Data[1] == FRotationCenter.Data[1]) return;
  FRotationCenter = value;
  DoChange();
}

void TOstrelImagePersistent::SetImage(TEncodedImage* value) {
  // Draws on the image now held: setting the same one again neither reloads nor signals a change.
  if (value == FDrawableImage->Image()) return;
  // A shared drawable image is never changed: this holder gets one of its own.
  if (FDrawableImageIsCached) {
    ReleaseDrawableImage();
    CreateEmptyDrawableImage();
  }
  // The new image is owned or not according to the drawable image's present setting, which is true
  // for one that has just been made empty.
  FDrawableImage->Load(value);
  DoChange();
}

void TOstrelImagePersistent::SetOwnsImage(bool value) {
  if (value == FDrawableImage->OwnsImage()) return;
  // Ownership of a shared image is not for one holder to change, so this holder switches to an
  // empty image of its own, and the picture it showed is gone.
  if (FDrawableImageIsCached) {
    ReleaseDrawableImage();
    CreateEmptyDrawableImage();
    DoChange();
  }
  FDrawableImage->SetOwnsImage(value);
}

void TOstrelImagePersistent::Draw(const TFloatRectangle& screenRect) {
  TDrawableImage& d = *FDrawableImage;
  // Covers the empty drawable image that stands in when there is no URL or loading failed.
  if (d.Width() == 0 || d.Height() == 0) return;
  // All settings are copied before each draw because a cached drawable image may have been drawn
  // last by another holder with different ones.
  d.SetSmoothScaling(FSmoothScaling);
  d.Clip = FClip;
  d.ClipLine = FClipLine;
  d.Rotation = FRotation;
  d.RotationCenter = FRotationCenter;
  d.Alpha = FAlphaChannel;
  d.Color = FColor;
  d.CustomShader = CustomShader;
  d.ScaleCorners = ScaleCorners;
  const TBorder& b = *FProtectedSides;
  // Protected sides take precedence: the flips apply only when there are none.
  if (b.Exists()) {
    d.Draw3x3(screenRect, Vector4(b.TotalTop(), b.TotalRight(), b.TotalBottom(), b.TotalLeft()));
  } else if (FFlipHorizontal || FFlipVertical) {
    d.Draw(screenRect, FFlipHorizontal, FFlipVertical);
  } else {
    d.Draw(screenRect);
  }
}

// ---------------------------------------------------------------------------------------------
// Module state

void InitializeOstrelGLImages() {
  EnsureCloseHandler();
  TOstrelApplicationProperties* p = ApplicationProperties();
  const TGLContextEvent handler = MakeMethod(&ModuleGLContextOpen);
  if (!p->OnGLContextOpen.Contains(handler)) p->OnGLContextOpen.Add(handler);
  // If a context is already open, its open event has passed, so the hook is installed directly.
  if (p->IsGLContextOpen()) ModuleGLContextOpen();
  RegisterHolderProperties();
  TUIImageHolderHooks hooks;
  // The hooks let user interface code make and load image holders without naming this class.
  // SetUrl casts without a check, so it must be given a holder made by Create.
  hooks.Create = []() -> TObject* { return new TOstrelImagePersistent(); };
  hooks.SetUrl = [](TObject* holder, const std::string& url) {
    static_cast<TOstrelImagePersistent*>(holder)->SetURL(url);
  };
  SetUIImageHolderHooks(std::move(hooks));
}

void FinalizeOstrelGLImages() {
  // The handlers are removed first, so a context closed later does not call into a module that has
  // ended. The properties themselves may already be gone.
  if (TOstrelApplicationProperties* p = ApplicationProperties(false)) {
    p->OnGLContextClose.Remove(MakeMethod(&ModuleGLContextClose));
    p->OnGLContextOpen.Remove(MakeMethod(&ModuleGLContextOpen));
  }
  if (DecompressTextureHook == &DecompressTextureWithOpenGL) DecompressTextureHook = nullptr;
  internal_glimages::FreeFramebufferStack();
  GlobalCache.reset();
  internal_glimages::FreeTextureMemoryProfiler();
  if (Shared) {
    // Deleting programs and buffers needs OpenGL calls, so the normal release runs only while a
    // context is open.
    if (ContextOpen()) {
      DrawableImagesReleaseSharedResources();
    } else {
      // Without a context the programs died with it: only the wrappers go.
      for (auto& a : Shared->Programs)
        for (auto& c : a)
          for (auto& m : c) (void)m.release();
    }
    Shared.reset();
  }
}

}  // namespace ostrel
