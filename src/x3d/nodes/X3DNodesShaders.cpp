// The Shaders component's behaviour: what reading and writing need of the shader nodes (the
// uniform variables that ComposedShader, PackagedShader and ShaderProgram declare in their
// bodies, the XML text content of PackagedShader, ShaderPart and ShaderProgram as inline
// source in their `url`).
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TComposedShaderNode::AfterCreate() {
  TInherited::AfterCreate();
  SetHasInterfaceDeclarations(AllAccessTypes);
}

void TPackagedShaderNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  SetHasInterfaceDeclarations(AllAccessTypes);
  SetCDataField(FdUrl);
}

void TShaderProgramNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  SetHasInterfaceDeclarations(AllAccessTypes);
  SetCDataField(FdUrl);
}

void TShaderPartNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  SetCDataField(FdUrl);
}

}  // namespace ostrel
