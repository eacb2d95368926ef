// Drawing the shown image and moving and zooming it: the offset and scale of the view, the
// window callbacks that draw it and change it, and the clamped scale setters. Window
// coordinates are pixels with the origin at the bottom-left corner, Y upwards.
#pragma once

#include <cstdint>

#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "images/OstrelImages.h"
#include "ui/OstrelControls.h"
#include "window/OstrelKeysMouse.h"
#include "window/OstrelWindow.h"

namespace ostrel {

// The view: kept when another image is shown.
struct TViewState {
  // Offset in image pixels: the image's bottom-left corner is at (MoveX * ScaleX, MoveY * ScaleY).
  float MoveX = 0, MoveY = 0;
  // Window pixels per image pixel, each within [MinScale, MaxScale].
  float ScaleX = 1, ScaleY = 1;
  float MinScale = 0.01f, MaxScale = 300;
  // Draw the image repeated over the whole window.
  bool TilingMode = false;
  // Blend with the image's alpha when its class has one (else drawn opaque).
  bool UseImageAlpha = true;
  TOstrelColor BackgroundColor{0.1f, 0.1f, 0.1f, 1};
};

// The viewer's view (a global of the program).
TViewState& View();

// The edge arrow to show: the image lies wholly outside the window on that side.
enum class TEdgeArrow { eaNone, eaLeft, eaRight, eaDown, eaUp };

// The four edge arrows: image controls at the window centre showing the embedded arrow
// pictures at their own size (not owned), tinted yellow, hidden unless the render shows
// one. Owned by the application object; null before CreateArrows and once freed.
TOstrelImageControl* ArrowLeft();
TOstrelImageControl* ArrowRight();
TOstrelImageControl* ArrowUp();
TOstrelImageControl* ArrowDown();
// The arrow control of `arrow` (null for eaNone).
TOstrelImageControl* EdgeArrowControl(TEdgeArrow arrow);
// Makes the four arrows, hidden, in front of the window's controls. Call once the window is
// open (the pictures are uploaded then).
void CreateArrows(TOstrelWindowBase* window);
// One arrow as above, inserted in front of the window's controls.
TOstrelImageControl* CreateArrow(TOstrelWindowBase* window, TRGBAlphaImage* arrowImage);
// The arrow the last render showed (eaNone when none is shown).
TEdgeArrow ShownEdgeArrow();

// What a render without tiling does for an image of size W x H in a window.
struct TRenderPlan {
  TEdgeArrow Arrow = TEdgeArrow::eaNone;  // when set, nothing else is drawn
  bool DrawImage = false;
  // The visible part of the image in image pixels, clamped to the image.
  float XStart = 0, XEnd = 0, YStart = 0, YEnd = 0;
  bool ScrollX = false, ScrollY = false;
  // The scissor (the window without the indicator bands); unused without scrolling.
  TRectangle Clip;
};
// An image with width or height 0 gives an empty plan (nothing drawn).
TRenderPlan PlanRender(uint32_t imageWidth, uint32_t imageHeight, int32_t windowWidth, int32_t windowHeight,
                       const TViewState& view);

// The image rectangle that one quad over the whole window samples in tiling mode (the
// texture repeats): left in [0, W), width = window width / ScaleX. Empty for W or H 0.
TFloatRectangle TilingImageRect(uint32_t imageWidth, uint32_t imageHeight, int32_t windowWidth,
                                int32_t windowHeight, const TViewState& view);

// Scale := Value clamped to [MinScale, MaxScale] of View(); invalidates the window (may be null).
void SetScaleClamped(float& scale, float value, TOstrelWindowBase* window);
void MultiplyScaleClamped(float& scale, float factor, TOstrelWindowBase* window);

// One frame of keyboard moves and zooms: arrows move by 400 * dt / scale (x10 with Ctrl),
// +/- zoom both scales by 5^dt / 0.2^dt, x / y (X / Y with Shift) one scale. Returns
// whether anything was done (the window is then to be redrawn).
bool UpdateViewFromKeys(TViewState& view, const TKeysPressed& pressed, double secondsPassed);

// The window callbacks. The window does not redraw by itself (AutoRedisplay false): every
// change of what is drawn invalidates it, so an idle viewer waits for input at no processor
// cost. Its update callback is set only while a move or zoom key is held (StartKeyAnimation)
// and clears itself once none is.
void WindowRender(TOstrelWindowBase* window);
void WindowUpdate(TOstrelWindowBase* window);
// A key press that moves or zooms the view while held (arrows, + / -, x / y).
bool IsViewKey(const TInputPressRelease& event);
// Sets the window's update callback to WindowUpdate (when not set) and redraws.
void StartKeyAnimation(TOstrelWindowBase* window);
void WindowMotion(TOstrelWindowBase* window, const TInputMotion& event);
// The wheel zooms; a view key starts the key animation; "n" / "p" show the next / previous
// image of the list.
void WindowPress(TOstrelWindowBase* window, const TInputPressRelease& event);
void WindowOpen(TOstrelWindowBase* window);

// Draws the shown image with its bottom-left corner at window position (x, y) at the view's
// scale, blending when the image has alpha and UseImageAlpha.
void DrawViewedImage(float x, float y);

}  // namespace ostrel
