// The geometry node base: the uniform geometry questions and the splitting of coordinates into
// ranges.
#include <vector>

#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Default for nodes that have no list of counts: every output is reset and false is returned.
// InternalMakeCoordRanges asks this only when CoordIndex() is null, and throws if the answer is
// still false, so a coordinate-based node without an index has to override it before its
// coordinates can be split.
bool TAbstractGeometryNode::InternalCoordRangesCounts(const TLongIntList*& counts, std::string& countsName,
                                                      std::string& countName, int32_t& minCount) const {
  counts = nullptr;
  countsName.clear();
  countName.clear();
  minCount = 0;
  return false;
}

// The result and the pointer answer two different questions. False means the node is not
// coordinate-based. True with null points means it is, but has no coordinates now, which callers
// treat as empty geometry and not as an error.
bool TAbstractGeometryNode::FindCoordPoints(const TX3DGraphTraverseState& state, TMFVec3f*& points) const {
  (void)state;
  points = nullptr;
  return false;
}

bool TAbstractGeometryNode::InternalTexCoord(const TX3DGraphTraverseState& state, TX3DNode*& texCoord) const {
  (void)state;
  texCoord = nullptr;
  const TSFNode* field = TexCoordNodeField();
  // False means the node has no texture coordinate field at all. A field whose current child is
  // not allowed still gives true, with texCoord left null.
  if (!field) return false;
  if (field->CurrentChildAllowed()) texCoord = field->Value();
  return true;
}

// Null stands for "no proxy", and then the caller's proxyState stays untouched. The box and count
// methods below can only fall back on a proxy that is passed to them.
NodeOwner<TAbstractGeometryNode> TAbstractGeometryNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                              std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)overTriangulate;
  (void)proxyState;
  return nullptr;
}

bool TAbstractGeometryNode::Lit(const TX3DGraphTraverseState& state) const {
  (void)state;
  return true;
}

// Throws for a node that is not coordinate-based, but can still return null when such a node has
// no coordinates, so callers must test the result.
TMFVec3f* TAbstractGeometryNode::RequireCoordPoints(const TX3DGraphTraverseState& state) const {
  TMFVec3f* points;
  if (!FindCoordPoints(state, points))
    throw ENotCoordinateBasedNode(Format("Node %s is not a coordinate-based node", X3DType()));
  return points;
}

void TAbstractGeometryNode::InternalMakeCoordRanges(const TX3DGraphTraverseState& state,
                                                    const TCoordRangeHandler& rangeCallback) const {
  const TMFVec3f* coords = RequireCoordPoints(state);
  if (!coords) return;
  // With an index, the ranges are positions in coordIndex, not coordinate numbers, and each
  // negative item ends a range. For 0 1 2 -1 3 4 5 the callback gets (0, 0, 3) and (1, 4, 7), the
  // end being exclusive. A trailing -1 adds no range, while two separators in a row give an empty
  // one with begin equal to end.
  if (const TMFLong* coordIndex = CoordIndex()) {
    const TLongIntList& indexes = coordIndex->Items();
    const int64_t count = indexes.Count();
    int64_t begin = 0;
    int32_t rangeNumber = 0;
    while (begin < count) {
      int64_t end = begin;
      while (end < count && indexes[end] >= 0) ++end;
      rangeCallback(rangeNumber, begin, end);
      begin = end + 1;
      ++rangeNumber;
    }
    return;
  }
  // Without an index, the ranges are positions in the coordinate list itself, laid end to end by
  // the counts. With counts 4 2 3, a minimum of 3 and 9 coordinates, the callback gets (0, 0, 4)
  // and (2, 6, 9). The short range is skipped, yet its 2 coordinates are still consumed and its
  // number is not reused.
  const TLongIntList* counts;
  std::string countsName, countName;
  int32_t minCount;
  if (!InternalCoordRangesCounts(counts, countsName, countName, minCount))
    throw EInternalError(Format("%s.InternalMakeCoordRanges: either CoordIndex or InternalCoordRangesCounts must "
                                "be defined to split coordinates",
                                ClassName()));
  const int64_t coordCount = coords->Items().Count();
  int64_t begin = 0;
  for (int64_t j = 0; j < counts->Count(); ++j) {
    const int32_t rangeCount = (*counts)[j];
    // A negative count moves back: it is below every minimum, so it is skipped, but the
    // position never goes before the start.
    const int64_t end = begin + rangeCount;
    // Running out of coordinates ends the whole split, since later ranges would start even further
    // on. Ranges already passed to the callback stand.
    if (end > coordCount) {
      LogWarningFmt("VRML/X3D", "Too much %s (not enough coordinates) in %s", {countsName, X3DType()});
      return;
    }
    if (rangeCount < minCount) {
      LogWarningFmt("VRML/X3D", "%s is less than %d in %s", {countName, minCount, X3DType()});
    } else {
      rangeCallback(static_cast<int32_t>(j), begin, end);
    }
    begin = std::max<int64_t>(end, 0);
  }
}

// An empty shape box counts as not declared: the result is false and the callers go on to compute
// a box, overwriting the one written here.
bool TAbstractGeometryNode::DeclaredShapeBox(const TX3DGraphTraverseState& state, TBox3D& box) {
  if (!state.CurrentShape) return false;
  box = state.CurrentShape->GetBBox();
  return !box.IsEmpty();
}

// The sources are tried in a fixed order: the shape's own box, the coordinates, the proxy, and
// last the local box moved by the transform. The shape's box is in local space, so it is
// transformed here, while coordinates are transformed point by point inside CalculateBoundingBox.
TBox3D TAbstractGeometryNode::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode* proxyGeometry,
                                          const TX3DGraphTraverseState* proxyState) {
  const TMatrix4& transform = state.ModelTransform.Transform;
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box.Transform(transform);
  TMFVec3f* points;
  if (FindCoordPoints(state, points))
    return points ? CalculateBoundingBox(points->Items(), transform) : TBox3D::Empty();
  if (proxyGeometry) return proxyGeometry->BoundingBox(proxyState ? *proxyState : state, nullptr, nullptr);
  // BoundingBox and LocalBoundingBox fall back on each other, so a subclass needs to override only
  // one of them. The flag is set while LocalBoundingBox is calling here; reaching this line then
  // means that neither was overridden, and the throw stops an endless recursion.
  if (FInsideLocalBoxFallback)
    throw EInternalError(Format("%s: TAbstractGeometryNode bounding box not overridden, and node not "
                                "coordinate-based and without a Proxy",
                                ClassName()));
  return LocalBoundingBox(state, nullptr, proxyState).Transform(transform);
}

TBox3D TAbstractGeometryNode::LocalBoundingBox(const TX3DGraphTraverseState& state,
                                               TAbstractGeometryNode* proxyGeometry,
                                               const TX3DGraphTraverseState* proxyState) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  TMFVec3f* points;
  if (FindCoordPoints(state, points)) return points ? CalculateBoundingBox(points->Items()) : TBox3D::Empty();
  if (proxyGeometry) return proxyGeometry->LocalBoundingBox(proxyState ? *proxyState : state, nullptr, nullptr);
  // Under an identity transform the box in outer space equals the local one, so BoundingBox can
  // answer for a copy of the state. The caller's state is const and keeps its own transform.
  std::unique_ptr<TX3DGraphTraverseState> identity = TX3DGraphTraverseState::CreateCopy(state);
  identity->ModelTransform.Init();
  FInsideLocalBoxFallback = true;
  try {
    box = BoundingBox(*identity, nullptr, proxyState);
  } catch (...) {
    // The flag must be cleared on failure too, otherwise a later BoundingBox call on this node
    // would throw instead of trying its local fallback.
    FInsideLocalBoxFallback = false;
    throw;
  }
  FInsideLocalBoxFallback = false;
  return box;
}

uint32_t TAbstractGeometryNode::VerticesCount(const TX3DGraphTraverseState& state, bool overTriangulate,
                                              TAbstractGeometryNode* proxyGeometry,
                                              const TX3DGraphTraverseState* proxyState) {
  TMFVec3f* points;
  // The count is of the stored points, whether or not an index refers to them, and it is limited
  // to what 32 bits hold.
  if (FindCoordPoints(state, points)) return points ? x3dnodes::SaturatedCount(points->Items().Count()) : 0;
  if (proxyGeometry)
    return proxyGeometry->VerticesCount(proxyState ? *proxyState : state, overTriangulate, nullptr, nullptr);
  throw EInternalError(Format("%s: TAbstractGeometryNode.VerticesCount not overridden, and node not "
                              "coordinate-based and without a Proxy",
                              ClassName()));
}

uint32_t TAbstractGeometryNode::TrianglesCount(const TX3DGraphTraverseState& state, bool overTriangulate,
                                               TAbstractGeometryNode* proxyGeometry,
                                               const TX3DGraphTraverseState* proxyState) {
  // Coordinates are no help here, unlike in VerticesCount: the number of points does not tell how
  // they are joined. Without a proxy, a node has to override this.
  if (proxyGeometry)
    return proxyGeometry->TrianglesCount(proxyState ? *proxyState : state, overTriangulate, nullptr, nullptr);
  throw EInternalError(
      Format("%s: TAbstractGeometryNode.TrianglesCount not overridden, and node without a Proxy", ClassName()));
}

// By default no polygon is reported: the handler is simply never called, and no error is raised.
void TAbstractGeometryNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                  const TIndexedPolygonHandler& polygonHandler) {
  (void)state;
  (void)polygonHandler;
}

namespace x3dnodes {

uint64_t FaceRunsTriangles(const TLongIntList& indexes) {
  // A run of n positions gives n - 2 triangles: one for each of its positions from the third
  // on, that is each position that ends three non-negative values in a row (their bitwise or
  // is non-negative). Counted without branches, so the loop vectorizes.
  const int32_t* items = indexes.L();
  const int64_t count = indexes.Count();
  uint64_t triangles = 0;
  // For 0 1 2 3 -1 4 5 6 the sum grows at positions 2, 3 and 7, giving 3, which is (4 - 2) + (3 -
  // 2). A run shorter than three adds nothing, and fewer than three items never enter the loop.
  for (int64_t i = 2; i < count; ++i) triangles += (items[i] | items[i - 1] | items[i - 2]) >= 0;
  return triangles;
}

uint32_t FaceRunsCount(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state,
                       const TLongIntList& indexes) {
  // Indexes without coordinates to point at count as no triangles. A node that is not
  // coordinate-based makes RequireCoordPoints throw.
  return node.RequireCoordPoints(state) ? SaturatedCount(FaceRunsTriangles(indexes)) : 0;
}

// Needs groupSize from 1 to 4: the buffer holds four positions, and a step of zero would never end
// the loop. An incomplete last group is dropped, so a count of 7 in threes gives 0 1 2 and 3 4 5.
// The span refers to a buffer reused for each group, so a handler has to copy what it wants to
// keep.
void PolygonsOfGroups(int64_t count, int groupSize, const TAbstractGeometryNode::TIndexedPolygonHandler& polygonHandler) {
  uint32_t group[4];
  for (int64_t p = 0; p + groupSize <= count; p += groupSize) {
    for (int i = 0; i < groupSize; ++i) group[i] = static_cast<uint32_t>(p + i);
    polygonHandler(std::span<const uint32_t>(group, static_cast<size_t>(groupSize)));
  }
}

}  // namespace x3dnodes

// ---------------------------------------------------------------------------------------------
// Coordinate polygons

void TTriangleFanSetPolygonizer::Range(int32_t rangeNumber, int64_t beginIndex, int64_t endIndex) {
  (void)rangeNumber;
  // Every triangle shares the first position of the range: positions 5 to 8 (endIndex 9) give 5 6
  // 7 and 5 7 8. A range of fewer than three positions gives none.
  for (int64_t i = beginIndex; i <= endIndex - 3; ++i) {
    const uint32_t triangle[3] = {static_cast<uint32_t>(beginIndex), static_cast<uint32_t>(i + 1),
                                  static_cast<uint32_t>(i + 2)};
    FPolygonHandler(triangle);
  }
}

void TTriangleStripSetPolygonizer::Range(int32_t rangeNumber, int64_t beginIndex, int64_t endIndex) {
  (void)rangeNumber;
  bool odd = false;
  for (int64_t i = beginIndex; i <= endIndex - 3; ++i) {
    const uint32_t a = static_cast<uint32_t>(i), b = static_cast<uint32_t>(i + 1);
    // Each second triangle swaps its first two corners, because consecutive strip triangles would
    // otherwise alternate in winding. Range 0 to 5 gives 0 1 2, then 2 1 3, then 2 3 4. The
    // alternation starts afresh in each range.
    const uint32_t triangle[3] = {odd ? b : a, odd ? a : b, static_cast<uint32_t>(i + 2)};
    FPolygonHandler(triangle);
    odd = !odd;
  }
}

void TIndexedFaceSetPolygonizer::Range(int32_t rangeNumber, int64_t beginIndex, int64_t endIndex) {
  (void)rangeNumber;
  // The whole range becomes one polygon, with no triangulation and no minimum size, so a handler
  // can also receive one or two positions, or none.
  std::vector<uint32_t> polygon(static_cast<size_t>(std::max<int64_t>(endIndex - beginIndex, 0)));
  for (size_t i = 0; i < polygon.size(); ++i) polygon[i] = static_cast<uint32_t>(beginIndex + static_cast<int64_t>(i));
  FPolygonHandler(polygon);
}

TAbstractSingleTextureCoordinateNode* TAbstractGeometryNode::FindTexCoordForMapping(std::string_view mapping,
                                                                                   int32_t& texCoordIndex,
                                                                                   bool makeWarning) {
  texCoordIndex = -1;
  const TSFNode* field = TexCoordNodeField();
  if (!field) return nullptr;
  TX3DNode* node = field->Value();
  const char* warning = nullptr;
  if (auto* multi = dynamic_cast<TMultiTextureCoordinateNode*>(node)) {
    const TX3DNodeList& items = multi->FdTexCoord->ItemsList();
    for (int64_t i = 0; i < items.Count(); ++i) {
      auto* single = dynamic_cast<TAbstractSingleTextureCoordinateNode*>(items[i]);
      // An empty mapping accepts the first single coordinate node. The reported index is the place
      // in the whole list, counting items of other kinds that were passed over.
      if (single && (mapping.empty() || single->FdMapping->Value() == mapping)) {
        texCoordIndex = static_cast<int32_t>(i);
        return single;
      }
    }
    warning = "Texture mapping \"%s\" not found within MultiTextureCoordinate list";
  } else if (auto* single = dynamic_cast<TAbstractSingleTextureCoordinateNode*>(node)) {
    if (mapping.empty() || single->FdMapping->Value() == mapping) {
      texCoordIndex = 0;
      return single;
    }
    warning = "Texture mapping \"%s\" not matching the only texture coordinate node possible";
  }
  // The warning appears once per node, however often the lookup fails. An empty mapping never
  // warns, nor does a field holding no node or one of another kind.
  if (warning && makeWarning && !mapping.empty() && !FMappingWarningDone) {
    FMappingWarningDone = true;
    LogWarningFmt(warning, {mapping});
  }
  return nullptr;
}

bool TAbstractGeometryNode::IsSolid() const {
  const TSFBool* field = SolidField();
  return field ? field->Value() : FDefaultSolid;
}

void TAbstractGeometryNode::SetSolid(bool value) {
  // A node with a solid field keeps the value there and leaves FDefaultSolid alone; IsSolid makes
  // the same choice when reading.
  if (TSFBool* field = SolidField()) field->Send(value);
  else FDefaultSolid = value;
}

bool TAbstractGeometryNode::IsConvex() const {
  const TSFBool* field = ConvexField();
  return field ? field->Value() : FDefaultConvex;
}

namespace {

// The node of class T held by `field`; null for no field, no node or another kind of node.
template <class T>
T* HeldNode(const TSFNode* field) {
  return field ? dynamic_cast<T*>(field->Value()) : nullptr;
}

}  // namespace

TAbstractColorNode* TAbstractGeometryNode::GetColorNode() const {
  return HeldNode<TAbstractColorNode>(ColorNodeField());
}

TMFColor* TAbstractGeometryNode::GetColorList() const {
  // This and GetColorRGBAList read the same field, and the class of the held node decides which of
  // them finds a list. The list still belongs to that node.
  auto* color = HeldNode<TColorNode>(ColorNodeField());
  return color ? color->FdColor : nullptr;
}

TMFColorRGBA* TAbstractGeometryNode::GetColorRGBAList() const {
  auto* color = HeldNode<TColorRGBANode>(ColorNodeField());
  return color ? color->FdColor : nullptr;
}

TVector3List* TAbstractGeometryNode::GetNormalList() const {
  auto* normal = HeldNode<TNormalNode>(NormalNodeField());
  return normal ? &normal->FdVector->Items() : nullptr;
}

TVector3List* TAbstractGeometryNode::GetTangentList() const {
  auto* tangent = HeldNode<TTangentNode>(TangentNodeField());
  return tangent ? &tangent->FdVector->Items() : nullptr;
}

void TAbstractGeometryNode::TexCoordAxes(const TVector3& boxSize, int& axisS, int& axisT) {
  // The axes are chosen on the first call and kept, so boxSize is ignored afterwards. A size of
  // (2, 5, 3) gives S = 1 and T = 2. When the two remaining sizes are equal, T takes the lower
  // axis.
  if (!FTexCoordAxesComputed) {
    FTexCoordAxisS = LargestComponent(boxSize);
    int lower, higher;
    OtherTwoAxes(FTexCoordAxisS, lower, higher);
    FTexCoordAxisT = boxSize.Data[higher] > boxSize.Data[lower] ? higher : lower;
    FTexCoordAxesComputed = true;
  }
  axisS = FTexCoordAxisS;
  axisT = FTexCoordAxisT;
}

}  // namespace ostrel
