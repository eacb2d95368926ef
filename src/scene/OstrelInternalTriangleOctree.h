// The octree of one shape's triangles, in the shape's local coordinates, answering the
// collision queries of the triangle-holding octrees with exact leaf tests.
//
// The triangle records live in one vector owned by the tree. Reserve it for the triangles
// to come (ReserveTriangles) before adding: pointers to records (query results, ignore
// arguments, the records' remembered ray answers) stay valid as long as no record is added
// beyond the reserved capacity, and records are never removed, so an item index stays valid
// for the tree's life. A record's local part is fixed once added (the tree keeps data
// derived from it for the ray and segment tests); the world part is the owner's to refresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/X3DTriangles.h"

namespace ostrel {

class TShape;
class TX3DGraphTraverseState;

// The triangle octree's node: the leaf tests over its triangles.
class TTriangleOctreeNode : public TBaseTrianglesOctreeNode {
  OSTREL_CLASS(TTriangleOctreeNode, TBaseTrianglesOctreeNode)
public:
  using TBaseTrianglesOctreeNode::TBaseTrianglesOctreeNode;

  // The record of the node's I-th item.
  TTriangle* Triangle(int64_t I) const;

  // The local triangle's axis-aligned box.
  TBox3D ItemBox(int32_t ItemIndex) const override;
  // Every child in the box's children range that the triangle itself touches (exact test)
  // receives it; when the exact test rejects them all, every child of the range does.
  void PutItemIntoChildren(int32_t ItemIndex) override;

  TTriangle* LeafSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                        const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                          const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                         const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                     const TTriangleIgnoreFunc& IgnoreFunc) override;
  // Without Closest the first hit in list order; with Closest the hit of smallest parameter
  // (equal parameters keep the earlier). IgnoreHitAtStart skips a hit equal to the start
  // point (each component within the automatic tolerance).
  TTriangle* LeafSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1, const TVector3& Pos2,
                         int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                         const TTriangleIgnoreFunc& IgnoreFunc) override;
  TTriangle* LeafRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                     const TVector3& RayDirection, int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle,
                     bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) override;

  // The node queries are the walkers' answers (the base class's).

private:
  std::vector<TTriangle>& Records() const;
  // LeafSegment (Ray false: Second is Pos2) and LeafRay (Ray true: Second is the direction).
  template <bool Ray>
  TTriangle* LeafPath(TVector3& Intersection, float& Distance, const TVector3& Start, const TVector3& Second,
                      int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                      const TTriangleIgnoreFunc& IgnoreFunc);
};

// The octree of one shape's triangles (items kept in leaves only).
class TTriangleOctree : public TBaseTrianglesOctree {
  OSTREL_CLASS(TTriangleOctree, TBaseTrianglesOctree)
public:
  TTriangleOctree(const TOctreeLimits& Limits, const TBox3D& RootBox);
  ~TTriangleOctree() override;

  // The records; an item index is an index into it.
  std::vector<TTriangle>& Triangles() { return FTriangles; }
  const std::vector<TTriangle>& Triangles() const { return FTriangles; }
  // Reserves room for Count records in all (see the header comment).
  void ReserveTriangles(int64_t Count);

  // A triangle of zero area, or with a coordinate that is not finite, is not added (the
  // list and the tree stay unchanged). Otherwise a record is appended (local and world parts
  // from Triangle, the shape, no remembered ray test, the normals, texture coordinates and
  // face) and the root receives its index. Shape is the owning shape (a TShape), not owned.
  void AddItemTriangle(TObject* Shape, const TTriangle3& Triangle, const TTriangle3& Normal,
                       const TTriangle4& TexCoord, const TFaceIndex& Face);

  // The box of the records' local triangles (empty when there are none). It may differ from
  // the root box the tree was created over.
  const TBox3D& TrianglesBox() const { return FTrianglesBox; }

  int64_t ItemsCount() const override { return static_cast<int64_t>(FTriangles.size()); }
  int64_t TrianglesCount() const override { return static_cast<int64_t>(FTriangles.size()); }
  // Callback for every record in list order.
  void EnumerateTriangles(const TEnumerateTriangleFunc& Callback) override;
  // The same, refreshing each record's world part (TriangleUpdateWorld) just before its
  // callback. Needs the shape module, which defines TriangleUpdateWorld.
  void EnumerateTrianglesUpdateWorld(const TEnumerateTriangleFunc& Callback);

  // "\r\n" then "  Empty octree - no triangles defined.\r\n", or "  %d items (=triangles)
  // defined for octree, %d items in octree's leafs\r\n  - so each triangle is present in
  // tree about %f times.\r\n".
  std::string Statistics() const override;

private:
  friend class TTriangleOctreeNode;

  // What the ray and segment tests read of a record, in one cache line: the local plane,
  // vertex 0, and the edge normals with the denominators of the inside test, formed as the
  // record's own test forms them (so the answers are the record's to the bit), and a copy
  // of the record's tag memory (MemoWord).
  struct alignas(64) THitData {
    TVector3 Normal;
    float PlaneD = 0;
    TVector3 P0;
    float DenominatorS = 0;
    // (P2 - P0) x Normal and (P1 - P0) x Normal.
    TVector3 EdgeNormalS;
    float DenominatorT = 0;
    TVector3 EdgeNormalT;
    // The record's MailboxTag and MailboxHit: 0 when the tag is none or out of the window
    // FMemoBase .. FMemoBase + MemoWindow - 1, otherwise ((tag - FMemoBase + 1) << 1) | hit.
    uint32_t Memo = 0;
  };
  static_assert(sizeof(THitData) == 64);
  static constexpr uint64_t MemoWindow = (uint64_t(1) << 31) - 2;
  // The memo word of a tag (MemoWindowFor must have made the window hold it).
  uint32_t MemoWord(int64_t Tag, bool Hit) const {
    return (uint32_t(uint64_t(Tag) - uint64_t(FMemoBase) + 1) << 1) | uint32_t(Hit);
  }
  static bool MemoWordHit(uint32_t Word) { return (Word & 1) != 0; }
  // The memo word of a record's own memory (0 outside the window).
  uint32_t RecordMemoWord(const TTriangle& Record) const;
  // Moves the window to start at Tag when it does not hold Tag, copying the records' memory
  // into the memo words again; returns MemoWord(Tag, false) with the hit bit clear.
  uint32_t MemoWindowFor(int64_t Tag);

  std::vector<TTriangle> FTriangles;
  // Parallel to FTriangles, by item index.
  std::vector<THitData> FHitData;
  int64_t FMemoBase = 0;
  TBox3D FTrianglesBox = TBox3D::Empty();
};

// The operations on a triangle record that need its shape; they are defined with the shape
// classes. The owning shape (null when none).
TShape* TriangleShape(const TTriangle& Triangle);
// That shape's traverse state for the over-triangulating geometry.
TX3DGraphTraverseState* TriangleState(const TTriangle& Triangle);
// World part = local triangle with each vertex through the state's transformation matrix,
// world plane and area recomputed.
void TriangleUpdateWorld(TTriangle& Triangle);
// The world part from the local one through Transform (what TriangleUpdateWorld does with
// the state's matrix).
void TriangleUpdateWorld(TTriangle& Triangle, const TMatrix4& Transform);

inline void TTriangleOctree::EnumerateTrianglesUpdateWorld(const TEnumerateTriangleFunc& Callback) {
  for (TTriangle& t : FTriangles) {
    TriangleUpdateWorld(t);
    Callback(&t);
  }
}

}  // namespace ostrel
