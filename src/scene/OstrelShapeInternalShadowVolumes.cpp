#include "scene/OstrelShapeInternalShadowVolumes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

bool ShadowVolumeDiagnostics = false;

namespace {

// An edge not yet closed by a triangle running the other way, with its entry in the table.
struct TOpenEdge {
  int32_t VertexIndex;
  int32_t Triangle;
  TVector3 V0, V1;
  uint32_t Slot;
};

bool HasNaN(const TVector3& v) { return std::isnan(v.Data[0]) || std::isnan(v.Data[1]) || std::isnan(v.Data[2]); }

bool SamePoint(const TVector3& a, const TVector3& b) {
  return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2];
}

// The bits of a coordinate, with -0 as +0 so that points equal as numbers hash alike.
uint32_t CoordinateBits(float f) {
  if (f == 0) return 0;
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

uint32_t EdgeHash(const TVector3& v0, const TVector3& v1) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const TVector3* v : {&v0, &v1})
    for (float f : v->Data) {
      h ^= CoordinateBits(f);
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
  return static_cast<uint32_t>(h ^ (h >> 29));
}

// The open edges by their endpoints: an open-addressing table of positions in the open-edge
// list, several entries per key allowed (edges repeated with the same winding). Each open
// edge that is entered knows its slot. Edges with a NaN coordinate are never entered, as
// they never match.
class TOpenEdgeTable {
public:
  TOpenEdgeTable(std::vector<TOpenEdge>& edges, size_t expected) : FEdges(edges) {
    Resize(std::bit_ceil(std::max<size_t>(64, expected * 2)));
  }

  // The smallest position of an open edge from `v0` to `v1`; -1 when none.
  int32_t FindFirst(const TVector3& v0, const TVector3& v1, uint32_t hash) const {
    int32_t best = -1;
    for (size_t i = hash & FMask;; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (s.Index == Empty) break;
      if (s.Index >= 0 && s.Hash == hash && (best < 0 || s.Index < best)) {
        const TOpenEdge& e = FEdges[static_cast<size_t>(s.Index)];
        if (SamePoint(e.V0, v0) && SamePoint(e.V1, v1)) best = s.Index;
      }
    }
    return best;
  }

  // Warms the cache for a coming FindFirst of `hash`: its first slot, and the open edge that
  // slot names now.
  void Prefetch(uint32_t hash) const { __builtin_prefetch(&FSlots[hash & FMask]); }
  // The same for the entry of `edge` (the last open edge, renumbered when an edge closes).
  void PrefetchEntry(const TOpenEdge& edge) const { __builtin_prefetch(&FSlots[edge.Slot & FMask]); }
  void PrefetchEdge(uint32_t hash) const {
    const int32_t index = FSlots[hash & FMask].Index;
    if (index >= 0 && static_cast<size_t>(index) < FEdges.size()) __builtin_prefetch(&FEdges[static_cast<size_t>(index)]);
  }

  // Enters the open edge at `index`, the last one of the list.
  void Insert(uint32_t hash, int32_t index) {
    if ((FUsed + 1) * 2 > FSlots.size()) Rebuild(static_cast<size_t>(index));
    size_t i = hash & FMask;
    while (FSlots[i].Index >= 0) i = (i + 1) & FMask;
    if (FSlots[i].Index == Empty) ++FUsed;
    FSlots[i] = {hash, index};
    FEdges[static_cast<size_t>(index)].Slot = static_cast<uint32_t>(i);
    ++FLive;
  }

  // Removes the entry of the open edge `edge`.
  void Erase(const TOpenEdge& edge) {
    FSlots[edge.Slot].Index = Removed;
    --FLive;
  }

  // The entry of `edge` now names position `to`.
  void Renumber(const TOpenEdge& edge, int32_t to) { FSlots[edge.Slot].Index = to; }

private:
  static constexpr int32_t Empty = -1, Removed = -2;
  struct TSlot {
    uint32_t Hash;
    int32_t Index;
  };

  void Resize(size_t capacity) {
    FSlots.assign(capacity, TSlot{0, Empty});
    FMask = capacity - 1;
    FUsed = FLive = 0;
  }
  // Enters the open edges before `count` anew, dropping the removed entries; grows while the
  // live ones would fill over a quarter.
  void Rebuild(size_t count) {
    size_t capacity = FSlots.size();
    while ((FLive + 1) * 4 > capacity) capacity *= 2;
    Resize(capacity);
    for (size_t index = 0; index < count; ++index) {
      TOpenEdge& e = FEdges[index];
      if (HasNaN(e.V0) || HasNaN(e.V1)) continue;
      const uint32_t hash = EdgeHash(e.V0, e.V1);
      size_t i = hash & FMask;
      while (FSlots[i].Index != Empty) i = (i + 1) & FMask;
      FSlots[i] = {hash, static_cast<int32_t>(index)};
      e.Slot = static_cast<uint32_t>(i);
      ++FUsed;
      ++FLive;
    }
  }

  std::vector<TOpenEdge>& FEdges;
  std::vector<TSlot> FSlots;
  size_t FMask = 0, FUsed = 0, FLive = 0;
};

// The hashes of the edges of one triangle, looked up (end to start) and entered (start to
// end); zero for an edge with a NaN coordinate, which is neither.
struct TTriangleEdgeHashes {
  uint32_t Query[3], Entry[3];
  bool Comparable[3];
  void Compute(const TTriangle3& triangle) {
    for (int k = 0; k < 3; ++k) {
      const TVector3& start = triangle.Data[k];
      const TVector3& end = triangle.Data[(k + 1) % 3];
      Comparable[k] = !HasNaN(start) && !HasNaN(end);
      Query[k] = Comparable[k] ? EdgeHash(end, start) : 0;
      Entry[k] = Comparable[k] ? EdgeHash(start, end) : 0;
    }
  }
};

}  // namespace

void CalculateShadowVolumeEdges(std::span<const TTriangle3> triangles, TManifoldEdgeList& manifoldEdges,
                                TBorderEdgeList& borderEdges) {
  const size_t capacity = triangles.size() * 3 / 2;
  manifoldEdges.SetCapacity(manifoldEdges.Count() + static_cast<int64_t>(capacity));
  std::vector<TOpenEdge> open;
  open.reserve(capacity);
  TOpenEdgeTable table(open, std::min<size_t>(capacity, 1u << 10));

  // The lookups of a large mesh miss the cache: the hashes are computed some triangles ahead
  // and their slots, then the edges those slots name, fetched early.
  constexpr size_t Ahead = 16, Ring = 32;
  TTriangleEdgeHashes hashes[Ring];
  const size_t count = triangles.size();
  for (size_t t = 0; t < std::min(count, Ahead); ++t) hashes[t % Ring].Compute(triangles[t]);

  for (size_t t = 0; t < count; ++t) {
    if (t + Ahead < count) {
      TTriangleEdgeHashes& ahead = hashes[(t + Ahead) % Ring];
      ahead.Compute(triangles[t + Ahead]);
      for (int k = 0; k < 3; ++k) {
        table.Prefetch(ahead.Query[k]);
        table.Prefetch(ahead.Entry[k]);
      }
    }
    if (t + Ahead / 2 < count) {
      const TTriangleEdgeHashes& half = hashes[(t + Ahead / 2) % Ring];
      for (int k = 0; k < 3; ++k) table.PrefetchEdge(half.Query[k]);
    }
    if (!open.empty()) table.PrefetchEntry(open.back());
    const TTriangleEdgeHashes& h = hashes[t % Ring];
    const TTriangle3& triangle = triangles[t];
    for (int32_t vertexIndex = 0; vertexIndex < 3; ++vertexIndex) {
      const TVector3& start = triangle.Data[vertexIndex];
      const TVector3& end = triangle.Data[(vertexIndex + 1) % 3];
      if (h.Comparable[vertexIndex]) {
        const int32_t found = table.FindFirst(end, start, h.Query[vertexIndex]);
        if (found >= 0) {
          TOpenEdge& edge = open[static_cast<size_t>(found)];
          manifoldEdges.Add(TManifoldEdge{edge.VertexIndex, {edge.Triangle, static_cast<int32_t>(t)}, edge.V0, edge.V1});
          table.Erase(edge);
          const int32_t last = static_cast<int32_t>(open.size()) - 1;
          if (found != last) {
            const TOpenEdge& moved = open.back();
            if (!HasNaN(moved.V0) && !HasNaN(moved.V1)) table.Renumber(moved, found);
            edge = moved;
          }
          open.pop_back();
          continue;
        }
      }
      open.push_back(TOpenEdge{vertexIndex, static_cast<int32_t>(t), start, end, 0});
      if (h.Comparable[vertexIndex]) table.Insert(h.Entry[vertexIndex], static_cast<int32_t>(open.size()) - 1);
    }
  }

  borderEdges.SetCapacity(borderEdges.Count() + static_cast<int64_t>(open.size()));
  for (const TOpenEdge& edge : open) borderEdges.Add(TBorderEdge{edge.VertexIndex, edge.Triangle});
}

TShapeShadowVolumes::TShapeShadowVolumes(TShapeGeometry* shape) : FShape(shape) {}

TShapeShadowVolumes::~TShapeShadowVolumes() = default;

TTriangle3List& TShapeShadowVolumes::CasterTriangles() {
  if (FValid & CasterTrianglesValid) return *FCasterTriangles;
  auto triangles = std::make_unique<TTriangle3List>();
  triangles->SetCapacity(std::clamp<int32_t>(FShape->TrianglesCount(false), 0, TriangleReserveLimit));

  bool casts = true;
  if (TAbstractShapeNode* node = FShape->State(false)->CurrentShape)
    if (TAppearanceNode* appearance = node->GetAppearance()) casts = appearance->FdShadowCaster->Value();
  if (casts)
    FShape->LocalTriangulate(false, TShapeTriangleEvent::Make([&triangles](TShapeGeometry*, const TTriangle3& position,
                                                                           const TTriangle3&, const TTriangle4&,
                                                                           const TFaceIndex&) {
                               if (position.IsValid()) triangles->Add(position);
                             }));
  if (ShadowVolumeDiagnostics)
    LogLine("Shadow volumes", Format("Shadows casters triangles: %d", triangles->Count()));
  FCasterTriangles = std::move(triangles);
  FValid |= CasterTrianglesValid;
  return *FCasterTriangles;
}

void TShapeShadowVolumes::DropCasterTriangles() {
  FValid &= ~CasterTrianglesValid;
  FCasterTriangles.reset();
}

void TShapeShadowVolumes::CalculateEdges() {
  const TTriangle3List& triangles = CasterTriangles();
  auto manifold = std::make_unique<TManifoldEdgeList>();
  auto border = std::make_unique<TBorderEdgeList>();
  CalculateShadowVolumeEdges(std::span<const TTriangle3>(triangles.List(), static_cast<size_t>(triangles.Count())),
                             *manifold, *border);
  if (ShadowVolumeDiagnostics)
    LogLine("Shadow volumes", Format("Edges: %d manifold, %d border", manifold->Count(), border->Count()));
  FManifoldEdges = std::move(manifold);
  FBorderEdges = std::move(border);
  FValid |= EdgesValid;
}

TManifoldEdgeList& TShapeShadowVolumes::ManifoldEdges() {
  if (!(FValid & EdgesValid)) CalculateEdges();
  return *FManifoldEdges;
}

TBorderEdgeList& TShapeShadowVolumes::BorderEdges() {
  if (!(FValid & EdgesValid)) CalculateEdges();
  return *FBorderEdges;
}

void TShapeShadowVolumes::DropEdges() {
  FValid &= ~EdgesValid;
  FManifoldEdges.reset();
  FBorderEdges.reset();
}

void TShapeShadowVolumes::PrepareData() {
  CasterTriangles();
  ManifoldEdges();
}

void TShapeShadowVolumes::FreeData() {
  DropCasterTriangles();
  DropEdges();
}

}  // namespace ostrel
