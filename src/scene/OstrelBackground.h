// The background renderers: the bound background node of a scene becomes ordinary X3D
// geometry in a private scene, drawn before the world with the depth test off and with the
// camera's rotation only, so the background never moves with the viewer.
//
// - Background and TextureBackground (TBackground3D): a sphere graded by the sky and ground
//   colours and a box of the six side textures, both around the camera at the sky-sphere
//   radius, turned by the node's accumulated rotation.
// - ImageBackground (TBackground2D): one textured rectangle over the whole view.
//
// Problems of the node (inconsistent colour and angle lists) are "VRML/X3D" warnings; the
// renderer is still built. Main thread, with the OpenGL context current while rendering.
#pragma once

#include <memory>

#include "base/OstrelColors.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelRectangles.h"
#include "glutils/OstrelProjection.h"
#include "transform/OstrelTransform.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

class TOstrelScene;
class TBasicRenderParams;

// A background renderer; this base draws nothing.
class TBackground : public TObject {
  OSTREL_CLASS(TBackground, TObject)
public:
  ~TBackground() override = default;

  // Draws the background with `RenderingCamera` (the caller has marked it as the
  // background's, drawn with its rotation-only matrix), wireframe when `Wireframe`;
  // `RenderRect` and `Projection` are those of the viewport.
  virtual void Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
                      const TProjection& Projection);
  // The rotation of the background node's transformation (3D backgrounds follow it).
  virtual void UpdateRotation(const TQuaternion& Rotation);
  // Releases the GL resources (they are made again on the next render).
  virtual void FreeResources();

  // The sky-sphere radius for a projection from Near to Far, keeping Preferred when it lies
  // between 10% and 90% of the way from the smallest radius (Near x sqrt(3), at which the
  // six-sided box just contains the near plane) to Far; otherwise, also for NaN, the middle of
  // that range. Single precision throughout.
  static float ChooseSkySphereRadius(float Near, float Far, float Preferred);
};

// A background drawn as a private scene (no owner, depth test off, nodes of other scenes
// allowed), opaque then transparent pass, without culling.
class TBackgroundScene : public TBackground {
  OSTREL_CLASS(TBackgroundScene, TBackground)
public:
  TBackgroundScene();
  ~TBackgroundScene() override;

  // The private scene (owned).
  TOstrelScene* Scene() const { return FScene.get(); }
  // The render parameters of the private scene (owned).
  TBasicRenderParams* Params() const { return FParams.get(); }
  // The colour the view is cleared with when ClearWithColor.
  TOstrelColor Color{0, 0, 0, 1};
  bool ClearWithColor = false;

  void Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
              const TProjection& Projection) override;
  void FreeResources() override;

private:
  std::unique_ptr<TOstrelScene> FScene;
  std::unique_ptr<TBasicRenderParams> FParams;
};

// The background of a Background or TextureBackground node. The generated graph is a root
// holding one Transform (the node's rotation), under it one Shape of colour-per-vertex
// IndexedFaceSet for sky and ground (none when neither builds a face) and one Shape of a
// QuadSet per side texture (back, bottom, front, left, right, top).
class TBackground3D : public TBackgroundScene {
  OSTREL_CLASS(TBackground3D, TBackgroundScene)
public:
  TBackground3D(TAbstract3DBackgroundNode* Node, float Radius);

  // The Transform at the root of the generated graph (owned by the private scene's graph).
  TTransformNode* Transform() const { return FTransform; }

  // With an orthographic projection the background is drawn through its own perspective (45
  // degrees, the rectangle's aspect, the projection's near and far), restored afterwards.
  void Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
              const TProjection& Projection) override;
  void UpdateRotation(const TQuaternion& Rotation) override;

private:
  TTransformNode* FTransform = nullptr;
};

// The background of an ImageBackground node: the node's 2D texture on a rectangle that fills
// the view, tinted by `color` (its alpha as opacity), with the node's `texCoords`. Nothing
// without a 2D texture.
class TBackground2D : public TBackgroundScene {
  OSTREL_CLASS(TBackground2D, TBackgroundScene)
public:
  explicit TBackground2D(TImageBackgroundNode* Node);
  ~TBackground2D() override;

  // The nodes of the generated graph (owned by the private scene's graph; all null without a
  // texture but Node).
  TImageBackgroundNode* Node() const { return FNode; }
  TShapeNode* Shape() const { return FShape; }
  TAbstractTexture2DNode* Texture() const { return FTexture; }
  TTextureCoordinateNode* TextureCoordinate() const { return FTextureCoordinate; }
  TIndexedFaceSetNode* Geometry() const { return FGeometry; }
  TUnlitMaterialNode* Material() const { return FMaterial; }

  // Takes the node's colour, transparency and texture coordinates, then draws the rectangle
  // with the identity camera and an orthographic projection over (-1, -1, 2, 2).
  void Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
              const TProjection& Projection) override;

private:
  TImageBackgroundNode* FNode;
  TShapeNode* FShape = nullptr;
  TAbstractTexture2DNode* FTexture = nullptr;
  TTextureCoordinateNode* FTextureCoordinate = nullptr;
  TIndexedFaceSetNode* FGeometry = nullptr;
  TUnlitMaterialNode* FMaterial = nullptr;
};

// The renderer of a background node: TBackground3D for a 3D background node (sky sphere of
// `Radius`), TBackground2D for an ImageBackground, null for anything else. The caller owns it.
std::unique_ptr<TBackground> CreateBackgroundRenderer(TAbstractBackgroundNode* Node, float Radius);

}  // namespace ostrel
