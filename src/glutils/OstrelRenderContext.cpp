#include <epoxy/gl.h>

#include "glutils/OstrelRenderContext.h"

#include <algorithm>

#include "base/OstrelLog.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelProjection.h"

namespace ostrel {

TRenderContext* RenderContext = nullptr;

namespace {

// Every living context, so a freed program can be forgotten by all of them.
std::vector<TRenderContext*>& LiveContexts() {
  static std::vector<TRenderContext*> contexts;
  return contexts;
}

bool FixedFunction() { return GLFeatures && GLFeatures->EnableFixedFunction; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TScissor

TScissor::~TScissor() { SetEnabled(false); }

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
  glViewport(FViewport.Left + FViewportDelta[0], FViewport.Bottom + FViewportDelta[1],
             static_cast<GLsizei>(std::min<uint32_t>(FViewport.Width, INT32_MAX)),
             static_cast<GLsizei>(std::min<uint32_t>(FViewport.Height, INT32_MAX)));
}

void TRenderContext::SetViewport(const TRectangle& value) {
  CheckCurrent();
  if (value == FViewport) return;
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

bool TRenderContext::FinalScissor(TRectangle& rect) const {
  if (FScissorList.empty()) return false;
  rect = FCombinedScissor;
  return true;
}

void TRenderContext::SetCurrentProgram(TGLSLProgram* value) {
  CheckCurrent();
  if (value == FCurrentProgram) return;
  FCurrentProgram = value;
  TGLSLProgram::UseProgram(value);
}

void TRenderContext::ForgetProgram(TGLSLProgram* program) {
  if (!program || FCurrentProgram != program) return;
  FCurrentProgram = nullptr;
  if (RenderContext == this) TGLSLProgram::UseProgram(nullptr);
}

void TRenderContext::AddScissor(TScissor* scissor) {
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
  if (RenderContext) RenderContext->SetProjectionMatrix(m);
  return m;
}

TMatrix4 SetPerspectiveProjection(float fovyDegrees, float aspect, float zNear, float zFar) {
  const TMatrix4 m = MakePerspectiveMatrixDeg(fovyDegrees, aspect, zNear, zFar);
  if (RenderContext) RenderContext->SetProjectionMatrix(m);
  return m;
}

void internal_gl::ForgetProgram(TGLSLProgram* program) {
  for (TRenderContext* c : LiveContexts()) c->ForgetProgram(program);
}

}  // namespace ostrel
