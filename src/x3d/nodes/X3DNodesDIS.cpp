// The DIS component's behaviour: its nodes keep their fields and routes; no DIS networking is
// done.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TDISEntityTypeMappingNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
}

}  // namespace ostrel
