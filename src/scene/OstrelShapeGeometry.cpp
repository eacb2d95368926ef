// The shape surface over a geometry node and a traverse state, and the polygons of the
// coordinate-based nodes.
#include "scene/OstrelShapeGeometry.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "base/OstrelUtils.h"
#include "scene/OstrelInternalArraysGenerator.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// Sends the triangles (or quads) of consecutive groups of `size` entries, while a whole
// group remains.
void EnumerateGroups(int64_t count, int32_t size, const TIndexedPolygonHandler& handler) {
  // Room for four positions, so `size` must not exceed 4.
  int32_t positions[4];
  // An incomplete last group is dropped: 7 entries in threes give (0, 1, 2) and (3, 4, 5), and
  // entry 6 is ignored.
  for (int64_t i = 0; i + size <= count; i += size) {
    for (int32_t k = 0; k < size; ++k) positions[k] = static_cast<int32_t>(i + k);
    handler(positions, size);
  }
}

}  // namespace

// Chooses the grouping by the node's class. The handler is called during the enumeration and gets
// a pointer into a local buffer that is reused or gone afterwards, so it must copy any positions
// it keeps.
void EnumerateCoordPolygons(const TAbstractGeometryNode& Geometry, const TX3DGraphTraverseState& State,
                            const TIndexedPolygonHandler& PolygonHandler) {
  const TMFVec3f* coord = Geometry.RequireCoordPoints(State);
  if (!coord) return;
  const TMFLong* coordIndex = Geometry.CoordIndex();
  // Positions count entries of the index when there is one, otherwise the coordinates themselves;
  // the grouping below is the same for both.
  const int64_t count = coordIndex ? coordIndex->Items().Count() : coord->Items().Count();
  if (dynamic_cast<const TTriangleSetNode*>(&Geometry) || dynamic_cast<const TIndexedTriangleSetNode*>(&Geometry)) {
    EnumerateGroups(count, 3, PolygonHandler);
    return;
  }
  if (dynamic_cast<const TQuadSetNode*>(&Geometry) || dynamic_cast<const TIndexedQuadSetNode*>(&Geometry)) {
    EnumerateGroups(count, 4, PolygonHandler);
    return;
  }
  const bool fans =
      dynamic_cast<const TTriangleFanSetNode*>(&Geometry) || dynamic_cast<const TIndexedTriangleFanSetNode*>(&Geometry);
  const bool strips = dynamic_cast<const TTriangleStripSetNode*>(&Geometry) ||
                      dynamic_cast<const TIndexedTriangleStripSetNode*>(&Geometry) ||
                      dynamic_cast<const TIndexedTriangleMeshNode_1*>(&Geometry);
  if (fans || strips) {
    auto range = TAbstractGeometryNode::TCoordRangeHandler::Make([&](int32_t, int64_t begin, int64_t end) {
      // A range of fewer than three entries gives no triangle. A fan repeats its first entry in
      // each triangle. A strip over the range 10 to 14 gives (10, 11, 12) and then (12, 11, 13),
      // the swap keeping both triangles wound the same way. Parity is taken from the start of the
      // range, so each strip begins unswapped.
      for (int64_t i = begin; i + 2 < end; ++i) {
        int32_t t[3];
        if (fans) {
          t[0] = static_cast<int32_t>(begin), t[1] = static_cast<int32_t>(i + 1), t[2] = static_cast<int32_t>(i + 2);
        } else if ((i - begin) % 2 == 0) {
          t[0] = static_cast<int32_t>(i), t[1] = static_cast<int32_t>(i + 1), t[2] = static_cast<int32_t>(i + 2);
        } else {
          t[0] = static_cast<int32_t>(i + 1), t[1] = static_cast<int32_t>(i), t[2] = static_cast<int32_t>(i + 2);
        }
        PolygonHandler(t, 3);
      }
    });
    Geometry.InternalMakeCoordRanges(State, range);
    return;
  }
  if ((dynamic_cast<const TIndexedFaceSetNode*>(&Geometry) || dynamic_cast<const TIndexedFaceSetNode_1*>(&Geometry)) &&
      coordIndex) {
    // Negative entries end a face. The index 0 1 2 -1 3 4 5 6 -1 gives the positions (0, 1, 2) and
    // (4, 5, 6, 7): these are places in the index, not coordinate numbers, so the separators use
    // up numbers too.
    const TLongIntList& items = coordIndex->Items();
    std::vector<int32_t> positions;
    int64_t begin = 0;
    while (begin < count) {
      int64_t end = begin;
      while (end < count && items[end] >= 0) ++end;
      positions.clear();
      for (int64_t i = begin; i < end; ++i) positions.push_back(static_cast<int32_t>(i));
      // Two separators in a row make an empty run, which is skipped. A last face without a
      // separator is still sent, and so are faces of one or two corners.
      if (!positions.empty()) PolygonHandler(positions.data(), static_cast<int32_t>(positions.size()));
      begin = end + 1;
    }
  }
  // Lines and points have no polygons.
}

std::unique_ptr<TVector3List> ComputeSmoothNormals(const TAbstractGeometryNode& Geometry,
                                                   const TX3DGraphTraverseState& State, bool FromCcw) {
  const TMFVec3f* coord = Geometry.RequireCoordPoints(State);
  if (!coord) return nullptr;
  const TMFLong* coordIndex = Geometry.CoordIndex();
  const TVector3List& points = coord->Items();
  // Stays empty for a node without an index.
  std::span<const int32_t> index;
  if (coordIndex) index = std::span<const int32_t>(coordIndex->Items().L(), coordIndex->Items().Count());
  const std::span<const TVector3> coords(points.L(), points.Count());
  // A face set's polygons are the runs of its coordinate index.
  if (coordIndex &&
      (dynamic_cast<const TIndexedFaceSetNode*>(&Geometry) || dynamic_cast<const TIndexedFaceSetNode_1*>(&Geometry)))
    return ComputeSmoothNormals(index, coords, FromCcw, Geometry.IsConvex());
  // Other nodes have no separators to split by, so their polygons come from
  // EnumerateCoordPolygons, run on demand by the calculation. This overload takes the coordinates
  // before the index, the reverse of the one above.
  auto enumerate = TCoordPolygonsEnumerator::Make([&](const TIndexedPolygonHandler& handler) {
    EnumerateCoordPolygons(Geometry, State, handler);
  });
  return ComputeSmoothNormals(coords, index, enumerate, FromCcw, Geometry.IsConvex());
}

std::unique_ptr<TVector3List> ComputeGeometryNormals(TGeometryNormalsKind Kind, const TAbstractGeometryNode& Geometry,
                                                     const TX3DGraphTraverseState& State, bool FromCcw,
                                                     float CreaseAngle) {
  // Smooth normals need the polygons of each kind of node and so take their own route. Flat and
  // crease normals are computed straight from the index and the points, and CreaseAngle matters
  // only to the last kind.
  if (Kind == TGeometryNormalsKind::gnSmooth) return ComputeSmoothNormals(Geometry, State, FromCcw);
  const TMFVec3f* coord = Geometry.RequireCoordPoints(State);
  if (!coord) return nullptr;
  const TMFLong* coordIndex = Geometry.CoordIndex();
  std::span<const int32_t> index;
  if (coordIndex) index = std::span<const int32_t>(coordIndex->Items().L(), coordIndex->Items().Count());
  const std::span<const TVector3> points(coord->Items().L(), coord->Items().Count());
  const bool convex = Geometry.IsConvex();
  return Kind == TGeometryNormalsKind::gnFlat ? ComputeFlatNormals(index, points, FromCcw, convex)
                                              : ComputeCreaseNormals(index, points, CreaseAngle, FromCcw, convex);
}

void TShapeGeometry::Triangulate(bool OverTriangulate, const TShapeTriangleEvent& Callback) {
  // The transformation is read once, before any callback, and always from the over-triangulated
  // state, whichever flag selects the triangles. Only the positions are transformed; normals reach
  // the callback as LocalTriangulate gave them.
  const TMatrix4 transform = State(true)->ModelTransform.Transform;
  LocalTriangulate(OverTriangulate,
                   TShapeTriangleEvent::Make([&](TShapeGeometry* shape, const TTriangle3& position,
                                                 const TTriangle3& normal, const TTriangle4& texCoord,
                                                 const TFaceIndex& face) {
                     TTriangle3 world;
                     for (int k = 0; k < 3; ++k) world.Data[k] = transform.MultPoint(position.Data[k]);
                     Callback(shape, world, normal, texCoord, face);
                   }));
}

// ---------------------------------------------------------------------------------------------
// TNodeShapeGeometry

TNodeShapeGeometry::TNodeShapeGeometry(TAbstractGeometryNode* AGeometry, TX3DGraphTraverseState* AState)
    : FGeometry(AGeometry), FState(AState) {}

TNodeShapeGeometry::~TNodeShapeGeometry() = default;

// Returns the slot that really holds the proxy for the flag, making it on first use. If the proxy
// ignores the flag and Proxy(false) ran first, Proxy(true) marks its slot as sharing and returns
// the other one, then and on later calls. A slot never shares with one that is itself sharing, so
// a single step always reaches the owner.
TNodeShapeGeometry::TProxyPair& TNodeShapeGeometry::Proxy(bool OverTriangulate) {
  TProxyPair& pair = FProxies[OverTriangulate ? 1 : 0];
  TProxyPair& other = FProxies[OverTriangulate ? 0 : 1];
  if (pair.Made) return pair.SharesOther ? other : pair;
  // Set even if the node turns out to have no proxy, so that a null result is remembered and not
  // asked for again.
  pair.Made = true;
  if (!FGeometry->ProxyDependsOnOverTriangulate() && other.Made && !other.SharesOther) {
    // One proxy serves both flags: the other slot keeps it, this one refers to it.
    pair.SharesOther = true;
    return other;
  }
  pair.Geometry = FGeometry->Proxy(*FState, OverTriangulate, pair.State);
  return pair;
}

TAbstractGeometryNode* TNodeShapeGeometry::Geometry(bool OverTriangulate) {
  TProxyPair& pair = Proxy(OverTriangulate);
  // The returned node stays owned by this object, or by whoever lent the original.
  return pair.Geometry ? pair.Geometry.get() : FGeometry;
}

TX3DGraphTraverseState* TNodeShapeGeometry::State(bool OverTriangulate) {
  TProxyPair& pair = Proxy(OverTriangulate);
  // The proxy's state is used only along with a proxy; a proxy that came without a state is read
  // with the original one. Take Geometry and State for the same flag, or they may not match.
  return pair.Geometry && pair.State ? pair.State.get() : FState;
}

// Holds a single list, so asking for another kind or flag frees the list returned before; callers
// must not keep the pointer across such a request. The crease angle is compared exactly, and only
// for crease normals.
TVector3List* TNodeShapeGeometry::Normals(TNormalsKind Kind, bool OverTriangulate, bool FromCcw,
                                          float CreaseAngle) {
  if (FNormals && FNormalsKind == Kind && FNormalsOverTriangulate == OverTriangulate &&
      FNormalsFromCcw == FromCcw && (Kind != TNormalsKind::nkCreaseAngle || FNormalsCreaseAngle == CreaseAngle))
    return FNormals.get();
  FNormals.reset();
  // Clears the key before computing, so the cache never describes a list that is gone.
  FNormalsKind = TNormalsKind::nkNone;
  ++FNormalsComputed;
  // The cast relies on both enums listing smooth, flat and crease angle in the same order. nkNone
  // has no counterpart and must not be passed as Kind.
  FNormals = ComputeGeometryNormals(static_cast<TGeometryNormalsKind>(Kind), *Geometry(OverTriangulate),
                                    *State(OverTriangulate), FromCcw, CreaseAngle);
  // A null result leaves the cache empty, so a node without coordinates is tried again, and
  // counted again, on each request.
  if (FNormals) {
    FNormalsKind = Kind;
    FNormalsOverTriangulate = OverTriangulate;
    FNormalsFromCcw = FromCcw;
    FNormalsCreaseAngle = CreaseAngle;
  }
  return FNormals.get();
}

TVector3List* TNodeShapeGeometry::NormalsSmooth(bool OverTriangulate, bool FromCcw) {
  // The angle 0 is only a filler, as the cache check ignores it for this kind.
  return Normals(TNormalsKind::nkSmooth, OverTriangulate, FromCcw, 0);
}

TVector3List* TNodeShapeGeometry::NormalsFlat(bool OverTriangulate, bool FromCcw) {
  return Normals(TNormalsKind::nkFlat, OverTriangulate, FromCcw, 0);
}

TVector3List* TNodeShapeGeometry::NormalsCreaseAngle(bool OverTriangulate, bool FromCcw, float CreaseAngle) {
  return Normals(TNormalsKind::nkCreaseAngle, OverTriangulate, FromCcw, CreaseAngle);
}

TBox3D TNodeShapeGeometry::LocalBoundingBox() {
  // The original node gives the answer and gets the proxy as help; without a proxy, both the proxy
  // and its state are passed as null.
  TAbstractGeometryNode* proxy = Proxy(false).Geometry ? Geometry(false) : nullptr;
  return FGeometry->LocalBoundingBox(*FState, proxy, proxy ? State(false) : nullptr);
}

std::string TNodeShapeGeometry::DescriptiveName() {
  std::string name = FGeometry->NiceName();
  // A shape named Wall over a node described as Box gives "Wall:Box"; with no current shape, or an
  // unnamed one, the description stands alone.
  if (FState->CurrentShape && !FState->CurrentShape->Name().empty())
    name = FState->CurrentShape->Name() + ":" + name;
  return name;
}

int32_t TNodeShapeGeometry::TrianglesCount(bool OverTriangulate) {
  TAbstractGeometryNode* proxy = Proxy(OverTriangulate).Geometry ? Geometry(OverTriangulate) : nullptr;
  const uint32_t count =
      FGeometry->TrianglesCount(*FState, OverTriangulate, proxy, proxy ? State(OverTriangulate) : nullptr);
  // Capped before the conversion to a signed number: 3000000000 becomes 2147483647 where a plain
  // cast would turn negative.
  return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
}

void TNodeShapeGeometry::LocalTriangulate(bool OverTriangulate, const TShapeTriangleEvent& Callback) {
  // The arrays are built anew on each call and freed on return, so repeated triangulation repeats
  // that work. The callback receives this object as its shape.
  std::unique_ptr<TGeometryArrays> arrays = ShapeGeometryArrays(*this, OverTriangulate, 1, true);
  ArraysTriangulate(*arrays, this, Callback);
}

}  // namespace ostrel
