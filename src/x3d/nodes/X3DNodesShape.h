// What the Shape component answers about a shape as a whole, for the shapes of a scene.
#pragma once

#include "images/OstrelImages.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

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
