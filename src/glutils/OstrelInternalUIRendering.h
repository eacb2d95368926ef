// The OpenGL side of user-interface rendering: the walk that draws one element and its
// subtree (culling, border, child clipping, Render, the children, RenderOverChildren), the
// preparation of 2D drawing in a viewport and the container's background clearing. They
// reach the element layer through its render hooks.
#pragma once

#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"

namespace ostrel {

class TOstrelUserInterface;
class TOstrelContainer;

// Draws `element` and its subtree in `viewportRect` (the container's rectangle). Nothing for
// an element that does not exist; a culled element (Culling, outside the container and the
// active scissors) draws nothing and its Visible becomes false. A scissor set for
// ClipChildren is removed again when drawing throws.
void GLRenderControl(TOstrelUserInterface& element, const TRectangle& viewportRect);
// Prepares 2D drawing: no lighting, fog or texturing with the fixed-function pipeline, no
// depth test, the viewport and an orthographic projection of its size.
void GLRenderControlPrepare(const TRectangle& viewportRect);
// Clears the colour buffer through the container's render context.
void GLClearBackground(TOstrelContainer& container, const TOstrelColor& color);

// Installs the three as the element layer's render hooks.
void InstallUIRenderHooks();

}  // namespace ostrel
