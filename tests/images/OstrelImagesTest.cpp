/*
 * Runs the image library from its pixel classes up to its loading and saving by URL and compares
 * exact bytes, class identities and message texts. A global environment brings up the download and
 * image modules before the first test and takes them down after the last. The class, pixel and
 * registry tests work on small hand-filled images and hand-built byte strings. The loading and
 * saving tests drive the internal functions with fake format rows, whose reader and writer obey
 * and record into globals, so those globals have to be reset before they are used again. The URL
 * fixture adds a temporary directory, a fake extension and a lookup that yields its own format
 * row.
 */
#include "images/OstrelImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/OstrelContentLimits.h"
#include "base/OstrelCPUFeatures.h"
#include "base/OstrelProgress.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelTimeUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFileFilters.h"
#include "files/OstrelUriMime.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImagesInternal.h"

using namespace ostrel;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Googletest runs SetUp once before the first test and TearDown once after the last, so the tests
// share the initialized modules and whatever global state they change in them.
class TImagesEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // The download module comes up before the image module and goes down after it; keep the two
    // orders mirrored.
    InitializeOstrelDownload();
    InitializeOstrelImages();
  }
  void TearDown() override {
    FinalizeOstrelImages();
    FinalizeOstrelDownload();
  }
};
// The variable exists for its initializer, which registers the environment before main starts
// running tests. Googletest takes ownership of the pointer, so it must not be deleted here.
const auto* const GEnvironment = ::testing::AddGlobalTestEnvironment(new TImagesEnvironment);

// Runs `f` and returns the message of the exception of class E it raises ("" if none).
template <class E, class F>
std::string MessageOf(F&& f) {
  // Only E and classes derived from it are caught; an exception of another class leaves the helper
  // and fails the test, so a comparison checks the class as well as the text. An empty result
  // means nothing was thrown or the message was empty, which is why callers compare with a
  // non-empty text when they expect a failure.
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "";
}

// An uncompressed class that overrides nothing beyond its sizes.
class TBareImage : public TOstrelImage {
  // With one byte per pixel, a 2 x 2 image of this class holds 4 bytes, enough to reach the colour
  // methods of the base class with valid coordinates.
  OSTREL_CLASS(TBareImage, TOstrelImage)
public:
  uint32_t PixelSize() const override { return 1; }
  uint32_t ColorComponentsCount() const override { return 1; }
};

// Gives byte colours one short spelling, in the order red, green, blue, alpha.
TVector4Byte RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return TVector4Byte(r, g, b, a); }
// Compares raw bytes, so there is no tolerance: a channel that is off by one fails. The three-byte
// overload below does the same for pixels without alpha.
bool Same(const TVector4Byte& a, const TVector4Byte& b) { return std::memcmp(a.Data, b.Data, 4) == 0; }
bool Same(const TVector3Byte& a, const TVector3Byte& b) { return std::memcmp(a.Data, b.Data, 3) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Image classes

TEST(OstrelImagesClasses, SizesPointersAndLimit) {
  // One zero dimension is enough to make the image empty, yet the sizes asked for are kept: the
  // height still reads 5 while the pixel pointer is null and the byte size 0.
  TRGBImage empty(0, 5, 1);
  EXPECT_EQ(empty.Width(), 0u);
  EXPECT_EQ(empty.Height(), 5u);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.RawPixels(), nullptr);
  EXPECT_EQ(empty.Size(), 0u);

  TRGBImage img(4, 3, 2);
  // 4 x 3 x 2 pixels of 3 bytes make 72 bytes.
  EXPECT_EQ(img.Size(), 72u);
  // Pixels lie x first, then y, then layer: (1, 2, 1) is pixel (1 * 3 + 2) * 4 + 1 = 21, and 21 *
  // 3 bytes gives offset 63. The typed and the untyped PixelPtr must agree on it.
  EXPECT_EQ(static_cast<void*>(img.PixelPtr(1, 2, 1)), img.RawPixels() + 63);
  EXPECT_EQ(img.TOstrelImage::PixelPtr(1, 2, 1), img.RawPixels() + 63);
  EXPECT_EQ(static_cast<void*>(img.RowPtr(2, 1)), img.RawPixels() + 3 * ((1 * 3 + 2) * 4));
  EXPECT_EQ(img.Rect().Width, 4u);
  EXPECT_EQ(img.Rect().Height, 3u);

  // Same sizes keep memory and pixels; other sizes replace them.
  img.Pixels()[0] = TVector3Byte(1, 2, 3);
  // The pointer is compared below to show that a SetSize with equal sizes does not allocate again,
  // so pointers into the pixels stay valid in that case only.
  uint8_t* before = img.RawPixels();
  img.SetSize(4, 3, 2);
  EXPECT_EQ(img.RawPixels(), before);
  EXPECT_TRUE(Same(img.Pixels()[0], TVector3Byte(1, 2, 3)));
  img.SetSize(2, 2);
  // SetSize without a depth argument gives one layer, so the depth drops from 2 to 1 and the size
  // becomes 2 * 2 * 3 = 12 bytes.
  EXPECT_EQ(img.Depth(), 1u);
  EXPECT_EQ(img.Size(), 12u);

  // A refused size leaves the image as it was: never sizes without pixels. Sizes built in
  // memory are refused as out of memory, sizes a file declares as a load error.
  ContentLimits().ImageByteSize = 1000;
  // The limit is lowered to 1000 bytes for the whole process, and 20 x 20 pixels of 3 bytes need
  // 1200. Both checks refuse the same sizes but differ in exception class and wording.
  uint8_t* kept = img.RawPixels();
  EXPECT_EQ(MessageOf<EImageOutOfMemory>([&] { img.SetSize(20, 20); }),
            "Out of memory: an image of 20 x 20 x 1 pixels of 3 bytes exceeds the limit of 1000 bytes");
  EXPECT_EQ(MessageOf<EInvalidImageFormat>([&] { CheckImageByteSize(20, 20, 1, 3); }),
            "Image too large: 20 x 20 x 1 pixels of 3 bytes exceed the limit of 1000 bytes");
  EXPECT_EQ(img.Width(), 2u);
  EXPECT_EQ(img.RawPixels(), kept);
  // Restores the global limits before the next checks, which must fail because of the sizes
  // themselves and not because of the 1000 bytes set above.
  ResetContentLimits();
  // The product of three such sizes does not fit in 64 bits; a check that multiplied without care
  // could wrap to a small number and accept it.
  EXPECT_THROW(img.SetSize(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), EImageOutOfMemory);  // overflows 64 bits
  // 40000 * 40000 * 12 bytes is 19.2 billion, far above what a 32-bit Size can express.
  EXPECT_THROW(TRGBFloatImage(40000, 40000), EImageOutOfMemory);  // above 4 GiB whatever the limit
  EXPECT_EQ(img.Width(), 2u);
  // A zero dimension makes the product 0 whatever the others are, so huge partner sizes must not
  // be reported as an overflow.
  EXPECT_NO_THROW(CheckImageByteSize(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 12));

  // Unlike building an image with one zero size, Empty resets the three sizes to 0 as well as
  // dropping the pixels.
  img.Empty();
  EXPECT_TRUE(img.IsEmpty());
  EXPECT_EQ(img.Width() + img.Height() + img.Depth(), 0u);
}

// Bytes the system could still give without swapping (MemAvailable), 0 when unknown.
uint64_t AvailableMemory() {
  // Where the file cannot be opened the first extraction fails, the loop is not entered and the
  // result is 0, which makes the caller skip its large allocation.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  // Reads a name and a number per line. A line whose second word is not a number stops the loop,
  // and the function then returns 0.
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") return kib * 1024;
    // Drops the unit and the newline after the number; without this the unit would be read as the
    // next key and the number after it would fail to parse.
    meminfo.ignore(256, '\n');
  }
  return 0;
}

// The ceiling is the one of the 32-bit Size: pixel data below 4 GiB, not a smaller one.
TEST(OstrelImagesClasses, LargeImagesUpToTheCeiling) {
  // The expected default is the largest value of a 32-bit unsigned integer, so this test relies on
  // earlier tests having restored the limits they changed.
  EXPECT_EQ(ContentLimits().ImageByteSize, uint64_t(UINT32_MAX));
  // 32768 * 32767 * 4 is 4294836224 bytes, 131072 below 4 GiB, so it is accepted, and the check
  // returns the byte count. One more row makes exactly 2^32, one byte more than the limit.
  EXPECT_EQ(CheckImageMemorySize(32768, 32767, 1, 4), uint64_t(32768) * 32767 * 4);
  EXPECT_THROW(CheckImageMemorySize(32768, 32768, 1, 4), EImageOutOfMemory);  // exactly 4 GiB
  EXPECT_THROW(CheckImageByteSize(32768, 32768, 1, 4), EInvalidImageFormat);

  // A resize beyond the ceiling is out of memory, and the image stays as it was.
  TRGBAlphaImage small(2, 2);
  small.Clear(TVector4Byte(1, 2, 3, 4));
  // 40000 * 40000 * 4 bytes is 6.4 billion. The refusal has to come before the old pixels are
  // given up, which the width and the colour checked afterwards prove.
  EXPECT_THAT(MessageOf<EImageOutOfMemory>([&] { small.Resize(40000, 40000, TResizeInterpolation::riNearest); }),
              StartsWith("Out of memory: an image of 40000 x 40000 x 1 pixels of 4 bytes"));
  EXPECT_EQ(small.Width(), 2u);
  EXPECT_TRUE(small.IsClear(TVector4Byte(1, 2, 3, 4)));

  // 17000 x 17000 RGBA (1.16 GB) is made; only a few of its pages are touched.
  constexpr uint32_t Side = 17000;
  // The widening cast comes first so that the product is computed in 64 bits; the result,
  // 1156000000, is compared with the 32-bit Size below.
  const uint64_t bytes = uint64_t(Side) * Side * 4;
  // Twice the image size, about 2.3 GB, must be available before the allocation is tried. Unknown
  // memory counts as 0 and therefore skips too; the checks above have already run by then.
  if (AvailableMemory() < bytes * 2) GTEST_SKIP() << "not enough free memory for a " << bytes << "-byte image";
  TRGBAlphaImage large(Side, Side);
  EXPECT_EQ(large.Size(), bytes);
  *large.PixelPtr(Side - 1, Side - 1) = TVector4Byte(9, 8, 7, 6);
  *large.PixelPtr(0, 0) = TVector4Byte(1, 2, 3, 4);
  // The last pixel starts 4 bytes before the end, which shows that the row arithmetic does not
  // lose bits at offsets above one gigabyte.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(large.PixelPtr(Side - 1, Side - 1)) - large.RawPixels(), int64_t(bytes - 4));
  EXPECT_EQ(large.PixelPtr(Side - 1, Side - 1)->Data[0], 9);
  EXPECT_EQ(large.PixelPtr(0, 0)->Data[3], 4);
}

// Pixel size and channel count are values of the class, asked without an object.
TEST(OstrelImagesClasses, PixelSizeOfAClass) {
  // Declared without the class registration macro on purpose, so its class information is the
  // inherited one.
  class TMyRGBAlpha : public TRGBAlphaImage {};
  const struct {
    TEncodedImageClass Class;
    uint32_t PixelSize, Components;
  } cases[] = {{&TRGBImage::StaticClass(), 3, 3},          {&TRGBAlphaImage::StaticClass(), 4, 4},
               {&TGrayscaleImage::StaticClass(), 1, 1},    {&TGrayscaleAlphaImage::StaticClass(), 2, 2},
               {&TRGBFloatImage::StaticClass(), 12, 3}};
  // The pixel size is in bytes and the component count in channels. They differ only for the float
  // class, where 3 channels of 4 bytes make 12.
  for (const auto& c : cases) {
    EXPECT_EQ(TOstrelImage::PixelSize(c.Class), c.PixelSize) << c.Class->Name;
    EXPECT_EQ(TOstrelImage::ColorComponentsCount(c.Class), c.Components) << c.Class->Name;
  }
  // Evaluated by the compiler, so these two values must remain constant expressions and cannot
  // become run-time lookups.
  static_assert(TRGBImage::ClassPixelSize == 3 && TRGBFloatImage::ClassColorComponentsCount == 3);
  EXPECT_EQ(TRGBAlphaImage().PixelSize(), TRGBAlphaImage::ClassPixelSize);
  // A descendant without its own registration answers as its pixel class.
  EXPECT_EQ(TMyRGBAlpha().PixelSize(), 4u);
  // The abstract base has no pixel layout, so asking by class must raise an error that names the
  // class instead of returning 0.
  EXPECT_THAT(MessageOf<EInternalError>([] { TOstrelImage::PixelSize(&TOstrelImage::StaticClass()); }),
              EndsWith("PixelSize method not implemented for the image class TOstrelImage"));
  // The GPU class stores blocks and not separate pixels, so it has no channel count to report.
  EXPECT_THROW(TOstrelImage::ColorComponentsCount(&TGPUCompressedImage::StaticClass()), EInternalError);
}

// Every processor-specific kernel of the image library gives the same bytes at every dispatch
// level: conversions, grey, the resize filters, drawing and the block flip of DXT data.
TEST(OstrelImagesClasses, KernelsAreBitExactAtEveryDispatchLevel) {
  // Produces the same scattered bytes on every run, as unsigned multiplication wraps; the seed
  // gives each image different content. The comparison needs equal input, not random input.
  auto fill = [](TOstrelImage& image, uint32_t seed) {
    for (uint32_t i = 0; i < image.Size(); ++i) image.RawPixels()[i] = uint8_t((i * 2654435761u + seed) >> 13);
  };
  // The odd sizes leave pixels over at the end of rows and of the whole image, so code that
  // handles several pixels at a time also has to get its remainder right.
  TRGBImage rgb(67, 41);
  TRGBAlphaImage rgba(67, 41), over(50, 30);
  fill(rgb, 1), fill(rgba, 2), fill(over, 3);
  TRGBFloatImage floats(31, 17);
  // Covers fractions, values above 1 and negative values, which the float image must carry through
  // resizing without clamping. The three periods 7, 11 and 5 keep the channels from repeating
  // together.
  for (uint32_t i = 0; i < floats.Width() * floats.Height(); ++i)
    floats.Pixels()[i] = TVector3(float(i % 7) / 7.0f, float(i % 11) / 3.0f, -float(i % 5));
  // DXT blocks are 4 pixels high, so these images have 2, 3 and 2 rows of blocks. The odd count
  // leaves a middle row that stays in place but still has to be turned over inside its blocks. The
  // last image has two layers.
  TGPUCompressedImage dxt1(8, 8, 1, TTextureCompression::tcDxt1_RGBA), dxt3(8, 12, 1, TTextureCompression::tcDxt3),
      dxt5(16, 8, 2, TTextureCompression::tcDxt5);
  for (TGPUCompressedImage* d : {&dxt1, &dxt3, &dxt5})
    for (uint32_t i = 0; i < d->Size(); ++i) d->RawPixels()[i] = uint8_t(i * 37 + 11);

  // Collects 15 byte strings in a fixed order, which decodes the index in a failure message: 0 and
  // 1 are grey, 2 to 4 conversions, 5 to 10 resizes, 11 the drawing and 12 to 14 the flips.
  // In-place operations work on copies, so the sources are the same at each call.
  auto results = [&] {
    std::vector<std::vector<uint8_t>> r;
    auto keep = [&](const TEncodedImage& image) { r.emplace_back(image.RawPixels(), image.RawPixels() + image.Size()); };
    auto grey = rgb.MakeCopy(), greyAlpha = rgba.MakeCopy();
    grey->Grayscale(), greyAlpha->Grayscale();
    keep(*grey), keep(*greyAlpha);
    keep(*rgb.ToRGBAlphaImage()), keep(*rgba.ToRGBImage()), keep(*rgb.ToGrayscale());
    for (TResizeInterpolation i : {TResizeInterpolation::riLanczos, TResizeInterpolation::riMitchel}) {
      // Each target grows along one axis and shrinks along the other, for example 67 x 41 to 101 x
      // 23, so both directions of the filters are exercised in one call.
      keep(*rgb.MakeResized(101, 23, i)), keep(*rgba.MakeResized(40, 60, i)), keep(*floats.MakeResized(50, 9, i));
    }
    auto drawn = rgba.MakeCopy();
    // The 50 x 30 image placed at (5, 3) ends at 55 x 33, inside the 67 x 41 target, so blending
    // is compared without clipping.
    drawn->DrawFrom(over, 5, 3, 0, 0, over.Width(), over.Height(), TDrawMode::dmBlend);
    keep(*drawn);
    for (TGPUCompressedImage* d : {&dxt1, &dxt3, &dxt5}) {
      auto flipped = d->MakeCopy();
      flipped->FlipVertical();
      keep(*flipped);
    }
    return r;
  };
  // The level found at start serves both as the reference and as the value to go back to.
  const TCPUDispatchLevel detected = DetectedCPUDispatchLevel();
  const auto atDetected = results();
  for (TCPUDispatchLevel level : {TCPUDispatchLevel::cdlAvx2, TCPUDispatchLevel::cdlBaseline}) {
    // Levels are ordered, and one at or above the detected level is either the reference itself or
    // beyond the processor. On a baseline machine the loop compares nothing.
    if (level >= detected) continue;
    SetCPUDispatchLevel(level);
    const auto atLevel = results();
    // The level is global, so it is put back before any assertion; a failing ASSERT leaves the
    // function at once and would otherwise hand the lower level to later tests.
    SetCPUDispatchLevel(detected);
    // Must be an ASSERT, since the loop below indexes both lists with the same index.
    ASSERT_EQ(atDetected.size(), atLevel.size());
    for (size_t i = 0; i < atDetected.size(); ++i)
      EXPECT_TRUE(atDetected[i] == atLevel[i]) << "result " << i << " at level " << int(level);
  }
}

TEST(OstrelImagesClasses, CopiesKeepClassPixelsAndUrl) {
  // The images are held through their base class, so MakeCopy has to find the real class at run
  // time.
  std::vector<std::unique_ptr<TOstrelImage>> images;
  images.push_back(std::make_unique<TRGBImage>(3, 2, 2));
  images.push_back(std::make_unique<TRGBAlphaImage>(3, 2));
  images.push_back(std::make_unique<TGrayscaleImage>(3, 2));
  images.push_back(std::make_unique<TGrayscaleAlphaImage>(3, 2));
  images.push_back(std::make_unique<TRGBFloatImage>(3, 2));
  for (auto& img : images) {
    // Byte 0 becomes 0 * 7 = 0. The write of 99 into the copy below must leave that 0 in the
    // original, which shows the two do not share memory.
    for (uint32_t i = 0; i < img->Size(); ++i) img->RawPixels()[i] = static_cast<uint8_t>(i * 7);
    img->SetURL("file:///a.png");
    std::unique_ptr<TOstrelImage> copy = img->MakeCopy();
    EXPECT_EQ(&copy->ClassInfo(), &img->ClassInfo());
    EXPECT_EQ(copy->Depth(), img->Depth());
    EXPECT_EQ(copy->URL(), "file:///a.png");
    ASSERT_EQ(copy->Size(), img->Size());
    EXPECT_EQ(std::memcmp(copy->RawPixels(), img->RawPixels(), img->Size()), 0);
    copy->RawPixels()[0] = 99;
    EXPECT_EQ(img->RawPixels()[0], 0) << img->ClassName();
  }
  // One 4 x 4 DXT1 block takes 8 bytes, so the memset fills the whole image and byte 7 is its
  // last.
  TGPUCompressedImage gpu(4, 4, 1, TTextureCompression::tcDxt1_RGB);
  std::memset(gpu.RawPixels(), 5, 8);
  std::unique_ptr<TEncodedImage> gpuCopy = gpu.CreateCopy();
  EXPECT_TRUE(gpuCopy->Is<TGPUCompressedImage>());
  EXPECT_EQ(gpuCopy->Size(), 8u);
  EXPECT_EQ(gpuCopy->RawPixels()[7], 5);
}

TEST(OstrelImagesClasses, AssignSameClassConversionsAndRefusal) {
  TRGBAlphaImage rgba(2, 1);
  rgba.Pixels()[0] = RGBA(255, 0, 0, 10);
  rgba.Pixels()[1] = RGBA(255, 255, 255, 20);
  rgba.SetURL("src");

  TRGBImage rgb;
  // Assign between classes resizes the target, converts the pixels and takes over the URL; here
  // the empty image becomes 2 x 1 and alpha is dropped.
  rgb.Assign(rgba);
  EXPECT_EQ(rgb.URL(), "src");
  EXPECT_TRUE(Same(rgb.Pixels()[0], TVector3Byte(255, 0, 0)));

  TGrayscaleImage grey;
  grey.Assign(rgba);
  // Pure red turns into grey 53 when computed from bytes, and white stays exactly 255.
  EXPECT_EQ(grey.Pixels()[0], 53);
  EXPECT_EQ(grey.Pixels()[1], 255);

  TGrayscaleAlphaImage greyAlpha;
  greyAlpha.Assign(rgba);
  EXPECT_EQ(greyAlpha.Pixels()[0].Data[0], 53);
  // The alpha of 10 travels unchanged beside the grey value; assigning on to the plain grey class
  // then discards it.
  EXPECT_EQ(greyAlpha.Pixels()[0].Data[1], 10);
  TGrayscaleImage fromGreyAlpha;
  fromGreyAlpha.Assign(greyAlpha);
  EXPECT_EQ(fromGreyAlpha.Pixels()[1], 255);

  TRGBFloatImage floats(1, 1);
  floats.Pixels()[0] = Vector3(1.5f, 0.5f, -1);
  // Float channels are clamped to 0..1 before scaling, so 1.5 gives 255 and -1 gives 0. The target
  // also shrinks from 2 x 1 to 1 x 1.
  rgb.Assign(floats);
  EXPECT_TRUE(Same(rgb.Pixels()[0], TVector3Byte(255, 128, 0)));  // 127.5 rounds to even

  TRGBImage same(1, 1);
  same.Pixels()[0] = TVector3Byte(7, 8, 9);
  same.SetURL("same");
  rgb.Assign(same);
  EXPECT_EQ(rgb.URL(), "same");
  EXPECT_TRUE(Same(rgb.Pixels()[0], TVector3Byte(7, 8, 9)));

  // A sibling the target does not convert: refused, target unchanged.
  TGrayscaleAlphaImage target(1, 1);
  target.Pixels()[0] = TVector2Byte(1, 2);
  EXPECT_EQ(MessageOf<EImageAssignmentError>([&] { target.Assign(same); }),
            "Cannot copy image contents from TRGBImage to TGrayscaleAlphaImage");
  EXPECT_EQ(target.Pixels()[0].Data[1], 2);
  // Assign refuses RGB to float although ToRGBFloat converts it, so the set of assignable classes
  // is smaller than the set of conversions.
  EXPECT_THROW(floats.Assign(same), EImageAssignmentError);
  // A float with NaN cannot be converted; the target keeps its pixels.
  floats.Pixels()[0] = Vector3(std::nanf(""), 0, 0);
  // The error must come before the target's pixels are replaced; the next line reads the old 7, 8,
  // 9.
  EXPECT_THROW(rgb.Assign(floats), EConvertError);
  EXPECT_TRUE(Same(rgb.Pixels()[0], TVector3Byte(7, 8, 9)));
}

TEST(OstrelImagesClasses, BaseOperationsAndChannelErrors) {
  TBareImage bare;
  bare.SetSize(2, 2);
  // Only the end of the text is matched, because an internal error may carry a prefix of its own.
  EXPECT_THAT(MessageOf<EInternalError>([&] { bare.GetColors(0, 0); }),
              EndsWith("GetColor method not implemented for the image class TBareImage"));
  EXPECT_THAT(MessageOf<EInternalError>([&] { bare.SetColors(0, 0, 0, Vector4(0, 0, 0, 0)); }),
              EndsWith("SetColor method not implemented for the image class TBareImage"));
  EXPECT_THAT(MessageOf<EInternalError>([&] { bare.Clear(RGBA(0, 0, 0, 0)); }), EndsWith("Clear method not implemented for the image class TBareImage"));
  EXPECT_EQ(MessageOf<EImageLerpInvalidClasses>([&] { bare.LerpWith(0.5f, bare); }),
            "Linear interpolation (TOstrelImage.LerpWith) not possible with the base TOstrelImage class");
  // Operations that concern alpha are harmless on a class without it: bleeding does nothing, its
  // copying form still returns the same class, and the channel kind is acNone.
  bare.AlphaBleed();  // nothing
  EXPECT_TRUE(bare.MakeAlphaBleed()->Is<TBareImage>());
  EXPECT_EQ(bare.AlphaChannel(), TAlphaChannel::acNone);

  TGrayscaleImage grey(1, 1);
  // Grayscale works through ModulateRGB, so a class that does not implement the latter reports
  // that name and not the one that was called.
  EXPECT_THAT(MessageOf<EInternalError>([&] { grey.Grayscale(); }),
              EndsWith("ModulateRGB method not implemented for the image class TGrayscaleImage"));
  TRGBImage rgb(1, 1);
  rgb.Pixels()[0] = TVector3Byte(1, 2, 3);
  // Channel numbers just outside 0..2 are tried on both sides, 3 here and -1 below, and the pixel
  // must be intact after both refusals.
  EXPECT_THAT(MessageOf<EInternalError>([&] { rgb.ConvertToChannelRGB(3); }),
              EndsWith("ConvertToChannelRGB: Channel must be 0, 1 or 2"));
  EXPECT_THAT(MessageOf<EInternalError>([&] { rgb.StripToChannelRGB(-1); }),
              EndsWith("StripToChannelRGB: Channel must be 0, 1 or 2"));
  EXPECT_TRUE(Same(rgb.Pixels()[0], TVector3Byte(1, 2, 3)));

  // A class matches when the list holds the class itself or an ancestor of it.
  EXPECT_TRUE(ClassInImageClasses(&TGrayscaleImage::StaticClass(), ImageClasses<TOstrelImage>()));
  EXPECT_FALSE(ClassInImageClasses(&TGrayscaleImage::StaticClass(), {}));
  EXPECT_FALSE(ClassInImageClasses(&TGrayscaleImage::StaticClass(), ImageClasses<TRGBImage>()));
  // The same empty list means opposite things to the two functions: it contains no class, but as a
  // restriction it allows any class. Use this one when the list comes from a caller's request.
  EXPECT_TRUE(IsImageClassAllowed(&TGrayscaleImage::StaticClass(), {}));
  EXPECT_EQ(AlphaChannelName(TAutoAlphaChannel::acBlending), "BLENDING");
}

TEST(OstrelImagesClasses, FlipVerticalSwapsRowsOfTheFirstLayer) {
  TGrayscaleImage img(2, 3, 2);
  // Bytes 0 to 5 form the three rows of the first layer and 6 to 11 those of the second. The flip
  // swaps rows {0, 1} and {4, 5}, leaves the middle row and does not reach the second layer.
  for (uint32_t i = 0; i < img.Size(); ++i) img.RawPixels()[i] = static_cast<uint8_t>(i);
  img.FlipVertical();
  const uint8_t expected[] = {4, 5, 2, 3, 0, 1, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(img.RawPixels(), expected, 12), 0);
  // A single row has no partner to swap with and must come out as it went in.
  TGrayscaleImage oneRow(3, 1);
  oneRow.Clear(uint8_t(9));
  oneRow.FlipVertical();
  EXPECT_TRUE(oneRow.IsClear(uint8_t(9)));
}

// ---------------------------------------------------------------------------------------------
// Pixel classes

TEST(OstrelImagesPixels, ModulationsTouchOnlyTheFirstLayerAndKeepAlpha) {
  TRGBImage rgb(2, 1, 2);
  rgb.Clear(RGBA(255, 0, 0, 0));
  // Clear has filled both layers with red; index 1 is the second pixel of the first layer, which
  // becomes white so that two different inputs are greyed at once.
  rgb.Pixels()[1] = TVector3Byte(255, 255, 255);
  rgb.Grayscale();
  EXPECT_TRUE(Same(rgb.Pixels()[0], TVector3Byte(53, 53, 53)));
  EXPECT_TRUE(Same(rgb.Pixels()[1], TVector3Byte(255, 255, 255)));
  EXPECT_TRUE(Same(*rgb.PixelPtr(0, 0, 1), TVector3Byte(255, 0, 0)));  // second layer untouched

  struct TCase {
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*Apply)(TOstrelImage&);
    TVector3Byte Expected;
  };
  const TCase cases[] = {
      {[](TOstrelImage& i) { i.ConvertToChannelRGB(0); }, TVector3Byte(53, 0, 0)},
      {[](TOstrelImage& i) { i.ConvertToChannelRGB(1); }, TVector3Byte(0, 53, 0)},
      {[](TOstrelImage& i) { i.ConvertToChannelRGB(2); }, TVector3Byte(0, 0, 53)},
      {[](TOstrelImage& i) { i.StripToChannelRGB(0); }, TVector3Byte(255, 0, 0)},
      {[](TOstrelImage& i) { i.StripToChannelRGB(1); }, TVector3Byte(0, 0, 0)},
      {[](TOstrelImage& i) { i.ModulateRGB([](const TVector3Byte& c) { return TVector3Byte(c[2], c[1], c[0]); }); },
       TVector3Byte(0, 0, 255)},
      {[](TOstrelImage& i) { i.ModulateRGB(nullptr); }, TVector3Byte(255, 0, 0)},
  };
  // Converting first computes the grey value and puts it into one channel, so red gives 53 in
  // channel 1. Stripping keeps the existing channel and clears the others, so channel 1 of pure
  // red gives black. A null function changes nothing.
  for (const TCase& c : cases) {
    TRGBAlphaImage rgba(1, 1);
    rgba.Pixels()[0] = RGBA(255, 0, 0, 77);
    c.Apply(rgba);
    // Alpha 77 is neither 0 nor 255, so a modulation that cleared or filled alpha would show.
    EXPECT_TRUE(Same(rgba.Pixels()[0], RGBA(c.Expected[0], c.Expected[1], c.Expected[2], 77)));
    TRGBImage plain(1, 1);
    plain.Pixels()[0] = TVector3Byte(255, 0, 0);
    c.Apply(plain);
    EXPECT_TRUE(Same(plain.Pixels()[0], c.Expected));
  }
}

TEST(OstrelImagesPixels, ColorsPerClass) {
  TGrayscaleImage grey(1, 1);
  grey.Pixels()[0] = 255;
  const TVector4 white = grey.GetColors(0, 0);
  EXPECT_TRUE(TVector4::PerfectlyEquals(white, Vector4(1, 1, 1, 1)));
  grey.SetColors(0, 0, 0, Vector4(1, 0, 0, 1));
  // The float colour gives 54 where the byte path gives 53 for the same red: here the grey value
  // is computed in floats and rounded at the end. The two roads are not interchangeable to the
  // last unit.
  EXPECT_EQ(grey.Pixels()[0], 54);

  TRGBAlphaImage rgba(1, 1);
  rgba.SetColors(0, 0, 0, Vector4(0.5f, 1, 2, -1));
  // Channels are clamped and then rounded: 0.5 * 255 = 127.5 becomes 128, 2 becomes 255 and -1
  // becomes 0.
  EXPECT_TRUE(Same(rgba.Pixels()[0], RGBA(128, 255, 255, 0)));
  EXPECT_FLOAT_EQ(rgba.GetColors(0, 0).Data[0], 128 / 255.0f);
  EXPECT_EQ(rgba.GetColors(0, 0).Data[3], 0);

  TRGBImage rgb(1, 1);
  rgb.SetColors(0, 0, 0, Vector4(0, 0.2f, 1, 0.3f));
  EXPECT_TRUE(Same(rgb.Pixels()[0], TVector3Byte(0, 51, 255)));
  // The class stores no alpha, so the 0.3 passed in is dropped and reading gives full opacity.
  EXPECT_EQ(rgb.GetColors(0, 0).Data[3], 1);

  TGrayscaleAlphaImage greyAlpha(1, 1);
  greyAlpha.SetColors(0, 0, 0, Vector4(1, 1, 1, 0.5f));
  EXPECT_EQ(greyAlpha.Pixels()[0].Data[0], 255);
  EXPECT_EQ(greyAlpha.Pixels()[0].Data[1], 128);

  TRGBFloatImage floats(1, 1);
  floats.SetColors(0, 0, 0, Vector4(1.5f, 0.25f, -1, 0));
  // Floats are stored without clamping, negative values included; the fourth component is not
  // stored and reads as 1.
  EXPECT_TRUE(TVector4::PerfectlyEquals(floats.GetColors(0, 0), Vector4(1.5f, 0.25f, -1, 1)));
  floats.InvertColors();
  // Inversion is 1 - x with a floor at 0 and no ceiling: 1 - 1.5 becomes 0, 1 - 0.25 is 0.75 and 1
  // - (-1) is 2.
  EXPECT_TRUE(TVector3::PerfectlyEquals(floats.Pixels()[0], Vector3(0, 0.75f, 2)));

  rgba.Pixels()[0] = RGBA(0, 10, 255, 40);
  rgba.InvertColors();
  // Only the colour is inverted, 255 - 10 = 245 for green, and alpha stays at 40.
  EXPECT_TRUE(Same(rgba.Pixels()[0], RGBA(255, 245, 0, 40)));
  greyAlpha.InvertColors();
  EXPECT_EQ(greyAlpha.Pixels()[0].Data[0], 0);
  EXPECT_EQ(greyAlpha.Pixels()[0].Data[1], 128);
}

TEST(OstrelImagesPixels, AlphaChannelDetection) {
  TRGBAlphaImage rgba(3, 1);
  rgba.Clear(RGBA(1, 2, 3, 0));
  rgba.Pixels()[1].Data[3] = 255;
  // Alphas of just 0 and 255 mean a yes-or-no test per pixel. A single value in between, beyond
  // the tolerance, turns the answer into blending.
  EXPECT_EQ(rgba.AlphaChannel(0), TAlphaChannel::acTest);
  rgba.Clear(RGBA(1, 2, 3, 255));
  EXPECT_EQ(rgba.AlphaChannel(0), TAlphaChannel::acTest);  // never acNone
  rgba.Pixels()[2].Data[3] = 128;
  EXPECT_EQ(rgba.AlphaChannel(0), TAlphaChannel::acBlending);
  // A pixel counts as translucent when tolerance < alpha < 255 - tolerance. With 127 the condition
  // is 127 < 128 < 128, which fails, so even half transparency is ignored.
  EXPECT_EQ(rgba.AlphaChannel(127), TAlphaChannel::acTest);
  rgba.Pixels()[2].Data[3] = 250;
  // With tolerance 4 the condition is 4 < 250 < 251, which holds; one step more makes it fail.
  EXPECT_EQ(rgba.AlphaChannel(4), TAlphaChannel::acBlending);
  EXPECT_EQ(rgba.AlphaChannel(5), TAlphaChannel::acTest);  // 5 < 250 < 250 fails

  // The one translucent pixel far past the first block.
  TRGBAlphaImage big(300, 100);
  big.Clear(RGBA(0, 0, 0, 255));
  // Index 29899 of 30000 pixels, so a scan that stops early or only samples the start would report
  // acTest.
  big.Pixels()[299 * 100 - 1].Data[3] = 100;
  EXPECT_EQ(big.AlphaChannel(), TAlphaChannel::acBlending);

  TGrayscaleImage grey(2, 1);
  grey.Pixels()[0] = 128;
  // Grey values are not alpha unless TreatAsAlpha is set, so the 128 is ignored at first and
  // becomes a translucent pixel once the flag is on.
  EXPECT_EQ(grey.AlphaChannel(0), TAlphaChannel::acNone);
  grey.TreatAsAlpha = true;
  EXPECT_EQ(grey.AlphaChannel(0), TAlphaChannel::acBlending);
  grey.Clear(uint8_t(0));
  EXPECT_EQ(grey.AlphaChannel(0), TAlphaChannel::acTest);

  TGrayscaleAlphaImage greyAlpha(2, 1);
  greyAlpha.Clear(TVector2Byte(128, 255));
  // The grey value 128 must not count here; only the second byte of a pixel is alpha in this
  // class.
  EXPECT_EQ(greyAlpha.AlphaChannel(0), TAlphaChannel::acTest);
  greyAlpha.Pixels()[1].Data[1] = 7;
  EXPECT_EQ(greyAlpha.AlphaChannel(0), TAlphaChannel::acBlending);
  EXPECT_EQ(TRGBImage(1, 1).AlphaChannel(0), TAlphaChannel::acNone);
  EXPECT_EQ(TRGBFloatImage(1, 1).AlphaChannel(0), TAlphaChannel::acNone);
  // HasAlpha is still false for the grey image although its TreatAsAlpha is on at this point, so
  // it describes the pixel class and not the flag. Use AlphaChannel when the flag matters.
  EXPECT_TRUE(rgba.HasAlpha() && greyAlpha.HasAlpha() && !grey.HasAlpha());
}

TEST(OstrelImagesPixels, ClearAndIsClear) {
  TRGBAlphaImage rgba(3, 2, 2);
  rgba.Clear(RGBA(10, 20, 30, 40));
  // Clear and IsClear cover the second layer too, unlike the modulations and the vertical flip.
  // Changing one alpha byte in the very last pixel is enough to make IsClear false.
  EXPECT_TRUE(Same(*rgba.PixelPtr(2, 1, 1), RGBA(10, 20, 30, 40)));
  EXPECT_TRUE(rgba.IsClear(RGBA(10, 20, 30, 40)));
  rgba.PixelPtr(2, 1, 1)->Data[3] = 41;
  EXPECT_FALSE(rgba.IsClear(RGBA(10, 20, 30, 40)));

  TRGBImage rgb(5, 3);
  rgb.Clear(RGBA(1, 2, 3, 99));
  EXPECT_TRUE(rgb.IsClear(RGBA(1, 2, 3, 0)));  // alpha ignored
  rgb.Clear(Vector4(1, 0, 0.5f, 1));
  // The float overload rounds like SetColors, so 0.5 becomes 128.
  EXPECT_TRUE(Same(*rgb.PixelPtr(4, 2), TVector3Byte(255, 0, 128)));

  TGrayscaleImage grey(2, 2);
  grey.Clear(RGBA(255, 0, 0, 0));
  // Each class converts the byte colour to its own pixel: red becomes 53 in the grey class, and
  // the grey and alpha class below keeps the 9 as its alpha.
  EXPECT_TRUE(grey.IsClear(uint8_t(53)));

  TGrayscaleAlphaImage greyAlpha(2, 2);
  greyAlpha.Clear(RGBA(255, 255, 255, 9));
  EXPECT_TRUE(greyAlpha.IsClear(TVector2Byte(255, 9)));

  TRGBFloatImage floats(2, 2);
  floats.Clear(RGBA(255, 0, 0, 0));
  // Byte colours are divided by 255 for the float class, so 255 gives exactly 1 and the comparison
  // of bytes holds.
  EXPECT_TRUE(floats.IsClear(Vector3(1, 0, 0)));
  EXPECT_TRUE(floats.IsClear(RGBA(255, 0, 0, 7)));
  floats.Pixels()[3].Data[2] = -0.0f;
  EXPECT_FALSE(floats.IsClear(Vector3(1, 0, 0)));  // byte for byte: -0 differs

  // With no pixels there is none that differs, so an empty image is clear in whatever colour is
  // asked.
  EXPECT_TRUE(TRGBImage().IsClear(RGBA(1, 1, 1, 1)));
}

TEST(OstrelImagesPixels, LerpMixAndTransform) {
  TRGBImage a(1, 1), b(1, 1);
  a.Pixels()[0] = TVector3Byte(0, 100, 200);
  b.Pixels()[0] = TVector3Byte(255, 200, 100);
  a.LerpWith(0.5f, b);
  // The result is a + factor * (b - a): 0 + 0.5 * 255 = 127.5 rounds to 128, and the other two
  // channels meet at 150.
  EXPECT_TRUE(Same(a.Pixels()[0], TVector3Byte(128, 150, 150)));
  a.Pixels()[0] = TVector3Byte(100, 100, 100);
  b.Pixels()[0] = TVector3Byte(200, 0, 100);
  // The factor is not limited to 0..1. Red gives 100 + 2 * 100 = 300, stored as 255, and green 100
  // - 2 * 100 = -100, stored as 0; clamping applies to the result only.
  a.LerpWith(2, b);
  EXPECT_TRUE(Same(a.Pixels()[0], TVector3Byte(255, 0, 100)));

  TRGBImage wide(2, 1);
  EXPECT_EQ(MessageOf<EImageLerpDifferentSizes>([&] { a.LerpWith(0.5f, wide); }),
            "Linear interpolation not possible, images have different sizes: first has 1 x 1, second has 2 x 1");
  TRGBAlphaImage other(1, 1);
  EXPECT_EQ(MessageOf<EImageLerpInvalidClasses>([&] { a.LerpWith(0.5f, other); }),
            "Linear interpolation between TRGBImage and TRGBAlphaImage class not possible");
  TRGBImage deep(1, 1, 2);
  // Width and height match here, so it is the depth, 2 against 1, that must be compared.
  EXPECT_THROW(deep.LerpWith(0.5f, a), EImageLerpDifferentSizes);

  TRGBFloatImage fa(1, 1), fb(1, 1);
  fa.Pixels()[0] = Vector3(0, 1, 2);
  fb.Pixels()[0] = Vector3(2, 1, 0);
  fa.LerpWith(2, fb);
  // The same extrapolation on floats is stored unclamped: 0 + 2 * 2 = 4 and 2 + 2 * (0 - 2) = -2.
  EXPECT_TRUE(TVector3::PerfectlyEquals(fa.Pixels()[0], Vector3(4, 1, -2)));

  // Mixing: weights in order, output may be an input.
  uint8_t g[4] = {0, 255, 10, 20};
  TVector4Pointer ptrs;
  for (int i = 0; i < 4; ++i) ptrs.Data[i] = &g[i];
  // MixColors uses the image only for its pixel class, so an empty one will do. The output is also
  // the first input, so all inputs must be read before it is written: 0.5 * 0 + 0.5 * 255 = 127.5
  // gives 128.
  TGrayscaleImage().MixColors(&g[0], Vector4(0.5f, 0.5f, 0, 0), ptrs);
  EXPECT_EQ(g[0], 128);
  TVector3 f[4] = {Vector3(1, 2, 3), Vector3(10, 20, 30), Vector3(0, 0, 0), Vector3(0, 0, 0)};
  for (int i = 0; i < 4; ++i) ptrs.Data[i] = &f[i];
  TVector3 out;
  TRGBFloatImage().MixColors(&out, Vector4(1, 0.5f, 0, 0), ptrs);
  // Weights are applied as given and not normalized: 1 * 1 + 0.5 * 10 = 6, although they add up to
  // 1.5.
  EXPECT_TRUE(TVector3::PerfectlyEquals(out, Vector3(6, 12, 18)));
  EXPECT_THROW(TBareImage().MixColors(&out, Vector4(1, 0, 0, 0), ptrs), EImageLerpInvalidClasses);

  TRGBAlphaImage t(1, 1);
  t.Pixels()[0] = RGBA(10, 20, 30, 5);
  t.TransformRGB(TMatrix3::Identity());
  EXPECT_TRUE(Same(t.Pixels()[0], RGBA(10, 20, 30, 5)));
  TMatrix3 swap{};
  // The first index selects the source channel and the second the result channel, so Data[2][0]
  // feeds blue into red. Swapping the indices would go unnoticed with this symmetric matrix, so
  // take care when changing it.
  swap.Data[2][0] = 1;  // new R = old B
  swap.Data[1][1] = 1;
  swap.Data[0][2] = 1;  // new B = old R
  t.TransformRGB(swap);
  EXPECT_TRUE(Same(t.Pixels()[0], RGBA(30, 20, 10, 5)));
}

TEST(OstrelImagesPixels, ConversionsAndTheirUrls) {
  TRGBImage rgb(2, 1);
  rgb.Pixels()[0] = TVector3Byte(255, 0, 0);
  rgb.Pixels()[1] = TVector3Byte(0, 51, 255);
  rgb.SetURL("a.png");
  auto rgba = rgb.ToRGBAlphaImage();
  EXPECT_TRUE(Same(rgba->Pixels()[1], RGBA(0, 51, 255, 255)));
  // Conversions treat the URL differently: from RGB the result has none, from RGBA to RGB the name
  // of the conversion is appended, and from float to RGB the URL is copied as it is.
  EXPECT_EQ(rgba->URL(), "");
  auto floats = rgb.ToRGBFloat();
  EXPECT_TRUE(TVector3::PerfectlyEquals(floats->Pixels()[1], Vector3(0, 0.2f, 1)));
  auto grey = rgb.ToGrayscale();
  EXPECT_EQ(grey->Pixels()[0], 53);
  EXPECT_EQ(grey->URL(), "");

  rgba->SetURL("a.png");
  EXPECT_EQ(rgba->ToRGBImage()->URL(), "a.png[ToRGBImage]");
  floats->SetURL("a.png");
  auto back = floats->ToRGBImage();
  EXPECT_EQ(back->URL(), "a.png");
  EXPECT_TRUE(Same(back->Pixels()[1], TVector3Byte(0, 51, 255)));

  grey->SetURL("g");
  auto greyAlpha = grey->ToGrayscaleAlphaImage();
  EXPECT_EQ(greyAlpha->URL(), "g[ToGrayscaleAlphaImage]");
  // Without the flag the grey value stays the colour and the pixel is opaque. With TreatAsAlpha
  // the value 53 becomes the alpha of a white pixel, as needed for a coverage mask.
  EXPECT_EQ(greyAlpha->Pixels()[0].Data[0], 53);
  EXPECT_EQ(greyAlpha->Pixels()[0].Data[1], 255);
  grey->TreatAsAlpha = true;
  auto coverage = grey->ToGrayscaleAlphaImage();
  EXPECT_EQ(coverage->Pixels()[0].Data[0], 255);
  EXPECT_EQ(coverage->Pixels()[0].Data[1], 53);
  // Suffixes accumulate, so a URL lists the chain of conversions in order. The flag is not
  // restored on the way back: the new grey image holds the white colour, not the coverage.
  EXPECT_EQ(coverage->ToGrayscaleImage()->URL(), "g[ToGrayscaleAlphaImage][ToGrayscaleImage]");
  EXPECT_FALSE(coverage->ToGrayscaleImage()->TreatAsAlpha);
}

TEST(OstrelImagesPixels, WholeImageLoopsFollowThePixelRules) {
  // Sizes that are not multiples of the loops' strides of several pixels.
  TRGBImage rgb(7, 3);
  for (uint32_t i = 0; i < rgb.Size(); ++i) rgb.RawPixels()[i] = static_cast<uint8_t>(i * 37 + 11);
  auto rgba = rgb.ToRGBAlphaImage();
  auto grey = rgb.ToGrayscale();
  for (uint32_t i = 0; i < 21; ++i) {
    ASSERT_EQ(rgba->Pixels()[i].Data[3], 255) << i;
    // Each alpha gets its own value after the check for 255, so the later loops would notice a
    // byte shifted by one pixel or overwritten by a greying step.
    rgba->Pixels()[i].Data[3] = static_cast<uint8_t>(i);
  }
  auto back = rgba->ToRGBImage();
  TRGBAlphaImage rgbaGrey(7, 3);
  // Greying happens on a separate image because rgba itself is still compared with the source
  // pixels below.
  std::memcpy(rgbaGrey.RawPixels(), rgba->RawPixels(), rgba->Size());
  rgbaGrey.Grayscale();
  for (uint32_t i = 0; i < 21; ++i) {
    const TVector3Byte& p = rgb.Pixels()[i];
    // The function for a single pixel is the reference; the loops over several pixels must agree
    // with it exactly, including at the last of the 21 pixels.
    const uint8_t g = GrayscaleByte(p[0], p[1], p[2]);
    ASSERT_TRUE(Same(rgba->Pixels()[i], RGBA(p[0], p[1], p[2], uint8_t(i)))) << i;
    ASSERT_TRUE(Same(back->Pixels()[i], p)) << i;
    ASSERT_EQ(grey->Pixels()[i], g) << i;
    ASSERT_TRUE(Same(rgbaGrey.Pixels()[i], RGBA(g, g, g, uint8_t(i)))) << i;
  }
}

TEST(OstrelImagesPixels, AlphaBleeding) {
  TRGBAlphaImage img(4, 4);
  img.Clear(RGBA(0, 0, 255, 0));
  *img.PixelPtr(0, 0) = RGBA(255, 0, 0, 255);
  // This pixel is blue with alpha 128. Only full opacity makes a pixel a source of colour, so it
  // receives red like its transparent neighbours and keeps its alpha.
  img.PixelPtr(2, 2)->Data[3] = 128;
  img.SetURL("u");
  auto bled = img.MakeAlphaBleed("Bleeding");
  // Bleeding with a title shows progress, which must be closed by the time the call returns.
  EXPECT_FALSE(Progress().Active());
  auto& out = static_cast<TRGBAlphaImage&>(*bled);
  EXPECT_TRUE(Same(*out.PixelPtr(3, 3), RGBA(255, 0, 0, 0)));  // diagonal at D = 3
  // The search walks eight directions by growing distance D and clamps each position to the image.
  // From (3, 1) the up-left ray reaches (0, -2) at D = 3, which clamps to the opaque pixel (0, 0).
  EXPECT_TRUE(Same(*out.PixelPtr(3, 1), RGBA(255, 0, 0, 0)));  // (0, -2) clamped at D = 3
  EXPECT_TRUE(Same(*out.PixelPtr(2, 2), RGBA(255, 0, 0, 128)));
  EXPECT_EQ(out.URL(), "u");
  EXPECT_TRUE(Same(*img.PixelPtr(3, 3), RGBA(0, 0, 255, 0)));  // the source is unchanged

  // (0, 4) meets no opaque pixel on its eight rays before they all leave the image.
  TRGBAlphaImage rays(5, 5);
  rays.Clear(RGBA(0, 0, 9, 0));
  *rays.PixelPtr(2, 0) = RGBA(255, 0, 0, 255);
  rays.AlphaBleed();
  // Straight up from (2, 3) the ray meets the red pixel at D = 3, and alpha 0 is kept.
  EXPECT_TRUE(Same(*rays.PixelPtr(2, 3), RGBA(255, 0, 0, 0)));
  EXPECT_TRUE(Same(*rays.PixelPtr(0, 4), RGBA(0, 0, 9, 0)));

  // With no opaque pixel in the image there is no colour to spread, and both layers must stay as
  // they were.
  TRGBAlphaImage none(3, 3, 2);
  none.Clear(RGBA(1, 2, 3, 4));
  none.AlphaBleed();
  EXPECT_TRUE(none.IsClear(RGBA(1, 2, 3, 4)));
}

TEST(OstrelImagesPixels, RgbeEncoding) {
  // The largest channel sets the shared exponent: 1 is 0.5 * 2^1, so the last byte is 128 + 1 =
  // 129 and the mantissas are 0.5 * 256 = 128, then 64 and 32.
  EXPECT_TRUE(Same(Vector3ToRGBE(Vector3(1, 0.5f, 0.25f)), RGBA(128, 64, 32, 129)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(Vector3FromRGBE(RGBA(128, 64, 32, 129)), Vector3(1, 0.5f, 0.25f)));
  EXPECT_TRUE(Same(Vector3ToRGBE(Vector3(0, 0, 0)), RGBA(0, 0, 0, 0)));
  // Tiny colours are stored as plain zero, exponent byte included.
  EXPECT_TRUE(Same(Vector3ToRGBE(Vector3(0.00005f, 0, 0)), RGBA(0, 0, 0, 0)));
  EXPECT_TRUE(Same(Vector3ToRGBE(Vector3(3e38f, 0, 0)), RGBA(255, 255, 255, 255)));  // exponent 128
  // 2^126 is 0.5 * 2^127, so the exponent byte is 128 + 127 = 255, the last that fits. Values that
  // need more are saturated, as in the line above.
  EXPECT_TRUE(Same(Vector3ToRGBE(Vector3(std::ldexp(1.0f, 126), 0, 0)), RGBA(128, 0, 0, 255)));
  // The exponent comes from the largest signed channel, here -1 with exponent 1, and not from the
  // largest magnitude. Negative mantissas are stored as 0.
  EXPECT_TRUE(Same(Vector3ToRGBE(Vector3(-5, -1, -2)), RGBA(0, 0, 0, 129)));
  // An exponent byte of 0 means black whatever the mantissas hold.
  EXPECT_TRUE(TVector3::PerfectlyEquals(Vector3FromRGBE(RGBA(200, 1, 2, 0)), Vector3(0, 0, 0)));
  EXPECT_THROW(Vector3ToRGBE(Vector3(std::nanf(""), 1, 1)), EConvertError);
  // Round trip within the precision of the shared exponent.
  for (float v : {0.001f, 0.3f, 7.f, 1234.5f}) {
    const TVector3 c = Vector3(v, v / 3, v / 7);
    const TVector3 r = Vector3FromRGBE(Vector3ToRGBE(c));
    // The largest mantissa is at least half of its range, so one mantissa step is at most v / 128.
    // The smaller channels share that step, hence the bound in terms of v and not of the channel
    // itself.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.Data[i], c.Data[i], v / 128) << v;
  }
}

// ---------------------------------------------------------------------------------------------
// Registry

TEST(OstrelImagesRegistry, LookupsByMimeTypeAndExtension) {
  struct TCase {
    const char* Mime;
    bool OnlyLoadable, OnlySaveable;
    // The value is an index into the format table, so inserting a format before others shifts
    // these numbers and the filter positions tested further on.
    int Expected;  // -1: not found
  };
  const TCase cases[] = {
      {"image/png", false, false, 0},        {"image/jpg", false, false, 3},
      {"image/x-pbm", false, false, 9},      {"IMAGE/PNG", false, false, -1},
      {"image/ktx", false, true, -1},        {"image/ktx", true, false, 11},
      {"image/tiff", true, false, 14},       {"image/tiff", false, true, -1},
      {"image/x-jpeg2000-image", true, false, 15}, {"", false, false, -1},
  };
  // The names are matched with case, so IMAGE/PNG is unknown. The two flags narrow the search:
  // image/ktx is found when loading is asked for and refused when saving is.
  for (const TCase& c : cases) {
    TImageFormat format = -1;
    // The result is judged by the return value, so the table does not depend on what the output
    // argument holds after a failed lookup.
    const bool found = FindImageFormatByMimeType(c.Mime, c.OnlyLoadable, c.OnlySaveable, format);
    EXPECT_EQ(found ? format : -1, c.Expected) << c.Mime;
    EXPECT_EQ(IsImageMimeType(c.Mime, c.OnlyLoadable, c.OnlySaveable), c.Expected >= 0);
  }
  const std::pair<const char*, const char*> exts[] = {
      {".tif", "image/tiff"}, {".tiff", "image/tiff"}, {".pic", "image/vnd.radiance"},
      {".hdr", "image/vnd.radiance"}, {".tpic", "image/x-targa"}, {".jpe", "image/jpeg"},
      {".pgm", "image/x-portable-anymap"}, {".jp2", "image/jp2"}};
  for (const auto& [ext, mime] : exts) {
    std::string value;
    // Checks both the table that the image module filled and the lookup by file name built on it,
    // so an extension registered in one but not seen by the other would show.
    EXPECT_TRUE(UriMimeExtensions().TryGetValue(ext, value)) << ext;
    EXPECT_EQ(value, mime);
    EXPECT_EQ(MimeTypeByExtension(std::string("x") + ext), mime);
  }
  // An empty class list means no restriction, so it prints as "all" and not as an empty text.
  EXPECT_EQ(ImageClassesToStr({}), "all");
  EXPECT_EQ(ImageClassesToStr(ImageClasses<TRGBImage, TRGBAlphaImage>()), "TRGBImage, TRGBAlphaImage");
  EXPECT_EQ(RequiredClassesText(ImageClasses<TGrayscaleAlphaImage>()), "required class [TGrayscaleAlphaImage]");
}

TEST(OstrelImagesRegistry, FileFilterLists) {
  const TFileFilterList& load = LoadImageFileFilters();
  const TFileFilterList& save = SaveImageFileFilters();
  // Index 1 is the entry for all images, so dialogs start there and not at all files.
  EXPECT_EQ(load.DefaultFilter, 1);
  EXPECT_EQ(save.DefaultFilter, 1);
  // Two general entries come before the 16 formats, so the filter at index 5 is the format at
  // index 3, JPEG.
  ASSERT_EQ(load.Count(), 18);
  EXPECT_EQ(load[0]->Name, "All Files");
  EXPECT_EQ(load[0]->Patterns().CommaText(), "*");
  EXPECT_EQ(load[1]->Name, "All Images");
  ASSERT_EQ(load[1]->Patterns().Count(), 24);
  EXPECT_EQ(load[1]->Patterns()[0], "*.png");
  EXPECT_EQ(load[1]->Patterns()[23], "*.jp2");
  EXPECT_EQ(load[5]->Name, "JPEG image (*.jpg, *.jpeg, *.jpe)");
  EXPECT_EQ(load[5]->Patterns().Count(), 3);

  std::vector<std::string> names;
  for (TFileFilter* f : save) names.push_back(f->Name);
  // Only the ten formats with a writer follow the two general entries, in the order of the format
  // table.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "All Files", "All Images", "PNG image (*.png)", "Windows BMP image (*.bmp)",
                       "PPM image (*.ppm)", "JPEG image (*.jpg, *.jpeg, *.jpe)", "GIF image (*.gif)",
                       "TarGA image (*.tga, *.tpic)", "XPM image (*.xpm)", "PNM image (*.pnm, *.pgm, *.pbm)",
                       "DDS image (*.dds)", "RGBE (RGB+Exponent) image (*.rgbe, *.pic, *.hdr)"}));
  // The combined filter joins the patterns of the ten formats: three each for JPEG, PNM and RGBE,
  // two for TarGA and one for each of the other six.
  EXPECT_EQ(save[1]->Patterns().Count(), 17);
}

namespace {

// A PNG signature, IHDR of the colour type and the given chunks (type, data length).
std::string PngBytes(uint8_t colorType, std::vector<std::pair<std::string, uint32_t>> chunks) {
  // PNG stores its numbers with the highest byte first. The brace list builds the string from four
  // characters, so zero bytes are kept.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string s = "\x89PNG\r\n\x1a\n";
  // The 13 bytes of IHDR are width 16, height 16, bit depth 8, the colour type and three zero
  // bytes. All checksums are written as 0, so these streams suit only code that does not verify
  // them.
  s += be32(13) + "IHDR" + be32(16) + be32(16) + std::string(1, char(8)) + std::string(1, char(colorType));
  s += std::string(3, '\0') + be32(0);
  // Chunk data is filler, since only lengths and types matter here. IEND is not added by itself; a
  // caller that wants a complete file must list it.
  for (auto& [type, length] : chunks) s += be32(length) + type + std::string(length, 'x') + be32(0);
  return s;
}

}  // namespace

TEST(OstrelImagesRegistry, DetectPngImageClass) {
  struct TCase {
    std::string Bytes;
    const TClassInfo* Expected;
  };
  const TCase cases[] = {
      {PngBytes(2, {{"gAMA", 4}, {"tRNS", 6}, {"IDAT", 10}, {"IEND", 0}}), &TRGBAlphaImage::StaticClass()},
      {PngBytes(2, {{"IDAT", 10}, {"IEND", 0}}), &TRGBImage::StaticClass()},
      {PngBytes(0, {{"tRNS", 2}, {"IEND", 0}}), &TGrayscaleAlphaImage::StaticClass()},
      {PngBytes(0, {{"IEND", 0}}), &TGrayscaleImage::StaticClass()},
      {PngBytes(6, {}), &TRGBAlphaImage::StaticClass()},  // no chunks read
      {PngBytes(4, {}), &TGrayscaleAlphaImage::StaticClass()},
      {PngBytes(3, {{"PLTE", 3}, {"tRNS", 1}}), nullptr},
      {"GIF89a" + std::string(40, '\0'), nullptr},
  };
  // Colour types 2 and 0 need a walk through the chunks, because a tRNS chunk adds alpha to the
  // class: type 2 with tRNS gives RGBA, without it RGB. Types 4 and 6 have alpha already. A
  // palette image and data without the signature give null, meaning no decision.
  for (const TCase& c : cases) {
    TStringStream stream(c.Bytes);
    EXPECT_EQ(DetectPngImageClass(stream), c.Expected);
    // Detection must put the stream back, since the real reader starts from the same position
    // afterwards.
    EXPECT_EQ(stream.Position(), 0);
  }
  TStringStream truncated(PngBytes(2, {{"IDAT", 10}}));  // no IEND: the walk reads past the end
  EXPECT_THROW(DetectPngImageClass(truncated), EReadError);
  // The length field holds 0xFFFFFFF0, which would be negative as a signed 32-bit number. The walk
  // must end in a read error and not move backwards.
  TStringStream hugeChunk(PngBytes(0, {}) + std::string("\xff\xff\xff\xf0IDAT"));
  EXPECT_THROW(DetectPngImageClass(hugeChunk), EReadError);
  // For JPEG the answer is RGB even though the stream holds PNG data, so this result says nothing
  // about whether the stream is a JPEG.
  EXPECT_EQ(DetectJpegImageClass(truncated), &TRGBImage::StaticClass());
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

// What the fake readers do: the class they return and the allowed list they were given.
struct TFakeReader {
  // Must be set through ResetReader before FakeLoad runs, because the reader creates its image
  // from this class.
  const TClassInfo* Produces = nullptr;
  TEncodedImageClasses LastAllowed;
  int Calls = 0;
  // When set, it is called in place of producing an image and is expected to throw.
  std::function<void()> Fail;
};
// Shared by the tests that load through FakeLoad, so a failure hook or class left by one test
// stays in force until the next ResetReader.
TFakeReader GReader;
void ResetReader(const TClassInfo* produces) {
  GReader = TFakeReader();
  GReader.Produces = produces;
}

// A 1 x 2 image of the class GReader.Produces: bottom pixel red, top pixel blue (alpha 255).
std::unique_ptr<TEncodedImage> FakeLoad(TStream&, const TEncodedImageClasses& allowed) {
  // The request is recorded before a possible failure, so a test can inspect it even when the load
  // throws.
  GReader.LastAllowed = allowed;
  ++GReader.Calls;
  if (GReader.Fail) GReader.Fail();
  const TClassInfo* c = GReader.Produces;
  // The GPU class is built apart, because it has no settable pixels and does not derive from the
  // uncompressed base that the cast below assumes.
  if (c == &TGPUCompressedImage::StaticClass()) return std::make_unique<TGPUCompressedImage>(4, 4, 1, TTextureCompression::tcDxt5);
  // Create returns a new object as a raw pointer; the unique_ptr takes ownership at once, so a
  // later exception does not leak it.
  std::unique_ptr<TOstrelImage> img(static_cast<TOstrelImage*>(c->Create(nullptr)));
  img->SetSize(1, 2);
  // Row 0 is the bottom row. Two different colours make a flip visible, and full alpha lets the
  // conversions be checked for opacity.
  img->SetColors(0, 0, 0, Vector4(1, 0, 0, 1));
  img->SetColors(0, 1, 0, Vector4(0, 0, 1, 1));
  return img;
}

// Lists the class names the writer received, so a test can tell whether an image was converted
// before it was written. It has to be cleared before use.
std::vector<std::string> GSaved;
void FakeSave(const TEncodedImage& image, TStream& stream) {
  GSaved.push_back(image.ClassName());
  stream.WriteBuffer("saved", 5);
}

// The defaults give a working format that loads and saves; a test passes null for a function to
// imitate a format without a reader or a writer.
TImageFormatInfo FakeRow(TImageLoadHandledClasses loaded, TImageSaveHandledClasses saved = TImageSaveHandledClasses::scRGB,
                         TImageLoadFunc load = &FakeLoad, TImageSaveFunc save = &FakeSave) {
  return TImageFormatInfo{"Fake image", 1, {"image/x-fake"}, 1, {"fake"}, load, loaded, save, saved, nullptr};
}

// Shortens the class pointers in the tables below.
template <class T>
const TClassInfo* C() {
  return &T::StaticClass();
}

}  // namespace

TEST(OstrelImagesLoading, ConversionRoadsAndTheirMessages) {
  using L = TImageLoadHandledClasses;
  const std::string cannot = "LoadEncodedImage cannot load this image file format to required class [";
  const std::string unsatisfied =
      "LoadEncodedImage cannot satisfy the requested output format. Use less restrictive AllowedImageClasses argument.";
  struct TCase {
    L Loaded;
    const TClassInfo* Produces;
    TEncodedImageClasses Allowed;
    const TClassInfo* Expected;  // null: EUnableToLoadImage with Message
    // True when the loader narrows the request to RGB for the reader and converts afterwards;
    // false when the caller's own list is passed on. It is not examined in rows that expect a
    // failure.
    bool ReaderGetsOnlyRGB;
    std::string Message;
  };
  // An RGB-only format with grey requested is asked for RGB, and the loader then converts the
  // result. A format with all four classes gets the caller's list instead. If it still answers
  // RGBA where grey was wanted, the load is refused as unsatisfied, as the loader does not chain
  // two conversions.
  const TCase cases[] = {
      {L::lcRGB, C<TRGBImage>(), {}, C<TRGBImage>(), true, ""},
      {L::lcRGB, C<TRGBImage>(), {C<TRGBAlphaImage>()}, C<TRGBAlphaImage>(), true, ""},
      {L::lcRGB, C<TRGBImage>(), {C<TGrayscaleImage>()}, C<TGrayscaleImage>(), true, ""},
      {L::lcRGB, C<TRGBImage>(), {C<TRGBFloatImage>()}, C<TRGBFloatImage>(), true, ""},
      {L::lcRGB, C<TRGBImage>(), {C<TGrayscaleAlphaImage>()}, nullptr, true, cannot + "TGrayscaleAlphaImage]"},
      {L::lcRGB_RGBA, C<TRGBAlphaImage>(), {C<TRGBAlphaImage>()}, C<TRGBAlphaImage>(), false, ""},
      {L::lcRGB_RGBA, C<TRGBImage>(), {C<TGrayscaleImage>()}, C<TGrayscaleImage>(), true, ""},
      {L::lcRGB_RGBA, C<TRGBImage>(), {C<TRGBFloatImage>()}, C<TRGBFloatImage>(), true, ""},
      {L::lcRGB_RGBA, C<TRGBImage>(), {C<TGrayscaleAlphaImage>()}, nullptr, false, cannot + "TGrayscaleAlphaImage]"},
      {L::lcG_GA_RGB_RGBA, C<TGrayscaleAlphaImage>(), {}, C<TGrayscaleAlphaImage>(), false, ""},
      {L::lcG_GA_RGB_RGBA, C<TGrayscaleAlphaImage>(), {C<TGrayscaleImage>()}, C<TGrayscaleImage>(), false, ""},
      {L::lcG_GA_RGB_RGBA, C<TRGBAlphaImage>(), {C<TRGBImage>()}, C<TRGBImage>(), false, ""},
      {L::lcG_GA_RGB_RGBA, C<TRGBAlphaImage>(), {C<TGrayscaleImage>()}, nullptr, false, unsatisfied},
      {L::lcG_GA_RGB_RGBA, C<TRGBImage>(), {C<TRGBFloatImage>()}, C<TRGBFloatImage>(), true, ""},
      {L::lcG_GA_RGB_RGBA, C<TRGBImage>(), {C<TGPUCompressedImage>()}, nullptr, false, cannot + "TGPUCompressedImage]"},
      {L::lcG_GA_RGB_RGBA_GPUCompressed, C<TGPUCompressedImage>(), {C<TGPUCompressedImage>()},
       C<TGPUCompressedImage>(), false, ""},
      {L::lcG_GA_RGB_RGBA_GPUCompressed, C<TGPUCompressedImage>(), {C<TRGBImage>()}, nullptr, false, unsatisfied},
      {L::lcRGB_RGBFloat, C<TRGBFloatImage>(), {C<TRGBFloatImage>()}, C<TRGBFloatImage>(), false, ""},
      {L::lcRGB_RGBFloat, C<TRGBImage>(), {C<TRGBAlphaImage>()}, C<TRGBAlphaImage>(), true, ""},
      {L::lcRGB_RGBFloat, C<TRGBImage>(), {C<TGrayscaleImage>()}, C<TGrayscaleImage>(), true, ""},
      {L::lcRGB_RGBFloat, C<TRGBImage>(), {C<TGrayscaleAlphaImage>()}, C<TGrayscaleAlphaImage>(), true, ""},
      {L::lcRGB_RGBFloat, C<TRGBImage>(), {C<TGPUCompressedImage>()}, nullptr, true,
       "LoadEncodedImage: RGBE format cannot be loaded to required class [TGPUCompressedImage]"},
      // A base class allows every descendant.
      {L::lcG_GA_RGB_RGBA, C<TGrayscaleImage>(), {C<TOstrelImage>()}, C<TGrayscaleImage>(), false, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    // Adds the row number to failure messages, which otherwise would all point to the same lines
    // of the loop.
    SCOPED_TRACE(i);
    ResetReader(c.Produces);
    const TImageFormatInfo row = FakeRow(c.Loaded);
    TStringStream stream("data");
    if (!c.Expected) {
      EXPECT_EQ(MessageOf<EUnableToLoadImage>(
                    [&] { images_internal::LoadWithFormat(stream, row, c.Allowed, {}); }),
                c.Message);
      continue;
    }
    std::unique_ptr<TEncodedImage> img = images_internal::LoadWithFormat(stream, row, c.Allowed, {});
    EXPECT_EQ(&img->ClassInfo(), c.Expected);
    EXPECT_EQ(GReader.LastAllowed, c.ReaderGetsOnlyRGB ? ImageClasses<TRGBImage>() : c.Allowed);
    // The GPU row has no readable colours, so the pointer is null there and the pixel checks are
    // left out.
    if (auto* uncompressed = dynamic_cast<TOstrelImage*>(img.get())) {
      const TVector4 bottom = uncompressed->GetColors(0, 0);
      EXPECT_EQ(bottom.Data[3], 1) << "alpha after conversion";
      // The bound must hold after greying as well: red becomes 53, and 53 / 255 is about 0.208.
      // The blue top row would give 0 for the colour classes, so a wrong row order shows.
      EXPECT_GT(bottom.Data[0], 0.2f) << "red bottom row kept";
    }
  }
}

TEST(OstrelImagesLoading, CoreRefusalsFlipAndFailures) {
  TStringStream stream("data");
  const TImageFormatInfo noReader = FakeRow(TImageLoadHandledClasses::lcRGB, TImageSaveHandledClasses::scRGB, nullptr);
  EXPECT_EQ(MessageOf<EImageFormatNotSupported>(
                [&] { images_internal::LoadWithFormat(stream, noReader, {}, {}); }),
            "Can't load image format \"Fake image\"");
  EXPECT_EQ(MessageOf<EImageFormatNotSupported>([&] { LoadEncodedImage(stream, "image/x-nothing"); }),
            "Unrecognized image MIME type: \"image/x-nothing\"");
  // The table has 16 formats numbered from 0, so 16 is the first invalid number; this is a
  // programming error and not a load error.
  EXPECT_THROW(LoadEncodedImage(stream, TImageFormat(16)), EInternalError);

  // The flip comes after the conversion.
  ResetReader(C<TRGBImage>());
  const TImageFormatInfo row = FakeRow(TImageLoadHandledClasses::lcRGB);
  auto flipped = images_internal::LoadWithFormat(stream, row, ImageClasses<TGrayscaleImage>(),
                                                 TLoadImageOptions{TLoadImageOption::liFlipVertically});
  auto& grey = static_cast<TGrayscaleImage&>(*flipped);
  // FakeLoad puts red at the bottom, so after the flip the first pixel has to be the grey of blue.
  EXPECT_EQ(grey.Pixels()[0], GrayscaleByte(0, 0, 255));
  EXPECT_EQ(grey.Pixels()[1], GrayscaleByte(255, 0, 0));

  // A reader's own error passes unchanged (and nothing leaks under the sanitizer).
  GReader.Fail = [] { throw EInvalidImageFormat("broken"); };
  EXPECT_EQ(MessageOf<EInvalidImageFormat>([&] { images_internal::LoadWithFormat(stream, row, {}, {}); }), "broken");

  std::unique_ptr<TEncodedImage> gpu = std::make_unique<TGPUCompressedImage>(4, 4, 1, TTextureCompression::tcDxt5);
  // The image is moved into the call, so the pointer is spent after the refusal and a new image is
  // made for the second case. An empty URL gives the message without a name.
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { images_internal::RequireUncompressed(std::move(gpu), ""); }),
            "Image is compressed for GPU, cannot load it to uncompressed format. You can only render such image.");
  gpu = std::make_unique<TGPUCompressedImage>(4, 4, 1, TTextureCompression::tcDxt5);
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { images_internal::RequireUncompressed(std::move(gpu), "file:///t/a.dds"); }),
            "Image \"file:///t/a.dds\" is compressed for GPU, cannot load it to uncompressed format. You can only "
            "render such image.");
}

TEST(OstrelImagesLoading, AddAndStripAlphaVar) {
  std::unique_ptr<TEncodedImage> img = std::make_unique<TRGBImage>(1, 1);
  ImageAddAlphaVar(img);
  EXPECT_TRUE(img->Is<TRGBAlphaImage>());
  // The address is kept to prove that an image which already has alpha is left in place and not
  // replaced by an equal copy.
  const TEncodedImage* same = img.get();
  ImageAddAlphaVar(img);
  EXPECT_EQ(img.get(), same);
  ImageStripAlphaVar(img);
  EXPECT_TRUE(img->Is<TRGBImage>());
  std::unique_ptr<TOstrelImage> grey = std::make_unique<TGrayscaleImage>(1, 1);
  // The overload for the uncompressed base pointer is tested with grey, which gains and loses
  // alpha without becoming RGB.
  ImageAddAlphaVar(grey);
  EXPECT_TRUE(grey->Is<TGrayscaleAlphaImage>());
  ImageStripAlphaVar(grey);
  EXPECT_TRUE(grey->Is<TGrayscaleImage>());
  std::unique_ptr<TEncodedImage> floats = std::make_unique<TRGBFloatImage>(1, 1);
  // There is no float class with alpha to convert to, so this raises an internal error.
  EXPECT_THAT(MessageOf<EInternalError>([&] { ImageAddAlphaVar(floats); }),
              EndsWith("ImageAddAlphaVar not possible for this image class: TRGBFloatImage"));
}

namespace {

// A temporary directory with files of the fake format ".otst" (MIME "image/x-ostrel-test").
class OstrelImagesUrl : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // of our own.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-images-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    // The extension table is global. With this entry a URL ending in .otst resolves to the fake
    // MIME type, which the lookup below recognizes; TearDown removes it again.
    UriMimeExtensions().SetItems(".otst", "image/x-ostrel-test");
    ResetReader(C<TRGBImage>());
    GSaved.clear();
    Row = FakeRow(TImageLoadHandledClasses::lcRGB, TImageSaveHandledClasses::scRGB);
    // Returns a pointer to the fixture's row and not a copy, so a test that changes Row affects
    // the next load or save. The pointer is good only as long as the fixture lives.
    Lookup = [this](std::string_view mime, bool, bool) -> const TImageFormatInfo* {
      return mime == "image/x-ostrel-test" ? &Row : nullptr;
    };
  }
  void TearDown() override {
    // Load events are global as well; one left registered would rewrite the URLs of later tests.
    LoadImageEvents().Clear();
    UriMimeExtensions().Remove(".otst");
    std::filesystem::remove_all(Dir);
  }
  std::string Write(const std::string& name, const std::string& contents) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is returned.
    std::ofstream(Dir + "/" + name, std::ios::binary) << contents;
    return Dir + "/" + name;
  }
  std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir)) names.push_back(e.path().filename());
    // The order of a directory listing is not specified, so the names are sorted to be comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Dir;
  TImageFormatInfo Row{};
  images_internal::TImageFormatLookup Lookup;
};

// The event is a plain function without captures and therefore takes its target from this global.
std::string GRedirectTo;
void RedirectEvent(std::string& url) { url = GRedirectTo; }
void SuffixEvent(std::string& url) { url += ".otst"; }

}  // namespace

TEST_F(OstrelImagesUrl, LoadEventsRedirectAndSetTheUrl) {
  const std::string real = FileNameToUrl(Write("real.otst", "x"));
  GRedirectTo = FileNameToUrl(Dir + "/real");
  const TLoadImageEvent redirect = TLoadImageEvent::Make(&RedirectEvent);
  // Events run in the order they were added, each on the result of the one before: missing.otst
  // becomes real, and the suffix makes it real.otst. In the reverse order the suffix would be
  // lost.
  LoadImageEvents().Add(redirect);
  LoadImageEvents().Add(TLoadImageEvent::Make(&SuffixEvent));  // sees the redirected URL
  const std::string asked = FileNameToUrl(Dir + "/missing.otst");
  EXPECT_EQ(ApplyLoadImageEvents(asked), real);
  auto img = images_internal::LoadFromUrl(asked, {}, {}, Lookup);
  // The image carries the URL it was really loaded from, while the caller's string stays as it
  // was.
  EXPECT_EQ(img->URL(), real);
  EXPECT_EQ(asked, FileNameToUrl(Dir + "/missing.otst"));

  // The event was kept in a variable because removal finds the entry by comparing it with the one
  // that was added.
  LoadImageEvents().Remove(redirect);
  LoadImageEvents().Remove(redirect);  // absent: nothing happens
  EXPECT_EQ(LoadImageEvents().Count(), 1);
  EXPECT_EQ(ApplyLoadImageEvents("a"), "a.otst");
}

TEST_F(OstrelImagesUrl, LoadErrorsNameTheUrl) {
  const std::string url = FileNameToUrl(Write("bad.otst", "x"));
  const std::string prefix = "Error loading image from URL \"" + UrlForDisplay(url) + "\": ";
  GReader.Fail = [] { throw EInvalidImageFormat("broken header"); };
  // Errors about the image or its stream are raised again with the URL in front but with their own
  // class, so callers can go on catching the specific class.
  EXPECT_EQ(MessageOf<EInvalidImageFormat>([&] { images_internal::LoadFromUrl(url, {}, {}, Lookup); }),
            prefix + "broken header");
  GReader.Fail = [] { throw EReadError(); };
  EXPECT_EQ(MessageOf<EReadError>([&] { images_internal::LoadFromUrl(url, {}, {}, Lookup); }),
            prefix + "Stream read error");
  GReader.Fail = [] { throw ECheckFailed("not mine"); };
  // An exception outside those kinds must keep its text exactly; wrapping it would make a failed
  // check look like a bad file.
  EXPECT_EQ(MessageOf<ECheckFailed>([&] { images_internal::LoadFromUrl(url, {}, {}, Lookup); }), "not mine");
  GReader.Fail = nullptr;
  EXPECT_EQ(MessageOf<EUnableToLoadImage>(
                [&] { images_internal::LoadFromUrl(url, ImageClasses<TGrayscaleAlphaImage>(), {}, Lookup); }),
            prefix + "LoadEncodedImage cannot load this image file format to required class [TGrayscaleAlphaImage]");

  const std::string text = FileNameToUrl(Write("notes.txt", "hello"));
  // Goes through the public function and the real format table, where the type of a .txt file is
  // not an image type.
  EXPECT_THAT(MessageOf<EImageFormatNotSupported>([&] { LoadEncodedImage(text); }),
              StartsWith("Error loading image from URL \"" + UrlForDisplay(text) + "\": Unrecognized image MIME type: \""));
  // The download's own error passes unchanged.
  const std::string missing = FileNameToUrl(Dir + "/missing.otst");
  EXPECT_THAT(MessageOf<EDownloadError>([&] { images_internal::LoadFromUrl(missing, {}, {}, Lookup); }),
              Not(HasSubstr("Error loading image")));

  // The profiler measurement is closed whether or not the load succeeded.
  Profiler().Enabled = true;
  const int64_t before = Profiler().Times.Count();
  GReader.Fail = [] { throw EInvalidImageFormat("again"); };
  EXPECT_THROW(images_internal::LoadFromUrl(url, {}, {}, Lookup), EInvalidImageFormat);
  // Profiling is global and is switched off before the assertions, so that a failing ASSERT cannot
  // leave it on for other tests.
  Profiler().Enabled = false;
  ASSERT_EQ(Profiler().Times.Count(), before + 1);
  EXPECT_EQ(Profiler().Times.Last()->Description, "Loading \"" + UrlForDisplay(url) + "\" (OstrelImages)");
  EXPECT_TRUE(Profiler().Times.Last()->Finished);
  // An entry left on the stack by the failed load would make later measurements its children.
  EXPECT_EQ(Profiler().CurrentStack.Count(), 0);
}

TEST(OstrelImagesSaving, ClassRoadsAndRefusals) {
  using S = TImageSaveHandledClasses;
  const std::string refused = "Saving image not possible: Cannot save image class ";
  struct TCase {
    S Saved;
    // Images are made on demand because a table in an initializer list copies its rows, and a
    // unique_ptr cannot be copied while a function can.
    std::function<std::unique_ptr<TEncodedImage>()> Make;
    std::string Written;  // the class the writer received, or the refusal
  };
  auto rgb = [] { return std::make_unique<TRGBImage>(1, 1); };
  auto rgba = [] { return std::make_unique<TRGBAlphaImage>(1, 1); };
  auto grey = [] { return std::make_unique<TGrayscaleImage>(1, 1); };
  auto floats = [] {
    auto f = std::make_unique<TRGBFloatImage>(1, 1);
    f->Clear(Vector3(0.5f, 0.5f, 0.5f));
    return f;
  };
  auto gpu = [] { return std::make_unique<TGPUCompressedImage>(4, 4, 1, TTextureCompression::tcDxt1_RGB); };
  const TCase cases[] = {
      {S::scRGB, rgb, "TRGBImage"},
      {S::scRGB, floats, "TRGBImage"},
      {S::scRGB, grey, refused + "TGrayscaleImage to this format"},
      {S::scRGB, rgba, refused + "TRGBAlphaImage to this format"},
      {S::scG_GA_RGB_RGBA, grey, "TGrayscaleImage"},
      {S::scG_GA_RGB_RGBA, floats, "TRGBImage"},
      {S::scG_GA_RGB_RGBA, gpu, refused + "TGPUCompressedImage to this format"},
      {S::scG_GA_RGB_RGBA_GPUCompressed, gpu, "TGPUCompressedImage"},
      {S::scRGB_RGBFloat, floats, "TRGBFloatImage"},
      {S::scRGB_RGBFloat, rgba, refused + "TRGBAlphaImage to this format"},
  };
  for (const TCase& c : cases) {
    GSaved.clear();
    const TImageFormatInfo row = FakeRow(TImageLoadHandledClasses::lcRGB, c.Saved);
    auto image = c.Make();
    TStringStream stream;
    const std::string error = MessageOf<EImageSaveError>([&] { images_internal::SaveWithFormat(*image, row, stream); });
    // Joins both outcomes into one text: the class name when exactly one write happened without an
    // error, otherwise the message. A save that neither wrote nor failed yields an empty text and
    // does not match.
    EXPECT_EQ(error.empty() && GSaved.size() == 1 ? GSaved[0] : error, c.Written);
  }
  const TImageFormatInfo noWriter =
      FakeRow(TImageLoadHandledClasses::lcRGB, TImageSaveHandledClasses::scRGB, &FakeLoad, nullptr);
  TStringStream stream;
  // The class is one the format accepts, so only the null writer can be the cause of the refusal.
  EXPECT_EQ(MessageOf<EImageSaveError>([&] { images_internal::SaveWithFormat(*rgb(), noWriter, stream); }),
            "Saving image class TRGBImage not implemented");
}

TEST_F(OstrelImagesUrl, SavingReplacesTheFileOnlyOnSuccess) {
  TRGBImage img(1, 1);
  const std::string target = Write("out.otst", "old contents");
  // The mode 0640 is set to see that replacing the contents keeps the permissions of the file that
  // was there.
  chmod(target.c_str(), 0640);
  images_internal::SaveToUrl(img, FileNameToUrl(target), Lookup);
  EXPECT_EQ(Read(target), "saved");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  images_internal::SaveToUrl(img, Dir + "/new.otst", Lookup);  // a plain file name
  EXPECT_EQ(Read(Dir + "/new.otst"), "saved");

  // Refused before opening: the target stays as it was, no file is left behind.
  Write("out.otst", "old contents");
  TGrayscaleImage grey(1, 1);
  // The row handles RGB only, so grey is refused by its class before a byte is written.
  EXPECT_THROW(images_internal::SaveToUrl(grey, FileNameToUrl(target), Lookup), EImageSaveError);
  // A writer failing half-way: the same.
  Row.Save = [](const TEncodedImage&, TStream& s) {
    // Some bytes are written before the error, so the old contents survive only if the output goes
    // elsewhere until it is complete. The directory listing below shows that this partial output
    // is removed too.
    s.WriteBuffer("partial", 7);
    throw EWriteError();
  };
  EXPECT_THROW(images_internal::SaveToUrl(img, FileNameToUrl(target), Lookup), EWriteError);
  EXPECT_EQ(Read(target), "old contents");
  EXPECT_EQ(Files(), (std::vector<std::string>{"new.otst", "out.otst"}));

  // A failure of the file road is the image save error naming the file.
  Row = FakeRow(TImageLoadHandledClasses::lcRGB, TImageSaveHandledClasses::scRGB);
  EXPECT_EQ(MessageOf<EImageSaveError>([&] { images_internal::SaveToUrl(img, Dir + "/no/such/dir/a.otst", Lookup); }),
            "Cannot save image \"" + Dir + "/no/such/dir/a.otst\": No such file or directory");
  // No writable format: the registry's refusal names MIME type and URL.
  EXPECT_EQ(MessageOf<EImageSaveError>([&] { SaveImage(img, Dir + "/a.ktx"); }),
            "Unknown image MIME type \"image/ktx\", cannot save URL \"" + Dir +
                "/a.ktx\". Make sure the filename/URL you want to save has one of the recognized extensions");
  EXPECT_EQ(Files(), (std::vector<std::string>{"new.otst", "out.otst"}));
}

TEST_F(OstrelImagesUrl, FileNamesWithHashPercentSpacesAndNonAscii) {
  // Through the registry's own BMP and PPM rows: saved and loaded by the plain file name and by
  // the file's URL ("a%23b.bmp" is the file a#b.bmp, never "a" with an anchor).
  TRGBImage img(2, 1);
  *img.PixelPtr(0, 0) = TVector3Byte(10, 20, 30);
  *img.PixelPtr(1, 0) = TVector3Byte(40, 50, 60);
  // "c%23d.ppm" contains a literal percent sign in its file name, so decoding it as a URL would
  // look for c#d.ppm. The other names cover an anchor sign, a bare percent, spaces and UTF-8
  // bytes.
  for (const char* name : {"a#b.bmp", "c%23d.ppm", "100% e.bmp", "sp ace#.ppm", "\xC3\xBCn\xC3\xAF#\xE2\x82\xAC.bmp"}) {
    SCOPED_TRACE(name);
    const std::string fileName = Dir + "/" + name, url = FileNameToUrl(fileName);
    const std::string mimeType = EndsStr(".bmp", name) ? "image/bmp" : "image/x-portable-pixmap";
    // The URL form must give the type before the file exists, while the plain name is asked below,
    // once the file is there.
    EXPECT_EQ(UrlMimeType(url), mimeType);
    for (const std::string& saveAs : {fileName, url}) {
      // Removing the file first means that its existence afterwards proves this save, and not the
      // one from the other spelling.
      std::filesystem::remove(fileName);
      SaveImage(img, saveAs);
      ASSERT_TRUE(std::filesystem::exists(fileName)) << saveAs;
      EXPECT_EQ(UrlMimeType(fileName), mimeType);  // the plain name of the existing file
      // Both spellings are loaded after each save, so the four combinations have to lead to the
      // same file on disk.
      for (const std::string& loadAs : {fileName, url}) {
        std::unique_ptr<TOstrelImage> back = LoadImage(loadAs, ImageClasses<TRGBImage>());
        ASSERT_EQ(back->Width(), 2u);
        // 2 x 1 pixels of 3 bytes are 6 bytes, and neither format loses data, so the comparison is
        // exact.
        EXPECT_EQ(std::memcmp(back->RawPixels(), img.RawPixels(), 6), 0) << loadAs;
        // The image keeps the spelling it was asked for and is not normalized to the URL form.
        EXPECT_EQ(back->URL(), loadAs);
      }
    }
  }
  // One file for each of the five names; a spelling decoded wrongly would have created another,
  // such as one cut off at the anchor sign.
  EXPECT_EQ(Files().size(), 5u);  // no temporary file left
}
