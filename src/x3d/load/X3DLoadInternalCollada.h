// The COLLADA reader: a COLLADA document (versions 1.3, 1.4 and 1.5) into X3D nodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Reads the COLLADA document in `stream` (from its position to its end; the caller owns the
// stream) into a new root (the caller owns it): empty name, base URL `baseUrl` (an absolute
// URL; replaced by the document's own "base" attribute when that is an absolute URL), forced
// version 4.0, and the meta entries "source" (the last path component of the base URL) and
// "source-collada-version" (the document's "version", "" without one).
//
// The images become ImageTexture nodes, the common-profile effects Appearance nodes with a
// Material (1.3 documents: the materials themselves), every primitive of a mesh an
// IndexedFaceSet or IndexedLineSet sharing the mesh's Coordinate; the visual scenes are
// Groups inside a Switch named by their library (the one that <scene> instances is a child of
// the root too), the library nodes Transforms inside a Switch "collada_library_nodes", each
// <node> a chain of Transform and MatrixTransform nodes; cameras are Viewpoint or
// OrthoViewpoint with NavigationInfo, lights PointLight, DirectionalLight or SpotLight.
// Animations, skinning, morphs, physics, other profiles and <asset> are not read.
//
// Raises ECheckFailed "Root node of Collada file must be <COLLADA>" for another root element,
// EXMLReadError for malformed XML and EConvertError for a number that does not convert (a
// float array, a vector, a matrix, a camera or light value); the root made so far is freed.
// Every other problem is a warning (category "Collada") and reading goes on. Counts read from
// the document are held to what its text holds; <node> nesting stops at
// ContentLimits().ParseNestingDepth, and an <instance_node> that would make a node hold itself
// is refused, both with a warning.
NodeOwner<TX3DRootNode> LoadCollada(TStream& stream, const std::string& baseUrl);

// The numbers of a <float_array> text (tab, line feed, carriage return and space separate
// them; '.' is the decimal separator), at most `count` of them, appended to `floats`, read in
// place with std::from_chars. Returns how many were appended. Raises EConvertError
// ""TOKEN" is an invalid float" for a token that is no number.
int64_t ReadColladaFloats(std::string_view text, int64_t count, std::vector<double>& floats);

}  // namespace ostrel
