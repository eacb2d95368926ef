// Sensors, node side: pointing-device sensors driven by given hit points and rays, key and
// string sensors by given keys, environmental sensors by given camera positions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesSensors = xt::TNodeClassesTest;
using TTexts = std::vector<std::string>;
constexpr float Pi = std::numbers::pi_v<float>;
// Time passed with the pointer and key calls. The touch time is a separate argument of Release,
// which is why the touch test logs 4.5 and not 1.
const TX3DTime Now{1, 0};

// Every listened event as "name=value", in order.
class TSendLog {
public:
  // Adds one callback per event, and they share one list, so texts from different events come out
  // in the order of sending. The callbacks capture `this`: the log must stay where it is, neither
  // moved nor copied, and must live as long as the events are being sent.
  void Listen(std::initializer_list<TX3DEvent*> events) {
    for (TX3DEvent* e : events)
      e->AddNotification(TX3DEventReceive::Make([this](TX3DEvent* event, const TX3DField& value, const TX3DTime&) {
        // The value becomes text while it is being sent, so a later change of the field cannot
        // alter an entry already logged.
        Texts.push_back(event->Name() + "=" + xt::ValueText(value));
      }));
  }
  // Hands over what was logged since the previous call and starts afresh, so successive
  // expectations see just their own step and a forgotten event shows up in the next one.
  TTexts Take() {
    TTexts result = std::move(Texts);
    Texts.clear();
    return result;
  }
  TTexts Texts;
};

// The last value an event sent.
template <class TField, class TValue>
class TLast {
public:
  // TField must be the field class the event really carries: the callback uses static_cast, and a
  // wrong class is not noticed at run time.
  explicit TLast(TX3DEvent* event) {
    event->AddNotification(TX3DEventReceive::Make([this](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
      Value = static_cast<const TField&>(value).Value();
      ++Count;
    }));
  }
  // Holds whatever TValue{} gives until something arrives; Count tells "nothing was sent" from a
  // sent value that happens to be equal.
  TValue Value{};
  int Count = 0;
};

// For groups without a transformation of their own: hit points, rays and outputs then share one
// space.
const TMatrix4 Identity = TMatrix4::Identity();

// Exact equality of vectors, with a readable failure.
::testing::AssertionResult Same(const TVector3& a, const TVector3& b) {
  // Plain == suits results made of exactly representable numbers such as 2 or 0.5. Angles and
  // other results of trigonometry are compared with EXPECT_NEAR instead. Under == a -0 equals 0,
  // and a NaN fails even against itself.
  if (a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2])
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.Data[0] << " " << a.Data[1] << " " << a.Data[2] << " vs " << b.Data[0]
                                       << " " << b.Data[1] << " " << b.Data[2];
}

// The shift goes into Data[3][0..2], the layout in which the sensors read their matrices:
// Translation({-1, 0, 0}) takes the point (3, 2, 0) to (2, 2, 0).
TMatrix4 Translation(const TVector3& v) {
  TMatrix4 m = TMatrix4::Identity();
  m.Data[3][0] = v.Data[0];
  m.Data[3][1] = v.Data[1];
  m.Data[3][2] = v.Data[2];
  return m;
}

// ---------------------------------------------------------------------------------------------
// Pointing-device sensors

TEST_F(X3DNodesSensors, TouchSensorHitPointInGroupSpaceAndTouchTimeUnlessCancelled) {
  auto node = TX3DNode::Create<TTouchSensorNode>("T");
  TLast<TSFVec3f, TVector3> hit(node->EventHitPoint_changed);
  TSendLog log;
  log.Listen({node->EventIsActive, node->EventTouchTime});
  std::vector<double> touched;
  // A C++ callback beside the touchTime event. A cancelled release has to skip both, so `touched`
  // ends with the single 4.5.
  node->OnTouch = TAbstractTouchSensorNode::TTouchNotification::Make(
      [&touched](TAbstractTouchSensorNode*, double value, const TX3DTime&) { touched.push_back(value); });

  // The matrix leads from world to group space: (3, 2, 0) shifted by -1 in X is reported as (2, 2,
  // 0).
  node->SendHit(Now, Translation({-1, 0, 0}), {3, 2, 0}, {0, 0, 1}, {0.5f, 0.5f});
  EXPECT_TRUE(Same(hit.Value, TVector3(2, 2, 0)));

  // Activate takes the group's transformation in both directions, group to world and then world to
  // group, so the two matrices must be inverses of each other.
  node->Activate(Now, Translation({1, 0, 0}), Translation({-1, 0, 0}), {3, 2, 0});
  node->Release(Now, 4.5, false);
  EXPECT_EQ(log.Take(), (TTexts{"isActive=TRUE", "isActive=FALSE", "touchTime=4.5"}));
  node->Activate(Now, Identity, Identity, {3, 2, 0});
  // With the last argument true the sensor is still deactivated, so isActive=FALSE must come; just
  // the touch itself is dropped.
  node->Release(Now, 5, true);
  EXPECT_EQ(log.Take(), (TTexts{"isActive=TRUE", "isActive=FALSE"})) << "CancelAction: no touchTime";
  EXPECT_EQ(touched, (std::vector<double>{4.5}));
}

TEST_F(X3DNodesSensors, SensorsJoinTheirGroupsList) {
  auto sensor = TX3DNode::Create<TPlaneSensorNode>("P");
  TX3DGraphTraverseState state;
  state.ModelTransform.Transform = Translation({5, 0, 0});
  state.GroupSensors().Add(sensor.get());  // inherited from an enclosing group
  // The flag is shared by the sensors of one group, and false means none of them has been met yet.
  // The first call empties the inherited list, appends itself and sets the flag; the second finds
  // it set and just appends. The count goes 1, 0, 1, 2; without the clearing it would be 3.
  bool was = false;
  sensor->GroupBeforeTraverse(&state, was);
  sensor->GroupBeforeTraverse(&state, was);
  EXPECT_TRUE(was);
  EXPECT_EQ(state.GroupSensors().Count(), 2) << "cleared by the group's first sensor, then appended";
  // The list also takes over the transformation in effect, here the shift by 5, since sensors
  // report in the space of their group.
  EXPECT_EQ(state.GroupSensors().Transformation.Transform.Data[3][0], 5);
  EXPECT_EQ(sensor->FdEnabled->ChangeKind(), TX3DChangeKind::chDragSensorEnabled);
}

TEST_F(X3DNodesSensors, EnabledItemsOfASensorList) {
  auto on = TX3DNode::Create<TTouchSensorNode>();
  auto off = TX3DNode::Create<TPlaneSensorNode>();
  off->FdEnabled->SetValue(false);
  auto anchor = TX3DNode::Create<TAnchorNode>();  // not a sensor: always reacts
  // Holds nodes that react to the pointer, sensors or not, so the question "enabled?" needs an
  // answer for an Anchor too.
  TPointingDeviceSensorList list;
  EXPECT_EQ(list.EnabledCount(), 0);
  list.Add(on.get());
  list.Add(off.get());
  list.Add(anchor.get());
  EXPECT_TRUE(list.Enabled(0));
  EXPECT_FALSE(list.Enabled(1));
  EXPECT_TRUE(list.Enabled(2));
  EXPECT_EQ(list.EnabledCount(), 2);
  // The list asks its items at the time of the call: switching this sensor on raises the count
  // from 2 to 3 without rebuilding the list.
  off->FdEnabled->SetValue(true);
  EXPECT_EQ(list.EnabledCount(), 3);
}

TEST_F(X3DNodesSensors, CylinderSensorRotatesOnCylinderAndDiskWithClamping) {
  struct TCase {
    const char* Name;
    // Hit is the grabbed point, the ray is the drag that follows. From (0, 0, 5) along -Z the ray
    // meets the cylinder of radius 1 at (0, 0, 1), a quarter turn away from the grabbed (1, 0, 0).
    TVector3 Hit, RayOrigin, RayDirection;
    // 0 and -1, a minimum above the maximum, leave the turn free. Otherwise the angle is clamped:
    // -Pi/2 becomes 0 within [0, 1.57] and -1 within [-1, 1].
    float MinAngle, MaxAngle;
    // Grabbing close to the axis, here 0.1 away from it at height 1, selects the disk. The drag is
    // then measured on the plane y = 1: the ray straight down at x = 1 meets it at (1, 1, 0), a
    // turn from +Z to +X of Pi/2.
    bool Disk;
    float Angle;
  };
  // From +X to +Z around +Y is a negative turn; from +Z to +X a positive one.
  const std::vector<TCase> cases = {
      {"cylinder, free", {1, 0, 0}, {0, 0, 5}, {0, 0, -1}, 0, -1, false, -Pi / 2},
      {"cylinder, clamped to [0, 1.57]", {1, 0, 0}, {0, 0, 5}, {0, 0, -1}, 0, 1.57f, false, 0},
      {"cylinder, clamped to [-1, 1]", {1, 0, 0}, {0, 0, 5}, {0, 0, -1}, -1, 1, false, -1},
      {"disk near the top", {0, 1, 0.1f}, {1, 5, 0}, {0, -1, 0}, 0, -1, true, Pi / 2},
      {"disk, clamped", {0, 1, 0.1f}, {1, 5, 0}, {0, -1, 0}, 0, 1, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new node per case, so that neither an unfinished drag nor an offset reaches the next one.
    auto node = TX3DNode::Create<TCylinderSensorNode>("C");
    node->FdMinAngle->SetValue(c.MinAngle);
    node->FdMaxAngle->SetValue(c.MaxAngle);
    TLast<TSFRotation, TVector4> rotation(node->EventRotation_changed);
    node->Activate(Now, Identity, Identity, c.Hit);
    EXPECT_EQ(node->DiskMode(), c.Disk);
    node->Drag(Now, c.RayOrigin, c.RayDirection);
    // Activate itself sends no rotation, so the one counted comes from the drag. Without it the
    // value below would be meaningless, hence ASSERT.
    ASSERT_EQ(rotation.Count, 1);
    EXPECT_TRUE(Same(rotation.Value.XYZ(), TVector3(0, 1, 0)));
    EXPECT_NEAR(rotation.Value.Data[3], c.Angle, 1e-4);
  }
}

TEST_F(X3DNodesSensors, CylinderSensorAutoOffsetAppliesAfterOutput) {
  auto node = TX3DNode::Create<TCylinderSensorNode>("C");
  TLast<TSFRotation, TVector4> rotation(node->EventRotation_changed);
  // Press and release without motion: offset unchanged.
  node->Activate(Now, Identity, Identity, {1, 0, 0});
  // Release stores the last rotation that was sent as the new offset; with no drag in between
  // there is none to store.
  node->Deactivate(Now);
  EXPECT_EQ(node->FdOffset->Value(), 0);
  // Two drags of a quarter turn accumulate past the default (absent) limits.
  for (float expected : {-Pi / 2, -Pi}) {
    // The first round starts from offset 0 and sends -Pi/2, which the release keeps. The second
    // starts from -Pi/2, turns by the same quarter and ends at -Pi.
    node->Activate(Now, Identity, Identity, {1, 0, 0});
    node->Drag(Now, {0, 0, 5}, {0, 0, -1});
    EXPECT_NEAR(node->FdOffset->Value(), expected + Pi / 2, 1e-4) << "offset changes only at release";
    node->Deactivate(Now);
    EXPECT_NEAR(node->FdOffset->Value(), expected, 1e-4);
  }
  // A ray that misses the cylinder sends nothing.
  node->Activate(Now, Identity, Identity, {1, 0, 0});
  // The ray runs parallel to the axis at x = z = 5, far outside the radius of 1. The count stays
  // at 2, one for each drag of the loop.
  node->Drag(Now, {5, 5, 5}, {0, 1, 0});
  EXPECT_EQ(rotation.Count, 2);
}

TEST_F(X3DNodesSensors, CylinderSensorDragOnTheAxisSkipsTheRotation) {
  struct TCase {
    const char* Name;
    TVector3 Hit, RayOrigin;
    // The track point is still sent, although there is no angle. In the first case the start lies
    // on the Y axis and the ray meets y = 1 at (1, 1, 0); in the second the ray comes down along
    // the axis and meets it at (0, 1, 0).
    TVector3 Track;
  };
  const std::vector<TCase> cases = {
      {"zero start vector (grabbed on the axis)", {0, 1, 0}, {1, 5, 0}, {1, 1, 0}},
      {"drag point on the axis", {0, 1, 0.1f}, {0, 5, 0}, {0, 1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto node = TX3DNode::Create<TCylinderSensorNode>("C");
    TLast<TSFRotation, TVector4> rotation(node->EventRotation_changed);
    TLast<TSFVec3f, TVector3> track(node->EventTrackPoint_changed);
    node->Activate(Now, Identity, Identity, c.Hit);
    // A vector of length zero has no direction to measure an angle from, and the drag has to get
    // past it without an exception.
    EXPECT_NO_THROW(node->Drag(Now, c.RayOrigin, {0, -1, 0}));
    EXPECT_EQ(track.Count, 1);
    EXPECT_TRUE(Same(track.Value, c.Track));
    EXPECT_EQ(rotation.Count, 0);
    node->Deactivate(Now);
    EXPECT_EQ(node->FdOffset->Value(), 0) << "no output, no new offset";
  }
}

TEST_F(X3DNodesSensors, PlaneSensorTranslatesWithLimitsAndOffset) {
  struct TCase {
    const char* Name;
    // Limits work per axis: 0 with -1, the minimum above the maximum, leaves that axis free, while
    // -1 with 1 clamps a drag of 3 to 1.
    TVector2 MinPosition, MaxPosition;
    // Added before the clamping: in the last case Y is 3 - 5 = -2, clamped to -1. Clamping first
    // would give 1 - 5 = -4. Z has no limits and comes straight from the offset.
    TVector3 Offset;
    TVector3 Translation;
  };
  const std::vector<TCase> cases = {
      {"free", {0, 0}, {-1, -1}, {0, 0, 0}, {2, 3, 0}},
      {"free in X, Y in [-1, 1]", {0, -1}, {-1, 1}, {0, 0, 0}, {2, 1, 0}},
      {"both limited", {0, 0}, {1, 1}, {0, 0, 0}, {1, 1, 0}},
      {"offset added, Z never limited", {0, -1}, {-1, 1}, {0.5f, -5, 0.25f}, {2.5f, -1, 0.25f}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto node = TX3DNode::Create<TPlaneSensorNode>("P");
    node->FdMinPosition->SetValue(c.MinPosition);
    node->FdMaxPosition->SetValue(c.MaxPosition);
    node->FdOffset->SetValue(c.Offset);
    TLast<TSFVec3f, TVector3> translation(node->EventTranslation_changed);
    TLast<TSFVec3f, TVector3> track(node->EventTrackPoint_changed);
    // The group is moved by 10 in X: the track point is in its space.
    node->Activate(Now, Translation({10, 0, 0}), Translation({-10, 0, 0}), {10, 0, 0});
    // The ray meets the plane z = 0 at (12, 3, 0), which is (2, 3, 0) in the group. The grabbed
    // point (10, 0, 0) is the group's origin, so the drag is (2, 3, 0) as well.
    node->Drag(Now, {12, 3, 5}, {0, 0, -1});
    // Neither limits nor offset touch the track point, so one expectation fits the four cases.
    EXPECT_TRUE(Same(track.Value, TVector3(2, 3, 0)));
    EXPECT_TRUE(Same(translation.Value, c.Translation));
    EXPECT_TRUE(Same(node->FdOffset->Value(), c.Offset)) << "not before release";
    node->Deactivate(Now);
    // Release stores the translation as it was sent, with offset and limits applied, so the next
    // drag goes on from what was last seen.
    EXPECT_TRUE(Same(node->FdOffset->Value(), c.Translation));
  }
}

TEST_F(X3DNodesSensors, PlaneSensorFollowsItsAxisRotation) {
  auto node = TX3DNode::Create<TPlaneSensorNode>("P");
  // The plane turned to stand on X: local X runs along world -Z... drag along world Z.
  node->FdAxisRotation->SetValue(TVector4(0, 1, 0, Pi / 2));
  TLast<TSFVec3f, TVector3> translation(node->EventTranslation_changed);
  node->Activate(Now, Identity, Identity, {0, 0, 0});
  // The ray along -X meets the turned plane x = 0 at (0, 0, -2). A quarter turn around Y takes
  // local +X to world -Z, so this reads as +2 along local X.
  node->Drag(Now, {5, 0, -2}, {-1, 0, 0});
  EXPECT_NEAR(translation.Value.Data[0], 2, 1e-5);
  EXPECT_NEAR(translation.Value.Data[1], 0, 1e-5);
}

TEST_F(X3DNodesSensors, SphereSensorRotatesAroundTheCentre) {
  auto node = TX3DNode::Create<TSphereSensorNode>("S");
  TLast<TSFRotation, TVector4> rotation(node->EventRotation_changed);
  node->Activate(Now, Identity, Identity, {0, 0, 1});
  // The sphere has the grabbed point's distance from the centre as its radius, here 1. The ray
  // meets it at (1, 0, 0), and going from +Z to +X is a turn of +Pi/2 around +Y.
  node->Drag(Now, {5, 0, 0}, {-1, 0, 0});
  EXPECT_NEAR(rotation.Value.Data[1], 1, 1e-5);
  EXPECT_NEAR(rotation.Value.Data[3], Pi / 2, 1e-4);
  node->Deactivate(Now);
  EXPECT_NEAR(node->FdOffset->Value().Data[3], Pi / 2, 1e-4) << "autoOffset after output";

  // Along the line through the centre and the start point: the offset, unchanged.
  node->Activate(Now, Identity, Identity, {0, 0, 1});
  // The ray comes back to the grabbed (0, 0, 1), so the start and current directions coincide and
  // give no axis. What is sent is the Pi/2 kept from the first drag.
  node->Drag(Now, {0, 0, 5}, {0, 0, -1});
  EXPECT_NEAR(rotation.Value.Data[1], 1, 1e-5);
  EXPECT_NEAR(rotation.Value.Data[3], Pi / 2, 1e-4);
  // A miss sends nothing.
  const int count = rotation.Count;
  node->Drag(Now, {5, 5, 5}, {0, 1, 0});
  EXPECT_EQ(rotation.Count, count);
}

// ---------------------------------------------------------------------------------------------
// Key and string sensors

TEST_F(X3DNodesSensors, ActionKeysMapByTable) {
  const std::vector<std::pair<TKey, int32_t>> table = {
      {TKey::keyF1, 1},        {TKey::keyF5, 5},           {TKey::keyF12, 12},         {TKey::keyHome, 13},
      {TKey::keyEnd, 14},      {TKey::keyPageUp, 15},      {TKey::keyPageDown, 16},    {TKey::keyArrowUp, 17},
      {TKey::keyArrowDown, 18}, {TKey::keyArrowLeft, 19}, {TKey::keyArrowRight, 20},
  };
  for (auto [key, expected] : table) {
    // Set to 0, which is not an expected code, so a look-up that returns true without writing the
    // code would fail.
    int32_t code = 0;
    EXPECT_TRUE(ActionKeyFromKey(key, code));
    EXPECT_EQ(code, expected);
  }
  // One variable serves the four keys that follow: still -1 at the end, it shows that a failed
  // look-up leaves the output alone.
  int32_t code = -1;
  for (TKey key : {TKey::keyA, TKey::keyShift, TKey::keyEnter, TKey::keyNone}) EXPECT_FALSE(ActionKeyFromKey(key, code));
  EXPECT_EQ(code, -1);
}

TEST_F(X3DNodesSensors, KeySensorSendsActionsCharactersAndModifiersOnce) {
  auto node = TX3DNode::Create<TKeySensorNode>("K");
  TSendLog log;
  log.Listen({node->EventActionKeyPress, node->EventActionKeyRelease, node->EventKeyPress, node->EventKeyRelease,
              node->EventShiftKey, node->EventIsActive});
  // '\0' stands for a key that produces no character; F5 is reported by its action code, and
  // isActive follows the key's own event.
  node->KeyDown(TKey::keyF5, '\0', Now);
  EXPECT_EQ(log.Take(), (TTexts{"actionKeyPress=5", "isActive=TRUE"}));
  node->KeyDown(TKey::keyA, 'a', Now);
  EXPECT_EQ(log.Take(), (TTexts{"keyPress=\"a\"", "isActive=TRUE"}));
  node->KeyDown(TKey::keyShift, '\0', Now);
  // Repeated presses, as a held key produces. The sensor compares with the Shift state it already
  // has, so neither shiftKey nor isActive is sent again.
  node->KeyDown(TKey::keyShift, '\0', Now);
  node->KeyDown(TKey::keyShift, '\0', Now);
  EXPECT_EQ(log.Take(), (TTexts{"shiftKey=TRUE", "isActive=TRUE"})) << "a held Shift once";
  node->KeyUp(TKey::keyShift, '\0', Now);
  // Shift is already up, so this second release sends nothing. F5 then brings a release and an
  // isActive of its own.
  node->KeyUp(TKey::keyShift, '\0', Now);
  node->KeyUp(TKey::keyF5, '\0', Now);
  EXPECT_EQ(log.Take(), (TTexts{"shiftKey=FALSE", "isActive=FALSE", "actionKeyRelease=5", "isActive=FALSE"}));
  node->FdEnabled->SetValue(false);
  // Given both an action key and a character, so that either way of reporting would show up if
  // `enabled` were ignored.
  node->KeyDown(TKey::keyF5, 'x', Now);
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(X3DNodesSensors, StringSensorEditsAndFinishes) {
  auto node = TX3DNode::Create<TStringSensorNode>("S");
  TSendLog log;
  log.Listen({node->EventIsActive, node->EventEnteredText, node->EventFinalText});
  const auto type = [&node](TKey key, char c) { node->KeyDown(key, c, Now); };
  type(TKey::keyA, 'a');
  type(TKey::keyB, 'b');
  type(TKey::keyBackSpace, '\b');
  type(TKey::keyC, 'c');
  // Enter ends the input: the finished text goes out before isActive=FALSE. Up to here each edit,
  // Backspace included, sent the whole text and not just the change.
  type(TKey::keyEnter, '\r');
  EXPECT_EQ(log.Take(), (TTexts{"isActive=TRUE", "enteredText=\"a\"", "enteredText=\"ab\"", "enteredText=\"a\"",
                                "enteredText=\"ac\"", "finalText=\"ac\"", "isActive=FALSE"}));
  // Enter is recognised by its key, as no character comes with it. The empty finalText also shows
  // that "ac" was dropped when the previous input finished.
  type(TKey::keyEnter, '\0');
  EXPECT_EQ(log.Take(), (TTexts{"isActive=TRUE", "finalText=\"\"", "isActive=FALSE"}));
  type(TKey::keyShift, '\0');
  EXPECT_TRUE(log.Take().empty()) << "a key without a character is no input";
  // From here on the sensor is active with an empty text, which is why the 'x' typed next logs
  // enteredText without another isActive=TRUE.
  type(TKey::keyBackSpace, '\b');
  EXPECT_EQ(log.Take(), (TTexts{"isActive=TRUE"})) << "Backspace on empty text only activates";
  node->FdDeletionAllowed->SetValue(false);
  type(TKey::keyX, 'x');
  // With deletion off the key is swallowed: the text is not shortened, and '\b' is not appended as
  // a character either.
  type(TKey::keyBackSpace, '\b');
  EXPECT_EQ(log.Take(), (TTexts{"enteredText=\"x\""}));
  node->KeyUp(TKey::keyX, 'x', Now);
  EXPECT_TRUE(log.Take().empty()) << "releases are ignored";
}

// ---------------------------------------------------------------------------------------------
// Environmental sensors

TEST_F(X3DNodesSensors, ProximitySensorEntersExitsAndFollowsTheCamera) {
  auto node = TX3DNode::Create<TProximitySensorNode>("P");
  // Around the default centre this spans -1 to 1 on each axis. The step to (0.5, 1, 0) therefore
  // lies exactly on a face, and a face counts as inside.
  node->FdSize->SetValue({2, 2, 2});
  TSendLog log;
  log.Listen({node->EventIsActive, node->EventEnterTime, node->EventExitTime, node->EventPosition_changed});
  // The state belongs to the caller: CameraChanged compares with it and updates it, so one
  // variable must go through the whole sequence of steps.
  bool active = false;
  struct TStep {
    TVector3 Position;
    TTexts Sent;
  };
  const std::vector<TStep> steps = {
      {{5, 0, 0}, {}},
      {{0, 0, 0}, {"isActive=TRUE", "enterTime=3", "position_changed=0 0 0"}},
      {{0.5f, 1, 0}, {"position_changed=0.5 1 0"}},
      {{5, 0, 0}, {"isActive=FALSE", "exitTime=3"}},
  };
  for (const TStep& step : steps) {
    // The last argument is the time found in enterTime and exitTime. Entering reports the position
    // too, leaving does not.
    node->CameraChanged(active, step.Position, {0, 0, -1}, {0, 1, 0}, 3);
    EXPECT_EQ(log.Take(), step.Sent);
  }
  EXPECT_FALSE(active);

  // A zero size component never activates, even at the centre.
  for (TVector3 size : {TVector3(0, 2, 2), TVector3(0, 0, 0), TVector3(2, -1, 2)}) {
    node->FdSize->SetValue(size);
    // Starts inactive, as the steps ended outside. The camera is at the centre, so the size alone
    // keeps the sensor off; (2, -1, 2) shows the same for a negative component.
    node->CameraChanged(active, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 4);
    EXPECT_FALSE(active);
  }
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(node->TransformationChange(), TNodeTransformationChange::ntcProximitySensor);
}

TEST_F(X3DNodesSensors, VisibilitySensorBoxAndState) {
  auto node = TX3DNode::Create<TVisibilitySensorNode>("V");
  node->FdCenter->SetValue({1, 0, 0});
  node->FdSize->SetValue({2, 0, 4});
  // Centre (1, 0, 0) with half sizes 1, 0 and 2 gives the corners (0, 0, -2) and (2, 0, 2). The
  // box is flat in Y but not empty.
  const TBox3D box = node->GetBox();
  EXPECT_TRUE(Same(box.Data[0], TVector3(0, 0, -2)) && Same(box.Data[1], TVector3(2, 0, 2)))
      << "a zero component is accepted";
  {
    xt::TWarningCatcher warnings;
    // A negative size, unlike zero, makes the box empty, and it is GetBox that warns: one call,
    // one warning.
    node->FdSize->SetValue({1, -1, 1});
    EXPECT_TRUE(node->GetBox().IsEmpty());
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Message, "All VisibilitySensor.size components must be >= 0");
  }
  TSendLog log;
  log.Listen({node->EventIsActive, node->EventEnterTime, node->EventExitTime});
  node->SetIsActive(true, TX3DTime{2, 0});
  // The state is unchanged, so nothing is sent and enterTime remains the 2 of the first call.
  node->SetIsActive(true, TX3DTime{3, 0});
  node->SetIsActive(false, TX3DTime{4, 0});
  EXPECT_EQ(log.Take(), (TTexts{"isActive=TRUE", "enterTime=2", "isActive=FALSE", "exitTime=4"}));
  EXPECT_EQ(node->TransformationChange(), TNodeTransformationChange::ntcVisibilitySensor);
  auto transformSensor = TX3DNode::Create<TTransformSensorNode>("TS");
  EXPECT_EQ(transformSensor->TransformationChange(), TNodeTransformationChange::ntcNone);
}

}  // namespace
