#include "images/OstrelInternalPng.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "OstrelImageCodecsTestSupport.h"
#include "base/OstrelCPUFeatures.h"
#include "files/OstrelDownload.h"
#include "images/OstrelImagesCodecs.h"

using namespace ostrel;
using namespace ostrel::codec_tests;
using ::testing::HasSubstr;

namespace {

// ---------------------------------------------------------------------------------------------
// PNG files made by hand: stored (uncompressed) deflate blocks, so every byte is known.

uint32_t Crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

void PutBE32(TBytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

TBytes Chunk(std::string_view type, const TBytes& data) {
  TBytes out;
  PutBE32(out, uint32_t(data.size()));
  TBytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBE32(out, Crc(body.data(), body.size()));
  return out;
}

TBytes ZlibStored(const TBytes& raw) {
  TBytes out = {0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    out.push_back(pos + n == raw.size() ? 1 : 0);
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(~n));
    out.push_back(uint8_t(~n >> 8));
    out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(out, (b << 16) | a);
  return out;
}

// `rows` are the file's rows, top first, without filter bytes.
TBytes MakePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, const std::vector<TBytes>& rows,
               const std::vector<TBytes>& chunksBeforeData = {}) {
  TBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  TBytes ihdr;
  PutBE32(ihdr, width);
  PutBE32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, 0});
  auto add = [&](const TBytes& c) { png.insert(png.end(), c.begin(), c.end()); };
  add(Chunk("IHDR", ihdr));
  for (const TBytes& c : chunksBeforeData) add(c);
  TBytes raw;
  for (const TBytes& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  add(Chunk("IDAT", ZlibStored(raw)));
  add(Chunk("IEND", {}));
  return png;
}

TBytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The numbers of a JSON array, each shifted right by `shift` bits.
TBytes ParseJsonSamples(const TBytes& text, int shift) {
  TBytes result;
  int value = -1;
  for (uint8_t c : text) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else if (value >= 0) {
      result.push_back(uint8_t(value >> shift));
      value = -1;
    }
  }
  return result;
}

const std::filesystem::path SuiteDir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "pngsuite";

TBytes SuiteFile(const std::string& name) { return ReadFile(SuiteDir / "png" / (name + ".png")); }

// ---------------------------------------------------------------------------------------------
// Both roads: libpng, and the general codecs when the library cannot be loaded.

class PngRoad : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (!GetParam()) LibPngLibraryName = "libpng-absent-for-tests.so.16";
    LibPngInitialization();
    ASSERT_EQ(LibPngLoaded(), GetParam());
  }
  void TearDown() override {
    LibPngLibraryName = "libpng16.so.16";
    LibPngInitialization();
  }
  bool LibPng() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Roads, PngRoad, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "LibPng" : "Fallback"; });

// Every valid file of the conformance suite gives its size and the expected pixels; every
// deliberately broken one raises a load error.
TEST_P(PngRoad, ConformanceSuite) {
  if (!std::filesystem::exists(SuiteDir / "png")) GTEST_SKIP() << "no PNG suite in " << SuiteDir;
  int valid = 0, broken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SuiteDir / "png")) {
    const std::string name = entry.path().stem().string();
    if (entry.path().extension() != ".png") continue;
    const TBytes file = ReadFile(entry.path());
    SCOPED_TRACE(name);
    if (name[0] == 'x') {
      ++broken;
      try {
        Load(file, "image/png");
        ADD_FAILURE() << "loaded";
      } catch (const EImageLoadError&) {
      } catch (const EReadError&) {
      }
      continue;
    }
    ++valid;
    std::unique_ptr<TEncodedImage> image = Load(file, "image/png");
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(image->Width(), (uint32_t(file[16]) << 24) | (file[17] << 16) | (file[18] << 8) | file[19]);
    EXPECT_EQ(image->Height(), (uint32_t(file[20]) << 24) | (file[21] << 16) | (file[22] << 8) | file[23]);
    // 16-bit samples are cut to their high byte (the "_to8" files of the suite round instead).
    const bool sixteen = file[24] == 16;
    const TBytes expected = ParseJsonSamples(ReadFile(SuiteDir / "json" / (name + ".json")), sixteen ? 8 : 0);
    const TBytes actual = TopDownRGBA(*image);
    ASSERT_EQ(actual.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < actual.size(); ++i) differing += actual[i] != expected[i];
    EXPECT_EQ(differing, 0u) << image->ClassName();
  }
  EXPECT_GT(valid, 150);
  EXPECT_GT(broken, 10);
}

// A file's top row is the image's last row.
TEST_P(PngRoad, RowOrder) {
  const TBytes png = MakePng(2, 2, 8, 0, {{200, 201}, {10, 11}});
  std::unique_ptr<TEncodedImage> image = Load(png, "image/png");
  ASSERT_TRUE(image->Is<TGrayscaleImage>());
  const auto& grey = static_cast<const TGrayscaleImage&>(*image);
  EXPECT_EQ(*grey.PixelPtr(0, 0), 10);
  EXPECT_EQ(*grey.PixelPtr(1, 0), 11);
  EXPECT_EQ(*grey.PixelPtr(0, 1), 200);
}

// Rows (top first) of pixels of `bpp` bytes, row y filtered with filters[y % filters.size()],
// the zlib stream (stored blocks) cut into IDAT chunks of `chunk` bytes; `afterData` chunks
// stand between the image data and IEND.
TBytes MakeFilteredPng(uint32_t width, uint8_t colorType, size_t bpp, const std::vector<TBytes>& rows,
                       const std::vector<int>& filters, size_t chunk, const std::vector<TBytes>& afterData = {}) {
  const size_t rowBytes = size_t(width) * bpp;
  TBytes raw;
  const TBytes zeros(rowBytes, 0);
  for (size_t y = 0; y < rows.size(); ++y) {
    const TBytes& row = rows[y];
    const TBytes& up = y ? rows[y - 1] : zeros;
    const int filter = filters[y % filters.size()];
    raw.push_back(uint8_t(filter));
    for (size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      raw.push_back(uint8_t(row[i] - predictor));
    }
  }
  TBytes png = MakePng(width, uint32_t(rows.size()), 8, colorType, {});
  png.resize(33);  // signature and IHDR
  const TBytes zlib = ZlibStored(raw);
  for (size_t pos = 0; pos < zlib.size(); pos += chunk) {
    const TBytes c = Chunk("IDAT", TBytes(zlib.begin() + pos, zlib.begin() + std::min(zlib.size(), pos + chunk)));
    png.insert(png.end(), c.begin(), c.end());
  }
  for (const TBytes& c : afterData) png.insert(png.end(), c.begin(), c.end());
  const TBytes end = Chunk("IEND", {});
  png.insert(png.end(), end.begin(), end.end());
  return png;
}

// RGBA rows each filtered with its own filter type (row index modulo 5, or `badFilter` on
// the last row when given), the zlib stream cut into IDAT chunks of 7 bytes.
TBytes MakeFilteredPng(uint32_t width, const std::vector<TBytes>& rows, int badFilter = -1) {
  std::vector<int> filters;
  for (size_t y = 0; y < rows.size(); ++y) filters.push_back(badFilter >= 0 && y + 1 == rows.size() ? badFilter : int(y % 5));
  return MakeFilteredPng(width, 6, 4, rows, filters, 7);
}

// The rows of an image, top first, as the file holds them.
std::vector<TBytes> TopDownRows(const TOstrelImage& image) {
  std::vector<TBytes> rows;
  const size_t rowBytes = size_t(image.Width()) * image.PixelSize();
  for (uint32_t y = image.Height(); y-- > 0;) {
    const auto* p = static_cast<const uint8_t*>(image.RowPtr(y));
    rows.emplace_back(p, p + rowBytes);
  }
  return rows;
}

// Every filter type, the image data spread over many chunks: the pixels as written; an
// unknown filter type is a load error.
TEST_P(PngRoad, FiltersAcrossChunks) {
  const uint32_t width = 3;
  std::vector<TBytes> rows;
  for (uint32_t y = 0; y < 7; ++y) {
    TBytes row;
    for (uint32_t i = 0; i < width * 4; ++i) row.push_back(uint8_t(y * 71 + i * i * 13 + (i % 4 == 3 ? 200 : 0)));
    rows.push_back(row);
  }
  std::unique_ptr<TEncodedImage> image = Load(MakeFilteredPng(width, rows), "image/png");
  TBytes expected;
  for (const TBytes& r : rows) expected.insert(expected.end(), r.begin(), r.end());
  EXPECT_EQ(TopDownRGBA(*image), expected);
  try {
    Load(MakeFilteredPng(width, rows, 5), "image/png");
    ADD_FAILURE() << "loaded";
  } catch (const EImageLoadError&) {
  }
}

TEST_P(PngRoad, ClassesOfTheSuite) {
  if (!std::filesystem::exists(SuiteDir / "png")) GTEST_SKIP() << "no PNG suite in " << SuiteDir;
  struct TCase {
    const char* File;
    TEncodedImageClasses Allowed;
    const TClassInfo* Expected;
  } cases[] = {
      {"basn2c16", {}, &TRGBImage::StaticClass()},             // 16-bit colour to 8 bits
      {"basn0g01", {}, &TGrayscaleImage::StaticClass()},       // 1-bit grey
      {"basn0g16", {}, &TGrayscaleImage::StaticClass()},       // 16-bit grey
      {"tbbn0g04", {}, &TGrayscaleAlphaImage::StaticClass()},  // grey with tRNS
      {"tbrn2c08", {}, &TRGBAlphaImage::StaticClass()},        // colour with tRNS
      {"basn6a08", {}, &TRGBAlphaImage::StaticClass()},
      {"basn4a08", ImageClasses<TRGBImage, TRGBAlphaImage>(), &TRGBAlphaImage::StaticClass()},
      {"basn6a08", ImageClasses<TRGBImage>(), &TRGBImage::StaticClass()},
      {"basn2c08", ImageClasses<TRGBAlphaImage>(), &TRGBAlphaImage::StaticClass()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    std::unique_ptr<TEncodedImage> image = Load(SuiteFile(c.File), "image/png", c.Allowed);
    EXPECT_EQ(&image->ClassInfo(), c.Expected) << image->ClassName();
  }
  // 1-bit grey comes out as 0 and 255 only.
  std::unique_ptr<TEncodedImage> bits = Load(SuiteFile("basn0g01"), "image/png");
  const auto& grey = static_cast<const TGrayscaleImage&>(*bits);
  for (uint32_t i = 0; i < grey.Width() * grey.Height(); ++i)
    ASSERT_TRUE(grey.Pixels()[i] == 0 || grey.Pixels()[i] == 255) << i;
}

// Each class written and read back: libpng keeps the class; the general codecs write grey
// as RGB (with alpha when the image has it).
TEST_P(PngRoad, SaveAndLoadEveryClass) {
  auto fill = [](TOstrelImage& image) {
    auto* p = static_cast<uint8_t*>(image.RawPixels());
    for (uint32_t i = 0; i < image.Size(); ++i) p[i] = uint8_t(i * 37 + 11);
    return &image;
  };
  TGrayscaleImage g(5, 3);
  TGrayscaleAlphaImage ga(5, 3);
  TRGBImage rgb(5, 3);
  TRGBAlphaImage rgba(5, 3);
  for (TOstrelImage* source : {fill(g), fill(ga), fill(rgb), fill(rgba)}) {
    SCOPED_TRACE(source->ClassName());
    std::unique_ptr<TEncodedImage> back = Load(Save(*source, "image/png"), "image/png");
    const TClassInfo* expected = &source->ClassInfo();
    if (!LibPng() && source == &g) expected = &TRGBImage::StaticClass();
    if (!LibPng() && source == &ga) expected = &TRGBAlphaImage::StaticClass();
    EXPECT_EQ(&back->ClassInfo(), expected) << back->ClassName();
    EXPECT_EQ(TopDownRGBA(*back), TopDownRGBA(*source));
  }
}

TEST_P(PngRoad, DeclaredSizeBeyondTheData) {
  // 16000 x 16000 grey is within the size limit, but a few bytes cannot hold it.
  TBytes png = MakePng(16000, 16000, 8, 0, {{1, 2, 3}});
  EXPECT_EQ(MessageOf<EInvalidPNG>([&] { Load(png, "image/png"); }), "PNG error Not enough image data");
  png = MakePng(100000, 100000, 8, 2, {{1, 2, 3}});
  EXPECT_THAT(MessageOf<EInvalidImageFormat>([&] { Load(png, "image/png"); }), HasSubstr("Image too large"));
}

// Every prefix of a file and every byte changed: an error of the loader or a picture,
// never a crash.
TEST_P(PngRoad, TruncatedAndCorrupted) {
  const TBytes png = MakePng(3, 2, 8, 6, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}});
  auto attempt = [&](const TBytes& bytes) {
    try {
      Load(bytes, "image/png");
      return true;
    } catch (const EImageLoadError&) {
    } catch (const EReadError&) {
    }
    return false;
  };
  for (size_t n = 0; n < png.size(); ++n)
    EXPECT_FALSE(attempt(TBytes(png.begin(), png.begin() + n))) << "prefix of " << n << " bytes";
  for (size_t i = 0; i < png.size(); ++i)
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      TBytes bad = png;
      bad[i] ^= flip;
      // Only a change inside a chunk's unchecked bytes may still load; the checksums
      // catch every other.
      EXPECT_FALSE(attempt(bad)) << "byte " << i << " ^ " << int(flip);
    }
}

// A file cut short while it is mapped (another program truncating it): the load raises the
// read error naming the file, never an image made of the lost pages' zeros.
TEST_P(PngRoad, FileCutShortWhileMapped) {
  std::mt19937 random(5);
  std::vector<TBytes> rows(128, TBytes(256 * 3));
  for (TBytes& row : rows)
    for (uint8_t& b : row) b = uint8_t(random());
  const TBytes png = MakePng(256, 128, 8, 2, rows);
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  std::string name;
  const uint64_t before = PngDirectReads();
  EXPECT_EQ(TopDownRows(*LoadImage(*MappedThenCut(bytes, png.size(), name), "image/png")), rows);
  EXPECT_EQ(PngDirectReads(), before + (LibPng() ? 1 : 0));  // the engine's own road reads it in place
  for (size_t keep : {png.size() / 2, size_t(4096), size_t(0)}) {
    SCOPED_TRACE(keep);
    std::unique_ptr<TStream> stream = MappedThenCut(bytes, keep, name);
    EXPECT_THAT(MessageOf<Exception>([&] { LoadImage(*stream, "image/png"); }), HasSubstr(CutShortMessage(name)));
  }
}

// ---------------------------------------------------------------------------------------------
// libpng only

class LibPngOnly : public testing::Test {
protected:
  void SetUp() override {
    LibPngInitialization();
    if (!LibPngLoaded()) GTEST_SKIP() << "libpng not installed";
  }
};

TEST_F(LibPngOnly, TheVersionLineOnce) {
  TCapturedLog log;
  LibPngInitialization();
  const TBytes png = MakePng(1, 1, 8, 0, {{7}});
  Load(png, "image/png");
  Load(png, "image/png");
  Save(TRGBImage(1, 1), "image/png");
  EXPECT_EQ(log.Count("LibPng detected (version "), 1u) << log.Text();
  EXPECT_EQ(log.Count(Format("LibPng detected (version %s).", LibPngVersion())), 1u);
  EXPECT_THAT(LibPngVersion(), testing::StartsWith("1.6."));
}

TEST_F(LibPngOnly, PaletteWithTransparencyOverItsBackground) {
  if (!std::filesystem::exists(SuiteDir / "png")) GTEST_SKIP() << "no PNG suite in " << SuiteDir;
  // tbbn3p08: palette, tRNS, black bKGD.
  const TBytes file = SuiteFile("tbbn3p08");
  std::unique_ptr<TEncodedImage> rgba = Load(file, "image/png");
  ASSERT_TRUE(rgba->Is<TRGBAlphaImage>());
  std::unique_ptr<TEncodedImage> rgb = Load(file, "image/png", ImageClasses<TRGBImage>());
  ASSERT_TRUE(rgb->Is<TRGBImage>());
  int transparent = 0;
  for (uint32_t y = 0; y < rgb->Height(); ++y)
    for (uint32_t x = 0; x < rgb->Width(); ++x) {
      const TVector4Byte a = PixelRGBA(*rgba, x, y), b = PixelRGBA(*rgb, x, y);
      if (a.Data[3] == 0) {
        ++transparent;
        EXPECT_TRUE(SameRGBA(b, TVector4Byte(0, 0, 0, 255)));
      } else if (a.Data[3] == 255) {
        EXPECT_TRUE(SameRGBA(b, TVector4Byte(a.Data[0], a.Data[1], a.Data[2], 255)));
      }
    }
  EXPECT_GT(transparent, 0);
}

TEST_F(LibPngOnly, WarningsGoToTheLog) {
  TCapturedLog log;
  TBytes text = Chunk("tEXt", BytesOf("Comment\0hello"));
  text[text.size() - 1] ^= 1;  // a wrong checksum of an ancillary chunk is only a warning
  Load(MakePng(1, 1, 8, 0, {{7}}, {text}), "image/png");
  EXPECT_EQ(log.Count("Warning: PNG: tEXt: CRC error"), 1u) << log.Text();
}

TEST_F(LibPngOnly, RefusedClasses) {
  TMemoryStream stream;
  EXPECT_EQ(MessageOf<EImageSaveError>([&] { SavePNG_LibPng(TRGBFloatImage(1, 1), stream, false); }),
            "Saving to PNG image class TRGBFloatImage not possible");
  auto png = StreamOf(MakePng(1, 1, 8, 0, {{7}}));
  EXPECT_EQ(MessageOf<EUnableToLoadImage>([&] { LoadPNG_LibPng(*png, ImageClasses<TRGBFloatImage>()); }),
            "Cannot load PNG image to required class [TRGBFloatImage]");
}

TEST_F(LibPngOnly, InterlacedWriting) {
  TRGBImage image(7, 5);
  for (uint32_t i = 0; i < image.Size(); ++i) image.RawPixels()[i] = uint8_t(i);
  TMemoryStream stream;
  SavePNG_LibPng(image, stream, true);
  ASSERT_GT(stream.Size(), 28);
  EXPECT_EQ(stream.Memory()[28], 1);  // IHDR interlace method: Adam7
  EXPECT_EQ(TopDownRGBA(*Load(BytesOf(stream), "image/png")), TopDownRGBA(image));
}

// Pixels with smooth runs and noise, so that every branch of the predictors is taken.
TBytes SomePixels(std::mt19937& random, size_t n, bool smooth) {
  TBytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(smooth ? (i * 5 / 7 + random() % 9) : random());
  return p;
}

// Every class the engine inflates and unfilters itself, many widths (a pixel of 3 bytes
// moves by 4 but the last), every filter in random order, the data in chunks of many sizes:
// the pixels as written, at every dispatch level, the same as libpng's when the stream is not
// in memory.
TEST_F(LibPngOnly, DirectRoadGivesTheWrittenPixels) {
  struct TKind {
    uint8_t ColorType;
    size_t Bpp;
    const TClassInfo* Class;
  } kinds[] = {{0, 1, &TGrayscaleImage::StaticClass()},
               {4, 2, &TGrayscaleAlphaImage::StaticClass()},
               {2, 3, &TRGBImage::StaticClass()},
               {6, 4, &TRGBAlphaImage::StaticClass()}};
  std::mt19937 random(24);
  for (TCPUDispatchLevel level : {TCPUDispatchLevel::cdlBaseline, DetectedCPUDispatchLevel()}) {
    SetCPUDispatchLevel(level);
    for (const TKind& kind : kinds)
      for (uint32_t width : {1u, 2u, 3u, 5u, 16u, 17u, 33u, 100u}) {
        SCOPED_TRACE(testing::Message() << "level " << int(level) << ", colour type " << int(kind.ColorType)
                                        << ", width " << width);
        std::vector<TBytes> rows;
        std::vector<int> filters;
        for (int y = 0; y < 11; ++y) {
          rows.push_back(SomePixels(random, width * kind.Bpp, y % 3 != 0));
          filters.push_back(int(random() % 5));
        }
        const TBytes png = MakeFilteredPng(width, kind.ColorType, kind.Bpp, rows, filters, 1 + random() % 300);
        const uint64_t before = PngDirectReads();
        std::unique_ptr<TEncodedImage> image = Load(png, "image/png");
        EXPECT_EQ(PngDirectReads(), before + 1);
        ASSERT_EQ(&image->ClassInfo(), kind.Class) << image->ClassName();
        EXPECT_EQ(TopDownRows(static_cast<const TOstrelImage&>(*image)), rows);
        TStringStream notInMemory(std::string(png.begin(), png.end()));
        std::unique_ptr<TEncodedImage> byLibPng = LoadEncodedImage(notInMemory, "image/png", {});
        EXPECT_EQ(PngDirectReads(), before + 1);
        EXPECT_EQ(TopDownRGBA(*byLibPng), TopDownRGBA(*image));
      }
  }
  SetCPUDispatchLevel(DetectedCPUDispatchLevel());
}

// Files that libpng writes (adaptive filters, real compression, many chunks) come back as
// they were, through the direct road.
TEST_F(LibPngOnly, DirectRoadReadsWhatLibPngWrites) {
  std::mt19937 random(7);
  TRGBImage rgb(301, 67);
  TRGBAlphaImage rgba(128, 90);
  for (TOstrelImage* image : std::initializer_list<TOstrelImage*>{&rgb, &rgba}) {
    const TBytes pixels = SomePixels(random, image->Size(), true);
    std::copy(pixels.begin(), pixels.end(), image->RawPixels());
    TMemoryStream file;
    SavePNG_LibPng(*image, file, false);
    const uint64_t before = PngDirectReads();
    std::unique_ptr<TEncodedImage> back = Load(BytesOf(file), "image/png");
    EXPECT_EQ(PngDirectReads(), before + 1);
    EXPECT_EQ(TopDownRGBA(*back), TopDownRGBA(*image));
  }
}

// What the direct road does not take on goes to libpng, with libpng's result: a chunk after
// the image data is read, a damaged chunk gives libpng's message.
TEST_F(LibPngOnly, UnusualDataGoesToLibPng) {
  const std::vector<TBytes> rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  const uint64_t before = PngDirectReads();
  const TBytes withText = MakeFilteredPng(2, 2, 3, rows, {4}, 5, {Chunk("tEXt", BytesOf("Comment\0after"))});
  std::unique_ptr<TEncodedImage> image = Load(withText, "image/png");
  EXPECT_EQ(TopDownRows(static_cast<const TOstrelImage&>(*image)), rows);
  TBytes damaged = MakeFilteredPng(2, 2, 3, rows, {4}, 5);
  damaged[33 + 8 + 2] ^= 1;  // a byte of the first IDAT's data
  EXPECT_EQ(MessageOf<EInvalidPNG>([&] { Load(damaged, "image/png"); }), "PNG error IDAT: CRC error");
  // A filter type of no meaning.
  const TBytes badFilter = MakeFilteredPng(2, 2, 3, rows, {1, 7}, 5);
  EXPECT_THAT(MessageOf<EInvalidPNG>([&] { Load(badFilter, "image/png"); }), testing::StartsWith("PNG error "));
  EXPECT_EQ(PngDirectReads(), before);
}

// A PNG read by rows hands out exactly the rows LoadImage gives, in bands of the asked size
// from the top down (the last band shorter), for every class the engine reads in place; what
// it cannot read so (a receiver that declines, a file the in-place road leaves, an
// interlaced file) comes whole, as LoadImage's; a read that fails after handing out rows
// raises LoadImage's error.
TEST_F(LibPngOnly, RowsInBandsAreTheImagesRows) {
  InitializeOstrelDownload();
  InitializeOstrelImages();
  const std::string dir = testing::TempDir();
  std::mt19937 random(5);
  struct TKind {
    uint8_t ColorType;
    size_t Bpp;
  } kinds[] = {{0, 1}, {4, 2}, {2, 3}, {6, 4}};
  const TEncodedImageClasses shown = ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>();
  int n = 0;
  for (const TKind& kind : kinds)
    for (uint32_t height : {1u, 13u, 64u, 130u})
      for (uint32_t bandRows : {1u, 7u, 64u}) {
        SCOPED_TRACE(testing::Message() << "colour type " << int(kind.ColorType) << ", height " << height
                                        << ", bands of " << bandRows);
        const uint32_t width = 1 + random() % 40;
        std::vector<TBytes> rows;
        std::vector<int> filters;
        for (uint32_t y = 0; y < height; ++y) {
          rows.push_back(SomePixels(random, width * kind.Bpp, y % 2 == 0));
          filters.push_back(int(random() % 5));
        }
        const TBytes png = MakeFilteredPng(width, kind.ColorType, kind.Bpp, rows, filters, 1 + random() % 500);
        const std::string path = dir + "/rows-" + std::to_string(n++) + ".png";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        const std::unique_ptr<TOstrelImage> expected = LoadImage(path, shown);
        // Each band new, and each band filled again in the one handed back before.
        for (const bool reuse : {false, true}) {
          TBandCollector bands;
          bands.Reuse = reuse;
          EXPECT_EQ(LoadImageInRows(path, shown, bands, bandRows), nullptr);
          ASSERT_TRUE(bands.Whole);
          EXPECT_EQ(&bands.Whole->ClassInfo(), &expected->ClassInfo());
          EXPECT_EQ(TopDownRows(*bands.Whole), TopDownRows(*expected));
          uint32_t top = height;
          for (const auto& [bottom, count] : bands.Bands) {
            EXPECT_EQ(bottom + count, top) << "from the top down, without gaps";
            EXPECT_EQ(count, std::min(bandRows, top));
            top = bottom;
          }
          EXPECT_EQ(top, 0u);
          // Every band of the full height after the first comes in the band handed back.
          EXPECT_EQ(bands.Reused, reuse ? std::max(0, int(height / bandRows) - 1) : 0);
        }
        TBandCollector declining;
        declining.Accept = false;
        const std::unique_ptr<TOstrelImage> whole = LoadImageInRows(path, shown, declining, bandRows);
        ASSERT_TRUE(whole);
        EXPECT_TRUE(declining.Bands.empty());
        EXPECT_EQ(TopDownRows(*whole), TopDownRows(*expected));
        std::filesystem::remove(path);
      }
  const std::vector<TBytes> rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  const auto write = [&](const std::string& name, const TBytes& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  };
  // A chunk after the image data: libpng's whole image.
  const std::string withText = write("rows-text.png", MakeFilteredPng(2, 2, 3, rows, {4}, 5, {Chunk("tEXt", BytesOf("Comment\0after"))}));
  TBandCollector text;
  const std::unique_ptr<TOstrelImage> fromLibPng = LoadImageInRows(withText, shown, text, 1);
  ASSERT_TRUE(fromLibPng);
  EXPECT_EQ(TopDownRows(*fromLibPng), rows);
  // An interlaced file (libpng writes it) comes whole.
  TRGBImage interlaced(9, 5);
  for (size_t i = 0; i < interlaced.Size(); ++i) interlaced.RawPixels()[i] = uint8_t(i * 3);
  TMemoryStream interlacedFile;
  SavePNG_LibPng(interlaced, interlacedFile, true);
  const std::string interlacedPath = write("rows-interlaced.png", BytesOf(interlacedFile));
  TBandCollector none;
  const std::unique_ptr<TOstrelImage> interlacedBack = LoadImageInRows(interlacedPath, shown, none, 2);
  ASSERT_TRUE(interlacedBack);
  EXPECT_TRUE(none.Bands.empty());
  EXPECT_EQ(TopDownRows(*interlacedBack), TopDownRows(interlaced));
  // The last row's filter has no meaning: the first row was handed out, then the error.
  const std::string badFilter = write("rows-bad-filter.png", MakeFilteredPng(2, 2, 3, rows, {1, 7}, 5));
  TBandCollector failing;
  std::string expectedMessage, message;
  try {
    LoadImage(badFilter, shown);
  } catch (const EImageLoadError& e) {
    expectedMessage = e.what();
  }
  try {
    LoadImageInRows(badFilter, shown, failing, 1);
  } catch (const EImageLoadError& e) {
    message = e.what();
  }
  EXPECT_EQ(failing.Bands.size(), 1u);
  EXPECT_FALSE(expectedMessage.empty());
  EXPECT_EQ(message, expectedMessage);
  // A wrong checksum of the image data shows once its chunk is used up, after the rows: then
  // libpng's error, as LoadImage raises it.
  TBytes damagedBytes = MakeFilteredPng(2, 2, 3, rows, {4}, 5);
  damagedBytes[33 + 8 + 2] ^= 1;  // a byte of the first IDAT's data
  const std::string damaged = write("rows-damaged.png", damagedBytes);
  const auto messageOf = [&](const std::function<void()>& load) {
    try {
      load();
    } catch (const EImageLoadError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  TBandCollector crc;
  EXPECT_THAT(messageOf([&] { LoadImage(damaged, shown); }), testing::HasSubstr("PNG error IDAT: CRC error"));
  EXPECT_EQ(messageOf([&] { LoadImageInRows(damaged, shown, crc, 1); }), messageOf([&] { LoadImage(damaged, shown); }));
  for (const std::string& f : {withText, interlacedPath, badFilter, damaged}) std::filesystem::remove(f);
}

TEST(LibPngAbsent, TheLibPngRoadRefuses) {
  LibPngLibraryName = "libpng-absent-for-tests.so.16";
  {
    TCapturedLog log;
    LibPngInitialization();
    EXPECT_THAT(log.Text(), HasSubstr("Warning: Initializing dynamic LibPng library failed.\r\n"
                                      "  Loading PNG will use the fallback approach (general codecs) which is much slower."));
    LogLibPngVersion();
    EXPECT_EQ(log.Count("LibPng not found.\r\n  This also happens when a dependency of LibPng, like Zlib, is missing."), 1u);
  }
  TMemoryStream stream;
  EXPECT_THAT(MessageOf<ELibPngNotAvailable>([&] { LoadPNG_LibPng(stream, {}); }),
              testing::StartsWith("LibPng (or it's dependency, ZLib) is not available, or has incorrect version."));
  LibPngLibraryName = "libpng16.so.16";
  LibPngInitialization();
}

}  // namespace
