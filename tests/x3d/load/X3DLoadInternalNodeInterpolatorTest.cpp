// Key-frame baking: the frames between key frames, what stays shared, structure differences,
// the graph that plays the animations, and the limits.
#include "x3d/load/X3DLoadInternalNodeInterpolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "base/OstrelContentLimits.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::LoadClassicText;

using x3d_tests::TLogCatcher;

using TAnimation = TNodeInterpolator::TAnimation;
using TAnimationList = TNodeInterpolator::TAnimationList;

// A key frame: a Transform at (x, 0, 0) holding a box shape; `body` replaces the shape.
NodeOwner<TX3DRootNode> Key(float x, const std::string& body = "Shape { appearance Appearance { material Material { } } "
                                                               "geometry Box { } }",
                            const std::string& name = "T") {
  // The body is pasted after "children", so it may be one node or a bracketed list. The name
  // becomes the DEF name, which the interpolator compares between key frames.
  return LoadClassicText("#X3D V3.3 utf8\nPROFILE Interchange\nDEF " + name + " Transform { translation " +
                         std::to_string(x) + " 0 0 children " + body + " }\n");
}

// One animation of the key frames (handed over) at the times; `keys` receives the key nodes.
TAnimation* AddAnimation(TAnimationList& list, const std::vector<std::pair<float, TX3DRootNode*>>& frames,
                         std::vector<TX3DNode*>* keys = nullptr) {
  // The nodes come in as released pointers, and baking takes them over from the animation. The
  // pointers put into `keys` own nothing: merging may drop a key node that equals an earlier one,
  // so use them for comparison unless the baked root is known to hold the node.
  auto* animation = new TAnimation();
  list.Add(animation);
  for (const auto& [time, node] : frames) {
    if (keys) keys->push_back(node);
    animation->KeyTimes.Add(time);
    animation->KeyNodes.Add(node);
  }
  return animation;
}

// The parts of animation `k` of a baked root.
struct TBaked {
  // Plain pointers into the baked root, valid while that root lives. A cast that finds another
  // class leaves null, so a wrong graph shows up as a missing part.
  TTimeSensorNode* Sensor = nullptr;
  TValueTriggerNode* Trigger = nullptr;
  TCollisionNode* Collision = nullptr;
  TIntegerSequencerNode* Sequencer = nullptr;
  TSwitchNode* Frames = nullptr;
  TX3DNode* Frame(int64_t i) const { return Frames->FdChildren->Items(i); }
  // Counts the distinct frames held by the switch, not the steps played. An animation that also
  // runs backwards has twice as many steps as frames.
  int64_t FrameCount() const { return Frames->FdChildren->Count(); }
};

// A root with n animations has 2n + 1 children: a sensor and a trigger for each, then one switch
// that chooses the animation. With two animations, k = 1 finds its sensor at 2, its trigger at 3
// and the switch at 4.
TBaked Inspect(TX3DRootNode& root, int k) {
  TBaked b;
  b.Sensor = dynamic_cast<TTimeSensorNode*>(root.FdChildren->Items(2 * k));
  b.Trigger = dynamic_cast<TValueTriggerNode*>(root.FdChildren->Items(2 * k + 1));
  auto* choose = dynamic_cast<TSwitchNode*>(root.FdChildren->Items(root.FdChildren->Count() - 1));
  EXPECT_TRUE(b.Sensor && b.Trigger && choose);
  if (!choose) return b;
  EXPECT_EQ(choose->Name(), "ChooseAnimation");
  // Child k of the switch is a Collision whose group holds the sequencer first and the frames
  // switch second.
  b.Collision = dynamic_cast<TCollisionNode*>(choose->FdChildren->Items(k));
  auto* group = static_cast<TGroupNode*>(b.Collision->FdChildren->Items(0));
  b.Sequencer = dynamic_cast<TIntegerSequencerNode*>(group->FdChildren->Items(0));
  b.Frames = dynamic_cast<TSwitchNode*>(group->FdChildren->Items(1));
  return b;
}

// Fits frames made by Key(), whose root has the Transform as first child. The casts are unchecked,
// so it must not be used on VRML 1 frames, which are wrapped in separators.
TTransformNode* TransformOf(TX3DNode* frame) {
  return static_cast<TTransformNode*>(static_cast<TX3DRootNode*>(frame)->FdChildren->Items(0));
}

TEST(X3DLoadNodeInterpolator, TwoKeysOneSecondApartGive31Frames) {
  EnsureNodeClasses();
  TAnimationList list;
  std::vector<TX3DNode*> keys;
  AddAnimation(list, {{0.0f, Key(0).release()}, {1.0f, Key(3).release()}}, &keys);
  NodeOwner<TX3DRootNode> root = TNodeInterpolator::BakeAnimations(list);
  // Baking empties the list of key nodes as it takes them over. Nodes left behind would have two
  // owners, the list and the new graph.
  EXPECT_EQ(list[0]->KeyNodes.Count(), 0);
  ASSERT_EQ(root->FdChildren->Count(), 3);
  const TBaked b = Inspect(*root, 0);

  // One second at 30 scenes per second gives frames 0 to 29, and the last key frame closes the
  // animation as frame 30.
  ASSERT_EQ(b.FrameCount(), 31);
  // The ends are the key nodes themselves and not copies, so new nodes are made just for the
  // frames between them.
  EXPECT_EQ(b.Frame(0), keys[0]);
  EXPECT_EQ(b.Frame(30), keys[1]);
  // The box shape did not change: every frame holds the first key frame's.
  TX3DNode* shape = TransformOf(keys[0])->FdChildren->Items(0);
  for (int64_t i = 0; i <= 30; ++i) {
    SCOPED_TRACE(i);
    // The translation runs linearly from 0 to 3, so frame 15 stands at 1.5.
    EXPECT_NEAR(TransformOf(b.Frame(i))->FdTranslation->Value().Data[0], 3.0f * static_cast<float>(i) / 30, 1e-5);
    EXPECT_EQ(TransformOf(b.Frame(i))->FdChildren->Items(0), shape);
  }
  // The interpolated roots keep the key frames' file data.
  EXPECT_EQ(static_cast<TX3DRootNode*>(b.Frame(15))->ForceVersion(), (TX3DVersion{3, 3}));

  EXPECT_EQ(b.Sensor->Name(), "animation");
  EXPECT_DOUBLE_EQ(b.Sensor->FdCycleInterval->Value(), 1);
  EXPECT_FALSE(b.Sensor->FdLoop->Value());
  EXPECT_EQ(b.Sequencer->Name(), "animation_IntegerSequencer");
  EXPECT_TRUE(b.Sequencer->FdForceContinuousValue_changed->Value());
  ASSERT_EQ(b.Sequencer->FdKey->Count(), 31);
  for (int i = 0; i < 31; ++i) {
    // The divisor is the number of frames, 31, and not the number of intervals. The last key is
    // then 30/31, below 1, so the last frame also gets its share of the cycle.
    EXPECT_FLOAT_EQ(b.Sequencer->FdKey->Items()[i], static_cast<float>(i / 31.0));
    EXPECT_EQ(b.Sequencer->FdKeyValue->Items()[i], i);
  }
  EXPECT_EQ(b.Frames->Name(), "animation_Switch_ChooseAnimationFrame");
  // The first frame is chosen from the start, so the model shows something before the sensor has
  // run.
  EXPECT_EQ(b.Frames->FdWhichChoice->Value(), 0);
  EXPECT_EQ(b.Trigger->Name(), "animation_ValueTrigger");
  EXPECT_EQ(b.Trigger->BaseUrl(), "");
  // The trigger carries the number of its animation within the switch that chooses between them, 0
  // for the first one. It is looked up by name and checked by type before use.
  auto* choice = dynamic_cast<TSFInt32*>(b.Trigger->FieldOrEvent("whichChoice"));
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->Value(), 0);
  EXPECT_EQ(root->RoutesCount(), 4);
  // The scene finds the animation by its exported name.
  ASSERT_EQ(root->ExportsCount(), 1);
  ASSERT_NE(root->ExportedNames(), nullptr);
  // An animation without a box collides as nothing: an empty Transform.
  auto* proxy = dynamic_cast<TTransformNode*>(b.Collision->FdProxy->Value());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->FdChildren->Count(), 0);
}

TEST(X3DLoadNodeInterpolator, FrameCountsAndSequencerKeys) {
  EnsureNodeClasses();
  // KeyValues lists the frame shown at each step. Keys 0.01 s apart span 0.3 of a frame, which
  // would round to none, yet the closing key frame is still added, giving 0, 1. Going backwards,
  // three frames play as 0 1 2 2 1 0 and the cycle doubles to 2 * 2/30 s.
  struct TCase {
    const char* Name;
    std::vector<float> Times;
    bool Backwards;
    std::vector<int32_t> KeyValues;
    double Cycle;
  } cases[] = {
      {"single key", {0}, false, {0}, 0},
      {"keys closer than half a frame still add one frame", {0, 0.01f}, false, {0, 1}, 0.01f},
      {"backwards plays the frames back", {0, 1 / 30.0f, 2 / 30.0f}, true, {0, 1, 2, 2, 1, 0}, 2 * (2 / 30.0f)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAnimationList list;
    std::vector<std::pair<float, TX3DRootNode*>> frames;
    // The position differs from key to key, so the key frames are not merged into one and the
    // frame numbers stay meaningful.
    for (size_t i = 0; i < c.Times.size(); ++i) frames.emplace_back(c.Times[i], Key(static_cast<float>(i)).release());
    AddAnimation(list, frames)->Backwards = c.Backwards;
    NodeOwner<TX3DRootNode> root = TNodeInterpolator::BakeAnimations(list);
    const TBaked b = Inspect(*root, 0);
    const auto n = static_cast<int64_t>(c.KeyValues.size());
    ASSERT_EQ(b.Sequencer->FdKeyValue->Count(), n);
    // The way back reuses the frames of the way there: six steps, three frames.
    EXPECT_EQ(b.FrameCount(), c.Backwards ? n / 2 : n);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(b.Sequencer->FdKeyValue->Items()[i], c.KeyValues[i]);
      // Keys divide the cycle by steps, not frames, so the fourth of six steps begins at 3/6 =
      // 0.5.
      EXPECT_FLOAT_EQ(b.Sequencer->FdKey->Items()[i], static_cast<float>(static_cast<double>(i) / n));
    }
    EXPECT_NEAR(b.Sensor->FdCycleInterval->Value(), c.Cycle, 1e-6);
  }
}

TEST(X3DLoadNodeInterpolator, IdenticalKeysShareOneNode) {
  EnsureNodeClasses();
  TAnimationList list;
  std::vector<TX3DNode*> keys;
  // Three graphs parsed separately but equal in content. Two seconds give 2 * 30 + 1 = 61 frames,
  // and all of them have to be the first node: the later keys are merged into it, and
  // interpolating between a node and itself returns that node.
  AddAnimation(list, {{0.0f, Key(1).release()}, {1.0f, Key(1).release()}, {2.0f, Key(1).release()}}, &keys);
  NodeOwner<TX3DRootNode> root = TNodeInterpolator::BakeAnimations(list);
  const TBaked b = Inspect(*root, 0);
  ASSERT_EQ(b.FrameCount(), 61);
  // Compares pointers alone. keys[1] and keys[2] may be gone after the merge, so they are not
  // touched.
  for (int64_t i = 0; i < b.FrameCount(); ++i) EXPECT_EQ(b.Frame(i), keys[0]) << i;
}

// Key frames that differ in structure are switched, not smoothed: one log line, and the
// frames up to the next key frame repeat the previous one.
TEST(X3DLoadNodeInterpolator, StructureDifferencesAreLoggedOnce) {
  EnsureNodeClasses();
  const std::string box = "Shape { geometry Box { } }";
  const std::string face3 = "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } } }";
  const std::string face4 =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0, 1 1 0 ] } } }";
  struct TCase {
    std::string Body2, Name2, Text;
  } cases[] = {
      {box, "U", "Different names of nodes: \"T\" and \"U\""},
      {"Shape { geometry Sphere { } }", "T", "Different nodes classes: \"TBoxNode\" and \"TSphereNode\""},
      {"Shape { appearance Appearance { } geometry Box { } }", "T",
       "Field \"appearance\" of type SFNode is once NULL and once not-NULL"},
      {"Shape { geometry Text { string \"b\" } }", "T", "Fields \"string\" (class \"TMFString\") are not equal"},
      {"[ " + box + " " + box + " ]", "T", "Different number of children in MFNode field \"Transform(T).children\": 1 vs 2"},
      {face4, "T", "Different length of multiple-value fields \"point\" and \"point\": \"3\" and \"4\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Picks the first key frame to fit the second, so that the two differ in just the one respect
    // the case names: three points against four, text "a" against "b", and otherwise the plain
    // box.
    const std::string body1 = c.Body2 == face4 ? face3 : c.Body2.find("Text") != std::string::npos
                                                              ? "Shape { geometry Text { string \"a\" } }"
                                                              : box;
    TAnimationList list;
    std::vector<TX3DNode*> keys;
    AddAnimation(list, {{0.0f, Key(0, body1).release()}, {1.0f, Key(1, c.Body2, c.Name2).release()}}, &keys);
    // Has to exist before the baking starts, since the difference is logged during it.
    TLogCatcher log;
    NodeOwner<TX3DRootNode> root = TNodeInterpolator::BakeAnimations(list);
    EXPECT_EQ(log.Count("TNodeInterpolator: Nodes 0 and 1 structurally different, so animation will not be smoothed "
                        "between them: Models are structurally different: " +
                        c.Text),
              1);
    // The shorter text matches any line from the interpolator, so a count of 1 rules out further
    // messages beside the expected one.
    EXPECT_EQ(log.Count("TNodeInterpolator"), 1);
    const TBaked b = Inspect(*root, 0);
    ASSERT_EQ(b.FrameCount(), 31);
    // The frame count is that of a smooth animation, 31. Frames 0 to 29 are the first key node
    // again and the model jumps to the second at frame 30.
    for (int64_t i = 0; i < 30; ++i) EXPECT_EQ(b.Frame(i), keys[0]);
    EXPECT_EQ(b.Frame(30), keys[1]);
  }
}

// A node used twice in both key frames gives one interpolated node used twice; a node the
// two ends share is not copied.
TEST(X3DLoadNodeInterpolator, LerpSubgraphsKeepsSharing) {
  EnsureNodeClasses();
  // DEF and USE make the faces and the lines refer to one Coordinate node. The height y changes a
  // single point in it, and the box is equal in all the graphs.
  auto key = [](float y) {
    return LoadClassicText("#X3D V3.3 utf8\nPROFILE Interchange\nGroup { children [\n"
                           "  Shape { geometry IndexedFaceSet { coord DEF C Coordinate { point [ 0 " +
                           std::to_string(y) + " 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ] } }\n"
                           "  Shape { geometry IndexedLineSet { coord USE C coordIndex [ 0 1 ] } }\n"
                           "  Shape { geometry Box { } } ] }\n");
  };
  NodeOwner<TX3DRootNode> a = key(0), b = key(4);
  // Relies on the order in the text above: the faces shape is child 0, the lines shape child 1 and
  // the box child 2 of the group.
  auto shapes = [](TX3DNode* root) {
    auto* group = static_cast<TGroupNode*>(static_cast<TX3DRootNode*>(root)->FdChildren->Items(0));
    return std::make_pair(static_cast<TShapeNode*>(group->FdChildren->Items(0)),
                          static_cast<TShapeNode*>(group->FdChildren->Items(1)));
  };
  auto boxOf = [](TX3DNode* root) {
    return static_cast<TGroupNode*>(static_cast<TX3DRootNode*>(root)->FdChildren->Items(0))->FdChildren->Items(2);
  };
  // A merge makes the second graph use the first's equal box shape, and keeps its own changed
  // ones; equal graphs merge whole.
  TX3DNode* ownFaces = shapes(b.get()).first;
  // The result is false because the first points differ, 0 against 4, yet the call still changes
  // the second graph: its equal parts are replaced by nodes of the first. A false result does not
  // mean that nothing was done.
  EXPECT_FALSE(TNodeInterpolator::MergeEqualSubgraphs(b.get(), a.get(), 0.001f));
  EXPECT_EQ(boxOf(b.get()), boxOf(a.get()));
  EXPECT_EQ(shapes(b.get()).first, ownFaces);
  NodeOwner<TX3DRootNode> c = key(0);
  EXPECT_TRUE(TNodeInterpolator::MergeEqualSubgraphs(c.get(), a.get(), 0.001f));
  EXPECT_EQ(shapes(c.get()).first, shapes(a.get()).first);

  // A quarter of the way from 0 to 4 puts the moved point at y = 1. The merge above has to come
  // first, as the box is left uncopied because both graphs now hold the same node.
  NodeOwner<TX3DNode> half = TNodeInterpolator::LerpSubgraphs(0.25f, a.get(), b.get());
  ASSERT_NE(half.get(), a.get());
  // What both ends share is not copied.
  EXPECT_EQ(boxOf(half.get()), boxOf(a.get()));
  auto [faces, lines] = shapes(half.get());
  auto* coord1 = static_cast<TIndexedFaceSetNode*>(faces->FdGeometry->Value())->FdCoord->Value();
  auto* coord2 = static_cast<TIndexedLineSetNode*>(lines->FdGeometry->Value())->FdCoord->Value();
  // Interpolating each use separately would give two equal Coordinate nodes and lose the sharing
  // in each generated frame. One result per pair of source nodes keeps the DEF/USE structure.
  EXPECT_EQ(coord1, coord2);
  EXPECT_EQ(coord1->Name(), "C");
  EXPECT_FLOAT_EQ(static_cast<TCoordinateNode*>(coord1)->FdPoint->Items()[0].Data[1], 1);
  // The integer index lists are copied from the first node.
  EXPECT_EQ(static_cast<TIndexedFaceSetNode*>(faces->FdGeometry->Value())->FdCoordIndex->Count(), 3);
  // Both ends the same node: that node.
  EXPECT_EQ(TNodeInterpolator::LerpSubgraphs(0.5f, a.get(), a.get()).get(), a.get());
}

TEST(X3DLoadNodeInterpolator, GraphOfSeveralAnimations) {
  EnsureNodeClasses();
  TAnimationList list;
  AddAnimation(list, {{0.0f, Key(0).release()}})->Name = "idle";
  // Half a second gives 15 frames and the closing key, 16 in all. The single key of "idle" gives
  // one frame.
  TAnimation* walk = AddAnimation(list, {{0.0f, Key(0).release()}, {0.5f, Key(1).release()}});
  walk->Name = "walk";
  walk->Loop = true;
  walk->BoundingBox = TBox3D(TVector3(0, 0, 0), TVector3(2, 4, 6));
  NodeOwner<TX3DRootNode> root = TNodeInterpolator::BakeAnimations(list);
  // Two sensors, two triggers and one shared switch: 2 * 2 + 1.
  ASSERT_EQ(root->FdChildren->Count(), 5);
  const TBaked idle = Inspect(*root, 0), b = Inspect(*root, 1);
  EXPECT_EQ(idle.Sensor->Name(), "idle");
  EXPECT_EQ(b.Sensor->Name(), "walk");
  EXPECT_TRUE(b.Sensor->FdLoop->Value());
  EXPECT_DOUBLE_EQ(b.Sensor->FdCycleInterval->Value(), 0.5);
  EXPECT_EQ(b.FrameCount(), 16);
  // The second animation's trigger selects child 1, so this number must follow the order of the
  // list.
  EXPECT_EQ(static_cast<TSFInt32*>(b.Trigger->FieldOrEvent("whichChoice"))->Value(), 1);
  EXPECT_EQ(root->ExportsCount(), 2);
  // Four routes for each animation, as in the test with a single one.
  EXPECT_EQ(root->RoutesCount(), 8);
  // The box stands for the animation in collisions: a Transform to its centre.
  auto* proxy = dynamic_cast<TTransformNode*>(b.Collision->FdProxy->Value());
  ASSERT_NE(proxy, nullptr);
  // The centre of a box from (0, 0, 0) to (2, 4, 6) is (1, 2, 3). The box geometry itself is
  // centred on its own origin, hence the Transform.
  EXPECT_TRUE(TVector3::PerfectlyEquals(proxy->FdTranslation->Value(), TVector3(1, 2, 3)));
  EXPECT_EQ(proxy->FdChildren->Count(), 1);
}

TEST(X3DLoadNodeInterpolator, Vrml1FramesGoIntoSeparators) {
  EnsureNodeClasses();
  TAnimationList list;
  std::vector<TX3DNode*> keys;
  // The keys lie exactly one frame apart, 1/30 s, so there is nothing to generate between them and
  // both frames can be compared with the key nodes.
  AddAnimation(list,
               {{0.0f, LoadClassicText("#VRML V1.0 ascii\nSeparator { Cube { } }\n").release()},
                {1 / 30.0f, LoadClassicText("#VRML V1.0 ascii\nSeparator { Cube { width 3 } }\n").release()}},
               &keys);
  NodeOwner<TX3DRootNode> root = TNodeInterpolator::BakeAnimations(list);
  const TBaked b = Inspect(*root, 0);
  ASSERT_EQ(b.FrameCount(), 2);
  for (int i = 0; i < 2; ++i) {
    // The frame in the switch is the separator, and the loaded root is its one child. This is the
    // difference from X3D frames, where the root itself is the frame.
    auto* separator = dynamic_cast<TSeparatorNode_1*>(b.Frame(i));
    ASSERT_NE(separator, nullptr);
    ASSERT_EQ(separator->VRML1ChildrenCount(), 1);
    EXPECT_EQ(separator->VRML1Children(0), keys[i]);
  }
}

// What baking refuses; the key nodes are freed in every case (the leak checker watches).
TEST(X3DLoadNodeInterpolator, RefusedAnimations) {
  EnsureNodeClasses();
  struct TCase {
    const char* Name;
    // Fills the list and may also lower a global limit, so it runs before the baking and its
    // effect on the limits has to be undone afterwards.
    std::function<void(TAnimationList&)> Make;
    std::string Message;
  } cases[] = {
      {"no key frames", [](TAnimationList& l) { AddAnimation(l, {}); }, "Animation \"animation\" has no key frames"},
      {"no scenes per second",
       [](TAnimationList& l) { AddAnimation(l, {{0.0f, Key(0).release()}, {1.0f, Key(1).release()}})->ScenesPerTime = 0; },
       "Animation \"animation\" must generate a positive number of scenes per second"},
      {"a time that is no number",
       [](TAnimationList& l) { AddAnimation(l, {{0.0f, Key(0).release()}, {std::numeric_limits<float>::infinity(), Key(1).release()}}); },
       "Animation \"animation\": the time of key frame 1 is not a finite number"},
      {"too many frames",
       [](TAnimationList& l) {
         AddAnimation(l, {{0.0f, Key(0).release()}})->Name = "first";
         // Two seconds need 61 frames, above the limit of 40. The animations before and after it
         // are within the limit: the message must name this one, and the key nodes of all three
         // have to be freed.
         AddAnimation(l, {{0.0f, Key(0).release()}, {1.0f, Key(1).release()}, {2.0f, Key(2).release()}})->Name = "walk";
         AddAnimation(l, {{0.0f, Key(0).release()}});
         ContentLimits().BakedAnimationFrames = 40;
       },
       "Animation \"walk\": more than 40 frames (ContentLimits().BakedAnimationFrames)"},
      {"too many values copied",
       [](TAnimationList& l) {
         AddAnimation(l, {{0.0f, Key(0).release()}, {1.0f, Key(1).release()}})->Name = "walk";
         // One second has 29 generated frames between its keys. Each copies the changed
         // Transform's values, so a limit of 10 is passed even at one value per frame.
         ContentLimits().BakedAnimationValues = 10;
       },
       "Animation \"walk\": its generated frames would copy more than 10 values "
       "(ContentLimits().BakedAnimationValues)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAnimationList list;
    c.Make(list);
    try {
      TNodeInterpolator::BakeAnimations(list);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // The limits are global. Without the reset a lowered limit would reach the following cases and
    // other tests; it comes after the catch, so it also runs when baking has thrown as expected.
    ResetContentLimits();
    // Even a failed call takes the key nodes over: the lists are empty, so a caller must not free
    // or reuse the nodes after an exception.
    for (int64_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i]->KeyNodes.Count(), 0);
  }
}

}  // namespace
}  // namespace ostrel
