// The Rendering component's behaviour: how the triangle, line and point sets answer the
// geometry questions, their index events, the tangent vectors and the clip planes.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace x3dnodes {

// The result is null both without a coordinate node and with a coordinate node of another class,
// so a caller has to test it. It points at the node's own field, not at a copy, and is valid only
// as long as that node lives.
TMFVec3f* CoordinatePoints(const TSFNode* coord) {
  auto* coordinate = dynamic_cast<TCoordinateNode*>(coord->Value());
  return coordinate ? coordinate->FdPoint : nullptr;
}

// Null means there is no fog coordinate node of this class, while a node with no depths gives a
// pointer to an empty list. The list belongs to the node.
const TSingleList* FogCoordinateDepths(const TSFNode* fogCoord) {
  auto* fog = dynamic_cast<TFogCoordinateNode*>(fogCoord->Value());
  return fog ? &fog->FdDepth->Items() : nullptr;
}

}  // namespace x3dnodes

namespace {

// Each item of `attrib`, then the value of each SFNode field in order; the first non-null
// result of `func` ends the walk.
void* EnumerateGeometryChildren(const TEnumerateChildrenFunction& func, const TMFNode* attrib,
                                std::initializer_list<const TSFNode*> fields) {
  // A non-null result is passed straight up: each DirectEnumerateActive below returns it in turn,
  // which is how a search stops at its first hit.
  if (void* result = attrib->Enumerate(func)) return result;
  for (const TSFNode* field : fields)
    if (void* result = field->Enumerate(func)) return result;
  return nullptr;
}

// The answer of a node split by counts.
bool RangesCounts(const TMFInt32* field, const char* plural, const char* singular, int32_t minimum,
                  const TLongIntList*& counts, std::string& countsName, std::string& countName, int32_t& minCount) {
  // `counts` receives the address of the field's live list, so nothing is copied: later edits of
  // the field show through it, and it must not outlive the node.
  counts = &field->Items();
  countsName = plural;
  countName = singular;
  minCount = minimum;
  return true;
}

// The receiver of an index event that assigns its value to `field` and reports the change.
void AssignIndex(TMFInt32* field, const TX3DField& value) {
  // The value is assigned before Changed, so whatever reacts to the change already finds the new
  // indexes in the field.
  field->AssignValue(value);
  field->Changed();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Composed geometry

void* TAbstractComposedGeometryNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  // A new node field of composed geometry must be added to this list as well, otherwise this walk
  // passes over its child. The order here is the order in which `func` sees the children.
  return EnumerateGeometryChildren(func, FdAttrib, {FdColor, FdCoord, FdFogCoord, FdNormal, FdTangent, FdTexCoord});
}

// The minimum reported is 0, so short fans are not ruled out here; CountsTriangles adds nothing
// for a count of 2 or less.
bool TTriangleFanSetNode::InternalCoordRangesCounts(const TLongIntList*& counts, std::string& countsName,
                                                    std::string& countName, int32_t& minCount) const {
  return RangesCounts(FdFanCount, "fans", "Fan count", 0, counts, countsName, countName, minCount);
}

bool TTriangleStripSetNode::InternalCoordRangesCounts(const TLongIntList*& counts, std::string& countsName,
                                                      std::string& countName, int32_t& minCount) const {
  return RangesCounts(FdStripCount, "strips", "Strip count", 0, counts, countsName, countName, minCount);
}

// ---------------------------------------------------------------------------------------------
// IndexedLineSet

void TIndexedLineSetNode::AfterCreate() {
  TInherited::AfterCreate();
  // The two set_ events have no effect on the fields by themselves in this class: these receivers
  // carry the value over to colorIndex and coordIndex.
  EventSet_colorIndex->AddNotification(MakeMethod(this, &TIndexedLineSetNode::SetColorIndexReceive));
  EventSet_coordIndex->AddNotification(MakeMethod(this, &TIndexedLineSetNode::SetCoordIndexReceive));
}

void TIndexedLineSetNode::SetColorIndexReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  AssignIndex(FdColorIndex, value);
}

void TIndexedLineSetNode::SetCoordIndexReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  AssignIndex(FdCoordIndex, value);
}

// ---------------------------------------------------------------------------------------------
// LineSet, PointSet

bool TLineSetNode::InternalCoordRangesCounts(const TLongIntList*& counts, std::string& countsName,
                                             std::string& countName, int32_t& minCount) const {
  // A line needs two vertices to have a segment, hence the minimum of 2, where fans and strips
  // report 0.
  return RangesCounts(FdVertexCount, "lines", "Vertex count", 2, counts, countsName, countName, minCount);
}

void* TLineSetNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  // Shorter than the list for composed geometry: lines offer no normals, tangents or texture
  // coordinates to this walk. Points use the same three fields.
  return EnumerateGeometryChildren(func, FdAttrib, {FdColor, FdCoord, FdFogCoord});
}

void* TPointSetNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return EnumerateGeometryChildren(func, FdAttrib, {FdColor, FdCoord, FdFogCoord});
}

// ---------------------------------------------------------------------------------------------
// Triangle and quad counts, polygons

namespace {

// The number of coordinate points of `node` (0 without a coordinate node).
int64_t CoordCount(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state) {
  // Null points become 0 here, so callers can divide the result without a test of their own.
  const TMFVec3f* points = node.RequireCoordPoints(state);
  return points ? points->Items().Count() : 0;
}

// The triangles of fans or strips of the given vertex counts: each count n gives n - 2 when
// above 2 (a smaller count, which the ranges skip, gives none); 0 without a coordinate node.
uint32_t CountsTriangles(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state,
                         const TLongIntList& counts) {
  if (!node.RequireCoordPoints(state)) return 0;
  // The sum is kept in 64 bits because several large 32-bit counts could wrap a narrower one;
  // SaturatedCount then narrows it to the return type. Counts of 3, 5 and 2 give 1 + 3 + 0 = 4
  // triangles. The test for more than 2 comes before the unsigned subtraction, which would wrap to
  // a huge number for a smaller count.
  uint64_t triangles = 0;
  for (int64_t i = 0; i < counts.Count(); ++i)
    if (counts[i] > 2) triangles += static_cast<uint64_t>(counts[i]) - 2;
  return x3dnodes::SaturatedCount(triangles);
}

// The groups of `groupSize` positions below `count`, when the node has coordinates.
void GroupPolygons(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state, int64_t count,
                   int groupSize, const TAbstractGeometryNode::TIndexedPolygonHandler& polygonHandler) {
  if (node.RequireCoordPoints(state)) x3dnodes::PolygonsOfGroups(count, groupSize, polygonHandler);
}

}  // namespace

// Fans and strips share FaceRunsCount, since a run of n vertices gives n - 2 triangles in either
// layout; only the polygons differ. The answer depends on `state` and the node's own index: the
// unnamed parameters have no effect.
uint32_t TIndexedTriangleFanSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool,
                                                    TAbstractGeometryNode*, const TX3DGraphTraverseState*) {
  return x3dnodes::FaceRunsCount(*this, state, FdIndex->Items());
}

void TIndexedTriangleFanSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                       const TIndexedPolygonHandler& polygonHandler) {
  // The polygonizer type is the one difference between fans and strips here. It decides which
  // vertices of a run form each triangle, and the non-indexed fan set below uses the same one.
  x3dnodes::PolygonsOfRanges<TTriangleFanSetPolygonizer>(*this, state, polygonHandler);
}

uint32_t TIndexedTriangleStripSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool,
                                                      TAbstractGeometryNode*, const TX3DGraphTraverseState*) {
  return x3dnodes::FaceRunsCount(*this, state, FdIndex->Items());
}

void TIndexedTriangleStripSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                         const TIndexedPolygonHandler& polygonHandler) {
  x3dnodes::PolygonsOfRanges<TTriangleStripSetPolygonizer>(*this, state, polygonHandler);
}

uint32_t TTriangleFanSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                             const TX3DGraphTraverseState*) {
  // Without an index, the run lengths come from fanCount alone. The counts are not compared with
  // the number of points here, so this is the total the field asks for.
  return CountsTriangles(*this, state, FdFanCount->Items());
}

void TTriangleFanSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                const TIndexedPolygonHandler& polygonHandler) {
  x3dnodes::PolygonsOfRanges<TTriangleFanSetPolygonizer>(*this, state, polygonHandler);
}

uint32_t TTriangleStripSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                               const TX3DGraphTraverseState*) {
  return CountsTriangles(*this, state, FdStripCount->Items());
}

void TTriangleStripSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                  const TIndexedPolygonHandler& polygonHandler) {
  x3dnodes::PolygonsOfRanges<TTriangleStripSetPolygonizer>(*this, state, polygonHandler);
}

uint32_t TIndexedTriangleSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool,
                                                 TAbstractGeometryNode*, const TX3DGraphTraverseState*) {
  // Coordinates are required first: indexes with nothing to refer to count as no triangles. The
  // division drops an incomplete last group, so 10 indexes give 3 triangles.
  return RequireCoordPoints(state) ? x3dnodes::SaturatedCount(FdIndex->Items().Count() / 3) : 0;
}

void TIndexedTriangleSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                    const TIndexedPolygonHandler& polygonHandler) {
  // The positions handed out run over the items of the index field, not over the coordinate
  // points.
  GroupPolygons(*this, state, FdIndex->Items().Count(), 3, polygonHandler);
}

uint32_t TTriangleSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                          const TX3DGraphTraverseState*) {
  // No null test is needed, because CoordCount is already 0 without coordinates. Each three
  // consecutive points are one triangle, so 7 points give 2.
  return x3dnodes::SaturatedCount(CoordCount(*this, state) / 3);
}

void TTriangleSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                             const TIndexedPolygonHandler& polygonHandler) {
  GroupPolygons(*this, state, CoordCount(*this, state), 3, polygonHandler);
}

uint32_t TIndexedQuadSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                             const TX3DGraphTraverseState*) {
  // The division must come before the doubling, so that only whole quads count: 10 indexes are 2
  // quads and 4 triangles, while doubling first would give 20 / 4 = 5.
  return RequireCoordPoints(state) ? x3dnodes::SaturatedCount(static_cast<uint64_t>(FdIndex->Items().Count() / 4) * 2)
                                   : 0;
}

void TIndexedQuadSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                const TIndexedPolygonHandler& polygonHandler) {
  // Each quad goes out as one group of four, although TrianglesCount counts it as two triangles.
  // The number of polygons therefore differs from the triangle count.
  GroupPolygons(*this, state, FdIndex->Items().Count(), 4, polygonHandler);
}

uint32_t TQuadSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                      const TX3DGraphTraverseState*) {
  // Whole quads first, as in the indexed version: 11 points hold 2 quads, which gives 4 triangles.
  return x3dnodes::SaturatedCount(static_cast<uint64_t>(CoordCount(*this, state) / 4) * 2);
}

void TQuadSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                         const TIndexedPolygonHandler& polygonHandler) {
  GroupPolygons(*this, state, CoordCount(*this, state), 4, polygonHandler);
}

// ---------------------------------------------------------------------------------------------
// Tangent, ClipPlane

void TTangentNode::SetVector4(const TVector4List& list) {
  TVector3List& vectors = FdVector->Items();
  // Resizing first makes the two lists match item for item; an empty `list` leaves the node
  // without vectors.
  vectors.SetCount(list.Count());
  for (int64_t i = 0; i < list.Count(); ++i) {
    const TVector4& v = list[i];
    // The fourth component scales the other three and is then dropped, so a sign stored there ends
    // up in the direction: (1, 0, 0, -1) becomes (-1, 0, 0).
    vectors[i] = TVector3(v.Data[0] * v.Data[3], v.Data[1] * v.Data[3], v.Data[2] * v.Data[3]);
  }
}

void TClipPlaneNode::GroupBeforeTraverse(TX3DGraphTraverseState* state, bool& wasPointingDeviceSensor) {
  TInherited::GroupBeforeTraverse(state, wasPointingDeviceSensor);
  // The plane is registered in the state during traversal, so it takes the transformation in force
  // at this point of the graph. It holds a plain pointer back to this node, which must outlive the
  // use of the plane.
  TClipPlane* plane = state->NewClipPlane();
  plane->Node = this;
  plane->PlaneTransform = state->ModelTransform.Transform;
}

}  // namespace ostrel
