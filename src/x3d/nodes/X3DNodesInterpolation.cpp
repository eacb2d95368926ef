// The Interpolation component's behaviour: the key search and the missing-key-value warning of
// every interpolator, and how the named interpolators count, copy and blend their key values
// (the set_fraction handling itself is the generic base's, in its class body).
#include "base/OstrelColors.h"
#include "base/OstrelLog.h"
#include "base/OstrelQuaternions.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TAbstractInterpolatorNode

int32_t TAbstractInterpolatorNode::KeyRange(float fraction, float& t) const {
  // The global qualifier is needed: inside the class the plain name finds this method, not the
  // free function that searches the key list.
  return ::ostrel::KeyRange(FdKey->Items(), fraction, t);
}

// Interpolation is a plain member rather than a field, so it is carried over by hand; otherwise a
// copied node would fall back to the default way of interpolating.
TX3DNode* TAbstractInterpolatorNode::DeepCopyCore(TX3DNodeDeepCopyState& copyState) {
  TX3DNode* result = TInherited::DeepCopyCore(copyState);
  // The cast relies on the inherited copy being a node of the same class as this one.
  static_cast<TAbstractInterpolatorNode*>(result)->Interpolation = Interpolation;
  return result;
}

// Reports a key that has no key value. The index is the key value that was wanted, so a list of 3
// key values for 5 keys may report 3 as needed.
void TAbstractInterpolatorNode::WarnNotEnoughKeyValues(int64_t index, int64_t keyValueCount) {
  // One warning per node is enough: an animation would otherwise repeat it at every fraction it
  // receives. The flag is not copied in DeepCopyCore above.
  if (FNotEnoughKeyValuesWarned) return;
  FNotEnoughKeyValuesWarned = true;
  LogWarning("VRML/X3D", Format("Not enough keyValue items for the interpolator %s: key value %d needed, but it has "
                                "%d key values (for %d keys)",
                                NiceName(), index, keyValueCount, FdKey->Count()));
}

// ---------------------------------------------------------------------------------------------
// The single-value interpolators

int64_t TColorInterpolatorNode::KeyValueCount() const { return FdKeyValue->Count(); }

// Blends through HSV instead of by component; a component blend of red (1, 0, 0) and green (0, 1,
// 0) at 0.5 would give the darker (0.5, 0.5, 0).
void TColorInterpolatorNode::InterpolateValue(TSFVec3f& target, float t, int64_t index1, int64_t index2) {
  // L() gives the raw array and nothing below checks the indexes, so the caller must hold both
  // under KeyValueCount. The same goes for the other single-value interpolators.
  const TVector3* values = FdKeyValue->Items().L();
  target.SetValue(LerpColorThroughHsv(t, values[index1], values[index2]));
}

// Used for a key value taken as it is, with no blend; the index is unchecked here too.
void TColorInterpolatorNode::AssignKeyValue(TSFVec3f& target, int64_t index) {
  target.SetValue(FdKeyValue->Items().L()[index]);
}

// The base works with TSFVec3f, but the value sent has to be a colour field, so the derived
// TSFColor is created and returned through the base type.
std::unique_ptr<TSFVec3f> TColorInterpolatorNode::CreateOutputValue() {
  return TX3DField::Create<TSFColor>(this, false, "");
}

int64_t TPositionInterpolatorNode::KeyValueCount() const { return FdKeyValue->Count(); }

// A straight blend by component: t = 0.25 between (0, 0, 0) and (4, 0, 8) gives (1, 0, 2).
void TPositionInterpolatorNode::InterpolateValue(TSFVec3f& target, float t, int64_t index1, int64_t index2) {
  const TVector3* values = FdKeyValue->Items().L();
  target.SetValue(TVector3::Lerp(t, values[index1], values[index2]));
}

void TPositionInterpolatorNode::AssignKeyValue(TSFVec3f& target, int64_t index) {
  target.SetValue(FdKeyValue->Items().L()[index]);
}

int64_t TPositionInterpolator2DNode::KeyValueCount() const { return FdKeyValue->Count(); }

// The same straight blend as for 3D positions, on two components.
void TPositionInterpolator2DNode::InterpolateValue(TSFVec2f& target, float t, int64_t index1, int64_t index2) {
  const TVector2* values = FdKeyValue->Items().L();
  target.SetValue(TVector2::Lerp(t, values[index1], values[index2]));
}

void TPositionInterpolator2DNode::AssignKeyValue(TSFVec2f& target, int64_t index) {
  target.SetValue(FdKeyValue->Items().L()[index]);
}

int64_t TOrientationInterpolatorNode::KeyValueCount() const { return FdKeyValue->Count(); }

// The key values are an axis with an angle, and two of them can have different axes. Blending the
// four numbers directly would not turn evenly, so the rotation is interpolated spherically.
void TOrientationInterpolatorNode::InterpolateValue(TSFRotation& target, float t, int64_t index1,
                                                    int64_t index2) {
  const TVector4* values = FdKeyValue->Items().L();
  target.SetValue(SLerpAxisAngle(t, values[index1], values[index2]));
}

void TOrientationInterpolatorNode::AssignKeyValue(TSFRotation& target, int64_t index) {
  // The stored axis and angle pass through unchanged, without the spherical step.
  target.SetValue(FdKeyValue->Items().L()[index]);
}

int64_t TScalarInterpolatorNode::KeyValueCount() const { return FdKeyValue->Count(); }

// With key values 10 and 20, t = 0.3 gives 13.
void TScalarInterpolatorNode::InterpolateValue(TSFFloat& target, float t, int64_t index1, int64_t index2) {
  const float* values = FdKeyValue->Items().L();
  target.SetValue(Lerp(t, values[index1], values[index2]));
}

void TScalarInterpolatorNode::AssignKeyValue(TSFFloat& target, int64_t index) {
  target.SetValue(FdKeyValue->Items().L()[index]);
}

// ---------------------------------------------------------------------------------------------
// The list interpolators: key value i is the run of ItemsPerKey items from i * ItemsPerKey.

int64_t TColorSetInterpolatorNode::KeyValueCount() const { return ListKeyValueCount(FdKeyValue->Count()); }

// For the list interpolators index1 and index2 number whole runs, not items. With 4 items per key,
// key value 2 is items 8 to 11, and the target receives 4 blended items.
void TColorSetInterpolatorNode::InterpolateValue(TMFColor& target, float t, int64_t index1, int64_t index2) {
  // The function passed last decides how two runs are blended; this one goes through HSV, as the
  // single colour interpolator does.
  InterpolateListRuns(target.Items(), FdKeyValue->Items(), t, index1, index2, &TVector3List::AssignLerpRgbInHsv);
}

void TColorSetInterpolatorNode::AssignKeyValue(TMFColor& target, int64_t index) {
  // Copies one run unblended into the target's list.
  AssignListRun(target.Items(), FdKeyValue->Items(), index);
}

// The field's item count is turned into a count of key values: 12 points at 4 per key make 3.
int64_t TCoordinateInterpolatorNode::KeyValueCount() const { return ListKeyValueCount(FdKeyValue->Count()); }

void TCoordinateInterpolatorNode::InterpolateValue(TMFVec3f& target, float t, int64_t index1, int64_t index2) {
  // Points are blended linearly, each with the point at the same place in the other run.
  InterpolateListRuns(target.Items(), FdKeyValue->Items(), t, index1, index2, &TVector3List::AssignLerpRange);
}

void TCoordinateInterpolatorNode::AssignKeyValue(TMFVec3f& target, int64_t index) {
  AssignListRun(target.Items(), FdKeyValue->Items(), index);
}

int64_t TNormalInterpolatorNode::KeyValueCount() const { return ListKeyValueCount(FdKeyValue->Count()); }

void TNormalInterpolatorNode::InterpolateValue(TMFVec3f& target, float t, int64_t index1, int64_t index2) {
  // Normals need renormalising: halfway between (1, 0, 0) and (0, 1, 0) a plain blend gives (0.5,
  // 0.5, 0), whose length is about 0.71, and lighting would come out too dark.
  InterpolateListRuns(target.Items(), FdKeyValue->Items(), t, index1, index2, &TVector3List::AssignLerpNormalized);
}

void TNormalInterpolatorNode::AssignKeyValue(TMFVec3f& target, int64_t index) {
  AssignListRun(target.Items(), FdKeyValue->Items(), index);
}

int64_t TCoordinateInterpolator2DNode::KeyValueCount() const { return ListKeyValueCount(FdKeyValue->Count()); }

void TCoordinateInterpolator2DNode::InterpolateValue(TMFVec2f& target, float t, int64_t index1, int64_t index2) {
  // The same scheme on 2D points, hence the blend function of TVector2List.
  InterpolateListRuns(target.Items(), FdKeyValue->Items(), t, index1, index2, &TVector2List::AssignLerpRange);
}

void TCoordinateInterpolator2DNode::AssignKeyValue(TMFVec2f& target, int64_t index) {
  AssignListRun(target.Items(), FdKeyValue->Items(), index);
}

// Here an item is a single float, so a key value is a run of floats.
int64_t TVectorInterpolatorNode::KeyValueCount() const { return ListKeyValueCount(FdKeyValue->Count()); }

void TVectorInterpolatorNode::InterpolateValue(TMFFloat& target, float t, int64_t index1, int64_t index2) {
  // Each float is blended on its own; the run is not treated as a vector with a length to keep.
  InterpolateListRuns(target.Items(), FdKeyValue->Items(), t, index1, index2, &TSingleList::AssignLerpRange);
}

void TVectorInterpolatorNode::AssignKeyValue(TMFFloat& target, int64_t index) {
  AssignListRun(target.Items(), FdKeyValue->Items(), index);
}

}  // namespace ostrel
