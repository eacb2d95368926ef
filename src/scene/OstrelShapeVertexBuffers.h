// The vertex buffers of a shape: TShapeCache, the record of the renderer context cache that
// owns one shape's generated arrays (TGeometryArrays) and the three OpenGL buffer objects they
// are uploaded into (coordinates, attributes, indexes). Shapes with equal geometry and drawing
// conditions share one record (the context cache decides). The record remembers which buffers
// are stale, so that a change of the geometry reloads only what changed, reusing an allocation
// of the same size; and it rewrites positions and normals in place for animated coordinates.
// Main thread, with the record's OpenGL context current.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelClasses.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelVectors.h"
#include "scene/OstrelGeometryArrays.h"

namespace ostrel {

class TAbstractGeometryNode;
class TOstrelRenderOptions;
class TX3DGraphTraverseState;
class TX3DRendererShape;

// The three buffers of a shape, in their order in TShapeCache::Vbo.
enum class TVboType { vtCoordinate, vtAttribute, vtIndex };
using TVboTypes = TEnumSet<TVboType>;
inline constexpr TVboTypes AllVboTypes{TVboType::vtCoordinate, TVboType::vtAttribute, TVboType::vtIndex};
// "[" + the names of the kinds ("Coordinate", "Attribute", "Index") joined by "," + "]".
std::string VboTypesToString(TVboTypes types);

// When true, buffer creation and loading are logged (category "Renderer"); false unless set.
extern bool LogRenderer;

class TShapeCache : public TObject {
  OSTREL_CLASS(TShapeCache, TObject)
public:
  // A record for `geometry` drawn with `state` (copied) under `renderOptions` (not owned):
  // every buffer stale, References 0 (the cache counts).
  TShapeCache(TOstrelRenderOptions* renderOptions, TAbstractGeometryNode* geometry,
              const TX3DGraphTraverseState& state);
  // Frees the arrays and deletes the buffers that were created (the context must be
  // current).
  ~TShapeCache() override;
  TShapeCache(const TShapeCache&) = delete;
  TShapeCache& operator=(const TShapeCache&) = delete;

  // The render options of the renderer that made the record (not owned; it may go before
  // the record), and their Textures setting then, which the sharing compares.
  TOstrelRenderOptions* RenderOptions;
  bool Textures;
  // The geometry as the shape renders it (its proxy when it has one); not owned.
  TAbstractGeometryNode* Geometry;
  // The traverse state the arrays were made for (owned copy).
  std::unique_ptr<TX3DGraphTraverseState> State;
  // The volumetric-fog parameters the arrays were generated with.
  bool FogVolumetric = false;
  TVector3 FogVolumetricDirection;
  float FogVolumetricVisibilityStart = 0;
  int32_t References = 0;
  // 0 for ordinary shapes, 1 for the shapes of a batching pool.
  int32_t CacheList = 0;

  // The arrays (owned; null until generated). After LoadArraysToVbo they hold no data when
  // buffers were loaded (their accessors give buffer offsets).
  std::unique_ptr<TGeometryArrays> Arrays;
  TVboTypes VboToReload = AllVboTypes;
  // Buffer names: coordinate, attribute, index (0: not created).
  std::array<uint32_t, 3> Vbo{0, 0, 0};
  // GL_STREAM_DRAW or GL_STATIC_DRAW of the last load (0 before).
  uint32_t VboUsage = 0;
  // The bytes of the last glBufferData of each buffer.
  std::array<int64_t, 3> VboAllocatedSize{0, 0, 0};
  bool VboCoordinatesKeepOrder = false;

  // Loads the stale buffers from Arrays (only when the context has buffer objects; without
  // them Arrays keep their data): GL_STREAM_DRAW for dynamic geometry, else GL_STATIC_DRAW; a
  // buffer that is not stale and has its size is skipped, an equal-size reload of the same
  // usage uses glBufferSubData, anything else glBufferData. Then VboToReload is empty and the
  // arrays release their CPU memory.
  void LoadArraysToVbo(bool dynamicGeometry);
  // Marks kinds stale.
  void InvalidateVertexBuffer(TVboTypes types) { VboToReload = VboToReload + types; }
  // Rewrites positions and normals (and tangents) of the coordinate buffer in place from the
  // geometry's Coordinate, Normal (and Tangent) nodes, when exactly the coordinates are stale,
  // the arrays keep coordinate order with streamed usage, and the counts and the buffer size
  // match; true then (the coordinate kind no longer stale). False, changing nothing, when any
  // condition fails.
  bool FastUpdateCoordinates(TX3DRendererShape* shape);

  // "Shape%s %s (%s): %d": a space and the Shape node's name (nothing without a name), the
  // record's address ("0x" and 16 hexadecimal digits), the geometry's type name, References.
  std::string ToString() const;

  // Whether the context has buffer objects (the record then draws from them).
  static bool VboAvailable();
};

}  // namespace ostrel
