/*
 * Runs rigid bodies in a world through real time steps and checks the poses, velocities, contact
 * events and exceptions that come out. A test hands a collider to AddBody, which links collider,
 * body and transform and puts the transform in the fixture's World, and then moves time on with
 * Update. The first update of a world records the poses without making a step, so tests that count
 * steps or seconds spend one update on that first. Objects get Owner as their owner and live until
 * it frees them, unless a test deletes them itself.
 */
#include "transform/OstrelTransformPhysics.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OstrelTransformTestSupport.h"
#include "base/OstrelUtils.h"

namespace ostrel {
namespace {

using namespace testing_transform;

// Helpers that make bodies in the world.
class PhysicsTest : public WorldTest {
protected:
  // A transform at `position` with a rigid body of `collider`, in the world.
  TOstrelTransform* AddBody(TCollider* collider, const TVector3& position, bool dynamic = true,
                            bool animated = false) {
    // The body is complete before World->Add, because joining the world is when the physics body
    // is made and when a missing collider is refused.
    auto* t = new TOstrelTransform(&Owner);
    t->SetTranslation(position);
    auto* body = new TRigidBody(&Owner);
    body->SetDynamic(dynamic);
    body->SetAnimated(animated);
    body->SetCollider(collider);
    t->SetRigidBody(body);
    World->Add(t);
    return t;
  }
  TSphereCollider* Sphere(float radius = 0.5f) {
    auto* c = new TSphereCollider(&Owner);
    c->SetRadius(radius);
    return c;
  }
  TBoxCollider* Box(const TVector3& size) {
    auto* c = new TBoxCollider(&Owner);
    c->SetSize(size);
    return c;
  }
  void Update(float seconds) { UpdateWorld(*World, seconds); }
  // At the default 60 Hz this is a float widened to double, slightly above 1/60. The sums in the
  // tests use it because the excess matters: 0.2 s holds 11 whole steps of this length, not 12.
  double Step() const { return World->PhysicsProperties()->PhysicsTimeStep(); }
};

TEST_F(PhysicsTest, FixedStepsWithABoundAndInterpolation) {
  struct TCase {
    uint32_t MaxTicks;
    float Seconds;
    int ExpectedSteps;
    bool Dropped;
  };
  const TCase cases[] = {
      {5, 0.2f, 5, true},     // 11 whole steps wanted: 5 made, the other whole steps dropped
      {0, 0.2f, 11, false},   // no bound: every whole step
      {5, 0.06f, 3, false},   // within the bound
      {5, 3600, 5, true},     // an hour in one update
  };
  for (const TCase& c : cases) {
    // The expected numbers hold for a world that has not been updated yet, so the fixture is set
    // up again for each case.
    SetUp();
    TLogCapture log;
    World->PhysicsProperties()->SetMaxPhysicsTicksPerUpdate(c.MaxTicks);
    TOstrelTransform* t = AddBody(Sphere(), TVector3(0, 0, 0));
    t->RigidBody()->SetGravity(false);
    t->RigidBody()->SetLinearVelocity(TVector3(1, 0, 0));
    Update(1);  // the first update only records the poses
    EXPECT_TRUE(World->PhysicsStarted());
    EXPECT_EQ(World->TimeAccumulator(), 0);
    EXPECT_TRUE(Same(t->Translation(), TVector3(0, 0, 0)));

    Update(c.Seconds);
    const double step = Step();
    // Time left after the steps that were made; if the bound cut the update short, the whole steps
    // still in it go too. For 0.2 s and 5 steps 0.1167 s is left, floor finds 6 whole steps in it,
    // and about 0.0167 s, just under one step, remains.
    double expectedLeft = c.Seconds - c.ExpectedSteps * step;
    const double before = c.Seconds - c.ExpectedSteps * step;
    if (c.Dropped) expectedLeft -= std::floor(expectedLeft / step) * step;
    EXPECT_NEAR(World->TimeAccumulator(), expectedLeft, 1e-4) << c.Seconds;
    EXPECT_LT(World->TimeAccumulator(), step);
    // One line for the whole update, however many steps were dropped. The number in brackets is
    // the bound, which equals ExpectedSteps in the cases that drop time.
    const int logged = log.CountLines("Max physics ticks in TOstrelAbstractRootTransform.Update() exceeded (" +
                                      std::to_string(c.ExpectedSteps) + "). TimeAccumulator reduced from ");
    EXPECT_EQ(logged, c.Dropped ? 1 : 0) << c.Seconds;
    if (c.Dropped && c.Seconds < 1) {
      EXPECT_EQ(log.CountLines("reduced from " + FloatToStrWithDot(before) + " to " +
                               FloatToStrWithDot(World->TimeAccumulator())),
                1);
    }
    // Moving at 1 m/s: the body is shown the fraction left of the way from the next-to-last
    // step to the last.
    const double shown = (c.ExpectedSteps - 1 + World->TimeAccumulator() / step) * step;
    // For 0.06 s three steps are made and 0.01 s is left, 0.6 of a step, so the body is shown at
    // (2 + 0.6) / 60 = 0.0433 m and not at the last step's 0.05 m.
    EXPECT_NEAR(t->Translation().Data[0], shown, 1e-4) << c.Seconds;
    EXPECT_NEAR(t->RigidBody()->LinearVelocity().Data[0], 1, 1e-5f);
  }
}

TEST_F(PhysicsTest, ARootShownTwiceInOneFrameUpdatesOnce) {
  TOstrelTransform* t = AddBody(Sphere(), TVector3(0, 0, 0));
  t->RigidBody()->SetGravity(false);
  t->RigidBody()->SetLinearVelocity(TVector3(1, 0, 0));
  Update(0);
  Update(0.5f);
  const float x = t->Translation().Data[0];
  const uint64_t frame = World->LastUpdateFrameId();
  TRemoveRequest request = TRemoveRequest::rrNone;
  // Called on the world directly, without the helper, so the frame id is still that of the update
  // before, and this call must leave the pose and the id alone.
  World->Update(0.5f, request);  // the second viewport, same frame
  EXPECT_EQ(t->Translation().Data[0], x);
  EXPECT_EQ(World->LastUpdateFrameId(), frame);
  Update(0.5f);
  EXPECT_GT(t->Translation().Data[0], x);
}

TEST_F(PhysicsTest, ASphereFallsAndComesToRest) {
  // The box is 1 high and centred at -0.5, so its top is at y = 0 and the ball of radius 0.5
  // should come to rest with its centre at 0.5.
  TOstrelTransform* ground = AddBody(Box(TVector3(10, 1, 10)), TVector3(0, -0.5f, 0), false);
  TOstrelTransform* ball = AddBody(Sphere(0.5f), TVector3(0, 10, 0));
  Update(1.0f / 60);
  for (int i = 0; i < 60; ++i) Update(1.0f / 60);
  // One second of free fall: 10 - 4.905 = 5.095. The tolerance of 2 percent, about 0.10, takes in
  // the error of fixed steps and the shown pose being one step behind.
  const float expected = 10 - 0.5f * 9.81f;
  EXPECT_NEAR(ball->Translation().Data[1], expected, 0.02f * expected);
  EXPECT_LT(ball->RigidBody()->LinearVelocity().Data[1], -9);
  for (int i = 0; i < 300; ++i) Update(1.0f / 60);
  EXPECT_NEAR(ball->Translation().Data[1], 0.5f, 0.05f);
  EXPECT_LT(ball->RigidBody()->LinearVelocity().Length(), 0.05f);
  EXPECT_TRUE(Same(ground->Translation(), TVector3(0, -0.5f, 0)));
}

TEST_F(PhysicsTest, LockedAxesAndGravityOff) {
  struct TCase {
    bool Gravity;
    T3DCoords Lock;
    bool Floats;
  };
  const TCase cases[] = {
      {true, {}, false},
      {true, {1}, true},     // a locked Y translation keeps y
      {true, {0, 2}, false}, // other locked axes do not
      {false, {}, true},     // no gravity: floats
  };
  for (const TCase& c : cases) {
    SetUp();
    TOstrelTransform* t = AddBody(Sphere(), TVector3(0, 10, 0));
    t->RigidBody()->SetGravity(c.Gravity);
    t->RigidBody()->SetLockTranslation(c.Lock);
    // The first update makes no step and the other 30 give half a second, in which a free body
    // falls about 1.2 m, from 10 to below 9.
    for (int i = 0; i < 31; ++i) Update(1.0f / 60);
    if (c.Floats) EXPECT_NEAR(t->Translation().Data[1], 10, 1e-5f);
    else EXPECT_LT(t->Translation().Data[1], 9);
  }
}

TEST_F(PhysicsTest, AnAnimatedBodyFollowsItsTransform) {
  TOstrelTransform* mover = AddBody(Box(TVector3(1, 1, 1)), TVector3(0, 0, 0), false, true);
  Update(0);
  // For an animated body the transform is the source: the pose set here is carried over to the
  // physics body during the update.
  mover->SetTranslation(TVector3(3, 4, 5));
  mover->SetRotation(TVector4(0, 1, 0, 1));
  Update(1.0f / 60);
  const TMatrix4 pose = mover->RigidBody()->PhysicsWorldTransform();
  EXPECT_TRUE(VectorNear(pose.Column(3).XYZ(), TVector3(3, 4, 5)));
  EXPECT_TRUE(MatrixNear(pose, mover->WorldTransform()));
  // A dynamic box in its way is pushed away.
  TOstrelTransform* pushed = AddBody(Box(TVector3(1, 1, 1)), TVector3(4, 4, 5));
  pushed->RigidBody()->SetGravity(false);
  // Thirty moves of 0.05 take the mover from x = 3 to 4.5. A box that was not pushed would still
  // be at x = 4.
  for (int i = 0; i < 30; ++i) {
    mover->Move(TVector3(0.05f, 0, 0));
    Update(1.0f / 60);
  }
  EXPECT_GT(pushed->Translation().Data[0], 4.5f);
}

// The sensor is a trigger, so its contacts are reported but push nothing. An overlap starts with
// one enter, goes on with stays in the steps after it and ends with one exit.
TEST_F(PhysicsTest, ContactsEnterStayAndExitInOrder) {
  std::vector<std::string> events;
  TOstrelTransform* sensor = AddBody(Box(TVector3(1, 1, 1)), TVector3(0, 0, 0));
  TRigidBody* body = sensor->RigidBody();
  body->SetGravity(false);
  body->SetTrigger(true);
  auto record = [&events, sensor](const char* kind) {
    // The details are seen from the body that has the handler: Transforms[0] is the sensor and
    // OtherTransform() its partner. kind points to a string literal, so keeping the pointer is
    // enough.
    return TCollisionEvent::Make([&events, sensor, kind](const TPhysicsCollisionDetails& d) {
      EXPECT_EQ(d.Transforms[0], sensor);
      events.push_back(std::string(kind) + " " + d.OtherTransform()->Name());
    });
  };
  body->OnCollisionEnter = record("enter");
  body->OnCollisionStay = record("stay");
  body->OnCollisionExit = record("exit");
  // Half-widths of 0.5 and centres 0.8 apart give an overlap of 0.2.
  TOstrelTransform* other = AddBody(Box(TVector3(1, 1, 1)), TVector3(0.8f, 0, 0), false, true);
  other->SetNameProperty("Other");
  Update(0);
  for (int i = 0; i < 3; ++i) Update(1.0f / 60);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "enter Other");
  EXPECT_EQ(events[1], "stay Other");
  EXPECT_EQ(events[2], "stay Other");
  EXPECT_EQ(body->GetCollidingTransforms(), std::vector<TOstrelTransform*>{other});
  // The trigger is not pushed.
  EXPECT_TRUE(VectorNear(sensor->Translation(), TVector3(0, 0, 0)));

  other->SetTranslation(TVector3(5, 0, 0));
  Update(1.0f / 60);  // the step comes first: the animated body takes its new pose after it
  Update(1.0f / 60);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3], "stay Other");
  EXPECT_EQ(events[4], "exit Other");
  Update(1.0f / 60);
  EXPECT_EQ(events.size(), 5u);

  // A transform that does not collide touches nothing.
  other->SetCollides(false);
  other->SetTranslation(TVector3(0.8f, 0, 0));
  for (int i = 0; i < 3; ++i) Update(1.0f / 60);
  EXPECT_EQ(events.size(), 5u);
  other->SetCollides(true);
  for (int i = 0; i < 3; ++i) Update(1.0f / 60);
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[5], "enter Other");

  // The other body leaving the world ends the contact.
  const size_t before = events.size();
  // Removal reports the exit at once, without waiting for an update.
  World->Remove(other);
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back(), "exit Other");
  EXPECT_TRUE(body->GetCollidingTransforms().empty());
}

TEST_F(PhysicsTest, BodiesThatCannotBeMade) {
  auto* t = new TOstrelTransform(&Owner);
  World->Add(t);
  auto* body = new TRigidBody(&Owner);
  // Written out instead of EXPECT_THROW because the message is compared too. The failed call must
  // leave both sides unlinked, so that the same body can be tried again below.
  try {
    t->SetRigidBody(body);
    FAIL() << "no exception";
  } catch (const EPhysicsError& e) {
    EXPECT_EQ(e.Message(), "You must assign TRigidBody.Collider");
  }
  EXPECT_EQ(t->RigidBody(), nullptr);
  EXPECT_EQ(body->Parent(), nullptr);

  // Adding a transform whose body has no collider is refused before the tree changes.
  auto* outside = new TOstrelTransform(&Owner);
  // Outside a world no physics body is made, so the missing collider is accepted here and refused
  // later by World->Add.
  outside->SetRigidBody(body);
  EXPECT_THROW(World->Add(outside), EPhysicsError);
  EXPECT_EQ(outside->World(), nullptr);
  EXPECT_EQ(World->Count(), 1);

  // A plane cannot be the collider of a dynamic body; it can be a static one.
  body->SetCollider(new TPlaneCollider(&Owner));
  EXPECT_THROW(World->Add(outside), EPhysicsError);
  body->SetDynamic(false);
  World->Add(outside);
  EXPECT_TRUE(body->Initialized());

  // A transform in its world twice takes no body, and a transform with a body is not added
  // twice.
  auto* twice = new TOstrelTransform(&Owner);
  World->Add(twice);
  World->Add(twice);
  auto* second = new TRigidBody(&Owner);
  second->SetCollider(Sphere());
  try {
    twice->SetRigidBody(second);
    FAIL() << "no exception";
  } catch (const EMultipleReferencesInWorld& e) {
    EXPECT_EQ(e.Message(), "Do not use RigidBody physics with objects (TOstrelScene or TOstrelTransform) inserted "
                           "multiple times into the Viewport.Items");
  }
  EXPECT_THROW(World->Add(outside), EMultipleReferencesInWorld);
  EXPECT_EQ(outside->WorldRefCount(), 1);
  // A body belongs to one transform, a collider to one body.
  EXPECT_THROW(t->SetRigidBody(body), EPhysicsError);
  EXPECT_THROW(second->SetCollider(body->Collider()), EPhysicsError);
  // Bad collider settings.
  auto* box = Box(TVector3(1, 0, 1));
  // A box of zero height is accepted as a setting. The refusal comes when the body is made, on
  // joining t, which is in the world.
  second->SetCollider(box);
  EXPECT_THROW(t->SetRigidBody(second), EPhysicsError);
  auto* mesh = new TMeshCollider(&Owner);
  const TVector3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  // Three vertices have the indices 0 to 2, so 3 is out of range; SetMesh checks this itself,
  // before a body uses the mesh.
  const int32_t badIndices[] = {0, 1, 3};
  EXPECT_THROW(mesh->SetMesh(vertices, badIndices), EPhysicsError);
  const int32_t indices[] = {0, 1, 2};
  mesh->SetMesh(vertices, indices);
  second->SetCollider(mesh);
  second->SetDynamic(false);
  t->SetRigidBody(second);
  EXPECT_TRUE(second->Initialized());
}

TEST_F(PhysicsTest, BadValuesAreRefused) {
  TLogCapture log;
  TPhysicsProperties* properties = World->PhysicsProperties();
  EXPECT_EQ(properties->Name(), "PhysicsProperties");
  EXPECT_EQ(properties->RootTransform(), World);
  EXPECT_EQ(properties->PhysicsTimeStep(), 0.01666666753590107);
  for (float bad : {0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    properties->SetFrequency(bad);
    EXPECT_EQ(properties->Frequency(), 60);
    EXPECT_EQ(properties->PhysicsTimeStep(), 0.01666666753590107);
  }
  EXPECT_EQ(log.Warnings.size(), 4u);
  properties->SetFrequency(30);
  EXPECT_EQ(properties->PhysicsTimeStep(), static_cast<double>(1.0f / 30));
  properties->SetMaxPhysicsTicksPerUpdate(0);

  TOstrelTransform* t = AddBody(Sphere(), TVector3(0, 0, 0));
  t->RigidBody()->SetGravity(false);
  t->RigidBody()->SetLinearVelocity(TVector3(1, 0, 0));
  // A velocity with NaN or infinity is dropped with a warning and the last good one stays. Four
  // warnings from the frequencies and two from here make six.
  t->RigidBody()->SetLinearVelocity(TVector3(std::numeric_limits<float>::quiet_NaN(), 0, 0));
  t->RigidBody()->SetAngularVelocity(TVector3(0, std::numeric_limits<float>::infinity(), 0));
  EXPECT_EQ(log.Warnings.size(), 6u);
  EXPECT_TRUE(Same(t->RigidBody()->LinearVelocity(), TVector3(1, 0, 0)));
  Update(0);
  // NaN or negative seconds must add nothing to the accumulator; a NaN that got in would turn each
  // later sum into NaN.
  Update(std::numeric_limits<float>::quiet_NaN());
  Update(-1);
  EXPECT_EQ(World->TimeAccumulator(), 0);
  Update(0.5f);
  // Interpolation shows the body one step behind the elapsed time, whatever fraction is left: (n -
  // 1 + left / step) * step equals 0.5 - step, about 0.467 at 30 steps a second.
  EXPECT_NEAR(t->Translation().Data[0], 0.5f - Step(), 1e-4f);
  EXPECT_FALSE(std::isnan(t->Translation().Data[0]));
}

TEST_F(PhysicsTest, VelocityLimits) {
  TOstrelTransform* t = AddBody(Sphere(), TVector3(0, 0, 0));
  TRigidBody* body = t->RigidBody();
  body->SetGravity(false);
  body->SetMaxLinearVelocity(2);
  body->SetMaxAngularVelocity(1);
  // The length is 50 and the limit 2. The whole vector is scaled, which keeps the direction (30,
  // 40) / 50 = (0.6, 0.8); cutting each axis to the limit would give equal parts.
  body->SetLinearVelocity(TVector3(30, 40, 0));
  body->SetAngularVelocity(TVector3(0, 0, 5));
  Update(0);
  Update(1.0f / 60);
  EXPECT_NEAR(body->LinearVelocity().Length(), 2, 1e-4f);
  EXPECT_NEAR(body->AngularVelocity().Length(), 1, 1e-4f);
  EXPECT_TRUE(VectorNear(body->LinearVelocity().Normalize(), TVector3(0.6f, 0.8f, 0)));
}

TEST_F(PhysicsTest, FreeingPartsInAnyOrder) {
  // The collider first: the body leaves the physics world.
  TOstrelTransform* a = AddBody(Sphere(), TVector3(0, 0, 0));
  TRigidBody* body = a->RigidBody();
  delete body->Collider();
  EXPECT_FALSE(body->Initialized());
  EXPECT_EQ(body->Collider(), nullptr);
  // The rigid body: the transform forgets it.
  delete body;
  EXPECT_EQ(a->RigidBody(), nullptr);
  // The transform: its body leaves the world and can be given to another.
  TOstrelTransform* b = AddBody(Sphere(), TVector3(0, 0, 0));
  TRigidBody* bodyB = b->RigidBody();
  // bodyB belongs to Owner and not to its transform, so it outlives b. The transform a lost its
  // own body above and has room for it.
  delete b;
  EXPECT_FALSE(bodyB->Initialized());
  EXPECT_EQ(bodyB->Parent(), nullptr);
  a->SetRigidBody(bodyB);
  EXPECT_TRUE(bodyB->Initialized());
  // A transform leaving the world takes its body out; coming back puts it in again.
  World->Remove(a);
  EXPECT_FALSE(bodyB->Initialized());
  World->Add(a);
  EXPECT_TRUE(bodyB->Initialized());
  // The world with bodies in it.
  AddBody(Box(TVector3(1, 1, 1)), TVector3(0, 0, 0), false);
  Update(0);
  Update(0.1f);
  delete World;
  // The fixture's pointer is cleared so that nothing after this reaches the freed world.
  World = nullptr;
  EXPECT_FALSE(bodyB->Initialized());
}

TEST_F(PhysicsTest, ChangingTheBodyWhileItIsInTheWorld) {
  TOstrelTransform* t = AddBody(Box(TVector3(1, 1, 1)), TVector3(0, 5, 0));
  TRigidBody* body = t->RigidBody();
  t->SetScale(TVector3(2, 2, 2));
  body->SetDynamic(false);  // made again, with the transform's scale in its shape
  EXPECT_TRUE(body->Initialized());
  body->SetDynamic(true);
  static_cast<TBoxCollider*>(body->Collider())->SetSize(TVector3(2, 2, 2));
  EXPECT_TRUE(body->Initialized());
  // The body stays attached but is not simulated, so ten updates leave y at 5. Once it exists
  // again it falls, about 0.1 m in the next ten.
  body->SetExists(false);
  Update(0);
  for (int i = 0; i < 10; ++i) Update(1.0f / 60);
  EXPECT_NEAR(t->Translation().Data[1], 5, 1e-5f);  // not simulated
  body->SetExists(true);
  for (int i = 0; i < 10; ++i) Update(1.0f / 60);
  EXPECT_LT(t->Translation().Data[1], 5);
  // Physics switched off: nothing moves.
  World->SetPhysicsEnabled(false);
  const float y = t->Translation().Data[1];
  for (int i = 0; i < 10; ++i) Update(1.0f / 60);
  EXPECT_EQ(t->Translation().Data[1], y);
}

TEST_F(PhysicsTest, GravityFollowsTheMainCamera) {
  // Gravity pulls against the camera's up vector, so up along X makes the body fall towards -X:
  // 0.5 * 2 * 1 = 1 m in one second, while Y stays 0.
  Camera->SetGravityUp(TVector3(1, 0, 0));
  World->PhysicsProperties()->SetGravityStrength(2);
  TOstrelTransform* t = AddBody(Sphere(), TVector3(0, 0, 0));
  Update(0);
  for (int i = 0; i < 60; ++i) Update(1.0f / 60);
  EXPECT_NEAR(t->Translation().Data[0], -1, 0.05f);
  EXPECT_NEAR(t->Translation().Data[1], 0, 1e-5f);
}

}  // namespace
}  // namespace ostrel
