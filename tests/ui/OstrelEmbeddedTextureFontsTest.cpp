/*
 * Checks the embedded faces against a table of their cell packing, then prints a word with one of
 * them. The first test walks the table, calls each getter twice and expects the holder's creation
 * count to rise by one, so the second call has to reuse the data of the first. Built faces are
 * shared by the whole process, so both tests end by finalizing them and the first also starts that
 * way. The second test draws into an image in memory and compares the inked columns and rows with
 * known glyph boxes.
 */
#include "ui/OstrelEmbeddedTextureFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ui/OstrelFonts.h"

using namespace ostrel;
using ostrel::internal_embeddedfont::TEmbeddedFont;

namespace {

// One row per face. Getter and Holder must belong to the same face, because the test calls one and
// reads the creation count from the other.
struct TFaceCase {
  const char* Module;
  TTextureFontData* (*Getter)();
  TEmbeddedFont& (*Holder)();
  // CellsARow is the number of whole cells that fit in the 256 pixel wide image: 256 / 22 gives
  // 11, 256 / 15 gives 17 and 256 / 26 gives 9.
  uint32_t CellWidth, CellHeight, CellsARow;
  bool Mono;
};

const TFaceCase Faces[] = {
    {"OstrelTextureFont_DjvSans_20", TextureFont_DjvSans_20, internal_embeddedfont::OstrelTextureFont_DjvSans_20_Font, 22, 22, 11, false},
    {"OstrelTextureFont_DjvSansB_20", TextureFont_DjvSansB_20, internal_embeddedfont::OstrelTextureFont_DjvSansB_20_Font, 24, 22, 10, false},
    {"OstrelTextureFont_DjvSansO_20", TextureFont_DjvSansO_20, internal_embeddedfont::OstrelTextureFont_DjvSansO_20_Font, 22, 22, 11, false},
    {"OstrelTextureFont_DjvSansBO_20", TextureFont_DjvSansBO_20, internal_embeddedfont::OstrelTextureFont_DjvSansBO_20_Font, 23, 22, 11, false},
    {"OstrelTextureFont_DjvMono_20", TextureFont_DjvMono_20, internal_embeddedfont::OstrelTextureFont_DjvMono_20_Font, 15, 22, 17, true},
    {"OstrelTextureFont_DjvMonoB_20", TextureFont_DjvMonoB_20, internal_embeddedfont::OstrelTextureFont_DjvMonoB_20_Font, 15, 22, 17, true},
    {"OstrelTextureFont_DjvMonoO_20", TextureFont_DjvMonoO_20, internal_embeddedfont::OstrelTextureFont_DjvMonoO_20_Font, 18, 22, 14, true},
    {"OstrelTextureFont_DjvMonoBO_20", TextureFont_DjvMonoBO_20, internal_embeddedfont::OstrelTextureFont_DjvMonoBO_20_Font, 18, 22, 14, true},
    {"OstrelTextureFont_DjvSerif_20", TextureFont_DjvSerif_20, internal_embeddedfont::OstrelTextureFont_DjvSerif_20_Font, 23, 22, 11, false},
    {"OstrelTextureFont_DjvSerifB_20", TextureFont_DjvSerifB_20, internal_embeddedfont::OstrelTextureFont_DjvSerifB_20_Font, 26, 22, 9, false},
    {"OstrelTextureFont_DjvSerifI_20", TextureFont_DjvSerifI_20, internal_embeddedfont::OstrelTextureFont_DjvSerifI_20_Font, 24, 23, 10, false},
    {"OstrelTextureFont_DjvSerifBI_20", TextureFont_DjvSerifBI_20, internal_embeddedfont::OstrelTextureFont_DjvSerifBI_20_Font, 26, 23, 9, false},
};

}  // namespace

TEST(OstrelEmbeddedTextureFonts, EveryFaceBuildsOnceWithItsPacking) {
  // A face left built by another test would be returned as it is, and its count would not rise by
  // one below.
  FinalizeOstrelEmbeddedTextureFonts();
  // The counts run from the start of the process: earlier tests may have built faces already.
  const int firstFaceBefore = Faces[0].Holder().AtlasCreations();
  for (const TFaceCase& f : Faces) {
    SCOPED_TRACE(f.Module);
    const int before = f.Holder().AtlasCreations();
    TTextureFontData* font = f.Getter();
    EXPECT_EQ(f.Getter(), font);
    EXPECT_EQ(f.Holder().AtlasCreations(), before + 1);
    EXPECT_EQ(font->URL(), std::string("embedded-font:/") + f.Module);
    EXPECT_EQ(font->Size(), 20u);
    EXPECT_TRUE(font->AntiAliased());
    ASSERT_EQ(font->Image()->Width(), 256u);
    EXPECT_TRUE(font->Image()->TreatAsAlpha);
    // Cells in code order, the space in cell 0.
    EXPECT_EQ(font->Glyph(' ', false)->Width, 0u);
    // '!' has code 33, one after the space, so it sits in cell 1 and starts one cell width to the
    // right.
    EXPECT_EQ(font->Glyph('!', false)->ImageX, f.CellWidth);
    // The first cell of the second row. With 11 cells a row that is code 32 + 11 = 43, expected at
    // x 0 and one cell height down.
    const TTextureFontData::TGlyph* rowStart = font->Glyph(32 + f.CellsARow, false);
    EXPECT_EQ(rowStart->ImageX, 0u);
    EXPECT_EQ(rowStart->ImageY, f.CellHeight);
    EXPECT_EQ(font->Glyph(233, false), nullptr);  // outside 32..126
    // The starting values lie beyond the advances expected below, so the first glyph replaces
    // both.
    int32_t minAdvance = 1000, maxAdvance = 0;
    for (uint32_t c = 32; c <= 126; ++c) {
      minAdvance = std::min(minAdvance, font->Glyph(c, false)->AdvanceX);
      maxAdvance = std::max(maxAdvance, font->Glyph(c, false)->AdvanceX);
      EXPECT_EQ(font->Glyph(c, false)->AdvanceY, 0);
    }
    // A fixed-width face has the same advance for each character, so minimum and maximum must meet
    // at 12; the others only have to stay within 6 to 22.
    if (f.Mono) {
      EXPECT_EQ(minAdvance, 12);
      EXPECT_EQ(maxAdvance, 12);
    } else {
      EXPECT_GE(minAdvance, 6);
      EXPECT_LE(maxAdvance, 22);
    }
  }
  FinalizeOstrelEmbeddedTextureFonts();
  FinalizeOstrelEmbeddedTextureFonts();  // nothing left: still fine
  EXPECT_NE(TextureFont_DjvSans_20(), nullptr);  // built again
  // One build came from the loop and one from the call after finalizing, hence two more than at
  // the start.
  EXPECT_EQ(Faces[0].Holder().AtlasCreations(), firstFaceBefore + 2);
  FinalizeOstrelEmbeddedTextureFonts();
}

TEST(OstrelEmbeddedTextureFonts, DefaultFontPrintsHelloIntoAnImage) {
  TOstrelFont font(nullptr);
  font.Load(TextureFont_DjvSans_20(), false, true);
  EXPECT_EQ(font.Size(), 20);
  TRGBAlphaImage image(64, 32);
  image.Clear(TVector4{0, 0, 0, 0});
  font.TargetImage = &image;
  font.Print(2, 10, TOstrelColor{1, 1, 1, 1}, "Hello");
  // Ink (red above 0) per column and the rows it spans.
  std::vector<bool> column(64, false);
  // Both limits start on the wrong side, so an image without ink keeps 99 and 0 and fails the
  // checks on rows 11 and 25.
  uint32_t bottom = 99, top = 0;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      if (image.PixelPtr(x, y)->Data[0] != 0) {
        column[x] = true;
        bottom = std::min(bottom, y);
        top = std::max(top, y);
      }
  // Glyph boxes from the pen at x 2: H 3..15, e 18..28, l 30..32, l 36..38, o 42..52; the
  // capitals and "l" span rows 11..25.
  const std::pair<int, int> boxes[] = {{3, 15}, {18, 28}, {30, 32}, {36, 38}, {42, 52}};
  // One character per column, so a mismatch prints both patterns and shows which columns differ.
  std::string inked, expected;
  for (int x = 0; x < 64; ++x) {
    inked += column[x] ? '#' : '.';
    bool inBox = false;
    for (auto [a, b] : boxes) inBox = inBox || (x >= a && x <= b);
    expected += inBox ? '#' : '.';
  }
  EXPECT_EQ(inked, expected);
  EXPECT_EQ(bottom, 11u);
  EXPECT_EQ(top, 25u);
  // The pen advances of H, e, l, l and o, 51 in all. They also give the boxes above: after H the
  // pen is at 2 + 15 = 17 and the box of e starts at 18.
  EXPECT_EQ(font.TextWidth("Hello"), 15 + 12 + 6 + 6 + 12);
  FinalizeOstrelEmbeddedTextureFonts();
}
