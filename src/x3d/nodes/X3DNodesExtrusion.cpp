// The extrusion calculator.
#include "x3d/nodes/X3DNodesExtrusion.h"

#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

constexpr TVector3 UpAxis(0, 1, 0);

// The Z axis of a spine whose points are all collinear, along `y`: (0, 0, 1) turned by the
// rotation that takes (0, 1, 0) to `y` (of the two senses, the one that really gets there).
TVector3 CollinearZ(const TVector3& y) {
  // The cross product is zero when `y` points straight up or down; no rotation axis can be derived
  // then, and (0, 0, 1) is already perpendicular to `y`.
  const TVector3 axis = TVector3::CrossProduct(UpAxis, y);
  if (axis.IsZero()) return TVector3(0, 0, 1);
  float angle = AngleBetweenNormals(UpAxis, y);
  const TVector3 plus = RotatePointAroundAxisRad(angle, UpAxis, axis);
  const TVector3 minus = RotatePointAroundAxisRad(-angle, UpAxis, axis);
  if ((minus - y).LengthSqr() < (plus - y).LengthSqr()) angle = -angle;
  return RotatePointAroundAxisRad(angle, TVector3(0, 0, 1), axis);
}

}  // namespace

// Must run before the other methods, which read FNode and FLastSpineIndex. The field lists are
// read live from the node afterwards, but the last index and the flags are computed here, so
// changed fields need another Bind. A last index of -1 means there is nothing to extrude.
void TVRMLExtrusion::Bind(TExtrusionNode* node) {
  FNode = node;
  const TVector3List& spine = node->FdSpine->Items();
  const TVector2List& scale = node->FdScale->Items();
  const TVector4List& orientation = node->FdOrientation->Items();
  const int64_t spineCount = spine.Count();
  if (spineCount == 0) {
    FLastSpineIndex = -1;
  } else if (scale.Count() == 0 || orientation.Count() == 0) {
    LogWarning("VRML/X3D", "Extrusion has no scale or orientation specified");
    FLastSpineIndex = -1;
  } else {
    // MF fields hold at most what 32-bit indexes reach through the proxies; a longer spine
    // is cut where the index type ends.
    FLastSpineIndex = static_cast<int32_t>(std::min<int64_t>(spineCount, INT32_MAX) - 1);
    if (scale.Count() > 1 && scale.Count() < spineCount)
      LogWarning("VRML/X3D",
                 "Extrusion has more scales than 1, but not as much as spines. We'll use only the first scale.");
    if (orientation.Count() > 1 && orientation.Count() < spineCount)
      LogWarning("VRML/X3D",
                 "Extrusion has more orientations than 1, but not as much as spines. We'll use only the first "
                 "orientation.");
  }
  FSpineIsClosed = node->SpineClosed();
  FCrossSectionIsClosed = node->CrossSectionClosed();
  // FLastSpineIndex must be set by now, because it selects the end to compare. The comparison is
  // exact, so a slight difference in scale or orientation makes the ends count as different.
  FEndsMatch = FSpineIsClosed && FLastSpineIndex >= 0 &&
               TVector4::PerfectlyEquals(OrientationOf(0), OrientationOf(FLastSpineIndex)) &&
               TVector2::PerfectlyEquals(ScaleOf(0), ScaleOf(FLastSpineIndex));
}

const TVector3* TVRMLExtrusion::Spine() const { return FNode->FdSpine->Items().L(); }

// A list shorter than the spine applies its first item everywhere: three scales for five spine
// points use scale 0 throughout. Otherwise item `i` is used, and `i` must be a valid spine index.
TVector2 TVRMLExtrusion::ScaleOf(int32_t i) const {
  const TVector2List& scale = FNode->FdScale->Items();
  if (scale.Count() == 0) return TVector2(1, 1);
  return scale.Count() < FNode->FdSpine->Items().Count() ? scale.L()[0] : scale.L()[i];
}

// Follows the same choice as ScaleOf; an empty list gives a rotation by angle 0.
TVector4 TVRMLExtrusion::OrientationOf(int32_t i) const {
  const TVector4List& orientation = FNode->FdOrientation->Items();
  if (orientation.Count() == 0) return TVector4(0, 0, 1, 0);
  return orientation.Count() < FNode->FdSpine->Items().Count() ? orientation.L()[0] : orientation.L()[i];
}

// Repeated points make zero-length segments, which are skipped. If all the points coincide, the up
// axis stands in.
TVector3 TVRMLExtrusion::FirstSegmentDirection() const {
  for (int32_t k = 1; k <= FLastSpineIndex; ++k) {
    const TVector3 d = Spine()[k] - Spine()[k - 1];
    if (!d.IsZero()) return d.Normalize();
  }
  return UpAxis;
}

// Finds the first inner point where the spine bends. Collinear or repeated neighbours give a zero
// cross product and are passed over. `z` is not normalized, and is left untouched when the result
// is false.
bool TVRMLExtrusion::FirstTurn(TVector3& z) const {
  for (int32_t k = 1; k < FLastSpineIndex; ++k) {
    const TVector3* s = Spine();
    const TVector3 cross = TVector3::CrossProduct(s[k + 1] - s[k], s[k - 1] - s[k]);
    if (!cross.IsZero()) {
      z = cross;
      return true;
    }
  }
  return false;
}

// Call with `i` rising from 0 and the same `lastY` and `lastZ` variables: later points read what
// earlier ones stored, both as a fallback and to keep Z on one side. For points (0,0,0), (0,1,0),
// (1,1,0), index 1 gets Y along (1,1,0) and Z (0,0,-1).
TMatrix4 TVRMLExtrusion::SpinePointTransform(int32_t i, TVector3& lastY, TVector3& lastZ) const {
  const TVector3* s = Spine();
  const int32_t l = FLastSpineIndex;
  TVector3 y, z;
  if (l == 0) {
    y = UpAxis;
    z = TVector3(0, 0, 1);
  } else if ((i == 0 || i == l) && FSpineIsClosed) {
    // The first and last points of a closed spine are one point, with neighbours S[1] and
    // S[L-1].
    y = s[1] - s[l - 1];
    y = y.IsZero() ? FirstSegmentDirection() : y.Normalize();
    z = TVector3::CrossProduct(s[1] - s[0], s[l - 1] - s[0]);
    if (!z.IsZero()) z = z.Normalize();
    else if (FirstTurn(z)) z = z.Normalize();
    else z = CollinearZ(y);
  } else if (i == 0) {
    y = s[1] - s[0];
    y = y.IsZero() ? FirstSegmentDirection() : y.Normalize();
    // The first point has no earlier Z to inherit, so it looks ahead to the first bend, or treats
    // the spine as straight.
    z = FirstTurn(z) ? z.Normalize() : CollinearZ(y);
  } else if (i == l) {
    y = s[l] - s[l - 1];
    y = y.IsZero() ? lastY : y.Normalize();
    // The end of an open spine has no next neighbour to span a plane with, so it keeps the Z of
    // the point before.
    z = lastZ;
  } else {
    y = s[i + 1] - s[i - 1];
    y = y.IsZero() ? lastY : y.Normalize();
    z = TVector3::CrossProduct(s[i + 1] - s[i], s[i - 1] - s[i]);
    z = z.IsZero() ? lastZ : z.Normalize();
  }
  // Where the spine starts bending the other way, the cross product reverses; flipping it back
  // avoids a half-turn twist between neighbouring sections. At index 0 there is no earlier Z to
  // compare with.
  if (i > 0 && TVector3::DotProduct(z, lastZ) < 0) z = -z;
  lastY = y;
  lastZ = z;
  const TVector3 x = TVector3::CrossProduct(y, z);

  const TVector4 orientation = OrientationOf(i);
  const TVector2 scale = ScaleOf(i);
  // The rightmost matrix acts first: the cross-section is scaled in X and Z, then rotated by the
  // orientation, then placed in the axes at the spine point. Swapping the first two would scale
  // along rotated axes.
  return ToCoordinateSystemMatrix(s[i], x, y, z) * MakeRotationMatrix(orientation.Data[3], orientation.XYZ()) *
         MakeScalingMatrix(TVector3(scale.Data[0], 1, scale.Data[1]));
}

}  // namespace ostrel
