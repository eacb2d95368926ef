// Geometry arrays: the interleaved blocks, their reservations and accessors.
#include "scene/OstrelGeometryArrays.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/OstrelSysUtils.h"

namespace ostrel {

// Lays out and manages the two memory blocks of a shape's vertices. A reservation takes the
// current end of a stride as the item's offset and moves that end: a stored 2D unit followed by an
// RGBA colour gets offsets 0 and 8 and an attribute stride of 24. SetCount multiplies the strides
// by the vertex count to size the blocks, and the accessors compute block + offset + i * stride. A
// reservation made after SetCount would therefore move the addressing without adding memory.
// ReleaseData nulls the blocks but keeps offsets and strides, so the same arithmetic then yields
// byte offsets.
const char* GeometryAttribKindName(TGeometryAttribKind Kind) {
  static const char* const names[] = {"float", "vec2", "vec3", "vec4", "mat3", "mat4"};
  return names[Kind];
}

int32_t GeometryAttribKindSize(TGeometryAttribKind Kind) {
  static const int32_t sizes[] = {4, 8, 12, 16, 36, 64};
  return sizes[Kind];
}

namespace {

// Resizes a block to `size` bytes, keeping what fits; new bytes are zero.
uint8_t* ResizeBlock(uint8_t* block, size_t oldSize, size_t size) {
  // Freed here rather than passed to realloc, whose result for size 0 depends on the C library.
  // This path is also taken by a shape without attributes: its stride is 0, so the block stays
  // null for any count.
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  auto* result = static_cast<uint8_t*>(std::realloc(block, size));
  // A failed realloc leaves the old block alive and the caller's member still points to it, so the
  // destructor can free it.
  if (!result) throw std::bad_alloc();
  if (size > oldSize) std::memset(result + oldSize, 0, size - oldSize);
  return result;
}

}  // namespace

TGeometryArrays::TGeometryArrays() = default;

TGeometryArrays::~TGeometryArrays() {
  std::free(FAttributeBlock);
  std::free(FCoordinateBlock);
}

void TGeometryArrays::SetCount(int32_t Value) {
  if (Value != FCount) {
    const size_t oldCount = FCount > 0 ? static_cast<size_t>(FCount) : 0;
    const size_t count = Value > 0 ? static_cast<size_t>(Value) : 0;
    FCoordinateBlock = ResizeBlock(FCoordinateBlock, oldCount * FCoordinateStride, count * FCoordinateStride);
    FAttributeBlock = ResizeBlock(FAttributeBlock, oldCount * FAttributeStride, count * FAttributeStride);
    FCount = Value;
  }
  // Runs even for an unchanged count, so a newly assigned index list is picked up by setting the
  // same count again.
  UsesIndexes = Indexes != nullptr;
  IndexCount = Indexes ? static_cast<uint32_t>(Indexes->Count()) : 0;
}

uint32_t* TGeometryArrays::IndexesPtr(int64_t I) const {
  const uint32_t* base = Indexes && !FDataReleased ? Indexes->L() : nullptr;
  return At<uint32_t>(reinterpret_cast<const uint8_t*>(base), I * 4);
}

float* TGeometryArrays::FogCoord(int64_t I) const {
  if (!HasFogCoordinate) return nullptr;
  return At<float>(FAttributeBlock, FogCoordinateOffset + I * FAttributeStride);
}

void* TGeometryArrays::TexCoordPtr(int32_t Unit, int64_t I) const {
  if (Unit < 0 || Unit >= TexCoords.Count() || !TexCoords[Unit]) return nullptr;
  // A generated unit keeps Offset 0 and so yields the start of the block, not null: a caller that
  // wants to store coordinates must know that the unit is tcgStored.
  return At<uint8_t>(FAttributeBlock, TexCoords[Unit]->Offset + I * FAttributeStride);
}

void TGeometryArrays::AddTangent() {
  if (HasTangents) return;
  HasTangents = true;
  TangentOffset = static_cast<int32_t>(FCoordinateStride);
  FCoordinateStride += 12;
}

void TGeometryArrays::AddColor(int32_t Mode, bool Rgba) {
  ColorMode = Mode;
  ColorOffset = static_cast<int32_t>(FAttributeStride);
  ColorLayout = Rgba ? clRGBA : clRGB;
  FAttributeStride += Rgba ? 16 : 12;
}

void TGeometryArrays::AddFogCoord() {
  if (HasFogCoordinate) return;
  HasFogCoordinate = true;
  FogCoordinateOffset = static_cast<int32_t>(FAttributeStride);
  FAttributeStride += 4;
}

void TGeometryArrays::AllocateTexCoord(TTexCoordGenerationKind Generation, uint8_t Dimensions, int32_t Unit) {
  while (TexCoords.Count() <= Unit) TexCoords.Add(nullptr);
  TGeometryTexCoord* entry = TexCoords[Unit];
  if (!entry) {
    entry = new TGeometryTexCoord;
    entry->Generation = Generation;
    entry->Dimensions = Dimensions;
    TexCoords.SetItem(Unit, entry);
    if (Generation == tcgStored) {
      entry->Offset = static_cast<int32_t>(FAttributeStride);
      FAttributeStride += Dimensions * 4u;
    }
    return;
  }
  if (entry->Dimensions != Dimensions)
    throw Exception(Format("Texture unit %d is already allocated but for %d-dimensional tex coords (while %d requested)",
                           Unit, int(entry->Dimensions), int(Dimensions)));
  if (entry->Generation != Generation)
    throw Exception(Format("Texture unit %d is already allocated but for different tex coords generation method", Unit));
}

void TGeometryArrays::CopyTexCoordSetup(int32_t ToUnit, int32_t FromUnit) {
  // The entries are separate heap objects, so this pointer survives the growth of the list in
  // AllocateTexCoord. FromUnit must already be reserved. A stored copy gets room of its own at a
  // new offset, and its values must be filled in separately.
  const TGeometryTexCoord* from = TexCoords[FromUnit];
  AllocateTexCoord(from->Generation, from->Dimensions, ToUnit);
  if (from->Generation != tcgStored) {
    TGeometryTexCoord* to = TexCoords[ToUnit];
    for (int k = 0; k < 3; ++k) to->Planes[k] = from->Planes[k];
    to->Projector = from->Projector;
  }
}

TGeometryAttrib* TGeometryArrays::FindAttrib(const std::string& Name) const {
  for (int64_t i = 0; i < Attributes.Count(); ++i)
    if (Attributes[i]->Name == Name) return Attributes[i];
  return nullptr;
}

TGeometryAttrib* TGeometryArrays::AllocateGLSLAttribute(TGeometryAttribKind Kind, const std::string& Name,
                                                        bool Internal) {
  if (TGeometryAttrib* existing = FindAttrib(Name)) {
    if (existing->Kind != Kind)
      throw Exception(Format("GLSL attribute \"%s\" is already allocated but for different type (%s) than currently "
                             "requested (%s)",
                             Name, GeometryAttribKindName(existing->Kind), GeometryAttribKindName(Kind)));
    if (existing->Internal != Internal)
      throw Exception(Format("GLSL attribute \"%s\" is already allocated but for different internal (%s) than "
                             "currently requested (%s)",
                             Name, existing->Internal ? "True" : "False", Internal ? "True" : "False"));
    return existing;
  }
  auto* attrib = new TGeometryAttrib;
  attrib->Name = Name;
  attrib->Internal = Internal;
  attrib->Kind = Kind;
  attrib->Offset = static_cast<int32_t>(FAttributeStride);
  FAttributeStride += static_cast<uint32_t>(GeometryAttribKindSize(Kind));
  Attributes.Add(attrib);
  return attrib;
}

void TGeometryArrays::ReleaseData() {
  // A later SetCount would clear UsesIndexes and IndexCount, since it reads them from Indexes,
  // which is gone after this.
  FDataReleased = true;
  Indexes.reset();
  Faces.reset();
  std::free(FAttributeBlock);
  std::free(FCoordinateBlock);
  FAttributeBlock = nullptr;
  FCoordinateBlock = nullptr;
}

}  // namespace ostrel
