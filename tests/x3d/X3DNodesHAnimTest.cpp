// The HAnim component: how joints compose their transformations around centres given in the
// humanoid's space, the child joints' centres that follow, the skin's vertex-joints table and
// the skin that follows the joints.
#include <gtest/gtest.h>

#include <numbers>

#include "../base/OstrelAllocationsTestSupport.h"
#include "../files/OstrelFilesTestSupport.h"
#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesHAnim = xt::TNodeClassesTest;

// A humanoid moved by 0 0 1, whose joint J1 turns by a quarter about +Z around 0 1 0 and
// holds J2 (centre 1 1 0) with a box; the skin's first point follows J1 fully, its second
// follows J1 and J2 by 0.3 each, its third no joint.
const char* const Humanoid = R"(#X3D V3.2 utf8
PROFILE Full
DEF H HAnimHumanoid {
  translation 0 0 1
  skeleton DEF J1 HAnimJoint {
    center 0 1 0
    rotation 0 0 1 1.5707963267948966
    skinCoordIndex [ 0 7 1 ]
    skinCoordWeight [ 1 ]
    children DEF J2 HAnimJoint {
      center 1 1 0
      skinCoordIndex 1
      skinCoordWeight 0.3
      children Shape { geometry DEF B Box { } }
    }
  }
  skinCoord DEF C Coordinate { point [ 1 1 0, 3 1 0, 5 5 5 ] }
}
)";

template <class T>
T* Find(TX3DNode& root, const std::string& name) {
  TX3DNode* node = root.TryFindNodeByName(TX3DNode::StaticClass(), name, false);
  EXPECT_TRUE(node && node->Is<T>()) << name;
  return static_cast<T*>(node);
}

void ExpectNear(const TVector3& expected, const TVector3& actual, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(expected[i], actual[i], 1e-5f) << what << " component " << i;
}

using tests_allocations::GAllocations;

}  // namespace

TEST_F(X3DNodesHAnim, LoadingFixesTheJointListAndBuildsTheSkinTable) {
  files_tests::TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Humanoid);
  auto* humanoid = Find<THAnimHumanoidNode>(*root, "H");
  auto* j1 = Find<THAnimJointNode>(*root, "J1");
  auto* j2 = Find<THAnimJointNode>(*root, "J2");
  // The empty joints list lists every joint below the humanoid.
  ASSERT_EQ(humanoid->FdJoints->Count(), 2);
  EXPECT_EQ(humanoid->FdJoints->Items(0), j1);
  EXPECT_EQ(humanoid->FdJoints->Items(1), j2);
  int fixed = 0, index = 0;
  for (const auto& w : warnings.Warnings) {
    fixed += w.Message == "HAnimHumanoid.joints list was empty, fixed to list all 2 joints";
    index += w.Message ==
             "HAnimJoint.skinCoord references not existing coordinate index 7 (while we have only 3 skin coordinates "
             "in HAnimHumanoid.skin)";
  }
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(index, 1);

  // Index 7 is skipped; the missing weights are 1.
  const auto* table = humanoid->VertexJoints();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ((*table)[0].Count, 1);
  EXPECT_EQ((*table)[0].Joints[0], j1);
  EXPECT_EQ((*table)[0].Weights[0], 1.0f);
  ASSERT_EQ((*table)[1].Count, 2);
  EXPECT_EQ((*table)[1].Joints[0], j1);
  EXPECT_EQ((*table)[1].Weights[0], 1.0f);  // beyond skinCoordWeight
  EXPECT_EQ((*table)[1].Joints[1], j2);
  EXPECT_FLOAT_EQ((*table)[1].Weights[1], 0.3f);
  EXPECT_EQ((*table)[2].Count, 0);
  ExpectNear(TVector3(5, 5, 5), (*table)[2].Point, "loaded point");
  // The skeleton's older name.
  EXPECT_GE(humanoid->IndexOfField("humanoidBody"), 0);
}

TEST_F(X3DNodesHAnim, TraversalMovesJointsChildCentresAndTheSkin) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Humanoid);
  auto* j1 = Find<THAnimJointNode>(*root, "J1");
  auto* j2 = Find<THAnimJointNode>(*root, "J2");
  auto* coordinate = Find<TCoordinateNode>(*root, "C");
  ExpectNear(TVector3(1, 1, 0), j1->TransformPoint(TVector3(1, 1, 0)), "identity before any traversal");

  TMatrix4 boxTransform;
  THAnimHumanoidNode* boxHumanoid = nullptr;
  root->Traverse(TAbstractGeometryNode::StaticClass(),
                 TTraversingFunc::Make([&](TX3DNode*, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*,
                                           bool&) -> void* {
                   boxTransform = stack->Top()->ModelTransform.Transform;
                   boxHumanoid = stack->Top()->CurrentHumanoid;
                   return nullptr;
                 }));
  EXPECT_EQ(boxHumanoid, Find<THAnimHumanoidNode>(*root, "H"));
  // J1 turns around its centre, in the humanoid's space (the humanoid's own translation
  // is outside it).
  ExpectNear(TVector3(0, 1, 0), j1->TransformPoint(TVector3(0, 1, 0)), "J1 centre");
  ExpectNear(TVector3(0, 2, 0), j1->TransformPoint(TVector3(1, 1, 0)), "turned point");
  // J2's centre follows J1, from its centre as loaded.
  ExpectNear(TVector3(1, 1, 0), j2->CenterAsLoaded(), "J2 loaded centre");
  ExpectNear(TVector3(0, 2, 0), j2->FdCenter->Value(), "J2 centre");
  // J2 adds nothing of its own: the box stands where J1 and the humanoid put it.
  ExpectNear(TVector3(0, 2, 1), boxTransform.MultPoint(TVector3(1, 1, 0)), "box point");
  ExpectNear(TVector3(0, 2, 0), j2->TransformPoint(TVector3(1, 1, 0)), "J2 humanoid transform");

  // The skin: point 0 follows J1 fully; point 1 (3 1 0) follows J1 by 1 and J2 by 0.3 (both
  // move it to (0 4 0)), so it keeps -0.3 of itself; point 2 stays.
  const auto& points = coordinate->FdPoint->Items();
  ExpectNear(TVector3(0, 2, 0), points[0], "skin point 0");
  ExpectNear(TVector3(3, 1, 0) * -0.3f + TVector3(0, 4, 0) * 1.3f, points[1], "skin point 1");
  ExpectNear(TVector3(5, 5, 5), points[2], "skin point 2");
}

TEST_F(X3DNodesHAnim, SkinIsLeftAloneWhenItsPointCountChanged) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Humanoid);
  auto* humanoid = Find<THAnimHumanoidNode>(*root, "H");
  auto* coordinate = Find<TCoordinateNode>(*root, "C");
  coordinate->FdPoint->Items().Add(TVector3(9, 9, 9));
  EXPECT_EQ(humanoid->UpdateSkin(), nullptr);
  ExpectNear(TVector3(1, 1, 0), coordinate->FdPoint->Items()[0], "untouched");
  coordinate->FdPoint->Items().SetCount(3);
  EXPECT_EQ(humanoid->UpdateSkin(), coordinate->FdPoint);
}

TEST_F(X3DNodesHAnim, SegmentAndSiteTransformTheirChildren) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.2 utf8
PROFILE Full
DEF S HAnimSegment { translation 1 0 0 scale 2 2 2 children Shape { geometry Box { } } }
DEF T HAnimSite { center 1 0 0 rotation 0 0 1 3.141592653589793 children Shape { geometry Box { } } }
)");
  std::vector<TMatrix4> transforms;
  root->Traverse(TAbstractGeometryNode::StaticClass(),
                 TTraversingFunc::Make([&](TX3DNode*, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*,
                                           bool&) -> void* {
                   transforms.push_back(stack->Top()->ModelTransform.Transform);
                   return nullptr;
                 }));
  ASSERT_EQ(transforms.size(), 2u);
  ExpectNear(TVector3(3, 2, 2), transforms[0].MultPoint(TVector3(1, 1, 1)), "segment");
  ExpectNear(TVector3(2, 0, 0), transforms[1].MultPoint(TVector3(0, 0, 0)), "site turns around its centre");
}

TEST_F(X3DNodesHAnim, WeightsIndexesAndTheFixedJointList) {
  // Three joints under the skeleton and an empty joints list; the first skin point follows A
  // and B by 0.3 each, A also names index 7 of a 5-point skin.
  files_tests::TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.2 utf8
PROFILE Full
DEF H HAnimHumanoid {
  skeleton [
    DEF A HAnimJoint { translation 0 10 0 skinCoordIndex [ 0 7 1 ] skinCoordWeight [ 0.3 0.5 1 ] }
    DEF B HAnimJoint { translation 0 0 10 skinCoordIndex 0 skinCoordWeight 0.3 }
    DEF C HAnimJoint { translation 5 0 0 skinCoordIndex 4 }
  ]
  skinCoord DEF S Coordinate { point [ 1 2 3, 1 0 0, 2 0 0, 3 0 0, 4 0 0 ] }
}
)");
  std::vector<std::string> messages;
  for (const auto& w : warnings.Warnings) messages.push_back(w.Message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "HAnimHumanoid.joints list was empty, fixed to list all 3 joints",
                          "HAnimJoint.skinCoord references not existing coordinate index 7 (while we have only 5 skin "
                          "coordinates in HAnimHumanoid.skin)"}));
  auto* humanoid = Find<THAnimHumanoidNode>(*root, "H");
  ASSERT_EQ(humanoid->FdJoints->Count(), 3);

  root->Traverse(TX3DNode::StaticClass(), TTraversingFunc::Make([](TX3DNode*, TX3DGraphTraverseStateStack*,
                                                                   const TTraversingInfo*, bool&) -> void* {
                   return nullptr;
                 }));
  const TVector3List& skin = Find<TCoordinateNode>(*root, "S")->FdPoint->Items();
  struct TCase {
    int Index;
    TVector3 Expected;
  };
  const TCase cases[] = {
      // 0.4 of itself, 0.3 moved by A, 0.3 moved by B.
      {0, TVector3(1, 2, 3) * 0.4f + TVector3(1, 12, 3) * 0.3f + TVector3(1, 2, 13) * 0.3f},
      // Index 7 skipped, the weight of index 1 is A's third.
      {1, TVector3(1, 10, 0)},
      {2, TVector3(2, 0, 0)},
      {3, TVector3(3, 0, 0)},
      // No weight given: 1.
      {4, TVector3(9, 0, 0)},
  };
  for (const TCase& c : cases) ExpectNear(c.Expected, skin[c.Index], "skin point " + std::to_string(c.Index));

  // A joints list that no longer holds the joints the table names leaves the skin alone.
  humanoid->FdJoints->Clear();
  EXPECT_EQ(humanoid->UpdateSkin(), nullptr);
}

TEST_F(X3DNodesHAnim, SteadySkinningAllocatesNothing) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(Humanoid);
  auto* humanoid = Find<THAnimHumanoidNode>(*root, "H");
  root->Traverse(TX3DNode::StaticClass(), TTraversingFunc::Make([](TX3DNode*, TX3DGraphTraverseStateStack*,
                                                                   const TTraversingInfo*, bool&) -> void* {
                   return nullptr;
                 }));
  const TVector3List& points = Find<TCoordinateNode>(*root, "C")->FdPoint->Items();
  const TVector3 first = points[0];
  // The counter sees allocations.
  const uint64_t probe = GAllocations.load();
  int* volatile probed = new int(1);  // volatile: an optimizer may drop a plain new/delete pair
  delete probed;
  EXPECT_GT(GAllocations.load(), probe);
  const uint64_t before = GAllocations.load();
  for (int frame = 0; frame < 3; ++frame) ASSERT_NE(humanoid->UpdateSkin(), nullptr);
  EXPECT_EQ(GAllocations.load() - before, 0u);
  // Each frame starts from the loaded points: the same joints give the same skin.
  ExpectNear(first, points[0], "skin point 0 after three frames");
}
