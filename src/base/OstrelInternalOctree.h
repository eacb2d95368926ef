// The item-agnostic octree under the scene's spatial structures (the octree of one shape's
// triangles and the octree of a scene's shapes). The generic part owns the node hierarchy, the
// subdivision policy, the statistics and the frustum enumeration. An item is an integer index
// into a list the concrete tree owns; a concrete node class answers an item's box and places
// an item into its children.
//
// A node is born a leaf and turns into an inner node at most once, when an item arrives at a
// full leaf; it never turns back. Child index x*4 + y*2 + z, false being the lower half of an
// axis (coordinate below Middle), so 0 is (low, low, low) and 7 (high, high, high).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

class TOctree;
class TOctreeNode;

// The subdivision limits of a tree, copied at its creation.
struct TOctreeLimits {
  // The depth at which leaves are never split.
  int32_t MaxDepth = 0;
  // The number of items at which a leaf is considered for splitting.
  int32_t LeafCapacity = 0;
};

// The largest depth a tree accepts: deeper limits from any source (files, settings) are
// lowered to it with a warning.
inline constexpr int32_t OctreeMaxDepthLimit = 32;
// A new leaf reserves room for max(LeafCapacity div 4, 4) items, but never more than this:
// a huge capacity read from a file must not reserve gigabytes per leaf.
inline constexpr int32_t OctreeMaxItemsReserve = 1024;

// The budget of item references in a tree's leaves (TOctree::SplitsAllowed): a well-formed
// scene places an item in one to three leaves on average. The allowance on top is small
// enough that a tree of a few hundred hostile items (every shape drawing builds its own)
// stays cheap: 64K references, not a million.
inline constexpr int64_t OctreeItemReferencesPerItem = 32;
inline constexpr int64_t OctreeItemReferencesAllowance = int64_t(1) << 16;
// Past the budget no leaf splits, but an item still goes into every leaf it crosses: items
// added after many coincident ones split the cells (a few hundred copies of a large triangle)
// may each cross tens of thousands of leaves. A tree whose leaves hold more than twice the
// budget is built again with half its depth (TOctree::OverReferenceLimit, ResetRoot).
inline constexpr int64_t OctreeItemReferencesLimitFactor = 2;

// Limits with MaxDepth above OctreeMaxDepthLimit lowered to it, logging the warning
// "Octree maximum depth N is too large, using 32" (category "Octree").
TOctreeLimits ClampOctreeLimits(const TOctreeLimits& Limits);

// Called for each item the frustum may see; CollidesForSure: the item's node is wholly inside.
using TEnumerateOctreeItemsFunc = TMethod<void(int32_t ItemIndex, bool CollidesForSure)>;

// The node class of a tree, used as a factory: creates a node of that class with the given
// box, tree, parent, depth, leaf state and middle point. OctreeNodeClass<T>() makes one.
using TOctreeNodeClass = TOctreeNode* (*)(const TBox3D& Box, TOctree* Tree, TOctreeNode* Parent, int32_t Depth,
                                         bool IsLeaf, const TVector3& Middle);
template <class T>
TOctreeNodeClass OctreeNodeClass() {
  return [](const TBox3D& Box, TOctree* Tree, TOctreeNode* Parent, int32_t Depth, bool IsLeaf,
            const TVector3& Middle) -> TOctreeNode* { return new T(Box, Tree, Parent, Depth, IsLeaf, Middle); };
}

// The children a box (or a 2D box) meets: for each axis the halves Low[a] .. High[a] (false
// the lower half, true the upper one).
struct TOctreeChildrenRange {
  bool Low[3] = {false, false, false};
  bool High[3] = {true, true, true};
};

// Calls F(child index) for the children of the range, x outermost, then y, then z, each from
// the lower half to the upper one, until F returns true; returns whether it did.
template <class F>
bool ForEachChildInRange(const TOctreeChildrenRange& Range, F&& Func) {
  for (int x = Range.Low[0]; x <= int(Range.High[0]); ++x)
    for (int y = Range.Low[1]; y <= int(Range.High[1]); ++y)
      for (int z = Range.Low[2]; z <= int(Range.High[2]); ++z)
        if (Func(x * 4 + y * 2 + z)) return true;
  return false;
}

// Three booleans addressing a child: false the lower half of the axis.
struct TOctreeChildPosition {
  bool Data[3] = {false, false, false};
  constexpr int Index() const { return (Data[0] ? 4 : 0) + (Data[1] ? 2 : 0) + (Data[2] ? 1 : 0); }
};

// A node of the tree. Concrete trees derive from it, inherit its constructor and supply
// ItemBox and PutItemIntoChildren. A node starts on a cache line: what a walk reads first
// (box, middle, leaf state) shares the line of the class pointer, the children the next.
class alignas(64) TOctreeNode : public TObject {
  OSTREL_CLASS(TOctreeNode, TObject)
public:
  // The class's virtual constructor: stores box, bounding sphere, middle point, tree, parent,
  // depth and leaf state; a leaf gets an empty item list, a non-leaf its eight leaf children
  // (of the tree's node class); then the node adds itself to the tree's statistics.
  TOctreeNode(const TBox3D& ABox, TOctree* ATree, TOctreeNode* AParent, int32_t ADepth, bool AIsLeaf,
              const TVector3& AMiddle);
  ~TOctreeNode() override;

  // Creates a node of the tree's node class. The middle point is the box centre; for an
  // empty box a leaf gets (0, 0, 0) and a non-leaf raises ECheckFailed "TOctreeNode.Create
  // error: attempt to create non-leaf node with empty bounding box". A box with a NaN
  // coordinate counts as empty. The caller owns the result.
  static std::unique_ptr<TOctreeNode> Create(const TBox3D& Box, TOctree* Tree, TOctreeNode* Parent, int32_t Depth,
                                             bool IsLeaf);

  // The item's bounding box (used by the split test).
  virtual TBox3D ItemBox(int32_t ItemIndex) const = 0;
  // Distributes an item of this inner node to its children (through their AddItem).
  virtual void PutItemIntoChildren(int32_t ItemIndex) = 0;

  // Adds an item: a leaf holding exactly LeafCapacity items, above which a split is
  // worthwhile and whose depth is below MaxDepth first turns into an inner node; a leaf
  // appends the index; an inner node records it too when the tree keeps items in inner
  // nodes, then passes it to PutItemIntoChildren.
  void AddItem(int32_t ItemIndex);

  const TBox3D& Box() const { return FBox; }
  const TVector3& Middle() const { return FMiddle; }
  int32_t Depth() const { return FDepth; }
  TOctree* Tree() const { return FTree; }
  TOctreeNode* Parent() const { return FParent; }
  float SphereRadiusSqr() const { return FSphereRadiusSqr; }
  const TVector3& SphereCenter() const { return FSphereCenter; }
  // The node's item indexes: present in every leaf, and in an inner node only when the tree
  // keeps items in inner nodes (null otherwise).
  TLongIntList* Items() const { return FHasItems ? &FItemList : nullptr; }
  // Items()->Count(); 0 without a list.
  int64_t ItemsCount() const { return FHasItems ? FItemList.Count() : 0; }
  bool IsLeaf() const { return FIsLeaf; }
  // Only leaf -> inner node is supported: turning an inner node back into a leaf raises
  // Exception "TODO -- setting from not-leaf back to leaf not implemented yet (because not
  // used anywhere)".
  void SetLeaf(bool Value);
  // Whether this node's numbers are included in the tree statistics.
  bool Counted() const { return FCounted; }
  // Set when a split of this leaf was found useless (every item's box holds the middle).
  bool SplitUseless() const { return FSplitUseless; }
  // Child 0 .. 7 (x*4 + y*2 + z); null in a leaf.
  TOctreeNode* Child(int Index) const { return FChildren[Index].get(); }
  TOctreeNode* Child(bool X, bool Y, bool Z) const { return FChildren[(X ? 4 : 0) + (Y ? 2 : 0) + (Z ? 1 : 0)].get(); }
  TOctreeNode* Child(const TOctreeChildPosition& P) const { return FChildren[P.Index()].get(); }
  // Whether child 0 .. 7 holds an item somewhere below it (an inner node always does); false
  // in a leaf. A query may pass over a child without items: it answers nothing.
  bool ChildHasItems(int Index) const { return (FChildrenWithItems >> Index) & 1; }

  // The child holding P: component a is Middle[a] <= P[a] (the middle plane belongs to the
  // upper half).
  TOctreeChildPosition ChildWithPoint(const TVector3& P) const {
    TOctreeChildPosition r;
    for (int a = 0; a < 3; ++a) r.Data[a] = FMiddle.Data[a] <= P.Data[a];
    return r;
  }
  // The children a box meets: a box whose minimum equals the middle only the upper half, one
  // whose maximum equals it both halves.
  TOctreeChildrenRange ChildrenWithBox(const TBox3D& B) const {
    TOctreeChildrenRange r;
    for (int a = 0; a < 3; ++a) SetAxisRange(r, a, B.Data[0].Data[a], B.Data[1].Data[a]);
    return r;
  }
  // The same on X and Y; Z is always both halves.
  TOctreeChildrenRange ChildrenWithBox2D(const TVector2& Min2D, const TVector2& Max2D) const {
    TOctreeChildrenRange r;
    for (int a = 0; a < 2; ++a) SetAxisRange(r, a, Min2D.Data[a], Max2D.Data[a]);
    return r;
  }

  // Whether the frustum may touch the node's bounding sphere and its box.
  bool FrustumCollisionPossible(const TFrustum& Frustum) const {
    return FrustumSphereCollisionPossible(Frustum, FSphereCenter, FSphereRadiusSqr) &&
           FrustumBox3DCollisionPossible(Frustum, FBox);
  }
  // Calls Callback for the items the frustum may see: those of a wholly inside node with
  // CollidesForSure true (the node's own list when it keeps one, otherwise the items of the
  // leaves below it), those of a partly inside leaf with false. An item in several leaves
  // may be reported more than once.
  void EnumerateFrustumItems(const TFrustum& Frustum, const TEnumerateOctreeItemsFunc& Callback) const;

  // Pushes the eight children so that popping (last in, first out) gives the child holding
  // P first and its opposite last. Nothing for a leaf.
  void PushChildrenNearestLast(std::vector<TOctreeNode*>& Stack, const TVector3& P) const;

private:
  // Initially both halves; [true, true] when Middle[a] <= Min, else [false, false] when
  // Middle[a] > Max.
  void SetAxisRange(TOctreeChildrenRange& R, int Axis, float Min, float Max) const {
    if (FMiddle.Data[Axis] <= Min) {
      R.Low[Axis] = true;
    } else if (FMiddle.Data[Axis] > Max) {
      R.High[Axis] = false;
    }
  }
  void CreateChildren();
  void CreateItems();
  bool SplitWorthwhile();
  void AddToStatistics();
  void RemoveFromStatistics();
  void EnumerateAllItems(const TEnumerateOctreeItemsFunc& Callback) const;

  TBox3D FBox;
  TVector3 FMiddle;
  bool FIsLeaf = true;
  bool FHasItems = false;
  bool FCounted = false;
  bool FSplitUseless = false;
  // Bit I: child I holds an item (set by the child when its first item arrives).
  uint8_t FChildrenWithItems = 0;
  // This node's index in its parent's children (0 for the root).
  uint8_t FIndexInParent = 0;
  int32_t FDepth = 0;
  TOctree* FTree = nullptr;
  std::unique_ptr<TOctreeNode> FChildren[8];
  // The item list, present when FHasItems.
  mutable TLongIntList FItemList;
  TOctreeNode* FParent = nullptr;
  float FSphereRadiusSqr = 0;
  TVector3 FSphereCenter;
};

// The tree: its root, node class, limits and statistics.
class TOctree : public TObject {
  OSTREL_CLASS(TOctree, TObject)
public:
  // Copies the limits (MaxDepth clamped by ClampOctreeLimits), stores the node class and the
  // flag, and creates Root as a leaf of depth 0 over RootBox.
  TOctree(const TOctreeLimits& Limits, const TBox3D& RootBox, TOctreeNodeClass ANodeClass,
          bool AItemsInInnerNodes);
  ~TOctree() override;

  TOctreeNode* Root() const { return FRoot.get(); }
  TOctreeNodeClass NodeClass() const { return FNodeClass; }
  // When true an inner node keeps its item list and records every later item of its subtree.
  bool ItemsInInnerNodes() const { return FItemsInInnerNodes; }
  int32_t MaxDepth() const { return FMaxDepth; }
  int32_t LeafCapacity() const { return FLeafCapacity; }

  // Statistics: leaves, inner nodes, and the sum of the leaves' item counts (an item counted
  // once per leaf holding it).
  int64_t LeafNodesCount = 0;
  int64_t InnerNodesCount = 0;
  int64_t ItemsInLeavesCount = 0;

  // Whether leaves may still split: while the leaves hold at most OctreeItemReferencesPerItem
  // references per item added through the root, plus OctreeItemReferencesAllowance. Many
  // large overlapping items (a degenerate or hostile file) would otherwise split every cell
  // they cross down to MaxDepth (a flat item crosses 4^depth cells); a leaf that may not
  // split keeps more items than LeafCapacity, and query results stay the same.
  bool SplitsAllowed() const { return ItemsInLeavesCount <= ReferenceBudget(); }
  // Whether the leaves hold more than OctreeItemReferencesLimitFactor times that budget.
  bool OverReferenceLimit() const { return ItemsInLeavesCount > OctreeItemReferencesLimitFactor * ReferenceBudget(); }

  // A text describing the tree; empty here, the concrete trees describe themselves.
  virtual std::string Statistics() const;
  // The number of items defined for the tree.
  virtual int64_t ItemsCount() const = 0;

  // Root->EnumerateFrustumItems.
  void EnumerateFrustumItems(const TFrustum& Frustum, const TEnumerateOctreeItemsFunc& Callback) const {
    FRoot->EnumerateFrustumItems(Frustum, Callback);
  }

protected:
  // The references the leaves may hold while they still split.
  int64_t ReferenceBudget() const {
    return OctreeItemReferencesPerItem * FItemsAdded + OctreeItemReferencesAllowance;
  }
  // Drops every node and starts again from a leaf root over the same box, with MaxDepth
  // NewMaxDepth and the statistics and item counter at zero; the items are the caller's to
  // add again.
  void ResetRoot(int32_t NewMaxDepth);

private:
  int32_t FMaxDepth = 0;
  int32_t FLeafCapacity = 0;
  TOctreeNodeClass FNodeClass = nullptr;
  bool FItemsInInnerNodes = false;
  // Items added through the root (SplitsAllowed).
  int64_t FItemsAdded = 0;
  std::unique_ptr<TOctreeNode> FRoot;
  friend class TOctreeNode;
};

}  // namespace ostrel
