/*
 * Builds projection matrices as plain values, without touching OpenGL. The builders write only the
 * elements that matter, so they need a TMatrix4 that starts as zeros. TProjection::Matrix picks
 * the builder for its type, and the frustum and perspective forms share one depth calculation that
 * also handles an infinite far plane.
 */
#include "glutils/OstrelProjection.h"

#include <cmath>

#include "base/OstrelUtils.h"

namespace ostrel {

namespace {

// Element in row r and column c.
inline float& M(TMatrix4& m, int r, int c) { return m.Data[c][r]; }

// The depth elements shared by the frustum and the perspective matrix.
void SetPerspectiveDepth(TMatrix4& m, float zNear, float zFar) {
  // A far distance of 0 takes the limit for an endless zFar: the first quotient tends to 1 and the
  // second to 2 * zNear. With near 1 and far 3 the elements are -2 and -3, which puts z -1 at
  // depth -1 and z -3 at depth 1.
  if (zFar != 0) {
    M(m, 2, 2) = -(zFar + zNear) / (zFar - zNear);
    M(m, 2, 3) = -(2 * zNear) * zFar / (zFar - zNear);
  } else {
    M(m, 2, 2) = -1;
    M(m, 2, 3) = -2 * zNear;
  }
}

}  // namespace

TMatrix4 OrthoProjection(const TFloatRectangle& dimensions, float zNear, float zFar) {
  TMatrix4 m;
  const float width = dimensions.Width, height = dimensions.Height;
  M(m, 0, 0) = 2 / width;
  M(m, 1, 1) = 2 / height;
  M(m, 2, 2) = -2 / (zFar - zNear);
  M(m, 0, 3) = -(dimensions.Right() + dimensions.Left) / width;
  M(m, 1, 3) = -(dimensions.Top() + dimensions.Bottom) / height;
  M(m, 2, 3) = -(zFar + zNear) / (zFar - zNear);
  M(m, 3, 3) = 1;
  return m;
}

TMatrix4 FrustumProjection(const TFloatRectangle& dimensions, float zNear, float zFar) {
  TMatrix4 m;
  const float n2 = 2 * zNear;
  const float width = dimensions.Width, height = dimensions.Height;
  M(m, 0, 0) = n2 / width;
  M(m, 0, 2) = (dimensions.Right() + dimensions.Left) / width;
  M(m, 1, 1) = n2 / height;
  M(m, 1, 2) = (dimensions.Top() + dimensions.Bottom) / height;
  M(m, 3, 2) = -1;
  SetPerspectiveDepth(m, zNear, zFar);
  return m;
}

TMatrix4 MakePerspectiveMatrix(float fovyRadians, float aspect, float zNear, float zFar) {
  TMatrix4 m;
  const float f = static_cast<float>(Cot(fovyRadians / 2));
  M(m, 0, 0) = f / aspect;
  M(m, 1, 1) = f;
  M(m, 3, 2) = -1;
  SetPerspectiveDepth(m, zNear, zFar);
  return m;
}

TMatrix4 MakePerspectiveMatrixDeg(float fovyDegrees, float aspect, float zNear, float zFar) {
  return MakePerspectiveMatrix(static_cast<float>(fovyDegrees * 0.017453292519943295), aspect,
                               zNear, zFar);
}

// An angle of 90 degrees with aspect 2 gives 2 * arctan(2), about 126.9 degrees; aspect 1 returns
// the angle itself.
float OtherAxisAngle(float angle, float aspect) {
  return static_cast<float>(2 * std::atan(std::tan(double(angle) / 2) * double(aspect)));
}

TMatrix4 TProjection::Matrix(float aspectRatio) const {
  switch (ProjectionType) {
    case TProjectionType::ptOrthographic:
      // OrthoProjection has no infinite case and would take a far value of 0 as a real depth,
      // hence the finite distance.
      return OrthoProjection(Dimensions, ProjectionNear, ProjectionFarFinite);
    case TProjectionType::ptPerspective:
      // Only the vertical angle is used; the width follows from aspectRatio, which the other two
      // kinds ignore.
      return MakePerspectiveMatrix(PerspectiveAngles.Data[1], aspectRatio, ProjectionNear, ProjectionFar);
    case TProjectionType::ptFrustum:
      break;
  }
  return FrustumProjection(Dimensions, ProjectionNear, ProjectionFar);
}

bool TProjection::NonEmpty() const {
  return ProjectionFarFinite != 0 && Dimensions.Width != 0 && Dimensions.Height != 0;
}

}  // namespace ostrel
