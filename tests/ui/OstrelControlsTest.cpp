/*
 * Drives the basic controls with synthetic mouse, key and motion events and compares state, text
 * and layout with sums that can be redone on paper. The fixture puts each control into an 800 x
 * 600 container and keeps ownership of it, while a fake font ten pixels wide per character serves
 * as the UI font, so a caption of three characters measures 30 pixels. Change events are counted
 * to tell user input from assignments in code. The last test works without the fixture and watches
 * what a control does when its custom font is freed.
 */
#include "ui/OstrelControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/OstrelUnicode.h"
#include "glutils/OstrelGLImages.h"
#include "images/OstrelImages.h"
#include "ui/OstrelFonts.h"
#include "OstrelControlsTestFont.h"
#include "OstrelUITestSupport.h"

namespace ostrel {
namespace {

using testing_ui::TTestContainer;

using testing_ui::TFakeFont;

class ControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeOstrelControls();
    SetUIFont(&Font);
  }
  // The font is a member of the fixture, so the global reference is cleared before it is
  // destroyed.
  void TearDown() override { SetUIFont(nullptr); }
  // Inserts `c` at (0, 0) with the given size.
  template <class T>
  T* Add(T* c, float w, float h) {
    c->SetWidth(w);
    c->SetHeight(h);
    // Owned is declared after Container and so is destroyed first: the controls go while the
    // container and the font still exist.
    Owned.emplace_back(c);
    Container.Controls().InsertFront(c);
    return c;
  }
  TFakeFont Font;
  TTestContainer Container{800, 600};
  std::vector<std::unique_ptr<TOstrelUserInterface>> Owned;
};

TInputPressRelease Mouse(float x, float y, uint32_t finger = 0) {
  return InputMouseButton(TVector2(x, y), TOstrelMouseButton::buttonLeft, finger);
}
TInputPressRelease Key(TKey key, std::string_view s, TVector2 at = TVector2(5, 5)) {
  return InputKey(at, key, s);
}

// --- Font base and label ---

TEST_F(ControlsTest, FontIsSourceUnlessCustomised) {
  auto* label = Add(new TOstrelLabel(nullptr), 100, 100);
  EXPECT_EQ(label->Font(), &Font);
  label->SetSmallFont(true);
  label->SetFontScale(3);
  TOstrelAbstractFont* f = label->Font();
  ASSERT_NE(f, &Font);
  EXPECT_FLOAT_EQ(f->Size(), 15);  // 10 x 3 x 0.5
  TFakeFont custom;
  label->SetCustomFont(&custom);
  // Resizing the source font after it was assigned still reaches the label's derived font: 20 x 3
  // x 0.5 = 30.
  custom.SetSize(20);
  EXPECT_FLOAT_EQ(label->Font()->Size(), 30);
}

TEST_F(ControlsTest, LabelPreferredSizeAndWrapping) {
  auto* label = Add(new TOstrelLabel(nullptr), 100, 100);
  label->SetCaption("abc\nde");
  label->SetPadding(2);
  float w = 0, h = 0;
  label->PreferredSize(w, h);
  // Three characters at 10 pixels plus 2 of padding on both sides give 34; two rows of 12, spacing
  // of 2, descend of 3 and the padding give 33.
  EXPECT_FLOAT_EQ(w, 4 + 30);
  EXPECT_FLOAT_EQ(h, 4 + 2 * 12 + 2 + 3);
  EXPECT_EQ(label->Caption(), "abc\nde");

  label->SetCaption("aaa bbb ccc");
  label->SetPadding(0);
  label->SetMaxWidth(75);  // two words a line
  // "aaa bbb" is 70 pixels and fits into 75, while all eleven characters would need 110, so the
  // text takes two rows: 24 + 2 + 3 = 29.
  label->PreferredSize(w, h);
  EXPECT_LE(w, 75);
  EXPECT_FLOAT_EQ(h, 2 * 12 + 2 + 3);

  bool rw = true, rh = true;
  std::string reason;
  label->EditorAllowResize(rw, rh, reason);
  EXPECT_FALSE(rw);
  EXPECT_NE(reason.find("Turn off \"TOstrelLabel.AutoSize\" to change size."), std::string::npos);
}

TEST_F(ControlsTest, LabelVerticalCentringAndEmptyText) {
  auto* label = Add(new TOstrelLabel(nullptr), 200, 100);
  label->Render();
  EXPECT_TRUE(Font.Printed.empty());
  label->SetAutoSize(false);
  label->SetVerticalAlignment(TVerticalPosition::vpMiddle);
  label->SetCaption("hi");
  label->Render();
  ASSERT_FALSE(Font.Printed.empty());
  // Centred by row height + line spacing, without the descend.
  EXPECT_FLOAT_EQ(Font.Printed.back().Y, (100 - (12 + 2)) / 2.0f);
}

TEST_F(ControlsTest, TooltipFlag) {
  auto* label = Add(new TOstrelLabel(nullptr), 10, 10);
  EXPECT_FALSE(label->HasTooltip());
  label->SetTooltip("tip");
  EXPECT_TRUE(label->HasTooltip());
}

// --- Button ---

TEST_F(ControlsTest, ButtonClicksOnlyOnPressAndReleaseInsideWithSameFinger) {
  auto* b = Add(new TOstrelButton(nullptr), 100, 50);
  b->SetAutoSize(false);
  int clicks = 0;
  b->OnClick = TNotifyEvent::Make([&](TObject*) { ++clicks; });
  EXPECT_TRUE(b->Press(Mouse(10, 10)));
  EXPECT_TRUE(b->Pressed());
  EXPECT_TRUE(b->Release(Mouse(20, 20)));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(b->Pressed());

  b->Press(Mouse(10, 10));
  b->Release(Mouse(300, 300));  // outside
  EXPECT_EQ(clicks, 1);

  b->Press(Mouse(10, 10, 0));
  // The press belongs to finger 0; a release by finger 1 is refused and leaves the press pending,
  // so the later release by finger 0 still clicks.
  EXPECT_FALSE(b->Release(Mouse(10, 10, 1)));  // another finger
  EXPECT_EQ(clicks, 1);
  b->Release(Mouse(10, 10, 0));
  EXPECT_EQ(clicks, 2);

  EXPECT_FALSE(b->Press(Key(TKey::keyEnter, "\r")));

  b->SetEnabled(false);
  EXPECT_FALSE(b->Press(Mouse(10, 10)));
  EXPECT_FALSE(b->Pressed());
  b->Release(Mouse(10, 10));
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, ButtonDraggingAwayAbandonsOnlyBeyondThreshold) {
  auto* b = Add(new TOstrelButton(nullptr), 100, 50);
  b->SetAutoSize(false);
  b->SetEnableParentDragging(true);
  int clicks = 0;
  b->OnClick = TNotifyEvent::Make([&](TObject*) { ++clicks; });
  b->Press(Mouse(10, 10));
  EXPECT_FALSE(b->Motion(InputMotion(TVector2(10, 10), TVector2(30, 10), {TOstrelMouseButton::buttonLeft}, 0)));
  EXPECT_TRUE(b->Pressed());
  // This step is only one pixel, but it brings the distance from the press to 21, while 20 pixels
  // still counted as a click in progress. The distance adds up over motions and is not judged per
  // event.
  b->Motion(InputMotion(TVector2(30, 10), TVector2(31, 10), {TOstrelMouseButton::buttonLeft}, 0));
  EXPECT_FALSE(b->Pressed());
  b->Release(Mouse(31, 10));
  EXPECT_EQ(clicks, 0);
}

TEST_F(ControlsTest, ButtonPreferredSize) {
  auto* b = Add(new TOstrelButton(nullptr), 100, 50);
  float w = 0, h = 0;
  b->PreferredSize(w, h);
  EXPECT_FLOAT_EQ(w, 20);
  EXPECT_FLOAT_EQ(h, 20 + 12);
  b->SetMinWidth(50);
  b->SetMinImageWidth(64);
  b->SetCaption("ab");
  b->PreferredSize(w, h);
  // Two paddings of 10, two characters of 10, the reserved image width of 64 and a gap of 10 add
  // up to 114, which exceeds the minimum of 50.
  EXPECT_FLOAT_EQ(w, 20 + 20 + 64 + 10);
  bool rw = true, rh = true;
  std::string reason;
  b->EditorAllowResize(rw, rh, reason);
  EXPECT_FALSE(rw);
  EXPECT_FALSE(rh);
  EXPECT_NE(reason.find("\r\nTurn off \"TOstrelButton.AutoSize\" or \"TOstrelButton.AutoSizeHeight\""),
            std::string::npos);
}

TEST_F(ControlsTest, ButtonEdgeAlignmentWithImageLaysOutOneBlock) {
  auto* b = Add(new TOstrelButton(nullptr), 200, 100);
  b->SetAutoSize(false);
  b->SetCaption("abc");  // 30 wide
  b->Image().SetImage(new TRGBImage(16, 8));
  b->Image().SetOwnsImage(true);
  const TFloatRectangle r{0, 0, 200, 100};
  TVector2 text;
  TFloatRectangle image;
  b->SetAlignment(THorizontalPosition::hpLeft);
  b->ContentLayout(r, text, image);
  EXPECT_FLOAT_EQ(image.Left, 10);
  EXPECT_FLOAT_EQ(text.X(), 10 + 16 + 10);
  b->SetAlignment(THorizontalPosition::hpRight);
  b->SetImageLayout(TOstrelButtonImageLayout::ilRight);
  b->ContentLayout(r, text, image);
  // Measured from the right: the image spans 174 to 190, and after the gap the text starts at 174
  // - 10 - 30 = 134.
  EXPECT_FLOAT_EQ(image.Right(), 190);
  EXPECT_FLOAT_EQ(text.X() + 30 + 10, image.Left);
  b->SetVerticalAlignment(TVerticalPosition::vpTop);
  b->SetImageLayout(TOstrelButtonImageLayout::ilTop);
  b->ContentLayout(r, text, image);
  // Y grows upwards, so the top padding leaves the image at 82 to 90 and the text, 12 high, starts
  // at 82 - 10 - 12 = 60.
  EXPECT_FLOAT_EQ(image.Top(), 90);
  EXPECT_FLOAT_EQ(text.Y() + 12 + 10, image.Bottom);
}

// --- Edits ---

TEST_F(ControlsTest, EditTyping) {
  auto* e = Add(new TOstrelEdit(nullptr), 100, 30);
  int changes = 0;
  e->OnChange = TNotifyEvent::Make([&](TObject*) { ++changes; });
  EXPECT_TRUE(e->Press(Key(TKey::keyA, "a")));
  e->Press(Key(TKey::keyNone, "\xC3\xA9"));  // two-byte character
  EXPECT_EQ(e->Text(), "a\xC3\xA9");
  // Backspace takes off a whole character, both bytes of it; removing one byte would leave broken
  // UTF-8.
  EXPECT_TRUE(e->Press(Key(TKey::keyBackSpace, "\x08")));
  EXPECT_EQ(e->Text(), "a");
  for (auto [key, s] : {std::pair{TKey::keyEnter, "\r"}, {TKey::keyTab, "\t"}, {TKey::keyEscape, "\x1B"}})
    EXPECT_FALSE(e->Press(Key(key, s)));
  EXPECT_EQ(e->Text(), "a");
  EXPECT_EQ(changes, 3);
  e->SetMaxLength(2);
  e->Press(Key(TKey::keyB, "b"));
  EXPECT_FALSE(e->Press(Key(TKey::keyC, "c")));
  EXPECT_EQ(e->Text(), "ab");
  e->SetEnabled(false);
  EXPECT_FALSE(e->Press(Key(TKey::keyBackSpace, "\x08")));
  EXPECT_EQ(e->Text(), "ab");
}

TEST_F(ControlsTest, EditClipboard) {
  RegisterClipboard(new TOstrelClipboard());  // in memory, whatever the application registered
  auto* e = Add(new TOstrelEdit(nullptr), 100, 30);
  e->SetText("hello");
  // Copy, cut and paste arrive as control characters: 3, 24 and 22 for Ctrl+C, Ctrl+X and Ctrl+V.
  e->Press(Key(TKey::keyC, "\x03"));
  EXPECT_EQ(Clipboard()->AsText(), "hello");
  EXPECT_EQ(e->Text(), "hello");
  e->Press(Key(TKey::keyX, "\x18"));
  EXPECT_EQ(e->Text(), "");
  Clipboard()->SetAsText("x\xE2\x82\xAC\ny");
  e->Press(Key(TKey::keyV, "\x16"));
  EXPECT_EQ(e->Text(), "x\xE2\x82\xAC" "y");

  auto* i = Add(new TOstrelIntegerEdit(nullptr), 100, 30);
  Clipboard()->SetAsText("a-1b2\xC3\xA9 3.5");
  i->Press(Key(TKey::keyV, "\x16"));
  // Paste filters character by character, so the letters, the space and the point vanish and the
  // digits close up.
  EXPECT_EQ(i->Text(), "-1235");
  EXPECT_FALSE(i->Press(Key(TKey::keyNone, "\xC3\xA9")));
  EXPECT_FALSE(i->Press(Key(TKey::keyA, "a")));
}

TEST_F(ControlsTest, FloatEditParsesFormatsAndClamps) {
  auto* f = Add(new TOstrelFloatEdit(nullptr), 100, 30);
  EXPECT_EQ(f->Text(), "0.00");
  f->SetText("12.5");
  EXPECT_FLOAT_EQ(f->Value(), 12.5f);  // default Min 1 > Max 0: no clamping
  f->SetMin(0);
  f->SetMax(10);
  // Clamping starts once the range is valid: the 12.5 entered before now reads as 10, and after
  // focusing the text shows it too.
  EXPECT_FLOAT_EQ(f->Value(), 10);
  f->SetFocused(true);
  EXPECT_EQ(f->Text(), "10.00");
  f->SetText("3,25");
  EXPECT_FLOAT_EQ(f->Value(), 3.25f);
  f->SetText("junk");
  EXPECT_FLOAT_EQ(f->Value(), 0);
  f->SetValue(7.75f);
  EXPECT_EQ(f->Text(), "7.75");
  EXPECT_FLOAT_EQ(f->Value(), 7.75f);
  f->SetDecimalDigits(-1);
  f->SetValue(1.5f);
  EXPECT_EQ(f->Text(), "1.5");
  EXPECT_TRUE(f->Press(Key(TKey::keyPeriod, ".")));

  auto* i = Add(new TOstrelIntegerEdit(nullptr), 100, 30);
  i->SetMin(-5);
  i->SetMax(5);
  i->SetText("99");
  EXPECT_EQ(i->Value(), 5);
}

// --- Checkbox and switch ---

TEST_F(ControlsTest, CheckboxAndSwitchToggle) {
  auto* c = Add(new TOstrelCheckbox(nullptr), 100, 30);
  c->SetAutoSize(false);
  auto* s = Add(new TOstrelSwitchControl(nullptr), 50, 28);
  int changes = 0;
  c->OnChange = TNotifyEvent::Make([&](TObject*) { ++changes; });
  s->OnChange = TNotifyEvent::Make([&](TObject*) { ++changes; });
  const TVector2 inside(5, 5), outside(500, 500);
  for (TOstrelUserInterface* control : std::vector<TOstrelUserInterface*>{c, s}) {
    auto checked = [&] { return control == c ? c->Checked() : s->Checked(); };
    // Each pass toggles by mouse, by Space and by Enter, on, off and on again; the key presses at
    // (500, 500) lie outside the control and change nothing. Three changes for each control make
    // the six counted below.
    control->Press(Mouse(5, 5));
    control->Release(Mouse(5, 5));
    EXPECT_TRUE(checked());
    control->Press(Key(TKey::keySpace, " ", inside));
    control->Release(Key(TKey::keySpace, " ", inside));
    EXPECT_FALSE(checked());
    control->Press(Key(TKey::keyEnter, "\r", inside));
    control->Release(Key(TKey::keyEnter, "\r", inside));
    EXPECT_TRUE(checked());
    control->Press(Key(TKey::keySpace, " ", outside));
    control->Release(Key(TKey::keySpace, " ", outside));
    EXPECT_TRUE(checked());
  }
  EXPECT_EQ(changes, 6);
  EXPECT_FALSE(c->PressedState());
  c->SetChecked(false);
  s->SetChecked(false);
  EXPECT_EQ(changes, 6);
  c->SetCheckboxSize(32);
  EXPECT_FLOAT_EQ(c->Label()->HorizontalAnchorDelta(), 42);
}

// --- Sliders ---

TEST_F(ControlsTest, FloatSliderRoundingClicksAndKeys) {
  auto* s = Add(new TOstrelFloatSlider(nullptr), 200, 20);  // margin 5: travel 5..195
  s->SetMultipleOf(0.25f);
  float linked = -1;
  s->LinkedValue = &linked;
  float seenInChange = -2;
  s->OnChange = TNotifyEvent::Make([&](TObject*) { seenInChange = linked; });
  struct {
    float Fraction, Expected;
  } cases[] = {{0.6f, 0.5f}, {0.625f, 0.75f}, {-1, 0}, {2, 1}};
  for (auto c : cases) {
    // The fraction maps to travel pixels, 0.6 to 5 + 114 = 119. With steps of 0.25, 0.6 is 2.4
    // steps and rounds to 0.5, while 0.625 is 2.5 steps and rounds up to 0.75; positions outside
    // the travel clamp to the range.
    s->Press(Mouse(5 + c.Fraction * 190, 10));
    EXPECT_FLOAT_EQ(s->Value(), c.Expected) << c.Fraction;
    // LinkedValue is written before OnChange runs, so a handler may read it.
    EXPECT_FLOAT_EQ(seenInChange, c.Expected);
  }
  s->Press(Key(TKey::keyArrowRight, ""));
  EXPECT_FLOAT_EQ(s->Value(), 1);
  s->SetMultipleOf(0);
  s->Press(Key(TKey::keyArrowLeft, ""));
  EXPECT_FLOAT_EQ(s->Value(), 0.99f);
  EXPECT_EQ(s->DisplayedText(), "0.99");
  s->SetCaption("Speed");
  EXPECT_EQ(s->DisplayedText(), "Speed: 0.99");

  auto* i = Add(new TOstrelIntegerSlider(nullptr), 200, 20);
  i->SetValue(10);
  i->Press(Key(TKey::keyArrowRight, ""));
  // 10 is already the maximum, so the key has nowhere to go; the click at 0.34 of the travel gives
  // 3.4 and rounds to 3.
  EXPECT_EQ(i->Value(), 10);
  i->Press(Mouse(5 + 0.34f * 190, 10));
  EXPECT_EQ(i->Value(), 3);
}

TEST_F(ControlsTest, DegenerateSlidersNeverDivideByZero) {
  auto* s = Add(new TOstrelFloatSlider(nullptr), 10, 40);  // narrower than its marks
  // Equal limits leave a range of 0 and the narrow control leaves no travel, so neither may be
  // used as a divisor.
  s->SetMin(2);
  s->SetMax(2);
  s->Press(Mouse(3, 5));
  EXPECT_FLOAT_EQ(s->Value(), 2);
  EXPECT_TRUE(std::isfinite(s->FractionToValue(0.5f)));
  auto* i = Add(new TOstrelIntegerSlider(nullptr), 10, 40);
  i->SetMax(0);
  i->Press(Mouse(3, 5));
  EXPECT_EQ(i->Value(), 0);
}

// --- Progress bar ---

TEST_F(ControlsTest, ProgressCaptionFittingAndFill) {
  // The dots are appended even to a complete caption while there is room: "ab" with dots needs 50.
  // Eleven characters need 110 and are cut to seven, which with the dots take exactly 100.
  EXPECT_EQ(TOstrelProgressBar::FitCaption(Font, "ab", 100), "ab...");
  EXPECT_EQ(TOstrelProgressBar::FitCaption(Font, "abcdefghijk", 100), "abcdefg...");
  EXPECT_EQ(TOstrelProgressBar::FitCaption(Font, "abcdefg", 100), "abcdefg");  // 100 is not < 100
  EXPECT_EQ(TOstrelProgressBar::FitCaption(Font, "abc", -5), "...");
  EXPECT_FLOAT_EQ(TOstrelProgressBar::FillWidth(0, 10, 200), 0);
  EXPECT_FLOAT_EQ(TOstrelProgressBar::FillWidth(5, 10, 200), 100);
  // A maximum of 0 gives an empty bar, and a position beyond the maximum fills the bar without
  // overflowing it.
  EXPECT_FLOAT_EQ(TOstrelProgressBar::FillWidth(5, 0, 200), 0);
  EXPECT_FLOAT_EQ(TOstrelProgressBar::FillWidth(50, 10, 200), 200);
}

// --- Image control ---

TEST(ImageControlTest, ScaledSizes) {
  struct {
    TProportionalScaling Scaling;
    float W, H;
  } cases[] = {{TProportionalScaling::psFit, 100, 50},
               {TProportionalScaling::psEnclose, 200, 100},
               {TProportionalScaling::psNone, 100, 100}};
  for (auto c : cases) {
    float w = 100, h = 100;
    // w and h carry the available area in and the scaled size out. The image is 2:1, so fitting
    // into 100 x 100 is limited by the width and gives 100 x 50, enclosing matches the height and
    // gives 200 x 100, and no scaling leaves the area as it was.
    TOstrelImageControl::ScaledSize(100, 50, true, c.Scaling, 1, w, h);
    EXPECT_FLOAT_EQ(w, c.W);
    EXPECT_FLOAT_EQ(h, c.H);
  }
  float w = 7, h = 7;
  TOstrelImageControl::ScaledSize(0, 0, false, TProportionalScaling::psNone, 2, w, h);
  EXPECT_FLOAT_EQ(w, 0);
  EXPECT_FLOAT_EQ(h, 0);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(ControlsFontTest, FreedCustomFontFallsBack) {
  testing_ui::TFakeFont ui;
  SetUIFont(&ui);
  TOstrelButton button(nullptr);
  auto* custom = new testing_ui::TFakeFont();
  button.SetCustomFont(custom);
  EXPECT_EQ(button.Font(), custom);
  // Freeing the font clears the reference in the button, which then falls back to the UI font;
  // otherwise Font would return a dangling pointer.
  delete custom;
  EXPECT_EQ(button.CustomFont(), nullptr);
  EXPECT_EQ(button.Font(), &ui);
  TOstrelLabel survivor(nullptr);
  {
    testing_ui::TFakeFont shortLived;
    survivor.SetCustomFont(&shortLived);
  }
  EXPECT_EQ(survivor.CustomFont(), nullptr);
  SetUIFont(nullptr);
}

}  // namespace
}  // namespace ostrel
