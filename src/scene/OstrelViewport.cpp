#include <epoxy/gl.h>

#include "scene/OstrelViewport.h"

#include <cmath>
#include <limits>

#include "base/OstrelLog.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelBackground.h"
#include "scene/OstrelRendererContextCache.h"
#include "ui/OstrelUIContainer.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

TRenderingCamera* RenderingCamera = nullptr;

// ---------------------------------------------------------------------------------------------
// Render parameters

TManagerRenderParams::TManagerRenderParams() = default;

TLightInstancesList* TManagerRenderParams::BaseLights(TOstrelTransform* Scene) {
  if ((MainScene && Scene == MainScene) || (Scene && Scene->ExcludeFromGlobalLights())) return &BaseLightsHeadlightOnly;
  return &BaseLightsWithGlobal;
}

TBasicRenderParams::TBasicRenderParams() {
  Transparent = false;
  InShadow = false;
  ShadowVolumesReceivers = TBooleanSet{false, true};
  RenderingCamera = ostrel::RenderingCamera;
  if (RenderingCamera) Frustum = &RenderingCamera->Frustum;
}

TLightInstancesList* TBasicRenderParams::BaseLights(TOstrelTransform* Scene) {
  (void)Scene;
  return &Lights;
}

// ---------------------------------------------------------------------------------------------
// The viewport

TOstrelViewport::TOstrelViewport(TComponent* Owner)
    : TOstrelScreenEffects(Owner), FRenderParams(std::make_unique<TManagerRenderParams>()) {
  FCamera = new TOstrelCamera(this);
  FCamera->SetSubComponent(true);
  FCamera->SetNameProperty("Camera");
  FCamera->SetViewport(this);
  FItems = new TOstrelRootTransform(this);
  FItems->SetSubComponent(true);
  FItems->SetNameProperty("Items");
  FItems->SetMainCamera(FCamera);
}

TOstrelViewport::~TOstrelViewport() {
  if (FCamera) FCamera->SetViewport(nullptr);
}

void TOstrelViewport::CameraChanged(TOstrelCamera* camera) {
  (void)camera;
  VisibleChange({TOstrelUserInterfaceChange::chRender});
}

bool TOstrelViewport::AllowsSuspend() { return FItems->Paused(); }

// ---- Projection

void TOstrelViewport::AssignDefaultCamera() {
  const TBox3D box = FItems->BoundingBox();
  if (TOstrelScene* scene = FItems->MainScene()) {
    scene->UpdateCameraFromViewpoint(*FCamera, box, false, false);
    return;
  }
  TVector3 position, direction, up, gravityUp;
  ViewpointForBox(box, 2, 1, false, true, position, direction, up, gravityUp);
  FCamera->Init(position, direction, up, gravityUp);
}

void TOstrelViewport::ApplyProjection() {
  if (AutoCamera && !FAssignDefaultCameraDone) {
    AssignDefaultCamera();
    FAssignDefaultCameraDone = true;
  }
  if (!ContainerSizeKnown())
    throw Exception(std::string(ClassName()) +
                    " did not receive \"Resize\" event yet, cannnot apply projection. This usually means you try to "
                    "call \"Render\" method with a container that does not yet have an open context.");
  const TRectangle rect = RenderRect().Round();
  RenderContext->SetViewport(rect);
  FProjection = CalculateProjection();
  if (OnProjection) OnProjection(FProjection);
  const float aspect = rect.Height != 0 ? static_cast<float>(rect.Width) * ProjectionAspectFactor / rect.Height : 1;
  FProjection.PerspectiveAngles.Data[1] *= ProjectionAngleFactor;
  const TMatrix4 matrix = FProjection.Matrix(aspect);
  FCamera->SetProjectionMatrix(matrix);
  RenderContext->SetProjectionMatrix(matrix);
  if (TOstrelScene* mainScene = FItems->MainScene())
    mainScene->SetBackgroundSkySphereRadius(TBackground::ChooseSkySphereRadius(
        FProjection.ProjectionNear, FProjection.ProjectionFarFinite, mainScene->BackgroundSkySphereRadius()));
}

TProjection TOstrelViewport::CalculateProjection() {
  TProjection result;
  const TBox3D box = FItems ? FItems->BoundingBox() : TBox3D::Empty();
  const TFloatRectangle rect = RenderRect();
  const float averageSize = box.IsEmpty() ? 1.0f : box.AverageSize();
  result.ProjectionType = FCamera->ProjectionType();
  result.PerspectiveAngles = TViewpointNode::ViewAngles(FCamera->Perspective()->FieldOfView(),
                                                        FCamera->Perspective()->FieldOfViewAxis(), rect.Width,
                                                        rect.Height);
  result.ProjectionNear = FCamera->ProjectionNear();
  if (result.ProjectionType == TProjectionType::ptPerspective && result.ProjectionNear <= 0) {
    const float scaled = averageSize * 0.005f;
    result.ProjectionNear = scaled * 0.6f;
  }
  float far = FCamera->ProjectionFar();
  if (far <= 0) far = DefaultVisibilityLimit;
  if (far <= 0) far = averageSize * 20;
  result.ProjectionFar = far;
  result.ProjectionFarFinite = far;
  if (result.ProjectionType == TProjectionType::ptPerspective && (!GLFeatures || GLFeatures->EnoughStencilBits) &&
      ShadowVolumes)
    result.ProjectionFar = 0;
  FCamera->SetEffectiveProjection(result.ProjectionNear, result.ProjectionFar);

  // Orthographic dimensions, from the effective size and the camera's settings.
  const float w = EffectiveWidth(), h = EffectiveHeight();
  TOstrelOrthographic& ortho = *FCamera->Orthographic();
  float width, height;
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
    if (!ortho.Stretch()) {
      const TFloatRectangle adjusted =
          TOrthoViewpointNode::AdjustFieldOfView(TFloatRectangle{0, 0, width, height}, rect.Width, rect.Height);
      width = adjusted.Width;
      height = adjusted.Height;
    }
  }
  width *= ortho.Scale();
  height *= ortho.Scale();
  result.Dimensions = TFloatRectangle{-ortho.Origin().Data[0] * width, -ortho.Origin().Data[1] * height, width, height};
  ortho.SetEffectiveSize(width, height);
  return result;
}

// ---- The frame

void TOstrelViewport::RenderContent() {
  TOstrelScreenEffects::RenderContent();
  ApplyProjection();
  ostrel::RenderingCamera->Target = TRenderTarget::rtScreen;
  ostrel::RenderingCamera->FromCamera(*FCamera);
  const TFloatRectangle rect = RenderRect();
  const TRectangle containerRect = ContainerRect();
  const bool whole = rect.Left <= 0 && rect.Bottom <= 0 && rect.Width >= containerRect.Width &&
                     rect.Height >= containerRect.Height;
  const bool scissor = !whole && !ScreenEffectsActive();
  if (scissor) {
    const TVector2Integer delta = RenderContext->ViewportDelta();
    TFloatRectangle shifted = rect;
    shifted.Left += static_cast<float>(delta.Data[0]);
    shifted.Bottom += static_cast<float>(delta.Data[1]);
    RenderContext->ScissorEnable(shifted.Round());
  }
  try {
    RenderFromView(*ostrel::RenderingCamera);
  } catch (...) {
    if (scissor) RenderContext->ScissorDisable();
    throw;
  }
  if (scissor) RenderContext->ScissorDisable();
}

bool TOstrelViewport::MainLightForShadows(TVector4& lightPosition) {
  TOstrelScene* scene = FItems->MainScene();
  if (!scene) return false;
  TVector4 light;
  if (!scene->MainLightForShadows(light)) return false;
  if (scene != static_cast<TOstrelTransform*>(FItems)) {
    if (scene->World() != FItems || scene->WorldRefCount() != 1 || !scene->HasWorldTransform()) return false;
    const TMatrix4& transform = scene->WorldTransform();
    const TVector3 v(light.Data[0], light.Data[1], light.Data[2]);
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
  if (camera.Target == TRenderTarget::rtVarianceShadowMap) {
    buffers.Include(TClearBuffer::cbColor);
    color = TOstrelColor(1, 1, 0, 1);
  } else if (!Transparent) {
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
  if (GLFeatures && GLFeatures->EnableFixedFunction) {
    glMatrixMode(GL_MODELVIEW);
    GLLoadMatrix(camera.RotationMatrix);
  }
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
  TOstrelCamera* camera = FItems->MainCamera();
  if (!node || !camera) return;
  TVector3 position, direction, up;
  camera->GetView(position, direction, up);
  if (auto* positional = dynamic_cast<TAbstractPositionalLightNode*>(node)) {
    positional->FdLocation->SetValue(position);
    if (auto* spot = dynamic_cast<TSpotLightNode*>(node)) spot->FdDirection->SetValue(direction);
    if (auto* spot = dynamic_cast<TSpotLightNode_1*>(node)) spot->FdDirection->SetValue(direction);
  } else if (auto* directional = dynamic_cast<TAbstractDirectionalLightNode*>(node)) {
    directional->FdDirection->SetValue(direction);
  }
  TLightInstance light;
  light.Node = node;
  light.LightTransform = TMatrix4::Identity();
  light.LightScale = 1;
  light.WorldLocation = position;
  light.WorldDirection = direction;
  light.WorldRadius = std::numeric_limits<float>::max();
  light.InWorldSpace = true;
  lights.Add(light);
}

void TOstrelViewport::RenderFromView(TRenderingCamera& camera) {
  if (&camera != ostrel::RenderingCamera) ostrel::RenderingCamera->Assign(camera);
  TRenderingCamera& renderingCamera = *ostrel::RenderingCamera;
  TVector4 lightPosition;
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
  params.BaseLightsHeadlightOnly.Assign(params.BaseLightsWithGlobal);
  TOstrelScene* mainScene = FItems->MainScene();
  if (UseGlobalLights && mainScene && mainScene->GlobalLights().Count() > 0) {
    params.MainScene = mainScene;
    params.BaseLightsWithGlobal.AppendAsWorldLights(mainScene->GlobalLights());
  } else {
    params.MainScene = nullptr;
  }
  params.GlobalFog = UseGlobalFog && mainScene ? mainScene->FogStackTyped().Top() : nullptr;
  RenderWithShadows(params);
}

void TOstrelViewport::RenderWithShadows(TRenderParams& params) {
  // The shadow-volume passes come with the shadow-volume renderer; until then every frame
  // takes the two plain passes.
  params.InShadow = false;
  params.Transparent = false;
  params.ShadowVolumesReceivers = TBooleanSet{false, true};
  RenderOnePass(params);
  params.Transparent = true;
  RenderOnePass(params);
}

void TOstrelViewport::RenderOnePass(TRenderParams& params) {
  params.Frustum = params.RenderingCamera ? &params.RenderingCamera->Frustum : nullptr;
  FItems->Render(params);
  if (OnRender3D) OnRender3D(this, params);
}

// ---- Update and preparation

void TOstrelViewport::Update(float secondsPassed, bool& handleInput) {
  TOstrelScreenEffects::Update(secondsPassed, handleInput);
  if (FItems->Paused()) return;
  const float scaled = secondsPassed * FItems->TimeScale();
  FCamera->Update(scaled);
  // Not computed yet: a zero near or finite far distance (ProjectionFar 0 is an infinite far
  // plane, which a computed projection may have).
  if (FProjection.ProjectionNear == 0 || FProjection.ProjectionFarFinite == 0) FProjection = CalculateProjection();
  FItems->OnRenderEverything = MakeMethod(this, &TOstrelViewport::RenderFromView);
  FItems->ProjectionNear = FProjection.ProjectionNear;
  FItems->ProjectionFar = FProjection.ProjectionFar;
  TRemoveRequest removeMe = TRemoveRequest::rrNone;
  FItems->Update(scaled, removeMe);
  if (FItems->ChangeCount > FLastSeenItemsChange) {
    FLastSeenItemsChange = FItems->ChangeCount;
    VisibleChange({TOstrelUserInterfaceChange::chRender});
  }
}

void TOstrelViewport::BeforeRender() {
  TOstrelScreenEffects::BeforeRender();
  if (FResourcesPrepared) return;
  FResourcesPrepared = true;
  TManagerRenderParams& params = *FRenderParams;
  params.BaseLightsHeadlightOnly.Clear();
  InitializeLights(params.BaseLightsHeadlightOnly);
  FPrepareParams.BaseLights = &params.BaseLightsHeadlightOnly;
  TOstrelScene* mainScene = FItems->MainScene();
  FPrepareParams.GlobalFog = UseGlobalFog && mainScene ? mainScene->FogStackTyped().Top() : nullptr;
  FItems->PrepareResources({TPrepareResourcesOption::prRenderSelf, TPrepareResourcesOption::prRenderClones,
                            TPrepareResourcesOption::prBackground, TPrepareResourcesOption::prBoundingBox,
                            TPrepareResourcesOption::prScreenEffects},
                           false, &FPrepareParams);
}

// ---------------------------------------------------------------------------------------------
// Module steps

void InitializeRenderer() {
  if (GLContextCache) GLContextCache->KeepWhenEmpty();
  else GLContextCache = new TGLRendererContextCache();
  if (!RenderingCamera) RenderingCamera = new TRenderingCamera();
}

void FinalizeRenderer() {
  delete RenderingCamera;
  RenderingCamera = nullptr;
  if (GLContextCache) GLContextCache->FreeWhenEmpty(&GLContextCache);
}

}  // namespace ostrel
