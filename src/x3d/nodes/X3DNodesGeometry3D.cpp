// The Geometry3D component's behaviour: Box, Cone, Cylinder, Sphere, ElevationGrid, Extrusion
// and IndexedFaceSet answer the geometry questions; the triangulation settings and the
// limits on subdivisions that content may ask for.
#include <algorithm>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Triangulation settings

int32_t DefaultSliceCount = 30;
int32_t DefaultStackCount = 20;
int32_t DefaultDivisionCount = 2;

void ResetTriangulationDefaults() {
  DefaultSliceCount = 30;
  DefaultStackCount = 20;
  DefaultDivisionCount = 2;
}

int32_t BoxDivisionsLimit() { return std::max(1, ContentLimits().PrimitiveSubdivisions / 10); }

namespace {

// `value` when at most `limit`; else `limit`, after the warning (once, while `warningDone`
// is false) that `node`'s `what` is too large.
int32_t ClampSubdivision(const TX3DNode& node, const char* what, int32_t value, int32_t limit, bool& warningDone) {
  if (value <= limit) return value;
  if (!warningDone) {
    warningDone = true;
    LogWarningFmt("VRML/X3D", "%s: %s %d is too large, using %d", {node.NiceName(), what, value, limit});
  }
  return limit;
}

}  // namespace

namespace x3dnodes {

int32_t EffectiveSlices(const TX3DNode& node, int32_t slices, bool& warningDone) {
  const int32_t value = slices >= MinSliceCount ? slices : DefaultSliceCount;
  const int32_t limit = std::max(MinSliceCount, ContentLimits().PrimitiveSubdivisions);
  return ClampSubdivision(node, "slices", std::max(value, MinSliceCount), limit, warningDone);
}

int32_t EffectiveStacks(const TX3DNode& node, int32_t stacks, int32_t slices, bool& warningDone) {
  const int32_t value = std::max(stacks >= MinStackCount ? stacks : DefaultStackCount, MinStackCount);
  const int64_t budgetRows = ContentLimits().VertexBudget / (static_cast<int64_t>(slices) + 1) - 1;
  const int64_t limit =
      std::max<int64_t>(MinStackCount, std::min<int64_t>(ContentLimits().PrimitiveSubdivisions, budgetRows));
  return ClampSubdivision(node, "stacks", value, static_cast<int32_t>(limit), warningDone);
}

void AssignOnReceive(TX3DEvent* event, TX3DField* field) {
  event->AddNotification(TX3DEventReceive::Make([field](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
    field->AssignValue(value);
    field->Changed();
  }));
}

}  // namespace x3dnodes

namespace {

// The inherited enumeration of `node`, then `texCoord`.
template <class TNode>
void* EnumerateWithTexCoord(TNode& node, const TEnumerateChildrenFunction& func) {
  if (void* result = node.TAbstractGeometryNode::DirectEnumerateActive(func)) return result;
  return node.FdTexCoord->Enumerate(func);
}

// Whether `list` is not empty and its first and last items are exactly equal.
template <class TList>
bool FirstEqualsLast(const TList& list) {
  const int64_t count = list.Count();
  using TItem = std::decay_t<decltype(list[0])>;
  return count > 0 && TItem::PerfectlyEquals(list[0], list[count - 1]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Box, Cone, Cylinder

int32_t TBoxNode::CalculateDivisions() const {
  const int32_t divisions = FdDivisions->Value();
  const int32_t value = divisions >= MinDivisionCount ? divisions : std::max(DefaultDivisionCount, MinDivisionCount);
  return ClampSubdivision(*this, "divisions", value, BoxDivisionsLimit(), FDivisionsWarningDone);
}

void* TConeNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  return EnumerateWithTexCoord(*this, func);
}

void* TCylinderNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  return EnumerateWithTexCoord(*this, func);
}

// ---------------------------------------------------------------------------------------------
// ElevationGrid

bool TElevationGridNode::HasValidData() const {
  const int64_t xDimension = FdXDimension->Value();
  const int64_t zDimension = FdZDimension->Value();
  if (!(xDimension > 1 && zDimension > 1 && FdXSpacing->Value() > 0 && FdZSpacing->Value() > 0)) return false;
  const int64_t points = xDimension * zDimension;
  if (FdHeight->Items().Count() < points) return false;
  if (points > ContentLimits().VertexBudget) {
    if (!FBudgetWarningDone) {
      FBudgetWarningDone = true;
      LogWarningFmt("VRML/X3D", "%s: %d x %d points are more than the vertex budget %d, the grid is ignored",
                    {NiceName(), xDimension, zDimension, ContentLimits().VertexBudget});
    }
    return false;
  }
  return true;
}

void TElevationGridNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_height->AddNotification(MakeMethod(this, &TElevationGridNode::SetHeightReceive));
}

void TElevationGridNode::SetHeightReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  FdHeight->Send(value);
}

// ---------------------------------------------------------------------------------------------
// Extrusion

bool TExtrusionNode::SpineClosed() const { return FirstEqualsLast(FdSpine->Items()); }

bool TExtrusionNode::CrossSectionClosed() const { return FirstEqualsLast(FdCrossSection->Items()); }

void* TExtrusionNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  return EnumerateWithTexCoord(*this, func);
}

void TExtrusionNode::AfterCreate() {
  TInherited::AfterCreate();
  x3dnodes::AssignOnReceive(EventSet_crossSection, FdCrossSection);
  x3dnodes::AssignOnReceive(EventSet_orientation, FdOrientation);
  x3dnodes::AssignOnReceive(EventSet_scale, FdScale);
  x3dnodes::AssignOnReceive(EventSet_spine, FdSpine);
}

// ---------------------------------------------------------------------------------------------
// IndexedFaceSet

void TIndexedFaceSetNode::AfterCreate() {
  TInherited::AfterCreate();
  for (TMFInt32* field : {FdColorIndex, FdCoordIndex, FdNormalIndex, FdTexCoordIndex})
    field->SetBreakLineAfterNegative(true);
  x3dnodes::AssignOnReceive(EventSet_colorIndex, FdColorIndex);
  x3dnodes::AssignOnReceive(EventSet_coordIndex, FdCoordIndex);
  x3dnodes::AssignOnReceive(EventSet_normalIndex, FdNormalIndex);
  x3dnodes::AssignOnReceive(EventSet_texCoordIndex, FdTexCoordIndex);
}

}  // namespace ostrel
