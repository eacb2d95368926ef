/*
 * Draws the viewed image in a window and turns keys, mouse drags and the wheel into pan and zoom.
 * Input handlers change the one state returned by View() and invalidate the window; WindowRender
 * then reads it, either tiling the texture or asking PlanRender which part is visible. Move values
 * are in image pixels and scales in window pixels per image pixel, so an image corner lands at
 * Move * Scale. If the image lies wholly outside the window, an arrow control points to it
 * instead; CreateArrows must have run for that arrow to appear.
 */
#include "ViewerDrawing.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "ViewerEmbeddedImages.h"
#include "ViewerImageState.h"
#include "ViewerMain.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel {

namespace {

// Width of the band at the left and bottom holding the scroll indicators.
constexpr uint32_t IndicatorBand = 11;

// Indexed by TEdgeArrow (entry 0 unused). Weak: the application object owns the controls.
TUIElementRef FArrows[5];

// Shows the one arrow (or none). Only real changes reach the controls, so a render that
// shows the same arrow again does not ask for another frame.
void ShowArrow(TEdgeArrow arrow) {
  for (int i = 1; i < 5; ++i)
    if (TOstrelUserInterface* a = FArrows[i].Get()) a->SetExists(static_cast<int>(arrow) == i);
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The wrap mode is stored in the texture and outlives the draw, so both drawing paths set the one
// they need first. The texture stays bound to GL_TEXTURE_2D afterwards.
void SetTextureRepeat(const TDrawableImage& image, bool repeat) {
  if (image.Texture() == 0) return;
  glBindTexture(GL_TEXTURE_2D, image.Texture());
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

// Blending needs both an alpha channel in the image and the view's switch; it is decided again on
// each draw, so toggling the switch needs only a redraw.
void PrepareAlpha(TDrawableImage& drawable) {
  const TViewedImageState& s = ViewedImage();
  drawable.Alpha = (s.ImageHasAlpha && View().UseImageAlpha) ? TAutoAlphaChannel::acBlending
                                                              : TAutoAlphaChannel::acNone;
}

// Points are taken in pairs, each pair being a separate segment, so a corner shared by two lines
// must be listed twice.
void DrawLines(std::initializer_list<TVector2> points) {
  DrawPrimitive2D(TPrimitiveMode::pmLines, points.begin(), points.size(), TOstrelColor{1, 1, 0, 1});
}

}  // namespace

// Null for eaNone, before CreateArrows, or once the weak reference is cleared. The cast holds
// because CreateArrows stores nothing but TOstrelImageControl objects in the array.
TOstrelImageControl* EdgeArrowControl(TEdgeArrow arrow) {
  if (arrow == TEdgeArrow::eaNone) return nullptr;
  return static_cast<TOstrelImageControl*>(FArrows[static_cast<int>(arrow)].Get());
}
TOstrelImageControl* ArrowLeft() { return EdgeArrowControl(TEdgeArrow::eaLeft); }
TOstrelImageControl* ArrowRight() { return EdgeArrowControl(TEdgeArrow::eaRight); }
TOstrelImageControl* ArrowUp() { return EdgeArrowControl(TEdgeArrow::eaUp); }
TOstrelImageControl* ArrowDown() { return EdgeArrowControl(TEdgeArrow::eaDown); }

TEdgeArrow ShownEdgeArrow() {
  for (int i = 1; i < 5; ++i)
    if (TOstrelUserInterface* a = FArrows[i].Get(); a && a->Exists()) return static_cast<TEdgeArrow>(i);
  return TEdgeArrow::eaNone;
}

TOstrelImageControl* CreateArrow(TOstrelWindowBase* window, TRGBAlphaImage* arrowImage) {
  auto* arrow = new TOstrelImageControl(Application());
  arrow->Anchor(THorizontalPosition::hpMiddle, 0);
  arrow->AnchorVertical(TVerticalPosition::vpMiddle, 0);
  // The control only borrows the image. Ownership is switched off before the image is assigned so
  // the control will not free it.
  arrow->Content().SetOwnsImage(false);
  arrow->Content().SetImage(arrowImage);
  arrow->SetColor(TOstrelColor{1, 1, 0, 1});
  // Starts hidden; ShowArrow reveals it once a render finds the image off that side.
  arrow->SetExists(false);
  window->Controls().InsertFront(arrow);
  return arrow;
}

void CreateArrows(TOstrelWindowBase* window) {
  FArrows[static_cast<int>(TEdgeArrow::eaLeft)] = TUIElementRef(CreateArrow(window, ArrowLeftCircleImage()));
  FArrows[static_cast<int>(TEdgeArrow::eaRight)] = TUIElementRef(CreateArrow(window, ArrowRightCircleImage()));
  FArrows[static_cast<int>(TEdgeArrow::eaUp)] = TUIElementRef(CreateArrow(window, ArrowUpCircleImage()));
  FArrows[static_cast<int>(TEdgeArrow::eaDown)] = TUIElementRef(CreateArrow(window, ArrowDownCircleImage()));
}

// Created on the first call and shared by rendering and input. Callers get a reference, so a write
// takes effect at once but shows only after the window is invalidated.
TViewState& View() {
  static TViewState view;
  return view;
}

// Works purely from its arguments. The window's edges are converted to image pixels, compared with
// the image, then clamped to it. Example: image width 1000, window width 500, ScaleX 2 and MoveX
// -100 give xStart 100 and xEnd 250 + 100 = 350, so columns 100 to 350 are visible and ScrollX is
// set.
TRenderPlan PlanRender(uint32_t imageWidth, uint32_t imageHeight, int32_t windowWidth, int32_t windowHeight,
                       const TViewState& view) {
  TRenderPlan plan;
  if (imageWidth == 0 || imageHeight == 0) return plan;
  const float w = static_cast<float>(imageWidth), h = static_cast<float>(imageHeight);
  float xStart = -view.MoveX, xEnd = windowWidth / view.ScaleX - view.MoveX;
  float yStart = -view.MoveY, yEnd = windowHeight / view.ScaleY - view.MoveY;
  // Horizontal tests come first, so an image off past a corner gets a left or right arrow. Y grows
  // upwards: h < yStart means the image's top is below the window, hence eaDown. The comparisons
  // are strict, so an image just touching an edge gets no arrow and is planned for drawing with an
  // empty range.
  if (w < xStart) plan.Arrow = TEdgeArrow::eaLeft;
  else if (xEnd < 0) plan.Arrow = TEdgeArrow::eaRight;
  else if (h < yStart) plan.Arrow = TEdgeArrow::eaDown;
  else if (yEnd < 0) plan.Arrow = TEdgeArrow::eaUp;
  if (plan.Arrow != TEdgeArrow::eaNone) return plan;
  plan.XStart = Clamp(xStart, 0, w);
  plan.XEnd = Clamp(xEnd, 0, w);
  plan.YStart = Clamp(yStart, 0, h);
  plan.YEnd = Clamp(yEnd, 0, h);
  plan.ScrollX = plan.XStart > 0 || plan.XEnd < w;
  plan.ScrollY = plan.YStart > 0 || plan.YEnd < h;
  // Negative sizes become 0 before the unsigned conversion, which would otherwise turn -1 into
  // 4294967295.
  TRectangle clip{0, 0, static_cast<uint32_t>(std::max(windowWidth, 0)), static_cast<uint32_t>(std::max(windowHeight, 0))};
  // The horizontal indicator takes a band at the bottom and the vertical one a band at the left,
  // so each scroll flag trims the opposite dimension of the clip.
  if (plan.ScrollX) clip = clip.RemoveBottom(IndicatorBand);
  if (plan.ScrollY) clip = clip.RemoveLeft(IndicatorBand);
  plan.Clip = clip;
  plan.DrawImage = true;
  return plan;
}

TFloatRectangle TilingImageRect(uint32_t imageWidth, uint32_t imageHeight, int32_t windowWidth,
                                int32_t windowHeight, const TViewState& view) {
  if (imageWidth == 0 || imageHeight == 0) return TFloatRectangle::Empty();
  // The image point under the window's corner, reduced into the first tile: the same
  // picture as tiles at every multiple of the image size, whatever their number.
  double left = std::fmod(-static_cast<double>(view.MoveX), imageWidth);
  // fmod keeps the sign of its first argument, so a positive move needs one more tile. With width
  // 100, MoveX 30 gives -30 and then 70, while MoveX -250 gives 50 directly.
  if (left < 0) left += imageWidth;
  double bottom = std::fmod(-static_cast<double>(view.MoveY), imageHeight);
  if (bottom < 0) bottom += imageHeight;
  return FloatRectangle(static_cast<float>(left), static_cast<float>(bottom), windowWidth / view.ScaleX,
                        windowHeight / view.ScaleY);
}

void SetScaleClamped(float& scale, float value, TOstrelWindowBase* window) {
  const TViewState& v = View();
  scale = value < v.MinScale ? v.MinScale : (value > v.MaxScale ? v.MaxScale : value);
  if (window) window->Invalidate();
}

// The scale argument is normally a field of View(), whose limits SetScaleClamped applies; the
// product is computed before the field is overwritten.
void MultiplyScaleClamped(float& scale, float factor, TOstrelWindowBase* window) {
  SetScaleClamped(scale, scale * factor, window);
}

// Returns whether a view key is held, not whether a value really moved: it is true even at a scale
// limit or with zero seconds passed. WindowUpdate relies on this, since a false result ends the
// animation.
bool UpdateViewFromKeys(TViewState& view, const TKeysPressed& pressed, double secondsPassed) {
  bool changed = false;
  auto moveByKey = [&](float& move, float direction) {
    // The direction carries 1 / scale, so the picture slides 400 window pixels per second at any
    // zoom, or 4000 with Ctrl.
    float d = static_cast<float>(400 * secondsPassed) * direction;
    if (pressed.Keys(TKey::keyCtrl)) d *= 10;
    move += d;
    changed = true;
  };
  // Up lowers MoveY, sliding the picture down so that the window looks at a higher part of it.
  if (pressed.Keys(TKey::keyArrowUp)) moveByKey(view.MoveY, -1 / view.ScaleY);
  if (pressed.Keys(TKey::keyArrowDown)) moveByKey(view.MoveY, 1 / view.ScaleY);
  if (pressed.Keys(TKey::keyArrowRight)) moveByKey(view.MoveX, -1 / view.ScaleX);
  if (pressed.Keys(TKey::keyArrowLeft)) moveByKey(view.MoveX, 1 / view.ScaleX);

  // An exponent of elapsed time makes zoom speed independent of frame rate: two frames of 0.5 s
  // multiply to 5, as one frame of 1 s does. 0.2 is the reciprocal of 5, so zooming out undoes
  // zooming in over the same time. Move is untouched, so the image point at the window's lower
  // left corner stays put.
  const float zoomIn = static_cast<float>(std::pow(5.0, secondsPassed));
  const float zoomOut = static_cast<float>(std::pow(0.2, secondsPassed));
  auto scale = [&](float& s, float factor) {
    // Clamped against this view's limits.
    const float value = s * factor;
    s = value < view.MinScale ? view.MinScale : (value > view.MaxScale ? view.MaxScale : value);
    changed = true;
  };
  if (pressed.Keys(TKey::keyNumpadPlus) || pressed.Keys(TKey::keyPlus) || pressed.Characters('+')) {
    scale(view.ScaleX, zoomIn);
    scale(view.ScaleY, zoomIn);
  }
  if (pressed.Keys(TKey::keyNumpadMinus) || pressed.Keys(TKey::keyMinus) || pressed.Characters('-')) {
    scale(view.ScaleX, zoomOut);
    scale(view.ScaleY, zoomOut);
  }
  const bool shift = pressed.Keys(TKey::keyShift);
  if (pressed.Keys(TKey::keyX)) scale(view.ScaleX, shift ? zoomIn : zoomOut);
  if (pressed.Keys(TKey::keyY)) scale(view.ScaleY, shift ? zoomIn : zoomOut);
  return changed;
}

// x and y are the window position of the whole image's lower left corner. A partial drawable is
// shifted by its scaled offset: Left 100 at ScaleX 2 starts 200 window pixels further right, so it
// falls where the full image would show it.
void DrawViewedImage(float x, float y) {
  TViewedImageState& s = ViewedImage();
  if (!s.DrawableImage) return;
  TDrawableImage& d = *s.DrawableImage;
  const TViewState& v = View();
  PrepareAlpha(d);
  SetTextureRepeat(d, false);
  // The drawable holds the image rectangle DrawablePart (the whole image after the first frame).
  const TRectangle& part = s.DrawablePart;
  const float dw = static_cast<float>(d.Width()), dh = static_cast<float>(d.Height());
  d.Draw(x + static_cast<float>(part.Left) * v.ScaleX, y + static_cast<float>(part.Bottom) * v.ScaleY,
         dw * v.ScaleX, dh * v.ScaleY, 0, 0, dw, dh);
  NoteViewedImageDrawn();
}

void WindowRender(TOstrelWindowBase* window) {
  TViewedImageState& s = ViewedImage();
  const TViewState& v = View();
  if (!s.DrawableImage || s.ImageWidth == 0 || s.ImageHeight == 0) {
    ShowArrow(TEdgeArrow::eaNone);
    return;
  }
  const uint32_t w = s.ImageWidth, h = s.ImageHeight;
  const int32_t ww = window->Width(), wh = window->Height();

  if (v.TilingMode) {
    ShowArrow(TEdgeArrow::eaNone);
    // Tiles repeat the whole texture.
    CompleteViewedImageUpload();
    // Checked again because completing the upload can change the drawable; the reference is taken
    // only after that call.
    if (!s.DrawableImage) return;
    // One quad over the window with repeating texture coordinates.
    TDrawableImage& d = *s.DrawableImage;
    PrepareAlpha(d);
    SetTextureRepeat(d, true);
    d.Draw(FloatRectangle(0, 0, static_cast<float>(ww), static_cast<float>(wh)),
           TilingImageRect(d.Width(), d.Height(), ww, wh, v));
    SetTextureRepeat(d, false);
    return;
  }

  const TRenderPlan plan = PlanRender(w, h, ww, wh, v);
  ShowArrow(plan.Arrow);
  if (plan.Arrow != TEdgeArrow::eaNone) return;
  if (!plan.DrawImage) return;
  const bool clip = plan.ScrollX || plan.ScrollY;
  if (clip) RenderContext->ScissorEnable(plan.Clip);
  DrawViewedImage(v.MoveX * v.ScaleX, v.MoveY * v.ScaleY);
  // The scissor must end before the indicators are drawn, since they lie in the very bands it cuts
  // off.
  if (clip) RenderContext->ScissorDisable();

  const float fw = static_cast<float>(ww), fh = static_cast<float>(wh);
  const TOstrelColor grey{0.5f, 0.5f, 0.5f, 1};
  if (plan.ScrollX) {
    DrawLines({Vector2(10, 10), Vector2(fw, 10), Vector2(10, 0), Vector2(10, 10)});
    // Maps the visible range onto a track from 12 to ww - 2, clear of the line at 10. With ww 500,
    // w 1000 and columns 100 to 350, the bar runs from 60.6 to 182.1.
    const float a = static_cast<float>(MapRange(double(plan.XStart), 0.0, double(w), 12.0, double(ww - 2)));
    const float b = static_cast<float>(MapRange(double(plan.XEnd), 0.0, double(w), 12.0, double(ww - 2)));
    DrawRectangle(FloatRectangle(a, 2, b - a, 6), grey);
  }
  if (plan.ScrollY) {
    DrawLines({Vector2(10, 10), Vector2(10, fh), Vector2(0, 10), Vector2(10, 10)});
    const float a = static_cast<float>(MapRange(double(plan.YStart), 0.0, double(h), 12.0, double(wh - 2)));
    const float b = static_cast<float>(MapRange(double(plan.YEnd), 0.0, double(h), 12.0, double(wh - 2)));
    DrawRectangle(FloatRectangle(2, a, 6, b - a), grey);
  }
}

void WindowUpdate(TOstrelWindowBase* window) {
  if (UpdateViewFromKeys(View(), window->Pressed(), window->Fps().SecondsPassed()))
    window->Invalidate();
  else
    window->OnUpdate = nullptr;  // nothing held any more: the window may wait for input again
}

// Must accept the keys UpdateViewFromKeys acts on, or holding one would never start the animation.
// Comparing KeyString catches plus and minus signs that arrive under another key code. Ctrl and
// Shift only modify other keys, so they start nothing.
bool IsViewKey(const TInputPressRelease& event) {
  if (event.EventType != TInputPressReleaseType::itKey) return false;
  switch (event.Key) {
    case TKey::keyArrowUp: case TKey::keyArrowDown: case TKey::keyArrowLeft: case TKey::keyArrowRight:
    case TKey::keyNumpadPlus: case TKey::keyNumpadMinus: case TKey::keyPlus: case TKey::keyMinus:
    case TKey::keyX: case TKey::keyY: return true;
    default: return event.KeyString == "+" || event.KeyString == "-";
  }
}

void StartKeyAnimation(TOstrelWindowBase* window) {
  // A set OnUpdate means the animation is already running, so further presses neither restart it
  // nor skip another frame's time.
  if (window->OnUpdate) return;
  // The first frame of a hold moves nothing: the time since the last update is idle time.
  window->Fps().SkipNextFrameTime();
  window->OnUpdate = TOstrelWindowBase::TContainerEvent::Make([window](TOstrelContainer*) { WindowUpdate(window); });
  window->Invalidate();
}

void WindowMotion(TOstrelWindowBase* window, const TInputMotion& event) {
  if (!event.Pressed.Contains(TOstrelMouseButton::buttonLeft)) return;
  TViewState& v = View();
  // Dividing by the scale turns window pixels into image pixels, so the image keeps pace with the
  // pointer: a 20 pixel drag at scale 2 adds 10 to MoveX, which is drawn as 20 again.
  v.MoveX += (event.Position.Data[0] - event.OldPosition.Data[0]) / v.ScaleX;
  v.MoveY += (event.Position.Data[1] - event.OldPosition.Data[1]) / v.ScaleY;
  if (window) window->Invalidate();
}

void WindowPress(TOstrelWindowBase* window, const TInputPressRelease& event) {
  TViewState& v = View();
  if (window && IsViewKey(event)) {
    StartKeyAnimation(window);
  } else if (event.IsKeyString("n") || event.IsKeyString("p")) {
    // The keys the help text promises, besides Page Down / Page Up of the Images menu.
    ChangeImage(event.IsKeyString("n") ? +1 : -1);
  } else if (event.IsMouseWheel(TMouseWheelDirection::mwUp)) {
    MultiplyScaleClamped(v.ScaleX, 1.1f, window);
    MultiplyScaleClamped(v.ScaleY, 1.1f, window);
  } else if (event.IsMouseWheel(TMouseWheelDirection::mwDown)) {
    // About 1 / 1.1, so one notch down undoes one notch up unless a scale limit cut the step
    // short.
    MultiplyScaleClamped(v.ScaleX, 0.90909094f, window);
    MultiplyScaleClamped(v.ScaleY, 0.90909094f, window);
  }
}

void WindowOpen(TOstrelWindowBase*) {
  // The image library's decompression hook follows the OpenGL context by itself (installed
  // while a context is open), so composite images decompress through the GPU from now on.
}

}  // namespace ostrel
