// The base of controls whose content may be post-processed by screen effects. The content
// hook (RenderContent) draws the control's content; when a descendant offers effects
// (InternalExtraScreenEffectsCount > 0) and the context can, the content is drawn into an
// off-screen colour texture (and a depth texture when an effect reads depth) of the control's
// size, then a chain of full-screen fragment programs runs over it, ping-ponging between two
// colour textures, the last program drawing onto the screen. Otherwise the content goes
// straight to the screen. The viewport derives from it.
//
// TGLSLScreenEffect is the program of one effect: its fragment code (ScreenEffectShader) is
// linked behind a fixed vertex shader and a fragment library (ScreenEffectVertexCode,
// ScreenEffectLibraryCode) that give the effect its screen_* and screenf_* functions.
// Main thread, with the OpenGL context current while rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "glutils/OstrelGLShaders.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

class TGLRenderToTexture;

// The vertex shader of every screen effect: attributes `vertex` (clip coordinates) and
// `tex_coord`, passed on as the varying `screenf_01_position`.
std::string ScreenEffectVertexCode();
// The fragment library put before an effect's code: "#define DEPTH" when `depth`, the
// multisampling defines for ScreenEffectSamples, then the library text. A context whose
// sample count is not 1, 2, 4, 8 or 16 logs the warning (category "Screen Effects") "Our
// GLSL library for screen effects is not prepared for your number of samples
// (anti-aliasing): N. ..." and the library reads plain textures.
std::string ScreenEffectLibraryCode(bool depth);
// The sample count of the screen-effect textures in the current context: the context's
// count when it is above 1, the context has multisample textures, the count is one the
// library knows (2, 4, 8, 16) and the implementation can make textures of that many samples
// (GL_MAX_COLOR_TEXTURE_SAMPLES and GL_MAX_DEPTH_TEXTURE_SAMPLES); 1 otherwise, so that an
// unusual or too large request falls back to plain textures.
uint32_t ScreenEffectSamples();

// The program of one screen effect. Missing uniforms are ignored.
class TGLSLScreenEffect : public TGLSLProgram {
  OSTREL_CLASS(TGLSLScreenEffect, TGLSLProgram)
public:
  TGLSLScreenEffect();

  // The effect's own fragment code.
  const std::string& ScreenEffectShader() const { return FScreenEffectShader; }
  void AttachScreenEffectShader(std::string code) { FScreenEffectShader = std::move(code); }
  // The effect reads the depth texture (screen_depth).
  bool NeedsDepth = false;

  // Raises Exception "TGLSLScreenEffect shader not assigned by AttachScreenEffectShader
  // method" without code; attaches ScreenEffectVertexCode and ScreenEffectLibraryCode
  // (NeedsDepth) + the effect's code, logs both with LogGeneratedShaders ("Screen Effect
  // Vertex Shader", "Screen Effect Fragment Shader"), then links.
  void Link() override;
  // Called after the screen uniforms are set, with the number of texture units bound (1,
  // or 2 with depth); a descendant sets its own uniforms here. True here.
  virtual bool SetupUniforms(int32_t& boundTextureUnits);

private:
  std::string FScreenEffectShader;
};

class TOstrelScreenEffects : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelScreenEffects, TOstrelUserInterface)
public:
  explicit TOstrelScreenEffects(TComponent* owner);
  ~TOstrelScreenEffects() override;

  // The inherited render; decides whether effects are active this frame (and prepares their
  // textures, binding the off-screen target); then RenderContent.
  void Render() override;
  // After the children: with active effects, the chain over the content.
  void RenderOverChildren() override;
  // Frees the textures, the off-screen target and the quad buffer.
  void GLContextClose() override;

  // The control's content; nothing here.
  virtual void RenderContent();
  // The effects a descendant adds to its own list: their count (0 here), whether one reads
  // the depth (false here) and the effect of an index. Raises EInternalError "Override
  // InternalExtraGetScreenEffects if you override InternalExtraScreenEffectsCount. In
  // TOstrelScreenEffects, InternalExtraScreenEffectsCount returns zero, so
  // InternalExtraGetScreenEffects should never be called" here.
  virtual TGLSLProgram* InternalExtraGetScreenEffects(int32_t index);
  virtual int32_t InternalExtraScreenEffectsCount();
  virtual bool InternalExtraScreenEffectsNeedDepth();

  // This frame's decision: effects process the content.
  bool ScreenEffectsActive() const { return FScreenEffectsActive; }
  int32_t ScreenEffectsCountThisFrame() const { return FScreenEffectsCount; }
  bool ScreenEffectsNeedDepthThisFrame() const { return FScreenEffectsNeedDepth; }
  // The textures of the current context (0 = none) and their target and size.
  uint32_t ScreenTexture(int index) const { return FScreenTextures[index & 1]; }
  uint32_t DepthTexture() const { return FDepthTexture; }
  uint32_t ScreenTextureTarget() const { return FScreenTextureTarget; }
  int32_t ScreenTextureWidth() const { return FScreenTextureWidth; }
  int32_t ScreenTextureHeight() const { return FScreenTextureHeight; }

private:
  void PrepareTextures(const TRectangle& rect);
  void FreeTextures();
  uint32_t CreateScreenTexture(bool depth, uint32_t samples);
  void RenderEffect(TGLSLProgram& effect);

  uint32_t FScreenTextures[2] = {0, 0};
  uint32_t FDepthTexture = 0;
  uint32_t FScreenTextureTarget;
  std::unique_ptr<TGLRenderToTexture> FRenderToTexture;
  int32_t FScreenTextureWidth = 0, FScreenTextureHeight = 0;
  int32_t FScreenEffectsCount = 0;
  bool FScreenEffectsNeedDepth = false;
  bool FScreenEffectsActive = false;
  uint32_t FQuadBuffer = 0;
};

}  // namespace ostrel
