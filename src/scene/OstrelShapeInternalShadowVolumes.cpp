#include "scene/OstrelShapeInternalShadowVolumes.h"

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

// An edge not yet closed by a triangle running the other way.
struct TOpenEdge {
  int32_t VertexIndex;
  int32_t Triangle;
  TVector3 V0, V1;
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
// list, several entries per key allowed (edges repeated with the same winding). Edges with a
// NaN coordinate are never entered, as they never match.
class TOpenEdgeTable {
public:
  explicit TOpenEdgeTable(const std::vector<TOpenEdge>& edges, size_t expected) : FEdges(edges) {
    Resize(std::bit_ceil(std::max<size_t>(64, expected * 2)));
  }

  // The smallest position of an open edge from `v0` to `v1`; -1 when none. `slot` receives
  // its table slot.
  int32_t FindFirst(const TVector3& v0, const TVector3& v1, uint32_t hash, size_t& slot) const {
    int32_t best = -1;
    for (size_t i = hash & FMask;; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (s.Index == Empty) break;
      if (s.Index >= 0 && s.Hash == hash && (best < 0 || s.Index < best)) {
        const TOpenEdge& e = FEdges[static_cast<size_t>(s.Index)];
        if (SamePoint(e.V0, v0) && SamePoint(e.V1, v1)) {
          best = s.Index;
          slot = i;
        }
      }
    }
    return best;
  }

  // Enters the open edge at `index`, the last one of the list.
  void Insert(uint32_t hash, int32_t index) {
    if ((FUsed + 1) * 2 > FSlots.size()) Rebuild(static_cast<size_t>(index));
    size_t i = hash & FMask;
    while (FSlots[i].Index >= 0) i = (i + 1) & FMask;
    if (FSlots[i].Index == Empty) ++FUsed;
    FSlots[i] = {hash, index};
    ++FLive;
  }

  void EraseSlot(size_t slot) {
    FSlots[slot].Index = Removed;
    --FLive;
  }

  // The entry of the open edge at `from` (with `hash`) now names `to`.
  void Renumber(uint32_t hash, int32_t from, int32_t to) {
    for (size_t i = hash & FMask;; i = (i + 1) & FMask)
      if (FSlots[i].Index == from) {
        FSlots[i].Index = to;
        return;
      }
  }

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
      const TOpenEdge& e = FEdges[index];
      if (HasNaN(e.V0) || HasNaN(e.V1)) continue;
      const uint32_t hash = EdgeHash(e.V0, e.V1);
      size_t i = hash & FMask;
      while (FSlots[i].Index != Empty) i = (i + 1) & FMask;
      FSlots[i] = {hash, static_cast<int32_t>(index)};
      ++FUsed;
      ++FLive;
    }
  }

  const std::vector<TOpenEdge>& FEdges;
  std::vector<TSlot> FSlots;
  size_t FMask = 0, FUsed = 0, FLive = 0;
};

}  // namespace

void CalculateShadowVolumeEdges(std::span<const TTriangle3> triangles, TManifoldEdgeList& manifoldEdges,
                                TBorderEdgeList& borderEdges) {
  const size_t capacity = triangles.size() * 3 / 2;
  manifoldEdges.SetCapacity(manifoldEdges.Count() + static_cast<int64_t>(capacity));
  std::vector<TOpenEdge> open;
  open.reserve(capacity);
  TOpenEdgeTable table(open, std::min<size_t>(capacity, 1u << 10));

  for (size_t t = 0; t < triangles.size(); ++t) {
    const TTriangle3& triangle = triangles[t];
    for (int32_t vertexIndex = 0; vertexIndex < 3; ++vertexIndex) {
      const TVector3& start = triangle.Data[vertexIndex];
      const TVector3& end = triangle.Data[(vertexIndex + 1) % 3];
      const bool comparable = !HasNaN(start) && !HasNaN(end);
      if (comparable) {
        size_t slot = 0;
        const int32_t found = table.FindFirst(end, start, EdgeHash(end, start), slot);
        if (found >= 0) {
          const TOpenEdge& edge = open[static_cast<size_t>(found)];
          manifoldEdges.Add(TManifoldEdge{edge.VertexIndex, {edge.Triangle, static_cast<int32_t>(t)}, edge.V0, edge.V1});
          table.EraseSlot(slot);
          const int32_t last = static_cast<int32_t>(open.size()) - 1;
          if (found != last) {
            const TOpenEdge& moved = open.back();
            if (!HasNaN(moved.V0) && !HasNaN(moved.V1)) table.Renumber(EdgeHash(moved.V0, moved.V1), last, found);
            open[static_cast<size_t>(found)] = moved;
          }
          open.pop_back();
          continue;
        }
      }
      open.push_back(TOpenEdge{vertexIndex, static_cast<int32_t>(t), start, end});
      if (comparable) table.Insert(EdgeHash(start, end), static_cast<int32_t>(open.size()) - 1);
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
  triangles->SetCapacity(std::max<int32_t>(0, FShape->TrianglesCount(false)));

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
