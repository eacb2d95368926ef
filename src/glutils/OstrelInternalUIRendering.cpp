/*
 * Draws a tree of user-interface elements with OpenGL, parent first, and hands its drawing
 * functions to the element layer as hooks. GLRenderControl settles visibility, draws the border,
 * sets up child clipping and then recurses, so a parent's scissor is still active while its
 * children test their own visibility. The 2D state is prepared again before the border, Render,
 * OnRender and RenderOverChildren, because code run in between may have changed it. Drawing can
 * free the element, so its life is checked after Render, OnRender and each child.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelInternalUIRendering.h"

#include <memory>

#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelUIContainer.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

namespace {

// Ends the element's rectangle cache and removes its clipping scissor on every exit.
class TRenderControlScope {
public:
  explicit TRenderControlScope(TOstrelUserInterface& element) : FElement(element) {
    element.BeginRectCache();
  }
  ~TRenderControlScope() {
    // The scope owns the scissor, so it is removed even when the element did not survive.
    if (Scissor) Scissor->SetEnabled(false);
    // The element may have been freed by its own drawing.
    if (FAlive.Alive()) FElement.EndRectCache();
  }
  TRenderControlScope(const TRenderControlScope&) = delete;
  TRenderControlScope& operator=(const TRenderControlScope&) = delete;

  std::unique_ptr<TScissor> Scissor;

private:
  TOstrelUserInterface& FElement;
  TUIElementRef FAlive{&FElement};
};

// The part of the container the element may draw in: the container, narrowed by the
// active scissors.
TFloatRectangle ClipArea(TOstrelUserInterface& element) {
  TRectangle area = element.ContainerRect();
  TRectangle scissor;
  // FinalScissor returns false when no scissor is active; the whole container then counts.
  if (RenderContext && RenderContext->FinalScissor(scissor)) area = area * scissor;
  return FloatRectangle(area);
}

void DrawBorder(TOstrelUserInterface& e, const TFloatRectangle& rect, const TRectangle& viewportRect) {
  const float s = e.UIScale();
  const TBorder& b = e.Border();
  const TOstrelColor color = e.BorderColor();
  GLRenderControlPrepare(viewportRect);
  // Top and bottom take the full width and the sides only the height left between them, so no
  // corner is blended twice with a translucent colour. A total top of 2 at scale 1.5 gives a strip
  // 3 high.
  const TFloatRectangle top = rect.TopPart(b.TotalTop() * s);
  const TFloatRectangle bottom = rect.BottomPart(b.TotalBottom() * s);
  const TFloatRectangle middle = rect.RemoveTop(b.TotalTop() * s).RemoveBottom(b.TotalBottom() * s);
  const TFloatRectangle right = middle.RightPart(b.TotalRight() * s);
  const TFloatRectangle left = middle.LeftPart(b.TotalLeft() * s);
  for (const TFloatRectangle& strip : {top, bottom, right, left})
    if (!strip.IsEmpty() && strip.Width > 0 && strip.Height > 0) DrawRectangle(strip, color);
}

}  // namespace

void GLRenderControl(TOstrelUserInterface& element, const TRectangle& viewportRect) {
  if (!element.GetExists()) return;
  const internal_ui::TLayoutPass pass;
  TRenderControlScope scope(element);
  const TUIElementRef self(&element);

  const TFloatRectangle sr = element.RenderRectWithBorder();
  if (element.Culling()) element.SetVisible(sr.Overlaps(ClipArea(element)));
  else element.SetVisible(true);
  if (!element.Visible()) return;

  if (element.BorderColor().Data[3] != 0) DrawBorder(element, sr, viewportRect);

  // The border is drawn before this point because the scissor covers RenderRect, which leaves the
  // border out. Rect must be set before enabling, as the context combines the rectangles at that
  // moment.
  if (element.ClipChildren()) {
    scope.Scissor = std::make_unique<TScissor>();
    scope.Scissor->Rect = element.RenderRect().Round();
    scope.Scissor->SetEnabled(true);
  }

  if (element.GLInitialized()) {
    GLRenderControlPrepare(viewportRect);
    element.Render();
    if (!self.Alive()) return;
    if (element.OnRender) {
      GLRenderControlPrepare(viewportRect);
      element.OnRender(&element);
      if (!self.Alive()) return;
    }
  }

  // The count is read again on each turn, so the index keeps within it when drawing a child adds
  // or removes controls.
  for (int64_t i = 0; i < element.ControlsCount(); ++i) {
    GLRenderControl(*element.Controls(i), viewportRect);
    if (!self.Alive()) return;
  }

  if (element.GLInitialized()) {
    GLRenderControlPrepare(viewportRect);
    element.RenderOverChildren();
  }
}

void GLRenderControlPrepare(const TRectangle& viewportRect) {
  const bool fixedFunction = GLFeatures && GLFeatures->EnableFixedFunction;
  if (fixedFunction) {
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    GLEnableTexture(TEnableTextureTarget::etNone);
  }
  glDisable(GL_DEPTH_TEST);
  // One unit is one pixel with the origin at the lower left: at width 800, x 400 lands on clip
  // coordinate 0.
  const TMatrix4 projection =
      OrthoProjection(FloatRectangle(0, 0, static_cast<float>(viewportRect.Width),
                                     static_cast<float>(viewportRect.Height)),
                      -1, 1);
  if (RenderContext) {
    RenderContext->SetViewport(viewportRect);
    RenderContext->SetProjectionMatrix(projection);
  } else {
    glViewport(viewportRect.Left, viewportRect.Bottom, static_cast<GLsizei>(viewportRect.Width),
               static_cast<GLsizei>(viewportRect.Height));
    if (fixedFunction) {
      glMatrixMode(GL_PROJECTION);
      GLLoadMatrix(projection);
      glMatrixMode(GL_MODELVIEW);
    }
  }
  // Both branches above leave GL_MODELVIEW as the matrix mode, so this resets the modelview matrix
  // and not the projection.
  if (fixedFunction) glLoadIdentity();
}

void GLClearBackground(TOstrelContainer& container, const TOstrelColor& color) {
  container.Context().Clear({TClearBuffer::cbColor}, color);
}

void InstallUIRenderHooks() {
  TUIRenderHooks& hooks = UIRenderHooks();
  hooks.RenderControl = &GLRenderControl;
  hooks.RenderControlPrepare = &GLRenderControlPrepare;
  hooks.ClearBackground = &GLClearBackground;
}

}  // namespace ostrel
