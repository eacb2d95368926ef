// The viewport: the user-interface control that shows a world of transforms (Items, a
// TOstrelRootTransform) through a camera. One frame: the projection is computed from the
// camera and the world's box and applied, the buffers are cleared, the base lights are
// filled (the headlight, and the main scene's global lights for the other scenes), and the
// world is rendered in an opaque and then a transparent pass (OnRender3D after each).
//
// Also here: the render parameters the viewport hands down the world (TManagerRenderParams),
// and those of a render without viewport (TBasicRenderParams). Main thread, with the OpenGL
// context current while rendering.
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelColors.h"
#include "glutils/OstrelProjection.h"
#include "scene/OstrelScene.h"
#include "scene/OstrelSceneCore.h"
#include "scene/OstrelScreenEffects.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelNavigation.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

class TOstrelViewport;

// The camera of the current render: made by the rendering module's start-up (InitializeRenderer),
// freed by its finalisation; its target changes while generated textures render.
extern TRenderingCamera* RenderingCamera;

// The render parameters of a viewport: two base-light lists, with and without the main
// scene's global lights.
class TManagerRenderParams : public TRenderParams {
  OSTREL_CLASS(TManagerRenderParams, TRenderParams)
public:
  TManagerRenderParams();
  // The scene whose global lights were added this frame, or null.
  TOstrelScene* MainScene = nullptr;
  TLightInstancesList BaseLightsWithGlobal;
  TLightInstancesList BaseLightsHeadlightOnly;
  // BaseLightsHeadlightOnly for the main scene and for a scene that is excluded from global
  // lights; BaseLightsWithGlobal for every other.
  TLightInstancesList* BaseLights(TOstrelTransform* Scene) override;
};

// The render parameters of a render without viewport: one light list for every scene, the
// opaque pass of both receiver kinds, the global RenderingCamera and its frustum.
class TBasicRenderParams : public TRenderParams {
  OSTREL_CLASS(TBasicRenderParams, TRenderParams)
public:
  TBasicRenderParams();
  TLightInstancesList Lights;
  TLightInstancesList* BaseLights(TOstrelTransform* Scene) override;
};

using TRender3DEvent = TMethod<void(TOstrelViewport* Viewport, TRenderParams& Params)>;
using TProjectionEvent = TMethod<void(TProjection& Projection)>;

class TOstrelViewport : public TOstrelScreenEffects, public TCameraViewport {
  OSTREL_CLASS(TOstrelViewport, TOstrelScreenEffects)
public:
  explicit TOstrelViewport(TComponent* Owner);
  ~TOstrelViewport() override;

  // ---- Properties

  // The world (owned; a sub-component named "Items").
  TOstrelRootTransform* Items() const { return FItems; }
  // The camera (owned; a sub-component named "Camera").
  TOstrelCamera* Camera() const { return FCamera; }
  // Called after every pass over Items.
  TRender3DEvent OnRender3D;
  // May change the computed projection.
  TProjectionEvent OnProjection;
  // Allow the shadow-volume algorithm (true); draw the volumes visibly (false).
  bool ShadowVolumes = true;
  bool ShadowVolumesRender = false;
  bool BackgroundWireframe = false;
  // No colour clear and no background (false).
  bool Transparent = false;
  // Clear the depth buffer each frame (true).
  bool ClearDepth = true;
  // The main scene's global lights light every other scene; its bound fog applies to every
  // scene (both true).
  bool UseGlobalLights = true;
  bool UseGlobalFog = true;
  // The far plane used when the camera gives none (0).
  float DefaultVisibilityLimit = 0;
  // The camera is set from the world once (false), by AssignDefaultCamera.
  bool AutoCamera = false;
  // (0.1, 0.1, 0.1, 1).
  TOstrelColor BackgroundColor{0.1f, 0.1f, 0.1f, 1};
  // The user's part of the rendering-pass number (0).
  uint8_t CustomRenderingPass = 0;

  // ---- State of the last frame

  TManagerRenderParams& RenderParams() { return *FRenderParams; }
  TPrepareParams& PrepareParams() { return FPrepareParams; }
  const TProjection& Projection() const { return FProjection; }
  float ProjectionAspectFactor = 1;
  float ProjectionAngleFactor = 1;

  // ---- The frame

  // The projection, then the world from the camera (with the scissor on the viewport's
  // rectangle unless it covers the whole container).
  void RenderContent() override;
  // Sets the GL viewport, computes the projection and hands its matrix to the camera and the
  // render context. Raises Exception "CLASS did not receive "Resize" event yet, cannnot apply
  // projection. This usually means you try to call "Render" method with a container that
  // does not yet have an open context." when the container has no size yet.
  void ApplyProjection();
  // The projection of the camera and the world's box (see the implementation for the rule).
  virtual TProjection CalculateProjection();
  // Renders the world from `camera` (copied into RenderingCamera when it is another one):
  // buffers cleared, background, base lights, the passes.
  virtual void RenderFromView(TRenderingCamera& camera);
  // The main scene's background renderer (null without a main scene or a bound background).
  virtual TBackground* Background();
  // Appends the headlight instance when the world has a headlight and a main camera.
  virtual void InitializeLights(TLightInstancesList& lights);
  // The shadow-volume passes when possible (a main light for shadows), else an opaque and a
  // transparent pass.
  virtual void RenderWithShadows(TRenderParams& params);
  // Items rendered with the frustum of the rendering camera, then OnRender3D.
  virtual void RenderOnePass(TRenderParams& params);
  // The main scene's light for shadow volumes in world coordinates (W 0: a direction);
  // false when there is none or the main scene's world transform is not known.
  bool MainLightForShadows(TVector4& lightPosition);
  // Sets the camera from the main scene (its bound viewpoint, else a view of the world's
  // box).
  virtual void AssignDefaultCamera();

  // ---- Control overrides

  // The camera and the world advance (unless Items is paused); a visible change of the world
  // repaints.
  void Update(float secondsPassed, bool& handleInput) override;
  // The first time: the world's resources prepared.
  void BeforeRender() override;
  bool AllowsSuspend() override;

  // TCameraViewport: a camera change repaints.
  void CameraChanged(TOstrelCamera* camera) override;

private:
  void ClearBuffers(const TRenderingCamera& camera, bool stencil);
  void RenderBackground(TRenderingCamera& camera);

  TOstrelRootTransform* FItems;
  TOstrelCamera* FCamera;
  std::unique_ptr<TManagerRenderParams> FRenderParams;
  TPrepareParams FPrepareParams;
  TProjection FProjection;
  uint64_t FLastSeenItemsChange = 0;
  bool FResourcesPrepared = false;
  bool FAssignDefaultCameraDone = false;
};

// Module steps of the rendering: the global renderer context cache and RenderingCamera;
// finalisation frees the camera and tells the cache to free itself once empty.
void InitializeRenderer();
void FinalizeRenderer();

}  // namespace ostrel
