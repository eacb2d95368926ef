/*
 * Builds DDS files in memory, loads them as composite images and checks pixels, layout, warnings
 * and error messages, then does the same for saving. TDds holds the header fields and turns them
 * into bytes, Load and LoadError read those bytes, and Saved writes a composite back. The file
 * stores rows from the top down while images keep row 0 at the bottom, so most expected pixels are
 * the file's rows in reverse. Later tests pin checksums of many layouts at each processor level,
 * and compare reading in place from memory with reading through a plain stream.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "files/OstrelDownload.h"
#include "images/OstrelCompositeImage.h"
#include "OstrelImageCodecsTestSupport.h"
#include "OstrelImagesChecksums.h"
#include "OstrelS3TCTestFiles.h"

using namespace ostrel;
using enum TTextureCompression;

namespace {

// Collects the warnings logged while it exists.
struct TWarnings {
  // One entry for each warning, in order, with "category: " in front when the category is not
  // empty.
  std::vector<std::string> Messages;
  // The callback holds `this`, so an object of this type must stay where it was created.
  TWarningEvent Event = TWarningEvent::Make([this](const std::string& category, const std::string& message) {
    Messages.push_back(category.empty() ? message : category + ": " + message);
  });
  TWarnings() { ApplicationProperties()->OnWarning.Add(Event); }
  // Must take the event off again: left registered, it would be called with a pointer to a dead
  // object.
  ~TWarnings() { ApplicationProperties()->OnWarning.Remove(Event); }
};

// Bits for the Flags field. The same number means something else in another field: 0x1000 is
// PixelFormatFlag here, Texture in Caps1 and PositiveY in Caps2, so a constant must go only into
// its own field.
constexpr uint32_t Caps = 0x1, HeightFlag = 0x2, WidthFlag = 0x4, PitchFlag = 0x8, PixelFormatFlag = 0x1000,
                   MipmapCountFlag = 0x20000, LinearSizeFlag = 0x80000, DepthFlag = 0x800000;
// Bits for PfFlags, the flags of the pixel format record.
constexpr uint32_t AlphaPixels = 0x1, FourCCFlag = 0x4, Palette8 = 0x20, RGBFlag = 0x40, Luminance = 0x20000;
// Bits for Caps1.
constexpr uint32_t Complex = 0x8, Texture = 0x1000, MipmapCaps = 0x400000;
// Bits for Caps2. AllSides is the six side bits together, from 0x400 up to 0x8000.
constexpr uint32_t Cubemap = 0x200, PositiveX = 0x400, NegativeX = 0x800, PositiveY = 0x1000, NegativeY = 0x2000,
                   AllSides = 0xFC00, Volume = 0x200000;

// Keeps the four characters in memory order, so on a little-endian machine Put32 writes them to
// the file as they read. The array of 5 counts the terminator, so only literals of four characters
// fit.
uint32_t Code(const char (&s)[5]) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return v;
}

// Appends four bytes, the lowest first, whatever the byte order of the machine.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// A DDS file built field by field; Bytes() gives magic, header, DX10 header and Data.
struct TDds {
  // The defaults describe a plain texture with the four required flags set. Sizes, pixel format
  // and data are left to each test.
  std::string Magic = "DDS ";
  // Pitch is the bytes per row under PitchFlag, and the total size of the first level under
  // LinearSizeFlag.
  uint32_t Size = 124, Flags = Caps | HeightFlag | WidthFlag | PixelFormatFlag, Height = 0, Width = 0, Pitch = 0,
           Depth = 0, MipMapCount = 0;
  // R, G, B and A are bit masks over the pixel value read low byte first; 0 means that the channel
  // is absent.
  uint32_t PfSize = 32, PfFlags = 0, FourCC = 0, Bits = 0, R = 0, G = 0, B = 0, A = 0;
  uint32_t Caps1 = Texture, Caps2 = 0;
  // Empty means that no extra header is written; otherwise the five words start with the DXGI
  // format.
  std::vector<uint32_t> DX10;
  std::string Data;

  // Magic and header take 4 + 28 + 44 + 52 = 128 bytes, so Data starts at 128, or at 148 after
  // five DX10 words. Height is written before width. Tests below read fixed offsets in this
  // layout: 8 for the flags, 20 for the pitch, 80 for the pixel format flags and 84 for the
  // FourCC.
  std::string Bytes() const {
    std::string s = Magic;
    for (uint32_t v : {Size, Flags, Height, Width, Pitch, Depth, MipMapCount}) Put32(s, v);
    for (int i = 0; i < 11; ++i) Put32(s, 0);
    for (uint32_t v : {PfSize, PfFlags, FourCC, Bits, R, G, B, A, Caps1, Caps2, 0u, 0u, 0u}) Put32(s, v);
    for (uint32_t v : DX10) Put32(s, v);
    return s + Data;
  }
};

// Makes an uncompressed colour file without alpha. `data` is taken as given and is not checked
// against the sizes, which lets tests pass too little of it.
TDds Rgb(uint32_t w, uint32_t h, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, std::string data) {
  TDds d;
  d.Width = w;
  d.Height = h;
  d.PfFlags = RGBFlag;
  d.Bits = bits;
  d.R = r;
  d.G = g;
  d.B = b;
  d.Data = std::move(data);
  return d;
}

// Goes straight to the composite without the registry, so callers can look at each image, the
// mipmaps and the sides. Errors pass through to the caller.
std::unique_ptr<TCompositeImage> Load(const std::string& bytes, std::string_view url = "test.dds") {
  auto composite = std::make_unique<TCompositeImage>();
  TStringStream stream(bytes);
  composite->LoadFromStream(stream, url, "image/x-dds");
  return composite;
}

// The EInvalidDDS message of loading `bytes` ("" when it loads).
std::string LoadError(const std::string& bytes) {
  // Only EInvalidDDS is caught. An error of another class escapes and fails the test, so comparing
  // the message also checks the class.
  try {
    Load(bytes);
  } catch (const EInvalidDDS& e) {
    return e.Message();
  }
  return "";
}

std::string Saved(TCompositeImage& composite) {
  TStringStream stream;
  composite.SaveToStream(stream, "image/x-dds");
  return stream.DataString();
}

// Reads four bytes in the machine's own order; the offset counts from the magic.
uint32_t Word(const std::string& s, size_t offset) {
  uint32_t v;
  std::memcpy(&v, s.data() + offset, 4);
  return v;
}

// Gives image `i` as class T. The reference points into the composite, which therefore has to
// outlive it.
template <class T>
T& As(const TCompositeImage& c, int64_t i) {
  auto* image = dynamic_cast<T*>(c.Images()[i]);
  // Throwing ends the test with the class that was found, where a null result would crash it at
  // the first use.
  if (!image) throw std::runtime_error(std::string("image ") + std::to_string(i) + " is " + c.Images()[i]->ClassName());
  return *image;
}

// Six hex digits in the order red, green, blue, so that a failed comparison prints readable
// colours.
std::string Rgb3(const TVector3Byte& p) {
  char s[16];
  std::snprintf(s, sizeof(s), "%02X%02X%02X", p.Data[0], p.Data[1], p.Data[2]);
  return s;
}

// The 3 x 2 picture of the shared sample files: top row DEADB5 CAFE77 DEADB5, bottom row
// CAFE77 DEADB5 CAFE77 (file rows are stored top first).
const char* const Picture[2][3] = {{"CAFE77", "DEADB5", "CAFE77"}, {"DEADB5", "CAFE77", "DEADB5"}};

// Picture is indexed by image row, so Picture[0] is the bottom one.
void ExpectPicture(const TRGBImage& image) {
  ASSERT_EQ(image.Width(), 3u);
  ASSERT_EQ(image.Height(), 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(Rgb3(*image.PixelPtr(x, y)), Picture[y][x]) << x << "," << y;
}

std::string Shared(const std::string& name) { return std::string(OSTREL_SHARED_TESTDATA) + "/dds/" + name; }

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(OstrelImagesDds, TwentyFourBitOrders) {
  // The same picture as BGR (red mask FF0000) and RGB (red mask FF); file row 0 is the top.
  std::string bgrRows, rgbRows;
  // Starts with row 1, the top one, because the file's rows run downwards.
  for (int row = 1; row >= 0; --row)
    for (int x = 0; x < 3; ++x) {
      const std::string hex = Picture[row][x];
      const uint8_t r = uint8_t(std::stoi(hex.substr(0, 2), nullptr, 16)),
                    g = uint8_t(std::stoi(hex.substr(2, 2), nullptr, 16)),
                    b = uint8_t(std::stoi(hex.substr(4, 2), nullptr, 16));
      // DEADB5 becomes the bytes B5 AD DE here and DE AD B5 in the other string.
      bgrRows += {char(b), char(g), char(r)};
      rgbRows += {char(r), char(g), char(b)};
    }
  // A red mask of FF0000 picks the third byte of a pixel, since the value is read low byte first.
  auto a = Load(Rgb(3, 2, 24, 0xFF0000, 0xFF00, 0xFF, bgrRows).Bytes());
  auto b = Load(Rgb(3, 2, 24, 0xFF, 0xFF00, 0xFF0000, rgbRows).Bytes());
  ExpectPicture(As<TRGBImage>(*a, 0));
  ExpectPicture(As<TRGBImage>(*b, 0));
  // The image's URL is the one given to the load plus a suffix for the part.
  EXPECT_EQ(a->Images()[0]->URL(), "test.dds[subimage]");
  EXPECT_EQ(a->CompositeType(), TCompositeType::ctTexture);
  EXPECT_FALSE(a->Mipmaps());
  // A file without mipmaps still counts its single level.
  EXPECT_EQ(a->MipmapsCount(), 1u);

  // 32 bits with colour masks and no alpha flag: the row reader, alpha dropped.
  std::string bgrx;
  // The fourth byte is filler outside every mask, and 42 would show up if it were taken for a
  // colour.
  for (size_t i = 0; i < bgrRows.size(); i += 3) bgrx += bgrRows.substr(i, 3) + "\x42";
  auto c = Load(Rgb(3, 2, 32, 0xFF0000, 0xFF00, 0xFF, bgrx).Bytes());
  ExpectPicture(As<TRGBImage>(*c, 0));
}

TEST(OstrelImagesDds, MaskedAndAlphaFormats) {
  // 16-bit 565 through the row reader, narrow channels widened by repeating their bits:
  // 0xFFFF is white (255, 255, 255); 10000 in red is 132; 5-bit 31 in blue alone is 255.
  TDds rgb565 = Rgb(4, 1, 16, 0xF800, 0x7E0, 0x1F, std::string("\xFF\xFF\x00\x80\x1F\x00\xE0\x07", 8));
  // The data contains zero bytes, hence the explicit length of 8. Its four pixels are 0xFFFF,
  // 0x8000, 0x001F and 0x07E0; in the second, red 16 gives 16 << 3 | 16 >> 2 = 132, which is 84 in
  // hex.
  auto c565 = Load(rgb565.Bytes());
  const TRGBImage& i565 = As<TRGBImage>(*c565, 0);
  EXPECT_EQ(Rgb3(*i565.PixelPtr(0, 0)), "FFFFFF");
  EXPECT_EQ(Rgb3(*i565.PixelPtr(1, 0)), "840000");
  EXPECT_EQ(Rgb3(*i565.PixelPtr(2, 0)), "0000FF");
  EXPECT_EQ(Rgb3(*i565.PixelPtr(3, 0)), "00FF00");
  // ARGB4444 0x1111 is 17 in every channel; X1R5G5B5 white is white.
  TDds argb1111 = Rgb(1, 1, 16, 0xF00, 0xF0, 0xF, "\x11\x11");
  argb1111.PfFlags |= AlphaPixels;
  argb1111.A = 0xF000;
  auto c1111 = Load(argb1111.Bytes());
  const TVector4Byte p1111 = *As<TRGBAlphaImage>(*c1111, 0).PixelPtr(0, 0);
  EXPECT_EQ(std::vector<int>(p1111.Data, p1111.Data + 4), (std::vector<int>{17, 17, 17, 17}));
  // The value is 0x7FFF, with bit 15 outside all masks; without the alpha flag the result has no
  // alpha channel.
  auto c555 = Load(Rgb(1, 1, 16, 0x7C00, 0x3E0, 0x1F, "\xFF\x7F").Bytes());
  EXPECT_EQ(Rgb3(*As<TRGBImage>(*c555, 0).PixelPtr(0, 0)), "FFFFFF");

  // 32-bit BGRA and RGBA with alpha: the byte-order fast paths.
  TDds bgra = Rgb(2, 1, 32, 0xFF0000, 0xFF00, 0xFF, "\x03\x02\x01\x04\x13\x12\x11\x14");
  bgra.PfFlags |= AlphaPixels;
  bgra.A = 0xFF000000u;
  auto cBgra = Load(bgra.Bytes());
  const TRGBAlphaImage& iBgra = As<TRGBAlphaImage>(*cBgra, 0);
  // Stored blue, green, red, alpha, and swapped on loading: 03 02 01 04 becomes 01 02 03 04.
  EXPECT_EQ(std::memcmp(iBgra.RawPixels(), "\x01\x02\x03\x04\x11\x12\x13\x14", 8), 0);
  // The same bytes under exchanged red and blue masks already have the order of the image, so they
  // come out unchanged.
  TDds rgba = bgra;
  rgba.R = 0xFF;
  rgba.B = 0xFF0000;
  auto cRgba = Load(rgba.Bytes());
  EXPECT_EQ(std::memcmp(cRgba->Images()[0]->RawPixels(), "\x03\x02\x01\x04\x13\x12\x11\x14", 8), 0);
  // Alpha in 4 bits (A4R4G4B4) through the row reader.
  TDds argb4444 = Rgb(1, 1, 16, 0xF00, 0xF0, 0xF, "\x5A\xF3");
  argb4444.PfFlags |= AlphaPixels;
  argb4444.A = 0xF000;
  auto c4444 = Load(argb4444.Bytes());
  // The pixel value is 0xF35A: alpha F, red 3, green 5, blue A.
  const TVector4Byte p4444 = *As<TRGBAlphaImage>(*c4444, 0).PixelPtr(0, 0);
  // Each 4-bit value v becomes v * 17: 0011 -> 33, 0101 -> 55, 1010 -> AA, 1111 -> FF.
  EXPECT_EQ(p4444.Data[0], 0x33);
  EXPECT_EQ(p4444.Data[1], 0x55);
  EXPECT_EQ(p4444.Data[2], 0xAA);
  EXPECT_EQ(p4444.Data[3], 0xFF);

  // Luminance 8 bits (copied), luminance 16 bits with alpha (copied), luminance in 16 bits
  // without alpha (row reader).
  TDds lum;
  lum.Width = 2;
  lum.Height = 1;
  lum.PfFlags = Luminance;
  lum.Bits = 8;
  // Green and blue masks stay 0, one of the two accepted forms for luminance; lum16 below uses the
  // other, three equal masks.
  lum.R = 0xFF;
  lum.Data = "\x10\x20";
  auto cLum = Load(lum.Bytes());
  EXPECT_EQ(std::memcmp(As<TGrayscaleImage>(*cLum, 0).RawPixels(), "\x10\x20", 2), 0);
  TDds lumAlpha = lum;
  lumAlpha.PfFlags |= AlphaPixels;
  lumAlpha.Bits = 16;
  lumAlpha.A = 0xFF00;
  lumAlpha.Data = "\x10\x80\x20\x90";
  auto cLumAlpha = Load(lumAlpha.Bytes());
  EXPECT_EQ(std::memcmp(As<TGrayscaleAlphaImage>(*cLumAlpha, 0).RawPixels(), "\x10\x80\x20\x90", 4), 0);
  TDds lum16 = lum;
  lum16.Bits = 16;
  lum16.R = lum16.G = lum16.B = 0xFF00;
  lum16.Data = "\x10\x80\x20\x90";
  auto cLum16 = Load(lum16.Bytes());
  // The mask FF00 takes the upper byte of each pair, so 10 80 gives 80 and the low byte is lost.
  EXPECT_EQ(std::memcmp(As<TGrayscaleImage>(*cLum16, 0).RawPixels(), "\x80\x90", 2), 0);

  // Alpha only: luminance 255, alpha from the mask; without any flag also the GIMP warning.
  TDds alphaOnly;
  alphaOnly.Width = 2;
  alphaOnly.Height = 1;
  alphaOnly.PfFlags = AlphaPixels;
  alphaOnly.Bits = 8;
  alphaOnly.A = 0xFF;
  alphaOnly.Data = "\x33\xCC";
  for (uint32_t flags : {AlphaPixels, 0u}) {
    // A new collector for each round, so the count belongs to this load alone.
    TWarnings warnings;
    alphaOnly.PfFlags = flags;
    auto c = Load(alphaOnly.Bytes());
    // Each pixel is a grey of FF followed by its alpha, so the file's 33 CC becomes FF 33 FF CC.
    EXPECT_EQ(std::memcmp(As<TGrayscaleAlphaImage>(*c, 0).RawPixels(), "\xFF\x33\xFF\xCC", 4), 0);
    EXPECT_EQ(warnings.Messages.size(), flags ? 0u : 1u);
    if (!flags) {
      EXPECT_EQ(warnings.Messages[0], "DDS image: Invalid DDS pixel format: no flag specified, even not "
                                      "DDPF_ALPHAPIXELS. We will assume this is alpha-only image, as GIMP-DDS plugin "
                                      "can write such files");
    }
  }

  // A colour channel without a mask reads as 0, whatever the pixel's low bit.
  auto red8 = Load(Rgb(2, 1, 8, 0xFF, 0, 0, "\x01\xFF").Bytes());
  // Pixel value 01 has its lowest bit set, yet green and blue come out as 0 because their masks
  // are empty.
  EXPECT_EQ(Rgb3(*As<TRGBImage>(*red8, 0).PixelPtr(0, 0)), "010000");
  EXPECT_EQ(Rgb3(*As<TRGBImage>(*red8, 0).PixelPtr(1, 0)), "FF0000");
}

TEST(OstrelImagesDds, PitchPaddingOnlyOnLevelZero) {
  // Width 3, 24 bits, pitch 12: 3 bytes skipped after each row.
  TDds padded = Rgb(3, 2, 24, 0xFF, 0xFF00, 0xFF0000,
                    std::string("\x01\x01\x01\x02\x02\x02\x03\x03\x03PAD\x04\x04\x04\x05\x05\x05\x06\x06\x06PAD", 24));
  padded.Flags |= PitchFlag;
  padded.Pitch = 12;
  auto c = Load(padded.Bytes());
  // The bottom row comes first and the next one follows at once, so none of the PAD bytes got into
  // the image.
  EXPECT_EQ(std::memcmp(c->Images()[0]->RawPixels(), "\x04\x04\x04\x05\x05\x05\x06\x06\x06\x01\x01\x01", 12), 0);

  // With mipmaps the smaller levels have no padding: 2 x 2 with pitch 8, then 1 x 1.
  TDds levels = Rgb(2, 2, 24, 0xFF, 0xFF00, 0xFF0000,
                    std::string("\x01\x01\x01\x02\x02\x02PP\x03\x03\x03\x04\x04\x04PP\x09\x09\x09", 19));
  // The data is 8 + 8 bytes for level 0 with its padding, then 3 bytes for the single pixel of
  // level 1.
  levels.Flags |= PitchFlag | MipmapCountFlag;
  levels.Pitch = 8;
  levels.MipMapCount = 2;
  levels.Caps1 |= MipmapCaps | Complex;
  auto m = Load(levels.Bytes());
  ASSERT_EQ(m->Images().Count(), 2);
  EXPECT_TRUE(m->Mipmaps());
  EXPECT_EQ(m->MipmapsCount(), 2u);
  EXPECT_EQ(std::memcmp(m->Images()[0]->RawPixels(), "\x03\x03\x03\x04\x04\x04\x01\x01\x01\x02\x02\x02", 12), 0);
  EXPECT_EQ(m->Images()[1]->Width(), 1u);
  EXPECT_EQ(std::memcmp(m->Images()[1]->RawPixels(), "\x09\x09\x09", 3), 0);
}

TEST(OstrelImagesDds, Mipmaps) {
  {
    // Not powers of two: one level, Mipmaps false, the warning.
    TWarnings warnings;
    // The file does hold the smaller levels, 5 x 3, 2 x 1 and 1 x 1, but only the first becomes an
    // image.
    TDds npot = Rgb(5, 3, 8, 0xFF, 0, 0, std::string(15 + 2 + 1, '\x07'));
    npot.Flags |= MipmapCountFlag;
    npot.MipMapCount = 3;
    npot.Caps1 |= MipmapCaps | Complex;
    auto c = Load(npot.Bytes());
    EXPECT_EQ(c->Images().Count(), 1);
    EXPECT_FALSE(c->Mipmaps());
    // MipmapsCount keeps the number from the header even though Mipmaps is false and a single
    // image is held.
    EXPECT_EQ(c->MipmapsCount(), 3u);
    ASSERT_EQ(warnings.Messages.size(), 1u);
    EXPECT_EQ(warnings.Messages[0], "DDS image has mipmaps, but width or height are not a power of 2: 5 x 3. We will "
                                    "ignore these mipmaps, since we cannot determine their size");
  }
  {
    // A count beyond floor(log2 max(W, H)) + 1 is capped, with a warning.
    TWarnings warnings;
    // For 4 x 2 the limit is floor(log2 4) + 1 = 3 levels: 8, 2 and 1 bytes.
    TDds many = Rgb(4, 2, 8, 0xFF, 0, 0, std::string(8 + 2 + 1, '\x07'));
    many.Flags |= MipmapCountFlag;
    many.MipMapCount = 1000000;
    many.Caps1 |= MipmapCaps | Complex;
    auto c = Load(many.Bytes());
    // Here the count itself is lowered to 3, unlike the case above, where the header's number
    // stays.
    EXPECT_EQ(c->MipmapsCount(), 3u);
    ASSERT_EQ(c->Images().Count(), 3);
    EXPECT_EQ(c->Images()[2]->Width(), 1u);
    EXPECT_EQ(c->Images()[2]->Height(), 1u);
    ASSERT_EQ(warnings.Messages.size(), 1u);
    EXPECT_EQ(warnings.Messages[0], "DDS image: DDS mipmap count 1000000 is more than the 3 levels of a 4 x 2 x 1 "
                                    "image, reading 3 levels");
  }
  {
    // A volume halves its depth as well: 2 x 2 x 2, then 1 x 1 x 1.
    TDds volume = Rgb(2, 2, 8, 0xFF, 0, 0, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
    // The nine bytes are 8 for level 0 and 1 for level 1, each byte a red value.
    volume.Flags |= MipmapCountFlag | DepthFlag;
    volume.Depth = 2;
    volume.MipMapCount = 2;
    volume.Caps1 |= MipmapCaps | Complex;
    volume.Caps2 = Volume;
    auto c = Load(volume.Bytes());
    EXPECT_EQ(c->CompositeType(), TCompositeType::ctVolume);
    EXPECT_EQ(c->Depth(), 2u);
    ASSERT_EQ(c->Images().Count(), 2);
    const TRGBImage& level0 = As<TRGBImage>(*c, 0);
    EXPECT_EQ(level0.Depth(), 2u);
    // Slice 0 first; within it the top row first.
    EXPECT_EQ(Rgb3(*level0.PixelPtr(0, 1, 0)), "010000");
    // The third argument of PixelPtr is the slice. Only the rows within a slice are turned over;
    // the slices keep the file's order.
    EXPECT_EQ(Rgb3(*level0.PixelPtr(0, 0, 0)), "030000");
    EXPECT_EQ(Rgb3(*level0.PixelPtr(0, 1, 1)), "050000");
    EXPECT_EQ(c->Images()[1]->Depth(), 1u);
    EXPECT_EQ(Rgb3(*As<TRGBImage>(*c, 1).PixelPtr(0, 0)), "090000");
  }
}

TEST(OstrelImagesDds, CubeMaps) {
  // Only positive X and negative Y: two images in DDS order; the engine names the second
  // side positive Y.
  TDds cube = Rgb(1, 1, 8, 0xFF, 0, 0, "\x0A\x0B");
  cube.Caps1 |= Complex;
  // Two side bits mean that the data holds two faces, one byte each.
  cube.Caps2 = Cubemap | PositiveX | NegativeY;
  auto c = Load(cube.Bytes());
  EXPECT_EQ(c->CompositeType(), TCompositeType::ctCubeMap);
  ASSERT_EQ(c->Images().Count(), 2);
  EXPECT_EQ(As<TRGBImage>(*c, 0).PixelPtr(0, 0)->Data[0], 0x0A);
  EXPECT_EQ(As<TRGBImage>(*c, 1).PixelPtr(0, 0)->Data[0], 0x0B);
  EXPECT_EQ(c->CubeMapSides(), (TCubeMapSides{TCubeMapSide::csPositiveX, TCubeMapSide::csPositiveY}));

  {
    // Without the complex flag only a warning.
    TWarnings warnings;
    // Replaces the whole field, so the complex flag set above is gone.
    cube.Caps1 = Texture;
    Load(cube.Bytes());
    ASSERT_EQ(warnings.Messages.size(), 1u);
    EXPECT_EQ(warnings.Messages[0],
              "DDS image: Missing DDSCAPS_COMPLEX, but caps indicate that this DDS image has cube map or volume");
  }

  // Mipmaps that cannot be used (3 x 3) are passed over, so each side still gets its own data.
  TDds npot = Rgb(3, 3, 8, 0xFF, 0, 0, std::string(9, '\x01') + '\x02' + std::string(9, '\x03') + '\x04');
  // Each side takes 9 + 1 bytes, so the second one starts at byte 10, after the unused small level
  // of the first.
  npot.Flags |= MipmapCountFlag;
  npot.MipMapCount = 2;
  npot.Caps1 |= MipmapCaps | Complex;
  npot.Caps2 = Cubemap | PositiveX | NegativeX;
  auto n = Load(npot.Bytes());
  ASSERT_EQ(n->Images().Count(), 2);
  EXPECT_FALSE(n->Mipmaps());
  EXPECT_EQ(As<TRGBImage>(*n, 0).PixelPtr(0, 0)->Data[0], 0x01);
  EXPECT_EQ(As<TRGBImage>(*n, 1).PixelPtr(0, 0)->Data[0], 0x03);
  // The lookup by side has to give the very object held in the list, not a copy.
  EXPECT_EQ(n->CubeMapImage(TCubeMapSide::csNegativeX), n->Images()[1]);
}

// S3TC levels whose height is not a multiple of 4 cannot have their blocks mirrored exactly:
// they are decoded, and come out upright (the file's top row is the image's top row).
TEST(OstrelImagesDds, S3TCHeightsNotAMultipleOf4DecodeUpright) {
  const struct {
    const char* FourCC;
    uint32_t Width, Height;
    // A cube gives six images of the same size, a plain file one.
    bool Cube;
  } cases[] = {{"DXT1", 5, 5, false}, {"DXT3", 63, 27, false}, {"DXT5", 27, 27, true}, {"DXT1", 8, 6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.FourCC << " " << c.Width << " x " << c.Height);
    TWarnings warnings;
    auto composite = Load(testing_images::S3TCBandsDds(c.FourCC, c.Width, c.Height, c.Cube));
    // The text after << is evaluated only when the check fails, so Messages[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(warnings.Messages.empty()) << warnings.Messages[0];
    ASSERT_EQ(composite->Images().Count(), c.Cube ? 6 : 1);
    for (int64_t side = 0; side < composite->Images().Count(); ++side) {
      // As throws for any other class, so this line also checks that the blocks were decoded to
      // RGBA.
      const auto& image = As<TRGBAlphaImage>(*composite, side);
      ASSERT_EQ(image.Width(), c.Width);
      ASSERT_EQ(image.Height(), c.Height);
      // Wrong pixels are counted and reported once for each side; a check on every pixel could
      // flood the output.
      int wrong = 0;
      for (uint32_t y = 0; y < c.Height; ++y)
        for (uint32_t x = 0; x < c.Width; ++x) {
          // BandOf wants the row counted from the top of the file: for a height of 5, image row 0
          // is file row 4.
          const uint8_t* want = testing_images::BandColorsRGB[testing_images::BandOf(c.Height - 1 - y, uint32_t(side))];
          const TVector4Byte& got = *image.PixelPtr(x, y);
          wrong += got.Data[0] != want[0] || got.Data[1] != want[1] || got.Data[2] != want[2] || got.Data[3] != 255;
        }
      EXPECT_EQ(wrong, 0) << "side " << side;
    }
  }
  // Heights the blocks flip exactly stay compressed.
  EXPECT_NE(dynamic_cast<TGPUCompressedImage*>(Load(testing_images::S3TCBandsDds("DXT5", 5, 8, false))->Images()[0]),
            nullptr);
  // A height of 3 is not a multiple of 4 either, but it is a single row of blocks, whose used rows
  // can be exchanged within the block.
  EXPECT_NE(dynamic_cast<TGPUCompressedImage*>(Load(testing_images::S3TCBandsDds("DXT1", 7, 3, false))->Images()[0]),
            nullptr);
}

TEST(OstrelImagesDds, CompressedData) {
  // DXT1 loads as DXT1 with alpha; rows are flipped into the engine's order.
  TDds dxt1;
  dxt1.Width = dxt1.Height = 4;
  dxt1.PfFlags = FourCCFlag;
  dxt1.FourCC = Code("DXT1");
  dxt1.Data = std::string("\x11\x22\x33\x44\x01\x02\x03\x04", 8);
  auto c = Load(dxt1.Bytes());
  const auto& image = As<TGPUCompressedImage>(*c, 0);
  EXPECT_EQ(image.Compression(), tcDxt1_RGBA);
  // In a DXT1 block the first four bytes are the two colours and the last four hold one row of
  // pixels each. Mirroring keeps the colours and reverses the rows: 01 02 03 04 becomes 04 03 02
  // 01.
  EXPECT_EQ(std::memcmp(image.RawPixels(), "\x11\x22\x33\x44\x04\x03\x02\x01", 8), 0);

  // The linear size: 0 is not compared; a wrong one warns and the computed size is read.
  TDds dxt5 = dxt1;
  dxt5.FourCC = Code("DXT5");
  dxt5.Data = std::string(16, '\x05');
  {
    TWarnings warnings;
    // The first load has no linear size flag, the second has the flag with a size of 0; neither
    // may warn.
    Load(dxt5.Bytes());
    dxt5.Flags |= LinearSizeFlag;
    Load(dxt5.Bytes());
    EXPECT_TRUE(warnings.Messages.empty());
    // One 4 x 4 block of DXT5 takes 16 bytes, so 20 disagrees with the computed size.
    dxt5.Pitch = 20;
    auto wrong = Load(dxt5.Bytes());
    EXPECT_EQ(wrong->Images()[0]->Size(), 16u);
    ASSERT_EQ(warnings.Messages.size(), 1u);
    EXPECT_EQ(warnings.Messages[0],
              "DDS: Incorrect size for GPU compressed texture (DDS says 20, calculated should be 16, compression is DXT5)");
  }

  // The other FourCCs.
  const std::pair<const char*, TTextureCompression> codes[] = {
      {"DXT3", tcDxt3}, {"ATC ", tcATITC_RGB}, {"ATCA", tcATITC_RGBA_ExplicitAlpha},
      {"ATCI", tcATITC_RGBA_InterpolatedAlpha}, {"PTC2", tcPvrtc1_2bpp_RGBA}, {"PTC4", tcPvrtc1_4bpp_RGBA}};
  for (const auto& [name, compression] : codes) {
    TDds d = dxt1;
    // `name` is a pointer here, so Code, which takes an array of five characters, cannot be used.
    std::memcpy(&d.FourCC, name, 4);
    // More than some of these formats need for 4 x 4 pixels; DXT3 takes 16 bytes, and what follows
    // the image is ignored.
    d.Data = std::string(32, '\x01');
    auto loaded = Load(d.Bytes());
    EXPECT_EQ(As<TGPUCompressedImage>(*loaded, 0).Compression(), compression) << name;
  }

  // DX10 with DXGI format 0 needs the automatic compression.
  TDds unknown = dxt1;
  unknown.FourCC = Code("DX10");
  // The five words are the DXGI format, the dimension (3 is a 2D texture), flags, the array size
  // and more flags.
  unknown.DX10 = {0, 3, 0, 1, 0};
  TCompositeImage::AutomaticCompression = true;
  TCompositeImage::AutomaticCompressionType = tcDxt1_RGB;
  auto automatic = Load(unknown.Bytes());
  // The switch is static and so outlives the test. HeaderAndPixelFormatChecks counts on it being
  // off when it expects format 0 to be refused.
  TCompositeImage::AutomaticCompression = false;
  EXPECT_EQ(As<TGPUCompressedImage>(*automatic, 0).Compression(), tcDxt1_RGB);
}

TEST(OstrelImagesDds, Dx10Header) {
  // DXGI format 28 keeps the file's byte order (R, G, B, A).
  TDds dds;
  dds.Width = 2;
  dds.Height = 1;
  dds.PfFlags = FourCCFlag;
  dds.FourCC = Code("DX10");
  // The masks stay 0: the layout comes from the DXGI format alone.
  dds.DX10 = {28, 3, 0, 1, 0};
  dds.Data = "\x01\x02\x03\x04\x11\x12\x13\x14";
  auto c = Load(dds.Bytes());
  EXPECT_EQ(std::memcmp(As<TRGBAlphaImage>(*c, 0).RawPixels(), "\x01\x02\x03\x04\x11\x12\x13\x14", 8), 0);
  // Only the format changes, so the refusal is due to that number and to nothing else in the file.
  dds.DX10[0] = 71;
  EXPECT_EQ(LoadError(dds.Bytes()),
            "Unsupported texture compression format in DDS: FourCC is DX10 and DxgiFormat is 71. Please report this (as "
            "Ostrel Game Engine issue), with the affected DDS file, we can possibly fix this DxgiFormat handling.");
}

TEST(OstrelImagesDds, SaveAndLoadBack) {
  // RGB: header flags 0x100F, pitch 3 x width, pixels and row order kept.
  TCompositeImage rgb;
  auto image = std::make_unique<TRGBImage>(3, 2);
  // The bytes count from 1 to 18, so each one tells its own position: row 1 starts at byte 9 with
  // the value 10.
  for (uint32_t i = 0; i < image->Size(); ++i) image->RawPixels()[i] = uint8_t(i + 1);
  // The composite's own sizes are set by hand. They must agree with the images added, or saving
  // refuses, as SaveRefusals shows.
  rgb.SetWidth(3);
  rgb.SetHeight(2);
  rgb.SetMipmapsCount(1);
  rgb.Images().Add(image.release());
  const std::string bytes = Saved(rgb);
  EXPECT_EQ(bytes.substr(0, 4), "DDS ");
  // 0x100F is caps, height, width, pitch and pixel format together.
  EXPECT_EQ(Word(bytes, 8), 0x100Fu);
  EXPECT_EQ(Word(bytes, 20), 9u);
  EXPECT_EQ(bytes.size(), 128u + 18u);
  // The top row first in the file.
  EXPECT_EQ(bytes.substr(128, 3), "\x0A\x0B\x0C");
  auto back = Load(bytes);
  EXPECT_EQ(std::memcmp(back->Images()[0]->RawPixels(), rgb.Images()[0]->RawPixels(), 18), 0);

  // Every class and layout comes back as it was.
  auto roundTrip = [](TCompositeImage& c) {
    // Saves, loads and compares the layout first, then each image. The ASSERT on the count
    // protects the indexing that follows, and the one on the size protects memcmp.
    auto loaded = Load(Saved(c));
    EXPECT_EQ(loaded->CompositeType(), c.CompositeType());
    EXPECT_EQ(loaded->Mipmaps(), c.Mipmaps());
    EXPECT_EQ(loaded->DDSCubeMapSides(), c.DDSCubeMapSides());
    ASSERT_EQ(loaded->Images().Count(), c.Images().Count());
    for (int64_t i = 0; i < c.Images().Count(); ++i) {
      const TEncodedImage* a = c.Images()[i];
      const TEncodedImage* b = loaded->Images()[i];
      EXPECT_EQ(b->ClassName(), std::string(a->ClassName()));
      EXPECT_EQ(b->Width(), a->Width());
      EXPECT_EQ(b->Depth(), a->Depth());
      ASSERT_EQ(b->Size(), a->Size());
      EXPECT_EQ(std::memcmp(a->RawPixels(), b->RawPixels(), a->Size()), 0) << "image " << i;
    }
  };
  // Fills the image and returns the same pointer, so it can wrap `new` inside an Add call. The
  // seed sets apart images of equal size.
  auto fill = [](TEncodedImage* i, int seed) {
    for (uint32_t k = 0; k < i->Size(); ++k) i->RawPixels()[k] = uint8_t(k * 13 + seed);
    return i;
  };
  {
    // A cube map of grey-alpha images with mipmaps, three sides.
    TCompositeImage cube;
    cube.SetWidth(4);
    cube.SetHeight(4);
    cube.SetCompositeType(TCompositeType::ctCubeMap);
    cube.SetCubeMapSides({TCubeMapSide::csPositiveX, TCubeMapSide::csNegativeY, TCubeMapSide::csNegativeZ});
    cube.SetMipmaps(true);
    cube.SetMipmapsCount(3);
    // Images are stored side by side, each side with all its levels before the next one: 4, 2, 1,
    // three times over, nine in all. The inner loop ends because 1 / 2 is 0 in whole numbers.
    for (int side = 0; side < 3; ++side)
      for (uint32_t s = 4; s >= 1; s /= 2) cube.Images().Add(fill(new TGrayscaleAlphaImage(s, s), side + int(s)));
    roundTrip(cube);
  }
  {
    // A volume of RGBA, a grey texture, DXT5 data (flipped back when written).
    TCompositeImage volume;
    volume.SetWidth(2);
    volume.SetHeight(2);
    volume.SetDepth(3);
    volume.SetCompositeType(TCompositeType::ctVolume);
    // One image holds all three slices of the volume, not one image for each slice.
    volume.Images().Add(fill(new TRGBAlphaImage(2, 2, 3), 1));
    roundTrip(volume);
    TCompositeImage grey;
    grey.SetWidth(5);
    grey.SetHeight(3);
    grey.Images().Add(fill(new TGrayscaleImage(5, 3), 2));
    roundTrip(grey);
    TCompositeImage dxt;
    dxt.SetWidth(8);
    dxt.SetHeight(8);
    dxt.SetMipmaps(true);
    dxt.SetMipmapsCount(4);
    // Four levels, 8 down to 1. The levels of 2 and 1 pixels still take a whole block of 16 bytes.
    for (uint32_t s = 8; s >= 1; s /= 2) dxt.Images().Add(fill(new TGPUCompressedImage(s, s, 1, tcDxt5), int(s)));
    roundTrip(dxt);
    const std::string saved = Saved(dxt);
    EXPECT_EQ(Word(saved, 80), 0x4u);  // pixel-format flags: DDPF_FOURCC
    EXPECT_EQ(saved.substr(84, 4), "DXT5");
  }

  // DXT1 without alpha is written as "DXT1" (and so reads back with alpha).
  TCompositeImage dxt1;
  dxt1.SetWidth(4);
  dxt1.SetHeight(4);
  // Only the code in the header is checked, so the block is left unfilled.
  dxt1.Images().Add(new TGPUCompressedImage(4, 4, 1, tcDxt1_RGB));
  EXPECT_EQ(Saved(dxt1).substr(84, 4), "DXT1");
}

TEST(OstrelImagesDds, SaveRefusals) {
  // Gives "CLASS: MESSAGE" of the error, or an empty string when saving works.
  auto message = [](TCompositeImage& c) -> std::string {
    TStringStream stream;
    try {
      c.SaveToStream(stream, "image/x-dds");
    } catch (const Exception& e) {
      // The layout has to be checked before the first byte goes out: a refusal must leave the
      // stream empty.
      EXPECT_EQ(stream.DataString(), "") << "written before refusing";
      return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "";
  };
  TCompositeImage empty;
  EXPECT_EQ(message(empty), "EListError: List index (0) out of bounds");

  TCompositeImage floats;
  floats.SetWidth(1);
  floats.SetHeight(1);
  floats.Images().Add(new TRGBFloatImage(1, 1));
  EXPECT_EQ(message(floats), "Exception: Unable to save image class TRGBFloatImage to DDS image");

  TCompositeImage etc;
  etc.SetWidth(4);
  etc.SetHeight(4);
  // ETC1 is a compressed class that the composite can hold, but the writer has no FourCC for it.
  etc.Images().Add(new TGPUCompressedImage(4, 4, 1, tcETC1));
  EXPECT_EQ(message(etc), "EImageSaveError: When saving DDS: Cannot save to DDS with compression ETC1");

  // Images that do not follow the layout would not read back.
  TCompositeImage mixed;
  mixed.SetWidth(2);
  mixed.SetHeight(2);
  mixed.SetMipmaps(true);
  mixed.SetMipmapsCount(2);
  mixed.Images().Add(new TRGBImage(2, 2));
  mixed.Images().Add(new TRGBAlphaImage(1, 1));
  EXPECT_EQ(message(mixed),
            "EImageSaveError: When saving DDS: image 1 is of class TRGBAlphaImage, differing from the first image");
  // Image 1 still differs in class, but the message is now about the count, so the count is
  // compared first.
  mixed.SetMipmapsCount(3);
  EXPECT_EQ(message(mixed), "EImageSaveError: When saving DDS: the composite's layout needs 3 images, but it holds 2");
  TCompositeImage wrongSize;
  wrongSize.SetWidth(4);
  wrongSize.SetHeight(2);
  // The composite claims 4 x 2 while its only image is 2 x 2.
  wrongSize.Images().Add(new TRGBImage(2, 2));
  EXPECT_EQ(message(wrongSize),
            "EImageSaveError: When saving DDS: image 0 is 2 x 2 x 1, but its place in the composite needs 4 x 2 x 1");
}

TEST(OstrelImagesDds, HeaderAndPixelFormatChecks) {
  // A valid 1 x 1 file with 8 bits of red. Every case below changes a copy of it, so only the
  // named fault can be the cause of the refusal.
  const TDds base = Rgb(1, 1, 8, 0xFF, 0, 0, "\x01");
  auto with = [&](auto change) {
    TDds d = base;
    change(d);
    return LoadError(d.Bytes());
  };
  const std::string wrong = "Wrong DDS file: ";
  // The full text is compared, so a case cannot pass by failing on some other check earlier in the
  // load.
  EXPECT_EQ(with([](TDds& d) { d.Magic = "DDS_"; }),
            wrong + "DDS file beginning (magic number) invalid, maybe this is not really a DDS file");
  EXPECT_EQ(with([](TDds& d) { d.Size = 100; }), wrong + "DDS header size incorrect");
  EXPECT_EQ(with([](TDds& d) { d.Flags &= ~Caps; }), wrong + "Missing DDSD_CAPS");
  EXPECT_EQ(with([](TDds& d) { d.Flags &= ~HeightFlag; }), wrong + "Missing DDSD_HEIGHT");
  EXPECT_EQ(with([](TDds& d) { d.Flags &= ~WidthFlag; }), wrong + "Missing DDSD_WIDTH");
  EXPECT_EQ(with([](TDds& d) { d.Flags &= ~PixelFormatFlag; }), wrong + "Missing DDSD_PIXELFORMAT");
  EXPECT_EQ(with([](TDds& d) { d.Caps1 |= MipmapCaps | Complex; }),
            wrong + "Missing DDSD_MIPMAPCOUNT, but caps indicate that this DDS image has mipmaps");
  EXPECT_EQ(with([](TDds& d) {
              d.Caps1 |= MipmapCaps;
              d.Flags |= MipmapCountFlag;
            }),
            wrong + "Missing DDSCAPS_COMPLEX, but caps indicate that this DDS image has mipmaps");
  EXPECT_EQ(with([](TDds& d) {
              // The flags now agree with each other, which lets the load get as far as the count,
              // still 0.
              d.Caps1 |= MipmapCaps | Complex;
              d.Flags |= MipmapCountFlag;
            }),
            wrong + "Specified mipmaps, but mipmap count is zero");
  EXPECT_EQ(with([](TDds& d) { d.Caps2 = Cubemap | AllSides | Volume; }),
            wrong + "DDS capabilities indicate CUBEMAP and VOLUME texture at the same time");
  EXPECT_EQ(with([](TDds& d) { d.Caps2 = Cubemap; }),
            wrong + "DDS file is a cube map, but all six sides of the cube are missing");
  EXPECT_EQ(with([](TDds& d) { d.Caps2 = Volume; }), wrong + "Missing DDSD_DEPTH, but DDS is a VOLUME texture");
  EXPECT_EQ(with([](TDds& d) { d.PfSize = 24; }), wrong + "Incorrect size of DDS pixel format record");
  EXPECT_EQ(with([](TDds& d) { d.PfFlags |= FourCCFlag; }),
            wrong + "Invalid DDS pixel format: both uncompressed (DDPF_RGB) and compressed (DDPF_FOURCC) flags specified");
  EXPECT_EQ(with([](TDds& d) { d.PfFlags |= Palette8; }),
            wrong + "Invalid DDS pixel format: both non-palette (DDPF_RGB) and palette (DDPF_PALETTEINDEXED8) flags "
                    "specified");
  EXPECT_EQ(with([](TDds& d) { d.PfFlags = Palette8 | FourCCFlag; }),
            wrong + "Invalid DDS pixel format: both uncompressed (palette, DDPF_PALETTEINDEXED8) and compressed "
                    "(DDPF_FOURCC) flags specified");
  // Formats that are valid but not supported have messages without the "Wrong DDS file" prefix.
  EXPECT_EQ(with([](TDds& d) { d.PfFlags = Palette8; }),
            "TODO: Unsupported pixel format for DDS: palette images not supported now, please report with sample image");
  EXPECT_EQ(with([](TDds& d) { d.Bits = 12; }),
            wrong + "Invalid DDS pixel format: only RGBBitCount being multiple of 8 is supported. Please report with "
                    "sample image");
  EXPECT_EQ(with([](TDds& d) { d.Bits = 0; }), wrong + "Invalid DDS pixel format: RGBBitCount must be non-zero");
  EXPECT_EQ(with([](TDds& d) { d.PfFlags |= AlphaPixels; }),
            wrong + "Invalid DDS pixel format: alpha channel flag specified (DDPF_ALPHAPIXELS), but alpha mask is zero");
  EXPECT_EQ(with([](TDds& d) { d.PfFlags = Luminance | AlphaPixels; }),
            wrong + "Invalid DDS pixel format: alpha channel flag specified (DDPF_ALPHAPIXELS), but alpha mask is zero");
  // 40 is a multiple of 8, so it passes the check that refuses 12 and fails on the limit of 32
  // bits.
  EXPECT_EQ(with([](TDds& d) { d.Bits = 40; }),
            "Unsupported DDS pixel format: more than 32 bits per pixel (RGBitCount is 40). Please report with sample "
            "image");
  EXPECT_EQ(with([](TDds& d) {
              d.PfFlags = Luminance;
              d.R = 0;
            }),
            wrong + "Invalid DDS pixel format: luminance image (DDPF_LUMINANCE flag) specified, but Red mask is zero");
  // The masks are FF, FF and 0, which is neither three equal masks nor green and blue both 0.
  EXPECT_EQ(with([](TDds& d) {
              d.PfFlags = Luminance;
              d.G = 0xFF;
            }),
            wrong + "Invalid DDS pixel format: luminance image (DDPF_LUMINANCE flag) specified, so Red = Green = Blue "
                    "masks should be equal or Green = Blue = should be zero, but they are not");
  // The red mask of the base file is still FF here; the next case clears it and so reaches the
  // check of the alpha mask.
  EXPECT_EQ(with([](TDds& d) { d.PfFlags = AlphaPixels; }),
            wrong + "Invalid DDS pixel format: pure alpha image (only DDPF_ALPHAPIXELS flag) specified, but Red / "
                    "Green / Blue makss are not zero");
  EXPECT_EQ(with([](TDds& d) {
              d.PfFlags = AlphaPixels;
              d.R = 0;
            }),
            wrong + "Invalid DDS pixel format: pure alpha expected, but alpha mask is zero");

  // FourCC codes.
  auto fourCC = [&](uint32_t code) {
    return with([code](TDds& d) {
      d.PfFlags = FourCCFlag;
      d.FourCC = code;
      d.Data = std::string(32, '\0');
    });
  };
  EXPECT_EQ(fourCC(Code("DXT4")), "Unsupported texture compression for DDS: FourCC is \"DXT4\"");
  // The code is printed byte by byte from the lowest: 01, 41, 42, FF. Bytes that cannot be printed
  // appear as # and their decimal value, giving #1AB#255.
  EXPECT_EQ(fourCC(0xFF424101u), "Unsupported texture compression for DDS: FourCC is \"#1AB#255\"");
  for (uint32_t code : {111u, 114u, 116u})
    EXPECT_EQ(fourCC(code), "Unsupported texture compression for DDS: FourCC indicates float texture, not supported yet");
  // 117 is the letter u followed by three zero bytes, and is not among the codes reported as float
  // textures.
  EXPECT_EQ(fourCC(117), "Unsupported texture compression for DDS: FourCC is \"u#0#0#0\"");
  EXPECT_EQ(with([](TDds& d) {
              d.PfFlags = FourCCFlag;
              d.FourCC = Code("DX10");
              d.DX10 = {0, 3, 0, 1, 0};
            }),
            "Unknown texture compression format in DDS: FourCC is DX10 and DxgiFormat is zero (unknown). You need to "
            "assign TCompositeImage.AutomaticCompression and TCompositeImage.AutomaticCompressionType in the engine to "
            "override this.");
}

TEST(OstrelImagesDds, TruncatedAndAbsurdFiles) {
  const TDds rgb = Rgb(3, 2, 24, 0xFF, 0xFF00, 0xFF0000, std::string(18, '\x01'));
  const std::string full = rgb.Bytes();
  // The header alone takes 128 bytes, so this cut falls inside it and gives the plain stream
  // error.
  EXPECT_EQ(LoadError(full.substr(0, 100)), "Read error: Stream read error");
  // Cut after the header, the message gives both sides of the comparison: 3 x 2 x 3 = 18 bytes
  // needed, 5 left.
  EXPECT_EQ(LoadError(full.substr(0, 128 + 5)), "Read error: image data of 3 x 2 x 1 needs 18 bytes, only 5 bytes are left");

  TDds dxt;
  // 4000 x 4000 blocks of 8 bytes make the 128 000 000 bytes in the message.
  dxt.Width = dxt.Height = 16000;
  dxt.PfFlags = FourCCFlag;
  dxt.FourCC = Code("DXT1");
  // 128 000 000 bytes announced, none there: refused before allocating.
  EXPECT_EQ(LoadError(dxt.Bytes()), "Read error: image data of 16000 x 16000 x 1 needs 128000000 bytes, only 0 bytes are left");
  // With these sizes the limit on the image is what refuses, before any comparison with the bytes
  // left. A result of 0 from rfind with start 0 means that the message begins with this text.
  dxt.Width = dxt.Height = 0xFFFFFFF0u;
  EXPECT_EQ(LoadError(dxt.Bytes()).rfind("Image too large: 4294967280 x 4294967280 x 1 pixels compressed as DXT1_RGBA", 0),
            0u);
  // 65536 x 65536 is exactly 2 to the power of 32, which would wrap to 0 in 32-bit arithmetic.
  TDds huge = Rgb(0x10000, 0x10000, 32, 0xFF, 0xFF00, 0xFF0000, "");
  EXPECT_EQ(LoadError(huge.Bytes()).rfind("Image too large: 65536 x 65536 x 1 pixels", 0), 0u) << LoadError(huge.Bytes());

  // Images without pixels take no data, so the file cannot bound how many slices or rows they
  // count: a volume of them is refused before anything is read; a flat one loads, and is saved
  // without a pass over the rows it counts.
  TDds emptySlices = Rgb(0, 4, 24, 0xFF, 0xFF00, 0xFF0000, "");
  emptySlices.Flags |= DepthFlag;
  emptySlices.Caps1 |= Complex;
  emptySlices.Caps2 = Volume;
  emptySlices.Depth = 2;
  // An ASSERT, so that the case below with 4294967295 slices does not run when this small one is
  // not refused.
  ASSERT_EQ(LoadError(emptySlices.Bytes()), "Wrong DDS file: DDS volume of 2 slices without pixels (0 x 4)");
  emptySlices.Width = 5;
  emptySlices.Height = 0;
  emptySlices.Depth = 0xFFFFFFFFu;
  EXPECT_EQ(LoadError(emptySlices.Bytes()), "Wrong DDS file: DDS volume of 4294967295 slices without pixels (5 x 0)");
  const TDds emptyRows = Rgb(0, 0xFFFFFFF0u, 24, 0xFF, 0xFF00, 0xFF0000, "");
  std::unique_ptr<TCompositeImage> flat = Load(emptyRows.Bytes());
  ASSERT_EQ(flat->Images().Count(), 1);
  EXPECT_EQ(flat->Images()[0]->Size(), 0u);
  // Just the header: an image without pixels adds no data, however many rows it counts.
  EXPECT_EQ(Saved(*flat).size(), 128u);

  // A failure part-way leaves the images read so far in the composite.
  TDds cube = Rgb(1, 1, 8, 0xFF, 0, 0, "\x0A");
  // Two sides are announced, but there is only one byte, enough for the first.
  cube.Caps1 |= Complex;
  cube.Caps2 = Cubemap | PositiveX | NegativeX;
  // Loaded here without the Load helper, whose composite would be lost with the exception.
  TCompositeImage composite;
  TStringStream stream(cube.Bytes());
  EXPECT_THROW(composite.LoadFromStream(stream, "", "image/x-dds"), EInvalidDDS);
  EXPECT_EQ(composite.Images().Count(), 1);
}

namespace {

// A 4 x 4 DXT5 file of one block.
TDds Dxt5Block() {
  // 4 x 4 pixels are a single block, and a DXT5 block has 16 bytes.
  TDds dxt5;
  dxt5.Width = dxt5.Height = 4;
  dxt5.PfFlags = FourCCFlag;
  dxt5.FourCC = Code("DXT5");
  dxt5.Data = std::string(16, '\x01');
  return dxt5;
}

}  // namespace

TEST(OstrelImagesDds, RegistryRow) {
  TDds dds = Rgb(1, 1, 32, 0xFF, 0xFF00, 0xFF0000, "\x01\x02\x03\x04");
  dds.PfFlags |= AlphaPixels;
  dds.A = 0xFF000000u;
  TStringStream stream(dds.Bytes());
  std::unique_ptr<TEncodedImage> image = LoadEncodedImage(stream, "image/x-dds", ImageClasses<TRGBImage>());
  EXPECT_TRUE(image->Is<TRGBImage>());
  // Each step adds its mark to the URL: first taking the part out of the composite, then the
  // conversion that drops alpha. The URL in front is empty, as the stream has none.
  EXPECT_EQ(image->URL(), "[subimage][ToRGBImage]");

  const TDds dxt5 = Dxt5Block();
  TStringStream compressed(dxt5.Bytes());
  EXPECT_TRUE(LoadEncodedImage(compressed, "image/x-dds")->Is<TGPUCompressedImage>());
  // The load before has read the stream to its end, so it must be rewound or the next one would
  // fail for want of data.
  compressed.SetPosition(0);
  // The same bytes load through LoadEncodedImage, but LoadImage refuses compressed data.
  EXPECT_THROW(LoadImage(compressed, "image/x-dds"), EImageLoadError);

  // SaveImage writes an image of several layers as a volume, so that all of them come back.
  TRGBImage layers(2, 1, 2);
  for (uint32_t i = 0; i < layers.Size(); ++i) layers.RawPixels()[i] = uint8_t(i);
  TStringStream saved;
  TImageFormat format;
  ASSERT_TRUE(FindImageFormatByMimeType("image/x-dds", false, true, format));
  SaveImage(layers, format, saved);
  auto back = Load(saved.DataString());
  EXPECT_EQ(back->CompositeType(), TCompositeType::ctVolume);
  ASSERT_EQ(back->Images()[0]->Depth(), 2u);
  EXPECT_EQ(std::memcmp(back->Images()[0]->RawPixels(), layers.RawPixels(), layers.Size()), 0);
}

// With only the float class allowed, whatever 8-bit class the file holds is widened; GPU
// data cannot be, and the refusal names the classes.
TEST(OstrelImagesDds, OnlyFloatAllowed) {
  // 33, 66 and 99 in hex are 51, 102 and 153, and divided by 255 they give 0.2, 0.4 and 0.6. The
  // alpha of 10 has no place in the float class and is dropped.
  TDds rgba = Rgb(1, 1, 32, 0xFF, 0xFF00, 0xFF0000, "\x33\x66\x99\x10");
  rgba.PfFlags |= AlphaPixels;
  rgba.A = 0xFF000000u;
  TDds grey;
  grey.Width = grey.Height = 1;
  grey.PfFlags = Luminance;
  grey.Bits = 8;
  grey.R = 0xFF;
  grey.Data = "\x33";
  const struct {
    std::string File;
    TVector3 Expected;
  } cases[] = {{rgba.Bytes(), TVector3(0.2f, 0.4f, 0.6f)},
               {grey.Bytes(), TVector3(0.2f, 0.2f, 0.2f)},
               {Rgb(1, 1, 24, 0xFF, 0xFF00, 0xFF0000, "\x33\x66\x99").Bytes(), TVector3(0.2f, 0.4f, 0.6f)}};
  for (const auto& c : cases) {
    TStringStream stream(c.File);
    // Allows the float class and no other, which forces a conversion from each class the files
    // hold.
    std::unique_ptr<TEncodedImage> image = LoadEncodedImage(stream, "image/x-dds", ImageClasses<TRGBFloatImage>());
    ASSERT_TRUE(image->Is<TRGBFloatImage>()) << image->ClassName();
    const TVector3 p = *static_cast<TRGBFloatImage&>(*image).PixelPtr(0, 0);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p.Data[i], c.Expected.Data[i]);
  }
  const TDds dxt5 = Dxt5Block();
  TStringStream compressed(dxt5.Bytes());
  try {
    LoadEncodedImage(compressed, "image/x-dds", ImageClasses<TRGBFloatImage>());
    // Reached only when the load does not throw, which is a failure here.
    ADD_FAILURE() << "no error";
  } catch (const EUnableToLoadImage& e) {
    EXPECT_NE(e.Message().find("TRGBFloatImage"), std::string::npos) << e.Message();
  }
}

TEST(OstrelImagesDds, SharedSampleFiles) {
  // The samples are an optional folder; without it the test is reported as skipped, not failed.
  if (!std::filesystem::exists(Shared("dxt1.dds"))) GTEST_SKIP() << "no shared DDS samples";
  auto load = [](const std::string& name) {
    auto c = std::make_unique<TCompositeImage>();
    c->LoadFromFile(Shared(name));
    return c;
  };
  // Uncompressed pictures of the same 3 x 2 image in several byte orders.
  for (const char* name : {"bgr8unorm.dds", "rgb8unorm.dds", "bgrx8unorm.dds", "rgbx8unorm.dds"}) {
    SCOPED_TRACE(name);
    auto c = load(name);
    ASSERT_EQ(c->Images().Count(), 1);
    ExpectPicture(As<TRGBImage>(*c, 0));
    // LoadFromFile takes the file name for the URL, and the suffix for the part follows it.
    EXPECT_EQ(c->Images()[0]->URL(), Shared(name) + "[subimage]");
  }
  {
    auto c = load("dxt10-rgba8unorm.dds");
    const TRGBAlphaImage& image = As<TRGBAlphaImage>(*c, 0);
    // (0, 1) is the top left pixel, the first one in the file.
    EXPECT_EQ(Rgb3(TVector3Byte(image.PixelPtr(0, 1)->Data[0], image.PixelPtr(0, 1)->Data[1],
                                image.PixelPtr(0, 1)->Data[2])),
              "DEADB5");
    EXPECT_EQ(image.PixelPtr(0, 1)->Data[3], 0xFF);
  }
  {
    // 3 x 2 x 3 volumes: the same slices in BGRA and RGBA; alpha counts up in file order.
    auto a = load("rgba8unorm-3d.dds");
    auto b = load("bgra8unorm-3d.dds");
    auto dx10 = load("dxt10-rgba8unorm-3d.dds");
    EXPECT_EQ(a->CompositeType(), TCompositeType::ctVolume);
    EXPECT_EQ(a->Depth(), 3u);
    const TRGBAlphaImage& image = As<TRGBAlphaImage>(*a, 0);
    ASSERT_EQ(image.Depth(), 3u);
    EXPECT_EQ(std::memcmp(image.RawPixels(), b->Images()[0]->RawPixels(), image.Size()), 0);
    EXPECT_EQ(std::memcmp(image.RawPixels(), dx10->Images()[0]->RawPixels(), image.Size()), 0);
    // Alpha grows by 11 hex per pixel in file order. (2, 0, 0) is the sixth pixel, so 5 x 11 = 55,
    // and slice 2 starts after 12 pixels, so 12 x 11 = CC.
    EXPECT_EQ(image.PixelPtr(0, 1, 0)->Data[3], 0x00);
    EXPECT_EQ(image.PixelPtr(2, 0, 0)->Data[3], 0x55);
    EXPECT_EQ(image.PixelPtr(0, 1, 2)->Data[3], 0xCC);
  }
  {
    auto c = load("depth-set-for-non-3d.dds");  // the depth of a texture is not used
    EXPECT_EQ(c->Images()[0]->Depth(), 1u);
    auto mips = load("bgr8unorm-mips.dds");  // 3 x 2 with two levels: not powers of two
    // The same rule as in the Mipmaps test: with a width of 3 the smaller level is left out.
    EXPECT_EQ(mips->Images().Count(), 1);
    EXPECT_FALSE(mips->Mipmaps());
  }
  {
    auto c = load("rgba8unorm-cube.dds");
    EXPECT_EQ(c->CompositeType(), TCompositeType::ctCubeMap);
    EXPECT_EQ(c->Images().Count(), 6);
    auto incomplete = load("rgba8unorm-cube-incomplete.dds");
    // Only the sides present become images, so an index in the list is not a fixed side of the
    // cube.
    EXPECT_EQ(incomplete->Images().Count(), 5);
    EXPECT_FALSE(incomplete->CubeMapSides().Contains(TCubeMapSide::csNegativeZ));
  }
  {
    // 5 x 5 DXT1 cube with 3 levels that are passed over: a height of 5 cannot be flipped
    // by blocks, so every side is decoded (upright, see S3TCHeightsNotAMultipleOf4).
    auto c = load("dxt1-cube-mips.dds");
    ASSERT_EQ(c->Images().Count(), 6);
    for (int side = 0; side < 6; ++side) {
      const auto& image = As<TRGBAlphaImage>(*c, side);
      EXPECT_EQ(image.Width(), 5u);
      EXPECT_EQ(image.Height(), 5u);
    }
  }
  {
    auto dxt3 = load("dxt3.dds");
    const auto& image = As<TGPUCompressedImage>(*dxt3, 0);
    EXPECT_EQ(image.Width(), 64u);
    EXPECT_EQ(image.Height(), 32u);
    EXPECT_EQ(image.Compression(), tcDxt3);
    // Flipped: the first block row of the file is the last one of the image, rows reversed.
    const std::string file = ReadFile(Shared("dxt3.dds"));
    // Mirroring a copy a second time must give back the file's own blocks. They start at byte 128
    // and take 16 x 8 blocks of 16 bytes, 2048 in all.
    std::unique_ptr<TGPUCompressedImage> copy = image.MakeCopy();
    copy->FlipVertical();
    EXPECT_EQ(std::memcmp(copy->RawPixels(), file.data() + 128, 2048), 0);
    EXPECT_EQ(load("dxt1.dds")->Images()[0]->Size(), 8u);
    EXPECT_EQ(load("dxt5.dds")->Images()[0]->Size(), 16u);
    EXPECT_EQ(load("dxt1-3d.dds")->Images()[0]->Depth(), 3u);
    EXPECT_EQ(load("dxt3-incomplete-blocks.dds")->Images()[0]->Width(), 63u);
  }
  // Files that must be refused, with the reason.
  const std::pair<const char*, const char*> refused[] = {
      {"wrong-signature.dds", "Wrong DDS file: DDS file beginning (magic number) invalid, maybe this is not really a "
                              "DDS file"},
      {"cube-flag-set-for-3d.dds", "Wrong DDS file: DDS capabilities indicate CUBEMAP and VOLUME texture at the same "
                                   "time"},
      {"r8unorm-3d-zero-fields-zero-depth-zero-mips.dds", "Wrong DDS file: DDS header size incorrect"},
      {"dxt10-r16f-cube.dds", "Wrong DDS file: Incorrect size of DDS pixel format record"},
      {"fourcc-114.dds", "Wrong DDS file: Missing DDSD_CAPS"},
      // Its pitch (9) says that 6 bytes follow each 3-byte row, but they are not there.
      {"r8unorm.dds", "Read error: image data of 3 x 2 x 1 needs 12 bytes, only 6 bytes are left"},
      {"dxt4.dds", "Unsupported texture compression for DDS: FourCC is \"DXT4\""},
      {"bc4unorm.dds", "Unsupported texture compression for DDS: FourCC is \"ATI1\""},
      {"unknown-format.dds", "Unsupported DDS pixel format: more than 32 bits per pixel (RGBitCount is 64). Please "
                             "report with sample image"},
      {"dxt10-rgba8srgb.dds", "Unsupported texture compression format in DDS: FourCC is DX10 and DxgiFormat is 29. Please "
                        "report this (as Ostrel Game Engine issue), with the affected DDS file, we can possibly fix "
                        "this DxgiFormat handling."},
  };
  // A file that loads is reported and the loop continues, so one run shows all the samples that
  // behave differently.
  for (const auto& [name, message] : refused) {
    try {
      load(name);
      ADD_FAILURE() << name << " loaded";
    } catch (const EInvalidDDS& e) {
      EXPECT_EQ(e.Message(), message) << name;
    }
  }
  // Every sample either loads or is refused with EInvalidDDS: nothing else escapes.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(OSTREL_SHARED_TESTDATA) + "/dds")) {
    if (entry.path().extension() != ".dds") continue;
    try {
      // Only the kind of failure matters here. An exception of any other class leaves the loop and
      // fails the test.
      load(entry.path().filename().string());
    } catch (const EInvalidDDS&) {
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pinned results: every uncompressed layout (the byte-copy paths and the mask reader), with
// row padding, mipmaps, volumes and cube maps, and DXT1/3/5 at every flippable height, load to
// exactly these images and save back to exactly these bytes, whichever processor-specific form
// of the loops runs.

namespace {

// The same size and seed give the same bytes on every run, which the pinned checksums rest on. A
// seed of 0 counts as 1.
std::string PatternData(size_t size, uint32_t seed) {
  test::TPatternBytes random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = char(random.Next());
  return s;
}

struct TPinnedDds {
  // May be null; PinnedDdsName then builds a name from the file's fields.
  const char* Name;
  TDds File;
};

// Total data bytes of `levels` levels of a W x H x D image of `bytesPerPixel` (or of 4 x 4
// blocks of `blockBytes`), halving every axis down to 1.
size_t LevelBytes(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t bytesPerPixel, uint32_t blockBytes = 0,
                  uint32_t faces = 1) {
  size_t total = 0;
  for (uint32_t l = 0; l < levels; ++l) {
    // Blocks are counted rounded up, and each slice is compressed by itself. For 16 x 16 with 5
    // levels of 8-byte blocks this adds 16 + 4 + 1 + 1 + 1 = 23 blocks, or 184 bytes.
    total += blockBytes ? size_t((w + 3) / 4) * ((h + 3) / 4) * d * blockBytes : size_t(w) * h * d * bytesPerPixel;
    // An axis stops at 1 while the others go on halving: 5 gives 2, 1, 1.
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
    d = std::max(d / 2, 1u);
  }
  return total * faces;
}

TDds Uncompressed(uint32_t w, uint32_t h, uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                  uint32_t seed) {
  // With `bits` 0, as for a DX10 file, this makes no data at all and the caller has to supply it.
  TDds d = Rgb(w, h, bits, r, g, b, PatternData(LevelBytes(w, h, 1, 1, bits / 8), seed));
  // Replaces the RGBFlag that Rgb has set, so luminance and alpha layouts can use this function
  // too.
  d.PfFlags = flags;
  d.A = a;
  return d;
}

TDds Compressed(std::string_view fourCC, uint32_t w, uint32_t h, uint32_t seed) {
  TDds d;
  d.Width = w;
  d.Height = h;
  d.PfFlags = FourCCFlag;
  // Copies four characters without looking at the length, so `fourCC` must have at least four.
  std::memcpy(&d.FourCC, fourCC.data(), 4);
  // DXT1 and plain ATC use 8 bytes for a block, the other codes passed here 16.
  const uint32_t block = fourCC == "DXT1" || fourCC == "ATC " ? 8 : 16;
  d.Data = PatternData(LevelBytes(w, h, 1, 1, 0, block), seed);
  return d;
}

// Replaces the data with enough for all levels. It reads the depth from `d`, so a volume must go
// through AsVolume first; the other way round the data would shrink to one level.
TDds WithMipmaps(TDds d, uint32_t levels, uint32_t bytesPerPixel, uint32_t blockBytes = 0) {
  d.Flags |= MipmapCountFlag;
  d.MipMapCount = levels;
  d.Caps1 |= MipmapCaps | Complex;
  d.Data = PatternData(LevelBytes(d.Width, d.Height, std::max(d.Depth, 1u), levels, bytesPerPixel, blockBytes),
                       d.Width * 7 + levels);
  return d;
}

// Makes data for a single level, since a volume with mipmaps gets the rest from WithMipmaps
// afterwards.
TDds AsVolume(TDds d, uint32_t depth, uint32_t bytesPerPixel, uint32_t blockBytes = 0) {
  d.Flags |= DepthFlag;
  d.Depth = depth;
  d.Caps1 |= Complex;
  d.Caps2 = Volume;
  d.Data = PatternData(LevelBytes(d.Width, d.Height, depth, 1, bytesPerPixel, blockBytes), depth * 31);
  return d;
}

// Makes six faces of one level each. The seed is fixed, so cubes of equal data size share the same
// bytes.
TDds AsCubeMap(TDds d, uint32_t bytesPerPixel, uint32_t blockBytes = 0) {
  d.Caps1 |= Complex;
  d.Caps2 = Cubemap | AllSides;
  d.Data = PatternData(LevelBytes(d.Width, d.Height, 1, 1, bytesPerPixel, blockBytes, 6), 99);
  return d;
}

// The data has the full pitch for every row, the last one included.
TDds WithPitch(TDds d, uint32_t pitch, uint32_t seed) {
  d.Flags |= PitchFlag;
  d.Pitch = pitch;
  d.Data = PatternData(size_t(pitch) * d.Height, seed);
  return d;
}

// The order of this list is the order of PinnedDdsChecksums. A changed seed, size or position
// means other checksums, so new files need their sums put in at the same place.
std::vector<TPinnedDds> PinnedDdsFiles() {
  const uint32_t A = AlphaPixels;
  std::vector<TPinnedDds> files = {
      {"BGR 24", Uncompressed(37, 19, RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, 1)},
      {"RGB 24", Uncompressed(37, 19, RGBFlag, 24, 0xFF, 0xFF00, 0xFF0000, 0, 2)},
      {"BGRA 32", Uncompressed(37, 19, RGBFlag | A, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 3)},
      {"RGBA 32", Uncompressed(37, 19, RGBFlag | A, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 4)},
      {"BGRX 32", Uncompressed(37, 19, RGBFlag, 32, 0xFF0000, 0xFF00, 0xFF, 0, 5)},
      {"RGB 565", Uncompressed(37, 19, RGBFlag, 16, 0xF800, 0x7E0, 0x1F, 0, 6)},
      {"ARGB 4444", Uncompressed(37, 19, RGBFlag | A, 16, 0xF00, 0xF0, 0xF, 0xF000, 7)},
      {"ARGB 1555", Uncompressed(37, 19, RGBFlag | A, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 8)},
      {"ABGR 2:10:10:10", Uncompressed(37, 19, RGBFlag | A, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 9)},
      {"L8", Uncompressed(37, 19, Luminance, 8, 0xFF, 0, 0, 0, 10)},
      {"L16", Uncompressed(37, 19, Luminance, 16, 0xFFFF, 0, 0, 0, 11)},
      {"A8L8", Uncompressed(37, 19, Luminance | A, 16, 0xFF, 0, 0, 0xFF00, 12)},
      {"A8L8 grey masks", Uncompressed(37, 19, Luminance | A, 16, 0xFF, 0xFF, 0xFF, 0xFF00, 13)},
      {"A4L4", Uncompressed(37, 19, Luminance | A, 8, 0xF, 0, 0, 0xF0, 14)},
      {"A8", Uncompressed(37, 19, A, 8, 0, 0, 0, 0xFF, 15)},
      {"BGR 24 padded", WithPitch(Uncompressed(37, 19, RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0), 37 * 3 + 5, 16)},
      {"BGRA 32 padded",
       WithPitch(Uncompressed(37, 19, RGBFlag | A, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0), 37 * 4 + 8, 17)},
      {"BGRA 32 wide", Uncompressed(1031, 3, RGBFlag | A, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 18)},
      {"BGR 24 wide", Uncompressed(1031, 3, RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, 19)},
      {"BGRA 32 mipmaps",
       WithMipmaps(Uncompressed(32, 16, RGBFlag | A, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0), 6, 4)},
      {"BGR 24 volume", AsVolume(Uncompressed(9, 5, RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0), 3, 3)},
      {"BGRA 32 cube map",
       AsCubeMap(Uncompressed(8, 8, RGBFlag | A, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0), 4)},
      {"L8 volume mipmaps", WithMipmaps(AsVolume(Uncompressed(8, 4, Luminance, 8, 0xFF, 0, 0, 0, 0), 4, 1), 3, 1)},
  };
  // The bits are 0 because the DXGI format gives the layout; the 37 x 19 pixels of 4 bytes are
  // supplied below.
  TDds dx10 = Uncompressed(37, 19, FourCCFlag, 0, 0, 0, 0, 0, 0);
  dx10.FourCC = Code("DX10");
  dx10.DX10 = {28, 3, 0, 1, 0};
  dx10.Data = PatternData(37 * 19 * 4, 20);
  files.push_back({"DX10 R8G8B8A8", dx10});
  for (std::string_view fourCC : {"DXT1", "DXT3", "DXT5"}) {
    const uint32_t block = fourCC == "DXT1" ? 8 : 16;
    // 20 x 6 loads decoded (a height of 6 cannot be mirrored block by block).
    const uint32_t sizes[][2] = {{20, 16}, {20, 12}, {13, 8}, {20, 4}, {20, 3}, {20, 2}, {20, 1}, {20, 6}, {1028, 8}};
    // These heights cover whole rows of blocks as well as single blocks of 4, 3, 2 and 1 rows, and
    // the width of 1028 gives long rows.
    for (const auto& size : sizes)
      files.push_back({nullptr, Compressed(fourCC, size[0], size[1], size[0] * 3 + size[1])});
    // Five levels from 16 down to 1, so the last two are smaller than a block.
    files.push_back({nullptr, WithMipmaps(Compressed(fourCC, 16, 16, 0), 5, 0, block)});
    files.push_back({nullptr, AsVolume(Compressed(fourCC, 8, 8, 0), 2, 0, block)});
    files.push_back({nullptr, AsCubeMap(Compressed(fourCC, 8, 8, 0), 0, block)});
  }
  files.push_back({"ATC 8 x 8", Compressed("ATC ", 8, 8, 21)});
  return files;
}

// Checksums in the order of PinnedDdsFiles.
constexpr uint64_t PinnedDdsChecksums[] = {
    0x881f6e3ebbbd825c, 0xdbba6d815418cb6e, 0x9fd71dd7c97e27b7, 0xf91cd66f50e191cb, 0x8626c45f3111543e,
    0xe25a15b58e047faa, 0xa16a1020448cf32b, 0xf7440727344f7ae7, 0xfb385b7e299032ab, 0xf4747f59018ce83c,
    0xea5737ec0830b4d6, 0x86809bd20cf9472d, 0x3aa7c327a184061d, 0xcc0488fc194bc829, 0x14e60f4340422351,
    0x622bff075e6ccf8a, 0x141804c44c52d9b7, 0xa7ce27d9ec657621, 0xdfb50791ad5f4c9e, 0xfe398ac691a25bd6,
    0x3a71b73873f762d9, 0xea6fe13c6c3d648e, 0x72d6d04e74b247c9, 0x792a105d81115637, 0xb4a5936f6e7c3ae3,
    0x6f2804fa7d2789f0, 0xb2a4c09db472ea06, 0x08d2ed77040ac02f, 0x41486b64cbdd2aa6, 0xaf17c8759f907a07,
    0x1d9279924fbe3280, 0x20a3821216f72648, 0x239a9be402ede0a0, 0x00e152ad8d9abb16, 0x8e1c5fd5619ba5b6,
    0x4c8ea6b31476c9ba, 0xcb37209c31447dcd, 0x639a3492f7956673, 0x28f866aeb395a979, 0x0876bd9e98328464,
    0xb83c20f32a31a6df, 0x233b122d13e1be64, 0x970189942e6a99c5, 0xc78e9c152d804998, 0x0028f353699fbbd9,
    0xefbcef446d9bface, 0xa887c9c3b224a9df, 0x5c4a1eba0604abca, 0xfaf66e632f0a667c, 0x188f6010eafbb58d,
    0x7760dc4887182b26, 0xc1c15bfc6c3b4ee1, 0x3d0032b487a465e6, 0x1a21a76e286ecf03, 0x3e4a2d9bd6ea617a,
    0x4f135ab365a4cbfc, 0x664fc2538c90314d, 0xdeaedb97b56aa995, 0x1d45b4917545b81c, 0xc5f51a7c6c34a693,
    0x5ba088655e75b96c,
};

std::string PinnedDdsName(const TPinnedDds& file) {
  if (file.Name) return file.Name;
  // The FourCC is stored in character order, so its bytes can be read back as text.
  std::string fourCC(reinterpret_cast<const char*>(&file.File.FourCC), 4);
  return fourCC + " " + std::to_string(file.File.Width) + " x " + std::to_string(file.File.Height) + " x " +
         std::to_string(file.File.Depth) + (file.File.MipMapCount ? " mipmaps" : "") +
         (file.File.Caps2 & Cubemap ? " cube map" : "");
}

// Folds in the class, sizes and bytes of every image and then the whole file that saving gives, so
// a change in either the reader or the writer alters the sum.
uint64_t DdsChecksum(const TDds& file) {
  test::TChecksum sum;
  auto composite = Load(file.Bytes());
  for (int64_t i = 0; i < composite->Images().Count(); ++i) {
    const TEncodedImage& image = *composite->Images()[i];
    sum.Add(image);
    // DXT3 and DXT5 share one class and one block size, so the class name and the bytes do not
    // tell them apart.
    if (auto* gpu = dynamic_cast<const TGPUCompressedImage*>(&image)) sum.Add(uint64_t(gpu->Compression()));
  }
  sum.Add(Saved(*composite));
  return sum.Value;
}

}  // namespace

TEST(OstrelImagesDds, ResultsArePinnedForEveryLayout) {
  const std::vector<TPinnedDds> files = PinnedDdsFiles();
  // Both arrays are indexed by the same `i`; with different lengths the loop could read past the
  // checksums.
  ASSERT_EQ(std::size(PinnedDdsChecksums), files.size());
  test::AtEveryDispatchLevel([&] {
    // Every file is loaded and saved again at each level, and all levels must give the same sums.
    // They are compared as hex text so that a failure prints them in the form of the table.
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(test::Hex(DdsChecksum(files[i].File)), test::Hex(PinnedDdsChecksums[i])) << PinnedDdsName(files[i]);
  });
}

// DXT1 blocks and luminance rows read in place from a mapped file that is cut short
// meanwhile: the load fails with the read error naming the file.
TEST(OstrelImagesDds, FileCutShortWhileMapped) {
  for (const TDds& file : {Compressed("DXT1", 512, 512, 3), Uncompressed(512, 512, Luminance, 8, 0xFF, 0, 0, 0, 6)}) {
    const std::string bytes = file.Bytes();
    std::string name;
    // Half of the file is far more than the header, so the load gets as far as the pixels before
    // it meets the missing part.
    std::unique_ptr<TStream> stream = codec_tests::MappedThenCut(bytes, bytes.size() / 2, name);
    TCompositeImage composite;
    try {
      // On POSIX systems, touching a mapped page beyond the new end of a file raises a signal, not
      // a short read. The load has to turn that into the exception below.
      composite.LoadFromStream(*stream, "cut.dds", "image/x-dds");
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidDDS& e) {
      EXPECT_EQ(e.Message(), "Read error: " + codec_tests::CutShortMessage(name));
    }
  }
}

namespace {

// A stream whose bytes the reader cannot see in memory: everything goes through Read.
class TOpaqueStream : public TStream {
public:
  // Takes its own copy of the bytes, so the string passed in may go away.
  explicit TOpaqueStream(std::string bytes) : FBytes(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Gives what is left, up to `count`, and 0 at or past the end: with 10 bytes at position 8, a
    // request for 4 gives 2. `count` must not be negative, as clamp needs its lower bound to be
    // the smaller one.
    const int64_t n = std::clamp<int64_t>(int64_t(FBytes.size()) - FPosition, 0, count);
    if (n > 0) std::memcpy(buffer, FBytes.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
  }
  // Nothing is written and 0 is returned; the tests only read from this stream.
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? FPosition
                                                            : int64_t(FBytes.size());
    // Positions beyond the end are kept as they are, and Read then gives 0 there.
    return FPosition = base + offset;
  }

private:
  std::string FBytes;
  int64_t FPosition = 0;
};

// A W x H file of `bits` per pixel whose level 0 rows are `pad` bytes longer (pitch).
TDds PaddedRows(uint32_t w, uint32_t h, uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                uint32_t pad, uint32_t seed) {
  TDds d = Uncompressed(w, h, flags, bits, r, g, b, a, seed);
  // Overrides the unpadded data made above. A `pad` of 0 still sets the flag, which covers a pitch
  // equal to the row itself.
  d.Pitch = w * (bits / 8) + pad;
  d.Flags |= PitchFlag;
  d.Data = PatternData(size_t(d.Pitch) * h, seed);
  return d;
}

}  // namespace

// The rows copied where a memory stream holds them (past the caches for a large image) and
// the rows read from any other stream give the same images, the file's rows bottom first.
TEST(OstrelImagesDds, RowsReadInPlaceOrThroughTheStreamAlike) {
  TDds mipmapped = Uncompressed(64, 32, RGBFlag | AlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 9);
  // Four levels from 64 x 32 to 8 x 4, of 4 bytes per pixel: 8192 + 2048 + 512 + 128 = 10880
  // bytes.
  mipmapped.Data = PatternData(LevelBytes(64, 32, 1, 4, 4), 9);
  mipmapped.Flags |= MipmapCountFlag;
  mipmapped.MipMapCount = 4;
  mipmapped.Caps1 |= MipmapCaps | Complex;
  const std::pair<const char*, TDds> files[] = {
      {"L8 2900 x 2900 (8 MiB and more)", PaddedRows(2900, 2900, Luminance, 8, 0xFF, 0, 0, 0, 5, 1)},
      {"A8L8", PaddedRows(37, 19, Luminance | AlphaPixels, 16, 0xFF, 0, 0, 0xFF00, 2, 2)},
      {"A8B8G8R8", PaddedRows(1030, 3, RGBFlag | AlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 3)},
      {"R8G8B8 (blue first)", PaddedRows(33, 7, RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, 3, 4)},
      {"A8R8G8B8", PaddedRows(35, 5, RGBFlag | AlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 4, 5)},
      {"A8B8G8R8 with mipmaps", mipmapped},
      {"A8R8G8B8 1450 x 1450 (8 MiB and more)",
       PaddedRows(1450, 1450, RGBFlag | AlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 4, 6)},
      {"R8G8B8 1700 x 1700 (blue first, 8 MiB and more)",
       PaddedRows(1700, 1700, RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, 1, 13)},
      {"R5G6B5", PaddedRows(41, 6, RGBFlag, 16, 0xF800, 0x7E0, 0x1F, 0, 2, 7)},
      {"R5G6B5 2048 x 1400 (8 MiB and more of pixels)",
       PaddedRows(2048, 1400, RGBFlag, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 11)},
      {"A4R4G4B4 1450 x 1450 (rows on every 8-byte boundary)",
       PaddedRows(1450, 1450, RGBFlag | AlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000, 2, 12)},
      {"X8R8G8B8", PaddedRows(43, 5, RGBFlag, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 8)},
      {"DXT5 2048 x 4096 (8 MiB)", Compressed("DXT5", 2048, 4096, 10)},
  };
  for (const auto& [name, file] : files) {
    const std::string bytes = file.Bytes();
    // Load wraps the bytes in a string stream, whose memory the reader can use directly.
    auto inPlace = Load(bytes);
    TOpaqueStream opaque(bytes);
    TCompositeImage streamed;
    // The same bytes, now handed out only through Read, so the path that works in place cannot be
    // taken.
    streamed.LoadFromStream(opaque, "test.dds", "image/x-dds");
    ASSERT_EQ(streamed.Images().Count(), inPlace->Images().Count()) << name;
    for (int64_t i = 0; i < inPlace->Images().Count(); ++i) {
      const TEncodedImage& a = *inPlace->Images()[i];
      const TEncodedImage& b = *streamed.Images()[i];
      // The sizes must agree first, or memcmp would read past the smaller image.
      ASSERT_EQ(a.Size(), b.Size()) << name;
      EXPECT_EQ(std::memcmp(a.RawPixels(), b.RawPixels(), a.Size()), 0) << name << ", level " << i;
    }
  }
  // The large one row by row against the file.
  const TDds& large = files[0].second;
  auto c = Load(large.Bytes());
  const TEncodedImage& image = *c->Images()[0];
  // The comparison above could pass with the same mistake on both paths; this one goes back to the
  // file's bytes. Image row 0 is the last file row, and only the 2900 pixel bytes are compared,
  // not the 5 of padding.
  for (uint32_t y = 0; y < large.Height; ++y)
    ASSERT_EQ(std::memcmp(static_cast<const TOstrelImage&>(image).RowPtr(y, 0),
                          large.Data.data() + size_t(large.Height - 1 - y) * large.Pitch, large.Width),
              0)
        << "row " << y;
}

// The mask reader against the rule, pixel by pixel, for layouts of every pixel size and
// kind, channels of 1 to 16 bits, a mask with a gap and rows of every length up to a few
// blocks of the row kernels: a channel of 8 bits or more gives its top 8 bits, a narrower one
// its bits repeated below themselves from the top of the byte.
TEST(OstrelImagesDds, MaskReaderRepeatsTheBitsOfNarrowChannels) {
  // The byte of `mask` in the pixel value v, by the rule.
  auto channel = [](uint32_t v, uint32_t mask) -> uint32_t {
    // Without this, countr_zero would give 32 for an empty mask and the shift below would be
    // undefined.
    if (mask == 0) return 0;
    // The length runs from the lowest to the highest set bit, with any gap included: F0F0 spans
    // bits 4 to 15, so it counts as 12 bits, and the gap reads as 0.
    const int low = std::countr_zero(mask), high = 31 - std::countl_zero(mask), length = high - low + 1;
    const uint32_t bits = (v & mask) >> low;
    if (length >= 8) return (bits >> (length - 8)) & 0xFF;
    uint32_t r = 0;
    // Copies the bits downwards until the byte is full. For the 3 bits 101 the shifts are 5, 2 and
    // -1, giving 10100000, 10100 and 10, together 10110110 or 182. A single bit gives 0 or 255.
    for (int shift = 8 - length; shift > -length; shift -= length)
      r |= shift >= 0 ? bits << shift : bits >> -shift;
    return r & 0xFF;
  };
  struct TLayout {
    const char* Name;
    // A mask of 0 marks an absent channel, and Flags decides which masks are used at all.
    uint32_t Flags, Bits, R, G, B, A;
  };
  const uint32_t A = AlphaPixels;
  const TLayout layouts[] = {
      {"RGB 332", RGBFlag, 8, 0xE0, 0x1C, 0x3, 0},
      {"ARGB 1555", RGBFlag | A, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
      {"RGB 565 with a gap in red", RGBFlag, 16, 0xF0F0, 0x700, 0xF, 0},
      {"XRGB 24 of 7 bits", RGBFlag, 24, 0x7F0000, 0x7F00, 0x7F, 0},
      {"ARGB 24 6666", RGBFlag | A, 24, 0xFC0000, 0x3F000, 0xFC0, 0x3F},
      {"ABGR 2:10:10:10", RGBFlag | A, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u},
      {"L16", Luminance, 16, 0xFFFF, 0, 0, 0},
      {"L 9 bits of 32", Luminance, 32, 0x1FF0000, 0, 0, 0},
      {"A4L4", Luminance | A, 8, 0xF, 0, 0, 0xF0},
      {"A1 L7 of 16", Luminance | A, 16, 0x7F0, 0, 0, 0x1},
      {"A3", A, 8, 0, 0, 0, 0x7},
      {"A16 of 32", A, 32, 0, 0, 0, 0xFFFF0000u},
      // Whole bytes, and the layouts copied with red and blue exchanged.
      {"XRGB 32 of whole bytes", RGBFlag, 32, 0xFF0000, 0xFF00, 0xFF, 0},
      {"RGBA 32 alpha in the low byte", RGBFlag | A, 32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF},
      {"L 8 of 32", Luminance, 32, 0xFF00, 0, 0, 0},
      {"RGB 24 green lowest", RGBFlag, 24, 0xFF00, 0xFF, 0xFF0000, 0},
      {"RGB 32 of 10 bits, blue lowest", RGBFlag, 32, 0xFFC00000u, 0x3FF000, 0x3FF, 0},
      {"BGR 24", RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0},
      {"BGRA 32", RGBFlag | A, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
  };
  // Every row length up to a few blocks of every row kernel; the last row of the file has
  // no bytes after it.
  std::vector<uint32_t> widths;
  // Lengths from 1 to 35 leave every kind of remainder after the whole blocks of a loop; the
  // longer ones below lie around multiples of 16 and 32.
  for (uint32_t w = 1; w <= 35; ++w) widths.push_back(w);
  for (uint32_t w : {47u, 48u, 49u, 50u, 64u, 65u, 97u, 98u, 130u}) widths.push_back(w);
  test::AtEveryDispatchLevel([&] {
    for (const TLayout& l : layouts)
      for (uint32_t width : widths) {
        // Two rows are enough to show a wrong row order, and no padding is added, so the second
        // row ends exactly where the data ends.
        TDds d = Rgb(width, 2, l.Bits, l.R, l.G, l.B, PatternData(size_t(width) * 2 * (l.Bits / 8), width + l.Bits));
        d.PfFlags = l.Flags;
        d.A = l.A;
        auto composite = Load(d.Bytes());
        const TOstrelImage& image = As<TOstrelImage>(*composite, 0);
        const uint32_t ps = l.Bits / 8;
        for (uint32_t y = 0; y < 2; ++y)
          for (uint32_t x = 0; x < width; ++x) {
            // Must start at 0: for pixels of 1 to 3 bytes the copy fills only the low bytes, and
            // the rest has to stay empty.
            uint32_t v = 0;
            // File row 0 is the top image row.
            std::memcpy(&v, d.Data.data() + (size_t(1 - y) * width + x) * ps, ps);
            // Built in the order the image stores its channels: colour or grey first, alpha last.
            std::vector<uint32_t> expected;
            if (l.Flags & RGBFlag) {
              expected = {channel(v, l.R), channel(v, l.G), channel(v, l.B)};
              if (l.Flags & A) expected.push_back(channel(v, l.A));
            } else if (l.Flags & Luminance) {
              expected = {channel(v, l.R)};
              if (l.Flags & A) expected.push_back(channel(v, l.A));
            } else {
              // Files with alpha alone become grey and alpha, with the grey always 255.
              expected = {255, channel(v, l.A)};
            }
            // One byte for each channel, so the pixel size must equal the number of expected
            // values; this also guards the indexing below.
            ASSERT_EQ(image.PixelSize(), expected.size()) << l.Name;
            const auto* p = static_cast<const uint8_t*>(image.PixelPtr(x, y));
            for (size_t k = 0; k < expected.size(); ++k)
              ASSERT_EQ(uint32_t(p[k]), expected[k]) << l.Name << ", width " << width << ", pixel " << x << ", "
                                                     << y << ", channel " << k;
          }
        // Through a stream that is not in memory: the same pixels.
        TOpaqueStream opaque(d.Bytes());
        TCompositeImage streamed;
        streamed.LoadFromStream(opaque, "test.dds", "image/x-dds");
        const TEncodedImage& other = *streamed.Images()[0];
        ASSERT_EQ(other.Size(), image.Size()) << l.Name;
        ASSERT_EQ(std::memcmp(other.RawPixels(), image.RawPixels(), image.Size()), 0)
            << l.Name << ", width " << width << ", read through a stream";
      }
  });
}
