// The lights of each shape: every light that is on goes to the shape's shader generator
// (TShader::EnableLight); with the fixed-function pipeline it is also programmed into an
// OpenGL light slot, GL_LIGHT0 onwards. Each slot remembers the light it holds, so a slot is
// programmed again only for a different light node or the same node with a different
// transformation. The renderer makes one per render pass.
#pragma once

#include <cstdint>
#include <vector>

#include "base/OstrelClasses.h"
#include "scene/OstrelRenderer.h"

namespace ostrel {

class TVRMLGLLightsRenderer : public TObject {
  OSTREL_CLASS(TVRMLGLLightsRenderer, TObject)
public:
  // With the fixed-function pipeline, `maxLightCount` is lowered to the number of OpenGL
  // lights when that is smaller.
  TVRMLGLLightsRenderer(const TLightRenderEvent& lightRenderEvent, int32_t maxLightCount);

  // May veto a light (unset: every light that is on renders).
  TLightRenderEvent LightRenderEvent;
  // The slot cache reflects the OpenGL state.
  bool LightsKnown = false;
  // The light of each slot (copies; no node: the slot is disabled).
  std::vector<TLightInstance> LightsDone;
  int32_t MaxLightCount = 0;
  // Slots left as they were, slots programmed.
  struct TStatistics {
    int64_t Unchanged = 0;
    int64_t Changed = 0;
  } Statistics;
  // The camera of the pass (lights in world coordinates are placed by its matrix).
  TRenderingCamera* RenderingCamera = nullptr;

  // Sets up the lights of one shape, numbered from 0 in list order (`lights1` first); either
  // list may be null. `shader` gets EnableLight for each. Lights beyond MaxLightCount are
  // ignored; slots beyond the lights given are disabled.
  void Render(const TLightInstancesList* lights1, const TLightInstancesList* lights2, TShader& shader);

private:
  // Processes one list; false when the limit was reached.
  bool RenderList(const TLightInstancesList& lights, TShader& shader, int32_t& count);
  // Whether `slot` must be programmed for `light` (null: disabled); the cache takes it.
  bool NeedsUpdate(int32_t slot, const TLightInstance* light);
  void ProgramSlot(int32_t slot, const TLightInstance& light);
};

}  // namespace ostrel
