// The base of controls whose content may be post-processed by screen effects. The content
// hook (RenderContent) draws the control's content; the chain of full-screen effect programs
// that would process it through off-screen textures comes with the screen-effect programs, so
// that for now the content is drawn straight to the screen. The viewport derives from it.
// Main thread, with the OpenGL context current while rendering.
#pragma once

#include <cstdint>

#include "glutils/OstrelGLShaders.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

class TOstrelScreenEffects : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelScreenEffects, TOstrelUserInterface)
public:
  explicit TOstrelScreenEffects(TComponent* owner);

  // Renders the content (RenderContent).
  void Render() override;

  // The control's content; nothing here.
  virtual void RenderContent();
  // The effects a descendant adds to its own list: their count (0 here), whether one reads
  // the depth (false here) and the effect of an index. Raises EInternalError "Override
  // InternalExtraGetScreenEffects if you override InternalExtraScreenEffectsCount. In
  // TOstrelScreenEffects, InternalExtraScreenEffectsCount returns zero, so
  // InternalExtraGetScreenEffects should never be called" here.
  virtual TGLSLProgram* InternalExtraGetScreenEffects(int32_t index);
  virtual int32_t InternalExtraScreenEffectsCount();
  virtual bool InternalExtraScreenEffectsNeedDepth();

  // Screen effects process the content this frame (false while the effect chain is not
  // built: the content goes to the screen).
  bool ScreenEffectsActive() const { return false; }
};

}  // namespace ostrel
