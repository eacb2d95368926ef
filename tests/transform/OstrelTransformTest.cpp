/*
 * Checks the transform tree on small trees built by hand: who is in which world, how often and
 * under which parent, then matrices, boxes, updates, saving and rendering. Effects are read
 * through counters, recorded renders and captured log lines, or as exception texts through
 * MessageOf. World, WorldRefCount and Parent describe a transform's place together, and many tests
 * check what an Add, a Remove or a delete leaves of them. Objects mostly belong to Owner; those
 * made without an owner are deleted by the test or live on its stack.
 */
#include "transform/OstrelTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "OstrelTransformTestSupport.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {
namespace {

using namespace testing_transform;

// These three texts tell apart the reasons for having no world matrix: several occurrences, one
// occurrence whose parent link was lost, and no world at all. They are compared in full, so a
// change of wording in the code has to be made here too.
const char* const MultipleReferencesText =
    "Parent (and WorldTransform) not available: This instance is added multiple times to Viewport.Items, it does "
    "not have a single Parent value";
const char* const LostLinkText =
    "Parent (and WorldTransform) not available: This instance was once added multiple times to Viewport.Items (it "
    "lost link to Parent)";
const char* const NotAddedText =
    "Parent (and WorldTransform) not available: This instance is not yet added to Viewport.Items";

// Runs f and returns the text of an exception of type E, copied into the string before the
// exception object dies. If nothing is raised, the fixed text makes the comparison fail with a
// readable reason. An exception of an unrelated type passes through and fails the test.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// ---------------------------------------------------------------------------------------------
// Membership

TEST_F(TransformTest, SameChildTwiceCountsTwiceAndLosesItsParentWhenOneOccurrenceGoes) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* child = new TOstrelTransform(&Owner);
  world->Add(child);
  // The same pointer is listed twice and counted twice. With two places in the tree there is no
  // single world matrix, so asking for it raises instead of picking one.
  world->Add(child);
  EXPECT_EQ(child->World(), world);
  EXPECT_EQ(child->WorldRefCount(), 2);
  EXPECT_EQ(MessageOf<EMultipleReferencesInWorld>([&] { child->WorldTransform(); }), MultipleReferencesText);
  EXPECT_FALSE(child->HasWorldTransform());

  // One occurrence is left, yet Parent is null: the link is cleared with the removed occurrence
  // and the remaining one is not looked up. A count of 1 is therefore no proof of a usable world
  // matrix.
  world->Delete(1);
  EXPECT_EQ(world->Count(), 1);
  EXPECT_EQ(child->WorldRefCount(), 1);
  EXPECT_EQ(child->Parent(), nullptr);
  EXPECT_EQ(MessageOf<ETransformParentUndefined>([&] { child->WorldTransform(); }), LostLinkText);
  EXPECT_FALSE(child->HasWorldTransform());

  // Remove works without the Parent link, and with the last occurrence the child leaves the world.
  world->Remove(child);
  EXPECT_EQ(child->World(), nullptr);
  EXPECT_EQ(child->WorldRefCount(), 0);
  EXPECT_EQ(MessageOf<ENotAddedToWorld>([&] { child->WorldTransform(); }), NotAddedText);
}

TEST_F(TransformTest, SubtreeAddedToAWorldPutsEveryDescendantInItOnce) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* a = new TOstrelTransform(&Owner);
  auto* b = new TOstrelTransform(&Owner);
  auto* c = new TOstrelTransform(&Owner);
  auto* d = new TOstrelTransform(&Owner);
  // The tree is built outside a world first, so that a single Add has to bring in four transforms
  // on three levels.
  a->Add(b);
  b->Add(c);
  a->Add(d);
  for (TOstrelTransform* t : {a, b, c, d}) EXPECT_EQ(t->World(), nullptr);
  world->Add(a);
  for (TOstrelTransform* t : {a, b, c, d}) {
    EXPECT_EQ(t->World(), world);
    EXPECT_EQ(t->WorldRefCount(), 1);
    EXPECT_TRUE(t->HasWorldTransform());
  }
  EXPECT_EQ(c->UniqueParent(), b);
  world->Remove(a);
  for (TOstrelTransform* t : {a, b, c, d}) EXPECT_EQ(t->World(), nullptr);
  // Leaving the world ends the membership of the whole subtree but keeps the links inside it, so
  // it can be added again as it is.
  EXPECT_EQ(c->Parent(), b);
}

TEST_F(TransformTest, AddingIntoAnotherWorldIsRefusedAndChangesNothing) {
  const std::string text =
      "Cannot add object existing in one TOstrelRootTransform to another. This usually means that your object is "
      "part of \"Viewport1.Items\", and you are adding it to \"Viewport2.Items\". You have to remove it from "
      "\"Viewport1.Items\" first, or set both \"Viewport1.Items\" and \"Viewport2.Items\" to be equal.";
  auto* world1 = new TOstrelAbstractRootTransform(&Owner);
  auto* world2 = new TOstrelAbstractRootTransform(&Owner);
  auto* item = new TOstrelTransform(&Owner);
  world1->Add(item);
  // The refused Add must leave the list, the world, the count and the parent as they were.
  EXPECT_EQ(MessageOf<ECannotAddToAnotherWorld>([&] { world2->Add(item); }), text);
  EXPECT_EQ(world2->Count(), 0);
  EXPECT_EQ(item->World(), world1);
  EXPECT_EQ(item->WorldRefCount(), 1);
  EXPECT_EQ(item->Parent(), world1);

  // A descendant in the other world is found before anything changes.
  auto* holder = new TOstrelTransform(&Owner);
  auto* inner = new TOstrelTransform(&Owner);
  // inner is placed under holder and under world1, so holder itself looks free while its subtree
  // is not. Adding level by level and failing at inner would leave holder half inside world2,
  // hence the search beforehand.
  holder->Add(inner);
  world1->Add(inner);
  EXPECT_EQ(MessageOf<ECannotAddToAnotherWorld>([&] { world2->Add(holder); }), text);
  EXPECT_EQ(holder->World(), nullptr);
  EXPECT_EQ(inner->WorldRefCount(), 1);
}

TEST_F(TransformTest, TheRootIsItsOwnWorldWithoutAParent) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  EXPECT_EQ(world->World(), world);
  // The root counts as its own single occurrence. It has no parent, but that does not stop its
  // matrix: WorldTransform is simply its local one. UniqueParent raises the class used for a lost
  // link, with a text of its own.
  EXPECT_EQ(world->WorldRefCount(), 1);
  EXPECT_EQ(MessageOf<ETransformParentUndefined>([&] { world->UniqueParent(); }),
            "Parent not available: This is the root node (World)");
  world->SetTranslation(TVector3(1, 2, 3));
  EXPECT_TRUE(MatrixNear(world->WorldTransform(), MakeTranslationMatrix(TVector3(1, 2, 3))));
  EXPECT_TRUE(world->HasWorldTransform());
}

// A main camera that changes its owner stays the world's, and a world freed before it leaves
// it for good (ASan checks that freeing the camera later calls nobody who is gone).
TEST_F(TransformTest, AMainCameraThatChangesItsOwnerOutlivesItsWorld) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* camera = new TOstrelCamera(world);
  world->SetMainCamera(camera);
  // The camera was created with the world as its owner. Without this move, deleting the world
  // would free it and the later delete would be a second one.
  Owner.InsertComponent(camera);
  EXPECT_EQ(world->MainCamera(), camera);
  delete world;
  delete camera;
}

TEST_F(TransformTest, CyclesAreRefusedNamingBothTransforms) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* a = new TOstrelTransform(&Owner);
  auto* b = new TOstrelTransform(&Owner);
  a->SetNameProperty("Arm");
  b->SetNameProperty("Hand");
  world->Add(a);
  a->Add(b);
  // a is already the parent of b, so this would close the loop a, b, a. Both got names so that the
  // message can be searched for them.
  const std::string upwards = MessageOf<ETransformCycle>([&] { b->Add(a); });
  EXPECT_NE(upwards.find("\"Arm\" (TOstrelTransform)"), std::string::npos) << upwards;
  EXPECT_NE(upwards.find("\"Hand\" (TOstrelTransform)"), std::string::npos) << upwards;
  EXPECT_EQ(b->Count(), 0);
  EXPECT_THROW(a->Add(a), ETransformCycle);
  EXPECT_THROW(world->Add(world), ETransformCycle);
  EXPECT_EQ(a->WorldRefCount(), 1);

  // Outside any world, through a transform whose Parent is not its only parent, or that lost
  // its link to it: the ancestors are then looked for below the child.
  auto* x = new TOstrelTransform(&Owner);
  auto* y = new TOstrelTransform(&Owner);
  auto* z = new TOstrelTransform(&Owner);
  x->Add(y);
  z->Add(y);  // y's Parent is z now
  EXPECT_THROW(y->Add(x), ETransformCycle);  // x -> y -> x, not visible through the parents
  z->Remove(y);  // y is x's child, without a Parent
  ASSERT_EQ(y->Parent(), nullptr);
  EXPECT_THROW(y->Add(x), ETransformCycle);
  EXPECT_EQ(y->Count(), 0);
  // After the Remove, z no longer lists y, so x, y, z is a plain chain. Adding x to the world then
  // reaches z through y, although y has no Parent.
  y->Add(z);  // no cycle: allowed
  EXPECT_EQ(y->Count(), 1);
  world->Add(x);
  EXPECT_EQ(z->World(), world);
}

TEST_F(TransformTest, FreedTransformsAreForgottenAndFreedParentsReleaseTheirChildren) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* parent = new TOstrelTransform(nullptr);
  auto* child = new TOstrelTransform(&Owner);
  auto* grandchild = new TOstrelTransform(&Owner);
  world->Add(parent);
  parent->Add(child);
  parent->Add(child);
  child->Add(grandchild);
  // Parent now points at the world, because the last Add sets it; that matters once the other
  // parent is deleted.
  world->Add(child);  // child: 2 occurrences under parent, 1 under the world

  delete grandchild;
  EXPECT_EQ(child->Count(), 0);
  EXPECT_EQ(child->WorldRefCount(), 3);

  // Two of the three occurrences go with parent. The one under the world stays, and so does the
  // Parent link, which already pointed there.
  delete parent;
  EXPECT_EQ(world->Count(), 1);
  EXPECT_EQ(child->WorldRefCount(), 1);
  EXPECT_EQ(child->Parent(), world);

  int cursorChanges = 0;
  // Set after the tree was built, so only the list change made by the next delete is counted.
  world->OnCursorChange = TTransformCursorChangeEvent::Make([&](TOstrelTransform*) { ++cursorChanges; });
  delete child;
  EXPECT_EQ(world->Count(), 0);
  EXPECT_EQ(cursorChanges, 1);

  // Listed twice, or once under a parent other than its last one: every list forgets it.
  auto* twice = new TOstrelTransform(&Owner);
  auto* other = new TOstrelTransform(&Owner);
  auto* once = new TOstrelTransform(&Owner);
  // The list becomes twice, other, twice, once. When once is deleted it has no Parent although the
  // world lists it, so a destructor that followed Parent alone would leave a dangling entry
  // behind.
  world->Add(twice);
  world->Add(other);
  world->Add(twice);
  world->Add(once);
  other->Add(once);
  other->Remove(once);  // Parent cleared, still listed by the world
  ASSERT_EQ(once->Parent(), nullptr);
  delete twice;
  delete once;
  ASSERT_EQ(world->Count(), 1);
  EXPECT_EQ(world->Items(0), other);
  delete other;

  // Freeing the world takes its whole tree out of it.
  auto* item = new TOstrelTransform(&Owner);
  auto* deep = new TOstrelTransform(&Owner);
  item->Add(deep);
  world->Add(item);
  // item was a direct child and loses its Parent. deep keeps item as its parent, because that link
  // does not involve the world.
  delete world;
  EXPECT_EQ(item->World(), nullptr);
  EXPECT_EQ(deep->World(), nullptr);
  EXPECT_EQ(item->Parent(), nullptr);
  EXPECT_EQ(deep->Parent(), item);
}

TEST_F(TransformTest, RemovingFromAWorldTheTransformIsNotInWarnsAndGoesOn) {
  // RemoveFromWorld is internal; a test class calls it on itself.
  struct TProbe : TOstrelTransform {
    using TOstrelTransform::TOstrelTransform;
    void Leave(TOstrelAbstractRootTransform* w) { RemoveFromWorld(w); }
  };
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* other = new TOstrelAbstractRootTransform(&Owner);
  auto* probe = new TProbe(&Owner);
  auto* child = new TOstrelTransform(&Owner);
  probe->Add(child);
  world->Add(probe);
  TLogCapture log;
  // probe is in world but is told to leave other. It warns, then clears its World and count
  // anyway, and its child does the same.
  probe->Leave(other);
  ASSERT_EQ(log.Warnings.size(), 2u);  // the probe and its child
  EXPECT_EQ(log.Warnings[0].Message,
            "TOstrelTransform.RemoveFromWorld: Removing from World you were not part of. This probably means that "
            "you added one TOstrelTransform instance to multiple TOstrelRootTransform trees, which is not allowed. "
            "Always remove TOstrelTransform from previous viewport (e.g. by \"Viewport1.Items.Remove(xxx)\") "
            "before adding to the new viewport.");
  EXPECT_EQ(probe->World(), nullptr);
  EXPECT_EQ(probe->WorldRefCount(), 0);

  // Removing a transform that is not a child changes nothing.
  log.Warnings.clear();
  auto* stranger = new TOstrelTransform(&Owner);
  world->Remove(stranger);
  // Still 1: Leave changed the membership of probe and not the list of world, and stranger was not
  // in that list.
  EXPECT_EQ(world->Count(), 1);
  EXPECT_TRUE(log.Warnings.empty());
}

TEST_F(TransformTest, CursorChangesAndChildListChangesReachTheWorld) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  std::vector<TOstrelTransform*> senders;
  // Set before the first Add, so list changes are recorded too. The sender is the world for Add
  // and Remove and the transform itself for a new cursor, which gives world, a, world.
  world->OnCursorChange = TTransformCursorChangeEvent::Make([&](TOstrelTransform* t) { senders.push_back(t); });
  auto* a = new TOstrelTransform(&Owner);
  world->Add(a);
  a->SetCursor(TMouseCursor::mcHand);
  a->SetCursor(TMouseCursor::mcHand);  // unchanged: no call
  world->Remove(a);
  a->SetCursor(TMouseCursor::mcWait);  // no world: no call
  EXPECT_EQ(senders, (std::vector<TOstrelTransform*>{world, a, world}));
}

TEST_F(TransformTest, PressReleaseListenersFollowTheWorld) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* a = new TOstrelTransform(&Owner);
  // The transform keeps the wish to listen on its own. It is registered on entering a world and
  // dropped on leaving, while the wish itself stays set.
  a->SetListenPressRelease(true);
  EXPECT_TRUE(world->PressReleaseListeners().empty());
  world->Add(a);
  EXPECT_EQ(world->PressReleaseListeners(), (std::vector<TOstrelTransform*>{a}));
  a->SetListenPressRelease(false);
  EXPECT_TRUE(world->PressReleaseListeners().empty());
  a->SetListenPressRelease(true);
  world->Remove(a);
  EXPECT_TRUE(world->PressReleaseListeners().empty());
  auto* b = new TOstrelTransform(nullptr);
  b->SetListenPressRelease(true);
  // Both go in at index 0, so a, inserted last, pushes b to index 1. Both wanted to listen before
  // they came in, so both are registered.
  world->Insert(0, b);
  world->Insert(0, a);
  EXPECT_EQ(world->Items(1), b);
  EXPECT_EQ(world->PressReleaseListeners().size(), 2u);
  // Deleting b must take it off the listener list as well as the child list, or the world would
  // keep a dangling pointer.
  delete b;
  EXPECT_EQ(world->PressReleaseListeners(), (std::vector<TOstrelTransform*>{a}));
  world->Remove(a);
  TLogCapture log;
  // Removing a from the world already unregistered it, so this is one call too many: it warns and
  // goes on.
  world->UnregisterPressRelease(a);
  ASSERT_EQ(log.Warnings.size(), 1u);
  EXPECT_EQ(log.Warnings[0].Message,
            "Transformation called UnregisterPressRelease, but it was not listening to Press/Release");
}

TEST_F(TransformTest, BehaviorsAttachOnceAndMoveBetweenTransforms) {
  auto* a = new TOstrelTransform(&Owner);
  auto* b = new TOstrelTransform(&Owner);
  auto* behavior = new TCountingBehavior(&Owner);
  a->AddBehavior(behavior);
  // Adding it to the same transform again does nothing: there is no second entry and ParentChanges
  // stays at 1.
  a->AddBehavior(behavior);
  EXPECT_EQ(a->BehaviorsCount(), 1);
  EXPECT_EQ(behavior->Parent(), a);
  EXPECT_EQ(behavior->ParentChanges, 1);
  // A behavior has one parent, so adding it to b takes it from a first. Detaching and attaching
  // are counted separately: 1 + 2 = 3.
  b->AddBehavior(behavior);
  EXPECT_EQ(a->BehaviorsCount(), 0);
  EXPECT_EQ(b->BehaviorsCount(), 1);
  EXPECT_EQ(behavior->Parent(), b);
  EXPECT_EQ(behavior->ParentChanges, 3);  // detached from a, attached to b
  b->RemoveBehavior(int64_t(0));
  EXPECT_EQ(behavior->Parent(), nullptr);
  EXPECT_EQ(behavior->ParentChanges, 4);
  EXPECT_THROW(b->RemoveBehavior(int64_t(0)), EListError);

  b->AddBehavior(behavior);
  delete behavior;
  EXPECT_EQ(b->BehaviorsCount(), 0);

  // A freed transform detaches its behaviors.
  auto* c = new TOstrelTransform(nullptr);
  auto* kept = new TCountingBehavior(&Owner);
  c->AddBehavior(kept);
  // kept belongs to Owner and outlives c. One attach and one detach make its two parent changes.
  delete c;
  EXPECT_EQ(kept->Parent(), nullptr);
  EXPECT_EQ(kept->ParentChanges, 2);
}

// ---------------------------------------------------------------------------------------------
// Transformation

TEST_F(TransformTest, PureTranslationFollowsTheSettersRules) {
  // PureTranslation starts true, and a setter clears it when its value is not exactly the default.
  // It does not come back when the value does, so scale two then one ends false. Rotations are
  // judged by their angle, not their axis. Negative zero clears the flag although -0.0f == 0.0f,
  // so a plain float comparison in the setter would give another answer.
  struct TCase {
    const char* Name;
    void (*Apply)(TOstrelTransform&);
    bool Pure;
  };
  const TCase cases[] = {
      {"translation", [](TOstrelTransform& t) { t.SetTranslation(TVector3(5, 6, 7)); }, true},
      {"scale exactly one", [](TOstrelTransform& t) { t.SetScale(TVector3(1, 1, 1)); }, true},
      {"scale two then one",
       [](TOstrelTransform& t) {
         t.SetScale(TVector3(2, 2, 2));
         t.SetScale(TVector3(1, 1, 1));
       },
       false},
      {"scale almost one", [](TOstrelTransform& t) { t.SetScale(TVector3(1, 1, 1.0000001f)); }, false},
      {"zero centre", [](TOstrelTransform& t) { t.SetCenter(TVector3(0, 0, 0)); }, true},
      {"negative zero centre", [](TOstrelTransform& t) { t.SetCenter(TVector3(-0.0f, 0, 0)); }, false},
      {"rotation angle zero", [](TOstrelTransform& t) { t.SetRotation(TVector4(1, 0, 0, 0)); }, true},
      {"rotation", [](TOstrelTransform& t) { t.SetRotation(TVector4(0, 1, 0, 0.5f)); }, false},
      {"scale orientation angle zero", [](TOstrelTransform& t) { t.SetScaleOrientation(TVector4(0, 0, 1, 0)); },
       true},
      {"scale orientation", [](TOstrelTransform& t) { t.SetScaleOrientation(TVector4(0, 0, 1, 1)); }, false},
      {"NaN rotation angle", [](TOstrelTransform& t) { t.SetRotation(TVector4(0, 1, 0, NAN)); }, false},
  };
  for (const TCase& c : cases) {
    TOstrelTransform t(nullptr);
    c.Apply(t);
    EXPECT_EQ(t.PureTranslation(), c.Pure) << c.Name;
  }
}

TEST_F(TransformTest, LocalMatrixComposesCentreRotationScaleAndScaleOrientation) {
  // With these values the centre (1, 2, 3) is first moved to the origin, where scale and rotation
  // leave it, then back to (1, 2, 3), and at last by the translation to (-3, 7, 9).
  const TVector3 center(1, 2, 3), scale(2, 3, 0.5f), translation(-4, 5, 6);
  const TVector4 rotation(0, 1, 0, 0.7f), scaleOrientation(1, 0, 0, 0.3f);
  TOstrelTransform t(nullptr);
  // The setters are called in another order than the matrices are multiplied in; the result
  // depends on the values alone.
  t.SetCenter(center);
  t.SetRotation(rotation);
  t.SetScale(scale);
  t.SetScaleOrientation(scaleOrientation);
  t.SetTranslation(translation);
  // T * C * R * SR * S * SR^-1 * C^-1, by hand.
  const TMatrix4 expected = MakeTranslationMatrix(translation) * MakeTranslationMatrix(center) *
                            MakeRotationMatrix(0.7f, TVector3(0, 1, 0)) * MakeRotationMatrix(0.3f, TVector3(1, 0, 0)) *
                            MakeScalingMatrix(scale) * MakeRotationMatrix(-0.3f, TVector3(1, 0, 0)) *
                            MakeTranslationMatrix(-center);
  EXPECT_TRUE(MatrixNear(t.Transform(), expected)) << t.Transform().ToString() << "\n" << expected.ToString();
  EXPECT_TRUE(MatrixNear(t.Transform() * t.InverseTransform(), TMatrix4::Identity()));
  // A point: the centre stays put under rotation and scale, then moves by the translation.
  EXPECT_TRUE(VectorNear(t.Transform().MultPoint(center), center + translation));
}

// A world matrix is brought up to date when it is asked for, going up through the parents, and
// each matrix made again takes a new stamp. The cost of a read is the chain above the transform,
// not the size of the tree.
TEST_F(TransformTest, WorldMatricesAreLazyAndStampedWithoutWalkingTheDescendants) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* arm = new TOstrelTransform(&Owner);
  auto* hand = new TOstrelTransform(&Owner);
  auto* other = new TOstrelTransform(&Owner);
  auto* sibling = new TOstrelTransform(&Owner);
  world->Add(arm);
  arm->Add(hand);
  arm->Add(other);
  world->Add(sibling);
  arm->SetRotation(TVector4(0, 0, 1, 1.5707963f));
  arm->SetScale(TVector3(2, 2, 2));
  hand->SetTranslation(TVector3(1, 0, 0));
  // Brings these matrices up to date, and with them those of arm and world, so that the stamps
  // read next are settled.
  for (TOstrelTransform* t : {hand, other, sibling}) t->WorldTransform();
  const uint32_t otherStamp = other->WorldTransformationId(), siblingStamp = sibling->WorldTransformationId();

  world->SetTranslation(TVector3(0, 10, 0));
  const uint32_t before = NextTransformId();
  const TMatrix4 handWorld = hand->WorldTransform();
  EXPECT_EQ(NextTransformId() - before, 3u);  // the world, the arm, the hand: nothing else
  // Reading the stamp updates nothing, so other and sibling still show the old one although the
  // root above them has moved.
  EXPECT_EQ(other->WorldTransformationId(), otherStamp);
  EXPECT_EQ(sibling->WorldTransformationId(), siblingStamp);
  // The origin of hand is at (1, 0, 0) in arm. Scale 2 makes that (2, 0, 0), the quarter turn
  // about Z makes it (0, 2, 0), and the move of the root (0, 12, 0).
  EXPECT_TRUE(VectorNear(handWorld.MultPoint(TVector3(0, 0, 0)), TVector3(0, 12, 0)));
  // Asking again takes no new stamp; the inverse is consistent.
  hand->WorldTransform();
  EXPECT_EQ(NextTransformId() - before, 3u);
  EXPECT_TRUE(MatrixNear(hand->WorldInverseTransform() * handWorld, TMatrix4::Identity()));
  EXPECT_TRUE(VectorNear(hand->WorldToLocal(TVector3(0, 12, 0)), TVector3(0, 0, 0)));
  // A direction ignores the translations but keeps the scale, so the result has length 2.
  EXPECT_TRUE(VectorNear(hand->LocalToWorldDirection(TVector3(1, 0, 0)), TVector3(0, 2, 0)));
  EXPECT_FLOAT_EQ(hand->LocalToWorldDistance(3), 3 * Approximate3DScale(handWorld));
  // The other children catch up on their next use.
  EXPECT_TRUE(VectorNear(other->LocalToWorld(TVector3(0, 0, 0)), TVector3(0, 10, 0)));
  EXPECT_NE(other->WorldTransformationId(), otherStamp);

  // Membership changes reach matrices that were current: a new parent, a second occurrence.
  arm->Remove(hand);
  // hand keeps its own translation (1, 0, 0), so with sibling at (0, 0, 5) and the root at (0, 10,
  // 0) its origin is (1, 10, 5). A matrix left over from arm would still give (0, 12, 0).
  sibling->Add(hand);
  sibling->SetTranslation(TVector3(0, 0, 5));
  EXPECT_TRUE(VectorNear(hand->LocalToWorld(TVector3(0, 0, 0)), TVector3(1, 10, 5)));
  sibling->Add(hand);
  EXPECT_THROW(hand->WorldTransform(), EMultipleReferencesInWorld);
  // After this Remove the expected exception is the one for a transform in no world, whereas
  // Delete(1) in the first test left an occurrence behind and the text about the lost link.
  sibling->Remove(hand);
  EXPECT_THROW(hand->WorldTransform(), ENotAddedToWorld);
}

TEST_F(TransformTest, StampCounterLogsOnceWhenItWraps) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* a = new TOstrelTransform(&Owner);
  auto* b = new TOstrelTransform(&Owner);
  world->Add(a);
  a->Add(b);
  // The next three stamps are the largest value, then 1 and 2: the counter wraps and 0 is passed
  // over. Parents are stamped before their children, so the world takes the first.
  SetNextTransformId(std::numeric_limits<uint32_t>::max() - 1);
  TLogCapture log;
  b->WorldTransform();
  EXPECT_EQ(world->WorldTransformationId(), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(a->WorldTransformationId(), 1u);
  EXPECT_EQ(b->WorldTransformationId(), 2u);
  EXPECT_EQ(log.CountLines("Watch out, UpdateWorldTransformation overflows the NextTransformId"), 1);
}

TEST_F(TransformTest, SetDirectionUpTurnsTheOrientationsDefaults) {
  struct TCase {
    TTransformOrientation Orientation;
    TVector3 Direction, Up;
  };
  const TCase cases[] = {
      {TTransformOrientation::otUpYDirectionZ, {1, 0, 0}, {0, 1, 0}},
      {TTransformOrientation::otUpYDirectionMinusZ, {0, 0, 1}, {0, 1, 0}},
      {TTransformOrientation::otUpZDirectionMinusY, {1, 0, 0}, {0, 1, 0}},
      {TTransformOrientation::otUpZDirectionX, {0, -1, 0}, {1, 0, 0}},
  };
  for (const TCase& c : cases) {
    TOstrelTransform t(nullptr);
    t.SetOrientation(c.Orientation);
    // An orientation has its own default direction and up, and the rotation must carry these two
    // onto the given vectors. The vectors in the table are perpendicular and of length 1, so they
    // should be met without adjustment.
    t.SetDirectionUp(c.Direction, c.Up);
    EXPECT_TRUE(VectorNear(t.Transform().MultDirection(OrientationDefaultDirection(c.Orientation)), c.Direction))
        << int(c.Orientation);
    EXPECT_TRUE(VectorNear(t.Transform().MultDirection(OrientationDefaultUp(c.Orientation)), c.Up))
        << int(c.Orientation);
  }
  // An up that is not orthogonal is adjusted (or, without adjustUp, the direction is).
  TOstrelTransform t(nullptr);
  // By default t looks along +Z with +Y up. The up (0, 1, 1) loses its part along the direction
  // and becomes (0, 1, 0).
  t.SetDirectionUp(TVector3(0, 0, 1), TVector3(0, 1, 1));
  EXPECT_TRUE(VectorNear(t.Transform().MultDirection(TVector3(0, 1, 0)), TVector3(0, 1, 0)));
  // With adjustUp false the up vector is kept and the direction (0, 1, 1) gives way, becoming (0,
  // 0, 1).
  t.SetDirectionUp(TVector3(0, 1, 1), TVector3(0, 1, 0), false);
  EXPECT_TRUE(VectorNear(t.Transform().MultDirection(TVector3(0, 0, 1)), TVector3(0, 0, 1)));
  EXPECT_EQ(TOstrelTransform(nullptr).Orientation(), TTransformOrientation::otUpYDirectionZ);
}

TEST_F(TransformTest, ChangesBumpTheWorldsCounters) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* a = new TOstrelTransform(&Owner);
  a->SetTranslation(TVector3(1, 0, 0));  // no world yet
  EXPECT_EQ(world->ChangeCount, 0u);
  world->Add(a);
  a->Move(TVector3(1, 0, 0));
  EXPECT_TRUE(Same(a->Translation(), TVector3(2, 0, 0)));
  // This is the Move alone; joining the world did not count as a change.
  EXPECT_EQ(world->ChangeCount, 1u);
  EXPECT_EQ(world->GeometryChangeCount, 1u);
  // This raises ChangeCount and OtherChangeCount, while hiding counts as a geometry change. The
  // second SetVisible(false) changes nothing, so the totals end at 3, 2 and 1.
  a->NotifyVisibleChange({TVisibleChange::vcVisibleNonGeometry});
  a->SetVisible(false);
  a->SetVisible(false);
  EXPECT_EQ(world->ChangeCount, 3u);
  EXPECT_EQ(world->GeometryChangeCount, 2u);
  EXPECT_EQ(world->OtherChangeCount, 1u);
}

// ---------------------------------------------------------------------------------------------
// Boxes

TEST_F(TransformTest, BoundingBoxesFollowTheTransformationAndIgnoreNaN) {
  auto* root = new TOstrelTransform(&Owner);
  auto* a = new TRecordingLeaf(&Owner);
  auto* b = new TRecordingLeaf(&Owner);
  auto* broken = new TRecordingLeaf(&Owner);
  a->Box = TBox3D(TVector3(0, 0, 0), TVector3(1, 1, 1));
  a->SetTranslation(TVector3(10, 0, 0));
  b->Box = TBox3D(TVector3(0, 0, 0), TVector3(1, 1, 1));
  b->SetScale(TVector3(2, 2, 2));
  broken->Box = TBox3D(TVector3(0, 0, 0), TVector3(1, 1, 1));
  // Comparisons with NaN are false, so a box with NaN corners could spoil the union for its
  // siblings. It has to count as empty instead.
  broken->SetScale(TVector3(NAN, 1, 1));
  root->Add(a);
  root->Add(b);
  root->Add(broken);
  EXPECT_TRUE(broken->BoundingBox().IsEmpty());
  const TBox3D box = root->LocalBoundingBox();
  // a covers x from 10 to 11, and b, doubled, covers 0 to 2 on each axis, so the union runs from
  // (0, 0, 0) to (11, 2, 2).
  EXPECT_TRUE(Same(box.Min(), TVector3(0, 0, 0)));
  EXPECT_TRUE(Same(box.Max(), TVector3(11, 2, 2)));
  a->SetExcludeFromParentBox(true);
  EXPECT_TRUE(Same(root->LocalBoundingBox().Max(), TVector3(2, 2, 2)));
  // With a excluded, b not existing and broken empty, nothing is left to join. The height is then
  // 0 and the middle point falls back to the translation.
  b->SetExists(false);
  EXPECT_TRUE(root->LocalBoundingBox().IsEmpty());
  EXPECT_EQ(root->PreferredHeight(), 0.0f);
  EXPECT_TRUE(Same(root->MiddlePoint(), root->Translation()));
}

// ---------------------------------------------------------------------------------------------
// Updates

TEST_F(TransformTest, ABehaviorAskingToBeFreedGoesAndTheNextStillUpdates) {
  auto* t = new TOstrelTransform(&Owner);
  bool firstFreed = false;
  auto* first = new TCountingBehavior(&Owner);
  auto* second = new TCountingBehavior(&Owner);
  auto* third = new TCountingBehavior(&Owner);
  // Two neighbours leave the list during one walk over it, and one of them is freed. A loop that
  // simply went on to the next index after a removal would skip a behavior.
  first->Answer = TRemoveRequest::rrRemoveAndFree;
  first->Freed = &firstFreed;
  second->Answer = TRemoveRequest::rrRemove;
  t->AddBehavior(first);
  t->AddBehavior(second);
  t->AddBehavior(third);
  TRemoveRequest request = TRemoveRequest::rrNone;
  t->Update(0.1f, request);
  EXPECT_TRUE(firstFreed);
  EXPECT_EQ(second->Updates, 1);
  EXPECT_EQ(second->Parent(), nullptr);
  EXPECT_EQ(third->Updates, 1);
  ASSERT_EQ(t->BehaviorsCount(), 1);
  EXPECT_EQ(t->Behaviors(0), third);
  // The requests concern the behaviors and are dealt with inside Update; they must not make t
  // itself ask to be removed.
  EXPECT_EQ(request, TRemoveRequest::rrNone);
}

TEST_F(TransformTest, ChildrenAskingToBeRemovedGoAndTheRestUpdate) {
  struct TChild : TOstrelTransform {
    using TOstrelTransform::TOstrelTransform;
    TRemoveRequest Answer = TRemoveRequest::rrNone;
    int Updates = 0;
    bool* Freed = nullptr;
    ~TChild() override {
      if (Freed) *Freed = true;
    }
    void Update(float dt, TRemoveRequest& removeMe) override {
      ++Updates;
      TOstrelTransform::Update(dt, removeMe);
      // Set after the base call, so the answer is the child's own whatever the base left there.
      removeMe = Answer;
    }
  };
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* freed = new TChild(&Owner);
  auto* removed = new TChild(&Owner);
  auto* kept = new TChild(&Owner);
  bool wasFreed = false;
  freed->Answer = TRemoveRequest::rrRemoveAndFree;
  freed->Freed = &wasFreed;
  removed->Answer = TRemoveRequest::rrRemove;
  world->Add(freed);
  world->Add(removed);
  world->Add(kept);
  // In one pass freed is deleted, removed leaves the list but stays alive under Owner, and kept
  // moves up to index 0 without missing its update.
  testing_transform::UpdateWorld(*world, 0.1f);
  EXPECT_TRUE(wasFreed);
  EXPECT_EQ(removed->World(), nullptr);
  EXPECT_EQ(removed->Updates, 1);
  EXPECT_EQ(kept->Updates, 1);
  ASSERT_EQ(world->Count(), 1);
  EXPECT_EQ(world->Items(0), kept);

  kept->SetExists(false);
  testing_transform::UpdateWorld(*world, 0.1f);
  EXPECT_EQ(kept->Updates, 2);  // called, but a transform that does not exist does nothing
  // The override still runs and counts, but the base Update it calls does nothing for a transform
  // that does not exist, so the behavior is not reached.
  auto* behavior = new TCountingBehavior(&Owner);
  kept->AddBehavior(behavior);
  testing_transform::UpdateWorld(*world, 0.1f);
  EXPECT_EQ(behavior->Updates, 0);
}

TEST_F(TransformTest, DisableGatesAllFourGetters) {
  struct TCase {
    bool Exists;
    int Disables;
    bool Expected;
  };
  // Disable counts its calls, and a single one turns off the four getters. Exists set to false
  // does the same without any Disable.
  for (const TCase& c : {TCase{true, 0, true}, TCase{true, 1, false}, TCase{true, 2, false}, TCase{false, 0, false}}) {
    TOstrelTransform t(nullptr);
    t.SetExists(c.Exists);
    for (int i = 0; i < c.Disables; ++i) t.Disable();
    EXPECT_EQ(t.GetExists(), c.Expected);
    EXPECT_EQ(t.GetCollides(), c.Expected);
    EXPECT_EQ(t.GetPickable(), c.Expected);
    EXPECT_EQ(t.GetVisible(), c.Expected);
    // As many Enable calls as Disable calls bring back the state set by Exists, which Disable did
    // not touch.
    for (int i = 0; i < c.Disables; ++i) t.Enable();
    EXPECT_EQ(t.GetExists(), c.Exists);
  }
  TOstrelTransform t(nullptr);
  // Turning Collides off narrows its own getter and leaves existence and picking alone.
  t.SetCollides(false);
  EXPECT_TRUE(t.GetExists());
  EXPECT_FALSE(t.GetCollides());
  EXPECT_TRUE(t.GetPickable());
}

// ---------------------------------------------------------------------------------------------
// Serialisation

class TSavedBehavior : public TOstrelBehavior {
  // Ties the class to its name and its parent class, which registration, saving and loading go by;
  // the test below reads the name back from the loaded behavior.
  OSTREL_CLASS(TSavedBehavior, TOstrelBehavior)
public:
  explicit TSavedBehavior(TComponent* owner) : TOstrelBehavior(owner) {}
};

// Finalising the folder takes its design-file entries away again, so that starting it once
// more lists each of them once; entries of other modules stay.
TEST_F(TransformTest, RestartingTheFolderRegistersEachDesignClassOnce) {
  // Lists the entries as class name and caption in registry order, since the order is part of what
  // is compared.
  auto entries = [] {
    std::vector<std::string> result;
    for (const TRegisteredComponent* entry : SerializableClassRegistry())
      result.push_back(std::string(entry->ComponentClass->Name) + " " + entry->Caption);
    return result;
  };
  // A second entry for a class that the folder registers itself. Finalising has to go by entry and
  // not by class, or it would take this one away too.
  RegisterSerializableClass(TOstrelTransform::StaticClass(), "Mine");
  const std::vector<std::string> started = entries();
  FinalizeModuleSteps(TransformModuleSteps());
  EXPECT_EQ(entries(), (std::vector<std::string>{"TOstrelComponent Component (Group)", "TOstrelTransform Mine"}));
  // The folder's entries come back behind those that stayed, so "Mine" moves up to index 1, right
  // after the component group.
  InitializeModuleSteps(TransformModuleSteps());
  std::vector<std::string> again = entries();
  // Started again after "Mine": the same entries, that one first.
  std::vector<std::string> expected = started;
  expected.erase(std::find(expected.begin(), expected.end(), "TOstrelTransform Mine"));
  expected.insert(expected.begin() + 1, "TOstrelTransform Mine");
  EXPECT_EQ(again, expected);
  for (const char* caption : {"Walk", "Billboard", "Sound Source", "Examine", "Transform"}) {
    // The space in front keeps a caption from matching the tail of a longer word.
    const auto named = [&](const std::string& e) { return e.ends_with(std::string(" ") + caption); };
    EXPECT_EQ(std::count_if(again.begin(), again.end(), named), 1) << caption;
  }
}

TEST_F(TransformTest, DesignsHoldChildrenThenBehaviorsWithoutTransientOrSubComponents) {
  RegisterSerializableClass(TSavedBehavior::StaticClass(), "Saved Behavior");
  bool registered = false;
  // The last entry for the class decides the result, so an earlier one with another caption, such
  // as "Mine" from the test above, does not matter.
  for (const TRegisteredComponent* entry : SerializableClassRegistry())
    if (entry->ComponentClass == &TOstrelTransform::StaticClass()) registered = entry->Caption == "Transform";
  EXPECT_TRUE(registered);

  auto* root = new TOstrelTransform(&Owner);
  root->SetNameProperty("Root");
  auto* kept = new TOstrelTransform(&Owner);
  kept->SetNameProperty("Kept");
  kept->SetTranslation(TVector3(1, 2, 3));
  kept->SetRotation(TVector4(0, 1, 0, 0.5f));
  kept->SetCollides(false);
  auto* transient = new TOstrelTransform(&Owner);
  // Transient and subcomponent children take part in the tree like others, but a design must leave
  // them out, and so it must a transient behavior.
  transient->SetTransient();
  auto* sub = new TOstrelTransform(&Owner);
  sub->SetSubComponent(true);
  root->Add(kept);
  root->Add(transient);
  root->Add(sub);
  auto* behavior = new TSavedBehavior(&Owner);
  auto* transientBehavior = new TSavedBehavior(&Owner);
  transientBehavior->SetTransient();
  root->AddBehavior(behavior);
  root->AddBehavior(transientBehavior);

  const std::string text = ComponentToJsonString(*root);
  EXPECT_LT(text.find("\"$Children\""), text.find("\"$Behaviors\""));
  // The class name of a component is written before its own name, so a further TOstrelTransform
  // after "Kept" would mean that the transient child or the subcomponent was saved.
  EXPECT_EQ(text.find("\"TOstrelTransform\"", text.find("\"Kept\"")), std::string::npos) << text;

  // The copy is loaded under an owner of its own, beside the originals, and is freed with it.
  TComponent other(nullptr);
  auto* back = dynamic_cast<TOstrelTransform*>(ComponentFromJsonString(text, &other));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Count(), 1);
  TOstrelTransform* child = back->Items(0);
  EXPECT_EQ(child->Name(), "Kept");
  EXPECT_TRUE(Same(child->Translation(), TVector3(1, 2, 3)));
  EXPECT_TRUE(Same(child->Rotation(), TVector4(0, 1, 0, 0.5f)));
  EXPECT_FALSE(child->Collides());
  // The loaded rotation has the angle 0.5, so loading must clear this flag just as the setter
  // does.
  EXPECT_FALSE(child->PureTranslation());
  EXPECT_TRUE(Same(child->Scale(), TVector3(1, 1, 1)));
  ASSERT_EQ(back->BehaviorsCount(), 1);
  EXPECT_STREQ(back->Behaviors(0)->ClassName(), "TSavedBehavior");
  EXPECT_EQ(back->Behaviors(0)->Parent(), back);
  // Saving the copy must give the same text again, which also covers saved values that are not
  // compared one by one.
  EXPECT_EQ(ComponentToJsonString(*back), text);

  // The lists take only their own kind.
  for (const char* list : {"Children", "Behaviors"}) {
    // TOstrelComponent is a known class but neither a transform nor a behavior, so the complaint
    // has to come from the list and name it.
    const std::string wrong = std::string("{\"$$ClassName\": \"TOstrelTransform\", \"$") + list +
                              "\": [{\"$$ClassName\": \"TOstrelComponent\"}]}";
    TComponent scratch(nullptr);
    const std::string message = MessageOf<Exception>([&] { ComponentFromJsonString(wrong, &scratch); });
    EXPECT_NE(message.find(std::string("to the list \"") + list + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(list[0] == 'C' ? "it is not a transform" : "it is not a behavior"), std::string::npos)
        << message;
  }
}

TEST_F(TransformTest, PropertySectionsAndTransformLoad) {
  TOstrelTransform t(nullptr);
  EXPECT_EQ(t.PropertySections("Exists"), TPropertySections{TPropertySection::psBasic});
  // The five parts of the transformation go by names ending in Persistent here and belong to two
  // sections at once, while Visible belongs to none.
  for (const char* name : {"CenterPersistent", "RotationPersistent", "ScalePersistent",
                           "ScaleOrientationPersistent", "TranslationPersistent"})
    EXPECT_EQ(t.PropertySections(name), (TPropertySections{TPropertySection::psBasic, TPropertySection::psLayout}))
        << name;
  EXPECT_EQ(t.PropertySections("Name"), TPropertySections{TPropertySection::psBasic});
  EXPECT_TRUE(t.PropertySections("Visible").Empty());

  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ostrel-transform-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path good = dir / "good.ostrel-transform.json", bad = dir / "bad.ostrel-transform.json";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is loaded.
  std::ofstream(good) << "{\"$$ClassName\": \"TOstrelTransform\", \"Name\": \"Loaded\"}";
  // The JSON is well formed and the class is known; what is wrong is that the root is not a
  // transform.
  std::ofstream(bad) << "{\"$$ClassName\": \"TOstrelComponent\"}";
  TOstrelTransform* loaded = TOstrelTransform::TransformLoad(FileNameToUrl(good.string()), &Owner);
  EXPECT_EQ(loaded->Name(), "Loaded");
  EXPECT_EQ(loaded->Owner(), &Owner);
  const std::string message =
      MessageOf<EConvertError>([&] { TOstrelTransform::TransformLoad(FileNameToUrl(bad.string()), &Owner); });
  EXPECT_NE(message.find("not a TOstrelTransform"), std::string::npos) << message;
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Rendering

TEST_F(TransformTest, RenderMovesTheParametersIntoEachSpaceAndRestoresThem) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* moved = new TRecordingLeaf(&Owner);
  auto* turned = new TRecordingLeaf(&Owner);
  auto* still = new TRecordingLeaf(&Owner);
  moved->SetTranslation(TVector3(1, 2, 3));
  turned->SetRotation(TVector4(0, 1, 0, 1.5707963f));
  turned->SetScale(TVector3(2, 2, 2));
  world->Add(moved);
  moved->Add(turned);
  turned->Add(still);

  TFakeRenderParams params;
  TFrustum frustum;
  frustum.Init(TMatrix4::Identity());  // the cube -1..1
  params.Frustum = &frustum;
  // Kept as a pointer because Render redirects the pointers in params on its way down. Afterwards
  // they must point at the very same matrix again, not at one with equal values.
  const TMatrix4* identity = params.Transform;
  world->Render(params);
  EXPECT_EQ(params.Transform, identity);
  EXPECT_EQ(params.InverseTransform, identity);
  EXPECT_TRUE(params.TransformIdentity);
  EXPECT_EQ(params.Frustum, &frustum);

  ASSERT_EQ(moved->Renders.size(), 1u);
  EXPECT_FALSE(moved->Renders[0].TransformIdentity);
  EXPECT_TRUE(MatrixNear(moved->Renders[0].Transform, MakeTranslationMatrix(TVector3(1, 2, 3))));
  ASSERT_EQ(still->Renders.size(), 1u);
  const TRecordingLeaf::TRender& r = still->Renders[0];
  // still has no transformation of its own and the world is at identity, so these two matrices
  // make up the whole. The same value is then reached a second way, through WorldTransform.
  const TMatrix4 expected = moved->Transform() * turned->Transform();
  EXPECT_TRUE(MatrixNear(r.Transform, expected));
  EXPECT_TRUE(MatrixNear(r.Transform * r.InverseTransform, TMatrix4::Identity()));
  EXPECT_TRUE(MatrixNear(r.Transform, still->WorldTransform()));
  // The frustum is in the leaf's space: a point is inside exactly when its world image is.
  ASSERT_TRUE(r.HasFrustum);
  // The plane normals point inwards, so a point is inside when it lies behind none of the planes
  // in use.
  auto inside = [](const TFrustum& f, const TVector3& p) {
    for (int i = 0; i < f.UsedPlanes(); ++i)
      if (TVector3::DotProduct(f.Planes[i].XYZ(), p) + f.Planes[i].Data[3] < 0) return false;
    return true;
  };
  // As an example, (-0.5, -0.5, 0) doubles to (-1, -1, 0), turns to (0, -1, 1) and moves to (1, 1,
  // 4). That is outside the cube, so the frustum in the leaf's space must say outside too.
  for (const TVector3& p : {TVector3(-0.5f, -0.5f, 0), TVector3(-0.4f, -0.9f, 0.1f), TVector3(0, 0, 0)})
    EXPECT_EQ(inside(r.Frustum, p), inside(frustum, expected.MultPoint(p))) << p.ToString();
  ASSERT_EQ(moved->Renders.size(), 1u);
  // World positions are those in moved plus (1, 2, 3). This point lands on (-0.5, -0.5, 0), inside
  // the cube, while the origin of moved lands on (1, 2, 3), outside.
  EXPECT_TRUE(inside(moved->Renders[0].Frustum, TVector3(-1.5f, -2.5f, -3)));
  EXPECT_FALSE(inside(moved->Renders[0].Frustum, TVector3(0, 0, 0)));

  // An invisible transform ends the walk for its whole subtree, so still keeps its one render
  // while moved gets a second.
  turned->SetVisible(false);
  world->Render(params);
  EXPECT_EQ(moved->Renders.size(), 2u);
  EXPECT_EQ(still->Renders.size(), 1u);
}

TEST_F(TransformTest, ANaNTransformWarnsWhenRenderedAndRendersNothing) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* broken = new TRecordingLeaf(&Owner);
  auto* inside = new TRecordingLeaf(&Owner);
  auto* fine = new TRecordingLeaf(&Owner);
  // A single NaN in the scale spoils the inverse matrix. The transform is skipped together with
  // its children after one warning, and its sibling still renders.
  broken->SetScale(TVector3(1, NAN, 1));
  world->Add(broken);
  broken->Add(inside);
  world->Add(fine);
  TFakeRenderParams params;
  TLogCapture log;
  world->Render(params);
  EXPECT_TRUE(broken->Renders.empty());
  EXPECT_TRUE(inside->Renders.empty());
  EXPECT_EQ(fine->Renders.size(), 1u);
  ASSERT_EQ(log.Warnings.size(), 1u);
  EXPECT_EQ(log.Warnings[0].Category, "Transform");
  const std::string& m = log.Warnings[0].Message;
  // rfind with start 0 tests for a prefix. m refers into the captured list, so it is read before
  // the second Render can log more.
  EXPECT_EQ(m.rfind("Inverse transform matrix has NaN value inside:\r\n", 0), 0u) << m;
  EXPECT_NE(m.find("\r\n  Matrix source: Center 0.00 0.00 0.00, Rotation 0.00 0.00 0.00 "
                   "0.00, Scale 1.00 Nan 1.00, "),
            std::string::npos)
      << m;
  // Skipping a transform must leave the params restored as well, or siblings drawn after it would
  // get the wrong space.
  EXPECT_TRUE(params.TransformIdentity);

  // A NaN translation (a pure translation) is caught the same way.
  broken->SetScale(TVector3(1, 1, 1));
  auto* drifting = new TRecordingLeaf(&Owner);
  drifting->SetTranslation(TVector3(NAN, 0, 0));
  world->Add(drifting);
  world->Render(params);
  EXPECT_TRUE(drifting->Renders.empty());
  EXPECT_TRUE(drifting->BoundingBox().IsEmpty());
}

TEST_F(TransformTest, ShadowVolumesCarryTheParentTransform) {
  auto* root = new TRecordingLeaf(&Owner);
  auto* atOrigin = new TRecordingLeaf(&Owner);
  auto* moved = new TRecordingLeaf(&Owner);
  auto* turned = new TRecordingLeaf(&Owner);
  moved->SetTranslation(TVector3(0, 0, 5));
  turned->SetRotation(TVector4(1, 0, 0, 1));
  root->Add(atOrigin);
  root->Add(moved);
  moved->Add(turned);
  TFakeShadowVolumeRenderer renderer;
  // The walk starts with an identity parent. A child without a transformation keeps the identity
  // flag; moved clears it and hands its matrix down, and turned multiplies its own onto that.
  root->LocalRenderShadowVolume(renderer, true, TMatrix4::Identity());
  ASSERT_EQ(atOrigin->Shadows.size(), 1u);
  EXPECT_TRUE(atOrigin->Shadows[0].ParentIsIdentity);
  ASSERT_EQ(moved->Shadows.size(), 1u);
  EXPECT_FALSE(moved->Shadows[0].ParentIsIdentity);
  EXPECT_TRUE(MatrixNear(moved->Shadows[0].ParentTransform, MakeTranslationMatrix(TVector3(0, 0, 5))));
  ASSERT_EQ(turned->Shadows.size(), 1u);
  EXPECT_TRUE(MatrixNear(turned->Shadows[0].ParentTransform, moved->Transform() * turned->Transform()));

  // moved is still called and records the call, but it hands nothing down, so turned stays at one.
  moved->SetCastsShadowVolumes(false);
  root->LocalRenderShadowVolume(renderer, true, TMatrix4::Identity());
  EXPECT_EQ(moved->Shadows.size(), 2u);
  EXPECT_EQ(turned->Shadows.size(), 1u);
}

TEST_F(TransformTest, PrepareResourcesRegistersForContextCloseOnce) {
  // The list is shared by the whole application, so the counts are taken relative to its length at
  // the start.
  auto& list = ApplicationProperties()->OnGLContextCloseObject;
  const int64_t before = list.Count();
  auto* root = new TRecordingLeaf(nullptr);
  auto* child = new TRecordingLeaf(&Owner);
  root->Add(child);
  EXPECT_EQ(root->PrepareResourcesSteps(), 0);
  TPrepareParams prepare;
  root->PrepareResources({TPrepareResourcesOption::prRenderSelf}, false, &prepare);
  // The second call must not register again: two objects make two entries, and closing the context
  // reaches each object once.
  root->PrepareResources({TPrepareResourcesOption::prRenderSelf}, false, &prepare);
  EXPECT_EQ(list.Count(), before + 2);
  list.ExecuteBackward(nullptr);
  EXPECT_EQ(root->GLCloses, 1);
  EXPECT_EQ(child->GLCloses, 1);
  // Deleting an object takes its entry off the list. root does not own child, whose entry
  // therefore stays until child goes too.
  delete root;
  EXPECT_EQ(list.Count(), before + 1);
  delete child;
  EXPECT_EQ(list.Count(), before);
}

TEST_F(TransformTest, PressAndReleaseStopAtTheFirstChildThatTakesThem) {
  struct TTaker : TOstrelTransform {
    using TOstrelTransform::TOstrelTransform;
    bool Takes = false;
    int Presses = 0;
    bool Press(const TInputPressRelease& e) override {
      ++Presses;
      // The children are asked first, and Takes decides for this transform after them. The count
      // goes up before either, so Presses shows who was asked.
      return TOstrelTransform::Press(e) || Takes;
    }
  };
  auto* root = new TOstrelTransform(&Owner);
  auto* first = new TTaker(&Owner);
  auto* second = new TTaker(&Owner);
  auto* third = new TTaker(&Owner);
  second->Takes = true;
  root->Add(first);
  root->Add(second);
  root->Add(third);
  TInputPressRelease event;
  // first declines, second takes the press, and third is not asked. TTaker does not override
  // Release, so Release finds no taker.
  EXPECT_TRUE(root->Press(event));
  EXPECT_EQ(third->Presses, 0);
  EXPECT_FALSE(root->Release(event));
  // A disabled root answers false without asking its children, so first stays at one press.
  root->Disable();
  EXPECT_FALSE(root->Press(event));
  EXPECT_EQ(first->Presses, 1);
  root->Enable();
  TRayCollisionNode pick;
  // root is enabled again here, so these answers show the default of the pointing device calls:
  // nobody takes them.
  EXPECT_FALSE(root->PointingDevicePress(pick, 1));
  EXPECT_FALSE(root->PointingDeviceRelease(pick, 1, false));
  EXPECT_FALSE(root->PointingDeviceMove(pick, 1));
}

}  // namespace
}  // namespace ostrel
