// The node classes of every X3D, VRML 97, VRML 1.0, Inventor and engine node type, one C++
// class per type, named as the node type tables name them (TTransformNode for "Transform",
// TAbstractGeometryNode for "X3DGeometryNode", TConeNode_1 for the VRML 1.0 Cone), and the
// root node of a file.
//
// The declarations are generated (tools/x3dgen/gen_nodes.py) from the node-interface
// description src/x3d/nodes/x3d-nodes.txt: each class keeps one typed member per field
// (FdName) and per explicit event (EventName), created by its CreateNode after the parent
// class's (an event the description marks ondemand is a TX3DOnDemandEvent, made at its first
// use by CreateOnDemandEvents, its receivers set by AfterCreateOnDemandEvents), with the
// declared default, change kind, angle flag, allowed node classes and enumerated names; the
// default container field; ClassX3DType and X3DType; ForVersion where
// the class serves only some file versions; and the typed accessors GetName / SetName. A
// setter sends the value through the field (Send), so routes and the scene see it. The
// hand-written behaviour of a class enters its body from x3d/nodes/behaviour/<Class>.inc.
//
// Nodes are made by TX3DNode::Create<T>(name, baseUrl), or by class reference with
// TX3DNode::Create(T::StaticClass(), ...), so that CreateNode and AfterCreate run. Every class
// is registered by the registration procedure of its component (RegisterGroupingNodes ...),
// which the node module's start-up calls in the component order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/OstrelBoxes.h"
#include "base/OstrelPairedScope.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderOptions.h"
#include "images/OstrelImages.h"
#include "images/OstrelTextureImageCache.h"
#include "transform/OstrelCameras.h"
#include "x3d/X3DFields.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesMaterialInfo.h"
#include "x3d/X3DNodesNames.h"
#include "x3d/nodes/X3DNodesManager.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// What the generated declarations use

// The behaviour of nodes that load their content from URLs (Inline, textures, sounds,
// scripts ...): the class of functionality that LoadSensor's watchList accepts. Its
// operations come with those nodes.
class TUrlFunctionality : public TNodeFunctionality {
  OSTREL_CLASS(TUrlFunctionality, TNodeFunctionality)
public:
  using TNodeFunctionality::TNodeFunctionality;
};

// What the renderer reads of a fog, a Fog or a LocalFog alike (attached to both, owned by the
// node). VisibilityScale is the scale of the transformation under which the node stands.
class TFogFunctionality : public TNodeFunctionality {
  OSTREL_CLASS(TFogFunctionality, TNodeFunctionality)
public:
  using TNodeFunctionality::TNodeFunctionality;
  virtual TVector3 Color() const = 0;
  // The index of fogType among its names (0 linear, 1 exponential).
  virtual int32_t FogType() const = 0;
  virtual float VisibilityRange() const = 0;
  virtual float VisibilityScale() const = 0;
  virtual bool Volumetric() const = 0;
  virtual TVector3 VolumetricDirection() const = 0;
  virtual float VolumetricVisibilityStart() const = 0;
};

// A program in the engine's scripting language loaded into a Script node, owned by the node.
// The scripting language makes it (its start-up installs the maker, SetScriptProgramMaker),
// so that this folder needs nothing of the language.
class TX3DScriptProgram {
public:
  virtual ~TX3DScriptProgram() = default;
  // Runs the program's function `functionName` (a missing one is ignored) for `value`, the
  // received field value (null for initialize and shutdown), and sends what it wrote as
  // events stamped `time`. An error of the language is logged (category "X3D") as "Error
  // when executing OstrelScript: MESSAGE", and nothing of that run is sent.
  virtual void Execute(std::string_view functionName, const TX3DField* value, const TX3DTime& time) = 0;
  // Forgets when each output sent its last event (the loop guard), as after a time reset.
  virtual void ResetLastEventTimes() = 0;
};

class TAbstractScriptNode;
// Builds the program of `node` from the script's `text`: its variables are the node's
// declared fields and output events, relative URLs resolve against the node's base URL.
// Raises the language's errors (a syntax error among them).
using TX3DScriptProgramMaker = std::unique_ptr<TX3DScriptProgram> (*)(TAbstractScriptNode& node, std::string_view text);
// Installs the maker (null: none, so that OstrelScript texts fail to load); returns the
// previous one.
TX3DScriptProgramMaker SetScriptProgramMaker(TX3DScriptProgramMaker maker);

// Coordinate questions asked of a geometry node that is not coordinate-based.
OSTREL_DECLARE_EXCEPTION(ENotCoordinateBasedNode, EX3DError);

// The sound engine and the sound-source behavior the sound nodes play through
// (audio/OstrelSoundEngine.h, transform/OstrelBehaviors.h).
class TSoundEngine;
class TOstrelSoundSource;
class TOstrelPlayingSoundSource;

// The file root (declared below the generated classes) and what an activated Anchor asks of
// its scene (x3d/nodes/X3DNodesNetworking.h).
class TX3DRootNode;
class TAnchorSceneRequests;
// The subdivision limits of an octree (base/OstrelInternalOctree.h), which the octree
// properties nodes override.
struct TOctreeLimits;

// What a grouping node's traversal hands to its active children before any of them is
// traversed (TX3DNode::GroupBeforeTraverse): the state being filled and whether a
// pointing-device sensor of the group was already recorded in it.
class TGeneralGroupingEnumerator {
public:
  TX3DGraphTraverseState* State = nullptr;
  bool WasPointingDeviceSensor = false;
  // GroupBeforeTraverse(State, WasPointingDeviceSensor) of `child`; null (the walk goes on).
  void* Enumerate(TX3DNode* parent, TX3DNode* child) {
    (void)parent;
    child->GroupBeforeTraverse(State, WasPointingDeviceSensor);
    return nullptr;
  }
};

// Records a pointing-device sensor (or an Anchor) of a group in `state`: the first one of the
// group (`wasPointingDeviceSensor` false) replaces the sensors inherited from enclosing
// groups, clearing the list and taking the state's whole ModelTransform as the list's
// transformation; later ones of the group are appended.
void AddPointingDeviceSensor(TX3DNode* node, TX3DGraphTraverseState& state, bool& wasPointingDeviceSensor);

// The KeySensor action-key code of `key` (F1 to F12 give 1 to 12, then Home, End, PageUp,
// PageDown and the Up, Down, Left, Right arrows 13 to 20); false for every other key.
bool ActionKeyFromKey(TKey key, int32_t& code);

namespace x3dnodes {
// The source text of a shader (or effect) part from the items of its `url`, tried in order: an
// item holding a line break (CR or LF) and no URL scheme is the text itself; any other is
// resolved against `node`'s base URL and read whole (a MIME type other than "" and
// "text/plain" warns that it is used anyway). An item that cannot be read warns "Error CLASS
// when loading shader source from URL "URL": MESSAGE" (category "VRML/X3D") and the next is
// tried; an empty item warns "Empty URL ignored" (it would name the model file itself). ""
// when no item gives a text.
std::string ShaderSource(const TX3DNode& node, const TMFString& url);
// The `point` field of the Coordinate node in `coord`; null for none or another kind.
TMFVec3f* CoordinatePoints(const TSFNode* coord);
// The depths of the FogCoordinate node in `fogCoord`; null for none or another kind.
const TSingleList* FogCoordinateDepths(const TSFNode* fogCoord);
}  // namespace x3dnodes

// ---------------------------------------------------------------------------------------------
// Triangulation settings

// The subdivisions the primitives and their proxies use when a node gives fewer than the
// minimum (the VRML 1.0 primitives always use them). Writable, so a program may change the
// defaults; ResetTriangulationDefaults puts back 30, 20 and 2.
extern int32_t DefaultSliceCount;
extern int32_t DefaultStackCount;
extern int32_t DefaultDivisionCount;
inline constexpr int32_t MinSliceCount = 3;
inline constexpr int32_t MinStackCount = 1;
inline constexpr int32_t MinDivisionCount = 0;
void ResetTriangulationDefaults();
// The most box divisions a node may use: a tenth of ContentLimits().PrimitiveSubdivisions,
// lowered so that the six faces of (divisions + 2)^2 vertices keep within
// ContentLimits().PrimitiveVertexBudget and VertexBudget; at least 1.
int32_t BoxDivisionsLimit();

// ---------------------------------------------------------------------------------------------
// Fonts of the text nodes

// The material properties of a texture (x3d/nodes/X3DNodesShape.h).
class TMaterialProperty;

class TTextureFontData;
class TOstrelFont;
class TFontStyleNode;

// The font families of FontStyle and the justifications of its `justify` items ("FIRST",
// "BEGIN", "MIDDLE", "END" in this order).
enum class TX3DFontFamily : uint8_t { ffSerif, ffSans, ffTypewriter };
enum class TX3DFontJustify : uint8_t { fjFirst, fjBegin, fjMiddle, fjEnd };

// Called by TFontStyleNode::Font with the node and the built-in font it chose; may replace
// the font data. Not set by default.
using TFontStyleFontDataEvent = TMethod<void(TFontStyleNode* Node, TTextureFontData*& FontData)>;
extern TFontStyleFontDataEvent FontStyleFontDataHook;

// The box of text lines laid out with `font`: Scale := size / RowHeight; x over the widest
// line (TextWidth * Scale) placed by `justify` (first and begin 0 ... W, middle -W/2 ... W/2,
// end -W ... 0); y in lines by `justifyMinor` (first 1 - N ... 1, begin -N ... 0, middle
// -N/2 ... N/2, end 0 ... N) times size * spacing, lowered by Descend * Scale * spacing for
// first; z 0. Without lines the box has zero width. Empty without a font or for a font whose
// row height is not positive.
TBox3D TextBox(float size, float spacing, TX3DFontJustify justify, TX3DFontJustify justifyMinor,
               TTextureFontData* font, const TOstrelStringList& lines);

// Lays out `lines` with `font` as quads (Text and the VRML 1.0 AsciiText): Scale = size /
// row height; each line starts at X 0 (first, begin), -width / 2 (middle) or -width (end) and
// Y row height * spacing * K (K = -i, -(i + 1), lines / 2 - (i + 1), lines - (i + 1) for
// justifyMinor first, begin, middle, end) plus descend * spacing unless first, in font
// pixels; `maxDisplayChars` >= 0 limits the code points drawn over all lines. Every glyph of
// positive size adds four corners to `coordinates` (z 0, grown by half a pixel on each side),
// the same corners of its atlas cell to `atlasTexCoords`, and, when `generatedTexCoords` is
// given, the corners mapped to 0..1 over one row from the first line's start. With
// `originEvent` and `node` in a scene, sends origin, lineBounds (only when received) and
// textBounds. Nothing without a font of positive row height.
void BuildTextGeometry(TX3DNode* node, float size, float spacing, TX3DFontJustify justify,
                       TX3DFontJustify justifyMinor, const TOstrelStringList& lines, int32_t maxDisplayChars,
                       TTextureFontData* font, TMFVec2fEvent* lineBoundsEvent, TSFVec3fEvent* originEvent,
                       TSFVec2fEvent* textBoundsEvent, TVector3List& coordinates, TVector2List& atlasTexCoords,
                       TVector2List* generatedTexCoords);

namespace x3dnodes {
// The effective slices of a round primitive for its `slices` value: the value when at least
// MinSliceCount, else DefaultSliceCount, clamped to ContentLimits().PrimitiveSubdivisions
// with a warning naming `node` (only while `warningDone` is false; it is then set).
int32_t EffectiveSlices(const TX3DNode& node, int32_t slices, bool& warningDone);
// The effective stacks for `stacks` and the effective slices: the value when at least
// MinStackCount, else DefaultStackCount, clamped to ContentLimits().PrimitiveSubdivisions and
// lowered so that (slices + 1) x (stacks + 1) vertices keep within
// ContentLimits().PrimitiveVertexBudget and VertexBudget, with a warning as EffectiveSlices.
int32_t EffectiveStacks(const TX3DNode& node, int32_t stacks, int32_t slices, bool& warningDone);
// `count`, or the largest 32-bit value when it is larger (the counts shown to users).
inline uint32_t SaturatedCount(uint64_t count) { return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count); }
// The triangles of the face runs of `indexes`: the list cut at each negative value and at
// its end, a run of n positions giving n - 2 when n > 2, else 0.
uint64_t FaceRunsTriangles(const TLongIntList& indexes);
// The subdivisions of the VRML 1.0 primitives: the defaults (no field gives them), within the
// content limits as EffectiveSlices and EffectiveStacks clamp them; the divisions of the
// VRML 1.0 Cube: DefaultDivisionCount within MinDivisionCount ... BoxDivisionsLimit().
int32_t VRML1Slices(const TX3DNode& node);
int32_t VRML1Stacks(const TX3DNode& node);
int32_t VRML1Divisions();
// Makes every value received on `event` assigned to `field` (plain assignment, without the
// field's input path), which then reports its change.
void AssignOnReceive(TX3DEvent* event, TX3DField* field);
// Whether the shape being traversed asks for wireframe shading: then the Sphere and Box
// proxies are line sets (and have no triangles).
bool WireframeShading(const TX3DGraphTraverseState& state);
}  // namespace x3dnodes

// Gives a new field of `node` its change kind and adds it to the node (which owns it);
// returns the field.
template <class TField>
TField* DeclareField(TX3DNode& node, std::unique_ptr<TField> field, TX3DChangeKind change) {
  field->SetChangeKind(change);
  return node.AddField(std::move(field));
}
// Adds a new explicit event to `node` (which owns it); returns the event.
template <class TEvent>
TEvent* DeclareEvent(TX3DNode& node, std::unique_ptr<TEvent> event) {
  return node.AddEvent(std::move(event));
}

// What the generated classes let the class table reach.
struct TX3DGeneratedNodeAccess {
  // A node of class T with the fields and events of its declaration alone: `new T` and
  // CreateNode, without the hand-written AfterCreate (for checking the declarations).
  template <class T>
  static NodeOwner<TX3DNode> CreateDeclared() {
    NodeOwner<TX3DNode> node(new T());
    static_cast<T*>(node.get())->CreateNode();
    return node;
  }
};

}  // namespace ostrel

#include "x3d/nodes/X3DNodesGenerated.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Time-dependent nodes

namespace x3dnodes {
// A time-dependent functionality for `node` (not yet attached) linked to the node's loop,
// pauseTime, resumeTime, startTime and stopTime fields and its elapsedTime, isActive and
// isPaused events, as the time-dependent nodes and MovieTexture declare them.
template <class TNode>
std::unique_ptr<TTimeDependentFunctionality> LinkedTimeFunctionality(TNode& node) {
  auto functionality = std::make_unique<TTimeDependentFunctionality>(&node);
  functionality->LoopField = node.FdLoop;
  functionality->PauseTimeField = node.FdPauseTime;
  functionality->ResumeTimeField = node.FdResumeTime;
  functionality->StartTimeField = node.FdStartTime;
  functionality->StopTimeField = node.FdStopTime;
  functionality->ElapsedTimeEvent = node.EventElapsedTime;
  functionality->IsActiveEvent = node.EventIsActive;
  functionality->IsPausedEvent = node.EventIsPaused;
  return functionality;
}
}  // namespace x3dnodes

// ---------------------------------------------------------------------------------------------
// Geometry inside a shape

template <class T>
T* TAbstractGeometryNode::CreateInsideShape(NodeOwner<TShapeNode>& shape) {
  NodeOwner<T> geometry = TX3DNode::Create<T>();
  shape = TX3DNode::Create<TShapeNode>();
  shape->FdGeometry->Send(geometry.get());
  return geometry.get();
}

template <class T>
T* TAbstractGeometryNode::CreateInsideShapeAndTransform(TShapeNode*& shape, NodeOwner<TTransformNode>& transform) {
  NodeOwner<TShapeNode> ownedShape;
  T* geometry = CreateInsideShape<T>(ownedShape);
  transform = TX3DNode::Create<TTransformNode>();
  transform->AddChildren(ownedShape.get(), true);
  shape = ownedShape.get();
  return geometry;
}

// ---------------------------------------------------------------------------------------------
// Coordinate polygons

// Turns ranges of positions (one face, fan or strip each, as InternalMakeCoordRanges gives
// them) into polygons for a polygon handler.
class TCoordRangePolygonizer {
public:
  explicit TCoordRangePolygonizer(const TAbstractGeometryNode::TIndexedPolygonHandler& polygonHandler)
      : FPolygonHandler(polygonHandler) {}
  virtual ~TCoordRangePolygonizer() = default;
  // The polygons of the positions [beginIndex, endIndex).
  virtual void Range(int32_t rangeNumber, int64_t beginIndex, int64_t endIndex) = 0;

protected:
  TAbstractGeometryNode::TIndexedPolygonHandler FPolygonHandler;
};

// A fan: for i = begin ... end - 3 the triangle [begin, i + 1, i + 2].
class TTriangleFanSetPolygonizer : public TCoordRangePolygonizer {
public:
  using TCoordRangePolygonizer::TCoordRangePolygonizer;
  void Range(int32_t rangeNumber, int64_t beginIndex, int64_t endIndex) override;
};

// A strip: for i = begin ... end - 3 alternately [i, i + 1, i + 2] and [i + 1, i, i + 2], so
// every triangle keeps the strip's orientation.
class TTriangleStripSetPolygonizer : public TCoordRangePolygonizer {
public:
  using TCoordRangePolygonizer::TCoordRangePolygonizer;
  void Range(int32_t rangeNumber, int64_t beginIndex, int64_t endIndex) override;
};

// A face: one polygon of all positions in order (an empty range an empty polygon).
class TIndexedFaceSetPolygonizer : public TCoordRangePolygonizer {
public:
  using TCoordRangePolygonizer::TCoordRangePolygonizer;
  void Range(int32_t rangeNumber, int64_t beginIndex, int64_t endIndex) override;
};

namespace x3dnodes {
// The polygons that a polygonizer of class TPolygonizer makes of the ranges of `node`
// (InternalMakeCoordRanges).
template <class TPolygonizer>
void PolygonsOfRanges(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state,
                      const TAbstractGeometryNode::TIndexedPolygonHandler& polygonHandler) {
  TPolygonizer polygonizer(polygonHandler);
  node.InternalMakeCoordRanges(state, MakeMethod(&polygonizer, &TCoordRangePolygonizer::Range));
}
// FaceRunsTriangles of `indexes`, saturated; 0 when `node` has no coordinate node
// (RequireCoordPoints).
uint32_t FaceRunsCount(const TAbstractGeometryNode& node, const TX3DGraphTraverseState& state,
                       const TLongIntList& indexes);
// The groups [p, p + 1, ..., p + groupSize - 1] for p = 0, groupSize, ... while the whole
// group lies below `count` (an incomplete trailing group is ignored).
void PolygonsOfGroups(int64_t count, int groupSize, const TAbstractGeometryNode::TIndexedPolygonHandler& polygonHandler);
}  // namespace x3dnodes

// ---------------------------------------------------------------------------------------------
// The root node of a file

// Component name -> support level, as a file's COMPONENT statements give them.
using TStringLongIntMap = std::map<std::string, int32_t, std::less<>>;

// The node that holds everything read from one file: a Group whose children are the file's
// top-level nodes, with what the file's header says (version, profile, components, META
// statements, the length unit) and the name tables the readers hand over (prototypes,
// exported and imported names). Created by the readers (TX3DNode::Create<TX3DRootNode>) and
// owned by the caller.
class TX3DRootNode : public TGroupNode {
  OSTREL_CLASS(TX3DRootNode, TGroupNode)
public:
  // Applies the file's length unit: a Scale other than exactly 1 multiplies the
  // transformation by the uniform scaling of Scale (the inverse by its inverse) and the
  // transformation's scale by Scale.
  class TX3DRootNodeTransformFunctionality : public TTransformFunctionality {
    OSTREL_CLASS(TX3DRootNodeTransformFunctionality, TTransformFunctionality)
  public:
    explicit TX3DRootNodeTransformFunctionality(TX3DRootNode* parent) : TTransformFunctionality(parent) {}
    TX3DRootNode* Parent() const { return static_cast<TX3DRootNode*>(TTransformFunctionality::Parent()); }
    void ApplyTransformation(TTransformation& transformation) override;
  };

  TX3DRootNode() = default;
  ~TX3DRootNode() override;

  // The root keeps the state of what holds it: its children share it.
  bool PushesStateForChildren() const override { return false; }
  TNodeTransformationChange TransformationChange() const override { return TNodeTransformationChange::ntcTransform; }

  // Whether the file is to be written with ForceVersion (set by the readers from the file's
  // version); false and 0.0 at creation.
  bool HasForceVersion() const { return FHasForceVersion; }
  void SetHasForceVersion(bool v) { FHasForceVersion = v; }
  const TX3DVersion& ForceVersion() const { return FForceVersion; }
  void SetForceVersion(const TX3DVersion& v) { FForceVersion = v; }
  // Whether the node is written as a whole file (its statements without the node itself)
  // rather than as a Group; true at creation, false for a root used as inlined content.
  bool SavedAsWholeFile() const { return FSavedAsWholeFile; }
  void SetSavedAsWholeFile(bool v) { FSavedAsWholeFile = v; }
  // The PROFILE of the file; empty when it gives none.
  const std::string& Profile() const { return FProfile; }
  void SetProfile(std::string v) { FProfile = std::move(v); }
  // The COMPONENT statements: component name -> level.
  TStringLongIntMap& Components() { return FComponents; }
  const TStringLongIntMap& Components() const { return FComponents; }
  // The META statements (name and content) in file order, a repeated name included; a
  // lookup by name answers the content of its last statement.
  TStringPairList& Meta() { return FMeta; }
  const TStringPairList& Meta() const { return FMeta; }
  // The file's length unit (its UNIT length factor), applied to everything below the root;
  // 1 at creation.
  float Scale() const { return FScale; }
  void SetScale(float v) { FScale = v; }
  // The name that the file's last UNIT length statement gave its unit ("centimeters"); empty
  // when it has none. Written back with the Scale.
  const std::string& LengthUnitName() const { return FLengthUnitName; }
  void SetLengthUnitName(std::string v) { FLengthUnitName = std::move(v); }
  // The name tables the readers hand over (owned; null until a reader or ExportNode sets
  // them): the prototypes declared in the file, and the names it exports and imports.
  TX3DPrototypeNames* PrototypeNames() const { return FPrototypeNames.get(); }
  void SetPrototypeNames(std::unique_ptr<TX3DPrototypeNames> names) { FPrototypeNames = std::move(names); }
  TX3DNodeNames* ExportedNames() const { return FExportedNames.get(); }
  void SetExportedNames(std::unique_ptr<TX3DNodeNames> names) { FExportedNames = std::move(names); }
  TX3DNodeNames* ImportedNames() const { return FImportedNames.get(); }
  void SetImportedNames(std::unique_ptr<TX3DNodeNames> names) { FImportedNames = std::move(names); }

  // Adds an EXPORT of `node` under `exportedAlias` (the node's name when omitted): the
  // statement, and the alias bound to the node in ExportedNames (created when null). Raises
  // Exception "You cannot export nodes with empty names" for an unnamed node, adding nothing.
  void ExportNode(TX3DNode* node, const std::string& exportedAlias);
  void ExportNode(TX3DNode* node) { ExportNode(node, node ? node->Name() : std::string()); }

  // What the readers call for the node of each top-level statement, read at `position`: it is
  // appended to `children`. A node met for the first time takes `position` as its
  // PositionInParent. A node that something holds already (a USE) keeps the place of its
  // first occurrence, so that what the file has after that (routes naming it) is still
  // written after it; this occurrence is written at `position`.
  void AddChildStatement(TX3DNode* node, int32_t position);

  // What the readers call for each node at the top level of a file: a TAbstractChildNode, a
  // VRML 1.0 geometry node or a LayerSet is accepted silently; any other node is accepted
  // too, after the warning (category "VRML/X3D") "Node "TYPE" is not allowed at the top level
  // of the X3D file".
  void CheckTopLevelNode(const TX3DNode* node) const;

  // With SavedAsWholeFile: the prototypes, the items of `children`, the routes, the IMPORTs and
  // the EXPORTs, in the order of their positions in the file (ties in this order; a repeated
  // occurrence that AddChildStatement placed at its own position, while it is still at its
  // index of `children`), the root itself not written as a node. Otherwise the node is
  // written as a Group.
  void SaveToStream(TX3DWriter& writer) override;

  // The inherited copy, then the header data (force version, profile, components, META
  // statements, scale) and copies of the exported and imported names (naming the copies of
  // their nodes). The prototype names stay with the file that was read; the copy is saved as
  // a whole file.
  TX3DNode* DeepCopyCore(TX3DNodeDeepCopyState& copyState) override;

protected:
  void AfterCreate() override;

private:
  bool FHasForceVersion = false;
  TX3DVersion FForceVersion;
  bool FSavedAsWholeFile = true;
  std::string FProfile;
  TStringLongIntMap FComponents;
  TStringPairList FMeta;
  float FScale = 1;
  std::string FLengthUnitName;
  std::unique_ptr<TX3DPrototypeNames> FPrototypeNames;
  std::unique_ptr<TX3DNodeNames> FExportedNames, FImportedNames;
  // The positions of the repeated occurrences that AddChildStatement appended: the index in
  // `children` and the node there (compared only, never followed), in index order.
  struct TOccurrencePlace {
    int64_t Index;
    const TX3DNode* Node;
    int32_t Position;
  };
  std::vector<TOccurrencePlace> FOccurrencePlaces;
};

// ---------------------------------------------------------------------------------------------
// Tables of the generated classes

// The proxy of a Rectangle2D of `Size` (and of the extension Plane): a QuadSet named `Name`
// with base URL `BaseUrl` whose Coordinate holds the corners (-w/2, -h/2, 0), (w/2, -h/2, 0),
// (w/2, h/2, 0), (-w/2, h/2, 0) and whose TextureCoordinate the unit square's corners, with
// solidity `Solid`. Owned by the caller.
NodeOwner<TQuadSetNode> Rectangle2DProxy(const TVector2& Size, bool Solid, const std::string& Name,
                                         const std::string& BaseUrl);

// One generated class: its record, its name (a class template's instance with its arguments,
// "TAbstractCommonInterpolatorNode<TSFFloat>"), whether it is abstract (never registered; it
// can still be created, for inheritance checks and tests), and the creation of a node with
// its declaration alone (TX3DGeneratedNodeAccess::CreateDeclared).
struct TX3DGeneratedNodeClass {
  TX3DNodeClass Class;
  const char* Name;
  bool Abstract;
  NodeOwner<TX3DNode> (*CreateDeclared)();
};
// Every generated class, parents before their children.
std::span<const TX3DGeneratedNodeClass> X3DGeneratedNodeClasses();

// One registration procedure: its name and the procedure.
struct TX3DNodeRegistration {
  const char* Name;
  void (*Register)();
};
// The registration procedures, one per component, in the order the node module's start-up
// calls them.
std::span<const TX3DNodeRegistration> X3DNodeRegistrations();

// The node classes' start-up: a new registry into which every registration procedure
// registers its classes, in the order of X3DNodeRegistrations, and the nine VRML 1.0 state
// node classes made known to traversal. The shut-down frees the registry and gives Anchor
// documents back to the default refusal.
void InitializeX3DNodeClasses();
void FinalizeX3DNodeClasses();

}  // namespace ostrel
