// The scene that draws itself: TOstrelScene is a scene core with a shape renderer
// (TGLRenderer) and a blending renderer. One render call of the world tree reaches its shapes
// here: the scene is culled as a whole against the frustum, then each pass chooses its shapes
// (each tested by sphere, box or both against the frustum, optionally by distance, or through
// the rendering octree), orders them (transparent ones sorted back to front by 3D distance or
// by depth, as the blending sort says; opaque ones in tree order or front to back) and draws
// them through the renderer. It also prepares its GL resources before the first render and
// releases them when the context closes or its render options change.
//
// Also here: TGLSceneShape (the scene's shapes) and the main-scene part of the world root.
// Main thread, with the OpenGL context current while rendering.
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelBoxes.h"
#include "glutils/OstrelRenderOptions.h"
#include "scene/OstrelBatchShapes.h"
#include "scene/OstrelOcclusionQueries.h"
#include "scene/OstrelRenderer.h"
#include "scene/OstrelSceneCore.h"
#include "scene/OstrelSceneShapes.h"

namespace ostrel {

class TOstrelScene;
class TBackground;

// The test of one shape in one pass (true: draw it); null: every shape.
using TTestShapeVisibility = TMethod<bool(TGLShape* Shape)>;

// How shapes are tested against the frustum.
enum class TFrustumCulling { fcNone, fcSphere, fcBox, fcBoth };

// A shape of a TOstrelScene.
class TGLSceneShape : public TGLShape {
  OSTREL_CLASS(TGLSceneShape, TGLShape)
public:
  TGLSceneShape(TOstrelScene* scene, TAbstractGeometryNode* geometry, std::unique_ptr<TX3DGraphTraverseState> state,
                const TShapeParentInfo& parentInfo);
  TGLRenderer* Renderer() override;
  // The scene prepares its shapes again.
  void SchedulePrepareResources() override;

private:
  TOstrelScene* FScene;
};

class TOstrelScene : public TOstrelSceneCore {
  OSTREL_CLASS(TOstrelScene, TOstrelSceneCore)
public:
  // The render options of a scene: a change of what prepared resources depend on makes the
  // scene release them (GLContextClose), so they are made again with the new options.
  class TSceneRenderOptions : public TOstrelRenderOptions {
    OSTREL_CLASS(TSceneRenderOptions, TOstrelRenderOptions)
  public:
    explicit TSceneRenderOptions(TComponent* owner) : TOstrelRenderOptions(owner) {}
    TOstrelScene* OwnerScene = nullptr;
    void InvalidateCachedResources() override;
  };

  explicit TOstrelScene(TComponent* Owner);
  ~TOstrelScene() override;

  // ---- Settings

  // Each shape is tested against the frustum (true).
  bool ShapeFrustumCulling = true;
  // The scene's box is tested against the frustum (true).
  bool SceneFrustumCulling = true;
  // Which passes of the shadow-volume algorithm draw the scene (true).
  bool ReceiveShadowVolumes = true;
  // When > 0, shapes farther than this (plus their radius) from the camera are skipped.
  float DistanceCulling = 0;
  // The tests of plain traversal and of the rendering octree (box).
  TFrustumCulling FrustumCulling = TFrustumCulling::fcBox;
  TFrustumCulling OctreeFrustumCulling = TFrustumCulling::fcBox;
  // No scene or shape culling at all (the 3D background's scene).
  bool IgnoreFrustum = false;
  // When set, replaces the built-in shape tests.
  TTestShapeVisibility ShapeTest;

  // The renderer's options (owned by the renderer; a sub-component named "RenderOptions").
  TOstrelRenderOptions* RenderOptions() const { return FRenderer->RenderOptions; }
  TGLRenderer* Renderer() const { return FRenderer.get(); }

  // The blending sort in force: the bound NavigationInfo's when it has one other than
  // "DEFAULT" ("NONE", "2D", "3D"), else RenderOptions.BlendingSort. Raises EInternalError
  // "TOstrelScene.EffectiveBlendingSort:NavigationInfoStack.Top.BlendingSort?" for any other
  // value.
  TBlendingSort EffectiveBlendingSort();

  // ---- Rendering

  // The inherited rendering, then this scene's shapes in the pass (see the header).
  void LocalRender(TRenderParams& Params) override;
  // When visible and casting shadow volumes: the scene's box as a caster, then each active
  // visible shape whose shadow may be seen draws its volume (see the implementation).
  void LocalRenderShadowVolume(TBaseShadowVolumeRenderer& renderer, bool parentTransformIsIdentity,
                               const TMatrix4& parentTransform) override;
  // One pass over the shapes that pass `test` (null: all).
  void RenderShapes(const TTestShapeVisibility& test, TRenderParams& Params);
  // The scene's part of the rendering-pass number (the wireframe overlay draws with 1).
  uint8_t ScenePass = 0;
  // A shape never drawn (while a generated cube map of it renders), and whether shapes that
  // cast no shadows are skipped (while a generated shadow map renders).
  TShape* AvoidShapeRendering = nullptr;
  bool AvoidNonShadowCasterRendering = false;
  // Some shape was drawn since the flag was last cleared.
  bool SomethingRendered = false;

  // ---- Resources

  // The inherited preparation, then (with a GL context) the shapes' resources, and with
  // prRenderSelf or prRenderClones, once, every shape drawn in the renderer's preparing mode
  // (the programs and vertex buffers made).
  void PrepareResources(TPrepareResourcesOptions Options, bool ProgressStep, TPrepareParams* Params) override;
  // Every shape gives back its GL resources, the renderer releases everything.
  void GLContextClose() override;
  // GLContextClose first (the shapes are about to go), then the inherited operation.
  void ReleaseNodeReferences(bool FromChangedAll) override;
  // A TGLSceneShape.
  TShape* CreateShape(TAbstractGeometryNode* Geometry, std::unique_ptr<TX3DGraphTraverseState> State,
                      const TShapeParentInfo& ParentInfo) override;
  // ---- Generated textures

  // The inherited update, then (once per frame, only with generated textures and a world
  // that renders everything) each generated texture regenerated by the renderer as its
  // update mode and the world's changes ask.
  void Update(float SecondsPassed, TRemoveRequest& RemoveMe) override;
  // The inherited operation, then every generated cube map is marked for an update.
  void CameraChanged() override;
  // The frame of the last generated-texture update (0 before).
  uint64_t LastGeneratedTexturesFrame = 0;

  // ---- Background

  // The renderer of the bound background node (null when none is bound, or for a node that
  // has no renderer), made on first need with BackgroundSkySphereRadius and kept while that
  // node stays bound; each call turns it by the node's current rotation. Owned by the scene.
  TBackground* Background();
  // The radius of the background's sky sphere (1); a different value frees the background
  // renderer, made again with the new radius on next use.
  float BackgroundSkySphereRadius() const { return FBackgroundSkySphereRadius; }
  void SetBackgroundSkySphereRadius(float Value);
  // The background renderer is freed (made again on next use).
  void InvalidateBackground() override;
  // The inherited operation; with rfBackground the background renderer's GL resources too.
  void FreeResources(TSceneFreeResources Resources) override;

  // The view changed abruptly: with occlusion queries, every shape forgets its last query
  // (so it is drawn, not its box, in the next frame).
  void ViewChangedSuddenly();
  // Occlusion culling in force: the render options ask for it (simple or hierarchical) and
  // the context has occlusion queries and buffer objects.
  bool ReallyOcclusionQuery();
  bool ReallyHierarchicalOcclusionQuery();
  THierarchicalOcclusionQueryRenderer* HierarchicalOcclusionQueryRenderer() const {
    return FHierarchicalOcclusionQueryRenderer.get();
  }
  // Dynamic batching in use: DynamicBatching on and no occlusion query in force.
  bool BatchingInUse();
  // The batcher, made on first use (null before).
  TBatchShapes* Batching() const { return FBatching.get(); }
  bool PreparedShapesResources = false;
  bool PreparedRender = false;

private:
  friend class TGLSceneShape;
  // Whether `shape` passes the plain (octree false) or the octree test of this pass.
  bool TestShape(TGLShape* shape, bool octree);
  bool ShapeMarkedInOctree(TGLShape* shape) { return shape->VisibleInOctree; }
  // The distance test of DistanceCulling.
  bool DistanceVisible(TGLShape* shape);
  // The fog of a shape: its own state's LocalFog, else the bound fog, else `globalFog`.
  TX3DNode* ShapeFog(TGLShape* shape, TObject* globalFog);
  void RenderWithTest(const TTestShapeVisibility& test, TRenderParams& Params);
  void RenderWithWireframeEffect(const TTestShapeVisibility& test, TRenderParams& Params);
  void RenderWireframe(const TTestShapeVisibility& test, TRenderParams& Params, bool useWireframeColor);
  void RenderModeFull(const TTestShapeVisibility& test, TRenderParams& Params);
  // The per-shape step: the skips, the simple occlusion query, then RenderShape.
  void StepShape(TGLShape* shape, TRenderParams& Params);
  // After the occlusion decision: RenderShape.
  void StepShapeDrawn(TGLShape* shape);
  void RenderShape(TGLShape* shape, TRenderParams& Params);
  void UpdateVisibilitySensors(TRenderParams& Params);

  // The programs of shadow-map renders: classic and variance, each plain and alpha-tested;
  // made on first need, freed with the context.
  struct TShadowMapPrograms {
    std::unique_ptr<TGLSLProgram> Plain, AlphaTested;
  };
  TShadowMapPrograms& ShadowMapPrograms(bool variance);
  TShadowMapPrograms FShadowMapPrograms, FVarianceShadowMapPrograms;

  std::unique_ptr<TGLRenderer> FRenderer;
  // The background renderer and the node it was made for.
  std::unique_ptr<TBackground> FBackground;
  TAbstractBackgroundNode* FBackgroundNode = nullptr;
  bool FBackgroundValid = false;
  float FBackgroundSkySphereRadius = 1;
  std::unique_ptr<TBlendingRenderer> FBlendingRenderer;
  std::unique_ptr<TOcclusionQueryUtilsRenderer> FOcclusionQueryUtilsRenderer;
  std::unique_ptr<TSimpleOcclusionQueryRenderer> FSimpleOcclusionQueryRenderer;
  std::unique_ptr<THierarchicalOcclusionQueryRenderer> FHierarchicalOcclusionQueryRenderer;
  std::unique_ptr<TBatchShapes> FBatching;
  // Draws what the batcher collected in the pass.
  void FlushBatching(TRenderParams& Params);
  // Switches the batcher to the ordered mode before a sorted list is stepped.
  void BatchingPreserveOrder();
  // The current pass's parameters, for the occlusion renderers' callbacks.
  TRenderParams* FStepParams = nullptr;
  TPrepareParams FPrepareParams;
  TShapeList FCollectedShapes;
  int32_t FPreparing = 0;
  // Of the current pass.
  const TFrustum* FRenderFrustum = nullptr;
  TVector3 FRenderCameraPosition;
  TMatrix4 FPassModelView = TMatrix4::Identity();
};

}  // namespace ostrel
