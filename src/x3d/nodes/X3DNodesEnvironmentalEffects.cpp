// The EnvironmentalEffects component's behaviour: binding of backgrounds and fogs through
// the scene's stacks.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TAbstractBackgroundNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TAbstractBackgroundNode::SetBindReceive));
}

void TAbstractBackgroundNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  if (!Scene()) return;
  PassSetBind(Scene()->BackgroundStack(), value);
  if (Scene()) Scene()->NotifyVisibleChange({TVisibleChange::vcVisibleNonGeometry});
}

void TFogNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TFogNode::SetBindReceive));
}

void TFogNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  if (!Scene()) return;
  PassSetBind(Scene()->FogStack(), value);
  if (Scene()) Scene()->NotifyVisibleChange({TVisibleChange::vcVisibleNonGeometry});
}

}  // namespace ostrel
