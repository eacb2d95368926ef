/*
 * Exercises composite images: cube map side order, ownership of the image list, loading and saving
 * by MIME type or file name, slicing of volumes and decompression. The helpers build small
 * composites whose pixels carry their own index, so a test can tell from one byte which image
 * ended up where. SavedTexture writes a one-pixel DDS into memory, and the loading tests read that
 * string back. The warning event, the load image events and the decompression hook are shared by
 * the whole process, so a test that sets one of them takes it away again before it ends.
 */
#include "images/OstrelCompositeImage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/OstrelApplicationProperties.h"

using namespace ostrel;
using enum TCubeMapSide;
using TDDSSide = TCompositeImage::TDDSCubeMapSide;

namespace {

// Counts its destruction.
class TCountedImage : public TRGBImage {
  OSTREL_CLASS(TCountedImage, TRGBImage)
public:
  // The counter is only borrowed and is written in the destructor, so it must outlive the image.
  explicit TCountedImage(int* freed) : TRGBImage(1, 1), FFreed(freed) {}
  ~TCountedImage() override { ++*FFreed; }

private:
  int* FFreed;
};

// A composite of `count` RGB images of 1 x 1, image i holding red i.
void AddImages(TCompositeImage& c, int count) {
  // The index is stored in one byte, so images can be told apart up to a count of 256.
  for (int i = 0; i < count; ++i) {
    auto* image = new TRGBImage(1, 1);
    *image->PixelPtr(0, 0) = TVector3Byte(uint8_t(i), 0, 0);
    // The list takes a raw pointer, and the composite frees it on Close or destruction unless it
    // is the first image and OwnsFirstImage is false.
    c.Images().Add(image);
  }
}

std::string SavedTexture() {
  TCompositeImage c;
  c.SetWidth(1);
  c.SetHeight(1);
  AddImages(c, 1);
  TStringStream stream;
  c.SaveToStream(stream, "image/x-dds");
  return stream.DataString();
}

// A new empty directory, removed with its files when the object goes.
struct TTempDir {
  std::string Path;
  TTempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not a
    // constant string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-composite-XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
};

std::string ReadFile(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(OstrelCompositeImage, CubeMapSideMapping) {
  // Only the Y pair is crossed: the engine's positive Y is the DDS negative Y and the other way
  // round. The X and Z sides map straight through, and the loop checks both directions of each
  // pair.
  const std::pair<TCubeMapSide, TDDSSide> mapping[] = {
      {csPositiveX, TDDSSide::dcsPositiveX}, {csNegativeX, TDDSSide::dcsNegativeX},
      {csPositiveY, TDDSSide::dcsNegativeY}, {csNegativeY, TDDSSide::dcsPositiveY},
      {csPositiveZ, TDDSSide::dcsPositiveZ}, {csNegativeZ, TDDSSide::dcsNegativeZ}};
  for (const auto& [side, dds] : mapping) {
    EXPECT_EQ(TCompositeImage::ToDDSSide(side), dds);
    EXPECT_EQ(TCompositeImage::FromDDSSide(dds), side);
  }
  TCompositeImage c;
  c.SetDDSCubeMapSides({TDDSSide::dcsPositiveY});
  EXPECT_EQ(c.CubeMapSides(), TCubeMapSides{csNegativeY});
  c.SetCubeMapSides({csPositiveX, csPositiveY});
  EXPECT_EQ(c.DDSCubeMapSides(), (TCompositeImage::TDDSCubeMapSides{TDDSSide::dcsPositiveX, TDDSSide::dcsNegativeY}));
  EXPECT_EQ(CompositeTypeNames[size_t(TCompositeType::ctCubeMap)], "CubeMap");
}

TEST(OstrelCompositeImage, CubeMapImageLayout) {
  TCompositeImage c;
  c.SetCompositeType(TCompositeType::ctCubeMap);
  AddImages(c, 6);
  // Images lie in DDS side order: +X, -X, +Y, -Y, +Z, -Z. The engine's positive Y is the DDS
  // negative Y, hence index 3 and not 2.
  EXPECT_EQ(c.CubeMapImage(csPositiveY), c.Images()[3]);
  EXPECT_EQ(c.CubeMapImage(csNegativeY, 7), c.Images()[2]);  // no mipmaps: the level is ignored
  // Empties the list first, so that the 18 images added below (6 sides of 3 levels) start again at
  // index 0.
  c.Close();
  c.SetMipmaps(true);
  c.SetMipmapsCount(3);
  AddImages(c, 18);
  // With mipmaps the levels of one side lie together, so the index is side * 3 + level: positive Z
  // is side 4, 4 * 3 + 2 = 14. The next line gives 3 * 3 + 1 = 10.
  EXPECT_EQ(c.CubeMapImage(csPositiveZ, 2), c.Images()[14]);
  EXPECT_EQ(c.CubeMapImage(csPositiveY, 1), c.Images()[10]);
  // Three levels are numbered 0 to 2, so level 3 is out of range. For the last side it would also
  // be index 5 * 3 + 3 = 18, just past the list.
  EXPECT_THROW(c.CubeMapImage(csNegativeZ, 3), EListError);
}

TEST(OstrelCompositeImage, CloseAndOwnership) {
  // Declared before the composite because image destructors write to it when the inner scope ends.
  int freed = 0;
  auto* first = new TCountedImage(&freed);
  {
    TCompositeImage c;
    c.Images().Add(first);
    c.Images().Add(new TCountedImage(&freed));
    c.Images().Add(new TCountedImage(&freed));
    c.SetOwnsFirstImage(false);
    c.SetWidth(7);
    c.Close();
    // Two of the three images are freed; the one at index 0 is spared.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(c.Images().Count(), 0);
    // Close drops the images but keeps the width that was set.
    EXPECT_EQ(c.Width(), 7u);
    // The spared image is still alive and can be added again. The ownership flag was not reset by
    // Close, so the destructor frees only the second image and the count goes from 2 to 3.
    c.Images().Add(first);
    c.Images().Add(new TCountedImage(&freed));
  }
  EXPECT_EQ(freed, 3);  // the destructor closes, still sparing the first image
  delete first;

  // A new load owns what it reads, whoever took the first image of an earlier one.
  TCompositeImage c;
  c.SetOwnsFirstImage(false);
  TStringStream stream(SavedTexture());
  c.LoadFromStream(stream, "", "image/x-dds");
  EXPECT_TRUE(c.OwnsFirstImage());
}

TEST(OstrelCompositeImage, LoadAndSaveByMimeType) {
  // An empty MIME type takes the URL's.
  TCompositeImage c;
  TStringStream dds(SavedTexture());
  c.LoadFromStream(dds, "dir/picture.dds", "");
  ASSERT_EQ(c.Images().Count(), 1);
  EXPECT_EQ(c.Images()[0]->URL(), "dir/picture.dds[subimage]");

  // Another type fails after the composite was emptied.
  TStringStream again(SavedTexture());
  try {
    // The MIME type that is passed in wins over the URL: the .dds ending does not rescue the load.
    c.LoadFromStream(again, "a.dds", "image/png");
    ADD_FAILURE() << "no error";
  } catch (const EInvalidCompositeImage& e) {
    EXPECT_EQ(e.Message(), "Cannot recognize composite image MIME type: image/png");
  }
  EXPECT_EQ(c.Images().Count(), 0);

  // Flipping is not done, only announced.
  {
    std::vector<std::string> warnings;
    // Kept in a variable because the same event value is needed again for Remove.
    TWarningEvent event = TWarningEvent::Make(
        [&](const std::string&, const std::string& message) { warnings.push_back(message); });
    ApplicationProperties()->OnWarning.Add(event);
    TStringStream flipped(SavedTexture());
    // This load succeeds in spite of the warning, so the composite holds an image again when the
    // saving checks below use it.
    c.LoadFromStream(flipped, "", "image/x-dds", TLoadImageOptions{TLoadImageOption::liFlipVertically});
    ApplicationProperties()->OnWarning.Remove(event);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "ImageTexture.flipVertically for DDS/KTX not implemented yet, the image will be inverted");
  }

  // Saving: KTX and unknown types write nothing.
  for (const auto& [mime, message] :
       {std::pair<const char*, const char*>{"image/ktx", "Cannot save to the KTX format now"},
        {"image/png", "Cannot recognize composite image MIME type: image/png"}}) {
    TStringStream out;
    try {
      c.SaveToStream(out, mime);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidCompositeImage& e) {
      EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(out.DataString(), "");
  }
}

TEST(OstrelCompositeImage, Files) {
  TTempDir dir;
  const std::string file = dir.Path + "/cube.dds";
  TCompositeImage c;
  c.SetWidth(1);
  c.SetHeight(1);
  c.SetCompositeType(TCompositeType::ctCubeMap);
  c.SetCubeMapSides({csPositiveX, csNegativeX, csPositiveY, csNegativeY, csPositiveZ, csNegativeZ});
  // The images carry red 0 to 5 in list order, which lets the check after loading name the side by
  // its pixel.
  AddImages(c, 6);
  c.SaveToFile(file);

  TCompositeImage back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.CompositeType(), TCompositeType::ctCubeMap);
  // Stops the test on a wrong count, since the next check reaches into the list.
  ASSERT_EQ(back.Images().Count(), 6);
  // The engine's +Y is the file's -Y, the fourth image.
  EXPECT_EQ(static_cast<TRGBImage*>(back.CubeMapImage(csPositiveY))->PixelPtr(0, 0)->Data[0], 3);

  // Refusals come before the target is opened: an existing file stays as it was.
  const std::string before = ReadFile(file);
  TCompositeImage floats;
  floats.SetWidth(1);
  floats.SetHeight(1);
  // A float image cannot be saved here, which gives a failure that depends on the content and not
  // on the file name.
  floats.Images().Add(new TRGBFloatImage(1, 1));
  EXPECT_THROW(floats.SaveToFile(file), Exception);
  EXPECT_EQ(ReadFile(file), before);
  const std::string ktx = dir.Path + "/cube.ktx";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // save is tried.
  std::ofstream(ktx) << "old";
  EXPECT_THROW(c.SaveToFile(ktx), EInvalidCompositeImage);
  EXPECT_EQ(ReadFile(ktx), "old");

  // The file is written beside the target and renamed over it: saving again replaces it
  // whole and leaves nothing else in the folder; a folder that is missing is an error.
  c.SaveToFile(file);
  EXPECT_EQ(ReadFile(file), before);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path)) ++entries;
  EXPECT_EQ(entries, 2u);  // cube.dds and cube.ktx
  EXPECT_THROW(c.SaveToFile(dir.Path + "/missing/cube.dds"), Exception);
}

TEST(OstrelCompositeImage, MatchesUrlAfterLoadEvents) {
  EXPECT_TRUE(TCompositeImage::MatchesURL("file:///a/b.dds"));
  EXPECT_TRUE(TCompositeImage::MatchesURL("b.ktx"));
  EXPECT_FALSE(TCompositeImage::MatchesURL("b.png"));
  // Runs on the URL before its ending is judged: "b.png" becomes "b.dds" and then matches. The
  // size test keeps the position passed to compare from wrapping below zero.
  TLoadImageEvent event = TLoadImageEvent::Make([](std::string& url) {
    if (url.size() > 4 && url.compare(url.size() - 4, 4, ".png") == 0) url.replace(url.size() - 4, 4, ".dds");
  });
  LoadImageEvents().Add(event);
  EXPECT_TRUE(TCompositeImage::MatchesURL("b.png"));
  // The event list is global, so leaving the event in would change how later tests see .png names.
  LoadImageEvents().Remove(event);
  EXPECT_FALSE(TCompositeImage::MatchesURL("b.png"));
}

TEST(OstrelCompositeImage, Flatten3d) {
  TCompositeImage c;
  c.SetCompositeType(TCompositeType::ctVolume);
  c.SetDepth(4);
  c.SetMipmaps(true);
  c.SetMipmapsCount(2);
  auto* level0 = new TRGBImage(4, 4, 4);
  // Each pixel stores its own position as (z, y, x), so a slice shows both where it came from and
  // whether its rows and columns kept their order.
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) *level0->PixelPtr(x, y, z) = TVector3Byte(uint8_t(z), uint8_t(y), uint8_t(x));
  auto* level1 = new TGrayscaleAlphaImage(2, 2, 2);
  for (uint32_t i = 0; i < level1->Size(); ++i) level1->RawPixels()[i] = uint8_t(100 + i);
  c.Images().Add(level0);
  c.Images().Add(level1);
  c.Flatten3d();
  // Level 0 gives 4 slices and level 1 gives 2. They stay in level order, so indices 0 to 3 are
  // level 0 and 4 to 5 are level 1.
  ASSERT_EQ(c.Images().Count(), 6);
  for (int z = 0; z < 4; ++z) {
    const auto* slice = dynamic_cast<TRGBImage*>(c.Images()[z]);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->Depth(), 1u);
    EXPECT_EQ(slice->PixelPtr(3, 2)->Data[0], z);
    EXPECT_EQ(slice->PixelPtr(3, 2)->Data[1], 2);
    EXPECT_EQ(slice->PixelPtr(3, 2)->Data[2], 3);
  }
  EXPECT_TRUE(c.Images()[5]->Is<TGrayscaleAlphaImage>());
  // A 2 x 2 slice with 2 bytes per pixel takes 8 bytes, so the second slice of level 1 starts at
  // byte 8, which holds 100 + 8 = 108.
  EXPECT_EQ(c.Images()[5]->RawPixels()[0], 108);
  // Only the list changes: type, depth and mipmap flag still describe the volume.
  EXPECT_EQ(c.CompositeType(), TCompositeType::ctVolume);
  EXPECT_EQ(c.Depth(), 4u);
  EXPECT_TRUE(c.Mipmaps());

  // Textures and one-slice volumes stay; compressed entries are refused, nothing changed.
  TCompositeImage texture;
  // Three slices deep, yet it stays one image, because the composite type decides and not the
  // depth of the entry.
  texture.Images().Add(new TRGBImage(1, 1, 3));
  texture.Flatten3d();
  EXPECT_EQ(texture.Images().Count(), 1);
  TCompositeImage compressed;
  compressed.SetCompositeType(TCompositeType::ctVolume);
  compressed.SetDepth(2);
  // The first entry could be sliced by itself. It comes before the refused one to show that the
  // whole list is checked before anything is replaced.
  compressed.Images().Add(new TRGBImage(1, 1, 2));
  compressed.Images().Add(new TGPUCompressedImage(4, 4, 2, TTextureCompression::tcDxt1_RGB));
  TEncodedImage* firstBefore = compressed.Images()[0];
  try {
    compressed.Flatten3d();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot do Flatten3d on this image class: TGPUCompressedImage");
  }
  ASSERT_EQ(compressed.Images().Count(), 2);
  EXPECT_EQ(compressed.Images()[0], firstBefore);
}

TEST(OstrelCompositeImage, DecompressTexture) {
  TCompositeImage c;
  c.Images().Add(new TRGBImage(1, 1));
  c.Images().Add(new TGPUCompressedImage(4, 4, 1, TTextureCompression::tcDxt5));
  c.Images().Add(new TGPUCompressedImage(8, 8, 1, TTextureCompression::tcDxt1_RGB));
  TEncodedImage* uncompressed = c.Images()[0];
  ASSERT_EQ(DecompressTextureHook, nullptr);
  EXPECT_THROW(c.DecompressTexture(), ECannotDecompressTexture);
  EXPECT_TRUE(c.Images()[1]->Is<TGPUCompressedImage>());

  // A decompressor that fails on the 8 x 8 image: the one before it is replaced already.
  DecompressTextureHook = [](const TGPUCompressedImage& image) -> std::unique_ptr<TOstrelImage> {
    if (image.Width() == 8) throw ECannotDecompressTexture("Cannot decompress texture: test");
    return std::make_unique<TRGBAlphaImage>(image.Width(), image.Height());
  };
  EXPECT_THROW(c.DecompressTexture(), ECannotDecompressTexture);
  // An entry that is not compressed is skipped and keeps its very object.
  EXPECT_EQ(c.Images()[0], uncompressed);
  EXPECT_TRUE(c.Images()[1]->Is<TRGBAlphaImage>());
  EXPECT_TRUE(c.Images()[2]->Is<TGPUCompressedImage>());
  // This hook returns RGB, so index 1 stays RGBA from the earlier run, and only the image that
  // failed before is converted now.
  DecompressTextureHook = [](const TGPUCompressedImage& image) -> std::unique_ptr<TOstrelImage> {
    return std::make_unique<TRGBImage>(image.Width(), image.Height());
  };
  c.DecompressTexture();
  // The hook is a global, and tests that expect a null hook would fail if it stayed set.
  DecompressTextureHook = nullptr;
  EXPECT_TRUE(c.Images()[2]->Is<TRGBImage>());
  EXPECT_EQ(c.Images()[2]->Width(), 8u);
}
