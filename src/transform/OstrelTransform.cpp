/*
 * Keeps a tree of transforms in a world and serves its matrices, boxes, rendering, updates, simple
 * gravity and collision queries. Adding or removing a child goes through
 * TOstrelTransformList::Notify, which sets the parent link and carries the world down the subtree.
 * A change only marks matrices stale and raises a shared epoch; they are rebuilt when next read.
 * Queries run down the tree in pairs: the outer method converts from the parent's space, the Local
 * one visits the children. A transform asking about its own surroundings goes through the world,
 * disabled meanwhile so that it does not meet itself.
 */
#include "transform/OstrelTransform.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelInternalTransformProperties.h"
#include "transform/OstrelTransformPhysics.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {

namespace {

// Fresh TRenderParams point at this one matrix, so it must have static lifetime.
constexpr TMatrix4 IdentityMatrix = TMatrix4::Identity();

// Holds the id handed out last. TakeTransformId raises it before returning it, and goes from the
// largest value back to 1, so 0 is never handed out as a stamp.
uint32_t GNextTransformId = 0;

// Grows with every change of a transformation or of the tree's membership anywhere, so a
// transform whose world matrices were brought up to date in the current epoch needs no walk
// up its parents.
uint64_t GWorldEpoch = 1;

// The next world-matrix stamp.
uint32_t TakeTransformId() {
  if (GNextTransformId == std::numeric_limits<uint32_t>::max()) {
    LogLine("Watch out, UpdateWorldTransformation overflows the NextTransformId");
    GNextTransformId = 1;
  } else {
    ++GNextTransformId;
  }
  return GNextTransformId;
}

// Sub-components are made by their owner and transient ones are not meant to be saved, so neither
// counts as part of a design. Writing and clearing a list both use this test and so agree on which
// items they touch.
bool IsStoredInDesign(const TComponent* c) {
  const TComponentStyle style = c->ComponentStyle();
  return !style.Contains(TComponentStyleFlag::csSubComponent) && !style.Contains(TComponentStyleFlag::csTransient);
}

// Sets a flag for the time of a walk, and clears it however the walk ends.
struct TVisitingGuard {
  // CheckSubtreeForWorld throws from deep inside its recursion. Unwinding runs these destructors,
  // so no transform stays marked and a later check does not report a cycle that is not there.
  bool& Flag;
  explicit TVisitingGuard(bool& flag) : Flag(flag) { Flag = true; }
  ~TVisitingGuard() { Flag = false; }
  TVisitingGuard(const TVisitingGuard&) = delete;
  TVisitingGuard& operator=(const TVisitingGuard&) = delete;
};

const char* const CannotAddToAnotherWorldMessage =
    "Cannot add object existing in one TOstrelRootTransform to another. This usually means that your object is "
    "part of \"Viewport1.Items\", and you are adding it to \"Viewport2.Items\". You have to remove it from "
    "\"Viewport1.Items\" first, or set both \"Viewport1.Items\" and \"Viewport2.Items\" to be equal.";

const char* const RemovingFromOtherWorldMessage =
    "TOstrelTransform.RemoveFromWorld: Removing from World you were not part of. This probably means that you "
    "added one TOstrelTransform instance to multiple TOstrelRootTransform trees, which is not allowed. Always "
    "remove TOstrelTransform from previous viewport (e.g. by \"Viewport1.Items.Remove(xxx)\") before adding to "
    "the new viewport.";

// Whether `c` is inside its destruction (only its TComponent part may be used then).
bool IsBeingFreed(const TComponent* c) { return c->ComponentState().Contains(TComponentStateFlag::csDestroying); }

// Names a transform for messages: its quoted name with the class, or "an unnamed" and the class
// when the name is empty. It takes a TComponent, so the serialisation helper can use it for its
// owner too.
std::string DescribeTransform(const TComponent* t) {
  if (t->Name().empty()) return Format("an unnamed %s", t->ClassName());
  return Format("\"%s\" (%s)", t->Name(), t->ClassName());
}

// Looks for NaN only; infinite entries pass.
bool MatrixHasNaN(const TMatrix4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (std::isnan(m.Data[c][r])) return true;
  return false;
}

bool BoxHasNaN(const TBox3D& b) {
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k)
      if (std::isnan(b.Data[i].Data[k])) return true;
  return false;
}

}  // namespace

uint64_t TransformTreeEpoch() { return GWorldEpoch; }

uint32_t NextTransformId() { return GNextTransformId; }
void SetNextTransformId(uint32_t value) { GNextTransformId = value; }

// Pairs with OrientationDefaultUp: the two vectors of one orientation are perpendicular unit
// vectors and serve as the unrotated pose in RotationFromDirectionUp. A value outside the
// enumeration gets the pose of otUpYDirectionZ from both functions.
TVector3 OrientationDefaultDirection(TTransformOrientation orientation) {
  switch (orientation) {
    case TTransformOrientation::otUpYDirectionMinusZ: return {0, 0, -1};
    case TTransformOrientation::otUpYDirectionZ: return {0, 0, 1};
    case TTransformOrientation::otUpZDirectionMinusY: return {0, -1, 0};
    case TTransformOrientation::otUpZDirectionX: return {1, 0, 0};
  }
  return {0, 0, 1};
}

TVector3 OrientationDefaultUp(TTransformOrientation orientation) {
  switch (orientation) {
    case TTransformOrientation::otUpYDirectionMinusZ:
    case TTransformOrientation::otUpYDirectionZ: return {0, 1, 0};
    case TTransformOrientation::otUpZDirectionMinusY:
    case TTransformOrientation::otUpZDirectionX: return {0, 0, 1};
  }
  return {0, 1, 0};
}

// ---------------------------------------------------------------------------------------------
// Small classes

TRenderParams::TRenderParams() : Transform(&IdentityMatrix), InverseTransform(&IdentityMatrix) {}

TRenderingCamera::TRenderingCamera() { Frustum.Init(TMatrix4::Identity()); }

// Target is left as it was. The stored inverses belong to the previous matrices, so both done
// flags are dropped and the inverses are computed again when first asked for.
void TRenderingCamera::FromCamera(const TOstrelCamera& camera) {
  Position = camera.Position();
  Matrix = camera.Matrix();
  RotationMatrix = camera.RotationMatrix();
  FInverseMatrixDone = false;
  FRotationInverseMatrixDone = false;
  Frustum = camera.Frustum();
}

void TRenderingCamera::FromMatrix(const TVector3& position, const TMatrix4& matrix, const TMatrix4& rotationMatrix,
                                  const TMatrix4& projectionMatrix) {
  Position = position;
  Matrix = matrix;
  RotationMatrix = rotationMatrix;
  FInverseMatrixDone = false;
  FRotationInverseMatrixDone = false;
  // The frustum is built here from the projection and the camera matrix, where FromCamera copies
  // one that the camera already has.
  Frustum.Init(projectionMatrix, matrix);
}

// The done flags travel with the inverses they describe, so an inverse that is already computed is
// not computed again in the copy, and a missing one is still made on demand.
void TRenderingCamera::Assign(const TRenderingCamera& other) {
  Target = other.Target;
  Position = other.Position;
  Matrix = other.Matrix;
  RotationMatrix = other.RotationMatrix;
  Frustum = other.Frustum;
  FInverseMatrix = other.FInverseMatrix;
  FRotationInverseMatrix = other.FRotationInverseMatrix;
  FInverseMatrixDone = other.FInverseMatrixDone;
  FRotationInverseMatrixDone = other.FRotationInverseMatrixDone;
}

namespace {

// `inverse` := the inverse of `m`, or the identity with a logged block (`what` names the
// matrix in the message).
void InvertCameraMatrix(const TMatrix4& m, TMatrix4& inverse, const char* what) {
  // The identity stands in for a matrix without an inverse, so callers get a usable matrix and
  // points pass through unchanged.
  if (m.TryInverse(inverse)) return;
  inverse = TMatrix4::Identity();
  LogMultiline("Camera", Format("%s cannot be inverted, conversions between world and camera space will not be "
                                "done. Camera matrix is: \r\n%s",
                                what, m.ToRawString("  ")));
}

}  // namespace

const TMatrix4& TRenderingCamera::InverseMatrix() const {
  if (!FInverseMatrixDone) {
    InvertCameraMatrix(Matrix, FInverseMatrix, "Camera matrix");
    // Set even when the inversion failed, so a singular matrix is logged once and not at every
    // read, until the camera is filled again.
    FInverseMatrixDone = true;
  }
  return FInverseMatrix;
}

const TMatrix4& TRenderingCamera::RotationInverseMatrix() const {
  if (!FRotationInverseMatrixDone) {
    InvertCameraMatrix(RotationMatrix, FRotationInverseMatrix, "Camera rotation matrix");
    FRotationInverseMatrixDone = true;
  }
  return FRotationInverseMatrix;
}

namespace {

TVector3 RotationColumn(const TMatrix4& m, int index) {
  // The matrix has four columns, but only 0 to 2 hold the axes of the rotation; the fourth is
  // refused.
  if (index < 0 || index > 2) throw EInvalidArgument(Format("Rotation matrix column %d does not exist (0 to 2)", index));
  return m.Column(index).XYZ();
}

}  // namespace

TVector3 TRenderingCamera::RotationMatrixColumn(int index) const { return RotationColumn(RotationMatrix, index); }

TVector3 TRenderingCamera::RotationInverseMatrixColumn(int index) const {
  return RotationColumn(RotationInverseMatrix(), index);
}

// The first match from the start of the chain, or -1. Local collision queries add their own node
// after those of the child that was hit, so lower indices lie deeper in the tree.
int64_t TRayCollision::IndexOfItem(const TOstrelTransform* item) const {
  for (int64_t i = 0; i < Count(); ++i)
    if (L()[i].Item == item) return i;
  return -1;
}

TOstrelBehavior::TOstrelBehavior(TComponent* owner) : TOstrelComponent(owner) {}
void TOstrelBehavior::Update(float, TRemoveRequest&) {}
void TOstrelBehavior::ParentChanged() {}

// ---------------------------------------------------------------------------------------------
// The list of children

TOstrelTransformList::TOstrelTransformList(TOstrelTransform* owner)
    : TOstrelObjectList<TOstrelTransform>(false), FOwner(owner) {}

// The single place where links follow the list: every insertion and deletion through the list
// passes here and updates the item's listing count, Parent, world membership and free
// notification. Without an owner the list is a plain one and touches none of them.
void TOstrelTransformList::Notify(TOstrelTransform* item, TListNotification action) {
  TOstrelObjectList<TOstrelTransform>::Notify(item, action);
  if (!FOwner) return;
  TOstrelAbstractRootTransform* world = FOwner->FWorld;
  ++GWorldEpoch;
  if (action == TListNotification::lnAdded) {
    // FListedCount counts listings in all parents together, twice for an item listed twice in one.
    // FParent holds only the latest parent, so it is set before AddToWorld and what SetWorld
    // starts there already sees the new parent.
    ++item->FListedCount;
    item->FParent = FOwner;
    item->FWorldTransformValid = false;
    if (world) item->AddToWorld(world);
    FOwner->FreeNotification(item);
  } else {
    --item->FListedCount;
    // The comparison skips an item that is not in the owner's world, which RemoveFromWorld would
    // answer with a warning.
    if (world && world == item->FWorld) item->RemoveFromWorld(world);
    // Another parent the item was added to later keeps its link.
    if (item->FParent == FOwner) {
      item->FParent = nullptr;
      item->FWorldTransformValid = false;
    }
    // One free-notification link serves both directions: it stays while either lists the
    // other.
    const bool stillListed = item->FListedCount > 0 && Contains(item);
    // The opposite direction of the link: the item may itself list the owner as a child. The
    // counts are tested first because they are cheap and spare the search through a list when
    // nobody lists the transform.
    const bool listsOwner = FOwner->FListedCount > 0 && item->FChildren.Contains(FOwner);
    if (!stillListed && !listsOwner) FOwner->RemoveFreeNotification(item);
  }
  if (world && world->OnCursorChange) world->OnCursorChange(FOwner);
}

void TOstrelTransformList::PrefetchAhead(int64_t index) const {
  // A walk over many children is bound by memory: ask for a later child's first line (its
  // virtual table pointer) and its line of flags early.
  constexpr int64_t Distance = 8;
  // Near the end of the list nothing is fetched: with 9 children, index 0 asks for child 8 and
  // index 1 for none. The pointers are only hinted to the processor here, not read through.
  const size_t ahead = static_cast<size_t>(index + Distance);
  if (ahead < FItems.size()) {
    const TOstrelTransform* t = FItems[ahead];
    __builtin_prefetch(t);
    __builtin_prefetch(&t->FExists);
  }
}

// Erases the entries without calling Notify, because Notify would write to the item's transform
// part, which is already destroyed. The addresses are compared as TComponent pointers, and
// duplicates go in the same pass.
void TOstrelTransformList::ForgetFreed(const TComponent* item) {
  std::erase_if(FItems, [item](TOstrelTransform* t) { return static_cast<const TComponent*>(t) == item; });
}

// ---------------------------------------------------------------------------------------------
// TOstrelTransform: construction and membership

TTransformOrientation TOstrelTransform::DefaultOrientation = TTransformOrientation::otUpYDirectionZ;

// The objects through which the vectors are published as properties. They are made together on
// first use by Persistent, so a transform that is not edited or serialised through them does not
// pay for five objects.
struct TOstrelTransform::TPersistentVectors {
  TOstrelVector3Persistent Center, Scale, Translation;
  TOstrelVector4Persistent Rotation, ScaleOrientation;
};

TOstrelTransform::TOstrelTransform(TComponent* owner) : TOstrelComponent(owner) {}

TOstrelTransform::~TOstrelTransform() {
  // The handler holds a raw pointer to this transform, so it must leave the application's list
  // before the transform is gone. ApplicationProperties(false) may answer null, and then there is
  // no list to leave.
  if (FRegisteredForContextClose) {
    if (TOstrelApplicationProperties* app = ApplicationProperties(false))
      app->OnGLContextCloseObject.Remove(MakeMethod(this, &TOstrelTransform::GLContextCloseEvent));
    FRegisteredForContextClose = false;
  }
  GLContextClose();
  while (!FBehaviors.empty()) DetachBehavior(FBehaviors.size() - 1, true);
  if (FRigidBody) {
    // The body is not freed here, only cut loose. FRigidBody is cleared first, so the
    // SetWorld(nullptr) reached through DetachFromTree finds no body and does not uninitialise it
    // a second time.
    TRigidBody* body = FRigidBody;
    FRigidBody = nullptr;
    body->UninitializeBody();
    body->FParent = nullptr;
    RemoveFreeNotification(body);
  }
  LeaveSingleParent();
  DetachFromTree();
}

void TOstrelTransform::LeaveSingleParent() {
  // Listed once, the transform is in its Parent's list (a later parent clears nothing of an
  // earlier one, and a removal from the parent clears Parent). Searched from the end, where
  // freeing components from the last one finds it at once, and removed as any child is, the
  // parent has nothing to look for when the free notification would come.
  if (FListedCount != 1 || !FParent) return;
  TOstrelTransformList& list = FParent->FChildren;
  for (int64_t i = list.Count() - 1; i >= 0; --i)
    if (list[i] == this) {
      // Delete runs the parent's Notify, which takes this transform out of the world, clears
      // FParent and drops the free notification. The loop returns at once, as the only listing is
      // gone.
      list.Delete(i);
      return;
    }
}

// The children must go first: Notify reads this transform's FWorld to take each of them out. Were
// the world cleared before, they would stay marked as members of it. SetWorld(nullptr) then leaves
// however many references were counted.
void TOstrelTransform::DetachFromTree() {
  Clear();
  SetWorld(nullptr);
}

// Walks a subtree about to enter the world and throws at the first obstacle, changing nothing that
// lasts. `this` is the new parent, so meeting it below the child means a cycle. FVisiting marks
// just the path from the child down to the current node: a transform listed by two siblings is
// visited twice and accepted, while one that is its own descendant is refused.
void TOstrelTransform::CheckSubtreeForWorld(TOstrelTransform* node, TOstrelAbstractRootTransform* world) {
  if (node == this || node->FVisiting)
    throw ETransformCycle(Format("Cannot add %s as a child of %s: %s", DescribeTransform(node),
                                 DescribeTransform(this),
                                 node == this ? "the new parent is inside the child, so the tree would have a cycle"
                                              : "the child's subtree already holds a cycle"));
  // A node without a world, or already in this one, may pass; being listed more than once in the
  // same world is allowed and counted by FWorldRefCount.
  if (node->FWorld && node->FWorld != world) throw ECannotAddToAnotherWorld(CannotAddToAnotherWorldMessage);
  // A rigid body needs its transform in the world once, and what it needs to be made.
  if (node->FRigidBody) {
    if (node->FWorld == world) throw EMultipleReferencesInWorld(RigidBodyMultipleReferencesMessage);
    node->FRigidBody->CheckCanInitialize();
  }
  TVisitingGuard guard(node->FVisiting);
  for (TOstrelTransform* child : node->FChildren) CheckSubtreeForWorld(child, world);
}

// Searches with a stack of its own instead of recursion. The marks stay set until the search ends
// and are then cleared from the list of seen transforms, so a shared subtree is expanded once.
bool TOstrelTransform::SubtreeHolds(TOstrelTransform* root, const TOstrelTransform* target) {
  // Each transform once, however often it is listed (FVisiting marks the ones seen).
  std::vector<TOstrelTransform*> seen, pending{root};
  bool found = false;
  while (!pending.empty() && !found) {
    TOstrelTransform* t = pending.back();
    pending.pop_back();
    if (t->FVisiting) continue;
    found = t == target;
    t->FVisiting = true;
    seen.push_back(t);
    for (TOstrelTransform* c : t->FChildren) pending.push_back(c);
  }
  for (TOstrelTransform* t : seen) t->FVisiting = false;
  return found;
}

// Makes all the checks before Add or Insert touch the list, so a refusal leaves the tree as it
// was. Once Notify has begun to spread the world, there is no step that would take half an
// insertion back.
void TOstrelTransform::CheckCanAdd(TOstrelTransform* child) {
  if (!child)
    throw EInvalidArgument(Format("Cannot add a null transform as a child of %s", DescribeTransform(this)));
  auto refuse = [&] {
    throw ETransformCycle(Format("Cannot add %s as a child of %s: it is that transform or one of its ancestors, "
                                 "so the tree would have a cycle",
                                 DescribeTransform(child), DescribeTransform(this)));
  };
  // The Parent chain holds every ancestor unless a transform on it is listed by more than
  // one parent, or by a parent that is not its Parent.
  bool allAncestors = true;
  for (const TOstrelTransform* t = this; t; t = t->FParent) {
    if (t == child) refuse();
    // A transform with a Parent should be listed once, one without it not at all. For example, one
    // added to A and then to B has Parent B; removed from B it has no Parent but is still listed
    // by A, so 1 > 0 tells that the chain misses an ancestor.
    if (t->FListedCount > (t->FParent ? 1 : 0)) allAncestors = false;
  }
  // Then this transform is looked for below the child instead (in a world the walk below
  // does it).
  if (!allAncestors && !FWorld && SubtreeHolds(child, this)) refuse();
  // In a world, adding walks the child's subtree anyway: check all of it before anything
  // changes.
  if (FWorld) {
    // This transform is marked as well, so the walk would stop at it even apart from the direct
    // comparison with `this`.
    TVisitingGuard guard(FVisiting);
    CheckSubtreeForWorld(child, FWorld);
  }
}

void TOstrelTransform::Add(TOstrelTransform* child) {
  CheckCanAdd(child);
  FChildren.Add(child);
}

void TOstrelTransform::Insert(int64_t index, TOstrelTransform* child) {
  // An index equal to the count is valid and appends. The range is checked before the child, so a
  // bad index is reported first.
  if (index < 0 || index > FChildren.Count()) RaiseListIndexError(index);
  CheckCanAdd(child);
  FChildren.Insert(index, child);
}

void TOstrelTransform::Remove(TOstrelTransform* child) {
  // Removes every listing of the child, from the last to the first so that the indices still to
  // come do not shift. The index is tested again each time because a deletion runs Notify and the
  // cursor callback, which may shorten the list further.
  for (int64_t i = FChildren.Count() - 1; i >= 0; --i)
    if (i < FChildren.Count() && FChildren[i] == child) FChildren.Delete(i);
}

// Removes the child at the index from the list without freeing it: the list does not own its
// items. Notify undoes the parent and world links.
void TOstrelTransform::Delete(int64_t index) { FChildren.Delete(index); }

void TOstrelTransform::Clear() {
  while (FChildren.Count() > 0) FChildren.Delete(FChildren.Count() - 1);
}

TOstrelTransform* TOstrelTransform::TransformLoad(const std::string& url, TComponent* owner) {
  // The design may have a root of another component class. The cast is checked at run time, and
  // the error names the class found together with a displayable form of the address.
  TComponent* root = LoadComponentFromUrl(url, owner);
  auto* transform = dynamic_cast<TOstrelTransform*>(root);
  if (!transform)
    throw EConvertError(Format("Invalid type cast: the design \"%s\" holds a %s, not a TOstrelTransform",
                               UrlForDisplay(url), root->ClassName()));
  return transform;
}

void TOstrelTransform::AddBehavior(TOstrelBehavior* behavior) {
  if (!behavior)
    throw EInvalidArgument(Format("Cannot add a null behavior to %s", DescribeTransform(this)));
  // Adding a behavior again to the same transform does nothing, so it is listed once. One that
  // belongs elsewhere is removed there first and gets ParentChanged twice: with no parent, then
  // with this one.
  if (behavior->FParent == this) return;
  if (behavior->FParent) behavior->FParent->RemoveBehavior(behavior);
  FBehaviors.push_back(behavior);
  FAnyBehaviors = true;
  FreeNotification(behavior);
  // All links are in place before ParentChanged runs, so the behavior may look at its parent or
  // even remove itself there.
  behavior->FParent = this;
  behavior->ParentChanged();
}

// The common end of every removal. `behavior` is kept in a local because the list entry is erased,
// and ParentChanged comes last, when neither side refers to the other any more. The index must be
// valid; callers check it.
void TOstrelTransform::DetachBehavior(size_t index, bool notify) {
  TOstrelBehavior* behavior = FBehaviors[index];
  behavior->FParent = nullptr;
  FBehaviors.erase(FBehaviors.begin() + static_cast<std::ptrdiff_t>(index));
  FAnyBehaviors = !FBehaviors.empty();
  RemoveFreeNotification(behavior);
  if (notify) behavior->ParentChanged();
}

void TOstrelTransform::RemoveBehavior(int64_t index) {
  if (index < 0 || index >= BehaviorsCount()) RaiseListIndexError(index);
  DetachBehavior(static_cast<size_t>(index), true);
}

// A behavior that is not listed here is ignored, unlike a wrong index in the other overload, which
// raises.
void TOstrelTransform::RemoveBehavior(TOstrelBehavior* behavior) {
  auto it = std::find(FBehaviors.begin(), FBehaviors.end(), behavior);
  if (it != FBehaviors.end()) DetachBehavior(static_cast<size_t>(it - FBehaviors.begin()), true);
}

TOstrelBehavior* TOstrelTransform::Behaviors(int64_t index) const {
  if (index < 0 || index >= BehaviorsCount()) RaiseListIndexError(index);
  return FBehaviors[static_cast<size_t>(index)];
}

// Moves this transform alone; its children are handled by AddToWorld and RemoveFromWorld. The
// listener entry and the rigid body must leave the old world while FWorld still names it, and
// enter the new one only after it is set. The reference count starts over at 1, or 0 without a
// world.
void TOstrelTransform::SetWorld(TOstrelAbstractRootTransform* value) {
  if (FWorld == value) return;
  if (FWorld && FListenPressRelease) FWorld->UnregisterPressRelease(this);
  if (FRigidBody) FRigidBody->UninitializeBody();
  FWorld = value;
  FWorldRefCount = value ? 1 : 0;
  FWorldTransformValid = false;
  ++GWorldEpoch;
  if (FWorld && FRigidBody) {
    // Called from inside changes of the tree, which must complete: a body that cannot be
    // made is reported, not raised (adding to a world checks the usual causes first).
    try {
      FRigidBody->InitializeBody(this);
    } catch (const Exception& e) {
      LogWarning("Physics", Format("Rigid body of %s left out of the physics world: %s", DescribeTransform(this),
                                   e.Message()));
    }
  }
  if (FWorld && FListenPressRelease) FWorld->RegisterPressRelease(this);
}

// Counts the ways in which a transform is reachable from the root. A transform listed twice under
// the root has count 2, and the walk goes down again for the second listing, so its children have
// 2 as well. UniqueParent refuses such transforms, because they have no single place in the world.
void TOstrelTransform::AddToWorld(TOstrelAbstractRootTransform* world) {
  if (FWorld == world) {
    ++FWorldRefCount;
    ++GWorldEpoch;
  } else {
    if (FWorld) throw ECannotAddToAnotherWorld(CannotAddToAnotherWorldMessage);
    SetWorld(world);
  }
  for (int64_t i = 0; i < FChildren.Count(); ++i) FChildren[i]->AddToWorld(world);
}

// Mirrors AddToWorld: one reference is dropped here and one in each child for the listing that
// goes away. Only the last one calls SetWorld(nullptr), which takes the body and the listener out;
// until then the transform stays in the world.
void TOstrelTransform::RemoveFromWorld(TOstrelAbstractRootTransform* world) {
  if (world != FWorld) LogWarning(RemovingFromOtherWorldMessage);
  if (FWorldRefCount > 0) {
    if (FWorldRefCount == 1) SetWorld(nullptr);
    else --FWorldRefCount;
    ++GWorldEpoch;
  }
  for (int64_t i = 0; i < FChildren.Count(); ++i) FChildren[i]->RemoveFromWorld(world);
}

void TOstrelTransform::Notification(TComponent* component, TOperation operation) {
  TOstrelComponent::Notification(component, operation);
  // Only a component that is being freed is forgotten (a change of its owner is not a
  // removal from the tree). Its own part is gone by now: it is compared, never touched.
  if (operation != TOperation::opRemove || !component || !IsBeingFreed(component)) return;
  // The epoch must grow as the tree may lose a member without Notify being called. FWorld is
  // cleared before the children are looked at, so the cursor callback below is not read from a
  // world that is being destroyed.
  ++GWorldEpoch;
  if (static_cast<const TComponent*>(FWorld) == component) {
    FWorld = nullptr;
    FWorldRefCount = 0;
    FWorldTransformValid = false;
  }
  const int64_t before = FChildren.Count();
  FChildren.ForgetFreed(component);
  if (FChildren.Count() != before && FWorld && FWorld->OnCursorChange) FWorld->OnCursorChange(this);
  // Behaviors and the rigid body are forgotten by address alone. ParentChanged is not called, as
  // the behavior's own part no longer exists.
  std::erase_if(FBehaviors,
                [component](TOstrelBehavior* b) { return static_cast<const TComponent*>(b) == component; });
  FAnyBehaviors = !FBehaviors.empty();
  if (static_cast<const TComponent*>(FRigidBody) == component) FRigidBody = nullptr;
}

// The parent that gives this transform its one place in the world, or an exception saying why
// there is none. A return also proves that the transform is in a world exactly once and is not its
// root; methods that use FWorld afterwards without testing it for null rely on that.
TOstrelTransform* TOstrelTransform::UniqueParent() const {
  if (FWorldRefCount > 1)
    throw EMultipleReferencesInWorld(
        "Parent (and WorldTransform) not available: This instance is added multiple times to Viewport.Items, it "
        "does not have a single Parent value");
  if (FWorldRefCount == 0)
    throw ENotAddedToWorld("Parent (and WorldTransform) not available: This instance is not yet added to "
                           "Viewport.Items");
  // The count is 1 here, yet no parent is known. That is normal for the root, which is a member of
  // its own world. Otherwise the link was cleared when the most recent of several parents removed
  // the transform, while an earlier one still lists it.
  if (!FParent) {
    if (static_cast<const TOstrelTransform*>(FWorld) == this)
      throw ETransformParentUndefined("Parent not available: This is the root node (World)");
    throw ETransformParentUndefined(
        "Parent (and WorldTransform) not available: This instance was once added multiple times to "
        "Viewport.Items (it lost link to Parent)");
  }
  return FParent;
}

// ---------------------------------------------------------------------------------------------
// Flags

void TOstrelTransform::SetExists(bool value) {
  if (FExists == value) return;
  // Existence does not change any matrix, so the epoch stays; only the world's change counters
  // move, and with them the answers cached against the geometry counter.
  FExists = value;
  NotifyVisibleChange({TVisibleChange::vcVisibleGeometry});
}

void TOstrelTransform::SetVisible(bool value) {
  if (FVisible == value) return;
  FVisible = value;
  NotifyVisibleChange({TVisibleChange::vcVisibleGeometry});
}

void TOstrelTransform::SetCursor(TMouseCursor value) {
  if (FCursor == value) return;
  FCursor = value;
  if (FWorld && FWorld->OnCursorChange) FWorld->OnCursorChange(this);
}

// The flag is kept outside a world too. SetWorld registers the transform when it enters one and
// unregisters it when it leaves, so here only a transform that is already in a world needs
// registering.
void TOstrelTransform::SetListenPressRelease(bool value) {
  if (FListenPressRelease == value) return;
  FListenPressRelease = value;
  if (FWorld) {
    if (value) FWorld->RegisterPressRelease(this);
    else FWorld->UnregisterPressRelease(this);
  }
}

// ---------------------------------------------------------------------------------------------
// Transformation and matrices

void TOstrelTransform::SetCenter(const TVector3& value) {
  FCenter = value;
  // FPureTranslation selects the cheaper paths that add or subtract a vector instead of using
  // matrices. A setter may only turn it off: setting the center back to zero does not prove that
  // rotation and scale are neutral too. The matrices give the same result, only more slowly.
  if (!value.IsPerfectlyZero()) FPureTranslation = false;
  ChangedTransform();
}

void TOstrelTransform::SetRotation(const TVector4& value) {
  FRotation = value;
  // The fourth component is the angle. With an angle of 0 the axis has no effect, so the transform
  // remains a pure translation.
  if (value.Data[3] != 0) FPureTranslation = false;
  ChangedTransform();
}

void TOstrelTransform::SetScale(const TVector3& value) {
  FScale = value;
  // Written as a negated comparison, so that a NaN scale also leaves the fast path and its NaN
  // reaches the matrices, where it is looked for.
  if (!(value.Data[0] == 1 && value.Data[1] == 1 && value.Data[2] == 1)) FPureTranslation = false;
  ChangedTransform();
}

void TOstrelTransform::SetScaleOrientation(const TVector4& value) {
  FScaleOrientation = value;
  if (value.Data[3] != 0) FPureTranslation = false;
  ChangedTransform();
}

void TOstrelTransform::SetTranslation(const TVector3& value) {
  FTranslation = value;
  ChangedTransform();
}

// The result turns the default direction and up of this transform's own orientation into the given
// ones, so the same two vectors give different rotations under different orientations.
TVector4 TOstrelTransform::RotationFromDirectionUp(const TVector3& direction, const TVector3& up) const {
  return OrientationFromDirectionUp(direction, up, OrientationDefaultDirection(FOrientation),
                                    OrientationDefaultUp(FOrientation));
}

void TOstrelTransform::SetDirectionUp(const TVector3& direction, const TVector3& up, bool adjustUp) {
  // The two vectors must be perpendicular to make a rotation. adjustUp says which one gives way:
  // true keeps the direction and tilts up, false keeps up and tilts the direction. The adjustment
  // works on copies.
  TVector3 d = direction, u = up;
  if (adjustUp) MakeVectorOrthogonalInPlane(u, d);
  else MakeVectorOrthogonalInPlane(d, u);
  SetRotation(RotationFromDirectionUp(d, u));
}

void TOstrelTransform::ChangedTransform() {
  // Children are not visited, however many there are. The raised epoch makes every transform check
  // its parents at its next read, and the parent's new stamp then tells it that its own world
  // matrix is old.
  ++GWorldEpoch;
  FTransformationValid = false;
  FWorldTransformValid = false;
  NotifyVisibleChange({TVisibleChange::vcVisibleGeometry});
}

void TOstrelTransform::NotifyVisibleChange(TVisibleChanges changes) {
  if (!FWorld) return;
  // ChangeCount grows with each notice, even with an empty set, while the other two count only
  // their kind. Outside a world nothing is counted.
  ++FWorld->ChangeCount;
  if (changes.Contains(TVisibleChange::vcVisibleGeometry)) ++FWorld->GeometryChangeCount;
  if (changes.Contains(TVisibleChange::vcVisibleNonGeometry)) ++FWorld->OtherChangeCount;
}

void TOstrelTransform::EnsureTransformation() const {
  // The matrix and its inverse are built together at the first read after a change, so setting
  // several properties in a row costs one computation.
  if (FTransformationValid) return;
  FTransformation.Init();
  if (FPureTranslation) FTransformation.Translate(FTranslation);
  else FTransformation.Multiply(FCenter, FRotation, FScale, FScaleOrientation, FTranslation);
  FTransformationValid = true;
}

const TMatrix4& TOstrelTransform::Transform() const {
  EnsureTransformation();
  return FTransformation.Transform;
}

const TMatrix4& TOstrelTransform::InverseTransform() const {
  EnsureTransformation();
  return FTransformation.InverseTransform;
}

// Brings the world matrix up to date, parents first. Suppose the parent has stamp 5 and this
// transform remembers 5. The parent moves, is rebuilt and takes stamp 6; 6 differs from 5, so this
// matrix is rebuilt too and takes stamp 7, which its own children will notice in turn. If nothing
// above changed, the stamps match and no matrix is multiplied.
void TOstrelTransform::UpdateWorldTransformation() const {
  if (FWorldEpoch == GWorldEpoch) return;
  const bool isWorld = static_cast<const TOstrelTransform*>(FWorld) == this;
  const TOstrelTransform* parent = nullptr;
  if (!isWorld) {
    // Raises for a transform with no single place in a world. The epoch is recorded only at the
    // end, so after an exception the next read tries again and does not trust the old matrix.
    parent = UniqueParent();
    parent->UpdateWorldTransformation();
    if (parent->FWorldTransformationId != FParentWorldTransformationId) {
      FParentWorldTransformationId = parent->FWorldTransformationId;
      FWorldTransformValid = false;
    }
  }
  if (!FWorldTransformValid) {
    FWorldTransformationId = TakeTransformId();
    FWorldTransform = isWorld ? Transform() : parent->FWorldTransform * Transform();
    // Only marked here: the inverse is often not needed, and CurrentWorldInverse makes it when it
    // is.
    FWorldInverseValid = false;
    FWorldTransformValid = true;
  }
  FWorldEpoch = GWorldEpoch;
}

const TMatrix4& TOstrelTransform::WorldTransform() const {
  UpdateWorldTransformation();
  return FWorldTransform;
}

const TMatrix4& TOstrelTransform::WorldInverseTransform() const {
  UpdateWorldTransformation();
  return CurrentWorldInverse();
}

// Needs world matrices that are up to date, which is why WorldInverseTransform updates them first.
// The update has already passed through every parent, so FParent is known to be set and each
// level's valid flag can be trusted without another check of the epoch.
const TMatrix4& TOstrelTransform::CurrentWorldInverse() const {
  if (!FWorldInverseValid) {
    if (static_cast<const TOstrelTransform*>(FWorld) == this)
      FWorldInverseTransform = InverseTransform();
    else
      FWorldInverseTransform = InverseTransform() * FParent->CurrentWorldInverse();
    FWorldInverseValid = true;
  }
  return FWorldInverseTransform;
}

// Tells without raising whether WorldTransform would succeed. The whole chain is tested, since a
// parent that is referenced twice leaves its descendants without a single matrix as well. The loop
// ends at the root, which is its own world, or at the first broken link.
bool TOstrelTransform::HasWorldTransform() const {
  for (const TOstrelTransform* t = this;; t = t->FParent) {
    if (!t->FWorld) return false;
    if (static_cast<const TOstrelTransform*>(t->FWorld) == t) return true;
    if (t->FWorldRefCount != 1 || !t->FParent) return false;
  }
}

TVector3 TOstrelTransform::LocalToWorld(const TVector3& point) const { return WorldTransform().MultPoint(point); }
TVector3 TOstrelTransform::LocalToWorldDirection(const TVector3& direction) const {
  return WorldTransform().MultDirection(direction);
}
TVector3 TOstrelTransform::WorldToLocal(const TVector3& point) const {
  return WorldInverseTransform().MultPoint(point);
}
TVector3 TOstrelTransform::WorldToLocalDirection(const TVector3& direction) const {
  return WorldInverseTransform().MultDirection(direction);
}
// A distance has no direction, so one averaged scale of the world matrix is used. It is exact for
// a uniform scale: with scale 2, a local 3 becomes 6, and WorldToLocalDistance turns 6 back into
// 3. With different scales per axis it is an approximation.
float TOstrelTransform::LocalToWorldDistance(float distance) const {
  return distance * Approximate3DScale(WorldTransform());
}
float TOstrelTransform::WorldToLocalDistance(float distance) const {
  return distance / Approximate3DScale(WorldTransform());
}

// ---------------------------------------------------------------------------------------------
// Boxes and points

TBox3D TOstrelTransform::BoundingBox() const {
  const TBox3D local = LocalBoundingBox();
  // The box is given in the parent's space. A NaN in the local box, the matrix or the result
  // yields the empty box, because a parent includes it in its own box, where one NaN could spoil
  // the boxes of all ancestors.
  if (local.IsEmpty() || BoxHasNaN(local)) return TBox3D::Empty();
  TBox3D result;
  if (FPureTranslation) {
    result = local.Translate(FTranslation);
  } else {
    if (MatrixHasNaN(Transform())) return TBox3D::Empty();
    result = local.Transform(Transform());
  }
  return BoxHasNaN(result) ? TBox3D::Empty() : result;
}

TBox3D TOstrelTransform::LocalBoundingBox() const {
  TBox3D result = TBox3D::Empty();
  // A transform that does not exist has an empty box and its children are not asked. Since an
  // empty box adds nothing, it also vanishes from the box of its parent.
  if (!GetExists()) return result;
  for (const TOstrelTransform* child : FChildren)
    if (!child->FExcludeFromParentBox) result.Include(child->BoundingBox());
  return result;
}

// Outside a world the Y axis (1) is taken as vertical, in agreement with the root's default up
// vector.
int TOstrelTransform::GravityCoordinateOrDefault() const { return FWorld ? FWorld->GravityCoordinate() : 1; }

// The point from which height and movement are tested, in the parent's space. With a box from 0 to
// 2 along gravity and a middle fraction of 0.5 it lies 1 above the translation. An empty box
// leaves the plain translation.
TVector3 TOstrelTransform::MiddlePoint() const {
  TVector3 result = FTranslation;
  const TBox3D box = LocalBoundingBox();
  if (!box.IsEmpty()) {
    const int gc = GravityCoordinateOrDefault();
    result.Data[gc] += box.Data[0].Data[gc] + PreferredHeight();
  }
  return result;
}

// The height at which the middle point should stay above ground: a fraction of the box's extent
// along the gravity axis. Zero means that there is no box, and UpdateSimpleGravity then does
// nothing.
float TOstrelTransform::PreferredHeight() const {
  const TBox3D box = LocalBoundingBox();
  if (box.IsEmpty()) return 0;
  const int gc = GravityCoordinateOrDefault();
  return (box.Data[1].Data[gc] - box.Data[0].Data[gc]) * FMiddleFraction;
}

// A radius of 0 means that there is no collision sphere. `radius` is written in both cases, so
// callers may pass an uninitialised variable.
bool TOstrelTransform::CollisionSphere(float& radius) const {
  radius = FCollisionSphereRadius;
  return radius != 0;
}

// A hook for descendants: UpdateSimpleGravity calls it with the distance fallen when a downward
// fall ends.
void TOstrelTransform::Landed(float) {}

// ---------------------------------------------------------------------------------------------
// Input

bool TOstrelTransform::Press(const TInputPressRelease& event) {
  if (!GetExists()) return false;
  // The first child that handles the event ends the walk, so children earlier in the list take
  // precedence. The count is read again on each turn, because a handler may add or remove
  // children.
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (FChildren[i]->Press(event)) return true;
  return false;
}

bool TOstrelTransform::Release(const TInputPressRelease& event) {
  if (!GetExists()) return false;
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (FChildren[i]->Release(event)) return true;
  return false;
}

// Not handled by default, so an event over a transform counts as taken only when a descendant says
// so.
bool TOstrelTransform::PointingDevicePress(const TRayCollisionNode&, float) { return false; }
bool TOstrelTransform::PointingDeviceRelease(const TRayCollisionNode&, float, bool) { return false; }
bool TOstrelTransform::PointingDeviceMove(const TRayCollisionNode&, float) { return false; }

// ---------------------------------------------------------------------------------------------
// Rendering

namespace {

// Restores the transform and frustum of the parameters however rendering ends.
struct TRenderParamsRestore {
  // Render points the parameters at matrices and a frustum in its own stack frame. They must point
  // back at the caller's before that frame ends, or the next sibling would read dead memory; doing
  // it in a destructor covers exceptions too.
  TRenderParams& Params;
  const TMatrix4* Transform;
  const TMatrix4* InverseTransform;
  bool TransformIdentity;
  const TFrustum* Frustum;
  explicit TRenderParamsRestore(TRenderParams& params)
      : Params(params), Transform(params.Transform), InverseTransform(params.InverseTransform),
        TransformIdentity(params.TransformIdentity), Frustum(params.Frustum) {}
  ~TRenderParamsRestore() {
    Params.Transform = Transform;
    Params.InverseTransform = InverseTransform;
    Params.TransformIdentity = TransformIdentity;
    Params.Frustum = Frustum;
  }
  TRenderParamsRestore(const TRenderParamsRestore&) = delete;
  TRenderParamsRestore& operator=(const TRenderParamsRestore&) = delete;
};

bool VectorHasNaN(const TVector3& v) { return std::isnan(v.Data[0]) || std::isnan(v.Data[1]) || std::isnan(v.Data[2]); }

}  // namespace

void TOstrelTransform::Render(TRenderParams& params) {
  // A transform without any effect hands the parameters on untouched, so TransformIdentity keeps
  // its value and no matrix is copied.
  if (FPureTranslation && FTranslation.IsPerfectlyZero()) {
    LocalRender(params);
    return;
  }
  // A pure translation can only carry NaN in its vector, so three tests replace the building and
  // scanning of two matrices.
  const bool hasNaN = FPureTranslation ? VectorHasNaN(FTranslation)
                                       : MatrixHasNaN(Transform()) || MatrixHasNaN(InverseTransform());
  if (hasNaN) {
    LogWarning("Transform", "Inverse transform matrix has NaN value inside:\r\n" + InverseTransform().ToString("  ") +
                                "\r\n" +
                                Format("  Matrix source: Center %s, Rotation %s, Scale %s, ScaleOrientation %s, "
                                       "Translation %s",
                                       FCenter.ToString(), FRotation.ToString(), FScale.ToString(),
                                       FScaleOrientation.ToString(), FTranslation.ToString()));
    // The whole subtree is left out, because every matrix below would inherit the NaN. The warning
    // lists the source properties, so the wrong one can be found.
    return;
  }
  TRenderParamsRestore restore(params);
  TMatrix4 transform, inverse;
  TFrustum frustum;
  if (FPureTranslation) {
    transform = *params.Transform;
    inverse = *params.InverseTransform;
    MultMatricesTranslation(transform, inverse, FTranslation);
    if (params.Frustum) {
      frustum = *params.Frustum;
      // The frustum goes into this transform's space, so it moves against the translation: for an
      // object at x = 5, a plane at x = 7 becomes one at x = 2. The children then test their local
      // boxes against it directly.
      frustum.Move(-FTranslation);
    }
  } else {
    transform = *params.Transform * Transform();
    // The accumulated inverse grows on its left side while the matrix grows on its right, which
    // keeps the two inverse to each other at every depth.
    inverse = InverseTransform() * *params.InverseTransform;
    if (params.Frustum) frustum = params.Frustum->ToLocalSpace(Transform());
  }
  params.Transform = &transform;
  params.InverseTransform = &inverse;
  params.TransformIdentity = false;
  if (params.Frustum) params.Frustum = &frustum;
  LocalRender(params);
}

void TOstrelTransform::LocalRender(TRenderParams& params) {
  // Tested after the matrices are set up, and in this method, so a descendant that overrides
  // LocalRender has to make the test itself or call this one.
  if (!GetVisible()) return;
  for (int64_t i = 0; i < FChildren.Count(); ++i) FChildren[i]->Render(params);
}

void TOstrelTransform::LocalRenderShadowVolume(TBaseShadowVolumeRenderer& renderer, bool parentTransformIsIdentity,
                                               const TMatrix4& parentTransform) {
  // Asks for existence and not for visibility, and a transform that casts no shadow volumes
  // silences its whole subtree with it.
  if (!GetExists() || !FCastsShadowVolumes) return;
  for (int64_t i = 0; i < FChildren.Count(); ++i) {
    TOstrelTransform* child = FChildren[i];
    if (child->FPureTranslation && child->FTranslation.IsPerfectlyZero()) {
      // parentTransform already includes this transform. Each child's own matrix is multiplied in
      // here and its Local form called, and the identity flag is passed on only while nothing has
      // been applied.
      child->LocalRenderShadowVolume(renderer, parentTransformIsIdentity, parentTransform);
    } else {
      const TMatrix4 m = child->FPureTranslation ? parentTransform * MakeTranslationMatrix(child->FTranslation)
                                                 : parentTransform * child->Transform();
      child->LocalRenderShadowVolume(renderer, false, m);
    }
  }
}

void TOstrelTransform::PrepareResources(TPrepareResourcesOptions options, bool progressStep, TPrepareParams* params) {
  // Registration happens at the first preparation, not in the constructor, so transforms that were
  // never prepared stay off the application's list. The flag prevents a second entry and tells the
  // destructor whether there is one to remove.
  for (int64_t i = 0; i < FChildren.Count(); ++i) FChildren[i]->PrepareResources(options, progressStep, params);
  if (!FRegisteredForContextClose) {
    ApplicationProperties()->OnGLContextCloseObject.Add(MakeMethod(this, &TOstrelTransform::GLContextCloseEvent));
    FRegisteredForContextClose = true;
  }
}

// Only the steps of the children are added up; this class contributes none itself, so a childless
// transform answers 0.
int32_t TOstrelTransform::PrepareResourcesSteps() {
  int32_t result = 0;
  for (int64_t i = 0; i < FChildren.Count(); ++i) result += FChildren[i]->PrepareResourcesSteps();
  return result;
}

void TOstrelTransform::GLContextClose() {}

void TOstrelTransform::GLContextCloseEvent(TObject*) { GLContextClose(); }

// ---------------------------------------------------------------------------------------------
// Per-frame update

void TOstrelTransform::Update(float secondsPassed, TRemoveRequest& removeMe) {
  (void)removeMe;
  // A transform that does not exist pauses its behaviors, its whole subtree, its gravity and its
  // body together.
  if (!GetExists()) return;

  // The index advances only when nothing is removed. If the behavior at 1 of 3 asks to go, the one
  // at 2 slides into its place, and the next turn at index 1 updates it instead of skipping it.
  for (size_t i = 0; FAnyBehaviors && i < FBehaviors.size();) {
    TOstrelBehavior* behavior = FBehaviors[i];
    TRemoveRequest request = TRemoveRequest::rrNone;
    behavior->Update(secondsPassed, request);
    if (request == TRemoveRequest::rrNone) {
      ++i;
      continue;
    }
    // The update may have changed the list: find the behavior again.
    auto it = std::find(FBehaviors.begin(), FBehaviors.end(), behavior);
    if (it != FBehaviors.end()) DetachBehavior(static_cast<size_t>(it - FBehaviors.begin()), true);
    // Freed only after it has been detached, so that the list holds no pointer to it. A behavior
    // that its own update already detached must still be freed here when it asks for that.
    if (request == TRemoveRequest::rrRemoveAndFree) delete behavior;
  }

  for (int64_t i = 0; i < FChildren.Count();) {
    FChildren.PrefetchAhead(i);
    TOstrelTransform* child = FChildren[i];
    TRemoveRequest request = TRemoveRequest::rrNone;
    child->Update(secondsPassed, request);
    if (request == TRemoveRequest::rrNone) {
      ++i;
      continue;
    }
    // The child usually still sits at index i; the search runs only if its update rearranged the
    // list, and -1 means that it has already left. One listing is removed, then the child is freed
    // on request, and its destructor takes care of the others.
    const int64_t index = (i < FChildren.Count() && FChildren[i] == child) ? i : FChildren.IndexOf(child);
    if (index >= 0) FChildren.Delete(index);
    if (request == TRemoveRequest::rrRemoveAndFree) delete child;
  }

  // Runs after behaviors and children, so gravity and the physics body work with the positions set
  // in this frame. In the editor neither moves anything, which keeps the design as it was laid
  // out.
  if (!EditorDesignMode) {
    if (FGravity) UpdateSimpleGravity(secondsPassed);
    if (FRigidBody) FRigidBody->Synchronize();
  }
}

// ---------------------------------------------------------------------------------------------
// Serialisation

namespace {

// Hands one list of components to a serialisation process: writing skips sub-components and
// transient ones, reading takes only components of class T (`kind` names it in the error),
// and clearing frees, from the last to the first, every item that would be written.
template <class T>
void ProcessDesignList(TSerializationProcess& process, const std::string& listName, const char* kind,
                       const TComponent* owner, const std::function<int64_t()>& count,
                       const std::function<T*(int64_t)>& item, const std::function<void(T*)>& add) {
  // The lambdas refer to the parameters of this function, so they are valid only while this call
  // runs and must not be stored by the process.
  process.ProcessComponentList(
      listName,
      [&](const TSerializationProcessCallback& callback) {
        for (int64_t i = 0; i < count(); ++i)
          if (IsStoredInDesign(item(i))) callback(item(i));
      },
      [&](TComponent* component) {
        // The cast gives null for a null component too, which is why the message has a word for
        // that case.
        T* typed = dynamic_cast<T*>(component);
        if (!typed)
          throw EInvalidArgument(Format("Cannot add %s to the list \"%s\" of %s: it is not a %s",
                                        component ? component->ClassName() : "nil", listName,
                                        DescribeTransform(owner), kind));
        add(typed);
      },
      [&]() {
        // Each deletion makes the item leave the list by itself. Going backwards keeps the
        // remaining indices valid, and the count is tested again since one deletion can take
        // several entries, such as an item listed twice.
        for (int64_t i = count() - 1; i >= 0; --i)
          if (i < count() && IsStoredInDesign(item(i))) delete item(i);
      });
}

}  // namespace

void TOstrelTransform::CustomSerialization(TSerializationProcess& process) {
  TOstrelComponent::CustomSerialization(process);
  // Reading goes through Add and AddBehavior, so a loaded tree passes the same checks for cycles
  // and worlds as one built in code, and gets the same links.
  ProcessDesignList<TOstrelTransform>(
      process, "Children", "transform", this, [this] { return FChildren.Count(); },
      [this](int64_t i) { return FChildren[i]; }, [this](TOstrelTransform* child) { Add(child); });
  ProcessDesignList<TOstrelBehavior>(
      process, "Behaviors", "behavior", this, [this] { return BehaviorsCount(); },
      [this](int64_t i) { return FBehaviors[static_cast<size_t>(i)]; },
      [this](TOstrelBehavior* behavior) { AddBehavior(behavior); });
}

// The names must match those under which RegisterOstrelTransformProperties publishes the
// properties; any other name is left to the parent class.
TPropertySections TOstrelTransform::PropertySections(const std::string& propertyName) const {
  if (propertyName == "Exists") return {TPropertySection::psBasic};
  if (propertyName == "CenterPersistent" || propertyName == "RotationPersistent" ||
      propertyName == "ScalePersistent" || propertyName == "ScaleOrientationPersistent" ||
      propertyName == "TranslationPersistent")
    return {TPropertySection::psBasic, TPropertySection::psLayout};
  return TOstrelComponent::PropertySections(propertyName);
}

TOstrelTransform::TPersistentVectors& TOstrelTransform::Persistent() const {
  if (!FPersistent) {
    auto p = std::make_unique<TPersistentVectors>();
    // The published getters are const, while the objects must also write through the setters. They
    // keep a raw pointer to this transform, which holds because the transform owns them and they
    // are not shared.
    auto* self = const_cast<TOstrelTransform*>(this);
    auto bind3 = [self](TOstrelVector3Persistent& v, const TVector3& (TOstrelTransform::*get)() const,
                        void (TOstrelTransform::*set)(const TVector3&), const TVector3& def) {
      v.GetValueHandler = TMethod<TVector3()>::Make(self, get);
      v.SetValueHandler = TMethod<void(const TVector3&)>::Make(self, set);
      v.DefaultValue = def;
    };
    auto bind4 = [self](TOstrelVector4Persistent& v, const TVector4& (TOstrelTransform::*get)() const,
                        void (TOstrelTransform::*set)(const TVector4&)) {
      v.GetValueHandler = TMethod<TVector4()>::Make(self, get);
      v.SetValueHandler = TMethod<void(const TVector4&)>::Make(self, set);
      v.DefaultValue = TVector4(0, 0, 0, 0);
    };
    bind3(p->Center, &TOstrelTransform::Center, &TOstrelTransform::SetCenter, TVector3(0, 0, 0));
    bind4(p->Rotation, &TOstrelTransform::Rotation, &TOstrelTransform::SetRotation);
    // The neutral value of a scale is 1 on each axis, while the other vectors are neutral at 0.
    bind3(p->Scale, &TOstrelTransform::Scale, &TOstrelTransform::SetScale, TVector3(1, 1, 1));
    bind4(p->ScaleOrientation, &TOstrelTransform::ScaleOrientation, &TOstrelTransform::SetScaleOrientation);
    bind3(p->Translation, &TOstrelTransform::Translation, &TOstrelTransform::SetTranslation, TVector3(0, 0, 0));
    // Stored only when all five are bound, so an exception on the way leaves FPersistent empty and
    // the next call starts over.
    FPersistent = std::move(p);
  }
  return *FPersistent;
}

TOstrelVector3Persistent* TOstrelTransform::CenterPersistent() const { return &Persistent().Center; }
TOstrelVector4Persistent* TOstrelTransform::RotationPersistent() const { return &Persistent().Rotation; }
TOstrelVector3Persistent* TOstrelTransform::ScalePersistent() const { return &Persistent().Scale; }
TOstrelVector4Persistent* TOstrelTransform::ScaleOrientationPersistent() const {
  return &Persistent().ScaleOrientation;
}
TOstrelVector3Persistent* TOstrelTransform::TranslationPersistent() const { return &Persistent().Translation; }

// ---------------------------------------------------------------------------------------------
// Collisions: local forms

namespace {

// The above-height of a height query that hit nothing.
constexpr float NoHeight = std::numeric_limits<float>::max();

// Disables a transform for the time of a query, whatever the query does.
struct TDisableGuard {
  // Without it a transform that asks how far the ground is, or whether it may move, would find its
  // own geometry first. Every Disable needs one Enable, also when the query throws, which the
  // destructor guarantees.
  TOstrelTransform& Transform;
  explicit TDisableGuard(TOstrelTransform& transform) : Transform(transform) { Transform.Disable(); }
  ~TDisableGuard() { Transform.Enable(); }
  TDisableGuard(const TDisableGuard&) = delete;
  TDisableGuard& operator=(const TDisableGuard&) = delete;
};

}  // namespace

// The answer comes from the child with the smallest height, and height, triangle and result are
// taken over together. Children that find nothing report the largest float, which is not smaller
// than the starting value, so they do not displace a real hit.
bool TOstrelTransform::LocalHeightCollision(const TVector3& position, const TVector3& gravityUp,
                                            const TTriangleIgnoreFunc& trianglesToIgnore, float& aboveHeight,
                                            TTriangle*& aboveGround) {
  aboveHeight = NoHeight;
  aboveGround = nullptr;
  if (!GetCollides()) return false;
  bool result = false;
  for (int64_t i = 0; i < FChildren.Count(); ++i) {
    float childHeight;
    TTriangle* childGround;
    const bool childResult =
        FChildren[i]->HeightCollision(position, gravityUp, trianglesToIgnore, childHeight, childGround);
    if (childHeight < aboveHeight) {
      aboveHeight = childHeight;
      aboveGround = childGround;
      result = childResult;
    }
  }
  return result;
}

// Only the first child may correct the move, for example by sliding it along a wall; the others
// can merely accept or refuse the corrected position. The order of the children therefore matters,
// and the one to slide along belongs at index 0.
bool TOstrelTransform::LocalMoveSlideCollision(const TVector3& oldPos, const TVector3& proposedNewPos,
                                               TVector3& newPos, bool isRadius, float radius, const TBox3D& oldBox,
                                               const TBox3D& newBox, const TTriangleIgnoreFunc& trianglesToIgnore) {
  newPos = proposedNewPos;
  if (!GetCollides() || FChildren.Count() == 0) return true;
  if (!FChildren[0]->MoveCollision(oldPos, proposedNewPos, newPos, isRadius, radius, oldBox, newBox,
                                   trianglesToIgnore))
    return false;
  for (int64_t i = 1; i < FChildren.Count(); ++i)
    if (!FChildren[i]->MoveCollision(oldPos, newPos, isRadius, radius, oldBox, newBox, trianglesToIgnore))
      return false;
  return true;
}

// The form without correction: the children all judge the same newPos, so their order does not
// affect the answer. A transform that does not collide allows everything.
bool TOstrelTransform::LocalMoveAllowed(const TVector3& oldPos, const TVector3& newPos, bool isRadius, float radius,
                                        const TBox3D& oldBox, const TBox3D& newBox,
                                        const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) return true;
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (!FChildren[i]->MoveCollision(oldPos, newPos, isRadius, radius, oldBox, newBox, trianglesToIgnore))
      return false;
  return true;
}

bool TOstrelTransform::LocalSegmentCollision(const TVector3& pos1, const TVector3& pos2,
                                             const TTriangleIgnoreFunc& trianglesToIgnore, bool lineOfSight) {
  // A line of sight is blocked by anything that exists, even if one can walk through it, so that
  // query asks GetExists instead of GetCollides.
  if (!(lineOfSight ? GetExists() : GetCollides())) return false;
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (FChildren[i]->SegmentCollision(pos1, pos2, trianglesToIgnore, lineOfSight)) return true;
  return false;
}

bool TOstrelTransform::LocalSphereCollision(const TVector3& pos, float radius,
                                            const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) return false;
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (FChildren[i]->SphereCollision(pos, radius, trianglesToIgnore)) return true;
  return false;
}

bool TOstrelTransform::LocalSphereCollision2D(const TVector2& pos, float radius,
                                              const TTriangleIgnoreFunc& trianglesToIgnore, TCollisionChain* details) {
  if (!GetCollides()) return false;
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (FChildren[i]->SphereCollision2D(pos, radius, trianglesToIgnore, details)) {
      // Added on the way back up, so the chain starts with the deepest transform hit and ends with
      // the outermost. `details` may be null when the caller wants only the answer.
      if (details) details->Add(this);
      return true;
    }
  return false;
}

bool TOstrelTransform::LocalPointCollision2D(const TVector2& point, const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) return false;
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (FChildren[i]->PointCollision2D(point, trianglesToIgnore)) return true;
  return false;
}

bool TOstrelTransform::LocalBoxCollision(const TBox3D& box, const TTriangleIgnoreFunc& trianglesToIgnore) {
  // Any hit is enough, so the walk stops at the first child that reports one and does not say
  // which child it was.
  if (!GetCollides()) return false;
  for (int64_t i = 0; i < FChildren.Count(); ++i)
    if (FChildren[i]->BoxCollision(box, trianglesToIgnore)) return true;
  return false;
}

std::unique_ptr<TRayCollision> TOstrelTransform::LocalRayCollision(const TVector3& rayOrigin,
                                                                   const TVector3& rayDirection,
                                                                   const TTriangleIgnoreFunc& trianglesToIgnore) {
  // Rays follow GetPickable and not GetCollides, so an object can be clicked without blocking
  // movement and the reverse.
  if (!GetPickable()) return nullptr;
  std::unique_ptr<TRayCollision> result;
  for (int64_t i = 0; i < FChildren.Count(); ++i) {
    FChildren.PrefetchAhead(i);
    std::unique_ptr<TRayCollision> hit = FChildren[i]->RayCollision(rayOrigin, rayDirection, trianglesToIgnore);
    // Strictly smaller, so of two hits at the same distance the child earlier in the list wins.
    if (hit && (!result || hit->Distance < result->Distance)) result = std::move(hit);
  }
  if (result) {
    TRayCollisionNode node;
    node.Item = this;
    // The child's node already holds the hit in this transform's space, as the child's
    // RayCollision converted it to that of its parent. Say the child sits at x = 1 and is hit at
    // its local x = 2: this node starts with 3, and RayCollision of this transform then adds its
    // own translation.
    node.Point = result->Count() > 0 ? result->L()[result->Count() - 1].Point : rayOrigin;
    node.RayOrigin = rayOrigin;
    node.RayDirection = rayDirection;
    result->Add(node);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Collisions: world-space forms

bool TOstrelTransform::HeightCollision(const TVector3& position, const TVector3& gravityUp,
                                       const TTriangleIgnoreFunc& trianglesToIgnore, float& aboveHeight,
                                       TTriangle*& aboveGround) {
  // The outputs are filled on this path as well, because LocalHeightCollision of the parent
  // compares the height without looking at the result.
  if (!GetCollides()) {
    aboveHeight = NoHeight;
    aboveGround = nullptr;
    return false;
  }
  if (FPureTranslation)
    return LocalHeightCollision(position - FTranslation, gravityUp, trianglesToIgnore, aboveHeight, aboveGround);
  const TMatrix4& inverse = InverseTransform();
  // The position is converted as a point and gravityUp as a direction, so the translation moves
  // the first and leaves the second alone.
  return LocalHeightCollision(inverse.MultPoint(position), inverse.MultDirection(gravityUp), trianglesToIgnore,
                              aboveHeight, aboveGround);
}

bool TOstrelTransform::MoveCollision(const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos,
                                     bool isRadius, float radius, const TBox3D& oldBox, const TBox3D& newBox,
                                     const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) {
    newPos = proposedNewPos;
    return true;
  }
  TVector3 localNewPos;
  bool result;
  if (FPureTranslation) {
    result = LocalMoveSlideCollision(oldPos - FTranslation, proposedNewPos - FTranslation, localNewPos, isRadius,
                                     radius, oldBox.AntiTranslate(FTranslation), newBox.AntiTranslate(FTranslation),
                                     trianglesToIgnore);
    // The corrected position comes back in local space and must be returned in the parent's, where
    // the next sibling of this transform is tested against it.
    newPos = localNewPos + FTranslation;
  } else {
    const TMatrix4& inverse = InverseTransform();
    // The sphere shrinks as the transform grows: radius 1 against an object scaled by 2 is tested
    // as 0.5 in its local space. Only this transform's own scale is divided out, since its
    // ancestors have already divided by theirs. The boxes are converted with the inverse matrix.
    result = LocalMoveSlideCollision(inverse.MultPoint(oldPos), inverse.MultPoint(proposedNewPos), localNewPos,
                                     isRadius, radius / Approximate3DScale(FScale), oldBox.Transform(inverse),
                                     newBox.Transform(inverse), trianglesToIgnore);
    newPos = Transform().MultPoint(localNewPos);
  }
  return result;
}

bool TOstrelTransform::MoveCollision(const TVector3& oldPos, const TVector3& newPos, bool isRadius, float radius,
                                     const TBox3D& oldBox, const TBox3D& newBox,
                                     const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) return true;
  if (FPureTranslation)
    return LocalMoveAllowed(oldPos - FTranslation, newPos - FTranslation, isRadius, radius,
                            oldBox.AntiTranslate(FTranslation), newBox.AntiTranslate(FTranslation),
                            trianglesToIgnore);
  const TMatrix4& inverse = InverseTransform();
  return LocalMoveAllowed(inverse.MultPoint(oldPos), inverse.MultPoint(newPos), isRadius,
                          radius / Approximate3DScale(FScale), oldBox.Transform(inverse), newBox.Transform(inverse),
                          trianglesToIgnore);
}

bool TOstrelTransform::SegmentCollision(const TVector3& pos1, const TVector3& pos2,
                                        const TTriangleIgnoreFunc& trianglesToIgnore, bool lineOfSight) {
  // The same test as in LocalSegmentCollision, made here first so that a transform which is out of
  // play costs no conversion of points.
  if (!(lineOfSight ? GetExists() : GetCollides())) return false;
  if (FPureTranslation)
    return LocalSegmentCollision(pos1 - FTranslation, pos2 - FTranslation, trianglesToIgnore, lineOfSight);
  const TMatrix4& inverse = InverseTransform();
  return LocalSegmentCollision(inverse.MultPoint(pos1), inverse.MultPoint(pos2), trianglesToIgnore, lineOfSight);
}

bool TOstrelTransform::SphereCollision(const TVector3& pos, float radius,
                                       const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) return false;
  if (FPureTranslation) return LocalSphereCollision(pos - FTranslation, radius, trianglesToIgnore);
  return LocalSphereCollision(InverseTransform().MultPoint(pos), radius / Approximate3DScale(FScale),
                              trianglesToIgnore);
}

bool TOstrelTransform::SphereCollision2D(const TVector2& pos, float radius,
                                         const TTriangleIgnoreFunc& trianglesToIgnore, TCollisionChain* details) {
  if (!GetCollides()) return false;
  if (FPureTranslation) return LocalSphereCollision2D(pos - FTranslation.XY(), radius, trianglesToIgnore, details);
  // In 2D only the X and Y scales count, so a flat object with an unusual Z scale does not distort
  // the radius.
  return LocalSphereCollision2D(InverseTransform().MultPoint(pos), radius / Approximate2DScale(FScale.XY()),
                                trianglesToIgnore, details);
}

bool TOstrelTransform::PointCollision2D(const TVector2& point, const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) return false;
  if (FPureTranslation) return LocalPointCollision2D(point - FTranslation.XY(), trianglesToIgnore);
  return LocalPointCollision2D(InverseTransform().MultPoint(point), trianglesToIgnore);
}

bool TOstrelTransform::BoxCollision(const TBox3D& box, const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetCollides()) return false;
  if (FPureTranslation) return LocalBoxCollision(box.AntiTranslate(FTranslation), trianglesToIgnore);
  return LocalBoxCollision(box.Transform(InverseTransform()), trianglesToIgnore);
}

std::unique_ptr<TRayCollision> TOstrelTransform::RayCollision(const TVector3& rayOrigin, const TVector3& rayDirection,
                                                              const TTriangleIgnoreFunc& trianglesToIgnore) {
  if (!GetPickable()) return nullptr;
  std::unique_ptr<TRayCollision> result;
  if (FPureTranslation) {
    result = LocalRayCollision(rayOrigin - FTranslation, rayDirection, trianglesToIgnore);
    // Only the last node, the one for this transform, is converted; the nodes below keep the
    // spaces of their own parents. The count is tested because an overridden LocalRayCollision may
    // return a chain without nodes.
    if (result && result->Count() > 0) result->L()[result->Count() - 1].Point += FTranslation;
  } else {
    const TMatrix4& inverse = InverseTransform();
    result = LocalRayCollision(inverse.MultPoint(rayOrigin), inverse.MultDirection(rayDirection), trianglesToIgnore);
    if (result && result->Count() > 0) {
      TVector3& point = result->L()[result->Count() - 1].Point;
      point = Transform().MultPoint(point);
    }
  }
  if (result && result->Count() > 0) {
    TRayCollisionNode& node = result->L()[result->Count() - 1];
    // The node gets the ray as it was before the conversion, so its point and ray are both in the
    // space of this transform's parent.
    node.RayOrigin = rayOrigin;
    node.RayDirection = rayDirection;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Collisions: a transform asking about its surroundings

bool TOstrelTransform::Height(const TVector3& position, float& aboveHeight) {
  TTriangle* aboveGround;
  return Height(position, aboveHeight, aboveGround);
}

// Position and height are in the parent's space, the query itself in the world's. UniqueParent
// comes first and raises outside a world, so FWorld is set below. The height is converted back
// only after a hit; otherwise it stays as the world gave it, and a largest float meaning "nothing"
// is not scaled.
bool TOstrelTransform::Height(const TVector3& position, float& aboveHeight, TTriangle*& aboveGround) {
  const TOstrelTransform* parent = UniqueParent();
  const TVector3 worldPosition = parent->LocalToWorld(position);
  bool result;
  {
    TDisableGuard guard(*this);
    result = FWorld->WorldHeight(worldPosition, aboveHeight, aboveGround);
  }
  if (result) aboveHeight = parent->WorldToLocalDistance(aboveHeight);
  return result;
}

// The radius and world-space box of a transform that moves by `worldMove`, for its move queries.
struct TOstrelTransform::TMoveShape {
  // All values are in world units. Radius is 0 when IsRadius is false, and the boxes are empty
  // when the transform has no usable box.
  bool IsRadius;
  float Radius;
  TBox3D OldBox, NewBox;
};

// Both boxes have the same size and orientation, with the new one shifted by worldMove. A NaN in
// the local box or the matrix gives empty boxes instead of reaching the collision code.
TOstrelTransform::TMoveShape TOstrelTransform::MoveShape(const TVector3& worldMove) const {
  TMoveShape shape;
  shape.IsRadius = CollisionSphere(shape.Radius);
  shape.Radius = shape.IsRadius ? LocalToWorldDistance(shape.Radius) : 0;
  const TBox3D local = LocalBoundingBox();
  const TMatrix4& world = WorldTransform();
  shape.OldBox = local.IsEmpty() || BoxHasNaN(local) || MatrixHasNaN(world) ? TBox3D::Empty() : local.Transform(world);
  shape.NewBox = shape.OldBox.Translate(worldMove);
  return shape;
}

// Takes and returns positions in the parent's space. newPos is written only when the move is
// allowed, so a caller must look at the result before reading it.
bool TOstrelTransform::MoveAllowed(const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos,
                                   bool becauseOfGravity) {
  const TOstrelTransform* parent = UniqueParent();
  const TVector3 oldWorld = parent->LocalToWorld(oldPos);
  const TVector3 proposedWorld = parent->LocalToWorld(proposedNewPos);
  // Measured before Disable, which empties the box.
  const TMoveShape shape = MoveShape(proposedWorld - oldWorld);
  TVector3 newWorld;
  bool result;
  {
    TDisableGuard guard(*this);
    result = FWorld->WorldMoveAllowed(oldWorld, proposedWorld, newWorld, shape.IsRadius, shape.Radius, shape.OldBox,
                                      shape.NewBox, becauseOfGravity);
  }
  if (result) newPos = parent->WorldToLocal(newWorld);
  return result;
}

bool TOstrelTransform::MoveAllowed(const TVector3& oldPos, const TVector3& newPos, bool becauseOfGravity) {
  const TOstrelTransform* parent = UniqueParent();
  const TVector3 oldWorld = parent->LocalToWorld(oldPos);
  const TVector3 newWorld = parent->LocalToWorld(newPos);
  const TMoveShape shape = MoveShape(newWorld - oldWorld);
  // Declared after the shape is measured, since the box would be empty afterwards; it stays in
  // force until the query in the return statement has finished.
  TDisableGuard guard(*this);
  return FWorld->WorldMoveAllowed(oldWorld, newWorld, shape.IsRadius, shape.Radius, shape.OldBox, shape.NewBox,
                                  becauseOfGravity);
}

// The origin converts as a point, the direction as a direction. The collision is returned as the
// world reports it, without converting its distance or points back to the parent's space.
std::unique_ptr<TRayCollision> TOstrelTransform::Ray(const TVector3& rayOrigin, const TVector3& rayDirection) {
  const TOstrelTransform* parent = UniqueParent();
  const TVector3 origin = parent->LocalToWorld(rayOrigin);
  const TVector3 direction = parent->LocalToWorldDirection(rayDirection);
  TDisableGuard guard(*this);
  return FWorld->WorldRay(origin, direction);
}

// Tests the move of the middle point but applies the difference to the transform itself. With
// sliding, the distance really moved can differ from `translation`; without it the move is made in
// full or not at all.
bool TOstrelTransform::MoveOrSlide(const TVector3& translation, bool becauseOfGravity, bool enableWallSliding) {
  const TVector3 oldPos = MiddlePoint();
  const TVector3 proposedNewPos = oldPos + translation;
  if (enableWallSliding) {
    TVector3 newPos;
    if (!MoveAllowed(oldPos, proposedNewPos, newPos, becauseOfGravity)) return false;
    Move(newPos - oldPos);
    return true;
  }
  if (!MoveAllowed(oldPos, proposedNewPos, becauseOfGravity)) return false;
  Move(translation);
  return true;
}

// One frame of falling or rising. The preferred height has a tolerance of one percent to either
// side: for 1.6 the transform falls above 1.616 and rises below about 1.584, and between them it
// stands, so it does not tremble between the two states. It needs a single parent, as Height asks
// for it.
void TOstrelTransform::UpdateSimpleGravity(float secondsPassed) {
  const float preferredHeight = PreferredHeight();
  if (preferredHeight == 0 || (FFallRate == 0 && FRiseRate == 0) || !FWorld || !FWorld->MainCamera()) return;
  const TVector3 up = FWorld->GravityUp();
  const bool wasFalling = FFalling;
  float aboveHeight;
  TTriangle* aboveGround;
  const bool hit = Height(MiddlePoint(), aboveHeight, aboveGround);

  if (FFallRate == 0 || !(aboveHeight > preferredHeight * 1.01f)) {
    // Standing (a NaN height counts as standing), or rising back after a step up.
    FFalling = false;
    if (FRiseRate != 0 && aboveHeight < preferredHeight / 1.01f)
      MoveOrSlide(up * std::min(preferredHeight - aboveHeight, FRiseRate * secondsPassed), false, true);
  } else {
    // Remembered only in the first frame of a fall, so the height reported at landing covers the
    // whole fall and not its last frame.
    if (!wasFalling) FFallStartPoint = MiddlePoint();
    FFalling = true;
    float distance = FFallRate * secondsPassed;
    // Without ground below, the full distance is used. With ground 2.0 below, a preferred height
    // of 1.6 and a fall of 1.0 due in this frame, the limit shortens it to 0.4 so that it ends at
    // the preferred height. Without a collision sphere another 0.01 is held back.
    if (hit) {
      float radius;
      float limit = aboveHeight - preferredHeight;
      if (!CollisionSphere(radius)) limit -= 0.01f;
      distance = std::min(distance, limit);
    }
    // A refused move means that something else holds the transform up, so the fall ends here and
    // is reported below like one that reached the ground.
    if (!MoveOrSlide(-up * distance, true, true)) FFalling = false;
  }

  if (wasFalling && !FFalling) {
    const TVector3 origin(0, 0, 0);
    // Both ends of the fall are projected onto the vertical line through the origin, which removes
    // sideways movement. From (3, 10, 0) to (5, 4, 0) with Y up, the projections are 10 and 4, so
    // the length is 6 and Landed gets 6. Division is skipped for length 0, where the cosine is 0
    // and nothing is reported.
    const TVector3 fallen =
        ClosestPointOnLine(origin, up, FFallStartPoint) - ClosestPointOnLine(origin, up, MiddlePoint());
    const float length = fallen.Length();
    const TVector3 direction = length == 0 ? fallen : fallen / length;
    const float cosine = TVector3::DotProduct(up, direction);
    // Only a fall downwards is a landing.
    if (cosine > 0 || std::isnan(cosine)) Landed(length);
  }
}

// ---------------------------------------------------------------------------------------------
// The world's root

TOstrelAbstractRootTransform::TOstrelAbstractRootTransform(TComponent* owner) : TOstrelTransform(owner) {
  RegisterOstrelTransformPhysicsProperties();
  FPhysicsProperties = new TPhysicsProperties(this);
  // As a sub-component it is skipped by writing and clearing designs in this class's lists.
  FPhysicsProperties->SetSubComponent(true);
  FPhysicsProperties->SetNameProperty("PhysicsProperties");
  FPhysicsProperties->FRootTransform = this;
  // The root is a member of its own world with a count of 1. FWorld == this is how the matrix
  // update, the inverse and HasWorldTransform recognise the top of the tree, where no parent is to
  // be asked.
  AddToWorld(this);
}

TOstrelAbstractRootTransform::~TOstrelAbstractRootTransform() {
  // The tree leaves this world while the root's own part (its listener list, its physics
  // world) still lives.
  DetachFromTree();
  FreePhysicsWorld();
  // The properties object is not freed here and may outlive this part of the root, so its pointer
  // back is cleared.
  FPhysicsProperties->FRootTransform = nullptr;
  // Both ends of the link go (a change of the camera's owner may have dropped this end only).
  if (FMainCamera) RemoveFreeNotification(FMainCamera);
  FMainCamera = nullptr;
}

void TOstrelAbstractRootTransform::SetMainCamera(TOstrelCamera* value) {
  if (FMainCamera == value) return;
  if (FMainCamera) RemoveFreeNotification(FMainCamera);
  FMainCamera = value;
  if (FMainCamera) FreeNotification(FMainCamera);
  // The empty set raises ChangeCount alone: another camera changes what is seen, but not the
  // geometry.
  NotifyVisibleChange({});
}

TVector3 TOstrelAbstractRootTransform::GravityUp() const {
  // Without a main camera Y is up. Queries therefore still work, while UpdateSimpleGravity asks
  // for the camera itself and stands still without one.
  return FMainCamera ? FMainCamera->GravityUp() : TVector3(0, 1, 0);
}

// The axis nearest to the up vector, whatever its sign: both (0, 0, 1) and (0, 0, -1) give 2.
// Boxes and heights are measured along this axis.
int TOstrelAbstractRootTransform::GravityCoordinate() const { return LargestAbsComponent(GravityUp()); }

// Does not look for duplicates. SetListenPressRelease acts only on a change of the flag and
// SetWorld only on a change of the world, which keeps it to one entry for each listener.
void TOstrelAbstractRootTransform::RegisterPressRelease(TOstrelTransform* transform) {
  FPressReleaseListeners.push_back(transform);
}

void TOstrelAbstractRootTransform::UnregisterPressRelease(TOstrelTransform* transform) {
  auto it = std::find(FPressReleaseListeners.begin(), FPressReleaseListeners.end(), transform);
  if (it == FPressReleaseListeners.end()) {
    LogWarning("Transformation called UnregisterPressRelease, but it was not listening to Press/Release");
    return;
  }
  FPressReleaseListeners.erase(it);
}

void TOstrelAbstractRootTransform::Notification(TComponent* component, TOperation operation) {
  // The base part runs first and forgets children and behaviors; the camera is known only to the
  // root. It is compared by address, since its own part is already destroyed.
  TOstrelTransform::Notification(component, operation);
  if (operation == TOperation::opRemove && component && IsBeingFreed(component) &&
      static_cast<const TComponent*>(FMainCamera) == component)
    FMainCamera = nullptr;
}

bool TOstrelAbstractRootTransform::WorldHeight(const TVector3& position, float& aboveHeight, TTriangle*& aboveGround) {
  // The root is queried like any transform, so its own transformation and collision flags apply
  // too. An empty function is passed for the triangles to ignore.
  return HeightCollision(position, GravityUp(), TTriangleIgnoreFunc(), aboveHeight, aboveGround);
}

std::unique_ptr<TRayCollision> TOstrelAbstractRootTransform::WorldRay(const TVector3& rayOrigin,
                                                                      const TVector3& rayDirection) {
  return RayCollision(rayOrigin, rayDirection, TTriangleIgnoreFunc());
}

bool TOstrelAbstractRootTransform::WorldMoveAllowed(const TVector3& oldPos, const TVector3& proposedNewPos,
                                                    TVector3& newPos, bool isRadius, float radius,
                                                    const TBox3D& oldBox, const TBox3D& newBox, bool) {
  // The bounds are tested against the corrected newPos, which MoveCollision has written by then
  // because it stands first. An empty MoveBounds sets no limit. The last parameter, whether
  // gravity caused the move, plays no part here.
  return MoveCollision(oldPos, proposedNewPos, newPos, isRadius, radius, oldBox, newBox, TTriangleIgnoreFunc()) &&
         (MoveBounds.IsEmpty() || MoveBounds.Contains(newPos));
}

bool TOstrelAbstractRootTransform::WorldMoveAllowed(const TVector3& oldPos, const TVector3& newPos, bool isRadius,
                                                    float radius, const TBox3D& oldBox, const TBox3D& newBox, bool) {
  return MoveCollision(oldPos, newPos, isRadius, radius, oldBox, newBox, TTriangleIgnoreFunc()) &&
         (MoveBounds.IsEmpty() || MoveBounds.Contains(newPos));
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelTransformProperties() {
  static std::once_flag once;
  // Runs once per process, however often it is called and from however many threads, so each
  // property is published a single time and stays published after FinalizeOstrelTransform.
  std::call_once(once, [] {
    using T = TOstrelTransform;
    using K = TPropertyKind;
    const TClassInfo& c = T::StaticClass();
    // Simple values are published together with their default; the vectors go through `object`
    // instead, with the class of the object that stands for them.
    auto add = [&c](TPropertyInfo p, TPropertyValue def) { internal_transform::PublishWithDefault(c, std::move(p), def); };
    auto object = [&c](TPropertyInfo p, const TClassInfo& cls) {
      internal_transform::PublishObject(c, std::move(p), cls);
    };
    add(PublishedProperty("Exists", K::pkBoolean, &T::Exists, &T::SetExists), true);
    add(PublishedProperty("Collides", K::pkBoolean, &T::Collides, &T::SetCollides), true);
    add(PublishedProperty("Pickable", K::pkBoolean, &T::Pickable, &T::SetPickable), true);
    add(PublishedProperty("Visible", K::pkBoolean, &T::Visible, &T::SetVisible), true);
    add(PublishedProperty("ExcludeFromGlobalLights", K::pkBoolean, &T::ExcludeFromGlobalLights,
                          &T::SetExcludeFromGlobalLights),
        false);
    add(PublishedProperty("ExcludeFromStatistics", K::pkBoolean, &T::ExcludeFromStatistics,
                          &T::SetExcludeFromStatistics),
        false);
    add(PublishedProperty("CollisionSphereRadius", K::pkFloat, &T::CollisionSphereRadius,
                          &T::SetCollisionSphereRadius),
        0.0);
    object(PublishedProperty("CenterPersistent", K::pkObject, &T::CenterPersistent),
           TOstrelVector3Persistent::StaticClass());
    object(PublishedProperty("RotationPersistent", K::pkObject, &T::RotationPersistent),
           TOstrelVector4Persistent::StaticClass());
    object(PublishedProperty("ScalePersistent", K::pkObject, &T::ScalePersistent),
           TOstrelVector3Persistent::StaticClass());
    object(PublishedProperty("ScaleOrientationPersistent", K::pkObject, &T::ScaleOrientationPersistent),
           TOstrelVector4Persistent::StaticClass());
    object(PublishedProperty("TranslationPersistent", K::pkObject, &T::TranslationPersistent),
           TOstrelVector3Persistent::StaticClass());
  });
}

// Sets the default orientation before anything else and registers the class under the name that
// designs use for it; the finalisation must unregister it with the same name.
void InitializeOstrelTransform() {
  TOstrelTransform::DefaultOrientation = TTransformOrientation::otUpYDirectionZ;
  RegisterOstrelTransformProperties();
  RegisterSerializableClass(TOstrelTransform::StaticClass(), "Transform");
}

void FinalizeOstrelTransform() {
  UnregisterSerializableClass(TOstrelTransform::StaticClass(), "Transform");
  // The id counter and the orientation return to their starting values for a later initialisation.
  // The epoch is not reset: it only has to keep growing, so that a stored epoch does not match a
  // newer state.
  GNextTransformId = 0;
  TOstrelTransform::DefaultOrientation = TTransformOrientation::otUpYDirectionZ;
}

}  // namespace ostrel
