// The GEO reader: a list of vertices, then polygons as vertex indexes, in the plain variant
// (a counts header) or the "3DG1" and "GOUR" variants (a magic first line).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelVectorLists.h"
#include "base/OstrelVectors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// One GEO file as read: its vertices and the triangles its polygons fan into (0-based
// indexes, not checked against the vertex count).
class TObject3DGEO : public TObject {
  OSTREL_CLASS(TObject3DGEO, TObject)
public:
  // Reads the file as text from the stream's position. A bad header, vertex count, vertex
  // line or integer raises (EConvertError or the scanner's error). Polygon lines that cannot
  // be used are skipped with a warning (category "GEO": "Empty line", "Polygon with less than
  // 3 vertexes", "Not enough vertex indexes on line"). The header's counts are hints: the
  // reading ends at the end of the file, with one warning when the plain header promised
  // more polygons.
  explicit TObject3DGEO(TStream& stream);

  TVector3List Verts;
  std::vector<TVector3Cardinal> Faces;
};

// The file in `stream` (owned by the caller) as a new root (base URL `baseUrl`, forced version
// 4.0) with one Shape: a default Material and an IndexedFaceSet (creaseAngle 0.5, solid
// FALSE) whose coordIndex holds each triangle and -1.
NodeOwner<TX3DRootNode> LoadGEO(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel
