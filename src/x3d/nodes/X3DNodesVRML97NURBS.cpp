// The VRML 97 NURBS nodes' behaviour: single-precision knots and weights, evaluated through
// temporary double-precision copies by the same calculators and proxy builders as the X3D
// NURBS nodes.
#include "x3d/nodes/X3DNodesNURBS.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// NurbsCurve

NodeOwner<TAbstractGeometryNode> TNurbsCurveNode_2::Proxy(TX3DGraphTraverseState&, bool,
                                                          std::unique_ptr<TX3DGraphTraverseState>&) {
  NodeOwner<TLineSetNode> proxy = TX3DNode::Create<TLineSetNode>(Name(), BaseUrl());
  // The converted knots and weights are temporaries that live until this statement ends, so the
  // builder must not keep references to them. FLimitWarningDone belongs to the node, so the
  // warning state carries over from one proxy to the next.
  x3dnodes::BuildNurbsCurveProxy(*this, *proxy, FdControlPoint->Items(), FdTessellation->Value(), FdOrder->Value(),
                                 *FdKnot->Items().ToDouble(), *FdWeight->Items().ToDouble(), &FLimitWarningDone);
  return proxy;
}

TBox3D TNurbsCurveNode_2::LocalBoundingBox(const TX3DGraphTraverseState&, TAbstractGeometryNode*,
                                           const TX3DGraphTraverseState*) {
  // Taken from the control points and weights, so the box needs no tessellation and no proxy.
  return NurbsBoundingBox(FdControlPoint->Items(), FdWeight->Items());
}

TBox3D TNurbsCurveNode_2::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                      const TX3DGraphTraverseState*) {
  // The same call with the model matrix added, so the box comes out in the space of the traverse
  // state.
  return NurbsBoundingBox(FdControlPoint->Items(), FdWeight->Items(), state.ModelTransform.Transform);
}

// ---------------------------------------------------------------------------------------------
// NurbsSurface

NodeOwner<TAbstractGeometryNode> TNurbsSurfaceNode::Proxy(TX3DGraphTraverseState&, bool,
                                                          std::unique_ptr<TX3DGraphTraverseState>&) {
  NodeOwner<TIndexedQuadSetNode> proxy = TX3DNode::Create<TIndexedQuadSetNode>(Name(), BaseUrl());
  // The input structure below holds raw pointers into these three lists, so they need names and
  // must stay in scope until the proxy has been built.
  const std::unique_ptr<TDoubleList> uKnot = FdUKnot->Items().ToDouble(), vKnot = FdVKnot->Items().ToDouble();
  const std::unique_ptr<TDoubleList> weight = FdWeight->Items().ToDouble();
  x3dnodes::TNurbsSurfaceInput input;
  // Points straight at the node's own list. Control points are not converted as the knots and
  // weights are.
  input.Points = &FdControlPoint->Items();
  input.UTessellation = FdUTessellation->Value();
  input.VTessellation = FdVTessellation->Value();
  input.UDimension = FdUDimension->Value();
  input.VDimension = FdVDimension->Value();
  input.UOrder = FdUOrder->Value();
  input.VOrder = FdVOrder->Value();
  input.UKnot = uKnot.get();
  input.VKnot = vKnot.get();
  input.Weight = weight.get();
  // Both directions flagged closed: the builder keeps those whose seam really closes.
  x3dnodes::BuildNurbsSurfaceProxy(*this, *proxy, input, true, true, FdSolid->Value(), FdCcw->Value(),
                                   FdTexCoord->Value(), &FLimitWarningDone);
  return proxy;
}

TBox3D TNurbsSurfaceNode::LocalBoundingBox(const TX3DGraphTraverseState&, TAbstractGeometryNode*,
                                           const TX3DGraphTraverseState*) {
  // Does not depend on the tessellation fields, so changing those leaves the box as it is.
  return NurbsBoundingBox(FdControlPoint->Items(), FdWeight->Items());
}

TBox3D TNurbsSurfaceNode::BoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                      const TX3DGraphTraverseState*) {
  // As for the curve, the matrix goes into the computation together with the points.
  return NurbsBoundingBox(FdControlPoint->Items(), FdWeight->Items(), state.ModelTransform.Transform);
}

uint32_t TNurbsSurfaceNode::TrianglesCount(const TX3DGraphTraverseState&, bool, TAbstractGeometryNode*,
                                           const TX3DGraphTraverseState*) {
  // Uses the same tessellation and dimension fields that Proxy hands to the builder, so triangles
  // can be counted without making the geometry. A change to what Proxy passes has to be repeated
  // here.
  return x3dnodes::NurbsSurfaceTrianglesCount(*this, FdUTessellation->Value(), FdVTessellation->Value(),
                                              FdUDimension->Value(), FdVDimension->Value());
}

// ---------------------------------------------------------------------------------------------
// Contour2D, CoordinateDeformer, NurbsPositionInterpolator

void* TContour2DNode_2::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  // A non-null result ends the enumeration and is handed back unchanged, so the children are
  // visited after the inherited nodes and just when those did not stop it.
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdChildren->Enumerate(func);
}

void* TCoordinateDeformerNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  // The same order as in Contour2D: inherited nodes first, and their non-null result skips the
  // children.
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdChildren->Enumerate(func);
}

void TNurbsPositionInterpolatorNode_2::AfterCreate() {
  TInherited::AfterCreate();
  // The event is the one trigger set up here: a new fraction computes a value, while a change of
  // the knots or key values waits for the next fraction.
  EventSet_fraction->AddNotification(MakeMethod(this, &TNurbsPositionInterpolatorNode_2::SetFractionReceive));
}

void TNurbsPositionInterpolatorNode_2::SetFractionReceive(TX3DEvent*, const TX3DField& value, const TX3DTime& time) {
  // When nobody needs the result, the list conversions and the evaluation are saved.
  if (!EventValue_changed->SendNeeded()) return;
  // Converted again for each fraction, so edits to the knot field take effect at the next event
  // without a cache to refresh.
  const std::unique_ptr<TDoubleList> knot = FdKnot->Items().ToDouble();
  TVector3 point;
  // The point is sent only if the calculator reports success; otherwise no event goes out and
  // receivers keep their last value. The output reuses the time and partial send information of
  // the incoming fraction, so both belong to the same event. The cast relies on set_fraction
  // carrying an SFFloat.
  if (x3dnodes::NurbsInterpolatorPoint(FdKeyValue->Items(), FdOrder->Value(), *knot, *FdKeyWeight->Items().ToDouble(),
                                       static_cast<const TSFFloat&>(value).Value(), point))
    EventValue_changed->Send(point, time, value.PartialSendInfo());
}

}  // namespace ostrel
