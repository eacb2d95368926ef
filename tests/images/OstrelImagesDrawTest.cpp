// Drawing one image onto another: clipping, every mode for every pair, errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "images/OstrelImages.h"
#include "OstrelImagesChecksums.h"

using namespace ostrel;
using ::testing::ElementsAre;

namespace {

using DM = TDrawMode;

// The result is a copy of the whole pixel buffer, so a snapshot taken before a draw keeps the old
// bytes while the image changes. Size() counts bytes, not pixels.
std::vector<uint8_t> Bytes(const TOstrelImage& image) {
  return std::vector<uint8_t>(image.RawPixels(), image.RawPixels() + image.Size());
}

// The kinds of image a test pixel lives in.
enum class K { RGB, RGBA, Gray, GrayAsAlpha, GrayAlpha, Float };

// A w x 1 image of the kind, every pixel `pixel` (for GrayAsAlpha the colour is `color`).
std::unique_ptr<TOstrelImage> Make(K kind, std::vector<uint8_t> pixel, uint32_t w = 1,
                                   TVector3Byte color = TVector3Byte(0, 0, 0)) {
  std::unique_ptr<TOstrelImage> img;
  // Only the two grey kinds share a class. They differ in the TreatAsAlpha flag, which is why they
  // are built through a typed pointer before it moves into the base pointer.
  switch (kind) {
    case K::RGB: img = std::make_unique<TRGBImage>(w, 1); break;
    case K::RGBA: img = std::make_unique<TRGBAlphaImage>(w, 1); break;
    case K::Gray:
    case K::GrayAsAlpha: {
      auto g = std::make_unique<TGrayscaleImage>(w, 1);
      g->TreatAsAlpha = kind == K::GrayAsAlpha;
      g->ColorWhenTreatedAsAlpha = color;
      img = std::move(g);
      break;
    }
    case K::GrayAlpha: img = std::make_unique<TGrayscaleAlphaImage>(w, 1); break;
    case K::Float: img = std::make_unique<TRGBFloatImage>(w, 1); break;
  }
  // The pixel must have exactly PixelSize() bytes, since the copy below takes its length from the
  // vector. The check is an EXPECT because ASSERT macros return void and can't be used in a
  // function that returns a value.
  EXPECT_EQ(pixel.size(), img->PixelSize());
  for (uint32_t x = 0; x < w; ++x) std::memcpy(img->PixelPtr(x, 0), pixel.data(), pixel.size());
  return img;
}

// E is named by the caller and F is deduced. An exception of another type is not caught here and
// reaches the test framework. If nothing is raised, the placeholder text is returned, so a
// comparison with an expected message fails and shows the reason.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// ---------------------------------------------------------------------------------------------
// Clipping

TEST(ImagesDraw, DrawFromClipsAgainstBothImages) {
  // The source holds 1 to 5, so each value tells which source column it came from, and a 0 in the
  // result marks a column that was not drawn.
  auto source = std::make_unique<TGrayscaleImage>(5, 1);
  for (uint8_t x = 0; x < 5; ++x) *source->PixelPtr(x, 0) = uint8_t(x + 1);
  // Each call starts from a fresh black row of 6 pixels, so the cases don't build on each other.
  // Only the horizontal arguments vary.
  auto drawn = [&](int32_t x, int32_t sx, int32_t sw) {
    auto dest = Make(K::Gray, {0}, 6);
    dest->DrawFrom(*source, x, 0, sx, 0, sw, 1, DM::dmOverwrite);
    return Bytes(*dest);
  };
  // Columns -2 and -1 fall off the left edge and take source values 1 and 2 with them, so the row
  // begins with 3.
  EXPECT_THAT(drawn(-2, 0, 5), ElementsAre(3, 4, 5, 0, 0, 0));
  // Ten columns are asked for from source column 3, but only two exist there, so 4 and 5 are drawn
  // and the rest stays.
  EXPECT_THAT(drawn(0, 3, 10), ElementsAre(4, 5, 0, 0, 0, 0));
  // A negative source start moves the destination by the same amount: source columns -2 and -1
  // don't exist, so source column 0 lands at 1 + 2 = 3.
  EXPECT_THAT(drawn(1, -2, 5), ElementsAre(0, 0, 0, 1, 2, 3));
  EXPECT_THAT(drawn(4, 0, 5), ElementsAre(0, 0, 0, 0, 1, 2));
  // This and the next two cases are empty requests: a start at the destination's width, a start at
  // the source's width, and a negative width. All must leave the row as it was.
  EXPECT_THAT(drawn(6, 0, 5), ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_THAT(drawn(0, 5, 5), ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_THAT(drawn(0, 0, -1), ElementsAre(0, 0, 0, 0, 0, 0));
  // Sums such as INT32_MAX + INT32_MAX don't fit in 32 bits. Clipping has to cope with these
  // extremes and still find an empty rectangle, in both directions.
  EXPECT_THAT(drawn(INT32_MIN, INT32_MAX, INT32_MAX), ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_THAT(drawn(INT32_MAX, INT32_MIN, INT32_MAX), ElementsAre(0, 0, 0, 0, 0, 0));

  // Rows: row Y + i takes source row SourceY + i.
  auto column = std::make_unique<TGrayscaleImage>(1, 3);
  for (uint8_t y = 0; y < 3; ++y) *column->PixelPtr(0, y) = uint8_t(10 + y);
  auto dest = std::make_unique<TGrayscaleImage>(2, 3);
  dest->Clear(uint8_t(0));
  // The column is drawn at X 1, Y -1: source row 0 (value 10) would land on row -1 and is dropped,
  // 11 goes to row 0 and 12 to row 1. Column 0 and row 2 keep the cleared 0.
  dest->DrawFrom(*column, 1, -1, 0, 0, 1, 3, DM::dmOverwrite);
  EXPECT_THAT(Bytes(*dest), ElementsAre(0, 11, 0, 12, 0, 0));

  // A request outside the image does not reach the pixel work, so nothing is refused.
  auto rgb = Make(K::RGB, {1, 2, 3}, 2);
  auto floats = Make(K::Float, std::vector<uint8_t>(12, 0));
  // X 2 is just past a 2 pixel wide image, so the unsupported pair goes unnoticed. One column to
  // the left a pixel is left to draw, and the same pair raises.
  EXPECT_NO_THROW(rgb->DrawFrom(*floats, 2, 0, 0, 0, 1, 1, DM::dmBlend));
  EXPECT_THROW(rgb->DrawFrom(*floats, 1, 0, 0, 0, 1, 1, DM::dmBlend), EImageDrawError);
}

// ---------------------------------------------------------------------------------------------
// Modes

struct TDrawCase {
  // The rows of the table fill this by position, so the order of the fields matters. The last two
  // have defaults and are given just where a case needs them; a row that sets Premultiplied has to
  // pass a colour, {}, before it.
  K Dest;
  std::vector<uint8_t> DestPixel;
  K Source;
  std::vector<uint8_t> SourcePixel;
  DM Mode;
  std::vector<uint8_t> Expected;
  TVector3Byte Color = TVector3Byte(0, 0, 0);  // of a grey-as-alpha source
  bool Premultiplied = false;                  // of an RGBA source
};

// Expected values can be worked out by hand. The first row blends alpha 128 over white: red is 255
// * 127 / 255 + 255 * 128 / 255 = 127 + 128 = 255, the others 127 + 0. With dmBlendSmart two
// alphas of 128 give 192, and the white source over black gives 170. Colours going to a grey class
// are weighted, so pure red becomes 54 * 255 >> 8 = 53. An opaque source leaves the destination
// alpha alone under dmBlend, dmMultiply and dmAdd, while dmOverwrite sets it to 255.
const TDrawCase DrawCases[] = {
    // Destinations with alpha.
    {K::RGBA, {255, 255, 255, 255}, K::RGBA, {255, 0, 0, 128}, DM::dmBlend, {255, 127, 127, 255}},
    {K::RGBA, {0, 0, 255, 0}, K::RGBA, {255, 0, 0, 128}, DM::dmBlendSmart, {255, 0, 0, 128}},
    {K::RGBA, {0, 0, 0, 128}, K::RGBA, {255, 255, 255, 128}, DM::dmBlendSmart, {170, 170, 170, 192}},
    {K::RGBA, {9, 9, 9, 0}, K::RGBA, {255, 255, 255, 0}, DM::dmBlendSmart, {9, 9, 9, 0}},
    {K::RGBA, {100, 0, 0, 255}, K::RGBA, {200, 200, 200, 255}, DM::dmAdd, {255, 200, 200, 255}},
    {K::RGBA, {100, 0, 0, 255}, K::RGBA, {200, 200, 200, 0}, DM::dmAdd, {255, 200, 200, 255}, {}, true},
    {K::RGBA, {0, 0, 0, 7}, K::RGBA, {255, 100, 50, 128}, DM::dmAdd, {128, 50, 25, 7}},
    {K::RGBA, {100, 200, 255, 200}, K::RGBA, {128, 255, 0, 128}, DM::dmMultiply, {50, 200, 0, 100}},
    {K::RGBA, {1, 2, 3, 4}, K::RGBA, {5, 6, 7, 8}, DM::dmOverwrite, {5, 6, 7, 8}},
    {K::RGBA, {10, 20, 30, 40}, K::RGB, {100, 150, 200}, DM::dmBlend, {100, 150, 200, 40}},
    {K::RGBA, {100, 200, 255, 40}, K::RGB, {128, 255, 0}, DM::dmMultiply, {50, 200, 0, 40}},
    {K::RGBA, {10, 20, 30, 40}, K::RGB, {100, 150, 200}, DM::dmOverwrite, {100, 150, 200, 255}},
    {K::RGBA, {100, 200, 250, 40}, K::RGB, {100, 100, 10}, DM::dmAdd, {200, 255, 255, 40}},
    {K::RGBA, {0, 0, 0, 255}, K::GrayAlpha, {200, 128}, DM::dmBlend, {100, 100, 100, 255}},
    {K::RGBA, {0, 0, 0, 9}, K::GrayAsAlpha, {255}, DM::dmOverwrite, {255, 0, 0, 255}, {255, 0, 0}},
    {K::RGBA, {3, 4, 5, 6}, K::Gray, {77}, DM::dmOverwrite, {77, 77, 77, 255}},
    {K::GrayAlpha, {0, 0}, K::RGBA, {255, 0, 0, 128}, DM::dmBlendSmart, {53, 128}},
    {K::GrayAlpha, {7, 7}, K::RGB, {0, 255, 0}, DM::dmOverwrite, {182, 255}},
    {K::GrayAlpha, {200, 200}, K::GrayAlpha, {128, 128}, DM::dmMultiply, {100, 100}},
    {K::GrayAlpha, {5, 77}, K::Gray, {200}, DM::dmBlend, {200, 77}},
    {K::GrayAlpha, {250, 77}, K::GrayAsAlpha, {51}, DM::dmAdd, {255, 77}, {100, 100, 100}},
    // Destinations without alpha.
    {K::RGB, {255, 100, 0}, K::Gray, {128}, DM::dmMultiply, {128, 50, 0}},
    {K::RGB, {255, 100, 0}, K::RGB, {128, 128, 128}, DM::dmMultiply, {128, 50, 0}},
    {K::RGB, {200, 10, 0}, K::RGB, {100, 10, 5}, DM::dmAdd, {255, 20, 5}},
    {K::RGB, {1, 2, 3}, K::RGB, {4, 5, 6}, DM::dmBlend, {4, 5, 6}},
    {K::RGB, {255, 255, 255}, K::RGBA, {255, 0, 0, 128}, DM::dmBlend, {255, 127, 127}},
    {K::RGB, {255, 255, 255}, K::RGBA, {255, 0, 0, 128}, DM::dmBlendSmart, {255, 127, 127}},
    {K::RGB, {200, 100, 50}, K::RGBA, {128, 255, 0, 128}, DM::dmMultiply, {149, 99, 24}},
    {K::RGB, {9, 9, 9}, K::RGBA, {1, 2, 3, 4}, DM::dmOverwrite, {1, 2, 3}},
    {K::RGB, {10, 20, 250}, K::GrayAlpha, {100, 51}, DM::dmAdd, {30, 40, 255}},
    {K::RGB, {0, 0, 0}, K::GrayAsAlpha, {255}, DM::dmBlend, {255, 0, 0}, {255, 0, 0}},
    {K::RGB, {0, 0, 0}, K::GrayAsAlpha, {0}, DM::dmBlend, {0, 0, 0}, {255, 0, 0}},
    {K::Gray, {0}, K::RGB, {255, 0, 0}, DM::dmBlend, {53}},
    {K::Gray, {200}, K::Gray, {128}, DM::dmMultiply, {100}},
    {K::Gray, {200}, K::Gray, {100}, DM::dmAdd, {255}},
    {K::Gray, {1}, K::Gray, {100}, DM::dmOverwrite, {100}},
    {K::Gray, {9}, K::GrayAsAlpha, {10}, DM::dmOverwrite, {182}, {0, 255, 0}},
    {K::Gray, {10}, K::RGBA, {255, 255, 255, 0}, DM::dmAdd, {255}, {}, true},
    {K::Gray, {255}, K::GrayAlpha, {0, 128}, DM::dmBlendSmart, {127}},
    // The float class copies between equal classes.
    {K::Float, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, K::Float, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
     DM::dmBlend, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
};

TEST(ImagesDraw, EveryModeCombinesPixelsByItsRule) {
  for (size_t i = 0; i < std::size(DrawCases); ++i) {
    const TDrawCase& c = DrawCases[i];
    // The trace adds the index of the table row to a failure, as the rows have no names.
    SCOPED_TRACE(i);
    auto dest = Make(c.Dest, c.DestPixel);
    auto source = Make(c.Source, c.SourcePixel, 1, c.Color);
    // The cast is valid because the flag is set just on rows whose source is K::RGBA. It must
    // precede the draw, which adds the colours unscaled when the flag is set: with source alpha 0,
    // 100 + 200 still saturates to 255.
    if (c.Premultiplied) static_cast<TRGBAlphaImage&>(*source).PremultipliedAlpha = true;
    dest->DrawFrom(*source, 0, 0, 0, 0, 1, 1, c.Mode);
    EXPECT_EQ(Bytes(*dest), c.Expected);
  }
}

// Alpha covers 0 to 255 by row, and a row of 263 pixels is longer than 256, so each channel runs
// through all its values at each alpha. The destination takes five values, with the ends and their
// neighbours among them.
TEST(ImagesDraw, BlendOfRGBAOntoRGBAIsExactForEveryColourAndAlpha) {
  // Rows of 8-pixel blocks, one 4-pixel block and a remainder; alpha = row, colours vary
  // along rows and between rows, so that every block size sees every alpha and many colours.
  constexpr uint32_t W = 263;
  auto source = std::make_unique<TRGBAlphaImage>(W, 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      // The step of 37 per row shifts the colours against the columns, so a given column doesn't
      // meet the same colour at each alpha. The factor 7 is odd, so the third channel also takes
      // all 256 values.
      const uint8_t c = uint8_t(x + 37 * y);
      *source->PixelPtr(x, y) = TVector4Byte(c, uint8_t(255 - c), uint8_t(c * 7), uint8_t(y));
    }
  for (uint8_t d : {0, 1, 127, 254, 255}) {
    TRGBAlphaImage dest(W, 256);
    // Alpha 33 differs from what a blend of the alphas would usually give. dmBlend must leave it
    // as it is, which is checked for each pixel below.
    dest.Clear(TVector4Byte(d, uint8_t(255 - d), d, 33));
    dest.DrawFrom(*source, 0, 0, 0, 0, W, 256, DM::dmBlend);
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        const TVector4Byte& s = *source->PixelPtr(x, y);
        const TVector4Byte& r = *dest.PixelPtr(x, y);
        const int old[3] = {d, 255 - d, d};
        // The two products are divided and truncated separately, and the loops must match that.
        // For old 254, source 254 and alpha 128 this is 126 + 127 = 253, where a single division
        // of the sum would give 254.
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(r.Data[k], old[k] * (255 - int(y)) / 255 + s.Data[k] * int(y) / 255)
              << x << "," << y << " d=" << int(d);
        ASSERT_EQ(r.Data[3], 33);
      }
  }
}

TEST(ImagesDraw, UnsupportedPairsAndModesRaiseBeforeDrawing) {
  // Three wordings are expected. dmBlendSmart from another class without alpha gets the short one;
  // equal classes with an unsupported mode get the one about the base DrawFromCore; a pair with
  // the float class on one side gets the one that names no mode. The messages name the source
  // first, while the fields here put the destination first.
  struct {
    K Dest, Source;
    DM Mode;
    std::string Message;
  } const cases[] = {
      {K::RGBA, K::RGB, DM::dmBlendSmart, "Blend mode not implemented (drawing from image class TRGBImage to TRGBAlphaImage)"},
      {K::RGBA, K::Gray, DM::dmBlendSmart,
       "Blend mode not implemented (drawing from image class TGrayscaleImage to TRGBAlphaImage)"},
      {K::RGB, K::Gray, DM::dmBlendSmart, "Blend mode not implemented (drawing from image class TGrayscaleImage to TRGBImage)"},
      {K::RGB, K::RGB, DM::dmBlendSmart,
       "Blend mode for this source/destination combination may be not implemented. Base TOstrelImage.DrawFromCore "
       "cannot draw pixels with Mode <> dmBlend or dmOverwrite, override DrawFromCore to implement this correctly, "
       "from image class TRGBImage to TRGBImage"},
      {K::Gray, K::Gray, DM::dmBlendSmart,
       "Blend mode for this source/destination combination may be not implemented. Base TOstrelImage.DrawFromCore "
       "cannot draw pixels with Mode <> dmBlend or dmOverwrite, override DrawFromCore to implement this correctly, "
       "from image class TGrayscaleImage to TGrayscaleImage"},
      {K::Float, K::Float, DM::dmMultiply,
       "Blend mode for this source/destination combination may be not implemented. Base TOstrelImage.DrawFromCore "
       "cannot draw pixels with Mode <> dmBlend or dmOverwrite, override DrawFromCore to implement this correctly, "
       "from image class TRGBFloatImage to TRGBFloatImage"},
      {K::Float, K::RGB, DM::dmBlend,
       "Blend mode for this source/destination combination may be not implemented. Cannot draw pixels from image "
       "class TRGBImage to TRGBFloatImage"},
      {K::RGBA, K::Float, DM::dmOverwrite,
       "Blend mode for this source/destination combination may be not implemented. Cannot draw pixels from image "
       "class TRGBFloatImage to TRGBAlphaImage"},
  };
  for (const auto& c : cases) {
    auto pixel = [](K k, uint8_t v) {
      // The sizes are indexed by the value of K, so they must stay in the order of its
      // enumerators: RGB 3, RGBA 4, the two greys 1, GrayAlpha 2, Float 12.
      const size_t sizes[] = {3, 4, 1, 1, 2, 12};
      return std::vector<uint8_t>(sizes[int(k)], v);
    };
    // The destination bytes are 7 and the source bytes 200, so a pixel copied before the error was
    // raised would show in the comparison with the snapshot.
    auto dest = Make(c.Dest, pixel(c.Dest, 7), 3);
    auto source = Make(c.Source, pixel(c.Source, 200), 3);
    const std::vector<uint8_t> before = Bytes(*dest);
    EXPECT_EQ(MessageOf<EImageDrawError>([&] { dest->DrawFrom(*source, 0, 0, 0, 0, 3, 1, c.Mode); }), c.Message);
    EXPECT_EQ(Bytes(*dest), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Pinned results: every mode of every source kind onto every class, drawn whole, offset
// inside and clipped at the edges, and every class drawn onto itself, give exactly these
// bytes (or the same error), whichever processor-specific form of the loops runs.

constexpr const char* PinnedDestinations[] = {"RGB", "RGBA", "Gray", "GrayAlpha", "Float"};
// The first seven names follow the kind numbers of PinnedImage, and the last, index 7, stands for
// the destination drawn onto itself. The formula tests use the same names with kinds 0 to 5.
constexpr const char* PinnedSources[] = {"RGB",         "RGBA",      "RGBA premultiplied", "Gray",
                                         "Gray as alpha", "GrayAlpha", "Float",              "itself"};
// Checksums indexed [destination][source].
constexpr uint64_t PinnedDraws[5][8] = {
    {0xacf2ddfa0ef9868e, 0x1a00727f19773bac, 0x239274d5f0d89326, 0xba198608ca8a8f4e,
     0x8a1109bf24619ebb, 0x9f17c81f41c5565d, 0xac155d3211858114, 0xbdc35228c64a3b59},
    {0xdc2ef5f4a220b83e, 0x4a1dc4587f195c2e, 0x354f81b67c69171d, 0x6b7dc2f1962a8ec2,
     0xd68897cc9b103693, 0xb419f68b1e400124, 0xe868dad49e987575, 0xff84f67e72aecf80},
    {0xead191693a7a2e21, 0xdb09953e80979a5d, 0x26d77f87e5888dcd, 0x7bfa75384c32dc10,
     0x46a5b70a40cd30a0, 0x1c38400d84246440, 0xc88b83258b57789c, 0x5924bbd8f5367a76},
    {0x165f432823c30a42, 0xc5cd20dc2699b82d, 0xa2f7b19271c6cbd6, 0x4040820309b1dac3,
     0x340278a3dc0c909a, 0x78ed136ba3bc3c19, 0xc1b00189fdc95921, 0xeaca4bb1bc50baec},
    {0x29bd14ef6cfe76c4, 0x86b3c7258fe28538, 0x86b3c7258fe28538, 0x55f8ff846bbc85c4,
     0x55f8ff846bbc85c4, 0xd952052547d712d8, 0x0e0af86f80d71b2c, 0xea25597b5aa1dc2c},
};

// The kind number selects the class and its flags: 2 is kind 1 with premultiplied alpha, and 4 is
// kind 3 treated as alpha. The formula tests rely on the same numbers, so renumbering would affect
// FormulaSource and the lists of kinds in their loops. The same arguments must give the same
// image, or the pinned sums could not hold.
std::unique_ptr<TOstrelImage> PinnedImage(size_t kind, uint32_t w, uint32_t h, uint32_t seed) {
  std::unique_ptr<TOstrelImage> img;
  switch (kind) {
    case 0: img = std::make_unique<TRGBImage>(w, h); break;
    case 1:
    case 2: {
      auto rgba = std::make_unique<TRGBAlphaImage>(w, h);
      rgba->PremultipliedAlpha = kind == 2;
      img = std::move(rgba);
      break;
    }
    case 3:
    case 4: {
      auto g = std::make_unique<TGrayscaleImage>(w, h);
      g->TreatAsAlpha = kind == 4;
      // The three channels differ, so a swapped channel order would change the result.
      g->ColorWhenTreatedAsAlpha = TVector3Byte(250, 40, 128);
      img = std::move(g);
      break;
    }
    case 5: img = std::make_unique<TGrayscaleAlphaImage>(w, h); break;
    default: {
      auto f = std::make_unique<TRGBFloatImage>(w, h);
      // Float images have a filler of their own and return here, so the byte pattern below is not
      // written over them.
      test::FillFloatPattern(*f, seed);
      return f;
    }
  }
  test::FillPattern(*img, seed);
  return img;
}

// One sum runs over all five modes, so a mismatch tells which pair changed but not which mode.
// Changing the order of the modes, the sizes, the seeds or the draws changes what is pinned.
uint64_t DrawChecksum(size_t destination, size_t source) {
  // Maps the five destination classes to kinds of PinnedImage. Kinds 2 and 4 are left out, as they
  // are the classes of 1 and 3 with a flag set.
  constexpr size_t DestKinds[] = {0, 1, 3, 5, 6};
  test::TChecksum sum;
  for (DM mode : {DM::dmBlend, DM::dmBlendSmart, DM::dmMultiply, DM::dmOverwrite, DM::dmAdd}) {
    // Each mode gets a new destination, so modes don't affect one another. Within a mode the draws
    // build on each other.
    auto dest = PinnedImage(DestKinds[destination], 71, 23, 3);
    // For source 7 no second image is made, and the reference below is the destination itself, so
    // the draws read from the pixels they write.
    const auto drawn = source == 7 ? nullptr : PinnedImage(source, 67, 21, 11);
    const TOstrelImage& from = source == 7 ? *dest : *drawn;
    try {
      if (source == 7) {
        // The areas overlap in both calls. The first moves pixels right and down, the second left
        // and up, so the result depends on the order in which pixels are read and written, and
        // both directions are pinned.
        dest->DrawFrom(from, 2, 1, 0, 0, 40, 10, mode);
        dest->DrawFrom(from, 0, 0, 3, 2, 50, 12, mode);
      } else {
        // The 67 x 21 source fits whole into the 71 x 23 destination, and the second draw also
        // lies inside both images. The third is cut at the left and bottom edges and at the
        // source's right edge: it fills columns 0 to 59 and rows 10 to 22. The last is cut at the
        // top and right, leaving 11 columns and 18 rows.
        dest->DrawFrom(from, 0, 0, 0, 0, 67, 21, mode);
        dest->DrawFrom(from, 3, 2, 1, 0, 60, 19, mode);
        dest->DrawFrom(from, -5, 10, 2, 0, 67, 21, mode);
        dest->DrawFrom(from, 60, -3, 0, 0, 67, 21, mode);
      }
      sum.Add(*dest);
    } catch (const EImageDrawError& e) {
      // An error is pinned by its message and by the image as it stood when the error was raised.
      // The message names classes and not flags, so for the float destination RGBA and
      // premultiplied RGBA share one checksum.
      sum.Add(std::string_view(e.Message()));
      sum.Add(*dest);
    }
  }
  return sum.Value;
}

TEST(ImagesDraw, ResultsArePinnedForEveryModeAndPair) {
  // The same table is checked at each dispatch level, so forms of the loops that disagree with one
  // another can't all pass.
  test::AtEveryDispatchLevel([] {
    for (size_t d = 0; d < 5; ++d)
      for (size_t s = 0; s < 8; ++s)
        EXPECT_EQ(test::Hex(DrawChecksum(d, s)), test::Hex(PinnedDraws[d][s]))
            << PinnedSources[s] << " onto " << PinnedDestinations[d];
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The destinations with alpha against the formulas, pixel by pixel, over rows long enough for
// every block width of the loops and for several chunks of converted source pixels.

namespace {

// The colour, alpha and kind of source pixel x of image `s` (`pinned` kinds of PinnedImage).
struct TFormulaSource {
  // A source without alpha gets A = 255, with which the formulas reduce to the opaque case: v * 0
  // / 255 + c * 255 / 255 = c.
  uint32_t C[3], A;
  bool HasAlpha;
};
TFormulaSource FormulaSource(size_t kind, const TOstrelImage& s, uint32_t x) {
  // Callers pass x as a running index, row * image width + column, with row 0. This depends on the
  // rows following each other in memory without padding.
  const uint8_t* p = static_cast<const uint8_t*>(s.PixelPtr(x, 0, 0));
  switch (kind) {
    case 0: return {{p[0], p[1], p[2]}, 255, false};
    case 1:
    case 2: return {{p[0], p[1], p[2]}, p[3], true};
    case 3: return {{p[0], p[0], p[0]}, 255, false};
    // The stored byte is the alpha here, and the colour comes from the image, the same for all its
    // pixels.
    case 4: {
      const TVector3Byte c = static_cast<const TGrayscaleImage&>(s).ColorWhenTreatedAsAlpha;
      return {{c.Data[0], c.Data[1], c.Data[2]}, p[0], true};
    }
    // This is meant for kind 5, grey with alpha. The float kind has no formula, and the callers
    // stop before it.
    default: return {{p[0], p[0], p[0]}, p[1], true};
  }
}

// With the default rounding mode, ties go to the even value, so 2.5 gives 2 and 3.5 gives 4.
// Clamping comes before the cast, because converting a float outside the range of uint8_t is
// undefined.
uint8_t RoundByte(float v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); }

// Destination pixel `d` (colours then alpha, `colours` of them) after one source pixel.
void ApplyFormula(uint8_t* d, size_t colours, TFormulaSource s, DM mode, bool premultiplied) {
  uint32_t c[3] = {s.C[0], s.C[1], s.C[2]};
  // The weights add up to 256, so white stays 255 and a grey source, whose three channels are
  // equal, passes through unchanged. The colour is reduced to grey before any mode is applied,
  // with the alpha left out of it.
  if (colours == 1) c[0] = (54 * c[0] + 183 * c[1] + 19 * c[2]) >> 8;
  const uint32_t a = s.A;
  // The alpha is the byte right after the colours, at index 3 for RGBA and 1 for grey with alpha.
  // It is a reference, so the assignments below write into the pixel.
  uint8_t& da = d[colours];
  for (size_t k = 0; k < colours; ++k) {
    const uint32_t v = d[k];
    switch (mode) {
      case DM::dmBlend: d[k] = uint8_t(std::min(255u, v * (255 - a) / 255 + c[k] * a / 255)); break;
      case DM::dmMultiply: d[k] = uint8_t(v * c[k] / 255); break;
      case DM::dmOverwrite: d[k] = uint8_t(c[k]); break;
      case DM::dmAdd: d[k] = uint8_t(std::min(255u, v + (premultiplied ? c[k] : c[k] * a / 255))); break;
      // This mode needs the destination alpha and is done for the whole pixel after the loop.
      case DM::dmBlendSmart: break;
    }
  }
  // Alpha changes under multiply, overwrite and smart blend; dmBlend and dmAdd leave it alone. For
  // example, 200 multiplied by a source alpha of 128 gives 100.
  if (mode == DM::dmMultiply && s.HasAlpha) da = uint8_t(da * a / 255);
  if (mode == DM::dmOverwrite) da = uint8_t(a);
  if (mode == DM::dmBlendSmart) {
    // The tests compare bytes exactly, so the float type and the order of operations count:
    // regrouping these expressions can push a value across a rounding boundary. With alphas 128
    // and 128, oa is about 0.752, which is stored as 192.
    const float fda = da / 255.0f, sa = float(a) / 255.0f;
    const float oa = (1 - fda) * sa + fda;
    // oa is 0 when both alphas are 0. The pixel then keeps its colours, and the division by zero
    // is avoided.
    if (oa > 0) {
      // The colour is divided by the unrounded oa, not by the alpha stored below. With a
      // destination alpha of 0 the old colour drops out, and the source colour comes through
      // unchanged.
      for (size_t k = 0; k < colours; ++k) d[k] = RoundByte((float(c[k]) * sa + float(d[k]) * (1 - sa) * fda) / oa);
      da = RoundByte(oa * 255);
    }
  }
}

}  // namespace

TEST(ImagesDraw, DestinationsWithAlphaFollowTheFormulasOnLongRows) {
  // 4100: more than one chunk of converted pixels and a ragged end; 300 and 37: shorter rows.
  for (uint32_t width : {4100u, 300u, 37u})
    test::AtEveryDispatchLevel([&] {
      for (size_t destKind : {1u, 5u})
        for (size_t sourceKind = 0; sourceKind < 6; ++sourceKind)
          for (DM mode : {DM::dmBlend, DM::dmBlendSmart, DM::dmMultiply, DM::dmOverwrite, DM::dmAdd}) {
            // Sources 0 and 3, RGB and plain grey, raise an error for dmBlendSmart, so there is no
            // result to compare.
            if (mode == DM::dmBlendSmart && (sourceKind == 0 || sourceKind == 3)) continue;
            auto dest = PinnedImage(destKind, width, 2, uint32_t(width + sourceKind));
            // The source is 3 pixels wider because the draw starts at its column 3, so the request
            // ends exactly at its right edge and nothing is clipped.
            const auto source = PinnedImage(sourceKind, width + 3, 2, uint32_t(7 * width + 3 * sourceKind + 1));
            // The expected bytes start as a copy of the destination, and the formula is applied to
            // them in place. The copy has to be taken before the draw.
            std::vector<uint8_t> expected = Bytes(*dest);
            const size_t ps = dest->PixelSize();
            const bool premultiplied = sourceKind == 2;
            for (uint32_t y = 0; y < 2; ++y)
              for (uint32_t x = 0; x < width; ++x)
                ApplyFormula(&expected[(size_t(y) * width + x) * ps], ps - 1,
                             FormulaSource(sourceKind, *source, x + 3 + y * (width + 3)), mode, premultiplied);
            // The source column 3 here and the x + 3 in the formula's index describe the same
            // shift and must change together.
            dest->DrawFrom(*source, 0, 0, 3, 0, int32_t(width), 2, mode);
            ASSERT_EQ(Bytes(*dest), expected) << PinnedSources[sourceKind] << " onto " << dest->ClassName()
                                              << ", mode " << int(mode) << ", width " << width;
          }
    });
}

// Destination pixel `d` without alpha (`colours` channels) after one source pixel.
void ApplyOpaqueFormula(uint8_t* d, size_t colours, TFormulaSource s, DM mode, bool premultiplied) {
  // Unlike ApplyFormula, all channels here are colours, so nothing is stored for alpha. The source
  // alpha still weights the result in most modes.
  uint32_t c[3] = {s.C[0], s.C[1], s.C[2]};
  if (colours == 1) c[0] = (54 * c[0] + 183 * c[1] + 19 * c[2]) >> 8;
  const uint32_t a = s.A;
  for (size_t k = 0; k < colours; ++k) {
    const uint32_t v = d[k];
    switch (mode) {
      case DM::dmBlend:
      // Both blends share one formula: a destination without alpha counts as opaque, so there is
      // no second alpha to weigh.
      case DM::dmBlendSmart: d[k] = uint8_t(std::min(255u, v * (255 - a) / 255 + c[k] * a / 255)); break;
      // The product is mixed with the old value by the source alpha. For old 200, colour 128 and
      // alpha 128: 200 * 127 / 255 = 99, the product is 100, its share 50, and the sum 149. With
      // alpha 255 it is the plain product.
      case DM::dmMultiply: d[k] = uint8_t(std::min(255u, v * (255 - a) / 255 + (v * c[k] / 255) * a / 255)); break;
      // The source alpha is ignored, so even a clear pixel replaces the colour.
      case DM::dmOverwrite: d[k] = uint8_t(c[k]); break;
      case DM::dmAdd: d[k] = uint8_t(std::min(255u, v + (premultiplied ? c[k] : c[k] * a / 255))); break;
    }
  }
}

TEST(ImagesDraw, DestinationsWithoutAlphaFollowTheFormulasOnLongRows) {
  // Drawn at an odd column from an odd column of the source, so that the blocks of the loops
  // start off the row starts of both images; rows of several block widths and a ragged end.
  for (uint32_t width : {4100u, 301u, 37u})
    test::AtEveryDispatchLevel([&] {
      for (size_t destKind : {0u, 3u})
        for (size_t sourceKind = 0; sourceKind < 6; ++sourceKind)
          for (DM mode : {DM::dmBlend, DM::dmBlendSmart, DM::dmMultiply, DM::dmOverwrite, DM::dmAdd}) {
            if (mode == DM::dmBlendSmart && (sourceKind == 0 || sourceKind == 3)) continue;
            auto dest = PinnedImage(destKind, width, 2, uint32_t(width + sourceKind + 5));
            const auto source = PinnedImage(sourceKind, width + 3, 2, uint32_t(5 * width + 3 * sourceKind + 2));
            std::vector<uint8_t> expected = Bytes(*dest);
            const size_t ps = dest->PixelSize();
            // x starts at 1, so column 0 of both rows keeps its old bytes in the expectation, and
            // a write to the left of the rectangle would be caught. The index x + 2 makes
            // destination column 1 read source column 3.
            for (uint32_t y = 0; y < 2; ++y)
              for (uint32_t x = 1; x < width; ++x)
                ApplyOpaqueFormula(&expected[(size_t(y) * width + x) * ps], ps,
                                   FormulaSource(sourceKind, *source, x + 2 + y * (width + 3)), mode,
                                   sourceKind == 2);
            dest->DrawFrom(*source, 1, 0, 3, 0, int32_t(width - 1), 2, mode);
            ASSERT_EQ(Bytes(*dest), expected) << PinnedSources[sourceKind] << " onto " << dest->ClassName()
                                              << ", mode " << int(mode) << ", width " << width;
          }
    });
}

TEST(ImagesDraw, BlendSmartFollowsTheFormulaOverRunsOfOpaqueAndClearAlphas) {
  // Runs of alpha 255 and 0 (and of the pattern, with a lone 254 or 1 inside) in the
  // destination and the source, of lengths that fall on and across every block of the loops.
  auto runs = [](TOstrelImage& image, uint32_t run, size_t alphaByte) {
    uint8_t* p = image.RawPixels();
    // Pixels are counted through the whole image, so a run can continue from the end of one row
    // into the next.
    const size_t ps = image.PixelSize(), n = image.Size() / ps;
    for (size_t x = 0; x < n; ++x) {
      uint8_t& a = p[x * ps + alphaByte];
      // The pattern repeats after four runs: opaque, clear, opaque but for one 254 in the middle,
      // and the filler's alphas with a 1 at position 3. The lone values catch a shortcut that
      // treats a block as uniform without looking at all its alphas.
      switch ((x / run) % 4) {
        case 0: a = 255; break;
        case 1: a = 0; break;
        case 2: a = x % run == run / 2 ? 254 : 255; break;
        default: a = x % run == 3 ? 1 : a; break;
      }
    }
  };
  // 997 is not a multiple of any run length used here, so the three rows begin at different points
  // of a run.
  const uint32_t width = 997;
  test::AtEveryDispatchLevel([&] {
    for (size_t destKind : {1u, 5u})
      for (size_t sourceKind : {1u, 4u, 5u})
        for (uint32_t destRun : {16u, 40u})
          for (uint32_t sourceRun : {16u, 24u, 33u}) {
            auto dest = PinnedImage(destKind, width, 3, uint32_t(destRun + sourceKind));
            const auto source = PinnedImage(sourceKind, width, 3, uint32_t(sourceRun * 7 + destKind));
            runs(*dest, destRun, dest->PixelSize() - 1);
            // Grey treated as alpha has one byte per pixel, and that byte is the alpha. In the
            // other kinds the alpha is the last byte.
            runs(*source, sourceRun, sourceKind == 4 ? 0 : source->PixelSize() - 1);
            // The copy is taken after the runs are written, so the expectation starts from the
            // same alphas as the draw.
            std::vector<uint8_t> expected = Bytes(*dest);
            const size_t ps = dest->PixelSize();
            // Both images have the same size and are drawn whole, so one index serves for both.
            for (uint32_t i = 0; i < width * 3; ++i)
              ApplyFormula(&expected[size_t(i) * ps], ps - 1, FormulaSource(sourceKind, *source, i), DM::dmBlendSmart,
                           false);
            dest->DrawFrom(*source, 0, 0, 0, 0, int32_t(width), 3, DM::dmBlendSmart);
            ASSERT_EQ(Bytes(*dest), expected) << PinnedSources[sourceKind] << " onto " << dest->ClassName() << ", runs "
                                              << destRun << " / " << sourceRun;
          }
  });
}

TEST(ImagesDraw, BlendSmartFollowsTheFormulaForEveryPairOfAlphas) {
  // Pixel x of a row of 65536: destination alpha x % 256, source alpha x / 256, colours that
  // change with both (and with the seed), so that every pair of alphas meets many colours (a
  // grey image treated as alpha has one colour).
  test::AtEveryDispatchLevel([] {
    for (size_t destKind : {1u, 5u})
      for (size_t sourceKind : {1u, 4u, 5u})
        for (uint32_t seed : {0u, 1u, 2u}) {
          const uint32_t width = 65536;
          // PinnedImage is used here to get the right class and flags; the loop below overwrites
          // every byte of both images.
          auto dest = PinnedImage(destKind, width, 1, 1);
          auto source = PinnedImage(sourceKind, width, 1, 1);
          const size_t dps = dest->PixelSize(), sps = source->PixelSize();
          uint8_t* d = dest->RawPixels();
          uint8_t* s = source->RawPixels();
          for (uint32_t x = 0; x < width; ++x) {
            // The bound k + 1 < dps leaves out the last byte, the alpha. For a grey source treated
            // as alpha the matching loop below doesn't run at all.
            for (size_t k = 0; k + 1 < dps; ++k) d[x * dps + k] = uint8_t(x * (7 + seed) + k * 89 + (x >> 8) * 13);
            for (size_t k = 0; k + 1 < sps; ++k) s[x * sps + k] = uint8_t(x * (11 + 2 * seed) + k * 61 + (x >> 8) * 5);
            // The low byte of x is the destination alpha and the high byte the source alpha. Pixel
            // 32832, which is 128 * 256 + 64, pairs destination alpha 64 with source alpha 128.
            d[x * dps + dps - 1] = uint8_t(x & 255);
            s[x * sps + sps - 1] = uint8_t(x >> 8);
          }
          std::vector<uint8_t> expected = Bytes(*dest);
          for (uint32_t x = 0; x < width; ++x)
            ApplyFormula(&expected[size_t(x) * dps], dps - 1, FormulaSource(sourceKind, *source, x), DM::dmBlendSmart,
                         false);
          dest->DrawFrom(*source, 0, 0, 0, 0, int32_t(width), 1, DM::dmBlendSmart);
          ASSERT_EQ(Bytes(*dest), expected) << PinnedSources[sourceKind] << " onto " << dest->ClassName() << ", seed "
                                            << seed;
        }
  });
}

TEST(ImagesDraw, BlendSmartFollowsTheFormulaInSmallRectanglesAtOddOffsets) {
  // Rectangles of every width from 1 to 33 (every ragged end of the blocks of the loops, which
  // the widest forms take under a mask), drawn at odd offsets inside larger images so that
  // every byte around them must stay; the alphas of the pattern, or every source or
  // destination alpha 0 or 255 (the shortcuts of whole blocks), or both alphas 0 in turns.
  auto setAlphas = [](TOstrelImage& image, size_t alphaByte, int scenario) {
    uint8_t* p = image.RawPixels();
    const size_t ps = image.PixelSize(), n = image.Size() / ps;
    for (size_t x = 0; x < n; ++x) {
      uint8_t& a = p[x * ps + alphaByte];
      a = scenario == 0 ? 0 : scenario == 1 ? 255 : x % 2 == 0 ? 0 : a;
    }
  };
  // The widest rectangle ends at column 36 of 41 in the destination and 38 of 45 in the source, so
  // nothing is clipped. The different widths also give the rows of the two images different
  // alignments.
  const uint32_t destWidth = 41, sourceWidth = 45, height = 4;
  test::AtEveryDispatchLevel([&] {
    for (size_t destKind : {1u, 5u})
      for (size_t sourceKind : {1u, 4u, 5u})
        for (int scenario = 0; scenario < 6; ++scenario)
          for (int32_t width = 1; width <= 33; ++width) {
            auto dest = PinnedImage(destKind, destWidth, height, uint32_t(width * 3 + sourceKind));
            const auto source = PinnedImage(sourceKind, sourceWidth, height, uint32_t(width * 5 + destKind));
            const size_t dps = dest->PixelSize(), sourceAlpha = sourceKind == 4 ? 0 : source->PixelSize() - 1;
            // 0, 1: every source alpha 0, 255; 2, 3: every destination alpha 0, 255; 4: both
            // alphas 0 on every second pixel; 5: the pattern.
            if (scenario < 2) setAlphas(*source, sourceAlpha, scenario);
            // Subtracting 2 turns scenarios 2 and 3 into the 0 and 1 that setAlphas takes for
            // clear and opaque.
            if (scenario == 2 || scenario == 3) setAlphas(*dest, dps - 1, scenario - 2);
            if (scenario == 4) setAlphas(*source, sourceAlpha, 2), setAlphas(*dest, dps - 1, 2);
            std::vector<uint8_t> expected = Bytes(*dest);
            // The offsets match the draw below: destination column 3 and row 1, source column 5
            // and row 2. The rest of the expectation stays a copy, so a byte written outside the
            // rectangle fails the comparison.
            for (uint32_t y = 0; y < 2; ++y)
              for (uint32_t x = 0; x < uint32_t(width); ++x)
                ApplyFormula(&expected[(size_t(y + 1) * destWidth + x + 3) * dps], dps - 1,
                             FormulaSource(sourceKind, *source, (y + 2) * sourceWidth + x + 5), DM::dmBlendSmart,
                             false);
            dest->DrawFrom(*source, 3, 1, 5, 2, width, 2, DM::dmBlendSmart);
            ASSERT_EQ(Bytes(*dest), expected) << PinnedSources[sourceKind] << " onto " << dest->ClassName()
                                              << ", scenario " << scenario << ", width " << width;
          }
  });
}

TEST(ImagesDraw, EveryPairFollowsTheFormulasInSmallRectanglesAtOddOffsets) {
  // Rectangles of every width from 1 to 67 (every ragged end of the blocks of the loops, up to
  // 64 pixels a step, which the widest forms take under masks), drawn at odd offsets inside
  // larger images so that every byte around them must stay.
  const uint32_t destWidth = 75, sourceWidth = 79, height = 4;
  test::AtEveryDispatchLevel([&] {
    for (size_t destKind : {0u, 1u, 3u, 5u})
      for (size_t sourceKind = 0; sourceKind < 6; ++sourceKind)
        for (DM mode : {DM::dmBlend, DM::dmBlendSmart, DM::dmMultiply, DM::dmOverwrite, DM::dmAdd}) {
          // These pairs raise an error for destinations with and without alpha alike, so they are
          // left out for all four destination kinds.
          if (mode == DM::dmBlendSmart && (sourceKind == 0 || sourceKind == 3)) continue;
          for (int32_t width = 1; width <= 67; ++width) {
            auto dest = PinnedImage(destKind, destWidth, height, uint32_t(width * 3 + sourceKind));
            const auto source = PinnedImage(sourceKind, sourceWidth, height, uint32_t(width * 5 + destKind));
            const size_t ps = dest->PixelSize();
            // Kinds 1 and 5 have an alpha as their last byte, so they take ApplyFormula with ps -
            // 1 colours. The others take ApplyOpaqueFormula with all ps bytes as colours.
            const bool alpha = destKind == 1 || destKind == 5, premultiplied = sourceKind == 2;
            std::vector<uint8_t> expected = Bytes(*dest);
            for (uint32_t y = 0; y < 2; ++y)
              for (uint32_t x = 0; x < uint32_t(width); ++x) {
                uint8_t* d = &expected[(size_t(y + 1) * destWidth + x + 3) * ps];
                const TFormulaSource s = FormulaSource(sourceKind, *source, (y + 2) * sourceWidth + x + 5);
                if (alpha)
                  ApplyFormula(d, ps - 1, s, mode, premultiplied);
                else
                  ApplyOpaqueFormula(d, ps, s, mode, premultiplied);
              }
            // At width 67 the rectangle ends at column 70 of 75 in the destination and 72 of 79 in
            // the source, so no width is clipped and some columns remain on each side to show a
            // stray write.
            dest->DrawFrom(*source, 3, 1, 5, 2, width, 2, mode);
            ASSERT_EQ(Bytes(*dest), expected) << PinnedSources[sourceKind] << " onto " << dest->ClassName()
                                              << ", mode " << int(mode) << ", width " << width;
          }
        }
  });
}
