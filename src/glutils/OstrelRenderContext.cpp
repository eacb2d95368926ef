/*
 * Remembers the OpenGL state it has set, so that repeated requests cost no OpenGL call. TDrawState
 * covers blending, alpha test, texture target, buffers and vertex arrays; one instance at a time
 * is the Owner whose memory can be trusted to match, and a change of owner discards what the new
 * one remembered. TRenderContext adds viewport, scissors, projection, masks and the current
 * program, and its setters expect the context to be the current one. Code that changes the same
 * state directly must call the matching Forget method, or a later setter may skip a call that is
 * needed.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelRenderContext.h"

#include <algorithm>
#include <bit>

#include "base/OstrelLog.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelProjection.h"

namespace ostrel {

TRenderContext* RenderContext = nullptr;

namespace {

// Every living context, so a freed program can be forgotten by all of them.
std::vector<TRenderContext*>& LiveContexts() {
  // A local static is built on first use, so a context created during static initialisation can
  // already register here.
  static std::vector<TRenderContext*> contexts;
  return contexts;
}

bool FixedFunction() { return GLFeatures && GLFeatures->EnableFixedFunction; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDrawState

TDrawState* TDrawState::Owner = nullptr;

namespace {

// Without GLFeatures the answer is true here but false in FixedFunction, so the two are not
// interchangeable.
bool FixedFunctionInUse() { return !GLFeatures || GLFeatures->EnableFixedFunction; }
bool ArbShaders() { return GLFeatures && GLFeatures->ShadersSupport == TGLSupport::gsExtension; }

}  // namespace

TDrawState::~TDrawState() {
  // Otherwise a new instance at the same address would pass for the owner and keep values it never
  // set.
  if (Owner == this) Owner = nullptr;
}

void TDrawState::TakeOver() {
  Owner = this;
  Forget();
}

// False tells the caller that the remembered values have just been dropped; SetCurrentProgram uses
// this to distrust its remembered program too.
bool TDrawState::Claim() {
  if (Owner == this) return true;
  TakeOver();
  return false;
}

// Nothing is cleared at once: with no owner, the next Claim of any instance fails its comparison
// and forgets everything then.
void ForgetDrawStates() { TDrawState::Owner = nullptr; }
TDrawState* KnowingDrawState() { return TDrawState::Owner; }

void TDrawState::Forget() {
  // What the context cannot have at all (buffer objects, generic attributes) is known to be
  // off, so no call is made for it. The features say what the context has even where a
  // feature flag is switched off for other reasons.
  const bool buffers = GLFeatures && (GLFeatures->VertexBufferObjects || GLFeatures->Version_1_5);
  const bool attribs =
      GLFeatures && (GLFeatures->ShadersSupport != TGLSupport::gsNone || GLFeatures->Version_2_0);
  // -1 equals neither 0 nor 1, so the next setter finds a difference and makes its call whichever
  // value it is given.
  FBlending = -1;
  FBlendSource = FBlendDestination = Unknown;
  FBlendColorKnown = false;
  FAlphaTest = -1;
  FAlphaFunctionKnown = false;
  FTextureTarget = -1;
  FArrayBuffer = FElementArrayBuffer = buffers ? Unknown : 0;
  FAttribCount = 0;
  if (attribs) {
    // Starting from 0 means that a query which writes nothing leaves no attribute cached, and the
    // clamp keeps the count within the FAttribPointers array.
    GLint count = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &count);
    FAttribCount = static_cast<uint32_t>(std::clamp<GLint>(count, 0, MaxCachedAttribs));
  }
  // An enabled bit means something only where the known bit is set.
  FAttribKnown = FAttribEnabled = 0;
  for (TPointer& p : FAttribPointers) p.Known = false;
  FClientKnown = FClientEnabled = 0;
  FVertexPointer.Known = FTexCoordPointer.Known = false;
}

void TDrawState::Reset() {
  Own();
  // Forgetting first makes the setters below issue their calls even where the remembered value
  // already matches. Buffers and attributes that the context lacks stay known as off, so nothing
  // is called for them.
  Forget();
  SetBlending(false);
  SetAlphaTest(false);
  SetTextureTarget(TEnableTextureTarget::etNone);
  SetVertexAttribArrays(0);
  SetClientArrays(0);
  BindArrayBuffer(0);
  BindElementArrayBuffer(0);
}

void TDrawState::SetCapability(int8_t& known, uint32_t capability, bool enabled) {
  const int8_t value = enabled ? 1 : 0;
  if (known == value) return;
  known = value;
  if (enabled) glEnable(capability);
  else glDisable(capability);
}

void TDrawState::BindBuffer(uint32_t& known, uint32_t target, uint32_t buffer) {
  if (known == buffer) return;
  known = buffer;
  glBindBuffer(target, buffer);
}

void TDrawState::SetBlending(bool enabled) {
  Own();
  SetCapability(FBlending, GL_BLEND, enabled);
}

void TDrawState::SetBlendFunction(uint32_t source, uint32_t destination) {
  Own();
  if (FBlendSource == source && FBlendDestination == destination) return;
  FBlendSource = source;
  FBlendDestination = destination;
  glBlendFunc(source, destination);
}

void TDrawState::SetBlendColor(const TOstrelColor& color) {
  Own();
  if (FBlendColorKnown && TVector4::PerfectlyEquals(color, FBlendColor)) return;
  FBlendColorKnown = true;
  FBlendColor = color;
  glBlendColor(color.Data[0], color.Data[1], color.Data[2], color.Data[3]);
}

void TDrawState::SetAlphaTest(bool enabled) {
  Own();
  // The comparison function is sent on the first enabling and again after ForgetAlphaTest;
  // disabling does not need it.
  if (enabled && !FAlphaFunctionKnown) {
    glAlphaFunc(GL_GREATER, 0.5f);
    FAlphaFunctionKnown = true;
  }
  SetCapability(FAlphaTest, GL_ALPHA_TEST, enabled);
}

bool TDrawState::SetTextureTarget(TEnableTextureTarget target) {
  // Without the fixed-function pipeline there is no texture target to enable, so the request
  // succeeds and the cache stays as it was.
  if (!FixedFunctionInUse()) return true;
  Own();
  if (FTextureTarget == static_cast<int32_t>(target)) {
    if (target == TEnableTextureTarget::etCubeMap) return GLFeatures->CubeMapSupport != TGLSupport::gsNone;
    if (target == TEnableTextureTarget::et3D) return GLFeatures->Texture3DSupport != TGLSupport::gsNone;
    return true;
  }
  // GLEnableTexture makes the target unknown; it is known again afterwards.
  const bool result = GLEnableTexture(target);
  FTextureTarget = static_cast<int32_t>(target);
  return result;
}

void TDrawState::BindArrayBuffer(uint32_t buffer) {
  Own();
  BindBuffer(FArrayBuffer, GL_ARRAY_BUFFER, buffer);
}

void TDrawState::BindElementArrayBuffer(uint32_t buffer) {
  Own();
  BindBuffer(FElementArrayBuffer, GL_ELEMENT_ARRAY_BUFFER, buffer);
}

void TDrawState::SetVertexAttribArrays(uint32_t locations) {
  Own();
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. A count of 16 gives
  // 0xFFFF, and requested locations beyond the count are dropped without notice.
  const uint32_t all = FAttribCount >= 32 ? 0xFFFFFFFFu : (1u << FAttribCount) - 1;
  locations &= all;
  // A location needs a call when its state is unknown or differs from the request. With all known,
  // 0011 enabled and 0110 wanted, change is 0101: location 0 is disabled, 2 is enabled and 1 is
  // left alone.
  uint32_t change = (~FAttribKnown | (FAttribEnabled ^ locations)) & all;
  if (change == 0) return;
  const bool arb = ArbShaders();
  FAttribKnown = all;
  FAttribEnabled = locations;
  while (change != 0) {
    const auto location = static_cast<GLuint>(std::countr_zero(change));
    // Clears the lowest set bit, the one just taken, so the loop runs once for each changed
    // location.
    change &= change - 1;
    const bool enable = (locations >> location) & 1;
    if (arb) {
      if (enable) glEnableVertexAttribArrayARB(location);
      else glDisableVertexAttribArrayARB(location);
    } else {
      if (enable) glEnableVertexAttribArray(location);
      else glDisableVertexAttribArray(location);
    }
  }
}

void TDrawState::VertexAttribPointer(uint32_t location, uint32_t buffer, int32_t size, uint32_t type,
                                     bool normalized, int32_t stride, uintptr_t offset) {
  Own();
  // Locations beyond the cached range have no entry, so their pointer is sent on each call.
  TPointer* cached = location < FAttribCount ? &FAttribPointers[location] : nullptr;
  // This return leaves GL_ARRAY_BUFFER as it was, so callers must not count on `buffer` being
  // bound afterwards.
  if (cached && cached->Same(buffer, size, type, normalized, stride, offset)) return;
  // The buffer has to be bound first: OpenGL ties the pointer to whatever GL_ARRAY_BUFFER holds at
  // the call. With buffer 0 the offset is read as a memory address.
  BindArrayBuffer(buffer);
  const void* pointer = reinterpret_cast<const void*>(offset);
  const GLboolean norm = normalized ? GL_TRUE : GL_FALSE;
  if (ArbShaders()) glVertexAttribPointerARB(location, size, type, norm, stride, pointer);
  else glVertexAttribPointer(location, size, type, norm, stride, pointer);
  if (cached) cached->Set(buffer, size, type, normalized, stride, offset);
}

void TDrawState::SetClientArray(uint32_t array, uint32_t glArray, bool enabled) {
  if ((FClientKnown & array) && ((FClientEnabled & array) != 0) == enabled) return;
  FClientKnown |= array;
  if (enabled) {
    FClientEnabled |= array;
    glEnableClientState(glArray);
  } else {
    FClientEnabled &= ~array;
    glDisableClientState(glArray);
  }
}

void TDrawState::SetClientArrays(uint32_t arrays) {
  Own();
  // The masked value becomes a bool, so any nonzero result means enabled.
  SetClientArray(caVertex, GL_VERTEX_ARRAY, arrays & caVertex);
  SetClientArray(caTexCoord, GL_TEXTURE_COORD_ARRAY, arrays & caTexCoord);
}

void TDrawState::ClientPointer(uint32_t array, uint32_t buffer, int32_t size, uint32_t type, int32_t stride,
                               uintptr_t offset) {
  Own();
  // Any value other than caVertex is handled as the texture coordinate array. These pointers have
  // no normalized setting, so false stands in for it in the comparison and the record.
  TPointer& cached = array == caVertex ? FVertexPointer : FTexCoordPointer;
  if (cached.Same(buffer, size, type, false, stride, offset)) return;
  BindArrayBuffer(buffer);
  const void* pointer = reinterpret_cast<const void*>(offset);
  if (array == caVertex) glVertexPointer(size, type, stride, pointer);
  else glTexCoordPointer(size, type, stride, pointer);
  cached.Set(buffer, size, type, false, stride, offset);
}

void TDrawState::VertexPointer(uint32_t buffer, int32_t size, uint32_t type, int32_t stride, uintptr_t offset) {
  ClientPointer(caVertex, buffer, size, type, stride, offset);
}

void TDrawState::TexCoordPointer(uint32_t buffer, int32_t size, uint32_t type, int32_t stride, uintptr_t offset) {
  ClientPointer(caTexCoord, buffer, size, type, stride, offset);
}

void TDrawState::ForgetBlending() { FBlending = -1; }
void TDrawState::ForgetBlendFunction() { FBlendSource = FBlendDestination = Unknown; }
void TDrawState::ForgetAlphaTest() {
  FAlphaTest = -1;
  FAlphaFunctionKnown = false;
}
void TDrawState::ForgetTextureTarget() { FTextureTarget = -1; }
void TDrawState::ForgetVertexAttribArray(uint32_t location) {
  // Such a location has no cache entry, and the shift and the array access below would go out of
  // range.
  if (location >= MaxCachedAttribs) return;
  FAttribKnown &= ~(1u << location);
  FAttribPointers[location].Known = false;
}

// One fallback instance serves drawing without a render context. It competes for Owner like the
// others, so moving between it and a context's state makes the newcomer forget its values.
TDrawState& internal_gl::CurrentDrawState() {
  static TDrawState withoutRenderContext;
  return RenderContext ? RenderContext->DrawState() : withoutRenderContext;
}

// ---------------------------------------------------------------------------------------------
// TScissor

TScissor::~TScissor() { SetEnabled(false); }

// Enabling joins the context that is current now, while disabling goes to the context that was
// joined, even if another has become current since. Enabled without any context, the scissor only
// records the flag and clips nothing.
void TScissor::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  if (value) {
    if (RenderContext) RenderContext->AddScissor(this);
  } else if (FContext) {
    FContext->RemoveScissor(this);
  }
}

// ---------------------------------------------------------------------------------------------
// TRenderContext

TRenderContext::TRenderContext() { LiveContexts().push_back(this); }

TRenderContext::~TRenderContext() {
  auto& live = LiveContexts();
  // Leaving the list first keeps ForgetProgram from reaching a destroyed context.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (RenderContext == this) RenderContext = nullptr;
  // No OpenGL calls here: the surface may be gone already.
  for (TScissor* s : FScissorList) {
    s->FContext = nullptr;
    s->FEnabled = false;
  }
  FScissorList.clear();
  FScissor.reset();
}

// This only logs; the calling method still goes on and changes state.
void TRenderContext::CheckCurrent() const {
  if (RenderContext != this)
    LogWarning("RenderContext",
               "Do not access TRenderContext properties and methods when this context is not "
               "the \"current\" one. Always access the properties and methods through the "
               "RenderContext singleton to avoid this warning.");
}

void TRenderContext::Clear(TClearBuffers buffers, const TOstrelColor& clearColor) {
  CheckCurrent();
  GLbitfield mask = 0;
  if (buffers.Contains(TClearBuffer::cbColor)) {
    // The clear colour is kept between calls and sent only when it differs. glClear itself obeys
    // the scissor test and the write masks, so active scissors, SetColorMask and
    // SetDepthBufferUpdate limit what is cleared.
    if (!TVector4::PerfectlyEquals(clearColor, FClearColor)) {
      FClearColor = clearColor;
      glClearColor(clearColor.Data[0], clearColor.Data[1], clearColor.Data[2], clearColor.Data[3]);
    }
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (buffers.Contains(TClearBuffer::cbDepth)) mask |= GL_DEPTH_BUFFER_BIT;
  if (buffers.Contains(TClearBuffer::cbStencil)) mask |= GL_STENCIL_BUFFER_BIT;
  if (mask != 0) glClear(mask);
}

void TRenderContext::SetLineWidth(float value) {
  CheckCurrent();
  if (value == FLineWidth) return;
  FLineWidth = value;
  glLineWidth(value);
}

void TRenderContext::SetPointSize(float value) {
  CheckCurrent();
  if (value == FPointSize) return;
  FPointSize = value;
  glPointSize(value);
}

void TRenderContext::ScissorEnable(const TRectangle& rect) {
  CheckCurrent();
  // Disabling first is what makes a new rectangle take effect: SetEnabled(true) on an enabled
  // scissor returns at once, and the combined rectangle would keep the old area.
  if (FScissor) FScissor->SetEnabled(false);
  else FScissor = std::make_unique<TScissor>();
  FScissor->Rect = rect;
  FScissor->SetEnabled(true);
}

void TRenderContext::ScissorDisable() {
  CheckCurrent();
  if (FScissor) FScissor->SetEnabled(false);
}

void TRenderContext::SetProjectionMatrix(const TMatrix4& value) {
  CheckCurrent();
  // There is no comparison with the old matrix, so each call stores and loads it. Without the
  // fixed-function pipeline it is only recorded here. The mode goes back to GL_MODELVIEW, which
  // GLRenderControlPrepare relies on.
  FProjectionMatrix = value;
  if (FixedFunction()) {
    glMatrixMode(GL_PROJECTION);
    GLLoadMatrix(value);
    glMatrixMode(GL_MODELVIEW);
  }
}

void TRenderContext::SetDepthRange(TDepthRange value) {
  CheckCurrent();
  if (value == FDepthRange) return;
  FDepthRange = value;
  // The near range ends at 0.1 where the far range begins, so with the usual depth test whatever
  // is drawn with drNear stays in front of what is drawn with drFar.
  switch (value) {
    case TDepthRange::drFull: glDepthRange(0, 1); break;
    case TDepthRange::drNear: glDepthRange(0, 0.1); break;
    case TDepthRange::drFar: glDepthRange(0.1, 1); break;
  }
}

void TRenderContext::SetCullFace(bool value) {
  CheckCurrent();
  if (value == FCullFace) return;
  FCullFace = value;
  GLSetEnabled(GL_CULL_FACE, value);
}

void TRenderContext::SetFrontFaceCcw(bool value) {
  CheckCurrent();
  if (value == FFrontFaceCcw) return;
  FFrontFaceCcw = value;
  glFrontFace(value ? GL_CCW : GL_CW);
}

void TRenderContext::SetColorMask(TColorChannels value) {
  CheckCurrent();
  // Unknown bits are dropped before the comparison, so they cannot cause a needless call. The bits
  // 1, 2, 4 and 8 are red, green, blue and alpha: 7 writes colour and leaves alpha untouched.
  value &= AllColorChannels;
  if (value == FColorMask) return;
  FColorMask = value;
  glColorMask((value & 1) ? GL_TRUE : GL_FALSE, (value & 2) ? GL_TRUE : GL_FALSE,
              (value & 4) ? GL_TRUE : GL_FALSE, (value & 8) ? GL_TRUE : GL_FALSE);
}

void TRenderContext::SetDepthBufferUpdate(bool value) {
  CheckCurrent();
  if (value == FDepthBufferUpdate) return;
  FDepthBufferUpdate = value;
  glDepthMask(value ? GL_TRUE : GL_FALSE);
}

void TRenderContext::ApplyViewport() {
  // The delta moves only what OpenGL receives, while FViewport keeps the requested rectangle: left
  // 10 with delta 5 is sent as 15. Sizes are unsigned here but signed in OpenGL, so they are
  // capped to avoid turning negative.
  glViewport(FViewport.Left + FViewportDelta[0], FViewport.Bottom + FViewportDelta[1],
             static_cast<GLsizei>(std::min<uint32_t>(FViewport.Width, INT32_MAX)),
             static_cast<GLsizei>(std::min<uint32_t>(FViewport.Height, INT32_MAX)));
}

void TRenderContext::SetViewport(const TRectangle& value) {
  CheckCurrent();
  if (value == FViewport) return;
  // The sizes are widened to 64 bits so that unsigned and signed values compare correctly. An
  // oversized viewport is still applied; the warning appears once per context.
  if (GLFeatures && !FWarningViewportTooLargeDone &&
      (int64_t(value.Width) > GLFeatures->MaxViewportDimensions[0] ||
       int64_t(value.Height) > GLFeatures->MaxViewportDimensions[1])) {
    LogWarning(Format("Setting viewport %s, with has dimensions larger than maximum allowed %s. "
                      "(Further warnings of the same type will not be shown.)",
                      value.ToString(), GLFeatures->MaxViewportDimensions.ToString()));
    FWarningViewportTooLargeDone = true;
  }
  FViewport = value;
  ApplyViewport();
}

void TRenderContext::SetViewportDelta(const TVector2Integer& value) {
  CheckCurrent();
  if (TVector2Integer::Equals(value, FViewportDelta)) return;
  FViewportDelta = value;
  ApplyViewport();
}

void TRenderContext::ResetDrawState() {
  CheckCurrent();
  FDrawState.Reset();
  FCurrentProgram = nullptr;
  FCurrentProgramKnown = true;
  // UseProgram is called directly, as SetCurrentProgram could skip the call when null is already
  // remembered.
  TGLSLProgram::UseProgram(nullptr);
}

bool TRenderContext::FinalScissor(TRectangle& rect) const {
  // On false `rect` is left untouched. An empty intersection still returns true, because then
  // everything is clipped.
  if (FScissorList.empty()) return false;
  rect = FCombinedScissor;
  return true;
}

void TRenderContext::SetCurrentProgram(TGLSLProgram* value) {
  CheckCurrent();
  // If another draw state has taken over since, a different program may be bound as well, so the
  // remembered one no longer justifies skipping the call.
  if (!FDrawState.Claim()) FCurrentProgramKnown = false;
  if (FCurrentProgramKnown && value == FCurrentProgram) return;
  FCurrentProgram = value;
  FCurrentProgramKnown = true;
  TGLSLProgram::UseProgram(value);
}

void TRenderContext::ForgetProgram(TGLSLProgram* program) {
  if (!program || FCurrentProgram != program) return;
  // A freed program must not stay remembered: a new one at the same address would compare equal in
  // SetCurrentProgram and never be bound. OpenGL is called only for the current context, as the
  // call would otherwise act on another one.
  FCurrentProgram = nullptr;
  if (RenderContext == this) TGLSLProgram::UseProgram(nullptr);
}

void TRenderContext::AddScissor(TScissor* scissor) {
  // The scissor is not owned by the context; FContext is its way back for removing itself.
  scissor->FContext = this;
  FScissorList.push_back(scissor);
  UpdateScissors();
}

void TRenderContext::RemoveScissor(TScissor* scissor) {
  scissor->FContext = nullptr;
  auto it = std::find(FScissorList.begin(), FScissorList.end(), scissor);
  if (it == FScissorList.end()) return;
  FScissorList.erase(it);
  UpdateScissors();
}

void TRenderContext::UpdateScissors() {
  if (FScissorList.empty()) {
    FCombinedScissor = TRectangle{};
    glDisable(GL_SCISSOR_TEST);
    return;
  }
  // Recomputed from all active scissors on each change, so they may be removed in any order. A 100
  // by 100 area at 0, 0 and another at 50, 20 leave 50 by 80 at 50, 20. Changing the Rect of an
  // enabled scissor has no effect until the next recomputation.
  TRectangle r = FScissorList.front()->Rect;
  for (size_t i = 1; i < FScissorList.size(); ++i) r = r * FScissorList[i]->Rect;
  FCombinedScissor = r;
  glScissor(r.Left, r.Bottom, static_cast<GLsizei>(std::min<uint32_t>(r.Width, INT32_MAX)),
            static_cast<GLsizei>(std::min<uint32_t>(r.Height, INT32_MAX)));
  glEnable(GL_SCISSOR_TEST);
}

// ---------------------------------------------------------------------------------------------
// Globals

TMatrix4 SetOrthoProjection(const TFloatRectangle& dimensions, float zNear, float zFar) {
  const TMatrix4 m = OrthoProjection(dimensions, zNear, zFar);
  // Without a context the matrix is only returned and nothing is set, so the caller can still use
  // it; SetPerspectiveProjection does the same.
  if (RenderContext) RenderContext->SetProjectionMatrix(m);
  return m;
}

TMatrix4 SetPerspectiveProjection(float fovyDegrees, float aspect, float zNear, float zFar) {
  const TMatrix4 m = MakePerspectiveMatrixDeg(fovyDegrees, aspect, zNear, zFar);
  if (RenderContext) RenderContext->SetProjectionMatrix(m);
  return m;
}

void internal_gl::ForgetProgram(TGLSLProgram* program) {
  // Any living context may remember the program, not just the current one, so all of them are
  // asked to drop it.
  for (TRenderContext* c : LiveContexts()) c->ForgetProgram(program);
}

}  // namespace ostrel
