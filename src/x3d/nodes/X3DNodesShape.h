// What the Shape component answers about a shape as a whole, for the shapes of a scene.
#pragma once

#include "images/OstrelImages.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Material properties of a texture kept outside the model files: one entry of the registry of
// scene/OstrelMaterialProperties.h, which the texture nodes' users find by the texture file's
// name without extension.
class TMaterialProperty : public TObject {
  OSTREL_CLASS(TMaterialProperty, TObject)
public:
  // The file name, without extension, of the texture this entry is for.
  std::string TextureBaseName;
  // The URL of a normal map for the texture; empty for none.
  std::string NormalMap;
  // The alphaChannel value ("AUTO", "NONE", "TEST", "BLENDING") the texture gets; empty for
  // none.
  std::string AlphaChannel;
};

// The entry for a texture base name, or null. Installed by the scene folder's start-up (the
// registry's FindTextureBaseName); unset until then, when no texture has an entry.
using TMaterialPropertyLookup = TMethod<TMaterialProperty*(const std::string& TextureBaseName)>;
extern TMaterialPropertyLookup MaterialPropertyLookupHook;

// The alpha channel a shape is rendered with (never acAuto), for the shape traversed with
// `state` (its CurrentShape, or the VRML 1.0 state when there is none) and its `geometry`
// (may be null), in this order of precedence:
// 1. the appearance's alphaMode when not "AUTO" ("OPAQUE" none, "MASK" test, "BLEND"
//    blending);
// 2. else its alphaChannel when not "AUTO" ("NONE", "TEST", "BLENDING");
// 3. else blending when the material is transparent (a transparency above 0.0001; for a VRML
//    1.0 Material, every value of its transparency list), when the geometry's colours are a
//    ColorRGBA node, or when the main texture or the geometry's font texture needs blending;
// 4. else test when the higher alpha channel of those two textures is test;
// 5. else none.
TAlphaChannel ShapeAlphaChannel(const TX3DGraphTraverseState& state, TAbstractGeometryNode* geometry);

}  // namespace ostrel
