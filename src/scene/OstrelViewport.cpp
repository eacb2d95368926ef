/*
 * Draws a tree of transforms through one camera into a rectangle of the user interface, and turns
 * pointer positions and navigation moves back into queries on that tree. RenderContent applies the
 * projection and calls RenderFromView, which clears, draws the background, gathers lights and fog
 * and leaves the passes over the items to RenderWithShadows. Press, Release and Motion refresh a
 * stored ray hit before they offer events to the items it lists. Drawing, updating and picking
 * share the stored projection, which is computed on demand when no frame has been drawn yet.
 * InitializeRenderer has to run before the first frame, because drawing dereferences the global
 * RenderingCamera created there.
 */
#include <epoxy/gl.h>

#include "scene/OstrelViewport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "audio/OstrelSoundEngine.h"
#include "base/OstrelLog.h"
#include "base/OstrelProgress.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelBackground.h"
#include "scene/OstrelRendererContextCache.h"
#include "scene/OstrelShader.h"
#include "ui/OstrelInputs.h"
#include "ui/OstrelUIContainer.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// The view being drawn now, shared by the code that renders. Null before InitializeRenderer and
// again after FinalizeRenderer; TBasicRenderParams accepts null, while RenderContent,
// RenderFromView and PrepareResources need the object to exist.
TRenderingCamera* RenderingCamera = nullptr;
// Played by PointingDeviceActivateFailed when a press finds no item that handles it; while this is
// null such a press stays silent.
TOstrelSound* ActivationFailedSound = nullptr;

// Looked up by name on every call, so a shortcut list created or changed later is respected. Null
// sends IsInteract to its fallback, the left mouse button.
TInputShortcut* InputInteract() {
  TInputShortcutList* list = GlobalInputShortcuts();
  return list ? list->FindName("interact") : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Render parameters

TManagerRenderParams::TManagerRenderParams() = default;

// Picks one of two lists filled by RenderFromView. The main scene is the source of the global
// lights, so it gets the list without them, as does a scene that excludes itself. With no global
// lights in use MainScene is null and both lists hold the same content, so the choice makes no
// difference then.
TLightInstancesList* TManagerRenderParams::BaseLights(TOstrelTransform* Scene) {
  if ((MainScene && Scene == MainScene) || (Scene && Scene->ExcludeFromGlobalLights())) return &BaseLightsHeadlightOnly;
  return &BaseLightsWithGlobal;
}

TBasicRenderParams::TBasicRenderParams() {
  Transparent = false;
  InShadow = false;
  // Both values are in the set, so neither shadow receivers nor the other items are left out;
  // RenderWithShadows uses the same set for its passes without shadow volumes.
  ShadowVolumesReceivers = TBooleanSet{false, true};
  // The qualifier is needed: inside the constructor the plain name means the member, which hides
  // the global, and the line would assign the member to itself.
  RenderingCamera = ostrel::RenderingCamera;
  // Here the plain name is the member set on the line above. Frustum points into the shared
  // camera, so it follows later changes of that camera and must not be used after FinalizeRenderer
  // deletes it.
  if (RenderingCamera) Frustum = &RenderingCamera->Frustum;
}

// One list serves every scene, so the argument does not influence the result, unlike in
// TManagerRenderParams.
TLightInstancesList* TBasicRenderParams::BaseLights(TOstrelTransform* Scene) {
  (void)Scene;
  return &Lights;
}

// ---------------------------------------------------------------------------------------------
// The viewport

TOstrelViewport::TOstrelViewport(TComponent* Owner)
    : TOstrelScreenEffects(Owner), FRenderParams(std::make_unique<TManagerRenderParams>()) {
  // The camera is made before the items, because the root transform below takes it as its main
  // camera.
  FCamera = new TOstrelCamera(this);
  FCamera->SetSubComponent(true);
  FCamera->SetNameProperty("Camera");
  FCamera->SetViewport(this);
  // These three callbacks are how a change of the bound viewpoint or navigation info reaches the
  // viewport. They hold a pointer to it, which is why the destructor empties them again.
  FCamera->InternalOnSceneBoundViewpointChanged =
      TMethod<void(TOstrelCamera*)>::Make(this, &TOstrelViewport::SceneBoundViewpointChanged);
  FCamera->InternalOnSceneBoundViewpointVectorsChanged =
      TMethod<void(TOstrelCamera*)>::Make(this, &TOstrelViewport::SceneBoundViewpointVectorsChanged);
  FCamera->InternalOnSceneBoundNavigationInfoChanged =
      TMethod<void(TOstrelCamera*)>::Make(this, &TOstrelViewport::SceneBoundNavigationInfoChanged);
  FItems = new TOstrelRootTransform(this);
  FItems->SetSubComponent(true);
  FItems->SetNameProperty("Items");
  FItems->SetMainCamera(FCamera);
  // Starts with nothing captured. PointingDevicePressHit sets the observed item,
  // PointingDeviceRelease and Motion clear it, and CapturePointingDevice reads it.
  FCaptureObserver = std::make_unique<TFreeNotificationObserver>(nullptr);
}

TOstrelViewport::~TOstrelViewport() {
  LeaveSceneManager();
  // The hit and the collision item are given up first, while the transforms they name can still be
  // told to drop their free notifications to this viewport.
  SetMouseRayHit(nullptr);
  SetNavigationCollisionsItem(nullptr);
  FCaptureObserver.reset();
  // Must come before the two internal fields are emptied: SetNavigation compares the old
  // navigation with them to decide whether to cut its link to the viewport.
  SetNavigation(nullptr);
  // Both fields are emptied before either object is deleted, so a Notification raised by the
  // deletion finds no pointer to a navigation that is going away.
  TOstrelNavigation* examine = std::exchange(FInternalExamineNavigation, nullptr);
  TOstrelNavigation* walk = std::exchange(FInternalWalkNavigation, nullptr);
  FreeInternalNavigation(examine);
  FreeInternalNavigation(walk);
  // The camera is not deleted here, so it has to stop referring to the viewport and calling its
  // methods before the rest of the object is gone.
  if (FCamera) {
    FCamera->SetViewport(nullptr);
    FCamera->InternalOnSceneBoundViewpointChanged = {};
    FCamera->InternalOnSceneBoundViewpointVectorsChanged = {};
    FCamera->InternalOnSceneBoundNavigationInfoChanged = {};
  }
}

void TOstrelViewport::CameraChanged(TOstrelCamera* camera) {
  (void)camera;
  // A moved camera changes the picture even if no item changed, so a redraw is requested directly
  // here, and CameraVectorsChanged then updates the counters, the sound listener and the user's
  // handler.
  VisibleChange({TOstrelUserInterfaceChange::chRender});
  CameraVectorsChanged();
}

// While the items are paused, Update returns before it advances the camera or the items, so
// nothing here depends on a steady flow of updates.
bool TOstrelViewport::AllowsSuspend() { return FItems->Paused(); }

// ---- Projection

void TOstrelViewport::AssignDefaultCamera() {
  const TBox3D box = FItems->BoundingBox();
  // A main scene decides the camera through its viewpoint. Only without one is the view derived
  // from the bounding box of the items.
  if (TOstrelScene* scene = FItems->MainScene()) {
    scene->UpdateCameraFromViewpoint(*FCamera, box, false, false);
    return;
  }
  TVector3 position, direction, up, gravityUp;
  ViewpointForBox(box, 2, 1, false, true, position, direction, up, gravityUp);
  FCamera->Init(position, direction, up, gravityUp);
}

void TOstrelViewport::ApplyProjection() {
  if (AutoNavigation && !FNavigation) AssignDefaultNavigation();
  // The flag limits the automatic view to one assignment; without it each frame would put the
  // camera back and undo what the user or the navigation did. CheckPositionToXxx shares the flag,
  // so picking before the first frame counts too.
  if (AutoCamera && !FAssignDefaultCameraDone) {
    AssignDefaultCamera();
    FAssignDefaultCameraDone = true;
  }
  // Without a known container size the render rectangle has no meaning, so the call stops here
  // instead of setting a projection for a wrong size.
  if (!ContainerSizeKnown())
    throw Exception(std::string(ClassName()) +
                    " did not receive \"Resize\" event yet, cannnot apply projection. This usually means you try to "
                    "call \"Render\" method with a container that does not yet have an open context.");
  const TRectangle rect = RenderRect().Round();
  RenderContext->SetViewport(rect);
  FProjection = CalculateProjection();
  // The handler runs after the projection is computed and before the matrix is built, so its
  // changes reach both the drawing and the stored projection used for picking.
  if (OnProjection) OnProjection(FProjection);
  // A rectangle of 800 by 600 with a factor of 1 gives 1.333. The height is tested because an
  // empty rectangle would otherwise divide by zero; it gets the ratio 1.
  const float aspect = rect.Height != 0 ? static_cast<float>(rect.Width) * ProjectionAspectFactor / rect.Height : 1;
  // Applied after OnProjection, so the handler sees the unscaled angle. FProjection is computed
  // anew on each call, so the factor does not build up from frame to frame.
  FProjection.PerspectiveAngles.Data[1] *= ProjectionAngleFactor;
  const TMatrix4 matrix = FProjection.Matrix(aspect);
  // The matrix goes to two places: the render context draws with it, and the camera keeps it for
  // later use, for example by the reflections effect, which multiplies it with the camera matrix.
  FCamera->SetProjectionMatrix(matrix);
  RenderContext->SetProjectionMatrix(matrix);
  // The sky sphere has to fit between the clipping planes, so its radius is chosen again whenever
  // they may have moved. The finite far distance is passed because ProjectionFar is 0 when the far
  // plane is infinite.
  if (TOstrelScene* mainScene = FItems->MainScene())
    mainScene->SetBackgroundSkySphereRadius(TBackground::ChooseSkySphereRadius(
        FProjection.ProjectionNear, FProjection.ProjectionFarFinite, mainScene->BackgroundSkySphereRadius()));
}

TProjection TOstrelViewport::CalculateProjection() {
  // The result is only returned; storing it in FProjection is up to the caller. There are side
  // effects on the camera, though: the effective near and far distances and the effective
  // orthographic size are written back to it.
  TProjection result;
  const TBox3D box = FItems ? FItems->BoundingBox() : TBox3D::Empty();
  const TFloatRectangle rect = RenderRect();
  // An empty world counts as size 1, which keeps the near and far distances derived from it above
  // zero.
  const float averageSize = box.IsEmpty() ? 1.0f : box.AverageSize();
  result.ProjectionType = FCamera->ProjectionType();
  result.PerspectiveAngles = TViewpointNode::ViewAngles(FCamera->Perspective()->FieldOfView(),
                                                        FCamera->Perspective()->FieldOfViewAxis(), rect.Width,
                                                        rect.Height);
  result.ProjectionNear = FCamera->ProjectionNear();
  // A perspective projection needs a near distance above zero, so an unset one is derived from the
  // world: an average size of 10 gives 10 * 0.005 * 0.6 = 0.03. An orthographic projection keeps
  // zero or negative values, and Setup2D relies on that with -1000.
  if (result.ProjectionType == TProjectionType::ptPerspective && result.ProjectionNear <= 0) {
    const float scaled = averageSize * 0.005f;
    result.ProjectionNear = scaled * 0.6f;
  }
  float far = FCamera->ProjectionFar();
  // The far distance comes from the first positive source: the camera, then
  // DefaultVisibilityLimit, then 20 times the average size, so a world of size 10 without other
  // settings reaches 200.
  if (far <= 0) far = DefaultVisibilityLimit;
  if (far <= 0) far = averageSize * 20;
  result.ProjectionFar = far;
  result.ProjectionFarFinite = far;
  // Shadow volumes extend away from the light without end, and a finite far plane would cut them
  // open and spoil the stencil counts. Zero therefore stands for an infinite far plane, while
  // ProjectionFarFinite keeps the number for code that needs a real distance. Before GLFeatures
  // exists the stencil buffer is assumed to be sufficient.
  if (result.ProjectionType == TProjectionType::ptPerspective && (!GLFeatures || GLFeatures->EnoughStencilBits) &&
      ShadowVolumes)
    result.ProjectionFar = 0;
  FCamera->SetEffectiveProjection(result.ProjectionNear, result.ProjectionFar);

  // Orthographic dimensions, from the effective size and the camera's settings.
  const float w = EffectiveWidth(), h = EffectiveHeight();
  TOstrelOrthographic& ortho = *FCamera->Orthographic();
  float width, height;
  // With neither size set, one world unit equals one unit of the interface. With one set, the
  // other follows the proportions of the viewport: a height of 100 in a viewport of 1600 by 800
  // gives a width of 100 * 1600 / 800 = 200. A zero divisor gives 0 instead of infinity.
  if (ortho.Width() == 0 && ortho.Height() == 0) {
    width = w;
    height = h;
  } else if (ortho.Width() == 0) {
    height = ortho.Height();
    width = h != 0 ? ortho.Height() * w / h : 0;
  } else if (ortho.Height() == 0) {
    width = ortho.Width();
    height = w != 0 ? ortho.Width() * h / w : 0;
  } else {
    width = ortho.Width();
    height = ortho.Height();
    // When both sizes are set they may not match the proportions of the render rectangle. Unless
    // stretching is wanted, they are adjusted to it so that shapes are not distorted.
    if (!ortho.Stretch()) {
      const TFloatRectangle adjusted =
          TOrthoViewpointNode::AdjustFieldOfView(TFloatRectangle{0, 0, width, height}, rect.Width, rect.Height);
      width = adjusted.Width;
      height = adjusted.Height;
    }
  }
  width *= ortho.Scale();
  height *= ortho.Scale();
  // The origin is a fraction of the size after scaling, so scaling has to come first. With a width
  // of 200, an origin of 0.5 puts the left edge at -100 and the world origin in the middle; an
  // origin of 0 puts it at the left edge.
  result.Dimensions = TFloatRectangle{-ortho.Origin().Data[0] * width, -ortho.Origin().Data[1] * height, width, height};
  ortho.SetEffectiveSize(width, height);
  return result;
}

// ---- The frame

void TOstrelViewport::RenderContent() {
  TOstrelScreenEffects::RenderContent();
  // Must precede FromCamera below, because it may still place the default camera and it sets the
  // projection matrix on it.
  ApplyProjection();
  ostrel::RenderingCamera->Target = TRenderTarget::rtScreen;
  ostrel::RenderingCamera->FromCamera(*FCamera);
  const TFloatRectangle rect = RenderRect();
  const TRectangle containerRect = ContainerRect();
  // A viewport that covers the whole container has no neighbours to protect and needs no scissor.
  const bool whole = rect.Left <= 0 && rect.Bottom <= 0 && rect.Width >= containerRect.Width &&
                     rect.Height >= containerRect.Height;
  // In OpenGL a clear is limited by the scissor rectangle and not by the viewport. Without the
  // scissor, ClearBuffers would wipe the parts of the window that belong to other controls.
  const bool scissor = !whole && !ScreenEffectsActive();
  if (scissor) {
    // The scissor rectangle is given the viewport shift by hand, so that it covers the same pixels
    // as the drawing when the context has a nonzero delta.
    const TVector2Integer delta = RenderContext->ViewportDelta();
    TFloatRectangle shifted = rect;
    shifted.Left += static_cast<float>(delta.Data[0]);
    shifted.Bottom += static_cast<float>(delta.Data[1]);
    RenderContext->ScissorEnable(shifted.Round());
  }
  try {
    RenderFromView(*ostrel::RenderingCamera);
  } catch (...) {
    // The scissor is state of the context, not of this viewport; left on after an exception, it
    // would clip whatever is drawn next.
    if (scissor) RenderContext->ScissorDisable();
    throw;
  }
  if (scissor) RenderContext->ScissorDisable();
}

// Returns the main light in world coordinates, or false with lightPosition left as it was.
// RenderFromView, RenderWithShadows and PrepareResources all ask here, so they agree on whether
// shadow volumes can be used.
bool TOstrelViewport::MainLightForShadows(TVector4& lightPosition) {
  TOstrelScene* scene = FItems->MainScene();
  if (!scene) return false;
  TVector4 light;
  if (!scene->MainLightForShadows(light)) return false;
  if (scene != static_cast<TOstrelTransform*>(FItems)) {
    // The light is known in the scene's own space. Converting it needs exactly one world
    // transform, so a scene that is placed twice in the world, or is not in this world, gives no
    // shadow light.
    if (scene->World() != FItems || scene->WorldRefCount() != 1 || !scene->HasWorldTransform()) return false;
    const TMatrix4& transform = scene->WorldTransform();
    const TVector3 v(light.Data[0], light.Data[1], light.Data[2]);
    // The fourth component tells a position from a direction. If the scene is moved by (5, 0, 0),
    // the point light (1, 0, 0, 1) becomes (6, 0, 0, 1), while the directional light (1, 0, 0, 0)
    // keeps its value because a direction ignores translation.
    const TVector3 world = light.Data[3] != 0 ? transform.MultPoint(v) : transform.MultDirection(v);
    light = TVector4(world, light.Data[3]);
  }
  lightPosition = light;
  return true;
}

void TOstrelViewport::ClearBuffers(const TRenderingCamera& camera, bool stencil) {
  TClearBuffers buffers;
  if (ClearDepth) buffers.Include(TClearBuffer::cbDepth);
  TOstrelColor color = BackgroundColor;
  // A variance shadow map gets its own clear colour, whatever BackgroundColor and Transparent say,
  // since those describe the picture on screen and not the content of a map.
  if (camera.Target == TRenderTarget::rtVarianceShadowMap) {
    buffers.Include(TClearBuffer::cbColor);
    color = TOstrelColor(1, 1, 0, 1);
  } else if (!Transparent) {
    // A transparent viewport leaves the colour buffer alone, so the controls drawn beneath it stay
    // visible between the items.
    buffers.Include(TClearBuffer::cbColor);
  }
  if (stencil) buffers.Include(TClearBuffer::cbStencil);
  // Depth is cleared only where it may be written.
  RenderContext->SetDepthBufferUpdate(true);
  RenderContext->Clear(buffers, color);
}

TBackground* TOstrelViewport::Background() {
  TOstrelScene* mainScene = FItems->MainScene();
  return mainScene ? mainScene->Background() : nullptr;
}

void TOstrelViewport::RenderBackground(TRenderingCamera& camera) {
  if (Transparent) return;
  // A shadow map holds the depth of the world as its light sees it: a background drawn into
  // a variance map would stand in for occluders at the sky sphere.
  if (camera.Target == TRenderTarget::rtShadowMap || camera.Target == TRenderTarget::rtVarianceShadowMap) return;
  TBackground* background = Background();
  if (!background) return;
  // The fixed pipeline reads its matrix from OpenGL state. Only the rotation is loaded, so the
  // background turns with the view but never comes nearer; RenderFromView loads the full matrix
  // afterwards for the items.
  if (GLFeatures && GLFeatures->EnableFixedFunction) {
    glMatrixMode(GL_MODELVIEW);
    GLLoadMatrix(camera.RotationMatrix);
  }
  // The camera passed in is the shared one that the items are drawn with next. Its flags have to
  // be put back even after an exception, or the items would be treated as part of the background.
  const bool savedInside = camera.InsideBackground, savedRotationOnly = camera.RotationOnly;
  camera.InsideBackground = true;
  camera.RotationOnly = true;
  auto restore = [&] {
    camera.InsideBackground = savedInside;
    camera.RotationOnly = savedRotationOnly;
  };
  try {
    background->Render(camera, BackgroundWireframe, RenderRect(), FProjection);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TOstrelViewport::InitializeLights(TLightInstancesList& lights) {
  TAbstractLightNode* node = FItems->HeadlightNode();
  // The headlight follows the main camera and not the camera being rendered, so a view made for
  // another camera is lit the same way as the main view.
  TOstrelCamera* camera = FItems->MainCamera();
  if (!node || !camera) return;
  TVector3 position, direction, up;
  camera->GetView(position, direction, up);
  if (auto* positional = dynamic_cast<TAbstractPositionalLightNode*>(node)) {
    positional->FdLocation->SetValue(position);
    // There are two spot light node classes, each with a direction field of its own, so both are
    // tried.
    if (auto* spot = dynamic_cast<TSpotLightNode*>(node)) spot->FdDirection->SetValue(direction);
    if (auto* spot = dynamic_cast<TSpotLightNode_1*>(node)) spot->FdDirection->SetValue(direction);
  } else if (auto* directional = dynamic_cast<TAbstractDirectionalLightNode*>(node)) {
    directional->FdDirection->SetValue(direction);
  }
  TLightInstance light;
  light.Node = node;
  // The position and direction were read from the camera in world space, hence the identity
  // transform, the scale of 1 and InWorldSpace. The largest float as radius means that no item is
  // out of reach of the headlight.
  light.LightTransform = TMatrix4::Identity();
  light.LightScale = 1;
  light.WorldLocation = position;
  light.WorldDirection = direction;
  light.WorldRadius = std::numeric_limits<float>::max();
  light.InWorldSpace = true;
  lights.Add(light);
}

void TOstrelViewport::RenderFromView(TRenderingCamera& camera) {
  // Rendering code reads the global camera, so another view is first copied into it. The rest of
  // the method works on that copy, and the caller's camera is not changed. Update also hands this
  // method to the items as OnRenderEverything, which is how views other than the main one arrive
  // here.
  if (&camera != ostrel::RenderingCamera) ostrel::RenderingCamera->Assign(camera);
  TRenderingCamera& renderingCamera = *ostrel::RenderingCamera;
  TVector4 lightPosition;
  // The stencil buffer is cleared only if shadow volumes will be drawn. RenderWithShadows repeats
  // these conditions, so a change to one has to be made in the other, or volumes would be counted
  // on old stencil values.
  const bool shadowVolumes = ShadowVolumes && GLFeatures && GLFeatures->EnoughStencilBits &&
                             MainLightForShadows(lightPosition);
  ClearBuffers(renderingCamera, shadowVolumes);
  RenderBackground(renderingCamera);
  if (GLFeatures && GLFeatures->EnableFixedFunction) {
    glMatrixMode(GL_MODELVIEW);
    GLLoadMatrix(renderingCamera.Matrix);
  }
  TManagerRenderParams& params = *FRenderParams;
  params.InternalPass = 0;
  params.UserPass = CustomRenderingPass;
  params.RenderingCamera = &renderingCamera;
  params.Statistics = {};
  params.BaseLightsWithGlobal.Clear();
  InitializeLights(params.BaseLightsWithGlobal);
  // The copy is taken between two steps on purpose: after the headlight is added and before the
  // global lights are appended. Moving it down would give the main scene its own global lights as
  // well.
  params.BaseLightsHeadlightOnly.Assign(params.BaseLightsWithGlobal);
  TOstrelScene* mainScene = FItems->MainScene();
  if (UseGlobalLights && mainScene && mainScene->GlobalLights().Count() > 0) {
    params.MainScene = mainScene;
    params.BaseLightsWithGlobal.AppendAsWorldLights(mainScene->GlobalLights());
  } else {
    // Has to be reset, because the parameters live as long as the viewport and would otherwise
    // keep the main scene of an earlier frame.
    params.MainScene = nullptr;
  }
  params.GlobalFog = UseGlobalFog && mainScene ? mainScene->FogStackTyped().Top() : nullptr;
  RenderWithShadows(params);
}

void TOstrelViewport::RenderWithShadows(TRenderParams& params) {
  TVector4 lightPosition;
  if (FShadowVolumeRenderer && ShadowVolumes && GLFeatures && GLFeatures->EnoughStencilBits && params.RenderingCamera &&
      MainLightForShadows(lightPosition)) {
    // The frustum and the light are handed over before Render, since they belong to this view and
    // change from one view to the next.
    FShadowVolumeRenderer->PrepareFrame(params.RenderingCamera->Frustum, lightPosition);
    TGLShadowVolumeRenderer& renderer = *FShadowVolumeRenderer;
    FShadowVolumeRenderer->Render(
        params, MakeMethod(this, &TOstrelViewport::RenderOnePass),
        TRenderShadowVolumesEvent::Make([this, &renderer] {
          FItems->LocalRenderShadowVolume(renderer, true, TMatrix4::Identity());
        }),
        ShadowVolumesRender);
    return;
  }
  // Without shadow volumes there are two passes, opaque first. Transparent surfaces blend with
  // what is already in the colour buffer, so in the reverse order opaque items behind them would
  // be missing from the blend.
  params.InShadow = false;
  params.Transparent = false;
  params.ShadowVolumesReceivers = TBooleanSet{false, true};
  RenderOnePass(params);
  params.Transparent = true;
  RenderOnePass(params);
}

void TOstrelViewport::RenderOnePass(TRenderParams& params) {
  // Set again for each pass, so the items cull against the camera of these parameters; without a
  // camera the frustum is null.
  params.Frustum = params.RenderingCamera ? &params.RenderingCamera->Frustum : nullptr;
  FItems->Render(params);
  // Called after the items in every pass, so without shadow volumes a handler runs twice per view.
  // It should look at Transparent in the parameters to draw its content in one of them only.
  if (OnRender3D) OnRender3D(this, params);
}

// ---- Update and preparation

void TOstrelViewport::Update(float secondsPassed, bool& handleInput) {
  TOstrelScreenEffects::Update(secondsPassed, handleInput);
  if (FItems->Paused()) return;
  // Camera and items share the scaled time: a step of 0.016 seconds at a time scale of 0.5
  // advances both by 0.008.
  const float scaled = secondsPassed * FItems->TimeScale();
  FCamera->Update(scaled);
  // Not computed yet: a zero near or finite far distance (ProjectionFar 0 is an infinite far
  // plane, which a computed projection may have).
  if (FProjection.ProjectionNear == 0 || FProjection.ProjectionFarFinite == 0) FProjection = CalculateProjection();
  // Handed over on every update, so a newly set root or a changed projection reaches the items
  // without a separate step.
  FItems->OnRenderEverything = MakeMethod(this, &TOstrelViewport::RenderFromView);
  FItems->ProjectionNear = FProjection.ProjectionNear;
  FItems->ProjectionFar = FProjection.ProjectionFar;
  TRemoveRequest removeMe = TRemoveRequest::rrNone;
  FItems->Update(scaled, removeMe);
  // The counter may have grown by many changes since the last update, but they lead to a single
  // redraw request.
  if (FItems->ChangeCount > FLastSeenItemsChange) {
    FLastSeenItemsChange = FItems->ChangeCount;
    VisibleChange({TOstrelUserInterfaceChange::chRender});
  }
}

void TOstrelViewport::GLContextOpen() {
  TOstrelScreenEffects::GLContextOpen();
  // One renderer exists per open context. GLContextClose drops it, so the next open builds a new
  // one for the new context.
  if (!FShadowVolumeRenderer) {
    FShadowVolumeRenderer = std::make_unique<TGLShadowVolumeRenderer>();
    FShadowVolumeRenderer->InitGLContext();
  }
}

void TOstrelViewport::BeforeRender() {
  TOstrelScreenEffects::BeforeRender();
  if (FResourcesPrepared) return;
  // Set before the work starts, so a preparation that throws is not repeated on each following
  // frame.
  FResourcesPrepared = true;
  FItems->PrepareResources({TPrepareResourcesOption::prRenderSelf, TPrepareResourcesOption::prRenderClones,
                            TPrepareResourcesOption::prBackground, TPrepareResourcesOption::prBoundingBox,
                            TPrepareResourcesOption::prScreenEffects},
                           false, FillPrepareParams());
}

// ---------------------------------------------------------------------------------------------
// Items and notifications

void TOstrelViewport::SetItems(TOstrelRootTransform* value) {
  // FItems is dereferenced throughout the class without a test, so null is refused here at the
  // entrance.
  if (!value) throw EInternalError("Cannot set TOstrelSceneManager.Items to nil");
  if (value == FItems) return;
  // The stored hit names transforms of the old root, so it goes before the root is replaced.
  SetMouseRayHit(nullptr);
  FItems = value;
  FItems->SetMainCamera(FCamera);
  // The change counter of the new root has no relation to that of the old one. Starting from 0
  // makes the next update request a redraw as soon as the new root has counted a change.
  FLastSeenItemsChange = 0;
}

void TOstrelViewport::Notification(TComponent* component, TOperation operation) {
  TOstrelScreenEffects::Notification(component, operation);
  if (operation != TOperation::opRemove || !component) return;
  // A freed navigation goes through SetNavigation, so the user's handler hears of the change; the
  // fields below only forget their pointers.
  if (component == FNavigation) SetNavigation(nullptr);
  if (component == FInternalExamineNavigation) FInternalExamineNavigation = nullptr;
  if (component == FInternalWalkNavigation) FInternalWalkNavigation = nullptr;
  if (component == FNavigationCollisionsItem) FNavigationCollisionsItem = nullptr;
  if (FMouseRayHit) {
    // Compared as components: a transform being freed is no longer one.
    bool hit = false;
    for (int64_t i = 0; i < FMouseRayHit->Count(); ++i)
      if (static_cast<TComponent*>((*FMouseRayHit)[i].Item) == component) hit = true;
    if (hit) {
      // The freed item no longer listens; the others lose their notification.
      for (int64_t i = 0; i < FMouseRayHit->Count(); ++i) {
        TOstrelTransform* item = (*FMouseRayHit)[i].Item;
        if (item && static_cast<TComponent*>(item) != component && item != FNavigationCollisionsItem)
          item->RemoveFreeNotification(this);
      }
      // The whole hit is dropped, not just the entry of the freed item. Pointer events treat a
      // missing hit as an empty one, and the next UpdateMouseRayHit makes a new one.
      FMouseRayHit.reset();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TOstrelViewport::SetNavigation(TOstrelNavigation* value) {
  if (value == FNavigation) return;
  if (TOstrelNavigation* old = FNavigation) {
    // Emptied before the detaching starts, so code called back from the steps below no longer sees
    // the old navigation as the current one.
    FNavigation = nullptr;
    // A navigation that is being destroyed is left untouched, since its derived parts may be gone
    // already.
    if (!old->ComponentState().Contains(TComponentStateFlag::csDestroying)) {
      old->OnWorldMoveTest = {};
      old->OnWorldHeight = {};
      old->RemoveFreeNotification(this);
      // The two internal navigations keep their viewport, because they are stored for reuse and
      // may be installed again later. One supplied from outside is released completely.
      if (old != FInternalExamineNavigation && old != FInternalWalkNavigation) old->SetViewport(nullptr);
      RemoveControl(old);
    }
  }
  FNavigation = value;
  if (value) {
    value->OnWorldMoveTest = TMoveAllowedEvent::Make(this, &TOstrelViewport::NavigationMoveAllowed);
    value->OnWorldHeight = TNavigationHeightEvent::Make(this, &TOstrelViewport::NavigationHeight);
    value->FreeNotification(this);
    value->SetViewport(this);
    // It may be a child control already, for example when the user added it before assigning it;
    // inserting it again would list it twice.
    if (IndexOfControl(value) == -1) InsertBack(value);
  }
  BoundNavigationInfoChanged();
}

void TOstrelViewport::FreeInternalNavigation(TOstrelNavigation*& field) {
  TOstrelNavigation* navigation = field;
  // The field is passed by reference and emptied first, so nothing reached from the delete below
  // can find the dying object through it.
  field = nullptr;
  if (!navigation) return;
  navigation->SetViewport(nullptr);
  delete navigation;
}

template <class T>
T* TOstrelViewport::InternalNavigation(T*& field, bool create, TNavigationKind kind) {
  // Compares the exact class, so a navigation derived from T counts as a different kind and is
  // replaced when T is asked for. An equal class is also what makes the static_cast valid.
  if (FNavigation && &FNavigation->ClassInfo() == &T::StaticClass()) return static_cast<T*>(FNavigation);
  // Without create the call is only a question about the current navigation; it neither builds nor
  // installs one.
  if (!create) return nullptr;
  FAssignDefaultCameraDone = true;
  // The object is made once and kept, so switching between kinds returns to the same navigation
  // instead of a fresh one.
  if (!field) {
    field = new T(this);
    field->SetTransient();
    field->SetViewport(this);
    field->FreeNotification(this);
  }
  T* result = field;
  // What happens here depends on the caller. Under SetNavigationType with a main scene, the nested
  // SetNavigationType returns at its guard and nothing is installed. Without a main scene an
  // examine navigation is installed, and a request for walking then replaces it below.
  if (!FNavigation) AssignDefaultNavigation();
  // AssignDefaultNavigation may have installed it already.
  if (FNavigation != result) {
    // The settings of the previous navigation are carried over before the switch, so changing the
    // kind does not throw them away.
    if (FNavigation) result->Assign(FNavigation);
    SetNavigation(result);
  }
  (void)kind;
  return result;
}

TOstrelExamineNavigation* TOstrelViewport::ExamineNavigation(bool create) {
  return InternalNavigation(FInternalExamineNavigation, create, TNavigationKind::nkExamine);
}

TOstrelWalkNavigation* TOstrelViewport::WalkNavigation(bool create) {
  return InternalNavigation(FInternalWalkNavigation, create, TNavigationKind::nkWalk);
}

TNavigationKind TOstrelViewport::NavigationType() const {
  return FNavigation ? FNavigation->NavigationKind() : TNavigationKind::nkNone;
}

void TOstrelViewport::SetNavigationType(TNavigationKind value) {
  // Creating a navigation can lead through AssignDefaultNavigation back to this method. The guard
  // ends that loop and lets the outer call's value win.
  if (FSettingNavigationType) return;
  FSettingNavigationType = true;
  try {
    switch (value) {
      case TNavigationKind::nkExamine:
      case TNavigationKind::nkTurntable: {
        TOstrelExamineNavigation* examine = ExamineNavigation(true);
        // Examine and turntable share one navigation object and differ only in this switch.
        examine->SetTurntable(value == TNavigationKind::nkTurntable);
        examine->SetInput(AllNavigationInputs);
        break;
      }
      case TNavigationKind::nkWalk:
      case TNavigationKind::nkFly: {
        TOstrelWalkNavigation* walk = WalkNavigation(true);
        walk->SetInput(AllNavigationInputs);
        walk->SetRotateAroundGravityUp(true);
        // Walking and flying share one navigation object too: walking turns both of these settings
        // on, flying turns both off.
        walk->SetMoveAlongGravityUp(value == TNavigationKind::nkWalk);
        walk->SetGravity(value == TNavigationKind::nkWalk);
        break;
      }
      case TNavigationKind::nkNone: {
        // Choosing no navigation does not remove the object. A walk navigation stays installed
        // without inputs and without gravity, so it neither reacts to the user nor makes the
        // camera fall.
        TOstrelWalkNavigation* walk = WalkNavigation(true);
        walk->SetInput({});
        walk->SetGravity(false);
        break;
      }
    }
  } catch (...) {
    // Left set, the flag would make every later call return at the guard.
    FSettingNavigationType = false;
    throw;
  }
  FSettingNavigationType = false;
  // Reported once the guard is lifted, so a handler that sets another navigation type is obeyed.
  BoundNavigationInfoChanged();
}

void TOstrelViewport::ConfigureNavigation(TOstrelScene& scene, const TBox3D& box) {
  // Walking takes its settings from the scene as a whole, while other kinds need just the box and
  // the radius. With no navigation installed nothing happens.
  if (auto* walk = dynamic_cast<TOstrelWalkNavigation*>(FNavigation)) {
    scene.ConfigureWalkNavigation(*walk, box);
  } else if (FNavigation) {
    FNavigation->SetModelBox(box);
    FNavigation->SetRadius(scene.AvatarRadius(box));
  }
}

void TOstrelViewport::AssignDefaultNavigation() {
  const TBox3D box = FItems->BoundingBox();
  // A main scene names the navigation kind itself. Without one, the stored examine navigation is
  // used and sized by the bounding box.
  if (TOstrelScene* scene = FItems->MainScene()) {
    SetNavigationType(scene->NavigationKindOfScene());
    ConfigureNavigation(*scene, box);
    return;
  }
  TOstrelExamineNavigation* examine = FInternalExamineNavigation;
  if (!examine) {
    examine = new TOstrelExamineNavigation(this);
    examine->SetTransient();
    examine->SetViewport(this);
    examine->FreeNotification(this);
    FInternalExamineNavigation = examine;
  }
  examine->SetModelBox(box);
  // The radius follows the size of the world: 10 gives 0.05, and an empty world counts as 1 and
  // gives 0.005.
  examine->SetRadius((box.IsEmpty() ? 1.0f : box.AverageSize()) * 0.005f);
  SetNavigation(examine);
}

void TOstrelViewport::Setup2D() {
  // The camera stands at Z 500 and looks towards -Z. With near at -1000 and far at 1000, content
  // is visible from Z = 500 + 1000 = 1500 down to Z = 500 - 1000 = -500, so flat layers on both
  // sides of zero are drawn.
  FCamera->Init(TVector3(0, 0, 500), TVector3(0, 0, -1), TVector3(0, 1, 0), TVector3(0, 1, 0));
  FCamera->SetProjectionNear(-1000);
  FCamera->SetProjectionFar(1000);
  FCamera->SetProjectionType(TProjectionType::ptOrthographic);
  // Automatic placement would replace the view set above at the next frame or at the next change
  // of the bound viewpoint.
  AutoCamera = false;
}

void TOstrelViewport::BoundViewpointChanged() {
  if (OnBoundViewpointChanged) OnBoundViewpointChanged(this);
}

void TOstrelViewport::BoundNavigationInfoChanged() {
  if (OnBoundNavigationInfoChanged) OnBoundNavigationInfoChanged(this);
}

void TOstrelViewport::SceneBoundViewpointChanged(TOstrelCamera* camera) {
  (void)camera;
  // Without AutoCamera the camera is left to the user, but the event below is still raised.
  if (AutoCamera)
    if (TOstrelScene* scene = FItems->MainScene()) scene->UpdateCameraFromViewpoint(*FCamera, FItems->BoundingBox(), false, false);
  BoundViewpointChanged();
}

void TOstrelViewport::SceneBoundViewpointVectorsChanged(TOstrelCamera* camera) {
  (void)camera;
  if (AutoCamera)
    if (TOstrelScene* scene = FItems->MainScene()) scene->UpdateCameraFromViewpoint(*FCamera, FItems->BoundingBox(), false, true);
  BoundViewpointChanged();
}

void TOstrelViewport::SceneBoundNavigationInfoChanged(TOstrelCamera* camera) {
  (void)camera;
  // Adjusts an existing navigation only; when there is none, ApplyProjection assigns it at the
  // next frame.
  if (AutoNavigation && FNavigation)
    if (TOstrelScene* scene = FItems->MainScene()) {
      SetNavigationType(scene->NavigationKindOfScene());
      ConfigureNavigation(*scene, FItems->BoundingBox());
    }
  BoundNavigationInfoChanged();
}

void TOstrelViewport::CameraVectorsChanged() {
  // Another camera may have been made the main one of the items, and moves of this camera then do
  // not concern them. ChangeCount is the counter that Update compares to request a redraw, and the
  // headlight counter rises as well because InitializeLights places that light at the main camera.
  if (FItems && FItems->MainCamera() == FCamera) {
    ++FItems->CameraChangeCount;
    ++FItems->ChangeCount;
    if (FItems->HeadlightNode()) ++FItems->HeadlightChangeCount;
  }
  if (TRepoSoundEngine* engine = SoundEngine(false))
    engine->UpdateListener(FCamera->Position(), FCamera->Direction(), FCamera->Up());
  if (OnCameraChanged) OnCameraChanged(this);
}

// ---------------------------------------------------------------------------------------------
// Navigation collisions

bool TOstrelViewport::NavigationCollisionsItemInWorld() const {
  // The chosen item may have been taken out of the world without being freed. Collision and ray
  // queries then fall back to the whole world.
  return FNavigationCollisionsItem && FNavigationCollisionsItem->World() == FItems;
}

void TOstrelViewport::SetNavigationCollisionsItem(TOstrelTransform* value) {
  if (value == FNavigationCollisionsItem) return;
  // This registration lets Notification clear the field when the item is freed. The code that
  // keeps the mouse hit leaves this item out, so that a change of the hit does not cancel the
  // registration made here.
  if (FNavigationCollisionsItem) FNavigationCollisionsItem->RemoveFreeNotification(this);
  FNavigationCollisionsItem = value;
  if (value) value->FreeNotification(this);
}

namespace {

// World space to the space of `item`'s parent (where its collision queries work), and
// back; the identity when the item is the world or has no known parent transform.
bool ParentSpace(const TOstrelTransform& item, TMatrix4& toParent, TMatrix4& toWorld) {
  const TOstrelTransform* parent = item.Parent();
  // On false the matrices are not written; callers use them only when the result is true and
  // otherwise stay in world coordinates.
  if (!parent || item.World() == &item || !parent->HasWorldTransform()) return false;
  toParent = parent->WorldInverseTransform();
  toWorld = parent->WorldTransform();
  return true;
}

}  // namespace

bool TOstrelViewport::NavigationMoveAllowed(TOstrelNavigation* sender, const TVector3& oldPos,
                                            const TVector3& proposedNewPos, TVector3& newPos, float radius,
                                            bool becauseOfGravity) {
  (void)sender;
  // Stops a fall out of the world, where no ground would ever end it. An empty box gives no limits
  // to compare with, so the test is skipped.
  if (becauseOfGravity && PreventInfiniteFallingDown) {
    const TBox3D box = FItems->BoundingBox();
    if (!box.IsEmpty()) {
      const TVector3 move = proposedNewPos - oldPos;
      // The axis of the fall is the one with the largest part of the move: (0, -2, 0.1) gives axis
      // 1.
      int axis = 0;
      for (int i = 1; i < 3; ++i)
        if (std::abs(move.Data[i]) > std::abs(move.Data[axis])) axis = i;
      // On the other two axes the new position has to lie within the box, since beside it there is
      // nothing to land on.
      for (int i = 0; i < 3; ++i) {
        if (i == axis) continue;
        if (proposedNewPos.Data[i] < box.Data[0].Data[i] || proposedNewPos.Data[i] > box.Data[1].Data[i]) return false;
      }
      // With a box that begins at 0 on the fall axis, a new position of -0.5 is below all content
      // and is refused.
      if (proposedNewPos.Data[axis] < box.Data[0].Data[axis]) return false;
    }
  }
  const TVector3 r(radius, radius, radius);
  if (NavigationCollisionsItemInWorld()) {
    TOstrelTransform& item = *FNavigationCollisionsItem;
    TMatrix4 toParent, toWorld;
    const bool convert = ParentSpace(item, toParent, toWorld);
    // The item answers in the space of its parent, so both positions are converted on the way in
    // and the resulting position is converted on the way out.
    const TVector3 o = convert ? toParent.MultPoint(oldPos) : oldPos;
    const TVector3 p = convert ? toParent.MultPoint(proposedNewPos) : proposedNewPos;
    // Starts as the proposed position, so there is a defined result to convert even if the query
    // does not change it.
    TVector3 n = p;
    const bool allowed = item.MoveCollision(o, p, n, true, radius, TBox3D(o - r, o + r), TBox3D(p - r, p + r), {});
    newPos = convert ? toWorld.MultPoint(n) : n;
    return allowed;
  }
  return FItems->WorldMoveAllowed(oldPos, proposedNewPos, newPos, true, radius,
                                  TBox3D(oldPos - r, oldPos + r), TBox3D(proposedNewPos - r, proposedNewPos + r),
                                  becauseOfGravity);
}

bool TOstrelViewport::NavigationHeight(TOstrelNavigation* sender, const TVector3& position, bool& isAbove,
                                       float& aboveHeight, TTriangle*& aboveGround) {
  (void)sender;
  if (NavigationCollisionsItemInWorld()) {
    TOstrelTransform& item = *FNavigationCollisionsItem;
    TMatrix4 toParent, toWorld;
    const bool convert = ParentSpace(item, toParent, toWorld);
    const TVector3 p = convert ? toParent.MultPoint(position) : position;
    const TVector3 up = convert ? toParent.MultDirection(FItems->GravityUp()) : FItems->GravityUp();
    isAbove = item.HeightCollision(p, up.Normalize(), {}, aboveHeight, aboveGround);
    // Back to world units along the gravity up.
    if (isAbove && convert) aboveHeight *= toWorld.MultDirection(up.Normalize()).Length();
    return isAbove;
  }
  isAbove = FItems->WorldHeight(position, aboveHeight, aboveGround);
  return isAbove;
}

// ---------------------------------------------------------------------------------------------
// Positions and rays

void TOstrelViewport::CheckPositionToXxx() {
  const TOstrelOrthographic& ortho = *FCamera->Orthographic();
  // A projection that a frame or an earlier call has computed is reused; these values are still
  // zero or unusable before the first one.
  if (std::isfinite(FProjection.ProjectionFarFinite) && FProjection.ProjectionFarFinite > 0 &&
      ortho.EffectiveWidth() != 0 && ortho.EffectiveHeight() != 0)
    return;
  const TFloatRectangle rect = RenderRect();
  if (rect.Width <= 0 || rect.Height <= 0 || EffectiveWidth() <= 0 || EffectiveHeight() <= 0)
    throw Exception(
        "Cannot use TOstrelViewport.PositionToXxx when viewport has effectively empty size. The typical solution is "
        "to add TOstrelViewport to some UI hierarchy, like \"Window.Container.InsertFront(MyViewport)\", although "
        "you could also set TOstrelViewport.Width/Height explicitly.");
  // Repeats the camera and projection steps of ApplyProjection but leaves the render context
  // alone, so positions can be converted before the first frame is drawn.
  if (AutoCamera && !FAssignDefaultCameraDone) {
    AssignDefaultCamera();
    FAssignDefaultCameraDone = true;
  }
  FProjection = CalculateProjection();
  if (OnProjection) OnProjection(FProjection);
}

void TOstrelViewport::RayThroughPosition(const TVector2& position, bool containerCoordinates, TVector3& rayOrigin,
                                         TVector3& rayDirection) {
  CheckPositionToXxx();
  TVector2 p = position;
  // The ray is computed against the render rectangle, which is in container coordinates, so local
  // positions are converted. WorldPoint2DAtPosition needs the opposite conversion.
  if (!containerCoordinates) p = LocalToContainerPosition(p);
  FCamera->RayForPixel(RenderRect(), p, FProjection, rayOrigin, rayDirection);
}

TVector2 TOstrelViewport::WorldPoint2DAtPosition(const TVector2& position, bool containerCoordinates) {
  CheckPositionToXxx();
  TVector2 p = position;
  if (containerCoordinates) p = ContainerToLocalPosition(p);
  const TFloatRectangle& d = FProjection.Dimensions;
  // Maps the viewport linearly onto the orthographic dimensions. With a width of 800 and
  // dimensions from -100 to 100, x = 600 gives -100 + 600 / 800 * 200 = 50. The point is then
  // taken from camera space at depth 0 to the world, and its Z is dropped.
  const auto x = static_cast<float>(MapRange(double(p.Data[0]), 0.0, double(EffectiveWidth()), double(d.Left),
                                             double(d.Left) + d.Width));
  const auto y = static_cast<float>(MapRange(double(p.Data[1]), 0.0, double(EffectiveHeight()), double(d.Bottom),
                                             double(d.Bottom) + d.Height));
  const TVector3 world = FCamera->MatrixInverse().MultPoint(TVector3(x, y, 0));
  return TVector2(world.Data[0], world.Data[1]);
}

// ---------------------------------------------------------------------------------------------
// Picking

TOstrelTransform* TOstrelViewport::CapturePointingDevice() const {
  // The cast holds because SetObserved is given only transforms or null in this class.
  return static_cast<TOstrelTransform*>(FCaptureObserver->Observed());
}

bool TOstrelViewport::MousePosition(TVector2& position) {
  // During mouse look the pointer has no useful place of its own, so the middle of the viewport is
  // what the user points at.
  if (auto* look = dynamic_cast<TOstrelMouseLookNavigation*>(FNavigation); look && look->MouseLook()) {
    position = RenderRect().Center();
    return true;
  }
  if (!Container()) return false;
  position = Container()->MousePosition();
  return true;
}

std::unique_ptr<TRayCollision> TOstrelViewport::RayHit(const TVector3& origin, const TVector3& direction) {
  // With a collision item in the world the ray is tested against that item alone, converted into
  // its parent's space; otherwise against the whole world. Callers treat a null result as no hit.
  if (NavigationCollisionsItemInWorld()) {
    TOstrelTransform& item = *FNavigationCollisionsItem;
    TMatrix4 toParent, toWorld;
    const bool convert = ParentSpace(item, toParent, toWorld);
    return item.RayCollision(convert ? toParent.MultPoint(origin) : origin,
                             convert ? toParent.MultDirection(direction) : direction, {});
  }
  return FItems->WorldRay(origin, direction);
}

void TOstrelViewport::SetMouseRayHit(std::unique_ptr<TRayCollision> hit) {
  // New items are registered before old ones are released, and an old item that is also in the new
  // hit is kept. From A, B to B, C only A loses its notification; without the IndexOfItem test B
  // would lose it too, and its freeing would leave a dangling pointer in the hit.
  if (hit)
    for (int64_t i = 0; i < hit->Count(); ++i)
      if (TOstrelTransform* item = (*hit)[i].Item; item && item != FNavigationCollisionsItem) item->FreeNotification(this);
  if (FMouseRayHit)
    for (int64_t i = 0; i < FMouseRayHit->Count(); ++i) {
      TOstrelTransform* item = (*FMouseRayHit)[i].Item;
      if (item && item != FNavigationCollisionsItem && (!hit || hit->IndexOfItem(item) == -1))
        item->RemoveFreeNotification(this);
    }
  FMouseRayHit = std::move(hit);
}

void TOstrelViewport::UpdateMouseRayHit() {
  TVector2 position;
  // With no pointer position the previous hit and ray stay as they are.
  if (!MousePosition(position)) return;
  // The ray is kept in fields because PickOutsideHit needs it later for items that the ray did not
  // hit.
  RayThroughPosition(position, true, FMouseRayOrigin, FMouseRayDirection);
  SetMouseRayHit(RayHit(FMouseRayOrigin, FMouseRayDirection));
}

bool TOstrelViewport::PointingDevicePressHit(const TRayCollision& hit) {
  for (int64_t i = 0; i < hit.Count(); ++i) {
    const TRayCollisionNode& node = hit[i];
    TOstrelTransform* item = node.Item;
    if (!item || !item->GetExists()) continue;
    if (item->PointingDevicePress(node, hit.Distance)) {
      // Captured only after the item accepted the press, and only if it is still in this world, as
      // its handler may have moved it elsewhere.
      if (item->World() == FItems) FCaptureObserver->SetObserved(item);
      return true;
    }
  }
  return false;
}

bool TOstrelViewport::PointingDevicePress() {
  if (FMouseRayHit && PointingDevicePressHit(*FMouseRayHit)) return true;
  TVector2 position;
  if (ApproximateActivation && MousePosition(position)) {
    // When the exact position finds nothing, eight directions are tried at growing distances, 4 *
    // 8 = 32 rays at most. For a pointer at (400, 300) the first is (375, 275). The stored mouse
    // hit is not changed by these attempts.
    static const int Signs[8][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (const float d : {25.0f, 50.0f, 100.0f, 200.0f})
      for (const auto& sign : Signs) {
        TVector3 origin, direction;
        RayThroughPosition(TVector2(position.Data[0] + sign[0] * d, position.Data[1] + sign[1] * d), true, origin,
                           direction);
        const std::unique_ptr<TRayCollision> hit = RayHit(origin, direction);
        if (hit && PointingDevicePressHit(*hit)) return true;
      }
  }
  PointingDeviceActivateFailed();
  return false;
}

TRayCollisionNode TOstrelViewport::PickOutsideHit(TOstrelTransform* item) {
  TRayCollisionNode pick;
  pick.Item = item;
  const TOstrelTransform* parent = item->Parent();
  // The ray can be converted only if the item has one known place in the world. Otherwise it is
  // passed in world coordinates and a warning is logged.
  if (item->HasWorldTransform() && (item->World() == item || (parent && parent->HasWorldTransform()))) {
    const TMatrix4 toParent = item->World() == item || !parent ? TMatrix4::Identity() : parent->WorldInverseTransform();
    pick.RayOrigin = toParent.MultPoint(FMouseRayOrigin);
    pick.RayDirection = toParent.MultDirection(FMouseRayDirection);
  } else {
    LogWarning(Format("TODO: Item %s(%s) is not part of World, or is present in the World multiple times. "
                      "PointingDeviceXxx events will receive ray in world coordinates, while they should be in local.",
                      item->Name(), item->ClassName()));
    pick.RayOrigin = FMouseRayOrigin;
    pick.RayDirection = FMouseRayDirection;
  }
  // The ray did not meet the item, so there is no real point to report and the start of the ray
  // stands in for it.
  pick.Point = pick.RayOrigin;
  return pick;
}

bool TOstrelViewport::PointingDeviceRelease() {
  const float distance = FMouseRayHit ? FMouseRayHit->Distance : 0;
  TOstrelTransform* capture = CapturePointingDevice();
  if (capture) {
    // The capture ends before the item is told, so it is over whether or not the item handles the
    // release.
    FCaptureObserver->SetObserved(nullptr);
    const int64_t index = FMouseRayHit ? FMouseRayHit->IndexOfItem(capture) : -1;
    // The captured item gets the event even when the pointer has left it, with a made-up node if
    // it is not in the hit.
    const TRayCollisionNode pick = index != -1 ? (*FMouseRayHit)[index] : PickOutsideHit(capture);
    if (capture->PointingDeviceRelease(pick, distance, false)) return true;
  }
  if (FMouseRayHit)
    for (int64_t i = 0; i < FMouseRayHit->Count(); ++i) {
      const TRayCollisionNode& node = (*FMouseRayHit)[i];
      // The captured item had its turn above and must not receive the same release twice.
      if (!node.Item || node.Item == capture || !node.Item->GetExists()) continue;
      if (node.Item->PointingDeviceRelease(node, distance, false)) return true;
    }
  return false;
}

bool TOstrelViewport::PointingDeviceMove() {
  const float distance = FMouseRayHit ? FMouseRayHit->Distance : 0;
  TOstrelTransform* capture = CapturePointingDevice();
  // Same order as for a release, but the capture stays, so a drag keeps reaching its item.
  if (capture) {
    const int64_t index = FMouseRayHit ? FMouseRayHit->IndexOfItem(capture) : -1;
    const TRayCollisionNode pick = index != -1 ? (*FMouseRayHit)[index] : PickOutsideHit(capture);
    if (capture->PointingDeviceMove(pick, distance)) return true;
  }
  if (FMouseRayHit)
    for (int64_t i = 0; i < FMouseRayHit->Count(); ++i) {
      const TRayCollisionNode& node = (*FMouseRayHit)[i];
      if (!node.Item || node.Item == capture || !node.Item->GetExists()) continue;
      if (node.Item->PointingDeviceMove(node, distance)) return true;
    }
  TOstrelScene* mainScene = FItems->MainScene();
  // The main scene is told even when the pointer misses it, unless it had its turn above, so it
  // also learns of moves outside its geometry.
  if (mainScene && mainScene != capture && (!FMouseRayHit || FMouseRayHit->IndexOfItem(mainScene) == -1))
    return mainScene->PointingDeviceMove(PickOutsideHit(mainScene), distance);
  return false;
}

void TOstrelViewport::PointingDeviceActivateFailed() {
  if (!ActivationFailedSound) return;
  if (TRepoSoundEngine* engine = SoundEngine()) engine->Play(ActivationFailedSound);
}

void TOstrelViewport::UpdateCursor() {
  TMouseCursor cursor = TMouseCursor::mcDefault;
  // Items that are being destroyed or paused are not asked for a cursor; the default one is used.
  // Otherwise the first item of the hit decides.
  const bool itemsGone = FItems->ComponentState().Contains(TComponentStateFlag::csDestroying) || FItems->Paused();
  if (!itemsGone && FMouseRayHit && FMouseRayHit->Count() > 0 && FMouseRayHit->Items(0).Item)
    cursor = FMouseRayHit->Items(0).Item->Cursor();
  SetCursor(cursor);
}

namespace {

bool IsInteract(const TInputPressRelease& event) {
  if (TInputShortcut* shortcut = InputInteract()) return shortcut->IsEvent(event);
  return event.IsMouseButton(TOstrelMouseButton::buttonLeft);
}

}  // namespace

bool TOstrelViewport::Press(const TInputPressRelease& event) {
  if (TOstrelScreenEffects::Press(event)) return true;
  if (FItems->Paused()) return false;
  // Refreshed before the listeners run, so that they and the pointing device code work with the
  // position of this event.
  UpdateMouseRayHit();
  // Kept for Motion, which measures the drag distance from it and may replay it to the navigation.
  FLastPressEvent = event;
  // A copy of the list, so a handler that adds or removes listeners does not disturb the loop. It
  // runs backwards, which gives the last listener the event first.
  const std::vector<TOstrelTransform*> listeners = FItems->PressReleaseListeners();
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
    if ((*it)->Press(event)) return ExclusiveEvents();
  if (IsInteract(event) && PointingDevicePress()) {
    FPointingDevicePressed = true;
    return ExclusiveEvents();
  }
  return false;
}

bool TOstrelViewport::Release(const TInputPressRelease& event) {
  if (TOstrelScreenEffects::Release(event)) return true;
  if (FItems->Paused()) return false;
  UpdateMouseRayHit();
  const std::vector<TOstrelTransform*> listeners = FItems->PressReleaseListeners();
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
    if ((*it)->Release(event)) return ExclusiveEvents();
  if (IsInteract(event)) {
    // Cleared whether or not an item handles the release, since the press is over either way.
    FPointingDevicePressed = false;
    if (PointingDeviceRelease()) return ExclusiveEvents();
  }
  return false;
}

bool TOstrelViewport::Motion(const TInputMotion& event) {
  bool result = TOstrelScreenEffects::Motion(event);
  if (!result && !FItems->Paused()) {
    // A press on a touch sensor may turn out to be the start of a navigation drag. This part uses
    // the hit from before the current motion, which is refreshed only further down.
    if (FNavigation && FPointingDevicePressed && FMouseRayHit && FMouseRayHit->Count() > 0) {
      auto* scene = dynamic_cast<TOstrelScene*>(FMouseRayHit->Items(0).Item);
      TPointingDeviceSensorList* sensors = scene ? scene->SensorsUnderPointer() : nullptr;
      bool touchSensor = false;
      if (sensors)
        for (TX3DNode* node : *sensors)
          if (dynamic_cast<TTouchSensorNode*>(node)) touchSensor = true;
      const float dpi = Container() ? Container()->Dpi() : 96.0f;
      // At 96 dots per inch, also assumed without a container, the limit is 480 / 96 = 5 units of
      // movement since the press.
      if (touchSensor && (event.Position - FLastPressEvent.Position).Length() > 480.0f / dpi) {
        // Takes the press away from the scene and gives it to the navigation. The cleared flag
        // makes this happen once per press, and replaying the original event lets the navigation
        // drag from the point where the button went down.
        FPointingDevicePressed = false;
        FCaptureObserver->SetObserved(nullptr);
        scene->PointingDeviceRelease(FMouseRayHit->Items(0), std::numeric_limits<float>::max(), true);
        if (EnableParentDragging && Container()) Container()->ReleaseCapture(FNavigation);
        FNavigation->Press(FLastPressEvent);
      }
    }
    UpdateMouseRayHit();
    PointingDeviceMove();
  }
  // Runs even if the event was handled elsewhere, because the cursor depends on the current hit
  // and pause state and not on who took the event.
  UpdateCursor();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Preparation

TPrepareParams* TOstrelViewport::FillPrepareParams() {
  TManagerRenderParams& params = *FRenderParams;
  params.BaseLightsHeadlightOnly.Clear();
  InitializeLights(params.BaseLightsHeadlightOnly);
  // Points into the shared render parameters, whose list RenderFromView fills again, so the result
  // is for immediate use and not for keeping.
  FPrepareParams.BaseLights = &params.BaseLightsHeadlightOnly;
  TOstrelScene* mainScene = FItems->MainScene();
  FPrepareParams.GlobalFog = UseGlobalFog && mainScene ? mainScene->FogStackTyped().Top() : nullptr;
  return &FPrepareParams;
}

void TOstrelViewport::PrepareResources(TOstrelTransform* item, const std::string& displayProgressTitle,
                                       TPrepareResourcesOptions options) {
  if (!ContainerSizeKnown() || !GLFeatures)
    throw Exception(
        "PrepareResources can only be called when rendering context is initialized.\n"
        "Try calling it from Application.OnInitialize, Window.OnOpen, TOstrelControl.OnOpen, or "
        "TOstrelUserInterface.GLContextOpen (these are the events and virtual methods that run once the OpenGL "
        "context is open).");
  TVector4 light;
  // The shadow volume option is added only if volumes could really be drawn, that is with enough
  // stencil bits and a usable main light.
  if (GLFeatures->EnoughStencilBits && ShadowVolumes && MainLightForShadows(light))
    options.Include(TPrepareResourcesOption::prShadowVolume);
  // Preparation may depend on the view, so the projection and the shared camera are set as for a
  // frame. This happens even when item is null.
  ApplyProjection();
  ostrel::RenderingCamera->FromCamera(*FCamera);
  if (!item) return;
  if (!displayProgressTitle.empty()) {
    Progress().Init(item->PrepareResourcesSteps(), displayProgressTitle);
    try {
      item->PrepareResources(options, true, FillPrepareParams());
    } catch (...) {
      // The progress display is closed on both paths; after an exception it would otherwise stay
      // open.
      Progress().Fini();
      throw;
    }
    Progress().Fini();
  } else {
    item->PrepareResources(options, false, FillPrepareParams());
  }
}

void TOstrelViewport::PrepareResources(const std::string& displayProgressTitle) {
  PrepareResources(FItems, displayProgressTitle,
                   {TPrepareResourcesOption::prRenderSelf, TPrepareResourcesOption::prRenderClones,
                    TPrepareResourcesOption::prBackground, TPrepareResourcesOption::prBoundingBox,
                    TPrepareResourcesOption::prScreenEffects});
}

// ---------------------------------------------------------------------------------------------
// Screen-space effects

namespace {

// Turns depth into a linear value that reaches 1 at the far plane; with near 1 and far 1000, depth
// 0 gives about 0.002. Three rings of 6, 12 and 18 samples have weights of 0.5, 0.25 and 0.125,
// together 8.25. The inner loop has a constant bound and leaves early. One sample counts 0.8 at
// most, so the darkest factor is 0.2 * 0.8 + 0.2 = 0.36.
const char* const AmbientOcclusionCode = R"(uniform float near;
uniform float far;

float ostrel_linear_depth(float depth)
{
  return (2.0 * near) / (far + near - depth * (far - near));
}

float ostrel_occlusion_sample(float d1, float d2)
{
  float difference = d1 - d2;
  return min(0.8, max(0.0, difference - 0.0001) * 100.0) *
    sqrt(clamp(1.0 - difference / (60.0 / (far - near)), 0.0, 1.0));
}

void main(void)
{
  vec2 p = screenf_01_position;
  float depth = ostrel_linear_depth(screenf_get_original_depth());
  vec2 noise = vec2(fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453),
                    fract(sin(dot(p, vec2(12.9898, 78.233) * 2.0)) * 43758.5453)) * 0.004;
  vec2 screen_size = vec2(float(screen_width), float(screen_height));
  float w = (1.0 / screen_size.x) / clamp(depth, 0.05, 1.0) + noise.x * (1.0 - noise.x);
  float h = (1.0 / screen_size.y) / clamp(depth, 0.05, 1.0) + noise.y * (1.0 - noise.y);
  vec2 offset_scale = vec2(w, h) * screen_size * 0.5;
  float total = 0.0;
  float weight_sum = 0.0;
  float weight = 0.5;
  for (int ring = 1; ring <= 3; ring++) {
    int samples = 6 * ring;
    for (int j = 0; j < 18; j++) {
      if (j >= samples) break;
      float angle = 6.28318530718 * float(j) / float(samples);
      vec2 offset = vec2(cos(angle), sin(angle)) * float(ring) * offset_scale;
      float d2 = ostrel_linear_depth(screenf_get_depth(screenf_position() + offset));
      total += ostrel_occlusion_sample(d2, depth) * weight;
      weight_sum += weight;
    }
    weight *= 0.5;
  }
  float ao = 1.0 - total / weight_sum;
  ao = ao * 0.8 + 0.2;
  gl_FragColor = vec4(screenf_get_original_color().rgb * ao, 1.0);
}
)";

// Rebuilds world positions from depth, takes the normal from two neighbouring pixels and follows
// the reflected ray for at most 16 steps. Each step is as long as the distance from the current
// point to the surface seen at its pixel. A hit within one pixel supplies the colour; without one
// the strength stays 0 and the pixel is unchanged. Hits fade towards the border: 0.25 from the
// centre gives (1 - 0.5) squared = 0.25, and from 0.5 on nothing is left.
const char* const ReflectionsCode = R"(uniform float near;
uniform float far;
uniform float defaultSurfaceGlossiness;
uniform mat4 ostrel_ViewProjectionMatrix;
uniform mat4 ostrel_ViewProjectionMatrixInverse;
uniform vec3 ostrel_CameraPosition;

float ostrel_linear_depth(float depth)
{
  return (2.0 * near) / (far + near - depth * (far - near));
}

vec3 ostrel_world_position(vec2 position01, float depth)
{
  vec4 clip = vec4(position01 * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
  vec4 world = ostrel_ViewProjectionMatrixInverse * clip;
  return world.xyz / world.w;
}

vec3 ostrel_screen_position(vec3 world)
{
  vec4 clip = ostrel_ViewProjectionMatrix * vec4(world, 1.0);
  return clip.xyz / clip.w * 0.5 + 0.5;
}

bool ostrel_hit(vec2 position, float reflected_depth)
{
  float surface = ostrel_linear_depth(screenf_get_depth(position));
  return reflected_depth > surface && abs(reflected_depth - surface) < 0.0001;
}

void main(void)
{
  vec4 color = screenf_get_original_color();
  float depth = screenf_get_original_depth();
  if (depth >= 1.0) {
    gl_FragColor = color;
    return;
  }
  vec2 screen_size = vec2(float(screen_width), float(screen_height));
  vec2 p01 = screenf_01_position;
  vec3 position = ostrel_world_position(p01, depth);
  vec2 dx = vec2(1.0 / screen_size.x, 0.0), dy = vec2(0.0, 1.0 / screen_size.y);
  vec3 px = ostrel_world_position(p01 + dx, screenf_01_get_depth(p01 + dx));
  vec3 py = ostrel_world_position(p01 + dy, screenf_01_get_depth(p01 + dy));
  vec3 normal = normalize(cross(px - position, py - position));
  vec3 view = normalize(position - ostrel_CameraPosition);
  if (dot(normal, view) > 0.0) normal = -normal;
  vec3 reflected = normalize(reflect(view, normal));

  float step_length = 1.0;
  float strength = 0.0;
  vec3 reflected_color = color.rgb;
  vec3 current = position;
  for (int i = 0; i < 16; i++) {
    current = current + reflected * step_length;
    vec3 screen = ostrel_screen_position(current);
    if (screen.x < 0.0 || screen.x > 1.0 || screen.y < 0.0 || screen.y > 1.0) break;
    vec2 pixel = screen.xy * screen_size;
    float reflected_depth = ostrel_linear_depth(screen.z);
    vec3 surface = ostrel_world_position(screen.xy, screenf_get_depth(pixel));
    step_length = length(surface - current);
    if (ostrel_hit(pixel, reflected_depth) || ostrel_hit(pixel + vec2(1.0, 0.0), reflected_depth) ||
        ostrel_hit(pixel - vec2(1.0, 0.0), reflected_depth) || ostrel_hit(pixel + vec2(0.0, 1.0), reflected_depth) ||
        ostrel_hit(pixel - vec2(0.0, 1.0), reflected_depth)) {
      float distance = length(current - position);
      strength = smoothstep(0.01, 1.0, distance) * (1.0 - smoothstep(20.0, 300.0, distance));
      vec2 from_centre = screen.xy - vec2(0.5);
      float edge = 1.0 - clamp(length(from_centre), 0.0, 0.5) * 2.0;
      strength *= edge * edge;
      reflected_color = screenf_get_color(pixel).rgb;
      break;
    }
  }
  gl_FragColor = vec4(mix(color.rgb, reflected_color, strength * defaultSurfaceGlossiness), 1.0);
}
)";

}  // namespace

// The ambient occlusion over the depth of the content.
class TOstrelViewport::TSSAOScreenEffect : public TGLSLScreenEffect {
public:
  // The reference stays valid because the viewport owns the effect through FBuiltInEffects.
  explicit TSSAOScreenEffect(TOstrelViewport& viewport) : Viewport(viewport) {}
  bool SetupUniforms(int32_t& boundTextureUnits) override {
    (void)boundTextureUnits;
    SetUniformFloat("near", 1.0f);
    SetUniformFloat("far", 1000.0f);
    return true;
  }
  TOstrelViewport& Viewport;
};

// The reflections marched through the depth of the content.
class TOstrelViewport::TSSRScreenEffect : public TGLSLScreenEffect {
public:
  explicit TSSRScreenEffect(TOstrelViewport& viewport) : Viewport(viewport) {}
  bool SetupUniforms(int32_t& boundTextureUnits) override {
    (void)boundTextureUnits;
    SetUniformFloat("near", 0.1f);
    SetUniformFloat("far", 1000.0f);
    SetUniformFloat("defaultSurfaceGlossiness", Viewport.ScreenSpaceReflectionsSurfaceGlossiness);
    TOstrelCamera& camera = *Viewport.Camera();
    // The projection stands on the left so that a world point is first moved into camera space.
    // This needs the camera's projection matrix, which ApplyProjection sets before the content is
    // drawn.
    const TMatrix4 viewProjection = camera.ProjectionMatrix() * camera.Matrix();
    TMatrix4 inverse;
    // A matrix without an inverse, for example from an empty view, is replaced by the identity so
    // that the uniform still has a defined value.
    if (!viewProjection.TryInverse(inverse)) inverse = TMatrix4::Identity();
    SetUniformMat4("ostrel_ViewProjectionMatrix", viewProjection);
    SetUniformMat4("ostrel_ViewProjectionMatrixInverse", inverse);
    SetUniformVec3("ostrel_CameraPosition", camera.Position());
    return true;
  }
  TOstrelViewport& Viewport;
};

void TOstrelViewport::SetScreenSpaceAmbientOcclusion(bool value) {
  if (value == FScreenSpaceAmbientOcclusion) return;
  FScreenSpaceAmbientOcclusion = value;
  VisibleChange({TOstrelUserInterfaceChange::chRender});
}

void TOstrelViewport::SetScreenSpaceReflections(bool value) {
  if (value == FScreenSpaceReflections) return;
  FScreenSpaceReflections = value;
  VisibleChange({TOstrelUserInterfaceChange::chRender});
}

TGLSLProgram* TOstrelViewport::BuiltInEffect(int which) {
  if (!FBuiltInEffectCreated[which]) {
    // Set before the attempt, so an effect that fails to link is reported once and not on every
    // frame. GLContextClose clears the flag for a new try in the next context.
    FBuiltInEffectCreated[which] = true;
    if (!GLFeatures || GLFeatures->ShadersSupport == TGLSupport::gsNone) return nullptr;
    std::unique_ptr<TGLSLScreenEffect> effect;
    if (which == 0) effect = std::make_unique<TSSAOScreenEffect>(*this);
    else effect = std::make_unique<TSSRScreenEffect>(*this);
    effect->NeedsDepth = true;
    effect->AttachScreenEffectShader(which == 0 ? AmbientOcclusionCode : ReflectionsCode);
    try {
      effect->Link();
      // Stored only after linking succeeded; until then the method returns null, and the counting
      // and indexing methods treat the effect as absent.
      FBuiltInEffects[which] = std::move(effect);
    } catch (const Exception& e) {
      LogWarning("Screen Effects", Format("Error when initializing a built-in screen effect: %s", e.Message()));
    }
  }
  return FBuiltInEffects[which].get();
}

std::vector<TOstrelViewport::TNodeEffect*> TOstrelViewport::SceneEffects() {
  std::vector<TNodeEffect*> result;
  TOstrelScene* scene = FItems->MainScene();
  // The cached programs belong to one scene and are built with its renderer, so another main scene
  // starts with an empty cache.
  if (scene != FNodeEffectsScene) {
    FNodeEffects.clear();
    FNodeEffectsScene = scene;
  }
  if (!scene || !GLFeatures || GLFeatures->ShadersSupport == TGLSupport::gsNone) return result;
  TX3DNodeList& nodes = scene->ScreenEffectNodes();
  // Programs of nodes that left the scene go.
  std::erase_if(FNodeEffects, [&](const TNodeEffect& e) { return nodes.IndexOf(e.Node) == -1; });
  for (TX3DNode* x3dNode : nodes) {
    auto* node = dynamic_cast<TScreenEffectNode*>(x3dNode);
    // A disabled node is passed over, but its program stays cached and need not be built again
    // when the node is enabled.
    if (!node || !node->FdEnabled->Value()) continue;
    auto it = std::find_if(FNodeEffects.begin(), FNodeEffects.end(), [&](const TNodeEffect& e) { return e.Node == node; });
    if (it == FNodeEffects.end()) {
      // The entry is added without a program before the build. If the build fails the empty entry
      // remains, which keeps the node out of the result and prevents a new attempt on each call.
      FNodeEffects.push_back({node, nullptr});
      it = FNodeEffects.end() - 1;
      TShader shader;
      TX3DNode* chosen = nullptr;
      if (shader.EnableCustomShaderCode(node->FdShaders, chosen)) {
        shader.EnableScreenEffect(ScreenEffectVertexCode(), ScreenEffectLibraryCode(node->FdNeedsDepth->Value()));
        auto program = std::make_unique<TX3DGLSLProgram>(scene->Renderer());
        try {
          shader.BuildAndLinkProgram(*program, node->NiceName());
          program->UniformMissing = TUniformMissing::umIgnore;
          it->Program = std::move(program);
        } catch (const EGLSLError& e) {
          LogWarning("VRML/X3D", Format("Cannot use GLSL shader for ScreenEffect: %s", e.Message()));
        }
      }
    }
    if (it->Program) result.push_back(&*it);
  }
  return result;
}

int32_t TOstrelViewport::ScreenEffectsCount() {
  int32_t count = 0;
  // The conditions and their order have to match GetScreenEffect, since callers use this count as
  // the range of its index.
  if (FScreenSpaceAmbientOcclusion && BuiltInEffect(0)) ++count;
  if (FScreenSpaceReflections && BuiltInEffect(1)) ++count;
  return count + static_cast<int32_t>(SceneEffects().size());
}

TGLSLProgram* TOstrelViewport::GetScreenEffect(int32_t index) {
  // Each built-in effect in use takes one index before the scene's effects. With both on and two
  // scene nodes, 0 is the occlusion, 1 the reflections, and 2 and 3 the nodes; if the occlusion
  // failed to link, everything moves down by one.
  if (FScreenSpaceAmbientOcclusion && BuiltInEffect(0)) {
    if (index == 0) return BuiltInEffect(0);
    --index;
  }
  if (FScreenSpaceReflections && BuiltInEffect(1)) {
    if (index == 0) return BuiltInEffect(1);
    --index;
  }
  const std::vector<TNodeEffect*> scene = SceneEffects();
  if (index >= 0 && index < static_cast<int32_t>(scene.size())) return scene[static_cast<size_t>(index)]->Program.get();
  throw EInternalError(Format("TOstrelViewport.GetScreenEffect: no screen effect of index %d", index));
}

bool TOstrelViewport::ScreenEffectsNeedDepth() {
  // The built-in effects both read depth, so the nodes need to be asked only when neither is
  // switched on.
  if (FScreenSpaceAmbientOcclusion || FScreenSpaceReflections) return true;
  for (const TNodeEffect* effect : SceneEffects())
    if (effect->Node->FdNeedsDepth->Value()) return true;
  return false;
}

void TOstrelViewport::GLContextClose() {
  // Objects of the context are released before the inherited close runs. The cleared flags let the
  // built-in effects be made again if a context is opened later.
  FShadowVolumeRenderer.reset();
  for (int i = 0; i < 2; ++i) {
    FBuiltInEffects[i].reset();
    FBuiltInEffectCreated[i] = false;
  }
  FNodeEffects.clear();
  TOstrelScreenEffects::GLContextClose();
}

// ---------------------------------------------------------------------------------------------
// Module steps

void InitializeRenderer() {
  // The name is looked up first, so a second call does not register the shortcut twice.
  if (TInputShortcutList* shortcuts = GlobalInputShortcuts(); shortcuts && !shortcuts->FindName("interact")) {
    auto* interact = new TInputShortcut(nullptr, "Interact (press, open door)", "interact", TInputShortcutGroup::sgGroup3);
    interact->AssignDefault(TKey::keyNone, TKey::keyNone, "", true, TOstrelMouseButton::buttonLeft);
  }
  // The cache may have survived an earlier FinalizeRenderer because it still had entries. It is
  // then kept instead of being replaced, which would separate those entries from new users.
  if (GLContextCache) GLContextCache->KeepWhenEmpty();
  else GLContextCache = new TGLRendererContextCache();
  if (!RenderingCamera) RenderingCamera = new TRenderingCamera();
}

void FinalizeRenderer() {
  delete RenderingCamera;
  RenderingCamera = nullptr;
  // The cache is not deleted outright, since renderers that still exist may hold entries in it; it
  // goes once it is empty.
  if (GLContextCache) GLContextCache->FreeWhenEmpty(&GLContextCache);
}

}  // namespace ostrel
