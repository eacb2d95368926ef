// The physics of the world root against raw Bullet over the same bodies in the same run: 1000
// dynamic boxes dropped on a plane, stepped at 60 Hz through the root's update and the
// synchronisation of their transforms (against a plain stepSimulation loop that reads each
// body's pose); contact events for 1000 touching pairs (against a loop over Bullet's contact
// manifolds); and unregistering 10k press/release listeners.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "base/OstrelTimeUtils.h"
#include "transform/OstrelTransform.h"
#include "transform/OstrelTransformPhysics.h"

namespace ostrel {
namespace {

// Both scenes use this count, for the dropped boxes and for the contact pairs, so each side of a
// comparison handles the same number of bodies.
constexpr int BoxCount = 1000;
constexpr int StepsPerRun = 120;  // 2 seconds: the boxes fall, land and settle
constexpr float Step = 1.0f / 60;

// Box i of the drop: a 32 x 32 grid, 1.5 m apart, at heights 1 to 3.
btVector3 DropPosition(int i) {
  // The column is i % 32 and the row is the integer quotient i / 32. Box 37 lands in column 5, row
  // 1, at height 1 + 37 % 3 = 2, which gives (7.5, 2, 1.5). The 1.5 m spacing leaves half a metre
  // between unit boxes, so neighbours don't touch at the start.
  return btVector3(float(i % 32) * 1.5f, 1.0f + float(i % 3), float(i / 32) * 1.5f);
}

// 1000 dynamic unit boxes above a static plane, as transforms of a world root.
struct TEngineScene {
  // Declared first, so it is destroyed after the other members; every component below is created
  // with it as owner and none is deleted here.
  TComponent Owner{nullptr};
  TOstrelAbstractRootTransform* Root;
  TFramesPerSecond Frames;
  std::vector<TOstrelTransform*> Boxes;

  TEngineScene() {
    Root = new TOstrelAbstractRootTransform(&Owner);
    auto* ground = new TOstrelTransform(&Owner);
    auto* groundBody = new TRigidBody(&Owner);
    groundBody->SetDynamic(false);
    groundBody->SetCollider(new TPlaneCollider(&Owner));
    ground->SetRigidBody(groundBody);
    Root->Add(ground);
    for (int i = 0; i < BoxCount; ++i) {
      auto* t = new TOstrelTransform(&Owner);
      const btVector3 p = DropPosition(i);
      t->SetTranslation(TVector3(p.x(), p.y(), p.z()));
      auto* body = new TRigidBody(&Owner);
      body->SetCollider(new TBoxCollider(&Owner));
      t->SetRigidBody(body);
      Root->Add(t);
      Boxes.push_back(t);
    }
    // A zero-second update inside the constructor, which the benchmark runs with timing paused, so
    // the work of the first update is not measured.
    Update(0);
  }
  void Update(float seconds) {
    // The root updates once per application frame, so the frame has to advance before each call to
    // Update.
    Frames.UpdateFrame();
    TRemoveRequest request = TRemoveRequest::rrNone;
    Root->Update(seconds, request);
  }
};

// The same bodies in a plain Bullet world of the same configuration.
struct TBulletScene {
  btDefaultCollisionConfiguration Configuration;
  // The declaration order matters: the dispatcher takes the configuration's address, and the world
  // takes the addresses of all four objects above it.
  btCollisionDispatcher Dispatcher{&Configuration};
  btDbvtBroadphase Broadphase;
  btSequentialImpulseConstraintSolver Solver;
  btDiscreteDynamicsWorld World{&Dispatcher, &Broadphase, &Solver, &Configuration};
  // The plane y = 0 with its normal pointing up. Bodies hold only pointers to this shape and to
  // the shared box, so both must outlive them.
  btStaticPlaneShape Plane{btVector3(0, 1, 0), 0};
  btBoxShape Box{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> Bodies;

  TBulletScene() {
    World.setGravity(btVector3(0, -9.81f, 0));
    Add(0, &Plane, btVector3(0, 0, 0));
    for (int i = 0; i < BoxCount; ++i) Add(1, &Box, DropPosition(i));
  }
  btRigidBody* Add(float mass, btCollisionShape* shape, const btVector3& position) {
    btVector3 inertia(0, 0, 0);
    // Mass 0 makes a static body in Bullet and keeps zero inertia. A unit box of mass 1 gets 1/6
    // on each axis.
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    info.m_startWorldTransform.setIdentity();
    info.m_startWorldTransform.setOrigin(position);
    info.m_friction = 0.5f;
    Bodies.push_back(std::make_unique<btRigidBody>(info));
    // Group 1 with mask -1 (all bits set) lets every body, the plane included, pass the filter
    // against every other.
    World.addRigidBody(Bodies.back().get(), 1, -1);
    // Bodies keeps ownership. The pointer stays valid when the vector grows, because only the
    // unique_ptrs move.
    return Bodies.back().get();
  }
  ~TBulletScene() {
    // The world keeps raw pointers, so the bodies leave it before the members, Bodies first, are
    // destroyed.
    for (auto& b : Bodies) World.removeRigidBody(b.get());
  }
};

void BM_PhysicsBoxesOnPlaneEngine(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a new scene: after 120 steps the boxes have landed, and a reused scene
    // would measure resting boxes.
    auto scene = std::make_unique<TEngineScene>();
    state.ResumeTiming();
    for (int s = 0; s < StepsPerRun; ++s) scene->Update(Step);
    benchmark::DoNotOptimize(scene->Boxes[0]->Translation().Data[1]);
    state.PauseTiming();
    // Destroyed here while timing is paused; left to the end of the loop body, the destruction
    // would be timed.
    scene.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * StepsPerRun);
}
BENCHMARK(BM_PhysicsBoxesOnPlaneEngine)->Unit(benchmark::kMillisecond);

void BM_PhysicsBoxesOnPlaneReferenceBullet(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TBulletScene>();
    state.ResumeTiming();
    for (int s = 0; s < StepsPerRun; ++s) {
      // With 0 as the maximum of substeps, Bullet makes one step of exactly Step seconds, without
      // splitting or interpolating the time.
      scene->World.stepSimulation(Step, 0);
      // What a program needs of each body every frame: its pose.
      for (auto& b : scene->Bodies) {
        btTransform pose = b->getWorldTransform();
        benchmark::DoNotOptimize(pose);
      }
    }
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * StepsPerRun);
}
BENCHMARK(BM_PhysicsBoxesOnPlaneReferenceBullet)->Unit(benchmark::kMillisecond);

// 1000 pairs, 3 m apart: a trigger box that reports its contacts and an animated box
// overlapping it.
struct TEngineContacts {
  TComponent Owner{nullptr};
  TOstrelAbstractRootTransform* Root;
  TFramesPerSecond Frames;
  // Enter, stay and exit events all add to this one total.
  int64_t Events = 0;

  TEngineContacts() {
    Root = new TOstrelAbstractRootTransform(&Owner);
    for (int i = 0; i < BoxCount; ++i) {
      const float x = float(i % 32) * 3, z = float(i / 32) * 3;
      auto* sensor = new TOstrelTransform(&Owner);
      sensor->SetTranslation(TVector3(x, 0, z));
      auto* body = new TRigidBody(&Owner);
      // Without gravity the sensor stays beside its partner instead of falling away from it.
      body->SetGravity(false);
      body->SetTrigger(true);
      body->SetCollider(new TBoxCollider(&Owner));
      // The callbacks are bound to this object's address, so the scene must stay where it was
      // constructed.
      body->OnCollisionEnter = MakeMethod(this, &TEngineContacts::Count);
      body->OnCollisionStay = MakeMethod(this, &TEngineContacts::Count);
      body->OnCollisionExit = MakeMethod(this, &TEngineContacts::Count);
      sensor->SetRigidBody(body);
      Root->Add(sensor);
      auto* other = new TOstrelTransform(&Owner);
      // Unit boxes with centres 0.8 apart overlap by 0.2 along x. The next pair starts 3 m further
      // on, so pairs don't touch each other.
      other->SetTranslation(TVector3(x + 0.8f, 0, z));
      auto* otherBody = new TRigidBody(&Owner);
      otherBody->SetDynamic(false);
      otherBody->SetAnimated(true);
      otherBody->SetCollider(new TBoxCollider(&Owner));
      other->SetRigidBody(otherBody);
      Root->Add(other);
    }
    Update(0);
  }
  void Count(const TPhysicsCollisionDetails&) { ++Events; }
  void Update(float seconds) {
    Frames.UpdateFrame();
    TRemoveRequest request = TRemoveRequest::rrNone;
    Root->Update(seconds, request);
  }
};

void BM_PhysicsContactEventsEngine(benchmark::State& state) {
  TEngineContacts scene;
  for (auto _ : state) scene.Update(Step);
  // Expects on average at least one event per pair and frame: 50 iterations need 50,000 events. A
  // scene that lost its contacts would otherwise report a meaninglessly fast time.
  if (scene.Events < state.iterations() * BoxCount) state.SkipWithError("not every pair touched");
  state.SetItemsProcessed(state.iterations() * BoxCount);
}
BENCHMARK(BM_PhysicsContactEventsEngine)->Unit(benchmark::kMillisecond);

void BM_PhysicsContactEventsReferenceBullet(benchmark::State& state) {
  TBulletScene scene;  // its boxes are not used here
  // Removal comes before clear(), which destroys the bodies the world still points to. Emptying
  // Bodies also leaves the destructor only the pairs added below.
  for (auto& b : scene.Bodies) scene.World.removeRigidBody(b.get());
  scene.Bodies.clear();
  for (int i = 0; i < BoxCount; ++i) {
    const float x = float(i % 32) * 3, z = float(i / 32) * 3;
    btRigidBody* sensor = scene.Add(1, &scene.Box, btVector3(x, 0, z));
    sensor->setFlags(sensor->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    // Adding the body to the world already gave it the world's gravity, so the flag alone is not
    // enough and the value is cleared too.
    sensor->setGravity(btVector3(0, 0, 0));
    // Contacts are still found but not resolved; otherwise the solver would push the overlapping
    // boxes apart.
    sensor->setCollisionFlags(sensor->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    btRigidBody* other = scene.Add(0, &scene.Box, btVector3(x + 0.8f, 0, z));
    other->setCollisionFlags(other->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Bullet skips a pair when both bodies are inactive. Keeping this one awake preserves the
    // contact even if the resting sensor falls asleep.
    other->setActivationState(DISABLE_DEACTIVATION);
  }
  int64_t touching = 0;
  for (auto _ : state) {
    scene.World.stepSimulation(Step, 0);
    const int manifolds = scene.Dispatcher.getNumManifolds();
    for (int i = 0; i < manifolds; ++i) {
      const btPersistentManifold* m = scene.Dispatcher.getManifoldByIndexInternal(i);
      // A manifold can be empty or hold points that are still slightly apart, so only a distance
      // of zero or less counts. The break counts a manifold once, however many points touch.
      for (int k = 0; k < m->getNumContacts(); ++k)
        if (m->getContactPoint(k).getDistance() <= 0) {
          ++touching;
          break;
        }
    }
  }
  benchmark::DoNotOptimize(touching);
  state.SetItemsProcessed(state.iterations() * BoxCount);
}
BENCHMARK(BM_PhysicsContactEventsReferenceBullet)->Unit(benchmark::kMillisecond);

// Registers 10k listeners, then unregisters them all, first registered first.
void BM_UnregisterPressRelease10k(benchmark::State& state) {
  TComponent owner(nullptr);
  auto* root = new TOstrelAbstractRootTransform(&owner);
  std::vector<TOstrelTransform*> listeners;
  for (int i = 0; i < 10000; ++i) listeners.push_back(new TOstrelTransform(&owner));
  for (auto _ : state) {
    state.PauseTiming();
    // Registration refills the root's listeners for every iteration and stays outside the timing,
    // so only the 10,000 removals are measured.
    for (TOstrelTransform* t : listeners) root->RegisterPressRelease(t);
    state.ResumeTiming();
    for (TOstrelTransform* t : listeners) root->UnregisterPressRelease(t);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(listeners.size()));
}
BENCHMARK(BM_UnregisterPressRelease10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
