// The five soft-edged shapes of the uncompressed images: FillEllipse, Ellipse,
// FillRectangle, Rectangle and Line. One geometry per shape walks the shape's box clipped to
// the image's first layer and gives each pixel a coverage; one blender per pixel class mixes
// the colour in with that coverage times the colour's alpha.
#include <algorithm>
#include <cmath>

#include "images/OstrelImages.h"

namespace ostrel {

namespace {

// Refuses infinities and NaN up front. A NaN would pass through the clamp in PixelRange and could
// not be converted to an integer meaningfully.
bool AllFinite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The integer range round(lo) .. round(hi) limited to 0 .. size - 1 (empty when first > last).
struct TRange {
  // Signed and 64 bits wide, because Last becomes -1 for a shape left of or below the image, while
  // First can equal the largest uint32_t size.
  int64_t First, Last;
};
TRange PixelRange(float lo, float hi, uint32_t size) {
  // Limiting before rounding gives the same range and keeps every value convertible.
  const double l = std::clamp<double>(lo, -1.0, double(size)), h = std::clamp<double>(hi, -1.0, double(size));
  // With size 4, the bounds -3.2 and 4.6 are limited to -1 and 4 and give 0..3. The bounds 10 and
  // 12 both become 4 and give First = 4 and Last = 3, an empty range. For size 0, Last is -1, so
  // nothing is walked.
  return {std::max<int64_t>(Round(l), 0), std::min<int64_t>(Round(h), int64_t(size) - 1)};
}

// Calls plot(column, row, coverage) for every pixel of the ranges whose coverage is > 0
// (`coverage` returns 0 for pixels to leave untouched).
template <class Coverage, class Plot>
void Walk(const TRange& rows, const TRange& columns, Coverage coverage, Plot plot) {
  for (int64_t row = rows.First; row <= rows.Last; ++row)
    for (int64_t column = columns.First; column <= columns.Last; ++column) {
      // Coverage is evaluated at whole coordinates, so a pixel's centre lies at its integer column
      // and row.
      const float f = coverage(float(column), float(row));
      // Capping at 1 keeps the blend weights within range. The comparison also drops a NaN
      // coverage, since it is false for NaN.
      if (f > 0) plot(uint32_t(column), uint32_t(row), std::min(f, 1.0f));
    }
}

// Uses the ellipse equation as a measure of depth: h is 1 at the centre, 0 on the outline and
// negative outside.
template <class Plot>
void FillEllipseShape(uint32_t width, uint32_t height, float x, float y, float rx, float ry, Plot plot) {
  // Written as !(rx > 0) so that the divisions by the radii below run with positive values alone.
  if (!AllFinite({x, y, rx, ry}) || !(rx > 0) || !(ry > 0)) return;
  // The depth of the soft edge in units of h. Near the outline of a circle h changes by about 2 /
  // r per pixel, which equals this sum, so the edge is roughly one pixel wide.
  const float e = 1 / ry + 1 / rx;
  Walk(PixelRange(y - ry, y + ry, height), PixelRange(x - rx, x + rx, width),
       [&](float column, float row) {
         const float dy = (row - y) / ry, dx = (column - x) / rx;
         const float h = 1 - dy * dy - dx * dx;
         if (h < 0) return 0.0f;
         // For a circle of radius 10, e is 0.2. At distance 9.5, h is 0.0975 and the coverage
         // about 0.49; at distance 5, h is 0.75 and the coverage is full.
         return h < e ? h / e : 1.0f;
       },
       plot);
}

// Multiplies two coverages: that of the outer ellipse, fading outwards, and the inverse of an
// inner one that is smaller by the line width, fading inwards.
template <class Plot>
void EllipseShape(uint32_t width, uint32_t height, float x, float y, float rx, float ry, float lineWidth,
                  Plot plot) {
  if (!AllFinite({x, y, rx, ry, lineWidth}) || !(rx > 0) || !(ry > 0) || !(lineWidth > 0)) return;
  // The radii of the hole. The line lies wholly inside the given radii, so the outer size does not
  // change with the line width.
  const float irx = rx - lineWidth, iry = ry - lineWidth;
  // An outline reaching the centre leaves no inner ellipse.
  if (!(irx > 0) || !(iry > 0)) return FillEllipseShape(width, height, x, y, rx, ry, plot);
  // The soft-edge depths of the outer and the inner ellipse. Each follows its own radii, as the
  // same step in pixels changes h and g at different rates.
  const float e = 1 / ry + 1 / rx, u = 1 / iry + 1 / irx;
  Walk(PixelRange(y - ry, y + ry, height), PixelRange(x - rx, x + rx, width),
       [&](float column, float row) {
         const float dy = (row - y) / ry, dx = (column - x) / rx;
         const float h = 1 - dy * dy - dx * dx;
         if (h < 0) return 0.0f;
         const float idy = (row - y) / iry, idx = (column - x) / irx;
         const float g = 1 - idy * idy - idx * idx;
         // Deeper in the hole than its soft edge, so the pixel stays untouched.
         if (g > u) return 0.0f;
         float f = h < e ? h / e : 1.0f;
         // Inside the hole's edge the line fades out. With radius 10 and line width 2 the inner
         // radius is 8 and u is 0.25; at distance 7.5, g is about 0.12 and the factor about 0.52.
         // Pixels with g <= 0 lie on the line itself and keep f.
         if (g > 0) f *= 1 - g / u;
         return f;
       },
       plot);
}

// The normalised rectangle, clamped to 0 .. width and 0 .. height.
struct TBounds {
  // The vertical axis points up, so Bottom is the smaller row. The initialiser in Normalized
  // depends on this member order.
  float Left, Right, Bottom, Top;
};
// Accepts the two corners in any order, so the shapes need not sort them.
TBounds Normalized(float x1, float y1, float x2, float y2, uint32_t width, uint32_t height) {
  TBounds b{std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2)};
  if (b.Left < 0) b.Left = 0;
  if (b.Bottom < 0) b.Bottom = 0;
  if (b.Right > float(width)) b.Right = float(width);
  if (b.Top > float(height)) b.Top = float(height);
  return b;
}

template <class Plot>
void FillRectangleShape(uint32_t width, uint32_t height, float x1, float y1, float x2, float y2, Plot plot) {
  // A rectangle without width or height draws nothing, not even a soft edge.
  if (!AllFinite({x1, y1, x2, y2}) || x1 == x2 || y1 == y2) return;
  const TBounds b = Normalized(x1, y1, x2, y2, width, height);
  Walk(PixelRange(b.Bottom - 1, b.Top + 1, height), PixelRange(b.Left - 1, b.Right + 1, width),
       [&](float column, float row) {
         const float fx = column < b.Left ? b.Left - column : (column > b.Right ? column - b.Right : 1.0f);
         const float fy = row < b.Bottom ? b.Bottom - row : (row > b.Top ? row - b.Top : 1.0f);
         const float f = std::min(std::min(fx, fy), 1.0f);
         return f * f;
       },
       plot);
}

template <class Plot>
void RectangleShape(uint32_t width, uint32_t height, float x1, float y1, float x2, float y2, float lineWidth,
                    Plot plot) {
  // Besides the degenerate boxes, a line width of 0 or below is refused, so nothing is drawn for
  // it.
  if (!AllFinite({x1, y1, x2, y2, lineWidth}) || x1 == x2 || y1 == y2 || !(lineWidth > 0)) return;
  const TBounds b = Normalized(x1, y1, x2, y2, width, height);
  const float w = lineWidth;
  Walk(PixelRange(b.Bottom - 1, b.Top + 1, height), PixelRange(b.Left - 1, b.Right + 1, width),
       [&](float column, float row) {
         float f;
         if (column < b.Left)
           f = b.Left - column;
         else if (row < b.Bottom)
           f = b.Bottom - row;
         else if (column > b.Right)
           f = column - b.Right;
         else if (row > b.Top)
           f = row - b.Top;
         else if (column < b.Left + w || row < b.Bottom + w || column > b.Right - w || row > b.Top - w)
           f = 1;
         else if (column < b.Left + w + 1)
           f = b.Left + w + 1 - column;
         else if (row < b.Bottom + w + 1)
           f = b.Bottom + w + 1 - row;
         else if (column > b.Right - w - 1)
           f = column - (b.Right - w - 1);
         else if (row > b.Top - w - 1)
           f = row - (b.Top - w - 1);
         else
           f = 0;
         f = std::min(f, 1.0f);
         // Squaring makes the fade steeper than linear. On the inner side, with Left = 10.5 and w
         // = 2, column 13 lies within the fade, which ends at 13.5: f is 0.5 and the coverage
         // 0.25.
         return f * f;
       },
       plot);
}

// Treats the line as a segment with round ends. A pixel alongside it is measured from the segment,
// other pixels from an end point, and the same falloff is applied to both.
template <class Plot>
void LineShape(uint32_t width, uint32_t height, float x1, float y1, float x2, float y2, float lineWidth, Plot plot) {
  if (!AllFinite({x1, y1, x2, y2, lineWidth}) || !(lineWidth > 0)) return;
  // The limited bounds serve for the pixel range alone. Distances below use the original end
  // points, so clipping at the image border does not bend the line.
  const TBounds b = Normalized(x1, y1, x2, y2, width, height);
  const float hw = lineWidth / 2;
  const float dx = x2 - x1, dy = y2 - y1;
  // Zero for coinciding ends, which the direction below must not divide by.
  const float length = std::sqrt(dx * dx + dy * dy);
  // Coinciding ends have no direction: only the round caps, that is a dot.
  const float ux = length > 0 ? dx / length : 0, uy = length > 0 ? dy / length : 0;
  // Both are in squared pixels: r is the squared half width and s the depth of the fade. For a
  // line width of 4, r is 4 and s is 4.5, so coverage is full up to distance 2 and reaches 0 at
  // the root of 8.5, about 2.92.
  const float r = hw * hw, s = lineWidth + 0.5f;
  auto falloff = [&](float q) { return q < r ? 1.0f : (q < r + s ? (r + s - q) / s : 0.0f); };
  // The margin of half the width plus 1 encloses the fade, since (hw + 1)^2 = hw^2 + 2 * hw + 1
  // exceeds r + s by 0.5.
  Walk(PixelRange(b.Bottom - hw - 1, b.Top + hw + 1, height), PixelRange(b.Left - hw - 1, b.Right + hw + 1, width),
       [&](float column, float row) {
         const float vx = column - x1, vy = row - y1;
         const float d = vx * vx + vy * vy;
         // The position along the line, measured from the first end; (ux, uy) has length 1, so p
         // is in pixels and can be compared with length.
         const float p = vx * ux + vy * uy;
         // By Pythagoras, d - p * p is the squared distance to the line, which spares a square
         // root per pixel. From (0, 0) along the x axis, the pixel (3, 2) has d = 13 and p = 3,
         // leaving 4, that is distance 2.
         if (length > 0 && p >= 0 && p <= length) return falloff(d - p * p);
         if (d < r + s) return falloff(d);
         // What remains is measured from the second end. Beyond the reach of that cap the falloff
         // returns 0 and the pixel is left alone.
         const float ex = column - x2, ey = row - y2;
         return falloff(ex * ex + ey * ey);
       },
       plot);
}

// ---------------------------------------------------------------------------------------------
// Blenders: each mixes the colour into one pixel with the scaled coverage c.

// Red, green, blue of the colour as the integer part of 255 * component, limited to 0..255.
TVector3Byte TruncatedBytes(const TVector4& color) {
  // Clamped before the cast, so a component of 1.2 gives 255 instead of wrapping round from 306. A
  // component of 0.5 gives 127.5 and is cut to 127.
  TVector3Byte b;
  for (int k = 0; k < 3; ++k)
    b.Data[k] = static_cast<uint8_t>(std::clamp<int64_t>(Trunc(255.0f * color.Data[k]), 0, 255));
  return b;
}
// The grey byte of the rounded colour bytes.
uint8_t GreyOf(const TVector4& color) {
  const TVector3Byte b = Vector3ToByte(color.XYZ());
  return GrayscaleByte(b.Data[0], b.Data[1], b.Data[2]);
}

// Colour channels `channels` then alpha at `p`.
inline void BlendWithAlpha(uint8_t* p, const uint8_t* colour, size_t channels, float c) {
  // Read before anything is written, since the colour mix below needs the old alpha.
  const float a = p[channels] / 255.0f;
  // The resulting alpha: what is already covered plus the share c of the rest. With a = 0.5 and c
  // = 0.5 it is 0.75.
  const float na = (1 - a) * c + a;
  // With a result of 0 there is no colour to compute and the division would fail, so the colour
  // bytes stay. Otherwise, with both alphas at 0.5, colour 200 over 100 gives (100 + 25) / 0.75,
  // about 167.
  if (na > 0)
    for (size_t k = 0; k < channels; ++k) p[k] = RoundClampByte((colour[k] * c + p[k] * (1 - c) * a) / na);
  p[channels] = RoundClampByte(255 * na);
}
// Without an alpha channel the old pixel counts as fully covered, which leaves a plain mix: colour
// 255 over 55 with c = 0.25 gives 63.75 + 41.25 = 105.
inline void BlendOpaque(uint8_t* p, const uint8_t* colour, size_t channels, float c) {
  for (size_t k = 0; k < channels; ++k) p[k] = RoundClampByte(colour[k] * c + p[k] * (1 - c));
}

// A plot function for a byte class: pixel size, colour bytes, with or without alpha.
template <size_t Channels, bool Alpha>
auto BytePlot(TOstrelImage& image, const uint8_t* colour, float alpha) {
  // The lambda keeps a reference to the image and a pointer to the colour bytes, so both must
  // outlive the walk. The local variables of the calling shape method provide that.
  return [&image, colour, alpha](uint32_t column, uint32_t row, float f) {
    uint8_t* p = static_cast<uint8_t*>(image.PixelPtr(column, row, 0));
    // Chosen at compile time, so the loop over the pixels carries no test for the class.
    if constexpr (Alpha)
      BlendWithAlpha(p, colour, Channels, f * alpha);
    else
      BlendOpaque(p, colour, Channels, f * alpha);
  };
}

// The plot of the base class, through the per-pixel colour accessors.
auto ColorPlot(TOstrelImage& image, const TVector4& color) {
  // Holds references to the image and the colour, both of which belong to the caller and live for
  // the whole walk.
  return [&image, color](uint32_t column, uint32_t row, float f) {
    const float c = f * color.Data[3];
    // Works on float colours, so the blend needs no rounding to bytes; how a pixel is stored is
    // left to GetColors and SetColors.
    const TVector4 old = image.GetColors(column, row, 0);
    const float a = old.Data[3];
    const float na = (1 - a) * c + a;
    // Starts from the old colour, so that red, green and blue stay defined when the resulting
    // alpha is 0.
    TVector4 result = old;
    if (na > 0)
      for (int k = 0; k < 3; ++k) result.Data[k] = (color.Data[k] * c + old.Data[k] * (1 - c) * a) / na;
    result.Data[3] = na;
    image.SetColors(column, row, 0, result);
  };
}

// Nothing is drawn into an image without pixels.
#define OSTREL_PRIMITIVES_GUARD \
  if (!RawPixels()) return

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelImage (through GetColors / SetColors)

void TOstrelImage::FillEllipse(float x, float y, float radiusX, float radiusY, const TVector4& color) {
  // Tested before the shape code runs, so a plot function is never called for an image without
  // pixel storage.
  OSTREL_PRIMITIVES_GUARD;
  FillEllipseShape(FWidth, FHeight, x, y, radiusX, radiusY, ColorPlot(*this, color));
}
void TOstrelImage::Ellipse(float x, float y, float radiusX, float radiusY, float width, const TVector4& color) {
  OSTREL_PRIMITIVES_GUARD;
  // The parameter width is the thickness of the line, while FWidth is the width of the image;
  // exchanging them would still compile.
  EllipseShape(FWidth, FHeight, x, y, radiusX, radiusY, width, ColorPlot(*this, color));
}
void TOstrelImage::FillRectangle(float x1, float y1, float x2, float y2, const TVector4& color) {
  OSTREL_PRIMITIVES_GUARD;
  FillRectangleShape(FWidth, FHeight, x1, y1, x2, y2, ColorPlot(*this, color));
}
void TOstrelImage::Rectangle(float x1, float y1, float x2, float y2, float width, const TVector4& color) {
  OSTREL_PRIMITIVES_GUARD;
  RectangleShape(FWidth, FHeight, x1, y1, x2, y2, width, ColorPlot(*this, color));
}
void TOstrelImage::Line(float x1, float y1, float x2, float y2, float width, const TVector4& color) {
  OSTREL_PRIMITIVES_GUARD;
  // The first two arguments limit the walk to valid pixels, as ColorPlot does no range check of
  // its own.
  LineShape(FWidth, FHeight, x1, y1, x2, y2, width, ColorPlot(*this, color));
}

// ---------------------------------------------------------------------------------------------
// The byte classes

// Defines the five shapes of a byte class, given how its colour bytes are made.
#define OSTREL_BYTE_PRIMITIVES(Class, Channels, Alpha, ColourBytes)                                   \
  void Class::FillEllipse(float x, float y, float radiusX, float radiusY, const TVector4& color) {     \
    OSTREL_PRIMITIVES_GUARD;                                                                            \
    ColourBytes;                                                                                        \
    FillEllipseShape(FWidth, FHeight, x, y, radiusX, radiusY,                                           \
                     BytePlot<Channels, Alpha>(*this, colour, color.Data[3]));                          \
  }                                                                                                     \
  void Class::Ellipse(float x, float y, float radiusX, float radiusY, float width, const TVector4& color) { \
    OSTREL_PRIMITIVES_GUARD;                                                                            \
    ColourBytes;                                                                                        \
    EllipseShape(FWidth, FHeight, x, y, radiusX, radiusY, width,                                        \
                 BytePlot<Channels, Alpha>(*this, colour, color.Data[3]));                              \
  }                                                                                                     \
  void Class::FillRectangle(float x1, float y1, float x2, float y2, const TVector4& color) {           \
    OSTREL_PRIMITIVES_GUARD;                                                                            \
    ColourBytes;                                                                                        \
    FillRectangleShape(FWidth, FHeight, x1, y1, x2, y2, BytePlot<Channels, Alpha>(*this, colour, color.Data[3])); \
  }                                                                                                     \
  void Class::Rectangle(float x1, float y1, float x2, float y2, float width, const TVector4& color) {  \
    OSTREL_PRIMITIVES_GUARD;                                                                            \
    ColourBytes;                                                                                        \
    RectangleShape(FWidth, FHeight, x1, y1, x2, y2, width,                                              \
                   BytePlot<Channels, Alpha>(*this, colour, color.Data[3]));                            \
  }                                                                                                     \
  void Class::Line(float x1, float y1, float x2, float y2, float width, const TVector4& color) {       \
    OSTREL_PRIMITIVES_GUARD;                                                                            \
    ColourBytes;                                                                                        \
    LineShape(FWidth, FHeight, x1, y1, x2, y2, width, BytePlot<Channels, Alpha>(*this, colour, color.Data[3])); \
  }

// Expanded at the start of a method body, so rgb lives until the method returns and the pointer
// handed to BytePlot stays valid during the walk. The name colour must match the one used in the
// method macro.
#define OSTREL_TRUNCATED_COLOUR \
  const TVector3Byte rgb = TruncatedBytes(color); \
  const uint8_t* colour = rgb.Data
// Takes the address of a local byte for the same reason: the plot function keeps a pointer, not a
// copy.
#define OSTREL_GREY_COLOUR \
  const uint8_t grey = GreyOf(color); \
  const uint8_t* colour = &grey

// The channel count excludes alpha, which BlendWithAlpha expects directly after the colour bytes:
// at index 3 for the first class, at index 1 for grey with alpha. Count and flag must match the
// pixel layout of each class, or bytes of the neighbouring pixel would be changed.
OSTREL_BYTE_PRIMITIVES(TRGBAlphaImage, 3, true, OSTREL_TRUNCATED_COLOUR)
OSTREL_BYTE_PRIMITIVES(TRGBImage, 3, false, OSTREL_TRUNCATED_COLOUR)
OSTREL_BYTE_PRIMITIVES(TGrayscaleAlphaImage, 1, true, OSTREL_GREY_COLOUR)
OSTREL_BYTE_PRIMITIVES(TGrayscaleImage, 1, false, OSTREL_GREY_COLOUR)

#undef OSTREL_BYTE_PRIMITIVES
#undef OSTREL_TRUNCATED_COLOUR
#undef OSTREL_GREY_COLOUR
#undef OSTREL_PRIMITIVES_GUARD

}  // namespace ostrel
