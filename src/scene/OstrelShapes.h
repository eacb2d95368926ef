// The scene's shapes and the tree that organises them. A TShape is one geometry instance met
// by the graph traversal, with its traverse state and everything derived from it (proxies,
// boxes, counts, normals, the triangle octree, triangles); the group items remember what can
// change without rebuilding the tree (a Switch's choice, a LOD's level, the transformation
// under a Transform). The tree caches its eight filtered shape lists under the scene's state
// counter, so asking again costs nothing while the scene is unchanged.
//
// Non-owning pointers to nodes are valid between the scene's full rebuild and its release of
// node references. Main thread only: the caches are plain fields.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelTransformation.h"
#include "scene/OstrelGeometryArrays.h"
#include "scene/OstrelInternalShadowMaps.h"
#include "scene/OstrelInternalTriangleOctree.h"
#include "scene/OstrelShapeGeometry.h"
#include "scene/OstrelShapeInternalShadowVolumes.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

class TShape;
class TShapeTree;
class TShapeTreeGroup;
class TShapeList;

// Why the scene's geometry changed, as the scene's change processing is told.
enum class TGeometryChangeReason {
  gcAll,
  gcCollidableTransformChanged,
  gcVisibleTransformChanged,
  gcLocalGeometryChanged,
  gcLocalGeometryChangedCoord,
  gcActiveShapesChanged
};

// What the shapes and the tree need of the scene that owns them; the scene core implements
// it. The state counter invalidates every cached filtered list of the scene's tree.
class TShapeTreeScene {
public:
  virtual ~TShapeTreeScene() = default;
  // The scene's 64-bit state counter.
  virtual uint64_t ShapesStateCounter() const = 0;
  // Advances the state counter (a group's children changed).
  virtual void AdvanceShapesStateCounter() = 0;
  // A shape's local geometry changed (gcLocalGeometryChanged or gcLocalGeometryChangedCoord).
  virtual void ShapeGeometryChanged(TGeometryChangeReason Reason, TShape* Shape) = 0;
  // Something visible changed (geometry and the rest).
  virtual void ShapeVisibleChanged() {}
  // The shape's triangle octree is about to be freed: the scene forgets a remembered
  // triangle of this shape (under the pointing device).
  virtual void ShapeOctreeFreeing(TShape* Shape) { (void)Shape; }
};

// Called for each shape of a traversal.
using TShapeTraverseFunc = std::function<void(TShape* Shape)>;
// Called for each texture of a shape; the first non-null answer ends the enumeration.
using TShapeTextureFunc = std::function<void*(TShape* Shape, TAbstractTextureNode* Texture)>;

// The list a node's association slot holds when more than one item shows the node.
class TShapeTreeList : public TObject {
  OSTREL_CLASS(TShapeTreeList, TObject)
public:
  std::vector<TShapeTree*> Items;
};

// An item of the shapes tree.
class TShapeTree : public TObject {
  OSTREL_CLASS(TShapeTree, TObject)
public:
  explicit TShapeTree(TShapeTreeScene* AParentScene);
  ~TShapeTree() override;

  TShapeTreeScene* ParentScene() const { return FParentScene; }
  // The group whose Children holds this item; null for the root (kept by that list).
  TShapeTreeGroup* ParentGroup() const { return FParentGroup; }

  // The number of shapes below (cached): 1 for a shape, the children's sum for a group, 0 for
  // a sensor instance.
  int32_t ShapesCount();
  // Forgets the cached count of this item and of every group above it.
  void InvalidateShapesCount();

  // The cached list of the shapes below that pass the filters (index OnlyActive * 4 +
  // OnlyVisible * 2 + OnlyCollidable). It stays the same object until the scene's state
  // counter moves; the items (not owned) in traversal order.
  TShapeList& TraverseList(bool OnlyActive, bool OnlyVisible = false, bool OnlyCollidable = false);
  // Func for each shape of the cached list, in list order.
  void Traverse(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible = false,
                bool OnlyCollidable = false);
  int32_t ShapesCount(bool OnlyActive, bool OnlyVisible = false, bool OnlyCollidable = false);

  // Calls Func for each shape of the subtree that passes the filters (walks the subtree;
  // groups use their children's cached lists).
  virtual void TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                            bool OnlyCollidable) = 0;
  virtual void PropagateTransformationCore(bool& AnythingChanged, const TTransformation& Transformation) = 0;
  // The first non-null answer of Func over the subtree's textures.
  virtual void* EnumerateTextures(const TShapeTextureFunc& Func) = 0;
  // The subtree as text, one item per line ending with "\r\n".
  virtual std::string DebugInfo(const std::string& Indent = "") = 0;
  // PropagateTransformationCore from identity (a transform item: from its own state).
  virtual void PropagateTransformation(bool& AnythingChanged);

  // The node's association slot: empty, this item, or a list of items.
  void AssociateNode(TX3DNode* Node);
  void UnAssociateNode(TX3DNode* Node);
  static int32_t AssociatedShapesCount(const TX3DNode* Node);
  static TShapeTree* AssociatedShape(const TX3DNode* Node, int32_t Index);

protected:
  virtual int32_t ShapesCountCore() = 0;

private:
  friend class TShapeTreeChildren;
  struct TCachedList {
    std::unique_ptr<TShapeList> List;
    uint64_t Key = 0;
  };
  TShapeTreeScene* FParentScene;
  TShapeTreeGroup* FParentGroup = nullptr;
  int32_t FShapesCount = -1;
  TCachedList FLists[8];
};

// The owning children of a group: each addition or removal sets or clears the item's
// ParentGroup, forgets the counts up to the root and advances the scene's state counter.
class TShapeTreeChildren : public TObjectList<TShapeTree> {
public:
  explicit TShapeTreeChildren(TShapeTreeGroup* AGroup) : TObjectList<TShapeTree>(true), FGroup(AGroup) {}

protected:
  void Notify(TShapeTree* Item, TListNotification Action) override;

private:
  TShapeTreeGroup* FGroup;
};

class TShapeTreeGroup : public TShapeTree {
  OSTREL_CLASS(TShapeTreeGroup, TShapeTree)
public:
  explicit TShapeTreeGroup(TShapeTreeScene* AParentScene);
  ~TShapeTreeGroup() override;

  TShapeTreeChildren& Children() { return FChildren; }
  const TShapeTreeChildren& Children() const { return FChildren; }

  void TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                    bool OnlyCollidable) override;
  void PropagateTransformationCore(bool& AnythingChanged, const TTransformation& Transformation) override;
  void* EnumerateTextures(const TShapeTextureFunc& Func) override;
  std::string DebugInfo(const std::string& Indent = "") override;

protected:
  int32_t ShapesCountCore() override;
  std::string ChildrenDebugInfo(const std::string& Indent);

private:
  TShapeTreeChildren FChildren;
};

// A Switch: with OnlyActive only the child at whichChoice (none when out of range).
class TShapeTreeSwitch : public TShapeTreeGroup {
  OSTREL_CLASS(TShapeTreeSwitch, TShapeTreeGroup)
public:
  using TShapeTreeGroup::TShapeTreeGroup;
  TSwitchNode* SwitchNode = nullptr;
  void TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                    bool OnlyCollidable) override;
};

// A transforming node: the state above it and its transform functionality.
class TShapeTreeTransform : public TShapeTreeGroup {
  OSTREL_CLASS(TShapeTreeTransform, TShapeTreeGroup)
public:
  explicit TShapeTreeTransform(TShapeTreeScene* AParentScene);
  ~TShapeTreeTransform() override;

  TTransformFunctionality* TransformFunctionality() const { return FTransformFunctionality; }
  // Associates the functionality's node with this item (dissociating the previous one).
  void SetTransformFunctionality(TTransformFunctionality* Value);
  // The traverse state in effect above the transform (owned).
  TX3DGraphTraverseState& TransformState() { return *FTransformState; }

  void PropagateTransformationCore(bool& AnythingChanged, const TTransformation& Transformation) override;
  void PropagateTransformation(bool& AnythingChanged) override;
  std::string DebugInfo(const std::string& Indent = "") override;

private:
  TTransformFunctionality* FTransformFunctionality = nullptr;
  std::unique_ptr<TX3DGraphTraverseState> FTransformState;
};

// A LOD: with OnlyActive only the child Level.
class TShapeTreeLOD : public TShapeTreeGroup {
  OSTREL_CLASS(TShapeTreeLOD, TShapeTreeGroup)
public:
  using TShapeTreeGroup::TShapeTreeGroup;
  TLODNode* LODNode = nullptr;
  TMatrix4 LODInverseTransform = TMatrix4::Identity();
  int32_t Level = 0;
  // Whether level_changed was sent for this item.
  bool WasLevel_ChangedSend = false;
  // The level for a camera at CameraPosition (scene space): the key-range index of the
  // distance to `center` in `range`, lowered to the last child.
  int32_t CalculateLevel(const TVector3& CameraPosition) const;
  void TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                    bool OnlyCollidable) override;
};

class TProximitySensorInstance : public TShapeTree {
  OSTREL_CLASS(TProximitySensorInstance, TShapeTree)
public:
  using TShapeTree::TShapeTree;
  TX3DNode* Node = nullptr;
  TMatrix4 InverseTransform = TMatrix4::Identity();
  bool IsActive = false;
  void TraverseCore(const TShapeTraverseFunc&, bool, bool, bool) override {}
  void PropagateTransformationCore(bool&, const TTransformation&) override {}
  void* EnumerateTextures(const TShapeTextureFunc&) override { return nullptr; }
  std::string DebugInfo(const std::string& Indent = "") override;

protected:
  int32_t ShapesCountCore() override { return 0; }
};

class TVisibilitySensorInstance : public TShapeTree {
  OSTREL_CLASS(TVisibilitySensorInstance, TShapeTree)
public:
  using TShapeTree::TShapeTree;
  TX3DNode* Node = nullptr;
  TBox3D Box = TBox3D::Empty();
  TMatrix4 Transform = TMatrix4::Identity();
  void TraverseCore(const TShapeTraverseFunc&, bool, bool, bool) override {}
  void PropagateTransformationCore(bool&, const TTransformation&) override {}
  void* EnumerateTextures(const TShapeTextureFunc&) override { return nullptr; }
  std::string DebugInfo(const std::string& Indent = "") override;

protected:
  int32_t ShapesCountCore() override { return 0; }
};

// A list of shapes (owning or not, as created) with sorting by their scene-space boxes.
class TShapeList : public TObjectList<TShape> {
public:
  explicit TShapeList(bool OwnsObjects = false) : TObjectList<TShape>(OwnsObjects) {}
  // Nearer box centres first; empty boxes first.
  void SortFrontToBack(const TVector3& Position);
  // Distance3D: farther box centres first; otherwise smaller box minimum z first. Empty
  // boxes last in both.
  void SortBackToFront(const TVector3& Position, bool Distance3D);
  // The position the last sort compared against.
  TVector3 SortPosition;
};

// The traversal path above a geometry: its parent, grandparent and great-grandparent nodes
// (null where the path is shorter).
struct TShapeParentInfo {
  TX3DNode* Parent = nullptr;
  TX3DNode* GrandParent = nullptr;
  TX3DNode* GrandGrandParent = nullptr;
};

// The node kinds a shape's InternalSpatial may ask for: ssTriangles builds the triangle
// octree.
enum class TShapeSpatialStructure { ssTriangles };
using TShapeSpatialStructures = uint32_t;

// One geometry instance of a scene. Implements the shape surface the geometry consumers
// read (arrays, normals, shadow volumes) and the one of the shadow-map processing.
class TShape : public TShapeTree, public TShapeGeometry, public TShadowMapsShape {
  OSTREL_CLASS(TShape, TShapeTree)
public:
  // The shape owns BaseState; the geometry is borrowed. The geometry and state nodes are
  // associated with the shape.
  TShape(TShapeTreeScene* AParentScene, TAbstractGeometryNode* ABaseGeometry,
         std::unique_ptr<TX3DGraphTraverseState> ABaseState, const TShapeParentInfo& ParentInfo = {});
  ~TShape() override;

  TAbstractGeometryNode* BaseGeometry() const { return FBaseGeometry; }
  TX3DGraphTraverseState* BaseState() const { return FBaseState.get(); }
  const std::string& GeometryParentNodeName() const { return FParentNames[0]; }
  const std::string& GeometryGrandParentNodeName() const { return FParentNames[1]; }
  const std::string& GeometryGrandGrandParentNodeName() const { return FParentNames[2]; }

  // The proxy pair for the flag, made on first use (the base pair when the node has no
  // proxy).
  TAbstractGeometryNode* Geometry(bool OverTriangulate) override;
  TX3DGraphTraverseState* State(bool OverTriangulate) override;
  TAbstractGeometryNode* OriginalGeometry() override { return FBaseGeometry; }
  // Geometry(false) when its slot is filled already; null before (nothing is made).
  TAbstractGeometryNode* ExistingGeometry() override { return FProxies[0].Geometry; }
  // The X3D Shape node of State(true); null for VRML 1.0 content.
  TAbstractShapeNode* Node() override;
  // The base state, then the states of the proxies made so far, each state once (null in the
  // other places). A proxy made later starts from a copy of the base state.
  std::array<TX3DGraphTraverseState*, 3> ExistingStates() const;

  TBox3D LocalBoundingBox() override;
  TBox3D BoundingBox() override;
  int32_t TrianglesCount(bool OverTriangulate) override;
  TVector3 BoundingSphereCenter();
  float BoundingSphereRadiusSqr();
  float BoundingSphereRadius();
  // Whether the frustum (in scene space) may touch the bounding sphere; false only when the
  // sphere lies wholly outside one of the frustum's used planes.
  bool FrustumBoundingSphereCollisionPossible(const TFrustum& Frustum);

  TVector3List* NormalsSmooth(bool OverTriangulate, bool FromCcw) override;
  TVector3List* NormalsFlat(bool OverTriangulate, bool FromCcw) override;
  TVector3List* NormalsCreaseAngle(bool OverTriangulate, bool FromCcw, float CreaseAngle) override;

  void LocalTriangulate(bool OverTriangulate, const TShapeTriangleEvent& Callback) override;
  // The generated arrays of Geometry(OverTriangulate) (owned by the caller).
  std::unique_ptr<TGeometryArrays> GeometryArrays(bool OverTriangulate);

  std::string DescriptiveName() override;
  std::string DebugInfo(const std::string& Indent = "") override;

  // MaxDepth 10, LeafCapacity 32 at creation.
  TOctreeLimits TriangleOctreeLimits{10, 32};
  std::string TriangleOctreeProgressTitle;
  // Bit (1 << ssTriangles) asks for the triangle octree; clearing it frees the octree.
  TShapeSpatialStructures InternalSpatial() const { return FInternalSpatial; }
  void SetInternalSpatial(TShapeSpatialStructures Value);
  // The triangle octree of the non-over-triangulated geometry in local coordinates, built on
  // first use; null unless InternalSpatial asks for it.
  TTriangleOctree* OctreeTriangles();
  void FreeOctreeTriangles();

  // The triangle-octree queries in local coordinates with the shape's ray-tag memory: the
  // tag of the last query answers from memory.
  TTriangle* SegmentCollision(int64_t Tag, TVector3& Intersection, float& Distance, const TVector3& Pos1,
                              const TVector3& Pos2, bool Closest, const TTriangle* IgnoreTriangle,
                              bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc);
  TTriangle* RayCollision(int64_t Tag, TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                          const TVector3& RayDirection, bool Closest, const TTriangle* IgnoreTriangle,
                          bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc);

  // The appearance's shadowCaster (true without one); the invisible nesting counter of
  // State(true) is 0; its no-collision counter is 0 and the Shape node's collision is not
  // "NONE".
  bool ShadowCaster();
  bool Visible();
  bool Collidable();

  int32_t LocalGeometryChangedCount() const { return FLocalGeometryChangedCount; }
  bool DynamicGeometry() const { return FDynamicGeometry; }

  // Tells the shape what changed (a set of change kinds).
  virtual void Changed(bool InactiveOnly, const TX3DChangeKinds& Changes);

  void AssociateNodes();
  // Frees the proxies first.
  void UnAssociateNodes();
  void DetachNodes() override { UnAssociateNodes(); }
  void AttachNodes() override { AssociateNodes(); }

  void TraverseCore(const TShapeTraverseFunc& Func, bool OnlyActive, bool OnlyVisible,
                    bool OnlyCollidable) override;
  void PropagateTransformationCore(bool& AnythingChanged, const TTransformation& Transformation) override;
  // The textures the shape uses, in order: the VRML 1.0 Texture2 (without a Shape node); the
  // texture fields of the material, the appearance's texture and normalMap, the texture
  // fields of its shaders and effects; each light's diffuseTexture and specularTexture and
  // its effects' texture fields; the texture fields of the state's effects; the font
  // texture. A MultiTexture is reported before its items; a single texture after its
  // effects' texture fields. The first non-null answer of Func ends the walk.
  void* EnumerateTextures(const TShapeTextureFunc& Func) override;
  bool UsesTexture(TAbstractTextureNode* Texture);
  // How the shape is blended (never acAuto): the appearance's alphaMode, else its
  // alphaChannel, else from the material, RGBA colours and textures.
  TAlphaChannel AlphaChannel();

  // The TObject of the shape as triangle records and node slots hold it.
  TObject* AsObject() { return static_cast<TShapeTree*>(this); }

protected:
  int32_t ShapesCountCore() override { return 1; }

private:
  enum TValidity : uint32_t {
    svLocalBox = 1u << 0,
    svBox = 1u << 1,
    svTrianglesNotOver = 1u << 4,
    svTrianglesOver = 1u << 5,
    svSphere = 1u << 6,
    svNormals = 1u << 7,
    svAll = 0xffu
  };
  enum class TNormalsKind { nkSmooth, nkFlat, nkCreaseAngle };
  struct TProxySlot {
    TAbstractGeometryNode* Geometry = nullptr;
    TX3DGraphTraverseState* State = nullptr;
    // What this slot owns (a slot sharing the other's proxy owns nothing).
    NodeOwner<TAbstractGeometryNode> OwnedGeometry;
    std::unique_ptr<TX3DGraphTraverseState> OwnedState;
  };
  TProxySlot& ProxySlot(bool OverTriangulate);
  // State(true) when its proxy is made, else the base state: a proxy state is a copy of
  // the base state (the Shape node, the invisible and no-collision counters are the same),
  // so these are read without making the proxy (the transform-change walk asks them of
  // every moved shape).
  TX3DGraphTraverseState* OverTriangulatedStateIfMade() const;
  void FreeProxies();
  bool SlotDiffers(const TProxySlot& Slot) const;
  void AssociateGeometry(TAbstractGeometryNode* Geometry, bool Associate);
  void AssociateState(TX3DGraphTraverseState* State, bool Associate);
  void LocalGeometryChanged(bool CoordinatesOnly);
  bool OctreeFromBox();
  TVector3List* Normals(TNormalsKind Kind, bool OverTriangulate, bool FromCcw, float CreaseAngle);
  // The proxy pair for the flag when it is not the base pair; null otherwise.
  TProxySlot* DifferingProxy(bool OverTriangulate);
  void CalculateSphere();
  // SegmentCollision (Ray false: Second is Pos2) and RayCollision (Ray true: the direction).
  template <bool Ray>
  TTriangle* RememberedCollision(int64_t Tag, TVector3& Intersection, float& Distance, const TVector3& Start,
                                 const TVector3& Second, bool Closest, const TTriangle* IgnoreTriangle,
                                 bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc);

  TAbstractGeometryNode* FBaseGeometry;
  std::unique_ptr<TX3DGraphTraverseState> FBaseState;
  TProxySlot FProxies[2];
  std::string FParentNames[3];
  uint32_t FValidities = 0;
  TBox3D FLocalBoundingBox = TBox3D::Empty();
  TBox3D FBoundingBox = TBox3D::Empty();
  int32_t FTrianglesCount[2] = {0, 0};
  TVector3 FSphereCenter;
  float FSphereRadiusSqr = 0;
  int32_t FLocalGeometryChangedCount = 0;
  bool FDynamicGeometry = false;
  std::unique_ptr<TShapeShadowVolumes> FShadowVolumes;
  TShapeSpatialStructures FInternalSpatial = 0;
  std::unique_ptr<TTriangleOctree> FOctreeTriangles;
  std::unique_ptr<TVector3List> FNormals;
  TNormalsKind FNormalsKind = TNormalsKind::nkSmooth;
  bool FNormalsOverTriangulate = false;
  bool FNormalsFromCcw = false;
  float FNormalsCreaseAngle = 0;
  int64_t FRayTag = -1;
  TTriangle* FRayTriangle = nullptr;
  TVector3 FRayIntersection;
  float FRayDistance = 0;

public:
  // The shadow-volume data of the shape (made on first use).
  TShapeShadowVolumes& ShadowVolumes() {
    if (!FShadowVolumes) FShadowVolumes = std::make_unique<TShapeShadowVolumes>(this);
    return *FShadowVolumes;
  }
  // Frees the shadow-volume data (nothing when none was made).
  void FreeShadowVolumes() {
    if (FShadowVolumes) FShadowVolumes->FreeData();
  }
};

// Names a shape by one rule.
using TPlaceholderFunc = std::string (*)(TShape* Shape);
// The placeholder registry: "x3dshape" and "blender" after the scene folder's start-up.
using TPlaceholderNames = std::map<std::string, TPlaceholderFunc>;
TPlaceholderNames& PlaceholderNames();
// Module steps: fill and empty the registry.
void InitializeShapes();
void FinalizeShapes();

// Global switch: a transform item does not store the propagated transformation into its
// state (false unless changed).
extern bool FastTransformUpdate;
// Logging of the shapes' caches and proxies ("X3D changes") and of normals ("Normals").
extern bool LogShapeChanges;
extern bool LogShapeNormals;

}  // namespace ostrel
