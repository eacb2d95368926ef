/*
 * Looks for batchable shapes with matching appearance and state, and joins them in preallocated
 * pool shapes so that one draw covers several. Collect sorts each offered shape into a slot of its
 * kind, or, in ordered mode, compares it only with the shape before it. PreFlush then queues the
 * shapes left single and builds the merged geometry, reusing the last build when its members are
 * unchanged. The caller draws Collected and calls FinishFlush, which empties the slots and takes
 * the borrowed appearance and lights off the pool shapes. The calls must come in that order for
 * each pass, because slots, members and the open shape carry over from one call to the next.
 */
#include "scene/OstrelBatchShapes.h"

#include <cstring>

#include "base/OstrelLog.h"
#include "scene/OstrelScene.h"
#include "scene/OstrelSceneShapes.h"

namespace ostrel {

bool DynamicBatching = false;

namespace {

// Exact comparison without tolerance: colours that differ only in the last bit keep two shapes
// apart.
template <class V>
bool SameVector(const V& a, const V& b) {
  for (size_t i = 0; i < std::size(a.Data); ++i)
    if (a.Data[i] != b.Data[i]) return false;
  return true;
}

// The same texture node and mapping text.
template <class TextureField, class MappingField>
bool SameTexture(const TextureField* t1, const MappingField* m1, const TextureField* t2, const MappingField* m2) {
  return t1->Value() == t2->Value() && m1->Value() == m2->Value();
}

// Two separate material nodes can still match when the values compared here are equal, so shapes
// with copied materials merge too. Two null materials match; null against a material does not.
bool CompatibleMaterials(TX3DNode* a, TX3DNode* b) {
  if (a == b) return true;
  // The classes must be identical, not merely related: the static_casts of b below rest on this
  // check.
  if (!a || !b || &a->ClassInfo() != &b->ClassInfo()) return false;
  if (auto* m1 = dynamic_cast<TMaterialNode*>(a)) {
    auto* m2 = static_cast<TMaterialNode*>(b);
    return SameVector(m1->FdDiffuseColor->Value(), m2->FdDiffuseColor->Value()) &&
           SameVector(m1->FdSpecularColor->Value(), m2->FdSpecularColor->Value()) &&
           SameVector(m1->FdEmissiveColor->Value(), m2->FdEmissiveColor->Value()) &&
           m1->FdAmbientIntensity->Value() == m2->FdAmbientIntensity->Value() &&
           m1->FdTransparency->Value() == m2->FdTransparency->Value() &&
           SameTexture(m1->FdNormalTexture, m1->FdNormalTextureMapping, m2->FdNormalTexture,
                       m2->FdNormalTextureMapping) &&
           SameTexture(m1->FdDiffuseTexture, m1->FdDiffuseTextureMapping, m2->FdDiffuseTexture,
                       m2->FdDiffuseTextureMapping) &&
           SameTexture(m1->FdSpecularTexture, m1->FdSpecularTextureMapping, m2->FdSpecularTexture,
                       m2->FdSpecularTextureMapping) &&
           SameTexture(m1->FdEmissiveTexture, m1->FdEmissiveTextureMapping, m2->FdEmissiveTexture,
                       m2->FdEmissiveTextureMapping) &&
           SameTexture(m1->FdAmbientTexture, m1->FdAmbientTextureMapping, m2->FdAmbientTexture,
                       m2->FdAmbientTextureMapping) &&
           SameTexture(m1->FdOcclusionTexture, m1->FdOcclusionTextureMapping, m2->FdOcclusionTexture,
                       m2->FdOcclusionTextureMapping);
  }
  if (auto* m1 = dynamic_cast<TUnlitMaterialNode*>(a)) {
    auto* m2 = static_cast<TUnlitMaterialNode*>(b);
    return SameVector(m1->FdEmissiveColor->Value(), m2->FdEmissiveColor->Value()) &&
           m1->FdTransparency->Value() == m2->FdTransparency->Value() &&
           SameTexture(m1->FdEmissiveTexture, m1->FdEmissiveTextureMapping, m2->FdEmissiveTexture,
                       m2->FdEmissiveTextureMapping);
  }
  if (auto* m1 = dynamic_cast<TPhysicalMaterialNode*>(a)) {
    auto* m2 = static_cast<TPhysicalMaterialNode*>(b);
    return SameVector(m1->FdEmissiveColor->Value(), m2->FdEmissiveColor->Value()) &&
           SameVector(m1->FdBaseColor->Value(), m2->FdBaseColor->Value()) &&
           m1->FdMetallic->Value() == m2->FdMetallic->Value() &&
           m1->FdRoughness->Value() == m2->FdRoughness->Value() &&
           m1->FdTransparency->Value() == m2->FdTransparency->Value() &&
           SameTexture(m1->FdNormalTexture, m1->FdNormalTextureMapping, m2->FdNormalTexture,
                       m2->FdNormalTextureMapping) &&
           SameTexture(m1->FdEmissiveTexture, m1->FdEmissiveTextureMapping, m2->FdEmissiveTexture,
                       m2->FdEmissiveTextureMapping) &&
           SameTexture(m1->FdBaseTexture, m1->FdBaseTextureMapping, m2->FdBaseTexture, m2->FdBaseTextureMapping) &&
           SameTexture(m1->FdMetallicRoughnessTexture, m1->FdMetallicRoughnessTextureMapping,
                       m2->FdMetallicRoughnessTexture, m2->FdMetallicRoughnessTextureMapping) &&
           SameTexture(m1->FdOcclusionTexture, m1->FdOcclusionTextureMapping, m2->FdOcclusionTexture,
                       m2->FdOcclusionTextureMapping);
  }
  // A material of another class matches only itself, through the pointer test at the top.
  return false;
}

// A missing light list and an empty one mean the same, so null against a list of zero lights
// matches, while null against one light does not.
bool SameLights(const TLightInstancesList* a, const TLightInstancesList* b) {
  const bool emptyA = !a || a->Count() == 0, emptyB = !b || b->Count() == 0;
  if (emptyA || emptyB) return emptyA == emptyB;
  return a->Equals(b);
}

}  // namespace

// ---- Construction

TBatchShapes::TBatchShapes(TOstrelScene* scene) : FScene(scene) {
  // The group keeps the pool nodes alive: the local owners in the loop end with each iteration,
  // while the shapes and their states go on pointing to the nodes.
  FGroup = TX3DNode::Create<TGroupNode>();
  for (int32_t kind = 0; kind < KindsCount; ++kind)
    for (int32_t slot = 0; slot < MergeSlots; ++slot) {
      NodeOwner<TShapeNode> shapeNode = TX3DNode::Create<TShapeNode>();
      NodeOwner<TIndexedFaceSetNode> geometry = TX3DNode::Create<TIndexedFaceSetNode>();
      geometry->FdCoord->SetValue(TX3DNode::Create<TCoordinateNode>().get());
      // Only kind 1 pools have a texture coordinate node; BuildGeometry and Append rely on this
      // when they clear and fill it.
      if (kind == 1) geometry->FdTexCoord->SetValue(TX3DNode::Create<TTextureCoordinateNode>().get());
      TIndexedFaceSetNode* geometryNode = geometry.get();
      shapeNode->FdGeometry->SetValue(geometry.get());
      TShapeNode* node = shapeNode.get();
      FGroup->FdChildren->Add(shapeNode.get());
      auto state = std::make_unique<TX3DGraphTraverseState>();
      state->CurrentShape = node;
      TShape* shape = scene->CreateShape(geometryNode, std::move(state), TShapeParentInfo{node, FGroup.get(), nullptr});
      // Requires that the scene's factory makes TGLShape objects, since the cast is not checked.
      auto* glShape = static_cast<TGLShape*>(shape);
      glShape->CacheListSelector = 1;
      FPool[static_cast<size_t>(kind * MergeSlots + slot)].reset(glShape);
    }
}

TBatchShapes::~TBatchShapes() {
  GLContextClose();
  // The shapes go before the group, because their states and parent information point to nodes
  // that the group keeps alive.
  for (auto& shape : FPool) shape.reset();
  FGroup = nullptr;
}

void TBatchShapes::GLContextClose() {
  for (auto& shape : FPool)
    if (shape) shape->GLContextClose();
}

// ---- The rules

int32_t TBatchShapes::BatchableKind(TShape* shape) {
  auto* shapeNode = dynamic_cast<TShapeNode*>(shape->Node());
  if (!shapeNode) return -1;
  auto* geometry = dynamic_cast<TIndexedFaceSetNode*>(shape->OriginalGeometry());
  if (!geometry) return -1;
  // Append copies only points, texture coordinates and coordinate indexes, so a shape that carries
  // anything more in these fields would lose it in the merge.
  if (geometry->FdTexCoordIndex->Count() != 0 || geometry->FdColorIndex->Count() != 0 ||
      geometry->FdNormalIndex->Count() != 0 || geometry->FdAttrib->Count() != 0)
    return -1;
  if (geometry->FdFogCoord->Value() || geometry->FdColor->Value() || geometry->FdNormal->Value()) return -1;
  auto* coord = dynamic_cast<TCoordinateNode*>(geometry->FdCoord->Value());
  // A geometry without coordinates passes and later adds nothing to the pool; a coordinate node of
  // another class is refused because Append casts to TCoordinateNode.
  if (geometry->FdCoord->Value() && !coord) return -1;
  TX3DNode* texCoord = geometry->FdTexCoord->Value();
  if (!texCoord) {
    auto* appearance = dynamic_cast<TAppearanceNode*>(shapeNode->FdAppearance->Value());
    // Without explicit coordinates, X3D derives the texture mapping from the bounding box of the
    // geometry, and merging would replace that box with one around all the members.
    if (appearance && appearance->FdTexture->Value()) return -1;
    return 0;
  }
  auto* textureCoordinate = dynamic_cast<TTextureCoordinateNode*>(texCoord);
  if (!textureCoordinate) return -1;
  // Each vertex needs its own texture coordinate in the merged lists.
  const int64_t points = coord ? coord->FdPoint->Items().Count() : 0;
  if (textureCoordinate->FdPoint->Items().Count() != points) return -1;
  return 1;
}

// Both shapes must already have passed BatchableKind with the same kind: the geometry casts below
// are unchecked and the kinds are not compared here. Since the tests are for equality, comparing a
// new shape with the first member alone is enough for the whole batch.
bool TBatchShapes::Mergeable(TShape* a, TShape* b) {
  auto* nodeA = dynamic_cast<TShapeNode*>(a->Node());
  auto* nodeB = dynamic_cast<TShapeNode*>(b->Node());
  if (!nodeA || !nodeB) return false;
  TX3DNode* appearanceA = nodeA->FdAppearance->Value();
  TX3DNode* appearanceB = nodeB->FdAppearance->Value();
  if (appearanceA != appearanceB) {
    auto* a1 = dynamic_cast<TAppearanceNode*>(appearanceA);
    auto* a2 = dynamic_cast<TAppearanceNode*>(appearanceB);
    // Reached only when the appearances differ, so a shape without an appearance never merges with
    // one that has it.
    if (!a1 || !a2) return false;
    if (a1->FdTexture->Value() != a2->FdTexture->Value() ||
        a1->FdTextureTransform->Value() != a2->FdTextureTransform->Value())
      return false;
    if (!CompatibleMaterials(a1->FdMaterial->Value(), a2->FdMaterial->Value())) return false;
  }
  auto* g1 = static_cast<TIndexedFaceSetNode*>(a->OriginalGeometry());
  auto* g2 = static_cast<TIndexedFaceSetNode*>(b->OriginalGeometry());
  // The pool geometry has one value for each of these settings, so members that disagree could not
  // all be drawn correctly.
  if (g1 != g2 && (g1->FdNormalPerVertex->Value() != g2->FdNormalPerVertex->Value() ||
                   g1->FdSolid->Value() != g2->FdSolid->Value() || g1->FdConvex->Value() != g2->FdConvex->Value() ||
                   g1->FdCcw->Value() != g2->FdCcw->Value() ||
                   g1->FdCreaseAngle->Value() != g2->FdCreaseAngle->Value()))
    return false;
  TX3DGraphTraverseState* s1 = a->State(false);
  TX3DGraphTraverseState* s2 = b->State(false);
  // Every state owns its clip-plane and effect lists: only their absence matches.
  return SameLights(s1->ActiveLights(), s2->ActiveLights()) && s1->CurrentLocalFog == s2->CurrentLocalFog &&
         s1->ActiveClipPlanes() == s2->ActiveClipPlanes() && s1->ActiveEffects() == s2->ActiveEffects() &&
         nodeA->FdShading->Value() == nodeB->FdShading->Value();
}

// ---- Merging

TBatchShapes::TPoolState& TBatchShapes::PoolState(TGLShape* pool) {
  // FPool and FPoolStates share their index, so the position of the shape found is also that of
  // its state.
  for (size_t i = 0; i < FPool.size(); ++i)
    if (FPool[i].get() == pool) return FPoolStates[i];
  throw EInternalError("TBatchShapes.PoolState: not a pool shape");
}

// Lends the pool shape what it needs to be drawn like its members; EndMerge takes it back. No
// transform is copied from the first shape, because Append already puts the points in world space.
void TBatchShapes::StartMerge(TGLShape* pool, TGLShape* first, TGLShape* second) {
  auto* poolNode = static_cast<TShapeNode*>(pool->Node());
  auto* firstNode = static_cast<TShapeNode*>(first->Node());
  TX3DNode* appearance = firstNode->FdAppearance->Value();
  poolNode->FdAppearance->SetValue(appearance);
  poolNode->FdShading->SetValue(firstNode->FdShading->Value());
  TX3DGraphTraverseState* state = pool->State(false);
  TX3DGraphTraverseState* firstState = first->State(false);
  state->Clear();
  // Clear also drops the link to the shape node, so it is set again here, as in EndMerge.
  state->CurrentShape = poolNode;
  if (TLightInstancesList* lights = firstState->ActiveLights())
    for (int64_t i = 0; i < lights->Count(); ++i) state->AddLight((*lights)[i]);
  state->CurrentLocalFog = firstState->CurrentLocalFog;
  TPoolState& poolState = PoolState(pool);
  // The node's own field cannot tell whether the appearance changed since the last merge, because
  // EndMerge sets it to null; LastAppearance remembers it, so that preparation is reset only on a
  // real change.
  if (poolState.LastAppearance != appearance) {
    poolState.LastAppearance = appearance;
    pool->ResetPreparation();
  }
  poolState.Members.clear();
  poolState.Members.push_back(first);
  poolState.Members.push_back(second);
}

void TBatchShapes::BuildGeometry(TGLShape* pool, int32_t kind) {
  TPoolState& poolState = PoolState(pool);
  // Reuse needs the same members in the same order: a pool built from A, B is rebuilt when the
  // next pass collects B, A. Without a cache there is nothing to keep, so it is rebuilt as well.
  bool same = poolState.Built.size() == poolState.Members.size() && pool->Cache;
  for (size_t i = 0; same && i < poolState.Members.size(); ++i) {
    const TMember& built = poolState.Built[i];
    TGLShape* member = poolState.Members[i];
    // The stamp catches edits to a member and the bitwise matrix comparison catches movement,
    // which matters because the built points are in world space.
    same = built.Shape == member && built.ChangeStamp == member->ChangeStamp() &&
           std::memcmp(&built.Transform, &member->State(false)->ModelTransform.Transform, sizeof(TMatrix4)) == 0;
  }
  if (same) {
    // The geometry and its vertex buffers stay; what the renderer derived from the borrowed
    // state (lights) is decided again.
    pool->Decisions.Valid = false;
    return;
  }
  auto* geometry = static_cast<TIndexedFaceSetNode*>(pool->OriginalGeometry());
  static_cast<TCoordinateNode*>(geometry->FdCoord->Value())->FdPoint->Items().Clear();
  if (auto* texCoord = static_cast<TTextureCoordinateNode*>(geometry->FdTexCoord->Value()))
    texCoord->FdPoint->Items().Clear();
  geometry->FdCoordIndex->Items().Clear();
  auto* firstGeometry = static_cast<TIndexedFaceSetNode*>(poolState.Members.front()->OriginalGeometry());
  // The first member can speak for all of them, since Mergeable required these settings to be
  // equal.
  geometry->FdNormalPerVertex->SetValue(firstGeometry->FdNormalPerVertex->Value());
  geometry->FdSolid->SetValue(firstGeometry->FdSolid->Value());
  geometry->FdConvex->SetValue(firstGeometry->FdConvex->Value());
  // Merged shapes agree in their winding; the pool takes it too, or it would draw mirrored.
  geometry->FdCcw->SetValue(firstGeometry->FdCcw->Value());
  geometry->FdCreaseAngle->SetValue(firstGeometry->FdCreaseAngle->Value());
  poolState.Built.clear();
  poolState.Built.reserve(poolState.Members.size());
  for (TGLShape* member : poolState.Members) {
    Append(pool, kind, member);
    // Stamp and transform are stored at build time, so the next pass compares against what the
    // points were really made from.
    poolState.Built.push_back({member, member->ChangeStamp(), member->State(false)->ModelTransform.Transform});
  }
  pool->Changed(true, {TX3DChangeKind::chGeometry});
  pool->ResetPreparation();
}

void TBatchShapes::Append(TGLShape* pool, int32_t kind, TShape* shape) {
  auto* source = static_cast<TIndexedFaceSetNode*>(shape->OriginalGeometry());
  auto* sourceCoord = static_cast<TCoordinateNode*>(source->FdCoord->Value());
  // Such a shape has no points of its own, so its indexes, if added, would refer to the points of
  // other members.
  if (!sourceCoord) return;
  auto* geometry = static_cast<TIndexedFaceSetNode*>(pool->OriginalGeometry());
  TVector3List& points = static_cast<TCoordinateNode*>(geometry->FdCoord->Value())->FdPoint->Items();
  // Taken before the new points are added: it is the offset of this member's first point. With 4
  // points already in the pool, the member's index 2 becomes 6.
  const int32_t base = static_cast<int32_t>(points.Count());
  const TMatrix4& transform = shape->State(false)->ModelTransform.Transform;
  const TVector3List& sourcePoints = sourceCoord->FdPoint->Items();
  for (int64_t i = 0; i < sourcePoints.Count(); ++i) points.Add(transform.MultPoint(sourcePoints[i]));
  if (kind == 1) {
    // Batchable only with one texture coordinate per vertex (BatchableKind).
    auto* texCoord = static_cast<TTextureCoordinateNode*>(geometry->FdTexCoord->Value());
    const auto& sourceTexCoords = static_cast<TTextureCoordinateNode*>(source->FdTexCoord->Value())->FdPoint->Items();
    for (int64_t i = 0; i < sourceTexCoords.Count(); ++i) texCoord->FdPoint->Items().Add(sourceTexCoords[i]);
  }
  auto& indexes = geometry->FdCoordIndex->Items();
  // The last face of a list may lack its closing -1, and would then run into the next member's
  // first face. Indexes 0 1 2 3 followed by a triangle 0 1 2 -1 become 0 1 2 3 -1 4 5 6 -1.
  if (indexes.Count() > 0 && indexes[indexes.Count() - 1] >= 0) indexes.Add(-1);
  const auto& sourceIndexes = source->FdCoordIndex->Items();
  for (int64_t i = 0; i < sourceIndexes.Count(); ++i) {
    const int32_t index = sourceIndexes[i];
    // Negative values end a face and must stay as they are; adding the base would turn them into
    // vertex indexes.
    indexes.Add(index < 0 ? index : base + index);
  }
}

// Only the borrowed appearance and state go. The geometry, Built and LastAppearance stay, so that
// an identical batch in the next pass can be reused.
void TBatchShapes::EndMerge(TGLShape* pool) {
  static_cast<TShapeNode*>(pool->Node())->FdAppearance->SetValue(nullptr);
  TX3DGraphTraverseState* state = pool->State(false);
  TAbstractShapeNode* node = state->CurrentShape;
  state->Clear();
  state->CurrentShape = node;
}

void TBatchShapes::WarnSlots() {
  if (FWarned) return;
  FWarned = true;
  LogWarning("Batching", "Consider increasing MergeSlots, to allow more batching");
}

bool TBatchShapes::Collect(TGLShape* shape) {
  const int32_t kind = BatchableKind(shape);
  if (kind < 0) return false;
  if (PreserveOrder) return CollectInOrder(shape, kind);
  // The first matching slot wins. Each used slot holds one look, represented by its first shape.
  for (int32_t slot = 0; slot < FSlotsUsed[kind]; ++slot) {
    TGLShape* first = FSlotFirst[kind][slot];
    if (!first || !Mergeable(first, shape)) continue;
    TGLShape*& merged = FSlotMerged[kind][slot];
    if (!merged) {
      merged = PoolShape(kind, slot);
      StartMerge(merged, first, shape);
      // The pool shape is queued once, when its second member arrives, and still without geometry;
      // later members only extend the list that PreFlush builds from.
      FCollected.Add(merged);
    } else {
      PoolState(merged).Members.push_back(shape);
    }
    return true;
  }
  if (FSlotsUsed[kind] < MergeSlots) {
    // A single shape is not queued yet, since a later one may still merge with it; PreFlush queues
    // it if none does. Merged batches therefore come before single shapes in Collected, whatever
    // order they were offered in.
    FSlotFirst[kind][FSlotsUsed[kind]++] = shape;
    return true;
  }
  WarnSlots();
  return false;
}

// Keeps one open shape and merges only its direct successors. For A1, A2, B, A3, where the A
// shapes match, Collected becomes the pool of A1 and A2, then B, then A3, which is queued by
// PreFlush.
bool TBatchShapes::CollectInOrder(TGLShape* shape, int32_t kind) {
  if (FOpen && FOpenKind == kind && Mergeable(FOpen, shape)) {
    if (!FOpenMerged) {
      // A slot is taken only when a second shape joins, so single shapes use none in this mode.
      if (FSlotsUsed[kind] < MergeSlots) {
        const int32_t slot = FSlotsUsed[kind]++;
        FOpenMerged = PoolShape(kind, slot);
        FSlotMerged[kind][slot] = FOpenMerged;
        StartMerge(FOpenMerged, FOpen, shape);
        FCollected.Add(FOpenMerged);
        return true;
      }
      // With no pool shape left, control goes on below: the open shape is queued alone and the new
      // one becomes open. The result is still true, because handing the shape back to be drawn at
      // once would break the order.
      WarnSlots();
    } else {
      PoolState(FOpenMerged).Members.push_back(shape);
      return true;
    }
  }
  // The open shape is closed: queued as it is, or already queued as its merged pool shape.
  if (FOpen && !FOpenMerged) FCollected.Add(FOpen);
  FOpen = shape;
  FOpenKind = kind;
  FOpenMerged = nullptr;
  return true;
}

// ---- The flush

void TBatchShapes::PreFlush() {
  for (int32_t kind = 0; kind < KindsCount; ++kind)
    for (int32_t slot = 0; slot < MergeSlots; ++slot) {
      // In ordered mode no first shapes are recorded, so this adds nothing and the order of
      // Collected holds.
      if (TShape* first = FSlotFirst[kind][slot]; first && !FSlotMerged[kind][slot]) FCollected.Add(first);
      FSlotFirst[kind][slot] = nullptr;
      // Geometry is built only now, when the member list is complete, so each pool is built at
      // most once a pass.
      if (TGLShape* merged = FSlotMerged[kind][slot]) BuildGeometry(merged, kind);
    }
  // The last open shape has no successor to close it, so without this line it would not be drawn.
  if (FOpen && !FOpenMerged) FCollected.Add(FOpen);
  FOpen = nullptr;
  FOpenMerged = nullptr;
}

// Must run after the collected shapes are drawn, since EndMerge removes the appearance and lights
// they are drawn with. Only pools merged in this pass have borrowed anything.
void TBatchShapes::FinishFlush() {
  FCollected.Clear();
  for (int32_t kind = 0; kind < KindsCount; ++kind) {
    for (int32_t slot = 0; slot < MergeSlots; ++slot) {
      if (TGLShape* merged = FSlotMerged[kind][slot]) EndMerge(merged);
      FSlotMerged[kind][slot] = nullptr;
      FSlotFirst[kind][slot] = nullptr;
    }
    FSlotsUsed[kind] = 0;
  }
  PreserveOrder = false;
}

}  // namespace ostrel
