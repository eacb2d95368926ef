// The HAnim component's behaviour: how a humanoid, its joints, segments and sites compose
// their transformations (joint centres are given in the humanoid's space), the table that
// ties the skin's points to the joints, and the skin that follows the joints.
#include <unordered_map>

#include "base/OstrelLog.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Humanoid

void THAnimHumanoidNode::THAnimHumanoidNodeTransformFunctionality::ApplyTransformation(
    TTransformation& transformation) {
  // Only the matrices change here; the humanoid's own fields apply to everything below it, while
  // the joints' matrices are gathered separately in HumanoidRelativeTransform.
  x3dnodes::MultiplyTransformFields(transformation, *Parent());
}

void THAnimHumanoidNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<THAnimHumanoidNodeTransformFunctionality>(this));
  // The skeleton field also answers to the name humanoidBody.
  FdSkeleton->AddAlternativeName("humanoidBody", 0);
}

// The first non-null result of the callback ends the walk and is handed back, so the skin and
// viewpoints are visited only while nothing has been found. The joints field is not walked here:
// it lists joints, while the skeleton holds the hierarchy.
void* THAnimHumanoidNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = FdSkeleton->Enumerate(func)) return result;
  if (void* result = FdSkin->Enumerate(func)) return result;
  return FdViewpoints->Enumerate(func);
}

void THAnimHumanoidNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  // The push is paired with the Pop in AfterTraverse, so CurrentHumanoid and both transformations
  // end with this humanoid.
  stateStack->Push();
  TX3DGraphTraverseState* state = stateStack->Top();
  state->CurrentHumanoid = this;
  // The relative transformation has to start afresh for each humanoid: the joints below multiply
  // onto it, and joint centres and skin matrices are expressed in this humanoid's space. Without
  // the reset, a humanoid placed under another's joint would take over that joint's motion.
  state->HumanoidRelativeTransform.Init();
  TransformFunctionality()->ApplyTransform(*state);
}

void THAnimHumanoidNode::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  // The skin is computed after the children are traversed, because each joint stores its matrix
  // while it is traversed. Done in BeforeTraverse, the skin would follow the previous pose.
  UpdateSkin();
  stateStack->Pop();
  TInherited::AfterTraverse(stateStack);
}

void THAnimHumanoidNode::ParseAfter(TX3DReaderNames& reader) {
  TInherited::ParseAfter(reader);
  // The order matters: BuildVertexJoints reads the joints field, which FixEmptyJoints may have
  // just filled.
  FixEmptyJoints();
  BuildVertexJoints();
}

void THAnimHumanoidNode::FixEmptyJoints() {
  // A list that names any joint is taken as it stands, even if the skeleton holds more joints than
  // it names.
  if (FdJoints->Count() != 0) return;
  // A joint reachable along several paths is listed once: listed twice, it would move its
  // skin points twice.
  EnumerateNodes(
      THAnimJointNode::StaticClass(),
      [this](TX3DNode* joint) {
        if (FdJoints->IndexOf(joint) < 0) FdJoints->Add(joint);
      },
      false);
  if (FdJoints->Count() != 0)
    LogWarning("", Format("HAnimHumanoid.joints list was empty, fixed to list all %d joints", FdJoints->Count()));
}

// Flattens the per-joint index and weight lists into per-point runs that UpdateSkin can walk
// quickly. Everything is cleared first, so an early return leaves FVertexJoints null and
// UpdateSkin does nothing.
void THAnimHumanoidNode::BuildVertexJoints() {
  FVertexJoints.reset();
  FSkinPoints.clear();
  FSkinKept.clear();
  FSkinFirst.clear();
  FSkinInfluences.clear();
  FSkinJoints.clear();
  FSkinMatrices.clear();
  FSkinJointsField.clear();
  auto* coordinate = dynamic_cast<TCoordinateNode*>(FdSkinCoord->Value());
  if (!coordinate) return;
  const auto& points = coordinate->FdPoint->Items();
  auto table = std::make_unique<std::vector<TVertexJoints>>(static_cast<size_t>(points.Count()));
  // The loaded positions are copied because UpdateSkin overwrites the coordinate node's points;
  // computing from those again would add each pose to the last.
  for (int64_t i = 0; i < points.Count(); ++i) (*table)[static_cast<size_t>(i)].Point = points[i];
  std::unordered_map<THAnimJointNode*, uint32_t> jointIndex;
  for (int64_t j = 0; j < FdJoints->Count(); ++j) {
    // Recorded before the cast, so that entries which are not joints hold their place too and
    // UpdateSkin can compare the field entry by entry.
    FSkinJointsField.push_back(FdJoints->Items(j));
    auto* joint = dynamic_cast<THAnimJointNode*>(FdJoints->Items(j));
    if (!joint) continue;
    const auto& indexes = joint->FdSkinCoordIndex->Items();
    const auto& weights = joint->FdSkinCoordWeight->Items();
    for (int64_t k = 0; k < indexes.Count(); ++k) {
      const int32_t c = indexes[k];
      // An index outside the points is reported and skipped; the joint's other indexes still
      // count.
      if (c < 0 || c >= points.Count()) {
        LogWarning("X3D", Format("HAnimJoint.skinCoord references not existing coordinate index %d (while we have "
                                 "only %d skin coordinates in HAnimHumanoid.skin)",
                                 c, points.Count()));
        continue;
      }
      TVertexJoints& vertex = (*table)[static_cast<size_t>(c)];
      vertex.Joints.push_back(joint);
      // A weight missing from the shorter list counts as 1: with indexes 4, 7, 9 and weights 0.5,
      // 0.25, point 9 follows the joint fully.
      vertex.Weights.push_back(k < weights.Count() ? weights[k] : 1.0f);
      ++vertex.Count;
      // The number offered to emplace is the joint's position in FSkinJoints if it is new. For a
      // joint already known the insertion fails and the earlier number stays, so each joint gets
      // one matrix slot, and joints that move no point get none.
      if (jointIndex.emplace(joint, static_cast<uint32_t>(FSkinJoints.size())).second) FSkinJoints.push_back(joint);
    }
  }
  // Sized once here, so that UpdateSkin only fills the slots and allocates nothing per traversal.
  FSkinMatrices.resize(FSkinJoints.size());
  FSkinPoints.reserve(table->size());
  FSkinKept.reserve(table->size());
  // One entry more than there are points, for the end of the last run.
  FSkinFirst.reserve(table->size() + 1);
  for (const TVertexJoints& vertex : *table) {
    FSkinPoints.push_back(vertex.Point);
    FSkinFirst.push_back(static_cast<uint32_t>(FSkinInfluences.size()));
    // The share of the point that no joint claims. Weights 0.25 and 0.5 leave 0.25, a point
    // without joints keeps 1, and weights adding up to more than 1 give a negative share that
    // offsets the excess.
    float kept = 1;
    for (int32_t k = 0; k < vertex.Count; ++k) {
      kept -= vertex.Weights[static_cast<size_t>(k)];
      FSkinInfluences.push_back({jointIndex[vertex.Joints[static_cast<size_t>(k)]], vertex.Weights[static_cast<size_t>(k)]});
    }
    FSkinKept.push_back(kept);
  }
  // Closes the last run: points with 2, 0 and 1 influences give 0, 2, 2, 3, so point i owns the
  // influences from first[i] up to, but not including, first[i + 1].
  FSkinFirst.push_back(static_cast<uint32_t>(FSkinInfluences.size()));
  FVertexJoints = std::move(table);
}

namespace {

// M * p for a matrix whose last row is 0 0 0 1.
inline TVector3 AffinePoint(const TMatrix4& m, const TVector3& p) {
  // Data is indexed by column, then row, so Data[3] holds the translation. Leaving out the last
  // row saves the division by w.
  const float x = p.Data[0], y = p.Data[1], z = p.Data[2];
  return TVector3(m.Data[0][0] * x + m.Data[1][0] * y + m.Data[2][0] * z + m.Data[3][0],
                  m.Data[0][1] * x + m.Data[1][1] * y + m.Data[2][1] * z + m.Data[3][1],
                  m.Data[0][2] * x + m.Data[1][2] * y + m.Data[2][2] * z + m.Data[3][2]);
}

// The comparison is exact: a matrix that is off by rounding merely takes the general path through
// MultPoint.
inline bool Affine(const TMatrix4& m) {
  return m.Data[0][3] == 0 && m.Data[1][3] == 0 && m.Data[2][3] == 0 && m.Data[3][3] == 1;
}

}  // namespace

// Moves every skin point from its loaded position by the weighted joint matrices and returns the
// changed field, or null when the skin was left alone. It sends no event itself.
TMFVec3f* THAnimHumanoidNode::UpdateSkin() {
  auto* coordinate = dynamic_cast<TCoordinateNode*>(FdSkinCoord->Value());
  if (!coordinate || !FVertexJoints) return nullptr;
  auto& points = coordinate->FdPoint->Items();
  // The flat arrays are valid only for the point count and the joint list they were built from. If
  // either has changed, the points stay as they are instead of being indexed with stale runs.
  if (static_cast<size_t>(points.Count()) != FSkinPoints.size()) return nullptr;
  if (static_cast<size_t>(FdJoints->Count()) != FSkinJointsField.size()) return nullptr;
  for (size_t j = 0; j < FSkinJointsField.size(); ++j)
    if (FdJoints->Items(static_cast<int64_t>(j)) != FSkinJointsField[j]) return nullptr;

  bool affine = true;
  for (size_t j = 0; j < FSkinJoints.size(); ++j) {
    FSkinMatrices[j] = FSkinJoints[j]->HumanoidTransform();
    // One matrix with a perspective part switches the whole skin to MultPoint, which keeps the
    // choice out of the per-joint data.
    affine = affine && Affine(FSkinMatrices[j]);
  }
  const TMatrix4* matrices = FSkinMatrices.data();
  const TSkinInfluence* influences = FSkinInfluences.data();
  const uint32_t* first = FSkinFirst.data();
  const TVector3* loaded = FSkinPoints.data();
  const float* kept = FSkinKept.data();
  TVector3* out = points.L();
  const size_t count = FSkinPoints.size();
  for (size_t i = 0; i < count; ++i) {
    const TVector3 p = loaded[i];
    TVector3 moved;
    for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
      const TMatrix4& m = matrices[influences[k].Joint];
      moved = moved + (affine ? AffinePoint(m, p) : m.MultPoint(p)) * influences[k].Weight;
    }
    // The unclaimed share stays at the loaded position. With weight 0.75 to a joint that takes (0,
    // 0, 0) to (4, 0, 0), a point loaded at the origin ends at (3, 0, 0).
    out[i] = p * kept[i] + moved;
  }
  return coordinate->FdPoint;
}

// ---------------------------------------------------------------------------------------------
// Joint

void THAnimJointNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<THAnimJointNodeTransformFunctionality>(this));
}

void THAnimJointNode::ParseAfter(TX3DReaderNames& reader) {
  TInherited::ParseAfter(reader);
  // The centre of the rest pose is kept apart, because ApplyTransform of the parent joint
  // overwrites FdCenter with the moved centre.
  FCenterAsLoaded = FdCenter->Value();
}

// Takes a point of the rest pose, in the humanoid's space, to where this joint last put it; the
// matrix is the one stored by the latest ApplyTransform.
TVector3 THAnimJointNode::TransformPoint(const TVector3& point) const { return FHumanoidTransform.MultPoint(point); }

void THAnimJointNode::THAnimJointNodeTransformFunctionality::ApplyTransform(TX3DGraphTraverseState& state) {
  THAnimJointNode* joint = Parent();
  // The centre is given in the humanoid's space, but Multiply needs it in the space of the parent
  // joint, hence the inverse of what the joints above have gathered. It must be read before this
  // joint multiplies its own part in.
  const TVector3 center = state.HumanoidRelativeTransform.InverseTransform.MultPoint(joint->FdCenter->Value());
  const TVector4 rotation = joint->FdRotation->Value();
  const TVector3 scale = joint->FdScale->Value();
  const TVector4 scaleOrientation = joint->FdScaleOrientation->Value();
  const TVector3 translation = joint->FdTranslation->Value();
  state.ModelTransform.Multiply(center, rotation, scale, scaleOrientation, translation);
  state.HumanoidRelativeTransform.Multiply(center, rotation, scale, scaleOrientation, translation);
  // Kept for UpdateSkin and for the children's centres below; it leaves out the transformations
  // above the humanoid.
  joint->FHumanoidTransform = state.HumanoidRelativeTransform.Transform;

  // The child joints' centres follow this joint, in the humanoid's space.
  for (int64_t i = 0; i < joint->FdChildren->Count(); ++i) {
    auto* child = dynamic_cast<THAnimJointNode*>(joint->FdChildren->Items(i));
    if (!child) continue;
    // Computed from the loaded centre, so repeated traversals do not accumulate. If this joint
    // turns 90 degrees about Z around (0, 1, 0), a child loaded at (0, 2, 0) gets the centre (-1,
    // 1, 0), which the child's own inverse step brings back to (0, 2, 0).
    const TVector3 moved = joint->TransformPoint(child->FCenterAsLoaded);
    // An unchanged centre sends nothing, so a joint at rest causes no events on each traversal.
    if (TVector3::PerfectlyEquals(moved, child->FdCenter->Value())) continue;
    child->FdCenter->SetValue(moved);
    if (child->FdCenter->Exposed() && child->Scene()) {
      // The event needs a field to carry the value; this one belongs to no node and lives only for
      // the Send.
      std::unique_ptr<TSFVec3f> carrier = TX3DField::Create<TSFVec3f>(nullptr, false, "center");
      carrier->SetValue(moved);
      child->FdCenter->EventOut()->Send(*carrier, child->Scene()->NextEventTime());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Segment, Site

void THAnimSegmentNode::THAnimSegmentNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  const THAnimSegmentNode* node = Parent();
  // A segment has just rotation, scale and translation here, with no centre or scale orientation,
  // so the shorter product is enough.
  transformation.MultiplySimple(node->FdRotation->Value(), node->FdScale->Value(), node->FdTranslation->Value());
}

void THAnimSegmentNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<THAnimSegmentNodeTransformFunctionality>(this));
}

void THAnimSiteNode::THAnimSiteNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  // Unlike a segment, a site goes through the same full set of transformation fields as the
  // humanoid.
  x3dnodes::MultiplyTransformFields(transformation, *Parent());
}

void THAnimSiteNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<THAnimSiteNodeTransformFunctionality>(this));
}

}  // namespace ostrel
