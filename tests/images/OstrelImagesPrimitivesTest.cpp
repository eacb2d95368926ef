// The soft-edged shapes drawn into images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "images/OstrelImages.h"

using namespace ostrel;

namespace {

// Draws shapes on small images and compares single pixels or the whole picture with worked-out
// values. The early tests pin the geometry, mostly on grey images cleared to 0, where opaque white
// makes a pixel read as 255 times its coverage. Later ones fix how that coverage and the colour's
// alpha are blended into each pixel class, and which inputs must leave an image untouched. The
// tests share no mutable state, so they can run in any order.
const TVector4 White = Vector4(1, 1, 1, 1);

// A grey image filled with `value`.
std::unique_ptr<TGrayscaleImage> GrayImage(uint32_t w, uint32_t h, uint8_t value = 0) {
  auto img = std::make_unique<TGrayscaleImage>(w, h);
  img->Clear(value);
  return img;
}

// Every pixel of a grey image must equal expected(column, row).
void ExpectGray(const TGrayscaleImage& img, const std::function<int(uint32_t, uint32_t)>& expected) {
  // A mismatch ends only this helper, not the calling test, because ASSERT_EQ returns from the
  // function it stands in. The streamed column and row then name the first wrong pixel.
  for (uint32_t y = 0; y < img.Height(); ++y)
    for (uint32_t x = 0; x < img.Width(); ++x) ASSERT_EQ(*img.PixelPtr(x, y), expected(x, y)) << x << "," << y;
}

TEST(ImagesPrimitives, FillEllipseCoversTheInsideWithASoftEdge) {
  TRGBImage img(21, 21);
  img.Clear(TVector4Byte(0, 0, 0, 255));
  img.FillEllipse(10, 10, 5, 5, Vector4(1, 0, 0, 1));
  EXPECT_EQ(img.PixelPtr(10, 10)->Data[0], 255);
  // h is 1 - dx²/a² - dy²/b², here 1 - 25/25, so a pixel exactly on the outline gets no paint.
  EXPECT_EQ(img.PixelPtr(15, 10)->Data[0], 0);  // h = 0 there
  for (uint32_t y = 0; y < 21; ++y)
    for (uint32_t x = 0; x < 21; ++x) {
      const TVector3Byte& p = *img.PixelPtr(x, y);
      EXPECT_EQ(p.Data[1] | p.Data[2], 0);
      // This is h <= 0 multiplied by 25: everything on or outside the outline must stay black, so
      // the soft edge lies wholly within the radius.
      if ((x - 10.0) * (x - 10.0) + (y - 10.0) * (y - 10.0) >= 25) {
        EXPECT_EQ(p.Data[0], 0) << x << "," << y;
      }
    }
  // Inside the edge band the coverage is h / e: at (14, 10) h = 0.36, e = 0.4.
  auto gray = GrayImage(21, 21);
  gray->FillEllipse(10, 10, 5, 5, White);
  // 255 * 0.9 is 229.5, and the tolerance of 0.6 accepts either neighbour, 229 or 230.
  EXPECT_NEAR(*gray->PixelPtr(14, 10), 255 * 0.9, 0.6);
}

TEST(ImagesPrimitives, EllipseDrawsTheRingBetweenOuterAndInnerEllipse) {
  auto img = GrayImage(21, 21);
  img->Ellipse(10, 10, 5, 5, 1, White);
  EXPECT_EQ(*img->PixelPtr(10, 10), 0);
  EXPECT_EQ(*img->PixelPtr(12, 10), 0);   // g = 0.75 > u = 0.5: well inside the inner ellipse
  // The inner radius is 5 - 1 = 4, so g = 1 - 9/16 = 0.4375. The outer h = 0.64 exceeds its band
  // of 0.4 and counts as 1, and 0.125 * 255 = 31.875 rounds to 32.
  EXPECT_EQ(*img->PixelPtr(13, 10), 32);  // 1 * (1 - 0.4375 / 0.5) = 0.125
  // Here g = 1 - 16/16 = 0, so the inner ellipse takes nothing away and the outer edge alone
  // decides.
  EXPECT_NEAR(*img->PixelPtr(14, 10), 255 * 0.9, 0.6);
  // A width reaching the centre leaves no hole.
  auto filled = GrayImage(21, 21);
  filled->Ellipse(10, 10, 5, 5, 6, White);
  EXPECT_EQ(*filled->PixelPtr(10, 10), 255);
}

TEST(ImagesPrimitives, FillRectanglePaintsTheRectangleAndItsRing) {
  // The second set swaps the opposite corners; the order in which they are given must not matter.
  for (auto corners : {std::vector<float>{2, 2, 4, 4}, std::vector<float>{4, 4, 2, 2}}) {
    auto img = GrayImage(10, 10);
    img->FillRectangle(corners[0], corners[1], corners[2], corners[3], White);
    // Corners 2 and 4 paint 1 to 5: the ring one pixel outside the rectangle has full coverage
    // when the corners are whole numbers.
    ExpectGray(*img, [](uint32_t x, uint32_t y) { return x >= 1 && x <= 5 && y >= 1 && y <= 5 ? 255 : 0; });
  }
  // Clamped at the image: the corner block, and nothing beyond the last row and column.
  auto low = GrayImage(10, 10);
  low->FillRectangle(-5, -5, 3, 3, White);
  ExpectGray(*low, [](uint32_t x, uint32_t y) { return x <= 4 && y <= 4 ? 255 : 0; });
  auto high = GrayImage(10, 10);
  high->FillRectangle(7, 7, 12, 12, White);
  ExpectGray(*high, [](uint32_t x, uint32_t y) { return x >= 6 && y >= 6 ? 255 : 0; });
  // Coverage beyond 1 (far ring pixels of fractional corners) counts as 1.
  TRGBImage rgb(10, 10);
  rgb.Clear(TVector4Byte(100, 100, 100, 255));
  rgb.FillRectangle(2.4f, 2.4f, 4, 4, Vector4(0.5f, 0.5f, 0.5f, 1));
  // The colour byte is 0.5 * 255 = 127.5, cut to 127. A coverage above 1 would push the result
  // past that colour, away from the background of 100.
  EXPECT_EQ(rgb.PixelPtr(1, 1)->Data[0], 127);
}

TEST(ImagesPrimitives, RectangleLeavesTheInsideUntouched) {
  auto img = GrayImage(10, 10, 9);
  img->Rectangle(0, 0, 9, 9, 1, White);
  ExpectGray(*img, [](uint32_t x, uint32_t y) {
    // The smallest of the four values is the distance to the nearest image border, so columns and
    // rows 0, 1, 8 and 9 are painted. The unsigned 9 - x cannot wrap because the image is 10
    // pixels wide and high.
    return std::min({x, y, 9 - x, 9 - y}) <= 1 ? 255 : 9;
  });
}

TEST(ImagesPrimitives, LineHasRoundCapsAndASoftSide) {
  auto img = GrayImage(20, 5);
  img->Line(0, 0, 9, 0, 1, White);
  ExpectGray(*img, [](uint32_t x, uint32_t y) {
    if (y == 0 && x <= 9) return 255;
    // The diagonal neighbour (10, 1) is left out and must stay 0, which is what makes the cap
    // round instead of square.
    if ((y == 1 && x <= 9) || (x == 10 && y == 0)) return 128;  // 127.5, to even
    return 0;
  });
  // Coinciding ends draw a round dot.
  auto dot = GrayImage(9, 9);
  dot->Line(4, 4, 4, 4, 4, White);
  EXPECT_EQ(*dot->PixelPtr(4, 4), 255);
  EXPECT_EQ(*dot->PixelPtr(0, 0), 0);
}

TEST(ImagesPrimitives, EachClassBlendsByItsRule) {
  // RGB: the truncated colour bytes (0.999 * 255 = 254.7 -> 254); grey: the rounded ones.
  TRGBImage rgb(3, 3);
  rgb.Clear(TVector4Byte(0, 0, 0, 255));
  rgb.FillRectangle(0, 0, 2, 2, Vector4(0.999f, 0, 0, 1));
  EXPECT_EQ(rgb.PixelPtr(1, 1)->Data[0], 254);
  auto gray = GrayImage(3, 3);
  gray->FillRectangle(0, 0, 2, 2, Vector4(0, 1, 0, 1));
  // Grey is a weighted mix of the channels: full green alone gives 182, while nearly full red
  // gives only 53 below.
  EXPECT_EQ(*gray->PixelPtr(1, 1), 182);
  gray->FillRectangle(0, 0, 2, 2, Vector4(0.999f, 0, 0, 1));
  EXPECT_EQ(*gray->PixelPtr(1, 1), 53);

  // RGBA: the new alpha (1 - a) c + a; the colour weighted by the old alpha.
  TRGBAlphaImage rgba(2, 1);
  *rgba.PixelPtr(0, 0) = TVector4Byte(0, 0, 0, 0);
  *rgba.PixelPtr(1, 0) = TVector4Byte(0, 0, 255, 255);
  // The rectangle reaches down to y = 1 although the image has one row, since a rectangle of zero
  // height would draw nothing.
  rgba.FillRectangle(0, 0, 1, 1, Vector4(1, 0, 0, 0.5f));
  // The old alpha is 0, so the old colour has no weight and red stays at 255, while the alpha
  // becomes 0.5 * 0 + 0.5, stored as 128.
  EXPECT_EQ(std::memcmp(rgba.PixelPtr(0, 0)->Data, TVector4Byte(255, 0, 0, 128).Data, 4), 0);
  // Over opaque blue both colours weigh one half, giving 128 each, and the alpha stays full: 0.5 *
  // 1 + 0.5 = 1.
  EXPECT_EQ(std::memcmp(rgba.PixelPtr(1, 0)->Data, TVector4Byte(128, 0, 128, 255).Data, 4), 0);
  TGrayscaleAlphaImage ga(1, 1);
  *ga.PixelPtr(0, 0) = TVector2Byte(0, 0);
  // The only pixel is the centre of the ellipse, where coverage is 1, so the result depends on the
  // alpha alone.
  ga.FillEllipse(0, 0, 3, 3, Vector4(1, 1, 1, 0.5f));
  EXPECT_EQ(ga.PixelPtr(0, 0)->Data[0], 255);
  EXPECT_EQ(ga.PixelPtr(0, 0)->Data[1], 128);

  // Alpha 0 changes no colour; on transparent RGBA pixels the alpha stays 0.
  TRGBImage keep(5, 5);
  keep.Clear(TVector4Byte(1, 2, 3, 255));
  keep.FillEllipse(2, 2, 2, 2, Vector4(1, 1, 1, 0));
  EXPECT_TRUE(keep.IsClear(TVector4Byte(1, 2, 3, 255)));
  TRGBAlphaImage clear(5, 5);
  // With old and new alpha both 0 the weights of the colours add up to 0, so there is nothing to
  // normalise by; the stored 10, 20, 30 must survive all the same.
  clear.Clear(TVector4Byte(10, 20, 30, 0));
  clear.Line(0, 0, 4, 4, 2, Vector4(1, 1, 1, 0));
  EXPECT_TRUE(clear.IsClear(TVector4Byte(10, 20, 30, 0)));

  // The base class, through GetColors / SetColors.
  TRGBFloatImage floats(20, 5);
  floats.Clear(Vector3(0, 0, 0));
  floats.Line(0, 0, 9, 0, 1, Vector4(1, 0.5f, 0, 1));
  EXPECT_EQ(floats.PixelPtr(3, 0)->Data[1], 0.5f);
  // One row beside the line the coverage is one half; a float pixel keeps it as 0.5, where the
  // grey image above had to round to 128.
  EXPECT_FLOAT_EQ(floats.PixelPtr(3, 1)->Data[0], 0.5f);
  EXPECT_EQ(floats.PixelPtr(3, 2)->Data[0], 0.0f);
}

TEST(ImagesPrimitives, DegenerateShapesDrawNothing) {
  // NaN fails every ordered comparison, so a size check written as "reject if <= 0" would let it
  // through. The lambdas that use these locals capture them by value.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::function<void(TOstrelImage&)> shapes[] = {
      [](TOstrelImage& i) { i.FillEllipse(5, 5, 0, 3, White); },
      [](TOstrelImage& i) { i.FillEllipse(5, 5, 3, -1, White); },
      [=](TOstrelImage& i) { i.FillEllipse(nan, 5, 3, 3, White); },
      [](TOstrelImage& i) { i.Ellipse(5, 5, 3, 3, 0, White); },
      [](TOstrelImage& i) { i.Ellipse(5, 5, 0, 0, 1, White); },
      [](TOstrelImage& i) { i.FillRectangle(2, 2, 2, 8, White); },
      [](TOstrelImage& i) { i.FillRectangle(2, 3, 8, 3, White); },
      [=](TOstrelImage& i) { i.FillRectangle(-inf, 0, inf, 5, White); },
      [](TOstrelImage& i) { i.Rectangle(2, 2, 2, 8, 1, White); },
      [](TOstrelImage& i) { i.Rectangle(2, 2, 8, 8, 0, White); },
      [](TOstrelImage& i) { i.Line(1, 1, 8, 8, 0, White); },
      [=](TOstrelImage& i) { i.Line(1, 1, 8, nan, 1, White); },
      [](TOstrelImage& i) { i.FillRectangle(20, 20, 30, 30, White); },
      [](TOstrelImage& i) { i.FillEllipse(-50, -50, 5, 5, White); },
  };
  // The index k in the failure message is the shape's position in the list above, counted from 0.
  for (size_t k = 0; k < std::size(shapes); ++k) {
    auto img = GrayImage(10, 10, 7);
    shapes[k](*img);
    EXPECT_TRUE(img->IsClear(uint8_t(7))) << k;
    // The shapes are repeated on a float image because it blends through the base class's
    // GetColors and SetColors. The background is neither 0 nor the drawing colour, so stray paint
    // would show.
    TRGBFloatImage floats(10, 10);
    floats.Clear(Vector3(0.25f, 0.25f, 0.25f));
    shapes[k](floats);
    EXPECT_TRUE(floats.IsClear(Vector3(0.25f, 0.25f, 0.25f))) << k;
  }
  // Images without pixels are left alone.
  TGrayscaleImage empty;
  // Both shapes are valid in themselves, so only the missing pixels can stop the drawing. Nothing
  // is asserted; the calls just have to return normally.
  empty.FillRectangle(0, 0, 5, 5, White);
  empty.Line(0, 0, 5, 5, 1, White);
}

}  // namespace
