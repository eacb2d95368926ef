/*
 * Builds small BMP files byte by byte, loads them through the codec registry and compares the
 * pixels, the errors and the logged warnings with expected ones. TBmp turns a few fields into the
 * bytes of a file, LoadBmp reads them, and ExpectPixels checks the result as RGBA whatever class
 * came back. Files are mostly stored bottom row first while the expected pixels are listed top row
 * first, so the order of rows matters in each case. The last test goes the other way and checks
 * the bytes that saving gives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "OstrelImageCodecsTestSupport.h"
#include "images/OstrelImagesCodecs.h"

using namespace ostrel;
using namespace ostrel::codec_tests;
using ::testing::HasSubstr;

namespace {

// Overwrites two bytes in place, low byte first; `b` must already reach past `at` + 1, and bits of
// `v` above 16 are dropped.
void Put16(TBytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(TBytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// Nothing here checks that the fields agree with each other, and the tests of bad files depend on
// that.
struct TBmp {
  uint16_t Bits = 24;
  int32_t Width = 1, Height = 1;
  uint32_t HeaderSize = 40, ColorsUsed = 0, Compression = 0;
  std::vector<TVector3Byte> Palette;  // red, green, blue
  std::vector<TBytes> Rows;           // file rows in file order, pixel bytes without padding

  // With a 40-byte header and two colours the palette starts at 54 and the rows at 62. The fixed
  // offsets written below reach byte 49, so HeaderSize must be at least 36.
  TBytes Bytes() const {
    const uint32_t paletteOffset = 14 + HeaderSize;
    const uint32_t dataOffset = paletteOffset + uint32_t(Palette.size()) * 4;
    TBytes b(dataOffset, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, dataOffset);
    Put32(b, 14, HeaderSize);
    // The cast keeps the two's complement bits, so a negative width or height reaches the file
    // unchanged.
    Put32(b, 18, uint32_t(Width));
    Put32(b, 22, uint32_t(Height));
    Put16(b, 26, 1);
    Put16(b, 28, Bits);
    Put32(b, 30, Compression);
    Put32(b, 46, ColorsUsed);
    for (size_t i = 0; i < Palette.size(); ++i) {
      // Palette entries are stored blue, green, red, and a fourth byte that stays 0.
      b[paletteOffset + 4 * i] = Palette[i].Data[2];
      b[paletteOffset + 4 * i + 1] = Palette[i].Data[1];
      b[paletteOffset + 4 * i + 2] = Palette[i].Data[0];
    }
    for (const TBytes& r : Rows) {
      b.insert(b.end(), r.begin(), r.end());
      // Pads each row to a multiple of 4: 3 bytes get 1 more, 6 get 2, and 8 get none because of
      // the outer remainder.
      b.resize(b.size() + (4 - r.size() % 4) % 4, 0);
    }
    // The total size is known only after the rows are appended, so this field is filled last.
    Put32(b, 2, uint32_t(b.size()));
    return b;
  }
};

std::unique_ptr<TEncodedImage> LoadBmp(const TBytes& bytes, const TEncodedImageClasses& allowed = {}) {
  return Load(bytes, "image/bmp", allowed);
}

// Row 0 of the result is the bottom one; the rows are given top first here.
void ExpectPixels(const TEncodedImage& image, const std::vector<std::vector<TVector4Byte>>& topFirst) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(image.Height(), topFirst.size());
  for (uint32_t r = 0; r < topFirst.size(); ++r) {
    ASSERT_EQ(image.Width(), topFirst[r].size());
    for (uint32_t x = 0; x < image.Width(); ++x) {
      // For a height of 3, expected row 0 is compared with image row 2.
      const TVector4Byte p = PixelRGBA(image, x, image.Height() - 1 - r);
      const TVector4Byte e = topFirst[r][x];
      EXPECT_TRUE(SameRGBA(p, e)) << "row " << r << " x " << x << ": " << int(p.Data[0]) << " " << int(p.Data[1])
                                  << " " << int(p.Data[2]) << " " << int(p.Data[3]);
    }
  }
}

const TVector3Byte P0(10, 20, 30), P1(200, 210, 220), P2(1, 2, 3), P3(4, 5, 6);
const TVector4Byte C0(10, 20, 30, 255), C1(200, 210, 220, 255), C2(1, 2, 3, 255), C3(4, 5, 6, 255);
const TVector4Byte Black(0, 0, 0, 255);

TEST(Bmp, EveryDepth) {
  struct TCase {
    const char* Name;
    TBmp File;
    std::vector<std::vector<TVector4Byte>> Expected;  // top first
  };
  std::vector<TCase> cases;
  {
    // 1 bit, most significant first; a 10-pixel row takes two bytes. Bottom-up file.
    TBmp f;
    f.Bits = 1, f.Width = 10, f.Height = 2, f.Palette = {P0, P1};
    // The first file row is the bottom one: 10110000 01 gives indices 1 0 1 1 0 0 0 0 0 1, and the
    // low six bits of its second byte are filler. ColorsUsed stays 0, which stands for the full 2
    // colours of this depth.
    f.Rows = {{0b10110000, 0b01000000}, {0xFF, 0xC0}};
    cases.push_back({"1 bit", f,
                     {{C1, C1, C1, C1, C1, C1, C1, C1, C1, C1}, {C1, C0, C1, C1, C0, C0, C0, C0, C0, C1}}});
  }
  {
    // 4 bits, odd width: the low nibble of the last byte is not used.
    TBmp f;
    f.Bits = 4, f.Width = 3, f.Height = 1, f.ColorsUsed = 4, f.Palette = {P0, P1, P2, P3};
    f.Rows = {{0x12, 0x3F}};
    cases.push_back({"4 bits", f, {{C1, C2, C3}}});
  }
  {
    // 8 bits with colours-used 2: index 5 is past the palette and gives black.
    TBmp f;
    f.Bits = 8, f.Width = 3, f.Height = 1, f.ColorsUsed = 2, f.Palette = {P0, P1};
    f.Rows = {{1, 0, 5}};
    cases.push_back({"8 bits", f, {{C1, C0, Black}}});
  }
  {
    // 16 bits: 5 bits each, v * 255 div 31 (1 -> 8, 16 -> 131, 31 -> 255); bit 15 ignored.
    TBmp f;
    f.Bits = 16, f.Width = 2, f.Height = 1;
    f.Rows = {{0x01, 0xFE, 0x00, 0x02}};  // 0xFE01: r 31, g 16, b 1; 0x0200: g 16
    cases.push_back({"16 bits", f, {{TVector4Byte(255, 131, 8, 255), TVector4Byte(0, 131, 0, 255)}}});
  }
  {
    TBmp f;
    f.Bits = 24, f.Width = 2, f.Height = 2;
    // The bytes are blue, green, red, so 3, 2, 1 is C2; this first file row ends up as the bottom
    // row.
    f.Rows = {{3, 2, 1, 6, 5, 4}, {30, 20, 10, 220, 210, 200}};
    cases.push_back({"24 bits", f, {{C0, C1}, {C2, C3}}});
  }
  {
    TBmp f;
    f.Bits = 32, f.Width = 2, f.Height = 1;
    f.Rows = {{3, 2, 1, 0, 6, 5, 4, 128}};
    cases.push_back({"32 bits", f, {{TVector4Byte(1, 2, 3, 0), TVector4Byte(4, 5, 6, 128)}}});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TEncodedImage> image = LoadBmp(c.File.Bytes());
    // Comparing the class descriptions by address asks for exactly this class.
    EXPECT_EQ(&image->ClassInfo(), c.File.Bits == 32 ? &TRGBAlphaImage::StaticClass() : &TRGBImage::StaticClass());
    ExpectPixels(*image, c.Expected);
  }
}

TEST(Bmp, TopDownAndBottomUpGiveTheSameImage) {
  TBmp bottomUp;
  bottomUp.Width = 2, bottomUp.Height = 3;
  bottomUp.Rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}};
  TBmp topDown = bottomUp;
  // A negative height marks a file whose rows run from the top down, hence the reversed rows
  // below.
  topDown.Height = -3;
  topDown.Rows = {bottomUp.Rows[2], bottomUp.Rows[1], bottomUp.Rows[0]};
  EXPECT_EQ(TopDownRGBA(*LoadBmp(bottomUp.Bytes())), TopDownRGBA(*LoadBmp(topDown.Bytes())));
}

TEST(Bmp, AlphaAndTheAllowedClasses) {
  TBmp f;
  f.Bits = 32, f.Width = 1, f.Height = 1, f.Rows = {{3, 2, 1, 0}};
  std::unique_ptr<TEncodedImage> rgba = LoadBmp(f.Bytes());
  EXPECT_TRUE(SameRGBA(PixelRGBA(*rgba, 0, 0), TVector4Byte(1, 2, 3, 0)));  // fully transparent
  // Dropping alpha leaves the colour as stored: a fully transparent 1, 2, 3 becomes an opaque 1,
  // 2, 3, not black.
  std::unique_ptr<TEncodedImage> rgb = LoadBmp(f.Bytes(), ImageClasses<TRGBImage>());
  ASSERT_TRUE(rgb->Is<TRGBImage>() && !rgb->Is<TRGBAlphaImage>());
  EXPECT_TRUE(SameRGBA(PixelRGBA(*rgb, 0, 0), TVector4Byte(1, 2, 3, 255)));
  f.Bits = 24, f.Rows = {{3, 2, 1}};
  std::unique_ptr<TEncodedImage> opaque = LoadBmp(f.Bytes(), ImageClasses<TRGBAlphaImage>());
  ASSERT_TRUE(opaque->Is<TRGBAlphaImage>());
  EXPECT_TRUE(SameRGBA(PixelRGBA(*opaque, 0, 0), TVector4Byte(1, 2, 3, 255)));

  // Calls the BMP reader directly, without the registry. `f` has 24 bits by now, which is why the
  // message says "without alpha channel".
  auto stream = StreamOf(f.Bytes());
  EXPECT_EQ(MessageOf<EUnableToLoadImage>([&] { LoadBMP(*stream, ImageClasses<TGrayscaleImage>()); }),
            "Cannot load BMP file (without alpha channel) to required class [TGrayscaleImage]");
}

// A larger header (here 124 bytes) is warned about; the rows are found through the data
// offset and the palette right after the header.
TEST(Bmp, LargeHeaders) {
  // Must exist before the load, since it restarts the log into its own string.
  TCapturedLog log;
  TBmp f;
  f.HeaderSize = 124, f.Width = 2, f.Height = 1, f.Rows = {{3, 2, 1, 6, 5, 4}};
  ExpectPixels(*LoadBmp(f.Bytes()), {{C2, C3}});
  EXPECT_EQ(log.Count("Warning: BMP: Invalid BMP: Wrong size of a bitmap header --- should be 40, is 124"), 1u);
  TBmp paletted;
  // Here the palette starts at 14 + 108 = 122 and the rows at 130.
  paletted.HeaderSize = 108, paletted.Bits = 8, paletted.Width = 2, paletted.Palette = {P0, P1};
  paletted.ColorsUsed = 2, paletted.Rows = {{1, 0}};
  ExpectPixels(*LoadBmp(paletted.Bytes()), {{C1, C0}});
}

TEST(Bmp, BadFiles) {
  // Applies one change to a fresh, valid 2 x 2 file with 8 bits per pixel, so each case differs
  // from a good file only in that change.
  auto with = [](auto change) {
    TBmp f;
    f.Bits = 8, f.Width = 2, f.Height = 2, f.ColorsUsed = 2, f.Palette = {P0, P1}, f.Rows = {{0, 1}, {1, 0}};
    change(f);
    return f.Bytes();
  };
  TBytes notBm = with([](TBmp&) {});
  // Changed in the finished bytes because TBmp always writes "BM". This error is an ECheckFailed,
  // unlike the EInvalidBMP of the cases below.
  notBm[1] = 'A';
  EXPECT_EQ(MessageOf<ECheckFailed>([&] { LoadBmp(notBm); }), "not a bitmap file (first two bytes <> BM)");
  struct TCase {
    TBytes File;
    std::string Message;
  } cases[] = {
      {with([](TBmp& f) { f.Bits = 2; }), "Wrong bitmap : biBitCount doesn't match any allowed value"},
      {with([](TBmp& f) { f.Compression = 1; }), "TODO: RLE compressed and bitfields bitmaps not implemented yet"},
      {with([](TBmp& f) { f.Compression = 3; }), "TODO: RLE compressed and bitfields bitmaps not implemented yet"},
      {with([](TBmp& f) { f.ColorsUsed = 257; }), "Wrong bitmap : 257 colors used, but 8 bits per pixel allow only 256"},
      {with([](TBmp& f) { f.Bits = 1, f.ColorsUsed = 3; }), "Wrong bitmap : 3 colors used, but 1 bits per pixel allow only 2"},
      {with([](TBmp& f) { f.Width = 0; }), "Wrong bitmap : width must be positive, is 0"},
      {with([](TBmp& f) { f.Width = -2; }), "Wrong bitmap : width must be positive, is -2"},
      {with([](TBmp& f) { f.Height = INT32_MIN; }), "Wrong bitmap : height -2147483648 is not allowed"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MessageOf<EInvalidBMP>([&] { LoadBmp(c.File); }), c.Message);

  // Declared sizes beyond the limit, or beyond the bytes the file has, are refused before
  // anything is allocated.
  EXPECT_THAT(MessageOf<EInvalidImageFormat>([&] { LoadBmp(with([](TBmp& f) { f.Width = 100000, f.Height = -100000; })); }),
              HasSubstr("Image too large"));
  // These sizes pass the limit on dimensions, but 256 000 000 bytes of rows are announced and the
  // file holds only 8.
  EXPECT_EQ(MessageOf<EReadError>([&] { LoadBmp(with([](TBmp& f) { f.Width = 16000, f.Height = 16000; })); }),
            "Stream read error");
  // No rows: an empty image, whatever the width says.
  std::unique_ptr<TEncodedImage> empty = LoadBmp(with([](TBmp& f) { f.Width = 0x48000002, f.Height = 0, f.Rows = {}; }));
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(empty->Width(), 0x48000002u);
}

TEST(Bmp, EveryPrefixRaises) {
  TBmp f;
  f.Bits = 4, f.Width = 5, f.Height = 3, f.ColorsUsed = 3, f.Palette = {P0, P1, P2};
  f.Rows = {{0x01, 0x20, 0x10}, {0, 0, 0}, {1, 1, 1}};
  const TBytes bytes = f.Bytes();
  // The last row may lack its padding; anything shorter is cut.
  for (size_t n = 0; n + 1 < bytes.size(); ++n) {
    // The file has 54 + 12 + 12 = 78 bytes, so `n` stops at 76, where the last pixel byte is
    // missing. The prefix of 77 bytes lacks only padding and is not tried.
    EXPECT_EQ(MessageOf<EReadError>([&] { LoadBmp(TBytes(bytes.begin(), bytes.begin() + n)); }), "Stream read error")
        << n;
  }
}

TEST(Bmp, Writing) {
  TRGBImage image(3, 2);
  image.PixelPtr(0, 0)[0] = TVector3Byte(1, 2, 3);  // bottom row first in the file
  image.PixelPtr(2, 1)[0] = TVector3Byte(7, 8, 9);
  // Sets the remaining pixels too, so the expected bytes do not depend on what a new image holds.
  image.PixelPtr(1, 0)[0] = image.PixelPtr(2, 0)[0] = image.PixelPtr(0, 1)[0] = image.PixelPtr(1, 1)[0] =
      TVector3Byte(0, 0, 0);
  const TBytes bytes = Save(image, "image/bmp");
  ASSERT_EQ(bytes.size(), 12u * 2 + 54);
  TBytes expectedHeader(54, 0);
  expectedHeader[0] = 'B', expectedHeader[1] = 'M';
  Put32(expectedHeader, 2, 78);
  Put32(expectedHeader, 10, 54);
  Put32(expectedHeader, 14, 40);
  Put32(expectedHeader, 18, 3);
  Put32(expectedHeader, 22, 2);
  Put16(expectedHeader, 26, 1);
  Put16(expectedHeader, 28, 24);
  // Offsets 38 and 42 hold the horizontal and vertical resolution in pixels per metre. The image
  // size at 34 stays 0, which the format allows for uncompressed data.
  Put32(expectedHeader, 38, 3779);
  Put32(expectedHeader, 42, 3779);
  EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 54), expectedHeader);
  const TBytes rows(bytes.begin() + 54, bytes.end());
  // Each row is 9 bytes of blue, green, red plus 3 of padding, the bottom row first.
  EXPECT_EQ(rows, (TBytes{3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 0, 0, 0}));
  EXPECT_EQ(TopDownRGBA(*LoadBmp(bytes)), TopDownRGBA(image));

  TMemoryStream stream;
  EXPECT_EQ(MessageOf<EImageSaveError>([&] { SaveBMP(TRGBAlphaImage(1, 1), stream); }),
            "Saving to BMP image class TRGBAlphaImage not possible");
}

}  // namespace
