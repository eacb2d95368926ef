// The cached OpenGL state of one drawing surface: clear colour, line width, point size, depth
// range, face culling and winding, colour and depth write masks, viewport (with an offset),
// projection matrix and the current GLSL program, so that a setter calls OpenGL only when the
// value really changes; the drawing state that the 2D draws keep from one draw to the next
// (TDrawState); and the stack of scissor rectangles of user-interface clipping, which always
// clip to their intersection. The cache describes the OpenGL state only when every change goes
// through it. RenderContext is the context of the surface whose OpenGL context is current; all
// drawing goes through it. Main thread only.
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
// None, 2D, cube map or 3D (defined with the texture utilities in glutils/OstrelGLUtils.h).
enum class TEnableTextureTarget;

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

// The OpenGL state that drawing keeps from one draw to the next instead of restoring it after
// each draw: blending with its factors and constant colour, the bound array and element-array
// buffers, which generic vertex-attribute arrays are enabled and where they point, and, for
// the fixed-function pipeline, the vertex and texture-coordinate client arrays with their
// pointers, the alpha test and the enabled texture target.
//
// A setter calls OpenGL only when the value differs from the one the state knows. Values are
// unknown (and so always set) at first and after Forget; and only one draw state at a time
// knows anything: the one that set OpenGL state last. Another draw state (of another surface
// or with no render context) that sets state forgets everything first, so states never rely
// on values another one changed. A draw asks for every value it depends on, so whatever an
// earlier draw left behind never leaks into it.
//
// Code that changes this state with OpenGL calls of its own calls ResetDrawState (of the
// render context) afterwards; code that expects OpenGL's defaults calls it first. The engine's
// own utilities (GLBlendFunction, GLSetEnabled, GLEnableTexture, GLFreeBuffer, the attribute
// arrays of TGLSLAttribute) keep it truthful themselves.
class TDrawState {
public:
  TDrawState() = default;
  ~TDrawState();
  TDrawState(const TDrawState&) = delete;
  TDrawState& operator=(const TDrawState&) = delete;

  // GL_BLEND on or off.
  void SetBlending(bool enabled);
  // glBlendFunc with OpenGL factors.
  void SetBlendFunction(uint32_t source, uint32_t destination);
  // glBlendColor.
  void SetBlendColor(const TOstrelColor& color);
  // GL_ALPHA_TEST on (with glAlphaFunc(GL_GREATER, 0.5)) or off. It applies to GLSL programs
  // too (in the compatibility profile the engine's contexts use), so every draw asks for it.
  void SetAlphaTest(bool enabled);
  // With the fixed-function pipeline, exactly `target` enabled among the 2D, cube-map and 3D
  // texture targets (GLEnableTexture); false when the target is not supported.
  bool SetTextureTarget(TEnableTextureTarget target);

  void BindArrayBuffer(uint32_t buffer);
  void BindElementArrayBuffer(uint32_t buffer);

  // Exactly the generic vertex-attribute arrays of `locations` enabled (bit n: location n).
  void SetVertexAttribArrays(uint32_t locations);
  // Points generic attribute `location` at `offset` into `buffer` (bound first when the
  // pointer must be set), or at the client address `offset` when `buffer` is 0.
  void VertexAttribPointer(uint32_t location, uint32_t buffer, int32_t size, uint32_t type,
                           bool normalized, int32_t stride, uintptr_t offset);

  // Fixed-function client arrays.
  static constexpr uint32_t caVertex = 1, caTexCoord = 2;
  // Exactly the client arrays of `arrays` enabled (caVertex, caTexCoord).
  void SetClientArrays(uint32_t arrays);
  // glVertexPointer / glTexCoordPointer into `buffer` (0: a client address), as above.
  void VertexPointer(uint32_t buffer, int32_t size, uint32_t type, int32_t stride, uintptr_t offset);
  void TexCoordPointer(uint32_t buffer, int32_t size, uint32_t type, int32_t stride, uintptr_t offset);

  // Makes this the state that knows OpenGL's state: false when another one knew it (this one
  // has then forgotten everything). For caches kept beside it (the render context's program).
  bool Claim();
  // Every value becomes unknown.
  void Forget();
  // OpenGL's defaults for what was kept: blending, the alpha test, every generic and client
  // array and the fixed-function texture targets off, no array or element-array buffer bound;
  // the blending factors, the blend colour and the array pointers become unknown.
  void Reset();

  // One value became unknown (other code changed it).
  void ForgetBlending();
  void ForgetBlendFunction();
  void ForgetAlphaTest();
  void ForgetTextureTarget();
  void ForgetVertexAttribArray(uint32_t location);

private:
  static constexpr uint32_t Unknown = 0xFFFFFFFFu;
  static constexpr uint32_t MaxCachedAttribs = 32;
  struct TPointer {
    bool Known = false;
    uint32_t Buffer = 0;
    int32_t Size = 0;
    uint32_t Type = 0;
    bool Normalized = false;
    int32_t Stride = 0;
    uintptr_t Offset = 0;
    bool Same(uint32_t buffer, int32_t size, uint32_t type, bool normalized, int32_t stride,
              uintptr_t offset) const {
      return Known && Buffer == buffer && Size == size && Type == type && Normalized == normalized &&
             Stride == stride && Offset == offset;
    }
    void Set(uint32_t buffer, int32_t size, uint32_t type, bool normalized, int32_t stride, uintptr_t offset) {
      *this = TPointer{true, buffer, size, type, normalized, stride, offset};
    }
  };
  // Makes this the state that knows OpenGL's state, forgetting everything when another one was.
  void Own() {
    if (Owner != this) TakeOver();
  }
  void TakeOver();
  // glEnable / glDisable, glBindBuffer when the known value differs.
  static void SetCapability(int8_t& known, uint32_t capability, bool enabled);
  static void BindBuffer(uint32_t& known, uint32_t target, uint32_t buffer);
  void SetClientArray(uint32_t array, uint32_t glArray, bool enabled);
  // glVertexPointer (caVertex) or glTexCoordPointer (caTexCoord) when it differs.
  void ClientPointer(uint32_t array, uint32_t buffer, int32_t size, uint32_t type, int32_t stride,
                     uintptr_t offset);

  friend void ForgetDrawStates();
  friend TDrawState* KnowingDrawState();
  static TDrawState* Owner;

  int8_t FBlending = -1, FAlphaTest = -1;  // -1 unknown, 0 off, 1 on
  bool FAlphaFunctionKnown = false;
  uint32_t FBlendSource = Unknown, FBlendDestination = Unknown;
  bool FBlendColorKnown = false;
  TOstrelColor FBlendColor{0, 0, 0, 0};
  int32_t FTextureTarget = -1;  // a TEnableTextureTarget, -1 unknown
  uint32_t FArrayBuffer = Unknown, FElementArrayBuffer = Unknown;
  // Locations below FAttribCount whose enabling is known, and which of them are enabled.
  uint32_t FAttribKnown = 0, FAttribEnabled = 0;
  uint32_t FAttribCount = 0;
  TPointer FAttribPointers[MaxCachedAttribs];
  uint32_t FClientKnown = 0, FClientEnabled = 0;
  TPointer FVertexPointer, FTexCoordPointer;
};

// Every draw state forgets what it knows (a context opened or closed, a buffer was freed).
void ForgetDrawStates();
// The draw state that knows OpenGL's state, or null.
TDrawState* KnowingDrawState();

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
  // Makes `value` current at the OpenGL level when it differs (null: no program). The program
  // follows the draw state's rule: after another draw state set OpenGL state, it is set again.
  void SetCurrentProgram(TGLSLProgram* value);

  // Forgets `program` when it is the current one; when this is RenderContext, programs are
  // switched off at the OpenGL level too.
  void ForgetProgram(TGLSLProgram* program);

  // The drawing state kept between draws of this surface.
  TDrawState& DrawState() { return FDrawState; }
  // After (or before) code that sets blending, buffers, vertex arrays, the alpha test, the
  // fixed-function texture targets or the program with its own OpenGL calls:
  // TDrawState::Reset, and no program current (at the OpenGL level too).
  void ResetDrawState();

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
  bool FCurrentProgramKnown = true;
  std::vector<TScissor*> FScissorList;
  TRectangle FCombinedScissor;
  TDrawState FDrawState;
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
// RenderContext's draw state, or, without a render context, one of this module's.
TDrawState& CurrentDrawState();
// A program is being freed: every render context whose current program it is forgets it
// (the current one switches programs off at the OpenGL level).
void ForgetProgram(TGLSLProgram* program);
}  // namespace internal_gl

}  // namespace ostrel
