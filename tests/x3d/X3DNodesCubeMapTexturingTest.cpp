// The CubeMapTexturing component: the sides of a ComposedCubeMapTexture and the composite cube
// map of an ImageCubeMapTexture (DDS files written here, and the shared DDS and KTX cube maps
// when present).
#include <gtest/gtest.h>

#include <filesystem>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Gives each test a temporary directory to write images into and a base URL inside it, so that
// nodes can name those images by relative URLs.
class X3DCubeMapTexturing : public xt::TNodeClassesTest {
protected:
  void SetUp() override {
    xt::TNodeClassesTest::SetUp();
    InitializeOstrelDownload();
    // The scene file itself is not written. Its URL serves as the base against which names such as
    // "cube.dds" are resolved, and the plain concatenation relies on Dir.Name ending with a
    // separator.
    Base = FileNameToUrl(Dir.Name + "scene.x3dv");
  }
  // A DDS cube map of 2 x 2 RGB sides, with the given sides, saved as `name`.
  void WriteCubeMap(const std::string& name, TCubeMapSides sides) {
    TCompositeImage cube;
    cube.SetWidth(2);
    cube.SetHeight(2);
    cube.SetCompositeType(TCompositeType::ctCubeMap);
    cube.SetCubeMapSides(sides);
    // Clearing the lowest set bit on each pass runs the body once per side: a mask of 0b111 goes
    // to 0b110, 0b100 and 0, which adds three images. The number of images therefore matches the
    // sides declared above.
    for (uint64_t bits = sides.Bits(); bits; bits &= bits - 1) {
      auto* image = new TRGBImage(2, 2);
      image->Clear(TVector4Byte(9, 9, 9, 255));
      cube.Images().Add(image);
    }
    cube.SaveToFile(Dir.Name + name);
  }
  NodeOwner<TImageCubeMapTextureNode> FromUrls(std::initializer_list<std::string> urls) {
    // The base URL has to be given to the node, or the relative names in its list would not lead
    // to the temporary directory.
    auto node = TX3DNode::Create<TImageCubeMapTextureNode>({}, Base);
    for (const std::string& url : urls) node->FdUrl->Items().Add(url);
    return node;
  }
  // Builds the URL the way the node's warnings show it, so expected messages do not depend on
  // where the temporary directory is.
  std::string Display(const std::string& name) const { return UrlForDisplay(CombineUrl(Base, name)); }
  xt::TTempDir Dir;
  std::string Base;
};

const TCubeMapSides AllSides{TCubeMapSide::csPositiveX, TCubeMapSide::csNegativeX, TCubeMapSide::csPositiveY,
                             TCubeMapSide::csNegativeY, TCubeMapSide::csPositiveZ, TCubeMapSide::csNegativeZ};

}  // namespace

TEST_F(X3DCubeMapTexturing, ImageCubeMapTakesTheFirstWholeCubeMap) {
  WriteCubeMap("cube.dds", AllSides);
  WriteCubeMap("half.dds", {TCubeMapSide::csPositiveX, TCubeMapSide::csNegativeX, TCubeMapSide::csPositiveY});
  TRGBImage png(2, 2);
  png.Clear(TVector4Byte(1, 2, 3, 255));
  SaveImage(png, Dir.Name + "side.png");
  // Neither a composite type nor sides are set here, so the file is a valid composite image that
  // is not a cube map.
  TCompositeImage flat;
  flat.SetWidth(2);
  flat.SetHeight(2);
  flat.Images().Add(png.CreateCopy().release());
  flat.SaveToFile(Dir.Name + "flat.dds");

  // The order matters: the first four items each fail for a different reason and the last one
  // serves. The node has to go on after each failure, and the warnings come in list order.
  auto node = FromUrls({"side.png", "missing.dds", "half.dds", "flat.dds", "cube.dds"});
  xt::TWarningCatcher warnings;
  std::unique_ptr<TCompositeImage> cube = node->LoadImage();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->CompositeType(), TCompositeType::ctCubeMap);
  EXPECT_EQ(cube->Images().Count(), 6);
  // The sides are written as RGB, without an alpha channel.
  EXPECT_EQ(node->AlphaChannelData(), TAlphaChannel::acNone);
  ASSERT_EQ(warnings.Warnings.size(), 4u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Only composite (DDS, KTX...) format is supported for ImageCubeMapTexture node, but URL is \"" +
                Display("side.png") + "\"");
  // Just the start is compared, because the rest of the message comes from the failed load.
  EXPECT_TRUE(warnings.Warnings[1].Message.starts_with("Error when loading composite file \"" + Display("missing.dds")))
      << warnings.Warnings[1].Message;
  EXPECT_EQ(warnings.Warnings[2].Message, "Composite image \"" + Display("half.dds") +
                                              "\" given for ImageCubeMapTexture doesn't contain all cube map sides");
  EXPECT_EQ(warnings.Warnings[3].Message, "Composite image \"" + Display("flat.dds") +
                                              "\" given for ImageCubeMapTexture doesn't describe a cube map texture");
  for (const auto& w : warnings.Warnings) EXPECT_EQ(w.Category, "VRML/X3D");

  // No item that serves: null.
  EXPECT_EQ(FromUrls({"side.png", "half.dds"})->LoadImage(), nullptr);
}

TEST_F(X3DCubeMapTexturing, SharedCubeMaps) {
  const std::filesystem::path data(OSTREL_SHARED_TESTDATA);
  // The shared files are optional, so the test is skipped rather than failed when either directory
  // is absent.
  if (!std::filesystem::exists(data / "dds") || !std::filesystem::exists(data / "ktx"))
    GTEST_SKIP() << "no shared DDS and KTX files";
  struct TCase {
    const char* File;
    const char* Warning;  // null: a whole cube map
  };
  const TCase cases[] = {
      {"dds/rgba8unorm-cube.dds", nullptr},
      {"dds/rgba8unorm-cube-mips.dds", nullptr},
      {"dds/dxt1-cube-mips.dds", nullptr},
      // The KTX reader keeps the first face of a cube map only: no cube map to take.
      {"ktx/cubemap_yokohama_astc_8x8_unorm.ktx", "doesn't describe a cube map texture"},
      {"dds/rgba8unorm-cube-incomplete.dds", "doesn't contain all cube map sides"},
      {"dds/rgba8unorm-3d.dds", "doesn't describe a cube map texture"},
      {"dds/wrong-signature.dds", "Error when loading composite file"},
  };
  for (const TCase& c : cases) {
    // These URLs are absolute, so the base in the temporary directory plays no part.
    auto node = FromUrls({FileNameToUrl((data / c.File).string())});
    xt::TWarningCatcher warnings;
    std::unique_ptr<TCompositeImage> cube = node->LoadImage();
    if (!c.Warning) {
      ASSERT_NE(cube, nullptr) << c.File << (warnings.Warnings.empty() ? "" : ": " + warnings.Warnings.back().Message);
      // At least six rather than exactly six, since a file with mipmaps can hold several images
      // per side.
      EXPECT_GE(cube->Images().Count(), 6) << c.File;
      // The reader may note what it ignores; the node adds nothing.
      for (const auto& w : warnings.Warnings)
        EXPECT_EQ(w.Category.find("X3D"), std::string::npos) << c.File << ": " << w.Message;
    } else {
      EXPECT_EQ(cube, nullptr) << c.File;
      ASSERT_FALSE(warnings.Warnings.empty()) << c.File;
      // The last warning is the one examined, because the reader may have noted something of its
      // own before the node rejects the image.
      EXPECT_NE(warnings.Warnings.back().Message.find(c.Warning), std::string::npos) << warnings.Warnings.back().Message;
    }
  }
}

TEST_F(X3DCubeMapTexturing, ComposedCubeMapNeedsSixLoadedSides) {
  // Makes a texture node whose pixels all share one alpha value. The node is released from its
  // owner so that it can be handed to the field it is set in.
  const auto side = [&](uint8_t alpha) {
    auto texture = TX3DNode::Create<TPixelTextureNode>({}, Base);
    auto image = std::make_unique<TRGBAlphaImage>(2, 2);
    image->Clear(TVector4Byte(1, 2, 3, alpha));
    texture->FdImage->SetValue(std::move(image));
    return texture.release();
  };
  auto node = TX3DNode::Create<TComposedCubeMapTextureNode>({}, Base);
  // The top side is left out on purpose, so that five of the six are filled.
  for (TSFNode* field : {node->FdBack, node->FdBottom, node->FdFront, node->FdLeft, node->FdRight})
    field->SetValue(side(255));
  // Five opaque sides with alpha: not usable yet, alpha tested.
  EXPECT_FALSE(node->LoadSides());
  // An alpha of 255 throughout still counts as alpha testing here, and the result is available
  // although LoadSides returned false.
  EXPECT_EQ(node->AlphaChannelData(), TAlphaChannel::acTest);
  // The sixth, half transparent: usable, blending.
  node->FdTop->SetValue(side(128));
  EXPECT_TRUE(node->LoadSides());
  // One side with alpha 128 is enough: blending outweighs the testing of the other five.
  EXPECT_EQ(node->AlphaChannelData(), TAlphaChannel::acBlending);
  // A side whose image does not load ends the test there, its alpha combined still.
  auto empty = TX3DNode::Create<TPixelTextureNode>({}, Base);
  node->FdBack->SetValue(empty.release());
  EXPECT_FALSE(node->LoadSides());
  // The half transparent top is still in place, yet the result is not blending. The combining
  // starts afresh on each call and stops at the empty back side, before the top is reached.
  EXPECT_EQ(node->AlphaChannelData(), TAlphaChannel::acNone);
}
