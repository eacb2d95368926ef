/*
 * Keeps triangles in a single array, lets the tree's leaves hold indices into it, and tests a
 * leaf's triangles against a query. AddItemTriangle fills two arrays in step, the full records and
 * the packed FHitData, then places the index in the tree and rebuilds it shallower if it holds too
 * many references. Sphere, circle, point and box queries read the records; segments and rays read
 * the packed data and remember each answer under the query's tag, so that a triangle met again in
 * another leaf need not be tested twice.
 */
#include "scene/OstrelInternalTriangleOctree.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// PutItemIntoChildren relies on this: with a NaN coordinate its std::min and std::max would depend
// on the argument order.
bool TriangleFinite(const TTriangle3& T) {
  for (const TVector3& v : T.Data)
    for (float c : v.Data)
      if (!std::isfinite(c)) return false;
  return true;
}

// Whether a hit passes the common filters of the leaf tests.
inline bool Accepted(const TTriangle* Triangle, const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc,
                     const TObject* Tree) {
  return Triangle != IgnoreTriangle && (!IgnoreFunc || !IgnoreFunc(Tree, Triangle));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TTriangleOctreeNode

std::vector<TTriangle>& TTriangleOctreeNode::Records() const {
  return static_cast<TTriangleOctree*>(Tree())->Triangles();
}

// The address points into the tree's array, so adding a triangle can make it invalid.
TTriangle* TTriangleOctreeNode::Triangle(int64_t I) const { return &Records()[(*Items())[I]]; }

TBox3D TTriangleOctreeNode::ItemBox(int32_t ItemIndex) const {
  return TriangleBoundingBox(Records()[ItemIndex].Local.Triangle);
}

void TTriangleOctreeNode::PutItemIntoChildren(int32_t ItemIndex) {
  const TTriangle3& triangle = Records()[ItemIndex].Local.Triangle;
  // The triangle's box by plain comparisons: the coordinates are finite, so this is
  // TriangleBoundingBox up to the sign of a zero, which no comparison sees.
  TBox3D box;
  for (int a = 0; a < 3; ++a) {
    const float c0 = triangle.Data[0].Data[a], c1 = triangle.Data[1].Data[a], c2 = triangle.Data[2].Data[a];
    box.Data[0].Data[a] = std::min(c0, std::min(c1, c2));
    box.Data[1].Data[a] = std::max(c0, std::max(c1, c2));
  }
  const TOctreeChildrenRange range = ChildrenWithBox(box);
  // A range of one child receives the triangle whatever the exact test answers.
  if (range.Low[0] == range.High[0] && range.Low[1] == range.High[1] && range.Low[2] == range.High[2]) {
    Child(TOctreeChildPosition{{range.Low[0], range.Low[1], range.Low[2]}})->AddItem(ItemIndex);
    return;
  }
  bool added = false;
  ForEachChildInRange(range, [&](int Index) {
    TOctreeNode* child = Child(Index);
    // The triangle's box can reach children that the triangle misses. With a split at 0 and
    // corners (-1, -1), (-0.8, -1), (1, 0.8) in X and Y, the box spans both halves of each axis,
    // but the triangle reaches only y = -0.1 at x = 0 and stays out of the upper left.
    if (child->Box().IsTriangleCollision(triangle)) {
      child->AddItem(ItemIndex);
      added = true;
    }
    return false;
  });
  // If the exact test turns the triangle away from every child, it goes to all of them, since a
  // triangle in no leaf would never be found.
  if (!added)
    ForEachChildInRange(range, [&](int Index) {
      Child(Index)->AddItem(ItemIndex);
      return false;
    });
}

namespace {

// The first record of the leaf's items, in list order, that passes Test and the common
// filters; each record tested counts in TriangleCollisionTestsCounter.
template <class F>
TTriangle* LeafFirst(TTriangle* Records, const TLongIntList& Items, const TObject* Tree,
                     const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc, F&& Test) {
  const int32_t* items = Items.L();
  const int64_t n = Items.Count();
  for (int64_t i = 0; i < n; ++i) {
    TTriangle* t = Records + items[i];
    ++TriangleCollisionTestsCounter;
    // Test comes first, so IgnoreFunc is called only for triangles that meet the query. The
    // counter rises for ignored triangles too.
    if (Test(*t) && Accepted(t, IgnoreTriangle, IgnoreFunc, Tree)) return t;
  }
  return nullptr;
}

}  // namespace

TTriangle* TTriangleOctreeNode::LeafSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                           const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc, [&](const TTriangle& t) {
    return TriangleSphereCollision(t.Local.Triangle, t.Local.Plane, Pos, Radius);
  });
}

TTriangle* TTriangleOctreeNode::LeafSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                             const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc, [&](const TTriangle& t) {
    return TriangleSphereCollision2D(t.Local.Triangle, Pos2D, Radius);
  });
}

TTriangle* TTriangleOctreeNode::LeafPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                            const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc,
                   [&](const TTriangle& t) { return PointWithinTriangle2D(Point2D, t.Local.Triangle); });
}

TTriangle* TTriangleOctreeNode::LeafBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                        const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafFirst(Records().data(), *Items(), Tree(), IgnoreTriangle, IgnoreFunc,
                   [&](const TTriangle& t) { return ABox.IsTriangleCollision(t.Local.Triangle); });
}

namespace {

// The segment (Ray false: Second is Pos2) and ray (Ray true: Second is the direction) test of
// one record, on its packed data: the plane met at t (0 <= t <= 1 for a segment, t >= 0 for a
// ray), then the point inside the triangle. The same operations, in the same order, as the
// record's TryTriangleSegmentCollision / TryTriangleRayCollision.
template <bool Ray>
inline bool PathHitsTriangle(TVector3& Intersection, float& T, const TVector3& Normal, float PlaneD,
                             const TVector3& P0, const TVector3& EdgeNormalS, float DenominatorS,
                             const TVector3& EdgeNormalT, float DenominatorT, const TVector3& Start,
                             const TVector3& Vector) {
  const float x = TVector3::DotProduct(Normal, Vector);
  if (FloatIsZero(x)) return false;
  // Solves Normal * (Start + t * Vector) + PlaneD = 0. For the plane z = 2 (PlaneD -2), a start at
  // z = 5 and a vector of -6 in z, t = -(5 - 2) / -6 = 0.5.
  const float t = -(TVector3::DotProduct(Normal, Start) + PlaneD) / x;
  // The tests are negated so that a NaN t is rejected too.
  if (Ray ? !(t >= 0) : !(t >= 0 && t <= 1)) return false;
  const TVector3 p = Start + Vector * t;
  const TVector3 d = p - P0;
  // EdgeNormalS is perpendicular to the second edge from P0, so the dot product leaves only the
  // first edge's share. For edges (4, 0, 0) and (0, 2, 0), normal (0, 0, 1) and d = (1, 1, 0), s =
  // 2 / 8 = 0.25 and u = -4 / -8 = 0.5.
  const float s = TVector3::DotProduct(d, EdgeNormalS) / DenominatorS;
  const float u = TVector3::DotProduct(d, EdgeNormalT) / DenominatorT;
  if (!detail::WithinTriangleBounds(s, u)) return false;
  Intersection = p;
  T = t;
  return true;
}

}  // namespace

template <bool Ray>
TTriangle* TTriangleOctreeNode::LeafPath(TVector3& Intersection, float& Distance, const TVector3& Start,
                                         const TVector3& Second, int64_t Tag, bool Closest,
                                         const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                         const TTriangleIgnoreFunc& IgnoreFunc) {
  TTriangleOctree& tree = *static_cast<TTriangleOctree*>(Tree());
  TTriangle* const records = tree.FTriangles.data();
  TTriangleOctree::THitData* const hitData = tree.FHitData.data();
  // Must come before any Memo is read, as it may rewrite them all. It resizes nothing, so hitData
  // stays valid.
  const uint32_t tagWord = tree.MemoWindowFor(Tag);
  Distance = 0;
  const TVector3 vector = Ray ? Second : Second - Start;
  const int32_t* items = Items()->L();
  const int64_t n = Items()->Count();
  // The records' lines are independent: ask for them all before the first is needed.
  for (int64_t i = 0; i < n; ++i) __builtin_prefetch(hitData + items[i]);
  TTriangle* result = nullptr;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t index = items[i];
    TTriangle* t = records + index;
    TTriangleOctree::THitData& h = hitData[index];
    TVector3 hit;
    float hitDistance;
    // The lowest bit of Memo tells hit from miss, and setting it on both sides compares only the
    // tag part: for a tag word of 8, a miss is 8, a hit is 9, and both match. The path itself is
    // not compared, so one tag must not serve two different paths.
    if ((h.Memo | 1) == (tagWord | 1)) {
      // Remembered from another leaf of this query.
      if (!TTriangleOctree::MemoWordHit(h.Memo)) continue;
      hit = t->MailboxIntersection;
      hitDistance = t->MailboxDistance;
    } else {
      ++TriangleCollisionTestsCounter;
      const bool collides = PathHitsTriangle<Ray>(hit, hitDistance, h.Normal, h.PlaneD, h.P0, h.EdgeNormalS,
                                                  h.DenominatorS, h.EdgeNormalT, h.DenominatorT, Start, vector);
      // Misses are remembered as well. The tag and the hit flag also go into the record, because
      // RecordMemoWord rebuilds Memo from them when the window moves.
      h.Memo = tagWord | uint32_t(collides);
      t->MailboxTag = Tag;
      t->MailboxHit = collides;
      if (!collides) continue;
      t->MailboxIntersection = hit;
      t->MailboxDistance = hitDistance;
    }
    // The filters run after the answer is stored, so the memory holds pure geometry and does not
    // depend on what this call ignores.
    if (t == IgnoreTriangle) continue;
    if (IgnoreHitAtStart && TVector3::Equals(hit, Start)) continue;
    if (IgnoreFunc && IgnoreFunc(&tree, t)) continue;
    if (!Closest) {
      Intersection = hit;
      Distance = hitDistance;
      return t;
    }
    // Distance was set to 0 above, so the first accepted hit must be taken without comparing. On
    // equal distances the earlier item stays.
    if (!result || hitDistance < Distance) {
      result = t;
      Intersection = hit;
      Distance = hitDistance;
    }
  }
  return result;
}

TTriangle* TTriangleOctreeNode::LeafSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                            const TVector3& Pos2, int64_t Tag, bool Closest,
                                            const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                            const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafPath<false>(Intersection, Distance, Pos1, Pos2, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart,
                         IgnoreFunc);
}

TTriangle* TTriangleOctreeNode::LeafRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                        const TVector3& RayDirection, int64_t Tag, bool Closest,
                                        const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                        const TTriangleIgnoreFunc& IgnoreFunc) {
  return LeafPath<true>(Intersection, Distance, RayOrigin, RayDirection, Tag, Closest, IgnoreTriangle,
                        IgnoreHitAtStart, IgnoreFunc);
}

// ---------------------------------------------------------------------------------------------
// TTriangleOctree

TTriangleOctree::TTriangleOctree(const TOctreeLimits& Limits, const TBox3D& RootBox)
    : TBaseTrianglesOctree(Limits, RootBox, OctreeNodeClass<TTriangleOctreeNode>(), false) {}

TTriangleOctree::~TTriangleOctree() = default;

void TTriangleOctree::ReserveTriangles(int64_t Count) {
  // A negative count would become a huge size_t.
  if (Count <= 0) return;
  FTriangles.reserve(static_cast<size_t>(Count));
  FHitData.reserve(static_cast<size_t>(Count));
}

void TTriangleOctree::AddItemTriangle(TObject* Shape, const TTriangle3& Triangle, const TTriangle3& Normal,
                                      const TTriangle4& TexCoord, const TFaceIndex& Face) {
  // A refused triangle leaves no record, so indices follow the accepted triangles and not the
  // calls.
  if (!Triangle.IsValid() || !TriangleFinite(Triangle)) return;
  FTriangles.emplace_back();
  TTriangle& record = FTriangles.back();
  record.Init(Shape, Triangle, Normal, TexCoord, Face);
  // Entry i of FHitData must describe record i: LeafPath uses one index for both arrays.
  THitData& h = FHitData.emplace_back();
  h.Normal = record.Local.Plane.XYZ();
  h.PlaneD = record.Local.Plane.Data[3];
  const TTriangle3& local = record.Local.Triangle;
  h.P0 = local.Data[0];
  const TVector3 v = local.Data[1] - local.Data[0];
  const TVector3 w = local.Data[2] - local.Data[0];
  // Each edge normal lies in the triangle's plane, perpendicular to one edge, so its denominator
  // involves only the other edge.
  h.EdgeNormalS = TVector3::CrossProduct(w, h.Normal);
  h.EdgeNormalT = TVector3::CrossProduct(v, h.Normal);
  h.DenominatorS = TVector3::DotProduct(v, h.EdgeNormalS);
  h.DenominatorT = TVector3::DotProduct(w, h.EdgeNormalT);
  h.Memo = RecordMemoWord(record);
  FTrianglesBox.Include(TriangleBoundingBox(local));
  // The record must be complete first, since placing an item can read its triangle back by index.
  Root()->AddItem(static_cast<int32_t>(FTriangles.size() - 1));
  // Cells split too deep for the triangles that keep crossing them: the records are placed
  // again in a tree of half the depth, down to a single leaf, which always fits.
  while (OverReferenceLimit()) {
    // From a depth of 10 the tries go 5, 2, 1, 0 for as long as the limit is exceeded. Records and
    // packed data stay as they are.
    ResetRoot(MaxDepth() / 2);
    const int32_t count = static_cast<int32_t>(FTriangles.size());
    // Stopping early saves work on a depth that has already failed. The outer loop ends only after
    // a pass that stayed within the limit, so every record is placed.
    for (int32_t i = 0; i < count && !OverReferenceLimit(); ++i) Root()->AddItem(i);
  }
}

uint32_t TTriangleOctree::RecordMemoWord(const TTriangle& Record) const {
  // One unsigned comparison covers both ends of the window: with a base of 100, tag 99 wraps to
  // 2^64 - 1 and is outside. The 0 stands for nothing remembered.
  if (uint64_t(Record.MailboxTag) - uint64_t(FMemoBase) >= MemoWindow) return 0;
  return MemoWord(Record.MailboxTag, Record.MailboxHit);
}

uint32_t TTriangleOctree::MemoWindowFor(int64_t Tag) {
  if (uint64_t(Tag) - uint64_t(FMemoBase) >= MemoWindow) {
    FMemoBase = Tag;
    // All words are rebuilt when the base moves, so that one made under the old base is not taken
    // for a new tag's. This visits every record: tags that rise slowly keep it rare, while a tag
    // below the base triggers it at once.
    for (size_t i = 0; i < FTriangles.size(); ++i) FHitData[i].Memo = RecordMemoWord(FTriangles[i]);
  }
  return MemoWord(Tag, false);
}

void TTriangleOctree::EnumerateTriangles(const TEnumerateTriangleFunc& Callback) {
  // Records come in the order they were added, with the world part as last left. Callback must not
  // add triangles, which could move the array during the loop.
  for (TTriangle& t : FTriangles) Callback(&t);
}

std::string TTriangleOctree::Statistics() const {
  std::string result = "\r\n";
  // Also keeps a count of 0 out of the division below.
  if (FTriangles.empty()) return result + "  Empty octree - no triangles defined.\r\n";
  const int64_t count = static_cast<int64_t>(FTriangles.size());
  return result + Format("  %d items (=triangles) defined for octree, %d items in octree's leafs\r\n"
                         "  - so each triangle is present in tree about %f times.\r\n",
                         count, ItemsInLeavesCount, double(ItemsInLeavesCount) / double(count));
}

void TriangleUpdateWorld(TTriangle& Triangle, const TMatrix4& Transform) {
  // Starting from Local each time keeps rounding from building up over repeated moves. Plane and
  // area are taken from the new world triangle, so this line must come first, and they follow
  // uneven scales too.
  Triangle.World.Triangle = Triangle.Local.Triangle.Transform(Transform);
  Triangle.World.Plane = Triangle.World.Triangle.NormalizedPlane();
  Triangle.World.Area = Triangle.World.Triangle.Area();
}

}  // namespace ostrel
