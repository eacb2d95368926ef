// The CADGeometry component's behaviour: CADPart transforms its children like a Transform, and
// CADFace holds its shape as its active child.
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

void* TCADFaceNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdShape->Enumerate(func);
}

}  // namespace ostrel
