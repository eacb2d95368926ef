// Rigid-body physics of the transform tree, on Bullet. A transform takes part in the physics
// of its world through its RigidBody (a TRigidBody with a TCollider); the world root
// (TOstrelAbstractRootTransform) keeps the physics world, steps it at a fixed frequency
// (TPhysicsProperties) and interpolates every dynamic body between the last two steps, and
// each transform's update brings its dynamic body's pose into its Translation and Rotation, or
// its own pose into its animated body.
//
// Bodies: dynamic (mass = collider density x shape volume, moved by the simulation), animated
// (kinematic: moved by their transform, pushing dynamic bodies), or static. Poses have no
// scale: the transform's world scale at the time the body is made scales the collider's
// shape. Velocities are in metres and radians per second.
//
// Components: the rigid body and the collider are components owned through the component
// tree, held by raw pointers with free notification (a freed collider takes the body out of
// the physics world; a freed rigid body leaves its transform). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/OstrelClassUtils.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"

namespace ostrel {

class TOstrelTransform;
class TOstrelAbstractRootTransform;
class TRigidBody;

// A rigid body cannot be made as it is set up (no collider, a collider its kind of body cannot
// use, no mass), or a collider was given bad data.
OSTREL_DECLARE_EXCEPTION(EPhysicsError, Exception);

// The text of EMultipleReferencesInWorld for a rigid body whose transform is in its world more
// than once.
inline constexpr const char* RigidBodyMultipleReferencesMessage =
    "Do not use RigidBody physics with objects (TOstrelScene or TOstrelTransform) inserted multiple times into "
    "the Viewport.Items";

// A set of the axes 0 (X), 1 (Y) and 2 (Z).
using T3DCoords = TEnumSet<int>;

// ---------------------------------------------------------------------------------------------
// The physics settings of a world

// The physics settings of one world root (its sub-component "PhysicsProperties").
class TPhysicsProperties : public TOstrelComponent {
  OSTREL_CLASS(TPhysicsProperties, TOstrelComponent)
public:
  explicit TPhysicsProperties(TComponent* owner);

  // Stored; Bullet has no Runge-Kutta integration, so they change nothing.
  bool AngularVelocityRK4Integration() const { return FAngularVelocityRK4Integration; }
  void SetAngularVelocityRK4Integration(bool value) { FAngularVelocityRK4Integration = value; }
  bool LinearVelocityRK4Integration() const { return FLinearVelocityRK4Integration; }
  void SetLinearVelocityRK4Integration(bool value) { FLinearVelocityRK4Integration = value; }
  // Physics steps per second (60). A value not above 0, or not finite, is refused with a
  // warning (category "Physics") and the old value stays.
  float Frequency() const { return FFrequency; }
  void SetFrequency(float value);
  // Metres per second squared along minus the world's gravity up (9.81).
  float GravityStrength() const { return FGravityStrength; }
  void SetGravityStrength(float value) { FGravityStrength = value; }
  // The most physics steps one update of the root makes (5); 0: no limit.
  uint32_t MaxPhysicsTicksPerUpdate() const { return FMaxPhysicsTicksPerUpdate; }
  void SetMaxPhysicsTicksPerUpdate(uint32_t value) { FMaxPhysicsTicksPerUpdate = value; }
  // Seconds of one step: 1 / Frequency computed in Single precision, widened.
  double PhysicsTimeStep() const { return FPhysicsTimeStep; }
  // The root these settings belong to (null for settings made alone).
  TOstrelAbstractRootTransform* RootTransform() const { return FRootTransform; }

private:
  friend class TOstrelAbstractRootTransform;
  bool FAngularVelocityRK4Integration = false, FLinearVelocityRK4Integration = false;
  float FFrequency = 60, FGravityStrength = 9.81f;
  uint32_t FMaxPhysicsTicksPerUpdate = 5;
  double FPhysicsTimeStep = static_cast<double>(1.0f / 60.0f);
  TOstrelAbstractRootTransform* FRootTransform = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Colliders

// The shape of a rigid body with its surface settings. Changing a setting while the body is
// in a physics world makes the body again (contacts end and start anew).
class TCollider : public TOstrelComponent {
  OSTREL_CLASS(TCollider, TOstrelComponent)
public:
  ~TCollider() override;

  // Bounciness, 0 (none) to 1.
  float Restitution() const { return FRestitution; }
  void SetRestitution(float value);
  float Friction() const { return FFriction; }
  void SetFriction(float value);
  // Kilograms per cubic metre; with the shape's volume the mass of a dynamic body.
  float Density() const { return FDensity; }
  void SetDensity(float value);
  // The rigid body using this collider, or null.
  TRigidBody* RigidBody() const { return FRigidBody; }
  // Whether a dynamic body may use this shape (planes and meshes are for bodies that do not
  // move by themselves).
  virtual bool AllowsDynamic() const { return true; }

protected:
  explicit TCollider(TComponent* owner);
  // A setting of the shape changed.
  void ShapeChanged();

private:
  friend class TRigidBody;
  float FRestitution = 0, FFriction = 0.5f, FDensity = 1;
  TRigidBody* FRigidBody = nullptr;
};

// A box centred on the transform's origin.
class TBoxCollider : public TCollider {
  OSTREL_CLASS(TBoxCollider, TCollider)
public:
  explicit TBoxCollider(TComponent* owner);
  ~TBoxCollider() override;
  // The edge lengths (1, 1, 1).
  const TVector3& Size() const { return FSize; }
  void SetSize(const TVector3& value);
  TOstrelVector3Persistent* SizePersistent() const { return FSizePersistent.get(); }

private:
  TVector3 FSize{1, 1, 1};
  std::unique_ptr<TOstrelVector3Persistent> FSizePersistent;
};

// A sphere around the transform's origin (a non-uniform scale uses its X factor).
class TSphereCollider : public TCollider {
  OSTREL_CLASS(TSphereCollider, TCollider)
public:
  explicit TSphereCollider(TComponent* owner);
  // 0.5.
  float Radius() const { return FRadius; }
  void SetRadius(float value);

private:
  float FRadius = 0.5f;
};

// A capsule along the transform's Y axis: a cylinder of Height between two half spheres.
class TCapsuleCollider : public TCollider {
  OSTREL_CLASS(TCapsuleCollider, TCollider)
public:
  explicit TCapsuleCollider(TComponent* owner);
  // 0.5.
  float Radius() const { return FRadius; }
  void SetRadius(float value);
  // The distance between the centres of the two half spheres (1).
  float Height() const { return FHeight; }
  void SetHeight(float value);

private:
  float FRadius = 0.5f, FHeight = 1;
};

// An infinite plane: the points p with Normal . p = Distance (in the transform's space).
// Not for dynamic bodies.
class TPlaneCollider : public TCollider {
  OSTREL_CLASS(TPlaneCollider, TCollider)
public:
  explicit TPlaneCollider(TComponent* owner);
  ~TPlaneCollider() override;
  bool AllowsDynamic() const override { return false; }
  // (0, 1, 0).
  const TVector3& Normal() const { return FNormal; }
  void SetNormal(const TVector3& value);
  float Distance() const { return FDistance; }
  void SetDistance(float value);
  TOstrelVector3Persistent* NormalPersistent() const { return FNormalPersistent.get(); }

private:
  TVector3 FNormal{0, 1, 0};
  float FDistance = 0;
  std::unique_ptr<TOstrelVector3Persistent> FNormalPersistent;
};

// A triangle mesh in the transform's space. Not for dynamic bodies.
class TMeshCollider : public TCollider {
  OSTREL_CLASS(TMeshCollider, TCollider)
public:
  explicit TMeshCollider(TComponent* owner);
  bool AllowsDynamic() const override { return false; }
  // Copies the mesh: `indices` holds three vertex indices per triangle. Raises EPhysicsError
  // for a count of indices that is not a multiple of 3, an index outside `vertices`, or a
  // vertex that is not finite.
  void SetMesh(std::span<const TVector3> vertices, std::span<const int32_t> indices);
  const std::vector<TVector3>& Vertices() const { return FVertices; }
  const std::vector<int32_t>& Indices() const { return FIndices; }

private:
  std::vector<TVector3> FVertices;
  std::vector<int32_t> FIndices;
};

// ---------------------------------------------------------------------------------------------
// Rigid bodies

// Two transforms that touch: the one whose rigid body reports it first.
struct TPhysicsCollisionDetails {
  TOstrelTransform* Transforms[2] = {nullptr, nullptr};
  TOstrelTransform* OtherTransform() const { return Transforms[1]; }
};
using TCollisionEvent = TMethod<void(const TPhysicsCollisionDetails& Details)>;

// The physics of one transform (its RigidBody). While the transform is in a world the body
// is in that world's physics world.
class TRigidBody : public TOstrelComponent {
  OSTREL_CLASS(TRigidBody, TOstrelComponent)
public:
  // The body in the physics engine (internal).
  struct TBody;

  explicit TRigidBody(TComponent* owner);
  // Leaves the physics world (ending its contacts) and its transform.
  ~TRigidBody() override;

  // Moved by the simulation (true). Changing it makes the body again.
  bool Dynamic() const { return FDynamic; }
  void SetDynamic(bool value);
  // For a body that is not dynamic: moved by its transform, pushing dynamic bodies (false).
  // Changing it makes the body again.
  bool Animated() const { return FAnimated; }
  void SetAnimated(bool value);
  // Falls under the world's gravity (true).
  bool Gravity() const { return FGravity; }
  void SetGravity(bool value);
  // False: the body is not simulated and nothing touches it (true).
  bool Exists() const { return FExists; }
  void SetExists(bool value);
  // True: other bodies pass through it, while its contacts are still reported (false).
  bool Trigger() const { return FTrigger; }
  void SetTrigger(bool value);
  // Axes along which the simulation does not move, and about which it does not turn, the body.
  T3DCoords LockTranslation() const { return FLockTranslation; }
  void SetLockTranslation(T3DCoords value);
  T3DCoords LockRotation() const { return FLockRotation; }
  void SetLockRotation(T3DCoords value);
  // Metres per second and radians per second about the axis; read back from the simulation
  // every frame for a dynamic body. A value that is not finite is refused with a warning
  // (category "Physics") and the old value stays.
  const TVector3& LinearVelocity() const { return FLinearVelocity; }
  void SetLinearVelocity(const TVector3& value);
  const TVector3& AngularVelocity() const { return FAngularVelocity; }
  void SetAngularVelocity(const TVector3& value);
  // Fractions of the velocity lost per second (0).
  float LinearDamping() const { return FLinearDamping; }
  void SetLinearDamping(float value);
  float AngularDamping() const { return FAngularDamping; }
  void SetAngularDamping(float value);
  // Limits of the speed (metres per second) and of the turning speed (radians per second)
  // applied after every step; 0: no limit (the default).
  float MaxLinearVelocity() const { return FMaxLinearVelocity; }
  void SetMaxLinearVelocity(float value) { FMaxLinearVelocity = value; }
  float MaxAngularVelocity() const { return FMaxAngularVelocity; }
  void SetMaxAngularVelocity(float value) { FMaxAngularVelocity = value; }

  // The shape; a body needs one to enter a physics world. Raises EPhysicsError when the
  // collider belongs to another rigid body.
  TCollider* Collider() const { return FCollider; }
  void SetCollider(TCollider* value);

  // Called after a step with this body's transform and the other one: when they start to
  // touch, for every further step while they touch, and when they stop (or the other body
  // leaves the physics world). Contacts are looked for only for bodies with one of the three
  // assigned.
  TCollisionEvent OnCollisionEnter, OnCollisionStay, OnCollisionExit;
  // The transforms this body touched in the last step (only while one of the events is
  // assigned).
  std::vector<TOstrelTransform*> GetCollidingTransforms() const;

  // The transform whose RigidBody this is, or null.
  TOstrelTransform* Parent() const { return FParent; }
  // The body is in a physics world.
  bool Initialized() const { return FBody != nullptr; }
  // The body's pose in the physics world (translation and rotation, no scale): the last
  // step's, or for a dynamic body the one interpolated for this frame; the identity when not
  // Initialized.
  TMatrix4 PhysicsWorldTransform() const;

  TOstrelVector3Persistent* LinearVelocityPersistent() const { return FLinearVelocityPersistent.get(); }
  TOstrelVector3Persistent* AngularVelocityPersistent() const { return FAngularVelocityPersistent.get(); }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TOstrelTransform;
  friend class TOstrelAbstractRootTransform;
  friend class TOstrelPhysicsWorld;
  friend class TCollider;

  // Raises what initialising for `transform` would raise for the body's own settings.
  void CheckCanInitialize() const;
  // Puts the body into the physics world of `transform`'s world.
  void InitializeBody(TOstrelTransform* transform);
  // Takes the body out of its physics world (ending its contacts).
  void UninitializeBody();
  // Makes the body again when it is in a physics world.
  void Reinitialize();
  // The per-frame synchronisation with the transform.
  void Synchronize();
  void ApplyExistsAndTrigger();
  void ApplyVelocities();
  void SetVelocity(TVector3& field, const TVector3& value, const char* name);
  // Removes `other` from both contact lists, calling this body's exit event when it was
  // touching.
  void ForgetContact(TRigidBody* other, bool callExit);
  bool HasCollisionEvents() const { return OnCollisionEnter || OnCollisionStay || OnCollisionExit; }

  bool FDynamic = true, FAnimated = false, FGravity = true, FExists = true, FTrigger = false;
  T3DCoords FLockTranslation, FLockRotation;
  TVector3 FLinearVelocity{0, 0, 0}, FAngularVelocity{0, 0, 0};
  float FLinearDamping = 0, FAngularDamping = 0;
  float FMaxLinearVelocity = 0, FMaxAngularVelocity = 0;
  TCollider* FCollider = nullptr;
  TOstrelTransform* FParent = nullptr;
  std::unique_ptr<TBody> FBody;
  // The bodies touched in the previous and in the current step.
  std::vector<TRigidBody*> FPreviousCollisions, FCurrentCollisions;
  std::unique_ptr<TOstrelVector3Persistent> FLinearVelocityPersistent, FAngularVelocityPersistent;
};

// Registers the published properties of the physics classes, and the root's. Safe to call
// again.
void RegisterOstrelTransformPhysicsProperties();
void InitializeOstrelTransformPhysics();
void FinalizeOstrelTransformPhysics();

}  // namespace ostrel
