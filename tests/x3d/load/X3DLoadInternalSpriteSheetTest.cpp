// Sprite sheets: animation names and anchor settings, frames and their quads, the exported
// graph, editing with frame images, atlas packing and saving, and broken files.
#include "x3d/load/X3DLoadInternalSpriteSheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "X3DLoadModulesTestSupport.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::StreamOfText;

using files_tests::TTempDir;
using files_tests::TWarningCatcher;

// A TextureAtlas document of the given SubTexture elements (a 512 x 512 atlas unless `root`
// says otherwise).
std::string Atlas(std::string_view subTextures,
                  std::string_view root = "imagePath=\"atlas.png\" width=\"512\" height=\"512\"") {
  // The attributes in `root` go in verbatim, so a caller that passes its own set must name
  // everything the sheet needs; leaving out `imagePath` or a size is how some tests get incomplete
  // atlases.
  return "<?xml version=\"1.0\"?>\n<TextureAtlas " + std::string(root) + ">" + std::string(subTextures) +
         "</TextureAtlas>";
}

// The rectangle is in file coordinates, with y counted down from the top of the atlas. `extra`
// lands inside the tag, which is where the trimming attributes and `fps` go. Names are not
// escaped, so they must not hold XML special characters.
std::string Sub(std::string_view name, int x, int y, int w, int h, std::string_view extra = "") {
  return Format("<SubTexture name=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" %s/>", name, x, y, w, h, extra);
}

// The text comes from the stream alone. The URL still matters: its extension and anchor choose the
// naming rule and the starting rate, and the atlas path is resolved against it.
void LoadSheet(TOstrelSpriteSheet& sheet, std::string_view text, const std::string& url) {
  auto stream = StreamOfText(text);
  sheet.Load(*stream, url);
}

// "name:frames" of each animation, in order.
std::vector<std::string> AnimationsOf(const TOstrelSpriteSheet& sheet) {
  std::vector<std::string> result;
  for (int32_t i = 0; i < sheet.AnimationCount(); ++i)
    result.push_back(sheet.Animation(i).Name() + ":" + std::to_string(sheet.Animation(i).FrameCount()));
  return result;
}

// The comparison adds 0 or 1 for each warning, so a message that holds the text twice still counts
// once.
int WarningsWith(const TWarningCatcher& catcher, std::string_view text) {
  int n = 0;
  for (const auto& w : catcher.Warnings) n += w.Message.find(text) != std::string::npos;
  return n;
}

class X3DLoadSpriteSheet : public x3d_tests::TFilesAndImagesTest {};

// In the own format a name loses its extension and then a final underscore with digits, but only
// if something is left in front: "x_1_2.png" gives "x_1", while "_1", "a_" and "idle_a" stay
// whole. The trailing-number setting drops final digits with or without an underscore, so "walk01"
// and "walk_01.png" share "walk", and "123" leaves nothing and becomes "unknown".
TEST_F(X3DLoadSpriteSheet, AnimationNames) {
  struct TCase {
    const char* Url;
    std::vector<const char*> Names;
    // Animations stand in order of first appearance, and frames join theirs by name even when they
    // are not adjacent: walk_1, run_1, walk_2, walk_3 give walk:3 and then run:1.
    std::vector<std::string> Animations;
    // Null means that the load must give no warning at all.
    const char* Warning;
  } cases[] = {
      {"file:///s/a.ostrel-sprite-sheet", {"walk_01.png", "walk_02.png", "run_01.png"}, {"walk:2", "run:1"}, nullptr},
      {"file:///s/a.ostrel-sprite-sheet", {"idle", "idle_a", "_1", "a_", "x_1_2.png"},
       {"idle:1", "idle_a:1", "_1:1", "a_:1", "x_1:1"}, nullptr},
      {"file:///s/a.ostrel-sprite-sheet", {"walk_1", "run_1", "walk_2", "walk_3"}, {"walk:3", "run:1"}, nullptr},
      {"file:///s/a.ostrel-sprite-sheet", {".png", "b_1"}, {"unknown:1", "b:1"},
       "Incorrect animation name (.png), I set to \"unknown\""},
      {"file:///s/a.starling-xml#anim-naming:trailing-number", {"walk01", "walk_01.png", "walk_a1", "123"},
       {"walk:2", "walk_a:1", "unknown:1"}, "Incorrect animation name (123), I set to \"unknown\""},
      {"file:///s/a.starling-xml#anim-naming:strict-underscore", {"walk01", "walk_01"}, {"walk01:1", "walk:1"},
       nullptr},
      // The own format ignores the anchor.
      {"file:///s/a.ostrel-sprite-sheet#anim-naming:trailing-number", {"walk01", "walk_01"}, {"walk01:1", "walk:1"},
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    std::string subTextures;
    for (const char* name : c.Names) subTextures += Sub(name, 0, 0, 4, 4);
    TWarningCatcher warnings;
    // Outside edit mode, and with the atlas size in the text, the load does not need the atlas
    // image, so these URLs need not lead to real files.
    TOstrelSpriteSheet sheet(false);
    LoadSheet(sheet, Atlas(subTextures), c.Url);
    EXPECT_EQ(AnimationsOf(sheet), c.Animations);
    // This has to stop the test on a mismatch, because the lines below index the first warning.
    ASSERT_EQ(warnings.Warnings.size(), c.Warning ? 1u : 0u);
    if (c.Warning) {
      EXPECT_EQ(warnings.Warnings[0].Message, c.Warning);
      EXPECT_EQ(warnings.Warnings[0].Category, "Starling");
    }
    EXPECT_FALSE(sheet.Modified());
  }
}

// Only the first frame of an animation sets its rate, so the 100 on d_2 is ignored and d stays at
// 2.5. An animation without `fps` takes the rate in force before it: c gets the 4 of b, and a,
// being first, gets the starting rate, which is 8 or the anchor's value where the format reads the
// anchor.
TEST_F(X3DLoadSpriteSheet, FramesPerSecond) {
  const std::string subTextures = Sub("a_1", 0, 0, 4, 4) + Sub("a_2", 0, 0, 4, 4) + Sub("b_1", 0, 0, 4, 4, "fps=\"4\"") +
                                  Sub("c_1", 0, 0, 4, 4) + Sub("d_1", 0, 0, 4, 4, "fps=\"2.5\"") +
                                  Sub("d_2", 0, 0, 4, 4, "fps=\"100\"");
  struct TCase {
    const char* Url;
    std::vector<float> Fps;
    std::vector<std::string> Warnings;
  } cases[] = {
      {"file:///s/a.ostrel-sprite-sheet", {8, 4, 4, 2.5f}, {}},
      {"file:///s/a.starling-xml#fps:12", {12, 4, 4, 2.5f}, {}},
      {"file:///s/a.xml#fps:12", {12, 4, 4, 2.5f}, {}},
      {"file:///s/a.ostrel-sprite-sheet#fps:12", {8, 4, 4, 2.5f}, {}},
      {"file:///s/a.starling-xml#fps:6,speed:2,anim-naming:other", {6, 4, 4, 2.5f},
       {"Unknown setting (speed) in \"file:///s/a.starling-xml#fps:6,speed:2,anim-naming:other\" anchor.",
        "Unknown anim-naming value (other) in \"file:///s/a.starling-xml#fps:6,speed:2,anim-naming:other\" "
        "anchor."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    TWarningCatcher warnings;
    TOstrelSpriteSheet sheet(false);
    LoadSheet(sheet, Atlas(subTextures), c.Url);
    ASSERT_EQ(sheet.AnimationCount(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(sheet.Animation(i).FramesPerSecond(), c.Fps[i]) << i;
    // The equal count together with one match for each expected text proves that no other warning
    // was given.
    EXPECT_EQ(warnings.Warnings.size(), c.Warnings.size());
    for (const std::string& w : c.Warnings) EXPECT_EQ(WarningsWith(warnings, w), 1) << w;
    // The sensors run each animation's frames at its rate.
    NodeOwner<TX3DRootNode> root = sheet.ToX3D();
    // The sensor carries the animation's name. Animation a has two frames, so at 8 frames per
    // second its cycle lasts 2 / 8 = 0.25 seconds.
    auto* sensor = dynamic_cast<TTimeSensorNode*>(root->FdChildren->FindName("a"));
    ASSERT_TRUE(sensor);
    EXPECT_DOUBLE_EQ(sensor->GetCycleInterval(), 2 / static_cast<double>(c.Fps[0]));
  }
  // An unknown setting only warns, but a rate that is not a number ends the load with an
  // exception. The temporary sheet lives until the end of the full expression, so the reference
  // passed to the helper stays valid during the call.
  EXPECT_THROW(LoadSheet(*std::make_unique<TOstrelSpriteSheet>(false), Atlas(subTextures), "file:///s/a.xml#fps:fast"),
               EConvertError);
}

// Frames are kept with y counted from the bottom of the atlas: file y 100 with height 10 in a
// 512-high atlas becomes 512 - 100 - 10 = 402. The offsets FrameX and FrameY keep the signs and
// the direction they have in the file.
TEST_F(X3DLoadSpriteSheet, FramesFromTheFile) {
  TOstrelSpriteSheet sheet(false);
  LoadSheet(sheet,
            Atlas(Sub("a_1", 10, 0, 20, 32) +
                  Sub("a_2", 40, 100, 16, 10, "frameX=\"-2\" frameY=\"-3\" frameWidth=\"24\" frameHeight=\"18\"") +
                  Sub("a_3", 0, 0, 8, 8, "frameX=\"0\"") + Sub("a_4", 0, 0, 8, 8, "frameY=\"-1\" frameWidth=\"9\"")),
            "file:///s/sheet.ostrel-sprite-sheet");
  EXPECT_EQ(sheet.URL(), "file:///s/sheet.ostrel-sprite-sheet");
  // The path is kept as written in the file, while the loaded path is the same one resolved
  // against the sheet's URL.
  EXPECT_EQ(sheet.RelativeAtlasPath(), "atlas.png");
  EXPECT_EQ(sheet.LoadedAtlasPath(), "file:///s/atlas.png");
  EXPECT_EQ(sheet.AtlasWidth(), 512);
  EXPECT_EQ(sheet.MaxAtlasHeight(), 512);
  ASSERT_EQ(sheet.AnimationCount(), 1);
  const TOstrelSpriteSheetAnimation& a = sheet.Animation(0);
  ASSERT_EQ(a.FrameCount(), 4);
  struct TExpected {
    int32_t X, Y, W, H;
    // `frameX` alone decides this. With it, other missing frame attributes fall back to offset 0
    // and the size in the atlas, as in a_3. Without it they are ignored even when present, so a_4
    // keeps width 8 and not 9.
    bool Trimmed;
    int32_t FrameX, FrameY, FrameW, FrameH;
  } expected[] = {
      {10, 480, 20, 32, false, 0, 0, 20, 32},  // y 0, height 32 in a 512-high atlas
      {40, 402, 16, 10, true, -2, -3, 24, 18},
      {0, 504, 8, 8, true, 0, 0, 8, 8},
      {0, 504, 8, 8, false, 0, 0, 8, 8},  // trimmed only with frameX
  };
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TOstrelSpriteSheetFrame& f = a.Frame(i);
    const TExpected& e = expected[i];
    // Comparing the four numbers as one vector puts the whole rectangle into a single failure
    // message.
    EXPECT_EQ(std::vector<int32_t>({f.XInAtlas(), f.YInAtlas(), f.WidthInAtlas(), f.HeightInAtlas()}),
              std::vector<int32_t>({e.X, e.Y, e.W, e.H}));
    EXPECT_EQ(f.Trimmed(), e.Trimmed);
    EXPECT_EQ(std::vector<int32_t>({f.FrameX(), f.FrameY(), f.FrameWidth(), f.FrameHeight()}),
              std::vector<int32_t>({e.FrameX, e.FrameY, e.FrameW, e.FrameH}));
    // Frame images are cut from the atlas in edit mode only.
    EXPECT_FALSE(f.FrameImage());
  }
}

struct TQuad {
  std::vector<TVector3> Points;
  std::vector<TVector2> TexCoords;
};

// A quad is two triangles that share the diagonal from (x0, y0) to (x1, y1), six points in all.
// `start` counts points and not quads, so the second frame of an interpolator begins at 6.
void ExpectQuad(const TVector3List& points, int64_t start, float x0, float y0, float x1, float y1) {
  const TVector3 expected[6] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(TVector3::Equals(points[start + i], expected[i], 1e-5f)) << i << ": " << points[start + i].ToRawString();
}
// The corners come in the same order as in ExpectQuad, since point i of the shape is drawn with
// texture coordinate i. Texture y grows upwards, so `bottom` is the smaller value.
void ExpectTexQuad(const TVector2List& points, int64_t start, float left, float bottom, float right, float top) {
  const TVector2 expected[6] = {{left, bottom}, {right, bottom}, {right, top}, {left, bottom}, {right, top}, {left, top}};
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(TVector2::Equals(points[start + i], expected[i], 1e-6f)) << i << ": " << points[start + i].ToRawString();
}

TEST_F(X3DLoadSpriteSheet, ExportedGraph) {
  // The three animations cover different cases for the coordinates: walk has the size of the
  // shape's own quad, jump has two equal trimmed frames of another size, and fall has two frames
  // of different heights.
  auto stream = StreamOfText(Atlas(
      Sub("walk_1", 0, 0, 20, 32) + Sub("walk_2", 20, 0, 20, 32) +
          Sub("jump_1", 0, 32, 16, 10, "frameX=\"-2\" frameY=\"-3\" frameWidth=\"24\" frameHeight=\"18\"") +
          Sub("jump_2", 16, 32, 16, 10, "frameX=\"-2\" frameY=\"-3\" frameWidth=\"24\" frameHeight=\"18\"") +
          Sub("fall_1", 0, 64, 10, 10) + Sub("fall_2", 10, 64, 10, 12),
      "imagePath=\"img/atlas.png\" width=\"64\" height=\"128\""));
  NodeOwner<TX3DRootNode> root = LoadOstrelSpriteSheet(*stream, "file:///s/hero.ostrel-sprite-sheet");
  EXPECT_EQ(root->Name(), "");
  // With no base URL a relative texture path could not be resolved later, which is why the texture
  // below must hold the absolute atlas URL.
  EXPECT_EQ(root->BaseUrl(), "");
  EXPECT_EQ(root->ForceVersion(), (TX3DVersion{4, 0}));
  EXPECT_EQ(root->Meta().Items("generator"), std::string("Ostrel ") + OstrelEngineVersion);
  EXPECT_EQ(root->Meta().Items("source"), "hero.ostrel-sprite-sheet");
  std::vector<std::string> children;
  for (int64_t i = 0; i < root->FdChildren->Count(); ++i)
    children.push_back(root->FdChildren->Items(i)->X3DType() + " " + root->FdChildren->Items(i)->Name());
  // walk and jump keep their frames' equal quads: no coordinate interpolator for walk (its quad
  // is the shape's), a single key for jump; fall changes size.
  EXPECT_EQ(children, (std::vector<std::string>{
                          "Shape ", "TimeSensor walk", "CoordinateInterpolator2D walk_TexCoord", "TimeSensor jump",
                          "CoordinateInterpolator2D jump_TexCoord", "CoordinateInterpolator jump_Coord",
                          "TimeSensor fall", "CoordinateInterpolator2D fall_TexCoord", "CoordinateInterpolator fall_Coord"}));
  // Each interpolator needs two routes, one from the sensor's fraction and one from its value to
  // the node it animates. walk has one interpolator, jump and fall have two each.
  EXPECT_EQ(root->RoutesCount(), 2 + 4 + 4);
  ASSERT_TRUE(root->ExportedNames());
  for (const char* name : {"walk", "jump", "fall"}) EXPECT_GE(root->ExportedNames()->IndexOfName(name), 0) << name;

  auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
  EXPECT_TRUE(dynamic_cast<TUnlitMaterialNode*>(shape->GetAppearance()->GetMaterial()));
  auto* texture = dynamic_cast<TImageTextureNode*>(shape->GetAppearance()->GetTexture());
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->FdUrl->Items()[0], "file:///s/img/atlas.png");
  // With repeating on, filtering at the atlas border would mix in texels from the opposite edge.
  EXPECT_FALSE(texture->FdRepeatS->Value());
  EXPECT_FALSE(texture->FdRepeatT->Value());
  auto* properties = dynamic_cast<TTexturePropertiesNode*>(texture->FdTextureProperties->Value());
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->FdMagnificationFilter->Value(), "DEFAULT");
  EXPECT_EQ(properties->FdMinificationFilter->Value(), "DEFAULT");
  EXPECT_TRUE(properties->GetGuiTexture());
  auto* set = dynamic_cast<TTriangleSetNode*>(shape->GetGeometry());
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->FdSolid->Value());
  auto* coord = static_cast<TCoordinateNode*>(set->FdCoord->Value());
  auto* texCoord = static_cast<TTextureCoordinateNode*>(set->FdTexCoord->Value());
  EXPECT_EQ(coord->Name(), "coord");
  EXPECT_EQ(texCoord->Name(), "texcoord");
  // The first frame: centred, from the top of the 128-high atlas.
  ExpectQuad(coord->FdPoint->Items(), 0, -10, -16, 10, 16);
  // walk_1 takes x 0 to 20 of 64 and, counted from the bottom, y 128 - 0 - 32 = 96 up to 128 of
  // 128.
  ExpectTexQuad(texCoord->FdPoint->Items(), 0, 0, 96 / 128.0f, 20 / 64.0f, 1);

  auto* walkTex = static_cast<TCoordinateInterpolator2DNode*>(root->FdChildren->Items(2));
  EXPECT_EQ(walkTex->Interpolation, TAbstractInterpolatorNode::TInterpolation::inStep);
  // Keys are the frame's index divided by the frame count, so with two frames the second starts at
  // 0.5 and, stepping, holds until the cycle ends. A last key of 1 would show the second frame
  // only at the very end.
  EXPECT_EQ(std::vector<float>(walkTex->FdKey->Items().L(), walkTex->FdKey->Items().L() + 2),
            (std::vector<float>{0, 0.5f}));
  ASSERT_EQ(walkTex->FdKeyValue->Count(), 12);
  // The second frame begins after the six points of the first and covers x 20 to 40 of 64.
  ExpectTexQuad(walkTex->FdKeyValue->Items(), 6, 20 / 64.0f, 96 / 128.0f, 40 / 64.0f, 1);
  // A trimmed frame's anchor is the centre of its untrimmed frame: ((-2 + 12) / 16, (-3 + 9) / 10).
  auto* jumpCoord = static_cast<TCoordinateInterpolatorNode*>(root->FdChildren->Items(5));
  EXPECT_EQ(jumpCoord->Interpolation, TAbstractInterpolatorNode::TInterpolation::inStep);
  ASSERT_EQ(jumpCoord->FdKey->Count(), 1);
  ASSERT_EQ(jumpCoord->FdKeyValue->Count(), 6);
  // The anchor lies 10 pixels from the left and 6 from the top of the 16 x 10 piece, so the quad
  // runs from -10 to 16 - 10 = 6 across and from 6 - 10 = -4 to 6 up. The trimmed picture thus
  // stays where it was in its full frame.
  ExpectQuad(jumpCoord->FdKeyValue->Items(), 0, -10, -4, 6, 6);
  auto* fallCoord = static_cast<TCoordinateInterpolatorNode*>(root->FdChildren->Items(8));
  EXPECT_EQ(fallCoord->FdKey->Count(), 2);
  ASSERT_EQ(fallCoord->FdKeyValue->Count(), 12);
  // fall_2 is 10 x 12 and untrimmed, so it is centred on the origin: half its width is 5 and half
  // its height 6.
  ExpectQuad(fallCoord->FdKeyValue->Items(), 6, -5, -6, 5, 6);
  // The sheet names no rate, so its two frames run at the default 8 per second: 2 / 8 = 0.25.
  EXPECT_DOUBLE_EQ(static_cast<TTimeSensorNode*>(root->FdChildren->Items(6))->GetCycleInterval(), 0.25);
}

TEST_F(X3DLoadSpriteSheet, BrokenFiles) {
  struct TCase {
    std::string Text;
    // The expected text is the exception's class name, a colon and its message. An empty string
    // stands for an XML reader error, where only the class is compared and the wording is left
    // open.
    const char* Error;
  } cases[] = {
      {"<TextureAtlasX imagePath=\"a.png\"/>", "ECheckFailed: Root of OstrelSpriteSheet file must be <TextureAtlas>"},
      {Atlas("", "width=\"4\" height=\"4\""),
       "EDOMAttributeMissing: Missing required (string) attribute \"imagePath\" on element \"TextureAtlas\""},
      {Atlas("<SubTexture x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>"),
       "EDOMAttributeMissing: Missing required (string) attribute \"name\" on element \"SubTexture\""},
      {Atlas("<SubTexture name=\"a\" y=\"0\" width=\"1\" height=\"1\"/>"),
       "EDOMAttributeMissing: Missing required (integer) attribute \"x\" on element \"SubTexture\""},
      {Atlas("<SubTexture name=\"a\" x=\"1\" y=\"0\" width=\"1\"/>"),
       "EDOMAttributeMissing: Missing required (integer) attribute \"height\" on element \"SubTexture\""},
      {Atlas("<SubTexture name=\"a\" x=\"one\" y=\"0\" width=\"1\" height=\"1\"/>"),
       "EConvertError: \"one\" is an invalid integer"},
      {"<TextureAtlas imagePath=\"a.png\">", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto stream = StreamOfText(c.Text);
    try {
      LoadOstrelSpriteSheet(*stream, "file:///s/a.ostrel-sprite-sheet");
      // Reaching this line means that the load accepted a broken document.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      if (*c.Error) EXPECT_EQ(std::string(e.ClassName()) + ": " + e.Message(), c.Error);
      else EXPECT_STREQ(e.ClassName(), "EXMLReadError");
    }
  }
  // An atlas without its size is loaded to learn it: a missing one fails the load.
  auto stream = StreamOfText(Atlas(Sub("a", 0, 0, 1, 1), "imagePath=\"missing.png\" width=\"4\""));
  // Only the width is given here, which is not enough: both dimensions must be present for the
  // load to do without the image. The exception's type is left open.
  EXPECT_ANY_THROW(LoadOstrelSpriteSheet(*stream, "file:///nonexistent-dir/a.ostrel-sprite-sheet"));
}

// Every edit must be refused by an exception and must leave the sheet as it was loaded.
TEST_F(X3DLoadSpriteSheet, ReadOnlySheetsRefuseChanges) {
  TOstrelSpriteSheet sheet(false);
  LoadSheet(sheet, Atlas(Sub("a_1", 0, 0, 4, 4)), "file:///s/a.ostrel-sprite-sheet");
  TRGBAlphaImage image(2, 2);
  TOstrelSpriteSheetAnimation& animation = sheet.Animation(0);
  TOstrelSpriteSheetFrame& frame = animation.Frame(0);
  // The position in this array matters: regenerating the atlas has to stay at index 4, because the
  // handler below accepts its own exception type for that index only.
  const std::function<void()> changes[] = {
      [&] { sheet.AddAnimation("b"); },
      [&] { animation.AddFrame(); },
      [&] { frame.SetFrameImage(image); },
      [&] { frame.DrawToFrameImage(image, 0, 0, 0, 0, 2, 2); },
      [&] { sheet.RegenerateAtlas(); },
  };
  // Each change runs in its own try block, so that one refusal does not keep the following changes
  // from being tried.
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    try {
      changes[i]();
      ADD_FAILURE() << "no error";
    } catch (const EReadOnlyMode& e) {
      EXPECT_EQ(e.Message(), "Can't edit spritesheet in read only state (reload in edit mode).");
    } catch (const ECantRegenerateAtlas& e) {
      EXPECT_EQ(i, 4u);
      EXPECT_EQ(e.Message(), "Frames images not loaded can't regenerate atlas.");
    }
  }
  // The refusals came before any change: there is no animation "b", no second frame and no frame
  // image.
  EXPECT_EQ(AnimationsOf(sheet), std::vector<std::string>{"a:1"});
  EXPECT_FALSE(frame.FrameImage());
}

TEST_F(X3DLoadSpriteSheet, EditingMarksTheSheetModified) {
  // Edit mode is on without any file being loaded, so the sheet starts empty and unmodified.
  TOstrelSpriteSheet sheet(true);
  std::vector<std::string> events;
  sheet.OnModifiedStateChanged = TNotifyEvent::Make([&](TObject* sender) {
    EXPECT_EQ(sender, &sheet);
    events.push_back(std::string("modified ") + (sheet.Modified() ? "on" : "off"));
  });
  sheet.OnAnimationAdded = TOstrelSpriteSheetAnimationEvent::Make(
      [&](TOstrelSpriteSheetAnimation* a) { events.push_back("animation " + a->Name()); });
  sheet.OnFrameAdded = TOstrelSpriteSheetFrameEvent::Make(
      [&](TOstrelSpriteSheetFrame* f) { events.push_back("frame of " + f->Animation().Name()); });
  sheet.OnUrlChanged = TNotifyEvent::Make([&](TObject*) { events.push_back("url " + sheet.URL()); });

  sheet.SetMaxAtlasWidth(1024);  // the same value: no change
  EXPECT_FALSE(sheet.Modified());
  TOstrelSpriteSheetAnimation& walk = sheet.AddAnimation("walk");
  // Adding a name that already exists returns the existing animation and adds nothing, so the
  // event list below holds "animation walk" once.
  EXPECT_EQ(&sheet.AddAnimation("walk"), &walk);
  TOstrelSpriteSheetFrame& frame = walk.AddFrame();
  walk.SetFramesPerSecond(8);
  frame.SetXInAtlas(0);
  TRGBAlphaImage image(3, 2);
  image.Clear(TVector4Byte(255, 0, 0, 255));
  // Setting an image also sets the frame's size and its size in the atlas, here 3 x 2, so neither
  // has to be set by hand.
  frame.SetFrameImage(image);
  EXPECT_EQ(frame.FrameWidth(), 3);
  EXPECT_EQ(frame.HeightInAtlas(), 2);
  TRGBAlphaImage dot(1, 1);
  dot.Clear(TVector4Byte(0, 0, 255, 255));
  // The first pair of numbers is the target position, the second the source position and the last
  // the size: one blue pixel goes to (2, 1), and the red at (0, 0) must survive.
  frame.DrawToFrameImage(dot, 2, 1, 0, 0, 1, 1);
  EXPECT_TRUE(TVector4::PerfectlyEquals(frame.FrameImage()->GetColors(2, 1), TVector4(0, 0, 1, 1)));
  EXPECT_TRUE(TVector4::PerfectlyEquals(frame.FrameImage()->GetColors(0, 0), TVector4(1, 0, 0, 1)));
  // A frame added without image gets a transparent one of its size to draw on.
  TOstrelSpriteSheetFrame& blank = sheet.AddAnimation("idle").AddFrame();
  blank.SetFrameWidth(4);
  blank.SetFrameHeight(4);
  blank.DrawToFrameImage(dot, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(blank.FrameImage()->Width(), 4u);
  EXPECT_TRUE(TVector4::PerfectlyEquals(blank.FrameImage()->GetColors(3, 3), TVector4(0, 0, 0, 0)));
  // The modified event comes before the event of the first addition and is not repeated by later
  // edits, since it reports a change of state and not each edit. The URL handler stays silent
  // because nothing here gives the sheet a URL.
  EXPECT_EQ(events, (std::vector<std::string>{"modified on", "animation walk", "frame of walk", "animation idle",
                                              "frame of idle"}));
}

// The atlas image of a sheet loads its pixels, the right way up, whether the sheet came from
// a stream with its URL or from its file.
TEST_F(X3DLoadSpriteSheet, AtlasImageLoadsItsPixels) {
  TTempDir dir;
  // The spaces in the directory and file names check that `imagePath` still finds the image once
  // it has been combined with the sheet's URL.
  std::filesystem::create_directories(dir.Name + "img dir");
  x3d_tests::SaveMarkedImage(FileNameToUrl(dir.Name + "img dir/marked copy.png"));
  const std::string url = FileNameToUrl(dir.Name + "sheet.ostrel-sprite-sheet");
  const std::string text = Atlas(Sub("a_1", 0, 0, 1, 2), "imagePath=\"img dir/marked copy.png\" width=\"1\" height=\"2\"");
  {
    // The inner scope destroys the stream, so the sheet is completely written before it is read
    // back below.
    std::unique_ptr<TStream> file = SaveStreamToUrl(url);
    StreamWriteString(*file, text);
  }
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root;
    if (fromFile) {
      root = LoadModelFromUrl(url);
    } else {
      auto stream = StreamOfText(text);
      root = LoadOstrelSpriteSheet(*stream, url);
    }
    auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
    auto* texture = dynamic_cast<TImageTextureNode*>(shape->GetAppearance()->GetTexture());
    ASSERT_TRUE(texture);
    // The colour of this corner tells an upright image from one loaded upside down.
    EXPECT_EQ(x3d_tests::BottomLeftOfTexture(*texture), "red");
    EXPECT_TRUE(warnings.Warnings.empty());
  }
}

// An RGBA atlas of 8 x 8 whose pixel (x, y) (rows from the bottom) is (x * 16, y * 16, 7, 255).
std::unique_ptr<TRGBAlphaImage> NumberedAtlas() {
  // Red gives the column and green the row, so any copied pixel names its origin; the largest
  // value, 7 * 16 = 112, fits a byte. The constant blue and full alpha set atlas pixels apart from
  // the transparent padding, which is all zeros.
  auto atlas = std::make_unique<TRGBAlphaImage>(8, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) *atlas->PixelPtr(x, y) = TVector4Byte(uint8_t(x * 16), uint8_t(y * 16), 7, 255);
  return atlas;
}

// The cast is unchecked, so this holds only for images with four bytes per pixel, as the frame
// images and the atlas have here.
TVector4Byte PixelOf(const TOstrelImage& image, uint32_t x, uint32_t y) {
  return *static_cast<const TVector4Byte*>(image.PixelPtr(x, y));
}

bool SamePixel(const TVector4Byte& a, const TVector4Byte& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST_F(X3DLoadSpriteSheet, EditModeCutsFramesAndRegeneratesTheAtlas) {
  TTempDir dir;
  SaveImage(*NumberedAtlas(), FileNameToUrl(dir.Name + "atlas.png"));
  const std::string url = FileNameToUrl(dir.Name + "sheet.ostrel-sprite-sheet");
  {
    std::unique_ptr<TStream> file = SaveStreamToUrl(url);
    // No atlas size: the image gives it. The second frame is trimmed: 3 x 2 of a 6 x 5 frame,
    // 1 column in and 1 row up from its bottom.
    StreamWriteString(*file, Atlas(Sub("a_1", 2, 1, 3, 2) +
                                       Sub("b_1", 4, 5, 3, 2,
                                           "frameX=\"-1\" frameY=\"-2\" frameWidth=\"6\" frameHeight=\"5\" fps=\"5\""),
                                   "imagePath=\"atlas.png\""));
  }
  TOstrelSpriteSheet sheet(true);
  sheet.Load(url);
  EXPECT_FALSE(sheet.Modified());
  EXPECT_EQ(sheet.AtlasWidth(), 8);
  EXPECT_EQ(sheet.AtlasHeight(), 8);
  ASSERT_EQ(AnimationsOf(sheet), (std::vector<std::string>{"a:1", "b:1"}));
  TOstrelSpriteSheetFrame& a = sheet.Animation(0).Frame(0);
  TOstrelSpriteSheetFrame& b = sheet.Animation(1).Frame(0);
  ASSERT_TRUE(a.FrameImage() && b.FrameImage());
  EXPECT_FALSE(a.Trimmed());
  EXPECT_EQ(a.FrameImage()->Width(), 3u);
  EXPECT_EQ(a.FrameImage()->Height(), 2u);
  // The file's y 1 with height 2 in an 8-high atlas gives 8 - 1 - 2 = 5 from the bottom.
  EXPECT_EQ(a.YInAtlas(), 5);
  // Frame pixel (0, 0) is atlas pixel (2, 5), hence 2 * 16 = 32 and 5 * 16 = 80; pixel (2, 1) is
  // atlas (4, 6), hence 64 and 96.
  EXPECT_TRUE(SamePixel(PixelOf(*a.FrameImage(), 0, 0), TVector4Byte(32, 80, 7, 255)));
  EXPECT_TRUE(SamePixel(PixelOf(*a.FrameImage(), 2, 1), TVector4Byte(64, 96, 7, 255)));
  EXPECT_TRUE(b.Trimmed());
  // In edit mode a trimmed frame gets an image of its full 6 x 5 size, with the 3 x 2 piece placed
  // inside and the rest transparent. The offsets leave 1 column on the left and 2 rows on top, so
  // 5 - 2 - 2 = 1 row remains below.
  EXPECT_EQ(b.FrameImage()->Width(), 6u);
  EXPECT_EQ(b.FrameImage()->Height(), 5u);
  EXPECT_TRUE(SamePixel(PixelOf(*b.FrameImage(), 0, 0), TVector4Byte(0, 0, 0, 0)));
  EXPECT_TRUE(SamePixel(PixelOf(*b.FrameImage(), 1, 1), TVector4Byte(64, 16, 7, 255)));  // atlas (4, 1)
  // Frame pixel (3, 2) is the piece's top right corner, atlas pixel (6, 2): 96 and 32. The next
  // column is already padding.
  EXPECT_TRUE(SamePixel(PixelOf(*b.FrameImage(), 3, 2), TVector4Byte(96, 32, 7, 255)));
  EXPECT_TRUE(SamePixel(PixelOf(*b.FrameImage(), 4, 2), TVector4Byte(0, 0, 0, 0)));

  // The frames do not fit 8 x 6: 3 wide, then 6 wide in a new row above the 2 rows of the first.
  sheet.SetMaxAtlasWidth(8);
  sheet.SetMaxAtlasHeight(6);
  EXPECT_TRUE(sheet.Modified());
  // The widths 3 + 6 = 9 exceed 8, so the second frame starts a new row. The needed width is that
  // of the widest row, 6, and the height is the sum of the rows, 2 + 5 = 7.
  TOstrelSpriteSheetBasicAtlasGen generator(sheet, 8, 6);
  int32_t neededWidth = 0, neededHeight = 0;
  generator.NeededSize(neededWidth, neededHeight);
  EXPECT_EQ(neededWidth, 6);
  EXPECT_EQ(neededHeight, 7);
  EXPECT_FALSE(generator.FitsIn(8, 6));
  // A size that matches the needed one exactly still fits.
  EXPECT_TRUE(generator.FitsIn(6, 7));
  try {
    sheet.RegenerateAtlas();
    ADD_FAILURE() << "no error";
  } catch (const EOstrelSpriteSheetAtlasToSmall& e) {
    EXPECT_EQ(e.Message(), "Minimum sprite sheet atlas size too small (8 x 6), we need at least 6 x 7 ");
  }
  // One more attempt can succeed now, since 7 rows fit into 8.
  sheet.SetMaxAtlasHeight(8);
  NodeOwner<TX3DRootNode> root = sheet.ToX3D();  // regenerates, as the sheet is modified
  ASSERT_TRUE(sheet.GeneratedAtlas());
  EXPECT_EQ(sheet.GeneratedAtlas()->Width(), 8u);
  // Both frames start at the left edge, and b sits on the 2 rows taken by a.
  EXPECT_EQ(std::vector<int32_t>({a.XInAtlas(), a.YInAtlas(), b.XInAtlas(), b.YInAtlas()}),
            std::vector<int32_t>({0, 0, 0, 2}));
  // Packing takes the whole frame image with its padding, so b now fills 6 x 5 in the atlas and
  // has no offset any more.
  EXPECT_FALSE(b.Trimmed());
  EXPECT_EQ(b.WidthInAtlas(), 6);
  EXPECT_EQ(b.FrameX(), 0);
  const TOstrelImage& atlas = *sheet.GeneratedAtlas();
  EXPECT_TRUE(SamePixel(PixelOf(atlas, 0, 0), TVector4Byte(32, 80, 7, 255)));
  // b starts at (0, 2), so atlas pixel (1, 3) is its pixel (1, 1), which came from (4, 1) of the
  // first atlas. The corner (7, 7) lies outside the 6 x 7 area in use and stays transparent.
  EXPECT_TRUE(SamePixel(PixelOf(atlas, 1, 3), TVector4Byte(64, 16, 7, 255)));
  EXPECT_TRUE(SamePixel(PixelOf(atlas, 7, 7), TVector4Byte(0, 0, 0, 0)));
  auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
  // The regenerated atlas exists only in memory, so the graph carries its pixels in the texture
  // node instead of a file URL.
  auto* texture = dynamic_cast<TPixelTextureNode*>(shape->GetAppearance()->GetTexture());
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->FdImage->Value()->Width(), 8u);
  // The node holds an image of its own and not the one that the sheet keeps.
  EXPECT_NE(texture->FdImage->Value(), sheet.GeneratedAtlas());
  // The texture loads the regenerated atlas's pixels.
  const auto* loaded = dynamic_cast<const TOstrelImage*>(texture->GetTextureImage());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Height(), 8u);
  EXPECT_TRUE(TVector4::PerfectlyEquals(loaded->GetColors(1, 3), atlas.GetColors(1, 3)));
  EXPECT_TRUE(TVector4::PerfectlyEquals(loaded->GetColors(7, 7), atlas.GetColors(7, 7)));

  // Saved and read back.
  std::vector<std::string> urls;
  sheet.OnUrlChanged = TNotifyEvent::Make([&](TObject*) { urls.push_back(sheet.URL()); });
  const std::string savedUrl = FileNameToUrl(dir.Name + "out/saved.ostrel-sprite-sheet");
  // The target directory is made before saving, which writes the sheet and its atlas image side by
  // side.
  std::filesystem::create_directories(dir.Name + "out");
  sheet.Save(savedUrl);
  EXPECT_FALSE(sheet.Modified());
  EXPECT_EQ(urls, std::vector<std::string>{savedUrl});
  // The image takes the sheet's file name with a png extension, replacing the path read from the
  // first file.
  EXPECT_EQ(sheet.RelativeAtlasPath(), "saved.png");
  EXPECT_TRUE(std::filesystem::exists(dir.Name + "out/saved.png"));
  const std::string text = StreamReadAllText(*Download(savedUrl));
  EXPECT_NE(text.find("<TextureAtlas imagePath=\"saved.png\" width=\"8\" height=\"8\">"), std::string::npos) << text;
  // Saving turns y back to counting from the top: b at 2 from the bottom with height 5 in an
  // 8-high atlas is written as 8 - 2 - 5 = 1.
  EXPECT_NE(text.find("<SubTexture name=\"b_1\" x=\"0\" y=\"1\" width=\"6\" height=\"5\" fps=\"5\""),
            std::string::npos)
      << text;
  TOstrelSpriteSheet back(true);
  back.Load(savedUrl);
  ASSERT_EQ(AnimationsOf(back), (std::vector<std::string>{"a:1", "b:1"}));
  EXPECT_FLOAT_EQ(back.Animation(1).FramesPerSecond(), 5);
  const TOstrelImage* backB = back.Animation(1).Frame(0).FrameImage();
  ASSERT_TRUE(backB);
  EXPECT_EQ(backB->Width(), 6u);
  // The same pixel as before saving shows that the flip on writing and the flip on reading cancel
  // out.
  EXPECT_TRUE(SamePixel(PixelOf(*backB, 1, 1), TVector4Byte(64, 16, 7, 255)));
  // A copy leaves the sheet's URL.
  sheet.Save(FileNameToUrl(dir.Name + "out/copy.ostrel-sprite-sheet"), true);
  // Saving as a copy still writes its own atlas image, but the sheet goes on belonging to the file
  // saved before.
  EXPECT_EQ(sheet.URL(), savedUrl);
  EXPECT_TRUE(std::filesystem::exists(dir.Name + "out/copy.png"));
}

}  // namespace
}  // namespace ostrel
