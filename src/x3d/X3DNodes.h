// The X3D node graph: the events engine through which nodes and fields reach their scene,
// the lists of node classes that node-valued fields accept, the announcement of node
// destruction, and the base node.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DFields.h"

namespace ostrel {

class TX3DNode;
class TX3DBindableStackBasic;

// ---------------------------------------------------------------------------------------------
// Events engine

// The scene as the nodes and fields see it: where they report their changes and take the
// timestamps of the events they send. It is a transform of the world tree that knows nothing
// of shapes, octrees or rendering; the scene class implements every operation. Nodes refer to
// it through their Scene (null outside a scene) and call nothing without one.
class TX3DEventsEngine : public TOstrelTransform {
  OSTREL_CLASS(TX3DEventsEngine, TOstrelTransform)
public:
  explicit TX3DEventsEngine(TComponent* owner) : TOstrelTransform(owner) {}

  // A fall that ends does nothing here.
  void Landed(float heightFallen) override { (void)heightFallen; }
  // Nothing to free here.
  void GLContextClose() override {}

  // Runs the compiled-script handler registered under `handlerName` (the first of that name)
  // with the value and the next event time; nothing when none has that name.
  virtual void CallCompiledHandler(const std::string& handlerName, const TX3DField& receivedValue) = 0;
  // The scene shapes in `sceneShapes` (the association the scene keeps on a node, passed on
  // untouched) stop being associated with `oldNode` (when not null) and become associated
  // with `newNode` (when not null).
  virtual void TransferShapeAssociations(TX3DNode* oldNode, TX3DNode* newNode, TObject* sceneShapes) = 0;
  // The stacks of bindable Background, Fog, NavigationInfo and viewpoint nodes.
  virtual TX3DBindableStackBasic* BackgroundStack() = 0;
  virtual TX3DBindableStackBasic* FogStack() = 0;
  virtual TX3DBindableStackBasic* NavigationInfoStack() = 0;
  virtual TX3DBindableStackBasic* ViewpointStack() = 0;
  // The scene's current time in seconds.
  virtual double CurrentTime() = 0;
  // A timestamp later than every one handed out before at the same time: the current
  // seconds with the tick counter incremented first.
  virtual TX3DTime NextEventTime() = 0;
  // Rebuilds everything the scene derived from the node graph (the node graph passes false).
  virtual void ChangedAll(bool onlyAdditions) = 0;
  // Drops every cached reference to nodes before the graph is restructured (the node graph
  // passes false).
  virtual void ReleaseNodeReferences(bool insideChangedAll) = 0;
  // Reacts to a change of `field` of the given kind.
  virtual void ProcessFieldChange(TX3DField* field, TX3DChangeKind change) = 0;

  // ProcessFieldChange(field, field->Changes()): what a changed field calls.
  void ChangedField(TX3DField* field) { ProcessFieldChange(field, field->Changes()); }
};

// ---------------------------------------------------------------------------------------------
// Node class and callback lists

// Node classes (references, not nodes) in order, duplicates allowed, owning nothing: the
// classes a node-valued field accepts.
class TX3DNodeClassesList : public TList<const TClassInfo*> {
public:
  TX3DNodeClassesList() = default;
  TX3DNodeClassesList(std::initializer_list<const TClassInfo*> classes) { AssignArray(classes); }
  // Makes the list exactly `classes`, in order.
  void AssignArray(std::span<const TClassInfo* const> classes);
  void AssignArray(std::initializer_list<const TClassInfo*> classes) {
    AssignArray(std::span<const TClassInfo* const>(classes.begin(), classes.size()));
  }
  // The index of the first class of which `node` is an instance (its class or an ancestor);
  // -1 when none (also for a null node).
  int32_t IndexOfAnyAncestor(const TObject* node) const;
};

// Called when a node is being destroyed.
using TNodeDestructionNotification = TMethod<void(TX3DNode* Node)>;

// Callbacks announcing node destruction, in registration order.
class TNodeDestructionNotificationList : public TCallbackList<TNodeDestructionNotification> {
public:
  // Calls each callback with `node`, over the entries present when the call started.
  void ExecuteAll(TX3DNode* node) { CallForward(node); }
};

// ---------------------------------------------------------------------------------------------
// Base node

// The base of every X3D and VRML node: its name, base URL and the scene that processes its
// events and changes.
class TX3DNode : public TX3DFileItem {
  OSTREL_CLASS(TX3DNode, TX3DFileItem)
public:
  TX3DNode() = default;

  // The DEF name; empty for an unnamed node.
  const std::string& Name() const { return FName; }
  void SetName(std::string v) { FName = std::move(v); }
  // The URL against which relative URLs in the node resolve.
  const std::string& BaseUrl() const { return FBaseUrl; }
  void SetBaseUrl(std::string v) { FBaseUrl = std::move(v); }
  // The scene that processes the node's events and changes; null outside a scene (set and
  // cleared by the scene).
  TX3DEventsEngine* Scene() const { return FScene; }
  void SetScene(TX3DEventsEngine* v) { FScene = v; }

  // The node's type name; empty here.
  virtual std::string X3DType() const { return {}; }
  // For messages: the X3D type; when the class name is not "T" + type + "Node" (ASCII case
  // ignored), the class name alone for an empty type, else type + ":" + class name; then
  // "(" + name + ")" for a named node.
  std::string NiceName() const;

private:
  std::string FName;
  std::string FBaseUrl;
  TX3DEventsEngine* FScene = nullptr;
};

}  // namespace ostrel
