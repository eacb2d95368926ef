/*
 * Keeps an X3D node graph and the shapes tree derived from it in step, and answers time, pointer,
 * key, camera and collision requests from the pair. A full rebuild walks the graph and refills the
 * tree, the bindable stacks, the lights and the sensor lists; a single field change instead
 * patches the affected shapes, walks graph and tree side by side for a moved transform, or asks
 * for a rebuild. Change schedules nest around code that can send events, so a rebuild asked for
 * inside them waits until the outermost one closes. Octrees are built on first query and dropped
 * when geometry changes. A time step applies the pending animation, advances the time-dependent
 * nodes, updates skins and then flushes transform changes, in that order.
 */
#include "scene/OstrelSceneCore.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <limits>
#include <random>
#include <type_traits>
#include <unordered_set>

#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "base/OstrelProgress.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "scene/OstrelInternalShadowMaps.h"
#include "scene/OstrelInternalShapeOctree.h"
#include "scene/OstrelInternalTriangleOctree.h"
#include "scene/OstrelScene.h"
#include "transform/OstrelWalkNavigation.h"
#include "x3d/nodes/X3DNodesManager.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodesNavigation.h"
#include "x3d/nodes/X3DNodesNetworking.h"

namespace ostrel {

bool LogChanges = false;
bool LogShapes = false;
// While true, a transform change only raises RootTransformChangePending, and FlushTransformChanges
// later walks the whole graph once: ten joints moved in one time step cost one walk instead of
// ten. While false, each change at once walks every place of its own node.
bool TransformChangesDeferred = false;
// When false, SetTime still moves the scene's clock but returns before anything that depends on
// it: a requested animation stays pending, sensors don't advance and deferred transform changes
// aren't flushed.
bool DeliverTimeToNodes = true;

namespace {

// The tables are made by the accessor functions on first use. Plain pointers with a constant
// initializer are null before any dynamic initialization starts, so an accessor may be called
// during another unit's static initialization.
TSceneExtensionTable<TChangedAllExtension>* GChangedAllExtensions = nullptr;
TSceneExtensionTable<TScriptExtension>* GScriptExtensions = nullptr;
TSceneExtensionTable<TChangedFieldExtension>* GChangedFieldExtensions = nullptr;

void HAnimJointRow(TOstrelSceneCore& scene, TX3DNode* node, TX3DField* field, TX3DChangeKind change);

// The parents of a geometry as the shape remembers them.
TShapeParentInfo ShapeParentInfo(const TTraversingInfo* info) {
  // Climbs at most three links of the parent chain and stops at the first missing one, leaving the
  // members above it as TShapeParentInfo starts them. A geometry directly under a root thus gets a
  // Parent but no GrandParent.
  TShapeParentInfo result;
  if (!info) return result;
  result.Parent = info->Node;
  if (!(info = info->ParentInfo)) return result;
  result.GrandParent = info->Node;
  if ((info = info->ParentInfo)) result.GrandGrandParent = info->Node;
  return result;
}

// The ScreenEffect row: the node keeps a copy of the state at its place (the renderer prepares
// its shaders with it) and joins the scene's list.
bool ScreenEffectRow(TChangedAllTraverser& traverser, TX3DNode* node, TX3DGraphTraverseStateStack* stateStack,
                     const TTraversingInfo*, bool&) {
  static_cast<TScreenEffectNode*>(node)->StateForShaderPrepare().Assign(*stateStack->Top());
  traverser.ParentScene->ScreenEffectNodes().Add(node);
  // True tells Traverse that the node is fully handled, so the built-in kind tests are skipped.
  // DescendInto is left as the traversal gave it.
  return true;
}

// What the rebuild's traverser does with a node, by its class, in the order of its tests
// (the transform test, which asks the node itself, comes between tkLOD and tkBackground).
enum class TTraverseKind : uint8_t {
  tkOther,
  tkGeometry,
  tkLight,
  tkSwitch,
  tkLOD,
  // The values from tkBackground to tkBindable must stay next to each other: Traverse tests them
  // as one range to apply the conditions that all bindable nodes share, and only then tells them
  // apart.
  tkBackground,
  tkFog,
  tkNavigationInfo,
  tkViewpoint,
  tkBindable,
  tkProximitySensor,
  tkVisibilitySensor
};

TTraverseKind ClassTraverseKind(const TClassInfo& nodeClass) {
  using K = TTraverseKind;
  // The first row that matches wins, so a class has to stand before its ancestors. Backgrounds,
  // fogs, navigation infos and viewpoints are all bindable nodes; with the tkBindable row above
  // theirs they would be classified as plain bindables and would not reach their stacks.
  const std::pair<const TClassInfo*, K> kinds[] = {
      {&TAbstractGeometryNode::StaticClass(), K::tkGeometry},
      {&TAbstractLightNode::StaticClass(), K::tkLight},
      {&TSwitchNode::StaticClass(), K::tkSwitch},
      {&TLODNode::StaticClass(), K::tkLOD},
      {&TAbstractBackgroundNode::StaticClass(), K::tkBackground},
      {&TFogNode::StaticClass(), K::tkFog},
      {&TNavigationInfoNode::StaticClass(), K::tkNavigationInfo},
      {&TAbstractViewpointNode::StaticClass(), K::tkViewpoint},
      {&TAbstractBindableNode::StaticClass(), K::tkBindable},
      {&TProximitySensorNode::StaticClass(), K::tkProximitySensor},
      {&TVisibilitySensorNode::StaticClass(), K::tkVisibilitySensor}};
  for (const auto& [kindClass, kind] : kinds)
    if (nodeClass.InheritsFrom(*kindClass)) return kind;
  return K::tkOther;
}

// The kind follows from the class alone, which is what allows an answer to be kept per class. A
// test that looked at a node's fields could not go through this memo; the transform test, which
// asks the node itself, is made in Traverse for that reason.
TClassMemo<TTraverseKind> GTraverseKinds;

TTraverseKind TraverseKindOf(const TX3DNode* node) { return GTraverseKinds.Get(node->ClassInfo(), ClassTraverseKind); }

// What the association after the rebuild's traversal notes of a node, by its class.
enum class TAssociationKind : uint8_t { akOther, akGeneratedTexture, akKeySensor };

// The first answer only raises FHasGeneratedTextures, and CollectGeneratedTextures then finds the
// textures through the shapes that use them. The second puts the node into the list that Press and
// Release walk. All other nodes are asked for a time functionality instead.
TAssociationKind ClassAssociationKind(const TClassInfo& nodeClass) {
  for (const TClassInfo* generated : {&TGeneratedCubeMapTextureNode::StaticClass(),
                                      &TGeneratedShadowMapNode::StaticClass(), &TRenderedTextureNode::StaticClass()})
    if (nodeClass.InheritsFrom(*generated)) return TAssociationKind::akGeneratedTexture;
  if (nodeClass.InheritsFrom(TAbstractKeyDeviceSensorNode::StaticClass())) return TAssociationKind::akKeySensor;
  return TAssociationKind::akOther;
}

TClassMemo<TAssociationKind> GAssociationKinds;

TAssociationKind AssociationKindOf(const TX3DNode* node) {
  return GAssociationKinds.Get(node->ClassInfo(), ClassAssociationKind);
}

}  // namespace

// A change schedule around a scope: the end runs a pending rebuild, except while an exception
// leaves the scope (the rebuild then waits for the next end of a schedule).
class TChangeScheduleScope {
public:
  explicit TChangeScheduleScope(TOstrelSceneCore& scene) : FScene(scene) { FScene.OpenChangeSchedule(); }
  // Declared noexcept(false) because closing the outermost schedule can run a whole rebuild with
  // its listeners, and an exception from there has to reach the caller. A destructor is noexcept
  // by default, and such an exception would then end the program.
  ~TChangeScheduleScope() noexcept(false) {
    if (std::uncaught_exceptions() > FUncaught) FScene.AbandonChangeSchedule();
    else FScene.CloseChangeSchedule();
  }
  TChangeScheduleScope(const TChangeScheduleScope&) = delete;
  TChangeScheduleScope& operator=(const TChangeScheduleScope&) = delete;

private:
  TOstrelSceneCore& FScene;
  // The number of exceptions in flight at entry. The end compares with this number and not with
  // zero, so that a scope opened by code that itself runs during unwinding still closes normally:
  // 1 at entry and 1 at the end runs the rebuild, 1 at entry and 2 at the end abandons it.
  int FUncaught = std::uncaught_exceptions();
};

// The change schedules of the scene's four stacks around a scope. A listener that raises at
// the end while another exception leaves the scope is not let end the program.
class TStackSchedules {
public:
  // Schedules count their depth, so scopes may nest. Load holds one around ChangedAll, which opens
  // its own: the depth goes 1, 2, 1, and a changed top is reported only when Load returns, with
  // the new tree, lights and auto animation in place.
  explicit TStackSchedules(TOstrelSceneCore& scene) : FStacks(scene.Stacks()) {
    for (TX3DBindableStack* stack : FStacks) stack->OpenChangeSchedule();
  }
  ~TStackSchedules() noexcept(false) {
    const bool unwinding = std::uncaught_exceptions() > FUncaught;
    for (TX3DBindableStack* stack : FStacks) {
      if (!unwinding) {
        stack->CloseChangeSchedule();
        continue;
      }
      try {
        stack->CloseChangeSchedule();
      } catch (...) {
      }
    }
  }
  TStackSchedules(const TStackSchedules&) = delete;
  TStackSchedules& operator=(const TStackSchedules&) = delete;

private:
  std::array<TX3DBindableStack*, 4> FStacks;
  int FUncaught = std::uncaught_exceptions();
};

TSceneExtensionTable<TChangedAllExtension>& ChangedAllExtensions() {
  if (!GChangedAllExtensions) GChangedAllExtensions = new TSceneExtensionTable<TChangedAllExtension>();
  return *GChangedAllExtensions;
}

TSceneExtensionTable<TScriptExtension>& ScriptExtensions() {
  if (!GScriptExtensions) GScriptExtensions = new TSceneExtensionTable<TScriptExtension>();
  return *GScriptExtensions;
}

TSceneExtensionTable<TChangedFieldExtension>& ChangedFieldExtensions() {
  if (!GChangedFieldExtensions) GChangedFieldExtensions = new TSceneExtensionTable<TChangedFieldExtension>();
  return *GChangedFieldExtensions;
}

// Has to run before the first rebuild. Without the first row ScreenEffect nodes would not join
// their scene's list, without the second a moved joint would not queue its humanoid for skinning,
// and without the script row ScriptsInitialize would find nothing to call.
void InitializeSceneCore() {
  ChangedAllExtensions().Add(TScreenEffectNode::StaticClass(), &ScreenEffectRow);
  ChangedFieldExtensions().Add(THAnimJointNode::StaticClass(), &HAnimJointRow);
  // Script nodes run while the scene processes events.
  TScriptExtension scripts;
  scripts.Initialize = [](TOstrelSceneCore*, TX3DNode* node) { static_cast<TAbstractScriptNode*>(node)->SetInitialized(true); };
  scripts.Shutdown = [](TOstrelSceneCore*, TX3DNode* node) { static_cast<TAbstractScriptNode*>(node)->SetInitialized(false); };
  ScriptExtensions().Add(TAbstractScriptNode::StaticClass(), scripts);
}

// The pointers are set back to null, so an accessor called afterwards makes a new, empty table and
// does not reach freed memory. The rows are then gone until they are registered again.
void FinalizeSceneCore() {
  delete GChangedAllExtensions;
  GChangedAllExtensions = nullptr;
  delete GScriptExtensions;
  GScriptExtensions = nullptr;
  delete GChangedFieldExtensions;
  GChangedFieldExtensions = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Generated textures

TGeneratedTextureHandler* GeneratedTextureHandlerOf(TX3DNode* texture) {
  // Covers the two kinds of texture whose node carries its own handler. A cube map's handler is
  // owned by the scene's list in FCubeMapHandlers, so a caller gets null for it, as for a null or
  // ordinary texture, and must test the result.
  if (!texture) return nullptr;
  if (texture->Is<TGeneratedShadowMapNode>()) return static_cast<TGeneratedShadowMapNode*>(texture)->GeneratedTextureHandler();
  if (texture->Is<TRenderedTextureNode>()) return static_cast<TRenderedTextureNode*>(texture)->GeneratedTextureHandler();
  return nullptr;
}

int64_t TGeneratedTextureList::IndexOfTextureNode(const TX3DNode* texture) const {
  for (int64_t i = 0; i < Count(); ++i)
    if (Items(i).TextureNode == texture) return i;
  return -1;
}

void* TGeneratedTextureList::AddShapeTexture(TShape* shape, TAbstractTextureNode* texture) {
  if (!texture->Is<TGeneratedCubeMapTextureNode>() && !texture->Is<TGeneratedShadowMapNode>() &&
      !texture->Is<TRenderedTextureNode>())
    return nullptr;
  // There is one record per texture node, however many shapes show it, and the first shape met
  // becomes the record's Shape. A second shape brings a warning only for a cube map, since that
  // texture is captured from the place of its shape; shadow maps and rendered textures can be
  // shared.
  const int64_t index = IndexOfTextureNode(texture);
  if (index < 0) {
    TGeneratedTexture record;
    record.TextureNode = texture;
    record.Handler = GeneratedTextureHandlerOf(texture);
    if (texture->Is<TGeneratedCubeMapTextureNode>()) {
      // The map owns the handler and the record only borrows it. Because the map holds a
      // unique_ptr, the handler's address stays the same when the map grows, so the pointers in
      // earlier records remain valid.
      std::unique_ptr<TGeneratedTextureHandler>& handler = FCubeMapHandlers[texture];
      if (!handler) handler = std::make_unique<TGeneratedTextureHandler>();
      record.Handler = handler.get();
    }
    record.Shape = shape;
    // A new record starts as needing an update. Since a rebuild empties the list and collects it
    // anew, each texture with a handler is due for drawing again after a rebuild.
    if (record.Handler) record.Handler->UpdateNeeded = true;
    Add(record);
  } else if (texture->Is<TGeneratedCubeMapTextureNode>() && Items(index).Shape != shape) {
    LogWarning("X3D",
               "The same GeneratedCubeMapTexture node is used (instanced) within at least two different X3D shapes. "
               "This is incorrect, as we don't know from which shape should environment be captured");
  }
  return nullptr;
}

void TGeneratedTextureList::MarkUpdateNeeded(bool cubeMapsOnly) {
  for (int64_t i = 0; i < Count(); ++i) {
    TGeneratedTexture& record = (*this)[i];
    if (record.Handler && (!cubeMapsOnly || record.TextureNode->Is<TGeneratedCubeMapTextureNode>()))
      record.Handler->UpdateNeeded = true;
  }
}

void TGeneratedTextureList::MarkShadowMapsChanged(TAbstractLightNode* light) {
  for (int64_t i = 0; i < Count(); ++i) {
    TGeneratedTexture& record = (*this)[i];
    auto* map = record.TextureNode->Is<TGeneratedShadowMapNode>()
                    ? static_cast<TGeneratedShadowMapNode*>(static_cast<TX3DNode*>(record.TextureNode))
                    : nullptr;
    // Only maps whose light field names this very node are marked; the images of other lights'
    // maps stay as they are. Callers use this both when a property of the light changes and when a
    // transform above it moves.
    if (map && map->FdLight->Value() == light && record.Handler) record.Handler->UpdateNeeded = true;
  }
}

// ---------------------------------------------------------------------------------------------
// Bindable stacks

TAbstractBindableNode* TX3DBindableStack::Top() const {
  return Count() == 0 ? nullptr : static_cast<TAbstractBindableNode*>(FItems.back());
}

void TX3DBindableStack::Push(TAbstractBindableNode* Node) { Add(Node); }

void TX3DBindableStack::PushIfEmpty(TAbstractBindableNode* Node, bool SendEvents) {
  // This is how a rebuild binds: the first suitable node in graph order gets an empty stack, and
  // later ones find it occupied. Nodes that DropRemovedNodes kept have the same effect, so a
  // binding survives a rebuild as long as its node is still in the graph.
  if (Count() != 0) return;
  Push(Node);
  if (SendEvents) SendIsBound(Node, true);
  NotifyTopChanged();
}

void TX3DBindableStack::DropRemovedNodes(TX3DNode* RootNode, bool SendEvents) {
  // With a null root everything is dropped without an event or a report. ForgetNodesOutside
  // handles its own null case for that reason: it clears the stack and then calls NotifyTopChanged
  // itself.
  if (!RootNode) {
    Clear();
    return;
  }
  // Kept only for comparison, since the node is not looked into after the list is filtered. With
  // A, B, C on the stack and C on top, losing A leaves the top unchanged and reports nothing;
  // losing C makes B the top, which is sent isBound true, while C gets no event.
  TAbstractBindableNode* oldTop = Top();
  std::vector<TX3DNode*> kept;
  kept.reserve(FItems.size());
  for (TX3DNode* node : FItems)
    if (RootNode->IsNodePresent(node, false)) kept.push_back(node);
  if (kept.size() == FItems.size()) return;
  FItems = std::move(kept);
  if (Top() != oldTop) {
    if (SendEvents && Count() != 0) SendIsBound(Top(), true);
    NotifyTopChanged();
  }
}

void TX3DBindableStack::Set_Bind(TAbstractBindableNode* Node, bool Value) {
  const int64_t index = IndexOf(Node);
  if (!Value) {
    if (index < 0) return;
    // Only the top node counts as bound. One that waits further down can therefore leave without
    // an isBound event and without a report to the listeners.
    if (index != Count() - 1) {
      Delete(index);
      return;
    }
    SendIsBound(Node, false);
    Delete(index);
    // The node that comes up from below is the new top. When the removed node was the last one,
    // Top() is null and SendIsBound does nothing, but the change is still reported.
    SendIsBound(Top(), true);
    NotifyTopChanged();
    return;
  }
  if (index < 0) {
    SendIsBound(Top(), false);
    Push(Node);
    SendIsBound(Node, true);
    NotifyTopChanged();
  } else if (index != Count() - 1) {
    SendIsBound(Top(), false);
    // The node trades places with the old top, and the others keep their positions: binding A on
    // the stack A, B, C gives C, B, A. Unbinding A afterwards therefore brings up B, not C.
    Exchange(index, Count() - 1);
    SendIsBound(Node, true);
    NotifyTopChanged();
  }
}

void TX3DBindableStack::SendIsBound(TAbstractBindableNode* Node, bool Value) {
  if (!Node) return;
  // Each event takes its own NextEventTime, so bindTime carries a later tick than isBound although
  // both belong to the same second. The value sent with bindTime is the scene time in seconds,
  // without ticks.
  Node->EventIsBound->Send(Value, FParentScene->NextEventTime());
  Node->EventBindTime->Send(FParentScene->GetTime(), FParentScene->NextEventTime());
}

void TX3DBindableStack::CloseChangeSchedule() {
  --FTopChangedScheduleDepth;
  if (FTopChangedScheduleDepth == 0 && FTopChangedPending) {
    // Cleared before the report. A listener may itself open and close a schedule on this stack,
    // and its close would otherwise find the old request and report the same change a second time.
    FTopChangedPending = false;
    TopChanged();
  }
}

void TX3DBindableStack::NotifyTopChanged() {
  if (FTopChangedScheduleDepth > 0) FTopChangedPending = true;
  else TopChanged();
}

void TX3DBindableStack::TopChanged() {
  if (OnTopChanged) OnTopChanged(FParentScene);
}

// The typed Top functions cast without a test. Whoever pushes must give each stack nodes of its
// own class; the rebuild's traverser does so by choosing the stack from the node's kind.
TAbstractBackgroundNode* TBackgroundStack::Top() const {
  return static_cast<TAbstractBackgroundNode*>(TX3DBindableStack::Top());
}
TFogNode* TFogStack::Top() const { return static_cast<TFogNode*>(TX3DBindableStack::Top()); }
TNavigationInfoNode* TNavigationInfoStack::Top() const {
  return static_cast<TNavigationInfoNode*>(TX3DBindableStack::Top());
}
TAbstractViewpointNode* TViewpointStack::Top() const {
  return static_cast<TAbstractViewpointNode*>(TX3DBindableStack::Top());
}

namespace {

using TCameraHook = TMethod<void(TOstrelCamera* Camera)> TOstrelCamera::*;

// When `scene` is the main scene of its world, the world's main camera's hook.
void NotifyMainSceneCamera(TOstrelSceneCore& scene, TCameraHook hook) {
  // A dynamic_cast of a null pointer gives null, so a scene that is in no world falls out here as
  // well. The comparison with MainScene keeps a secondary scene in the same world from moving the
  // main camera when it binds its own nodes.
  auto* root = dynamic_cast<TOstrelRootTransform*>(scene.World());
  if (!root || static_cast<TOstrelSceneCore*>(root->MainScene()) != &scene) return;
  TOstrelCamera* camera = root->MainCamera();
  if (camera && camera->*hook) (camera->*hook)(camera);
}

}  // namespace

void TNavigationInfoStack::TopChanged() {
  // The headlight is brought up to date before the listeners run, so a listener that reads the
  // headlight state sees the value of the new top. With an empty stack the headlight is on.
  ParentScene()->HeadlightFromNavigationInfo();
  TX3DBindableStack::TopChanged();
  NotifyMainSceneCamera(*ParentScene(), &TOstrelCamera::InternalOnSceneBoundNavigationInfoChanged);
}

void TViewpointStack::TopChanged() {
  ParentScene()->ViewpointBindingChanged();
  TX3DBindableStack::TopChanged();
  NotifyMainSceneCamera(*ParentScene(), &TOstrelCamera::InternalOnSceneBoundViewpointChanged);
}

// ---------------------------------------------------------------------------------------------
// TChangedAllTraverser

void TChangedAllTraverser::TraverseInto(TX3DNode* Child, TShapeTreeGroup* Group, bool ChildActive, TX3DNode* Parent,
                                        TX3DGraphTraverseStateStack* StateStack, const TTraversingInfo* ParentInfo) {
  // A separate traverser on the stack carries the target group and the active flag for one branch,
  // so the caller's own pair needs no restoring. It lives exactly as long as the walk below, which
  // is also why a pointer to it and to info may be passed down.
  TChangedAllTraverser child(ParentScene, Group, ChildActive);
  // The children of a Switch or LOD are entered directly and not by the parent's own traversal, so
  // the link to the parent is added by hand. Without it a shape below a Switch would get the node
  // above the Switch as its parent.
  const TTraversingInfo info{Parent, ParentInfo};
  Child->TraverseInternal(StateStack, TX3DNode::StaticClass(),
                          TTraversingFunc::Make(&child, &TChangedAllTraverser::Traverse), &info);
}

void* TChangedAllTraverser::Traverse(TX3DNode* Node, TX3DGraphTraverseStateStack* StateStack,
                                     const TTraversingInfo* ParentInfo, bool& DescendInto) {
  TOstrelSceneCore& scene = *ParentScene;
  // Extension rows come first and may take a node over before any built-in test.
  // TTransformChangeHelper::VisitNode skips every node that has a row, so a row that takes the
  // node must not add items to the shapes tree, or the two walks would no longer match.
  if (const TChangedAllExtension* row = ChangedAllExtensions().Find(Node->ClassInfo()))
    if ((*row)(*this, Node, StateStack, ParentInfo, DescendInto)) return nullptr;

  const TTraverseKind kind = TraverseKindOf(Node);
  if (kind == TTraverseKind::tkGeometry) {
    // The shape gets its own copy of the state. The one on the stack changes as the walk goes on
    // to siblings and is popped when the parent ends.
    TShape* shape = scene.CreateShape(static_cast<TAbstractGeometryNode*>(Node),
                                      TX3DGraphTraverseState::CreateCopy(*StateStack->Top()),
                                      ShapeParentInfo(ParentInfo));
    TargetGroup->Children().Add(shape);
    // Shapes made while ssDynamicCollisions is on get their triangles bit here; shapes that
    // already exist when the option is switched on get it from SetSpatial. Both places leave out
    // shapes that don't collide, and they need to stay alike, or the result would depend on which
    // came first.
    if (scene.Spatial().Contains(TSceneSpatialStructure::ssDynamicCollisions) && shape->Collidable()) {
      shape->TriangleOctreeProgressTitle = scene.TriangleOctreeProgressTitle;
      shape->SetInternalSpatial(shape->InternalSpatial() |
                                (1u << static_cast<uint32_t>(TShapeSpatialStructure::ssTriangles)));
    }
    return nullptr;
  }

  if (kind == TTraverseKind::tkLight) {
    auto* light = static_cast<TAbstractLightNode*>(Node);
    // Only global lights in an active branch are noted, with the transform of this place in the
    // graph. They are handed to the shapes in ApplyGlobalLights after the walk, because a global
    // light also reaches shapes that the walk has not met yet.
    if (Active && light->Scope() == TAbstractLightNode::TLightScope::lsGlobal)
      scene.FGlobalLights.Add(light->MakeLightInstance(*StateStack->Top()));
    return nullptr;
  }

  if (kind == TTraverseKind::tkSwitch) {
    auto* switchNode = static_cast<TSwitchNode*>(Node);
    auto* item = new TShapeTreeSwitch(&scene);
    item->SwitchNode = switchNode;
    TargetGroup->Children().Add(item);
    // Branches that are not chosen are walked too, with the active flag off, so their shapes
    // already exist when whichChoice changes and no rebuild is needed then. A choice of -1 or one
    // past the last child equals no index, which leaves all branches inactive.
    const int32_t choice = switchNode->FdWhichChoice->Value();
    TMFNode& children = *switchNode->FdChildren;
    for (int64_t i = 0; i < children.Count(); ++i) {
      // A null child still gets its empty group. This keeps the group's index equal to the child's
      // index, which whichChoice and WalkChoiceChildren both rely on.
      auto* group = new TShapeTreeGroup(&scene);
      item->Children().Add(group);
      if (TX3DNode* child = children.Items(i))
        TraverseInto(child, group, Active && i == choice, Node, StateStack, ParentInfo);
    }
    DescendInto = false;
    return nullptr;
  }

  if (kind == TTraverseKind::tkLOD) {
    auto* lod = static_cast<TLODNode*>(Node);
    auto* item = new TShapeTreeLOD(&scene);
    item->LODNode = lod;
    item->LODInverseTransform = StateStack->Top()->ModelTransform.InverseTransform;
    TargetGroup->Children().Add(item);
    // FLODItems borrows pointers into the shapes tree, as FProximitySensors and the lists of
    // FVisibilitySensors do. Whatever replaces FShapes has to empty these lists along with it.
    scene.FLODItems.push_back(item);
    TMFNode& children = *lod->FdChildren;
    std::vector<TShapeTreeGroup*> groups;
    for (int64_t i = 0; i < children.Count(); ++i) {
      auto* group = new TShapeTreeGroup(&scene);
      item->Children().Add(group);
      groups.push_back(group);
    }
    for (int64_t i = 0; i < children.Count(); ++i)
      if (TX3DNode* child = children.Items(i))
        TraverseInto(child, groups[size_t(i)], Active && i == item->Level, Node, StateStack, ParentInfo);
    DescendInto = false;
    return nullptr;
  }

  if (TTransformFunctionality* transform = Node->TransformFunctionality()) {
    auto* item = new TShapeTreeTransform(&scene);
    item->SetTransformFunctionality(transform);
    // The root keeps the state it was given; other transforming nodes pushed their own.
    item->TransformState().Assign(Node->Is<TX3DRootNode>() ? *StateStack->Top() : *StateStack->BelowTop());
    TargetGroup->Children().Add(item);
    if (Node->Is<TBillboardNode>()) scene.FBillboardNodes.Add(Node);
    TChangedAllTraverser child(ParentScene, item, Active);
    Node->TraverseChildrenInternal(StateStack, TX3DNode::StaticClass(),
                                   TTraversingFunc::Make(&child, &TChangedAllTraverser::Traverse), ParentInfo);
    // The children were walked just above with the item as their group. Letting the traversal
    // descend as well would make every shape below this node a second time, in the wrong group.
    DescendInto = false;
    return nullptr;
  }

  if (kind >= TTraverseKind::tkBackground && kind <= TTraverseKind::tkBindable) {
    // A rebuild binds no node from an inactive branch or from inside an Inline, where InlineDepth
    // is not 0. Such viewpoints are also left out of FFoundViewpoints and are not counted for the
    // initial viewpoint.
    if (StateStack->Top()->InlineDepth != 0 || !Active) return nullptr;
    if (kind == TTraverseKind::tkBackground) {
      scene.FBackgroundStack->PushIfEmpty(static_cast<TAbstractBackgroundNode*>(Node), true);
    } else if (kind == TTraverseKind::tkFog) {
      scene.FFogStack->PushIfEmpty(static_cast<TFogNode*>(Node), true);
    } else if (kind == TTraverseKind::tkNavigationInfo) {
      scene.FNavigationInfoStack->PushIfEmpty(static_cast<TNavigationInfoNode*>(Node), true);
    } else if (kind == TTraverseKind::tkViewpoint) {
      // With no name set and FInitialViewpointIndex 1, the first viewpoint is compared while
      // FViewpointsSeen is 0 and passed over, and the second is pushed. With a name set only
      // viewpoints of that name are counted, so the index then chooses among namesakes. An index
      // beyond the last candidate binds none, and every viewpoint met here is listed either way.
      if (scene.FInitialViewpointName.empty() || scene.FInitialViewpointName == Node->Name()) {
        if (scene.FInitialViewpointIndex == scene.FViewpointsSeen)
          scene.FViewpointStack->PushIfEmpty(static_cast<TAbstractViewpointNode*>(Node), true);
        ++scene.FViewpointsSeen;
      }
      scene.FFoundViewpoints.Add(Node);
    }
    return nullptr;
  }

  if (kind == TTraverseKind::tkProximitySensor) {
    auto* item = new TProximitySensorInstance(&scene);
    item->Node = Node;
    // Kept per place and not per node: the same sensor can stand under several transforms.
    // UpdateProximitySensor uses it to bring the camera from the scene's space into the sensor's
    // own.
    item->InverseTransform = StateStack->Top()->ModelTransform.InverseTransform;
    item->IsActive = false;
    TargetGroup->Children().Add(item);
    scene.FProximitySensors.push_back(item);
    return nullptr;
  }

  if (kind == TTraverseKind::tkVisibilitySensor) {
    auto* sensor = static_cast<TVisibilitySensorNode*>(Node);
    auto* item = new TVisibilitySensorInstance(&scene);
    item->Node = Node;
    item->Transform = StateStack->Top()->ModelTransform.Transform;
    item->Box = sensor->GetBox().Transform(item->Transform);
    TargetGroup->Children().Add(item);
    // One list per sensor node, with one entry for each place the node stands in, so that a change
    // of the sensor's bounds can update all its boxes. operator[] makes an empty slot for a sensor
    // met for the first time, and the next line fills it.
    std::unique_ptr<TVisibilitySensorInstanceList>& list = scene.FVisibilitySensors[sensor];
    if (!list) list = std::make_unique<TVisibilitySensorInstanceList>();
    list->push_back(item);
    return nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TOstrelSceneCore: creation

// A scene without the node classes could only show an empty world: refused before anything
// is made.
TOstrelSceneCore::TOstrelSceneCore(TComponent* Owner)
    : TX3DEventsEngine((CheckX3DStarted(), Owner)),
      FShapes(std::make_unique<TShapeTreeGroup>(this)),
      FBackgroundStack(std::make_unique<TBackgroundStack>(this)),
      FFogStack(std::make_unique<TFogStack>(this)),
      FNavigationInfoStack(std::make_unique<TNavigationInfoStack>(this)),
      FViewpointStack(std::make_unique<TViewpointStack>(this)),
      FNamedAnimations(std::make_unique<TStringListCaseSens>()),
      FExposeTransforms(std::make_unique<TStringListCaseSens>()) {}

TOstrelSceneCore::~TOstrelSceneCore() {
  try {
    // Events are switched off while the graph and all lists still exist, because this shuts down
    // the scripts and clears the pointer state, which can reach both. An error is logged here,
    // since an exception must not leave the destructor.
    SetProcessEvents(false);
  } catch (const std::exception& e) {
    LogWarning("TOstrelSceneCore", std::string("Error when turning events off while destroying: ") + e.what());
  }
  FExposeTransforms.reset();
  FExposedTransforms.clear();
  FFreedExposedTransforms.clear();
  // Takes the stop watcher off the playing TimeSensor and drops half-received field values. Both
  // touch nodes, so it has to come before the root is freed at the end.
  ForgetAnimations();
  FPendingHumanoidSkins.Clear();
  FScreenEffectNodes.Clear();
  FProximitySensors.clear();
  FVisibilitySensors.clear();
  FGeneratedTextures.Clear();
  FCompiledScriptHandlers.clear();
  FKeySensorNodes.Clear();
  FBillboardNodes.Clear();
  FTimeDependentList.Clear();
  FBackgroundStack->Clear();
  FFogStack->Clear();
  FNavigationInfoStack->Clear();
  FViewpointStack->Clear();
  FFoundViewpoints.Clear();
  FPointerActiveSensors.Clear();
  FreeSpatialStructures();
  // The items of the tree refer to nodes of the graph, so the tree goes first and the root last.
  FShapes.reset();
  FLODItems.clear();
  FGlobalLights.Clear();
  FNamedAnimations.reset();
  FFieldsAffectedByAnimations.clear();
  FFieldsWithPartialValues.clear();
  if (FRootNodeOwned) {
    FreeOwnedRoot();
  } else {
    // A root that isn't owned lives on after the scene. Its nodes are told to forget the scene
    // first, or they would keep a pointer to an object that no longer exists.
    SetGraphNodesUnlinked(true);
    FRootNode = nullptr;
  }
}

void TOstrelSceneCore::FreeOwnedRoot() {
  // The member is emptied before anything is freed, so code that runs during the freeing finds no
  // root and cannot reach into a graph that is going away. KeepExistingEnd gives back the count
  // taken on adoption, and FreeIfUnused leaves the node alive if someone else still holds it, as
  // Load does when the new root was part of the old graph.
  TX3DNode* root = std::exchange(FRootNode, nullptr);
  if (!root) return;
  root->KeepExistingEnd();
  root->FreeIfUnused();
}

void TOstrelSceneCore::ForgetNodesOutside(TX3DNode* KeptRoot) {
  // The stacks, the viewpoint and light lists and the main light would otherwise hold nodes
  // of the freed graph until the next rebuild.
  for (TX3DBindableStack* stack : Stacks()) {
    // The new root may contain nodes of the old graph, and those keep their place on the stacks.
    // Everything else goes now, while the old nodes still exist for the comparison.
    if (KeptRoot) {
      stack->DropRemovedNodes(KeptRoot, true);
    } else if (stack->Count() != 0) {
      // The emptied stack is reported: its listeners must not keep the freed top.
      stack->Clear();
      stack->NotifyTopChanged();
    }
  }
  FFoundViewpoints.Clear();
  FGlobalLights.Clear();
  FMainLightForShadowsExists = false;
  FMainLightForShadowsNode = nullptr;
  CacheValidFlags.Exclude(TSceneValidity::fvMainLightForShadows);
}

std::array<TX3DBindableStack*, 4> TOstrelSceneCore::Stacks() const {
  return {FBackgroundStack.get(), FFogStack.get(), FNavigationInfoStack.get(), FViewpointStack.get()};
}

void TOstrelSceneCore::SetRootNodeOwned(bool Value) {
  if (Value == FRootNodeOwned) return;
  FRootNodeOwned = Value;
  if (!FRootNode) return;
  // An owned root is held by the scene (one keep-existing count).
  if (Value) FRootNode->KeepExistingBegin();
  else FRootNode->KeepExistingEnd();
}

// ---------------------------------------------------------------------------------------------
// Loading

void TOstrelSceneCore::Load(const std::string& AUrl, TLoadSceneFlags Options) {
  const TProfilerScope profile("Loading \"" + UrlForDisplay(AUrl) + "\" (TOstrelSceneCore)");
  NodeOwner<TX3DRootNode> newRoot;
  if (!AUrl.empty()) {
    try {
      if (X3DCache().HasCachedNode(AUrl)) newRoot = X3DCache().CopyOfCached(AUrl);
      else newRoot = LoadModelFromUrl(AUrl);
    } catch (const std::exception& e) {
      // In the editor a failed load is logged and goes on with a null root, so the scene becomes
      // empty while FURL keeps the address that was asked for. Outside the editor the exception
      // leaves from here, before the old scene has been touched.
      if (!EditorDesignMode) throw;
      LogWarning("TOstrelSceneCore",
                 "Failed to load scene \"" + UrlForDisplay(AUrl) + "\": " + ExceptionMessageText(e));
      newRoot.reset();
    }
  }
  FURL = AUrl;
  Load(newRoot.release(), true, Options);
  // Content from an address is no primitive. SetPrimitiveGeometry uses the other Load, which
  // leaves this field alone.
  FPrimitiveGeometry = TPrimitiveGeometry::pgNone;
}

void TOstrelSceneCore::Load(TX3DRootNode* ARootNode, bool AOwnsRootNode, TLoadSceneFlags Options) {
  // The new root is held while the old graph goes: it may be a part of the old one.
  const KeepExisting keep(ARootNode);
  // The stacks report a change of their tops once, at the end of the rebuild.
  const TStackSchedules stackSchedules(*this);
  const bool processEvents = FProcessEvents;
  // Switching events off lets the old graph's scripts shut down while their nodes still exist.
  // Switching them back to the saved value further down initializes the scripts of the new graph.
  SetProcessEvents(false);
  ReleaseNodeReferences(false);
  PointerClear();
  if (FRootNodeOwned) {
    ForgetNodesOutside(ARootNode);
    FreeOwnedRoot();
  }
  FRootNode = ARootNode;
  FRootNodeOwned = AOwnsRootNode;
  if (ARootNode && AOwnsRootNode) ARootNode->KeepExistingBegin();
  // These flags are read by the rebuild: the first makes it add the shadow maps of the new graph,
  // the second makes it take the headlight from the new NavigationInfo. NextCameraJump makes
  // UpdateCameraFromViewpoint set the view at once, without an animated flight from the old world.
  ShadowMapsPending = true;
  HeadlightUpdatePending = true;
  NextCameraJump = true;
  ChangedAll(false);
  // Events are still off here, so resetting the time only moves the clock and the last-event
  // times, and no node is advanced by the jump. A world loaded through an Anchor passes
  // lsfKeepTime, and its clock runs on.
  if (!Options.Contains(TLoadSceneFlag::lsfKeepTime)) ResetTimeOrigin();
  SetProcessEvents(processEvents);
  StartAutoAnimation(false);
}

void TOstrelSceneCore::SetURL(const std::string& Value) {
  if (Value == FURL) return;
  Load(Value);
}

void TOstrelSceneCore::SetRootNode(TX3DRootNode* Value) {
  if (Value == FRootNode) return;
  const KeepExisting keep(Value);
  // An owned old root is freed in this block, so everything that points into it has to go first. A
  // root that isn't owned stays alive, and its references can wait until the rebuild replaces
  // them.
  if (FRootNodeOwned) {
    ReleaseNodeReferences(false);
    PointerClear();
    ForgetNodesOutside(Value);
    FreeOwnedRoot();
  }
  FRootNode = Value;
  if (Value && FRootNodeOwned) Value->KeepExistingBegin();
  RequestChangedAll(false);
}

void TOstrelSceneCore::SetPrimitiveGeometry(TPrimitiveGeometry Value) {
  FPrimitiveGeometry = Value;
  // pgNone only records the value; the graph shown so far stays.
  if (Value == TPrimitiveGeometry::pgNone) return;
  FURL.clear();
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  switch (Value) {
    case TPrimitiveGeometry::pgRectangle2D:
      shape->FdGeometry->SetValue(TX3DNode::Create<TRectangle2DNode>().release());
      break;
    case TPrimitiveGeometry::pgSphere:
      shape->FdGeometry->SetValue(TX3DNode::Create<TSphereNode>().release());
      break;
    default:
      shape->FdGeometry->SetValue(TX3DNode::Create<TBoxNode>().release());
      break;
  }
  NodeOwner<TMaterialNode> material = TX3DNode::Create<TMaterialNode>();
  shape->SetAppearanceMaterial(material.get());
  root->FdChildren->Add(shape.get());
  Load(root.release(), true);
  FPrimitiveGeometry = Value;
}

// ---------------------------------------------------------------------------------------------
// Properties

void TOstrelSceneCore::SetProcessEvents(bool Value) {
  if (Value == FProcessEvents) return;
  if (Value) {
    // The flag goes up before the two calls because CameraChanged returns at once while it is
    // down. That call gives LOD levels, proximity sensors and billboards their first values for
    // the current camera, which they missed while events were off.
    FProcessEvents = true;
    ScriptsInitialize(true);
    CameraChanged();
  } else {
    // The scripts shut down while the flag is still up, so the scene still handles what they send
    // in their last moments. Only then do events stop.
    ScriptsInitialize(false);
    PointerClear();
    FProcessEvents = false;
  }
}

void TOstrelSceneCore::ScriptsInitialize(bool Initialize) {
  if (!FRootNode || ScriptExtensions().Count() == 0) return;
  // A script may change the graph from its own initialization. The schedule puts the rebuild and
  // the freeing of nodes off until EnumerateNodes has finished walking that graph.
  const TChangeScheduleScope schedule(*this);
  FRootNode->EnumerateNodes(
      TAbstractScriptNode::StaticClass(),
      [&](TX3DNode* node) {
        if (const TScriptExtension* row = ScriptExtensions().Find(node->ClassInfo())) {
          auto call = Initialize ? row->Initialize : row->Shutdown;
          if (call) call(this, node);
        }
      },
      false);
}

void TOstrelSceneCore::SetShadowMaps(bool Value) {
  if (Value == FShadowMaps) return;
  FShadowMaps = Value;
  ShadowMapsPending = true;
  RequestChangedAll(false);
}

void TOstrelSceneCore::SetShadowMapsDefaultSize(uint32_t Value) {
  if (Value == FShadowMapsDefaultSize) return;
  FShadowMapsDefaultSize = Value;
  // With shadow maps off the size is only stored. Switching them on later asks for a rebuild
  // anyway, which reads it.
  if (FShadowMaps) {
    ShadowMapsPending = true;
    RequestChangedAll(false);
  }
}

void TOstrelSceneCore::SetAnimateSkipTicks(uint32_t Value) {
  if (Value == FAnimateSkipTicks) return;
  FAnimateSkipTicks = Value;
  // A random start spreads scenes with the same setting over different frames, so they don't all
  // advance in the same one. The sum is taken in 64 bits: for 4,294,967,295 it is 4,294,967,296,
  // which 32 bits would turn into 0.
  TicksLeftToSkip = static_cast<uint32_t>(Random(int64_t(Value) + 1));
}

void TOstrelSceneCore::SetAutoAnimation(const std::string& Value) {
  if (Value == FAutoAnimation) return;
  FAutoAnimation = Value;
  StartAutoAnimation(true);
}

void TOstrelSceneCore::SetAutoAnimationLoop(bool Value) {
  if (Value == FAutoAnimationLoop) return;
  FAutoAnimationLoop = Value;
  StartAutoAnimation(true);
}

void TOstrelSceneCore::SetExposeTransforms(const TStringList& Value) {
  FExposeTransforms->Assign(Value);
  RebuildExposedTransforms();
}

void TOstrelSceneCore::SetExposeTransformsPrefix(const std::string& Value) {
  if (Value == FExposeTransformsPrefix) return;
  FExposeTransformsPrefix = Value;
  RenameExposedTransforms();
}

TPropertySections TOstrelSceneCore::PropertySections(const std::string& PropertyName) const {
  if (PropertyName == "URL" || PropertyName == "ProcessEvents" || PropertyName == "AutoAnimation" ||
      PropertyName == "AutoAnimationLoop" || PropertyName == "DefaultAnimationTransition" ||
      PropertyName == "Spatial")
    return {TPropertySection::psBasic};
  return TX3DEventsEngine::PropertySections(PropertyName);
}

void TOstrelSceneCore::SetGraphNodesUnlinked(bool Value) {
  if (Value == FGraphNodesUnlinked) return;
  FGraphNodesUnlinked = Value;
  if (Value) {
    if (FRootNode) FRootNode->UnregisterScene();
  } else {
    // Linking nodes to the scene is part of the rebuild's AssociateGraphNodes, so switching the
    // links back on asks for a rebuild and does not walk the graph separately.
    RequestChangedAll(false);
  }
}

// ---------------------------------------------------------------------------------------------
// Events engine

void TOstrelSceneCore::CallCompiledHandler(const std::string& HandlerName, const TX3DField* ReceivedValue) {
  // The first registration of a name is the one that is called; a later one with the same name is
  // appended behind it and not reached. A name without a registration is ignored.
  for (const TCompiledScriptHandlerInfo& info : FCompiledScriptHandlers)
    if (info.HandlerName == HandlerName) {
      if (info.Handler) info.Handler(const_cast<TX3DField*>(ReceivedValue), NextEventTime());
      return;
    }
}

void TOstrelSceneCore::TransferShapeAssociations(TX3DNode* OldNode, TX3DNode* NewNode, TObject* SceneShapes) {
  if (!SceneShapes) return;
  // The slot of a node holds either one shapes-tree item or a list of them, and both forms end up
  // here. Either node may be null, for an association that only ends or only begins.
  auto move = [&](TShapeTree* item) {
    if (OldNode) item->UnAssociateNode(OldNode);
    if (NewNode) item->AssociateNode(NewNode);
  };
  if (SceneShapes->Is<TShapeTreeList>()) {
    // A copy: the association changes may change the list itself.
    const std::vector<TShapeTree*> items = static_cast<TShapeTreeList*>(SceneShapes)->Items;
    for (auto it = items.rbegin(); it != items.rend(); ++it) move(*it);
  } else if (SceneShapes->Is<TShapeTree>()) {
    move(static_cast<TShapeTree*>(SceneShapes));
  }
}

TX3DTime TOstrelSceneCore::NextEventTime() {
  // Raises the tick on each call, so events sent in the same second of scene time can still be put
  // in order: at 5 seconds they get ticks 1, 2, 3 and so on. SetTime starts the ticks at 0 again
  // together with the new time.
  ++FTime.Ticks;
  return FTime;
}

void TOstrelSceneCore::ProcessFieldChange(TX3DField* Field, TX3DChangeKind Change) { InternalChangedField(Field, Change); }

// ---------------------------------------------------------------------------------------------
// Change schedule

// The outermost schedule defers the freeing of nodes left unused until its end (after the
// pending rebuild): an event may unload the Inline whose content sends it, and the sender's
// code runs on after the send.
void TOstrelSceneCore::OpenChangeSchedule() {
  FChangedAllPendingOnlyAdditions = true;
  if (FScheduleDepth++ == 0) TX3DNode::BeginDeferredRelease();
}

void TOstrelSceneCore::CloseChangeSchedule() {
  // The depth is 0 again before the rebuild starts. A schedule opened inside the rebuild is
  // therefore an outermost one, and a request made in it is served when it closes.
  --FScheduleDepth;
  if (FScheduleDepth != 0) return;
  // A local object ends the deferred freeing on every way out, also when the rebuild raises. It is
  // destroyed after the rebuild, so nodes an event removed from the graph are freed when the new
  // shapes tree no longer refers to them.
  struct TEndDeferredRelease {
    ~TEndDeferredRelease() { TX3DNode::EndDeferredRelease(); }
  } endDeferredRelease;
  // A new world from an Anchor replaces the graph, whose pending rebuild is then moot: the
  // load rebuilds.
  if (FPendingAnchorWorldChange) ApplyPendingAnchorWorld();
  else if (FChangedAllPending) ChangedAll(FChangedAllPendingOnlyAdditions);
}

// The scene's side of an Anchor's activation: a viewpoint of this world is bound at once, a
// new world waits for the outermost change schedule's end.
class TSceneAnchorRequests : public TAnchorSceneRequests {
public:
  explicit TSceneAnchorRequests(TOstrelSceneCore& scene) : FScene(scene) {}
  void RequestWorldChange(NodeOwner<TX3DRootNode> newRoot, TAbstractViewpointNode* viewpoint) override {
    // The request is only stored. The Anchor is called from PointerActivate's loop over a sensor
    // list that belongs to a shape, and loading at this point would free that shape and its list
    // under the loop.
    FScene.FPendingAnchorWorld = std::move(newRoot);
    FScene.FPendingAnchorViewpoint = viewpoint;
    FScene.FPendingAnchorWorldChange = true;
  }
  void RequestViewpointBind(TAbstractViewpointNode* viewpoint) override {
    if (viewpoint) viewpoint->SetBound(true);
  }

private:
  TOstrelSceneCore& FScene;
};

void TOstrelSceneCore::ApplyPendingAnchorWorld() {
  // The stored request is emptied before Load runs. Load opens and closes schedules of its own,
  // and the close would otherwise find the same request and load it again.
  NodeOwner<TX3DRootNode> root = std::move(FPendingAnchorWorld);
  TAbstractViewpointNode* viewpoint = FPendingAnchorViewpoint;
  FPendingAnchorViewpoint = nullptr;
  FPendingAnchorWorldChange = false;
  // CloseChangeSchedule chose this method in place of the pending rebuild. With no new root there
  // is no load to make that rebuild needless, so it is run here.
  if (!root) {
    if (FChangedAllPending) ChangedAll(FChangedAllPendingOnlyAdditions);
    return;
  }
  // Load forgets the old graph's pick and active sensors, and rebuilds.
  Load(root.release(), true, TLoadSceneFlags{TLoadSceneFlag::lsfKeepTime});
  // Bound only after Load, whose rebuild has by then filled the viewpoint stack. If the viewpoint
  // is not the one the rebuild bound first, it moves to the top here.
  if (viewpoint) viewpoint->SetBound(true);
}

void TOstrelSceneCore::AbandonChangeSchedule() {
  // A pending rebuild keeps its flag and runs when a later outermost schedule closes. The deferred
  // freeing must end here all the same, to match the Begin of the first opening.
  if (--FScheduleDepth == 0) TX3DNode::EndDeferredRelease();
}

void TOstrelSceneCore::RequestChangedAll(bool OnlyAdditions) {
  // Outside a schedule the rebuild runs before this returns, so the caller must not go on using
  // shapes or tree items it held. Inside one the requests merge: five changes cost one rebuild at
  // the end.
  if (FScheduleDepth == 0) {
    ChangedAll(false);
    return;
  }
  FChangedAllPending = true;
  FChangedAllPendingOnlyAdditions = FChangedAllPendingOnlyAdditions && OnlyAdditions;
}

// ---------------------------------------------------------------------------------------------
// ChangedAll

void TOstrelSceneCore::ReleaseNodeReferences(bool FromChangedAll) {
  // A rebuild passes true and leaves the tree, the named animations and the affected fields alone,
  // since it replaces them itself a few steps later. Any new list that points at nodes or tree
  // items has to be emptied here, or it would outlive what it points to when the graph is
  // replaced.
  FBillboardNodes.Clear();
  FGeneratedTextures.Clear();
  FProximitySensors.clear();
  FVisibilitySensors.clear();
  FScreenEffectNodes.Clear();
  FPendingHumanoidSkins.Clear();
  FKeySensorNodes.Clear();
  FTimeDependentList.Clear();
  FExposedTransforms.clear();
  FFreedExposedTransforms.clear();
  ForgetAnimations();
  FFieldsWithPartialValues.clear();
  if (!FromChangedAll) {
    // The graph changes before the next rebuild: its animations and fields must not be
    // reached meanwhile.
    FNamedAnimations->Clear();
    FFieldsAffectedByAnimations.clear();
    FreeSpatialStructures();
    FShapes = std::make_unique<TShapeTreeGroup>(this);
    FLODItems.clear();
    AdvanceStateHash();
  }
}

void TOstrelSceneCore::ChangedAll(bool OnlyAdditions) {
  // Cleared at the start and not at the end, so that a request which a listener makes during this
  // rebuild is kept and leads to another one.
  FChangedAllPending = false;
  // While this count is above 0, OctreeOnFirstUse builds nothing. A collision query made by a
  // listener during the rebuild is answered from the bounding box and not from an octree over a
  // half-made tree.
  const TPairedScope<uint32_t> busy(FBusyDepth);
  if (LogChanges) LogLine("X3D changes", std::string("ChangedAll (OnlyAdditions: ") + (OnlyAdditions ? "True" : "False") + ")");
  ReleaseNodeReferences(true);
  // Frees the octrees while the shapes they list still exist; the tree is replaced below. The same
  // call after the walk drops whatever was computed in between and tells the listeners about the
  // new shapes.
  GeometryChanged(TGeometryChangeReason::gcAll, nullptr);

  {
    const TStackSchedules schedules(*this);
    // Has to come before the walk: nodes that are still in the graph keep their binding, and the
    // walk's PushIfEmpty fills only stacks that are left empty.
    for (TX3DBindableStack* stack : Stacks()) stack->DropRemovedNodes(FRootNode, true);

    CacheValidFlags = {};
    FShapes = std::make_unique<TShapeTreeGroup>(this);
    FLODItems.clear();
    FGlobalLights.Clear();
    FFoundViewpoints.Clear();
    FNamedAnimations->Clear();
    FFieldsAffectedByAnimations.clear();
    FDetectAffectedFields = false;
    AdvanceStateHash();

    if (FRootNode) {
      FViewpointsSeen = 0;
      TChangedAllTraverser traverser(this, FShapes.get(), true);
      FRootNode->Traverse(TX3DNode::StaticClass(), TTraversingFunc::Make(&traverser, &TChangedAllTraverser::Traverse));
      // The three steps after the walk build on it. The lights need all shapes to exist, the
      // association finds out whether any TimeSensor asks for its affected fields, and only then
      // is it known whether the routes have to be searched.
      ApplyGlobalLights();
      AssociateGraphNodes();
      if (FDetectAffectedFields) DetectAnimationAffectedFields();
    }
    // While the component is still loading, its child transforms may not be there to be found by
    // name. Loaded makes the exposed transforms later.
    if (!ComponentState().Contains(TComponentStateFlag::csLoading)) RebuildExposedTransforms();
    GeometryChanged(TGeometryChangeReason::gcAll, nullptr);
    NotifyVisibleChange({TVisibleChange::vcVisibleGeometry, TVisibleChange::vcVisibleNonGeometry});
    if (OnChangedAll) OnChangedAll(this);
    ListNamedAnimations();
  }

  if (ShadowMapsPending) {
    // The shape list is made only when the graph has shadow maps to add or remove.
    std::vector<TShadowMapsShape*> shapes;
    ProcessShadowMapsReceivers(FRootNode, TShadowMapsShapesFunc::Make([&]() -> std::span<TShadowMapsShape* const> {
                                 const TShapeList& list = FShapes->TraverseList(false);
                                 shapes.assign(list.begin(), list.end());
                                 return shapes;
                               }),
                               FShadowMaps, FShadowMapsDefaultSize);
    ShadowMapsPending = false;
    // The shadow maps it added are generated textures that the graph's association did not
    // see.
    FHasGeneratedTextures = true;
  }
  // Comes after the shadow maps, which may have added textures to the shapes a moment ago.
  CollectGeneratedTextures();
  if (HeadlightUpdatePending) {
    HeadlightUpdatePending = false;
    HeadlightFromNavigationInfo();
  }
  NextCameraJump = false;
  if (LogShapes) LogMultiline("Shapes tree", FShapes->DebugInfo());
}

void TOstrelSceneCore::ApplyGlobalLights() {
  if (FGlobalLights.Count() == 0) return;
  TShapeList& shapes = FShapes->TraverseList(false);
  for (int64_t i = 0; i < FGlobalLights.Count(); ++i) {
    const TLightInstance& light = FGlobalLights[i];
    // Only a positional light with a radius is tested against the shapes; the others reach every
    // shape. For example, a light of WorldRadius 3 that stands 5 away from a shape's box is not
    // added to that shape.
    const bool limited = light.Node->Is<TAbstractPositionalLightNode>() &&
                         static_cast<TAbstractPositionalLightNode*>(light.Node)->HasRadius();
    for (TShape* shape : shapes) {
      if (limited && !shape->BoundingBox().SphereCollision(light.WorldLocation, light.WorldRadius)) continue;
      // The base state and the proxies' states made so far (a proxy made later copies the
      // base): no proxy is made for it.
      for (TX3DGraphTraverseState* state : shape->ExistingStates())
        if (state) state->AddLight(light);
    }
  }
}

void TOstrelSceneCore::AssociateGraphNodes() {
  FHasGeneratedTextures = false;
  FRootNode->EnumerateNodes(
      [this](TX3DNode* node) {
        // While the nodes are unlinked on purpose, the other lists are still filled but no node
        // learns of the scene. A node that belongs to another scene is taken over in spite of the
        // warning, so from then on it reports its changes here.
        if (!FGraphNodesUnlinked) {
          if (node->Scene() && node->Scene() != this && !FSharedNodesAllowed)
            LogWarning(Format("X3D node %s is already part of another TOstrelScene instance. You cannot use the same "
                              "X3D node in multiple instances of TOstrelScene. Instead you must copy the node, using "
                              "\"Node.DeepCopy\". It is usually most comfortable to copy the entire scene, using "
                              "\"TOstrelScene.Clone\".",
                              node->NiceName()));
          node->SetScene(this);
        }
        const TAssociationKind kind = AssociationKindOf(node);
        if (kind == TAssociationKind::akGeneratedTexture) FHasGeneratedTextures = true;
        if (kind == TAssociationKind::akKeySensor) {
          FKeySensorNodes.AddIfNotExists(node);
        } else if (TTimeDependentFunctionality* time = node->TimeFunctionality()) {
          // A node that is reachable along several paths can be met more than once. Listed twice,
          // it would be advanced twice in every time step.
          if (!FTimeDependentList.Contains(time)) FTimeDependentList.Add(time);
          if (node->Is<TTimeSensorNode>() && static_cast<TTimeSensorNode*>(node)->FdDetectAffectedFields->Value())
            FDetectAffectedFields = true;
        }
      },
      false);
}

void TOstrelSceneCore::CollectGeneratedTextures() {
  // Only the generated kinds make records: a graph without them has nothing to collect.
  if (!FRootNode || !FHasGeneratedTextures) return;
  FShapes->Traverse(
      [this](TShape* shape) {
        shape->EnumerateTextures([this](TShape* s, TAbstractTextureNode* texture) {
          return FGeneratedTextures.AddShapeTexture(s, texture);
        });
      },
      false);
}

TShape* TOstrelSceneCore::CreateShape(TAbstractGeometryNode* Geometry, std::unique_ptr<TX3DGraphTraverseState> State,
                                      const TShapeParentInfo& ParentInfo) {
  return new TShape(this, Geometry, std::move(State), ParentInfo);
}

// ---------------------------------------------------------------------------------------------
// Geometry changes and cached queries

void TOstrelSceneCore::GeometryChanged(TGeometryChangeReason Reason, TShape* Shape) {
  const bool local = Reason == TGeometryChangeReason::gcLocalGeometryChanged ||
                     Reason == TGeometryChangeReason::gcLocalGeometryChangedCoord;
  // A shape whose node states its own bounding box keeps those bounds whatever its geometry does,
  // so the scene's box and the octrees of shapes stay valid. The triangle counts go stale in
  // either case. A report without a shape, such as the one for chBBox, has no box to rely on and
  // drops everything.
  bool boxKept = false;
  if (local && Shape)
    if (TAbstractShapeNode* node = Shape->Node()) boxKept = !node->GetBBox().IsEmpty();
  CacheValidFlags.Exclude(TSceneValidity::fvTrianglesCountNotOver);
  CacheValidFlags.Exclude(TSceneValidity::fvTrianglesCountOver);
  if (!boxKept) {
    CacheValidFlags.Exclude(TSceneValidity::fvBoundingBox);
    FBoundingBoxValid = false;
  }
  FreeStaleOctrees(Reason, boxKept);
  if (OnGeometryChanged) OnGeometryChanged(this, Reason == TGeometryChangeReason::gcAll || local, Shape);
}

void TOstrelSceneCore::NavigationInfoFieldChanged() {
  if (OnNavigationInfoFieldChanged) OnNavigationInfoFieldChanged(this);
}

void TOstrelSceneCore::FreeResources(TSceneFreeResources Resources) {
  if (Resources.Contains(TSceneFreeResource::rfTextureImages) && FRootNode)
    FRootNode->EnumerateNodes(
        TAbstractTexture2DNode::StaticClass(),
        [](TX3DNode* node) { static_cast<TAbstractTexture2DNode*>(node)->SetTextureLoaded(false); }, false);
  if (Resources.Contains(TSceneFreeResource::rfShadowVolumes))
    FShapes->Traverse([](TShape* shape) { shape->FreeShadowVolumes(); }, false);
}

void TOstrelSceneCore::ChangedTransform() {
  TX3DEventsEngine::ChangedTransform();
  // LOD levels, proximity sensors and billboards work with the camera in the scene's own space.
  // Moving the scene changes that position just as moving the camera does.
  CameraChanged();
}

void TOstrelSceneCore::SetWorld(TOstrelAbstractRootTransform* Value) {
  TX3DEventsEngine::SetWorld(Value);
  if (Value) CameraChanged();
}

void TOstrelSceneCore::Loaded() {
  TX3DEventsEngine::Loaded();
  // Both calls do nothing useful earlier: StartAutoAnimation returns while csLoading is set, and
  // the rebuild skips the exposed transforms. They are caught up here, once the component is
  // complete.
  StartAutoAnimation(false);
  RebuildExposedTransforms();
}

int32_t TOstrelSceneCore::ActiveShapeCount() {
  if (!CacheValidFlags.Contains(TSceneValidity::fvShapesActiveCount)) {
    // Counts active and visible shapes only when the flag is missing. A Switch choice, an LOD
    // level and a rebuild clear the flag, and any other change that makes a branch active or
    // inactive has to do so too.
    FActiveShapeCount = FShapes->ShapesCount(true, true, false);
    CacheValidFlags.Include(TSceneValidity::fvShapesActiveCount);
  }
  return FActiveShapeCount;
}

int32_t TOstrelSceneCore::TrianglesCount(bool OverTriangulate) {
  const TSceneValidity flag =
      OverTriangulate ? TSceneValidity::fvTrianglesCountOver : TSceneValidity::fvTrianglesCountNotOver;
  if (!CacheValidFlags.Contains(flag)) {
    // Each shape's count comes from its fields (a strip count alone may say two billion), so
    // the sum is taken wide and saturates as the shapes' counts do.
    int64_t sum = 0;
    FShapes->Traverse([&](TShape* shape) { sum += shape->TrianglesCount(OverTriangulate); }, true);
    // Two shapes of 2,000,000,000 triangles each make a sum of 4,000,000,000, which is stored as
    // 2,147,483,647. A plain cast would make it negative.
    FTrianglesCount[OverTriangulate] = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    CacheValidFlags.Include(flag);
  }
  return FTrianglesCount[OverTriangulate];
}

TBox3D TOstrelSceneCore::LocalBoundingBox() const {
  TBox3D result = TBox3D::Empty();
  if (GetExists()) {
    // Only the part that comes from the shapes is cached. The base class's box is asked for on
    // each call and added, also for a scene that doesn't exist, whose own shapes count as empty.
    if (!FBoundingBoxValid) {
      TBox3D box = TBox3D::Empty();
      FShapes->Traverse([&](TShape* shape) { box.Include(shape->BoundingBox()); }, true);
      FBoundingBox = box;
      FBoundingBoxValid = true;
    }
    result = FBoundingBox;
  }
  result.Include(TX3DEventsEngine::LocalBoundingBox());
  return result;
}

void TOstrelSceneCore::AdvanceStateHash() {
  if (FStateHash == std::numeric_limits<uint64_t>::max()) {
    LogWarning(Format("Scene %s state hash reached the highest number of 64-bit value. Resetting", Name()));
    // Starts again at 1, so a reader that compares the number with the one it saw last still
    // notices the change.
    FStateHash = 1;
  } else {
    ++FStateHash;
  }
}

void TOstrelSceneCore::ShapeVisibleChanged() {
  NotifyVisibleChange({TVisibleChange::vcVisibleGeometry, TVisibleChange::vcVisibleNonGeometry});
}

void TOstrelSceneCore::ShapeOctreeFreeing(TShape* Shape) {
  // The remembered triangle lies inside the octree that is about to go. It is compared by its
  // shape, so freeing some other shape's octree leaves the pointer state alone.
  if (PointerTriangle && PointerTriangle->Shape == Shape->AsObject()) PointerClear();
}

// ---------------------------------------------------------------------------------------------
// Time and pointer

void TOstrelSceneCore::PointerClear() {
  // Noted before the fields are reset, so that the listener and the cursor are bothered only when
  // there was something to forget. Active sensors are dropped from the list without an event to
  // them; PointerActivate is the way that deactivates them.
  const bool something = PointerTriangle || FPointerActiveSensors.Count() != 0;
  PointerTriangle = nullptr;
  PointerPoint = TVector3(0, 0, 0);
  PointerButtonDown = false;
  FPointerActiveSensors.Clear();
  if (something) SensorsUnderPointerChanged();
}

// ---------------------------------------------------------------------------------------------
// Bindable nodes, camera and navigation

TNavigationKind TOstrelSceneCore::NavigationKindOfScene() {
  return NavigationKindOfNavigationInfo(NavigationInfoStackTyped().Top());
}

float TOstrelSceneCore::AvatarRadius(const TBox3D& WorldBox, bool& IsDefault) {
  TNavigationInfoNode* navigation = NavigationInfoStackTyped().Top();
  if (navigation && navigation->FdAvatarSize->Items().Count() > 0 && navigation->FdAvatarSize->Items()[0] > 0) {
    IsDefault = false;
    return navigation->FdAvatarSize->Items()[0];
  }
  // Tells the caller that the radius comes from the size of the world and not from the author of
  // the model. A world with an average size of 200 gives 200 * 0.005 = 1.
  IsDefault = true;
  return WorldBox.AverageSize(false, 1) * 0.005f;
}

void TOstrelSceneCore::ConfigureWalkNavigation(TOstrelWalkNavigation& Navigation, const TBox3D& WorldBox) {
  TNavigationInfoNode* n = NavigationInfoStackTyped().Top();
  Navigation.SetRadius(AvatarRadius(WorldBox));
  const TSingleList* sizes = n ? &n->FdAvatarSize->Items() : nullptr;
  // avatarSize lists radius, eye height and step height, and each may be missing. Without a height
  // it is four times the radius but at least 1.6: a radius of 0.5 gives 2, and a radius of 0.3
  // gives 1.2, which is raised to 1.6.
  if (sizes && sizes->Count() >= 2) Navigation.SetPreferredHeight((*sizes)[1]);
  else Navigation.SetPreferredHeight(std::max(4 * Navigation.Radius(), 1.6f));
  // Runs after the radius and the preferred height are set.
  Navigation.ClampPreferredHeight();
  if (sizes && sizes->Count() >= 3) Navigation.SetStepHeight(std::max((*sizes)[2], 0.0f));
  else Navigation.SetStepHeight(0);
  if (n && n->Is<TTrevoNavigationInfoNode>()) {
    auto* trevo = static_cast<TTrevoNavigationInfoNode*>(n);
    Navigation.SetBobbingAmplitude(trevo->FdHeadBobbing->Value());
    Navigation.SetBobbingPeriod(trevo->FdHeadBobbingTime->Value());
  } else {
    Navigation.SetBobbingAmplitude(0.02f);
    Navigation.SetBobbingPeriod(0.5f);
  }
  // Without a NavigationInfo the speed follows the radius, and through it the size of the world: a
  // radius of 0.25 gives 5.
  Navigation.SetMoveSpeed(n ? n->FdSpeed->Value() : Navigation.Radius() * 20);
  Navigation.SetModelBox(WorldBox);
}

void TOstrelSceneCore::UpdateCameraFromViewpoint(TOstrelCamera& Camera, const TBox3D& WorldBox,
                                                 bool RelativeCameraTransform, bool AllowTransitionAnimate) {
  bool isDefault;
  const float radius = AvatarRadius(WorldBox, isDefault);
  // A radius given by the NavigationInfo places the near plane at 0.6 of it, so 0.25 gives 0.15,
  // which is nearer than the avatar can get to a wall. For a guessed radius 0 is passed instead.
  Camera.SetProjectionNear(isDefault ? 0 : radius * 0.6f);
  // Projection, field of view and orthographic sizes all go back to defaults before the viewpoint
  // is looked at. Otherwise a perspective viewpoint bound after an orthographic one would keep
  // what that one had set.
  Camera.SetProjectionType(TProjectionType::ptPerspective);
  Camera.SetProjectionFar(0);
  Camera.Perspective()->SetFieldOfView(0.7853982f);
  Camera.Perspective()->SetFieldOfViewAxis(TFieldOfViewAxis::faSmallest);
  TOstrelOrthographic& ortho = *Camera.Orthographic();
  ortho.SetWidth(0);
  ortho.SetHeight(0);
  ortho.SetOrigin(TVector2(0, 0));
  ortho.SetStretch(false);

  TVector3 position, direction, up, gravityUp;
  if (TAbstractViewpointNode* v = ViewpointStackTyped().Top()) {
    v->GetView(position, direction, up, gravityUp);
    if (v->Is<TViewpointNode>()) {
      auto* viewpoint = static_cast<TViewpointNode*>(v);
      Camera.Perspective()->SetFieldOfView(viewpoint->FdFieldOfView->Value());
      if (viewpoint->FdFieldOfViewForceVertical->Value())
        Camera.Perspective()->SetFieldOfViewAxis(TFieldOfViewAxis::faVertical);
    } else if (v->Is<TPerspectiveCameraNode_1>()) {
      Camera.Perspective()->SetFieldOfView(static_cast<TPerspectiveCameraNode_1*>(v)->FdHeightAngle->Value());
    } else if (v->Is<TOrthoViewpointNode>()) {
      Camera.SetProjectionType(TProjectionType::ptOrthographic);
      // The field lists minimum x, minimum y, maximum x and maximum y. With -2, -1, 6, 3 the width
      // is 8, the height 4 and the origin (2 / 8, 1 / 4) = (0.25, 0.25), the share of the view
      // that lies left of and below the zero point. Missing values give a 2 by 2 view with the
      // origin in the middle.
      const TSingleList& f = static_cast<TOrthoViewpointNode*>(v)->FdFieldOfView->Items();
      float width = 2, height = 2;
      if (f.Count() > 2) width = f[2] - f[0];
      if (f.Count() > 3) height = f[3] - f[1];
      ortho.SetWidth(width);
      ortho.SetHeight(height);
      ortho.SetOrigin(TVector2(f.Count() >= 1 ? -f[0] / width : 0.5f, f.Count() >= 2 ? -f[1] / height : 0.5f));
    } else if (v->Is<TOrthographicCameraNode_1>()) {
      Camera.SetProjectionType(TProjectionType::ptOrthographic);
      const float h = static_cast<TOrthographicCameraNode_1*>(v)->FdHeight->Value();
      ortho.SetWidth(h);
      ortho.SetHeight(h);
      ortho.SetOrigin(TVector2(0.5f, 0.5f));
    }
  } else {
    // Without a bound viewpoint the camera is placed to show the whole world box. Direction, up
    // and gravity come from here as well, so all four vectors are set on either path.
    ViewpointForBox(WorldBox, 2, 1, false, true, position, direction, up, gravityUp);
  }
  if (TNavigationInfoNode* n = NavigationInfoStackTyped().Top()) Camera.SetProjectionFar(n->FdVisibilityLimit->Value());
  Camera.SetGravityUp(gravityUp);
  Camera.SetInitialView(position, direction, up, RelativeCameraTransform);
  // With a relative transform the call above is the whole job: the initial view changes, and the
  // view the user has reached is not replaced here.
  if (RelativeCameraTransform) return;
  if (!AllowTransitionAnimate || NextCameraJump) Camera.SetView(position, direction, up);
  else StartCameraTransition(Camera, position, direction, up);
}

void TOstrelSceneCore::StartCameraTransition(TOstrelCamera& Camera, const TVector3& Position,
                                             const TVector3& Direction, const TVector3& Up) {
  TNavigationInfoNode* n = NavigationInfoStackTyped().Top();
  bool animate = TransitionAnimates(n);
  // Without a NavigationInfo the flight takes one second. A transition time of 0 or less turns
  // animation off, even when the transition type asks for it.
  const double duration = n ? n->FdTransitionTime->Value() : 1;
  if (duration <= 0) animate = false;
  if (animate) {
    Camera.AnimateToView(Position, Direction, Up, duration);
  } else {
    Camera.SetView(Position, Direction, Up);
    // A jump is complete at once, so the event goes out here. For an animated flight this method
    // sends nothing, since it returns before the camera has arrived.
    if (n) n->EventTransitionComplete->Send(true, NextEventTime());
  }
}

void TOstrelSceneCore::SetHeadlightActive(bool Value) {
  if (Value == FHeadlightActive) return;
  // Stored before the field is sent. The send can come back as a chHeadLightOn change, which calls
  // this method again with the same value; the test above then ends the circle.
  FHeadlightActive = Value;
  if (OnHeadlightActiveChanged) OnHeadlightActiveChanged(this);
  if (TNavigationInfoNode* n = NavigationInfoStackTyped().Top()) n->FdHeadlight->Send(Value);
}

void TOstrelSceneCore::HeadlightFromNavigationInfo() {
  TNavigationInfoNode* n = NavigationInfoStackTyped().Top();
  SetHeadlightActive(n ? n->FdHeadlight->Value() : true);
}

TAbstractLightNode* TOstrelSceneCore::HeadlightLightNode() {
  TNavigationInfoNode* n = NavigationInfoStackTyped().Top();
  if (!n || !n->Is<TTrevoNavigationInfoNode>()) return nullptr;
  TX3DNode* light = static_cast<TTrevoNavigationInfoNode*>(n)->FdHeadlightNode->Value();
  return light && light->Is<TAbstractLightNode>() ? static_cast<TAbstractLightNode*>(light) : nullptr;
}

void TOstrelSceneCore::SearchMainLightForShadows() {
  FMainLightForShadowsExists = false;
  FMainLightForShadowsNode = nullptr;
  if (!FRootNode) return;
  struct TSearch {
    TOstrelSceneCore* Scene;
    void* Visit(TX3DNode* node, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*, bool&) {
      auto* light = static_cast<TAbstractPunctualLightNode*>(node);
      if (!light->FdShadowVolumes->Value() || !light->FdShadowVolumesMain->Value()) return nullptr;
      // The light is noted together with the transform of the place where it was found, so its
      // position can be computed later without a second walk. Only a light with both shadowVolumes
      // and shadowVolumesMain set is taken.
      Scene->FMainLightForShadowsNode = light;
      Scene->FMainLightForShadowsTransform = stack->Top()->ModelTransform.Transform;
      return light;
    }
  } search{this};
  FRootNode->Traverse(TAbstractPunctualLightNode::StaticClass(), TTraversingFunc::Make(&search, &TSearch::Visit));
  FMainLightForShadowsExists = FMainLightForShadowsNode != nullptr;
}

bool TOstrelSceneCore::MainLightForShadows(TVector4& Light) {
  if (!CacheValidFlags.Contains(TSceneValidity::fvMainLightForShadows)) {
    SearchMainLightForShadows();
    if (FMainLightForShadowsExists)
      FMainLightPosition = FMainLightForShadowsNode->ShadowVolumesLightPosition(FMainLightForShadowsTransform);
    CacheValidFlags.Include(TSceneValidity::fvMainLightForShadows);
  }
  // Light is written only when there is a main light; otherwise the caller's value stays. That
  // none was found is remembered too, so a scene without such a light is not searched again until
  // something clears the flag.
  if (FMainLightForShadowsExists) Light = FMainLightPosition;
  return FMainLightForShadowsExists;
}


// ---------------------------------------------------------------------------------------------
// Change processing

namespace {

using TK = TX3DChangeKind;

// The shapes-tree items of class T associated with a node, taken before they are worked on
// (working on one can change the node's association slot, e.g. by freeing proxies). The
// usual few are kept without a heap block: this runs for every animated field.
template <class T>
class TAssociatedItems {
public:
  // The pointers returned by begin and end lead into this object's own buffer or its vector, so an
  // instance is used where it was made and not copied. Up to 8 associated items stay in the inline
  // array; with 9 the vector is sized for all of them, even if some turn out to be of another
  // class.
  explicit TAssociatedItems(TX3DNode* node) : FCount(TShapeTree::AssociatedShapesCount(node)) {
    T** items = FInline.data();
    if (FCount > static_cast<int32_t>(FInline.size())) {
      FHeap.resize(size_t(FCount));
      items = FHeap.data();
    }
    for (int32_t i = 0; i < FCount; ++i) {
      TShapeTree* item = TShapeTree::AssociatedShape(node, i);
      if (item && item->Is<T>()) items[FSize++] = static_cast<T*>(item);
    }
    FItems = items;
  }
  // The node's association count (items of every class).
  int32_t AssociatedCount() const { return FCount; }
  T** begin() const { return FItems; }
  T** end() const { return FItems + FSize; }

private:
  std::array<T*, 8> FInline;
  std::vector<T*> FHeap;
  T** FItems = nullptr;
  int32_t FCount;
  int32_t FSize = 0;
};

// The HAnimJoint row: a joint whose transform change was walked through the shapes tree (not
// deferred, not the fast update) has the humanoid of each of its places skinned again at the
// next time step.
void HAnimJointRow(TOstrelSceneCore& scene, TX3DNode* node, TX3DField*, TX3DChangeKind change) {
  if (change != TK::chTransform || TransformChangesDeferred || FastTransformUpdate) return;
  for (TShapeTreeTransform* item : TAssociatedItems<TShapeTreeTransform>(node))
    if (THAnimHumanoidNode* humanoid = item->TransformState().CurrentHumanoid)
      scene.PendingHumanoidSkins().AddIfNotExists(humanoid);
}

// Tells every shape associated with the node what changed; false when the node has none.
bool ChangeNodeShapes(TX3DNode* node, TX3DChangeKind change) {
  const TAssociatedItems<TShape> shapes(node);
  for (TShape* shape : shapes) shape->Changed(false, TX3DChangeKinds{change});
  // The answer counts associated items of every class, not just shapes. The callers use it to
  // decide whether anything on screen can depend on the node.
  return shapes.AssociatedCount() != 0;
}

// A state pushed on the shared traverse-state stack for the scope of one walk (whose slots
// stay allocated, so a walk of the steady state allocates nothing; walks that nest push
// above it).
class TPushedTraverseState {
public:
  explicit TPushedTraverseState(const TX3DGraphTraverseState* state) : FStack(TraverseStateStack()) {
    if (state) FStack.PushState(*state);
    else FStack.PushClear();
  }
  // The pop happens on an exception too. A state left behind on the shared stack would become the
  // starting point of later walks.
  ~TPushedTraverseState() { FStack.Pop(); }
  TPushedTraverseState(const TPushedTraverseState&) = delete;
  TPushedTraverseState& operator=(const TPushedTraverseState&) = delete;
  TX3DGraphTraverseStateStack* Stack() const { return &FStack; }

private:
  TX3DGraphTraverseStateStack& FStack;
};

// The light instances of `light` in the shape's own state and in its proxies' states.
template <class TFunc>
void ForShapeLightInstances(TShape* shape, const TX3DNode* light, TFunc&& func) {
  TX3DGraphTraverseState* states[] = {shape->BaseState(), shape->State(false), shape->State(true)};
  for (int k = 0; k < 3; ++k) {
    bool seen = false;
    // The three states are often one object, because a shape without proxies answers with its base
    // state each time. Equal pointers are skipped, so each light instance is handed to func once.
    for (int j = 0; j < k; ++j) seen = seen || states[j] == states[k];
    if (seen || !states[k]->ActiveLights()) continue;
    TLightInstancesList& lights = *states[k]->ActiveLights();
    for (int64_t i = 0; i < lights.Count(); ++i)
      if (lights[i].Node == light) func(lights[i]);
  }
}

constexpr TVisibleChanges VisibleGeometry{TVisibleChange::vcVisibleGeometry};
constexpr TVisibleChanges VisibleNonGeometry{TVisibleChange::vcVisibleNonGeometry};
constexpr TVisibleChanges VisibleBoth{TVisibleChange::vcVisibleGeometry, TVisibleChange::vcVisibleNonGeometry};

}  // namespace

void TOstrelSceneCore::InternalChangedField(TX3DField* Field, TX3DChangeKind Change) {
  TX3DNode* node = Field ? Field->ParentNode() : nullptr;
  if (LogChanges) {
    std::string line = std::string("InternalChangedField: ") + X3DChangeKindName(Change);
    if (node)
      line += Format(", node: %s (%s %s) at %s", node->Name(), node->X3DType(), node->ClassName(), PointerToStr(node));
    if (Field) line += Format(", field %s (%s)", Field->Name(), std::string(Field->X3DType()));
    LogLine("X3D change", line);
  }
  if (Change == TK::chNone) return;
  // Opened after the chNone test, so a change without effect costs nothing. From here on a rebuild
  // that some branch asks for waits until the whole change has been processed, including the
  // extension row at the end.
  const TChangeScheduleScope schedule(*this);
  switch (Change) {
    case TK::chVisibleGeometry: NotifyVisibleChange(VisibleGeometry); break;
    case TK::chVisibleNonGeometry: NotifyVisibleChange(VisibleNonGeometry); break;
    case TK::chRedisplay: NotifyVisibleChange({}); break;
    case TK::chTransform:
      if (TransformChangesDeferred) {
        RootTransformChangePending = true;
      } else {
        TTransformFunctionality* transform = node ? node->TransformFunctionality() : nullptr;
        if (!transform) throw ECheckFailed("chTransform flag may be set only for node with TTransformFunctionality");
        TransformNodeChanged(transform);
      }
      // With events off, SetTime returns before its own flush, so no later time step would carry
      // the change out. It is therefore done at once, and the exposed transforms follow too.
      if (!FProcessEvents) FlushTransformChanges();
      break;
    case TK::chCoordinate:
    case TK::chBlending:
      if (node && ChangeNodeShapes(node, Change)) NotifyVisibleChange(VisibleBoth);
      break;
    case TK::chNormal:
    case TK::chTangent:
      if (node && ChangeNodeShapes(node, Change)) NotifyVisibleChange(VisibleNonGeometry);
      break;
    case TK::chClipPlane:
      if (node && ChangeNodeShapes(node, Change)) NotifyVisibleChange(VisibleGeometry);
      break;
    case TK::chVRML1State:
    case TK::chVRML1StateGeometry: {
      TVRML1StateNode kind;
      if (!node || !VRML1StateNodeKind(*node, kind)) break;
      // Old-style state nodes are not associated with shapes; they act on whatever follows them in
      // the graph. Each shape is asked whether its state holds this node, once for the state it
      // draws with and once for its base state.
      FShapes->Traverse(
          [&](TShape* shape) {
            if (shape->State(true)->VRML1Nodes().Node(kind) == node ||
                shape->BaseState()->VRML1Nodes().Node(kind) == node)
              shape->Changed(false, TX3DChangeKinds{Change});
          },
          false);
      NotifyVisibleChange(VisibleBoth);
      break;
    }
    case TK::chLightLocationDirection:
      if (node && CacheValidFlags.Contains(TSceneValidity::fvMainLightForShadows) && FMainLightForShadowsExists &&
          FMainLightForShadowsNode == node) {
        // When the moved light is the cached main light, its position is computed again at once.
        // The flag has to be cleared first, as MainLightForShadows would otherwise return the old
        // position.
        CacheValidFlags.Exclude(TSceneValidity::fvMainLightForShadows);
        TVector4 position;
        MainLightForShadows(position);
        NotifyVisibleChange(VisibleNonGeometry);
      }
      if (node && node->Is<TAbstractLightNode>())
        for (int64_t i = 0; i < FGlobalLights.Count(); ++i)
          if (FGlobalLights[i].Node == node) static_cast<TAbstractLightNode*>(node)->UpdateLightInstance(FGlobalLights[i]);
      // A light that moved also needs everything that a changed colour or intensity needs: the
      // instances in the shapes' states are refreshed below and its shadow maps are marked.
      [[fallthrough]];
    case TK::chLightActiveProperty:
      if (node && node->Is<TAbstractLightNode>()) {
        auto* light = static_cast<TAbstractLightNode*>(node);
        FShapes->Traverse(
            [&](TShape* shape) {
              ForShapeLightInstances(shape, light, [&](TLightInstance& instance) { light->UpdateLightInstance(instance); });
            },
            false);
        NotifyVisibleChange(VisibleNonGeometry);
        FGeneratedTextures.MarkShadowMapsChanged(light);
      }
      break;
    case TK::chLightForShadowVolumes:
      CacheValidFlags.Exclude(TSceneValidity::fvMainLightForShadows);
      NotifyVisibleChange(VisibleNonGeometry);
      break;
    case TK::chSwitchChoice:
      // The shapes of all branches already exist, so a new choice needs no rebuild. What depends
      // on which shapes are active has to go: the shape count, the main light search, the box and
      // the octrees.
      CacheValidFlags.Exclude(TSceneValidity::fvMainLightForShadows);
      CacheValidFlags.Exclude(TSceneValidity::fvShapesActiveCount);
      GeometryChanged(TGeometryChangeReason::gcActiveShapesChanged, nullptr);
      NotifyVisibleChange(VisibleBoth);
      AdvanceStateHash();
      break;
    case TK::chColorNode:
    case TK::chTextureCoordinate:
    case TK::chGeometry:
    case TK::chGeometryFontChanged:
      if (node) ChangeNodeShapes(node, Change);
      break;
    case TK::chWireframe:
      if (node) ChangeNodeShapes(node, Change);
      NotifyVisibleChange(VisibleNonGeometry);
      break;
    case TK::chBBox:
      if (node && ChangeNodeShapes(node, Change)) GeometryChanged(TGeometryChangeReason::gcLocalGeometryChanged, nullptr);
      break;
    case TK::chTextureTransform:
      if (!node) break;
      // A texture transform is not associated with shapes, so every shape's appearance is compared
      // with it. It may be used directly or as one item of a MultiTextureTransform, and both
      // count.
      FShapes->Traverse(
          [&](TShape* shape) {
            TAbstractShapeNode* shapeNode = shape->Node();
            TAppearanceNode* appearance = shapeNode ? shapeNode->GetAppearance() : nullptr;
            if (!appearance) return;
            TX3DNode* transform = appearance->FdTextureTransform->Value();
            bool uses = transform == node;
            if (!uses && transform && transform->Is<TMultiTextureTransformNode>()) {
              const TMFNode& items = *static_cast<TMultiTextureTransformNode*>(transform)->FdTextureTransform;
              for (int64_t i = 0; i < items.Count() && !uses; ++i) uses = items.Items(i) == node;
            }
            if (uses) shape->Changed(false, TX3DChangeKinds{Change});
          },
          false);
      break;
    case TK::chEnvironmentalSensorBounds:
      if (!node) break;
      // A proximity sensor is evaluated at once, since new bounds may take in or leave out a
      // camera that hasn't moved. For a visibility sensor only the boxes are updated, each with
      // the transform of its own place.
      if (node->Is<TProximitySensorNode>()) {
        TVector3 position, direction, up;
        if (SceneSpaceCameraVectors(position, direction, up))
          for (size_t i = 0; i < FProximitySensors.size(); ++i)
            if (FProximitySensors[i]->Node == node) UpdateProximitySensor(FProximitySensors[i], position, direction, up);
      } else if (node->Is<TVisibilitySensorNode>()) {
        auto* sensor = static_cast<TVisibilitySensorNode*>(node);
        auto it = FVisibilitySensors.find(sensor);
        if (it != FVisibilitySensors.end())
          for (TVisibilitySensorInstance* instance : *it->second)
            instance->Box = sensor->GetBox().Transform(instance->Transform);
      }
      break;
    case TK::chTimeStopStartPauseResume:
      if (node)
        if (TTimeDependentFunctionality* time = node->TimeFunctionality()) time->AdvanceTime(FTime.Seconds, 0, false);
      break;
    case TK::chViewpointVectors:
      if (node && node == FViewpointStack->Top()) {
        if (OnViewpointVectorsChanged) OnViewpointVectorsChanged(this);
        NotifyMainSceneCamera(*this, &TOstrelCamera::InternalOnSceneBoundViewpointVectorsChanged);
      }
      break;
    case TK::chViewpointProjection:
    case TK::chTexturePropertiesNode:
      break;
    case TK::chTextureImage:
    case TK::chTextureRendererProperties:
      if (Change == TK::chTextureImage && node && node->Is<TAbstractTexture2DNode>())
        static_cast<TAbstractTexture2DNode*>(node)->SetTextureLoaded(false);
      if (node && node->Is<TAbstractTextureNode>()) {
        auto* texture = static_cast<TAbstractTextureNode*>(node);
        FShapes->Traverse(
            [&](TShape* shape) {
              if (shape->UsesTexture(texture)) shape->Changed(false, TX3DChangeKinds{Change});
            },
            false);
      }
      break;
    case TK::chShadowCaster:
      FreeResources({TSceneFreeResource::rfShadowVolumes});
      NotifyVisibleChange(VisibleBoth);
      break;
    case TK::chGeneratedTextureUpdate:
      if (node)
        if (TGeneratedTextureHandler* handler = GeneratedTextureHandlerOf(node)) handler->UpdateNeeded = true;
      NotifyVisibleChange({});
      break;
    case TK::chFontStyle:
    case TK::chFontStyleFontChanged:
      if (!node) break;
      // A font style has no shape of its own. The way to the shapes leads through the fields that
      // hold the style to the Text nodes they belong to, and each of those tells its shapes.
      for (int32_t i = 0; i < node->ParentFieldsCount(); ++i) {
        TX3DField* parentField = node->ParentFields(i);
        if (!parentField->Is<TSFNode>()) {
          LogWarning("TFontStyleNode change",
                     "ParentField is not TSFNode. This should not happen in normal usage of TFontStyleNode, submit a bug");
          continue;
        }
        TX3DNode* text = parentField->ParentNode();
        if (!text) {
          LogWarning("TFontStyleNode change",
                     "ParentField.Node is nil. This should not happen in usual usage of TOstrelScene, submit a bug");
        } else if (!text->Is<TTextNode>()) {
          LogWarning("TFontStyleNode change", "ParentField.Node is not TTextNode. This should not happen in normal "
                                              "usage of TFontStyleNode, submit a bug");
        } else {
          ChangeNodeShapes(text, Change);
        }
      }
      break;
    case TK::chHeadLightOn:
      HeadlightFromNavigationInfo();
      NotifyVisibleChange({});
      break;
    case TK::chDragSensorEnabled:
      // A sensor switched off in the middle of a drag gets its end now and leaves the active list.
      // Otherwise later pointer moves would go on dragging it.
      if (node && Field->Is<TSFBool>() && !static_cast<TSFBool*>(Field)->Value() &&
          FPointerActiveSensors.Contains(node) && node->Is<TAbstractPointingDeviceSensorNode>()) {
        static_cast<TAbstractPointingDeviceSensorNode*>(node)->Deactivate(NextEventTime());
        FPointerActiveSensors.Remove(node);
        SensorsUnderPointerChanged();
      }
      break;
    case TK::chNavigationInfo:
      if (node && node == FNavigationInfoStack->Top()) NavigationInfoFieldChanged();
      break;
    case TK::chScreenEffectEnabled:
      NotifyVisibleChange(VisibleNonGeometry);
      break;
    case TK::chBackground:
      InvalidateBackground();
      NotifyVisibleChange(VisibleNonGeometry);
      break;
    case TK::chEverything:
    case TK::chChildren:
      RequestChangedAll(false);
      break;
    case TK::chChildrenAdded:
      RequestChangedAll(true);
      break;
    case TK::chShadowMaps:
      if (FShadowMaps) {
        ShadowMapsPending = true;
        RequestChangedAll(false);
      }
      break;
    case TK::chNone:
      break;
  }
  if (node)
    if (const TChangedFieldExtension* row = ChangedFieldExtensions().Find(node->ClassInfo()))
      (*row)(*this, node, Field, Change);
}

void TOstrelSceneCore::TransformNodeChanged(TTransformFunctionality* TransformFunctionality) {
  TX3DNode* node = TransformFunctionality->Parent();
  const int32_t count = TShapeTree::AssociatedShapesCount(node);
  if (LogChanges)
    LogLine("X3D changes", Format("Transform node %s change: present %d times in the scene graph", node->X3DType(), count));
  bool changed = false;
  // The fast way passes the new transformation down the shapes tree without visiting the graph. It
  // doesn't reach nodes that are found only by walking, such as lights and viewpoints, and the
  // joint row leaves skins alone in this mode.
  if (FastTransformUpdate) {
    for (int32_t i = 0; i < count; ++i)
      if (TShapeTree* item = TShapeTree::AssociatedShape(node, i)) item->PropagateTransformation(changed);
    if (changed) {
      CacheValidFlags.Exclude(TSceneValidity::fvBoundingBox);
      FBoundingBoxValid = false;
    }
  } else {
    for (TShapeTreeTransform* item : TAssociatedItems<TShapeTreeTransform>(node)) {
      const TPushedTraverseState state(&item->TransformState());
      // A transform used in three places has three items in the tree, each with the state outside
      // the node at that place. One walk per item, started from that state, gives each place its
      // own world transformation.
      TTransformChangeHelper helper(this, node, item);
      node->TraverseInternal(state.Stack(), TX3DNode::StaticClass(),
                             TTraversingFunc::Make(&helper, &TTransformChangeHelper::VisitNode), nullptr);
      changed = changed || helper.AnythingChanged;
    }
  }
  if (changed) NotifyVisibleChange(VisibleBoth);
}

void TOstrelSceneCore::WholeGraphTransformChanged() {
  if (LogChanges) LogLine("X3D changes", "Transform root node change");
  if (!FRootNode) return;
  const TPushedTraverseState state(nullptr);
  // The root's own item is the first child of the shapes tree's root: the walk enters it as
  // it enters any transforming node, with everything below counted as reached.
  TTransformChangeHelper helper(this, nullptr, FShapes.get());
  helper.ChangedNodeReached = true;
  FRootNode->TraverseInternal(state.Stack(), TX3DNode::StaticClass(),
                              TTraversingFunc::Make(&helper, &TTransformChangeHelper::VisitNode), nullptr);
  if (helper.AnythingChanged) NotifyVisibleChange(VisibleBoth);
}

void TOstrelSceneCore::FlushTransformChanges() {
  if (RootTransformChangePending) {
    // Cleared before the walk, so that a change made by something the walk notifies is kept for
    // the next flush.
    RootTransformChangePending = false;
    WholeGraphTransformChanged();
  }
  // Comes after the walk because the exposed transforms read the states that the walk has just
  // stored in the tree's items.
  SynchronizeExposedTransforms();
}

TShapeTree* TTransformChangeHelper::NextItem() {
  if (!Group || Index >= Group->Children().Count()) return nullptr;
  return Group->Children()[Index++];
}

// Reads the shapes tree in step with the graph: a node that made an item during the rebuild takes
// exactly one item here. An item of another class, or none left in the group, means that graph and
// tree no longer match. The walk then ends with an error, where going on would write one node's
// transform into another node's item.
template <class T>
T* TTransformChangeHelper::ExpectItem() {
  TShapeTree* item = NextItem();
  if (!item || !item->Is<T>()) throw ECheckFailed("Missing shape in Shapes tree");
  return static_cast<T*>(item);
}

void TTransformChangeHelper::WalkChoiceChildren(TX3DNode* Node, TShapeTreeGroup* Item, int32_t ActiveIndex,
                                                TX3DGraphTraverseStateStack* StateStack,
                                                const TTraversingInfo* ParentInfo) {
  TMFNode* children = Node->Is<TSwitchNode>() ? static_cast<TSwitchNode*>(Node)->FdChildren
                                              : static_cast<TLODNode*>(Node)->FdChildren;
  TShapeTreeGroup* const savedGroup = Group;
  const int64_t savedIndex = Index;
  const TTraversingInfo info{Node, ParentInfo};
  // The smaller of the two counts keeps the index inside both lists, since the node may have
  // gained or lost children while the rebuild that matches them is still waiting.
  const int64_t count = std::min<int64_t>(children->Count(), Item->Children().Count());
  for (int64_t i = 0; i < count; ++i) {
    TX3DNode* child = children->Items(i);
    TShapeTree* group = Item->Children()[i];
    if (!child || !group->Is<TShapeTreeGroup>()) continue;
    Group = static_cast<TShapeTreeGroup*>(group);
    Index = 0;
    // Inactive is a counter because choices nest. For an unchosen branch inside another unchosen
    // branch it goes 1, 2, 1, and it is still above 0 when the inner one ends.
    const bool inactive = i != ActiveIndex;
    if (inactive) ++Inactive;
    try {
      child->TraverseInternal(StateStack, TX3DNode::StaticClass(),
                              TTraversingFunc::Make(this, &TTransformChangeHelper::VisitNode), &info);
    } catch (...) {
      if (inactive) --Inactive;
      Group = savedGroup;
      Index = savedIndex;
      throw;
    }
    if (inactive) --Inactive;
  }
  Group = savedGroup;
  Index = savedIndex;
}

void* TTransformChangeHelper::VisitNode(TX3DNode* Node, TX3DGraphTraverseStateStack* StateStack,
                                        const TTraversingInfo* ParentInfo, bool& DescendInto) {
  TOstrelSceneCore& scene = *ParentScene;
  // The same tests in the same order as the rebuild's traverser, so that every item it made
  // is met here.
  if (ChangedAllExtensions().Find(Node->ClassInfo())) return nullptr;
  const TX3DGraphTraverseState& state = *StateStack->Top();
  using TDep = TNodeTransformationChange;
  const TDep dependency = Node->TransformDependency();

  if (dependency == TDep::ntcGeometry) {
    TShape* shape = ExpectItem<TShape>();
    bool ignored = false;
    // The shape's own state takes the new transformation first, then it is passed on to what the
    // shape derived from it, and only then is the shape told of the change, so that it recomputes
    // from the new values.
    shape->BaseState()->AssignTransformParts(state);
    shape->PropagateTransformationCore(ignored, state.ModelTransform);
    shape->Changed(Inactive > 0, TX3DChangeKinds{TX3DChangeKind::chTransform});
    // Shapes in inactive branches are brought up to date as well, so they are in the right place
    // when their branch is chosen. Nothing of them is seen or hit now, so the scene's octrees and
    // box stay.
    if (Inactive == 0) {
      if (shape->Visible()) scene.GeometryChanged(TGeometryChangeReason::gcVisibleTransformChanged, nullptr);
      if (shape->Collidable()) scene.GeometryChanged(TGeometryChangeReason::gcCollidableTransformChanged, nullptr);
      AnythingChanged = true;
    }
    return nullptr;
  }

  if (dependency == TDep::ntcLight) {
    auto* light = static_cast<TAbstractLightNode*>(Node);
    const auto update = [&](TLightInstance& instance) {
      instance.LightTransform = state.ModelTransform.Transform;
      instance.LightScale = state.ModelTransform.Scale;
      light->UpdateLightInstance(instance);
    };
    // The instances of a light sit in the states of the shapes it lights, wherever those are in
    // the tree, so all shapes are searched and not just those below the moved transform. The
    // scene's list of global lights is updated separately.
    scene.Shapes()->Traverse([&](TShape* shape) { ForShapeLightInstances(shape, light, update); }, false);
    TLightInstancesList& globals = scene.GlobalLights();
    for (int64_t i = 0; i < globals.Count(); ++i)
      if (globals[i].Node == light) update(globals[i]);
    scene.GeneratedTextures().MarkShadowMapsChanged(light);
    scene.NotifyVisibleChange(VisibleNonGeometry);
    return nullptr;
  }

  if (dependency == TDep::ntcSwitch) {
    auto* item = ExpectItem<TShapeTreeSwitch>();
    WalkChoiceChildren(Node, item, static_cast<TSwitchNode*>(Node)->FdWhichChoice->Value(), StateStack, ParentInfo);
    DescendInto = false;
    return nullptr;
  }

  if (dependency == TDep::ntcLOD) {
    auto* item = ExpectItem<TShapeTreeLOD>();
    // Only an LOD below the moved node has a new place. Its level is computed again before the
    // children are walked, because the level decides which branch counts as active in that walk.
    if (ChangedNodeReached) {
      item->LODInverseTransform = state.ModelTransform.InverseTransform;
      TVector3 camera;
      if (scene.ProcessEvents() && scene.SceneSpaceCameraPosition(camera)) scene.RecomputeLODLevel(item, camera);
    }
    WalkChoiceChildren(Node, item, item->Level, StateStack, ParentInfo);
    DescendInto = false;
    return nullptr;
  }

  // The rebuild made an item only for a transforming group with a transform functionality;
  // the children of one without are walked as any node's.
  if (dependency == TDep::ntcTransform && Node->TransformFunctionality()) {
    // This is the node the walk started from, and its item is already the current group. Returning
    // without touching DescendInto lets the traversal go on into its children, which take their
    // items from that group.
    if (Node == ChangedNode) {
      if (ChangedNodeReached) {
        // The node inside itself: its item was walked already.
        LogLine("X3D transform", "Cycle in X3D graph detected: transform node is a child of itself");
        // The rebuild made an item for the inner occurrence too. It is taken and thrown away, so
        // that the siblings after it still meet their own items.
        NextItem();
        DescendInto = false;
        return nullptr;
      }
      ChangedNodeReached = true;
      return nullptr;
    }
    auto* item = ExpectItem<TShapeTreeTransform>();
    // Has to store the same state as the rebuild does, the one outside the node, because later
    // partial walks and the exposed transforms start from it.
    item->TransformState().Assign(Node->Is<TX3DRootNode>() ? state : *StateStack->BelowTop());
    TShapeTreeGroup* const savedGroup = Group;
    const int64_t savedIndex = Index;
    Group = item;
    Index = 0;
    try {
      Node->TraverseChildrenInternal(StateStack, TX3DNode::StaticClass(),
                                     TTraversingFunc::Make(this, &TTransformChangeHelper::VisitNode), ParentInfo);
    } catch (...) {
      Group = savedGroup;
      Index = savedIndex;
      throw;
    }
    Group = savedGroup;
    Index = savedIndex;
    DescendInto = false;
    return nullptr;
  }

  switch (dependency) {
    case TNodeTransformationChange::ntcBackground:
      AnythingChanged = true;
      break;
    case TNodeTransformationChange::ntcFog:
      if (Inactive == 0) scene.NotifyVisibleChange(VisibleBoth);
      break;
    case TNodeTransformationChange::ntcViewpoint:
      // Only the bound viewpoint steers the camera; others may move without any notice.
      if (Node == scene.ViewpointStackTyped().Top()) {
        if (scene.OnViewpointVectorsChanged) scene.OnViewpointVectorsChanged(&scene);
        NotifyMainSceneCamera(scene, &TOstrelCamera::InternalOnSceneBoundViewpointVectorsChanged);
      }
      break;
    case TNodeTransformationChange::ntcProximitySensor: {
      auto* item = ExpectItem<TProximitySensorInstance>();
      item->InverseTransform = state.ModelTransform.InverseTransform;
      TVector3 position, direction, up;
      // Moving the sensor over a resting camera counts just like moving the camera into the
      // sensor, so it is evaluated at once. In an inactive branch only the stored transform is
      // updated.
      if (Inactive == 0 && scene.SceneSpaceCameraVectors(position, direction, up))
        scene.UpdateProximitySensor(item, position, direction, up);
      break;
    }
    case TNodeTransformationChange::ntcVisibilitySensor: {
      auto* item = ExpectItem<TVisibilitySensorInstance>();
      item->Transform = state.ModelTransform.Transform;
      item->Box = static_cast<TVisibilitySensorNode*>(Node)->GetBox().Transform(item->Transform);
      break;
    }
    default:
      break;
  }
  return nullptr;
}


// ---------------------------------------------------------------------------------------------
// Time, events and sensors

namespace {

// The sensor list of the group of the triangle's shape; null for no triangle.
TPointingDeviceSensorList* SensorListOf(const TTriangle* triangle) {
  if (!triangle || !triangle->Shape || !triangle->Shape->Is<TShape>()) return nullptr;
  return &static_cast<TShape*>(static_cast<TShapeTree*>(triangle->Shape))->BaseState()->GroupSensors();
}

bool ListHas(const TPointingDeviceSensorList* list, const TX3DNode* node) {
  return list && list->Contains(const_cast<TX3DNode*>(node));
}

// An enabled pointing-device sensor (Anchors and other nodes are not).
TAbstractPointingDeviceSensorNode* EnabledSensor(TX3DNode* node) {
  if (!node || !node->Is<TAbstractPointingDeviceSensorNode>()) return nullptr;
  auto* sensor = static_cast<TAbstractPointingDeviceSensorNode*>(node);
  return sensor->FdEnabled->Value() ? sensor : nullptr;
}

}  // namespace

void TOstrelSceneCore::Update(float SecondsPassed, TRemoveRequest& RemoveMe) {
  TX3DEventsEngine::Update(SecondsPassed, RemoveMe);
  if (!GetExists()) return;
  // A scene reachable twice in the world is updated once per frame.
  if (TFramesPerSecond::FrameId() == LastUpdateFrame) return;
  LastUpdateFrame = TFramesPerSecond::FrameId();
  FrameProfiler().Start(fmUpdateSceneCore);
  try {
    // Catches a world that was given a different main camera since the last frame. A moved camera
    // is not noticed here, as only the pointers are compared.
    if (World() && World()->MainCamera() != LastCamera) CameraChanged();
    // At a playing speed of 0.5 a frame of 0.016 seconds advances the scene by 0.008. A negative
    // speed passes the test below, but IncreaseTime ignores an increase that isn't above 0, so the
    // clock stands still.
    const float increase = FTimePlayingSpeed * SecondsPassed;
    if (FTimePlaying && increase != 0) IncreaseTime(double(increase));
  } catch (...) {
    // The profiler's section is ended on this path too, so that an exception from an event handler
    // leaves Start and Stop in pairs.
    FrameProfiler().Stop(fmUpdateSceneCore);
    throw;
  }
  FrameProfiler().Stop(fmUpdateSceneCore);
}

void TOstrelSceneCore::IncreaseTime(double TimeIncrease) {
  if (TimeIncrease > 0) SetTime(FTime.Seconds + TimeIncrease, TimeIncrease, false);
}

void TOstrelSceneCore::SetTime(double NewValue, double TimeIncrease, bool ResetAnimations) {
  FTime = {NewValue, 0};
  if (!FProcessEvents || !DeliverTimeToNodes) return;
  const TChangeScheduleScope schedule(*this);
  bool animationChanged;
  // Applied before the nodes advance, so that an animation asked for since the last step shows its
  // first values in this one.
  ApplyPendingAnimation(animationChanged);
  if (ResetAnimations) {
    AccumulatedSkippedTime = 0;
    AdvanceTimeDependents(TimeIncrease, true);
  } else if (animationChanged) {
    // A new animation is shown at once, even when the scene is hidden or inside its pause between
    // updates. The time saved up so far is handed over with this step.
    AdvanceTimeDependents(TimeIncrease + AccumulatedSkippedTime, false);
    AccumulatedSkippedTime = 0;
  } else if (FAnimateOnlyWhenVisible && !RenderedSinceUpdate) {
    // A hidden scene saves up the time it misses. RenderedSinceUpdate is cleared at the end of
    // every step and so has to be set again by a rendering before the next one.
    AccumulatedSkippedTime += TimeIncrease;
  } else if (TicksLeftToSkip > 0) {
    // With FAnimateSkipTicks 2 and steps of 0.016 seconds, two steps only add to the sum, which
    // reaches 0.032, and the third advances the nodes by 0.048. They work half as often or less,
    // yet no time is lost to them.
    --TicksLeftToSkip;
    AccumulatedSkippedTime += TimeIncrease;
  } else {
    AdvanceTimeDependents(TimeIncrease + AccumulatedSkippedTime, false);
    TicksLeftToSkip = FAnimateSkipTicks;
    AccumulatedSkippedTime = 0;
  }
  RenderedSinceUpdate = false;
  // The skins of the humanoids whose joints moved follow them (by index: a change reported
  // here only schedules its processing).
  for (int64_t i = 0; i < FPendingHumanoidSkins.Count(); ++i)
    if (TMFVec3f* skin = static_cast<THAnimHumanoidNode*>(FPendingHumanoidSkins[i])->UpdateSkin()) skin->Changed();
  FPendingHumanoidSkins.Clear();
  // Last in the step, after animations, sensors and skins have made their changes, so one walk
  // covers them all when the changes are deferred.
  FlushTransformChanges();
}

void TOstrelSceneCore::AdvanceTimeDependents(double TimeIncrease, bool ResetAnimations) {
  const double time = FTime.Seconds;
  bool movieChanged = false;
  bool transitionRunning = false;
  // By index: an event may change the list (the rebuild it asks for waits for the end of
  // the schedule, but a node may still leave the list).
  for (int64_t i = 0; i < FTimeDependentList.Count(); ++i) {
    TTimeDependentFunctionality* functionality = FTimeDependentList[i];
    // Only the current animation within its transition time gets a cross-fade step; for any other
    // node this returns false and AdvanceTime sends plain values. A step that was begun has to be
    // ended or abandoned, as it holds a place in FCrossFadeRecords.
    const bool transition = BeginCrossFadeStep(functionality);
    transitionRunning = transitionRunning || transition;
    bool advanced;
    try {
      advanced = functionality->AdvanceTime(time, TimeIncrease, ResetAnimations);
    } catch (...) {
      if (transition) AbandonCrossFadeStep(functionality);
      throw;
    }
    if (advanced && functionality->Parent()->Is<TMovieTextureNode>()) movieChanged = true;
    if (transition) EndCrossFadeStep(functionality);
  }
  // Once no transition runs, fields that still hold parts of a blend are released, so that their
  // next value arrives whole. The call costs nothing when the list is empty.
  if (!transitionRunning) ClearPartialValues();
  if (movieChanged) NotifyVisibleChange(VisibleBoth);
}

void TOstrelSceneCore::ResetTime(double NewValue) {
  if (FRootNode)
    FRootNode->EnumerateNodes(
        [](TX3DNode* node) {
          // Routes and scripts remember the time of their last event. The clock may be set back
          // here, and events at the new time would then seem older than what they remember.
          for (int32_t i = 0; i < node->RoutesCount(); ++i) node->Routes(i)->ResetLastEventTime();
          if (node->Is<TAbstractScriptNode>()) static_cast<TAbstractScriptNode*>(node)->ResetLastEventTimes();
        },
        false);
  SetTime(NewValue, 0, true);
}

void TOstrelSceneCore::ResetTimeOrigin() {
  TNavigationInfoNode* navigation = NavigationInfoStackTyped().Top();
  if (navigation && navigation->Is<TTrevoNavigationInfoNode>() &&
      static_cast<TTrevoNavigationInfoNode*>(navigation)->FdTimeOriginAtLoad->Value()) {
    FTimeOrigin = 0;
  } else {
    // UTC seconds: absolute X3D times (startTime and others) are UTC.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    FTimeOrigin = static_cast<double>(now.time_since_epoch().count());
  }
  ResetTime(FTimeOrigin);
}

void TOstrelSceneCore::CameraChanged() {
  // Noted even when events are off, so that Update doesn't take the same camera for a new one in
  // every frame.
  if (World()) LastCamera = World()->MainCamera();
  if (!FProcessEvents) return;
  if (FLODItems.empty() && FProximitySensors.empty() && FBillboardNodes.Count() == 0) return;
  TVector3 position, direction, up;
  if (!SceneSpaceCameraVectors(position, direction, up)) return;
  const TChangeScheduleScope schedule(*this);
  for (size_t i = 0; i < FLODItems.size(); ++i) RecomputeLODLevel(FLODItems[i], position);
  for (size_t i = 0; i < FProximitySensors.size(); ++i)
    UpdateProximitySensor(FProximitySensors[i], position, direction, up);
  for (int64_t i = 0; i < FBillboardNodes.Count(); ++i) {
    auto* billboard = static_cast<TBillboardNode*>(FBillboardNodes[i]);
    billboard->CameraChanged(position, direction, up);
    // Deferred changes end up in one walk for all billboards. Otherwise each billboard is walked
    // separately as soon as it has turned.
    if (TransformChangesDeferred) RootTransformChangePending = true;
    else if (TTransformFunctionality* transform = billboard->TransformFunctionality()) TransformNodeChanged(transform);
  }
}

bool TOstrelSceneCore::SceneSpaceCameraVectors(TVector3& Position, TVector3& Direction, TVector3& Up) const {
  // Without a world, a main camera or a single place in the world there is no camera position to
  // speak of. The three results are then left untouched, so callers must look at the return value.
  if (!World() || !World()->MainCamera() || !HasWorldTransform()) return false;
  TVector3 position, direction, up;
  World()->MainCamera()->GetView(position, direction, up);
  // Takes the camera from the world into the scene: for a scene moved by (10, 0, 0) and not
  // turned, a camera at (12, 0, 0) is at (2, 0, 0). Directions go through MultDirection, which
  // leaves the translation out.
  const TMatrix4& inverse = WorldInverseTransform();
  Position = inverse.MultPoint(position);
  Direction = inverse.MultDirection(direction);
  Up = inverse.MultDirection(up);
  return true;
}

bool TOstrelSceneCore::SceneSpaceCameraPosition(TVector3& Position) const {
  TVector3 direction, up;
  return SceneSpaceCameraVectors(Position, direction, up);
}

void TOstrelSceneCore::RecomputeLODLevel(TShapeTreeLOD* LODItem, const TVector3& CameraPosition) {
  const int32_t level = LODItem->CalculateLevel(CameraPosition);
  const bool changed = level != LODItem->Level;
  LODItem->Level = level;
  TLODNode* lod = LODItem->LODNode;
  // The event also goes out the first time, when the level has not changed, so that receivers
  // learn the starting level. An LOD without children sends nothing and stays unannounced until it
  // has some.
  if ((changed || !LODItem->WasLevel_ChangedSend) && lod->FdChildren->Count() > 0) {
    LODItem->WasLevel_ChangedSend = true;
    lod->EventLevel_changed->Send(level, NextEventTime());
  }
  if (changed) {
    CacheValidFlags.Exclude(TSceneValidity::fvMainLightForShadows);
    CacheValidFlags.Exclude(TSceneValidity::fvShapesActiveCount);
    GeometryChanged(TGeometryChangeReason::gcActiveShapesChanged, nullptr);
    AdvanceStateHash();
  }
}

void TOstrelSceneCore::UpdateProximitySensor(TProximitySensorInstance* Instance, const TVector3& Position,
                                             const TVector3& Direction, const TVector3& Up) {
  if (!FProcessEvents || !Instance->Node || !Instance->Node->Is<TProximitySensorNode>()) return;
  const TChangeScheduleScope schedule(*this);
  // The camera arrives in the scene's space and is taken on into the sensor's own. IsActive
  // belongs to the instance, so a sensor that stands in two places keeps track of each one
  // separately.
  const TMatrix4& inverse = Instance->InverseTransform;
  static_cast<TProximitySensorNode*>(Instance->Node)
      ->CameraChanged(Instance->IsActive, inverse.MultPoint(Position), inverse.MultDirection(Direction),
                      inverse.MultDirection(Up), FTime.Seconds);
}

bool TOstrelSceneCore::Press(const TInputPressRelease& Event) {
  if (TX3DEventsEngine::Press(Event)) return true;
  if (!GetExists() || Event.EventType != TInputPressReleaseType::itKey || !FProcessEvents) return false;
  const TChangeScheduleScope schedule(*this);
  for (int64_t i = 0; i < FKeySensorNodes.Count(); ++i)
    static_cast<TAbstractKeyDeviceSensorNode*>(FKeySensorNodes[i])->KeyDown(Event.Key, Event.KeyCharacter(), NextEventTime());
  // Key sensors hear the key without taking it: false lets it go on to other listeners, also when
  // a sensor has reacted.
  return false;
}

bool TOstrelSceneCore::Release(const TInputPressRelease& Event) {
  if (TX3DEventsEngine::Release(Event)) return true;
  if (!GetExists() || Event.EventType != TInputPressReleaseType::itKey || !FProcessEvents) return false;
  const TChangeScheduleScope schedule(*this);
  for (int64_t i = 0; i < FKeySensorNodes.Count(); ++i)
    static_cast<TAbstractKeyDeviceSensorNode*>(FKeySensorNodes[i])->KeyUp(Event.Key, Event.KeyCharacter(), NextEventTime());
  return false;
}

TPointingDeviceSensorList* TOstrelSceneCore::SensorsUnderPointer() const { return SensorListOf(PointerTriangle); }

bool TOstrelSceneCore::PointingDeviceMove(const TRayCollisionNode& Pick, float Distance) {
  const bool result = TX3DEventsEngine::PointingDeviceMove(Pick, Distance);
  if (result || !GetExists() || !FProcessEvents) return result;
  const TChangeScheduleScope schedule(*this);
  TTriangle* newItem = Pick.Triangle;
  if (newItem != PointerTriangle) {
    const TPointingDeviceSensorList* oldList = SensorListOf(PointerTriangle);
    const TPointingDeviceSensorList* newList = SensorListOf(newItem);
    // While nothing is pressed, the two lists are compared. Moving from a shape with sensors A and
    // B to one with B and C sends A false first and then C true; B stays under the pointer and
    // gets nothing. During a press only the active sensors hear of it, so passing over others
    // doesn't touch them.
    if (FPointerActiveSensors.Count() == 0) {
      for (int64_t i = 0; oldList && i < oldList->Count(); ++i)
        if (TAbstractPointingDeviceSensorNode* sensor = EnabledSensor((*oldList)[i]))
          if (!ListHas(newList, sensor)) sensor->EventIsOver->Send(false, NextEventTime());
      for (int64_t i = 0; newList && i < newList->Count(); ++i)
        if (TAbstractPointingDeviceSensorNode* sensor = EnabledSensor((*newList)[i]))
          if (!ListHas(oldList, sensor)) sensor->EventIsOver->Send(true, NextEventTime());
    } else {
      for (int64_t i = 0; i < FPointerActiveSensors.Count(); ++i)
        if (TAbstractPointingDeviceSensorNode* sensor = EnabledSensor(FPointerActiveSensors[i])) {
          const bool isOver = ListHas(newList, sensor);
          if (ListHas(oldList, sensor) != isOver) sensor->EventIsOver->Send(isOver, NextEventTime());
        }
    }
    // Changed only after the events, because the comparison above still needs the list of the old
    // triangle.
    PointerTriangle = newItem;
    SensorsUnderPointerChanged();
  }
  PointerPoint = Pick.Point;
  // Touch sensors get the hit point on every move, also on the same triangle, as the point itself
  // has changed. It is handed over with the normal and texture coordinates at that point.
  if (const TPointingDeviceSensorList* list = SensorListOf(newItem)) {
    for (int64_t i = 0; i < list->Count(); ++i)
      if (TAbstractPointingDeviceSensorNode* sensor = EnabledSensor((*list)[i]))
        if (sensor->Is<TTouchSensorNode>())
          static_cast<TTouchSensorNode*>(sensor)->SendHit(NextEventTime(), list->Transformation.InverseTransform,
                                                          Pick.Point, newItem->NormalAt(Pick.Point),
                                                          newItem->TexCoord2DAt(Pick.Point));
  }
  // A drag goes on with the ray even when the pointer has left the shape, which is why the active
  // list is used and not the sensors under the pointer.
  for (int64_t i = 0; i < FPointerActiveSensors.Count(); ++i)
    if (FPointerActiveSensors[i]->Is<TAbstractDragSensorNode>())
      static_cast<TAbstractDragSensorNode*>(FPointerActiveSensors[i])
          ->Drag(NextEventTime(), Pick.RayOrigin, Pick.RayDirection);
  return result;
}

bool TOstrelSceneCore::PointingDevicePress(const TRayCollisionNode& Pick, float Distance) {
  if (TX3DEventsEngine::PointingDevicePress(Pick, Distance)) return true;
  // A press may arrive without a move before it, as on a touch screen. This brings the triangle,
  // the point and the isOver states to the place of the press before any sensor is activated.
  PointingDeviceMove(Pick, Distance);
  return PointerActivate(true, Distance, false);
}

bool TOstrelSceneCore::PointingDeviceRelease(const TRayCollisionNode& Pick, float Distance, bool CancelAction) {
  if (TX3DEventsEngine::PointingDeviceRelease(Pick, Distance, CancelAction)) return true;
  return PointerActivate(false, Distance, CancelAction);
}

bool TOstrelSceneCore::PointerActivate(bool Active, float Distance, bool CancelAction) {
  (void)Distance;
  // A second press without a release, or a release without a press, is ignored. The latter happens
  // when PointerClear has reset the button in the meantime, for example because the scene was
  // loaded anew.
  if (!FProcessEvents || Active == PointerButtonDown) return false;
  const TChangeScheduleScope schedule(*this);
  PointerButtonDown = Active;
  bool changed = false;
  if (Active) {
    if (const TPointingDeviceSensorList* list = SensorsUnderPointer()) {
      for (int64_t i = 0; i < list->Count(); ++i) {
        TX3DNode* node = (*list)[i];
        if (node->Is<TAnchorNode>()) {
          // The Anchor takes the click: the sensors after it stay inactive. A new world it
          // loads is shown when this schedule ends, after the walk.
          TSceneAnchorRequests requests(*this);
          static_cast<TAnchorNode*>(node)->ActivateAnchor(FRootNode, requests);
          changed = true;
          break;
        }
        TAbstractPointingDeviceSensorNode* sensor = EnabledSensor(node);
        if (!sensor || FPointerActiveSensors.Contains(sensor)) continue;
        FPointerActiveSensors.Add(sensor);
        sensor->Activate(NextEventTime(), list->Transformation.Transform, list->Transformation.InverseTransform,
                         PointerPoint);
        changed = true;
      }
    }
  } else if (FPointerActiveSensors.Count() != 0) {
    const TPointingDeviceSensorList* under = SensorsUnderPointer();
    for (int64_t i = 0; i < FPointerActiveSensors.Count(); ++i) {
      TX3DNode* node = FPointerActiveSensors[i];
      // A touch counts only when the button goes up over the sensor. The last argument is true
      // when the action was cancelled or the pointer has moved off, and the sensor then ends
      // without a touch. Other sensors just become inactive.
      if (node->Is<TTouchSensorNode>())
        static_cast<TTouchSensorNode*>(node)->Release(NextEventTime(), FTime.Seconds,
                                                      CancelAction || !ListHas(under, node));
      else
        static_cast<TAbstractPointingDeviceSensorNode*>(node)->Deactivate(NextEventTime());
    }
    FPointerActiveSensors.Clear();
    changed = true;
  }
  if (changed) SensorsUnderPointerChanged();
  return changed;
}

void TOstrelSceneCore::SensorsUnderPointerChanged() {
  // An active sensor keeps the hand even after the pointer has left its shape, so the cursor
  // doesn't flicker during a drag.
  bool hand = FPointerActiveSensors.Count() != 0;
  if (const TPointingDeviceSensorList* list = SensorsUnderPointer())
    for (int64_t i = 0; !hand && i < list->Count(); ++i) hand = EnabledSensor((*list)[i]) != nullptr;
  SetCursor(hand ? TMouseCursor::mcHand : TMouseCursor::mcDefault);
  if (OnSensorsUnderPointerChanged) OnSensorsUnderPointerChanged(this);
}

void TOstrelSceneCore::InternalRunCompiledScript(const std::string& HandlerName, TX3DField* Value) {
  CallCompiledHandler(HandlerName, Value);
}

void TOstrelSceneCore::RegisterCompiledScript(const std::string& HandlerName, const TCompiledScriptHandler& Handler) {
  FCompiledScriptHandlers.push_back({HandlerName, Handler});
}

// ---------------------------------------------------------------------------------------------
// Named animations, transitions and exposed transforms

namespace {

// Adds the TimeSensors whose names start with Prefix (case-sensitive) to List as animations
// named by the rest of the name.
class TAnimationsEnumerator {
public:
  TAnimationsEnumerator(const std::string& APrefix, TStringList& AList) : Prefix(APrefix), List(AList) {}
  const std::string& Prefix;
  TStringList& List;

  void AddAnimation(TTimeSensorNode* Node, const std::string& NodeName, bool Exported) {
    // With the prefix "Anim_" a node named "Anim_Walk" becomes the animation "Walk", and a node
    // without the prefix is passed over. An empty prefix fits every name.
    if (NodeName.compare(0, Prefix.size(), Prefix) != 0) return;
    const std::string name = NodeName.substr(Prefix.size());
    if (name.empty()) {
      // With an empty prefix, unnamed TimeSensors are simply not animations.
      if (!Prefix.empty())
        LogWarningFmt("Named Animations",
                      "TimeSensor node name is exactly \"%s\", this indicates named animation with empty name, "
                      "ignoring",
                      {NodeName});
      return;
    }
    const int64_t index = List.IndexOf(name);
    if (index < 0) {
      List.AddObject(name, Node);
      return;
    }
    // The same node met again along another path of the graph is no second animation.
    if (List.Objects(index) == Node) return;
    if (!Exported && !Prefix.empty())
      LogWarningFmt("Named Animations", "Animation name \"%s\" occurs multiple times in scene", {name});
    // The node added last wins. Exported names are added after all others, so an exported name
    // takes precedence over a node that merely has the same name, and that case is not worth a
    // warning.
    List.SetObjects(index, Node);
  }
};

// The fields that detecting TimeSensors drive: through an interpolator or sequencer fed by
// the sensor's fraction_changed (its value_changed), or through a trigger fed by the sensor's
// isActive (a ValueTrigger's fields, an IntegerTrigger's triggerValue, a TimeTrigger's
// triggerTime).
class TDetectAffectedFields {
public:
  std::vector<TX3DRoute*> Routes;
  std::unordered_set<const TX3DNode*> DrivenInterpolators, DrivenTriggers;
  // Every node of the graph: a route may lead to a node outside it, whose fields are not
  // the scene's to keep.
  std::unordered_set<const TX3DNode*> GraphNodes;

  void AddRoutesOf(TX3DNode* Node) {
    // A node reachable along several paths is met once per path: its routes count once.
    if (!GraphNodes.insert(Node).second) return;
    const int32_t count = Node->RoutesCount();
    for (int32_t i = 0; i < count; ++i) {
      TX3DRoute* route = Node->Routes(i);
      // Routes are only collected here and judged later in AffectedField, because the route that
      // leaves an interpolator may be met before the sensor's route that drives it.
      Routes.push_back(route);
      NoteDrivenNode(*route);
    }
  }

  // The route's destination field, when the route carries an animated value.
  TX3DField* AffectedField(const TX3DRoute& Route) const {
    const TX3DNode* source = Route.SourceNode();
    const TX3DEvent* event = Route.SourceEvent();
    TX3DNode* destination = Route.DestinationNode();
    if (!source || !event || !destination || !Route.DestinationEvent()) return nullptr;
    bool animated = false;
    // For a sensor whose fraction goes to an interpolator's set_fraction, the interpolator counts
    // as driven. Its route from value_changed to a transform's set_translation then makes the
    // translation an affected field; a route from any other of its events doesn't.
    if (DrivenInterpolators.count(source)) {
      animated = event->Name() == "value_changed";
    } else if (DrivenTriggers.count(source)) {
      if (source->Is<TValueTriggerNode>()) animated = source->FieldByEventOut(event) != nullptr;
      else if (source->Is<TIntegerTriggerNode>())
        animated = event == static_cast<const TIntegerTriggerNode*>(source)->EventTriggerValue;
      else if (source->Is<TTimeTriggerNode>())
        animated = event == static_cast<const TTimeTriggerNode*>(source)->EventTriggerTime;
    }
    if (!animated || !GraphNodes.count(destination)) return nullptr;
    return destination->FieldByEventIn(Route.DestinationEvent());
  }

private:
  void NoteDrivenNode(const TX3DRoute& route) {
    TX3DNode* source = route.SourceNode();
    TX3DNode* destination = route.DestinationNode();
    const TX3DEvent* into = route.DestinationEvent();
    if (!source || !destination || !into || !source->Is<TTimeSensorNode>()) return;
    const auto* sensor = static_cast<const TTimeSensorNode*>(source);
    // Only sensors that ask for it take part. The fields that other sensors move are neither saved
    // nor put back.
    if (!sensor->FdDetectAffectedFields->Value()) return;
    if (route.SourceEvent() == sensor->EventFraction_changed) {
      if ((destination->Is<TAbstractInterpolatorNode>() &&
           into == static_cast<TAbstractInterpolatorNode*>(destination)->EventSet_fraction) ||
          (destination->Is<TAbstractSequencerNode>() &&
           into == static_cast<TAbstractSequencerNode*>(destination)->EventSet_fraction))
        DrivenInterpolators.insert(destination);
    } else if (route.SourceEvent() == sensor->EventIsActive) {
      if ((destination->Is<TValueTriggerNode>() &&
           into == static_cast<TValueTriggerNode*>(destination)->EventTrigger) ||
          (destination->Is<TIntegerTriggerNode>() &&
           into == static_cast<TIntegerTriggerNode*>(destination)->EventSet_boolean) ||
          (destination->Is<TTimeTriggerNode>() &&
           into == static_cast<TTimeTriggerNode*>(destination)->EventSet_boolean))
        DrivenTriggers.insert(destination);
    }
  }
};

const char* const StopNotificationOverriddenWarning =
    "StopNotification callback of an old animation initialized another animation, bypassing the "
    "CurrentAnimation. The StopAnimation will not actually stop the animation, and the StopNotification "
    "callback of the CurrentAnimation is now overridden so we cannot call it anymore.";

}  // namespace

void TOstrelSceneCore::ListNamedAnimations() {
  FNamedAnimations->Clear();
  if (!FRootNode) return;
  TAnimationsEnumerator enumerator(FAnimationNamePrefix, *FNamedAnimations);
  // The rebuild has just collected every time-dependent node of the graph (active or not),
  // in graph order: no second walk is needed for the TimeSensors.
  for (int64_t i = 0; i < FTimeDependentList.Count(); ++i) {
    TX3DNode* node = FTimeDependentList[i]->Parent();
    if (node->Is<TTimeSensorNode>()) enumerator.AddAnimation(static_cast<TTimeSensorNode*>(node), node->Name(), false);
  }
  if (const TX3DNodeNames* exported = FRootNode->ExportedNames())
    for (int64_t i = 0; i < exported->Count(); ++i) {
      const TX3DNodeNameRec& item = exported->Items(i);
      if (item.Node && item.Node->Is<TTimeSensorNode>())
        enumerator.AddAnimation(static_cast<TTimeSensorNode*>(item.Node), item.Name, true);
    }
}

void TOstrelSceneCore::DetectAnimationAffectedFields() {
  TDetectAffectedFields detect;
  FRootNode->EnumerateNodes([&detect](TX3DNode* node) { detect.AddRoutesOf(node); }, false);
  if (detect.DrivenInterpolators.empty() && detect.DrivenTriggers.empty()) return;
  std::unordered_set<const TX3DField*> listed(FFieldsAffectedByAnimations.begin(), FFieldsAffectedByAnimations.end());
  for (const TX3DRoute* route : detect.Routes)
    if (TX3DField* field = detect.AffectedField(*route))
      if (listed.insert(field).second) {
        // The value the field has at this rebuild is what RestoreAnimatedFields returns to later.
        // The set makes sure that a field fed by several routes is saved and listed once.
        field->SaveValueAtAnimationStart();
        FFieldsAffectedByAnimations.push_back(field);
      }
}

void TOstrelSceneCore::ForgetAnimations() {
  if (CurrentAnimation)
    CurrentAnimation->EventIsActive->RemoveNotification(MakeMethod(this, &TOstrelSceneCore::StopWatcherReceive));
  CurrentAnimation = nullptr;
  PlayingStopNotification = nullptr;
  PendingAnimationRequested = false;
  PendingAnimationNode = nullptr;
  PendingAnimationStopNotification = nullptr;
  FadingAnimation = nullptr;
  // A step under way blends no more: its fields (still alive here) drop what they received.
  for (size_t i = 0; i < FCrossFadeDepth; ++i) {
    // The records are emptied but not removed. AdvanceTimeDependents may still be in the middle of
    // its loop, and it ends or abandons its step itself, which lowers FCrossFadeDepth.
    TX3DFieldList& fields = FCrossFadeRecords[i]->AffectedFields;
    for (TX3DField* field : fields) field->FreePartialReceive();
    fields.Clear();
  }
}

bool TOstrelSceneCore::PlayAnimation(const TPlayAnimationParameters& Parameters) {
  SetProcessEvents(true);
  const int64_t index = FNamedAnimations->IndexOf(Parameters.Name);
  if (index < 0) return false;
  auto* node = static_cast<TTimeSensorNode*>(FNamedAnimations->Objects(index));
  // The transition starts from the pending animation.
  if (PendingAnimationRequested && Parameters.TransitionDuration != 0) ApplyPendingAnimationNow();
  // Only the request is stored; the sensor starts at the next time step, in ApplyPendingAnimation.
  // A request without a transition overwrites one still waiting, whose animation then doesn't
  // start and whose stop notification isn't called.
  PendingAnimationNode = node;
  PendingAnimationLoop = Parameters.Loop;
  PendingAnimationForward = Parameters.Forward;
  PendingAnimationStopNotification = Parameters.StopNotification;
  PendingAnimationTransition = Parameters.TransitionDuration;
  PendingAnimationInitialTime = Parameters.InitialTime;
  PendingAnimationRequested = true;
  return true;
}

bool TOstrelSceneCore::PlayAnimation(const std::string& Name, bool Loop, bool Forward) {
  TPlayAnimationParameters parameters;
  parameters.Name = Name;
  parameters.Loop = Loop;
  parameters.Forward = Forward;
  // Blending needs something to blend from, so the default transition applies only when an
  // animation is current.
  parameters.TransitionDuration = CurrentAnimation ? FDefaultAnimationTransition : 0;
  return PlayAnimation(parameters);
}

void TOstrelSceneCore::StopAnimation(bool DisableStopNotification) {
  // Without a notification, the playing animation's callback is dropped and so is any request
  // still waiting. Otherwise the waiting animation is started first, so that its own callback is
  // in place and is called when the stop takes effect. The stop itself is a request with a null
  // node, carried out by the next step.
  if (DisableStopNotification) PlayingStopNotification = nullptr;
  else if (!ApplyPendingAnimationNow()) return;
  PendingAnimationNode = nullptr;
  PendingAnimationStopNotification = nullptr;
  PendingAnimationRequested = true;
}

bool TOstrelSceneCore::ApplyPendingAnimationNow() {
  if (!PendingAnimationRequested) return true;
  {
    const TChangeScheduleScope schedule(*this);
    bool changed;
    ApplyPendingAnimation(changed);
    if (changed) AdvanceTimeDependents(0, false);
  }
  // A request can be waiting again only because a stop notification called just now asked for
  // another animation. That one must not be overwritten unnoticed, so the caller is told to give
  // up.
  if (PendingAnimationRequested) {
    LogWarning(StopNotificationOverriddenWarning);
    return false;
  }
  return true;
}

void TOstrelSceneCore::ApplyPendingAnimation(bool& Changed) {
  Changed = false;
  if (!PendingAnimationRequested) return;
  PendingAnimationRequested = false;
  // The request is taken before anything runs: a stop notification called below may ask for
  // another animation, which then stays pending for the next step.
  TTimeSensorNode* const node = PendingAnimationNode;
  const bool loop = PendingAnimationLoop, forward = PendingAnimationForward;
  const TStopAnimationEvent stopNotification = PendingAnimationStopNotification;
  const double transition = PendingAnimationTransition, initialTime = PendingAnimationInitialTime;
  const double now = GetTime();

  if (TTimeSensorNode* current = CurrentAnimation) {
    current->Stop();
    if (PlayingStopNotification) {
      // Taken out of the member before the call. The notification may start another animation or
      // lead back into StopWatcherReceive, and neither should find the old callback and call it
      // twice.
      const TStopAnimationEvent notification = std::exchange(PlayingStopNotification, nullptr);
      notification(this, current);
    }
    current->EventIsActive->RemoveNotification(MakeMethod(this, &TOstrelSceneCore::StopWatcherReceive));
  }
  // The current animation again: stopped above, evaluated now it becomes inactive (Start
  // then begins a new run).
  if (node && node == CurrentAnimation) node->TimeFunctionality()->AdvanceTime(now, 0, false);
  FadingAnimation = CurrentAnimation;
  if (FadingAnimation) {
    // Loop, direction and elapsed time are copied now because Start below may change them: when
    // the same animation is played again, the fading and the new one are the same node.
    FadingAnimationLoop = FadingAnimation->FdLoop->Value();
    FadingAnimationForward = FadingAnimation->FdFractionIncreasing->Value();
    FadingAnimationTime = FadingAnimation->TimeFunctionality()->ElapsedTime();
  }
  if (node && node != CurrentAnimation) {
    // Fields that only the old animation moved go back to their saved values, since the new one
    // would leave them where they happened to stop. Playing the same animation again skips this,
    // as it moves the same fields.
    RestoreAnimatedFields();
    Changed = true;
  }
  CurrentAnimation = node;
  if (!node) return;
  TransitionDuration = transition;
  CrossFadeStart = now;
  node->Start(loop, forward, initialTime);
  node->EventIsActive->AddNotification(MakeMethod(this, &TOstrelSceneCore::StopWatcherReceive));
  PlayingStopNotification = stopNotification;
}

void TOstrelSceneCore::StopWatcherReceive(TX3DEvent* Event, const TX3DField& Value, const TX3DTime& Time) {
  (void)Event;
  (void)Time;
  // Only the change to false marks the end of a run. The callback is taken out before it is
  // called, so it is called once per run, even if it starts the next animation.
  if (static_cast<const TSFBool&>(Value).Value() || !PlayingStopNotification) return;
  const TStopAnimationEvent notification = std::exchange(PlayingStopNotification, nullptr);
  notification(this, CurrentAnimation);
}

bool TOstrelSceneCore::BeginCrossFadeStep(TTimeDependentFunctionality* Functionality) {
  if (TransitionDuration == 0 || !CurrentAnimation || Functionality->Parent() != CurrentAnimation) return false;
  const double time = GetTime();
  // The transition runs from its start up to but not including its end. At the end itself the
  // weight would be 1, and the plain values are sent instead.
  if (!(CrossFadeStart <= time && time < CrossFadeStart + TransitionDuration)) return false;
  // Steps can nest when an event starts another advance, so there is one record per depth. They
  // are held by pointer because the sensor keeps the address of its record while the vector may
  // grow.
  if (FCrossFadeDepth == FCrossFadeRecords.size()) FCrossFadeRecords.push_back(std::make_unique<TPartialSend>());
  TPartialSend& record = *FCrossFadeRecords[FCrossFadeDepth++];
  record.AffectedFields.Clear();
  Functionality->PartialSend = &record;
  // For a transition of 0.5 seconds begun at 10, the time 10.1 gives 0.1 / 0.5 = 0.2: the old
  // animation counts 0.8 and the new one 0.2. The old one is moved on from its last time by the
  // same 0.1 seconds, so it keeps running while it fades.
  const double weight = (time - CrossFadeStart) / TransitionDuration;
  if (FadingAnimation) {
    // The faded animation's values come first; fields that cannot blend keep the new ones.
    record.Partial = static_cast<float>(1 - weight);
    record.SkipIfNotInterpolable = true;
    try {
      FadingAnimation->FakeTime(FadingAnimationTime + (time - CrossFadeStart), FadingAnimationLoop,
                                FadingAnimationForward, NextEventTime(), &record);
    } catch (...) {
      AbandonCrossFadeStep(Functionality);
      throw;
    }
  }
  record.Partial = static_cast<float>(weight);
  record.SkipIfNotInterpolable = false;
  return true;
}

void TOstrelSceneCore::AbandonCrossFadeStep(TTimeDependentFunctionality* Functionality) {
  Functionality->PartialSend = nullptr;
  if (FCrossFadeDepth > 0) FCrossFadeRecords[--FCrossFadeDepth]->AffectedFields.Clear();
}

void TOstrelSceneCore::EndCrossFadeStep(TTimeDependentFunctionality* Functionality) {
  if (!Functionality->PartialSend || FCrossFadeDepth == 0) return;
  Functionality->PartialSend = nullptr;
  TX3DFieldList& fields = FCrossFadeRecords[FCrossFadeDepth - 1]->AffectedFields;
  // Gives the record back on every way out, also when finishing a field raises through one of its
  // receivers. It runs last because the list is still needed below.
  struct TRelease {
    TOstrelSceneCore& Scene;
    TX3DFieldList& Fields;
    ~TRelease() {
      Fields.Clear();
      --Scene.FCrossFadeDepth;
    }
  } release{*this, fields};
  // A field blended by both animations is listed twice: its second finish does nothing.
  for (TX3DField* field : fields) field->FinishPartialReceive();
  // During a transition the same fields are usually blended in each step, and then nothing needs
  // doing. Otherwise fields that were blended last time but not now are released, and the new list
  // is remembered for the next comparison.
  const bool same = FFieldsWithPartialValues.size() == static_cast<size_t>(fields.Count()) &&
                    std::equal(FFieldsWithPartialValues.begin(), FFieldsWithPartialValues.end(), fields.begin());
  if (same) return;
  for (TX3DField* field : FFieldsWithPartialValues)
    if (!fields.Contains(field)) field->FreePartialReceive();
  FFieldsWithPartialValues.assign(fields.begin(), fields.end());
}

void TOstrelSceneCore::ClearPartialValues() {
  for (TX3DField* field : FFieldsWithPartialValues) field->FreePartialReceive();
  FFieldsWithPartialValues.clear();
}

void TOstrelSceneCore::ApplyFirstPose() {
  if (!PendingAnimationRequested) return;
  const TChangeScheduleScope schedule(*this);
  RestoreAnimatedFields();
  // Shows the animation at its initial time without starting it. The request stays pending, so the
  // sensor really starts with the next time step, and until then the model doesn't stand in its
  // unanimated pose.
  if (PendingAnimationNode)
    PendingAnimationNode->FakeTime(PendingAnimationInitialTime, PendingAnimationLoop, PendingAnimationForward,
                                   NextEventTime());
  FlushTransformChanges();
}

void TOstrelSceneCore::RestoreAnimatedFields(TTimeSensorNode* IgnoreAffectedBy) {
  (void)IgnoreAffectedBy;
  // By index: a reported change may not shorten the list, but the loop must not rely on it.
  for (size_t i = 0; i < FFieldsAffectedByAnimations.size(); ++i)
    FFieldsAffectedByAnimations[i]->RestoreValueAtAnimationStart();
  FlushTransformChanges();
}

void TOstrelSceneCore::StartAutoAnimation(bool Changed) {
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) return;
  if (!FAutoAnimation.empty()) {
    if (PlayAnimation(FAutoAnimation, FAutoAnimationLoop, true))
      ApplyFirstPose();
    else
      LogWarningFmt("Animation \"%s\" not found on \"%s\"", {FAutoAnimation, UrlForDisplay(FURL)});
  } else if (Changed) {
    // Reached only when the auto animation was changed to empty. During loading there is nothing
    // to stop, which is why Changed tells the two apart.
    StopAnimation(false);
    RestoreAnimatedFields();
  }
}

std::string TOstrelSceneCore::ExposedTransformName(const std::string& Prefix, const std::string& BoneName) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string result = Prefix + BoneName;
  // The prefix "Bone_" and the bone "Hand.L 1" give "Bone_Hand_L_1". With no prefix, "1st" gives
  // "_1st", because the name must not begin with a digit. Letters outside ASCII are replaced byte
  // by byte, so one of them may become several underscores.
  for (char& c : result)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') c = '_';
  if (result.empty() || !(letter(result[0]) || result[0] == '_')) result.insert(0, 1, '_');
  return result;
}

void TOstrelSceneCore::RebuildExposedTransforms() {
  FExposedTransforms.clear();
  FFreedExposedTransforms.clear();
  if (!FRootNode) return;
  for (int64_t i = 0; i < FExposeTransforms->Count(); ++i) {
    const std::string& boneName = (*FExposeTransforms)[i];
    if (boneName.empty()) continue;
    auto* node =
        static_cast<TTransformNode*>(FRootNode->TryFindNodeByName(TTransformNode::StaticClass(), boneName, false));
    if (!node) {
      LogWarningFmt("No TTransformNode (bone) named \"%s\" found in model", {boneName});
      continue;
    }
    const std::string childName = ExposedTransformName(FExposeTransformsPrefix, boneName);
    TOstrelTransform* child = nullptr;
    // A child that already has the name is used again. What was attached to it before a rebuild
    // therefore stays attached, and no second transform is made for the same bone.
    for (int64_t c = 0; c < Count() && !child; ++c)
      if (Items(c)->Name() == childName) child = Items(c);
    if (!child) {
      // Without an owner the scene owns it, so that it is not lost.
      auto made = std::make_unique<TOstrelTransform>(Owner() ? Owner() : this);
      try {
        made->SetNameProperty(childName);
      } catch (const EComponentError& e) {
        LogWarningFmt("Cannot expose transformation (bone) \"%s\": %s", {boneName, e.Message()});
        continue;
      }
      child = made.release();
      Add(child);
    }
    auto exposed = std::make_unique<TExposedTransform>(this, node, child);
    exposed->Synchronize();
    FExposedTransforms.push_back(std::move(exposed));
  }
}

void TOstrelSceneCore::RenameExposedTransforms() {
  // Every old name is given up first, so that a name one child leaves can go to another.
  std::vector<std::string> oldNames;
  oldNames.reserve(FExposedTransforms.size());
  for (const std::unique_ptr<TExposedTransform>& exposed : FExposedTransforms) {
    oldNames.push_back(exposed->Child ? exposed->Child->Name() : std::string());
    if (exposed->Child) exposed->Child->SetNameProperty(std::string());
  }
  // A child whose new name another component has stops being exposed, as a bone that
  // RebuildExposedTransforms cannot name is not exposed; it takes its old name back when
  // that is still free.
  std::vector<bool> failed(FExposedTransforms.size(), false);
  for (size_t i = 0; i < FExposedTransforms.size(); ++i) {
    TExposedTransform& exposed = *FExposedTransforms[i];
    if (!exposed.Child) continue;
    try {
      exposed.Child->SetNameProperty(ExposedTransformName(FExposeTransformsPrefix, exposed.Node->Name()));
    } catch (const EComponentError& e) {
      LogWarningFmt("Cannot expose transformation (bone) \"%s\": %s", {exposed.Node->Name(), e.Message()});
      failed[i] = true;
    }
  }
  // Goes from the end to the start, so that erasing an entry doesn't shift the ones still to be
  // visited, and failed and oldNames keep matching by index.
  for (size_t i = FExposedTransforms.size(); i-- > 0;) {
    if (!failed[i]) continue;
    try {
      FExposedTransforms[i]->Child->SetNameProperty(oldNames[i]);
    } catch (const EComponentError&) {
      // Taken meanwhile: the child stays unnamed.
    }
    FExposedTransforms.erase(FExposedTransforms.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TOstrelSceneCore::SynchronizeExposedTransforms() {
  FFreedExposedTransforms.clear();
  for (size_t i = 0; i < FExposedTransforms.size(); ++i) FExposedTransforms[i]->Synchronize();
}

void TOstrelSceneCore::ExposedTransformChildFreed(TExposedTransform* Exposed) {
  for (auto it = FExposedTransforms.begin(); it != FExposedTransforms.end(); ++it)
    if (it->get() == Exposed) {
      // Moved aside and not destroyed: the call comes from the object's own ChildFreed, through an
      // observer that it owns, and both are still running. The next synchronization or rebuild
      // frees it.
      FFreedExposedTransforms.push_back(std::move(*it));
      FExposedTransforms.erase(it);
      return;
    }
}

TExposedTransform::TExposedTransform(TOstrelSceneCore* AParentScene, TTransformNode* ANode, TOstrelTransform* AChild)
    : ParentScene(AParentScene),
      Node(ANode),
      Functionality(ANode->TransformFunctionality()),
      Child(AChild),
      FChildObserver(std::make_unique<TFreeNotificationObserver>(nullptr)) {
  // The handler is set before anything is observed. Child is a borrowed pointer, and this notice
  // is what sets it to null when someone else frees the transform.
  FChildObserver->OnFreeNotification = MakeMethod(this, &TExposedTransform::ChildFreed);
  FChildObserver->SetObserved(AChild);
}

TExposedTransform::~TExposedTransform() = default;

void TExposedTransform::ChildFreed(TFreeNotificationObserver* Sender) {
  (void)Sender;
  Child = nullptr;
  ParentScene->ExposedTransformChildFreed(this);
}

void TExposedTransform::Synchronize() {
  TShapeTreeTransform* item = nullptr;
  int32_t items = 0;
  const int32_t count = TShapeTree::AssociatedShapesCount(Node);
  for (int32_t i = 0; i < count; ++i) {
    TShapeTree* associated = TShapeTree::AssociatedShape(Node, i);
    if (associated && associated->Is<TShapeTreeTransform>()) {
      item = static_cast<TShapeTreeTransform*>(associated);
      ++items;
    }
  }
  // Only a bone with exactly one place has one transformation to show. The state stored in the
  // item is the one outside the node, so the node's own transformation is applied to it before the
  // matrix is taken apart.
  if (items == 1) {
    if (!Child) return;
    TTransformation transformation = item->TransformState().ModelTransform;
    if (Functionality) Functionality->ApplyTransformation(transformation);
    TVector3 translation, scale;
    TVector4 rotation;
    MatrixDecompose(transformation.Transform, translation, rotation, scale);
    // A bone scaled to 0 along an axis has no rotation: none, rather than NaN in the world.
    if (!std::isfinite(rotation.Data[0]) || !std::isfinite(rotation.Data[1]) || !std::isfinite(rotation.Data[2]) ||
        !std::isfinite(rotation.Data[3]))
      rotation = TVector4(0, 0, 1, 0);
    Child->SetTranslation(translation);
    Child->SetRotation(rotation);
    Child->SetScale(scale);
    return;
  }
  if (SyncWarningGiven) return;
  SyncWarningGiven = true;
  if (items == 0)
    LogWarningFmt("Exposed transformation (bone) \"%s\" is not present in the shapes tree (which usually means it "
                  "has no shapes), transformation is not updated",
                  {Node->Name()});
  else
    LogWarningFmt("Exposed transformation (bone) \"%s\" is present mutliple times in the shapes tree, it has no "
                  "single transformation",
                  {Node->Name()});
}

// (end of section)

// ---------------------------------------------------------------------------------------------
// Spatial structures and collision queries

namespace {

constexpr float NoAboveHeight = std::numeric_limits<float>::max();
constexpr uint32_t TrianglesBit = 1u << static_cast<uint32_t>(TShapeSpatialStructure::ssTriangles);

// Whether a build may show a progress: a title, a display attached and no progress running.
bool ProgressWanted(const std::string& Title) {
  if (Title.empty()) return false;
  TProgress& progress = Progress();
  TProgressUserInterface* ui = progress.UserInterface();
  // A progress that is already running is left alone, since the octree build may be a part of the
  // work it shows.
  return ui && ui != &ProgressNullInterface() && !progress.Active();
}

// The progress of one build: started when wanted, ended on every path (an error of the
// display's end is only logged while another error is under way).
class TBuildProgress {
public:
  TBuildProgress(const std::string& Title, int64_t Steps) {
    if (!ProgressWanted(Title)) return;
    // The count may be larger than the display's 32 bits can hold or, from a faulty field, below
    // 0, so it is limited at both ends.
    Progress().Init(static_cast<uint32_t>(std::clamp<int64_t>(Steps, 0, std::numeric_limits<uint32_t>::max())), Title);
    FRunning = true;
  }
  ~TBuildProgress() noexcept(false) {
    if (!FRunning || !Progress().Active()) return;
    if (std::uncaught_exceptions() == FExceptions) {
      Progress().Fini();
      return;
    }
    try {
      Progress().Fini();
    } catch (const std::exception& e) {
      LogWarning("Octree", std::string("Error when ending the octree progress: ") + e.what());
    }
  }
  TBuildProgress(const TBuildProgress&) = delete;
  TBuildProgress& operator=(const TBuildProgress&) = delete;
  void Step() {
    if (FRunning) Progress().Step();
  }

private:
  bool FRunning = false;
  int FExceptions = std::uncaught_exceptions();
};

// The box move test of a scene without a collision octree (see LocalMoveAllowed).
bool BoxMoveAllowed(const TBox3D& Box, const TVector3& Middle, const TVector3& OldPos, const TVector3& NewPos,
                    bool IsRadius, float Radius, const TBox3D& OldBox, const TBox3D& NewBox) {
  const bool before = IsRadius ? Box.SphereCollision(OldPos, Radius) : Box.Collision(OldBox);
  const bool after = IsRadius ? Box.SphereCollision(NewPos, Radius) : Box.Collision(NewBox);
  // Entering the box is refused and leaving it is allowed. Inside, a move is allowed if it doesn't
  // come nearer to the middle: from a distance of 2 to 3 passes, from 2 to 1 doesn't, so someone
  // caught inside can get out. With both places outside, the way between them must not cross the
  // box.
  if (after && !before) return false;
  if (after) return SqrDistanceBetweenPoints(NewPos, Middle) >= SqrDistanceBetweenPoints(OldPos, Middle);
  if (before) return true;
  return !Box.SegmentCollision(OldPos, NewPos);
}

// The transform's middle point in its own space.
TVector3 LocalMiddlePoint(const TOstrelTransform& Transform) {
  // MiddlePoint is given in the parent's space, while the collision queries work in the
  // transform's own. For a pure translation a subtraction is enough, without the inverse matrix.
  const TVector3 middle = Transform.MiddlePoint();
  return Transform.PureTranslation() ? middle - Transform.Translation()
                                     : Transform.InverseTransform().MultPoint(middle);
}

}  // namespace

// One query of the scene's structures: octrees freed meanwhile (a callback that moves a
// transform, say) are kept until the outermost query ends, and a Spatial change asked for
// meanwhile is applied then.
class TSpatialQueryScope {
public:
  explicit TSpatialQueryScope(TOstrelSceneCore& AScene) : FScene(AScene) { ++FScene.FSpatialQueryDepth; }
  ~TSpatialQueryScope() noexcept(false) {
    if (--FScene.FSpatialQueryDepth != 0) return;
    FScene.FRetiredOctrees.clear();
    // When an exception leaves the query, the change of Spatial stays pending and is applied at
    // the end of a later query. Applying it here can build octrees and raise, which is why the
    // destructor is noexcept(false).
    if (FScene.FSpatialPending && std::uncaught_exceptions() == FExceptions) {
      FScene.FSpatialPending = false;
      FScene.SetSpatial(FScene.FPendingSpatial);
    }
  }
  TSpatialQueryScope(const TSpatialQueryScope&) = delete;
  TSpatialQueryScope& operator=(const TSpatialQueryScope&) = delete;

private:
  TOstrelSceneCore& FScene;
  int FExceptions = std::uncaught_exceptions();
};

template <class T>
void TOstrelSceneCore::FreeOctree(std::unique_ptr<T>& Octree) {
  if (!Octree) return;
  if constexpr (std::is_same_v<T, TTriangleOctree>) {
    // The remembered triangle may be an element of this octree's own array, which the range test
    // finds out. Triangles that belong to a shape's octree are handled by ShapeOctreeFreeing.
    const std::vector<TTriangle>& triangles = Octree->Triangles();
    if (PointerTriangle && !triangles.empty() && PointerTriangle >= triangles.data() &&
        PointerTriangle < triangles.data() + triangles.size())
      PointerClear();
  }
  if (FSpatialQueryDepth > 0)
    FRetiredOctrees.push_back(std::move(Octree));
  else
    Octree.reset();
}

void TOstrelSceneCore::FreeStaleOctrees(TGeometryChangeReason Reason, bool BoxKept) {
  using R = TGeometryChangeReason;
  // The count lets a build that is under way notice that the geometry changed meanwhile;
  // OctreeOnFirstUse then throws its result away.
  ++FGeometryChangeCount;
  const bool local = Reason == R::gcLocalGeometryChanged || Reason == R::gcLocalGeometryChangedCoord;
  const bool visible = Reason == R::gcAll || Reason == R::gcVisibleTransformChanged || local ||
                       Reason == R::gcActiveShapesChanged;
  if (!BoxKept) {
    if (visible) FreeOctree(FOctreeRendering);
    if (Reason == R::gcAll || Reason == R::gcCollidableTransformChanged || local || Reason == R::gcActiveShapesChanged)
      FreeOctree(FOctreeDynamicCollisions);
  }
  // The visible triangles are copies in scene space: any such change makes them stale,
  // whether the box moved or not.
  if (visible) FreeOctree(FOctreeVisibleTriangles);
  // The static structure is dropped for every reason, whether the box was kept or not, as it holds
  // copies of the triangles. The option itself stays on, so the next query builds the octree
  // again.
  if (FOctreeStaticCollisions) {
    LogWarning("ssStaticCollisions used on scene \"" + Name() +
               "\" but the geometry changed. Freeing the spatial structure. You should use ssDynamicCollisions for "
               "this scene");
    FreeOctree(FOctreeStaticCollisions);
    PointerClear();
  }
}

void TOstrelSceneCore::FreeSpatialStructures() {
  ++FGeometryChangeCount;
  FreeOctree(FOctreeRendering);
  FreeOctree(FOctreeDynamicCollisions);
  FreeOctree(FOctreeVisibleTriangles);
  FreeOctree(FOctreeStaticCollisions);
}

void TOstrelSceneCore::SetSpatial(TSceneSpatialStructures Value) {
  if (FSpatialQueryDepth > 0) {
    // The shapes' own octrees may be under a running walk: the change waits for its end.
    FPendingSpatial = Value;
    FSpatialPending = true;
    return;
  }
  // A direct change replaces one that was still waiting for a query to end.
  FSpatialPending = false;
  if (Value == FSpatial) return;
  using S = TSceneSpatialStructure;
  const TSceneSpatialStructures old = FSpatial;
  auto removed = [&](S s) { return old.Contains(s) && !Value.Contains(s); };
  auto added = [&](S s) { return !old.Contains(s) && Value.Contains(s); };
  if (removed(S::ssRendering)) FreeOctree(FOctreeRendering);
  if (removed(S::ssDynamicCollisions)) {
    FreeOctree(FOctreeDynamicCollisions);
    FShapes->Traverse(
        [this](TShape* shape) {
          // The title is set before the bit is changed, and OctreeTriangles is called right after,
          // so that the shape acts on the new bit now and not in the middle of a later query.
          shape->TriangleOctreeProgressTitle = TriangleOctreeProgressTitle;
          shape->SetInternalSpatial(shape->InternalSpatial() & ~TrianglesBit);
          shape->OctreeTriangles();
        },
        false);
  } else if (added(S::ssDynamicCollisions)) {
    FShapes->Traverse(
        [this](TShape* shape) {
          if (!shape->Collidable()) return;
          shape->TriangleOctreeProgressTitle = TriangleOctreeProgressTitle;
          shape->SetInternalSpatial(shape->InternalSpatial() | TrianglesBit);
          shape->OctreeTriangles();
        },
        false);
  }
  if (removed(S::ssVisibleTriangles)) FreeOctree(FOctreeVisibleTriangles);
  if (removed(S::ssStaticCollisions)) {
    FreeOctree(FOctreeStaticCollisions);
    PointerClear();
  }
  FSpatial = Value;
}

TOctreeLimits TOstrelSceneCore::ApplyOctreeProperties(const TOctreeLimits& BaseLimits, int32_t Kind) {
  TOctreeLimits result = BaseLimits;
  // Kind is 0 for rendering, 1 for dynamic collisions, 2 for visible triangles and 3 for static
  // collisions. Without such a NavigationInfo, or without a node for that kind, the limits stay as
  // they were passed.
  if (TNavigationInfoNode* navigation = FNavigationInfoStack->Top())
    if (navigation->Is<TTrevoNavigationInfoNode>())
      if (TTrevoOctreePropertiesNode* properties =
              static_cast<TTrevoNavigationInfoNode*>(navigation)->OctreeProperties(Kind))
        properties->OverrideLimits(result);
  return result;
}

std::unique_ptr<TShapeOctree> TOstrelSceneCore::BuildShapeOctree(const TOctreeLimits& Limits,
                                                                 const std::string& ProgressTitle, bool Collidable) {
  const TPairedScope<uint32_t> busy(FBusyDepth);
  // The tree keeps its list: a copy, since the cached list is refilled when the tree changes.
  auto shapes = std::make_unique<TShapeList>(false);
  const TShapeList& source = FShapes->TraverseList(true, !Collidable, Collidable);
  shapes->SetCapacity(source.Count());
  for (TShape* shape : source) shapes->Add(shape);
  // The list is handed to the octree on the next line. This pointer stays usable because the
  // octree holds on to that same list.
  TShapeList* list = shapes.get();
  auto octree = std::make_unique<TShapeOctree>(Limits, LocalBoundingBox(), shapes.release(), true);
  TBuildProgress progress(ProgressTitle, list->Count());
  for (int64_t i = 0; i < list->Count(); ++i) {
    // Items are positions in the list, so a shape without a box is left out of the octree but
    // keeps its position; removing it from the list would shift the numbers of all later shapes.
    if (!(*list)[i]->BoundingBox().IsEmpty()) octree->Root()->AddItem(static_cast<int32_t>(i));
    progress.Step();
  }
  return octree;
}

std::unique_ptr<TTriangleOctree> TOstrelSceneCore::BuildTriangleOctree(const TOctreeLimits& Limits,
                                                                       const std::string& ProgressTitle,
                                                                       bool Collidable) {
  const TPairedScope<uint32_t> busy(FBusyDepth);
  auto octree = std::make_unique<TTriangleOctree>(Limits, LocalBoundingBox());
  const int32_t count = TrianglesCount(false);
  // The count is what the geometry fields claim, not what triangulating them gives (a strip
  // count beyond the coordinates makes no triangles): reserve at most a bounded number of
  // records up front, and let the list grow past it while building.
  octree->ReserveTriangles(std::min(count, TriangleReserveLimit));
  TBuildProgress progress(ProgressTitle, count);
  TTriangleOctree* target = octree.get();
  // Triangulate passes the triangles but not the shape they come from. The loop below therefore
  // notes the current shape in FTriangleOctreeShape, and the callback stores it with each
  // triangle.
  const TShapeTriangleEvent add = TShapeTriangleEvent::Make(
      [this, target, &progress](TShapeGeometry*, const TTriangle3& position, const TTriangle3& normal,
                                const TTriangle4& texCoord, const TFaceIndex& face) {
        target->AddItemTriangle(FTriangleOctreeShape->AsObject(), position, normal, texCoord, face);
        progress.Step();
      });
  // Sets the field back to null on every way out, so that it doesn't keep a pointer to a shape
  // after the build, even when triangulating one raises.
  struct TShapeReset {
    TShape*& Shape;
    ~TShapeReset() { Shape = nullptr; }
  } shapeReset{FTriangleOctreeShape};
  for (TShape* shape : FShapes->TraverseList(true, !Collidable, Collidable)) {
    FTriangleOctreeShape = shape;
    shape->Triangulate(false, add);
  }
  return octree;
}

namespace {

// The getters' common part: builds the octree when it is wanted, missing and the scene not
// busy, inside a change schedule (a rebuild asked for meanwhile, by the progress display
// say, runs after the build and frees what it made stale), and keeps it unless a geometry or
// Spatial change came meanwhile: the query then answers without it.
template <class T, class TWanted, class TBuild>
T* OctreeOnFirstUse(TOstrelSceneCore& Scene, std::unique_ptr<T>& Slot, const uint64_t& ChangeCount,
                    TWanted&& Wanted, TBuild&& Build, const char* LogName) {
  if (Slot || Scene.BusyDepth() > 0 || !Wanted()) return Slot.get();
  const uint64_t changes = ChangeCount;
  Scene.OpenChangeSchedule();
  std::unique_ptr<T> octree;
  try {
    octree = Build();
  } catch (...) {
    Scene.AbandonChangeSchedule();
    throw;
  }
  // The result is kept only if nobody filled the slot meanwhile, the geometry is the same as at
  // the start and the structure is still wanted. A progress display can run other code during the
  // build and change any of these.
  if (!Slot && changes == ChangeCount && Wanted()) {
    Slot = std::move(octree);
    if (LogName && LogChanges) LogLine("X3D changes (octree)", std::string(LogName) + " updated");
  }
  // An octree that wasn't kept is freed before the schedule closes, because closing may run a
  // rebuild that frees the shapes the octree refers to. After a successful build the pointer is
  // already empty.
  octree.reset();
  Scene.CloseChangeSchedule();
  // Read from the slot again: a rebuild at the close of the schedule may have freed the octree
  // that was just stored.
  return Slot.get();
}

}  // namespace

TShapeOctree* TOstrelSceneCore::OctreeRendering() {
  return OctreeOnFirstUse(
      *this, FOctreeRendering, FGeometryChangeCount,
      [this] { return FSpatial.Contains(TSceneSpatialStructure::ssRendering); },
      [this] { return BuildShapeOctree(ApplyOctreeProperties(ShapeOctreeLimits, 0), ShapeOctreeProgressTitle, false); },
      "OctreeRendering");
}

TShapeOctree* TOstrelSceneCore::OctreeDynamicCollisions() {
  return OctreeOnFirstUse(
      *this, FOctreeDynamicCollisions, FGeometryChangeCount,
      [this] { return FSpatial.Contains(TSceneSpatialStructure::ssDynamicCollisions); },
      [this] { return BuildShapeOctree(ApplyOctreeProperties(ShapeOctreeLimits, 1), ShapeOctreeProgressTitle, true); },
      "OctreeDynamicCollisions");
}

TTriangleOctree* TOstrelSceneCore::OctreeVisibleTriangles() {
  return OctreeOnFirstUse(
      *this, FOctreeVisibleTriangles, FGeometryChangeCount,
      [this] { return FSpatial.Contains(TSceneSpatialStructure::ssVisibleTriangles); },
      [this] {
        return BuildTriangleOctree(ApplyOctreeProperties(TriangleOctreeLimits, 2), TriangleOctreeProgressTitle, false);
      },
      nullptr);
}

TTriangleOctree* TOstrelSceneCore::OctreeStaticCollisions() {
  return OctreeOnFirstUse(
      *this, FOctreeStaticCollisions, FGeometryChangeCount,
      [this] { return FSpatial.Contains(TSceneSpatialStructure::ssStaticCollisions); },
      [this] {
        return BuildTriangleOctree(ApplyOctreeProperties(TriangleOctreeLimits, 3), TriangleOctreeProgressTitle, true);
      },
      nullptr);
}

TBaseTrianglesOctree* TOstrelSceneCore::CollisionOctree() {
  // The static octree is preferred when both kinds are switched on. Shapes are then not searched
  // one by one.
  if (TTriangleOctree* octree = OctreeStaticCollisions()) return octree;
  return OctreeDynamicCollisions();
}

bool TOstrelSceneCore::CollisionOctreeWanted() const {
  return FSpatial.Contains(TSceneSpatialStructure::ssDynamicCollisions) ||
         FSpatial.Contains(TSceneSpatialStructure::ssStaticCollisions);
}

// Null tells the queries below to use the scene's bounding box. That is the case when no collision
// structure is wanted, and also while the scene is busy and cannot build one.
TBaseTrianglesOctree* TOstrelSceneCore::QueryOctree() { return CollisionOctreeWanted() ? CollisionOctree() : nullptr; }

bool TOstrelSceneCore::LocalHeightCollision(const TVector3& Position, const TVector3& GravityUp,
                                            const TTriangleIgnoreFunc& TrianglesToIgnoreFunc, float& AboveHeight,
                                            TTriangle*& AboveGround) {
  AboveHeight = NoAboveHeight;
  AboveGround = nullptr;
  if (!GetCollides()) return false;
  const TSpatialQueryScope scope(*this);
  bool result = TX3DEventsEngine::LocalHeightCollision(Position, GravityUp, TrianglesToIgnoreFunc, AboveHeight,
                                                       AboveGround);
  float ownHeight = NoAboveHeight;
  TTriangle* ownGround = nullptr;
  bool own;
  if (TBaseTrianglesOctree* octree = QueryOctree()) {
    own = octree->HeightCollision(Position, GravityUp, ownHeight, ownGround, nullptr, TrianglesToIgnoreFunc);
  } else {
    TVector3 entrance;
    // The height above a box is the distance a ray travels straight down, against the gravity's up
    // vector, until it enters the box. There is no triangle in this case, so the ground is
    // reported as null.
    own = LocalBoundingBox().TryRayEntrance(entrance, ownHeight, Position, -GravityUp);
    if (!own) ownHeight = NoAboveHeight;
  }
  // The nearer ground wins between the children's answer and the scene's own. When the scene finds
  // nothing its height is the largest float, which is not less than any other, so the children's
  // result stays.
  if (ownHeight < AboveHeight) {
    AboveHeight = ownHeight;
    AboveGround = ownGround;
    result = own;
  }
  return result;
}

bool TOstrelSceneCore::LocalMoveSlideCollision(const TVector3& OldPos, const TVector3& ProposedNewPos,
                                               TVector3& NewPos, bool IsRadius, float Radius, const TBox3D& OldBox,
                                               const TBox3D& NewBox,
                                               const TTriangleIgnoreFunc& TrianglesToIgnoreFunc) {
  // Set first, so that the caller gets a usable position even when the scene doesn't collide. Only
  // an octree can change it into a slide; the box test just allows or refuses the proposed place.
  NewPos = ProposedNewPos;
  if (!GetCollides()) return true;
  const TSpatialQueryScope scope(*this);
  bool allowed;
  if (TBaseTrianglesOctree* octree = QueryOctree())
    allowed = octree->MoveCollision(OldPos, ProposedNewPos, NewPos, IsRadius, Radius, OldBox, NewBox, nullptr,
                                    TrianglesToIgnoreFunc);
  else
    allowed = BoxMoveAllowed(LocalBoundingBox(), LocalMiddlePoint(*this), OldPos, ProposedNewPos, IsRadius, Radius,
                             OldBox, NewBox);
  // The children must allow the place actually reached (the slide may have moved it).
  return allowed &&
         TX3DEventsEngine::LocalMoveAllowed(OldPos, NewPos, IsRadius, Radius, OldBox, NewBox, TrianglesToIgnoreFunc);
}

bool TOstrelSceneCore::LocalMoveAllowed(const TVector3& OldPos, const TVector3& NewPos, bool IsRadius, float Radius,
                                        const TBox3D& OldBox, const TBox3D& NewBox,
                                        const TTriangleIgnoreFunc& TrianglesToIgnoreFunc) {
  if (!GetCollides()) return true;
  const TSpatialQueryScope scope(*this);
  bool allowed;
  if (TBaseTrianglesOctree* octree = QueryOctree())
    allowed = octree->MoveCollision(OldPos, NewPos, IsRadius, Radius, OldBox, NewBox, nullptr, TrianglesToIgnoreFunc);
  else
    allowed =
        BoxMoveAllowed(LocalBoundingBox(), LocalMiddlePoint(*this), OldPos, NewPos, IsRadius, Radius, OldBox, NewBox);
  return allowed &&
         TX3DEventsEngine::LocalMoveAllowed(OldPos, NewPos, IsRadius, Radius, OldBox, NewBox, TrianglesToIgnoreFunc);
}

bool TOstrelSceneCore::LocalSegmentCollision(const TVector3& Pos1, const TVector3& Pos2,
                                             const TTriangleIgnoreFunc& TrianglesToIgnoreFunc, bool ALineOfSight) {
  // For a line of sight it is enough that the scene exists, since something may block the view
  // without stopping movement.
  if (!(GetCollides() || (ALineOfSight && GetExists()))) return false;
  const TSpatialQueryScope scope(*this);
  const bool own = [&] {
    if (TBaseTrianglesOctree* octree = QueryOctree())
      return octree->IsSegmentCollision(Pos1, Pos2, nullptr, false, TrianglesToIgnoreFunc);
    return LocalBoundingBox().SegmentCollision(Pos1, Pos2);
  }();
  return own || TX3DEventsEngine::LocalSegmentCollision(Pos1, Pos2, TrianglesToIgnoreFunc, ALineOfSight);
}

bool TOstrelSceneCore::LocalSphereCollision(const TVector3& Pos, float Radius,
                                            const TTriangleIgnoreFunc& TrianglesToIgnoreFunc) {
  if (!GetCollides()) return false;
  const TSpatialQueryScope scope(*this);
  const bool own = [&] {
    if (TBaseTrianglesOctree* octree = QueryOctree())
      return octree->IsSphereCollision(Pos, Radius, nullptr, TrianglesToIgnoreFunc);
    return LocalBoundingBox().SphereCollision(Pos, Radius);
  }();
  return own || TX3DEventsEngine::LocalSphereCollision(Pos, Radius, TrianglesToIgnoreFunc);
}

bool TOstrelSceneCore::LocalSphereCollision2D(const TVector2& Pos, float Radius,
                                              const TTriangleIgnoreFunc& TrianglesToIgnoreFunc,
                                              TCollisionChain* Details) {
  if (!GetCollides()) return false;
  const TSpatialQueryScope scope(*this);
  const bool own = [&] {
    if (TBaseTrianglesOctree* octree = QueryOctree())
      return octree->IsSphereCollision2D(Pos, Radius, nullptr, TrianglesToIgnoreFunc);
    return LocalBoundingBox().SphereCollision2D(Pos, Radius);
  }();
  if (own) {
    // The chain is given only this scene when its own shapes are hit. Otherwise the children fill
    // it with the path to what they found.
    if (Details) {
      Details->Clear();
      Details->Add(this);
    }
    return true;
  }
  return TX3DEventsEngine::LocalSphereCollision2D(Pos, Radius, TrianglesToIgnoreFunc, Details);
}

bool TOstrelSceneCore::LocalPointCollision2D(const TVector2& Point, const TTriangleIgnoreFunc& TrianglesToIgnoreFunc) {
  if (!GetCollides()) return false;
  const TSpatialQueryScope scope(*this);
  const bool own = [&] {
    if (TBaseTrianglesOctree* octree = QueryOctree())
      return octree->IsPointCollision2D(Point, nullptr, TrianglesToIgnoreFunc);
    return LocalBoundingBox().Contains2D(Point);
  }();
  return own || TX3DEventsEngine::LocalPointCollision2D(Point, TrianglesToIgnoreFunc);
}

bool TOstrelSceneCore::LocalBoxCollision(const TBox3D& Box, const TTriangleIgnoreFunc& TrianglesToIgnoreFunc) {
  if (!GetCollides()) return false;
  const TSpatialQueryScope scope(*this);
  const bool own = [&] {
    if (TBaseTrianglesOctree* octree = QueryOctree())
      return octree->IsBoxCollision(Box, nullptr, TrianglesToIgnoreFunc);
    return LocalBoundingBox().Collision(Box);
  }();
  return own || TX3DEventsEngine::LocalBoxCollision(Box, TrianglesToIgnoreFunc);
}

std::unique_ptr<TRayCollision> TOstrelSceneCore::LocalRayCollision(const TVector3& RayOrigin,
                                                                   const TVector3& RayDirection,
                                                                   const TTriangleIgnoreFunc& TrianglesToIgnoreFunc) {
  if (!GetPickable()) return nullptr;
  const TSpatialQueryScope scope(*this);
  TVector3 point;
  float distance = 0;
  TTriangle* triangle = nullptr;
  bool hit;
  if (TBaseTrianglesOctree* octree = QueryOctree()) {
    triangle = octree->RayCollision(point, distance, RayOrigin, RayDirection, true, nullptr, false,
                                    TrianglesToIgnoreFunc);
    hit = triangle != nullptr;
  } else {
    hit = LocalBoundingBox().TryRayEntrance(point, distance, RayOrigin, RayDirection);
  }
  std::unique_ptr<TRayCollision> children =
      TX3DEventsEngine::LocalRayCollision(RayOrigin, RayDirection, TrianglesToIgnoreFunc);
  // The nearer hit wins, and at equal distance the scene's own. When nothing was hit here the
  // children's result is returned as it is, which may be null.
  if (!hit || (children && children->Distance < distance)) return children;
  auto result = std::make_unique<TRayCollision>();
  result->Distance = distance;
  TRayCollisionNode node;
  node.Item = this;
  node.Point = point;
  // Null when the hit comes from the bounding box. Sensors are found through the triangle's shape,
  // so without a collision octree the scene can be picked but its pointing sensors aren't reached.
  node.Triangle = triangle;
  node.RayOrigin = RayOrigin;
  node.RayDirection = RayDirection;
  result->Add(node);
  return result;
}

void TOstrelSceneCore::PrepareResources(TPrepareResourcesOptions Options, bool ProgressStep, TPrepareParams* Params) {
  TX3DEventsEngine::PrepareResources(Options, ProgressStep, Params);
  // The result isn't needed; the call fills the cached box so that the first frame doesn't have
  // to. The octree getters below are called for the same effect, and those not wanted by Spatial
  // return null without building.
  if (Options.Contains(TPrepareResourcesOption::prBoundingBox)) LocalBoundingBox();
  if (Options.Contains(TPrepareResourcesOption::prShadowVolume))
    FShapes->Traverse([](TShape* shape) { shape->ShadowVolumes().PrepareData(); }, false);
  if (Options.Contains(TPrepareResourcesOption::prSpatial)) {
    OctreeRendering();
    OctreeDynamicCollisions();
    OctreeVisibleTriangles();
    OctreeStaticCollisions();
    FShapes->Traverse([](TShape* shape) { shape->OctreeTriangles(); }, false);
  }
}

// (end of section)

// ---------------------------------------------------------------------------------------------
// Camera-matrix events after rendering

void TOstrelSceneCore::LocalRender(TRenderParams& Params) {
  TX3DEventsEngine::LocalRender(Params);
  if (!FProcessEvents || !Params.RenderingCamera) return;
  TAbstractViewpointNode* viewpoint = ViewpointStackTyped().Top();
  if (!viewpoint) return;
  const TRenderingCamera& camera = *Params.RenderingCamera;
  // Shadow maps and other textures are drawn through here as well, with cameras of their own.
  // Their matrices are sent only when the viewpoint asks for it, as receivers usually expect those
  // of the screen.
  if (camera.Target != TRenderTarget::rtScreen && !viewpoint->FdCameraMatrixSendAlsoOnOffscreenRendering->Value())
    return;
  // Every frame passes here: without receivers nothing is computed or opened.
  TSFMatrix4fEvent* matrix = viewpoint->EventCameraMatrix;
  TSFMatrix4fEvent* inverse = viewpoint->EventCameraInverseMatrix;
  TSFMatrix3fEvent* rotation = viewpoint->EventCameraRotationMatrix;
  TSFMatrix3fEvent* rotationInverse = viewpoint->EventCameraRotationInverseMatrix;
  if (!matrix->SendNeeded() && !inverse->SendNeeded() && !rotation->SendNeeded() && !rotationInverse->SendNeeded())
    return;
  const TChangeScheduleScope schedule(*this);
  // Each event is tested again on its own, so that an inverse or a rotation matrix is put together
  // only when someone receives it.
  if (matrix->SendNeeded()) matrix->Send(camera.Matrix, NextEventTime());
  if (inverse->SendNeeded()) inverse->Send(camera.InverseMatrix(), NextEventTime());
  if (rotation->SendNeeded())
    rotation->Send(TMatrix3::FromColumns(camera.RotationMatrixColumn(0), camera.RotationMatrixColumn(1),
                                         camera.RotationMatrixColumn(2)),
                   NextEventTime());
  if (rotationInverse->SendNeeded())
    rotationInverse->Send(TMatrix3::FromColumns(camera.RotationInverseMatrixColumn(0),
                                                camera.RotationInverseMatrixColumn(1),
                                                camera.RotationInverseMatrixColumn(2)),
                          NextEventTime());
}

// (end of section)

}  // namespace ostrel
