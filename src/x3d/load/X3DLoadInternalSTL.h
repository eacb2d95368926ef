// The STL reader: a stereolithography mesh, ASCII or binary, as one shape.
#pragma once

#include <string>

#include "base/OstrelClasses.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Reads the STL file in `stream` (from its position; the caller owns the stream) into a new
// root (base URL `baseUrl`, forced version 4.0) holding one Shape: a default Material and a
// TriangleSet with a Coordinate node (three points per facet, in the file's order) and a
// Normal node of one normal per facet (normalPerVertex FALSE). A facet normal of 0 0 0 is
// replaced by the normal of its triangle.
//
// The file is binary when its size is exactly 84 + 50 x the facet count at offset 80 (also
// when it begins with "solid", as many binary files do), else ASCII when it begins with
// "solid", else binary. A binary file whose size (when the stream can tell it) is below what
// its facet count needs, or that ends early, raises EReadError naming the counts; nothing is
// allocated for a count the file cannot hold. ASCII problems are warnings (category "STL")
// that end the reading and keep the facets read before them.
NodeOwner<TX3DRootNode> LoadSTL(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel
