/*
 * Converts colours between RGB, grey, HSV and hexadecimal text, and registers the published
 * component properties of the two persistent colour classes. The colour functions are pure: they
 * work on their arguments alone and keep no state. Interpolation takes both ends to HSV, mixes
 * them there and converts the result back. The one shared state is the property registration,
 * which both persistent constructors trigger and a once flag limits to a single run.
 */
#include "base/OstrelColors.h"

#include <cmath>
#include <mutex>

#include "base/OstrelStringUtils.h"

namespace ostrel {

// The weights add up to 1, so a grey input keeps its level: (0.5, 0.5, 0.5) gives 0.5.
float GrayscaleLevel(const TOstrelColorRGB& Color) {
  return static_cast<float>(0.212671 * Color.Data[0] + 0.71516 * Color.Data[1] +
                            0.072169 * Color.Data[2]);
}

namespace {
TVector3Byte Bytes(uint8_t r, uint8_t g, uint8_t b) {
  TVector3Byte c;
  c.Data[0] = r;
  c.Data[1] = g;
  c.Data[2] = b;
  return c;
}
// The integer weights add up to 256, so a pixel that is already grey comes back unchanged.
uint8_t Grey(const TVector3Byte& c) { return GrayscaleByte(c.Data[0], c.Data[1], c.Data[2]); }
}  // namespace

TVector3Byte ByteColorGrayscale(const TVector3Byte& Color) {
  uint8_t g = Grey(Color);
  return Bytes(g, g, g);
}
TVector3Byte ByteColorToRed(const TVector3Byte& Color) { return Bytes(Grey(Color), 0, 0); }
TVector3Byte ByteColorToGreen(const TVector3Byte& Color) { return Bytes(0, Grey(Color), 0); }
TVector3Byte ByteColorToBlue(const TVector3Byte& Color) { return Bytes(0, 0, Grey(Color)); }
TVector3Byte ByteColorKeepRed(const TVector3Byte& Color) { return Bytes(Color.Data[0], 0, 0); }
TVector3Byte ByteColorKeepGreen(const TVector3Byte& Color) { return Bytes(0, Color.Data[1], 0); }
TVector3Byte ByteColorKeepBlue(const TVector3Byte& Color) { return Bytes(0, 0, Color.Data[2]); }

TVector3 RgbToHsv(const TOstrelColorRGB& Rgb) {
  const float r = Rgb.Data[0], g = Rgb.Data[1], b = Rgb.Data[2];
  const float value = std::fmax(r, std::fmax(g, b));
  const float min = std::fmin(r, std::fmin(g, b));
  const float delta = value - min;
  // Also catches NaN input (delta NaN): a defined grey answer instead of a NaN hue.
  if (!(delta != 0)) return Vector3(0, 0, value);
  float hue;
  // The largest component picks the pair of sectors, and red wins ties: yellow (1, 1, 0) gives (1
  // - 0) / 1 = 1. Magenta (1, 0, 1) gives -1, which becomes 5.
  if (r == value) {
    hue = (g - b) / delta;
    if (hue < 0) hue += 6;
  } else if (g == value) {
    hue = (b - r) / delta + 2;
  } else {
    hue = (r - g) / delta + 4;
  }
  return Vector3(hue, delta / value, value);
}

TOstrelColorRGB HsvToRgb(const TVector3& Hsv) {
  float hue = Hsv.Data[0];
  const float s = Hsv.Data[1], v = Hsv.Data[2];
  // A hue outside 0..6 goes round the circle (-0.5 is 5.5): its fractional part taken
  // towards zero would otherwise be negative and give components beyond the value.
  if (hue < 0 || hue > 6) hue -= 6 * std::floor(hue / 6);
  const float f = hue - std::trunc(hue);
  const float p = v * (1 - s);
  const float q = v * (1 - s * f);
  const float t = v * (1 - s * (1 - f));
  const float sector = std::floor(hue);
  // Sector 6 means hue is exactly 6, where f is 0 and t equals p, the same result as hue 0. A tiny
  // negative hue can also round to 6 in the wrap above.
  if (sector == 0 || sector == 6) return Vector3(v, t, p);
  if (sector == 1) return Vector3(q, v, p);
  if (sector == 2) return Vector3(p, v, t);
  if (sector == 3) return Vector3(p, q, v);
  if (sector == 4) return Vector3(t, p, v);
  return Vector3(v, p, q);
}

TOstrelColorRGB LerpColorThroughHsv(float A, const TOstrelColorRGB& Color1, const TOstrelColorRGB& Color2) {
  const TVector3 hsv1 = RgbToHsv(Color1), hsv2 = RgbToHsv(Color2);
  const float h1 = hsv1.Data[0];
  float h2 = hsv2.Data[0];
  float hue;
  // Saturation is exactly 0 for a grey, whose hue 0 is a placeholder; mixing it in would tint the
  // result towards red.
  if (hsv1.Data[1] == 0) {
    hue = h2;
  } else if (hsv2.Data[1] == 0) {
    hue = h1;
  } else {
    const float d = h2 - h1;
    // More than half the circle apart, so h2 moves one turn. From 0.5 to 5.5, h2 becomes -0.5; A =
    // 0.75 gives -0.25, brought back to 5.75. Hues exactly 3 apart are mixed directly.
    if (d > 3) {
      h2 -= 6;
      hue = h1 + A * (h2 - h1);
      if (hue < 0) hue += 6;
    } else if (d < -3) {
      h2 += 6;
      hue = h1 + A * (h2 - h1);
      if (hue > 6) hue -= 6;
    } else {
      hue = h1 + A * (h2 - h1);
    }
  }
  return HsvToRgb(Vector3(hue, hsv1.Data[1] + A * (hsv2.Data[1] - hsv1.Data[1]),
                          hsv1.Data[2] + A * (hsv2.Data[2] - hsv1.Data[2])));
}

namespace {
// One component from two hexadecimal digits. The hexadecimal parser also accepts a sign,
// which has no place inside a colour: it is refused with the parser's own message.
float HexComponent(std::string_view pair) {
  for (char c : pair)
    if (c == '+' || c == '-')
      throw EConvertError(std::string("Character \"") + c + "\" is not a hexadecimal digit");
  return static_cast<float>(static_cast<double>(StrHexToInt(pair)) / 255.0);
}
}  // namespace

TOstrelColor HexToColor(std::string_view S) {
  // Checked before any pair is cut, so every substr position below lies inside S.
  if (S.size() != 6 && S.size() != 8)
    throw EConvertError(Format("Invalid color hex string: \"%s\"", S));
  const float red = HexComponent(S.substr(0, 2));
  const float green = HexComponent(S.substr(2, 2));
  const float blue = HexComponent(S.substr(4, 2));
  const float alpha = S.size() == 8 ? HexComponent(S.substr(6, 2)) : 1.0f;
  return Vector4(red, green, blue, alpha);
}

void InitializeOstrelColors() {
  static std::once_flag once;
  std::call_once(once, [] {
    using detail::PersistentComponentProperty;
    // The order must match the component indexes the accessors use, Red 0 to Alpha 3; the RGB
    // class takes just the first three.
    const char* names[] = {"Red", "Green", "Blue", "Alpha"};
    for (int i = 0; i < 4; ++i)
      RegisterProperty(TOstrelColorPersistent::StaticClass(),
                       PersistentComponentProperty<TOstrelColorPersistent>(names[i], i));
    for (int i = 0; i < 3; ++i)
      RegisterProperty(TOstrelColorRGBPersistent::StaticClass(),
                       PersistentComponentProperty<TOstrelColorRGBPersistent>(names[i], i));
  });
}

TOstrelColorPersistent::TOstrelColorPersistent() { InitializeOstrelColors(); }
TOstrelColorRGBPersistent::TOstrelColorRGBPersistent() { InitializeOstrelColors(); }

}  // namespace ostrel
