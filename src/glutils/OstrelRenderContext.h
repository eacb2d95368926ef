// The cached OpenGL state of one drawing surface: clear colour, line width, point size, depth
// range, face culling and winding, colour and depth write masks, viewport (with an offset),
// projection matrix and the current GLSL program, so that a setter calls OpenGL only when the
// value really changes; and the stack of scissor rectangles of user-interface clipping, which
// always clip to their intersection. The cache describes the OpenGL state only when every
// change goes through it. RenderContext is the context of the surface whose OpenGL context is
// current; all drawing goes through it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelVectors.h"

namespace ostrel {

class TGLSLProgram;
class TRenderContext;

enum class TClearBuffer { cbColor, cbDepth, cbStencil };
using TClearBuffers = TEnumSet<TClearBuffer>;

// drFull 0 .. 1, drNear 0 .. 0.1, drFar 0.1 .. 1.
enum class TDepthRange { drFull, drNear, drFar };

// Colour write mask: bit 0 red, 1 green, 2 blue, 3 alpha.
using TColorChannels = uint8_t;
inline constexpr TColorChannels AllColorChannels = 0x0F;

// A clipping rectangle. While enabled it belongs to the scissor list of the context that was
// current when it was enabled, and the scissor test of that context uses the intersection of
// all enabled scissors. Rect is a plain field: to move an enabled scissor, disable it, change
// Rect and enable it again. Freeing an enabled scissor disables it.
class TScissor : public TObject {
  OSTREL_CLASS(TScissor, TObject)
public:
  TScissor() = default;
  ~TScissor() override;

  bool Enabled() const { return FEnabled; }
  // Adds to (removes from) the scissor list of RenderContext and updates the scissor test.
  void SetEnabled(bool value);
  TRectangle Rect;

private:
  friend class TRenderContext;
  bool FEnabled = false;
  TRenderContext* FContext = nullptr;
};

class TRenderContext : public TObject {
  OSTREL_CLASS(TRenderContext, TObject)
public:
  TRenderContext();
  // Frees the own scissor; the scissors still listed lose their context and become disabled.
  ~TRenderContext() override;

  // Every setter and Clear first checks that this is RenderContext and logs the warning
  // (category "RenderContext") when it is not; the change is made anyway.

  // glClearColor when cbColor is in `buffers` and the colour differs from the last one; then
  // glClear of the chosen buffers (none: no call).
  void Clear(TClearBuffers buffers, const TOstrelColor& clearColor);
  TOstrelColor ClearColor() const { return FClearColor; }

  float LineWidth() const { return FLineWidth; }
  void SetLineWidth(float value);
  float PointSize() const { return FPointSize; }
  void SetPointSize(float value);

  // Enables the context's own scissor with `rect` (made on first use) / disables it.
  void ScissorEnable(const TRectangle& rect);
  void ScissorDisable();
  // The context's own scissor; null until ScissorEnable.
  TScissor* Scissor() const { return FScissor.get(); }

  // Stored without comparison; with the fixed-function pipeline also loaded as the
  // projection matrix (the matrix mode is left at the modelview).
  const TMatrix4& ProjectionMatrix() const { return FProjectionMatrix; }
  void SetProjectionMatrix(const TMatrix4& value);

  TDepthRange DepthRange() const { return FDepthRange; }
  void SetDepthRange(TDepthRange value);
  bool CullFace() const { return FCullFace; }
  void SetCullFace(bool value);
  bool FrontFaceCcw() const { return FFrontFaceCcw; }
  void SetFrontFaceCcw(bool value);
  TColorChannels ColorMask() const { return FColorMask; }
  void SetColorMask(TColorChannels value);
  bool DepthBufferUpdate() const { return FDepthBufferUpdate; }
  void SetDepthBufferUpdate(bool value);

  // glViewport(Left + ViewportDelta.X, Bottom + ViewportDelta.Y, Width, Height) when the
  // rectangle changes (all empty rectangles are equal). A size above the maximum the context
  // allows is set anyway, with one warning per context.
  const TRectangle& Viewport() const { return FViewport; }
  void SetViewport(const TRectangle& value);
  const TVector2Integer& ViewportDelta() const { return FViewportDelta; }
  void SetViewportDelta(const TVector2Integer& value);

  // True when a scissor is enabled; `rect` is then the intersection of all enabled ones
  // (empty when they do not overlap).
  bool FinalScissor(TRectangle& rect) const;

  TGLSLProgram* CurrentProgram() const { return FCurrentProgram; }
  // Makes `value` current at the OpenGL level when it differs (null: no program).
  void SetCurrentProgram(TGLSLProgram* value);

  // Forgets `program` when it is the current one; when this is RenderContext, programs are
  // switched off at the OpenGL level too.
  void ForgetProgram(TGLSLProgram* program);

  // Plain field for the renderer.
  TVector3 GlobalAmbient{0.2f, 0.2f, 0.2f};

private:
  friend class TScissor;
  void CheckCurrent() const;
  void ApplyViewport();
  void AddScissor(TScissor* scissor);
  void RemoveScissor(TScissor* scissor);
  void UpdateScissors();

  TOstrelColor FClearColor{0, 0, 0, 0};
  float FLineWidth = 1.0f;
  float FPointSize = 1.0f;
  std::unique_ptr<TScissor> FScissor;
  TMatrix4 FProjectionMatrix = TMatrix4::Identity();
  TDepthRange FDepthRange = TDepthRange::drFull;
  bool FCullFace = false;
  bool FFrontFaceCcw = true;
  TColorChannels FColorMask = AllColorChannels;
  bool FDepthBufferUpdate = true;
  TRectangle FViewport;
  TVector2Integer FViewportDelta;
  bool FWarningViewportTooLargeDone = false;
  TGLSLProgram* FCurrentProgram = nullptr;
  std::vector<TScissor*> FScissorList;
  TRectangle FCombinedScissor;
};

// The context of the surface whose OpenGL context is current (not owned; its container owns
// it). Null when none.
extern TRenderContext* RenderContext;

// Builds the orthographic projection of `dimensions` (OrthoProjection), sets it as
// RenderContext's projection matrix and returns it.
TMatrix4 SetOrthoProjection(const TFloatRectangle& dimensions, float zNear = -1, float zFar = 1);
// The same with MakePerspectiveMatrixDeg.
TMatrix4 SetPerspectiveProjection(float fovyDegrees, float aspect, float zNear, float zFar);

namespace internal_gl {
// A program is being freed: every render context whose current program it is forgets it
// (the current one switches programs off at the OpenGL level).
void ForgetProgram(TGLSLProgram* program);
}  // namespace internal_gl

}  // namespace ostrel
