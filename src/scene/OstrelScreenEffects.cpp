/*
 * Draws a control's content and children into a texture, then runs a chain of full-screen GLSL
 * effects over it, the last one onto the original target. Render decides whether effects run in
 * this frame and redirects the drawing; RenderOverChildren ends the redirection and draws the
 * passes, so the two must run as a pair with the context current. Two colour textures swap roles
 * between source and target, and an optional depth texture is shared by the passes. The shader
 * side puts a common GLSL library, built for the same sample count as the textures, before each
 * TGLSLScreenEffect's own code.
 */
#include <epoxy/gl.h>

#include "scene/OstrelScreenEffects.h"

#include <utility>

#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelRenderer.h"
#include "scene/OstrelShader.h"

namespace ostrel {

namespace {

// The quad's corners are already in clip space, so no matrix takes part; the viewport alone
// decides where the quad lands. The varying runs from 0 to 1 over it.
const char* const VertexCode =
    "attribute vec2 vertex;\n"
    "attribute vec2 tex_coord;\n"
    "varying vec2 screenf_01_position;\n"
    "void main(void)\n"
    "{\n"
    "  gl_Position = vec4(vertex, 0.0, 1.0);\n"
    "  screenf_01_position = tex_coord;\n"
    "}\n";

// The library: the integer API (pixel positions), then the float API (positions in pixels
// or 0..1). With multisampling every colour read averages the samples.
const char* const LibraryCode = R"(#ifdef MULTI_SAMPLING
#extension GL_ARB_texture_multisample : enable
#define ostrel_screen_sampler sampler2DMS
#else
#define ostrel_screen_sampler sampler2D
#endif
#ifdef GL_ES
precision mediump float;
#endif

uniform ostrel_screen_sampler screen;
#ifdef DEPTH
uniform ostrel_screen_sampler screen_depth;
#endif
uniform int screen_width;
uniform int screen_height;
varying vec2 screenf_01_position;

vec2 ostrel_screen_size()
{
  return vec2(float(screen_width), float(screen_height));
}

ivec2 screen_position()
{
  return ivec2(int(screenf_01_position.s * float(screen_width)), int(screenf_01_position.t * float(screen_height)));
}
int screen_x() { return int(screenf_01_position.s * float(screen_width)); }
int screen_y() { return int(screenf_01_position.t * float(screen_height)); }

#if defined(MULTI_SAMPLING_16)
#define OSTREL_SCREEN_SAMPLES 16
#elif defined(MULTI_SAMPLING_8)
#define OSTREL_SCREEN_SAMPLES 8
#elif defined(MULTI_SAMPLING_4)
#define OSTREL_SCREEN_SAMPLES 4
#elif defined(MULTI_SAMPLING_2)
#define OSTREL_SCREEN_SAMPLES 2
#endif

vec4 screen_get_color(ivec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  vec4 sum = vec4(0.0);
  for (int i = 0; i < OSTREL_SCREEN_SAMPLES; i++)
    sum += texelFetch(screen, position, i);
  return sum / float(OSTREL_SCREEN_SAMPLES);
#else
  return texture2D(screen, (vec2(position) + vec2(0.5)) / ostrel_screen_size());
#endif
}

#ifdef DEPTH
float screen_get_depth(ivec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  float sum = 0.0;
  for (int i = 0; i < OSTREL_SCREEN_SAMPLES; i++)
    sum += texelFetch(screen_depth, position, i).r;
  return sum / float(OSTREL_SCREEN_SAMPLES);
#else
  return texture2D(screen_depth, (vec2(position) + vec2(0.5)) / ostrel_screen_size()).r;
#endif
}

float screen_get_depth_fast(ivec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  return texelFetch(screen_depth, position, 0).r;
#else
  return texture2D(screen_depth, (vec2(position) + vec2(0.5)) / ostrel_screen_size()).r;
#endif
}
#endif

vec2 screenf_position() { return screenf_01_position * ostrel_screen_size(); }
float screenf_x() { return screenf_01_position.s * float(screen_width); }
float screenf_y() { return screenf_01_position.t * float(screen_height); }

vec4 screenf_get_color(vec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  return screen_get_color(ivec2(position));
#else
  return texture2D(screen, position / ostrel_screen_size());
#endif
}

vec4 screenf_get_original_color()
{
#ifdef OSTREL_SCREEN_SAMPLES
  return screen_get_color(screen_position());
#else
  return texture2D(screen, screenf_01_position);
#endif
}

vec4 screenf_01_get_color(vec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  return screen_get_color(ivec2(position * ostrel_screen_size()));
#else
  return texture2D(screen, position);
#endif
}

#ifdef DEPTH
float screenf_get_depth(vec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  return screen_get_depth(ivec2(position));
#else
  return texture2D(screen_depth, position / ostrel_screen_size()).r;
#endif
}

float screenf_get_depth_fast(vec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  return screen_get_depth_fast(ivec2(position));
#else
  return texture2D(screen_depth, position / ostrel_screen_size()).r;
#endif
}

float screenf_get_original_depth()
{
#ifdef OSTREL_SCREEN_SAMPLES
  return screen_get_depth(screen_position());
#else
  return texture2D(screen_depth, screenf_01_position).r;
#endif
}

float screenf_01_get_depth(vec2 position)
{
#ifdef OSTREL_SCREEN_SAMPLES
  return screen_get_depth(ivec2(position * ostrel_screen_size()));
#else
  return texture2D(screen_depth, position).r;
#endif
}
#endif
)";

// These are the counts the GLSL library has a MULTI_SAMPLING_n branch for, plus 1, which takes the
// plain sampler2D path.
bool KnownSampleCount(uint32_t samples) {
  return samples == 1 || samples == 2 || samples == 4 || samples == 8 || samples == 16;
}

// The screen quad: per vertex a position (vec2) and a texture coordinate (vec2).
const float QuadData[16] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, 1, 0, 1};

}  // namespace

std::string ScreenEffectVertexCode() { return VertexCode; }

// The one source of the sample count for both the textures and the library code, which must agree
// on sampler2D or sampler2DMS. An unusable count falls to 1, not to a smaller multisample count: 8
// samples with a depth limit of 4 gives 1.
uint32_t ScreenEffectSamples() {
  if (!GLFeatures || !GLFeatures->FramebufferMultiSampling) return 1;
  const uint32_t samples = GLFeatures->MultiSamplingSamples;
  if (samples <= 1 || !KnownSampleCount(samples)) return 1;
  // Colour and depth textures are created with the same count, so it has to fit both limits, even
  // when no effect reads depth.
  const int32_t maxColor = glGetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES);
  const int32_t maxDepth = glGetInteger(GL_MAX_DEPTH_TEXTURE_SAMPLES);
  if (static_cast<int64_t>(samples) > maxColor || static_cast<int64_t>(samples) > maxDepth) return 1;
  return samples;
}

std::string ScreenEffectLibraryCode(bool depth) {
  std::string result;
  if (GLFeatures && GLFeatures->FramebufferMultiSampling && !KnownSampleCount(GLFeatures->MultiSamplingSamples))
    LogWarning("Screen Effects",
               Format("Our GLSL library for screen effects is not prepared for your number of samples "
                      "(anti-aliasing): %d. This may indicate that your GPU is very new or very unusual. Please "
                      "report this, attaching the output of the OpenGL information. Screen effects read the "
                      "content without anti-aliasing.",
                      GLFeatures->MultiSamplingSamples));
  const uint32_t samples = ScreenEffectSamples();
  // texelFetch of a multisample texture needs GLSL 1.30, which must be the first line.
  if (samples > 1) result += "#version 130\n";
  // The defines go before the library, whose #ifdef lines read them. For 4 samples with depth the
  // text starts with #version 130, then DEPTH, MULTI_SAMPLING and MULTI_SAMPLING_4.
  if (depth) result += "#define DEPTH\n";
  if (samples > 1) result += "#define MULTI_SAMPLING\n#define MULTI_SAMPLING_" + std::to_string(samples) + "\n";
  result += LibraryCode;
  return result;
}

// ---------------------------------------------------------------------------------------------
// TGLSLScreenEffect

TGLSLScreenEffect::TGLSLScreenEffect() { UniformMissing = TUniformMissing::umIgnore; }

// Builds both shaders from text and then links through the base class. The effect's code and
// NeedsDepth must be set before this: without NeedsDepth the library has no depth functions, and
// an effect calling one does not compile.
void TGLSLScreenEffect::Link() {
  if (FScreenEffectShader.empty())
    throw Exception("TGLSLScreenEffect shader not assigned by AttachScreenEffectShader method");
  const std::string vertex = ScreenEffectVertexCode();
  const std::string fragment = ScreenEffectLibraryCode(NeedsDepth) + FScreenEffectShader;
  if (LogGeneratedShaders) {
    LogMultiline("Screen Effect Vertex Shader", vertex);
    LogMultiline("Screen Effect Fragment Shader", fragment);
  }
  AttachVertexShader(vertex);
  AttachFragmentShader(fragment);
  TGLSLProgram::Link();
}

// The base effect has no textures of its own, so it leaves the unit count as it came. RenderEffect
// calls this with the program enabled.
bool TGLSLScreenEffect::SetupUniforms(int32_t& boundTextureUnits) {
  (void)boundTextureUnits;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TOstrelScreenEffects

TOstrelScreenEffects::TOstrelScreenEffects(TComponent* owner)
    : TOstrelUserInterface(owner), FScreenTextureTarget(GL_TEXTURE_2D) {}

// The texture ids and the quad buffer are given back in GLContextClose, not here.
TOstrelScreenEffects::~TOstrelScreenEffects() = default;

// Hook for descendants: what it draws goes into the effects' texture when effects are active, else
// to the current target.
void TOstrelScreenEffects::RenderContent() {}

TGLSLProgram* TOstrelScreenEffects::InternalExtraGetScreenEffects(int32_t index) {
  (void)index;
  throw EInternalError(
      "Override InternalExtraGetScreenEffects if you override InternalExtraScreenEffectsCount. In "
      "TOstrelScreenEffects, InternalExtraScreenEffectsCount returns zero, so InternalExtraGetScreenEffects should "
      "never be called");
}

// With a count of zero, Render leaves the effects inactive and allocates no textures.
int32_t TOstrelScreenEffects::InternalExtraScreenEffectsCount() { return 0; }

bool TOstrelScreenEffects::InternalExtraScreenEffectsNeedDepth() { return false; }

// Resetting FRenderToTexture is enough to make the next PrepareTextures create everything again,
// since it tests for a null one.
void TOstrelScreenEffects::FreeTextures() {
  GLFreeTexture(FScreenTextures[0]);
  GLFreeTexture(FScreenTextures[1]);
  GLFreeTexture(FDepthTexture);
  FRenderToTexture.reset();
}

// Makes one texture of the current target and size, so FScreenTextureTarget, FScreenTextureWidth
// and FScreenTextureHeight must be set before the call.
uint32_t TOstrelScreenEffects::CreateScreenTexture(bool depth, uint32_t samples) {
  uint32_t texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(FScreenTextureTarget, texture);
  const auto w = static_cast<GLsizei>(FScreenTextureWidth), h = static_cast<GLsizei>(FScreenTextureHeight);
  // Multisample textures have no filter or wrap state, and setting it is a GL error. For the
  // others the filter must be set: the default minifying filter expects mipmaps, and with level 0
  // alone the texture would be incomplete.
  if (FScreenTextureTarget != GL_TEXTURE_2D_MULTISAMPLE) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const GLint clamp = GLFeatures->ClampToEdgeMode != 0 ? static_cast<GLint>(GLFeatures->ClampToEdgeMode) : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, clamp);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, clamp);
  }
  GLenum internalFormat = GL_RGB8, format = GL_RGB, type = GL_UNSIGNED_BYTE;
  int64_t bytesPerPixel = 3;
  if (depth) {
    // With stencil bits in use, depth and stencil share one packed texture where that is
    // supported.
    if (GLFeatures->PackedDepthStencil && glGetInteger(GL_STENCIL_BITS) > 3) {
      internalFormat = GL_DEPTH24_STENCIL8;
      format = GL_DEPTH_STENCIL;
      type = GL_UNSIGNED_INT_24_8;
      bytesPerPixel = 4;
    } else {
      internalFormat = GL_DEPTH_COMPONENT;
      format = GL_DEPTH_COMPONENT;
      bytesPerPixel = 4;
    }
  }
  // GL_TRUE asks for fixed sample locations, which must be the same for all textures attached to
  // one framebuffer.
  if (FScreenTextureTarget == GL_TEXTURE_2D_MULTISAMPLE)
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLsizei>(samples), internalFormat, w, h, GL_TRUE);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, format, type, nullptr);
  // The size is computed in 64 bits from the first factor on. 800 x 600 in RGB8 with 4 samples is
  // reported as 480000 * 3 * 4 = 5760000 bytes.
  TextureMemoryProfiler().Allocate(texture, "screen-contents", depth ? "depth" : "RGB8",
                                   static_cast<int64_t>(w) * h * bytesPerPixel * samples, false, w, h, 1);
  glBindTexture(FScreenTextureTarget, 0);
  return texture;
}

// Gets the textures ready and starts rendering into the first one. The textures are kept from
// frame to frame and made again only when one is absent, the size changes or the need for depth
// changes.
void TOstrelScreenEffects::PrepareTextures(const TRectangle& rect) {
  const auto width = static_cast<int32_t>(rect.Width), height = static_cast<int32_t>(rect.Height);
  const bool recreate = FScreenTextures[0] == 0 || FScreenTextures[1] == 0 ||
                        (FDepthTexture != 0) != FScreenEffectsNeedDepth || !FRenderToTexture ||
                        FScreenTextureWidth != width || FScreenTextureHeight != height;
  if (recreate) {
    FreeTextures();
    const uint32_t samples = ScreenEffectSamples();
    // Set before the CreateScreenTexture calls, which read the target and the size from these
    // fields.
    FScreenTextureTarget = samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    FScreenTextureWidth = width;
    FScreenTextureHeight = height;
    FScreenTextures[0] = CreateScreenTexture(false, samples);
    FScreenTextures[1] = CreateScreenTexture(false, samples);
    if (FScreenEffectsNeedDepth) FDepthTexture = CreateScreenTexture(true, samples);
    FRenderToTexture = std::make_unique<TGLRenderToTexture>(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // The textures, buffer kind, sample count and stencil choice are all set before GLContextOpen,
    // which is called once per created object.
    FRenderToTexture->SetTexture(FScreenTextures[0], FScreenTextureTarget);
    FRenderToTexture->CompleteTextureTarget = FScreenTextureTarget;
    FRenderToTexture->MultiSampling = samples;
    if (FScreenEffectsNeedDepth) {
      FRenderToTexture->Buffer = TRenderToTextureBuffer::rbColorAndDepth;
      FRenderToTexture->DepthTexture = FDepthTexture;
      FRenderToTexture->DepthTextureTarget = FScreenTextureTarget;
    } else {
      FRenderToTexture->Buffer = TRenderToTextureBuffer::rbColor;
    }
    FRenderToTexture->Stencil = glGetInteger(GL_STENCIL_BITS) > 3;
    FRenderToTexture->GLContextOpen();
    LogLine("Screen effects", Format("Created texture for screen effects, with size %d x %d, with depth texture: %s",
                                     width, height, FScreenEffectsNeedDepth ? "True" : "False"));
  }
  RenderContext->SetViewport(rect);
  // The content still uses its window coordinates, and the delta moves them to the texture's
  // corner: a control at (100, 50) gets (-100, -50).
  RenderContext->SetViewportDelta(TVector2Integer(-rect.Left, -rect.Bottom));
  FRenderToTexture->RenderBegin();
  // The attachment may be left from an earlier frame. Each frame swaps the pair once per effect,
  // so after an odd number of effects FScreenTextures[0] is the other texture.
  FRenderToTexture->SetTexture(FScreenTextures[0], FScreenTextureTarget);
}

// Decides on the effects for this frame and draws the content. FScreenEffectsActive and
// FScreenEffectsCount are kept for RenderOverChildren, which relies on the checks made here, such
// as GLFeatures not being null.
void TOstrelScreenEffects::Render() {
  TOstrelUserInterface::Render();
  FScreenEffectsCount = InternalExtraScreenEffectsCount();
  FScreenEffectsActive = FScreenEffectsCount > 0;
  TRectangle rect;
  if (FScreenEffectsActive) {
    // Rounded to whole pixels, as in RenderOverChildren, so that the texture and the final
    // viewport have the same size.
    rect = RenderRect().Round();
    FScreenEffectsActive = GLFeatures && GLFeatures->VertexBufferObjects && GLFeatures->MultiTexturing &&
                           rect.Width > 0 && rect.Height > 0 &&
                           TextureSizeMatches(rect.Width, rect.Height, TTextureSizing::tsAny);
  }
  if (FScreenEffectsActive) {
    FScreenEffectsNeedDepth = InternalExtraScreenEffectsNeedDepth();
    // Without depth textures the whole chain is dropped, including effects that read colour only,
    // and the content is drawn directly.
    if (FScreenEffectsNeedDepth && !GLFeatures->DepthTextures) FScreenEffectsActive = false;
  }
  if (FScreenEffectsActive) PrepareTextures(rect);
  RenderContent();
}

// Draws one full-viewport quad with the effect, into whatever target and viewport the caller has
// set. The source is always FScreenTextures[1], so the caller must swap the pair after filling a
// texture.
void TOstrelScreenEffects::RenderEffect(TGLSLProgram& effect) {
  if (FQuadBuffer == 0) {
    glGenBuffers(1, &FQuadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, FQuadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(QuadData), QuadData, GL_STATIC_DRAW);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, FQuadBuffer);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(FScreenTextureTarget, FScreenTextures[1]);
  // Counts the units already taken, 1 or 2, so that the effect's own textures can follow the
  // screen and depth ones.
  int32_t boundTextureUnits = 1;
  if (FScreenEffectsNeedDepth) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(FScreenTextureTarget, FDepthTexture);
    glActiveTexture(GL_TEXTURE0);
    boundTextureUnits = 2;
  }
  effect.Enable();
  effect.SetUniformInt("screen", 0);
  if (FScreenEffectsNeedDepth) effect.SetUniformInt("screen_depth", 1);
  effect.SetUniformInt("screen_width", FScreenTextureWidth);
  effect.SetUniformInt("screen_height", FScreenTextureHeight);
  // The two program classes have separate SetupUniforms methods, hence the casts; a program of
  // another class gets only the uniforms set above.
  if (auto* screenEffect = dynamic_cast<TGLSLScreenEffect*>(&effect)) screenEffect->SetupUniforms(boundTextureUnits);
  else if (auto* nodeEffect = dynamic_cast<TX3DGLSLProgram*>(&effect)) nodeEffect->SetupUniforms(boundTextureUnits);
  TGLSLAttribute vertex = effect.FindAttribute("vertex");
  TGLSLAttribute texCoord = effect.FindAttribute("tex_coord");
  // The stride is 4 floats, 16 bytes: the position is at offset 0 and the texture coordinate at 8,
  // as laid out in QuadData.
  vertex.EnableArrayVec2(16, 0);
  texCoord.EnableArrayVec2(16, 8);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  vertex.DisableArray();
  texCoord.DisableArray();
  // Unbound so that later drawing code does not take its array pointers as offsets into the quad
  // buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Runs after the children are drawn, so the effects cover them as well. It closes the redirection
// started in PrepareTextures and then runs the passes.
void TOstrelScreenEffects::RenderOverChildren() {
  TOstrelUserInterface::RenderOverChildren();
  if (!FScreenEffectsActive) return;
  const TRectangle rect = RenderRect().Round();
  FRenderToTexture->RenderEnd();
  // The content is now in FScreenTextures[1], where RenderEffect reads it, and the other texture
  // is free to be the next target.
  std::swap(FScreenTextures[0], FScreenTextures[1]);

  const bool fixedFunction = GLFeatures->EnableFixedFunction;
  const bool multisample = FScreenTextureTarget == GL_TEXTURE_2D_MULTISAMPLE;
  if (fixedFunction) {
    // Saves the enable flags changed below, the depth test and the texture targets of both units
    // among them; glPopAttrib at the end restores them.
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
    // GL_TEXTURE_2D_MULTISAMPLE is not a target that glEnable accepts, so it is left out here and
    // in the matching glDisable calls.
    if (!multisample) glEnable(FScreenTextureTarget);
    if (FScreenEffectsNeedDepth) {
      glActiveTexture(GL_TEXTURE1);
      glDisable(GL_TEXTURE_2D);
      if (!multisample) glEnable(FScreenTextureTarget);
      glActiveTexture(GL_TEXTURE0);
    }
  }
  // The quads cover the target whatever the content left in the depth buffer.
  const bool depthTest = glIsEnabled(GL_DEPTH_TEST), blend = glIsEnabled(GL_BLEND);
  const bool cullFace = RenderContext->CullFace();
  // With the depth test off GL writes no depth either, so the quads leave the content's depth
  // values for later effects to read.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  // Culling is changed through RenderContext, not by a direct GL call, so that its record matches
  // the GL state.
  RenderContext->SetCullFace(false);
  SetOrthoProjection(TFloatRectangle{0, 0, static_cast<float>(rect.Width), static_cast<float>(rect.Height)}, -1, 1);

  RenderContext->SetViewportDelta(TVector2Integer(0, 0));
  // The passes between textures fill the texture from its corner, without the control's position
  // on the screen.
  RenderContext->SetViewport(TRectangle{0, 0, rect.Width, rect.Height});
  // All effects but the last go to a texture. With three effects and textures A and B, the content
  // is in A, the first effect reads A and writes B, the second reads B and writes A, and the third
  // reads A and draws outside this loop. A single effect skips the loop.
  for (int32_t i = 0; i + 1 < FScreenEffectsCount; ++i) {
    FRenderToTexture->RenderBegin();
    FRenderToTexture->SetTexture(FScreenTextures[0], FScreenTextureTarget);
    RenderEffect(*InternalExtraGetScreenEffects(i));
    FRenderToTexture->RenderEnd();
    std::swap(FScreenTextures[0], FScreenTextures[1]);
  }
  RenderContext->SetViewportDelta(TVector2Integer(0, 0));
  // The last pass goes to the original target, so the viewport is again the control's own
  // rectangle.
  RenderContext->SetViewport(rect);
  // The index is valid because effects are active only with a count of at least 1.
  RenderEffect(*InternalExtraGetScreenEffects(FScreenEffectsCount - 1));
  TGLSLProgram::UseProgram(nullptr);
  // The context's record of the current program is cleared along with GL's, so that the next shape
  // does not take the effect's program as still in use.
  RenderContext->SetCurrentProgram(nullptr);
  RenderContext->SetCullFace(cullFace);
  // With the fixed-function pipeline the test was already off when its state was read, so this
  // does nothing and glPopAttrib brings it back.
  if (depthTest) glEnable(GL_DEPTH_TEST);
  if (blend) glEnable(GL_BLEND);

  if (fixedFunction) {
    if (FScreenEffectsNeedDepth) {
      glActiveTexture(GL_TEXTURE1);
      if (!multisample) glDisable(FScreenTextureTarget);
    }
    glActiveTexture(GL_TEXTURE0);
    if (!multisample) glDisable(FScreenTextureTarget);
    glPopAttrib();
  }
}

// Gives back all GL objects while the context still exists. If a context opens again, the textures
// and the quad buffer are made on the first frame that needs them.
void TOstrelScreenEffects::GLContextClose() {
  FreeTextures();
  FScreenTextureTarget = GL_TEXTURE_2D;
  if (FQuadBuffer != 0) {
    glDeleteBuffers(1, &FQuadBuffer);
    // Zero is what RenderEffect tests to create the buffer again.
    FQuadBuffer = 0;
  }
  TOstrelUserInterface::GLContextClose();
}

}  // namespace ostrel
