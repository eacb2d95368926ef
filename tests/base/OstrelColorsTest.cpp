/*
 * Checks the colour helpers against hand-worked values: conversion between RGB and HSV, blending
 * through HSV, parsing of hexadecimal text, greyscale and byte modulators, and text output. The
 * last two tests cover the persistent colours, which hold no current colour of their own in these
 * tests but reach one through get and set handlers. They compare it with `DefaultValue` to decide
 * which components are stored, and `StoredNames` reads that decision through the property table.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/OstrelColors.h"

using namespace ostrel;

namespace {

::testing::AssertionResult Near(const TVector3& a, const TVector3& b, float eps = 1e-5f) {
  // The comparison is written as a negated `<=` so that a NaN component, for which `<=` is false,
  // makes the result a failure.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(a.Data[i] - b.Data[i]) <= eps))
      return ::testing::AssertionFailure() << a.ToRawString() << " != " << b.ToRawString();
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(OstrelColors, RgbToHsvAndBack) {
  struct Case { TVector3 Rgb, Hsv; };
  // Hue runs in sixths of the circle, with red at 0, green at 2 and blue at 4. For (0.2, 0.4, 0.1)
  // the largest component is green and the spread is 0.3, so hue is 2 + (0.1 - 0.2) / 0.3,
  // saturation is 0.3 / 0.4 = 0.75 and value is 0.4. Grey and black have no spread, and hue 0 is
  // expected for them.
  const Case cases[] = {
      {Vector3(0.5f, 0.5f, 0.5f), Vector3(0, 0, 0.5f)},
      {Vector3(1, 0, 0), Vector3(0, 1, 1)},
      {Vector3(0, 0, 1), Vector3(4, 1, 1)},
      {Vector3(1, 0, 1), Vector3(5, 1, 1)},  // -1 raised by 6
      {Vector3(1, 1, 0), Vector3(1, 1, 1)},  // red wins the tie with green
      {Vector3(0, 1, 1), Vector3(3, 1, 1)},  // green wins the tie with blue
      {Vector3(0.2f, 0.4f, 0.1f), Vector3(2 - 1.0f / 3, 0.75f, 0.4f)},
      {Vector3(0, 0, 0), Vector3(0, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Near(RgbToHsv(c.Rgb), c.Hsv)) << c.Rgb.ToRawString();
    EXPECT_TRUE(Near(HsvToRgb(c.Hsv), c.Rgb)) << c.Hsv.ToRawString();
  }
  // Hue 6 is hue 0; a hue outside 0..6 goes round the circle and never gives a component
  // beyond the value.
  EXPECT_TRUE(Near(HsvToRgb(Vector3(6, 1, 1)), HsvToRgb(Vector3(0, 1, 1))));
  // -0.5 is the same hue as 5.5, halfway from magenta (5) to red (6), so blue is at half; 13 is
  // two turns past 1, which is yellow.
  EXPECT_TRUE(Near(HsvToRgb(Vector3(-0.5f, 1, 1)), Vector3(1, 0, 0.5f)));
  EXPECT_TRUE(Near(HsvToRgb(Vector3(13, 1, 1)), Vector3(1, 1, 0)));

  TVector3 hsv = RgbToHsv(Vector3(1, 0, 0));
  hsv.Data[2] = 0.5f;
  EXPECT_TRUE(Near(HsvToRgb(hsv), Vector3(0.5f, 0, 0)));
}

TEST(OstrelColors, LerpThroughHsv) {
  // Hues 5.5 and 0.5 lie 5 apart the direct way but only 1 apart across the end of the circle, so
  // the midpoint is 6, that is 0. Swapping the ends must give the same midpoint.
  const TVector3 magentaRed = HsvToRgb(Vector3(5.5f, 1, 1));
  const TVector3 orange = HsvToRgb(Vector3(0.5f, 1, 1));
  // The short way passes through red (hue 0), not through cyan.
  EXPECT_TRUE(Near(LerpColorThroughHsv(0.5f, magentaRed, orange), Vector3(1, 0, 0)));
  EXPECT_TRUE(Near(LerpColorThroughHsv(0.5f, orange, magentaRed), Vector3(1, 0, 0)));
  EXPECT_TRUE(Near(LerpColorThroughHsv(0, magentaRed, orange), magentaRed));
  EXPECT_TRUE(Near(LerpColorThroughHsv(1, magentaRed, orange), orange));
  // From grey the hue of the other end is kept all the way.
  const TVector3 mid = LerpColorThroughHsv(0.5f, Vector3(0, 0, 0), Vector3(0, 0, 1));
  // Black has saturation 0 and value 0 and blue is (4, 1, 1), so halfway is (4, 0.5, 0.5): blue
  // 0.5, the others 0.5 * (1 - 0.5) = 0.25.
  EXPECT_NEAR(RgbToHsv(mid).Data[0], 4, 1e-5);
  EXPECT_TRUE(Near(mid, Vector3(0.25f, 0.25f, 0.5f)));
}

TEST(OstrelColors, HexToColor) {
  struct Good { const char* Text; TVector4 Color; };
  const Good good[] = {
      {"FF0000", Vector4(1, 0, 0, 1)},
      {"00FF0080", Vector4(0, 1, 0, 128 / 255.0f)},
      {"abcdef", Vector4(0xAB / 255.0f, 0xCD / 255.0f, 0xEF / 255.0f, 1)},
  };
  for (const auto& c : good) EXPECT_TRUE(TVector4::PerfectlyEquals(HexToColor(c.Text), c.Color)) << c.Text;

  struct Bad { const char* Text; const char* Message; };
  // A wrong length is reported with the whole text, even when a character is wrong too, as in the
  // seven characters of "#FF0000"; with an accepted length the offending character is named.
  const Bad bad[] = {
      {"#FF0000", "Invalid color hex string: \"#FF0000\""},
      {"", "Invalid color hex string: \"\""},
      {"FF00", "Invalid color hex string: \"FF00\""},
      {"GG0000", "Character \"G\" is not a hexadecimal digit"},
      {"FF00001Z", "Character \"Z\" is not a hexadecimal digit"},
      // The hexadecimal parser's sign has no place in a colour.
      {"-10000", "Character \"-\" is not a hexadecimal digit"},
      {"00+F00", "Character \"+\" is not a hexadecimal digit"},
  };
  for (const auto& c : bad) {
    try {
      HexToColor(c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST(OstrelColors, GreyAndByteFunctions) {
  EXPECT_NEAR(GrayscaleLevel(Vector3(1, 1, 1)), 1, 1e-6);
  EXPECT_FLOAT_EQ(GrayscaleLevel(Vector3(0, 1, 0)), 0.71516f);

  struct Case { TColorModulatorByteFunc F; TVector3Byte In, Out; };
  const TVector3Byte c(200, 100, 50);
  // The weights 54, 183 and 19 add up to 256, so the shift by 8 keeps white at 255. Here the sum
  // is 30050, and 30050 >> 8 is 117; pure red gives 13770 >> 8 = 53, rounded down.
  const uint8_t g = (54 * 200 + 183 * 100 + 19 * 50) >> 8;
  const Case cases[] = {
      {ByteColorGrayscale, TVector3Byte(255, 255, 255), TVector3Byte(255, 255, 255)},
      {ByteColorGrayscale, TVector3Byte(255, 0, 0), TVector3Byte(53, 53, 53)},
      {ByteColorToRed, c, TVector3Byte(g, 0, 0)},
      {ByteColorToGreen, c, TVector3Byte(0, g, 0)},
      {ByteColorToBlue, c, TVector3Byte(0, 0, g)},
      {ByteColorKeepRed, c, TVector3Byte(200, 0, 0)},
      {ByteColorKeepGreen, c, TVector3Byte(0, 100, 0)},
      {ByteColorKeepBlue, c, TVector3Byte(0, 0, 50)},
  };
  for (const auto& k : cases) {
    const TVector3Byte r = k.F(k.In);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.Data[i], k.Out.Data[i]);
  }
}

TEST(OstrelColors, ToStringUsesDot) {
  // A locale with ',' (when one is installed) must not change the texts.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // `setlocale` returns a pointer whose text a later call may overwrite, so the name is copied
  // before the locale is changed.
  const std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(Gray.ToString(), "0.50 0.50 0.50 1.00");
  EXPECT_EQ(Yellow.ToRawString(), "1 1 0 1");
  EXPECT_EQ(WhiteRGB.ToString(), "1.00 1.00 1.00");
  EXPECT_EQ(HexToColor("80000040").ToString(), "0.50 0.00 0.00 0.25");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

namespace {

// An owner publishing one colour the way user-interface controls do.
class TColorOwner {
public:
  TOstrelColor Color = Vector4(0.1f, 0.2f, 0.3f, 1);
  int Sets = 0;
  TOstrelColorPersistent Persistent;
  TColorOwner() {
    Persistent.GetValueHandler = MakeMethod(this, &TColorOwner::GetColor);
    Persistent.SetValueHandler = MakeMethod(this, &TColorOwner::SetColor);
    Persistent.DefaultValue = Color;
  }
  TOstrelColor GetColor() const { return Color; }
  void SetColor(const TOstrelColor& value) {
    Color = value;
    ++Sets;
  }
};

std::vector<std::string> StoredNames(const TObject& o) {
  std::vector<std::string> names;
  for (const TPropertyInfo* p : AllProperties(o.ClassInfo()))
    if (p->IsStored(o)) names.push_back(p->Name);
  return names;
}

}  // namespace

TEST(OstrelColors, PersistentColor) {
  TColorOwner owner;
  std::vector<std::string> names;
  for (const TPropertyInfo* p : AllProperties(TOstrelColorPersistent::StaticClass())) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Red", "Green", "Blue", "Alpha"}));

  EXPECT_TRUE(owner.Persistent.HasDefaultValue());
  EXPECT_TRUE(StoredNames(owner.Persistent).empty());

  owner.Persistent.SetGreen(0.9f);
  EXPECT_EQ(owner.Sets, 1);
  EXPECT_TRUE(TVector4::PerfectlyEquals(owner.Color, Vector4(0.1f, 0.9f, 0.3f, 1)));
  EXPECT_FALSE(owner.Persistent.HasDefaultValue());
  EXPECT_EQ(StoredNames(owner.Persistent), std::vector<std::string>{"Green"});

  // Through the property table, as a reader does; alpha alone changes.
  const TPropertyInfo* alpha = FindProperty(TOstrelColorPersistent::StaticClass(), "Alpha");
  ASSERT_NE(alpha, nullptr);
  alpha->Set(owner.Persistent, TPropertyValue(0.5));
  EXPECT_TRUE(TVector4::PerfectlyEquals(owner.Color, Vector4(0.1f, 0.9f, 0.3f, 0.5f)));
  EXPECT_EQ(std::get<double>(alpha->Get(owner.Persistent)), 0.5);

  // Writing the field directly goes past `SetColor`, yet the persistent object sees the change
  // because it reads through the handler. Green is back at its default and a NaN alpha counts as
  // differing from 1, so Alpha alone is stored.
  owner.Color = Vector4(0.1f, 0.2f, 0.3f, std::nanf(""));
  EXPECT_FALSE(owner.Persistent.HasDefaultValue());
  EXPECT_EQ(StoredNames(owner.Persistent), std::vector<std::string>{"Alpha"});
}

TEST(OstrelColors, PersistentColorRGB) {
  TOstrelColorRGB color = WhiteRGB;
  TOstrelColorRGBPersistent p;
  // The lambdas capture `color` by reference, so `SetBlue` changes the local variable and later
  // reads see it.
  p.GetValueHandler = TMethod<TOstrelColorRGB()>::Make([&] { return color; });
  p.SetValueHandler = TMethod<void(const TOstrelColorRGB&)>::Make([&](const TOstrelColorRGB& v) { color = v; });
  p.DefaultValue = WhiteRGB;
  EXPECT_EQ(AllProperties(TOstrelColorRGBPersistent::StaticClass()).size(), 3u);
  p.SetBlue(0);
  EXPECT_FLOAT_EQ(p.Blue(), 0);
  EXPECT_EQ(StoredNames(p), std::vector<std::string>{"Blue"});
}
