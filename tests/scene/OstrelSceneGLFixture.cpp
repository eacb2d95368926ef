/*
 * Sets up a GL context for a rendering test, gathers the errors GL reports while the test runs,
 * and turns those still in the list at the end into test failures. Errors reach the shared list by
 * two routes, the debug callback and polling of glGetError, and a test can empty it midway with
 * TakeErrors. The drawing helpers issue raw GL calls, so they need the context to be current.
 */
#include <epoxy/gl.h>

#include "OstrelSceneGLFixture.h"

#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel::testing_scene {

namespace {

// `user` is the address of FErrors, so the fixture must stay alive until TearDown unregisters the
// callback.
void GLAPIENTRY DebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void* user) {
  (void)severity;
  if (type != GL_DEBUG_TYPE_ERROR || source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
  auto* errors = static_cast<std::vector<std::string>*>(const_cast<void*>(user));
  // A negative length is read as a null-terminated message.
  const std::string text = length >= 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message);
  errors->push_back("KHR_debug (id " + std::to_string(id) + "): " + text);
}

}  // namespace

void TSceneGLTest::SetUp() {
  FContext = std::make_unique<testing_gl::TGLTestContext>(Size, Size);
  // GTEST_SKIP returns from this function only, so a derived SetUp goes on and has to ask
  // IsSkipped() itself.
  if (!FContext->Valid()) GTEST_SKIP() << "No OpenGL context: " << FContext->Failure();
  if (GLFeatures->ShadersSupport != TGLSupport::gsStandard) GTEST_SKIP() << "No GLSL";
  if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug")) {
    glDebugMessageCallback(DebugMessage, &FErrors);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output runs the callback inside the offending call, on its thread, so appending
    // to FErrors needs no lock.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    FDebugOutput = true;
  }
  CollectPendingErrors();
}

void TSceneGLTest::TearDown() {
  // TearDown runs after a skipped SetUp too, when there may be no usable context.
  if (!FContext || !FContext->Valid()) return;
  FContext->MakeCurrent();
  CollectPendingErrors();
  if (FDebugOutput) {
    glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDisable(GL_DEBUG_OUTPUT);
    glDebugMessageCallback(nullptr, nullptr);
  }
  for (const std::string& e : FErrors) ADD_FAILURE() << "OpenGL error: " << e;
  FErrors.clear();
  FContext.reset();
}

void TSceneGLTest::CollectPendingErrors() {
  // The bound ends the loop even if glGetError keeps returning an error, as it can without a
  // current context.
  for (int i = 0; i < 16; ++i) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    FErrors.push_back("glGetError: " + GLErrorString(e));
  }
}

std::vector<std::string> TSceneGLTest::TakeErrors() {
  CollectPendingErrors();
  std::vector<std::string> result;
  // The swap leaves FErrors empty, so errors handed to the test no longer fail it in TearDown.
  result.swap(FErrors);
  return result;
}

void TSceneGLTest::ClearTarget(const TVector4& color, double depth) {
  glClearColor(color.Data[0], color.Data[1], color.Data[2], color.Data[3]);
  glClearDepth(depth);
  glClearStencil(0);
  // glClear obeys the depth mask; with writes off, the depth buffer would keep its old values.
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glClearDepth(1.0);
  // The current render context keeps knowing its clear colour and its draw state.
  if (RenderContext) {
    const TOstrelColor known = RenderContext->ClearColor();
    glClearColor(known.Data[0], known.Data[1], known.Data[2], known.Data[3]);
    glDepthMask(RenderContext->DepthBufferUpdate() ? GL_TRUE : GL_FALSE);
  }
}

uint8_t TSceneGLTest::StencilPixel(int x, int y) const {
  uint8_t value = 0;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &value);
  return value;
}

void TSceneGLTest::DrawFullScreenQuad(TGLSLProgram& program) {
  // Under identity matrices these are clip coordinates; z 0 becomes depth 0.5 in the default depth
  // range.
  static const float corners[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
  program.Enable();
  const TMatrix4 identity = TMatrix4::Identity();
  program.FindUniform("ostrel_ModelViewMatrix", TUniformMissing::umIgnore).SetValueMat4(identity);
  program.FindUniform("ostrel_ProjectionMatrix", TUniformMissing::umIgnore).SetValueMat4(identity);
  program.FindUniform("ostrel_NormalMatrix", TUniformMissing::umIgnore).SetValueMat3(TMatrix3::Identity());
  TGLSLAttribute vertex = program.FindAttribute("ostrel_Vertex");
  vertex.EnableArrayVec3(3 * sizeof(float), 0);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  vertex.DisableArray();
  program.Disable();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
}

}  // namespace ostrel::testing_scene
