// Prototype declarations, instance nodes and their expansion, external prototypes.
#include "x3d/X3DNodesPrototypes.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

TX3DPrototypeExpansionBudget* GCurrentBudget = nullptr;

const char* DirectionName(const TX3DEvent& event) { return event.InEvent() ? "input" : "output"; }

// The children of `node` that the expansion visits (every child, prototype links included).
std::vector<TX3DNode*> AllChildren(TX3DNode* node) {
  std::vector<TX3DNode*> children;
  node->DirectEnumerateAll(TEnumerateChildrenFunction::Make([&children](TX3DNode*, TX3DNode* child) -> void* {
    children.push_back(child);
    return nullptr;
  }));
  return children;
}

// The nodes reachable from `root` (each once, prototype links included), without entering
// Inline nodes when `skipInline`. Stops counting beyond `limit` nodes (then the result holds
// limit + 1 nodes).
std::unordered_set<TX3DNode*> Reachable(TX3DNode* root, bool skipInline, int64_t limit) {
  std::unordered_set<TX3DNode*> seen;
  std::vector<TX3DNode*> stack{root};
  while (!stack.empty()) {
    TX3DNode* node = stack.back();
    stack.pop_back();
    if (skipInline && node->Is<TInlineNode>()) continue;
    if (!seen.insert(node).second) continue;
    if (static_cast<int64_t>(seen.size()) > limit) break;
    for (TX3DNode* child : AllChildren(node)) stack.push_back(child);
  }
  return seen;
}

// Binds the IS clauses of one expansion of prototype `protoName` to instance node P.
class TIsBinder {
public:
  TIsBinder(TX3DPrototypeNode& instance, const std::string& protoName) : P(instance), FProtoName(protoName) {}

  void BindField(TX3DField& f) {
    if (f.IsClauseNamesCount() == 0) return;
    std::vector<std::string> collected;
    for (int64_t i = 0; i < f.IsClauseNamesCount(); ++i) {
      const std::string name = f.IsClauseName(i);
      const int32_t index = P.IndexOfField(name);
      if (index >= 0) {
        TX3DField& s = *P.Fields(index);
        Link(f, s, collected);
        if (f.Exposed() && s.Exposed()) {
          s.SetExposedEventsLinked(false);
          Link(*f.EventIn(), *s.EventIn(), collected);
          Link(*f.EventOut(), *s.EventOut(), collected);
        }
      } else if (f.Exposed()) {
        if (TX3DEvent* s = P.AnyEvent(name, false))
          Link(s->InEvent() ? *f.EventIn() : *f.EventOut(), *s, collected);
        else
          LogWarning("VRML/X3D", Format("Within prototype \"%s\", exposed field \"%s\" references (by \"IS\" "
                                        "clause) non-existing field/event name \"%s\"",
                                        FProtoName, f.Name(), name));
      } else {
        LogWarning("VRML/X3D", Format("Within prototype \"%s\", field \"%s\" references (by \"IS\" clause) "
                                      "non-existing field \"%s\"",
                                      FProtoName, f.Name(), name));
      }
    }
    f.SetIsClauseNames(collected);
  }

  void BindEvent(TX3DEvent& e) {
    if (e.IsClauseNamesCount() == 0) return;
    std::vector<std::string> collected;
    for (int64_t i = 0; i < e.IsClauseNamesCount(); ++i) {
      const std::string name = e.IsClauseName(i);
      const int32_t index = P.IndexOfEvent(name);
      if (index >= 0)
        Link(e, *P.Events(index), collected);
      else
        LogWarning("VRML/X3D", Format("Within prototype \"%s\", event \"%s\" references (by \"IS\" clause) "
                                      "non-existing event \"%s\"",
                                      FProtoName, e.Name(), name));
    }
    e.SetIsClauseNames(collected);
  }

private:
  // Instance field S gives body field D its value.
  void Link(TX3DField& d, const TX3DField& s, std::vector<std::string>& collected) {
    AppendIsNames(s, collected);
    try {
      d.AssignValue(s);
      d.SetValueFromIsClause(true);
    } catch (const EX3DFieldAssignInvalidClass&) {
      LogWarning("VRML/X3D", Format("Within prototype \"%s\", field of type %s (named \"%s\") references (by \"IS\" "
                                    "clause) field of different type %s (named \"%s\")",
                                    FProtoName, d.X3DType(), d.Name(), s.X3DType(), s.Name()));
    } catch (const EX3DFieldAssign& e) {
      LogWarning("VRML/X3D", Format("Error when expanding prototype \"%s\": ", FProtoName) + e.what());
    }
  }

  // Instance event S and body event D are joined by an internal route: into the body for
  // input events, out of it for output events.
  void Link(TX3DEvent& d, TX3DEvent& s, std::vector<std::string>& collected) {
    AppendIsNames(s, collected);
    if (d.InEvent() != s.InEvent()) {
      LogWarning("VRML/X3D", Format("When expanding prototype \"%s\": \"%s\" event references (by \"IS\" clause) "
                                    "\"%s\" event",
                                    FProtoName, DirectionName(d), DirectionName(s)));
      return;
    }
    if (&d.FieldClass() != &s.FieldClass()) {
      LogWarning("VRML/X3D", Format("When expanding prototype \"%s\": \"%s\" event references (by \"IS\" clause) "
                                    "\"%s\" event",
                                    FProtoName, x3dnodes::FieldClassX3DType(d.FieldClass()),
                                    x3dnodes::FieldClassX3DType(s.FieldClass())));
      return;
    }
    auto route = std::make_unique<TX3DRoute>();
    route->SetInternal(true);
    if (s.InEvent()) {
      route->SetSourceDirectly(&s);
      route->SetDestinationDirectly(&d);
    } else {
      route->SetSourceDirectly(&d);
      route->SetDestinationDirectly(&s);
    }
    P.AddRoute(std::move(route));
  }

  static void AppendIsNames(const TX3DFieldOrEvent& s, std::vector<std::string>& collected) {
    for (int64_t i = 0; i < s.IsClauseNamesCount(); ++i) collected.push_back(s.IsClauseName(i));
  }

  TX3DPrototypeNode& P;
  const std::string& FProtoName;
};

// The expansion of PROTO `q` for instance `p`.
NodeOwner<TX3DNode> Expand(TX3DPrototypeNode& p, const TX3DPrototype& q) {
  TX3DRootNode* body = q.Node();
  if (!body || body->FdChildren->Count() == 0)
    throw EX3DPrototypeInstantiateError(Format("Prototype \"%s\" has no nodes, cannot instantiate", q.Name()));

  // The copy is made only when it fits in the budget: counting first costs no more than the
  // copy would, and a body that is already too large is never copied.
  TX3DPrototypeExpansionBudget* budget = TX3DPrototypeExpansionBudget::Current();
  const int64_t remaining = budget ? budget->Remaining() : ContentLimits().PrototypeExpansionNodes;
  const int64_t needed = static_cast<int64_t>(Reachable(body, false, remaining).size());
  if (needed > remaining)
    throw EX3DPrototypeInstantiateError(
        Format("Prototype \"%s\" cannot be instantiated: prototype expansion would create more than %d nodes "
               "in one file",
               q.Name(), ContentLimits().PrototypeExpansionNodes));

  NodeOwner<TX3DNode> copyOwner = body->DeepCopy();
  auto* copy = static_cast<TX3DRootNode*>(copyOwner.get());
  if (budget) budget->Spend(needed);

  // Mark the copy (without entering Inline nodes), then bind each marked node once, parents
  // before their children, in file order.
  std::unordered_set<TX3DNode*> marked = Reachable(copy, true, INT64_MAX);
  TIsBinder binder(p, q.Name());
  std::vector<TX3DNode*> stack{copy};
  while (!stack.empty()) {
    TX3DNode* node = stack.back();
    stack.pop_back();
    if (marked.erase(node) == 0) continue;
    for (int32_t i = 0; i < node->FieldsCount(); ++i) binder.BindField(*node->Fields(i));
    for (int32_t i = 0; i < node->EventsCount(); ++i) binder.BindEvent(*node->Events(i));
    std::vector<TX3DNode*> children = AllChildren(node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }

  NodeOwner<TX3DNode> result = copy->FdChildren->Extract(0);
  result->SetName(p.Name());
  if (result->PrototypeInstance()) {
    // The body begins with an instance of another prototype: P takes over its links.
    p.SetPrototypeInstance(true);
    p.SetPrototypeInstanceSourceNode(result->PrototypeInstanceSourceNode());
    p.SetPrototypeInstanceHelpers(result->PrototypeInstanceHelpers());
  }
  result->SetPrototypeInstance(true);
  result->SetPrototypeInstanceSourceNode(&p);
  result->SetPrototypeInstanceHelpers(copyOwner.release());
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TX3DPrototypeBase, TX3DPrototype

TX3DPrototypeBase::TX3DPrototypeBase() : FInterfaceDeclarations(std::make_unique<TX3DInterfaceDeclarationList>()) {}

TX3DPrototypeBase::~TX3DPrototypeBase() = default;

TX3DPrototype::TX3DPrototype() = default;

TX3DPrototype::~TX3DPrototype() { SetNode(nullptr); }

void TX3DPrototype::SetNode(NodeOwner<TX3DRootNode> node) {
  TX3DRootNode* old = std::exchange(FNode, node.release());
  FreeIfUnusedAndNil(reinterpret_cast<TX3DNode*&>(old));
}

void TX3DPrototype::SaveToStream(TX3DWriter& writer) {
  (void)writer;
  throw EX3DError(Format("Cannot save prototype \"%s\": prototype saving needs the X3D writer", Name()));
}

// ---------------------------------------------------------------------------------------------
// TX3DPrototypeNode

NodeOwner<TX3DPrototypeNode> TX3DPrototypeNode::CreatePrototypeNode(std::string name, std::string baseUrl,
                                                                    TX3DPrototypeBase* prototype) {
  if (!prototype) throw EInternalError("CreatePrototypeNode needs a prototype");
  NodeOwner<TX3DPrototypeNode> node(new TX3DPrototypeNode());
  node->FPrototype = prototype;
  node->Construct(std::move(name), std::move(baseUrl));
  return node;
}

void TX3DPrototypeNode::CreateNode() {
  if (!FPrototype)
    throw EInternalError("TX3DPrototypeNode node must be created using CreatePrototypeNode, never default constructor");
  TX3DNode::CreateNode();
  for (const TX3DInterfaceDeclaration* declaration : FPrototype->InstanceInterface())
    declaration->CopyAndAddFieldOrEvent(this);
}

std::string TX3DPrototypeNode::X3DType() const { return FPrototype ? FPrototype->Name() : std::string(); }

TX3DNode* TX3DPrototypeNode::DeepCopyCreate(TX3DNodeDeepCopyState& copyState) {
  (void)copyState;
  return CreatePrototypeNode(Name(), BaseUrl(), FPrototype).release();
}

NodeOwner<TX3DNode> TX3DPrototypeNode::Instantiate() {
  if (auto* proto = dynamic_cast<TX3DPrototype*>(FPrototype)) return Expand(*this, *proto);
  if (auto* external = dynamic_cast<TX3DExternalPrototype*>(FPrototype)) {
    if (!external->ReferencedPrototype())
      throw EX3DPrototypeInstantiateError(
          Format("External prototype \"%s\" cannot be loaded, so cannot instantiate nodes using it", external->Name()));
    return Expand(*this, *external->ReferencedPrototype());
  }
  throw EX3DPrototypeInstantiateError(Format("Cannot instantiate prototype \"%s\": unknown prototype class %s",
                                             FPrototype->Name(), FPrototype->ClassName()));
}

// ---------------------------------------------------------------------------------------------
// TX3DPrototypeExpansionBudget

TX3DPrototypeExpansionBudget::TX3DPrototypeExpansionBudget()
    : FRemaining(ContentLimits().PrototypeExpansionNodes), FOuter(GCurrentBudget) {
  GCurrentBudget = this;
}

TX3DPrototypeExpansionBudget::~TX3DPrototypeExpansionBudget() { GCurrentBudget = FOuter; }

TX3DPrototypeExpansionBudget* TX3DPrototypeExpansionBudget::Current() { return GCurrentBudget; }

// ---------------------------------------------------------------------------------------------
// TX3DExternalPrototype

TX3DExternalPrototype::TX3DExternalPrototype() : FURLList(TMFString::Create(nullptr, false, std::string())) {}

TX3DExternalPrototype::~TX3DExternalPrototype() { UnloadReferenced(); }

void TX3DExternalPrototype::UnloadReferenced() {
  FReferencedPrototype = nullptr;
  if (FReferencedPrototypeNode) X3DCache().FreeNode(FReferencedPrototypeNode);
  FReferencedClass = nullptr;
}

const TX3DInterfaceDeclarationList& TX3DExternalPrototype::InstanceInterface() const {
  return FReferencedPrototype ? FReferencedPrototype->InterfaceDeclarations() : InterfaceDeclarations();
}

TX3DPrototype* TX3DExternalPrototype::FindPrototype(const TX3DRootNode& root, const std::string& anchor) const {
  for (int32_t i = 0; i < root.PrototypesCount(); ++i) {
    auto* proto = dynamic_cast<TX3DPrototype*>(root.Prototypes(i));
    if (proto && (anchor.empty() || proto->Name() == anchor)) return proto;
  }
  return nullptr;
}

void TX3DExternalPrototype::LoadReferenced(const TX3DVersion& version) {
  UnloadReferenced();
  const TOstrelStringList& urls = FURLList->Items();
  for (int64_t i = 0; i < urls.Count(); ++i) {
    const std::string& item = urls[i];
    if (item.size() >= 4 && SameText(std::string_view(item).substr(0, 4), "urn:")) {
      // The scheme and the namespace identifier of a URN are case-insensitive.
      std::string urn = item;
      const size_t nidEnd = urn.find(':', 4);
      for (size_t c = 0; c < std::min(nidEnd, urn.size()); ++c)
        if (urn[c] >= 'A' && urn[c] <= 'Z') urn[c] = static_cast<char>(urn[c] - 'A' + 'a');
      FReferencedClass = NodesManager().URNToClass(urn, version);
      if (FReferencedClass) return;
      LogWarning("VRML/X3D", Format("Unknown node URN \"%s\"", item));
      continue;
    }
    std::string full = CombineUrl(BaseUrl(), item);
    std::string anchor;
    SplitUrlAnchor(full, anchor, false);
    const std::string failure = Format("Cannot load external prototype from URL \"%s\": ", full);
    try {
      FReferencedPrototypeNode = X3DCache().LoadNode(full);
    } catch (const std::exception& e) {
      LogWarning("VRML/X3D", failure + e.what());
      continue;
    }
    FReferencedPrototype = FindPrototype(*FReferencedPrototypeNode, anchor);
    if (!FReferencedPrototype) {
      X3DCache().FreeNode(FReferencedPrototypeNode);
      LogWarning("VRML/X3D",
                 failure + (anchor.empty() ? std::string("No PROTO found") : Format("No PROTO named \"%s\" found", anchor)));
      continue;
    }
    LinkReferenced();
    return;
  }
}

void TX3DExternalPrototype::LinkReferenced() {
  for (TX3DInterfaceDeclaration* declaration : InterfaceDeclarations()) {
    TX3DField* field = declaration->Field();
    if (!field) continue;
    const TX3DField* referenced = FReferencedPrototype->InterfaceDeclarations().TryFindFieldName(field->Name());
    if (!referenced) {
      LogWarning("VRML/X3D", Format("Prototype \"%s\" referenced by external prototype \"%s\" doesn't have field "
                                    "\"%s\"",
                                    FReferencedPrototype->Name(), Name(), field->Name()));
      continue;
    }
    try {
      field->AssignValue(*referenced);
    } catch (const EX3DFieldAssign& e) {
      LogWarning("VRML/X3D", Format("Error when linking external prototype \"%s\" with prototype \"%s\": ", Name(),
                                    FReferencedPrototype->Name()) +
                                 e.what());
    }
  }
}

void TX3DExternalPrototype::SaveToStream(TX3DWriter& writer) {
  (void)writer;
  throw EX3DError(Format("Cannot save external prototype \"%s\": prototype saving needs the X3D writer", Name()));
}

}  // namespace ostrel
