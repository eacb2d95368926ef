// The CADGeometry component's behaviour: CADPart transforms its children like a Transform.
#include "x3d/X3DNodesInternal.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TCADPartNode::TCADPartNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  x3dnodes::MultiplyTransformFields(transformation, *Parent());
}

void TCADPartNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TCADPartNodeTransformFunctionality>(this));
}

}  // namespace ostrel
