/*
 * Checks that a cube map capture renders the six faces in order, each with the right camera and
 * projection. The callback given to the capture clears a face to its own colour and records the
 * camera matrix; afterwards the matrices and the pixels read back are compared face by face. The
 * global RenderContext is replaced for the test and put back at the end.
 */
#include <epoxy/gl.h>

#include "scene/OstrelCubeMapCapture.h"

#include <gtest/gtest.h>

#include <vector>

#include "OstrelSceneGLFixture.h"
#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "transform/OstrelTransform.h"

namespace ostrel {
namespace {

class CubeMapCaptureGL : public testing_scene::TSceneGLTest {};

TEST_F(CubeMapCaptureGL, SixFacesInFaceOrderWithASquareQuarterTurnProjection) {
  constexpr int size = 16;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  for (GLenum face = 0; face < 6; ++face)
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The default minifying filter needs mipmaps and just level 0 exists, so without this line the
  // texture would be incomplete.
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  // Framebuffers are made only while the engine counts a context open.
  const bool contextOpen = ApplicationProperties()->IsGLContextOpen();
  if (!contextOpen) ApplicationProperties()->_GLContextOpen();
  TRenderContext render;
  TRenderContext* const savedRenderContext = RenderContext;
  RenderContext = &render;
  render.SetViewport(Rectangle(0, 0, Size, Size));
  TGLRenderToTexture target(size, size);
  target.SetTexture(texture, GL_TEXTURE_CUBE_MAP_POSITIVE_X);
  // One face is attached, but a texture can be bound just as a whole cube map, so both targets are
  // given before GLContextOpen().
  target.CompleteTextureTarget = GL_TEXTURE_CUBE_MAP;
  target.GLContextOpen();

  // Each face cleared to its own colour: red, green and blue levels telling the face apart.
  const TVector4Byte colours[6] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                   {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
  const TMatrix4 projectionBefore = RenderContext->ProjectionMatrix();
  const TVector3 point(1, 2, 3);
  const TMatrix4 expectedProjection = MakePerspectiveMatrixDeg(90, 1, 0.5f, 50);
  std::vector<TMatrix4> matrices;
  GLCaptureCubeMapTexture(
      texture, size, point,
      TCubeMapRenderFunction::Make([&](TRenderingCamera& camera) {
        EXPECT_EQ(camera.Target, TRenderTarget::rtCubeMapEnvironment);
        EXPECT_TRUE(TMatrix4::PerfectlyEquals(RenderContext->ProjectionMatrix(), expectedProjection));
        EXPECT_EQ(RenderContext->Viewport().Width, uint32_t(size));
        matrices.push_back(camera.Matrix);
        // The matrix was just added, so the count less one is the face index: the third call
        // clears to blue.
        const TVector4Byte& c = colours[matrices.size() - 1];
        glClearColor(c.Data[0] / 255.0f, c.Data[1] / 255.0f, c.Data[2] / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
      }),
      0.5f, 50, target);
  ASSERT_EQ(matrices.size(), 6u);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(RenderContext->ProjectionMatrix(), projectionBefore));
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  for (GLenum face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    // The point one unit along the face's axis is straight ahead of its camera.
    const TVector3 ahead = matrices[face].MultPoint(point + CubeMapFaces[face].Direction);
    // A camera looks along its negative z axis, so landing on (0, 0, -1) proves both the position
    // and the direction of the face's camera.
    EXPECT_TRUE(TVector3::Equals(ahead, TVector3(0, 0, -1), 1e-5f));
    std::vector<TVector4Byte> pixels(size * size);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // For size 16 these are pixels 0, 131 and 255: the two ends of the image and one near the
    // middle.
    for (int i : {0, size * size / 2 + 3, size * size - 1})
      for (int k = 0; k < 3; ++k) EXPECT_EQ(pixels[i].Data[k], colours[face].Data[k]) << i;
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  // The framebuffer is closed before the texture attached to it is deleted.
  target.GLContextClose();
  glDeleteTextures(1, &texture);
  RenderContext = savedRenderContext;
  if (!contextOpen) ApplicationProperties()->_GLContextClose();
}

}  // namespace
}  // namespace ostrel
