// The Cocos2d reader: animation names, anchors, rotated frames, keys and cycle intervals, the
// formats, broken property lists, and the real property lists of the shared test data.
#include "x3d/load/X3DLoadInternalCocos2d.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "X3DLoadModulesTestSupport.h"
#include "base/OstrelClassUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::StreamOfText;

using files_tests::TTempDir;
using files_tests::TWarningCatcher;

// A property list: `frames` (key and dict pairs) and the metadata entries.
std::string Plist(std::string_view frames, std::string_view metadata = "<key>format</key><integer>2</integer>"
                                                                       "<key>size</key><string>{64,32}</string>"
                                                                       "<key>textureFileName</key><string>atlas.png"
                                                                       "</string>") {
  // Frames stand before metadata, so the format and the atlas size appear in the text after the
  // frames that need them. Passing metadata replaces the default as a whole: a test that leaves
  // out the size gets a list without one.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict><key>frames</key><dict>" +
         std::string(frames) + "</dict><key>metadata</key><dict>" + std::string(metadata) + "</dict></dict></plist>";
}

// A format-2 frame of the given rectangle in a 32 x 40 source, with more entries.
std::string Frame2(std::string_view name, std::string_view rect, std::string_view more = "") {
  // The additions come last in the dictionary. The source size is fixed at 32 x 40, whatever the
  // rectangle, and without additions the frame has neither an anchor nor a sourceColorRect.
  return Format("<key>%s</key><dict><key>frame</key><string>%s</string><key>offset</key><string>{0,0}</string>"
                "<key>sourceSize</key><string>{32,40}</string>%s</dict>",
                name, rect, more);
}

// The URL is where the texture name is resolved and what messages quote; a part after # carries
// settings such as fps. Nothing is read from it unless the atlas size has to be learnt from the
// image.
NodeOwner<TX3DRootNode> Load(std::string_view text, const std::string& url = "file:///c/sheet.plist") {
  auto stream = StreamOfText(text);
  return LoadCocos2d(*stream, url);
}

// The class name is put in front of the message, so one string comparison checks both. Success
// gives "no error", which matches none of the expected texts and therefore fails the comparison.
std::string ErrorOf(std::string_view text, const std::string& url = "file:///c/sheet.plist") {
  try {
    Load(text, url);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// "name:cycle interval" of each time sensor among the root's children.
std::vector<std::string> Animations(TX3DRootNode& root) {
  // Sensors are collected in the order of the children, which the tests compare with the order in
  // which the names first appear in the list.
  std::vector<std::string> result;
  for (int64_t i = 0; i < root.FdChildren->Count(); ++i)
    if (auto* sensor = dynamic_cast<TTimeSensorNode*>(root.FdChildren->Items(i)))
      result.push_back(sensor->Name() + ":" + FloatToStr(sensor->GetCycleInterval()));
  return result;
}

// The casts are unchecked and rely on the shape being child 0 with a triangle set as its geometry;
// KeysRoutesAndTheQuad checks the order of the children.
TCoordinateNode& QuadCoord(TX3DRootNode& root) {
  auto* shape = static_cast<TShapeNode*>(root.FdChildren->Items(0));
  return *static_cast<TCoordinateNode*>(static_cast<TTriangleSetNode*>(shape->GetGeometry())->FdCoord->Value());
}
TTextureCoordinateNode& QuadTexCoord(TX3DRootNode& root) {
  auto* shape = static_cast<TShapeNode*>(root.FdChildren->Items(0));
  return *static_cast<TTextureCoordinateNode*>(static_cast<TTriangleSetNode*>(shape->GetGeometry())->FdTexCoord->Value());
}

// The quad's corners as (left, bottom, right, top) of its six points.
TVector4 Extent(const TVector3List& points, int64_t start = 0) {
  // Point 0 is the top left, 1 the top right and 2 the bottom right. The corners are read by
  // position and not as minimum and maximum, so a mirrored quad gives a left greater than its
  // right. `start` selects a group of six within an interpolator's values.
  return TVector4(points[start + 0].Data[0], points[start + 2].Data[1], points[start + 1].Data[0],
                  points[start + 0].Data[1]);
}

// Adds nothing of its own; it gives the tests below their suite name and the set-up of the base
// class.
class X3DLoadCocos2d : public x3d_tests::TFilesAndImagesTest {};

TEST_F(X3DLoadCocos2d, AnimationNamesAndCycles) {
  const std::string rect = "{{0,0},{8,8}}";
  // The extension, the trailing digits and one separator are dropped: run_0001.png gives "run",
  // and a/1.png and a\2 both give "a". The name "-7" keeps its dash, as nothing else is left,
  // while 0042.png leaves nothing and becomes "unknown". A frame lasts 1/8 by default, so w1 to w4
  // take 0.5, or 1 with fps:4. When a name comes back after another one, a warning is given and
  // the cycle stays that of a single frame.
  struct TCase {
    std::vector<const char*> Frames;
    const char* Url;
    std::vector<std::string> Animations;
    std::vector<std::string> Warnings;
  } cases[] = {
      {{"run_0001.png", "run_0002.png", "jump-1.png"}, "file:///c/sheet.plist", {"run:0.25", "jump:0.125"}, {}},
      {{"w1", "w2", "w3", "w4", "x"}, "file:///c/sheet.plist", {"w:0.5", "x:0.125"}, {}},
      {{"w1", "w2", "w3", "w4", "x"}, "file:///c/sheet.plist#fps:4", {"w:1", "x:0.25"}, {}},
      {{"a1", "b1", "a2", "b2", "c"}, "file:///c/sheet.plist", {"a:0.125", "b:0.125", "c:0.125"},
       {"Starling: Mixed animations tags (animation: a) in \"file:///c/sheet.plist\".",
        "Starling: Mixed animations tags (animation: b) in \"file:///c/sheet.plist\"."}},
      {{"0042.png", "-7", "a/1.png", "a\\2"}, "file:///c/sheet.plist", {"unknown:0.125", "-:0.125", "a:0.25"},
       {"Cocos2d: Incorrect animation name (0042.png), setting the name to \"unknown\""}},
      {{"a"}, "file:///c/sheet.plist#fps:8,anim-naming:trailing-number", {"a:0.125"},
       {"Starling: Unknown setting (anim-naming) in \"file:///c/sheet.plist#fps:8,anim-naming:trailing-number\" "
        "anchor."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url + std::string(" ") + c.Frames[0]);
    std::string frames;
    // All frames share one rectangle, since only their names and their order matter here.
    for (const char* name : c.Frames) frames += Frame2(name, rect);
    // Set up before the load, because the warnings are issued while the list is being read.
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(Plist(frames), c.Url);
    EXPECT_EQ(Animations(*root), c.Animations);
    std::vector<std::string> caught;
    for (const auto& w : warnings.Warnings) caught.push_back(w.Category + ": " + w.Message);
    // The whole list is compared, so a missing, additional or reordered warning fails too.
    EXPECT_EQ(caught, c.Warnings);
  }
}

// Each frame's values hold from i / n to (i + 1) / n: the keys 0, 1/n twice ... 1, each frame's
// values twice; the sensor drives both interpolators and they drive the quad.
TEST_F(X3DLoadCocos2d, KeysRoutesAndTheQuad) {
  // Four frames, of which only the second is 8 x 16; its different height makes it recognisable
  // among the interpolator values.
  NodeOwner<TX3DRootNode> root =
      Load(Plist(Frame2("w1", "{{0,0},{8,8}}") + Frame2("w2", "{{8,0},{8,16}}") + Frame2("w3", "{{16,0},{8,8}}") +
                 Frame2("w4", "{{24,0},{8,8}}")));
  EXPECT_EQ(root->ForceVersion(), (TX3DVersion{4, 0}));
  std::vector<std::string> children;
  for (int64_t i = 0; i < root->FdChildren->Count(); ++i)
    children.push_back(root->FdChildren->Items(i)->X3DType() + " " + root->FdChildren->Items(i)->Name());
  // The shape has no name, which is why its entry ends in a space. The later casts depend on this
  // order: the shape at 0, the texture coordinates at 2 and the coordinates at 3.
  EXPECT_EQ(children, (std::vector<std::string>{"Shape ", "TimeSensor w", "CoordinateInterpolator2D w_TexCoord",
                                                "CoordinateInterpolator w_Coord"}));
  // Two routes lead from the sensor to the interpolators and two from the interpolators to the
  // quad.
  EXPECT_EQ(root->RoutesCount(), 4);
  ASSERT_TRUE(root->ExportedNames());
  EXPECT_GE(root->ExportedNames()->IndexOfName("w"), 0);
  auto* coords = static_cast<TCoordinateInterpolatorNode*>(root->FdChildren->Items(3));
  auto* texCoords = static_cast<TCoordinateInterpolator2DNode*>(root->FdChildren->Items(2));
  // Linear interpolation still shows steps: between the two keys of a frame both values are equal,
  // and the change to the next frame falls on a doubled key, which takes no time.
  EXPECT_EQ(coords->Interpolation, TAbstractInterpolatorNode::TInterpolation::inLinear);
  // With n = 4 there are 2 * 4 = 8 keys. Frame 1 owns the pair 0.25 and 0.5, and 0.5 appears again
  // as the start of frame 2.
  const std::vector<float> keys{0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1};
  for (TMFFloat* key : {coords->FdKey, texCoords->FdKey})
    EXPECT_EQ(std::vector<float>(key->Items().L(), key->Items().L() + key->Count()), keys);
  // Eight keys with six points each.
  ASSERT_EQ(coords->FdKeyValue->Count(), 48);
  ASSERT_EQ(texCoords->FdKeyValue->Count(), 48);
  // The second frame (values 12 .. 23): 8 x 16, centred; in the atlas from x 8, at the top.
  EXPECT_TRUE(TVector4::PerfectlyEquals(Extent(coords->FdKeyValue->Items(), 12), TVector4(-4, -8, 4, 8)));
  // The second copy of the same frame, six values further on; it has to equal the first for the
  // frame to stand still.
  EXPECT_TRUE(TVector4::PerfectlyEquals(Extent(coords->FdKeyValue->Items(), 18), TVector4(-4, -8, 4, 8)));
  const TVector2List& tex = texCoords->FdKeyValue->Items();
  // Texture V runs upwards while the list counts Y down from the top of the atlas, so Y 0 becomes
  // V 1 and the lower edge becomes 1 - 16 / 32 = 0.5.
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[12], TVector2(8 / 64.0f, 1)));        // left, top
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[14], TVector2(16 / 64.0f, 0.5f)));    // right, bottom
  EXPECT_TRUE(TVector2::PerfectlyEquals(tex[17], TVector2(8 / 64.0f, 0.5f)));     // left, bottom
  // The shape shows the first frame.
  auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
  auto* texture = dynamic_cast<TImageTextureNode*>(shape->GetAppearance()->GetTexture());
  ASSERT_TRUE(texture);
  // The list names just atlas.png; the node gets it resolved against the URL of the list.
  EXPECT_EQ(texture->FdUrl->Items()[0], "file:///c/atlas.png");
  // Repeating is switched off, so coordinates at the border of the atlas do not wrap round to its
  // opposite side.
  EXPECT_FALSE(texture->FdRepeatS->Value());
  EXPECT_TRUE(dynamic_cast<TTexturePropertiesNode*>(texture->FdTextureProperties->Value())->GetGuiTexture());
  EXPECT_TRUE(dynamic_cast<TUnlitMaterialNode*>(shape->GetAppearance()->GetMaterial()));
  EXPECT_EQ(QuadCoord(*root).Name(), "coord");
  EXPECT_EQ(QuadTexCoord(*root).Name(), "texcoord");
  // Frame w1 is 8 x 8 and centred, so the quad reaches 4 units to each side.
  EXPECT_TRUE(TVector4::PerfectlyEquals(Extent(QuadCoord(*root).FdPoint->Items()), TVector4(-4, -4, 4, 4)));
}

TEST_F(X3DLoadCocos2d, Anchors) {
  // An anchor (ax, ay) counts from the top left of the frame, so left is -ax * width and top is ay
  // * height. For (0.7, 0.5333) and 20 x 30 that gives left -14, right 6, top 16 and bottom -14. A
  // source of 13 halves to 6, and (6 - 1) / 10 = 0.5 centres the frame. With a width of 0 there is
  // nothing to divide by, and both parts fall back to a half: 15 up and down.
  struct TCase {
    const char* Name;
    std::string Frame;
    const char* Format;
    TVector4 Extent;  // left, bottom, right, top
  } cases[] = {
      {"format 2, centred", Frame2("a", "{{0,0},{20,30}}"), "2", TVector4(-10, -15, 10, 15)},
      // ((32 div 2 - 2) / 20, (40 div 2 - 4) / 30) = (0.7, 0.5333)
      {"format 2, from the colour rectangle", Frame2("a", "{{0,0},{20,30}}", "<key>sourceColorRect</key><string>{{2,4},"
                                                                            "{20,30}}</string>"),
       "2", TVector4(-14, -14, 6, 16)},
      {"format 2, an odd source halved as an integer",
       "<key>a</key><dict><key>frame</key><string>{{0,0},{10,10}}</string><key>sourceSize</key><string>{13,13}"
       "</string><key>sourceColorRect</key><string>{{1,1},{10,10}}</string></dict>",
       "2", TVector4(-5, -5, 5, 5)},
      {"an anchor given", Frame2("a", "{{0,0},{20,30}}", "<key>anchor</key><string>{0.25, 0.75}</string>"), "2",
       TVector4(-5, -7.5f, 15, 22.5f)},
      {"format 3, from the offset",
       "<key>a</key><dict><key>textureRect</key><string>{{0,0},{20,30}}</string><key>spriteSourceSize</key><string>"
       "{32,40}</string><key>spriteOffset</key><string>{2,4}</string><key>spriteSize</key><string>{20,30}</string>"
       "<key>aliases</key><array><string>b</string></array><key>textureRotated</key><false/></dict>",
       "3", TVector4(-14, -14, 6, 16)},
      {"a frame of no width",
       "<key>a</key><dict><key>frame</key><string>{{0,0},{0,30}}</string><key>sourceSize</key><string>{32,40}"
       "</string><key>sourceColorRect</key><string>{{2,4},{0,30}}</string></dict>",
       "2", TVector4(0, -15, 0, 15)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    // Format and metadata are written out here because each case brings its own format number,
    // while the size and the atlas name stay the same.
    NodeOwner<TX3DRootNode> root =
        Load(Plist(c.Frame, std::string("<key>format</key><integer>") + c.Format +
                                "</integer><key>size</key><string>{64,32}</string><key>textureFileName</key>"
                                "<string>atlas.png</string>"));
    const TVector4 extent = Extent(QuadCoord(*root).FdPoint->Items());
    // The tolerance is for fractions such as 16 / 30, which a float cannot hold exactly.
    EXPECT_TRUE(TVector4::Equals(extent, c.Extent, 1e-4f)) << extent.ToRawString();
    // Entries the reader has no use for, such as the aliases array in the format 3 case, must be
    // passed over without a warning.
    EXPECT_TRUE(warnings.Warnings.empty());
  }
}

// A rotated frame lies in the atlas turned a quarter clockwise, height x width: the quad keeps
// its size, and its corners take the turned rectangle's.
TEST_F(X3DLoadCocos2d, RotatedFrames) {
  // Both formats describe the same frame under different key names, so one set of expectations
  // serves both.
  for (bool format3 : {false, true}) {
    SCOPED_TRACE(format3);
    // The list gives the size as the frame is shown, 10 x 20, also when it is rotated. In the
    // atlas the same frame covers 20 x 10 starting at (4, 8).
    const std::string frame =
        format3 ? "<key>a</key><dict><key>textureRect</key><string>{{4,8},{10,20}}</string><key>spriteSourceSize"
                  "</key><string>{10,20}</string><key>textureRotated</key><true/></dict>"
                : "<key>a</key><dict><key>frame</key><string>{{4,8},{10,20}}</string><key>sourceSize</key><string>"
                  "{10,20}</string><key>rotated</key><true/></dict>";
    NodeOwner<TX3DRootNode> root =
        Load(Plist(frame, Format("<key>format</key><integer>%d</integer><key>size</key><string>{64,32}</string>"
                                 "<key>textureFileName</key><string>atlas.png</string>",
                                 format3 ? 3 : 2)));
    // The quad is 10 wide and 20 high, so the rotation must not reach the coordinates; it is
    // undone in the texture coordinates alone.
    EXPECT_TRUE(TVector4::PerfectlyEquals(Extent(QuadCoord(*root).FdPoint->Items()), TVector4(-5, -10, 5, 10)));
    const TVector2List& tex = QuadTexCoord(*root).FdPoint->Items();
    // The atlas rectangle: x 4 .. 24, y 8 .. 18 from the top of 32.
    const float left = 4 / 64.0f, right = 24 / 64.0f, top = 1 - 8 / 32.0f, bottom = 1 - 18 / 32.0f;
    // The corners go round the quad in the usual order but start one corner further in the atlas:
    // u 0.375 and v 0.75 instead of u 0.0625. Starting at the left would show the picture lying on
    // its side.
    EXPECT_TRUE(TVector2::PerfectlyEquals(tex[0], TVector2(right, top)));     // the frame's top left
    EXPECT_TRUE(TVector2::PerfectlyEquals(tex[1], TVector2(right, bottom)));  // top right
    EXPECT_TRUE(TVector2::PerfectlyEquals(tex[2], TVector2(left, bottom)));   // bottom right
    EXPECT_TRUE(TVector2::PerfectlyEquals(tex[5], TVector2(left, top)));      // bottom left
  }
}

TEST_F(X3DLoadCocos2d, Formats) {
  // The frame uses the format 3 key names and the metadata says 4, so the load succeeds only if
  // the format 3 reader takes over.
  const std::string frame3 = "<key>a</key><dict><key>textureRect</key><string>{{0,0},{8,8}}</string>"
                             "<key>spriteSourceSize</key><string>{8,8}</string></dict>";
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(
      Plist(frame3, "<key>format</key><integer>4</integer><key>size</key><string>{64,32}</string>"
                    "<key>realTextureFileName</key><string>real.png</string><key>textureFileName</key><string>t.png"
                    "</string>"));
  // ASSERT rather than EXPECT, because the next lines index the first warning.
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Category, "Cocos2d");
  EXPECT_EQ(warnings.Warnings[0].Message, "Unsupported format version 4 in \"file:///c/sheet.plist\", trying to load "
                                          "with the latest importer (format = 3).");
  EXPECT_EQ(Animations(*root), std::vector<std::string>{"a:0.125"});
  auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
  // Both texture names are present. The real one is taken even though the plain one follows it in
  // the text.
  EXPECT_EQ(static_cast<TImageTextureNode*>(shape->GetAppearance()->GetTexture())->FdUrl->Items()[0],
            "file:///c/real.png");
  // Format 1 keeps its textures in a dictionary of their own.
  EXPECT_EQ(ErrorOf("<plist><dict><key>texture</key><dict/><key>textures</key><dict/><key>frames</key><dict/>"
                    "<key>metadata</key><dict/></dict></plist>"),
            "EInvalidCocos2dPlist: Cocos2d plist file \"file:///c/sheet.plist\" - file version 1 is unsupported.");
}

TEST_F(X3DLoadCocos2d, BrokenPropertyLists) {
  // Complete metadata except for the texture name. The case that uses it fails because of the
  // absent frames, not because of the size.
  const std::string meta = "<key>format</key><integer>2</integer><key>size</key><string>{64,32}</string>";
  // Error is the end of the message; the shared beginning is added in the loop. The two cases with
  // a bad size also have no frames, yet report the size, so the metadata is read before absent
  // frames are complained about. A frame needs both its rectangle and its source size; either one
  // alone is incomplete.
  struct TCase {
    std::string Text;
    const char* Error;
  } cases[] = {
      {"<dict/>", "plist node not found."},
      {"<plist><array/></plist>", "plist dictionary node not found."},
      {"<plist><dict><string>x</string></dict></plist>", "key node expected."},
      {"<plist><dict><key>frames</key></dict></plist>", "dict node expected."},
      {"<plist><dict><key>frames</key><string>x</string></dict></plist>", "dict node expected."},
      {"<plist><dict><key>frames</key><dict/></dict></plist>", "metadata dict node not found."},
      {"<plist><dict><key>metadata</key><dict>" + meta + "</dict></dict></plist>", "frames dict node not found."},
      {"<plist><dict><key>metadata</key><dict><key>size</key><string>64x32</string></dict></dict></plist>",
       "invalid size."},
      {"<plist><dict><key>metadata</key><dict><key>size</key></dict></dict></plist>", "value node expected."},
      {Plist("<key>a</key><string>x</string>"), "dict node expected."},
      {Plist("<key>a</key><dict><key>frame</key><string>{{0,0},{8,8}}</string></dict>"), "frame data incomplete."},
      {Plist("<key>a</key><dict><key>sourceSize</key><string>{8,8}</string></dict>"), "frame data incomplete."},
      {Plist("<key>a</key><dict><key>frame</key></dict>"), "value node expected."},
      {Plist("<key>a</key><dict><integer>1</integer></dict>"), "key node expected."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ErrorOf(c.Text), std::string("EInvalidCocos2dPlist: Invalid Cocos2d plist file \"file:///c/sheet.plist\" - ") +
                                   c.Error);
  }
  // Numbers that cannot be converted keep the converter's own exception class and message, without
  // the file name.
  EXPECT_EQ(ErrorOf(Plist(Frame2("a", "{{0,0},{8,x}}"))), "EConvertError: 'x' is not a valid integer value");
  // The comma separates the two numbers, so {0,5;1} splits into "0" and "5;1", and the second part
  // is what fails.
  EXPECT_EQ(ErrorOf(Plist(Frame2("a", "{{0,0},{8,8}}", "<key>anchor</key><string>{0,5;1}</string>"))),
            "EConvertError: \"5;1\" is an invalid float");
  EXPECT_EQ(ErrorOf(Plist("", "<key>format</key><integer>two</integer>")), "EConvertError: 'two' is not a valid integer value");
  // The first 14 characters are the class name with its colon; the parser's wording behind it is
  // not compared.
  EXPECT_EQ(ErrorOf("<plist><dict>").substr(0, 14), "EXMLReadError:");
}

// An atlas without its size in the file is loaded to learn it.
TEST_F(X3DLoadCocos2d, AtlasSizeFromTheImage) {
  TTempDir dir;
  // The size differs from the usual 64 x 32, so coordinates computed from any other size would
  // miss the values expected below.
  TRGBImage image(40, 20);
  image.Clear(TVector4Byte(1, 2, 3, 255));
  SaveImage(image, FileNameToUrl(dir.Name + "atlas.png"));
  // A size with a zero in it is treated like an absent one: both lists have to fall back on the
  // image.
  for (const char* size : {"", "<key>size</key><string>{0,20}</string>"}) {
    SCOPED_TRACE(size);
    NodeOwner<TX3DRootNode> root =
        Load(Plist(Frame2("a", "{{10,5},{20,10}}"),
                   std::string("<key>format</key><integer>2</integer>") + size +
                       "<key>textureFileName</key><string>atlas.png</string>"),
             FileNameToUrl(dir.Name + "sheet.plist"));
    // The rectangle starts at (10, 5) in a 40 x 20 atlas: u = 10 / 40 = 0.25 and v = 1 - 5 / 20 =
    // 0.75. The opposite corner at (30, 15) gives 0.75 and 0.25.
    EXPECT_TRUE(TVector2::PerfectlyEquals(QuadTexCoord(*root).FdPoint->Items()[0], TVector2(0.25f, 0.75f)));
    EXPECT_TRUE(TVector2::PerfectlyEquals(QuadTexCoord(*root).FdPoint->Items()[2], TVector2(0.75f, 0.25f)));
  }
  // With neither a size nor an image the coordinates cannot be computed, so the load has to fail.
  // The kind of exception is left open.
  EXPECT_ANY_THROW(Load(Plist(Frame2("a", "{{10,5},{20,10}}"), "<key>format</key><integer>2</integer>"
                                                                "<key>textureFileName</key><string>none.png</string>"),
                        FileNameToUrl(dir.Name + "sheet.plist")));
}

// The atlas image loads its pixels, the right way up, from a name relative to the list (the
// real name before the plain one).
TEST_F(X3DLoadCocos2d, AtlasImageLoadsItsPixels) {
  TTempDir dir;
  // The directory must exist before the image is saved into it. The space in its name checks that
  // a plain name from the list is turned into a valid URL.
  std::filesystem::create_directories(dir.Name + "sub dir");
  x3d_tests::SaveMarkedImage(FileNameToUrl(dir.Name + "marked.png"));
  x3d_tests::SaveMarkedImage(FileNameToUrl(dir.Name + "sub dir/marked copy.png"));
  // In the second list gone.png does not exist, so the load works only if the real name is
  // preferred.
  for (const char* names : {"<key>textureFileName</key><string>marked.png</string>",
                            "<key>textureFileName</key><string>gone.png</string>"
                            "<key>realTextureFileName</key><string>sub dir/marked copy.png</string>"}) {
    SCOPED_TRACE(names);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root =
        Load(Plist(Frame2("a", "{{0,0},{1,2}}"), std::string("<key>format</key><integer>2</integer>") + names),
             FileNameToUrl(dir.Name + "sheet.plist"));
    auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
    auto* texture = dynamic_cast<TImageTextureNode*>(shape->GetAppearance()->GetTexture());
    ASSERT_TRUE(texture);
    // The marked image has red in its bottom left corner; rows read in the wrong vertical order
    // would bring up another corner.
    EXPECT_EQ(x3d_tests::BottomLeftOfTexture(*texture), "red");
    EXPECT_TRUE(warnings.Warnings.empty());
  }
}

TEST_F(X3DLoadCocos2d, RealPropertyLists) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "sprites/cocos2d";
  // The shared data may not be installed; the test is then skipped instead of failing.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no " << dir;
  TTempDir copy;
  // Format 2, two of its three frames rotated, its 128 x 256 atlas (absent) named in the metadata.
  {
    const std::string url = FileNameToUrl((dir / "tcc_issue_1.plist").string());
    TWarningCatcher warnings;
    // The downloaded stream is a temporary that lives until the end of this statement, which
    // covers the whole load.
    NodeOwner<TX3DRootNode> root = LoadCocos2d(*Download(url), url);
    EXPECT_TRUE(warnings.Warnings.empty());
    // Three frames at the default 8 per second: 3 / 8 = 0.375.
    EXPECT_EQ(Animations(*root), (std::vector<std::string>{"tcc_grossini_dance:0.375"}));
    auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
    EXPECT_EQ(static_cast<TImageTextureNode*>(shape->GetAppearance()->GetTexture())->FdUrl->Items()[0],
              FileNameToUrl((dir / "tcc_issue_1.png").string()));
    auto* coords = static_cast<TCoordinateInterpolatorNode*>(root->FdChildren->Items(3));
    auto* texCoords = static_cast<TCoordinateInterpolator2DNode*>(root->FdChildren->Items(2));
    // Three frames, two keys each, six points per key: 3 * 2 * 6 = 36.
    ASSERT_EQ(coords->FdKeyValue->Count(), 36);
    // Each frame's size, and its rectangle in the atlas (rotated ones turned): left, bottom,
    // right, top in texture coordinates.
    struct TExpected {
      // The size as shown, not as stored. The first frame is 51 x 109, but its atlas rectangle is
      // 111 - 2 = 109 wide and 130 - 79 = 51 high because it is rotated; the third has the same
      // size and lies upright.
      float Width, Height;
      TVector4 Atlas;
    } expected[] = {
        {51, 109, TVector4(2 / 128.0f, 1 - 130 / 256.0f, 111 / 128.0f, 1 - 79 / 256.0f)},
        {75, 109, TVector4(2 / 128.0f, 1 - 77 / 256.0f, 111 / 128.0f, 1 - 2 / 256.0f)},
        {51, 109, TVector4(2 / 128.0f, 1 - 241 / 256.0f, 53 / 128.0f, 1 - 132 / 256.0f)},
    };
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // A frame takes 12 values because its six points are stored twice, so frame i starts at 12 *
      // i.
      const TVector4 e = Extent(coords->FdKeyValue->Items(), 12 * i);
      EXPECT_FLOAT_EQ(e.Data[2] - e.Data[0], expected[i].Width);
      EXPECT_FLOAT_EQ(e.Data[3] - e.Data[1], expected[i].Height);
      // The start values lie outside the range 0 to 1, so the first point replaces them. Minimum
      // and maximum are used because the order of the corners differs between rotated and upright
      // frames.
      float minU = 2, minV = 2, maxU = -1, maxV = -1;
      for (int k = 0; k < 6; ++k) {
        const TVector2 t = texCoords->FdKeyValue->Items()[12 * i + k];
        minU = std::min(minU, t.Data[0]), maxU = std::max(maxU, t.Data[0]);
        minV = std::min(minV, t.Data[1]), maxV = std::max(maxV, t.Data[1]);
      }
      EXPECT_TRUE(TVector4::Equals(TVector4(minU, minV, maxU, maxV), expected[i].Atlas, 1e-6f))
          << TVector4(minU, minV, maxU, maxV).ToRawString();
    }
    // The first frame is rotated: its top-left corner maps to the atlas rectangle's top right.
    EXPECT_TRUE(TVector2::Equals(texCoords->FdKeyValue->Items()[0], TVector2(111 / 128.0f, 1 - 79 / 256.0f), 1e-6f));
  }
  // Format 0 (x, y, width, height entries and a texture dictionary instead of metadata) is not
  // read: it has no metadata.
  {
    const std::string url = FileNameToUrl((dir / "grossini_gray.plist").string());
    try {
      // The error is expected from the reader, so the download itself has to succeed; any other
      // exception would escape the catch and fail the test.
      LoadCocos2d(*Download(url), url);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidCocos2dPlist& e) {
      EXPECT_EQ(e.Message(), "Invalid Cocos2d plist file \"" + url + "\" - metadata dict node not found.");
    }
  }
  // The same lists without their atlas size: a small image of the listed size beside a copy
  // gives it.
  {
    std::string text = StreamReadAllText(*Download(FileNameToUrl((dir / "tcc_issue_1.plist").string())));
    // This must match the shared file to the character, line break and indentation included.
    const std::string size = "<key>size</key>\n            <string>{128,256}</string>";
    // Stops here if the entry is not found, since erase with npos as its position would throw an
    // exception that says nothing about the cause.
    ASSERT_NE(text.find(size), std::string::npos);
    text.erase(text.find(size), size.size());
    // The image has exactly the size that was removed from the text, so the coordinate expected at
    // the end is the one found with the size present.
    TRGBAlphaImage atlas(128, 256);
    // The pixels do not matter; the image serves only to supply its width and height.
    atlas.Clear(TVector4Byte(0, 0, 0, 0));
    SaveImage(atlas, FileNameToUrl(copy.Name + "tcc_issue_1.png"));
    // The text is given a URL in the temporary directory, so the texture name resolves to the
    // image just saved there and not to the shared data.
    NodeOwner<TX3DRootNode> root = Load(text, FileNameToUrl(copy.Name + "tcc_issue_1.plist"));
    auto* texCoords = static_cast<TCoordinateInterpolator2DNode*>(root->FdChildren->Items(2));
    EXPECT_TRUE(TVector2::Equals(texCoords->FdKeyValue->Items()[0], TVector2(111 / 128.0f, 1 - 79 / 256.0f), 1e-6f));
  }
}

}  // namespace
}  // namespace ostrel
