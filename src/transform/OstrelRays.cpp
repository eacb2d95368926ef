#include "transform/OstrelRays.h"

#include <cmath>

#include "base/OstrelSysUtils.h"

namespace ostrel {

namespace {

// The centre of pixel `pixel` of a screen side of `size` pixels mapped linearly from [0, size]
// onto [begin, end] (the foundation's MapRange of pixel + 0.5, in double precision).
inline float PixelCentreToRange(float pixel, int32_t size, double begin, double end) {
  return static_cast<float>(begin + (end - begin) * ((double(pixel) + 0.5) / double(size)));
}

// The world direction of the eye-space direction (x, y, -1).
inline TVector3 EyeToWorldDirection(const TRaysWindow& w, float x, float y) {
  return (w.CamSide * x + w.CamUp * y + w.CamDirection).Normalize();
}

}  // namespace

TRaysWindow::TRaysWindow(const TVector3& camPosition, const TVector3& camDirection, const TVector3& camUp)
    : CamPosition(camPosition), CamDirection(camDirection.Normalize()), CamUp(camUp.Normalize()) {
  MakeVectorOrthogonalInPlane(CamUp, CamDirection);
  CamSide = TVector3::CrossProduct(CamDirection, CamUp);
}

void TRaysWindow::CheckScreenSize(int32_t screenWidth, int32_t screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0)
    throw EInvalidArgument(
        Format("Screen size must be positive to cast a primary ray, but is %d x %d", screenWidth, screenHeight));
}

std::unique_ptr<TRaysWindow> TRaysWindow::CreateDescendant(const TVector3& camPosition, const TVector3& camDirection,
                                                          const TVector3& camUp, const TProjection& projection) {
  switch (projection.ProjectionType) {
    case TProjectionType::ptOrthographic:
      return std::make_unique<TOrthographicRaysWindow>(camPosition, camDirection, camUp, projection.Dimensions);
    case TProjectionType::ptPerspective:
      return std::make_unique<TPerspectiveRaysWindow>(camPosition, camDirection, camUp, projection.PerspectiveAngles);
    case TProjectionType::ptFrustum:
      return std::make_unique<TFrustumRaysWindow>(camPosition, camDirection, camUp, projection.Dimensions);
  }
  throw EInvalidArgument(Format("Unknown projection type %d", static_cast<int>(projection.ProjectionType)));
}

// ---------------------------------------------------------------------------------------------
// The descendants

TOrthographicRaysWindow::TOrthographicRaysWindow(const TVector3& camPosition, const TVector3& camDirection,
                                                 const TVector3& camUp, const TFloatRectangle& dimensions)
    : TRaysWindow(camPosition, camDirection, camUp), Dimensions(dimensions) {}

void TOrthographicRaysWindow::PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight,
                                         TVector3& rayOrigin, TVector3& rayDirection) const {
  CheckScreenSize(screenWidth, screenHeight);
  rayOrigin = CamPosition + CamSide * PixelCentreToRange(x, screenWidth, Dimensions.Left, Dimensions.Right()) +
              CamUp * PixelCentreToRange(y, screenHeight, Dimensions.Bottom, Dimensions.Top());
  rayDirection = CamDirection;
}

TPerspectiveRaysWindow::TPerspectiveRaysWindow(const TVector3& camPosition, const TVector3& camDirection,
                                               const TVector3& camUp, const TVector2& perspectiveAngles)
    : TRaysWindow(camPosition, camDirection, camUp),
      PerspectiveAngles(perspectiveAngles),
      WindowWidth(2 * std::tan(perspectiveAngles.Data[0] / 2)),
      WindowHeight(2 * std::tan(perspectiveAngles.Data[1] / 2)) {}

void TPerspectiveRaysWindow::PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight,
                                        TVector3& rayOrigin, TVector3& rayDirection) const {
  CheckScreenSize(screenWidth, screenHeight);
  rayOrigin = CamPosition;
  rayDirection = EyeToWorldDirection(*this, PixelCentreToRange(x, screenWidth, -WindowWidth / 2, WindowWidth / 2),
                                     PixelCentreToRange(y, screenHeight, -WindowHeight / 2, WindowHeight / 2));
}

TFrustumRaysWindow::TFrustumRaysWindow(const TVector3& camPosition, const TVector3& camDirection,
                                       const TVector3& camUp, const TFloatRectangle& dimensions)
    : TRaysWindow(camPosition, camDirection, camUp), Dimensions(dimensions) {}

void TFrustumRaysWindow::PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight,
                                    TVector3& rayOrigin, TVector3& rayDirection) const {
  CheckScreenSize(screenWidth, screenHeight);
  rayOrigin = CamPosition;
  rayDirection = EyeToWorldDirection(*this, PixelCentreToRange(x, screenWidth, Dimensions.Left, Dimensions.Right()),
                                     PixelCentreToRange(y, screenHeight, Dimensions.Bottom, Dimensions.Top()));
}

void PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight, const TVector3& camPosition,
                const TVector3& camDirection, const TVector3& camUp, const TProjection& projection,
                TVector3& rayOrigin, TVector3& rayDirection) {
  TRaysWindow::CreateDescendant(camPosition, camDirection, camUp, projection)
      ->PrimaryRay(x, y, screenWidth, screenHeight, rayOrigin, rayDirection);
}

}  // namespace ostrel
