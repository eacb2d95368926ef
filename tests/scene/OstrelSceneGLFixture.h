// The OpenGL fixture of the rendering tests: a compatibility-profile context (EGL surfaceless,
// or a GLX pbuffer under $DISPLAY) rendering into a 64 x 64 framebuffer object, whose OpenGL
// errors fail the test. Errors are what KHR_debug reports with the type "error" (but for the
// shader compiler's messages: a shader that fails to compile raises in the engine, and tests
// expect that where they mean it), and whatever glGetError still holds when the test ends.
//
// A test derives its fixture from TSceneGLTest (or uses it directly with TEST_F); SetUp skips
// the test when no context can be made. Context() is the test context (pixels, read-back),
// DrawFullScreenQuad draws a program over the whole target, TakeErrors hands over the errors
// reported so far (for a test that provokes one on purpose).
//
// Also here: TTestContainer, the user-interface container without a window that renders into
// the test target, and TGLCallCounter, which
// counts the calls that send uniforms, change state, upload data and draw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../glutils/OstrelGLTestContext.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelGLShaders.h"
#include "window/OstrelOffscreenContext.h"

namespace ostrel::testing_scene {

class TSceneGLTest : public ::testing::Test {
public:
  static constexpr int Size = 64;

protected:
  void SetUp() override;
  void TearDown() override;

  testing_gl::TGLTestContext& Context() { return *FContext; }
  // RGBA bytes of one pixel of the target (rows from the bottom).
  TVector4Byte Pixel(int x, int y) const { return FContext->Pixel(x, y); }
  TVector4Byte CenterPixel() const { return Pixel(Size / 2, Size / 2); }
  // Clears the target to `color`, its depth to `depth` and its stencil to 0.
  void ClearTarget(const TVector4& color, double depth = 1);
  // The stencil value of one pixel.
  uint8_t StencilPixel(int x, int y) const;
  // Draws two triangles covering the target with `program`: the attribute "ostrel_Vertex"
  // holds the corners (-1..1, z 0, from a buffer object), and the matrices
  // "ostrel_ModelViewMatrix", "ostrel_ProjectionMatrix" are the identity,
  // "ostrel_NormalMatrix" too (missing uniforms ignored).
  void DrawFullScreenQuad(TGLSLProgram& program);
  // The errors reported since SetUp (or the last call), forgotten here.
  std::vector<std::string> TakeErrors();

private:
  void CollectPendingErrors();

  std::unique_ptr<testing_gl::TGLTestContext> FContext;
  std::vector<std::string> FErrors;
  bool FDebugOutput = false;
};

// A container without a window over a test context: the engine's offscreen container (its
// size the target's, open while it lives, RenderFrame renders into the target).
class TTestContainer : public TOstrelOffscreenContainer {
public:
  explicit TTestContainer(testing_gl::TGLTestContext& context)
      : TOstrelOffscreenContainer(context.Offscreen()), FTestContext(context) {}
  // One update step of the elements.
  void UpdateFrame() { EventUpdate(); }
  TVector4Byte Pixel(int x, int y) const { return FTestContext.Pixel(x, y); }

private:
  testing_gl::TGLTestContext& FTestContext;
};

// Counts, while it lives, the OpenGL calls that send uniforms, change the enabled state,
// bind and upload buffers, switch programs and attribute arrays, program fixed-function
// lights, and draw.
struct TGLCallCounter {
  testing_gl::TGLSpy<epoxy_glUniform1i> Uniform1i;
  testing_gl::TGLSpy<epoxy_glUniform1f> Uniform1f;
  testing_gl::TGLSpy<epoxy_glUniform2fv> Uniform2fv;
  testing_gl::TGLSpy<epoxy_glUniform3fv> Uniform3fv;
  testing_gl::TGLSpy<epoxy_glUniform4fv> Uniform4fv;
  testing_gl::TGLSpy<epoxy_glUniformMatrix3fv> UniformMatrix3fv;
  testing_gl::TGLSpy<epoxy_glUniformMatrix4fv> UniformMatrix4fv;
  testing_gl::TGLSpy<epoxy_glEnable> Enables;
  testing_gl::TGLSpy<epoxy_glDisable> Disables;
  testing_gl::TGLSpy<epoxy_glBlendFunc> BlendFunctions;
  testing_gl::TGLSpy<epoxy_glUseProgram> Programs;
  testing_gl::TGLSpy<epoxy_glBindBuffer> BufferBindings;
  testing_gl::TGLSpy<epoxy_glBufferData> BufferData;
  testing_gl::TGLSpy<epoxy_glBufferSubData> BufferSubData;
  testing_gl::TGLSpy<epoxy_glVertexAttribPointer> Pointers;
  testing_gl::TGLSpy<epoxy_glEnableVertexAttribArray> ArraysEnabled;
  testing_gl::TGLSpy<epoxy_glDisableVertexAttribArray> ArraysDisabled;
  testing_gl::TGLSpy<epoxy_glDrawElements> DrawElements;
  testing_gl::TGLSpy<epoxy_glDrawArrays> DrawArrays;
  testing_gl::TGLSpy<epoxy_glLightfv> Lightfv;
  testing_gl::TGLSpy<epoxy_glLightf> Lightf;

  size_t Uniforms() const {
    return Uniform1i.Count() + Uniform1f.Count() + Uniform2fv.Count() + Uniform3fv.Count() + Uniform4fv.Count() +
           UniformMatrix3fv.Count() + UniformMatrix4fv.Count();
  }
  size_t Uploads() const { return BufferData.Count() + BufferSubData.Count(); }
  size_t Draws() const { return DrawElements.Count() + DrawArrays.Count(); }
  size_t LightCalls() const { return Lightfv.Count() + Lightf.Count(); }
  // The calls that set state a draw keeps (buffers, arrays, pointers, programs).
  size_t ArrayState() const {
    return BufferBindings.Count() + Pointers.Count() + ArraysEnabled.Count() + ArraysDisabled.Count() +
           Programs.Count();
  }
};

}  // namespace ostrel::testing_scene
