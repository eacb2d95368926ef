// Routes: the connection of an output event of one node to an input event of another. Every
// value the source event sends is sent on by the destination event with the same timestamp;
// an event whose timestamp is not later than the last one passed is dropped, which ends
// cycles of routes within one timestamp. A route registers itself with its source event and
// watches the destruction of both ending nodes, so it needs no other bookkeeping and never
// keeps a dangling ending. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "x3d/X3DFields.h"
#include "x3d/X3DTime.h"

namespace ostrel {

class TX3DNode;
class TX3DNodeDeepCopyState;
class TX3DReaderNames;
class TX3DWriterNames;
class TDOMElement;

// An ending of a route that cannot be set (an unknown node, field or event, a field that is
// not exposed, a wrong direction, different value types). The route setters catch it: the
// ending stays empty and the message is logged as a warning (category "X3D").
OSTREL_DECLARE_EXCEPTION(ERouteSetEndingError, EX3DError);
// A route that cannot be written (an ending not set, not named or not bound in the writer).
OSTREL_DECLARE_EXCEPTION(EX3DRouteSaveError, EX3DError);

// A ROUTE statement: connects an output event to an input event.
class TX3DRoute : public TX3DFileItem {
  OSTREL_CLASS(TX3DRoute, TX3DFileItem)
public:
  // Both endings empty, LastEventTime the oldest time, not internal.
  TX3DRoute();
  // Unsets both endings (the source first).
  ~TX3DRoute() override;
  TX3DRoute(const TX3DRoute&) = delete;
  TX3DRoute& operator=(const TX3DRoute&) = delete;

  // The endings (not owned): a node is set exactly when its event is.
  TX3DNode* SourceNode() const { return FSourceNode; }
  TX3DEvent* SourceEvent() const { return FSourceEvent; }
  TX3DNode* DestinationNode() const { return FDestinationNode; }
  TX3DEvent* DestinationEvent() const { return FDestinationEvent; }
  // The timestamp of the last event passed on.
  const TX3DTime& LastEventTime() const { return FLastEventTime; }
  // LastEventTime := the oldest time (the scene calls it when it resets its time).
  void ResetLastEventTime() { FLastEventTime = TX3DTime::Oldest(); }
  // A route made by prototype expansion: the direction checks are skipped and it is never
  // saved. False by default.
  bool Internal() const { return FInternal; }
  void SetInternal(bool v) { FInternal = v; }

  // Sets an ending from a field or event of `node` (the one-argument forms take the item's
  // ParentNode). A field must be exposed: the source uses its "_changed" event, the
  // destination its "set_" event. Unless Internal, the source must be an output event and the
  // destination an input event; the two events must carry the same value class unless the
  // destination takes any (the generic field class). A failure leaves the ending empty and
  // logs the reason (category "X3D").
  void SetSourceDirectly(TX3DFieldOrEvent* item);
  void SetSourceDirectly(TX3DNode* node, TX3DFieldOrEvent* item);
  void SetDestinationDirectly(TX3DFieldOrEvent* item);
  void SetDestinationDirectly(TX3DNode* node, TX3DFieldOrEvent* item);
  // Sets an ending to the field or event named `fieldOrEventName` of `node`, the node that
  // the file names `nodeName` (null when the name is bound to none). A prototype instance's
  // expansion stands for its instance node. Failures as for the direct setters: "Route
  // source node name "N" not found", "Route source field/event name "F" (for node "N", type
  // "T") not found" and the others.
  void SetSourceByName(TX3DNode* node, const std::string& nodeName, const std::string& fieldOrEventName);
  void SetDestinationByName(TX3DNode* node, const std::string& nodeName, const std::string& fieldOrEventName);

  // Sets an ending to the node named `nodeName` in the reader's scope (its DEF names, then its
  // IMPORTed names) and its field or event `fieldOrEventName` (SetSourceByName).
  void SetSource(const std::string& nodeName, const std::string& fieldOrEventName, TX3DReaderNames& reader);
  void SetDestination(const std::string& nodeName, const std::string& fieldOrEventName, TX3DReaderNames& reader);
  // Classic: at the keyword ROUTE, reads "NODE.NAME TO NODE.NAME" (names decoded) and sets
  // both endings; syntax errors raise EX3DParserError, resolution problems are warnings.
  void Parse(TX3DLexer& lexer, TX3DReaderNames& reader);
  // XML: the attributes fromNode, fromField, toNode, toField (decoded; a missing one logs
  // "Missing ROUTE NAME attribute", category "X3D", and counts as empty), then both endings.
  void ParseXML(const TDOMElement& element, TX3DReaderNames& reader);

  // A new route with the same Internal whose endings are the copies (in `copyState`) of this
  // route's nodes, with the events of the same names. Raises EInternalError "Route source
  // node "N" (T) has event "E", which is not found in this node's deep copy" (destination
  // alike) when a copy lacks the event.
  virtual std::unique_ptr<TX3DRoute> DeepCopy(TX3DNodeDeepCopyState& copyState) const;

  // Writes nothing for an internal route; otherwise "ROUTE A.x TO B.y" or <ROUTE fromNode
  // fromField toNode toField />, names encoded. A route that cannot be written (an ending's
  // node not assigned, not named, or not bound under its name in the writer's table of
  // written nodes, or another node is; its event not assigned or not named) is skipped, the
  // rest of the file written: the warning (category "X3D") "Skipping ROUTE S.x TO D.y: " +
  // the message "Cannot save VRML route: ..." (names the route has, "?" where it has none).
  // Raises EX3DRouteSaveError for a writer that is no TX3DWriterNames.
  void SaveToStream(TX3DWriter& writer) override;
  // "ROUTE S.x TO D.y" for messages: the endings' node names and event names ("?" for
  // those not assigned; "(unnamed TYPE)" for a node without a name).
  std::string Description() const;
  // An internal route writes nothing: no element.
  TX3DXmlSaving SaveToXml() const override {
    return FInternal ? TX3DXmlSaving::xsNone : TX3DXmlSaving::xsChildElement;
  }

private:
  // The encoded names of both endings for `names` (source node, source event, destination
  // node, destination event); raises EX3DRouteSaveError "Cannot save VRML route: ..." when
  // the route cannot be written there.
  void SavedEndingNames(TX3DWriterNames& names, std::string (&endings)[4]) const;
  void UnsetEnding(bool destination, bool removeCallback);
  // Stores `node` with the destruction callback, then the ending's event from `item`;
  // raises ERouteSetEndingError.
  void SetEnding(bool destination, TX3DNode* node, TX3DFieldOrEvent* item);
  // Runs `set`; an ERouteSetEndingError unsets the ending and becomes a warning.
  template <class F>
  void Guarded(bool destination, F&& set);
  void EventReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time);
  void NodeDestroyed(TX3DNode* node);

  TX3DNode* FSourceNode = nullptr;
  TX3DEvent* FSourceEvent = nullptr;
  TX3DNode* FDestinationNode = nullptr;
  TX3DEvent* FDestinationEvent = nullptr;
  TX3DTime FLastEventTime = TX3DTime::Oldest();
  bool FInternal = false;
};

// An owning list of routes.
class TX3DRouteList : public TObjectList<TX3DRoute> {};

}  // namespace ostrel
