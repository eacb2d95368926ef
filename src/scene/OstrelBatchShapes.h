// Dynamic batching: during one scene pass, TBatchShapes merges small shapes that look alike
// (plain IndexedFaceSets with the same appearance, geometry settings, lights, local fog and
// shading) into pool shapes whose geometry is the concatenation of theirs in world space, so
// that one draw renders them all. The scene offers it each shape of a pass (Collect) and
// draws the collected shapes at the end of the pass (PreFlush, Collected, FinishFlush).
//
// Batching is in use only when DynamicBatching is on and no occlusion query is in force.
// Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/OstrelClasses.h"
#include "scene/OstrelShapes.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

class TOstrelScene;
class TGLShape;

// The global switch of dynamic batching (false).
extern bool DynamicBatching;

class TBatchShapes : public TObject {
  OSTREL_CLASS(TBatchShapes, TObject)
public:
  // Merged shapes per material kind (0: without texture coordinates, 1: with a
  // TextureCoordinate node).
  static constexpr int32_t MergeSlots = 8;
  static constexpr int32_t KindsCount = 2;

  // The pool shapes are made by the scene's shape factory (CreateShape), their nodes owned by
  // one internal Group node.
  explicit TBatchShapes(TOstrelScene* scene);
  ~TBatchShapes() override;
  TBatchShapes(const TBatchShapes&) = delete;
  TBatchShapes& operator=(const TBatchShapes&) = delete;

  // True when the batcher takes the shape (it is drawn by the flush); false when the caller
  // draws it now: it cannot be batched, or every slot of its kind is taken (then the warning
  // "Consider increasing MergeSlots, to allow more batching", once per batcher).
  bool Collect(TGLShape* shape);
  // Only consecutive shapes merge, so that a sorted order survives (until FinishFlush).
  bool PreserveOrder = false;

  // Before the collected shapes render: the slots' unmerged shapes join Collected, merged
  // pool shapes build their geometry (kept from the last pass when made of the same shapes,
  // none of them changed or moved since).
  void PreFlush();
  // The shapes to draw at the flush (not owned), in drawing order.
  TShapeList& Collected() { return FCollected; }
  // After they rendered: Collected emptied, what the pool shapes borrowed (appearance,
  // lights, local fog) given back, every slot free, the ordered mode off.
  void FinishFlush();

  // The pool shapes, index = kind * MergeSlots + slot.
  int32_t PoolShapesCount() const { return KindsCount * MergeSlots; }
  TGLShape* PoolShapes(int32_t index) const { return FPool[static_cast<size_t>(index)].get(); }
  // Every pool shape gives back its GL resources.
  void GLContextClose();

  // The kind of a shape that can be batched (0 or 1), or -1 when it cannot: the shape has no
  // Shape node, its geometry is no IndexedFaceSet, it has per-face or per-vertex indexes,
  // attributes, fog coordinates, colours or normals of its own; without texture coordinates
  // its appearance has a texture; its texture coordinates are no TextureCoordinate node or
  // are fewer or more than its coordinates.
  static int32_t BatchableKind(TShape* shape);
  // Whether two shapes look alike enough to be merged.
  static bool Mergeable(TShape* a, TShape* b);

private:
  // One shape merged into a pool shape, as it was when the pool's geometry was built.
  struct TMember {
    TGLShape* Shape;
    uint64_t ChangeStamp;
    TMatrix4 Transform;
  };
  struct TPoolState {
    // The shapes merged in this pass, and those the geometry was last built from.
    std::vector<TGLShape*> Members;
    std::vector<TMember> Built;
    // The appearance of the last pass.
    TX3DNode* LastAppearance = nullptr;
  };

  TGLShape* PoolShape(int32_t kind, int32_t slot) const { return PoolShapes(kind * MergeSlots + slot); }
  TPoolState& PoolState(TGLShape* pool);
  // The pool shape takes `first`'s appearance, lights and local fog, and `first` and
  // `second` become its members.
  void StartMerge(TGLShape* pool, TGLShape* first, TGLShape* second);
  // Builds the pool shape's geometry from its members (in world space), unless it was built
  // from the same members, unchanged and equally placed.
  void BuildGeometry(TGLShape* pool, int32_t kind);
  // Appends the shape's geometry (in world space) to the pool shape.
  void Append(TGLShape* pool, int32_t kind, TShape* shape);
  // Drops what the pool shape borrowed.
  void EndMerge(TGLShape* pool);
  void WarnSlots();
  bool CollectInOrder(TGLShape* shape, int32_t kind);

  TOstrelScene* FScene;
  NodeOwner<TGroupNode> FGroup;
  std::array<std::unique_ptr<TGLShape>, KindsCount * MergeSlots> FPool;
  std::array<TPoolState, KindsCount * MergeSlots> FPoolStates;
  TShapeList FCollected{false};
  std::array<std::array<TGLShape*, MergeSlots>, KindsCount> FSlotFirst{};
  std::array<std::array<TGLShape*, MergeSlots>, KindsCount> FSlotMerged{};
  std::array<int32_t, KindsCount> FSlotsUsed{};
  // The ordered mode's open shape, its kind and its pool shape when merged.
  TGLShape* FOpen = nullptr;
  int32_t FOpenKind = 0;
  TGLShape* FOpenMerged = nullptr;
  bool FWarned = false;
};

}  // namespace ostrel
