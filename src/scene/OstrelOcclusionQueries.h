// Occlusion culling by OpenGL occlusion queries. TOcclusionQueryUtilsRenderer draws boxes
// for the queries (no colour or depth writes, no culling); TSimpleOcclusionQueryRenderer asks
// one query per shape, drawing a shape hidden in the last frame as its bounding box until the
// box passes again; THierarchicalOcclusionQueryRenderer walks the scene's rendering octree
// front to back, asking queries for nodes that were hidden or are leaves and drawing the
// visible leaves' shapes.
//
// One of each per scene. Main thread, with the OpenGL context current.
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel {

class TOstrelScene;
class TGLShape;
class TRenderParams;
class TShapeOctreeNode;

// Draws one shape (the scene's per-shape step).
using TRenderShapeEvent = TMethod<void(TGLShape* Shape)>;

class TOcclusionQueryUtilsRenderer : public TObject {
  OSTREL_CLASS(TOcclusionQueryUtilsRenderer, TObject)
public:
  TOcclusionQueryUtilsRenderer() = default;
  ~TOcclusionQueryUtilsRenderer() override;

  // The matrix of the boxes (projection x model-view of the pass), and whether it changed
  // since it was last sent.
  TMatrix4 ModelViewProjectionMatrix = TMatrix4::Identity();
  bool ModelViewProjectionMatrixChanged = true;

  // Draws the box's six faces (nothing for an empty box), entering the box state first: the
  // buffers and the program made once per context; depth writes, colour writes and face
  // culling off (the render context's values saved).
  void DrawBox(const TBox3D& Box);
  // Leaves the box state (when in it): the saved values back, or with RestoreDefaults depth
  // writes on, all colour channels on and culling off.
  void EndBoxes(bool RestoreDefaults = false);
  bool InBoxes() const { return FInBoxes; }
  // Frees the buffers and the program.
  void GLContextClose();

private:
  void BeginBoxes();

  bool FInitialized = false;
  bool FInBoxes = false;
  bool FUsingProgram = false;
  bool FSavedDepthBufferUpdate = true;
  TColorChannels FSavedColorMask = AllColorChannels;
  bool FSavedCullFace = false;
  uint32_t FVertexBuffer = 0, FIndexBuffer = 0;
  std::unique_ptr<TGLSLProgram> FProgram;
  int32_t FVertexLocation = -1;
};

// One OpenGL query object (samples passed), with the octree node it asks about.
class TOcclusionQuery : public TObject {
  OSTREL_CLASS(TOcclusionQuery, TObject)
public:
  TOcclusionQuery();
  ~TOcclusionQuery() override;
  TOcclusionQuery(const TOcclusionQuery&) = delete;
  TOcclusionQuery& operator=(const TOcclusionQuery&) = delete;

  uint32_t Id = 0;
  TShapeOctreeNode* Node = nullptr;
  bool ResultAvailable() const;
  // The sample count (waits for the result).
  uint32_t Result() const;
};

class TSimpleOcclusionQueryRenderer : public TObject {
  OSTREL_CLASS(TSimpleOcclusionQueryRenderer, TObject)
public:
  TSimpleOcclusionQueryRenderer(TOstrelScene* Scene, TOcclusionQueryUtilsRenderer* Utils)
      : FScene(Scene), FUtils(Utils) {}

  // The shape is drawn through RenderShape when its last query saw samples (or it has not
  // been asked yet), else its bounding box is drawn (and counted in counted passes); outside
  // the stencil-tested pass a new query measures what was drawn.
  void Render(TGLShape* Shape, const TRenderShapeEvent& RenderShape, TRenderParams& Params);

private:
  TOstrelScene* FScene;
  TOcclusionQueryUtilsRenderer* FUtils;
};

class THierarchicalOcclusionQueryRenderer : public TObject {
  OSTREL_CLASS(THierarchicalOcclusionQueryRenderer, TObject)
public:
  THierarchicalOcclusionQueryRenderer(TOstrelScene* Scene, TOcclusionQueryUtilsRenderer* Utils)
      : FScene(Scene), FUtils(Utils) {}

  // One walk of the scene's rendering octree (see the implementation).
  void Render(const TRenderShapeEvent& RenderShape, TRenderParams& Params, const TVector3& CameraPosition);
  // The shape was drawn by the last walk.
  bool WasLastFrameVisible(TGLShape* Shape) const;
  uint32_t FrameId = 0;

private:
  TOstrelScene* FScene;
  TOcclusionQueryUtilsRenderer* FUtils;
};

}  // namespace ostrel
