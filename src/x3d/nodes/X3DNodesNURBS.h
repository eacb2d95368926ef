// The NURBS proxy builders that the X3D NURBS nodes and the VRML 97 NURBS nodes share: the
// checks of what content gives (warnings, category "VRML/X3D", and nothing built when it does
// not fit), the sample counts within the content limits, and the tessellation of a curve into
// a LineSet and of a surface into an IndexedQuadSet.
#pragma once

#include <cstdint>

#include "x3d/OstrelNURBS.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel::x3dnodes {

// Whether a direction of `pointCount` control points of `order` can be evaluated: order >= 2
// (else the warning "NURBS order must be >= 2"), order <= pointCount (else "NURBS order must
// be <= number of control points"). Then `knot` (a copy of the node's knots) is completed by
// NurbsKnotIfNeeded (clamped uniform) and must be finite and not decreasing (else "NURBS
// knots must be finite and must not decrease"). Nothing is logged for pointCount 0.
bool NurbsDirectionUsable(int64_t pointCount, int32_t order, TDoubleList& knot);

// What a NURBS interpolator sends for `fraction`: the point of the curve of `points`, `order`
// and `knot` (a copy, completed as NurbsDirectionUsable does) with `weight`, and its tangent
// when asked. False (nothing to send) when the curve cannot be evaluated.
bool NurbsInterpolatorPoint(const TVector3List& points, int32_t order, TDoubleList& knot, const TDoubleList& weight,
                            float fraction, TVector3& point, TVector3* tangent = nullptr);

// The sample count of a curve of `dimension` control points for its `tessellation`
// (ActualTessellation), at most ContentLimits().NurbsTessellation and at least 2; when
// lowered and `warningDone` is false, the warning "NODE: NURBS tessellation N is too large,
// using M" (then `warningDone` is set).
int64_t NurbsCurveSamples(const TX3DNode& node, int32_t tessellation, int64_t dimension, bool* warningDone);
// The sample counts of a surface along u and v (ActualTessellation of each): each at most
// ContentLimits().NurbsTessellation, both lowered in proportion so that their product keeps
// within ContentLimits().NurbsSamples, each at least 2; when lowered and `warningDone` is
// false, the warning "NODE: NURBS tessellation U x V is too large, using U' x V'".
void NurbsSurfaceSamples(const TX3DNode& node, int32_t uTessellation, int32_t vTessellation, int64_t uDimension,
                         int64_t vDimension, int64_t& uSamples, int64_t& vSamples, bool* warningDone);
// The triangles of a surface's proxy: 2 (uSamples - 1) (vSamples - 1) when both dimensions
// are above 0, else 0.
uint32_t NurbsSurfaceTrianglesCount(const TX3DNode& node, int32_t uTessellation, int32_t vTessellation,
                                    int32_t uDimension, int32_t vDimension);

// Fills `lineSet` with the tessellated curve: a new Coordinate (the line set's base URL) of
// NurbsCurveSamples points from the first to the last knot, evenly spaced, and one
// `vertexCount` item. Nothing without points; nothing but the warning when the order or the
// knots do not fit (NurbsDirectionUsable).
void BuildNurbsCurveProxy(const TX3DNode& node, TLineSetNode& lineSet, const TVector3List& points,
                          int32_t tessellation, int32_t order, const TDoubleList& knot, const TDoubleList& weight,
                          bool* warningDone);

// What a surface gives its proxy builder, and the names its warnings use.
struct TNurbsSurfaceInput {
  const TVector3List* Points = nullptr;
  int32_t UTessellation = 0, VTessellation = 0;
  int32_t UDimension = 0, VDimension = 0;
  int32_t UOrder = 3, VOrder = 3;
  const TDoubleList* UKnot = nullptr;
  const TDoubleList* VKnot = nullptr;
  const TDoubleList* Weight = nullptr;
};

// Whether a surface can be evaluated (warnings as the proxy builder gives them, `what`
// naming the node in the count and dimension texts: "Nurbs[Patch]Surface",
// "NurbsSurfaceInterpolator"): points given (silently false without), their count
// uDimension * vDimension ("Number of coordinates in WHAT.controlPoint (%d) doesn't match
// uDimension * vDimension (%d * %d = %d)"), no negative dimension ("WHAT.u/vDimension must be
// >= 0"), then each direction NurbsDirectionUsable, completing `uKnot` and `vKnot`.
bool NurbsSurfaceUsable(const TNurbsSurfaceInput& input, const char* what, TDoubleList& uKnot, TDoubleList& vKnot);

// Fills `quads` with the tessellated surface: NurbsSurfaceSamples points in a new Coordinate
// (u fastest), the quads between them (sharing the seam of a direction flagged closed whose
// first and last control rows coincide within 1e-6, each flagged direction logging whether
// it does, category "NURBS"), `solid`, `ccw`, and `texCoord` (a texture-coordinate node; when
// null or of another kind, a new TextureCoordinate running 0 .. 1 over the samples). The
// proxy has no normals. Nothing when NurbsSurfaceUsable is false.
void BuildNurbsSurfaceProxy(const TX3DNode& node, TIndexedQuadSetNode& quads, const TNurbsSurfaceInput& input,
                            bool uClosed, bool vClosed, bool solid, bool ccw, TX3DNode* texCoord, bool* warningDone);

}  // namespace ostrel::x3dnodes
