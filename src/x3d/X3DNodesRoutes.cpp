// Routes: endings, passing events with the timestamp rule, deep copy.
#include "x3d/X3DNodesRoutes.h"

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/X3DNodesNames.h"

namespace ostrel {

namespace {

const char* EndingName(bool destination) { return destination ? "destination" : "source"; }

}  // namespace

TX3DRoute::TX3DRoute() = default;

// Both the source event and the ending nodes hold method pointers to this route, so they must be
// unhooked before it dies; otherwise the next event or node destruction would call into freed
// memory.
TX3DRoute::~TX3DRoute() {
  UnsetEnding(false, true);
  UnsetEnding(true, true);
}

// Works on one ending through references, so source and destination share the code. An ending that
// is already empty passes through unchanged, which lets Guarded and the destructor call this
// without checking first. `removeCallback` is false only when called from NodeDestroyed, where the
// node itself is making the call.
void TX3DRoute::UnsetEnding(bool destination, bool removeCallback) {
  TX3DNode*& node = destination ? FDestinationNode : FSourceNode;
  TX3DEvent*& event = destination ? FDestinationEvent : FSourceEvent;
  // Only the source event carries a notification, as the destination is merely sent to. After a
  // SetEnding that failed between storing the event and its last line, this also runs for a
  // callback that was never added.
  if (!destination && event) event->RemoveNotification(MakeMethod(this, &TX3DRoute::EventReceive));
  if (node) {
    if (removeCallback) node->RemoveDestructionNotification(MakeMethod(this, &TX3DRoute::NodeDestroyed));
    node = nullptr;
  }
  event = nullptr;
}

// Expects the ending to be empty and stores the node and event before all checks are done. An
// exception can therefore leave it half set, so call this only through Guarded, which clears the
// ending on any exception.
void TX3DRoute::SetEnding(bool destination, TX3DNode* node, TX3DFieldOrEvent* item) {
  TX3DNode*& endingNode = destination ? FDestinationNode : FSourceNode;
  TX3DEvent*& endingEvent = destination ? FDestinationEvent : FSourceEvent;
  // The route watches the ending's node: an item of another node could be freed unseen.
  if (item && item->ParentNode() && item->ParentNode() != node)
    throw EInternalError(Format("Route %s: field/event \"%s\" does not belong to the node \"%s\"",
                                EndingName(destination), item->Name(), node ? node->NiceName() : "nil"));
  if (node) {
    endingNode = node;
    node->AddDestructionNotification(MakeMethod(this, &TX3DRoute::NodeDestroyed));
  }
  // This comes after the node has been stored and hooked, so a missing item relies on Guarded to
  // unhook the node again.
  if (!item) throw ERouteSetEndingError(Format("Route %s field/event not assigned", EndingName(destination)));

  TX3DEvent* event;
  if (auto* field = dynamic_cast<TX3DField*>(item)) {
    if (!field->Exposed())
      throw ERouteSetEndingError(Format("Route %s specifies field \"%s\" (for node \"%s\"), but this is not an "
                                        "exposed field (cannot generate/receive events)",
                                        EndingName(destination), field->Name(), node ? node->Name() : ""));
    event = destination ? field->EventIn() : field->EventOut();
  } else {
    // Whatever is not a TX3DField is taken to be a TX3DEvent without a check; a third kind of
    // TX3DFieldOrEvent would need its own case here.
    event = static_cast<TX3DEvent*>(item);
  }
  endingEvent = event;

  // Internal lifts only the direction checks; the value type check below still applies to internal
  // routes.
  if (!FInternal) {
    if (destination && !event->InEvent())
      throw ERouteSetEndingError(
          Format("Route uses wrong event: destination of the route (%s, type %s) can only be input event",
                 event->Name(), x3dnodes::FieldClassX3DType(event->FieldClass())));
    if (!destination && event->InEvent())
      throw ERouteSetEndingError(
          Format("Route uses wrong event: source of the route (%s, type %s) can only be output event",
                 event->Name(), x3dnodes::FieldClassX3DType(event->FieldClass())));
  }
  // Runs only once both events are known, so the ending set second is the one that gets rejected,
  // while the first stays. Classes are compared by identity: a derived field class does not match
  // its base. The generic class is accepted for the destination only, not for the source.
  if (FSourceEvent && FDestinationEvent && &FSourceEvent->FieldClass() != &FDestinationEvent->FieldClass() &&
      &FDestinationEvent->FieldClass() != &TX3DField::StaticClass())
    throw ERouteSetEndingError(Format(
        "Route has different event types for source (%s, type %s) and destination (%s, type %s)",
        FSourceEvent->Name(), x3dnodes::FieldClassX3DType(FSourceEvent->FieldClass()), FDestinationEvent->Name(),
        x3dnodes::FieldClassX3DType(FDestinationEvent->FieldClass())));
  // Subscribing comes last, so that a source that fails a check never delivers events to this
  // route.
  if (!destination) event->AddNotification(MakeMethod(this, &TX3DRoute::EventReceive));
}

// The old ending is dropped before the new one is tried and is not restored on failure: a route
// from A that is pointed at an unsuitable B ends up with no source, not with A.
template <class F>
void TX3DRoute::Guarded(bool destination, F&& set) {
  UnsetEnding(destination, true);
  try {
    set();
  } catch (const ERouteSetEndingError& e) {
    UnsetEnding(destination, true);
    LogWarning("X3D", e.what());
  } catch (...) {
    // Other exceptions, such as the EInternalError for an item of a foreign node, reach the
    // caller, but they too leave the ending empty.
    UnsetEnding(destination, true);
    throw;
  }
}

// A null item gives a null node, which SetEnding turns into the "not assigned" warning.
void TX3DRoute::SetSourceDirectly(TX3DFieldOrEvent* item) { SetSourceDirectly(item ? item->ParentNode() : nullptr, item); }

void TX3DRoute::SetSourceDirectly(TX3DNode* node, TX3DFieldOrEvent* item) {
  Guarded(false, [&] { SetEnding(false, node, item); });
}

void TX3DRoute::SetDestinationDirectly(TX3DFieldOrEvent* item) {
  SetDestinationDirectly(item ? item->ParentNode() : nullptr, item);
}

void TX3DRoute::SetDestinationDirectly(TX3DNode* node, TX3DFieldOrEvent* item) {
  Guarded(true, [&] { SetEnding(true, node, item); });
}

namespace {

// Finds the node and item for both by-name setters; `nodeName` serves only the message. `item` may
// come back null, and the callers report that because their message also needs the type of the
// final `endingNode`.
void SetByName(bool destination, TX3DNode* node, const std::string& nodeName, const std::string& fieldOrEventName,
               TX3DNode*& endingNode, TX3DFieldOrEvent*& item) {
  if (!node)
    throw ERouteSetEndingError(Format("Route %s node name \"%s\" not found", EndingName(destination), nodeName));
  // Routes to a prototype instance end at the node that holds the instance's interface.
  if (TX3DNode* instance = node->PrototypeInstanceSourceNode()) node = instance;
  endingNode = node;
  item = node->FieldOrEvent(fieldOrEventName, false);
}

}  // namespace

void TX3DRoute::SetSourceByName(TX3DNode* node, const std::string& nodeName, const std::string& fieldOrEventName) {
  Guarded(false, [&] {
    TX3DNode* endingNode = nullptr;
    TX3DFieldOrEvent* item = nullptr;
    // The lookup runs inside the guard, so an unknown node name becomes a warning just like a
    // failed check in SetEnding.
    SetByName(false, node, nodeName, fieldOrEventName, endingNode, item);
    if (!item)
      throw ERouteSetEndingError(Format("Route %s field/event name \"%s\" (for node \"%s\", type \"%s\") not found",
                                        EndingName(false), fieldOrEventName, nodeName, endingNode->X3DType()));
    SetEnding(false, endingNode, item);
  });
}

void TX3DRoute::SetDestinationByName(TX3DNode* node, const std::string& nodeName,
                                     const std::string& fieldOrEventName) {
  Guarded(true, [&] {
    TX3DNode* endingNode = nullptr;
    TX3DFieldOrEvent* item = nullptr;
    SetByName(true, node, nodeName, fieldOrEventName, endingNode, item);
    if (!item)
      throw ERouteSetEndingError(Format("Route %s field/event name \"%s\" (for node \"%s\", type \"%s\") not found",
                                        EndingName(true), fieldOrEventName, nodeName, endingNode->X3DType()));
    SetEnding(true, endingNode, item);
  });
}

void TX3DRoute::EventReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  if (TX3DTime::GreaterThan(time, FLastEventTime)) {
    // The time must be stored before sending: if Send leads back to this route through a cycle,
    // the nested call has to see the new time. For example, an event at time 5 passes and sets the
    // last time to 5; when it comes round again at 5 it is not greater and is dropped.
    FLastEventTime = time;
    if (FDestinationEvent) FDestinationEvent->Send(value, time);
    return;
  }
  LogLine("X3D", Format("Route %s.%s -> %s.%s ignored another event at <= timestamp (%f.%d, while last event was "
                        "on %f.%d). Potential routes loop avoided",
                        FSourceNode ? FSourceNode->Name() : std::string("(none)"),
                        FSourceEvent ? FSourceEvent->Name() : std::string("(none)"),
                        FDestinationNode ? FDestinationNode->Name() : std::string("(none)"),
                        FDestinationEvent ? FDestinationEvent->Name() : std::string("(none)"), time.Seconds,
                        static_cast<int64_t>(time.Ticks), FLastEventTime.Seconds,
                        static_cast<int64_t>(FLastEventTime.Ticks)));
}

// Both tests are needed because a route may connect two events of one node; the first call then
// clears both endings. The callback is left in place since the node is going away.
void TX3DRoute::NodeDestroyed(TX3DNode* node) {
  if (node == FSourceNode) UnsetEnding(false, false);
  if (node == FDestinationNode) UnsetEnding(true, false);
}

std::unique_ptr<TX3DRoute> TX3DRoute::DeepCopy(TX3DNodeDeepCopyState& copyState) const {
  // The last event time is not copied, so the new route starts from the oldest time. The internal
  // flag is set before the endings because SetEnding reads it to decide on the direction checks.
  auto result = std::make_unique<TX3DRoute>();
  result->FInternal = FInternal;
  const auto copyEnding = [&](bool destination, TX3DNode* node, TX3DEvent* event) {
    // An ending that lacks its node or event stays empty in the copy, without a warning.
    if (!node || !event) return;
    TX3DNode* copy = copyState.DeepCopy(node);
    TX3DEvent* copyEvent = copy->AnyEvent(event->Name(), false);
    // On this exception the unique_ptr destroys the partial route, whose destructor unhooks a
    // source that was already set.
    if (!copyEvent)
      throw EInternalError(Format("Route %s node \"%s\" (%s) has event \"%s\", which is not found in this node's "
                                  "deep copy",
                                  EndingName(destination), copy->Name(), copy->X3DType(), event->Name()));
    if (destination) result->SetDestinationDirectly(copy, copyEvent);
    else result->SetSourceDirectly(copy, copyEvent);
  };
  copyEnding(false, FSourceNode, FSourceEvent);
  copyEnding(true, FDestinationNode, FDestinationEvent);
  return result;
}

namespace {

// The node the file names `name`: a DEF name of the scope, else an IMPORTed one.
TX3DNode* NamedNode(const std::string& name, TX3DReaderNames& reader) {
  bool finished;
  // DEF names take precedence over imported ones with the same name. `finished` is ignored in both
  // lookups: a node counts as found whenever one is returned.
  TX3DNode* node = reader.Nodes().Bound(name, finished);
  return node ? node : reader.Imported().Bound(name, finished);
}

// "NODE . NAME" with both names decoded; the lexer is at the first name and ends after the
// second.
void ParseEnding(TX3DLexer& lexer, std::string& nodeName, std::string& eventName) {
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "VRML node name");
  nodeName = lexer.TokenX3DName();
  lexer.NextToken();
  lexer.CheckTokenIs(TX3DToken::tkPeriod);
  lexer.NextToken();
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "VRML field/event name");
  eventName = lexer.TokenX3DName();
  lexer.NextToken();
}

}  // namespace

void TX3DRoute::SetSource(const std::string& nodeName, const std::string& fieldOrEventName, TX3DReaderNames& reader) {
  SetSourceByName(NamedNode(nodeName, reader), nodeName, fieldOrEventName);
}

void TX3DRoute::SetDestination(const std::string& nodeName, const std::string& fieldOrEventName,
                               TX3DReaderNames& reader) {
  SetDestinationByName(NamedNode(nodeName, reader), nodeName, fieldOrEventName);
}

// Both endings are read before either is set, so a syntax error leaves the route's endings
// untouched. Names are resolved at once, against what the reader has bound at this point.
void TX3DRoute::Parse(TX3DLexer& lexer, TX3DReaderNames& reader) {
  lexer.NextToken();
  std::string sourceNode, sourceEvent, destinationNode, destinationEvent;
  ParseEnding(lexer, sourceNode, sourceEvent);
  lexer.CheckTokenIsKeyword(TX3DKeyword::kwTO);
  lexer.NextToken();
  ParseEnding(lexer, destinationNode, destinationEvent);
  SetSource(sourceNode, sourceEvent, reader);
  SetDestination(destinationNode, destinationEvent, reader);
}

void TX3DRoute::ParseXML(const TDOMElement& element, TX3DReaderNames& reader) {
  std::string values[4];
  // The order matters: items 0 and 1 go to SetSource, items 2 and 3 to SetDestination.
  static const char* const Names[4] = {"fromNode", "fromField", "toNode", "toField"};
  for (int i = 0; i < 4; ++i) {
    std::string text;
    if (element.AttributeString(Names[i], text)) values[i] = DecodeX3DName(text);
    else LogWarning("X3D", std::string("Missing ROUTE ") + Names[i] + " attribute");
  }
  SetSource(values[0], values[1], reader);
  SetDestination(values[2], values[3], reader);
}

void TX3DRoute::SavedEndingNames(TX3DWriterNames& names, std::string (&endings)[4]) const {
  for (int destination = 0; destination < 2; ++destination) {
    const char* ending = EndingName(destination != 0);
    TX3DNode* node = destination ? FDestinationNode : FSourceNode;
    TX3DEvent* event = destination ? FDestinationEvent : FSourceEvent;
    if (!node)
      throw EX3DRouteSaveError(Format(
          "Cannot save VRML route: %s node not assigned (look for warnings when reading this VRML file)", ending));
    if (node->Name().empty()) throw EX3DRouteSaveError(Format("Cannot save VRML route: %s node not named", ending));
    bool finished;
    TX3DNode* bound = names.NodeNames().Bound(node->Name(), finished);
    // A node of an inlined file that the written file IMPORTs goes by its import alias.
    const TX3DNodeNames* imported = names.ImportedNames();
    // The import alias is tried only when the node's own name is not bound; -1 means the node must
    // pass the checks on `bound` below.
    const int64_t importIndex = !bound && imported ? imported->IndexOfNode(node) : -1;
    if (importIndex < 0) {
      if (!bound)
        throw EX3DRouteSaveError(
            Format("Cannot save VRML route: %s node name \"%s\" not bound", ending, node->Name()));
      // Mirrors the step in SetByName: routes end at the instance node, so the bound node has to
      // be mapped the same way before the two are compared.
      if (TX3DNode* instance = bound->PrototypeInstanceSourceNode()) bound = instance;
      // A name can be bound again to a later node. Writing the route then would connect it to that
      // other node when the file is read, so it is refused.
      if (bound != node)
        throw EX3DRouteSaveError(Format(
            "Cannot save VRML route: %s node name \"%s\" not bound (another node bound to the same name)", ending,
            node->Name()));
    }
    if (!event) throw EX3DRouteSaveError(Format("Cannot save VRML route: %s event not assigned", ending));
    if (event->Name().empty()) throw EX3DRouteSaveError(Format("Cannot save VRML route: %s event not named", ending));
    // The source fills slots 0 and 1, the destination slots 2 and 3.
    endings[destination * 2] = EncodeX3DName(importIndex >= 0 ? imported->Items(importIndex).Name : node->Name());
    endings[destination * 2 + 1] = EncodeX3DName(event->Name());
  }
}

// Copes with partly set routes, as it is used in warnings about them: without a source node the
// result looks like "ROUTE ? TO N.x".
std::string TX3DRoute::Description() const {
  const auto ending = [](const TX3DNode* node, const TX3DEvent* event) -> std::string {
    if (!node) return "?";
    return (node->Name().empty() ? "(unnamed " + node->X3DType() + ")" : node->Name()) + "." +
           (event ? event->Name() : std::string("?"));
  };
  return "ROUTE " + ending(FSourceNode, FSourceEvent) + " TO " + ending(FDestinationNode, FDestinationEvent);
}

void TX3DRoute::SaveToStream(TX3DWriter& writer) {
  // Tested before the writer's type, so an internal route is accepted with any writer.
  if (FInternal) return;
  auto* names = dynamic_cast<TX3DWriterNames*>(&writer);
  if (!names) throw EX3DRouteSaveError("Cannot save VRML route: route saving needs the X3D writer");
  std::string endings[4];
  try {
    // All four names are collected before anything is written, so a skipped route leaves no
    // partial statement in the output.
    SavedEndingNames(*names, endings);
  } catch (const EX3DRouteSaveError& e) {
    LogWarning("X3D", Format("Skipping %s: %s", Description(), e.Message()));
    return;
  }
  if (writer.Encoding() == TX3DFileEncoding::feXml)
    writer.WritelnIndent(Format("<ROUTE fromNode=%s fromField=%s toNode=%s toField=%s />", StringToX3DXml(endings[0]),
                                StringToX3DXml(endings[1]), StringToX3DXml(endings[2]), StringToX3DXml(endings[3])));
  else
    writer.WritelnIndent(Format("ROUTE %s.%s TO %s.%s", endings[0], endings[1], endings[2], endings[3]));
}

}  // namespace ostrel
