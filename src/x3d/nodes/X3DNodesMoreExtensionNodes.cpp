// Behaviour of the engine's second block of extension nodes: MatrixTransform puts its
// children under its matrix.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TMatrixTransformNode::TMatrixTransformNodeTransformFunctionality::ApplyTransformation(
    TTransformation& transformation) {
  transformation.MultiplyMatrix(Parent()->FdMatrix->Value());
}

void TMatrixTransformNode::AfterCreate() {
  TInherited::AfterCreate();
  FdMatrix->SetChangeKind(TX3DChangeKind::chTransform);
  AddFunctionality(std::make_unique<TMatrixTransformNodeTransformFunctionality>(this));
}

}  // namespace ostrel
