/*
 * Sets up the camera frame for primary rays and picks the window kind that maps pixels for a
 * projection. CreateDescendant chooses the window, whose base constructor prepares the frame. The
 * free PrimaryRay builds a window for one call, so casting many pixels is cheaper through one kept
 * window.
 */
#include "transform/OstrelRays.h"

#include <cmath>

#include "base/OstrelSysUtils.h"

namespace ostrel {

void internal_rays::RaiseScreenSize(int32_t screenWidth, int32_t screenHeight) {
  throw EInvalidArgument(
      Format("Screen size must be positive to cast a primary ray, but is %d x %d", screenWidth, screenHeight));
}

TRaysWindow::TRaysWindow(const TVector3& camPosition, const TVector3& camDirection, const TVector3& camUp)
    : CamPosition(camPosition), CamDirection(camDirection.Normalize()), CamUp(camUp.Normalize()) {
  // CamUp gives way and CamDirection stays; CamSide comes after, so that it is taken from the
  // corrected up.
  MakeVectorOrthogonalInPlane(CamUp, CamDirection);
  CamSide = TVector3::CrossProduct(CamDirection, CamUp);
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
  // Reached only by a value outside the enumeration, since each case above returns.
  throw EInvalidArgument(Format("Unknown projection type %d", static_cast<int>(projection.ProjectionType)));
}

// Angles of 90 degrees give 2 * tan(45 degrees), a window 2 units wide.
TPerspectiveRaysWindow::TPerspectiveRaysWindow(const TVector3& camPosition, const TVector3& camDirection,
                                               const TVector3& camUp, const TVector2& perspectiveAngles)
    : TRaysWindow(camPosition, camDirection, camUp),
      PerspectiveAngles(perspectiveAngles),
      WindowWidth(2 * std::tan(perspectiveAngles.Data[0] / 2)),
      WindowHeight(2 * std::tan(perspectiveAngles.Data[1] / 2)) {}

void PrimaryRay(float x, float y, int32_t screenWidth, int32_t screenHeight, const TVector3& camPosition,
                const TVector3& camDirection, const TVector3& camUp, const TProjection& projection,
                TVector3& rayOrigin, TVector3& rayDirection) {
  // The temporary window lives until the whole expression ends, so it outlasts the call made on
  // it.
  TRaysWindow::CreateDescendant(camPosition, camDirection, camUp, projection)
      ->PrimaryRay(x, y, screenWidth, screenHeight, rayOrigin, rayDirection);
}

}  // namespace ostrel
