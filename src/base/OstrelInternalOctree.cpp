/*
 * Grows a tree on demand: items enter through the root's AddItem, a full leaf becomes an inner
 * node through SetLeaf, and the concrete class's PutItemIntoChildren passes items on to AddItem of
 * the children. Nodes and tree depend on each other: nodes read the limits from the tree and keep
 * its counters current, and those counters decide through SplitsAllowed whether leaves may still
 * split. Frustum queries walk the hierarchy without changing it.
 */
#include "base/OstrelInternalOctree.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelLog.h"

namespace ostrel {

namespace {

bool BoxHasNaN(const TBox3D& Box) {
  for (const TVector3& corner : Box.Data)
    for (float c : corner.Data)
      if (std::isnan(c)) return true;
  return false;
}

}  // namespace

TOctreeLimits ClampOctreeLimits(const TOctreeLimits& Limits) {
  TOctreeLimits result = Limits;
  if (result.MaxDepth > OctreeMaxDepthLimit) {
    LogWarning("Octree", Format("Octree maximum depth %d is too large, using %d", result.MaxDepth,
                                OctreeMaxDepthLimit));
    result.MaxDepth = OctreeMaxDepthLimit;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TOctreeNode

TOctreeNode::TOctreeNode(const TBox3D& ABox, TOctree* ATree, TOctreeNode* AParent, int32_t ADepth, bool AIsLeaf,
                         const TVector3& AMiddle)
    : FBox(ABox), FMiddle(AMiddle), FIsLeaf(AIsLeaf), FDepth(ADepth), FTree(ATree), FParent(AParent) {
  // The bounding sphere: centre unchanged (zero) and radius 0 for an empty box.
  FBox.BoundingSphere(FSphereCenter, FSphereRadiusSqr);
  if (FIsLeaf)
    CreateItems();
  else
    CreateChildren();
  AddToStatistics();
}

TOctreeNode::~TOctreeNode() = default;

std::unique_ptr<TOctreeNode> TOctreeNode::Create(const TBox3D& Box, TOctree* Tree, TOctreeNode* Parent,
                                                 int32_t Depth, bool IsLeaf) {
  // Replacing the box here keeps NaN out of the middle point and the bounding sphere, where it
  // would make each comparison with a coordinate false.
  TBox3D box = BoxHasNaN(Box) ? TBox3D::Empty() : Box;
  TVector3 middle(0, 0, 0);
  if (box.IsEmpty()) {
    Check(IsLeaf, "TOctreeNode.Create error: attempt to create non-leaf node with empty bounding box");
  } else {
    middle = box.Center();
  }
  return std::unique_ptr<TOctreeNode>(Tree->NodeClass()(box, Tree, Parent, Depth, IsLeaf, middle));
}

void TOctreeNode::CreateItems() {
  FHasItems = true;
  FItemList.Clear();
  // A capacity of 8 gives 2, raised to 4; 100 gives 25; 1000000 gives 250000, cut to 1024. This is
  // only a reservation, and the list may grow past it.
  const int32_t reserve = std::clamp(FTree->LeafCapacity() / 4, int32_t(4), OctreeMaxItemsReserve);
  FItemList.SetCapacity(reserve);
}

void TOctreeNode::CreateChildren() {
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) {
        const bool upper[3] = {x != 0, y != 0, z != 0};
        TBox3D childBox = FBox;
        // Each axis keeps one half: a box from 0 to 8 with middle 4 gives 0 to 4 for the lower
        // child and 4 to 8 for the upper. Neighbours share the middle plane.
        for (int a = 0; a < 3; ++a) {
          if (upper[a])
            childBox.Data[0].Data[a] = FMiddle.Data[a];
          else
            childBox.Data[1].Data[a] = FMiddle.Data[a];
        }
        const int index = x * 4 + y * 2 + z;
        FChildren[index] = Create(childBox, FTree, this, FDepth + 1, true);
        // Must be set before the child receives its first item, because AddItem uses it to choose
        // the bit in the parent's mask.
        FChildren[index]->FIndexInParent = uint8_t(index);
      }
}

void TOctreeNode::AddToStatistics() {
  if (FIsLeaf) {
    ++FTree->LeafNodesCount;
    FTree->ItemsInLeavesCount += ItemsCount();
  } else {
    ++FTree->InnerNodesCount;
  }
  FCounted = true;
}

void TOctreeNode::RemoveFromStatistics() {
  // Must run while FIsLeaf and the item list are still as they were counted, or the amounts taken
  // off would differ from those added.
  if (FIsLeaf) {
    --FTree->LeafNodesCount;
    FTree->ItemsInLeavesCount -= ItemsCount();
  } else {
    --FTree->InnerNodesCount;
  }
  FCounted = false;
}

bool TOctreeNode::SplitWorthwhile() {
  if (FSplitUseless) return false;
  const int64_t n = FItemList.Count();
  const int32_t* items = FItemList.L();
  // One item whose box misses the middle is enough, as it can stay out of some children. If all
  // boxes hold the middle, each child could receive the full list again and splitting would repeat
  // down to the depth limit. An empty list also counts as useless.
  for (int64_t i = 0; i < n; ++i)
    if (!ItemBox(items[i]).Contains(FMiddle)) return true;
  FSplitUseless = true;
  return false;
}

void TOctreeNode::AddItem(int32_t ItemIndex) {
  // Only the root counts, so an item that reaches several leaves raises the budget once. After
  // 1000 items the budget is 32 * 1000 + 65536 = 97536 references.
  if (!FParent) ++FTree->FItemsAdded;
  // The test is for equality: with capacity 8 it is made when the ninth item arrives. If the split
  // is refused, the leaf grows to 9 and is not considered again. The cheap conditions come first,
  // since SplitWorthwhile may ask for the box of each item.
  if (FIsLeaf && FItemList.Count() == FTree->LeafCapacity() && FDepth < FTree->MaxDepth() &&
      FTree->SplitsAllowed() && SplitWorthwhile())
    SetLeaf(false);
  if (FIsLeaf) {
    if (FCounted) ++FTree->ItemsInLeavesCount;
    // Child 5 sets bit 0x20. The bit stays set when that child later splits, since its items move
    // below it.
    if (FParent && FItemList.Count() == 0) FParent->FChildrenWithItems |= uint8_t(1u << FIndexInParent);
    FItemList.Add(ItemIndex);
    return;
  }
  if (FTree->ItemsInInnerNodes()) FItemList.Add(ItemIndex);
  PutItemIntoChildren(ItemIndex);
}

void TOctreeNode::SetLeaf(bool Value) {
  if (Value == FIsLeaf) return;
  RemoveFromStatistics();
  FSplitUseless = false;
  if (FIsLeaf) {
    CreateChildren();
    const int64_t n = FItemList.Count();
    // The children are counted leaves already, so their AddItem puts back the references that
    // RemoveFromStatistics took off. The list must stay intact until this loop ends.
    for (int64_t i = 0; i < n; ++i) PutItemIntoChildren(FItemList.L()[i]);
    if (!FTree->ItemsInInnerNodes()) {
      FHasItems = false;
      FItemList.Clear();
      FItemList.SetCapacity(0);
    }
    FIsLeaf = false;
  } else {
    CreateItems();
    throw Exception("TODO -- setting from not-leaf back to leaf not implemented yet (because not used anywhere)");
  }
  AddToStatistics();
}

void TOctreeNode::EnumerateAllItems(const TEnumerateOctreeItemsFunc& Callback) const {
  // Stopping at the first node with a list avoids reporting its items again from the leaves below.
  if (FHasItems) {
    const int64_t n = FItemList.Count();
    for (int64_t i = 0; i < n; ++i) Callback(FItemList.L()[i], true);
    return;
  }
  for (const auto& child : FChildren) child->EnumerateAllItems(Callback);
}

void TOctreeNode::EnumerateFrustumItems(const TFrustum& Frustum, const TEnumerateOctreeItemsFunc& Callback) const {
  // The sphere test is a quick rejection before the box is classified.
  if (!FrustumSphereCollisionPossible(Frustum, FSphereCenter, FSphereRadiusSqr)) return;
  switch (FrustumBox3DContainment(Frustum, FBox)) {
    case TFrustumContainment::fcOutside: return;
    case TFrustumContainment::fcInside:
      // An inner node without its own list reports the items of the leaves below it.
      EnumerateAllItems(Callback);
      return;
    case TFrustumContainment::fcPartial:
      if (FIsLeaf) {
        const int64_t n = FItemList.Count();
        for (int64_t i = 0; i < n; ++i) Callback(FItemList.L()[i], false);
      } else {
        for (const auto& child : FChildren) child->EnumerateFrustumItems(Frustum, Callback);
      }
      return;
  }
}

void TOctreeNode::PushChildrenNearestLast(std::vector<TOctreeNode*>& Stack, const TVector3& P) const {
  if (FIsLeaf) return;
  const TOctreeChildPosition c = ChildWithPoint(P);
  const bool a = c.Data[0], b = c.Data[1], d = c.Data[2];
  // The opposite child goes in first, then those sharing one half with P, then those sharing two.
  // For P in child 7 the order pushed is 0, 4, 2, 1, 3, 5, 6, 7, so 7 is popped first.
  Stack.push_back(Child(!a, !b, !d));
  Stack.push_back(Child(a, !b, !d));
  Stack.push_back(Child(!a, b, !d));
  Stack.push_back(Child(!a, !b, d));
  Stack.push_back(Child(!a, b, d));
  Stack.push_back(Child(a, !b, d));
  Stack.push_back(Child(a, b, !d));
  Stack.push_back(Child(a, b, d));
}

// ---------------------------------------------------------------------------------------------
// TOctree

TOctree::TOctree(const TOctreeLimits& Limits, const TBox3D& RootBox, TOctreeNodeClass ANodeClass,
                 bool AItemsInInnerNodes)
    : FNodeClass(ANodeClass), FItemsInInnerNodes(AItemsInInnerNodes) {
  const TOctreeLimits limits = ClampOctreeLimits(Limits);
  FMaxDepth = limits.MaxDepth;
  FLeafCapacity = limits.LeafCapacity;
  // The limits must be in place by now, because the root is a leaf and reads the capacity to
  // reserve its list.
  FRoot = TOctreeNode::Create(RootBox, this, nullptr, 0, true);
}

TOctree::~TOctree() = default;

void TOctree::ResetRoot(int32_t NewMaxDepth) {
  // A copy, since the next line destroys the node that owns the box. Node pointers taken earlier
  // dangle from then on.
  const TBox3D box = FRoot->Box();
  FRoot.reset();
  // Destroyed nodes do not subtract themselves, so the counters are cleared by hand, and before
  // Create, which counts the new root as one leaf.
  LeafNodesCount = 0;
  InnerNodesCount = 0;
  ItemsInLeavesCount = 0;
  FItemsAdded = 0;
  // At depth 0 the root never splits and holds all items itself.
  FMaxDepth = std::max(NewMaxDepth, 0);
  FRoot = TOctreeNode::Create(box, this, nullptr, 0, true);
}

std::string TOctree::Statistics() const { return std::string(); }

}  // namespace ostrel
