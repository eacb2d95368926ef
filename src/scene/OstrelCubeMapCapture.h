// Capturing the world around a point into the six faces of a cube-map texture (for generated
// cube-map textures): six renders through a render-to-texture, each with a 90-degree square
// projection and a camera looking along the face's axis.
#pragma once

#include <array>
#include <cstdint>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

class TGLRenderToTexture;
class TRenderingCamera;

// The camera direction and up vector of each face, in OpenGL face order (face i is
// GL_TEXTURE_CUBE_MAP_POSITIVE_X + i: +X, -X, +Y, -Y, +Z, -Z).
struct TCubeMapFace {
  TVector3 Direction, Up;
};
extern const std::array<TCubeMapFace, 6> CubeMapFaces;

// Renders one face: the camera (its Target rtCubeMapEnvironment) is valid during the call.
using TCubeMapRenderFunction = TMethod<void(TRenderingCamera& camera)>;

// Renders the six faces of the square cube map `texture` of `size` pixels through
// `renderToTexture` (its complete target becomes GL_TEXTURE_CUBE_MAP), calling `render` once
// per face in face order. The render context's projection and viewport are restored after.
void GLCaptureCubeMapTexture(uint32_t texture, int32_t size, const TVector3& capturePoint,
                             const TCubeMapRenderFunction& render, float projectionNear, float projectionFar,
                             TGLRenderToTexture& renderToTexture);

}  // namespace ostrel
