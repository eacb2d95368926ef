// Texture loading of the GL images module: formats, sizes, filters, 2D uploads with mipmaps,
// cube-map and 3D textures and GPU decompression.
#include <epoxy/gl.h>

#include "glutils/OstrelGLImages.h"

#include <algorithm>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLImagesInternal.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelGLVersion.h"

namespace ostrel {

// Works as a shift of GLTextureScale - 1 in TextureSize: 1 keeps sizes, 2 halves them, 3 quarters
// them. Only the tsScalablePowerOf2 sizing looks at it.
uint32_t GLTextureScale = 1;
// Floor for the scaling: sizes at or below it are not scaled, and a scaled size is raised back to
// it.
uint32_t GLTextureMinSize = 16;

namespace {

constexpr uint32_t TextureMaxAnisotropyExt = 0x84FE;

// v & (v - 1) clears the lowest set bit, so nothing is left only for a single-bit value: 8 & 7 is
// 0, but 12 & 11 is 8. Zero is excluded explicitly because it would pass the bit test too.
bool IsPowerOf2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// 1 shifted left by one more than the index of the highest set bit (1 for 0).
uint64_t NextPowerOf2(uint64_t v) {
  // The result is strictly greater than v: 5 has its highest bit at index 2 and gives 8, but 8
  // gives 16. Callers must therefore test IsPowerOf2 first if a power of two is to stay as it is.
  int bit = -1;
  for (uint64_t t = v; t; t >>= 1) ++bit;
  return uint64_t(1) << (bit + 1);
}

// Also false while GLFeatures is null, so callers need no null check of their own before asking
// about the version.
bool HasVersion12() { return GLFeatures && GLFeatures->Version_1_2; }

std::string DisplayUrl(const std::string& url) { return UrlForDisplay(url); }

// Uploads the composite's 2D mipmap levels from `firstLevel`; false when it has none to give.
bool LoadCompositeMipmaps2D(const TCompositeImage* composite, uint32_t firstLevel, TTextureSizing sizing,
                            int64_t& size) {
  // This is the ordinary case of having no ready mipmaps, so it stays silent. The refusals below
  // log, because there the file did contain mipmaps and they are being ignored.
  if (!composite || !composite->Mipmaps()) return false;
  if (composite->CompositeType() != TCompositeType::ctTexture) {
    LogWarning("Texture", "Composite (DDS, KTX...) image contains mipmaps, but not for 2D texture");
    return false;
  }
  if (!HasVersion12()) {
    LogWarning("Texture",
               "Cannot load composite (DDS, KTX...) image containing mipmaps, because OpenGL 1.2 not "
               "available (GL_TEXTURE_MAX_LEVEL not available)");
    return false;
  }
  // A list shorter than the declared count gives only the levels it holds.
  const int64_t count = std::min<int64_t>(composite->MipmapsCount(), composite->Images().Count());
  // Leaves before GL_TEXTURE_MAX_LEVEL could be set to -1, and lets the caller make mipmaps in
  // another way.
  if (count < 1) return false;
  // Tells OpenGL where the chain ends: with 3 levels the last one is 2. Without it a mipmapping
  // filter would expect levels down to 1x1, and a shorter chain would make the texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(count - 1));
  // Plain images start at 0; compressed ones start at 1 because their caller has uploaded level 0
  // already. With firstLevel 1 and a single level the loop does nothing and the result is still
  // true.
  for (int64_t level = firstLevel; level < count; ++level) {
    const TEncodedImage* entry = composite->Images()[level];
    if (const auto* plain = dynamic_cast<const TOstrelImage*>(entry)) {
      if (TextureSizeMatches(*plain, sizing)) {
        internal_glimages::TexImage2D(GL_TEXTURE_2D, static_cast<int32_t>(level), *plain, size);
      } else {
        std::unique_ptr<TOstrelImage> resized = ResizeToTextureSize(*plain, sizing);
        internal_glimages::TexImage2D(GL_TEXTURE_2D, static_cast<int32_t>(level), *resized, size);
      }
    } else if (const auto* compressed = dynamic_cast<const TGPUCompressedImage*>(entry)) {
      // Compressed levels go up at the size they have; only uncompressed pixels can be resized
      // here.
      internal_glimages::CompressedTexImage2D(GL_TEXTURE_2D, static_cast<int32_t>(level), *compressed, size);
    } else {
      // dynamic_cast of a null pointer gives null, so a nil entry in the list ends up here as well
      // as an unknown class.
      throw EInvalidImageForOpenGLTexture(
          Format("Cannot load to OpenGL texture image class %s", entry ? entry->ClassName() : "nil"));
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filters and wraps

bool TTextureFilter::NeedsMipmaps() const {
  return Minification != TMinificationFilter::minNearest && Minification != TMinificationFilter::minLinear;
}
void TTextureFilter::DisableMipmaps() {
  // Both "nearest" mipmap variants also become minLinear, not minNearest. A filter that needs no
  // mipmaps is left alone.
  if (NeedsMipmaps()) Minification = TMinificationFilter::minLinear;
}
TTextureFilter TextureFilter(TMinificationFilter minification, TMagnificationFilter magnification) {
  TTextureFilter f;
  f.Minification = minification;
  f.Magnification = magnification;
  return f;
}
bool SameTextureFilter(const TTextureFilter& a, const TTextureFilter& b) { return a == b; }
bool TextureFilterNeedsMipmaps(const TTextureFilter& filter) { return filter.NeedsMipmaps(); }
void DisableMipmaps(TTextureFilter& filter) { filter.DisableMipmaps(); }

uint32_t MinificationFilterToGL(TMinificationFilter value) {
  switch (value) {
    case TMinificationFilter::minNearest: return GL_NEAREST;
    case TMinificationFilter::minLinear: return GL_LINEAR;
    case TMinificationFilter::minNearestMipmapNearest: return GL_NEAREST_MIPMAP_NEAREST;
    case TMinificationFilter::minNearestMipmapLinear: return GL_NEAREST_MIPMAP_LINEAR;
    case TMinificationFilter::minLinearMipmapNearest: return GL_LINEAR_MIPMAP_NEAREST;
    case TMinificationFilter::minLinearMipmapLinear: return GL_LINEAR_MIPMAP_LINEAR;
  }
  // Reached only by a value outside the enumeration; GL_LINEAR needs no mipmaps, so the texture
  // stays usable.
  return GL_LINEAR;
}
uint32_t MagnificationFilterToGL(TMagnificationFilter value) {
  return value == TMagnificationFilter::magNearest ? GL_NEAREST : GL_LINEAR;
}

bool SameTextureWrap2D(const TTextureWrap2D& a, const TTextureWrap2D& b) { return a == b; }
bool SameTextureWrap3D(const TTextureWrap3D& a, const TTextureWrap3D& b) { return a == b; }
TTextureWrap2D Texture2DRepeat() { return TTextureWrap2D{{GL_REPEAT, GL_REPEAT}}; }
TTextureWrap2D Texture2DClampToEdge() {
  // Prefers the mode recorded in GLFeatures; the plain constant serves when features are not known
  // yet or the recorded mode is 0.
  const uint32_t mode = GLFeatures && GLFeatures->ClampToEdgeMode ? GLFeatures->ClampToEdgeMode : GL_CLAMP_TO_EDGE;
  return TTextureWrap2D{{mode, mode}};
}

// Acts on whatever texture is bound to the target, so the caller has to bind the right one first.
void SetTextureFilter(uint32_t target, const TTextureFilter& filter) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(MinificationFilterToGL(filter.Minification)));
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(MagnificationFilterToGL(filter.Magnification)));
}

void TexParameterMaxAnisotropy(uint32_t target, float anisotropy) {
  // Without the extension the parameter name itself would be an OpenGL error, so the request is
  // silently dropped.
  if (!GLFeatures || !GLFeatures->EXT_texture_filter_anisotropic) return;
  // A request above the limit is lowered to it: 16 on hardware with a maximum of 8 sets 8.
  glTexParameterf(target, TextureMaxAnisotropyExt, std::min(anisotropy, GLFeatures->MaxTextureMaxAnisotropy));
}

// ---------------------------------------------------------------------------------------------
// Formats

uint32_t TextureCompressionToGL(TTextureCompression compression) {
  const auto i = static_cast<uint32_t>(compression);
  switch (compression) {
    case TTextureCompression::tcDxt1_RGB: return 0x83F0;
    case TTextureCompression::tcDxt1_RGBA: return 0x83F1;
    case TTextureCompression::tcDxt3: return 0x83F2;
    case TTextureCompression::tcDxt5: return 0x83F3;
    case TTextureCompression::tcPvrtc1_4bpp_RGB: return 0x8C00;
    case TTextureCompression::tcPvrtc1_2bpp_RGB: return 0x8C01;
    case TTextureCompression::tcPvrtc1_4bpp_RGBA: return 0x8C02;
    case TTextureCompression::tcPvrtc1_2bpp_RGBA: return 0x8C03;
    case TTextureCompression::tcPvrtc2_4bpp: return 0x9138;
    case TTextureCompression::tcPvrtc2_2bpp: return 0x9137;
    case TTextureCompression::tcATITC_RGB: return 0x8C92;
    case TTextureCompression::tcATITC_RGBA_ExplicitAlpha: return 0x8C93;
    case TTextureCompression::tcATITC_RGBA_InterpolatedAlpha: return 0x87EE;
    case TTextureCompression::tcETC1: return 0x8D64;
    default: break;
  }
  // Values not listed in the switch are computed by offset, so the two ASTC runs of the
  // enumeration must stay contiguous and in the same order as the OpenGL constants. A new format
  // outside these runs needs its own case above, or it would get a meaningless ASTC number.
  const auto astcRgba = static_cast<uint32_t>(TTextureCompression::tcASTC_4x4_RGBA);
  const auto astcSrgb = static_cast<uint32_t>(TTextureCompression::tcASTC_4x4_SRGB8_ALPHA8);
  // The sRGB run is tested first because its values are also greater than astcRgba. The third
  // entry of that run, for example, gives 0x93D0 + 2 = 0x93D2.
  if (i >= astcSrgb) return 0x93D0 + (i - astcSrgb);
  return 0x93B0 + (i - astcRgba);
}

// Doubles as the class check: several callers ignore the result and call it only for the
// exception, before they touch OpenGL or resize anything.
uint32_t ImageGLFormat(const TEncodedImage& image) {
  if (image.Is<TRGBImage>()) return GL_RGB;
  if (image.Is<TRGBAlphaImage>()) return GL_RGBA;
  if (image.Is<TGrayscaleImage>())
    return static_cast<const TGrayscaleImage&>(image).TreatAsAlpha ? GL_ALPHA : GL_LUMINANCE;
  if (image.Is<TGrayscaleAlphaImage>()) return GL_LUMINANCE_ALPHA;
  if (image.Is<TRGBFloatImage>()) return GL_RGB;
  // Compressed data has no separate pixel format; glCompressedTexImage2D takes only the internal
  // format. The 0 must not be passed to glTexImage2D.
  if (image.Is<TGPUCompressedImage>()) return 0;
  throw EImageClassNotSupportedForOpenGL(Format("Image class %s cannot be loaded to OpenGL", image.ClassName()));
}

// Must accept the same classes as ImageGLFormat, since both results go together into one upload or
// read-back call.
uint32_t ImageGLType(const TEncodedImage& image) {
  if (image.Is<TRGBImage>() || image.Is<TRGBAlphaImage>() || image.Is<TGrayscaleImage>() ||
      image.Is<TGrayscaleAlphaImage>())
    return GL_UNSIGNED_BYTE;
  if (image.Is<TRGBFloatImage>()) return GL_FLOAT;
  if (image.Is<TGPUCompressedImage>()) return 0;
  throw EImageClassNotSupportedForOpenGL(Format("Image class %s cannot be loaded to OpenGL", image.ClassName()));
}

uint32_t ImageGLInternalFormat(const TEncodedImage& image) {
  if (const auto* compressed = dynamic_cast<const TGPUCompressedImage*>(&image))
    return TextureCompressionToGL(compressed->Compression());
  // Handled before the component count, because a count of 1 would mean luminance to OpenGL and
  // the values would land in the colour instead of the alpha.
  if (image.Is<TGrayscaleImage>() && static_cast<const TGrayscaleImage&>(image).TreatAsAlpha) return GL_ALPHA;
  if (const auto* plain = dynamic_cast<const TOstrelImage*>(&image)) {
    ImageGLFormat(image);  // refuses the classes OpenGL cannot take
    // OpenGL accepts the old numeric internal formats 1 to 4, meaning luminance, luminance with
    // alpha, RGB and RGBA, so the component count can be used directly.
    return plain->ColorComponentsCount();
  }
  throw EImageClassNotSupportedForOpenGL(Format("Image class %s cannot be loaded to OpenGL", image.ClassName()));
}

void GLFreeTexture(uint32_t& texture) {
  // Together with the reset to 0 below, this makes a second call on the same variable harmless.
  if (texture == 0) return;
  // The profiler is keyed by the texture name, so it is told while the name is still held; after
  // glDeleteTextures OpenGL may hand out the same name again.
  TextureMemoryProfiler().Deallocate(texture);
  glDeleteTextures(1, &texture);
  texture = 0;
}

// ---------------------------------------------------------------------------------------------
// Sizes

uint32_t TextureSize(uint32_t size, TTextureSizing sizing) {
  // 64 bits leave room for rounding up: 3000000000 becomes 4294967296, which would wrap to 0 in 32
  // bits.
  uint64_t s = size;
  const bool npot = GLFeatures && GLFeatures->NonPowerOfTwoTextures;
  // A size is kept unrounded only for tsAny with non-power-of-two support; while GLFeatures is
  // null that support counts as absent. Where rounding applies, 0 becomes 1 and 300 becomes 512.
  if ((sizing != TTextureSizing::tsAny || !npot) && !IsPowerOf2(s)) s = NextPowerOf2(s);
  if (sizing == TTextureSizing::tsScalablePowerOf2 && GLTextureScale > 1 && s > GLTextureMinSize) {
    // With scale 2 and minimum 16, 256 becomes 128. With scale 3, 32 is shifted to 8 and then
    // raised to 16. The limit of 63 keeps the shift valid for a 64-bit value whatever scale is
    // set.
    const uint32_t shift = std::min<uint32_t>(GLTextureScale - 1, 63);
    s = std::max<uint64_t>(s >> shift, GLTextureMinSize);
  }
  // The hardware limit comes last, so it overrides the rounding: with a maximum of 4096, 5000 is
  // first rounded to 8192 and then cut to 4096.
  if (GLFeatures && GLFeatures->MaxTextureSize > 0 && s > static_cast<uint64_t>(GLFeatures->MaxTextureSize))
    s = static_cast<uint64_t>(GLFeatures->MaxTextureSize);
  // Matters when no hardware limit is known: 2 to the power 32 is cut to 4294967295 instead of
  // becoming 0 in the conversion.
  return static_cast<uint32_t>(std::min<uint64_t>(s, UINT32_MAX));
}

bool TextureSizeMatches(uint32_t width, uint32_t height, TTextureSizing sizing) {
  // A size matches when TextureSize would leave it unchanged. With scale 2 and minimum 16, 256
  // does not match, and neither does the 128 it is resized to, so callers resize once and do not
  // test again.
  return TextureSize(width, sizing) == width && TextureSize(height, sizing) == height;
}
bool TextureSizeMatches(const TEncodedImage& image, TTextureSizing sizing) {
  return TextureSizeMatches(image.Width(), image.Height(), sizing);
}

std::unique_ptr<TOstrelImage> ResizeToTextureSize(const TOstrelImage& image, TTextureSizing sizing) {
  // Each side is computed on its own, so proportions may change: with power-of-two sizing at scale
  // 1, 300x100 becomes 512x128. The source image is not modified; the caller owns the new one.
  const uint32_t w = TextureSize(image.Width(), sizing), h = TextureSize(image.Height(), sizing);
  LogLine("Textures", Format("Resizing 2D texture \"%s\" from %dx%d to %dx%d", DisplayUrl(image.URL()),
                             image.Width(), image.Height(), w, h));
  return image.MakeResized(w, h, TResizeInterpolation::riBilinear);
}

// Sums the levels below the base one, which the caller has already counted. A 4x4 image of 64
// bytes gives 16 for 2x2 and 4 for 1x1, so 20.
int64_t MipmapsByteSize(int64_t size, uint32_t width, uint32_t height, uint32_t depth) {
  if (width == 0 || height == 0 || depth == 0) return 0;
  int64_t sum = 0;
  while (width > 1 || height > 1 || depth > 1) {
    for (uint32_t* d : {&width, &height, &depth})
      if (*d >= 2) {
        // Halved once for each side that still shrinks, so a level drops to a quarter in 2D and an
        // eighth in 3D until some side reaches 1. For odd sides this is an estimate: 5 becomes 2,
        // yet the bytes are only halved.
        size /= 2;
        *d /= 2;
      }
    sum += size;
  }
  return sum;
}

// ---------------------------------------------------------------------------------------------
// Upload routines

namespace internal_glimages {

// OpenGL assumes by default that rows start at multiples of 4 bytes, while rows here may be
// tightly packed. An RGB row of 3 pixels has 9 bytes and needs alignment 1; one of 4 pixels has 12
// and needs no change. With `pack` the read-back setting is changed instead of the upload one.
TAlignmentScope::TAlignmentScope(const TOstrelImage& image, bool pack)
    : FChanged((uint64_t(image.Width()) * image.PixelSize()) % 4 != 0), FPack(pack) {
  if (FChanged) glPixelStorei(FPack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, 1);
}
// Puts back the default of 4, not a remembered value, so code around this scope has to work with
// alignment 4. Being a destructor, it also runs when an exception leaves the scope.
TAlignmentScope::~TAlignmentScope() {
  if (FChanged) glPixelStorei(FPack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, 4);
}

void TexImage2D(uint32_t target, int32_t level, const TOstrelImage& image, int64_t& size) {
  // The formats are found before any OpenGL state is changed, so an unsupported class throws with
  // nothing to undo.
  const GLint internalFormat = static_cast<GLint>(ImageGLInternalFormat(image));
  const GLenum format = ImageGLFormat(image), type = ImageGLType(image);
  TAlignmentScope alignment(image, false);
  const bool pushAttrib = GLFeatures && GLFeatures->EnableFixedFunction && GLVersion && GLVersion->Mesa;
  // Keeps the enable flags unchanged across the upload. The pop below has to be reached on every
  // path, so no return may be put in between.
  if (pushAttrib) glPushAttrib(GL_ENABLE_BIT);
  const auto w = static_cast<GLsizei>(image.Width()), h = static_cast<GLsizei>(image.Height());
  // Storage of this size and format is there already (prepared ahead, or the previous upload
  // of an edited image): only the pixels are copied, the storage is not made again (which
  // costs a drivers' allocation and clearing of the whole texture).
  GLint oldWidth = -1, oldHeight = -1, oldFormat = -1;
  // For other targets, such as cube-map faces, the old sizes stay -1 and the storage is always
  // specified anew.
  if (target == GL_TEXTURE_2D) {
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &oldWidth);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &oldHeight);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_INTERNAL_FORMAT, &oldFormat);
  }
  // All three must agree, since glTexSubImage2D can change neither size nor format. If the driver
  // reports another internal format than the one requested, the test merely fails and the full
  // upload is done.
  if (w > 0 && h > 0 && oldWidth == w && oldHeight == h && oldFormat == internalFormat)
    glTexSubImage2D(target, level, 0, 0, w, h, format, type, image.RawPixels());
  else
    glTexImage2D(target, level, internalFormat, w, h, 0, format, type, image.RawPixels());
  if (pushAttrib) glPopAttrib();
  // Added in both cases: `size` stands for the memory the level occupies, not for what this call
  // allocated.
  size += image.Size();
}

uint32_t GetTexImage2D(TOstrelImage& image) {
  // Throws away errors left by earlier calls, so that the returned code belongs to this read-back.
  // The limit of 16 prevents an endless loop when glGetError keeps reporting an error, for
  // instance without a current context.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  {
    TAlignmentScope alignment(image, true);
    // OpenGL writes the whole of level 0 without knowing the buffer's length, so the image must
    // already have exactly the dimensions of the bound texture.
    glGetTexImage(GL_TEXTURE_2D, 0, ImageGLFormat(image), ImageGLType(image), image.RawPixels());
  }
  return glGetError();
}

void CheckCompressionSupported(TTextureCompression compression) {
  // Features not yet known count as "not supported", so calling this too early throws instead of
  // sending OpenGL an unknown format.
  if (!GLFeatures || !GLFeatures->CompressedTextures.Contains(compression))
    throw ECannotLoadCompressedTexture(
        Format("Cannot load textures compressed using %s, your OpenGL/OpenGLES does not support the "
               "necessary extensions",
               TextureCompressionToString(compression)));
}

void CompressedTexImage2D(uint32_t target, int32_t level, const TGPUCompressedImage& image, int64_t& size) {
  CheckCompressionSupported(image.Compression());
  // tsRequiredPowerOf2 ignores GLTextureScale, so this tests only for powers of two within the
  // hardware limit. Compressed data cannot be resized here, hence an exception where plain images
  // would be rescaled.
  if (TextureCompressionInfo(image.Compression()).RequiresPowerOf2 &&
      !TextureSizeMatches(image, TTextureSizing::tsRequiredPowerOf2))
    throw ECannotLoadCompressedTexture(
        Format("Cannot load compressed textures: texture size is %d x %d, it's not a power-of-2. Textures "
               "compressed with %s must be provided with power-of-2 sizes.",
               image.Width(), image.Height(), TextureCompressionToString(image.Compression())));
  glCompressedTexImage2D(target, level, TextureCompressionToGL(image.Compression()),
                         static_cast<GLsizei>(image.Width()), static_cast<GLsizei>(image.Height()), 0,
                         static_cast<GLsizei>(image.Size()), image.RawPixels());
  size += image.Size();
}

void BuildMipmapsOnCPU(uint32_t target, const TOstrelImage& image, int64_t& size) {
  if (image.Depth() != 1) throw ETextureLoadError("Cannot generate mipmaps on CPU for 3D texture (depth <> 1)");
  LogWarning("OstrelBuild2DMipmaps",
             Format("Generating mipmaps on CPU for texture \"%s\". This indicates very old GPU (not capable "
                    "of glGenerateMipmap), and will be slow.",
                    DisplayUrl(image.URL())));
  uint32_t w = TextureSize(image.Width(), TTextureSizing::tsScalablePowerOf2);
  uint32_t h = TextureSize(image.Height(), TTextureSizing::tsScalablePowerOf2);
  // Works on its own copy, because the loop below shrinks it in place and the source is const.
  std::unique_ptr<TOstrelImage> copy = image.MakeResized(w, h, TResizeInterpolation::riBilinear);
  // Uploads levels down to 1x1, each made from the one before. An 8x2 image gives 8x2, 4x1, 2x1
  // and 1x1, levels 0 to 3. A side that has reached 1 stays there while the other goes on
  // shrinking.
  for (int32_t level = 0;; ++level) {
    TexImage2D(target, level, *copy, size);
    if (w <= 1 && h <= 1) break;
    if (w > 1) w /= 2;
    if (h > 1) h /= 2;
    copy->Resize(w, h, TResizeInterpolation::riBilinear);
  }
}

}  // namespace internal_glimages

// ---------------------------------------------------------------------------------------------
// 2D textures

void LoadGLTexture(uint32_t texture, const TEncodedImage& image, TTextureFilter filter,
                   const TTextureWrap2D& wrap, const TCompositeImage* composite, bool guiTexture) {
  // Refuse what cannot be loaded before any OpenGL call.
  const auto* plain = dynamic_cast<const TOstrelImage*>(&image);
  // After the check below exactly one of the two pointers is set, and the rest of the method
  // chooses its path by `plain`.
  const auto* compressed = dynamic_cast<const TGPUCompressedImage*>(&image);
  if (!plain && !compressed)
    throw EInvalidImageForOpenGLTexture(Format("Cannot load to OpenGL texture image class %s", image.ClassName()));
  if (plain) ImageGLFormat(*plain);
  else internal_glimages::CheckCompressionSupported(compressed->Compression());
  // An image without pixels has nothing to upload.
  if (image.Width() == 0 || image.Height() == 0 || image.Depth() == 0) return;

  // `filter` is a copy, so the caller's filter keeps its mipmaps. From here on NeedsMipmaps is
  // false for GUI textures and no level above 0 is made.
  if (guiTexture) filter.DisableMipmaps();
  // The texture stays bound when the method returns.
  glBindTexture(GL_TEXTURE_2D, texture);
  SetTextureFilter(GL_TEXTURE_2D, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap.Data[0]));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap.Data[1]));
  int64_t size = 0;
  if (plain) {
    // tsAny keeps GUI images at their own size where the hardware allows it, free of blur from
    // resizing, and leaves GLTextureScale out of play.
    const TTextureSizing sizing = guiTexture ? TTextureSizing::tsAny : TTextureSizing::tsScalablePowerOf2;
    std::unique_ptr<TOstrelImage> resized;
    // Points either to the caller's image or to the one owned by `resized`, which therefore has to
    // outlive the uploads below.
    const TOstrelImage* upload = plain;
    if (!TextureSizeMatches(*plain, sizing)) {
      resized = ResizeToTextureSize(*plain, sizing);
      upload = resized.get();
    }
    if (filter.NeedsMipmaps()) {
      // Ready levels come first, then generation by OpenGL, then the slow CPU path. When the
      // composite is used, level 0 also comes from it, and `upload` supplies only the dimensions
      // given to the profiler.
      if (!LoadCompositeMipmaps2D(composite, 0, sizing, size)) {
        if (HasGenerateMipmap()) {
          internal_glimages::TexImage2D(GL_TEXTURE_2D, 0, *upload, size);
          GenerateMipmap(GL_TEXTURE_2D);
          size += MipmapsByteSize(upload->Size(), upload->Width(), upload->Height(), 1);
        } else {
          internal_glimages::BuildMipmapsOnCPU(GL_TEXTURE_2D, *upload, size);
        }
      }
    } else {
      internal_glimages::TexImage2D(GL_TEXTURE_2D, 0, *upload, size);
    }
    TextureMemoryProfiler().Allocate(texture, image.URL(), image.ClassName(), size, filter.NeedsMipmaps(),
                                     static_cast<int32_t>(upload->Width()),
                                     static_cast<int32_t>(upload->Height()), 1);
  } else {
    internal_glimages::CompressedTexImage2D(GL_TEXTURE_2D, 0, *compressed, size);
    // The condition has a side effect: evaluating it uploads the composite's levels, and only if
    // that fails are mipmaps turned off.
    if (filter.NeedsMipmaps() &&
        !LoadCompositeMipmaps2D(composite, 1, TTextureSizing::tsScalablePowerOf2, size)) {
      // With only level 0 present a mipmapping filter would leave the texture incomplete, so the
      // filter set earlier is replaced.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      LogWarning("Texture",
                 "Generating mipmaps for compressed textures not possible. Turning off mipmaps for " +
                     DisplayUrl(image.URL()));
    }
    TextureMemoryProfiler().Allocate(texture, image.URL(), image.ClassName(), size, filter.NeedsMipmaps(),
                                     static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height()), 1);
  }
}

uint32_t LoadGLTexture(const TEncodedImage& image, const TTextureFilter& filter, const TTextureWrap2D& wrap,
                       const TCompositeImage* composite, bool guiTexture) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  try {
    // The other overload registers the texture with the profiler as its last step, so a failure
    // before that needs only the name deleted.
    LoadGLTexture(texture, image, filter, wrap, composite, guiTexture);
  } catch (...) {
    // The caller never learns the name: it goes with the failed load.
    glDeleteTextures(1, &texture);
    throw;
  }
  // For an image without pixels this is still a valid name, but the texture has no storage, no
  // filter set and no profiler entry. The caller owns it and frees it with GLFreeTexture.
  return texture;
}

// ---------------------------------------------------------------------------------------------
// Cube maps

bool IsCubeMapTextureSized(uint32_t size) {
  // Without cube-map support there is no limit to compare with, so every size passes.
  if (!GLFeatures || GLFeatures->CubeMapSupport == TGLSupport::gsNone) return true;
  // The limit is raised to at least 0 before the conversion, as a negative one would turn into a
  // huge unsigned number and let everything through.
  return IsPowerOf2(size) && size <= static_cast<uint32_t>(std::max(GLFeatures->MaxCubeMapTextureSize, 0));
}
bool IsCubeMapTextureSized(const TEncodedImage& image) {
  if (!GLFeatures || GLFeatures->CubeMapSupport == TGLSupport::gsNone) return true;
  return image.Width() == image.Height() && IsCubeMapTextureSized(image.Width());
}
uint32_t CubeMapTextureSize(uint32_t size) {
  if (!GLFeatures || GLFeatures->CubeMapSupport == TGLSupport::gsNone) return size;
  // At least 1, so the result is a usable side even when the reported maximum is 0.
  const auto maximum = static_cast<uint32_t>(std::max(GLFeatures->MaxCubeMapTextureSize, 1));
  if (size == 0) return 1;
  if (size > maximum) return maximum;
  if (IsPowerOf2(size)) return size;
  // 300 becomes 512 under a maximum of 2048. The limit takes effect here only if the maximum is
  // not a power of two itself, since larger sizes have returned above.
  return static_cast<uint32_t>(std::min<uint64_t>(NextPowerOf2(size), maximum));
}

namespace {

// `image` may be null; both casts then fail and the last branch throws. `level` counts only when
// `cpuMipmaps` is false, as the CPU builder numbers its levels from 0.
void UploadCubeMapFace(uint32_t target, const TEncodedImage* image, int32_t level, bool cpuMipmaps, int64_t& size) {
  if (const auto* compressed = dynamic_cast<const TGPUCompressedImage*>(image)) {
    internal_glimages::CheckCompressionSupported(compressed->Compression());
    if (!IsCubeMapTextureSized(*compressed))
      throw ECannotLoadCompressedTexture(
          Format("Cannot load compressed textures: texture size is %d x %d, it's not correct for a cube map, "
                 "and we cannot resize compressed textures",
                 compressed->Width(), compressed->Height()));
    if (cpuMipmaps) throw ECannotLoadCompressedTexture("Cannot create mipmaps on CPU for compressed images");
    internal_glimages::CompressedTexImage2D(target, level, *compressed, size);
  } else if (const auto* plain = dynamic_cast<const TOstrelImage*>(image)) {
    ImageGLFormat(*plain);
    if (cpuMipmaps) {
      internal_glimages::BuildMipmapsOnCPU(target, *plain, size);
    } else if (IsCubeMapTextureSized(*plain)) {
      internal_glimages::TexImage2D(target, level, *plain, size);
    } else {
      // Faces must be square, so the larger side decides for both: 200x300 becomes 512x512 if the
      // maximum permits.
      const uint32_t side = CubeMapTextureSize(std::max(plain->Width(), plain->Height()));
      LogLine("Texture loading", Format("Resizing image for cube map texture from (%d, %d) to (%d, %d)",
                                        plain->Width(), plain->Height(), side, side));
      std::unique_ptr<TOstrelImage> square = plain->MakeResized(side, side, TResizeInterpolation::riBilinear);
      internal_glimages::TexImage2D(target, level, *square, size);
    }
  } else {
    throw EInvalidImageForOpenGLTexture(
        Format("Cannot load to OpenGL texture image class %s", image ? image->ClassName() : "nil"));
  }
}

}  // namespace

// Does not bind anything: the caller must have bound the texture to GL_TEXTURE_CUBE_MAP, and
// `texture` only identifies it to the profiler. Filters and wraps are left to the caller as well.
void LoadGLCubeMapTexture(uint32_t texture, const TCubeMapFaces& faces, const TCompositeImage* composite,
                          bool mipmaps) {
  // All faces are checked before the first upload, because the code below dereferences them
  // without further tests.
  for (const TEncodedImage* face : faces)
    if (!face) throw EInvalidImageForOpenGLTexture("Cannot load to OpenGL texture image class nil");
  int64_t size = 0;
  bool compositeMipmaps = false;
  if (mipmaps && composite && composite->Mipmaps()) {
    if (composite->CompositeType() != TCompositeType::ctCubeMap)
      LogWarning("Texture", "Composite (DDS, KTX...) image contains mipmaps, but not for CubeMap texture");
    else if (!HasVersion12())
      LogWarning("Texture",
                 "Cannot load composite (DDS, KTX...) image containing mipmaps, because OpenGL 1.2 not "
                 "available (GL_TEXTURE_MAX_LEVEL not available)");
    else
      compositeMipmaps = true;
  }
  if (mipmaps && (compositeMipmaps || HasGenerateMipmap())) {
    // Relies on the six face targets being consecutive numbers from POSITIVE_X, so `faces` has to
    // be in that same order.
    for (int i = 0; i < 6; ++i) UploadCubeMapFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, faces[i], 0, false, size);
    if (compositeMipmaps) {
      const auto count = static_cast<int32_t>(composite->MipmapsCount());
      // The chain ends at the last level given; with 4 levels the maximum is 3, and levels 1 to 3
      // are uploaded below on top of the faces already in level 0.
      glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, count - 1);
      for (int i = 0; i < 6; ++i)
        for (int32_t level = 1; level < count; ++level)
          UploadCubeMapFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i,
                            composite->CubeMapImage(static_cast<TCubeMapSide>(i), static_cast<uint32_t>(level)),
                            level, false, size);
    } else {
      // Has to follow the upload of all six faces, since OpenGL generates cube-map levels only
      // from a complete base level.
      GenerateMipmap(GL_TEXTURE_CUBE_MAP);
      for (const TEncodedImage* face : faces) size += MipmapsByteSize(face->Size(), face->Width(), face->Height(), 1);
    }
  } else {
    // If mipmaps are wanted here, neither the composite nor OpenGL can supply them, so `mipmaps`
    // passes on as the request to build them on the CPU. Otherwise only level 0 is loaded.
    for (int i = 0; i < 6; ++i) UploadCubeMapFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, faces[i], 0, mipmaps, size);
  }
  TextureMemoryProfiler().Allocate(texture, faces[0]->URL(), std::string("cubemap-") + faces[0]->ClassName(), size,
                                   mipmaps, static_cast<int32_t>(faces[0]->Width()),
                                   static_cast<int32_t>(faces[0]->Height()), 1);
}

// ---------------------------------------------------------------------------------------------
// 3D textures

bool IsTexture3DSized(const TEncodedImage& image) {
  // Without 3D support there is no limit to test, so every size passes, and TexImage3D then skips
  // the upload.
  if (!GLFeatures || GLFeatures->Texture3DSupport == TGLSupport::gsNone) return true;
  const auto maximum = static_cast<uint32_t>(std::max(GLFeatures->Max3DTextureSize, 0));
  // The sides are tested separately and need not be equal: 64x32x4 is fine, 64x64x3 is not.
  for (uint32_t s : {image.Width(), image.Height(), image.Depth()})
    if (!IsPowerOf2(s) || s > maximum) return false;
  return true;
}

namespace {

// Never returns, which lets callers use the cast pointer after their check without another branch.
// A null image is accepted and reported as "nil".
[[noreturn]] void Raise3DClass(const TEncodedImage* image) {
  throw ETextureLoadError(Format("Image class %s cannot be loaded to OpenGL 3D texture. OpenGL doesn't allow any "
                                 "3D texture compression formats",
                                 image ? image->ClassName() : "nil"));
}

void TexImage3D(int32_t level, const TOstrelImage& image, int64_t& size) {
  // Unlike the 2D and cube-map paths nothing is resized here, so the image must arrive with valid
  // sizes.
  if (!IsTexture3DSized(image))
    throw ETextureLoadError(Format("Image is not properly sized for a 3D texture, sizes must be a power-of-two and "
                                   "<= GL_MAX_3D_TEXTURE_SIZE (%d). Sizes are: %d x %d x %d",
                                   GLFeatures ? GLFeatures->Max3DTextureSize : 0, image.Width(), image.Height(),
                                   image.Depth()));
  const GLint internalFormat = static_cast<GLint>(ImageGLInternalFormat(image));
  const GLenum format = ImageGLFormat(image), type = ImageGLType(image);
  // With no 3D support the method returns quietly: nothing is uploaded and `size` stays unchanged.
  const TGLSupport support = GLFeatures ? GLFeatures->Texture3DSupport : TGLSupport::gsNone;
  internal_glimages::TAlignmentScope alignment(image, false);
  if (support == TGLSupport::gsStandard)
    glTexImage3D(GL_TEXTURE_3D, level, internalFormat, static_cast<GLsizei>(image.Width()),
                 static_cast<GLsizei>(image.Height()), static_cast<GLsizei>(image.Depth()), 0, format, type,
                 image.RawPixels());
  else if (support == TGLSupport::gsExtension)
    glTexImage3DEXT(GL_TEXTURE_3D, level, static_cast<GLenum>(internalFormat), static_cast<GLsizei>(image.Width()),
                    static_cast<GLsizei>(image.Height()), static_cast<GLsizei>(image.Depth()), 0, format, type,
                    image.RawPixels());
  else
    return;
  size += image.Size();
}

}  // namespace

// Expects the texture to be bound to GL_TEXTURE_3D already. `filter` is a reference because the
// fallback below may change it, and the caller then sees the filter really in use.
void LoadGLTexture3D(uint32_t texture, const TEncodedImage& image, TTextureFilter& filter,
                     const TCompositeImage* composite) {
  const auto* plain = dynamic_cast<const TOstrelImage*>(&image);
  if (!plain) Raise3DClass(&image);
  int64_t size = 0;
  TexImage3D(0, *plain, size);
  if (filter.NeedsMipmaps()) {
    bool done = false;
    if (composite && composite->Mipmaps()) {
      if (composite->CompositeType() != TCompositeType::ctVolume) {
        LogWarning("Texture", "Composite image contains mipmaps, but not for 3D (volume) texture");
      } else if (!HasVersion12()) {
        LogWarning("Texture",
                   "Cannot load Composite image containing mipmaps, because OpenGL 1.2 not available "
                   "(GL_TEXTURE_MAX_LEVEL not available)");
      } else {
        const int64_t count = std::min<int64_t>(composite->MipmapsCount(), composite->Images().Count());
        // An empty list would give -1; the lower limit of 0 keeps the texture valid with just the
        // level 0 uploaded above.
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(std::max<int64_t>(count - 1, 0)));
        for (int64_t level = 1; level < count; ++level) {
          const auto* entry = dynamic_cast<const TOstrelImage*>(composite->Images()[level]);
          // Reached by compressed entries and by null ones.
          if (!entry) Raise3DClass(composite->Images()[level]);
          TexImage3D(static_cast<int32_t>(level), *entry, size);
        }
        done = true;
      }
    }
    if (!done) {
      try {
        GenerateMipmap(GL_TEXTURE_3D);
        // Counted after generation, so when GenerateMipmap throws, no memory is added for levels
        // that do not exist.
        size += MipmapsByteSize(plain->Size(), plain->Width(), plain->Height(), plain->Depth());
      } catch (const EGenerateMipmapNotAvailable& e) {
        LogWarning("Texture",
                   "Creating mipmaps for 3D textures requires GenerateMipmap functionality, will fallback to "
                   "GL_LINEAR minification: " +
                       e.Message());
        filter.Minification = TMinificationFilter::minLinear;
      }
    }
  }
  TextureMemoryProfiler().Allocate(texture, image.URL(), image.ClassName(), size, filter.NeedsMipmaps(),
                                   static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height()),
                                   static_cast<int32_t>(image.Depth()));
  // Set last, because the fallback above may have replaced the minification filter; set earlier,
  // it could ask for mipmaps that were never made.
  SetTextureFilter(GL_TEXTURE_3D, filter);
}

// ---------------------------------------------------------------------------------------------
// GPU decompression

std::unique_ptr<TOstrelImage> GLDecompressTexture(const TGPUCompressedImage& image) {
  // Refused before any OpenGL call, so that no texture name is left behind.
  if (GLVersion && GLVersion->Fglrx && (image.Width() < 4 || image.Height() < 4))
    throw ECannotDecompressTexture(
        Format("Cannot decompress texture: fglrx (proprietary Radeon drivers on Linux) may awfully crash when one "
               "of texture sizes is smaller than 4, and your texture size is %d x %d",
               image.Width(), image.Height()));
  std::unique_ptr<TOstrelImage> result;
  // The result takes its dimensions from the compressed image, so its buffer fits what OpenGL
  // writes back. Alpha in the compression decides between 4 and 3 components.
  if (image.HasAlpha()) result = std::make_unique<TRGBAlphaImage>(image.Width(), image.Height(), image.Depth());
  else result = std::make_unique<TRGBImage>(image.Width(), image.Height(), image.Depth());
  result->SetURL(image.URL());
  // With no pixels there is nothing to decompress, and the empty image is returned without
  // touching OpenGL.
  if (result->IsEmpty()) return result;

  // Old errors are dropped first, otherwise the check after the upload would blame this texture
  // for them.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // Frees the temporary texture on every way out, including the exceptions below. It holds a
  // reference, so it sees the name stored in `texture`.
  struct TTextureGuard {
    uint32_t& Name;
    ~TTextureGuard() { GLFreeTexture(Name); }
  } guard{texture};
  // Replaces the caller's GL_TEXTURE_2D binding, and deleting the bound texture at the end leaves
  // 0 bound, so callers have to bind theirs again.
  glBindTexture(GL_TEXTURE_2D, texture);
  int64_t size = 0;
  try {
    internal_glimages::CompressedTexImage2D(GL_TEXTURE_2D, 0, image, size);
  } catch (const ETextureLoadError& e) {
    throw ECannotDecompressTexture("Cannot decompress texture: " + e.Message());
  }
  // OpenGL does not throw: a rejected upload shows up only in glGetError, and reading back would
  // then give no valid pixels.
  if (GLenum error = glGetError(); error != GL_NO_ERROR)
    throw ECannotDecompressTexture("Cannot decompress texture: " + GLErrorString(error));
  TextureMemoryProfiler().Allocate(texture, image.URL(), image.ClassName(), size, false,
                                   static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height()), 1);
  // The driver does the decompression here: it converts level 0 to the plain format of `result`
  // while copying it into that image's buffer.
  if (GLenum error = internal_glimages::GetTexImage2D(*result); error != GL_NO_ERROR)
    throw ECannotDecompressTexture("Cannot decompress texture: " + GLErrorString(error));
  return result;
}

std::unique_ptr<TOstrelImage> DecompressTextureWithOpenGL(const TGPUCompressedImage& image) {
  return GLDecompressTexture(image);
}

}  // namespace ostrel
