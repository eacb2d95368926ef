// What the node module's sources share. Not part of the module's interface.
#pragma once

#include <memory>
#include <string>

#include "x3d/X3DNodes.h"

namespace ostrel {
class TCompositeImage;
class TEncodedImage;
class TTexturesVideosCache;
}  // namespace ostrel

namespace ostrel::x3dnodes {

// Gives back a texture's image and the composite it came from: with `cache` (the cache they
// came from) one reference less, while that cache is still the live X3DCache (a cache already
// freed took them with it); without, both are freed. Both pointers are null afterwards.
void ReleaseTextureImage(TTexturesVideosCache* cache, TEncodedImage*& image, TCompositeImage*& composite);

// An event of the values of `fieldClass` (the generic field class: values of any type).
std::unique_ptr<TX3DEvent> CreateEventOfClass(const TClassInfo& fieldClass, TX3DNode* parentNode,
                                              const std::string& name, bool inEvent);

// Frees the shared traverse state stack and the default VRML 1.0 state (the node module's
// shut-down).
void FreeTraverseGlobals();

// The X3D type name of the values of `fieldClass` ("XFAny" for the generic field class).
std::string FieldClassX3DType(const TClassInfo& fieldClass);

// Composes the transform fields of `node` (center, rotation, scale, scaleOrientation and
// translation, each a field of its own) into `transformation`, as an X3D Transform does.
template <class TNode>
void MultiplyTransformFields(TTransformation& transformation, const TNode& node) {
  transformation.Multiply(node.FdCenter->Value(), node.FdRotation->Value(), node.FdScale->Value(),
                          node.FdScaleOrientation->Value(), node.FdTranslation->Value());
}

}  // namespace ostrel::x3dnodes
