/*
 * Tests the PPM, IPLab and RGBE codecs by building small files in memory, loading or saving them
 * and comparing pixels, output bytes or exception messages. Files hold their top row first while
 * the images put y = 0 at the bottom, so the expected values flip between the two orders. Loads go
 * through a MIME type string, and a few checks call a codec function directly to see which image
 * classes it refuses. For bad input the exact exception type and text are usually part of the
 * contract, so rewording a codec message breaks these tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelUtils.h"
#include "OstrelImageCodecsTestSupport.h"
#include "images/OstrelImagesCodecs.h"

using namespace ostrel;
using namespace ostrel::codec_tests;
using ::testing::HasSubstr;

namespace {

// Top-first byte triples of an RGB image.
TBytes RGBRows(const TEncodedImage& image) {
  // Alpha, the fourth byte of each pixel, is dropped here, so comparisons made through this helper
  // can't notice a wrong alpha.
  TBytes rgba = TopDownRGBA(image), rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return rgb;
}

// ---------------------------------------------------------------------------------------------
// PPM

TEST(Ppm, SamplesAndMaximumValues) {
  // Samples are clamped to the maximum, then scaled to 0..255 with the fraction cut off: 7 of 15
  // gives 7 * 255 / 15 = 119, and 50 of 100 gives 127.5, stored as 127. Above 255 a binary sample
  // takes two bytes, high byte first, so 0x80 0x00 is 32768 of 65535 and also gives 127. Exactly
  // one whitespace byte separates the maximum from binary data, which is why the CR LF case ends
  // its header with a lone CR.
  struct TCase {
    const char* Name;
    TBytes File;
    TBytes Expected;  // RGB, top row first
  } cases[] = {
      {"P6 with 255 is copied", Concat("P6\n2 1\n255\n", {1, 2, 3, 250, 251, 252}), {1, 2, 3, 250, 251, 252}},
      {"P6 with comments", Concat("P6 # created by a test\n# another\n1 # w\n1\n255\n", {9, 8, 7}), {9, 8, 7}},
      {"P6 with CR LF", Concat("P6\r\n1 1\r\n255\r", {9, 8, 7}), {9, 8, 7}},
      {"P6 with 15", Concat("P6\n1 1\n15\n", {15, 7, 0}), {255, 119, 0}},
      {"P6 clamps above the maximum", Concat("P6\n1 1\n100\n", {200, 100, 50}), {255, 255, 127}},
      {"P6 with 65535", Concat("P6\n1 1\n65535\n", {0x80, 0x00, 0xFF, 0xFF, 0, 1}), {127, 255, 0}},
      {"P3", Concat("P3\n# text samples\n2 1 255\n1 2 3\n# between\n 4 5 6"), {1, 2, 3, 4, 5, 6}},
      {"P3 with 15 and clamping", Concat("P3 1 1 15 15 7 99"), {255, 119, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TEncodedImage> image = Load(c.File, "image/x-portable-pixmap");
    EXPECT_TRUE(image->Is<TRGBImage>());
    EXPECT_EQ(RGBRows(*image), c.Expected);
  }
  // Rows are stored top first.
  std::unique_ptr<TEncodedImage> two = Load(Concat("P6 1 2 255\n", {1, 1, 1, 2, 2, 2}), "image/x-portable-pixmap");
  // y = 0 is the bottom row, so it holds the second triple of the file.
  EXPECT_TRUE(SameRGBA(PixelRGBA(*two, 0, 0), TVector4Byte(2, 2, 2, 255)));
}

TEST(Ppm, BadFiles) {
  auto load = [](const TBytes& b) { Load(b, "image/x-portable-pixmap"); };
  EXPECT_EQ(MessageOf<ECheckFailed>([&] { load(Concat("P5\n1 1 255\n", {1})); }),
            "Not a PPM beginning : signature is P5 (#80 #53)");
  EXPECT_EQ(MessageOf<ECheckFailed>([&] { load(Concat("P6#\n1 1 255\n", {1, 2, 3})); }),
            "no whitespace after PPM signature");
  EXPECT_EQ(MessageOf<EConvertError>([&] { load(Concat("P6\n1 x 255\n", {1, 2, 3})); }), "'x' is not a valid integer value");
  EXPECT_EQ(MessageOf<EInvalidPPM>([&] { load(Concat("P6\n1 1 0\n", {1, 2, 3})); }),
            "Invalid PPM: maximum value 0 is not within 1..65535");
  EXPECT_EQ(MessageOf<EInvalidPPM>([&] { load(Concat("P6\n1 1 65536\n", {1, 2, 3})); }),
            "Invalid PPM: maximum value 65536 is not within 1..65535");
  EXPECT_EQ(MessageOf<EInvalidPPM>([&] { load(Concat("P3\n1 1 255\n1 -2 3")); }), "Invalid PPM: sample -2 is out of range");
  // No samples follow this header, so getting the size message shows that 10,000,000,000 pixels
  // are refused before any sample is read.
  EXPECT_THAT(MessageOf<EInvalidImageFormat>([&] { load(Concat("P6\n100000 100000 255\n")); }), HasSubstr("Image too large"));
  // 256 million pixels pass the size limit, so the failure comes from the missing data instead.
  EXPECT_EQ(MessageOf<EReadError>([&] { load(Concat("P6\n16000 16000 255\n", {1, 2, 3})); }), "Stream read error");
  // An empty image of many rows comes back at once.
  std::unique_ptr<TEncodedImage> empty = Load(Concat("P6 0 4000000000 255\n"), "image/x-portable-pixmap");
  EXPECT_TRUE(empty->IsEmpty());
  // This height is above the signed 32-bit maximum of 2147483647 and must survive unchanged even
  // though the width is zero.
  EXPECT_EQ(empty->Height(), 4000000000u);
  const TBytes good = Concat("P6\n2 2\n255\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // Tries each proper prefix, from the empty file to one lacking only its last byte, so cuts
  // inside the signature, the numbers and the samples must all throw.
  for (size_t n = 0; n < good.size(); ++n) {
    const TBytes cut(good.begin(), good.begin() + n);
    EXPECT_THROW(load(cut), Exception) << n;
  }
}

TEST(Ppm, Writing) {
  TRGBImage image(2, 1);
  image.PixelPtr(0, 0)[0] = TVector3Byte(1, 2, 3);
  image.PixelPtr(1, 0)[0] = TVector3Byte(4, 5, 6);
  EXPECT_EQ(Save(image, "image/x-portable-pixmap"), Concat("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}));
  // With two rows the order becomes visible: the pixel at y = 1 is the top one and must be written
  // first.
  TRGBImage tall(1, 2);
  tall.PixelPtr(0, 0)[0] = TVector3Byte(1, 1, 1);
  tall.PixelPtr(0, 1)[0] = TVector3Byte(2, 2, 2);
  EXPECT_EQ(Save(tall, "image/x-portable-pixmap"), Concat("P6\n1 2\n255\n", {2, 2, 2, 1, 1, 1}));
  TMemoryStream stream;
  EXPECT_EQ(MessageOf<EImageSaveError>([&] { SavePPM(TGrayscaleImage(1, 1), stream); }),
            "Saving to PPM image class TGrayscaleImage not possible");
}

// ---------------------------------------------------------------------------------------------
// IPLab

TBytes Ipl(uint32_t width, uint32_t height, const std::vector<uint16_t>& samples, uint8_t format = 0,
           uint16_t typeFlag = 6) {
  // The header is 2120 bytes, zero except for the fields set below, and the samples start right
  // after it. The number of samples isn't checked against width and height, which lets a test
  // build a truncated file.
  TBytes b(2120, 0);
  b[4] = format;
  b[5] = uint8_t(typeFlag), b[6] = uint8_t(typeFlag >> 8);
  // Both sizes are stored low byte first, width in bytes 7 to 10 and height in 11 to 14.
  for (int i = 0; i < 4; ++i) b[7 + i] = uint8_t(width >> (8 * i)), b[11 + i] = uint8_t(height >> (8 * i));
  for (uint16_t s : samples) b.push_back(uint8_t(s)), b.push_back(uint8_t(s >> 8));
  return b;
}

TEST(IPLab, Reading) {
  std::unique_ptr<TEncodedImage> image = Load(Ipl(2, 2, {0x1234, 0xFF00, 0x0099, 0x8000}), "image/x-ipl");
  ASSERT_TRUE(image->Is<TRGBImage>());
  // Only the high byte of each 16-bit sample is kept and repeated in all three channels: 0x1234
  // becomes 0x12, and 0x0099 becomes 0.
  EXPECT_EQ(RGBRows(*image), (TBytes{0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0x80, 0x80}));
  EXPECT_EQ(MessageOf<ECheckFailed>([] { Load(Ipl(1, 1, {0}, 1), "image/x-ipl"); }), "IPLab file format should be 0");
  EXPECT_EQ(MessageOf<ECheckFailed>([] { Load(Ipl(1, 1, {0}, 0, 5), "image/x-ipl"); }),
            "IPLab file typeflag not supported");
  EXPECT_EQ(MessageOf<EReadError>([] { Load(Ipl(2, 2, {1, 2, 3}), "image/x-ipl"); }), "Stream read error");
  // In 32-bit arithmetic this width times height wraps to 1, so a size check done that way would
  // let the file through.
  EXPECT_THAT(MessageOf<EInvalidImageFormat>([] { Load(Ipl(0xFFFFFFFF, 0xFFFFFFFF, {}), "image/x-ipl"); }),
              HasSubstr("Image too large"));
}

// ---------------------------------------------------------------------------------------------
// RGBE

const std::string RgbeHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

TEST(Rgbe, WritingAndReadingFloats) {
  // The three channels share one exponent byte, biased by 128. For the first pixel it is 129, a
  // factor of 2, so 1 is stored as 128 (128 / 256 * 2), 0.5 as 64 and 0.25 as 32. The last pixel
  // is too dark to keep and is written as four zeros, just like black.
  TRGBFloatImage image(3, 1);
  image.PixelPtr(0, 0)[0] = Vector3(1, 0.5f, 0.25f);
  image.PixelPtr(1, 0)[0] = Vector3(0, 0, 0);
  image.PixelPtr(2, 0)[0] = Vector3(0.00005f, 0, 0);
  // The application name ends up in the SOFTWARE line, so it is fixed while saving and then put
  // back for other tests.
  const std::string oldName = ApplicationName();
  ApplicationProperties()->SetApplicationName("rgbe-test");
  const TBytes bytes = Save(image, "image/vnd.radiance");
  ApplicationProperties()->SetApplicationName(oldName);
  EXPECT_EQ(bytes, Concat("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nSOFTWARE=rgbe-test\n\n-Y 1 +X 3\n",
                          {128, 64, 32, 129, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::unique_ptr<TEncodedImage> back = Load(bytes, "image/vnd.radiance");
  ASSERT_TRUE(back->Is<TRGBFloatImage>());
  const TVector3 p = static_cast<const TRGBFloatImage&>(*back).PixelPtr(0, 0)[0];
  EXPECT_EQ(p.Data[0], 1.0f);
  EXPECT_EQ(p.Data[1], 0.5f);
  EXPECT_EQ(p.Data[2], 0.25f);

  // Asking for a byte image rounds to nearest, unlike the PPM scaling: 0.5 * 255 = 127.5 becomes
  // 128 and 63.75 becomes 64.
  std::unique_ptr<TEncodedImage> bytesImage = Load(bytes, "image/vnd.radiance", ImageClasses<TRGBImage>());
  ASSERT_TRUE(bytesImage->Is<TRGBImage>());
  EXPECT_TRUE(SameRGBA(PixelRGBA(*bytesImage, 0, 0), TVector4Byte(255, 128, 64, 255)));

  auto stream = StreamOf(bytes);
  EXPECT_EQ(MessageOf<EUnableToLoadImage>([&] { LoadRGBE(*stream, ImageClasses<TGrayscaleImage>()); }),
            "Cannot load RGBE file to required class [TGrayscaleImage]");
  TMemoryStream out;
  EXPECT_EQ(MessageOf<EImageSaveError>([&] { SaveRGBE(TGrayscaleImage(1, 1), out); }),
            "Saving to RGBE image class TGrayscaleImage not possible");
}

// The same 2 x 2 picture in the flat, the newer run-length and the older run-length forms
// (rows top first).
TEST(Rgbe, RunLengthFormsReadAsFlat) {
  const TBytes top = {10, 20, 30, 130, 10, 20, 30, 130}, bottom = {1, 2, 3, 128, 5, 6, 7, 128};
  TBytes flat = top;
  flat.insert(flat.end(), bottom.begin(), bottom.end());
  // Each row starts with 2, 2 and its width, high byte first, followed by the red, green, blue and
  // exponent bytes as four separate sequences. A count above 128 repeats the next byte count - 128
  // times, so 130, 10 means two tens; a smaller count such as 2 is followed by that many literal
  // bytes.
  const TBytes newer = {2, 2, 0, 2, 130, 10, 130, 20, 130, 30, 130, 130,         // top: runs
                        2, 2, 0, 2, 2, 1, 5, 2, 2, 6, 2, 3, 7, 130, 128};        // bottom: literals and a run
  const TBytes older = {10, 20, 30, 130, 1, 1, 1, 1, 1, 2, 3, 128, 5, 6, 7, 128};  // 1,1,1,1 repeats once
  const std::string size = "-Y 2 +X 2\n";
  std::unique_ptr<TEncodedImage> expected = Load(Concat(RgbeHeader + size, flat), "image/vnd.radiance");
  for (const TBytes* form : {&newer, &older}) {
    std::unique_ptr<TEncodedImage> image = Load(Concat(RgbeHeader + size, *form), "image/vnd.radiance");
    // Compares raw floats bit for bit, so all the forms must decode through the same arithmetic.
    EXPECT_EQ(std::memcmp(image->RawPixels(), expected->RawPixels(), expected->Size()), 0);
  }
  // Header lines ending in CR LF.
  std::unique_ptr<TEncodedImage> crlf =
      Load(Concat("#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 2\r\n", flat), "image/vnd.radiance");
  EXPECT_EQ(std::memcmp(crlf->RawPixels(), expected->RawPixels(), expected->Size()), 0);
  // The top row of the file is the last row of the image.
  EXPECT_EQ(static_cast<const TRGBFloatImage&>(*expected).PixelPtr(0, 1)[0].Data[0],
            Vector3FromRGBE(TVector4Byte(10, 20, 30, 130)).Data[0]);
}

TEST(Rgbe, BadFiles) {
  auto load = [](const TBytes& b) { Load(b, "image/vnd.radiance"); };
  const std::string size = "-Y 1 +X 4\n";
  // A count of zero would cover no pixels, so it is an error.
  EXPECT_EQ(MessageOf<EInvalidRGBE>([&] { load(Concat(RgbeHeader + size, {2, 2, 0, 4, 0})); }),
            "ByteMarker starting RLE run is = 0");
  // 200 - 128 = 72 pixels, far more than the 4 in the row.
  EXPECT_EQ(MessageOf<EInvalidRGBE>([&] { load(Concat(RgbeHeader + size, {2, 2, 0, 4, 200, 1})); }),
            "Invalid RGBE: a run of 72 pixels at pixel 0 passes the end of the scanline of 4 pixels");
  // Three literals fit, then five more would start at pixel 3 of 4.
  EXPECT_EQ(MessageOf<EInvalidRGBE>([&] { load(Concat(RgbeHeader + size, {2, 2, 0, 4, 3, 1, 2, 3, 5, 1, 2, 3, 4, 5})); }),
            "Invalid RGBE: a run of 5 pixels at pixel 3 passes the end of the scanline of 4 pixels");
  // The older form repeats the previous pixel, here 4 times from pixel 1, which is one too many.
  EXPECT_EQ(MessageOf<EInvalidRGBE>([&] { load(Concat(RgbeHeader + size, {1, 2, 3, 4, 1, 1, 1, 4})); }),
            "Invalid RGBE: a run of 4 pixels at pixel 1 passes the end of the scanline of 4 pixels");
  // Markers one after another multiply the count by 256 each time.
  EXPECT_THAT(MessageOf<EInvalidRGBE>([&] { load(Concat(RgbeHeader + size, {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1})); }),
              HasSubstr("a run of 256 pixels at pixel 2"));
  EXPECT_EQ(MessageOf<ECheckFailed>([&] { load(Concat("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n" + size)); }),
            "TODO: reading XYZE images not implemented yet. Use ra_xyze (from Radiance programs) to convert this "
            "image to rgbe.");
  // Only the order of the axes differs from the accepted size line, and that is enough to be
  // refused.
  EXPECT_THROW(load(Concat(RgbeHeader + "+X 4 -Y 1\n")), EDeformatError);
  EXPECT_THAT(MessageOf<EInvalidImageFormat>([&] { load(Concat(RgbeHeader + "-Y 100000 +X 100000\n")); }),
              HasSubstr("Image too large"));
  EXPECT_EQ(MessageOf<EReadError>([&] { load(Concat(RgbeHeader + "-Y 5000 +X 5000\n", {1, 2, 3, 4})); }),
            "Stream read error");
  EXPECT_TRUE(Load(Concat(RgbeHeader + "-Y 2000000000 +X 0\n"), "image/vnd.radiance")->IsEmpty());
  // A complete row of four runs, each 132 - 128 = 4 pixels long, so every shorter prefix lacks
  // something and must throw.
  const TBytes good = Concat(RgbeHeader + size, {2, 2, 0, 4, 132, 1, 132, 2, 132, 3, 132, 4});
  for (size_t n = 0; n < good.size(); ++n) EXPECT_THROW(load(TBytes(good.begin(), good.begin() + n)), Exception) << n;
}

}  // namespace
