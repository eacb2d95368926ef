// The X3D node graph core: the events engine through which nodes and fields reach their
// scene, the lists of node classes that node-valued fields accept, the announcement of node
// destruction, the base node with its lifetime rules (a node lives while a node-valued field,
// a VRML 1.0 parent or a keep-existing count holds it), the node-valued fields SFNode and
// MFNode, deep copy with sharing kept, the interface declarations and unknown nodes that the
// readers create, the graph traversal state, and the small utilities the node classes share
// (interpolator key search, freeing unused nodes, functionalities, the generated-texture
// update field).
//
// Nodes are made in two phases, like fields: a node class's constructor only initialises
// members, and every node is made by TX3DNode::Create (the class, or its class reference),
// which runs `new T`, then the virtual CreateNode chain (parent classes first) that declares
// the fields and events, then the virtual AfterCreate, the hand-written part of the class.
// Node pointers are raw: the holders are counted in the node itself. Main thread only.
//
// Node memory: a node, the block in which its declared fields and events and their lists are
// made (an event made at its first use, TX3DOnDemandEvent, comes from the heap then), and its
// functionalities come from the heap, except while a TX3DNodeMemoryScope is open
// on the thread (the file readers open one for the whole file, Inlines included): then they
// are placed one after the other in large chunks (huge pages where the system gives them), so
// that reading a large file takes a page fault per 2 MiB of nodes rather than per 4 KiB, and a
// node's fields lie next to it. Nothing else changes: nodes are still freed one by one,
// whenever their last holder lets go, on any thread; a chunk goes back to the heap when the
// last node or block in it is freed (so a node kept after the rest of its file's graph is
// freed keeps its chunk, up to 4 MiB, until it goes too). Nodes made later (editing a graph,
// deep copies, prototype expansions outside a read) come from the heap.
#pragma once

#include <algorithm>
#include <atomic>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelStructList.h"
#include "base/OstrelTransformation.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DFields.h"
#include "x3d/X3DNodesRoutes.h"

namespace ostrel {

class TX3DNode;
class TX3DBindableStackBasic;
class TSFNode;
class TMFNode;
class TX3DNodeDeepCopyState;
class TX3DGraphTraverseState;
class TX3DGraphTraverseStateStack;
class TNodeFunctionality;
class TTransformFunctionality;
class TTimeDependentFunctionality;
class TX3DInterfaceDeclaration;
class TX3DInterfaceDeclarationList;
class TX3DPrototypeNode;
class TAbstractBindableNode;
class TAbstractLightNode;
class TAbstractShapeNode;
class TClipPlaneNode;
class TLocalFogNode;
class THAnimHumanoidNode;
class TBlendModeNode;
class TMaterialInfo;
class TX3DReaderNames;
class TDOMElement;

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
  // with the value (null for a call without one: a script's initialize and shutdown) and the
  // next event time; nothing when none has that name.
  virtual void CallCompiledHandler(const std::string& handlerName, const TX3DField* receivedValue) = 0;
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
  // Calls, in order, each callback that was present when the call started and is still
  // present when its turn comes: the walk goes over a copy of the entries, so a callback may
  // add or remove entries (itself or others) and a removed one is not called.
  void ExecuteAll(TX3DNode* node);
};

// The callbacks run for every node that is destroyed (the node-name tables that forget
// destroyed nodes register here). Created on first use and by the node module's start-up,
// freed by its shut-down.
TNodeDestructionNotificationList& AnyNodeDestructionNotifications();

// ---------------------------------------------------------------------------------------------
// Node lists, access types, callbacks of the graph walks

// A list of nodes, owning nothing.
class TX3DNodeList : public TList<TX3DNode*> {
public:
  // The first node whose Name is `name` (case-sensitive); null for an empty name or when
  // none is.
  TX3DNode* FindName(std::string_view name) const;
  // Appends `node` unless the list holds it.
  void AddIfNotExists(TX3DNode* node) {
    if (!Contains(node)) Add(node);
  }
  // Clears the list, then appends the items of `source`.
  void Assign(const TX3DNodeList& source) { FItems = source.FItems; }
  // True when `other` is a list of the same count holding the same node at every index
  // (false for null).
  bool Equals(const TX3DNodeList* other) const { return other && other->FItems == FItems; }
};

// A stack of bindable nodes of one kind (viewpoints, navigation infos, backgrounds, fogs),
// owning nothing: the scene keeps one per kind and binds its last item. The bindable nodes
// hand it their set_bind requests.
class TX3DBindableStackBasic : public TX3DNodeList {
public:
  TX3DBindableStackBasic() = default;
  ~TX3DBindableStackBasic() override = default;
  TX3DBindableStackBasic(const TX3DBindableStackBasic&) = delete;
  TX3DBindableStackBasic& operator=(const TX3DBindableStackBasic&) = delete;
  // The reaction to `node`'s set_bind event with `value` (true binds, false unbinds).
  virtual void Set_Bind(TAbstractBindableNode* node, bool value) = 0;
};

// The access of a field or event, in this order. In the classic encoding each has two
// declaration keywords: "eventIn"/"inputOnly", "eventOut"/"outputOnly",
// "field"/"initializeOnly", "exposedField"/"inputOutput".
enum class TX3DAccessType { atInputOnly, atOutputOnly, atInitializeOnly, atInputOutput };
using TX3DAccessTypes = TEnumSet<TX3DAccessType>;
// Every access type: what the nodes that declare their own fields and events (Script, the
// shader nodes, ValueTrigger) accept in their bodies.
inline constexpr TX3DAccessTypes AllAccessTypes{TX3DAccessType::atInputOnly, TX3DAccessType::atOutputOnly,
                                                TX3DAccessType::atInitializeOnly, TX3DAccessType::atInputOutput};

// The callbacks that the walks over a graph call. A non-null result of a function ends the
// walk and is returned by it.
// A child of `Node` (a VRML 1.0 child, the value of a node-valued field, or a prototype link).
using TEnumerateChildrenFunction = TMethod<void*(TX3DNode* Node, TX3DNode* Child)>;
// A node met by EnumerateNodes.
using TX3DNodeProc = TMethod<void(TX3DNode* Node)>;
// A node met by SearchNodes.
using TX3DNodeSearchFunction = TMethod<void*(TX3DNode* Node)>;
// A child of `ParentNode` that EnumerateReplaceChildren may replace (by changing `Node`, or
// setting it to null to remove it).
using TEnumerateReplaceNodesFunction = TMethod<void(TX3DNode* ParentNode, TX3DNode*& Node)>;

// One step of a walk over a graph: the node, the step above it (null at the start) and its
// depth (0 at the start).
struct TNodeWalkPath {
  const TX3DNode* Node = nullptr;
  const TNodeWalkPath* Up = nullptr;
  int32_t Depth = 0;
};

// The end of a walk's descent: a node met ContentLimits().ParseNestingDepth levels deep is
// a node inside itself (no file read within the limits nests deeper), or a graph built that
// deep in code; it is not walked. For a node inside itself, the nodes of that cycle are not
// entered again for the rest of the walk, after the warning (category "X3D", once per walk)
// "Cycle in X3D graph detected: node NICE NAME is inside itself (the walk does not enter
// it again)"; a deeper graph without a cycle gets "Node NICE NAME is nested deeper than N
// levels: it and the nodes below it are not walked". Until then a walk pays a depth test
// per node.
class TNodeWalkGuard {
public:
  TNodeWalkGuard();
  // Whether `node` is on a cycle this walk reported (the walk does not enter it).
  bool Skips(const TX3DNode* node) const { return !FCycle.empty() && Contains(node); }
  // Whether the walk must not descend below `here` (reported as described above).
  bool TooDeep(const TNodeWalkPath& here) { return here.Depth >= FLimit && Stop(here); }

private:
  bool Contains(const TX3DNode* node) const;
  bool Stop(const TNodeWalkPath& here);
  std::vector<const TX3DNode*> FCycle;
  int32_t FLimit;
  bool FWarned = false;
};

// The chain of ancestors of a node met by a traversal: the parent and its own information
// (null above the node the traversal started at).
struct TTraversingInfo {
  TX3DNode* Node = nullptr;
  const TTraversingInfo* ParentInfo = nullptr;
};
// A node met by a traversal, with the state stack (whose top is the node's state) and its
// ancestors; setting TraverseIntoChildren to false skips its children.
using TTraversingFunc = TMethod<void*(TX3DNode* Node, TX3DGraphTraverseStateStack* StateStack,
                                      const TTraversingInfo* ParentInfo, bool& TraverseIntoChildren)>;

// What a node is for the scene's transform-change processing (TX3DNode::TransformationChange):
// how a change of the transformation above it reaches it. The values are fixed.
enum class TNodeTransformationChange {
  ntcNone = 0,             // nothing depends on the transformation
  ntcSwitch = 1,           // Switch: its choice groups are walked
  ntcLOD = 2,              // LOD: its level groups are walked, its inverse transformation kept
  ntcTransform = 3,        // a transforming group (Transform, the file root, Billboard ...)
  ntcGeometry = 4,         // geometry: its shape takes the new transformation
  ntcBackground = 5,       // a 3D background
  ntcFog = 6,              // Fog
  ntcViewpoint = 7,        // a viewpoint
  ntcLight = 8,            // a light: its instances are recomputed
  ntcProximitySensor = 9,  // ProximitySensor
  ntcVisibilitySensor = 10 // VisibilitySensor
};

// ---------------------------------------------------------------------------------------------
// Statements held by a node (their reading, writing and behaviour come with their own
// modules; the node owns them, counts them and copies them)

// A PROTO or EXTERNPROTO declaration: a node type name, its interface of fields and events,
// and the base URL of the file it was read from (the declarations themselves come with the
// prototypes' module).
class TX3DPrototypeBase : public TX3DFileItem {
  OSTREL_CLASS(TX3DPrototypeBase, TX3DFileItem)
public:
  // An empty interface.
  TX3DPrototypeBase();
  ~TX3DPrototypeBase() override;
  TX3DPrototypeBase(const TX3DPrototypeBase&) = delete;
  TX3DPrototypeBase& operator=(const TX3DPrototypeBase&) = delete;

  // The node type name that its instances use.
  const std::string& Name() const { return FName; }
  void SetName(std::string v) { FName = std::move(v); }
  // The interface, in file order (owned).
  TX3DInterfaceDeclarationList& InterfaceDeclarations() const { return *FInterfaceDeclarations; }
  // The base URL of the declaration; its relative URLs resolve against it.
  const std::string& BaseUrl() const { return FBaseUrl; }
  void SetBaseUrl(std::string v) { FBaseUrl = std::move(v); }
  // The interface that an instance copies: this one here (an external prototype whose PROTO
  // is loaded gives that PROTO's).
  virtual const TX3DInterfaceDeclarationList& InstanceInterface() const { return *FInterfaceDeclarations; }

  // The declaration in the classic encoding (at its keyword) and in the XML encoding; the
  // prototype is bound under its name in the reader's prototype table when it is read.
  virtual void Parse(TX3DLexer& lexer, TX3DReaderNames& reader) = 0;
  virtual void ParseXML(const TDOMElement& element, TX3DReaderNames& reader) = 0;
  // The classic interface after "[" up to and including "]": declarations (with values
  // unless `externalProto`, IS clauses not allowed); BaseUrl := the reader's base URL.
  // Raises EX3DParserError "Expected interface declaration ..." at any other token.
  void ParseInterfaceDeclarations(bool externalProto, TX3DLexer& lexer, TX3DReaderNames& reader);
  // The <field> children of `element` (another child element logs "X3D XML: only <field>
  // elements expected in prototype interface", category "VRML/X3D", and is skipped).
  void ParseInterfaceDeclarationsXML(bool externalProto, const TDOMElement& element, TX3DReaderNames& reader);
  // The interface: classic "[" ... "]" around the declarations one level deeper, XML the
  // declarations alone; values unless `externalProto`.
  void SaveInterfaceDeclarationsToStream(TX3DWriter& writer, bool externalProto);

private:
  std::string FName;
  std::unique_ptr<TX3DInterfaceDeclarationList> FInterfaceDeclarations;
  std::string FBaseUrl;
};

// An IMPORT statement: names a node that the file of a named Inline exported, under an alias
// in this file's scope.
class TX3DImport : public TX3DFileItem {
  OSTREL_CLASS(TX3DImport, TX3DFileItem)
public:
  TX3DImport() = default;
  TX3DImport(std::string inlineNodeName, std::string importedNodeName, std::string importedNodeAlias)
      : InlineNodeName(std::move(inlineNodeName)), ImportedNodeName(std::move(importedNodeName)),
        ImportedNodeAlias(std::move(importedNodeAlias)) {}
  std::string InlineNodeName, ImportedNodeName, ImportedNodeAlias;
  // Classic: at the keyword IMPORT, "INLINE.NAME [AS ALIAS]" (names decoded; the alias is the
  // name without AS), then the reader's DoImport. Syntax errors raise EX3DParserError.
  void Parse(TX3DLexer& lexer, TX3DReaderNames& reader);
  // XML: the attributes inlineDEF, importedDEF (or the older exportedDEF) and AS, decoded;
  // a missing name logs its warning (category "VRML/X3D") and the statement is not applied:
  // false then (the readers drop it, so it is not written back without its names).
  bool ParseXML(const TDOMElement& element, TX3DReaderNames& reader);
  // Classic "IMPORT I.A" with " AS ALIAS" when the alias differs from the name; XML <IMPORT
  // inlineDEF importedDEF [AS] />. Names are encoded as X3D names.
  void SaveToStream(TX3DWriter& writer) override;
  // A new statement with the same names.
  virtual std::unique_ptr<TX3DImport> DeepCopy(TX3DNodeDeepCopyState& copyState) const;
};

// An EXPORT statement: makes a DEF name of the file visible, under an alias, to the files
// that inline it.
class TX3DExport : public TX3DFileItem {
  OSTREL_CLASS(TX3DExport, TX3DFileItem)
public:
  TX3DExport() = default;
  TX3DExport(std::string exportedNodeName, std::string exportedNodeAlias)
      : ExportedNodeName(std::move(exportedNodeName)), ExportedNodeAlias(std::move(exportedNodeAlias)) {}
  std::string ExportedNodeName, ExportedNodeAlias;
  // Classic: at the keyword EXPORT, "NAME [AS ALIAS]", then the reader's DoExport.
  void Parse(TX3DLexer& lexer, TX3DReaderNames& reader);
  // XML: the attributes localDEF (taken as written) and AS (decoded); without localDEF the
  // warning "Missing EXPORT "localDEF" attribute" (category "VRML/X3D"), nothing applied
  // and false.
  bool ParseXML(const TDOMElement& element, TX3DReaderNames& reader);
  // Classic "EXPORT A" with " AS ALIAS" when the alias differs; XML <EXPORT localDEF [AS] />.
  void SaveToStream(TX3DWriter& writer) override;
  // A new statement with the same names.
  virtual std::unique_ptr<TX3DExport> DeepCopy(TX3DNodeDeepCopyState& copyState) const;
};

// Owning lists of statements.
class TX3DPrototypeBaseList : public TObjectList<TX3DPrototypeBase> {};

namespace x3dnodes {

// A list of pointers that keeps its first N items inside the owning object (no allocation,
// no separate cache line for the few node-valued fields a node has).
template <class T, size_t N>
class TSmallPointerList {
public:
  TSmallPointerList() = default;
  TSmallPointerList(const TSmallPointerList&) = delete;
  TSmallPointerList& operator=(const TSmallPointerList&) = delete;
  ~TSmallPointerList() {
    if (FData != FInline) delete[] FData;
  }
  void push_back(T* item) {
    if (FCount == FCapacity) Grow();
    FData[FCount++] = item;
  }
  void clear() { FCount = 0; }
  size_t size() const { return FCount; }
  T* operator[](size_t index) const { return FData[index]; }
  std::span<T* const> Span() const { return {FData, FCount}; }

private:
  void Grow() {
    T** data = new T*[FCapacity * 2];
    std::copy(FData, FData + FCount, data);
    if (FData != FInline) delete[] FData;
    FData = data;
    FCapacity *= 2;
  }
  T** FData = FInline;
  uint32_t FCount = 0;
  uint32_t FCapacity = N;
  T* FInline[N];
};

// A vector made with its first item: one word while empty (most nodes never have VRML 1.0
// children).
template <class T>
class TVectorOnDemand {
public:
  size_t size() const { return FItems ? FItems->size() : 0; }
  T operator[](size_t index) const { return (*FItems)[index]; }
  // The vector, made when there is none yet.
  std::vector<T>& Items() {
    if (!FItems) FItems = std::make_unique<std::vector<T>>();
    return *FItems;
  }
  // Gives the vector up (null when none); the list is empty then.
  std::unique_ptr<std::vector<T>> Take() { return std::move(FItems); }

private:
  std::unique_ptr<std::vector<T>> FItems;
};

// The parent fields or the functionalities of a node: most nodes have one at most, kept in
// place of the array pointer (no allocation); more grow into the heap.
template <class T>
class TOneInPlaceList {
public:
  TOneInPlaceList() = default;
  TOneInPlaceList(const TOneInPlaceList&) = delete;
  TOneInPlaceList& operator=(const TOneInPlaceList&) = delete;
  ~TOneInPlaceList() {
    if (FCapacity > 1) delete[] FHeap;
  }
  bool empty() const { return FCount == 0; }
  size_t size() const { return FCount; }
  T* operator[](size_t index) const { return Data()[index]; }
  std::span<T* const> Span() const { return {Data(), FCount}; }
  // Empties the list; the items stay readable where Span showed them until the next change.
  void clear() { FCount = 0; }
  void push_back(T* item) {
    if (FCount == FCapacity) Grow();
    Data()[FCount++] = item;
  }
  // Removes the last occurrence of `item`; false when there is none.
  bool EraseLast(const T* item) {
    T** data = Data();
    for (uint32_t i = FCount; i-- > 0;)
      if (data[i] == item) {
        std::copy(data + i + 1, data + FCount, data + i);
        --FCount;
        return true;
      }
    return false;
  }

private:
  T** Data() { return FCapacity > 1 ? FHeap : &FOne; }
  T* const* Data() const { return FCapacity > 1 ? FHeap : &FOne; }
  void Grow() {
    const uint32_t capacity = FCapacity * 2;
    T** data = new T*[capacity];
    std::copy(Data(), Data() + FCount, data);
    if (FCapacity > 1) delete[] FHeap;
    FHeap = data;
    FCapacity = capacity;
  }
  union {
    T* FOne = nullptr;
    T** FHeap;
  };
  uint32_t FCount = 0;
  uint32_t FCapacity = 1;
};

// The fields or the events of a node: pointers in the room the node's block lends (made the
// size of the declared items), growing into the heap; access is checked as in the class
// library's lists (EListError "List index (N) out of bounds").
template <class T>
class TItemPointerList {
public:
  TItemPointerList() = default;
  TItemPointerList(const TItemPointerList&) = delete;
  TItemPointerList& operator=(const TItemPointerList&) = delete;
  ~TItemPointerList() {
    if (FHeap) delete[] FData;
  }
  // Room for `capacity` items, from `block` when it has it, else from the heap (the list is
  // empty yet).
  void Reserve(size_t capacity, x3dfields::TItemBlock* block) {
    if (capacity <= FCapacity) return;
    if (auto* room = static_cast<T**>(X3DTakeItemBlockRoom(block, capacity * sizeof(T*)))) {
      std::copy(FData, FData + FCount, room);
      if (FHeap) delete[] FData;
      FData = room;
      FHeap = false;
      FCapacity = static_cast<uint32_t>(capacity);
      return;
    }
    Resize(capacity);
  }
  void push_back(T* item) {
    // Most node types declare a handful of items: room for them at once.
    if (FCount == FCapacity) Resize(FCapacity ? size_t{FCapacity} * 2 : 8);
    FData[FCount++] = item;
  }
  void clear() { FCount = 0; }
  int64_t Count() const { return FCount; }
  size_t size() const { return FCount; }
  // Without the check of operator[].
  T* Item(size_t index) const { return FData[index]; }
  T* operator[](int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(FCount)) RaiseListIndexError(index);
    return FData[index];
  }
  // Replaces the item at `index` (within the list).
  void Set(int64_t index, T* item) { FData[index] = item; }
  T* const* begin() const { return FData; }
  T* const* end() const { return FData + FCount; }
  std::span<T* const> Span() const { return {FData, FCount}; }

private:
  void Resize(size_t capacity) {
    T** data = new T*[capacity];
    std::copy(FData, FData + FCount, data);
    if (FHeap) delete[] FData;
    FData = data;
    FHeap = true;
    FCapacity = static_cast<uint32_t>(capacity);
  }
  T** FData = nullptr;
  uint32_t FCount = 0;
  uint32_t FCapacity : 31 = 0;
  uint32_t FHeap : 1 = false;
};

}  // namespace x3dnodes

// ---------------------------------------------------------------------------------------------
// Ownership helpers

// A node handed to the caller (a new node, a deep copy, a node extracted from a field), held
// like a unique_ptr: the owner counts as a holder (a keep-existing count) while it has the
// node, so the node survives being put into fields and taken out again meanwhile; when the
// owner lets go (destruction, reset, assignment) the node is freed unless something else
// holds it by then. release() gives the node up without freeing it (its keep-existing count
// back as before): the caller then frees it, or a field holds it. Moves transfer the hold;
// there are no copies.
template <class T = TX3DNode>
class NodeOwner {
public:
  NodeOwner() = default;
  NodeOwner(std::nullptr_t) {}
  // Takes `node` (may be null), holding it.
  explicit NodeOwner(T* node) : FNode(node) { Hold(FNode); }
  NodeOwner(NodeOwner&& other) noexcept : FNode(std::exchange(other.FNode, nullptr)) {}
  template <class U>
    requires std::convertible_to<U*, T*>
  NodeOwner(NodeOwner<U>&& other) noexcept : FNode(std::exchange(other.FNode, nullptr)) {}
  NodeOwner& operator=(NodeOwner&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(FNode, std::exchange(other.FNode, nullptr));
      Free(old);
    }
    return *this;
  }
  NodeOwner& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  NodeOwner(const NodeOwner&) = delete;
  NodeOwner& operator=(const NodeOwner&) = delete;
  ~NodeOwner() { Free(FNode); }

  T* get() const { return FNode; }
  T* operator->() const { return FNode; }
  T& operator*() const { return *FNode; }
  explicit operator bool() const { return FNode != nullptr; }
  // Gives the node up without freeing it.
  T* release() {
    T* node = std::exchange(FNode, nullptr);
    if (node) node->KeepExistingEnd();
    return node;
  }
  // Takes `node` instead, then lets go of the old one.
  void reset(T* node = nullptr) {
    Hold(node);
    Free(std::exchange(FNode, node));
  }

private:
  template <class U>
  friend class NodeOwner;
  static void Hold(T* node) {
    if (node) node->KeepExistingBegin();
  }
  static void Free(T* node) {
    if (!node) return;
    node->KeepExistingEnd();
    node->FreeIfUnused();
  }
  T* FNode = nullptr;
};

// Brackets code that moves a node between its holders (KeepExistingBegin on construction,
// KeepExistingEnd and then FreeIfUnused on destruction, also when an exception leaves the
// scope): the node survives being removed from all its holders meanwhile, and is freed at
// the end only when it ended up nowhere. A null node does nothing.
class KeepExisting {
public:
  explicit KeepExisting(TX3DNode* node);
  ~KeepExisting();
  KeepExisting(const KeepExisting&) = delete;
  KeepExisting& operator=(const KeepExisting&) = delete;

private:
  TX3DNode* FNode;
};

// ---------------------------------------------------------------------------------------------
// Base node

// The base of every X3D and VRML node. A node owns the fields and events its class declares
// (interface declarations own theirs), knows the node-valued fields that hold it (its parent
// fields) and its VRML 1.0 parents and children, holds the PROTO, ROUTE, IMPORT and EXPORT
// statements written in its body, the interface declarations of nodes that accept them, the
// functionality objects attached to it, and the scene that processes its events.
//
// Lifetime: a node is alive while a node-valued field (TSFNode, TMFNode, not a weak link)
// holds it, a VRML 1.0 parent has it among its children, or its KeepExistingCount is above
// 0. Removing its last holder frees it at once (RemoveParentField, VRML1ChildRemove,
// VRML1ChildReplace). A node that was never placed anywhere belongs to its creator (a
// NodeOwner from Create). Freeing a node releases what it holds; nodes released that way
// are freed one after the other from a work list, so destroying a chain of any depth takes
// no stack.
//
// Node classes: the constructor only initialises members; CreateNode declares the fields and
// events (calling the parent class's CreateNode first: AddField, AddEvent, change kinds,
// DefaultContainerField, the VRML 1.0 flags); AfterCreate is the hand-written rest. A class
// with an X3D type name declares `static std::string ClassX3DType()` and overrides X3DType
// to return it; a class that serves only some file versions declares
// `static bool ForVersion(const TX3DVersion&)`.
class TX3DNode : public TX3DFileItem {
  OSTREL_CLASS(TX3DNode, TX3DFileItem)
public:
  TX3DNode() = default;
  // Runs the destruction notifications (the global ones, then the node's own), releases the
  // VRML 1.0 children, the prototype links, the statements, the functionalities, the events
  // and fields (which release the nodes they hold) and the interface declarations.
  ~TX3DNode() override;

  // ---- Creation

  // Node memory (see the module's header): from the chunks of the TX3DNodeMemoryScope open
  // on the thread, else from the heap; aligned to 8 bytes.
  static void* operator new(size_t size) { return X3DNodeMemoryAllocate(size); }
  static void operator delete(void* node, size_t size) noexcept { X3DNodeMemoryFree(node, size); }

  // A new node of class T: `new T`, Name and BaseUrl, CreateNode, then AfterCreate.
  template <class T>
  static NodeOwner<T> Create(std::string name = {}, const std::string& baseUrl = {}) {
    static_assert(alignof(T) <= X3DItemBlockHeaderSize, "node memory is aligned to 8 bytes");
    NodeOwner<T> node(new T());
    static_cast<TX3DNode*>(node.get())->Construct(std::move(name), baseUrl);
    return node;
  }
  // The same for a class reference. Raises EInternalError for a class that is not a node
  // class with a plain constructor; for TX3DUnknownNode, Exception "You cannot create
  // Unknown node using default constructor".
  static NodeOwner<TX3DNode> Create(const TClassInfo& nodeClass, std::string name = {},
                                    const std::string& baseUrl = {});

  // ---- Holders

  // Frees the node when it has no VRML 1.0 parents, no parent fields and a KeepExistingCount
  // of 0 (or below). Callers test for null themselves (FreeIfUnusedAndNil does).
  void FreeIfUnused();
  // Between these calls (they nest) nodes left unused are freed only when the outermost
  // call ends: a scene defers while it processes changes and events, so that a node whose
  // own event makes it unused (an Inline's content unloading that Inline) lives until its
  // code has returned.
  static void BeginDeferredRelease();
  static void EndDeferredRelease();
  // Whether FreeIfUnused would free the node.
  bool Unused() const {
    return FParentFields.empty() && FKeepExistingCount <= 0 && (!FRare || FRare->VRML1Parents.empty());
  }
  // While the count is above 0, FreeIfUnused does not free the node.
  void KeepExistingBegin() { ++FKeepExistingCount; }
  void KeepExistingEnd() { --FKeepExistingCount; }
  int32_t KeepExistingCount() const { return FKeepExistingCount; }
  // Records one more occurrence of the node in `field` (only TSFNode and TMFNode call it).
  void AddParentField(TX3DField* field) { FParentFields.push_back(field); }
  // Removes one occurrence of `field`, then FreeIfUnused. Raises ECheckFailed
  // "RemoveParentField: parent not found" when `field` holds no occurrence.
  void RemoveParentField(TX3DField* field);
  // Every TSFNode or TMFNode field that holds the node, once per occurrence.
  TX3DField* ParentFields(int32_t index) const;
  int32_t ParentFieldsCount() const { return static_cast<int32_t>(FParentFields.size()); }
  // Calls `callback` with the node when it is destroyed (after the global notifications).
  void AddDestructionNotification(const TNodeDestructionNotification& callback);
  // Removes the first equal callback; nothing when there is none.
  void RemoveDestructionNotification(const TNodeDestructionNotification& callback);

  // ---- Identity

  // The DEF name; empty for an unnamed node.
  const std::string& Name() const { return FName; }
  void SetName(std::string v) { FName = std::move(v); }
  // The URL against which relative URLs in the node resolve.
  const std::string& BaseUrl() const { return FBaseUrl ? FBaseUrl->Text : NoText(); }
  void SetBaseUrl(const std::string& v);
  // The registered type name of the class; empty here.
  static std::string ClassX3DType() { return {}; }
  // Whether the class represents its type in a file of `version`; true here.
  static bool ForVersion(const TX3DVersion& version) {
    (void)version;
    return true;
  }
  // The node's type name: ClassX3DType of the class (unknown and prototype nodes return
  // their own type name).
  virtual std::string X3DType() const { return ClassX3DType(); }
  // For messages: the X3D type; when the class name is not "T" + type + "Node" (ASCII case
  // ignored), the class name alone for an empty type, else type + ":" + class name; then
  // "(" + name + ")" for a named node.
  std::string NiceName() const;
  // `relativeUrl` without a leading "//", resolved against BaseUrl (CombineUrl).
  std::string PathFromBaseUrl(std::string_view relativeUrl) const;
  // Class-level answer (the same for every node of a class): how a change of the node's
  // transform-related content is propagated by the scene; ntcNone here. Switch, LOD, the
  // transforming groups, geometry, 3D backgrounds, Fog, viewpoints, lights and the Proximity
  // and Visibility sensors answer their own value.
  virtual TNodeTransformationChange TransformationChange() const { return TNodeTransformationChange::ntcNone; }
  // The same answer, under the name the node behaviour and the scene's transform-change walk
  // use.
  TNodeTransformationChange TransformDependency() const { return TransformationChange(); }

  // ---- Scene

  // The scene that processes the node's events and changes; null outside a scene (set and
  // cleared by the scene).
  TX3DEventsEngine* Scene() const { return FScene; }
  void SetScene(TX3DEventsEngine* v) { FScene = v; }
  // The scene's shape association of the node (kept by the scene, passed on untouched).
  TObject* SceneShapes() const { return FSceneShapes; }
  void SetSceneShapes(TObject* v) { FSceneShapes = v; }
  // Sets Scene to null on the node and on every node below it (all children, not only the
  // active ones).
  void UnregisterScene();

  // ---- Fields and events

  // Appends a field. The node owns it unless it has a ParentInterfaceDeclaration (which owns
  // it then); a TSFNode or TMFNode also joins its node-valued fields. Returns the field.
  TX3DField* AddField(TX3DField* field);
  template <class T>
  T* AddField(std::unique_ptr<T> field) {
    T* result = field.release();
    // A class that is neither node-valued nor a base of those needs no question at run time.
    if constexpr (std::is_base_of_v<TSFNode, T>) AddSFNodeField(result);
    else if constexpr (std::is_base_of_v<TMFNode, T>) AddMFNodeField(result);
    else if constexpr (!std::is_base_of_v<T, TSFNode> && !std::is_base_of_v<T, TMFNode>) AddPlainField(result);
    else AddField(static_cast<TX3DField*>(result));
    return result;
  }
  // All fields in declaration order.
  TX3DField* Fields(int32_t index) const { return FFields[index]; }
  int32_t FieldsCount() const { return static_cast<int32_t>(FFields.Count()); }
  // The first field whose name or alternative name is `name`; -1 when none.
  int32_t IndexOfField(std::string_view name) const;
  // Appends an explicit (inputOnly or outputOnly) event, owned as fields are. Returns it.
  TX3DEvent* AddEvent(TX3DEvent* event);
  template <class T>
  T* AddEvent(std::unique_ptr<T> event) {
    T* result = event.get();
    AddEvent(static_cast<TX3DEvent*>(event.release()));
    return result;
  }
  // The events in declaration order; an event made at its first use (TX3DOnDemandEvent) is
  // made here with the node's others that wait, and counts from the start.
  TX3DEvent* Events(int32_t index) const {
    MakeWaitingEvents();
    return FEvents[index];
  }
  int32_t EventsCount() const { return static_cast<int32_t>(FEvents.Count()); }
  int32_t IndexOfEvent(std::string_view name) const {
    MakeWaitingEvents();
    return static_cast<int32_t>(TX3DEventList::IndexOfName(FEvents.Span(), name));
  }
  // Whether the event at `index` exists yet. Until it does it has no receivers but its
  // class's, no IS clauses and no position of its own, so walks that only read such state may
  // skip it. Raises EListError for an index outside the events.
  bool EventMade(int32_t index) const {
    (void)FEvents[index];
    return !FEventsWaiting || FEvents.begin()[index];
  }
  // The first of: a field by name or alternative name; for "set_" + a field name or a field
  // name + "_changed", that exposed field's input or output event; an explicit event by
  // name. When none matches: EX3DNotFound "Cannot find field or event "NAME" on node
  // "NICE NAME"" with `raiseException`, else null.
  TX3DFieldOrEvent* FieldOrEvent(std::string_view name, bool raiseException = false) const;
  // An exposed field's event as above, else an explicit event (a plain field name is not an
  // event here). When none: EX3DNotFound "Cannot find event "NAME" on node "NICE NAME"" with
  // `raiseException`, else null.
  TX3DEvent* AnyEvent(std::string_view name, bool raiseException = false) const;
  // The field that an input event sets: here the exposed field whose "set_" event is
  // `event`; null when none.
  virtual TX3DField* FieldByEventIn(const TX3DEvent* event) const;
  // The exposed field whose "_changed" event is `event`; null when none.
  virtual TX3DField* FieldByEventOut(const TX3DEvent* event) const;
  // The node's TSFNode and TMFNode fields, in declaration order.
  std::span<TSFNode* const> SFNodeFields() const { return FSFNodeFields.Span(); }
  std::span<TMFNode* const> MFNodeFields() const { return FMFNodeFields.Span(); }

  // ---- Interface declarations

  // Which access types may be declared inside the node body; empty for ordinary nodes.
  TX3DAccessTypes HasInterfaceDeclarations() const { return TX3DAccessTypes::FromBits(FHasInterfaceDeclarations); }
  // Stores the set; InterfaceDeclarations is freed when it becomes empty and created (empty)
  // when it was missing.
  void SetHasInterfaceDeclarations(TX3DAccessTypes value);
  // The declarations made in the node body (owning them); null exactly while
  // HasInterfaceDeclarations is empty.
  TX3DInterfaceDeclarationList* InterfaceDeclarations() const {
    return FRare ? FRare->InterfaceDeclarations.get() : nullptr;
  }
  // Declares `field` for the node: a new declaration owning it (its ParentInterfaceDeclaration
  // and ParentNode are set) is appended to InterfaceDeclarations and passed to
  // PostAddInterfaceDeclaration. Returns the field. Raises EInternalError when the node
  // accepts no declarations.
  TX3DField* AddCustomField(std::unique_ptr<TX3DField> field);
  // What follows the addition of a declaration: here Declaration.AddFieldOrEvent(this), so
  // the declared item joins Fields or Events.
  virtual void PostAddInterfaceDeclaration(TX3DInterfaceDeclaration* declaration);

  // ---- Statements

  // Each list is created on its first add; the node owns what is added. An indexed read
  // while the list does not exist raises ERangeError "Prototypes list is empty, but tried to
  // access index N" (Routes, Imports, Exports alike); an index outside an existing list
  // raises EListError.
  TX3DPrototypeBase* AddPrototype(std::unique_ptr<TX3DPrototypeBase> prototype);
  TX3DPrototypeBase* Prototypes(int32_t index) const;
  int32_t PrototypesCount() const {
    return FRare && FRare->Prototypes ? static_cast<int32_t>(FRare->Prototypes->Count()) : 0;
  }
  TX3DRoute* AddRoute(std::unique_ptr<TX3DRoute> route);
  TX3DRoute* Routes(int32_t index) const;
  int32_t RoutesCount() const { return FRare && FRare->Routes ? static_cast<int32_t>(FRare->Routes->Count()) : 0; }
  // A new route from `source` to `destination` (fields or events; each ending set directly,
  // a failure leaving that ending empty with its warning), added to the node's routes.
  TX3DRoute* AddRouteBetween(TX3DFieldOrEvent* source, TX3DFieldOrEvent* destination);
  TX3DImport* AddImport(std::unique_ptr<TX3DImport> import);
  TX3DImport* Imports(int32_t index) const;
  int32_t ImportsCount() const { return FRare && FRare->Imports ? static_cast<int32_t>(FRare->Imports->Count()) : 0; }
  TX3DExport* AddExport(std::unique_ptr<TX3DExport> exportItem);
  TX3DExport* Exports(int32_t index) const;
  int32_t ExportsCount() const { return FRare && FRare->Exports ? static_cast<int32_t>(FRare->Exports->Count()) : 0; }

  // ---- Functionalities

  // Attaches a behaviour object (owned by the node), then refreshes TransformFunctionality
  // and TimeFunctionality. Returns it.
  TNodeFunctionality* AddFunctionality(std::unique_ptr<TNodeFunctionality> functionality);
  template <class T>
  T* AddFunctionality(std::unique_ptr<T> functionality) {
    T* result = functionality.get();
    AddFunctionality(std::unique_ptr<TNodeFunctionality>(functionality.release()));
    return result;
  }
  // The first attached functionality whose class descends from `functionalityClass`; null
  // when none.
  TNodeFunctionality* Functionality(const TClassInfo& functionalityClass) const;
  template <class T>
  T* Functionality() const {
    return static_cast<T*>(Functionality(T::StaticClass()));
  }
  // The first attached functionality of these classes; null when none.
  TTransformFunctionality* TransformFunctionality() const { return FTransformFunctionality; }
  TTimeDependentFunctionality* TimeFunctionality() const { return FTimeFunctionality; }

  // ---- VRML 1.0 children

  // Whether VRML 1.0 children may be inserted (false by default).
  bool VRML1ChildrenAllowed() const { return FVRML1ChildrenAllowed; }
  void SetVRML1ChildrenAllowed(bool v) { FVRML1ChildrenAllowed = v; }
  // Whether the classic body parser reads unrecognised content as VRML 1.0 children (false
  // by default).
  bool VRML1ChildrenParsingAllowed() const { return FVRML1ChildrenParsingAllowed; }
  void SetVRML1ChildrenParsingAllowed(bool v) { FVRML1ChildrenParsingAllowed = v; }
  // Inserts `child` at `index` and adds this node to the child's VRML1Parents. Raises
  // ECheckFailed "Node "TYPE" is not allowed to have child node of type CHILD TYPE" unless
  // VRML1ChildrenAllowed (nothing changes then), EListError for an index outside 0..count.
  void VRML1ChildInsert(int32_t index, TX3DNode* child);
  void VRML1ChildAdd(TX3DNode* child) { VRML1ChildInsert(VRML1ChildrenCount(), child); }
  // Removes the entry and this node once from the child's VRML1Parents, then the child's
  // FreeIfUnused.
  void VRML1ChildRemove(int32_t index);
  // Puts `child` at `index` (nothing when it is there already); the old child loses this
  // parent and is freed when unused. Raises ECheckFailed "Node TYPE is not allowed to have
  // child node of type CHILD TYPE" unless VRML1ChildrenAllowed.
  void VRML1ChildReplace(int32_t index, TX3DNode* child);
  // Removes the children from the first on.
  void VRML1ChildrenClear();
  TX3DNode* VRML1Children(int32_t index) const;
  int32_t VRML1ChildrenCount() const { return static_cast<int32_t>(FVRML1Children.size()); }
  // The nodes that have this node among their VRML 1.0 children, once per insertion.
  TX3DNode* VRML1Parents(int32_t index) const;
  int32_t VRML1ParentsCount() const { return FRare ? static_cast<int32_t>(FRare->VRML1Parents.size()) : 0; }
  // Whether the VRML 1.0 children are saved with the node; true here (false for Inline, whose
  // only VRML 1.0 child is its loaded content).
  virtual bool VRML1ChildrenSaveToStream() const { return true; }
  // The same answer, under the name the node behaviour uses.
  bool SavesVRML1Children() const { return VRML1ChildrenSaveToStream(); }

  // ---- Enumeration and search

  // `func(this, child)` for each VRML 1.0 child, the value of each TSFNode field that is not
  // null and not a weak link, each item of each TMFNode field, then, for a prototype
  // instance, PrototypeInstanceSourceNode and PrototypeInstanceHelpers (when set). Stops at
  // and returns the first non-null result.
  void* DirectEnumerateAll(const TEnumerateChildrenFunction& func);
  // The children that are active for the node (what traversal and rendering visit); here
  // the VRML 1.0 children. Stops at and returns the first non-null result.
  virtual void* DirectEnumerateActive(const TEnumerateChildrenFunction& func);
  // DirectEnumerateActive, with access to the traverse state stack; the same here.
  virtual void* DirectEnumerateActiveForTraverse(const TEnumerateChildrenFunction& func,
                                                 TX3DGraphTraverseStateStack* stateStack);
  // DirectEnumerateActive when `onlyActive`, else DirectEnumerateAll.
  void* DirectEnumerate(const TEnumerateChildrenFunction& func, bool onlyActive) {
    return onlyActive ? DirectEnumerateActive(func) : DirectEnumerateAll(func);
  }
  // `proc` for the node and everything below it, in pre-order; a node reachable along
  // several paths is visited once per path. With a class, only for the nodes of that class
  // (or a descendant).
  void EnumerateNodes(const TX3DNodeProc& proc, bool onlyActive);
  void EnumerateNodes(const TClassInfo& nodeClass, const TX3DNodeProc& proc, bool onlyActive);
  // The same for any callable taking the node.
  template <class F>
    requires(std::invocable<F&, TX3DNode*> && !std::is_same_v<std::remove_cvref_t<F>, TX3DNodeProc>)
  void EnumerateNodes(F&& proc, bool onlyActive) {
    if (!onlyActive) {
      WalkAll([&proc](TX3DNode* node) -> void* {
        proc(node);
        return nullptr;
      });
      return;
    }
    TCallableProc<F> call{proc};
    EnumerateNodes(TX3DNodeProc::Make(&call, &TCallableProc<F>::Call), onlyActive);
  }
  template <class F>
    requires(std::invocable<F&, TX3DNode*> && !std::is_same_v<std::remove_cvref_t<F>, TX3DNodeProc>)
  void EnumerateNodes(const TClassInfo& nodeClass, F&& proc, bool onlyActive) {
    TCallableProc<F> call{proc};
    EnumerateNodes(nodeClass, TX3DNodeProc::Make(&call, &TCallableProc<F>::Call), onlyActive);
  }
  // Pre-order as EnumerateNodes; returns the first non-null result of `func` (null when
  // none).
  void* SearchNodes(const TX3DNodeSearchFunction& func, bool onlyActive);
  // The first node in pre-order that descends from `nodeClass` and is named `name`
  // (case-sensitive); null when none.
  TX3DNode* TryFindNodeByName(const TClassInfo& nodeClass, std::string_view name, bool onlyActive);
  // Whether `node` occurs in the graph below (the node itself included).
  bool IsNodePresent(const TX3DNode* node, bool onlyActive);
  // Calls `func(this, child)` for each VRML 1.0 child, each TSFNode value (not null, not a
  // weak link) and each TMFNode item. A child left unchanged is walked into; a changed one
  // is removed from its place and, when the new node is not null, the new node is put at the
  // same place (the new node is kept alive meanwhile, even when only the old one held it).
  // Returns the number of replacements in the whole walk.
  int32_t EnumerateReplaceChildren(const TEnumerateReplaceNodesFunction& func);

  // ---- Traversal

  // Traverses the graph from this node with a cleared state pushed on the shared traverse
  // state stack (popped again also when an exception passes); `func` is called for the
  // nodes of `nodeClass`. Returns the first non-null result of `func`.
  void* Traverse(const TClassInfo& nodeClass, const TTraversingFunc& func);
  // One node of a traversal: BeforeTraverse; `func` when the node descends from `nodeClass`
  // (a non-null result ends the traversal); MiddleTraverse; the children that
  // DirectEnumerateActiveForTraverse gives (unless `func` said not to); AfterTraverse (also
  // when the traversal ended or an exception passes). When the traversal goes on and the
  // node's class is exactly one of the nine VRML 1.0 state classes, the node becomes that
  // kind's node in the top state. A node met ContentLimits().ParseNestingDepth levels deep
  // (counting the nested visits of every traversal under way) is skipped with its children,
  // after the warning (category "X3D", once per outermost traversal) "Node NICE NAME is nested
  // deeper than N levels (a node inside itself?): it and the nodes below it are not
  // traversed": a node inside itself ends there.
  void* TraverseInternal(TX3DGraphTraverseStateStack* stateStack, const TClassInfo& nodeClass,
                         const TTraversingFunc& func, const TTraversingInfo* parentInfo);
  // The same walk started below the node: the children that DirectEnumerateActiveForTraverse
  // gives are traversed fully, the node's own hooks and `func` are not applied to it.
  void* TraverseChildrenInternal(TX3DGraphTraverseStateStack* stateStack, const TClassInfo& nodeClass,
                                 const TTraversingFunc& func, const TTraversingInfo* parentInfo);
  // Traversal hooks. BeforeTraverse here counts a prototype instance in the top state's
  // PrototypeDepth; AfterTraverse undoes it; MiddleTraverse does nothing.
  virtual void BeforeTraverse(TX3DGraphTraverseStateStack* stateStack);
  virtual void MiddleTraverse(TX3DGraphTraverseStateStack* stateStack);
  virtual void AfterTraverse(TX3DGraphTraverseStateStack* stateStack);
  // Run by a grouping node on each child before its children are traversed (lights, clip
  // planes, pointing-device sensors and local fog act on the group's state); empty here.
  virtual void GroupBeforeTraverse(TX3DGraphTraverseState* state, bool& wasPointingDeviceSensor);

  // ---- Prototype instances

  // True when the node is the expansion of a prototype instance.
  bool PrototypeInstance() const { return FPrototypeInstance; }
  void SetPrototypeInstance(bool v) { FPrototypeInstance = v; }
  // The instance node from which the node was expanded, and the extra body nodes kept with
  // the expansion: owned by the node (set them only on a node that nothing else frees them
  // through); freed with it. A body node after the first may hold the first one again (a
  // USE of it), so that the expansion holds the node it belongs to: the setters note that,
  // and FreeIfUnused then frees the node with its expansion once nothing outside what the
  // node holds still holds it or anything it holds.
  TX3DPrototypeNode* PrototypeInstanceSourceNode() const { return FRare ? FRare->PrototypeInstanceSourceNode : nullptr; }
  void SetPrototypeInstanceSourceNode(TX3DPrototypeNode* v);
  TX3DNode* PrototypeInstanceHelpers() const { return FRare ? FRare->PrototypeInstanceHelpers : nullptr; }
  void SetPrototypeInstanceHelpers(TX3DNode* v);

  // ---- XML encoding

  // The field the node goes into in the XML encoding when its element gives no
  // containerField (set by the node classes).
  const std::string& DefaultContainerField() const {
    return FDefaultContainerField ? *FDefaultContainerField : NoText();
  }
  // The texts are few (field names), so each is kept once, shared by the nodes that name it,
  // to the end of the program.
  void SetDefaultContainerField(std::string_view v);
  // The field that receives the XML CDATA content of the element; null when none.
  TMFString* CDataField() const { return FRare ? FRare->CDataField : nullptr; }
  void SetCDataField(TMFString* v) {
    if (v || FRare) Rare().CDataField = v;
  }

  // ---- Reading

  // The classic body: "{", the body elements (or, where VRML1ChildrenParsingAllowed, VRML 1.0
  // children) up to "}", which is consumed; then BaseUrl from the reader and ParseAfter.
  // Raises EX3DParserError "Invalid X3D node content (...) inside "TYPE": got TOKEN" for
  // content it cannot place; the node is left to the caller to free.
  virtual void Parse(TX3DLexer& lexer, TX3DReaderNames& reader);
  // One element of a classic body at the current token: a field value or IS clause, an
  // event's IS clause, VRML 1.0 "fields [...]" and "isA" (read and dropped), an interface
  // declaration (when the node accepts its access type), PROTO, EXTERNPROTO, ROUTE, IMPORT,
  // EXPORT. False (nothing read) when the token starts none of these.
  virtual bool ParseNodeBodyElement(TX3DLexer& lexer, TX3DReaderNames& reader, int32_t positionInParent);
  // The XML content of the node's element: attributes as field values, child elements as
  // node values (by containerField), statements, IS connections and <field> declarations,
  // CDATA into CDataField; then ParseAfter. A node that accepts declarations reads its IS
  // connections after all its other children, so they may name fields declared after them.
  // Problems are warnings (category "X3D").
  void ParseXML(const TDOMElement& element, TX3DReaderNames& reader);
  // Run after the body was read in either encoding; nothing here.
  virtual void ParseAfter(TX3DReaderNames& reader) { (void)reader; }

  // ---- Saving

  // NodeSaveToStream(writer, ""), then in the classic encoding a line end.
  void SaveToStream(TX3DWriter& writer) override;
  // Writes the node as the value of a field named `containerField` (empty at the top level):
  // the whole node, or USE when the writer's node table already holds it (by identity); a
  // prototype instance's expansion writes its instance node instead. Classic: "DEF NAME TYPE
  // {", the content sorted by PositionInParent, the IS clauses, "}". XML: an element, its
  // attribute values, then its child elements. `writer` must be a TX3DWriterNames (else
  // EX3DError "Cannot save node NICE NAME: node saving needs the X3D writer").
  void NodeSaveToStream(TX3DWriter& writer, const std::string& containerField);

  // ---- Copying

  // A copy of the graph below the node, with shared nodes shared and cycles kept. On an
  // exception the copies made so far are freed (those in cycles of their own excepted).
  NodeOwner<TX3DNode> DeepCopy();
  // The copy of this node within `copyState`: DeepCopyCreate, the pair recorded, then the
  // VRML 1.0 children, the interface declarations, the fields (node values through the
  // state) with their exposed events, the explicit events, the routes, IMPORTs and EXPORTs,
  // the prototype links and DefaultContainerField. Prototypes, functionalities, Scene,
  // destruction notifications and the keep-existing count are not copied.
  virtual TX3DNode* DeepCopyCore(TX3DNodeDeepCopyState& copyState);
  // A new empty node of the same class with the same Name and BaseUrl (not held by anything).
  virtual TX3DNode* DeepCopyCreate(TX3DNodeDeepCopyState& copyState);

protected:
  // Declares the class's fields and events; nothing here. Overrides call the parent class's
  // CreateNode first.
  virtual void CreateNode() {}
  // The hand-written part of creation, after CreateNode: receivers, functionalities, change
  // kinds, alternative names; nothing here.
  virtual void AfterCreate() {}
  // The second phase of creation: Name, BaseUrl, room for the declared fields and events,
  // CreateNode, AfterCreate.
  void Construct(std::string name, const std::string& baseUrl);
  // How many fields and explicit events CreateNode declares (the class's and its ancestors'):
  // the lists are made that large (in the block below) before it runs, so they grow no more;
  // 0 here.
  virtual int32_t DeclaredFieldsCount() const { return 0; }
  virtual int32_t DeclaredEventsCount() const { return 0; }
  // How many of those fields are TSFNode and TMFNode fields; 0 here.
  virtual int32_t DeclaredSFNodeFieldsCount() const { return 0; }
  virtual int32_t DeclaredMFNodeFieldsCount() const { return 0; }
  // The room those fields and events take together (X3DItemsBlockSize of their classes): they
  // are made in one block of that size with room for the lists too; 0 here (each from the
  // heap).
  virtual size_t DeclaredItemsSize() const { return 0; }
  // Makes the declared events that wait for their first use (TX3DOnDemandEvent::Make, parent
  // classes first); nothing here. Run once, at the first use of any of them.
  virtual void CreateOnDemandEvents() {}
  // The hand-written part of making them (their receivers); nothing here. Overrides call the
  // parent class's first.
  virtual void AfterCreateOnDemandEvents() {}

private:

  template <class F>
  struct TCallableProc {
    F& Proc;
    void Call(TX3DNode* node) { Proc(node); }
  };
  // Asks for the memory the walks read of the node-valued fields (the next sibling's, while
  // the current child is walked).
  void PrefetchChildLists() const;
  void PrefetchChildItems() const;
  // DirectEnumerateAll for a callable taking the child (defined after the node fields).
  template <class F>
  void* ForEachDirectChild(F&& func);
  // `visit` (taking a node, returning non-null to stop) for the node and everything below it
  // in pre-order, through ForEachDirectChild.
  template <class F>
  void* WalkAll(F&& visit);
  template <class F>
  void* WalkAllFrom(F& visit, TNodeWalkGuard& guard, const TNodeWalkPath* up);
  friend class TX3DNodeDeepCopyState;
  template <class T>
  friend class TX3DOnDemandEvent;
  friend class TSFNode;
  friend class TMFNode;
  friend struct TX3DNodeRelease;

  // AddField of a field known to be of each kind.
  void AddSFNodeField(TSFNode* field);
  void AddMFNodeField(TMFNode* field);
  void AddPlainField(TX3DField* field) { FFields.push_back(field); }
  // Makes the events that wait for their first use, when some do.
  void MakeWaitingEvents() const {
    if (FEventsWaiting) MakeWaitingEventsNow();
  }
  [[gnu::noinline]] void MakeWaitingEventsNow() const;
  // Keeps the next place of the events for an event made at its first use.
  void KeepEventPlace();
  // Puts `event` in the first place kept; returns it.
  TX3DEvent* PlaceWaitingEvent(std::unique_ptr<TX3DEvent> event);

  // Notes whether the prototype links hold this node (TRareState::PrototypeLinksHoldNode).
  void NotePrototypeLinks();
  // FreeIfUnused of a node held by its own prototype links: when everything that holds the
  // node, or anything reachable from it, is itself reachable from it (and nothing of it has
  // a keep-existing count), lets go of the links, which frees the whole cycle.
  void FreeIfOnlyItsExpansionHoldsIt();
  // Removes one occurrence of `field` from ParentFields without freeing; false when none.
  bool DetachParentField(const TX3DField* field);
  // Removes this node once from the VRML1Parents of `child`.
  void DetachFromVRML1Child(TX3DNode* child);
  // Runs the global and the node's own destruction notifications, once.
  void NotifyDestruction();

  // What the walks read first, together.
  x3dnodes::TVectorOnDemand<TX3DNode*> FVRML1Children;
  // In the room of the node's block, like the fields.
  x3dnodes::TItemPointerList<TSFNode> FSFNodeFields;
  x3dnodes::TItemPointerList<TMFNode> FMFNodeFields;
  // How many SFNodeFields hold a node (weak links not counted), kept by the fields: the
  // walks look into the fields only when some do. A field listed by two nodes makes its
  // nodes always look.
  int32_t FSFNodeValuesHeld = 0;
  bool FSFNodeValuesUntracked = false;
  bool FPrototypeInstance = false;
  // Whether places of Events are kept (null) for events made at their first use.
  mutable bool FEventsWaiting = false;

  // Owned; most nodes have none or one, held in place.
  x3dnodes::TOneInPlaceList<TNodeFunctionality> FFunctionalities;
  TTransformFunctionality* FTransformFunctionality = nullptr;
  TTimeDependentFunctionality* FTimeFunctionality = nullptr;
  std::string FName;
  // A text shared by counting its holders (the nodes and the latest one given).
  struct TSharedText {
    explicit TSharedText(const std::string& text) : Text(text) {}
    std::atomic<int64_t> Holders{1};
    const std::string Text;
  };
  static void Hold(TSharedText* text) noexcept {
    if (text) text->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(TSharedText* text) noexcept {
    if (text && text->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete text;
  }
  // Null for none; the nodes made one after the other with one base URL share its text.
  TSharedText* FBaseUrl = nullptr;
  static const std::string& NoText() {
    static const std::string empty;
    return empty;
  }
  x3dnodes::TOneInPlaceList<TX3DField> FParentFields;
  x3dnodes::TItemPointerList<TX3DField> FFields;
  x3dnodes::TItemPointerList<TX3DEvent> FEvents;
  // The node's hold on the block its declared fields and events were made in (null when
  // none).
  x3dfields::TItemBlock* FItemBlock = nullptr;
  // A shared text (SetDefaultContainerField); null for none.
  const std::string* FDefaultContainerField = nullptr;
  // What few nodes have, made when first needed (null for most nodes): VRML 1.0 parents, the
  // prototype expansion's nodes, statements, interface declarations, the CDATA field and
  // destruction notifications.
  struct TRareState {
    TRareState();
    ~TRareState();
    std::vector<TX3DNode*> VRML1Parents;
    TX3DPrototypeNode* PrototypeInstanceSourceNode = nullptr;
    TX3DNode* PrototypeInstanceHelpers = nullptr;
    // Whether the source node or the helpers hold this node (at the time they were set).
    bool PrototypeLinksHoldNode = false;
    std::unique_ptr<TX3DPrototypeBaseList> Prototypes;
    std::unique_ptr<TX3DRouteList> Routes;
    std::unique_ptr<TX3DFileItemList> Imports;
    std::unique_ptr<TX3DFileItemList> Exports;
    std::unique_ptr<TX3DInterfaceDeclarationList> InterfaceDeclarations;
    TMFString* CDataField = nullptr;
    std::unique_ptr<TNodeDestructionNotificationList> DestructionNotifications;
  };
  TRareState& Rare();
  std::unique_ptr<TRareState> FRare;
  TX3DEventsEngine* FScene = nullptr;
  TObject* FSceneShapes = nullptr;
  int32_t FKeepExistingCount = 0;
  bool FVRML1ChildrenAllowed = false;
  bool FVRML1ChildrenParsingAllowed = false;
  // The release bookkeeping: queued on the work list, notifications run.
  bool FReleaseQueued = false;
  bool FDestructionNotified = false;
  // The bits of HasInterfaceDeclarations (one per access type).
  uint8_t FHasInterfaceDeclarations = 0;
};

// A declared event of a node class that is made at its first use rather than with the node
// (an event most nodes of the class never use). It stands where the class's event pointer
// would: it converts to the event, and reaching it by any way (this member, Events, the
// searches by name, routes, IS clauses) makes it, with the node's other waiting events, in
// the state a new event has, at the place among Events that its declaration keeps.
template <class T>
class TX3DOnDemandEvent {
public:
  TX3DOnDemandEvent() = default;
  TX3DOnDemandEvent(const TX3DOnDemandEvent&) = delete;
  TX3DOnDemandEvent& operator=(const TX3DOnDemandEvent&) = delete;

  // The event (null before the node's creation declared it).
  T* get() const {
    if (FBits & WaitingBit) reinterpret_cast<const TX3DNode*>(FBits & ~WaitingBit)->MakeWaitingEventsNow();
    return reinterpret_cast<T*>(FBits);
  }
  operator T*() const { return get(); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  // Whether the event exists yet.
  bool Made() const { return FBits != 0 && !(FBits & WaitingBit); }

  // For the declaring class's CreateNode: the event waits, its place kept in `node`'s events.
  void Wait(TX3DNode& node) {
    node.KeepEventPlace();
    FBits = reinterpret_cast<uintptr_t>(&node) | WaitingBit;
  }
  // For the declaring class's CreateOnDemandEvents: makes the event (`make` returns it) when
  // it waits, and puts it in its place.
  template <class F>
  void Make(TX3DNode& node, F&& make) {
    if (!(FBits & WaitingBit)) return;
    std::unique_ptr<T> event = make();
    T* result = event.get();
    node.PlaceWaitingEvent(std::move(event));
    FBits = reinterpret_cast<uintptr_t>(result);
  }

private:
  static constexpr uintptr_t WaitingBit = 1;
  // The event, or the node with WaitingBit while the event waits.
  mutable uintptr_t FBits = 0;
};

// The node that stands for one use of a prototype: its fields and events are copies of the
// prototype's interface items, holding the instance's values (the interface defaults,
// changed by the instance body). The expansion (Instantiate) comes with the prototypes.
class TX3DPrototypeNode : public TX3DNode {
  OSTREL_CLASS(TX3DPrototypeNode, TX3DNode)
public:
  TX3DPrototypeNode() = default;
  // The instance of `prototype` (not owned; it must outlive the node): the base node's
  // creation, with a copy of each item of the prototype's InstanceInterface added.
  static NodeOwner<TX3DPrototypeNode> CreatePrototypeNode(std::string name, std::string baseUrl,
                                                          TX3DPrototypeBase* prototype);
  // The prototype instantiated (valid while its declaration lives: the file or body that
  // declared it).
  TX3DPrototypeBase* Prototype() const { return FPrototype; }
  // The prototype's name (kept by the node).
  std::string X3DType() const override { return FPrototypeName; }
  // An instance node of the same prototype whose fields and events are made like this
  // node's (the prototype itself is not consulted, so copies outlive its declaration).
  TX3DNode* DeepCopyCreate(TX3DNodeDeepCopyState& copyState) override;
  // The expansion of the instance: a copy of the prototype's body, its IS clauses bound to
  // this node's fields and events, whose first node is returned (named as this node; the
  // caller owns it). That node then owns this node (PrototypeInstanceSourceNode) and the rest
  // of the body copy (PrototypeInstanceHelpers): on success the caller must hold this node
  // by nothing but an owner it releases without freeing (NodeOwner::release). Raises
  // EX3DPrototypeInstantiateError when the instance cannot be expanded (the node unchanged):
  // an empty body, an external prototype not loaded, an unknown prototype class, a body
  // beyond the node budget of prototype expansion.
  NodeOwner<TX3DNode> Instantiate();

protected:
  // Refuses creation without a prototype (EInternalError "TX3DPrototypeNode node must be
  // created using CreatePrototypeNode, never default constructor"); copies the interface.
  void CreateNode() override;

private:
  TX3DPrototypeBase* FPrototype = nullptr;
  std::string FPrototypeName;
  // While a copy is created: the node whose fields and events it takes.
  const TX3DPrototypeNode* FInterfaceSource = nullptr;
};

// A node whose type name is neither a prototype in scope nor a registered node class: a
// placeholder of that type without fields, so that the rest of the file can be read.
class TX3DUnknownNode : public TX3DNode {
  OSTREL_CLASS(TX3DUnknownNode, TX3DNode)
public:
  // The way to make one: the base node's creation with `name` and `baseUrl`, then the type.
  static NodeOwner<TX3DUnknownNode> CreateUnknown(std::string name, std::string baseUrl, std::string x3dType);
  // The type name it was created with.
  std::string X3DType() const override { return FX3DType; }
  // CreateUnknown(Name, BaseUrl, X3DType).
  TX3DNode* DeepCopyCreate(TX3DNodeDeepCopyState& copyState) override;
  // Skips the body up to its matching "}" and logs (category "VRML/X3D") "Unknown node of
  // type "TYPE" (named "NAME")"; ParseAfter is not called.
  void Parse(TX3DLexer& lexer, TX3DReaderNames& reader) override;

private:
  // Private: the plain creation (TX3DNode::Create) is refused.
  TX3DUnknownNode() = default;
  std::string FX3DType;
};

// ---------------------------------------------------------------------------------------------
// Node-valued fields

class TSFNode;
class TMFNode;
// Events carrying node values.
OSTREL_X3D_EVENT(TSFNodeEvent, TX3DFieldEvent<TSFNode>);
OSTREL_X3D_EVENT(TMFNodeEvent, TX3DFieldEvent<TMFNode>);

// Which nodes a node-valued field accepts: any, those of some classes, or those that have a
// functionality of some class.
enum class TAllowedChildren : uint8_t { acAll, acClasses, acFunctionality };

// A field holding one node or null ("SFNode"). It holds its value and its default: each
// node stored records the field among its parent fields, and is released (freed when nothing
// else holds it) when it leaves. A weak-link field does not hold its node: it forgets the
// node when the node is destroyed. Nodes of classes the field does not accept are stored
// all the same, after a warning.
class TSFNode : public TX3DSingleField {
  using TInherited = TX3DSingleField;
  OSTREL_X3D_FIELD_TYPE(TSFNode, "SFNode", TSFNodeEvent)
  TSFNode() = default;
  ~TSFNode() override;

  // A field accepting the nodes of `allowedChildren` (a node of a descendant class too),
  // owned by `parentNode` (ChildrenParentNode), with `value` as value and default.
  static std::unique_ptr<TSFNode> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::span<const TClassInfo* const> allowedChildren,
                                         TX3DNode* value = nullptr);
  static std::unique_ptr<TSFNode> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::initializer_list<const TClassInfo*> allowedChildren,
                                         TX3DNode* value = nullptr) {
    return Create(parentNode, exposed, name, std::span(allowedChildren.begin(), allowedChildren.size()), value);
  }

  // The node; null for none. Setting releases the old node (which may free it) after the new
  // one is stored and held; nothing when it is the same node.
  TX3DNode* Value() const { return FValue; }
  void SetValue(TX3DNode* node);
  TX3DNode* DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(TX3DNode* node);
  bool DefaultValueExists() const { return FDefaultValueExists; }
  void SetDefaultValueExists(bool v) { FDefaultValueExists = v; }
  // Whether the field refers to its nodes without holding them (false by default). Raises
  // EInternalError "TSFNode.WeakLink cannot change when some node is already assigned" for a
  // change while Value (or DefaultValue) is not null.
  bool WeakLink() const { return FWeakLink; }
  void SetWeakLink(bool value);

  // The node owning the field, as given to Create; null for fields made otherwise. Passed to
  // Enumerate's callback and named in warnings.
  TX3DNode* ChildrenParentNode() const { return FChildrenParentNode; }
  TAllowedChildren AllowedChildrenMode() const { return FAllowedChildrenMode; }
  // The accepted classes (mode acClasses); null in the other modes.
  const TX3DNodeClassesList* AllowedChildrenClasses() const { return FAllowedChildrenClasses; }
  // The accepted functionality class (mode acFunctionality); null in the other modes.
  const TClassInfo* FunctionalityClass() const { return FFunctionalityClass; }
  // Makes the field accept the nodes that have a functionality of `functionalityClass`.
  void SetFunctionalityClass(const TClassInfo& functionalityClass);

  // Mode acAll: true. Mode acClasses: true for null or a node of one of the classes. Mode
  // acFunctionality: true for null or a node with such a functionality.
  bool NodeAllowed(const TX3DNode* node) const;
  bool CurrentChildAllowed() const { return NodeAllowed(FValue); }
  // When `node` is not allowed, logs (category "X3D") "Node "TYPE" is not allowed in the
  // field "NAME"", followed by " of the node "PARENT TYPE"" when ChildrenParentNode is set.
  void WarningIfChildNotAllowed(const TX3DNode* node) const;
  // What a reader does with the node it read for this field: Value := node; a node that is
  // not null is checked against the allowed classes, and, in a weak-link field, a node that
  // nothing holds (declared here rather than used from elsewhere) is freed, Value becomes
  // null and (category "X3D") "A node inside the field "NAME" must be already used elsewhere
  // (use USE clause, do not declare a new node here)" is logged.
  void SetParsedValue(TX3DNode* node);

  // `func(ChildrenParentNode, Value)` when Value is not null and the field is not a weak
  // link; else null.
  void* Enumerate(const TEnumerateChildrenFunction& func) const;
  // Sets the value as an event would: a temporary field (ChildrenParentNode, not exposed,
  // this name) carries `node` through Send.
  using TX3DField::Send;
  void Send(TX3DNode* node);

  // Classic encoding: NULL, or a node (read by the classic reader; an unresolved or cyclic
  // USE is a warning and gives null), stored by SetParsedValue. A node value needs the
  // reader to be a TX3DReaderNames (else EX3DParserError).
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // XML attribute: a DEF name of the reader's scope ("NULL" for none); warnings for a name
  // that names no node and for a node that is still being read.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  // XML child elements: the first is read as the node; a second one is warned about.
  void ParseXMLElement(const TDOMElement& element, TX3DReader& reader) override;
  // NULL for none; else the node (classic: on the line of the field's name), written with
  // the field's name for the writer's version as its container field.
  void SaveToStreamValue(TX3DWriter& writer) const override;
  // xsChildElement for a node, xsAttribute ("NULL") for none.
  TX3DXmlSaving SaveToXmlValue() const override {
    return FValue ? TX3DXmlSaving::xsChildElement : TX3DXmlSaving::xsAttribute;
  }
  // DefaultValueExists and Value is the DefaultValue node.
  bool EqualsDefaultValue() const override { return FDefaultValueExists && FValue == FDefaultValue; }
  // Same name, the other is a TSFNode holding the same node (identity).
  bool EqualsField(const TX3DField& other) const override;
  // From a TSFNode: Value, DefaultValue, DefaultValueExists and the common state.
  void Assign(const TX3DFileItem& source) override;
  // From a TSFNode: the common part, then Value. Raises EX3DFieldAssignInvalidClass
  // otherwise.
  void AssignValue(const TX3DField& source) override;
  // DefaultValue := Value, DefaultValueExists := true.
  void AssignDefaultValueFromValue() override;

protected:
  // Value and DefaultValue null, mode acAll, DefaultValueExists and WeakLink false.
  void CreateUndefined(TX3DNode* parentNode, bool exposed, TX3DItemName name) override;

private:
  friend class TX3DNode;
  // Stores `node` in `slot` (the value when `isValue`), holding it (or watching it, for a
  // weak link), then releases the old one.
  void StoreNode(TX3DNode*& slot, TX3DNode* node, bool isValue);
  void HoldNode(TX3DNode* node);
  void ReleaseNode(TX3DNode* node);
  void WeakNodeDestroyed(TX3DNode* node);

  // First: the small members fit in the room the base leaves in its last word.
  TAllowedChildren FAllowedChildrenMode = TAllowedChildren::acAll;
  bool FDefaultValueExists = false;
  bool FWeakLink = false;
  TX3DNode* FValue = nullptr;
  TX3DNode* FChildrenParentNode = nullptr;
  // Shared by the fields accepting the same classes; never freed while fields exist.
  const TX3DNodeClassesList* FAllowedChildrenClasses = nullptr;
  const TClassInfo* FFunctionalityClass = nullptr;
  TX3DNode* FDefaultValue = nullptr;
  // The node whose SFNodeFields list the field (whose count of held values it keeps).
  TX3DNode* FListingNode = nullptr;
};

// A field holding a list of nodes ("MFNode"). Each node in Items or DefaultItems records the
// field among its parent fields once per occurrence (a node twice in the list counts twice),
// and is released when it leaves. Items may be null only after SetCount grew the list; the
// walks skip null items.
class TMFNode : public TX3DMultField {
  using TInherited = TX3DMultField;
  OSTREL_X3D_FIELD_TYPE(TMFNode, "MFNode", TMFNodeEvent)
  TMFNode() = default;
  ~TMFNode() override;

  // A field accepting the nodes of `allowedChildren`, owned by `parentNode`; its default is
  // the empty list.
  static std::unique_ptr<TMFNode> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::span<const TClassInfo* const> allowedChildren);
  static std::unique_ptr<TMFNode> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::initializer_list<const TClassInfo*> allowedChildren) {
    return Create(parentNode, exposed, name, std::span(allowedChildren.begin(), allowedChildren.size()));
  }
  // The same accepting the nodes that have a functionality of `functionalityClass`.
  static std::unique_ptr<TMFNode> CreateForFunctionality(TX3DNode* parentNode, bool exposed,
                                                         TX3DItemName name,
                                                         const TClassInfo& functionalityClass);

  // The nodes (the list is read-only: change it through the operations below).
  const TX3DNodeList& ItemsList() const { return FItems; }
  TX3DNode* Items(int64_t index) const { return FItems[index]; }
  const TX3DNodeList& DefaultItems() const { return FDefaultItems ? *FDefaultItems : EmptyList(); }
  bool DefaultValueExists() const { return FDefaultValueExists; }
  void SetDefaultValueExists(bool v) { FDefaultValueExists = v; }
  int64_t IndexOf(const TX3DNode* node) const { return FItems.IndexOf(const_cast<TX3DNode*>(node)); }
  // The first item named `name` (TX3DNodeList::FindName).
  TX3DNode* FindName(std::string_view name) const { return FItems.FindName(name); }

  // Appends `node` and records the field with it. Raises EX3DError "Cannot add nil node to
  // an MFNode field NICE NAME" for null.
  void Add(TX3DNode* node);
  // The same at `index` (EListError outside 0..count).
  void Insert(int64_t index, TX3DNode* node);
  // Removes the entry, then releases its node (which may free it).
  void Delete(int64_t index);
  // Deletes the first occurrence of `node`; returns its former index, or -1.
  int64_t Remove(const TX3DNode* node);
  // Removes the entry and the field from the node's parent fields without freeing it: the
  // node then belongs to the caller (freed by the owner unless something else holds it).
  NodeOwner<TX3DNode> Extract(int64_t index);
  // Puts `node` (not null: raises as Add) at `index`; nothing when it is there already. The
  // old node is released after the new one is held.
  void Replace(int64_t index, TX3DNode* node);
  // Releases every item (after emptying the list).
  void Clear();
  void ClearDefault();
  // Makes the items exactly those of `list`, each recorded with the field (the old items are
  // released after the new ones are held).
  void AssignItems(const TX3DNodeList& list);
  void AssignDefaultItems(const TX3DNodeList& list);

  int64_t Count() const override { return FItems.Count(); }
  // Shrinking releases the items beyond the new count; growing appends null entries.
  void SetCount(int64_t value) override;

  TX3DNode* ChildrenParentNode() const { return FChildrenParentNode; }
  TAllowedChildren AllowedChildrenMode() const { return FAllowedChildrenMode; }
  const TX3DNodeClassesList* AllowedChildrenClasses() const { return FAllowedChildrenClasses; }
  const TClassInfo* FunctionalityClass() const { return FFunctionalityClass; }
  // As TSFNode's.
  bool NodeAllowed(const TX3DNode* node) const;
  void WarningIfChildNotAllowed(const TX3DNode* node) const;

  // `func(ChildrenParentNode, item)` for each item in order (null items skipped); stops at
  // and returns the first non-null result.
  void* Enumerate(const TEnumerateChildrenFunction& func) const;

  // Classic encoding: Clear, then one node, or "[" nodes "]"; an unresolved or cyclic USE
  // raises EX3DParserError. Each node is appended and checked against the allowed classes.
  // Node values need the reader to be a TX3DReaderNames (else EX3DParserError).
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // XML attribute: a DEF name of the reader's scope, appended (the list is not cleared).
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  // XML child elements: Clear, then each element read as a node and appended.
  void ParseXMLElement(const TDOMElement& element, TX3DReader& reader) override;
  // Classic: "[]" for none, one node on the line of the field's name, or "[", each node one
  // level deeper on its own lines, and "]". XML: each node as a child element. Each node is
  // written with the field's name for the writer's version as its container field.
  void SaveToStreamValue(TX3DWriter& writer) const override;
  TX3DXmlSaving SaveToXmlValue() const override { return TX3DXmlSaving::xsChildElement; }
  // DefaultValueExists and the same nodes in the same order as DefaultItems.
  bool EqualsDefaultValue() const override { return FDefaultValueExists && FItems.Equals(&DefaultItems()); }
  bool EqualsField(const TX3DField& other) const override;
  // From a TMFNode: AssignItems, AssignDefaultItems, DefaultValueExists and the common state.
  void Assign(const TX3DFileItem& source) override;
  void AssignValue(const TX3DField& source) override;
  void AssignDefaultValueFromValue() override;

protected:
  void CreateUndefined(TX3DNode* parentNode, bool exposed, TX3DItemName name) override;

private:
  friend class TX3DNode;
  void CheckNotNull(const TX3DNode* node) const;
  // Makes `list` exactly `items`: holds the new nodes, then releases the old ones.
  void SetList(TX3DNodeList& list, std::vector<TX3DNode*> items);
  // Releases each node of `items` (null entries skipped).
  void ReleaseAll(std::vector<TX3DNode*>& items);

  static const TX3DNodeList& EmptyList();

  // First: the small members fit in the room the base leaves in its last word.
  TAllowedChildren FAllowedChildrenMode = TAllowedChildren::acAll;
  bool FDefaultValueExists = false;
  TX3DNodeList FItems;
  // Null while empty: most lists keep the empty default.
  std::unique_ptr<TX3DNodeList> FDefaultItems;
  TX3DNode* FChildrenParentNode = nullptr;
  // Shared by the fields accepting the same classes; never freed while fields exist.
  const TX3DNodeClassesList* FAllowedChildrenClasses = nullptr;
  const TClassInfo* FFunctionalityClass = nullptr;
};

inline void TX3DNode::PrefetchChildLists() const {
  for (size_t i = 0; i < FMFNodeFields.size(); ++i) __builtin_prefetch(&FMFNodeFields.Item(i)->FItems);
}
inline void TX3DNode::PrefetchChildItems() const {
  for (size_t i = 0; i < FMFNodeFields.size(); ++i) __builtin_prefetch(FMFNodeFields.Item(i)->FItems.Data());
}

template <class F>
void* TX3DNode::ForEachDirectChild(F&& func) {
  // Indexes, not iterators: the callback may change the graph below.
  for (size_t i = 0; i < FVRML1Children.size(); ++i)
    if (void* result = func(FVRML1Children[i])) return result;
  if (FSFNodeValuesHeld > 0 || FSFNodeValuesUntracked)
    for (size_t i = 0; i < FSFNodeFields.size(); ++i) {
      const TSFNode* field = FSFNodeFields.Item(i);
      if (field->Value() && !field->WeakLink())
        if (void* result = func(field->Value())) return result;
    }
  for (size_t i = 0; i < FMFNodeFields.size(); ++i) {
    const std::vector<TX3DNode*>& items = FMFNodeFields.Item(i)->ItemsList().Vector();
    // The children are met one after the other: their first lines are asked for together,
    // not one miss after the other.
    for (size_t j = 0, n = std::min<size_t>(items.size(), 16); j < n; ++j) __builtin_prefetch(items[j]);
    // Then, a sibling or two ahead, their node-valued fields and those fields' item lists.
    if (items.size() > 1 && items[1]) items[1]->PrefetchChildLists();
    for (size_t j = 0; j < items.size(); ++j) {
      if (j + 2 < items.size() && items[j + 2]) items[j + 2]->PrefetchChildLists();
      if (j + 1 < items.size() && items[j + 1]) items[j + 1]->PrefetchChildItems();
      if (items[j])
        if (void* result = func(items[j])) return result;
    }
  }
  if (FPrototypeInstance && FRare) {
    if (FRare->PrototypeInstanceSourceNode)
      if (void* result = func(FRare->PrototypeInstanceSourceNode)) return result;
    if (FRare->PrototypeInstanceHelpers)
      if (void* result = func(FRare->PrototypeInstanceHelpers)) return result;
  }
  return nullptr;
}

template <class F>
void* TX3DNode::WalkAll(F&& visit) {
  TNodeWalkGuard guard;
  return WalkAllFrom(visit, guard, nullptr);
}

template <class F>
void* TX3DNode::WalkAllFrom(F& visit, TNodeWalkGuard& guard, const TNodeWalkPath* up) {
  const TNodeWalkPath here{this, up, up ? up->Depth + 1 : 0};
  if (guard.Skips(this) || guard.TooDeep(here)) return nullptr;
  if (void* result = visit(this)) return result;
  return ForEachDirectChild(
      [&visit, &guard, &here](TX3DNode* child) { return child->WalkAllFrom(visit, guard, &here); });
}

// ---------------------------------------------------------------------------------------------
// Deep copy

// The memory of one deep-copy operation: which node was copied to which, so a node used
// twice is copied once and a reference back into a copy in progress (a cycle) finds the
// copy. Found by a hash map, so one copy of N nodes takes time linear in N. Never frees
// nodes: the copies belong to the copied graph.
class TX3DNodeDeepCopyState : public TObject {
  OSTREL_CLASS(TX3DNodeDeepCopyState, TObject)
public:
  TX3DNodeDeepCopyState() = default;

  // The copy of `node` within this operation: the one made before, or the node's own
  // DeepCopyCore, which records the pair before copying anything below the node.
  TX3DNode* DeepCopy(TX3DNode* node) {
    const auto found = FCopies.find(node);
    return found != FCopies.end() ? found->second : node->DeepCopyCore(*this);
  }
  // The copy of `node` made so far; null when none.
  TX3DNode* CopyOf(const TX3DNode* node) const {
    const auto found = FCopies.find(node);
    return found != FCopies.end() ? found->second : nullptr;
  }
  // How many nodes were copied.
  int64_t Count() const { return static_cast<int64_t>(FOrder.size()); }

private:
  friend class TX3DNode;
  void Record(const TX3DNode* source, TX3DNode* copy);
  // Frees the copies that nothing holds after a failed copy.
  void FreeUnusedCopies();

  std::unordered_map<const TX3DNode*, TX3DNode*> FCopies;
  std::vector<TX3DNode*> FOrder;
};

// ---------------------------------------------------------------------------------------------
// Interface declarations

// One declaration of a field or event written by the file itself (a PROTO or EXTERNPROTO
// interface entry, or a declaration inside a node that accepts them): it owns the declared
// item.
class TX3DInterfaceDeclaration : public TX3DFileItem {
  OSTREL_CLASS(TX3DInterfaceDeclaration, TX3DFileItem)
public:
  // A declaration for the items of `parentNode` (null for a prototype interface).
  explicit TX3DInterfaceDeclaration(TX3DNode* parentNode = nullptr) : FParentNode(parentNode) {}
  ~TX3DInterfaceDeclaration() override;

  // The declared item (owned); Field or Event is the same object, by its class.
  TX3DFieldOrEvent* FieldOrEvent() const { return FFieldOrEvent; }
  TX3DField* Field() const { return FField; }
  TX3DEvent* Event() const { return FEvent; }
  // Stores `item` (null clears the three); a previous item is not freed.
  void SetFieldOrEvent(TX3DFieldOrEvent* item);
  TX3DNode* ParentNode() const { return FParentNode; }

  // An event: atInputOnly or atOutputOnly by its direction; otherwise atInputOutput for an
  // exposed field, else atInitializeOnly (also when nothing is declared).
  TX3DAccessType AccessType() const;
  // The X3D name of `accessType` for an XML writer or a major version above 2, else the
  // VRML 2.0 name.
  static const char* AccessTypeName(TX3DAccessType accessType, const TX3DWriter& writer);

  // A new, unowned copy of the declared item for `newParentNode` (its
  // ParentInterfaceDeclaration null): a field of the same class assigned from the declared
  // one, its value also its default; an event of the same value class and direction
  // assigned from the declared one. Raises EInternalError "interface declaration but no
  // Field or Event" when nothing is declared.
  std::unique_ptr<TX3DFieldOrEvent> CopyFieldOrEvent(TX3DNode* newParentNode) const;
  // AddField or AddEvent of `node` with the declared item.
  void AddFieldOrEvent(TX3DNode* node) const;
  // CopyFieldOrEvent(node), added to `node` the same way (the node then owns the copy).
  void CopyAndAddFieldOrEvent(TX3DNode* node) const;
  // A new declaration for `newParentNode` holding CopyFieldOrEvent(newParentNode).
  std::unique_ptr<TX3DInterfaceDeclaration> DeepCopy(TX3DNode* newParentNode) const;

  // Reads a classic declaration at its access keyword: ACCESS TYPE NAME, then, for a field,
  // the value or IS clause (with `fieldValue`) or an optional IS clause (`isClauseAllowed`
  // alone), for an event an optional IS clause (`isClauseAllowed`). The previous item is
  // freed first. Raises EX3DParserError for a token that is no access keyword of the file's
  // version and for an unknown field type.
  void Parse(TX3DLexer& lexer, TX3DReaderNames& reader, bool fieldValue, bool isClauseAllowed);
  // Reads one XML <field> element (accessType, type, name; with `fieldValue` its "value"
  // attribute or its child elements). Raises EX3DXmlError for a missing or unknown access
  // type or field type and a missing name.
  void ParseXML(const TDOMElement& element, TX3DReaderNames& reader, bool fieldValue);

  // IDeclSaveToStream(writer, true).
  void SaveToStream(TX3DWriter& writer) override;
  // Writes the declaration; with `fieldValue` (and a field not set by IS) the field's value
  // too. Classic: ACCESS TYPE NAME [value] or its IS clauses; XML: a <field> element.
  void IDeclSaveToStream(TX3DWriter& writer, bool fieldValue);

private:
  TX3DFieldOrEvent* FFieldOrEvent = nullptr;
  TX3DField* FField = nullptr;
  TX3DEvent* FEvent = nullptr;
  TX3DNode* FParentNode;
};

// An owning list of declarations.
class TX3DInterfaceDeclarationList : public TObjectList<TX3DInterfaceDeclaration> {
public:
  // The field of the first declaration that declares a field named exactly `name`
  // (alternative names not consulted); null when none.
  TX3DField* TryFindFieldName(std::string_view name) const;
};

// ---------------------------------------------------------------------------------------------
// Graph traversal state

// The nine kinds of VRML 1.0 state nodes, in this order (the index used everywhere).
enum class TVRML1StateNode {
  vsCoordinate3, vsShapeHints, vsFontStyle, vsMaterial, vsMaterialBinding, vsNormal,
  vsNormalBinding, vsTexture2, vsTextureCoordinate2
};
inline constexpr int VRML1StateNodeCount = 9;

// The exact node class of each kind (TCoordinate3Node_1, TShapeHintsNode_1,
// TFontStyleNode_1, TMaterialNode_1, TMaterialBindingNode_1, TNormalNode,
// TNormalBindingNode_1, TTexture2Node_1, TTextureCoordinate2Node_1): set by the registration
// of those node classes; null until then.
void SetVRML1StateNodeClass(TVRML1StateNode kind, const TClassInfo* nodeClass);
const TClassInfo* VRML1StateNodeClass(TVRML1StateNode kind);
// The kind whose class is exactly the class of `node` (not a descendant); false when none.
bool VRML1StateNodeKind(const TX3DNode& node, TVRML1StateNode& kind);

// The last node of each VRML 1.0 state kind in effect, each with an owned flag.
class TVRML1State : public TObject {
  OSTREL_CLASS(TVRML1State, TObject)
public:
  TVRML1State() = default;
  // Frees every owned node (unless something else holds it by then).
  ~TVRML1State() override;

  TX3DNode* Node(TVRML1StateNode kind) const { return FNodes[static_cast<size_t>(kind)]; }
  bool Owned(TVRML1StateNode kind) const { return FOwned[static_cast<size_t>(kind)]; }
  // When `node` is not the stored one: frees the stored node if owned, stores `node`, not
  // owned. The same node again changes nothing (not even the owned flag).
  void PutNode(TVRML1StateNode kind, TX3DNode* node);
  // PutNode, then marks the node owned.
  void PutOwnedNode(TVRML1StateNode kind, TX3DNode* node);
  // For each kind with a registered class: a new node of it (empty name and base URL),
  // stored owned.
  void CreateNodes();
  // PutNode of each of the source's nodes (references only).
  void Assign(const TVRML1State& source);

private:
  std::array<TX3DNode*, VRML1StateNodeCount> FNodes{};
  std::array<bool, VRML1StateNodeCount> FOwned{};
};

// A light met by a traversal, with the transformation where it was met.
struct TLightInstance {
  // The light (not owned).
  TAbstractLightNode* Node = nullptr;
  // The transform matrix and scale of the state's ModelTransform where the light was met.
  TMatrix4 LightTransform;
  float LightScale = 1;
  // Filled by the light node: the world location of a positional light, the normalized world
  // direction of a directional or spot light, the radius times LightScale.
  TVector3 WorldLocation;
  TVector3 WorldDirection;
  float WorldRadius = 0;
  // False for an instance made during traversal; true for one appended by
  // TLightInstancesList::AppendAsWorldLights.
  bool InWorldSpace = false;

  // (WorldLocation, 1) for a positional light (a TAbstractPositionalLightNode), else
  // (-WorldDirection, 0).
  TVector4 HomogeneousPosition() const;
};

// The lights affecting a node.
class TLightInstancesList : public TStructList<TLightInstance> {
  OSTREL_CLASS(TLightInstancesList, TStructList<TLightInstance>)
public:
  using TStructList<TLightInstance>::TStructList;
  // True when `other` is a list of the same class with the same count and, at every index,
  // the same Node and a LightTransform equal byte for byte.
  bool Equals(const TObject* other) const;
  // Appends copies of all items of `other`, each with InWorldSpace true.
  void AppendAsWorldLights(const TLightInstancesList& other);
};

// A clip plane met by a traversal.
struct TClipPlane {
  // The clip plane (not owned).
  TClipPlaneNode* Node = nullptr;
  // The transform matrix of the state's ModelTransform where it was met.
  TMatrix4 PlaneTransform;
};

// The clip planes affecting a node.
class TClipPlaneList : public TStructList<TClipPlane> {
  OSTREL_CLASS(TClipPlaneList, TStructList<TClipPlane>)
public:
  using TStructList<TClipPlane>::TStructList;
  // As TLightInstancesList::Equals, comparing PlaneTransform.
  bool Equals(const TObject* other) const;
};

// The pointing-device sensors of a group (owning nothing), with the transformation where
// they act.
class TPointingDeviceSensorList : public TX3DNodeList {
public:
  TPointingDeviceSensorList() { Transformation.Init(); }
  // The transformation of the group the sensors act in (identity at creation).
  TTransformation Transformation;
  // Copies the nodes and the transformation.
  void Assign(const TPointingDeviceSensorList& source) {
    TX3DNodeList::Assign(source);
    Transformation = source.Transformation;
  }
  // Whether item `index` reacts to the pointer: true for a node that is not a pointing-device
  // sensor (an Anchor), else its `enabled` value.
  bool Enabled(int64_t index) const;
  // The number of items for which Enabled is true.
  int64_t EnabledCount() const;
};

// The state a traversed node is visited with: what the nodes above it and before it
// established (transformation, lights, clip planes, shape, sensors, fog, effects, nesting
// counters, the VRML 1.0 state nodes). Node classes write into the top state in their
// traversal hooks. The node references are not owned; the lists are.
class TX3DGraphTraverseState : public TObject {
  OSTREL_CLASS(TX3DGraphTraverseState, TObject)
public:
  // Transformations identity, counters zero, references null, optional lists absent, the
  // VRML 1.0 state assigned from DefaultVRML1State.
  TX3DGraphTraverseState();
  ~TX3DGraphTraverseState() override;
  TX3DGraphTraverseState(const TX3DGraphTraverseState&) = delete;
  TX3DGraphTraverseState& operator=(const TX3DGraphTraverseState&) = delete;
  // A new state assigned from `source` (owned by the caller).
  static std::unique_ptr<TX3DGraphTraverseState> CreateCopy(const TX3DGraphTraverseState& source);

  TVRML1State& VRML1Nodes() { return FVRML1Nodes; }
  const TVRML1State& VRML1Nodes() const { return FVRML1Nodes; }
  // The lights affecting the node; null until the first AddLight.
  TLightInstancesList* ActiveLights() const { return FActiveLights.get(); }
  // The accumulated modelling transformation.
  TTransformation ModelTransform;
  // The accumulated VRML 1.0 texture transformation.
  TMatrix4 VRML1TextureMatrix = TMatrix4::Identity();
  // The X3D shape being traversed; null outside shapes and in VRML 1.0.
  TAbstractShapeNode* CurrentShape = nullptr;
  // How many Inline nodes, prototype-instance expansions, collision-disabling contexts and
  // invisible (collision-only) contexts enclose the node.
  uint32_t InlineDepth = 0;
  uint32_t PrototypeDepth = 0;
  uint32_t NoCollisionDepth = 0;
  uint32_t InvisibleDepth = 0;
  // The pointing-device sensors of the nearest enclosing group that has any.
  TPointingDeviceSensorList& GroupSensors() { return FGroupSensors; }
  const TPointingDeviceSensorList& GroupSensors() const { return FGroupSensors; }
  // The transformation since the enclosing H-Anim humanoid, and that humanoid (null when
  // none).
  TTransformation HumanoidRelativeTransform;
  THAnimHumanoidNode* CurrentHumanoid = nullptr;
  // The clip planes affecting the node; null until the first NewClipPlane.
  TClipPlaneList* ActiveClipPlanes() const { return FActiveClipPlanes.get(); }
  // The local fog in effect; null when none.
  TLocalFogNode* CurrentLocalFog = nullptr;
  // The shader Effect nodes in effect; null until the first AddEffect.
  TX3DNodeList* ActiveEffects() const { return FActiveEffects.get(); }

  // Back to the state of a new one (the optional lists freed).
  void Clear();
  // AssignTransformParts(source), then the VRML 1.0 texture matrix, the VRML 1.0 state
  // (references), CurrentShape, the counters, CurrentHumanoid, CurrentLocalFog, the whole
  // sensor list, and the lights (copied into an own list, or freed when the source has none).
  void Assign(const TX3DGraphTraverseState& source);
  // Copies what depends on the transformation: ModelTransform, HumanoidRelativeTransform,
  // the sensor list's transformation (only when this state's sensor list is not empty), and
  // the clip planes and effects (copied into own lists, or freed when the source has none).
  void AssignTransformParts(const TX3DGraphTraverseState& source);
  // Appends a copy of `light` to ActiveLights (created when null).
  void AddLight(const TLightInstance& light);
  // Appends a new element to ActiveClipPlanes (created when null) and returns it for the
  // caller to fill (valid until the next NewClipPlane).
  TClipPlane* NewClipPlane();
  // Appends `effect` to ActiveEffects (created when null).
  void AddEffect(TX3DNode* effect);
  // True when (ignoreTransform or the ModelTransform matrices are equal byte for byte), the
  // VRML 1.0 texture matrices are equal byte for byte, and CurrentShape, CurrentLocalFog and
  // the nine VRML 1.0 nodes are the same. Lights, clip planes, sensors, effects, counters and
  // the humanoid are not compared.
  bool SameAs(const TX3DGraphTraverseState& other, bool ignoreTransform) const;

  // The main texture of the shape's appearance (TAppearanceNode::MainTexture) when
  // CurrentShape is set (null without an appearance); else the VRML 1.0 Texture2 node.
  TX3DNode* MainTexture() const;
  // As MainTexture, with the index of the texture coordinates that the texture uses in
  // `geometry` (a TAbstractGeometryNode; TAppearanceNode::MainTexture with the geometry);
  // `texCoordIndex` is -1 without a shape, without an appearance, or when no mapping applies.
  TX3DNode* MainTextureWithMapping(TX3DNode* geometry, int32_t& texCoordIndex) const;
  // The TBlendModeNode in the blendMode field of the shape's TAppearanceNode; null otherwise.
  TBlendModeNode* ShapeBlendMode() const;
  // The material information in effect: without CurrentShape that of material index 0 of
  // the VRML 1.0 Material; with a shape that of the first CommonSurfaceShader among its
  // appearance's shaders, else that of its appearance's material; null without an appearance
  // or material.
  TMaterialInfo* MaterialInfo() const;

private:
  TVRML1State FVRML1Nodes;
  std::unique_ptr<TLightInstancesList> FActiveLights;
  TPointingDeviceSensorList FGroupSensors;
  std::unique_ptr<TClipPlaneList> FActiveClipPlanes;
  std::unique_ptr<TX3DNodeList> FActiveEffects;
};

// The stack of states of a traversal: slots keep their states for reuse after a pop; the
// array grows by 8 slots when full.
class TX3DGraphTraverseStateStack : public TObject {
  OSTREL_CLASS(TX3DGraphTraverseStateStack, TObject)
public:
  TX3DGraphTraverseStateStack() = default;
  // A cleared state on top.
  void PushClear();
  // A copy of the top state on top. Raises EInternalError on an empty stack.
  void Push();
  // A copy of `state` on top.
  void PushState(const TX3DGraphTraverseState& state);
  // Drops the top (its state stays allocated). Raises EInternalError on an empty stack.
  void Pop();
  // The top state, and the one below it. Raise EInternalError when there is none.
  TX3DGraphTraverseState* Top() const;
  TX3DGraphTraverseState* BelowTop() const;
  // Empties the stack (states stay allocated).
  void Clear() { FCount = 0; }
  int32_t Count() const { return FCount; }
  // The allocated slots (in use or not).
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }

private:
  TX3DGraphTraverseState* NextSlot();
  std::vector<std::unique_ptr<TX3DGraphTraverseState>> FItems;
  int32_t FCount = 0;
};

// The VRML 1.0 state a traversal starts from (its nodes owned, made by CreateNodes on first
// use), and the stack TX3DNode::Traverse uses. Both are freed by the node module's
// shut-down.
TVRML1State& DefaultVRML1State();
TX3DGraphTraverseStateStack& TraverseStateStack();

// ---------------------------------------------------------------------------------------------
// Node module utilities

// The base of the behaviour objects attached to nodes (the node owns them). They live in
// node memory, as their nodes do.
class TNodeFunctionality : public TObject {
  OSTREL_CLASS(TNodeFunctionality, TObject)
public:
  explicit TNodeFunctionality(TX3DNode* parent) : FParent(parent) {}
  static void* operator new(size_t size) { return X3DNodeMemoryAllocate(size); }
  static void operator delete(void* functionality, size_t size) noexcept { X3DNodeMemoryFree(functionality, size); }
  // The node the object is attached to.
  TX3DNode* Parent() const { return FParent; }

private:
  TX3DNode* FParent;
};

// The behaviour of nodes that transform what they hold (the grouping nodes' traversal
// applies it to the state of their children).
class TTransformFunctionality : public TNodeFunctionality {
  OSTREL_CLASS(TTransformFunctionality, TNodeFunctionality)
public:
  using TNodeFunctionality::TNodeFunctionality;
  // ApplyTransformation on the state's ModelTransform.
  virtual void ApplyTransform(TX3DGraphTraverseState& state);
  // Composes the node's transformation into `transformation`; nothing here.
  virtual void ApplyTransformation(TTransformation& transformation) { (void)transformation; }
};

// The length of one cycle of a time-dependent node, in seconds.
using TCycleIntervalFunction = TMethod<double()>;

// The behaviour of nodes that depend on time (TimeSensor, and the sound and movie nodes):
// from the node's start, stop, pause and resume times, loop, optional enabled and cycle
// interval, AdvanceTime decides whether the node starts, pauses, resumes, wraps a cycle or
// stops, and sends isActive, isPaused, elapsedTime and cycleTime. The links to the node's
// fields and events are not owned; a functionality without StartTimeField does nothing.
class TTimeDependentFunctionality : public TNodeFunctionality {
  OSTREL_CLASS(TTimeDependentFunctionality, TNodeFunctionality)
public:
  using TNodeFunctionality::TNodeFunctionality;

  TSFBool* LoopField = nullptr;
  TSFTime* PauseTimeField = nullptr;
  TSFTime* ResumeTimeField = nullptr;
  TSFTime* StartTimeField = nullptr;
  TSFTime* StopTimeField = nullptr;
  // Null for nodes without an enabled field.
  TSFBool* EnabledField = nullptr;
  TSFTimeEvent* ElapsedTimeEvent = nullptr;
  TSFBoolEvent* IsActiveEvent = nullptr;
  TSFBoolEvent* IsPausedEvent = nullptr;
  // Null for nodes without cycleTime.
  TSFTimeEvent* CycleTimeEvent = nullptr;
  // The cycle length; 0 when not set.
  TCycleIntervalFunction CycleIntervalFunction;
  // Passed unchanged with every sent event (animation blending sets it); null normally.
  TPartialSend* PartialSend = nullptr;
  // Called after every elapsedTime sent by AdvanceTime (after its listeners), with the
  // event's time and PartialSend: a node derives its further outputs here.
  using TElapsedTimeSent = TMethod<void(const TX3DTime& Time, TPartialSend* PartialSend)>;
  TElapsedTimeSent OnElapsedTimeSent;

  // Advances the node to world time `time`, `timeIncrease` seconds after the previous call
  // (0 when the node is only evaluated again at the same time); `resetTime` tells that the
  // world time was reset. True when the node is active afterwards and was not left paused in
  // this step.
  bool AdvanceTime(double time, double timeIncrease, bool resetTime);

  // The last values sent on isActive, isPaused and elapsedTime.
  bool IsActive() const { return FIsActive; }
  bool IsPaused() const { return FIsPaused; }
  double ElapsedTime() const { return FElapsedTime; }
  // The time within the current cycle.
  double ElapsedTimeInCycle() const { return FElapsedTimeInCycle; }
  // The startTime of the last non-looping run that ended at the end of its cycle; 0 none.
  double FinishedStartTime() const { return FFinishedStartTime; }
  // The value of startTime when the node last became active; 0 before that.
  double ActiveStartTime() const { return FActiveStartTime; }

private:
  struct TStep;
  void Increase(TStep& step, double x, bool canDeactivate);
  TX3DTime EventTime(double time) const;
  void SetIsActive(bool value, double time);
  void SetIsPaused(bool value, double time);
  // Sent when it differs, and always in the step that activates the node (a new run starts
  // at its elapsed time, even when that equals the last one sent).
  void SetElapsedTime(double value, double time, bool activated);
  bool FIsActive = false;
  bool FIsPaused = false;
  double FElapsedTime = 0;
  double FElapsedTimeInCycle = 0;
  double FActiveStartTime = 0;
  double FFinishedStartTime = 0;
};

// The update bookkeeping of a generated texture node.
class TGeneratedTextureHandler : public TObject {
  OSTREL_CLASS(TGeneratedTextureHandler, TObject)
public:
  TGeneratedTextureHandler() = default;
  // Whether the texture must be generated again; true at creation.
  bool UpdateNeeded = true;
};

// The update mode of a generated texture: "NONE", "NEXT_FRAME_ONLY", "ALWAYS" (indices 0 to
// 2). Its events carry plain SFString values.
class TSFTextureUpdate : public TSFStringEnum {
  using TInherited = TSFStringEnum;
  OSTREL_CLASS(TSFTextureUpdate, TInherited)

public:
  TSFTextureUpdate() = default;
  // The three names, `defaultValue` (an index) as value and default.
  static std::unique_ptr<TSFTextureUpdate> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                                  int32_t defaultValue);
  // The current index.
  int32_t Value() const { return EnumValue(); }
  using TSFStringEnum::SetValue;
  void SetValue(int32_t index) { SetEnumValue(index); }
  using TSFStringEnum::Send;
  void Send(int32_t index) { SendEnumValue(index); }
  // "Redisplay" unless the mode is "NONE" (then "None").
  TX3DChangeKind Changes() const override {
    return EnumValue() != 0 ? TX3DChangeKind::chRedisplay : TX3DChangeKind::chNone;
  }
};

// The interpolation key search: 0 when `fraction` <= keys[0], the count when fraction >= the
// last key (`t` not written in both); otherwise the index R of the segment between keys R-1
// and R that holds the fraction (binary search; equal keys select the later segment), with
// `t` the position within it (0 for a segment of equal keys). A NaN fraction takes the right
// half at every step. An empty key list gives 0 and `t` is not written.
int32_t KeyRange(const TSingleList& keys, float fraction, float& t);

// Takes the node out of the variable (which becomes null first), then FreeIfUnused; nothing
// for null.
void FreeIfUnusedAndNil(TX3DNode*& node);
// Frees each item of the list that is not null and has neither VRML 1.0 parents nor parent
// fields (the keep-existing count is not consulted), then the list, and sets the variable to
// null. A null list does nothing.
void FreeUnusedAndNil(std::unique_ptr<TX3DNodeList>& list);

// The node module's start-up, in this order: the destruction notification list; SFNode and
// MFNode in the field-class registry; the node-class registry with every component's node
// classes (InitializeX3DNodeClasses); the node cache X3DCache; the default VRML 1.0 state;
// the traverse state stack; the URLs being loaded. The shut-down frees them, except that
// while the cache still holds entries the release waits for the cache to become empty (the
// cache's OnEmpty): nodes freed meanwhile still find the destruction notifications.
void InitializeX3DNodes();
void FinalizeX3DNodes();
// Frees the module's globals at once, with whatever the cache still holds (for tests).
void ResetX3DNodeGlobals();

}  // namespace ostrel
