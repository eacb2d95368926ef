// Colours: TOstrelColor (RGBA) and TOstrelColorRGB are TVector4 and TVector3 under other
// names (red, green, blue, alpha; Single, nominally 0..1, never clamped here). The grey
// level, the byte colour functions that image operations apply per pixel, RGB <-> HSV,
// interpolation through HSV, parsing of hexadecimal colour text, and the persistent
// wrappers through which components publish a colour.
#pragma once

#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"

namespace ostrel {

using TOstrelColor = TVector4;
using TOstrelColorRGB = TVector3;

inline constexpr TOstrelColor White = Vector4(1, 1, 1, 1);
inline constexpr TOstrelColor Black = Vector4(0, 0, 0, 1);
inline constexpr TOstrelColor Yellow = Vector4(1, 1, 0, 1);
inline constexpr TOstrelColor Gray = Vector4(0.5f, 0.5f, 0.5f, 1);
inline constexpr TOstrelColorRGB WhiteRGB = Vector3(1, 1, 1);

// 0.212671 red + 0.71516 green + 0.072169 blue, computed in double precision.
float GrayscaleLevel(const TOstrelColorRGB& Color);

// A per-pixel colour function of the image operations: three bytes in, three bytes out.
using TColorModulatorByteFunc = TVector3Byte (*)(const TVector3Byte& Color);

// The grey byte (54 red + 183 green + 19 blue) >> 8 (white stays 255).
constexpr uint8_t GrayscaleByte(uint8_t Red, uint8_t Green, uint8_t Blue) {
  return static_cast<uint8_t>((54u * Red + 183u * Green + 19u * Blue) >> 8);
}
// Grey in all three channels.
TVector3Byte ByteColorGrayscale(const TVector3Byte& Color);
// Grey in one channel, the others 0.
TVector3Byte ByteColorToRed(const TVector3Byte& Color);
TVector3Byte ByteColorToGreen(const TVector3Byte& Color);
TVector3Byte ByteColorToBlue(const TVector3Byte& Color);
// One channel kept, the others 0.
TVector3Byte ByteColorKeepRed(const TVector3Byte& Color);
TVector3Byte ByteColorKeepGreen(const TVector3Byte& Color);
TVector3Byte ByteColorKeepBlue(const TVector3Byte& Color);

// RGB to an HSV triple (hue in sixths of the circle, 0 <= hue < 6: 0 red, 2 green, 4 blue;
// saturation and value 0..1). A grey gives hue 0 and saturation 0.
TVector3 RgbToHsv(const TOstrelColorRGB& Rgb);
// An HSV triple to RGB; hue 6 is the same as hue 0, and a hue outside 0..6 goes round
// the circle (-0.5 is 5.5).
TOstrelColorRGB HsvToRgb(const TVector3& Hsv);
// Interpolates through HSV: A = 0 gives Color1, 1 gives Color2; the hue goes the shorter
// way round, and a grey end takes the other end's hue.
TOstrelColorRGB LerpColorThroughHsv(float A, const TOstrelColorRGB& Color1, const TOstrelColorRGB& Color2);

// Parses "RRGGBB" or "RRGGBBAA" (hexadecimal digits, no prefix; alpha 1 when absent).
// Raises EConvertError "Invalid color hex string: "S"" for another length, and the
// hexadecimal parser's EConvertError naming the character for anything but a digit.
TOstrelColor HexToColor(std::string_view S);

// Published colours of a component: sub-objects with Single properties Red, Green, Blue
// (and Alpha for the RGBA form) that read and write the owner's colour through
// GetValueHandler and SetValueHandler and store only the components that differ from
// DefaultValue (see TOstrelVectorPersistentBase).
// Fills the published-property tables of the two classes below. Idempotent; their first
// construction calls it too.
void InitializeOstrelColors();

class TOstrelColorPersistent : public TOstrelVectorPersistentBase<TOstrelColor> {
  OSTREL_CLASS(TOstrelColorPersistent, TObject)
public:
  TOstrelColorPersistent();
  float Red() const { return Component(0); }
  float Green() const { return Component(1); }
  float Blue() const { return Component(2); }
  float Alpha() const { return Component(3); }
  void SetRed(float V) { SetComponent(0, V); }
  void SetGreen(float V) { SetComponent(1, V); }
  void SetBlue(float V) { SetComponent(2, V); }
  // Changes only the alpha component of the owner's colour.
  void SetAlpha(float V) { SetComponent(3, V); }
};

class TOstrelColorRGBPersistent : public TOstrelVectorPersistentBase<TOstrelColorRGB> {
  OSTREL_CLASS(TOstrelColorRGBPersistent, TObject)
public:
  TOstrelColorRGBPersistent();
  float Red() const { return Component(0); }
  float Green() const { return Component(1); }
  float Blue() const { return Component(2); }
  void SetRed(float V) { SetComponent(0, V); }
  void SetGreen(float V) { SetComponent(1, V); }
  void SetBlue(float V) { SetComponent(2, V); }
};

}  // namespace ostrel
