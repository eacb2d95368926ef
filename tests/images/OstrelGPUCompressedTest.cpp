/*
 * Covers GPU-compressed images: the table of compressions, data sizes, copying, decompression
 * through a hook, vertical flipping without decoding, and the S3TC decode on the processor. Most
 * tests build an image, fill its raw bytes with a pattern or a hand-made block, run one operation
 * and compare whole byte vectors. Flipping must move block rows, and inside each block the index
 * rows as well, while the end point colours stay put. Warnings are collected by an object that
 * listens for as long as it lives, since data that cannot be flipped is left alone and not
 * reported by an exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesInternal.h"

#include "OstrelImageCodecsTestSupport.h"

using namespace ostrel;
using enum TTextureCompression;
using enum TAutoAlphaChannel;
using ostrel::codec_tests::MessageOf;

namespace {

// Collects the warnings logged while it exists.
struct TWarnings {
  std::vector<std::string> Messages;
  // The lambda holds this, so the object has to stay at the address where it was built.
  TWarningEvent Event = TWarningEvent::Make([this](const std::string& category, const std::string& message) {
    Messages.push_back(category + ": " + message);
  });
  TWarnings() { ApplicationProperties()->OnWarning.Add(Event); }
  // Without this the global list would keep a callback into a dead object.
  ~TWarnings() { ApplicationProperties()->OnWarning.Remove(Event); }
};

std::unique_ptr<TGPUCompressedImage> Filled(uint32_t w, uint32_t h, uint32_t d, TTextureCompression c) {
  auto image = std::make_unique<TGPUCompressedImage>(w, h, d, c);
  // 7 is odd, so the byte pattern repeats only after 256 bytes and neighbouring rows differ. A
  // flip that does nothing, or moves the wrong row, therefore shows up.
  for (uint32_t i = 0; i < image->Size(); ++i) image->RawPixels()[i] = static_cast<uint8_t>(i * 7 + 1);
  return image;
}

std::vector<uint8_t> Bytes(const TEncodedImage& image) {
  return std::vector<uint8_t>(image.RawPixels(), image.RawPixels() + image.Size());
}

// A DXT1 block whose colour index rows are r0..r3.
std::vector<uint8_t> Dxt1Block(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  // Two 16-bit end point colours come first, then one byte for each pixel row: 4 pixels of 2 bits.
  // Reversing the last four bytes thus mirrors the block.
  return {0x11, 0x22, 0x33, 0x44, r0, r1, r2, r3};
}

}  // namespace

TEST(OstrelGPUCompressed, CompressionTable) {
  // In the order of the enum, because the loop turns the index straight into a compression. A new
  // enum value needs its name at the same place.
  const char* const names[] = {
      "DXT1_RGB", "DXT1_RGBA", "DXT3", "DXT5", "PVRTC1_4bpp_RGB", "PVRTC1_2bpp_RGB", "PVRTC1_4bpp_RGBA",
      "PVRTC1_2bpp_RGBA", "PVRTC2_4bpp", "PVRTC2_2bpp", "ATITC_RGB", "ATITC_RGBA_ExplicitAlpha",
      "ATITC_RGBA_InterpolatedAlpha", "ETC1", "ASTC_4x4_RGBA", "ASTC_5x4_RGBA", "ASTC_5x5_RGBA", "ASTC_6x5_RGBA",
      "ASTC_6x6_RGBA", "ASTC_8x5_RGBA", "ASTC_8x6_RGBA", "ASTC_8x8_RGBA", "ASTC_10x5_RGBA", "ASTC_10x6_RGBA",
      "ASTC_10x8_RGBA", "ASTC_10x10_RGBA", "ASTC_12x10_RGBA", "ASTC_12x12_RGBA", "ASTC_4x4_SRGB8_ALPHA8",
      "ASTC_5x4_SRGB8_ALPHA8", "ASTC_5x5_SRGB8_ALPHA8", "ASTC_6x5_SRGB8_ALPHA8", "ASTC_6x6_SRGB8_ALPHA8",
      "ASTC_8x5_SRGB8_ALPHA8", "ASTC_8x6_SRGB8_ALPHA8", "ASTC_8x8_SRGB8_ALPHA8", "ASTC_10x5_SRGB8_ALPHA8",
      "ASTC_10x6_SRGB8_ALPHA8", "ASTC_10x8_SRGB8_ALPHA8", "ASTC_10x10_SRGB8_ALPHA8", "ASTC_12x10_SRGB8_ALPHA8",
      "ASTC_12x12_SRGB8_ALPHA8"};
  // Stops the build when the enum and this list differ in length.
  static_assert(std::size(names) == TextureCompressionCount);
  for (size_t i = 0; i < TextureCompressionCount; ++i) {
    const auto c = static_cast<TTextureCompression>(i);
    const TTextureCompressionInfo& info = TextureCompressionInfo(c);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(TextureCompressionToString(c), names[i]);
    EXPECT_EQ(StringToTextureCompression(names[i]), c);
    // The range test relies on the four PVRTC1 values being neighbours in the enum.
    EXPECT_EQ(info.RequiresPowerOf2, (c >= tcPvrtc1_4bpp_RGB && c <= tcPvrtc1_2bpp_RGBA) || c == tcETC1);
    const bool noAlpha = c == tcDxt1_RGB || c == tcPvrtc1_4bpp_RGB || c == tcPvrtc1_2bpp_RGB ||
                         c == tcATITC_RGB || c == tcETC1;
    EXPECT_EQ(info.AlphaChannel, noAlpha ? acNone : c == tcDxt1_RGBA ? acTest : acBlending);
    // Also relies on enum order: everything up to the last ATITC value uses .dds, and ETC1 and the
    // ASTC kinds after it use .ktx.
    EXPECT_EQ(info.FileExtension, c <= tcATITC_RGBA_InterpolatedAlpha ? ".dds" : ".ktx");
  }
}

TEST(OstrelGPUCompressed, NamesIgnoreCase) {
  EXPECT_EQ(StringToTextureCompression("dxt5"), tcDxt5);
  EXPECT_EQ(StringToTextureCompression("DXT5"), tcDxt5);
  EXPECT_EQ(StringToTextureCompression("astc_12x12_srgb8_alpha8"), tcASTC_12x12_SRGB8_ALPHA8);
  try {
    StringToTextureCompression("Dxt9");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // Compares the exact class name, since the catch would accept a derived error too.
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Invalid texture compression name \"Dxt9\"");
  }
}

TEST(OstrelGPUCompressed, DataSizes) {
  struct TCase {
    TTextureCompression C;
    uint32_t W, H, D;
    uint32_t Size;
  };
  // Sizes are rounded up to whole blocks: DXT1 at 5 x 5 needs 2 x 2 blocks of 8 bytes = 32, and
  // ASTC 6x5 at 10 x 10 needs 2 x 2 blocks of 16 = 64. PVRTC1 has a minimum size instead: 4 x 4 at
  // 4 bits per pixel is counted as 8 x 8, which gives 32 bytes. A zero width or height gives 0,
  // even with that minimum. Depth multiplies the size of one layer.
  const TCase cases[] = {
      {tcDxt1_RGB, 1, 1, 1, 8},          {tcDxt1_RGB, 5, 5, 1, 32},       {tcDxt5, 5, 5, 1, 64},
      {tcATITC_RGB, 4, 4, 3, 24},        {tcATITC_RGBA_ExplicitAlpha, 4, 4, 2, 32},
      {tcETC1, 8, 4, 1, 16},             {tcPvrtc2_4bpp, 5, 5, 1, 32},    {tcPvrtc2_2bpp, 9, 5, 1, 32},
      {tcPvrtc1_4bpp_RGB, 4, 4, 1, 32},  {tcPvrtc1_4bpp_RGB, 32, 32, 1, 512},
      {tcPvrtc1_2bpp_RGB, 32, 32, 1, 256}, {tcPvrtc1_2bpp_RGBA, 16, 8, 2, 64},
      {tcASTC_6x5_SRGB8_ALPHA8, 10, 10, 1, 64}, {tcASTC_12x12_RGBA, 13, 12, 1, 32},
      {tcASTC_4x4_RGBA, 0, 4, 1, 0},     {tcPvrtc1_4bpp_RGBA, 4, 0, 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(TextureCompressionToString(c.C)) + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
    TGPUCompressedImage image(c.W, c.H, c.D, c.C);
    EXPECT_EQ(image.Size(), c.Size);
    EXPECT_EQ(image.IsEmpty(), c.Size == 0);
    EXPECT_EQ(image.Compression(), c.C);
  }
  // 64-bit arithmetic: far beyond 4 GiB is told, not wrapped.
  EXPECT_EQ(GPUCompressedDataSize(0x40000, 0x40000, 1, tcDxt5), uint64_t(0x10000) * 0x10000 * 16);
  // The true size is about 2^96 bytes, so the result stops at the largest 64-bit value.
  EXPECT_EQ(GPUCompressedDataSize(UINT32_MAX, UINT32_MAX, UINT32_MAX, tcDxt5), UINT64_MAX);
}

TEST(OstrelGPUCompressed, AbsurdSizesAreRefusedBeforeAllocating) {
  // One compression for each way of computing the size: fixed 4 x 4 blocks, PVRTC1 with its
  // minimum, and ASTC.
  for (TTextureCompression c : {tcDxt5, tcPvrtc1_2bpp_RGB, tcASTC_4x4_RGBA}) {
    // Built in memory: out of memory; declared by a file: a load error.
    try {
      TGPUCompressedImage image(UINT32_MAX, UINT32_MAX, UINT32_MAX, c);
      ADD_FAILURE() << "no error";
    } catch (const EImageOutOfMemory& e) {
      // rfind with position 0 tests only the start of the message, which leaves the compression
      // name after it open.
      EXPECT_EQ(e.Message().rfind("Out of memory: an image of 4294967295 x 4294967295 x 4294967295 pixels compressed as ", 0), 0u)
          << e.Message();
    }
    EXPECT_EQ(MessageOf<EInvalidImageFormat>([&] { CheckCompressedImageByteSize(UINT32_MAX, UINT32_MAX, UINT32_MAX, c); })
                  .rfind("Image too large: 4294967295 x 4294967295 x 4294967295 pixels compressed as ", 0),
              0u);
  }
  // Just above the limit (4 GiB - 1 by default) is refused too; just below it is only counted.
  EXPECT_THROW(TGPUCompressedImage(65536, 65536 + 4, 1, tcDxt5), EImageOutOfMemory);
  EXPECT_EQ(CheckCompressedImageByteSize(65536, 65532, 1, tcDxt5), uint64_t(65536) * 65532);
  EXPECT_EQ(CheckCompressedImageByteSize(0, 65536, 1, tcDxt5), 0u);
}

TEST(OstrelGPUCompressed, AlphaCopyAndDecompress) {
  EXPECT_FALSE(TGPUCompressedImage(4, 4, 1, tcETC1).HasAlpha());
  const TGPUCompressedImage dxt1(4, 4, 1, tcDxt1_RGBA);
  EXPECT_TRUE(dxt1.HasAlpha());
  // The answer follows from the compression and is the same for both arguments.
  EXPECT_EQ(dxt1.AlphaChannel(0), acTest);
  EXPECT_EQ(dxt1.AlphaChannel(255), acTest);

  auto source = Filled(8, 4, 2, tcDxt3);
  source->SetURL("a.dds");
  std::unique_ptr<TGPUCompressedImage> copy = source->MakeCopy();
  EXPECT_EQ(copy->Compression(), tcDxt3);
  EXPECT_EQ(copy->Depth(), 2u);
  EXPECT_EQ(copy->URL(), "a.dds");
  EXPECT_EQ(Bytes(*copy), Bytes(*source));
  // Inverting all bits surely changes the byte, so the next check proves that the copy has memory
  // of its own.
  copy->RawPixels()[0] ^= 0xFF;
  EXPECT_NE(Bytes(*copy), Bytes(*source));
  EXPECT_TRUE(source->CreateCopy()->Is<TGPUCompressedImage>());

  ASSERT_EQ(DecompressTextureHook, nullptr);
  try {
    source->Decompress();
    ADD_FAILURE() << "no error";
  } catch (const ECannotDecompressTexture& e) {
    EXPECT_EQ(e.Message(), "Cannot decompress GPU-compressed texture: no decompressor initialized");
  }
  DecompressTextureHook = [](const TGPUCompressedImage& image) -> std::unique_ptr<TOstrelImage> {
    // The hook picks the result class by alpha. DXT3 has alpha, hence the RGBA image expected
    // below.
    if (image.HasAlpha()) return std::make_unique<TRGBAlphaImage>(image.Width(), image.Height(), image.Depth());
    return std::make_unique<TRGBImage>(image.Width(), image.Height(), image.Depth());
  };
  std::unique_ptr<TOstrelImage> decompressed = source->Decompress();
  // Reset because the hook is global and other tests assert that it is null when they start.
  DecompressTextureHook = nullptr;
  EXPECT_TRUE(decompressed->Is<TRGBAlphaImage>());
  EXPECT_EQ(decompressed->Width(), 8u);
  EXPECT_EQ(decompressed->Depth(), 2u);
}

TEST(OstrelGPUCompressed, FlipDxt1) {
  // 4 x 4: the four index rows of the single block are reversed, the colours stay.
  TGPUCompressedImage one(4, 4, 1, tcDxt1_RGB);
  const std::vector<uint8_t> block = Dxt1Block(1, 2, 3, 4);
  std::memcpy(one.RawPixels(), block.data(), 8);
  one.FlipVertical();
  EXPECT_EQ(Bytes(one), Dxt1Block(4, 3, 2, 1));

  // 4 x 12: block rows 0 and 2 exchange, every block (also the middle one) is reversed.
  TGPUCompressedImage three(4, 12, 1, tcDxt1_RGBA);
  std::vector<uint8_t> data;
  // Block r holds rows 10r+1 to 10r+4, so every index row has a value of its own and can be
  // followed through the flip.
  for (uint8_t r = 0; r < 3; ++r) {
    const std::vector<uint8_t> b = Dxt1Block(uint8_t(10 * r + 1), uint8_t(10 * r + 2), uint8_t(10 * r + 3),
                                             uint8_t(10 * r + 4));
    data.insert(data.end(), b.begin(), b.end());
  }
  std::memcpy(three.RawPixels(), data.data(), data.size());
  three.FlipVertical();
  std::vector<uint8_t> expected;
  // The expected rows read 24 23 22 21, then 14 13 12 11, then 4 3 2 1.
  for (int r = 2; r >= 0; --r) {
    const std::vector<uint8_t> b = Dxt1Block(uint8_t(10 * r + 4), uint8_t(10 * r + 3), uint8_t(10 * r + 2),
                                             uint8_t(10 * r + 1));
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(Bytes(three), expected);

  // 4 x 2: rows 0 and 1 exchange; 4 x 1: nothing.
  TGPUCompressedImage two(4, 2, 1, tcDxt1_RGB);
  std::memcpy(two.RawPixels(), block.data(), 8);
  two.FlipVertical();
  // Index rows 2 and 3 lie below a two-pixel image. They keep their values 3 and 4, because moving
  // them up would bring unused rows into view.
  EXPECT_EQ(Bytes(two), Dxt1Block(2, 1, 3, 4));
  TGPUCompressedImage flat(4, 1, 1, tcDxt1_RGB);
  std::memcpy(flat.RawPixels(), block.data(), 8);
  flat.FlipVertical();
  EXPECT_EQ(Bytes(flat), block);
}

TEST(OstrelGPUCompressed, FlipDxt3AndDxt5Alpha) {
  // DXT3 4 x 4: the four 16-bit alpha rows are reversed as well.
  TGPUCompressedImage dxt3(4, 4, 1, tcDxt3);
  // Each alpha row is 4 pixels of 4 bits, two bytes. The pairs change places, but the two bytes
  // inside a pair keep their order.
  const uint8_t dxt3Block[16] = {0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1, 0xD0, 0xD1, 9, 9, 9, 9, 1, 2, 3, 4};
  std::memcpy(dxt3.RawPixels(), dxt3Block, 16);
  dxt3.FlipVertical();
  const std::vector<uint8_t> dxt3Flipped = {0xD0, 0xD1, 0xC0, 0xC1, 0xB0, 0xB1, 0xA0, 0xA1, 9, 9, 9, 9, 4, 3, 2, 1};
  EXPECT_EQ(Bytes(dxt3), dxt3Flipped);

  // DXT5 4 x 3: alpha index rows 0 and 2 exchange (12 bits each, row 0 lowest), so do colour
  // rows 0 and 2; rows 1 and 3 (the latter beyond the image) stay.
  TGPUCompressedImage dxt5(4, 3, 1, tcDxt5);
  // The rows are packed into 48 bits, lowest byte first: 11 21 22 33 43 44. A row border falls in
  // the middle of a byte, so the flip has to work on 12-bit groups and cannot just swap bytes.
  // After it the bytes are 33 23 22 11 41 44.
  const uint64_t indices = 0x111 | (uint64_t(0x222) << 12) | (uint64_t(0x333) << 24) | (uint64_t(0x444) << 36);
  // The first two bytes are the alpha end points, which the flip must not touch.
  uint8_t dxt5Block[16] = {0xF0, 0x0F};
  for (int i = 0; i < 6; ++i) dxt5Block[2 + i] = uint8_t(indices >> (8 * i));
  const uint8_t colour[8] = {5, 6, 7, 8, 1, 2, 3, 4};
  std::memcpy(dxt5Block + 8, colour, 8);
  std::memcpy(dxt5.RawPixels(), dxt5Block, 16);
  dxt5.FlipVertical();
  const uint64_t flippedIndices =
      0x333 | (uint64_t(0x222) << 12) | (uint64_t(0x111) << 24) | (uint64_t(0x444) << 36);
  std::vector<uint8_t> expected = {0xF0, 0x0F};
  for (int i = 0; i < 6; ++i) expected.push_back(uint8_t(flippedIndices >> (8 * i)));
  for (uint8_t b : {5, 6, 7, 8, 3, 2, 1, 4}) expected.push_back(b);
  EXPECT_EQ(Bytes(dxt5), expected);

  // Two flips of a full chain give the data back.
  for (TTextureCompression c : {tcDxt1_RGBA, tcDxt3, tcDxt5}) {
    // 20 x 16 pixels are 5 blocks across and 4 down, so whole rows of several blocks have to move,
    // and with an even number of rows there is no middle one.
    auto image = Filled(20, 16, 1, c);
    const std::vector<uint8_t> before = Bytes(*image);
    image->FlipVertical();
    // Without this check a flip that does nothing would pass the round trip.
    EXPECT_NE(Bytes(*image), before);
    image->FlipVertical();
    EXPECT_EQ(Bytes(*image), before);
  }
}

TEST(OstrelGPUCompressed, FlipEveryLayer) {
  // Each layer of a volume is mirrored, not only the first.
  TGPUCompressedImage volume(4, 4, 2, tcDxt1_RGB);
  const std::vector<uint8_t> a = Dxt1Block(1, 2, 3, 4), b = Dxt1Block(5, 6, 7, 8);
  std::memcpy(volume.RawPixels(), a.data(), 8);
  // One 4 x 4 DXT1 layer is 8 bytes, so the second layer starts at byte 8. The layers keep their
  // order; only the rows inside each are mirrored.
  std::memcpy(volume.RawPixels() + 8, b.data(), 8);
  volume.FlipVertical();
  std::vector<uint8_t> expected = Dxt1Block(4, 3, 2, 1);
  const std::vector<uint8_t> second = Dxt1Block(8, 7, 6, 5);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(Bytes(volume), expected);
}

TEST(OstrelGPUCompressed, UnflippableData) {
  TWarnings warnings;
  // With 6 rows, the first four would have to land on rows 5 to 2, which belong to two blocks with
  // different end point colours. That cannot be done by moving index rows, so the data stays as it
  // was and a warning is logged.
  auto dxt = Filled(4, 6, 1, tcDxt1_RGB);
  const std::vector<uint8_t> before = Bytes(*dxt);
  dxt->FlipVertical();
  EXPECT_EQ(Bytes(*dxt), before);
  ASSERT_EQ(warnings.Messages.size(), 1u);
  EXPECT_EQ(warnings.Messages[0],
            "S3TC: Cannot flip image compressed with S3TC when image height is not a multiple of 4 (or 1, 2, 3). "
            "Image height is 6");
  for (TTextureCompression c : {tcPvrtc1_4bpp_RGBA, tcPvrtc2_2bpp, tcATITC_RGB, tcETC1, tcASTC_8x8_RGBA}) {
    auto image = Filled(8, 8, 1, c);
    const std::vector<uint8_t> data = Bytes(*image);
    image->FlipVertical();
    EXPECT_EQ(Bytes(*image), data) << TextureCompressionToString(c);
  }
  // The other compressions are left unchanged without a warning, so the count is still the 1 from
  // the DXT1 case.
  EXPECT_EQ(warnings.Messages.size(), 1u);
}

TEST(OstrelGPUCompressed, ReadFlippedIsReadThenFlip) {
  struct TCase {
    TTextureCompression C;
    uint32_t W, H, D;
  };
  // The heights cover whole blocks, the short heights 1, 2 and 3, the unflippable 6, and a
  // compression that is not flipped at all. Two cases have several layers.
  const TCase cases[] = {{tcDxt1_RGB, 12, 8, 1}, {tcDxt3, 8, 12, 2}, {tcDxt5, 5, 3, 1}, {tcDxt5, 16, 2, 3},
                         {tcDxt1_RGBA, 4, 1, 1}, {tcDxt5, 8, 6, 1},  {tcASTC_5x5_RGBA, 10, 10, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(TextureCompressionToString(c.C)) + " height " + std::to_string(c.H));
    auto source = Filled(c.W, c.H, c.D, c.C);
    // The extra text after the pixel data shows that the read takes exactly Size() bytes and
    // leaves the stream right behind them.
    TStringStream stream(std::string(reinterpret_cast<const char*>(source->RawPixels()), source->Size()) + "tail");
    TWarnings warnings;
    TGPUCompressedImage read(c.W, c.H, c.D, c.C);
    read.ReadFlipped(stream);
    source->FlipVertical();
    EXPECT_EQ(Bytes(read), Bytes(*source));
    EXPECT_EQ(stream.ReadString(4), "tail");
    // Height 6 warns twice, once from ReadFlipped and once from the FlipVertical on the source.
    EXPECT_EQ(warnings.Messages.size(), c.H == 6 ? 2u : 0u);
  }
  // An 8 x 8 DXT1 image needs 4 blocks of 8 bytes = 32, so 10 bytes run out.
  TStringStream shortStream(std::string(10, 'x'));
  TGPUCompressedImage image(8, 8, 1, tcDxt1_RGB);
  EXPECT_THROW(image.ReadFlipped(shortStream), EReadError);
}

// The processor's S3TC decode: palettes of both DXT1 modes (with the transparent index of
// the alpha kind), the explicit and interpolated alphas, and the file's top row on top.
TEST(OstrelGPUCompressed, S3TCDecodeOnTheProcessor) {
  auto decode = [](TTextureCompression c, const std::vector<uint8_t>& block) {
    TGPUCompressedImage image(4, 4, 1, c);
    std::memcpy(image.RawPixels(), block.data(), block.size());
    return images_internal::DecodeS3TCTopRowFirst(image);
  };
  auto rgba = [](const TOstrelImage& image, uint32_t x, uint32_t fileRow) {
    // Rows of the decoded image count from the bottom, so file row 0 is read at y = 3 of a 4 x 4
    // image.
    const auto* p = static_cast<const uint8_t*>(image.PixelPtr(x, image.Height() - 1 - fileRow));
    // The vector is as long as a pixel, 4 values for RGBA and 3 for RGB, so a comparison also
    // checks the pixel format.
    return std::vector<int>(p, p + image.PixelSize());
  };
  // Red over blue, indices 0 1 2 3 in the top row, 1 elsewhere.
  const std::vector<uint8_t> fourColors = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x55, 0x55, 0x55};
  auto four = decode(tcDxt1_RGBA, fourColors);
  EXPECT_EQ(rgba(*four, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(rgba(*four, 1, 0), (std::vector<int>{0, 0, 255, 255}));
  // Index 2 is two thirds of the first colour and one third of the second: 2 * 255 / 3 = 170 red
  // and 255 / 3 = 85 blue.
  EXPECT_EQ(rgba(*four, 2, 0), (std::vector<int>{170, 0, 85, 255}));
  EXPECT_EQ(rgba(*four, 3, 0), (std::vector<int>{85, 0, 170, 255}));
  EXPECT_EQ(rgba(*four, 0, 3), (std::vector<int>{0, 0, 255, 255}));
  // color0 <= color1: the midpoint and black, transparent for the alpha kind.
  const std::vector<uint8_t> threeColors = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
  auto three = decode(tcDxt1_RGBA, threeColors);
  // The midpoint is 255 / 2, cut down to 127.
  EXPECT_EQ(rgba(*three, 2, 0), (std::vector<int>{127, 0, 127, 255}));
  EXPECT_EQ(rgba(*three, 3, 0), (std::vector<int>{0, 0, 0, 0}));
  auto opaque = decode(tcDxt1_RGB, threeColors);
  EXPECT_STREQ(opaque->ClassName(), "TRGBImage");
  EXPECT_EQ(rgba(*opaque, 3, 0), (std::vector<int>{0, 0, 0}));
  // DXT3 and DXT5 always use four colours (here both end points red).
  std::vector<uint8_t> dxt3 = {0x50, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  auto explicitAlpha = decode(tcDxt3, dxt3);
  EXPECT_EQ(rgba(*explicitAlpha, 0, 0), (std::vector<int>{255, 0, 0, 0}));
  EXPECT_EQ(rgba(*explicitAlpha, 1, 0), (std::vector<int>{255, 0, 0, 85}));
  EXPECT_EQ(rgba(*explicitAlpha, 3, 0), (std::vector<int>{255, 0, 0, 255}));
  // a0 > a1: index 2 is (6 a0 + a1) / 7; a0 <= a1: index 2 is (4 a0 + a1) / 5, 6 and 7 are 0, 255.
  std::vector<uint8_t> dxt5 = {255, 0, 0x10, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  EXPECT_EQ(rgba(*decode(tcDxt5, dxt5), 1, 0)[3], 218);
  // The two index bytes form 0x01F2, read three bits at a time from the low end. Index 2 is (4 * 0
  // + 255) / 5 = 51, and the last pixel takes a0 itself, which is 0.
  dxt5 = {0, 255, 0xF2, 0x01, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};  // indices 2, 6, 7, 0
  auto interpolated = decode(tcDxt5, dxt5);
  EXPECT_EQ(rgba(*interpolated, 0, 0)[3], 51);
  EXPECT_EQ(rgba(*interpolated, 1, 0)[3], 0);
  EXPECT_EQ(rgba(*interpolated, 2, 0)[3], 255);
  EXPECT_EQ(rgba(*interpolated, 3, 0)[3], 0);
  // Other compressions have no processor decode.
  EXPECT_THROW(decode(tcETC1, std::vector<uint8_t>(8)), ECannotDecompressTexture);
}
