// The Rendering component's behaviour: how the triangle, line and point sets answer the
// geometry questions, their index events, the tangent vectors and the clip planes.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace x3dnodes {

TMFVec3f* CoordinatePoints(const TSFNode* coord) {
  auto* coordinate = dynamic_cast<TCoordinateNode*>(coord->Value());
  return coordinate ? coordinate->FdPoint : nullptr;
}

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
  if (void* result = attrib->Enumerate(func)) return result;
  for (const TSFNode* field : fields)
    if (void* result = field->Enumerate(func)) return result;
  return nullptr;
}

// The answer of a node split by counts.
bool RangesCounts(const TMFInt32* field, const char* plural, const char* singular, int32_t minimum,
                  const TLongIntList*& counts, std::string& countsName, std::string& countName, int32_t& minCount) {
  counts = &field->Items();
  countsName = plural;
  countName = singular;
  minCount = minimum;
  return true;
}

// The receiver of an index event that assigns its value to `field` and reports the change.
void AssignIndex(TMFInt32* field, const TX3DField& value) {
  field->AssignValue(value);
  field->Changed();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Composed geometry

void* TAbstractComposedGeometryNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return EnumerateGeometryChildren(func, FdAttrib, {FdColor, FdCoord, FdFogCoord, FdNormal, FdTangent, FdTexCoord});
}

bool TTriangleFanSetNode::InternalCoordRangesCounts(const TLongIntList*& counts, std::string& countsName,
                                                    std::string& countName, int32_t& minCount) const {
  return RangesCounts(FdFanCount, "fans", "Fan count", 3, counts, countsName, countName, minCount);
}

bool TTriangleStripSetNode::InternalCoordRangesCounts(const TLongIntList*& counts, std::string& countsName,
                                                      std::string& countName, int32_t& minCount) const {
  return RangesCounts(FdStripCount, "strips", "Strip count", 3, counts, countsName, countName, minCount);
}

// ---------------------------------------------------------------------------------------------
// IndexedLineSet

void TIndexedLineSetNode::AfterCreate() {
  TInherited::AfterCreate();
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
  return RangesCounts(FdVertexCount, "lines", "Vertex count", 2, counts, countsName, countName, minCount);
}

void* TLineSetNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return EnumerateGeometryChildren(func, FdAttrib, {FdColor, FdCoord, FdFogCoord});
}

void* TPointSetNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return EnumerateGeometryChildren(func, FdAttrib, {FdColor, FdCoord, FdFogCoord});
}

// ---------------------------------------------------------------------------------------------
// Tangent, ClipPlane

void TTangentNode::SetVector4(const TVector4List& list) {
  TVector3List& vectors = FdVector->Items();
  vectors.SetCount(list.Count());
  for (int64_t i = 0; i < list.Count(); ++i) {
    const TVector4& v = list[i];
    vectors[i] = TVector3(v.Data[0] * v.Data[3], v.Data[1] * v.Data[3], v.Data[2] * v.Data[3]);
  }
}

void TClipPlaneNode::GroupBeforeTraverse(TX3DGraphTraverseState* state, bool& wasPointingDeviceSensor) {
  TInherited::GroupBeforeTraverse(state, wasPointingDeviceSensor);
  TClipPlane* plane = state->NewClipPlane();
  plane->Node = this;
  plane->PlaneTransform = state->ModelTransform.Transform;
}

}  // namespace ostrel
