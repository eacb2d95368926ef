// Prototype expansion with the generated node classes: IS bindings of fields and events, the
// body's first node and the helpers, warnings, nested prototypes, the node budget, external
// prototypes resolved through URNs and the node cache.
#include "x3d/X3DNodesPrototypes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "X3DLoadTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

class X3DPrototypes : public ::testing::Test {
protected:
  void SetUp() override { InitializeX3DNodes(); }
  void TearDown() override {
    ResetContentLimits();
    ResetX3DNodeGlobals();
  }
};

// Appends a declaration of `item` to the prototype's interface.
template <class T>
T* Declare(TX3DPrototypeBase& proto, std::unique_ptr<T> item) {
  auto declaration = std::make_unique<TX3DInterfaceDeclaration>();
  T* result = item.get();
  declaration->SetFieldOrEvent(item.release());
  result->SetParentInterfaceDeclaration(declaration.get());
  proto.InterfaceDeclarations().Add(declaration.release());
  return result;
}

// A PROTO named `name` whose body holds `nodes` (taken).
std::unique_ptr<TX3DPrototype> Proto(const std::string& name, std::initializer_list<TX3DNode*> nodes) {
  auto proto = std::make_unique<TX3DPrototype>();
  proto->SetName(name);
  auto body = TX3DNode::Create<TX3DRootNode>();
  for (TX3DNode* node : nodes) body->FdChildren->Add(node);
  proto->SetNode(std::move(body));
  return proto;
}

template <class T>
T* FieldOf(TX3DNode& node, const std::string& name) {
  return dynamic_cast<T*>(node.Fields(node.IndexOfField(name)));
}

// The expansion of `instance`, which then belongs to it.
NodeOwner<TX3DNode> Expand(NodeOwner<TX3DPrototypeNode>& instance) {
  NodeOwner<TX3DNode> result = instance->Instantiate();
  instance.release();
  return result;
}

}  // namespace

TEST_F(X3DPrototypes, FieldValuesThroughIs) {
  // PROTO P [ field SFFloat r 1 ] { Sphere { radius IS r } }
  auto* sphere = TX3DNode::Create<TSphereNode>("S").release();
  sphere->FdRadius->AddIsClauseName("r");
  auto proto = Proto("P", {sphere});
  Declare(*proto, TSFFloat::Create(nullptr, false, "r", 1.0f));

  // P { r 2 }: radius 2, saved without a value (it comes from the IS clause).
  auto instance = TX3DPrototypeNode::CreatePrototypeNode("Mine", "file:///a/", proto.get());
  EXPECT_EQ(instance->X3DType(), "P");
  FieldOf<TSFFloat>(*instance, "r")->SetValue(2.0f);
  TX3DPrototypeNode* source = instance.get();
  NodeOwner<TX3DNode> expanded = Expand(instance);
  auto* result = dynamic_cast<TSphereNode*>(expanded.get());
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, sphere);  // a copy of the body
  EXPECT_EQ(result->FdRadius->Value(), 2.0f);
  EXPECT_TRUE(result->FdRadius->ValueFromIsClause());
  EXPECT_EQ(result->FdRadius->IsClauseNamesCount(), 0);
  EXPECT_EQ(result->Name(), "Mine");
  EXPECT_TRUE(result->PrototypeInstance());
  EXPECT_EQ(result->PrototypeInstanceSourceNode(), source);
  EXPECT_EQ(sphere->FdRadius->Value(), 1.0f);  // the body itself unchanged

  // P { }: the interface default.
  auto plain = TX3DPrototypeNode::CreatePrototypeNode("", "", proto.get());
  NodeOwner<TX3DNode> defaulted = Expand(plain);
  EXPECT_EQ(static_cast<TSphereNode*>(defaulted.get())->FdRadius->Value(), 1.0f);

  // A deep copy of the expansion copies the instance node with it.
  NodeOwner<TX3DNode> copy = expanded->DeepCopy();
  ASSERT_NE(copy->PrototypeInstanceSourceNode(), nullptr);
  EXPECT_NE(copy->PrototypeInstanceSourceNode(), source);
  EXPECT_EQ(copy->PrototypeInstanceSourceNode()->X3DType(), "P");
  // The copy outlives the declaration (a cached file's copy whose file was freed).
  expanded.reset();
  defaulted.reset();
  proto.reset();
  EXPECT_EQ(copy->PrototypeInstanceSourceNode()->X3DType(), "P");
  NodeOwner<TX3DNode> second = copy->DeepCopy();
  EXPECT_EQ(FieldOf<TSFFloat>(*second->PrototypeInstanceSourceNode(), "r")->Value(), 2.0f);
}

TEST_F(X3DPrototypes, SecondBodyNodeStaysInTheHelpersAndEmptyBodiesFail) {
  xt::TDestroyedNodes destroyed;
  auto proto = Proto("Two", {TX3DNode::Create<TBoxNode>("First").release(),
                             TX3DNode::Create<TConeNode>("Second").release()});
  auto instance = TX3DPrototypeNode::CreatePrototypeNode("", "", proto.get());
  NodeOwner<TX3DNode> result = Expand(instance);
  EXPECT_EQ(result->X3DType(), "Box");
  auto* helpers = dynamic_cast<TX3DRootNode*>(result->PrototypeInstanceHelpers());
  ASSERT_NE(helpers, nullptr);
  ASSERT_EQ(helpers->FdChildren->Count(), 1);
  EXPECT_EQ(helpers->FdChildren->Items(0)->X3DType(), "Cone");
  result.reset();
  // The instance node, the helpers and the Cone went with the expansion.
  EXPECT_EQ(destroyed.Names.size(), 4u);

  // PROTO E [ ] { }: an error, the instance left as it was.
  auto empty = Proto("E", {});
  auto e = TX3DPrototypeNode::CreatePrototypeNode("", "", empty.get());
  try {
    e->Instantiate();
    ADD_FAILURE() << "no error";
  } catch (const EX3DPrototypeInstantiateError& error) {
    EXPECT_STREQ(error.what(), "Prototype \"E\" has no nodes, cannot instantiate");
  }
  EXPECT_FALSE(e->PrototypeInstance());
  EXPECT_THROW(TX3DNode::Create<TX3DPrototypeNode>(), EInternalError);
  // An external prototype that did not load.
  TX3DExternalPrototype external;
  external.SetName("X");
  auto x = TX3DPrototypeNode::CreatePrototypeNode("", "", &external);
  EXPECT_THROW(x->Instantiate(), EX3DPrototypeInstantiateError);
}

TEST_F(X3DPrototypes, EventsTravelThroughTheInstance) {
  // PROTO M [ exposedField SFVec3f t 0 0 0  eventOut SFBool done ] { Transform { translation IS t } }
  auto* body = TX3DNode::Create<TTransformNode>().release();
  body->FdTranslation->AddIsClauseName("t");
  auto proto = Proto("M", {body});
  Declare(*proto, TSFVec3f::Create(nullptr, true, "t", {0, 0, 0}));
  auto instance = TX3DPrototypeNode::CreatePrototypeNode("I", "", proto.get());
  TX3DPrototypeNode* p = instance.get();
  NodeOwner<TX3DNode> expanded = Expand(instance);
  auto* transform = static_cast<TTransformNode*>(expanded.get());

  // Routes from outside end at the instance: here its t_changed goes to a watcher.
  auto watcher = TX3DNode::Create<TTransformNode>("W");
  auto root = TX3DNode::Create<TGroupNode>();
  root->AddRouteBetween(p->AnyEvent("t_changed"), watcher->FdTranslation);
  auto value = TSFVec3f::Create(nullptr, false, "v", {1, 2, 3});
  p->AnyEvent("set_t")->Send(*value, {1, 0});
  EXPECT_TRUE(TVector3::PerfectlyEquals(transform->FdTranslation->Value(), {1, 2, 3}));
  EXPECT_TRUE(TVector3::PerfectlyEquals(watcher->FdTranslation->Value(), {1, 2, 3}));
  // The instance's own field no longer applies its input: the body holds the value.
  EXPECT_FALSE(FieldOf<TSFVec3f>(*p, "t")->ExposedEventsLinked());
}

TEST_F(X3DPrototypes, IsWarnings) {
  auto* transform = TX3DNode::Create<TTransformNode>().release();
  transform->FdTranslation->AddIsClauseName("nothing");   // exposed, no such field or event
  transform->FdBboxCenter->AddIsClauseName("missing");    // not exposed
  transform->FdBboxSize->AddIsClauseName("f");            // SFVec3f from an SFFloat
  transform->EventAddChildren->AddIsClauseName("out");    // input from an output
  transform->EventRemoveChildren->AddIsClauseName("gone"); // no such event
  auto* interpolator = TX3DNode::Create<TScalarInterpolatorNode>().release();
  interpolator->EventSet_fraction->AddIsClauseName("frac");  // SFFloat from an SFTime input
  auto proto = Proto("W", {transform, interpolator});
  Declare(*proto, TSFFloat::Create(nullptr, false, "f", 1.0f));
  Declare(*proto, std::make_unique<TMFNodeEvent>(nullptr, "out", false));
  Declare(*proto, std::make_unique<TSFTimeEvent>(nullptr, "frac", true));
  auto instance = TX3DPrototypeNode::CreatePrototypeNode("", "", proto.get());
  xt::TWarningCatcher warnings;
  NodeOwner<TX3DNode> result = Expand(instance);
  EXPECT_EQ(xt::MessagesOf(warnings),
            (std::vector<std::string>{
                "Within prototype \"W\", field \"bboxCenter\" references (by \"IS\" clause) non-existing field "
                "\"missing\"",
                "Within prototype \"W\", field of type SFVec3f (named \"bboxSize\") references (by \"IS\" clause) "
                "field of different type SFFloat (named \"f\")",
                "Within prototype \"W\", exposed field \"translation\" references (by \"IS\" clause) non-existing "
                "field/event name \"nothing\"",
                "When expanding prototype \"W\": \"input\" event references (by \"IS\" clause) \"output\" event",
                "Within prototype \"W\", event \"removeChildren\" references (by \"IS\" clause) non-existing event "
                "\"gone\"",
                "When expanding prototype \"W\": \"SFFloat\" event references (by \"IS\" clause) \"SFTime\" event",
            }));
  for (const xt::TWarning& w : warnings.Warnings) EXPECT_EQ(w.Category, "VRML/X3D");
  // Nothing was connected: the instance has no internal routes.
  EXPECT_EQ(result->PrototypeInstanceSourceNode()->RoutesCount(), 0);
}

TEST_F(X3DPrototypes, NestedIsNamesArePassedOn) {
  // PROTO Q [ field SFFloat r 1 ] { Sphere { radius IS r } }
  auto* sphere = TX3DNode::Create<TSphereNode>().release();
  sphere->FdRadius->AddIsClauseName("r");
  auto inner = Proto("Q", {sphere});
  Declare(*inner, TSFFloat::Create(nullptr, false, "r", 1.0f));
  // PROTO O [ field SFFloat outerR 5 ] { Q { r IS outerR } }: the body is read, so Q is
  // expanded there, and its sphere takes the name on.
  auto q = TX3DPrototypeNode::CreatePrototypeNode("", "", inner.get());
  FieldOf<TSFFloat>(*q, "r")->AddIsClauseName("outerR");
  NodeOwner<TX3DNode> qExpanded = Expand(q);
  auto* innerSphere = static_cast<TSphereNode*>(qExpanded.get());
  ASSERT_EQ(innerSphere->FdRadius->IsClauseNamesCount(), 1);
  EXPECT_EQ(innerSphere->FdRadius->IsClauseName(0), "outerR");
  auto outer = Proto("O", {qExpanded.release()});
  Declare(*outer, TSFFloat::Create(nullptr, false, "outerR", 5.0f));

  auto o = TX3DPrototypeNode::CreatePrototypeNode("", "", outer.get());
  FieldOf<TSFFloat>(*o, "outerR")->SetValue(7.0f);
  TX3DPrototypeNode* oNode = o.get();
  NodeOwner<TX3DNode> result = Expand(o);
  EXPECT_EQ(static_cast<TSphereNode*>(result.get())->FdRadius->Value(), 7.0f);
  // The body began with an instance of Q: O's node took over Q's links.
  EXPECT_TRUE(oNode->PrototypeInstance());
  ASSERT_NE(oNode->PrototypeInstanceSourceNode(), nullptr);
  EXPECT_EQ(oNode->PrototypeInstanceSourceNode()->X3DType(), "Q");
  EXPECT_EQ(FieldOf<TSFFloat>(*oNode->PrototypeInstanceSourceNode(), "r")->Value(), 7.0f);
}

TEST_F(X3DPrototypes, AnExpansionBombStopsAtTheNodeBudget) {
  ContentLimits().PrototypeExpansionNodes = 5000;
  TX3DPrototypeExpansionBudget budget;
  // Level 0: a Box; level k: a Group of 10 instances of level k-1. Ten levels would be 10^10
  // nodes.
  std::vector<std::unique_ptr<TX3DPrototype>> levels;
  levels.push_back(Proto("L0", {TX3DNode::Create<TBoxNode>().release()}));
  std::string error;
  int level = 1;
  for (; level <= 10 && error.empty(); ++level) {
    auto* group = TX3DNode::Create<TGroupNode>().release();
    levels.push_back(Proto("L" + std::to_string(level), {group}));
    try {
      for (int i = 0; i < 10; ++i) {
        auto instance = TX3DPrototypeNode::CreatePrototypeNode("", "", levels[levels.size() - 2].get());
        group->FdChildren->Add(Expand(instance).release());
      }
    } catch (const EX3DPrototypeInstantiateError& e) {
      error = e.what();
    }
  }
  EXPECT_LT(level, 8);
  EXPECT_EQ(error, "Prototype \"L" + std::to_string(level - 2) +
                       "\" cannot be instantiated: prototype expansion would create more than 5000 nodes in one "
                       "file");
  EXPECT_GE(budget.Remaining(), 0);
}

TEST_F(X3DPrototypes, ExternalPrototypes) {
  // lib.wrl: PROTO A [ field SFFloat r 3 ] { Sphere { } }  PROTO B [ field SFFloat r 4  field SFInt32 n 1 ] { Box { } }
  auto lib = [] {
    auto root = TX3DNode::Create<TX3DRootNode>("", "file:///lib/lib.wrl");
    auto a = Proto("A", {TX3DNode::Create<TSphereNode>().release()});
    Declare(*a, TSFFloat::Create(nullptr, false, "r", 3.0f));
    auto b = Proto("B", {TX3DNode::Create<TBoxNode>().release()});
    Declare(*b, TSFFloat::Create(nullptr, false, "r", 4.0f));
    Declare(*b, TSFInt32::Create(nullptr, false, "n", 1));
    root->AddPrototype(std::move(a));
    root->AddPrototype(std::move(b));
    return root;
  };
  X3DCache().SetModelLoader([&](const std::string& url) -> NodeOwner<TX3DRootNode> {
    if (url == "file:///lib/lib.wrl") return lib();
    throw EX3DError("Cannot open " + url);
  });
  struct TCase {
    std::vector<std::string> Urls;
    std::vector<std::string> Warnings;
    std::string Resolved;  // the PROTO, or "class NAME"
    float R;
  };
  const TCase cases[] = {
      {{"missing.wrl#B", "lib.wrl#B"},
       {"Cannot load external prototype from URL \"file:///lib/missing.wrl\": Cannot open file:///lib/missing.wrl"},
       "B",
       4},
      {{"lib.wrl"}, {}, "A", 3},
      {{"lib.wrl#C"}, {"Cannot load external prototype from URL \"file:///lib/lib.wrl\": No PROTO named \"C\" found"},
       "",
       0},
      {{"urn:web3d:x3d:node:Nothing", "urn:web3d:x3d:node:Box"}, {"Unknown node URN \"urn:web3d:x3d:node:Nothing\""},
       "class TBoxNode",
       0},
      {{"URN:web3d:x3d:node:Box"}, {}, "class TBoxNode", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Urls[0]);
    TX3DExternalPrototype external;
    external.SetName("B");
    external.SetBaseUrl("file:///lib/scene.wrl");
    TSFFloat* r = Declare(external, TSFFloat::Create(nullptr, false, "r", 0.0f));
    for (const std::string& url : c.Urls) external.URLList().Items().Add(url);
    xt::TWarningCatcher warnings;
    external.LoadReferenced({3, 3});
    EXPECT_EQ(xt::MessagesOf(warnings), c.Warnings);
    if (c.Resolved.starts_with("class ")) {
      ASSERT_NE(external.ReferencedClass(), nullptr);
      EXPECT_EQ(external.ReferencedClass()->Name, c.Resolved.substr(6));
      EXPECT_EQ(external.ReferencedPrototypeNode(), nullptr);
    } else if (!c.Resolved.empty()) {
      ASSERT_NE(external.ReferencedPrototype(), nullptr);
      EXPECT_EQ(external.ReferencedPrototype()->Name(), c.Resolved);
      EXPECT_EQ(r->Value(), c.R);  // the referenced default
      EXPECT_TRUE(X3DCache().HasCachedNode("file:///lib/lib.wrl"));
      // Instances take the referenced interface and expand its body.
      auto instance = TX3DPrototypeNode::CreatePrototypeNode("", "", &external);
      EXPECT_GE(instance->IndexOfField("r"), 0);
      NodeOwner<TX3DNode> expanded = Expand(instance);
      EXPECT_EQ(expanded->X3DType(), c.Resolved == "A" ? "Sphere" : "Box");
    } else {
      EXPECT_EQ(external.ReferencedPrototype(), nullptr);
      EXPECT_TRUE(X3DCache().Empty());
    }
  }
  // The cache was given back every file.
  EXPECT_TRUE(X3DCache().Empty());

  // A field the referenced PROTO lacks keeps its own value; another type warns.
  TX3DExternalPrototype external;
  external.SetName("E");
  external.SetBaseUrl("file:///lib/scene.wrl");
  TSFFloat* extra = Declare(external, TSFFloat::Create(nullptr, false, "extra", 9.0f));
  Declare(external, TSFFloat::Create(nullptr, false, "n", 0.0f));
  external.URLList().Items().Add("lib.wrl#B");
  xt::TWarningCatcher warnings;
  external.LoadReferenced({3, 3});
  ASSERT_EQ(warnings.Warnings.size(), 2u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Prototype \"B\" referenced by external prototype \"E\" doesn't have field \"extra\"");
  EXPECT_TRUE(warnings.Warnings[1].Message.starts_with(
      "Error when linking external prototype \"E\" with prototype \"B\": "));
  EXPECT_EQ(extra->Value(), 9.0f);
}

// A body whose first node a later body node holds again makes the expansion hold its own
// instance node: the cycle is freed with the last holder from outside, and only then.
TEST_F(X3DPrototypes, BodyNodesHoldingTheFirstNodeAreFreedWithTheInstance) {
  xt::EnsureNodeClasses();
  struct TCase {
    const char* Name;
    const char* Text;
  };
  const TCase cases[] = {
      {"a later child", "PROTO P [] { DEF A Transform { } Group { children USE A } } P { }"},
      {"deeper, in a node-valued field",
       "PROTO P [] { DEF A Material { } Shape { appearance Appearance { material USE A } } } "
       "Shape { appearance Appearance { material P { } } }"},
      {"the first node is itself such an instance",
       "PROTO Q [] { DEF B Transform { } Group { children USE B } } PROTO P [] { Q { } } P { }"},
      {"held again inside and outside the instance",
       "PROTO P [] { DEF A Transform { children Shape { geometry Box { } } } Group { children USE A } } "
       "DEF I P { } Transform { children USE I } P { }"},
      {"a plain body node for comparison", "PROTO P [] { Transform { } Group { } } P { }"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    xt::TWarningCatcher warnings;
    xt::TDestroyedNodes destroyed;
    NodeOwner<TX3DRootNode> root = xt::LoadClassicText(std::string("#X3D V3.2 utf8\nPROFILE Interchange\n") + c.Text);
    EXPECT_EQ(xt::MessagesOf(warnings), std::vector<std::string>{});
    std::vector<TX3DNode*> nodes;
    root->EnumerateNodes([&nodes](TX3DNode* node) { nodes.push_back(node); }, false);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    for (TX3DNode* node : nodes) destroyed.Watch(node);
    root.reset();
    for (TX3DNode* node : nodes) EXPECT_TRUE(destroyed.Destroyed(node)) << "not freed: a node of the graph";
  }
}

// The instance lives while anything outside its expansion holds it: a keep-existing count,
// another field, a deep copy of the graph.
TEST_F(X3DPrototypes, AnInstanceHeldByItsOwnBodyLivesWhileHeldFromOutside) {
  xt::EnsureNodeClasses();
  xt::TDestroyedNodes destroyed;
  NodeOwner<TX3DRootNode> root =
      xt::LoadClassicText("#X3D V3.2 utf8\nPROFILE Interchange\n"
                          "PROTO P [] { DEF A Transform { } Group { children USE A } } P { }");
  ASSERT_EQ(root->FdChildren->Count(), 1);
  TX3DNode* instance = destroyed.Watch(root->FdChildren->Items(0));
  ASSERT_TRUE(instance->PrototypeInstance());
  auto* helperGroup =
      destroyed.Watch(static_cast<TX3DRootNode*>(instance->PrototypeInstanceHelpers())->FdChildren->Items(0));
  {
    const KeepExisting keep(instance);
    root->FdChildren->Clear();
    EXPECT_FALSE(destroyed.Destroyed(instance));
    NodeOwner<TGroupNode> other = TX3DNode::Create<TGroupNode>();
    other->FdChildren->Add(instance);
    NodeOwner<TX3DNode> copy = other->DeepCopy();
    other.reset();
    EXPECT_FALSE(destroyed.Destroyed(instance)) << "the keep-existing count holds it";
    const int64_t before = destroyed.Count;
    copy.reset();
    EXPECT_GT(destroyed.Count, before + 3) << "the copy's instance went with its own expansion";
  }
  EXPECT_TRUE(destroyed.Destroyed(instance));
  EXPECT_TRUE(destroyed.Destroyed(helperGroup));
}
