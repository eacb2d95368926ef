/*
 * Checks how the node graph holds, finds and walks nodes: lifetime by parent count, lookup by
 * name, enumeration and replacement, interface declarations, VRML 1.0 children and traversal with
 * its state stack. The graph tests build small trees with NewNode and release the children to raw
 * pointers, so that fields or VRML 1.0 parents become their holders while a NodeOwner keeps the
 * root. A TDestroyedNodes object reports the frees that happen during its life, so it has to be
 * created before them. Traversal tests share static state, the Trace pointer of TTraceNode and the
 * stack behind TraverseStateStack(), which the X3DTraversal fixture sets up and clears between
 * tests.
 */
#include "x3d/X3DNodes.h"

#include <gtest/gtest.h>

#include <functional>

#include "X3DTestSupport.h"
#include "base/OstrelUtils.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

// The message of the exception of type E that `action` raises ("no error" when none).
template <class E>
std::string ErrorOf(const std::function<void()>& action) {
  // Catches E and classes derived from it. An exception of another type passes through and fails
  // the calling test instead of coming back as text.
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  // No message expected in this file reads or ends like this text, so an action that raises
  // nothing shows up as a failed comparison.
  return "no error";
}

}  // namespace

// Covers the two jobs of the engine that fields rely on: handing out event times that differ even
// within one second, and receiving change reports from fields whose node has a scene.
TEST(X3DEventsEngine, TimestampsAndChanges) {
  TRecordingEventsEngine engine;
  engine.SetTime(5);
  // The two initializers run from left to right, so a takes its stamp before b. The time stands
  // still at 5 seconds, and only the tick, one higher for b, tells which came later.
  const TX3DTime a = engine.NextEventTime(), b = engine.NextEventTime();
  EXPECT_EQ(a.Seconds, b.Seconds);
  EXPECT_EQ(b.Ticks, a.Ticks + 1);
  EXPECT_TRUE(TX3DTime::GreaterThan(b, a));
  EXPECT_EQ(engine.CurrentTime(), 5.0);

  // The node and the field are declared after the engine, so they are destroyed before it and the
  // scene pointer set below does not outlive its target.
  TTransformNode node;
  auto field = TTestFloatField::Create(&node, false, "f", 0);
  field->SetChangeKind(TX3DChangeKind::chVisibleNonGeometry);
  field->Changed();  // outside a scene: nothing is called
  EXPECT_TRUE(engine.FieldChanges.empty());
  node.SetScene(&engine);
  field->Changed();
  ASSERT_EQ(engine.FieldChanges.size(), 1u);
  EXPECT_EQ(engine.FieldChanges[0].Change, TX3DChangeKind::chVisibleNonGeometry);
  // Reporting straight to the engine is recorded just like the report made by Changed(), one entry
  // for either, hence the count of 2. Neither of them grows into a ChangedAll call.
  engine.ChangedField(field.get());
  EXPECT_EQ(engine.ChangesOf(field.get()), 2);
  EXPECT_TRUE(engine.ChangedAllCalls.empty());
}

TEST(X3DEventsEngine, IsATransformOfTheWorldTree) {
  TOstrelTransform parent(nullptr);
  // The constructor argument settles who frees the engine and Add places it among the children, so
  // no delete follows here; one would free it twice.
  auto* engine = new TRecordingEventsEngine(&parent);  // owned by the parent component
  EXPECT_TRUE(engine->Is<TOstrelTransform>());
  parent.Add(engine);
  EXPECT_EQ(parent.Count(), 1);
  EXPECT_EQ(engine->Parent(), &parent);
  engine->Landed(2.5f);  // do nothing
  engine->GLContextClose();
}

TEST(X3DEventsEngine, ChangeKindNames) {
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chNone), "None");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chVisibleNonGeometry), "Visible Non-Geometry");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chTransform), "Transform");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chVRML1State),
               "VRML 1.0 State (but not affecting geometry or Coordinate)");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chTimeStopStartPauseResume), "Time stop/start/pause/resume");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chDragSensorEnabled), "X3DDragSensorNode.enabled");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chEverything), "Everything");
  EXPECT_STREQ(X3DChangeKindName(TX3DChangeKind::chBBox), "BBox");
  // Ties the count to the enum: chBBox has to keep the highest value, one below
  // X3DChangeKindCount. A kind added after it needs this check moved to the new last one.
  EXPECT_EQ(static_cast<int>(TX3DChangeKind::chBBox), X3DChangeKindCount - 1);
}

// The result is the position of the first list entry that is the node's class or an ancestor of
// it, so the order of the list matters more than how exact the match is.
TEST(X3DNodeClasses, IndexOfAnyAncestor) {
  TBoxNode box;
  TSphereNode sphere;
  TTransformNode transform;
  struct TCase {
    TX3DNodeClassesList Classes;
    // A pointer to the common base lets one table take boxes, spheres, transforms and null.
    const TObject* Node;
    int32_t Index;
  };
  // For the sphere against Box, AbstractGeometry the first entry is no ancestor, so the second
  // matches and gives 1. The box against AbstractGeometry, Box gives 0, though its exact class
  // stands at 1. A class listed twice gives its first position, and an empty list or a null node
  // gives -1.
  const TCase cases[] = {
      {{&TAbstractGeometryNode::StaticClass()}, &box, 0},
      {{&TAbstractGeometryNode::StaticClass()}, &sphere, 0},
      {{&TAbstractGeometryNode::StaticClass()}, &transform, -1},
      {{&TAbstractGeometryNode::StaticClass(), &TBoxNode::StaticClass()}, &box, 0},
      {{&TBoxNode::StaticClass(), &TAbstractGeometryNode::StaticClass()}, &sphere, 1},
      {{&TSphereNode::StaticClass(), &TSphereNode::StaticClass()}, &sphere, 0},
      {{}, &box, -1},
      {{&TX3DNode::StaticClass()}, nullptr, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].Classes.IndexOfAnyAncestor(cases[i].Node), cases[i].Index);
  }
  TX3DNodeClassesList list;
  list.AssignArray({&TBoxNode::StaticClass(), &TSphereNode::StaticClass()});
  // AssignArray replaces the contents instead of appending: after two entries and then one, the
  // count is 1 and not 3.
  list.AssignArray({&TSphereNode::StaticClass()});
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], &TSphereNode::StaticClass());
  list.SetItem(0, &TBoxNode::StaticClass());
  EXPECT_EQ(list.IndexOfAnyAncestor(&box), 0);
}

TEST(X3DNodeClasses, DestructionNotificationsRunOverASnapshot) {
  TNodeDestructionNotificationList list;
  std::vector<std::string> calls;
  // Declared ahead of the callbacks because the first one captures second by reference before it
  // has a value. What it removes is the value held when the callback runs, after the assignment
  // below.
  TNodeDestructionNotification second, fourth;
  auto first = TNodeDestructionNotification::Make([&](TX3DNode* node) {
    calls.push_back("first " + node->X3DType());
    list.Remove(second);  // a callback may change the list: a removed one is not called
    list.Remove(TNodeDestructionNotification());
  });
  // This text must not appear in calls: the entry is removed before its turn, and when the third
  // callback adds it again the running walk does not pick it up.
  second = TNodeDestructionNotification::Make([&](TX3DNode*) { calls.push_back("second"); });
  auto third = TNodeDestructionNotification::Make([&](TX3DNode*) {
    calls.push_back("third");
    list.Remove(TNodeDestructionNotification());  // removing itself, too
    list.Add(second);                             // added ones wait for the next call
  });
  // The exception must not leave ExecuteAll. It ends up as one warning that carries its message,
  // and the fifth callback still runs.
  fourth = TNodeDestructionNotification::Make([&](TX3DNode*) {
    calls.push_back("fourth");
    throw Exception("failed");
  });
  auto fifth = TNodeDestructionNotification::Make([&](TX3DNode*) { calls.push_back("fifth"); });
  list.Add(first);
  list.Add(second);
  list.Add(third);
  list.Add(fourth);
  list.Add(fifth);
  TBoxNode box;
  // The catcher has to exist before ExecuteAll, as the failure in the fourth callback is reported
  // only as a warning.
  TWarningCatcher warnings;
  list.ExecuteAll(&box);
  // The removal shifted the entries: the walk still reaches every one left, in order, and a
  // failing one does not stop the others.
  EXPECT_EQ(calls, (std::vector<std::string>{"first Box", "third", "fourth", "fifth"}));
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_NE(warnings.Warnings[0].Message.find("failed"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Holders

TEST(X3DNodeHolders, Table) {
  // One row is a small life story of a node. Run returns what it saw as strings, such as a parent
  // count followed by "alive" or "freed", so that rows of different length compare with one check.
  struct TCase {
    const char* Name;
    // Builds a graph, acts on it and reports what it saw.
    std::function<std::vector<std::string>(TDestroyedNodes& destroyed)> Run;
    std::vector<std::string> Expected;
  };
  // Asks the watcher and does not look into the node, because the pointer may already refer to
  // freed memory.
  const auto alive = [](TDestroyedNodes& destroyed, const TX3DNode* node) {
    return destroyed.Destroyed(node) ? std::string("freed") : std::string("alive");
  };
  const TCase cases[] = {
      {"two fields: freed by the second removal",
       [&](TDestroyedNodes& d) {
         auto group = NewNode<TGroupNode>();
         auto shape = NewNode<TShapeNode>();
         // release() leaves the box without an owner of its own, so the two fields alone decide
         // its life. The parent count goes from 2 to 1, where it stays alive, and then to 0, where
         // the removal itself frees it.
         TX3DNode* box = d.Watch(NewNode<TBoxNode>("B").release());
         group->FdChildren->Add(shape.get());
         shape->FdGeometry->SetValue(box);
         group->FdMetadata->SetValue(box);
         std::vector<std::string> seen{std::to_string(box->ParentFieldsCount())};
         group->FdMetadata->SetValue(nullptr);
         seen.push_back(alive(d, box));
         shape->FdGeometry->SetValue(nullptr);
         seen.push_back(alive(d, box));
         return seen;
       },
       {"2", "alive", "freed"}},
      {"two fields inside KeepExistingBegin: freed by End and FreeIfUnused",
       [&](TDestroyedNodes& d) {
         auto group = NewNode<TGroupNode>();
         auto shape = NewNode<TShapeNode>();
         TX3DNode* box = d.Watch(NewNode<TBoxNode>("B").release());
         shape->FdGeometry->SetValue(box);
         group->FdMetadata->SetValue(box);
         // While the guard is on, losing the last parent does not free the box. KeepExistingEnd
         // only lifts the guard and leaves the box alive with no parents; it takes the
         // FreeIfUnused call to free it.
         box->KeepExistingBegin();
         group->FdMetadata->SetValue(nullptr);
         shape->FdGeometry->SetValue(nullptr);
         std::vector<std::string> seen{alive(d, box)};
         box->KeepExistingEnd();
         seen.push_back(alive(d, box));
         box->FreeIfUnused();
         seen.push_back(alive(d, box));
         return seen;
       },
       {"alive", "alive", "freed"}},
      {"the same node set twice into one SFNode is one parent field",
       [&](TDestroyedNodes& d) {
         auto shape = NewNode<TShapeNode>();
         TX3DNode* box = d.Watch(NewNode<TBoxNode>().release());
         shape->FdGeometry->SetValue(box);
         // The field is the only holder, so a SetValue that let go of the old value before taking
         // the new one would free the box in the middle of the call.
         shape->FdGeometry->SetValue(box);
         std::vector<std::string> seen{std::to_string(box->ParentFieldsCount())};
         shape->FdGeometry->SetValue(nullptr);
         seen.push_back(alive(d, box));
         return seen;
       },
       {"1", "freed"}},
      {"twice in one MFNode: two parent fields, one delete keeps it",
       [&](TDestroyedNodes& d) {
         auto group = NewNode<TGroupNode>();
         TX3DNode* shape = d.Watch(NewNode<TShapeNode>().release());
         group->FdChildren->Add(shape);
         group->FdChildren->Add(shape);
         std::vector<std::string> seen{std::to_string(shape->ParentFieldsCount())};
         // Deleting entry 0 moves the other entry down to 0, so the same call further down removes
         // the second one. Parents are counted per entry, not per field, which is why the shape
         // outlives this first delete.
         group->FdChildren->Delete(0);
         seen.push_back(alive(d, shape));
         group->FdChildren->Delete(0);
         seen.push_back(alive(d, shape));
         return seen;
       },
       {"2", "alive", "freed"}},
      {"a VRML 1.0 parent holds as a field does",
       [&](TDestroyedNodes& d) {
         auto separator = NewNode<TSeparatorNode_1>();
         auto shape = NewNode<TShapeNode>();
         TX3DNode* box = d.Watch(NewNode<TBoxNode>().release());
         separator->VRML1ChildAdd(box);
         shape->FdGeometry->SetValue(box);
         // Gives 1 although the shape's field holds the box too: VRML 1.0 parents are counted
         // apart from parent fields. The box is freed only when both kinds are gone.
         std::vector<std::string> seen{std::to_string(box->VRML1ParentsCount())};
         shape->FdGeometry->SetValue(nullptr);
         seen.push_back(alive(d, box));
         separator->VRML1ChildRemove(0);
         seen.push_back(alive(d, box));
         return seen;
       },
       {"1", "alive", "freed"}},
      {"freeing a node frees what only it held",
       [&](TDestroyedNodes& d) {
         auto other = NewNode<TGroupNode>();
         TX3DNode* group = d.Watch(NewNode<TGroupNode>("G").release());
         TX3DNode* shared = d.Watch(NewNode<TShapeNode>("S").release());
         TX3DNode* own = d.Watch(NewNode<TShapeNode>("O").release());
         static_cast<TGroupNode*>(group)->FdChildren->Add(shared);
         static_cast<TGroupNode*>(group)->FdChildren->Add(own);
         other->FdChildren->Add(shared);
         // Nothing holds the group, so it goes at once and lets go of its two shapes. The result
         // is built before `other` is destroyed at the end of the lambda, which is why the shared
         // shape still reads as alive.
         group->FreeIfUnused();
         return std::vector<std::string>{alive(d, group), alive(d, own), alive(d, shared)};
       },
       {"freed", "freed", "alive"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new watcher for each case, so that frees from one row cannot leak into the next.
    TDestroyedNodes destroyed;
    EXPECT_EQ(c.Run(destroyed), c.Expected);
  }
}

TEST(X3DNodeHolders, RemoveParentFieldOfAnUnknownField) {
  auto box = NewNode<TBoxNode>();
  auto shape = NewNode<TShapeNode>();
  // The shape's field exists but does not hold this box, so the removal is refused by an exception
  // and not silently ignored.
  EXPECT_EQ(ErrorOf<ECheckFailed>([&] { box->RemoveParentField(shape->FdGeometry); }),
            "RemoveParentField: parent not found");
  // Nothing was freed by the failed check.
  EXPECT_EQ(box->ParentFieldsCount(), 0);
  // The box has no parents at all, so a removal that went on to free unused nodes would have
  // deleted it. Reading its field shows that it is still there.
  EXPECT_EQ(box->FdSize->Name(), "size");
}

TEST(X3DNodeHolders, KeepExistingGuardAndOwner) {
  TDestroyedNodes destroyed;
  auto from = NewNode<TGroupNode>();
  auto to = NewNode<TGroupNode>();
  TX3DNode* moved = destroyed.Watch(NewNode<TShapeNode>("M").release());
  from->FdChildren->Add(moved);
  {
    // Clear takes away the last holder of the node, and without the guard the node would be freed
    // before Add could take it. When the guard ends, `to` already holds the node, so it stays.
    const KeepExisting keep(moved);
    from->FdChildren->Clear();
    to->FdChildren->Add(moved);
  }
  EXPECT_FALSE(destroyed.Destroyed(moved));
  EXPECT_EQ(to->FdChildren->Items(0), moved);

  // A guarded node that ends up nowhere is freed with the guard, also on an exception.
  TX3DNode* lost = destroyed.Watch(NewNode<TShapeNode>("L").release());
  // Gives the node a holder that it can lose inside the block. Unwinding destroys the guard before
  // the exception reaches EXPECT_THROW, and with no holder left the node is freed there.
  to->FdChildren->Add(lost);
  EXPECT_THROW(
      {
        const KeepExisting keep(lost);
        to->FdChildren->Remove(lost);
        throw Exception("interrupted move");
      },
      Exception);
  EXPECT_TRUE(destroyed.Destroyed(lost));

  // An owner frees only a node that nothing holds when it lets go.
  TX3DNode* kept;
  {
    NodeOwner<TBoxNode> box = NewNode<TBoxNode>("K");
    kept = destroyed.Watch(box.get());
    // At the closing brace the owner of the shape lets go first, then that of the box. `to` holds
    // the shape and the shape holds the box, so both nodes survive their owners.
    auto shape = NewNode<TShapeNode>();
    to->FdChildren->Add(shape.get());
    shape->FdGeometry->SetValue(box.get());
  }
  EXPECT_FALSE(destroyed.Destroyed(kept));
  { NodeOwner<TBoxNode> unused = NewNode<TBoxNode>("U"); }
  // This box was not passed to Watch: Names lists freed nodes whether they are watched or not, in
  // the order of their freeing.
  EXPECT_EQ(destroyed.Names.back(), "Box(U)");
}

namespace {

// A link of a long chain: one node-valued field, nothing else.
template <class TField>
class TLinkNode : public TX3DNode {
public:
  TField* FdNext = nullptr;

protected:
  // AddField takes over the new field and returns a plain pointer to it, which FdNext keeps so
  // that the chain can be linked without a lookup by name.
  void CreateNode() override { FdNext = AddField(TX3DField::Create<TField>(this, false, "next")); }
};
// The class record names TX3DNode as the parent, skipping the template in between, which has no
// record of its own.
class TSFLinkNode : public TLinkNode<TSFNode> {
  OSTREL_CLASS(TSFLinkNode, TX3DNode)
};
class TMFLinkNode : public TLinkNode<TMFNode> {
  OSTREL_CLASS(TMFLinkNode, TX3DNode)
};

}  // namespace

TEST(X3DNodeHolders, DeepChainsAreFreedWithoutRecursion) {
  // Long enough that a free which called itself once per link would need 100000 nested calls and
  // could overflow the program's stack.
  constexpr int Depth = 100000;
  struct TChain {
    const char* Name;
    std::function<void(TX3DNode* parent, TX3DNode* child)> Link;
    // Makes the same class that Link casts to. The two must be changed together, since the
    // static_cast checks nothing.
    std::function<TX3DNode*()> NewLink;
  };
  const TChain chains[] = {
      {"MFNode", [](TX3DNode* p, TX3DNode* c) { static_cast<TMFLinkNode*>(p)->FdNext->Add(c); },
       [] { return NewNode<TMFLinkNode>().release(); }},
      {"SFNode", [](TX3DNode* p, TX3DNode* c) { static_cast<TSFLinkNode*>(p)->FdNext->SetValue(c); },
       [] { return NewNode<TSFLinkNode>().release(); }},
      {"VRML 1.0 children", [](TX3DNode* p, TX3DNode* c) { p->VRML1ChildAdd(c); },
       [] { return NewNode<TSeparatorNode_1>().release(); }},
  };
  for (const TChain& chain : chains) {
    SCOPED_TRACE(chain.Name);
    TDestroyedNodes destroyed;
    NodeOwner<TX3DNode> root(chain.NewLink());
    TX3DNode* last = root.get();
    // Starts at 1 because the root is already the first link, which makes exactly Depth nodes in
    // all.
    for (int i = 1; i < Depth; ++i) {
      TX3DNode* next = chain.NewLink();
      chain.Link(last, next);
      last = next;
    }
    // Only the root has an owner. Every other link is held by the one before it, so this single
    // reset must bring down the whole chain before it returns.
    root.reset();
    EXPECT_EQ(destroyed.Count, Depth);
  }
}

// ---------------------------------------------------------------------------------------------
// Creation and lookup

TEST(X3DNodes, CreationRunsTheDeclarationChain) {
  auto transform = TX3DNode::Create<TTransformNode>("T", "file:///models/");
  EXPECT_EQ(transform->Name(), "T");
  EXPECT_EQ(transform->BaseUrl(), "file:///models/");
  // Parent class first: metadata and children (Group), then the Transform's own.
  std::vector<std::string> names;
  for (int32_t i = 0; i < transform->FieldsCount(); ++i) names.push_back(transform->Fields(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"metadata", "children", "translation", "bboxCenter"}));
  // Counts the events declared on their own, addChildren and isActive. The set_ and _changed
  // events of exposed fields belong to their fields and are not part of it.
  EXPECT_EQ(transform->EventsCount(), 2);
  // The node keeps its node-valued fields in two further lists, one for single and one for
  // multiple values. translation and bboxCenter appear in neither.
  EXPECT_EQ(std::vector<TSFNode*>(transform->SFNodeFields().begin(), transform->SFNodeFields().end()),
            std::vector<TSFNode*>{transform->FdMetadata});
  EXPECT_EQ(std::vector<TMFNode*>(transform->MFNodeFields().begin(), transform->MFNodeFields().end()),
            std::vector<TMFNode*>{transform->FdChildren});
  EXPECT_EQ(transform->FdChildren->ChildrenParentNode(), transform.get());
  EXPECT_EQ(transform->DefaultContainerField(), "children");
  EXPECT_EQ(transform->X3DType(), "Transform");

  NodeOwner<TX3DNode> byClass = TX3DNode::Create(TBoxNode::StaticClass(), "B");
  EXPECT_EQ(byClass->NiceName(), "Box(B)");
  EXPECT_TRUE(TVector3::PerfectlyEquals(static_cast<TBoxNode*>(byClass.get())->FdSize->Value(), TVector3(2, 2, 2)));
  // Create takes a class record, so a class that is not a node compiles and is refused only at run
  // time. Just the end of the message is compared.
  EXPECT_TRUE(EndsWith(ErrorOf<EInternalError>([] { TX3DNode::Create(TSFNode::StaticClass()); }),
                       "Cannot create a node of class TSFNode"));
  // An unknown node needs the name of the type it stands for, so CreateUnknown, used in the
  // NiceName table, is the way to make one.
  EXPECT_EQ(ErrorOf<Exception>([] { TX3DNode::Create(TX3DUnknownNode::StaticClass()); }),
            "You cannot create Unknown node using default constructor");
}

TEST(X3DNodes, FieldOrEventAndAnyEvent) {
  auto t = NewNode<TTransformNode>("T");
  struct TCase {
    const char* Name;
    const TX3DFieldOrEvent* FieldOrEvent;
    const TX3DEvent* AnyEvent;
  };
  // FieldOrEvent finds fields, the node's own events and the events that come with exposed fields,
  // while AnyEvent finds only events; so "translation" gives a field in one column and null in the
  // other. Names are case-sensitive, and an empty name matches nothing.
  const TCase cases[] = {
      {"translation", t->FdTranslation, nullptr},
      {"set_translation", t->FdTranslation->EventIn(), t->FdTranslation->EventIn()},
      {"translation_changed", t->FdTranslation->EventOut(), t->FdTranslation->EventOut()},
      {"bboxCenter", t->FdBboxCenter, nullptr},
      // Not exposed: no events.
      {"set_bboxCenter", nullptr, nullptr},
      {"bboxCenter_changed", nullptr, nullptr},
      {"addChildren", t->EventAddChildren, t->EventAddChildren},
      {"isActive", t->EventIsActive, t->EventIsActive},
      {"set_children", t->FdChildren->EventIn(), t->FdChildren->EventIn()},
      {"Translation", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(t->FieldOrEvent(c.Name), c.FieldOrEvent);
    EXPECT_EQ(t->AnyEvent(c.Name), c.AnyEvent);
  }
  // The second argument turns a missing name from a null result into an exception that names the
  // node. AnyEvent refuses "translation" too, because that name is a field.
  EXPECT_EQ(ErrorOf<EX3DNotFound>([&] { t->FieldOrEvent("nothing", true); }),
            "Cannot find field or event \"nothing\" on node \"Transform(T)\"");
  EXPECT_EQ(ErrorOf<EX3DNotFound>([&] { t->AnyEvent("translation", true); }),
            "Cannot find event \"translation\" on node \"Transform(T)\"");
  EXPECT_EQ(t->FieldByEventIn(t->FdTranslation->EventIn()), t->FdTranslation);
  // The lookup respects the direction: an output event is not found as an input, and an event that
  // belongs to no field, as addChildren further down, gives null as well.
  EXPECT_EQ(t->FieldByEventIn(t->FdTranslation->EventOut()), nullptr);
  EXPECT_EQ(t->FieldByEventOut(t->FdTranslation->EventOut()), t->FdTranslation);
  EXPECT_EQ(t->FieldByEventIn(t->EventAddChildren), nullptr);

  t->FdTranslation->AddAlternativeName("position", 1);
  // The alternative name adds no entry. It leads to the same position as translation, which is 2,
  // after metadata and children.
  EXPECT_EQ(t->IndexOfField("position"), 2);
  EXPECT_EQ(t->IndexOfField("translation"), 2);
  EXPECT_EQ(t->IndexOfField("nothing"), -1);
  EXPECT_EQ(t->IndexOfEvent("isActive"), 1);
}

TEST(X3DNodes, NiceNameAndPathFromBaseUrl) {
  struct TCase {
    std::function<NodeOwner<TX3DNode>()> Make;
    const char* NiceName;
  };
  // Three forms appear here: the X3D type alone, the X3D type and the class joined by a colon, and
  // the class alone. The node name follows in parentheses and is left out with them when it is
  // empty.
  const TCase cases[] = {
      {[] { return NodeOwner<TX3DNode>(NewNode<TTransformNode>("A").release()); }, "Transform(A)"},
      {[] { return NodeOwner<TX3DNode>(TX3DUnknownNode::CreateUnknown("", "", "Foo").release()); },
       "Foo:TX3DUnknownNode"},
      {[] { return NodeOwner<TX3DNode>(TX3DUnknownNode::CreateUnknown("U", "", "Foo").release()); },
       "Foo:TX3DUnknownNode(U)"},
      {[] { return NodeOwner<TX3DNode>(NewNode<TBoxNode>().release()); }, "Box"},
      {[] { return NodeOwner<TX3DNode>(NewNode<TAbstractChildNode>("C").release()); }, "TAbstractChildNode(C)"},
      {[] { return NodeOwner<TX3DNode>(new TTestNode("Foo")); }, "Foo:TTestNode"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Make()->NiceName(), c.NiceName);

  // The base is the location of the scene file, not of its directory. Its last part is dropped, so
  // a relative path lands beside scene.wrl, while a complete URL passes through unchanged.
  auto node = TX3DNode::Create<TBoxNode>("", "file:///models/scene.wrl");
  EXPECT_EQ(node->PathFromBaseUrl("//x.png"), "file:///models/x.png");
  EXPECT_EQ(node->PathFromBaseUrl("textures/y.png"), "file:///models/textures/y.png");
  EXPECT_EQ(node->PathFromBaseUrl("http://example.com/z.png"), "http://example.com/z.png");
}

TEST(X3DNodes, EnumerationAndSearch) {
  // Root { children [ A { children [ S ] }  Group { metadata M  children [ USE S ] } ] }
  auto root = NewNode<TGroupNode>("Root");
  auto* a = NewNode<TTransformNode>("A").release();
  auto* b = NewNode<TGroupNode>("B").release();
  auto* s = NewNode<TShapeNode>("S").release();
  auto* m = NewNode<TShapeNode>("M").release();
  auto* box = NewNode<TBoxNode>("S").release();  // the same name as the shape, below it
  root->FdChildren->Add(a);
  root->FdChildren->Add(b);
  a->FdChildren->Add(s);
  s->FdGeometry->SetValue(box);
  // The metadata field is the only way to M, which makes M the probe for the difference between
  // active children and all children.
  b->FdMetadata->SetValue(m);
  b->FdChildren->Add(s);

  const auto visited = [&](bool onlyActive, const TClassInfo* nodeClass) {
    std::vector<std::string> names;
    const auto record = [&](TX3DNode* node) { names.push_back(node->Name()); };
    if (nodeClass) root->EnumerateNodes(*nodeClass, record, onlyActive);
    else root->EnumerateNodes(record, onlyActive);
    return names;
  };
  // The shared shape (and its box) is met once per path; the metadata only when all
  // children are walked.
  EXPECT_EQ(visited(false, nullptr), (std::vector<std::string>{"Root", "A", "S", "S", "B", "M", "S", "S"}));
  EXPECT_EQ(visited(true, nullptr), (std::vector<std::string>{"Root", "A", "S", "S", "B", "S", "S"}));
  // The class decides which nodes are reported, not which are walked: the groups are no shapes,
  // yet the walk goes through them. S comes twice because two paths lead to it.
  EXPECT_EQ(visited(false, &TShapeNode::StaticClass()), (std::vector<std::string>{"S", "M", "S"}));

  // The search goes depth first, so the shape is met before the box of the same name below it.
  // Asking for the box class skips the shape and finds the box.
  EXPECT_EQ(root->TryFindNodeByName(TX3DNode::StaticClass(), "S", false), s);
  EXPECT_EQ(root->TryFindNodeByName(TBoxNode::StaticClass(), "S", false), box);
  EXPECT_EQ(root->TryFindNodeByName(TX3DNode::StaticClass(), "M", true), nullptr);
  EXPECT_EQ(root->TryFindNodeByName(TX3DNode::StaticClass(), "M", false), m);
  EXPECT_EQ(root->TryFindNodeByName(TX3DNode::StaticClass(), "s", false), nullptr);
  EXPECT_TRUE(root->IsNodePresent(box, true));
  // A node counts as present in its own graph.
  EXPECT_TRUE(root->IsNodePresent(root.get(), true));
  EXPECT_FALSE(root->IsNodePresent(m, true));
  EXPECT_TRUE(root->IsNodePresent(m, false));

  // The first non-null result ends the search.
  int calls = 0;
  void* found = root->SearchNodes(TX3DNodeSearchFunction::Make([&](TX3DNode* node) -> void* {
                                    ++calls;
                                    return node->Name() == "B" ? node : nullptr;
                                  }),
                                  false);
  EXPECT_EQ(found, b);
  // Root, A, the shape S, its box and then B: the fifth call gives the result, and M and the
  // second visit of S are not reached.
  EXPECT_EQ(calls, 5);

  // The engine is declared after the root and so destroyed before it. UnregisterScene has to clear
  // the scene pointers before the end of the test, in the metadata branch as well.
  TRecordingEventsEngine engine;
  root->EnumerateNodes([&](TX3DNode* node) { node->SetScene(&engine); }, false);
  root->UnregisterScene();
  EXPECT_EQ(m->Scene(), nullptr);
  EXPECT_EQ(box->Scene(), nullptr);
}

TEST(X3DNodes, EnumerateReplaceChildren) {
  TDestroyedNodes destroyed;
  auto root = NewNode<TGroupNode>("Root");
  auto* a = NewNode<TGroupNode>("A").release();
  auto* inner = NewNode<TShapeNode>("Inner").release();
  auto* gone = NewNode<TShapeNode>("Gone").release();
  root->FdChildren->Add(a);
  root->FdChildren->Add(gone);
  // Only A holds this node, so the replacement has to take hold of it before A is let go;
  // otherwise freeing A would free the new child too.
  a->FdChildren->Add(inner);
  // A is replaced by its own child (which only A held), "Gone" is removed.
  const int32_t count = root->EnumerateReplaceChildren(
      TEnumerateReplaceNodesFunction::Make([&](TX3DNode*, TX3DNode*& node) {
        // The callback answers through its reference parameter: another node replaces the child,
        // null removes it, and leaving it alone keeps it.
        if (node == a) node = inner;
        else if (node == gone) node = nullptr;
      }));
  // One replacement and one removal both count as changes. The list shrinks from two children to
  // one.
  EXPECT_EQ(count, 2);
  ASSERT_EQ(root->FdChildren->Count(), 1);
  EXPECT_EQ(root->FdChildren->Items(0), inner);
  EXPECT_EQ(destroyed.Names, (std::vector<std::string>{"Group(A)", "Shape(Gone)"}));
  EXPECT_EQ(inner->ParentFieldsCount(), 1);
}

TEST(X3DNodes, InterfaceDeclarationsAndCustomFields) {
  auto node = NewNode<TGroupNode>("Script");
  EXPECT_EQ(node->InterfaceDeclarations(), nullptr);
  // A group accepts no custom fields until SetHasInterfaceDeclarations has named the allowed
  // access types.
  EXPECT_TRUE(EndsWith(ErrorOf<EInternalError>([&] {
                         node->AddCustomField(TSFFloat::Create(nullptr, false, "speed", 1));
                       }),
                       "Node Group(Script) accepts no interface declarations: cannot add the field speed"));
  node->SetHasInterfaceDeclarations({TX3DAccessType::atInitializeOnly, TX3DAccessType::atInputOutput});
  ASSERT_NE(node->InterfaceDeclarations(), nullptr);
  TX3DField* speed = node->AddCustomField(TSFFloat::Create(nullptr, true, "speed", 1));
  // Created with no parent node: AddCustomField sets the parent, for the events of an exposed
  // field too, as the checks below show.
  TX3DField* target = node->AddCustomField(TSFNode::Create(nullptr, false, "target", {&TX3DNode::StaticClass()}));
  // Custom fields join the node's own list after metadata and children, so speed is at 2 and
  // target at 3.
  EXPECT_EQ(node->FieldsCount(), 4);
  EXPECT_EQ(node->Fields(2), speed);
  EXPECT_EQ(node->IndexOfField("target"), 3);
  EXPECT_EQ(speed->ParentNode(), node.get());
  EXPECT_EQ(speed->EventIn()->ParentNode(), node.get());
  EXPECT_EQ(speed->ParentInterfaceDeclaration(), (*node->InterfaceDeclarations())[0]);
  EXPECT_EQ(node->InterfaceDeclarations()->TryFindFieldName("speed"), speed);
  EXPECT_EQ(node->InterfaceDeclarations()->TryFindFieldName("nothing"), nullptr);
  // A custom SFNode field holds its node as any other.
  static_cast<TSFNode*>(target)->SetValue(NewNode<TBoxNode>("Held").release());
  // The declarations own their fields: freeing the node frees each field once.
  TDestroyedNodes destroyed;
  // Frees the declarations with the node, so speed and target must not be used after this line.
  // The box held by target is reported after the group.
  node.reset();
  EXPECT_EQ(destroyed.Names, (std::vector<std::string>{"Group(Script)", "Box(Held)"}));

  auto other = NewNode<TGroupNode>();
  other->SetHasInterfaceDeclarations({TX3DAccessType::atInputOnly});
  // An empty set of access types withdraws the declarations, and the getter returns null again.
  other->SetHasInterfaceDeclarations({});
  EXPECT_EQ(other->InterfaceDeclarations(), nullptr);
}

namespace {

// Statements standing in for routes, imports and exports: they copy themselves with a mark.
template <class TBase>
class TTestStatement : public TBase {
public:
  explicit TTestStatement(std::string text) : Text(std::move(text)) {}
  std::string Text;
  void SaveToStream(TX3DWriter& writer) override { writer.Writeln(Text); }
  // Adds the mark to the text, so a copy of "ROUTE" would read "ROUTE copy" and could be told from
  // the statement it was made from.
  std::unique_ptr<TBase> DeepCopy(TX3DNodeDeepCopyState&) const override {
    return std::make_unique<TTestStatement>(Text + " copy");
  }
};

// Reads nothing when parsed, since the test constructs it directly and needs only an object that
// the prototype list can hold.
class TTestPrototype : public TX3DPrototypeBase {
public:
  void SaveToStream(TX3DWriter& writer) override { writer.Writeln("PROTO"); }
  void Parse(TX3DLexer&, TX3DReaderNames&) override {}
  void ParseXML(const TDOMElement&, TX3DReaderNames&) override {}
};

}  // namespace

TEST(X3DNodes, StatementLists) {
  auto node = NewNode<TGroupNode>();
  EXPECT_EQ(node->PrototypesCount() + node->RoutesCount() + node->ImportsCount() + node->ExportsCount(), 0);
  // An empty list has its own error, whose text names the list and the index as it was asked for,
  // negative ones included.
  EXPECT_EQ(ErrorOf<ERangeError>([&] { node->Prototypes(0); }), "Prototypes list is empty, but tried to access index 0");
  EXPECT_EQ(ErrorOf<ERangeError>([&] { node->Routes(1); }), "Routes list is empty, but tried to access index 1");
  EXPECT_EQ(ErrorOf<ERangeError>([&] { node->Imports(2); }), "Imports list is empty, but tried to access index 2");
  EXPECT_EQ(ErrorOf<ERangeError>([&] { node->Exports(-1); }), "Exports list is empty, but tried to access index -1");
  node->AddPrototype(std::make_unique<TTestPrototype>());
  // The node takes the statement over and returns a plain pointer to it, the same one that
  // Routes(0) gives later.
  TX3DRoute* route = node->AddRoute(std::make_unique<TTestStatement<TX3DRoute>>("ROUTE"));
  node->AddImport(std::make_unique<TTestStatement<TX3DImport>>("IMPORT"));
  node->AddExport(std::make_unique<TTestStatement<TX3DExport>>("EXPORT"));
  EXPECT_EQ(node->PrototypesCount() + node->RoutesCount() + node->ImportsCount() + node->ExportsCount(), 4);
  EXPECT_EQ(node->Routes(0), route);
  EXPECT_EQ(static_cast<TTestStatement<TX3DImport>*>(node->Imports(0))->Text, "IMPORT");
  // With one entry in the list, a wrong index raises EListError and no longer the error for empty
  // lists.
  EXPECT_THROW(node->Routes(1), EListError);
}

TEST(X3DNodes, Functionalities) {
  auto node = NewNode<TGroupNode>();
  EXPECT_EQ(node->Functionality(TNodeFunctionality::StaticClass()), nullptr);
  TNodeFunctionality* plain = node->AddFunctionality(std::make_unique<TNodeFunctionality>(node.get()));
  // A plain functionality does not satisfy the lookup for a transform, which stays null until one
  // of that class is added.
  EXPECT_EQ(node->TransformFunctionality(), nullptr);
  auto* transform = node->AddFunctionality(std::make_unique<TTransformFunctionality>(node.get()));
  auto* time = node->AddFunctionality(std::make_unique<TTimeDependentFunctionality>(node.get()));
  // A second transform functionality is accepted, but lookups keep returning the one added first.
  node->AddFunctionality(std::make_unique<TTransformFunctionality>(node.get()));
  EXPECT_EQ(node->TransformFunctionality(), transform);
  EXPECT_EQ(node->TimeFunctionality(), time);
  // Asking for the base class matches the entries of derived classes as well, so the order of
  // adding decides and the plain one comes back.
  EXPECT_EQ(node->Functionality(TNodeFunctionality::StaticClass()), plain);
  EXPECT_EQ(node->Functionality<TTransformFunctionality>(), transform);
  EXPECT_EQ(transform->Parent(), node.get());
}

// ---------------------------------------------------------------------------------------------
// VRML 1.0 children

TEST(X3DNodes, VRML1Children) {
  auto separator = NewNode<TSeparatorNode_1>();
  auto transform = NewNode<TTransformNode>();
  auto* box = NewNode<TBoxNode>().release();
  auto* sphere = NewNode<TSphereNode>().release();
  separator->VRML1ChildAdd(box);
  separator->VRML1ChildInsert(0, sphere);
  EXPECT_EQ(separator->VRML1ChildrenCount(), 2);
  EXPECT_EQ(separator->VRML1Children(0), sphere);
  EXPECT_EQ(box->VRML1Parents(0), separator.get());
  // Position 5 is past the two children. The parent count of 1 afterwards shows that a failed
  // insert leaves no parent entry behind.
  EXPECT_THROW(separator->VRML1ChildInsert(5, box), EListError);
  EXPECT_EQ(box->VRML1ParentsCount(), 1);

  // The two texts of the check, and nothing changed by a refused child.
  EXPECT_EQ(ErrorOf<ECheckFailed>([&] { transform->VRML1ChildAdd(box); }),
            "Node \"Transform\" is not allowed to have child node of type Box");
  EXPECT_EQ(transform->VRML1ChildrenCount(), 0);
  EXPECT_EQ(box->VRML1ParentsCount(), 1);
  // Switches off children for this one node. Replacing is then refused as adding is, with a
  // slightly different text, and the sphere keeps its place.
  separator->SetVRML1ChildrenAllowed(false);
  EXPECT_EQ(ErrorOf<ECheckFailed>([&] { separator->VRML1ChildReplace(0, box); }),
            "Node Separator is not allowed to have child node of type Box");
  EXPECT_EQ(separator->VRML1Children(0), sphere);
  // Has to be switched on again, or the adds and replacements below would be refused.
  separator->SetVRML1ChildrenAllowed(true);

  // A node twice among the children has the parent twice.
  separator->VRML1ChildAdd(box);
  EXPECT_EQ(box->VRML1ParentsCount(), 2);
  TDestroyedNodes destroyed;
  destroyed.Watch(box);
  // The children are the sphere, the box and the box again. Removing the last one leaves the box
  // one parent, so it lives on.
  separator->VRML1ChildRemove(2);
  EXPECT_FALSE(destroyed.Destroyed(box));
  // Replacing by a node that only the old child holds keeps it.
  auto* holder = NewNode<TSeparatorNode_1>("H").release();
  auto* grandchild = NewNode<TSphereNode>("G").release();
  holder->VRML1ChildAdd(grandchild);
  // Puts H in the last place of the box, which frees the box. H now stands at 1 with G as its only
  // child.
  separator->VRML1ChildReplace(1, holder);
  EXPECT_TRUE(destroyed.Destroyed(box));
  // G is held by H alone and H goes away in this very call, so G must gain its new parent before H
  // is freed.
  separator->VRML1ChildReplace(1, grandchild);
  EXPECT_EQ(destroyed.Names.back(), "Separator:TSeparatorNode_1(H)");
  EXPECT_EQ(grandchild->VRML1ParentsCount(), 1);
  separator->VRML1ChildReplace(1, grandchild);  // the same node: nothing
  separator->VRML1ChildrenClear();
  EXPECT_EQ(separator->VRML1ChildrenCount(), 0);
  // The box and H were freed by the replacements, the sphere and G by the clearing.
  EXPECT_EQ(destroyed.Names.size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Traversal

namespace {

// Records its traversal hooks.
class TTraceNode : public TSeparatorNode_1 {
  OSTREL_CLASS(TTraceNode, TSeparatorNode_1)
public:
  // One pointer shared by all nodes of the class. The hooks write through it without a null check,
  // so it must be set before a traversal starts.
  static std::vector<std::string>* Trace;
  void BeforeTraverse(TX3DGraphTraverseStateStack* s) override {
    TSeparatorNode_1::BeforeTraverse(s);
    Trace->push_back("Before " + Name());
  }
  void MiddleTraverse(TX3DGraphTraverseStateStack* s) override {
    TSeparatorNode_1::MiddleTraverse(s);
    Trace->push_back("Middle " + Name());
  }
  // Records before calling the base, the reverse of the two hooks above, so that the After entry
  // is written before the base class does its own work.
  void AfterTraverse(TX3DGraphTraverseStateStack* s) override {
    Trace->push_back("After " + Name());
    TSeparatorNode_1::AfterTraverse(s);
  }
};
std::vector<std::string>* TTraceNode::Trace = nullptr;

// VRML 1.0 state nodes: a Material, a class derived from it (not a state class itself).
class TMaterialNode_1 : public TX3DNode {
  OSTREL_CLASS(TMaterialNode_1, TX3DNode)
public:
  static std::string ClassX3DType() { return "Material"; }
  std::string X3DType() const override { return ClassX3DType(); }
};
// Inherits the type name Material, so only its class record sets it apart from its parent. The
// state test below depends on that difference.
class TSpecialMaterialNode_1 : public TMaterialNode_1 {
  OSTREL_CLASS(TSpecialMaterialNode_1, TMaterialNode_1)
};

class X3DTraversal : public ::testing::Test {
protected:
  void SetUp() override { TTraceNode::Trace = &Trace; }
  // Undoes what outlives the fixture: the static pointer into its Trace member, which is about to
  // be destroyed, the registered Material class and the state of the node module.
  void TearDown() override {
    TTraceNode::Trace = nullptr;
    SetVRML1StateNodeClass(TVRML1StateNode::vsMaterial, nullptr);
    FinalizeX3DNodes();
  }
  // R { A { B } C }
  NodeOwner<TTraceNode> Graph() {
    // Only R has an owner. A, B and C are held as VRML 1.0 children and go when R goes.
    auto r = NewNode<TTraceNode>("R");
    auto* a = NewNode<TTraceNode>("A").release();
    r->VRML1ChildAdd(a);
    a->VRML1ChildAdd(NewNode<TTraceNode>("B").release());
    r->VRML1ChildAdd(NewNode<TTraceNode>("C").release());
    return r;
  }
  std::vector<std::string> Trace;
};

}  // namespace

TEST_F(X3DTraversal, HookOrder) {
  auto r = Graph();
  std::vector<std::string> parents;
  r->Traverse(TTraceNode::StaticClass(),
              TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                        const TTraversingInfo* parentInfo, bool&) -> void* {
                // Written to the same list as the hooks, so the order between the function and the
                // hooks can be checked.
                Trace.push_back("Func " + node->Name());
                std::string chain;
                // The infos form a linked list from the nearest parent up to the root, so at B the
                // names join to "AR".
                for (const TTraversingInfo* info = parentInfo; info; info = info->ParentInfo)
                  chain += info->Node->Name();
                parents.push_back(chain);
                // Holds even at B, two levels down: the hooks of these nodes push no state of
                // their own.
                EXPECT_EQ(stack->Count(), 1);
                return nullptr;
              }));
  // The function runs between Before and Middle, and the children between Middle and After. That
  // is why After R comes last.
  EXPECT_EQ(Trace, (std::vector<std::string>{"Before R", "Func R", "Middle R", "Before A", "Func A", "Middle A",
                                             "Before B", "Func B", "Middle B", "After B", "After A", "Before C",
                                             "Func C", "Middle C", "After C", "After R"}));
  EXPECT_EQ(parents, (std::vector<std::string>{"", "R", "AR", "R"}));
  EXPECT_EQ(TraverseStateStack().Count(), 0);
}

TEST_F(X3DTraversal, StopsSkipsAndUnwinds) {
  auto r = Graph();
  struct TCase {
    const char* Name;
    std::function<void*(TX3DNode*, bool&)> Func;
    std::vector<std::string> Trace;
  };
  const TCase cases[] = {
      {"skip the children of A",
       [](TX3DNode* n, bool& into) -> void* {
         // A still gets its Middle and After hooks; only B below it is left out, and the walk goes
         // on with C.
         into = n->Name() != "A";
         return nullptr;
       },
       {"Before R", "Middle R", "Before A", "Middle A", "After A", "Before C", "Middle C", "After C", "After R"}},
      {"a result at B ends the traversal",
       [](TX3DNode* n, bool&) -> void* { return n->Name() == "B" ? n : nullptr; },
       {"Before R", "Middle R", "Before A", "Middle A", "Before B", "After B", "After A", "After R"}},
      {"an exception at B still runs every After",
       [](TX3DNode* n, bool&) -> void* {
         if (n->Name() == "B") throw Exception("stop");
         return nullptr;
       },
       {"Before R", "Middle R", "Before A", "Middle A", "Before B", "After B", "After A", "After R"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Trace.clear();
    // Stays null when the traversal throws, since the assignment below is then not reached, and
    // the check of the result is skipped.
    void* result = nullptr;
    try {
      result = r->Traverse(TTraceNode::StaticClass(),
                           TTraversingFunc::Make([&](TX3DNode* n, TX3DGraphTraverseStateStack*,
                                                     const TTraversingInfo*, bool& into) { return c.Func(n, into); }));
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "stop");
    }
    EXPECT_EQ(Trace, c.Trace);
    if (result) {
      EXPECT_EQ(static_cast<TX3DNode*>(result)->Name(), "B");
    }
    // The stack is shared between traversals, so a state left behind by an early end or an
    // exception would show up in the next one.
    EXPECT_EQ(TraverseStateStack().Count(), 0);
  }
}

TEST_F(X3DTraversal, VRML1StateByExactClassAndPrototypeDepth) {
  // Tells the VRML 1.0 state which class fills the Material slot. It must come before the
  // traversal, which creates the default Material from it.
  SetVRML1StateNodeClass(TVRML1StateNode::vsMaterial, &TMaterialNode_1::StaticClass());
  auto root = NewNode<TSeparatorNode_1>("Root");
  auto* material = NewNode<TMaterialNode_1>("M").release();
  auto* special = NewNode<TSpecialMaterialNode_1>("Special").release();
  auto* probe1 = NewNode<TTraceNode>("P1").release();
  auto* probe2 = NewNode<TTraceNode>("P2").release();
  auto* instance = NewNode<TTraceNode>("I").release();
  // Marks the node as the root of a prototype instance, which raises PrototypeDepth by one for the
  // node itself and for what is below it.
  instance->SetPrototypeInstance(true);
  instance->VRML1ChildAdd(NewNode<TTraceNode>("InI").release());
  // The order of the children is the test: a state node affects the siblings after it. P1 stands
  // before both materials and P2 after them, so P2 would report Special if the derived class
  // counted.
  root->VRML1ChildAdd(probe1);
  root->VRML1ChildAdd(material);
  root->VRML1ChildAdd(special);
  root->VRML1ChildAdd(probe2);
  root->VRML1ChildAdd(instance);
  std::vector<std::string> seen;
  // The class filter limits the function to TTraceNode, so the root and the materials take part in
  // the walk but add no line to the result.
  root->Traverse(TTraceNode::StaticClass(),
                 TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                           const TTraversingInfo*, bool&) -> void* {
                   const TX3DNode* m = stack->Top()->VRML1Nodes().Node(TVRML1StateNode::vsMaterial);
                   const std::string material = !m ? "none" : m->Name().empty() ? "default" : m->Name();
                   seen.push_back(node->Name() + " " + material + " " +
                                  std::to_string(stack->Top()->PrototypeDepth));
                   return nullptr;
                 }));
  // The state starts with the default Material (made for the registered class); the derived
  // class does not count as a Material state node.
  EXPECT_EQ(seen, (std::vector<std::string>{"P1 default 0", "P2 M 0", "I M 1", "InI M 1"}));
}

TEST(X3DTraverseState, StackGrowsByEightAndReusesStates) {
  TX3DGraphTraverseStateStack stack;
  // An empty stack has no state to read or to copy from, so the first state has to come from
  // PushClear.
  EXPECT_THROW(stack.Top(), EInternalError);
  EXPECT_THROW(stack.Push(), EInternalError);
  stack.PushClear();
  EXPECT_EQ(stack.Capacity(), 8);
  stack.Top()->InlineDepth = 3;
  // Collects the address of every state pushed, to show later that growing and clearing keep the
  // same objects.
  std::vector<TX3DGraphTraverseState*> states{stack.Top()};
  for (int i = 0; i < 8; ++i) {
    stack.Push();
    states.push_back(stack.Top());
  }
  EXPECT_EQ(stack.Count(), 9);
  // The ninth state no longer fits into eight places, and the stack grows by another eight. The
  // depth of 3 set at the bottom has been copied upwards by each Push.
  EXPECT_EQ(stack.Capacity(), 16);
  EXPECT_EQ(stack.Top()->InlineDepth, 3u);
  EXPECT_EQ(stack.BelowTop(), states[7]);
  // Clear drops the count but keeps the state objects. The next PushClear hands out the first one
  // again, with its depth of 3 reset to 0.
  stack.Clear();
  stack.PushClear();
  EXPECT_EQ(stack.Top(), states[0]);
  EXPECT_EQ(stack.Top()->InlineDepth, 0u);
  // Copies a state into the next free place. The source is one of the stack's own unused states,
  // which still has its depth of 3 because nothing has reused it since Clear.
  stack.PushState(*states[8]);
  EXPECT_EQ(stack.Top(), states[1]);
  EXPECT_EQ(stack.Top()->InlineDepth, 3u);
  stack.Pop();
  stack.Pop();
  // Two states were pushed and two popped, so the stack is empty and one more Pop is refused
  // instead of driving the count below zero.
  EXPECT_THROW(stack.Pop(), EInternalError);
  EXPECT_THROW(stack.BelowTop(), EInternalError);
  FinalizeX3DNodes();
}

TEST(X3DTraverseState, PutNodeOwnership) {
  TDestroyedNodes destroyed;
  TVRML1State state;
  auto* owned = NewNode<TBoxNode>("Owned").release();
  auto* other = NewNode<TBoxNode>("Other").release();
  // The state takes over this node and frees it once another takes its slot; a node given through
  // PutNode is only borrowed.
  state.PutOwnedNode(TVRML1StateNode::vsNormal, owned);
  state.PutNode(TVRML1StateNode::vsNormal, owned);  // the same node: still owned
  EXPECT_TRUE(state.Owned(TVRML1StateNode::vsNormal));
  state.PutNode(TVRML1StateNode::vsNormal, other);  // another one: the owned one is freed
  EXPECT_EQ(destroyed.Names, std::vector<std::string>{"Box(Owned)"});
  EXPECT_FALSE(state.Owned(TVRML1StateNode::vsNormal));
  TVRML1State copy;
  // Assign carries the pointer over, and the copy does not own the node any more than the source
  // does.
  copy.Assign(state);
  EXPECT_EQ(copy.Node(TVRML1StateNode::vsNormal), other);
  EXPECT_FALSE(copy.Owned(TVRML1StateNode::vsNormal));
  // Both states drop their pointer before the node is freed below, so neither is left pointing at
  // freed memory.
  state.PutNode(TVRML1StateNode::vsNormal, nullptr);
  copy.PutNode(TVRML1StateNode::vsNormal, nullptr);
  // No state owns this node and no field holds it, so the test has to free it itself.
  other->FreeIfUnused();
}
