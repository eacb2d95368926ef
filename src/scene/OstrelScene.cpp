/*
 * Draws an X3D scene with OpenGL and keeps the GPU resources it needs, and also lets a world root
 * track its main scene and choose a headlight. A frame enters at LocalRender, which picks a
 * visibility test; RenderWithTest then prepares resources and chooses normal or shadow-map
 * drawing, the wireframe step may split the work into two passes, and RenderShapes brackets each
 * pass. Within a pass shapes go through StepShape, which skips, queries, batches or draws them,
 * and RenderShape does the final draw. Values such as FRenderFrustum, FRenderCameraPosition,
 * FPassModelView and FStepParams are members set for the current render, so the stages must run in
 * that order. Resources are built on demand, and GLContextClose clears the flags that mark them as
 * ready.
 */
#include <epoxy/gl.h>

#include "scene/OstrelScene.h"

#include <algorithm>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelBackground.h"
#include "scene/OstrelInternalShapeOctree.h"
#include "scene/OstrelRendererContextCache.h"
#include "transform/OstrelCameras.h"
#include "scene/OstrelShadowVolumeRenderer.h"
#include "transform/OstrelTransform.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// GLFeatures is tested for null first, so without a features object the answer is false and the
// matrix stack is left alone.
bool FixedFunction() { return GLFeatures && GLFeatures->EnableFixedFunction; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The world root's main scene

TOstrelRootTransform::~TOstrelRootTransform() { SetMainScene(nullptr); }

// Moves the event hook and the free observer from the old scene to the new one. Value may be null,
// which only detaches; setting the scene already held does nothing, not even a change
// notification.
void TOstrelRootTransform::SetMainScene(TOstrelScene* Value) {
  if (FMainScene == Value) return;
  if (!FMainSceneObserver) {
    FMainSceneObserver = std::make_unique<TFreeNotificationObserver>(nullptr);
    FMainSceneObserver->OnFreeNotification = MakeMethod(this, &TOstrelRootTransform::MainSceneFreed);
  }
  const TSceneNotifyEvent fieldChanged = MakeMethod(this, &TOstrelRootTransform::MainSceneNavigationInfoFieldChanged);
  // The hook is cleared only if it still points at this root. Another root may have taken over the
  // same scene's event since, and its handler must stay in place.
  if (FMainScene && FMainScene->OnNavigationInfoFieldChanged == fieldChanged)
    FMainScene->OnNavigationInfoFieldChanged = nullptr;
  if (Value) Value->OnNavigationInfoFieldChanged = fieldChanged;
  FMainScene = Value;
  // The observer has to follow FMainScene, because MainSceneFreed is what clears the raw pointer
  // when the scene is destroyed first.
  FMainSceneObserver->SetObserved(Value);
  NotifyVisibleChange({TVisibleChange::vcVisibleGeometry, TVisibleChange::vcVisibleNonGeometry});
}

TPropertySections TOstrelRootTransform::PropertySections(const std::string& PropertyName) const {
  if (PropertyName == "MainScene" || PropertyName == "UseHeadlight") return {TPropertySection::psBasic};
  return TOstrelAbstractRootTransform::PropertySections(PropertyName);
}

void TOstrelRootTransform::MainSceneNavigationInfoFieldChanged(TOstrelSceneCore* Scene) {
  (void)Scene;
  // There may be no camera, or a camera without a listener; in both cases the change is dropped.
  TOstrelCamera* camera = MainCamera();
  if (camera && camera->InternalOnSceneBoundNavigationInfoChanged) camera->InternalOnSceneBoundNavigationInfoChanged(camera);
}

void TOstrelRootTransform::MainSceneFreed(TFreeNotificationObserver* Sender) {
  (void)Sender;
  // Assigns the field directly instead of calling SetMainScene, which would still write to the
  // event of the scene being freed.
  FMainScene = nullptr;
}

// Returns the light to use as headlight, or null for none. With hlMainScene the scene decides: an
// inactive headlight or no scene gives null, the scene's own light node comes next, and the
// default directional light is used when the scene has none.
TAbstractLightNode* TOstrelRootTransform::HeadlightNode() {
  auto defaultNode = [this]() -> TAbstractLightNode* {
    // Created on first need and kept in FDefaultHeadlight, so later calls return the same node;
    // callers get a plain pointer and do not own it.
    if (!FDefaultHeadlight) FDefaultHeadlight = TX3DNode::Create<TDirectionalLightNode>();
    return FDefaultHeadlight.get();
  };
  switch (UseHeadlight) {
    case TUseHeadlight::hlOn: return defaultNode();
    case TUseHeadlight::hlOff: return nullptr;
    case TUseHeadlight::hlMainScene: break;
  }
  if (!FMainScene || !FMainScene->HeadlightActive()) return nullptr;
  if (TAbstractLightNode* own = FMainScene->HeadlightLightNode()) return own;
  return defaultNode();
}

// ---------------------------------------------------------------------------------------------
// Scene shapes

TGLSceneShape::TGLSceneShape(TOstrelScene* scene, TAbstractGeometryNode* geometry,
                             std::unique_ptr<TX3DGraphTraverseState> state, const TShapeParentInfo& parentInfo)
    : TGLShape(scene, geometry, std::move(state), parentInfo), FScene(scene) {}

TGLRenderer* TGLSceneShape::Renderer() { return FScene->Renderer(); }

// Only lowers the flag. The work happens in the next PrepareResources of the scene, which then
// goes over its shapes again.
void TGLSceneShape::SchedulePrepareResources() { FScene->PreparedShapesResources = false; }

// ---------------------------------------------------------------------------------------------
// The scene

void TOstrelScene::TSceneRenderOptions::InvalidateCachedResources() {
  // OwnerScene is null until the scene's constructor has set it and again once the scene's
  // destructor has run, so option changes at those times do nothing.
  if (!OwnerScene) return;
  OwnerScene->GLContextClose();
  OwnerScene->ViewChangedSuddenly();
}

TOstrelScene::TOstrelScene(TComponent* Owner) : TOstrelSceneCore(Owner) {
  auto options = std::make_unique<TSceneRenderOptions>(nullptr);
  // The plain pointer is taken before the options are moved into the renderer, which holds them
  // from then on.
  TSceneRenderOptions* sceneOptions = options.get();
  FRenderer = std::make_unique<TGLRenderer>(std::move(options), GLContextCache);
  sceneOptions->SetNameProperty("RenderOptions");
  sceneOptions->SetSubComponent(true);
  // Set after the name and sub-component properties, so nothing done to the options up to here can
  // call back into a half-built scene.
  sceneOptions->OwnerScene = this;
  FBlendingRenderer = std::make_unique<TBlendingRenderer>(this);
  FOcclusionQueryUtilsRenderer = std::make_unique<TOcclusionQueryUtilsRenderer>();
  FSimpleOcclusionQueryRenderer =
      std::make_unique<TSimpleOcclusionQueryRenderer>(this, FOcclusionQueryUtilsRenderer.get());
  FHierarchicalOcclusionQueryRenderer =
      std::make_unique<THierarchicalOcclusionQueryRenderer>(this, FOcclusionQueryUtilsRenderer.get());
}

// Tells whether simple occlusion queries are really used: requested, not replaced by the
// hierarchical kind, and supported by the context. The test on HierarchicalOcclusionQuery makes
// this and ReallyHierarchicalOcclusionQuery mutually exclusive, so at most one of them is true.
bool TOstrelScene::ReallyOcclusionQuery() {
  return RenderOptions()->OcclusionQuery() && !RenderOptions()->HierarchicalOcclusionQuery && GLFeatures &&
         GLFeatures->ARB_occlusion_query && GLFeatures->VertexBufferObjects;
}

bool TOstrelScene::ReallyHierarchicalOcclusionQuery() {
  return RenderOptions()->OcclusionQuery() && RenderOptions()->HierarchicalOcclusionQuery && GLFeatures &&
         GLFeatures->ARB_occlusion_query && GLFeatures->VertexBufferObjects;
}

// Batching gives way to either kind of occlusion query, since those decide about shapes one at a
// time while a batch draws several as one.
bool TOstrelScene::BatchingInUse() {
  return DynamicBatching && !ReallyOcclusionQuery() && !ReallyHierarchicalOcclusionQuery();
}

// Called after a sort and before the sorted shapes are stepped, so that merging does not undo the
// order. The batcher is created here if needed, because the flag must be set before the first
// Collect.
void TOstrelScene::BatchingPreserveOrder() {
  if (!BatchingInUse()) return;
  if (!FBatching) FBatching = std::make_unique<TBatchShapes>(this);
  FBatching->PreserveOrder = true;
}

// Draws what StepShape handed to the batcher during the pass. It must run between RenderBegin and
// RenderEnd of the renderer, as RenderShape needs an open pass. FinishFlush is called on failure
// too, so the batcher is not left in the middle of a flush.
void TOstrelScene::FlushBatching(TRenderParams& Params) {
  if (!FBatching) return;
  FBatching->PreFlush();
  TShapeList& collected = FBatching->Collected();
  try {
    for (int64_t i = 0; i < collected.Count(); ++i) {
      auto* shape = static_cast<TGLShape*>(collected[i]);
      // These shapes come from the batcher's list and not from Shapes(), so the traversal in
      // PrepareResources cannot be relied on to have prepared them.
      shape->PrepareResources();
      // RenderShape is called directly; going through StepShape would offer the shape to the
      // batcher again.
      RenderShape(shape, Params);
    }
  } catch (...) {
    FBatching->FinishFlush();
    throw;
  }
  FBatching->FinishFlush();
}

// Forgets that queries were asked, for use when the view jumps: results gathered from the old
// viewpoint say nothing about what is hidden from the new one.
void TOstrelScene::ViewChangedSuddenly() {
  if (!RenderOptions()->OcclusionQuery() || !Shapes()) return;
  Shapes()->Traverse([](TShape* shape) { static_cast<TGLShape*>(shape)->OcclusionQueryAsked = false; }, false);
}

TOstrelScene::~TOstrelScene() {
  // Runs first, while the batcher, the shapes and the renderer it releases resources from still
  // exist.
  GLContextClose();
  FBatching.reset();
  // The options are still held by FRenderer, which is destroyed after this body. Clearing
  // OwnerScene keeps InvalidateCachedResources from reaching a scene that is being torn down.
  if (auto* options = dynamic_cast<TSceneRenderOptions*>(FRenderer->RenderOptions)) options->OwnerScene = nullptr;
}

TShape* TOstrelScene::CreateShape(TAbstractGeometryNode* Geometry, std::unique_ptr<TX3DGraphTraverseState> State,
                                  const TShapeParentInfo& ParentInfo) {
  return new TGLSceneShape(this, Geometry, std::move(State), ParentInfo);
}

// The bound NavigationInfo node wins over the render options. Its value 0 means no choice and
// falls through to the options, 1 to 3 name a sort, and any other value throws.
TBlendingSort TOstrelScene::EffectiveBlendingSort() {
  if (TNavigationInfoNode* navigationInfo = NavigationInfoStackTyped().Top()) {
    switch (navigationInfo->GetBlendingSort()) {
      case 0: break;
      case 1: return TBlendingSort::bsNone;
      case 2: return TBlendingSort::bs2D;
      case 3: return TBlendingSort::bs3D;
      default: throw EInternalError("TOstrelScene.EffectiveBlendingSort:NavigationInfoStack.Top.BlendingSort?");
    }
  }
  return RenderOptions()->BlendingSort();
}

// ---- Resources

void TOstrelScene::PrepareResources(TPrepareResourcesOptions Options, bool ProgressStep, TPrepareParams* Params) {
  TOstrelSceneCore::PrepareResources(Options, ProgressStep, Params);
  // A call made while preparation is already running stops here; LocalRender also draws nothing
  // while FPreparing is above zero.
  if (FPreparing > 0) return;
  TOstrelApplicationProperties* properties = ApplicationProperties(false);
  if (!properties || !properties->IsGLContextOpen()) {
    // The flags stay untouched without a context, so a later call with an open context still does
    // the whole preparation.
    LogLine("PrepareResources", "OpenGL context not available, skipping preparing TOstrelScene OpenGL resources");
    return;
  }
  const TPairedScope<int32_t> preparing(FPreparing);
  if (!PreparedShapesResources) {
    // Raised before the traversal, not after it. A shape that calls SchedulePrepareResources while
    // being prepared lowers the flag again, and that request would be lost if it were set at the
    // end.
    PreparedShapesResources = true;
    const bool queries = ReallyOcclusionQuery();
    Shapes()->Traverse(
        [queries](TShape* shape) {
          auto* glShape = static_cast<TGLShape*>(shape);
          glShape->PrepareResources();
          // The query object of simple occlusion culling.
          if (queries && glShape->OcclusionQueryId == 0) {
            glGenQueries(1, &glShape->OcclusionQueryId);
            glShape->OcclusionQueryAsked = false;
          }
        },
        false);
  }
  const bool renderSelf = Options.Contains(TPrepareResourcesOption::prRenderSelf);
  // PreparedRender is shared by both options, so this dry run happens once until GLContextClose
  // lowers the flag.
  if ((renderSelf || Options.Contains(TPrepareResourcesOption::prRenderClones)) && !PreparedRender) {
    PreparedRender = true;
    if (LogRenderer) LogLine("Renderer", "Preparing rendering of all shapes");
    TPrepareParams temporary;
    if (!Params) {
      LogWarning("PrepareResources",
                 "Do not pass Params=nil to TOstrelScene.PrepareResources or T3DResource.Prepare or friends. Get the "
                 "params from Viewport.PrepareParams (create a temporary TOstrelViewport if you need to).");
      Params = &temporary;
    }
    TRenderingCamera camera;
    // The mode is 1 when the scene itself will be rendered, also if clones are requested as well,
    // and 2 for clones alone. It must return to 0 on each way out, or later real rendering would
    // still run in a prepare mode.
    FRenderer->PrepareMode = renderSelf ? 1 : 2;
    FRenderer->RenderBegin(Params->BaseLights, &camera, nullptr, 0, 0, 0);
    try {
      Shapes()->Traverse(
          [&](TShape* shape) {
            auto* glShape = static_cast<TGLShape*>(shape);
            // No view exists during preparation, so identity stands in for the matrix that
            // RenderShape normally fills in from FPassModelView.
            glShape->ModelView = TMatrix4::Identity();
            glShape->Fog = ShapeFog(glShape, Params->GlobalFog);
            FRenderer->RenderShape(glShape);
          },
          false);
    } catch (...) {
      FRenderer->RenderEnd();
      FRenderer->PrepareMode = 0;
      throw;
    }
    FRenderer->RenderEnd();
    FRenderer->PrepareMode = 0;
  }
  // Called for its side effect: it builds the background renderer now instead of on the first
  // frame.
  if (Options.Contains(TPrepareResourcesOption::prBackground)) Background();
}

// Releases the GPU resources of the scene and lowers both prepared flags, so the next
// PrepareResources rebuilds them. It also serves as a general reset for changed render options,
// released nodes and destruction, so it must work when there are no shapes or no batcher.
void TOstrelScene::GLContextClose() {
  TOstrelSceneCore::GLContextClose();
  PreparedShapesResources = false;
  PreparedRender = false;
  if (Shapes())
    Shapes()->Traverse([](TShape* shape) { static_cast<TGLShape*>(shape)->GLContextClose(); }, false);
  FRenderer->UnprepareAll();
  if (FOcclusionQueryUtilsRenderer && GLFeatures) FOcclusionQueryUtilsRenderer->GLContextClose();
  if (FBatching) FBatching->GLContextClose();
  // Both programs of a pair are reset together, because ShadowMapPrograms looks only at Plain to
  // decide whether to build the pair.
  for (TShadowMapPrograms* programs : {&FShadowMapPrograms, &FVarianceShadowMapPrograms}) {
    programs->Plain.reset();
    programs->AlphaTested.reset();
  }
  GeneratedTextures().MarkUpdateNeeded(false);
  InvalidateBackground();
}

void TOstrelScene::ReleaseNodeReferences(bool FromChangedAll) {
  // Comes before the base class lets go of the nodes, so the shapes and renderer can still reach
  // them while releasing resources.
  GLContextClose();
  TOstrelSceneCore::ReleaseNodeReferences(FromChangedAll);
}

// ---- Generated textures

void TOstrelScene::Update(float SecondsPassed, TRemoveRequest& RemoveMe) {
  TOstrelSceneCore::Update(SecondsPassed, RemoveMe);
  TGeneratedTextureList& textures = GeneratedTextures();
  TOstrelAbstractRootTransform* world = World();
  // OnRenderEverything is what draws the world into the textures; without it, or with no textures,
  // there is nothing to do.
  if (textures.Count() == 0 || !world || !world->OnRenderEverything) return;
  const uint64_t frame = TFramesPerSecond::FrameId();
  // Update may run more than once in a frame; only the first call with a given frame id does the
  // work.
  if (frame == LastGeneratedTexturesFrame) return;
  LastGeneratedTexturesFrame = frame;
  FrameProfiler().Start(fmUpdateGeneratedTextures);
  TVector3 position(0, 0, 0), direction(0, 0, -1), up(0, 1, 0);
  TOstrelCamera* camera = world->MainCamera();
  if (camera) camera->GetView(position, direction, up);
  auto clearAvoid = [this] {
    AvoidShapeRendering = nullptr;
    AvoidNonShadowCasterRendering = false;
  };
  try {
    for (int64_t i = 0; i < textures.Count(); ++i) {
      TGeneratedTexture& record = textures[i];
      const bool shadowMap = record.TextureNode->Is<TGeneratedShadowMapNode>();
      // A shadow map holds only depth, so it follows geometry changes, while other textures follow
      // any visible change. For example, with LastSeenChange at 7 and a count of 9, the record is
      // marked for update and stores 9, and the next frame with 9 does not mark it again.
      const uint64_t changes = shadowMap ? world->GeometryChangeCount : world->ChangeCount;
      if (changes > record.LastSeenChange) {
        record.LastSeenChange = changes;
        if (record.Handler) record.Handler->UpdateNeeded = true;
      }
      // StepShape skips this shape, so a reflective object does not appear in, or cover, the cube
      // map rendered from its own position.
      if (record.TextureNode->Is<TGeneratedCubeMapTextureNode>()) AvoidShapeRendering = record.Shape;
      if (shadowMap) AvoidNonShadowCasterRendering = true;
      FRenderer->UpdateGeneratedTextures(static_cast<TGLShape*>(record.Shape), record.TextureNode, record.Handler,
                                         world->OnRenderEverything, world->ProjectionNear, world->ProjectionFar,
                                         ViewpointStackTyped().Top(), camera != nullptr, position, direction, up);
      // Reset after each texture, since these members affect any drawing of this scene: the next
      // texture and the normal view must not inherit the exclusions.
      clearAvoid();
    }
  } catch (...) {
    clearAvoid();
    FrameProfiler().Stop(fmUpdateGeneratedTextures);
    throw;
  }
  FrameProfiler().Stop(fmUpdateGeneratedTextures);
}

void TOstrelScene::CameraChanged() {
  TOstrelSceneCore::CameraChanged();
  GeneratedTextures().MarkUpdateNeeded(true);
}

// ---- Background

TBackground* TOstrelScene::Background() {
  TAbstractBackgroundNode* node = BackgroundStackTyped().Top();
  if (!FBackgroundValid || node != FBackgroundNode) {
    FBackground.reset();
    FBackground = node ? CreateBackgroundRenderer(node, FBackgroundSkySphereRadius) : nullptr;
    FBackgroundNode = node;
    FBackgroundValid = true;
  }
  if (FBackground) {
    TQuaternion rotation;
    // The rotation is not part of what the cache checks, so it is refreshed on each call to follow
    // changes of the node's transform.
    node->RotationFromTransform(rotation);
    FBackground->UpdateRotation(rotation);
  }
  return FBackground.get();
}

void TOstrelScene::SetBackgroundSkySphereRadius(float Value) {
  if (FBackgroundSkySphereRadius == Value) return;
  FBackgroundSkySphereRadius = Value;
  // The radius is given to the renderer at creation, so a new radius needs a new renderer.
  InvalidateBackground();
}

void TOstrelScene::InvalidateBackground() {
  FBackground.reset();
  FBackgroundNode = nullptr;
  FBackgroundValid = false;
}

void TOstrelScene::FreeResources(TSceneFreeResources Resources) {
  TOstrelSceneCore::FreeResources(Resources);
  // Frees only the resources inside the renderer; the renderer object and its cache entry remain.
  if (Resources.Contains(TSceneFreeResource::rfBackground) && FBackground) FBackground->FreeResources();
}

// ---- Shape tests

bool TOstrelScene::TestShape(TGLShape* shape, bool octree) {
  // The octree walk has its own culling setting, because shapes reaching this test from there have
  // already passed a coarse check by octree node.
  const TFrustumCulling kind = !ShapeFrustumCulling ? TFrustumCulling::fcNone
                               : octree            ? OctreeFrustumCulling
                                                   : FrustumCulling;
  // Checked before the frustum, so distance culling also works when there is no frustum.
  if (DistanceCulling > 0 && !DistanceVisible(shape)) return false;
  if (!FRenderFrustum) return true;
  switch (kind) {
    case TFrustumCulling::fcNone: return true;
    case TFrustumCulling::fcSphere: return shape->FrustumBoundingSphereCollisionPossible(*FRenderFrustum);
    case TFrustumCulling::fcBox: return FrustumBox3DCollisionPossible(*FRenderFrustum, shape->BoundingBox());
    case TFrustumCulling::fcBoth:
      // The sphere is tried first, and the box is tested only for shapes that the sphere did not
      // reject.
      return shape->FrustumBoundingSphereCollisionPossible(*FRenderFrustum) &&
             FrustumBox3DCollisionPossible(*FRenderFrustum, shape->BoundingBox());
  }
  return true;
}

// Keeps a shape while any part of its bounding sphere lies within DistanceCulling of the camera.
// With radius 2 and DistanceCulling 10 the reach is 12, so the shape stays while the squared
// distance is at most 144. Comparing squares avoids a square root.
bool TOstrelScene::DistanceVisible(TGLShape* shape) {
  const float reach = shape->BoundingSphereRadius() + DistanceCulling;
  return reach * reach >= SqrDistanceBetweenPoints(shape->BoundingSphereCenter(), FRenderCameraPosition);
}

// ---- Rendering

void TOstrelScene::LocalRender(TRenderParams& Params) {
  TOstrelSceneCore::LocalRender(Params);
  if (!GetVisible() || FPreparing > 0 || !Params.ShadowVolumesReceivers.Contains(ReceiveShadowVolumes)) return;
  // Opaque and transparent rendering are separate calls, and so are internal passes; counting in
  // just one of them keeps a scene from being counted several times per view.
  const bool counted = !Params.Transparent && Params.InternalPass == 0 && !ExcludeFromStatistics();
  if (counted) ++Params.Statistics.ScenesVisible;
  if (SceneFrustumCulling && !IgnoreFrustum && Params.Frustum &&
      !FrustumBox3DCollisionPossible(*Params.Frustum, LocalBoundingBox()))
    return;
  if (counted) ++Params.Statistics.ScenesRendered;
  // A null frustum makes TestShape accept on the frustum side, which is how IgnoreFrustum reaches
  // the per-shape tests.
  FRenderFrustum = IgnoreFrustum ? nullptr : Params.Frustum;
  const TVector3 cameraPosition = Params.RenderingCamera ? Params.RenderingCamera->Position : TVector3(0, 0, 0);
  // Shape bounds and sorting work in the scene's own coordinates, so the camera position is
  // brought from world space into them.
  FRenderCameraPosition = Params.TransformIdentity ? cameraPosition : Params.InverseTransform->MultPoint(cameraPosition);

  // An empty test accepts every shape. An explicit ShapeTest replaces all culling, and
  // IgnoreFrustum leaves the test empty, so distance culling is off as well.
  TTestShapeVisibility test;
  if (ShapeTest) {
    test = ShapeTest;
  } else if (IgnoreFrustum) {
    test = nullptr;
  } else if (TShapeOctree* octree = ShapeFrustumCulling && FRenderFrustum ? OctreeRendering() : nullptr) {
    TShapeList& shapes = octree->ShapesList();
    for (int64_t i = 0; i < shapes.Count(); ++i) static_cast<TGLShape*>(shapes[i])->VisibleInOctree = false;
    // The octree list and the shape tree may not hold the same shapes. Clearing both keeps a shape
    // absent from the octree from passing with a mark left by an earlier render.
    Shapes()->Traverse([](TShape* shape) { static_cast<TGLShape*>(shape)->VisibleInOctree = false; }, true, true);
    octree->EnumerateFrustumItems(*FRenderFrustum,
                                  TEnumerateOctreeItemsFunc::Make([&](int32_t index, bool collidesForSure) {
                                    auto* shape = static_cast<TGLShape*>(shapes[index]);
                                    // A shape can lie in several octree nodes and be reported for
                                    // each; once accepted it need not be tested again.
                                    if (shape->VisibleInOctree) return;
                                    if (collidesForSure) {
                                      // The octree node is wholly inside the frustum, so only the
                                      // distance remains to be checked.
                                      shape->VisibleInOctree = DistanceCulling <= 0 || DistanceVisible(shape);
                                    } else {
                                      shape->VisibleInOctree = TestShape(shape, true);
                                    }
                                  }));
    test = MakeMethod(this, &TOstrelScene::ShapeMarkedInOctree);
  } else if (ShapeFrustumCulling || DistanceCulling > 0) {
    test = TTestShapeVisibility::Make([this](TGLShape* shape) { return TestShape(shape, false); });
  }
  RenderWithTest(test, Params);
}

namespace {

// The code of the shadow-map programs (the defines put in front select the variants).
constexpr const char* ShadowMapVertexCode =
    "uniform mat4 ostrel_ModelViewMatrix;\n"
    "uniform mat4 ostrel_ProjectionMatrix;\n"
    "attribute vec4 ostrel_Vertex;\n"
    "#ifdef ALPHA_TEST\n"
    "attribute vec4 ostrel_MultiTexCoord0;\n"
    "varying vec2 ostrel_TexCoord0;\n"
    "#endif\n"
    "void main(void)\n"
    "{\n"
    "  gl_Position = ostrel_ProjectionMatrix * (ostrel_ModelViewMatrix * ostrel_Vertex);\n"
    "#ifdef ALPHA_TEST\n"
    "  ostrel_TexCoord0 = ostrel_MultiTexCoord0.xy;\n"
    "#endif\n"
    "}\n";
// The variance variant stores depth and its square, for example 0.5 and 0.25, so that filtered
// values give a mean and a variance. The plain variant's color is a constant, as the depth buffer
// carries the result. With ALPHA_TEST, texels with alpha below 0.5 are discarded and cast no
// shadow.
constexpr const char* ShadowMapFragmentCode =
    "#ifdef ALPHA_TEST\n"
    "uniform sampler2D ostrel_texture_0;\n"
    "varying vec2 ostrel_TexCoord0;\n"
    "#endif\n"
    "void main(void)\n"
    "{\n"
    "#ifdef ALPHA_TEST\n"
    "  if (texture2D(ostrel_texture_0, ostrel_TexCoord0).a < 0.5)\n"
    "    discard;\n"
    "#endif\n"
    "#ifdef VARIANCE_SHADOW_MAPS\n"
    "  float depth = gl_FragCoord.z;\n"
    "  gl_FragColor = vec4(depth, depth * depth, 0.0, 1.0);\n"
    "#else\n"
    "  gl_FragColor = vec4(1.0);\n"
    "#endif\n"
    "}\n";

std::unique_ptr<TGLSLProgram> ShadowMapProgram(bool variance, bool alphaTest) {
  std::string prefix;
  if (variance) prefix += "#define VARIANCE_SHADOW_MAPS\n";
  if (alphaTest) prefix += "#define ALPHA_TEST\n";
  auto program = std::make_unique<TGLSLProgram>();
  program->AttachVertexShader(prefix + ShadowMapVertexCode);
  program->AttachFragmentShader(prefix + ShadowMapFragmentCode);
  program->Link();
  // The variants do not declare the same uniforms: only the alpha-tested one has ostrel_texture_0.
  // Ignoring missing ones lets the same drawing code set uniforms on either program.
  program->UniformMissing = TUniformMissing::umIgnore;
  return program;
}

}  // namespace

TOstrelScene::TShadowMapPrograms& TOstrelScene::ShadowMapPrograms(bool variance) {
  TShadowMapPrograms& programs = variance ? FVarianceShadowMapPrograms : FShadowMapPrograms;
  if (!programs.Plain) {
    programs.Plain = ShadowMapProgram(variance, false);
    programs.AlphaTested = ShadowMapProgram(variance, true);
  }
  return programs;
}

void TOstrelScene::RenderWithTest(const TTestShapeVisibility& test, TRenderParams& Params) {
  FPrepareParams.BaseLights = Params.BaseLights(this);
  FPrepareParams.GlobalFog = Params.GlobalFog;
  // Done before the render options are switched for a shadow map, so the preparation pass runs
  // with the scene's normal shaders and mode. After the first time it is cheap, as the prepared
  // flags are up.
  PrepareResources({TPrepareResourcesOption::prRenderSelf}, false, &FPrepareParams);
  const TRenderTarget target = Params.RenderingCamera ? Params.RenderingCamera->Target : TRenderTarget::rtScreen;
  if (target != TRenderTarget::rtShadowMap && target != TRenderTarget::rtVarianceShadowMap) {
    RenderWithWireframeEffect(test, Params);
    return;
  }
  // A shadow map: depth only, through the shadow-map programs.
  TShadowMapPrograms& programs = ShadowMapPrograms(target == TRenderTarget::rtVarianceShadowMap);
  TOstrelRenderOptions* options = RenderOptions();
  const int32_t savedMode = options->Mode;
  TObject* const savedShader = options->CustomShader;
  TObject* const savedAlphaTest = options->CustomShaderAlphaTest;
  // Mode 2 takes the default branch in RenderShapes: only non-blended shapes, and only in the
  // opaque pass, go into the shadow map.
  options->Mode = 2;
  options->CustomShader = programs.Plain.get();
  options->CustomShaderAlphaTest = programs.AlphaTested.get();
  // The options belong to the scene and outlive this call. Left unrestored, the next normal render
  // would draw with the depth programs.
  auto restore = [&] {
    options->Mode = savedMode;
    options->CustomShader = savedShader;
    options->CustomShaderAlphaTest = savedAlphaTest;
  };
  try {
    RenderWithWireframeEffect(test, Params);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Turns the wireframe effect into one or two runs over the shapes. ScenePass goes to the
// renderer's RenderBegin and tells the filled run (0) from the line run (1); it is back at 0 at
// the end.
void TOstrelScene::RenderWithWireframeEffect(const TTestShapeVisibility& test, TRenderParams& Params) {
  TOstrelRenderOptions* options = RenderOptions();
  switch (options->WireframeEffect()) {
    case TWireframeEffect::weNormal:
      ScenePass = 0;
      RenderShapes(test, Params);
      break;
    case TWireframeEffect::weWireframeOnly:
      ScenePass = 1;
      // Lines take the wireframe color only if the scene is already in solid-color mode; otherwise
      // they keep the normal shading.
      RenderWireframe(test, Params, options->Mode == 1);
      break;
    case TWireframeEffect::weSolidWireframe:
      ScenePass = 0;
      glPushAttrib(GL_POLYGON_BIT);
      glEnable(GL_POLYGON_OFFSET_FILL);
      glEnable(GL_POLYGON_OFFSET_LINE);
      glEnable(GL_POLYGON_OFFSET_POINT);
      // The offset applies to the filled shapes and is popped before the lines are drawn. Without
      // a depth difference the lines and the surfaces they lie on would fight for the same depth.
      glPolygonOffset(options->SolidWireframeScale(), options->SolidWireframeBias());
      RenderShapes(test, Params);
      glPopAttrib();
      ScenePass = 1;
      RenderWireframe(test, Params, true);
      break;
    case TWireframeEffect::weSilhouette:
      ScenePass = 0;
      RenderShapes(test, Params);
      ScenePass = 1;
      glPushAttrib(GL_POLYGON_BIT);
      // Here the offset is on the lines, the reverse of the solid wireframe case, where the filled
      // shapes are shifted.
      glEnable(GL_POLYGON_OFFSET_LINE);
      glPolygonOffset(options->SilhouetteScale(), options->SilhouetteBias());
      RenderWireframe(test, Params, true);
      glPopAttrib();
      break;
    default: throw EInternalError("Render: RenderOptions.WireframeEffect ?");
  }
  ScenePass = 0;
}

void TOstrelScene::RenderWireframe(const TTestShapeVisibility& test, TRenderParams& Params, bool useWireframeColor) {
  TOstrelRenderOptions* options = RenderOptions();
  glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  const int32_t savedMode = options->Mode;
  const TOstrelColorRGB savedColor = options->SolidColor;
  if (useWireframeColor) {
    // Mode 1 makes RenderShapes draw with SolidColor, so the wireframe color is lent to that
    // option for this run and both are restored afterwards, also on an exception.
    options->Mode = 1;
    options->SolidColor = options->WireframeColor();
  }
  try {
    RenderShapes(test, Params);
  } catch (...) {
    options->Mode = savedMode;
    options->SolidColor = savedColor;
    glPopAttrib();
    throw;
  }
  options->Mode = savedMode;
  options->SolidColor = savedColor;
  glPopAttrib();
  // The attribute stack restored state behind the caches' back.
  RenderContext->ResetDrawState();
}

// Runs one pass over the shapes: sets up matrices and state, opens the renderer, steps the shapes
// selected by the mode, flushes the batch and closes everything. The failure path closes the same
// brackets, so the next pass starts from a clean state.
void TOstrelScene::RenderShapes(const TTestShapeVisibility& test, TRenderParams& Params) {
  const bool countedOpaque = !Params.Transparent && Params.InternalPass == 0;
  if (countedOpaque) {
    if (!ExcludeFromStatistics()) Params.Statistics.ShapesVisible += static_cast<uint32_t>(ActiveShapeCount());
    UpdateVisibilitySensors(Params);
  }
  TLightRenderEvent lightHook;
  if (Params.InShadow)
    lightHook = TLightRenderEvent::Make([](const TLightInstance& light, bool& lightOn) {
      // Within a shadow, lights that cast shadow volumes are switched off, while other lights
      // still shine there.
      if (auto* punctual = dynamic_cast<TAbstractPunctualLightNode*>(light.Node))
        if (punctual->FdShadowVolumes->Value()) lightOn = false;
    });
  const TRenderingCamera* camera = Params.RenderingCamera;
  const TMatrix4 cameraMatrix =
      camera ? (camera->RotationOnly ? camera->RotationMatrix : camera->Matrix) : TMatrix4::Identity();
  // The rightmost factor applies first: scene to world by Transform, then world to camera.
  // RenderShape copies this matrix to each shape it draws.
  FPassModelView = Params.TransformIdentity ? cameraMatrix : cameraMatrix * *Params.Transform;
  if (ReallyOcclusionQuery() || ReallyHierarchicalOcclusionQuery()) {
    FOcclusionQueryUtilsRenderer->ModelViewProjectionMatrix = RenderContext->ProjectionMatrix() * FPassModelView;
    FOcclusionQueryUtilsRenderer->ModelViewProjectionMatrixChanged = true;
  }
  // Lets callbacks that receive only a shape, such as StepShapeDrawn, find the parameters. It is
  // valid only until the end of this method.
  FStepParams = &Params;
  if (FixedFunction()) {
    glPushMatrix();
    GLLoadMatrix(FPassModelView);
  }
  // Depth writes and blending as the opaque pass wants them; the blending renderer changes
  // them for blended shapes.
  RenderContext->SetDepthBufferUpdate(true);
  RenderContext->DrawState().SetBlending(false);
  FRenderer->RenderBegin(Params.BaseLights(this), Params.RenderingCamera, lightHook, Params.InternalPass, ScenePass,
                         Params.UserPass);
  try {
    TOstrelRenderOptions* options = RenderOptions();
    auto all = [&](auto&& filter) {
      TShapeList& list = Shapes()->TraverseList(true, true);
      for (int64_t i = 0; i < list.Count(); ++i) {
        auto* shape = static_cast<TGLShape*>(list[i]);
        if ((!test || test(shape)) && filter(shape)) StepShape(shape, Params);
      }
    };
    switch (options->Mode) {
      case 0: RenderModeFull(test, Params); break;
      case 1:
        // Solid-color shapes are all drawn in a single pass, chosen by SolidColorBlending. If that
        // is false, they are drawn when Transparent is false, and the transparent pass draws
        // nothing.
        if (Params.Transparent == options->SolidColorBlending) all([](TGLShape*) { return true; });
        break;
      default:
        if (!Params.Transparent) all([](TGLShape* shape) { return !shape->UseBlending(); });
        break;
    }
    // Must come before the RenderEnd calls: shapes held by the batcher have not been drawn yet.
    FlushBatching(Params);
  } catch (...) {
    if (FBatching) FBatching->FinishFlush();
    FBlendingRenderer->RenderEnd();
    FOcclusionQueryUtilsRenderer->EndBoxes();
    FRenderer->RenderEnd();
    if (FixedFunction()) glPopMatrix();
    FStepParams = nullptr;
    throw;
  }
  FBlendingRenderer->RenderEnd();
  FOcclusionQueryUtilsRenderer->EndBoxes();
  FRenderer->RenderEnd();
  if (FixedFunction()) glPopMatrix();
  FStepParams = nullptr;
}

// Chooses the order in which normally shaded shapes are stepped. With blending on, each shape
// belongs to exactly one of the opaque and transparent passes, by UseBlending; with blending off,
// the opaque pass takes them all.
void TOstrelScene::RenderModeFull(const TTestShapeVisibility& test, TRenderParams& Params) {
  TOstrelRenderOptions* options = RenderOptions();
  // The shapes passing the test that use blending (`blended`) or not, to be sorted: only those
  // are stepped after the sort, so the others need not be tested or sorted.
  auto collect = [&](bool blended) -> TShapeList& {
    // The list is a reused member, so the returned reference holds only until the next collect.
    FCollectedShapes.Clear();
    TShapeList& list = Shapes()->TraverseList(true, true);
    for (int64_t i = 0; i < list.Count(); ++i) {
      auto* shape = static_cast<TGLShape*>(list[i]);
      if (shape->UseBlending() == blended && (!test || test(shape))) FCollectedShapes.Add(shape);
    }
    return FCollectedShapes;
  };
  auto treeOrder = [&](bool blended) {
    TShapeList& list = Shapes()->TraverseList(true, true);
    for (int64_t i = 0; i < list.Count(); ++i) {
      auto* shape = static_cast<TGLShape*>(list[i]);
      if (shape->UseBlending() == blended && (!test || test(shape))) StepShape(shape, Params);
    }
  };
  const TRenderTarget target = Params.RenderingCamera ? Params.RenderingCamera->Target : TRenderTarget::rtScreen;
  // The hierarchical walk draws the opaque shapes; transparent ones keep the blending road
  // below, so that they are neither drawn twice nor drawn without blending.
  if (ReallyHierarchicalOcclusionQuery() && target == TRenderTarget::rtScreen && OctreeRendering() &&
      !Params.Transparent) {
    const bool blending = options->Blending();
    FHierarchicalOcclusionQueryRenderer->Render(TRenderShapeEvent::Make([this, blending, &test](TGLShape* shape) {
                                                  // Blended shapes are left to the transparent pass.
                                                  // If blending is off there is no such pass for them,
                                                  // so they are drawn here.
                                                  if (blending && shape->UseBlending()) return;
                                                  if (test && !test(shape)) return;
                                                  StepShape(shape, *FStepParams);
                                                }),
                                                Params, FRenderCameraPosition);
    return;
  }
  if (!options->Blending()) {
    if (!Params.Transparent) {
      TShapeList& list = Shapes()->TraverseList(true, true);
      for (int64_t i = 0; i < list.Count(); ++i) {
        auto* shape = static_cast<TGLShape*>(list[i]);
        if (!test || test(shape)) StepShape(shape, Params);
      }
    }
    return;
  }
  if (Params.Transparent) {
    FBlendingRenderer->RenderBegin();
    const TBlendingSort sort = EffectiveBlendingSort();
    if (sort == TBlendingSort::bs2D || sort == TBlendingSort::bs3D) {
      TShapeList& shapes = collect(true);
      // Farther shapes must be drawn first, since blending mixes with what is already in the color
      // buffer. Shapes at distances 3, 8 and 5 are stepped as 8, 5, 3.
      shapes.SortBackToFront(FRenderCameraPosition, sort == TBlendingSort::bs3D);
      BatchingPreserveOrder();
      for (int64_t i = 0; i < shapes.Count(); ++i) StepShape(static_cast<TGLShape*>(shapes[i]), Params);
    } else {
      treeOrder(true);
    }
  } else if (options->OcclusionSort() || ReallyOcclusionQuery()) {
    TShapeList& shapes = collect(false);
    // Near shapes first, so they fill the depth buffer and can hide the ones behind them, which is
    // what occlusion queries depend on. Distances 3, 8 and 5 give 3, 5, 8.
    shapes.SortFrontToBack(FRenderCameraPosition);
    BatchingPreserveOrder();
    for (int64_t i = 0; i < shapes.Count(); ++i) StepShape(static_cast<TGLShape*>(shapes[i]), Params);
  } else {
    treeOrder(false);
  }
}

void TOstrelScene::LocalRenderShadowVolume(TBaseShadowVolumeRenderer& renderer, bool parentTransformIsIdentity,
                                           const TMatrix4& parentTransform) {
  if (!GetVisible() || !CastsShadowVolumes()) return;
  auto* shadowVolumes = dynamic_cast<TGLShadowVolumeRenderer*>(&renderer);
  if (!shadowVolumes) return;
  auto worldBox = [&](const TBox3D& box) { return parentTransformIsIdentity ? box : box.Transform(parentTransform); };
  // The box of the whole scene is tried first, so a scene whose shadow cannot be seen costs one
  // test and no walk over the shapes.
  shadowVolumes->InitCaster(worldBox(LocalBoundingBox()));
  if (!shadowVolumes->CasterShadowPossiblyVisible) return;
  TOstrelRenderOptions* options = RenderOptions();
  // Outside the full mode, or with blending off, shapes are drawn without blending, so their
  // shadows must treat them as opaque too.
  const bool forceOpaque = !options->Blending() || options->Mode != 0;
  TShapeList& list = Shapes()->TraverseList(true, true);
  for (int64_t i = 0; i < list.Count(); ++i) {
    TShape* shape = list[i];
    // Shape boxes are already in scene coordinates and need only the parent transform, while the
    // silhouette below starts from the shape's own coordinates and needs the shape transform as
    // well.
    shadowVolumes->InitCaster(worldBox(shape->BoundingBox()));
    if (!shadowVolumes->CasterShadowPossiblyVisible) continue;
    const TMatrix4& own = shape->State(false)->ModelTransform.Transform;
    shadowVolumes->RenderSilhouetteShadowVolume(shape->ShadowVolumes(), shadowVolumes->LightPosition(),
                                                parentTransformIsIdentity ? own : parentTransform * own,
                                                shadowVolumes->ZFailAndLightCap, shadowVolumes->ZFail, forceOpaque);
  }
}

// The nearest fog wins: local to the shape, then the fog bound in this scene, then the global one.
// The cast gives null if the global fog is absent or is not an X3D node.
TX3DNode* TOstrelScene::ShapeFog(TGLShape* shape, TObject* globalFog) {
  if (TX3DNode* local = shape->State(false)->CurrentLocalFog) return local;
  if (TX3DNode* bound = FogStackTyped().Top()) return bound;
  return dynamic_cast<TX3DNode*>(globalFog);
}

// Single gate for shapes during a pass: drops excluded ones, then sends the rest to an occlusion
// query, to the batcher or straight to RenderShape.
void TOstrelScene::StepShape(TGLShape* shape, TRenderParams& Params) {
  if (shape == AvoidShapeRendering) return;
  if (AvoidNonShadowCasterRendering && !shape->ShadowCaster()) return;
  if (TAbstractShapeNode* node = shape->Node(); node && !node->GetRender()) return;
  const TRenderTarget target = Params.RenderingCamera ? Params.RenderingCamera->Target : TRenderTarget::rtScreen;
  // Queries are limited to the screen, because the query state is kept per shape and a result from
  // a shadow map or texture view would be wrong for the main view.
  if (ReallyOcclusionQuery() && target == TRenderTarget::rtScreen) {
    FSimpleOcclusionQueryRenderer->Render(shape, MakeMethod(this, &TOstrelScene::StepShapeDrawn), Params);
    return;
  }
  if (BatchingInUse()) {
    if (!FBatching) FBatching = std::make_unique<TBatchShapes>(this);
    // A collected shape is drawn later by FlushBatching; one the batcher refuses is drawn now.
    if (FBatching->Collect(shape)) return;
  }
  RenderShape(shape, Params);
}

// Called by the simple occlusion query renderer, which passes on only the shape; the parameters
// come from FStepParams.
void TOstrelScene::StepShapeDrawn(TGLShape* shape) { RenderShape(shape, *FStepParams); }

// Final step for single and merged shapes alike. A merged batch counts as one rendered shape, so
// ShapesRendered can be lower than the number of shapes stepped.
void TOstrelScene::RenderShape(TGLShape* shape, TRenderParams& Params) {
  shape->ModelView = FPassModelView;
  shape->Fog = ShapeFog(shape, Params.GlobalFog);
  // Query boxes are drawn with their own state, which has to be closed before a real shape is
  // drawn.
  FOcclusionQueryUtilsRenderer->EndBoxes();
  if (!Params.Transparent && Params.InternalPass == 0 && !ExcludeFromStatistics()) ++Params.Statistics.ShapesRendered;
  // Must precede the draw, as it sets the blending state this shape will be drawn with.
  FBlendingRenderer->BeforeRenderShape(shape);
  FRenderer->RenderShape(shape);
  SomethingRendered = true;
}

// A sensor is active if at least one of its instances has a box that may touch the frustum, and
// the search stops at the first such box. Without a frustum all sensors become inactive.
void TOstrelScene::UpdateVisibilitySensors(TRenderParams& Params) {
  if (!ProcessEvents() || VisibilitySensors().empty()) return;
  // The activations are sent inside one change schedule, so the scene's reactions to them are held
  // together until it closes; an exception abandons the schedule instead.
  OpenChangeSchedule();
  try {
    for (auto& [node, instances] : VisibilitySensors()) {
      bool active = false;
      if (Params.Frustum)
        for (TVisibilitySensorInstance* instance : *instances)
          if (FrustumBox3DCollisionPossible(*Params.Frustum, instance->Box.Transform(instance->Transform))) {
            active = true;
            break;
          }
      node->SetIsActive(active, NextEventTime());
    }
  } catch (...) {
    AbandonChangeSchedule();
    throw;
  }
  CloseChangeSchedule();
}

}  // namespace ostrel
