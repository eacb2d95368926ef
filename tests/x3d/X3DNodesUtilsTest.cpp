// Deep copy, interface declarations, unknown nodes and the node module utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "X3DTestSupport.h"
#include "base/OstrelUtils.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesPrototypes.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

// A route standing in for the real one: remembers the copy of the node it refers to.
class TTestRoute : public TX3DRoute {
public:
  // With failCopy set, DeepCopy throws, which lets a test break off a node copy halfway.
  explicit TTestRoute(TX3DNode* node, bool failCopy = false) : Node(node), FailCopy(failCopy) {}
  TX3DNode* Node;
  bool FailCopy;
  void SaveToStream(TX3DWriter&) override {}
  std::unique_ptr<TX3DRoute> DeepCopy(TX3DNodeDeepCopyState& copyState) const override {
    if (FailCopy) throw EInternalError("route copy failed");
    // Asking the shared copy state returns the copy already made for this node, so the new route
    // refers to the copied graph and not to the source. FailCopy is not passed on, so the copied
    // route can be copied again without throwing.
    return std::make_unique<TTestRoute>(copyState.DeepCopy(Node));
  }
};

}  // namespace

// Copies a graph in which one shape is used three times and checks that the copy has the same
// form: one new shape in the same three places.
TEST(X3DDeepCopy, KeepsSharingAndValues) {
  TDestroyedNodes destroyed;
  // Root { metadata USE S  children [ DEF S Shape { geometry Box } USE S Transform ] }
  auto root = TX3DNode::Create<TGroupNode>("Root", "file:///a/");
  // Released from its owner because the fields that receive it below keep it from then on.
  auto* shape = NewNode<TShapeNode>("S").release();
  auto* box = NewNode<TBoxNode>().release();
  auto* transform = NewNode<TTransformNode>("T").release();
  shape->FdGeometry->SetValue(box);
  box->FdSize->SetValue({1, 2, 3});
  transform->FdTranslation->SetValue({4, 5, 6});
  transform->FdTranslation->EventIn()->AddIsClauseName("move");
  transform->SetDefaultContainerField("other");
  root->FdChildren->Add(shape);
  root->FdChildren->Add(shape);
  root->FdChildren->Add(transform);
  // The third use of shape, after two entries in children. ParentFieldsCount counts uses, not
  // distinct parents, hence the 3 expected for source and copy.
  root->FdMetadata->SetValue(shape);
  root->AddRoute(std::make_unique<TTestRoute>(shape));

  NodeOwner<TX3DNode> copyOwner = root->DeepCopy();
  auto* copy = static_cast<TGroupNode*>(copyOwner.get());
  ASSERT_EQ(copy->ClassInfo().Name, std::string("TGroupNode"));
  EXPECT_EQ(copy->Name(), "Root");
  EXPECT_EQ(copy->BaseUrl(), "file:///a/");
  ASSERT_EQ(copy->FdChildren->Count(), 3);
  TX3DNode* shapeCopy = copy->FdChildren->Items(0);
  EXPECT_NE(shapeCopy, shape);
  EXPECT_EQ(copy->FdChildren->Items(1), shapeCopy);  // one copy, used twice
  EXPECT_EQ(copy->FdMetadata->Value(), shapeCopy);
  EXPECT_EQ(shapeCopy->ParentFieldsCount(), 3);
  EXPECT_EQ(shapeCopy->Name(), "S");
  auto* boxCopy = static_cast<TBoxNode*>(static_cast<TShapeNode*>(shapeCopy)->FdGeometry->Value());
  EXPECT_NE(boxCopy, box);
  EXPECT_TRUE(TVector3::PerfectlyEquals(boxCopy->FdSize->Value(), TVector3(1, 2, 3)));
  auto* transformCopy = static_cast<TTransformNode*>(copy->FdChildren->Items(2));
  EXPECT_TRUE(TVector3::PerfectlyEquals(transformCopy->FdTranslation->Value(), TVector3(4, 5, 6)));
  EXPECT_EQ(transformCopy->FdTranslation->EventIn()->IsClauseName(0), "move");
  EXPECT_EQ(transformCopy->DefaultContainerField(), "other");
  ASSERT_EQ(copy->RoutesCount(), 1);
  // The route must follow the copied shape. Pointing to the source would tie the new graph to
  // nodes it doesn't hold.
  EXPECT_EQ(static_cast<TTestRoute*>(copy->Routes(0))->Node, shapeCopy);
  // The source is untouched.
  EXPECT_EQ(shape->ParentFieldsCount(), 3);
  EXPECT_EQ(box->ParentFieldsCount(), 1);

  // One state: one copy for the same node; two states: two copies.
  TX3DNodeDeepCopyState state;
  TX3DNode* first = state.DeepCopy(shape);
  EXPECT_EQ(state.DeepCopy(shape), first);
  EXPECT_EQ(state.CopyOf(box), static_cast<TShapeNode*>(first)->FdGeometry->Value());
  // The state counts copied nodes, here the shape and its box. The second request for the same
  // shape was answered from the state and added nothing.
  EXPECT_EQ(state.Count(), 2);
  TX3DNodeDeepCopyState otherState;
  TX3DNode* second = otherState.DeepCopy(shape);
  EXPECT_NE(second, first);
  // These two copies came back as raw pointers and no field uses them, so they have to be freed by
  // hand, each taking its box along.
  first->FreeIfUnused();
  second->FreeIfUnused();
  // Forgets the nodes freed just above, so that the count below covers the copied graph alone.
  destroyed.Names.clear();
  copyOwner.reset();
  // Root, shape, box and transform: the shape is destroyed once although three places used it. The
  // source nodes are still held by root and don't appear.
  EXPECT_EQ(destroyed.Names.size(), 4u);
}

// Covers links that lead back to a node whose copy isn't finished yet, and children held through
// the VRML 1.0 list instead of a field.
TEST(X3DDeepCopy, CopiesCyclesAndVRML1Children) {
  // G { children [ T { children [ USE G ] } ] }: a cycle through two fields.
  auto* g = NewNode<TGroupNode>("G").release();
  auto* t = NewNode<TTransformNode>("T").release();
  g->FdChildren->Add(t);
  t->FdChildren->Add(g);
  NodeOwner<TX3DNode> copy = g->DeepCopy();
  auto* gc = static_cast<TGroupNode*>(copy.get());
  auto* tc = static_cast<TTransformNode*>(gc->FdChildren->Items(0));
  EXPECT_NE(tc, t);
  // The copy of G has to be known to the copy state before its children are copied. Otherwise
  // reaching G again through T would start another copy, without end.
  EXPECT_EQ(tc->FdChildren->Items(0), gc);
  // The cycles are broken by hand: nodes that hold each other are never unused.
  copy.release();
  tc->FdChildren->Clear();
  t->FdChildren->Clear();

  auto separator = NewNode<TSeparatorNode_1>();
  auto* child = NewNode<TBoxNode>("C").release();
  separator->VRML1ChildAdd(child);
  // The same child twice, so the copy must again have two entries for one node, and that node must
  // count two parents.
  separator->VRML1ChildAdd(child);
  NodeOwner<TX3DNode> separatorCopy = separator->DeepCopy();
  ASSERT_EQ(separatorCopy->VRML1ChildrenCount(), 2);
  EXPECT_EQ(separatorCopy->VRML1Children(0), separatorCopy->VRML1Children(1));
  EXPECT_NE(separatorCopy->VRML1Children(0), child);
  EXPECT_EQ(separatorCopy->VRML1Children(0)->VRML1ParentsCount(), 2);
}

// Covers what a node carries besides its built-in fields: declared fields, the links to its
// prototype, and the type name of an unknown node.
TEST(X3DDeepCopy, DeclarationsPrototypeLinksAndUnknownNodes) {
  auto script = NewNode<TGroupNode>("Script");
  script->SetHasInterfaceDeclarations({TX3DAccessType::atInitializeOnly, TX3DAccessType::atInputOutput,
                                       TX3DAccessType::atInputOnly});
  script->AddCustomField(TSFFloat::Create(nullptr, true, "speed", 2.5f));
  auto* node = script->AddCustomField(TSFNode::Create(nullptr, false, "target", {&TX3DNode::StaticClass()}));
  auto* target = NewNode<TBoxNode>("Target").release();
  // Sets the value on the object returned by AddCustomField, because the node owns the field by
  // now.
  static_cast<TSFNode*>(node)->SetValue(target);
  script->SetPrototypeInstance(true);
  TX3DPrototype prototype;
  prototype.SetName("Proto");
  script->SetPrototypeInstanceSourceNode(
      TX3DPrototypeNode::CreatePrototypeNode("Source", "", &prototype).release());
  script->SetPrototypeInstanceHelpers(NewNode<TGroupNode>("Helpers").release());

  NodeOwner<TX3DNode> copy = script->DeepCopy();
  EXPECT_EQ(copy->HasInterfaceDeclarations(), script->HasInterfaceDeclarations());
  ASSERT_EQ(copy->InterfaceDeclarations()->Count(), 2);
  auto* speed = static_cast<TSFFloat*>(copy->Fields(copy->IndexOfField("speed")));
  EXPECT_EQ(speed->Value(), 2.5f);
  // The value given at declaration serves as the default too, and the copy has to keep both, or
  // 2.5 would look like a changed value.
  EXPECT_TRUE(speed->EqualsDefaultValue());
  EXPECT_EQ(speed->ParentNode(), copy.get());
  // Each declaration must refer to the copy's own field: speed was added first, so it belongs to
  // declaration 0.
  EXPECT_EQ(speed->ParentInterfaceDeclaration(), (*copy->InterfaceDeclarations())[0]);
  // A declared node value is the same node, not copied.
  EXPECT_EQ(static_cast<TSFNode*>(copy->Fields(copy->IndexOfField("target")))->Value(), target);
  EXPECT_TRUE(copy->PrototypeInstance());
  ASSERT_NE(copy->PrototypeInstanceSourceNode(), nullptr);
  // Unlike the declared node value above, the prototype source is really copied.
  EXPECT_NE(copy->PrototypeInstanceSourceNode(), script->PrototypeInstanceSourceNode());
  EXPECT_EQ(copy->PrototypeInstanceSourceNode()->Name(), "Source");
  EXPECT_EQ(copy->PrototypeInstanceHelpers()->Name(), "Helpers");
  // The prototype links are children of the node for the walks that want all of them.
  std::vector<std::string> names;
  // The expected order is the node itself, then the node in its declared field, then the prototype
  // source and last the helpers.
  copy->EnumerateNodes([&](TX3DNode* n) { names.push_back(n->Name()); }, false);
  EXPECT_EQ(names, (std::vector<std::string>{"Script", "Target", "Source", "Helpers"}));

  auto unknown = TX3DUnknownNode::CreateUnknown("U", "file:///b/", "Foo");
  NodeOwner<TX3DNode> unknownCopy = unknown->DeepCopy();
  EXPECT_EQ(unknownCopy->X3DType(), "Foo");
  // The nice name is built from the type name, the class name and the node name, so all three must
  // survive the copy.
  EXPECT_EQ(unknownCopy->NiceName(), "Foo:TX3DUnknownNode(U)");
  EXPECT_EQ(unknownCopy->BaseUrl(), "file:///b/");
  EXPECT_EQ(unknownCopy->FieldsCount(), 0);
}

// Breaks off a copy two levels deep and checks that the partial result is released and the source
// stays usable.
TEST(X3DDeepCopy, AFailedCopyFreesWhatItMade) {
  TDestroyedNodes destroyed;
  auto root = NewNode<TGroupNode>("R");
  auto* a = NewNode<TGroupNode>("A").release();
  auto* b = NewNode<TShapeNode>("B").release();
  root->FdChildren->Add(a);
  a->FdChildren->Add(b);
  // B's copy exists when A's route fails to copy: nothing may be left behind.
  a->AddRoute(std::make_unique<TTestRoute>(b, true));
  EXPECT_THROW(root->DeepCopy(), EInternalError);
  // These are the three copies, outermost first. The sources have the same names but are still
  // held by root, so each name appears once and not twice.
  EXPECT_EQ(destroyed.Names, (std::vector<std::string>{"Group(R)", "Group(A)", "Shape(B)"}));
  EXPECT_EQ(root->FdChildren->Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Interface declarations

TEST(X3DInterfaceDeclaration, AccessCopiesAndSaving) {
  auto node = NewNode<TGroupNode>();
  struct TCase {
    // Makes a new object on every call and gives up its ownership; the declaration that receives
    // it through SetFieldOrEvent takes it over.
    std::function<TX3DFieldOrEvent*()> Make;
    // Follows from the flag passed to Make: an exposed field is inputOutput and a plain one
    // initializeOnly, while an event is inputOnly when its flag is true and outputOnly when it is
    // false.
    TX3DAccessType Access;
    // Version 2.0 in the classic encoding writes the VRML words exposedField, field, eventIn and
    // eventOut; version 3.3 writes the X3D access names instead.
    const char* ClassicVRML2;
    const char* ClassicX3D;
    const char* Xml;
  };
  const TCase cases[] = {
      {[&] { return TSFVec3f::Create(nullptr, true, "translation", {1, 2, 3}).release(); },
       TX3DAccessType::atInputOutput, "exposedField SFVec3f translation 1 2 3\r\n",
       "inputOutput SFVec3f translation 1 2 3\r\n",
       "<field accessType=\"inputOutput\" type=\"SFVec3f\" name=\"translation\" value=\"1 2 3\" />\r\n"},
      {[&] { return TSFString::Create(nullptr, false, "title", "a \"b\"").release(); },
       TX3DAccessType::atInitializeOnly, "field SFString title \"a \\\"b\\\"\"\r\n",
       "initializeOnly SFString title \"a \\\"b\\\"\"\r\n",
       "<field accessType=\"initializeOnly\" type=\"SFString\" name=\"title\" value=\"a &quot;b&quot;\" />\r\n"},
      {[&] { return new TSFFloatEvent(nullptr, "set_fraction", true); }, TX3DAccessType::atInputOnly,
       "eventIn SFFloat set_fraction\r\n", "inputOnly SFFloat set_fraction\r\n",
       "<field accessType=\"inputOnly\" type=\"SFFloat\" name=\"set_fraction\" />\r\n"},
      {[&] { return new TXFAnyEvent(nullptr, "anything", false); }, TX3DAccessType::atOutputOnly,
       "eventOut XFAny anything\r\n", "outputOnly XFAny anything\r\n",
       "<field accessType=\"outputOnly\" type=\"XFAny\" name=\"anything\" />\r\n"},
  };
  for (const TCase& c : cases) {
    TX3DInterfaceDeclaration declaration(node.get());
    declaration.SetFieldOrEvent(c.Make());
    // Sets the link back to the declaration, so that the null expected on the copy further down
    // shows the link is not copied along.
    declaration.FieldOrEvent()->SetParentInterfaceDeclaration(&declaration);
    SCOPED_TRACE(declaration.FieldOrEvent()->Name());
    EXPECT_EQ(declaration.AccessType(), c.Access);
    const auto saved = [&](TX3DFileEncoding encoding, TX3DVersion version) {
      // A new writer for each call, so the compared text holds this declaration and nothing from
      // an earlier save.
      TWrittenText out(encoding, version);
      declaration.SaveToStream(out.Writer);
      return out.Text();
    };
    EXPECT_EQ(saved(TX3DFileEncoding::feClassic, {2, 0}), c.ClassicVRML2);
    EXPECT_EQ(saved(TX3DFileEncoding::feClassic, {3, 3}), c.ClassicX3D);
    EXPECT_EQ(saved(TX3DFileEncoding::feXml, {3, 3}), c.Xml);

    // The copy for another node: the same class and value, the value also its default, no
    // declaration; a deep copy of the declaration owns its copy.
    std::unique_ptr<TX3DFieldOrEvent> copy = declaration.CopyFieldOrEvent(node.get());
    EXPECT_EQ(&copy->ClassInfo(), &declaration.FieldOrEvent()->ClassInfo());
    EXPECT_EQ(copy->ParentInterfaceDeclaration(), nullptr);
    EXPECT_EQ(copy->ParentNode(), node.get());
    // The cast tells fields from events: a field is compared by value and default, an event has no
    // value and is compared by direction.
    if (auto* field = dynamic_cast<TX3DField*>(copy.get())) {
      EXPECT_TRUE(field->EqualsField(*declaration.Field()));
      EXPECT_TRUE(field->EqualsDefaultValue());
    } else {
      EXPECT_EQ(static_cast<TX3DEvent*>(copy.get())->InEvent(), declaration.Event()->InEvent());
    }
    std::unique_ptr<TX3DInterfaceDeclaration> deep = declaration.DeepCopy(node.get());
    // Here the link back is set, and to the new declaration, in contrast to the bare copy above
    // that belongs to none.
    EXPECT_EQ(deep->FieldOrEvent()->ParentInterfaceDeclaration(), deep.get());
    EXPECT_EQ(deep->ParentNode(), node.get());
  }

  // A field set by IS is saved without its value.
  TX3DInterfaceDeclaration fromIs(node.get());
  fromIs.SetFieldOrEvent(TSFFloat::Create(nullptr, false, "x", 1).release());
  // From here on the value 1 must not be written, as it comes from the IS clause. Both encodings
  // then leave the value out and keep type and name.
  fromIs.Field()->SetValueFromIsClause(true);
  TWrittenText classic(TX3DFileEncoding::feClassic, {3, 3});
  fromIs.SaveToStream(classic.Writer);
  EXPECT_EQ(classic.Text(), "initializeOnly SFFloat x\r\n");
  TWrittenText xml(TX3DFileEncoding::feXml, {3, 3});
  fromIs.SaveToStream(xml.Writer);
  EXPECT_EQ(xml.Text(), "<field accessType=\"initializeOnly\" type=\"SFFloat\" name=\"x\" />\r\n");

  TX3DInterfaceDeclaration empty(node.get());
  // Without a field or event the access type falls back to initializeOnly, but copying has nothing
  // to work on and throws.
  EXPECT_EQ(empty.AccessType(), TX3DAccessType::atInitializeOnly);
  EXPECT_THROW(empty.CopyFieldOrEvent(node.get()), EInternalError);

  // Copied into a node, the copy belongs to the node.
  TX3DInterfaceDeclaration declared(nullptr);
  declared.SetFieldOrEvent(TSFFloat::Create(nullptr, false, "y", 3).release());
  declared.CopyAndAddFieldOrEvent(node.get());
  // Index 2 follows the group's own two fields. It also shows that the CopyFieldOrEvent calls in
  // the loop above added nothing to the node.
  EXPECT_EQ(node->IndexOfField("y"), 2);
  EXPECT_EQ(node->Fields(2)->ParentNode(), node.get());
}

// ---------------------------------------------------------------------------------------------
// Utilities

TEST(X3DNodeUtilities, KeyRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct TCase {
    std::vector<float> Keys;
    float Fraction;
    // The index of the key that ends the segment: 0 at or before the first key, the key count at
    // or after the last. Inside, T is (fraction - previous key) / (key - previous key), so 0.75 in
    // {0, 0.5, 1} gives index 2 and 0.25 / 0.5 = 0.5.
    int32_t Result;
    float T;  // -7: T not written
  };
  const TCase cases[] = {
      {{0, 0.5f, 1}, 0.25f, 1, 0.5f},
      {{0, 0.5f, 1}, 0.5f, 2, 0},
      {{0, 0.5f, 1}, 0.75f, 2, 0.5f},
      {{0, 0.5f, 1}, -1, 0, -7},
      {{0, 0.5f, 1}, 0, 0, -7},
      {{0, 0.5f, 1}, 1, 3, -7},
      {{0, 0.5f, 1}, 2, 3, -7},
      {{0, 0.5f, 0.5f, 1}, 0.5f, 3, 0},  // equal keys select the later segment
      {{0, 0.5f, 0.5f, 1}, 0.25f, 1, 0.5f},
      {{0.5f}, 0.2f, 0, -7},  // a single key
      {{0.5f}, 0.5f, 0, -7},
      {{0.5f}, 0.7f, 1, -7},
      {{}, 0.5f, 0, -7},  // no key at all
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 6.25f, 7, 0.25f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Keys.size() << " keys, fraction " << c.Fraction);
    TSingleList keys;
    keys.AddArray(std::span<const float>(c.Keys));
    // T lies between 0 and 1 inside a segment, so -7 can't be a computed result and shows that the
    // call left the variable alone.
    float t = -7;
    EXPECT_EQ(KeyRange(keys, c.Fraction, t), c.Result);
    EXPECT_EQ(t, c.T);
  }
  TSingleList keys;
  keys.AddArray(std::span<const float>(std::vector<float>{0, 0.5f, 1}));
  float t = -7;
  // Comparisons with NaN are false, so neither end of the list is chosen and the search ends in
  // the last segment, between keys 1 and 2. T is computed from the NaN and becomes NaN itself.
  EXPECT_EQ(KeyRange(keys, nan, t), 2);  // a NaN goes right at every step
  EXPECT_TRUE(std::isnan(t));
}

// Frees a mixed list and single variables, and checks which nodes go, in which order, and that a
// node still used by a graph stays.
TEST(X3DNodeUtilities, FreeingUnusedNodes) {
  TDestroyedNodes destroyed;
  auto group = NewNode<TGroupNode>("G");
  // Watched by pointer, so the test can later ask whether this very node was destroyed.
  auto* inGraph = destroyed.Watch(NewNode<TShapeNode>("InGraph").release());
  auto* loose = NewNode<TShapeNode>("Loose").release();
  auto* kept = NewNode<TShapeNode>("Kept").release();
  auto* parent = NewNode<TGroupNode>("Parent").release();
  auto* child = NewNode<TShapeNode>("Child").release();
  group->FdChildren->Add(inGraph);
  parent->FdChildren->Add(child);
  kept->KeepExistingBegin();
  auto list = std::make_unique<TX3DNodeList>();
  // The child before its parent, one node twice, a null entry.
  for (TX3DNode* n : std::initializer_list<TX3DNode*>{child, inGraph, loose, kept, parent, nullptr, loose})
    list->Add(n);
  // Child is still held by Parent, so it is not freed on its own and appears after Parent in the
  // names below. Loose is listed twice but destroyed once, and the null entry is skipped.
  FreeUnusedAndNil(list);
  EXPECT_EQ(list, nullptr);
  // The keep-existing count is not consulted; what only a freed item held goes with it.
  EXPECT_EQ(destroyed.Names,
            (std::vector<std::string>{"Shape(Loose)", "Shape(Kept)", "Group(Parent)", "Shape(Child)"}));
  EXPECT_FALSE(destroyed.Destroyed(inGraph));
  FreeUnusedAndNil(list);  // null: nothing

  TX3DNode* variable = NewNode<TBoxNode>("V").release();
  FreeIfUnusedAndNil(variable);
  EXPECT_EQ(variable, nullptr);
  EXPECT_EQ(destroyed.Names.back(), "Box(V)");
  variable = inGraph;
  FreeIfUnusedAndNil(variable);
  // The node has group as its parent and therefore survives. Freeing it would leave group with a
  // pointer to a destroyed node.
  EXPECT_FALSE(destroyed.Destroyed(inGraph));
  FreeIfUnusedAndNil(variable);
}

// Covers the field that is a string outside and an index inside: 0 is NONE, 1 is NEXT_FRAME_ONLY
// and 2 is ALWAYS.
TEST(X3DNodeUtilities, TextureUpdateAndHandler) {
  auto update = TSFTextureUpdate::Create(nullptr, true, "update", 0);
  EXPECT_EQ(update->Value(), 0);
  // Value in the derived class hides the one of TSFString, so the text needs the qualified call.
  EXPECT_EQ(update->TSFString::Value(), "NONE");
  EXPECT_EQ(update->Changes(), TX3DChangeKind::chNone);
  update->SetValue(2);
  EXPECT_EQ(update->TSFString::Value(), "ALWAYS");
  // The reported change depends on the current value: NONE asks for nothing, the other two values
  // ask for a redisplay.
  EXPECT_EQ(update->Changes(), TX3DChangeKind::chRedisplay);
  EXPECT_STREQ(X3DChangeKindName(update->Changes()), "Redisplay");
  update->SetValue(std::string("NEXT_FRAME_ONLY"));
  EXPECT_EQ(update->Value(), 1);
  EXPECT_EQ(update->Changes(), TX3DChangeKind::chRedisplay);
  update->Send(0);  // outside a scene: the value changes at once
  EXPECT_EQ(update->Value(), 0);
  EXPECT_STREQ(X3DChangeKindName(update->Changes()), "None");
  // Events use the plain string class, so the field can exchange values with ordinary string
  // fields.
  EXPECT_EQ(&update->ExposedEventsFieldClass(), &TSFString::StaticClass());
  EXPECT_EQ(update->EnumNames().Count(), 3);
  EXPECT_TRUE(update->EqualsDefaultValue());
  // The valid indexes are 0 to 2, one for each of the three names, and a default beyond them is
  // refused at creation.
  EXPECT_THROW(TSFTextureUpdate::Create(nullptr, false, "u", 3), EInternalError);

  TGeneratedTextureHandler handler;
  // A new handler starts out needing an update, since no texture has been generated yet.
  EXPECT_TRUE(handler.UpdateNeeded);
}
