// The arrays generators: they turn the coordinate-based geometry node of one shape (face
// sets, triangle, fan, strip and quad sets, line sets, point sets) into one TGeometryArrays:
// interleaved positions, normals, tangents, colours, texture coordinates, fog coordinates and
// GLSL attributes, an optional index list, the primitive with its per-strip counts and the
// face of every index. Non-coordinate nodes (primitives, Text, ElevationGrid ...) reach them
// through their proxy, which the shape's Geometry answers.
//
// The family is one inheritance chain in which every level adds one kind of vertex attribute
// (texture coordinates, material colours, colour nodes, normals, fog, GLSL attributes,
// tangents); the concrete generators at its end bind their node's fields, build the indexes
// and emit the vertices. GetArraysGenerator picks the class for a node. A generator lives for
// one GenerateArrays call.
//
// Bad content never reads outside an array: an index beyond the coordinates gives the
// coordinate index's wrong-index warning (at most ten per field) and empty arrays; a colour,
// normal, texture-coordinate or attribute list shorter than the vertices needing it raises
// EAssignInterleavedRangeError naming the shape; other bad items read as zero with their
// field's one-time warning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelSysUtils.h"
#include "base/OstrelVectors.h"
#include "scene/OstrelGeometryArrays.h"
#include "scene/OstrelShapeGeometry.h"

namespace ostrel {

// A source list too short, or an index past it, while filling interleaved arrays: "Not
// enough items: %d, but at least %d required" or "Invalid index: %d, but we have %d items",
// followed by ", in shape NAME".
class EAssignInterleavedRangeError : public Exception {
public:
  using Exception::Exception;
};

// When true, each generation logs (category "Renderer") how the shape's arrays were laid
// out. False at start; nothing in the engine sets it.
extern bool ShapeDiagnostics;

// What every generator offers its creator.
class TArraysGenerator {
public:
  virtual ~TArraysGenerator();
  TArraysGenerator(const TArraysGenerator&) = delete;
  TArraysGenerator& operator=(const TArraysGenerator&) = delete;

  // Inputs, set before GenerateArrays.
  uint32_t TexCoordsNeeded = 0;
  bool FogVolumetric = false;
  TVector3 FogVolumetricDirection;
  float FogVolumetricVisibilityStart = 0;
  bool BumpMappingUsed = false;
  int32_t BumpMappingTexCoordUnit = 0;
  bool FacesNeeded = false;

  // The new arrays (owned by the caller). Empty arrays for a node without coordinates or
  // with an index beyond them.
  virtual std::unique_ptr<TGeometryArrays> GenerateArrays() = 0;

protected:
  TArraysGenerator() = default;
};

// A generator class: its name, whether it can make tangents for bump mapping, and its
// constructor for (shape, over-triangulate flag). The constructor raises EInternalError
// "TAbstractCoordinateRenderer is only for coordinate-based nodes" for a node that is not
// coordinate-based.
struct TArraysGeneratorClass {
  const char* Name;
  bool SupportsBumpMapping;
  std::unique_ptr<TArraysGenerator> (*Create)(TShapeGeometry* Shape, bool OverTriangulate);
};

// The generator class for a geometry node (tested by class membership in a fixed order);
// null when none fits.
const TArraysGeneratorClass* GetArraysGenerator(const TAbstractGeometryNode* Geometry);

// The arrays of a shape's geometry for the flag: its generator with TexCoordsNeeded and
// FacesNeeded set; without a generator, a 4-vertex triangle fan over the x and y extent of
// the local box at its minimum z with normals (0, 0, 1) (nothing for an empty box).
std::unique_ptr<TGeometryArrays> ShapeGeometryArrays(TShapeGeometry& Shape, bool OverTriangulate,
                                                     uint32_t TexCoordsNeeded, bool FacesNeeded);

// Every triangle of arrays by their primitive (triangles, quads as two, fans, strips with
// the odd triangles' first two corners swapped; nothing for lines and points), run by run
// when there are range counts, through the index list when there is one: positions, normals,
// unit 0's stored texture coordinates ((0, 0, 0, 1) otherwise) and the face of the first
// corner. Corners past the vertices are skipped with their triangle.
void ArraysTriangulate(const TGeometryArrays& Arrays, TShapeGeometry* Shape, const TShapeTriangleEvent& Callback);

}  // namespace ostrel
