/*
 * Tests whether shapes or octree nodes are hidden by counting the samples that pass while they, or
 * boxes in their place, are drawn. The simple renderer keeps its query on the shape and acts on
 * the result at the shape's next Render; the hierarchical one collects results during the walk and
 * leaves visibility flags and frame numbers on nodes and shapes for the next walk. Both draw boxes
 * through DrawBox, which enters the box state by itself. That state lasts until EndBoxes is
 * called, which neither renderer does.
 */
#include <epoxy/gl.h>

#include "scene/OstrelOcclusionQueries.h"

#include <deque>
#include <vector>

#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelInternalShapeOctree.h"
#include "scene/OstrelScene.h"
#include "scene/OstrelSceneShapes.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

namespace {

// The six faces of a box as quads over its corners (corner i: x from bit 0, y from bit 1, z
// from bit 2, minimum when the bit is clear).
constexpr uint16_t BoxIndexes[24] = {0, 1, 3, 2, 1, 5, 7, 3, 5, 4, 6, 7, 4, 0, 2, 6, 2, 3, 7, 6, 0, 4, 5, 1};

// No fragment shader goes with this: colour writes are off while boxes are drawn, so only the
// position matters.
constexpr const char* BoxVertexCode =
    "uniform mat4 ostrel_ModelViewProjectionMatrix;\n"
    "attribute vec4 ostrel_Vertex;\n"
    "void main(void)\n"
    "{\n"
    "  gl_Position = ostrel_ModelViewProjectionMatrix * ostrel_Vertex;\n"
    "}\n";

// With GLFeatures null both helpers return false, which makes BeginBoxes take the fixed-function
// branch.
bool UseShaders() { return GLFeatures && GLFeatures->ShadersSupport != TGLSupport::gsNone; }
bool FixedFunction() { return GLFeatures && GLFeatures->EnableFixedFunction; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Boxes

TOcclusionQueryUtilsRenderer::~TOcclusionQueryUtilsRenderer() { GLContextClose(); }

// Returns at once when already in the box state, so the saved values stay those from before the
// first box.
void TOcclusionQueryUtilsRenderer::BeginBoxes() {
  if (FInBoxes) return;
  TDrawState& drawState = RenderContext->DrawState();
  if (!FInitialized) {
    FInitialized = true;
    glGenBuffers(1, &FVertexBuffer);
    drawState.BindArrayBuffer(FVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, 8 * 3 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    glGenBuffers(1, &FIndexBuffer);
    drawState.BindElementArrayBuffer(FIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(BoxIndexes), BoxIndexes, GL_STATIC_DRAW);
  }
  // The fixed-function pipeline draws with the matrices the scene loaded; otherwise the
  // program, made on first need.
  FUsingProgram = UseShaders() && !FixedFunction();
  // Tested apart from FInitialized, because the program may first be needed after the buffers
  // exist.
  if (FUsingProgram && !FProgram) {
    FProgram = std::make_unique<TGLSLProgram>();
    FProgram->AttachVertexShader(BoxVertexCode);
    FProgram->Link();
    FProgram->UniformMissing = TUniformMissing::umIgnore;
    FVertexLocation = FProgram->FindAttribute("ostrel_Vertex").Location;
    // A new program has no matrix yet, so the next DrawBox must send it even if the matrix itself
    // is unchanged.
    ModelViewProjectionMatrixChanged = true;
  }
  FInBoxes = true;
  FSavedDepthBufferUpdate = RenderContext->DepthBufferUpdate();
  FSavedColorMask = RenderContext->ColorMask();
  FSavedCullFace = RenderContext->CullFace();
  // A box that wrote depth could hide shapes drawn after it. Culling is off so that a camera
  // inside a box still gets samples from its faces.
  RenderContext->SetDepthBufferUpdate(false);
  RenderContext->SetColorMask(0);
  RenderContext->SetCullFace(false);
  drawState.BindArrayBuffer(FVertexBuffer);
  drawState.BindElementArrayBuffer(FIndexBuffer);
  drawState.SetBlending(false);
  drawState.SetAlphaTest(false);
  if (FUsingProgram) {
    RenderContext->SetCurrentProgram(FProgram.get());
    // One bit per attribute: location 2 gives the mask 4.
    drawState.SetVertexAttribArrays(FVertexLocation >= 0 ? 1u << FVertexLocation : 0);
    if (FVertexLocation >= 0)
      drawState.VertexAttribPointer(static_cast<uint32_t>(FVertexLocation), FVertexBuffer, 3, GL_FLOAT, false,
                                    3 * sizeof(float), 0);
  } else {
    RenderContext->SetCurrentProgram(nullptr);
    // Paired with the glPopAttrib in EndBoxes. FUsingProgram picks the branch in both places and
    // can't change in between, since BeginBoxes returns early while in the box state.
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_FOG_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);
    drawState.SetTextureTarget(TEnableTextureTarget::etNone);
    drawState.SetVertexAttribArrays(0);
    drawState.SetClientArrays(TDrawState::caVertex);
    drawState.VertexPointer(FVertexBuffer, 3, GL_FLOAT, 3 * sizeof(float), 0);
  }
}

void TOcclusionQueryUtilsRenderer::DrawBox(const TBox3D& Box) {
  if (Box.IsEmpty()) return;
  BeginBoxes();
  float corners[8][3];
  // Corner 5 (binary 101) takes the maximum x, the minimum y and the maximum z.
  for (int i = 0; i < 8; ++i)
    for (int a = 0; a < 3; ++a) corners[i][a] = Box.Data[(i >> a) & 1].Data[a];
  // Bound again because BeginBoxes does nothing for a second box, and glBufferSubData writes to
  // whichever buffer is bound.
  RenderContext->DrawState().BindArrayBuffer(FVertexBuffer);
  glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(corners), corners);
  if (FUsingProgram && ModelViewProjectionMatrixChanged) {
    FProgram->FindUniform("ostrel_ModelViewProjectionMatrix").SetValueMat4(ModelViewProjectionMatrix);
    ModelViewProjectionMatrixChanged = false;
  }
  glDrawElements(GL_QUADS, 24, GL_UNSIGNED_SHORT, nullptr);
}

void TOcclusionQueryUtilsRenderer::EndBoxes(bool RestoreDefaults) {
  if (!FInBoxes) return;
  FInBoxes = false;
  TDrawState& drawState = RenderContext->DrawState();
  // glPopAttrib changes OpenGL state without going through the draw state, so the values it
  // remembers are dropped.
  if (!FUsingProgram) {
    glPopAttrib();
    drawState.ForgetTextureTarget();
    drawState.ForgetAlphaTest();
    drawState.ForgetBlending();
    drawState.SetClientArrays(0);
  }
  RenderContext->SetDepthBufferUpdate(RestoreDefaults ? true : FSavedDepthBufferUpdate);
  RenderContext->SetColorMask(RestoreDefaults ? AllColorChannels : FSavedColorMask);
  RenderContext->SetCullFace(RestoreDefaults ? false : FSavedCullFace);
  drawState.SetVertexAttribArrays(0);
  if (FUsingProgram) RenderContext->SetCurrentProgram(nullptr);
  drawState.BindArrayBuffer(0);
  drawState.BindElementArrayBuffer(0);
}

// Leaves the box state without restoring the saved values. The next BeginBoxes makes the buffers
// and the program again.
void TOcclusionQueryUtilsRenderer::GLContextClose() {
  FProgram.reset();
  FVertexLocation = -1;
  if (FVertexBuffer) GLFreeBuffer(FVertexBuffer);
  if (FIndexBuffer) GLFreeBuffer(FIndexBuffer);
  FInitialized = false;
  FInBoxes = false;
}

// ---------------------------------------------------------------------------------------------
// Queries

TOcclusionQuery::TOcclusionQuery() { glGenQueries(1, &Id); }

TOcclusionQuery::~TOcclusionQuery() { glDeleteQueries(1, &Id); }

bool TOcclusionQuery::ResultAvailable() const {
  GLuint available = 0;
  glGetQueryObjectuiv(Id, GL_QUERY_RESULT_AVAILABLE, &available);
  return available != 0;
}

uint32_t TOcclusionQuery::Result() const {
  GLuint samples = 0;
  glGetQueryObjectuiv(Id, GL_QUERY_RESULT, &samples);
  return samples;
}

namespace {

// Counted in internal pass 0 only, so further passes don't count the same box again.
void CountBox(TOstrelScene* scene, TRenderParams& params) {
  if (params.InternalPass == 0 && !scene->ExcludeFromStatistics()) ++params.Statistics.BoxesOcclusionQueriedCount;
}

}  // namespace

void TSimpleOcclusionQueryRenderer::Render(TGLShape* Shape, const TRenderShapeEvent& RenderShape,
                                           TRenderParams& Params) {
  if (Shape->OcclusionQueryId == 0) {
    glGenQueries(1, &Shape->OcclusionQueryId);
    Shape->OcclusionQueryAsked = false;
  }
  // Stays 1 for a shape not asked yet, so that it is drawn.
  GLuint samples = 1;
  // Read before glBeginQuery reuses the same id, which would discard the old count. This waits if
  // the result isn't ready.
  if (Shape->OcclusionQueryAsked) glGetQueryObjectuiv(Shape->OcclusionQueryId, GL_QUERY_RESULT, &samples);
  // Samples failing the stencil test don't count, so a query here could make a visible shape look
  // hidden. The earlier result stays in use.
  const bool query = Params.StencilTest == 0;
  // OpenGL allows one such query at a time, so RenderShape must not begin another.
  if (query) glBeginQuery(GL_SAMPLES_PASSED, Shape->OcclusionQueryId);
  if (samples > 0) {
    RenderShape(Shape);
  } else {
    FUtils->DrawBox(Shape->BoundingBox());
    CountBox(FScene, Params);
  }
  if (query) {
    glEndQuery(GL_SAMPLES_PASSED);
    Shape->OcclusionQueryAsked = true;
  }
}

// ---------------------------------------------------------------------------------------------
// Hierarchical

bool THierarchicalOcclusionQueryRenderer::WasLastFrameVisible(TGLShape* Shape) const {
  return Shape->RenderedFrameId == FrameId;
}

void THierarchicalOcclusionQueryRenderer::Render(const TRenderShapeEvent& RenderShape, TRenderParams& Params,
                                                 const TVector3& CameraPosition) {
  TShapeOctree* octree = FScene->OctreeRendering();
  if (!octree || !octree->Root()) return;
  // A new number makes the older stamps on nodes and shapes stale without a pass to clear them.
  ++FrameId;
  TShapeList& shapes = octree->ShapesList();
  std::vector<TOctreeNode*> stack;
  stack.reserve(static_cast<size_t>(shapes.Count()) + 8);
  std::deque<std::unique_ptr<TOcclusionQuery>> queue;
  stack.push_back(octree->Root());

  auto traverse = [&](TShapeOctreeNode* node) {
    if (!node->IsLeaf()) {
      // The nearest child ends on top of the stack, so near shapes are drawn first and can hide
      // the farther ones.
      node->PushChildrenNearestLast(stack, CameraPosition);
      return;
    }
    for (int64_t i = 0; i < node->ItemsCount(); ++i) {
      auto* shape = static_cast<TGLShape*>(shapes[(*node->Items())[i]]);
      // A shape can be listed in several leaves; the stamp has it drawn once per walk.
      if (shape->RenderedFrameId == FrameId) continue;
      shape->RenderedFrameId = FrameId;
      RenderShape(shape);
    }
  };
  auto pullUp = [](TShapeOctreeNode* node) {
    // Stops at the first visible ancestor: the ancestors were cleared when visited earlier in this
    // walk, so one that is set again has those above it set too.
    while (node && !node->Visible) {
      node->Visible = true;
      node = static_cast<TShapeOctreeNode*>(node->Parent());
    }
  };

  while (!stack.empty() || !queue.empty()) {
    // While nodes remain, only a finished result is taken; with the stack empty, Result has to
    // wait.
    if (!queue.empty() && (stack.empty() || queue.front()->ResultAvailable())) {
      std::unique_ptr<TOcclusionQuery> query = std::move(queue.front());
      queue.pop_front();
      if (query->Result() > 0) {
        pullUp(query->Node);
        // For a leaf already drawn inside its query this draws nothing more, as its shapes carry
        // the current FrameId.
        traverse(query->Node);
      }
    }
    if (stack.empty()) continue;
    auto* node = static_cast<TShapeOctreeNode*>(stack.back());
    stack.pop_back();
    if (node->IsLeaf() && node->ItemsCount() == 0) continue;
    // A node outside the frustum keeps its old LastVisitedFrameId, so it counts as hidden when it
    // comes back into view.
    if (Params.Frustum && !FrustumBox3DCollisionPossible(*Params.Frustum, node->Box())) continue;
    // In walk 8 the flag counts only if the node was last visited in walk 7.
    const bool wasVisible = node->Visible && node->LastVisitedFrameId + 1 == FrameId;
    // Visible inner nodes need no query, since their descendants' results reach them through
    // pullUp.
    const bool withQuery = !wasVisible || node->IsLeaf();
    node->Visible = false;
    node->LastVisitedFrameId = FrameId;
    if (!withQuery) {
      traverse(node);
      continue;
    }
    auto query = std::make_unique<TOcclusionQuery>();
    query->Node = node;
    glBeginQuery(GL_SAMPLES_PASSED, query->Id);
    // Only a leaf can get here as visible, so its own shapes are drawn and measured at once.
    if (wasVisible) {
      traverse(node);
    } else {
      TBox3D box = TBox3D::Empty();
      if (node->IsLeaf()) {
        for (int64_t i = 0; i < node->ItemsCount(); ++i) {
          TShape* shape = shapes[(*node->Items())[i]];
          // If every shape was already drawn through other leaves, the box stays empty, the query
          // counts zero and the leaf stays hidden.
          if (static_cast<TGLShape*>(shape)->RenderedFrameId != FrameId) box.Include(shape->BoundingBox());
        }
      } else {
        box = node->Box();
      }
      if (!box.IsEmpty()) {
        FUtils->DrawBox(box);
        CountBox(FScene, Params);
      }
    }
    glEndQuery(GL_SAMPLES_PASSED);
    queue.push_back(std::move(query));
  }
}

}  // namespace ostrel
