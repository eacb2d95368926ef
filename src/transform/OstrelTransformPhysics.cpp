/*
 * Runs rigid bodies with Bullet: it checks colliders, turns them into shapes, steps one world per
 * root and reports contacts. A TRigidBody holds settings and links; its Bullet side, TBody, exists
 * only while it is in a world. UpdatePhysics gathers frame time, takes fixed steps and
 * interpolates the poses, and Synchronize then carries dynamic poses to the transforms, or moved
 * transforms to animated bodies. Contact handlers may remove bodies, so events carry serial
 * numbers that are checked before use. Most shape and type changes rebuild the body through
 * Reinitialize.
 */
#include "transform/OstrelTransformPhysics.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include <btBulletDynamicsCommon.h>

#include "base/OstrelLog.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelInternalTransformProperties.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

using internal_transform::MakeVector3Persistent;

namespace {

// Names a component in error messages. Null gives a plain word, so callers need no check before
// they build the text.
std::string DescribeComponent(const TComponent* c) {
  if (!c) return "nothing";
  if (c->Name().empty()) return Format("an unnamed %s", c->ClassName());
  return Format("\"%s\" (%s)", c->Name(), c->ClassName());
}

bool IsFinite(const TVector3& v) {
  return std::isfinite(v.Data[0]) && std::isfinite(v.Data[1]) && std::isfinite(v.Data[2]);
}

btVector3 ToBullet(const TVector3& v) { return btVector3(v.Data[0], v.Data[1], v.Data[2]); }
TVector3 FromBullet(const btVector3& v) { return TVector3(v.x(), v.y(), v.z()); }

// 0 for a locked axis, 1 for a free one.
btVector3 AxisFactors(T3DCoords locked) {
  // Bullet multiplies velocity changes by these factors axis by axis, so a 0 stops forces and
  // impulses from acting along that axis.
  return btVector3(locked.Contains(0) ? 0 : 1, locked.Contains(1) ? 0 : 1, locked.Contains(2) ? 0 : 1);
}

TVector3 WithoutLockedAxes(TVector3 v, T3DCoords locked) {
  for (int i = 0; i < 3; ++i)
    if (locked.Contains(i)) v.Data[i] = 0;
  return v;
}

// The pose (translation and rotation) and the scale of a matrix without shear. False when a
// scale factor is 0 or something is not finite.
bool PoseFromMatrix(const TMatrix4& m, btTransform& pose, btVector3& scale) {
  // The scale is read from the column lengths and the rotation from the columns divided by them.
  // Columns (2,0,0), (0,3,0), (0,0,4) give scale 2, 3, 4 and no rotation.
  TVector3 columns[3];
  float s[3];
  for (int c = 0; c < 3; ++c) {
    columns[c] = m.Column(c).XYZ();
    s[c] = columns[c].Length();
    // Written as a negated comparison so that a NaN length fails as well as 0.
    if (!(s[c] > 0) || !std::isfinite(s[c])) return false;
  }
  const TVector3 origin = m.Column(3).XYZ();
  if (!IsFinite(origin)) return false;
  // A mirroring matrix: one factor negative keeps the rotation proper.
  if (TVector3::DotProduct(TVector3::CrossProduct(columns[0], columns[1]), columns[2]) < 0) s[0] = -s[0];
  // With s[0] negative this also flips the first column: a mirroring (-1,0,0) becomes (1,0,0) with
  // scale -1, and the three columns form a rotation again.
  for (int c = 0; c < 3; ++c) columns[c] = columns[c] / s[c];
  // btMatrix3x3 takes its elements row by row, so each row collects one component of all three
  // columns.
  const btMatrix3x3 basis(columns[0].Data[0], columns[1].Data[0], columns[2].Data[0],  //
                          columns[0].Data[1], columns[1].Data[1], columns[2].Data[1],  //
                          columns[0].Data[2], columns[1].Data[2], columns[2].Data[2]);
  btQuaternion rotation;
  basis.getRotation(rotation);
  // Rounding in the matrix can leave the quaternion slightly off unit length, which Bullet
  // expects.
  rotation.normalize();
  pose.setIdentity();
  pose.setOrigin(ToBullet(origin));
  pose.setRotation(rotation);
  scale = btVector3(s[0], s[1], s[2]);
  return true;
}

// The inverse of PoseFromMatrix for scale 1. TMatrix4 is indexed by column first and btMatrix3x3
// by row first, hence the swapped indices.
TMatrix4 MatrixFromPose(const btVector3& origin, const btQuaternion& rotation) {
  const btMatrix3x3 basis(rotation);
  TMatrix4 m = TMatrix4::Identity();
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m.Data[c][r] = basis[r][c];
  for (int r = 0; r < 3; ++r) m.Data[3][r] = origin[r];
  return m;
}

// NaN fails the first comparison and infinity the second, so both are refused.
bool PositiveFinite(float v) { return v > 0 && std::isfinite(v); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The physics world

// One world root's Bullet world: a discrete dynamics world with the default configuration, a
// Dbvt broadphase and the sequential-impulse solver, stepped by hand once per fixed step.
class TOstrelPhysicsWorld {
public:
  TOstrelPhysicsWorld() : Dispatcher(&Configuration), World(&Dispatcher, &Broadphase, &Solver, &Configuration) {
    // Bullet hands `this` back to the static callback as user info. The false asks for the call
    // after each internal step, when the new velocities are known.
    World.setInternalTickCallback(&TOstrelPhysicsWorld::AfterTick, this, false);
  }
  ~TOstrelPhysicsWorld() = default;
  TOstrelPhysicsWorld(const TOstrelPhysicsWorld&) = delete;
  TOstrelPhysicsWorld& operator=(const TOstrelPhysicsWorld&) = delete;

  void Add(TRigidBody* body);
  void Remove(TRigidBody* body);
  // Whether `body` is still in this world as the body of that serial number.
  bool Alive(const TRigidBody* body, uint64_t serial) const;
  // Every dynamic body's pose becomes its previous one.
  void StoreTransformations();
  void Step(float seconds);
  // Every dynamic body's pose for this frame: `fraction` of the way from the previous pose to
  // the last step's.
  void Interpolate(float fraction);

  // World keeps pointers to the four objects declared before it, so it has to be built after them
  // and destroyed before them; the order of these members ensures that.
  btDefaultCollisionConfiguration Configuration;
  btCollisionDispatcher Dispatcher;
  btDbvtBroadphase Broadphase;
  btSequentialImpulseConstraintSolver Solver;
  btDiscreteDynamicsWorld World;
  std::vector<TRigidBody*> Bodies;
  // Runs parallel to Bodies: Serials[i] belongs to Bodies[i]. Alive can so compare a serial
  // without touching a body that may be freed.
  std::vector<uint64_t> Serials;
  // Starts at 1, which leaves 0 for a TBody that was not added yet. A body that is rebuilt gets a
  // new number.
  uint64_t NextSerial = 1;
  // Grows with every removal, so that callbacks that take bodies out are noticed.
  uint64_t Removals = 0;
  // The bodies that listened for contacts in the last step: the only ones with contact lists.
  std::vector<TRigidBody*> Listeners;

private:
  static void AfterTick(btDynamicsWorld* world, btScalar timeStep);
  void ProcessContacts();

  // One handler call to make. The pointers may dangle by the time the event runs, so they are
  // followed only while both serials are still found in the world.
  struct TContactEvent {
    TRigidBody* Body;
    uint64_t BodySerial;
    TRigidBody* Other;
    uint64_t OtherSerial;
    enum { ceEnter, ceStay, ceExit } Kind;
  };
  // Empty between steps; it is kept as a member for its memory.
  std::vector<TContactEvent> FEvents;
};

// The Bullet side of one rigid body, made by InitializeBody and freed by UninitializeBody. Members
// are destroyed from the last to the first, so the body goes before its shape, the shape before
// the mesh, and the mesh before the arrays it points into.
struct TRigidBody::TBody {
  TOstrelPhysicsWorld* World = nullptr;
  TOstrelTransform* Transform = nullptr;
  // A mesh shape refers to these.
  std::vector<btScalar> MeshVertices;
  std::vector<int> MeshIndices;
  std::unique_ptr<btTriangleIndexVertexArray> Mesh;
  std::unique_ptr<btCollisionShape> Shape;
  std::unique_ptr<btRigidBody> Body;
  // The pose before the last step, and the pose for this frame (dynamic bodies).
  btTransform Previous;
  btVector3 InterpolatedOrigin;
  btQuaternion InterpolatedRotation;
  // The body did not move in the last step, and the interpolated pose is RestPose.
  bool AtRest = false;
  btTransform RestPose;
  // What the last synchronisation gave the transform, to spare unchanged resting bodies.
  bool Applied = false;
  btVector3 AppliedOrigin;
  btQuaternion AppliedRotation;
  TVector3 AppliedTranslation;
  TVector4 AppliedTransformRotation;
  // The stamp of the transform's world matrix last given to an animated body.
  uint32_t AppliedWorldTransformationId = 0;
  // The broadphase filter: the transform collides (groups 1 and all) or not (0 and 0).
  bool Collides = true;
  // Set at each step from HasCollisionEvents; contacts are collected only for bodies where it is
  // true.
  bool Listening = false;
  // The position in the world's Bodies, kept up to date when Remove moves another body into a gap.
  size_t Index = 0;
  uint64_t Serial = 0;
};

// The body's FBody must be set already, since the index and the serial are written into it.
void TOstrelPhysicsWorld::Add(TRigidBody* body) {
  body->FBody->Index = Bodies.size();
  body->FBody->Serial = NextSerial++;
  Bodies.push_back(body);
  Serials.push_back(body->FBody->Serial);
}

void TOstrelPhysicsWorld::Remove(TRigidBody* body) {
  const size_t index = body->FBody->Index;
  const size_t last = Bodies.size() - 1;
  // The last body fills the gap, so removal does not shift the rest. Taking index 1 out of four
  // bodies moves the one at 3 to 1; the order of Bodies is therefore not kept.
  if (index != last) {
    Bodies[index] = Bodies[last];
    Serials[index] = Serials[last];
    Bodies[index]->FBody->Index = index;
  }
  Bodies.pop_back();
  Serials.pop_back();
  ++Removals;
}

bool TOstrelPhysicsWorld::Alive(const TRigidBody* body, uint64_t serial) const {
  // Only pointer values are compared, so `body` may be freed already. The serial tells a new body
  // at the same address, or a rebuilt one, from the body that was meant.
  for (size_t i = 0; i < Bodies.size(); ++i)
    if (Bodies[i] == body) return Serials[i] == serial;
  return false;
}

void TOstrelPhysicsWorld::StoreTransformations() {
  // Runs before each step. Interpolate blends between this pose and the one the step leaves in
  // Bullet.
  for (TRigidBody* b : Bodies)
    if (b->FDynamic) b->FBody->Previous = b->FBody->Body->getWorldTransform();
}

void TOstrelPhysicsWorld::Step(float seconds) {
  // With 0 substeps Bullet takes the whole time as a single step and does no interpolation of its
  // own; UpdatePhysics does the splitting into fixed steps.
  World.stepSimulation(seconds, 0);
  ProcessContacts();
}

// Blends for display only; the Bullet body itself is not moved. With x going from 0 to 4 in the
// last step, a fraction of 0.25 gives x = 1.
void TOstrelPhysicsWorld::Interpolate(float fraction) {
  for (TRigidBody* b : Bodies) {
    if (!b->FDynamic) continue;
    TRigidBody::TBody& body = *b->FBody;
    const btTransform& current = body.Body->getWorldTransform();
    // A resting body keeps its pose (the rotation is taken out of the matrix only once).
    if (body.Previous == current) {
      // A second rest at another pose must be taken over again, so the flag alone is not enough.
      // While both match, the quaternion stays bit for bit the same and Synchronize sees nothing
      // to do.
      if (!body.AtRest || !(body.RestPose == current)) {
        body.InterpolatedOrigin = current.getOrigin();
        body.InterpolatedRotation = current.getRotation();
        body.RestPose = current;
        body.AtRest = true;
      }
      continue;
    }
    body.AtRest = false;
    // The start of the interval needs no blending, so the previous pose is taken as it is. The
    // first update uses this.
    if (fraction == 0) {
      body.InterpolatedOrigin = body.Previous.getOrigin();
      body.InterpolatedRotation = body.Previous.getRotation();
    } else {
      body.InterpolatedOrigin = body.Previous.getOrigin().lerp(current.getOrigin(), fraction);
      body.InterpolatedRotation = body.Previous.getRotation().slerp(current.getRotation(), fraction);
    }
  }
}

// Caps the speeds Bullet has just computed; a limit of 0 means none. Direction is kept: velocity
// (6,8,0) has length 10, and with a limit of 5 it is multiplied by 0.5 to (3,4,0).
void TOstrelPhysicsWorld::AfterTick(btDynamicsWorld* world, btScalar) {
  auto* self = static_cast<TOstrelPhysicsWorld*>(world->getWorldUserInfo());
  for (TRigidBody* b : self->Bodies) {
    if (!b->FDynamic) continue;
    btRigidBody& body = *b->FBody->Body;
    if (b->FMaxLinearVelocity > 0) {
      const btVector3 v = body.getLinearVelocity();
      const btScalar length = v.length();
      if (length > b->FMaxLinearVelocity) body.setLinearVelocity(v * (b->FMaxLinearVelocity / length));
    }
    if (b->FMaxAngularVelocity > 0) {
      const btVector3 w = body.getAngularVelocity();
      const btScalar length = w.length();
      if (length > b->FMaxAngularVelocity) body.setAngularVelocity(w * (b->FMaxAngularVelocity / length));
    }
  }
}

// Works in three passes: collect who touches whom, compare with the step before to build the
// events, then call the handlers. Only the last pass runs foreign code.
void TOstrelPhysicsWorld::ProcessContacts() {
  Listeners.clear();
  for (TRigidBody* b : Bodies) {
    b->FBody->Listening = b->HasCollisionEvents();
    if (b->FBody->Listening) {
      b->FCurrentCollisions.clear();
      Listeners.push_back(b);
    } else if (!b->FPreviousCollisions.empty()) {
      // A body without handlers forgets its contacts. If it gets a handler later, bodies already
      // touching it are reported as entering.
      b->FPreviousCollisions.clear();
    }
  }
  if (Listeners.empty()) return;

  // Two bodies can share several manifolds, for instance with several contact regions, and must
  // still be listed once.
  auto addOnce = [](std::vector<TRigidBody*>& list, TRigidBody* other) {
    if (std::find(list.begin(), list.end(), other) == list.end()) list.push_back(other);
  };
  const int manifolds = Dispatcher.getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    const btPersistentManifold* manifold = Dispatcher.getManifoldByIndexInternal(i);
    const int points = manifold->getNumContacts();
    bool touching = false;
    // Bullet also keeps points for pairs that are merely close; a positive distance is a gap. One
    // point at 0 or below counts as touching.
    for (int k = 0; k < points && !touching; ++k) touching = manifold->getContactPoint(k).getDistance() <= 0;
    if (!touching) continue;
    // InitializeBody stored the TRigidBody as the user pointer of its Bullet body.
    auto* a = static_cast<TRigidBody*>(manifold->getBody0()->getUserPointer());
    auto* b = static_cast<TRigidBody*>(manifold->getBody1()->getUserPointer());
    if (!a || !b || a == b) continue;
    // Each side is recorded separately, so a pair where only one body listens gives events to that
    // one only.
    if (a->FBody->Listening) addOnce(a->FCurrentCollisions, b);
    if (b->FBody->Listening) addOnce(b->FCurrentCollisions, a);
  }

  // The lists are final before any event runs: an event may change the world.
  FEvents.clear();
  for (TRigidBody* l : Listeners) {
    const uint64_t serial = l->FBody->Serial;
    std::vector<TRigidBody*>& previous = l->FPreviousCollisions;
    // Bodies found in both lists stay and are taken out of `previous`; new ones enter. With
    // previous {A, B} and current {B, C}, B stays, C enters, and A is left over as the exit.
    for (TRigidBody* other : l->FCurrentCollisions) {
      auto it = std::find(previous.begin(), previous.end(), other);
      const bool stays = it != previous.end();
      if (stays) {
        *it = previous.back();
        previous.pop_back();
      }
      FEvents.push_back({l, serial, other, other->FBody->Serial, stays ? TContactEvent::ceStay : TContactEvent::ceEnter});
    }
    // What is left touched in the step before but not in this one. Bodies that left the world are
    // no longer here, because UninitializeBody takes them out of these lists, so other->FBody can
    // be read.
    for (TRigidBody* other : previous)
      FEvents.push_back({l, serial, other, other->FBody->Serial, TContactEvent::ceExit});
    // This step's contacts become the previous ones for the next step, and GetCollidingTransforms
    // reads them from there.
    previous.swap(l->FCurrentCollisions);
    l->FCurrentCollisions.clear();
  }

  const uint64_t removals = Removals;
  // The events are walked from a local list, so changes to FEvents while a handler runs do not
  // disturb the loop.
  std::vector<TContactEvent> events;
  events.swap(FEvents);
  for (const TContactEvent& e : events) {
    // As long as no body was removed, the search through all bodies is spared. After a removal an
    // event is dropped if either body is gone or was rebuilt.
    if (Removals != removals && (!Alive(e.Body, e.BodySerial) || !Alive(e.Other, e.OtherSerial))) continue;
    // A copy, so that a handler may replace or clear its own event, or free its body, while it
    // runs.
    const TCollisionEvent handler = e.Kind == TContactEvent::ceEnter  ? e.Body->OnCollisionEnter
                                    : e.Kind == TContactEvent::ceStay ? e.Body->OnCollisionStay
                                                                      : e.Body->OnCollisionExit;
    if (!handler) continue;
    TPhysicsCollisionDetails details;
    // The listening body's transform comes first and the one it touches second.
    details.Transforms[0] = e.Body->FParent;
    details.Transforms[1] = e.Other->FParent;
    handler(details);
  }
  // Keeps the memory for the next step.
  FEvents.swap(events);
}

// ---------------------------------------------------------------------------------------------
// TPhysicsProperties

TPhysicsProperties::TPhysicsProperties(TComponent* owner) : TOstrelComponent(owner) {
  RegisterOstrelTransformPhysicsProperties();
}

void TPhysicsProperties::SetFrequency(float value) {
  if (value == FFrequency) return;
  // 0 would never step, a negative step would never leave the step loop.
  if (!PositiveFinite(value)) {
    LogWarning("Physics", Format("TPhysicsProperties.Frequency must be a finite value above 0, ignoring %g (it "
                                 "stays %g)",
                                 value, FFrequency));
    return;
  }
  FFrequency = value;
  // Divided in float and then widened, so that the cast back to float in UpdatePhysics gives Step
  // exactly this value. Frequency 60 gives about 0.016667 seconds.
  FPhysicsTimeStep = static_cast<double>(1.0f / value);
}

// ---------------------------------------------------------------------------------------------
// Colliders

TCollider::TCollider(TComponent* owner) : TOstrelComponent(owner) { RegisterOstrelTransformPhysicsProperties(); }

// The rigid body outlives its collider: it leaves the world while the collider is still linked,
// then both pointers and the free notification are cut. Without a collider it cannot be
// initialized again.
TCollider::~TCollider() {
  if (FRigidBody) {
    TRigidBody* body = FRigidBody;
    body->UninitializeBody();
    body->FCollider = nullptr;
    body->RemoveFreeNotification(this);
    FRigidBody = nullptr;
  }
}

// Shape, mass and surface values are given to Bullet when a body is built, so a change means a
// rebuild. Nothing happens for an unused collider or a body outside a world. The setters store
// their value first; settings that make no shape raise from here.
void TCollider::ShapeChanged() {
  if (FRigidBody) FRigidBody->Reinitialize();
}

void TCollider::SetRestitution(float value) {
  // An equal value must not rebuild: that would drop the contacts and send exit events to the
  // bodies touching this one.
  if (FRestitution == value) return;
  FRestitution = value;
  ShapeChanged();
}

void TCollider::SetFriction(float value) {
  if (FFriction == value) return;
  FFriction = value;
  ShapeChanged();
}

void TCollider::SetDensity(float value) {
  if (FDensity == value) return;
  FDensity = value;
  ShapeChanged();
}

TBoxCollider::TBoxCollider(TComponent* owner) : TCollider(owner) {
  // Wraps the getter and setter as an object, so that the vector can be published; writes through
  // it reach SetSize and rebuild the body too.
  FSizePersistent = MakeVector3Persistent(this, &TBoxCollider::Size, &TBoxCollider::SetSize);
}
TBoxCollider::~TBoxCollider() = default;

void TBoxCollider::SetSize(const TVector3& value) {
  if (TVector3::PerfectlyEquals(FSize, value)) return;
  FSize = value;
  ShapeChanged();
}

TSphereCollider::TSphereCollider(TComponent* owner) : TCollider(owner) {}

void TSphereCollider::SetRadius(float value) {
  if (FRadius == value) return;
  FRadius = value;
  ShapeChanged();
}

TCapsuleCollider::TCapsuleCollider(TComponent* owner) : TCollider(owner) {}

void TCapsuleCollider::SetRadius(float value) {
  if (FRadius == value) return;
  FRadius = value;
  ShapeChanged();
}

// The distance between the centres of the two caps, not the whole length: radius 0.5 and height 1
// make a capsule 2 long.
void TCapsuleCollider::SetHeight(float value) {
  if (FHeight == value) return;
  FHeight = value;
  ShapeChanged();
}

TPlaneCollider::TPlaneCollider(TComponent* owner) : TCollider(owner) {
  FNormalPersistent = MakeVector3Persistent(this, &TPlaneCollider::Normal, &TPlaneCollider::SetNormal);
}
TPlaneCollider::~TPlaneCollider() = default;

// Any non-zero length is accepted, as CreateShape normalizes the vector before it reaches Bullet.
void TPlaneCollider::SetNormal(const TVector3& value) {
  if (TVector3::PerfectlyEquals(FNormal, value)) return;
  FNormal = value;
  ShapeChanged();
}

void TPlaneCollider::SetDistance(float value) {
  if (FDistance == value) return;
  FDistance = value;
  ShapeChanged();
}

TMeshCollider::TMeshCollider(TComponent* owner) : TCollider(owner) {}

// All checks come before the first assignment, so a refused mesh leaves the old one in place.
// Empty input passes here, but CheckColliderShape refuses it when a body is to be built.
void TMeshCollider::SetMesh(std::span<const TVector3> vertices, std::span<const int32_t> indices) {
  if (indices.size() % 3 != 0)
    throw EPhysicsError(Format("Mesh collider %s: %d indices do not make whole triangles (3 per triangle)",
                               DescribeComponent(this), static_cast<int64_t>(indices.size())));
  // Bullet reads the vertices through these indices without checking them, so each one has to be
  // inside the vertex array.
  for (int32_t i : indices)
    if (i < 0 || static_cast<size_t>(i) >= vertices.size())
      throw EPhysicsError(Format("Mesh collider %s: vertex index %d is outside the %d vertices",
                                 DescribeComponent(this), i, static_cast<int64_t>(vertices.size())));
  for (const TVector3& v : vertices)
    if (!IsFinite(v))
      throw EPhysicsError(Format("Mesh collider %s: a vertex is not finite (%s)", DescribeComponent(this),
                                 v.ToString()));
  // Both arrays are copied, so the caller's memory need not outlive the call.
  FVertices.assign(vertices.begin(), vertices.end());
  FIndices.assign(indices.begin(), indices.end());
  ShapeChanged();
}

namespace {

// Raises EPhysicsError when the collider's own settings cannot make a shape.
void CheckColliderShape(const TCollider& collider) {
  // Raises with the collider's name in front, so each check below gives only its reason.
  auto bad = [&collider](const char* what) {
    throw EPhysicsError(Format("Collider %s: %s", DescribeComponent(&collider), what));
  };
  if (const auto* box = dynamic_cast<const TBoxCollider*>(&collider)) {
    const TVector3& s = box->Size();
    if (!PositiveFinite(s.Data[0]) || !PositiveFinite(s.Data[1]) || !PositiveFinite(s.Data[2]))
      bad("the box Size must be finite and above 0 on every axis");
  } else if (const auto* sphere = dynamic_cast<const TSphereCollider*>(&collider)) {
    if (!PositiveFinite(sphere->Radius())) bad("the sphere Radius must be finite and above 0");
  } else if (const auto* capsule = dynamic_cast<const TCapsuleCollider*>(&collider)) {
    if (!PositiveFinite(capsule->Radius())) bad("the capsule Radius must be finite and above 0");
    // A height of 0 is allowed and leaves a sphere. The negated comparison also catches NaN.
    if (!(capsule->Height() >= 0) || !std::isfinite(capsule->Height()))
      bad("the capsule Height must be finite and not below 0");
  } else if (const auto* plane = dynamic_cast<const TPlaneCollider*>(&collider)) {
    // A zero normal has no direction and could not be normalized.
    if (!IsFinite(plane->Normal()) || plane->Normal().IsZero() || !std::isfinite(plane->Distance()))
      bad("the plane needs a finite, non-zero Normal and a finite Distance");
  } else if (const auto* mesh = dynamic_cast<const TMeshCollider*>(&collider)) {
    // Indices and vertices were checked by SetMesh, so only the empty mesh is left to refuse.
    if (mesh->Indices().empty()) bad("the mesh has no triangles (SetMesh)");
  } else {
    bad("this kind of collider has no shape");
  }
}

// The Bullet shape of a collider scaled by `scale` (absolute factors), and its volume.
void CreateShape(const TCollider& collider, const btVector3& scale, TRigidBody::TBody& body, double& volume) {
  // Expects a collider that passed CheckColliderShape; for an unknown kind it would leave the
  // shape null. Volumes are measured after scaling, so the mass follows the transform's scale.
  constexpr double pi = std::numbers::pi;
  if (const auto* box = dynamic_cast<const TBoxCollider*>(&collider)) {
    auto shape = std::make_unique<btBoxShape>(ToBullet(box->Size() / 2));
    shape->setLocalScaling(scale);
    // Half extents, hence the factor 8. Size (2,2,2) scaled by (1,2,1) has half extents 1, 2, 1
    // and a volume of 16.
    const btVector3 h = shape->getHalfExtentsWithMargin();
    volume = 8.0 * h.x() * h.y() * h.z();
    body.Shape = std::move(shape);
  } else if (const auto* sphere = dynamic_cast<const TSphereCollider*>(&collider)) {
    auto shape = std::make_unique<btSphereShape>(sphere->Radius());
    shape->setLocalScaling(scale);
    // The radius after scaling: 0.5 scaled by 2 gives 1 and a volume of about 4.19.
    const double r = shape->getRadius();
    volume = 4.0 / 3.0 * pi * r * r * r;
    body.Shape = std::move(shape);
  } else if (const auto* capsule = dynamic_cast<const TCapsuleCollider*>(&collider)) {
    auto shape = std::make_unique<btCapsuleShape>(capsule->Radius(), capsule->Height());
    shape->setLocalScaling(scale);
    const double r = shape->getRadius(), h = 2.0 * shape->getHalfHeight();
    // A cylinder plus the two half spheres at its ends. Radius 0.5 and height 1 give about 0.785 +
    // 0.524 = 1.309.
    volume = pi * r * r * h + 4.0 / 3.0 * pi * r * r * r;
    body.Shape = std::move(shape);
  } else if (const auto* plane = dynamic_cast<const TPlaneCollider*>(&collider)) {
    auto shape = std::make_unique<btStaticPlaneShape>(ToBullet(plane->Normal().Normalize()), plane->Distance());
    shape->setLocalScaling(scale);
    // A plane is unbounded and has no volume; InitializeBody would find no mass for a dynamic body
    // with it.
    volume = 0;
    body.Shape = std::move(shape);
  } else if (const auto* mesh = dynamic_cast<const TMeshCollider*>(&collider)) {
    // The vertex array below keeps pointers into these two vectors, so they must not be resized
    // while the shape is in use.
    body.MeshVertices.clear();
    for (const TVector3& v : mesh->Vertices()) body.MeshVertices.insert(body.MeshVertices.end(), v.Data, v.Data + 3);
    body.MeshIndices.assign(mesh->Indices().begin(), mesh->Indices().end());
    // Takes the triangle count and the byte distance between triangles, then the same for
    // vertices. Six indices make two triangles.
    body.Mesh = std::make_unique<btTriangleIndexVertexArray>(
        static_cast<int>(body.MeshIndices.size() / 3), body.MeshIndices.data(), static_cast<int>(3 * sizeof(int)),
        static_cast<int>(mesh->Vertices().size()), body.MeshVertices.data(), static_cast<int>(3 * sizeof(btScalar)));
    auto shape = std::make_unique<btBvhTriangleMeshShape>(body.Mesh.get(), true);
    shape->setLocalScaling(scale);
    // The triangles are treated as a surface, not as a solid, so there is no volume and no mass to
    // compute.
    volume = 0;
    body.Shape = std::move(shape);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRigidBody

TRigidBody::TRigidBody(TComponent* owner) : TOstrelComponent(owner) {
  RegisterOstrelTransformPhysicsProperties();
  FLinearVelocityPersistent =
      MakeVector3Persistent(this, &TRigidBody::LinearVelocity, &TRigidBody::SetLinearVelocity);
  FAngularVelocityPersistent =
      MakeVector3Persistent(this, &TRigidBody::AngularVelocity, &TRigidBody::SetAngularVelocity);
}

TRigidBody::~TRigidBody() {
  // The body leaves its world while both links still stand; afterwards collider and transform lose
  // their pointers to it, so neither is left with a dangling one.
  UninitializeBody();
  if (FCollider) {
    FCollider->FRigidBody = nullptr;
    RemoveFreeNotification(FCollider);
    FCollider = nullptr;
  }
  if (FParent) {
    FParent->FRigidBody = nullptr;
    FParent->RemoveFreeNotification(this);
    FParent = nullptr;
  }
}

void TRigidBody::Notification(TComponent* component, TOperation operation) {
  TOstrelComponent::Notification(component, operation);
  if (operation != TOperation::opRemove || !component) return;
  // Only a collider that is being destroyed is let go; another opRemove for it leaves the link as
  // it is.
  if (static_cast<const TComponent*>(FCollider) == component &&
      component->ComponentState().Contains(TComponentStateFlag::csDestroying)) {
    UninitializeBody();
    FCollider = nullptr;
  }
}

// Changes nothing, so SetRigidBody can ask before it takes the old body out of the world.
void TRigidBody::CheckCanInitialize() const {
  if (!FCollider) throw EPhysicsError("You must assign TRigidBody.Collider");
  CheckColliderShape(*FCollider);
  if (FDynamic) {
    if (!FCollider->AllowsDynamic())
      throw EPhysicsError(Format("%s cannot be the collider of a dynamic rigid body (set Dynamic to false)",
                                 DescribeComponent(FCollider)));
    // The density matters only here: bodies that are not dynamic get mass 0 whatever it is.
    if (!PositiveFinite(FCollider->Density()))
      throw EPhysicsError(Format("The collider %s of a dynamic rigid body needs a finite Density above 0",
                                 DescribeComponent(FCollider)));
  }
}

// Everything that checks the input runs on a local TBody before the world is touched, so a refused
// body leaves no trace in it. A transform outside a world returns quietly, and a body already
// built is left alone.
void TRigidBody::InitializeBody(TOstrelTransform* transform) {
  if (FBody) return;
  CheckCanInitialize();
  // One body has one pose, which cannot stand for several places of the same transform in the
  // world.
  if (transform->WorldRefCount() > 1) throw EMultipleReferencesInWorld(RigidBodyMultipleReferencesMessage);
  TOstrelAbstractRootTransform* root = transform->World();
  if (!root) return;

  auto body = std::make_unique<TBody>();
  body->Transform = transform;
  btTransform pose;
  btVector3 scale;
  // Synchronize compares this stamp to notice that an animated transform has moved.
  body->AppliedWorldTransformationId = transform->WorldTransformationId();
  if (!PoseFromMatrix(transform->WorldTransform(), pose, scale))
    throw EPhysicsError(Format("Cannot make the rigid body of %s: its world transformation has a zero or not "
                               "finite scale",
                               DescribeComponent(transform)));
  double volume = 0;
  // A mirrored transform has a negative factor; the shape needs the sizes only, so the sign is
  // dropped.
  CreateShape(*FCollider, scale.absolute(), *body, volume);
  btScalar mass = 0;
  btVector3 inertia(0, 0, 0);
  if (FDynamic) {
    mass = static_cast<btScalar>(volume * FCollider->Density());
    // Checked after the conversion to float, so a mass that overflowed or shrank to 0 is refused
    // too. A volume of 8 with density 0.5 gives mass 4.
    if (!PositiveFinite(mass))
      throw EPhysicsError(Format("The dynamic rigid body of %s has no mass (collider density times shape volume)",
                                 DescribeComponent(transform)));
    body->Shape->calculateLocalInertia(mass, inertia);
  }
  // Mass 0 makes the body static for Bullet. There is no motion state; poses are read from the
  // body directly.
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, body->Shape.get(), inertia);
  info.m_startWorldTransform = pose;
  info.m_restitution = FCollider->Restitution();
  info.m_friction = FCollider->Friction();
  info.m_linearDamping = FLinearDamping;
  info.m_angularDamping = FAngularDamping;
  body->Body = std::make_unique<btRigidBody>(info);
  btRigidBody& rb = *body->Body;
  rb.setUserPointer(this);
  // Animated counts only for bodies that are not dynamic. A kinematic body is moved from outside,
  // so it must not fall asleep and miss those moves.
  if (!FDynamic && FAnimated) {
    rb.setCollisionFlags(rb.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    rb.setActivationState(DISABLE_DEACTIVATION);
  }
  // Has to be set before the body is added, because adding gives the world's gravity to bodies
  // without the flag. It also keeps out the gravity that UpdatePhysics sets each frame.
  if (!FGravity) rb.setFlags(rb.getFlags() | BT_DISABLE_WORLD_GRAVITY);
  rb.setLinearFactor(AxisFactors(FLockTranslation));
  rb.setAngularFactor(AxisFactors(FLockRotation));
  body->Collides = transform->GetCollides();
  body->Previous = pose;
  // Gives PhysicsWorldTransform a valid pose before the first Interpolate.
  body->InterpolatedOrigin = pose.getOrigin();
  body->InterpolatedRotation = pose.getRotation();

  TOstrelPhysicsWorld& world = root->EnsurePhysicsWorld();
  body->World = &world;
  // A pair is tested only if each body's group is in the other's mask, so group 0 with mask 0
  // meets nothing, while 1 with -1 (all bits) meets the other colliding bodies.
  world.World.addRigidBody(&rb, body->Collides ? 1 : 0, body->Collides ? -1 : 0);
  if (!FGravity) rb.setGravity(btVector3(0, 0, 0));
  // Must come before Add, which writes index and serial through FBody.
  FBody = std::move(body);
  world.Add(this);
  ApplyExistsAndTrigger();
  // Velocities set while there was no body were only stored; they reach Bullet here.
  if (!FLinearVelocity.IsPerfectlyZero() || !FAngularVelocity.IsPerfectlyZero()) ApplyVelocities();
}

// Takes the body out of the world and frees its Bullet side. The handlers of the others run last,
// when this body is already gone, so they may change the world. This body's own exit handler is
// not called.
void TRigidBody::UninitializeBody() {
  if (!FBody) return;
  TOstrelPhysicsWorld& world = *FBody->World;
  // Every body that was told it touches this one is told it stopped, after this one left.
  struct TOther {
    TRigidBody* Body;
    uint64_t Serial;
  };
  std::vector<TOther> touching;
  // Only the bodies that listened in the last step have contact lists.
  std::erase(world.Listeners, this);
  for (TRigidBody* other : world.Listeners) {
    auto& previous = other->FPreviousCollisions;
    auto it = std::find(previous.begin(), previous.end(), this);
    if (it != previous.end()) {
      previous.erase(it);
      touching.push_back({other, other->FBody->Serial});
    }
    std::erase(other->FCurrentCollisions, this);
  }
  FPreviousCollisions.clear();
  FCurrentCollisions.clear();
  // Needs the index in FBody, and Bullet still holds the pointer until the call after it, so both
  // come before FBody is freed.
  world.Remove(this);
  world.World.removeRigidBody(FBody->Body.get());
  // Kept for the events below, which still name the transform after FBody is gone.
  TOstrelTransform* transform = FBody->Transform;
  FBody.reset();
  for (const TOther& o : touching) {
    // An earlier handler in this loop may have removed or rebuilt this listener, or cleared its
    // event.
    if (!world.Alive(o.Body, o.Serial) || !o.Body->OnCollisionExit) continue;
    TPhysicsCollisionDetails details;
    details.Transforms[0] = o.Body->FParent;
    details.Transforms[1] = transform;
    const TCollisionEvent handler = o.Body->OnCollisionExit;
    handler(details);
  }
}

// Builds the body anew at the transform's present pose with the stored velocities. Its contacts
// are forgotten, and listeners touching it get an exit. If building raises, the body stays out of
// the world.
void TRigidBody::Reinitialize() {
  if (!FBody) return;
  // Read first, because UninitializeBody frees the FBody that holds it.
  TOstrelTransform* transform = FBody->Transform;
  UninitializeBody();
  InitializeBody(transform);
}

void TRigidBody::ApplyExistsAndTrigger() {
  if (!FBody) return;
  btRigidBody& rb = *FBody->Body;
  // The flag is cleared and set again from both properties, so turning off Trigger does not bring
  // back the response of a body that does not exist.
  int flags = rb.getCollisionFlags() & ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
  if (!FExists || FTrigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  rb.setCollisionFlags(flags);
  // Forced, because the plain setter ignores changes once a body is in one of the DISABLE states,
  // and the body could not be switched on again.
  if (!FExists) rb.forceActivationState(DISABLE_SIMULATION);
  else if (!FDynamic && FAnimated) rb.forceActivationState(DISABLE_DEACTIVATION);
  else rb.forceActivationState(ACTIVE_TAG);
}

void TRigidBody::ApplyVelocities() {
  if (!FBody) return;
  btRigidBody& rb = *FBody->Body;
  // Locked axes are zeroed only in what Bullet gets: (1,2,3) with axis 1 locked is passed on as
  // (1,0,3).
  rb.setAngularVelocity(ToBullet(WithoutLockedAxes(FAngularVelocity, FLockRotation)));
  rb.setLinearVelocity(ToBullet(WithoutLockedAxes(FLinearVelocity, FLockTranslation)));
  // Bullet does not move a sleeping body, so a new velocity has to wake it. A body that does not
  // exist stays disabled.
  if (FExists) rb.activate(true);
}

void TRigidBody::SetDynamic(bool value) {
  if (FDynamic == value) return;
  FDynamic = value;
  // Mass, inertia and the kinematic flag are fixed when the body is built, so switching needs a
  // new one.
  Reinitialize();
}

void TRigidBody::SetAnimated(bool value) {
  if (FAnimated == value) return;
  FAnimated = value;
  Reinitialize();
}

void TRigidBody::SetGravity(bool value) {
  if (FGravity == value) return;
  FGravity = value;
  if (!FBody) return;
  btRigidBody& rb = *FBody->Body;
  if (value) {
    rb.setFlags(rb.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    // Clearing the flag alone would leave the body's own gravity at 0, so the world's present
    // value is set as well.
    rb.setGravity(FBody->World->World.getGravity());
  } else {
    rb.setFlags(rb.getFlags() | BT_DISABLE_WORLD_GRAVITY);
    rb.setGravity(btVector3(0, 0, 0));
  }
  // A sleeping body would otherwise go on resting under the changed gravity.
  if (FExists) rb.activate(true);
}

void TRigidBody::SetExists(bool value) {
  if (FExists == value) return;
  FExists = value;
  ApplyExistsAndTrigger();
}

void TRigidBody::SetTrigger(bool value) {
  if (FTrigger == value) return;
  FTrigger = value;
  ApplyExistsAndTrigger();
}

void TRigidBody::SetLockTranslation(T3DCoords value) {
  FLockTranslation = value;
  if (FBody) FBody->Body->setLinearFactor(AxisFactors(value));
}

void TRigidBody::SetLockRotation(T3DCoords value) {
  FLockRotation = value;
  if (FBody) FBody->Body->setAngularFactor(AxisFactors(value));
}

// Shared by both velocity setters; `name` serves the warning only. A refused value leaves the old
// one, and without a body the value waits for InitializeBody.
void TRigidBody::SetVelocity(TVector3& field, const TVector3& value, const char* name) {
  // A velocity that is not finite would make every later pose of the body not finite.
  if (!IsFinite(value)) {
    LogWarning("Physics", Format("TRigidBody.%s must be finite, ignoring %s", name, value.ToString()));
    return;
  }
  field = value;
  ApplyVelocities();
}

void TRigidBody::SetLinearVelocity(const TVector3& value) { SetVelocity(FLinearVelocity, value, "LinearVelocity"); }

void TRigidBody::SetAngularVelocity(const TVector3& value) {
  SetVelocity(FAngularVelocity, value, "AngularVelocity");
}

void TRigidBody::SetLinearDamping(float value) {
  FLinearDamping = value;
  // Bullet takes both dampings in one call, so the unchanged one is passed along.
  if (FBody) FBody->Body->setDamping(FLinearDamping, FAngularDamping);
}

void TRigidBody::SetAngularDamping(float value) {
  FAngularDamping = value;
  if (FBody) FBody->Body->setDamping(FLinearDamping, FAngularDamping);
}

void TRigidBody::SetCollider(TCollider* value) {
  if (FCollider == value) return;
  // A collider serves one rigid body. The check comes before any change, so a refused call leaves
  // this body as it was.
  if (value && value->FRigidBody)
    throw EPhysicsError(Format("The collider %s is already used by the rigid body %s", DescribeComponent(value),
                               DescribeComponent(value->FRigidBody)));
  // Remembered before the old body is freed; it also tells whether the new collider has to be
  // built at once.
  TOstrelTransform* transform = FBody ? FBody->Transform : nullptr;
  UninitializeBody();
  if (FCollider) {
    FCollider->FRigidBody = nullptr;
    RemoveFreeNotification(FCollider);
  }
  FCollider = value;
  if (FCollider) {
    FCollider->FRigidBody = this;
    FreeNotification(FCollider);
    if (transform) InitializeBody(transform);
  }
}

std::vector<TOstrelTransform*> TRigidBody::GetCollidingTransforms() const {
  // These are the contacts of the last step. Only a body that had handlers in that step has such a
  // list, so for others the result is empty.
  std::vector<TOstrelTransform*> result;
  result.reserve(FPreviousCollisions.size());
  for (const TRigidBody* b : FPreviousCollisions) result.push_back(b->FParent);
  return result;
}

// The pose without scale. Dynamic bodies give the interpolated pose of this frame and others
// Bullet's own; without a body it is the identity.
TMatrix4 TRigidBody::PhysicsWorldTransform() const {
  if (!FBody) return TMatrix4::Identity();
  if (FDynamic) return MatrixFromPose(FBody->InterpolatedOrigin, FBody->InterpolatedRotation);
  const btTransform& pose = FBody->Body->getWorldTransform();
  return MatrixFromPose(pose.getOrigin(), pose.getRotation());
}

// Carries poses one way for each kind: from the body to the transform when dynamic, from the
// transform to the body when animated. Other bodies get only the change of the collision filter.
void TRigidBody::Synchronize() {
  if (!FBody) return;
  TOstrelTransform* transform = FBody->Transform;
  TOstrelAbstractRootTransform* root = transform->World();
  if (!root || !root->PhysicsEnabled()) return;
  btRigidBody& rb = *FBody->Body;

  const bool collides = transform->GetCollides();
  if (collides != FBody->Collides) {
    FBody->Collides = collides;
    btBroadphaseProxy* proxy = rb.getBroadphaseHandle();
    proxy->m_collisionFilterGroup = collides ? 1 : 0;
    proxy->m_collisionFilterMask = collides ? -1 : 0;
    // Bullet caches overlapping pairs, so changing the filter alone would leave old pairs in
    // force; the refresh makes them be found anew.
    FBody->World->World.refreshBroadphaseProxy(&rb);
  }

  if (FDynamic) {
    TBody& b = *FBody;
    // The transform's own values are compared as well, so a dynamic transform moved from outside
    // is put back to the body's pose. Applied is tested first, as the other fields hold nothing
    // before the first run.
    const bool unchanged = b.Applied && b.AppliedOrigin == b.InterpolatedOrigin &&
                           b.AppliedRotation == b.InterpolatedRotation &&
                           TVector3::PerfectlyEquals(b.AppliedTranslation, transform->Translation()) &&
                           TVector4::PerfectlyEquals(b.AppliedTransformRotation, transform->Rotation());
    if (!unchanged) {
      const TMatrix4* parentInverse = nullptr;
      // The root has no parent, so for its own body the world pose is used directly.
      if (static_cast<const TOstrelTransform*>(root) != transform)
        parentInverse = &transform->UniqueParent()->WorldInverseTransform();
      TVector3 translation;
      TVector4 rotation;
      if (!parentInverse || TMatrix4::PerfectlyEquals(*parentInverse, TMatrix4::Identity())) {
        // The parent's space is the world's: the pose is the translation and rotation.
        const btQuaternion& q = b.InterpolatedRotation;
        translation = FromBullet(b.InterpolatedOrigin);
        rotation = TQuaternion(q.x(), q.y(), q.z(), q.w()).ToAxisAngle();
      } else {
        TVector3 scale;
        // Brings the world pose into the parent's space: with the parent at (10,0,0) and the body
        // at (12,0,0) the translation becomes (2,0,0). The scale is left unused, so the transform
        // keeps its own.
        MatrixDecompose(*parentInverse * MatrixFromPose(b.InterpolatedOrigin, b.InterpolatedRotation), translation,
                        rotation, scale);
      }
      transform->SetRotation(rotation);
      transform->SetTranslation(translation);
      b.Applied = true;
      b.AppliedOrigin = b.InterpolatedOrigin;
      b.AppliedRotation = b.InterpolatedRotation;
      // Read back from the transform, so the next comparison is with what its getters really
      // return.
      b.AppliedTranslation = transform->Translation();
      b.AppliedTransformRotation = transform->Rotation();
    }
    // The simulated velocities replace the stored ones, so the properties show the present motion
    // and a rebuild carries on with it.
    FLinearVelocity = FromBullet(rb.getLinearVelocity());
    FAngularVelocity = FromBullet(rb.getAngularVelocity());
  } else if (FAnimated) {
    const TMatrix4& world = transform->WorldTransform();
    if (transform->WorldTransformationId() == FBody->AppliedWorldTransformationId) return;
    FBody->AppliedWorldTransformationId = transform->WorldTransformationId();
    btTransform pose;
    btVector3 scale;
    // A matrix without a valid pose leaves the body where it was. The scale is ignored here; the
    // shape keeps the size it was built with.
    if (PoseFromMatrix(world, pose, scale)) rb.setWorldTransform(pose);
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelTransform: its rigid body

void TOstrelTransform::SetRigidBody(TRigidBody* value) {
  // Swaps the body so that a failure leaves the old one in place: simple refusals come before any
  // change, and later ones are undone in the catch block.
  if (FRigidBody == value) return;
  if (value) {
    if (value->FParent)
      throw EPhysicsError(Format("The rigid body %s already belongs to %s", DescribeComponent(value),
                                 DescribeComponent(value->FParent)));
    if (FWorld) {
      if (FWorldRefCount > 1) throw EMultipleReferencesInWorld(RigidBodyMultipleReferencesMessage);
      // Finds bad collider settings while the old body is still in the world.
      value->CheckCanInitialize();
    }
  }
  TRigidBody* old = FRigidBody;
  if (old) {
    // The old body leaves while it still has its parent, then the links are cut.
    old->UninitializeBody();
    old->FParent = nullptr;
    RemoveFreeNotification(old);
  }
  FRigidBody = value;
  if (!value) return;
  value->FParent = this;
  FreeNotification(value);
  // Outside a world only the links are made.
  if (!FWorld) return;
  try {
    // Can still raise after the checks above, for instance for a transform with a zero scale.
    value->InitializeBody(this);
  } catch (...) {
    value->FParent = nullptr;
    RemoveFreeNotification(value);
    FRigidBody = old;
    if (old) {
      old->FParent = this;
      FreeNotification(old);
      try {
        old->InitializeBody(this);
      } catch (const Exception&) {
        // It was in the world a moment ago: what would stop it is not new.
      }
    }
    // The inner catch block has ended, so this passes on the exception of the new body.
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// The world root's physics

TOstrelPhysicsWorld& TOstrelAbstractRootTransform::EnsurePhysicsWorld() {
  // Made when the first body needs it, so a root without rigid bodies has no Bullet world.
  if (!FPhysicsWorld) FPhysicsWorld = new TOstrelPhysicsWorld();
  return *FPhysicsWorld;
}

void TOstrelAbstractRootTransform::FreePhysicsWorld() {
  // Each UninitializeBody takes its body out of Bodies, which ends the loop below. The bodies
  // point to this world, so all must be gone before it is deleted; they stay linked to their
  // transforms.
  if (!FPhysicsWorld) return;
  while (!FPhysicsWorld->Bodies.empty()) FPhysicsWorld->Bodies.back()->UninitializeBody();
  delete FPhysicsWorld;
  FPhysicsWorld = nullptr;
}

void TOstrelAbstractRootTransform::Update(float secondsPassed, TRemoveRequest& removeMe) {
  if (!GetExists()) return;
  const uint64_t frame = TFramesPerSecond::FrameId();
  // A root can be updated from several places in a frame; only the first call counts, otherwise
  // time would run faster.
  if (frame == FLastUpdateFrameId) return;
  FLastUpdateFrameId = frame;
  // Steps before the tree is updated, so that this frame's poses are ready by then.
  if (FPhysicsEnabled && FPhysicsWorld) UpdatePhysics(secondsPassed);
  TOstrelTransform::Update(secondsPassed, removeMe);
}

void TOstrelAbstractRootTransform::UpdatePhysics(float secondsPassed) {
  // Stops the timer when the function is left by any path, including the early return and an
  // exception from a handler.
  struct TMetric {
    TMetric() { FrameProfiler().Start(fmUpdatePhysics); }
    ~TMetric() { FrameProfiler().Stop(fmUpdatePhysics); }
  } metric;
  TOstrelPhysicsWorld& world = *FPhysicsWorld;
  // Set anew each frame, so changes of direction or strength take effect: up (0,1,0) with strength
  // 9.81 gives (0,-9.81,0).
  world.World.setGravity(ToBullet(-GravityUp() * FPhysicsProperties->GravityStrength()));

  // The first update shows the starting poses and takes no step; its seconds are not counted.
  if (!FPhysicsStarted) {
    world.StoreTransformations();
    world.Interpolate(0);
    FPhysicsStarted = true;
    return;
  }

  // Time that is not a finite positive amount would poison the accumulator for good.
  if (secondsPassed > 0 && std::isfinite(secondsPassed)) FTimeAccumulator += secondsPassed;
  const double step = FPhysicsProperties->PhysicsTimeStep();
  const uint32_t maxTicks = FPhysicsProperties->MaxPhysicsTicksPerUpdate();
  uint32_t ticks = 0;
  // Takes whole steps and leaves the rest for later frames. With a step of 0.02 and 0.05 gathered,
  // two steps run and 0.01 remains.
  while (step <= FTimeAccumulator) {
    FTimeAccumulator -= step;
    // Has to come right before the step, or the interpolation would start from an older pose.
    world.StoreTransformations();
    world.Step(static_cast<float>(step));
    ++ticks;
    // Without a limit, one slow frame would ask for many steps and make the next frame slower
    // still. A limit of 0 means none.
    if (FTimeAccumulator >= step && maxTicks != 0 && ticks >= maxTicks) {
      const double before = FTimeAccumulator;
      // Drops whole steps but keeps the fraction. With a step of 0.02, a limit of 5 and 0.25
      // gathered, five steps leave 0.15; seven more are dropped and 0.01 remains.
      FTimeAccumulator -= std::floor(FTimeAccumulator / step) * step;
      LogLine("Max physics ticks in TOstrelAbstractRootTransform.Update() exceeded (" + std::to_string(ticks) +
              "). TimeAccumulator reduced from " + FloatToStrWithDot(before) + " to " +
              FloatToStrWithDot(FTimeAccumulator));
      break;
    }
  }
  // The rest as a share of one step: 0.01 of 0.02 gives 0.5, halfway between the last two poses.
  // What is shown so trails the simulation by up to one step.
  world.Interpolate(static_cast<float>(FTimeAccumulator / step));
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelTransformPhysicsProperties() {
  // The constructors above call this too, so it may run many times, yet each property must be
  // registered once.
  static std::once_flag once;
  std::call_once(once, [] {
    using K = TPropertyKind;
    const auto add = &internal_transform::PublishWithDefault;
    const auto object = &internal_transform::PublishObject;
    // The names of the set elements are the axis indices that Contains takes in AxisFactors.
    const std::vector<std::string> axes = {"0", "1", "2"};
    {
      using C = TPhysicsProperties;
      const TClassInfo& c = C::StaticClass();
      add(c, PublishedProperty("AngularVelocityRK4Integration", K::pkBoolean, &C::AngularVelocityRK4Integration,
                               &C::SetAngularVelocityRK4Integration),
          false);
      add(c, PublishedProperty("LinearVelocityRK4Integration", K::pkBoolean, &C::LinearVelocityRK4Integration,
                               &C::SetLinearVelocityRK4Integration),
          false);
      add(c, PublishedProperty("Frequency", K::pkFloat, &C::Frequency, &C::SetFrequency), 60.0);
      // The default is the float widened to double, as the literal 9.81 in double is a slightly
      // different number and would not equal the property's value.
      add(c, PublishedProperty("GravityStrength", K::pkFloat, &C::GravityStrength, &C::SetGravityStrength),
          double(9.81f));
      TPropertyInfo ticks = PublishedProperty("MaxPhysicsTicksPerUpdate", K::pkInteger,
                                              &C::MaxPhysicsTicksPerUpdate, &C::SetMaxPhysicsTicksPerUpdate);
      // The allowed range is that of an unsigned 32-bit number; 0 switches the limit in
      // UpdatePhysics off.
      ticks.MinValue = 0;
      ticks.MaxValue = UINT32_MAX;
      add(c, std::move(ticks), int64_t(5));
    }
    {
      using C = TOstrelAbstractRootTransform;
      const TClassInfo& c = C::StaticClass();
      // Published without a setter: the object belongs to the root, and only its own properties
      // are written.
      object(c, PublishedProperty("PhysicsProperties", K::pkObject, &C::PhysicsProperties),
             TPhysicsProperties::StaticClass());
      add(c, PublishedProperty("TimeScale", K::pkFloat, &C::TimeScale, &C::SetTimeScale), 1.0);
      add(c, PublishedProperty("Paused", K::pkBoolean, &C::Paused, &C::SetPaused), false);
    }
    {
      using C = TCollider;
      const TClassInfo& c = C::StaticClass();
      add(c, PublishedProperty("Restitution", K::pkFloat, &C::Restitution, &C::SetRestitution), 0.0);
      add(c, PublishedProperty("Friction", K::pkFloat, &C::Friction, &C::SetFriction), 0.5);
      add(c, PublishedProperty("Density", K::pkFloat, &C::Density, &C::SetDensity), 1.0);
    }
    object(TBoxCollider::StaticClass(),
           PublishedProperty("SizePersistent", K::pkObject, &TBoxCollider::SizePersistent),
           TOstrelVector3Persistent::StaticClass());
    add(TSphereCollider::StaticClass(),
        PublishedProperty("Radius", K::pkFloat, &TSphereCollider::Radius, &TSphereCollider::SetRadius), 0.5);
    add(TCapsuleCollider::StaticClass(),
        PublishedProperty("Radius", K::pkFloat, &TCapsuleCollider::Radius, &TCapsuleCollider::SetRadius), 0.5);
    add(TCapsuleCollider::StaticClass(),
        PublishedProperty("Height", K::pkFloat, &TCapsuleCollider::Height, &TCapsuleCollider::SetHeight), 1.0);
    object(TPlaneCollider::StaticClass(),
           PublishedProperty("NormalPersistent", K::pkObject, &TPlaneCollider::NormalPersistent),
           TOstrelVector3Persistent::StaticClass());
    add(TPlaneCollider::StaticClass(),
        PublishedProperty("Distance", K::pkFloat, &TPlaneCollider::Distance, &TPlaneCollider::SetDistance), 0.0);
    {
      using C = TRigidBody;
      const TClassInfo& c = C::StaticClass();
      add(c, PublishedProperty("Dynamic", K::pkBoolean, &C::Dynamic, &C::SetDynamic), true);
      add(c, PublishedProperty("Animated", K::pkBoolean, &C::Animated, &C::SetAnimated), false);
      add(c, PublishedProperty("Gravity", K::pkBoolean, &C::Gravity, &C::SetGravity), true);
      add(c, PublishedProperty("Exists", K::pkBoolean, &C::Exists, &C::SetExists), true);
      add(c, PublishedProperty("Trigger", K::pkBoolean, &C::Trigger, &C::SetTrigger), false);
      TPropertyInfo lockTranslation =
          PublishedProperty("LockTranslation", K::pkSet, &C::LockTranslation, &C::SetLockTranslation);
      lockTranslation.EnumNames = axes;
      // The default of a set is given as a number, and 0 is the empty set: no axis locked.
      add(c, std::move(lockTranslation), int64_t(0));
      TPropertyInfo lockRotation = PublishedProperty("LockRotation", K::pkSet, &C::LockRotation, &C::SetLockRotation);
      lockRotation.EnumNames = axes;
      add(c, std::move(lockRotation), int64_t(0));
      object(c, PublishedProperty("LinearVelocityPersistent", K::pkObject, &C::LinearVelocityPersistent),
             TOstrelVector3Persistent::StaticClass());
      object(c, PublishedProperty("AngularVelocityPersistent", K::pkObject, &C::AngularVelocityPersistent),
             TOstrelVector3Persistent::StaticClass());
      add(c, PublishedProperty("LinearDamping", K::pkFloat, &C::LinearDamping, &C::SetLinearDamping), 0.0);
      add(c, PublishedProperty("AngularDamping", K::pkFloat, &C::AngularDamping, &C::SetAngularDamping), 0.0);
      // The default 0 means no limit in AfterTick.
      add(c, PublishedProperty("MaxLinearVelocity", K::pkFloat, &C::MaxLinearVelocity, &C::SetMaxLinearVelocity),
          0.0);
      add(c, PublishedProperty("MaxAngularVelocity", K::pkFloat, &C::MaxAngularVelocity, &C::SetMaxAngularVelocity),
          0.0);
    }
  });
}

void InitializeOstrelTransformPhysics() { RegisterOstrelTransformPhysicsProperties(); }

// The once flag cannot be reset, so the registrations stay for the whole run and there is nothing
// to undo.
void FinalizeOstrelTransformPhysics() {}

}  // namespace ostrel
