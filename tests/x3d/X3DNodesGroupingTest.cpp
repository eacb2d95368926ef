// Grouping nodes: traversal with Transform, Switch and the file root, the children events,
// cycles through groups, clip planes among the children.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "X3DNodeClassesTestSupport.h"
#include "X3DLoadTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelUriUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesGrouping = xt::TNodeClassesTest;

// What a traversal met: each node of the class, with the state it was visited with.
struct TVisit {
  // Unowned, so a visit is usable as long as the traversed graph lives. Tests compare this pointer
  // with the nodes they built.
  TX3DNode* Node;
  // Held by value, because the state it is read from belongs to the stack and changes as the
  // traversal moves on.
  TMatrix4 Transform;
  TMatrix4 InverseTransform;
  float Scale;
  // Depth of the state stack at the visit, counting the starting state: a Shape directly under the
  // file root sees 1.
  int32_t StackCount;
  int64_t ClipPlanes;
};

// Runs a whole traversal and returns the visits in the order they were made. The class argument
// limits which nodes are reported, not which are walked through, so the Shapes below a Transform
// are still found with its state applied.
std::vector<TVisit> TraverseAll(TX3DNode* root, const TClassInfo& nodeClass = TX3DNode::StaticClass()) {
  std::vector<TVisit> visits;
  root->Traverse(nodeClass, TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                                      const TTraversingInfo*, bool&) -> void* {
                   // The top state is the one in force for this node. It is read inside the
                   // callback, since the stack has been popped by the time Traverse returns. A
                   // state without a list of clip planes counts as having 0.
                   const TX3DGraphTraverseState* state = stack->Top();
                   visits.push_back({node, state->ModelTransform.Transform, state->ModelTransform.InverseTransform,
                                     state->ModelTransform.Scale, stack->Count(),
                                     state->ActiveClipPlanes() ? state->ActiveClipPlanes()->Count() : 0});
                   // A non-null result would be taken as the answer of a search and end the walk;
                   // null lets it visit the rest.
                   return nullptr;
                 }));
  return visits;
}

TVector3 Moved(const TMatrix4& m, const TVector3& p) { return m.MultPoint(p); }

// Compares by component within 1e-5, which leaves room for the float rounding of rotations, and
// names the component that differs.
void ExpectPoint(const TVector3& actual, const TVector3& expected) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual.Data[i], expected.Data[i], 1e-5) << "component " << i;
}

// A node of class T held by `owner` (a MFNode field), returned unowned.
template <class T>
T* AddTo(TMFNode* field, const std::string& name = {}) {
  // The local owner lets go at the end of the function, so the field must take its hold before
  // that. The returned pointer then stays valid while the field, or another owner, keeps the node.
  NodeOwner<T> node = TX3DNode::Create<T>(name);
  field->Add(node.get());
  return node.get();
}

}  // namespace

// The lists of a node's fields and events start with room for the declared ones and grow for
// more, keeping order and lookups; indexes outside them raise.
TEST_F(X3DNodesGrouping, FieldAndEventListsGrowPastTheDeclaredItems) {
  auto node = TX3DNode::Create<TTransformNode>("T");
  // Taken before fields are added, so that the extra field number i can be expected at index
  // declared + i.
  const int32_t declared = node->FieldsCount();
  const int32_t translation = node->IndexOfField("translation");
  ASSERT_GE(translation, 0);
  EXPECT_EQ(node->Fields(translation), node->FdTranslation);
  EXPECT_EQ(node->IndexOfEvent("addChildren"), 0);
  // The two indexes just outside the valid range 0 to declared - 1. The message must carry the
  // index asked for, hence the explicit try in place of EXPECT_THROW.
  for (const int32_t index : {-1, declared}) {
    try {
      node->Fields(index);
      ADD_FAILURE() << "no error for " << index;
    } catch (const EListError& e) {
      EXPECT_EQ(std::string(e.what()), Format("List index (%d) out of bounds", index));
    }
  }
  EXPECT_THROW(node->Events(node->EventsCount()), EListError);
  node->SetHasInterfaceDeclarations({TX3DAccessType::atInputOutput});
  std::vector<TX3DField*> added;
  // The returned pointers are kept to compare identity later: growing the list may move its
  // storage, but must not replace or reorder the fields in it.
  for (int i = 0; i < 20; ++i)
    added.push_back(node->AddCustomField(TSFFloat::Create(nullptr, true, "extra" + std::to_string(i), 1)));
  ASSERT_EQ(node->FieldsCount(), declared + 20);
  // An index obtained before the growth still leads to the same field.
  EXPECT_EQ(node->Fields(translation), node->FdTranslation);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(node->Fields(declared + i), added[static_cast<size_t>(i)]);
    EXPECT_EQ(node->IndexOfField("extra" + std::to_string(i)), declared + i);
  }
  // An input-output field is reached through its events too: the prefix set_ finds the input event
  // of the last field added, and the suffix _changed finds the output event of a declared one.
  EXPECT_EQ(node->FieldOrEvent("set_extra19"), added[19]->EventIn());
  EXPECT_EQ(node->AnyEvent("translation_changed"), node->FdTranslation->EventOut());
}

// The declared fields and events of every node of a class refer to one copy of each name;
// renaming one gives it a name of its own, leaving the others as they were, and copies keep
// the names they copy.
TEST_F(X3DNodesGrouping, DeclaredNamesAreSharedUntilChanged) {
  auto a = TX3DNode::Create<TTransformNode>("A");
  auto b = TX3DNode::Create<TTransformNode>("B");
  EXPECT_EQ(a->FdScaleOrientation->Name(), "scaleOrientation");
  // The addresses are compared, not the texts: Name returns a reference, and two nodes of the
  // class must refer to the same string.
  EXPECT_EQ(&a->FdScaleOrientation->Name(), &b->FdScaleOrientation->Name());
  EXPECT_EQ(&a->Events(0)->Name(), &b->Events(0)->Name());
  // A long text does not fit the buffer that common strings keep inside themselves, so the field
  // has to manage separately allocated memory for it.
  b->FdScale->SetName("renamed and long enough to need the heap");
  EXPECT_EQ(a->FdScale->Name(), "scale");
  // Lookups go by the current name, so the old one is gone from this node, and the names of the
  // field's events are formed from the new one.
  EXPECT_EQ(b->IndexOfField("scale"), -1);
  EXPECT_EQ(b->FieldOrEvent("renamed and long enough to need the heap"), b->FdScale);
  EXPECT_EQ(b->FdScale->EventIn()->Name(), "set_renamed and long enough to need the heap");
  // Assign copies names both ways: an own name into a declared field, a shared one back.
  a->FdCenter->Assign(*b->FdScale);
  EXPECT_EQ(a->FdCenter->Name(), "renamed and long enough to need the heap");
  // The long name that the field owned is dropped here for the shared one. The address check below
  // shows that it refers to the class's string again and not to an equal copy.
  b->FdScale->Assign(*a->FdTranslation);
  EXPECT_EQ(b->FdScale->Name(), "translation");
  EXPECT_EQ(&b->FdScale->Name(), &a->FdTranslation->Name());
  b->FdScale->SetName("");
  // An empty name is legal. Messages then use a placeholder after the node's type and name.
  EXPECT_EQ(b->FdScale->NiceName(), "Transform(B).<not named field>");
  // Names from elsewhere are the item's own: the caller's text may go.
  auto field = [] {
    std::string name = "made from a temporary text";
    // The text passed is a temporary and is gone when the lambda returns, so a field that merely
    // referred to it would read freed memory in the next check.
    return TSFFloat::Create(nullptr, false, name + "!", 1);
  }();
  EXPECT_EQ(field->Name(), "made from a temporary text!");
  TXFAnyEvent event(nullptr, std::string("any"), true);
  EXPECT_TRUE(event.IsName("any"));
}

TEST_F(X3DNodesGrouping, TransformSwitchAndGroupGiveTheirStates) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF Top Transform { translation 10 0 0  children [
  DEF Sw Switch { whichChoice 1  children [
    DEF Hidden Shape { }
    DEF G Group { children [
      DEF Inner Transform { scale 2 2 2  rotation 0 0 1 1.5707963  children DEF Deep Shape { } } ] } ] }
  DEF Last Shape { } ] }
)");
  // The last argument, false, makes the search cover inactive branches too. The helper below
  // relies on that to find Hidden, which the Switch leaves out of the traversal.
  auto* top = root->TryFindNodeByName(TX3DNode::StaticClass(), "Top", false);
  auto find = [&](const char* name) { return root->TryFindNodeByName(TX3DNode::StaticClass(), name, false); };
  ASSERT_NE(top, nullptr);
  const std::vector<TVisit> shapes = TraverseAll(root.get(), TShapeNode::StaticClass());
  ASSERT_EQ(shapes.size(), 2u) << "the Switch hides its first child";
  EXPECT_EQ(shapes[0].Node, find("Deep"));
  EXPECT_EQ(shapes[1].Node, find("Last"));
  // Inner scales first, then rotates, then Top translates: (1, 0, 0) becomes (2, 0, 0), a quarter
  // turn about Z makes it (0, 2, 0), and 10 along X gives (10, 2, 0). The inverse matrix must lead
  // back from there.
  ExpectPoint(Moved(shapes[0].Transform, {1, 0, 0}), {10, 2, 0});
  ExpectPoint(Moved(shapes[0].InverseTransform, {10, 2, 0}), {1, 0, 0});
  EXPECT_FLOAT_EQ(shapes[0].Scale, 2);
  // Last comes after Inner in the walk, so a scale left over from Inner would show here: just
  // Top's translation applies.
  ExpectPoint(Moved(shapes[1].Transform, {1, 0, 0}), {11, 0, 0});
  EXPECT_FLOAT_EQ(shapes[1].Scale, 1);
  // Each grouping node pushed its own state (the root none); they are all popped again.
  EXPECT_EQ(shapes[0].StackCount, 5);
  // Deep has the starting state and those of Top, Sw, G and Inner, which makes 5; Last has the
  // starting state and Top's, which makes 2.
  EXPECT_EQ(shapes[1].StackCount, 2);
  EXPECT_EQ(TraverseStateStack().Count(), 0);
  // The nodes seen: every active node, in order.
  std::vector<TX3DNode*> all;
  // This walk starts at Top, so the root is not in the list. A parent is reported before its
  // children.
  for (const TVisit& v : TraverseAll(top)) all.push_back(v.Node);
  EXPECT_EQ(all, (std::vector<TX3DNode*>{top, find("Sw"), find("G"), find("Inner"), find("Deep"), find("Last")}));
  // Hidden is skipped by the traversal but remains in the graph, where saving and later choices
  // can reach it.
  EXPECT_NE(find("Hidden"), nullptr);
}

TEST_F(X3DNodesGrouping, NodeNotAllowedAtTheTopLevelIsKept) {
  // Created before the load, since the warning is given while the file is read.
  xt::TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText("#X3D V3.3 utf8\nPROFILE Interchange\nMaterial { } Group { }\n");
  ASSERT_EQ(root->FdChildren->Count(), 2);
  EXPECT_TRUE(root->FdChildren->Items(0)->Is<TMaterialNode>());
  // Comparing the whole list also shows that the Group, which is allowed there, causes no warning.
  EXPECT_EQ(xt::MessagesOf(warnings),
            std::vector<std::string>{"Node \"Material\" is not allowed at the top level of the X3D file"});
}

TEST_F(X3DNodesGrouping, RootSavedAndReadBack) {
  const char* text = R"(#X3D V3.3 utf8
DEF A Transform { translation 1 2 3 children DEF S Shape { } }
Switch { whichChoice 0 children USE S }
Group { children [ USE A ] }
)";
  // S is held by two parents and A is used a second time inside the Group, so the round trip has
  // to bring back shared nodes and not copies.
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(text);
  for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
    const std::string saved = xt::SaveText(*root, encoding);
    // The nodes in their order, the shared ones written once and used again.
    const size_t transform = saved.find("Transform"), sw = saved.find("Switch"), group = saved.find("Group");
    ASSERT_NE(transform, std::string::npos);
    EXPECT_LT(transform, sw);
    EXPECT_LT(sw, group);
    NodeOwner<TX3DRootNode> back =
        encoding == TX3DFileEncoding::feXml ? xt::LoadXmlText(saved) : xt::LoadClassicText(saved);
    xt::TGraphComparer comparer;
    // On failure both the first difference and the saved text are printed, as the fault may be in
    // the writer or in the reader.
    EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << saved;
  }
}

TEST_F(X3DNodesGrouping, SourcebookGroupingScenesTraverseCleanly) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int scenes = 0;
  for (const char* chapter : {"Chapter05PositioningShapes", "Chapter06RotatingShapes", "Chapter07ScalingShapes",
                              "Chapter11Grouping"})
    for (const auto& entry : std::filesystem::directory_iterator(dir / chapter)) {
      const std::string extension = entry.path().extension().string();
      // The chapter folders may hold other files; anything but the two scene extensions is passed
      // over.
      if (extension != ".x3dv" && extension != ".wrl") continue;
      SCOPED_TRACE(entry.path().string());
      xt::TWarningCatcher warnings;
      NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(entry.path().string()));
      int64_t visited = 0;
      for (const TVisit& v : TraverseAll(root.get())) {
        ++visited;
        // The inverse is checked along with the transformation because it is the one that breaks
        // first: a division by a zero scale gives infinities or NaN there while the forward matrix
        // still looks sound.
        for (const TMatrix4* m : {&v.Transform, &v.InverseTransform})
          for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) ASSERT_TRUE(std::isfinite(m->Data[c][r]));
        ASSERT_TRUE(std::isfinite(v.Scale));
      }
      // The root itself is one visit, so a scene that loaded without content would stop at 1.
      EXPECT_GT(visited, 1);
      // The coordinate axes some scenes inline lie outside the data set: each Inline that
      // misses its file says so once, and nothing else may warn.
      std::erase_if(warnings.Warnings, [](const xt::TWarning& w) {
        return w.Message.starts_with("Error EDownloadError when loading inline file from URL ");
      });
      // The streamed text is evaluated just when the check fails, that is when there is at least
      // one warning, so index 0 exists.
      EXPECT_TRUE(warnings.Warnings.empty()) << xt::MessagesOf(warnings)[0];
      ++scenes;
    }
  // Guards against passing without having tested anything, for instance when the folders exist but
  // hold no scenes.
  EXPECT_GT(scenes, 20);
}

TEST_F(X3DNodesGrouping, SwitchEnumeratesOnlyItsChoice) {
  NodeOwner<TSwitchNode> sw = TX3DNode::Create<TSwitchNode>();
  auto* a = AddTo<TShapeNode>(sw->FdChildren);
  auto* b = AddTo<TGroupNode>(sw->FdChildren);
  // With two children the valid choices are 0 and 1. The values around them, negative ones and the
  // largest integer must select nothing rather than index outside the list.
  const std::map<int32_t, std::vector<TX3DNode*>> cases = {
      {-1, {}}, {0, {a}}, {1, {b}}, {2, {}}, {100, {}}, {-5, {}}, {INT32_MAX, {}}};
  for (const auto& [choice, expected] : cases) {
    // The same node is used for all choices, so the result must follow the present value and keep
    // nothing from the choice before.
    sw->FdWhichChoice->SetValue(choice);
    std::vector<TX3DNode*> met;
    sw->DirectEnumerateActive(TEnumerateChildrenFunction::Make([&](TX3DNode*, TX3DNode* child) -> void* {
      met.push_back(child);
      return nullptr;
    }));
    EXPECT_EQ(met, expected) << "whichChoice " << choice;
  }
  EXPECT_EQ(sw->FdChildren->AlternativeName(2), "choice");
  // Both names must lead to the same field, so that a file may use either.
  EXPECT_EQ(sw->IndexOfField("render"), sw->IndexOfField("visible"));
  EXPECT_EQ(sw->TransformationChange(), TNodeTransformationChange::ntcSwitch);
  EXPECT_EQ(TX3DNode::Create<TTransformNode>()->TransformationChange(), TNodeTransformationChange::ntcTransform);
  // The root counts as a transforming node because it carries a scale of its own, whereas a plain
  // Group changes nothing.
  EXPECT_EQ(TX3DNode::Create<TX3DRootNode>()->TransformationChange(), TNodeTransformationChange::ntcTransform);
  EXPECT_EQ(TX3DNode::Create<TGroupNode>()->TransformationChange(), TNodeTransformationChange::ntcNone);
}

TEST_F(X3DNodesGrouping, DefaultTransformAndUnitRootLeaveTheTransformationAlone) {
  TTransformation start;
  start.Init();
  // A start far from identity, with a rotation and unequal scales, so that a needless matrix
  // product could show up as rounding in the exact comparisons below.
  start.MultiplySimple({0.3f, 0.4f, 0.5f, 0.7f}, {1, 2, 3}, {4, 5, 6});
  for (float scale : {1.0f, 2.5f}) {
    SCOPED_TRACE(scale);
    NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
    root->SetScale(scale);
    TTransformation t = start;
    root->TransformFunctionality()->ApplyTransformation(t);
    if (scale == 1) {
      // Exact equality is asked for, not closeness: scale 1 has to leave the numbers untouched.
      EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.Transform, start.Transform));
      EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.InverseTransform, start.InverseTransform));
      EXPECT_EQ(t.Scale, start.Scale);
      EXPECT_EQ(t.UniformScale, start.UniformScale);
    } else {
      // The root's scale acts on the point before the outer transformation: (1, 1, 1) becomes
      // (2.5, 2.5, 2.5), which start then moves. Applied in the other order it would scale start's
      // translation as well.
      ExpectPoint(Moved(t.Transform, {1, 1, 1}), Moved(start.Transform, {scale, scale, scale}));
      // Transform and inverse must be updated together; going there and back has to return the
      // point.
      ExpectPoint(Moved(t.InverseTransform, Moved(t.Transform, {1, 2, 3})), {1, 2, 3});
      EXPECT_FLOAT_EQ(t.Scale, start.Scale * scale);
    }
  }
  NodeOwner<TTransformNode> transform = TX3DNode::Create<TTransformNode>();
  TTransformation t = start;
  // A Transform with default fields falls under the same exact rule as the root with scale 1.
  transform->TransformFunctionality()->ApplyTransformation(t);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.Transform, start.Transform));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(t.InverseTransform, start.InverseTransform));
}

TEST_F(X3DNodesGrouping, RootSharesTheStateOfWhatHoldsIt) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  root->SetScale(2);
  auto* shape = AddTo<TShapeNode>(root->FdChildren);
  const std::vector<TVisit> visits = TraverseAll(root.get(), TShapeNode::StaticClass());
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].Node, shape);
  EXPECT_EQ(visits[0].StackCount, 1) << "the root pushes nothing";
  // The scale still reaches the Shape although no state was pushed: the root changes the state it
  // was given, in place.
  EXPECT_FLOAT_EQ(visits[0].Scale, 2);
  EXPECT_FALSE(root->PushesStateForChildren());
  EXPECT_TRUE(TX3DNode::Create<TGroupNode>()->PushesStateForChildren());
}

TEST_F(X3DNodesGrouping, ClipPlaneActsOnAllItsSiblings) {
  NodeOwner<TGroupNode> group = TX3DNode::Create<TGroupNode>();
  // The Shape ahead of the plane is the telling case: it can see the plane only if the group
  // collects its clip planes before it visits its first child.
  auto* before = AddTo<TShapeNode>(group->FdChildren);
  auto* clip = AddTo<TClipPlaneNode>(group->FdChildren);
  auto* after = AddTo<TShapeNode>(group->FdChildren);
  NodeOwner<TShapeNode> outside = TX3DNode::Create<TShapeNode>();
  NodeOwner<TGroupNode> top = TX3DNode::Create<TGroupNode>();
  top->FdChildren->Add(group.get());
  // Added after the group, so that a plane left behind by the group would reach this Shape.
  top->FdChildren->Add(outside.get());
  std::map<TX3DNode*, int64_t> planes;
  for (const TVisit& v : TraverseAll(top.get(), TShapeNode::StaticClass())) planes[v.Node] = v.ClipPlanes;
  EXPECT_EQ(planes[before], 1);
  EXPECT_EQ(planes[after], 1);
  EXPECT_EQ(planes[outside.get()], 0) << "the plane stays inside its group";
  (void)clip;
}

// The grouping events wait for their first use: every way of reaching one makes the node's
// waiting events, each at its declared place, in a new event's state, with its receiver.
TEST_F(X3DNodesGrouping, EventsMadeAtTheirFirstUse) {
  // The order of declaration gives the indexes: 0 and 1 are the grouping events that wait, 2 and 3
  // belong to the Collision node itself.
  const std::vector<std::string> declared = {"addChildren", "removeChildren", "collideTime", "isActive"};
  struct TCase {
    const char* Way;
    // Takes the fresh node and returns the event reached, which is later compared with Events at
    // the given index.
    std::function<TX3DEvent*(TCollisionNode&)> Reach;
    int32_t Index;  // of the event reached
  };
  const TCase cases[] = {
      {"member", [](TCollisionNode& n) -> TX3DEvent* { return n.EventAddChildren; }, 0},
      {"member arrow", [](TCollisionNode& n) -> TX3DEvent* { return n.EventRemoveChildren->ParentNode()->Events(1); }, 1},
      {"Events", [](TCollisionNode& n) { return n.Events(1); }, 1},
      {"Events of a made one", [](TCollisionNode& n) { return n.Events(3); }, 3},
      {"IndexOfEvent", [](TCollisionNode& n) { return n.Events(n.IndexOfEvent("removeChildren")); }, 1},
      {"FieldOrEvent", [](TCollisionNode& n) { return static_cast<TX3DEvent*>(n.FieldOrEvent("addChildren")); }, 0},
      {"AnyEvent", [](TCollisionNode& n) { return n.AnyEvent("removeChildren", true); }, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Way);
    // A new node for each way, since events once made stay made and would hide whether the next
    // way can make them.
    NodeOwner<TCollisionNode> node = TX3DNode::Create<TCollisionNode>("C");
    // Waiting events are counted too; otherwise the indexes of the later ones would shift at the
    // first use.
    ASSERT_EQ(node->EventsCount(), 4);
    // EventMade has to ask without making. If it made the events, the checks that follow would
    // fail at once.
    EXPECT_FALSE(node->EventMade(0));
    EXPECT_FALSE(node->EventMade(1));
    EXPECT_TRUE(node->EventMade(2));
    EXPECT_FALSE(node->EventAddChildren.Made());
    TX3DEvent* reached = c.Reach(*node);
    // Reaching one grouping event makes both of them, whichever was asked for.
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(node->EventMade(i)) << i;
    EXPECT_TRUE(node->EventAddChildren.Made());
    // Identity matters here: a second event made for the same place would have no routes or
    // receivers in common with the first.
    EXPECT_EQ(reached, node->Events(c.Index));
    EXPECT_EQ(node->EventAddChildren, node->Events(0));
    EXPECT_EQ(node->EventRemoveChildren, node->Events(1));
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(node->Events(i)->Name(), declared[static_cast<size_t>(i)]);
      EXPECT_EQ(node->Events(i)->ParentNode(), node.get());
      // The values of a newly made event: no position in a file and no IS names.
      EXPECT_EQ(node->Events(i)->PositionInParent(), -1);
      EXPECT_EQ(node->Events(i)->IsClauseNamesCount(), 0);
    }
    EXPECT_TRUE(node->EventAddChildren->InEvent());
    EXPECT_EQ(&node->EventAddChildren->FieldClass(), &TMFNode::StaticClass());
    // The receivers are there: a value adds and removes children.
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("S");
    auto value = TX3DField::Create<TMFNode>(nullptr, false, "v");
    value->Add(shape.get());
    // Shows that the receiver is attached even when the event was made through a lookup and not
    // through the member.
    node->EventAddChildren->Send(*value, TX3DTime{});
    EXPECT_EQ(node->FdChildren->Count(), 1);
    node->EventRemoveChildren->Send(*value, TX3DTime{});
    EXPECT_EQ(node->FdChildren->Count(), 0);
  }

  // A copy of a node whose events wait has waiting events; one of made events has their state.
  NodeOwner<TTransformNode> waiting = TX3DNode::Create<TTransformNode>("W");
  NodeOwner<TX3DNode> copy = waiting->DeepCopy();
  // Copying reads the node but must not count as a first use, for the original or for the copy.
  EXPECT_FALSE(waiting->EventMade(0));
  EXPECT_FALSE(copy->EventMade(0));
  // The arrow is the first use, so both events of the original exist from here on, one with an IS
  // name that the next copy has to carry.
  waiting->EventRemoveChildren->AddIsClauseName("gone");
  copy = waiting->DeepCopy();
  ASSERT_EQ(copy->Events(1)->IsClauseNamesCount(), 1);
  EXPECT_EQ(copy->Events(1)->IsClauseName(0), "gone");
  EXPECT_EQ(copy->Events(0)->IsClauseNamesCount(), 0);
  // A Transform has two events, so index 2 is outside the list and raises like Events does.
  EXPECT_THROW(waiting->EventMade(2), EListError);
}

TEST_F(X3DNodesGrouping, AddChildrenEvents) {
  xt::TRecordingEventsEngine engine;
  NodeOwner<TGroupNode> group = TX3DNode::Create<TGroupNode>("G");
  // From here on the group reports its changes to the engine, which records them for the checks.
  // The last line detaches it again while both still exist.
  group->SetScene(&engine);
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("S");
  NodeOwner<TMaterialNode> material = TX3DNode::Create<TMaterialNode>("M");
  // Builds a value without a parent node and sends it, taking the time of the event from the
  // engine.
  auto send = [&](TMFNodeEvent* event, std::initializer_list<TX3DNode*> nodes) {
    auto value = TX3DField::Create<TMFNode>(nullptr, false, "v");
    for (TX3DNode* n : nodes) value->Add(n);
    event->Send(*value, engine.NextEventTime());
  };

  {
    // A Material is not a child: the whole event is ignored.
    xt::TWarningCatcher warnings;
    // The valid Shape stands first on purpose: its absence afterwards shows that the whole list is
    // checked before anything is added.
    send(group->EventAddChildren, {shape.get(), material.get()});
    EXPECT_EQ(group->FdChildren->Count(), 0);
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
    EXPECT_EQ(warnings.Warnings[0].Message,
              "Node on addChildren or removeChildren list is not a TAbstractChildNode, ignoring event");
    EXPECT_TRUE(engine.FieldChanges.empty());
  }
  // Lists without nodes change and report nothing, through the events or called directly.
  send(group->EventAddChildren, {});
  send(group->EventRemoveChildren, {});
  // The direct calls reach both overloads, the one for a list and the one for a single node, where
  // null stands for no node.
  group->AddChildren(std::span<TX3DNode* const>());
  group->AddChildren(static_cast<TX3DNode*>(nullptr));
  group->RemoveChildren(static_cast<TX3DNode*>(nullptr));
  EXPECT_EQ(group->FdChildren->Count(), 0);
  EXPECT_TRUE(engine.FieldChanges.empty());
  EXPECT_TRUE(engine.ReleaseNodeReferencesCalls.empty());
  send(group->EventAddChildren, {shape.get(), shape.get()});
  ASSERT_EQ(group->FdChildren->Count(), 1) << "a child named twice is added once";
  // The change is reported once for the event, not once for a node in it.
  ASSERT_EQ(engine.FieldChanges.size(), 1u);
  EXPECT_EQ(engine.FieldChanges[0].Field, group->FdChildren);
  EXPECT_EQ(engine.FieldChanges[0].Change, TX3DChangeKind::chChildrenAdded);
  // Already present: nothing added, the change still reported.
  send(group->EventAddChildren, {shape.get()});
  EXPECT_EQ(group->FdChildren->Count(), 1);
  ASSERT_EQ(engine.FieldChanges.size(), 2u);
  EXPECT_EQ(engine.FieldChanges[1].Change, TX3DChangeKind::chChildrenAdded);
  // The second argument allows duplicates, so the Shape is now listed twice. The removal below
  // starts from these 2 entries.
  group->AddChildren(shape.get(), true);
  EXPECT_EQ(group->FdChildren->Count(), 2) << "duplicates when allowed";

  {
    xt::TWarningCatcher warnings;
    // The check of the node's kind applies to removal too, and again the list stays as it was.
    send(group->EventRemoveChildren, {material.get()});
    EXPECT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(group->FdChildren->Count(), 2);
  }
  engine.FieldChanges.clear();
  NodeOwner<TGroupNode> absent = TX3DNode::Create<TGroupNode>();
  // An absent child is no error, unlike a node of the wrong kind: it is passed over and the rest
  // of the list is still worked through. One of the Shape's two entries goes and 1 remains.
  send(group->EventRemoveChildren, {absent.get(), shape.get()});
  EXPECT_EQ(group->FdChildren->Count(), 1) << "one occurrence removed, the absent node skipped";
  // The engine is asked exactly once to let go of its node references, as a removed node may be
  // about to be freed.
  EXPECT_EQ(engine.ReleaseNodeReferencesCalls, std::vector<bool>{false});
  ASSERT_EQ(engine.FieldChanges.size(), 1u);
  // Removal is reported with a different kind than adding, so the receiver can tell the two apart.
  EXPECT_EQ(engine.FieldChanges[0].Change, TX3DChangeKind::chChildren);
  group->SetScene(nullptr);
}

TEST_F(X3DNodesGrouping, RemovedChildIsFreedAfterTheSceneWasTold) {
  xt::TRecordingEventsEngine engine;
  xt::TDestroyedNodes destroyed;
  NodeOwner<TTransformNode> group = TX3DNode::Create<TTransformNode>();
  group->SetScene(&engine);
  // AddTo leaves the field as the sole holder, so taking the child out of the list can free it and
  // the node below it. Watch records when that happens.
  auto* child = destroyed.Watch(AddTo<TGroupNode>(group->FdChildren, "Child"));
  auto* grandChild = destroyed.Watch(AddTo<TShapeNode>(child->FdChildren, "GrandChild"));
  // The list names the child twice and a node below it that goes with it.
  TX3DNode* removed[] = {child, grandChild, child};
  // The first entry already takes the child out. The two entries after it are still to be read, so
  // nothing may be freed until the list is done.
  group->RemoveChildren(removed);
  EXPECT_EQ(group->FdChildren->Count(), 0);
  // Both pointers dangle by now; they serve just as keys for the watcher and must not be
  // dereferenced.
  EXPECT_TRUE(destroyed.Destroyed(child));
  EXPECT_TRUE(destroyed.Destroyed(grandChild));
  // Three names in the list, but one change reported for the call.
  EXPECT_EQ(engine.FieldChanges.size(), 1u);
  group->SetScene(nullptr);
}

TEST_F(X3DNodesGrouping, AnAncestorIsRefusedAsAChild) {
  NodeOwner<TGroupNode> top = TX3DNode::Create<TGroupNode>("Top");
  auto* middle = AddTo<TTransformNode>(top->FdChildren, "Middle");
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("S");
  auto* inner = AddTo<TGroupNode>(middle->FdChildren, "Inner");
  xt::TWarningCatcher warnings;
  // The Shape is placed between refused nodes to show that a refusal concerns a single node. That
  // differs from a node of the wrong kind sent by an event, which drops the whole list.
  TX3DNode* children[] = {top.get(), shape.get(), inner, middle};
  inner->AddChildren(children);
  // Only the shape is added; the group itself and its two ancestors are refused.
  ASSERT_EQ(inner->FdChildren->Count(), 1);
  EXPECT_EQ(inner->FdChildren->Items(0), shape.get());
  // One warning for each refused node, in the order of the list: Top, Inner, Middle.
  ASSERT_EQ(warnings.Warnings.size(), 3u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Node Group(Top) cannot be added to the children of Group(Inner): it is Group(Inner) or contains it, "
            "the graph would hold a cycle");
  // The overload for a single node makes the same check, which adds the fourth warning.
  inner->AddChildren(inner);
  EXPECT_EQ(inner->FdChildren->Count(), 1);
  EXPECT_EQ(warnings.Warnings.size(), 4u);
}

TEST_F(X3DNodesGrouping, NodeInsideItselfStopsAtTheDepthLimit) {
  // A USE cycle as a reader could build it: Loop { children Transform { children USE Loop } }.
  NodeOwner<TGroupNode> loop = TX3DNode::Create<TGroupNode>("Loop");
  auto* transform = AddTo<TTransformNode>(loop->FdChildren);
  AddTo<TClipPlaneNode>(transform->FdChildren);
  // Closes the cycle. The group now holds itself through the Transform, so its owner going away
  // would not free it; the last line of the test undoes this.
  transform->FdChildren->Add(loop.get());
  // A low limit keeps the test quick and the expected counts easy to work out. It is shared by the
  // whole program, so it has to be put back.
  ContentLimits().ParseNestingDepth = 100;
  xt::TWarningCatcher warnings;
  int32_t deepest = 0;
  size_t groups = 0;
  for (const TVisit& v : TraverseAll(loop.get(), TGroupNode::StaticClass())) {
    // The group is met with its own state already pushed: the stack counts at its visits are 2, 4,
    // 6 and so on up to 100, which makes 50 visits.
    deepest = std::max(deepest, v.StackCount);
    ++groups;
  }
  // Reset before the checks, because a failing ASSERT leaves the function and would pass the low
  // limit on to other tests.
  ResetContentLimits();
  EXPECT_EQ(groups, 50u) << "every second level is the group, down to the limit";
  EXPECT_EQ(deepest, 100);
  ASSERT_EQ(warnings.Warnings.size(), 1u) << "one warning for the whole traversal";
  EXPECT_EQ(warnings.Warnings[0].Message.rfind("Node ", 0), 0u);
  EXPECT_NE(warnings.Warnings[0].Message.find("is nested deeper than 100 levels"), std::string::npos);
  // Stopping at the limit has to unwind as a normal end does: no states left over and the cached
  // enumerator free for the next traversal.
  EXPECT_EQ(TraverseStateStack().Count(), 0);
  EXPECT_FALSE(loop->ChildrenEnumeratorBusy());
  // Break the cycle, so that the nodes are freed.
  transform->FdChildren->Remove(loop.get());
}

TEST_F(X3DNodesGrouping, DeepChainWithinTheLimitIsTraversed) {
  // As deep as a file read within the content limits can nest its groups.
  const int32_t depth = ContentLimits().ParseNestingDepth - 1;
  NodeOwner<TGroupNode> top = TX3DNode::Create<TGroupNode>();
  TGroupNode* current = top.get();
  // Counts from 1 because the top group is the first of the chain. Each new group becomes the
  // parent of the next.
  for (int32_t i = 1; i < depth; ++i) current = AddTo<TGroupNode>(current->FdChildren);
  auto* shape = AddTo<TShapeNode>(current->FdChildren);
  xt::TWarningCatcher warnings;
  const std::vector<TVisit> shapes = TraverseAll(top.get(), TShapeNode::StaticClass());
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].Node, shape);
  // Reaching the limit exactly is allowed, so no warning may come.
  EXPECT_TRUE(warnings.Warnings.empty());
}

TEST_F(X3DNodesGrouping, NestedTraversalOfAGroupUsesAFreshEnumerator) {
  // A child whose group hook traverses its own group again (as a node USEd inside itself
  // through a prototype can): the inner BeforeTraverse of the group finds the cached
  // enumerator busy; the outer one goes on filling its own state.
  struct TRecursingChild : public TAbstractChildNode {
    // Unowned: an owning reference would form a cycle, since the group already holds this child.
    TGroupNode* Group = nullptr;
    std::vector<bool> BusySeen;
    void GroupBeforeTraverse(TX3DGraphTraverseState*, bool&) override {
      BusySeen.push_back(Group->ChildrenEnumeratorBusy());
      // Recursing on the first call alone keeps this finite: the inner traversal calls the hook
      // again, finds two entries recorded and returns. Its list of visits is thrown away.
      if (BusySeen.size() == 1) TraverseAll(Group);
    }
  };
  NodeOwner<TGroupNode> group = TX3DNode::Create<TGroupNode>();
  auto* recursing = new TRecursingChild();
  NodeOwner<TAbstractChildNode> owner(recursing);
  recursing->Group = group.get();
  group->FdChildren->Add(recursing);
  // Placed after the recursing child, so the outer traversal has not collected it yet when the
  // inner one starts. An inner traversal that used the outer's enumerator would spoil the
  // collecting that follows.
  AddTo<TClipPlaneNode>(group->FdChildren);
  auto* shape = AddTo<TShapeNode>(group->FdChildren);
  std::vector<TVisit> shapes = TraverseAll(group.get(), TShapeNode::StaticClass());
  // Two calls, one from the outer and one from the inner traversal, and the cached enumerator was
  // in use at both.
  EXPECT_EQ(recursing->BusySeen, (std::vector<bool>{true, true}));
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].Node, shape);
  EXPECT_EQ(shapes[0].ClipPlanes, 1) << "the clip plane went into the outer traversal's state";
  EXPECT_FALSE(group->ChildrenEnumeratorBusy());
}

TEST_F(X3DNodesGrouping, FailingChildHookLeavesTheStackBalanced) {
  // A child whose group hook raises: the group pops what it pushed.
  struct TFailingChild : public TAbstractChildNode {
    void GroupBeforeTraverse(TX3DGraphTraverseState*, bool&) override { throw EX3DError("hook failed"); }
  };
  NodeOwner<TGroupNode> group = TX3DNode::Create<TGroupNode>();
  NodeOwner<TAbstractChildNode> failing(new TFailingChild());
  group->FdChildren->Add(failing.get());
  // The error has to come through to the caller unchanged; cleaning up must not swallow it.
  EXPECT_THROW(TraverseAll(group.get()), EX3DError);
  EXPECT_EQ(TraverseStateStack().Count(), 0);
  // A busy mark left behind by the error would stay with the group after the traversal that set it
  // has ended.
  EXPECT_FALSE(group->ChildrenEnumeratorBusy());
}

TEST_F(X3DNodesGrouping, GeometryInsideShapeAndTransform) {
  NodeOwner<TShapeNode> shape;
  // The caller owns the Shape, and the Shape holds the box; the returned pointer is valid as long
  // as the Shape keeps its geometry.
  TBoxNode* box = TAbstractGeometryNode::CreateInsideShape<TBoxNode>(shape);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->FdGeometry->Value(), box);
  NodeOwner<TTransformNode> transform;
  TShapeNode* inner = nullptr;
  // Here the Transform is the one owner handed out. The Shape and the sphere come back as plain
  // pointers that depend on it.
  TSphereNode* sphere = TAbstractGeometryNode::CreateInsideShapeAndTransform<TSphereNode>(inner, transform);
  ASSERT_TRUE(transform);
  ASSERT_EQ(transform->FdChildren->Count(), 1);
  EXPECT_EQ(transform->FdChildren->Items(0), inner);
  EXPECT_EQ(inner->FdGeometry->Value(), sphere);
}

TEST_F(X3DNodesGrouping, RootWritesItsStatementsInFilePositionOrder) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  const char* types[] = {"Third", "First", "Second", "Fourth"};
  // Sorted by position this gives 1, 3, 5, 5, that is First, Second, Third, Fourth. The two nodes
  // at 5 need a sort that keeps equal items in their order.
  const int32_t positions[] = {5, 1, 3, 5};
  for (int i = 0; i < 4; ++i) {
    NodeOwner<xt::TTestNode> node(new xt::TTestNode(types[i]));
    node->SetPositionInParent(positions[i]);
    root->FdChildren->Add(node.get());
  }
  xt::TWrittenText out;
  root->SaveToStream(out.Writer);
  EXPECT_EQ(out.Text(), "First { }\r\nSecond { }\r\nThird { }\r\nFourth { }\r\n")
      << "by position, ties in the order of the list";
}

TEST_F(X3DNodesGrouping, ExportNode) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  auto* named = AddTo<TTransformNode>(root->FdChildren, "T");
  auto* unnamed = AddTo<TGroupNode>(root->FdChildren);
  // An export refers to its node by name, so a node without one cannot be written and is refused
  // even when an alias is given.
  EXPECT_EQ(xt::ErrorMessageOf([&] { root->ExportNode(unnamed, "Alias"); }),
            "You cannot export nodes with empty names");
  // The refused call must leave no trace: no entry in the list, and no table of exported names
  // yet.
  EXPECT_EQ(root->ExportsCount(), 0);
  EXPECT_EQ(root->ExportedNames(), nullptr);
  root->ExportNode(named);
  // The same node may be exported more than once, under its own name and under an alias, and each
  // call adds an entry.
  root->ExportNode(named, "Moved");
  ASSERT_EQ(root->ExportsCount(), 2);
  EXPECT_EQ(root->Exports(1)->ExportedNodeName, "T");
  EXPECT_EQ(root->Exports(1)->ExportedNodeAlias, "Moved");
  bool finished = false;
  // The table is keyed by the name seen from outside, the alias here; without an alias the node's
  // own name takes its place, as the lookup of T shows.
  EXPECT_EQ(root->ExportedNames()->Bound("Moved", finished), named);
  EXPECT_TRUE(finished);
  EXPECT_EQ(root->ExportedNames()->Bound("T", finished), named);
  // Written after the nodes, as a file gives them.
  const std::string saved = xt::SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_NE(saved.find("EXPORT T AS Moved"), std::string::npos) << saved;
  // The line end belongs to the search text: it picks the export without an alias and keeps the
  // one that goes on with AS Moved from matching.
  EXPECT_LT(saved.find("DEF T Transform"), saved.find("EXPORT T\r\n")) << saved;
}

TEST_F(X3DNodesGrouping, RootWritesNodesImportsAndExportsByTheirPositions) {
  // As a file gave them: IMPORT, the Transform, the Switch, an EXPORT; kept in the lists of
  // their kinds.
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  auto* transform = AddTo<TTransformNode>(root->FdChildren, "T");
  auto* sw = AddTo<TSwitchNode>(root->FdChildren, "S");
  // Positions order the statements across the separate lists. The numbers may have gaps: here they
  // are 1 and 3, with 0 for the import and 4 for the export.
  transform->SetPositionInParent(1);
  sw->SetPositionInParent(3);
  root->ExportNode(sw);
  root->Exports(0)->SetPositionInParent(4);
  auto import = std::make_unique<TX3DImport>("I", "A", "A");
  import->SetPositionInParent(0);
  // Ownership goes to the root with this call, so the position has to be set before it.
  root->AddImport(std::move(import));
  const std::string saved = xt::SaveText(*root, TX3DFileEncoding::feClassic);
  std::vector<size_t> places;
  // Listed in the order of positions 0, 1, 3, 4. Writing list by list would put the import or the
  // export in a different place.
  for (const char* text : {"IMPORT I.A", "DEF T Transform", "DEF S Switch", "EXPORT S"}) {
    places.push_back(saved.find(text));
    EXPECT_NE(places.back(), std::string::npos) << text << "\n" << saved;
  }
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << saved;
}

namespace {

TEST_F(X3DNodesGrouping, RootWithPrototypesAndRoutesSavesInFileOrderAndReadsBack) {
  // The routes depend on nodes defined above them, one of them an instance of the prototype whose
  // field is a target, so the order of statements matters for reading the saved text back.
  const char* text = R"(#X3D V3.3 utf8
PROTO Mover [ inputOutput SFVec3f where 0 0 0 ] { Transform { translation IS where } }
DEF M Mover { where 1 2 3 }
DEF T TimeSensor { }
DEF P PositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0 1 1 1 ] }
ROUTE T.fraction_changed TO P.set_fraction
ROUTE P.value_changed TO M.set_where
EXPORT T AS Clock
)";
  // Loaded once and saved in both encodings, which also shows that saving does not alter the graph
  // for the next pass.
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(text);
  for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
    const bool xml = encoding == TX3DFileEncoding::feXml;
    const std::string saved = xt::SaveText(*root, encoding);
    std::vector<size_t> places;
    const std::vector<const char*> classic = {"PROTO Mover", "DEF M Mover", "DEF T TimeSensor", "ROUTE T.fraction_changed",
                                              "ROUTE P.value_changed", "EXPORT T AS Clock"};
    // The same statements as in the classic list, recognised by their XML form. A route is found
    // by its source node, so T stands for the first and P for the second.
    const std::vector<const char*> inXml = {"<ProtoDeclare name=\"Mover\"", "<ProtoInstance", "<TimeSensor DEF=\"T\"",
                                            "fromNode=\"T\"", "fromNode=\"P\"", "<EXPORT localDEF=\"T\" AS=\"Clock\""};
    for (const char* part : xml ? inXml : classic) {
      places.push_back(saved.find(part));
      EXPECT_NE(places.back(), std::string::npos) << part << "\n" << saved;
    }
    // A rising row of places shows that prototype, nodes, routes and export keep the order of the
    // file.
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << saved;
    NodeOwner<TX3DRootNode> back = xml ? xt::LoadXmlText(saved) : xt::LoadClassicText(saved);
    xt::TGraphComparer comparer;
    EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << saved;
    // Routes and exports belong to the root and are counted separately, so that a loss is reported
    // plainly in either encoding.
    EXPECT_EQ(back->RoutesCount(), 2) << saved;
    EXPECT_EQ(back->ExportsCount(), 1) << saved;
  }
}

}  // namespace
