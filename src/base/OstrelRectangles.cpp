/*
 * Implements the scaling, growing, rounding, conversion and text output of integer and float
 * rectangles. The two kinds mark emptiness differently, a zero size for integers and a negative or
 * NaN size for floats, so conversions between them test IsEmpty before copying fields. RoundSize
 * is shared by integer scaling and float rounding, which keeps sizes unsigned and in range.
 */
#include "base/OstrelRectangles.h"

namespace ostrel {

namespace {

using detail::RectangleSaturate;

// A size: nearest with ties to even; a negative value gives 0, NaN and values beyond the
// 32-bit unsigned range raise the float conversion error.
uint32_t RoundSize(float value) {
  const int64_t r = ostrel::Round(value);
  if (r < 0) return 0;
  if (r > int64_t(UINT32_MAX)) RaiseFloatToIntError(value, 32);
  return static_cast<uint32_t>(r);
}

// One axis of ScaleAroundCenter: position and size in, both changed in place.
void ScaleAxisAroundCenter(int32_t& position, uint32_t& size, float factor) {
  // An axis of size 0 stays unchanged whatever the factor is, so even a NaN factor raises nothing
  // here.
  if (size == 0) return;
  // The product is taken in single precision.
  const uint32_t newSize = RoundSize(static_cast<float>(size) * factor);
  // The sizes are unsigned, so the smaller is subtracted from the larger in each case. Position 10
  // and size 5 with factor 2 give size 10 and position 10 - 5 / 2 = 8; with factor 0.5 they give
  // size 2 (2.5 to even) and position 10 + 3 / 2 = 11.
  if (newSize < size)
    position = RectangleSaturate(int64_t(position) + (size - newSize) / 2);
  else
    position = RectangleSaturate(int64_t(position) - (newSize - size) / 2);
  size = newSize;
}

}  // namespace

TVector2Integer TRectangle::LeftBottom() const {
  return TVector2Integer(Left, Bottom);
}

TRectangle TRectangle::ScaleAroundCenter(float Factor) const {
  TRectangle r = *this;
  ScaleAxisAroundCenter(r.Left, r.Width, Factor);
  ScaleAxisAroundCenter(r.Bottom, r.Height, Factor);
  return r;
}

std::string TRectangle::ToString() const {
  if (IsEmpty()) return "TRectangle: Empty";
  return Format("TRectangle: %dx%d %dx%d", Left, Bottom, Width, Height);
}

TVector2 TFloatRectangle::Center() const {
  return Vector2(Left + Width / 2, Bottom + Height / 2);
}

TFloatRectangle TFloatRectangle::Grow(float DX, float DY) const {
  TFloatRectangle r = *this;
  // Each axis is decided alone. Left 0 and Width 4 with DX = -3 would give -2, so the axis
  // collapses to Left 2, Width 0.
  if (Width + 2 * DX >= 0) {
    r.Left = Left - DX;
    r.Width = Width + 2 * DX;
  } else {
    r.Left = Left + Width / 2;
    r.Width = 0;
  }
  if (Height + 2 * DY >= 0) {
    r.Bottom = Bottom - DY;
    r.Height = Height + 2 * DY;
  } else {
    r.Bottom = Bottom + Height / 2;
    r.Height = 0;
  }
  return r;
}

TFloatRectangle TFloatRectangle::ScaleAround0(float Factor) const {
  TFloatRectangle r = *this;
  // A negative size is left alone because a negative factor would turn it positive and make an
  // empty rectangle non-empty.
  if (!(Width < 0)) {
    r.Left = Left * Factor;
    r.Width = Right() * Factor - r.Left;
  }
  if (!(Height < 0)) {
    r.Bottom = Bottom * Factor;
    r.Height = Top() * Factor - r.Bottom;
  }
  return r;
}

TFloatRectangle TFloatRectangle::Include(const TVector2& P) const {
  const float x = P.Data[0], y = P.Data[1];
  if (IsEmpty()) return TFloatRectangle{x, y, 0, 0};
  TFloatRectangle r = *this;
  // Only the edge nearer to P moves. With Left 2 and Width 3, x = 7 gives Width 3 + 7 - 5 = 5, and
  // x = 0 gives Left 0, Width 5. A NaN coordinate fails both comparisons and leaves its axis
  // unchanged.
  if (Left <= x) {
    if (x > Right()) r.Width = Width + x - Right();
  } else if (x < Left) {
    r.Width = Left - x + Width;
    r.Left = x;
  }
  if (Bottom <= y) {
    if (y > Top()) r.Height = Height + y - Top();
  } else if (y < Bottom) {
    r.Height = Bottom - y + Height;
    r.Bottom = y;
  }
  return r;
}

TVector4 TFloatRectangle::ToVector4() const { return Vector4(Left, Bottom, Right(), Top()); }

TRectangle TFloatRectangle::Round() const {
  if (IsEmpty()) return TRectangle{};
  // Position and size are rounded separately, so the right edge can differ from the rounded
  // Right(): Left 0.4 and Width 1.4 give 0 and 1, although 1.8 rounds to 2.
  return TRectangle{RoundInt(Left), RoundInt(Bottom), RoundSize(Width), RoundSize(Height)};
}

void TFloatRectangle::AddCorners(TStructList<TVector2>& List) const {
  // This order runs counter-clockwise with Y upwards.
  List.Add(Vector2(Left, Bottom));
  List.Add(Vector2(Right(), Bottom));
  List.Add(Vector2(Right(), Top()));
  List.Add(Vector2(Left, Top()));
}

void TFloatRectangle::AddCorners(TStructList<TVector3>& List, float Z) const {
  List.Add(Vector3(Left, Bottom, Z));
  List.Add(Vector3(Right(), Bottom, Z));
  List.Add(Vector3(Right(), Top(), Z));
  List.Add(Vector3(Left, Top(), Z));
}

std::string TFloatRectangle::ToString() const {
  if (IsEmpty()) return "TFloatRectangle: Empty";
  return Format("TFloatRectangle: %fx%f %fx%f", Left, Bottom, Width, Height);
}

TFloatRectangle FloatRectangle(const TVector2& LeftBottom, float Width, float Height) {
  return TFloatRectangle{LeftBottom.Data[0], LeftBottom.Data[1], Width, Height};
}

TFloatRectangle FloatRectangle(const TRectangle& R) {
  // Copying the fields would not keep emptiness: a 0 x 5 integer rectangle is empty, but a 0 x 5
  // float one is a line.
  if (R.IsEmpty()) return TFloatRectangle::Empty();
  return TFloatRectangle{static_cast<float>(R.Left), static_cast<float>(R.Bottom),
                         static_cast<float>(R.Width), static_cast<float>(R.Height)};
}

}  // namespace ostrel
