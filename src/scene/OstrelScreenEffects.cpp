#include "scene/OstrelScreenEffects.h"

#include "base/OstrelUtils.h"

namespace ostrel {

TOstrelScreenEffects::TOstrelScreenEffects(TComponent* owner) : TOstrelUserInterface(owner) {}

void TOstrelScreenEffects::Render() { RenderContent(); }

void TOstrelScreenEffects::RenderContent() {}

TGLSLProgram* TOstrelScreenEffects::InternalExtraGetScreenEffects(int32_t index) {
  (void)index;
  throw EInternalError(
      "Override InternalExtraGetScreenEffects if you override InternalExtraScreenEffectsCount. In "
      "TOstrelScreenEffects, InternalExtraScreenEffectsCount returns zero, so InternalExtraGetScreenEffects should "
      "never be called");
}

int32_t TOstrelScreenEffects::InternalExtraScreenEffectsCount() { return 0; }

bool TOstrelScreenEffects::InternalExtraScreenEffectsNeedDepth() { return false; }

}  // namespace ostrel
