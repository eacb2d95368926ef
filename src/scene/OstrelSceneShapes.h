// The GL side of a scene's shapes: TGLShape carries the renderer's state of one shape (its
// cached alpha mode, the preparation mark, the octree-culling mark, the vertex buffers and
// programs it holds in the context cache, released when the context closes), and turns
// geometry changes into stale vertex buffers. TBlendingRenderer sets the blending state of the
// transparent pass and of each blended shape (its BlendMode node's factors when it has one).
// Main thread, with the OpenGL context current.
#pragma once

#include <cstdint>

#include "base/OstrelClasses.h"
#include "glutils/OstrelRenderOptions.h"
#include "scene/OstrelRenderer.h"

namespace ostrel {

class TOstrelScene;

class TGLShape : public TX3DRendererShape {
  OSTREL_CLASS(TGLShape, TX3DRendererShape)
public:
  using TX3DRendererShape::TX3DRendererShape;

  // The renderer has prepared the shape (its textures).
  bool PreparedForRenderer = false;
  // Set by the scene's octree culling for the current pass.
  bool VisibleInOctree = false;
  // The shape's occlusion query object (0: none yet) and whether it was issued in an earlier
  // pass; the last frame of hierarchical occlusion culling that drew the shape.
  uint32_t OcclusionQueryId = 0;
  bool OcclusionQueryAsked = false;
  uint32_t RenderedFrameId = 0;
  // The context cache's list of the shape's vertex buffers (1: a batching pool shape, whose
  // buffers are never shared).
  int32_t CacheListSelector = 0;
  int32_t CacheList() const override { return CacheListSelector; }

  // The cached alpha mode (computed when not valid).
  TAlphaChannel CachedAlphaChannel() override;
  // The alpha mode is blending.
  bool UseBlending() { return CachedAlphaChannel() == TAlphaChannel::acBlending; }

  // The inherited reaction, then: coordinate, normal and tangent changes make the coordinate
  // buffer stale; other geometry changes (VRML 1.0 state, colour and texture-coordinate
  // nodes, the geometry, font style, wireframe) make all three stale (and a shape drawn from
  // a proxy takes a new buffer record, as its proxy is made again); texture and blending
  // changes drop the preparation and the cached alpha mode.
  void Changed(bool InactiveOnly, const TX3DChangeKinds& Changes) override;
  // Prepares the shape's textures (once) and its alpha mode.
  void PrepareResources();
  // A number no other shape had or will have, renewed by every Changed (so a copy of the
  // shape's data made under one stamp is current while the stamp is the same).
  uint64_t ChangeStamp() const { return FChangeStamp; }
  // Forgets the preparation and the alpha mode (the shape's appearance was replaced).
  void ResetPreparation() {
    PreparedForRenderer = false;
    FAlphaChannelValid = false;
  }
  // Gives back the vertex buffers, programs and the query object, forgets the preparation.
  void GLContextClose();

  // The renderer that draws the shape.
  virtual TGLRenderer* Renderer() = 0;
  // The shape needs preparing again.
  virtual void SchedulePrepareResources() {}

private:
  static uint64_t NextChangeStamp();
  uint64_t FChangeStamp = NextChangeStamp();
  TAlphaChannel FAlphaChannel = TAlphaChannel::acNone;
  bool FAlphaChannelValid = false;
};

// The blending state of one scene's transparent pass.
class TBlendingRenderer : public TObject {
  OSTREL_CLASS(TBlendingRenderer, TObject)
public:
  explicit TBlendingRenderer(TOstrelScene* scene) : FScene(scene) {}

  // Depth writes off, blending on with the render options' factors.
  void RenderBegin();
  // When begun: depth writes on, blending off.
  void RenderEnd();
  // A blended shape's factors: its BlendMode node's (a factor "none" or not accepted falls
  // back to the render options'), else the render options'; applied when they change, with
  // the blend colour the constant factors need.
  void BeforeRenderShape(TGLShape* shape);
  bool Active() const { return FActive; }

private:
  TOstrelScene* FScene;
  bool FActive = false;
  TBlendingSourceFactor FSource = TBlendingSourceFactor::bsSrcAlpha;
  TBlendingDestinationFactor FDestination = TBlendingDestinationFactor::bdOneMinusSrcAlpha;
};

// The factor named `name` (trimmed): true when it is a factor that OpenGL can use, else
// false with the log line or the warning that says why ("none" is not a factor; the caller
// falls back). NeedsBlendColor / NeedsBlendAlpha report a constant factor.
bool BlendingSourceFactorByName(const std::string& name, TBlendingSourceFactor& factor, bool& needsBlendColor,
                                bool& needsBlendAlpha);
bool BlendingDestinationFactorByName(const std::string& name, TBlendingDestinationFactor& factor,
                                     bool& needsBlendColor, bool& needsBlendAlpha);

}  // namespace ostrel
