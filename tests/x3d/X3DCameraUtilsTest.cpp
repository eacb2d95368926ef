// Viewpoint nodes made from camera vectors: a bare viewpoint for a gravity up along Y, a
// rotating Transform (or VRML 1.0 Separator) otherwise, and the camera for a box.
#include <gtest/gtest.h>

#include <numbers>

#include "X3DNodeClassesTestSupport.h"
#include "x3d/nodes/X3DCameraUtils.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DCameraUtils = xt::TNodeClassesTest;

// The world vectors of the viewpoint inside `root`, found by a traversal.
void WorldView(TX3DNode* root, TVector3& position, TVector3& direction, TVector3& up, TVector3& gravityUp) {
  TAbstractViewpointNode* found = nullptr;
  root->Traverse(TAbstractViewpointNode::StaticClass(),
                 TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack*, const TTraversingInfo*,
                                           bool&) -> void* {
                   found = static_cast<TAbstractViewpointNode*>(node);
                   return nullptr;
                 }));
  ASSERT_TRUE(found);
  found->GetView(position, direction, up, gravityUp);
}

}  // namespace

TEST_F(X3DCameraUtils, GravityUpAlongYGivesABareViewpoint) {
  for (const TVector3& gravityUp : {TVector3(0, 1, 0), TVector3(0, -1, 0), TVector3(0, 3, 0)}) {
    for (TX3DCameraVersion version : {TX3DCameraVersion::cvVrml2_X3d, TX3DCameraVersion::cvVrml1_0}) {
      SCOPED_TRACE(gravityUp.ToString() + (version == TX3DCameraVersion::cvVrml1_0 ? " VRML 1.0" : " X3D"));
      TAbstractViewpointNode* viewpoint = nullptr;
      NodeOwner<TX3DNode> root = MakeCameraNode(version, "file:///m/a.obj", {1, 2, 3}, {1, 0, 0}, {0, 1, 0},
                                                gravityUp, viewpoint);
      ASSERT_TRUE(root);
      EXPECT_EQ(root.get(), viewpoint) << "the viewpoint is the root";
      if (version == TX3DCameraVersion::cvVrml1_0)
        EXPECT_TRUE(dynamic_cast<TPerspectiveCameraNode_1*>(viewpoint));
      else
        EXPECT_TRUE(dynamic_cast<TViewpointNode*>(viewpoint));
      EXPECT_EQ(viewpoint->BaseUrl(), "file:///m/a.obj");
      EXPECT_TRUE(viewpoint->Name().empty());
      xt::ExpectVector(viewpoint->GetPosition(), {1, 2, 3});
      TVector3 position, direction, up, worldGravityUp;
      viewpoint->GetView(position, direction, up, worldGravityUp);
      xt::ExpectVector(direction, {1, 0, 0});
      xt::ExpectVector(up, {0, 1, 0});
    }
  }
}

TEST_F(X3DCameraUtils, OtherGravityUpGivesARotatingTransform) {
  const TVector3 position(1, 2, 3), direction(1, 0, 0), up(0, 0, 1), gravityUp(0, 0, 1);
  TAbstractViewpointNode* viewpoint = nullptr;
  NodeOwner<TX3DNode> root =
      MakeCameraNode(TX3DCameraVersion::cvVrml2_X3d, "file:///m/a.obj", position, direction, up, gravityUp, viewpoint);
  auto* transform = dynamic_cast<TTransformNode*>(root.get());
  ASSERT_TRUE(transform);
  const TVector4 rotation = transform->FdRotation->Value();
  xt::ExpectVector(rotation.XYZ(), {1, 0, 0});
  EXPECT_NEAR(rotation.Data[3], std::numbers::pi / 2, 1e-6);
  xt::ExpectVector(transform->FdTranslation->Value(), position);
  ASSERT_EQ(transform->FdChildren->Count(), 1);
  EXPECT_EQ(transform->FdChildren->Items(0), viewpoint) << "the returned viewpoint is the one inside";
  ASSERT_TRUE(dynamic_cast<TViewpointNode*>(viewpoint));
  xt::ExpectVector(viewpoint->GetPosition(), {0, 0, 0});
  EXPECT_EQ(transform->BaseUrl(), "file:///m/a.obj");
  EXPECT_TRUE(transform->Name().empty());

  // Under its transform the viewpoint gives back the camera.
  TVector3 worldPosition, worldDirection, worldUp, worldGravityUp;
  WorldView(root.get(), worldPosition, worldDirection, worldUp, worldGravityUp);
  xt::ExpectVector(worldPosition, position);
  xt::ExpectVector(worldDirection, direction);
  xt::ExpectVector(worldUp, up);
  xt::ExpectVector(worldGravityUp, gravityUp);

  // VRML 1.0: a Separator holding the Transform and the camera.
  TAbstractViewpointNode* camera = nullptr;
  NodeOwner<TX3DNode> separator = MakeCameraNode(TX3DCameraVersion::cvVrml1_0, "file:///m/a.wrl", position, direction,
                                                 up, gravityUp, camera);
  ASSERT_TRUE(dynamic_cast<TSeparatorNode_1*>(separator.get()));
  ASSERT_EQ(separator->VRML1ChildrenCount(), 2);
  auto* transform1 = dynamic_cast<TTransformNode_1*>(separator->VRML1Children(0));
  ASSERT_TRUE(transform1);
  xt::ExpectVector(transform1->FdTranslation->Value(), position);
  xt::ExpectVector(transform1->FdRotation->Value().XYZ(), {1, 0, 0});
  EXPECT_EQ(separator->VRML1Children(1), camera);
  ASSERT_TRUE(dynamic_cast<TPerspectiveCameraNode_1*>(camera));
  xt::ExpectVector(camera->GetPosition(), {0, 0, 0});
  for (TX3DNode* node : {separator.get(), static_cast<TX3DNode*>(transform1), static_cast<TX3DNode*>(camera)})
    EXPECT_EQ(node->BaseUrl(), "file:///m/a.wrl");
  // The camera's own orientation is the direction and up turned back by the gravity rotation.
  TVector3 localPosition, localDirection, localUp, localGravityUp;
  camera->GetView(localPosition, localDirection, localUp, localGravityUp);
  xt::ExpectVector(localDirection, {1, 0, 0});
  xt::ExpectVector(localUp, {0, 1, 0});
}

TEST_F(X3DCameraUtils, CameraForABox) {
  const TBox3D box({-1, -1, -1}, {1, 1, 1});
  TVector3 position, direction, up, gravityUp;
  ViewpointForBox(box, 2, 1, false, true, position, direction, up, gravityUp);
  NodeOwner<TX3DNode> root = MakeCameraNodeForBox(TX3DCameraVersion::cvVrml2_X3d, "", box, 2, 1, false, true);
  auto* viewpoint = dynamic_cast<TViewpointNode*>(root.get());
  ASSERT_TRUE(viewpoint) << "looking along -Z with +Y up needs no transform";
  xt::ExpectVector(viewpoint->GetPosition(), position);

  // Up along +Z: a transform.
  NodeOwner<TX3DNode> turned = MakeCameraNodeForBox(TX3DCameraVersion::cvVrml2_X3d, "", box, 1, 2, true, true);
  ASSERT_TRUE(dynamic_cast<TTransformNode*>(turned.get()));
  TVector3 worldPosition, worldDirection, worldUp, worldGravityUp;
  WorldView(turned.get(), worldPosition, worldDirection, worldUp, worldGravityUp);
  ViewpointForBox(box, 1, 2, true, true, position, direction, up, gravityUp);
  xt::ExpectVector(worldPosition, position);
  xt::ExpectVector(worldDirection, direction);
  xt::ExpectVector(worldUp, up);
}
