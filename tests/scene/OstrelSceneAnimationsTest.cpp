// Named animations, their transitions and the exposed transforms of a scene, on small graphs
// of the kind model importers make: a TimeSensor per animation, named after it, driving
// interpolators routed into the Transforms of the bones.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "../x3d/X3DTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using x3d_tests::MessagesOf;
using x3d_tests::TTempDir;
using x3d_tests::TWarningCatcher;
using TTexts = std::vector<std::string>;

const char* const Header = "#X3D V3.2 utf8\nPROFILE Interchange\n";

// Two animations of one bone: walk moves it along X from 0 to 10, run along Y from 10 to 20
// (one second each); the bone rests at 1 0 0. The TimeSensors do not start by themselves
// (the scene's time is far past their startTime).
const char* const TwoAnimations =
    "DEF Model Transform { children [\n"
    "  DEF Arm_L Transform { translation 1 0 0 children Shape { geometry Box { } } }\n"
    "] }\n"
    "DEF walk TimeSensor { cycleInterval 1 }\n"
    "DEF walk_PI PositionInterpolator { key [0 1] keyValue [0 0 0, 10 0 0] }\n"
    "DEF run TimeSensor { cycleInterval 1 }\n"
    "DEF run_PI PositionInterpolator { key [0 1] keyValue [0 10 0, 0 20 0] }\n"
    "ROUTE walk.fraction_changed TO walk_PI.set_fraction\n"
    "ROUTE walk_PI.value_changed TO Arm_L.set_translation\n"
    "ROUTE run.fraction_changed TO run_PI.set_fraction\n"
    "ROUTE run_PI.value_changed TO Arm_L.set_translation\n";

NodeOwner<TX3DRootNode> ClassicText(const std::string& text) {
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  return LoadX3DClassic(stream, "file:///t/a.x3dv");
}

std::string VectorText(const TVector3& v) {
  return Format("%g %g %g", double(v.Data[0]), double(v.Data[1]), double(v.Data[2]));
}

class SceneAnimationsTest : public ::testing::Test {
protected:

  // A new scene with the body, events on, the time at 100.
  void Load(const std::string& body) {
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    Scene->Load(ClassicText(Header + body).release(), true);
    Scene->SetProcessEvents(true);
    Scene->ResetTime(100);
  }
  void Step(double seconds) { Scene->IncreaseTime(seconds); }
  template <class T>
  T* Node(const std::string& name) {
    TX3DNode* node = Scene->RootNode()->TryFindNodeByName(TX3DNode::StaticClass(), name, false);
    EXPECT_TRUE(node && node->Is<T>()) << name;
    return static_cast<T*>(node);
  }
  std::string Arm() { return VectorText(Node<TTransformNode>("Arm_L")->FdTranslation->Value()); }
  TTexts Animations() {
    TTexts result;
    for (int64_t i = 0; i < Scene->NamedAnimations().Count(); ++i) result.push_back(Scene->NamedAnimations()[i]);
    return result;
  }

  // The scene goes before the modules.
  scene_tests::TSceneModules Modules;
  std::unique_ptr<TOstrelSceneCore> Scene;
};

// ---------------------------------------------------------------------------------------------
// Listing

TEST_F(SceneAnimationsTest, TimeSensorsNamedWithThePrefixAreAnimations) {
  const std::string body =
      "DEF anim_ TimeSensor { } DEF anim_walk TimeSensor { } DEF idle TimeSensor { } TimeSensor { }\n"
      "DEF G Group { children [ USE anim_walk ] }\n";
  struct TCase {
    const char* Prefix;
    TTexts Names;
    TTexts Warnings;
  };
  const TCase cases[] = {
      {"anim_",
       {"walk"},
       {"TimeSensor node name is exactly \"anim_\", this indicates named animation with empty name, ignoring"}},
      // Unnamed TimeSensors are ignored silently; the one met twice is listed once.
      {"", {"anim_", "anim_walk", "idle"}, {}},
      {"none_", {}, {}},
  };
  for (const TCase& c : cases) {
    TWarningCatcher warnings;
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    Scene->SetAnimationNamePrefix(c.Prefix);
    Scene->Load(ClassicText(Header + body).release(), true);
    EXPECT_EQ(Animations(), c.Names) << c.Prefix;
    EXPECT_EQ(MessagesOf(warnings), c.Warnings) << c.Prefix;
    if (!c.Names.empty())
      EXPECT_EQ(Scene->NamedAnimations().Objects(0), Node<TTimeSensorNode>(std::string(c.Prefix) + c.Names[0]));
  }
}

TEST_F(SceneAnimationsTest, SameNamesKeepTheLaterNodeAndExportsAddTheirNames) {
  Load("DEF a TimeSensor { } DEF b TimeSensor { } DEF c Transform { }");
  auto* a = Node<TTimeSensorNode>("a");
  auto* b = Node<TTimeSensorNode>("b");
  b->SetName("a");
  // An exported TimeSensor is an animation under its exported name; other nodes are not.
  auto names = std::make_unique<TX3DNodeNames>(false);
  names->Bind(a, true, "stroll");
  names->Bind(Node<TTransformNode>("c"), true, "notAnAnimation");
  Scene->RootNode()->SetExportedNames(std::move(names));
  struct TCase {
    const char* Prefix;
    TTexts Names;
    size_t Warnings;
  };
  const TCase cases[] = {{"", {"a", "stroll"}, 0}, {"x", {}, 0}, {"s", {"troll"}, 0}};
  for (const TCase& c : cases) {
    TWarningCatcher warnings;
    Scene->SetAnimationNamePrefix(c.Prefix);
    Scene->ChangedAll(false);
    EXPECT_EQ(Animations(), c.Names) << c.Prefix;
    EXPECT_EQ(warnings.Warnings.size(), c.Warnings) << c.Prefix;
  }
  Scene->SetAnimationNamePrefix("");
  Scene->ChangedAll(false);
  EXPECT_EQ(Scene->NamedAnimations().Objects(0), b);
  // With a prefix, the duplicate warns.
  a->SetName("x_a");
  b->SetName("x_a");
  TWarningCatcher warnings;
  Scene->SetAnimationNamePrefix("x_");
  Scene->ChangedAll(false);
  EXPECT_EQ(Animations(), TTexts{"a"});
  EXPECT_EQ(MessagesOf(warnings), TTexts{"Animation name \"a\" occurs multiple times in scene"});
}

// ---------------------------------------------------------------------------------------------
// Playing

TEST_F(SceneAnimationsTest, PlayWalkLoopingAndForward) {
  struct TCase {
    bool Loop;
    bool Forward;
    TTexts Poses;  // after each step of 0.25 s
    bool ActiveAtEnd;
  };
  const TCase cases[] = {
      // The first step starts the run at its elapsed time 0; the end of a cycle reports 1.
      {true, true, {"0 0 0", "2.5 0 0", "5 0 0", "7.5 0 0", "10 0 0", "2.5 0 0", "5 0 0"}, true},
      {true, false, {"10 0 0", "7.5 0 0", "5 0 0", "2.5 0 0", "0 0 0", "7.5 0 0", "5 0 0"}, true},
      {false, true, {"0 0 0", "2.5 0 0", "5 0 0", "7.5 0 0", "10 0 0", "10 0 0", "10 0 0"}, false},
  };
  for (const TCase& c : cases) {
    Load(TwoAnimations);
    EXPECT_EQ(Animations(), (TTexts{"walk", "run"}));
    EXPECT_EQ(Arm(), "1 0 0");
    ASSERT_TRUE(Scene->PlayAnimation("walk", c.Loop, c.Forward));
    EXPECT_EQ(Scene->CurrentAnimation, nullptr);  // until the next time step
    TTexts poses;
    for (size_t i = 0; i < c.Poses.size(); ++i) {
      Step(0.25);
      poses.push_back(Arm());
    }
    EXPECT_EQ(poses, c.Poses) << c.Loop << c.Forward;
    EXPECT_EQ(Scene->CurrentAnimation, Node<TTimeSensorNode>("walk"));
    EXPECT_EQ(Node<TTimeSensorNode>("walk")->TimeFunctionality()->IsActive(), c.ActiveAtEnd);
  }
}

TEST_F(SceneAnimationsTest, TransitionFadesTheOldAnimationOutAndTheNewOneIn) {
  Load(TwoAnimations);
  ASSERT_TRUE(Scene->PlayAnimation("walk", true));
  Step(0.25);
  Step(0.25);
  Step(0.25);
  EXPECT_EQ(Arm(), "5 0 0");
  TPlayAnimationParameters run;
  run.Name = "run";
  run.Loop = true;
  run.TransitionDuration = 0.5;
  ASSERT_TRUE(Scene->PlayAnimation(run));
  TWarningCatcher warnings;
  struct TRow {
    double SinceSwitch;
    const char* Pose;
  };
  // walk goes on from 0.5 s with weight 1 - W; run starts at 0 with weight W = t / 0.5.
  const TRow rows[] = {{0, "5 0 0"},             // W 0: walk at 0.5 alone
                       {0.25, "3.75 6.25 0"},    // W 0.5: walk at 0.75 (7.5 0 0), run at 0.25 (0 12.5 0)
                       {0.5, "0 15 0"},          // the transition is over: run at 0.5 alone
                       {0.75, "0 17.5 0"}};
  for (const TRow& row : rows) {
    Step(0.25);
    EXPECT_NEAR(Scene->Time(), 101 + row.SinceSwitch, 1e-9);
    EXPECT_EQ(Arm(), row.Pose) << row.SinceSwitch;
  }
  EXPECT_EQ(Scene->CurrentAnimation, Node<TTimeSensorNode>("run"));
  EXPECT_EQ(Scene->FadingAnimation, Node<TTimeSensorNode>("walk"));
  EXPECT_TRUE(Scene->FieldsWithPartialValues().empty());
  EXPECT_EQ(Node<TTransformNode>("Arm_L")->FdTranslation->PartialReceiveState(), nullptr);
  // Both fields had their rest value saved: no "Initializing field" warning.
  EXPECT_EQ(MessagesOf(warnings), TTexts{});
}

TEST_F(SceneAnimationsTest, DefaultTransitionAppliesOnlyWhenAnAnimationIsCurrent) {
  Load(TwoAnimations);
  Scene->SetDefaultAnimationTransition(0.5f);
  ASSERT_TRUE(Scene->PlayAnimation("walk", true));
  EXPECT_EQ(Scene->PendingAnimationTransition, 0);
  Step(0.25);
  ASSERT_TRUE(Scene->PlayAnimation("run", true));
  EXPECT_EQ(Scene->PendingAnimationTransition, 0.5);
  // A transition with a request pending starts from that request: it is applied at once.
  TPlayAnimationParameters walk;
  walk.Name = "walk";
  walk.TransitionDuration = 0.5;
  ASSERT_TRUE(Scene->PlayAnimation(walk));
  EXPECT_EQ(Scene->CurrentAnimation, Node<TTimeSensorNode>("run"));
  EXPECT_EQ(Scene->PendingAnimationNode, Node<TTimeSensorNode>("walk"));
}

TEST_F(SceneAnimationsTest, ReplayRestartsWithoutRestoringTheFields) {
  Load(TwoAnimations);
  int stops = 0;
  TPlayAnimationParameters walk;
  walk.Name = "walk";
  walk.Loop = true;
  walk.StopNotification =
      TStopAnimationEvent::Make([&stops](TOstrelSceneCore*, TTimeSensorNode*) { ++stops; });
  ASSERT_TRUE(Scene->PlayAnimation(walk));
  Step(0.25);
  Step(0.25);
  Step(0.25);
  ASSERT_EQ(Arm(), "5 0 0");
  struct TCase {
    const char* Name;
    const char* PoseAtOnce;      // after ApplyPendingAnimationNow
    const char* PoseAfterStep;
  };
  // The same animation restarts from its start, keeping the pose until it sends (no rest
  // pose between); another one starts at once (the time-dependent nodes advance by 0).
  const TCase cases[] = {{"walk", "5 0 0", "2.5 0 0"}, {"run", "0 10 0", "0 12.5 0"}};
  for (const TCase& c : cases) {
    walk.Name = c.Name;
    ASSERT_TRUE(Scene->PlayAnimation(walk));
    const int stopsBefore = stops;
    EXPECT_TRUE(Scene->ApplyPendingAnimationNow());
    EXPECT_EQ(stops, stopsBefore + 1) << c.Name;  // the playing one was stopped
    EXPECT_EQ(Arm(), c.PoseAtOnce) << c.Name;
    Step(0.25);
    EXPECT_EQ(Arm(), c.PoseAfterStep) << c.Name;
  }
}

TEST_F(SceneAnimationsTest, RequestedAnimationAlreadyRunningStartsAgain) {
  // walk runs by itself (looping from the start of time); playing it starts a new run.
  Load(std::string(TwoAnimations) + "");
  auto* walk = Node<TTimeSensorNode>("walk");
  walk->FdLoop->Send(true);
  walk->FdStartTime->Send(99.5);
  Step(0.25);
  EXPECT_EQ(Arm(), "7.5 0 0");
  TPlayAnimationParameters parameters;
  parameters.Name = "walk";
  parameters.Loop = true;
  parameters.InitialTime = 0.25;
  ASSERT_TRUE(Scene->PlayAnimation(parameters));
  Step(0.25);
  EXPECT_EQ(Arm(), "2.5 0 0");
  Step(0.25);
  EXPECT_EQ(Arm(), "5 0 0");
}

TEST_F(SceneAnimationsTest, StopNotificationOnIsActiveFalse) {
  Load(TwoAnimations);
  std::vector<TTimeSensorNode*> stopped;
  TPlayAnimationParameters walk;
  walk.Name = "walk";
  walk.StopNotification = TStopAnimationEvent::Make([&](TOstrelSceneCore* scene, TTimeSensorNode* animation) {
    EXPECT_EQ(scene, Scene.get());
    stopped.push_back(animation);
  });
  ASSERT_TRUE(Scene->PlayAnimation(walk));
  for (int i = 0; i < 5; ++i) Step(0.25);
  EXPECT_TRUE(stopped.empty());  // isActive TRUE does nothing
  Step(0.25);                    // past the cycle the run ends: isActive FALSE
  EXPECT_EQ(stopped, std::vector<TTimeSensorNode*>{Node<TTimeSensorNode>("walk")});
  EXPECT_EQ(Scene->PlayingStopNotification, nullptr);
  Step(0.25);
  EXPECT_EQ(stopped.size(), 1u);
  // StopAnimation with the notification disabled calls nothing.
  ASSERT_TRUE(Scene->PlayAnimation(walk));
  Step(0.25);
  Scene->StopAnimation(true);
  Step(0.25);
  EXPECT_EQ(stopped.size(), 1u);
  EXPECT_EQ(Scene->CurrentAnimation, nullptr);
  EXPECT_FALSE(Node<TTimeSensorNode>("walk")->FdEnabled->Value());
}

TEST_F(SceneAnimationsTest, StopNotificationStartingAnotherAnimationWarns) {
  Load(TwoAnimations);
  TPlayAnimationParameters walk;
  walk.Name = "walk";
  walk.Loop = true;
  walk.StopNotification = TStopAnimationEvent::Make(
      [](TOstrelSceneCore* scene, TTimeSensorNode*) { EXPECT_TRUE(scene->PlayAnimation("walk", true)); });
  ASSERT_TRUE(Scene->PlayAnimation(walk));
  Step(0.25);
  ASSERT_TRUE(Scene->PlayAnimation("run", true));
  TWarningCatcher warnings;
  // Applying run stops walk, whose notification asks for walk again: the stop cannot stop.
  Scene->StopAnimation();
  EXPECT_EQ(MessagesOf(warnings),
            TTexts{"StopNotification callback of an old animation initialized another animation, bypassing the "
                   "CurrentAnimation. The StopAnimation will not actually stop the animation, and the "
                   "StopNotification callback of the CurrentAnimation is now overridden so we cannot call it "
                   "anymore."});
  EXPECT_EQ(Scene->CurrentAnimation, Node<TTimeSensorNode>("run"));
  EXPECT_TRUE(Scene->PendingAnimationRequested);
  EXPECT_EQ(Scene->PendingAnimationNode, Node<TTimeSensorNode>("walk"));
  Step(0.25);
  EXPECT_EQ(Scene->CurrentAnimation, Node<TTimeSensorNode>("walk"));
}

TEST_F(SceneAnimationsTest, MissingAnimationsAndAutoAnimation) {
  TTempDir dir;
  const std::string url = FileNameToUrl(dir.File("model.x3dv", std::string(Header) + TwoAnimations));
  TWarningCatcher warnings;
  Scene = std::make_unique<TOstrelSceneCore>(nullptr);
  Scene->Load(url);
  EXPECT_FALSE(Scene->PlayAnimation("jump", true));
  EXPECT_FALSE(Scene->PendingAnimationRequested);
  EXPECT_TRUE(Scene->ProcessEvents());  // playing turns events on, found or not
  EXPECT_EQ(MessagesOf(warnings), TTexts{});
  Scene->SetAutoAnimation("jump");
  EXPECT_EQ(MessagesOf(warnings), TTexts{"Animation \"jump\" not found on \"" + UrlForDisplay(url) + "\""});
  // A found one plays, its first pose shown at once.
  Scene->SetAutoAnimation("run");
  EXPECT_EQ(Arm(), "0 10 0");
  EXPECT_EQ(Scene->PendingAnimationNode, Node<TTimeSensorNode>("run"));
  EXPECT_TRUE(Scene->PendingAnimationLoop);
  Scene->IncreaseTime(0.25);
  Scene->IncreaseTime(0.25);
  EXPECT_EQ(Arm(), "0 12.5 0");
  // Emptied, it stops the animation and the bone rests.
  Scene->SetAutoAnimation("");
  EXPECT_EQ(Arm(), "1 0 0");
  Scene->IncreaseTime(0.25);
  EXPECT_EQ(Scene->CurrentAnimation, nullptr);
  EXPECT_EQ(Arm(), "1 0 0");
  EXPECT_EQ(warnings.Warnings.size(), 1u);
}

TEST_F(SceneAnimationsTest, AffectedFieldsComeThroughInterpolatorsAndTriggers) {
  Load("DEF T Transform { } DEF S Switch { } DEF N Transform { }\n"
       "Shape { appearance Appearance { material DEF M Material { } } }\n"
       "DEF TS TimeSensor { }\n"
       "DEF PI PositionInterpolator { key [0 1] keyValue [0 0 0, 1 1 1] }\n"
       "DEF SQ IntegerSequencer { key [0 1] keyValue [0 1] }\n"
       "DEF IT IntegerTrigger { integerKey 2 }\n"
       "DEF TT TimeTrigger { }\n"
       "DEF OFF TimeSensor { detectAffectedFields FALSE }\n"
       "DEF PI2 PositionInterpolator { key [0 1] keyValue [0 0 0, 1 1 1] }\n"
       "ROUTE TS.fraction_changed TO PI.set_fraction\n"
       "ROUTE PI.value_changed TO T.set_translation\n"
       "ROUTE TS.fraction_changed TO SQ.set_fraction\n"
       "ROUTE SQ.value_changed TO S.set_whichChoice\n"
       "ROUTE TS.isActive TO IT.set_boolean\n"
       "ROUTE IT.triggerValue TO S.set_whichChoice\n"
       "ROUTE TS.isActive TO TT.set_boolean\n"
       "ROUTE TT.triggerTime TO OFF.set_startTime\n"
       "ROUTE TS.fraction_changed TO M.set_transparency\n"
       "ROUTE OFF.fraction_changed TO PI2.set_fraction\n"
       "ROUTE PI2.value_changed TO N.set_translation\n");
  TTexts names;
  for (TX3DField* field : Scene->FieldsAffectedByAnimations()) names.push_back(field->NiceName());
  // Directly from the sensor, or from a sensor that does not detect: not animated.
  EXPECT_EQ(names, (TTexts{"Transform(T).translation", "Switch(S).whichChoice", "TimeSensor(OFF).startTime"}));
  for (TX3DField* field : Scene->FieldsAffectedByAnimations()) EXPECT_NE(field->ValueAtAnimationStart(), nullptr);
  // The rest values come back.
  Node<TTransformNode>("T")->FdTranslation->SetValue(TVector3(5, 5, 5));
  Node<TSwitchNode>("S")->FdWhichChoice->SetValue(3);
  Scene->RestoreAnimatedFields();
  EXPECT_EQ(VectorText(Node<TTransformNode>("T")->FdTranslation->Value()), "0 0 0");
  EXPECT_EQ(Node<TSwitchNode>("S")->FdWhichChoice->Value(), -1);
}

// ---------------------------------------------------------------------------------------------
// Exposed transforms

TEST_F(SceneAnimationsTest, ExposedTransformNames) {
  struct TCase {
    const char* Prefix;
    const char* Bone;
    const char* Name;
  };
  const TCase cases[] = {{"", "Arm.L", "Arm_L"},   {"", "2nd", "_2nd"},        {"", "", "_"},
                         {"bone_", "Arm.L", "bone_Arm_L"}, {"", "\xc3\xa9t\xc3\xa9", "__t__"},
                         {"", "a b-c", "a_b_c"},   {"", "_x9", "_x9"}};
  for (const TCase& c : cases)
    EXPECT_EQ(TOstrelSceneCore::ExposedTransformName(c.Prefix, c.Bone), c.Name) << c.Prefix << c.Bone;
}

TEST_F(SceneAnimationsTest, ExposedBoneFollowsTheAnimation) {
  Load(std::string("DEF Model Transform { translation 0 0 5 children [\n"
                   "  DEF ArmL Transform { translation 1 0 0 rotation 0 0 1 1.5707963 scale 2 2 2\n"
                   "    children Shape { geometry Box { } } }\n"
                   "  DEF Twice Transform { children Shape { geometry Box { } } }\n"
                   "  Transform { children USE Twice }\n"
                   "] }\n"
                   "DEF walk TimeSensor { cycleInterval 1 }\n"
                   "DEF walk_PI PositionInterpolator { key [0 1] keyValue [0 0 0, 10 0 0] }\n"
                   "ROUTE walk.fraction_changed TO walk_PI.set_fraction\n"
                   "ROUTE walk_PI.value_changed TO ArmL.set_translation\n"));
  Node<TTransformNode>("ArmL")->SetName("Arm.L");
  // A bone outside the shapes tree: kept in a field the traversal does not walk.
  NodeOwner<TTransformNode> hidden = TX3DNode::Create<TTransformNode>("Hidden");
  Node<TTransformNode>("Model")->FdMetadata->SetValue(hidden.get());
  TWarningCatcher warnings;
  TStringList bones;
  bones.SetCommaText("Arm.L,Hidden,Twice,Missing");
  Scene->SetExposeTransforms(bones);
  ASSERT_EQ(Scene->ExposedTransforms().size(), 3u);
  ASSERT_EQ(Scene->Count(), 3);
  TOstrelTransform* arm = Scene->Items(0);
  EXPECT_EQ(arm->Name(), "Arm_L");
  EXPECT_EQ(Scene->Items(1)->Name(), "Hidden");
  EXPECT_EQ(arm->Owner(), Scene.get());  // the scene has no owner
  EXPECT_EQ(VectorText(arm->Translation()), "1 0 5");
  EXPECT_NEAR(arm->Rotation().Data[2], 1, 1e-5);
  EXPECT_NEAR(arm->Rotation().Data[3], 1.5707963, 1e-5);
  EXPECT_EQ(VectorText(arm->Scale()), "2 2 2");
  const TTexts expected{
      "No TTransformNode (bone) named \"Missing\" found in model",
      "Exposed transformation (bone) \"Hidden\" is not present in the shapes tree (which usually means it has no "
      "shapes), transformation is not updated",
      "Exposed transformation (bone) \"Twice\" is present mutliple times in the shapes tree, it has no single "
      "transformation"};
  std::vector<std::string> got = MessagesOf(warnings);
  std::sort(got.begin(), got.end());
  TTexts sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(got, sorted);

  // Synced from the shapes tree after every time step; the warnings are not repeated.
  warnings.Warnings.clear();
  ASSERT_TRUE(Scene->PlayAnimation("walk", true));
  const char* const poses[] = {"0 0 5", "2.5 0 5", "5 0 5"};
  for (const char* pose : poses) {
    Step(0.25);
    EXPECT_EQ(VectorText(arm->Translation()), pose);
  }
  EXPECT_EQ(MessagesOf(warnings), TTexts{});

  // A new prefix renames the children; a rebuild reuses them by name.
  Scene->SetExposeTransformsPrefix("bone_");
  EXPECT_EQ(arm->Name(), "bone_Arm_L");
  Scene->ChangedAll(false);
  EXPECT_EQ(Scene->Items(0), arm);
  EXPECT_EQ(Scene->Count(), 3);
  EXPECT_EQ(Scene->ExposedTransforms()[0]->Child, arm);
  // A child freed by someone else leaves the list.
  delete arm;
  EXPECT_EQ(Scene->ExposedTransforms().size(), 2u);
  Step(0.25);
  EXPECT_EQ(Scene->Count(), 2);
}

// A new prefix gives every exposed child its new name, also where one child takes the name
// another leaves; a name that another component holds drops that bone with the warning that
// a rebuild gives, and the prefix and the exposed children stay in agreement.
TEST_F(SceneAnimationsTest, PrefixChangeThatCollidesDropsTheBoneWithAWarning) {
  Load("DEF A Transform { children Shape { geometry Box { } } }\n"
       "DEF x_A Transform { children Shape { geometry Box { } } }\n"
       "DEF B Transform { children Shape { geometry Box { } } }\n");
  TStringList bones;
  bones.SetCommaText("A,x_A,B");
  Scene->SetExposeTransforms(bones);
  ASSERT_EQ(Scene->ExposedTransforms().size(), 3u);
  auto names = [&] {
    TTexts result;
    for (const auto& exposed : Scene->ExposedTransforms()) result.push_back(exposed->Child->Name());
    return result;
  };
  EXPECT_EQ(names(), (TTexts{"A", "x_A", "B"}));
  TWarningCatcher warnings;
  // "A" becomes "x_A", which the second child gives up at the same time.
  Scene->SetExposeTransformsPrefix("x_");
  EXPECT_EQ(names(), (TTexts{"x_A", "x_x_A", "x_B"}));
  EXPECT_EQ(MessagesOf(warnings), TTexts{});

  // Another component of the owner holds "p_x_A".
  TOstrelTransform* kept = Scene->ExposedTransforms()[1]->Child;
  auto other = std::make_unique<TOstrelTransform>(Scene.get());
  other->SetNameProperty("p_x_A");
  ASSERT_NO_THROW(Scene->SetExposeTransformsPrefix("p_"));
  EXPECT_EQ(Scene->ExposeTransformsPrefix(), "p_");
  EXPECT_EQ(names(), (TTexts{"p_A", "p_B"}));
  EXPECT_EQ(MessagesOf(warnings),
            TTexts{"Cannot expose transformation (bone) \"x_A\": A component named p_x_A already exists"});
  EXPECT_EQ(kept->Name(), "x_x_A") << "the dropped child keeps its old name";
  // The exposed children follow the time steps as before.
  Step(0.25);
  EXPECT_EQ(Scene->ExposedTransforms().size(), 2u);
}

TEST_F(SceneAnimationsTest, ExposedBoneScaledToZeroHasNoNaN) {
  Load("DEF Bone Transform { scale 0 1 1 children Shape { geometry Box { } } }");
  TStringList bones;
  bones.Add("Bone");
  Scene->SetExposeTransforms(bones);
  ASSERT_EQ(Scene->Count(), 1);
  const TVector4 rotation = Scene->Items(0)->Rotation();
  for (float v : rotation.Data) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(VectorText(Scene->Items(0)->Scale()), "0 1 1");
}

// ---------------------------------------------------------------------------------------------
// Lifetime

TEST_F(SceneAnimationsTest, ReleasingTheGraphForgetsTheAnimations) {
  Load(TwoAnimations);
  ASSERT_TRUE(Scene->PlayAnimation("walk", true));
  Step(0.25);
  ASSERT_NE(Scene->CurrentAnimation, nullptr);
  // Removing the bone's group frees its fields: nothing of them is kept.
  auto* model = Node<TTransformNode>("Model");
  std::unique_ptr<TMFNode> value = TMFNode::Create(nullptr, false, "value", {});
  value->Add(Node<TTransformNode>("Arm_L"));
  model->EventRemoveChildren->Send(*value);
  EXPECT_EQ(Scene->CurrentAnimation, nullptr);
  for (int i = 0; i < 4; ++i) Step(0.25);
  EXPECT_EQ(Animations(), (TTexts{"walk", "run"}));
  EXPECT_TRUE(Scene->FieldsAffectedByAnimations().empty());
  // A scene freed while its graph survives leaves no listener on the graph.
  NodeOwner<TX3DRootNode> root = ClassicText(std::string(Header) + TwoAnimations);
  {
    TOstrelSceneCore scene(nullptr);
    scene.Load(root.get(), false);
    scene.SetProcessEvents(true);
    scene.ResetTime(100);
    ASSERT_TRUE(scene.PlayAnimation("walk", false));
    scene.IncreaseTime(0.25);
  }
  auto* walk = static_cast<TTimeSensorNode*>(root->TryFindNodeByName(TTimeSensorNode::StaticClass(), "walk", false));
  walk->EventIsActive->Send(false, TX3DTime{200, 0});
}

}  // namespace
}  // namespace ostrel
