// The vertex data of one shape ready for the GPU: two interleaved memory blocks (coordinates:
// position, normal, optional tangent; attributes: texture coordinates, colour, fog
// coordinate, GLSL attributes, each at the offset given when reserved), an optional list of
// 32-bit indexes, the primitive with per-strip counts, descriptors of every texture unit and
// GLSL attribute, the face of every index, and the flags the renderer needs. The arrays
// generator fills it; after ReleaseData the accessors yield byte offsets from a null base,
// which the vertex-buffer code uses as buffer offsets.
//
// Every reservation happens before Count is first set (Count sizes the blocks with the
// strides as they are then), and Indexes is assigned before Count. Accessors do no bounds
// checks: callers keep i < Count. One thread uses an instance at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelClasses.h"
#include "base/OstrelStructList.h"
#include "base/OstrelTriangles.h"
#include "base/OstrelVectors.h"

namespace ostrel {

enum TGeometryPrimitiveKind : int32_t {
  pkTriangles = 0,
  pkQuads = 1,
  pkTriangleFan = 2,
  pkTriangleStrip = 3,
  pkLineStrip = 4,
  pkPoints = 5,
};

enum TColorLayout : int32_t { clNone = 0, clRGB = 1, clRGBA = 2 };

enum TTexCoordGenerationKind : int32_t {
  tcgStored = 0,
  tcgBounds2D = 1,
  tcgBounds3D = 2,
  tcgSphere = 3,
  tcgCoord = 4,
  tcgCoordEye = 5,
  tcgCameraNormal = 6,
  tcgWorldNormal = 7,
  tcgCameraReflection = 8,
  tcgWorldReflection = 9,
  tcgProjection = 10,
  tcgMirrorPlane = 11,
};

// The projector matrix of projected texture coordinates: world space to the clip space of a
// light's shadow-map camera or of a viewpoint (projection x view), a method of that node,
// called when drawing. The node is held by the texture-coordinate node whose field named it,
// and a change of that field regenerates the arrays.
using TProjectorProc = TMethod<TMatrix4()>;

// One reserved texture unit.
class TGeometryTexCoord : public TObject {
  OSTREL_CLASS(TGeometryTexCoord, TObject)
public:
  TTexCoordGenerationKind Generation = tcgStored;
  // S, T, R planes of the bounds kinds.
  TVector4 Planes[3];
  TProjectorProc Projector;
  // 2, 3 or 4.
  uint8_t Dimensions = 2;
  // Offset in the attribute block (stored coordinates only).
  int32_t Offset = 0;
};

enum TGeometryAttribKind : int32_t { akFloat, akVec2, akVec3, akVec4, akMat3, akMat4 };
// "float", "vec2", "vec3", "vec4", "mat3", "mat4".
const char* GeometryAttribKindName(TGeometryAttribKind Kind);
// 4, 8, 12, 16, 36, 64.
int32_t GeometryAttribKindSize(TGeometryAttribKind Kind);

// One reserved GLSL attribute.
class TGeometryAttrib : public TObject {
  OSTREL_CLASS(TGeometryAttrib, TObject)
public:
  std::string Name;
  // Reserved by the engine, not by the user's node.
  bool Internal = false;
  TGeometryAttribKind Kind = akFloat;
  // Offset in the attribute block.
  int32_t Offset = 0;
};

using TGeometryAttribList = TObjectList<TGeometryAttrib>;
using TGeometryTexCoordList = TObjectList<TGeometryTexCoord>;
using TFaceIndexList = TStructList<TFaceIndex>;

class TGeometryArrays : public TObject {
  OSTREL_CLASS(TGeometryArrays, TObject)
public:
  TGeometryArrays();
  ~TGeometryArrays() override;
  TGeometryArrays(const TGeometryArrays&) = delete;
  TGeometryArrays& operator=(const TGeometryArrays&) = delete;

  // The index list (owned), or null for non-indexed drawing; assign before Count.
  std::unique_ptr<TLongWordList> Indexes;
  // Refreshed from Indexes whenever Count changes.
  uint32_t IndexCount = 0;
  bool UsesIndexes = false;
  TGeometryPrimitiveKind Primitive = pkTriangles;
  // One vertex count per fan, strip or line strip; null for the other primitives.
  std::unique_ptr<TLongWordList> RangeCounts;
  // Vertex i holds coordinate i of the node.
  bool KeepsCoordinateOrder = false;
  bool HasTangents = false;
  int32_t TangentOffset = 0;
  TColorLayout ColorLayout = clNone;
  // The colour node's mode (0 for material colours).
  int32_t ColorMode = 0;
  int32_t ColorOffset = 0;
  bool Unlit = false;
  TVector4 UnlitColor;
  bool HasFogCoordinate = false;
  int32_t FogCoordinateOffset = 0;
  // The fog values are explicit depths rather than computed distances.
  bool FogValuesDirect = false;
  // By texture unit; an entry may be null.
  TGeometryTexCoordList TexCoords;
  TGeometryAttribList Attributes;
  bool CullBackFaces = false;
  bool FrontFaceCounterClockwise = false;
  bool FlatShading = false;
  // The face of every vertex index, or null.
  std::unique_ptr<TFaceIndexList> Faces;

  int32_t Count() const { return FCount; }
  // Resizes both blocks (keeping the bytes up to the smaller size) when the value differs,
  // then refreshes UsesIndexes and IndexCount from Indexes.
  void SetCount(int32_t Value);
  bool DataReleased() const { return FDataReleased; }
  uint32_t AttributeStride() const { return FAttributeStride; }
  uint32_t CoordinateStride() const { return FCoordinateStride; }
  // The blocks (null after ReleaseData or before Count is set).
  uint8_t* AttributeBlock() const { return FAttributeBlock; }
  uint8_t* CoordinateBlock() const { return FCoordinateBlock; }

  // The address of index i, or the byte offset i * 4 after ReleaseData.
  uint32_t* IndexesPtr(int64_t I) const;
  TVector3* Position(int64_t I = 0) const { return At<TVector3>(FCoordinateBlock, I * FCoordinateStride); }
  TVector3* Normal(int64_t I = 0) const { return At<TVector3>(FCoordinateBlock, I * FCoordinateStride + 12); }
  TVector3* Tangent(int64_t I = 0) const {
    return At<TVector3>(FCoordinateBlock, I * FCoordinateStride + TangentOffset);
  }
  TVector3* Color(int64_t I = 0) const { return At<TVector3>(FAttributeBlock, ColorOffset + I * FAttributeStride); }
  TVector4* ColorRGBA(int64_t I = 0) const {
    return At<TVector4>(FAttributeBlock, ColorOffset + I * FAttributeStride);
  }
  // Null without a fog coordinate.
  float* FogCoord(int64_t I = 0) const;
  // Null when the unit is beyond TexCoords or its entry is null.
  TVector2* TexCoord2D(int32_t Unit, int64_t I) const { return static_cast<TVector2*>(TexCoordPtr(Unit, I)); }
  TVector3* TexCoord3D(int32_t Unit, int64_t I) const { return static_cast<TVector3*>(TexCoordPtr(Unit, I)); }
  TVector4* TexCoord4D(int32_t Unit, int64_t I) const { return static_cast<TVector4*>(TexCoordPtr(Unit, I)); }
  void* TexCoordPtr(int32_t Unit, int64_t I) const;
  void* GLSLAttribute(const TGeometryAttrib& Attrib, int64_t ByteOffset = 0) const {
    return At<uint8_t>(FAttributeBlock, Attrib.Offset + ByteOffset);
  }

  // The first call adds a 12-byte tangent to the coordinate stride; later calls nothing.
  void AddTangent();
  // A colour at the end of the attribute stride: RGBA (16 bytes) or RGB (12).
  void AddColor(int32_t Mode, bool Rgba);
  // The first call adds a 4-byte fog coordinate; later calls nothing.
  void AddFogCoord();

  // Reserves texture unit Unit (the list grows with null entries up to it). A new stored
  // unit takes Dimensions * 4 bytes of the attribute stride. Reserving an existing unit
  // again with the same dimensions and generation changes nothing; other dimensions raise
  // Exception "Texture unit %d is already allocated but for %-dimensional tex coords (while
  // %d requested)", another generation "Texture unit %d is already allocated but for
  // different tex coords generation method".
  void AllocateTexCoord(TTexCoordGenerationKind Generation, uint8_t Dimensions, int32_t Unit);
  void AllocateTexCoord(TTexCoordGenerationKind Generation, int32_t Unit) { AllocateTexCoord(Generation, 2, Unit); }
  void AllocateTexCoord2D(int32_t Unit) { AllocateTexCoord(tcgStored, 2, Unit); }
  void AllocateTexCoord3D(int32_t Unit) { AllocateTexCoord(tcgStored, 3, Unit); }
  void AllocateTexCoord4D(int32_t Unit) { AllocateTexCoord(tcgStored, 4, Unit); }
  // Reserves ToUnit as FromUnit is: a generated unit with the same kind, planes and
  // projector, a stored one with the same dimensions.
  void CopyTexCoordSetup(int32_t ToUnit, int32_t FromUnit);

  // The attribute of exactly this name (case-sensitive), or null.
  TGeometryAttrib* FindAttrib(const std::string& Name) const;
  // The attribute of this name: an existing one must have the same kind and internal flag
  // (else Exception "GLSL attribute "%s" is already allocated but for different type (%s)
  // than currently requested (%s)" / "... different internal (%s) ..."); a new one is
  // appended at the end of the attribute stride.
  TGeometryAttrib* AllocateGLSLAttribute(TGeometryAttribKind Kind, const std::string& Name, bool Internal);
  TGeometryAttrib* AllocateGLSLAttributeFloat(const std::string& Name, bool Internal) {
    return AllocateGLSLAttribute(akFloat, Name, Internal);
  }
  TGeometryAttrib* AllocateGLSLAttributeVector2(const std::string& Name, bool Internal) {
    return AllocateGLSLAttribute(akVec2, Name, Internal);
  }
  TGeometryAttrib* AllocateGLSLAttributeVector3(const std::string& Name, bool Internal) {
    return AllocateGLSLAttribute(akVec3, Name, Internal);
  }
  TGeometryAttrib* AllocateGLSLAttributeVector4(const std::string& Name, bool Internal) {
    return AllocateGLSLAttribute(akVec4, Name, Internal);
  }
  TGeometryAttrib* AllocateGLSLAttributeMatrix3(const std::string& Name, bool Internal) {
    return AllocateGLSLAttribute(akMat3, Name, Internal);
  }
  TGeometryAttrib* AllocateGLSLAttributeMatrix4(const std::string& Name, bool Internal) {
    return AllocateGLSLAttribute(akMat4, Name, Internal);
  }

  // Frees Indexes, both blocks and Faces; the counts, strides, offsets, flags and
  // descriptors stay.
  void ReleaseData();

private:
  // Base + Offset as an address (an offset from null once the data are released).
  template <class T>
  static T* At(const uint8_t* Base, int64_t Offset) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(Base) + static_cast<uintptr_t>(Offset));
  }

  int32_t FCount = 0;
  bool FDataReleased = false;
  uint32_t FAttributeStride = 0;
  uint32_t FCoordinateStride = 24;
  uint8_t* FAttributeBlock = nullptr;
  uint8_t* FCoordinateBlock = nullptr;
};

}  // namespace ostrel
