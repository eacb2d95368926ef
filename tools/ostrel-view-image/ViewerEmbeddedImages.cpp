/*
 * Draws the viewer's built-in pictures pixel by pixel and caches them in namespace-level pointers.
 * An accessor draws its picture when its pointer is empty and otherwise hands back the same
 * object, so every caller shares one instance. The returned pointers stay valid only until
 * FinalizeViewerEmbeddedImages resets the cache. Nothing here locks the cache, so calls must not
 * overlap between threads.
 */
#include "ViewerEmbeddedImages.h"

#include <cmath>
#include <memory>

namespace ostrel {
namespace {

std::unique_ptr<TRGBImage> FInvalid;
std::unique_ptr<TRGBAlphaImage> FWelcome, FArrows[4];

// The values index both FArrows and the Urls table in Arrow, so the order of all three must stay
// the same.
enum TArrowDirection { adLeft, adRight, adDown, adUp };

// Does no range check of its own: x and y must lie inside the image, which must have four bytes
// per pixel.
void PutRGBA(TRGBAlphaImage& image, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  uint8_t* p = static_cast<uint8_t*>(static_cast<TOstrelImage&>(image).PixelPtr(x, y));
  p[0] = r; p[1] = g; p[2] = b; p[3] = a;
}

std::unique_ptr<TRGBImage> MakeInvalid() {
  auto image = std::make_unique<TRGBImage>(60, 60);
  // Centre of pixel indices 0 to 59. The ring's outer radius of 28 stays inside the 29.5 to each
  // edge.
  const float c = 29.5f;
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 60; ++x) {
      const float dx = x - c, dy = y - c, d = std::sqrt(dx * dx + dy * dy);
      const bool ring = d >= 24 && d <= 28;
      // Two diagonal bands, cut off where the ring begins. Pixel (45, 45) has dx = dy = 15.5 and d
      // of about 21.9, so it is red.
      const bool cross = d < 24 && (std::fabs(dx - dy) < 4 || std::fabs(dx + dy) < 4);
      uint8_t* p = static_cast<uint8_t*>(static_cast<TOstrelImage&>(*image).PixelPtr(x, y));
      p[0] = (ring || cross) ? 255 : 0;
      p[1] = 0;
      p[2] = 0;
    }
  image->SetURL("embedded-image:/Invalid");
  return image;
}

// A white ring with a white arrow inside, on transparent black.
std::unique_ptr<TRGBAlphaImage> MakeArrow(TArrowDirection direction, const char* url) {
  auto image = std::make_unique<TRGBAlphaImage>(256, 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      const float dx = x - 127.5f, dy = y - 127.5f, d = std::sqrt(dx * dx + dy * dy);
      // u along the arrow (towards its point), v across it.
      float u = dx, v = dy;
      // adRight keeps the defaults. The sign of v never matters, because the shape is symmetric
      // across its axis.
      if (direction == adLeft) u = -dx;
      if (direction == adUp) { u = dy; v = dx; }
      if (direction == adDown) { u = -dy; v = dx; }
      const bool ring = d >= 108 && d <= 124;
      const bool shaft = u >= -70 && u <= 10 && std::fabs(v) < 16;
      // The half-width shrinks linearly from 50 at u = 10 to 0 at the point, u = 70; at u = 40 it
      // is 25. The arithmetic is in float, so 50 / 60 is not truncated.
      const bool head = u > 10 && u <= 70 && std::fabs(v) < (70 - u) * 50 / 60;
      const bool on = ring || shaft || head;
      PutRGBA(*image, x, y, on ? 255 : 0, on ? 255 : 0, on ? 255 : 0, on ? 255 : 0);
    }
  image->SetURL(url);
  return image;
}

// "HELLO" in 5 x 7 block letters (top row first) above a colourful disc.
std::unique_ptr<TRGBAlphaImage> MakeWelcome() {
  static const char* const Glyphs[4][7] = {
      {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"},  // H
      {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"},  // E
      {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"},  // L
      {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."},  // O
  };
  static const int Word[5] = {0, 1, 2, 2, 3};
  auto image = std::make_unique<TRGBAlphaImage>(256, 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      // The disc is centred below the middle and ends at y = 170, which leaves the rows above free
      // for the letters.
      const float dx = x - 127.5f, dy = y - 90.0f, d = std::sqrt(dx * dx + dy * dy);
      if (d <= 80)
        PutRGBA(*image, x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200, 255);
      else
        PutRGBA(*image, x, y, 0, 0, 0, 0);
    }
  // Letters of 6 x 6 pixel blocks, a block of space between them; the top row at y = 245.
  const uint32_t block = 6, left = (256 - (5 * 6 - 1) * block) / 2;
  for (int letter = 0; letter < 5; ++letter)
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        if (Glyphs[Word[letter]][row][col] != 'X') continue;
        // Y grows upwards while glyph rows run downwards: row 0 fills y 239 to 244 and row 6 fills
        // 203 to 208.
        const uint32_t x0 = left + (letter * 6 + col) * block, y0 = 245 - (row + 1) * block;
        for (uint32_t y = y0; y < y0 + block; ++y)
          for (uint32_t x = x0; x < x0 + block; ++x) PutRGBA(*image, x, y, 255, 255, 255, 255);
      }
  image->SetURL("embedded-image:/Welcome");
  return image;
}

TRGBAlphaImage* Arrow(TArrowDirection direction) {
  static const char* const Urls[4] = {"embedded-image:/Arrow_left_circle", "embedded-image:/Arrow_right_circle",
                                      "embedded-image:/Arrow_down_circle", "embedded-image:/Arrow_up_circle"};
  // The pointer is stored only after MakeArrow returns, so an exception leaves the slot empty and
  // the next call tries again.
  if (!FArrows[direction]) FArrows[direction] = MakeArrow(direction, Urls[direction]);
  return FArrows[direction].get();
}

}  // namespace

TRGBImage* InvalidImage() {
  if (!FInvalid) FInvalid = MakeInvalid();
  return FInvalid.get();
}

TRGBAlphaImage* WelcomeImage() {
  if (!FWelcome) FWelcome = MakeWelcome();
  return FWelcome.get();
}

TRGBAlphaImage* ArrowLeftCircleImage() { return Arrow(adLeft); }
TRGBAlphaImage* ArrowRightCircleImage() { return Arrow(adRight); }
TRGBAlphaImage* ArrowDownCircleImage() { return Arrow(adDown); }
TRGBAlphaImage* ArrowUpCircleImage() { return Arrow(adUp); }

void FinalizeViewerEmbeddedImages() {
  FInvalid.reset();
  FWelcome.reset();
  for (auto& a : FArrows) a.reset();
}

}  // namespace ostrel
