// The NURBS component's behaviour: NurbsCurve drawn as a LineSet and the NURBS surfaces as an
// IndexedQuadSet, tessellated by the NURBS calculators; the NURBS interpolators; the nodes that
// are only kept. Also the proxy builders the VRML 97 NURBS nodes share.
#include "x3d/nodes/X3DNodesNURBS.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "transform/OstrelCameras.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Proxy builders

namespace x3dnodes {

// Checks one direction and fills in default knots where needed, writing them into `knot`; callers
// pass a copy to leave the node's field as it was loaded. No control points is an ordinary empty
// shape and fails without a warning, while a bad order or bad knots are logged.
bool NurbsDirectionUsable(int64_t pointCount, int32_t order, TDoubleList& knot) {
  if (pointCount == 0) return false;
  if (order < 2) {
    LogWarning("VRML/X3D", "NURBS order must be >= 2");
    return false;
  }
  // An order of 4 needs at least 4 control points: 3 fail here, 4 pass. This and the test above
  // also ensure that the casts below get positive values.
  if (order > pointCount) {
    LogWarning("VRML/X3D", "NURBS order must be <= number of control points");
    return false;
  }
  NurbsKnotIfNeeded(knot, static_cast<uint32_t>(pointCount), static_cast<uint32_t>(order),
                    TNurbsKnotKind::nkClampedUniform);
  // Checked after the filling step, so knots from the file and generated ones pass the same test
  // before a calculator uses them.
  if (!NurbsKnotsValid(knot)) {
    LogWarning("VRML/X3D", "NURBS knots must be finite and must not decrease");
    return false;
  }
  return true;
}

// Answers false and leaves `point` and `tangent` untouched when the curve cannot be evaluated. The
// fraction is handed on as it comes, without clamping here, and `tangent` may be null for a caller
// that needs just the position.
bool NurbsInterpolatorPoint(const TVector3List& points, int32_t order, TDoubleList& knot, const TDoubleList& weight,
                            float fraction, TVector3& point, TVector3* tangent) {
  if (!NurbsDirectionUsable(points.Count(), order, knot)) return false;
  point = NurbsCurvePoint(points, fraction, static_cast<uint32_t>(order), knot, weight, tangent);
  return true;
}

namespace {

// Keeps the later cast to 32 bits from wrapping: -1 becomes 0 and not 4294967295.
int64_t ClampDimension(int64_t dimension) { return std::clamp<int64_t>(dimension, 0, UINT32_MAX); }

// The flag belongs to the caller and lasts between calls, which is what makes the warning single.
// With a null pointer nothing is remembered, and the message is logged on every call.
void WarnOnce(bool* warningDone, const std::string& message) {
  if (warningDone) {
    if (*warningDone) return;
    *warningDone = true;
  }
  LogWarning("VRML/X3D", message);
}

}  // namespace

int64_t NurbsCurveSamples(const TX3DNode& node, int32_t tessellation, int64_t dimension, bool* warningDone) {
  const int64_t asked = ActualTessellation(tessellation, static_cast<uint32_t>(ClampDimension(dimension)));
  // The lower bound of 2 keeps the clamp's range in order even with a smaller configured limit,
  // since std::clamp is undefined when its low end is above its high end.
  const int64_t limit = std::max<int64_t>(2, ContentLimits().NurbsTessellation);
  // At least 2 samples, the two ends of the curve, so that callers can divide by samples - 1.
  const int64_t samples = std::clamp<int64_t>(asked, 2, limit);
  if (asked > limit)
    WarnOnce(warningDone, Format("%s: NURBS tessellation %d is too large, using %d", node.NiceName(), asked, samples));
  return samples;
}

// Limits the grid in two steps, first each direction by itself and then the number of points in
// the whole grid. Both results are at least 2, which the divisions by the count less one in
// BuildNurbsSurfaceProxy depend on.
void NurbsSurfaceSamples(const TX3DNode& node, int32_t uTessellation, int32_t vTessellation, int64_t uDimension,
                         int64_t vDimension, int64_t& uSamples, int64_t& vSamples, bool* warningDone) {
  const int64_t uAsked = ActualTessellation(uTessellation, static_cast<uint32_t>(ClampDimension(uDimension)));
  const int64_t vAsked = ActualTessellation(vTessellation, static_cast<uint32_t>(ClampDimension(vDimension)));
  const int64_t limit = std::max<int64_t>(2, ContentLimits().NurbsTessellation);
  // The smallest grid is 2 x 2, so a total below 4 could not be met and the loop below would have
  // no valid grid to stop at.
  const int64_t total = std::max<int64_t>(4, ContentLimits().NurbsSamples);
  uSamples = std::clamp<int64_t>(uAsked, 2, limit);
  vSamples = std::clamp<int64_t>(vAsked, 2, limit);
  if (uSamples * vSamples > total) {
    // Scaling both counts by the square root brings their product down to the total and keeps
    // their ratio: 1000 x 1000 with a total of 250000 gives a factor of 0.5 and so 500 x 500.
    const double factor = std::sqrt(double(total) / (double(uSamples) * double(vSamples)));
    uSamples = std::max<int64_t>(2, int64_t(double(uSamples) * factor));
    vSamples = std::max<int64_t>(2, int64_t(double(vSamples) * factor));
    // The rounding may leave one row too many; a count of 2 keeps its place.
    while (uSamples * vSamples > total && (uSamples > 2 || vSamples > 2)) {
      // Takes from the larger count. A direction raised back to 2 can leave much to remove: 2 x
      // 1000 with a total of 500 scales to 1 x 500, becomes 2 x 500, and v is then lowered to 250.
      // The else branch is reached with v above 2, because the loop ends at 2 x 2.
      if (uSamples >= vSamples && uSamples > 2) --uSamples;
      else --vSamples;
    }
  }
  // The comparison is with the asked count raised to 2, so lifting a count of 0 or 1 to the
  // minimum is not reported, just a reduction.
  if (uSamples != std::max<int64_t>(2, uAsked) || vSamples != std::max<int64_t>(2, vAsked))
    WarnOnce(warningDone, Format("%s: NURBS tessellation %d x %d is too large, using %d x %d", node.NiceName(), uAsked,
                                 vAsked, uSamples, vSamples));
}

// Counts from the same sample numbers the proxy is built with, without evaluating a point, so the
// two agree for a surface that can be drawn.
uint32_t NurbsSurfaceTrianglesCount(const TX3DNode& node, int32_t uTessellation, int32_t vTessellation,
                                    int32_t uDimension, int32_t vDimension) {
  if (uDimension <= 0 || vDimension <= 0) return 0;
  int64_t u, v;
  NurbsSurfaceSamples(node, uTessellation, vTessellation, uDimension, vDimension, u, v, nullptr);
  // A grid of 5 x 4 samples has 4 * 3 = 12 quads and so 24 triangles. The product is taken in 64
  // bits and then brought into the 32-bit result by SaturatedCount.
  return SaturatedCount(2 * uint64_t(u - 1) * uint64_t(v - 1));
}

// Samples the curve at evenly spaced knot values and stores the points as a single polyline. For
// an unusable curve it returns early, and the LineSet stays without coordinates.
void BuildNurbsCurveProxy(const TX3DNode& node, TLineSetNode& lineSet, const TVector3List& points,
                          int32_t tessellation, int32_t order, const TDoubleList& knot, const TDoubleList& weight,
                          bool* warningDone) {
  TDoubleList k;
  // Works on a copy, because the check may fill in default knots and the caller's list is the
  // node's own field.
  k.Assign(knot);
  if (!NurbsDirectionUsable(points.Count(), order, k)) return;
  const int64_t samples = NurbsCurveSamples(node, tessellation, points.Count(), warningDone);
  const double first = k[0];
  // The range is split into samples - 1 equal parts: knots from 0 to 1 with 5 samples give a step
  // of 0.25, and the last sample falls on the last knot.
  const double step = (k[k.Count() - 1] - first) / double(samples - 1);
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>(std::string(), lineSet.BaseUrl());
  TVector3List& result = coordinate->FdPoint->Items();
  result.SetCount(samples);
  TNurbsCurveCalculator calculator(points, static_cast<uint32_t>(order), k, weight);
  // Each parameter is computed from the first knot and not by adding the step again and again, so
  // rounding errors do not build up along the curve.
  for (int64_t i = 0; i < samples; ++i) result[i] = calculator.GetPoint(first + double(i) * step);
  lineSet.FdCoord->SetValue(coordinate.get());
  lineSet.FdVertexCount->Items().Assign({static_cast<int32_t>(samples)});
}

// Checks the whole surface and leaves knots ready for evaluation in uKnot and vKnot, which are
// usable just when the answer is true. Points, UKnot and VKnot of the input must not be null;
// Weight and the tessellations are not read here, so the interpolator can leave the latter unset.
bool NurbsSurfaceUsable(const TNurbsSurfaceInput& input, const char* what, TDoubleList& uKnot, TDoubleList& vKnot) {
  const TVector3List& points = *input.Points;
  if (points.Count() == 0) return false;
  // Held in 64 bits so that the product below does not wrap: 65536 * 65536 is 4294967296 here, but
  // 0 in 32 bits.
  const int64_t u = input.UDimension, v = input.VDimension;
  if (u * v != points.Count()) {
    LogWarning("VRML/X3D", Format("Number of coordinates in %s.controlPoint (%d) doesn't match uDimension * "
                                  "vDimension (%d * %d = %d)",
                                  what, points.Count(), u, v, u * v));
    return false;
  }
  // Two negative dimensions get past the product test, as -2 * -3 matches 6 points, so the sign
  // needs its own test.
  if (u < 0 || v < 0) {
    LogWarning("VRML/X3D", Format("%s.u/vDimension must be >= 0", what));
    return false;
  }
  uKnot.Assign(*input.UKnot);
  vKnot.Assign(*input.VKnot);
  // The v direction is not looked at when u fails, so at most one of the two directions is
  // reported.
  return NurbsDirectionUsable(u, input.UOrder, uKnot) && NurbsDirectionUsable(v, input.VOrder, vKnot);
}

namespace {

bool SamePoints(const TVector3& a, const TVector3& b) {
  // The test is written as a negated "<=", so a NaN coordinate counts as different, and a surface
  // with such a point on its edge is not taken as closed.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(a.Data[i] - b.Data[i]) <= 1e-6f)) return false;
  return true;
}

// Whether a direction flagged closed really closes: its first and last control rows (U) or
// columns (V) coincide. Logs the answer.
bool ReallyClosed(const TVector3List& points, int64_t uDimension, int64_t vDimension, bool uDirection) {
  bool closed = true;
  if (uDirection) {
    // Row j begins at j * uDimension: with a uDimension of 4, row 1 is points 4 to 7, and point 4
    // is compared with point 7. These indices are in range because NurbsSurfaceUsable has matched
    // the dimensions with the number of points.
    for (int64_t j = 0; j < vDimension && closed; ++j)
      closed = SamePoints(points[j * uDimension], points[j * uDimension + uDimension - 1]);
  } else {
    // Here the first and last rows are compared point by point: in a net of 4 x 3, point 1 is
    // compared with point 1 + 2 * 4 = 9.
    for (int64_t i = 0; i < uDimension && closed; ++i)
      closed = SamePoints(points[i], points[i + (vDimension - 1) * uDimension]);
  }
  LogLine("NURBS", closed ? "Checking if NURBS surface is really closed: yes"
                          : "Checking if NURBS surface is really closed (because it's VRML 97 NurbsSurface or "
                            "NurbsPatchSurface with .xClosed is TRUE): no, ignoring (otherwise would cause invalid "
                            "geometry/normals)");
  return closed;
}

}  // namespace

// Evaluates a grid of uT x vT points, joins neighbours into quads and adds texture coordinates in
// the same layout. For unusable input it returns before setting anything on `quads`.
void BuildNurbsSurfaceProxy(const TX3DNode& node, TIndexedQuadSetNode& quads, const TNurbsSurfaceInput& input,
                            bool uClosed, bool vClosed, bool solid, bool ccw, TX3DNode* texCoord, bool* warningDone) {
  TDoubleList uKnot, vKnot;
  if (!NurbsSurfaceUsable(input, "Nurbs[Patch]Surface", uKnot, vKnot)) return;
  const TVector3List& points = *input.Points;
  const int64_t uDimension = input.UDimension, vDimension = input.VDimension;
  // A closed flag is kept just when the control points bear it out. Joining the ends of an open
  // surface would stretch a strip of quads across the gap.
  if (uClosed) uClosed = ReallyClosed(points, uDimension, vDimension, true);
  if (vClosed) vClosed = ReallyClosed(points, uDimension, vDimension, false);

  int64_t uT, vT;
  NurbsSurfaceSamples(node, input.UTessellation, input.VTessellation, uDimension, vDimension, uT, vT, warningDone);
  const double uFirst = uKnot[0], vFirst = vKnot[0];
  // As with the curve, uT samples make uT - 1 steps, so the last column falls on the last knot;
  // the sample counts of at least 2 keep the divisor from being 0.
  const double uStep = (uKnot[uKnot.Count() - 1] - uFirst) / double(uT - 1);
  const double vStep = (vKnot[vKnot.Count() - 1] - vFirst) / double(vT - 1);

  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>(std::string(), quads.BaseUrl());
  TVector3List& result = coordinate->FdPoint->Items();
  result.SetCount(uT * vT);
  TNurbsSurfaceCalculator calculator(points, static_cast<uint32_t>(uDimension), static_cast<uint32_t>(vDimension),
                                     static_cast<uint32_t>(input.UOrder), static_cast<uint32_t>(input.VOrder), uKnot,
                                     vKnot, *input.Weight);
  // The raw pointer is good as long as the list is not resized, so the count has to be set before
  // it is taken.
  TVector3* out = result.L();
  for (int64_t v = 0; v < vT; ++v)
    for (int64_t u = 0; u < uT; ++u)
      out[u + v * uT] = calculator.GetPoint(uFirst + double(u) * uStep, vFirst + double(v) * vStep);
  quads.FdCoord->SetValue(coordinate.get());

  // The seam of a closed direction shares the vertices of its first row.
  auto index = [&](int64_t a, int64_t b) {
    // With uT = 5 and a closed u, corner (4, 2) gives 0 + 2 * 5 = 10 instead of 14. The points of
    // the last column stay in the Coordinate node, but no quad refers to them.
    if (uClosed && a == uT - 1) a = 0;
    if (vClosed && b == vT - 1) b = 0;
    return static_cast<int32_t>(a + b * uT);
  };
  TLongIntList& indexes = quads.FdIndex->Items();
  // Four indexes for each quad: 5 x 4 samples give 4 * 4 * 3 = 48. The loops below write exactly
  // this many through q without a bounds check, so the count and the loop ranges have to change
  // together.
  indexes.SetCount(4 * (uT - 1) * (vT - 1));
  int32_t* q = indexes.L();
  // The corners go around the quad, and their order fixes which side is the front for `ccw`. With
  // uT = 5 and both directions open, the first quad is 6, 5, 0, 1.
  for (int64_t u = 1; u < uT; ++u)
    for (int64_t v = 1; v < vT; ++v) {
      *q++ = index(u, v);
      *q++ = index(u - 1, v);
      *q++ = index(u - 1, v - 1);
      *q++ = index(u, v - 1);
    }

  quads.SetSolid(solid);
  quads.FdCcw->SetValue(ccw);
  // Without a texture coordinate node of the right kind, coordinates are generated, so the proxy
  // has texture coordinates in either case.
  if (texCoord && texCoord->Is<TAbstractTextureCoordinateNode>()) {
    quads.FdTexCoord->SetValue(texCoord);
  } else {
    NodeOwner<TTextureCoordinateNode> generated =
        TX3DNode::Create<TTextureCoordinateNode>(std::string(), quads.BaseUrl());
    TVector2List& tex = generated->FdPoint->Items();
    tex.SetCount(uT * vT);
    // Laid out like the points, so one index picks both the vertex and its texture coordinate.
    // They run from 0 to 1 in each direction by sample number, whatever the knot range: the middle
    // of 5 samples gets 2 / 4 = 0.5.
    for (int64_t v = 0; v < vT; ++v)
      for (int64_t u = 0; u < uT; ++u)
        tex[v * uT + u] = TVector2(float(double(u) / double(uT - 1)), float(double(v) / double(vT - 1)));
    quads.FdTexCoord->SetValue(generated.get());
  }
}

}  // namespace x3dnodes

// ---------------------------------------------------------------------------------------------
// Curve, surfaces

namespace {

// The box of `controlPoint`'s Coordinate with `weight`: the box the state's shape declares
// first; empty without a Coordinate.
template <class TWeights>
TBox3D ControlPointsBox(const TX3DGraphTraverseState& state, const TSFNode& controlPoint, const TWeights& weight,
                        bool transformed) {
  // Uses the control points and not the tessellated shape: with positive weights a NURBS lies
  // inside the convex hull of its control points, so their box encloses it, if often loosely.
  TBox3D box;
  // A declared box replaces the computed one, even when there are no control points. It is in
  // local coordinates and so is transformed here for the world box.
  if (TAbstractGeometryNode::DeclaredShapeBox(state, box))
    return transformed ? box.Transform(state.ModelTransform.Transform) : box;
  const TMFVec3f* points = x3dnodes::CoordinatePoints(&controlPoint);
  if (!points) return TBox3D::Empty();
  return transformed ? NurbsBoundingBox(points->Items(), weight, state.ModelTransform.Transform)
                     : NurbsBoundingBox(points->Items(), weight);
}

}  // namespace

NodeOwner<TAbstractGeometryNode> TNurbsCurveNode::Proxy(TX3DGraphTraverseState&, bool,
                                                        std::unique_ptr<TX3DGraphTraverseState>&) {
  // Without a Coordinate, or with unusable data, the answer is an empty LineSet and not null.
  // FLimitWarningDone lives in the node, so building the proxy again does not repeat the warning
  // about too many samples.
  NodeOwner<TLineSetNode> proxy = TX3DNode::Create<TLineSetNode>(Name(), BaseUrl());
  if (const TMFVec3f* points = x3dnodes::CoordinatePoints(FdControlPoint))
    x3dnodes::BuildNurbsCurveProxy(*this, *proxy, points->Items(), FdTessellation->Value(), FdOrder->Value(),
                                   FdKnot->Items(), FdWeight->Items(), &FLimitWarningDone);
  return proxy;
}

bool TNurbsCurveNode::FindCoordPoints(const TX3DGraphTraverseState&, TMFVec3f*& points) const {
  points = x3dnodes::CoordinatePoints(FdControlPoint);
  // The answer is true even without a Coordinate, so a caller has to test `points` for null as
  // well.
  return true;
}

TBox3D TNurbsCurveNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                         const TX3DGraphTraverseState*) {
  return ControlPointsBox(state, *FdControlPoint, FdWeight->Items(), false);
}

TBox3D TNurbsCurveNode::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                    const TX3DGraphTraverseState*) {
  return ControlPointsBox(state, *FdControlPoint, FdWeight->Items(), true);
}

void* TNurbsCurveNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdControlPoint->Enumerate(func);
}

void TNurbsCurveNode::SetPiecewiseBezier() {
  // Old knots are cleared first, since NurbsKnotIfNeeded would otherwise be free to keep them.
  // This changes the node's own field, unlike the drawing code, which works on copies. Without a
  // Coordinate the list is left empty.
  FdKnot->Items().Clear();
  if (const TMFVec3f* points = x3dnodes::CoordinatePoints(FdControlPoint))
    NurbsKnotIfNeeded(FdKnot->Items(), static_cast<uint32_t>(points->Count()),
                      static_cast<uint32_t>(std::max(FdOrder->Value(), 0)), TNurbsKnotKind::nkPiecewiseBezier);
}

NodeOwner<TAbstractGeometryNode> TAbstractNurbsSurfaceGeometryNode::Proxy(TX3DGraphTraverseState&, bool,
                                                                          std::unique_ptr<TX3DGraphTraverseState>&) {
  NodeOwner<TIndexedQuadSetNode> proxy = TX3DNode::Create<TIndexedQuadSetNode>(Name(), BaseUrl());
  if (const TMFVec3f* points = x3dnodes::CoordinatePoints(FdControlPoint)) {
    x3dnodes::TNurbsSurfaceInput input;
    // The input holds pointers into the node's fields, not copies, so it must not be kept after
    // this call. The knots are copied later, in NurbsSurfaceUsable.
    input.Points = &points->Items();
    input.UTessellation = FdUTessellation->Value();
    input.VTessellation = FdVTessellation->Value();
    input.UDimension = FdUDimension->Value();
    input.VDimension = FdVDimension->Value();
    input.UOrder = FdUOrder->Value();
    input.VOrder = FdVOrder->Value();
    input.UKnot = &FdUKnot->Items();
    input.VKnot = &FdVKnot->Items();
    input.Weight = &FdWeight->Items();
    // These surfaces have no ccw field read here, so the front side is fixed by passing true.
    x3dnodes::BuildNurbsSurfaceProxy(*this, *proxy, input, FdUClosed->Value(), FdVClosed->Value(), FdSolid->Value(),
                                     true, FdTexCoord->Value(), &FLimitWarningDone);
  }
  return proxy;
}

bool TAbstractNurbsSurfaceGeometryNode::FindCoordPoints(const TX3DGraphTraverseState&, TMFVec3f*& points) const {
  points = x3dnodes::CoordinatePoints(FdControlPoint);
  return true;
}

TBox3D TAbstractNurbsSurfaceGeometryNode::LocalBoundingBox(const TX3DGraphTraverseState& state,
                                                           TAbstractGeometryNode*, const TX3DGraphTraverseState*) {
  return ControlPointsBox(state, *FdControlPoint, FdWeight->Items(), false);
}

TBox3D TAbstractNurbsSurfaceGeometryNode::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                                      const TX3DGraphTraverseState*) {
  return ControlPointsBox(state, *FdControlPoint, FdWeight->Items(), true);
}

uint32_t TAbstractNurbsSurfaceGeometryNode::TrianglesCount(const TX3DGraphTraverseState&, bool,
                                                           TAbstractGeometryNode*, const TX3DGraphTraverseState*) {
  // Reads the fields directly, so the count is had without building the proxy.
  return x3dnodes::NurbsSurfaceTrianglesCount(*this, FdUTessellation->Value(), FdVTessellation->Value(),
                                              FdUDimension->Value(), FdVDimension->Value());
}

void* TAbstractNurbsSurfaceGeometryNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  // The control points come before the texture coordinates, and a non-null result stops the walk
  // before the next field.
  if (void* result = FdControlPoint->Enumerate(func)) return result;
  return FdTexCoord->Enumerate(func);
}

NodeOwner<TAbstractGeometryNode> TNurbsTrimmedSurfaceNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                                 std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  // The contours do not affect the geometry, which comes whole from the inherited method; a
  // surface with contours is still drawn, untrimmed, and logs a warning at each build of the
  // proxy.
  NodeOwner<TAbstractGeometryNode> proxy = TInherited::Proxy(state, overTriangulate, proxyState);
  if (FdTrimmingContour->Count() != 0)
    LogWarning("VRML/X3D", "NurbsTrimmedSurface.trimmingContour is not implemented yet (that is, NurbsTrimmedSurface "
                           "is rendered just like NurbsPatchSurface)");
  return proxy;
}

void* TNurbsTrimmedSurfaceNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdTrimmingContour->Enumerate(func);
}

void* TNurbsSweptSurfaceNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  // The two curves are visited as children, the cross-section first, so that walks over the active
  // nodes reach them.
  if (void* result = FdCrossSectionCurve->Enumerate(func)) return result;
  return FdTrajectoryCurve->Enumerate(func);
}

void* TNurbsSwungSurfaceNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  if (void* result = FdProfileCurve->Enumerate(func)) return result;
  return FdTrajectoryCurve->Enumerate(func);
}

void* TContour2DNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdChildren->Enumerate(func);
}

// ---------------------------------------------------------------------------------------------
// Interpolators

void TNurbsPositionInterpolatorNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_fraction->AddNotification(MakeMethod(this, &TNurbsPositionInterpolatorNode::SetFractionReceive));
}

void TNurbsPositionInterpolatorNode::SetFractionReceive(TX3DEvent*, const TX3DField& value, const TX3DTime& time) {
  // Nothing is computed when no one would receive the result, which spares the evaluation at each
  // step of an animation.
  if (!EventValue_changed->SendNeeded()) return;
  const TMFVec3f* points = x3dnodes::CoordinatePoints(FdControlPoint);
  if (!points) return;
  TDoubleList knot;
  // The copy keeps generated knots out of the node's field, as in the proxy builders.
  knot.Assign(FdKnot->Items());
  TVector3 point;
  // When the curve cannot be evaluated no event is sent, so receivers keep the value they had.
  if (x3dnodes::NurbsInterpolatorPoint(points->Items(), FdOrder->Value(), knot, FdWeight->Items(),
                                       static_cast<const TSFFloat&>(value).Value(), point))
    EventValue_changed->Send(point, time, value.PartialSendInfo());
}

void* TNurbsPositionInterpolatorNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdControlPoint->Enumerate(func);
}

void TNurbsOrientationInterpolatorNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_fraction->AddNotification(MakeMethod(this, &TNurbsOrientationInterpolatorNode::SetFractionReceive));
}

void TNurbsOrientationInterpolatorNode::SetFractionReceive(TX3DEvent*, const TX3DField& value,
                                                           const TX3DTime& time) {
  if (!EventValue_changed->SendNeeded()) return;
  const TMFVec3f* points = x3dnodes::CoordinatePoints(FdControlPoint);
  if (!points) return;
  TDoubleList knot;
  knot.Assign(FdKnot->Items());
  TVector3 point, tangent;
  if (!x3dnodes::NurbsInterpolatorPoint(points->Items(), FdOrder->Value(), knot, FdWeight->Items(),
                                        static_cast<const TSFFloat&>(value).Value(), point, &tangent))
    return;
  // The tangent fixes where the rotation points but not the roll about it, so some perpendicular
  // vector serves as up. The roll therefore follows from the tangent alone and not from the
  // orientation sent before.
  const TVector4 orientation = OrientationFromDirectionUp(tangent, SomeOrthogonalVector(tangent));
  EventValue_changed->Send(orientation, time, value.PartialSendInfo());
}

void* TNurbsOrientationInterpolatorNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdControlPoint->Enumerate(func);
}

void TNurbsSurfaceInterpolatorNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_fraction->AddNotification(MakeMethod(this, &TNurbsSurfaceInterpolatorNode::SetFractionReceive));
}

void TNurbsSurfaceInterpolatorNode::SetFractionReceive(TX3DEvent*, const TX3DField& value, const TX3DTime& time) {
  // One evaluation gives both position and normal, so it is skipped just when neither output has a
  // receiver.
  if (!EventPosition_changed->SendNeeded() && !EventNormal_changed->SendNeeded()) return;
  const TMFVec3f* points = x3dnodes::CoordinatePoints(FdControlPoint);
  // An empty net is left quietly here; other mismatches are logged by NurbsSurfaceUsable, under
  // the interpolator's name.
  if (!points || points->Count() == 0) return;
  x3dnodes::TNurbsSurfaceInput input;
  input.Points = &points->Items();
  input.UDimension = FdUDimension->Value();
  input.VDimension = FdVDimension->Value();
  input.UOrder = FdUOrder->Value();
  input.VOrder = FdVOrder->Value();
  input.UKnot = &FdUKnot->Items();
  input.VKnot = &FdVKnot->Items();
  input.Weight = &FdWeight->Items();
  TDoubleList uKnot, vKnot;
  if (!x3dnodes::NurbsSurfaceUsable(input, "NurbsSurfaceInterpolator", uKnot, vKnot)) return;
  // The first component runs along u and the second along v, matching the order of the dimensions,
  // orders and knots in the call below.
  const TVector2 fraction = static_cast<const TSFVec2f&>(value).Value();
  TVector3 normal;
  const TVector3 position = NurbsSurfacePoint(
      points->Items(), static_cast<uint32_t>(input.UDimension), static_cast<uint32_t>(input.VDimension),
      fraction.Data[0], fraction.Data[1], static_cast<uint32_t>(input.UOrder), static_cast<uint32_t>(input.VOrder),
      uKnot, vKnot, FdWeight->Items(), &normal);
  // Both events carry the same time and the same partial-send information, the position going out
  // before the normal.
  EventPosition_changed->Send(position, time, value.PartialSendInfo());
  EventNormal_changed->Send(normal, time, value.PartialSendInfo());
}

void* TNurbsSurfaceInterpolatorNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdControlPoint->Enumerate(func);
}

}  // namespace ostrel
