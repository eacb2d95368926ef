// The CADGeometry component's behaviour: CADPart transforms its children like a Transform.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TCADPartNode::TCADPartNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  const TCADPartNode* node = Parent();
  transformation.Multiply(node->FdCenter->Value(), node->FdRotation->Value(), node->FdScale->Value(),
                          node->FdScaleOrientation->Value(), node->FdTranslation->Value());
}

void TCADPartNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TCADPartNodeTransformFunctionality>(this));
}

}  // namespace ostrel
