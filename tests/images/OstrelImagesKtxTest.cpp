/*
 * Builds KTX files in memory, loads them through TCompositeImage and compares pixels, image
 * classes, layout and error messages with expected values. A test fills a TKtx, directly or
 * through Uncompressed or Compressed, changes the fields it is about, and Bytes() turns it into a
 * file. Load() then runs the reader and Pixels() copies out the raw result, while LoadError()
 * gives the text of a refusal. Expected pixels are in memory order, bottom row first, so a file
 * stored top-down comes out with its rows reversed. The last test does the same with sample files
 * on disk, compared with Netpbm pictures or with the bytes of the KTX itself.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "images/OstrelCompositeImage.h"

using namespace ostrel;
using enum TTextureCompression;

namespace {

// Collects the warnings logged while it exists.
struct TWarnings {
  std::vector<std::string> Messages;
  // The handler captures this and writes into Messages, so a TWarnings has to stay where it was
  // constructed: a copy would hold a handler that still fills the first object's list.
  TWarningEvent Event = TWarningEvent::Make([this](const std::string& category, const std::string& message) {
    Messages.push_back(category + ": " + message);
  });
  TWarnings() { ApplicationProperties()->OnWarning.Add(Event); }
  // Without this the application-wide OnWarning list would keep a handler that points to a
  // destroyed object, and the next warning logged by a later test would write into it.
  ~TWarnings() { ApplicationProperties()->OnWarning.Remove(Event); }
};

// OpenGL enum values, stored in the header as plain numbers. One value can serve in several
// fields: an unsized RGB file has RGB as its format, internal format and base format.
constexpr uint32_t UnsignedByte = 0x1401, UnsignedShort = 0x1403, Float = 0x1406, HalfFloat = 0x140B;
constexpr uint32_t Red = 0x1903, RGB = 0x1907, RGBA = 0x1908, LuminanceFormat = 0x1909, BGR = 0x80E0,
                   BGRA = 0x80E1, RG = 0x8227;
constexpr uint32_t Luminance8 = 0x8040, RGB8 = 0x8051, RGBA8 = 0x8058, R16 = 0x822A, RG8 = 0x822B, R32F = 0x822E;

// A KTX file built field by field, in either byte order (only the header words, the
// key/value lengths and the image size are written in that order; Data is taken as given).
struct TKtx {
  bool BigEndian = false;
  std::string Id = std::string("\xAB\x4B\x54\x58\x20\x31\x31\xBB\x0D\x0A\x1A\x0A", 12);
  // Put() reverses the Endianness word like the others. With BigEndian set, a reader sees
  // 0x01020304 in place of 0x04030201 and can tell from this that the other header words are
  // reversed too.
  uint32_t Endianness = 0x04030201, Type = UnsignedByte, TypeSize = 1, Format = RGB, Internal = RGB8, Base = RGB;
  uint32_t Width = 1, Height = 1, Depth = 0, ArrayElements = 0, Faces = 1, Mipmaps = 1;
  // Key/value entries ("key", "value"); each is written as key, zero, value, zero, padding.
  std::vector<std::pair<std::string, std::string>> Keys;
  std::string RawKeyValues;  // appended after the entries
  // Any value from 0 up replaces the length in the header but leaves the bytes written unchanged,
  // so a test can make the header disagree with the contents. The type is signed and 64 bits wide,
  // which keeps -1 apart from any 32-bit length.
  int64_t KeyValueBytes = -1;  // -1: the real length
  std::string Data;

  // Swaps relative to the machine that runs the test, so BigEndian gives a big-endian file on a
  // little-endian host.
  void Put(std::string& s, uint32_t v) const {
    if (BigEndian) v = SwapEndian32(v);
    s.append(reinterpret_cast<const char*>(&v), 4);
  }
  // Writes the 12 identifier bytes, 13 header words (64 bytes so far), the key/value block, the
  // image size and then the data. The key/value block is built first because its length is the
  // last header word.
  std::string Bytes() const {
    std::string kv;
    for (const auto& [key, value] : Keys) {
      const std::string entry = key + '\0' + value + '\0';
      // The length covers the key, the value and their two zero bytes, but not the padding that
      // follows.
      Put(kv, uint32_t(entry.size()));
      kv += entry;
      // Pads the entry to a multiple of 4. "KTXorientation" with "S=r,T=d" takes 14 + 1 + 7 + 1 =
      // 23 bytes: (23 + 3) % 4 is 2, so 1 zero is added. With 24 bytes the remainder is 3 and
      // nothing is added.
      kv.append(3 - ((entry.size() + 3) % 4), '\0');
    }
    kv += RawKeyValues;
    std::string s = Id;
    for (uint32_t v : {Endianness, Type, TypeSize, Format, Internal, Base, Width, Height, Depth, ArrayElements, Faces,
                       Mipmaps, uint32_t(KeyValueBytes < 0 ? kv.size() : size_t(KeyValueBytes))})
      Put(s, v);
    s += kv;
    // Taken from the real data, whatever Width and Height say. A header changed to 8000 x 8000
    // still comes with an image size of 16 if Data has 16 bytes.
    Put(s, uint32_t(Data.size()));
    return s + Data;
  }
};

// The data must already contain the row padding, written as P in the tests; P is no hex digit, so
// it also ends a \x escape. A plain literal is cut at its first zero byte when it becomes a
// std::string, so data with zeros needs an explicit length.
TKtx Uncompressed(uint32_t type, uint32_t typeSize, uint32_t format, uint32_t internal, uint32_t base, uint32_t w,
                  uint32_t h, std::string data) {
  TKtx k;
  k.Type = type;
  k.TypeSize = typeSize;
  k.Format = format;
  k.Internal = internal;
  k.Base = base;
  k.Width = w;
  k.Height = h;
  k.Data = std::move(data);
  return k;
}

TKtx Compressed(uint32_t internal, uint32_t base, uint32_t w, uint32_t h, std::string data) {
  // Type 0 and format 0 mark the data as compressed; the internal format alone then names the
  // compression.
  TKtx k = Uncompressed(0, 1, 0, internal, base, w, h, std::move(data));
  return k;
}

// The stream ends with this function while the composite lives on. In an expression such as
// Pixels(Load(...)->Images()[0]) the composite lasts until the end of the full expression, long
// enough for Pixels() to copy the bytes.
std::unique_ptr<TCompositeImage> Load(const std::string& bytes) {
  auto composite = std::make_unique<TCompositeImage>();
  TStringStream stream(bytes);
  composite->LoadFromStream(stream, "test.ktx", "image/ktx");
  return composite;
}

// Returns an empty string if the file loads, so a comparison with a message also fails when
// nothing was refused. Exceptions other than EInvalidKTX pass through and fail the test.
std::string LoadError(const std::string& bytes) {
  try {
    Load(bytes);
  } catch (const EInvalidKTX& e) {
    return e.Message();
  }
  return "";
}

// Copies Size() bytes, so zero bytes inside the pixels are kept and an image without pixels gives
// an empty string.
std::string Pixels(const TEncodedImage* image) {
  return std::string(reinterpret_cast<const char*>(image->RawPixels()), image->Size());
}

std::string Shared(const std::string& name) { return std::string(OSTREL_SHARED_TESTDATA) + "/ktx/" + name; }

std::string ReadFile(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Pixels of a binary PGM (P5), PPM (P6) or PAM (P7) file, top row first.
struct TNetpbm {
  uint32_t Width = 0, Height = 0, Channels = 0;
  std::string Data;
};
// Reads the text header through a stream and then cuts the pixels out of the file at the position
// the stream has reached. Samples are taken as single bytes; the maximum value in P5 and P6
// headers is read past but not used.
TNetpbm ReadNetpbm(const std::string& fileName) {
  const std::string file = ReadFile(fileName);
  std::istringstream in(file);
  TNetpbm r;
  std::string magic;
  in >> magic;
  if (magic == "P7") {
    std::string line, key;
    // Consumes the rest of the "P7" line, so that the loop starts with the first header field.
    // Fields it does not know, such as MAXVAL, are skipped, and reading the ENDHDR line leaves the
    // stream at the first pixel byte.
    std::getline(in, line);
    while (std::getline(in, line) && line != "ENDHDR") {
      std::istringstream fields(line);
      fields >> key;
      if (key == "WIDTH") fields >> r.Width;
      if (key == "HEIGHT") fields >> r.Height;
      if (key == "DEPTH") fields >> r.Channels;
    }
  } else {
    r.Channels = magic == "P5" ? 1 : 3;
    // Width, height and maximum value, in this order; comment lines starting with # may stand
    // before any of them.
    uint32_t values[3];
    for (uint32_t& v : values) {
      in >> std::ws;
      while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
      }
      in >> v;
    }
    r.Width = values[0];
    r.Height = values[1];
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general would also swallow leading pixel bytes that happen to equal a space or a newline,
    // such as 0x20 or 0x0A.
    in.get();
  }
  r.Data = file.substr(size_t(in.tellg()));
  return r;
}

// The image's rows equal the reference's, bottom row first (the engine's order).
void ExpectPicture(const TOstrelImage& image, const TNetpbm& reference) {
  ASSERT_EQ(image.Width(), reference.Width);
  ASSERT_EQ(image.Height(), reference.Height);
  ASSERT_EQ(image.PixelSize(), reference.Channels);
  const size_t row = size_t(image.Width()) * image.PixelSize();
  ASSERT_GE(reference.Data.size(), row * image.Height());
  for (uint32_t y = 0; y < image.Height(); ++y)
    ASSERT_EQ(std::memcmp(image.RowPtr(y), reference.Data.data() + row * (image.Height() - 1 - y), row), 0)
        << "row " << y;
}

}  // namespace

// The 2-pixel RGB rows take 6 bytes and 2 of padding. T=d says that the first stored row is the
// top one, so the second stored row, 07 to 0C, comes first in memory.
TEST(OstrelImagesKtx, OtherByteOrder) {
  // A file written on a big-endian machine: its header words are reversed and it loads.
  TKtx rgb = Uncompressed(UnsignedByte, 1, RGB, RGB8, RGB, 2, 2, "\x01\x02\x03\x04\x05\x06PP\x07\x08\x09\x0A\x0B\x0CPP");
  rgb.BigEndian = true;
  rgb.Keys = {{"KTXorientation", "S=r,T=d"}};
  TCompositeImage composite;
  TStringStream stream(rgb.Bytes());
  // The handler is used directly here because the test also looks at what it found out: the byte
  // order, the row order and the header after swapping.
  TKTXHandler handler(composite);
  handler.LoadFromStream(stream, "");
  EXPECT_TRUE(handler.SwapEndianness());
  EXPECT_TRUE(handler.RowsTopToBottom());
  EXPECT_EQ(handler.Header().Width, 2u);
  ASSERT_EQ(composite.Images().Count(), 1);
  EXPECT_EQ(Pixels(composite.Images()[0]), "\x07\x08\x09\x0A\x0B\x0C\x01\x02\x03\x04\x05\x06");

  // 16-bit and float values are in the writer's byte order and are read in it.
  TKtx r16 = Uncompressed(UnsignedShort, 2, Red, R16, Red, 2, 1, "\xAB\xCD\x12\x34");
  r16.BigEndian = true;
  // Each 16-bit value is reduced to its high byte. Bytes AB CD are 0xABCD in big-endian order and
  // give AB; read as little-endian they are 0xCDAB and give CD.
  EXPECT_EQ(Pixels(Load(r16.Bytes())->Images()[0]), "\xAB\x12");
  r16.BigEndian = false;
  EXPECT_EQ(Pixels(Load(r16.Bytes())->Images()[0]), "\xCD\x34");

  const uint32_t bits = std::bit_cast<uint32_t>(1.5f);
  std::string bigEndianFloat(4, '\0'), littleEndianFloat(4, '\0');
  // Shifting the value gives the same bytes on any host: 1.5f is 0x3FC00000, so the big-endian
  // string is 3F C0 00 00 and the other one 00 00 C0 3F.
  for (int i = 0; i < 4; ++i) {
    bigEndianFloat[i] = char(bits >> (8 * (3 - i)));
    littleEndianFloat[i] = char(bits >> (8 * i));
  }
  TKtx f32 = Uncompressed(Float, 4, Red, R32F, Red, 1, 1, bigEndianFloat);
  f32.BigEndian = true;
  auto floats = Load(f32.Bytes());
  // The pointer refers to an image inside the composite, so the composite is kept in a variable.
  // The single red value is expected in the other channels of the float image as well.
  const TRGBFloatImage* image = dynamic_cast<TRGBFloatImage*>(floats->Images()[0]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->PixelPtr(0, 0)->Data[0], 1.5f);
  EXPECT_EQ(image->PixelPtr(0, 0)->Data[2], 1.5f);
  f32.BigEndian = false;
  f32.Data = littleEndianFloat;
  EXPECT_EQ(dynamic_cast<TRGBFloatImage*>(Load(f32.Bytes())->Images()[0])->PixelPtr(0, 0)->Data[1], 1.5f);
}

TEST(OstrelImagesKtx, SizesAndOrientation) {
  // Height 0 and depth 0 mean 1.
  TKtx line = Uncompressed(UnsignedByte, 1, LuminanceFormat, Luminance8, LuminanceFormat, 3, 0, "\x01\x02\x03P");
  auto c = Load(line.Bytes());
  EXPECT_EQ(c->Width(), 3u);
  EXPECT_EQ(c->Height(), 1u);
  EXPECT_EQ(c->Depth(), 1u);
  EXPECT_EQ(c->CompositeType(), TCompositeType::ctTexture);

  // A 1 x 2 x 2 grey volume: stored rows 1, 2 of slice 0 and 3, 4 of slice 1. The result is
  // the pixels in memory order: (y0 z0), (y1 z0), (y0 z1), (y1 z1).
  TKtx volume = Uncompressed(UnsignedByte, 1, LuminanceFormat, Luminance8, LuminanceFormat, 1, 2,
                             "\x01PPP\x02PPP\x03PPP\x04PPP");
  // T=d reverses the rows within each slice and R=i reverses the slices. Stored 1 2 3 4 thus
  // becomes 2 1 4 3 with the first, 3 4 1 2 with the second and 4 3 2 1 with both. The key matches
  // in any letter case, but a lower-case value is not recognized: it gives a warning and the
  // stored order stays.
  volume.Depth = 2;
  struct TCase {
    std::string Key, Value;
    const char* Pixels;
    bool Warned;
  };
  const TCase cases[] = {
      {"", "", "\x01\x02\x03\x04", false},
      {"KTXorientation", "S=r,T=d", "\x02\x01\x04\x03", false},
      {"KTXorientation", "S=r,T=d,R=o", "\x02\x01\x04\x03", false},
      {"KTXorientation", "S=r,T=u", "\x01\x02\x03\x04", false},
      {"KTXorientation", "S=r,T=u,R=o", "\x01\x02\x03\x04", false},
      {"KTXorientation", "S=r,T=u,R=i", "\x03\x04\x01\x02", false},
      {"KTXorientation", "S=r,T=d,R=i", "\x04\x03\x02\x01", false},
      {"KTXORIENTATION", "S=r,T=d", "\x02\x01\x04\x03", false},
      {"KTXorientation", "s=r,t=d", "\x01\x02\x03\x04", true},
      {"OtherKey", "S=r,T=d", "\x01\x02\x03\x04", false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Key + " " + k.Value);
    // Has to exist before the load, since it records what is logged during its lifetime; a new one
    // per case keeps the counts separate.
    TWarnings warnings;
    TKtx file = volume;
    // The Author entry goes first, so the reader must step over an unrelated entry and its padding
    // (10 bytes padded to 12) to reach the orientation.
    if (!k.Key.empty()) file.Keys = {{"Author", "me"}, {k.Key, k.Value}};
    auto loaded = Load(file.Bytes());
    EXPECT_EQ(Pixels(loaded->Images()[0]), k.Pixels);
    EXPECT_EQ(warnings.Messages.size(), k.Warned ? 1u : 0u);
    if (k.Warned) {
      EXPECT_EQ(warnings.Messages[0], "KTX: Unrecognized KTX orientation \"s=r,t=d\"");
    }
  }

  // The orientation is logged; an entry without a zero byte is a key with an empty value.
  if (!LogInitialized()) {
    TStringStream log;
    InitializeLog(&log);
    TKtx file = volume;
    file.Keys = {{"KTXorientation", "S=r,T=d,R=i"}};
    std::string noZero;
    // The length counts the 5 letters; the 3 zeros after them are padding up to 8 bytes. The entry
    // itself therefore has no zero that ends the key, and the load must still succeed.
    const uint32_t n = 5;
    noZero.append(reinterpret_cast<const char*>(&n), 4);
    noZero += std::string("abcde\0\0\0", 8);
    file.RawKeyValues = noZero;
    Load(file.Bytes());
    FinalizeOstrelLog();
    EXPECT_NE(log.DataString().find("KTX: Got KTX orientation \"S=r,T=d,R=i\". RowsTopToBottom: True, "
                                    "SlicesFrontToBack: True.\r\n"),
              std::string::npos)
        << log.DataString();
  }
}

// Rows are stored in multiples of 4 bytes, and the loaded pixels must not contain the P padding.
// BGR and BGRA come out with red and blue exchanged and alpha in place: abcd becomes cbad. No file
// has an orientation key, so the stored row order is kept.
TEST(OstrelImagesKtx, RowsAndPadding) {
  struct TCase {
    const char* Name;
    TKtx File;
    const char* ClassName;
    std::string Pixels;
  };
  const TCase cases[] = {
      // 9-byte rows skip 3 bytes; 12-byte rows skip nothing.
      {"RGB", Uncompressed(UnsignedByte, 1, RGB, RGB8, RGB, 3, 2, "abcdefghiPPPjklmnopqrPPP"), "TRGBImage",
       "abcdefghijklmnopqr"},
      {"RGB unsized", Uncompressed(UnsignedByte, 1, RGB, RGB, RGB, 1, 1, "abcP"), "TRGBImage", "abc"},
      {"RGBA", Uncompressed(UnsignedByte, 1, RGBA, RGBA, RGBA, 3, 1, "abcdefghijkl"), "TRGBAlphaImage",
       "abcdefghijkl"},
      {"RGBA8", Uncompressed(UnsignedByte, 1, RGBA, RGBA8, RGBA, 1, 1, "abcd"), "TRGBAlphaImage", "abcd"},
      {"BGR", Uncompressed(UnsignedByte, 1, BGR, BGR, BGR, 2, 1, "abcdefPP"), "TRGBImage", "cbafed"},
      {"BGRA", Uncompressed(UnsignedByte, 1, BGRA, BGRA, BGRA, 2, 1, "abcdefgh"), "TRGBAlphaImage", "cbadgfeh"},
      {"luminance", Uncompressed(UnsignedByte, 1, LuminanceFormat, Luminance8, LuminanceFormat, 3, 2, "abcPdefP"),
       "TGrayscaleImage", "abcdef"},
      {"RG", Uncompressed(UnsignedByte, 1, RG, RG8, RG, 1, 2, "abPPcdPP"), "TGrayscaleAlphaImage", "abcd"},
      // 6-byte rows of 16-bit values skip 2 bytes; each value gives its high byte.
      {"R16", Uncompressed(UnsignedShort, 2, Red, R16, Red, 3, 1, "\xCD\xAB\x01\x02\x03\x04PP"), "TGrayscaleImage",
       "\xAB\x02\x04"},
      {"R16UI", Uncompressed(UnsignedShort, 2, 0x8D94, 0x8234, 0x8D94, 1, 1, std::string("\x00\x7FPP", 4)), "TGrayscaleImage",
       "\x7F"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    auto c = Load(k.File.Bytes());
    ASSERT_EQ(c->Images().Count(), 1);
    // Checks the class as well as the bytes, as the same bytes could belong to another pixel
    // layout.
    EXPECT_STREQ(c->Images()[0]->ClassName(), k.ClassName);
    EXPECT_EQ(Pixels(c->Images()[0]), k.Pixels);
  }
}

// For cube maps one image is expected even with two array elements, so the array count does not
// multiply the first face. The 16 bytes of data hold less than six 4-byte faces, which shows that
// the remaining faces are not required.
TEST(OstrelImagesKtx, ArraysCubeMapsAndCompression) {
  // An array of four elements gives four images; a cube map only its first face.
  TKtx array = Uncompressed(UnsignedByte, 1, RGBA, RGBA, RGBA, 1, 1, "aaaabbbbccccdddd");
  array.ArrayElements = 4;
  auto c = Load(array.Bytes());
  ASSERT_EQ(c->Images().Count(), 4);
  EXPECT_EQ(Pixels(c->Images()[3]), "dddd");
  TKtx cube = array;
  cube.ArrayElements = 0;
  cube.Faces = 6;
  EXPECT_EQ(Load(cube.Bytes())->Images().Count(), 1);
  cube.ArrayElements = 2;
  EXPECT_EQ(Load(cube.Bytes())->Images().Count(), 1);

  // Compressed data: DXT flipped only when stored top-down; others never.
  const std::string block("\x11\x22\x33\x44\x01\x02\x03\x04", 8);
  TKtx dxt1 = Compressed(0x83F0, RGB, 4, 4, block);
  auto down = dxt1;
  down.Keys = {{"KTXorientation", "S=r,T=d"}};
  auto plain = Load(dxt1.Bytes());
  EXPECT_EQ(dynamic_cast<TGPUCompressedImage&>(*plain->Images()[0]).Compression(), tcDxt1_RGB);
  EXPECT_EQ(Pixels(plain->Images()[0]), block);
  EXPECT_EQ(Pixels(Load(down.Bytes())->Images()[0]), std::string("\x11\x22\x33\x44\x04\x03\x02\x01", 8));
  // Has the same top-down key as the DXT1 file, yet its block must come back unchanged.
  TKtx etc1 = Compressed(0x8D64, RGB, 4, 4, block);
  etc1.Keys = down.Keys;
  EXPECT_EQ(Pixels(Load(etc1.Bytes())->Images()[0]), block);

  const std::pair<uint32_t, TTextureCompression> formats[] = {
      {0x83F1, tcDxt1_RGBA}, {0x83F2, tcDxt3}, {0x83F3, tcDxt5}, {0x8C00, tcPvrtc1_4bpp_RGB},
      {0x8C01, tcPvrtc1_2bpp_RGB}, {0x8C02, tcPvrtc1_4bpp_RGBA}, {0x8C03, tcPvrtc1_2bpp_RGBA},
      {0x9138, tcPvrtc2_4bpp}, {0x9137, tcPvrtc2_2bpp}, {0x8C92, tcATITC_RGB}, {0x8C93, tcATITC_RGBA_ExplicitAlpha},
      {0x87EE, tcATITC_RGBA_InterpolatedAlpha}, {0x93B0, tcASTC_4x4_RGBA}, {0x93B7, tcASTC_8x8_RGBA},
      {0x93BD, tcASTC_12x12_RGBA}, {0x93D0, tcASTC_4x4_SRGB8_ALPHA8}, {0x93DD, tcASTC_12x12_SRGB8_ALPHA8}};
  for (const auto& [internal, compression] : formats) {
    // The 32 bytes are enough for a 4 x 4 image in the formats listed. Several need less, DXT3 for
    // example 16, so bytes left over at the end are accepted.
    auto loaded = Load(Compressed(internal, RGBA, 4, 4, std::string(32, '\x01')).Bytes());
    // The cast to a reference throws if the image is of another class, which fails the test
    // without a null check.
    EXPECT_EQ(dynamic_cast<TGPUCompressedImage&>(*loaded->Images()[0]).Compression(), compression)
        << std::hex << internal;
  }
}

// One composite reused for a DDS cube map with mipmaps and then a KTX: the second load starts
// from an empty layout, so the KTX is a plain texture that can be browsed and saved.
TEST(OstrelImagesKtx, ReusedCompositeStartsFromEmptyLayout) {
  std::string cubeFile;
  {
    TCompositeImage cube;
    cube.SetWidth(2);
    cube.SetHeight(2);
    cube.SetCompositeType(TCompositeType::ctCubeMap);
    cube.SetMipmaps(true);
    cube.SetMipmapsCount(2);
    cube.SetCubeMapSides(TCubeMapSides{TCubeMapSide::csPositiveX, TCubeMapSide::csNegativeX,
                                       TCubeMapSide::csPositiveY, TCubeMapSide::csNegativeY,
                                       TCubeMapSide::csPositiveZ, TCubeMapSide::csNegativeZ});
    // Six sides with two levels each: even indices are the 2 x 2 images and odd ones the 1 x 1
    // images that follow them. The red value equals the index, so the images differ from one
    // another.
    for (int i = 0; i < 12; ++i) {
      auto* image = new TRGBImage(i % 2 ? 1 : 2, i % 2 ? 1 : 2);
      image->Clear(TVector4Byte(uint8_t(i), 0, 0, 255));
      cube.Images().Add(image);
    }
    TStringStream stream;
    cube.SaveToStream(stream, "image/x-dds");
    cubeFile = stream.DataString();
  }
  TCompositeImage c;
  TStringStream ddsStream(cubeFile);
  c.LoadFromStream(ddsStream, "cube.dds", "image/x-dds");
  ASSERT_EQ(c.Images().Count(), 12);
  EXPECT_EQ(c.CompositeType(), TCompositeType::ctCubeMap);

  TStringStream ktxStream(Uncompressed(UnsignedByte, 1, RGB, RGB8, RGB, 1, 1, "abc").Bytes());
  c.LoadFromStream(ktxStream, "plain.ktx", "image/ktx");
  ASSERT_EQ(c.Images().Count(), 1);
  EXPECT_EQ(c.CompositeType(), TCompositeType::ctTexture);
  EXPECT_FALSE(c.Mipmaps());
  EXPECT_EQ(c.MipmapsCount(), 1u);
  // The six sides set by the DDS must be gone; an empty set is what a plain texture has.
  EXPECT_EQ(c.CubeMapSides(), TCubeMapSides());
  EXPECT_EQ(c.Depth(), 1u);
  EXPECT_EQ(c.Width(), 1u);
  // In a composite that is no cube map, asking for a side gives the single image.
  EXPECT_EQ(c.CubeMapImage(TCubeMapSide::csPositiveX, 0), c.Images()[0]);
  TStringStream saved;
  // Saving uses the layout fields together with the image list, so a cube map or mipmap setting
  // left from the first load would not fit the one image. Reading the result back confirms that
  // both agree.
  c.SaveToStream(saved, "image/x-dds");
  TCompositeImage back;
  TStringStream savedStream(saved.DataString());
  back.LoadFromStream(savedStream, "back.dds", "image/x-dds");
  EXPECT_EQ(back.CompositeType(), TCompositeType::ctTexture);
  ASSERT_EQ(back.Images().Count(), 1);
  EXPECT_EQ(Pixels(back.Images()[0]), "abc");

  // A fresh KTX without mipmaps says MipmapsCount 1 as well.
  EXPECT_EQ(Load(Uncompressed(UnsignedByte, 1, RGB, RGB8, RGB, 1, 1, "abc").Bytes())->MipmapsCount(), 1u);
}

// The starting file loads: 64 header bytes, no key/value data, 4 bytes of image size and 16 of
// pixels, 84 in total. Each check breaks one aspect of it and compares the message, so the error
// is known to come from the intended test in the reader.
TEST(OstrelImagesKtx, BadFiles) {
  const TKtx good = Uncompressed(UnsignedByte, 1, RGBA, RGBA, RGBA, 2, 2, std::string(16, 'x'));
  // Works on a copy, so one change does not carry over to the next check.
  auto with = [&](auto change) {
    TKtx k = good;
    change(k);
    return LoadError(k.Bytes());
  };
  EXPECT_EQ(with([](TKtx& k) { k.Id[6] = '2'; }), "Invalid KTX file header");
  EXPECT_EQ(with([](TKtx& k) { k.Endianness = 0x11223344; }), "Invalid KTX endianess");
  EXPECT_EQ(with([](TKtx& k) {
              k.Type = HalfFloat;
              k.TypeSize = 2;
            }),
            "Cannot handle KTX with half-float (16-bit floats) data");
  EXPECT_EQ(with([](TKtx& k) { k.TypeSize = 4; }),
            "Cannot handle this KTX data type: glType 0x1401, glTypeSize 4, glFormat 0x1908, glInternalFormat 0x1908, "
            "glBaseInternalFormat 0x1908");
  EXPECT_EQ(with([](TKtx& k) {
              k.Type = k.Format = 0;
              k.Internal = 0x9270;
              k.Base = Red;
            }),
            "Cannot handle this KTX data type: glType 0x0000, glTypeSize 1, glFormat 0x0000, glInternalFormat 0x9270, "
            "glBaseInternalFormat 0x1903");
  EXPECT_EQ(with([](TKtx& k) {
              k.Type = k.Format = 0;
              k.Internal = 0x9274;
            }),
            "GPU compression 0x9274 not supported");

  // Key/value lengths must stay inside the block.
  std::string tooLong;
  // The entry claims 100 bytes. With a block of 12 bytes, 8 remain after the length word; with a
  // block of 2 not even the length fits.
  const uint32_t n = 100;
  tooLong.append(reinterpret_cast<const char*>(&n), 4);
  tooLong += "KTXorientation";
  EXPECT_EQ(with([&](TKtx& k) {
              k.RawKeyValues = tooLong;
              k.KeyValueBytes = 12;
            }),
            "Invalid KTX file: key/value entry of 100 bytes does not fit into the 8 bytes left of the key/value data");
  EXPECT_EQ(with([&](TKtx& k) {
              k.RawKeyValues = tooLong;
              k.KeyValueBytes = 2;
            }),
            "Invalid KTX file: key/value data ends inside the length of an entry (2 bytes left)");
  // The 20 bytes left are the image size word and the 16 pixel bytes, since no key/value data was
  // written.
  EXPECT_EQ(with([](TKtx& k) { k.KeyValueBytes = 0x7FFFFFF0; }),
            "Read error: key/value data needs 2147483632 bytes, only 20 bytes are left");

  // Truncated files and sizes that the file cannot hold are refused before allocating.
  const std::string full = good.Bytes();
  // 40 bytes end inside the 64-byte header, whereas cutting off 13 bytes leaves the header whole
  // and 3 of the 16 pixel bytes.
  EXPECT_EQ(LoadError(full.substr(0, 40)), "Read error: Stream read error");
  EXPECT_EQ(LoadError(full.substr(0, full.size() - 13)),
            "Read error: image data of 2 x 2 x 1 needs 16 bytes, only 3 bytes are left");
  EXPECT_EQ(with([](TKtx& k) { k.Width = k.Height = 8000; }),
            "Read error: image data of 8000 x 8000 x 1 needs 256000000 bytes, only 16 bytes are left");
  // 65536 x 65536 is 2^32 pixels, which would wrap to 0 in 32 bits and pass as a tiny image.
  // Finding the text with rfind at position 0 tests how the message starts and leaves its ending
  // open.
  EXPECT_EQ(with([](TKtx& k) { k.Width = k.Height = 0x10000; }).rfind("Image too large: 65536 x 65536 x 1 pixels", 0),
            0u);
  EXPECT_EQ(with([](TKtx& k) {
              k.Type = k.Format = 0;
              k.Internal = 0x83F3;
              // The largest sizes the header can hold. Rounding 4294967295 up to whole blocks of 4
              // by adding 3 would wrap to 2 in 32 bits.
              k.Width = k.Height = 0xFFFFFFFFu;
            }).rfind("Image too large: 4294967295 x 4294967295 x 1 pixels compressed as DXT5", 0),
            0u);

  // Images without pixels take no data, so the file cannot bound how many there are: an array
  // or a volume of them is refused before anything is read, uncompressed or compressed; one
  // alone loads.
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    TKtx empty = compressed ? Compressed(0x83F0, RGB, 0, 4, "") : Uncompressed(UnsignedByte, 1, RGB, RGB8, RGB, 0, 4, "");
    empty.ArrayElements = 2;
    // ASSERT stops the test here if the small array is not refused, before the next file asks for
    // 4294967295 images that the data cannot limit.
    ASSERT_EQ(LoadError(empty.Bytes()), "Invalid KTX file: array of 2 elements whose images have no pixels (width 0)");
    empty.ArrayElements = 0xFFFFFFFFu;
    EXPECT_EQ(LoadError(empty.Bytes()),
              "Invalid KTX file: array of 4294967295 elements whose images have no pixels (width 0)");
    empty.ArrayElements = 0;
    empty.Depth = 2;
    EXPECT_EQ(LoadError(empty.Bytes()), "Invalid KTX file: volume of 2 slices without pixels (width 0)");
    empty.Depth = 0;
    // An array of one element is accepted, so the refusal depends on the count being above 1 and
    // not on the array field being set.
    empty.ArrayElements = 1;
    auto one = Load(empty.Bytes());
    ASSERT_EQ(one->Images().Count(), 1);
    EXPECT_EQ(one->Images()[0]->Size(), 0u);
  }

  // An array whose second element is missing keeps the first.
  TKtx array = good;
  // The data holds 16 bytes, exactly one element, so reading the second one fails. The composite
  // is declared here because the one inside Load() is lost when the exception leaves it.
  array.ArrayElements = 2;
  TCompositeImage composite;
  TStringStream stream(array.Bytes());
  EXPECT_THROW(composite.LoadFromStream(stream, "", "image/ktx"), EInvalidKTX);
  EXPECT_EQ(composite.Images().Count(), 1);
}

TEST(OstrelImagesKtx, SharedSampleFiles) {
  // One file stands for the whole set: if it is absent, the test is skipped and not failed.
  if (!std::filesystem::exists(Shared("rgb-reference.ktx"))) GTEST_SKIP() << "no shared KTX samples";
  auto load = [](const std::string& name) {
    auto c = std::make_unique<TCompositeImage>();
    c->LoadFromFile(Shared(name));
    return c;
  };
  // The explicit return type makes this a reference into the composite, which therefore has to
  // outlive it. A compressed image makes the cast throw.
  auto uncompressed = [](const TCompositeImage& c) -> const TOstrelImage& {
    return dynamic_cast<const TOstrelImage&>(*c.Images()[0]);
  };
  // Uncompressed files against their reference pictures, stored bottom-up or top-down.
  const std::pair<const char*, const char*> pictures[] = {
      {"rgb-reference.ktx", "rgb.ppm"},         {"rgb-reference-metadata.ktx", "rgb.ppm"},
      {"rgb-amg-reference.ktx", "rgb.ppm"},     {"orient-up.ktx", "up.ppm"},
      {"orient-up-metadata.ktx", "up.ppm"},     {"orient-down-metadata.ktx", "up.ppm"},
      {"no-npot.ktx", "no-npot.ppm"},           {"rgb-mipmap-reference.ktx", "level0.ppm"},
      {"rgba-reference.ktx", "rgba.pam"},       {"luminance-reference-metadata.ktx", "luminance.pgm"},
  };
  // orient-up and orient-down-metadata share one reference picture, so both storage orders must
  // give the same result. The file with mipmaps must give one image, its largest level.
  for (const auto& [ktx, reference] : pictures) {
    SCOPED_TRACE(ktx);
    auto c = load(ktx);
    ASSERT_EQ(c->Images().Count(), 1);
    ExpectPicture(uncompressed(*c), ReadNetpbm(Shared(reference)));
  }
  {
    // 270-pixel RGB rows (810 bytes, 2 bytes of padding), stored top-down: the first stored
    // row is the top of the image.
    auto c = load("not4_rgb888_srgb.ktx");
    const TOstrelImage& image = uncompressed(*c);
    EXPECT_TRUE(image.Is<TRGBImage>());
    EXPECT_EQ(image.Width(), 270u);
    const std::string file = ReadFile(Shared("not4_rgb888_srgb.ktx"));
    // Header, key/value data and image size word come before the pixels. Row 269 is the top one of
    // 270 as rows count from the bottom, and the next stored row starts 810 + 2 = 812 bytes later.
    const size_t data = 64 + 32 + 4;
    EXPECT_EQ(std::memcmp(image.RowPtr(269), file.data() + data, 810), 0);
    EXPECT_EQ(std::memcmp(image.RowPtr(268), file.data() + data + 812, 810), 0);
  }
  {
    auto c = load("metalplate-amg-rgba8.ktx");
    EXPECT_TRUE(uncompressed(*c).Is<TRGBAlphaImage>());
    EXPECT_EQ(c->Width(), 512u);
  }
  // Compressed files: class, size and count.
  struct TCompressedCase {
    const char* Name;
    TTextureCompression Compression;
    // The samples are square, so Width also serves as the height when the expected data size is
    // calculated.
    uint32_t Width, Count;
  };
  const TCompressedCase compressed[] = {
      {"etc1.ktx", tcETC1, 128, 1},
      {"pattern_02_bc2.ktx", tcDxt3, 1024, 1},
      {"texturearray_bc3_unorm.ktx", tcDxt5, 256, 7},
      {"texturearray_astc_8x8_unorm.ktx", tcASTC_8x8_RGBA, 256, 7},
      {"cubemap_yokohama_astc_8x8_unorm.ktx", tcASTC_8x8_RGBA, 512, 1},
  };
  for (const TCompressedCase& k : compressed) {
    SCOPED_TRACE(k.Name);
    auto c = load(k.Name);
    ASSERT_EQ(c->Images().Count(), int64_t(k.Count));
    const auto& image = dynamic_cast<const TGPUCompressedImage&>(*c->Images()[0]);
    EXPECT_EQ(image.Compression(), k.Compression);
    EXPECT_EQ(image.Width(), k.Width);
    EXPECT_EQ(image.Size(), GPUCompressedDataSize(k.Width, k.Width, 1, k.Compression));
  }
  {
    // Stored top-down, so flipped: flipping back gives the file's data.
    auto c = load("texturearray_bc3_unorm.ktx");
    const std::string file = ReadFile(Shared("texturearray_bc3_unorm.ktx"));
    // A 256 x 256 DXT5 image has 64 x 64 blocks of 16 bytes, 65536 in total, and the elements
    // follow one another without gaps. The flip is done on a copy, leaving the loaded image as it
    // was.
    for (int64_t i = 0; i < 7; ++i) {
      auto copy = dynamic_cast<const TGPUCompressedImage&>(*c->Images()[i]).MakeCopy();
      copy->FlipVertical();
      EXPECT_EQ(std::memcmp(copy->RawPixels(), file.data() + 64 + 32 + 4 + 65536 * i, 65536), 0) << "element " << i;
    }
  }
  const std::pair<const char*, const char*> refused[] = {
      {"etc2-rgb.ktx", "GPU compression 0x9274 not supported"},
      {"etc2-rgba8.ktx", "GPU compression 0x9278 not supported"},
      {"cubemap_yokohama_etc2_unorm.ktx", "GPU compression 0x9274 not supported"},
      {"conftestimage_R11_EAC.ktx", "Cannot handle this KTX data type: glType 0x0000, glTypeSize 1, glFormat 0x0000, "
                                    "glInternalFormat 0x9270, glBaseInternalFormat 0x1903"},
      {"etc2-sRGB.ktx", "Cannot handle this KTX data type: glType 0x0000, glTypeSize 1, glFormat 0x0000, "
                        "glInternalFormat 0x9275, glBaseInternalFormat 0x8C40"},
  };
  for (const auto& [name, message] : refused) {
    try {
      load(name);
      // Reached only if load() did not throw. The failure is recorded without leaving the loop, so
      // the other files are still tried.
      ADD_FAILURE() << name << " loaded";
    } catch (const EInvalidKTX& e) {
      EXPECT_EQ(e.Message(), message) << name;
    }
  }
}
