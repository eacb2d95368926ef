// Viewpoint nodes made from camera vectors.
#include "x3d/nodes/X3DCameraUtils.h"

#include <utility>

#include "transform/OstrelCameras.h"

namespace ostrel {

// Builds a viewpoint under an arbitrary gravity up by comparing that vector with +Y. If the two
// are parallel, the camera node itself is the result; otherwise a parent carries the position and
// the tilt, and the camera keeps only the orientation left over. The box variant derives its
// vectors first, then goes through the simple variant into the same code. `viewpoint` is a plain
// pointer into the returned graph, so the result must outlive its use.
NodeOwner<TX3DNode> MakeCameraNode(TX3DCameraVersion version, const std::string& baseUrl,
                                   const TVector3& position, const TVector3& direction, const TVector3& up,
                                   const TVector3& gravityUp, TAbstractViewpointNode*& viewpoint) {
  const bool vrml1 = version == TX3DCameraVersion::cvVrml1_0;
  // (0, 1, 0) x gravityUp.
  const TVector3 axis(gravityUp.Data[2], 0, -gravityUp.Data[0]);
  auto newCamera = [&]() -> NodeOwner<TAbstractViewpointNode> {
    if (vrml1) return TX3DNode::Create<TPerspectiveCameraNode_1>({}, baseUrl);
    return TX3DNode::Create<TViewpointNode>({}, baseUrl);
  };

  // A gravity up along -Y also gives a zero axis, so it takes this branch and only `up` shapes the
  // orientation.
  if (axis.IsZero()) {
    NodeOwner<TAbstractViewpointNode> camera = newCamera();
    camera->SetPosition(position);
    camera->SetOrientation(OrientationFromDirectionUp(direction, up));
    viewpoint = camera.get();
    return NodeOwner<TX3DNode>(std::move(camera));
  }

  const float angle = AngleBetweenVectors(TVector3(0, 1, 0), gravityUp);
  // The parent will turn everything by `angle`, so the vectors are turned back by it first. With
  // gravity up (0, 0, 1) the axis is (1, 0, 0) and the angle pi/2: direction (0, 1, 0) becomes (0,
  // 0, -1) and up (0, 0, 1) becomes (0, 1, 0).
  const TVector3 localDirection = RotatePointAroundAxisRad(-angle, direction, axis);
  const TVector3 localUp = RotatePointAroundAxisRad(-angle, up, axis);
  NodeOwner<TAbstractViewpointNode> camera = newCamera();
  camera->SetPosition(TVector3(0, 0, 0));
  camera->SetOrientation(OrientationFromDirectionUp(localDirection, localUp));
  viewpoint = camera.get();

  if (vrml1) {
    NodeOwner<TTransformNode_1> transform = TX3DNode::Create<TTransformNode_1>({}, baseUrl);
    transform->FdTranslation->SetValue(position);
    transform->FdRotation->SetValue(TVector4(axis, angle));
    NodeOwner<TSeparatorNode_1> separator = TX3DNode::Create<TSeparatorNode_1>({}, baseUrl);
    // In VRML 1.0 a transform affects the siblings after it, so it must be added before the
    // camera; the separator keeps it from reaching later nodes.
    separator->VRML1ChildAdd(transform.get());
    separator->VRML1ChildAdd(camera.get());
    return NodeOwner<TX3DNode>(std::move(separator));
  }
  NodeOwner<TTransformNode> transform = TX3DNode::Create<TTransformNode>({}, baseUrl);
  transform->SetTranslation(position);
  transform->SetRotation(TVector4(axis, angle));
  transform->AddChildren(camera.get(), true);
  return NodeOwner<TX3DNode>(std::move(transform));
}

NodeOwner<TX3DNode> MakeCameraNodeSimple(TX3DCameraVersion version, const std::string& baseUrl,
                                         const TVector3& position, const TVector3& direction, const TVector3& up,
                                         const TVector3& gravityUp) {
  // Needs no initial value, since both paths of MakeCameraNode assign it before returning.
  TAbstractViewpointNode* ignored;
  return MakeCameraNode(version, baseUrl, position, direction, up, gravityUp, ignored);
}

NodeOwner<TX3DNode> MakeCameraNodeForBox(TX3DCameraVersion version, const std::string& baseUrl, const TBox3D& box,
                                         int wantedDirectionAxis, int wantedUpAxis, bool wantedDirectionPositive,
                                         bool wantedUpPositive) {
  TVector3 position, direction, up, gravityUp;
  ViewpointForBox(box, wantedDirectionAxis, wantedUpAxis, wantedDirectionPositive, wantedUpPositive, position,
                  direction, up, gravityUp);
  return MakeCameraNodeSimple(version, baseUrl, position, direction, up, gravityUp);
}

}  // namespace ostrel
