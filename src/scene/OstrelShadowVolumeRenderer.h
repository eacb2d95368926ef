// Stencil shadow volumes of one light: TGLShadowVolumeRenderer detects what the context's
// stencil buffer can do, prepares each frame from the camera frustum and the light position,
// decides per caster (by its world box) whether its shadow can be seen and whether the z-fail
// method is needed, sets the stencil operations to match, and runs the passes of a shadowed
// frame: the world unlit where shadowed, the volumes counted into the stencil buffer, the
// world lit where the stencil stays 0. Volumes are drawn from a shape's silhouette edges in
// the compatibility profile's immediate mode, in world coordinates.
//
// The viewport owns one renderer per GL context; scenes draw their casters through it. Main
// thread, with the OpenGL context current.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelTriangles.h"
#include "base/OstrelVectors.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

class TShapeShadowVolumes;

// Draws the world in one pass of the given parameters.
using TRenderOnePassEvent = TMethod<void(TRenderParams& Params)>;
// Draws every caster's volume (through RenderSilhouetteShadowVolume).
using TRenderShadowVolumesEvent = TMethod<void()>;

class TGLShadowVolumeRenderer : public TBaseShadowVolumeRenderer {
  OSTREL_CLASS(TGLShadowVolumeRenderer, TBaseShadowVolumeRenderer)
public:
  TGLShadowVolumeRenderer() = default;

  // The stencil capabilities of the current context: wrapping increment and decrement (GL
  // 2.0 or GL_EXT_stencil_wrap, else the clamping ones) and separate stencil operations per
  // face (GL 2.0's, else GL_ATI_separate_stencil's). The two Mask flags hide the features
  // (before the call), as on a context without them.
  void InitGLContext();
  bool MaskWrap = false;
  bool MaskSeparateStencil = false;

  // Per frame, before any caster: the frustum (in world space) and the light as a
  // homogeneous point (W 0: a directional light, its direction as the main scene gives it).
  void PrepareFrame(const TFrustum& Frustum, const TVector4& LightPosition);
  // Describes the caster of world box `Box`: CasterShadowPossiblyVisible, ZFail,
  // ZFailAndLightCap; counts it (when Count) and, after InitGLContext, applies the stencil
  // operations it needs.
  void InitCaster(const TBox3D& Box);

  // The passes of a shadowed frame (see the implementation for their order); DrawShadowVolumes
  // also shows the volumes, yellow and translucent.
  void Render(TRenderParams& Params, const TRenderOnePassEvent& RenderOnePass,
              const TRenderShadowVolumesEvent& RenderShadowVolumes, bool DrawShadowVolumes);

  // Draws the volume of one shape from its silhouette edges, vertices in world coordinates
  // (Transform: the shape's local to world). A shape with a border edge (not closed) draws
  // nothing. LightCap / DarkCap: also the caps facing the light and at infinity (the dark
  // cap only for a positional light). A blended shape that is not ForceOpaque always gets
  // both caps, drawn with the current depth function; otherwise caps draw with GL_NEVER.
  void RenderSilhouetteShadowVolume(TShapeShadowVolumes& ShapeShadowVolumes, const TVector4& LightPosition,
                                    const TMatrix4& Transform, bool LightCap, bool DarkCap, bool ForceOpaque);

  // ---- State of the current caster and frame

  bool CasterShadowPossiblyVisible = false;
  bool ZFail = false;
  bool ZFailAndLightCap = false;
  const TVector4& LightPosition() const { return FLightPosition; }
  bool WrapAvailable() const { return FWrapAvailable; }
  bool StencilTwoSided() const { return FStencilTwoSided; }
  // Whether InitCaster counts (true; off while the second face drawing and the visible
  // volumes run).
  bool Count = true;

  // ---- Statistics, reset by PrepareFrame

  uint32_t CountCasters = 0;
  uint32_t CountShadowsNotVisible = 0;
  uint32_t CountZPass = 0;
  uint32_t CountZFailNoLightCap = 0;
  uint32_t CountZFailAndLightCap = 0;

private:
  // The stencil operations of StencilConfigure and ZFail.
  void ApplyStencilSetup();
  // Whether the box may meet the space between the light and the near plane.
  bool BoxMayCrossNearToLight(const TBoxCorners& corners) const;

  std::array<TVector4, 6> FFrustumAndLightPlanes{};
  int32_t FFrustumAndLightPlanesCount = 0;
  TFrustum FFrustum;
  TFrustumPoints FFrustumNearPoints{};
  bool FWrapAvailable = false;
  uint32_t FStencilOpIncrWrap = 0, FStencilOpDecrWrap = 0;
  TVector4 FLightPosition;
  bool FStencilSetupValid = false;
  int32_t FStencilSetupConfigure = 0;
  bool FStencilSetupZFail = false;
  // 0: both faces in one drawing (two-sided), 1: front faces, 2: back faces.
  int32_t FStencilConfigure = 0;
  bool FStencilTwoSided = false;
  bool FUseATISeparate = false;
  // Scratch lists of RenderSilhouetteShadowVolume: the caster's triangles in world space and
  // whether each faces the light.
  std::vector<TTriangle3> FWorldTriangles;
  std::vector<uint8_t> FFacing;
  // InitGLContext ran: only then are stencil operations sent.
  bool FGLInitialized = false;
};

}  // namespace ostrel
