// The Spine reader: anchor settings, the atlas search and the atlas reader, bones, slots and
// skins, attachments, animations and broken files. Every skeleton, atlas and image is written
// by the tests.
#include "x3d/load/X3DLoadInternalSpine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "X3DLoadModulesTestSupport.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelComponentSerialize.h"
#include "x3d/X3DNodesRoutes.h"
#include "x3d/X3DNodesNames.h"
#include "x3d/load/X3DLoad.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using files_tests::TTempDir;
using files_tests::TWarningCatcher;
using x3d_tests::EnsureNodeClasses;
using x3d_tests::TLogCatcher;
using x3d_tests::StreamOfText;

// A skeleton of the given parts (JSON texts) for the Spine version `version`.
std::string Skeleton(std::string_view bones, std::string_view slots, std::string_view skins,
                     std::string_view animations = {}, std::string_view version = "3.8.99") {
  // The parts are pasted in as raw text with no escaping or checking, so each must be a whole JSON
  // value. Skeleton("[]", "[]", "{}") gives {"skeleton": {"spine": "3.8.99"}, "bones": [],
  // "slots": [], "skins": {}}.
  std::string s = std::string(R"({"skeleton": {"spine": ")") + std::string(version) + R"("}, "bones": )" +
                  std::string(bones) + R"(, "slots": )" + std::string(slots) + R"(, "skins": )" + std::string(skins);
  // An empty text leaves the "animations" member out altogether. Tests that only want another
  // version therefore pass "" here to reach the last parameter.
  if (!animations.empty()) s += R"(, "animations": )" + std::string(animations);
  return s + "}";
}

// A root bone and a bone "b" at x 5 with scale x 0.5 below it.
constexpr std::string_view TwoBones = R"([{"name": "root"}, {"name": "b", "parent": "root", "x": 5, "scaleX": 0.5}])";
// One slot "s" on "b" showing "a", a region of 100 x 50.
constexpr std::string_view OneSlot = R"([{"name": "s", "bone": "b", "attachment": "a"}])";
// This is the skins layout keyed by names: skin, then slot, then attachment. The layout with an
// array of skins is covered by SkinsArrayLayout.
constexpr std::string_view OneRegion = R"({"default": {"s": {"a": {"width": 100, "height": 50}}}})";

// The slots are called s0, s1 and so on, all on the bone "root" and without attachments, so a skin
// with no entries is enough for them. The position in the array is the setup draw order, which
// lets the draw-order tests use the number in a slot's name as its position.
std::string DrawOrderSlots(int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "bone": "root"})";
  return s + "]";
}

// The lookup needs both the class and the name to match and gives null otherwise. Tests use that
// in two ways: ASSERT_NE before using the node, and a comparison with null to show that a node was
// not built.
template <class T>
T* Find(TX3DNode& root, std::string_view name) {
  return dynamic_cast<T*>(root.TryFindNodeByName(T::StaticClass(), name, false));
}

// The tolerances are absolute. For texture coordinates 1e-6 is far below one pixel of the largest
// page here (1/1024, about 1e-3), so a shift by a single pixel fails the comparison.
bool Near(const TVector3& a, const TVector3& b, float epsilon = 1e-5f) { return TVector3::Equals(a, b, epsilon); }
bool Near(const TVector2& a, const TVector2& b, float epsilon = 1e-6f) { return TVector2::Equals(a, b, epsilon); }

// Copying into a vector lets a whole key list be compared with one EXPECT_EQ and printed when it
// differs. The comparison is exact, so it suits values such as 0.25 and 0.5 that a float holds
// exactly.
std::vector<float> Items(const TSingleList& list) { return {list.L(), list.L() + list.Count()}; }

// Whether the root has a route from `source`'s event to `destination`'s.
bool HasRoute(TX3DRootNode& root, const TX3DNode* source, std::string_view sourceEvent, const TX3DNode* destination,
              std::string_view destinationEvent) {
  // Nodes are compared by address and events by name, so two nodes that share a name are not mixed
  // up. One matching route is enough; a test that cares about duplicates checks RoutesCount as
  // well.
  for (int32_t i = 0; i < root.RoutesCount(); ++i) {
    const TX3DRoute* r = root.Routes(i);
    if (r->SourceNode() == source && r->DestinationNode() == destination && r->SourceEvent()->Name() == sourceEvent &&
        r->DestinationEvent()->Name() == destinationEvent)
      return true;
  }
  return false;
}

// Each test gets its own folder and its own collector of warnings. The collector lives as long as
// the test, so after a second Load the counts cover both loads, and expected numbers have to be
// read as totals.
class X3DLoadInternalSpine : public ::testing::Test {
protected:
  // The reader's settings and the content limits are globals, so each test starts by putting them
  // back. Node classes have to be registered before the first load, because the tests look nodes
  // up by class.
  void SetUp() override {
    EnsureNodeClasses();
    ResetSpineSettings();
    ResetContentLimits();
  }
  // Resetting here as well keeps a changed limit from leaking into later tests. GoogleTest runs
  // TearDown even when a failed ASSERT leaves the test body early, which a reset at the end of the
  // body would not survive.
  void TearDown() override {
    ResetSpineSettings();
    ResetContentLimits();
  }
  // The folder and the file name are joined without a separator, so Dir.Name has to end with one.
  std::string Url(const std::string& name) const { return FileNameToUrl(Dir.Name + name); }
  // Writes `json` as `name` in the folder and reads it from a stream with the URL of that file
  // (and `anchor`).
  NodeOwner<TX3DRootNode> Load(const std::string& json, const std::string& name = "model.json",
                               const std::string& anchor = "") {
    // The file on disk and the stream carry the same text. The anchor is added to the URL only,
    // never to the file name, so "#skin:red" still belongs to model.json. Files that a test wrote
    // into the folder earlier, such as model.atlas, are found next to that URL.
    Dir.File(name, json);
    auto stream = StreamOfText(json);
    return LoadSpine(*stream, Url(name) + anchor);
  }
  // The message of the error that loading `json` raises; "" when none.
  template <class E = ESpineReadError>
  std::string LoadError(const std::string& json) {
    // Only exceptions of type E are turned into a message. Any other type leaves this function and
    // fails the test, so the choice of E also checks which kind of error is raised.
    try {
      Load(json);
    } catch (const E& e) {
      return e.Message();
    }
    return "";
  }
  // The comparison adds 0 or 1 for each warning that contains the text anywhere. It counts
  // warnings, not occurrences, and sums over every load the test has made so far.
  int WarningsWith(std::string_view text) const {
    int n = 0;
    for (const auto& w : Catcher.Warnings) n += w.Message.find(text) != std::string::npos;
    return n;
  }
  // An empty result stands for no warnings at all, which is why tests compare it with "". When
  // that fails, the text shows the category and message of each warning.
  std::string AllWarnings() const {
    std::string all;
    for (const auto& w : Catcher.Warnings) all += w.Category + ": " + w.Message + "\n";
    return all;
  }
  TTempDir Dir;
  TWarningCatcher Catcher;
};

// ---------------------------------------------------------------------------------------------
// Entry

TEST_F(X3DLoadInternalSpine, AnchorSettings) {
  struct TCase {
    const char* Anchor;
    const char* Skin;
    const char* Atlas;
    const char* Warning;  // the only warning, "" for none
  };
  // The rows cover the part names skin and atlas, a bare word taken as a skin, and a repeated
  // name, where the last one wins. An encoded "%23" starts the anchor just like "#", and empty
  // parts, as in "#,skin:a,,", are passed over without a warning.
  const TCase cases[] = {
      {"#skin:red,atlas:big", "red", "big", ""},
      {"#red", "red", "", "Spine URL anchor is not empty, and it does not contain a semicolon: "},
      {"#skin:a,skin:b", "b", "", "Multiple skin names given in Spine URL "},
      {"#red,skin:b", "b", "", ""},  // two warnings, counted below
      {"#atlas:x,atlas:y", "", "y", "Multiple atlas names given in Spine URL "},
      {"#foo:bar", "", "", "Not recognized part name \"foo\" in Spine URL "},
      {"%23skin:red", "red", "", ""},
      {"#,skin:a,,", "a", "", ""},
      {"", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Anchor);
    TWarningCatcher catcher;
    // Both variables start with a value that no case expects. The rows that expect "" thus prove
    // that SpineUrlSettings clears its outputs instead of leaving them untouched.
    std::string skin = "old", atlas = "old";
    const std::string url = std::string("file:///m/model.json") + c.Anchor;
    SpineUrlSettings(url, skin, atlas);
    EXPECT_EQ(skin, c.Skin);
    EXPECT_EQ(atlas, c.Atlas);
    // This anchor earns the warning for the bare word "red" and the one for the second skin name.
    // Only their number is checked, as the table has room for one text.
    if (std::string_view(c.Anchor) == "#red,skin:b") {
      EXPECT_EQ(catcher.Warnings.size(), 2u);
      continue;
    }
    if (*c.Warning) {
      // The size is asserted, not just expected, since the next lines read the first element. The
      // message has to begin with the expected text and contain the full URL in quotes, anchor
      // included.
      ASSERT_EQ(catcher.Warnings.size(), 1u);
      EXPECT_EQ(catcher.Warnings[0].Category, "");
      EXPECT_EQ(catcher.Warnings[0].Message.find(c.Warning), 0u) << catcher.Warnings[0].Message;
      EXPECT_NE(catcher.Warnings[0].Message.find("\"" + url + "\""), std::string::npos) << catcher.Warnings[0].Message;
    } else {
      EXPECT_EQ(catcher.Warnings.size(), 0u);
    }
  }
}

TEST_F(X3DLoadInternalSpine, SettingsStartFalse) {
  // SetUp has already reset the settings, so this sees the state after a reset. The second half
  // turns both on first, which shows that the reset really changes them back.
  EXPECT_FALSE(SpineDetailedWarnings);
  EXPECT_FALSE(SpineSkipTextures);
  SpineDetailedWarnings = SpineSkipTextures = true;
  ResetSpineSettings();
  EXPECT_FALSE(SpineDetailedWarnings);
  EXPECT_FALSE(SpineSkipTextures);
}

// The atlas of each case names its page after itself, so the page node tells which was read.
TEST_F(X3DLoadInternalSpine, AtlasSearchOrder) {
  struct TCase {
    const char* Json;
    const char* Anchor;
    std::vector<const char*> Atlases;
    const char* Used;  // the atlas whose page the attachment shows; null: no atlas
  };
  // A name from the anchor comes first, then the model's own name with .atlas, then the same with
  // _tex.atlas. Only after these is a trailing -pro or -ess dropped, in any letter case:
  // model-pro.json takes model-pro_tex.atlas before model.atlas. The rest of the name must match
  // by case, so Model.atlas does not serve model.json.
  const TCase cases[] = {
      {"model.json", "", {"model.atlas", "model_tex.atlas"}, "model.atlas"},
      {"model.json", "", {"model_tex.atlas"}, "model_tex.atlas"},
      {"model-pro.json", "", {"model.atlas"}, "model.atlas"},
      {"model-PRO.json", "", {"model.atlas"}, "model.atlas"},
      {"model-ess.json", "", {"model.atlas"}, "model.atlas"},
      {"model-Ess.json", "", {"model.atlas"}, "model.atlas"},
      {"model-pro.json", "", {"model-pro_tex.atlas", "model.atlas"}, "model-pro_tex.atlas"},
      {"model.json", "#atlas:big", {"big.atlas", "model.atlas"}, "big.atlas"},
      {"model.json", "%23atlas:big", {"big.atlas", "model.atlas"}, "big.atlas"},
      {"model.json", "", {"Model.atlas"}, nullptr},
      {"other.json", "", {"model.atlas"}, nullptr},
  };
  const std::string json = Skeleton(TwoBones, OneSlot, OneRegion);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Json) + c.Anchor);
    TTempDir dir;
    // The size line matters: a page without one would make the reader load the image, and no image
    // exists in this folder. The page is called after the atlas file, for example
    // "model_tex.atlas.png".
    for (const char* atlas : c.Atlases) dir.File(atlas, std::string(atlas) + ".png\nsize: 64, 64\na\n  xy: 0, 0\n  size: 8, 8\n");
    dir.File(c.Json, json);
    TLogCatcher log;
    auto stream = StreamOfText(json);
    NodeOwner<TX3DRootNode> root = LoadSpine(*stream, FileNameToUrl(dir.Name + c.Json) + c.Anchor);
    // With an atlas the node is named "Page_" plus the page name; without one it is
    // "SimpleTexture_" plus the attachment name. Looking for the expected name is therefore enough
    // to tell which atlas was read.
    auto* texture = dynamic_cast<TImageTextureNode*>(
        root->TryFindNodeByName(TImageTextureNode::StaticClass(), c.Used ? std::string("Page_") + c.Used + ".png" : "SimpleTexture_a", false));
    ASSERT_NE(texture, nullptr);
    if (!c.Used) {
      // The message names the first URL tried, which is the model's URL with its extension
      // replaced. It has to appear once, however many alternatives were tried after it.
      const std::string first = FileNameToUrl(dir.Name + c.Json);
      EXPECT_EQ(log.Count("Spine: Atlas not found under URL \"" + ChangeUrlExtension(first, ".atlas") +
                         "\" (and some alternative URLs we tried), will load images without atlas, using "
                         "\"images/xxx.png\" filenames"),
                1);
    }
  }
}

TEST_F(X3DLoadInternalSpine, WithoutAtlasEachNameHasItsImage) {
  // Two slots show attachments of the same name: one texture node.
  const std::string json = Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "a"},
      {"name": "t", "bone": "root", "attachment": "a"}, {"name": "u", "bone": "root", "attachment": "p"}])",
                                    R"({"default": {"s": {"a": {"width": 10, "height": 10}},
                                        "t": {"a": {"width": 20, "height": 20}},
                                        "u": {"p": {"path": "sub/q", "width": 20, "height": 20}}}})");
  NodeOwner<TX3DRootNode> root = Load(json);
  auto* texture = Find<TImageTextureNode>(*root, "SimpleTexture_a");
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->FdUrl->Items().Count(), 1);
  EXPECT_EQ(texture->FdUrl->Items()[0], "images/a.png");
  // The texture's URL is relative, so it only leads to a file together with this base:
  // images/a.png is looked for beside model.json.
  EXPECT_EQ(texture->BaseUrl(), Url("model.json"));
  // Repeating is off in both directions, so filtering at the border of the image does not blend in
  // pixels from the opposite side.
  EXPECT_FALSE(texture->FdRepeatS->Value());
  EXPECT_FALSE(texture->FdRepeatT->Value());
  auto* path = Find<TImageTextureNode>(*root, "SimpleTexture_sub/q");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->FdUrl->Items()[0], "images/sub/q.png");
  // The two attachments share a name but belong to different slots and differ in size, so each has
  // its own transform. The comparison by address further down shows that only the texture node is
  // shared.
  for (const char* name : {"Slot_s_Attachment_a", "Slot_t_Attachment_a"}) {
    auto* node = Find<TTransformNode>(*root, name);
    ASSERT_NE(node, nullptr) << name;
    auto* shape = static_cast<TShapeNode*>(node->FdChildren->Items(0));
    auto* appearance = static_cast<TAppearanceNode*>(shape->FdAppearance->Value());
    EXPECT_EQ(appearance->FdTexture->Value(), texture) << name;
    EXPECT_EQ(appearance->FdAlphaMode->Value(), "BLEND");
    auto* faces = static_cast<TIndexedFaceSetNode*>(shape->FdGeometry->Value());
    // Without an atlas the whole image is used. The corners run lower-left, lower-right,
    // upper-right, upper-left, the same order as the points of the quad in RegionQuad; if the two
    // orders differed, the picture would come out turned or mirrored.
    const TVector2List& uv = static_cast<TTextureCoordinateNode*>(faces->FdTexCoord->Value())->FdPoint->Items();
    ASSERT_EQ(uv.Count(), 4);
    EXPECT_TRUE(Near(uv[0], TVector2(0, 0)) && Near(uv[1], TVector2(1, 0)) && Near(uv[2], TVector2(1, 1)) &&
                Near(uv[3], TVector2(0, 1)));
  }
}

TEST_F(X3DLoadInternalSpine, SkipTexturesNamesNoFile) {
  // The atlas is there on purpose. It shows that the setting keeps the reader from using an atlas
  // that could be found, as no page node appears, and also from reporting that none was found.
  Dir.File("model.atlas", "model.png\nsize: 64, 64\na\n  xy: 0, 0\n  size: 8, 8\n");
  SpineSkipTextures = true;
  TLogCatcher log;
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, OneSlot, OneRegion));
  auto* texture = Find<TImageTextureNode>(*root, "SimpleTexture_a");
  ASSERT_NE(texture, nullptr);
  // The texture node is still built and connected, only its list of URLs is empty. The rest of the
  // node tree thus has the same shape with and without textures.
  EXPECT_EQ(texture->FdUrl->Items().Count(), 0);
  EXPECT_EQ(Find<TImageTextureNode>(*root, "Page_model.png"), nullptr);
  EXPECT_EQ(log.Count("Atlas not found"), 0);
}

TEST_F(X3DLoadInternalSpine, ResultShape) {
  // The checks below walk the tree from the top: root, Bone_root, Bone_b, SlotTransform_s,
  // SlotSwitch_s, Slot_s_Attachment_a. Other tests rely on these name patterns to find nodes
  // directly, so changing a prefix breaks far more than this test.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, OneSlot, OneRegion));
  EXPECT_EQ(root->Name(), "");
  EXPECT_EQ(root->BaseUrl(), Url("model.json"));
  ASSERT_TRUE(root->HasForceVersion());
  EXPECT_EQ(root->ForceVersion().Major, 4);
  EXPECT_EQ(root->ForceVersion().Minor, 0);
  ASSERT_EQ(root->FdChildren->Count(), 2);
  auto* navigation = dynamic_cast<TNavigationInfoNode*>(root->FdChildren->Items(0));
  ASSERT_NE(navigation, nullptr);
  // Slots lie in one plane apart from small steps in z, as SlotsAndDrawOrder shows. The navigation
  // node that asks for 2D sorting therefore belongs to the result and has to come before the bones
  // in the children.
  EXPECT_EQ(navigation->FdBlendingSort->Value(), "2D");
  auto* rootBone = dynamic_cast<TTransformNode*>(root->FdChildren->Items(1));
  ASSERT_NE(rootBone, nullptr);
  EXPECT_EQ(rootBone->Name(), "Bone_root");
  ASSERT_EQ(rootBone->FdChildren->Count(), 1);
  auto* bone = dynamic_cast<TTransformNode*>(rootBone->FdChildren->Items(0));
  ASSERT_NE(bone, nullptr);
  EXPECT_EQ(bone->Name(), "Bone_b");
  EXPECT_TRUE(Near(bone->FdTranslation->Value(), TVector3(5, 0, 0)));
  EXPECT_TRUE(Near(bone->FdScale->Value(), TVector3(0.5f, 1, 1)));
  ASSERT_EQ(bone->FdChildren->Count(), 1);
  auto* slot = dynamic_cast<TTransformNode*>(bone->FdChildren->Items(0));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->Name(), "SlotTransform_s");
  auto* slotSwitch = dynamic_cast<TSwitchNode*>(slot->FdChildren->Items(0));
  ASSERT_NE(slotSwitch, nullptr);
  EXPECT_EQ(slotSwitch->Name(), "SlotSwitch_s");
  // The first child of the switch is the attachment of the setup pose, so choice 0 shows the model
  // as it looks before an animation plays.
  EXPECT_EQ(slotSwitch->FdWhichChoice->Value(), 0);
  ASSERT_EQ(slotSwitch->FdChildren->Count(), 1);
  EXPECT_EQ(slotSwitch->FdChildren->Items(0)->Name(), "Slot_s_Attachment_a");
  // Only animations are exported, as BoneTimelines shows, so a skeleton without any exports
  // nothing.
  EXPECT_EQ(root->ExportsCount(), 0);
  EXPECT_EQ(AllWarnings(), "");
}

TEST_F(X3DLoadInternalSpine, ThroughTheModelLoader) {
  // The file is written directly instead of through the Load helper, since that would call the
  // Spine reader itself. Here the general loader has to pick the reader from the URL of the .json
  // file.
  Dir.File("model.json", Skeleton(TwoBones, OneSlot, OneRegion));
  NodeOwner<TX3DRootNode> root = LoadModelFromUrl(Url("model.json"));
  ASSERT_TRUE(root);
  EXPECT_NE(Find<TTransformNode>(*root, "Bone_b"), nullptr);
}

TEST_F(X3DLoadInternalSpine, CommentsAndSyntaxErrors) {
  // A line comment before the skeleton and a block comment after it both have to be accepted,
  // though strict JSON knows neither.
  NodeOwner<TX3DRootNode> root = Load("// a skeleton\n" + Skeleton(TwoBones, OneSlot, OneRegion) + "\n/* end */\n");
  EXPECT_NE(Find<TTransformNode>(*root, "Bone_b"), nullptr);
  // A syntax error comes from the JSON parser under its own exception type, not as
  // ESpineReadError. Only the start of the message is checked, so the byte position and the rest
  // are free to differ.
  const std::string message = LoadError<EJsonParserError>(R"({"bones": [})");
  EXPECT_EQ(message.find("Invalid JSON (at byte "), 0u) << message;
}

// ---------------------------------------------------------------------------------------------
// Atlas

class X3DLoadInternalSpineAtlas : public X3DLoadInternalSpine {
protected:
  // The atlas of `text`, read and with its nodes built.
  std::unique_ptr<TAtlas> Read(const std::string& text) {
    // Parse has to come first, because BuildNodes makes one texture node for each page that was
    // read. The two steps take different URLs: the atlas is read from its own, while the nodes get
    // the model's URL as their base, which PageNodes checks.
    Dir.File("a.atlas", text);
    auto atlas = std::make_unique<TAtlas>();
    atlas->Parse(Url("a.atlas"));
    atlas->BuildNodes(Url("model.json"));
    return atlas;
  }
  // Both steps of Read run inside the try, so an error from either one is returned. An empty
  // result means that the atlas was read and its nodes were built.
  std::string ParseError(const std::string& text) {
    try {
      Read(text);
    } catch (const ESpineReadError& e) {
      return e.Message();
    }
    return "";
  }
};

TEST_F(X3DLoadInternalSpineAtlas, RegionCoordinates) {
  struct TCase {
    const char* Name;
    const char* Region;
    // The corners are in the order of the quad's points: lower-left, lower-right, upper-right,
    // upper-left.
    TSpineTexCoord TexCoord;
    // This holds the lower-left and upper-right corners of the part that was kept when the atlas
    // was packed, as fractions of the original image.
    TSpineTexRect TexRect;
    bool Rotated;
  };
  // The block starts at (2, 2) and is 120 x 140 on a page of 1024 x 512. Atlas y counts down from
  // the top while texture coordinates count up from the bottom, hence the subtraction from 1: the
  // top edge is 1 - 2/512 and the bottom edge lies 140/512 lower. The right edge is (2 +
  // 120)/1024.
  const float top = 1 - 2.0f / 512, bottom = 1 - 2.0f / 512 - 140.0f / 512, left = 2.0f / 1024, right = 122.0f / 1024;
  const TSpineTexCoord plain{TVector2(left, bottom), TVector2(right, bottom), TVector2(right, top), TVector2(left, top)};
  // Stored turned: 140 pixels wide, 120 high; the quad's lower-left samples the block's
  // lower-right.
  const float rTop = 1 - 2.0f / 512, rBottom = 1 - 2.0f / 512 - 120.0f / 512, rRight = 142.0f / 1024;
  // The corners go round the block in the same direction as for the plain region, but start one
  // corner later. The right edge uses the stored width: (2 + 140)/1024.
  const TSpineTexCoord turned{TVector2(rRight, rBottom), TVector2(rRight, rTop), TVector2(left, rTop),
                              TVector2(left, rBottom)};
  const TSpineTexRect full{TVector2(0, 0), TVector2(1, 1)};
  // The original was 128 x 150 and the kept part starts at (4, 6). It ends at 4 + 120 = 124 of 128
  // columns and 6 + 140 = 146 of 150 rows.
  const TSpineTexRect stripped{TVector2(4.0f / 128, 6.0f / 150), TVector2(124.0f / 128, 146.0f / 150)};
  // The same region is written in several ways. "bounds" joins xy and size, "offsets" joins offset
  // and orig, and its numbers may be split by spaces instead of commas. "rotate: 90" equals
  // "true", while 0 leaves the region as it is.
  const TCase cases[] = {
      {"plain", "  xy: 2, 2\n  size: 120, 140\n", plain, full, false},
      {"bounds", "  bounds: 2, 2, 120, 140\n", plain, full, false},
      {"orig and offset", "  xy: 2, 2\n  size: 120, 140\n  orig: 128, 150\n  offset: 4, 6\n", plain, stripped, false},
      {"offsets", "  bounds: 2,2,120,140\n  offsets: 4 6 128 150\n", plain, stripped, false},
      {"rotate true", "  rotate: true\n  xy: 2, 2\n  size: 120, 140\n", turned, full, true},
      {"rotate 90", "  rotate: 90\n  xy: 2, 2\n  size: 120, 140\n", turned, full, true},
      {"rotate 0", "  rotate: 0\n  xy: 2, 2\n  size: 120, 140\n", plain, full, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // An empty first line reads as none; values and names are trimmed.
    const auto atlas = Read(std::string("\npage.png\nsize: 1024,512\nformat: RGBA8888\nfilter: Linear,Linear\n"
                                        "repeat: none\nscale : 0.5\nother\n  xy: 0, 0\n  size: 1, 1\nr\n") +
                            c.Region + "\nsecond.png\nsize: 16, 16\nr2\n  xy: 0, 0\n  size: 16, 16\n");
    // The blank line before second.png ends the first page, so the next line is read as a page
    // name again and not as another region.
    ASSERT_EQ(atlas->Pages.Count(), 2);
    TAtlasPage& page = *atlas->Pages[0];
    EXPECT_EQ(page.Name, "page.png");
    EXPECT_EQ(page.Format, "RGBA8888");
    EXPECT_EQ(page.Filter, "AVG_PIXEL");
    EXPECT_EQ(page.Scale, 0.5f);
    // The region "other" stands before "r", so the lookup below has to go by name and cannot
    // simply take the first region of the page.
    ASSERT_EQ(page.Regions.Count(), 2);
    TSpineTexCoord texCoord;
    TSpineTexRect texRect;
    // The flag starts as the opposite of the expected value, so the check fails if UseNode leaves
    // it unset.
    bool rotated = !c.Rotated;
    EXPECT_EQ(atlas->UseNode("r", texCoord, texRect, rotated), page.Node.get());
    EXPECT_EQ(rotated, c.Rotated);
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(Near(texCoord[size_t(i)], c.TexCoord[size_t(i)])) << i << ": " << texCoord[size_t(i)].ToRawString();
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(Near(texRect[size_t(i)], c.TexRect[size_t(i)])) << i << ": " << texRect[size_t(i)].ToRawString();
    // The region r2 is on the second page. This shows that the search covers all pages and that
    // the node returned belongs to the page holding the region.
    EXPECT_EQ(atlas->UseNode("r2", texCoord, texRect, rotated), atlas->Pages[1]->Node.get());
  }
}

TEST_F(X3DLoadInternalSpineAtlas, PageNodes) {
  const auto atlas = Read("p q.png\nsize: 4, 4\nfilter: Nearest,Nearest\nr\n  xy: 0, 0\n  size: 4, 4\n");
  TImageTextureNode* node = atlas->Pages[0]->Node.get();
  ASSERT_NE(node, nullptr);
  // The space in the page name is kept as it is, both in the node's name and in its URL.
  EXPECT_EQ(node->Name(), "Page_p q.png");
  EXPECT_EQ(node->BaseUrl(), Url("model.json"));
  ASSERT_EQ(node->FdUrl->Items().Count(), 1);
  EXPECT_EQ(node->FdUrl->Items()[0], "p q.png");
  EXPECT_FALSE(node->FdRepeatS->Value());
  EXPECT_FALSE(node->FdRepeatT->Value());
  EXPECT_EQ(atlas->Pages[0]->Filter, "NEAREST_PIXEL");
  TAtlasPage* page;
  TAtlasRegion* region;
  // Region names are compared by letter case, so "R" does not find "r". A failed search adds a
  // warning and returns false, and the two output pointers, which start unset here, are not read
  // afterwards.
  EXPECT_FALSE(atlas->Find("R", page, region));
  EXPECT_EQ(WarningsWith("Region name \"R\" not found in atlas"), 1);
  TSpineTexCoord texCoord;
  TSpineTexRect texRect;
  bool rotated;
  // An unknown region gives a null node. The caller has to check for that before it uses the
  // coordinates, which are left unread here too.
  EXPECT_EQ(atlas->UseNode("missing", texCoord, texRect, rotated), nullptr);
}

TEST_F(X3DLoadInternalSpineAtlas, BadSettings) {
  struct TCase {
    const char* Text;
    const char* Error;
    const char* Warning;  // "" for none
  };
  // There are two ways to fail. Some values raise their own error at once, such as a size without
  // a comma. Others first give a warning about the value and then count as a pair nobody handled,
  // such as "scale: big". Settings of a page, like filter, are not accepted once a region has
  // begun, and "Linear, Linear" with a space is refused although "Linear,Linear" is read.
  const TCase cases[] = {
      {"p.png\npma: true\n", "Unhandled name:value pair (outside region) \"pma: true\"", ""},
      {"p.png\nfilter: Linear, Linear\n", "Unsupported filter mode \"Linear, Linear\"", ""},
      {"p.png\nrepeat: xy\n", "Unsupported repeat mode \"xy\"", ""},
      {"p.png\nsize: 4\n", "Cannot split a vector of 2 integers \"4\" by a comma", ""},
      {"p.png\nscale: big\n", "Unhandled name:value pair (outside region) \"scale: big\"",
       "Invalid float value in atlas \"big\""},
      {"p.png\nr\n  xy: a, 2\n", "Invalid integer value in vector of 2 integers \"a, 2\": 'a' is not a valid integer value",
       ""},
      {"p.png\nr\n  rotate: 45\n", "Unhandled name:value pair (inside region) \"rotate: 45\"",
       "Unsupported \"rotate\" integer value in atlas \"45\""},
      {"p.png\nr\n  rotate: yes\n", "Unhandled name:value pair (inside region) \"rotate: yes\"",
       "Unsupported \"rotate\" value in atlas \"yes\""},
      {"p.png\nr\n  bounds: 1, 2, 3\n", "Unhandled name:value pair (inside region) \"bounds: 1, 2, 3\"",
       "Expected 4 values for \"bounds\", got 3 values"},
      {"p.png\nr\n  offsets: 1, 2, 3, x\n", "Unhandled name:value pair (inside region) \"offsets: 1, 2, 3, x\"",
       "Invalid integer value in vector of 4 integers \"1, 2, 3, x\": 'x' is not a valid integer value"},
      {"p.png\nr\n  index: x\n", "Invalid integer value \"x\": 'x' is not a valid integer value", ""},
      {"p.png\nr\n  filter: Linear,Linear\n", "Unhandled name:value pair (inside region) \"filter: Linear,Linear\"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher catcher;
    // ParseError goes first, since it is the call that fills the catcher whose warnings are
    // checked below.
    EXPECT_EQ(ParseError(c.Text), c.Error);
    if (*c.Warning) {
      ASSERT_EQ(catcher.Warnings.size(), 1u);
      EXPECT_EQ(catcher.Warnings[0].Category, "");
      EXPECT_EQ(catcher.Warnings[0].Message, c.Warning);
    } else {
      EXPECT_EQ(catcher.Warnings.size(), 0u);
    }
  }
}

TEST_F(X3DLoadInternalSpineAtlas, ErrorsOfTheAtlasNameNoFile) {
  // Errors in the skeleton end with " (inside ...)" and the model's URL. One from the atlas passes
  // through the same loader without that ending, so the whole message can be compared here.
  Dir.File("model.atlas", "p.png\npma: true\n");
  EXPECT_EQ(LoadError(Skeleton(TwoBones, OneSlot, OneRegion)), "Unhandled name:value pair (outside region) \"pma: true\"");
}

TEST_F(X3DLoadInternalSpineAtlas, PageWithoutSizeOrImage) {
  // The page has no size line and its image does not exist, so no page size is known to divide by.
  // That is a warning, not an error.
  const auto atlas = Read("gone.png\nr\n  xy: 2, 2\n  size: 4, 4\n");
  EXPECT_EQ(WarningsWith("Cannot load texture \"gone.png\", texture coordinates cannot be correctly calculated based "
                         "on Spine atlas information"),
            1);
  TSpineTexCoord texCoord;
  TSpineTexRect texRect;
  bool rotated;
  // The region can still be used and has its node. The corner checked next comes out as (0, 0),
  // not as the result of a division by zero.
  EXPECT_NE(atlas->UseNode("r", texCoord, texRect, rotated), nullptr);
  EXPECT_TRUE(Near(texCoord[2], TVector2(0, 0)));
}

// A page without a size line loads its image to learn the size; a size line is used as it
// stands and the image is not loaded for it.
TEST_F(X3DLoadInternalSpineAtlas, PageSizeFromItsImage) {
  x3d_tests::TFilesAndImagesModules modules;
  // The image is 8 x 4, on purpose different from the 16 x 8 of the size line in the second case.
  // The two sources of the size then lead to different coordinates.
  TRGBImage image(8, 4);
  image.Clear(TVector4Byte(10, 20, 30, 255));
  SaveImage(image, Dir.File("page.png"));
  struct TCase {
    const char* SizeLine;
    TVector2 UpperRight;
    bool Loaded;
  };
  // The region starts at (2, 1) and is 4 x 2, so its right edge is pixel 6 and its top edge is one
  // pixel down. Measured by the image this is (6/8, 1 - 1/4); measured by the size line it is
  // (6/16, 1 - 1/8), even though the image is smaller.
  const TCase cases[] = {
      {"", TVector2(6.0f / 8, 1 - 1.0f / 4), true},
      {"size: 16, 8\n", TVector2(6.0f / 16, 1 - 1.0f / 8), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SizeLine);
    TWarningCatcher catcher;
    const auto atlas = Read(std::string("page.png\n") + c.SizeLine + "r\n  xy: 2, 1\n  size: 4, 2\n");
    EXPECT_EQ(catcher.Warnings.size(), 0u);
    TSpineTexCoord texCoord;
    TSpineTexRect texRect;
    bool rotated;
    TImageTextureNode* node = atlas->UseNode("r", texCoord, texRect, rotated);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(Near(texCoord[2], c.UpperRight)) << texCoord[2].ToRawString();
    // The coordinates alone would not show an image that was loaded for nothing, so the state of
    // the node is checked as well.
    EXPECT_EQ(node->TextureLoaded(), c.Loaded);
    if (c.Loaded) {
      ASSERT_TRUE(node->HasTextureImage());
      EXPECT_EQ(node->GetTextureImage()->Width(), 8u);
    }
  }
}

TEST_F(X3DLoadInternalSpine, StrippedRegionQuad) {
  // The atlas keeps 90 of 100 columns, stripping 10 on the left.
  Dir.File("model.atlas", "model.png\nsize: 256, 256\na\n  xy: 0, 0\n  size: 90, 50\n  orig: 100, 50\n  offset: 10, 0\n");
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, OneSlot, OneRegion));
  auto* coord = Find<TCoordinateNode>(*root, "Coordinate_Slot_s_Attachment_a");
  ASSERT_NE(coord, nullptr);
  // The attachment is 100 x 50 around the origin, and the kept part runs from 10/100 to 100/100 of
  // its width. The left edge is therefore -50 + 0.1 * 100 = -40 while the right edge stays at 50.
  // Without this the trimmed picture would be stretched over the whole quad.
  const TVector3List& p = coord->FdPoint->Items();
  ASSERT_EQ(p.Count(), 4);
  EXPECT_TRUE(Near(p[0], TVector3(-40, -25, 0))) << p[0].ToRawString();
  EXPECT_TRUE(Near(p[2], TVector3(50, 25, 0))) << p[2].ToRawString();
}

// ---------------------------------------------------------------------------------------------
// Skeleton

TEST_F(X3DLoadInternalSpine, SlotsAndDrawOrder) {
  // The three slots cover an attachment that exists, none at all, and a name that no skin knows.
  // The last two must not stop the load.
  NodeOwner<TX3DRootNode> root =
      Load(Skeleton(TwoBones, R"([{"name": "s0", "bone": "b", "attachment": "a"}, {"name": "s1", "bone": "root"},
          {"name": "s2", "bone": "root", "attachment": "missing", "color": "ff000080"}])",
                    R"({"default": {"s0": {"a": {"width": 2, "height": 2}}}})"));
  // Each slot is raised by 0.01 times its position in the array, so later slots are drawn in
  // front. Moving a slot in the draw order means changing this z, which is what the draw-order
  // timelines do.
  const float z[] = {0, 0.01f, 0.02f};
  for (int i = 0; i < 3; ++i) {
    auto* slot = Find<TTransformNode>(*root, "SlotTransform_s" + std::to_string(i));
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(TVector3::PerfectlyEquals(slot->FdTranslation->Value(), TVector3(0, 0, z[i])))
        << slot->FdTranslation->Value().ToRawString();
  }
  // A slot without attachment, and one whose attachment no skin has, show an empty group.
  for (const char* name : {"SlotSwitch_s1", "SlotSwitch_s2"}) {
    auto* slotSwitch = Find<TSwitchNode>(*root, name);
    ASSERT_NE(slotSwitch, nullptr);
    ASSERT_EQ(slotSwitch->FdChildren->Count(), 1);
    auto* empty = dynamic_cast<TStaticGroupNode*>(slotSwitch->FdChildren->Items(0));
    ASSERT_NE(empty, nullptr) << name;
    // Adding 11 skips the prefix "SlotSwitch_", so "SlotSwitch_s1" leaves "s1".
    EXPECT_EQ(empty->Name(), std::string("SlotEmptyAttachment_") + (name + 11));
  }
  // The slot colour goes to the attachment's material.
  auto* material = Find<TUnlitMaterialNode>(*root, "Material_Slot_s0_Attachment_a");
  ASSERT_NE(material, nullptr);
  EXPECT_TRUE(Near(material->FdEmissiveColor->Value(), TVector3(1, 1, 1)));
  // The slot s0 names no colour and gets opaque white, so its picture is shown unchanged.
  EXPECT_EQ(material->FdTransparency->Value(), 0);
}

TEST_F(X3DLoadInternalSpine, SlotColorOnMaterial) {
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "a", "color": "ff000040"}])",
                                               OneRegion));
  auto* material = Find<TUnlitMaterialNode>(*root, "Material_Slot_s_Attachment_a");
  ASSERT_NE(material, nullptr);
  EXPECT_TRUE(Near(material->FdEmissiveColor->Value(), TVector3(1, 0, 0)));
  // The last two digits are the opacity, which the material stores the other way round: 0x40 is
  // 64, so the transparency is 1 - 64/255, about 0.749.
  EXPECT_NEAR(material->FdTransparency->Value(), 1 - 64.0f / 255, 1e-6);
}

TEST_F(X3DLoadInternalSpine, InheritanceIsAlwaysNested) {
  // The bone asks not to inherit the scale of 2, yet it still becomes a child of Bone_root, and of
  // nothing else. Spine gives angles in degrees, so 90 turns into pi/2 about the z axis.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(
      R"([{"name": "root", "scaleX": 2}, {"name": "b", "parent": "root", "inheritScale": false, "rotation": 90}])",
      OneSlot, OneRegion));
  auto* bone = Find<TTransformNode>(*root, "Bone_b");
  ASSERT_NE(bone, nullptr);
  EXPECT_EQ(bone->ParentFieldsCount(), 1);
  EXPECT_EQ(Find<TTransformNode>(*root, "Bone_root")->FdChildren->Items(0), bone);
  EXPECT_TRUE(TVector4::Equals(bone->FdRotation->Value(), TVector4(0, 0, 1, float(M_PI / 2)), 1e-6f));
  EXPECT_EQ(AllWarnings(), "");
  // The note about partial support appears only with detailed warnings on, so the first load was
  // silent. The second load uses inheritRotation instead, which shows that either flag triggers
  // it. The pointer bone belongs to the first tree and is not used after root is replaced.
  SpineDetailedWarnings = true;
  root = Load(Skeleton(R"([{"name": "root"}, {"name": "b", "parent": "root", "inheritRotation": false}])", OneSlot,
                       OneRegion));
  EXPECT_EQ(WarningsWith("bone inheritRotation=false or inheritScale=false is only partially supported"), 1);
}

TEST_F(X3DLoadInternalSpine, SkinChoice) {
  // Each attachment has a width of its own (2, 4 and 6), so the size of a quad tells which skin it
  // came from. The skin "red" leaves out the slot t.
  const std::string json = Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "a"},
      {"name": "t", "bone": "b", "attachment": "c"}])",
                                    R"({"default": {"s": {"a": {"width": 2, "height": 2}}, "t": {"c": {"width": 4, "height": 4}}},
                                        "red": {"s": {"a": {"width": 6, "height": 6}}}})");
  struct TCase {
    const char* Anchor;
    const char* Using;
    float SWidth;  // of the attachment that slot s shows
  };
  // An unknown skin name is not an error: "#skin:blue" loads the default skin and adds one
  // warning.
  for (const TCase& c : {TCase{"#skin:red", "red", 6}, TCase{"", "default", 2}, TCase{"#skin:blue", "default", 2}}) {
    SCOPED_TRACE(c.Anchor);
    TLogCatcher log;
    TWarningCatcher catcher;
    NodeOwner<TX3DRootNode> root = Load(json, "model.json", c.Anchor);
    // The report lists both skins.
    EXPECT_EQ(log.Count(Url("model.json") + c.Anchor + " available skins: 2\r\n  Available skin 0: default\r\n"
                                                      "  Available skin 1: red\r\nUsing skin: " + c.Using),
              1);
    // The width is read back from the geometry, since both skins give the attachment the same node
    // name. Point 1 is the lower-right corner, so its x is half the width: 3 for red and 1 for
    // default.
    auto* sSwitch = Find<TSwitchNode>(*root, "SlotSwitch_s");
    ASSERT_NE(sSwitch, nullptr);
    auto* shown = dynamic_cast<TTransformNode*>(sSwitch->FdChildren->Items(0));
    ASSERT_NE(shown, nullptr);
    auto* faces = static_cast<TIndexedFaceSetNode*>(static_cast<TShapeNode*>(shown->FdChildren->Items(0))->FdGeometry->Value());
    const TVector3List& p = static_cast<TCoordinateNode*>(faces->FdCoord->Value())->FdPoint->Items();
    EXPECT_EQ(p[1].X(), c.SWidth / 2);
    // Missing in red: taken from default.
    auto* tSwitch = Find<TSwitchNode>(*root, "SlotSwitch_t");
    EXPECT_EQ(tSwitch->FdChildren->Items(0)->Name(), "Slot_t_Attachment_c");
    int notFound = 0;
    for (const auto& w : catcher.Warnings) notFound += w.Message == "Skin name \"blue\" not found";
    EXPECT_EQ(notFound, std::string_view(c.Anchor) == "#skin:blue" ? 1 : 0);
  }
}

TEST_F(X3DLoadInternalSpine, SkinsArrayLayout) {
  // Here skins are a list of objects with a name and an "attachments" member, instead of one
  // object keyed by skin name. The version is set to 4.0.31 by passing an empty animations text.
  NodeOwner<TX3DRootNode> root =
      Load(Skeleton(TwoBones, OneSlot, R"([{"name": "default", "attachments": {"s": {"a": {"width": 2, "height": 2}}}}])",
                    "", "4.0.31"));
  EXPECT_NE(Find<TTransformNode>(*root, "Slot_s_Attachment_a"), nullptr);
  // Without a default skin: an empty root.
  root = Load(Skeleton(TwoBones, OneSlot, R"([{"name": "other", "attachments": {}}, {"name": "bare"}])", "", "4.0.31"));
  // The tree has no children at all, not even the navigation node, although the skin "other"
  // exists. A file without usable skins thus gives an empty model and a warning, not an exception.
  EXPECT_EQ(root->FdChildren->Count(), 0);
  EXPECT_EQ(WarningsWith("No \"attachments\" within skin \"bare\""), 1);
  EXPECT_EQ(WarningsWith("Missing \"default\" skin definition, Spine JSON is empty"), 1);
  // Without skins at all.
  root = Load(R"({"bones": [{"name": "root"}], "slots": []})");
  EXPECT_EQ(root->FdChildren->Count(), 0);
  EXPECT_EQ(WarningsWith("Missing \"skins\" data, Spine JSON is empty"), 1);
}

TEST_F(X3DLoadInternalSpine, DragonBones) {
  // The "armature" member marks this layout. A slot names its bone under "parent", the bone's
  // position and scale sit in "transform" with keys such as scX, and the skin need not be called
  // "default".
  NodeOwner<TX3DRootNode> root = Load(R"({"armature": [{
      "bone": [{"name": "root", "transform": {}}, {"name": "b", "parent": "root", "transform": {"x": 3, "scX": 2}}],
      "slot": [{"name": "s", "parent": "b"}],
      "skin": [{"name": "first"}]}]})");
  auto* bone = Find<TTransformNode>(*root, "Bone_b");
  ASSERT_NE(bone, nullptr);
  EXPECT_TRUE(Near(bone->FdTranslation->Value(), TVector3(3, 0, 0)));
  EXPECT_TRUE(Near(bone->FdScale->Value(), TVector3(2, 1, 1)));
  EXPECT_NE(Find<TTransformNode>(*root, "SlotTransform_s"), nullptr);
  EXPECT_EQ(LoadError(R"({"armature": []})"), "Dragon Bones JSON skeleton: no armatures (inside " +
                                                  UrlForDisplay(Url("model.json")) + ")");
  // An empty "transform" object is fine, as the root bone above shows, but leaving the member out
  // is an error.
  EXPECT_EQ(LoadError(R"({"armature": [{"bone": [{"name": "root"}], "slot": [], "skin": []}]})"),
            "Missing \"transform\" of Dragon Bones bone \"root\" (inside " + UrlForDisplay(Url("model.json")) + ")");
}

TEST_F(X3DLoadInternalSpine, SkeletonErrors) {
  struct TCase {
    std::string Json;
    std::string Error;
  };
  const std::string bones = std::string(TwoBones);
  // A bone's parent must stand before it in the list. In the second bone case "c" exists but comes
  // after "b", so it counts as not found; for the same reason a bone cannot be its own parent. The
  // first bone is the root and every later one needs a parent. Times must not go backwards, and
  // the member for draw order is read in both spellings, "draworder" and "drawOrder".
  const TCase cases[] = {
      {"[1, 2]", "Spine JSON skeleton: Expected JSONObject at root"},
      {R"({"slots": []})", "Spine / Dragon Bones JSON skeleton: Missing \"bones\" array"},
      {R"({"bones": {}, "slots": []})", "Spine / Dragon Bones JSON skeleton: Missing \"bones\" array"},
      {R"({"bones": [{"name": "root"}]})", "Spine / Dragon Bones JSON skeleton: Missing \"slots\" array"},
      {Skeleton(R"([{"name": "root"}, {"name": "b"}])", "[]", "{}"), "Parent for bone \"b\" expected, but not specified"},
      {Skeleton(R"([{"name": "root"}, {"name": "b", "parent": "c"}, {"name": "c", "parent": "root"}])", "[]", "{}"),
       "Bone name \"c\" not found"},
      {Skeleton(R"([{"name": "root"}, {"name": "b", "parent": "b"}])", "[]", "{}"), "Bone name \"b\" not found"},
      {Skeleton(R"([{"name": "root", "parent": "root"}])", "[]", "{}"), "Bone name \"root\" not found"},
      {Skeleton(bones, R"([{"name": "s"}])", "{}"), "Bone name \"\" not found"},
      {Skeleton(bones, OneSlot, OneRegion, R"({"walk": {"bones": {"b": {"rotate": [{"time": 1, "angle": 5},
          {"time": 0.5, "angle": 6}]}}}})"),
       "Timeline must have increasing time values"},
      {Skeleton(bones, OneSlot, OneRegion, R"({"walk": {"bones": {"x": {}}}})"), "Bone name \"x\" not found"},
      {Skeleton(bones, OneSlot, OneRegion, R"({"walk": {"slots": {"x": {}}}})"), "Slot name \"x\" not found"},
      {Skeleton(bones, OneSlot, OneRegion, R"({"walk": {"draworder": [{"offsets": [{"slot": "x"}]}]}})"),
       "Slot name \"x\" not found"},
      {Skeleton(bones, OneSlot, OneRegion, R"({"walk": {"drawOrder": [{"time": 1}, {"time": 0}]}})"),
       "Timeline must have increasing time values"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Json);
    // The loader adds the model's URL to the message of each of these errors, so the table holds
    // only the part that differs.
    EXPECT_EQ(LoadError(c.Json), c.Error + " (inside " + UrlForDisplay(Url("model.json")) + ")");
  }
}

TEST_F(X3DLoadInternalSpine, BadColorIsAConversionError) {
  // The colour fails while a text is converted, which raises EConvertError. That type does not get
  // the " (inside ...)" ending.
  EXPECT_EQ(LoadError<EConvertError>(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "color": "red"}])", OneRegion)),
            "Invalid color hex string: \"red\"");
}

// ---------------------------------------------------------------------------------------------
// Attachments

TEST_F(X3DLoadInternalSpine, RegionQuad) {
  // Position, rotation and scale of the attachment go to its transform, while width and height
  // shape the quad around the origin. The quad of 100 x 50 thus has corners at (±50, ±25), and the
  // left-out scaleY counts as 1.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(
      TwoBones, OneSlot,
      R"({"default": {"s": {"a": {"x": 3, "y": 4, "scaleX": 2, "rotation": 30, "width": 100, "height": 50}}}})"));
  auto* node = Find<TTransformNode>(*root, "Slot_s_Attachment_a");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(Near(node->FdTranslation->Value(), TVector3(3, 4, 0)));
  EXPECT_TRUE(Near(node->FdScale->Value(), TVector3(2, 1, 1)));
  EXPECT_TRUE(TVector4::Equals(node->FdRotation->Value(), TVector4(0, 0, 1, float(M_PI / 6)), 1e-6f));
  auto* shape = dynamic_cast<TShapeNode*>(node->FdChildren->Items(0));
  ASSERT_NE(shape, nullptr);
  auto* faces = dynamic_cast<TIndexedFaceSetNode*>(shape->FdGeometry->Value());
  ASSERT_NE(faces, nullptr);
  // In X3D a face that is not solid shows from both sides. That matters here, as a negative scale
  // mirrors the quad and turns its back to the viewer.
  EXPECT_FALSE(faces->FdSolid->Value());
  EXPECT_EQ(faces->FdCreaseAngle->Value(), 0);
  // One polygon of four points needs no closing -1 in X3D, so the list holds just the four
  // indexes.
  const TLongIntList& index = faces->FdCoordIndex->Items();
  ASSERT_EQ(index.Count(), 4);
  EXPECT_EQ(std::vector<int32_t>(index.L(), index.L() + 4), (std::vector<int32_t>{0, 1, 2, 3}));
  const TVector3List& p = static_cast<TCoordinateNode*>(faces->FdCoord->Value())->FdPoint->Items();
  ASSERT_EQ(p.Count(), 4);
  EXPECT_TRUE(Near(p[0], TVector3(-50, -25, 0)) && Near(p[1], TVector3(50, -25, 0)) && Near(p[2], TVector3(50, 25, 0)) &&
              Near(p[3], TVector3(-50, 25, 0)));
  auto* material = Find<TUnlitMaterialNode>(*root, "Material_Slot_s_Attachment_a");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(static_cast<TAppearanceNode*>(shape->FdAppearance->Value())->FdMaterial->Value(), material);
}

TEST_F(X3DLoadInternalSpine, MeshTextureCoordinates) {
  // The region covers x 0.25 .. 0.75 and y 0.5 .. 1 of its page; uvs map into it, v down.
  Dir.File("model.atlas", "model.png\nsize: 8, 8\nm\n  xy: 2, 0\n  size: 4, 4\n");
  // The JSON has as many numbers in "vertices" as in "uvs", so they are plain positions in the
  // space of the slot's bone, with no weights.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                                               R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                                                   "vertices": [0, 0, 10, 0, 10, 10, 0, 10],
                                                   "triangles": [0, 1, 2, 2, 3, 0], "hull": 4}}}})"));
  auto* node = Find<TTransformNode>(*root, "Slot_s_Attachment_m");
  ASSERT_NE(node, nullptr);
  auto* set = dynamic_cast<TIndexedTriangleSetNode*>(static_cast<TShapeNode*>(node->FdChildren->Items(0))->FdGeometry->Value());
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->FdNormalPerVertex->Value());
  EXPECT_FALSE(set->FdSolid->Value());
  EXPECT_EQ(set->FdIndex->Items().Count(), 6);
  auto* coord = dynamic_cast<TCoordinateNode*>(set->FdCoord->Value());
  ASSERT_NE(coord, nullptr);
  EXPECT_EQ(coord->Name(), "Coordinate_Slot_s_Attachment_m");
  ASSERT_EQ(coord->FdPoint->Items().Count(), 4);
  EXPECT_TRUE(Near(coord->FdPoint->Items()[2], TVector3(10, 10, 0)));
  // Mesh uvs are relative to the region. The region takes x from 2/8 to 6/8 of the page and its
  // top half, so uv (0, 0) becomes (0.25, 1) and uv (1, 1) becomes (0.75, 0.5). The first row of
  // the image has v 0 in the file but 1 in the texture.
  const TVector2List& uv = static_cast<TTextureCoordinateNode*>(set->FdTexCoord->Value())->FdPoint->Items();
  ASSERT_EQ(uv.Count(), 4);
  EXPECT_TRUE(Near(uv[0], TVector2(0.25f, 1))) << uv[0].ToRawString();
  EXPECT_TRUE(Near(uv[2], TVector2(0.75f, 0.5f))) << uv[2].ToRawString();
  EXPECT_EQ(AllWarnings(), "");
}

TEST_F(X3DLoadInternalSpine, RotatedRegionWarnsForMeshesOnly) {
  Dir.File("model.atlas", "model.png\nsize: 64, 64\nm\n  rotate: true\n  xy: 0, 0\n  size: 8, 8\n");
  // A mesh maps its own uvs into the region, unlike a region quad, whose four corners can simply
  // be reassigned. The same rotated region is therefore loaded once for each kind.
  const std::string mesh = R"({"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1], "vertices": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2]})";
  Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                R"({"default": {"s": {"m": {"width": 8, "height": 8}}}})"));
  EXPECT_EQ(WarningsWith("Atlas region is rotated"), 0);
  Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])", R"({"default": {"s": {"m": )" + mesh + "}}}"));
  // The catcher still holds the warnings of the first load, which had none of this kind, so the
  // one found here comes from the mesh.
  ASSERT_EQ(WarningsWith("Atlas region is rotated, and is used for mesh attachment."), 1);
  for (const auto& w : Catcher.Warnings) {
    if (w.Message.find("Atlas region is rotated") != std::string::npos) {
      EXPECT_EQ(w.Category, "Spine " + UrlForDisplay(Url("model.json")));
    }
  }
}

TEST_F(X3DLoadInternalSpine, WeightedVertices) {
  // 4 uvs and 1 + 4 + 1 + 4 + 1 + 8 + 1 + 4 numbers: 4 vertices, the third on two bones.
  const std::string json = Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                                    R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                                        "triangles": [0, 1, 2, 2, 3, 0],
                                        "vertices": [1, 0, 1, 2, 1,   1, 1, 3, 0, 1,
                                                     2, 0, 1, 1, 0.5, 1, 2, 2, 0.5,   1, 0, 0, 4, 1]}}}})");
  // Each vertex starts with its number of bones, followed by a bone index, x, y and weight for
  // each. That makes 24 numbers against 8 in "uvs", and this difference in length is what marks
  // the mesh as weighted.
  NodeOwner<TX3DRootNode> root = Load(json);
  // Weighted vertices are in skeleton space: the slot hangs from the root bone.
  auto* slot = Find<TTransformNode>(*root, "SlotTransform_s");
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->ParentFieldsCount(), 1);
  EXPECT_EQ(slot->ParentFields(0)->ParentNode(), Find<TTransformNode>(*root, "Bone_root"));
  auto* coord = Find<TCoordinateNode>(*root, "Coordinate_Slot_s_Attachment_m");
  ASSERT_NE(coord, nullptr);
  const TVector3List& p = coord->FdPoint->Items();
  ASSERT_EQ(p.Count(), 4);
  // Bone b is at (5, 0) with scale x 0.5.
  EXPECT_TRUE(Near(p[0], TVector3(1, 2, 0))) << p[0].ToRawString();
  // The point (3, 0) of bone b is scaled to 1.5 and moved by 5, which gives x 6.5.
  EXPECT_TRUE(Near(p[1], TVector3(5 + 1.5f, 0, 0))) << p[1].ToRawString();
  // The vertex is the weighted sum over its bones. The root gives (1, 1) and bone b gives (5 + 0.5
  // * 2, 2) = (6, 2); with half the weight each, the result is (3.5, 1.5).
  EXPECT_TRUE(Near(p[2], TVector3(0.5f * 1 + 0.5f * (5 + 1), 0.5f * 1 + 0.5f * 2, 0))) << p[2].ToRawString();
  EXPECT_TRUE(Near(p[3], TVector3(0, 4, 0))) << p[3].ToRawString();
  EXPECT_EQ(AllWarnings(), "");
}

TEST_F(X3DLoadInternalSpine, BrokenWeights) {
  // One uv and one triangle that repeats the same vertex keep the mesh valid in all other
  // respects, so the outcome depends on the weights alone.
  const auto mesh = [](const std::string& vertices) {
    return Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                    R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0], "triangles": [0, 0, 0],
                        "vertices": )" + vertices + "}}}}");
  };
  // The second vertex claims 3 bones: reading stops with the warning, one vertex read.
  NodeOwner<TX3DRootNode> root = Load(mesh("[1, 0, 1, 2, 1, 3, 0, 0, 0, 1]"));
  EXPECT_EQ(WarningsWith("mesh weights (called \"vertices\" in JSON) do not have enough items (last bonesCount = 3, "
                         "but array does not have enough floats)"),
            1);
  // Three bones need 12 more numbers and only four are left. The vertex before that point is kept.
  EXPECT_EQ(Find<TCoordinateNode>(*root, "Coordinate_Slot_s_Attachment_m")->FdPoint->Items().Count(), 1);
  // No bones: a vertex all the same, with a warning.
  root = Load(mesh("[0, 1, 0, 1, 2, 1]"));
  EXPECT_EQ(WarningsWith("mesh bonesCount is <= 0"), 1);
  // The leading 0 is a vertex of its own that takes a single number. The remaining five numbers
  // form the second vertex, tied to bone 0.
  EXPECT_EQ(Find<TCoordinateNode>(*root, "Coordinate_Slot_s_Attachment_m")->FdPoint->Items().Count(), 2);
  // A bone index out of range is a plain exception: no URL appended.
  for (const char* vertices : {"[1, 2, 0, 0, 1, 1, 1, 1, 1]", "[1, -1, 0, 0, 1, 1, 1, 1, 1]"}) {
    // The skeleton has two bones, so 0 and 1 are the valid indexes and both neighbours of that
    // range are tried. The handler for ESpineReadError stands before the one for its base class;
    // in the other order it would never run, and the wrong type would go unnoticed.
    try {
      Load(mesh(vertices));
      ADD_FAILURE() << "no exception";
    } catch (const ESpineReadError& e) {
      ADD_FAILURE() << e.Message();
    } catch (const Exception& e) {
      // Character 4 of the text is the start of the bone index: a minus sign in "[1, -1" and the
      // digit 2 in "[1, 2".
      EXPECT_EQ(e.Message(), std::string("Invalid bone index in mesh.vertices: ") + (vertices[4] == '-' ? "-1" : "2"));
    }
  }
}

TEST_F(X3DLoadInternalSpine, AttachmentKindsAndWarnings) {
  struct TCase {
    const char* Attachment;
    const char* Warning;
  };
  // None of these problems stops the load. For a path or a clipping shape vertexCount counts
  // points, with two numbers each, and a path expects one length for every three points: 6 points
  // need 2 lengths.
  const TCase cases[] = {
      {R"({"type": "linkedmesh"})", "Spine region (attachment) type \"linkedmesh\" is not supported"},
      {R"({"type": "regionsequence", "width": 1, "height": 1})",
       "Spine region type \"regionsequence\" is for now rendered just like normal \"region\""},
      {R"({"type": "mesh", "uvs": [0, 0, 1], "vertices": [0, 0], "triangles": [0, 0, 0]})",
       "Vector2 list (like uvs or vertices) ends in the middle of the vector."},
      {R"({"type": "mesh", "uvs": [0, 0], "vertices": [0, 0], "triangles": [0, 0]})",
       "Triangles list ends in the middle of the triangle"},
      {R"({"type": "mesh", "uvs": [0, 0], "vertices": [0, 0]})", "Triangles empty, mesh is empty"},
      {R"({"type": "path", "vertexCount": 6, "vertices": [0,0, 1,1, 2,2, 3,3, 4,4, 5,5], "lengths": [1]})",
       "Spine \"path\" attachment has unexpected \"lengths\" count: expected 2, has 1"},
      {R"({"type": "path", "vertexCount": 3, "vertices": [0,0, 1,1], "lengths": [1]})",
       "Spine \"path\" attachment has unexpected \"vertices\" count: expected 3, has 2"},
      {R"({"type": "clipping", "vertexCount": 4, "vertices": [0,0, 1,0, 1,1]})",
       "Spine \"clipping\" attachment has unexpected \"vertices\" count: expected 4, has 3"},
      {R"({"type": "skinnedmesh", "uvs": [0, 0], "vertices": [1, 1, 0, 0, 1], "triangles": [0, 0, 0]})",
       "Region type skinnedmesh may not be supported in future QRE versions, please export your model again from "
       "latest Spine version"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Attachment);
    TWarningCatcher catcher;
    NodeOwner<TX3DRootNode> root = Load(
        Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "x"}])", R"({"default": {"s": {"x": )" + std::string(c.Attachment) + "}}}"));
    // Only the expected message is counted, since a case may bring further warnings; a clipping
    // shape, for one, also reports that it is not fully implemented.
    int found = 0;
    for (const auto& w : catcher.Warnings) found += w.Message == c.Warning;
    EXPECT_EQ(found, 1) << AllWarnings();
    // A linked mesh yields no attachment, so its slot falls back to the same empty group as a slot
    // with an unknown attachment.
    if (std::string_view(c.Attachment).find("linkedmesh") != std::string_view::npos) {
      auto* slotSwitch = Find<TSwitchNode>(*root, "SlotSwitch_s");
      EXPECT_NE(dynamic_cast<TStaticGroupNode*>(slotSwitch->FdChildren->Items(0)), nullptr);
    }
  }
}

TEST_F(X3DLoadInternalSpine, SkinnedMeshInBoneSpace) {
  // The root bone is moved to x 10 so that skeleton space and the root bone's space differ. With
  // the root at the origin, as in WeightedVertices, leaving out the step from one to the other
  // would not show.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(R"([{"name": "root", "x": 10}, {"name": "b", "parent": "root", "x": 5, "scaleX": 0.5}])",
                                               R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                                               R"({"default": {"s": {"m": {"type": "skinnedmesh", "uvs": [0, 0],
                                                   "vertices": [1, 1, 3, 4, 1], "triangles": [0, 0, 0]}}}})"));
  // A vertex weighted to bone b: (3, 4) in b's space is (16.5, 4) in the skeleton, (6.5, 4)
  // in the space of the root bone, which the slot hangs from.
  auto* slot = Find<TTransformNode>(*root, "SlotTransform_s");
  ASSERT_EQ(slot->ParentFieldsCount(), 1);
  EXPECT_EQ(slot->ParentFields(0)->ParentNode(), Find<TTransformNode>(*root, "Bone_root"));
  const TVector3List& p = Find<TCoordinateNode>(*root, "Coordinate_Slot_s_Attachment_m")->FdPoint->Items();
  ASSERT_EQ(p.Count(), 1);
  EXPECT_TRUE(Near(p[0], TVector3(6.5f, 4, 0))) << p[0].ToRawString();
}

TEST_F(X3DLoadInternalSpine, PathBecomesCurve) {
  // A Spine path also stores a handle before its first point and one after its last. Those two are
  // dropped, so 6 stored points leave the 4 control points from (1, 1) to (4, 4).
  NodeOwner<TX3DRootNode> root =
      Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "p"}])",
                    R"({"default": {"s": {"p": {"type": "path", "vertexCount": 6, "lengths": [1, 2],
                        "vertices": [0,0, 1,1, 2,2, 3,3, 4,4, 5,5]}}}})"));
  auto* node = Find<TTransformNode>(*root, "Slot_s_Attachment_p");
  ASSERT_NE(node, nullptr);
  auto* shape = dynamic_cast<TShapeNode*>(node->FdChildren->Items(0));
  ASSERT_NE(shape, nullptr);
  // A path only guides other things in Spine, so the curve is kept in the tree but not drawn.
  EXPECT_FALSE(shape->FdRender->Value());
  auto* curve = dynamic_cast<TNurbsCurveNode*>(shape->FdGeometry->Value());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->FdOrder->Value(), 4);
  EXPECT_EQ(curve->FdTessellation->Value(), 40);
  auto* coord = dynamic_cast<TCoordinateNode*>(curve->FdControlPoint->Value());
  ASSERT_NE(coord, nullptr);
  const TVector3List& p = coord->FdPoint->Items();
  ASSERT_EQ(p.Count(), 4);
  EXPECT_TRUE(Near(p[0], TVector3(1, 1, 0)) && Near(p[3], TVector3(4, 4, 0)));
  // One cubic segment: its knots completed as a piecewise Bezier curve.
  EXPECT_EQ(curve->FdKnot->Items().Count(), 8);
  // A curve of order 4 needs as many knots as control points plus 4, here 8. Four equal knots at
  // each end make the curve start and end exactly in its outer control points.
  if (curve->FdKnot->Items().Count() == 8)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(curve->FdKnot->Items()[i], i < 4 ? 0.0 : 1.0) << i;
  EXPECT_NE(Find<TUnlitMaterialNode>(*root, "Material_Slot_s_Attachment_p"), nullptr);
  EXPECT_EQ(AllWarnings(), "");
}

// Two segments share their middle point (3 x 2 + 1 points, knots 0 0 0 0 1 1 1 2 2 2 2); a
// vertex count the file got wrong leaves the knots empty with a warning, never an exception.
TEST_F(X3DLoadInternalSpine, PathKnotsFollowTheirSegments) {
  NodeOwner<TX3DRootNode> root =
      Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "p"}])",
                    R"({"default": {"s": {"p": {"type": "path", "vertexCount": 9, "lengths": [1, 2, 3],
                        "vertices": [0,0, 1,1, 2,2, 3,3, 4,4, 5,5, 6,6, 7,7, 8,8]}}}})"));
  auto* shape = dynamic_cast<TShapeNode*>(Find<TTransformNode>(*root, "Slot_s_Attachment_p")->FdChildren->Items(0));
  ASSERT_NE(shape, nullptr);
  auto* curve = dynamic_cast<TNurbsCurveNode*>(shape->FdGeometry->Value());
  ASSERT_NE(curve, nullptr);
  // Nine stored points leave 7 control points, and 7 + 4 gives 11 knots. The inner knot 1 appears
  // three times, which makes the curve pass through the point that both segments share.
  const std::vector<double> expected = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2};
  ASSERT_EQ(curve->FdKnot->Items().Count(), int64_t(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(curve->FdKnot->Items()[int64_t(i)], expected[i]) << i;
  EXPECT_EQ(AllWarnings(), "");

  // Seven stored points leave 5 control points, which is not a multiple of 3 plus 1. The two
  // lengths fit 7 / 3 rounded down, so the count of lengths adds no warning of its own.
  root = Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "p"}])",
                       R"({"default": {"s": {"p": {"type": "path", "vertexCount": 7, "lengths": [1, 2],
                           "vertices": [0,0, 1,1, 2,2, 3,3, 4,4, 5,5, 6,6]}}}})"));
  shape = dynamic_cast<TShapeNode*>(Find<TTransformNode>(*root, "Slot_s_Attachment_p")->FdChildren->Items(0));
  ASSERT_NE(shape, nullptr);
  curve = dynamic_cast<TNurbsCurveNode*>(shape->FdGeometry->Value());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->FdKnot->Items().Count(), 0);
  EXPECT_NE(AllWarnings().find("Spine \"path\" attachment: Invalid NURBS curve control points count"), std::string::npos)
      << AllWarnings();
}

TEST_F(X3DLoadInternalSpine, ClippingBecomesPlanes) {
  NodeOwner<TX3DRootNode> root =
      Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "c"}])",
                    R"({"default": {"s": {"c": {"type": "clipping", "vertexCount": 3, "vertices": [0,0, 10,0, 0,10]}}}})"));
  auto* node = Find<TTransformNode>(*root, "Slot_s_Attachment_c");
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->FdChildren->Count(), 3);
  // The polygon is closed: the last edge runs from corner 2 back to corner 0, so three corners
  // give three planes.
  const TVector2 corners[] = {TVector2(0, 0), TVector2(10, 0), TVector2(0, 10)};
  for (int i = 0; i < 3; ++i) {
    auto* clip = dynamic_cast<TClipPlaneNode*>(node->FdChildren->Items(i));
    ASSERT_NE(clip, nullptr);
    const TVector4 plane = clip->FdPlane->Value();
    // The plane stands on the edge P -> Q, upright to the skeleton's plane.
    const TVector2 p = corners[i], q = corners[(i + 1) % 3];
    // A point lies on the plane when x * X + y * Y + z * Z + W is 0. Both ends of the edge are
    // tested with z 0, which pins the plane to that edge.
    for (const TVector2& v : {p, q}) EXPECT_NEAR(plane.X() * v.X() + plane.Y() * v.Y() + plane.W(), 0, 1e-3) << i;
    EXPECT_EQ(plane.Z(), 0) << i;
    // A plane of four zeros would pass the checks above, so the normal must have some length.
    EXPECT_GT(TVector3(plane.X(), plane.Y(), 0).Length(), 0) << i;
  }
  EXPECT_EQ(WarningsWith("Spine \"clipping\" region type is not yet implemented"), 1);
}

// ---------------------------------------------------------------------------------------------
// Animations

TEST_F(X3DLoadInternalSpine, BoneTimelines) {
  // The three timelines of bone b end at different times, and some keys leave out x or y. This
  // exercises both the shared duration and the defaults.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, OneSlot, OneRegion, R"({"walk": {
      "bones": {
        "b": {"translate": [{"time": 0, "x": 10}, {"time": 0.5, "x": 10, "y": 2}, {"time": 1}],
              "scale": [{"time": 0, "x": 2}, {"time": 2, "y": 3}],
              "rotate": [{"time": 0}, {"time": 1, "angle": 0}]},
        "root": {"rotate": [{"time": 0, "angle": 90}]}}}})"));
  auto* timeSensor = Find<TTimeSensorNode>(*root, "walk");
  ASSERT_NE(timeSensor, nullptr);
  // The duration is the latest key time in the whole animation, here the 2 seconds of the scale
  // timeline. Keys of each timeline are divided by it, so the translation key at 0.5 s becomes
  // 0.25.
  EXPECT_EQ(timeSensor->FdCycleInterval->Value(), 2);
  // Exported under its name.
  ASSERT_EQ(root->ExportsCount(), 1);
  bool finished;
  EXPECT_EQ(root->ExportedNames()->Bound("walk", finished), timeSensor);
  auto* bone = Find<TTransformNode>(*root, "Bone_b");
  auto* translate = Find<TPositionInterpolatorNode>(*root, "walk_BoneTimeline_translate_b");
  ASSERT_NE(translate, nullptr);
  EXPECT_EQ(Items(translate->FdKey->Items()), (std::vector<float>{0, 0.25f, 0.5f}));
  const TVector3List& moved = translate->FdKeyValue->Items();
  ASSERT_EQ(moved.Count(), 3);
  // A translation key is added to the setup position, and a left-out value counts as 0. Bone b
  // stands at x 5, so a key with x 10 gives 15 and the empty last key gives 5 again.
  EXPECT_TRUE(Near(moved[0], TVector3(15, 0, 0)) && Near(moved[1], TVector3(15, 2, 0)) && Near(moved[2], TVector3(5, 0, 0)));
  auto* scale = Find<TPositionInterpolatorNode>(*root, "walk_BoneTimeline_scale_b");
  ASSERT_NE(scale, nullptr);
  const TVector3List& scaled = scale->FdKeyValue->Items();
  // A scale key multiplies the setup scale, and a left-out value counts as 1. With 0.5 in the
  // setup, x 2 gives 1, while the second key gives (0.5, 3).
  EXPECT_TRUE(Near(scaled[0], TVector3(1, 1, 1)) && Near(scaled[1], TVector3(0.5f, 3, 1)));
  // A rotation kept at the setup pose builds nothing.
  EXPECT_EQ(Find<TX3DNode>(*root, "walk_BoneTimeline_rotate_b"), nullptr);
  auto* rotate = Find<TOrientationInterpolator2DNode>(*root, "walk_BoneTimeline_rotate_root");
  ASSERT_NE(rotate, nullptr);
  EXPECT_NEAR(rotate->FdKeyValue->Items()[0], M_PI / 2, 1e-6);
  EXPECT_TRUE(Near(rotate->FdAxis->Value(), TVector3(0, 0, 1)));
  // The time sensor drives each interpolator, each drives its field.
  for (TX3DNode* node : {static_cast<TX3DNode*>(translate), static_cast<TX3DNode*>(scale), static_cast<TX3DNode*>(rotate)})
    EXPECT_TRUE(HasRoute(*root, timeSensor, "fraction_changed", node, "set_fraction")) << node->Name();
  EXPECT_TRUE(HasRoute(*root, translate, "value_changed", bone, "set_translation"));
  EXPECT_TRUE(HasRoute(*root, scale, "value_changed", bone, "set_scale"));
  EXPECT_TRUE(HasRoute(*root, rotate, "value_changed", Find<TTransformNode>(*root, "Bone_root"), "set_rotation"));
  // Each of the three interpolators has two routes, one from the time sensor and one to its bone.
  // The rotation of bone b, which builds nothing, adds none.
  EXPECT_EQ(root->RoutesCount(), 6);
  // Root children: navigation, root bone, the time sensor, then the interpolators.
  EXPECT_EQ(root->FdChildren->Items(2), timeSensor);
  // These are the navigation node, the root bone, the time sensor and three interpolators. The
  // interpolators follow their sensor in the list.
  EXPECT_EQ(root->FdChildren->Count(), 6);
}

TEST_F(X3DLoadInternalSpine, SingleKeyWarning) {
  const std::string json = Skeleton(TwoBones, OneSlot, OneRegion, R"({"walk": {"bones": {"b": {"translate": [{"x": 1}]}}}})");
  Load(json);
  // A timeline with one key is accepted silently by default, as such timelines also serve to hold
  // a pose.
  EXPECT_EQ(WarningsWith("has only 1 keyframe"), 0);
  SpineDetailedWarnings = true;
  Load(json);
  EXPECT_EQ(WarningsWith("Timeline on bone \"b\" (animation of translation) has only 1 keyframe."), 1);
}

TEST_F(X3DLoadInternalSpine, Curves) {
  struct TCase {
    const char* Name;
    const char* Version;
    const char* Timeline;  // of bone b
    const char* Node;
    TVector4 Curve;  // of the first key
    const char* Warning;
  };
  // From version 4 on, curve points are absolute times and values. In the first row the values run
  // from 0 to 40, so 10 and 20 become 0.25 and 0.5. With two components one curve serves both by
  // averaging: over 2 seconds, 1 of 4 in x and 3 of 8 in y give (0.25 + 0.375) / 2 = 0.3125. That
  // needs the same times in both; otherwise the segment falls back to linear.
  const TCase cases[] = {
      {"absolute (4.x)", "4.0.31", R"("rotate": [{"curve": [0.25, 10, 0.75, 20]}, {"time": 1, "value": 40}])",
       "walk_BoneTimeline_rotate_b", TVector4(0.25f, 0.25f, 0.75f, 0.5f), ""},
      {"fractions (3.x)", "3.8.99", R"("rotate": [{"curve": [0.25, 10, 0.75, 20]}, {"time": 1, "angle": 40}])",
       "walk_BoneTimeline_rotate_b", TVector4(0.25f, 10, 0.75f, 20), ""},
      {"two components", "4.1", R"("translate": [{"x": 0, "y": 0, "curve": [0.5, 1, 0.75, 2, 0.5, 3, 0.75, 4]},
          {"time": 2, "x": 4, "y": 8}])",
       "walk_BoneTimeline_translate_b", TVector4(0.25f, 0.3125f, 0.375f, 0.5f), ""},
      {"different keys", "4.1", R"("translate": [{"x": 0, "curve": [0.5, 1, 0.75, 2, 0.6, 3, 0.75, 4]},
          {"time": 2, "x": 4, "y": 8}])",
       "walk_BoneTimeline_translate_b", TVector4(0, 0, 1, 1),
       "Curve interpolation of \"bone(2D)\" has different keys for 2 components"},
      {"wrong length", "3.8", R"("scale": [{"x": 2, "curve": [0.5, 1, 0.75]}, {"time": 2, "x": 4}])",
       "walk_BoneTimeline_scale_b", TVector4(0, 0, 1, 1),
       "Curve interpolation of \"bone(2D)\" is an array with 3 elements (expected 4 or 8)"},
      {"stepped", "3.8", R"("translate": [{"x": 2, "curve": "stepped"}, {"time": 2, "x": 4, "curve": [0.1, 0.2, 0.3, 0.4]}])",
       "walk_BoneTimeline_translate_b", TVector4(0, 0, 1, 1), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher catcher;
    NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, OneSlot, OneRegion,
                                                 std::string(R"({"walk": {"bones": {"b": {)") + c.Timeline + "}}}}", c.Version));
    // The lookup uses the common base class, so one table covers the rotation and the position
    // interpolators. Finding the node at all shows that the curved kind was chosen over the plain
    // one.
    auto* node = Find<TAbstractCubicBezierInterpolatorNode>(*root, c.Node);
    ASSERT_NE(node, nullptr);
    const TVector4List& points = node->FdControlPoints->Items();
    ASSERT_EQ(points.Count(), 2);
    EXPECT_TRUE(TVector4::Equals(points[0], c.Curve, 1e-6f)) << points[0].ToRawString();
    // A curve describes the way to the next key, so the last key has none and gets the linear
    // points. In the "stepped" row the last key does carry a curve, and it must not show up here.
    EXPECT_TRUE(TVector4::PerfectlyEquals(points[1], TVector4(0, 0, 1, 1)));
    if (*c.Warning) {
      ASSERT_EQ(catcher.Warnings.size(), 1u);
      EXPECT_EQ(catcher.Warnings[0].Message, c.Warning);
    } else {
      EXPECT_EQ(catcher.Warnings.size(), 0u);
    }
  }
  // A curve array of another count than the keys: linear keys, a plain interpolator.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, OneSlot, OneRegion, R"({"walk": {"bones": {"b": {
      "rotate": [{"curve": [0.25, 10, 0.75, 20]}, 5, {"time": 1, "angle": 40}]}}}})"));
  // The number 5 between the keys is not an object. The array therefore has three entries but only
  // two usable keys, and curves can no longer be matched to keys by position.
  EXPECT_NE(Find<TOrientationInterpolator2DNode>(*root, "walk_BoneTimeline_rotate_b"), nullptr);
  EXPECT_EQ(WarningsWith("Invalid Spine JSON: Curve support requires that timeline JSON count is correct"), 1);
}

TEST_F(X3DLoadInternalSpine, DrawOrderTimeline) {
  // The last slot moves from position 3 to position 1, in front of s0 and behind s1. The slots it
  // passes keep their own z, so it has to fit into the gap between 0 and 0.01.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, DrawOrderSlots(4), R"({"default": {}})", R"({"walk": {"drawOrder": [
      {"time": 0.5, "offsets": [{"slot": "s3", "offset": -2}]}, {"time": 1}]}})"));
  auto* node = Find<TPositionInterpolatorNode>(*root, "walk_DrawOrderTimeline_s3");
  ASSERT_NE(node, nullptr);
  // Between slots 0 and 1 from 0.5 s, back at 3 from 1 s; the values change in steps.
  EXPECT_EQ(Items(node->FdKey->Items()), (std::vector<float>{0.5f, 0.5f, 1, 1}));
  const TVector3List& z = node->FdKeyValue->Items();
  ASSERT_EQ(z.Count(), 4);
  // The setup value of s3 is 3 * 0.01. In the middle of the gap between positions 0 and 1 it is
  // 0.5 * 0.01 = 0.005, and a key without offsets returns it to the setup value.
  const float expected[] = {0.03f, 0.005f, 0.005f, 0.03f};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Near(z[i], TVector3(0, 0, expected[i]), 1e-7f)) << i << ": " << z[i].ToRawString();
  EXPECT_TRUE(HasRoute(*root, node, "value_changed", Find<TTransformNode>(*root, "SlotTransform_s3"), "set_translation"));
  // Only the moved slot has a timeline.
  EXPECT_EQ(Find<TX3DNode>(*root, "walk_DrawOrderTimeline_s1"), nullptr);
}

TEST_F(X3DLoadInternalSpine, DrawOrderRuns) {
  struct TCase {
    const char* Offsets;
    std::vector<std::pair<int, float>> Values;  // slot, new value at the key
    const char* Warning;
  };
  // The values are positions, before the factor 0.01. A slot moved in front of the first goes half
  // a step below 0, one moved behind the last goes half a step above 3. Two neighbours split one
  // gap in thirds: 1/3 and 2/3. An offset that leads past the end, such as 0 + 5 with four slots,
  // leaves the slot where it was.
  const TCase cases[] = {
      {R"([{"slot": "s3", "offset": -3}])", {{3, -0.5f}}, ""},
      {R"([{"slot": "s0", "offset": 3}])", {{0, 3.5f}}, ""},
      // Two moved next to each other share the room between their neighbours.
      {R"([{"slot": "s2", "offset": -1}, {"slot": "s3", "offset": -1}])", {{2, 1.0f / 3}, {3, 2.0f / 3}}, ""},
      {R"([{"slot": "s0", "offset": 5}])", {{0, 0}}, "Animated draworder offset incorrect, goes outside draw order range: slot \"s0\" with draw order 5"},
      {R"([{"slot": "s0", "offset": 1}, {"slot": "s2", "offset": -1}])", {{2, 0.5f}},
       "Animated draworder offset incorrect, multiple slots try to take the same draw order: \"s0\" and \"s2\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Offsets);
    TWarningCatcher catcher;
    NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, DrawOrderSlots(4), R"({"default": {}})",
                                                 std::string(R"({"walk": {"drawOrder": [{"offsets": )") + c.Offsets + "}]}}"));
    for (const auto& [slot, value] : c.Values) {
      auto* node = Find<TPositionInterpolatorNode>(*root, "walk_DrawOrderTimeline_s" + std::to_string(slot));
      ASSERT_NE(node, nullptr) << slot;
      // This key is at time 0, so there is no earlier value to hold and the doubling seen in
      // DrawOrderTimeline does not occur.
      ASSERT_EQ(node->FdKeyValue->Items().Count(), 1);
      EXPECT_NEAR(node->FdKeyValue->Items()[0].Z(), value * 0.01, 1e-7) << slot;
    }
    if (*c.Warning) {
      ASSERT_EQ(catcher.Warnings.size(), 1u);
      EXPECT_EQ(catcher.Warnings[0].Message, c.Warning);
    } else {
      EXPECT_EQ(catcher.Warnings.size(), 0u);
    }
  }
}

TEST_F(X3DLoadInternalSpine, AttachmentTimeline) {
  // The slot starts with "a", and the third key uses "B", which differs from the attachment "b"
  // only in letter case. This tells apart the search in the skins and the search among the entries
  // of the switch.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "a"}])",
                                               R"({"default": {"s": {"a": {"width": 2, "height": 2}, "b": {"width": 4, "height": 4}}}})",
                                               R"({"walk": {"slots": {"s": {"attachment": [{"name": "a"}, {"time": 1, "name": "b"},
                                                   {"time": 2, "name": "B"}]}}}})"));
  auto* slotSwitch = Find<TSwitchNode>(*root, "SlotSwitch_s");
  ASSERT_NE(slotSwitch, nullptr);
  // The setup entry, then one per key: a, a, b, and B, which no skin has.
  ASSERT_EQ(slotSwitch->FdChildren->Count(), 4);
  EXPECT_EQ(slotSwitch->FdChildren->Items(0)->Name(), "Slot_s_Attachment_a");
  // The same node is placed twice rather than copied. Changes to it, such as a colour animation,
  // thus show whichever entry is chosen.
  EXPECT_EQ(slotSwitch->FdChildren->Items(1), slotSwitch->FdChildren->Items(0));
  EXPECT_EQ(slotSwitch->FdChildren->Items(2)->Name(), "Slot_s_Attachment_b");
  EXPECT_EQ(slotSwitch->FdChildren->Items(3)->X3DType(), "StaticGroup");
  auto* sequencer = Find<TIntegerSequencerNode>(*root, "walk_SlotTimeline_attachment_s");
  ASSERT_NE(sequencer, nullptr);
  EXPECT_TRUE(sequencer->FdForceContinuousValue_changed->Value());
  EXPECT_EQ(Items(sequencer->FdKey->Items()), (std::vector<float>{0, 0.5f, 1}));
  // The first entry of each name, ignoring case.
  const TLongIntList& choice = sequencer->FdKeyValue->Items();
  // Key 0 names "a", first found in the setup entry 0. Key 1 names "b" in entry 2. Key 2 names
  // "B", whose own entry is the empty group 3, but the search without regard to case stops at
  // entry 2.
  EXPECT_EQ(std::vector<int32_t>(choice.L(), choice.L() + choice.Count()), (std::vector<int32_t>{0, 2, 2}));
  EXPECT_TRUE(HasRoute(*root, sequencer, "value_changed", slotSwitch, "set_whichChoice"));
}

TEST_F(X3DLoadInternalSpine, ColorTimeline) {
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, OneSlot, OneRegion, R"({"walk": {"slots": {"s": {
      "color": [{"color": "ff000080", "curve": [0.25, 0, 0.75, 1]}, {"time": 1}]}}}})"));
  // A Spine colour key holds colour and opacity together, while the material has separate fields
  // for them. One timeline therefore becomes two interpolators, and the time sensor drives both.
  auto* color = Find<TColorInterpolatorNode>(*root, "walk_SlotTimeline_color_s");
  auto* alpha = Find<TScalarInterpolatorNode>(*root, "walk_SlotTimeline_alpha_s");
  ASSERT_NE(color, nullptr);
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(Near(color->FdKeyValue->Items()[0], TVector3(1, 0, 0)));
  EXPECT_TRUE(Near(color->FdKeyValue->Items()[1], TVector3(1, 1, 1)));
  // The digits 80 are 128 in decimal, so the transparency is 1 - 128/255. The second key names no
  // colour and counts as opaque white, with transparency 0.
  EXPECT_NEAR(alpha->FdKeyValue->Items()[0], 1 - 128.0f / 255, 1e-6);
  EXPECT_EQ(alpha->FdKeyValue->Items()[1], 0);
  auto* material = Find<TUnlitMaterialNode>(*root, "Material_Slot_s_Attachment_a");
  auto* timeSensor = Find<TTimeSensorNode>(*root, "walk");
  EXPECT_TRUE(HasRoute(*root, color, "value_changed", material, "set_emissiveColor"));
  EXPECT_TRUE(HasRoute(*root, alpha, "value_changed", material, "set_transparency"));
  EXPECT_TRUE(HasRoute(*root, timeSensor, "fraction_changed", color, "set_fraction"));
  EXPECT_TRUE(HasRoute(*root, timeSensor, "fraction_changed", alpha, "set_fraction"));
  EXPECT_EQ(AllWarnings(), "");
}

TEST_F(X3DLoadInternalSpine, AnimationsInOrderAndEmpty) {
  NodeOwner<TX3DRootNode> root =
      Load(Skeleton(TwoBones, OneSlot, OneRegion, R"({"zeta": {}, "alpha": {"bones": {"b": {"rotate": [{"time": 0}]}}}, "x": 3})"));
  // Animations keep the order of the file, not that of the alphabet. The member "x" is a number
  // instead of an object and is passed over without stopping the load.
  ASSERT_EQ(root->ExportsCount(), 2);
  EXPECT_EQ(root->Exports(0)->ExportedNodeName, "zeta");
  EXPECT_EQ(root->Exports(1)->ExportedNodeName, "alpha");
  // Without keys the duration is 1.
  for (const char* name : {"zeta", "alpha"}) EXPECT_EQ(Find<TTimeSensorNode>(*root, name)->FdCycleInterval->Value(), 1);
}

TEST_F(X3DLoadInternalSpine, DeformTimeline) {
  const std::string mesh = R"({"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1], "vertices": [0, 0, 10, 0, 10, 10],
                               "triangles": [0, 1, 2]})";
  // The first key has no vertices and so stands for the undeformed mesh. The other two entries
  // name a plain region and an unknown attachment; each brings a warning while the mesh is still
  // animated.
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                                               R"({"default": {"s": {"m": )" + mesh + R"(, "r": {"width": 1, "height": 1}}}})",
                                               R"({"walk": {"deform": {"default": {"s": {
                                                   "m": [{"time": 0}, {"time": 2, "offset": 3, "vertices": [1, 2, 3]}],
                                                   "r": [{"time": 0}],
                                                   "none": [{"time": 0}]}}}}})"));
  auto* node = Find<TCoordinateInterpolatorNode>(*root, "walk_DeformTimeline_s");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Items(node->FdKey->Items()), (std::vector<float>{0, 1}));
  const TVector3List& v = node->FdKeyValue->Items();
  // The interpolator keeps the points of all keys in one list, the complete mesh for each key in
  // turn. Three points at two keys make 6, and the second key starts at index 3.
  ASSERT_EQ(v.Count(), 6);
  EXPECT_TRUE(Near(v[0], TVector3(0, 0, 0)) && Near(v[2], TVector3(10, 10, 0)));
  // Offset 3 adds 1, 2, 3 to the values 3, 4, 5: y of vertex 1, x and y of vertex 2.
  EXPECT_TRUE(Near(v[4], TVector3(10, 1, 0))) << v[4].ToRawString();
  EXPECT_TRUE(Near(v[5], TVector3(12, 13, 0))) << v[5].ToRawString();
  EXPECT_TRUE(HasRoute(*root, node, "value_changed", Find<TCoordinateNode>(*root, "Coordinate_Slot_s_Attachment_m"), "set_point"));
  EXPECT_EQ(WarningsWith("Attachment \"r\" in slot \"s\" cannot be animated using deformation, as it is not a mesh "
                         "attachment, it is TRegionAttachment"),
            1);
  EXPECT_EQ(WarningsWith("Cannot find attachment \"none\" in slot \"s\" to animate using deformation"), 1);
}

TEST_F(X3DLoadInternalSpine, BadDeformTimelines) {
  // The mesh is a single point at (1, 1), so its "vertices" hold two numbers. Every index past 1
  // or below 0 is out of range.
  const auto load = [&](const std::string& keys) {
    return Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                         R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0], "vertices": [1, 1], "triangles": [0, 0, 0]}}}})",
                         R"({"walk": {"deform": {"default": {"s": {"m": )" + keys + "}}}}}"));
  };
  // No keys: nothing to play, with a warning.
  NodeOwner<TX3DRootNode> root = load("[]");
  EXPECT_EQ(Find<TX3DNode>(*root, "walk_DeformTimeline_s"), nullptr);
  EXPECT_EQ(WarningsWith("Deformation of attachment \"m\" in slot \"s\" has no keys, ignored"), 1);
  root = load("{}");
  EXPECT_EQ(WarningsWith("Attachment \"m\" in slot \"s\" cannot be animated: JSON error, expected array"), 1);
  // A value outside the mesh's two numbers.
  for (const char* keys : {R"([{"vertices": [1, 2, 3]}])", R"([{"offset": -1, "vertices": [1]}])"}) {
    SCOPED_TRACE(keys);
    // The bounds are checked at both ends: three numbers from offset 0 go one past the mesh, and
    // an offset of -1 starts before it. Either way reading stops with an error instead of writing
    // outside the array.
    try {
      load(keys);
      ADD_FAILURE() << "no exception";
    } catch (const ESpineReadError& e) {
      EXPECT_EQ(e.Message().find("Deformation of attachment \"m\" in slot \"s\" changes the value "), 0u) << e.Message();
      EXPECT_NE(e.Message().find(", outside the 2 values of the mesh (inside "), std::string::npos) << e.Message();
    }
  }
}

// Bone b (at (5, 0)) turns by 90 degrees in the first second; the mesh has one vertex at
// (10, 0) in b's space.
std::string TurningWeightedMesh(std::string_view rotateKeys, std::string_view deform = {}) {
  // The braces of "turn" and of the whole animations object stay open here. The optional deform
  // part can then follow the bones, and the last line adds the closing "}}".
  std::string animation = std::string(R"({"turn": {"bones": {"b": {"rotate": )") + std::string(rotateKeys) + "}}";
  if (!deform.empty()) animation += R"(, "deform": {"default": {"s": {"m": )" + std::string(deform) + "}}}";
  // The vertices read as one bone, index 1, point (10, 0), weight 1. These are five numbers
  // against two in "uvs", so the mesh counts as weighted.
  return Skeleton(R"([{"name": "root"}, {"name": "b", "parent": "root", "x": 5}])",
                  R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                  R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0], "triangles": [0, 0, 0],
                      "vertices": [1, 1, 10, 0, 1]}}}})",
                  animation + "}}");
}

TEST_F(X3DLoadInternalSpine, WeightedMeshSampling) {
  // The points of a weighted mesh are in skeleton space, so they have to follow the bones. The
  // reader does this by computing the points at a series of times and playing the results back as
  // a coordinate animation.
  NodeOwner<TX3DRootNode> root = Load(TurningWeightedMesh(R"([{"time": 0}, {"time": 1, "angle": 90}])"));
  auto* node = Find<TCoordinateInterpolatorNode>(*root, "turn_WeightedMeshTimeline_0");
  ASSERT_NE(node, nullptr);
  // 0.75 lies, in single precision, just under 0.15 after 0.60, and 0.90 within 0.15 of 1.
  const std::vector<float> keys = Items(node->FdKey->Items());
  // The samples are 0.15 apart, and the animation lasts 1 second, so keys and seconds are the same
  // numbers. The end is always included as the last key, which keeps the final pose exact.
  const double expected[] = {0, 0.15, 0.30, 0.45, 0.60, 1};
  ASSERT_EQ(keys.size(), 6u);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i], expected[i], 1e-6) << i;
  const TVector3List& v = node->FdKeyValue->Items();
  ASSERT_EQ(v.Count(), 6);
  for (size_t i = 0; i < 6; ++i) {
    // The bone turns evenly, so at key t its angle is 90 * t degrees. The point circles the bone
    // at distance 10: it starts at (15, 0) and ends at (5, 10).
    const double angle = 90 * keys[i] * M_PI / 180;
    EXPECT_TRUE(Near(v[int64_t(i)], TVector3(float(5 + 10 * std::cos(angle)), float(10 * std::sin(angle)), 0), 1e-4f))
        << i << ": " << v[int64_t(i)].ToRawString();
  }
  EXPECT_TRUE(HasRoute(*root, node, "value_changed", Find<TCoordinateNode>(*root, "Coordinate_Slot_s_Attachment_m"), "set_point"));
  // The bone timeline itself keeps its own two keys.
  auto* rotate = Find<TOrientationInterpolator2DNode>(*root, "turn_BoneTimeline_rotate_b");
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(rotate->FdKey->Items().Count(), 2);
}

TEST_F(X3DLoadInternalSpine, WeightedMeshEasedAndDeformed) {
  // An ease-in curve turns less than the linear keys at the first samples.
  NodeOwner<TX3DRootNode> root =
      Load(TurningWeightedMesh(R"([{"time": 0, "curve": [0.5, 0, 1, 0.5]}, {"time": 1, "angle": 90}])"));
  auto* node = Find<TCoordinateInterpolatorNode>(*root, "turn_WeightedMeshTimeline_0");
  ASSERT_NE(node, nullptr);
  const TVector3List& v = node->FdKeyValue->Items();
  ASSERT_EQ(v.Count(), 6);
  EXPECT_GT(v[1].Y(), 0);
  // With linear keys the bone would have turned 0.15 * 90 = 13.5 degrees at the first sample,
  // which puts y at about 2.33. The eased curve has to lie between 0 and that, which shows that
  // sampling follows the curve and not just the keys.
  EXPECT_LT(v[1].Y(), float(10 * std::sin(13.5 * M_PI / 180)));
  EXPECT_TRUE(Near(v[5], TVector3(5, 10, 0), 1e-4f)) << v[5].ToRawString();
  // The deformation moves the bone-space point; it is baked, not played by itself.
  root = Load(TurningWeightedMesh(R"([{"time": 0}, {"time": 1, "angle": 90}])",
                                  R"([{"time": 0}, {"time": 1, "vertices": [0, 5]}])"));
  node = Find<TCoordinateInterpolatorNode>(*root, "turn_WeightedMeshTimeline_0");
  ASSERT_NE(node, nullptr);
  // Both animations would write the same coordinate node. Playing the deformation separately would
  // overwrite the sampled points with values in the bone's space.
  EXPECT_EQ(Find<TX3DNode>(*root, "turn_DeformTimeline_s"), nullptr);
  const TVector3List& d = node->FdKeyValue->Items();
  // The deformation is applied before the bone: (10, 0) + (0, 5) = (10, 5), turned by 90 degrees
  // to (-5, 10), moved by 5 to (0, 10).
  EXPECT_TRUE(Near(d[d.Count() - 1], TVector3(0, 10, 0), 1e-4f)) << d[d.Count() - 1].ToRawString();
}

TEST_F(X3DLoadInternalSpine, HugeKeyTimes) {
  // At 0.15 seconds apart, a key at 1e10 seconds would ask for more than 6e10 samples. The limit
  // on samples cuts this down instead of refusing the file.
  ContentLimits().WeightedMeshSamples = 50;
  NodeOwner<TX3DRootNode> root = Load(TurningWeightedMesh(R"([{"time": 0}, {"time": 1e10, "angle": 90}])"));
  auto* node = Find<TCoordinateInterpolatorNode>(*root, "turn_WeightedMeshTimeline_0");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->FdKey->Items().Count(), 50);
  // Even when the samples are cut to 50, the last one stays at the end of the animation, so the
  // final pose is still reached.
  EXPECT_EQ(node->FdKey->Items()[49], 1);
  EXPECT_EQ(WarningsWith("Animation \"turn\" would sample the weighted mesh \"m\" at more than 50 times "
                         "(ContentLimits().WeightedMeshSamples)"),
            1);
  // What the samples would hold is bounded too.
  ResetContentLimits();
  // Twenty seconds at 0.15 apart make over 130 samples, which is more than 100 values even for a
  // mesh of one vertex. Unlike the number of samples, this limit ends the load with an error.
  ContentLimits().BakedAnimationValues = 100;
  const std::string message = LoadError(TurningWeightedMesh(R"([{"time": 0}, {"time": 20, "angle": 90}])"));
  EXPECT_EQ(message.find("Spine animation \"turn\" goes beyond 100 values (ContentLimits().BakedAnimationValues) for "
                         "the animations of one skeleton (inside "),
            0u)
      << message;
}

TEST_F(X3DLoadInternalSpine, WhatAnimationsMakeIsBounded) {
  const std::string inside = " (inside " + UrlForDisplay(Url("model.json")) + ")";
  // Draw-order values grow with keys x slots.
  ContentLimits().BakedAnimationValues = 30;
  // Each key moves a different slot, so all the slots that move need values at the other slots'
  // keys too. A small file can grow quickly in this way.
  EXPECT_EQ(LoadError(Skeleton(TwoBones, DrawOrderSlots(8), R"({"default": {}})", R"({"walk": {"drawOrder": [
      {"offsets": [{"slot": "s0", "offset": 1}]}, {"time": 1, "offsets": [{"slot": "s1", "offset": 1}]},
      {"time": 2, "offsets": [{"slot": "s2", "offset": 1}]}]}})")),
            "Spine animation \"walk\" goes beyond 30 values (ContentLimits().BakedAnimationValues) for the animations of "
            "one skeleton" + inside);
  // Deformations hold every value of the mesh at each key; the count is shared by the
  // animations of the skeleton.
  const std::string deform = R"({"deform": {"default": {"s": {"m": [{}, {"time": 1}, {"time": 2}]}}}})";
  const std::string mesh = Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                                    R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0,0, 1,0, 1,1, 0,1],
                                        "vertices": [0,0, 1,0, 1,1, 0,1], "triangles": [0, 1, 2]}}}})",
                                    R"({"one": )" + deform + R"(, "two": )" + deform + "}");
  // The mesh has 4 points, or 8 numbers, and each animation has 3 keys, which makes 24 values. The
  // first animation fits into 40 and the second reaches 48, so the error names "two" and shows
  // that the count runs on from one animation to the next.
  ContentLimits().BakedAnimationValues = 40;
  EXPECT_EQ(LoadError(mesh), "Spine animation \"two\" goes beyond 40 values (ContentLimits().BakedAnimationValues) "
                             "for the animations of one skeleton" + inside);
  ContentLimits().BakedAnimationValues = 48;
  // Exactly 48 values are allowed: the limit is the highest number that still passes.
  EXPECT_NE(Load(mesh)->FdChildren->Count(), 0);
  // Routes grow with animations x the materials of a slot.
  ResetContentLimits();
  // The attachment timeline needs a route to its sequencer and one to the switch. Colour and alpha
  // need one each from the sensor, and one each to the materials of "a" and "b". That makes 2 + 2
  // + 4 = 8 routes, more than the 5 allowed.
  ContentLimits().ModelRoutes = 5;
  EXPECT_EQ(LoadError(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "a"}])",
                               R"({"default": {"s": {"a": {}, "b": {}}}})",
                               R"({"walk": {"slots": {"s": {"attachment": [{"name": "b"}], "color": [{}]}}}})")),
            "Spine skeleton needs more than 5 routes (ContentLimits().ModelRoutes)" + inside);
  // Bones become nested transforms.
  ResetContentLimits();
  // The root bone is not counted, so b at depth 1 passes and c at depth 2 does not. The limit is
  // the one also used for nesting while parsing, as each bone adds a level to the node tree.
  ContentLimits().ParseNestingDepth = 1;
  EXPECT_EQ(LoadError(Skeleton(R"([{"name": "root"}, {"name": "b", "parent": "root"}, {"name": "c", "parent": "b"}])",
                               "[]", "{}")),
            "Bone \"c\" is nested deeper than 1 bones (ContentLimits().ParseNestingDepth)" + inside);
}

TEST_F(X3DLoadInternalSpine, CurvedDeformation) {
  NodeOwner<TX3DRootNode> root = Load(Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                                               R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0],
                                                   "vertices": [1, 1], "triangles": [0, 0, 0]}}}})",
                                               R"({"walk": {"deform": {"default": {"s": {"m": [
                                                   {"time": 1, "curve": [1.5, 0.2, 2, 0.9]}, {"time": 3}]}}}}})",
                                               "4.0"));
  auto* node = Find<TCubicBezierCoordinateInterpolatorNode>(*root, "walk_DeformTimeline_s");
  ASSERT_NE(node, nullptr);
  // Times mapped into the segment 1 .. 3, values taken as they are.
  const TVector4List& points = node->FdControlPoints->Items();
  ASSERT_EQ(points.Count(), 2);
  // The segment is 2 seconds long and starts at 1, so the time 1.5 becomes (1.5 - 1) / 2 = 0.25
  // and 2 becomes 0.5. A deformation moves many numbers at once, so its curve has no single value
  // range to be divided by.
  EXPECT_TRUE(TVector4::Equals(points[0], TVector4(0.25f, 0.2f, 0.5f, 0.9f), 1e-6f)) << points[0].ToRawString();
  EXPECT_TRUE(TVector4::PerfectlyEquals(points[1], TVector4(0, 0, 1, 1)));
}

TEST_F(X3DLoadInternalSpine, SharedAttachmentColors) {
  // Two slots of one name place the same attachment.
  const auto load = [&](const char* secondColor) {
    // The two slots have the same name but hang from different bones. The attachment is built once
    // under the slot's name, so there is a single material for two colours.
    return Load(Skeleton(TwoBones, std::string(R"([{"name": "s", "bone": "b", "attachment": "a", "color": "ff0000ff"},
        {"name": "s", "bone": "root", "attachment": "a", "color": ")") + secondColor + R"("}])", OneRegion));
  };
  NodeOwner<TX3DRootNode> root = load("00ff00ff");
  EXPECT_EQ(WarningsWith("Attachment \"Slot_s_Attachment_a\" used by multiple slots with different (not opaque white) "
                         "colors. This is not supported, instead make the slot colors to be applied during animations."),
            1);
  // The slot read last wins: the material is green, not the red of the first slot.
  EXPECT_TRUE(Near(Find<TUnlitMaterialNode>(*root, "Material_Slot_s_Attachment_a")->FdEmissiveColor->Value(),
                   TVector3(0, 1, 0)));
  root = load("ff0000ff");
  // The count is still 1 and belongs to the first load. Two slots that agree on the colour bring
  // no warning.
  EXPECT_EQ(WarningsWith("used by multiple slots"), 1);
}

TEST_F(X3DLoadInternalSpine, MeshInStrippedRegion) {
  // The original image was 10 x 10 and 8 x 8 of it are kept, so whitespace was stripped from this
  // region.
  Dir.File("model.atlas", "model.png\nsize: 64, 64\nm\n  xy: 0, 0\n  size: 8, 8\n  orig: 10, 10\n  offset: 1, 1\n");
  const std::string json = Skeleton(TwoBones, R"([{"name": "s", "bone": "b", "attachment": "m"}])",
                                    R"({"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1],
                                        "vertices": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2]}}}})");
  TLogCatcher log;
  // The hint goes to the log and not to the warnings, and only with detailed warnings on. The same
  // catcher watches both loads, so the count goes from 0 to 1.
  Load(json);
  EXPECT_EQ(log.Count("compress whitespace"), 0);
  SpineDetailedWarnings = true;
  Load(json);
  EXPECT_EQ(log.Count("Spine: Slot \"s\" with attachment \"m\" uses \"mesh\" attachment type, and you exported atlas "
                     "with \"compress whitespace\" option selected."),
            1);
}

TEST_F(X3DLoadInternalSpine, NoLeftoversAfterErrors) {
  // An error after attachments, slots and animations were made frees everything (the
  // sanitizer's leak check sees the rest).
  const std::string json = Skeleton(TwoBones, OneSlot, OneRegion,
                                    R"({"walk": {"bones": {"b": {"rotate": [{"time": 0}, {"time": 1, "angle": 1}]}}},
                                        "bad": {"bones": {"b": {"rotate": [{"time": 1}, {"time": 0}]}}}})");
  // Animations are read in the order of the file, so "walk" is built in full before "bad" fails on
  // a time that goes backwards. By then bones, slots, attachments and interpolators exist without
  // having been handed to a caller, so the reader itself has to free them.
  EXPECT_EQ(LoadError(json), "Timeline must have increasing time values (inside " + UrlForDisplay(Url("model.json")) + ")");
}

}  // namespace
}  // namespace ostrel
