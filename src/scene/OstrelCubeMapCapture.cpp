/*
 * Draws the scene six times, once per cube-map face, by pointing one shared render target at each
 * face in turn. A single projection and viewport serve all six passes, while the camera matrices
 * are rebuilt from CubeMapFaces for each one. The context state changed for the capture is put
 * back on both the normal and the throwing path.
 */
#include "scene/OstrelCubeMapCapture.h"

#include <epoxy/gl.h>

#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelRenderContext.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

const std::array<TCubeMapFace, 6> CubeMapFaces = {{
    {{1, 0, 0}, {0, -1, 0}},
    {{-1, 0, 0}, {0, -1, 0}},
    {{0, 1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {0, 0, -1}},
    {{0, 0, 1}, {0, -1, 0}},
    {{0, 0, -1}, {0, -1, 0}},
}};

void GLCaptureCubeMapTexture(uint32_t texture, int32_t size, const TVector3& capturePoint,
                             const TCubeMapRenderFunction& render, float projectionNear, float projectionFar,
                             TGLRenderToTexture& renderToTexture) {
  renderToTexture.CompleteTextureTarget = GL_TEXTURE_CUBE_MAP;
  const TMatrix4 savedProjection = RenderContext->ProjectionMatrix();
  const TRectangle savedViewport = RenderContext->Viewport();
  const TMatrix4 projection = SetPerspectiveProjection(90, 1, projectionNear, projectionFar);
  RenderContext->SetViewport(Rectangle(0, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(size)));
  const auto restore = [&] {
    RenderContext->SetProjectionMatrix(savedProjection);
    RenderContext->SetViewport(savedViewport);
  };
  try {
    for (uint32_t i = 0; i < CubeMapFaces.size(); ++i) {
      const TCubeMapFace& face = CubeMapFaces[i];
      renderToTexture.RenderBegin();
      // The index picks both the table entry and the GL target, so the order of CubeMapFaces must
      // match the GL face order: i = 3 pairs the -Y direction with the -Y face.
      renderToTexture.SetTexture(texture, GL_TEXTURE_CUBE_MAP_POSITIVE_X + i);
      TRenderingCamera camera;
      camera.Target = TRenderTarget::rtCubeMapEnvironment;
      camera.FromMatrix(capturePoint, MakeLookDirMatrix(capturePoint, face.Direction, face.Up),
                        MakeLookDirMatrix(TVector3(0, 0, 0), face.Direction, face.Up), projection);
      try {
        render(camera);
      } catch (...) {
        // Closes the pass before the exception travels on, so the target is not left between
        // RenderBegin and RenderEnd.
        renderToTexture.RenderEnd(false);
        throw;
      }
      renderToTexture.RenderEnd(i + 1 < CubeMapFaces.size());
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace ostrel
