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
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../glutils/OstrelGLTestContext.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelGLShaders.h"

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
  // Clears the target to `color` and its depth to 1.
  void ClearTarget(const TVector4& color);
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

}  // namespace ostrel::testing_scene
