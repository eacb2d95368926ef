// SFNode and MFNode.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "X3DTestSupport.h"
#include "base/OstrelUtils.h"
#include "x3d/X3DNodes.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

// A functionality that some nodes carry.
class TTestFunctionality : public TNodeFunctionality {
  OSTREL_CLASS(TTestFunctionality, TNodeFunctionality)
public:
  using TNodeFunctionality::TNodeFunctionality;
};

// A node holding a weak link to a light-like node, as the shadow map does.
class TWeakHolderNode : public TX3DNode {
  OSTREL_CLASS(TWeakHolderNode, TX3DNode)
public:
  static std::string ClassX3DType() { return "GeneratedShadowMap"; }
  std::string X3DType() const override { return ClassX3DType(); }
  TSFNode* FdLight = nullptr;

protected:
  void CreateNode() override {
    TX3DNode::CreateNode();
    FdLight = AddField(TSFNode::Create(this, true, "light", {&TX3DNode::StaticClass()}));
    FdLight->SetWeakLink(true);
  }
};

}  // namespace

TEST(X3DSFNode, ValueHoldsAndReleases) {
  TDestroyedNodes destroyed;
  auto shape = NewNode<TShapeNode>("S");
  auto* box = destroyed.Watch(NewNode<TBoxNode>("B").release());
  shape->FdGeometry->SetValue(box);
  EXPECT_EQ(box->ParentFields(0), shape->FdGeometry);
  EXPECT_THROW(box->ParentFields(1), EListError);
  EXPECT_TRUE(shape->FdGeometry->CurrentChildAllowed());
  // The value replaced by something only the old value held: kept.
  auto* holder = NewNode<TShapeNode>("H").release();
  auto* inner = NewNode<TBoxNode>("I").release();
  holder->FdGeometry->SetValue(inner);
  shape->FdAppearance->SetValue(holder);
  shape->FdAppearance->SetValue(inner);
  EXPECT_EQ(destroyed.Names, std::vector<std::string>{"Shape(H)"});
  EXPECT_EQ(inner->ParentFieldsCount(), 1);

  // Default and value each hold.
  shape->FdGeometry->AssignDefaultValueFromValue();
  EXPECT_EQ(box->ParentFieldsCount(), 2);
  EXPECT_TRUE(shape->FdGeometry->EqualsDefaultValue());
  shape->FdGeometry->SetValue(nullptr);
  EXPECT_FALSE(shape->FdGeometry->EqualsDefaultValue());
  EXPECT_FALSE(destroyed.Destroyed(box));
  shape->FdGeometry->SetDefaultValue(nullptr);
  EXPECT_TRUE(destroyed.Destroyed(box));

  // Equal fields hold the same node (identity), under the same name.
  auto other = NewNode<TShapeNode>();
  shape->FdGeometry->SetValue(inner);
  other->FdGeometry->SetValue(inner);
  EXPECT_TRUE(shape->FdGeometry->EqualsField(*other->FdGeometry));
  EXPECT_FALSE(shape->FdGeometry->EqualsField(*other->FdAppearance));
  other->FdGeometry->SetValue(NewNode<TBoxNode>().release());
  EXPECT_FALSE(shape->FdGeometry->EqualsField(*other->FdGeometry));

  // Assign copies value, default and the common state; AssignValue only a node field.
  other->FdGeometry->Assign(*shape->FdAppearance);
  EXPECT_EQ(other->FdGeometry->Value(), inner);
  EXPECT_EQ(other->FdGeometry->Name(), "appearance");
  auto number = TSFFloat::Create(nullptr, false, "n", 1);
  EXPECT_THROW(other->FdGeometry->AssignValue(*number), EX3DFieldAssignInvalidClass);
  EXPECT_THROW(other->FdGeometry->Assign(*number), EConvertError);
}

TEST(X3DSFNode, AllowedClassesWarnAndStore) {
  auto shape = NewNode<TShapeNode>();
  struct TCase {
    const char* Name;
    TX3DNode* Node;
    std::vector<std::string> Warnings;
  };
  auto transform = NewNode<TTransformNode>();
  auto sphere = NewNode<TSphereNode>();
  const TCase cases[] = {
      {"an allowed class", sphere.get(), {}},
      {"a class outside the list",
       transform.get(),
       {"Node \"Transform\" is not allowed in the field \"geometry\" of the node \"Shape\""}},
      {"null", nullptr, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    shape->FdGeometry->SetParsedValue(c.Node);
    EXPECT_EQ(MessagesOf(warnings), c.Warnings);
    EXPECT_EQ(shape->FdGeometry->Value(), c.Node);  // stored all the same
  }
  // Without a parent node the warning names only the field.
  auto loose = TSFNode::Create(nullptr, false, "loose", {&TAbstractGeometryNode::StaticClass()});
  TWarningCatcher warnings;
  loose->WarningIfChildNotAllowed(transform.get());
  EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{"Node \"Transform\" is not allowed in the field \"loose\""});

  // The functionality mode accepts the nodes that carry the functionality.
  auto byFunctionality = TX3DField::Create<TSFNode>(nullptr, false, "f");
  EXPECT_TRUE(byFunctionality->NodeAllowed(sphere.get()));
  byFunctionality->SetFunctionalityClass(TTestFunctionality::StaticClass());
  EXPECT_FALSE(byFunctionality->NodeAllowed(sphere.get()));
  sphere->AddFunctionality(std::make_unique<TTestFunctionality>(sphere.get()));
  EXPECT_TRUE(byFunctionality->NodeAllowed(sphere.get()));
  EXPECT_TRUE(byFunctionality->NodeAllowed(nullptr));
  shape->FdGeometry->SetValue(nullptr);
}

TEST(X3DSFNode, WeakLink) {
  TDestroyedNodes destroyed;
  auto holder = NewNode<TWeakHolderNode>();
  auto group = NewNode<TGroupNode>();
  auto* light = destroyed.Watch(NewNode<TBoxNode>("Light").release());
  group->FdChildren->Add(light);
  // Used from elsewhere: kept, without holding it.
  {
    TWarningCatcher warnings;
    holder->FdLight->SetParsedValue(light);
    EXPECT_TRUE(warnings.Warnings.empty());
  }
  EXPECT_EQ(holder->FdLight->Value(), light);
  EXPECT_EQ(light->ParentFieldsCount(), 1);
  EXPECT_EQ(holder->FdLight->Enumerate(TEnumerateChildrenFunction::Make([](TX3DNode*, TX3DNode* c) -> void* {
    return c;
  })),
            nullptr);
  // Destroying the node empties the link.
  group->FdChildren->Clear();
  EXPECT_TRUE(destroyed.Destroyed(light));
  EXPECT_EQ(holder->FdLight->Value(), nullptr);

  // Declared in the field (DEF X Box {} in the file): freed, with the warning.
  {
    TWarningCatcher warnings;
    auto* declared = destroyed.Watch(NewNode<TBoxNode>("X").release());
    holder->FdLight->SetParsedValue(declared);
    EXPECT_EQ(MessagesOf(warnings),
              std::vector<std::string>{"A node inside the field \"light\" must be already used elsewhere (use USE "
                                       "clause, do not declare a new node here)"});
    EXPECT_TRUE(destroyed.Destroyed(declared));
    EXPECT_EQ(holder->FdLight->Value(), nullptr);
  }

  // The link cannot change while a node is assigned.
  auto* another = destroyed.Watch(NewNode<TBoxNode>().release());
  group->FdChildren->Add(another);
  holder->FdLight->SetValue(another);
  try {
    holder->FdLight->SetWeakLink(false);
    ADD_FAILURE() << "no error";
  } catch (const EInternalError& e) {
    EXPECT_TRUE(EndsWith(e.what(), "TSFNode.WeakLink cannot change when some node is already assigned"));
  }
  holder->FdLight->SetWeakLink(true);  // no change: no error
  // The holder goes first: its link stops watching the node, which lives on.
  holder.reset();
  EXPECT_FALSE(destroyed.Destroyed(another));
}

TEST(X3DSFNode, SendAndEvents) {
  TSceneNode scene;
  auto shape = NewNode<TShapeNode>("S");
  shape->SetScene(&scene.Engine);
  TX3DNode* received = nullptr;
  shape->FdGeometry->AddNotification(TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
    received = static_cast<const TSFNode&>(value).Value();
  }));
  auto* box = NewNode<TBoxNode>().release();
  shape->FdGeometry->Send(box);
  EXPECT_EQ(shape->FdGeometry->Value(), box);
  EXPECT_EQ(received, box);
  EXPECT_EQ(box->ParentFieldsCount(), 1);  // the temporary value let go of it
  EXPECT_EQ(scene.Engine.ChangesOf(shape->FdGeometry), 1);
  EXPECT_EQ(shape->FdGeometry->EventIn()->ClassName(), std::string("TSFNodeEvent"));
  EXPECT_EQ(&shape->FdGeometry->EventIn()->FieldClass(), &TSFNode::StaticClass());
  shape->SetScene(nullptr);
}

TEST(X3DMFNode, ListOperations) {
  TDestroyedNodes destroyed;
  auto group = NewNode<TGroupNode>("G");
  TMFNode& children = *group->FdChildren;
  auto* a = destroyed.Watch(NewNode<TShapeNode>("A").release());
  auto* b = destroyed.Watch(NewNode<TShapeNode>("B").release());
  auto* c = destroyed.Watch(NewNode<TShapeNode>("C").release());
  children.Add(a);
  children.Insert(0, b);
  children.Add(c);
  EXPECT_EQ(children.Count(), 3);
  EXPECT_EQ(children.IndexOf(a), 1);
  EXPECT_EQ(children.FindName("C"), c);
  EXPECT_EQ(children.FindName(""), nullptr);
  EXPECT_EQ(children.Remove(b), 0);
  EXPECT_EQ(children.Remove(b), -1);
  EXPECT_TRUE(destroyed.Destroyed(b));

  // Extract: one parent field fewer, not freed; the owner frees it when nothing else holds it.
  {
    NodeOwner<TX3DNode> extracted = children.Extract(0);
    EXPECT_EQ(extracted.get(), a);
    EXPECT_EQ(a->ParentFieldsCount(), 0);
    EXPECT_FALSE(destroyed.Destroyed(a));
  }
  EXPECT_TRUE(destroyed.Destroyed(a));

  // Nil is refused with the field's name.
  try {
    children.Add(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EX3DError& e) {
    EXPECT_STREQ(e.what(), "Cannot add nil node to an MFNode field Group(G).children");
  }
  EXPECT_THROW(children.Insert(0, nullptr), EX3DError);
  EXPECT_THROW(children.Replace(0, nullptr), EX3DError);
  EXPECT_THROW(children.Insert(5, c), EListError);
  EXPECT_EQ(c->ParentFieldsCount(), 1);

  // Replace keeps a new node that only the old one held.
  auto* holder = NewNode<TGroupNode>("H").release();
  auto* inner = destroyed.Watch(NewNode<TShapeNode>("I").release());
  holder->FdChildren->Add(inner);
  children.Replace(0, holder);
  EXPECT_TRUE(destroyed.Destroyed(c));
  children.Replace(0, inner);
  EXPECT_FALSE(destroyed.Destroyed(inner));
  EXPECT_EQ(children.Items(0), inner);

  // AssignItems likewise: the new items are held before the old ones go.
  auto* outer = destroyed.Watch(NewNode<TGroupNode>("O").release());
  auto* kept = destroyed.Watch(NewNode<TShapeNode>("K").release());
  outer->FdChildren->Add(kept);
  children.Add(outer);
  TX3DNodeList list;
  list.Add(kept);
  list.Add(kept);
  children.AssignItems(list);
  EXPECT_EQ(kept->ParentFieldsCount(), 2);
  EXPECT_TRUE(destroyed.Destroyed(outer));
  EXPECT_TRUE(destroyed.Destroyed(inner));

  // The count: shrinking releases, growing adds null items that the walks skip.
  children.SetCount(1);
  EXPECT_EQ(kept->ParentFieldsCount(), 1);
  children.SetCount(3);
  EXPECT_EQ(children.Items(2), nullptr);
  int visited = 0;
  group->EnumerateNodes([&](TX3DNode*) { ++visited; }, false);
  EXPECT_EQ(visited, 2);
  EXPECT_THROW(children.SetCount(-1), EListError);
  children.Clear();
  EXPECT_TRUE(destroyed.Destroyed(kept));
}

// The allowed classes are one shared list per sequence of classes, whichever thread makes the
// field, and many threads making fields at once (as the XML reader's node makers do) each
// get those same lists: equal sequences one list, different ones (also the same classes in
// another order) lists of their own, each holding its sequence.
TEST(X3DMFNode, AllowedClassesAreSharedAcrossThreads) {
  const std::vector<std::vector<const TClassInfo*>> sequences = {
      {&TShapeNode::StaticClass()},
      {&TShapeNode::StaticClass(), &TGroupNode::StaticClass()},
      {&TGroupNode::StaticClass(), &TShapeNode::StaticClass()},
      {&TBoxNode::StaticClass(), &TShapeNode::StaticClass(), &TGroupNode::StaticClass()},
      {}};
  const auto listsOf = [&sequences] {
    std::vector<const TX3DNodeClassesList*> lists;
    for (int round = 0; round < 50; ++round)
      for (const auto& classes : sequences) {
        const std::unique_ptr<TMFNode> field = TMFNode::Create(nullptr, false, "f", classes);
        if (round == 0) lists.push_back(field->AllowedChildrenClasses());
        else if (lists[&classes - sequences.data()] != field->AllowedChildrenClasses()) return decltype(lists){};
      }
    return lists;
  };
  const std::vector<const TX3DNodeClassesList*> here = listsOf();
  ASSERT_EQ(here.size(), sequences.size());
  for (size_t i = 0; i < sequences.size(); ++i) {
    ASSERT_TRUE(here[i]);
    EXPECT_TRUE(std::ranges::equal(here[i]->Vector(), sequences[i])) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(here[i], here[j]) << i << " " << j;
  }
  std::vector<std::vector<const TX3DNodeClassesList*>> elsewhere(6);
  std::vector<std::thread> threads;
  for (auto& lists : elsewhere) threads.emplace_back([&lists, &listsOf] { lists = listsOf(); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& lists : elsewhere) EXPECT_EQ(lists, here);
}

TEST(X3DMFNode, DefaultsEqualityAndAssignment) {
  auto group = NewNode<TGroupNode>();
  auto other = NewNode<TGroupNode>();
  TMFNode& children = *group->FdChildren;
  // The default of a declared MFNode is the empty list.
  EXPECT_TRUE(children.DefaultValueExists());
  EXPECT_TRUE(children.EqualsDefaultValue());
  auto* a = NewNode<TShapeNode>().release();
  children.Add(a);
  EXPECT_FALSE(children.EqualsDefaultValue());
  // A field made by the factory has no default.
  auto undefined = TX3DField::Create<TMFNode>(nullptr, false, "children");
  EXPECT_FALSE(undefined->EqualsDefaultValue());
  EXPECT_EQ(undefined->AllowedChildrenMode(), TAllowedChildren::acAll);

  other->FdChildren->Add(a);
  EXPECT_TRUE(children.EqualsField(*other->FdChildren));
  other->FdChildren->Add(a);
  EXPECT_FALSE(children.EqualsField(*other->FdChildren));
  EXPECT_FALSE(children.EqualsField(*other->FdMetadata));

  undefined->Assign(children);
  EXPECT_EQ(undefined->Count(), 1);
  EXPECT_TRUE(undefined->DefaultValueExists());
  undefined->AssignValue(*other->FdChildren);
  EXPECT_EQ(undefined->Count(), 2);
  undefined->AssignDefaultValueFromValue();
  EXPECT_TRUE(undefined->EqualsDefaultValue());
  EXPECT_EQ(a->ParentFieldsCount(), 2 + 1 + 2 + 2);
  // An empty default again lets go of its items; a default taken again holds them again.
  undefined->AssignDefaultItems(TX3DNodeList());
  EXPECT_EQ(a->ParentFieldsCount(), 2 + 1 + 2);
  EXPECT_EQ(undefined->DefaultItems().Count(), 0);
  EXPECT_FALSE(undefined->EqualsDefaultValue());
  undefined->AssignDefaultValueFromValue();
  EXPECT_EQ(a->ParentFieldsCount(), 2 + 1 + 2 + 2);
  undefined.reset();
  EXPECT_EQ(a->ParentFieldsCount(), 3);
  EXPECT_THROW(children.AssignValue(*group->FdMetadata), EX3DFieldAssignInvalidClass);

  // Enumerate passes the owning node and stops at the first result.
  std::vector<TX3DNode*> parents;
  void* result = other->FdChildren->Enumerate(TEnumerateChildrenFunction::Make([&](TX3DNode* p, TX3DNode* c) -> void* {
    parents.push_back(p);
    return c;
  }));
  EXPECT_EQ(result, a);
  EXPECT_EQ(parents, std::vector<TX3DNode*>{other.get()});
  EXPECT_EQ(&TX3DField::Create(TMFNode::StaticClass(), nullptr, true, "x")->EventOut()->FieldClass(),
            &TMFNode::StaticClass());
}

TEST(X3DNodeFields, ParsingAndSavingWithoutNodes) {
  auto shape = NewNode<TShapeNode>();
  auto group = NewNode<TGroupNode>();
  shape->FdGeometry->SetValue(NewNode<TBoxNode>().release());
  ParseText(*shape->FdGeometry, "NULL");
  EXPECT_EQ(shape->FdGeometry->Value(), nullptr);
  group->FdChildren->Add(NewNode<TShapeNode>().release());
  ParseText(*group->FdChildren, "[ ]");
  EXPECT_EQ(group->FdChildren->Count(), 0);
  // Node values come with the readers.
  EXPECT_NE(ParseErrorOf([&] { ParseText(*shape->FdGeometry, "Box { }"); }).find("node values are read by the X3D file readers"),
            std::string::npos);

  EXPECT_EQ(ValueText(*shape->FdGeometry), "NULL");
  EXPECT_EQ(ValueText(*group->FdChildren), "[]");
  EXPECT_EQ(shape->FdGeometry->SaveToXmlValue(), TX3DXmlSaving::xsAttribute);
  EXPECT_EQ(group->FdChildren->SaveToXmlValue(), TX3DXmlSaving::xsChildElement);
  shape->FdGeometry->SetValue(NewNode<TBoxNode>().release());
  EXPECT_EQ(shape->FdGeometry->SaveToXmlValue(), TX3DXmlSaving::xsChildElement);
  EXPECT_EQ(shape->FdGeometry->X3DType(), "SFNode");
  EXPECT_EQ(group->FdChildren->X3DType(), "MFNode");
}

TEST(X3DNodeFields, RegisteredByTheModuleStartUp) {
  InitializeX3DNodes();
  EXPECT_EQ(X3DFieldsManager().X3DTypeToClass("SFNode"), &TSFNode::StaticClass());
  EXPECT_EQ(X3DFieldsManager().X3DTypeToClass("MFNode"), &TMFNode::StaticClass());
  FinalizeX3DNodes();
  FinalizeX3DFields();
}
