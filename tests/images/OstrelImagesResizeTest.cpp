// Scaling (point samplers and filters), quarter turns, mirroring, extracting, and loading
// with a size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/OstrelProgress.h"
#include "images/OstrelImages.h"
#include "OstrelImagesChecksums.h"

using namespace ostrel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

using RI = TResizeInterpolation;

std::vector<uint8_t> Bytes(const TOstrelImage& image) {
  return std::vector<uint8_t>(image.RawPixels(), image.RawPixels() + image.Size());
}

std::unique_ptr<TGrayscaleImage> Gray(uint32_t w, uint32_t h, std::vector<uint8_t> v, uint32_t d = 1) {
  auto img = std::make_unique<TGrayscaleImage>(w, h, d);
  std::memcpy(img->RawPixels(), v.data(), img->Size());
  return img;
}

// A float image one row high, every channel of column X set to f(X).
template <class F>
std::unique_ptr<TRGBFloatImage> FloatRow(uint32_t w, F f) {
  auto img = std::make_unique<TRGBFloatImage>(w, 1);
  for (uint32_t x = 0; x < w; ++x) *img->PixelPtr(x, 0) = Vector3(f(x), f(x), f(x));
  return img;
}

class TBareImage : public TOstrelImage {
  OSTREL_CLASS(TBareImage, TOstrelImage)
public:
  uint32_t PixelSize() const override { return 1; }
  uint32_t ColorComponentsCount() const override { return 1; }
};

// ---------------------------------------------------------------------------------------------
// Point samplers

TEST(ImagesResize, NearestAndBilinearFollowTheLeftBottomAlignedMapping) {
  auto rgb = std::make_unique<TRGBImage>(2, 1);
  *rgb->PixelPtr(0, 0) = TVector3Byte(255, 0, 0);
  *rgb->PixelPtr(1, 0) = TVector3Byte(0, 0, 255);
  EXPECT_THAT(Bytes(*rgb->MakeResized(4, 0, RI::riNearest)),
              ElementsAre(255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255));
  // Shrinking picks every other pixel; nearest copies float pixels byte for byte.
  EXPECT_THAT(Bytes(*Gray(4, 1, {1, 2, 3, 4})->MakeResized(2, 1, RI::riNearest)), ElementsAre(1, 3));
  auto f = FloatRow(2, [](uint32_t x) { return x ? 0.1f : -7.5f; });
  EXPECT_EQ(Bytes(*f->MakeResized(2, 3, RI::riNearest)), [&] {
    std::vector<uint8_t> rows;
    for (int i = 0; i < 3; ++i) rows.insert(rows.end(), f->RawPixels(), f->RawPixels() + 24);
    return rows;
  }());

  // 127.5 rounds to the even 128; the last column repeats the last source pixel.
  EXPECT_THAT(Bytes(*Gray(2, 1, {0, 255})->MakeResized(4, 1, RI::riBilinear)), ElementsAre(0, 128, 255, 255));
  // Two axes: (1, 1) mixes the four pixels by 1/4 each: (0 + 100 + 200 + 255) / 4 = 138.75.
  auto up = Gray(2, 2, {0, 100, 200, 255})->MakeResized(4, 4, RI::riBilinear);
  const uint8_t* p = up->RawPixels();
  EXPECT_EQ(p[1 * 4 + 1], 139);
  EXPECT_EQ(p[1 * 4 + 0], 100);  // halfway between 0 and 200
  EXPECT_EQ(p[3 * 4 + 3], 255);
}

TEST(ImagesResize, OwnPathsKeepUnchangedImagesAndResampleEveryLayer) {
  auto img = Gray(2, 1, {0, 255, 10, 20}, 2);
  const uint8_t* before = img->RawPixels();
  img->Resize(0, 0, RI::riBilinear);
  img->Resize(2, 1, RI::riNearest);
  EXPECT_EQ(img->RawPixels(), before);

  img->SetURL("a.png");
  img->Resize(4, 0, RI::riBilinear);
  EXPECT_EQ(img->Width(), 4u);
  EXPECT_EQ(img->Depth(), 2u);
  ASSERT_EQ(img->Size(), 8u);
  EXPECT_THAT(Bytes(*img), ElementsAre(0, 128, 255, 255, 10, 15, 20, 20));
  EXPECT_EQ(img->URL(), "a.png");

  // MakeResized takes the first layer only and keeps the URL; an empty image gives the size.
  auto made = img->MakeResized(2, 1, RI::riNearest);
  EXPECT_EQ(made->Depth(), 1u);
  EXPECT_EQ(made->URL(), "a.png");
  auto fromEmpty = TRGBImage().MakeResized(3, 2, RI::riBilinear);
  EXPECT_EQ(fromEmpty->Width(), 3u);
  EXPECT_EQ(fromEmpty->Height(), 2u);
  EXPECT_NE(fromEmpty->RawPixels(), nullptr);
}

TEST(ImagesResize, ProgressIsFinishedAfterEachScaling) {
  auto img = Gray(2, 2, {1, 2, 3, 4});
  img->Resize(4, 4, RI::riBilinear, "Scaling");
  EXPECT_FALSE(Progress().Active());
  img->Resize(3, 3, RI::riLanczos, "Scaling");
  EXPECT_FALSE(Progress().Active());
}

// ---------------------------------------------------------------------------------------------
// Filters

struct TFilterGolden {
  RI Interpolation;
  // Upscaling by 2 an impulse at column 8 of 16: destination columns 17 .. 24 (the
  // response is symmetric: column 16 - k equals column 17 + k; every other column is 0).
  float Impulse[8];
  // Upscaling by 2 a step (0 below column 8, 1 from it): destination columns 8 .. 23
  // (0 before, 1 after).
  float Step[16];
};

// K(t) / sum over n of K(t + n), from the kernel definitions with their documented supports.
const TFilterGolden FilterGoldens[] = {
    {RI::riMitchel,
     {0.78211806, 0.25607639, -0.0234375, -0.014756944, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, -0.014756944, -0.0234375, 0.24131944, 0.75868056, 1.0234375, 1.0147569, 1, 1, 1, 1, 1}},
    {RI::riBlackman,
     {0.92089689, 0.079103106, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0.079103106, 0.92089689, 1, 1, 1, 1, 1, 1, 1}},
    {RI::riBlackmanSinc,
     {0.88586592, 0.25990285, -0.12008976, -0.057038323, 0.024854257, 0.0091308563, -0.0024147416, -0.00021106173},
     {0, -0.00021106173, -0.0024147416, 0.0089197945, 0.022439516, -0.048118528, -0.097650244, 0.21178433,
      0.78821567, 1.0976502, 1.0481185, 0.97756048, 0.99108021, 1.0024147, 1.0002111, 1}},
    {RI::riBlackmanBessel,
     {0.73988034, 0.29549942, -0.008451765, -0.028438195, 0.00038766215, 0.0011225296, 0, 0},
     {0, 0, 0, 0.0011225296, 0.00038766215, -0.027315665, -0.0080641028, 0.26818376, 0.73181624, 1.0080641,
      1.0273157, 0.99961234, 0.99887747, 1, 1, 1}},
    {RI::riGaussian,
     {0.70538451, 0.25949646, 0.035119027, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0.035119027, 0.25949646, 0.74050354, 0.96488097, 1, 1, 1, 1, 1, 1}},
    {RI::riHermite,
     {0.84375, 0.15625, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0.15625, 0.84375, 1, 1, 1, 1, 1, 1, 1}},
    {RI::riLanczos,
     {0.89277077, 0.27101057, -0.13327464, -0.067997263, 0.030112285, 0.0073782709, 0, 0},
     {0, 0, 0, 0.0073782709, 0.030112285, -0.060618992, -0.10316235, 0.21039158, 0.78960842, 1.1031624, 1.060619,
      0.96988771, 0.99262173, 1, 1, 1}},
    {RI::riQuadratic,
     {0.6875, 0.28125, 0.03125, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0.03125, 0.28125, 0.71875, 0.96875, 1, 1, 1, 1, 1, 1}},
    {RI::riCubic,
     {0.61197917, 0.31510417, 0.0703125, 0.0026041667, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0.0026041667, 0.0703125, 0.31770833, 0.68229167, 0.9296875, 0.99739583, 1, 1, 1, 1, 1}},
    {RI::riCatrom,
     {0.8671875, 0.2265625, -0.0703125, -0.0234375, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, -0.0234375, -0.0703125, 0.203125, 0.796875, 1.0703125, 1.0234375, 1, 1, 1, 1, 1}},
    {RI::riHanning,
     {0.85355339, 0.14644661, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0.14644661, 0.85355339, 1, 1, 1, 1, 1, 1, 1}},
    {RI::riHamming,
     {0.80117511, 0.19882489, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0.19882489, 0.80117511, 1, 1, 1, 1, 1, 1, 1}},
};

constexpr float Tolerance = 3e-6f;

TEST(ImagesResize, EachFilterGivesItsKernelOnImpulseAndStep) {
  for (const TFilterGolden& g : FilterGoldens) {
    SCOPED_TRACE(int(g.Interpolation));
    auto impulse = FloatRow(16, [](uint32_t x) { return x == 8 ? 1.0f : 0.0f; })->MakeResized(32, 1, g.Interpolation);
    auto* p = static_cast<TRGBFloatImage*>(impulse.get());
    for (uint32_t x = 0; x < 32; ++x) {
      const int k = x >= 17 ? int(x) - 17 : 16 - int(x);
      const float expected = k < 8 ? g.Impulse[k] : 0.0f;
      EXPECT_NEAR(p->PixelPtr(x, 0)->Data[1], expected, Tolerance) << "column " << x;
    }
    auto step = FloatRow(16, [](uint32_t x) { return x >= 8 ? 1.0f : 0.0f; })->MakeResized(32, 1, g.Interpolation);
    auto* s = static_cast<TRGBFloatImage*>(step.get());
    for (uint32_t x = 0; x < 32; ++x) {
      const float expected = x < 8 ? 0.0f : (x >= 24 ? 1.0f : g.Step[x - 8]);
      EXPECT_NEAR(s->PixelPtr(x, 0)->Data[0], expected, Tolerance) << "column " << x;
    }
  }
}

TEST(ImagesResize, FiltersAreSeparableAndChannelsIndependent) {
  // A 2D impulse in green over a constant red: green is the product of the two axis
  // responses, red stays constant, blue stays 0.
  auto img = std::make_unique<TRGBFloatImage>(16, 16);
  img->Clear(Vector3(0.5f, 0, 0));
  img->PixelPtr(8, 8)->Data[1] = 1;
  img->Resize(32, 32, RI::riLanczos);
  const float* lanczos = FilterGoldens[6].Impulse;
  for (uint32_t y = 14; y < 20; ++y)
    for (uint32_t x = 14; x < 20; ++x) {
      const TVector3& px = *img->PixelPtr(x, y);
      const float gx = lanczos[x >= 17 ? x - 17 : 16 - x], gy = lanczos[y >= 17 ? y - 17 : 16 - y];
      EXPECT_NEAR(px.Data[1], gx * gy, Tolerance);
      EXPECT_NEAR(px.Data[0], 0.5f, Tolerance);
      EXPECT_EQ(px.Data[2], 0.0f);
    }
}

TEST(ImagesResize, ShrinkingStretchesTheKernel) {
  // Hermite at half size: taps at +-0.25 and +-0.75 of the stretched kernel.
  auto img = FloatRow(16, [](uint32_t x) { return x == 8 ? 1.0f : 0.0f; })->MakeResized(8, 1, RI::riHermite);
  auto* p = static_cast<TRGBFloatImage*>(img.get());
  std::vector<float> row;
  for (uint32_t x = 0; x < 8; ++x) row.push_back(p->PixelPtr(x, 0)->Data[0]);
  EXPECT_THAT(row, ElementsAre(0, 0, 0, 0.078125f, 0.421875f, 0, 0, 0));
}

TEST(ImagesResize, ByteResultsAreRoundedAndClamped) {
  // The Lanczos step on bytes: overshoots clamp to 0 and 255, the rest rounds.
  std::vector<uint8_t> v(16);
  for (int x = 8; x < 16; ++x) v[x] = 255;
  auto img = Gray(16, 1, v)->MakeResized(32, 1, RI::riLanczos);
  const std::vector<uint8_t> out = Bytes(*img);
  EXPECT_THAT(std::vector<uint8_t>(out.begin() + 8, out.begin() + 24),
              ElementsAre(0, 0, 0, 2, 8, 0, 0, 54, 201, 255, 255, 247, 253, 255, 255, 255));
  EXPECT_EQ(img->URL(), "");
}

template <class T>
void ExpectConstantKept(RI interpolation, const typename T::TPixel& pixel) {
  T img(7, 5, 2);
  for (uint32_t i = 0; i < 7 * 5 * 2; ++i) img.Pixels()[i] = pixel;
  auto check = [&](const T& r) {
    for (uint32_t i = 0; i < r.Width() * r.Height() * r.Depth(); ++i)
      ASSERT_EQ(std::memcmp(&r.Pixels()[i], &pixel, sizeof(pixel)), 0) << r.ClassName() << " pixel " << i;
  };
  check(static_cast<const T&>(*img.MakeResized(13, 3, interpolation)));
  img.Resize(3, 11, interpolation);
  EXPECT_EQ(img.Depth(), 2u);
  check(img);
}

TEST(ImagesResize, EveryFilterKeepsConstantImagesOfEveryClass) {
  for (const TFilterGolden& g : FilterGoldens) {
    SCOPED_TRACE(int(g.Interpolation));
    ExpectConstantKept<TRGBAlphaImage>(g.Interpolation, TVector4Byte(10, 200, 30, 40));
    ExpectConstantKept<TRGBImage>(g.Interpolation, TVector3Byte(0, 255, 77));
    ExpectConstantKept<TGrayscaleAlphaImage>(g.Interpolation, TVector2Byte(255, 1));
    ExpectConstantKept<TGrayscaleImage>(g.Interpolation, 99);
  }
  // Floats: within rounding of the normalised weights.
  auto f = std::make_unique<TRGBFloatImage>(5, 4);
  f->Clear(Vector3(0.25f, 2.0f, -1.0f));
  f->Resize(9, 2, RI::riBlackmanBessel);
  for (uint32_t i = 0; i < 18; ++i) {
    EXPECT_NEAR(f->Pixels()[i].Data[0], 0.25f, 1e-6f);
    EXPECT_NEAR(f->Pixels()[i].Data[1], 2.0f, 1e-6f);
    EXPECT_NEAR(f->Pixels()[i].Data[2], -1.0f, 1e-6f);
  }
}

TEST(ImagesResize, FiltersRunAtTheSameSize) {
  std::vector<uint8_t> v(9 * 7);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 37 + 11);
  // Interpolating kernels are 0 at every other whole offset: the image comes back.
  for (RI i : {RI::riCatrom, RI::riLanczos, RI::riHermite, RI::riBlackmanSinc})
    EXPECT_EQ(Bytes(*Gray(9, 7, v)->MakeResized(9, 7, i)), v) << int(i);
  // A smoothing kernel spreads an impulse even then.
  auto img = Gray(5, 1, {0, 0, 255, 0, 0});
  img->Resize(5, 1, RI::riMitchel);
  EXPECT_LT(*img->PixelPtr(2, 0), 255);
  EXPECT_GT(*img->PixelPtr(1, 0), 0);
}

TEST(ImagesResize, FiltersRefuseClassesOfUnknownLayout) {
  TBareImage bare;
  bare.SetSize(2, 2);
  try {
    bare.Resize(4, 4, RI::riCubic);
    FAIL();
  } catch (const EInternalError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Resize method not implemented for the image class TBareImage"));
  }
  EXPECT_EQ(bare.Width(), 2u);
  // Nearest copies bytes of any class.
  bare.Resize(4, 4, RI::riNearest);
  EXPECT_EQ(bare.Width(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Pinned results: every interpolation of every pixel class, shrinking, enlarging, at the same
// size, to one pixel and to thin strips, and the in-place scaling of a two-layer image, give
// exactly these bytes, whichever processor-specific form of the loops runs.

// Checksums indexed [interpolation][class], classes in the order of PinnedClasses.
constexpr const char* PinnedClasses[] = {"TGrayscaleImage", "TGrayscaleAlphaImage", "TRGBImage", "TRGBAlphaImage",
                                         "TRGBFloatImage"};
constexpr uint64_t PinnedResizes[14][5] = {
    {0xc5f7bfdbb9b34059, 0x176a74cbf9c80342, 0x80012fdca0b3e68e, 0xc434fe9bdd4b3664,
     0x89e0c35fb999f422},  // riNearest
    {0xae58a53ce838b509, 0xab5e4e515eea5c67, 0x99e127099bb14bba, 0x316416c2d957df9b,
     0x51770fa72d8cdb7a},  // riBilinear
    {0x8160acb206892d3e, 0x7c1aaf93a45db44c, 0xe47729ef1a6e2771, 0x69f2b994346e3620,
     0xd9285e19fd314668},  // riMitchel
    {0x9ff3cdbeace04d51, 0x910b9d302986d3a7, 0x4f4364956c60dcbc, 0x6cc0ce83f5368a6d,
     0xf9aefbd0f7eb1a94},  // riBlackman
    {0x80b379d9aa88b4b1, 0xfc40346b8e53f1c9, 0xf06fcbbbfb1fb69a, 0x349078bc79f6d909,
     0x9b166dee1756ed1e},  // riBlackmanSinc
    {0x7c461460781bf1d5, 0x283bb3c6c30cb8e9, 0xd64a33d7c35403c4, 0xbf181f9c8e3b1023,
     0xbcc2aea2c575601a},  // riBlackmanBessel
    {0x87326e6b8e6a7db8, 0x732f847b7f3d317a, 0x6e595aecdc0718d5, 0x810bcb4ff46bb195,
     0xee1738f1d08ad26e},  // riGaussian
    {0x7e5a2f1f1517713e, 0x93f52c9f7e648a34, 0xdb21a10c395e6f14, 0x701471c6586aee60,
     0x5094b6bf1172113c},  // riHermite
    {0x2f28560137b7b839, 0x663281ef5a77872c, 0x74537ba2fd87aa66, 0x3d93e7b2a4ff4c98,
     0x729885e7fc34988b},  // riLanczos
    {0xf7fb1b5371e833ad, 0x864e5519ab3ba01a, 0xfb957d76de533894, 0x582062a5341cfc03,
     0x9f873c535ddc28ba},  // riQuadratic
    {0xf026d4fba1225f65, 0xb6d32630390723d2, 0x0c4e247cfc43bd00, 0xbea015bb02539991,
     0x0b1961d8d934e390},  // riCubic
    {0x436ae813a881b077, 0xe2d71b9c656f042c, 0xd1da8a08fb0ac63b, 0x0cfb96da970004ca,
     0x0be6b992b1ea7529},  // riCatrom
    {0xc25eec783a12d76c, 0x76e5c21fc739e4be, 0x7c65ab8217e7e6d9, 0x51293a04cff4313b,
     0x1338cbaccebab047},  // riHanning
    {0x8e7e2b6f27432793, 0x89a2ed7aae1af3ba, 0xcae6d502b4c82280, 0xe885445b1e46ca60,
     0x6cd0a8a8c0553c43},  // riHamming
};

std::unique_ptr<TOstrelImage> PinnedSource(size_t cls, uint32_t w, uint32_t h, uint32_t d, uint32_t seed) {
  std::unique_ptr<TOstrelImage> img;
  switch (cls) {
    case 0: img = std::make_unique<TGrayscaleImage>(w, h, d); break;
    case 1: img = std::make_unique<TGrayscaleAlphaImage>(w, h, d); break;
    case 2: img = std::make_unique<TRGBImage>(w, h, d); break;
    case 3: img = std::make_unique<TRGBAlphaImage>(w, h, d); break;
    default: {
      auto f = std::make_unique<TRGBFloatImage>(w, h, d);
      test::FillFloatPattern(*f, seed);
      return f;
    }
  }
  test::FillPattern(*img, seed);
  return img;
}

uint64_t ResizeChecksum(RI interpolation, size_t cls) {
  test::TChecksum sum;
  const auto source = PinnedSource(cls, 61, 43, 1, 17 + uint32_t(cls));
  const uint32_t sizes[][2] = {{17, 13}, {150, 101}, {61, 43}, {1, 1}, {200, 3}, {5, 90}, {64, 40}, {9, 43}};
  for (const auto& size : sizes) sum.Add(*source->MakeResized(size[0], size[1], interpolation));
  auto layers = PinnedSource(cls, 23, 19, 2, 5);
  layers->Resize(41, 7, interpolation);
  sum.Add(*layers);
  return sum.Value;
}

TEST(ImagesResize, ResultsArePinnedForEveryInterpolationAndClass) {
  test::AtEveryDispatchLevel([] {
    for (size_t i = 0; i < 14; ++i)
      for (size_t c = 0; c < 5; ++c)
        EXPECT_EQ(test::Hex(ResizeChecksum(RI(i), c)), test::Hex(PinnedResizes[i][c]))
            << "interpolation " << i << ", " << PinnedClasses[c];
  });
}

// Shrinking by whole factors (the first sources of neighbouring pixels lie the factor apart)
// gives the bytes of the baseline form at every level, for rows of whole blocks and ragged ones.
TEST(ImagesResize, ShrinkingByWholeFactorsGivesTheSameBytesAtEveryLevel) {
  struct TSize {
    uint32_t Factor, Width;
  };
  const TSize sizes[] = {{2, 8}, {2, 37}, {3, 16}, {4, 40}, {4, 67}, {4, 33}, {5, 24}, {7, 9}, {8, 24}};
  for (size_t cls : {0u, 1u, 2u, 3u})
    for (const TSize& size : sizes) {
      const auto source = PinnedSource(cls, size.Width * size.Factor, 11, 1, uint32_t(size.Width + cls));
      for (size_t i = size_t(RI::riMitchel); i <= size_t(RI::riHamming); ++i) {
        std::vector<std::vector<uint8_t>> results;
        test::AtEveryDispatchLevel([&] {
          const auto r = source->MakeResized(size.Width, 5, RI(i));
          results.emplace_back(r->RawPixels(), r->RawPixels() + r->Size());
        });
        for (const auto& r : results)
          ASSERT_EQ(r, results.back()) << PinnedClasses[cls] << ", interpolation " << i << ", factor " << size.Factor
                                       << ", width " << size.Width;
      }
    }
}

// Enlarging by whole factors gives the bytes of the baseline form at every level, for rows of
// whole blocks and ragged ones. At odd factors some destination pixels sit on a source pixel,
// where the cubics are 0 one and two pixels away: their first non-zero tap lies before the one
// of the pixel on their left.
TEST(ImagesResize, EnlargingByWholeFactorsGivesTheSameBytesAtEveryLevel) {
  struct TSize {
    uint32_t Factor, Width;
  };
  const TSize sizes[] = {{2, 9}, {2, 40}, {3, 11}, {3, 33}, {4, 8}, {4, 37}, {5, 13}};
  for (size_t cls : {0u, 1u, 2u, 3u})
    for (const TSize& size : sizes) {
      const auto source = PinnedSource(cls, size.Width, 7, 1, uint32_t(size.Width + cls));
      for (size_t i = size_t(RI::riMitchel); i <= size_t(RI::riHamming); ++i) {
        std::vector<std::vector<uint8_t>> results;
        test::AtEveryDispatchLevel([&] {
          const auto r = source->MakeResized(size.Width * size.Factor, 5, RI(i));
          results.emplace_back(r->RawPixels(), r->RawPixels() + r->Size());
        });
        for (const auto& r : results)
          ASSERT_EQ(r, results.back()) << PinnedClasses[cls] << ", interpolation " << i << ", factor " << size.Factor
                                       << ", width " << size.Width;
      }
    }
}

// Byte pixels are filtered in floats: an RGB image gives, byte for byte, the rounded and
// clamped result of the float image with the same values, whether its destination rows are
// made one by one or up to four together (overlapping kernels, the last rows of a height that
// is no multiple of four, edge rows whose kernels are cut by the image, rows of more than a
// thousand bytes ending in part of a vector), shrinking and enlarging, at every level. Black
// and white runs make products of 0 with negative weights.
TEST(ImagesResize, BytesAreTheRoundedFloatResultsOfTheSameValues) {
  const uint32_t sizes[][4] = {{13, 64, 7, 16}, {13, 64, 13, 15}, {20, 9, 11, 31},  {33, 70, 17, 3},
                               {8, 41, 8, 2},   {5, 12, 9, 1},    {16, 200, 4, 37}, {9, 7, 6, 30},
                               {7, 301, 5, 22}, {401, 19, 150, 7}, {350, 5, 99, 13}};
  for (const auto& size : sizes) {
    TRGBImage bytes(size[0], size[1]);
    TRGBFloatImage floats(size[0], size[1]);
    for (uint32_t y = 0; y < size[1]; ++y)
      for (uint32_t x = 0; x < size[0]; ++x) {
        uint8_t* b = bytes.PixelPtr(x, y)->Data;
        for (int c = 0; c < 3; ++c) {
          const uint32_t h = (x * 7 + y * 13 + uint32_t(c) * 5) % 23;
          b[c] = h < 6 ? 0 : h < 11 ? 255 : uint8_t((x * 37 + y * 101 + uint32_t(c) * 59) & 0xFF);
        }
        *floats.PixelPtr(x, y) = Vector3(b[0], b[1], b[2]);
      }
    test::AtEveryDispatchLevel([&] {
      for (size_t i = size_t(RI::riMitchel); i <= size_t(RI::riHamming); ++i) {
        const auto b = bytes.MakeResized(size[2], size[3], RI(i));
        const auto f = floats.MakeResized(size[2], size[3], RI(i));
        const float* expected = reinterpret_cast<const float*>(f->RawPixels());
        size_t wrong = 0;
        for (size_t k = 0; k < b->Size(); ++k)
          if (b->RawPixels()[k] != uint8_t(std::nearbyint(std::clamp(expected[k], 0.0f, 255.0f)))) ++wrong;
        EXPECT_EQ(wrong, 0u) << "interpolation " << i << ", " << size[0] << "x" << size[1] << " to " << size[2] << "x"
                             << size[3];
      }
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Rotating, mirroring, extracting

// Bilinear scaling is, pixel by pixel, the class's MixColors of the four source pixels with
// the weights of the left-bottom aligned mapping: steep enlargements (many destination rows
// per source row pair), wide rows (several blocks of lanes), whole-factor enlargements (columns
// whose weights repeat, rows on a source row), shrinking and mixed directions.
TEST(ImagesResize, BilinearIsMixColorsOfTheFourNeighbours) {
  const uint32_t sizes[][4] = {{7, 3, 300, 50},   {61, 43, 1500, 2}, {300, 200, 37, 11},
                               {40, 5, 9, 61},    {75, 9, 300, 36},  {331, 4, 662, 8},
                               {129, 3, 1032, 24}};
  test::AtEveryDispatchLevel([&] {
    for (size_t cls = 0; cls < 5; ++cls)
      for (const auto& size : sizes) {
        const auto source = PinnedSource(cls, size[0], size[1], 1, uint32_t(cls * 13 + size[2]));
        const auto scaled = source->MakeResized(size[2], size[3], RI::riBilinear);
        const auto expected = PinnedSource(cls, size[2], size[3], 1, 0);
        auto axis = [](uint32_t d, uint32_t src, uint32_t dst, uint32_t& i0, uint32_t& i1) {
          const float f = static_cast<float>(double(d) * src / dst);
          i0 = uint32_t(std::max<int64_t>(int64_t(std::trunc(f)), 0));
          i1 = std::min(i0 + 1, src - 1);
          return f - std::trunc(f);
        };
        for (uint32_t dy = 0; dy < size[3]; ++dy)
          for (uint32_t dx = 0; dx < size[2]; ++dx) {
            uint32_t x0, x1, y0, y1;
            const float fx = axis(dx, size[0], size[2], x0, x1), fy = axis(dy, size[1], size[3], y0, y1);
            TVector4Pointer colors;
            colors.Data[0] = source->PixelPtr(x1, y1);
            colors.Data[1] = source->PixelPtr(x0, y1);
            colors.Data[2] = source->PixelPtr(x0, y0);
            colors.Data[3] = source->PixelPtr(x1, y0);
            expected->MixColors(expected->PixelPtr(dx, dy),
                                Vector4(fx * fy, (1 - fx) * fy, (1 - fx) * (1 - fy), (1 - fy) * fx), colors);
          }
        ASSERT_EQ(Bytes(*scaled), Bytes(*expected))
            << PinnedClasses[cls] << " " << size[0] << " x " << size[1] << " -> " << size[2] << " x " << size[3];
      }
  });
}

TEST(ImagesResize, MakeRotatedMovesPixelsByQuarterTurns) {
  // Pixel (X, Y) holds 10 Y + X.
  auto img = Gray(3, 2, {0, 1, 2, 10, 11, 12});
  img->SetURL("a.png");
  struct {
    int Angle;
    uint32_t Width;
    std::vector<uint8_t> Pixels;
  } const cases[] = {
      {1, 2, {2, 12, 1, 11, 0, 10}},
      {-3, 2, {2, 12, 1, 11, 0, 10}},
      {2, 3, {12, 11, 10, 2, 1, 0}},
      {3, 2, {10, 0, 11, 1, 12, 2}},
      {-1, 2, {10, 0, 11, 1, 12, 2}},
  };
  for (const auto& c : cases) {
    auto r = img->MakeRotated(c.Angle);
    EXPECT_EQ(r->Width(), c.Width) << c.Angle;
    EXPECT_EQ(Bytes(*r), c.Pixels) << c.Angle;
    EXPECT_EQ(r->URL(), "a.png[rotated]");
    EXPECT_TRUE(r->Is<TGrayscaleImage>());
  }
  auto same = img->MakeRotated(4);
  EXPECT_EQ(Bytes(*same), Bytes(*img));
  EXPECT_EQ(same->URL(), "a.png");

  img->Rotate(-4);
  EXPECT_EQ(img->URL(), "a.png");
  img->Rotate(5);
  EXPECT_EQ(img->Width(), 2u);
  EXPECT_EQ(img->Height(), 3u);
  EXPECT_THAT(Bytes(*img), ElementsAre(2, 12, 1, 11, 0, 10));
  EXPECT_EQ(img->URL(), "a.png[rotated]");
}

TEST(ImagesResize, FlipsMirrorTheFirstLayer) {
  auto odd = Gray(3, 2, {0, 1, 2, 10, 11, 12});
  odd->FlipHorizontal();
  EXPECT_THAT(Bytes(*odd), ElementsAre(2, 1, 0, 12, 11, 10));
  auto rgb = std::make_unique<TRGBImage>(2, 1);
  *rgb->PixelPtr(0, 0) = TVector3Byte(1, 2, 3);
  *rgb->PixelPtr(1, 0) = TVector3Byte(4, 5, 6);
  rgb->FlipHorizontal();
  EXPECT_THAT(Bytes(*rgb), ElementsAre(4, 5, 6, 1, 2, 3));

  auto column = Gray(1, 3, {1, 2, 3});
  column->FlipHorizontal();
  EXPECT_THAT(Bytes(*column), ElementsAre(1, 2, 3));
  auto row = Gray(3, 1, {1, 2, 3});
  row->FlipVertical();
  EXPECT_THAT(Bytes(*row), ElementsAre(1, 2, 3));
  TRGBImage empty;
  empty.FlipHorizontal();
}

TEST(ImagesResize, MakeExtractedCopiesARectangleInsideTheImage) {
  auto img = Gray(5, 2, {0, 1, 2, 3, 4, 10, 11, 12, 13, 14});
  img->SetURL("a.png");
  auto part = img->MakeExtracted(2, 0, 3, 1);
  EXPECT_THAT(Bytes(*part), ElementsAre(2, 3, 4));
  EXPECT_EQ(part->URL(), "");
  EXPECT_THAT(Bytes(*img->MakeExtracted(1, 0, 2, 2)), ElementsAre(1, 2, 11, 12));
  EXPECT_EQ(img->MakeExtracted(5, 2, 0, 0)->Width(), 0u);

  struct {
    uint32_t X0, Y0, W, H;
    const char* Message;
  } const bad[] = {
      {3, 0, 3, 1, "x0 in MakeExtracted out of range"},
      {0xFFFFFFFFu, 0, 2, 1, "x0 in MakeExtracted out of range"},
      {0, 1, 1, 2, "y0 in MakeExtracted out of range"},
      {0, 0xFFFFFFFFu, 1, 2, "y0 in MakeExtracted out of range"},
  };
  for (const auto& b : bad) {
    try {
      img->MakeExtracted(b.X0, b.Y0, b.W, b.H);
      ADD_FAILURE() << b.Message;
    } catch (const EImagePosOutOfRange& e) {
      EXPECT_EQ(e.Message(), b.Message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Loading with a size

TEST(ImagesResize, LoadImageResizesAfterLoading) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ostrel-resize-test";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "two.ppm").string();
  std::ofstream(file) << "P3\n2 1\n255\n255 0 0  0 0 255\n";
  auto img = LoadImage(file, {}, 4, 0, RI::riNearest);
  EXPECT_TRUE(img->Is<TRGBImage>());
  EXPECT_THAT(Bytes(*img), ElementsAre(255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255));
  auto flipped = LoadImage(file, {}, 0, 2, RI::riNearest, {TLoadImageOption::liFlipVertically});
  EXPECT_EQ(flipped->Width(), 2u);
  EXPECT_EQ(flipped->Height(), 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace
