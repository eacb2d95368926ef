// Viewpoints and NavigationInfo (world-space camera vectors with their warnings, view angles,
// orthographic rectangles, set_bind reaching the scene's stacks, navigation and transition
// types), Billboard, Collision and LOD.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesNavigation.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Shared fixture: the node-class support base plus a warning catcher, so a test can assert both a
// result and the exact warnings it produced.
class X3DNodesNavigation : public xt::TNodeClassesTest {
protected:
  // Collects warnings for the whole test. Table-driven tests clear it before each case, since
  // otherwise the counts would add up from case to case.
  xt::TWarningCatcher Catcher;
  // Counts warnings whose message contains the text anywhere, so a caller can check a fixed
  // beginning and ignore a variable ending. Each match adds 1 through the bool-to-int conversion.
  int WarningsWith(const std::string& text) const {
    int n = 0;
    for (const xt::TWarning& w : Catcher.Warnings) n += w.Message.find(text) != std::string::npos;
    return n;
  }
};

// Traverses the whole graph (so that bindable nodes and lights learn their transformation).
void TraverseAll(TX3DNode* root) {
  // Visits are wanted only for their side effects on the nodes. The callback returns null because
  // a non-null result ends the traversal early, which would leave later nodes without their
  // transformation.
  root->Traverse(TX3DNode::StaticClass(),
                 TTraversingFunc::Make([](TX3DNode*, TX3DGraphTraverseStateStack*, const TTraversingInfo*,
                                          bool&) -> void* { return nullptr; }));
}

// What a traversal met: each shape with its state's transformation and nesting counters.
struct TShapeVisit {
  std::string Name;
  TMatrix4 Transform;
  uint32_t Invisible, NoCollision;
};
// Lists shapes in traversal order, so tests may compare by index. A shape that the traversal
// skips, such as an unselected LOD child, has no entry.
std::vector<TShapeVisit> ShapeVisits(TX3DNode* root) {
  std::vector<TShapeVisit> visits;
  root->Traverse(TShapeNode::StaticClass(), TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                                                      const TTraversingInfo*, bool&) -> void* {
                   // The top state describes this node only while the callback runs, so its values
                   // are copied into the visit instead of keeping the pointer.
                   const TX3DGraphTraverseState* state = stack->Top();
                   visits.push_back({node->Name(), state->ModelTransform.Transform, state->InvisibleDepth,
                                     state->NoCollisionDepth});
                   return nullptr;
                 }));
  return visits;
}

// A bindable stack that records the requests.
class TRecordingStack : public TX3DBindableStackBasic {
public:
  struct TRequest {
    TAbstractBindableNode* Node;
    bool Value;
  };
  std::vector<TRequest> Requests;
  // Does not call the base class: the request is only noted, in order of arrival, and no node
  // becomes bound.
  void Set_Bind(TAbstractBindableNode* node, bool value) override { Requests.push_back({node, value}); }
};

// Gives viewpoints and navigation infos a separate recorder each, so a request that goes to the
// wrong stack shows up as a wrong count in both.
class TStackEngine : public xt::TRecordingEventsEngine {
public:
  TRecordingStack Viewpoints, NavigationInfos;
  TX3DBindableStackBasic* ViewpointStack() override { return &Viewpoints; }
  TX3DBindableStackBasic* NavigationInfoStack() override { return &NavigationInfos; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Viewpoints

TEST_F(X3DNodesNavigation, GetViewWithOverridesAndWarnings) {
  // Each DEF exercises one rule for choosing the vectors: orientation alone, a zero override, one
  // override without the other, overrides that need normalizing, and a parent transformation with
  // and without its effect on gravity.
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF Plain Viewpoint { position 1 2 3  orientation 1 0 0 1.5707963 }
DEF ZeroDir Viewpoint { orientation 1 0 0 1.5707963  direction 0 0 0 }
DEF ZeroUp Viewpoint { up 0 0 0 }
DEF AlongX Viewpoint { orientation 1 0 0 1.5707963  direction 1 0 0 }
DEF Given Viewpoint { direction 0 0 5  up 0 3 0  gravityUp 0 0 0 }
DEF T Transform { translation 10 0 0  scale 2 2 2  rotation 0 0 1 1.5707963  children [
  DEF Moved Viewpoint { position 1 0 0  gravityUp 0 2 0 }
  DEF Untransformed Viewpoint { gravityUp 0 2 0  gravityTransform FALSE } ] }
)");
  // Must come before GetView: "Moved" and "Untransformed" learn their parent's transformation
  // during a traversal, and their expected vectors are in world space.
  TraverseAll(root.get());
  struct TCase {
    const char* Name;
    TVector3 Position, Direction, Up, GravityUp;
    const char* Warning;
  };
  // Plain: a quarter turn around X takes the direction (0,0,-1) to (0,1,0) and the up (0,1,0) to
  // (0,0,1). AlongX replaces only the direction and keeps that turned up vector. Moved: (1,0,0) is
  // scaled to (2,0,0), turned around Z to (0,2,0) and translated to (10,2,0). Untransformed starts
  // at the default (0,0,10) and ends at (10,0,20), but its gravity up ignores the parent's
  // rotation. Given shows that a zero gravityUp falls back to +Y without a warning.
  const TCase cases[] = {
      {"Plain", {1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, nullptr},
      {"ZeroDir", {0, 0, 10}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0},
       "Viewpoint \"direction\" must not be zero, assuming defaults"},
      {"ZeroUp", {0, 0, 10}, {0, 0, -1}, {0, 1, 0}, {0, 1, 0}, "Viewpoint \"up\" must not be zero, assuming defaults"},
      {"AlongX", {0, 0, 10}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, nullptr},
      {"Given", {0, 0, 10}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}, nullptr},
      {"Moved", {10, 2, 0}, {0, 0, -1}, {-1, 0, 0}, {-1, 0, 0}, nullptr},
      {"Untransformed", {10, 0, 20}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* viewpoint = xt::FindNamed<TAbstractViewpointNode>(root.get(), c.Name);
    ASSERT_TRUE(viewpoint);
    // GetView itself gives the warnings, so the list is emptied right before the call.
    Catcher.Warnings.clear();
    TVector3 position, direction, up, gravityUp;
    viewpoint->GetView(position, direction, up, gravityUp);
    xt::ExpectVector(position, c.Position, 1e-4f);
    xt::ExpectVector(direction, c.Direction);
    xt::ExpectVector(up, c.Up);
    xt::ExpectVector(gravityUp, c.GravityUp);
    // Has to be an ASSERT, as the lines below index the first warning. Cases without an expected
    // message also prove that nothing was reported.
    ASSERT_EQ(Catcher.Warnings.size(), c.Warning ? 1u : 0u);
    if (c.Warning) {
      EXPECT_EQ(Catcher.Warnings[0].Message, c.Warning);
      EXPECT_EQ(Catcher.Warnings[0].Category, "VRML/X3D");
    }
  }

  // The view matrix looks from the position along the direction.
  auto* moved = xt::FindNamed<TViewpointNode>(root.get(), "Moved");
  const TMatrix4 view = moved->GetViewMatrix();
  // The viewpoint's world position must land at the origin and its direction on -Z, even though
  // the parent has rolled the camera by a quarter turn and scaled it by 2.
  xt::ExpectVector(view.MultPoint({10, 2, 0}), {0, 0, 0}, 1e-4f);
  xt::ExpectVector(view.MultDirection({0, 0, -1}), {0, 0, -1});
  // Exact equality, with the projection on the left: a point goes through the view matrix first
  // and the projection second.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(moved->GetProjectionViewMatrix(), moved->GetProjectionMatrix() * view));
  EXPECT_EQ(moved->TransformationChange(), TNodeTransformationChange::ntcViewpoint);
}

TEST_F(X3DNodesNavigation, ViewpointProjectionsDescriptionsAndChangeKinds) {
  NodeOwner<TViewpointNode> viewpoint = TX3DNode::Create<TViewpointNode>();
  NodeOwner<TOrthoViewpointNode> ortho = TX3DNode::Create<TOrthoViewpointNode>("Top");
  NodeOwner<TPerspectiveCameraNode_1> camera = TX3DNode::Create<TPerspectiveCameraNode_1>();
  NodeOwner<TOrthographicCameraNode_1> orthoCamera = TX3DNode::Create<TOrthographicCameraNode_1>();
  EXPECT_EQ(viewpoint->GetProjectionType(), TProjectionType::ptPerspective);
  EXPECT_EQ(ortho->GetProjectionType(), TProjectionType::ptOrthographic);
  EXPECT_EQ(camera->GetProjectionType(), TProjectionType::ptPerspective);
  EXPECT_EQ(orthoCamera->GetProjectionType(), TProjectionType::ptOrthographic);
  xt::ExpectVector(camera->GetPosition(), {0, 0, 1});
  camera->SetPosition({4, 5, 6});
  xt::ExpectVector(camera->FdPosition->Value(), {4, 5, 6});

  // Compared without a tolerance, so a freshly created node has to use exactly these default
  // values, down to the last bit.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(viewpoint->GetProjectionMatrix(),
                                        MakePerspectiveMatrix(0.7853982f, 1, 1, 100)));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(ortho->GetProjectionMatrix(),
                                        OrthoProjection(TFloatRectangle{-1, -1, 2, 2}, 1, 100)));

  // The rectangle takes only the items the list has.
  struct TRectangleCase {
    std::vector<float> Items;
    TFloatRectangle Rectangle;
  };
  // Items are left, bottom, right, top, while the rectangle stores sizes. {-3,-4,5} gives the
  // width 5 - (-3) = 8 and keeps the default height 2. A lone -3 moves the left edge but keeps the
  // default width 2, so the rectangle spans -3 to -1 and does not stretch to the default right
  // edge at 1.
  const TRectangleCase rectangles[] = {
      {{}, {-1, -1, 2, 2}},
      {{-3}, {-3, -1, 2, 2}},
      {{-3, -4, 5}, {-3, -4, 8, 2}},
      {{-3, -4, 5, 6}, {-3, -4, 8, 10}},
  };
  for (const TRectangleCase& c : rectangles) {
    // The same node serves all cases, so its list is emptied first; otherwise the items of the
    // previous case would stay in front.
    ortho->FdFieldOfView->Items().Clear();
    for (float item : c.Items) ortho->FdFieldOfView->Items().Add(item);
    const TFloatRectangle r = ortho->FieldOfViewRectangle();
    EXPECT_EQ(r.Left, c.Rectangle.Left);
    EXPECT_EQ(r.Bottom, c.Rectangle.Bottom);
    EXPECT_EQ(r.Width, c.Rectangle.Width);
    EXPECT_EQ(r.Height, c.Rectangle.Height);
  }

  // The text shown for a viewpoint falls back in steps: the description if set, else the node's
  // name, else its type name. This viewpoint has neither of the first two.
  EXPECT_EQ(viewpoint->DisplayDescription(), "Viewpoint");
  EXPECT_EQ(ortho->DisplayDescription(), "Top");
  ortho->FdDescription->SetValue("From above");
  EXPECT_EQ(ortho->DisplayDescription(), "From above");

  // The casts give the braced list a single element type, which the range-for needs because the
  // fields have different classes.
  for (TX3DField* field : {static_cast<TX3DField*>(viewpoint->FdOrientation), static_cast<TX3DField*>(viewpoint->FdDirection),
                           static_cast<TX3DField*>(viewpoint->FdUp), static_cast<TX3DField*>(viewpoint->FdGravityUp),
                           static_cast<TX3DField*>(viewpoint->FdPosition)})
    EXPECT_EQ(field->Changes(), TX3DChangeKind::chViewpointVectors) << field->Name();
  // The field of view alters the projection but not the camera vectors, so it reports a different
  // change kind from the fields above.
  EXPECT_EQ(viewpoint->FdFieldOfView->Changes(), TX3DChangeKind::chViewpointProjection);
}

TEST_F(X3DNodesNavigation, ViewAngles) {
  constexpr float Pi4 = 0.7853982f;
  // The angle across an axis twice as long as the one given. Doubling the size doubles the tangent
  // of the half angle, not the angle: tan(pi/8) is 0.414, doubled 0.828, which gives about 1.384
  // and not pi/2.
  const float wide = static_cast<float>(2 * std::atan(2 * std::tan(std::numbers::pi / 8)));
  struct TCase {
    float FieldOfView;
    TFieldOfViewAxis Axis;
    float Width, Height;
    float Horizontal, Vertical;
  };
  // The axis setting says which side of the viewport receives the given angle; the other is
  // derived from the aspect ratio. At 200x100, faSmallest assigns pi/4 to the vertical side and
  // faLargest to the horizontal one. The last two rows show the input limits: 4 is lowered to pi -
  // 0.01 and 0.001 is raised to 0.01.
  const TCase cases[] = {
      {Pi4, TFieldOfViewAxis::faSmallest, 200, 100, wide, Pi4},
      {Pi4, TFieldOfViewAxis::faSmallest, 100, 200, Pi4, wide},
      {Pi4, TFieldOfViewAxis::faLargest, 200, 100, Pi4, OtherAxisAngle(Pi4, 0.5f)},
      {Pi4, TFieldOfViewAxis::faLargest, 100, 200, OtherAxisAngle(Pi4, 0.5f), Pi4},
      {Pi4, TFieldOfViewAxis::faHorizontal, 100, 200, Pi4, wide},
      {Pi4, TFieldOfViewAxis::faVertical, 100, 200, OtherAxisAngle(Pi4, 0.5f), Pi4},
      {4, TFieldOfViewAxis::faSmallest, 100, 100, 3.1315928f, 3.1315928f},
      {0.001f, TFieldOfViewAxis::faSmallest, 100, 100, 0.01f, 0.01f},
  };
  for (const TCase& c : cases) {
    const TVector2 angles = TViewpointNode::ViewAngles(c.FieldOfView, c.Axis, c.Width, c.Height);
    EXPECT_NEAR(angles.Data[0], c.Horizontal, 1e-6) << c.FieldOfView << " " << static_cast<int>(c.Axis);
    EXPECT_NEAR(angles.Data[1], c.Vertical, 1e-6) << c.FieldOfView << " " << static_cast<int>(c.Axis);
  }
  // A literal value checks the result independently of the formula used for `wide`.
  EXPECT_NEAR(TViewpointNode::ViewAngles(Pi4, TFieldOfViewAxis::faSmallest, 200, 100).Data[0], 1.3837, 1e-4);
  // Limited to pi: a wide viewport with a nearly full vertical angle.
  const TVector2 limited = TViewpointNode::ViewAngles(3, TFieldOfViewAxis::faSmallest, 1e6f, 1);
  // The half angle is so close to pi/2 here that rounding could push the doubled value past pi.
  // Comparing as doubles keeps the check exact.
  EXPECT_LE(static_cast<double>(limited.Data[0]), static_cast<double>(3.1415927f));
  EXPECT_FALSE(std::isnan(limited.Data[1]));
}

TEST_F(X3DNodesNavigation, AdjustFieldOfView) {
  struct TCase {
    TFloatRectangle Rectangle;
    float Width, Height;
    TFloatRectangle Expected;
  };
  // Only the side that is too short for the viewport's aspect grows, and it grows around its
  // middle. For {0,0,4,1} in a square viewport the height goes from 1 to 4 around y = 0.5, so the
  // bottom moves to 0.5 - 2 = -1.5.
  const TCase cases[] = {
      {{-1, -1, 2, 2}, 200, 100, {-2, -1, 4, 2}},
      {{-1, -1, 2, 2}, 100, 200, {-1, -2, 2, 4}},
      {{-1, -1, 2, 2}, 50, 50, {-1, -1, 2, 2}},
      {{0, 0, 4, 1}, 100, 100, {0, -1.5f, 4, 4}},
  };
  for (const TCase& c : cases) {
    const TFloatRectangle r = TOrthoViewpointNode::AdjustFieldOfView(c.Rectangle, c.Width, c.Height);
    EXPECT_FLOAT_EQ(r.Left, c.Expected.Left);
    EXPECT_FLOAT_EQ(r.Bottom, c.Expected.Bottom);
    EXPECT_FLOAT_EQ(r.Width, c.Expected.Width);
    EXPECT_FLOAT_EQ(r.Height, c.Expected.Height);
  }
  xt::TLogCatcher log;
  // A height of zero has no aspect ratio to adjust, so the rectangle comes back as it was and the
  // event is logged once.
  const TFloatRectangle flat = TOrthoViewpointNode::AdjustFieldOfView({-1, 1, 2, 0}, 200, 100);
  EXPECT_EQ(flat.Height, 0) << "returned unchanged";
  EXPECT_EQ(flat.Left, -1);
  EXPECT_EQ(log.Count("OrthoViewpoint: OrthoViewpoint.fieldOfView extent (max-min) is zero"), 1);
  EXPECT_TRUE(Catcher.Warnings.empty()) << "a plain log line, not a warning";
}

TEST_F(X3DNodesNavigation, SetBindReachesTheScenesStacks) {
  // Declared before the nodes, so it is destroyed after them: they are given a plain pointer to
  // it.
  TStackEngine engine;
  NodeOwner<TViewpointNode> viewpoint = TX3DNode::Create<TViewpointNode>();
  NodeOwner<TNavigationInfoNode> navigation = TX3DNode::Create<TNavigationInfoNode>();
  NodeOwner<TOrthoViewpointNode> outside = TX3DNode::Create<TOrthoViewpointNode>();
  viewpoint->SetBound(true);  // outside a scene: nothing
  viewpoint->SetScene(&engine);
  navigation->SetScene(&engine);
  viewpoint->SetBound(true);
  viewpoint->SetBound(false);
  navigation->SetBound(true);
  // This node has no scene, so the event must pass without effect. A stray request would raise the
  // viewpoint count above 2.
  outside->EventSet_bind->Send(true, TX3DTime{1, 0});
  // Exactly two: the call made before SetScene is neither recorded nor replayed once the scene is
  // set.
  ASSERT_EQ(engine.Viewpoints.Requests.size(), 2u);
  EXPECT_EQ(engine.Viewpoints.Requests[0].Node, viewpoint.get());
  EXPECT_TRUE(engine.Viewpoints.Requests[0].Value);
  EXPECT_FALSE(engine.Viewpoints.Requests[1].Value);
  ASSERT_EQ(engine.NavigationInfos.Requests.size(), 1u);
  EXPECT_EQ(engine.NavigationInfos.Requests[0].Node, navigation.get());
  // Detaches the nodes from the local engine before the test ends, so that neither keeps a pointer
  // to it.
  viewpoint->SetScene(nullptr);
  navigation->SetScene(nullptr);
}

TEST_F(X3DNodesNavigation, NavigationAndTransitionTypes) {
  NodeOwner<TNavigationInfoNode> info = TX3DNode::Create<TNavigationInfoNode>();
  struct TKindCase {
    std::vector<std::string> Types;
    TNavigationKind Kind;
    const char* Warning;
  };
  // The first recognized type decides and the rest are not looked at. "ANY" is passed over
  // silently, and an unknown name is passed over with a warning; names are case-sensitive, so
  // "walk" is unknown and "FLY" wins. "NONE" counts as a real choice and stops the search. A list
  // that yields nothing gives nkExamine.
  const TKindCase kinds[] = {
      {{"EXAMINE", "ANY"}, TNavigationKind::nkExamine, nullptr},
      {{"ANY", "WALK"}, TNavigationKind::nkWalk, nullptr},
      {{"ANY"}, TNavigationKind::nkExamine, nullptr},
      {{}, TNavigationKind::nkExamine, nullptr},
      {{"walk", "FLY"}, TNavigationKind::nkFly, "Unknown NavigationInfo.type \"walk\""},
      {{"NONE", "WALK"}, TNavigationKind::nkNone, nullptr},
      {{"ARCHITECTURE"}, TNavigationKind::nkTurntable, nullptr},
      {{"TURNTABLE"}, TNavigationKind::nkTurntable, nullptr},
      {{"LOOKAT", "WALK"}, TNavigationKind::nkExamine,
       "TODO: Navigation type \"LOOKAT\" is not yet supported, treating like \"EXAMINE\""},
  };
  for (const TKindCase& c : kinds) {
    // The empty list is handled separately because indexing the first element of an empty vector
    // is undefined.
    SCOPED_TRACE(c.Types.empty() ? "(empty)" : c.Types[0]);
    info->FdType->Items().Clear();
    for (const std::string& type : c.Types) info->FdType->Items().Add(type);
    Catcher.Warnings.clear();
    EXPECT_EQ(NavigationKindOfNavigationInfo(info.get()), c.Kind);
    ASSERT_EQ(Catcher.Warnings.size(), c.Warning ? 1u : 0u);
    if (c.Warning) {
      EXPECT_EQ(Catcher.Warnings[0].Message, c.Warning);
      EXPECT_EQ(Catcher.Warnings[0].Category, "X3D");
    }
  }
  // A scene may have no NavigationInfo; null gives the same result as an empty type list.
  EXPECT_EQ(NavigationKindOfNavigationInfo(nullptr), TNavigationKind::nkExamine);

  struct TTransitionCase {
    std::vector<std::string> Types;
    bool Animates;
    int Warnings;
  };
  // The first known type decides here too. Unknown names give one warning each and are skipped, so
  // {"FOO","BAR"} gives two warnings and then the default, which is to animate.
  const TTransitionCase transitions[] = {
      {{"LINEAR"}, true, 0},      {{"TELEPORT"}, false, 0},         {{"ANIMATE", "TELEPORT"}, true, 0},
      {{"FOO", "TELEPORT"}, false, 1}, {{"FOO", "BAR"}, true, 2}, {{}, true, 0},
  };
  for (const TTransitionCase& c : transitions) {
    info->FdTransitionType->Items().Clear();
    for (const std::string& type : c.Types) info->FdTransitionType->Items().Add(type);
    Catcher.Warnings.clear();
    EXPECT_EQ(TransitionAnimates(info.get()), c.Animates) << c.Types.size();
    ASSERT_EQ(static_cast<int>(Catcher.Warnings.size()), c.Warnings);
    if (c.Warnings > 0) EXPECT_EQ(Catcher.Warnings[0].Message, "Unrecognized transitionType \"FOO\"");
  }
  EXPECT_TRUE(TransitionAnimates(nullptr));
}

TEST_F(X3DNodesNavigation, ViewpointGroupEnumeratesItsChildren) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF VG ViewpointGroup { children [ DEF A Viewpoint { } ViewpointGroup { children DEF B OrthoViewpoint { } } ] }
)");
  std::vector<std::string> found;
  root->EnumerateNodes(TAbstractViewpointNode::StaticClass(), [&](TX3DNode* node) { found.push_back(node->Name()); },
                       true);
  // The viewpoint inside the nested group is found as well, and the order follows the file.
  EXPECT_EQ(found, (std::vector<std::string>{"A", "B"}));
}

// ---------------------------------------------------------------------------------------------
// Billboard

TEST_F(X3DNodesNavigation, BillboardTurnsTowardsTheCamera) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF T Transform { translation 5 0 0  children DEF B Billboard { children DEF S Shape { } } }
)");
  auto* billboard = xt::FindNamed<TBillboardNode>(root.get(), "B");
  ASSERT_TRUE(billboard);
  EXPECT_EQ(billboard->TransformationChange(), TNodeTransformationChange::ntcTransform);
  // The rotation shows only in the state passed along during a traversal, so each check traverses
  // again. It uses EXPECT and an identity fallback because ASSERT cannot be used in a lambda that
  // returns a value.
  auto shapeTransform = [&] {
    const std::vector<TShapeVisit> visits = ShapeVisits(root.get());
    EXPECT_EQ(visits.size(), 1u);
    return visits.empty() ? TMatrix4::Identity() : visits[0].Transform;
  };
  // Before any camera: no rotation.
  xt::ExpectVector(shapeTransform().MultDirection({0, 0, 1}), {0, 0, 1});

  struct TCase {
    TVector3 Axis;
    TVector3 CameraPosition, CameraDirection, CameraUp;
    TVector3 Front, Up;  // where the local +Z and +Y end up
  };
  // The camera is given in world space and the billboard stands at (5,0,0). A camera at (-5,3,0)
  // is offset by (-10,3,0); the part along the Y axis is dropped, which leaves -X as the front.
  // Straight above, nothing remains after dropping it, and the expected front is the unrotated +Z,
  // not the -Z left by the preceding case. With a zero axis, the front is the reverse of the
  // camera's direction and the up is the camera's up.
  const TCase cases[] = {
      // Around +Y: the front turns to the camera, in the billboard's space.
      {{0, 1, 0}, {15, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {-5, 3, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {5, 0, -10}, {0, 0, 1}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}},
      // The camera on the axis (straight above): the orientation stays.
      {{0, 1, 0}, {5, 10, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}},
      // Screen alignment: the axes follow the camera's.
      {{0, 0, 0}, {15, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}},
      // A -0 axis is not the zero vector, and has no plane: the orientation stays.
      {{-0.0f, 0, 0}, {15, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.CameraPosition.ToString() + " axis " + c.Axis.ToString());
    billboard->FdAxisOfRotation->SetValue(c.Axis);
    billboard->CameraChanged(c.CameraPosition, c.CameraDirection, c.CameraUp);
    EXPECT_TRUE(billboard->CameraKnown());
    const TMatrix4 m = shapeTransform();
    xt::ExpectVector(m.MultDirection({0, 0, 1}), c.Front);
    xt::ExpectVector(m.MultDirection({0, 1, 0}), c.Up);
    // The turn is around the billboard's own origin, so the parent's translation must survive
    // unchanged.
    xt::ExpectVector(m.MultPoint({0, 0, 0}), {5, 0, 0});
  }

  // Screen alignment with a camera looking along its own up: still a rotation.
  billboard->FdAxisOfRotation->SetValue({0, 0, 0});
  // Direction and up are the same unit vector, so their cross product is zero and gives no side
  // axis. The checks below accept any orientation, provided that the matrix does not collapse or
  // skew.
  billboard->CameraChanged({0, 0, 0}, {0.6f, 0, 0.8f}, {0.6f, 0, 0.8f});
  const TMatrix4 m = shapeTransform();
  for (const TVector3& axis : {TVector3(1, 0, 0), TVector3(0, 1, 0), TVector3(0, 0, 1)})
    EXPECT_NEAR(m.MultDirection(axis).Length(), 1, 1e-5) << axis.ToString();
  EXPECT_NEAR(TVector3::DotProduct(m.MultDirection({1, 0, 0}), m.MultDirection({0, 0, 1})), 0, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Collision

TEST_F(X3DNodesNavigation, CollisionChoosesWhatIsShownAndWhatCollides) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
Collision { proxy DEF ProxyShape Shape { }  children DEF Child Shape { } }
Collision { enabled FALSE  proxy DEF IgnoredProxy Shape { }  children DEF Disabled Shape { } }
Collision { children DEF Plain Shape { } }
DEF After Shape { }
)");
  const std::vector<TShapeVisit> visits = ShapeVisits(root.get());
  struct TExpected {
    const char* Name;
    uint32_t Invisible, NoCollision;
  };
  // With a proxy, the proxy is met first and marked invisible, then the children are marked as not
  // colliding. A disabled Collision marks its children the same way but never visits its proxy.
  // "Plain" has no proxy, so its child is both visible and colliding. "After" has zero in both
  // counters, which shows that they are restored when a Collision is left.
  const TExpected expected[] = {
      {"ProxyShape", 1, 0}, {"Child", 0, 1}, {"Disabled", 0, 1}, {"Plain", 0, 0}, {"After", 0, 0},
  };
  ASSERT_EQ(visits.size(), std::size(expected)) << "the proxy of a disabled Collision is ignored";
  for (size_t i = 0; i < visits.size(); ++i) {
    EXPECT_EQ(visits[i].Name, expected[i].Name);
    EXPECT_EQ(visits[i].Invisible, expected[i].Invisible) << visits[i].Name;
    EXPECT_EQ(visits[i].NoCollision, expected[i].NoCollision) << visits[i].Name;
  }

  // Plain enumeration: the proxy first, then the children.
  auto* collision = dynamic_cast<TCollisionNode*>(root->FdChildren->Items(0));
  std::vector<std::string> active;
  collision->DirectEnumerateActive(TEnumerateChildrenFunction::Make([&](TX3DNode*, TX3DNode* child) -> void* {
    active.push_back(child->Name());
    return nullptr;
  }));
  // Here only the first Collision is asked, and null from the callback continues to the next
  // child.
  EXPECT_EQ(active, (std::vector<std::string>{"ProxyShape", "Child"}));

  // A traversal that ends at the proxy restores the counter: the next traversal starts clean.
  root->Traverse(TShapeNode::StaticClass(),
                 TTraversingFunc::Make([](TX3DNode*, TX3DGraphTraverseStateStack*, const TTraversingInfo*,
                                          bool&) -> void* { return reinterpret_cast<void*>(1); }));
  // Index 4 is "After", which lies outside the Collision nodes. The aborted traversal stopped at
  // ProxyShape, while the invisible counter was raised; a counter left raised would show here as
  // 1.
  EXPECT_EQ(ShapeVisits(root.get())[4].Invisible, 0u);

  // VRML 2.0 calls `enabled` "collide".
  NodeOwner<TX3DRootNode> vrml2 = xt::LoadClassicText("#VRML V2.0 utf8\nCollision { collide FALSE }\n");
  EXPECT_FALSE(dynamic_cast<TCollisionNode*>(vrml2->FdChildren->Items(0))->FdEnabled->Value());
}

TEST_F(X3DNodesNavigation, CollisionBoxProxy) {
  NodeOwner<TCollisionNode> collision = TX3DNode::Create<TCollisionNode>("C", "file:///models/a.x3d");
  // An empty box still produces a proxy node, only without children. Leaving the proxy null would
  // have the opposite effect: without a proxy the children themselves collide.
  collision->SetBoxProxy(TBox3D::Empty());
  auto* empty = dynamic_cast<TTransformNode*>(collision->FdProxy->Value());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->FdChildren->Count(), 0) << "nothing collides for an empty box";

  collision->SetBoxProxy(TBox3D({0, 0, 0}, {2, 4, 6}));
  auto* transform = dynamic_cast<TTransformNode*>(collision->FdProxy->Value());
  ASSERT_TRUE(transform);
  // A Box geometry is centred on its own origin, so the Transform has to move it to the middle of
  // the bounds: from (0,0,0) to (2,4,6) that is (1,2,3).
  xt::ExpectVector(transform->FdTranslation->Value(), {1, 2, 3});
  ASSERT_EQ(transform->FdChildren->Count(), 1);
  auto* shape = dynamic_cast<TShapeNode*>(transform->FdChildren->Items(0));
  ASSERT_TRUE(shape);
  auto* box = dynamic_cast<TBoxNode*>(shape->FdGeometry->Value());
  ASSERT_TRUE(box);
  xt::ExpectVector(box->FdSize->Value(), {2, 4, 6});
  // The generated nodes take the base URL of the Collision but not its name "C".
  for (TX3DNode* node : {static_cast<TX3DNode*>(transform), static_cast<TX3DNode*>(shape), static_cast<TX3DNode*>(box)}) {
    EXPECT_EQ(node->BaseUrl(), "file:///models/a.x3d");
    EXPECT_TRUE(node->Name().empty());
  }

  NodeOwner<TGroupNode> child = TX3DNode::Create<TGroupNode>("Child");
  // A leftover child, to show that the call below replaces the list and does not append to it. The
  // temporary owner ends with this statement, so from then on only the list keeps the node.
  collision->FdChildren->Add(TX3DNode::Create<TGroupNode>().get());
  collision->SetChildrenWithBoxProxy(child.get(), TBox3D({-1, -1, -1}, {1, 1, 1}));
  ASSERT_EQ(collision->FdChildren->Count(), 1);
  EXPECT_EQ(collision->FdChildren->Items(0), child.get());
  xt::ExpectVector(dynamic_cast<TTransformNode*>(collision->FdProxy->Value())->FdTranslation->Value(), {0, 0, 0});
}

// ---------------------------------------------------------------------------------------------
// LOD

TEST_F(X3DNodesNavigation, LODEnumeratesItsFirstChildAndChoosesLevels) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF Three LOD { center 1 0 0  range [ 10, 20 ]  children [ DEF L0 Shape { } DEF L1 Shape { } DEF L2 Shape { } ] }
DEF Two LOD { range [ 10, 20 ]  children [ DEF M0 Shape { } DEF M1 Shape { } ] }
DEF NoRanges LOD { children [ DEF N0 Shape { } DEF N1 Shape { } ] }
DEF Empty LOD { range [ 10 ] }
)");
  const std::vector<TShapeVisit> visits = ShapeVisits(root.get());
  // One shape for each LOD that has children: a traversal goes to the first child only, whatever
  // the ranges say, and the LOD named "Empty" adds none.
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].Name, "L0");
  EXPECT_EQ(visits[1].Name, "M0");
  EXPECT_EQ(visits[2].Name, "N0");

  auto* three = xt::FindNamed<TLODNode>(root.get(), "Three");
  auto* two = xt::FindNamed<TLODNode>(root.get(), "Two");
  auto* noRanges = xt::FindNamed<TLODNode>(root.get(), "NoRanges");
  auto* empty = xt::FindNamed<TLODNode>(root.get(), "Empty");
  EXPECT_EQ(three->TransformationChange(), TNodeTransformationChange::ntcLOD);
  const TMatrix4 identity = TMatrix4::Identity();
  struct TCase {
    TLODNode* Node;
    TMatrix4 InverseTransform;
    TVector3 Camera;
    int32_t Level;
  };
  // The distance is measured from the center (1,0,0), so a camera at x = 12 is 11 away and gets
  // level 1. The two limits differ when met exactly: distance 10 still gives level 0, while
  // distance 20 already gives level 2. The translation by -30 brings x = 36 back to 6, which is
  // distance 5. "Two" has ranges for three levels but only two children, so the level is capped at
  // 1. Without ranges or without children the result is 0.
  const TCase cases[] = {
      {three, identity, {6, 0, 0}, 0},
      {three, identity, {11, 0, 0}, 0},
      {three, identity, {12, 0, 0}, 1},
      {three, identity, {16, 0, 0}, 1},
      {three, identity, {21, 0, 0}, 2},
      {three, identity, {100, 0, 0}, 2},
      {three, MakeTranslationMatrix({-30, 0, 0}), {36, 0, 0}, 0},
      {two, identity, {100, 0, 0}, 1},
      {noRanges, identity, {100, 0, 0}, 0},
      {empty, identity, {100, 0, 0}, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(c.Node->LevelForCamera(c.InverseTransform, c.Camera), c.Level) << c.Node->Name() << " " << c.Camera.ToString();

  // A matrix that makes a direction of the camera position: level 0, with the warning.
  TMatrix4 projective = identity;
  // With this element zero, a transformed position gets a homogeneous coordinate of 0 and cannot
  // be divided back into a point.
  projective.Data[3][3] = 0;
  EXPECT_EQ(three->LevelForCamera(projective, {100, 0, 0}), 0);
  // Only the fixed beginning of the message is matched. The count covers the whole test, so it
  // also shows that the table above did not cause this warning.
  EXPECT_EQ(WarningsWith("Cannot transform camera position 100.00 0.00 0.00 to LOD node local coordinate space, "
                         "transformation results in direction (not point): "),
            1);

  // VRML 2.0 calls `children` "level".
  NodeOwner<TX3DRootNode> vrml2 =
      xt::LoadClassicText("#VRML V2.0 utf8\nLOD { range [ 5 ]  level [ Shape { } Group { } ] }\n");
  auto* lod = dynamic_cast<TLODNode*>(vrml2->FdChildren->Items(0));
  ASSERT_TRUE(lod);
  EXPECT_EQ(lod->FdChildren->Count(), 2);
  EXPECT_EQ(lod->FdChildren->AlternativeName(2), "level");
}

// ---------------------------------------------------------------------------------------------
// Real data

namespace {

// What the node behaviour makes of a scene: per shape reached, its lights and nesting
// counters; per viewpoint, its description and world vectors; per LOD, its first level.
std::string BehaviourSummary(TX3DNode* root) {
  // Plain text makes two scenes comparable with one string comparison, and a failure prints the
  // differing lines. Three decimals hide small rounding differences between encodings.
  std::string text;
  root->Traverse(TX3DNode::StaticClass(), TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                                                    const TTraversingInfo*, bool&) -> void* {
                   const TX3DGraphTraverseState* state = stack->Top();
                   if (node->Is<TShapeNode>()) {
                     const TLightInstancesList* lights = state->ActiveLights();
                     text += Format("Shape lights %d invisible %d nocollision %d\n",
                                    lights ? static_cast<int>(lights->Count()) : 0,
                                    static_cast<int>(state->InvisibleDepth), static_cast<int>(state->NoCollisionDepth));
                     // The list is null when no light has reached the shape, which is reported as
                     // 0 lights above.
                     if (lights)
                       for (int64_t i = 0; i < lights->Count(); ++i)
                         text += Format("  %s radius %.3f\n", (*lights)[i].Node->X3DType(), (*lights)[i].WorldRadius);
                   }
                   return nullptr;
                 }));
  // The vectors after the traversal, which gave every viewpoint its transformation.
  root->EnumerateNodes(TAbstractViewpointNode::StaticClass(), [&](TX3DNode* node) {
    // A static cast is enough, since the enumeration passes only nodes of this class.
    auto* viewpoint = static_cast<TAbstractViewpointNode*>(node);
    TVector3 position, direction, up, gravityUp;
    viewpoint->GetView(position, direction, up, gravityUp);
    // The gravity up vector is fetched because GetView fills all four, but it is not part of the
    // summary.
    text += Format("Viewpoint \"%s\" %.3f %.3f %.3f / %.3f %.3f %.3f / %.3f %.3f %.3f\n",
                   viewpoint->DisplayDescription(), position.Data[0], position.Data[1], position.Data[2],
                   direction.Data[0], direction.Data[1], direction.Data[2], up.Data[0], up.Data[1], up.Data[2]);
  }, true);
  root->EnumerateNodes(TLODNode::StaticClass(), [&](TX3DNode* node) {
    auto* lod = static_cast<TLODNode*>(node);
    text += Format("LOD %d levels, far camera level %d\n", static_cast<int>(lod->FdChildren->Count()),
                   lod->LevelForCamera(TMatrix4::Identity(), TVector3(1e6f, 0, 0)));
  }, false);
  return text;
}

}  // namespace

TEST_F(X3DNodesNavigation, SourcebookLightsViewpointsLODAndCollisionAgreeAcrossEncodings) {
  // Each scene exists in three encodings, and they must lead to the same behaviour, which tests
  // the readers and the nodes together on real files.
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int scenes = 0, lit = 0, viewpoints = 0, lods = 0, collisions = 0;
  for (const char* chapter : {"Chapter20Lighting", "Chapter25LevelOfDetail", "Chapter26Viewpoint",
                              "Chapter27SensingVisibilityProximityCollision"})
    for (const auto& entry : std::filesystem::directory_iterator(dir / chapter)) {
      // The .x3dv file stands for the scene, so each one is counted once; the other two file names
      // are derived from it.
      if (entry.path().extension() != ".x3dv") continue;
      // Filled in the order of the extension list below: 0 is classic, 1 is XML and 2 is VRML 97.
      // The comparisons rely on this order.
      std::string summaries[3];
      int i = 0;
      for (const char* extension : {".x3dv", ".x3d", ".wrl"}) {
        std::filesystem::path file = entry.path();
        file.replace_extension(extension);
        SCOPED_TRACE(file.string());
        // The graph lives for one iteration only. The summary is a string of its own and outlives
        // it.
        NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(file.string()));
        summaries[i++] = BehaviourSummary(root.get());
      }
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(summaries[0], summaries[1]) << "XML encoding";
      EXPECT_EQ(summaries[0], summaries[2]) << "VRML 97";
      // Each of these sums counts scenes, not occurrences: a scene adds at most 1 to each, however
      // many lines match.
      lit += summaries[0].find("Shape lights 1") != std::string::npos;
      viewpoints += summaries[0].find("Viewpoint \"") != std::string::npos;
      lods += summaries[0].find("LOD ") != std::string::npos;
      collisions += summaries[0].find("invisible 1") != std::string::npos;
      ++scenes;
    }
  // These minimums keep the test from passing on nothing: summaries that are all empty would still
  // agree with each other.
  EXPECT_GT(scenes, 30);
  EXPECT_GT(lit, 0) << "local lights reach their shapes";
  EXPECT_GT(viewpoints, 5);
  EXPECT_GT(lods, 0);
  EXPECT_GT(collisions, 0) << "the collision proxy is invisible";
}
