// Primary rays: the ray through a pixel of the screen for a camera view and a projection. The
// viewport picks what is under the pointer with it (TOstrelCamera::RayForPixel), and a ray
// tracer shoots one per pixel. TRaysWindow is the abstract base; one descendant per projection
// kind maps a pixel to a ray.
//
// Pixels are counted from the left and bottom edges; pixel (x, y) is cast through its centre
// (x + 0.5, y + 0.5), so pixel (0, 0) lies half a pixel inside the corner.
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelClasses.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelProjection.h"

namespace ostrel {

namespace internal_rays {
// Raises EInvalidArgument "Screen size must be positive to cast a primary ray, but is W x H".
[[noreturn, gnu::noinline, gnu::cold]] void RaiseScreenSize(int32_t screenWidth, int32_t screenHeight);
inline void CheckScreenSize(int32_t screenWidth, int32_t screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) [[unlikely]]
    RaiseScreenSize(screenWidth, screenHeight);
}
// The centre of pixel `pixel` of a screen side of `size` pixels as a fraction of the side
// (the foundation's MapRange of pixel + 0.5, in double precision: the centre of an odd side
// is exactly 0.5).
inline double PixelCentreFraction(float pixel, int32_t size) { return (double(pixel) + 0.5) / double(size); }
// A fraction of a side mapped linearly onto [begin, end].
inline float FractionToRange(double fraction, double begin, double end) {
  return static_cast<float>(begin + (end - begin) * fraction);
}
}  // namespace internal_rays

// The camera frame of a screen and the mapping of its pixels onto rays. The descendants'
// mappings are inline: a ray tracer calls them once per pixel.
class TRaysWindow : public TObject {
  OSTREL_CLASS(TRaysWindow, TObject)
public:
  // The camera view: CamDirection and CamUp are normalised (a zero vector stays zero), CamUp
  // is made orthogonal to CamDirection in their plane and CamSide is CamDirection x CamUp, so
  // the rays do not depend on the lengths of the vectors given.
  TVector3 CamPosition, CamDirection, CamUp, CamSide;

  TRaysWindow(const TVector3& camPosition, const TVector3& camDirection, const TVector3& camUp);

  // The ray through the centre of pixel (x, y) of a screen of screenWidth x screenHeight
  // pixels: its origin and its direction (normalised for the perspective kinds; the camera
  // direction for the orthographic one). Raises EInvalidArgument "Screen size must be
  // positive to cast a primary ray, but is W x H" for a screen without area.
  virtual void PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight, TVector3& rayOrigin,
                          TVector3& rayDirection) const = 0;

  // The window for the projection's kind (orthographic, perspective or frustum). The caller
  // owns it.
  static std::unique_ptr<TRaysWindow> CreateDescendant(const TVector3& camPosition, const TVector3& camDirection,
                                                       const TVector3& camUp, const TProjection& projection);

protected:
  // The centre of pixel (x, y) mapped onto the eye-space rectangle from (left, bottom) to
  // (right, top); raises for a screen without area.
  static TVector2 PixelCentreIn(float x, float y, int32_t screenWidth, int32_t screenHeight, float left, float right,
                                float bottom, float top) {
    using namespace internal_rays;
    CheckScreenSize(screenWidth, screenHeight);
    return TVector2(FractionToRange(PixelCentreFraction(x, screenWidth), left, right),
                    FractionToRange(PixelCentreFraction(y, screenHeight), bottom, top));
  }
  // The ray from CamPosition through the eye-space point (p, -1).
  void RayThrough(const TVector2& p, TVector3& rayOrigin, TVector3& rayDirection) const {
    rayOrigin = CamPosition;
    rayDirection = (CamSide * p.Data[0] + CamUp * p.Data[1] + CamDirection).Normalize();
  }
};

// Parallel rays along CamDirection whose origins cover Dimensions (eye-space left, bottom,
// width, height) around CamPosition.
class TOrthographicRaysWindow final : public TRaysWindow {
  OSTREL_CLASS(TOrthographicRaysWindow, TRaysWindow)
public:
  TOrthographicRaysWindow(const TVector3& camPosition, const TVector3& camDirection, const TVector3& camUp,
                          const TFloatRectangle& dimensions)
      : TRaysWindow(camPosition, camDirection, camUp), Dimensions(dimensions) {}
  TFloatRectangle Dimensions;
  void PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight, TVector3& rayOrigin,
                  TVector3& rayDirection) const override {
    const TVector2 p = PixelCentreIn(x, y, screenWidth, screenHeight, Dimensions.Left, Dimensions.Right(),
                                     Dimensions.Bottom, Dimensions.Top());
    rayOrigin = CamPosition + CamSide * p.Data[0] + CamUp * p.Data[1];
    rayDirection = CamDirection;
  }
};

// Rays from CamPosition through a window one unit in front of the camera, of the size that the
// horizontal and vertical angles (radians) give.
class TPerspectiveRaysWindow final : public TRaysWindow {
  OSTREL_CLASS(TPerspectiveRaysWindow, TRaysWindow)
public:
  TPerspectiveRaysWindow(const TVector3& camPosition, const TVector3& camDirection, const TVector3& camUp,
                         const TVector2& perspectiveAngles);
  TVector2 PerspectiveAngles;
  // 2 tan(angle / 2) of the two angles.
  float WindowWidth, WindowHeight;
  void PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight, TVector3& rayOrigin,
                  TVector3& rayDirection) const override {
    RayThrough(PixelCentreIn(x, y, screenWidth, screenHeight, -WindowWidth / 2, WindowWidth / 2, -WindowHeight / 2,
                             WindowHeight / 2),
               rayOrigin, rayDirection);
  }
};

// Rays from CamPosition through the window Dimensions (eye space) one unit in front of the
// camera.
class TFrustumRaysWindow final : public TRaysWindow {
  OSTREL_CLASS(TFrustumRaysWindow, TRaysWindow)
public:
  TFrustumRaysWindow(const TVector3& camPosition, const TVector3& camDirection, const TVector3& camUp,
                     const TFloatRectangle& dimensions)
      : TRaysWindow(camPosition, camDirection, camUp), Dimensions(dimensions) {}
  TFloatRectangle Dimensions;
  void PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight, TVector3& rayOrigin,
                  TVector3& rayDirection) const override {
    RayThrough(PixelCentreIn(x, y, screenWidth, screenHeight, Dimensions.Left, Dimensions.Right(), Dimensions.Bottom,
                             Dimensions.Top()),
               rayOrigin, rayDirection);
  }
};

// Creates the window for `projection`, asks it for the ray through pixel (x, y) and frees it.
void PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight, const TVector3& camPosition,
                const TVector3& camDirection, const TVector3& camUp, const TProjection& projection,
                TVector3& rayOrigin, TVector3& rayDirection);

}  // namespace ostrel
