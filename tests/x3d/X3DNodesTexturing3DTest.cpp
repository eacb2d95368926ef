// The Texturing3D component: volumes glued from 2D textures, read from composite volumes
// (DDS files written here, and the shared DDS files when present) or given in the file, and
// the 3D texture transforms' matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// The fixture gives each test its own temporary folder, and the base URL of its nodes names a
// scene in that folder. No scene file is written there: the name only serves to resolve relative
// texture names, so "volume.dds" in a url field finds what WriteDds saved.
class X3DTexturing3D : public xt::TNodeClassesTest {
protected:
  void SetUp() override {
    xt::TNodeClassesTest::SetUp();
    InitializeOstrelDownload();
    Base = FileNameToUrl(Dir.Name + "scene.x3dv");
  }
  // An RGB image of width x height, every pixel `value`, as a PixelTexture.
  NodeOwner<TPixelTextureNode> Slice(uint32_t width, uint32_t height, uint8_t value) {
    auto texture = TX3DNode::Create<TPixelTextureNode>({}, Base);
    auto image = std::make_unique<TRGBImage>(width, height);
    image->Clear(TVector4Byte(value, value, value, 255));
    texture->FdImage->SetValue(std::move(image));
    return texture;
  }
  // A DDS volume of 2 x 2 x depth RGBA pixels, or a plain DDS texture (depth 0), saved as
  // `name`; returns its name.
  std::string WriteDds(const std::string& name, uint32_t depth) {
    TCompositeImage composite;
    composite.SetWidth(2);
    composite.SetHeight(2);
    if (depth > 0) {
      composite.SetDepth(depth);
      composite.SetCompositeType(TCompositeType::ctVolume);
    }
    // The image needs at least one layer even for the flat texture, hence the max: depth 0 still
    // allocates 2 x 2 x 1 pixels.
    auto* image = new TRGBAlphaImage(2, 2, std::max(depth, 1u));
    std::fill(image->RawPixels(), image->RawPixels() + image->Size(), uint8_t(200));
    composite.Images().Add(image);
    composite.SaveToFile(Dir.Name + name);
    return name;
  }
  // The order of the urls is kept, and the node tries them in that order. Relative names resolve
  // against Base; a full URL, as SharedDdsVolumes passes, doesn't need it.
  NodeOwner<TImageTexture3DNode> FromUrls(std::initializer_list<std::string> urls) {
    auto node = TX3DNode::Create<TImageTexture3DNode>({}, Base);
    for (const std::string& url : urls) node->FdUrl->Items().Add(url);
    return node;
  }
  // Only the texts are kept, in the order they were given, so comparing the result with a whole
  // list also checks the number of warnings and their order.
  static std::vector<std::string> Messages(const xt::TWarningCatcher& warnings) {
    std::vector<std::string> result;
    for (const auto& w : warnings.Warnings) result.push_back(w.Message);
    return result;
  }
  xt::TTempDir Dir;
  std::string Base;
};

}  // namespace

TEST_F(X3DTexturing3D, ComposedTexture3DGluesMatchingSlices) {
  struct TCase {
    std::string Name;
    std::vector<std::pair<uint32_t, uint32_t>> Sizes;  // width and height of each slice
    std::string Warning;                               // empty: the volume is made
  };
  const TCase cases[] = {
      {"three 16 x 16 slices", {{16, 16}, {16, 16}, {16, 16}}, ""},
      {"a 16 x 8 second slice",
       {{16, 16}, {16, 8}, {16, 16}},
       "ComposedTexture3D slice 1 doesn't have matching size/type (16 x 8 of TRGBImage), all slices must have the "
       "same size/type (first slice had 16 x 16 of TRGBImage)"},
      {"no slices", {}, "ComposedTexture3D has no textures"},
  };
  for (const TCase& c : cases) {
    auto node = TX3DNode::Create<TComposedTexture3DNode>({}, Base);
    // The slices are filled with 10, 20, 30, so that a layer in the wrong place shows up in the
    // pixel check below. release() passes the node on to the field.
    for (size_t i = 0; i < c.Sizes.size(); ++i)
      node->FdTexture->Add(Slice(c.Sizes[i].first, c.Sizes[i].second, uint8_t(10 * (i + 1))).release());
    // Caught only from here on, so the list holds what gluing the slices reports and nothing from
    // building them.
    xt::TWarningCatcher warnings;
    TEncodedImage* image = node->GetTextureImage();
    // A row with a warning expects no image and exactly that one message; the checks after this
    // block would dereference a null image.
    if (!c.Warning.empty()) {
      EXPECT_EQ(image, nullptr) << c.Name;
      EXPECT_EQ(Messages(warnings), std::vector<std::string>{c.Warning}) << c.Name;
      continue;
    }
    ASSERT_NE(image, nullptr) << c.Name;
    EXPECT_TRUE(warnings.Warnings.empty()) << c.Name;
    ASSERT_TRUE(image->Is<TRGBImage>());
    EXPECT_EQ(image->Width(), 16u);
    EXPECT_EQ(image->Height(), 16u);
    EXPECT_EQ(image->Depth(), 3u);
    // Each layer holds its slice.
    auto* volume = static_cast<TRGBImage*>(image);
    // The point (5, 7) lies inside the 16 x 16 slice; layer 0 must read 10 and layer 2 must read
    // 30.
    for (uint32_t z = 0; z < 3; ++z) EXPECT_EQ(volume->PixelPtr(5, 7, z)->Data[0], 10 * (z + 1)) << z;
    EXPECT_EQ(node->AlphaChannelData(), TAlphaChannel::acNone);
  }

  // A slice that is no 2D texture.
  auto node = TX3DNode::Create<TComposedTexture3DNode>({}, Base);
  // A volume node sits where a 2D texture belongs. It is refused for its type, by its index 0 in
  // the list, before any question of matching sizes.
  node->FdTexture->Add(TX3DNode::Create<TImageTexture3DNode>().release());
  xt::TWarningCatcher warnings;
  EXPECT_EQ(node->GetTextureImage(), nullptr);
  EXPECT_EQ(Messages(warnings), std::vector<std::string>{"ComposedTexture3D slice 0 is not a valid 2D texture node"});
}

TEST_F(X3DTexturing3D, PixelTexture3DImages) {
  // Items holds the components count, the width, height and depth, then one integer per pixel with
  // its channels packed together. Class is null where no image may come out, with or without a
  // warning.
  struct TCase {
    std::vector<int32_t> Items;
    std::string Warning;  // empty: an image, of Class
    const TClassInfo* Class;
  };
  // Zero components is valid and means no image, so that row expects null and silence. The sizes
  // must be judged without wrapping: 65536 * 65536 * 65536 is 2^48, which is 0 in 32 bits and
  // would pass as an empty image. The two huge rows also lack pixels, yet the size limit is what
  // gets reported, so it is checked before the items are counted.
  const TCase cases[] = {
      {{2, 1, 1, 1, 0x80FF}, "", &TGrayscaleAlphaImage::StaticClass()},
      {{4, 2, 1, 1, int32_t(0x11223344), 0x55667788}, "", &TRGBAlphaImage::StaticClass()},
      {{3, 1, 1, 2, 0x010203, 0x040506}, "", &TRGBImage::StaticClass()},
      {{0, 1, 1, 1, 7}, "", nullptr},
      {{1, 1}, "PixelTexture3D.image has too few items (must have at least 4)", nullptr},
      {{3, 2, 2, 2},
       "PixelTexture3D.image has too few items, must have at least 12 (= 4 + Width * Height * Depth = 4 + 2 * 2 * 2)",
       nullptr},
      {{5, 1, 1, 1, 0}, "PixelTexture3D.image has invalid components count (must be between 0..4)", nullptr},
      // Negative and overflowing sizes build nothing and allocate nothing.
      {{1, -2, 2, 2, 0}, "PixelTexture3D.image has invalid size -2 x 2 x 2 (none may be negative)", nullptr},
      {{4, 65536, 65536, 65536, 0},
       "PixelTexture3D.image of 65536 x 65536 x 65536 is above the image size limit (4294967295 bytes)", nullptr},
      {{1, 2147483647, 2147483647, 2147483647},
       "PixelTexture3D.image of 2147483647 x 2147483647 x 2147483647 is above the image size limit (4294967295 bytes)",
       nullptr},
  };
  for (const TCase& c : cases) {
    auto node = TX3DNode::Create<TPixelTexture3DNode>();
    // Cleared first so that the numbers of the row are the whole field, whatever a new node starts
    // with.
    node->FdImage->Items().Clear();
    for (int32_t v : c.Items) node->FdImage->Items().Add(v);
    xt::TWarningCatcher warnings;
    TEncodedImage* image = node->GetTextureImage();
    const std::string what = "items starting " + std::to_string(c.Items[0]);
    // The warning and the image are checked separately, because the row with zero components has
    // neither.
    if (c.Warning.empty()) {
      EXPECT_TRUE(warnings.Warnings.empty()) << what;
    } else {
      EXPECT_EQ(Messages(warnings), std::vector<std::string>{c.Warning}) << what;
    }
    if (!c.Class) {
      EXPECT_EQ(image, nullptr) << what;
      continue;
    }
    ASSERT_NE(image, nullptr) << what;
    // Class infos are compared by address, so the image must be of exactly this class and not of a
    // derived one.
    EXPECT_EQ(&image->ClassInfo(), c.Class) << what;
    // Every row that makes an image carries exactly the pixels it needs: {3, 1, 1, 2, ...} has 6
    // items, and 6 - 4 = 2 = 1 * 1 * 2.
    EXPECT_EQ(image->Width() * image->Height() * image->Depth(), uint32_t(c.Items.size() - 4)) << what;
  }

  // The grey-alpha pixel: intensity 0x80, alpha 0xFF; RGBA bytes from the highest down.
  auto grey = TX3DNode::Create<TPixelTexture3DNode>();
  grey->FdImage->Items().Clear();
  for (int32_t v : {2, 1, 1, 1, 0x80FF}) grey->FdImage->Items().Add(v);
  const uint8_t* pixel = grey->GetTextureImage()->RawPixels();
  EXPECT_EQ(pixel[0], 0x80);
  EXPECT_EQ(pixel[1], 0xFF);
  // An alpha of 0xFF is one of the two extremes, so alpha testing is enough. The 0x80 of the RGBA
  // pixel below lies between them and asks for blending.
  EXPECT_EQ(grey->AlphaChannelData(), TAlphaChannel::acTest);
  auto rgba = TX3DNode::Create<TPixelTexture3DNode>();
  rgba->FdImage->Items().Clear();
  for (int32_t v : {4, 1, 1, 1, int32_t(0x11223380)}) rgba->FdImage->Items().Add(v);
  const uint8_t* p = rgba->GetTextureImage()->RawPixels();
  // Compared as ints so that a failure prints numbers rather than characters. The highest byte of
  // 0x11223380 is red (0x11) and the lowest is alpha (0x80).
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0x11, 0x22, 0x33, 0x80}));
  EXPECT_EQ(rgba->AlphaChannelData(), TAlphaChannel::acBlending);
}

TEST_F(X3DTexturing3D, ImageTexture3DTakesTheFirstCompositeVolume) {
  WriteDds("volume.dds", 3);
  WriteDds("flat.dds", 0);
  TRGBImage png(2, 2);
  png.Clear(TVector4Byte(1, 2, 3, 255));
  SaveImage(png, Dir.Name + "flat.png");
  // The volume comes last, behind a missing file, a composite that is no volume and a format that
  // is no composite, so each kind of refusal has to let the search go on.
  auto node = FromUrls({"missing.dds", "flat.dds", "flat.png", "volume.dds"});
  xt::TWarningCatcher warnings;
  TEncodedImage* image = node->GetTextureImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Depth(), 3u);
  ASSERT_NE(node->GetTextureComposite(), nullptr);
  EXPECT_EQ(node->GetTextureComposite()->CompositeType(), TCompositeType::ctVolume);
  const std::vector<std::string> messages = Messages(warnings);
  // One message per refused url, in the order of the list. This must stop the test on failure,
  // since the messages are indexed below.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[0].starts_with("Error when loading ImageTexture3D file \"")) << messages[0];
  EXPECT_NE(messages[0].find("missing.dds"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], "Composite image \"" + UrlForDisplay(CombineUrl(Base, "flat.dds")) +
                             "\" given for ImageTexture3D doesn't describe a volume (3d) texture");
  EXPECT_EQ(messages[2], "Only composite formats (DDS, KTX...) are supported for ImageTexture3D node, but URL is \"" +
                             UrlForDisplay(CombineUrl(Base, "flat.png")) + "\"");
  // The volume is held through the cache; the refused images went back to it.
  EXPECT_EQ(X3DCache().CachedTextures().Count(), 1);
  // Freeing the data gives the node's reference back, and as it was the last one the entry leaves
  // the cache.
  node->SetTextureLoaded(false);
  EXPECT_EQ(X3DCache().CachedTextures().Count(), 0);
  EXPECT_FALSE(node->TextureLoaded());
}

TEST_F(X3DTexturing3D, SharedDdsVolumes) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "dds";
  // GTEST_SKIP returns from the test, so without the folder it counts as skipped, not failed.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared DDS files";
  struct TCase {
    const char* File;
    bool Volume;  // else the not-a-volume warning
  };
  const TCase cases[] = {
      {"rgba8unorm-3d.dds", true}, {"bgra8unorm-3d.dds", true}, {"dxt10-rgba8unorm-3d.dds", true},
      {"dxt1-3d.dds", true},       {"rgb8unorm.dds", false},   {"rgba8unorm-cube.dds", false},
  };
  for (const TCase& c : cases) {
    auto node = FromUrls({FileNameToUrl((dir / c.File).string())});
    xt::TWarningCatcher warnings;
    TEncodedImage* image = node->GetTextureImage();
    if (c.Volume) {
      ASSERT_NE(image, nullptr) << c.File;
      // The depths of the shared files aren't fixed here; more than one layer is enough to tell a
      // volume from a flat image.
      EXPECT_GT(image->Depth(), 1u) << c.File;
      // The reader may note what it ignores; the node adds nothing.
      for (const auto& w : warnings.Warnings)
        EXPECT_EQ(w.Category.find("X3D"), std::string::npos) << c.File << ": " << w.Message;
    } else {
      EXPECT_EQ(image, nullptr) << c.File;
      ASSERT_FALSE(warnings.Warnings.empty()) << c.File;
      // The last warning is the one examined, since the reader may have put notes of its own
      // before the node's refusal.
      EXPECT_NE(warnings.Warnings.back().Message.find("doesn't describe a volume (3d) texture"), std::string::npos)
          << warnings.Warnings[0].Message;
    }
  }
}

TEST_F(X3DTexturing3D, TextureTransformMatrices) {
  auto transform = TX3DNode::Create<TTextureTransform3DNode>();
  // The turn is made around the centre: (2, 0, 0) is (1, 0, 0) away from it, a quarter turn about
  // z makes that (0, 1, 0), and adding the centre back gives (1, 1, 0).
  transform->FdCenter->SetValue(TVector3(1, 0, 0));
  transform->FdRotation->SetValue(TVector4(0, 0, 1, std::numbers::pi_v<float> / 2));
  xt::ExpectVector(transform->TransformMatrix().MultPoint(TVector3(2, 0, 0)), TVector3(1, 1, 0), 1e-5f);
  // Scaled around the centre, then moved.
  transform->FdRotation->SetValue(TVector4(0, 0, 1, 0));
  transform->FdScale->SetValue(TVector3(2, 3, 4));
  transform->FdTranslation->SetValue(TVector3(0, 0, 1));
  // The centre is still (1, 0, 0): the offset (1, 1, 1) scales to (2, 3, 4), the centre makes it
  // (3, 3, 4) and the translation (3, 3, 5). Translating before scaling would give z = (1 + 1) * 4
  // = 8 instead.
  xt::ExpectVector(transform->TransformMatrix().MultPoint(TVector3(2, 1, 1)), TVector3(3, 3, 5), 1e-5f);

  auto matrix = TX3DNode::Create<TTextureTransformMatrix3DNode>();
  const TMatrix4 m = MakeTranslationMatrix(TVector3(1, 2, 3));
  matrix->FdMatrix->SetValue(m);
  // The matrix is handed through without arithmetic, so it is compared exactly, with no tolerance.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(matrix->TransformMatrix(), m));
}
