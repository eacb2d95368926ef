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
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/X3DNodesNames.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// Innermost live budget, the head of a chain linked through FOuter. While it is null, Expand
// checks each expansion separately against the full content limit and charges nothing.
TX3DPrototypeExpansionBudget* GCurrentBudget = nullptr;

const char* DirectionName(const TX3DEvent& event) { return event.InEvent() ? "input" : "output"; }

// The children of `node` that the expansion visits (every child, prototype links included).
std::vector<TX3DNode*> AllChildren(TX3DNode* node) {
  // Collecting the children first lets the callers choose the visiting order: Expand pushes this
  // list in reverse to keep file order.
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
    // An Inline node is dropped here before it is inserted, so the result lacks the node itself as
    // well as its contents. Expand relies on that when it tests for marks.
    if (skipInline && node->Is<TInlineNode>()) continue;
    // A node met again through a second USE is counted once and not entered again, which also ends
    // the walk if links form a cycle.
    if (!seen.insert(node).second) continue;
    // With a limit of 3, inserting the fourth node makes the size 4 and ends the walk. The caller
    // then only needs to test whether the size exceeds the limit, however large the graph is.
    if (static_cast<int64_t>(seen.size()) > limit) break;
    for (TX3DNode* child : AllChildren(node)) stack.push_back(child);
  }
  return seen;
}

// Binds the IS clauses of one expansion of prototype `protoName` to instance node P.
class TIsBinder {
public:
  TIsBinder(TX3DPrototypeNode& instance, const std::string& protoName) : P(instance), FProtoName(protoName) {}

  // Looks up each IS name among the instance's fields first and, only for an exposed field, among
  // its events. A name that is not found costs a warning and the expansion goes on.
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
          // From here a value sent to the instance field travels s in, f in, then f out, s out,
          // over the two routes made below. The instance field's own link from input to output is
          // switched off first, as the body field now stands between them.
          s.SetExposedEventsLinked(false);
          Link(*f.EventIn(), *s.EventIn(), collected);
          Link(*f.EventOut(), *s.EventOut(), collected);
        }
      } else if (f.Exposed()) {
        // The direction of the instance event selects which half of the exposed field is joined,
        // so the direction test in Link holds for this pair. Only the event is routed; the field
        // keeps the value it has in the body.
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
    // The resolved names are replaced by the IS names of the instance's own items. If body field d
    // says "IS a" and the instance's a says "IS b", d now says "IS b", ready for the expansion of
    // the enclosing prototype. If a has no IS clause, d ends with none and is not bound again.
    f.SetIsClauseNames(collected);
  }

  // An explicit event looks among the instance's explicit events; the input or output event
  // of an exposed field ("set_enabled IS on") among all its events, the exposed fields'
  // ones included.
  void BindEvent(TX3DEvent& e, bool ofExposedField) {
    // Returning early leaves the event's empty list alone; past this point the list is always
    // rewritten, as in BindField.
    if (e.IsClauseNamesCount() == 0) return;
    std::vector<std::string> collected;
    for (int64_t i = 0; i < e.IsClauseNamesCount(); ++i) {
      const std::string name = e.IsClauseName(i);
      const int32_t index = ofExposedField ? -1 : P.IndexOfEvent(name);
      TX3DEvent* s = ofExposedField ? P.AnyEvent(name, false) : index >= 0 ? P.Events(index) : nullptr;
      if (s)
        Link(e, *s, collected);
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
    // The names are handed on before the value is assigned, so a body field keeps its link to the
    // enclosing prototype even when the assignment fails.
    AppendIsNames(s, collected);
    // Handlers are tried in order, so a type mismatch gets the message with both types and other
    // assignment errors get the general one. Neither stops the expansion. The flag is set only
    // after AssignValue has returned normally.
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
    // As with fields, the names pass on before the checks, so they are kept even when no route is
    // made.
    AppendIsNames(s, collected);
    // A route needs a fixed source and destination, so two events of opposite direction cannot be
    // joined; they are reported and left unconnected.
    if (d.InEvent() != s.InEvent()) {
      LogWarning("VRML/X3D", Format("When expanding prototype \"%s\": \"%s\" event references (by \"IS\" clause) "
                                    "\"%s\" event",
                                    FProtoName, DirectionName(d), DirectionName(s)));
      return;
    }
    // The classes are compared by address, so the events must carry exactly the same field class.
    // A related class does not pass.
    if (&d.FieldClass() != &s.FieldClass()) {
      LogWarning("VRML/X3D", Format("When expanding prototype \"%s\": \"%s\" event references (by \"IS\" clause) "
                                    "\"%s\" event",
                                    FProtoName, x3dnodes::FieldClassX3DType(d.FieldClass()),
                                    x3dnodes::FieldClassX3DType(s.FieldClass())));
      return;
    }
    auto route = std::make_unique<TX3DRoute>();
    route->SetInternal(true);
    // For an input event the instance receives and the body must hear it, so the route runs from s
    // to d. For an output event the body sends and the instance passes it on, so the route runs
    // from d to s.
    if (s.InEvent()) {
      route->SetSourceDirectly(&s);
      route->SetDestinationDirectly(&d);
    } else {
      route->SetSourceDirectly(&d);
      route->SetDestinationDirectly(&s);
    }
    // The instance node takes ownership of the route, although one of its ends lies in the copied
    // body.
    P.AddRoute(std::move(route));
  }

  static void AppendIsNames(const TX3DFieldOrEvent& s, std::vector<std::string>& collected) {
    for (int64_t i = 0; i < s.IsClauseNamesCount(); ++i) collected.push_back(s.IsClauseName(i));
  }

  // Both members are references: the instance and the name string must outlive the binder.
  TX3DPrototypeNode& P;
  const std::string& FProtoName;
};

// The expansion of PROTO `q` for instance `p`.
NodeOwner<TX3DNode> Expand(TX3DPrototypeNode& p, const TX3DPrototype& q) {
  // A prototype without a body, for example after a failed parse, and one whose body has no nodes
  // are both refused, because the expansion must return the first child.
  TX3DRootNode* body = q.Node();
  if (!body || body->FdChildren->Count() == 0)
    throw EX3DPrototypeInstantiateError(Format("Prototype \"%s\" has no nodes, cannot instantiate", q.Name()));

  // The copy is made only when it fits in the budget: counting first costs no more than the
  // copy would, and a body that is already too large is never copied.
  TX3DPrototypeExpansionBudget* budget = TX3DPrototypeExpansionBudget::Current();
  // A budget is shared by the expansions made while it is current, so what remains shrinks with
  // each one. With 100 nodes left, a body of 101 is refused, while a body of 100 is copied and
  // leaves 0 for the next.
  const int64_t remaining = budget ? budget->Remaining() : ContentLimits().PrototypeExpansionNodes;
  // The count includes the root node that holds the body and the contents of Inline nodes, since
  // the whole graph is copied. A body with one childless node therefore costs 2.
  const int64_t needed = static_cast<int64_t>(Reachable(body, false, remaining).size());
  if (needed > remaining)
    throw EX3DPrototypeInstantiateError(
        Format("Prototype \"%s\" cannot be instantiated: prototype expansion would create more than %d nodes "
               "in one file",
               q.Name(), ContentLimits().PrototypeExpansionNodes));

  // The instance is built from a copy, so the prototype's own body and its IS clauses stay as
  // declared and serve the next instance.
  NodeOwner<TX3DNode> copyOwner = body->DeepCopy();
  auto* copy = static_cast<TX3DRootNode*>(copyOwner.get());
  // Charged after the copy is made, so a copy that throws uses up nothing.
  if (budget) budget->Spend(needed);

  // Mark the copy (without entering Inline nodes), then bind each marked node once, parents
  // before their children, in file order.
  std::unordered_set<TX3DNode*> marked = Reachable(copy, true, INT64_MAX);
  TIsBinder binder(p, q.Name());
  std::vector<TX3DNode*> stack{copy};
  while (!stack.empty()) {
    TX3DNode* node = stack.back();
    stack.pop_back();
    // One test covers two cases: an Inline node was never marked, and a node already bound has
    // lost its mark. Either way the node is skipped together with its children. Binding a node
    // twice would go wrong, because its IS names have been replaced by those of the enclosing
    // prototype.
    if (marked.erase(node) == 0) continue;
    for (int32_t i = 0; i < node->FieldsCount(); ++i) {
      TX3DField& field = *node->Fields(i);
      binder.BindField(field);
      if (field.Exposed()) {
        binder.BindEvent(*field.EventIn(), true);
        binder.BindEvent(*field.EventOut(), true);
      }
    }
    for (int32_t i = 0; i < node->EventsCount(); ++i)
      if (node->EventMade(i)) binder.BindEvent(*node->Events(i), false);  // not made: no IS clauses
    std::vector<TX3DNode*> children = AllChildren(node);
    // The stack returns the last pushed node first. For children A and B, pushing B and then A
    // makes A and everything below it come before B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }

  // Only the first node of the body stands for the instance. The others stay in the copied root,
  // which is kept below as the helpers.
  NodeOwner<TX3DNode> result = copy->FdChildren->Extract(0);
  result->SetName(p.Name());
  // This must come before the three setters below, which overwrite the links that p takes over
  // here. Afterwards the chain runs from the result to p and from p to the inner prototype's
  // instance.
  if (result->PrototypeInstance()) {
    // The body begins with an instance of another prototype: P takes over its links.
    p.SetPrototypeInstance(true);
    p.SetPrototypeInstanceSourceNode(result->PrototypeInstanceSourceNode());
    p.SetPrototypeInstanceHelpers(result->PrototypeInstanceHelpers());
  }
  result->SetPrototypeInstance(true);
  result->SetPrototypeInstanceSourceNode(&p);
  // Ownership of the copied root ends here for copyOwner and the result keeps it as helpers. Until
  // this call, an exception anywhere above frees the whole copy.
  result->SetPrototypeInstanceHelpers(copyOwner.release());
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TX3DPrototypeBase, TX3DPrototype

TX3DPrototypeBase::TX3DPrototypeBase() : FInterfaceDeclarations(std::make_unique<TX3DInterfaceDeclarationList>()) {}

TX3DPrototypeBase::~TX3DPrototypeBase() = default;

// Expects the token after the opening bracket to be current and leaves the one after the closing
// bracket current.
void TX3DPrototypeBase::ParseInterfaceDeclarations(bool externalProto, TX3DLexer& lexer, TX3DReaderNames& reader) {
  while (lexer.Token() != TX3DToken::tkCloseSquare) {
    auto* declaration = new TX3DInterfaceDeclaration(nullptr);
    // The list receives the declaration before it is parsed, so the pointer is not lost if Parse
    // throws.
    FInterfaceDeclarations->Add(declaration);
    // An EXTERNPROTO interface names its fields without default values, so values are read only
    // for a PROTO.
    declaration->Parse(lexer, reader, !externalProto, false);
  }
  lexer.NextToken();
  // The classic parsers get their base URL here, while the XML ones set it themselves. An external
  // prototype needs it before LoadReferenced resolves relative URLs.
  FBaseUrl = reader.BaseUrl();
}

// Text and comments between the elements are skipped silently, other elements with a warning. The
// given element must be the direct parent of the fields: ProtoInterface for a PROTO, the
// declaration element itself for an external one.
void TX3DPrototypeBase::ParseInterfaceDeclarationsXML(bool externalProto, const TDOMElement& element,
                                                      TX3DReaderNames& reader) {
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement fieldElement = child.AsElement();
    if (fieldElement.TagNameUtf8() != "field") {
      LogWarning("VRML/X3D", "X3D XML: only <field> elements expected in prototype interface");
      continue;
    }
    auto* declaration = new TX3DInterfaceDeclaration(nullptr);
    FInterfaceDeclarations->Add(declaration);
    declaration->ParseXML(fieldElement, reader, !externalProto);
  }
}

// Only the classic brackets are written here. In XML the surrounding elements differ between the
// two kinds of prototype, so each SaveToStream writes its own.
void TX3DPrototypeBase::SaveInterfaceDeclarationsToStream(TX3DWriter& writer, bool externalProto) {
  const bool classic = writer.Encoding() == TX3DFileEncoding::feClassic;
  if (classic) writer.Writeln("[");
  writer.IncIndent();
  for (TX3DInterfaceDeclaration* declaration : *FInterfaceDeclarations)
    declaration->IDeclSaveToStream(writer, !externalProto);
  writer.DecIndent();
  if (classic) writer.WritelnIndent("]");
}

namespace {

// A reading scope for a prototype body inside `reader`: its own DEF names, imports and
// exports, the prototypes declared so far, and the enclosing count of node levels.
std::unique_ptr<TX3DReaderNames> BodyScope(TX3DReaderNames& reader) {
  std::unique_ptr<TX3DReaderNames> scope = TX3DReaderNames::CreateCopy(true, reader);
  scope->Prototypes().Assign(reader.Prototypes());
  scope->ContinueNesting(reader);
  return scope;
}

// The name after PROTO or EXTERNPROTO (decoded when the writer had to encode it); then the
// interface.
std::string ParsePrototypeHead(TX3DLexer& lexer) {
  // On entry the keyword is the current token. For "PROTO Box [ ]" the calls move to Box, whose
  // name must be read before moving on, then to the opening bracket, and end on the closing one,
  // where the interface loop stops at once.
  lexer.NextToken();
  lexer.CheckTokenIs(TX3DToken::tkName);
  std::string name = lexer.TokenX3DName();
  lexer.NextToken();
  lexer.CheckTokenIs(TX3DToken::tkOpenSquare);
  lexer.NextToken();
  return name;
}

}  // namespace

TX3DPrototype::TX3DPrototype() = default;

TX3DPrototype::~TX3DPrototype() { SetNode(nullptr); }

// Takes over the new body and lets go of the old one. FNode is switched first, so it does not
// point to the old node while that node is being freed.
void TX3DPrototype::SetNode(NodeOwner<TX3DRootNode> node) {
  TX3DNode* old = std::exchange(FNode, node.release());
  FreeIfUnusedAndNil(old);
}

void TX3DPrototype::Parse(TX3DLexer& lexer, TX3DReaderNames& reader) {
  SetName(ParsePrototypeHead(lexer));
  ParseInterfaceDeclarations(false, lexer, reader);
  lexer.CheckTokenIs(TX3DToken::tkOpenCurly);
  lexer.NextToken();
  // The old body goes before the new one is read. If parsing throws, the prototype has no body and
  // Expand refuses it.
  SetNode(nullptr);
  // The body counts as one node level of the enclosing scope (nested bodies recurse).
  if (!reader.EnterNode()) throw EX3DParserError(lexer, X3DNestingTooDeepMessage());
  try {
    std::unique_ptr<TX3DReaderNames> scope = BodyScope(reader);
    SetNode(ParseX3DStatements(lexer, *scope, TX3DToken::tkCloseCurly, false));
  } catch (...) {
    // Each successful EnterNode needs one LeaveNode, on the error path too; otherwise the
    // enclosing scope would keep counting a level that has ended. A refused EnterNode throws
    // before the try block and is not undone.
    reader.LeaveNode();
    throw;
  }
  reader.LeaveNode();
  lexer.NextToken();
  // The name is bound only after the body was read in a scope set up earlier. Inside its own body
  // the name therefore does not yet refer to this prototype, which keeps it from containing
  // itself.
  reader.Prototypes().Bind(Name(), this);
}

void TX3DPrototype::ParseXML(const TDOMElement& element, TX3DReaderNames& reader) {
  SetBaseUrl(reader.BaseUrl());
  std::string name;
  if (!element.AttributeString("name", name)) throw EX3DXmlError("Missing \"name\" for <ProtoDeclare> element");
  SetName(name);
  // A missing ProtoInterface just means a prototype without fields or events, while a missing
  // ProtoBody is an error.
  if (const TDOMElement interface = element.ChildElement("ProtoInterface", false))
    ParseInterfaceDeclarationsXML(false, interface, reader);
  const TDOMElement body = element.ChildElement("ProtoBody", false);
  if (!body)
    throw EX3DXmlError(Format("Missing <ProtoBody> inside <ProtoDeclare> element of prototype \"%s\"", Name()));
  SetNode(nullptr);
  if (!reader.EnterNode()) throw EX3DXmlError(X3DNestingTooDeepMessage());
  try {
    std::unique_ptr<TX3DReaderNames> scope = BodyScope(reader);
    SetNode(ParseScene(body, false, body, *scope));
  } catch (...) {
    reader.LeaveNode();
    throw;
  }
  reader.LeaveNode();
  // Bound after the body for the same reason as in Parse.
  reader.Prototypes().Bind(Name(), this);
}

void TX3DPrototype::SaveToStream(TX3DWriter& writer) {
  // The set of node names can be exchanged only through this class, so any other writer is refused
  // before the first character is written.
  auto* names = dynamic_cast<TX3DWriterNames*>(&writer);
  if (!names) throw EX3DError(Format("Cannot save prototype \"%s\": prototype saving needs the X3D writer", Name()));
  const bool classic = writer.Encoding() == TX3DFileEncoding::feClassic;
  if (classic) {
    writer.WriteIndent("PROTO " + EncodeX3DName(Name()) + " ");
  } else {
    writer.WritelnIndent("<ProtoDeclare name=" + StringToX3DXml(Name()) + ">");
    writer.IncIndent();
    writer.WritelnIndent("<ProtoInterface>");
    writer.IncIndent();
  }
  SaveInterfaceDeclarationsToStream(writer, false);
  if (!classic) {
    writer.DecIndent();
    writer.WritelnIndent("</ProtoInterface>");
  }
  // DEF and USE inside the body are independent of the rest of the file.
  std::unique_ptr<TX3DNodeNames> outer = names->ExchangeNodeNames(std::make_unique<TX3DNodeNames>(false));
  try {
    writer.WritelnIndent(classic ? "{" : "<ProtoBody>");
    writer.IncIndent();
    // A prototype without a body still gets its empty braces or element, so the output stays well
    // formed.
    if (FNode) FNode->SaveToStream(writer);
    writer.DecIndent();
    writer.WritelnIndent(classic ? "}" : "</ProtoBody>");
  } catch (...) {
    // The outer names go back before the exception leaves, since the set made for the body must
    // not stay in the caller's writer.
    names->ExchangeNodeNames(std::move(outer));
    throw;
  }
  names->ExchangeNodeNames(std::move(outer));
  if (!classic) {
    writer.DecIndent();
    writer.WritelnIndent("</ProtoDeclare>");
  }
}

// ---------------------------------------------------------------------------------------------
// TX3DPrototypeNode

NodeOwner<TX3DPrototypeNode> TX3DPrototypeNode::CreatePrototypeNode(std::string name, std::string baseUrl,
                                                                    TX3DPrototypeBase* prototype) {
  if (!prototype) throw EInternalError("CreatePrototypeNode needs a prototype");
  NodeOwner<TX3DPrototypeNode> node(new TX3DPrototypeNode());
  // The prototype must be set before Construct, because CreateNode throws without it and reads the
  // interface from it.
  node->FPrototype = prototype;
  node->FPrototypeName = prototype->Name();
  node->Construct(std::move(name), std::move(baseUrl));
  return node;
}

void TX3DPrototypeNode::CreateNode() {
  // A node gets its fields and events from one of two sources: the prototype's interface for a new
  // instance, or another instance while a deep copy is being made. Having neither means it was
  // created some other way.
  if (!FPrototype && !FInterfaceSource)
    throw EInternalError("TX3DPrototypeNode node must be created using CreatePrototypeNode, never default constructor");
  TX3DNode::CreateNode();
  if (!FInterfaceSource) {
    // For an external prototype this is the interface of the loaded PROTO if there is one,
    // otherwise the one declared in the EXTERNPROTO statement.
    for (const TX3DInterfaceDeclaration* declaration : FPrototype->InstanceInterface())
      declaration->CopyAndAddFieldOrEvent(this);
    return;
  }
  // A copy: items of the same classes and names (the deep copy assigns their values).
  for (int32_t i = 0; i < FInterfaceSource->FieldsCount(); ++i) {
    const TX3DField* field = FInterfaceSource->Fields(i);
    AddField(TX3DField::Create(field->ClassInfo(), this, field->Exposed(), field->Name()).release());
  }
  for (int32_t i = 0; i < FInterfaceSource->EventsCount(); ++i) {
    const TX3DEvent* event = FInterfaceSource->Events(i);
    AddEvent(x3dnodes::CreateEventOfClass(event->FieldClass(), this, event->Name(), event->InEvent()).release());
  }
}

TX3DNode* TX3DPrototypeNode::DeepCopyCreate(TX3DNodeDeepCopyState& copyState) {
  (void)copyState;
  NodeOwner<TX3DPrototypeNode> node(new TX3DPrototypeNode());
  node->FPrototype = FPrototype;
  node->FPrototypeName = FPrototypeName;
  // Set only for the duration of Construct, where CreateNode reads it. It is cleared right after,
  // so the copy keeps no pointer to a source that may be destroyed first.
  node->FInterfaceSource = this;
  node->Construct(Name(), BaseUrl());
  node->FInterfaceSource = nullptr;
  return node.release();
}

// An external prototype is replaced by the PROTO it refers to, so warnings from the expansion
// carry that PROTO's name. A plain prototype without nodes, an unresolved external one and an
// exhausted budget all end in the same exception type.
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
  // Budgets nest like a stack. A new one starts with the full limit, takes nothing from the outer
  // one and hides it until destroyed, so budgets must be destroyed in the reverse order of their
  // creation.
  GCurrentBudget = this;
}

TX3DPrototypeExpansionBudget::~TX3DPrototypeExpansionBudget() { GCurrentBudget = FOuter; }

TX3DPrototypeExpansionBudget* TX3DPrototypeExpansionBudget::Current() { return GCurrentBudget; }

// ---------------------------------------------------------------------------------------------
// TX3DExternalPrototype

TX3DExternalPrototype::TX3DExternalPrototype() : FURLList(TMFString::Create(nullptr, false, std::string())) {}

TX3DExternalPrototype::~TX3DExternalPrototype() { UnloadReferenced(); }

void TX3DExternalPrototype::UnloadReferenced() {
  // The prototype found belongs to the loaded file, so this pointer is dropped before the file's
  // root goes back to the cache it came from. The check below allows calls when no file was
  // loaded.
  FReferencedPrototype = nullptr;
  if (FReferencedPrototypeNode) X3DCache().FreeNode(FReferencedPrototypeNode);
  FReferencedClass = nullptr;
}

// Instances follow the loaded PROTO, including fields that the external declaration leaves out.
// Until a load succeeds, the declared interface stands in.
const TX3DInterfaceDeclarationList& TX3DExternalPrototype::InstanceInterface() const {
  return FReferencedPrototype ? FReferencedPrototype->InterfaceDeclarations() : InterfaceDeclarations();
}

// An empty anchor takes the first PROTO; for "shapes.wrl#Box" only one named Box matches.
// EXTERNPROTO entries fail the cast and are passed over, so the result is a prototype with a body
// of its own or null.
TX3DPrototype* TX3DExternalPrototype::FindPrototype(const TX3DRootNode& root, const std::string& anchor) const {
  // The file's prototype table (its top-level PROTO and EXTERNPROTO names in table order);
  // a root built without a reader lists its own declarations.
  if (const auto* names = dynamic_cast<const TX3DPrototypeNames*>(root.PrototypeNames())) {
    for (int64_t i = 0; i < names->Count(); ++i) {
      auto* proto = dynamic_cast<TX3DPrototype*>(names->Prototype(i));
      if (proto && (anchor.empty() || proto->Name() == anchor)) return proto;
    }
    return nullptr;
  }
  for (int32_t i = 0; i < root.PrototypesCount(); ++i) {
    auto* proto = dynamic_cast<TX3DPrototype*>(root.Prototypes(i));
    if (proto && (anchor.empty() || proto->Name() == anchor)) return proto;
  }
  return nullptr;
}

void TX3DExternalPrototype::Parse(TX3DLexer& lexer, TX3DReaderNames& reader) {
  SetName(ParsePrototypeHead(lexer));
  ParseInterfaceDeclarations(true, lexer, reader);
  FURLList->Parse(lexer, reader, false);
  // Bound before loading, so the name is known even if no URL works; instances can then be read
  // using the declared interface.
  reader.Prototypes().Bind(Name(), this);
  LoadReferenced(reader.Version());
}

void TX3DExternalPrototype::ParseXML(const TDOMElement& element, TX3DReaderNames& reader) {
  SetBaseUrl(reader.BaseUrl());
  std::string name, url;
  if (!element.AttributeString("name", name)) throw EX3DXmlError("Missing \"name\" for <ExternProtoDeclare> element");
  SetName(name);
  // The field elements are direct children of this element, with no ProtoInterface around them.
  ParseInterfaceDeclarationsXML(true, element, reader);
  if (!element.AttributeString("url", url)) throw EX3DXmlError("Missing \"url\" for <ExternProtoDeclare> element");
  FURLList->ParseXMLAttribute(url, reader);
  reader.Prototypes().Bind(Name(), this);
  LoadReferenced(reader.Version());
}

// Tries the items in order and stops at the first that works. A known URN sets only
// FReferencedClass, a file sets the node and the prototype. If the list is empty or every item
// fails, nothing is set and nothing is thrown; the failure shows up in Instantiate.
void TX3DExternalPrototype::LoadReferenced(const TX3DVersion& version) {
  UnloadReferenced();
  const TOstrelStringList& urls = FURLList->Items();
  for (int64_t i = 0; i < urls.Count(); ++i) {
    const std::string& item = urls[i];
    if (item.size() >= 4 && SameText(std::string_view(item).substr(0, 4), "urn:")) {
      // The scheme and the namespace identifier of a URN are case-insensitive.
      std::string urn = item;
      // The search starts after "urn:" and finds the colon that ends the namespace identifier. In
      // "URN:Web3D:Node:Box" it is at 9, so the first nine characters change and the result is
      // "urn:web3d:Node:Box". Without a second colon, find returns npos and the minimum limits the
      // loop to the whole string.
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
      // A file without a matching PROTO goes back to the cache before the next item is tried,
      // since the next LoadNode would overwrite the only pointer to it.
      X3DCache().FreeNode(FReferencedPrototypeNode);
      LogWarning("VRML/X3D",
                 failure + (anchor.empty() ? std::string("No PROTO found") : Format("No PROTO named \"%s\" found", anchor)));
      continue;
    }
    LinkReferenced();
    return;
  }
}

// Copies the default values of the loaded PROTO into the external declarations, which were parsed
// without any. Fields are matched by name and events are skipped. A missing field or a failed
// assignment is only a warning, so the remaining fields are still linked.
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
  if (writer.Encoding() == TX3DFileEncoding::feClassic) {
    writer.WriteIndent("EXTERNPROTO " + EncodeX3DName(Name()) + " ");
    SaveInterfaceDeclarationsToStream(writer, true);
    // Its value alone on the next line, "[]" for an empty list (the statement needs one).
    FURLList->FieldSaveToStream(writer, true, false);
    return;
  }
  // In XML the URL list is an attribute and must be written before the tag closes, ahead of the
  // fields. In the classic encoding it follows the interface.
  writer.WriteIndent("<ExternProtoDeclare name=" + StringToX3DXml(Name()) + " url=");
  FURLList->SaveToStreamValue(writer);
  writer.Writeln(">");
  SaveInterfaceDeclarationsToStream(writer, true);
  writer.WritelnIndent("</ExternProtoDeclare>");
}

}  // namespace ostrel
