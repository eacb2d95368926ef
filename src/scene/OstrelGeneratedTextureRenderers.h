// The texture renderers of the textures the engine renders itself: RenderedTexture (the world
// seen from a viewpoint, or mirrored in the shape's plane by a ViewpointMirror),
// GeneratedCubeMapTexture (the world around a point) and GeneratedShadowMap (the depth of the
// world seen from a light). Each owns a render target over its texture, made with the texture
// in PrepareCore and freed with it in UnprepareCore; the renderer's UpdateGeneratedTextures
// calls Update when a regeneration is due. The texture keeps its fill colour until the first
// Update.
//
// Sizes are corrected by the texture-size rules with one "VRML/X3D" warning (a size of 0, a
// negative one, one above the context's maximum and, where required, one that is not a power
// of two); missing features (depth or float textures, mipmap generation) are warnings with a
// fallback. Main thread, with the OpenGL context current; Update runs outside RenderBegin ..
// RenderEnd and restores the render context's viewport, projection and depth range.
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelBoxes.h"
#include "base/OstrelVectors.h"
#include "scene/OstrelTextureRenderers.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

class TGLRenderToTexture;
class TMirrorPlaneUniforms;
class TAbstractLightNode;
class TX3DNode;

// The size a generated texture of `width` x `height` gets (each at least 1): the texture-size
// rule (`guiTexture`: a power of two only where the context needs one; else always), at most
// the maximum texture size. The values unchanged when they fit.
void CorrectGeneratedTextureSize(int32_t& width, int32_t& height, bool guiTexture);

class TGLRenderedTextureNode : public TGL2DTextureNode {
  OSTREL_CLASS(TGLRenderedTextureNode, TGL2DTextureNode)
public:
  using TGL2DTextureNode::TGL2DTextureNode;
  ~TGLRenderedTextureNode() override;
  static bool IsClassForTextureNode(TX3DNode* node);
  uint32_t GLName() override { return FGLName; }
  void UnprepareCore() override;

  // Renders the world into the texture from the node's camera (below); nothing without a
  // texture. The camera: a ViewpointMirror in `viewpoint` mirrors the current camera in the
  // plane of `coordinates` (through `transform`; the mirror's frustum spans `localBox`
  // projected on the plane, and `mirrorPlaneUniforms`, made when missing, receive the plane);
  // another viewpoint node gives its own view and projection; without one the current
  // viewpoint: the caller's camera when `cameraViewKnown`, else that viewpoint's view, else
  // (0, 0, 10) looking down -Z. The node's `projection` and `viewing` receive the matrices,
  // `rendering` is TRUE during the render.
  void Update(const TRenderEverythingEvent& render, float projectionNear, float projectionFar,
              TX3DNode* currentViewpoint, bool cameraViewKnown, const TVector3& cameraPosition,
              const TVector3& cameraDirection, const TVector3& cameraUp, const TBox3D& localBox,
              const TMatrix4& transform, const TVector3List* coordinates,
              std::unique_ptr<TMirrorPlaneUniforms>& mirrorPlaneUniforms);

  std::unique_ptr<TGLRenderToTexture> RenderToTexture;
  int32_t Width = 0, Height = 0;
  bool NeedsMipmaps = false;
  bool DepthMap = false;

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;

private:
  uint32_t FGLName = 0;
};

class TGLGeneratedCubeMapTextureNode : public TGLCubeMapTextureNode {
  OSTREL_CLASS(TGLGeneratedCubeMapTextureNode, TGLCubeMapTextureNode)
public:
  using TGLCubeMapTextureNode::TGLCubeMapTextureNode;
  ~TGLGeneratedCubeMapTextureNode() override;
  static bool IsClassForTextureNode(TX3DNode* node);
  void UnprepareCore() override;

  // Captures the six faces around `position` (nothing without a texture or on drivers that
  // cannot render into cube-map faces), then the mipmaps when needed.
  void Update(const TRenderEverythingEvent& render, float projectionNear, float projectionFar,
              const TVector3& position);

  std::unique_ptr<TGLRenderToTexture> RenderToTexture;
  int32_t Size = 0;
  bool NeedsMipmaps = false;

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;
};

class TGLGeneratedShadowMap : public TGL2DTextureNode {
  OSTREL_CLASS(TGLGeneratedShadowMap, TGL2DTextureNode)
public:
  using TGL2DTextureNode::TGL2DTextureNode;
  ~TGLGeneratedShadowMap() override;
  static bool IsClassForTextureNode(TX3DNode* node);
  uint32_t GLName() override { return FGLName; }
  // A 2D texture to the shader when the depth map is visualised, else a shadow map of Size
  // and the node's light.
  bool EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) override;
  void UnprepareCore() override;

  // Renders the world's depth from `light` (its shadow-map camera and projection) with the
  // node's polygon offset; nothing without a texture.
  void Update(const TRenderEverythingEvent& render, float projectionNear, float projectionFar,
              TAbstractLightNode* light);

  std::unique_ptr<TGLRenderToTexture> RenderToTexture;
  int32_t Size = 0;
  bool VarianceShadowMaps = false;
  bool NeedsMipmaps = false;
  bool VisualizeDepthMap = false;

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;

private:
  uint32_t FGLName = 0;
};

}  // namespace ostrel
