/*
 * Lays out short marked-up strings with recording fonts and compares the printed runs with the
 * expected text, size, font, colour and height. Both fonts of the fixture append to one shared
 * list, so runs keep their print order when the markup switches between regular and bold. PrintOf
 * empties that list and lays out a new text object, which keeps the cases apart. Warnings are
 * counted through a log capture instead.
 */
#include "ui/OstrelRichText.h"

#include <gtest/gtest.h>

#include "OstrelUITestSupport.h"

using namespace ostrel;
using ostrel::testing_ui::TLogCapture;

namespace {

// 10 pixels per character at size 10; prints record "text@size/bold/alpha".
class TRecordFont : public TOstrelAbstractFont {
public:
  explicit TRecordFont(std::string tag) : TOstrelAbstractFont(nullptr), Tag(std::move(tag)) { SetSize(10); }
  std::string Tag;
  std::vector<std::string>* Out = nullptr;
  bool FontLoaded() override { return true; }
  void Print(float, float y, const TOstrelColor& c, std::string_view s) override {
    // Red and alpha share one number, red times 1000 plus alpha: opaque black gives 255, and
    // #ff000080 gives 255 * 1000 + 128 = 255128.
    Out->push_back(Format("%s@%g/%s/%d/y%g", std::string(s), double(RoundInt(Size() * 1000)) / 1000, Tag, RoundInt(c[0] * 255) * 1000 + RoundInt(c[3] * 255), y));
  }
  float TextWidth(std::string_view s) override { return Size() * float(UTF8Length(s)); }
  float TextHeight(std::string_view) override { return Size(); }
  float TextHeightBase(std::string_view) override { return Size(); }
  TVector2 TextMove(std::string_view s) override { return Vector2(TextWidth(s), 0); }
};

struct TRich : ::testing::Test {
  std::vector<std::string> Out;
  TRecordFont Regular{"r"}, Bold{"b"};
  TOstrelFontFamily Family{nullptr};
  TRich() {
    Regular.Out = Bold.Out = &Out;
    Family.SetRegular(&Regular);
    Family.SetBold(&Bold);
  }
  std::vector<std::string> PrintOf(const std::string& text, int64_t maxChars = -1) {
    Out.clear();
    TRichText r(&Family, text, true);
    r.Print(0, 0, Vector4(0, 0, 0, 1), 0, THorizontalPosition::hpLeft, maxChars);
    return Out;
  }
};

}  // namespace

TEST_F(TRich, MarkupTable) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Expected;
  } cases[] = {
      {"a<B>b</b>c", {"a@10/r/255/y0", "b@10/b/255/y0", "c@10/r/255/y0"}},
      {"x &lt;y&gt; &nbsp;", {"x @10/r/255/y0", "<@10/r/255/y0", "y@10/r/255/y0", ">@10/r/255/y0", " &nbsp;@10/r/255/y0"}},
      {"<font color=\"#ff000080\">r</font>", {"r@10/r/255128/y0"}},
      {"<font color=\"#ff00\">r", {"<font color=\"#ff00\">r@10/r/255/y0"}},
      {"<small><small>x</small></small>y", {"x@6.806/r/255/y0", "y@10/r/255/y0"}},
      {"<font size=\"150%\">x</font>", {"x@15/r/255/y0"}},
      {"<font size=\"9\">x</font>", {"x@21.587/r/255/y0"}},
      {"one<p>two", {"one@10/r/255/y20", "two@10/r/255/y0"}},
      {"a<!-- hidden -->b", {"a@10/r/255/y0", "@10/r/255/y0", "b@10/r/255/y0"}},  // a comment is an empty run
  };
  for (const TCase& c : cases) EXPECT_EQ(PrintOf(c.Text), c.Expected) << c.Text;
  TRichText br(&Family, "one<br/>two", true);
  EXPECT_EQ(br.Count(), 2);
  TRichText p(&Family, "one<p>two", true);
  // The paragraph adds an empty line between the two texts, which is why the table has "one" at
  // y20 rather than y10.
  EXPECT_EQ(p.Count(), 3);
}

TEST_F(TRich, LimitsWrapAndWarnings) {
  TLogCapture log;
  // Characters are counted across lines and the break costs nothing: "abc" uses 3 of the 5, which
  // leaves "de".
  EXPECT_EQ(PrintOf("abc<br>defg", 5), (std::vector<std::string>{"abc@10/r/255/y10", "de@10/r/255/y0"}));
  TRichText r(&Family, "aaa bbb", true);
  r.Wrap(50);
  ASSERT_EQ(r.Count(), 2);
  // Seven characters need 70 pixels, so the text breaks at the space, which then adds nothing to
  // the width.
  EXPECT_EQ(r.Width(), 30);
  TRichText mismatched(&Family, "x</b>", true);
  mismatched.Width();
  mismatched.Width();  // cached: no second pass
  EXPECT_EQ(log.Count("Mismatched </b>"), 1);
  // A colour that is not hexadecimal stays text and warns once, however often it is laid out.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PrintOf("<font color=\"#zz0000\">r").size(), 1u);
  // PrintOf builds a new text object per call, so the memory of the warning has to outlast one
  // object.
  EXPECT_EQ(log.Count("Invalid colour \"zz0000\""), 1);
  TTextLine line(&Family);
  EXPECT_THROW(line.Width(), Exception);
}
