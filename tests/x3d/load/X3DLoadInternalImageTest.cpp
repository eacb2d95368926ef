// An image as a model: the rectangle, its texture coordinates and the anchor settings.
#include "x3d/load/X3DLoadInternalImage.h"

#include <gtest/gtest.h>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "base/OstrelModuleSteps.h"
#include "files/OstrelFilesModules.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesModules.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TTempDir;
using files_tests::TWarningCatcher;

// The image is one flat opaque red, since the checks compare its size and URL and no pixel. The
// URL is returned rather than the file name so that a caller can append an anchor to it.
std::string WriteImage(const TTempDir& dir, const char* name, int width, int height) {
  TRGBImage image(width, height);
  image.Clear(TVector4(1, 0, 0, 1));
  const std::string url = FileNameToUrl(dir.Name + name);
  SaveImage(image, url);
  return url;
}

// Two opposite corners of the rectangle, with the texture coordinates at the same two corners.
// Keeping them together shows which part of the image lands on which part of the model.
struct TRect {
  TVector3 Min, Max;
  TVector2 TexMin, TexMax;
};

// The casts are unchecked, so the root's first child must be a Shape whose geometry is a
// TriangleSet with both coordinate nodes set. Any other graph is undefined behaviour here, not a
// failed expectation.
TRect RectOf(TX3DRootNode& root) {
  auto* shape = static_cast<TShapeNode*>(root.FdChildren->Items(0));
  auto* set = static_cast<TTriangleSetNode*>(shape->FdGeometry->Value());
  EXPECT_FALSE(set->FdSolid->Value());
  auto* coord = static_cast<TCoordinateNode*>(set->FdCoord->Value());
  auto* texCoord = static_cast<TTextureCoordinateNode*>(set->FdTexCoord->Value());
  EXPECT_EQ(coord->Name(), "coord");
  EXPECT_EQ(texCoord->Name(), "texcoord");
  // A TriangleSet takes three points per triangle, so the rectangle is six points in two
  // triangles. Point 5 is read as the minimum corner and point 1 as the maximum; a loader that
  // orders its points differently breaks these checks even if the shape is the same.
  TRect r{coord->FdPoint->Items()[5], coord->FdPoint->Items()[1], texCoord->FdPoint->Items()[5],
          texCoord->FdPoint->Items()[1]};
  return r;
}

TEST(X3DLoadImageAsModel, RectangleAndAnchorSettings) {
  EnsureNodeClasses();
  // The image formats and their MIME types.
  const std::vector<TModuleSteps> steps = JoinModuleSteps({FilesModuleSteps(), ImagesModuleSteps()});
  InitializeModuleSteps(steps);
  // Declared before the directory and the root, so it is destroyed after them: the modules are
  // still initialized while the graph and its image are freed. It also runs when an ASSERT leaves
  // the test early.
  struct TFinalize {
    const std::vector<TModuleSteps>& Steps;
    ~TFinalize() { FinalizeModuleSteps(Steps); }
  } finalize{steps};
  TTempDir dir;
  const std::string url300 = WriteImage(dir, "a.png", 300, 200);
  NodeOwner<TX3DRootNode> root = LoadModelFromUrl(url300);
  TRect r = RectOf(*root);
  // The rectangle is centred on the origin at one unit per pixel: 300 x 200 gives x from -150 to
  // 150 and y from -100 to 100.
  EXPECT_TRUE(TVector3::PerfectlyEquals(r.Min, TVector3(-150, -100, 0))) << (r.Min).ToRawString();
  EXPECT_TRUE(TVector3::PerfectlyEquals(r.Max, TVector3(150, 100, 0))) << (r.Max).ToRawString();
  EXPECT_TRUE(TVector2::PerfectlyEquals(r.TexMin, TVector2(0, 0))) << (r.TexMin).ToRawString();
  EXPECT_TRUE(TVector2::PerfectlyEquals(r.TexMax, TVector2(1, 1))) << (r.TexMax).ToRawString();
  auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
  auto* appearance = static_cast<TAppearanceNode*>(shape->FdAppearance->Value());
  EXPECT_TRUE(appearance->FdMaterial->Value()->Is<TUnlitMaterialNode>());
  auto* texture = static_cast<TImageTextureNode*>(appearance->FdTexture->Value());
  EXPECT_FALSE(texture->FdRepeatS->Value());
  EXPECT_FALSE(texture->FdRepeatT->Value());
  EXPECT_TRUE(static_cast<TTexturePropertiesNode*>(texture->FdTextureProperties->Value())->FdGuiTexture->Value());
  // The texture holds the image decoded for the model: nothing is read again.
  int loads = 0;
  const TLoadImageEvent counter = TLoadImageEvent::Make([&](std::string&) { ++loads; });
  // The listener captures a local counter by reference, so it has to be removed before the test
  // returns. It is in place just around the first access to the texture, where a second read would
  // show.
  LoadImageEvents().Add(counter);
  EXPECT_TRUE(texture->TextureLoaded());
  TEncodedImage* image = texture->GetTextureImage();
  LoadImageEvents().Remove(counter);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 300u);
  EXPECT_EQ(image->Height(), 200u);
  EXPECT_EQ(loads, 0);
  ASSERT_EQ(texture->FdUrl->Count(), 1);
  EXPECT_EQ(texture->FdUrl->Items()[0], url300);

  const std::string url128 = WriteImage(dir, "b.png", 128, 64);
  // Worked example for the 128 x 64 image: left 32 and width 32 give s from 32/128 = 0.25 to
  // 64/128 = 0.5, height 32 gives t up to 32/64 = 0.5, and the rectangle shrinks to 32 x 32 around
  // the origin. An omitted bottom and height keep the full range of t.
  struct TCase {
    const char* Anchor;
    TRect Expected;
    int Warnings;
  } cases[] = {
      {"#left:32,bottom:0,width:32,height:32", {{-16, -16, 0}, {16, 16, 0}, {0.25f, 0}, {0.5f, 0.5f}}, 0},
      {"#scale:2", {{-64, -32, 0}, {64, 32, 0}, {0, 0}, {1, 1}}, 1},
      {"#left:64,width:64", {{-32, -32, 0}, {32, 32, 0}, {0.5f, 0}, {1, 1}}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Anchor);
    TWarningCatcher warnings;
    // Assigning the new model replaces the first one, so the shape, texture and image pointers
    // taken above must not be used from here on.
    root = LoadModelFromUrl(url128 + c.Anchor);
    r = RectOf(*root);
    EXPECT_TRUE(TVector3::PerfectlyEquals(r.Min, c.Expected.Min)) << r.Min.ToRawString();
    EXPECT_TRUE(TVector3::PerfectlyEquals(r.Max, c.Expected.Max)) << r.Max.ToRawString();
    EXPECT_TRUE(TVector2::PerfectlyEquals(r.TexMin, c.Expected.TexMin)) << r.TexMin.ToRawString();
    EXPECT_TRUE(TVector2::PerfectlyEquals(r.TexMax, c.Expected.TexMax)) << r.TexMax.ToRawString();
    EXPECT_EQ(static_cast<int>(warnings.Warnings.size()), c.Warnings);
    if (c.Warnings)
      EXPECT_EQ(warnings.Warnings[0].Message, "Unknown setting (scale) in \"" + UrlForDisplay(url128 + c.Anchor) + "\" anchor.");
  }
  // A known setting with a value that is not a number stops the load, while an unknown setting
  // such as scale just warns and leaves the whole image in use.
  EXPECT_THROW(LoadModelFromUrl(url128 + "#left:x"), EConvertError);
}

}  // namespace
}  // namespace ostrel
