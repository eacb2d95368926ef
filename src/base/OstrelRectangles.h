// Axis-aligned 2D rectangles measured from the left-bottom corner with Y growing upwards:
// TRectangle (integer position, unsigned size; pixel areas) and TFloatRectangle (Single;
// layout in scaled coordinates, texture coordinates). Every operation returns a new record
// and leaves its argument unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// Which edge, or the middle, of a rectangle takes part in an alignment.
enum class THorizontalPosition { hpLeft, hpMiddle, hpRight };
enum class TVerticalPosition { vpBottom, vpMiddle, vpTop };

namespace detail {
// Narrows a sum computed in 64 bits to the 32-bit signed range, saturating.
constexpr int32_t RectangleSaturate(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
}
// A Single request of a removing or part operation, limited to 0 .. the available size
// (a negative or NaN request takes nothing; an empty size gives nothing).
inline float ClampRectangleRequest(float request, float size) {
  float r = request > 0 ? request : 0;
  float s = size > 0 ? size : 0;
  return r < s ? r : s;
}
}  // namespace detail

// An integer rectangle: columns Left .. Left + Width - 1 and rows Bottom .. Bottom + Height - 1.
// Empty when Width or Height is 0; every empty rectangle equals every other.
struct TRectangle {
  int32_t Left = 0;
  int32_t Bottom = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;

  constexpr bool IsEmpty() const { return Width == 0 || Height == 0; }
  // The first column and row outside the rectangle (exclusive edges), computed without
  // overflow.
  constexpr int64_t Right() const { return int64_t(Left) + Width; }
  constexpr int64_t Top() const { return int64_t(Bottom) + Height; }
  TVector2Integer LeftBottom() const;

  // Takes min(W, Width) columns off the left (rows off the bottom); no emptiness test.
  constexpr TRectangle RemoveLeft(uint32_t W) const {
    TRectangle r = *this;
    uint32_t w = W < Width ? W : Width;
    r.Left = detail::RectangleSaturate(int64_t(Left) + w);
    r.Width = Width - w;
    return r;
  }
  constexpr TRectangle RemoveBottom(uint32_t H) const {
    TRectangle r = *this;
    uint32_t h = H < Height ? H : Height;
    r.Bottom = detail::RectangleSaturate(int64_t(Bottom) + h);
    r.Height = Height - h;
    return r;
  }
  // X limited to Left .. Left + Width - 1 (Left when X < Left).
  constexpr int32_t ClampX(int32_t X) const {
    if (X < Left) return Left;
    if (int64_t(X) >= Right()) return detail::RectangleSaturate(Right() - 1);
    return X;
  }
  constexpr int32_t ClampY(int32_t Y) const {
    if (Y < Bottom) return Bottom;
    if (int64_t(Y) >= Top()) return detail::RectangleSaturate(Top() - 1);
    return Y;
  }
  // Scales the size around the centre: each non-zero size becomes Round(size * Factor)
  // (ties to even; a negative result gives 0), the position moves by half the change
  // (rounded down). Raises the float conversion error of OstrelUtils for a NaN or
  // infinite result.
  TRectangle ScaleAroundCenter(float Factor) const;

  // The new Left (Bottom) that puts this rectangle's chosen edge or middle X units beyond
  // OtherRect's chosen edge or middle. Halves round down.
  constexpr int32_t AlignCore(THorizontalPosition ThisPosition, const TRectangle& OtherRect,
                              THorizontalPosition OtherPosition, int32_t X = 0) const {
    int64_t r = int64_t(OtherRect.Left) + X;
    if (ThisPosition == THorizontalPosition::hpMiddle) r -= Width >> 1;
    else if (ThisPosition == THorizontalPosition::hpRight) r -= Width;
    if (OtherPosition == THorizontalPosition::hpMiddle) r += OtherRect.Width >> 1;
    else if (OtherPosition == THorizontalPosition::hpRight) r += OtherRect.Width;
    return detail::RectangleSaturate(r);
  }
  constexpr int32_t AlignCore(TVerticalPosition ThisPosition, const TRectangle& OtherRect,
                              TVerticalPosition OtherPosition, int32_t Y = 0) const {
    int64_t r = int64_t(OtherRect.Bottom) + Y;
    if (ThisPosition == TVerticalPosition::vpMiddle) r -= Height >> 1;
    else if (ThisPosition == TVerticalPosition::vpTop) r -= Height;
    if (OtherPosition == TVerticalPosition::vpMiddle) r += OtherRect.Height >> 1;
    else if (OtherPosition == TVerticalPosition::vpTop) r += OtherRect.Height;
    return detail::RectangleSaturate(r);
  }
  // This rectangle with Left (Bottom) replaced by AlignCore; the size is unchanged.
  constexpr TRectangle Align(THorizontalPosition ThisPosition, const TRectangle& OtherRect,
                             THorizontalPosition OtherPosition, int32_t X = 0) const {
    TRectangle r = *this;
    r.Left = AlignCore(ThisPosition, OtherRect, OtherPosition, X);
    return r;
  }
  constexpr TRectangle Align(TVerticalPosition ThisPosition, const TRectangle& OtherRect,
                             TVerticalPosition OtherPosition, int32_t Y = 0) const {
    TRectangle r = *this;
    r.Bottom = AlignCore(ThisPosition, OtherRect, OtherPosition, Y);
    return r;
  }

  // Both empty, or both non-empty with the four fields equal.
  constexpr bool Equals(const TRectangle& Other) const {
    if (IsEmpty()) return Other.IsEmpty();
    return !Other.IsEmpty() && Left == Other.Left && Bottom == Other.Bottom &&
           Width == Other.Width && Height == Other.Height;
  }
  constexpr bool operator==(const TRectangle& Other) const { return Equals(Other); }

  // "TRectangle: Empty", or "TRectangle: LEFTxBOTTOM WIDTHxHEIGHT".
  std::string ToString() const;
};

constexpr TRectangle Rectangle(int32_t Left, int32_t Bottom, uint32_t Width, uint32_t Height) {
  return TRectangle{Left, Bottom, Width, Height};
}

// Intersection: (0, 0, 0, 0) when either is empty or they only touch.
constexpr TRectangle operator*(const TRectangle& A, const TRectangle& B) {
  if (A.IsEmpty() || B.IsEmpty()) return TRectangle{};
  int64_t l = A.Left > B.Left ? A.Left : B.Left;
  int64_t b = A.Bottom > B.Bottom ? A.Bottom : B.Bottom;
  int64_t r = A.Right() < B.Right() ? A.Right() : B.Right();
  int64_t t = A.Top() < B.Top() ? A.Top() : B.Top();
  if (l < r && b < t)
    return TRectangle{static_cast<int32_t>(l), static_cast<int32_t>(b), static_cast<uint32_t>(r - l),
                      static_cast<uint32_t>(t - b)};
  return TRectangle{};
}

// A Single rectangle; Right and Top are inside. Empty when Width or Height is negative or
// NaN; a 0 x 0 rectangle is a point, not empty.
struct TFloatRectangle {
  float Left = 0;
  float Bottom = 0;
  float Width = 0;
  float Height = 0;

  // The canonical empty value (0, 0, -1, -1).
  static constexpr TFloatRectangle Empty() { return TFloatRectangle{0, 0, -1, -1}; }
  constexpr bool IsEmpty() const { return !(Width >= 0 && Height >= 0); }
  constexpr float Right() const { return Left + Width; }
  constexpr float Top() const { return Bottom + Height; }
  // (Left + Width / 2, Bottom + Height / 2).
  TVector2 Center() const;
  // Left <= P.X <= Right and Bottom <= P.Y <= Top (no emptiness test; NaN is outside).
  bool Contains(const TVector2& P) const {
    float x = P.Data[0], y = P.Data[1];
    return Left <= x && x <= Right() && Bottom <= y && y <= Top();
  }
  // Grows by DX on the left and right, DY on the bottom and top. A shrink beyond the size
  // collapses that axis to its centre line (size 0): the result is never made empty.
  TFloatRectangle Grow(float DX, float DY) const;
  TFloatRectangle Grow(float Delta) const { return Grow(Delta, Delta); }

  // The removing and part operations take min(request, size); a negative or NaN request
  // takes nothing, so no size ever becomes negative. No emptiness test.
  TFloatRectangle RemoveLeft(float W) const {
    TFloatRectangle r = *this;
    float w = detail::ClampRectangleRequest(W, Width);
    r.Left = Left + w;
    r.Width = Width - w;
    return r;
  }
  TFloatRectangle RemoveBottom(float H) const {
    TFloatRectangle r = *this;
    float h = detail::ClampRectangleRequest(H, Height);
    r.Bottom = Bottom + h;
    r.Height = Height - h;
    return r;
  }
  TFloatRectangle RemoveRight(float W) const {
    TFloatRectangle r = *this;
    r.Width = Width - detail::ClampRectangleRequest(W, Width);
    return r;
  }
  TFloatRectangle RemoveTop(float H) const {
    TFloatRectangle r = *this;
    r.Height = Height - detail::ClampRectangleRequest(H, Height);
    return r;
  }
  TFloatRectangle LeftPart(float W) const {
    TFloatRectangle r = *this;
    if (Width >= 0) r.Width = detail::ClampRectangleRequest(W, Width);
    return r;
  }
  TFloatRectangle BottomPart(float H) const {
    TFloatRectangle r = *this;
    if (Height >= 0) r.Height = detail::ClampRectangleRequest(H, Height);
    return r;
  }
  TFloatRectangle RightPart(float W) const {
    TFloatRectangle r = *this;
    if (Width >= 0) {
      float w = detail::ClampRectangleRequest(W, Width);
      r.Left = Left + Width - w;
      r.Width = w;
    }
    return r;
  }
  TFloatRectangle TopPart(float H) const {
    TFloatRectangle r = *this;
    if (Height >= 0) {
      float h = detail::ClampRectangleRequest(H, Height);
      r.Bottom = Bottom + Height - h;
      r.Height = h;
    }
    return r;
  }

  // The new Left (Bottom) that puts this rectangle's chosen edge or middle X units beyond
  // OtherRect's chosen edge or middle (exact halves).
  constexpr float AlignCore(THorizontalPosition ThisPosition, const TFloatRectangle& OtherRect,
                            THorizontalPosition OtherPosition, float X = 0) const {
    float r = OtherRect.Left + X;
    if (ThisPosition == THorizontalPosition::hpMiddle) r -= Width / 2;
    else if (ThisPosition == THorizontalPosition::hpRight) r -= Width;
    if (OtherPosition == THorizontalPosition::hpMiddle) r += OtherRect.Width / 2;
    else if (OtherPosition == THorizontalPosition::hpRight) r += OtherRect.Width;
    return r;
  }
  constexpr float AlignCore(TVerticalPosition ThisPosition, const TFloatRectangle& OtherRect,
                            TVerticalPosition OtherPosition, float Y = 0) const {
    float r = OtherRect.Bottom + Y;
    if (ThisPosition == TVerticalPosition::vpMiddle) r -= Height / 2;
    else if (ThisPosition == TVerticalPosition::vpTop) r -= Height;
    if (OtherPosition == TVerticalPosition::vpMiddle) r += OtherRect.Height / 2;
    else if (OtherPosition == TVerticalPosition::vpTop) r += OtherRect.Height;
    return r;
  }
  // Moved by V; the size is unchanged.
  TFloatRectangle Translate(const TVector2& V) const {
    return TFloatRectangle{Left + V.Data[0], Bottom + V.Data[1], Width, Height};
  }
  // False when either is empty; touching edges collide.
  constexpr bool Collides(const TFloatRectangle& Other) const {
    if (IsEmpty() || Other.IsEmpty()) return false;
    return !(Right() < Other.Left || Other.Right() < Left || Top() < Other.Bottom ||
             Other.Top() < Bottom);
  }
  // Collides, under the name the user-interface code gives it.
  constexpr bool Overlaps(const TFloatRectangle& Other) const { return Collides(Other); }
  // Both corners scaled around the origin; an axis with a negative size stays.
  TFloatRectangle ScaleAround0(float Factor) const;
  // The smallest rectangle holding this one and P; an empty rectangle becomes the point P.
  TFloatRectangle Include(const TVector2& P) const;
  // (Left, Bottom, Right, Top).
  TVector4 ToVector4() const;
  // Rounds each field to the nearest integer (ties to even); an empty rectangle gives the
  // all-zero TRectangle. Raises the float conversion error of OstrelUtils for a NaN,
  // infinite or out-of-range field.
  TRectangle Round() const;
  // Appends (Left, Bottom), (Right, Bottom), (Right, Top), (Left, Top) in this order to a
  // TVector2List; the second form appends them with the given Z to a TVector3List.
  void AddCorners(TStructList<TVector2>& List) const;
  void AddCorners(TStructList<TVector3>& List, float Z) const;
  // "TFloatRectangle: Empty", or "TFloatRectangle: %fx%f %fx%f" of Left, Bottom, Width,
  // Height (two decimals, '.').
  std::string ToString() const;
};

constexpr TFloatRectangle FloatRectangle(float Left, float Bottom, float Width, float Height) {
  return TFloatRectangle{Left, Bottom, Width, Height};
}
TFloatRectangle FloatRectangle(const TVector2& LeftBottom, float Width, float Height);
// An empty R gives TFloatRectangle::Empty(); otherwise the four fields as floats.
TFloatRectangle FloatRectangle(const TRectangle& R);

// A record list of float rectangles; interpolation is not supported (AssignLerpRange raises
// the list's standard "not implemented" error).
class TFloatRectangleList : public TStructList<TFloatRectangle> {
  OSTREL_CLASS(TFloatRectangleList, TStructList<TFloatRectangle>)
};

}  // namespace ostrel
