#include "images/OstrelImagesGeneralCodecs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <jpeglib.h>

#include "base/OstrelContentLimits.h"
#include "base/OstrelUtils.h"
#include "OstrelImageCodecsTestSupport.h"
#include "images/OstrelImagesCodecs.h"

using namespace ostrel;
using namespace ostrel::codec_tests;
using ::testing::HasSubstr;

namespace {

using TPixels = std::vector<TVector4Byte>;  // top row first

// A codec image from RGBA pixels given top row first.
std::unique_ptr<TInternalOstrelCodecImage> CodecImage(uint32_t width, uint32_t height, const TPixels& pixels) {
  auto image = std::make_unique<TInternalOstrelCodecImage>(width, height);
  for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(image->Pixels() + 4 * i, pixels[i].Data, 4);
  return image;
}

TPixels PixelsOf(const TEncodedImage& image) {
  const TBytes b = TopDownRGBA(image);
  TPixels p;
  for (size_t i = 0; i < b.size(); i += 4) p.emplace_back(b[i], b[i + 1], b[i + 2], b[i + 3]);
  return p;
}

bool SamePixels(const TPixels& a, const TPixels& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameRGBA(a[i], b[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Files of the bridged formats, made here

void PutLE16(TBytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void PutBE16(TBytes& b, uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void PutBE32(TBytes& b, uint32_t v) { PutBE16(b, v >> 16), PutBE16(b, v & 0xFFFF); }

// A GIF of palette indices (top row first) with an 8-bit LZW stream that clears the table
// often enough to keep 9-bit codes.
TBytes Gif(uint32_t width, uint32_t height, const std::vector<TVector3Byte>& palette, const TBytes& indices,
           int transparentIndex = -1) {
  TBytes b = BytesOf("GIF89a");
  PutLE16(b, width), PutLE16(b, height);
  b.insert(b.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) {
    const TVector3Byte c = i < int(palette.size()) ? palette[i] : TVector3Byte(0, 0, 0);
    b.insert(b.end(), {c.Data[0], c.Data[1], c.Data[2]});
  }
  if (transparentIndex >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparentIndex), 0});
  b.push_back(0x2C);
  PutLE16(b, 0), PutLE16(b, 0), PutLE16(b, width), PutLE16(b, height);
  b.insert(b.end(), {0, 8});
  TBytes data;
  uint32_t bits = 0;
  int count = 0;
  auto emit = [&](uint32_t code) {
    bits |= code << count;
    count += 9;
    while (count >= 8) data.push_back(uint8_t(bits)), bits >>= 8, count -= 8;
  };
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % 100 == 0) emit(256);
    emit(indices[i]);
  }
  emit(257);
  if (count > 0) data.push_back(uint8_t(bits));
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + i, data.begin() + i + n);
  }
  b.insert(b.end(), {0, 0x3B});
  return b;
}

// LZW data of 8-bit literals as a decoder reads them: 9-bit codes that grow to 12 bits as
// the table fills, then stay at 12 bits with no clear code (a deferred clear, which GIF
// allows: the full table is simply no longer added to).
TBytes LzwLiterals(const TBytes& indices) {
  TBytes data;
  uint32_t bits = 0, next = 258;
  int count = 0, width = 9;
  auto emit = [&](uint32_t code) {
    bits |= code << count;
    count += width;
    while (count >= 8) data.push_back(uint8_t(bits)), bits >>= 8, count -= 8;
  };
  emit(256);
  for (size_t i = 0; i < indices.size(); ++i) {
    emit(indices[i]);
    if (i > 0 && next < 4096 && ++next == (1u << width) && width < 12) ++width;
  }
  emit(257);
  if (count > 0) data.push_back(uint8_t(bits));
  TBytes blocks;
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    blocks.push_back(uint8_t(n));
    blocks.insert(blocks.end(), data.begin() + i, data.begin() + i + n);
  }
  blocks.push_back(0);
  return blocks;
}

// One image of a GIF: its place on the canvas, its rows of indices in file order (pass order
// when interlaced) and the transparent index of its graphic control block (-1: none).
struct TGifFrame {
  uint32_t Left = 0, Top = 0, Width = 1, Height = 1;
  TBytes Indices;
  int Transparent = -1;
  bool Interlace = false;
  uint8_t Disposal = 0;
};

// A GIF89a with a global colour map of 256 entries, background index `background`, and the
// frames in order.
TBytes GifFile(uint32_t width, uint32_t height, const std::vector<TVector3Byte>& palette, uint8_t background,
               const std::vector<TGifFrame>& frames) {
  TBytes b = BytesOf("GIF89a");
  PutLE16(b, width), PutLE16(b, height);
  b.insert(b.end(), {0xF7, background, 0});
  for (int i = 0; i < 256; ++i) {
    const TVector3Byte c = i < int(palette.size()) ? palette[i] : TVector3Byte(0, 0, 0);
    b.insert(b.end(), {c.Data[0], c.Data[1], c.Data[2]});
  }
  for (const TGifFrame& f : frames) {
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t((f.Disposal << 2) | (f.Transparent >= 0 ? 1 : 0)), 10, 0,
                       uint8_t(f.Transparent >= 0 ? f.Transparent : 0), 0});
    b.push_back(0x2C);
    PutLE16(b, f.Left), PutLE16(b, f.Top), PutLE16(b, f.Width), PutLE16(b, f.Height);
    b.insert(b.end(), {uint8_t(f.Interlace ? 0x40 : 0), 8});
    const TBytes data = LzwLiterals(f.Indices);
    b.insert(b.end(), data.begin(), data.end());
  }
  b.push_back(0x3B);
  return b;
}

// An uncompressed 32-bit TGA, rows top first.
TBytes Tga(uint32_t width, uint32_t height, const TPixels& pixels) {
  TBytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(b, width), PutLE16(b, height);
  b.insert(b.end(), {32, 0x28});
  for (const TVector4Byte& p : pixels) b.insert(b.end(), {p.Data[2], p.Data[1], p.Data[0], p.Data[3]});
  return b;
}

// An uncompressed 8-bit RGB PSD, rows top first.
TBytes Psd(uint32_t width, uint32_t height, const TPixels& pixels) {
  TBytes b = BytesOf("8BPS");
  PutBE16(b, 1);
  b.insert(b.end(), 6, 0);
  PutBE16(b, 3), PutBE32(b, height), PutBE32(b, width), PutBE16(b, 8), PutBE16(b, 3);
  PutBE32(b, 0), PutBE32(b, 0), PutBE32(b, 0), PutBE16(b, 0);
  for (int c = 0; c < 3; ++c)
    for (const TVector4Byte& p : pixels) b.push_back(p.Data[c]);
  return b;
}

// A grey PSD with alpha, PackBits-compressed (each row one literal run), rows top first.
TBytes PsdGreyAlpha(uint32_t width, uint32_t height, const TBytes& grey, const TBytes& alpha) {
  TBytes b = BytesOf("8BPS");
  PutBE16(b, 1);
  b.insert(b.end(), 6, 0);
  PutBE16(b, 2), PutBE32(b, height), PutBE32(b, width), PutBE16(b, 8), PutBE16(b, 1);
  PutBE32(b, 0), PutBE32(b, 0), PutBE32(b, 0), PutBE16(b, 1);
  for (uint32_t r = 0; r < 2 * height; ++r) PutBE16(b, width + 1);
  for (const TBytes* channel : {&grey, &alpha})
    for (uint32_t y = 0; y < height; ++y) {
      b.push_back(uint8_t(width - 1));
      b.insert(b.end(), channel->begin() + y * width, channel->begin() + (y + 1) * width);
    }
  return b;
}

// A run-length PCX: 8 bits in `planes` planes (1: palette indices, 3: RGB), rows top first
// as one byte per pixel per plane.
TBytes Pcx(uint32_t width, uint32_t height, unsigned planes, const TBytes& samples,
           const std::vector<TVector3Byte>& palette = {}) {
  const uint32_t bytesPerLine = (width + 1) / 2 * 2;
  TBytes b(128, 0);
  b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = 8;
  b[8] = uint8_t(width - 1), b[9] = uint8_t((width - 1) >> 8), b[10] = uint8_t(height - 1), b[11] = uint8_t((height - 1) >> 8);
  b[65] = uint8_t(planes), b[66] = uint8_t(bytesPerLine), b[67] = uint8_t(bytesPerLine >> 8), b[68] = 1;
  for (uint32_t y = 0; y < height; ++y)
    for (unsigned plane = 0; plane < planes; ++plane)
      for (uint32_t x = 0; x < bytesPerLine; ++x) {
        const uint8_t v = x < width ? samples[(size_t(y) * width + x) * planes + plane] : 0;
        if (v >= 0xC0) b.push_back(0xC1);
        b.push_back(v);
      }
  if (planes == 1) {
    b.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      const TVector3Byte c = i < int(palette.size()) ? palette[i] : TVector3Byte(0, 0, 0);
      b.insert(b.end(), {c.Data[0], c.Data[1], c.Data[2]});
    }
  }
  return b;
}

// A picture with detail in every channel.
std::unique_ptr<TRGBAlphaImage> TestPattern() {
  auto image = std::make_unique<TRGBAlphaImage>(37, 23);
  for (uint32_t y = 0; y < image->Height(); ++y)
    for (uint32_t x = 0; x < image->Width(); ++x)
      image->PixelPtr(x, y)[0] = TVector4Byte(uint8_t(x * 7), uint8_t(y * 11), uint8_t((x * y) % 251), 255);
  return image;
}

const TVector4Byte Red(255, 0, 0, 255), Green(0, 255, 0, 255), Blue(0, 0, 255, 255), White(255, 255, 255, 255),
    Black(0, 0, 0, 255), Grey(128, 128, 128, 255), Clear(0, 0, 0, 0);

// ---------------------------------------------------------------------------------------------
// The bridge

TEST(CodecBridge, FromCodecImageOfEveryClass) {
  // Top row red, green; bottom row blue, white with alpha 100.
  const auto codec = CodecImage(2, 2, {Red, Green, Blue, TVector4Byte(255, 255, 255, 100)});
  TRGBImage rgb;
  rgb.FromCodecImage(*codec);
  EXPECT_TRUE(SamePixels(PixelsOf(rgb), {Red, Green, Blue, White}));
  TRGBAlphaImage rgba;
  rgba.FromCodecImage(*codec);
  EXPECT_TRUE(SamePixels(PixelsOf(rgba), {Red, Green, Blue, TVector4Byte(255, 255, 255, 100)}));
  // Grey weights 54, 183, 19 (div 256): red 53, green 182, blue 18, white 255.
  TGrayscaleImage grey;
  grey.FromCodecImage(*codec);
  EXPECT_EQ(TBytes(grey.Pixels(), grey.Pixels() + 4), (TBytes{18, 255, 53, 182}));  // bottom row first
  TGrayscaleAlphaImage greyAlpha;
  greyAlpha.FromCodecImage(*codec);
  EXPECT_EQ(TBytes(greyAlpha.RawPixels(), greyAlpha.RawPixels() + 8), (TBytes{18, 255, 255, 100, 53, 255, 182, 255}));
  TRGBFloatImage floats;
  EXPECT_EQ(MessageOf<EInternalError>([&] { floats.FromCodecImage(*codec); }),
            EInternalError("FromCodecImage method not implemented for the image class TRGBFloatImage").Message());
}

TEST(CodecBridge, ToCodecImageOfEveryClass) {
  TGrayscaleAlphaImage greyAlpha(1, 2);
  greyAlpha.PixelPtr(0, 0)[0] = TVector2Byte(10, 20);  // bottom
  greyAlpha.PixelPtr(0, 1)[0] = TVector2Byte(30, 40);  // top
  auto codec = greyAlpha.ToCodecImage();
  EXPECT_EQ(TBytes(codec->Pixels(), codec->Pixels() + 8), (TBytes{30, 30, 30, 40, 10, 10, 10, 20}));
  auto firstPixel = [](const TEncodedImage& image) {
    const std::unique_ptr<TInternalOstrelCodecImage> c = image.ToCodecImage();
    return TBytes(c->Pixels(), c->Pixels() + 4);
  };
  TGrayscaleImage grey(1, 1);
  grey.Pixels()[0] = 7;
  EXPECT_EQ(firstPixel(grey), (TBytes{7, 7, 7, 255}));
  TRGBImage rgb(1, 1);
  rgb.Pixels()[0] = TVector3Byte(1, 2, 3);
  EXPECT_EQ(firstPixel(rgb), (TBytes{1, 2, 3, 255}));
  TRGBAlphaImage rgba(1, 1);
  rgba.Pixels()[0] = TVector4Byte(1, 2, 3, 4);
  EXPECT_EQ(firstPixel(rgba), (TBytes{1, 2, 3, 4}));
  EXPECT_EQ(MessageOf<EImageSaveError>([] { TRGBFloatImage(1, 1).ToCodecImage(); }),
            "Cannot convert to the general codecs the images of class TRGBFloatImage");
}

TEST(CodecBridge, ClassChoice) {
  const auto grey = CodecImage(2, 1, {Grey, White});
  const auto greyAlpha = CodecImage(2, 1, {Grey, Clear});
  const auto colour = CodecImage(2, 1, {Red, White});
  const auto colourAlpha = CodecImage(2, 1, {Red, Clear});
  struct TCase {
    const TInternalOstrelCodecImage* Image;
    TEncodedImageClasses Allowed;
    const TClassInfo* Expected;
  } cases[] = {
      {grey.get(), {}, &TGrayscaleImage::StaticClass()},
      {greyAlpha.get(), {}, &TGrayscaleAlphaImage::StaticClass()},
      {colour.get(), {}, &TRGBImage::StaticClass()},
      {colourAlpha.get(), {}, &TRGBAlphaImage::StaticClass()},
      // Not the natural class: the first allowed of RGBA, RGB, grey, grey-alpha.
      {grey.get(), ImageClasses<TRGBAlphaImage, TGrayscaleAlphaImage>(), &TRGBAlphaImage::StaticClass()},
      {colourAlpha.get(), ImageClasses<TGrayscaleAlphaImage, TGrayscaleImage>(), &TGrayscaleImage::StaticClass()},
      // One allowed class is taken as it is.
      {colourAlpha.get(), ImageClasses<TRGBImage>(), &TRGBImage::StaticClass()},
      {grey.get(), ImageClasses<TGrayscaleAlphaImage>(), &TGrayscaleAlphaImage::StaticClass()},
      // A base class allows its descendants: the natural class.
      {greyAlpha.get(), ImageClasses<TOstrelImage>(), &TGrayscaleAlphaImage::StaticClass()},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TOstrelImage> image = CreateFromCodecImage(*c.Image, c.Allowed);
    EXPECT_EQ(&image->ClassInfo(), c.Expected) << image->ClassName() << " for " << ImageClassesToStr(c.Allowed);
  }
  EXPECT_EQ(MessageOf<Exception>([&] { CreateFromCodecImage(*grey, ImageClasses<TGPUCompressedImage, TRGBFloatImage>()); }),
            "Cannot load the general codecs image to any of formats allowed by LoadImage AllowedImageClasses");
  EXPECT_THROW(CreateFromCodecImage(*grey, ImageClasses<TRGBFloatImage>()), EInternalError);
}

// ---------------------------------------------------------------------------------------------
// The formats

TEST(GeneralCodecs, NaturalClassOfEachFormat) {
  const std::vector<TVector3Byte> greys = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}};
  const std::vector<TVector3Byte> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  struct TCase {
    const char* Name;
    TBytes File;
    std::string Mime;
    TEncodedImageClasses Allowed;
    const TClassInfo* Class;
    TPixels Pixels;  // top row first
  } cases[] = {
      {"grey GIF", Gif(2, 2, greys, {0, 1, 2, 1}), "image/gif", {}, &TGrayscaleImage::StaticClass(), {Black, Grey, White, Grey}},
      {"grey GIF, RGBA or grey-alpha allowed", Gif(2, 2, greys, {0, 1, 2, 1}), "image/gif",
       ImageClasses<TRGBAlphaImage, TGrayscaleAlphaImage>(), &TRGBAlphaImage::StaticClass(), {Black, Grey, White, Grey}},
      {"GIF with transparency", Gif(2, 1, colours, {0, 2}, 2), "image/gif", {}, &TRGBAlphaImage::StaticClass(),
       {Red, Clear}},
      {"colour GIF", Gif(3, 1, colours, {0, 1, 2}), "image/gif", {}, &TRGBImage::StaticClass(), {Red, Green, Blue}},
      {"TGA with alpha", Tga(2, 1, {Red, Clear}), "image/x-targa", {}, &TRGBAlphaImage::StaticClass(), {Red, Clear}},
      {"TGA with alpha to RGB", Tga(2, 1, {Red, TVector4Byte(1, 2, 3, 0)}), "image/x-tga", ImageClasses<TRGBImage>(),
       &TRGBImage::StaticClass(), {Red, TVector4Byte(1, 2, 3, 255)}},
      {"PSD", Psd(2, 1, {Red, Blue}), "image/psd", {}, &TRGBImage::StaticClass(), {Red, Blue}},
      // Half-transparent pixels of the merged image are blended over white: 200 at alpha 128
      // was 255 - 55 * 255 / 128 = 146; 0 at alpha 1 cannot be, and stays 0.
      {"grey PSD with alpha", PsdGreyAlpha(4, 1, {10, 200, 30, 0}, {255, 128, 0, 1}), "image/x-photoshop", {},
       &TGrayscaleAlphaImage::StaticClass(),
       {TVector4Byte(10, 10, 10, 255), TVector4Byte(146, 146, 146, 128), TVector4Byte(30, 30, 30, 0),
        TVector4Byte(0, 0, 0, 1)}},
      {"PCX, palette", Pcx(3, 2, 1, {0, 1, 2, 2, 1, 200}, colours), "image/pcx", {}, &TRGBImage::StaticClass(),
       {Red, Green, Blue, Blue, Green, Black}},
      {"PCX, RGB planes", Pcx(1, 2, 3, {255, 0, 0, 200, 201, 202}), "image/x-pcx", {}, &TRGBImage::StaticClass(),
       {Red, TVector4Byte(200, 201, 202, 255)}},
      {"PBM plain", BytesOf("P1\n# bits\n3 2\n0 1 0\n101"), "image/x-portable-bitmap", {}, &TGrayscaleImage::StaticClass(),
       {White, Black, White, Black, White, Black}},
      {"PBM", Concat("P4\n3 2\n", {0b01000000, 0b10100000}), "image/pbm", {}, &TGrayscaleImage::StaticClass(),
       {White, Black, White, Black, White, Black}},
      {"PGM plain", BytesOf("P2 2 1 15 15 99"), "image/x-portable-graymap", {}, &TGrayscaleImage::StaticClass(),
       {White, White}},
      {"PGM 16-bit", Concat("P5 2 1 65535\n", {0x80, 0x00, 0xFF, 0xFF}), "image/x-pgm", {}, &TGrayscaleImage::StaticClass(),
       {TVector4Byte(127, 127, 127, 255), White}},
      {"PPM plain", BytesOf("P3 2 1 255 255 0 0 0 0 255"), "image/x-portable-anymap", {}, &TRGBImage::StaticClass(),
       {Red, Blue}},
      {"PPM", Concat("P6 1 1 255\n", {0, 255, 0}), "image/x-portable-anymap", {}, &TRGBImage::StaticClass(), {Green}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TEncodedImage> image = Load(c.File, c.Mime, c.Allowed);
    EXPECT_EQ(&image->ClassInfo(), c.Class) << image->ClassName();
    const TPixels actual = PixelsOf(*image);
    EXPECT_TRUE(SamePixels(actual, c.Pixels)) << [&] {
      std::string s;
      for (const TVector4Byte& p : actual) s += Format("(%d %d %d %d) ", p.Data[0], p.Data[1], p.Data[2], p.Data[3]);
      return s;
    }();
  }
}

// The first frame of a GIF on its canvas, as giflib decodes it.
TEST(GeneralCodecs, GifFirstFrameOnItsCanvas) {
  const TVector4Byte Bg(10, 20, 30, 255);
  const std::vector<TVector3Byte> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  auto pixels = [](const TBytes& file) { return PixelsOf(*Load(file, "image/gif")); };
  auto text = [](const TPixels& p) {
    std::string s;
    for (const TVector4Byte& v : p) s += Format("(%d %d %d %d) ", v.Data[0], v.Data[1], v.Data[2], v.Data[3]);
    return s;
  };

  // A frame smaller than the canvas, background index 3: the rest is that colour, opaque, in
  // the right channel order; a later frame changes nothing.
  TGifFrame frame;
  frame.Left = frame.Top = 1;
  frame.Width = 2;
  frame.Indices = {0, 1};
  TGifFrame later;
  later.Width = later.Height = 3;
  later.Indices = TBytes(9, 2);
  const TPixels opaque = {Bg, Bg, Bg, Bg, Bg, Red, Green, Bg, Bg, Bg, Bg, Bg};
  std::unique_ptr<TEncodedImage> image = Load(GifFile(4, 3, palette, 3, {frame, later}), "image/gif");
  EXPECT_TRUE(image->Is<TRGBImage>()) << image->ClassName();
  EXPECT_TRUE(SamePixels(PixelsOf(*image), opaque)) << text(PixelsOf(*image));

  // With a transparent index in the first frame, its transparent pixels and the uncovered
  // canvas are transparent, whatever its disposal.
  for (uint8_t disposal : {0, 1, 2, 3}) {
    frame.Transparent = 1;
    frame.Disposal = disposal;
    const TPixels seen = pixels(GifFile(4, 3, palette, 3, {frame}));
    EXPECT_TRUE(SamePixels(seen, {Clear, Clear, Clear, Clear, Clear, Red, Clear, Clear, Clear, Clear, Clear, Clear}))
        << int(disposal) << ": " << text(seen);
  }

  // Interlaced rows come back in order; a frame reaching past the screen grows the canvas.
  TGifFrame interlaced;
  interlaced.Height = 5;
  interlaced.Interlace = true;
  interlaced.Indices = {0, 1, 2, 3, 0};  // rows 0, 4, 2, 1, 3
  EXPECT_TRUE(SamePixels(pixels(GifFile(1, 5, palette, 0, {interlaced})), {Red, Bg, Blue, Red, Green}))
      << text(pixels(GifFile(1, 5, palette, 0, {interlaced})));
  TGifFrame past;
  past.Left = 1;
  past.Indices = {2};
  EXPECT_TRUE(SamePixels(pixels(GifFile(1, 1, palette, 3, {past})), {Bg, Blue}));

  // A long image whose codes stay at 12 bits with no clear code once the table is full.
  TGifFrame big;
  big.Width = big.Height = 100;
  for (int i = 0; i < 10000; ++i) big.Indices.push_back(uint8_t(i % 3));
  const TPixels bigPixels = pixels(GifFile(100, 100, palette, 0, {big}));
  ASSERT_EQ(bigPixels.size(), 10000u);
  for (int i : {0, 1, 2, 5000, 9999}) EXPECT_TRUE(SameRGBA(bigPixels[size_t(i)], i % 3 == 0 ? Red : i % 3 == 1 ? Green : Blue)) << i;

  // No image at all, and data cut inside the frame.
  TBytes empty = GifFile(2, 2, palette, 0, {});
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { Load(empty, "image/gif"); }), "Invalid GIF image: no image in the file");
  TBytes cut = GifFile(100, 100, palette, 0, {big});
  cut.resize(cut.size() / 2);
  EXPECT_THROW(Load(cut, "image/gif"), EImageLoadError);
}

TEST(GeneralCodecs, Jpeg) {
  TRGBImage image(16, 16);
  image.Clear(TVector4Byte(200, 40, 40, 255));
  const TBytes jpeg = Save(image, "image/jpeg");
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(TBytes(jpeg.begin(), jpeg.begin() + 3), (TBytes{0xFF, 0xD8, 0xFF}));
  // Always TRGBImage with every class allowed, even for grey pictures.
  std::unique_ptr<TEncodedImage> back = Load(jpeg, "image/jpeg");
  ASSERT_TRUE(back->Is<TRGBImage>());
  const TVector4Byte p = PixelRGBA(*back, 5, 5);
  EXPECT_NEAR(p.Data[0], 200, 3);
  EXPECT_NEAR(p.Data[1], 40, 3);
  EXPECT_NEAR(p.Data[2], 40, 3);
  TGrayscaleImage grey(8, 8);
  grey.Clear(uint8_t(90));
  std::unique_ptr<TEncodedImage> greyBack = Load(Save(grey, "image/jpeg"), "image/jpg");
  EXPECT_TRUE(greyBack->Is<TRGBImage>());
  std::unique_ptr<TEncodedImage> asGrey = Load(jpeg, "image/jpeg", ImageClasses<TGrayscaleImage>());
  ASSERT_TRUE(asGrey->Is<TGrayscaleImage>());
  EXPECT_NEAR(PixelRGBA(*asGrey, 3, 3).Data[0], (54 * 200 + 183 * 40 + 19 * 40) / 256, 3);

  // RGB and RGBA results are decoded straight into the image; through the codec image
  // (here: RGBA when RGB is not allowed) the pixels are the same.
  std::unique_ptr<TRGBAlphaImage> pattern = TestPattern();
  const TBytes detailed = Save(*pattern, "image/jpeg");
  const TBytes direct = TopDownRGBA(*Load(detailed, "image/jpeg", ImageClasses<TRGBImage>()));
  const TBytes directAlpha = TopDownRGBA(*Load(detailed, "image/jpeg", ImageClasses<TRGBAlphaImage>()));
  std::unique_ptr<TEncodedImage> bridged = Load(detailed, "image/jpeg", ImageClasses<TRGBAlphaImage, TGrayscaleImage>());
  EXPECT_TRUE(bridged->Is<TRGBAlphaImage>());
  EXPECT_EQ(TopDownRGBA(*bridged), direct);
  EXPECT_EQ(directAlpha, direct);
}

// A JPEG file encoded by libjpeg: `configure` after the defaults, `fillRow` gives row y
// (top first) of width x components bytes.
TBytes EncodeJpeg(uint32_t width, uint32_t height, int components, J_COLOR_SPACE colorSpace,
                  const std::function<void(jpeg_compress_struct&)>& configure,
                  const std::function<void(uint32_t y, uint8_t* row)>& fillRow) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width, info.image_height = height;
  info.input_components = components, info.in_color_space = colorSpace;
  jpeg_set_defaults(&info);
  configure(info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(width) * components);
  while (info.next_scanline < info.image_height) {
    fillRow(info.next_scanline, row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  const TBytes file(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return file;
}

TEST(GeneralCodecs, CmykJpeg) {
  // Adobe CMYK is stored inverted: (255, 0, 0, 255) is no cyan, full magenta and yellow, no
  // black, that is red.
  const TBytes file = EncodeJpeg(
      8, 8, 4, JCS_CMYK, [](jpeg_compress_struct& info) { jpeg_set_quality(&info, 100, TRUE); },
      [](uint32_t, uint8_t* row) {
        for (int x = 0; x < 8; ++x) row[4 * x] = 255, row[4 * x + 1] = 0, row[4 * x + 2] = 0, row[4 * x + 3] = 255;
      });
  for (const TEncodedImageClasses& allowed : {TEncodedImageClasses{}, ImageClasses<TGrayscaleAlphaImage, TRGBAlphaImage>()}) {
    std::unique_ptr<TEncodedImage> image = Load(file, "image/jpeg", allowed);
    const TVector4Byte p = PixelRGBA(*image, 4, 4);
    EXPECT_GE(p.Data[0], 250);
    EXPECT_LE(p.Data[1], 5);
    EXPECT_LE(p.Data[2], 5);
    EXPECT_EQ(p.Data[3], 255);
  }
}

// A noisy picture (top row first) encoded by libjpeg with the given luminance sampling
// factors (chroma 1 x 1), one component for grey, progressive or with restart markers.
TBytes NoisyJpeg(uint32_t width, uint32_t height, int hSampling, int vSampling, bool grey = false,
                 bool progressive = false, unsigned restartRows = 0) {
  const int components = grey ? 1 : 3;
  uint32_t seed = 7;
  return EncodeJpeg(
      width, height, components, grey ? JCS_GRAYSCALE : JCS_RGB,
      [&](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, 90, TRUE);
        info.comp_info[0].h_samp_factor = hSampling;
        info.comp_info[0].v_samp_factor = vSampling;
        if (progressive) jpeg_simple_progression(&info);
        info.restart_in_rows = int(restartRows);
      },
      [&](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < width * uint32_t(components); ++x) {
          seed = seed * 1103515245u + 12345u;
          row[x] = uint8_t((x * 3 + y * 5) / 4 + ((seed >> 16) & 63));
        }
      });
}

// The rectangle of an image (bottom row 0) as top-down RGBA bytes.
TBytes PartOf(const TEncodedImage& image, const TRectangle& part) {
  const TBytes all = TopDownRGBA(image);
  TBytes result;
  const size_t stride = size_t(image.Width()) * 4;
  for (int64_t y = part.Top() - 1; y >= part.Bottom; --y) {
    const size_t row = size_t(image.Height() - 1 - y) * stride + size_t(part.Left) * 4;
    result.insert(result.end(), all.begin() + row, all.begin() + row + part.Width * 4);
  }
  return result;
}

TEST(GeneralCodecs, JpegPartHasTheWholeDecodesPixels) {
  struct TFile {
    const char* Name;
    TBytes Bytes;
  };
  const uint32_t w = 203, h = 150;
  const std::vector<TFile> files = {
      {"4:2:0", NoisyJpeg(w, h, 2, 2)},
      {"4:2:2", NoisyJpeg(w, h, 2, 1)},
      {"4:4:4", NoisyJpeg(w, h, 1, 1)},
      {"4:4:0", NoisyJpeg(w, h, 1, 2)},
      {"grey", NoisyJpeg(w, h, 1, 1, true)},
      {"progressive 4:2:0", NoisyJpeg(w, h, 2, 2, false, true)},
      {"restart markers", NoisyJpeg(w, h, 2, 2, false, false, 1)},
  };
  const std::vector<TRectangle> parts = {
      Rectangle(37, 41, 61, 53),   // inside, at odd places
      Rectangle(0, 0, 17, 9),      // the bottom left corner
      Rectangle(150, 120, 53, 30), // the top right corner
      Rectangle(100, 0, 1, h),     // one whole column
      Rectangle(0, 75, w, 1),      // one whole row
      Rectangle(0, 0, w, h),       // everything
      Rectangle(64, 48, 32, 32),   // on block edges
  };
  for (const TFile& file : files) {
    auto whole = Load(file.Bytes, "image/jpeg", ImageClasses<TRGBImage>());
    for (const TRectangle& part : parts) {
      auto stream = StreamOf(file.Bytes);
      std::unique_ptr<TOstrelImage> piece = LoadJPEGPart(*stream, part);
      ASSERT_NE(piece, nullptr) << file.Name;
      ASSERT_TRUE(piece->Is<TRGBImage>());
      ASSERT_EQ(piece->Width(), part.Width);
      ASSERT_EQ(piece->Height(), part.Height);
      EXPECT_EQ(TopDownRGBA(*piece), PartOf(*whole, part))
          << file.Name << " at " << part.Left << "," << part.Bottom << " " << part.Width << "x" << part.Height;
    }
  }
}

// A JPEG read by rows hands out exactly the rows of LoadImage's TRGBImage, in bands of the
// asked size from the top down, new or in the band handed back; what it does not read so
// (CMYK, a receiver that declines, classes without TRGBImage) comes whole, as LoadImage's;
// a file cut short raises LoadImage's error after the rows it holds.
TEST(GeneralCodecs, JpegRowsInBandsAreTheImagesRows) {
  InitializeOstrelDownload();
  InitializeOstrelImages();
  const std::string dir = testing::TempDir();
  const TEncodedImageClasses shown = ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>();
  const auto write = [&](const std::string& name, const TBytes& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  };
  struct TFile {
    const char* Name;
    TBytes Bytes;
  };
  const std::vector<TFile> files = {
      {"4:2:0", NoisyJpeg(61, 150, 2, 2)},
      {"4:4:4", NoisyJpeg(33, 64, 1, 1)},
      {"grey", NoisyJpeg(20, 37, 1, 1, true)},
      {"progressive", NoisyJpeg(45, 70, 2, 2, false, true)},
      {"restart markers", NoisyJpeg(30, 1, 2, 2, false, false, 1)},
  };
  for (const TFile& file : files) {
    const std::string path = write("rows.jpg", file.Bytes);
    const std::unique_ptr<TOstrelImage> expected = LoadImage(path, shown);
    ASSERT_TRUE(expected->Is<TRGBImage>());
    for (uint32_t bandRows : {1u, 7u, 64u})
      for (const bool reuse : {false, true}) {
        SCOPED_TRACE(testing::Message() << file.Name << ", bands of " << bandRows << (reuse ? ", reused" : ""));
        TBandCollector bands;
        bands.Reuse = reuse;
        EXPECT_EQ(LoadImageInRows(path, shown, bands, bandRows), nullptr);
        ASSERT_TRUE(bands.Whole);
        EXPECT_TRUE(bands.Whole->Is<TRGBImage>());
        EXPECT_EQ(TopDownRGBA(*bands.Whole), TopDownRGBA(*expected));
        uint32_t top = expected->Height();
        for (const auto& [bottom, count] : bands.Bands) {
          EXPECT_EQ(bottom + count, top) << "from the top down, without gaps";
          EXPECT_EQ(count, std::min(bandRows, top));
          top = bottom;
        }
        EXPECT_EQ(top, 0u);
        EXPECT_EQ(bands.Reused, reuse ? std::max(0, int(expected->Height() / bandRows) - 1) : 0);
      }
    std::filesystem::remove(path);
  }
  // Whole, as LoadImage gives it: CMYK, a receiver that declines, classes without TRGBImage.
  const TBytes cmyk = EncodeJpeg(
      8, 8, 4, JCS_CMYK, [](jpeg_compress_struct&) {}, [](uint32_t y, uint8_t* row) {
        for (int x = 0; x < 32; ++x) row[x] = uint8_t(x * 7 + y);
      });
  struct TWholeCase {
    const char* Name;
    TBytes Bytes;
    bool Accept;
    TEncodedImageClasses Allowed;
  } wholeCases[] = {
      {"CMYK", cmyk, true, shown},
      {"declined", files[0].Bytes, false, shown},
      {"grey only", files[0].Bytes, true, ImageClasses<TGrayscaleImage>()},
  };
  for (const TWholeCase& c : wholeCases) {
    SCOPED_TRACE(c.Name);
    const std::string path = write("rows-whole.jpg", c.Bytes);
    TBandCollector bands;
    bands.Accept = c.Accept;
    const std::unique_ptr<TOstrelImage> whole = LoadImageInRows(path, c.Allowed, bands, 4);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(bands.Bands.empty());
    const std::unique_ptr<TOstrelImage> expected = LoadImage(path, c.Allowed);
    EXPECT_EQ(&whole->ClassInfo(), &expected->ClassInfo());
    EXPECT_EQ(TopDownRGBA(*whole), TopDownRGBA(*expected));
    std::filesystem::remove(path);
  }
  // Cut at two thirds: the rows it holds, then LoadImage's error.
  const TBytes& full = files[0].Bytes;
  const std::string cut = write("rows-cut.jpg", TBytes(full.begin(), full.begin() + full.size() * 2 / 3));
  TBandCollector partly;
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadImageInRows(cut, shown, partly, 8); }),
            MessageOf<EImageLoadError>([&] { LoadImage(cut, shown); }));
  EXPECT_FALSE(partly.Bands.empty());
  std::filesystem::remove(cut);
}

TEST(GeneralCodecs, JpegPartRefusals) {
  const TBytes jpeg = NoisyJpeg(40, 30, 2, 2);
  // Rectangles not inside the image: the whole decode's job.
  for (const TRectangle& outside : {Rectangle(0, 0, 41, 30), Rectangle(0, 1, 40, 30), Rectangle(-1, 0, 10, 10),
                                    Rectangle(5, 5, 0, 3)})
    EXPECT_EQ(LoadJPEGPart(*StreamOf(jpeg), outside), nullptr);
  // A file cut short above the rectangle, and a damaged header.
  TBytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadJPEGPart(*StreamOf(cut), Rectangle(0, 0, 40, 5)); }),
            "Premature end of JPEG file");
  TBytes damaged = jpeg;
  damaged.resize(12);
  EXPECT_THROW(LoadJPEGPart(*StreamOf(damaged), Rectangle(0, 0, 4, 4)), std::exception);
  // By URL: a PNG file has no part road.
  const std::string dir = testing::TempDir();
  TRGBImage image(8, 8);
  image.Clear(TVector4Byte(1, 2, 3, 255));
  SaveImage(image, dir + "/part.png");
  EXPECT_EQ(LoadImagePart(dir + "/part.png", Rectangle(0, 0, 4, 4)), nullptr);
  SaveImage(image, dir + "/part.jpg");
  std::unique_ptr<TOstrelImage> piece = LoadImagePart(dir + "/part.jpg", Rectangle(2, 2, 4, 4));
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(TopDownRGBA(*piece), PartOf(*LoadImage(dir + "/part.jpg", ImageClasses<TRGBImage>()), Rectangle(2, 2, 4, 4)));
  EXPECT_EQ(piece->URL(), dir + "/part.jpg");
}

// Damaged and oversized files: the part's rows read from what the file holds; data that ends
// before them, and a picture over the image limit, raise the whole decode's errors.
TEST(GeneralCodecs, JpegPartOfDamagedAndOversizedFiles) {
  const uint32_t w = 64, h = 96;
  const TBytes jpeg = NoisyJpeg(w, h, 2, 2);
  const auto whole = Load(jpeg, "image/jpeg", ImageClasses<TRGBImage>());
  // Cut at two thirds: the top rows come first in the file and are all there.
  const TBytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
  const TRectangle top = Rectangle(8, h - 20, 40, 20);
  std::unique_ptr<TOstrelImage> piece = LoadJPEGPart(*StreamOf(cut), top);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(TopDownRGBA(*piece), PartOf(*whole, top));
  // Rows that the file does not hold: the whole decode's error.
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadJPEGPart(*StreamOf(cut), Rectangle(8, 0, 40, 20)); }),
            "Premature end of JPEG file");
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { Load(cut, "image/jpeg", ImageClasses<TRGBImage>()); }),
            "Premature end of JPEG file");
  // A progressive file needs all of its scans for any row.
  const TBytes progressive = NoisyJpeg(w, h, 2, 2, false, true);
  const TBytes progressiveCut(progressive.begin(), progressive.begin() + progressive.size() * 2 / 3);
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadJPEGPart(*StreamOf(progressiveCut), top); }),
            "Premature end of JPEG file");
  // No bytes after the header's start, no bytes at all.
  EXPECT_THROW(LoadJPEGPart(*StreamOf(TBytes(jpeg.begin(), jpeg.begin() + 2)), top), std::exception);
  EXPECT_THROW(LoadJPEGPart(*StreamOf(TBytes{}), top), std::exception);
  // Rectangles whose sums overflow 32 bits are outside too.
  for (const TRectangle& outside :
       {Rectangle(INT32_MAX, 0, UINT32_MAX, 1), Rectangle(0, INT32_MAX, 1, UINT32_MAX), Rectangle(0, 0, UINT32_MAX, h),
        Rectangle(INT32_MIN, INT32_MIN, 4, 4)})
    EXPECT_EQ(LoadJPEGPart(*StreamOf(jpeg), outside), nullptr);
  // CMYK files take the whole decode (its colour conversion).
  const TBytes cmyk = EncodeJpeg(
      16, 16, 4, JCS_CMYK, [](jpeg_compress_struct&) {}, [](uint32_t, uint8_t* row) { std::memset(row, 40, 16 * 4); });
  EXPECT_EQ(LoadJPEGPart(*StreamOf(cmyk), Rectangle(0, 0, 4, 4)), nullptr);
  // The whole image's size counts against the limit, however small the part.
  ContentLimits().ImageByteSize = uint64_t(w) * h * 3 - 1;
  const std::string tooLarge = MessageOf<EImageLoadError>([&] { LoadJPEGPart(*StreamOf(jpeg), Rectangle(0, 0, 4, 4)); });
  const std::string wholeTooLarge =
      MessageOf<EImageLoadError>([&] { Load(jpeg, "image/jpeg", ImageClasses<TRGBImage>()); });
  ResetContentLimits();
  EXPECT_THAT(tooLarge, testing::HasSubstr("exceeds the limit of 18431 bytes"));
  EXPECT_EQ(tooLarge, wholeTooLarge);
  // Read in place from a mapped file that is cut short meanwhile: rows above the cut come
  // from the file, rows past it (zeros now) are refused.
  const uint32_t big = 512;
  const TBytes large = NoisyJpeg(big, big, 2, 2);
  ASSERT_GT(large.size(), 2 * 65536u);  // mapped, not copied
  const std::string_view bytes(reinterpret_cast<const char*>(large.data()), large.size());
  std::string name;
  const TRectangle topRows = Rectangle(0, big - 16, big, 16);
  piece = LoadJPEGPart(*MappedThenCut(bytes, large.size() / 2, name), topRows);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(TopDownRGBA(*piece), PartOf(*Load(large, "image/jpeg", ImageClasses<TRGBImage>()), topRows));
  std::unique_ptr<TStream> cutMapped = MappedThenCut(bytes, large.size() / 2, name);
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadJPEGPart(*cutMapped, Rectangle(0, 0, big, 16)); }),
            CutShortMessage(name));
  // By URL: a missing file raises what LoadImage raises.
  const std::string missing = testing::TempDir() + "/no-such-part.jpg";
  EXPECT_EQ(MessageOf<Exception>([&] { LoadImagePart(missing, Rectangle(0, 0, 4, 4)); }),
            MessageOf<Exception>([&] { LoadImage(missing, ImageClasses<TRGBImage>()); }));
}

TEST(GeneralCodecs, Refusals) {
  auto stream = StreamOf({1, 2, 3});
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadTIFF(*stream, {}); }),
            "Cannot read TIFF (general imaging library not available at compile-time)");
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadJP2(*stream, {}); }),
            "Cannot read JP2 (general imaging library not available at compile-time)");
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadXPM(*stream, {}); }),
            "Cannot read XPM (general imaging library not available at compile-time)");
  TRGBImage image(1, 1);
  for (const char* name : {"GIF", "TGA", "XPM", "PNM"}) {
    const TImageSaveFunc save = std::string(name) == "GIF"   ? &SaveGIF
                                : std::string(name) == "TGA" ? &SaveTGA
                                : std::string(name) == "XPM" ? &SaveXPM
                                                             : &SavePNM;
    EXPECT_EQ(MessageOf<EImageSaveError>([&] { save(image, *stream); }),
              Format("Cannot save %s (general imaging library not available at compile-time)", name));
  }
}

// An uncompressed TGA read in place from a mapped file that is cut short meanwhile: the lost
// pages read as zeros, which must not come back as black pixels.
TEST(GeneralCodecs, FileCutShortWhileMapped) {
  TBytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 24, 0};  // 256 x 256, 24 bits
  tga.resize(tga.size() + 256 * 256 * 3, 0x7F);
  const std::string_view bytes(reinterpret_cast<const char*>(tga.data()), tga.size());
  std::string name;
  EXPECT_EQ(LoadImage(*MappedThenCut(bytes, tga.size(), name), "image/x-tga")->Width(), 256u);
  std::unique_ptr<TStream> stream = MappedThenCut(bytes, tga.size() / 2, name);
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { LoadImage(*stream, "image/x-tga"); }), CutShortMessage(name));
}

TEST(GeneralCodecs, BadFiles) {
  TRGBImage small(3, 2);
  small.Clear(TVector4Byte(10, 200, 30, 255));
  const std::vector<TVector3Byte> colours = {{255, 0, 0}, {0, 255, 0}};
  struct TCase {
    const char* Mime;
    TBytes File;
  } cases[] = {
      {"image/jpeg", Save(small, "image/jpeg")},
      {"image/gif", Gif(3, 2, colours, {0, 1, 0, 1, 0, 1})},
      {"image/x-targa", Tga(2, 1, {Red, Blue})},
      {"image/psd", Psd(2, 2, {Red, Blue, Green, Red})},
      {"image/psd", PsdGreyAlpha(2, 2, {1, 2, 3, 4}, {255, 255, 0, 9})},
      {"image/pcx", Pcx(3, 2, 1, {0, 1, 0, 1, 0, 1}, colours)},
      {"image/x-portable-anymap", Concat("P6 2 1 255\n", {1, 2, 3, 4, 5, 6})},
      {"image/x-portable-anymap", BytesOf("P2 2 1 255 7 8")},
      {"image/x-portable-anymap", Concat("P4 9 1\n", {1, 2})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mime);
    ASSERT_NO_THROW(Load(c.File, c.Mime));
    // Every prefix is refused with a load error; the PCX palette and the GIF trailer are the
    // only parts a reader may do without.
    const size_t spare = std::string(c.Mime) == "image/pcx" ? 769 : std::string(c.Mime) == "image/gif" ? 1 : 0;
    for (size_t n = 0; n + spare < c.File.size(); ++n)
      EXPECT_THROW(Load(TBytes(c.File.begin(), c.File.begin() + n), c.Mime), EImageLoadError) << n;
    // Changed bytes load or raise a load error, never worse.
    for (size_t i = 0; i < c.File.size(); ++i) {
      TBytes bad = c.File;
      bad[i] ^= 0xFF;
      try {
        Load(bad, c.Mime);
      } catch (const EImageLoadError&) {
      }
    }
  }
  // Empty images of many rows come back at once.
  EXPECT_TRUE(Load(BytesOf("P10 2247777773 "), "image/x-portable-bitmap")->IsEmpty());
  EXPECT_EQ(MessageOf<EImageLoadError>([] { Load(BytesOf("P2 1 1 0 0"), "image/x-pgm"); }),
            "Invalid PNM image: maximum value 0 is not within 1..65535");
  EXPECT_THAT(MessageOf<EImageLoadError>([] { Load(Tga(1, 1, {Red}), "image/gif"); }), HasSubstr("wrong signature"));
  TBytes hugeTga = Tga(1, 1, {Red});
  hugeTga[12] = hugeTga[14] = 0x40, hugeTga[13] = hugeTga[15] = 0x1F;  // 8000 x 8000 from 4 bytes of pixels
  EXPECT_EQ(MessageOf<EImageLoadError>([&] { Load(hugeTga, "image/x-targa"); }), "Stream read error");
}

}  // namespace
