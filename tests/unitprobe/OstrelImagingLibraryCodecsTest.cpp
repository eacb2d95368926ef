#include "OstrelImagingLibraryCodecs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <zlib.h>

#include <array>

#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "files/OstrelFilesUtils.h"
#include "images/OstrelImagesGeneralCodecs.h"
#include "images/OstrelInternalPng.h"

using namespace ostrel;

namespace {

// A picture whose every pixel differs from its neighbours, in the class T.
template <class T>
std::unique_ptr<T> Picture(uint32_t width, uint32_t height) {
  auto image = std::make_unique<T>(width, height);
  uint8_t* p = image->RawPixels();
  for (uint32_t i = 0; i < image->Size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + i / 7);
  return image;
}

// Gives `image` a smooth picture, for the lossy formats.
void Smooth(TOstrelImage& image) {
  for (uint32_t y = 0; y < image.Height(); ++y)
    for (uint32_t x = 0; x < image.Width(); ++x)
      image.SetColors(x, y, 0, Vector4(float(x) / image.Width(), float(y) / image.Height(), 0.5f, 1));
}

// Largest difference of two images' bytes; -1 when class or size differ.
int MaxDifference(const TEncodedImage& a, const TEncodedImage& b) {
  if (std::strcmp(a.ClassName(), b.ClassName()) != 0 || a.Width() != b.Width() || a.Height() != b.Height() ||
      a.Size() != b.Size())
    return -1;
  int worst = 0;
  for (uint32_t i = 0; i < a.Size(); ++i) worst = std::max(worst, std::abs(a.RawPixels()[i] - b.RawPixels()[i]));
  return worst;
}

// The same over the colours (as red, green, blue, alpha) whatever the classes; -1 when the
// sizes differ.
int ColourDifference(const TEncodedImage& a, const TEncodedImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  const auto ca = a.ToCodecImage(), cb = b.ToCodecImage();
  int worst = 0;
  for (size_t i = 0; i < size_t(a.Width()) * a.Height() * 4; ++i)
    worst = std::max(worst, std::abs(ca->Pixels()[i] - cb->Pixels()[i]));
  return worst;
}

std::array<int, 4> Pixel(const TRGBAlphaImage& image, size_t i) {
  const TVector4Byte& p = image.Pixels()[i];
  return {p[0], p[1], p[2], p[3]};
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

std::unique_ptr<TEncodedImage> Load(const std::string& bytes, std::string_view mimeType,
                                    const TEncodedImageClasses& allowed = {}) {
  auto stream = MemoryStreamFromString(bytes);
  return LoadEncodedImage(*stream, mimeType, allowed);
}

std::string Saved(const TEncodedImage& image, std::string_view extension) {
  TStringStream stream;
  SaveWithImagingLibrary(image, stream, extension);
  return stream.DataString();
}

// Runs the PNG rows without libpng for the scope of the object.
class TWithoutLibPng {
public:
  TWithoutLibPng() : FName(LibPngLibraryName) {
    LibPngLibraryName = "libpng-missing-for-this-test.so";
    LibPngInitialization();
  }
  ~TWithoutLibPng() {
    LibPngLibraryName = FName;
    LibPngInitialization();
  }

private:
  std::string FName;
};

// Every writable row of the format table, through the table: saved and read back.
TEST(OstrelImagingLibraryCodecs, WritableRowsThroughTheTable) {
  struct TRow {
    const char* MimeType;
    int Tolerance;  // 0: exact
    bool Alpha;     // the format keeps alpha
  };
  const TRow rows[] = {
      {"image/png", 0, true}, {"image/x-tga", 0, true}, {"image/x-xpixmap", 0, false},
      {"image/x-portable-anymap", 0, false}, {"image/jpeg", 40, false}, {"image/gif", 40, false},
  };
  TWithoutLibPng withoutLibPng;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.MimeType);
    TImageFormat format;
    ASSERT_TRUE(FindImageFormatByMimeType(row.MimeType, false, true, format));
    for (const bool alpha : {false, true}) {
      std::unique_ptr<TOstrelImage> image;
      if (alpha) image = Picture<TRGBAlphaImage>(17, 9);
      else image = Picture<TRGBImage>(17, 9);
      if (row.Tolerance) Smooth(*image);
      TStringStream stream;
      SaveImage(*image, format, stream);
      std::unique_ptr<TEncodedImage> back = Load(stream.DataString(), row.MimeType);
      EXPECT_TRUE(back->Is<TRGBImage>() || back->Is<TRGBAlphaImage>()) << back->ClassName();
      // A format without alpha keeps the colours only.
      std::unique_ptr<TEncodedImage> expected = image->CreateCopy();
      if (alpha && !row.Alpha) expected = static_cast<TRGBAlphaImage&>(*image).ToRGBImage();
      const int difference = ColourDifference(*expected, *back);
      EXPECT_GE(difference, 0);
      EXPECT_LE(difference, row.Tolerance);
      if (row.Alpha) {
        EXPECT_EQ(std::string(back->ClassName()), image->ClassName());
      }
    }
  }
  // Grey images keep their class where the format has grey.
  auto gray = Picture<TGrayscaleImage>(5, 3);
  for (const char* extension : {"png", "tga", "pnm"})
    EXPECT_EQ(MaxDifference(*gray, *LoadWithImagingLibrary(*MemoryStreamFromString(Saved(*gray, extension)))), 0)
        << extension;
  // Grey with alpha is saved as colour with alpha.
  auto grayAlpha = Picture<TGrayscaleAlphaImage>(5, 3);
  std::unique_ptr<TEncodedImage> back = LoadWithImagingLibrary(*MemoryStreamFromString(Saved(*grayAlpha, "png")));
  ASSERT_TRUE(back->Is<TRGBAlphaImage>());
  EXPECT_EQ(ColourDifference(*grayAlpha, *back), 0);
}

// A 2 x 2 PCX image, 8 bits with a palette: top row red, green; bottom row blue, white.
std::string Pcx2x2() {
  std::string pcx(128, '\0');
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
  pcx[8] = 1, pcx[10] = 1;        // xmax, ymax
  pcx[12] = 72, pcx[14] = 72;     // dpi
  pcx[65] = 1, pcx[66] = 2, pcx[68] = 1;  // planes, bytes per line, palette info
  pcx += std::string("\x00\x01\x02\x03", 4);
  pcx += '\x0C';
  std::string palette(768, '\0');
  const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) palette[3 * i + c] = static_cast<char>(colours[i][c]);
  return pcx + palette;
}

// An uncompressed 8-bit RGB PSD of `image` (channels one after another, top row first).
std::string Psd(const TRGBImage& image) {
  auto be = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string psd = "8BPS" + be(1, 2) + std::string(6, '\0') + be(3, 2) + be(image.Height(), 4) +
                    be(image.Width(), 4) + be(8, 2) + be(3, 2) + be(0, 4) + be(0, 4) + be(0, 4) + be(0, 2);
  for (int channel = 0; channel < 3; ++channel)
    for (uint32_t y = image.Height(); y-- > 0;)
      for (uint32_t x = 0; x < image.Width(); ++x) psd += static_cast<char>(image.RowPtr(y)[x][channel]);
  return psd;
}

TEST(OstrelImagingLibraryCodecs, ReadOnlyRows) {
  auto image = Picture<TRGBImage>(6, 4);
  EXPECT_EQ(MaxDifference(*image, *Load(Psd(*image), "image/psd")), 0);
  EXPECT_EQ(MaxDifference(*image, *Load(Saved(*image, "tif"), "image/tiff")), 0);
  auto large = Picture<TRGBImage>(64, 64);
  Smooth(*large);
  const int jp2Difference = MaxDifference(*large, *Load(Saved(*large, "jp2"), "image/jp2", ImageClasses<TRGBImage>()));
  EXPECT_GE(jp2Difference, 0);
  EXPECT_LE(jp2Difference, 40);

  // The engine's rows start at the bottom of the picture.
  std::unique_ptr<TEncodedImage> pcx = Load(Pcx2x2(), "image/pcx");
  ASSERT_TRUE(pcx->Is<TRGBAlphaImage>());
  const auto& p = static_cast<const TRGBAlphaImage&>(*pcx);
  EXPECT_EQ(Pixel(p, 0), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(Pixel(p, 1), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(p, 2), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(p, 3), (std::array<int, 4>{0, 255, 0, 255}));
  // The rows give one of the allowed classes.
  EXPECT_TRUE(Load(Pcx2x2(), "image/pcx", ImageClasses<TRGBImage>())->Is<TRGBImage>());
  EXPECT_TRUE(Load(Pcx2x2(), "image/pcx", ImageClasses<TGrayscaleImage>())->Is<TGrayscaleImage>());
}

TEST(OstrelImagingLibraryCodecs, PngWithoutLibPng) {
  // A file written by libpng: its top row is the engine's last row.
  auto image = Picture<TRGBImage>(2, 2);
  TStringStream written, saved;
  SavePNG_LibPng(*image, written, false);
  {
    TWithoutLibPng withoutLibPng;
    std::unique_ptr<TEncodedImage> back = Load(written.DataString(), "image/png");
    EXPECT_TRUE(back->Is<TRGBImage>());
    EXPECT_EQ(MaxDifference(*image, *back), 0);
    // Saving without libpng writes PNG data.
    SaveImage(*image, 0, saved);
  }
  EXPECT_EQ(saved.DataString().substr(0, 8), "\x89PNG\r\n\x1a\n");
  ASSERT_TRUE(LibPngLoaded());
  EXPECT_EQ(MaxDifference(*image, *Load(saved.DataString(), "image/png")), 0);
}

TEST(OstrelImagingLibraryCodecs, OtherPixelFormatsAreConverted) {
  const std::string sample = std::string(OSTREL_SHARED_TESTDATA) + "/pngsuite/png/basn0g16.png";
  if (!ostrel::FileExists(sample)) GTEST_SKIP() << "The PNG suite is not present: " << sample;
  TStringStream log;
  FinalizeOstrelLog();
  InitializeLog(&log);
  auto file = MemoryStreamFromString(UrlContentsToString(sample));
  std::unique_ptr<TEncodedImage> image = LoadWithImagingLibrary(*file);
  FinalizeOstrelLog();
  EXPECT_NE(log.DataString().find("Converting imaging library format Gray16 -> A8R8G8B8"), std::string::npos)
      << log.DataString();
  ASSERT_TRUE(image->Is<TRGBAlphaImage>());
  // The top row of the file is 0, 14307, 19606 ... of 65535: the high bytes.
  const auto& rgba = static_cast<const TRGBAlphaImage&>(*image);
  EXPECT_EQ(Pixel(rgba, 31 * 32 + 1), (std::array<int, 4>{55, 55, 55, 255}));
}

// DXT1, DXT3 and DXT5 data is saved decoded, in the engine's row order: the first block row
// of the data is the bottom of the picture.
TEST(OstrelImagingLibraryCodecs, SavesDxtData) {
  auto block = [](uint16_t colour) {
    std::string b(8, '\0');
    b[0] = char(colour & 0xFF), b[1] = char(colour >> 8);  // colour 0, colour 1 = 0, indices 0
    return b;
  };
  const std::string blue = block(0x001F), red = block(0xF800);
  for (TTextureCompression c : {TTextureCompression::tcDxt1_RGB, TTextureCompression::tcDxt1_RGBA,
                                TTextureCompression::tcDxt3, TTextureCompression::tcDxt5}) {
    SCOPED_TRACE(std::string(TextureCompressionToString(c)));
    TGPUCompressedImage image(4, 8, 1, c);
    const bool dxt1 = c == TTextureCompression::tcDxt1_RGB || c == TTextureCompression::tcDxt1_RGBA;
    // DXT3: explicit alpha 0x8 (136) everywhere; DXT5: alpha 0 = 136, alpha 1 = 0, indices 0.
    const std::string alpha = c == TTextureCompression::tcDxt3 ? std::string(8, '\x88')
                              : c == TTextureCompression::tcDxt5 ? std::string("\x88", 1) + std::string(7, '\0')
                                                                 : std::string();
    const std::string data = alpha + blue + alpha + red;
    ASSERT_EQ(image.Size(), data.size());
    std::memcpy(image.RawPixels(), data.data(), data.size());
    std::unique_ptr<TEncodedImage> back = LoadWithImagingLibrary(*MemoryStreamFromString(Saved(image, "png")));
    ASSERT_EQ(back->Width(), 4u);
    ASSERT_EQ(back->Height(), 8u);
    auto rgba = back->Is<TRGBAlphaImage>() ? std::unique_ptr<TRGBAlphaImage>(static_cast<TRGBAlphaImage*>(back.release()))
                                           : static_cast<TRGBImage&>(*back).ToRGBAlphaImage();
    if (c == TTextureCompression::tcDxt1_RGB) EXPECT_TRUE(back && back->Is<TRGBImage>());
    const std::array<int, 4> bottom = Pixel(*rgba, 0), top = Pixel(*rgba, 7 * 4 + 3);
    const int a = dxt1 ? 255 : 136;
    EXPECT_EQ(bottom, (std::array<int, 4>{0, 0, 255, a}));
    EXPECT_EQ(top, (std::array<int, 4>{255, 0, 0, a}));
  }
  TGPUCompressedImage empty(0, 0, 1, TTextureCompression::tcDxt5);
  EXPECT_EQ(ErrorOf([&] { Saved(empty, "png"); }),
            "EImageSaveError: Cannot save an empty image using the general imaging library");
}

TEST(OstrelImagingLibraryCodecs, Refusals) {
  auto gpu = std::make_unique<TGPUCompressedImage>(4, 4, 1, TTextureCompression::tcATITC_RGB);
  auto floats = std::make_unique<TRGBFloatImage>(2, 2);
  auto rgb = Picture<TRGBImage>(2, 2);
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { Saved(*floats, "tga"); },
       "EImageSaveError: Cannot save image with format TRGBFloatImage using the general imaging library"},
      {[&] { Saved(*gpu, "png"); },
       "EImageSaveError: Cannot save image with GPU compression ATITC_RGB using the general imaging library"},
      {[&] { Saved(*rgb, "xyz"); }, "EImageSaveError: The general imaging library cannot write the format \"xyz\""},
      {[&] { Saved(*rgb, "pcx"); }, "EImageSaveError: The general imaging library cannot write the format \"pcx\""},
      {[&] { Saved(TRGBImage(), "png"); },
       "EImageSaveError: Cannot save an empty image using the general imaging library"},
      {[&] { LoadWithImagingLibrary(*MemoryStreamFromString("")); },
       "EImageLoadError: Reading image from the general imaging library failed: no data"},
      {[&] { LoadWithImagingLibrary(*MemoryStreamFromString("not an image at all")); },
       "EImageLoadError: Reading image from the general imaging library failed: unrecognized image format"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ErrorOf(cases[i].first), cases[i].second) << "case " << i;

  // Damaged and hostile files are refused with the image load errors.
  std::string png = Saved(*Picture<TRGBImage>(64, 64), "png");
  EXPECT_THROW(LoadWithImagingLibrary(*MemoryStreamFromString(png.substr(0, png.size() / 2))), EImageLoadError);
  // A header declaring 60000 x 60000 pixels, with a right checksum.
  std::string huge = png;
  for (int at : {16, 20}) huge.replace(at, 4, std::string("\x00\x00\xEA\x60", 4));
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  EXPECT_EQ(ErrorOf([&] { LoadWithImagingLibrary(*MemoryStreamFromString(huge)); }).rfind("EInvalidImageFormat: Image too large", 0), 0u);
  std::string gif = Saved(*Picture<TRGBImage>(4, 4), "gif");
  gif[6] = gif[7] = gif[8] = gif[9] = '\xFF';  // a 65535 x 65535 screen
  EXPECT_EQ(ErrorOf([&] { LoadWithImagingLibrary(*MemoryStreamFromString(gif)); }).rfind("EInvalidImageFormat: Image too large", 0), 0u);
}

}  // namespace
