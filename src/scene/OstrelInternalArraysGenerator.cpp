// The arrays generator chain and the concrete generators.
#include "scene/OstrelInternalArraysGenerator.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "scene/OstrelTriangulate.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Builds the vertex arrays of a shape through a chain of classes that each add one kind of data:
// positions, texture coordinates, colours, normals, fog, shader attributes, tangents. Constructors
// bind the node's fields, then GenerateArrays drives the virtual steps: BuildIndexes,
// ReserveAttributes, sizing, BeginEmit for whole-list copies, and EmitGeometry, which emits vertex
// by vertex. EmitVertex overrides call their base first, so ArrayIndex is current when they write.
// The levels share AllowIndexed: one that cannot share a vertex between faces clears it, and an
// indexed node then gets a vertex for each index. ArraysTriangulate reads finished arrays back as
// triangles.
bool ShapeDiagnostics = false;

TArraysGenerator::~TArraysGenerator() = default;

namespace {

// Where the normal of a vertex comes from. niFirst, niZero and niByCoordIndex depend on nothing
// but the coordinate number, so vertices can stay shared; niInVertexOrder can too when there is no
// coordinate index. The others can give one coordinate different normals in different faces and
// force a vertex per index. With niNone there is no list: FaceNormal is used, which the triangle
// generators compute before they emit.
enum TNorImplementation : int32_t {
  niNone = 0,
  niFirst = 1,
  niZero = 2,
  niInVertexOrder = 3,
  niByCoordIndex = 4,
  niByNormalIndex = 5,
  niPerFace = 6,
  niPerFaceByNormalIndex = 7,
};

// How a vertex finds its stored texture coordinate: by the entry of a separate index list, by its
// coordinate number, or by its own position in the order. tsNone means that no unit was asked for,
// tsGenerated that all units are computed from the bounding box.
enum TTexCoordSource : int32_t { tsNone, tsGenerated, tsOwnIndex, tsCoordIndex, tsInOrder };

// Item `i` of an index list, -1 outside it (which every safe item access reads as zero).
int32_t IndexAt(const TMFLong* list, int64_t i) {
  if (!list || i < 0 || i >= list->Items().Count()) return -1;
  return list->Items()[i];
}

// ---------------------------------------------------------------------------------------------
// Base level: shape, geometry, coordinates, indexes, positions.

class TBaseGenerator : public TArraysGenerator {
public:
  TBaseGenerator(TShapeGeometry* AShape, bool AOverTriangulate)
      : Shape(AShape), OverTriangulate(AOverTriangulate) {
    Geometry = Shape->Geometry(OverTriangulate);
    State = Shape->State(OverTriangulate);
    // Derived constructors rely on Geometry, State, Coord and CoordIndex being set here. A null
    // Coord after a successful search is no error: GenerateArrays then returns empty arrays.
    if (!Geometry->FindCoordPoints(*State, Coord))
      throw EInternalError("TAbstractCoordinateRenderer is only for coordinate-based nodes");
    CoordIndex = Geometry->CoordIndex();
  }

  std::unique_ptr<TGeometryArrays> GenerateArrays() override;

protected:
  // IndexNum is a position in the coordinate index, or a coordinate number when the node has none.
  // The array slot is found here, so this must run once per emitted vertex and in the order of
  // ExpandedIndexes. For the index 0 1 2 -1 2 1 3, position 4 writes slot 2 when vertices are
  // shared, and slot 3, the fourth emitted vertex, when they are expanded. Shared slots can be
  // written several times.
  virtual void EmitVertex(int32_t IndexNum) {
    if (!CoordIndex) ArrayIndex = IndexNum;
    else if (Arrays->Indexes) ArrayIndex = IndexAt(CoordIndex, IndexNum);
    else ++ArrayIndex;
  }
  virtual void EmitGeometry() = 0;
  virtual void BeginEmit() {}
  virtual void EndEmit() {}
  virtual void EmitRange(int32_t RangeNumber, int64_t BeginIndex, int64_t EndIndex) {
    (void)BeginIndex;
    (void)EndIndex;
    CurrentRange = static_cast<uint32_t>(RangeNumber);
  }
  // Sets the primitive and, for an indexed node, fills ExpandedIndexes with a coordinate number
  // for each vertex to draw. Leaving ExpandedIndexes null means that the coordinates are drawn in
  // their own order.
  virtual void BuildIndexes() = 0;
  // AllowIndexed comes in true and a level may only clear it; setting it again would undo what
  // another level needs. Strides may grow only in this step, before GenerateArrays sets the count.
  virtual void ReserveAttributes(bool& AllowIndexed) {
    if (auto* composed = dynamic_cast<TAbstractComposedGeometryNode*>(Geometry)) {
      Arrays->CullBackFaces = composed->FdSolid->Value();
      Arrays->FrontFaceCounterClockwise = composed->FdCcw->Value();
    }
    (void)AllowIndexed;
  }

  // One range count per range of the node (InternalMakeCoordRanges) and, for an indexed
  // node, the range's coordinate numbers as ExpandedIndexes; a range under MinCount vertices
  // gets neither and logs ShortWarning (category "VRML/X3D").
  void BuildRangeIndexes(int64_t MinCount, const char* ShortWarning) {
    Arrays->RangeCounts = std::make_unique<TLongWordList>();
    if (CoordIndex) ExpandedIndexes = std::make_unique<TLongWordList>();
    Geometry->InternalMakeCoordRanges(
        *State, TAbstractGeometryNode::TCoordRangeHandler::Make([&](int32_t, int64_t begin, int64_t end) {
          // A range skipped here must be skipped by the emitting code too, which is why the fan
          // and strip generator repeats the limit of 3. With a limit of 0, as for lines, no range
          // is dropped and the warning text is not used.
          if (end - begin < MinCount) {
            LogWarning("VRML/X3D", ShortWarning);
            return;
          }
          Arrays->RangeCounts->Add(static_cast<uint32_t>(end - begin));
          if (CoordIndex)
            for (int64_t i = begin; i < end; ++i) ExpandedIndexes->Add(static_cast<uint32_t>(CoordIndex->Items()[i]));
        }));
  }

  // Reads the node's coordinates and not the arrays, so a normal or tangent can look at all
  // corners of a triangle before the first is emitted. A position outside the index list becomes
  // -1 and reads as a zero vector.
  TVector3 GetVertex(int32_t IndexNum) const {
    return Coord->ItemsSafe(CoordIndex ? IndexAt(CoordIndex, IndexNum) : IndexNum);
  }
  int32_t CoordCount() const {
    return static_cast<int32_t>(CoordIndex ? CoordIndex->Items().Count() : Coord->Items().Count());
  }
  [[noreturn]] void RaiseRange(const std::string& message) const {
    throw EAssignInterleavedRangeError(message + ", in shape " + Shape->DescriptiveName());
  }
  // Copies SourceCount items of ItemSize bytes at Source to the interleaved target (the
  // first vertex's item, Stride bytes apart): item i to vertex i when the arrays keep the
  // coordinate order, else through ExpandedIndexes, or through IndexNumbers.
  void CopyToArrays(void* Target, uint32_t Stride, const void* Source, int32_t ItemSize, int64_t SourceCount,
                    bool ByIndexNumbers) const {
    const int64_t count = Arrays->Count();
    auto* target = static_cast<uint8_t*>(Target);
    const auto* source = static_cast<const uint8_t*>(Source);
    const TLongWordList* map = nullptr;
    if (!ByIndexNumbers) {
      if (Arrays->KeepsCoordinateOrder) {
        // Extra source items are ignored, but a shorter list is an error: 8 vertices accept 10
        // colours and refuse 7. The check comes first, so nothing is read past the end of the
        // source.
        if (SourceCount < count)
          RaiseRange(Format("Not enough items: %d, but at least %d required", SourceCount, count));
        for (int64_t i = 0; i < count; ++i) std::memcpy(target + i * Stride, source + i * ItemSize, ItemSize);
        return;
      }
      map = ExpandedIndexes.get();
    } else {
      // IndexNumbers holds the position in the coordinate index of each corner, so this map suits
      // lists with an item per position, such as normals by crease angle. Only the indexed face
      // set generators fill it; for others with vertices the count check below raises.
      map = &IndexNumbers;
    }
    const int64_t mapCount = map ? map->Count() : 0;
    if (mapCount < count) RaiseRange(Format("Not enough items: %d, but at least %d required", mapCount, count));
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t index = (*map)[i];
      // The coordinate numbers were checked against the coordinates, but the list copied here may
      // be shorter: number 7 is fine for 8 points and fails for 5 normals. Values are unsigned, so
      // a stray -1 arrives as 4294967295 and is refused as well.
      if (index >= SourceCount) RaiseRange(Format("Invalid index: %d, but we have %d items", int64_t(index), SourceCount));
      std::memcpy(target + i * Stride, source + int64_t(index) * ItemSize, ItemSize);
    }
  }

  TShapeGeometry* Shape;
  TX3DGraphTraverseState* State = nullptr;
  TAbstractGeometryNode* Geometry = nullptr;
  uint32_t CurrentRange = 0;
  TMFVec3f* Coord = nullptr;
  TMFLong* CoordIndex = nullptr;
  bool OverTriangulate;
  // One coordinate number per vertex to draw. GenerateArrays either moves it into Arrays as the
  // index list or uses it as the copy map and drops it at the end.
  std::unique_ptr<TLongWordList> ExpandedIndexes;
  TLongWordList IndexNumbers;
  // The slot of the vertex being emitted. It starts at -1 because the expanded mode increments it
  // before use, so that the first vertex gets 0.
  int32_t ArrayIndex = -1;
  std::unique_ptr<TGeometryArrays> Arrays;
};

std::unique_ptr<TGeometryArrays> TBaseGenerator::GenerateArrays() {
  Arrays = std::make_unique<TGeometryArrays>();
  if (!Coord) return std::move(Arrays);
  ExpandedIndexes.reset();
  ArrayIndex = -1;
  BuildIndexes();
  const int64_t coordCount = Coord->Items().Count();
  if (ExpandedIndexes && ExpandedIndexes->Count() > 0) {
    // One look at the largest number checks the whole list: with 8 points, 8 is already too large.
    // A negative index that slipped in became a huge unsigned value and is caught too. The shape
    // then gets empty arrays instead of being drawn in part.
    const uint32_t largest = ExpandedIndexes->Max();
    if (largest >= coordCount) {
      if (CoordIndex)
        CoordIndex->WarnWrongVertexIndex(Geometry->X3DType(), static_cast<int32_t>(largest),
                                         static_cast<int32_t>(coordCount));
      auto empty = std::make_unique<TGeometryArrays>();
      Arrays.reset();
      return empty;
    }
  }
  bool allowIndexed = true;
  ReserveAttributes(allowIndexed);
  // Decides between shared and expanded vertices. A cube of 8 points and 12 triangles stays at 8
  // vertices with 36 indexes when all levels allow it, otherwise it becomes 36 vertices without
  // indexes. A node without an index keeps its order in either case, since its vertices are
  // already one per coordinate.
  Arrays->KeepsCoordinateOrder = allowIndexed || !ExpandedIndexes;
  if (Arrays->KeepsCoordinateOrder) {
    // The list must be in place before SetCount, which takes IndexCount from it. After the move
    // ExpandedIndexes is null, and copies go by KeepsCoordinateOrder.
    Arrays->Indexes = std::move(ExpandedIndexes);
    Arrays->SetCount(static_cast<int32_t>(coordCount));
  } else {
    Arrays->SetCount(static_cast<int32_t>(ExpandedIndexes->Count()));
  }
  CopyToArrays(Arrays->Position(), Arrays->CoordinateStride(), Coord->Items().L(), sizeof(TVector3), coordCount,
               false);
  if (ShapeDiagnostics)
    LogLineFmt("Renderer",
               "Shape %s rendered:\r\n- using original indexes (desired, makes more compact GPU representation "
               "(array count)): %s\r\n- preserving geometry order (desired, makes updating CoordinateInterpolator "
               "faster): %s\r\n- array count: %d",
               {Shape->DescriptiveName(), allowIndexed ? "True" : "False",
                Arrays->KeepsCoordinateOrder ? "True" : "False", Arrays->Count()});
  // Makes EndEmit run even when BeginEmit or EmitGeometry raises, for example on a list that is
  // too short. EndEmit runs inside a destructor, so an override that lets an exception out would
  // end the program.
  struct TEndEmit {
    TBaseGenerator* G;
    ~TEndEmit() { G->EndEmit(); }
  };
  {
    TEndEmit end{this};
    BeginEmit();
    EmitGeometry();
  }
  ExpandedIndexes.reset();
  IndexNumbers.Clear();
  return std::move(Arrays);
}

// ---------------------------------------------------------------------------------------------
// Texture coordinates.

class TTexCoordLevel : public TBaseGenerator {
public:
  using TBaseGenerator::TBaseGenerator;

protected:
  // Which list of the node feeds a unit: one of the three for stored coordinates, none for a
  // generated unit. The pointers refer to fields of the node and are read again while emitting.
  struct TUnitSource {
    TMFVec2f* Vec2 = nullptr;
    TMFVec3f* Vec3 = nullptr;
    TMFVec4f* Vec4 = nullptr;
    bool Explicit() const { return Vec2 || Vec3 || Vec4; }
  };

  // Whether the texture at this unit needs 3D coordinates (a 3D texture, or a ShaderTexture
  // asking "BOUNDS3D").
  bool UnitNeeds3D(int32_t Unit) const {
    const TAbstractShapeNode* shape = State->CurrentShape;
    if (!shape) return false;
    auto* appearance = dynamic_cast<TAppearanceNode*>(shape->FdAppearance->Value());
    if (!appearance) return false;
    TX3DNode* texture = appearance->FdTexture->Value();
    if (auto* multi = dynamic_cast<TMultiTextureNode*>(texture)) {
      const TX3DNodeList& items = multi->FdTexture->ItemsList();
      texture = Unit < items.Count() ? items[Unit] : nullptr;
    }
    if (dynamic_cast<TAbstractTexture3DNode*>(texture)) return true;
    if (auto* shader = dynamic_cast<TShaderTextureNode*>(texture)) return shader->FdDefaultTexCoord->Value() == "BOUNDS3D";
    return false;
  }

  void BoundsPlanes(TGeometryTexCoord& unit, bool threeD) {
    const TBox3D box = Shape->LocalBoundingBox();
    unit.Planes[0] = TVector4(1, 0, 0, 0);
    unit.Planes[1] = TVector4(0, 1, 0, 0);
    unit.Planes[2] = TVector4(0, 0, 1, 0);
    if (box.IsEmpty()) return;
    const TVector3 size = box.Data[1] - box.Data[0];
    // The plane maps the low side of the box to 0 and the high side to k. For x from -2 to 6 and k
    // = 1 it is (1/8, 0, 0, 1/4): x = -2 gives 0, x = 6 gives 1.
    auto plane = [&](int axis, float k) {
      TVector4 p(0, 0, 0, 0);
      p.Data[axis] = k / size.Data[axis];
      p.Data[3] = -k * box.Data[0].Data[axis] / size.Data[axis];
      return p;
    };
    if (threeD) {
      for (int a = 0; a < 3; ++a) unit.Planes[a] = plane(a, 1);
      return;
    }
    int s, t;
    Geometry->TexCoordAxes(size, s, t);
    unit.Planes[0] = plane(s, 1);
    // T is scaled by the ratio of the sides so that the image keeps its proportions: with an
    // extent of 8 along S and 4 along T, S runs from 0 to 1 and T from 0 to 0.5.
    unit.Planes[1] = plane(t, size.Data[t] / size.Data[s]);
  }

  void Generated(TTexCoordGenerationKind kind, int32_t unit) {
    const bool threeD = kind == tcgBounds3D;
    if (threeD) Arrays->AllocateTexCoord(kind, 3, unit);
    else Arrays->AllocateTexCoord(kind, 2, unit);
    if (kind == tcgBounds2D || kind == tcgBounds3D) BoundsPlanes(*Arrays->TexCoords[unit], threeD);
  }

  // The projector of a projected unit: the projection-matrix function of the generator's
  // projectedLight (a punctual light) or of the ProjectedTextureCoordinate's projector (a
  // punctual light or a viewpoint). Anything else warns and leaves the unit without one,
  // which the renderer then leaves ungenerated.
  void ProjectionSource(TX3DNode* node, int32_t unit) {
    // The unit must be reserved already: OneNode calls Generated first and then comes here to fill
    // in the projector.
    TProjectorProc& projector = Arrays->TexCoords[unit]->Projector;
    if (auto* generator = dynamic_cast<TTextureCoordinateGeneratorNode*>(node)) {
      if (auto* light = dynamic_cast<TAbstractPunctualLightNode*>(generator->FdProjectedLight->Value()))
        projector = MakeMethod(light, &TAbstractPunctualLightNode::ProjectorMatrix);
      else
        LogWarning("X3D",
                   "Using TextureCoordinateGenerator.mode = \"PROJECTION\", but "
                   "TextureCoordinateGenerator.projectedLight is NULL or incorrect");
    } else if (auto* projected = dynamic_cast<TProjectedTextureCoordinateNode*>(node)) {
      TX3DNode* source = projected->FdProjector->Value();
      if (auto* light = dynamic_cast<TAbstractPunctualLightNode*>(source))
        projector = MakeMethod(light, &TAbstractPunctualLightNode::ProjectorMatrix);
      else if (auto* viewpoint = dynamic_cast<TAbstractViewpointNode*>(source))
        projector = MakeMethod(viewpoint, &TAbstractViewpointNode::GetProjectionViewMatrix);
      else
        LogWarning("X3D", "ProjectedTextureCoordinate.projector is NULL or incorrect");
    } else {
      LogWarning("X3D", "Invalid texture generator node");
    }
  }

  // Reserves the unit of one texture-coordinate node; false when it gave nothing.
  void OneNode(TX3DNode* node, int32_t unit) {
    // Only room is reserved here and the source list remembered. The values follow in BeginEmit or
    // EmitVertex, because the attribute block does not exist before SetCount.
    if (auto* c = dynamic_cast<TTextureCoordinateNode*>(node)) {
      Arrays->AllocateTexCoord2D(unit);
      Sources[unit].Vec2 = c->FdPoint;
    } else if (auto* c1 = dynamic_cast<TTextureCoordinate2Node_1*>(node)) {
      Arrays->AllocateTexCoord2D(unit);
      Sources[unit].Vec2 = c1->FdPoint;
    } else if (auto* c3 = dynamic_cast<TTextureCoordinate3DNode*>(node)) {
      Arrays->AllocateTexCoord3D(unit);
      Sources[unit].Vec3 = c3->FdPoint;
    } else if (auto* c4 = dynamic_cast<TTextureCoordinate4DNode*>(node)) {
      Arrays->AllocateTexCoord4D(unit);
      Sources[unit].Vec4 = c4->FdPoint;
    } else if (auto* g = dynamic_cast<TTextureCoordinateGeneratorNode*>(node)) {
      // The names are compared exactly, with case. Plain BOUNDS is settled per unit by the texture
      // in use, and an unknown name falls back to COORD so that the unit is still reserved.
      const std::string& mode = g->FdMode->Value();
      TTexCoordGenerationKind kind;
      if (mode == "SPHERE") kind = tcgSphere;
      else if (mode == "COORD") kind = tcgCoord;
      else if (mode == "COORD-EYE" || mode == "CAMERASPACEPOSITION") kind = tcgCoordEye;
      else if (mode == "CAMERASPACENORMAL") kind = tcgCameraNormal;
      else if (mode == "WORLDSPACENORMAL") kind = tcgWorldNormal;
      else if (mode == "CAMERASPACEREFLECTIONVECTOR") kind = tcgCameraReflection;
      else if (mode == "WORLDSPACEREFLECTIONVECTOR") kind = tcgWorldReflection;
      else if (mode == "PROJECTION") kind = tcgProjection;
      else if (mode == "BOUNDS") kind = UnitNeeds3D(unit) ? tcgBounds3D : tcgBounds2D;
      else if (mode == "BOUNDS2D") kind = tcgBounds2D;
      else if (mode == "BOUNDS3D") kind = tcgBounds3D;
      else if (mode == "MIRROR-PLANE") kind = tcgMirrorPlane;
      else {
        LogWarningFmt("X3D", "Unsupported TextureCoordinateGenerator.mode: \"%s\", will use \"COORD\" instead", {mode});
        kind = tcgCoord;
      }
      Generated(kind, unit);
      if (kind == tcgProjection) ProjectionSource(node, unit);
    } else if (dynamic_cast<TProjectedTextureCoordinateNode*>(node)) {
      Generated(tcgProjection, unit);
      ProjectionSource(node, unit);
    } else {
      // The unit gets bounds coordinates even for a null or unknown node. The following nodes thus
      // keep their unit numbers, and an entry exists for CopyTexCoordSetup to copy.
      if (node) LogWarningFmt("X3D", "Unsupported texture coordinate node: %s, inside multiple texture coordinate",
                              {node->NiceName()});
      else LogWarning("X3D", "NULL texture coordinate node");
      Generated(tcgBounds2D, unit);
    }
  }

  void ReserveAttributes(bool& AllowIndexed) override {
    TBaseGenerator::ReserveAttributes(AllowIndexed);
    if (TexCoordsNeeded == 0) return;
    const int32_t needed = static_cast<int32_t>(TexCoordsNeeded);
    Sources.assign(needed, TUnitSource());
    const int64_t coordIndexCount = CoordIndex ? CoordIndex->Items().Count() : 0;
    const int64_t texIndexCount = TexCoordIndex ? TexCoordIndex->Items().Count() : 0;
    // Asked for unit 0 only; the answer then applies to all units, which get 3D bounds coordinates
    // in place of the geometry's own.
    if (Shape->OriginalGeometry()->AutoGeneratesTexCoords() && UnitNeeds3D(0)) {
      for (int32_t u = 0; u < needed; ++u) Generated(tcgBounds3D, u);
      TexCoordSource = tsGenerated;
      return;
    }
    // Without a current shape, a texture index shorter than the coordinate index cannot serve each
    // corner, so the coordinates are derived from the bounding box. With a shape, the same
    // shortage leads to the coordinate index further down.
    if (!State->CurrentShape && TexCoordIndex && texIndexCount < coordIndexCount) {
      for (int32_t u = 0; u < needed; ++u) Generated(tcgBounds2D, u);
      TexCoordSource = tsGenerated;
      return;
    }
    TX3DNode* texCoord = nullptr;
    Geometry->InternalTexCoord(*State, texCoord);
    int32_t set = 0;
    if (auto* multi = dynamic_cast<TMultiTextureCoordinateNode*>(texCoord)) {
      const TX3DNodeList& items = multi->FdTexCoord->ItemsList();
      for (int64_t i = 0; i < items.Count() && set < needed; ++i) OneNode(items[i], set++);
    } else if (texCoord) {
      OneNode(texCoord, set++);
    }
    if (set > 0) {
      // Units without a node of their own repeat the last one. With 4 units and 2 nodes, units 2
      // and 3 copy unit 1: stored copies get their own room, and the copied source makes the
      // values be written there as well.
      for (int32_t u = set; u < needed; ++u) {
        Arrays->CopyTexCoordSetup(u, set - 1);
        Sources[u] = Sources[set - 1];
      }
    }
    if (set == 0) {
      for (int32_t u = 0; u < needed; ++u) Generated(tcgBounds2D, u);
      TexCoordSource = tsGenerated;
      return;
    }
    // With 8 entries in the coordinate index, an empty texture index gives tsCoordIndex and a
    // separate one of 8 or more gives tsOwnIndex. The composed sets pass their coordinate index
    // itself as texture index and so count as tsCoordIndex.
    if (!TexCoordIndex) TexCoordSource = tsInOrder;
    else if (TexCoordIndex == CoordIndex || texIndexCount < coordIndexCount) TexCoordSource = tsCoordIndex;
    else TexCoordSource = tsOwnIndex;
    // Two faces may give the same point different texture coordinates under a separate index, so
    // the vertex cannot be shared. For a node without a coordinate index the cleared flag changes
    // nothing.
    if (TexCoordSource == tsOwnIndex || TexCoordSource == tsInOrder) AllowIndexed = false;
  }

  void BeginEmit() override {
    TBaseGenerator::BeginEmit();
    // Both sources can be copied as a whole, since CopyToArrays already maps items to vertices; a
    // separate index needs the per-vertex path in EmitVertex.
    if (TexCoordSource != tsCoordIndex && TexCoordSource != tsInOrder) return;
    for (int32_t u = 0; u < static_cast<int32_t>(Sources.size()); ++u) {
      const TUnitSource& s = Sources[u];
      void* target = Arrays->TexCoordPtr(u, 0);
      // Units made by a generator have no list; skipping them also matters because their offset of
      // 0 is the place of the first stored item.
      if (!s.Explicit() || !target) continue;
      if (s.Vec2) CopyToArrays(target, Arrays->AttributeStride(), s.Vec2->Items().L(), 8, s.Vec2->Items().Count(), false);
      if (s.Vec3) CopyToArrays(target, Arrays->AttributeStride(), s.Vec3->Items().L(), 12, s.Vec3->Items().Count(), false);
      if (s.Vec4) CopyToArrays(target, Arrays->AttributeStride(), s.Vec4->Items().L(), 16, s.Vec4->Items().Count(), false);
    }
  }

  void EmitVertex(int32_t IndexNum) override {
    TBaseGenerator::EmitVertex(IndexNum);
    if (TexCoordSource != tsOwnIndex) return;
    const int32_t index = IndexAt(TexCoordIndex, IndexNum);
    for (int32_t u = 0; u < static_cast<int32_t>(Sources.size()); ++u) {
      const TUnitSource& s = Sources[u];
      if (!s.Explicit()) continue;
      if (s.Vec2) *Arrays->TexCoord2D(u, ArrayIndex) = s.Vec2->ItemsSafe(index);
      if (s.Vec3) *Arrays->TexCoord3D(u, ArrayIndex) = s.Vec3->ItemsSafe(index);
      if (s.Vec4) *Arrays->TexCoord4D(u, ArrayIndex) = s.Vec4->ItemsSafe(index);
    }
  }

  // The coordinate of one unit for one vertex, computed here; false when unavailable.
  bool GetTextureCoord(int32_t IndexNum, int32_t Unit, TVector4& Result) const {
    Result = TVector4(0, 0, 0, 1);
    if (TexCoordSource == tsNone || Unit < 0 || Unit >= Arrays->TexCoords.Count() || !Arrays->TexCoords[Unit])
      return false;
    const TGeometryTexCoord& unit = *Arrays->TexCoords[Unit];
    // Tangents need texture coordinates on the CPU. The bounds and COORD kinds follow from the
    // position alone and are computed here; any other generated kind is logged and returns false,
    // which gives the triangle the fallback tangent.
    if (unit.Generation != tcgStored) {
      const TVector3 p = GetVertex(IndexNum);
      const TVector4 p4(p, 1);
      switch (unit.Generation) {
        case tcgBounds2D:
          Result = TVector4(TVector4::DotProduct(unit.Planes[0], p4), TVector4::DotProduct(unit.Planes[1], p4), 0, 1);
          return true;
        case tcgBounds3D:
          Result = TVector4(TVector4::DotProduct(unit.Planes[0], p4), TVector4::DotProduct(unit.Planes[1], p4),
                            TVector4::DotProduct(unit.Planes[2], p4), 1);
          return true;
        case tcgCoord:
          Result = p4;
          return true;
        default:
          LogLineFmt("Generating on CPU texture coordinates with %d not implemented yet", {int(unit.Generation)});
          return false;
      }
    }
    int32_t index;
    switch (TexCoordSource) {
      case tsOwnIndex: index = IndexAt(TexCoordIndex, IndexNum); break;
      case tsCoordIndex: index = IndexAt(CoordIndex, IndexNum); break;
      case tsInOrder: index = IndexNum; break;
      default: throw EInternalError("TAbstractTextureCoordinateGenerator.GetTextureCoord?");
    }
    if (Unit >= static_cast<int32_t>(Sources.size())) return false;
    const TUnitSource& s = Sources[Unit];
    if (s.Vec2) {
      const TVector2 v = s.Vec2->ItemsSafe(index);
      Result.Data[0] = v.Data[0];
      Result.Data[1] = v.Data[1];
    } else if (s.Vec3) {
      Result = TVector4(s.Vec3->ItemsSafe(index), 1);
    } else if (s.Vec4) {
      Result = s.Vec4->ItemsSafe(index);
    }
    return true;
  }

  TTexCoordSource TexCoordSource = tsNone;
  std::vector<TUnitSource> Sources;
  TMFLong* TexCoordIndex = nullptr;
};

// The values of the VRML 1.0 MaterialBinding and NormalBinding nodes.
enum TBinding1 : int32_t {
  BIND_DEFAULT = 0,
  BIND_OVERALL = 1,
  BIND_PER_PART = 2,
  BIND_PER_PART_INDEXED = 3,
  BIND_PER_FACE = 4,
  BIND_PER_FACE_INDEXED = 5,
  BIND_PER_VERTEX = 6,
  BIND_PER_VERTEX_INDEXED = 7,
};

// The indexed variants look a material number up in MaterialIndex; the plain ones use the
// coordinate number or the face number itself. With msNone this level adds no colours.
enum TMaterial1Source : int32_t { msNone, msPerVertex, msPerVertexIndexed, msPerFace, msPerFaceIndexed };

// Whether a VRML 1.0 index list (materialIndex, normalIndex) holds indexes: items, and not
// the single -1 of its default.
bool IndexUsable(const TMFLong* list) {
  return list && list->Items().Count() > 0 && !(list->Items().Count() == 1 && list->Items()[0] == -1);
}

// The colour of VRML 1.0 material number `index` in the state: its emissive colour for a
// purely emissive material, else its diffuse colour, with its opacity; white without a
// Material in the state.
TVector4 Material1Color(const TX3DGraphTraverseState& state, int32_t index) {
  auto* material = dynamic_cast<TMaterialNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsMaterial));
  if (!material) return TVector4(1, 1, 1, 1);
  const TMaterialNode_1::TMaterialInfo_1* info = material->GetMaterialInfo(index);
  return TVector4(info->PureEmissive() ? info->EmissiveColor() : info->DiffuseColor(), 1 - info->Transparency());
}

// The VRML 1.0 material binding turned into per-vertex or per-face RGBA colours. The VRML 1.0
// generators bind it (BindMaterial1); X3D nodes leave it at msNone.
class TMaterial1Level : public TTexCoordLevel {
public:
  using TTexCoordLevel::TTexCoordLevel;

protected:
  // The state's MaterialBinding (OVERALL without one) with this material index list.
  void BindMaterial1(TMFLong* AMaterialIndex) {
    MaterialIndex = AMaterialIndex;
    auto* binding = dynamic_cast<TMaterialBindingNode_1*>(State->VRML1Nodes().Node(TVRML1StateNode::vsMaterialBinding));
    MaterialBinding = binding ? binding->FdValue->Value() : BIND_OVERALL;
    const bool usable = IndexUsable(MaterialIndex);
    switch (MaterialBinding) {
      case BIND_PER_PART:
      case BIND_PER_FACE: Material1Source = msPerFace; break;
      case BIND_PER_PART_INDEXED:
      case BIND_PER_FACE_INDEXED: Material1Source = usable ? msPerFaceIndexed : msNone; break;
      case BIND_PER_VERTEX: Material1Source = msPerVertex; break;
      case BIND_PER_VERTEX_INDEXED: Material1Source = usable ? msPerVertexIndexed : msNone; break;
      default: Material1Source = msNone; break;
    }
  }

  void ReserveAttributes(bool& AllowIndexed) override {
    TTexCoordLevel::ReserveAttributes(AllowIndexed);
    if (Material1Source == msNone) return;
    Arrays->AddColor(0, true);
    // Only msPerVertex takes its colour from the coordinate number, so a shared vertex gets the
    // same colour from each face. The other sources can differ between faces at one point.
    if (Material1Source != msPerVertex) AllowIndexed = false;
  }

  void EmitRange(int32_t RangeNumber, int64_t BeginIndex, int64_t EndIndex) override {
    TTexCoordLevel::EmitRange(RangeNumber, BeginIndex, EndIndex);
    // The colour is looked up once per range and EmitVertex repeats it, so EmitRange must come
    // before the vertices of the range.
    if (Material1Source == msPerFace) MaterialFaceColor = Material1Color(*State, RangeNumber);
    else if (Material1Source == msPerFaceIndexed)
      MaterialFaceColor = Material1Color(*State, IndexAt(MaterialIndex, RangeNumber));
  }

  void EmitVertex(int32_t IndexNum) override {
    TTexCoordLevel::EmitVertex(IndexNum);
    switch (Material1Source) {
      case msPerVertex:
        *Arrays->ColorRGBA(ArrayIndex) = Material1Color(*State, CoordIndex ? IndexAt(CoordIndex, IndexNum) : IndexNum);
        break;
      case msPerVertexIndexed:
        *Arrays->ColorRGBA(ArrayIndex) = Material1Color(*State, IndexAt(MaterialIndex, IndexNum));
        break;
      case msPerFace:
      case msPerFaceIndexed: *Arrays->ColorRGBA(ArrayIndex) = MaterialFaceColor; break;
      default: break;
    }
  }

  TMaterial1Source Material1Source = msNone;
  TVector4 MaterialFaceColor{1, 1, 1, 1};
  TMFLong* MaterialIndex = nullptr;
  int32_t MaterialBinding = BIND_OVERALL;
};

// ---------------------------------------------------------------------------------------------
// X3D Color and ColorRGBA nodes.

class TColorLevel : public TMaterial1Level {
public:
  TColorLevel(TShapeGeometry* AShape, bool AOverTriangulate) : TMaterial1Level(AShape, AOverTriangulate) {
    ColorNode = Geometry->GetColorNode();
    Colors = Geometry->GetColorList();
    ColorsRGBA = Geometry->GetColorRGBAList();
  }

protected:
  bool HasColors() const { return Colors || ColorsRGBA; }

  void ReserveAttributes(bool& AllowIndexed) override {
    TMaterial1Level::ReserveAttributes(AllowIndexed);
    if (!HasColors()) return;
    // When both lists exist the RGBA one wins, here and in all the writing steps below; the
    // reserved size and the writes must agree, 16 bytes against 12.
    Arrays->AddColor(ColorNode ? ColorNode->FdMode->EnumValue() : 0, ColorsRGBA != nullptr);
    // The comparison is between lists, not contents: the composed sets pass the coordinate index
    // itself as colour index and can share vertices. Any other colour index, even an empty one,
    // and colours per face force a vertex per index.
    if ((ColorIndex && ColorIndex != CoordIndex) || !ColorPerVertex) AllowIndexed = false;
  }

  bool HasColorIndexItems() const { return ColorIndex && ColorIndex->Items().Count() > 0; }

  void BeginEmit() override {
    TMaterial1Level::BeginEmit();
    if (!HasColors() || !ColorPerVertex || HasColorIndexItems()) return;
    if (ColorsRGBA)
      CopyToArrays(Arrays->ColorRGBA(0), Arrays->AttributeStride(), ColorsRGBA->Items().L(), 16,
                   ColorsRGBA->Items().Count(), false);
    else
      CopyToArrays(Arrays->Color(0), Arrays->AttributeStride(), Colors->Items().L(), 12, Colors->Items().Count(),
                   false);
  }

  void EmitRange(int32_t RangeNumber, int64_t BeginIndex, int64_t EndIndex) override {
    TMaterial1Level::EmitRange(RangeNumber, BeginIndex, EndIndex);
    if (!HasColors() || ColorPerVertex) return;
    const int32_t index = HasColorIndexItems() ? IndexAt(ColorIndex, RangeNumber) : RangeNumber;
    if (ColorsRGBA) FaceColorRGBA = ColorsRGBA->ItemsSafe(index);
    else FaceColor = Colors->ItemsSafe(index);
  }

  void EmitVertex(int32_t IndexNum) override {
    TMaterial1Level::EmitVertex(IndexNum);
    if (!HasColors()) return;
    if (ColorPerVertex) {
      if (!HasColorIndexItems()) return;
      const int32_t index = IndexAt(ColorIndex, IndexNum);
      if (ColorsRGBA) *Arrays->ColorRGBA(ArrayIndex) = ColorsRGBA->ItemsSafe(index);
      else *Arrays->Color(ArrayIndex) = Colors->ItemsSafe(index);
    } else {
      if (ColorsRGBA) *Arrays->ColorRGBA(ArrayIndex) = FaceColorRGBA;
      else *Arrays->Color(ArrayIndex) = FaceColor;
    }
  }

  TAbstractColorNode* ColorNode = nullptr;
  TMFColor* Colors = nullptr;
  TMFColorRGBA* ColorsRGBA = nullptr;
  bool ColorPerVertex = true;
  TMFLong* ColorIndex = nullptr;
  TVector3 FaceColor;
  TVector4 FaceColorRGBA;
};

// ---------------------------------------------------------------------------------------------
// Normals.

class TNormalLevel : public TColorLevel {
public:
  using TColorLevel::TColorLevel;

protected:
  TVector3 NormalSafe(int32_t index) const {
    // A number outside the list gives a zero vector rather than an exception, unlike the
    // whole-list copies in BeginEmit, which raise for a short list.
    if (!Normals || index < 0 || index >= Normals->Count()) return TVector3(0, 0, 0);
    return (*Normals)[index];
  }

  void ReserveAttributes(bool& AllowIndexed) override {
    TColorLevel::ReserveAttributes(AllowIndexed);
    // These are the sources for which two faces meeting at a point agree on its normal. A cube
    // with a normal per face fails this, since each corner has three normals, and goes from 8
    // vertices to 36.
    const bool keeps = NorImplementation == niFirst || NorImplementation == niZero ||
                       NorImplementation == niByCoordIndex || (NorImplementation == niInVertexOrder && !CoordIndex);
    if (!keeps) AllowIndexed = false;
  }

  void BeginEmit() override {
    TColorLevel::BeginEmit();
    const int64_t count = Arrays->Count();
    const uint32_t stride = Arrays->CoordinateStride();
    switch (NorImplementation) {
      case niFirst: {
        const TVector3 n = NormalSafe(0);
        for (int64_t i = 0; i < count; ++i) *Arrays->Normal(i) = n;
        break;
      }
      case niZero:
        for (int64_t i = 0; i < count; ++i) *Arrays->Normal(i) = TVector3(0, 0, 0);
        break;
      case niInVertexOrder:
        // With a coordinate index, item i belongs to position i of that index, so the copy goes
        // through IndexNumbers. For the index 0 1 2 -1 2 1 3, position 4 takes normal 4 and not
        // normal 2.
        CopyToArrays(Arrays->Normal(0), stride, Normals ? Normals->L() : nullptr, 12, Normals ? Normals->Count() : 0,
                     CoordIndex != nullptr);
        break;
      case niByCoordIndex:
        CopyToArrays(Arrays->Normal(0), stride, Normals ? Normals->L() : nullptr, 12, Normals ? Normals->Count() : 0,
                     false);
        break;
      default: break;
    }
  }

  void EmitRange(int32_t RangeNumber, int64_t BeginIndex, int64_t EndIndex) override {
    TColorLevel::EmitRange(RangeNumber, BeginIndex, EndIndex);
    if (NorImplementation == niPerFace) FaceNormal = NormalSafe(RangeNumber);
    else if (NorImplementation == niPerFaceByNormalIndex) FaceNormal = NormalSafe(IndexAt(NormalIndex, RangeNumber));
  }

  void EmitVertex(int32_t IndexNum) override {
    TColorLevel::EmitVertex(IndexNum);
    switch (NorImplementation) {
      // All three write FaceNormal, but a different step sets it: EmitRange for the two per-face
      // lists, the concrete generator for niNone.
      case niNone:
      case niPerFace:
      case niPerFaceByNormalIndex: *Arrays->Normal(ArrayIndex) = FaceNormal; break;
      case niByNormalIndex: *Arrays->Normal(ArrayIndex) = NormalSafe(IndexAt(NormalIndex, IndexNum)); break;
      default: break;
    }
  }

  // The normal vertex IndexNum of range RangeNumber gets.
  TVector3 GetNormal(int32_t IndexNum, int32_t RangeNumber) const {
    // Must agree with what BeginEmit and EmitVertex write, because the tangent level makes its
    // tangents perpendicular to this normal. It is taken from the lists and does not read the
    // arrays.
    switch (NorImplementation) {
      case niNone: return FaceNormal;
      case niFirst: return NormalSafe(0);
      case niZero: return TVector3(0, 0, 0);
      case niInVertexOrder: return NormalSafe(IndexNum);
      case niByCoordIndex: return NormalSafe(CoordIndex ? IndexAt(CoordIndex, IndexNum) : IndexNum);
      case niByNormalIndex: return NormalSafe(IndexAt(NormalIndex, IndexNum));
      case niPerFace: return NormalSafe(RangeNumber);
      case niPerFaceByNormalIndex: return NormalSafe(IndexAt(NormalIndex, RangeNumber));
    }
    throw EInternalError("NorImplementation unknown (probably niNone, and not overridden GetNormal) in class TNormalLevel");
  }
  bool NormalsFlat() const {
    return NorImplementation == niFirst || NorImplementation == niZero || NorImplementation == niPerFace ||
           NorImplementation == niPerFaceByNormalIndex || NorImplementation == niNone;
  }

  // The state's Normal vectors and NormalBinding (DEFAULT without one) with this normal
  // index list; niNone when the state has no normals or the binding cannot use them.
  void BindNormals1(TMFLong* ANormalIndex) {
    NormalIndex = ANormalIndex;
    auto* normal = dynamic_cast<TNormalNode*>(State->VRML1Nodes().Node(TVRML1StateNode::vsNormal));
    // Also replaces the niZero that the line set constructor left. An early return keeps niNone,
    // which the face set generator takes as the sign to compute normals.
    NorImplementation = niNone;
    if (!normal || normal->FdVector->Items().Count() == 0) return;
    Normals = &normal->FdVector->Items();
    auto* binding = dynamic_cast<TNormalBindingNode_1*>(State->VRML1Nodes().Node(TVRML1StateNode::vsNormalBinding));
    const int32_t value = binding ? binding->FdValue->Value() : BIND_DEFAULT;
    switch (value) {
      case BIND_DEFAULT:
      case BIND_PER_VERTEX_INDEXED: NorImplementation = niByNormalIndex; break;
      case BIND_OVERALL: NorImplementation = niFirst; break;
      case BIND_PER_PART:
      case BIND_PER_FACE: NorImplementation = niPerFace; break;
      case BIND_PER_PART_INDEXED:
      case BIND_PER_FACE_INDEXED: NorImplementation = niPerFaceByNormalIndex; break;
      case BIND_PER_VERTEX: NorImplementation = CoordIndex ? niByCoordIndex : niNone; break;
      default: break;
    }
    const bool indexed = value == BIND_DEFAULT || value == BIND_PER_PART_INDEXED || value == BIND_PER_FACE_INDEXED ||
                         value == BIND_PER_VERTEX_INDEXED;
    // Lists that are looked up by index need real entries; a first entry below 0, as in a lone -1,
    // counts as no index at all. The check comes after the switch because it overrides its choice.
    if (indexed && (!NormalIndex || NormalIndex->Items().Count() == 0 || NormalIndex->Items()[0] < 0))
      NorImplementation = niNone;
    if (NorImplementation == niNone) Normals = nullptr;
  }

  // The per-face normal, and the per-triangle one that concrete generators compute for niNone.
  TVector3 FaceNormal;
  TMFLong* NormalIndex = nullptr;
  const TVector3List* Normals = nullptr;
  bool FromCcw = true;
  TNorImplementation NorImplementation = niNone;
};

// ---------------------------------------------------------------------------------------------
// Fog coordinates.

class TFogLevel : public TNormalLevel {
public:
  using TNormalLevel::TNormalLevel;

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TNormalLevel::ReserveAttributes(AllowIndexed);
    FogCoordinates = Geometry->FogCoordDepths();
    if (FogCoordinates || FogVolumetric) {
      Arrays->AddFogCoord();
      Arrays->FogValuesDirect = FogCoordinates != nullptr;
    }
  }

  void EmitVertex(int32_t IndexNum) override {
    TNormalLevel::EmitVertex(IndexNum);
    if (!Arrays->HasFogCoordinate) return;
    float value;
    if (FogCoordinates) {
      const int32_t index = CoordIndex ? IndexAt(CoordIndex, IndexNum) : IndexNum;
      const int64_t count = FogCoordinates->Count();
      // A list shorter than the coordinates repeats its last depth: with 3 depths, coordinate 5
      // gets the third. An empty list gives 0.
      value = count == 0 ? 0 : (index >= 0 && index < count ? (*FogCoordinates)[index] : (*FogCoordinates)[count - 1]);
    } else {
      // The distance is measured in world space along the unit direction, from the start of the
      // fog. With direction (0, -1, 0) and start 2, a point at y = -5 gets 5 - 2 = 3. The write
      // below turns negative results and NaN into 0.
      const TVector3 world = State->ModelTransform.Transform.MultPoint(GetVertex(IndexNum));
      const TVector3 direction = FogVolumetricDirection.Normalize();
      value = TVector3::DotProduct(world, direction) - FogVolumetricVisibilityStart;
    }
    *Arrays->FogCoord(ArrayIndex) = std::isnan(value) ? 0 : std::max(value, 0.0f);
  }

  const TSingleList* FogCoordinates = nullptr;
};

// ---------------------------------------------------------------------------------------------
// GLSL vertex attributes.

class TShaderAttribLevel : public TFogLevel {
public:
  TShaderAttribLevel(TShapeGeometry* AShape, bool AOverTriangulate) : TFogLevel(AShape, AOverTriangulate) {
    if (TMFNode* attrib = Geometry->AttribNodesField()) {
      const TX3DNodeList& items = attrib->ItemsList();
      // Nodes of other kinds are passed over. The attribute pointer stays null until
      // ReserveAttributes accepts the node, and a null one is skipped while copying.
      for (int64_t i = 0; i < items.Count(); ++i)
        if (auto* node = dynamic_cast<TAbstractVertexAttributeNode*>(items[i])) Attribs.push_back({node, nullptr});
    }
  }

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TFogLevel::ReserveAttributes(AllowIndexed);
    for (TAttrib& a : Attribs) {
      const std::string& name = a.Node->FdName->Value();
      if (auto* f = dynamic_cast<TFloatVertexAttributeNode*>(a.Node)) {
        const int32_t n = f->FdNumComponents->Value();
        if (n < 1 || n > 4) {
          LogWarningFmt("X3D", "Invalid FloatVertexAttribute.numComponents: %d (should be between 1..4)", {n});
          continue;
        }
        // Relies on the order of the enum: akFloat, akVec2, akVec3 and akVec4 follow each other,
        // so 3 components give akVec3.
        a.Attrib = Arrays->AllocateGLSLAttribute(static_cast<TGeometryAttribKind>(akFloat + (n - 1)), name, false);
      } else if (dynamic_cast<TMatrix3VertexAttributeNode*>(a.Node)) {
        a.Attrib = Arrays->AllocateGLSLAttribute(akMat3, name, false);
      } else if (dynamic_cast<TMatrix4VertexAttributeNode*>(a.Node)) {
        a.Attrib = Arrays->AllocateGLSLAttribute(akMat4, name, false);
      } else {
        LogWarningFmt("X3D", "Not handled vertex attribute class %s", {a.Node->NiceName()});
      }
    }
  }

  void BeginEmit() override {
    TFogLevel::BeginEmit();
    for (TAttrib& a : Attribs) {
      if (!a.Attrib) continue;
      void* target = Arrays->GLSLAttribute(*a.Attrib);
      if (auto* f = dynamic_cast<TFloatVertexAttributeNode*>(a.Node)) {
        const int32_t n = f->FdNumComponents->Value();
        // Only whole items count: 8 floats with 3 components make 2 items. The divisor is not 0,
        // since ReserveAttributes left the pointer null for component counts outside 1 to 4.
        CopyToArrays(target, Arrays->AttributeStride(), f->FdValue->Items().L(), n * 4, f->FdValue->Items().Count() / n,
                     false);
      } else if (auto* m3 = dynamic_cast<TMatrix3VertexAttributeNode*>(a.Node)) {
        CopyToArrays(target, Arrays->AttributeStride(), m3->FdValue->Items().L(), 36, m3->FdValue->Items().Count(), false);
      } else if (auto* m4 = dynamic_cast<TMatrix4VertexAttributeNode*>(a.Node)) {
        CopyToArrays(target, Arrays->AttributeStride(), m4->FdValue->Items().L(), 64, m4->FdValue->Items().Count(), false);
      }
    }
  }

  struct TAttrib {
    TAbstractVertexAttributeNode* Node;
    TGeometryAttrib* Attrib;
  };
  std::vector<TAttrib> Attribs;
};

// ---------------------------------------------------------------------------------------------
// Tangents.

class TBumpLevel : public TShaderAttribLevel {
public:
  using TShaderAttribLevel::TShaderAttribLevel;

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TShaderAttribLevel::ReserveAttributes(AllowIndexed);
    if (BumpMappingUsed) Arrays->AddTangent();
  }

  void BeginEmit() override {
    TShaderAttribLevel::BeginEmit();
    if (!BumpMappingUsed) return;
    const TVector3List* tangents = Geometry->GetTangentList();
    // Given tangents are taken only along with normals that follow the vertices or coordinates.
    // Otherwise the flag turns on computed ones, so the triangle generators must call
    // CalculateTriangleTangent before emitting a triangle's vertices.
    if (tangents && (NorImplementation == niInVertexOrder || NorImplementation == niByCoordIndex)) {
      CopyToArrays(Arrays->Tangent(0), Arrays->CoordinateStride(), tangents->L(), 12, tangents->Count(), false);
    } else {
      CalculateTangents = true;
    }
  }

  // The tangent of the triangle of three index numbers, used by the next emitted vertices.
  void CalculateTriangleTangent(int32_t i0, int32_t i1, int32_t i2) {
    if (!CalculateTangents) return;
    const TVector3 p[3] = {GetVertex(i0), GetVertex(i1), GetVertex(i2)};
    TVector4 t[3];
    const bool ok = GetTextureCoord(i0, BumpMappingTexCoordUnit, t[0]) &&
                    GetTextureCoord(i1, BumpMappingTexCoordUnit, t[1]) &&
                    GetTextureCoord(i2, BumpMappingTexCoordUnit, t[2]);
    const TVector2 st[3] = {TVector2(t[0].Data[0], t[0].Data[1]), TVector2(t[1].Data[0], t[1].Data[1]),
                           TVector2(t[2].Data[0], t[2].Data[1])};
    // Corners whose texture coordinates give no usable direction, and units that GetTextureCoord
    // cannot compute, get the X axis, so that EmitVertex has a unit vector to write.
    if (!ok || !TriangleTangent(true, TriangleTangentValue, p, st)) TriangleTangentValue = TVector3(1, 0, 0);
  }

  void EmitVertex(int32_t IndexNum) override {
    TShaderAttribLevel::EmitVertex(IndexNum);
    if (!CalculateTangents) return;
    TVector3 tangent = TriangleTangentValue;
    if (!NormalsFlat()) {
      const TVector3 n = GetNormal(IndexNum, static_cast<int32_t>(CurrentRange));
      // Removes the part of the tangent along the normal. For tangent (1, 0, 0) and unit normal
      // (0.6, 0, 0.8) the product is 0.6, the rest (0.64, 0, -0.48) and the result (0.8, 0, -0.6).
      // If the tangent is parallel to the normal nothing is left, and the unadjusted one is kept
      // because a zero vector has no direction.
      const TVector3 orthogonal = tangent - n * TVector3::DotProduct(tangent, n);
      if (!orthogonal.IsZero()) tangent = orthogonal.Normalize();
    }
    *Arrays->Tangent(ArrayIndex) = tangent;
  }

  TVector3 TriangleTangentValue{1, 0, 0};
  bool CalculateTangents = false;
};

// ---------------------------------------------------------------------------------------------
// Concrete generators.

// The unit flat normal of three corners, negated for clockwise content.
TVector3 FlatNormal(const TVector3& a, const TVector3& b, const TVector3& c, bool fromCcw) {
  const TVector3 n = TriangleNormal(a, b, c);
  return fromCcw ? n : -n;
}

// Given normals of the triangle, fan, strip and quad sets, or the shape's smooth normals when
// per-vertex normals are to be computed.
void SetTriangleSetNormals(TAbstractGeometryNode* geometry, TShapeGeometry* shape, bool overTriangulate,
                           TMFLong* coordIndex, bool perVertex, bool fromCcw, const TVector3List*& normals,
                           TNorImplementation& implementation) {
  normals = geometry->GetNormalList();
  if (normals) {
    implementation = coordIndex ? niByCoordIndex : niInVertexOrder;
  } else if (perVertex) {
    normals = shape->NormalsSmooth(overTriangulate, fromCcw);
    implementation = coordIndex ? niByCoordIndex : niInVertexOrder;
  } else {
    implementation = niNone;
  }
}

// The triangle, quad, fan and strip sets: ccw and colorPerVertex of the node, texture
// coordinates and colours by its index field when it has one, given normals or computed ones.
class TComposedSetGenerator : public TBumpLevel {
public:
  TComposedSetGenerator(TShapeGeometry* AShape, bool AOverTriangulate) : TBumpLevel(AShape, AOverTriangulate) {
    auto* node = dynamic_cast<TAbstractComposedGeometryNode*>(Geometry);
    if (!node) return;  // the VRML 1.0 triangle mesh binds its own fields
    FromCcw = node->FdCcw->Value();
    ColorPerVertex = node->FdColorPerVertex->Value();
    if (CoordIndex) {
      // Handing over the same list pointer tells the texture and colour levels that their data
      // follow the coordinates, so vertices can stay shared.
      TexCoordIndex = CoordIndex;
      ColorIndex = CoordIndex;
    }
    SetTriangleSetNormals(Geometry, Shape, OverTriangulate, CoordIndex, node->FdNormalPerVertex->Value(), FromCcw,
                          Normals, NorImplementation);
  }
};

class TTriangleSetGenerator : public TComposedSetGenerator {
public:
  TTriangleSetGenerator(TShapeGeometry* AShape, bool AOverTriangulate, int32_t AGroup)
      : TComposedSetGenerator(AShape, AOverTriangulate), Group(AGroup) {
    // Overrides the node's field read by the base constructor. EmitGeometry below makes no
    // EmitRange calls, and that is where a face colour would be picked.
    ColorPerVertex = true;
  }

protected:
  void BuildIndexes() override {
    Arrays->Primitive = Group == 3 ? pkTriangles : pkQuads;
    if (!CoordIndex) return;
    const TLongIntList& items = CoordIndex->Items();
    // Leftover indexes that do not fill a group are dropped: 8 indexes make 2 triangles from the
    // first 6. EmitGeometry stops at the same place, so slots and indexes stay in step.
    const int64_t count = items.Count() - items.Count() % Group;
    ExpandedIndexes = std::make_unique<TLongWordList>();
    ExpandedIndexes->SetCount(count);
    for (int64_t i = 0; i < count; ++i) (*ExpandedIndexes)[i] = static_cast<uint32_t>(items[i]);
    // Faces has an entry per index, so each corner leads back to its triangle: corner 4 belongs to
    // the triangle of positions 3 to 5. Quads and sets without an index get no face list.
    if (FacesNeeded && Group == 3) {
      Arrays->Faces = std::make_unique<TFaceIndexList>();
      Arrays->Faces->SetCount(count);
      for (int64_t i = 0; i < count; ++i) {
        const int32_t first = static_cast<int32_t>(i - i % 3);
        (*Arrays->Faces)[i] = TFaceIndex{first, first + 2};
      }
    }
  }

  void EmitGeometry() override {
    const int32_t count = CoordCount();
    for (int32_t i = 0; i + Group <= count; i += Group) {
      if (NorImplementation == niNone) {
        const TVector3 p0 = GetVertex(i), p1 = GetVertex(i + 1), p2 = GetVertex(i + 2);
        if (Group == 3) {
          FaceNormal = FlatNormal(p0, p1, p2, FromCcw);
        } else {
          const TVector3 p3 = GetVertex(i + 3);
          // A quad need not be flat, so its normal is the mean direction of its two halves. Halves
          // that face opposite ways add up to zero, which is left as it is because it cannot be
          // normalised.
          const TVector3 sum = FlatNormal(p0, p2, p3, FromCcw) + FlatNormal(p0, p1, p2, FromCcw);
          FaceNormal = sum.IsZero() ? sum : sum.Normalize();
        }
      }
      CalculateTriangleTangent(i, i + 1, i + 2);
      for (int32_t k = 0; k < Group; ++k) EmitVertex(i + k);
    }
  }

  int32_t Group;
};

// Fans and strips.
class TFanStripGenerator : public TComposedSetGenerator {
public:
  TFanStripGenerator(TShapeGeometry* AShape, bool AOverTriangulate, bool AStrip)
      : TComposedSetGenerator(AShape, AOverTriangulate), Strip(AStrip) {}

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TComposedSetGenerator::ReserveAttributes(AllowIndexed);
    // Computed normals are per triangle: the GPU's flat shading shows them, unless an RGB
    // colour list asks for smooth colours.
    if (NorImplementation != niNone) return;
    if (!Colors) Arrays->FlatShading = true;
    else
      LogWarningFmt("VRML/X3D", "Colors %s and normals %s used in the same node %s. Shading results may be incorrect",
                    {"per-vertex", "per-face", Geometry->X3DType()});
  }

  void BuildIndexes() override {
    Arrays->Primitive = Strip ? pkTriangleStrip : pkTriangleFan;
    BuildRangeIndexes(3, Strip ? "Triangle strip has less than 3 vertexes." : "Triangle fan has less than 3 vertexes.");
  }

  void EmitGeometry() override {
    Geometry->InternalMakeCoordRanges(
        *State, TAbstractGeometryNode::TCoordRangeHandler::Make([this](int32_t range, int64_t begin, int64_t end) {
          // BuildRangeIndexes left short ranges out of the lists. Emitting one here would advance
          // ArrayIndex past its place in expanded arrays, and EmitRange needs at least 3 vertices
          // for its first triangle.
          if (end - begin < 3) return;
          EmitRange(range, begin, end);
        }));
  }

  // The flat normal of triangle k of the range (k = 0 its first).
  void TriangleAt(int64_t begin, int64_t k, int32_t t[3]) const {
    // Every second triangle of a strip swaps its first two corners so that all keep the same
    // winding, which the sign of the flat normal depends on. From begin 10, triangle 1 of a strip
    // is 12, 11, 13, while triangle 2 of a fan is 10, 13, 14.
    if (!Strip) {
      t[0] = static_cast<int32_t>(begin), t[1] = static_cast<int32_t>(begin + k + 1), t[2] = static_cast<int32_t>(begin + k + 2);
    } else if (k % 2 == 0) {
      t[0] = static_cast<int32_t>(begin + k), t[1] = static_cast<int32_t>(begin + k + 1), t[2] = static_cast<int32_t>(begin + k + 2);
    } else {
      t[0] = static_cast<int32_t>(begin + k + 1), t[1] = static_cast<int32_t>(begin + k), t[2] = static_cast<int32_t>(begin + k + 2);
    }
  }
  void PrepareTriangle(int64_t begin, int64_t k) {
    int32_t t[3];
    TriangleAt(begin, k, t);
    if (NorImplementation == niNone) FaceNormal = FlatNormal(GetVertex(t[0]), GetVertex(t[1]), GetVertex(t[2]), FromCcw);
    CalculateTriangleTangent(t[0], t[1], t[2]);
  }

  void EmitRange(int32_t RangeNumber, int64_t BeginIndex, int64_t EndIndex) override {
    TComposedSetGenerator::EmitRange(RangeNumber, BeginIndex, EndIndex);
    // The first two vertices carry the data of triangle 0, and each later vertex that of the
    // triangle it completes: vertex 4 of a strip starting at 0 gets triangle 2, with corners 2, 3
    // and 4. This suits flat shading, where OpenGL by default takes a triangle's values from its
    // last vertex.
    PrepareTriangle(BeginIndex, 0);
    EmitVertex(static_cast<int32_t>(BeginIndex));
    EmitVertex(static_cast<int32_t>(BeginIndex + 1));
    for (int64_t i = BeginIndex + 2; i < EndIndex; ++i) {
      PrepareTriangle(BeginIndex, i - BeginIndex - 2);
      EmitVertex(static_cast<int32_t>(i));
    }
  }

  bool Strip;
};

// The ShapeHints of a VRML 1.0 state: counter-clockwise unless the order is CLOCKWISE;
// back faces culled for a known order and a SOLID shape; convex for the CONVEX face type.
struct TShapeHints1 {
  bool Ccw = true;
  bool CullBackFaces = false;
  bool Convex = true;
  float CreaseAngle = 0.5f;
  explicit TShapeHints1(const TX3DGraphTraverseState& state) {
    auto* hints = dynamic_cast<TShapeHintsNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsShapeHints));
    if (!hints) return;
    const int32_t ordering = hints->FdVertexOrdering->Value();  // UNKNOWN_ORDERING, CLOCKWISE, COUNTERCLOCKWISE
    Ccw = ordering != 1;
    CullBackFaces = ordering != 0 && hints->FdShapeType->Value() == 1;  // SOLID
    Convex = hints->FdFaceType->Value() == 1;                          // CONVEX
    CreaseAngle = hints->FdCreaseAngle->Value();
  }
};

// The two indexed face sets: faces triangulated (fans for convex ones, the triangulation
// otherwise), and normals computed by crease angle when none are given.
class TAbstractIndexedFaceSetGenerator : public TBumpLevel {
public:
  using TBumpLevel::TBumpLevel;

protected:
  // Computed normals: smooth for a crease angle of at least pi, by crease angle for a
  // non-zero one, per face for 0; nothing without coordinates.
  void ComputedNormals(float CreaseAngle) {
    if (!Coord) return;
    // Compared as double: the float nearest to pi is about 3.14159274, just above the constant, so
    // a field set to pi counts as smooth.
    if (double(CreaseAngle) >= 3.14159265358979323846) {
      Normals = Shape->NormalsSmooth(OverTriangulate, FromCcw);
      NorImplementation = niByCoordIndex;
    } else if (CreaseAngle != 0) {
      Normals = Shape->NormalsCreaseAngle(OverTriangulate, FromCcw, CreaseAngle);
      // These normals are stored per position of the coordinate index, because a corner's normal
      // depends on its face. That costs vertex sharing, which the smooth normals above keep.
      NorImplementation = niInVertexOrder;
    } else {
      Normals = Shape->NormalsFlat(OverTriangulate, FromCcw);
      NorImplementation = niPerFace;
    }
  }

  void BuildIndexes() override {
    Arrays->Primitive = pkTriangles;
    // Created even without a coordinate index: an empty list means nothing to draw, whereas null
    // would mean drawing the coordinates in order.
    ExpandedIndexes = std::make_unique<TLongWordList>();
    if (!CoordIndex) return;
    const TLongIntList& items = CoordIndex->Items();
    const int64_t count = items.Count();
    const TVector3List& points = Coord->Items();
    std::unique_ptr<TFaceIndexList> faces;
    if (FacesNeeded) faces = std::make_unique<TFaceIndexList>();
    auto corner = [&](int64_t position) {
      // Both lists grow together: entry k of one is the position of corner k, entry k of the other
      // its coordinate number. Positions find data that have their own index; coordinate numbers
      // find the point.
      IndexNumbers.Add(static_cast<uint32_t>(position));
      ExpandedIndexes->Add(static_cast<uint32_t>(items[position]));
    };
    // The triangles of a non-convex face arrive as positions in the coordinate index.
    const TTriangulatorProc triangle = TTriangulatorProc::Make([&](int32_t a, int32_t b, int32_t c) {
      corner(a);
      corner(b);
      corner(c);
    });
    int64_t begin = 0;
    while (begin < count) {
      int64_t end = begin;
      while (end < count && items[end] >= 0) ++end;
      const int64_t before = IndexNumbers.Count();
      const int32_t n = static_cast<int32_t>(end - begin);
      if (Convex || n <= 3) {
        // Fans out from the first corner: four corners make triangles 0 1 2 and 0 2 3. Faces with
        // fewer than three corners give nothing.
        for (int32_t i = 0; i + 2 < n; ++i) {
          corner(begin);
          corner(begin + i + 1);
          corner(begin + i + 2);
        }
      } else {
        TriangulateFace(items.L() + begin, n, points.L(), points.Count(), triangle, static_cast<int32_t>(begin));
      }
      const int64_t corners = IndexNumbers.Count() - before;
      // Recorded for each face, with 0 for one that gave no triangles, so that the entry number
      // equals the range number counted in EmitGeometry.
      FaceCorners.push_back(static_cast<int32_t>(corners));
      if (faces)
        for (int64_t k = 0; k < corners; ++k)
          faces->Add(TFaceIndex{static_cast<int32_t>(begin), static_cast<int32_t>(end)});
      begin = end + 1;
    }
    Arrays->Faces = std::move(faces);
  }

  void EmitGeometry() override {
    if (!CoordIndex) return;
    const TLongIntList& items = CoordIndex->Items();
    const int64_t count = items.Count();
    // Splits the list exactly as BuildIndexes did, since EmitRange looks up the corner count by
    // range number. Empty faces are counted too: face data such as normals and colours are
    // numbered by the node's faces.
    int64_t begin = 0;
    int32_t range = 0;
    Cursor = 0;
    while (begin < count) {
      int64_t end = begin;
      while (end < count && items[end] >= 0) ++end;
      EmitRange(range, begin, end);
      begin = end + 1;
      ++range;
    }
  }

  void EmitRange(int32_t RangeNumber, int64_t BeginIndex, int64_t EndIndex) override {
    TBumpLevel::EmitRange(RangeNumber, BeginIndex, EndIndex);
    const int32_t corners = FaceCorners[RangeNumber];
    // The whole face uses the tangent of its first triangle. A convex face of 4 corners has 6
    // entries here, and Cursor then moves on by 6 to the next face.
    if (corners >= 3)
      CalculateTriangleTangent(IndexNumbers[Cursor], IndexNumbers[Cursor + 1], IndexNumbers[Cursor + 2]);
    for (int32_t k = 0; k < corners; ++k) EmitVertex(static_cast<int32_t>(IndexNumbers[Cursor + k]));
    Cursor += corners;
  }

  bool Convex = true;
  // The triangle corners of every face, in the order of IndexNumbers.
  std::vector<int32_t> FaceCorners;
  int64_t Cursor = 0;
};

class TIndexedFaceSetGenerator : public TAbstractIndexedFaceSetGenerator {
public:
  TIndexedFaceSetGenerator(TShapeGeometry* AShape, bool AOverTriangulate)
      : TAbstractIndexedFaceSetGenerator(AShape, AOverTriangulate) {
    auto* node = static_cast<TIndexedFaceSetNode*>(Geometry);
    FromCcw = node->FdCcw->Value();
    ColorPerVertex = node->FdColorPerVertex->Value();
    TexCoordIndex = node->FdTexCoordIndex;
    ColorIndex = node->FdColorIndex;
    NormalIndex = node->FdNormalIndex;
    Convex = node->IsConvex();
    Normals = Geometry->GetNormalList();
    if (Normals) {
      if (node->FdNormalPerVertex->Value())
        NorImplementation = NormalIndex->Items().Count() > 0 ? niByNormalIndex : niByCoordIndex;
      else
        NorImplementation = NormalIndex->Items().Count() > 0 ? niPerFaceByNormalIndex : niPerFace;
    } else {
      ComputedNormals(node->FdCreaseAngle->Value());
    }
  }
};

// The VRML 1.0 IndexedFaceSet: texture, material and normal indexes of the node, material
// and normal bindings and ShapeHints of the state.
class TIndexedFaceSet_1Generator : public TAbstractIndexedFaceSetGenerator {
public:
  TIndexedFaceSet_1Generator(TShapeGeometry* AShape, bool AOverTriangulate)
      : TAbstractIndexedFaceSetGenerator(AShape, AOverTriangulate), Hints(*State) {
    auto* node = static_cast<TIndexedFaceSetNode_1*>(Geometry);
    // Hints reads State, which the base constructor has set. The winding goes into FromCcw before
    // any normals are computed, since their direction depends on it.
    FromCcw = Hints.Ccw;
    Convex = Hints.Convex;
    TexCoordIndex = node->FdTextureCoordIndex;
    BindMaterial1(node->FdMaterialIndex);
    BindNormals1(node->FdNormalIndex);
    if (NorImplementation == niNone) ComputedNormals(Hints.CreaseAngle);
  }

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TAbstractIndexedFaceSetGenerator::ReserveAttributes(AllowIndexed);
    Arrays->CullBackFaces = Hints.CullBackFaces;
    Arrays->FrontFaceCounterClockwise = Hints.Ccw;
  }

  TShapeHints1 Hints;
};

// The colour of unlit lines and points: the emissive colour of the shape's material with its
// opacity, white without a material.
TVector4 UnlitColorOf(const TX3DGraphTraverseState& state) {
  const TAbstractShapeNode* shape = state.CurrentShape;
  auto* appearance = shape ? dynamic_cast<TAppearanceNode*>(shape->FdAppearance->Value()) : nullptr;
  auto* material = appearance ? dynamic_cast<TAbstractOneSidedMaterialNode*>(appearance->FdMaterial->Value()) : nullptr;
  if (!material) return TVector4(1, 1, 1, 1);
  float transparency = 0;
  if (auto* m = dynamic_cast<TMaterialNode*>(material)) transparency = m->FdTransparency->Value();
  else if (auto* u = dynamic_cast<TUnlitMaterialNode*>(material)) transparency = u->FdTransparency->Value();
  else if (auto* p = dynamic_cast<TPhysicalMaterialNode*>(material)) transparency = p->FdTransparency->Value();
  return TVector4(material->FdEmissiveColor->Value(), 1 - transparency);
}

class TLineSetGenerator : public TBumpLevel {
public:
  TLineSetGenerator(TShapeGeometry* AShape, bool AOverTriangulate) : TBumpLevel(AShape, AOverTriangulate) {
    if (auto* indexed = dynamic_cast<TIndexedLineSetNode*>(Geometry)) {
      ColorPerVertex = indexed->FdColorPerVertex->Value();
      ColorIndex = indexed->FdColorIndex;
    }
    // Zero normals depend on no face, so they do not stop lines from sharing vertices.
    NorImplementation = niZero;
  }

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TBumpLevel::ReserveAttributes(AllowIndexed);
    Arrays->Unlit = true;
    Arrays->UnlitColor = UnlitColorOf(*State);
  }

  void BuildIndexes() override {
    Arrays->Primitive = pkLineStrip;
    BuildRangeIndexes(0, nullptr);
  }

  void EmitGeometry() override {
    Geometry->InternalMakeCoordRanges(
        *State, TAbstractGeometryNode::TCoordRangeHandler::Make([this](int32_t range, int64_t begin, int64_t end) {
          EmitRange(range, begin, end);
          for (int64_t i = begin; i < end; ++i) EmitVertex(static_cast<int32_t>(i));
        }));
  }
};

// The VRML 1.0 IndexedLineSet: lit, with the state's normal and material bindings and the
// node's texture, material and normal indexes.
class TIndexedLineSet_1Generator : public TLineSetGenerator {
public:
  TIndexedLineSet_1Generator(TShapeGeometry* AShape, bool AOverTriangulate) : TLineSetGenerator(AShape, AOverTriangulate) {
    auto* node = static_cast<TIndexedLineSetNode_1*>(Geometry);
    TexCoordIndex = node->FdTextureCoordIndex;
    BindMaterial1(node->FdMaterialIndex);
    // Replaces the zero normals of the base constructor with those of the state, or with niNone if
    // it has none that can be used.
    BindNormals1(node->FdNormalIndex);
  }

protected:
  // Goes past the line set's own version, which would mark the shape as unlit and set a fixed
  // colour.
  void ReserveAttributes(bool& AllowIndexed) override { TBumpLevel::ReserveAttributes(AllowIndexed); }
};

class TPointSetGenerator : public TColorLevel {
public:
  TPointSetGenerator(TShapeGeometry* AShape, bool AOverTriangulate) : TColorLevel(AShape, AOverTriangulate) {
    const int64_t coords = Coord ? Coord->Items().Count() : 0;
    const int64_t colors = Colors ? Colors->Items().Count() : (ColorsRGBA ? ColorsRGBA->Items().Count() : coords);
    // Too few colours drop them all, so 10 points with 9 colours are drawn in the unlit colour.
    // Keeping them would make CopyToArrays raise. More colours than points are accepted.
    if (colors < coords) {
      LogWarning("VRML/X3D", "Not enough colors specified for PointSet");
      Colors = nullptr;
      ColorsRGBA = nullptr;
    }
  }

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TColorLevel::ReserveAttributes(AllowIndexed);
    Arrays->Unlit = true;
    Arrays->UnlitColor = UnlitColorOf(*State);
  }
  // With no ExpandedIndexes the points go out in coordinate order, one vertex each; the normals
  // keep the zeros of the new block.
  void BuildIndexes() override { Arrays->Primitive = pkPoints; }
  void EmitGeometry() override {
    const int32_t count = CoordCount();
    for (int32_t i = 0; i < count; ++i) EmitVertex(i);
  }
};

// The VRML 1.0 PointSet: its selected coordinates in order, unlit in the colour of material
// 0 of the state.
class TPointSet_1Generator : public TBaseGenerator {
public:
  using TBaseGenerator::TBaseGenerator;

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    TBaseGenerator::ReserveAttributes(AllowIndexed);
    Arrays->Unlit = true;
    Arrays->UnlitColor = Material1Color(*State, 0);
  }
  void BuildIndexes() override { Arrays->Primitive = pkPoints; }
  void EmitGeometry() override {
    const int32_t count = CoordCount();
    for (int32_t i = 0; i < count; ++i) EmitVertex(i);
  }
};

// The Inventor IndexedTriangleMesh of VRML 1.0 content: triangle strips, one per run of its
// coordinate index, with the texture, material and normal indexes, bindings and ShapeHints
// of the VRML 1.0 face set (normals per triangle when the binding gives none).
class TIndexedTriangleMesh_1Generator : public TFanStripGenerator {
public:
  TIndexedTriangleMesh_1Generator(TShapeGeometry* AShape, bool AOverTriangulate)
      : TFanStripGenerator(AShape, AOverTriangulate, true), Hints(*State) {
    auto* node = static_cast<TIndexedTriangleMeshNode_1*>(Geometry);
    FromCcw = Hints.Ccw;
    TexCoordIndex = node->FdTextureCoordIndex;
    BindMaterial1(node->FdMaterialIndex);
    BindNormals1(node->FdNormalIndex);
  }

protected:
  void ReserveAttributes(bool& AllowIndexed) override {
    // Calls the tangent level directly and so skips the fan and strip rule, which looks at RGB
    // colours. Flat shading here depends on the normals alone: any source with one normal per
    // triangle or for the whole shape switches it on.
    TBumpLevel::ReserveAttributes(AllowIndexed);
    Arrays->CullBackFaces = Hints.CullBackFaces;
    Arrays->FrontFaceCounterClockwise = Hints.Ccw;
    Arrays->FlatShading = NorImplementation == niNone || NormalsFlat();
  }

  TShapeHints1 Hints;
};

// Gives all generator classes one function signature for the entries below. The extra arguments
// are fixed at compile time, such as the group size of 3 or 4 or the strip flag.
template <class G, auto... Args>
std::unique_ptr<TArraysGenerator> Make(TShapeGeometry* shape, bool overTriangulate) {
  return std::make_unique<G>(shape, overTriangulate, Args...);
}

const TArraysGeneratorClass IndexedTriangleMesh1Class{"TTriangleStripSetGenerator", true,
                                                      &Make<TIndexedTriangleMesh_1Generator>};
const TArraysGeneratorClass IndexedFaceSet1Class{"TIndexedFaceSet_1Generator", true, &Make<TIndexedFaceSet_1Generator>};
const TArraysGeneratorClass IndexedLineSet1Class{"TIndexedLineSet_1Generator", false, &Make<TIndexedLineSet_1Generator>};
const TArraysGeneratorClass PointSet1Class{"TPointSet_1Generator", false, &Make<TPointSet_1Generator>};
const TArraysGeneratorClass IndexedFaceSetClass{"TIndexedFaceSetGenerator", true, &Make<TIndexedFaceSetGenerator>};
const TArraysGeneratorClass LineSetClass{"TLineSetGenerator", false, &Make<TLineSetGenerator>};
const TArraysGeneratorClass PointSetClass{"TPointSetGenerator", false, &Make<TPointSetGenerator>};
const TArraysGeneratorClass TriangleSetClass{"TTriangleSetGenerator", true, &Make<TTriangleSetGenerator, 3>};
const TArraysGeneratorClass QuadSetClass{"TQuadSetGenerator", true, &Make<TTriangleSetGenerator, 4>};
const TArraysGeneratorClass FanSetClass{"TTriangleFanSetGenerator", true, &Make<TFanStripGenerator, false>};
const TArraysGeneratorClass StripSetClass{"TTriangleStripSetGenerator", true, &Make<TFanStripGenerator, true>};

}  // namespace

// Picks the generator by the node's dynamic type, first match first. The returned entry is a
// constant that the caller must not free; null means that no generator handles the node and leads
// ShapeGeometryArrays to its substitute.
const TArraysGeneratorClass* GetArraysGenerator(const TAbstractGeometryNode* Geometry) {
  if (dynamic_cast<const TIndexedTriangleMeshNode_1*>(Geometry)) return &IndexedTriangleMesh1Class;
  if (dynamic_cast<const TIndexedFaceSetNode_1*>(Geometry)) return &IndexedFaceSet1Class;
  if (dynamic_cast<const TIndexedFaceSetNode*>(Geometry)) return &IndexedFaceSetClass;
  if (dynamic_cast<const TIndexedLineSetNode_1*>(Geometry)) return &IndexedLineSet1Class;
  if (dynamic_cast<const TIndexedLineSetNode*>(Geometry) || dynamic_cast<const TLineSetNode*>(Geometry))
    return &LineSetClass;
  if (dynamic_cast<const TPointSetNode_1*>(Geometry)) return &PointSet1Class;
  if (dynamic_cast<const TPointSetNode*>(Geometry)) return &PointSetClass;
  if (dynamic_cast<const TTriangleSetNode*>(Geometry) || dynamic_cast<const TIndexedTriangleSetNode*>(Geometry))
    return &TriangleSetClass;
  if (dynamic_cast<const TTriangleFanSetNode*>(Geometry) || dynamic_cast<const TIndexedTriangleFanSetNode*>(Geometry))
    return &FanSetClass;
  if (dynamic_cast<const TTriangleStripSetNode*>(Geometry) ||
      dynamic_cast<const TIndexedTriangleStripSetNode*>(Geometry))
    return &StripSetClass;
  if (dynamic_cast<const TQuadSetNode*>(Geometry) || dynamic_cast<const TIndexedQuadSetNode*>(Geometry))
    return &QuadSetClass;
  return nullptr;
}

std::unique_ptr<TGeometryArrays> ShapeGeometryArrays(TShapeGeometry& Shape, bool OverTriangulate,
                                                     uint32_t TexCoordsNeeded, bool FacesNeeded) {
  if (const TArraysGeneratorClass* generatorClass = GetArraysGenerator(Shape.Geometry(OverTriangulate))) {
    std::unique_ptr<TArraysGenerator> generator = generatorClass->Create(&Shape, OverTriangulate);
    // Set after construction, so constructors cannot depend on them; they are read while
    // GenerateArrays runs.
    generator->TexCoordsNeeded = TexCoordsNeeded;
    generator->FacesNeeded = FacesNeeded;
    return generator->GenerateArrays();
  }
  // Without a generator the shape is represented by a rectangle: the side of its bounding box at
  // the lowest z, with normals along +Z, as a fan of 4 vertices. An empty box gives empty arrays.
  auto arrays = std::make_unique<TGeometryArrays>();
  const TBox3D box = Shape.LocalBoundingBox();
  if (box.IsEmpty()) return arrays;
  arrays->Primitive = pkTriangleFan;
  arrays->SetCount(4);
  const TVector3 lo = box.Data[0], hi = box.Data[1];
  *arrays->Position(0) = TVector3(lo.Data[0], lo.Data[1], lo.Data[2]);
  *arrays->Position(1) = TVector3(hi.Data[0], lo.Data[1], lo.Data[2]);
  *arrays->Position(2) = TVector3(hi.Data[0], hi.Data[1], lo.Data[2]);
  *arrays->Position(3) = TVector3(lo.Data[0], hi.Data[1], lo.Data[2]);
  for (int i = 0; i < 4; ++i) *arrays->Normal(i) = TVector3(0, 0, 1);
  return arrays;
}

void ArraysTriangulate(const TGeometryArrays& Arrays, TShapeGeometry* Shape, const TShapeTriangleEvent& Callback) {
  const bool indexed = Arrays.Indexes != nullptr;
  // The number of corners to walk, not of distinct vertices: 36 for an indexed cube of 8 points.
  // The arrays must still hold their data, since positions are read from the blocks that
  // ReleaseData frees.
  const int64_t total = indexed ? Arrays.Indexes->Count() : Arrays.Count();
  const TGeometryTexCoord* unit0 = Arrays.TexCoords.Count() > 0 ? Arrays.TexCoords[0] : nullptr;
  const bool stored = unit0 && unit0->Generation == tcgStored;
  auto vertexOf = [&](int64_t i) -> int64_t { return indexed ? int64_t((*Arrays.Indexes)[i]) : i; };
  auto triangle = [&](int64_t a, int64_t b, int64_t c) {
    // Guards the walk on two levels: the corner must lie within the list, and the vertex it names
    // within the blocks. A triangle with one bad corner is dropped whole. This is needed because
    // range counts and indexes come from separate lists and the accessors check nothing.
    if (a >= total || b >= total || c >= total) return;
    const int64_t v[3] = {vertexOf(a), vertexOf(b), vertexOf(c)};
    for (int64_t x : v)
      if (x >= Arrays.Count()) return;
    TTriangle3 position, normal;
    TTriangle4 texCoord;
    for (int k = 0; k < 3; ++k) {
      position.Data[k] = *Arrays.Position(v[k]);
      normal.Data[k] = *Arrays.Normal(v[k]);
      TVector4 t(0, 0, 0, 1);
      if (stored) {
        if (unit0->Dimensions == 2) {
          const TVector2 st = *Arrays.TexCoord2D(0, v[k]);
          t = TVector4(st.Data[0], st.Data[1], 0, 1);
        }
        else if (unit0->Dimensions == 3) t = TVector4(*Arrays.TexCoord3D(0, v[k]), 1);
        else t = *Arrays.TexCoord4D(0, v[k]);
      }
      texCoord.Data[k] = t;
    }
    // The first corner stands for the triangle. Faces has an entry per corner, so it is looked up
    // by a and not by the vertex number v[0].
    const TFaceIndex face = Arrays.Faces && a < Arrays.Faces->Count() ? (*Arrays.Faces)[a] : UnknownFaceIndex;
    Callback(Shape, position, normal, texCoord, face);
  };
  // Splits one run of corners by primitive. Six strip corners from start 0 give 0 1 2, 2 1 3, 2 3
  // 4 and 4 3 5, with the odd ones swapped to keep the winding. Quads split along the diagonal
  // from first to third corner; lines and points produce no triangles.
  auto run = [&](int64_t start, int64_t count) {
    switch (Arrays.Primitive) {
      case pkTriangles:
        for (int64_t i = 0; i + 2 < count; i += 3) triangle(start + i, start + i + 1, start + i + 2);
        break;
      case pkQuads:
        for (int64_t i = 0; i + 3 < count; i += 4) {
          triangle(start + i, start + i + 1, start + i + 2);
          triangle(start + i, start + i + 2, start + i + 3);
        }
        break;
      case pkTriangleFan:
        for (int64_t i = 0; i + 2 < count; ++i) triangle(start, start + i + 1, start + i + 2);
        break;
      case pkTriangleStrip:
        for (int64_t j = 0; j + 2 < count; ++j) {
          if (j % 2 == 0) triangle(start + j, start + j + 1, start + j + 2);
          else triangle(start + j + 1, start + j, start + j + 2);
        }
        break;
      default: break;
    }
  };
  if (Arrays.RangeCounts) {
    int64_t start = 0;
    for (int64_t r = 0; r < Arrays.RangeCounts->Count(); ++r) {
      // Ranges lie one after another: counts 4 and 5 start at 0 and 4. Running them as one would
      // make triangles across the gap between two strips.
      const int64_t count = (*Arrays.RangeCounts)[r];
      run(start, count);
      start += count;
    }
  } else {
    run(0, total);
  }
}

}  // namespace ostrel
