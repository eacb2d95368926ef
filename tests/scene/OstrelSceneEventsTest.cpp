// The scene's change processing, time, events and sensors: small classic files driven by
// given time steps, keys, fake picks and a fake camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../ui/OstrelUITestSupport.h"
#include "../x3d/X3DTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_ui::TLogCapture;
using TTexts = std::vector<std::string>;

// Goes in front of every scene body the tests load. The trailing newline matters, because the body
// is appended directly and has to start on a line of its own.
const char* const Header = "#X3D V3.2 utf8\nPROFILE Interchange\n";

// Parses classic text held in memory. The URL only names the document for the loader; the content
// comes from the stream. The caller receives an owner and must keep it or release it to a scene.
NodeOwner<TX3DRootNode> ClassicText(const std::string& text) {
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  // Writing left the position behind the last byte, so without this the loader would start at the
  // end and find nothing.
  stream.SetPosition(0);
  return LoadX3DClassic(stream, "file:///t/a.x3dv");
}

// Compares without tolerance, so even the smallest movement counts as a difference. Corners are
// read only when neither box is empty: two empty boxes are equal, an empty and a non-empty one are
// not.
bool BoxesEqual(const TBox3D& a, const TBox3D& b) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  return TVector3::PerfectlyEquals(a.Data[0], b.Data[0]) && TVector3::PerfectlyEquals(a.Data[1], b.Data[1]);
}

// The message of the exception `action` raises ("" when none).
template <class F>
std::string MessageOf(F action) {
  // Only exceptions derived from std::exception are turned into text; others pass through to the
  // test. An exception with an empty message can't be told from no exception.
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Every listened event as "name=value", in order.
class TSendLog {
public:
  // The handler keeps a bare pointer to this log, so no listened event may be sent once the log is
  // gone. The order of the list passed in has no effect on the recorded order, which is the order
  // of sending.
  void Listen(std::initializer_list<TX3DEvent*> events) {
    for (TX3DEvent* e : events)
      e->AddNotification(TX3DEventReceive::Make([this](TX3DEvent* event, const TX3DField& value, const TX3DTime&) {
        Texts.push_back(event->Name() + "=" + x3d_tests::ValueText(value));
      }));
  }
  // Hands over the lines and leaves the log empty, so each check sees just what was sent since the
  // previous one. Tests also call it and drop the result to discard events they don't examine.
  TTexts Take() { return std::exchange(Texts, {}); }
  TTexts Texts;
};

// Shared fixture: Load builds a fresh scene from a text body, Step advances it by one frame, and
// Node and OnlyShape fetch what a test acts on. Load has to come first, since the others work on
// the scene it makes. ChangedAllCount tells a change made in place from one that rebuilt the
// shapes.
class SceneEventsTest : public ::testing::Test {
protected:
  // Started first, finished last: the scenes the tests make go before it.
  scene_tests::TSceneModules Modules;

  // Destroys the scene before the members go. CameraTest depends on this being a separate step,
  // because it takes the scene out of its world first and calls this last.
  void TearDown() override { Scene.reset(); }

  // Loads the body, counts the rebuilds from then on, turns events on and the time to 0.
  void Load(const std::string& body) {
    // A second Load in the same test destroys the previous scene, so node and shape pointers taken
    // from it must be fetched again. ChangedAllCount is not reset here; tests that load in a loop
    // clear it themselves.
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    // release() gives up this function's ownership of the graph, so from here on it belongs with
    // the scene.
    Scene->Load(ClassicText(Header + body).release(), true);
    Scene->OnChangedAll = TSceneNotifyEvent::Make([this](TOstrelSceneCore*) { ++ChangedAllCount; });
    Scene->SetProcessEvents(true);
    // Comes after events are turned on, so the reset can deliver time 0 to the scene's nodes.
    // Starting at 0 instead of the clock's time is what lets tests expect exact texts such as
    // touchTime=0.
    Scene->ResetTime(0);
  }
  // One frame of the given length.
  void Step(float seconds) {
    // Marks a new frame. The scene takes one Update per frame, so without this line a second Step
    // would leave the time where it was.
    Fps.UpdateFrame();
    // Update takes this by reference as a way to ask for the scene's removal; the tests don't look
    // at the answer.
    TRemoveRequest remove = TRemoveRequest::rrNone;
    Scene->Update(seconds, remove);
  }
  // Finds a node by its DEF name and checks its class. A missing node or wrong class is reported
  // with the name but doesn't stop the test, because a fatal assertion can't be used in a function
  // that returns a value. The result is meaningful only if the check passed.
  template <class T>
  T* Node(const std::string& name) {
    TX3DNode* node = Scene->RootNode()->TryFindNodeByName(TX3DNode::StaticClass(), name, false);
    EXPECT_TRUE(node && node->Is<T>()) << name;
    return static_cast<T*>(node);
  }
  // For scenes with exactly one shape. The list is asked for anew at each call, so the result also
  // fits the tree after a rebuild.
  TShape* OnlyShape() {
    TShapeList& shapes = Scene->Shapes()->TraverseList(false);
    EXPECT_EQ(shapes.Count(), 1);
    return shapes[0];
  }

  std::unique_ptr<TOstrelSceneCore> Scene;
  TFramesPerSecond Fps;
  int ChangedAllCount = 0;
};

// The sensor's fraction f runs from 0 to 1 each second, the interpolator turns it into x = 4f, and
// the last route writes that to T. At 0.25 s the box of size 2 is therefore centred at x = 1 and
// spans 0 to 2.
const char* const Animated =
    "DEF T Transform { children Shape { geometry Box { size 2 2 2 } } }\n"
    "DEF TS TimeSensor { cycleInterval 1 loop TRUE }\n"
    "DEF PI PositionInterpolator { key [0 1] keyValue [0 0 0, 4 0 0] }\n"
    "ROUTE TS.fraction_changed TO PI.set_fraction\n"
    "ROUTE PI.value_changed TO T.set_translation\n";

// ---------------------------------------------------------------------------------------------
// The road of one event

TEST_F(SceneEventsTest, TimeSensorDrivesATransformWithoutRebuild) {
  Load(Animated);
  auto* transform = Node<TTransformNode>("T");
  // Taken after loading, to show at the end that movement of a transformation alone doesn't
  // advance the state hash. A Switch choice does advance it.
  const uint64_t hash = Scene->StateHash();
  struct TRow {
    double Time;
    float X;
  };
  // The wrap at 1 sends fraction 1 (the end of the cycle), then the next cycle starts.
  const TRow rows[] = {{0.25, 1}, {0.5, 2}, {0.75, 3}, {1.0, 4}, {1.25, 1}, {1.5, 2}};
  for (const TRow& row : rows) {
    Step(0.25f);
    EXPECT_DOUBLE_EQ(Scene->Time(), row.Time);
    EXPECT_NEAR(transform->FdTranslation->Value().Data[0], row.X, 1e-5f) << row.Time;
    // The scene's box and the shape's own box are both read after every step, so a move that
    // refreshes just one of them is caught. The half size of 1 gives the limits x - 1 and x + 1.
    const TBox3D box = Scene->LocalBoundingBox();
    EXPECT_NEAR(box.Data[0].Data[0], row.X - 1, 1e-5f) << row.Time;
    EXPECT_NEAR(box.Data[1].Data[0], row.X + 1, 1e-5f) << row.Time;
    EXPECT_NEAR(OnlyShape()->BoundingBox().Center().Data[0], row.X, 1e-5f);
  }
  // Six moves and no rebuild: routed translations have to be applied to the existing shapes tree.
  EXPECT_EQ(ChangedAllCount, 0);
  EXPECT_EQ(Scene->StateHash(), hash);
}

TEST_F(SceneEventsTest, TimeSensorActivationSendsItsEventsInOrder) {
  // The start time lies between the two steps below. All times here are binary fractions, so the
  // sums are exact and the logged texts can be compared literally.
  Load("DEF TS TimeSensor { cycleInterval 1 startTime 0.125 }");
  auto* sensor = Node<TTimeSensorNode>("TS");
  TSendLog log;
  log.Listen({sensor->EventIsActive, sensor->EventElapsedTime, sensor->EventFraction_changed, sensor->EventTime,
              sensor->EventCycleTime});
  // Time 0.0625 is still before the start at 0.125, so the sensor has to stay silent.
  Step(0.0625f);
  EXPECT_EQ(log.Take(), TTexts{});
  // Brings the time to 0.0625 + 0.5625 = 0.625. The sensor has then run for 0.625 - 0.125 = 0.5 s,
  // half of its cycle. cycleTime reports when the cycle began, 0.125, and not the time of the
  // frame that noticed it.
  Step(0.5625f);
  EXPECT_EQ(log.Take(),
            (TTexts{"isActive=TRUE", "elapsedTime=0.5", "fraction_changed=0.5", "time=0.625", "cycleTime=0.125"}));
  // The node is created on its own, without a scene, so Start has to refuse with a message.
  EXPECT_EQ(MessageOf([] { TTimeSensorNode::Create<TTimeSensorNode>("")->Start(false, true, 0); }),
            "TTimeSensorNode.Start can only be called when node is part of scene");
}

// ---------------------------------------------------------------------------------------------
// Change processing

TEST_F(SceneEventsTest, SwitchChoiceChangesNoTreeAndAdvancesTheState) {
  Load("DEF S Switch { whichChoice 0 children [ Shape { geometry Box { } } Shape { geometry Sphere { } } ] }");
  auto* switchNode = Node<TSwitchNode>("S");
  // Kept to compare by address later: an unchanged pointer shows that the tree was kept and not
  // replaced.
  TShapeTreeGroup* tree = Scene->Shapes();
  const uint64_t hash = Scene->StateHash();
  EXPECT_EQ(Scene->ActiveShapeCount(), 1);
  // A choice of -1 selects no child. The shapes stay in the tree but none is active, which is why
  // the active count drops to 0 and the box becomes empty although nothing was rebuilt.
  switchNode->FdWhichChoice->Send(-1);
  EXPECT_EQ(ChangedAllCount, 0);
  EXPECT_EQ(Scene->Shapes(), tree);
  // Code that compares hashes to detect a changed scene would miss the switch if the value stayed
  // the same, as no rebuild announces it.
  EXPECT_GT(Scene->StateHash(), hash);
  EXPECT_EQ(Scene->ActiveShapeCount(), 0);
  EXPECT_TRUE(Scene->LocalBoundingBox().IsEmpty());
}

TEST_F(SceneEventsTest, ChildrenChangesRebuildOnceAtTheOutermostEnd) {
  Load("DEF G Group { children Shape { geometry Box { } } }");
  auto* group = Node<TGroupNode>("G");
  TLogCapture log;
  // A global switch that makes the scene log its changes. It has to be turned off again at the
  // end, or later tests would log them too.
  LogChanges = true;
  struct TCase {
    const char* Name;
    bool Add;
    const char* Line;
  };
  // The two cases differ in the flag passed to the rebuild: adding children counts as additions
  // only, removing one doesn't. Both run on the same scene, the add case first.
  const TCase cases[] = {{"addChildren", true, "ChangedAll (OnlyAdditions: True)"},
                         {"removeChildren", false, "ChangedAll (OnlyAdditions: False)"}};
  for (const TCase& c : cases) {
    ChangedAllCount = 0;
    log.Lines.clear();
    TX3DNode* shape = nullptr;
    // Opened twice to test nesting. The event is sent at depth 2; the first close leaves depth 1
    // and must hold the rebuild back, the second reaches 0 and must run it once.
    Scene->OpenChangeSchedule();
    Scene->OpenChangeSchedule();
    if (c.Add) {
      NodeOwner<TX3DNode> extra = TX3DNode::Create<TShapeNode>("Extra");
      // A field without a parent node, used purely as the value carried by the event.
      std::unique_ptr<TMFNode> value = TMFNode::Create(nullptr, false, "value", {});
      // Both the value and the local owner end with this block, before the schedule closes. From
      // then on the new Shape has to be held by the group's own children list.
      value->Add(extra.get());
      group->EventAddChildren->Send(*value);
    } else {
      // The add case has left two children, so taking the last one away still leaves the group
      // with a shape.
      shape = group->FdChildren->Items(group->FdChildren->Count() - 1);
      std::unique_ptr<TMFNode> value = TMFNode::Create(nullptr, false, "value", {});
      value->Add(shape);
      group->EventRemoveChildren->Send(*value);
    }
    Scene->CloseChangeSchedule();
    EXPECT_EQ(ChangedAllCount, 0) << c.Name;
    Scene->CloseChangeSchedule();
    EXPECT_EQ(ChangedAllCount, 1) << c.Name;
    // Checks the kind of rebuild as well as the number: the log must hold exactly one line with
    // the flag expected for this case.
    EXPECT_EQ(log.Count(c.Line), 1) << c.Name;
  }
  LogChanges = false;
}

TEST_F(SceneEventsTest, EmptyChildrenEventsRebuildNothing) {
  Load("DEF G Group { children Shape { geometry Box { } } }");
  auto* group = Node<TGroupNode>("G");
  TShapeTree* tree = Scene->Shapes();
  TLogCapture log;
  LogChanges = true;
  // An event value with no nodes in it. Adding or removing nothing must not cost a rebuild, which
  // would replace the tree and disturb whoever holds pointers into it.
  std::unique_ptr<TMFNode> empty = TMFNode::Create(nullptr, false, "value", {});
  group->EventAddChildren->Send(*empty);
  group->EventRemoveChildren->Send(*empty);
  LogChanges = false;
  EXPECT_EQ(ChangedAllCount, 0);
  EXPECT_EQ(log.Count("ChangedAll (OnlyAdditions: True)"), 0);
  EXPECT_EQ(log.Count("ChangedAll (OnlyAdditions: False)"), 0);
  // The same address as before the events, so the tree has not been exchanged behind an unchanged
  // rebuild count.
  EXPECT_EQ(Scene->Shapes(), tree);
  EXPECT_EQ(Scene->ActiveShapeCount(), 1);
}

TEST_F(SceneEventsTest, CheckFailuresLeaveTheScheduleClosed) {
  Load("DEF T Transform { children Shape { geometry Box { } } }");
  auto* transform = Node<TTransformNode>("T");
  TShape* shape = OnlyShape();
  // A field of a node without a transformation reported as a transform change.
  try {
    // Box is a geometry node without the transform functionality, so calling its size field a
    // transform change breaks the scene's precondition and has to raise the check.
    Scene->InternalChangedField(static_cast<TBoxNode*>(shape->OriginalGeometry())->FdSize, TX3DChangeKind::chTransform);
    ADD_FAILURE() << "no exception";
  } catch (const ECheckFailed& e) {
    EXPECT_STREQ(e.what(), "chTransform flag may be set only for node with TTransformFunctionality");
  }
  // The exception left through an open schedule. Had the depth stayed at 1, no later close would
  // reach 0, and the scene would hold back its rebuilds from then on.
  EXPECT_EQ(Scene->ScheduleDepth(), 0u);
  // A child added behind the scene's back has no item in the shapes tree.
  transform->FdChildren->Add(TX3DNode::Create<TShapeNode>("").release());
  static_cast<TShapeNode*>(transform->FdChildren->Items(1))->FdGeometry->SetValue(TX3DNode::Create<TSphereNode>("").release());
  try {
    // The walk below T meets the original Shape, which has its item in the tree, and then the
    // added one, which has none. The check has to name the mismatch and still unwind the schedule.
    Scene->InternalChangedField(transform->FdTranslation, TX3DChangeKind::chTransform);
    ADD_FAILURE() << "no exception";
  } catch (const ECheckFailed& e) {
    EXPECT_STREQ(e.what(), "Missing shape in Shapes tree");
  }
  EXPECT_EQ(Scene->ScheduleDepth(), 0u);
  EXPECT_EQ(ChangedAllCount, 0);
}

TEST_F(SceneEventsTest, TransformMetAgainInsideItselfEndsTheWalk) {
  Load("DEF T Transform { children Shape { geometry Box { } } }");
  auto* transform = Node<TTransformNode>("T");
  TLogCapture log;
  TX3DGraphTraverseStateStack stack;
  // Gives the walk a cleared state to start from; the stack is passed by pointer to both visits
  // below.
  stack.PushClear();
  // The helper is driven by hand here, visit by visit, instead of through a changed field. It
  // remembers between calls whether it has already reached the changed node.
  TTransformChangeHelper helper(Scene.get(), transform, Scene->Shapes());
  bool descend = true;
  // The first meeting is the normal one: the changed node is marked as reached, the walk may go on
  // to its children, and nothing is logged.
  helper.VisitNode(transform, &stack, nullptr, descend);
  EXPECT_TRUE(descend);
  EXPECT_TRUE(helper.ChangedNodeReached);
  EXPECT_EQ(log.Count("Cycle in X3D graph detected"), 0);
  // Meeting the changed node again while still below it means that the node contains itself. The
  // helper answers through `descend`, which turns false so that the caller doesn't enter the
  // children again.
  helper.VisitNode(transform, &stack, nullptr, descend);
  EXPECT_FALSE(descend);
  EXPECT_EQ(log.Count("Cycle in X3D graph detected: transform node is a child of itself"), 1);
}

// A graph built in code with a Transform inside itself (the readers refuse such files): the
// rebuild and the walks over the graph end with the cycle line instead of running on.
TEST_F(SceneEventsTest, TransformInsideItselfRebuildsAndEnds) {
  // The TimeSensor stands outside the cycle. It shows that the walks which collect or look up
  // nodes also come to an end and still find what follows the Transform.
  Load("DEF T Transform { children Shape { geometry Box { } } }\nDEF TS TimeSensor { }");
  auto* transform = Node<TTransformNode>("T");
  TLogCapture log;
  struct TCase {
    const char* Name;
    int Copies;
  };
  // Twice inside itself would double the walk at every level without the cycle's end.
  for (const TCase& c : {TCase{"once", 1}, TCase{"twice", 2}}) {
    log.Lines.clear();
    // Makes T its own child, behind the Shape that stays child 0. The loop at the end of the case
    // deletes everything after child 0, which undoes the cycle before the next case and before the
    // scene is destroyed.
    for (int i = 0; i < c.Copies; ++i) transform->FdChildren->Add(transform);
    Scene->ChangedAll(false);
    // At least one line, not an exact number, because several walks may each run into the same
    // cycle.
    EXPECT_GE(log.Count("Cycle in X3D graph detected"), 1) << c.Name;
    // The sensor must be collected exactly once, however often the walk came back to the Transform
    // before it.
    EXPECT_EQ(Scene->TimeDependentList().Count(), 1) << c.Name;
    EXPECT_TRUE(Scene->RootNode()->IsNodePresent(Node<TTimeSensorNode>("TS"), false)) << c.Name;
    int visits = 0;
    // Returning at all is the point of this call. The number of visits depends on where the walk
    // cuts the cycle, so it is only required to be positive.
    Scene->RootNode()->EnumerateNodes([&visits](TX3DNode*) { ++visits; }, true);
    EXPECT_GT(visits, 0);
    Scene->ResetTime(0);
    while (transform->FdChildren->Count() > 1) transform->FdChildren->Delete(1);
  }
  // With the cycle taken out, an ordinary rebuild has to give the single Box again.
  Scene->ChangedAll(false);
  EXPECT_EQ(Scene->Shapes()->ShapesCount(false), 1);
}

// A Transform used in several places has one shapes-tree item per place: a change of its
// field moves the shapes of every place, each under its own parent, without a rebuild
// (counts around the few items taken without a heap block).
TEST_F(SceneEventsTest, TransformUsedInManyPlacesMovesEveryPlace) {
  for (const int places : {1, 8, 9, 20}) {
    // The first place holds the DEF at height 0. The loop adds a USE of the same node at heights 1
    // to places - 1, so the y of a box's centre tells which place it belongs to; with places = 1
    // there is no USE.
    std::string body = "Transform { children DEF T Transform { children Shape { geometry Box { } } } }\n";
    for (int i = 1; i < places; ++i)
      body += "Transform { translation 0 " + std::to_string(i) + " 0 children USE T }\n";
    // Replaces the scene of the previous count, so T is looked up again below and the rebuild
    // counter is cleared by hand.
    Load(body);
    ChangedAllCount = 0;
    auto* transform = Node<TTransformNode>("T");
    // Two values in a row, so the second change starts from an already moved tree and not from the
    // freshly loaded one.
    for (const float x : {3.0f, -2.0f}) {
      transform->FdTranslation->Send(TVector3(x, 0, 0));
      TShapeList& shapes = Scene->Shapes()->TraverseList(false);
      ASSERT_EQ(shapes.Count(), places);
      // One mark per height. With exactly `places` shapes and all marks set, every place has moved
      // under its own parent and none was counted for another.
      std::vector<bool> met(size_t(places), false);
      for (int64_t k = 0; k < shapes.Count(); ++k) {
        const TVector3 center = shapes[k]->BoundingBox().Center();
        EXPECT_NEAR(center.Data[0], x, 1e-5f) << places << " places";
        // Rounded, because the centre is a float that may be slightly off the whole height. A
        // height outside the range stops the test before it could index past the marks.
        const auto level = static_cast<int>(std::lround(center.Data[1]));
        ASSERT_TRUE(level >= 0 && level < places) << places << " places";
        met[size_t(level)] = true;
      }
      EXPECT_EQ(std::count(met.begin(), met.end(), true), places) << places << " places";
      const TBox3D box = Scene->LocalBoundingBox();
      EXPECT_NEAR(box.Data[0].Data[0], x - 1, 1e-5f) << places << " places";
      // The highest box is centred at places - 1 and reaches 1 further up: for 20 places the top
      // is 19 + 1 = 20.
      EXPECT_NEAR(box.Data[1].Data[1], places, 1e-5f) << places << " places";
    }
    EXPECT_EQ(ChangedAllCount, 0) << places << " places";
  }
}

TEST_F(SceneEventsTest, NodeWithoutShapesGetsNoVisibleChange) {
  // The Coordinate stands alone and no shape uses it, so reporting a change of it can't alter
  // anything that is drawn.
  Load("DEF C Coordinate { point [0 0 0] }\nShape { geometry Box { } }");
  TOstrelRootTransform world(nullptr);
  world.Add(Scene.get());
  // Read after the scene was added, so that a change counted for the adding itself doesn't blur
  // the comparison.
  const uint64_t before = world.ChangeCount;
  for (TX3DChangeKind kind : {TX3DChangeKind::chCoordinate, TX3DChangeKind::chNormal, TX3DChangeKind::chBlending,
                              TX3DChangeKind::chClipPlane, TX3DChangeKind::chBBox, TX3DChangeKind::chViewpointProjection})
    Scene->InternalChangedField(Node<TCoordinateNode>("C")->FdPoint, kind);
  EXPECT_EQ(world.ChangeCount, before);
  EXPECT_EQ(ChangedAllCount, 0);
  // The world is a local object and ends before the fixture's scene, so the scene is taken out of
  // it first.
  world.Remove(Scene.get());
}

// Transforming groups of the extension, CAD and H-Anim components, and the Fog and Background
// below a changed transformation.

TEST_F(SceneEventsTest, MatrixTransformAndCADPartMoveTheirShapesInPlace) {
  Load("DEF M MatrixTransform { children Shape { geometry Box { } } }\n"
       "DEF C CADPart { translation 0 10 0 children Shape { geometry Box { } } }\n");
  // Pins down that both node kinds get a transformation item of their own, with the shape beneath.
  // Those items are what later changes are applied to without a rebuild.
  EXPECT_EQ(Scene->Shapes()->DebugInfo(),
            "TShapeTreeGroup\r\n"
            "    0:TShapeTreeTransform (Group:TX3DRootNode)\r\n"
            "    0:    0:TShapeTreeTransform (MatrixTransform(M))\r\n"
            "    0:    0:    0:Box\r\n"
            "    0:    1:TShapeTreeTransform (CADPart(C))\r\n"
            "    0:    1:    0:Box\r\n");
  // The scene's box is the union of both: the first box spans -1 to 1, the second is lifted by 10
  // and reaches y = 11.
  EXPECT_TRUE(TVector3::PerfectlyEquals(Scene->LocalBoundingBox().Data[0], TVector3(-1, -1, -1)));
  EXPECT_FLOAT_EQ(Scene->LocalBoundingBox().Data[1].Y(), 11);

  std::unique_ptr<TSFMatrix4f> matrix = TX3DField::Create<TSFMatrix4f>(nullptr, false, "matrix");
  matrix->SetValue(MakeTranslationMatrix(TVector3(-5, 0, 0)));
  Node<TMatrixTransformNode>("M")->FdMatrix->Send(*matrix);
  // The shift by -5 moves the first box to -6..-4 in x. The second is still at x -1..1 and y
  // 9..11, so the lowest corner comes from the moved box.
  EXPECT_TRUE(TVector3::PerfectlyEquals(Scene->LocalBoundingBox().Data[0], TVector3(-6, -1, -1)));
  Node<TCADPartNode>("C")->FdTranslation->Send(TVector3(0, 20, 0));
  // 20 for the new translation plus the half size of 1.
  EXPECT_FLOAT_EQ(Scene->LocalBoundingBox().Data[1].Y(), 21);
  // Moved in place: the shapes tree was not rebuilt.
  EXPECT_EQ(ChangedAllCount, 0);
}

TEST_F(SceneEventsTest, JointRotationTurnsItsShapesInPlace) {
  Load("DEF H HAnimHumanoid { skeleton DEF J HAnimJoint { center 0 1 0 children Shape { geometry Box { } } } }\n");
  EXPECT_NEAR(Scene->LocalBoundingBox().Data[0].X(), -1, 1e-5f);
  // A quarter turn about +Z around 0 1 0: x' = 1 - y, y' = x + 1.
  Node<THAnimJointNode>("J")->FdRotation->Send(TVector4(0, 0, 1, 1.5707963267948966f));
  // The box spans -1 to 1 in x and y before the turn, so 1 - y and x + 1 both run from 0 to 2. The
  // corner (1, -1), for instance, goes to (2, 2).
  EXPECT_NEAR(Scene->LocalBoundingBox().Data[0].X(), 0, 1e-5f);
  EXPECT_NEAR(Scene->LocalBoundingBox().Data[0].Y(), 0, 1e-5f);
  EXPECT_NEAR(Scene->LocalBoundingBox().Data[1].X(), 2, 1e-5f);
  EXPECT_EQ(ChangedAllCount, 0);
}

TEST_F(SceneEventsTest, SkinFollowsItsJointAtTheNextTimeStep) {
  // The joint lists point 0 with full weight and doesn't mention point 1, so one point has to
  // follow the rotation and the other serves as a control.
  Load("DEF H HAnimHumanoid {\n"
       "  skeleton DEF J HAnimJoint { center 0 1 0 skinCoordIndex [ 0 ] skinCoordWeight [ 1 ] }\n"
       "  joints USE J\n"
       "  skinCoord DEF C Coordinate { point [ 1 1 0, 3 1 0 ] }\n"
       "  skin Shape { geometry PointSet { coord USE C } }\n"
       "}\n");
  TCoordinateNode* coord = Node<TCoordinateNode>("C");
  // A quarter turn about +Z around 0 1 0 takes 1 1 0 to 0 2 0; the unweighted point stays.
  Node<THAnimJointNode>("J")->FdRotation->Send(TVector4(0, 0, 1, 1.5707963267948966f));
  // The send changes the joint; this step gives the humanoid its chance to recompute the skin's
  // points from it.
  Step(0.1f);
  const TVector3 moved = coord->FdPoint->Items()[0];
  EXPECT_NEAR(moved.X(), 0, 1e-5f);
  EXPECT_NEAR(moved.Y(), 2, 1e-5f);
  EXPECT_TRUE(TVector3::PerfectlyEquals(coord->FdPoint->Items()[1], TVector3(3, 1, 0)));
  // The points started at height 1, so a top of 2 shows that the shape's box follows the
  // recomputed coordinates too.
  EXPECT_NEAR(Scene->LocalBoundingBox().Data[1].Y(), 2, 1e-5f);
  EXPECT_EQ(ChangedAllCount, 0);
}

// None of these scenes contains a shape, so a counted change can come only from the node below the
// Transform. Fog and Background affect the whole view when they move; WorldInfo draws nothing and
// must not cause a change.
TEST_F(SceneEventsTest, FogAndBackgroundBelowAChangedTransformChangeTheView) {
  struct TCase {
    const char* Node;
    bool Changes;
  } cases[] = {{"Fog { }", true}, {"Background { }", true}, {"WorldInfo { }", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Node);
    Load(std::string("DEF T Transform { children ") + c.Node + " }\n");
    TOstrelRootTransform world(nullptr);
    world.Add(Scene.get());
    const uint64_t before = world.ChangeCount;
    Node<TTransformNode>("T")->FdTranslation->Send(TVector3(1, 2, 3));
    EXPECT_EQ(world.ChangeCount > before, c.Changes);
    // Undone within the loop, because the world ends with this case and the next Load destroys the
    // scene.
    world.Remove(Scene.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Scene time

TEST_F(SceneEventsTest, SpeedZeroOrNegativeStopsTime) {
  Load(Animated);
  // A negative speed must not run time backwards: after both steps the time is still 0.
  for (float speed : {0.0f, -1.0f}) {
    Scene->SetTimePlayingSpeed(speed);
    Step(0.5f);
    EXPECT_DOUBLE_EQ(Scene->Time(), 0) << speed;
  }
  // Half a second at double speed adds 0.5 * 2 = 1.
  Scene->SetTimePlayingSpeed(2);
  Step(0.5f);
  EXPECT_DOUBLE_EQ(Scene->Time(), 1);
  // Pausing keeps the time reached; the step is ignored although the speed is still 2.
  Scene->SetTimePlaying(false);
  Step(0.5f);
  EXPECT_DOUBLE_EQ(Scene->Time(), 1);
}

TEST_F(SceneEventsTest, SkippedTicksDeliverTheSummedIncrease) {
  // The cycle is far longer than the test, so the sensor doesn't wrap and its elapsed time can be
  // compared directly.
  Load("DEF TS TimeSensor { cycleInterval 100 loop TRUE }");
  auto* sensor = Node<TTimeSensorNode>("TS");
  std::vector<double> times;
  sensor->EventTime->AddNotification(TX3DEventReceive::Make(
      [&](TX3DEvent*, const TX3DField& value, const TX3DTime&) { times.push_back(static_cast<const TSFTime&>(value).Value()); }));
  // A fixed seed keeps the run repeatable, as the setter may start the countdown anywhere from 0
  // to 2. The counter is then forced to 0, so the very first frame delivers.
  RandomSeed(7);
  Scene->SetAnimateSkipTicks(2);
  EXPECT_LE(Scene->TicksLeftToSkip, 2u);
  Scene->TicksLeftToSkip = 0;
  for (int i = 0; i < 7; ++i) Step(0.1f);
  // Frames 1, 4 and 7 deliver; the later ones carry three increases each.
  ASSERT_EQ(times.size(), 3u);
  // The three deliveries come at 0.1, 0.1 + 3 * 0.1 = 0.4 and 0.4 + 3 * 0.1 = 0.7. The tolerance
  // is needed because the float 0.1 is not exact.
  EXPECT_NEAR(times[0], 0.1, 1e-6);
  EXPECT_NEAR(times[1], 0.4, 1e-6);
  EXPECT_NEAR(times[2], 0.7, 1e-6);
  // Skipped frames delay time but lose none of it: the sensor has run for the full seven steps.
  EXPECT_NEAR(sensor->TimeFunctionality()->ElapsedTime(), 0.7, 1e-6);
}

TEST_F(SceneEventsTest, AnimateOnlyWhenVisibleWaitsForARender) {
  Load("DEF TS TimeSensor { cycleInterval 100 loop TRUE }");
  auto* sensor = Node<TTimeSensorNode>("TS");
  Scene->SetAnimateOnlyWhenVisible(true);
  // Nothing has rendered the scene yet, so both steps are put aside (0.25 + 0.25 = 0.5) and the
  // sensor doesn't run.
  Step(0.25f);
  Step(0.25f);
  EXPECT_DOUBLE_EQ(sensor->TimeFunctionality()->ElapsedTime(), 0);
  EXPECT_DOUBLE_EQ(Scene->AccumulatedSkippedTime, 0.5);
  // Set by hand in place of a real render. The next step then delivers its own 0.25 plus the
  // stored 0.5, and clears both the store and this flag, so another render is needed before time
  // runs on.
  Scene->RenderedSinceUpdate = true;
  Step(0.25f);
  EXPECT_DOUBLE_EQ(sensor->TimeFunctionality()->ElapsedTime(), 0.75);
  EXPECT_DOUBLE_EQ(Scene->AccumulatedSkippedTime, 0);
  EXPECT_FALSE(Scene->RenderedSinceUpdate);
}

TEST_F(SceneEventsTest, OneUpdatePerFrame) {
  Load(Animated);
  // Calls Update directly, because Step would begin a new frame each time. The second call falls
  // into the same frame and must add nothing.
  Fps.UpdateFrame();
  TRemoveRequest remove = TRemoveRequest::rrNone;
  Scene->Update(0.25f, remove);
  Scene->Update(0.25f, remove);
  EXPECT_DOUBLE_EQ(Scene->Time(), 0.25);
}

TEST_F(SceneEventsTest, ResetTimeForgetsTheRoutesTimestamps) {
  Load(Animated);
  Step(0.25f);
  // The first route in the file, from the sensor to the interpolator. After the step it carries
  // the time of the event it passed.
  TX3DRoute* route = Scene->RootNode()->Routes(0);
  EXPECT_GT(route->LastEventTime().Seconds, 0);
  // The reset delivers time 0 again: the route passes it only when it forgot 0.25.
  Scene->ResetTime(0.0);
  EXPECT_EQ(route->LastEventTime().Seconds, 0);
  EXPECT_DOUBLE_EQ(Scene->Time(), 0);
  // Shows that the event at time 0 went all the way through both routes: fraction 0 puts T back at
  // x = 0.
  EXPECT_NEAR(Node<TTransformNode>("T")->FdTranslation->Value().Data[0], 0, 1e-6f);
}

TEST_F(SceneEventsTest, TimeOriginIsUtcSeconds) {
  Load(Animated);
  // Cut to whole seconds like the origin itself. With a clock at 10.7 the origin is 10, which
  // would fail against an uncut lower bound of 10.7.
  const double before = double(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  Scene->ResetTimeOrigin();
  const double after = double(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
  EXPECT_GE(Scene->TimeOrigin(), before);
  EXPECT_LE(Scene->TimeOrigin(), after);
  EXPECT_EQ(Scene->TimeOrigin(), std::floor(Scene->TimeOrigin()));
  // After this reset the scene's time starts from the origin and not from 0.
  EXPECT_DOUBLE_EQ(Scene->Time(), Scene->TimeOrigin());
}

// ---------------------------------------------------------------------------------------------
// Key sensors

TInputPressRelease KeyEvent(TKey key, const std::string& text = {}) {
  TInputPressRelease event;
  event.Key = key;
  event.KeyString = text;
  return event;
}

TEST_F(SceneEventsTest, KeyAndStringSensorsReceiveKeys) {
  Load("DEF K KeySensor { }\nDEF S StringSensor { }");
  auto* key = Node<TKeySensorNode>("K");
  auto* text = Node<TStringSensorNode>("S");
  TSendLog log;
  log.Listen({key->EventActionKeyPress, key->EventShiftKey, text->EventEnteredText, text->EventFinalText});
  // The sensor gets the key and reports F5 as 5, yet Press returns false, so receiving a key
  // doesn't mean consuming it.
  EXPECT_FALSE(Scene->Press(KeyEvent(TKey::keyF5)));
  EXPECT_EQ(log.Take(), TTexts{"actionKeyPress=5"});
  // Pressed twice without a release, as key repeat does. The sensor reports changes of state, so a
  // single TRUE is expected.
  Scene->Press(KeyEvent(TKey::keyShift));
  Scene->Press(KeyEvent(TKey::keyShift));
  EXPECT_EQ(log.Take(), TTexts{"shiftKey=TRUE"});
  Scene->Release(KeyEvent(TKey::keyShift));
  EXPECT_EQ(log.Take(), TTexts{"shiftKey=FALSE"});
  // The sensor collects the text and sends the whole of it after each key. Backspace shortens "ab"
  // to "a", and Enter sends the final text without adding its own character. Letters are not
  // action keys, so actionKeyPress stays out of the log.
  Scene->Press(KeyEvent(TKey::keyA, "a"));
  Scene->Press(KeyEvent(TKey::keyB, "b"));
  Scene->Press(KeyEvent(TKey::keyBackSpace, "\b"));
  Scene->Press(KeyEvent(TKey::keyC, "c"));
  Scene->Press(KeyEvent(TKey::keyEnter, "\r"));
  EXPECT_EQ(log.Take(), (TTexts{"enteredText=\"a\"", "enteredText=\"ab\"", "enteredText=\"a\"", "enteredText=\"ac\"",
                                "finalText=\"ac\""}));
  // Events off: ignored and not consumed.
  Scene->SetProcessEvents(false);
  EXPECT_FALSE(Scene->Press(KeyEvent(TKey::keyF5)));
  EXPECT_EQ(log.Take(), TTexts{});
}

// ---------------------------------------------------------------------------------------------
// Pointing-device sensors with fake picks

class PointerTest : public SceneEventsTest {
protected:
  // The triangle z = 0 through (-1,-1) (1,-1) (-1,1) of the given shape.
  TTriangle TriangleOf(TShape* shape) {
    // What counts is the tie to the shape, through which a pick finds the sensors. The corners
    // needn't contain the picked point, and the tests do pick points outside them.
    TTriangle triangle;
    const TTriangle3 t(TVector3(-1, -1, 0), TVector3(1, -1, 0), TVector3(-1, 1, 0));
    const TTriangle3 n(TVector3(0, 0, 1), TVector3(0, 0, 1), TVector3(0, 0, 1));
    triangle.Init(shape->AsObject(), t, n, TTriangle4{}, TFaceIndex{});
    return triangle;
  }
  TRayCollisionNode Pick(TTriangle* triangle, const TVector3& point) {
    // Holds a bare pointer to the triangle, which must live as long as the pick is in use; null
    // stands for pointing at nothing. The ray starts 10 units in front of the point and runs along
    // -Z straight into it.
    TRayCollisionNode pick;
    pick.Triangle = triangle;
    pick.Point = point;
    pick.RayOrigin = point + TVector3(0, 0, 10);
    pick.RayDirection = TVector3(0, 0, -1);
    return pick;
  }
};

TEST_F(PointerTest, TouchSensorOverHitAndTouch) {
  // The sensor acts for its sibling Box only. The Sphere lies outside the group, so pointing at it
  // has to count as leaving the sensor.
  Load("Transform { translation 10 0 0 children [ DEF TS TouchSensor { } Shape { geometry Box { } } ] }\n"
       "Shape { geometry Sphere { } }");
  auto* touch = Node<TTouchSensorNode>("TS");
  TShapeList& shapes = Scene->Shapes()->TraverseList(false);
  ASSERT_EQ(shapes.Count(), 2);
  TTriangle inGroup = TriangleOf(shapes[0]), outside = TriangleOf(shapes[1]);
  TSendLog log;
  log.Listen({touch->EventIsOver, touch->EventHitPoint_changed, touch->EventIsActive, touch->EventTouchTime});
  int cursorChanges = 0;
  Scene->OnSensorsUnderPointerChanged = TSceneNotifyEvent::Make([&](TOstrelSceneCore*) { ++cursorChanges; });

  // The picked point is in world space while the sensor reports its own: 11 - 10 = 1.
  Scene->PointingDeviceMove(Pick(&inGroup, TVector3(11, 0, 0)), 1);
  EXPECT_EQ(log.Take(), (TTexts{"isOver=TRUE", "hitPoint_changed=1 0 0"}));
  EXPECT_EQ(Scene->Cursor(), TMouseCursor::mcHand);
  Scene->PointingDeviceMove(Pick(&outside, TVector3(0, 0, 0)), 1);
  EXPECT_EQ(log.Take(), TTexts{"isOver=FALSE"});
  EXPECT_EQ(Scene->Cursor(), TMouseCursor::mcDefault);
  // One change on entering the sensor and one on leaving it.
  EXPECT_EQ(cursorChanges, 2);

  struct TCase {
    bool Cancel;
    TTexts Expected;
  };
  // A cancelled release ends the activity but is no click, so touchTime is missing. It is 0
  // otherwise, because the test never steps the time.
  const TCase cases[] = {{false, {"isActive=FALSE", "touchTime=0"}}, {true, {"isActive=FALSE"}}};
  for (const TCase& c : cases) {
    // The press also moves the pointer onto the sensor, so isOver and the hit point come before
    // isActive.
    Scene->PointingDevicePress(Pick(&inGroup, TVector3(10.5f, 0, 0)), 1);
    EXPECT_EQ(log.Take(), (TTexts{"isOver=TRUE", "hitPoint_changed=0.5 0 0", "isActive=TRUE"}));
    EXPECT_TRUE(Scene->PointingDeviceRelease(Pick(&inGroup, TVector3(10.5f, 0, 0)), 1, c.Cancel));
    EXPECT_EQ(log.Take(), c.Expected) << c.Cancel;
    // Moves the pointer off everything, so the second case starts with isOver=TRUE like the first.
    // The events of leaving are thrown away.
    Scene->PointingDeviceMove(Pick(nullptr, TVector3()), 1);
    log.Take();
  }
}

TEST_F(PointerTest, AnchorFirstBlocksTheLaterSensors) {
  Load("Group { children [ DEF A Anchor { } DEF T1 TouchSensor { } Shape { geometry Box { } } ] }");
  // The first sensor of a group is the one recorded; both sit in the group's list here.
  TShape* shape = OnlyShape();
  // A reference into the shape's own state, so the edits below change which sensors the scene
  // finds for this shape.
  TPointingDeviceSensorList& list = shape->BaseState()->GroupSensors();
  list.Clear();
  list.Add(Node<TAnchorNode>("A"));
  list.Add(Node<TTouchSensorNode>("T1"));
  TTriangle triangle = TriangleOf(shape);
  Scene->PointingDeviceMove(Pick(&triangle, TVector3()), 1);
  // The Anchor takes the press, hence the true result, but the list of active sensors stays empty:
  // the TouchSensor behind it was not reached.
  EXPECT_TRUE(Scene->PointerActivate(true, 1, false));
  EXPECT_EQ(Scene->PointerActiveSensors().Count(), 0);
  Scene->PointerActivate(false, 1, false);
  // Two sensors both activate.
  auto extra = TX3DNode::Create<TTouchSensorNode>("T2");
  list.Clear();
  list.Add(Node<TTouchSensorNode>("T1"));
  list.Add(extra.get());
  EXPECT_TRUE(Scene->PointerActivate(true, 1, false));
  EXPECT_EQ(Scene->PointerActiveSensors().Count(), 2);
  // The second sensor exists just in this test and not in the graph. It must be gone from the
  // active sensors and from the shape's list before its owner ends with the test body.
  Scene->PointerClear();
  list.Clear();
}

TEST_F(PointerTest, AnchorShowsItsWorldAfterTheClickAndBindsItsViewpoint) {
  files_tests::TTempDir dir;
  // Two viewpoints, with the wanted one second, so that binding the first by default can't pass
  // for following the #Cam1 part of the url.
  const std::string target = dir.File(
      "target.x3dv", std::string(Header) + "DEF Cam0 Viewpoint { } DEF Cam1 Viewpoint { position 0 0 7 }\n"
                     "Shape { geometry Sphere { } }\n");
  Load("Group { children [ DEF A Anchor { url \"file://" + target + "#Cam1\" } Shape { geometry Box { } } ] }");
  // Kept for comparing addresses; after the click it must not be dereferenced.
  TX3DRootNode* oldRoot = Scene->RootNode();
  TShape* shape = OnlyShape();
  TPointingDeviceSensorList& list = shape->BaseState()->GroupSensors();
  list.Clear();
  list.Add(Node<TAnchorNode>("A"));
  TTriangle triangle = TriangleOf(shape);
  // A value other than 0, so that a time restarted by loading the new world would show.
  Scene->ResetTime(5);
  Scene->PointingDeviceMove(Pick(&triangle, TVector3()), 1);
  EXPECT_TRUE(Scene->PointerActivate(true, 1, false));
  // The old graph (and its sensor list) is gone now; the new one keeps the time.
  ASSERT_NE(Scene->RootNode(), oldRoot);
  EXPECT_DOUBLE_EQ(Scene->Time(), 5);
  auto* cam1 = Node<TViewpointNode>("Cam1");
  ASSERT_NE(cam1, nullptr);
  EXPECT_EQ(Scene->ViewpointStackTyped().Top(), cam1);
  EXPECT_TRUE(cam1->IsBound());
  EXPECT_FALSE(Node<TViewpointNode>("Cam0")->IsBound());
  EXPECT_EQ(Scene->PointerActiveSensors().Count(), 0);
  // The button comes up only after the world was exchanged, so the release meets a scene in which
  // no sensor is active.
  Scene->PointerActivate(false, 1, false);
}

TEST_F(PointerTest, DegenerateCylinderDragSendsTrackPointOnly) {
  Load("Group { children [ DEF C CylinderSensor { } Shape { geometry Box { } } ] }");
  auto* cylinder = Node<TCylinderSensorNode>("C");
  TSendLog log;
  log.Listen({cylinder->EventTrackPoint_changed, cylinder->EventRotation_changed});
  TTriangle triangle = TriangleOf(OnlyShape());
  // Pressed on the axis: the start vector is zero.
  Scene->PointingDevicePress(Pick(&triangle, TVector3(0, 0, 0)), 1);
  TRayCollisionNode onAxis = Pick(&triangle, TVector3(0, 0.5f, 0));
  // Gives the drag its own ray, still aimed at the axis, so the move offers no direction around
  // the axis either.
  onAxis.RayOrigin = TVector3(0, 0.5f, 5);
  EXPECT_NO_THROW(Scene->PointingDeviceMove(onAxis, 1));
  // A rotation would need an angle measured from the start vector, and a zero vector has none.
  // rfind with position 0 tests whether the text begins with the event's name.
  for (const std::string& t : log.Take()) EXPECT_EQ(t.rfind("rotation_changed", 0), std::string::npos) << t;
  Scene->PointerClear();
}

// ---------------------------------------------------------------------------------------------
// Camera-dependent nodes with a fake camera

class CameraTest : public SceneEventsTest {
protected:
  // The order matters: the scene leaves the world, the world is deleted, and then the base class
  // destroys the scene. World is still null in a test that didn't call PlaceIn.
  void TearDown() override {
    if (World) World->Remove(Scene.get());
    delete World;
    SceneEventsTest::TearDown();
  }
  // Call after Load, since it adds the current scene. The camera is set first, so the scene enters
  // a world that already has one; sensors may react at once, and tests discard or await those
  // events.
  void PlaceIn() {
    World = new TOstrelRootTransform(nullptr);
    Camera = new TOstrelCamera(World);
    World->SetMainCamera(Camera);
    World->Add(Scene.get());
  }
  // The direction is fixed, so tests vary the position alone. The scene is told directly, and no
  // time step is needed for the sensors to answer.
  void Look(const TVector3& position) {
    Camera->SetView(position, TVector3(0, 0, -1), TVector3(0, 1, 0));
    Scene->CameraChanged();
  }
  TOstrelRootTransform* World = nullptr;
  TOstrelCamera* Camera = nullptr;
};

TEST_F(CameraTest, ProximitySensorEnterPositionExit) {
  // P covers x from 9 to 11 in the world. Z has no extent in x and must stay silent, even when the
  // camera stands exactly at its centre in the last move.
  Load("Transform { translation 10 0 0 children DEF P ProximitySensor { size 2 2 2 } }\n"
       "DEF Z ProximitySensor { size 0 2 2 }");
  auto* proximity = Node<TProximitySensorNode>("P");
  auto* zero = Node<TProximitySensorNode>("Z");
  TSendLog log;
  log.Listen({proximity->EventIsActive, proximity->EventEnterTime, proximity->EventExitTime,
              proximity->EventPosition_changed, zero->EventIsActive});
  PlaceIn();
  // Drops whatever placing the scene and camera has sent, so the checks below start clean.
  log.Take();
  // 10.5 lies inside, and the position is given relative to the sensor: 10.5 - 10 = 0.5.
  Look(TVector3(10.5f, 0, 0));
  EXPECT_EQ(log.Take(), (TTexts{"isActive=TRUE", "enterTime=0", "position_changed=0.5 0 0"}));
  // Still inside, so there is a new position but no second isActive or enterTime.
  Look(TVector3(10, 0.5f, 0));
  EXPECT_EQ(log.Take(), TTexts{"position_changed=0 0.5 0"});
  Look(TVector3(0, 0, 0));
  EXPECT_EQ(log.Take(), (TTexts{"isActive=FALSE", "exitTime=0"}));
}

TEST_F(CameraTest, LODSendsLevelChanged) {
  Load("DEF L LOD { range [5] children [ Shape { geometry Box { } } Shape { geometry Sphere { } } ] }");
  auto* lod = Node<TLODNode>("L");
  TSendLog log;
  log.Listen({lod->EventLevel_changed});
  PlaceIn();
  Look(TVector3(0, 0, 1));
  EXPECT_EQ(log.Take(), TTexts{"level_changed=0"});
  const uint64_t hash = Scene->StateHash();
  // The distance goes from 1 to 10 and crosses the limit of 5, so the second child takes over.
  // That changes what is active, and the state hash has to advance although nothing is rebuilt.
  Look(TVector3(0, 0, 10));
  EXPECT_EQ(log.Take(), TTexts{"level_changed=1"});
  EXPECT_GT(Scene->StateHash(), hash);
  // Farther away but on the same side of the limit: an unchanged level sends no event.
  Look(TVector3(0, 0, 11));
  EXPECT_EQ(log.Take(), TTexts{});
  EXPECT_EQ(ChangedAllCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Camera-matrix events after rendering

// The parameters of a rendering pass without a renderer.
class TFakeRenderParams : public TRenderParams {
public:
  // The scene asks for lights during rendering; an empty list is enough for these tests.
  TLightInstancesList* BaseLights(TOstrelTransform*) override { return &Lights; }
  TLightInstancesList Lights;
};

// A camera at (1, 2, 3) turned by `angle` about +Y, for a pass of that target.
void PlaceCamera(TRenderingCamera& camera, float angle, TRenderTarget target) {
  const TMatrix4 rotation = MakeRotationMatrix(angle, TVector3(0, 1, 0));
  // The view matrix first brings the camera's position to the origin and then applies the
  // rotation, so position, matrix and rotation describe one and the same camera.
  camera.FromMatrix(TVector3(1, 2, 3), rotation * MakeTranslationMatrix(TVector3(-1, -2, -3)), rotation,
                    TMatrix4::Identity());
  camera.Target = target;
}

// Drops the fourth row and column, because the rotation events carry 3x3 matrices while the camera
// keeps 4x4 ones.
TMatrix3 UpperLeft(const TMatrix4& m) {
  return TMatrix3::FromColumns(m.Column(0).XYZ(), m.Column(1).XYZ(), m.Column(2).XYZ());
}

TEST_F(SceneEventsTest, RenderSendsTheBoundViewpointsCameraMatrices) {
  // cameraMatrix is checked through a real route into M, the other three events through listeners.
  // That is why a pass that sends is expected to count 3 and not 4.
  Load("DEF V Viewpoint { }\nDEF M MatrixTransform { }\nROUTE V.cameraMatrix TO M.set_matrix");
  auto* viewpoint = Node<TViewpointNode>("V");
  auto* receiver = Node<TMatrixTransformNode>("M");
  ASSERT_EQ(Scene->ViewpointStackTyped().Top(), viewpoint);
  TMatrix4 inverse;
  TMatrix3 rotation, rotationInverse;
  int sends = 0;
  auto listen = [&sends](TX3DEvent* event, auto& target) {
    using TValue = std::remove_reference_t<decltype(target)>;
    event->AddNotification(TX3DEventReceive::Make([&sends, &target](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
      ++sends;
      // The type of the target picks the field class for the cast, which isn't checked at run
      // time, so each event must be paired with a variable of its own matrix size.
      if constexpr (std::is_same_v<TValue, TMatrix4>) target = static_cast<const TSFMatrix4f&>(value).Value();
      else target = static_cast<const TSFMatrix3f&>(value).Value();
    }));
  };
  listen(viewpoint->EventCameraInverseMatrix, inverse);
  listen(viewpoint->EventCameraRotationMatrix, rotation);
  listen(viewpoint->EventCameraRotationInverseMatrix, rotationInverse);

  struct TCase {
    const char* Name;
    TRenderTarget Target;
    bool SendAlsoOffscreen;
    bool Sent;
  };
  // Passes that don't go to the screen send nothing by default, as their cameras are not the
  // viewer's. The last row turns on the viewpoint's field that lets them send as well.
  const TCase cases[] = {{"screen", TRenderTarget::rtScreen, false, true},
                         {"shadow map", TRenderTarget::rtShadowMap, false, false},
                         {"cube map", TRenderTarget::rtCubeMapEnvironment, false, false},
                         {"rendered texture, sent also offscreen", TRenderTarget::rtRenderedTexture, true, true}};
  float angle = 0.25f;
  for (const TCase& c : cases) {
    // Cleared for each case, so a matrix left from the case before can't pass for a new one.
    receiver->FdMatrix->SetValue(TMatrix4::Identity());
    sends = 0;
    viewpoint->FdCameraMatrixSendAlsoOnOffscreenRendering->SetValue(c.SendAlsoOffscreen);
    TRenderingCamera camera;
    // Each case gets another angle (0.5, 0.75, 1, 1.25), so the matrices of an earlier pass can't
    // match this camera.
    PlaceCamera(camera, angle += 0.25f, c.Target);
    TFakeRenderParams params;
    params.RenderingCamera = &camera;
    Scene->LocalRender(params);
    EXPECT_EQ(Scene->ScheduleDepth(), 0u);
    if (!c.Sent) {
      EXPECT_EQ(sends, 0) << c.Name;
      EXPECT_TRUE(TMatrix4::PerfectlyEquals(receiver->FdMatrix->Value(), TMatrix4::Identity())) << c.Name;
      continue;
    }
    EXPECT_EQ(sends, 3) << c.Name;
    EXPECT_TRUE(TMatrix4::PerfectlyEquals(receiver->FdMatrix->Value(), camera.Matrix)) << c.Name;
    EXPECT_TRUE(TMatrix4::PerfectlyEquals(inverse, camera.InverseMatrix())) << c.Name;
    EXPECT_TRUE(TMatrix3::PerfectlyEquals(rotation, UpperLeft(camera.RotationMatrix))) << c.Name;
    EXPECT_TRUE(TMatrix3::PerfectlyEquals(rotationInverse, UpperLeft(camera.RotationInverseMatrix()))) << c.Name;
    // Guards the test itself: with an identity camera, the checks for a matrix that was not sent
    // would prove nothing.
    EXPECT_FALSE(TMatrix4::PerfectlyEquals(camera.Matrix, TMatrix4::Identity()));
  }

  // With events off, nothing.
  Scene->SetProcessEvents(false);
  receiver->FdMatrix->SetValue(TMatrix4::Identity());
  sends = 0;
  TRenderingCamera camera;
  PlaceCamera(camera, 1, TRenderTarget::rtScreen);
  TFakeRenderParams params;
  params.RenderingCamera = &camera;
  Scene->LocalRender(params);
  EXPECT_EQ(sends, 0);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(receiver->FdMatrix->Value(), TMatrix4::Identity()));
}

TEST_F(SceneEventsTest, RenderWithoutReceiversSendsNothing) {
  Load("DEF V Viewpoint { }");
  auto* viewpoint = Node<TViewpointNode>("V");
  TRenderingCamera camera;
  PlaceCamera(camera, 0.5f, TRenderTarget::rtScreen);
  TFakeRenderParams params;
  params.RenderingCamera = &camera;
  // No event time is taken when nothing listens.
  const uint32_t ticks = Scene->TimeTicks();
  Scene->LocalRender(params);
  EXPECT_EQ(Scene->TimeTicks(), ticks);
  // One listener: only its event is sent.
  TSendLog log;
  log.Listen({viewpoint->EventCameraRotationMatrix});
  // Delivering an event takes one new event time, so the tick count goes up by exactly one, while
  // the events without listeners stay unsent.
  Scene->LocalRender(params);
  EXPECT_EQ(Scene->TimeTicks(), ticks + 1);
  EXPECT_EQ(log.Take().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Real data

// The warnings an animated sourcebook scene deserves, by file name: each entry is a text
// that at least one warning of the scene contains, and every warning of the scene contains
// one of them. A scene not listed gives none.
std::vector<const char*> SourcebookExpectedWarnings(const std::string& file) {
  struct TRow {
    const char* File;
    std::vector<const char*> Texts;
  };
  static const std::vector<TRow> table = {
      // A MovieTexture is a texture here, not one of the sound sources Sound's source
      // declares (the Sound node plays AudioClips): kept, with the class warning.
      {"Figure24_7VirtualTV.wrl", {"Node \"MovieTexture\" is not allowed in the field \"source\" of the node \"Sound\""}},
      // The scene's own text gives the SFNode field textureTransform of the LightOak prototype
      // a bracketed list, which an SFNode value cannot be: the rest of the file is skipped.
      {"Figure31_7DonutExternalPrototype.wrl",
       {"Error at line 60 column 30: Expected node type or DEF or USE, got \"[\""}},
      // Their Script nodes are in ECMAScript, which is refused (only OstrelScript runs); the
      // sliding ball's url also names script files beside it and on the web (the tests
      // download nothing).
      {"Figure30_1ScriptSlidingBall.wrl",
       {"ECMAScript is not yet implemented, ignoring URL", "Script node ignored: no supported protocol found",
        "when loading Script from URL"}},
      {"Figure30_2ScriptBackgroundSelect.wrl",
       {"ECMAScript is not yet implemented, ignoring URL", "Script node ignored: no supported protocol found"}},
      {"Figure30_3ScriptSoundActivate.wrl",
       {"ECMAScript is not yet implemented, ignoring URL", "Script node ignored: no supported protocol found"}},
      {"Figure30_4ScriptSpiralingBallTrace.wrl",
       {"ECMAScript is not yet implemented, ignoring URL", "Script node ignored: no supported protocol found"}},
  };
  std::vector<const char*> result;
  // The whole file name has to match. A file that isn't listed keeps the empty result, which means
  // that it may give no warnings at all.
  for (const TRow& row : table)
    if (file == row.File) result = row.Texts;
  // The "...WithAxes" scenes inline CoordinateAxes from another collection, by a relative
  // path outside this one and by web addresses (the tests download nothing).
  if (file.find("WithAxes") != std::string::npos) result.push_back("when loading inline file from URL");
  return result;
}

// The warnings among the log lines that none of `expected` explains, and the expected texts
// that no warning contains.
void CheckWarnings(const std::string& file, const std::vector<std::string>& lines,
                   const std::vector<const char*>& expected) {
  // One mark per expected text, so the check works both ways: no unexplained warning, and no
  // expectation that has gone stale.
  std::vector<bool> met(expected.size(), false);
  for (const std::string& line : lines) {
    // Other log lines are of no interest here; just those that start with the warning prefix are
    // examined.
    if (line.rfind("Warning: ", 0) != 0) continue;
    bool explained = false;
    // Runs through all texts without stopping at the first match, since one line may satisfy
    // several of them.
    for (size_t i = 0; i < expected.size(); ++i)
      if (line.find(expected[i]) != std::string::npos) explained = met[i] = true;
    EXPECT_TRUE(explained) << file << ": unexpected " << line;
  }
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(met[i]) << file << ": the expected warning \"" << expected[i] << "\" was not given";
}

TEST_F(SceneEventsTest, SourcebookAnimationsRunTenSeconds) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  // The data lies outside the test itself, so a missing folder skips the test instead of failing
  // it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int animated = 0, files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".wrl") continue;
    std::ifstream stream(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // The animated scenes and the sensor scenes (every sensor kind ends so).
    if (text.find("Sensor") == std::string::npos) continue;
    ++files;
    TLogCapture log;
    // Doesn't use the fixture's Load: these files bring their own header and have to be loaded by
    // URL, so that relative addresses inside them resolve.
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    try {
      Scene->Load(FileNameToUrl(entry.path().string()));
    } catch (const std::exception& e) {
      // Records the failure under the file's name and goes on, so one bad file doesn't hide the
      // results of the rest.
      ADD_FAILURE() << name << ": " << e.what();
      continue;
    }
    Scene->SetProcessEvents(true);
    Scene->ResetTime(0);
    const uint64_t hashBefore = Scene->StateHash();
    const TBox3D boxBefore = Scene->LocalBoundingBox();
    // 100 steps of 0.1 s make the ten seconds. The loop sits inside the macro, so an exception in
    // any step is reported with the file's name.
    EXPECT_NO_THROW(for (int i = 0; i < 100; ++i) Step(0.1f)) << name;
    // Both are compared, because moving a transformation changes the box but not the state hash,
    // while a switch choice can change the hash and leave the box alone.
    if (Scene->StateHash() != hashBefore || !BoxesEqual(Scene->LocalBoundingBox(), boxBefore)) ++animated;
    // Destroyed before the check, so warnings given while the scene is taken down are examined
    // too.
    Scene.reset();
    CheckWarnings(name, log.Lines, SourcebookExpectedWarnings(name));
  }
  if (files == 0) GTEST_SKIP() << "no animated scenes";
  // One changed scene is enough, as a scene with sensors may well stand still until a user points
  // or clicks.
  EXPECT_GT(animated, 0);
}

}  // namespace
}  // namespace ostrel
