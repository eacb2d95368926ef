// The extrusion calculator: the swept geometry of an Extrusion node (a 2D cross-section placed,
// scaled and rotated at every spine point), shared by the Extrusion's proxy, its bounding boxes
// and its triangle count.
#pragma once

#include <cstdint>

#include "base/OstrelVectors.h"

namespace ostrel {

class TExtrusionNode;

// Validates an Extrusion's lists once (Bind) and then gives, for each spine point, the matrix
// that places the cross-section there, with the spine-aligned frame rules of X3D, including
// coincident and collinear spine points. A cross-section point (x, z) is the 3D point
// (x, 0, z) of the spine frame. Vertex (i, j) of the extrusion is
// SpinePointTransform(i).MultPoint(cross-section point j in 3D), for i = 0 ... LastSpineIndex.
class TVRMLExtrusion {
public:
  TVRMLExtrusion() = default;

  // Reads `node` (not owned; it must outlive the calculator's use): with an empty spine
  // there is no geometry; with an empty scale or orientation list neither, after the warning
  // (category "VRML/X3D") "Extrusion has no scale or orientation specified". A scale list
  // (orientation list) with more than 1 but fewer items than the spine warns "Extrusion has
  // more scales than 1, but not as much as spines. We'll use only the first scale." ("...
  // orientations ... orientation.") and the first item serves every spine point.
  void Bind(TExtrusionNode* node);

  // The node read by Bind; null before.
  TExtrusionNode* ExtrusionNode() const { return FNode; }
  // The last spine index to use; -1 when the extrusion makes no geometry.
  int32_t LastSpineIndex() const { return FLastSpineIndex; }
  // The spine (cross-section) has points and its first and last ones are exactly equal.
  bool SpineIsClosed() const { return FSpineIsClosed; }
  bool CrossSectionIsClosed() const { return FCrossSectionIsClosed; }
  // How many trailing cross-section points repeat the first: 1 when CrossSectionIsClosed,
  // else 0 (also the first cross-section point a cap uses).
  int32_t CrossSectionDuplicates() const { return FCrossSectionIsClosed ? 1 : 0; }
  // SpineIsClosed, with exactly equal first and last orientations and scales: the last spine
  // point has the first one's transform.
  bool EndsMatch() const { return FEndsMatch; }

  // The scale (orientation: axis and angle in radians) of spine point `i`: the first item
  // when the list has fewer items than the spine, else item `i`. (1, 1) and (0, 0, 1, 0)
  // when the list is empty.
  TVector2 ScaleOf(int32_t i) const;
  TVector4 OrientationOf(int32_t i) const;

  // The matrix that maps a 3D cross-section point to its place at spine point `i` (0 <= i
  // <= LastSpineIndex). Call it for i = 0, 1, ... LastSpineIndex in this order with the same
  // two variables: the call for 0 does not read them, every call updates them (the previous
  // frame's Y and Z axes, used where the spine gives no direction and to keep the frame
  // from flipping between neighbours).
  TMatrix4 SpinePointTransform(int32_t i, TVector3& lastY, TVector3& lastZ) const;

private:
  // The first non-zero spine segment, normalized; (0, 1, 0) when there is none.
  TVector3 FirstSegmentDirection() const;
  // The first non-zero cross product of neighbouring segments (unnormalized); false when
  // every triple of spine points is collinear.
  bool FirstTurn(TVector3& z) const;

  // The spine points (read from the node at each use).
  const TVector3* Spine() const;

  TExtrusionNode* FNode = nullptr;
  int32_t FLastSpineIndex = -1;
  bool FSpineIsClosed = false;
  bool FCrossSectionIsClosed = false;
  bool FEndsMatch = false;
};

}  // namespace ostrel
