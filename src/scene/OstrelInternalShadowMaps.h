// Shadow maps as ordinary texturing: the rewrite of a loaded node graph that gives every shape
// receiving shadows a GeneratedShadowMap texture and a ProjectedTextureCoordinate on matching
// texture units, and fills in the lights' projection parameters that the file leaves at their
// defaults. The scene core runs it from its full rebuild, on the main thread, before
// rendering. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// The suffix of the names of the nodes the processing adds; a later run removes the nodes
// whose names end with it (ASCII case ignored).
inline constexpr std::string_view ShadowMapsGeneratedSuffix = "_generated_by_ProcessShadowMapsReceivers";

// A shape of the scene as the shadow-map processing sees it (the scene's shapes implement it
// beside TShapeGeometry, whose Geometry and OriginalGeometry these are; tests use a
// stand-in).
class TShadowMapsShape {
public:
  virtual ~TShadowMapsShape() = default;
  // The X3D Shape node of the shape; null for VRML 1.0 content.
  virtual TAbstractShapeNode* Node() = 0;
  // The geometry node drawn for the flag (the proxy when there is one); the processing asks
  // for it without over-triangulation.
  virtual TAbstractGeometryNode* Geometry(bool OverTriangulate) = 0;
  // The shape's own geometry node, before proxying.
  virtual TAbstractGeometryNode* OriginalGeometry() = 0;
  // Geometry(false) when it exists already; null when asking for it would make it now from
  // OriginalGeometry (a proxy not made yet holds nothing of its own to remove).
  virtual TAbstractGeometryNode* ExistingGeometry() { return Geometry(false); }
  // The shape's box in scene coordinates (empty for an empty shape).
  virtual TBox3D BoundingBox() = 0;
  // Called before and after the removal changes the shape's texture and texture-coordinate
  // nodes.
  virtual void DetachNodes() = 0;
  virtual void AttachNodes() = 0;
};

// Rewrites `model` for shadow maps; a null model does nothing.
//
// First, for every shape of `shapes` that has a Shape node, removes from its appearance's
// MultiTexture every GeneratedShadowMap, and from its geometry's MultiTextureCoordinate every
// ProjectedTextureCoordinate, whose name ends with ShadowMapsGeneratedSuffix; the shape is
// detached around it. When no light of the graph casts shadows and no Appearance of the graph
// receives them (or `enable` is false), only the shapes holding such nodes are detached and
// cleaned, and none when the graph holds no such node. Then, with
// `enable`, every punctual light with `shadows` TRUE casts on every shape, and every light in
// an appearance's `receiveShadows` on that shape: the shape's texture becomes a MultiTexture
// holding the old texture (or the material's main texture) and the light's shadow map, its
// texCoord a MultiTextureCoordinate holding the old coordinates and a projector of the light
// on the same unit. The light's defaultShadowMap is created when it is not a
// GeneratedShadowMap (update "ALWAYS", size `defaultShadowMapSize`). projectionNear and
// projectionFar that are 0, and a DirectionalLight's projectionRectangle of (0, 0, 0, 0) with
// its projectionLocation, are computed from the boxes of the casters and receivers (logged
// under "Shadow Maps"). A geometry without a texCoord field is skipped with the warning
// (category "X3D") "Geometry node TYPE does not have a texCoord, cannot be shadow maps
// receiver.". Nodes made and not used are freed; running again gives the same graph.
void ProcessShadowMapsReceivers(TX3DNode* model, std::span<TShadowMapsShape* const> shapes, bool enable,
                                uint32_t defaultShadowMapSize);

// The shapes for ProcessShadowMapsReceivers, asked for once, and only when the graph needs
// them.
using TShadowMapsShapesFunc = TMethod<std::span<TShadowMapsShape* const>()>;
void ProcessShadowMapsReceivers(TX3DNode* model, const TShadowMapsShapesFunc& shapes, bool enable,
                                uint32_t defaultShadowMapSize);

}  // namespace ostrel
