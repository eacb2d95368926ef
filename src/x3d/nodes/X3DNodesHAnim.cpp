// The HAnim component's behaviour: how a humanoid, its joints, segments and sites compose
// their transformations (joint centres are given in the humanoid's space), the table that
// ties the skin's points to the joints, and the skin that follows the joints.
#include "base/OstrelLog.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Humanoid

void THAnimHumanoidNode::THAnimHumanoidNodeTransformFunctionality::ApplyTransformation(
    TTransformation& transformation) {
  x3dnodes::MultiplyTransformFields(transformation, *Parent());
}

void THAnimHumanoidNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<THAnimHumanoidNodeTransformFunctionality>(this));
  FdSkeleton->AddAlternativeName("humanoidBody", 0);
}

void* THAnimHumanoidNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = FdSkeleton->Enumerate(func)) return result;
  if (void* result = FdSkin->Enumerate(func)) return result;
  return FdViewpoints->Enumerate(func);
}

void THAnimHumanoidNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  stateStack->Push();
  TX3DGraphTraverseState* state = stateStack->Top();
  state->CurrentHumanoid = this;
  state->HumanoidRelativeTransform.Init();
  TransformFunctionality()->ApplyTransform(*state);
}

void THAnimHumanoidNode::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  UpdateSkin();
  stateStack->Pop();
  TInherited::AfterTraverse(stateStack);
}

void THAnimHumanoidNode::ParseAfter(TX3DReaderNames& reader) {
  TInherited::ParseAfter(reader);
  FixEmptyJoints();
  BuildVertexJoints();
}

void THAnimHumanoidNode::FixEmptyJoints() {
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

void THAnimHumanoidNode::BuildVertexJoints() {
  FVertexJoints.reset();
  auto* coordinate = dynamic_cast<TCoordinateNode*>(FdSkinCoord->Value());
  if (!coordinate) return;
  const auto& points = coordinate->FdPoint->Items();
  auto table = std::make_unique<std::vector<TVertexJoints>>(static_cast<size_t>(points.Count()));
  for (int64_t i = 0; i < points.Count(); ++i) (*table)[static_cast<size_t>(i)].Point = points[i];
  for (int64_t j = 0; j < FdJoints->Count(); ++j) {
    auto* joint = dynamic_cast<THAnimJointNode*>(FdJoints->Items(j));
    if (!joint) continue;
    const auto& indexes = joint->FdSkinCoordIndex->Items();
    const auto& weights = joint->FdSkinCoordWeight->Items();
    for (int64_t k = 0; k < indexes.Count(); ++k) {
      const int32_t c = indexes[k];
      if (c < 0 || c >= points.Count()) {
        LogWarning("X3D", Format("HAnimJoint.skinCoord references not existing coordinate index %d (while we have "
                                 "only %d skin coordinates in HAnimHumanoid.skin)",
                                 c, points.Count()));
        continue;
      }
      TVertexJoints& vertex = (*table)[static_cast<size_t>(c)];
      vertex.Joints.push_back(joint);
      vertex.Weights.push_back(k < weights.Count() ? weights[k] : 1.0f);
      ++vertex.Count;
    }
  }
  FVertexJoints = std::move(table);
}

TMFVec3f* THAnimHumanoidNode::UpdateSkin() {
  auto* coordinate = dynamic_cast<TCoordinateNode*>(FdSkinCoord->Value());
  if (!coordinate || !FVertexJoints) return nullptr;
  auto& points = coordinate->FdPoint->Items();
  if (static_cast<size_t>(points.Count()) != FVertexJoints->size()) return nullptr;
  for (size_t i = 0; i < FVertexJoints->size(); ++i) {
    const TVertexJoints& vertex = (*FVertexJoints)[i];
    float remaining = 1;
    TVector3 moved;
    for (int32_t k = 0; k < vertex.Count; ++k) {
      remaining -= vertex.Weights[static_cast<size_t>(k)];
      moved = moved + vertex.Joints[static_cast<size_t>(k)]->TransformPoint(vertex.Point) *
                          vertex.Weights[static_cast<size_t>(k)];
    }
    points[static_cast<int64_t>(i)] = vertex.Point * remaining + moved;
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
  FCenterAsLoaded = FdCenter->Value();
}

TVector3 THAnimJointNode::TransformPoint(const TVector3& point) const { return FHumanoidTransform.MultPoint(point); }

void THAnimJointNode::THAnimJointNodeTransformFunctionality::ApplyTransform(TX3DGraphTraverseState& state) {
  THAnimJointNode* joint = Parent();
  const TVector3 center = state.HumanoidRelativeTransform.InverseTransform.MultPoint(joint->FdCenter->Value());
  const TVector4 rotation = joint->FdRotation->Value();
  const TVector3 scale = joint->FdScale->Value();
  const TVector4 scaleOrientation = joint->FdScaleOrientation->Value();
  const TVector3 translation = joint->FdTranslation->Value();
  state.ModelTransform.Multiply(center, rotation, scale, scaleOrientation, translation);
  state.HumanoidRelativeTransform.Multiply(center, rotation, scale, scaleOrientation, translation);
  joint->FHumanoidTransform = state.HumanoidRelativeTransform.Transform;

  // The child joints' centres follow this joint, in the humanoid's space.
  for (int64_t i = 0; i < joint->FdChildren->Count(); ++i) {
    auto* child = dynamic_cast<THAnimJointNode*>(joint->FdChildren->Items(i));
    if (!child) continue;
    const TVector3 moved = joint->TransformPoint(child->FCenterAsLoaded);
    if (TVector3::PerfectlyEquals(moved, child->FdCenter->Value())) continue;
    child->FdCenter->SetValue(moved);
    if (child->FdCenter->Exposed() && child->Scene()) {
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
  transformation.MultiplySimple(node->FdRotation->Value(), node->FdScale->Value(), node->FdTranslation->Value());
}

void THAnimSegmentNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<THAnimSegmentNodeTransformFunctionality>(this));
}

void THAnimSiteNode::THAnimSiteNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  x3dnodes::MultiplyTransformFields(transformation, *Parent());
}

void THAnimSiteNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<THAnimSiteNodeTransformFunctionality>(this));
}

}  // namespace ostrel
