// Interpolators: the key search and step mode, the blends of every named interpolator, the
// too-short keyValue, the output pool under nesting, no work without a listener; the cubic
// Bezier interpolators with their easing and slow-path warning.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesInterpolation = xt::TNodeClassesTest;

// Listens to `event` and keeps a copy of every value sent, with its timestamp.
class TValueRecorder {
public:
  // The receiver captures this, and nothing here takes it off the event again. A recorder must
  // therefore stay at its address and live until the last send of that event.
  explicit TValueRecorder(TX3DEvent* event) {
    event->AddNotification(TX3DEventReceive::Make([this](TX3DEvent*, const TX3DField& value, const TX3DTime& time) {
      // The copy is created from the run-time class of the value, so one recorder serves events of
      // every field type. Keeping the reference instead would not do: the node reuses its output
      // values for later sends.
      std::unique_ptr<TX3DField> copy = TX3DField::Create(value.ClassInfo(), nullptr, false, "");
      copy->AssignValue(value);
      Values.push_back(std::move(copy));
      Times.push_back(time);
      // Only the pointer is kept, for comparing identity; the record itself stays with whoever
      // sent the fraction.
      Partials.push_back(value.PartialSendInfo());
    }));
  }
  // The cast is unchecked, so T must be the class that was really sent, and at least one value
  // must have arrived before the call.
  template <class T>
  const T& Last() const {
    return static_cast<const T&>(*Values.back());
  }
  // The three lists grow together: index i in each of them belongs to the same send.
  std::vector<std::unique_ptr<TX3DField>> Values;
  std::vector<TX3DTime> Times;
  std::vector<TPartialSend*> Partials;
};

// Goes in through the node's input event, so a test sees what a listener of the output event would
// see. The default time suits tests that do not look at timestamps.
void SendFraction(TAbstractInterpolatorNode& node, float fraction, double seconds = 1) {
  node.EventSet_fraction->Send(fraction, TX3DTime{seconds, 0});
}

void ExpectVector(const TVector3& actual, const TVector3& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual.Data[i], expected.Data[i], tolerance) << "component " << i;
}

template <class T>
T* Find(TX3DRootNode& root, const char* name) {
  // The dynamic_cast turns a node of another class into null instead of a wrongly typed pointer.
  return dynamic_cast<T*>(root.TryFindNodeByName(TX3DNode::StaticClass(), name, false));
}

TEST_F(X3DNodesInterpolation, ScalarKeySearchStepModeAndDuplicatedKeys) {
  struct TCase {
    std::vector<float> Key, KeyValue;
    bool Step;
    float Fraction;
    float Expected;
  };
  // Worked rows: fraction 0.25 between the keys 0 and 1 gives 0 + 0.25 * 10 = 2.5, while step mode
  // holds the 0 of the left key right up to the next key. In the last row 0.75 lies halfway
  // between the later 0.5 and 1, so 2 and 3 blend to 2.5. Fractions outside the keys give the
  // nearest end value.
  const TCase cases[] = {
      {{0, 1}, {0, 10}, false, -1, 0},
      {{0, 1}, {0, 10}, false, 0.25f, 2.5f},
      {{0, 1}, {0, 10}, false, 1, 10},
      {{0, 1}, {0, 10}, false, 2, 10},
      {{0, 1}, {0, 10}, true, 0.25f, 0},
      {{0, 1}, {0, 10}, true, 0.999f, 0},
      {{0, 1}, {0, 10}, true, 1, 10},
      {{0.5f}, {7}, false, 0.2f, 7},
      {{0.5f}, {7}, false, 0.9f, 7},
      // On an inner key: its own value in both modes; on a duplicated key the later one.
      {{0, 0.5f, 1}, {0, 4, 8}, true, 0.5f, 4},
      {{0, 0.5f, 0.5f, 1}, {0, 1, 2, 3}, false, 0.5f, 2},
      {{0, 0.5f, 0.5f, 1}, {0, 1, 2, 3}, false, 0.75f, 2.5f},
  };
  for (const TCase& c : cases) {
    auto node = TX3DNode::Create<TScalarInterpolatorNode>("S");
    node->FdKey->Items().AssignArray(c.Key);
    node->FdKeyValue->Items().AssignArray(c.KeyValue);
    // Rows without Step leave the member untouched, which also checks that a new node blends
    // linearly.
    if (c.Step) node->Interpolation = TAbstractInterpolatorNode::TInterpolation::inStep;
    TValueRecorder recorder(node->EventValue_changed);
    SendFraction(*node, c.Fraction, 3.5);
    // One fraction gives exactly one output; the check must stop the test here, because Last and
    // Times[0] need an entry.
    ASSERT_EQ(recorder.Values.size(), 1u) << c.Fraction;
    EXPECT_FLOAT_EQ(recorder.Last<TSFFloat>().Value(), c.Expected) << "fraction " << c.Fraction << " step " << c.Step;
    // The output carries the time of the incoming fraction, not a time of its own.
    EXPECT_EQ(recorder.Times[0].Seconds, 3.5);
  }
}

TEST_F(X3DNodesInterpolation, BadKeysAndKeyValuesSendNothingOrSafeValues) {
  xt::TWarningCatcher warnings;
  // An empty key: nothing, whatever keyValue holds.
  auto empty = TX3DNode::Create<TScalarInterpolatorNode>("E");
  empty->FdKeyValue->Items().AssignArray({1, 2});
  TValueRecorder emptyRecorder(empty->EventValue_changed);
  SendFraction(*empty, 0.5f);
  EXPECT_TRUE(emptyRecorder.Values.empty());

  // Too short: key value 0 exists, key value 1 does not.
  auto shortNode = TX3DNode::Create<TScalarInterpolatorNode>("Short");
  shortNode->FdKey->Items().AssignArray({0, 1});
  shortNode->FdKeyValue->Items().AssignArray({5});
  TValueRecorder shortRecorder(shortNode->EventValue_changed);
  // Fraction 0 falls on the first key and needs only key value 0, so the 5 is still sent.
  SendFraction(*shortNode, 0);
  ASSERT_EQ(shortRecorder.Values.size(), 1u);
  EXPECT_FLOAT_EQ(shortRecorder.Last<TSFFloat>().Value(), 5);
  // Both of these need key value 1: 0.5 to blend towards it, 1 to copy it. Neither sends, and
  // together they warn once.
  SendFraction(*shortNode, 0.5f);
  SendFraction(*shortNode, 1);
  EXPECT_EQ(shortRecorder.Values.size(), 1u) << "nothing sent without the key value";
  ASSERT_EQ(warnings.Warnings.size(), 1u) << "the warning is given once per node";
  EXPECT_NE(warnings.Warnings[0].Message.find("ScalarInterpolator(Short)"), std::string::npos)
      << warnings.Warnings[0].Message;

  // A list interpolator with fewer keyValue items than keys: no items per key, no division
  // by zero, nothing sent.
  for (std::vector<TVector3> keyValue : {std::vector<TVector3>{}, std::vector<TVector3>{{1, 1, 1}, {2, 2, 2}}}) {
    auto coordinates = TX3DNode::Create<TCoordinateInterpolatorNode>("C");
    coordinates->FdKey->Items().AssignArray({0, 0.5f, 1});
    coordinates->FdKeyValue->Items().AssignArray(keyValue);
    TValueRecorder recorder(coordinates->EventValue_changed);
    // The four fractions cover each place a fraction can fall: before the first key, between two
    // keys, on an inner key and after the last one.
    for (float f : {-1.0f, 0.25f, 0.5f, 2.0f}) SendFraction(*coordinates, f);
    EXPECT_TRUE(recorder.Values.empty());
  }
  // The catcher collects over the whole test: one warning from Short and one from each of the two
  // coordinate nodes, although each of those received four fractions.
  EXPECT_EQ(warnings.Warnings.size(), 3u);

  // Unsorted keys: some key value, never a crash or an index outside the keys.
  auto unsorted = TX3DNode::Create<TScalarInterpolatorNode>("U");
  unsorted->FdKey->Items().AssignArray({0.9f, 0.1f, 0.5f, 0.2f});
  unsorted->FdKeyValue->Items().AssignArray({1, 2, 3, 4});
  TValueRecorder unsortedRecorder(unsorted->EventValue_changed);
  // The sweep starts below the smallest key and ends above the largest, so the key search meets
  // every gap of the unsorted list as well as both ends.
  for (float f = -0.5f; f <= 1.5f; f += 0.05f) SendFraction(*unsorted, f);
  EXPECT_FALSE(unsortedRecorder.Values.empty());
  // A division by a zero key distance would show up here as an infinity or a NaN.
  for (const auto& value : unsortedRecorder.Values) EXPECT_TRUE(std::isfinite(static_cast<TSFFloat&>(*value).Value()));
}

TEST_F(X3DNodesInterpolation, NothingIsDoneWithoutAListener) {
  xt::TWarningCatcher warnings;
  auto node = TX3DNode::Create<TScalarInterpolatorNode>("S");
  node->FdKey->Items().AssignArray({0, 1});
  // One key value for two keys: the same shortage that makes a node warn as soon as its output has
  // a listener.
  node->FdKeyValue->Items().AssignArray({5});
  for (float f : {0.0f, 0.5f, 1.0f}) SendFraction(*node, f);
  EXPECT_TRUE(warnings.Warnings.empty()) << "no key value is looked at without a listener";
  TValueRecorder recorder(node->EventValue_changed);
  // The same node now warns, which proves that the silence above came from the missing listener
  // and not from usable data.
  SendFraction(*node, 0.5f);
  EXPECT_EQ(warnings.Warnings.size(), 1u);
}

TEST_F(X3DNodesInterpolation, EveryInterpolatorBlendsItsValues) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF Color ColorInterpolator { key [ 0 1 ] keyValue [ 1 0 0, 0 0 1 ] }
DEF Grey ColorInterpolator { key [ 0 1 ] keyValue [ 0.5 0.5 0.5, 1 0 0 ] }
DEF Position PositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 2 4 -6 ] }
DEF Position2D PositionInterpolator2D { key [ 0 1 ] keyValue [ 0 0, 2 4 ] }
DEF Orientation OrientationInterpolator { key [ 0 1 ] keyValue [ 0 0 1 0, 0 0 1 1.5707963 ] }
DEF Normal NormalInterpolator { key [ 0 1 ] keyValue [ 1 0 0, 0 1 0,  -1 0 0, 1 0 0 ] }
DEF Coordinate CoordinateInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 1 1 1, 2 2 2,  2 0 0, 3 1 1, 4 2 2,  9 9 9 ] }
DEF Coordinate2D CoordinateInterpolator2D { key [ 0 1 ] keyValue [ 0 0, 1 1,  2 2, 3 3 ] }
DEF ColorSet ColorSetInterpolator { key [ 0 1 ] keyValue [ 1 0 0, 0 1 0,  0 0 1, 0 1 0 ] }
DEF Vector VectorInterpolator { key [ 0 1 ] keyValue [ 0 10,  1 20 ] }
)");
  // The recorders stay registered while the nodes live.
  std::vector<std::unique_ptr<TValueRecorder>> recorders;
  // Recorders are allocated one by one because the events hold their addresses: when the vector
  // grows it moves the pointers, not the recorders. They are stored in call order, and the end of
  // the test picks one by its index, so a new call in between shifts that index.
  auto half = [&](auto* node) -> TValueRecorder* {
    recorders.push_back(std::make_unique<TValueRecorder>(node->EventValue_changed));
    SendFraction(*node, 0.5f);
    EXPECT_EQ(recorders.back()->Values.size(), 1u) << node->NiceName();
    return recorders.back().get();
  };
  {
    auto r = half(Find<TColorInterpolatorNode>(*root, "Color"));
    // Checked before Last is used, since its cast would not notice another class.
    ASSERT_TRUE(r->Values[0]->ClassInfo().InheritsFrom(TSFColor::StaticClass())) << "value_changed carries SFColor";
    // The blend runs over the hue: red lies at 0 degrees and blue at 240, and the short way
    // between them passes 300, which is magenta. Blending the channels would give 0.5, 0, 0.5
    // instead.
    ExpectVector(r->Last<TSFColor>().Value(), {1, 0, 1}, 1e-4f);  // magenta, not green
    auto g = half(Find<TColorInterpolatorNode>(*root, "Grey"));
    // Grey has no hue of its own, so the blend must take the hue of the red end. Then the red
    // channel leads while green and blue stay equal.
    const TVector3 fromGrey = g->Last<TSFColor>().Value();
    EXPECT_GT(fromGrey.Data[0], fromGrey.Data[1]) << "the hue of red is kept";
    EXPECT_NEAR(fromGrey.Data[1], fromGrey.Data[2], 1e-5f);
  }
  ExpectVector(half(Find<TPositionInterpolatorNode>(*root, "Position"))->Last<TSFVec3f>().Value(), {1, 2, -3});
  {
    const TVector2 v = half(Find<TPositionInterpolator2DNode>(*root, "Position2D"))->Last<TSFVec2f>().Value();
    EXPECT_FLOAT_EQ(v.Data[0], 1);
    EXPECT_FLOAT_EQ(v.Data[1], 2);
  }
  {
    // Both ends turn about the Z axis, so halfway the axis is unchanged and the angle is half of
    // 1.5707963, a quarter of pi.
    const TVector4 rotation = half(Find<TOrientationInterpolatorNode>(*root, "Orientation"))->Last<TSFRotation>().Value();
    ExpectVector(TVector3(rotation.Data[0], rotation.Data[1], rotation.Data[2]), {0, 0, 1});
    EXPECT_NEAR(rotation.Data[3], std::numbers::pi / 4, 1e-5);
  }
  {
    // Four normals over two keys make two per key, and item i of the first run blends with item i
    // of the second. The second pair, 0 1 0 and 1 0 0, meets at 0.5 0.5 0 and is scaled to length
    // 1, which gives 0.7071 twice.
    const TVector3List& normals = half(Find<TNormalInterpolatorNode>(*root, "Normal"))->Last<TMFVec3f>().Items();
    ASSERT_EQ(normals.Count(), 2);
    ExpectVector(normals[0], {0, 0, 0});  // opposite normals: the zero result stays zero
    ExpectVector(normals[1], {std::sqrt(0.5f), std::sqrt(0.5f), 0});
  }
  {
    // The runs are items 0 to 2 and 3 to 5. Point 0 blends 0 0 0 with 2 0 0, and point 2 blends 2
    // 2 2 with 4 2 2.
    const TVector3List& points = half(Find<TCoordinateInterpolatorNode>(*root, "Coordinate"))->Last<TMFVec3f>().Items();
    ASSERT_EQ(points.Count(), 3) << "7 items over 2 keys: 3 per key, the last never used";
    ExpectVector(points[0], {1, 0, 0});
    ExpectVector(points[2], {3, 2, 2});
  }
  {
    const TVector2List& points =
        half(Find<TCoordinateInterpolator2DNode>(*root, "Coordinate2D"))->Last<TMFVec2f>().Items();
    ASSERT_EQ(points.Count(), 2);
    // The second item of each run, 1 1 and 3 3, meets at 2 2.
    EXPECT_FLOAT_EQ(points[1].Data[0], 2);
  }
  {
    const TVector3List& colors = half(Find<TColorSetInterpolatorNode>(*root, "ColorSet"))->Last<TMFColor>().Items();
    ASSERT_EQ(colors.Count(), 2);
    // Each colour of the set blends by hue on its own, so red and blue give magenta here as well.
    ExpectVector(colors[0], {1, 0, 1}, 1e-4f);
    ExpectVector(colors[1], {0, 1, 0});
  }
  {
    // Four numbers over two keys: 0 blends with 1 to 0.5, and 10 with 20 to 15.
    const TSingleList& numbers = half(Find<TVectorInterpolatorNode>(*root, "Vector"))->Last<TMFFloat>().Items();
    ASSERT_EQ(numbers.Count(), 2) << "two items per key";
    EXPECT_FLOAT_EQ(numbers[0], 0.5f);
    EXPECT_FLOAT_EQ(numbers[1], 15);
  }
  // At the ends the list interpolators copy their runs.
  auto* coordinate = Find<TCoordinateInterpolatorNode>(*root, "Coordinate");
  // Fraction 5 lies beyond the last key, so the second run is sent as it stands and its third item
  // is 4 2 2, not the spare 9 9 9.
  SendFraction(*coordinate, 5);
  // Index 6 because Coordinate was the seventh node passed to half.
  const TValueRecorder& ends = *recorders[6];
  ASSERT_EQ(ends.Last<TMFVec3f>().Items().Count(), 3);
  ExpectVector(ends.Last<TMFVec3f>().Items()[2], {4, 2, 2});
}

TEST_F(X3DNodesInterpolation, NestedFractionsUseTheirOwnValuesAndCarryTheBlending) {
  auto node = TX3DNode::Create<TPositionInterpolatorNode>("P");
  node->FdKey->Items().AssignArray({0, 1});
  node->FdKeyValue->Items().AssignArray({TVector3(0, 0, 0), TVector3(10, 0, 0)});
  // A receiver that sends a rescaled fraction back into the node (a route cycle through a
  // script), and after that nested send still sees its own value unchanged.
  std::vector<float> seen, afterNested;
  // The addresses show which output value object the node used for each send; they are only
  // compared, never read through.
  std::vector<const TX3DField*> values;
  node->EventValue_changed->AddNotification(
      TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
        const auto& v = static_cast<const TSFVec3f&>(value);
        seen.push_back(v.Value().Data[0]);
        values.push_back(&value);
        // Only the first call sends again, otherwise the receiver would call itself without end.
        // The nested fraction 0.25 gives 2.5 while the outer value of 5 is still in use.
        if (seen.size() == 1) SendFraction(*node, 0.25f);
        afterNested.push_back(v.Value().Data[0]);
      }));
  TPartialSend partial;
  TSFFloat fraction;
  fraction.SetValue(0.5f);
  // The field carries only a pointer, so the record has to live until the sends are over.
  fraction.SetPartialSendInfo(&partial);
  // Registered after the receiver above on purpose: that receiver finishes its nested send before
  // the recorder sees the outer value. The recorder therefore gets 2.5 at index 0 and 5, with the
  // blending record, at index 1.
  TValueRecorder recorder(node->EventValue_changed);
  node->EventSet_fraction->Send(fraction, TX3DTime{2, 0});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FLOAT_EQ(seen[0], 5);
  EXPECT_FLOAT_EQ(seen[1], 2.5f);
  // The nested receiver ends first.
  EXPECT_FLOAT_EQ(afterNested[0], 2.5f);
  EXPECT_FLOAT_EQ(afterNested[1], 5) << "the nested send did not overwrite the outer value";
  // Two sends in progress at once need two value objects; with a shared one the nested 2.5 would
  // replace the outer 5.
  EXPECT_NE(values[0], values[1]);
  ASSERT_EQ(recorder.Partials.size(), 2u);
  EXPECT_EQ(recorder.Partials[1], &partial) << "the blending record of the fraction travels on";
  // The pool is kept: later sends at depth 0 reuse the first value.
  SendFraction(*node, 0.75f);
  // This is the third call, so no nested send follows, and the value object of the outermost depth
  // is used again.
  EXPECT_EQ(values[2], values[0]);
}

TEST_F(X3DNodesInterpolation, ParseOnlyInterpolatorsLoadSaveAndIgnoreFractions) {
  const char* text = R"(#X3D V3.3 utf8
DEF A EaseInEaseOut { key [ 0 1 ] easeInEaseOut [ 0 1, 1 0 ] }
DEF B SplinePositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 1 1 1 ] }
DEF C SplinePositionInterpolator2D { key [ 0 1 ] keyValue [ 0 0, 1 1 ] }
DEF D SplineScalarInterpolator { key [ 0 1 ] keyValue [ 0 1 ] }
DEF E SquadOrientationInterpolator { key [ 0 1 ] keyValue [ 0 0 1 0, 0 0 1 1 ] }
)";
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(text);
  int sent = 0;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    auto* node = Find<TX3DNode>(*root, name);
    ASSERT_NE(node, nullptr) << name;
    // Every output event is watched, whatever its name, so a value leaving through any of them
    // would be counted.
    for (int i = 0; i < node->EventsCount(); ++i)
      if (!node->Events(i)->InEvent())
        node->Events(i)->AddNotification(
            TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField&, const TX3DTime&) { ++sent; }));
    // These nodes are held as plain TX3DNode, so the event is looked up by name. The cast is right
    // because set_fraction takes a single float.
    static_cast<TSFFloatEvent*>(node->AnyEvent("set_fraction"))->Send(0.5f, TX3DTime{1, 0});
  }
  EXPECT_EQ(sent, 0);
  const std::string saved = xt::SaveText(*root, TX3DFileEncoding::feClassic);
  // The saved text is read back and the two graphs are compared, so the check does not depend on
  // how the text is laid out.
  NodeOwner<TX3DRootNode> back = xt::LoadClassicText(saved);
  xt::TGraphComparer comparer;
  EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << saved;
}

TEST_F(X3DNodesInterpolation, DeepCopyKeepsStepModeAndPreparedCurves) {
  auto node = TX3DNode::Create<TScalarInterpolatorNode>("S");
  // Interpolation is a plain member and not one of the Fd fields, so copying the fields alone
  // would lose it.
  node->Interpolation = TAbstractInterpolatorNode::TInterpolation::inStep;
  NodeOwner<TX3DNode> copy = node->DeepCopy();
  EXPECT_EQ(static_cast<TScalarInterpolatorNode&>(*copy).Interpolation, TAbstractInterpolatorNode::TInterpolation::inStep);

  xt::TWarningCatcher warnings;
  auto bezier = TX3DNode::Create<TCubicBezierPositionInterpolatorNode>("B");
  bezier->FdKey->Items().AssignArray({0, 1});
  bezier->FdKeyValue->Items().AssignArray({TVector3(0, 0, 0), TVector3(1, 0, 0)});
  bezier->FdControlPoints->Items().AssignArray({TVector4(0.42f, 0, 1, 1)});
  // OptimizeControlPoints is called neither on the source nor on the copy, so the copying itself
  // has to leave the copy with usable curves.
  NodeOwner<TX3DNode> bezierCopy = bezier->DeepCopy();
  auto& copied = static_cast<TCubicBezierPositionInterpolatorNode&>(*bezierCopy);
  // The first argument is the range between two keys, the second the position inside it. The
  // control point 0.42, 0 makes the curve start slowly, so half the time gives less than half the
  // way.
  EXPECT_LT(copied.EasedFraction(0, 0.5f), 0.5f);
  EXPECT_TRUE(warnings.Warnings.empty()) << "the copy's curves are prepared";
}

// ---------------------------------------------------------------------------------------------
// Cubic Bezier interpolators

TEST_F(X3DNodesInterpolation, CubicBezierEasing) {
  auto node = TX3DNode::Create<TCubicBezierPositionInterpolatorNode>("B");
  // Three keys make two ranges, and each range takes one set of control points: a straight line
  // for range 0 and an ease-in for range 1.
  node->FdKey->Items().AssignArray({0, 1, 2});
  node->FdControlPoints->Items().AssignArray({TVector4(0, 0, 1, 1), TVector4(0.42f, 0, 1, 1)});
  node->OptimizeControlPoints();
  // With its control points on the corners 0, 0 and 1, 1 the curve lies on the diagonal, so each
  // position must come back unchanged within the tolerance.
  for (float t : {0.0f, 0.1f, 0.3f, 0.37f, 0.5f, 0.9f, 1.0f}) EXPECT_NEAR(node->EasedFraction(0, t), t, 1e-5f) << t;
  EXPECT_LT(node->EasedFraction(1, 0.5f), 0.5f);
  // Easing bends only the inside of a range. Its ends stay at 0 and 1, otherwise the output would
  // jump at the keys.
  EXPECT_NEAR(node->EasedFraction(1, 0), 0, 1e-6f);
  EXPECT_NEAR(node->EasedFraction(1, 1), 1, 1e-6f);
  // Values are monotonic along an ease-in curve.
  float previous = -1;
  for (float t = 0; t <= 1; t += 0.05f) {
    const float eased = node->EasedFraction(1, t);
    EXPECT_GE(eased, previous);
    previous = eased;
  }
}

TEST_F(X3DNodesInterpolation, CubicBezierSlowPathWarnsOnceAndGivesTheSameValues) {
  xt::TWarningCatcher warnings;
  auto node = TX3DNode::Create<TCubicBezierPositionInterpolatorNode>("B");
  node->FdKey->Items().AssignArray({0, 1});
  node->FdKeyValue->Items().AssignArray({TVector3(0, 0, 0), TVector3(10, 0, 0)});
  node->FdControlPoints->Items().AssignArray({TVector4(0.42f, 0, 0.58f, 1)});
  TValueRecorder recorder(node->EventValue_changed);
  // The first send prepares nothing for the second: both take the slow path, but only one of them
  // warns.
  SendFraction(*node, 0.3f);
  SendFraction(*node, 0.3f);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Using CubicBezierXxxInterpolator without calling OptimizeControlPoints beforehand, this is slow. Better "
            "call OptimizeControlPoints once the FdControlPoints is settled.");
  node->OptimizeControlPoints();
  SendFraction(*node, 0.3f);
  EXPECT_EQ(warnings.Warnings.size(), 1u);
  ASSERT_EQ(recorder.Values.size(), 3u);
  // The slow result is the reference for the other two: the repeated slow send and the send after
  // the curves were prepared.
  const float slow = static_cast<TSFVec3f&>(*recorder.Values[0]).Value().Data[0];
  EXPECT_FLOAT_EQ(slow, static_cast<TSFVec3f&>(*recorder.Values[1]).Value().Data[0]);
  EXPECT_FLOAT_EQ(slow, recorder.Last<TSFVec3f>().Value().Data[0]);
  // Without easing, 0.3 of the way from 0 to 10 would be exactly 3.
  EXPECT_LT(slow, 3) << "eased in";
  // A count change of the control points makes the prepared curves unusable: slow again, but
  // the warning was given.
  node->FdControlPoints->Items().AssignArray({TVector4(0, 0, 1, 1), TVector4(0, 0, 1, 1)});
  SendFraction(*node, 0.3f);
  // The first of the two new sets is the straight line, so the result is 0.3 * 10 = 3. The old
  // curve would still give less than 3.
  EXPECT_FLOAT_EQ(recorder.Last<TSFVec3f>().Value().Data[0], 3);
  EXPECT_EQ(warnings.Warnings.size(), 1u);
}

TEST_F(X3DNodesInterpolation, CubicBezierNodesWithoutControlPointsAreLinear) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF O CubicBezier2DOrientationInterpolator { key [ 0 1 ] keyValue [ 0 6 ] }
DEF P CubicBezierPositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 4 0 0 ] }
DEF C CubicBezierCoordinateInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 1 0 0,  2 0 0, 3 0 0 ] }
DEF Short CubicBezierCoordinateInterpolator { key [ 0 1 ] keyValue [ 1 1 1 ] }
)");
  auto* orientation = Find<TCubicBezier2DOrientationInterpolatorNode>(*root, "O");
  auto* position = Find<TCubicBezierPositionInterpolatorNode>(*root, "P");
  auto* coordinate = Find<TCubicBezierCoordinateInterpolatorNode>(*root, "C");
  auto* shortNode = Find<TCubicBezierCoordinateInterpolatorNode>(*root, "Short");
  TValueRecorder o(orientation->EventValue_changed), p(position->EventValue_changed),
      c(coordinate->EventValue_changed), s(shortNode->EventValue_changed);
  // The element type is spelled out because the four pointers have different classes and only the
  // base class is common to them.
  for (auto* node : std::initializer_list<TAbstractInterpolatorNode*>{orientation, position, coordinate, shortNode})
    SendFraction(*node, 0.5f);
  // 0 and 6 radians lie about 0.28 apart across 2 pi: the short way round, not through pi.
  const TVector4 rotation = o.Last<TSFRotation>().Value();
  // The angle 0 stands for a full turn here: halfway between 6 and 6.2832 is about 6.1416, where
  // the long way round would give 3.
  EXPECT_NEAR(rotation.Data[3], (6 + 2 * std::numbers::pi) / 2, 1e-4);
  ExpectVector(TVector3(rotation.Data[0], rotation.Data[1], rotation.Data[2]), {0, 0, 1});
  ExpectVector(p.Last<TSFVec3f>().Value(), {2, 0, 0});
  ASSERT_EQ(c.Last<TMFVec3f>().Items().Count(), 2);
  ExpectVector(c.Last<TMFVec3f>().Items()[1], {2, 0, 0});
  // Unlike the plain CoordinateInterpolator, this node does send on a short keyValue, with an
  // empty list, so Last has a value to return.
  EXPECT_EQ(s.Last<TMFVec3f>().Items().Count(), 0) << "fewer items than keys: empty lists";

  // Before the first key and after the last: the end values; a changed axis is used next.
  orientation->FdAxis->SetValue(TVector3(1, 0, 0));
  // The fraction lies before the first key, so the angle is the first key value, 0. The axis is
  // seen to be read at each send, not kept from the earlier one.
  SendFraction(*orientation, -3);
  EXPECT_FLOAT_EQ(o.Last<TSFRotation>().Value().Data[0], 1);
  EXPECT_FLOAT_EQ(o.Last<TSFRotation>().Value().Data[3], 0);
  SendFraction(*position, 9);
  ExpectVector(p.Last<TSFVec3f>().Value(), {4, 0, 0});
  SendFraction(*coordinate, 9);
  // Past the last key the whole second run is sent, and it begins with 2 0 0.
  ExpectVector(c.Last<TMFVec3f>().Items()[0], {2, 0, 0});
}

}  // namespace
