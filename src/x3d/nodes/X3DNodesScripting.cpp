// The Scripting component's behaviour: what reading and writing need of a Script node (the
// interface it declares in its body, its XML text content as a script URL).
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TAbstractScriptNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  SetHasInterfaceDeclarations(AllAccessTypes);
  SetCDataField(FdUrl);
}

}  // namespace ostrel
