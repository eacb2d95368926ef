/*
 * Tests the octree with a small concrete tree whose items are axis-aligned boxes. `TBoxOctree`
 * keeps the boxes and passes their indexes to the root; a node looks a box up through its tree and
 * hands the index to every child the box touches. The tests then check when a leaf splits, where
 * boundary cases land, what a frustum query reports and how limits are applied. Leaf totals count
 * an item once per leaf that holds it, so one box may add up to eight after a single split.
 */
#include "base/OstrelInternalOctree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"

namespace ostrel {
namespace {

// An octree of boxes: an item goes into every child its box's range names.
class TBoxOctree;

class TBoxOctreeNode : public TOctreeNode {
public:
  using TOctreeNode::TOctreeNode;
  TBox3D ItemBox(int32_t ItemIndex) const override;
  // Both ends of the range are inclusive, and `Low` and `High` hold one flag per axis, false for
  // the lower half. A box crossing the middle on one axis goes into two children, on all three
  // into eight. The index gives x the weight 4, y 2 and z 1, so upper x, lower y, upper z is child
  // 5.
  void PutItemIntoChildren(int32_t ItemIndex) override {
    const TOctreeChildrenRange r = ChildrenWithBox(ItemBox(ItemIndex));
    for (int x = r.Low[0]; x <= int(r.High[0]); ++x)
      for (int y = r.Low[1]; y <= int(r.High[1]); ++y)
        for (int z = r.Low[2]; z <= int(r.High[2]); ++z) Child(x * 4 + y * 2 + z)->AddItem(ItemIndex);
  }
};

class TBoxOctree : public TOctree {
public:
  TBoxOctree(const TOctreeLimits& Limits, const TBox3D& RootBox, bool ItemsInInner)
      : TOctree(Limits, RootBox, OctreeNodeClass<TBoxOctreeNode>(), ItemsInInner) {}
  std::vector<TBox3D> Boxes;
  int64_t ItemsCount() const override { return static_cast<int64_t>(Boxes.size()); }
  // The box must be in `Boxes` before its index is passed on, since adding to a full leaf can
  // split it and the nodes then look up `ItemBox` for that index.
  void Add(const TBox3D& B) {
    Boxes.push_back(B);
    Root()->AddItem(static_cast<int32_t>(Boxes.size() - 1));
  }
};

TBox3D TBoxOctreeNode::ItemBox(int32_t ItemIndex) const {
  return static_cast<TBoxOctree*>(Tree())->Boxes[ItemIndex];
}

TBox3D Cube(float MinX, float MinY, float MinZ, float Size) {
  return TBox3D(TVector3(MinX, MinY, MinZ), TVector3(MinX + Size, MinY + Size, MinZ + Size));
}

const TBox3D RootBox(TVector3(0, 0, 0), TVector3(8, 8, 8));

// A box-shaped frustum: inside where Min <= p <= Max.
TFrustum BoxFrustum(const TVector3& Min, const TVector3& Max) {
  // A point is inside a plane (a, b, c, d) when a*x + b*y + c*z + d >= 0. With a `Min` x of 0.1,
  // plane 0 is (1, 0, 0, -0.1), so x = 1 gives 0.9 and is inside, while x = 0 gives -0.1 and is
  // outside.
  TFrustum f;
  f.Planes[0] = TVector4(1, 0, 0, -Min.Data[0]);
  f.Planes[1] = TVector4(-1, 0, 0, Max.Data[0]);
  f.Planes[2] = TVector4(0, 1, 0, -Min.Data[1]);
  f.Planes[3] = TVector4(0, -1, 0, Max.Data[1]);
  f.Planes[4] = TVector4(0, 0, 1, -Min.Data[2]);
  f.Planes[5] = TVector4(0, 0, -1, Max.Data[2]);
  return f;
}

struct TReported {
  std::vector<std::pair<int32_t, bool>> Items;
  void Item(int32_t Index, bool ForSure) { Items.emplace_back(Index, ForSure); }
};

TEST(OstrelInternalOctree, EmptyRootBoxMakesLeafWithZeroMiddleAndNeverSplits) {
  TBoxOctree tree({10, 2}, TBox3D::Empty(), false);
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_TRUE(TVector3::PerfectlyEquals(tree.Root()->Middle(), TVector3(0, 0, 0)));
  EXPECT_EQ(tree.Root()->SphereRadiusSqr(), 0);
  // Boxes holding the middle point: the split is useless and is never tried again.
  tree.Add(Cube(-1, -1, -1, 2));
  tree.Add(Cube(-2, -2, -2, 4));
  EXPECT_FALSE(tree.Root()->SplitUseless());
  // This third item finds the leaf at its capacity of 2, so a split is considered. The cube ends
  // at 0, exactly on the middle, which still counts as touching both halves, so all three boxes
  // would go to all eight children and nothing would be separated.
  tree.Add(Cube(-1, -1, -1, 1));
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_TRUE(tree.Root()->SplitUseless());
  // These two cubes lie wholly in the upper half on every axis and could be separated from the
  // others, but the flag already set keeps the leaf whole.
  tree.Add(Cube(5, 5, 5, 1));
  tree.Add(Cube(6, 6, 6, 1));
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_EQ(tree.Root()->ItemsCount(), 5);
  EXPECT_EQ(tree.ItemsInLeavesCount, 5);
  EXPECT_EQ(tree.LeafNodesCount, 1);
  EXPECT_EQ(tree.InnerNodesCount, 0);
}

TEST(OstrelInternalOctree, NonLeafWithEmptyBoxFailsTheCheck) {
  TBoxOctree tree({10, 2}, RootBox, false);
  try {
    TOctreeNode::Create(TBox3D::Empty(), &tree, nullptr, 0, false);
    FAIL() << "no exception";
  } catch (const ECheckFailed& e) {
    EXPECT_STREQ(e.what(), "TOctreeNode.Create error: attempt to create non-leaf node with empty bounding box");
  }
  // A NaN box counts as empty.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(TOctreeNode::Create(TBox3D(TVector3(nan, 0, 0), TVector3(1, 1, 1)), &tree, nullptr, 0, false),
               ECheckFailed);
  TBoxOctree nanTree({10, 2}, TBox3D(TVector3(nan, 0, 0), TVector3(1, 1, 1)), false);
  EXPECT_TRUE(nanTree.Root()->Box().IsEmpty());
  EXPECT_TRUE(TVector3::PerfectlyEquals(nanTree.Root()->Middle(), TVector3(0, 0, 0)));
}

TEST(OstrelInternalOctree, SplitsOnlyWhenCountEqualsCapacity) {
  TBoxOctree tree({10, 3}, RootBox, false);
  tree.Add(Cube(0, 0, 0, 1));
  tree.Add(Cube(5, 5, 5, 1));
  tree.Add(Cube(0, 5, 0, 1));
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_EQ(tree.Root()->Items()->Capacity(), 4);  // max(3 div 4, 4)
  // The fourth item finds the leaf full: it splits, every item is redistributed.
  tree.Add(Cube(3, 3, 3, 2));  // straddles the middle on all axes: all eight children
  const TOctreeNode* root = tree.Root();
  ASSERT_FALSE(root->IsLeaf());
  EXPECT_EQ(root->Items(), nullptr);
  EXPECT_EQ(tree.LeafNodesCount, 8);
  EXPECT_EQ(tree.InnerNodesCount, 1);
  // The first three cubes land in one child each (0, 7 and 2) and the fourth in all eight, so the
  // leaves hold 11 entries for four items.
  EXPECT_EQ(tree.ItemsInLeavesCount, 3 + 8);
  EXPECT_EQ(root->Child(false, false, false)->ItemsCount(), 2);
  EXPECT_EQ(root->Child(true, true, true)->ItemsCount(), 2);
  EXPECT_EQ(root->Child(false, true, false)->ItemsCount(), 2);
  EXPECT_EQ(root->Child(true, false, false)->ItemsCount(), 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(root->Child(i)->IsLeaf());
    EXPECT_EQ(root->Child(i)->Depth(), 1);
    EXPECT_EQ(root->Child(i)->Parent(), root);
    EXPECT_TRUE(root->Child(i)->Counted());
  }
  // The parent marks exactly its children that hold items.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(root->ChildHasItems(i), root->Child(i)->ItemsCount() > 0) << i;
  EXPECT_FALSE(root->Child(0)->ChildHasItems(0));  // a leaf has no children
  EXPECT_TRUE(TVector3::PerfectlyEquals(root->Child(5)->Box().Min(), TVector3(4, 0, 4)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(root->Child(5)->Box().Max(), TVector3(8, 4, 8)));
  // Items kept in inner nodes: the inner node lists every item.
  TBoxOctree inner({10, 3}, RootBox, true);
  for (const TBox3D& b : tree.Boxes) inner.Add(b);
  inner.Add(Cube(6, 6, 6, 1));
  ASSERT_NE(inner.Root()->Items(), nullptr);
  EXPECT_EQ(inner.Root()->ItemsCount(), 5);
  // The added cube reaches child 7 alone, so the leaf entries grow from 11 to 12, while the root
  // lists each of the five items once.
  EXPECT_EQ(inner.ItemsInLeavesCount, 3 + 8 + 1);
}

TEST(OstrelInternalOctree, MaxDepthZeroNeverSplits) {
  TBoxOctree tree({0, 2}, RootBox, false);
  for (int i = 0; i < 50; ++i) tree.Add(Cube(float(i % 7), float(i % 5), float(i % 3), 0.5f));
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_EQ(tree.Root()->ItemsCount(), 50);
  EXPECT_EQ(tree.LeafNodesCount, 1);
}

TEST(OstrelInternalOctree, PlacementOnTheMiddlePlane) {
  struct TCase {
    float Min, Max;
    // `Low` and `High` tell whether the range starts and ends in the upper half, so false, true
    // means both halves.
    bool Low, High;  // the x range expected
  };
  const TCase cases[] = {
      {1, 4, false, true},   // maximum on the middle: both halves
      {4, 5, true, true},    // minimum on the middle: upper only
      {1, 3.9f, false, false},
      {3.9f, 4.1f, false, true},
      {4, 4, true, true},    // a flat box on the plane belongs to the upper half
  };
  TBoxOctree tree({10, 1}, RootBox, false);
  for (const TCase& c : cases) {
    const TOctreeChildrenRange r =
        tree.Root()->ChildrenWithBox(TBox3D(TVector3(c.Min, 1, 5), TVector3(c.Max, 2, 6)));
    EXPECT_EQ(r.Low[0], c.Low) << c.Min << " " << c.Max;
    EXPECT_EQ(r.High[0], c.High) << c.Min << " " << c.Max;
    EXPECT_FALSE(r.Low[1]);
    EXPECT_FALSE(r.High[1]);
    EXPECT_TRUE(r.Low[2]);
    EXPECT_TRUE(r.High[2]);
    // A 2D box says nothing about z, so the range must cover both z halves.
    const TOctreeChildrenRange r2 = tree.Root()->ChildrenWithBox2D(TVector2(c.Min, 5), TVector2(c.Max, 6));
    EXPECT_EQ(r2.Low[0], c.Low);
    EXPECT_TRUE(r2.Low[1]);
    EXPECT_FALSE(r2.Low[2]);
    EXPECT_TRUE(r2.High[2]);
  }
  // A point takes exactly one child: x = 4 on the middle goes to the upper half and y = 3.99 to
  // the lower, giving 4 + 0 + 1 = 5.
  const TOctreeChildPosition p = tree.Root()->ChildWithPoint(TVector3(4, 3.99f, 8));
  EXPECT_TRUE(p.Data[0]);
  EXPECT_FALSE(p.Data[1]);
  EXPECT_TRUE(p.Data[2]);
  EXPECT_EQ(p.Index(), 5);
  // Through a split: the box touching the middle from below lands in both x halves.
  TBoxOctree split({10, 2}, RootBox, false);
  split.Add(Cube(0, 0, 0, 1));
  split.Add(Cube(6, 6, 6, 1));
  split.Add(TBox3D(TVector3(2, 1, 1), TVector3(4, 2, 2)));
  ASSERT_FALSE(split.Root()->IsLeaf());
  EXPECT_EQ(split.Root()->Child(false, false, false)->ItemsCount(), 2);
  EXPECT_EQ(split.Root()->Child(true, false, false)->ItemsCount(), 1);
  // A box starting on the middle goes only to the upper x half, so child 4 gains an item and child
  // 0 does not.
  split.Add(TBox3D(TVector3(4, 1, 1), TVector3(5, 2, 2)));
  EXPECT_EQ(split.Root()->Child(false, false, false)->ItemsCount(), 2);
  EXPECT_EQ(split.Root()->Child(true, false, false)->ItemsCount(), 2);
}

TEST(OstrelInternalOctree, FullyInsideFrustumReportsInBothTreeStyles) {
  for (bool itemsInInner : {true, false}) {
    SCOPED_TRACE(itemsInInner);
    TBoxOctree tree({10, 2}, RootBox, itemsInInner);
    tree.Add(Cube(0.5f, 0.5f, 0.5f, 1));  // child 0 only
    tree.Add(Cube(5, 5, 5, 1));           // child 7 only
    tree.Add(Cube(3, 3, 3, 2));           // every child
    ASSERT_FALSE(tree.Root()->IsLeaf());
    TReported all;
    tree.EnumerateFrustumItems(BoxFrustum(TVector3(-1, -1, -1), TVector3(9, 9, 9)),
                               TEnumerateOctreeItemsFunc::Make(&all, &TReported::Item));
    std::vector<int32_t> indexes;
    for (const auto& [index, forSure] : all.Items) {
      EXPECT_TRUE(forSure);
      indexes.push_back(index);
    }
    // Without items in inner nodes an item is reported once per leaf that holds it; sorting first
    // puts the copies side by side, which `std::unique` needs.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 2}));
    if (itemsInInner) {
      EXPECT_EQ(all.Items.size(), 3u);  // the root's own list, children not visited
    } else {
      EXPECT_EQ(all.Items.size(), 1u + 1u + 8u);  // every leaf copy
    }
    // Partly inside: only the children the frustum touches, their items not for sure.
    TReported part;
    tree.EnumerateFrustumItems(BoxFrustum(TVector3(0.1f, 0.1f, 0.1f), TVector3(1, 1, 1)),
                               TEnumerateOctreeItemsFunc::Make(&part, &TReported::Item));
    ASSERT_EQ(part.Items.size(), 2u);
    EXPECT_EQ(part.Items[0], std::make_pair(int32_t(0), false));
    // Item 2 spans 3 to 5 and does not meet this frustum, which ends at 1. It is reported because
    // child 0 holds it and the frustum touches that child's box; hence `ForSure` is false.
    EXPECT_EQ(part.Items[1], std::make_pair(int32_t(2), false));
    // Outside: nothing.
    TReported none;
    tree.EnumerateFrustumItems(BoxFrustum(TVector3(20, 20, 20), TVector3(30, 30, 30)),
                               TEnumerateOctreeItemsFunc::Make(&none, &TReported::Item));
    EXPECT_TRUE(none.Items.empty());
  }
}

TEST(OstrelInternalOctree, PushChildrenNearestLastOrder) {
  TBoxOctree tree({10, 1}, RootBox, false);
  tree.Add(Cube(0, 0, 0, 1));
  tree.Add(Cube(6, 6, 6, 1));
  ASSERT_FALSE(tree.Root()->IsLeaf());
  std::vector<TOctreeNode*> stack;
  // A traversal that pops from the back visits the child holding the point first. The opposite
  // corner, child 2, is pushed first, and all eight go in although only 0 and 7 hold items.
  tree.Root()->PushChildrenNearestLast(stack, TVector3(7, 1, 7));  // child (1, 0, 1) = 5
  std::vector<int> order;
  for (TOctreeNode* n : stack)
    for (int i = 0; i < 8; ++i)
      if (tree.Root()->Child(i) == n) order.push_back(i);
  // (¬a,¬b,¬c), (a,¬b,¬c), (¬a,b,¬c), (¬a,¬b,c), (¬a,b,c), (a,¬b,c), (a,b,¬c), (a,b,c)
  EXPECT_EQ(order, (std::vector<int>{2, 6, 0, 3, 1, 7, 4, 5}));
  std::vector<TOctreeNode*> leafStack;
  tree.Root()->Child(0)->PushChildrenNearestLast(leafStack, TVector3(0, 0, 0));
  EXPECT_TRUE(leafStack.empty());
}

TEST(OstrelInternalOctree, BackToLeafIsRefused) {
  TBoxOctree tree({10, 1}, RootBox, false);
  tree.Add(Cube(0, 0, 0, 1));
  tree.Add(Cube(6, 6, 6, 1));
  ASSERT_FALSE(tree.Root()->IsLeaf());
  try {
    tree.Root()->SetLeaf(true);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TODO -- setting from not-leaf back to leaf not implemented yet (because not used anywhere)");
  }
  EXPECT_EQ(tree.Statistics(), "");
}

struct TWarnings {
  std::vector<std::string> Messages;
  void Warned(const std::string&, const std::string& Message) { Messages.push_back(Message); }
};

TEST(OstrelInternalOctree, LimitsAboveTheCaps) {
  TWarnings warnings;
  // The handler is attached before the trees are built, since the depth warning comes from their
  // construction, and detached before `warnings` goes out of scope. A second `MakeMethod` with the
  // same object and method is enough for the removal.
  ApplicationProperties()->OnWarning.Add(MakeMethod(&warnings, &TWarnings::Warned));
  TBoxOctree deep({1000, 2000000000}, RootBox, false);
  TBoxOctree fine({32, 20}, RootBox, false);
  ApplicationProperties()->OnWarning.Remove(MakeMethod(&warnings, &TWarnings::Warned));
  EXPECT_EQ(deep.MaxDepth(), 32);
  // The capacity is kept as asked; only the first reservation is capped, where a quarter of it
  // would be 500000000 entries.
  EXPECT_EQ(deep.LeafCapacity(), 2000000000);
  EXPECT_EQ(fine.MaxDepth(), 32);
  ASSERT_EQ(warnings.Messages.size(), 1u);
  EXPECT_EQ(warnings.Messages[0], "Octree maximum depth 1000 is too large, using 32");
  // The huge capacity does not reserve a huge list.
  EXPECT_LE(deep.Root()->Items()->Capacity(), OctreeMaxItemsReserve);
}

}  // namespace
}  // namespace ostrel
