// The glTF 2.0 reader: a ".gltf" (JSON, with external or embedded buffers) or ".glb" (binary)
// model into X3D nodes: the node tree as Transforms, cameras as viewpoints, punctual lights,
// meshes as shapes with physical, Phong or unlit materials and their textures, animations as
// time sensors driving interpolators, and skinned meshes baked into coordinate animations.
// The glTF library (tinygltf) parses the JSON and the binary container and loads buffers
// through the engine's URL layer; accessors, images and everything else are read here.
#pragma once

#include <string>

#include "base/OstrelClasses.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Reader settings, for the application to set before loading (nothing in the engine changes
// them).
//
// Texture images are flipped vertically when loaded (the texture nodes' flipVertically TRUE,
// images in binary buffers flipped in memory); when false, texture coordinates are flipped
// instead. It also enables the tangent attributes and sets viewpoints' gravityTransform to
// FALSE. Default true.
extern bool GltfFlipImages;
// Materials become Phong Material nodes instead of PhysicalMaterial. Default false.
extern bool GltfPhongMaterialsOnly;
// Puts both settings back to their defaults (for tests).
void ResetGltfSettings();

// The appearance made for one glTF material, with the material's double-sided flag: a
// geometry whose appearance is not double-sided is solid. It adds nothing else to Appearance
// (files write it as Appearance, and read it back as one).
class TGltfAppearanceNode : public TAppearanceNode {
  OSTREL_CLASS(TGltfAppearanceNode, TAppearanceNode)
public:
  TGltfAppearanceNode() = default;
  bool DoubleSided = false;

protected:
  TX3DNode* DeepCopyCore(TX3DNodeDeepCopyState& copyState) override;
};

// Reads the glTF model in `stream` (from its position to its end; the caller owns the stream)
// into a new root (name '', base URL `baseUrl`, forced version 4.0). Relative URIs of buffers
// and images resolve against `baseUrl`; buffers are read with Download (files, ostrel-data:,
// data: and every other registered protocol). A document the glTF library cannot parse (bad
// JSON, a binary container whose sizes do not fit its bytes, a buffer that cannot be read)
// raises Exception "Cannot read glTF file "URL": REASON"; a document larger than
// ContentLimits().FileByteSize raises Exception naming it. Invalid indexes, accessors whose
// ranges lie outside their buffers and other problems inside a parsed document are warnings
// (category "glTF") after which the item is skipped. A sampler filter outside the glTF set
// raises EInternalError "Unexpected glTF minification filter" (or magnification).
NodeOwner<TX3DRootNode> LoadGltf(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel
