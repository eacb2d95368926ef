// The Geometry3D component's behaviour: Box, Cone, Cylinder, Sphere, ElevationGrid, Extrusion
// and IndexedFaceSet answer the geometry questions; the triangulation settings and the
// limits on subdivisions that content may ask for.
#include <algorithm>
#include <cmath>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesExtrusion.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Triangulation settings

int32_t DefaultSliceCount = 30;
// These defaults are plain variables that can be changed at run time. The functions below read
// them at each call and raise a value under the minimum, so a changed default affects later calls
// only.
int32_t DefaultStackCount = 20;
int32_t DefaultDivisionCount = 2;

// The numbers repeat the initializers above, and the two places must be kept equal for a reset to
// restore the starting state.
void ResetTriangulationDefaults() {
  DefaultSliceCount = 30;
  DefaultStackCount = 20;
  DefaultDivisionCount = 2;
}

namespace {

// The vertices one primitive's proxy may have.
int64_t PrimitiveVertexLimit() {
  // The tighter of the two budgets wins, and a negative budget counts as 0, so the divisions and
  // square roots below do not meet negative numbers.
  return std::max<int64_t>(0, std::min(ContentLimits().VertexBudget, ContentLimits().PrimitiveVertexBudget));
}

// The largest d with 6 (d + 2)^2 <= `vertices` (the vertices of a box of d divisions).
int64_t BoxDivisionsWithin(int64_t vertices) {
  // The square root is only an estimate, since double rounding may miss by one; the two loops then
  // settle on the largest side with 6 side^2 <= vertices, in integers. For 600 vertices, 600 / 6 =
  // 100 gives side 10.
  int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(vertices / 6)));
  while (side > 0 && 6 * side * side > vertices) --side;
  while (6 * (side + 1) * (side + 1) <= vertices) ++side;
  // A side has d + 2 vertices for d divisions, so side 10 means 8 divisions. A tiny budget gives a
  // negative result, down to -2 for 0 vertices; the caller raises it.
  return side - 2;
}

// `value` when at most `limit`; else `limit`, after the warning (once, while `warningDone`
// is false) that `node`'s `what` is too large.
int32_t ClampSubdivision(const TX3DNode& node, const char* what, int32_t value, int32_t limit, bool& warningDone) {
  // Only the upper limit is applied here; callers have already replaced values that are too small.
  // `warningDone` belongs to the caller, so its lifetime decides how often the warning can appear.
  if (value <= limit) return value;
  if (!warningDone) {
    warningDone = true;
    LogWarningFmt("VRML/X3D", "%s: %s %d is too large, using %d", {node.NiceName(), what, value, limit});
  }
  return limit;
}

}  // namespace

// Two limits apply: a tenth of the general subdivision limit, as divisions multiply in two
// directions on each face, and what the vertex budget allows. With 1000 subdivisions and 600
// vertices they are 100 and 8, so the result is 8. It is never below 1, even when the budget is
// smaller.
int32_t BoxDivisionsLimit() {
  const int64_t limit = std::min<int64_t>(ContentLimits().PrimitiveSubdivisions / 10,
                                          BoxDivisionsWithin(PrimitiveVertexLimit()));
  return static_cast<int32_t>(std::max<int64_t>(1, limit));
}

namespace x3dnodes {

// A count below MinSliceCount means "use the default", and the second maximum covers a default
// that was itself set below the minimum. The limit is raised to the minimum as well, so the result
// is never under MinSliceCount, whatever the content limits say.
int32_t EffectiveSlices(const TX3DNode& node, int32_t slices, bool& warningDone) {
  const int32_t value = slices >= MinSliceCount ? slices : DefaultSliceCount;
  const int32_t limit = std::max(MinSliceCount, ContentLimits().PrimitiveSubdivisions);
  return ClampSubdivision(node, "slices", std::max(value, MinSliceCount), limit, warningDone);
}

// `slices` must be the effective count, not the raw field value, because the row budget depends on
// it and a value of -1 would divide by zero.
int32_t EffectiveStacks(const TX3DNode& node, int32_t stacks, int32_t slices, bool& warningDone) {
  const int32_t value = std::max(stacks >= MinStackCount ? stacks : DefaultStackCount, MinStackCount);
  // A grid of stacks + 1 rows with slices + 1 vertices each has to fit in the limit. For 1000
  // vertices and 30 slices, 1000 / 31 = 32 rows, so at most 31 stacks, which use 992 vertices. The
  // result can be -1 on a small budget; the maximum below repairs that.
  const int64_t budgetRows = PrimitiveVertexLimit() / (static_cast<int64_t>(slices) + 1) - 1;
  const int64_t limit =
      std::max<int64_t>(MinStackCount, std::min<int64_t>(ContentLimits().PrimitiveSubdivisions, budgetRows));
  return ClampSubdivision(node, "stacks", value, static_cast<int32_t>(limit), warningDone);
}

// There is no slice count to read from the node, so -1 is passed to select DefaultSliceCount,
// still held within the limits. The flag is local: it is not remembered from one call to the next.
int32_t VRML1Slices(const TX3DNode& node) {
  bool warningDone = false;
  return EffectiveSlices(node, -1, warningDone);
}

int32_t VRML1Stacks(const TX3DNode& node) {
  bool warningDone = false;
  // The slices are worked out first because the stacks share the vertex budget with them.
  return EffectiveStacks(node, -1, VRML1Slices(node), warningDone);
}

// The clamp is silent, unlike the one of the Box node. std::clamp requires its lower bound not to
// exceed the upper one, and BoxDivisionsLimit can be as low as 1, so MinDivisionCount must stay at
// 1 or below.
int32_t VRML1Divisions() { return std::clamp(DefaultDivisionCount, MinDivisionCount, BoxDivisionsLimit()); }

// Connects a set_ event to its field: a received value is assigned first and then announced with
// Changed, so that whoever reacts sees the new value. The handler keeps the bare `field` pointer,
// so the field must live as long as the event can deliver.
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
  // The qualified name calls the base version directly. An ordinary virtual call would come back
  // to the node's own override, which calls this function, and never end. A non-null result stops
  // the enumeration and is handed up.
  if (void* result = node.TAbstractGeometryNode::DirectEnumerateActive(func)) return result;
  return node.FdTexCoord->Enumerate(func);
}

// Whether `list` is not empty and its first and last items are exactly equal.
template <class TList>
bool FirstEqualsLast(const TList& list) {
  const int64_t count = list.Count();
  using TItem = std::decay_t<decltype(list[0])>;
  // The comparison has no tolerance: ends that differ in the last bit count as open. A list of one
  // point counts as closed, since the point is compared with itself.
  return count > 0 && TItem::PerfectlyEquals(list[0], list[count - 1]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Boxes and triangle counts of the primitives

namespace {

// The box from -size / 2 to size / 2.
TBox3D CenteredBox(const TVector3& size) {
  const TVector3 half(size.Data[0] / 2, size.Data[1] / 2, size.Data[2] / 2);
  return TBox3D(TVector3(-half.Data[0], -half.Data[1], -half.Data[2]), half);
}

// A cylinder's box: the whole height with the side or both caps, flat at the cap alone.
TBox3D CylinderBox(float radius, float height, bool side, bool top, bool bottom) {
  const float h = height / 2;
  // Two caps without a side still span the whole height, since one lies at each end. With height
  // 2, the top alone gives a box flat at y = 1 and the bottom alone one flat at y = -1; no part at
  // all gives the empty box.
  if (side || (top && bottom)) return TBox3D(TVector3(-radius, -h, -radius), TVector3(radius, h, radius));
  if (top) return TBox3D(TVector3(-radius, h, -radius), TVector3(radius, h, radius));
  if (bottom) return TBox3D(TVector3(-radius, -h, -radius), TVector3(radius, -h, radius));
  return TBox3D::Empty();
}

// A cone's points (the apex with the side, the four corners around the bottom with the side
// or the bottom), transformed by `transform`, and their box; empty when both are off.
TBox3D ConeBox(float bottomRadius, float height, bool side, bool bottom, const TMatrix4& transform) {
  // The empty answer comes first, because the four base corners are added unconditionally below.
  // The side needs them as much as the bottom does, as it reaches down to the base rim.
  if (!side && !bottom) return TBox3D::Empty();
  const float h = height / 2, r = bottomRadius;
  TVector3List points;
  if (side) points.Add(TVector3(0, h, 0));
  points.Add(TVector3(-r, -h, -r));
  points.Add(TVector3(-r, -h, r));
  points.Add(TVector3(r, -h, -r));
  points.Add(TVector3(r, -h, r));
  // The points are transformed before the box is taken. Boxing first and transforming the eight
  // box corners would add the unused corners beside the apex and give a larger box under a
  // rotation.
  return CalculateBoundingBox(points, transform);
}

// Triangles of a cone with `slices` and `stacks`.
uint32_t ConeTriangles(int64_t slices, int64_t stacks, bool side, bool bottom, bool overTriangulate) {
  uint64_t triangles = 0;
  // Each slice has one triangle in the stack at the apex and two in every other stack. With 30
  // slices and 20 stacks the side has 30 * 39 = 1170 triangles; without over-triangulation it has
  // one per slice, 30.
  if (side) triangles += overTriangulate ? slices * (2 * stacks - 1) : slices;
  if (bottom) triangles += slices;
  return x3dnodes::SaturatedCount(triangles);
}

// Triangles of a cylinder. One of radius exactly 0 has the proxy of a cone: no top, the side
// closed at a point.
uint32_t CylinderTriangles(float radius, int64_t slices, int64_t stacks, bool side, bool top, bool bottom,
                           bool overTriangulate) {
  if (radius == 0) return ConeTriangles(slices, stacks, side, bottom, overTriangulate);
  uint64_t triangles = 0;
  // No stack of a cylinder narrows to a point, so every slice has two triangles in each one: 30
  // slices and 20 stacks give 1200, against 60 when the side is a single stack.
  if (side) triangles += overTriangulate ? 2 * slices * stacks : 2 * slices;
  if (top) triangles += slices;
  if (bottom) triangles += slices;
  return x3dnodes::SaturatedCount(triangles);
}

// Triangles of a sphere (whether over-triangulating or not).
uint32_t SphereTriangles(int64_t slices, int64_t stacks) {
  // The first and last stacks touch the poles and have one triangle per slice, the others two: 30
  // slices and 20 stacks give 30 * 38 = 1140. The maximum keeps the value from going negative
  // before the unsigned conversion when there are no stacks.
  return x3dnodes::SaturatedCount(static_cast<uint64_t>(slices * std::max<int64_t>(2 * stacks - 2, 0)));
}

// Triangles of a box with `divisions`.
uint32_t BoxTriangles(int64_t divisions, bool overTriangulate) {
  // Each of the 6 faces is a grid of (divisions + 1)^2 quads of two triangles, so 2 divisions give
  // 12 * 9 = 108. Without over-triangulation a face is one quad, 12 triangles in all.
  return overTriangulate ? x3dnodes::SaturatedCount(static_cast<uint64_t>(12 * (divisions + 1) * (divisions + 1)))
                         : 12;
}

}  // namespace

TBox3D TBoxNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                  const TX3DGraphTraverseState*) {
  TBox3D box;
  // The pattern of the boxes in this section: when DeclaredShapeBox returns true, the box it put
  // into `box` is the answer, and otherwise the box is computed from the fields. The proxy
  // parameters are ignored, so the answer needs no proxy.
  return DeclaredShapeBox(state, box) ? box : CenteredBox(FdSize->Value());
}

uint32_t TBoxNode::TrianglesCount(const TX3DGraphTraverseState& state, bool overTriangulate, TAbstractGeometryNode*,
                                  const TX3DGraphTraverseState*) {
  // With wireframe shading the answer is 0, before any division count is worked out, so the
  // too-large warning is not raised here either.
  return x3dnodes::WireframeShading(state) ? 0 : BoxTriangles(CalculateDivisions(), overTriangulate);
}

TBox3D TCubeNode_1::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                     const TX3DGraphTraverseState*) {
  TBox3D box;
  return DeclaredShapeBox(state, box)
             ? box
             : CenteredBox(TVector3(FdWidth->Value(), FdHeight->Value(), FdDepth->Value()));
}

uint32_t TCubeNode_1::TrianglesCount(const TX3DGraphTraverseState&, bool overTriangulate, TAbstractGeometryNode*,
                                     const TX3DGraphTraverseState*) {
  // This node goes by the global division default, so its count changes with the triangulation
  // settings rather than with a field of its own.
  return BoxTriangles(x3dnodes::VRML1Divisions(), overTriangulate);
}

TBox3D TSphereNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                     const TX3DGraphTraverseState*) {
  TBox3D box;
  const float r = FdRadius->Value();
  return DeclaredShapeBox(state, box) ? box : CenteredBox(TVector3(2 * r, 2 * r, 2 * r));
}

uint32_t TSphereNode::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                     const TX3DGraphTraverseState*) {
  return x3dnodes::WireframeShading(state) ? 0 : SphereTriangles(CalculateSlices(), CalculateStacks());
}

TBox3D TSphereNode_1::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                       const TX3DGraphTraverseState*) {
  TBox3D box;
  const float r = FdRadius->Value();
  return DeclaredShapeBox(state, box) ? box : CenteredBox(TVector3(2 * r, 2 * r, 2 * r));
}

uint32_t TSphereNode_1::TrianglesCount(const TX3DGraphTraverseState&, bool, TAbstractGeometryNode*,
                                       const TX3DGraphTraverseState*) {
  return SphereTriangles(x3dnodes::VRML1Slices(*this), x3dnodes::VRML1Stacks(*this));
}

TBox3D TCylinderNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                       const TX3DGraphTraverseState*) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  // The radius is used as it stands for both x and z, so the box encloses the full circle and does
  // not depend on the slice count.
  return CylinderBox(FdRadius->Value(), FdHeight->Value(), FdSide->Value(), FdTop->Value(), FdBottom->Value());
}

uint32_t TCylinderNode::TrianglesCount(const TX3DGraphTraverseState&, bool overTriangulate, TAbstractGeometryNode*,
                                       const TX3DGraphTraverseState*) {
  return CylinderTriangles(FdRadius->Value(), CalculateSlices(), CalculateStacks(), FdSide->Value(), FdTop->Value(),
                           FdBottom->Value(), overTriangulate);
}

// VRML 1.0 Cylinder parts: "SIDES", "TOP", "BOTTOM".
TBox3D TCylinderNode_1::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                         const TX3DGraphTraverseState*) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  // The flag order 0, 1, 2 is sides, top, bottom and must match the parameter order of
  // CylinderBox; the triangle count below uses the same order.
  return CylinderBox(FdRadius->Value(), FdHeight->Value(), FdParts->Flags(0), FdParts->Flags(1), FdParts->Flags(2));
}

uint32_t TCylinderNode_1::TrianglesCount(const TX3DGraphTraverseState&, bool overTriangulate,
                                         TAbstractGeometryNode*, const TX3DGraphTraverseState*) {
  return CylinderTriangles(FdRadius->Value(), x3dnodes::VRML1Slices(*this), x3dnodes::VRML1Stacks(*this),
                           FdParts->Flags(0), FdParts->Flags(1), FdParts->Flags(2), overTriangulate);
}

TBox3D TConeNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                   const TX3DGraphTraverseState*) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  return ConeBox(FdBottomRadius->Value(), FdHeight->Value(), FdSide->Value(), FdBottom->Value(), TMatrix4::Identity());
}

// Overridden so that the cone's own points are transformed, which gives a tighter box than
// transforming the local one. A declared box has no such points, so it is transformed as a box.
TBox3D TConeNode::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                              const TX3DGraphTraverseState*) {
  TBox3D box;
  const TMatrix4& transform = state.ModelTransform.Transform;
  if (DeclaredShapeBox(state, box)) return box.Transform(transform);
  return ConeBox(FdBottomRadius->Value(), FdHeight->Value(), FdSide->Value(), FdBottom->Value(), transform);
}

uint32_t TConeNode::TrianglesCount(const TX3DGraphTraverseState&, bool overTriangulate, TAbstractGeometryNode*,
                                   const TX3DGraphTraverseState*) {
  return ConeTriangles(CalculateSlices(), CalculateStacks(), FdSide->Value(), FdBottom->Value(), overTriangulate);
}

// VRML 1.0 Cone parts: "SIDES", "BOTTOM".
TBox3D TConeNode_1::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                     const TX3DGraphTraverseState*) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  // Here flag 1 is the bottom, while for the VRML 1.0 Cylinder flag 1 is the top; the two sets of
  // indexes are not interchangeable.
  return ConeBox(FdBottomRadius->Value(), FdHeight->Value(), FdParts->Flags(0), FdParts->Flags(1),
                 TMatrix4::Identity());
}

TBox3D TConeNode_1::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                const TX3DGraphTraverseState*) {
  TBox3D box;
  const TMatrix4& transform = state.ModelTransform.Transform;
  if (DeclaredShapeBox(state, box)) return box.Transform(transform);
  return ConeBox(FdBottomRadius->Value(), FdHeight->Value(), FdParts->Flags(0), FdParts->Flags(1), transform);
}

uint32_t TConeNode_1::TrianglesCount(const TX3DGraphTraverseState&, bool overTriangulate, TAbstractGeometryNode*,
                                     const TX3DGraphTraverseState*) {
  return ConeTriangles(x3dnodes::VRML1Slices(*this), x3dnodes::VRML1Stacks(*this), FdParts->Flags(0), FdParts->Flags(1),
                       overTriangulate);
}

// ---------------------------------------------------------------------------------------------
// Box, Cone, Cylinder

int32_t TBoxNode::CalculateDivisions() const {
  const int32_t divisions = FdDivisions->Value();
  // A field value below the minimum selects the default, raised to the minimum if needed. Only
  // then is the upper limit applied, so a too-large default is cut and reported in the same way as
  // a too-large field.
  const int32_t value = divisions >= MinDivisionCount ? divisions : std::max(DefaultDivisionCount, MinDivisionCount);
  // The flag is a member, so a node warns once although this const method runs at every triangle
  // count.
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
  // The dimensions are widened to 64 bits before they are multiplied, since the product of two
  // 32-bit values may not fit in 32 bits.
  const int64_t xDimension = FdXDimension->Value();
  const int64_t zDimension = FdZDimension->Value();
  // At least 2 points are needed each way to make a quad. The condition is negated as a whole so
  // that a NaN spacing, for which every comparison is false, is rejected too.
  if (!(xDimension > 1 && zDimension > 1 && FdXSpacing->Value() > 0 && FdZSpacing->Value() > 0)) return false;
  const int64_t points = xDimension * zDimension;
  // The budget is tested before the height count, so an oversized grid is refused and reported
  // whether or not its heights are present.
  if (points > ContentLimits().VertexBudget) {
    if (!FBudgetWarningDone) {
      FBudgetWarningDone = true;
      LogWarningFmt("VRML/X3D", "%s: %d x %d points are more than the vertex budget %d, the grid is ignored",
                    {NiceName(), xDimension, zDimension, ContentLimits().VertexBudget});
    }
    return false;
  }
  // Surplus heights are accepted and ignored; missing ones make the whole grid invalid. The
  // methods below rely on this check before they read the heights or subtract 1 from a dimension.
  return FdHeight->Items().Count() >= points;
}

TBox3D TElevationGridNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                            const TX3DGraphTraverseState*) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  if (!HasValidData()) return TBox3D::Empty();
  const int64_t xDimension = FdXDimension->Value(), zDimension = FdZDimension->Value();
  const float* heights = FdHeight->Items().L();
  // Only the heights the grid uses are searched, not surplus ones. The range has at least 4 items
  // after HasValidData, so both iterators can be dereferenced.
  const auto [low, high] = std::minmax_element(heights, heights + xDimension * zDimension);
  // The grid starts at the origin instead of being centered on it, and n points span n - 1
  // intervals: 3 x 4 points with spacing 1 reach x = 2 and z = 3.
  return TBox3D(TVector3(0, *low, 0), TVector3(static_cast<float>(xDimension - 1) * FdXSpacing->Value(), *high,
                                               static_cast<float>(zDimension - 1) * FdZSpacing->Value()));
}

uint32_t TElevationGridNode::VerticesCount(const TX3DGraphTraverseState&, bool, TAbstractGeometryNode*,
                                           const TX3DGraphTraverseState*) {
  if (!HasValidData()) return 0;
  return x3dnodes::SaturatedCount(static_cast<uint64_t>(FdXDimension->Value()) *
                                  static_cast<uint64_t>(FdZDimension->Value()));
}

uint32_t TElevationGridNode::TrianglesCount(const TX3DGraphTraverseState&, bool, TAbstractGeometryNode*,
                                            const TX3DGraphTraverseState*) {
  if (!HasValidData()) return 0;
  // Each cell between four neighboring points makes two triangles: 3 x 4 points have 2 * 3 = 6
  // cells and 12 triangles. HasValidData ensures that both dimensions are above 1, so the unsigned
  // conversions do not wrap.
  return x3dnodes::SaturatedCount(2 * static_cast<uint64_t>(FdXDimension->Value() - 1) *
                                  static_cast<uint64_t>(FdZDimension->Value() - 1));
}

void TElevationGridNode::AfterCreate() {
  TInherited::AfterCreate();
  // The height event has its own handler, which passes the value to the field's Send, where the
  // other set_ events here use AssignOnReceive.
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

namespace {

// The box of every vertex of `extrusion`, each transformed by `transform`.
TBox3D ExtrusionBox(TExtrusionNode& extrusion, const TMatrix4& transform) {
  // Starts from the empty box, which is also the result when the calculator reports -1 as the last
  // spine index, for then the loop does not run.
  TBox3D box = TBox3D::Empty();
  TVRMLExtrusion calculator;
  calculator.Bind(&extrusion);
  const int64_t crossSectionCount = extrusion.FdCrossSection->Items().Count();
  // Both vectors are carried from one spine point to the next and may start unset, because the
  // call for index 0 does not read them. The loop must therefore start at 0 and skip no index.
  TVector3 lastY, lastZ;
  for (int32_t i = 0; i <= calculator.LastSpineIndex(); ++i) {
    // The placement on the spine is applied first and `transform` after it. Multiplying the two
    // once per spine point leaves one matrix product for each vertex.
    const TMatrix4 vertexTransform = transform * calculator.SpinePointTransform(i, lastY, lastZ);
    for (int64_t j = 0; j < crossSectionCount; ++j)
      box.IncludePoint(vertexTransform.MultPoint(extrusion.CrossSection3D(j)));
  }
  return box;
}

}  // namespace

TBox3D TExtrusionNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                        const TX3DGraphTraverseState*) {
  TBox3D box;
  return DeclaredShapeBox(state, box) ? box : ExtrusionBox(*this, TMatrix4::Identity());
}

// Every vertex is transformed before it is boxed, so a rotated extrusion gets a tight box, at the
// price of walking all vertices again for each call.
TBox3D TExtrusionNode::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                   const TX3DGraphTraverseState*) {
  TBox3D box;
  const TMatrix4& transform = state.ModelTransform.Transform;
  return DeclaredShapeBox(state, box) ? box.Transform(transform) : ExtrusionBox(*this, transform);
}

uint32_t TExtrusionNode::TrianglesCount(const TX3DGraphTraverseState&, bool, TAbstractGeometryNode*,
                                        const TX3DGraphTraverseState*) {
  TVRMLExtrusion calculator;
  // A calculator is bound anew at each call, so the count follows the current field values; Bind
  // may also repeat its warnings about the scale and orientation lists.
  calculator.Bind(this);
  const int64_t n = FdCrossSection->Items().Count();
  const int64_t last = calculator.LastSpineIndex();
  // Without a usable spine the proxy has no faces, and no caps either.
  if (last < 0) return 0;
  uint64_t triangles = 0;
  // Each of the `last` spine segments joins n - 1 cross-section edges with quads of two triangles.
  // A spine of 5 points and a closed square of 5 points give 2 * 4 * 4 = 32.
  if (last >= 1 && n >= 2) triangles += 2 * static_cast<uint64_t>(last) * static_cast<uint64_t>(n - 1);
  if (n >= 2) {
    // A polygon of k distinct points makes k - 2 triangles, and a repeated closing point is not
    // counted: the closed square gives 5 - 2 - 1 = 2 per cap, so 36 in all with both caps. Two
    // equal points would give -1, hence the maximum. Caps are counted even for a spine of a single
    // point.
    const uint64_t cap = static_cast<uint64_t>(std::max<int64_t>(0, n - 2 - calculator.CrossSectionDuplicates()));
    if (FdBeginCap->Value()) triangles += cap;
    if (FdEndCap->Value()) triangles += cap;
  }
  return x3dnodes::SaturatedCount(triangles);
}

void* TExtrusionNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  return EnumerateWithTexCoord(*this, func);
}

void TExtrusionNode::AfterCreate() {
  TInherited::AfterCreate();
  // Each event must be paired with the field of the same name, as the helper connects whatever two
  // it is given.
  x3dnodes::AssignOnReceive(EventSet_crossSection, FdCrossSection);
  x3dnodes::AssignOnReceive(EventSet_orientation, FdOrientation);
  x3dnodes::AssignOnReceive(EventSet_scale, FdScale);
  x3dnodes::AssignOnReceive(EventSet_spine, FdSpine);
}

// ---------------------------------------------------------------------------------------------
// IndexedFaceSet

uint32_t TIndexedFaceSetNode::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                             const TX3DGraphTraverseState*) {
  return x3dnodes::FaceRunsCount(*this, state, FdCoordIndex->Items());
}

void TIndexedFaceSetNode::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                const TIndexedPolygonHandler& polygonHandler) {
  x3dnodes::PolygonsOfRanges<TIndexedFaceSetPolygonizer>(*this, state, polygonHandler);
}

void TIndexedFaceSetNode::AfterCreate() {
  TInherited::AfterCreate();
  // The four index lists share one setting: in these lists a negative index ends a face, so it is
  // a natural place for a line break.
  for (TMFInt32* field : {FdColorIndex, FdCoordIndex, FdNormalIndex, FdTexCoordIndex})
    field->SetBreakLineAfterNegative(true);
  x3dnodes::AssignOnReceive(EventSet_colorIndex, FdColorIndex);
  x3dnodes::AssignOnReceive(EventSet_coordIndex, FdCoordIndex);
  x3dnodes::AssignOnReceive(EventSet_normalIndex, FdNormalIndex);
  x3dnodes::AssignOnReceive(EventSet_texCoordIndex, FdTexCoordIndex);
}

// ---------------------------------------------------------------------------------------------
// VRML 1.0 indexed sets

bool TAbstractIndexedNode_1::FindCoordPoints(const TX3DGraphTraverseState& state, TMFVec3f*& points) const {
  // In VRML 1.0 the coordinates come from the traversal state, not from a field of this node. The
  // method returns true even without a Coordinate3 node; a null `points` then tells the caller
  // that there are no coordinates.
  auto* coordinate = dynamic_cast<TCoordinate3Node_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3));
  points = coordinate ? coordinate->FdPoint : nullptr;
  return true;
}

bool TAbstractIndexedNode_1::InternalTexCoord(const TX3DGraphTraverseState& state, TX3DNode*& texCoord) const {
  texCoord = state.VRML1Nodes().Node(TVRML1StateNode::vsTextureCoordinate2);
  return true;
}

// Uses the part of the state's coordinates chosen by the start index and the number of points, a
// negative number meaning all that follow. With 10 points, start 4 and number -1 select points 4
// to 9, and start 8 with number 5 is cut to points 8 and 9.
bool TPointSetNode_1::FindCoordPoints(const TX3DGraphTraverseState& state, TMFVec3f*& points) const {
  auto* coordinate = dynamic_cast<TCoordinate3Node_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsCoordinate3));
  points = nullptr;
  if (!coordinate) return true;
  const TVector3List& all = coordinate->FdPoint->Items();
  const int64_t n = all.Count();
  int64_t s = FdStartIndex->Value(), c = FdNumPoints->Value();
  if (s >= n) {
    // A start at or past the end selects nothing. Both values become 0 so that the range test and
    // the copying loop below see a valid empty range.
    s = 0;
    c = 0;
  } else if (s < 0) {
    if (c >= 0) c += s;
    s = 0;
  }
  if (c < 0 || s + c > n) c = n - s;
  // When the whole list is selected the Coordinate3 node's own field is returned, which avoids a
  // copy.
  if (s == 0 && c == n) {
    points = coordinate->FdPoint;
    return true;
  }
  // The field for a partial selection is created on first need and then reused. It belongs to this
  // node and is refilled at each such call, so a pointer from an earlier call shows the newest
  // selection. The const_cast is needed because the field takes a non-const parent while this
  // method is const.
  if (!FSelectedPoints) FSelectedPoints = TMFVec3f::Create(const_cast<TPointSetNode_1*>(this), false, "");
  TVector3List& selected = FSelectedPoints->Items();
  selected.Clear();
  for (int64_t i = s; i < s + c; ++i) selected.Add(all[i]);
  points = FSelectedPoints.get();
  return true;
}

bool TIndexedLineSetNode_1::Lit(const TX3DGraphTraverseState& state) const {
  auto* normal = dynamic_cast<TNormalNode*>(state.VRML1Nodes().Node(TVRML1StateNode::vsNormal));
  // Without normals in the state the lines are unlit, whatever the binding says.
  if (!normal || normal->FdVector->Count() == 0) return false;
  auto* binding = dynamic_cast<TNormalBindingNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsNormalBinding));
  // A missing NormalBinding node counts as value 0, the DEFAULT binding, and so goes through the
  // index test below. There an empty index list, or one starting with a negative index, means
  // unlit.
  const int32_t value = binding ? binding->FdValue->Value() : 0;
  // DEFAULT, PER_PART_INDEXED, PER_FACE_INDEXED, PER_VERTEX_INDEXED: the indexes decide too.
  if (value == 0 || value == 3 || value == 5 || value == 7)
    return FdNormalIndex->Count() > 0 && FdNormalIndex->Items()[0] >= 0;
  // The remaining bindings do not use normal indexes, so the presence of normals is enough.
  return true;
}

namespace {

// The runs of `coordIndex` between negative values, as InternalMakeCoordRanges splits them,
// handed to `polygonizer`; nothing without coordinates.
void PolygonsOfIndexRuns(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state,
                         const TMFLong& coordIndex, TCoordRangePolygonizer& polygonizer) {
  if (!node.RequireCoordPoints(state)) return;
  const TLongIntList& indexes = coordIndex.Items();
  const int64_t count = indexes.Count();
  int32_t rangeNumber = 0;
  // The ranges are half-open and exclude the negative separator: the indexes 0 1 2 -1 3 4 5 -1
  // give range 0 as (0, 3) and range 1 as (4, 7). The final separator starts no further range.
  for (int64_t begin = 0; begin < count; ++rangeNumber) {
    int64_t end = begin;
    while (end < count && indexes[end] >= 0) ++end;
    // An empty run, as between two adjacent separators, is still reported with begin equal to end
    // and takes a number, which keeps the numbering in step with InternalMakeCoordRanges.
    polygonizer.Range(rangeNumber, begin, end);
    // Steps over the separator. When the last run has no separator, end equals count, and the step
    // to count + 1 ends the loop just the same.
    begin = end + 1;
  }
}

}  // namespace

uint32_t TIndexedFaceSetNode_1::TrianglesCount(const TX3DGraphTraverseState& state, bool, TAbstractGeometryNode*,
                                               const TX3DGraphTraverseState*) {
  return x3dnodes::FaceRunsCount(*this, state, FdCoordIndex->Items());
}

void TIndexedFaceSetNode_1::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                  const TIndexedPolygonHandler& polygonHandler) {
  // The polygonizer wraps the caller's handler and is used only within this call; it decides how a
  // run becomes polygons, while PolygonsOfIndexRuns only finds the runs.
  TIndexedFaceSetPolygonizer polygonizer(polygonHandler);
  PolygonsOfIndexRuns(*this, state, *FdCoordIndex, polygonizer);
}

uint32_t TIndexedTriangleMeshNode_1::TrianglesCount(const TX3DGraphTraverseState& state, bool,
                                                    TAbstractGeometryNode*, const TX3DGraphTraverseState*) {
  // The counting function of the face sets serves here too, because a run of 5 vertices makes 3
  // triangles both as a polygon and as a strip.
  return x3dnodes::FaceRunsCount(*this, state, FdCoordIndex->Items());
}

void TIndexedTriangleMeshNode_1::InternalCoordPolygons(const TX3DGraphTraverseState& state,
                                                       const TIndexedPolygonHandler& polygonHandler) {
  // Differs from the face set only in the polygonizer: each run is read as a triangle strip, in
  // which every index after the first two adds a triangle.
  TTriangleStripSetPolygonizer polygonizer(polygonHandler);
  PolygonsOfIndexRuns(*this, state, *FdCoordIndex, polygonizer);
}

}  // namespace ostrel
