// The EnvironmentalEffects component's behaviour: binding of backgrounds and fogs through
// the scene's stacks.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TAbstractBackgroundNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TAbstractBackgroundNode::SetBindReceive));
}

// The final true makes PassSetBind report a visible change that is not one of geometry, since
// another background alters the picture but no shapes.
void TAbstractBackgroundNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  PassSetBind(&TX3DEventsEngine::BackgroundStack, value, true);
}

void TFogNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TFogNode::SetBindReceive));
}

// Works as for backgrounds but on the fog stack, so binding a fog leaves the bound background
// alone.
void TFogNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  PassSetBind(&TX3DEventsEngine::FogStack, value, true);
}

}  // namespace ostrel
