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
#include <vector>

#include "base/OstrelColors.h"
#include "glutils/OstrelProjection.h"
#include "scene/OstrelScene.h"
#include "scene/OstrelSceneCore.h"
#include "scene/OstrelScreenEffects.h"
#include "scene/OstrelShadowVolumeRenderer.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelExamineNavigation.h"
#include "transform/OstrelNavigation.h"
#include "transform/OstrelTransform.h"
#include "transform/OstrelWalkNavigation.h"

namespace ostrel {

class TOstrelViewport;
class TOstrelSceneManager;
class TOstrelViewportList;
class TOstrelSound;
class TInputShortcut;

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

// The sound a viewport plays when a press reaches nothing in its world (null: silence; the
// application sets it, the engine does not own it).
extern TOstrelSound* ActivationFailedSound;
// The global "interact" shortcut (left mouse button by default) that makes a press or
// release a pointing-device event; made by the rendering module's start-up, owned by the
// global shortcut list. Null when that list is gone.
TInputShortcut* InputInteract();

class TOstrelViewport : public TOstrelScreenEffects, public TCameraViewport, public TNavigationViewport {
  OSTREL_CLASS(TOstrelViewport, TOstrelScreenEffects)
public:
  explicit TOstrelViewport(TComponent* Owner);
  ~TOstrelViewport() override;

  // ---- Properties

  // The world (first the one the constructor makes: owned, a sub-component named "Items").
  TOstrelRootTransform* Items() const { return FItems; }
  // Raises EInternalError "Cannot set TOstrelSceneManager.Items to nil" for null; otherwise
  // stores it (its main camera becomes this viewport's camera) and forgets the last seen
  // change of the world.
  void SetItems(TOstrelRootTransform* value);
  // The scene manager whose world this viewport shows (null: none). Setting it leaves the
  // old manager's Viewports and joins the new one's (scene/OstrelSceneManager.h).
  TOstrelSceneManager* SceneManager() const { return FSceneManager; }
  void SetSceneManager(TOstrelSceneManager* Value);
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
  // A press that reaches nothing is retried with rays around the mouse (false).
  bool ApproximateActivation = false;
  // A drag that leaves a touch sensor releases the container's capture of the navigation
  // (false).
  bool EnableParentDragging = false;
  // The navigation follows the main scene's bound NavigationInfo (false).
  bool AutoNavigation = false;
  // A gravity move leaving the world's box (or falling below it) is refused (false).
  bool PreventInfiniteFallingDown = false;
  // After the bound viewpoint or NavigationInfo of the main scene changed, and after every
  // change of the camera's vectors.
  TNotifyEvent OnBoundViewpointChanged;
  TNotifyEvent OnBoundNavigationInfoChanged;
  TNotifyEvent OnCameraChanged;

  // ---- Navigation

  // The current navigation (a child control of the viewport), or null. Setting it takes the
  // old one's world callbacks and viewport away and gives them to the new one, inserted as
  // the back-most child; then BoundNavigationInfoChanged.
  TOstrelNavigation* Navigation() const { return FNavigation; }
  void SetNavigation(TOstrelNavigation* value);
  // The navigations the viewport makes on demand (owned, transient), or null.
  TOstrelExamineNavigation* InternalExamineNavigation() const { return FInternalExamineNavigation; }
  TOstrelWalkNavigation* InternalWalkNavigation() const { return FInternalWalkNavigation; }
  // The examine (walk) navigation as the current one: null when the current navigation is
  // another class and `create` is false; otherwise the internal one (made on first use),
  // taking the settings of the current navigation, becomes Navigation.
  TOstrelExamineNavigation* ExamineNavigation(bool create = true);
  TOstrelWalkNavigation* WalkNavigation(bool create = true);
  // The kind of the current navigation (nkNone without one).
  TNavigationKind NavigationType() const;
  // Installs the internal navigation of that kind with its inputs and gravity (see the
  // implementation); ignored while already running.
  void SetNavigationType(TNavigationKind value);
  // From the main scene's bound NavigationInfo and the world's box; without a main scene the
  // examine navigation around the world's box.
  virtual void AssignDefaultNavigation();
  // A camera for 2D: at (0, 0, 500) looking down -Z, orthographic, planes -1000 and 1000;
  // AutoCamera off.
  void Setup2D();
  // Call OnBoundViewpointChanged / OnBoundNavigationInfoChanged.
  virtual void BoundViewpointChanged();
  virtual void BoundNavigationInfoChanged();

  // ---- Picking

  // The world's ray hit under the mouse (null when none), with the ray that made it.
  const TRayCollision* MouseRayHit() const { return FMouseRayHit.get(); }
  const TVector3& MouseRayOrigin() const { return FMouseRayOrigin; }
  const TVector3& MouseRayDirection() const { return FMouseRayDirection; }
  // When set and in this world, navigation moves, height queries and the mouse ray collide
  // with it alone.
  TOstrelTransform* NavigationCollisionsItem() const { return FNavigationCollisionsItem; }
  void SetNavigationCollisionsItem(TOstrelTransform* value);
  // The item that took the last pointing-device press (cleared when it is freed).
  TOstrelTransform* CapturePointingDevice() const;
  // The last press, and whether a pointing-device press is held.
  const TInputPressRelease& LastPressEvent() const { return FLastPressEvent; }
  bool PointingDevicePressed() override { return FPointingDevicePressed; }
  // Plays ActivationFailedSound through the sound engine.
  virtual void PointingDeviceActivateFailed();
  // The ray through `position` (local to the viewport unless `containerCoordinates`).
  // Raises Exception "Cannot use TOstrelViewport.PositionToXxx when viewport has effectively
  // empty size. ..." for an empty viewport whose projection is not known.
  void RayThroughPosition(const TVector2& position, bool containerCoordinates, TVector3& rayOrigin,
                          TVector3& rayDirection);
  // The 2D world point under `position` (orthographic views); the same check.
  TVector2 WorldPoint2DAtPosition(const TVector2& position, bool containerCoordinates);

  // ---- Preparation

  // Raises Exception "PrepareResources can only be called when rendering context is
  // initialized. ..." without a context; otherwise prepares `item` (with progress steps
  // under a non-empty title) with PrepareParams.
  virtual void PrepareResources(TOstrelTransform* item, const std::string& displayProgressTitle,
                                TPrepareResourcesOptions options);
  void PrepareResources(const std::string& displayProgressTitle = "");
  // The preparation parameters filled for this frame: the headlight and the global fog.
  TPrepareParams* FillPrepareParams();

  // ---- Screen-space effects

  bool ScreenSpaceAmbientOcclusion() const { return FScreenSpaceAmbientOcclusion; }
  void SetScreenSpaceAmbientOcclusion(bool value);
  bool ScreenSpaceReflections() const { return FScreenSpaceReflections; }
  void SetScreenSpaceReflections(bool value);
  float ScreenSpaceReflectionsSurfaceGlossiness = 0.5f;
  // The enabled effects whose programs could be made: ambient occlusion, reflections, then
  // the main scene's ScreenEffect nodes (each prepared once per context: a node without a
  // GLSL ComposedShader is left out; one whose program does not link warns "Cannot use GLSL
  // shader for ScreenEffect: %s" and is left out).
  virtual int32_t ScreenEffectsCount();
  virtual TGLSLProgram* GetScreenEffect(int32_t index);
  virtual bool ScreenEffectsNeedDepth();
  int32_t InternalExtraScreenEffectsCount() override { return ScreenEffectsCount(); }
  TGLSLProgram* InternalExtraGetScreenEffects(int32_t index) override { return GetScreenEffect(index); }
  bool InternalExtraScreenEffectsNeedDepth() override { return ScreenEffectsNeedDepth(); }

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
  // The shadow-volume passes when possible (a stencil buffer, ShadowVolumes, a main light for
  // shadows), else an opaque and a transparent pass.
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
  // The world's listeners, then the interact shortcut as a pointing-device press / release.
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  // A drag away from a touch sensor hands the press to the navigation; then the mouse ray
  // and a pointing-device move.
  bool Motion(const TInputMotion& event) override;
  // The inherited operation, then the shadow-volume renderer made for the context.
  void GLContextOpen() override;
  // Frees the shadow-volume renderer and the built-in effect programs, then the inherited
  // operation.
  void GLContextClose() override;

  // The stencil shadow volumes of the open context (null while none is open).
  TGLShadowVolumeRenderer* ShadowVolumeRenderer() const { return FShadowVolumeRenderer.get(); }

  // TCameraViewport: a camera change repaints and calls CameraVectorsChanged.
  void CameraChanged(TOstrelCamera* camera) override;
  // The world's camera and visible counters (and headlight counter) advance when this is its
  // main camera; the sound listener follows the camera; then OnCameraChanged.
  void CameraVectorsChanged();

  // TNavigationViewport.
  TOstrelCamera& NavigationCamera() override { return *FCamera; }
  TOstrelAbstractRootTransform* NavigationItems() override { return FItems; }
  TVector2 PositionTo2DWorld(const TVector2& position) override { return WorldPoint2DAtPosition(position, true); }

  // The built-in effects.
  class TSSAOScreenEffect;
  class TSSRScreenEffect;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TOstrelViewportList;
  // Leaves the scene manager's list, keeping Items (the viewport is being freed).
  void LeaveSceneManager();
  TOstrelSceneManager* FSceneManager = nullptr;
  template <class T>
  T* InternalNavigation(T*& field, bool create, TNavigationKind kind);
  void FreeInternalNavigation(TOstrelNavigation*& field);
  void ConfigureNavigation(TOstrelScene& scene, const TBox3D& box);
  bool NavigationMoveAllowed(TOstrelNavigation* sender, const TVector3& oldPos, const TVector3& proposedNewPos,
                             TVector3& newPos, float radius, bool becauseOfGravity);
  bool NavigationHeight(TOstrelNavigation* sender, const TVector3& position, bool& isAbove, float& aboveHeight,
                        TTriangle*& aboveGround);
  bool NavigationCollisionsItemInWorld() const;
  void SceneBoundViewpointChanged(TOstrelCamera* camera);
  void SceneBoundViewpointVectorsChanged(TOstrelCamera* camera);
  void SceneBoundNavigationInfoChanged(TOstrelCamera* camera);
  void CheckPositionToXxx();
  bool MousePosition(TVector2& position);
  void UpdateMouseRayHit();
  void SetMouseRayHit(std::unique_ptr<TRayCollision> hit);
  std::unique_ptr<TRayCollision> RayHit(const TVector3& origin, const TVector3& direction);
  bool PointingDevicePressHit(const TRayCollision& hit);
  bool PointingDevicePress();
  bool PointingDeviceRelease();
  bool PointingDeviceMove();
  TRayCollisionNode PickOutsideHit(TOstrelTransform* item);
  void UpdateCursor();
  TGLSLProgram* BuiltInEffect(int which);

  TOstrelNavigation* FNavigation = nullptr;
  TOstrelExamineNavigation* FInternalExamineNavigation = nullptr;
  TOstrelWalkNavigation* FInternalWalkNavigation = nullptr;
  bool FSettingNavigationType = false;
  std::unique_ptr<TRayCollision> FMouseRayHit;
  TVector3 FMouseRayOrigin, FMouseRayDirection;
  TOstrelTransform* FNavigationCollisionsItem = nullptr;
  std::unique_ptr<TFreeNotificationObserver> FCaptureObserver;
  TInputPressRelease FLastPressEvent;
  bool FPointingDevicePressed = false;
  bool FScreenSpaceAmbientOcclusion = false, FScreenSpaceReflections = false;
  std::unique_ptr<TGLSLScreenEffect> FBuiltInEffects[2];
  bool FBuiltInEffectCreated[2] = {false, false};
  // The programs of the main scene's ScreenEffect nodes (null: the node's program failed),
  // prepared once per node and context.
  struct TNodeEffect {
    TScreenEffectNode* Node;
    std::unique_ptr<TX3DGLSLProgram> Program;
  };
  std::vector<TNodeEffect> FNodeEffects;
  const TOstrelScene* FNodeEffectsScene = nullptr;
  // The enabled ScreenEffect nodes of the main scene whose programs link, in order.
  std::vector<TNodeEffect*> SceneEffects();

  void ClearBuffers(const TRenderingCamera& camera, bool stencil);
  void RenderBackground(TRenderingCamera& camera);

  TOstrelRootTransform* FItems;
  TOstrelCamera* FCamera;
  std::unique_ptr<TManagerRenderParams> FRenderParams;
  TPrepareParams FPrepareParams;
  std::unique_ptr<TGLShadowVolumeRenderer> FShadowVolumeRenderer;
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
