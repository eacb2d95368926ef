/*
 * Draws the theme pictures in memory with small painter functions. A getter made by
 * OSTREL_THEME_IMAGE hands its slot, size and painter to Get, which on the first call allocates
 * the image, lets Paint run the painter over its pixels and keeps the pointer in Images. Painters
 * return float colours with alpha, and Paint narrows them to the channels the image class stores.
 * Images is the one shared state: FreeThemeImages empties it, so a getter called after that paints
 * its picture again at a new address.
 */
#include "ui/OstrelThemeImages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace ostrel {

namespace {

// Components run from 0 to 1. Colour is not multiplied by alpha: Disc returns a full colour with A
// = 0 for the clear area around it.
struct TRGBA {
  float R, G, B, A;
};

// The colour of pixel (x, y) of a w x h picture (y = 0 is the bottom row).
using TPainter = TRGBA (*)(int x, int y, int w, int h);

// Clamping comes before rounding so that the result fits 0..255 and the cast cannot wrap. For
// example 0.5 gives 127.5, which lround takes to 128, and 1.2 gives 255.
uint8_t ToByte(float v) {
  const float c = std::clamp(v, 0.0f, 1.0f) * 255.0f;
  return static_cast<uint8_t>(std::lround(c));
}

// Fills the raw pixels of `image` from `paint`; grey classes take the red channel.
void Paint(TOstrelImage& image, int bytesPerPixel, TPainter paint) {
  // The sizes are made signed because painters compute differences such as w - 1 - x and y - h /
  // 2, where an unsigned value would wrap below zero.
  const int w = static_cast<int>(image.Width()), h = static_cast<int>(image.Height());
  // The pointer moves by bytesPerPixel per pixel and is not realigned at the end of a row, so the
  // rows must lie back to back, bottom row first.
  uint8_t* p = image.RawPixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGBA c = paint(x, y, w, h);
      // The pixel size alone selects the layout: RGBA, RGB, grey with alpha, or grey. The 3-byte
      // and 1-byte layouts drop alpha, so painters for those classes return opaque colours.
      switch (bytesPerPixel) {
        case 4: *p++ = ToByte(c.R); *p++ = ToByte(c.G); *p++ = ToByte(c.B); *p++ = ToByte(c.A); break;
        case 3: *p++ = ToByte(c.R); *p++ = ToByte(c.G); *p++ = ToByte(c.B); break;
        case 2: *p++ = ToByte(c.R); *p++ = ToByte(c.A); break;
        default: *p++ = ToByte(c.R); break;
      }
    }
}

// Distance of (x, y) to the nearest edge, in whole pixels (0 on the outermost ring).
int EdgeDistance(int x, int y, int w, int h) {
  // In a 16 x 16 picture, pixel (3, 10) gives min(min(3, 12), min(10, 5)) = 3.
  return std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
}

// The value of border is the number of rings painted in outer: with 2, the distances 0 and 1 are
// frame and inner starts at distance 2.
TRGBA Frame(int x, int y, int w, int h, int border, TRGBA outer, TRGBA inner) {
  return EdgeDistance(x, y, w, h) < border ? outer : inner;
}

TRGBA Gray(float v, float a = 1) { return {v, v, v, a}; }

// Vertical gradient from `bottom` to `top` grey inside a frame.
TRGBA Button(int x, int y, int w, int h, float bottom, float top, float alpha) {
  // The two outer rings hide both ends of the gradient, so the visible rows are 2 to h - 3.
  if (EdgeDistance(x, y, w, h) < 2) return Gray(0.05f, alpha);
  // Dividing by h - 1 makes t exactly 1 on the top row, and needs h > 1. With h = 256, row 128 of
  // a 0.75 to 0.95 gradient gets about 0.85.
  const float t = static_cast<float>(y) / static_cast<float>(h - 1);
  return Gray(bottom + (top - bottom) * t, alpha);
}

// Soft disc of relative radius `radius` (0..1 of half the side); `ring` > 0 draws a ring.
TRGBA Disc(int x, int y, int w, int h, TRGBA c, float radius, float ring) {
  // The centre of an even side falls between two pixels, 24.5 for a side of 50, which keeps the
  // disc symmetric.
  const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f;
  // The distance is measured in half widths, so the radius follows w even when h differs.
  const float d = std::hypot(x - cx, y - cy) / (w / 2.0f);
  // The ring lies inside the radius. For a side of 150, radius 0.98 and ring 0.08 keep distances
  // from 67.5 to 73.5 pixels, a band about 6 pixels wide.
  const bool inside = ring > 0 ? (d <= radius && d >= radius - ring) : d <= radius;
  // Outside pixels keep the RGB of the disc and lose just the alpha, so filtering across the edge
  // does not mix in black.
  return inside ? c : TRGBA{c.R, c.G, c.B, 0};
}

bool OnCheck(int x, int y, int w) {
  // Two strokes of a tick, about 2 pixels wide, scaled to the side.
  const float s = static_cast<float>(w) / 24.0f;
  const float fx = x / s, fy = y / s;
  // With y pointing up, this stroke falls from (4, 12) to (10, 6), the low point of the tick.
  const bool shortStroke = fx >= 4 && fx <= 10 && std::fabs((fy - 12) + (fx - 4)) <= 1.6f;
  // This one climbs from the low point with slope 1.1, reaching y = 17 at x = 20. Its range starts
  // at 9, so the strokes overlap and leave no gap.
  const bool longStroke = fx >= 9 && fx <= 20 && std::fabs((fy - 6) - (fx - 10) * 1.1f) <= 1.6f;
  return shortStroke || longStroke;
}

const TRGBA Clear{0, 0, 0, 0};

// Grey rises from 0.25 on the bottom row to 0.45 on the top row.
TRGBA PaintPanel(int, int y, int, int h) { return Gray(0.25f + 0.2f * y / (h - 1)); }
TRGBA PaintSlider(int x, int y, int w, int h) {
  // Track rows 3..12 with a 1-pixel outline that stays inside the corners (4 rows at the top
  // and bottom, 7 columns at the sides).
  if (y < 3 || y > h - 4) return Clear;
  if (y == 3 || y == h - 4 || x == 0 || x == w - 1) return Gray(0.1f);
  return Gray(0.6f);
}
TRGBA PaintTooltip(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 1, Gray(0), TRGBA{1, 1, 0.85f, 1});
}
// The gradient is reversed compared with the other button states: it gets darker towards the top.
TRGBA PaintButtonPressed(int x, int y, int w, int h) { return Button(x, y, w, h, 0.75f, 0.55f, 1); }
TRGBA PaintButtonDisabled(int x, int y, int w, int h) { return Button(x, y, w, h, 0.7f, 0.8f, 0.6f); }
TRGBA PaintButtonFocused(int x, int y, int w, int h) { return Button(x, y, w, h, 0.85f, 1.0f, 1); }
TRGBA PaintButtonNormal(int x, int y, int w, int h) { return Button(x, y, w, h, 0.75f, 0.95f, 1); }
TRGBA PaintFrameWhite(int x, int y, int w, int h) { return Frame(x, y, w, h, 2, Gray(1), Clear); }
TRGBA PaintFrameWhiteBlack(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, Gray(1), Gray(0));
}
TRGBA PaintFrameYellowBlack(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, Gray(0), TRGBA{1, 1, 0.6f, 1});
}
TRGBA PaintProgressBar(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, Gray(0.2f), Gray(0.85f));
}
TRGBA PaintProgressFill(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, TRGBA{0.1f, 0.3f, 0.6f, 1}, TRGBA{0.3f, 0.6f, 1, 1});
}
TRGBA PaintTouchInner(int x, int y, int w, int h) { return Disc(x, y, w, h, Gray(1, 0.8f), 0.95f, 0); }
TRGBA PaintTouchOuter(int x, int y, int w, int h) { return Disc(x, y, w, h, Gray(1, 0.6f), 0.98f, 0.08f); }
TRGBA PaintTouchFlyInner(int x, int y, int w, int h) {
  return Disc(x, y, w, h, TRGBA{0.6f, 0.8f, 1, 0.8f}, 0.95f, 0);
}
TRGBA PaintTouchFlyOuter(int x, int y, int w, int h) {
  return Disc(x, y, w, h, TRGBA{0.6f, 0.8f, 1, 0.6f}, 0.98f, 0.08f);
}
TRGBA PaintLoading(int x, int y, int w, int h) {
  // A framed bar with a row of dots.
  if (EdgeDistance(x, y, w, h) < 2) return Gray(1);
  // The remainder repeats one dot every 30 columns, centred at x = 15, 45, 75 and so on. The limit
  // 36 is a squared radius of 6 pixels.
  const int cx = x % 30 - 15, cy = y - h / 2;
  if (x > 10 && x < w - 10 && cx * cx + cy * cy <= 36) return Gray(1);
  return Gray(1, 0);
}
TRGBA PaintCrosshair1(int x, int y, int, int) {
  // Columns and rows 7 and 8 are the middle pair of a 16-pixel side, so this painter fits that
  // size and no other.
  return (x == 7 || x == 8 || y == 7 || y == 8) ? Gray(1) : Clear;
}
TRGBA PaintCrosshair2(int x, int y, int w, int h) {
  // The arms stop 5 pixels from the edge, at rows 0..4 and 11..15. The disc reaches 0.3 * 8 = 2.4
  // pixels from the centre, which fills rows 6..9 and leaves a one-pixel gap at 5 and 10.
  const bool cross = (x == 7 || x == 8 || y == 7 || y == 8) && EdgeDistance(x, y, w, h) < 5;
  return cross ? Gray(1) : Disc(x, y, w, h, Gray(1), 0.3f, 0);
}
TRGBA PaintScrollbarSlider(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 3, Gray(0.3f), Gray(0.7f));
}
TRGBA PaintCheckmark(int x, int y, int w, int) { return OnCheck(x, y, w) ? Gray(0) : Clear; }
TRGBA PaintDisclosure(int x, int y, int w, int h) {
  // A triangle pointing right.
  const float dy = std::fabs(y - (h - 1) / 2.0f);
  // The half height shrinks by 0.6 per column: with w = 25 it is 7.8 at x = 6 and 0 at x = 19, the
  // tip on the middle row.
  return (x >= 6 && x <= w - 6 && dy <= (w - 6 - x) * 0.6f) ? Gray(0) : Clear;
}
TRGBA PaintSquareEmpty(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, Gray(0), Gray(1));
}
TRGBA PaintSquarePressed(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, Gray(0), Gray(0.7f));
}
TRGBA PaintSquareChecked(int x, int y, int w, int h) {
  if (EdgeDistance(x, y, w, h) < 2) return Gray(0);
  return OnCheck(x, y, w) ? Gray(0) : Gray(1);
}
TRGBA PaintPanelSeparator(int, int, int, int) { return Gray(0.5f); }
TRGBA PaintWindowDark(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, Gray(0.6f), Gray(0.1f));
}
TRGBA PaintWindowGray(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 2, Gray(0.2f), Gray(0.8f));
}
TRGBA PaintScrollbarFrame(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 1, Gray(0.3f), Gray(0.9f));
}
TRGBA PaintSliderPosition(int x, int y, int w, int h) {
  return Frame(x, y, w, h, 1, Gray(0.1f), Gray(0.8f));
}
TRGBA PaintEdit(int x, int y, int w, int h) { return Frame(x, y, w, h, 1, Gray(0.3f), Gray(1)); }

// One slot per picture, in the order of the getters.
constexpr int ImageCount = 31;
// Owns the images. A null slot means that the picture has not been created, or has been freed.
TOstrelImage* Images[ImageCount] = {};

// The slot must lie in 0..ImageCount - 1 and belong to one getter, because it is the sole key of
// the cache.
template <class TImage>
TImage* Get(int slot, const char* name, uint32_t w, uint32_t h, TPainter paint) {
  if (!Images[slot]) {
    auto* image = new TImage(w, h, 1);
    Paint(*image, static_cast<int>(image->PixelSize()), paint);
    image->SetURL(std::string("embedded-image:/") + name);
    // The slot is filled last, so it never refers to an image that is still being painted.
    Images[slot] = image;
  }
  // The downcast is unchecked. It holds because the macro ties each slot to one class; two getters
  // sharing a slot with different classes would break it.
  return static_cast<TImage*>(Images[slot]);
}

}  // namespace

// The getter's name is also turned into the text of the URL, so renaming a getter changes the URL
// of its image.
#define OSTREL_THEME_IMAGE(Slot, Name, Class, W, H, Painter) \
  Class* Name() { return Get<Class>(Slot, #Name, W, H, Painter); }

// A new picture takes the next free slot number, a larger ImageCount and a matching declaration in
// the header.
OSTREL_THEME_IMAGE(0, Panel, TRGBAlphaImage, 4, 256, PaintPanel)
OSTREL_THEME_IMAGE(1, Slider, TRGBAlphaImage, 16, 16, PaintSlider)
OSTREL_THEME_IMAGE(2, Tooltip, TRGBImage, 16, 16, PaintTooltip)
OSTREL_THEME_IMAGE(3, ButtonPressed, TGrayscaleAlphaImage, 8, 256, PaintButtonPressed)
OSTREL_THEME_IMAGE(4, ButtonDisabled, TGrayscaleAlphaImage, 8, 256, PaintButtonDisabled)
OSTREL_THEME_IMAGE(5, ButtonFocused, TGrayscaleAlphaImage, 8, 256, PaintButtonFocused)
OSTREL_THEME_IMAGE(6, ButtonNormal, TGrayscaleAlphaImage, 8, 256, PaintButtonNormal)
OSTREL_THEME_IMAGE(7, FrameWhite, TGrayscaleAlphaImage, 16, 16, PaintFrameWhite)
OSTREL_THEME_IMAGE(8, FrameWhiteBlack, TGrayscaleAlphaImage, 16, 16, PaintFrameWhiteBlack)
OSTREL_THEME_IMAGE(9, FrameYellowBlack, TRGBAlphaImage, 16, 16, PaintFrameYellowBlack)
OSTREL_THEME_IMAGE(10, ProgressBar, TRGBAlphaImage, 32, 32, PaintProgressBar)
OSTREL_THEME_IMAGE(11, ProgressFill, TRGBAlphaImage, 32, 32, PaintProgressFill)
OSTREL_THEME_IMAGE(12, TouchCtlInner, TRGBAlphaImage, 50, 50, PaintTouchInner)
OSTREL_THEME_IMAGE(13, TouchCtlOuter, TRGBAlphaImage, 150, 150, PaintTouchOuter)
OSTREL_THEME_IMAGE(14, TouchCtlFlyInner, TRGBAlphaImage, 50, 50, PaintTouchFlyInner)
OSTREL_THEME_IMAGE(15, TouchCtlFlyOuter, TRGBAlphaImage, 150, 150, PaintTouchFlyOuter)
OSTREL_THEME_IMAGE(16, Loading, TGrayscaleAlphaImage, 237, 50, PaintLoading)
OSTREL_THEME_IMAGE(17, Crosshair1, TRGBAlphaImage, 16, 16, PaintCrosshair1)
OSTREL_THEME_IMAGE(18, Crosshair2, TRGBAlphaImage, 16, 16, PaintCrosshair2)
OSTREL_THEME_IMAGE(19, ScrollbarSlider, TGrayscaleAlphaImage, 18, 130, PaintScrollbarSlider)
OSTREL_THEME_IMAGE(20, Checkmark, TRGBAlphaImage, 24, 24, PaintCheckmark)
OSTREL_THEME_IMAGE(21, Disclosure, TRGBAlphaImage, 25, 25, PaintDisclosure)
OSTREL_THEME_IMAGE(22, SquareEmpty, TRGBAlphaImage, 24, 24, PaintSquareEmpty)
OSTREL_THEME_IMAGE(23, SquarePressedBackground, TRGBAlphaImage, 24, 24, PaintSquarePressed)
OSTREL_THEME_IMAGE(24, SquareChecked, TRGBAlphaImage, 24, 24, PaintSquareChecked)
OSTREL_THEME_IMAGE(25, PanelSeparator, TGrayscaleImage, 2, 8, PaintPanelSeparator)
OSTREL_THEME_IMAGE(26, WindowDark, TRGBImage, 16, 16, PaintWindowDark)
OSTREL_THEME_IMAGE(27, WindowGray, TRGBImage, 16, 16, PaintWindowGray)
OSTREL_THEME_IMAGE(28, ScrollbarFrame, TRGBImage, 16, 16, PaintScrollbarFrame)
OSTREL_THEME_IMAGE(29, SliderPosition, TRGBImage, 10, 20, PaintSliderPosition)
OSTREL_THEME_IMAGE(30, Edit, TRGBImage, 5, 5, PaintEdit)

#undef OSTREL_THEME_IMAGE

void FreeThemeImages() {
  // The loop variable is a reference to the slot itself, so the reset below reaches the array.
  // Pointers handed out earlier dangle from here on.
  for (TOstrelImage*& image : Images) {
    delete image;
    image = nullptr;
  }
}

// Counts filled slots, so the result drops to 0 after FreeThemeImages.
int ThemeImagesCreatedCount() {
  return static_cast<int>(std::count_if(std::begin(Images), std::end(Images),
                                        [](const TOstrelImage* i) { return i != nullptr; }));
}

}  // namespace ostrel
