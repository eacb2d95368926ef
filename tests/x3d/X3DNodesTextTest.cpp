// The Text component: FontStyle's font choice and warnings, the Text node's proxy (quads over
// the font atlas with their texture coordinates and output events) and its font texture.
#include <gtest/gtest.h>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "ui/OstrelEmbeddedTextureFonts.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelTextureFontData.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Letters and a space, on a 32 x 16 atlas: every letter 4 wide, advancing 5; 'a' and 'c' 6
// high, 'b' and 'W' 8 high, 'd' and 'y' 8 high hanging 2 below the baseline (so a row is 10
// high, 2 of it below the baseline). The space advances 3 and has no image.
std::unique_ptr<TTextureFontData> FixtureFont() {
  using G = TTextureFontData::TGlyph;
  auto glyphs = std::make_unique<TTextureFontData::TGlyphDictionary>();
  TTextureFontData::AddGlyph(*glyphs, 'a', new G{0, 0, 5, 0, 4, 6, 0, 0});
  TTextureFontData::AddGlyph(*glyphs, 'b', new G{0, 0, 5, 0, 4, 8, 5, 0});
  TTextureFontData::AddGlyph(*glyphs, 'c', new G{0, 0, 5, 0, 4, 6, 10, 0});
  TTextureFontData::AddGlyph(*glyphs, 'd', new G{0, 2, 5, 0, 4, 8, 15, 0});
  TTextureFontData::AddGlyph(*glyphs, 'W', new G{0, 0, 5, 0, 4, 8, 20, 0});
  TTextureFontData::AddGlyph(*glyphs, 'y', new G{0, 2, 5, 0, 4, 8, 25, 0});
  TTextureFontData::AddGlyph(*glyphs, ' ', new G{0, 0, 3, 0, 0, 0, 0, 0});
  auto font = TTextureFontData::CreateFromGlyphs(std::move(glyphs), std::make_unique<TGrayscaleImage>(32, 16), 10, true);
  font->UseFallbackGlyph = false;
  return font;
}

class X3DText : public xt::TNodeClassesTest {
protected:
  void SetUp() override {
    xt::TNodeClassesTest::SetUp();
    Font = FixtureFont();
    // The heights of the fixture: 8 above the baseline, 2 below.
    ASSERT_EQ(Font->RowHeight(), 10);
    ASSERT_EQ(Font->Descend(), 2);
  }
  void TearDown() override {
    FontStyleFontDataHook = nullptr;
    xt::TNodeClassesTest::TearDown();
  }
  // Every FontStyle gives the fixture font.
  void UseFixtureFont() {
    TTextureFontData* font = Font.get();
    FontStyleFontDataHook = TFontStyleFontDataEvent::Make([font](TFontStyleNode*, TTextureFontData*& data) { data = font; });
  }
  // A Text of `lines` named "T" with the base URL of a model.
  NodeOwner<TTextNode> Text(std::initializer_list<std::string> lines) {
    NodeOwner<TTextNode> text = TX3DNode::Create<TTextNode>("T", "file:///models/text.x3dv");
    for (const std::string& line : lines) text->FdString->Items().Add(line);
    return text;
  }
  NodeOwner<TQuadSetNode> Proxy(TTextNode& text) {
    std::unique_ptr<TX3DGraphTraverseState> proxyState;
    NodeOwner<TAbstractGeometryNode> proxy = text.Proxy(State, false, proxyState);
    EXPECT_EQ(proxyState, nullptr);
    auto* quads = dynamic_cast<TQuadSetNode*>(proxy.get());
    EXPECT_NE(quads, nullptr);
    return NodeOwner<TQuadSetNode>(quads ? static_cast<TQuadSetNode*>(proxy.release()) : nullptr);
  }
  static const TVector3List& Points(TQuadSetNode& quads) {
    return static_cast<TCoordinateNode*>(quads.FdCoord->Value())->FdPoint->Items();
  }
  static TMultiTextureCoordinateNode* TexCoords(TQuadSetNode& quads) {
    return dynamic_cast<TMultiTextureCoordinateNode*>(quads.FdTexCoord->Value());
  }
  std::unique_ptr<TTextureFontData> Font;
  TX3DGraphTraverseState State;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// FontStyle

TEST_F(X3DText, FamilyTakesTheFirstExactNameAndWarnsForTheOthersBeforeIt) {
  const struct {
    std::vector<std::string> Family;
    TX3DFontFamily Result;
    std::vector<std::string> Warnings;
  } cases[] = {
      {{"Unknown", "SANS"}, TX3DFontFamily::ffSans, {"Font family \"Unknown\" not supported"}},
      {{"sans"}, TX3DFontFamily::ffSerif, {"Font family \"sans\" not supported"}},
      {{"TYPEWRITER", "Unknown"}, TX3DFontFamily::ffTypewriter, {}},
      {{}, TX3DFontFamily::ffSerif, {}},
  };
  for (const auto& c : cases) {
    auto style = TX3DNode::Create<TFontStyleNode>();
    style->FdFamily->Items().Clear();
    for (const std::string& item : c.Family) style->FdFamily->Items().Add(item);
    xt::TWarningCatcher warnings;
    EXPECT_EQ(style->Family(), c.Result) << testing::PrintToString(c.Family);
    EXPECT_EQ(xt::MessagesOf(warnings), c.Warnings) << testing::PrintToString(c.Family);
    for (const xt::TWarning& w : warnings.Warnings) EXPECT_EQ(w.Category, "VRML/X3D");
  }
  // The family and style pick the built-in font.
  auto style = TX3DNode::Create<TFontStyleNode>();
  style->SetFamily(TX3DFontFamily::ffSans);
  style->SetBold(true);
  EXPECT_EQ(style->Font(), TextureFont_DjvSansB_20());
}

TEST_F(X3DText, JustifyWarnsOncePerNodeForEachKind) {
  const struct {
    std::vector<std::string> Justify;
    TX3DFontJustify Major, Minor;
    std::vector<std::string> Warnings;
  } cases[] = {
      {{"middle"}, TX3DFontJustify::fjMiddle, TX3DFontJustify::fjFirst,
       {"Font justify value \"middle\" should be specified in uppercase"}},
      {{"CENTER", "CENTER"}, TX3DFontJustify::fjMiddle, TX3DFontJustify::fjMiddle,
       {"Font justify \"CENTER\" should not be used in VRML >= 2.0, use \"MIDDLE\" instead"}},
      {{"WIDE", "TALL"}, TX3DFontJustify::fjBegin, TX3DFontJustify::fjFirst, {"Font justify \"WIDE\" not supported"}},
  };
  for (const auto& c : cases) {
    // Two nodes: each warns once, however often it is asked.
    for (int node = 0; node < 2; ++node) {
      auto style = TX3DNode::Create<TFontStyleNode>();
      style->FdJustify->Items().Clear();
      for (const std::string& item : c.Justify) style->FdJustify->Items().Add(item);
      xt::TWarningCatcher warnings;
      for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(style->Justify(), c.Major);
        EXPECT_EQ(style->JustifyMinor(), c.Minor);
      }
      EXPECT_EQ(xt::MessagesOf(warnings), c.Warnings) << testing::PrintToString(c.Justify) << " node " << node;
    }
  }
}

TEST_F(X3DText, CustomFontReplacesTheBuiltInOneUntilItIsFreed) {
  auto style = TX3DNode::Create<TFontStyleNode>();
  TTextureFontData* builtIn = style->Font();
  EXPECT_EQ(builtIn, TextureFont_DjvSerif_20());
  auto* custom = new TOstrelFont(nullptr);
  style->SetCustomFont(custom);
  EXPECT_EQ(style->CustomFont(), custom);
  EXPECT_EQ(style->Font(), builtIn) << "a font without data does not replace it";
  custom->Load(FixtureFont().release(), true, false);
  EXPECT_EQ(style->Font(), custom->FontData());
  // The hook is asked only when no custom font gives the data.
  int hookCalls = 0;
  FontStyleFontDataHook = TFontStyleFontDataEvent::Make([&](TFontStyleNode*, TTextureFontData*&) { ++hookCalls; });
  style->Font();
  EXPECT_EQ(hookCalls, 0);
  delete custom;
  EXPECT_EQ(style->CustomFont(), nullptr);
  EXPECT_EQ(style->Font(), builtIn);
  EXPECT_EQ(hookCalls, 1);
}

// ---------------------------------------------------------------------------------------------
// Text

TEST_F(X3DText, ProxyIsAQuadSetWithAtlasAndGeneratedCoordinates) {
  UseFixtureFont();
  auto text = Text({"ab", "c d"});
  text->FdSolid->SetValue(true);
  NodeOwner<TQuadSetNode> quads = Proxy(*text);
  ASSERT_TRUE(quads);
  EXPECT_EQ(quads->Name(), "T");
  EXPECT_EQ(quads->BaseUrl(), "file:///models/text.x3dv");
  EXPECT_TRUE(quads->FdSolid->Value());
  // Four glyphs with images: the space moves the pen and adds no quad. Without a FontStyle:
  // size 1 (a scale of 1 / 10), BEGIN and FIRST: the first pen at 0 0, the next line a row
  // (1) lower.
  const TVector3List& points = Points(*quads);
  ASSERT_EQ(points.Count(), 16);
  const float s = 0.1f;
  const struct {
    int Index;
    TVector3 Point;
  } corners[] = {
      {0, {-0.5f * s, -0.5f * s, 0}},           // 'a' left bottom
      {2, {4.5f * s, 6.5f * s, 0}},             // 'a' right top
      {4, {4.5f * s, -0.5f * s, 0}},            // 'b' starts one advance (5) later
      {6, {9.5f * s, 8.5f * s, 0}},             // 'b' is 8 high
      {8, {-0.5f * s, -10.5f * s, 0}},          // 'c' on the second line
      {12, {7.5f * s, -12.5f * s, 0}},          // 'd' after 'c' and the space (5 + 3), 2 below
  };
  for (const auto& c : corners) {
    EXPECT_NEAR(points[c.Index][0], c.Point[0], 1e-6) << c.Index;
    EXPECT_NEAR(points[c.Index][1], c.Point[1], 1e-6) << c.Index;
    EXPECT_EQ(points[c.Index][2], 0) << c.Index;
  }
  TMultiTextureCoordinateNode* texCoords = TexCoords(*quads);
  ASSERT_NE(texCoords, nullptr);
  ASSERT_EQ(texCoords->FdTexCoord->Count(), 2);
  auto* atlas = dynamic_cast<TTextureCoordinateNode*>(texCoords->FdTexCoord->Items(0));
  auto* generated = dynamic_cast<TTextureCoordinateNode*>(texCoords->FdTexCoord->Items(1));
  ASSERT_TRUE(atlas && generated);
  ASSERT_EQ(atlas->FdPoint->Count(), 16);
  // 'b' lies at 5 0 in the 32 x 16 atlas.
  EXPECT_FLOAT_EQ(atlas->FdPoint->Items()[4][0], 4.5f / 32);
  EXPECT_FLOAT_EQ(atlas->FdPoint->Items()[6][1], 8.5f / 16);
  // The generated coordinates: 0 .. 1 over one row from the first line's start.
  ASSERT_EQ(generated->FdPoint->Count(), 16);
  EXPECT_NEAR(generated->FdPoint->Items()[6][0], 0.95f, 1e-6);
  EXPECT_NEAR(generated->FdPoint->Items()[8][1], -1.05f, 1e-6);
}

TEST_F(X3DText, ProxyTakesTheTextsOwnTextureCoordinates) {
  UseFixtureFont();
  auto text = Text({"ab"});
  auto generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
  text->FdTexCoord->SetValue(generator.get());
  NodeOwner<TQuadSetNode> quads = Proxy(*text);
  ASSERT_EQ(TexCoords(*quads)->FdTexCoord->Count(), 2);
  EXPECT_EQ(TexCoords(*quads)->FdTexCoord->Items(1), generator.get());

  // The items of a multiple generated coordinate, after the atlas.
  auto multiple = TX3DNode::Create<TMultiGeneratedTextureCoordinateNode>();
  auto projected = TX3DNode::Create<TProjectedTextureCoordinateNode>();
  multiple->FdTexCoord->Add(generator.get());
  multiple->FdTexCoord->Add(projected.get());
  text->FdTexCoord->SetValue(multiple.get());
  quads = Proxy(*text);
  TMultiTextureCoordinateNode* texCoords = TexCoords(*quads);
  ASSERT_EQ(texCoords->FdTexCoord->Count(), 3);
  EXPECT_TRUE(texCoords->FdTexCoord->Items(0)->Is<TTextureCoordinateNode>());
  EXPECT_EQ(texCoords->FdTexCoord->Items(1), generator.get());
  EXPECT_EQ(texCoords->FdTexCoord->Items(2), projected.get());
}

TEST_F(X3DText, MaxDisplayCharsCountsCodePointsOverAllLines) {
  UseFixtureFont();
  const struct {
    int32_t MaxDisplayChars;
    int64_t Glyphs;
  } cases[] = {{3, 3}, {0, 0}, {-1, 4}, {2, 2}, {4, 4}, {100, 4}};
  for (const auto& c : cases) {
    auto text = Text({"ab", "cd"});
    text->FdMaxDisplayChars->SetValue(c.MaxDisplayChars);
    NodeOwner<TQuadSetNode> quads = Proxy(*text);
    EXPECT_EQ(Points(*quads).Count(), 4 * c.Glyphs) << c.MaxDisplayChars;
  }
}

TEST_F(X3DText, ProxyInASceneSendsOriginAndBounds) {
  UseFixtureFont();
  auto text = Text({"ab", "a b", "c"});  // 10, 13 and 5 pixels wide
  auto style = TX3DNode::Create<TFontStyleNode>();
  style->FdSize->SetValue(2.5f);  // a scale of 0.25
  style->FdSpacing->SetValue(1.5f);
  text->FdFontStyle->SetValue(style.get());
  xt::TRecordingEventsEngine scene;
  text->SetScene(&scene);
  std::vector<std::string> sent;
  xt::RecordSent({text->EventOrigin, text->EventLineBounds, text->EventTextBounds}, sent);
  const struct {
    std::vector<std::string> Justify;
    std::vector<std::string> Sent;
  } cases[] = {
      // A row is 10 x 1.5 x 0.25 = 3.75; the lines 2.5, 3.25 and 1.25 wide.
      {{"BEGIN", "FIRST"},
       {"origin=0 -3.75 0", "lineBounds=[\r\n\t2.5 3.75,\r\n\t3.25 3.75,\r\n\t1.25 3.75,\r\n]", "textBounds=3.25 11.25"}},
      {{"MIDDLE", "MIDDLE"},
       {"origin=-1.625 -5.625 0", "lineBounds=[\r\n\t2.875 3.75,\r\n\t3.25 3.75,\r\n\t2.25 3.75,\r\n]",
        "textBounds=3.25 11.25"}},
      {{"END", "END"},
       {"origin=-3.25 -11.25 0", "lineBounds=[\r\n\t3.25 3.75,\r\n\t3.25 3.75,\r\n\t3.25 3.75,\r\n]",
        "textBounds=3.25 11.25"}},
      {{"FIRST", "BEGIN"},
       {"origin=0 0 0", "lineBounds=[\r\n\t2.5 3.75,\r\n\t3.25 3.75,\r\n\t1.25 3.75,\r\n]", "textBounds=3.25 11.25"}},
  };
  for (const auto& c : cases) {
    style->FdJustify->Items().Clear();
    for (const std::string& item : c.Justify) style->FdJustify->Items().Add(item);
    sent.clear();
    Proxy(*text);
    ASSERT_EQ(sent.size(), 3u) << testing::PrintToString(c.Justify);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i], c.Sent[i]) << testing::PrintToString(c.Justify);
  }
  text->SetScene(nullptr);
  sent.clear();
  Proxy(*text);
  EXPECT_TRUE(sent.empty()) << "outside a scene nothing is sent";
}

TEST_F(X3DText, FontTextureIsSharedThroughTheCacheAndGivenBack) {
  UseFixtureFont();
  auto a = Text({"ab"});
  auto b = Text({"cd"});
  auto style = TX3DNode::Create<TFontStyleNode>();
  style->FdBlending->SetValue(false);
  b->FdFontStyle->SetValue(style.get());
  TAbstractTextureNode* textureA = a->FontTexture();
  ASSERT_NE(textureA, nullptr);
  EXPECT_EQ(a->FontTexture(), textureA) << "kept in the node";
  EXPECT_EQ(textureA->AlphaChannelFinal(), TAlphaChannel::acBlending) << "blending without a FontStyle";
  TAbstractTextureNode* textureB = b->FontTexture();
  EXPECT_NE(textureB, textureA) << "another blending mode";
  EXPECT_EQ(textureB->AlphaChannelFinal(), TAlphaChannel::acTest);
  auto c = Text({"x"});
  EXPECT_EQ(c->FontTexture(), textureA) << "the same font and mode share one texture";
  EXPECT_EQ(X3DCache().CachedFontTexturesCount(), 2);
  c->FontTextureFree();
  EXPECT_EQ(X3DCache().CachedFontTexturesCount(), 2) << "a still holds its texture";
  a->FontTextureFree();
  EXPECT_EQ(X3DCache().CachedFontTexturesCount(), 1) << "the last holder gave it back";
  // After a font change the next request loads again.
  EXPECT_NE(a->FontTexture(), nullptr);
  EXPECT_EQ(X3DCache().CachedFontTexturesCount(), 2);
  a.reset();
  c.reset();
  b.reset();
  EXPECT_EQ(X3DCache().CachedFontTexturesCount(), 0) << "destroyed texts give theirs back";

  // Without a font there is no texture.
  FontStyleFontDataHook = TFontStyleFontDataEvent::Make([](TFontStyleNode*, TTextureFontData*& data) { data = nullptr; });
  EXPECT_EQ(Text({"x"})->FontTexture(), nullptr);
}

TEST_F(X3DText, TheEmbeddedSerifFontLaysOutAText) {
  auto text = Text({"Hello, world", "Ostrel"});
  EXPECT_EQ(text->Font(), TextureFont_DjvSerif_20());
  NodeOwner<TQuadSetNode> quads = Proxy(*text);
  // Every character but the space has an image.
  EXPECT_EQ(Points(*quads).Count(), 4 * 17);
  TBox3D box = CalculateBoundingBox(Points(*quads));
  const TBox3D declared = text->LocalBoundingBox(State, nullptr, nullptr);
  // The quads stay within the text's box grown by the half pixel around each glyph.
  const float pixel = 1.0f / float(text->Font()->RowHeight());
  for (int axis = 0; axis < 2; ++axis) {
    EXPECT_GE(box.Data[0][axis], declared.Data[0][axis] - pixel) << axis;
    EXPECT_LE(box.Data[1][axis], declared.Data[1][axis] + pixel) << axis;
  }
  EXPECT_NEAR(box.Data[0][0], -0.5f * pixel, 3 * pixel) << "the first glyph starts at the pen";
  // Given the proxy, the text's box is that of its quads.
  const TBox3D proxied = text->LocalBoundingBox(State, quads.get(), nullptr);
  for (int corner = 0; corner < 2; ++corner)
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(proxied.Data[corner][axis], box.Data[corner][axis]);
}
