/*
 * Tests font measuring, line breaking, aligned printing, font families and the loading of real
 * font files. Most layout tests use a fake font with round character sizes, so the expected
 * numbers can be worked out by hand and no font file is needed. The fake records what is printed
 * and counts how often it is measured, which shows whether the base class reuses its cached
 * measures. The DejaVu test loads a real font and looks at the pixels it leaves in an image, and
 * the last test covers rejected input.
 */
#include "ui/OstrelFonts.h"

#include <gtest/gtest.h>

#include "OstrelUITestSupport.h"
#include "ui/OstrelRichText.h"

using namespace ostrel;
using ostrel::testing_ui::TLogCapture;

namespace {

// The DejaVu test depends on this file being installed; as FontErrors shows, SetURL throws for a
// path that does not exist.
const std::string DejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Every character is 10 wide per unit of size 10; 'y' and 'g' descend.
class TFakeFont : public TOstrelAbstractFont {
public:
  TFakeFont() : TOstrelAbstractFont(nullptr) {}
  std::vector<std::string> Printed;
  int Measures = 0;
  // Size 0 counts as a scale of 1, the same as size 10; size 20 gives 2.
  float Unit() const { return Size() == 0 ? 1 : Size() / 10; }
  bool FontLoaded() override { return true; }
  void Print(float x, float y, const TOstrelColor&, std::string_view s) override {
    Printed.push_back(Format("%g,%g:%s", x, y, std::string(s)));
  }
  float TextWidth(std::string_view s) override { return 10 * Unit() * float(UTF8Length(s)); }
  float TextHeight(std::string_view s) override {
    // Heights are 14 with a descender and 10 without, times the scale, and 0 for an empty string.
    // At size 20 a text with 'y' is 28 high.
    return (s.find_first_of("yg") != std::string_view::npos ? 14 : 10) * Unit() * (s.empty() ? 0 : 1);
  }
  float TextHeightBase(std::string_view s) override { return s.empty() ? 0 : 10 * Unit(); }
  TVector2 TextMove(std::string_view s) override { return Vector2(TextWidth(s), 0); }
  // Counts the calls and leaves the work to the base class, so Measures tells when cached values
  // were thrown away.
  void Measure(float& a, float& b, float& c) override {
    ++Measures;
    TOstrelAbstractFont::Measure(a, b, c);
  }
};

std::vector<std::string> Lines(const TStringList& l) { return l.ToVector(); }

}  // namespace

TEST(OstrelFontsTest, MeasureOncePerSizeAndPropertyStack) {
  TFakeFont f;
  EXPECT_EQ(f.RowHeight(), 14);  // measured although Size is 0
  // The full height of 14 less the 10 above the baseline. Reading it must not measure again, as
  // the count of 1 on the next line shows.
  EXPECT_EQ(f.Descend(), 4);
  EXPECT_EQ(f.Measures, 1);
  f.SetSize(20);
  EXPECT_EQ(f.RowHeight(), 28);
  EXPECT_EQ(f.Measures, 2);
  // The notification alone drops the cached measures, even though the size is still 20.
  f.FontSizeChanged();
  f.RowHeight();
  EXPECT_EQ(f.Measures, 3);

  f.Outline = 3;
  f.PushProperties();
  f.SetSize(5);
  f.Outline = 0;
  f.PopProperties();
  EXPECT_EQ(f.Size(), 20);
  EXPECT_EQ(f.Outline, 3u);
  // The single push was already popped, so this pop finds an empty stack and must raise instead of
  // changing the font.
  try {
    f.PopProperties();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot do TOstrelAbstractFont.PopProperties, stack empty. Every PopProperties should match previous "
                 "PushProperties");
  }
}

TEST(OstrelFontsTest, BreakLines) {
  TFakeFont f;
  // A character is 10 wide here, so width 50 holds five. "aaa bbb" breaks at its space, which is
  // dropped, while "aaaaaa" at width 30 has no space and is cut after three characters.
  struct TCase {
    std::string Text;
    float Width;
    std::vector<std::string> Expected;
  } cases[] = {
      {"aaa bbb", 50, {"aaa", "bbb"}},
      {"aaaaaa", 30, {"aaa", "aaa"}},
      {"abc", 1, {"a", "b", "c"}},  // narrower than any character: one per line, no endless loop
      {"a  b", 20, {"a", " b"}},  // leading spaces of a continuation remain
      {"", 10, {}},
      {"x\ny", 100, {"x", "y"}},
  };
  for (const TCase& c : cases) {
    TStringList dest;
    f.BreakLines(c.Text, dest, c.Width);
    EXPECT_EQ(Lines(dest), c.Expected) << c.Text;
  }
  // The overload taking a list appends to dest and breaks only what it added: at width 20 "kept"
  // becomes two lines, while the longer line already there stays whole.
  TStringList src;
  src.Add("kept");
  TStringList dest;
  dest.Add("0123456789");  // before firstToBreak: untouched
  f.BreakLines(src, dest, 20);
  EXPECT_EQ(Lines(dest), (std::vector<std::string>{"0123456789", "ke", "pt"}));
}

TEST(OstrelFontsTest, PrintStringsAlignsFromTheLastLine) {
  TFakeFont f;
  TStringList l;
  l.SetText("a\nbb\nccc");
  // The last line is printed at the given y and earlier lines go above it, each by the row height
  // 14 plus the spacing 2, so "a" lands at y 32. Right alignment subtracts the width from x: 100 -
  // 10 = 90 for "a" and 100 - 30 = 70 for "ccc".
  f.PrintStrings(100, 0, White, l, false, 2, THorizontalPosition::hpRight);
  EXPECT_EQ(f.Printed, (std::vector<std::string>{"90,32:a", "80,16:bb", "70,0:ccc"}));
  EXPECT_EQ(f.MaxTextWidth(l), 30);
  EXPECT_EQ(f.MaxTextWidth(l, true), 30);
}

TEST(OstrelFontsTest, FamilyChoosesAndRestoresMembers) {
  TFakeFont regular, bold;
  regular.Outline = 1;
  {
    // The family lives in an inner block so that it is destroyed before its members, which the
    // last line of the test relies on.
    TOstrelFontFamily fam(nullptr);
    EXPECT_EQ(fam.TextWidth("ab"), 0);
    EXPECT_FALSE(fam.FontLoaded());
    fam.SetRegular(&regular);
    fam.UseBold = true;  // no Bold member: Regular
    EXPECT_EQ(fam.ChosenMember(), &regular);
    fam.SetBold(&bold);
    EXPECT_EQ(fam.ChosenMember(), &bold);
    fam.UseBold = false;
    fam.SetSize(20);
    fam.CustomizeOutline = true;
    fam.Outline = 5;
    // Two characters of 10 at double scale. The family's size and outline apply to the member
    // during the call only, so the member must have its own values back afterwards.
    EXPECT_EQ(fam.TextWidth("ab"), 40);
    EXPECT_EQ(regular.Size(), 0);
    EXPECT_EQ(regular.Outline, 1u);
    EXPECT_EQ(fam.EffectiveSize(), 20);
    // A member's size change reaches the family's listeners.
    int calls = 0;
    fam.AddFontSizeChangeNotification(TNotifyEvent::Make([&](TObject*) { ++calls; }));
    regular.FontSizeChanged();
    EXPECT_EQ(calls, 1);
    {
      auto* temporary = new TFakeFont;
      fam.SetItalic(temporary);
      delete temporary;  // a freed member is forgotten
      EXPECT_EQ(fam.Italic(), nullptr);
    }
  }
  regular.FontSizeChanged();  // the freed family no longer listens
}

TEST(OstrelFontsTest, DejaVuPrintsHelloIntoImage) {
  TLogCapture log;
  TOstrelFont font(nullptr);
  font.SetURL(DejaVu);
  ASSERT_TRUE(font.FontLoaded());
  EXPECT_EQ(font.Size(), 20);
  EXPECT_EQ(font.OptimalSize(), 20u);
  TRGBAlphaImage image(200, 50);
  image.Clear(TVector4Byte(0, 0, 0, 0));
  font.TargetImage = &image;
  // The pen position is rounded to whole pixels, 10.4 to 10 and 20.6 to 21, and the bounds below
  // count from there.
  font.Print(10.4f, 20.6f, Vector4(1, 0, 0, 1), "Hello");
  // Ink only inside the glyph boxes: from x 10 to 10 + width, around baseline 21.
  float width = font.TextWidth("Hello");
  // The limits start reversed, so an image without any ink leaves inkLeft at 1000 and fails the
  // upper bound of 13.
  int inkLeft = 1000, inkRight = -1, inkTop = -1, inkBottom = 1000;
  for (uint32_t y = 0; y < image.Height(); ++y)
    for (uint32_t x = 0; x < image.Width(); ++x) {
      const TVector4Byte& p = image.PixelPtr(x, y)[0];
      if (p[0] > 0) {
        EXPECT_EQ(p[1], 0);
        inkLeft = std::min<int>(inkLeft, x);
        inkRight = std::max<int>(inkRight, x);
        inkTop = std::max<int>(inkTop, y);
        inkBottom = std::min<int>(inkBottom, y);
      }
    }
  EXPECT_GE(inkLeft, 10);
  EXPECT_LE(inkLeft, 13);
  EXPECT_LE(inkRight, 10 + width);
  EXPECT_GE(inkBottom, 21);  // "Hello" has no descender
  EXPECT_LE(inkTop, 21 + font.TextHeightBase("Hello"));

  // An outline of 2 makes "ab" 8 pixels wider and 4 taller.
  float w = font.TextWidth("ab"), h = font.TextHeight("ab");
  font.Outline = 2;
  // The outline is added on both sides of each character: 2 characters x 2 sides x 2 pixels = 8.
  // The height grows once at the top and once at the bottom, 4 in all.
  EXPECT_EQ(font.TextWidth("ab"), w + 8);
  EXPECT_EQ(font.TextHeight("ab"), h + 4);
  font.Outline = 0;
  font.SetSize(40);
  EXPECT_EQ(font.TextWidth("ab"), 2 * w);
  // The same OptimalSize does not reload; another one reloads and resets Size.
  TTextureFontData* data = font.FontData();
  font.SetOptimalSize(20);
  EXPECT_EQ(font.FontData(), data);
  font.SetOptimalSize(10);
  EXPECT_NE(font.FontData(), data);
  EXPECT_EQ(font.Size(), 10);
  // The image is declared after the font and so is destroyed first; clearing the pointer keeps the
  // font from holding a dead image.
  font.TargetImage = nullptr;
}

TEST(OstrelFontsTest, FontErrors) {
  TOstrelFont font(nullptr);
  EXPECT_THROW(font.SetURL("/no/such/font.ttf"), Exception);
  TOstrelBitmapFont bitmap(nullptr);
  EXPECT_FALSE(bitmap.FontLoaded());
  EXPECT_EQ(bitmap.TextWidth("abc"), 0);
  try {
    bitmap.SetImageColumns(0);
    FAIL();
  } catch (const EInvalidArgument& e) {
    EXPECT_STREQ(e.what(), "ImageColumns of a bitmap font must not be 0");
  }
  EXPECT_THROW(bitmap.SetImageRows(0), EInvalidArgument);
  // The rejected zeros must leave the earlier value in place.
  EXPECT_EQ(bitmap.ImageColumns(), 8u);
}
