// The world's tree of objects. Every object of a world is a TOstrelTransform: a component
// with an ordered list of child transforms and a list of behaviors, four gating flags
// (Exists, Collides, Pickable, Visible), a transformation of its children (centre, rotation,
// scale, scale orientation, translation) and the world it belongs to. The root of a tree is a
// TOstrelAbstractRootTransform, its own world.
//
// Ownership: children and behaviors belong to whatever component owns them (their Owner);
// the lists hold raw pointers and forget an item when it is freed (free notification). A
// transform may be listed several times (WorldRefCount counts how often it is inside its
// world); the world-space queries need it exactly once.
//
// World matrices are computed on demand and stamped: a change of a transformation marks only
// that transform, and every descendant finds out through its parent's stamp when it is next
// asked, so no walk over the descendants happens when something moves.
//
// Collision questions (height, moves, segments, spheres, circles, points, boxes, rays) come
// in a local form (a virtual operation in the transform's own space that asks the children)
// and a world-space form (in the parent's space: converts the arguments and calls the local
// form). Leaves that hold geometry (scenes) override the local forms.
//
// Also here: the parameters of a rendering pass (TRenderParams) and of resource preparation
// (TPrepareParams), the camera state of a pass (TRenderingCamera), the abstract shadow-volume
// renderer handed down the tree, the behavior base (TOstrelBehavior) and the ray-collision
// results. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelBoxes.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelTransformation.h"
#include "base/OstrelTriangles.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"
#include "window/OstrelKeysMouse.h"

namespace ostrel {

class TOstrelTransform;
class TOstrelAbstractRootTransform;
class TOstrelBehavior;
class TOstrelCamera;
class TLightInstancesList;
class TRigidBody;
class TPhysicsProperties;
class TOstrelPhysicsWorld;

// ---------------------------------------------------------------------------------------------
// Errors

// The world matrices (and the world-space queries) need the unique parent of a transform,
// and it has none: base of the two errors below, and itself for a transform that lost its
// link to the parent, or for the world's root.
OSTREL_DECLARE_EXCEPTION(ETransformParentUndefined, Exception);
// The transform is inside its world more than once.
OSTREL_DECLARE_EXCEPTION(EMultipleReferencesInWorld, ETransformParentUndefined);
// The transform is in no world.
OSTREL_DECLARE_EXCEPTION(ENotAddedToWorld, ETransformParentUndefined);
// A transform in one world (or with a descendant in one) was added into another world.
OSTREL_DECLARE_EXCEPTION(ECannotAddToAnotherWorld, Exception);
// A transform was added as a child of itself or of one of its descendants.
OSTREL_DECLARE_EXCEPTION(ETransformCycle, Exception);

// ---------------------------------------------------------------------------------------------
// Small types

// How an object in an update loop asks its owner to drop it: the owner removes it (and, for
// rrRemoveAndFree, frees it) and visits the same index again.
enum class TRemoveRequest { rrNone, rrRemove, rrRemoveAndFree };

// Which default direction and up the rotation operations of a transform assume (by value:
// 0 direction -Z up +Y, 1 direction +Z up +Y, 2 direction -Y up +Z, 3 direction +X up +Z).
enum class TTransformOrientation {
  otUpYDirectionMinusZ, otUpYDirectionZ, otUpZDirectionMinusY, otUpZDirectionX
};
// The default direction and up of each orientation.
TVector3 OrientationDefaultDirection(TTransformOrientation orientation);
TVector3 OrientationDefaultUp(TTransformOrientation orientation);

// What changed, for NotifyVisibleChange: bit 0 geometry, bit 1 anything else visible.
enum class TVisibleChange { vcVisibleGeometry, vcVisibleNonGeometry };
using TVisibleChanges = TEnumSet<TVisibleChange>;

// Which values of a Boolean are in a set (false, true or both).
using TBooleanSet = TEnumSet<bool>;

// Asked by the leaves' triangle tests for every triangle they hit: true skips it. `Tree` is
// the structure holding the triangle (an octree). A null method ignores nothing.
using TTriangleIgnoreFunc = TMethod<bool(const TObject* Tree, const TTriangle* Triangle)>;

// The world's cursor-change event: `Sender` is the transform whose Cursor or children changed.
using TTransformCursorChangeEvent = TMethod<void(TOstrelTransform* Sender)>;

// ---------------------------------------------------------------------------------------------
// Rendering interfaces (implemented by the viewport and the renderer)

// The kind of rendering pass.
enum class TRenderTarget {
  rtScreen, rtCubeMapEnvironment, rtRenderedTexture, rtShadowMap, rtVarianceShadowMap
};

// The camera state of one rendering pass, filled by the viewport: the kind of pass, the eye
// position, the view matrix and its rotation part with their inverses (computed on first use),
// and the frustum.
class TRenderingCamera : public TObject {
  OSTREL_CLASS(TRenderingCamera, TObject)
public:
  TRenderTarget Target = TRenderTarget::rtScreen;
  TVector3 Position{0, 0, 0};
  TMatrix4 Matrix = TMatrix4::Identity();
  TMatrix4 RotationMatrix = TMatrix4::Identity();
  TFrustum Frustum;
  // Set while the background renders with this camera.
  bool InsideBackground = false;
  // The scenes draw with RotationMatrix instead of Matrix (the background's scene).
  bool RotationOnly = false;

  TRenderingCamera();
  // Position, Matrix and RotationMatrix of the camera's current view and its Frustum; the
  // inverses are computed again when next asked.
  void FromCamera(const TOstrelCamera& camera);
  // The same from explicit values; Frustum from projectionMatrix x matrix.
  void FromMatrix(const TVector3& position, const TMatrix4& matrix, const TMatrix4& rotationMatrix,
                  const TMatrix4& projectionMatrix);
  // Copies every field (the inverses with whether they are computed).
  void Assign(const TRenderingCamera& other);
  // The inverse of Matrix, and of RotationMatrix, computed on first use. When one cannot be
  // inverted the identity is used and a block is logged (category "Camera"); either way it
  // is not computed again until the matrices are set anew.
  const TMatrix4& InverseMatrix() const;
  const TMatrix4& RotationInverseMatrix() const;
  // Column `index` (0 to 2) of RotationMatrix and of RotationInverseMatrix, as a vector.
  TVector3 RotationMatrixColumn(int index) const;
  TVector3 RotationInverseMatrixColumn(int index) const;

private:
  mutable TMatrix4 FInverseMatrix, FRotationInverseMatrix;
  mutable bool FInverseMatrixDone = false, FRotationInverseMatrixDone = false;
};

// Renders the world with the camera (valid during the call).
using TRenderEverythingEvent = TMethod<void(TRenderingCamera& Camera)>;

// Counters of one frame, zeroed by the viewport.
struct TRenderStatistics {
  uint32_t ShapesRendered = 0;
  uint32_t ShapesVisible = 0;
  uint32_t BoxesOcclusionQueriedCount = 0;
  uint32_t ScenesRendered = 0;
  uint32_t ScenesVisible = 0;
};

// The parameters of one rendering pass, created and filled by the viewport. While Render
// walks the tree, Transform and InverseTransform point at the matrices from the current
// subtree's space to world space and back (TransformIdentity: both are the identity), and
// Frustum (when set) at the view frustum in the current subtree's space. The pointed-to
// values belong to whoever set the pointers.
class TRenderParams : public TObject {
  OSTREL_CLASS(TRenderParams, TObject)
public:
  // Transform and InverseTransform point at a process-wide identity matrix;
  // TransformIdentity is true.
  TRenderParams();

  TRenderingCamera* RenderingCamera = nullptr;
  // Which pass: the transparent shapes (true) or the opaque ones.
  bool Transparent = false;
  // Which values of a scene's receive-shadow-volumes flag this pass renders.
  TBooleanSet ShadowVolumesReceivers{false, true};
  bool InShadow = false;
  // Nesting level of the stencil-tested shadow-volume pass.
  uint32_t StencilTest = 0;
  const TFrustum* Frustum = nullptr;
  const TMatrix4* Transform;
  const TMatrix4* InverseTransform;
  bool TransformIdentity = true;
  TRenderStatistics Statistics;
  // 0 or 1; only pass 0 counts in the statistics.
  uint8_t InternalPass = 0;
  // 0 to 2.
  uint8_t UserPass = 0;
  // The fog node of the world, or null.
  TObject* GlobalFog = nullptr;

  // The lights that shine on `Scene` in this pass (owned by the parameters).
  virtual TLightInstancesList* BaseLights(TOstrelTransform* Scene) = 0;
};

// Parameters of resource preparation: the base lights (owned by whoever fills them) and the
// fog node of the world, or null.
class TPrepareParams : public TObject {
  OSTREL_CLASS(TPrepareParams, TObject)
public:
  TLightInstancesList* BaseLights = nullptr;
  TObject* GlobalFog = nullptr;
};

// What PrepareResources prepares.
enum class TPrepareResourcesOption {
  prRenderSelf, prRenderClones, prBackground, prBoundingBox, prShadowVolume, prSpatial, prScreenEffects
};
using TPrepareResourcesOptions = TEnumSet<TPrepareResourcesOption>;

// The shadow-volume renderer that the viewport passes down the tree; the renderer implements
// it.
class TBaseShadowVolumeRenderer : public TObject {
  OSTREL_CLASS(TBaseShadowVolumeRenderer, TObject)
protected:
  TBaseShadowVolumeRenderer() = default;
};

// ---------------------------------------------------------------------------------------------
// Collision results

// One level of a ray hit. Point, RayOrigin and RayDirection are in the parent space of Item
// (RayDirection not normalised); Triangle is set only by the leaf that was hit.
struct TRayCollisionNode {
  TOstrelTransform* Item = nullptr;
  TVector3 Point;
  TTriangle* Triangle = nullptr;
  TVector3 RayOrigin;
  TVector3 RayDirection;
};

// A ray hit through the tree: node 0 is the innermost item, the last node the outermost
// transform that took part. Distance is the distance the leaf reported (in its own units).
class TRayCollision : public TStructList<TRayCollisionNode> {
public:
  float Distance = 0;
  // The index of the first node whose Item is `item`, or -1.
  int64_t IndexOfItem(const TOstrelTransform* item) const;
};

// The transforms through which a 2D sphere hit was found, appended from the inside out.
class TCollisionChain : public TList<TOstrelTransform*> {};

// ---------------------------------------------------------------------------------------------
// Behaviors

// A small component attached to one transform: it receives the transform's per-frame update
// and is told when it is attached or detached. Freeing it detaches it.
class TOstrelBehavior : public TOstrelComponent {
  OSTREL_CLASS(TOstrelBehavior, TOstrelComponent)
public:
  explicit TOstrelBehavior(TComponent* owner);

  // The transform it is attached to, or null (set by AddBehavior and RemoveBehavior).
  TOstrelTransform* Parent() const { return FParent; }
  // Called by the parent's Update; set `removeMe` to ask the parent to drop this behavior.
  // Empty here.
  virtual void Update(float secondsPassed, TRemoveRequest& removeMe);
  // Called after Parent changed. Empty here.
  virtual void ParentChanged();

private:
  friend class TOstrelTransform;
  TOstrelTransform* FParent = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The list of children

// The children of one transform (its Owner); it does not own them. Every addition sets the
// item's Parent and puts it into the owner's world; every removal takes it out of that world
// and clears its Parent when that was the owner.
class TOstrelTransformList : public TOstrelObjectList<TOstrelTransform> {
public:
  explicit TOstrelTransformList(TOstrelTransform* owner);
  TOstrelTransform* Owner() const { return FOwner; }

protected:
  void Notify(TOstrelTransform* item, TListNotification action) override;

private:
  friend class TOstrelTransform;
  // Removes every occurrence of a component that is being freed, without touching it.
  void ForgetFreed(const TComponent* item);
  // Starts loading a child a few places after `index`.
  void PrefetchAhead(int64_t index) const;
  TOstrelTransform* FOwner;
};

// ---------------------------------------------------------------------------------------------
// The transform

class TOstrelTransform : public TOstrelComponent {
  OSTREL_CLASS(TOstrelTransform, TOstrelComponent)
public:
  // The orientation that new transforms take (otUpYDirectionZ at module start-up).
  static TTransformOrientation DefaultOrientation;

  explicit TOstrelTransform(TComponent* owner);
  // Leaves the GL-context-close list and calls GLContextClose (this class's: descendants
  // free their own resources in their destructors), detaches the behaviors (ParentChanged is
  // called), takes the children out of the world and clears their Parent (they stay alive)
  // and leaves the world.
  ~TOstrelTransform() override;

  // --- Children

  // Appends `child` (not null). Raises ETransformCycle when `child` is this transform or one
  // of its ancestors, ECannotAddToAnotherWorld when this transform is in a world and `child`
  // or one of its descendants is in another; nothing changes then.
  void Add(TOstrelTransform* child);
  // The same at `index` (0 .. Count; EListError outside).
  void Insert(int64_t index, TOstrelTransform* child);
  // Removes every occurrence of `child`; nothing when it is not a child.
  void Remove(TOstrelTransform* child);
  // Removes the occurrence at `index` (EListError outside 0 .. Count - 1).
  void Delete(int64_t index);
  // Removes every child (the children are not freed).
  void Clear();
  int64_t Count() const { return FChildren.Count(); }
  // EListError outside 0 .. Count - 1.
  TOstrelTransform* Items(int64_t index) const { return FChildren[index]; }
  const TOstrelTransformList& Children() const { return FChildren; }
  auto begin() const { return FChildren.begin(); }
  auto end() const { return FChildren.end(); }
  // Loads the component design at `url` (owned by `owner`) and returns its root. Raises
  // EConvertError when the root is not a transform (the loaded tree stays with `owner`), and
  // what the design reader raises.
  static TOstrelTransform* TransformLoad(const std::string& url, TComponent* owner);

  // --- Behaviors

  // Attaches `behavior` (not null): nothing when it is attached here already; a behavior
  // attached elsewhere is detached from there first. Then it is appended, its Parent set and
  // its ParentChanged called.
  void AddBehavior(TOstrelBehavior* behavior);
  // Detaches the behavior at `index` (EListError outside): Parent cleared, entry deleted,
  // ParentChanged called. The behavior is not freed.
  void RemoveBehavior(int64_t index);
  // The same for `behavior`; nothing when it is not attached here.
  void RemoveBehavior(TOstrelBehavior* behavior);
  int64_t BehaviorsCount() const { return static_cast<int64_t>(FBehaviors.size()); }
  // EListError outside 0 .. BehaviorsCount - 1.
  TOstrelBehavior* Behaviors(int64_t index) const;

  // --- Flags

  bool Exists() const { return FExists; }
  // A change of Exists or Visible counts as a visible geometry change of the world.
  void SetExists(bool value);
  bool Collides() const { return FCollides; }
  void SetCollides(bool value) { FCollides = value; }
  bool Pickable() const { return FPickable; }
  void SetPickable(bool value) { FPickable = value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  // Exists and not disabled.
  virtual bool GetExists() const { return FExists && FDisableCount == 0; }
  // The flag and GetExists.
  virtual bool GetCollides() const { return FCollides && GetExists(); }
  virtual bool GetPickable() const { return FPickable && GetExists(); }
  virtual bool GetVisible() const { return FVisible && GetExists(); }
  // Nesting counter: while above 0, GetExists (and so every getter above) is false.
  void Disable() { ++FDisableCount; }
  void Enable() { --FDisableCount; }
  int32_t DisableCount() const { return FDisableCount; }

  // When false, shadow volumes are not rendered for the children.
  bool CastsShadowVolumes() const { return FCastsShadowVolumes; }
  void SetCastsShadowVolumes(bool value) { FCastsShadowVolumes = value; }
  // Stored for the scene and the renderer.
  bool ExcludeFromGlobalLights() const { return FExcludeFromGlobalLights; }
  void SetExcludeFromGlobalLights(bool value) { FExcludeFromGlobalLights = value; }
  bool ExcludeFromStatistics() const { return FExcludeFromStatistics; }
  void SetExcludeFromStatistics(bool value) { FExcludeFromStatistics = value; }
  // When true the parent's bounding box ignores this transform.
  bool ExcludeFromParentBox() const { return FExcludeFromParentBox; }
  void SetExcludeFromParentBox(bool value) { FExcludeFromParentBox = value; }
  // The mouse cursor wanted over this object; a change calls the world's cursor-change event.
  TMouseCursor Cursor() const { return FCursor; }
  void SetCursor(TMouseCursor value);
  // When non-zero the object collides as a sphere of this radius (in its own space).
  float CollisionSphereRadius() const { return FCollisionSphereRadius; }
  void SetCollisionSphereRadius(float value) { FCollisionSphereRadius = value; }
  // Registered with the world to receive every press and release.
  bool ListenPressRelease() const { return FListenPressRelease; }
  void SetListenPressRelease(bool value);

  // --- Physics

  // The rigid body of this transform, or null. While the transform is in a world the body is
  // in that world's physics world, and the update brings its pose into Translation and
  // Rotation (dynamic) or this transform's pose into it (animated). Setting one raises
  // EPhysicsError when it cannot be made (without a collider: "You must assign
  // TRigidBody.Collider"; when it belongs to another transform), and EMultipleReferencesInWorld
  // when this transform is in its world more than once; the transform keeps its old body then.
  TRigidBody* RigidBody() const { return FRigidBody; }
  void SetRigidBody(TRigidBody* value);

  // --- World membership

  // The world this transform is in, or null.
  TOstrelAbstractRootTransform* World() const { return FWorld; }
  // How many times the transform is inside World (0 without a world).
  int32_t WorldRefCount() const { return FWorldRefCount; }
  // The parent the transform was last added to (null after a removal from any parent).
  TOstrelTransform* Parent() const { return FParent; }
  // Parent, when it is unique. Raises EMultipleReferencesInWorld (WorldRefCount above 1),
  // ENotAddedToWorld (WorldRefCount 0) or ETransformParentUndefined (no Parent; another text
  // for the world's root).
  TOstrelTransform* UniqueParent() const;

  // --- Transformation

  const TVector3& Center() const { return FCenter; }
  void SetCenter(const TVector3& value);
  // Axis in x, y, z and angle in radians in w.
  const TVector4& Rotation() const { return FRotation; }
  void SetRotation(const TVector4& value);
  const TVector3& Scale() const { return FScale; }
  void SetScale(const TVector3& value);
  const TVector4& ScaleOrientation() const { return FScaleOrientation; }
  void SetScaleOrientation(const TVector4& value);
  const TVector3& Translation() const { return FTranslation; }
  void SetTranslation(const TVector3& value);
  // Translation += v.
  void Move(const TVector3& v) { SetTranslation(FTranslation + v); }
  // True until Center is set to a vector whose bytes are not all zero (-0 counts as
  // non-zero), Rotation or ScaleOrientation to an angle other than 0, or Scale to anything
  // but exactly (1, 1, 1); never true again after that.
  bool PureTranslation() const { return FPureTranslation; }

  TTransformOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TTransformOrientation value) { FOrientation = value; }
  // Sets Rotation so that the default direction and up of Orientation turn into `direction`
  // and `up`, first making up orthogonal to direction (adjustUp) or direction orthogonal to
  // up, in the plane they span.
  void SetDirectionUp(const TVector3& direction, const TVector3& up, bool adjustUp = true);
  // The rotation that turns the default direction and up of Orientation into these.
  TVector4 RotationFromDirectionUp(const TVector3& direction, const TVector3& up) const;

  // The local matrix (this object's space to the parent's space) and its inverse.
  const TMatrix4& Transform() const;
  const TMatrix4& InverseTransform() const;
  // This object's space to world space and back. Raise the errors of UniqueParent (for a
  // transform that is not its own world).
  const TMatrix4& WorldTransform() const;
  const TMatrix4& WorldInverseTransform() const;
  // The stamp of the current WorldTransform (0 before the first one).
  uint32_t WorldTransformationId() const { return FWorldTransformationId; }
  // True when the world matrices are available: the transform is its own world, or it is
  // in its world once, has a Parent, and the parent has a world transform.
  bool HasWorldTransform() const;
  // Conversions between this object's space and world space (WorldTransform and its
  // inverse); called on Parent they convert from and to the space of this object's
  // Translation. Distances scale by Approximate3DScale of WorldTransform's diagonal.
  TVector3 LocalToWorld(const TVector3& point) const;
  TVector3 LocalToWorldDirection(const TVector3& direction) const;
  TVector3 WorldToLocal(const TVector3& point) const;
  TVector3 WorldToLocalDirection(const TVector3& direction) const;
  float LocalToWorldDistance(float distance) const;
  float WorldToLocalDistance(float distance) const;

  // Invalidates the local and world matrices and notifies the world of a geometry change.
  virtual void ChangedTransform();
  // When the transform is in a world: the world's ChangeCount, and GeometryChangeCount
  // (vcVisibleGeometry) and OtherChangeCount (vcVisibleNonGeometry), grow by one.
  void NotifyVisibleChange(TVisibleChanges changes);

  // --- Boxes and points

  // LocalBoundingBox in the parent's space (moved by Translation for a pure translation,
  // else transformed by Transform). Empty when the matrix or the box holds a NaN.
  TBox3D BoundingBox() const;
  // Empty when not GetExists; else the union of the children's BoundingBox (those with
  // ExcludeFromParentBox false; boxes with a NaN count as empty).
  virtual TBox3D LocalBoundingBox() const;
  // Translation with its gravity coordinate (of the world's gravity up) raised by the
  // minimum of LocalBoundingBox along it plus PreferredHeight; Translation for an empty box.
  virtual TVector3 MiddlePoint() const;
  // 0 for an empty LocalBoundingBox, else its extent along the gravity coordinate times
  // MiddleFraction.
  virtual float PreferredHeight() const;
  // `radius` := CollisionSphereRadius; whether it is non-zero.
  virtual bool CollisionSphere(float& radius) const;
  float MiddleFraction() const { return FMiddleFraction; }
  void SetMiddleFraction(float value) { FMiddleFraction = value; }

  // --- Simple gravity

  bool Gravity() const { return FGravity; }
  void SetGravity(bool value) { FGravity = value; }
  // Metres per second while falling; when rising back to the preferred height.
  float FallRate() const { return FFallRate; }
  void SetFallRate(float value) { FFallRate = value; }
  float RiseRate() const { return FRiseRate; }
  void SetRiseRate(float value) { FRiseRate = value; }
  bool Falling() const { return FFalling; }
  // MiddlePoint when the current fall started.
  const TVector3& FallStartPoint() const { return FFallStartPoint; }
  // Called with the height fallen when a fall ends. Empty here.
  virtual void Landed(float heightFallen);

  // --- Input

  // False when not GetExists; else offered to the children in order, true at the first that
  // handles it.
  virtual bool Press(const TInputPressRelease& event);
  virtual bool Release(const TInputPressRelease& event);
  // False here; scenes override them.
  virtual bool PointingDevicePress(const TRayCollisionNode& pick, float distance);
  virtual bool PointingDeviceRelease(const TRayCollisionNode& pick, float distance, bool cancelAction);
  virtual bool PointingDeviceMove(const TRayCollisionNode& pick, float distance);

  // --- Rendering

  // Renders this transform in `params` (whose matrices and frustum are for the parent's
  // space): moves the parameters into this object's space, calls LocalRender and restores
  // them. A transform whose matrix holds a NaN logs a warning (category "Transform") and
  // renders nothing.
  virtual void Render(TRenderParams& params);
  // Nothing when not GetVisible; else Render of every child in order.
  virtual void LocalRender(TRenderParams& params);
  // When GetExists and CastsShadowVolumes: every child's LocalRenderShadowVolume, with
  // parentTransform extended by the child's matrix (unchanged for a child at the origin
  // without other transformation).
  virtual void LocalRenderShadowVolume(TBaseShadowVolumeRenderer& renderer, bool parentTransformIsIdentity,
                                       const TMatrix4& parentTransform);
  // Every child's PrepareResources; then, once, registers GLContextClose with the
  // application's GL-context-close list.
  virtual void PrepareResources(TPrepareResourcesOptions options, bool progressStep, TPrepareParams* params);
  // The sum over the children.
  virtual int32_t PrepareResourcesSteps();
  // Frees OpenGL resources. Empty here; descendants call it from their own destructors.
  virtual void GLContextClose();

  // --- Per-frame update

  // Only when GetExists: the behaviors' Update, the children's Update (both honouring their
  // remove requests), then, unless EditorDesignMode, the simple gravity step and the
  // synchronisation with the rigid body. `removeMe` is left for the caller.
  virtual void Update(float secondsPassed, TRemoveRequest& removeMe);

  // --- Collisions: local forms (this object's space; ask the children)

  // above-height starts at the largest Single and above-ground at null; a child's answer
  // replaces the current one when its above-height is strictly smaller; the result is the
  // answer of the child kept (false when none). Gate: GetCollides.
  virtual bool LocalHeightCollision(const TVector3& position, const TVector3& gravityUp,
                                    const TTriangleIgnoreFunc& trianglesToIgnore, float& aboveHeight,
                                    TTriangle*& aboveGround);
  // newPos := proposedNewPos; the first child's slide query may change it, and then every
  // other child must allow the move from oldPos to newPos. True without children or when
  // not GetCollides.
  virtual bool LocalMoveSlideCollision(const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos,
                                       bool isRadius, float radius, const TBox3D& oldBox, const TBox3D& newBox,
                                       const TTriangleIgnoreFunc& trianglesToIgnore);
  // True when every child allows (or not GetCollides).
  virtual bool LocalMoveAllowed(const TVector3& oldPos, const TVector3& newPos, bool isRadius, float radius,
                                const TBox3D& oldBox, const TBox3D& newBox,
                                const TTriangleIgnoreFunc& trianglesToIgnore);
  // True at the first child that reports a hit. Gate: GetCollides, or GetExists for a line
  // of sight.
  virtual bool LocalSegmentCollision(const TVector3& pos1, const TVector3& pos2,
                                     const TTriangleIgnoreFunc& trianglesToIgnore, bool lineOfSight);
  virtual bool LocalSphereCollision(const TVector3& pos, float radius, const TTriangleIgnoreFunc& trianglesToIgnore);
  // At the first child that reports a hit, appends this transform to `details` (when given).
  virtual bool LocalSphereCollision2D(const TVector2& pos, float radius, const TTriangleIgnoreFunc& trianglesToIgnore,
                                      TCollisionChain* details);
  virtual bool LocalPointCollision2D(const TVector2& point, const TTriangleIgnoreFunc& trianglesToIgnore);
  virtual bool LocalBoxCollision(const TBox3D& box, const TTriangleIgnoreFunc& trianglesToIgnore);
  // The nearest child hit (the earlier child on equal distances), with a node for this
  // transform appended; null for no hit or when not GetPickable. The caller owns the result.
  virtual std::unique_ptr<TRayCollision> LocalRayCollision(const TVector3& rayOrigin, const TVector3& rayDirection,
                                                           const TTriangleIgnoreFunc& trianglesToIgnore);

  // --- Collisions: world-space forms (the parent's space)

  // Each applies the gate of its local form (on failure: above-height the largest Single
  // and no ground; the slide query allows the move unchanged; the allow query allows;
  // the others miss), converts the arguments into this object's space and the results back.
  bool HeightCollision(const TVector3& position, const TVector3& gravityUp, const TTriangleIgnoreFunc& trianglesToIgnore,
                       float& aboveHeight, TTriangle*& aboveGround);
  bool MoveCollision(const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos, bool isRadius,
                     float radius, const TBox3D& oldBox, const TBox3D& newBox,
                     const TTriangleIgnoreFunc& trianglesToIgnore);
  bool MoveCollision(const TVector3& oldPos, const TVector3& newPos, bool isRadius, float radius,
                     const TBox3D& oldBox, const TBox3D& newBox, const TTriangleIgnoreFunc& trianglesToIgnore);
  bool SegmentCollision(const TVector3& pos1, const TVector3& pos2, const TTriangleIgnoreFunc& trianglesToIgnore,
                        bool lineOfSight);
  bool SphereCollision(const TVector3& pos, float radius, const TTriangleIgnoreFunc& trianglesToIgnore);
  bool SphereCollision2D(const TVector2& pos, float radius, const TTriangleIgnoreFunc& trianglesToIgnore,
                         TCollisionChain* details);
  bool PointCollision2D(const TVector2& point, const TTriangleIgnoreFunc& trianglesToIgnore);
  bool BoxCollision(const TBox3D& box, const TTriangleIgnoreFunc& trianglesToIgnore);
  // The last node (this transform's) gets its Point and ray in the parent's space.
  std::unique_ptr<TRayCollision> RayCollision(const TVector3& rayOrigin, const TVector3& rayDirection,
                                              const TTriangleIgnoreFunc& trianglesToIgnore);

  // --- Collisions: this transform asking the world about its surroundings

  // Each converts its arguments from the parent's space to world space, asks the world with
  // this transform disabled (so it does not collide with itself) and converts the answer
  // back. Raise the errors of UniqueParent.
  // The world's height above the ground below `position`; on a hit above-height is in the
  // parent's units.
  bool Height(const TVector3& position, float& aboveHeight);
  bool Height(const TVector3& position, float& aboveHeight, TTriangle*& aboveGround);
  // May this transform move from oldPos towards proposedNewPos; `newPos` is where it may go
  // (sliding along walls).
  bool MoveAllowed(const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos, bool becauseOfGravity);
  // May it move from oldPos to newPos.
  bool MoveAllowed(const TVector3& oldPos, const TVector3& newPos, bool becauseOfGravity);
  // The world's ray hit (world coordinates in the result); the caller owns it.
  std::unique_ptr<TRayCollision> Ray(const TVector3& rayOrigin, const TVector3& rayDirection);
  // Moves by `translation` from MiddlePoint when the world allows (with wall sliding when
  // asked); returns whether it moved.
  bool MoveOrSlide(const TVector3& translation, bool becauseOfGravity, bool enableWallSliding = true);

  // --- Serialisation and the editor

  // The inherited lists, then "Children" and "Behaviors" (skipping sub-components and
  // transient components).
  void CustomSerialization(TSerializationProcess& process) override;
  // "Exists" basic; the five persistent vectors basic and layout.
  TPropertySections PropertySections(const std::string& propertyName) const override;
  // Published views of the five vectors (created on first use, owned by the transform).
  TOstrelVector3Persistent* CenterPersistent() const;
  TOstrelVector4Persistent* RotationPersistent() const;
  TOstrelVector3Persistent* ScalePersistent() const;
  TOstrelVector4Persistent* ScaleOrientationPersistent() const;
  TOstrelVector3Persistent* TranslationPersistent() const;

protected:
  // Moves the transform into `value` (null: out of any world): leaves the old world's
  // press/release list and physics world, enters the new ones; WorldRefCount becomes 1 (0
  // for null). A rigid body that cannot enter the physics world is left out with a warning.
  virtual void SetWorld(TOstrelAbstractRootTransform* value);
  // Counts one more occurrence in `world`, or enters it; then the children.
  void AddToWorld(TOstrelAbstractRootTransform* world);
  // Counts one occurrence less (leaving the world at 0); a world this transform is not in
  // is logged as a warning and the walk goes on. Then the children.
  void RemoveFromWorld(TOstrelAbstractRootTransform* world);
  // Forgets a freed world, child or behavior.
  void Notification(TComponent* component, TOperation operation) override;
  // Children cleared and world left (what destruction does), for a root that must do it
  // while its own part still lives.
  void DetachFromTree();

private:
  friend class TOstrelTransformList;
  friend class TOstrelAbstractRootTransform;
  friend class TRigidBody;

  void EnsureTransformation() const;
  void UpdateWorldTransformation() const;
  // The world inverse, for a transform whose world matrices are current.
  const TMatrix4& CurrentWorldInverse() const;
  // Adds (not yet inserted) `child`: the checks of Add, then the insertion.
  void CheckCanAdd(TOstrelTransform* child);
  void CheckSubtreeForWorld(TOstrelTransform* node, TOstrelAbstractRootTransform* world);
  // `target` is `root` or below it.
  static bool SubtreeHolds(TOstrelTransform* root, const TOstrelTransform* target);
  void UpdateSimpleGravity(float secondsPassed);
  void GLContextCloseEvent(TObject* sender);
  void DetachBehavior(size_t index, bool notify);
  // A transform that is being freed while it is listed once leaves that list itself.
  void LeaveSingleParent();
  int GravityCoordinateOrDefault() const;
  struct TMoveShape;
  TMoveShape MoveShape(const TVector3& worldMove) const;

  // The members are grouped by use, each group on cache lines of its own: what the update and
  // the collision queries read of every transform, what the world matrices read, the
  // matrices, and the rest.

  // Rarely read; filling the space before the first group.
  std::vector<TOstrelBehavior*> FBehaviors;
  TVector3 FCenter{0, 0, 0};
  TVector3 FScale{1, 1, 1};

  // Read by Update and the collision queries.
  alignas(64) bool FExists = true;
  bool FCollides = true, FPickable = true, FVisible = true;
  bool FPureTranslation = true;
  bool FGravity = false;
  // FBehaviors is not empty.
  bool FAnyBehaviors = false;
  int32_t FDisableCount = 0;
  TRigidBody* FRigidBody = nullptr;
  float FCollisionSphereRadius = 0;
  TVector3 FTranslation{0, 0, 0};
  TOstrelTransformList FChildren{this};

  // Read by the world matrices.
  TOstrelAbstractRootTransform* FWorld = nullptr;
  TOstrelTransform* FParent = nullptr;
  int32_t FWorldRefCount = 0;
  // Occurrences of this transform in all children lists.
  int32_t FListedCount = 0;
  mutable uint32_t FWorldTransformationId = 0;
  mutable uint32_t FParentWorldTransformationId = 0;
  mutable bool FTransformationValid = false;
  mutable bool FWorldTransformValid = false;
  mutable bool FWorldInverseValid = false;
  // The change epoch in which the world matrices were last brought up to date.
  mutable uint64_t FWorldEpoch = 0;

  // The matrices. The world inverse is computed on its first use after the world matrix
  // changed.
  alignas(64) mutable TMatrix4 FWorldTransform;
  mutable TTransformation FTransformation;
  mutable TMatrix4 FWorldInverseTransform;

  // The rest.
  TVector4 FRotation{0, 0, 0, 0};
  TVector4 FScaleOrientation{0, 0, 0, 0};
  TVector3 FFallStartPoint{0, 0, 0};
  bool FCastsShadowVolumes = true;
  bool FExcludeFromGlobalLights = false, FExcludeFromStatistics = false, FExcludeFromParentBox = false;
  bool FListenPressRelease = false;
  bool FFalling = false;
  bool FRegisteredForContextClose = false;
  // Set while CheckSubtreeForWorld or SubtreeHolds walks through the transform.
  bool FVisiting = false;
  TMouseCursor FCursor = TMouseCursor::mcDefault;
  float FFallRate = 0, FRiseRate = 0, FMiddleFraction = 0.5f;
  TTransformOrientation FOrientation = DefaultOrientation;

  struct TPersistentVectors;
  mutable std::unique_ptr<TPersistentVectors> FPersistent;
  TPersistentVectors& Persistent() const;
};

// ---------------------------------------------------------------------------------------------
// The world's root

// The root of a world: a transform that is its own World (WorldRefCount 1 from
// construction). It holds what the world shares: the movement limit, the main camera whose
// gravity up is the world's, the transforms that want every press and release, the change
// counters the renderer watches and the cursor-change event, and answers the collision
// questions for the whole world.
class TOstrelAbstractRootTransform : public TOstrelTransform {
  OSTREL_CLASS(TOstrelAbstractRootTransform, TOstrelTransform)
public:
  explicit TOstrelAbstractRootTransform(TComponent* owner);
  // Takes every rigid body out of the physics world, frees it, then leaves the tree.
  ~TOstrelAbstractRootTransform() override;

  // Once per application frame (TFramesPerSecond::FrameId; a root shown by several viewports
  // is updated once), only when GetExists: the physics world advances in fixed steps of
  // PhysicsTimeStep (at most MaxPhysicsTicksPerUpdate; the whole steps beyond are dropped and
  // logged) and every dynamic body is interpolated by the time left; the first update after
  // the physics world appears only records the poses. Then the transform update.
  void Update(float secondsPassed, TRemoveRequest& removeMe) override;

  // The physics settings (a sub-component named "PhysicsProperties").
  TPhysicsProperties* PhysicsProperties() const { return FPhysicsProperties; }
  // Rigid bodies are stepped and synchronised (true).
  bool PhysicsEnabled() const { return FPhysicsEnabled; }
  void SetPhysicsEnabled(bool value) { FPhysicsEnabled = value; }
  // The first physics update has run.
  bool PhysicsStarted() const { return FPhysicsStarted; }
  // Seconds of simulation time not yet stepped.
  double TimeAccumulator() const { return FTimeAccumulator; }
  // The frame of the last Update that ran (0 before).
  uint64_t LastUpdateFrameId() const { return FLastUpdateFrameId; }
  // The factor the viewport applies to passing time (1).
  float TimeScale() const { return FTimeScale; }
  void SetTimeScale(float value) { FTimeScale = value; }
  // The viewport stops passing time (false).
  bool Paused() const { return FPaused; }
  void SetPaused(bool value) { FPaused = value; }

  // When not empty, a world-space move is allowed only to a position inside (edges
  // included).
  TBox3D MoveBounds = TBox3D::Empty();
  // Called with a transform whose Cursor or children changed.
  TTransformCursorChangeEvent OnCursorChange;
  // Bumped by NotifyVisibleChange of any transform in this world.
  uint64_t ChangeCount = 0, GeometryChangeCount = 0, OtherChangeCount = 0;
  // Bumped by the viewport whose camera is MainCamera when that camera's vectors change (the
  // headlight counter only while the world has a headlight).
  uint64_t CameraChangeCount = 0, HeadlightChangeCount = 0;
  // Renders the whole world from a camera, for the textures generated from it: the viewport's
  // RenderFromView, installed by the viewport's update together with its projection range
  // (ProjectionFar 0: infinite; both 0 until a viewport installs them).
  TRenderEverythingEvent OnRenderEverything;
  float ProjectionNear = 0, ProjectionFar = 0;

  // The camera whose gravity up is the world's; cleared when that camera is freed. A change
  // counts as a visible change (no flags).
  TOstrelCamera* MainCamera() const { return FMainCamera; }
  void SetMainCamera(TOstrelCamera* value);
  // The main camera's gravity up, or (0, 1, 0) without one.
  TVector3 GravityUp() const;
  // The index (0, 1, 2) of the largest absolute component of GravityUp.
  int GravityCoordinate() const;

  // Transforms that receive every press and release.
  const std::vector<TOstrelTransform*>& PressReleaseListeners() const { return FPressReleaseListeners; }
  void RegisterPressRelease(TOstrelTransform* transform);
  // Logs the warning "Transformation called UnregisterPressRelease, but it was not listening
  // to Press/Release" when `transform` is not registered.
  void UnregisterPressRelease(TOstrelTransform* transform);

  // HeightCollision of the root with the world's gravity up and no filter.
  bool WorldHeight(const TVector3& position, float& aboveHeight, TTriangle*& aboveGround);
  // RayCollision of the root with no filter; the caller owns the result.
  std::unique_ptr<TRayCollision> WorldRay(const TVector3& rayOrigin, const TVector3& rayDirection);
  // The slide query of the root, then true only when MoveBounds is empty or contains newPos.
  // becauseOfGravity is for the callers (the tree does not look at it).
  bool WorldMoveAllowed(const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos, bool isRadius,
                        float radius, const TBox3D& oldBox, const TBox3D& newBox, bool becauseOfGravity);
  // The allow query of the root, then the same MoveBounds test on newPos.
  bool WorldMoveAllowed(const TVector3& oldPos, const TVector3& newPos, bool isRadius, float radius,
                        const TBox3D& oldBox, const TBox3D& newBox, bool becauseOfGravity);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TRigidBody;
  // The physics world, made on first need.
  TOstrelPhysicsWorld& EnsurePhysicsWorld();
  void UpdatePhysics(float secondsPassed);
  void FreePhysicsWorld();

  TOstrelCamera* FMainCamera = nullptr;
  std::vector<TOstrelTransform*> FPressReleaseListeners;
  TPhysicsProperties* FPhysicsProperties = nullptr;
  TOstrelPhysicsWorld* FPhysicsWorld = nullptr;
  double FTimeAccumulator = 0;
  uint64_t FLastUpdateFrameId = 0;
  float FTimeScale = 1;
  bool FPhysicsEnabled = true, FPhysicsStarted = false, FPaused = false;
};

// ---------------------------------------------------------------------------------------------
// Module state

// The process-wide design-mode flag: true only inside a visual editor, where transforms skip
// their simple gravity. Nothing in the engine sets it.
inline bool EditorDesignMode = false;

// The process-wide counter of world-matrix stamps (unsigned 32-bit; the next stamp is one
// more, wrapping from the largest value to 1 with a log line). Settable for tests.
uint32_t NextTransformId();
void SetNextTransformId(uint32_t value);

// Grows with every change of a transformation, and of the tree's membership, anywhere in the
// process: what is computed from the tree stays right while it stands still (together with
// the world's GeometryChangeCount for Exists and Visible).
uint64_t TransformTreeEpoch();

// Registers the published properties of TOstrelTransform. Safe to call again.
void RegisterOstrelTransformProperties();
// Sets DefaultOrientation to otUpYDirectionZ, registers the properties and registers
// TOstrelTransform for design files with the caption "Transform".
void InitializeOstrelTransform();
// Removes the design-file entry again, resets the stamp counter and DefaultOrientation.
void FinalizeOstrelTransform();

}  // namespace ostrel
